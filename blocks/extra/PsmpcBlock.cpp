// PSMPC: the model set-up, the move memory, the free response and the pulse-step search.
#include "PsmpcBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "platform/XPrint.h"

template class XBlockDef<PSMPC>;

namespace {

constexpr XDWORD kInitMask = 0x4000;  // the "PSMPC:INIT" line
constexpr XDWORD kStepMask = 0x8000;  // the "PSMPC:PAR" and "PSMPC:OPT" lines

// Codes of iE: the model type whose set-up failed.
enum : XLONG { kOk = 0, kErrFopdt = 1, kErrSopdt = 2, kErrSteps = 3 };

constexpr XLONG kCap = 1073741823;  // the largest sample count a quotient gives
constexpr double kNoCost = 1e308;   // the cost of no candidate yet

// x truncated toward zero, replaced by kCap above it (NaN 0).
XLONG Capped(double x) { return x > static_cast<double>(kCap) ? kCap : XTruncLong(x); }

XLONG Count(const _XABV* a) { return a->lByteSize / a->nElemSize; }

// A ring that takes every push and whose positions lie on its elements: only then does each
// read back from the newest element stay inside the data (a configuration's array header can
// clear the active bit, set stop-when-full or give other positions).
bool RingUsable(const _XABV* a)
{
    const auto pos = [a](XLONG x) {
        return x == -1 || (x >= 0 && x < a->lByteSize && x % a->nElemSize == 0);
    };
    return (a->avi & XAE_ACTIVE) != 0 && (a->avi & XAE_STOP_FULL) == 0 &&
           a->lByteSize % a->nElemSize == 0 && pos(a->lHead) && pos(a->lTail);
}

// The four arrays, once each is a Double array with data, and the longest step response
// (N) they hold: sr its N samples, the rings u_N (N + 1 values), fs horizons 0..N.
struct Arrays {
    _XABV* sr = nullptr;
    _XABV* fs = nullptr;
    _XABV* bdu = nullptr;
    _XABV* bu = nullptr;
    XLONG maxN = 0;

    explicit Arrays(const PSMPC* b)
    {
        _XABV* a[4] = {b->GetArrAddr(PSMPC::ARR_SR), b->GetArrAddr(PSMPC::ARR_FS),
                       b->GetArrAddr(PSMPC::ARR_BDU), b->GetArrAddr(PSMPC::ARR_BU)};
        for (_XABV* p : a)
            if (p == nullptr || XArrCheckGeometry(p, XAV_DOUBLE, 2) != XR_OK)
                return;
        sr = a[0];
        fs = a[1];
        bdu = a[2];
        bu = a[3];
        maxN = std::min({PSMPC::kLen - 1, Count(sr), Count(fs) - 1, Count(bdu) - 1,
                         Count(bu) - 1});
    }
    bool Ok() const { return sr != nullptr; }
};

// The working lengths and horizons of the set-up.
struct Work {
    XLONG N, nc, np1, np2;
};

// The model set-up of one type: the working values, or the type's iE code. Only a set-up
// that succeeds changes states and sr.
struct SetUp {
    const PSMPC* b;
    const Arrays& arr;
    double T;

    void Apply(double gain, const Work& w) const
    {
        XSetStatDouble(b, PSMPC::ST_PGAIN, gain);
        XSetStatDouble(b, PSMPC::ST_NLAMBDA,
                       (XInDouble(b, PSMPC::IN_LAMBDA) * gain) * gain);
        XSetStatLong(b, PSMPC::ST_NSR_W, w.N);
        XSetStatLong(b, PSMPC::ST_NC_W, w.nc);
        XSetStatLong(b, PSMPC::ST_NP1_W, w.np1);
        XSetStatLong(b, PSMPC::ST_NP2_W, w.np2);
    }

    // The control horizon of the generated models: nc (5 when negative), at most N.
    XLONG GeneratedNc(XLONG N) const
    {
        XLONG nc = XInLong(b, PSMPC::IN_NC);
        if (nc < 0)
            nc = 5;
        return N < nc ? N : nc;
    }

    // Common checks of every type: lambda >= 0 and umin < umax.
    bool Limits() const
    {
        return XInDouble(b, PSMPC::IN_LAMBDA) >= 0.0 &&
               XInDouble(b, PSMPC::IN_UMIN) < XInDouble(b, PSMPC::IN_UMAX);
    }

