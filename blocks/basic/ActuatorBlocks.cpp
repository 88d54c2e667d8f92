// Operator and actuator blocks: class constants and cycle.
#include "ActuatorBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "BasicLib.h"
#include "common/XLibPins.h"
#include "platform/XPrint.h"
#include "blocks/XBlockDefCycle.h"

// Runs six blocks that turn operator buttons or a numeric input into a set value, switched outputs
// or relay levels. Where a block has OnParamChange, it converts time parameters into step counts
// for the current period and stores them as state. Start resets the running state on a cold start,
// and Step combines inputs with stored state, writes the outputs and saves what the next call
// needs. Time is counted in calls of Step, so the counts fit only the period they were derived
// with. MCU::Start copies a count derived in OnParamChange, so the parameters have to be processed
// first.
template class XBlockDef<MCU>;
template class XBlockDef<POUT>;
template class XBlockDef<PWM>;
template class XBlockDef<TSE>;
template class XBlockDef<RLY>;
template class XBlockDef<ARLY>;

namespace {

// A minimum time in whole steps, at least 1: trunc(0.999999 t / T) + 1.
XLONG MinSteps(double t, double T) { return XSatInc(XTruncLong(0.999999 * t / T)); }

// a + b limited to the Long range.
XLONG AddSat(XLONG a, XLONG b)
{
    // The sum is formed in 64 bits because signed 32-bit overflow is undefined; INT32_MAX + 40
    // comes out as INT32_MAX.
    return static_cast<XLONG>(
        std::clamp<int64_t>(static_cast<int64_t>(a) + b, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- MCU ------------------------------------------------------------------------------------

XSHORT MCU::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    // The negated comparison also refuses a NaN period. Returning here leaves the derived counts
    // and limits as they were.
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double ta = XInDouble(this, IN_TA);
    const double tf = XInDouble(this, IN_TF);
    const double tt = XInDouble(this, IN_TT);
    const double tm = XInDouble(this, IN_TM);
    // The factor just below 1 in MinSteps keeps an exact multiple from gaining a step: with T =
    // 0.1, ta = 4 gives trunc(39.99996) + 1 = 40, while ta = 4.05 is rounded up to 41.
    XSetStatLong(this, STAT_NA, ta < T ? 1 : MinSteps(ta, T));
    // This count rounds down, and the factor just above 1 protects an exact multiple from losing a
    // step: tf = 8 with T = 0.1 gives trunc(80.00008) = 80. A result of 0 holds np at 0, so the
    // rate never grows.
    XSetStatLong(this, STAT_NF, tf < T ? 0 : XTruncLong(1.000001 * tf / T));
    // With tta no smaller than T the tracking gain T / tta is at most 1, so x can reach tv in one
    // step but not overshoot it.
    XSetStatDouble(this, STAT_TTA, tt >= T ? tt : T);
    double tma = tm;
    // Step divides by tma, so a tm of zero has to become a tiny nonzero value.
    if (std::fabs(tm) < 1e-35)
        tma = 1e-35;
    else if (std::fabs(tm) > 1e35)
        tma = 1e35;
    XSetStatDouble(this, STAT_TMA, tma);
    const double y0 = XInDouble(this, IN_Y0);
    // x0 is the y0 that the last Step saw. Comparing with it lets changes to the other parameters
    // pass without disturbing x.
    if (y0 != XStatDouble(this, STAT_X0)) {  // a new initial value
        XSetStatBool(this, STAT_CYCLE0, true);
        XSetStatDouble(this, STAT_X, y0);
    }
    return XR_OK;
}

XSHORT MCU::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatBool(this, STAT_CYCLE0, true);
    XSetStatDouble(this, STAT_X, XInDouble(this, IN_Y0));
    // The first speed-up is due after na held steps, so na must already be up to date here.
    XSetStatLong(this, STAT_NSW, XStatLong(this, STAT_NA));
    XSetStatLong(this, STAT_NP, 0);
    XSetStatBool(this, STAT_UP0, false);
    XSetStatBool(this, STAT_DN0, false);
    XSetStatDouble(this, STAT_UIB, 1.0);
    return XR_OK;
}

XSHORT MCU::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const bool up = XInBool(this, IN_UP);
    const bool dn = XInBool(this, IN_DN);
    double r = 0.0;
    // Both buttons down count as no button: the rate, the hold count and the threshold go back to
    // their starting values.
    if (up != dn) {
        double uib = XStatDouble(this, STAT_UIB);
        XLONG np = XStatLong(this, STAT_NP);
        // UP0 and DN0 still describe the previous step here. Going straight from one button to the
        // other therefore counts as a new press.
        const bool held = up ? XStatBool(this, STAT_UP0) : XStatBool(this, STAT_DN0);
        if (held) {
            // With na = 40, nf = 80 and q = 5 the factor is 1 at first, 5 once np has reached 40
            // and 25 once it has reached 80. The next threshold is then 120, which np cannot reach
            // because it stops at nf.
            if (np >= XStatLong(this, STAT_NSW)) {
                uib *= XInDouble(this, IN_Q);
                XSetStatLong(this, STAT_NSW,
                             AddSat(XStatLong(this, STAT_NSW), XStatLong(this, STAT_NA)));
            }
            const XLONG nf = XStatLong(this, STAT_NF);
            np = np < nf ? np + 1 : nf;
        } else {
            np = 0;  // a new press: the rate starts again, nsw stays
            uib = 1.0;
        }
        XSetStatDouble(this, STAT_UIB, uib);
        XSetStatLong(this, STAT_NP, np);
        r = up ? uib : -uib;
    } else {
        XSetStatLong(this, STAT_NP, 0);
        XSetStatDouble(this, STAT_UIB, 1.0);
        XSetStatLong(this, STAT_NSW, XStatLong(this, STAT_NA));
    }
    // Saved only after the hold test above, which needs the old values.
    XSetStatBool(this, STAT_UP0, up);
    XSetStatBool(this, STAT_DN0, dn);

    double x = XStatDouble(this, STAT_X);
    const double tma = XStatDouble(this, STAT_TMA);
    double s;
    // The first step after a reset or a new y0 leaves out the pull towards tv, so x starts from y0
    // and only a button can move it.
    if (XStatBool(this, STAT_CYCLE0)) {
        s = r / tma;
        XSetStatBool(this, STAT_CYCLE0, false);
    } else {
        // The pull towards tv stays in the sum while a button is held. With x = 0, tv = 1, tta =
        // 1, T = 0.1 and no button, s is 1 and x moves to 0.1.
        s = (XInDouble(this, IN_TV) - x) / XStatDouble(this, STAT_TTA) + r / tma;
    }
    x += T * s;
    XSetStatDouble(this, STAT_X, x);
    // x goes on integrating while rv is selected, and the limits below act on y alone, not on the
    // stored x.
    double y = XInBool(this, IN_LOC) ? x : XInDouble(this, IN_RV);
    if (XInBool(this, IN_SATF)) {
        const double lo = XInDouble(this, IN_LOLIM);
        if (y < lo)
            y = lo;
        else if (y > XInDouble(this, IN_HILIM))
            y = XInDouble(this, IN_HILIM);
    }
    XSetPinDouble(GetOutAddr(OUT_Y), y);
    XSetStatDouble(this, STAT_X0, XInDouble(this, IN_Y0));
    return XR_OK;
}

// ---- POUT -----------------------------------------------------------------------------------

XSHORT POUT::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    XSetStatLong(this, STAT_DN, MinSteps(XInDouble(this, IN_DTIME), T));
    XSetStatLong(this, STAT_BN, MinSteps(XInDouble(this, IN_BTIME), T));
    return XR_OK;
}

