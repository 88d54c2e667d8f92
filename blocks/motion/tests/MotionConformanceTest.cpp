// Conformance of every class MotionLib_T registers: the rows of its classes, as their pin
// tables list them, for the library conformance suite.
#include "AxisRig.h"
#include "LibConformance.h"

namespace {

using libtest::ClassRow;

#define D0(n) #n " 0000 0D"
#define L0(n) #n " 0000 0L"
#define B0(n) #n " 0000 0B"
#define R0(n) #n " 0000 nullR"
#define E16(n) #n " 0000 0E [-32768..32767]"
#define SIG(n) #n " 0300 num 0D"
#define BIT(n) #n " 0300 int 0B"
#define PAR(n) #n " 0400 num 0D"
#define PBIT(n) #n " 0400 int 0B"
#define ROW(k) D0(s##k) "; " D0(v##k) "; " D0(a##k) "; " D0(m##k)
#define OUTROW(k) D0(pos##k) "; " D0(vel##k) "; " D0(acc##k) "; " D0(trq##k)
#define AXIS_IN "uAxis 0200 ref nullR"
#define VALID_OUTS R0(yAxis) "; " B0(Valid) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
#define DONE_OUTS R0(yAxis) "; " B0(Done) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
#define PARNUM "ParameterNumber 0304 int 0L"
#define LIM(n) #n " 0400 num 0D [0..1.79769313486232e+308]"
#define MOVE_IN(target) AXIS_IN "; " BIT(Execute) "; " SIG(target) "; " SIG(Velocity) "; " SIG( \
    Acceleration) "; " SIG(Deceleration) "; " SIG(Jerk) "; BufferMode 0304 int 0L"
#define MOVEP_IN(target) AXIS_IN "; " BIT(Execute) "; " PAR(target) "; " LIM(Velocity) "; " LIM( \
    Acceleration) "; " LIM(Deceleration) "; " LIM(Jerk) "; BufferMode 0404 int 1L [1..6]"
#define MOVE_OUTS(done) R0(yAxis) "; " B0(done) "; " B0(CommandAborted) "; " B0(Busy) "; " B0( \
    Active) "; " B0(Error) "; " E16(ErrorID)
#define MOVE_HEAD D0(si) "; " D0(vi) "; " D0(xvf) "; " D0(ps) "; "
#define MOVE_LIMS D0(pv) "; " D0(pa) "; " D0(pd) "; " D0(pj) "; "
#define MOVE_TAIL B0(xExec) "; " B0(bNn) "; " E16(errCode) "; " L0(iAct) "; " L0(iLast) "; " L0( \
    iTick) "; " L0(mode) "; " L0(dir)
#define GROUP_IN "uAxesGroup 0200 ref nullR"
#define GROUP_OUTS R0(yAxesGroup) "; " B0(Done) "; " B0(Busy) "; " B0(CommandAborted) "; " B0(Error) "; " E16(ErrorID)
#define MOVE_ARRS "tSeq 0000 8100 8 128 -1 -1; aSeq 0000 8100 8 128 -1 -1"

