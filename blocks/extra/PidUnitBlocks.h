// The PID controller units of the REG group with parameters from outside the parameter list:
// PIDUI takes gain and time constants as ordinary inputs, PIDGS from one of up to six
// parameter sets held in arrays, chosen by an input or by a scheduling signal. Both run the
// incremental law of common/XPidLaw.h, recomputing its coefficients every step, with the
// velocity output, dead zone, integrator hold, manual mode and tracking of the basic
// library's PIDU. A step whose output would not be a finite number (a NaN input) leaves the
// states as they were and holds mv.
#pragma once

#include "PidPins.h"
#include "common/XArrPins.h"

// Pins and states that both units share.
namespace pidunit {

constexpr auto kLimitIns =
    XIns(pidpins::Par(u"hilim", XIF_PARAM, 1.0), pidpins::Par(u"lolim", XIF_PARAM, -1.0),
         pidpins::Par(u"dz", XIF_PARAM, 0.0),
         XInPinR(u"icotype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1)));
// fp .. bim: the law's coefficients and memory.
constexpr auto kLawStats = XOuts(
    pidpins::D(u"fp"), pidpins::D(u"fi"), pidpins::D(u"fd"), pidpins::D(u"asgn"),
    pidpins::D(u"ap"), pidpins::D(u"ap0"), pidpins::D(u"ai"), pidpins::D(u"bi"),
    pidpins::D(u"ci"), pidpins::D(u"v0"), pidpins::D(u"ui0"), pidpins::D(u"ad"),
    pidpins::D(u"bd"), pidpins::D(u"cd"), pidpins::D(u"u"), pidpins::D(u"b0"),
    pidpins::D(u"zw0"), pidpins::D(u"zy0"), pidpins::D(u"mv0"), pidpins::D(u"w0"),
    pidpins::D(u"bim"));

}  // namespace pidunit

// Parameters of the law for one step, wherever the block takes them from.
struct XPidUnitParams {
    XLONG irtype;
    bool bRact;
    double k, ti, td, nd, b, c, tt;
};

class PIDUI : public XBlockDef<PIDUI> {
public:
    static constexpr auto kIn = XIns(
        pidpins::kUnitIns, pidpins::Sig(u"k"), pidpins::Sig(u"ti"), pidpins::Sig(u"td"),
        pidpins::Sig(u"nd"), pidpins::Sig(u"b"), pidpins::Sig(u"c"),
        XInPinR(u"irtype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 7, XAVDefLong(6)),
        XInPin(u"RACT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)), pidpins::Par(u"tt", XIF_PARAM, 1.0),
        pidunit::kLimitIns);
    static constexpr auto kOut = pidpins::kUnitOuts;
    static constexpr auto kStat = XOuts(pidunit::kLawStats, pidpins::B(u"CYCLE0"));
    static constexpr XClassDef kDef = {u"PIDUI", XLibClsid(0x47B), 37389, kLibReg, 0};

    static constexpr XSHORT IN_DV = XPin(kIn, u"dv"), IN_SP = XPin(kIn, u"sp"),
                            IN_PV = XPin(kIn, u"pv"), IN_TV = XPin(kIn, u"tv"),
                            IN_HV = XPin(kIn, u"hv"), IN_MAN = XPin(kIn, u"MAN"),
                            IN_IH = XPin(kIn, u"IH"), IN_K = XPin(kIn, u"k"),
                            IN_TI = XPin(kIn, u"ti"), IN_TD = XPin(kIn, u"td"),
                            IN_ND = XPin(kIn, u"nd"), IN_B = XPin(kIn, u"b"),
                            IN_C = XPin(kIn, u"c"), IN_IRTYPE = XPin(kIn, u"irtype"),
                            IN_RACT = XPin(kIn, u"RACT"), IN_TT = XPin(kIn, u"tt"),
                            IN_HILIM = XPin(kIn, u"hilim"), IN_LOLIM = XPin(kIn, u"lolim"),
                            IN_DZ = XPin(kIn, u"dz"), IN_ICOTYPE = XPin(kIn, u"icotype");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_DMV = XPin(kOut, u"dmv"),
                            OUT_DE = XPin(kOut, u"de"), OUT_SAT = XPin(kOut, u"SAT");
    static constexpr XSHORT STAT_FP = XPin(kStat, u"fp"), STAT_FI = XPin(kStat, u"fi"),
                            STAT_FD = XPin(kStat, u"fd"), STAT_ASGN = XPin(kStat, u"asgn"),
                            STAT_AP = XPin(kStat, u"ap"), STAT_AP0 = XPin(kStat, u"ap0"),
                            STAT_AI = XPin(kStat, u"ai"), STAT_BI = XPin(kStat, u"bi"),
                            STAT_CI = XPin(kStat, u"ci"), STAT_V0 = XPin(kStat, u"v0"),
                            STAT_UI0 = XPin(kStat, u"ui0"), STAT_AD = XPin(kStat, u"ad"),
                            STAT_BD = XPin(kStat, u"bd"), STAT_CD = XPin(kStat, u"cd"),
                            STAT_U = XPin(kStat, u"u"), STAT_B0 = XPin(kStat, u"b0"),
                            STAT_ZW0 = XPin(kStat, u"zw0"), STAT_ZY0 = XPin(kStat, u"zy0"),
                            STAT_MV0 = XPin(kStat, u"mv0"), STAT_W0 = XPin(kStat, u"w0"),
                            STAT_BIM = XPin(kStat, u"bim"), STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// PIDGS: the set index comes from ip, or with GSCF from the band of the scheduling signal vp
// between the thresholds thrsha, with the hysteresis hys, moving only to a neighbouring set.
// The law is PIDUI's, except that the derivative filter states follow sp and pv while the
// derivative part is off. The number of sets in use (nopar, from npars at a cold Init) never
// exceeds what the ten arrays hold: Init refuses arrays of another element type (-209) or
// without a single set (-213), and an ip outside the sets keeps the active set (traced with
// mask 0x1000 when the block's trace flag is set).
class PIDGS : public XBlockDef<PIDGS> {
public:
    static constexpr XLONG kMaxSets = 6;
    static constexpr auto kIn = XIns(
        pidpins::kUnitIns, XInPinR(u"ip", XIF_SIGNAL, XTM_INTEGER, 0, 5, XAVDefLong(0)),
        pidpins::Sig(u"vp"), pidunit::kLimitIns,
        XInPin(u"npars", XIF_PARAM, XTM_INTEGER, XAVDefLong(6)),
        XInPin(u"GSCF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        pidpins::Par(u"hys", XIF_PARAM, 0.0));
    static constexpr auto kOut = XOuts(pidpins::kUnitOuts, pidpins::L(u"kp"));
    static constexpr auto kStat = XOuts(
        pidunit::kLawStats, pidpins::D(u"k"), pidpins::D(u"ti"), pidpins::D(u"td"),
        pidpins::D(u"nd"), pidpins::D(u"b"), pidpins::D(u"c"), pidpins::D(u"tt"),
        pidpins::B(u"CYCLE0"), pidpins::L(u"ipar"), pidpins::L(u"nopar"), pidpins::L(u"irtype"),
        pidpins::B(u"RACT"));
    static constexpr auto kArr =
        XArrs(XArrPin(u"irtypea", XAF_PARAM_TABLE, XAV_BYTE, kMaxSets, u"[6 6 6 6 6 6]"),
              XArrPin(u"RACTA", XAF_PARAM_TABLE, XAV_BOOL, kMaxSets, u"[0 0 0 0 0 0]"),
              XArrPin(u"ka", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets, u"[1.0 1.0 1.0 1.0 1.0 1.0]"),
              XArrPin(u"tia", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets, u"[4.0 4.0 4.0 4.0 4.0 4.0]"),
              XArrPin(u"tda", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets, u"[1.0 1.0 1.0 1.0 1.0 1.0]"),
              XArrPin(u"nda", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets,
                      u"[10.0 10.0 10.0 10.0 10.0 10.0]"),
              XArrPin(u"ba", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets, u"[1.0 1.0 1.0 1.0 1.0 1.0]"),
              XArrPin(u"ca", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets, u"[0.0 0.0 0.0 0.0 0.0 0.0]"),
              XArrPin(u"tta", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets, u"[1.0 1.0 1.0 1.0 1.0 1.0]"),
              XArrPin(u"thrsha", XAF_PARAM_TABLE, XAV_DOUBLE, kMaxSets,
                      u"[0.1 0.2 0.3 0.4 0.5 0]"));
    static constexpr XClassDef kDef = {u"PIDGS", XLibClsid(0x47C), 37386, kLibReg, 0};

    static constexpr XSHORT IN_DV = XPin(kIn, u"dv"), IN_SP = XPin(kIn, u"sp"),
                            IN_PV = XPin(kIn, u"pv"), IN_TV = XPin(kIn, u"tv"),
                            IN_HV = XPin(kIn, u"hv"), IN_MAN = XPin(kIn, u"MAN"),
                            IN_IH = XPin(kIn, u"IH"), IN_IP = XPin(kIn, u"ip"),
                            IN_VP = XPin(kIn, u"vp"), IN_HILIM = XPin(kIn, u"hilim"),
                            IN_LOLIM = XPin(kIn, u"lolim"), IN_DZ = XPin(kIn, u"dz"),
                            IN_ICOTYPE = XPin(kIn, u"icotype"), IN_NPARS = XPin(kIn, u"npars"),
                            IN_GSCF = XPin(kIn, u"GSCF"), IN_HYS = XPin(kIn, u"hys");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_DMV = XPin(kOut, u"dmv"),
                            OUT_DE = XPin(kOut, u"de"), OUT_SAT = XPin(kOut, u"SAT"),
                            OUT_KP = XPin(kOut, u"kp");
    static constexpr XSHORT STAT_FP = XPin(kStat, u"fp"), STAT_FI = XPin(kStat, u"fi"),
                            STAT_FD = XPin(kStat, u"fd"), STAT_ASGN = XPin(kStat, u"asgn"),
                            STAT_AP = XPin(kStat, u"ap"), STAT_AP0 = XPin(kStat, u"ap0"),
                            STAT_AI = XPin(kStat, u"ai"), STAT_BI = XPin(kStat, u"bi"),
                            STAT_CI = XPin(kStat, u"ci"), STAT_V0 = XPin(kStat, u"v0"),
                            STAT_UI0 = XPin(kStat, u"ui0"), STAT_AD = XPin(kStat, u"ad"),
                            STAT_BD = XPin(kStat, u"bd"), STAT_CD = XPin(kStat, u"cd"),
                            STAT_U = XPin(kStat, u"u"), STAT_B0 = XPin(kStat, u"b0"),
                            STAT_ZW0 = XPin(kStat, u"zw0"), STAT_ZY0 = XPin(kStat, u"zy0"),
                            STAT_MV0 = XPin(kStat, u"mv0"), STAT_W0 = XPin(kStat, u"w0"),
                            STAT_BIM = XPin(kStat, u"bim"), STAT_K = XPin(kStat, u"k"),
                            STAT_TI = XPin(kStat, u"ti"), STAT_TD = XPin(kStat, u"td"),
                            STAT_ND = XPin(kStat, u"nd"), STAT_B = XPin(kStat, u"b"),
                            STAT_C = XPin(kStat, u"c"), STAT_TT = XPin(kStat, u"tt"),
                            STAT_CYCLE0 = XPin(kStat, u"CYCLE0"), STAT_IPAR = XPin(kStat, u"ipar"),
                            STAT_NOPAR = XPin(kStat, u"nopar"),
                            STAT_IRTYPE = XPin(kStat, u"irtype"),
                            STAT_RACT = XPin(kStat, u"RACT");
    static constexpr XSHORT ARR_IRTYPEA = XPin(kArr, u"irtypea"), ARR_RACTA = XPin(kArr, u"RACTA"),
                            ARR_KA = XPin(kArr, u"ka"), ARR_TIA = XPin(kArr, u"tia"),
                            ARR_TDA = XPin(kArr, u"tda"), ARR_NDA = XPin(kArr, u"nda"),
                            ARR_BA = XPin(kArr, u"ba"), ARR_CA = XPin(kArr, u"ca"),
                            ARR_TTA = XPin(kArr, u"tta"), ARR_THRSHA = XPin(kArr, u"thrsha");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    // Sets the ten arrays hold (the smallest element count), or a negative result code when
    // one of them has another element type.
    XLONG SetsInArrays() const;
    // The active set after this step's choice.
    XLONG ChooseSet(XLONG nSets);
};
