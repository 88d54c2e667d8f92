// Selectors and switches of the basic library: SEL, SELQUAD, SELOCT, SELHEXD and SELU pick
// one of 4, 8 or 16 inputs by an index iSW or by bit selectors (BINF); SWU, SSW and SWR
// switch between two inputs, SWR with a limited rate after each switch.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// SEL: one of u1 .. u4 by iSW (0 .. 3) or by SW1 (weight 2) and SW2 (weight 1); an iSW out
// of range keeps y and returns 0.
class SEL : public XBlockDef<SEL> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"SW1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW2", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"SEL", XLibClsid(0x441), 37422, kLibAnalog, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1");
    static constexpr XSHORT IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_U3 = XPin(kIn, u"u3");
    static constexpr XSHORT IN_U4 = XPin(kIn, u"u4");
    static constexpr XSHORT IN_ISW = XPin(kIn, u"iSW");
    static constexpr XSHORT IN_SW1 = XPin(kIn, u"SW1");
    static constexpr XSHORT IN_SW2 = XPin(kIn, u"SW2");
    static constexpr XSHORT IN_BINF = XPin(kIn, u"BINF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SELQUAD: one of u0 .. u3 by iSW or by SW0 (1) and SW1 (2); an iSW out of range keeps y
// and returns -1.
class SELQUAD : public XBlockDef<SELQUAD> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u0", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"SW0", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"SELQUAD", XLibClsid(0x44D), 37425, kLibAnalog, 0};
    static constexpr XSHORT IN_U0 = XPin(kIn, u"u0");
    static constexpr XSHORT IN_ISW = XPin(kIn, u"iSW");
    static constexpr XSHORT IN_SW0 = XPin(kIn, u"SW0");
    static constexpr XSHORT IN_SW1 = XPin(kIn, u"SW1");
    static constexpr XSHORT IN_BINF = XPin(kIn, u"BINF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SELOCT: one of u0 .. u7 by iSW or by SW0 (1), SW1 (2), SW2 (4); out of range -1.
class SELOCT : public XBlockDef<SELOCT> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u0", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u5", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u6", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u7", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"SW0", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW2", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"SELOCT", XLibClsid(0x44B), 37424, kLibAnalog, 0};
    static constexpr XSHORT IN_U0 = XPin(kIn, u"u0");
    static constexpr XSHORT IN_ISW = XPin(kIn, u"iSW");
    static constexpr XSHORT IN_SW0 = XPin(kIn, u"SW0");
    static constexpr XSHORT IN_SW1 = XPin(kIn, u"SW1");
    static constexpr XSHORT IN_SW2 = XPin(kIn, u"SW2");
    static constexpr XSHORT IN_BINF = XPin(kIn, u"BINF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SELHEXD: one of u0 .. u15 by iSW or by SW0 (1) .. SW3 (8); out of range -1.
class SELHEXD : public XBlockDef<SELHEXD> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u0", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u5", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u6", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u7", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u8", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u9", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u10", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u11", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u12", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u13", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u14", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u15", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"SW0", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW2", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW3", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"SELHEXD", XLibClsid(0x44C), 37423, kLibAnalog, 0};
    static constexpr XSHORT IN_U0 = XPin(kIn, u"u0");
    static constexpr XSHORT IN_ISW = XPin(kIn, u"iSW");
    static constexpr XSHORT IN_SW0 = XPin(kIn, u"SW0");
    static constexpr XSHORT IN_SW1 = XPin(kIn, u"SW1");
    static constexpr XSHORT IN_SW2 = XPin(kIn, u"SW2");
    static constexpr XSHORT IN_SW3 = XPin(kIn, u"SW3");
    static constexpr XSHORT IN_BINF = XPin(kIn, u"BINF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SELU: as SEL, and U1 .. U4 true for every input that is not selected (all true when iSW
// is out of range); resets nothing in Init.
class SELU : public XBlockDef<SELU> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"SW1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"SW2", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)),
        XOutPin(u"U1", XAVDefBool(0)),
        XOutPin(u"U2", XAVDefBool(0)),
        XOutPin(u"U3", XAVDefBool(0)),
        XOutPin(u"U4", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"SELU", XLibClsid(0x46E), 37426, kLibReg, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1");
    static constexpr XSHORT IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_U3 = XPin(kIn, u"u3");
    static constexpr XSHORT IN_U4 = XPin(kIn, u"u4");
    static constexpr XSHORT IN_ISW = XPin(kIn, u"iSW");
    static constexpr XSHORT IN_SW1 = XPin(kIn, u"SW1");
    static constexpr XSHORT IN_SW2 = XPin(kIn, u"SW2");
    static constexpr XSHORT IN_BINF = XPin(kIn, u"BINF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_U1 = XPin(kOut, u"U1");
    static constexpr XSHORT OUT_U2 = XPin(kOut, u"U2");
    static constexpr XSHORT OUT_U3 = XPin(kOut, u"U3");
    static constexpr XSHORT OUT_U4 = XPin(kOut, u"U4");

    XSHORT Step();
};

// SWU: uo while any of OR1 .. OR4 is true, else uc.
class SWU : public XBlockDef<SWU> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"uc", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"uo", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"OR1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"OR2", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"OR3", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"OR4", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"SWU", XLibClsid(0x46B), 37450, kLibReg, 0};
    static constexpr XSHORT IN_UC = XPin(kIn, u"uc");
    static constexpr XSHORT IN_UO = XPin(kIn, u"uo");
    static constexpr XSHORT IN_OR1 = XPin(kIn, u"OR1");
    static constexpr XSHORT IN_OR2 = XPin(kIn, u"OR2");
    static constexpr XSHORT IN_OR3 = XPin(kIn, u"OR3");
    static constexpr XSHORT IN_OR4 = XPin(kIn, u"OR4");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// SSW: u2 while SW is true, else u1; y 0 after a cold start.
class SSW : public XBlockDef<SSW> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"SW", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"SSW", XLibClsid(0x46C), 37446, kLibAnalog, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1");
    static constexpr XSHORT IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_SW = XPin(kIn, u"SW");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SWR: switches between u1 (SW false) and u2 (SW true); after a switch the output ramps
// towards the new input by at most T / t1 or T / t2 per step, then follows it.
class SWR : public XBlockDef<SWR> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"SW", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"t1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"t2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"delta1", XAVDefDouble(0.0)),
        XOutPin(u"delta2", XAVDefDouble(0.0)),
        XOutPin(u"x0", XAVDefDouble(0.0)),
        XOutPin(u"SW0", XAVDefBool(0)),
        XOutPin(u"SWF", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"SWR", XLibClsid(0x440), 37449, kLibAnalog, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1");
    static constexpr XSHORT IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_SW = XPin(kIn, u"SW");
    static constexpr XSHORT IN_T1 = XPin(kIn, u"t1");
    static constexpr XSHORT IN_T2 = XPin(kIn, u"t2");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_DELTA1 = XPin(kStat, u"delta1");
    static constexpr XSHORT STAT_DELTA2 = XPin(kStat, u"delta2");
    static constexpr XSHORT STAT_X0 = XPin(kStat, u"x0");
    static constexpr XSHORT STAT_SW0 = XPin(kStat, u"SW0");
    static constexpr XSHORT STAT_SWF = XPin(kStat, u"SWF");

    // Steps per direction: T / t (1e10, immediate, for t <= 0). -114 without a period.
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
