// Counter, edge detector and timer: sequential blocks on Boolean inputs sampled once per
// step, with their memory in state pins. The timer counts steps of its task's period.
#pragma once

#include "BasicLib.h"
#include "LogicBlocks.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// COUNT: up/down counter on rising edges of UP and DN (not while HLD); SETH presets n0, R1
// resets to 0 (dominant). E reports an up and a down edge in one step and stays set until
// a preset or reset. The first step after a cold Init clears the counter and sees no edge.
// Counting wraps around the 32-bit range.
class COUNT : public XBlockDef<COUNT> {
public:
    static constexpr auto kIn = XIns(
        logic::BoolIn(u"R1"), XInPin(u"n0", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        logic::BoolIn(u"SETH"), logic::BoolIn(u"UP"), logic::BoolIn(u"DN"),
        logic::BoolIn(u"HLD"), XInPin(u"nmax", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)));
    static constexpr auto kOut = XOuts(XOutPin(u"cnt", XAVDefLong(0)), logic::BoolOut(u"SGN"),
                                       logic::BoolOut(u"Q"), logic::BoolOut(u"E"));
    static constexpr auto kStat =
        XOuts(logic::BoolOut(u"CYCLE0"), logic::BoolOut(u"UP0"), logic::BoolOut(u"DN0"),
              XOutPin(u"cnt0", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"COUNT", XLibClsid(0x4A0), 37217, kLibLogic, 0};
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1"), IN_N0 = XPin(kIn, u"n0");
    static constexpr XSHORT IN_SETH = XPin(kIn, u"SETH"), IN_UP = XPin(kIn, u"UP");
    static constexpr XSHORT IN_DN = XPin(kIn, u"DN"), IN_HLD = XPin(kIn, u"HLD");
    static constexpr XSHORT IN_NMAX = XPin(kIn, u"nmax");
    static constexpr XSHORT OUT_CNT = XPin(kOut, u"cnt"), OUT_SGN = XPin(kOut, u"SGN");
    static constexpr XSHORT OUT_Q = XPin(kOut, u"Q"), OUT_E = XPin(kOut, u"E");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0"), STAT_UP0 = XPin(kStat, u"UP0");
    static constexpr XSHORT STAT_DN0 = XPin(kStat, u"DN0"), STAT_CNT0 = XPin(kStat, u"cnt0");

    // Unless warm, the next step is a first step.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// EDGE_: Y is true for the step in which U rose (bit 0 of iedge) or fell (bit 1).
class EDGE_ : public XBlockDef<EDGE_> {
public:
    static constexpr auto kIn =
        XIns(logic::BoolIn(u"U"), XInPinR(u"iedge", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3,
                                          XAVDefLong(1), XEnumHelp(XHELP_NONE, XHELP_NONE)));
    static constexpr auto kOut = XOuts(logic::BoolOut(u"Y"));
    static constexpr auto kStat = XOuts(logic::BoolOut(u"U0"));
    static constexpr XClassDef kDef = {u"EDGE_", XLibClsid(0x4A3), 37231, kLibLogic, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"U"), IN_IEDGE = XPin(kIn, u"iedge");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"U0");

    // Unless warm, the previous U is false.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// TIMER_: pulse (mode 1), delayed on (2), delayed off (3) or delayed change (4) of U by pt
// seconds, counted in steps (ipt); HLD freezes it; et is the time elapsed, at most pt.
// Without a delay, delayed on follows U.
class TIMER_ : public XBlockDef<TIMER_> {
public:
    static constexpr auto kIn =
        XIns(logic::BoolIn(u"U"), logic::BoolIn(u"HLD"),
             XInPinR(u"mode", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1),
                     XEnumHelp(XHELP_NONE, XHELP_NONE)),
             XInPin(u"pt", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut =
        XOuts(logic::BoolOut(u"Q"), XOutPin(u"et", XAVDefDouble(0.0)));
    static constexpr auto kStat = XOuts(logic::BoolOut(u"RUN"), XOutPin(u"icnt", XAVDefLong(0)),
                                        XOutPin(u"ipt", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"TIMER_", XLibClsid(0x4AC), 37454, kLibLogic, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"U"), IN_HLD = XPin(kIn, u"HLD");
    static constexpr XSHORT IN_MODE = XPin(kIn, u"mode"), IN_PT = XPin(kIn, u"pt");
    static constexpr XSHORT OUT_Q = XPin(kOut, u"Q"), OUT_ET = XPin(kOut, u"et");
    static constexpr XSHORT STAT_RUN = XPin(kStat, u"RUN"), STAT_ICNT = XPin(kStat, u"icnt");
    static constexpr XSHORT STAT_IPT = XPin(kStat, u"ipt");

    // ipt := pt in steps of the period (rounded, at least 1 for a positive pt, 0 for a
    // negative or undefined one, at most 2147483646); a timer that had run out stays run
    // out. -114 without a period.
    XSHORT OnParamChange() override;
    // Unless warm, not running and no step counted.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
