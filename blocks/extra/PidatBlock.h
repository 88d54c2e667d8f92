// PIDAT, the PID controller with a relay autotuner (REG group). While the tuner is idle the
// block is PIDE's controller (PidELaw.h) without the static-error mode; a rising edge of TUNE
// starts an experiment: the noise and the operating point of the process are measured with
// the controller in the loop, then a relay with hysteresis around the mean output drives the
// process through a filter whose time constant is adapted until the process phase at the
// oscillation frequency equals the target phase of the a-priori information iainf and the
// controller type. The averaged point of the frequency response gives PI or PID parameters,
// shown on pk .. pb and written into k, ti, td, nd and b. Everything the block keeps between
// steps is in its states; the tuner's half-period lengths come from the runtime's millisecond
// counter (CurrentTime).
//
// Safeguards: a relay amplitude below the hysteresis (the hysteresis angle
// undefined) ends the experiment with code 1001 instead of carrying a NaN into the filter; a
// measured point without a finite, positive magnitude and frequency ends it with 1003; a
// controller type or a-priori information without a tuning rule leaves k .. b unchanged
// instead of writing zeros; restoring the filter time constant after convergence restores its
// coefficients too; and no NaN reaches mv.
#pragma once

#include "PidPins.h"

class PIDAT : public XBlockDef<PIDAT> {
public:
    static constexpr auto kIn = XIns(
        pidpins::kLoopIns, pidpins::Bit(u"TUNE", 37589), pidpins::Bit(u"TBRK", 37590),
        XInPinR(u"irtype", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 7, XAVDefLong(6),
                XEnumHelp(37570, 37066)),
        XInPin(u"RACT", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefBool(0), 37591),
        pidpins::Par(u"k", XIF_WATCHED_PARAM, 1.0, 37592),
        pidpins::Par(u"ti", XIF_WATCHED_PARAM, 4.0, 37593),
        pidpins::Par(u"td", XIF_WATCHED_PARAM, 1.0, 37573),
        pidpins::Par(u"nd", XIF_WATCHED_PARAM, 10.0, 37574),
        pidpins::Par(u"b", XIF_WATCHED_PARAM, 1.0, 37594),
        pidpins::Par(u"c", XIF_PARAM, 0.0, 37595),
        pidpins::Par(u"tt", XIF_WATCHED_PARAM, 1.0, 37580),
        pidpins::Par(u"hilim", XIF_PARAM, 1.0, 37596),
        pidpins::Par(u"lolim", XIF_PARAM, -1.0, 37597),
        XInPinR(u"iainf", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(1),
                XEnumHelp(37598, 37057)),
        pidpins::Par(u"k0", XIF_PARAM, 1.0, 37518),
        XInPin(u"n1", XIF_PARAM, XTM_INTEGER, XAVDefLong(20), 37924),
        XInPin(u"mm", XIF_PARAM, XTM_INTEGER, XAVDefLong(4), 37925),
        pidpins::Par(u"amp", XIF_PARAM, 0.1, 37926), pidpins::Par(u"uhys", XIF_PARAM, 0.0, 37927),
        pidpins::Par(u"ntime", XIF_PARAM, 5.0, 37723),
        pidpins::Par(u"rerrap", XIF_PARAM, 0.1, 37928),
        pidpins::Par(u"aerrph", XIF_PARAM, 10.0, 37929),
        pidpins::Par(u"maxdev", XIF_PARAM, 1.0, 37930));
    static constexpr auto kOut = XOuts(
        pidpins::D(u"mv", 37599), pidpins::D(u"de", 37601), pidpins::B(u"SAT", 37569),
        pidpins::B(u"TBSY", 37602), pidpins::B(u"TE", 37603),
        XOutPin(u"ite", XAVDefLong(0), XIF_ENUM, XEnumHelp(37513, 37070)),
        pidpins::D(u"pk", 37605), pidpins::D(u"pti", 37606), pidpins::D(u"ptd", 37607),
        pidpins::D(u"pnd", 37608), pidpins::D(u"pb", 37609));
    static constexpr auto kStat = XOuts(
        // The controller (PidELaw.h; fin is its I-part selector).
        pidpins::D(u"fp"), pidpins::D(u"fin"), pidpins::D(u"fd"), pidpins::D(u"asgn"),
        pidpins::D(u"ap"), pidpins::D(u"ap0"), pidpins::D(u"ep0"), pidpins::D(u"ai"),
        pidpins::D(u"bi"), pidpins::D(u"ci"), pidpins::D(u"v0"), pidpins::D(u"ui0"),
        pidpins::D(u"ad"), pidpins::D(u"bd"), pidpins::D(u"cd"), pidpins::D(u"u"),
        pidpins::D(u"z0"), pidpins::D(u"b0"), pidpins::D(u"b_"), pidpins::D(u"mv0"),
        // The tuner.
        pidpins::D(u"uR0"), pidpins::D(u"uZ"), pidpins::D(u"en0"), pidpins::D(u"ef"),
        pidpins::D(u"ef0"), pidpins::D(u"x10"), pidpins::D(u"x20"), pidpins::D(u"tauiw"),
        pidpins::D(u"aiw"), pidpins::D(u"biw"), pidpins::D(u"ciw"), pidpins::D(u"eniw"),
        pidpins::D(u"ampen"), pidpins::D(u"efiw"), pidpins::D(u"efiw0"), pidpins::D(u"tiw"),
        pidpins::D(u"tiw0"), pidpins::D(u"ampef"), pidpins::D(u"ampef0"), pidpins::D(u"peref"),
        pidpins::D(u"peref0"), pidpins::D(u"Sampef"), pidpins::D(u"Speref"), pidpins::D(u"om1"),
        pidpins::D(u"rF1"), pidpins::D(u"iF1"), pidpins::D(u"om2"), pidpins::D(u"rF2"),
        pidpins::D(u"iF2"), pidpins::D(u"om3"), pidpins::D(u"rF3"), pidpins::D(u"iF3"),
        pidpins::D(u"omega"), pidpins::D(u"realF"), pidpins::D(u"imagF"), pidpins::D(u"fi"),
        pidpins::D(u"fi1"), pidpins::D(u"fi1e"), pidpins::D(u"yR0"), pidpins::D(u"tc"),
        pidpins::D(u"amp_R"), pidpins::D(u"hys"), pidpins::D(u"pvmax"), pidpins::D(u"pvmin"),
        pidpins::D(u"mvmax"), pidpins::D(u"mvmin"), pidpins::D(u"npp"), pidpins::B(u"TUNE0"),
        pidpins::B(u"TBSY0"), pidpins::B(u"RELE"), pidpins::B(u"RELE0"), pidpins::L(u"ic"),
        pidpins::L(u"iw"), pidpins::L(u"ip"), pidpins::L(u"ipa"), pidpins::L(u"imm"),
        pidpins::L(u"nn"), pidpins::L(u"iphase"), pidpins::B(u"OBSERVE"), pidpins::B(u"ERESET"),
        pidpins::B(u"ARESET"));
    static_assert(kStat.size() == 81);
    static constexpr XClassDef kDef = {u"PIDAT", XLibClsid(0x471), 37384, kLibReg, 0};

