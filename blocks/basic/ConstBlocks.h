// Constant blocks: put a configured value on their output at every step.
#pragma once

#include "blocks/XBlockClass.h"

// CNB: Boolean constant; Y := YCN.
class CNB : public XBlockClass<CNB> {
public:
    enum : XSHORT { IN_YCN = 0 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_CNBRgs;
    static const XWORD s_wCNBFlags;
    static const XLONG s_lCNBHelp;
    static const _XII s_aCNBInInit[];
    static const XSHORT s_nCNBInCount;
    static const _XOI s_aCNBOutInit[];
    static const XSHORT s_nCNBOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// CNI: 32-bit integer constant; iy := icn.
class CNI : public XBlockClass<CNI> {
public:
    enum : XSHORT { IN_ICN = 0 };
    enum : XSHORT { OUT_IY = 0 };
    static const _XCR s_CNIRgs;
    static const XWORD s_wCNIFlags;
    static const XLONG s_lCNIHelp;
    static const _XII s_aCNIInInit[];
    static const XSHORT s_nCNIInCount;
    static const _XOI s_aCNIOutInit[];
    static const XSHORT s_nCNIOutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

// CNE: the number of an option chosen from a list; iy := the leading number of the
// option text yenum (pupstr, the list, is for the tools only).
class CNE : public XBlockClass<CNE> {
public:
    enum : XSHORT { IN_YENUM = 0, IN_PUPSTR = 1 };
    enum : XSHORT { OUT_IY = 0 };
    enum : XSHORT { STAT_YCN = 0 };
    static const _XCR s_CNERgs;
    static const XWORD s_wCNEFlags;
    static const XLONG s_lCNEHelp;
    static const _XII s_aCNEInInit[];
    static const XSHORT s_nCNEInCount;
    static const _XOI s_aCNEOutInit[];
    static const XSHORT s_nCNEOutCount;
    static const _XSI s_aCNEStatInit[];
    static const XSHORT s_nCNEStatCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
    // ycn := the leading decimal number of yenum; 0 when the text begins with no number,
    // is null or holds a number outside the 32-bit range. Returns 0.
    XSHORT OnParamChange() override;
};

// CNR: floating-point constant; y := ycn.
class CNR : public XBlockClass<CNR> {
public:
    enum : XSHORT { IN_YCN = 0 };
    enum : XSHORT { OUT_Y = 0 };
    static const _XCR s_CNRRgs;
    static const XWORD s_wCNRFlags;
    static const XLONG s_lCNRHelp;
    static const _XII s_aCNRInInit[];
    static const XSHORT s_nCNRInCount;
    static const _XOI s_aCNROutInit[];
    static const XSHORT s_nCNROutCount;
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    XSHORT Exit() override;
};

