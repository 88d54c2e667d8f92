// PID controller unit PIDU: class constants and cycle; the law itself is common/XPidLaw.h.
#include "PidBlocks.h"

#include <cmath>

#include "BasicLib.h"
#include "common/XLibPins.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XPidLaw.h"

// Runs a PID controller as a cycle over the block's pins. OnParamChange turns the watched
// parameters into coefficients and stores them among the states; Step loads them with the
// controller memory, lets XPidStep advance that memory and passes the result through XPidLimit to
// the outputs. A cold Start resets the memory but copies STAT_AP, so the coefficients have to be
// stored before it runs.
template class XBlockDef<PIDU>;

XSHORT PIDU::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    // Written as a negation so that a NaN period is rejected too; the coefficients stored earlier
    // then stay in force.
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XPidCoef c =
        XPidCoefs(XInLong(this, IN_IRTYPE), XInBool(this, IN_RACT), XInDouble(this, IN_K),
                  XInDouble(this, IN_TI), XInDouble(this, IN_TD), XInDouble(this, IN_ND),
                  XInDouble(this, IN_TT), T, 1.0);
    // Without integral action the old sum in ui0 is dropped, so it can't linger in the output.
    if (c.fi == 0.0)
        XSetStatDouble(this, STAT_UI0, 0.0);
    XPidStoreCoef(this, c);
    return XR_OK;
}

XSHORT PIDU::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_V0, 0.0);
    XSetStatDouble(this, STAT_W0, 0.0);
    XSetStatDouble(this, STAT_UI0, 0.0);
    XSetStatDouble(this, STAT_MV0, 0.0);
    XSetStatDouble(this, STAT_U, 0.0);
    // ap0 and b0 start from the current values, so the first Step sees no change of gain or weight
    // to compensate for.
    XSetStatDouble(this, STAT_AP0, XStatDouble(this, STAT_AP));
    XSetStatDouble(this, STAT_B0, XInDouble(this, IN_B));
    XSetPinBool(GetStatAddr(STAT_CYCLE0), true);
    return XR_OK;
}

XSHORT PIDU::Step()
{
    const XPidCoef c = XPidLoadCoef(this);
    XPidMem m = XPidLoadMem(this);
    const double sp = XInDouble(this, IN_SP), pv = XInDouble(this, IN_PV);
    // The first cycle takes the current sp and pv as their own past, so a nonzero starting value
    // doesn't look like a sudden change.
    if (XPinBool(GetStatAddr(STAT_CYCLE0))) {
        m.zw0 = sp;
        m.zy0 = pv;
        XSetPinBool(GetStatAddr(STAT_CYCLE0), false);
    }
    const bool man = XInBool(this, IN_MAN);
    const bool velocity = XInLong(this, IN_ICOTYPE) == XPID_VELOCITY_OUTPUT;
    const double dz = XInDouble(this, IN_DZ);
    const XPidIn in = {sp,
                       pv,
                       XInDouble(this, IN_TV),
                       XInDouble(this, IN_DV),
                       XInDouble(this, IN_B),
                       XInDouble(this, IN_C),
                       dz,
                       man,
                       XInBool(this, IN_IH),
                       velocity,
                       false,
                       false};
    const XPidStepOut r = XPidStep(c, m, in);
    XSetPinDouble(GetOutAddr(OUT_DE), r.de);
    XPidStoreMem(this, m);

    // Manual mode replaces only the value that goes in; hv is limited like m.u. With dz 0.5 and de
    // 0.3 the dead-zone argument is true in automatic mode; with dz 0 it is never true.
    const XPidOutput o = XPidLimit(man ? XInDouble(this, IN_HV) : m.u, XStatDouble(this, STAT_MV0),
                                   XInDouble(this, IN_LOLIM), XInDouble(this, IN_HILIM), velocity,
                                   r.dI, std::fabs(r.de) < dz && !man);
    XSetPinBool(GetOutAddr(OUT_SAT), o.bSat);
    XSetPinDouble(GetOutAddr(OUT_MV), o.mv);
    XSetPinDouble(GetOutAddr(OUT_DMV), o.dmv);
    XSetStatDouble(this, STAT_MV0, o.mv);
    return XR_OK;
}
