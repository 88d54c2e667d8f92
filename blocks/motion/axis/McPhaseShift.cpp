// The phase-shift profile (see McPhaseShift.h).
#include "McPhaseShift.h"

#include <cmath>

namespace {

// The offset plan's position tolerance as a share of the axis's (see McPlanPhase).
constexpr double kPhaseTolScale = 1e-4;

// An offset moving toward its target too fast to stop there, or still moving at it (a shift
// capped by its coupling and planned again): the planner's plan would end moving, or see
// nothing to move. It brakes to rest at Deceleration and comes back to the target from there.
void PlanThroughRest(McProfile* p, const McLimits& lim, McSegList* list)
{
    const double b = p->vi > 0.0 ? -lim.dMax : lim.dMax;
    const double tb = std::fabs(p->vi) / lim.dMax;
    McSegList back{};
    const XRESULT r = mcPlanTrapezoid(p->ps - (p->si + p->vi * tb / 2.0), 0.0, 0.0, &lim, &back);
    list->seg[0] = McSeg{0.0, b};
    list->seg[1] = McSeg{tb, b};
    list->count = 2;
    if (r != XR_OK || back.count + 2 > kMcSegCap) {
        list->seg[list->count++] = McSeg{tb, 0.0};
    } else {
        for (int i = 0; i < back.count; ++i)
            list->seg[list->count++] = McSeg{back.seg[i].t + tb, back.seg[i].val};
    }
    p->errCode = XR_OK;
}

}  // namespace

XSHORT McPlanPhase(McProfile* p, const OM_Axis* ax, double T)
{
    using Ax = OM_Axis;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    p->bSecond = true;
    p->bStrictOverride = true;
    // The offset ends at its target: the planner's position tolerance (1e-6 of the range) let a
    // plan from a moving offset (a capped shift planned again, an override change) end up to
    // that far from it, and a shift below it not move at all, yet Done. Its plan takes 1e-10 of
    // the range instead.
    McLimits lim = McProfileLimits(p, ax, T);
    lim.posRange *= kPhaseTolScale;
    // The coupling that adds the offset wrote the slave's row 1 a tick ago with the offset's
    // row 1 in it: the plan starts there, one tick ahead, so that it changes only what is
    // still to be written (row 2). Started at row 0, the slave's first written row took two
    // ticks of the offset's velocity change with one tick's acceleration.
    p->si = ax->St(Ax::ST_S2_T1);
    p->vi = ax->St(Ax::ST_V2_T1);
    p->xvf = 0.0;
    p->iTick = 0;
    p->iAct = 0;
    // An offset within the planner's tolerance below its Velocity (a capped shift planned
    // again) cruises at its own velocity: the planner takes such a start as at Velocity, and
    // the plan's times, run from the offset's velocity, ended the shift 1.8e-7 short.
    if (const double v = std::fabs(p->vi); v < lim.vMax && v >= lim.vMax * (1.0 - 2.0 * kMcTol))
        lim.vMax = v;

    McSegList list{};
    if (lim.jMax < ax->EpsA() / T) {
        const double dist = p->ps - p->si;
        p->errCode = mcPlanTrapezoid(dist, p->vi, 0.0, &lim, &list);
        // Too close to the target to stop there (or on it) while moving: the plan would end moving.
        const bool bOver = p->vi * dist >= 0.0 && p->vi * p->vi / (2.0 * lim.dMax) > std::fabs(dist);
        if (p->errCode > -100 && (p->errCode == XR_FALSE || bOver) && lim.vMax > 0.0 && lim.dMax > 0.0 &&
            std::fabs(p->vi) >= ax->EpsV())
            PlanThroughRest(p, lim, &list);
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