    static constexpr XSHORT IN_DV = XPin(kIn, u"dv"), IN_SP = XPin(kIn, u"sp"),
                            IN_PV = XPin(kIn, u"pv"), IN_TV = XPin(kIn, u"tv"),
                            IN_HV = XPin(kIn, u"hv"), IN_MAN = XPin(kIn, u"MAN"),
                            IN_TUNE = XPin(kIn, u"TUNE"), IN_TBRK = XPin(kIn, u"TBRK"),
                            IN_IRTYPE = XPin(kIn, u"irtype"), IN_RACT = XPin(kIn, u"RACT"),
                            IN_K = XPin(kIn, u"k"), IN_TI = XPin(kIn, u"ti"),
                            IN_TD = XPin(kIn, u"td"), IN_ND = XPin(kIn, u"nd"),
                            IN_B = XPin(kIn, u"b"), IN_C = XPin(kIn, u"c"),
                            IN_TT = XPin(kIn, u"tt"), IN_HILIM = XPin(kIn, u"hilim"),
                            IN_LOLIM = XPin(kIn, u"lolim"), IN_IAINF = XPin(kIn, u"iainf"),
                            IN_K0 = XPin(kIn, u"k0"), IN_N1 = XPin(kIn, u"n1"),
                            IN_MM = XPin(kIn, u"mm"), IN_AMP = XPin(kIn, u"amp"),
                            IN_UHYS = XPin(kIn, u"uhys"), IN_NTIME = XPin(kIn, u"ntime"),
                            IN_RERRAP = XPin(kIn, u"rerrap"), IN_AERRPH = XPin(kIn, u"aerrph"),
                            IN_MAXDEV = XPin(kIn, u"maxdev");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_DE = XPin(kOut, u"de"),
                            OUT_SAT = XPin(kOut, u"SAT"), OUT_TBSY = XPin(kOut, u"TBSY"),
                            OUT_TE = XPin(kOut, u"TE"), OUT_ITE = XPin(kOut, u"ite"),
                            OUT_PK = XPin(kOut, u"pk"), OUT_PTI = XPin(kOut, u"pti"),
                            OUT_PTD = XPin(kOut, u"ptd"), OUT_PND = XPin(kOut, u"pnd"),
                            OUT_PB = XPin(kOut, u"pb");
    // The controller's states under the law's names (PidELaw.h).
    static constexpr XSHORT STAT_FP = XPin(kStat, u"fp"), STAT_FI = XPin(kStat, u"fin"),
                            STAT_FD = XPin(kStat, u"fd"), STAT_ASGN = XPin(kStat, u"asgn"),
                            STAT_AP = XPin(kStat, u"ap"), STAT_AP0 = XPin(kStat, u"ap0"),
                            STAT_EP0 = XPin(kStat, u"ep0"), STAT_AI = XPin(kStat, u"ai"),
                            STAT_BI = XPin(kStat, u"bi"), STAT_CI = XPin(kStat, u"ci"),
                            STAT_V0 = XPin(kStat, u"v0"), STAT_UI0 = XPin(kStat, u"ui0"),
                            STAT_AD = XPin(kStat, u"ad"), STAT_BD = XPin(kStat, u"bd"),
                            STAT_CD = XPin(kStat, u"cd"), STAT_U = XPin(kStat, u"u"),
                            STAT_Z0 = XPin(kStat, u"z0"), STAT_B0 = XPin(kStat, u"b0"),
                            STAT_B_ = XPin(kStat, u"b_"), STAT_MV0 = XPin(kStat, u"mv0");

    XSHORT Init(XBYTE bWarm) override;
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    // The tuner's part of a step (start, break, phases): the relay output of this step,
    // 0 when the phase run sets none.
    double Tune(double T);
};
