// Selectors and switches of the basic library: SEL, SELQUAD, SELOCT, SELHEXD and SELU pick
// one of 4, 8 or 16 inputs by an index iSW or by bit selectors (BINF); SWU, SSW and SWR
// switch between two inputs, SWR with a limited rate after each switch.
#pragma once

#include "BasicLib.h"
#include "BasicPins.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace sel {
// Data inputs of the selectors, in numbered runs.
constexpr auto kU1To4 = XIns(bpins::SigIn(u"u1"), bpins::SigIn(u"u2"), bpins::SigIn(u"u3"),
                             bpins::SigIn(u"u4"));
constexpr auto kU0To3 = XIns(bpins::SigIn(u"u0"), bpins::SigIn(u"u1"), bpins::SigIn(u"u2"),
                             bpins::SigIn(u"u3"));
constexpr auto kU4To7 = XIns(bpins::SigIn(u"u4"), bpins::SigIn(u"u5"), bpins::SigIn(u"u6"),
                             bpins::SigIn(u"u7"));
constexpr auto kU8To15 = XIns(bpins::SigIn(u"u8"), bpins::SigIn(u"u9"), bpins::SigIn(u"u10"),
                              bpins::SigIn(u"u11"), bpins::SigIn(u"u12"), bpins::SigIn(u"u13"),
                              bpins::SigIn(u"u14"), bpins::SigIn(u"u15"));
// The input number and the binary form's switches and mode.
constexpr _XII kISW = XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0));
constexpr _XII kBinf = XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0));
// SEL and SELU: four inputs chosen by iSW or by SW1, SW2.
constexpr auto kSel4 = XIns(kU1To4, kISW, bpins::BitIn(u"SW1"), bpins::BitIn(u"SW2"), kBinf);
// SSW and SWR: two inputs and the switch between them.
constexpr auto kU1U2Sw = XIns(bpins::SigIn(u"u1"), bpins::SigIn(u"u2"), bpins::BitIn(u"SW"));
}  // namespace sel

// SEL: one of u1 .. u4 by iSW (0 .. 3) or by SW1 (weight 2) and SW2 (weight 1); an iSW out
// of range keeps y and returns 0.
class SEL : public XBlockDef<SEL> {
public:
    static constexpr auto kIn = sel::kSel4;
    static constexpr auto kOut = XOuts(
        bpins::kY);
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
        sel::kU0To3,
        sel::kISW,
        bpins::BitIn(u"SW0"),
        bpins::BitIn(u"SW1"),
        sel::kBinf);
    static constexpr auto kOut = XOuts(
        bpins::kY);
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
        sel::kU0To3,
        sel::kU4To7,
        sel::kISW,
        bpins::BitIn(u"SW0"),
        bpins::BitIn(u"SW1"),
        bpins::BitIn(u"SW2"),
        sel::kBinf);
    static constexpr auto kOut = XOuts(
        bpins::kY);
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
        sel::kU0To3,
        sel::kU4To7,
        sel::kU8To15,
        sel::kISW,
        bpins::BitIn(u"SW0"),
        bpins::BitIn(u"SW1"),
        bpins::BitIn(u"SW2"),
        bpins::BitIn(u"SW3"),
        sel::kBinf);
    static constexpr auto kOut = XOuts(
        bpins::kY);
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
    static constexpr auto kIn = sel::kSel4;
    static constexpr auto kOut = XOuts(
        bpins::kY,
        bpins::BitOut(u"U1"),
        bpins::BitOut(u"U2"),
        bpins::BitOut(u"U3"),
        bpins::BitOut(u"U4"));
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
        bpins::SigIn(u"uc"),
        bpins::SigIn(u"uo"),
        bpins::BitIn(u"OR1"),
        bpins::BitIn(u"OR2"),
        bpins::BitIn(u"OR3"),
        bpins::BitIn(u"OR4"));
    static constexpr auto kOut = XOuts(
        bpins::kY);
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
    static constexpr auto kIn = sel::kU1U2Sw;
    static constexpr auto kOut = XOuts(
        bpins::kY);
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
        sel::kU1U2Sw,
        XInPin(u"t1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"t2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"delta1"),
        bpins::RealOut(u"delta2"),
        bpins::RealOut(u"x0"),
        bpins::BitOut(u"SW0"),
        bpins::BitOut(u"SWF"));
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
