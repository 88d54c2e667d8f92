// Operator and actuator blocks of the REG group: the manual control unit, pulse shaping,
// pulse-width modulation, the three-state element and the relays.
#pragma once

#include "blocks/XBlockClass.h"

// MCU: a value set with UP and DN buttons at a rate that grows while a button is held; it
// tracks tv while idle; the output is the value (LOC) or the remote value rv, optionally
// limited.
class MCU : public XBlockClass<MCU> {
public:
    enum : XSHORT {
        IN_TV, IN_UP, IN_DN, IN_RV, IN_LOC, IN_TT, IN_TM, IN_Y0, IN_Q, IN_TA, IN_TF, IN_SATF,
        IN_HILIM, IN_LOLIM
    };
    enum : XSHORT { OUT_Y };
    enum : XSHORT {
        STAT_X, STAT_X0, STAT_UIB, STAT_TTA, STAT_TMA, STAT_NP, STAT_NSW, STAT_NA, STAT_NF,
        STAT_UP0, STAT_DN0, STAT_CYCLE0
    };
    XBLOCK_CLASS(MCU, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// POUT: Y follows U with a minimum pulse width and a minimum pause.
class POUT : public XBlockClass<POUT> {
public:
    enum : XSHORT { IN_U, IN_DTIME, IN_BTIME };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_DN, STAT_BN, STAT_N, STAT_IS, STAT_U0 };
    XBLOCK_CLASS(POUT, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// PWM: u in -1..1 as pulses on UP (u >= 0) or DN whose width within the modulation period is
// proportional to |u|, with minimum pulse and pause, a delay at direction changes, an
// asymmetry factor and optional resynchronisation.
class PWM : public XBlockClass<PWM> {
public:
    enum : XSHORT { IN_U, IN_PERTM, IN_DTIME, IN_BTIME, IN_OFFTIME, IN_ASYFAC, IN_SYNCH };
    enum : XSHORT { OUT_UP, OUT_DN };
    enum : XSHORT {
        STAT_RPER, STAT_UABS, STAT_UEF, STAT_U0, STAT_RASYFAC, STAT_NPER, STAT_IPER, STAT_ION,
        STAT_ION0, STAT_IOFF, STAT_NOFF, STAT_POSINV, STAT_POSINV0, STAT_NPER0, STAT_NPER00,
        STAT_IOFF0, STAT_ISW
    };
    XBLOCK_CLASS(PWM, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// TSE: UP and DN from u with separate switch-on and switch-off values per direction.
class TSE : public XBlockClass<TSE> {
public:
    enum : XSHORT { IN_U, IN_EP, IN_EN, IN_EPOFF, IN_ENOFF };
    enum : XSHORT { OUT_UP, OUT_DN };
    enum : XSHORT { STAT_PF, STAT_NF, STAT_CYCLE0 };
    XBLOCK_CLASS(TSE, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// RLY: a relay with hysteresis whose output is ap above ep and an below en.
class RLY : public XBlockClass<RLY> {
public:
    enum : XSHORT { IN_U, IN_EP, IN_EN, IN_AP, IN_AN, IN_Y0 };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_YVAL };
    XBLOCK_CLASS(RLY, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// ARLY: an advance relay: ap above the band ep..en by more than tol, an below it, and the
// opposite value as soon as the input is back in the band.
class ARLY : public XBlockClass<ARLY> {
public:
    enum : XSHORT { IN_U, IN_EP, IN_EN, IN_TOL, IN_AP, IN_AN, IN_Y0 };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_YVAL, STAT_PF, STAT_NF };
    XBLOCK_CLASS(ARLY, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
