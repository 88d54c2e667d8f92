// Basic arithmetic blocks: one double-precision result per step from their inputs.
//
// IEEE double arithmetic throughout; infinities and NaNs pass through as the arithmetic
// gives them. DIV, REC and SQRT_ do not fail on an undefined result: they put the
// substitute yerr on y and set E (a zero test compares equal to 0.0, so -0.0 is zero and a
// NaN is not).
#pragma once

#include "blocks/XBlockClass.h"

// RTOI: i := r rounded half away from zero, saturated to the Long range (NaN gives 0).
class RTOI : public XBlockClass<RTOI> {
public:
    enum : XSHORT { IN_R = 0 };
    enum : XSHORT { OUT_I = 0 };
    XBLOCK_CLASS(RTOI, In, Out);

    XSHORT Main() override;
};

// GAIN: y := k * u.
class GAIN : public XBlockClass<GAIN> {
public:
    enum : XSHORT { IN_U = 0, IN_K = 1 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(GAIN, In, Out);

    XSHORT Main() override;
};

// ADD: y := u1 + u2.
class ADD : public XBlockClass<ADD> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(ADD, In, Out);

    XSHORT Main() override;
};

// ADDOCT: signed sum of eight inputs; bit k-1 of nl subtracts the k-th (bits 8 to 31
// of nl are ignored).
class ADDOCT : public XBlockClass<ADDOCT> {
public:
    enum : XSHORT { IN_U1 = 0, IN_NL = 8 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(ADDOCT, In, Out);

    XSHORT Main() override;
};

// SUB: y := u1 - u2.
class SUB : public XBlockClass<SUB> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(SUB, In, Out);

    XSHORT Main() override;
};

// MUL: y := u1 * u2.
class MUL : public XBlockClass<MUL> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(MUL, In, Out);

    XSHORT Main() override;
};

// DIV: y := u1 / u2; a zero divisor gives y := yerr and E.
class DIV : public XBlockClass<DIV> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1, IN_YERR = 2 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    XBLOCK_CLASS(DIV, In, Out);

    XSHORT Main() override;
};

// ABS_: y := |u|, sgn := -1, 0 or 1 (a NaN gives 1).
class ABS_ : public XBlockClass<ABS_> {
public:
    enum : XSHORT { IN_U = 0 };
    enum : XSHORT { OUT_Y = 0, OUT_SGN = 1 };
    XBLOCK_CLASS(ABS_, In, Out);

    XSHORT Main() override;
};

// REC: y := 1 / u; a zero input gives y := yerr and E.
class REC : public XBlockClass<REC> {
public:
    enum : XSHORT { IN_U = 0, IN_YERR = 1 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    XBLOCK_CLASS(REC, In, Out);

    XSHORT Main() override;
};

// SQR: y := u * u.
class SQR : public XBlockClass<SQR> {
public:
    enum : XSHORT { IN_U = 0 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(SQR, In, Out);

    XSHORT Main() override;
};

// SQRT_: y := the square root of u; a negative input gives y := yerr and E.
class SQRT_ : public XBlockClass<SQRT_> {
public:
    enum : XSHORT { IN_U = 0, IN_YERR = 1 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    XBLOCK_CLASS(SQRT_, In, Out);

    XSHORT Main() override;
};

// DIF_: y := u - u0, the change since the previous step; u0 := u.
class DIF_ : public XBlockClass<DIF_> {
public:
    enum : XSHORT { IN_U = 0 };
    enum : XSHORT { OUT_Y = 0 };
    enum : XSHORT { STAT_U0 = 0 };
    XBLOCK_CLASS(DIF_, In, Out, Stat);

    // Unless warm, the previous input u0 starts at 0.0.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
