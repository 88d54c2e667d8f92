// Integer and bit blocks: a 16-entry byte table, a switch of two integers, bitwise
// operations and shifts, and bit multiplexers and demultiplexers, on signed 32-bit integers.
//
// Shift counts are the lowest 8 bits of the given value (0..255); a count of 32 or more
// shifts every bit out. Shifts and negation are computed on unsigned 32-bit values, so they
// wrap around as two's complement without undefined behaviour.
#pragma once

#include "common/XArrPins.h"
#include "BasicLib.h"
#include "LogicBlocks.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the integer and bit blocks share.
namespace intbits {
using logic::BoolIn;
using logic::BoolOut;
constexpr _XII LongIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0));
}
constexpr _XII kShift = XInPinR(u"shift", XIF_PARAM, XTM_INTEGER, 0, 31, XAVDefLong(0));
constexpr auto kI1I2 = XIns(LongIn(u"i1"), LongIn(u"i2"));
constexpr _XOI kN = XOutPin(u"n", XAVDefLong(0));
constexpr auto kU0U7 = XIns(BoolIn(u"U0"), BoolIn(u"U1"), BoolIn(u"U2"), BoolIn(u"U3"),
                            BoolIn(u"U4"), BoolIn(u"U5"), BoolIn(u"U6"), BoolIn(u"U7"));
constexpr auto kU8U15 = XIns(BoolIn(u"U8"), BoolIn(u"U9"), BoolIn(u"U10"), BoolIn(u"U11"),
                             BoolIn(u"U12"), BoolIn(u"U13"), BoolIn(u"U14"), BoolIn(u"U15"));
constexpr auto kY0Y3 = XOuts(BoolOut(u"Y0"), BoolOut(u"Y1"), BoolOut(u"Y2"), BoolOut(u"Y3"));
constexpr auto kY4Y7 = XOuts(BoolOut(u"Y4"), BoolOut(u"Y5"), BoolOut(u"Y6"), BoolOut(u"Y7"));
constexpr auto kY8Y15 = XOuts(BoolOut(u"Y8"), BoolOut(u"Y9"), BoolOut(u"Y10"), BoolOut(u"Y11"),
                              BoolOut(u"Y12"), BoolOut(u"Y13"), BoolOut(u"Y14"), BoolOut(u"Y15"));
constexpr _XOI kIy = XOutPin(u"iy", XAVDefLong(0));
// Entries of ITOI's table.
constexpr XLONG kTableSize = 16;
}  // namespace intbits

// ITOI: maps 0..15 (k, or the binary digits U0..U3 when BINF) through the byte table fktab:
// nk := the entry, Y0..Y3 := its binary digits when it is 0..15. A k outside 0..15 keeps nk.
class ITOI : public XBlockDef<ITOI> {
public:
    static constexpr auto kIn = XIns(
        intbits::LongIn(u"k"), intbits::BoolIn(u"U0"), intbits::BoolIn(u"U1"),
        intbits::BoolIn(u"U2"), intbits::BoolIn(u"U3"),
        XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)));
    static constexpr auto kOut = XOuts(XOutPin(u"nk", XAVDefLong(0)), intbits::kY0Y3);
    static constexpr auto kArr =
        XArrs(XArrPin(u"fktab", XAF_PARAM_TABLE, XAV_BYTE, intbits::kTableSize,
                      u"[0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15]"));
    static constexpr XClassDef kDef = {u"ITOI", XLibClsid(0x49F), 37264, kLibLogic, 0};
    static constexpr XSHORT IN_K = XPin(kIn, u"k"), IN_U0 = XPinRun(kIn, u"U", 0, 4);
    static constexpr XSHORT IN_BINF = XPin(kIn, u"BINF");
    static constexpr XSHORT OUT_NK = XPin(kOut, u"nk"), OUT_Y0 = XPinRun(kOut, u"Y", 0, 4);
    static constexpr XSHORT ARR_FKTAB = XPin(kArr, u"fktab");

    // The table must hold 16 bytes: -209 for another element type, -213 when it is shorter.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// ISSW: n := i2 when SW, else i1.
