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
    static const _XCR s_EASRgs;
    static const XWORD s_wEASFlags;
    static const XLONG s_lEASHelp;
    static const _XII s_aEASInInit[];
    static const XSHORT s_nEASInCount;
    static const _XOI s_aEASOutInit[];
    static const XSHORT s_nEASOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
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
    static const _XCR s_EMDRgs;
    static const XWORD s_wEMDFlags;
    static const XLONG s_lEMDHelp;
    static const _XII s_aEMDInInit[];
    static const XSHORT s_nEMDInCount;
    static const _XOI s_aEMDOutInit[];
    static const XSHORT s_nEMDOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// LIN: the straight line through (u1, y1) and (u2, y2), not clamped; y := k*u + q. The
// line is worked out when a point changes; u1 = u2 gives the identity line.
class LIN : public XBlockClass<LIN> {
public:
    enum : XSHORT { IN_U = 0, IN_U1, IN_Y1, IN_U2, IN_Y2 };
    enum : XSHORT { OUT_Y = 0 };
    enum : XSHORT { STAT_K = 0, STAT_Q = 1 };
    static const _XCR s_LINRgs;
    static const XWORD s_wLINFlags;
    static const XLONG s_lLINHelp;
    static const _XII s_aLINInInit[];
    static const XSHORT s_nLINInCount;
    static const _XOI s_aLINOutInit[];
    static const XSHORT s_nLINOutCount;
    static const _XSI s_aLINStatInit[];
    static const XSHORT s_nLINStatCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
    // k and q from the two points; returns 0.
    XSHORT OnParamChange() override;
};

// POL: polynomial of degree eight, a0 + a1*u + ... + a8*u^8, by Horner's scheme.
class POL : public XBlockClass<POL> {
public:
    enum : XSHORT { IN_U = 0, IN_A0 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_POLRgs;
    static const XWORD s_wPOLFlags;
    static const XLONG s_lPOLHelp;
    static const _XII s_aPOLInInit[];
    static const XSHORT s_nPOLInCount;
    static const _XOI s_aPOLOutInit[];
    static const XSHORT s_nPOLOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// REL: the relation irel (1 ==, 2 !=, 3 <, 4 >, 5 <=, 6 >=) between u1 and u2; any other
// irel keeps Y. IEEE comparisons: with a NaN operand only != holds.
class REL : public XBlockClass<REL> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1, IN_IREL = 2 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_RELRgs;
    static const XWORD s_wRELFlags;
    static const XLONG s_lRELHelp;
    static const _XII s_aRELInInit[];
    static const XSHORT s_nRELInCount;
    static const _XOI s_aRELOutInit[];
    static const XSHORT s_nRELOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};
