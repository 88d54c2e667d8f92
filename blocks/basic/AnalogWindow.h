// Blocks over a sample ring B: window estimators DER and AVG, running statistics EVAR and
// MINMAX, and sample delays DEL, DELM and VDEL.
//
// The ring's capacity K comes with the configuration. Every block checks the ring's geometry
// in Init and in each Main (-209 or -213 when it cannot be used; see AnalogUtil.h) and keeps every
// read inside it; window and delay lengths are limited to what the ring holds. The fills of
// Init count in 32 bits, so rings of any size start. DER, AVG and EVAR keep running sums in
// two sets that run side by side: each step adds the new sample and drops the one leaving
// the window, and every few steps the set in use restarts from zero while the other, already
// complete, takes over, so a step costs the same whatever the window.
#pragma once

#include "blocks/XBlockClass.h"

// DER: least-squares line through the n + 1 newest samples: its slope y [1/s] and its value
// tp seconds ahead of the newest sample z; RDY once the sums in use cover a whole window.
class DER : public XBlockClass<DER> {
public:
    enum : XSHORT { IN_U, IN_RUN, IN_TP, IN_N };
    enum : XSHORT { OUT_Y, OUT_Z, OUT_RDY };
    enum : XSHORT {
        STAT_S1, STAT_SS1, STAT_S2, STAT_SS2, STAT_C1, STAT_C2,
        STAT_IS1, STAT_IS2, STAT_NSW, STAT_SW1
    };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(DER, In, Out, Stat, Arr);

    // n limited to 1 .. K - 2 and written back; the coefficients c1, c2. -114 without a
    // period.
    XSHORT OnParamChange() override;
    // Unless warm: the ring holds n + 1 zeros, the sums are empty.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// AVG: moving average of the last n samples.
class AVG : public XBlockClass<AVG> {
public:
    enum : XSHORT { IN_U, IN_N };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_S1, STAT_S2, STAT_IS1, STAT_IS2, STAT_NSW, STAT_SW1 };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(AVG, In, Out, Stat, Arr);

    // n limited to 1 .. K - 2 and written back.
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// EVAR: mean mu and population standard deviation si of the last n samples.
class EVAR : public XBlockClass<EVAR> {
public:
    enum : XSHORT { IN_U, IN_N };
    enum : XSHORT { OUT_MU, OUT_SI };
    enum : XSHORT {
        STAT_S11, STAT_S12, STAT_S21, STAT_S22, STAT_IS1, STAT_IS2, STAT_NSW, STAT_SW1
    };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(EVAR, In, Out, Stat, Arr);

    // n limited to 1 .. K - 2 and written back.
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// MINMAX: smallest and largest of the last n samples (at most the ring); R1 empties the
// ring; RDY once the ring holds n samples.
class MINMAX : public XBlockClass<MINMAX> {
public:
    enum : XSHORT { IN_U, IN_R1, IN_N };
    enum : XSHORT { OUT_YMIN, OUT_YMAX, OUT_RDY };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(MINMAX, In, Out, Arr);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// DEL: delay by n samples through the ring as a queue; y0 while the line fills after a
// reset (R1), RDY once it is full.
class DEL : public XBlockClass<DEL> {
public:
    enum : XSHORT { IN_U, IN_R1, IN_Y0, IN_N };
    enum : XSHORT { OUT_Y, OUT_RDY };
    enum : XSHORT { STAT_IS };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(DEL, In, Out, Stat, Arr);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// DELM: delay by del seconds, taken to the nearest whole number of samples n (0 .. K - 2).
class DELM : public XBlockClass<DELM> {
public:
    enum : XSHORT { IN_U, IN_DEL };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_N };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(DELM, In, Out, Stat, Arr);

    // n = round(del / T), at most K - 2; a negative or undefined del keeps the n in force.
    // -114 without a period.
    XSHORT OnParamChange() override;
    // Unless warm: the ring holds n zeros.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// VDEL: delay by d seconds, read in every step, interpolating linearly between the two
// neighbouring samples; the ring starts full of y0.
class VDEL : public XBlockClass<VDEL> {
public:
    enum : XSHORT { IN_U, IN_D, IN_Y0 };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_N };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(VDEL, In, Out, Stat, Arr);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
