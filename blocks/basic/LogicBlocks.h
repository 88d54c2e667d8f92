// Logic gates and flip-flops: Boolean outputs from the present inputs, and the stored state
// of the two flip-flops.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the gates and flip-flops share.
namespace logic {
constexpr _XII BoolIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0));
}
constexpr _XOI BoolOut(const XCHAR* pszName) { return XOutPin(pszName, XAVDefBool(0)); }
constexpr auto kU1U2 = XIns(BoolIn(u"U1"), BoolIn(u"U2"));
// Y and its complement NY of the gates.
constexpr auto kGateOut = XOuts(BoolOut(u"Y"), BoolOut(u"NY"));
// U1..U8 and the negation mask nl of the octal gates.
constexpr auto kOctalIn = XIns(BoolIn(u"U1"), BoolIn(u"U2"), BoolIn(u"U3"), BoolIn(u"U4"),
                               BoolIn(u"U5"), BoolIn(u"U6"), BoolIn(u"U7"), BoolIn(u"U8"),
                               XInPin(u"nl", XIF_PARAM | XIF_BITSET, XTM_INTEGER, XAVDefLong(0)));
// Q, NQ and the stored state SQ of the flip-flops.
constexpr auto kFlipFlopOut = XOuts(BoolOut(u"Q"), BoolOut(u"NQ"));
constexpr auto kFlipFlopStat = XOuts(BoolOut(u"SQ"));
}  // namespace logic

// NOT_: Y := not U.
class NOT_ : public XBlockDef<NOT_> {
public:
    static constexpr auto kIn = XIns(logic::BoolIn(u"U"));
    static constexpr auto kOut = XOuts(logic::BoolOut(u"Y"));
    static constexpr XClassDef kDef = {u"NOT_", XLibClsid(0x49A), 37366, kLibLogic, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"U");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");

    XSHORT Step();
};

// Pins of the two-input gates (OR_, AND_).
template <class D>
class XGate2Block : public XBlockDef<D> {
public:
    static constexpr auto kIn = logic::kU1U2;
    static constexpr auto kOut = logic::kGateOut;
    static constexpr XSHORT IN_U1 = XPin(kIn, u"U1"), IN_U2 = XPin(kIn, u"U2");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y"), OUT_NY = XPin(kOut, u"NY");
};

// OR_: Y := U1 or U2, NY := not Y.
class OR_ : public XGate2Block<OR_> {
public:
    static constexpr XClassDef kDef = {u"OR_", XLibClsid(0x49B), 37368, kLibLogic, 0};
    XSHORT Step();
};

// AND_: Y := U1 and U2, NY := not Y.
class AND_ : public XGate2Block<AND_> {
public:
    static constexpr XClassDef kDef = {u"AND_", XLibClsid(0x49C), 37193, kLibLogic, 0};
    XSHORT Step();
};

// Pins of the octal gates (OROCT, ANDOCT); unless warm, Init sets Y false and NY true.
template <class D>
class XGate8Block : public XBlockDef<D> {
public:
    static constexpr auto kIn = logic::kOctalIn;
    static constexpr auto kOut = logic::kGateOut;
    static constexpr XSHORT IN_U1 = XPinRun(kIn, u"U", 1, 8), IN_NL = XPin(kIn, u"nl");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y"), OUT_NY = XPin(kOut, u"NY");

    XSHORT Start(XBYTE bWarm);
};

// OROCT: Y := the logical sum of U1..U8, the inputs whose bit of nl is set negated (bits 8
// to 31 of nl ignored); NY := not Y.
class OROCT : public XGate8Block<OROCT> {
public:
    static constexpr XClassDef kDef = {u"OROCT", XLibClsid(0x4AB), 37369, kLibLogic, 0};
    XSHORT Step();
};

// ANDOCT: Y := the logical product of the same terms as OROCT; NY := not Y.
class ANDOCT : public XGate8Block<ANDOCT> {
public:
    static constexpr XClassDef kDef = {u"ANDOCT", XLibClsid(0x4AA), 37194, kLibLogic, 0};
    XSHORT Step();
};

// RS: flip-flop with dominant reset: S sets SQ, then R1 clears it; Q := SQ, NQ := not SQ.
// Unless warm, Init clears SQ (the outputs follow in the next Main).
class RS : public XBlockDef<RS> {
public:
    static constexpr auto kIn = XIns(logic::BoolIn(u"S"), logic::BoolIn(u"R1"));
    static constexpr auto kOut = logic::kFlipFlopOut;
    static constexpr auto kStat = logic::kFlipFlopStat;
    static constexpr XClassDef kDef = {u"RS", XLibClsid(0x49D), 37413, kLibLogic, 0};
    static constexpr XSHORT IN_S = XPin(kIn, u"S"), IN_R1 = XPin(kIn, u"R1");
    static constexpr XSHORT OUT_Q = XPin(kOut, u"Q"), OUT_NQ = XPin(kOut, u"NQ");
    static constexpr XSHORT STAT_SQ = XPin(kStat, u"SQ");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SR: flip-flop with dominant set: R clears SQ, then S1 sets it; Q := SQ, NQ := not SQ.
// Unless warm, Init clears SQ (the outputs follow in the next Main).
class SR : public XBlockDef<SR> {
public:
    static constexpr auto kIn = XIns(logic::BoolIn(u"S1"), logic::BoolIn(u"R"));
    static constexpr auto kOut = logic::kFlipFlopOut;
    static constexpr auto kStat = logic::kFlipFlopStat;
    static constexpr XClassDef kDef = {u"SR", XLibClsid(0x49E), 37444, kLibLogic, 0};
    static constexpr XSHORT IN_S1 = XPin(kIn, u"S1"), IN_R = XPin(kIn, u"R");
    static constexpr XSHORT OUT_Q = XPin(kOut, u"Q"), OUT_NQ = XPin(kOut, u"NQ");
    static constexpr XSHORT STAT_SQ = XPin(kStat, u"SQ");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
