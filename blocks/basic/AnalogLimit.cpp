// Limiters, comparator, sample-and-hold, nonlinear scaling and demodulator: the cycle (pins
// and class constants are in the header).
#include "AnalogLimit.h"

#include <cmath>

#include "AnalogUtil.h"
#include "BasicLib.h"
#include "blocks/XBlockDefCycle.h"

// Conditions analog signals one sample per step: bounding rate or range, suppressing spikes,
// comparing, holding, rescaling and unwrapping. The blocks do not depend on one another; each Step
// reads its pins, computes, and leaves what the next step needs in a state pin or in an output
// that it reads back. Where times set a rate, OnParamChange first turns them into increments per
// step, which Step then uses without knowing the period. A Start seeds the state when cold and
// leaves it alone when warm, so that a warm start continues from the old values.
template class XBlockDef<RLIM>;
template class XBlockDef<SAT>;
template class XBlockDef<SPIKE>;
template class XBlockDef<CMP>;
template class XBlockDef<SHLD>;
template class XBlockDef<NSCL>;
template class XBlockDef<DEMOD>;

using namespace analog;

// ---- RLIM ---------------------------------------------------------------------------------------

XSHORT RLIM::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    // Written as a negation so that a NaN period is refused too; the increments then keep their
    // previous values.
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double tp = XInDouble(this, IN_TP);
    const double tn = XInDouble(this, IN_TN);
    // The time is that of a change by 1: T = 0.1 and tp = 2 allow a rise of 0.05 per step.
    XSetStatDouble(this, STAT_DELTAP, tp > 0 ? T / tp : T);
    XSetStatDouble(this, STAT_DELTAN, tn > 0 ? T / tn : T);
    return XR_OK;
}

XSHORT RLIM::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_YLAST, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    // Makes the next Step take its input as the starting point, so the 0 stored above does not
    // cause a ramp from 0.
    XSetStatLong(this, STAT_IS, 0);
    return XR_OK;
}

XSHORT RLIM::Step()
{
    const double u = XInDouble(this, IN_U);
    // With ylast set to u the difference below is 0, so the first sample passes unlimited.
    if (XStatLong(this, STAT_IS) < 1) {
        XSetStatLong(this, STAT_IS, XStatLong(this, STAT_IS) + 1);
        XSetStatDouble(this, STAT_YLAST, u);
    }
    const double ylast = XStatDouble(this, STAT_YLAST);
    const double dp = XStatDouble(this, STAT_DELTAP);
    const double dn = XStatDouble(this, STAT_DELTAN);
    const double d = u - ylast;
    double y;
    if (d >= 0)
        y = d <= dp ? u : ylast + dp;
    else
        y = -d <= dn ? u : ylast - dn;
    XSetOutDouble(this, OUT_Y, y);
    // The limited value is stored, not u, so a large jump is worked off over several steps.
    XSetStatDouble(this, STAT_YLAST, y);
    return XR_OK;
}

// ---- SAT ----------------------------------------------------------------------------------------

XSHORT SAT::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double tp = XInDouble(this, IN_TP);
    const double tn = XInDouble(this, IN_TN);
    // A time of 0 or less lifts the rate limit for that direction. The old increment may stay in
    // place, because follow() tests the flag first.
    XSetStatBool(this, STAT_QP, !(tp > 0));
    if (tp > 0)
        XSetStatDouble(this, STAT_DELTAP, T / tp);
    XSetStatBool(this, STAT_QN, !(tn > 0));
    if (tn > 0)
        XSetStatDouble(this, STAT_DELTAN, T / tn);
    return XR_OK;
}

XSHORT SAT::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    // Starting at the fixed limits means that with HLD on there is nothing to ramp; with HLD off
    // the limits move from here towards lo and hi.
    XSetStatDouble(this, STAT_LOLIM, XInDouble(this, IN_LOLIM0));
    XSetStatDouble(this, STAT_HILIM, XInDouble(this, IN_HILIM0));
    return XR_OK;
}

