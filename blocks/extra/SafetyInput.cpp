// Signal-fault detectors, SAI and S1OF2.
#include "SafetyInput.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

// Checks analog measurements for faults and decides whether the measurement or a substitute
// reaches the output. On a parameter change both blocks turn range and limits into thresholds kept
// in state pins, which Step reads back, so those must be written before stepping gives meaningful
// results. Each step loads a channel's detector states, filters the sample, runs the latching
// tests once the start-up count is over, and stores the states again. The first block judges one
// signal; the second runs the same path on two signals, adds a test of their difference and then
// selects.
template class XBlockDef<SAI>;
template class XBlockDef<S1OF2>;

// ---- Detectors ------------------------------------------------------------------------------

namespace sigfault {

// The gap doubles as tolerance and step size, so a short spike barely moves x while a lasting
// change is reached quickly. With x = 0, u = 10, gap = 1 and q = 2, x goes 1, 3, 7 while gap grows
// to 8; then |7 - 10| < 8, so x becomes 10 and gap falls to 4.
void SpikeFilterStep(double u, double mingap, double q, double& x, double& gap)
{
    if (std::fabs(x - u) < gap) {
        x = u;
        const double t = gap / q;
        gap = t < mingap ? mingap : t;
    } else {
        x = x - u < 0.0 ? x + gap : x - gap;
        gap = gap * q;
    }
}

// Counts samples while max - min stays below du; a spread of du or more restarts the window at the
// current sample. With n = 10 and a count of 0, eleven quiet calls bring count to 11 and the
// twelfth sets the flag without looking at its own sample. When du is 0 the spread always reaches
// it, so a steady finite signal is never flagged.
void InvariabilityTest(double u, XLONG n, double du, bool R, XLONG& count, double& min,
                       double& max, bool& flag)
{
    if (n == 0) {
        flag = false;
        return;
    }
    if (flag) {
        if (R) {
            flag = false;
            count = 1;
            min = max = u;
        }
        return;
    }
    // A count of 0 marks a cold start: min and max hold nothing usable yet and are seeded from
    // this sample.
    if (count == 0)
        min = max = u;
    // Widened to 64 bits because n + 1 would overflow for the largest n.
    if (static_cast<int64_t>(count) >= static_cast<int64_t>(n) + 1) {
        flag = true;
        return;
    }
    if (u < min)
        min = u;
    if (u > max)
        max = u;
    count = XSatInc(count);
    if (max - min >= du) {
        count = 1;
        min = max = u;
    }
}

// Uses back-to-back windows, not a sliding one: after n + 1 samples the next call opens a new
// window with its own sample as both min and max. Unlike the invariability test, it sets the flag
// in the same call whose sample pushes the spread over limit.
void VariabilityTest(double u, XLONG n, double limit, bool R, XLONG& count, double& min,
                     double& max, bool& flag)
{
    if (n == 0) {
        flag = false;
        return;
    }
    if (flag) {
        if (R) {
            flag = false;
            count = 1;
            min = max = u;
        }
        return;
    }
    if (count == 0)
        min = max = u;
    if (static_cast<int64_t>(count) < static_cast<int64_t>(n) + 1) {
        if (u < min)
            min = u;
        if (u > max)
            max = u;
        count = XSatInc(count);
        if (max - min > limit)
            flag = true;
    } else {
        count = 1;
        min = max = u;
    }
}

// One sample inside the limits sets count back to 0, so only an unbroken run counts. With n = 3,
// three samples outside make count 3 and the fourth call sets the flag whatever its sample is.
// With n = 0 a zero count never rises, so nothing is flagged.
void RangeTest(double u, XLONG n, double lo, double hi, bool R, XLONG& count, bool& flag)
{
    if (flag) {
        if (R) {
            flag = false;
            count = 0;
        }
        return;
    }
    if (count < n) {
        count = XSatInc(count);
        // Written as a positive in-range check so that NaN, for which both comparisons are false,
        // keeps counting as outside.
        if (lo <= u && u <= hi)
            count = 0;
    } else if (count > 0) {
        flag = true;
    }
}

}  // namespace sigfault

