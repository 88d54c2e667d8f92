// The phase-shift profile of the phasing blocks: the offset in the slave axis's second
// trajectory (s2, v2, a2), in master units, moved to a target offset along a point-to-point
// plan. The coupling block that drives the slave adds the offset to the master state it
// follows (bufState bit MCB_PHASING); the axis itself never adds it to its command.
//
// The plan is a move block's profile (McProfile.h) over the second trajectory: McPlanPhase plans
// it, McSampleProfile (with bSecond, from the holder of actMove2) samples it into the second
// rows. Unlike a superimposed move, a phase plan is absolute in offset and never takes the
// offset into s0: it touches neither s0, s, the primary rows nor the primary limits, also when
// it is planned again on an override change.
#pragma once

#include "McProfile.h"

// Plans the offset from the second trajectory's row 1 (s2_t1, v2_t1, a2_t1: the state a coupling
// has already added to the slave's row 1) to rest at p->ps with the limits p->V, A, D, J scaled
// by the override factors (McProfileLimits with bStrictOverride: a factor of 0 is not replaced;
// a velocity factor of 0 plans a stop of the offset, whose last breakpoint lies at DBL_MAX).
// The plan's times count from row 0, so a plan (errCode 0) starts at T. si and vi take s2_t1 and
// v2_t1, iAct and iTick restart at 0; the planner's result is left in errCode (0 a plan, -1
// nothing to move or a stop, below -99 an error with iAct = iLast = 0 and the arrays
// unchanged); a plan that does not fit the arrays is refused with -700. Returns -114 when T is
// not above 0 (nothing changed), else 0.
XSHORT McPlanPhase(McProfile* p, const OM_Axis* ax, double T);
