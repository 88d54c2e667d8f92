// SMHCC, the sliding-mode heating/cooling controller (REG group). Once every ipwmc periods it
// averages the sliding variable s = pv'' + 2 xi om pv' + om^2 (pv - sp) over the cycle and
// puts out +uk_p (heating) when s < 0, -uk_m (cooling) when s > 0. The two amplitudes adapt
// from cycle to cycle by the pattern of sign changes of s; a third-order observer (Tustin
// discretisation, bandwidth beta / T) gives pv's derivatives every tick. Manual mode passes
// hv through within the amplitude limits; mve is mv through a first-order filter.
#pragma once

#include "PidPins.h"

// Runs an observer on every tick and a switching control law once per cycle, linked through the
// state pins. OnParamChange prepares the observer, averaging and filter coefficients that the
// other methods read back, so it has to succeed before Step can give meaningful results. Step
// filters pv, adds the error and the two derivatives to running sums, and at the end of the cycle
// hands those sums to ControlStep before clearing them. ControlStep forms the sliding variable
// from the means, moves the heating and cooling amplitudes with Adapt and Limit, and passes the
// result to the shared smhcc functions.
class SMHCC : public XBlockDef<SMHCC> {
public:
    // OnParamChange folds the watched parameters into stored coefficients, while hilim_p, hilim_m,
    // u0_p, u0_m and sp_dif are read directly where they are used. An ipwmc below 1 counts as one
    // tick, and tauf = 0 selects a fixed filter factor of exp(-0.01), about 0.99.
    static constexpr auto kIn = XIns(
        pidpins::Sig(u"sp", 37584), pidpins::Sig(u"pv", 37585), pidpins::Sig(u"hv", 37587),
        pidpins::Bit(u"MAN", 37588),
        XInPin(u"ipwmc", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(100), 37631),
        pidpins::Par(u"xi", XIF_WATCHED_PARAM, 1.0, 37632),
        pidpins::Par(u"om", XIF_WATCHED_PARAM, 0.01, 37633),
        pidpins::Par(u"taup", XIF_WATCHED_PARAM, 700.0, 37634),
        pidpins::Par(u"taum", XIF_WATCHED_PARAM, 400.0, 37635),
        pidpins::Par(u"beta", XIF_WATCHED_PARAM, 0.01, 37636),
        pidpins::Par(u"hilim_p", XIF_PARAM, 1.0, 37637),
        pidpins::Par(u"hilim_m", XIF_PARAM, 1.0, 37638),
        pidpins::Par(u"u0_p", XIF_PARAM, 1.0, 37639), pidpins::Par(u"u0_m", XIF_PARAM, 1.0, 37640),
        pidpins::Par(u"sp_dif", XIF_PARAM, 10.0, 37641),
        pidpins::Par(u"tauf", XIF_WATCHED_PARAM, 400.0, 37642));
    // Step writes de as sp - pv, the opposite sign of the error it sums, and refreshes t_pv, t_dpv
    // and t_d2pv from the observer on each accepted tick.
    static constexpr auto kOut =
        XOuts(pidpins::D(u"mv", 37599), pidpins::D(u"mve", 37643), pidpins::D(u"de", 37601),
              pidpins::B(u"SAT", 37569), pidpins::L(u"isv", 37644), pidpins::D(u"t_ukp", 37645),
              pidpins::D(u"t_ukm", 37646), pidpins::D(u"t_sk", 37647), pidpins::D(u"t_pv", 37648),
              pidpins::D(u"t_dpv", 37649), pidpins::D(u"t_d2pv", 37650));
    // The states ek, dek and d2ek serve two purposes: Step stores the observer outputs there, with
    // ek holding filtered pv, and on a control tick ControlStep overwrites them with cycle means,
    // where ek is the mean of pv - sp.
    static constexpr auto kStat = XOuts(
        pidpins::D(u"tcyc"), pidpins::D(u"const_P"), pidpins::D(u"const_I"), pidpins::D(u"uk_p"),
        pidpins::D(u"uk_m"), pidpins::D(u"ukm1_p"), pidpins::D(u"ukm1_m"), pidpins::D(u"dup"),
        pidpins::D(u"dum"), pidpins::D(u"ek"), pidpins::D(u"ekm1"), pidpins::D(u"ekm2"),
        pidpins::D(u"dek"), pidpins::D(u"d2ek"), pidpins::D(u"eks"), pidpins::D(u"deks"),
        pidpins::D(u"d2eks"), pidpins::D(u"sk"), pidpins::D(u"skm1"), pidpins::D(u"skm2"),
        pidpins::D(u"vk"), pidpins::D(u"vkm1"), pidpins::D(u"vkm2"), pidpins::D(u"vkm3"),
        pidpins::D(u"q0"), pidpins::D(u"q1"), pidpins::D(u"q2"), pidpins::D(u"q3"),
        pidpins::D(u"p00"), pidpins::D(u"p01"), pidpins::D(u"p02"), pidpins::D(u"p03"),
        pidpins::D(u"p10"), pidpins::D(u"p11"), pidpins::D(u"p12"), pidpins::D(u"p13"),
        pidpins::D(u"p20"), pidpins::D(u"p21"), pidpins::D(u"p22"), pidpins::D(u"p23"),
        pidpins::D(u"ap"), pidpins::D(u"am"), pidpins::D(u"sp0"), pidpins::D(u"mve_tmp"),
        pidpins::D(u"af"), pidpins::D(u"bf"), pidpins::L(u"iper"), pidpins::L(u"ism_rgm"),
        pidpins::L(u"idel"), pidpins::L(u"idup"), pidpins::L(u"idum"), pidpins::B(u"MAN0"),
        pidpins::L(u"isv_sgn"), pidpins::B(u"CYCLE0"));
    static constexpr XClassDef kDef = {u"SMHCC", XLibClsid(0x489), 37438, kLibReg, 0};

