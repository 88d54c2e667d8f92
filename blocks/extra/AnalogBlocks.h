// Analog blocks of the ANALOG group: the switch with automatic selection of its input (ASW)
// and the point-to-point motion profile generator (AVS).
#pragma once

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// ASW: y is one of four signal inputs or four parameters, chosen by iSW (1..4 input n, -1..-4
// parameter n) or, for any other iSW, automatically: whichever input or parameter changed by
// more than delta since it was last taken (a parameter before an input, the lowest number
// first). The chosen value is written back into all four signal inputs, so that unconnected
// inputs show the value in force.
class ASW : public XBlockDef<ASW> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37473),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37474),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37475),
        XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37476),
        XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 38110),
        XInPin(u"delta", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1e-06), 38111),
        XInPin(u"p1", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 38112),
        XInPin(u"p2", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 38113),
        XInPin(u"p3", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 38114),
        XInPin(u"p4", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 38115));
    static constexpr auto kOut =
        XOuts(XOutPin(u"y", XAVDefDouble(0.0), 0, 38116), XOutPin(u"oSW", XAVDefLong(0), 0, 38117));
    static constexpr auto kStat = XOuts(
        XOutPin(u"xy", XAVDefDouble(0.0)), XOutPin(u"xp1", XAVDefDouble(0.0)),
        XOutPin(u"xp2", XAVDefDouble(0.0)), XOutPin(u"xp3", XAVDefDouble(0.0)),
        XOutPin(u"xp4", XAVDefDouble(0.0)), XOutPin(u"xi1", XAVDefDouble(0.0)),
        XOutPin(u"xi2", XAVDefDouble(0.0)), XOutPin(u"xi3", XAVDefDouble(0.0)),
        XOutPin(u"xi4", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"ASW", XLibClsid(0x447), 37198, kLibAnalog, 0};
    static constexpr XSHORT IN_U1 = XPinRun(kIn, u"u", 1, 4), IN_ISW = XPin(kIn, u"iSW"),
                            IN_DELTA = XPin(kIn, u"delta"), IN_P1 = XPinRun(kIn, u"p", 1, 4);
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_OSW = XPin(kOut, u"oSW");
    static constexpr XSHORT STAT_XY = XPin(kStat, u"xy"), STAT_XP1 = XPinRun(kStat, u"xp", 1, 4),
                            STAT_XI1 = XPinRun(kStat, u"xi", 1, 4);

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    void WriteBack(double v);
};

// AVS: a motion from rest at 0 to rest at sm with the acceleration am, the deceleration dm
// and the velocity vm: trapezoidal in velocity when vm is reached, triangular otherwise. A
// rising edge of SET computes the profile from the limits of that step (all positive, and a
// profile whose times are finite, else none); a rising edge of START runs it, one sample per
// step, the first at t = T, the last clamped to the end of the motion.
class AVS : public XBlockDef<AVS> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"START", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37529),
             XInPin(u"SET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38119),
             XInPin(u"am", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38120),
             XInPin(u"dm", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38121),
             XInPin(u"vm", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38122),
             XInPin(u"sm", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38123));
    static constexpr auto kOut = XOuts(
        XOutPin(u"a", XAVDefDouble(0.0), 0, 38124), XOutPin(u"v", XAVDefDouble(0.0), 0, 38125),
        XOutPin(u"s", XAVDefDouble(0.0), 0, 38126), XOutPin(u"tt", XAVDefDouble(0.0), 0, 38127),
        XOutPin(u"RDY", XAVDefBool(0), 0, 37572), XOutPin(u"BSY", XAVDefBool(0), 0, 37531));
    static constexpr auto kStat = XOuts(
        XOutPin(u"t1", XAVDefDouble(0.0)), XOutPin(u"t2", XAVDefDouble(0.0)),
        XOutPin(u"t3", XAVDefDouble(0.0)), XOutPin(u"v1", XAVDefDouble(0.0)),
        XOutPin(u"s1", XAVDefDouble(0.0)), XOutPin(u"c2", XAVDefDouble(0.0)),
        XOutPin(u"amx", XAVDefDouble(0.0)), XOutPin(u"dmx", XAVDefDouble(0.0)),
        XOutPin(u"vmx", XAVDefDouble(0.0)), XOutPin(u"smx", XAVDefDouble(0.0)),
        XOutPin(u"is", XAVDefLong(0)), XOutPin(u"typtra", XAVDefLong(0)),
        XOutPin(u"RUNLST", XAVDefBool(0)), XOutPin(u"SETLST", XAVDefBool(0)),
        XOutPin(u"REDY", XAVDefBool(0)), XOutPin(u"BUSY", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"AVS", XLibClsid(0x443), 37201, kLibAnalog, 0};
    static constexpr XSHORT IN_START = XPin(kIn, u"START"), IN_SET = XPin(kIn, u"SET"),
                            IN_AM = XPin(kIn, u"am"), IN_DM = XPin(kIn, u"dm"),
                            IN_VM = XPin(kIn, u"vm"), IN_SM = XPin(kIn, u"sm");
    static constexpr XSHORT OUT_A = XPin(kOut, u"a"), OUT_V = XPin(kOut, u"v"),
                            OUT_S = XPin(kOut, u"s"), OUT_TT = XPin(kOut, u"tt"),
                            OUT_RDY = XPin(kOut, u"RDY"), OUT_BSY = XPin(kOut, u"BSY");
    static constexpr XSHORT STAT_T1 = XPin(kStat, u"t1"), STAT_T2 = XPin(kStat, u"t2"),
                            STAT_T3 = XPin(kStat, u"t3"), STAT_V1 = XPin(kStat, u"v1"),
                            STAT_S1 = XPin(kStat, u"s1"), STAT_C2 = XPin(kStat, u"c2"),
                            STAT_AMX = XPin(kStat, u"amx"), STAT_DMX = XPin(kStat, u"dmx"),
                            STAT_VMX = XPin(kStat, u"vmx"), STAT_SMX = XPin(kStat, u"smx"),
                            STAT_IS = XPin(kStat, u"is"), STAT_TYPTRA = XPin(kStat, u"typtra"),
                            STAT_RUNLST = XPin(kStat, u"RUNLST"),
                            STAT_SETLST = XPin(kStat, u"SETLST"),
                            STAT_REDY = XPin(kStat, u"REDY"), STAT_BUSY = XPin(kStat, u"BUSY");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    void Compute();
    void Sample(double T);
};
