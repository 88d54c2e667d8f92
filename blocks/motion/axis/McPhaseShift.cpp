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
    p->si = ax->St(Ax::ST_S2);
    p->vi = ax->St(Ax::ST_V2);
    p->xvf = 0.0;
    p->iTick = 0;
    p->iAct = 0;

    McSegList list{};
    if (lim.jMax < ax->EpsA() / T) {
        p->errCode = mcPlanTrapezoid(p->ps - p->si, p->vi, 0.0, &lim, &list);
    } else {
        const McSva start{p->si, p->vi, ax->St(Ax::ST_A2)};
        const McSva target{p->ps, 0.0, 0.0};
        p->errCode = mcPlanJerkLimited(&start, &target, &lim, &list);
    }
    McProfileTakePlan(p, list);
    return XR_OK;
}
