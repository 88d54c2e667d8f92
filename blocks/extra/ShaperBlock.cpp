// ZV4IS, the zero-vibration input shaper: its design and its cycle (pins and class constants
// are in the header).
#include "ShaperBlock.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"

// Designs an impulse shaper when parameters change and runs it as a tapped delay line on each
// step. OnParamChange turns the inputs into four normalised amplitudes and three delays, each
// split into whole periods and a fraction, and leaves them in the states together with an error
// flag. Start must follow a design, because it primes the ring according to the stored n4. Step
// then pushes the input into the ring and sums the taps from those states.
template class XBlockDef<ZV4IS>;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double k2Pi3 = 2.0943951023931953;  // 2 pi / 3
constexpr double kPi2 = 1.5707963267948966;   // pi / 2

// The history, or null when B is not a Double array with data.
_XABV* History(const ZV4IS* b)
{
    _XABV* a = b->GetArrAddr(ZV4IS::ARR_B);
    return XArrCheckGeometry(a, XAV_DOUBLE, 1) == XR_OK ? a : nullptr;
}

// Capacity in values, not bytes. Callers pass only a pointer that History has returned and that
// they have checked for null.
XLONG Capacity(const _XABV* a) { return a->lByteSize / a->nElemSize; }

// Ratios k2, k3, k4 (the first impulse has ratio 1), the angle v and the damping that decays
// the amplitudes, of standard shaper type istype.
void StandardType(XLONG istype, double* k, double* v, double* xid)
{
    static const double kTable[10][3] = {
        {1, 0, 0},
        {2, 1, 0},
        {3, 3, 1},
        {1, 1, 1},
        {1.9603960396039604, 1, 0},  // 2 (1 - V) / (1 + V), V = 0.01
        {1.9215686274509802, 1, 0},  // V = 0.02
        {1.8095238095238093, 1, 0},  // V = 0.05
        {2.1276, 2.1276, 1},
        {2.4919, 2.4919, 1},
        {2.6682, 2.6682, 1},
    };
    // An istype outside 1..10 takes the ratios of row 3, and the last test below also zeroes its
    // damping, which row 3 itself keeps.
    const double* r = istype >= 1 && istype <= 10 ? kTable[istype - 1] : kTable[2];
    k[0] = r[0];
    k[1] = r[1];
    k[2] = r[2];
    // The spacing is (pi - v) / wd, so type 4 puts its four equal impulses a quarter of the damped
    // period apart; the other types keep the caller's v = 0 and a half period.
    if (istype == 4)
        *v = kPi / 2;
    if (istype < 1 || istype > 4)
        *xid = 0.0;
}

// Ratios of the complete parametrisation by the angle v and p_a2, p_a3.
void Parametrised(double v, double a2, double a3, double* k)
{
    // The range [0, 1) keeps x / (1 - x) finite and non-negative; a NaN fails it as well and
    // selects the 0.5 default.
    auto valid = [](double x) { return x >= 0.0 && x < 1.0; };
    const double w1 = v != 0.0 ? std::sin(2 * v) / std::sin(v) : 0.0;
    const double w2 = v != 0.0 ? std::sin(3 * v) / std::sin(2 * v) : 0.0;
    // Here w2 is positive and a2 < 1 keeps k[0] below it, so that k[1] does not turn negative.
    if ((v >= -k2Pi3 && v < -kPi2) || (v > kPi2 && v <= k2Pi3)) {
        k[0] = valid(a2) ? a2 * w2 : 0.5;
    } else if ((v >= -kPi2 && v < 0.0) || (v > 0.0 && v <= kPi2)) {
        // Starting from w1 = 2 cos v makes k[2] equal a2 / (1 - a2). With v = 0.419 (alpha 0.2)
        // and a2 = 0.5, w1 is 1.827 and the ratios are 2.827, 2.827 and 1.
        k[0] = valid(a2) ? w1 + a2 / (1.0 - a2) : 0.5;
    } else if (v == 0.0) {
        k[0] = valid(a2) ? a2 / (1.0 - a2) : 0.5;
        // With v = 0 the impulses alternate in phase and must satisfy 1 - k[0] + k[1] - k[2] = 0;
        // a3 is accepted only if k[2] then stays non-negative.
        k[1] = valid(a3) && a3 / (1.0 - a3) >= k[0] - 1.0 ? a3 / (1.0 - a3) : 0.5;
        k[2] = (1.0 - k[0]) + k[1];
        return;
    } else {
        return;
    }
    // Both ratios solve 1 - k[0] e^(-iv) + k[1] e^(-2iv) - k[2] e^(-3iv) = 0, the condition for
    // the residual vibration to cancel. Dividing by sin v is why v = 0 returns earlier.
    k[1] = (k[0] * std::sin(2 * v) - std::sin(3 * v)) / std::sin(v);
    k[2] = (k[0] * std::sin(v) - std::sin(2 * v)) / std::sin(v);
}

}  // namespace