class ISSW : public XBlockDef<ISSW> {
public:
    static constexpr auto kIn = XIns(intbits::kI1I2, intbits::BoolIn(u"SW"));
    static constexpr auto kOut = XOuts(intbits::kN);
    static constexpr XClassDef kDef = {u"ISSW", XLibClsid(0x4A2), 37262, kLibLogic, 0};
    static constexpr XSHORT IN_I1 = XPin(kIn, u"i1"), IN_I2 = XPin(kIn, u"i2");
    static constexpr XSHORT IN_SW = XPin(kIn, u"SW");
    static constexpr XSHORT OUT_N = XPin(kOut, u"n");

    // Unless warm, n := 0.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// BITOP: n := the operation iop on i1 and i2: 1 NOT, 2 OR, 3 AND, 4 XOR, 5 shift left,
// 6 arithmetic shift right, 7..9 two's complement as byte, word, long, 10 logical shift
// right. Any other iop returns -105 and keeps n.
class BITOP : public XBlockDef<BITOP> {
public:
    static constexpr auto kIn =
        XIns(intbits::kI1I2, XInPinR(u"iop", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 9,
                                     XAVDefLong(1), XEnumHelp(XHELP_NONE, XHELP_NONE)));
    static constexpr auto kOut = XOuts(intbits::kN);
    static constexpr XClassDef kDef = {u"BITOP", XLibClsid(0x4A4), 37206, kLibLogic, 0};
    static constexpr XSHORT IN_I1 = XPin(kIn, u"i1"), IN_I2 = XPin(kIn, u"i2");
    static constexpr XSHORT IN_IOP = XPin(kIn, u"iop");
    static constexpr XSHORT OUT_N = XPin(kOut, u"n");

    XSHORT Step();
};

// Bit multiplexer: iy := the sum of 2^i over the true Ui (N inputs), shifted left by shift.
template <class D, int N>
class XBitMuxBlock : public XBlockDef<D> {
public:
    static constexpr XSHORT IN_U0 = XPinRun(D::kIn, u"U", 0, N);
    static constexpr XSHORT IN_SHIFT = XPin(D::kIn, u"shift");
    static constexpr XSHORT OUT_IY = XPin(D::kOut, u"iy");

    XSHORT Step();
};

// Bit demultiplexer: Yi := bit i of iu shifted right arithmetically by shift (N outputs).
template <class D, int N>
class XBitDemuxBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = XIns(intbits::LongIn(u"iu"), intbits::kShift);
    static constexpr XSHORT IN_IU = XPin(kIn, u"iu"), IN_SHIFT = XPin(kIn, u"shift");
    static constexpr XSHORT OUT_Y0 = XPinRun(D::kOut, u"Y", 0, N);

    XSHORT Step();
};

// BMOCT: 8 inputs.
class BMOCT : public XBitMuxBlock<BMOCT, 8> {
public:
    static constexpr auto kIn = XIns(intbits::kU0U7, intbits::kShift);
    static constexpr auto kOut = XOuts(intbits::kIy);
    static constexpr XClassDef kDef = {u"BMOCT", XLibClsid(0x4A5), 37208, kLibLogic, 0};
};

// BMHEXD: 16 inputs.
class BMHEXD : public XBitMuxBlock<BMHEXD, 16> {
public:
    static constexpr auto kIn = XIns(intbits::kU0U7, intbits::kU8U15, intbits::kShift);
    static constexpr auto kOut = XOuts(intbits::kIy);
    static constexpr XClassDef kDef = {u"BMHEXD", XLibClsid(0x4A7), 37207, kLibLogic, 0};
};

// BDOCT: 8 outputs.
class BDOCT : public XBitDemuxBlock<BDOCT, 8> {
public:
    static constexpr auto kOut = XOuts(intbits::kY0Y3, intbits::kY4Y7);
    static constexpr XClassDef kDef = {u"BDOCT", XLibClsid(0x4A6), 37203, kLibLogic, 0};
};

// BDHEXD: 16 outputs.
class BDHEXD : public XBitDemuxBlock<BDHEXD, 16> {
public:
    static constexpr auto kOut = XOuts(intbits::kY0Y3, intbits::kY4Y7, intbits::kY8Y15);
    static constexpr XClassDef kDef = {u"BDHEXD", XLibClsid(0x4A8), 37202, kLibLogic, 0};
};