XSHORT POUT::Start(XBYTE bWarm)
{
    if (!bWarm) {
        XSetStatLong(this, STAT_N, 0);
        XSetStatLong(this, STAT_IS, 0);
        XSetStatLong(this, STAT_U0, 0);
    }
    return XR_OK;
}

XSHORT POUT::Step()
{
    // The numbers are stored in the state pin between steps, so their order matters to a warm
    // start.
    enum : XLONG { kReset, kPulse, kPause, kWait, kPulseOn };
    const bool u = XInBool(this, IN_U);
    _XAV* y = GetOutAddr(OUT_Y);
    XLONG is = XStatLong(this, STAT_IS);
    XLONG n = XStatLong(this, STAT_N);
    switch (is) {
    case kReset:
        if (u)
            is = kPulse;
        // Until the first pulse the output simply copies U; the step that sees U on is also the
        // first step of the pulse.
        XSetPinBool(y, u);
        break;
    case kPulse:
        // Y went on in the step before counting began, so with dn = 10 it can go off at the tenth
        // count, after exactly 10 steps. U is looked at only then; a drop and return in between
        // has no effect.
        n = XSatInc(n);
        if (n >= XStatLong(this, STAT_DN)) {
            n = 0;
            if (!u) {
                is = kPause;
                XSetPinBool(y, false);
            } else {
                is = kPulseOn;
            }
        }
        break;
    case kPause:
        n = XSatInc(n);
        // A request during the pause is honoured only if U is still on when the pause ends.
        if (n >= XStatLong(this, STAT_BN)) {
            n = 0;
            if (!u) {
                is = kWait;
            } else {
                is = kPulse;
                XSetPinBool(y, true);
            }
        }
        break;
    case kWait:
        // The minimum pause is already over, so a new pulse starts without delay. n was zeroed on
        // leaving kPause.
        if (u) {
            is = kPulse;
            XSetPinBool(y, true);
        }
        break;
    case kPulseOn:
        // The minimum width is already served, so Y follows U down at once and the pause count
        // starts from 0.
        if (!u) {
            is = kPause;
            XSetPinBool(y, false);
        }
        break;
    default: break;  // a state from outside 0..4 does nothing
    }
    XSetStatLong(this, STAT_IS, is);
    XSetStatLong(this, STAT_N, n);
    XSetStatLong(this, STAT_U0, u ? 1 : 0);
    return XR_OK;
}

