// Integer and bit blocks: a 16-entry byte table, a switch of two integers, bitwise
// operations and shifts, and bit multiplexers and demultiplexers, on signed 32-bit integers.
//
// Shift counts are the lowest 8 bits of the given value (0..255); a count of 32 or more
// shifts every bit out. Shifts and negation are computed on unsigned 32-bit values, so they
// wrap around as two's complement without undefined behaviour.
#pragma once

#include "blocks/XBlockClass.h"

// ITOI: maps 0..15 (k, or the binary digits U0..U3 when BINF) through the byte table fktab:
// nk := the entry, Y0..Y3 := its binary digits when it is 0..15. A k outside 0..15 keeps nk.
class ITOI : public XBlockClass<ITOI> {
public:
    enum : XSHORT { IN_K = 0, IN_U0, IN_U1, IN_U2, IN_U3, IN_BINF };
    enum : XSHORT { OUT_NK = 0, OUT_Y0 };
    enum : XSHORT { ARR_FKTAB = 0 };
    XBLOCK_CLASS(ITOI, In, Out, Arr);

    // The table must hold 16 bytes: -209 for another element type, -213 when it is shorter.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// ISSW: n := i2 when SW, else i1.
class ISSW : public XBlockClass<ISSW> {
public:
    enum : XSHORT { IN_I1 = 0, IN_I2, IN_SW };
    enum : XSHORT { OUT_N = 0 };
    XBLOCK_CLASS(ISSW, In, Out);

    // Unless warm, n := 0.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// BITOP: n := the operation iop on i1 and i2: 1 NOT, 2 OR, 3 AND, 4 XOR, 5 shift left,
// 6 arithmetic shift right, 7..9 two's complement as byte, word, long, 10 logical shift
// right. Any other iop returns -105 and keeps n.
class BITOP : public XBlockClass<BITOP> {
public:
    enum : XSHORT { IN_I1 = 0, IN_I2, IN_IOP };
    enum : XSHORT { OUT_N = 0 };
    XBLOCK_CLASS(BITOP, In, Out);

    XSHORT Main() override;
};

// BMOCT: iy := the sum of 2^i over the true Ui (8 inputs), shifted left by shift.
class BMOCT : public XBlockClass<BMOCT> {
public:
    enum : XSHORT { IN_U0 = 0, IN_SHIFT = 8 };
    enum : XSHORT { OUT_IY = 0 };
    XBLOCK_CLASS(BMOCT, In, Out);

    XSHORT Main() override;
};

// BMHEXD: BMOCT with 16 inputs.
class BMHEXD : public XBlockClass<BMHEXD> {
public:
    enum : XSHORT { IN_U0 = 0, IN_SHIFT = 16 };
    enum : XSHORT { OUT_IY = 0 };
    XBLOCK_CLASS(BMHEXD, In, Out);

    XSHORT Main() override;
};

// BDOCT: Yi := bit i of iu shifted right arithmetically by shift (8 outputs).
class BDOCT : public XBlockClass<BDOCT> {
public:
    enum : XSHORT { IN_IU = 0, IN_SHIFT = 1 };
    enum : XSHORT { OUT_Y0 = 0 };
    XBLOCK_CLASS(BDOCT, In, Out);

    XSHORT Main() override;
};

// BDHEXD: BDOCT with 16 outputs.
class BDHEXD : public XBlockClass<BDHEXD> {
public:
    enum : XSHORT { IN_IU = 0, IN_SHIFT = 1 };
    enum : XSHORT { OUT_Y0 = 0 };
    XBLOCK_CLASS(BDHEXD, In, Out);

    XSHORT Main() override;
};