    static constexpr XSHORT IN_SP = XPin(kIn, u"sp"), IN_PV = XPin(kIn, u"pv"),
                            IN_HV = XPin(kIn, u"hv"), IN_MAN = XPin(kIn, u"MAN"),
                            IN_IPWMC = XPin(kIn, u"ipwmc"), IN_XI = XPin(kIn, u"xi"),
                            IN_OM = XPin(kIn, u"om"), IN_TAUP = XPin(kIn, u"taup"),
                            IN_TAUM = XPin(kIn, u"taum"), IN_BETA = XPin(kIn, u"beta"),
                            IN_HILIM_P = XPin(kIn, u"hilim_p"), IN_HILIM_M = XPin(kIn, u"hilim_m"),
                            IN_U0_P = XPin(kIn, u"u0_p"), IN_U0_M = XPin(kIn, u"u0_m"),
                            IN_SP_DIF = XPin(kIn, u"sp_dif"), IN_TAUF = XPin(kIn, u"tauf");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_MVE = XPin(kOut, u"mve"),
                            OUT_DE = XPin(kOut, u"de"), OUT_SAT = XPin(kOut, u"SAT"),
                            OUT_ISV = XPin(kOut, u"isv"), OUT_T_UKP = XPin(kOut, u"t_ukp"),
                            OUT_T_UKM = XPin(kOut, u"t_ukm"), OUT_T_SK = XPin(kOut, u"t_sk"),
                            OUT_T_PV = XPin(kOut, u"t_pv"), OUT_T_DPV = XPin(kOut, u"t_dpv"),
                            OUT_T_D2PV = XPin(kOut, u"t_d2pv");
    // ST_IPER counts from 1, so with ipwmc = 100 the law runs on the hundredth accepted tick and
    // the count returns to 1. ST_CYCLE0 makes the first accepted tick after a cold start load the
    // observer delays from pv.
    static constexpr XSHORT ST_TCYC = XPin(kStat, u"tcyc"), ST_CONST_P = XPin(kStat, u"const_P"),
                            ST_CONST_I = XPin(kStat, u"const_I"), ST_UK_P = XPin(kStat, u"uk_p"),
                            ST_UK_M = XPin(kStat, u"uk_m"), ST_UKM1_P = XPin(kStat, u"ukm1_p"),
                            ST_UKM1_M = XPin(kStat, u"ukm1_m"), ST_EK = XPin(kStat, u"ek"),
                            ST_EKM1 = XPin(kStat, u"ekm1"), ST_EKM2 = XPin(kStat, u"ekm2"),
                            ST_DEK = XPin(kStat, u"dek"), ST_D2EK = XPin(kStat, u"d2ek"),
                            ST_EKS = XPin(kStat, u"eks"), ST_DEKS = XPin(kStat, u"deks"),
                            ST_D2EKS = XPin(kStat, u"d2eks"), ST_SK = XPin(kStat, u"sk"),
                            ST_SKM1 = XPin(kStat, u"skm1"), ST_SKM2 = XPin(kStat, u"skm2"),
                            ST_VK = XPin(kStat, u"vk"), ST_VKM1 = XPin(kStat, u"vkm1"),
                            ST_Q1 = XPin(kStat, u"q1"), ST_P00 = XPin(kStat, u"p00"),
                            ST_AP = XPin(kStat, u"ap"), ST_AM = XPin(kStat, u"am"),
                            ST_SP0 = XPin(kStat, u"sp0"), ST_MVE_TMP = XPin(kStat, u"mve_tmp"),
                            ST_AF = XPin(kStat, u"af"), ST_BF = XPin(kStat, u"bf"),
                            ST_IPER = XPin(kStat, u"iper"), ST_ISM_RGM = XPin(kStat, u"ism_rgm"),
                            ST_IDEL = XPin(kStat, u"idel"), ST_IDUP = XPin(kStat, u"idup"),
                            ST_IDUM = XPin(kStat, u"idum"), ST_MAN0 = XPin(kStat, u"MAN0"),
                            ST_ISV_SGN = XPin(kStat, u"isv_sgn"),
                            ST_CYCLE0 = XPin(kStat, u"CYCLE0");
    // q1..q3, p00..p23 and vk..vkm3 stand in order: the observer reaches them by offset.
    static_assert(XPin(kStat, u"q3") == ST_Q1 + 2 && XPin(kStat, u"p23") == ST_P00 + 11 &&
                  XPin(kStat, u"vkm3") == ST_VK + 3);

