// KDER, the derivative estimator and filter: its design and its cycle (pins and class
// constants are in the header).
#include "KderBlock.h"

#include <cmath>
#include <complex>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"

template class XBlockDef<KDER>;

namespace {

constexpr double kPi = 3.14159265358979323846;

using Cplx = std::complex<double>;

Cplx Exp(Cplx z) { return std::exp(z.real()) * Cplx(std::cos(z.imag()), std::sin(z.imag())); }

// The design array, or null when A is not a Double array of the design's size with data.
double* DesignArray(const KDER* b)
{
    const _XABV* a = b->GetArrAddr(KDER::ARR_A);
    return XArrCheckGeometry(a, XAV_DOUBLE, KDER::kSize) == XR_OK ? XArrItemD(a, 0) : nullptr;
}

XLONG Sections(XLONG n) { return (n + 1) / 2; }

}  // namespace

bool KDER::Design(int n, int a, double beta, double T, double* pCoef)
{
    const int m = (n + 1) / 2;
    // Butterworth coefficients c0..cn.
    double c[kMaxOrder + 1];
    const double g = kPi / (2.0 * n);
    c[0] = 1.0;
    for (int k = 1; k <= n; ++k)
        c[k] = c[k - 1] * std::cos((k - 1) * g) / std::sin(k * g);
    // One pole of each conjugate pair, and -1 last for an odd order.
    Cplx p[kMaxOrder / 2 + 1];
    for (int l = 0; l < m; ++l) {
        const double th = n % 2 == 0 ? kPi - kPi / (2.0 * n) - l * kPi / n : kPi - (l + 1) * kPi / n;
        p[l] = Cplx(std::cos(th), std::sin(th));
    }
    if (n % 2 != 0)
        p[m - 1] = Cplx(-1.0, 0.0);
    const double lnRatio = std::log(beta / T);
    const double wc = std::exp(3.0 * lnRatio / n);
    const double scale = std::exp(3.0 * (a + 1) * lnRatio / n);
    bool bFinite = true;
    for (int l = 0; l < m; ++l) {
        const bool bReal = n % 2 != 0 && l == m - 1;
        const Cplx z = p[l];
        // Numerator: sum of c_k s^(k + a), k = 0 .. n - a - 1 (Horner from the top).
        Cplx num(0.0, 0.0);
        for (int k = n - a - 1; k >= 0; --k)
            num = num * z + c[k];
        for (int k = 0; k < a; ++k)
            num *= z;
        // The denominator without the pole's own factor, at the pole.
        Cplx den = bReal ? Cplx(1.0, 0.0) : z - std::conj(z);
        for (int j = 0; j < m; ++j) {
            if (j == l || (n % 2 != 0 && j == m - 1))
                continue;
            const Cplx q = z * z - 2.0 * p[j].real() * z + std::norm(p[j]);
            den *= q;
        }
        if (n % 2 != 0 && !bReal)
            den *= z + 1.0;
        const Cplx r = scale * (num / den);
        const Cplx P = wc * z;
        const double E = std::exp(P.real() * T);
        double* s = pCoef + 6 * l;
        if (bReal) {
            s[0] = 0.0;
            s[1] = 0.0;
            s[2] = r.real() / P.real() * (E - 1.0);
            s[3] = 0.0;
            s[4] = 1.0;
            s[5] = -E;
        } else {
            const Cplx K = r / P * (Exp(T * P) - 1.0);
            s[0] = 0.0;
            s[1] = 2.0 * K.real();
            s[2] = -2.0 * (K * Exp(T * std::conj(P))).real();
            s[3] = 1.0;
            s[4] = -2.0 * E * std::cos(P.imag() * T);
            s[5] = E * E;
        }
        for (int k = 0; k < 6; ++k)
            bFinite = bFinite && std::isfinite(s[k]);
    }
    return bFinite;
}

