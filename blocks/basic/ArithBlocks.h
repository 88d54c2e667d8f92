// Basic arithmetic blocks: one double-precision result per step from their inputs.
//
// IEEE double arithmetic throughout; infinities and NaNs pass through as the arithmetic
// gives them. DIV, REC and SQRT_ do not fail on an undefined result: they put the
// substitute yerr on y and set E (a zero test compares equal to 0.0, so -0.0 is zero and a
// NaN is not).
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the arithmetic blocks share.
namespace arith {
constexpr _XII kU = XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0));
constexpr auto kU1U2 = XIns(XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
                            XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)));
constexpr _XII kYerr = XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0));
constexpr _XOI kY = XOutPin(u"y", XAVDefDouble(0.0));
// y and the error flag E of a result that can be undefined.
constexpr auto kYE = XOuts(kY, XOutPin(u"E", XAVDefBool(0)));
}  // namespace arith

// RTOI: i := r rounded half away from zero, saturated to the Long range (NaN gives 0).
class RTOI : public XBlockDef<RTOI> {
public:
    static constexpr auto kIn = XIns(XInPin(u"r", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(XOutPin(u"i", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"RTOI", XLibClsid(0x407), 37414, kLibMath, 0};
    static constexpr XSHORT IN_R = XPin(kIn, u"r");
    static constexpr XSHORT OUT_I = XPin(kOut, u"i");

    XSHORT Step();
};

// GAIN: y := k * u.
class GAIN : public XBlockDef<GAIN> {
public:
    static constexpr auto kIn =
        XIns(arith::kU, XInPin(u"k", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(arith::kY);
    static constexpr XClassDef kDef = {u"GAIN", XLibClsid(0x408), 37241, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_K = XPin(kIn, u"k");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// ADD, SUB, MUL: y := u1 op u2.
class ADD : public XBlockDef<ADD> {
public:
    static constexpr auto kIn = arith::kU1U2;
    static constexpr auto kOut = XOuts(arith::kY);
    static constexpr XClassDef kDef = {u"ADD", XLibClsid(0x409), 37186, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

class SUB : public XBlockDef<SUB> {
public:
    static constexpr auto kIn = arith::kU1U2;
    static constexpr auto kOut = XOuts(arith::kY);
    static constexpr XClassDef kDef = {u"SUB", XLibClsid(0x40A), 37447, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

class MUL : public XBlockDef<MUL> {
public:
    static constexpr auto kIn = arith::kU1U2;
    static constexpr auto kOut = XOuts(arith::kY);
    static constexpr XClassDef kDef = {u"MUL", XLibClsid(0x40B), 37364, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// ADDOCT: signed sum of eight inputs; bit k-1 of nl subtracts the k-th (bits 8 to 31
// of nl are ignored).
class ADDOCT : public XBlockDef<ADDOCT> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u5", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u6", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u7", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u8", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"nl", XIF_PARAM | XIF_BITSET, XTM_INTEGER, XAVDefLong(0)));
    static constexpr auto kOut = XOuts(arith::kY);
    static constexpr XClassDef kDef = {u"ADDOCT", XLibClsid(0x41E), 37187, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPinRun(kIn, u"u", 1, 8), IN_NL = XPin(kIn, u"nl");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// DIV: y := u1 / u2; a zero divisor gives y := yerr and E.
class DIV : public XBlockDef<DIV> {
public:
    static constexpr auto kIn = XIns(arith::kU1U2, arith::kYerr);
    static constexpr auto kOut = arith::kYE;
    static constexpr XClassDef kDef = {u"DIV", XLibClsid(0x40C), 37227, kLibMath, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2"),
                            IN_YERR = XPin(kIn, u"yerr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");

    XSHORT Step();
};

// ABS_: y := |u|, sgn := -1, 0 or 1 (a NaN gives 1).
class ABS_ : public XBlockDef<ABS_> {
public:
    static constexpr auto kIn = XIns(arith::kU);
    static constexpr auto kOut = XOuts(arith::kY, XOutPin(u"sgn", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"ABS_", XLibClsid(0x40D), 37184, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_SGN = XPin(kOut, u"sgn");

    XSHORT Step();
};

// REC: y := 1 / u; a zero input gives y := yerr and E.
class REC : public XBlockDef<REC> {
public:
    static constexpr auto kIn = XIns(arith::kU, arith::kYerr);
    static constexpr auto kOut = arith::kYE;
    static constexpr XClassDef kDef = {u"REC", XLibClsid(0x40E), 37401, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_YERR = XPin(kIn, u"yerr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");

    XSHORT Step();
};

// SQR: y := u * u.
class SQR : public XBlockDef<SQR> {
public:
    static constexpr auto kIn = XIns(arith::kU);
    static constexpr auto kOut = XOuts(arith::kY);
    static constexpr XClassDef kDef = {u"SQR", XLibClsid(0x40F), 37442, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// SQRT_: y := the square root of u; a negative input gives y := yerr and E.
class SQRT_ : public XBlockDef<SQRT_> {
public:
    static constexpr auto kIn = XIns(arith::kU, arith::kYerr);
    static constexpr auto kOut = arith::kYE;
    static constexpr XClassDef kDef = {u"SQRT_", XLibClsid(0x410), 37443, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_YERR = XPin(kIn, u"yerr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");

    XSHORT Step();
};

// DIF_: y := u - u0, the change since the previous step; u0 := u.
class DIF_ : public XBlockDef<DIF_> {
public:
    static constexpr auto kIn = XIns(arith::kU);
    static constexpr auto kOut = XOuts(arith::kY);
    static constexpr auto kStat = XOuts(XOutPin(u"u0", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"DIF_", XLibClsid(0x475), 37226, kLibMath, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"u0");

    // Unless warm, the previous input u0 starts at 0.0.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