// ---- PWM ------------------------------------------------------------------------------------

XSHORT PWM::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XLONG nper = XStepsN(XInDouble(this, IN_PERTM) / T);
    XSetStatLong(this, STAT_NPER, nper);
    // The period is recomputed from whole steps, so pulse widths refer to the length that is
    // really run.
    XSetStatDouble(this, STAT_RPER, nper * T);
    XSetStatLong(this, STAT_NOFF, MinSteps(XInDouble(this, IN_OFFTIME), T));
    const double asyfac = XInDouble(this, IN_ASYFAC);
    // A negative or NaN factor falls back to 1, which means symmetric pulses.
    const double r = asyfac >= 0.0 ? asyfac : 1.0;
    XSetStatDouble(this, STAT_RASYFAC, r);
    XSetStatLong(this, STAT_ISW, r == 1.0 ? 1 : r < 1.0 ? 2 : 3);
    return XR_OK;
}

XSHORT PWM::Start(XBYTE bWarm)
{
    // The -1 tells Step to take its sign and input references from the first u it sees.
    if (!bWarm)
        XSetStatLong(this, STAT_IPER, -1);
    constexpr XDWORD kTraceMask = 0x4000;
    if (XPrintEnabled(kTraceMask) && (GetRTFlags() & XRTF_TRACE))
        dPrint(kTraceMask, u"PWM:INIT: PCM_init, nper,rper,asyfac,rasyfac :%d %f %f %f\n",
               XStatLong(this, STAT_NPER), XStatDouble(this, STAT_RPER), XInDouble(this, IN_ASYFAC),
               XStatDouble(this, STAT_RASYFAC));
    return XR_OK;
}

