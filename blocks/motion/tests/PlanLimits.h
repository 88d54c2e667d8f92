// The limit record the planner tests plan with: position range 100, the given velocity,
// acceleration, deceleration and jerk limits, and the calling block's sample period
// (1 ms unless given).
#pragma once

#include "planner/McPlanner.h"

namespace plancheck {

inline McLimits Lim(double V, double A, double D, double J, double Ts = 0.001)
{
    McLimits l{};
    l.posRange = 100.0;
    l.vMax = V;
    l.aMax = A;
    l.dMax = D;
    l.jMax = J;
    l.sample = Ts;
    return l;
}

}  // namespace plancheck
