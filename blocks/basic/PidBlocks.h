// PID controller unit PIDU of the REG group.
#pragma once

#include "blocks/XBlockClass.h"

// PIDU: P, I and D in any combination, setpoint weights b (P) and c (D), a first-order
// filtered derivative, reverse action, feedforward dv, manual mode with the value hv, an
// integrator hold and a dead zone, tracking of tv through the time constant tt (anti-windup
// and bumpless transfer), output limits with SAT, and a velocity output. A change of k, b, RACT
// or irtype moves the integral part by the opposite change of the proportional part, so the
// output does not jump. Output type 4 hands the integral action out as the increment dmv for a
// step controller that integrates it in its motor.
class PIDU : public XBlockClass<PIDU> {
public:
    enum : XSHORT {
        IN_DV, IN_SP, IN_PV, IN_TV, IN_HV, IN_MAN, IN_IH, IN_IRTYPE, IN_RACT, IN_K, IN_TI, IN_TD,
        IN_ND, IN_B, IN_C, IN_TT, IN_HILIM, IN_LOLIM, IN_DZ, IN_ICOTYPE
    };
    enum : XSHORT { OUT_MV, OUT_DMV, OUT_DE, OUT_SAT };
    enum : XSHORT {
        STAT_FP, STAT_FI, STAT_FD, STAT_ASGN, STAT_AP, STAT_AP0, STAT_AI, STAT_BI, STAT_CI,
        STAT_V0, STAT_UI0, STAT_AD, STAT_BD, STAT_CD, STAT_U, STAT_B0, STAT_ZW0, STAT_ZY0,
        STAT_MV0, STAT_W0, STAT_BIM, STAT_CYCLE0
    };
    XBLOCK_CLASS(PIDU, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
