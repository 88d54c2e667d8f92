// Expression, interpolation and relation blocks: a fixed formula with parameters.
//
// IEEE double arithmetic, evaluated in the order written (the library is compiled without
// floating-point contraction, so results are exact to the bit).
#pragma once

#include "blocks/XBlockClass.h"

// EAS: y := a*u1 + b*u2 + c*u3 + d*u4 + y0, summed from left to right.
class EAS : public XBlockClass<EAS> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2, IN_U3, IN_U4, IN_A, IN_B, IN_C, IN_D, IN_Y0 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(EAS, In, Out);

    XSHORT Main() override;
};

// EMD: y := (a*u1 + a0)(b*u2 + b0) / ((c*u3 + c0)(d*u4 + d0)); a zero denominator gives
// y := yerr and E.
class EMD : public XBlockClass<EMD> {
public:
    enum : XSHORT {
        IN_U1 = 0, IN_U2, IN_U3, IN_U4,
        IN_A, IN_A0, IN_B, IN_B0, IN_C, IN_C0, IN_D, IN_D0, IN_YERR
    };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    XBLOCK_CLASS(EMD, In, Out);

    XSHORT Main() override;
};

// LIN: the straight line through (u1, y1) and (u2, y2), not clamped; y := k*u + q. The
// line is worked out when a point changes; u1 = u2 gives the identity line.
class LIN : public XBlockClass<LIN> {
public:
    enum : XSHORT { IN_U = 0, IN_U1, IN_Y1, IN_U2, IN_Y2 };
    enum : XSHORT { OUT_Y = 0 };
    enum : XSHORT { STAT_K = 0, STAT_Q = 1 };
    XBLOCK_CLASS(LIN, In, Out, Stat);

    XSHORT Main() override;
    // k and q from the two points; returns 0.
    XSHORT OnParamChange() override;
};

// POL: polynomial of degree eight, a0 + a1*u + ... + a8*u^8, by Horner's scheme.
class POL : public XBlockClass<POL> {
public:
    enum : XSHORT { IN_U = 0, IN_A0 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(POL, In, Out);

    XSHORT Main() override;
};

// REL: the relation irel (1 ==, 2 !=, 3 <, 4 >, 5 <=, 6 >=) between u1 and u2; any other
// irel keeps Y. IEEE comparisons: with a NaN operand only != holds.
class REL : public XBlockClass<REL> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1, IN_IREL = 2 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(REL, In, Out);

    XSHORT Main() override;
};
