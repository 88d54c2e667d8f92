// PSMPC, the pulse-step model predictive controller (REG group). A step-response model of the
// process - generated from a first- or second-order-plus-dead-time description (kappa, mu,
// sigma) or given sample by sample in sr - and two rings of the applied moves and values of
// the manipulated variable (fed from tv) give every tick the model's estimate of the process
// output (pve), a constant disturbance estimate pv - pve and the free response over the
// coincidence interval np1..np2. Among the pulse-step trajectories up to the control horizon
// nc (held at one limit, possibly at the other, then one free move whose size minimises the
// squared predicted error plus lambda times the squared moves) the cheapest wins; its first
// value, limited to umin..umax, is mv. Manual mode passes hv through the same limits.
//
// Safeguards: a model or horizon that does not fit the configured arrays, or whose gain or
// samples are not finite numbers, is refused with the model type's iE code; working states
// written by a client so that the cycle would leave the arrays make Main return -213 and
// change nothing; iE follows the set-up's code on every tick.
#pragma once

#include "PidPins.h"
#include "common/XArrPins.h"

class PSMPC : public XBlockDef<PSMPC> {
public:
    static constexpr XLONG kLen = 1000;  // elements of each array

    static constexpr auto kIn = XIns(
        pidpins::Sig(u"sp", 37584), pidpins::Sig(u"pv", 37585), pidpins::Sig(u"tv", 37586),
        pidpins::Sig(u"hv", 37587), pidpins::Bit(u"MAN", 37588),
        XInPin(u"nc", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(5), 37971),
        XInPin(u"np1", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(1), 37972),
        XInPin(u"np2", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(10), 37973),
        pidpins::Par(u"lambda", XIF_WATCHED_PARAM, 0.05, 37974),
        pidpins::Par(u"umax", XIF_WATCHED_PARAM, 1.0, 37596),
        pidpins::Par(u"umin", XIF_WATCHED_PARAM, -1.0, 37597),
        XInPinR(u"imtype", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(3),
                XEnumHelp(37975, 37061)),
        pidpins::Par(u"kappa", XIF_WATCHED_PARAM, 1.0, 37518),
        pidpins::Par(u"mu", XIF_WATCHED_PARAM, 20.0, 37976),
        pidpins::Par(u"sigma", XIF_WATCHED_PARAM, 10.0, 37977),
        XInPin(u"nsr", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(11), 37978));
    static constexpr auto kOut =
        XOuts(pidpins::D(u"mv", 37599), pidpins::D(u"dmv", 37600), pidpins::D(u"de", 37601),
              pidpins::B(u"SAT", 37569), pidpins::D(u"pve", 37980),
              XOutPin(u"iE", XAVDefLong(0), XIF_ENUM, XEnumHelp(37513, 37076)));
    static constexpr auto kStat =
        XOuts(pidpins::D(u"ukm1"), pidpins::D(u"dukm1"), pidpins::D(u"mv0"),
              pidpins::D(u"pgain"), pidpins::D(u"nlambda"), pidpins::L(u"nsr_w"),
              pidpins::L(u"nc_w"), pidpins::L(u"np1_w"), pidpins::L(u"np2_w"),
              pidpins::L(u"iE_tmp"));
    static constexpr auto kArr = XArrs(
        XArrPin(u"sr", XAF_PARAM_TABLE, XAV_DOUBLE, kLen,
                u"[0 0.2642 0.5940 0.8009 0.9084 0.9596 0.9826 0.9927 0.9970 0.9988 0.9995]", -1,
                37979),
        XArrPin(u"fs", 0, XAV_DOUBLE, kLen), XArrPin(u"Bdu", XAF_RING | 0x0400, XAV_DOUBLE, kLen),
        XArrPin(u"Bu", XAF_RING | 0x0400, XAV_DOUBLE, kLen));
    static_assert(kIn.size() == 16 && kOut.size() == 6 && kStat.size() == 10 && kArr.size() == 4);
    static constexpr XClassDef kDef = {u"PSMPC", XLibClsid(0x488), 37394, kLibReg, 0x80};

    static constexpr XSHORT IN_SP = XPin(kIn, u"sp"), IN_PV = XPin(kIn, u"pv"),
                            IN_TV = XPin(kIn, u"tv"), IN_HV = XPin(kIn, u"hv"),
                            IN_MAN = XPin(kIn, u"MAN"), IN_NC = XPin(kIn, u"nc"),
                            IN_NP1 = XPin(kIn, u"np1"), IN_NP2 = XPin(kIn, u"np2"),
                            IN_LAMBDA = XPin(kIn, u"lambda"), IN_UMAX = XPin(kIn, u"umax"),
                            IN_UMIN = XPin(kIn, u"umin"), IN_IMTYPE = XPin(kIn, u"imtype"),
                            IN_KAPPA = XPin(kIn, u"kappa"), IN_MU = XPin(kIn, u"mu"),
                            IN_SIGMA = XPin(kIn, u"sigma"), IN_NSR = XPin(kIn, u"nsr");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_DMV = XPin(kOut, u"dmv"),
                            OUT_DE = XPin(kOut, u"de"), OUT_SAT = XPin(kOut, u"SAT"),
                            OUT_PVE = XPin(kOut, u"pve"), OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT ST_UKM1 = XPin(kStat, u"ukm1"), ST_DUKM1 = XPin(kStat, u"dukm1"),
                            ST_MV0 = XPin(kStat, u"mv0"), ST_PGAIN = XPin(kStat, u"pgain"),
                            ST_NLAMBDA = XPin(kStat, u"nlambda"), ST_NSR_W = XPin(kStat, u"nsr_w"),
                            ST_NC_W = XPin(kStat, u"nc_w"), ST_NP1_W = XPin(kStat, u"np1_w"),
                            ST_NP2_W = XPin(kStat, u"np2_w"), ST_IE_TMP = XPin(kStat, u"iE_tmp");
    static constexpr XSHORT ARR_SR = XPin(kArr, u"sr"), ARR_FS = XPin(kArr, u"fs"),
                            ARR_BDU = XPin(kArr, u"Bdu"), ARR_BU = XPin(kArr, u"Bu");

    // Unless warm, empties the rings and zeroes fs (marked full) before the inputs are taken.
    XSHORT Init(XBYTE bWarm) override;
    // The model set-up: 0, -114 without a period, -213 when an array is not a Double array
    // with data.
    XSHORT OnParamChange() override;
    // Unless warm: both rings full of zeros, mv, dmv, mv0, ukm1 0, iE the set-up's code.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