    // Writes sr from jd zeros and n + 1 samples f(i), when every sample is a finite number.
    template <class F>
    bool Fill(XLONG jd, XLONG n, F f) const
    {
        double* s = XArrItemD(arr.sr, 0);
        for (XLONG i = 0; i <= n; ++i)
            if (!std::isfinite(f(i)))
                return false;
        for (XLONG i = 0; i < jd; ++i)
            s[i] = 0.0;
        for (XLONG i = 0; i <= n; ++i)
            s[jd + i] = f(i);
        return true;
    }

    XLONG Fopdt() const
    {
        const double kappa = XInDouble(b, PSMPC::IN_KAPPA), mu = XInDouble(b, PSMPC::IN_MU),
                     sigma = XInDouble(b, PSMPC::IN_SIGMA);
        if (!(mu > 0.0 && sigma > 0.0 && mu - sigma >= 0.0 && Limits() &&
              XInLong(b, PSMPC::IN_NSR) < PSMPC::kLen && std::isfinite(kappa)))
            return kErrFopdt;
        const double D = mu - sigma;
        const XLONG jd = Capped(D / T), n = Capped((4.0 * sigma) / T);
        const double h = (jd + 1) * T - D;
        if (jd + n + 1 >= PSMPC::kLen || jd < 0 || n < 0 || jd + n + 1 > arr.maxN)
            return kErrFopdt;
        if (!Fill(jd, n, [&](XLONG i) { return kappa * (1.0 - std::exp(-(h + i * T) / sigma)); }))
            return kErrFopdt;
        const XLONG N = jd + n + 1;
        const XLONG np1 = sigma / T < 1.0 ? jd : jd + Capped(sigma / T);
        Apply(std::fabs(kappa), {N, GeneratedNc(N), np1, N});
        return kOk;
    }

    XLONG Sopdt() const
    {
        const double kappa = XInDouble(b, PSMPC::IN_KAPPA), mu = XInDouble(b, PSMPC::IN_MU),
                     sigma = XInDouble(b, PSMPC::IN_SIGMA);
        if (!(mu > 0.0 && sigma > 0.0 && mu - std::sqrt(2.0) * sigma >= 0.0 && Limits() &&
              std::isfinite(kappa)))
            return kErrSopdt;
        const double Tc = sigma / std::sqrt(2.0);
        const double D = mu - 2.0 * Tc;
        const XLONG jd = Capped(D / T), n = Capped((6.0 * Tc) / T);
        const double h = (jd + 1) * T - D;
        const double L = (2.0 * Tc) / T;
        if (jd + n + 1 >= PSMPC::kLen || jd < 0 || n < 0 || L + jd >= 1000.0 ||
            jd + n + 1 > arr.maxN)
            return kErrSopdt;
        if (!Fill(jd, n, [&](XLONG i) {
                const double a = h + i * T;
                return kappa * (1.0 - std::exp(-a / Tc) * (1.0 + a / Tc));
            }))
            return kErrSopdt;
        const XLONG N = jd + n + 1;
        const Work w = {N, GeneratedNc(N), jd + Capped(L), N};
        Apply(std::fabs(kappa), w);
        if ((b->GetRTFlags() & XRTF_TRACE) != 0 && XPrintEnabled(kStepMask))
            dPrint(kStepMask, u"PSMPC:PAR: j, n, h = %i, %i, %f, %i, %i, %i\n", jd, n, h, w.np1,
                   w.np2, w.nc);
        return kOk;
    }

    XLONG Steps() const
    {
        const XLONG nsr = XInLong(b, PSMPC::IN_NSR);
        if (!(Limits() && nsr > 0 && nsr < PSMPC::kLen && nsr <= arr.maxN))
            return kErrSteps;
        const double* s = XArrItemD(arr.sr, 0);
        if (!std::all_of(s, s + nsr, [](double x) { return std::isfinite(x); }))
            return kErrSteps;
        const XLONG N = nsr, nc = XInLong(b, PSMPC::IN_NC), np1 = XInLong(b, PSMPC::IN_NP1),
                    np2 = XInLong(b, PSMPC::IN_NP2);
        Work w;
        w.N = N;
        w.nc = nc < 0 || nc > N ? 5 : nc;
        w.np1 = np1 < 1 ? 1 : (np1 > N ? N : np1);
        w.np2 = np2 < w.np1 ? w.np1 : (np2 > N ? N : np2);
        Apply(std::fabs(s[nsr - 1]), w);
        return kOk;
    }
};

// A candidate trajectory of the search: moves t now, s after i ticks, x after j ticks.
enum Case { kTwoPulses = 1, kLowPulse = 2, kNoPulse = 3, kHighPulse = 4 };
struct Candidate {
    XLONG i = 0, j = 0;
    Case c = kNoPulse;
    double t = 0.0, s = 0.0, x = 0.0, z = 0.0, last = 0.0, J = kNoCost;
};

}  // namespace

