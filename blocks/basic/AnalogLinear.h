// Integrators, second-order filters and first-order compensators of the basic library.
//
// All compute in double precision with the block period T (GetPeriod); time constants are
// taken over in OnParamChange where a class derives coefficients from them.
#pragma once

#include "blocks/XBlockClass.h"

// INTE: trapezoidal integrator with integral time ti, hold (RUN false), reset to y0 (R1)
// and flags for an output below ymin (LY) or above ymax (HY); the output is not limited.
class INTE : public XBlockClass<INTE> {
public:
    enum : XSHORT { IN_U, IN_RUN, IN_R1, IN_Y0, IN_TI, IN_YMIN, IN_YMAX };
    enum : XSHORT { OUT_Y, OUT_Q, OUT_LY, OUT_HY };
    enum : XSHORT { STAT_X, STAT_U0, STAT_CYCLE0 };
    XBLOCK_CLASS(INTE, In, Out, Stat);

    // Unless warm: x, y, u0 0, flags false; the first Main starts from y0.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SINT: integrator limited to ymin .. ymax that loads y0 in its first step after a cold
// start; trapezoid when ti > T, plain summation otherwise.
class SINT : public XBlockClass<SINT> {
public:
    enum : XSHORT { IN_U, IN_TI, IN_Y0, IN_YMAX, IN_YMIN };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_X, STAT_U0, STAT_CYCLE0 };
    XBLOCK_CLASS(SINT, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// LPF: second-order low-pass with unit static gain, bandwidth fb [Hz] (the -3 dB point) and
// damping xi, discretised by the bilinear substitution; ISSF starts it in the steady state
// of its first input. States: y1, y2, u1, u2, a0, a1, a2, b0, b1, b2, CYCLE0.
class LPF : public XBlockClass<LPF> {
public:
    enum : XSHORT { IN_U, IN_FB, IN_XI, IN_ISSF };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(LPF, In, Out, Stat);

    // Coefficients from fb (1e-6 .. 1/(10 T)) and xi (0 and above); -114 without a period.
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// BPF: second-order band-pass with unit gain at its peak frequency fm [Hz] and damping xi;
// the same states and cycle as LPF.
class BPF : public XBlockClass<BPF> {
public:
    enum : XSHORT { IN_U, IN_FM, IN_XI, IN_ISSF };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(BPF, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// LC: filtered derivative td s / (1 + s td / nd), discretised step-invariantly.
class LC : public XBlockClass<LC> {
public:
    enum : XSHORT { IN_U, IN_TD, IN_ND, IN_ISSF };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_A, STAT_Z0, STAT_CYCLE0 };
    XBLOCK_CLASS(LC, In, Out, Stat);

    // Pole a = exp(-T / tf), tf = td / nd (10 T when either is not positive), at least T.
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// LLC: lead-lag (1 + a tau s) / (1 + tau s), discretised step-invariantly.
class LLC : public XBlockClass<LLC> {
public:
    enum : XSHORT { IN_U, IN_TAU, IN_A, IN_ISSF };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_F, STAT_G, STAT_Z0, STAT_CYCLE0 };
    XBLOCK_CLASS(LLC, In, Out, Stat);

    // Pole f = exp(-T / tau) (tau at least T) and state gain g = (1 - f)(1 - a).
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