const ClassRow kClasses[] = {
    {"OM_Axis", 0x572, 0, -1, "MC_SINGLE",
     BIT(HLD) "; " SIG(ActualPos) "; " SIG(ActualVelocity) "; " SIG(ActualTorque) "; " BIT(
         LIMN) "; " BIT(LIMZ) "; " BIT(LIMP) "; AxisType 0404 int 1L [1..3]; " PBIT(EnableLimitPos)
         "; " PAR(SWLimitPos) "; " PAR(MaxPosSystem) "; " PBIT(EnableLimitNeg) "; " PAR(SWLimitNeg)
             "; " PAR(MinPosSystem) "; " PBIT(EnablePosLagMonitor) "; " PAR(MaxPositionLag) "; " PAR(
                 MaxVelocitySystem) "; " PAR(MaxVelocityAppl) "; " PAR(MaxAccelerationSystem) "; " PAR(
                 MaxAccelerationAppl) "; " PAR(MaxDecelerationSystem) "; " PAR(MaxDecelerationAppl)
                 "; " PAR(MaxJerk) "; " PAR(MaxTorque) "; " PAR(kta) "; " PBIT(ReverseLimit),
     R0(axisRef) "; " D0(CommandedPosition) "; " D0(CommandedVelocity) "; " D0(
         CommandedAcceleration) "; " D0(CommandedTorque) "; iState 0004 0L; " E16(ErrorID),
     ROW() "; " ROW(_t1) "; " ROW(_t2) "; " D0(s0) "; " D0(sf) "; " D0(vf) "; " D0(af) "; " D0(
         vm) "; " D0(am) "; " D0(dm) "; " D0(jm) "; " D0(sf_n) "; " D0(vf_n) "; " D0(af_n) "; " D0(vm_n)
         "; " ROW(2) "; " ROW(2_t1) "; " ROW(2_t2) "; " D0(sAdd) "; " D0(vMul) "; " D0(aMul) "; " D0(
             jMul) "; " D0(sample) "; " L0(t0) "; " L0(tick) "; " L0(mcState) "; " L0(bufState)
             "; errCode 0000 0E; " R0(actMove) "; " R0(nextMove) "; " R0(nnMove) "; " R0(actMove2)},
    {"MC_Power", 0x573, 0, -1, "MC_SINGLE", AXIS_IN "; " BIT(Enable),
     R0(yAxis) "; " B0(Status) "; " B0(Busy) "; " B0(Active) "; " B0(Error) "; " E16(ErrorID), ""},
    {"MC_Reset", 0x574, 0, -1, "MC_SINGLE", AXIS_IN "; " BIT(Execute), DONE_OUTS, B0(xExec)},
    {"MC_ReadStatus", 0x575, 0, -1, "MC_SINGLE", AXIS_IN "; " BIT(Enable),
     VALID_OUTS "; " B0(ErrorStop) "; " B0(Disabled) "; " B0(Stopping) "; " B0(StandStill) "; " B0(
         DiscreteMotion) "; " B0(ContinuousMotion) "; " B0(SynchronizedMotion) "; " B0(Homing) "; " B0(
         ConstantVelocity) "; " B0(Accelerating) "; " B0(Decelerating),
     ""},
    {"MC_ReadAxisError", 0x576, 0, -1, "MC_SINGLE", AXIS_IN "; " BIT(Enable),
     VALID_OUTS "; " E16(AxisErrorID), ""},
    {"MC_ReadActualPosition", 0x577, 0, -1, "MC_SINGLE", AXIS_IN "; " BIT(Enable),
     VALID_OUTS "; " D0(Position), ""},
    {"MC_ReadParameter", 0x578, 0, -1, "MC_SINGLE", AXIS_IN "; " BIT(Enable) "; " PARNUM,
     VALID_OUTS "; " D0(Value), ""},
    {"MC_ReadBoolParameter", 0x579, 0, -1, "MC_SINGLE", AXIS_IN "; " BIT(Enable) "; " PARNUM,
     VALID_OUTS "; " B0(Value), ""},
    {"MC_WriteParameter", 0x57A, 0, -1, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " PARNUM "; " SIG(Value), DONE_OUTS, B0(xExec)},
    {"MC_WriteBoolParameter", 0x57B, 0, -1, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " PARNUM "; " BIT(Value), DONE_OUTS, B0(xExec)},
    {"MC_MoveAbsolute", 0x581, 0, 37289, "MC_SINGLE", MOVE_IN(Position) "; Direction 0304 int 0L",
     MOVE_OUTS(Done), MOVE_HEAD MOVE_LIMS MOVE_TAIL, MOVE_ARRS},
    {"MCP_MoveAbsolute", 0x590, 0, 37338, "MC_SINGLE", MOVEP_IN(Position_) "; Direction 0404 int 1L [1..4]",
     MOVE_OUTS(Done), MOVE_HEAD MOVE_TAIL, MOVE_ARRS},
    {"MC_MoveRelative", 0x582, 0, 37300, "MC_SINGLE", MOVE_IN(Distance), MOVE_OUTS(Done),
     MOVE_HEAD MOVE_LIMS MOVE_TAIL, MOVE_ARRS},
    {"MC_MoveAdditive", 0x583, 0, 37290, "MC_SINGLE", MOVE_IN(Distance), MOVE_OUTS(Done),
     MOVE_HEAD MOVE_LIMS MOVE_TAIL, MOVE_ARRS},
    {"MCP_MoveRelative", 0x591, 0, 37349, "MC_SINGLE", MOVEP_IN(Distance), MOVE_OUTS(Done),
     MOVE_HEAD MOVE_TAIL, MOVE_ARRS},
    {"MCP_MoveAdditive", 0x592, 0, 37339, "MC_SINGLE", MOVEP_IN(Distance), MOVE_OUTS(Done),
     MOVE_HEAD MOVE_TAIL, MOVE_ARRS},
    {"MC_MoveContinuousAbsolute", 0x58C, 0, 37293, "MC_SINGLE",
     MOVE_IN(Position) "; Direction 0304 int 0L; " SIG(EndVelocity), MOVE_OUTS(InEndVelocity),
     MOVE_HEAD MOVE_LIMS D0(pvf) "; " MOVE_TAIL, MOVE_ARRS},
    {"MC_MoveContinuousRelative", 0x58D, 0, 37294, "MC_SINGLE", MOVE_IN(Distance) "; " SIG(EndVelocity),
     MOVE_OUTS(InEndVelocity), MOVE_HEAD MOVE_LIMS D0(pvf) "; " MOVE_TAIL, MOVE_ARRS},
    {"MCP_MoveContinuousAbsolute", 0x5A2, 0, 37342, "MC_SINGLE",
     MOVEP_IN(Position_) "; Direction 0404 int 1L [1..4]; " PAR(EndVelocity), MOVE_OUTS(InEndVelocity),
     MOVE_HEAD MOVE_TAIL, MOVE_ARRS},
    {"MCP_MoveContinuousRelative", 0x5A3, 0, 37343, "MC_SINGLE", MOVEP_IN(Distance) "; " PAR(EndVelocity),
     MOVE_OUTS(InEndVelocity), MOVE_HEAD MOVE_TAIL, MOVE_ARRS},
    {"OM_AxisOut", 0x59A, 0, 37411, "MC_SINGLE", AXIS_IN,
     OUTROW(0) "; " OUTROW(1) "; " OUTROW(2) "; iState 0004 0L; " E16(ErrorID) "; " L0(iTick), ""},
    {"OM_AxisSpline", 0x59F, 0, 37412, "MC_SINGLE", AXIS_IN, D0(pos) "; " D0(vel) "; " D0(trq) "; iState 0004 0L",
     D0(time) "; " D0(xpos1) "; " D0(xvel1) "; " D0(xacc1) "; " D0(xtrq1) "; " D0(xpos2) "; " D0(xvel2) "; " D0(
         xacc2) "; " D0(xtrq2) "; " L0(xState) "; " L0(xTick),
     "poly 0000 8100 8 104 -1 -1"},
    {"OM_AxesGroup", 0x5D0, 0, 37409, "MC_COORD",
     "McsCount 0400 int 6L [1..6]; AcsCount 0400 int 6L [1..16]; PosCount 0400 int 3L [1..6]; " PAR(
         Velocity) "; " PAR(Acceleration) "; " PAR(Jerk),
     R0(refGroup) "; " R0(refPos) "; " L0(iState) "; " E16(ErrorID),
     D0(vMul) "; " D0(aMul) "; " D0(jMul) "; " D0(sample) "; " L0(tick) "; " L0(mcState) "; " L0(
         flgState) "; errCode 0000 0E; " L0(t1) "; " L0(cmdState) "; " L0(cmdAct) "; " L0(cmdNext) "; " L0(
         cmdNn) "; " L0(tSi) "; " L0(cmdStateSi) "; " L0(cmdActSi) "; " R0(kinTran) "; " R0(kinFunc) "; " R0(
         moveAct) "; " R0(moveNext) "; " R0(moveNn) "; " R0(moveActSi),
     "axes 0000 D100 8 128 -1 -1; sva 0000 8100 8 576 -1 -1; mcs2pcs 0000 8100 8 144 -1 -1; "
     "sAdd 0000 8100 8 48 -1 -1; stateAct 0000 8100 8 1600 -1 -1; parAct 0000 8100 8 1600 -1 -1; "
     "parNext 0000 8100 8 1600 -1 -1; parNn 0000 8100 8 1600 -1 -1; svaSi 0000 8100 8 1664 -1 -1; "
     "stateActSi 0000 8100 8 1600 -1 -1; parActSi 0000 8100 8 1600 -1 -1",
     XR_INVALID_PARAM, true},  // Velocity and Acceleration 0 are refused
    {"MCP_GroupInterrupt", 0x5DF, 0, -1, "MC_COORD", GROUP_IN "; " BIT(Execute) "; " PAR(Deceleration) "; " PAR(Jerk),
     GROUP_OUTS, B0(xExec)},
    {"MC_GroupInterrupt", 0x61A, 0, -1, "MC_COORD", GROUP_IN "; " BIT(Execute) "; " SIG(Deceleration) "; " SIG(Jerk),
     GROUP_OUTS, B0(xExec)},
    {"MC_GroupContinue", 0x61B, 0, -1, "MC_COORD", GROUP_IN "; " BIT(Execute), GROUP_OUTS, B0(xExec)},
    {"MCP_GroupSetPosition", 0x5E0, 0, -1, "MC_COORD",
     GROUP_IN "; " BIT(Execute) "; Relative 0400 int 0B; CoordSystem 0400 int 3L [1..3]", GROUP_OUTS,
     B0(xExec) "; " E16(errCode), "Position 3000 8100 8 128 48 0 [0.0 0.0 0.0 0.0 0.0 0.0]"},
    {"MC_GroupSetPosition", 0x61C, 0, -1, "MC_COORD",
     GROUP_IN "; " BIT(Execute) "; Position 0200 ref nullR; " BIT(Relative) "; CoordSystem 0300 int 0L", GROUP_OUTS,
     B0(xExec) "; " E16(errCode), ""},
};

}  // namespace

ORV_LIB_CONFORMANCE(MotionLib, &motiontest::LoadMotionLib, kClasses);