XSHORT PWM::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double u = XInDouble(this, IN_U);
    _XAV* up = GetOutAddr(OUT_UP);
    _XAV* dn = GetOutAddr(OUT_DN);
    XLONG iper = XStatLong(this, STAT_IPER);
    if (iper < 0) {  // first step after a reset
        // Taking the present sign as the previous one prevents a direction delay in the first
        // period, before nper00 and ioff0 describe a real one.
        XSetStatBool(this, STAT_POSINV0, u >= 0.0);
        iper = 0;
        XSetStatDouble(this, STAT_U0, u);
    }
    const XLONG nper = XStatLong(this, STAT_NPER);
    // A changed u restarts the period, except in its first two and last two steps: with nper = 100
    // only iper 2 to 97 qualifies. The 64-bit subtraction cannot overflow.
    if (XInBool(this, IN_SYNCH) && u != XStatDouble(this, STAT_U0) && 1 < iper &&
        static_cast<int64_t>(iper) < static_cast<int64_t>(nper) - 2)
        iper = 0;
    XSetStatDouble(this, STAT_U0, u);
    // Switches this period's output: UP for a positive period, else DN.
    auto output = [&](bool on) { XSetPinBool(XStatBool(this, STAT_POSINV) ? up : dn, on); };
    if (iper == 0) {
        // The length is frozen for the running period, so a new nper takes effect at the next one.
        XSetStatLong(this, STAT_NPER0, nper);
        XSetPinBool(up, false);
        XSetPinBool(dn, false);
        const bool pos = u >= 0.0;
        // Must be set before output() is called, which picks the pin from it. A sign change inside
        // a period does not move the pulse to the other pin.
        XSetStatBool(this, STAT_POSINV, pos);
        const double uabs = std::fabs(u);
        XSetStatDouble(this, STAT_UABS, uabs);
        const double rper = XStatDouble(this, STAT_RPER);
        const double rasy = XStatDouble(this, STAT_RASYFAC);
        double uef = rper * uabs;
        // The factor only ever shortens one side. For rper = 10 and |u| = 0.5, a factor of 0.5
        // gives 5 on UP and 2.5 on DN; a factor of 2 gives 2.5 and 5.
        switch (XStatLong(this, STAT_ISW)) {
        case 2: uef = pos ? rper * uabs : rasy * rper * uabs; break;
        case 3: uef = pos ? rper * uabs / rasy : rper * uabs; break;
        default: break;
        }
        // With rper = 10 and both limits 0.1, a width of 0.05 is dropped and 9.95 becomes the full
        // 10. This also caps |u| above 1.
        if (uef < XInDouble(this, IN_DTIME))
            uef = 0.0;
        else if (uef > rper - XInDouble(this, IN_BTIME))
            uef = rper;
        XSetStatDouble(this, STAT_UEF, uef);
        XLONG ion = 0;
        // k is the number of off steps that ended the previous period. If noff = 10 and k = 5, the
        // new direction waits 5 more steps.
        if (pos != XStatBool(this, STAT_POSINV0)) {
            const int64_t k =
                static_cast<int64_t>(XStatLong(this, STAT_NPER00)) - XStatLong(this, STAT_IOFF0);
            const XLONG noff = XStatLong(this, STAT_NOFF);
            ion = k < noff ? static_cast<XLONG>(noff - k) : 0;
        }
        XSetStatLong(this, STAT_ION, ion);
        // The delay shifts the pulse, and what would pass the end of the period is cut off.
        const XLONG ioff = static_cast<XLONG>(
            std::min<int64_t>(static_cast<int64_t>(XStepsN(uef / T)) + ion, nper));
        XSetStatLong(this, STAT_IOFF, ioff);
        XSetStatLong(this, STAT_NPER00, nper);
        XSetStatLong(this, STAT_IOFF0, ioff);
        XSetStatBool(this, STAT_POSINV0, pos);
        if (ion == 0 && ioff != 0)
            output(true);
    } else {
        // On is tested before off, so a zero-width pulse with ion equal to ioff ends up off. An
        // ioff equal to the period length is not reached here; the next period start switches the
        // pin off.
        if (iper == XStatLong(this, STAT_ION))
            output(true);
        if (iper == XStatLong(this, STAT_IOFF))
            output(false);
    }
    const int64_t nper0 = XStatLong(this, STAT_NPER0);
    XSetStatLong(this, STAT_IPER, static_cast<int64_t>(iper) < nper0 - 1 ? iper + 1 : 0);
    return XR_OK;
}