XSHORT SAT::Step()
{
    const bool bHold = XInBool(this, IN_HLD);
    const double H = XInDouble(this, bHold ? IN_HILIM0 : IN_HI);
    const double L = XInDouble(this, bHold ? IN_LOLIM0 : IN_LO);
    const bool qp = XStatBool(this, STAT_QP), qn = XStatBool(this, STAT_QN);
    const double dp = XStatDouble(this, STAT_DELTAP), dn = XStatDouble(this, STAT_DELTAN);
    // A limit moves towards its target at most by the rate of its direction per step.
    auto follow = [&](double lim, double target) {
        // The sign of w picks the rate, for either limit: from 1 towards 3 with dp = 0.1 the limit
        // becomes 1.1, and within the last 0.1 it lands exactly on the target.
        const double w = target - lim;
        if (w >= 0)
            return (qp || w <= dp) ? target : lim + dp;
        return (qn || -w <= dn) ? target : lim - dn;
    };
    const double lolim = follow(XStatDouble(this, STAT_LOLIM), L);
    const double hilim = follow(XStatDouble(this, STAT_HILIM), H);
    XSetStatDouble(this, STAT_LOLIM, lolim);
    XSetStatDouble(this, STAT_HILIM, hilim);
    const double u = XInDouble(this, IN_U);
    bool bHigh = false, bLow = false;
    double y = u;
    // The lower limit is tested first and so wins if the limits cross: lolim 2, hilim 1 and u 1.5
    // give 2 with LL alone. An input equal to a limit sets no flag.
    if (u < lolim) {
        y = lolim;
        bLow = true;
    } else if (u > hilim) {
        y = hilim;
        bHigh = true;
    }
    XSetOutDouble(this, OUT_Y, y);
    XSetOutBool(this, OUT_HL, bHigh);
    XSetOutBool(this, OUT_LL, bLow);
    return XR_OK;
}

// ---- SPIKE --------------------------------------------------------------------------------------

XSHORT SPIKE::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatLong(this, STAT_IS, 0);
    XSetStatDouble(this, STAT_X, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    XSetStatDouble(this, STAT_GAP, XInDouble(this, IN_MINGAP));
    return XR_OK;
}

XSHORT SPIKE::Step()
{
    const double u = XInDouble(this, IN_U);
    double x = XStatDouble(this, STAT_X);
    if (XStatLong(this, STAT_IS) == 0) {
        x = u;
        XSetStatLong(this, STAT_IS, 1);
    } else {
        const double mingap = XInDouble(this, IN_MINGAP);
        const double q = XInDouble(this, IN_Q);
        double gap = XStatDouble(this, STAT_GAP);
        const double v = x - u;
        // With mingap 0.01 and q = 2, a single sample of 1 on a signal at 0 moves the output only
        // to 0.01, and the next 0 brings it back. A lasting step to 1 is approached by 0.01, 0.02,
        // 0.04 and so on, reaching 0.63 after six steps; the gap of 0.64 then covers the rest and
        // the seventh gives 1.
        if (std::fabs(v) < gap) {
            x = u;
            gap = gap / q;
            if (gap < mingap)
                gap = mingap;
        } else {
            x = v < 0 ? x + gap : x - gap;
            gap = gap * q;
        }
        XSetStatDouble(this, STAT_GAP, gap);
    }
    XSetStatDouble(this, STAT_X, x);
    XSetOutDouble(this, OUT_Y, x);
    return XR_OK;
}

// ---- CMP ----------------------------------------------------------------------------------------

XSHORT CMP::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatBool(this, STAT_Y0, false);
    XSetOutBool(this, OUT_Y, false);
    return XR_OK;
}

XSHORT CMP::Step()
{
    const double d = XInDouble(this, IN_U1) - XInDouble(this, IN_U2);
    const double hys = XInDouble(this, IN_HYS);
    bool y = XStatBool(this, STAT_Y0);
    // Both thresholds are inclusive and the off test comes first, so hys = 0 with equal inputs
    // gives false. With hys = 0.5 a difference of 0.3 keeps the stored state.
    if (d <= -hys)
        y = false;
    else if (d >= hys)
        y = true;
    XSetOutBool(this, OUT_Y, y);
    XSetStatBool(this, STAT_Y0, y);
    return XR_OK;
}

