// Expression, interpolation and relation blocks: a fixed formula with parameters.
//
// IEEE double arithmetic, evaluated in the order written (the library is compiled without
// floating-point contraction, so results are exact to the bit).
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the expression blocks share.
namespace expr {
constexpr _XII Signal(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0));
}
constexpr _XII Param(const XCHAR* pszName, double dDefault, XWORD wFlags = XIF_PARAM)
{
    return XInPin(pszName, wFlags, XTM_NUMERIC, XAVDefDouble(dDefault));
}
constexpr auto kU1U4 = XIns(Signal(u"u1"), Signal(u"u2"), Signal(u"u3"), Signal(u"u4"));
constexpr _XOI kY = XOutPin(u"y", XAVDefDouble(0.0));
}  // namespace expr

// EAS: y := a*u1 + b*u2 + c*u3 + d*u4 + y0, summed from left to right.
class EAS : public XBlockDef<EAS> {
public:
    static constexpr auto kIn =
        XIns(expr::kU1U4, expr::Param(u"a", 1.0), expr::Param(u"b", 1.0),
             expr::Param(u"c", 1.0), expr::Param(u"d", 1.0), expr::Param(u"y0", 0.0));
    static constexpr auto kOut = XOuts(expr::kY);
    static constexpr XClassDef kDef = {u"EAS", XLibClsid(0x411), 37229, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_U3 = XPin(kIn, u"u3"), IN_U4 = XPin(kIn, u"u4");
    static constexpr XSHORT IN_A = XPin(kIn, u"a"), IN_B = XPin(kIn, u"b");
    static constexpr XSHORT IN_C = XPin(kIn, u"c"), IN_D = XPin(kIn, u"d");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// EMD: y := (a*u1 + a0)(b*u2 + b0) / ((c*u3 + c0)(d*u4 + d0)); a zero denominator gives
// y := yerr and E.
class EMD : public XBlockDef<EMD> {
public:
    static constexpr auto kIn =
        XIns(expr::kU1U4, expr::Param(u"a", 1.0), expr::Param(u"a0", 0.0),
             expr::Param(u"b", 1.0), expr::Param(u"b0", 0.0), expr::Param(u"c", 1.0),
             expr::Param(u"c0", 0.0), expr::Param(u"d", 1.0), expr::Param(u"d0", 0.0),
             expr::Param(u"yerr", 1.0));
    static constexpr auto kOut = XOuts(expr::kY, XOutPin(u"E", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"EMD", XLibClsid(0x412), 37232, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_U3 = XPin(kIn, u"u3"), IN_U4 = XPin(kIn, u"u4");
    static constexpr XSHORT IN_A = XPin(kIn, u"a"), IN_A0 = XPin(kIn, u"a0");
    static constexpr XSHORT IN_B = XPin(kIn, u"b"), IN_B0 = XPin(kIn, u"b0");
    static constexpr XSHORT IN_C = XPin(kIn, u"c"), IN_C0 = XPin(kIn, u"c0");
    static constexpr XSHORT IN_D = XPin(kIn, u"d"), IN_D0 = XPin(kIn, u"d0");
    static constexpr XSHORT IN_YERR = XPin(kIn, u"yerr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");

    XSHORT Step();
};

// LIN: the straight line through (u1, y1) and (u2, y2), not clamped; y := k*u + q. The
// line is worked out when a point changes; u1 = u2 gives the identity line.
class LIN : public XBlockDef<LIN> {
public:
    static constexpr auto kIn = XIns(
        expr::Signal(u"u"), expr::Param(u"u1", 0.0, XIF_WATCHED_PARAM),
        expr::Param(u"y1", 0.0, XIF_WATCHED_PARAM), expr::Param(u"u2", 1.0, XIF_WATCHED_PARAM),
        expr::Param(u"y2", 1.0, XIF_WATCHED_PARAM));
    static constexpr auto kOut = XOuts(expr::kY);
    static constexpr auto kStat =
        XOuts(XOutPin(u"k", XAVDefDouble(0.0)), XOutPin(u"q", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"LIN", XLibClsid(0x413), 37267, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_U1 = XPin(kIn, u"u1");
    static constexpr XSHORT IN_Y1 = XPin(kIn, u"y1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_Y2 = XPin(kIn, u"y2");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_K = XPin(kStat, u"k"), STAT_Q = XPin(kStat, u"q");

    XSHORT Step();
    // k and q from the two points; returns 0.
    XSHORT OnParamChange() override;
};

// POL: polynomial of degree eight, a0 + a1*u + ... + a8*u^8, by Horner's scheme.
class POL : public XBlockDef<POL> {
public:
    static constexpr auto kIn =
        XIns(expr::Signal(u"u"), expr::Param(u"a0", 0.0), expr::Param(u"a1", 1.0),
             expr::Param(u"a2", 0.0), expr::Param(u"a3", 0.0), expr::Param(u"a4", 0.0),
             expr::Param(u"a5", 0.0), expr::Param(u"a6", 0.0), expr::Param(u"a7", 0.0),
             expr::Param(u"a8", 0.0));
    static constexpr auto kOut = XOuts(expr::kY);
    static constexpr XClassDef kDef = {u"POL", XLibClsid(0x414), 37390, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_A0 = XPinRun(kIn, u"a", 0, 9);
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// REL: the relation irel (1 ==, 2 !=, 3 <, 4 >, 5 <=, 6 >=) between u1 and u2; any other
// irel keeps Y. IEEE comparisons: with a NaN operand only != holds.
class REL : public XBlockDef<REL> {
public:
    static constexpr auto kIn =
        XIns(expr::Signal(u"u1"), expr::Signal(u"u2"),
             XInPinR(u"irel", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(1),
                     XEnumHelp(XHELP_NONE, 37083)));
    static constexpr auto kOut = XOuts(XOutPin(u"Y", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"REL", XLibClsid(0x419), 37402, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_IREL = XPin(kIn, u"irel");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");

    XSHORT Step();
};