XSHORT PSMPC::Init(XBYTE bWarm)
{
    if (!bWarm) {
        const Arrays arr(this);
        if (arr.Ok()) {
            XBufReset(arr.bdu);
            XBufReset(arr.bu);
            std::memset(arr.fs->pData, 0, static_cast<size_t>(arr.fs->lByteSize));
            arr.fs->lTail = 0;
            arr.fs->lHead = arr.fs->lByteSize;
        }
    }
    return XBlockDef::Init(bWarm);
}

XSHORT PSMPC::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written marks
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const Arrays arr(this);
    if (!arr.Ok())
        return XR_RANGE_CHECK;
    const SetUp set = {this, arr, T};
    XLONG code;
    switch (XInLong(this, IN_IMTYPE)) {
    case 1: code = set.Fopdt(); break;
    case 2: code = set.Sopdt(); break;
    case 3: code = set.Steps(); break;
    default: return XR_OK;
    }
    XSetStatLong(this, ST_IE_TMP, code);
    return XR_OK;
}

XSHORT PSMPC::Start(XBYTE bWarm)
{
    if (!bWarm) {
        const Arrays arr(this);
        if (!arr.Ok())
            return XR_RANGE_CHECK;
        for (_XABV* ring : {arr.bdu, arr.bu})
            for (XLONG k = Count(ring); k > 0; --k)
                XPushDouble(ring, 0.0);
        XSetStatDouble(this, ST_MV0, 0.0);
        XSetOutDouble(this, OUT_MV, 0.0);
        XSetOutDouble(this, OUT_DMV, 0.0);
        XSetStatDouble(this, ST_UKM1, 0.0);
        XSetOutLong(this, OUT_IE, XStatLong(this, ST_IE_TMP));
    }
    if ((GetRTFlags() & XRTF_TRACE) != 0 && XPrintEnabled(kInitMask))
        dPrint(kInitMask, u"PSMPC:INIT: nsr,np1,np2: %i,%i,%i\n", XStatLong(this, ST_NSR_W),
               XStatLong(this, ST_NP1_W), XStatLong(this, ST_NP2_W));
    return XR_OK;
}

