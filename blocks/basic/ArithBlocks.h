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
    static const _XCR s_RTOIRgs;
    static const XWORD s_wRTOIFlags;
    static const XLONG s_lRTOIHelp;
    static const _XII s_aRTOIInInit[];
    static const XSHORT s_nRTOIInCount;
    static const _XOI s_aRTOIOutInit[];
    static const XSHORT s_nRTOIOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// GAIN: y := k * u.
class GAIN : public XBlockClass<GAIN> {
public:
    enum : XSHORT { IN_U = 0, IN_K = 1 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_GAINRgs;
    static const XWORD s_wGAINFlags;
    static const XLONG s_lGAINHelp;
    static const _XII s_aGAINInInit[];
    static const XSHORT s_nGAINInCount;
    static const _XOI s_aGAINOutInit[];
    static const XSHORT s_nGAINOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// ADD: y := u1 + u2.
class ADD : public XBlockClass<ADD> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_ADDRgs;
    static const XWORD s_wADDFlags;
    static const XLONG s_lADDHelp;
    static const _XII s_aADDInInit[];
    static const XSHORT s_nADDInCount;
    static const _XOI s_aADDOutInit[];
    static const XSHORT s_nADDOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// ADDOCT: signed sum of eight inputs; bit k-1 of nl subtracts the k-th (bits 8 to 31
// of nl are ignored).
class ADDOCT : public XBlockClass<ADDOCT> {
public:
    enum : XSHORT { IN_U1 = 0, IN_NL = 8 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_ADDOCTRgs;
    static const XWORD s_wADDOCTFlags;
    static const XLONG s_lADDOCTHelp;
    static const _XII s_aADDOCTInInit[];
    static const XSHORT s_nADDOCTInCount;
    static const _XOI s_aADDOCTOutInit[];
    static const XSHORT s_nADDOCTOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// SUB: y := u1 - u2.
class SUB : public XBlockClass<SUB> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_SUBRgs;
    static const XWORD s_wSUBFlags;
    static const XLONG s_lSUBHelp;
    static const _XII s_aSUBInInit[];
    static const XSHORT s_nSUBInCount;
    static const _XOI s_aSUBOutInit[];
    static const XSHORT s_nSUBOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// MUL: y := u1 * u2.
class MUL : public XBlockClass<MUL> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_MULRgs;
    static const XWORD s_wMULFlags;
    static const XLONG s_lMULHelp;
    static const _XII s_aMULInInit[];
    static const XSHORT s_nMULInCount;
    static const _XOI s_aMULOutInit[];
    static const XSHORT s_nMULOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// DIV: y := u1 / u2; a zero divisor gives y := yerr and E.
class DIV : public XBlockClass<DIV> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1, IN_YERR = 2 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    static const _XCR s_DIVRgs;
    static const XWORD s_wDIVFlags;
    static const XLONG s_lDIVHelp;
    static const _XII s_aDIVInInit[];
    static const XSHORT s_nDIVInCount;
    static const _XOI s_aDIVOutInit[];
    static const XSHORT s_nDIVOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// ABS_: y := |u|, sgn := -1, 0 or 1 (a NaN gives 1).
class ABS_ : public XBlockClass<ABS_> {
public:
    enum : XSHORT { IN_U = 0 };
    enum : XSHORT { OUT_Y = 0, OUT_SGN = 1 };
    static const _XCR s_ABS_Rgs;
    static const XWORD s_wABS_Flags;
    static const XLONG s_lABS_Help;
    static const _XII s_aABS_InInit[];
    static const XSHORT s_nABS_InCount;
    static const _XOI s_aABS_OutInit[];
    static const XSHORT s_nABS_OutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// REC: y := 1 / u; a zero input gives y := yerr and E.
class REC : public XBlockClass<REC> {
public:
    enum : XSHORT { IN_U = 0, IN_YERR = 1 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    static const _XCR s_RECRgs;
    static const XWORD s_wRECFlags;
    static const XLONG s_lRECHelp;
    static const _XII s_aRECInInit[];
    static const XSHORT s_nRECInCount;
    static const _XOI s_aRECOutInit[];
    static const XSHORT s_nRECOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// SQR: y := u * u.
class SQR : public XBlockClass<SQR> {
public:
    enum : XSHORT { IN_U = 0 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_SQRRgs;
    static const XWORD s_wSQRFlags;
    static const XLONG s_lSQRHelp;
    static const _XII s_aSQRInInit[];
    static const XSHORT s_nSQRInCount;
    static const _XOI s_aSQROutInit[];
    static const XSHORT s_nSQROutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// SQRT_: y := the square root of u; a negative input gives y := yerr and E.
class SQRT_ : public XBlockClass<SQRT_> {
public:
    enum : XSHORT { IN_U = 0, IN_YERR = 1 };
    enum : XSHORT { OUT_Y = 0, OUT_E = 1 };
    static const _XCR s_SQRT_Rgs;
    static const XWORD s_wSQRT_Flags;
    static const XLONG s_lSQRT_Help;
    static const _XII s_aSQRT_InInit[];
    static const XSHORT s_nSQRT_InCount;
    static const _XOI s_aSQRT_OutInit[];
    static const XSHORT s_nSQRT_OutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// DIF_: y := u - u0, the change since the previous step; u0 := u.
class DIF_ : public XBlockClass<DIF_> {
public:
    enum : XSHORT { IN_U = 0 };
    enum : XSHORT { OUT_Y = 0 };
    enum : XSHORT { STAT_U0 = 0 };
    static const _XCR s_DIF_Rgs;
    static const XWORD s_wDIF_Flags;
    static const XLONG s_lDIF_Help;
    static const _XII s_aDIF_InInit[];
    static const XSHORT s_nDIF_InCount;
    static const _XOI s_aDIF_OutInit[];
    static const XSHORT s_nDIF_OutCount;
    static const _XSI s_aDIF_StatInit[];
    static const XSHORT s_nDIF_StatCount;
    static const XBlockClassInfo s_ClassInfo;

    // Unless warm, the previous input u0 starts at 0.0.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};
