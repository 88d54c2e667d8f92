// PIDE.
#include "PideBlock.h"

#include "PidELaw.h"
#include "blocks/XBlockDefCycle.h"

// Runs a PID controller with an optional static-error mode, one call of Step per period.
// OnParamChange turns the parameters into coefficients and stores them in the states, Start clears
// the controller's memory on a cold start, and Step loads both, advances the law and writes the
// limited output.
template class XBlockDef<PIDE>;

XSHORT PIDE::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XPidECoef c =
        XPidECoefs(XInLong(this, IN_IRTYPE), XInBool(this, IN_RACT), XInDouble(this, IN_K),
                   XInDouble(this, IN_TI), XInDouble(this, IN_TD), XInDouble(this, IN_ND),
                   XInDouble(this, IN_TT), XInDouble(this, IN_BP), T, 1.0);
    // With the I-part selector at zero, a ui0 left from earlier integration is cleared.
    if (c.fi == 0.0)
        XSetStatDouble(this, STAT_UI0, 0.0);
    XPidEStoreCoef(this, c);
    return XR_OK;
}

XSHORT PIDE::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_V0, 0.0);
    XSetStatDouble(this, STAT_UI0, 0.0);
    XSetStatDouble(this, STAT_Z0, 0.0);
    XSetStatDouble(this, STAT_U, 0.0);
    XSetStatDouble(this, STAT_AP0, XStatDouble(this, STAT_AP));
    XSetStatDouble(this, STAT_B0, XInDouble(this, IN_B));
    XSetOutDouble(this, OUT_MV, 0.0);
    XSetOutDouble(this, OUT_DE, 0.0);
    XSetOutBool(this, OUT_SAT, false);
    return XR_OK;
}

XSHORT PIDE::Step()
{
    const XPidECoef c = XPidELoadCoef(this);
    XPidEMem m = XPidELoadMem(this);
    const XPidEIn in = {XInDouble(this, IN_SP), XInDouble(this, IN_PV), XInDouble(this, IN_TV),
                        XInDouble(this, IN_DV), XInDouble(this, IN_B),  XInDouble(this, IN_C)};
    // The memory goes back to the states only after a finite step.
    if (XPidEStepFinite(c, m, in))
        XPidEStoreMem(this, m);
    XSetOutDouble(this, OUT_DE, c.asgn * (in.sp - in.pv));
    double mv = 0.0;
    bool bSat = false;
    // Manual hv passes the same limits as the controller's output; on false, mv and SAT keep their
    // previous values.
    if (XPidELimit(XInBool(this, IN_MAN) ? XInDouble(this, IN_HV) : m.u, XInDouble(this, IN_LOLIM),
                   XInDouble(this, IN_HILIM), mv, bSat)) {
        XSetOutDouble(this, OUT_MV, mv);
        XSetOutBool(this, OUT_SAT, bSat);
    }
    return XR_OK;
}
