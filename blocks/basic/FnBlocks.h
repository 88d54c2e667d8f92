// Function blocks FNX and FNXY: a standard mathematical function of one or two inputs,
// chosen by ifn. An argument outside the function's domain, a result that overflows, or an
// ifn that names no function gives y := yerr and E; Main still returns 0. ifn is read afresh
// in every step.
#pragma once

#include "blocks/XBlockClass.h"

// FNX: 1 acos, 2 asin, 3 atan, 4 ceil, 5 cos, 6 cosh, 7 exp, 8 exp10, 9 fabs, 10 floor,
// 11 log, 12 log10, 13 random, 14 sin, 15 sinh, 16 sqr, 17 sqrt, 18 srand, 19 tan, 20 tanh.
class FNX : public XBlockClass<FNX> {
public:
    enum : XSHORT { IN_U = 0, IN_IFN = 1, IN_YERR = 2 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    XBLOCK_CLASS(FNX, In, Out);

    XSHORT Main() override;
};

// FNXY: 1 atan2(u1, u2), 2 fmod(u1, u2), 3 pow(u1, u2).
class FNXY : public XBlockClass<FNXY> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1, IN_IFN = 2, IN_YERR = 3 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    XBLOCK_CLASS(FNXY, In, Out);

    XSHORT Main() override;
};