    // Computes and checks the whole set before storing any of it, so a rejected beta or time
    // constant leaves the previous coefficients intact. The pv numerator and the denominator both
    // sum to 8 beta^3 / D, which gives a constant pv unit gain, and the derivative numerators sum
    // to zero. With a cycle of 10 s and taup = 700 s, the heating step ap is 1 - exp(-10/700),
    // about 0.0142.
    XSHORT OnParamChange() override;
    // Sets sp0 to 0, so a first setpoint further from zero than sp_dif, such as 50 against 10,
    // counts as a jump in the first control step and reloads the u0 amplitudes.
    XSHORT Start(XBYTE bWarm);
    // A sample refused by SampleFinite returns before the observer and the tick count, so it
    // neither enters the sums nor advances the cycle.
    XSHORT Step();

private:
    // Takes the cycle sums and their divisor n, which CycleTicks keeps at 1 or more. The older
    // sliding values shift before the new one is stored, in manual mode too, so the regime logic
    // has a current history on return to automatic. In regime 2 with a previous heating of 0.015,
    // at or below the 0.02 threshold, heating becomes 0 and cooling starts to rise.
    void ControlStep(double sp, double eks, double deks, double d2eks, double n);
    // May leave uk below zero, so Limit has to follow: from 0.01 with a step of 0.014, direction
    // -1 gives -0.004 and direction 1 gives 0.034.
    static void Adapt(XLONG idir, double ukm1, double step, double& uk);
    // Sets bSat but does not clear it; the caller clears it once before limiting both amplitudes,
    // so either one can raise the flag.
    static void Limit(double& uk, double hilim, bool& bSat);
};