XSHORT ZV4IS::Init(XBYTE bWarm)
{
    if (!bWarm)
        if (_XABV* a = History(this))
            XBufReset(a);
    return XBlockDef::Init(bWarm);
}

XSHORT ZV4IS::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written marks
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const _XABV* pB = History(this);
    if (pB == nullptr)
        return XR_RANGE_CHECK;
    const double omega = XInDouble(this, IN_OMEGA), xi = XInDouble(this, IN_XI);
    // A damping of 1 or more makes wd zero or NaN; the delays are then not finite and the loop
    // below raises bErr.
    const double wd = omega * std::sqrt(1.0 - xi * xi);
    const double alpha = XInDouble(this, IN_P_ALPHA);
    double v = alpha >= -1.0 && alpha <= 1.0 ? alpha * 2.0 * kPi / 3.0 : 0.0;
    double xid = xi;
    double k[3] = {0.0, 0.0, 0.0};
    if (XInLong(this, IN_IPAR) == 1) {
        v = 0.0;
        StandardType(XInLong(this, IN_ISTYPE), k, &v, &xid);
    } else {
        Parametrised(v, XInDouble(this, IN_P_A2), XInDouble(this, IN_P_A3), k);
    }
    const double delta = kPi - v > 0.0 ? (kPi - v) / wd : 0.0;
    const double t[3] = {delta, 2.0 * delta, 3.0 * delta};
    bool bErr = false;
    for (XSHORT i = 0; i < 3; ++i) {
        // For omega = 1, xi = 0, v = 0 and T = 0.1 the first delay is 31.416 periods, stored as n2
        // = 31 and d2 = 0.416.
        const double steps = t[i] / T;
        const XLONG n = XTruncLong(steps);
        XSetStatLong(this, static_cast<XSHORT>(STAT_N2 + i), n);
        XSetStatDouble(this, static_cast<XSHORT>(STAT_D2 + i), (t[i] - n * T) / T);
        // The oldest tap reads n + 1 steps back, which the ring must hold.
        bErr = bErr || !(steps >= 0.0) || !std::isfinite(steps) ||
               static_cast<double>(n) + 1.0 >= static_cast<double>(Capacity(pB));
    }
    const double A[4] = {1.0, k[0] * std::exp(-xid * omega * t[0]),
                         k[1] * std::exp(-xid * omega * t[1]), k[2] * std::exp(-xid * omega * t[2])};
    // Dividing by the sum makes the amplitudes add up to 1, so a constant input passes unchanged:
    // undamped ratios 1, 2, 1, 0 become 0.25, 0.5, 0.25, 0.
    const double sum = ((A[0] + A[1]) + A[2]) + A[3];
    for (XSHORT i = 0; i < 4; ++i) {
        const double a = A[i] / sum;
        bErr = bErr || !std::isfinite(a);
        XSetStatDouble(this, static_cast<XSHORT>(STAT_AAA1 + i), a);
    }
    XSetStatBool(this, STAT_PAR_ERR, bErr);
    return XR_OK;
}

XSHORT ZV4IS::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    _XABV* pB = History(this);
    if (pB == nullptr)
        return XR_RANGE_CHECK;
    // Interpolation at n4 also reads n4 + 1, hence two extra values; the wider type keeps the
    // addition from overflowing.
    long long n = static_cast<long long>(XStatLong(this, STAT_N2 + 2)) + 2;
    if (n > Capacity(pB))
        n = Capacity(pB);
    for (long long i = 0; i < n; ++i)
        XPushDouble(pB, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}

XSHORT ZV4IS::Step()
{
    _XABV* pB = History(this);
    if (pB == nullptr)
        return XR_RANGE_CHECK;
    // The push comes before the taps are read, so x(0) below is the current input.
    XPushDouble(pB, XInDouble(this, IN_U));
    // The taps are checked here too: the states are visible to clients.
    const XLONG cap = Capacity(pB);
    bool bErr = XStatBool(this, STAT_PAR_ERR);
    XLONG n[3];
    double d[3];
    for (XSHORT i = 0; i < 3; ++i) {
        n[i] = XStatLong(this, static_cast<XSHORT>(STAT_N2 + i));
        d[i] = XStatDouble(this, static_cast<XSHORT>(STAT_D2 + i));
        bErr = bErr || n[i] < 0 || n[i] >= cap - 1;
    }
    if (bErr) {
        XSetOutBool(this, OUT_E, true);
        return XR_OK;
    }
    // Index -1 is the newest value, so k counts steps back from it.
    auto x = [pB](XLONG k) { return *XBufItemD(pB, -1 - k); };
    double y = XStatDouble(this, STAT_AAA1) * x(0);
    for (XSHORT i = 0; i < 3; ++i)
        y += XStatDouble(this, static_cast<XSHORT>(STAT_AAA1 + 1 + i)) *
             ((1.0 - d[i]) * x(n[i]) + d[i] * x(n[i] + 1));
    XSetOutDouble(this, OUT_Y, y);
    XSetOutBool(this, OUT_E, false);
    return XR_OK;
}
