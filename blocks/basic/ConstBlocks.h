// Constant blocks: put a configured value on their output at every step.
#pragma once

#include "blocks/XBlockClass.h"

// CNB: Boolean constant; Y := YCN.
class CNB : public XBlockClass<CNB> {
public:
    enum : XSHORT { IN_YCN = 0 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(CNB, In, Out);

    XSHORT Main() override;
};

// CNI: 32-bit integer constant; iy := icn.
class CNI : public XBlockClass<CNI> {
public:
    enum : XSHORT { IN_ICN = 0 };
    enum : XSHORT { OUT_IY = 0 };
    XBLOCK_CLASS(CNI, In, Out);

    XSHORT Main() override;
};

// CNE: the number of an option chosen from a list; iy := the leading number of the
// option text yenum (pupstr, the list, is for the tools only).
class CNE : public XBlockClass<CNE> {
public:
    enum : XSHORT { IN_YENUM = 0, IN_PUPSTR = 1 };
    enum : XSHORT { OUT_IY = 0 };
    enum : XSHORT { STAT_YCN = 0 };
    XBLOCK_CLASS(CNE, In, Out, Stat);

    XSHORT Main() override;
    // ycn := the leading decimal number of yenum; 0 when the text begins with no number,
    // is null or holds a number outside the 32-bit range. Returns 0.
    XSHORT OnParamChange() override;
};

// CNR: floating-point constant; y := ycn.
class CNR : public XBlockClass<CNR> {
public:
    enum : XSHORT { IN_YCN = 0 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(CNR, In, Out);

    XSHORT Main() override;
};

