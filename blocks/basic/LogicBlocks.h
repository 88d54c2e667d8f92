// Logic gates and flip-flops: Boolean outputs from the present inputs, and the stored state
// of the two flip-flops.
#pragma once

#include "blocks/XBlockClass.h"

// NOT_: Y := not U.
class NOT_ : public XBlockClass<NOT_> {
public:
    enum : XSHORT { IN_U = 0 };
    enum : XSHORT { OUT_Y = 0 };
    XBLOCK_CLASS(NOT_, In, Out);

    XSHORT Main() override;
};

// OR_: Y := U1 or U2, NY := not Y.
class OR_ : public XBlockClass<OR_> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0, OUT_NY = 1 };
    XBLOCK_CLASS(OR_, In, Out);

    XSHORT Main() override;
};

// AND_: Y := U1 and U2, NY := not Y.
class AND_ : public XBlockClass<AND_> {
public:
    enum : XSHORT { IN_U1 = 0, IN_U2 = 1 };
    enum : XSHORT { OUT_Y = 0, OUT_NY = 1 };
    XBLOCK_CLASS(AND_, In, Out);

    XSHORT Main() override;
};

// OROCT: Y := the logical sum of U1..U8, the inputs whose bit of nl is set negated (bits 8
// to 31 of nl ignored); NY := not Y.
class OROCT : public XBlockClass<OROCT> {
public:
    enum : XSHORT { IN_U1 = 0, IN_NL = 8 };
    enum : XSHORT { OUT_Y = 0, OUT_NY = 1 };
    XBLOCK_CLASS(OROCT, In, Out);

    // Unless warm, Y false and NY true.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// ANDOCT: Y := the logical product of the same terms as OROCT; NY := not Y.
class ANDOCT : public XBlockClass<ANDOCT> {
public:
    enum : XSHORT { IN_U1 = 0, IN_NL = 8 };
    enum : XSHORT { OUT_Y = 0, OUT_NY = 1 };
    XBLOCK_CLASS(ANDOCT, In, Out);

    // Unless warm, Y false and NY true.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// RS: flip-flop with dominant reset: S sets SQ, then R1 clears it; Q := SQ, NQ := not SQ.
class RS : public XBlockClass<RS> {
public:
    enum : XSHORT { IN_S = 0, IN_R1 = 1 };
    enum : XSHORT { OUT_Q = 0, OUT_NQ = 1 };
    enum : XSHORT { STAT_SQ = 0 };
    XBLOCK_CLASS(RS, In, Out, Stat);

    // Unless warm, SQ false (the outputs follow in the next Main).
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SR: flip-flop with dominant set: R clears SQ, then S1 sets it; Q := SQ, NQ := not SQ.
class SR : public XBlockClass<SR> {
public:
    enum : XSHORT { IN_S1 = 0, IN_R = 1 };
    enum : XSHORT { OUT_Q = 0, OUT_NQ = 1 };
    enum : XSHORT { STAT_SQ = 0 };
    XBLOCK_CLASS(SR, In, Out, Stat);

    // Unless warm, SQ false (the outputs follow in the next Main).
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
