// Integrators, second-order filters and first-order compensators: the cycle (pins and class
// constants are in the header).
#include "AnalogLinear.h"

#include <cmath>

#include "AnalogUtil.h"
#include "BasicLib.h"
#include "blocks/XBlockDefCycle.h"

// These blocks run discrete-time integrators, filters and compensators that keep their memory in
// block states between cycles. A cold Start marks the first step as pending, and a warm one leaves
// states and outputs as they were. The filters and compensators turn their parameters into
// coefficients in OnParamChange, which has to succeed before Step can use them; the integrators
// read their parameters in each Step. LPF and BPF share one state layout and one difference
// equation and differ in their coefficients. A parameter change also re-arms the steady start, so
// with ISSF true the next Step reloads the history from the current input.
template class XBlockDef<INTE>;
template class XBlockDef<SINT>;
template class XBlockDef<LPF>;
template class XBlockDef<BPF>;
template class XBlockDef<LC>;
template class XBlockDef<LLC>;

using namespace analog;

// ---- INTE -------------------------------------------------------------------------------------

XSHORT INTE::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_X, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    XSetStatDouble(this, STAT_U0, 0.0);
    // y0 is not read here: the mark makes the first Step load it, so that step uses the value then
    // present at the input.
    XSetStatBool(this, STAT_CYCLE0, true);
    XSetOutBool(this, OUT_Q, false);
    XSetOutBool(this, OUT_LY, false);
    XSetOutBool(this, OUT_HY, false);
    return XR_OK;
}

XSHORT INTE::Step()
{
    const double T = GetPeriod();
    // Written as a negated test so that a NaN period is refused as well; states and outputs stay
    // untouched.
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double u = XInDouble(this, IN_U);
    const bool bRun = XInBool(this, IN_RUN);
    const bool bReset = XInBool(this, IN_R1);
    const double y0 = XInDouble(this, IN_Y0);
    const double ti = XInDouble(this, IN_TI);
    if (XStatBool(this, STAT_CYCLE0)) {
        XSetStatDouble(this, STAT_X, y0);
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    const double x = XStatDouble(this, STAT_X);
    const double u0 = XStatDouble(this, STAT_U0);
    double v = x;
    // Trapezoid over one period, with ti taken as no shorter than T. For y0 = 0, u = 1, T = 0.1
    // and ti = 1, the first step after a cold start gives 0.05, because u0 is still 0, and the
    // next gives 0.15.
    if (bRun)
        v = ti > T ? x + ((u0 + u) * T) / (2 * ti) : x + (u0 + u) / 2;
    XSetOutDouble(this, OUT_Y, v);
    // Saved even while holding or resetting, so the first step after either averages with the
    // input of the step just before it, not with an old one.
    XSetStatDouble(this, STAT_U0, u);
    XSetOutBool(this, OUT_Q, bRun && !bReset);
    const bool bLow = v < XInDouble(this, IN_YMIN);
    XSetOutBool(this, OUT_LY, bLow);
    XSetOutBool(this, OUT_HY, !bLow && v > XInDouble(this, IN_YMAX));
    // Reset wins over RUN: y0 replaces the integrated value in both the output and the state. With
    // neither active, x stays as it is, which is the hold.
    if (bReset) {
        XSetOutDouble(this, OUT_Y, y0);
        XSetStatDouble(this, STAT_X, y0);
    } else if (bRun) {
        XSetStatDouble(this, STAT_X, v);
    }
    return XR_OK;
}

// ---- SINT -------------------------------------------------------------------------------------

XSHORT SINT::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_X, 0.0);
    XSetStatDouble(this, STAT_U0, 0.0);
    XSetStatBool(this, STAT_CYCLE0, true);
    return XR_OK;
}

XSHORT SINT::Step()
{
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double u = XInDouble(this, IN_U);
    const double ti = XInDouble(this, IN_TI);
    double x = XStatDouble(this, STAT_X);
    if (XStatBool(this, STAT_CYCLE0)) {
        // The first step only loads y0, which still passes through the limits below; u is not
        // integrated but is saved for the next trapezoid.
        x = XInDouble(this, IN_Y0);
        XSetStatBool(this, STAT_CYCLE0, false);
    } else if (ti > T) {
        x = x + (u + XStatDouble(this, STAT_U0)) * T / (2 * ti);
    } else {
        // Also taken when ti is NaN. Here ti has no weight: u = 0.2 adds 0.2 per step.
        x = x + u;
    }
    XSetStatDouble(this, STAT_U0, u);
    const double ymin = XInDouble(this, IN_YMIN);
    const double ymax = XInDouble(this, IN_YMAX);
    if (x < ymin)
        x = ymin;
    else if (x > ymax)
        x = ymax;
    // The limited value is what is stored, so nothing accumulates beyond a limit. With ymax = 1
    // and x held there, an increment of -0.1 gives 0.9 at once.
    XSetStatDouble(this, STAT_X, x);
    XSetOutDouble(this, OUT_Y, x);
    return XR_OK;
}

