// Step controllers of the REG group: SCU (setpoint and measured actuator position) and SCUV
// (velocity input, motor model instead of a position measurement).
//
// Both drive a constant-speed motor through UP and DN pulses. A three-position relay with
// hysteresis requests a direction; one pulse shaper, shared by the two classes, turns the
// request into pulses of at least dn steps separated by pauses of at least bn steps (also on a
// reversal). Manual mode takes the buttons MUP and MDN or a move by mdv of the full travel
// (rising edge of DVC), counted in steps and limited to 1.1 travels.
#pragma once

#include "blocks/XBlockClass.h"

// The pulse shaper's and the manual move's states, in this order in both classes.
#define STEPCTRL_STATES(first) \
    first, STAT_TDN, STAT_OUP, STAT_ODN, STAT_DN, STAT_BN, STAT_N, STAT_IS, STAT_ACCMDV, STAT_MAXACC, STAT_DVC0

// SCU: relay on the deviation sp - pv; the switch-on value rises for one step by the smaller
// of the moves of sp and pv when both moved.
class SCU : public XBlockClass<SCU> {
public:
    enum : XSHORT {
        IN_SP, IN_PV, IN_HS, IN_LS, IN_MUP, IN_MDN, IN_MDV, IN_DVC, IN_MAN, IN_THRON, IN_THROFF,
        IN_DTIME, IN_BTIME, IN_RACT, IN_TRUN
    };
    enum : XSHORT { OUT_UP, OUT_DN, OUT_DE };
    enum : XSHORT {
        STAT_SP0, STAT_PV0, STAT_THRON0, STAT_THROFF0, STAT_PF, STAT_NF, STAT_CYCLE0,
        STEPCTRL_STATES(STAT_TUP)
    };
    XBLOCK_CLASS(SCU, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SCUV: the changes of mv and the increments dmv become motor run time in two accumulators
// (up and down); a relay on them requests pulses, each driven step uses one step of run time.
// A motor model (integrator limited to 0..1) estimates the position; with CWOI the block
// closes a loop around it for a primary controller without integral action.
class SCUV : public XBlockClass<SCUV> {
public:
    enum : XSHORT {
        IN_MV, IN_DMV, IN_UB, IN_SAT, IN_HS, IN_LS, IN_MUP, IN_MDN, IN_MDV, IN_DVC, IN_MAN,
        IN_THRON, IN_THROFF, IN_DTIME, IN_BTIME, IN_RACT, IN_TRUN, IN_CWOI, IN_TT
    };
    enum : XSHORT { OUT_UP, OUT_DN, OUT_POS, OUT_MR };
    enum : XSHORT {
        STAT_NSP, STAT_BINC, STAT_BDEC, STAT_BTHRON, STAT_BTHRON0, STAT_BTHROFF, STAT_AI,
        STAT_EI0, STAT_RV, STAT_DMVC, STAT_MV0, STAT_INCM, STAT_DECM, STAT_PF, STAT_NF,
        STAT_CYCLE0, STAT_TUP, STAT_TDN, STAT_OUP, STAT_ODN, STAT_DN, STAT_BN, STAT_N, STAT_IS,
        STAT_ACCMDV, STAT_MAXACC, STAT_DVC0, STAT_MRTMP
    };
    XBLOCK_CLASS(SCUV, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