// ---- TSE ------------------------------------------------------------------------------------

XSHORT TSE::Start(XBYTE bWarm)
{
    if (!bWarm) {
        XSetStatBool(this, STAT_CYCLE0, true);
        XSetStatBool(this, STAT_PF, false);
        XSetStatBool(this, STAT_NF, false);
    }
    return XR_OK;
}

XSHORT TSE::Step()
{
    _XAV* up = GetOutAddr(OUT_UP);
    _XAV* dn = GetOutAddr(OUT_DN);
    // Later steps write the pins only on a change, so a cold start needs one explicit clear.
    if (XStatBool(this, STAT_CYCLE0)) {
        XSetPinBool(up, false);
        XSetPinBool(dn, false);
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    const double u = XInDouble(this, IN_U);
    // The switch-on tests come first, so a jump from one side to the other swaps the outputs in a
    // single step.
    if (u > XInDouble(this, IN_EP)) {
        XSetPinBool(up, true);
        XSetPinBool(dn, false);
        XSetStatBool(this, STAT_PF, true);
        XSetStatBool(this, STAT_NF, false);
    } else if (u < XInDouble(this, IN_EN)) {
        XSetPinBool(up, false);
        XSetPinBool(dn, true);
        XSetStatBool(this, STAT_NF, true);
        XSetStatBool(this, STAT_PF, false);
    } else if (XStatBool(this, STAT_PF) && u < XInDouble(this, IN_EPOFF)) {
        // With ep = 1 and epoff = 0.5, UP set at 1.2 stays on at 0.7 and goes off at 0.4.
        XSetPinBool(up, false);
        XSetStatBool(this, STAT_PF, false);
    } else if (XStatBool(this, STAT_NF) && u > XInDouble(this, IN_ENOFF)) {
        XSetPinBool(dn, false);
        XSetStatBool(this, STAT_NF, false);
    }
    return XR_OK;
}

// ---- RLY ------------------------------------------------------------------------------------

XSHORT RLY::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_Y0));
    return XR_OK;
}

XSHORT RLY::Step()
{
    const double u = XInDouble(this, IN_U);
    // Neither branch is taken from en to ep inclusive, so yval keeps its last level there.
    if (u > XInDouble(this, IN_EP))
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AP));
    else if (u < XInDouble(this, IN_EN))
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AN));
    XSetPinDouble(GetOutAddr(OUT_Y), XStatDouble(this, STAT_YVAL));
    return XR_OK;
}

// ---- ARLY -----------------------------------------------------------------------------------

XSHORT ARLY::Start(XBYTE bWarm)
{
    if (!bWarm) {
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_Y0));
        XSetStatBool(this, STAT_PF, false);
        XSetStatBool(this, STAT_NF, false);
    }
    return XR_OK;
}

XSHORT ARLY::Step()
{
    const double u = XInDouble(this, IN_U);
    const double ep = XInDouble(this, IN_EP);
    const double en = XInDouble(this, IN_EN);
    const double tol = XInDouble(this, IN_TOL);
    // With en = 1 and tol = 0.5, u = 1.6 gives ap and sets PF; at 1.2 nothing changes.
    if (u > en + tol) {
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AP));
        XSetStatBool(this, STAT_PF, true);
        XSetStatBool(this, STAT_NF, false);
    } else if (u < ep - tol) {
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AN));
        XSetStatBool(this, STAT_NF, true);
        XSetStatBool(this, STAT_PF, false);
    } else if (ep <= u && u <= en) {
        // Falling on to 0.9 then switches to an. Clearing the flag makes this happen once per
        // excursion, so y holds until u leaves the band by more than tol again.
        if (XStatBool(this, STAT_PF)) {
            XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AN));
            XSetStatBool(this, STAT_PF, false);
        } else if (XStatBool(this, STAT_NF)) {
            XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AP));
            XSetStatBool(this, STAT_NF, false);
        }
    }
    XSetPinDouble(GetOutAddr(OUT_Y), XStatDouble(this, STAT_YVAL));
    return XR_OK;
}
