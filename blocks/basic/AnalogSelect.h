// Selectors and switches of the basic library: SEL, SELQUAD, SELOCT, SELHEXD and SELU pick
// one of 4, 8 or 16 inputs by an index iSW or by bit selectors (BINF); SWU, SSW and SWR
// switch between two inputs, SWR with a limited rate after each switch.
#pragma once

#include "blocks/XBlockClass.h"

// SEL: one of u1 .. u4 by iSW (0 .. 3) or by SW1 (weight 2) and SW2 (weight 1); an iSW out
// of range keeps y and returns 0.
class SEL : public XBlockClass<SEL> {
public:
    enum : XSHORT { IN_U1, IN_U2, IN_U3, IN_U4, IN_ISW, IN_SW1, IN_SW2, IN_BINF };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(SEL, In, Out);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SELQUAD: one of u0 .. u3 by iSW or by SW0 (1) and SW1 (2); an iSW out of range keeps y
// and returns -1.
class SELQUAD : public XBlockClass<SELQUAD> {
public:
    enum : XSHORT { IN_U0, IN_ISW = 4, IN_SW0, IN_SW1, IN_BINF };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(SELQUAD, In, Out);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SELOCT: one of u0 .. u7 by iSW or by SW0 (1), SW1 (2), SW2 (4); out of range -1.
class SELOCT : public XBlockClass<SELOCT> {
public:
    enum : XSHORT { IN_U0, IN_ISW = 8, IN_SW0, IN_SW1, IN_SW2, IN_BINF };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(SELOCT, In, Out);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SELHEXD: one of u0 .. u15 by iSW or by SW0 (1) .. SW3 (8); out of range -1.
class SELHEXD : public XBlockClass<SELHEXD> {
public:
    enum : XSHORT { IN_U0, IN_ISW = 16, IN_SW0, IN_SW1, IN_SW2, IN_SW3, IN_BINF };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(SELHEXD, In, Out);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SELU: as SEL, and U1 .. U4 true for every input that is not selected (all true when iSW
// is out of range); resets nothing in Init.
class SELU : public XBlockClass<SELU> {
public:
    enum : XSHORT { IN_U1, IN_U2, IN_U3, IN_U4, IN_ISW, IN_SW1, IN_SW2, IN_BINF };
    enum : XSHORT { OUT_Y, OUT_U1, OUT_U2, OUT_U3, OUT_U4 };
    XBLOCK_CLASS(SELU, In, Out);

    XSHORT Main() override;
};

// SWU: uo while any of OR1 .. OR4 is true, else uc.
class SWU : public XBlockClass<SWU> {
public:
    enum : XSHORT { IN_UC, IN_UO, IN_OR1, IN_OR2, IN_OR3, IN_OR4 };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(SWU, In, Out);

    XSHORT Main() override;
};

// SSW: u2 while SW is true, else u1; y 0 after a cold start.
class SSW : public XBlockClass<SSW> {
public:
    enum : XSHORT { IN_U1, IN_U2, IN_SW };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(SSW, In, Out);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SWR: switches between u1 (SW false) and u2 (SW true); after a switch the output ramps
// towards the new input by at most T / t1 or T / t2 per step, then follows it.
class SWR : public XBlockClass<SWR> {
public:
    enum : XSHORT { IN_U1, IN_U2, IN_SW, IN_T1, IN_T2, IN_Y0 };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_DELTA1, STAT_DELTA2, STAT_X0, STAT_SW0, STAT_SWF };
    XBLOCK_CLASS(SWR, In, Out, Stat);

    // Steps per direction: T / t (1e10, immediate, for t <= 0). -114 without a period.
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
