// The bounded chase of a coupling's target: how a slave joins a target that its ramp-in
// polynomial cannot reach within the slave's limits (a master whose motion uses nearly all of
// them), and how a slave joins without a ramp-in.
//
// Every tick the slave's next row is chosen within its limits: velocity within V, acceleration
// within A while speeding up and D while slowing down (the larger at rest), with a jerk limit J
// its acceleration changing by at most J T a tick, so that it can still take its speed back
// within V and its deceleration down to A before its velocity turns; position, velocity and
// acceleration agree by the axis's row rule (McRowRule). Within these the slave's acceleration
// follows the target's next one plus a correction that closes the gap: the relative velocity is
// led toward a braking curve of the position gap (a root curve at 0.3 of the smaller of A and D
// far off, a straight line near the target), the relative acceleration toward that velocity; with
// a jerk limit the gaps are taken as they will be once the relative acceleration is back at 0.
// Onto a target moving steadily, with a jerk limit, the acceleration followed is instead the one
// of the fastest jerk-limited plan onto the target (V, A / D by regime and J), made anew each tick,
// up to the plan's last few ticks.
// The slave has joined when the target's next row itself may follow the slave's row: from then
// on the rows are the target's.
#pragma once

#include "axis/McRowRule.h"
#include "laws/McCam.h"
#include "planner/McPlanner.h"

// Row q of the slave may follow row p while the target goes from gp to gq: q within the limits
// (velocity within vAppl, acceleration by regime within aAppl and dAppl), both rows by the rule,
// with a jerk limit the acceleration changing by at most jerk T (or by the target's own change
// where that is larger, or by a target's step beyond jerk T and at most jerk T more) and q one
// from which the slave can still keep V and its regime at that jerk.
bool McChaseRowOk(const McSva& p, const McSva& q, const McSva& gp, const McSva& gq, const McRampLimits& lim,
                  const McRowRule& rule, double T);

// The code with which the slave's axis would refuse a row q of a target the slave is still to
// join: -711 for a velocity beyond vAppl, -712 for an acceleration beyond aAppl or dAppl by
// regime; 0 when the axis takes it.
XLONG McRowRefused(const McSva& q, const McRampLimits& lim);

// The work of one tick of the chase onto a steady target: the plans its search for the plan onto
// the target made (at most 8) and the solver calls where that search did not settle (0 or 1).
struct McChaseCost {
    int plans = 0, solves = 0;
};

// One tick of the chase from the slave's row now, s, toward the target's rows g[0] (now), g[1]
// and g[2] (one and two ticks ahead): the slave's rows 1 and 2 in rows[0] and rows[1]. True when
// these are the target's own rows g[1] and g[2]: the slave has joined, the target's row 1 may
// follow the slave's row now (row 2, which the target's own writer may still complete, is
// written anew in the next tick). *pTf: where the search for the end time of the plan onto the
// target ended a tick before (0: none; this tick's starts a tick nearer), and on return where
// this tick's ended (0 where it made none). *pCost (optional) receives the tick's work.
bool McChaseStep(const McSva& s, const McSva* g, const McRampLimits& lim, const McRowRule& rule, double T,
                 McSva* rows, double* pTf, McChaseCost* pCost = nullptr);

// The duration of the fastest jerk-limited plan from the slave's row s onto a target moving
// steadily from g (its acceleration 0), which the chase follows: 0 where there is none (no jerk
// limit, none keeps the limits, or its end time does not settle within 32 plans).
double McChasePlanTime(const McSva& s, const McSva& g, const McRampLimits& lim, double T);

// The least time in which any slave ds behind a target moving steadily at vT (ds the target's
// position less the slave's, dv its velocity less the slave's) can be on it: velocity within
// vAppl, acceleration within the larger of aAppl and dAppl and no jerk limit; the relative
// velocity goes to its peak (within what vAppl leaves beside vT) and back to 0. 0 for no number.
double McChaseLeast(double ds, double dv, double vT, const McRampLimits& lim);