namespace {

// Thresholds of the detectors from the range and the parameters.
struct Thresholds {
    double span, du, rate;
};

// C supplies the pin indices, so both blocks share the arithmetic. For limits -1 and 1, nbits 12
// and prate 10: span = 2 / 100 = 0.02, du = 2 / 4096, about 0.00049, and rate = 10 * 0.02 = 0.2.
// An nbits outside 8 to 16 gives du = 0, which disarms the invariability test.
template <class C>
Thresholds ThresholdsOf(const XBlock* b)
{
    const double range = XInDouble(b, C::IN_VMAX) - XInDouble(b, C::IN_VMIN);
    const XLONG nbits = XInLong(b, C::IN_NBITS);
    Thresholds t;
    t.span = range / 100.0;
    t.du = nbits >= 8 && nbits <= 16 ? range / static_cast<double>(1L << nbits) : 0.0;
    t.rate = XInDouble(b, C::IN_PRATE) * t.span;
    return t;
}

// The detector states of one channel, loaded from and stored back into state pins: the
// doubles from d0 on (cmin, cmax, rmin, rmax, x, gap) and the counters and flags from c0 on
// (ic, cflag, ir, rflag, iv, vflag).
struct Channel {
    double cmin, cmax, rmin, rmax, x, gap;
    XLONG ic, ir, iv;
    bool cflag, rflag, vflag;

    // Relies on the order of the pins in kStat: six adjacent doubles from d0, and counters
    // alternating with their flags from c0. Reordering those pins means changing Load and Store
    // together.
    void Load(const XBlock* b, XSHORT d0, XSHORT c0)
    {
        cmin = XStatDouble(b, d0);
        cmax = XStatDouble(b, d0 + 1);
        rmin = XStatDouble(b, d0 + 2);
        rmax = XStatDouble(b, d0 + 3);
        x = XStatDouble(b, d0 + 4);
        gap = XStatDouble(b, d0 + 5);
        ic = XStatLong(b, c0);
        cflag = XStatBool(b, c0 + 1);
        ir = XStatLong(b, c0 + 2);
        rflag = XStatBool(b, c0 + 3);
        iv = XStatLong(b, c0 + 4);
        vflag = XStatBool(b, c0 + 5);
    }
    void Store(const XBlock* b, XSHORT d0, XSHORT c0) const
    {
        XSetStatDouble(b, d0, cmin);
        XSetStatDouble(b, d0 + 1, cmax);
        XSetStatDouble(b, d0 + 2, rmin);
        XSetStatDouble(b, d0 + 3, rmax);
        XSetStatDouble(b, d0 + 4, x);
        XSetStatDouble(b, d0 + 5, gap);
        XSetStatLong(b, c0, ic);
        XSetStatBool(b, c0 + 1, cflag);
        XSetStatLong(b, c0 + 2, ir);
        XSetStatBool(b, c0 + 3, rflag);
        XSetStatLong(b, c0 + 4, iv);
        XSetStatBool(b, c0 + 5, vflag);
    }
    // The three detectors in their order: invariability of u, variability of the filtered
    // signal, range of u.
    void Test(double u, XLONG nc, double du, XLONG nr, double rate, XLONG nv, double lo,
              double hi, bool R)
    {
        // The variability test reads x, so the spike filter must have run for this sample
        // beforehand; the other two tests see the raw u.
        sigfault::InvariabilityTest(u, nc, du, R, ic, cmin, cmax, cflag);
        sigfault::VariabilityTest(x, nr, rate, R, ir, rmin, rmax, rflag);
        sigfault::RangeTest(u, nv, lo, hi, R, iv, vflag);
    }
};

}  // namespace

// ---- SAI ------------------------------------------------------------------------------------

XSHORT SAI::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const Thresholds t = ThresholdsOf<SAI>(this);
    XSetStatDouble(this, STAT_DU, t.du);
    XSetStatDouble(this, STAT_RATE, t.rate);
    XSetStatDouble(this, STAT_MINGAP, t.span);
    XSetStatDouble(this, STAT_QSPIKE, 2.0);
    // The working gap also returns to its minimum here, so a parameter change discards any
    // widening the filter had built up.
    XSetStatDouble(this, STAT_GAP, t.span);
    return XR_OK;
}

