// The ramp-in of the synchronising master/slave blocks: a polynomial deviation
//   d(tau) = r0 + r1 tau + r2 tau^2 + r3 tau^3 + r4 tau^4 + r5 tau^5,  tau = t / rt in [0, 1],
// added to the slave's coupled target so that the slave leaves its own state without a step and
// meets the coupling after rt seconds. The quintic (slave with a jerk limit) starts at the
// slave's position, velocity and acceleration gaps and ends with d, d' and d'' at 0; the cubic
// (no jerk limit) starts at the position and velocity gaps (the acceleration steps) and ends
// with d and d' at 0. Pure functions shared by the cam-in, combine-axes and gear-in-position
// blocks.
#pragma once

#include "planner/McPlanner.h"

// The plan: coefficients r[0] .. r[5] and the duration rt in seconds (0: no ramp-in).
struct McRampIn {
    double r[6] = {};
    double rt = 0.0;
};

// Sets up the ramp-in of duration rt for the gaps slave minus target: position dp, velocity dv
// and acceleration da; a quintic when bQuintic, else a cubic (da is not used).
void McRampInPlan(McRampIn* p, double dp, double dv, double da, double rt, bool bQuintic);

// The deviation at tau: position d(tau), velocity d'(tau) / rt and acceleration d''(tau) / rt^2
// (Horner form, innermost the highest coefficient).
McSva McRampInAt(const McRampIn& p, double tau);
