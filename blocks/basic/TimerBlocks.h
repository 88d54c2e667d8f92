// Counter, edge detector and timer: sequential blocks on Boolean inputs sampled once per
// step, with their memory in state pins. The timer counts steps of its task's period.
#pragma once

#include "blocks/XBlockClass.h"

// COUNT: up/down counter on rising edges of UP and DN (not while HLD); SETH presets n0, R1
// resets to 0 (dominant). E reports an up and a down edge in one step and stays set until
// a preset or reset. The first step after a cold Init clears the counter and sees no edge.
// Counting wraps around the 32-bit range.
class COUNT : public XBlockClass<COUNT> {
public:
    enum : XSHORT { IN_R1 = 0, IN_N0, IN_SETH, IN_UP, IN_DN, IN_HLD, IN_NMAX };
    enum : XSHORT { OUT_CNT = 0, OUT_SGN, OUT_Q, OUT_E };
    enum : XSHORT { STAT_CYCLE0 = 0, STAT_UP0, STAT_DN0, STAT_CNT0 };
    XBLOCK_CLASS(COUNT, In, Out, Stat);

    // Unless warm, the next step is a first step.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// EDGE_: Y is true for the step in which U rose (bit 0 of iedge) or fell (bit 1).
class EDGE_ : public XBlockClass<EDGE_> {
public:
    enum : XSHORT { IN_U = 0, IN_IEDGE };
    enum : XSHORT { OUT_Y = 0 };
    enum : XSHORT { STAT_U0 = 0 };
    XBLOCK_CLASS(EDGE_, In, Out, Stat);

    // Unless warm, the previous U is false.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// TIMER_: pulse (mode 1), delayed on (2), delayed off (3) or delayed change (4) of U by pt
// seconds, counted in steps (ipt); HLD freezes it; et is the time elapsed, at most pt.
// Without a delay, delayed on follows U.
class TIMER_ : public XBlockClass<TIMER_> {
public:
    enum : XSHORT { IN_U = 0, IN_HLD, IN_MODE, IN_PT };
    enum : XSHORT { OUT_Q = 0, OUT_ET };
    enum : XSHORT { STAT_RUN = 0, STAT_ICNT, STAT_IPT };
    XBLOCK_CLASS(TIMER_, In, Out, Stat);

    // ipt := pt in steps of the period (rounded, at least 1 for a positive pt, 0 for a
    // negative or undefined one, at most 2147483646); a timer that had run out stays run
    // out. -114 without a period.
    XSHORT OnParamChange() override;
    // Unless warm, not running and no step counted.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