XSHORT KDER::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written marks
    XSetStatLong(this, STAT_XPARCHANGED, 0);
    const XLONG norder = XInLong(this, IN_NORDER);
    const double pbeta = XInDouble(this, IN_PBETA);
    if (norder == XStatLong(this, STAT_XNORDER) && pbeta == XStatDouble(this, STAT_XPBETA))
        return XR_OK;
    XSetStatLong(this, STAT_XPARCHANGED, 1);
    XLONG n = norder < kMaxOrder ? norder : kMaxOrder;
    if (n <= 2)
        n = 2;
    XSetStatLong(this, STAT_XNORDER, n);
    XSetStatDouble(this, STAT_XPBETA, pbeta);
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    double* A = DesignArray(this);
    if (A == nullptr)
        return XR_RANGE_CHECK;
    if (!(pbeta > 0.0) || !std::isfinite(pbeta))
        return XR_INVALID_PARAM;
    // The whole design first, so that a refused one leaves the previous in place.
    const int m = static_cast<int>(Sections(n));
    double P[6 * (kMaxOrder / 2)];
    double Q[kMaxDerivative][6 * (kMaxOrder / 2)];
    const int cnt = static_cast<int>(n - 1 < kMaxDerivative ? n - 1 : kMaxDerivative);
    bool bOk = true;
    for (int k = 1; k <= cnt; ++k)
        bOk = Design(static_cast<int>(n), k, pbeta, T, Q[k - 1]) && bOk;
    bOk = Design(static_cast<int>(n), 0, pbeta, T, P) && bOk;
    if (!bOk)
        return XR_INVALID_PARAM;
    for (int k = 1; k <= cnt; ++k)
        for (int l = 0; l < m; ++l)
            for (int j = 0; j < 3; ++j)
                A[kQ + 15 * (k - 1) + 3 * l + j] = Q[k - 1][6 * l + j];
    for (int i = 0; i < 6 * m; ++i)
        A[i] = P[i];
    return XR_OK;
}

XSHORT KDER::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    double* A = DesignArray(this);
    if (A == nullptr)
        return XR_RANGE_CHECK;
    for (XLONG i = 0; i < 2 * Sections(XStatLong(this, STAT_XNORDER)); ++i)
        A[kS + i] = 0.0;
    return XR_OK;
}

XSHORT KDER::Step()
{
    double* A = DesignArray(this);
    if (A == nullptr)
        return XR_RANGE_CHECK;
    XLONG n = XStatLong(this, STAT_XNORDER);
    n = n < 2 ? 2 : n > kMaxOrder ? kMaxOrder : n;  // the state is visible to clients
    const XLONG m = Sections(n);
    const XLONG cnt = n - 1 < kMaxDerivative ? n - 1 : kMaxDerivative;
    const double u = XInDouble(this, IN_U);
    if (!std::isfinite(u))
        return XR_OK;  // the sections and the outputs keep their values
    double y[kMaxDerivative + 1] = {};
    if (XStatLong(this, STAT_XPARCHANGED) != 0) {
        // Preset after a redesign: u / (1 + a0 + a1 + a2) of each section as stored.
        for (XLONG l = 0; l < m; ++l) {
            const double* s = A + 6 * l;
            A[kS + 2 * l] = A[kS + 2 * l + 1] = u / (1.0 + s[3] + s[4] + s[5]);
        }
    }
    for (XLONG l = 0; l < m; ++l) {
        const double* s = A + 6 * l;
        double& s0 = A[kS + 2 * l];
        double& s1 = A[kS + 2 * l + 1];
        const bool bFirstOrder = n % 2 != 0 && l == m - 1;
        if (bFirstOrder) {
            const double w = u - s[5] * s0;
            y[0] += s[1] * w + s[2] * s0;
            s0 = w;
        } else {
            const double w = u - s[4] * s1 - s[5] * s0;
            y[0] += s[0] * w + s[1] * s1 + s[2] * s0;
            s0 = s1;
            s1 = w;
        }
        for (XLONG k = 1; k <= cnt; ++k) {
            const double* q = A + kQ + 15 * (k - 1) + 3 * l;
            y[k] += bFirstOrder ? q[2] * s0 : q[1] * s1 + q[2] * s0;
        }
    }
    for (XSHORT k = 0; k <= kMaxDerivative; ++k)
        XSetOutDouble(this, static_cast<XSHORT>(OUT_Y + k), y[k]);
    XSetStatLong(this, STAT_XPARCHANGED, 0);
    return XR_OK;
}