// ---- LPF and BPF --------------------------------------------------------------------------------

namespace {

// States of the two filters, in pin order.
enum : XSHORT { F_Y1, F_Y2, F_U1, F_U2, F_A0, F_A1, F_A2, F_B0, F_B1, F_B2, F_CYCLE0 };

// Frequency limited to 1e-6 .. 1/(10 T) and damping to 0 and above (NaN takes the lower
// limit).
double FilterFreq(double f, double T)
{
    if (!(f >= 1e-6))
        f = 1e-6;
    // Tested last, so the upper limit wins if the two cross. For T = 0.01 the highest frequency is
    // 10 Hz.
    if (f > 1 / (10 * T))
        f = 1 / (10 * T);
    return f;
}
double FilterDamping(double xi) { return xi >= 0 ? xi : 0.0; }

// The common denominator of the Tustin images, for J = 1 / omega: a0 unnormalised, a1 and
// a2 divided by it.
void FilterDenominator(XBlock* b, double J, double T, double xi)
{
    // With T > 0 and xi >= 0 this is at least T * T, so the divisions by it are well defined.
    const double a0 = ((4 * J) * J + ((4 * J) * T) * xi) + T * T;
    XSetStatDouble(b, F_A0, a0);
    XSetStatDouble(b, F_A1, (2 * (T * T - (4 * J) * J)) / a0);
    XSetStatDouble(b, F_A2, (((4 * J) * J - ((4 * J) * T) * xi) + T * T) / a0);
}

// The numerator of the Tustin images (b0, b1, b2, over a0 as the denominator); the filter
// starts steady again when ISSF asks for it.
void FilterNumerator(XBlock* b, double b0, double b1, double b2)
{
    XSetStatDouble(b, F_B0, b0);
    XSetStatDouble(b, F_B1, b1);
    XSetStatDouble(b, F_B2, b2);
    XSetStatBool(b, F_CYCLE0, true);
}

// The cold start of both filters: zero history, steady start pending.
void FilterReset(XBlock* b)
{
    XSetStatDouble(b, F_Y1, 0.0);
    XSetStatDouble(b, F_Y2, 0.0);
    XSetStatDouble(b, F_U1, 0.0);
    XSetStatDouble(b, F_U2, 0.0);
    XSetStatBool(b, F_CYCLE0, true);
}

// Start of both filters: unless warm, the cold start.
XSHORT FilterStart(XBlock* b, XBYTE bWarm)
{
    if (!bWarm)
        FilterReset(b);
    return XR_OK;
}

// One step of the difference equation after the input update; input 0 is u, input 3 ISSF.
void FilterStep(XBlock* b)
{
    const double u = XInDouble(b, 0);
    // While ISSF is false the mark stays set, so ISSF turning true later loads the history at that
    // moment.
    if (XInBool(b, 3) && XStatBool(b, F_CYCLE0)) {
        XSetStatDouble(b, F_Y2, u);
        XSetStatDouble(b, F_Y1, u);
        XSetStatDouble(b, F_U2, u);
        XSetStatDouble(b, F_U1, u);
        XSetStatBool(b, F_CYCLE0, false);
    }
    // Copied after the possible reload and before the shift below, which can then overwrite the
    // states in any order.
    const double y1 = XStatDouble(b, F_Y1), y2 = XStatDouble(b, F_Y2), u1 = XStatDouble(b, F_U1),
                 u2 = XStatDouble(b, F_U2);
    const double y =
        ((((-XStatDouble(b, F_A1)) * y1 - XStatDouble(b, F_A2) * y2) + XStatDouble(b, F_B0) * u) +
         XStatDouble(b, F_B1) * u1) +
        XStatDouble(b, F_B2) * u2;
    XSetOutDouble(b, 0, y);
    XSetStatDouble(b, F_U2, u1);
    XSetStatDouble(b, F_U1, u);
    XSetStatDouble(b, F_Y2, y1);
    XSetStatDouble(b, F_Y1, y);
}

}  // namespace

XSHORT LPF::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double f = FilterFreq(XInDouble(this, IN_FB), T);
    const double xi = FilterDamping(XInDouble(this, IN_XI));
    const double p4 = (((2 * xi) * xi) * xi) * xi;
    const double p2 = (2 * xi) * xi;
    // G is the -3 dB frequency relative to the natural one, so J places that point at fb. For xi =
    // 0.707 G is about 1; for xi = 1 it is about 0.644. The inner root's argument never falls
    // below 0.5.
    const double G = std::sqrt(std::sqrt(2.0) * std::sqrt(p4 - p2 + 1) - p2 + 1);
    const double J = G / (kTwoPi * f);
    FilterDenominator(this, J, T, xi);
    // Reads a0 back from the state, so FilterDenominator has to run first. The numerator sums to 4
    // T * T / a0, as does 1 + a1 + a2, which gives the unit static gain.
    const double b0 = (T * T) / XStatDouble(this, F_A0);
    FilterNumerator(this, b0, 2 * b0, b0);
    return XR_OK;
}