// A warm start keeps counters, latched flags and outputs. A cold start need not clear the min and
// max states, since a zero count makes the tests reseed them; du, rate and the gaps are left to
// OnParamChange.
XSHORT SAI::Start(XBYTE bWarm)
{
    if (bWarm != 0)
        return XR_OK;
    for (XSHORT s : {STAT_IB, STAT_IC, STAT_IR, STAT_IV})
        XSetStatLong(this, s, 0);
    for (XSHORT s : {STAT_CFLAG, STAT_RFLAG, STAT_VFLAG})
        XSetStatBool(this, s, false);
    XSetStatDouble(this, STAT_X, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    XSetOutDouble(this, OUT_YF, 0.0);
    XSetOutBool(this, OUT_E, false);
    XSetOutLong(this, OUT_IE, 0);
    return XR_OK;
}

XSHORT SAI::Step()
{
    const double u = XInDouble(this, IN_U);
    const bool R = XInBool(this, IN_R);
    Channel ch;
    ch.Load(this, STAT_CMIN, STAT_IC);
    const XLONG ib = XStatLong(this, STAT_IB);
    // The first sample after a cold start is taken as it is, so the filter does not have to climb
    // from 0.
    if (ib != 0)
        sigfault::SpikeFilterStep(u, XStatDouble(this, STAT_MINGAP), XStatDouble(this, STAT_QSPIKE),
                                  ch.x, ch.gap);
    else
        ch.x = u;
    // During the first nb steps only the filter runs, letting it settle; with nb = 10 the tests
    // begin at the eleventh step. ib then stops counting.
    if (ib < XInLong(this, IN_NB))
        XSetStatLong(this, STAT_IB, ib + 1);
    else
        ch.Test(u, XInLong(this, IN_NC), XStatDouble(this, STAT_DU), XInLong(this, IN_NR),
                XStatDouble(this, STAT_RATE), XInLong(this, IN_NV), XInDouble(this, IN_VMIN),
                XInDouble(this, IN_VMAX), R);
    ch.Store(this, STAT_CMIN, STAT_IC);

    const bool hw = XInBool(this, IN_HWF);
    // A sample that is not a number counts as out of range at once.
    const bool bNaN = !std::isfinite(u) || !std::isfinite(ch.x);
    // The detector flags hold E until R clears them, whereas hw and bNaN are judged afresh each
    // step. Since the tests ran above, a reset they handle already counts in this step.
    const bool E = ch.cflag || ch.rflag || ch.vflag || hw || bNaN;
    XSetOutBool(this, OUT_E, E);
    XSetOutLong(this, OUT_IE, sigfault::ErrorCode(hw, ch.cflag, ch.rflag, ch.vflag || bNaN));
    const double sv = XInDouble(this, IN_SV);
    const double y = E ? sv : u, yf = E ? sv : ch.x;
    // Both outputs are written together or not at all. With E clear, u and x are finite, so this
    // holds the old values only when sv is not finite.
    if (std::isfinite(y) && std::isfinite(yf)) {
        XSetOutDouble(this, OUT_Y, y);
        XSetOutDouble(this, OUT_YF, yf);
    }
    return XR_OK;
}

// ---- S1OF2 ----------------------------------------------------------------------------------

XSHORT S1OF2::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const Thresholds t = ThresholdsOf<S1OF2>(this);
    XSetStatDouble(this, STAT_DU, t.du);
    XSetStatDouble(this, STAT_RATE, t.rate);
    XSetStatDouble(this, STAT_NGAP, t.span);
    XSetStatDouble(this, STAT_Q, 2.0);
    XSetStatDouble(this, STAT_GAP1, t.span);
    // Channel 2 has its own gap, kChannel2 pins further on, so a spike on one input does not
    // loosen the filter of the other.
    XSetStatDouble(this, static_cast<XSHORT>(STAT_GAP1 + kChannel2), t.span);
    // The allowed deviation is in signal units: pdev 10 with a span of 0.02 gives 0.2.
    XSetStatDouble(this, STAT_DY, XInDouble(this, IN_PDEV) * t.span);
    return XR_OK;
}

