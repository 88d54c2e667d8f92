// The phase law shared by the planner's sources: a phase of duration t with constant jerk j
// starting in (s, v, a), in the one form of the expression every plan uses.
#pragma once

#include "McPlanner.h"

inline void McAdvance(McSva* st, double t, double j)
{
    st->s = st->s + t * (st->v + t * (st->a / 2.0 + t * j / 6.0));
    st->v = st->v + t * (st->a + t * j / 2.0);
    st->a = st->a + t * j;
}