XSHORT LPF::Start(XBYTE bWarm) { return FilterStart(this, bWarm); }

XSHORT LPF::Step()
{
    FilterStep(this);
    return XR_OK;
}

XSHORT BPF::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double f = FilterFreq(XInDouble(this, IN_FM), T);
    const double xi = FilterDamping(XInDouble(this, IN_XI));
    // No bandwidth factor as in LPF: fm is itself the natural frequency.
    const double J = 1 / (kTwoPi * f);
    FilterDenominator(this, J, T, xi);
    const double b0 = (((4 * J) * T) * xi) / XStatDouble(this, F_A0);
    // The coefficients sum to zero, so a constant input contributes nothing once the input history
    // is filled with it.
    FilterNumerator(this, b0, 0.0, -b0);
    return XR_OK;
}

XSHORT BPF::Start(XBYTE bWarm) { return FilterStart(this, bWarm); }

XSHORT BPF::Step()
{
    FilterStep(this);
    return XR_OK;
}

namespace {

// The pole exp(-T / tf) of LC and LLC for a time constant tf of at least T (smaller or not a
// number: T).
double CompensatorPole(double tf, double T)
{
    // The floor keeps the pole at exp(-1), about 0.368, or above.
    if (!(tf >= T))
        tf = T;
    return std::exp(-T / tf);
}

// The cold start of LC and LLC: state z0 zero, steady start pending (state CYCLE0).
void CompensatorReset(XBlock* b, XSHORT nZ0, XSHORT nCycle0)
{
    XSetStatDouble(b, nZ0, 0.0);
    XSetStatBool(b, nCycle0, true);
}

}  // namespace

// ---- LC -----------------------------------------------------------------------------------------

XSHORT LC::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double td = XInDouble(this, IN_TD);
    const double nd = XInDouble(this, IN_ND);
    // For td = 1, nd = 10 and T = 0.01, tf is 0.1 and the pole is exp(-0.1), about 0.905.
    XSetStatDouble(this, STAT_A, CompensatorPole((nd > 0 && td > 0) ? td / nd : 10 * T, T));
    XSetStatBool(this, STAT_CYCLE0, true);
    return XR_OK;
}

XSHORT LC::Start(XBYTE bWarm)
{
    if (!bWarm)
        CompensatorReset(this, STAT_Z0, STAT_CYCLE0);
    return XR_OK;
}

XSHORT LC::Step()
{
    const double u = XInDouble(this, IN_U);
    if (XStatBool(this, STAT_CYCLE0) && XInBool(this, IN_ISSF)) {
        // z0 is a lagged copy of u; starting it at u makes the first output 0.
        XSetStatDouble(this, STAT_Z0, u);
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    const double z0 = XStatDouble(this, STAT_Z0);
    const double zNew = XStatDouble(this, STAT_A) * (z0 - u) + u;
    // Uses z0 from before the update, so a step of u from rest appears at once as nd times its
    // height and then decays by the pole each period.
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_ND) * (u - z0));
    XSetStatDouble(this, STAT_Z0, zNew);
    return XR_OK;
}

// ---- LLC ----------------------------------------------------------------------------------------

XSHORT LLC::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double f = CompensatorPole(XInDouble(this, IN_TAU), T);
    XSetStatDouble(this, STAT_F, f);
    // With this gain a constant u settles z0 at (1 - a) u, so y ends at u whatever a is.
    XSetStatDouble(this, STAT_G, (1 - f) * (1 - XInDouble(this, IN_A)));
    XSetStatBool(this, STAT_CYCLE0, true);
    return XR_OK;
}

XSHORT LLC::Start(XBYTE bWarm)
{
    if (!bWarm)
        CompensatorReset(this, STAT_Z0, STAT_CYCLE0);
    return XR_OK;
}

XSHORT LLC::Step()
{
    const double u = XInDouble(this, IN_U);
    const double a = XInDouble(this, IN_A);
    if (XStatBool(this, STAT_CYCLE0) && XInBool(this, IN_ISSF)) {
        // That same settled value, so the first output already equals u.
        XSetStatDouble(this, STAT_Z0, (1 - a) * u);
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    const double z0 = XStatDouble(this, STAT_Z0);
    const double zNew = XStatDouble(this, STAT_F) * z0 + XStatDouble(this, STAT_G) * u;
    // The old z0 is used, so a jump of u first shows as a times the jump, and the rest follows
    // through the state.
    XSetOutDouble(this, OUT_Y, a * u + z0);
    XSetStatDouble(this, STAT_Z0, zNew);
    return XR_OK;
}