XSHORT PSMPC::Step()
{
    const Arrays arr(this);
    if (!arr.Ok())
        return XR_RANGE_CHECK;
    const XLONG iE = XStatLong(this, ST_IE_TMP);
    XSetOutLong(this, OUT_IE, iE);
    if (iE > 0)
        return XR_OK;
    // The working states are client-writable and the rings' headers come from the
    // configuration: the cycle runs only on values that keep every access inside the arrays.
    const XLONG N = XStatLong(this, ST_NSR_W), nc = XStatLong(this, ST_NC_W),
                np1 = XStatLong(this, ST_NP1_W), np2 = XStatLong(this, ST_NP2_W);
    if (N < 1 || N > arr.maxN || np1 < 0 || np2 > N || nc < 0 || nc > kLen - 1 ||
        !RingUsable(arr.bdu) || !RingUsable(arr.bu))
        return XR_RANGE_CHECK;

    // Move memory.
    const double tv = XInDouble(this, IN_TV);
    const double du = tv - XStatDouble(this, ST_UKM1);
    XSetStatDouble(this, ST_DUKM1, du);
    XSetStatDouble(this, ST_UKM1, tv);
    XPushDouble(arr.bdu, du);
    XPushDouble(arr.bu, tv);

    const double* sr = XArrItemD(arr.sr, 0);
    double* fs = XArrItemD(arr.fs, 0);
    const auto S = [sr](XLONG m) { return m > 0 ? sr[m - 1] : 0.0; };
    // u_m and du_m, m = 0..N, out of the rings once: the sums below read them N^2 / 2 times.
    double U[kLen], dU[kLen];
    for (XLONG m = 0; m <= N; ++m) {
        U[m] = *XBufItemD(arr.bu, -(m + 1));
        dU[m] = *XBufItemD(arr.bdu, -(m + 1));
    }

    // Model output, disturbance estimate and free response.
    double pve = S(N) * U[N];
    for (XLONG m = 1; m <= N; ++m)
        pve = pve + S(m) * dU[m - 1];
    const double sp = XInDouble(this, IN_SP), pv = XInDouble(this, IN_PV);
    const double d = pv - pve;
    XSetOutDouble(this, OUT_DE, sp - pv);
    XSetOutDouble(this, OUT_PVE, pve);
    for (XLONG l = np1; l <= np2; ++l) {
        double f = S(N) * U[N - l];
        for (XLONG m = l + 1; m <= N; ++m)
            f = f + sr[m - 1] * dU[m - l - 1];
        fs[l] = f;
    }

    const double umin = XInDouble(this, IN_UMIN), umax = XInDouble(this, IN_UMAX);
    double z;
    if (XInBool(this, IN_MAN)) {
        z = XInDouble(this, IN_HV);
    } else {
        const double nlambda = XStatDouble(this, ST_NLAMBDA);
        const double u = tv;
        Candidate best, c;
        const auto evaluate = [&]() {
            double Qa = nlambda, Qb = 0.0, Qc = 0.0;
            for (XLONG l = np1; l <= np2; ++l) {
                double Dl = 0.0;
                if (c.c == kTwoPulses)
                    Dl = S(l) * c.t + S(l - c.i) * c.s;
                else if (c.c != kNoPulse)
                    Dl = S(l) * c.t;
                const double w = S(l - c.j);
                const double e = ((sp - fs[l]) - Dl) - d;
                Qa = Qa + w * w;
                Qb = Qb + w * e;
                Qc = Qc + e * e;
            }
            if (Qa != 0.0) {
                c.x = Qb / Qa;
                c.J = Qc - (Qb * Qb) / Qa;
                if (c.c == kTwoPulses)
                    c.J = c.J + nlambda * (c.t * c.t + c.s * c.s);
                else if (c.c != kNoPulse)
                    c.J = c.J + (nlambda * c.t) * c.t;
                c.z = c.c == kTwoPulses ? u + c.t
                      : c.c == kLowPulse ? umin
                      : c.c == kNoPulse  ? u + c.x
                                         : umax;
                c.last = u + c.t + c.s + c.x;
            } else {
                c.x = 0.0;
                c.J = kNoCost;
                c.z = 0.0;
                c.last = 0.0;
            }
            if (c.J < best.J)
                best = c;
        };
        for (XLONG i = 0; i <= nc; ++i) {
            for (XLONG j = i; j <= nc; ++j) {
                c.i = i;
                c.j = j;
                if (0 < i && i < j) {
                    c.c = kTwoPulses;
                    c.t = umax - u;
                    c.s = umin - umax;
                    evaluate();
                    c.t = umin - u;
                    c.s = umax - umin;
                } else if (i == 0 && 0 < j) {
                    c.c = kLowPulse;
                    c.t = umin - u;
                    c.s = 0.0;
                } else if (j == 0) {
                    c.c = kNoPulse;
                    c.t = 0.0;
                    c.s = 0.0;
                } else {
                    c.c = kHighPulse;
                    c.t = umax - u;
                    c.s = 0.0;
                }
                evaluate();
            }
        }
        if ((GetRTFlags() & XRTF_TRACE) != 0 && XPrintEnabled(kStepMask)) {
            dPrint(kStepMask, u"PSMPC:OPT: n1_o,n2_o,mvtmp2_o   %i, %i, %f\n", best.i, best.j,
                   best.last);
            dPrint(kStepMask,
                   u"PSMPC:OPT2: n1n2_case_o,duk_o,dukpn1_o,dukpn2_o,pind_o  %i, %f, %f, %f, %f\n",
                   static_cast<XLONG>(best.c), best.t, best.s, best.x, best.J);
        }
        z = best.J < kNoCost ? best.z : c.z;
    }

    bool bSat = false;
    if (z < umin) {
        z = umin;
        bSat = true;
    }
    if (z > umax) {
        z = umax;
        bSat = true;
    }
    XSetOutBool(this, OUT_SAT, bSat);
    XSetOutDouble(this, OUT_MV, z);
    XSetOutDouble(this, OUT_DMV, z - XStatDouble(this, ST_MV0));
    XSetStatDouble(this, ST_MV0, z);
    return XR_OK;
}
