// Integer arithmetic blocks: IDIV, IMOD, IADD, ISUB and IMUL in the value type vtype selects
// (2 Byte, 3 Short, 4 Long, 5 Word, 6 DWord, 10 Large).
//
// The operands are read from the first bytes of the pins' value fields at the type's width
// and signedness, and n is written into the first bytes of its value field at that width;
// the rest of n's value and every type word stay as they are. Nothing traps: the arithmetic
// runs on 64-bit unsigned words (exact results in 128 bits where saturation needs them), so
// overflow wraps and the minimum divided by -1 gives the minimum with a remainder of 0.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the integer arithmetic blocks share.
namespace intarith {
// Pin flag of a parameter that fixes a type at Init: the runtime refuses a client's write.
constexpr XWORD kFixedAtInit = 0x1000;
// i1, i2 and vtype, the first three inputs of every class.
constexpr auto kOperands = XIns(
    XInPin(u"i1", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPin(u"i2", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    XInPinR(u"vtype", kFixedAtInit | XIF_PARAM | XIF_ENUM, XTM_INTEGER, 2, 6, XAVDefLong(4),
            XEnumHelp(XHELP_NONE, 37045)));
// IDIV, IMOD: the substitute result of a zero divisor.
constexpr auto kDivIn = XIns(kOperands, XInPin(u"nerr", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)));
// IADD, ISUB, IMUL: saturation at the type's bounds.
constexpr auto kArithIn = XIns(kOperands, XInPin(u"SAT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
constexpr auto kOut = XOuts(XOutPin(u"n", XAVDefLong(0)), XOutPin(u"E", XAVDefBool(0)));
}  // namespace intarith

// Pin indexes and cycle of the division family (IDIV, IMOD).
template <class D>
class XIntDivBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = intarith::kDivIn;
    static constexpr auto kOut = intarith::kOut;
    static constexpr XSHORT IN_I1 = XPin(kIn, u"i1"), IN_I2 = XPin(kIn, u"i2");
    static constexpr XSHORT IN_VTYPE = XPin(kIn, u"vtype"), IN_NERR = XPin(kIn, u"nerr");
    static constexpr XSHORT OUT_N = XPin(kOut, u"n"), OUT_E = XPin(kOut, u"E");
};

// Pin indexes of the saturating family (IADD, ISUB, IMUL).
template <class D>
class XIntArithBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = intarith::kArithIn;
    static constexpr auto kOut = intarith::kOut;
    static constexpr XSHORT IN_I1 = XPin(kIn, u"i1"), IN_I2 = XPin(kIn, u"i2");
    static constexpr XSHORT IN_VTYPE = XPin(kIn, u"vtype"), IN_SAT = XPin(kIn, u"SAT");
    static constexpr XSHORT OUT_N = XPin(kOut, u"n"), OUT_E = XPin(kOut, u"E");
};

// IDIV: n := i1 / i2 truncated toward zero; a zero divisor gives n := nerr and E.
class IDIV : public XIntDivBlock<IDIV> {
public:
    static constexpr XClassDef kDef = {u"IDIV", XLibClsid(0x417), 37251, kLibMath, 0};
    XSHORT Step();
};

// IMOD: n := the remainder of i1 / i2 (sign of i1); a zero divisor gives n := nerr and E.
class IMOD : public XIntDivBlock<IMOD> {
public:
    static constexpr XClassDef kDef = {u"IMOD", XLibClsid(0x418), 37252, kLibMath, 0};
    XSHORT Step();
};

// IADD: n := i1 + i2, wrapping, or with SAT held at the type's bounds with E.
class IADD : public XIntArithBlock<IADD> {
public:
    static constexpr XClassDef kDef = {u"IADD", XLibClsid(0x41B), 37250, kLibMath, 0};
    XSHORT Step();
};

// ISUB: n := i1 - i2, as IADD.
class ISUB : public XIntArithBlock<ISUB> {
public:
    static constexpr XClassDef kDef = {u"ISUB", XLibClsid(0x41C), 37263, kLibMath, 0};
    XSHORT Step();
};

// IMUL: n := i1 * i2, as IADD; with Large a product of magnitude 2^63 or more is marked,
// also when it equals the minimum exactly.
class IMUL : public XIntArithBlock<IMUL> {
public:
    static constexpr XClassDef kDef = {u"IMUL", XLibClsid(0x41D), 37253, kLibMath, 0};
    XSHORT Step();
};
