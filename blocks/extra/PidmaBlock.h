// PIDMA, the PID controller with a moment autotuner (REG group). The controller is the
// incremental law of common/XPidLaw.h with its coefficients from the last OnParamChange,
// which acts only while the tuner is idle. A rising edge of TUNE starts an open-loop
// experiment: the drift and the noise of the process at rest are estimated, a pulse of
// height amp is applied to the output until the response passes dy, the response is
// followed through its peak and its decay, whose exponential fit extrapolates it to
// infinity; the moments of the response give the process gain k0, mean residence time mi
// and variance si2, and tabulated rules turn them into PI or PID parameters for the
// closed-loop speed ispeed. TAFF applies them (TAFF held: as soon as they are designed);
// ips selects what the result outputs show. Everything kept between steps is in the states.
//
// Safeguards: a-priori information or a speed without a coefficient table
// refuse the experiment with code 7 (at its start, and when a new design is asked for), and
// no NaN reaches mv.
#pragma once

#include "PidPins.h"

class PIDMA : public XBlockDef<PIDMA> {
public:
    static constexpr auto kIn = XIns(
        pidpins::kUnitIns, pidpins::Bit(u"TUNE"), pidpins::Bit(u"TBRK"), pidpins::Bit(u"TAFF"),
        XInPin(u"ips", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0)),
        XInPinR(u"irtype", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 7, XAVDefLong(6)),
        XInPin(u"RACT", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefBool(0)),
        pidpins::Par(u"k", XIF_WATCHED_PARAM, 1.0), pidpins::Par(u"ti", XIF_WATCHED_PARAM, 4.0),
        pidpins::Par(u"td", XIF_WATCHED_PARAM, 1.0), pidpins::Par(u"nd", XIF_WATCHED_PARAM, 10.0),
        pidpins::Par(u"b", XIF_WATCHED_PARAM, 1.0), pidpins::Par(u"c", XIF_WATCHED_PARAM, 0.0),
        pidpins::Par(u"tt", XIF_WATCHED_PARAM, 1.0), pidpins::Par(u"hilim", XIF_PARAM, 1.0),
        pidpins::Par(u"lolim", XIF_PARAM, -1.0), pidpins::Par(u"dz", XIF_PARAM, 0.0),
        XInPinR(u"icotype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1)),
        XInPinR(u"ittype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 6, 7, XAVDefLong(6)),
        XInPinR(u"iainf", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)),
        XInPin(u"DGC", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)),
        pidpins::Par(u"tdg", XIF_PARAM, 60.0), pidpins::Par(u"tn", XIF_PARAM, 5.0),
        pidpins::Par(u"amp", XIF_PARAM, 0.5), pidpins::Par(u"dy", XIF_PARAM, 0.1),
        XInPinR(u"ispeed", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(2)),
        XInPinR(u"ipid", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)));
    static constexpr auto kOut = XOuts(
        pidpins::D(u"mv"), pidpins::D(u"dmv"), pidpins::D(u"de"), pidpins::B(u"SAT"),
        pidpins::B(u"TBSY"), pidpins::B(u"TE"), pidpins::L(u"ite"), pidpins::D(u"trem"),
        pidpins::D(u"pk"), pidpins::D(u"pti"), pidpins::D(u"ptd"), pidpins::D(u"pnd"),
        pidpins::D(u"pb"), pidpins::D(u"pc"));
    static constexpr auto kStat = XOuts(
        pidpins::D(u"fp"), pidpins::D(u"fi"), pidpins::D(u"fd"), pidpins::D(u"asgn"),
        pidpins::D(u"ap"), pidpins::D(u"ap0"), pidpins::D(u"ai"), pidpins::D(u"bi"),
        pidpins::D(u"ci"), pidpins::D(u"v0"), pidpins::D(u"ui0"), pidpins::D(u"ad"),
        pidpins::D(u"bd"), pidpins::D(u"cd"), pidpins::D(u"u"), pidpins::D(u"b0"),
        pidpins::D(u"b_"), pidpins::D(u"c_"), pidpins::D(u"zw0"), pidpins::D(u"zy0"),
        pidpins::D(u"mv0"), pidpins::D(u"w0"), pidpins::D(u"bim"), pidpins::D(u"resv3"),
        pidpins::D(u"resv4"), pidpins::D(u"ampny"), pidpins::D(u"dgrad"), pidpins::D(u"yss"),
        pidpins::D(u"uss"), pidpins::D(u"ymax"), pidpins::D(u"ymin"), pidpins::D(u"q1"),
        pidpins::D(u"q2"), pidpins::D(u"p11"), pidpins::D(u"p12"), pidpins::D(u"p21"),
        pidpins::D(u"p22"), pidpins::D(u"ac"), pidpins::D(u"bc"), pidpins::D(u"m0"),
        pidpins::D(u"m1"), pidpins::D(u"m2"), pidpins::D(u"h"), pidpins::D(u"hm1"),
        pidpins::D(u"t"), pidpins::D(u"tm1"), pidpins::D(u"hmin"), pidpins::D(u"hmax"),
        pidpins::D(u"hmax2"), pidpins::D(u"te1"), pidpins::D(u"te2"), pidpins::D(u"t1"),
        pidpins::D(u"h1"), pidpins::D(u"t2"), pidpins::D(u"h2"), pidpins::D(u"t3"),
        pidpins::D(u"h3"), pidpins::D(u"t4"), pidpins::D(u"h4"), pidpins::D(u"a"),
        pidpins::D(u"tau"), pidpins::D(u"k0"), pidpins::D(u"mi"), pidpins::D(u"si2"),
        pidpins::D(u"si"), pidpins::D(u"nsi"), pidpins::D(u"pk_"), pidpins::D(u"pti_"),
        pidpins::D(u"ptd_"), pidpins::D(u"pnd_"), pidpins::D(u"pb_"), pidpins::D(u"pc_"),
        pidpins::D(u"mvtmp"), pidpins::D(u"ks"), pidpins::D(u"tis"), pidpins::D(u"tds"),
        pidpins::D(u"nds"), pidpins::D(u"bs"), pidpins::D(u"cs"), pidpins::D(u"hfpm1"),
        pidpins::D(u"hfm1"), pidpins::D(u"horg"), pidpins::D(u"af"), pidpins::D(u"tauf"),
        pidpins::D(u"kscale"), pidpins::D(u"predv"), pidpins::D(u"ampndy"), pidpins::D(u"te3"),
        pidpins::D(u"t4p"), pidpins::D(u"restt"), pidpins::D(u"hdisp"), pidpins::D(u"k_hi"),
        pidpins::D(u"k_lo"), pidpins::B(u"CYCLE0"), pidpins::B(u"PINIT"), pidpins::L(u"iphase"),
        pidpins::L(u"ic"), pidpins::L(u"ino"), pidpins::L(u"terr"), pidpins::L(u"imax"),
        pidpins::L(u"imax2"), pidpins::B(u"SETT1"), pidpins::B(u"SETT2"), pidpins::B(u"SETT3"),
        pidpins::B(u"TPCHNG"), pidpins::B(u"FREEFL"), pidpins::B(u"CFIT"), pidpins::B(u"PH2END"),
        pidpins::B(u"TUNE0"), pidpins::B(u"TAFF0"), pidpins::B(u"TBRK0"), pidpins::B(u"NPARS"),
        pidpins::B(u"TMAN"), pidpins::B(u"TPARS"), pidpins::B(u"PPARS"), pidpins::L(u"ittype0"),
        pidpins::L(u"ispeed0"), pidpins::L(u"ipid0"), pidpins::L(u"idg"), pidpins::L(u"ips0"),
        pidpins::B(u"MSETT1"), pidpins::B(u"MSETT2"), pidpins::B(u"MEXEND"), pidpins::B(u"CSTRCK"),
        pidpins::B(u"icstrck"), pidpins::B(u"TBSY0"));
    static_assert(kStat.size() == 126);
    static constexpr XClassDef kDef = {u"PIDMA", XLibClsid(0x47F), 37387, kLibReg, 0};

    static constexpr XSHORT IN_DV = XPin(kIn, u"dv"), IN_SP = XPin(kIn, u"sp"),
                            IN_PV = XPin(kIn, u"pv"), IN_TV = XPin(kIn, u"tv"),
                            IN_HV = XPin(kIn, u"hv"), IN_MAN = XPin(kIn, u"MAN"),
                            IN_IH = XPin(kIn, u"IH"), IN_TUNE = XPin(kIn, u"TUNE"),
                            IN_TBRK = XPin(kIn, u"TBRK"), IN_TAFF = XPin(kIn, u"TAFF"),
                            IN_IPS = XPin(kIn, u"ips"), IN_IRTYPE = XPin(kIn, u"irtype"),
                            IN_RACT = XPin(kIn, u"RACT"), IN_K = XPin(kIn, u"k"),
                            IN_TI = XPin(kIn, u"ti"), IN_TD = XPin(kIn, u"td"),
                            IN_ND = XPin(kIn, u"nd"), IN_B = XPin(kIn, u"b"),
                            IN_C = XPin(kIn, u"c"), IN_TT = XPin(kIn, u"tt"),
                            IN_HILIM = XPin(kIn, u"hilim"), IN_LOLIM = XPin(kIn, u"lolim"),
                            IN_DZ = XPin(kIn, u"dz"), IN_ICOTYPE = XPin(kIn, u"icotype"),
                            IN_ITTYPE = XPin(kIn, u"ittype"), IN_IAINF = XPin(kIn, u"iainf"),
                            IN_DGC = XPin(kIn, u"DGC"), IN_TDG = XPin(kIn, u"tdg"),
                            IN_TN = XPin(kIn, u"tn"), IN_AMP = XPin(kIn, u"amp"),
                            IN_DY = XPin(kIn, u"dy"), IN_ISPEED = XPin(kIn, u"ispeed"),
                            IN_IPID = XPin(kIn, u"ipid");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_DMV = XPin(kOut, u"dmv"),
                            OUT_DE = XPin(kOut, u"de"), OUT_SAT = XPin(kOut, u"SAT"),
                            OUT_TBSY = XPin(kOut, u"TBSY"), OUT_TE = XPin(kOut, u"TE"),
                            OUT_ITE = XPin(kOut, u"ite"), OUT_TREM = XPin(kOut, u"trem"),
                            OUT_PK = XPin(kOut, u"pk"), OUT_PC = XPin(kOut, u"pc");
    // The controller's states under the law's names (common/XPidLaw.h).
    static constexpr XSHORT STAT_FP = XPin(kStat, u"fp"), STAT_FI = XPin(kStat, u"fi"),
                            STAT_FD = XPin(kStat, u"fd"), STAT_ASGN = XPin(kStat, u"asgn"),
                            STAT_AP = XPin(kStat, u"ap"), STAT_AP0 = XPin(kStat, u"ap0"),
                            STAT_AI = XPin(kStat, u"ai"), STAT_BI = XPin(kStat, u"bi"),
                            STAT_CI = XPin(kStat, u"ci"), STAT_V0 = XPin(kStat, u"v0"),
                            STAT_UI0 = XPin(kStat, u"ui0"), STAT_AD = XPin(kStat, u"ad"),
                            STAT_BD = XPin(kStat, u"bd"), STAT_CD = XPin(kStat, u"cd"),
                            STAT_U = XPin(kStat, u"u"), STAT_B0 = XPin(kStat, u"b0"),
                            STAT_ZW0 = XPin(kStat, u"zw0"), STAT_ZY0 = XPin(kStat, u"zy0"),
                            STAT_W0 = XPin(kStat, u"w0"), STAT_BIM = XPin(kStat, u"bim"),
                            STAT_B_ = XPin(kStat, u"b_"), STAT_C_ = XPin(kStat, u"c_");

    XSHORT Init(XBYTE bWarm) override;
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
