// Integrators, second-order filters and first-order compensators of the basic library.
//
// All compute in double precision with the block period T (GetPeriod); time constants are
// taken over in OnParamChange where a class derives coefficients from them.
#pragma once

#include "BasicLib.h"
#include "BasicPins.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace linear {
// States of the integrators: the integral, the previous input and the first-step mark.
constexpr auto kIntegratorStates = XOuts(bpins::RealOut(u"x"), bpins::RealOut(u"u0"),
                                         bpins::kCycle0);
// States of the second-order filters: the two previous outputs and inputs, the difference
// equation's coefficients and the first-step mark.
constexpr auto kBiquadStates = XOuts(
    bpins::RealOut(u"y1"),
    bpins::RealOut(u"y2"),
    bpins::RealOut(u"u1"),
    bpins::RealOut(u"u2"),
    bpins::RealOut(u"a0"),
    bpins::RealOut(u"a1"),
    bpins::RealOut(u"a2"),
    bpins::RealOut(u"b0"),
    bpins::RealOut(u"b1"),
    bpins::RealOut(u"b2"),
    bpins::kCycle0);
}  // namespace linear

// INTE: trapezoidal integrator with integral time ti, hold (RUN false), reset to y0 (R1)
// and flags for an output below ymin (LY) or above ymax (HY); the output is not limited.
class INTE : public XBlockDef<INTE> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        bpins::kRun,
        bpins::kR1,
        bpins::SigIn(u"y0"),
        bpins::SigIn(u"ti"),
        XInPin(u"ymin", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"ymax", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY,
        bpins::BitOut(u"Q"),
        bpins::BitOut(u"LY"),
        bpins::BitOut(u"HY"));
    static constexpr auto kStat = linear::kIntegratorStates;
    static constexpr XClassDef kDef = {u"INTE", XLibClsid(0x436), 37259, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_RUN = XPin(kIn, u"RUN");
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT IN_TI = XPin(kIn, u"ti");
    static constexpr XSHORT IN_YMIN = XPin(kIn, u"ymin");
    static constexpr XSHORT IN_YMAX = XPin(kIn, u"ymax");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_Q = XPin(kOut, u"Q");
    static constexpr XSHORT OUT_LY = XPin(kOut, u"LY");
    static constexpr XSHORT OUT_HY = XPin(kOut, u"HY");
    static constexpr XSHORT STAT_X = XPin(kStat, u"x");
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"u0");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    // Unless warm: x, y, u0 0, flags false; the first Main starts from y0.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SINT: integrator limited to ymin .. ymax that loads y0 in its first step after a cold
// start; trapezoid when ti > T, plain summation otherwise.
class SINT : public XBlockDef<SINT> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"ti", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"ymax", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"ymin", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = linear::kIntegratorStates;
    static constexpr XClassDef kDef = {u"SINT", XLibClsid(0x481), 37436, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_TI = XPin(kIn, u"ti");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT IN_YMAX = XPin(kIn, u"ymax");
    static constexpr XSHORT IN_YMIN = XPin(kIn, u"ymin");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_X = XPin(kStat, u"x");
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"u0");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// LPF: second-order low-pass with unit static gain, bandwidth fb [Hz] (the -3 dB point) and
// damping xi, discretised by the bilinear substitution; ISSF starts it in the steady state
// of its first input. States: y1, y2, u1, u2, a0, a1, a2, b0, b1, b2, CYCLE0.
class LPF : public XBlockDef<LPF> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"fb", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"xi", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.707)),
        bpins::kIssf);
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = linear::kBiquadStates;
    static constexpr XClassDef kDef = {u"LPF", XLibClsid(0x444), 37270, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_FB = XPin(kIn, u"fb");
    static constexpr XSHORT IN_XI = XPin(kIn, u"xi");
    static constexpr XSHORT IN_ISSF = XPin(kIn, u"ISSF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    // Coefficients from fb (1e-6 .. 1/(10 T)) and xi (0 and above); -114 without a period.
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// BPF: second-order band-pass with unit gain at its peak frequency fm [Hz] and damping xi;
// the same states and cycle as LPF.
class BPF : public XBlockDef<BPF> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"fm", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"xi", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.707)),
        bpins::kIssf);
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = linear::kBiquadStates;
    static constexpr XClassDef kDef = {u"BPF", XLibClsid(0x445), 37209, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_FM = XPin(kIn, u"fm");
    static constexpr XSHORT IN_XI = XPin(kIn, u"xi");
    static constexpr XSHORT IN_ISSF = XPin(kIn, u"ISSF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// LC: filtered derivative td s / (1 + s td / nd), discretised step-invariantly.
class LC : public XBlockDef<LC> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"td", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"nd", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(10.0)),
        bpins::kIssf);
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"a"),
        bpins::RealOut(u"z0"),
        bpins::kCycle0);
    static constexpr XClassDef kDef = {u"LC", XLibClsid(0x480), 37266, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_TD = XPin(kIn, u"td");
    static constexpr XSHORT IN_ND = XPin(kIn, u"nd");
    static constexpr XSHORT IN_ISSF = XPin(kIn, u"ISSF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_A = XPin(kStat, u"a");
    static constexpr XSHORT STAT_Z0 = XPin(kStat, u"z0");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    // Pole a = exp(-T / tf), tf = td / nd (10 T when either is not positive), at least T.
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// LLC: lead-lag (1 + a tau s) / (1 + tau s), discretised step-invariantly.
class LLC : public XBlockDef<LLC> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"tau", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"a", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        bpins::kIssf);
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"f"),
        bpins::RealOut(u"g"),
        bpins::RealOut(u"z0"),
        bpins::kCycle0);
    static constexpr XClassDef kDef = {u"LLC", XLibClsid(0x47A), 37268, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_TAU = XPin(kIn, u"tau");
    static constexpr XSHORT IN_A = XPin(kIn, u"a");
    static constexpr XSHORT IN_ISSF = XPin(kIn, u"ISSF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_F = XPin(kStat, u"f");
    static constexpr XSHORT STAT_G = XPin(kStat, u"g");
    static constexpr XSHORT STAT_Z0 = XPin(kStat, u"z0");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    // Pole f = exp(-T / tau) (tau at least T) and state gain g = (1 - f)(1 - a).
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
