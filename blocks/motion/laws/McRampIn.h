// The ramp-in of the synchronising master/slave blocks (cam-in, combine-axes,
// gear-in-position): a polynomial deviation
//   d(tau) = r0 + r1 tau + r2 tau^2 + r3 tau^3 + r4 tau^4 + r5 tau^5,  tau = t / rt in [0, 1],
// added to the slave's coupled target so that the slave leaves its own state without a step and
// meets the coupling after rt seconds. The quintic (slave with a jerk limit) starts at the
// slave's position, velocity and acceleration gaps and ends with d, d' and d'' at 0; the cubic
// (no jerk limit) starts at the position and velocity gaps (the acceleration steps) and ends
// with d and d' at 0. Each family chooses rt by its own rule; the polynomial is shared.
#pragma once

#include "planner/McPlanner.h"

// The plan: the duration rt in seconds (0: no ramp-in) and the coefficients r[0] .. r[5].
struct McRampIn {
    double rt = 0.0;
    double r[6] = {};
};

// The coefficients for the duration p->rt and the gaps slave minus target: position dp,
// velocity dv and acceleration da; a quintic when bQuintic, else a cubic (da is not used).
void McRampInFit(McRampIn* p, double dp, double dv, double da, bool bQuintic);

// The deviation at tau: position d(tau), velocity d'(tau) / rt and acceleration d''(tau) / rt^2
// (Horner form, innermost the highest coefficient).
McSva McRampInAt(const McRampIn& p, double tau);

// Lengthens a ramp-in until it keeps the slave within its limits: from the estimate p->rt the
// duration is raised by steps of 25 % (up to 35 times the estimate) until the target's
// velocity vT and acceleration aT plus the blend's, checked at 64 points, stay within vLim and
// aLim. p is fitted (McRampInFit with the gaps and bQuintic) for the duration found, or for the
// estimate when none fits (true when one fits). The target is taken as it is at the set-up.
bool McRampInLengthen(McRampIn* p, double dp, double dv, double da, bool bQuintic, double vT, double aT,
                      double vLim, double aLim);
