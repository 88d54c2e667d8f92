// What the planner's sources share: the phase law, and the test of their inputs for numbers
// that are not finite.
#pragma once

#include <cmath>
#include <initializer_list>

#include "McPlanner.h"

// A phase of duration t with constant jerk j starting in (s, v, a), in the one form of the
// expression every plan uses.
inline void McAdvance(McSva* st, double t, double j)
{
    st->s = st->s + t * (st->v + t * (st->a / 2.0 + t * j / 6.0));
    st->v = st->v + t * (st->a + t * j / 2.0);
    st->a = st->a + t * j;
}

// True when every value is a finite number. Each planner entry refuses an input that is not
// (-700, or DBL_MAX for a velocity change): a NaN or an infinity would otherwise pass the
// comparisons of the limit tests and come out as a plan of NaNs or infinite times.
inline bool McFinite(std::initializer_list<double> values)
{
    for (const double x : values)
        if (!std::isfinite(x))
            return false;
    return true;
}