// ---- SHLD ---------------------------------------------------------------------------------------

XSHORT SHLD::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    // A SETH that is already true in the first step after a cold start therefore counts as a
    // rising edge.
    XSetStatBool(this, STAT_SET0, false);
    return XR_OK;
}

XSHORT SHLD::Step()
{
    const XLONG mode = XInLong(this, IN_MODE);
    const bool bSet = XInBool(this, IN_SETH);
    const double u = XInDouble(this, IN_U);
    if ((mode & 1) && bSet && !XStatBool(this, STAT_SET0))
        XSetOutDouble(this, OUT_Y, u);  // sample on the rising edge
    // Must follow the edge test, which needs the value of the previous step.
    XSetStatBool(this, STAT_SET0, bSet);
    if ((mode & 2) && !bSet)
        XSetOutDouble(this, OUT_Y, u);  // track while not holding
    // Comes last so that R1 overrides both sampling and tracking in the same step.
    if (XInBool(this, IN_R1))
        XSetOutDouble(this, OUT_Y, XInDouble(this, IN_Y0));
    return XR_OK;
}

// ---- NSCL ---------------------------------------------------------------------------------------

XSHORT NSCL::Step()
{
    const double u = XInDouble(this, IN_U);
    const double ze = XInDouble(this, IN_ZE);
    // A zero denominator gives the floating-point quotient (infinite or not a number).
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_GAIN) * u / (ze + (1 - ze) * u));
    return XR_OK;
}

// ---- DEMOD --------------------------------------------------------------------------------------

XSHORT DEMOD::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    // An input within the range is at most half of it away from the middle, below the 0.6 that
    // counts as a wrap, so the first step counts none.
    XSetStatDouble(this, STAT_PREV, (XInDouble(this, IN_HILIM) + XInDouble(this, IN_LOLIM)) / 2);
    return XR_OK;
}

XSHORT DEMOD::Step()
{
    // Share of the range by which the input must jump between two steps to count as a wrap.
    constexpr double kWrap = 0.6;
    const double u = XInDouble(this, IN_U);
    const double hilim = XInDouble(this, IN_HILIM);
    const double lolim = XInDouble(this, IN_LOLIM);
    const double r = std::fabs(hilim - lolim);
    const double m = (hilim + lolim) / 2;
    // Still the output of the previous step, from which the number of whole ranges is recovered
    // below.
    const double y = XOutDouble(this, OUT_Y);
    if (XInBool(this, IN_R1)) {
        XSetOutDouble(this, OUT_Y, u);
        if (XInBool(this, IN_RESR))
            XSetOutLong(this, OUT_IREV, 0);
    } else if (r > 0 && std::isfinite(r)) {
        // An empty (or undefined) range holds the output and the counter instead.
        if (std::fabs(u - XStatDouble(this, STAT_PREV)) > kWrap * r)
            XSetOutLong(this, OUT_IREV, Inc(XOutLong(this, OUT_IREV), u < m ? 1 : -1));
        // Whole ranges in the output, recovered from the previous output and kept as a
        // double: no conversion to an integer can overflow.
        double t = std::trunc(y / r);
        // Continuing that case with y = 3: t is 0 and v is -3, below 3 - 3.77, so t becomes 1 and
        // the output moves on to about 3.28.
        const double v = t * r + u;
        if (v > y + kWrap * r)
            t -= 1;
        if (v < y - kWrap * r)
            t += 1;
        XSetOutDouble(this, OUT_Y, t * r + u);
    }
    const double tol = XInDouble(this, IN_TOL);
    const double hys = XInDouble(this, IN_HYS);
    // The previous RE selects the threshold: with tol 0.5 and hys 0.1 it turns on below 0.4 and
    // off again at 0.6.
    const double lim = XOutBool(this, OUT_RE) ? tol + hys : tol - hys;
    XSetOutBool(this, OUT_RE, std::fabs(u - m) < lim);
    // Stored on every path, also under R1 or an empty range, so the next jump is measured from the
    // latest sample.
    XSetStatDouble(this, STAT_PREV, u);
    return XR_OK;
}
