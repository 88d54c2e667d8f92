// Integer arithmetic blocks: IDIV, IMOD, IADD, ISUB and IMUL in the value type vtype selects
// (2 Byte, 3 Short, 4 Long, 5 Word, 6 DWord, 10 Large).
//
// The operands are read from the first bytes of the pins' value fields at the type's width
// and signedness, and n is written into the first bytes of its value field at that width;
// the rest of n's value and every type word stay as they are. Nothing traps: the arithmetic
// runs on 64-bit unsigned words (exact results in 128 bits where saturation needs them), so
// overflow wraps and the minimum divided by -1 gives the minimum with a remainder of 0.
#pragma once

#include "blocks/XBlockClass.h"

// IDIV: n := i1 / i2 truncated toward zero; a zero divisor gives n := nerr and E.
class IDIV : public XBlockClass<IDIV> {
public:
    enum : XSHORT { IN_I1 = 0, IN_I2 = 1, IN_VTYPE = 2, IN_NERR = 3 };
    enum : XSHORT { OUT_N = 0, OUT_E = 1 };
    XBLOCK_CLASS(IDIV, In, Out);

    XSHORT Main() override;
};

// IMOD: n := the remainder of i1 / i2 (sign of i1); a zero divisor gives n := nerr and E.
class IMOD : public XBlockClass<IMOD> {
public:
    enum : XSHORT { IN_I1 = 0, IN_I2 = 1, IN_VTYPE = 2, IN_NERR = 3 };
    enum : XSHORT { OUT_N = 0, OUT_E = 1 };
    XBLOCK_CLASS(IMOD, In, Out);

    XSHORT Main() override;
};

// IADD: n := i1 + i2, wrapping, or with SAT held at the type's bounds with E.
class IADD : public XBlockClass<IADD> {
public:
    enum : XSHORT { IN_I1 = 0, IN_I2 = 1, IN_VTYPE = 2, IN_SAT = 3 };
    enum : XSHORT { OUT_N = 0, OUT_E = 1 };
    XBLOCK_CLASS(IADD, In, Out);

    XSHORT Main() override;
};

// ISUB: n := i1 - i2, as IADD.
class ISUB : public XBlockClass<ISUB> {
public:
    enum : XSHORT { IN_I1 = 0, IN_I2 = 1, IN_VTYPE = 2, IN_SAT = 3 };
    enum : XSHORT { OUT_N = 0, OUT_E = 1 };
    XBLOCK_CLASS(ISUB, In, Out);

    XSHORT Main() override;
};

// IMUL: n := i1 * i2, as IADD; with Large a product of magnitude 2^63 or more is marked,
// also when it equals the minimum exactly.
class IMUL : public XBlockClass<IMUL> {
public:
    enum : XSHORT { IN_I1 = 0, IN_I2 = 1, IN_VTYPE = 2, IN_SAT = 3 };
    enum : XSHORT { OUT_N = 0, OUT_E = 1 };
    XBLOCK_CLASS(IMUL, In, Out);

    XSHORT Main() override;
};
