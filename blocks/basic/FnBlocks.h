// Function blocks FNX and FNXY: a standard mathematical function of one or two inputs,
// chosen by ifn. An argument outside the function's domain, a result that overflows, or an
// ifn that names no function gives y := yerr and E; Main still returns 0. ifn is read afresh
// in every step.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the function blocks share.
namespace fn {
constexpr _XII kYerr = XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0));
constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0)), XOutPin(u"E", XAVDefBool(0)));
constexpr _XII NumIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0));
}
}  // namespace fn

// FNX: 1 acos, 2 asin, 3 atan, 4 ceil, 5 cos, 6 cosh, 7 exp, 8 exp10, 9 fabs, 10 floor,
// 11 log, 12 log10, 13 random, 14 sin, 15 sinh, 16 sqr, 17 sqrt, 18 srand, 19 tan, 20 tanh.
class FNX : public XBlockDef<FNX> {
public:
    static constexpr auto kIn =
        XIns(fn::NumIn(u"u"),
             XInPinR(u"ifn", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 20, XAVDefLong(1),
                     XEnumHelp(XHELP_NONE, 37047)),
             fn::kYerr);
    static constexpr auto kOut = fn::kOut;
    static constexpr XClassDef kDef = {u"FNX", XLibClsid(0x415), 37237, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_IFN = XPin(kIn, u"ifn");
    static constexpr XSHORT IN_YERR = XPin(kIn, u"yerr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");

    XSHORT Step();
};

// FNXY: 1 atan2(u1, u2), 2 fmod(u1, u2), 3 pow(u1, u2).
class FNXY : public XBlockDef<FNXY> {
public:
    static constexpr auto kIn =
        XIns(fn::NumIn(u"u1"), fn::NumIn(u"u2"),
             XInPinR(u"ifn", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1),
                     XEnumHelp(XHELP_NONE, 37048)),
             fn::kYerr);
    static constexpr auto kOut = fn::kOut;
    static constexpr XClassDef kDef = {u"FNXY", XLibClsid(0x416), 37238, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_IFN = XPin(kIn, u"ifn"), IN_YERR = XPin(kIn, u"yerr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");

    XSHORT Step();
};
