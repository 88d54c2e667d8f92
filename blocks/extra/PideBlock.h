// PIDE, the PID controller with a defined static error (REG group): a two-degree-of-freedom
// PID controller (PidELaw.h) with manual mode, output limits and reverse action. When the
// static error coefficient bp is positive and 0 < k bp / 100 < 1, a first-order lag replaces
// the integrator, so that the closed loop keeps the static error bp / 100 of the error
// without control (state EMODE); otherwise the block is a standard PID controller. The
// coefficients are computed when a watched parameter changes; b, c and the limits are read
// every step. A step whose output would not be a finite number (a NaN input) leaves the
// states as they were, and mv shows the last sound value instead of a NaN.
#pragma once

#include "PidPins.h"

class PIDE : public XBlockDef<PIDE> {
public:
    static constexpr auto kIn = XIns(
        pidpins::kLoopIns,
        XInPinR(u"irtype", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 7, XAVDefLong(6),
                XEnumHelp(37570, 37055)),
        XInPin(u"RACT", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefBool(0), 37591),
        pidpins::Par(u"k", XIF_WATCHED_PARAM | pidpins::kToolBits2, 1.0, 37592),
        pidpins::Par(u"ti", XIF_WATCHED_PARAM | pidpins::kToolBits3, 4.0, 37593),
        pidpins::Par(u"td", XIF_WATCHED_PARAM, 1.0, 37573),
        pidpins::Par(u"nd", XIF_WATCHED_PARAM, 10.0, 37574),
        pidpins::Par(u"b", XIF_PARAM, 1.0, 37594), pidpins::Par(u"c", XIF_PARAM, 0.0, 37595),
        pidpins::Par(u"tt", XIF_WATCHED_PARAM, 1.0, 37580),
        pidpins::Par(u"bp", XIF_WATCHED_PARAM, 0.0, 37931),
        pidpins::Par(u"hilim", XIF_PARAM, 1.0, 37596),
        pidpins::Par(u"lolim", XIF_PARAM, -1.0, 37597));
    static constexpr auto kOut =
        XOuts(pidpins::D(u"mv", 37599), pidpins::D(u"de", 37601), pidpins::B(u"SAT", 37569));
    static constexpr auto kStat = XOuts(
        pidpins::D(u"fp"), pidpins::D(u"fi"), pidpins::D(u"fd"), pidpins::D(u"asgn"),
        pidpins::D(u"ap"), pidpins::D(u"ap0"), pidpins::D(u"ep0"), pidpins::D(u"ai"),
        pidpins::D(u"bi"), pidpins::D(u"ci"), pidpins::D(u"v0"), pidpins::D(u"ui0"),
        pidpins::D(u"ad"), pidpins::D(u"bd"), pidpins::D(u"cd"), pidpins::D(u"z0"),
        pidpins::D(u"u"), pidpins::D(u"b0"), pidpins::B(u"EMODE"));
    static constexpr XClassDef kDef = {u"PIDE", XLibClsid(0x470), 37385, kLibReg, 0};

    static constexpr XSHORT IN_DV = XPin(kIn, u"dv"), IN_SP = XPin(kIn, u"sp"),
                            IN_PV = XPin(kIn, u"pv"), IN_TV = XPin(kIn, u"tv"),
                            IN_HV = XPin(kIn, u"hv"), IN_MAN = XPin(kIn, u"MAN"),
                            IN_IRTYPE = XPin(kIn, u"irtype"), IN_RACT = XPin(kIn, u"RACT"),
                            IN_K = XPin(kIn, u"k"), IN_TI = XPin(kIn, u"ti"),
                            IN_TD = XPin(kIn, u"td"), IN_ND = XPin(kIn, u"nd"),
                            IN_B = XPin(kIn, u"b"), IN_C = XPin(kIn, u"c"),
                            IN_TT = XPin(kIn, u"tt"), IN_BP = XPin(kIn, u"bp"),
                            IN_HILIM = XPin(kIn, u"hilim"), IN_LOLIM = XPin(kIn, u"lolim");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_DE = XPin(kOut, u"de"),
                            OUT_SAT = XPin(kOut, u"SAT");
    static constexpr XSHORT STAT_FP = XPin(kStat, u"fp"), STAT_FI = XPin(kStat, u"fi"),
                            STAT_FD = XPin(kStat, u"fd"), STAT_ASGN = XPin(kStat, u"asgn"),
                            STAT_AP = XPin(kStat, u"ap"), STAT_AP0 = XPin(kStat, u"ap0"),
                            STAT_EP0 = XPin(kStat, u"ep0"), STAT_AI = XPin(kStat, u"ai"),
                            STAT_BI = XPin(kStat, u"bi"), STAT_CI = XPin(kStat, u"ci"),
                            STAT_V0 = XPin(kStat, u"v0"), STAT_UI0 = XPin(kStat, u"ui0"),
                            STAT_AD = XPin(kStat, u"ad"), STAT_BD = XPin(kStat, u"bd"),
                            STAT_CD = XPin(kStat, u"cd"), STAT_Z0 = XPin(kStat, u"z0"),
                            STAT_U = XPin(kStat, u"u"), STAT_B0 = XPin(kStat, u"b0"),
                            STAT_EMODE = XPin(kStat, u"EMODE");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