XSHORT S1OF2::Start(XBYTE bWarm)
{
    if (bWarm != 0)
        return XR_OK;
    for (XSHORT s : {STAT_IB, STAT_IC1, STAT_IR1, STAT_IV1, STAT_ID})
        XSetStatLong(this, s, 0);
    for (XSHORT s : {STAT_IC1, STAT_IR1, STAT_IV1})
        XSetStatLong(this, static_cast<XSHORT>(s + kCounters2), 0);
    for (XSHORT s : {STAT_CFLG1, STAT_RFLG1, STAT_VFLG1}) {
        XSetStatBool(this, s, false);
        XSetStatBool(this, static_cast<XSHORT>(s + kCounters2), false);
    }
    XSetStatBool(this, STAT_DFLG, false);
    XSetStatBool(this, STAT_EFLG, false);
    XSetStatDouble(this, STAT_X1, 0.0);
    XSetStatDouble(this, static_cast<XSHORT>(STAT_X1 + kChannel2), 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    for (XSHORT o : {OUT_E, OUT_E1, OUT_E2, OUT_W})
        XSetOutBool(this, o, false);
    XSetOutLong(this, OUT_IE1, 0);
    XSetOutLong(this, OUT_IE2, 0);
    return XR_OK;
}

XSHORT S1OF2::Step()
{
    const double u[2] = {XInDouble(this, IN_U1), XInDouble(this, IN_U2)};
    const bool hf[2] = {XInBool(this, IN_HF1), XInBool(this, IN_HF2)};
    const bool R = XInBool(this, IN_R);
    const XLONG ib = XStatLong(this, STAT_IB);
    // Decided from the count before it is raised, and ib itself stays unchanged for the loop, so
    // both channels are treated alike in a step.
    const bool bTest = ib >= XInLong(this, IN_NB);
    if (!bTest)
        XSetStatLong(this, STAT_IB, ib + 1);
    bool F[2];
    for (int c = 0; c < 2; ++c) {
        const XSHORT d0 = static_cast<XSHORT>(STAT_CMIN1 + c * kChannel2);
        const XSHORT c0 = static_cast<XSHORT>(STAT_IC1 + c * kCounters2);
        Channel ch;
        ch.Load(this, d0, c0);
        if (ib != 0)
            sigfault::SpikeFilterStep(u[c], XStatDouble(this, STAT_NGAP), XStatDouble(this, STAT_Q),
                                      ch.x, ch.gap);
        else
            ch.x = u[c];
        if (bTest)
            ch.Test(u[c], XInLong(this, IN_NC), XStatDouble(this, STAT_DU), XInLong(this, IN_NR),
                    XStatDouble(this, STAT_RATE), XInLong(this, IN_NV), XInDouble(this, IN_VMIN),
                    XInDouble(this, IN_VMAX), R);
        ch.Store(this, d0, c0);
        // A sample that is not a number makes its channel invalid at once.
        const bool bNaN = !std::isfinite(u[c]);
        F[c] = ch.cflag || ch.rflag || ch.vflag || hf[c] || bNaN;
        XSetOutBool(this, c == 0 ? OUT_E1 : OUT_E2, F[c]);
        XSetOutLong(this, c == 0 ? OUT_IE1 : OUT_IE2,
                    sigfault::ErrorCode(hf[c], ch.cflag, ch.rflag, ch.vflag || bNaN));
    }
    bool dflg = XStatBool(this, STAT_DFLG);
    if (bTest) {
        XLONG id = XStatLong(this, STAT_ID);
        const double dy = XStatDouble(this, STAT_DY);
        // The difference passes as a signal with the range -dy to dy, so either sign of deviation
        // counts, and it latches until R like the channel flags.
        sigfault::RangeTest(u[0] - u[1], XInLong(this, IN_ND), -dy, dy, R, id, dflg);
        XSetStatLong(this, STAT_ID, id);
        XSetStatBool(this, STAT_DFLG, dflg);
    }
    XSetOutBool(this, OUT_W, F[0] || F[1]);

    bool bOutErr = false;  // a result that is not a number: y keeps its value
    if (!XStatBool(this, STAT_EFLG)) {
        double y = XOutDouble(this, OUT_Y);
        // Channel validity is checked before the deviation: with just one channel invalid the
        // other is used even if dflg is set. Both invalid, or two valid channels that disagree,
        // leave no way to choose, so sv is output and eflg latches.
        if (F[0] && !F[1]) {
            y = u[1];
        } else if (F[1] && !F[0]) {
            y = u[0];
        } else if ((F[0] && F[1]) || dflg) {
            y = XInDouble(this, IN_SV);
            XSetStatBool(this, STAT_EFLG, true);
        } else {
            switch (XInLong(this, IN_MODE)) {
            case 1: y = (u[0] + u[1]) / 2.0; break;
            case 2: y = u[0] < u[1] ? u[0] : u[1]; break;
            case 3: y = u[0] < u[1] ? u[1] : u[0]; break;
            default: break;
            }
        }
        // Besides a substitute that is not finite, this catches an average whose sum overflows:
        // two inputs of 1e308 add up to infinity.
        if (std::isfinite(y))
            XSetOutDouble(this, OUT_Y, y);
        else
            bOutErr = true;
    } else if (XInLong(this, IN_R) == 1) {
        XSetStatBool(this, STAT_EFLG, false);
    }
    XSetOutBool(this, OUT_E, XStatBool(this, STAT_EFLG) || bOutErr);
    return XR_OK;
}
