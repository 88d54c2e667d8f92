// The phase-shift profile (see McPhaseShift.h).
#include "McPhaseShift.h"

XSHORT McPlanPhase(McProfile* p, const OM_Axis* ax, double T)
{
    using Ax = OM_Axis;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    p->bSecond = true;
    p->bStrictOverride = true;
    const McLimits lim = McProfileLimits(p, ax, T);
    // The coupling that adds the offset wrote the slave's row 1 a tick ago with the offset's
    // row 1 in it: the plan starts there, one tick ahead, so that it changes only what is
    // still to be written (row 2). Started at row 0, the slave's first written row took two
    // ticks of the offset's velocity change with one tick's acceleration.
    p->si = ax->St(Ax::ST_S2_T1);
    p->vi = ax->St(Ax::ST_V2_T1);
    p->xvf = 0.0;
    p->iTick = 0;
    p->iAct = 0;

    McSegList list{};
    if (lim.jMax < ax->EpsA() / T) {
        p->errCode = mcPlanTrapezoid(p->ps - p->si, p->vi, 0.0, &lim, &list);
    } else {
        const McSva start{p->si, p->vi, ax->St(Ax::ST_A2_T1)};
        const McSva target{p->ps, 0.0, 0.0};
        p->errCode = mcPlanJerkLimited(&start, &target, &lim, &list);
    }
    McProfileTakePlan(p, list);
    if (p->errCode == XR_OK)
        for (XLONG i = 0; i <= p->iLast; ++i)
            p->tSeq[i] += T;  // the plan's time counts from row 0, its start is row 1
    return XR_OK;
}
