// PID controller unit PIDU of the REG group.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// PIDU: P, I and D in any combination, setpoint weights b (P) and c (D), a first-order
// filtered derivative, reverse action, feedforward dv, manual mode with the value hv, an
// integrator hold and a dead zone, tracking of tv through the time constant tt (anti-windup
// and bumpless transfer), output limits with SAT, and a velocity output. A change of k, b, RACT
// or irtype moves the integral part by the opposite change of the proportional part, so the
// output does not jump. Output type 4 hands the integral action out as the increment dmv for a
// step controller that integrates it in its motor.
class PIDU : public XBlockDef<PIDU> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"dv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"sp", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"pv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"hv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"MAN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"IH", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"irtype", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 7, XAVDefLong(6)),
        XInPin(u"RACT", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"k", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"ti", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(4.0)),
        XInPin(u"td", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"nd", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(10.0)),
        XInPin(u"b", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"c", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tt", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"hilim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"lolim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"dz", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPinR(u"icotype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"mv", XAVDefDouble(0.0)),
        XOutPin(u"dmv", XAVDefDouble(0.0)),
        XOutPin(u"de", XAVDefDouble(0.0)),
        XOutPin(u"SAT", XAVDefBool(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"fp", XAVDefDouble(0.0)),
        XOutPin(u"fi", XAVDefDouble(0.0)),
        XOutPin(u"fd", XAVDefDouble(0.0)),
        XOutPin(u"asgn", XAVDefDouble(0.0)),
        XOutPin(u"ap", XAVDefDouble(0.0)),
        XOutPin(u"ap0", XAVDefDouble(0.0)),
        XOutPin(u"ai", XAVDefDouble(0.0)),
        XOutPin(u"bi", XAVDefDouble(0.0)),
        XOutPin(u"ci", XAVDefDouble(0.0)),
        XOutPin(u"v0", XAVDefDouble(0.0)),
        XOutPin(u"ui0", XAVDefDouble(0.0)),
        XOutPin(u"ad", XAVDefDouble(0.0)),
        XOutPin(u"bd", XAVDefDouble(0.0)),
        XOutPin(u"cd", XAVDefDouble(0.0)),
        XOutPin(u"u", XAVDefDouble(0.0)),
        XOutPin(u"b0", XAVDefDouble(0.0)),
        XOutPin(u"zw0", XAVDefDouble(0.0)),
        XOutPin(u"zy0", XAVDefDouble(0.0)),
        XOutPin(u"mv0", XAVDefDouble(0.0)),
        XOutPin(u"w0", XAVDefDouble(0.0)),
        XOutPin(u"bim", XAVDefDouble(0.0)),
        XOutPin(u"CYCLE0", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"PIDU", XLibClsid(0x46F), 37388, kLibReg, 0};
    static constexpr XSHORT IN_DV = XPin(kIn, u"dv");
    static constexpr XSHORT IN_SP = XPin(kIn, u"sp");
    static constexpr XSHORT IN_PV = XPin(kIn, u"pv");
    static constexpr XSHORT IN_TV = XPin(kIn, u"tv");
    static constexpr XSHORT IN_HV = XPin(kIn, u"hv");
    static constexpr XSHORT IN_MAN = XPin(kIn, u"MAN");
    static constexpr XSHORT IN_IH = XPin(kIn, u"IH");
    static constexpr XSHORT IN_IRTYPE = XPin(kIn, u"irtype");
    static constexpr XSHORT IN_RACT = XPin(kIn, u"RACT");
    static constexpr XSHORT IN_K = XPin(kIn, u"k");
    static constexpr XSHORT IN_TI = XPin(kIn, u"ti");
    static constexpr XSHORT IN_TD = XPin(kIn, u"td");
    static constexpr XSHORT IN_ND = XPin(kIn, u"nd");
    static constexpr XSHORT IN_B = XPin(kIn, u"b");
    static constexpr XSHORT IN_C = XPin(kIn, u"c");
    static constexpr XSHORT IN_TT = XPin(kIn, u"tt");
    static constexpr XSHORT IN_HILIM = XPin(kIn, u"hilim");
    static constexpr XSHORT IN_LOLIM = XPin(kIn, u"lolim");
    static constexpr XSHORT IN_DZ = XPin(kIn, u"dz");
    static constexpr XSHORT IN_ICOTYPE = XPin(kIn, u"icotype");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv");
    static constexpr XSHORT OUT_DMV = XPin(kOut, u"dmv");
    static constexpr XSHORT OUT_DE = XPin(kOut, u"de");
    static constexpr XSHORT OUT_SAT = XPin(kOut, u"SAT");
    static constexpr XSHORT STAT_FP = XPin(kStat, u"fp");
    static constexpr XSHORT STAT_FI = XPin(kStat, u"fi");
    static constexpr XSHORT STAT_FD = XPin(kStat, u"fd");
    static constexpr XSHORT STAT_ASGN = XPin(kStat, u"asgn");
    static constexpr XSHORT STAT_AP = XPin(kStat, u"ap");
    static constexpr XSHORT STAT_AP0 = XPin(kStat, u"ap0");
    static constexpr XSHORT STAT_AI = XPin(kStat, u"ai");
    static constexpr XSHORT STAT_BI = XPin(kStat, u"bi");
    static constexpr XSHORT STAT_CI = XPin(kStat, u"ci");
    static constexpr XSHORT STAT_V0 = XPin(kStat, u"v0");
    static constexpr XSHORT STAT_UI0 = XPin(kStat, u"ui0");
    static constexpr XSHORT STAT_AD = XPin(kStat, u"ad");
    static constexpr XSHORT STAT_BD = XPin(kStat, u"bd");
    static constexpr XSHORT STAT_CD = XPin(kStat, u"cd");
    static constexpr XSHORT STAT_U = XPin(kStat, u"u");
    static constexpr XSHORT STAT_B0 = XPin(kStat, u"b0");
    static constexpr XSHORT STAT_ZW0 = XPin(kStat, u"zw0");
    static constexpr XSHORT STAT_ZY0 = XPin(kStat, u"zy0");
    static constexpr XSHORT STAT_MV0 = XPin(kStat, u"mv0");
    static constexpr XSHORT STAT_W0 = XPin(kStat, u"w0");
    static constexpr XSHORT STAT_BIM = XPin(kStat, u"bim");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
