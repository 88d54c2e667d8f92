// Conformance of every class MotionLib_T registers: the rows of its classes, as their pin
// tables list them, for the library conformance suite.
#include "AxisRig.h"
#include "LibConformance.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using libtest::ClassRow;

// A pin is written as text: its name, a four-digit word, then its default, with "; " between pins.
// The letter after a default shows its kind: D goes with numbers, L with integers, B with bits, E
// with error codes, and nullR is an empty reference. D0(vel) becomes "vel 0000 0D", because #
// turns the argument into a string and the compiler joins neighbouring string literals. Outputs
// and statics have no type word, while inputs put num, int, ref or str before the default.
#define D0(n) #n " 0000 0D"
#define L0(n) #n " 0000 0L"
#define B0(n) #n " 0000 0B"
#define R0(n) #n " 0000 nullR"
// The range is that of a signed 16-bit integer, so negative codes such as -700 lie inside it. The
// errCode of OM_Axis and OM_AxesGroup is listed without a range, which is why those two rows spell
// it out and do not use this macro.
#define E16(n) #n " 0000 0E [-32768..32767]"
// SIG and PAR give the same kind and the same default and differ only in the word 0300 or 0400.
// The class prefix alone does not decide which one fits: most MCP_ rows use PAR, but so do the
// MC_SetKinTransform rows and the kma input of MC_TorqueControl.
#define SIG(n) #n " 0300 num 0D"
// A bit input has the type word int, and only the B after its default sets it apart from an
// integer input, which ends in L.
#define BIT(n) #n " 0300 int 0B"
#define PAR(n) #n " 0400 num 0D"
#define PBIT(n) #n " 0400 int 0B"
// The paste happens before D0 is expanded, so D0 turns the finished name into text. ROW(2_t1)
// lists s2_t1, v2_t1, a2_t1 and m2_t1. ROW() is valid too: an empty argument pastes to nothing and
// leaves the plain names s, v, a and m. OM_Axis uses the macro six times, which makes 24 of its 50
// statics.
#define ROW(k) D0(s##k) "; " D0(v##k) "; " D0(a##k) "; " D0(m##k)
// Here the suffix is a plain index. OM_AxisOut uses indexes 0, 1 and 2, which gives 12 outputs,
// and iState, ErrorID and iTick bring it to 15.
#define OUTROW(k) D0(pos##k) "; " D0(vel##k) "; " D0(acc##k) "; " D0(trq##k)
#define AXIS_IN "uAxis 0200 ref nullR"
// Read blocks append their result after these five outputs, so ErrorID is not the last pin there.
// MC_ReadActualPosition, for example, has 5 + 1 = 6 outputs.
#define VALID_OUTS R0(yAxis) "; " B0(Valid) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
// This has the same length as VALID_OUTS, with Done in place of Valid. Mixing up the two would
// leave the pin count right, so only the row text can show the mistake.
#define DONE_OUTS R0(yAxis) "; " B0(Done) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
#define PARNUM "ParameterNumber 0304 int 0L"
// The upper end is the largest double written with 15 significant digits, so in practice the range
// only shuts out negative values. Inputs that may be negative, such as a target position or a
// distance, use PAR instead.
#define LIM(n) #n " 0400 num 0D [0..1.79769313486232e+308]"
// These are eight inputs, with the second move input named by the argument. Rows append what is
// special to them: MC_MoveAbsolute adds Direction for 9, and MC_MoveContinuousAbsolute adds
// Direction and EndVelocity for 10. The backslash splits a SIG call across two lines, so nothing
// may be put between them.
#define MOVE_IN(target) AXIS_IN "; " BIT(Execute) "; " SIG(target) "; " SIG(Velocity) "; " SIG( \
    Acceleration) "; " SIG(Deceleration) "; " SIG(Jerk) "; BufferMode 0304 int 0L"
// The inputs stand in the same order as in MOVE_IN, but BufferMode has the default 1 and the range
// 1 to 6, where MOVE_IN has 0 and no range. The argument becomes the pin name letter for letter,
// so the underscore in Position_ is part of the name that MCP_MoveAbsolute lists.
#define MOVEP_IN(target) AXIS_IN "; " BIT(Execute) "; " PAR(target) "; " LIM(Velocity) "; " LIM( \
    Acceleration) "; " LIM(Deceleration) "; " LIM(Jerk) "; BufferMode 0404 int 1L [1..6]"
// The argument names the output that reports the goal of the move, for example Done, InVelocity,
// InTorque or InTrack. The other six outputs and their order stay the same, so each row that uses
// this macro as it stands has seven outputs.
#define MOVE_OUTS(done) R0(yAxis) "; " B0(done) "; " B0(CommandAborted) "; " B0(Busy) "; " B0( \
    Active) "; " B0(Error) "; " E16(ErrorID)
// MOVE_HEAD and MOVE_LIMS end with a separator and MOVE_TAIL does not. They are therefore set side
// by side with nothing between them, and MOVE_TAIL has to come last. An extra "; " after either of
// the first two would put an empty entry into the list.
#define MOVE_HEAD D0(si) "; " D0(vi) "; " D0(xvf) "; " D0(ps) "; "
// Only the MC_ moves list these four statics. That is the whole difference between the 16 statics
// of MC_MoveAbsolute (4 + 4 + 8) and the 12 of MCP_MoveAbsolute (4 + 8).
#define MOVE_LIMS D0(pv) "; " D0(pa) "; " D0(pd) "; " D0(pj) "; "
// MC_MoveContinuousAbsolute puts pvf between MOVE_LIMS and this tail and so reaches 17. Because
// that pin is written by hand, the row has to add the separator after it.
#define MOVE_TAIL B0(xExec) "; " B0(bNn) "; " E16(errCode) "; " L0(iAct) "; " L0(iLast) "; " L0( \
    iTick) "; " L0(mode) "; " L0(dir)
#define GROUP_IN "uAxesGroup 0200 ref nullR"
// CommandAborted comes after Busy here, while COORD_OUTS has it before Busy and also lists Active.
// The interrupt, continue and set-position rows need this shorter order, with six outputs.
#define GROUP_OUTS R0(yAxesGroup) "; " B0(Done) "; " B0(Busy) "; " B0(CommandAborted) "; " B0(Error) "; " E16(ErrorID)
#define MOVE_ARRS "tSeq 0000 8100 8 128 -1 -1; aSeq 0000 8100 8 128 -1 -1"
#define CGROUP_IN GROUP_IN "; " BIT(Execute)
#define REF(n) #n " 0200 ref nullR"
// The outputs start with two references, master and slave, so these rows have eight outputs where
// a move of one axis has seven.
#define GEAR_OUTS R0(yMaster) "; " R0(ySlave) "; " B0(InGear) "; " B0(CommandAborted) "; " B0(Busy) "; " B0( \
    Active) "; " B0(Error) "; " E16(ErrorID)
// The text ends with a separator, so the next pin follows directly. MCP_GearIn adds three statics
// to these and has 6, while MC_GearIn adds nine and has 12.
#define GEAR_RAMP D0(xss) "; " D0(xsv) "; " D0(xsa) "; "
// The bounds are turned into text, so IPAR(CircMode, 1, 3) gives "CircMode 0400 int 1L [1..3]".
// The default is fixed at 1 and the word at 0400. A pin with another default, or with 0404 like
// the BufferMode of the axis moves, has to be written out.
#define IPAR(n, lo, hi) #n " 0400 int 1L [" #lo ".." #hi "]"
// L_IN is defined only further down, which is fine: a macro body is expanded where it is used, and
// the first use is in kClasses, after all these definitions.
#define MODES_IN L_IN(CoordSystem) "; " L_IN(BufferMode) "; " L_IN(TransitionMode) "; " SIG( \
    TransitionParameter) "; " BIT(Superimposed)
// These are the five pins of MODES_IN in the same order, but with defaults of 1 and ranges for the
// three modes. TransitionMode is the one whose range starts at 0.
#define MODES_PAR IPAR(CoordSystem, 1, 3) "; " IPAR(BufferMode, 1, 6) "; TransitionMode 0400 int 1L [0..15]; " PAR( \
    TransitionParameter) "; " PBIT(Superimposed)
#define L_IN(n) #n " 0300 int 0L"
#define DYN_IN SIG(Velocity) "; " SIG(Acceleration) "; " SIG(Jerk)
#define DYN_PAR PAR(Velocity) "; " PAR(Acceleration) "; " PAR(Jerk)
// These seven outputs match MOVE_OUTS(Done) except that the first reference is yAxesGroup.
// OM_Gcode appends four more and so has 11.
#define COORD_OUTS R0(yAxesGroup) "; " B0(Done) "; " B0(CommandAborted) "; " B0(Busy) "; " B0(Active) "; " B0( \
    Error) "; " E16(ErrorID)
#define CMD_STATS L0(xcmd) "; " E16(errCode)
// DYN_STATS already ends with the two pins of CMD_STATS, so a row must not add them again. The
// direct moves have no velocity, acceleration or jerk inputs and list only xtp before CMD_STATS,
// which gives 3 statics in place of 6.
#define DYN_STATS D0(xv) "; " D0(xa) "; " D0(xj) "; " D0(xtp) "; " CMD_STATS
// An array entry has more columns than a pin. The two -1 columns and the missing brackets belong
// to an entry for which the row lists no values.
#define WORK(n) #n " 0000 8100 8 128 -1 -1"
// The column with 48 follows from the list in brackets: six values at 8 each. The same sum holds
// for the arrays of MCP_MovePath, where pk has seven values and 56, and pc has three rows of three
// and 72. If the list of such an entry changes, this column has to change with it.
#define PARR(n) #n " 3000 8100 8 128 48 0 [0.0 0.0 0.0 0.0 0.0 0.0]"
// The target position is a reference input here, so the class has 2 + 1 + 3 + 5 = 11 inputs and
// only the array xs.
#define LIN_IN CGROUP_IN "; " REF(Position) "; " DYN_IN "; " MODES_IN
// There is no position input in this list. The MCP_ rows give the position as the array pos
// through PARR, so they have 10 inputs and two arrays where the MC_ rows have 11 and one.
#define LIN_PAR CGROUP_IN "; " DYN_PAR "; " MODES_PAR
#define DIR_IN CGROUP_IN "; " REF(Position) "; " MODES_IN
#define DIR_PAR CGROUP_IN "; " MODES_PAR
// Both points are references, so the MC_ circular moves have 14 inputs and two arrays. The MCP_
// ones leave the points out of the inputs, have 12, and list pend and paux among four arrays.
#define CIRC_IN CGROUP_IN "; " L_IN(CircMode) "; " REF(AuxPoint) "; " REF(EndPoint) "; " L_IN(PathChoice) "; " DYN_IN \
    "; " MODES_IN
#define CIRC_PAR CGROUP_IN "; " IPAR(CircMode, 1, 3) "; " IPAR(PathChoice, 1, 2) "; " DYN_PAR "; " MODES_PAR
// The two arrays with values come first and the two work arrays after them. CIRC_ARR_MC is the
// second half of this list.
#define CIRC_ARR_MCP PARR(pend) "; " PARR(paux) "; " WORK(xend) "; " WORK(xaux)
#define CIRC_ARR_MC WORK(xend) "; " WORK(xaux)
#define PATH_IN CGROUP_IN "; " SIG(TotalTime) "; " SIG(RampTime) "; " MODES_IN "; " SIG(RampIn)
// CoordSystem is written out because its default is 2, which IPAR cannot give. For the same reason
// MODES_PAR does not fit here, although the five mode pins stand in the same order.
#define PATH_PAR CGROUP_IN "; " PAR(TotalTime) "; " PAR(RampTime) "; CoordSystem 0400 int 2L [1..3]; " IPAR( \
    BufferMode, 1, 6) "; TransitionMode 0400 int 1L [0..15]; " PAR(TransitionParameter) "; " PBIT(Superimposed) "; " PAR(RampIn)
#define PATH_STATS D0(xtt) "; " D0(xrt) "; " D0(xtp) "; " CMD_STATS
// The halt and stop rows of the group have only Deceleration and Jerk as motion inputs, so two
// values and the two CMD_STATS pins make their 4 statics.
#define HALT_STATS D0(xd) "; " D0(xj) "; " CMD_STATS
// This expands to the same text as CGROUP_IN. The rows of coordinated moves reach it through that
// name, so a change to one of the two leaves the rows of the other as they are.
#define GROUP_EXEC_IN GROUP_IN "; " BIT(Execute)
#define GROUP_ENABLE_IN GROUP_IN "; " BIT(Enable)
#define GROUP_ACTUAL_IN GROUP_ENABLE_IN "; CoordSystem 0300 int 0L"
#define GDONE_OUTS R0(yAxesGroup) "; " B0(Done) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
#define GREAD_OUTS R0(yAxesGroup) "; " B0(Valid) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
// The arguments are names of macros, not pins: FRAME_IN(PAR, PBIT) gives the MCP_ row and
// FRAME_IN(SIG, BIT) the MC_ row. A function-like macro name without parentheses is left alone
// while arguments are read, and it expands once it stands before "(TransX)". With the group
// reference and Execute the rows reach 9 inputs.
#define FRAME_IN(num, bit) num(TransX) "; " num(TransY) "; " num(TransZ) "; " num(RotAngle1) "; " num( \
    RotAngle2) "; " num(RotAngle3) "; " bit(Relative)
#define OVERRIDE_OUTS R0(yAxesGroup) "; " B0(Enabled) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
#define OVERRIDE_STAT D0(xv) "; " D0(xa) "; " D0(xj) "; " B0(xEnable)
// This differs from OVERRIDE_OUTS only in the first pin, yAxis in place of yAxesGroup. The statics
// are the same for both, so axis and group rows share OVERRIDE_STAT.
#define OVERRIDE_AXIS_OUTS R0(yAxis) "; " B0(Enabled) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID)
#define ACTUAL_ARR "aVal 0000 8100 8 128 -1 -1"
// BRAKE_IN(SIG) and BRAKE_IN(PAR) serve the MC_ and MCP_ forms of halt, stop and superimposed
// halt. They have the same four inputs and differ only in the word of the last two.
#define BRAKE_IN(k) AXIS_IN "; " BIT(Execute) "; " k(Deceleration) "; " k(Jerk)
// The first argument becomes a pin name and the second the default of the alg pin:
// PROF_IN(VelocityScale, 1) gives "alg 0404 int 1L [1..4]". The word alg inside the string literal
// is not touched, because the preprocessor replaces only the bare parameter after #.
#define PROF_IN(scale, alg) AXIS_IN "; " BIT(Execute) "; " SIG(TimeScale) "; " SIG(scale) "; " SIG( \
    Offset) "; BufferMode 0304 int 0L; alg 0404 int " #alg "L [1..4]; cSeg 0400 int 3L"
// The eight pins are those of PROF_IN in another order, with alg and cSeg straight after Execute.
// The two scales have the default 1 here and 0 there, so neither list can stand in for the other.
#define PROF_PAR(scale, alg) AXIS_IN "; " BIT(Execute) "; alg 0404 int " #alg "L [1..4]; cSeg 0400 int 3L; " \
    "TimeScale 0400 num 1D; " #scale " 0400 num 1D; " PAR(Offset) "; BufferMode 0404 int 1L [1..6]"
#define PROF_CMD B0(xExec) "; " E16(errCode) "; " B0(bNn) "; " L0(iAct) "; " L0(iTick)
// Seven of these pins also appear in PROF_STAT_MCP. The MC_ form adds tsc, vsc, vof and mode,
// which gives 11 statics against 7.
#define PROF_STAT_MC D0(s0) "; " D0(v0) "; " D0(tsc) "; " D0(vsc) "; " D0(vof) "; " PROF_CMD "; " L0(mode)
#define PROF_STAT_MCP D0(s0) "; " D0(v0) "; " PROF_CMD
// Only the bare parameter is replaced; the word times inside the first literal is the array's name
// and stays. The rows with alg 1 pass four times, "[0 15 25 30]", as many as there are values. The
// rows with alg 2 pass just "[0 30]" for the same four values.
#define PROF_ARR(times) "times 3000 8100 8 4800 -1 -1 " times "; values 3000 8100 8 4800 -1 -1 [0 100 100 50]"
// The plan is six pins and ends with a separator, and the tail has two. MCP_Halt therefore has 8
// statics, MC_Halt puts pd and pj between the two parts and has 10, and the superimposed halts
// append t0 for 9 and 11.
#define BRAKE_PLAN D0(xsi) "; " D0(xvi) "; " D0(xai) "; " D0(t1) "; " D0(t2) "; " D0(t3) "; "
#define BRAKE_TAIL E16(errCode) "; " L0(iAct)

#define MS_REFS REF(uMaster) "; " REF(uSlave) "; " BIT(Execute)
#define PHASE_OUTS R0(yMaster) "; " R0(ySlave) "; " B0(Done) "; " B0(CommandAborted) "; " B0(Busy) "; " B0( \
    Active) "; " B0(Error) "; " E16(ErrorID)
// The argument is again SIG or PAR. BufferMode is left to the rows because its word, default and
// range differ between the two forms, and it makes the ninth input.
#define PHASE_IN(k) MS_REFS "; " k(PhaseShift) "; " k(Velocity) "; " k(Acceleration) "; " k(Deceleration) "; " k(Jerk)
#define PHASE_TAIL B0(xExec) "; " E16(errCode) "; " L0(iAct) "; " L0(iLast) "; " L0(iTick)
// The two ratio pins take their text as a ready string, such as "0400 int 1L", since they are
// integers and k writes number pins. Twelve inputs come from here, and the rows add BufferMode and
// SyncMode for 14.
#define GEARPOS_IN(k, ratio) MS_REFS "; RatioNumerator " ratio "; RatioDenominator " ratio "; " k(MasterSyncPosition) \
    "; " k(SlaveSyncPosition) "; " k(MasterStartDistance) "; " k(Velocity) "; " k(Acceleration) "; " k( \
        Deceleration) "; " k(Jerk)
#define GEARPOS_OUTS R0(yMaster) "; " R0(ySlave) "; " B0(StartSync) "; " B0(InSync) "; " B0(CommandAborted) "; " B0( \
    Busy) "; " B0(Active) "; " B0(Error) "; " E16(ErrorID) "; " D0(SyncDistance)
// These are the same seven names as in COMB_RAMP, but without a separator at the end, so the rows
// that use this one add it themselves. Swapping one macro for the other would double or drop a
// separator.
#define GEARPOS_RAMP D0(r0) "; " D0(r1) "; " D0(r2) "; " D0(r3) "; " D0(r4) "; " D0(r5) "; " D0(rt)
#define CAM_REFS REF(uMaster) "; " REF(uSlave) "; " REF(CamTableID) "; " BIT(Execute)
#define CAM_OUTS R0(yMaster) "; " R0(ySlave) "; " B0(InSync) "; " B0(CommandAborted) "; " B0(Busy) "; " B0( \
    Active) "; " B0(Error) "; " E16(ErrorID) "; " B0(EndOfProfile) "; " D0(SyncDistance)
// Two start values come before the seven ramp pins, and the text ends with a separator. MCP_CamIn
// adds three pins for 12 statics and MC_CamIn eight for 17.
#define CAM_HEAD D0(xsm) "; " D0(xss) "; " D0(r0) "; " D0(r1) "; " D0(r2) "; " D0(r3) "; " D0(r4) "; " D0(r5) "; " D0(rt) "; "

// There are two masters, so inputs and outputs start with three references. With the four ratio
// pins, BufferMode and RampIn the rows have 10 inputs.
#define COMB_REFS REF(uMaster1) "; " REF(uMaster2) "; " REF(uSlave) "; " BIT(Execute)
#define COMB_OUTS R0(yMaster1) "; " R0(yMaster2) "; " R0(ySlave) "; " B0(InSync) "; " B0(CommandAborted) "; " B0( \
    Busy) "; " B0(Active) "; " B0(Error) "; " E16(ErrorID) "; " D0(SyncDistance)
#define COMB_RAMP D0(r0) "; " D0(r1) "; " D0(r2) "; " D0(r3) "; " D0(r4) "; " D0(r5) "; " D0(rt) "; "

// A row gives the class name, a hexadecimal number, a number that is 0 except for the two path
// moves, a decimal number or -1, one of MC_SINGLE, MC_MULTI and MC_COORD, then the texts for
// inputs, outputs, statics and arrays. An empty string means no pins of that sort. Rows that end
// early leave the remaining members at ClassRow's defaults. MC_Halt and OM_AxesGroup set members
// after the arrays, so they must give the arrays text, even if empty.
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
    {"MC_Halt", 0x589, 0, 37286, "MC_SINGLE", BRAKE_IN(SIG), MOVE_OUTS(Done),
     BRAKE_PLAN D0(pd) "; " D0(pj) "; " BRAKE_TAIL, "", 0, false, 0xABC2},
    {"MCP_Halt", 0x58F, 0, 37335, "MC_SINGLE", BRAKE_IN(PAR), MOVE_OUTS(Done), BRAKE_PLAN BRAKE_TAIL},
    {"MC_Stop", 0x589, 0, 37320, "MC_SINGLE", BRAKE_IN(SIG), MOVE_OUTS(Done),
     BRAKE_PLAN D0(pd) "; " D0(pj) "; " BRAKE_TAIL},
    {"MCP_Stop", 0x598, 0, 37357, "MC_SINGLE", BRAKE_IN(PAR), MOVE_OUTS(Done), BRAKE_PLAN BRAKE_TAIL},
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
    {"MC_HaltSuperimposed", 0x58E, 0, 37287, "MC_SINGLE", BRAKE_IN(SIG), MOVE_OUTS(Done),
     BRAKE_PLAN D0(pd) "; " D0(pj) "; " BRAKE_TAIL "; " L0(t0)},
    {"MCP_HaltSuperimposed", 0x5A4, 0, 37336, "MC_SINGLE", BRAKE_IN(PAR), MOVE_OUTS(Done),
     BRAKE_PLAN BRAKE_TAIL "; " L0(t0)},
    {"MC_MoveSuperimposed", 0x584, 0, 37301, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " SIG(Distance) "; " SIG(VelocityDiff) "; " SIG(Acceleration) "; " SIG(
         Deceleration) "; " SIG(Jerk),
     MOVE_OUTS(Done), MOVE_HEAD MOVE_LIMS MOVE_TAIL, MOVE_ARRS},
    {"MCP_MoveSuperimposed", 0x593, 0, 37350, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " PAR(Distance) "; " LIM(VelocityDiff) "; " LIM(Acceleration) "; " LIM(
         Deceleration) "; " LIM(Jerk),
     MOVE_OUTS(Done), MOVE_HEAD MOVE_TAIL, MOVE_ARRS},
    {"MC_MoveVelocity", 0x585, 0, 37302, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " SIG(Velocity) "; " SIG(Acceleration) "; " SIG(Deceleration) "; " SIG(
         Jerk) "; Direction 0304 int 0L; BufferMode 0304 int 0L",
     MOVE_OUTS(InVelocity),
     D0(xsi) "; " D0(xvi) "; " MOVE_LIMS B0(xExec) "; " B0(bNn) "; " E16(errCode) "; " L0(iAct) "; " L0(
         iLast) "; " L0(dir) "; " L0(mode),
     MOVE_ARRS},
    {"MCP_MoveVelocity", 0x594, 0, 37351, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " PAR(Velocity) "; " PAR(Acceleration) "; " PAR(Deceleration) "; " PAR(
         Jerk) "; Direction 0404 int 1L [1..4]; BufferMode 0404 int 1L [1..6]",
     MOVE_OUTS(InVelocity),
     D0(xsi) "; " D0(xvi) "; " B0(xExec) "; " B0(bNn) "; " E16(errCode) "; " L0(iAct) "; " L0(iLast),
     MOVE_ARRS},
    {"MC_Home", 0x58A, 0, 37288, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " SIG(Velocity) "; " SIG(Acceleration) "; " SIG(TorqueLimit) "; " SIG(TimeLimit) "; " SIG(
         DistanceLimit) "; " SIG(Position) "; Direction 0304 int 0L; HomingMode 0304 int 0L",
     MOVE_OUTS(Done),
     D0(xsi) "; " D0(xvi) "; " D0(xai) "; " D0(vel) "; " D0(acc) "; " D0(trq) "; " D0(time) "; " D0(dist) "; " D0(
         pos) "; " E16(errCode) "; " L0(iState) "; " L0(iTick) "; " L0(dir) "; " L0(hm),
     ""},
    {"MCP_Home", 0x599, 0, 37337, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " PAR(Velocity) "; " PAR(Acceleration) "; " PAR(TorqueLimit) "; " PAR(TimeLimit) "; " PAR(
         DistanceLimit) "; Direction 0404 int 3L [1..4]; " PAR(Position_) "; HomingMode 0404 int 1L [1..6]",
     MOVE_OUTS(Done), D0(xsi) "; " D0(xvi) "; " D0(xai) "; " E16(errCode) "; " L0(iState) "; " L0(iTick), ""},
    {"MC_TorqueControl", 0x59D, 0, 37321, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " SIG(Torque) "; " SIG(TorqueRamp) "; " SIG(Velocity) "; " SIG(Acceleration) "; " SIG(
         Deceleration) "; " SIG(Jerk) "; Direction 0304 int 0L; BufferMode 0304 int 0L; " PAR(kma),
     MOVE_OUTS(InTorque),
     D0(xmi) "; " D0(pm) "; " D0(pdm) "; " MOVE_LIMS B0(xExec) "; " B0(bNn) "; " E16(errCode) "; dir 0004 0L; mode 0004 0L",
     ""},
    {"MCP_TorqueControl", 0x59E, 0, 37358, "MC_SINGLE",
     AXIS_IN "; " BIT(Execute) "; " PAR(kma) "; " PAR(Torque) "; " PAR(TorqueRamp) "; " PAR(Velocity) "; " PAR(
         Acceleration) "; " PAR(Deceleration) "; " PAR(Jerk) "; Direction 0404 int 1L [1..4]; BufferMode 0404 int 1L [1..6]",
     MOVE_OUTS(InTorque), D0(xmi) "; " B0(xExec) "; " B0(bNn) "; " E16(errCode), ""},
    {"MC_PositionProfile", 0x586, 0, 37305, "MC_SINGLE", PROF_IN(PositionScale, 2), MOVE_OUTS(Done), PROF_STAT_MC,
     PROF_ARR("[0 30]")},
    {"MC_VelocityProfile", 0x587, 0, 37323, "MC_SINGLE", PROF_IN(VelocityScale, 1), MOVE_OUTS(Done), PROF_STAT_MC,
     PROF_ARR("[0 15 25 30]")},
    {"MC_AccelerationProfile", 0x588, 0, 37272, "MC_SINGLE", PROF_IN(AccelerationScale, 2), MOVE_OUTS(Done),
     PROF_STAT_MC, PROF_ARR("[0 30]")},
    {"MCP_PositionProfile", 0x595, 0, 37354, "MC_SINGLE", PROF_PAR(PositionScale, 2), MOVE_OUTS(Done), PROF_STAT_MCP,
     PROF_ARR("[0 30]")},
    {"MCP_VelocityProfile", 0x596, 0, 37359, "MC_SINGLE", PROF_PAR(VelocityScale, 1), MOVE_OUTS(Done), PROF_STAT_MCP,
     PROF_ARR("[0 15 25 30]")},
    {"MCP_AccelerationProfile", 0x597, 0, 37326, "MC_SINGLE", PROF_PAR(AccelerationScale, 2), MOVE_OUTS(Done),
     PROF_STAT_MCP, PROF_ARR("[0 30]")},
    {"OM_Track", 0x5A0, 0, 37410, "MC_SINGLE",
     AXIS_IN "; " SIG(posvel) "; " BIT(TRACKP) "; " BIT(TRACKV) "; " BIT(JOGP) "; " BIT(JOGN) "; " PAR(
         Velocity) "; " PAR(Acceleration) "; " PAR(Deceleration) "; " PAR(Jerk) "; iLen 0400 int 10L",
     MOVE_OUTS(InTrack), L0(is), "B 0600 8100 8 800 -1 -1"},
    {"OM_AxisOut", 0x59A, 0, 37411, "MC_SINGLE", AXIS_IN,
     OUTROW(0) "; " OUTROW(1) "; " OUTROW(2) "; iState 0004 0L; " E16(ErrorID) "; " L0(iTick), ""},
    {"MC_SetOverride", 0x59B, 0, 37319, "MC_SINGLE",
     AXIS_IN "; " BIT(Enable) "; " SIG(VelFactor) "; " SIG(AccFactor) "; " SIG(JerkFactor) "; diff 0400 num 0.1D [0..1]",
     OVERRIDE_AXIS_OUTS, OVERRIDE_STAT},
    {"MCP_SetOverride", 0x59C, 0, 37356, "MC_SINGLE",
     AXIS_IN "; " BIT(Enable) "; diff 0400 num 0D [0..1]; VelFactor 0400 num 1D; AccFactor 0400 num 1D; "
     "JerkFactor 0400 num 1D",
     OVERRIDE_AXIS_OUTS, OVERRIDE_STAT},
    {"OM_AxisSpline", 0x59F, 0, 37412, "MC_SINGLE", AXIS_IN, D0(pos) "; " D0(vel) "; " D0(trq) "; iState 0004 0L",
     D0(time) "; " D0(xpos1) "; " D0(xvel1) "; " D0(xacc1) "; " D0(xtrq1) "; " D0(xpos2) "; " D0(xvel2) "; " D0(
         xacc2) "; " D0(xtrq2) "; " L0(xState) "; " L0(xTick),
     "poly 0000 8100 8 104 -1 -1"},
    {"MCP_GearIn", 0x5B5, 0, 37330, "MC_MULTI",
     REF(uMaster) "; " REF(uSlave) "; " BIT(Execute) "; RatioNumerator 0400 int 1L; RatioDenominator 0400 int 1L; " PAR(
         Acceleration) "; " PAR(Deceleration) "; " PAR(Jerk) "; BufferMode 0404 int 1L [1..6]",
     GEAR_OUTS, GEAR_RAMP E16(errCode) "; " L0(state) "; " L0(iTick)},
    {"MC_GearIn", 0x5B6, 0, 37277, "MC_MULTI",
     REF(uMaster) "; " REF(uSlave) "; " BIT(Execute) "; RatioNumerator 0300 int 0L; RatioDenominator 0300 int 0L; " SIG(
         Acceleration) "; " SIG(Deceleration) "; " SIG(Jerk) "; BufferMode 0304 int 0L",
     GEAR_OUTS,
     GEAR_RAMP D0(pa) "; " D0(pd) "; " D0(pj) "; " E16(errCode) "; " L0(state) "; " L0(iTick) "; " L0(num) "; " L0(
         den) "; " L0(mode)},
    {"MC_GearOut", 0x5B7, 0, 37279, "MC_MULTI", REF(uSlave) "; " BIT(Execute),
     R0(ySlave) "; " B0(Done) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID), B0(xExec) "; " E16(errCode)},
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
     XR_OK, false},  // Velocity and Acceleration 0 are refused: -700 on ErrorID, Main 0
    {"MCP_MoveLinearAbsolute", 0x5D6, 0, 37346, "MC_COORD", LIN_PAR, COORD_OUTS, DYN_STATS, PARR(pos) "; " WORK(xs)},
    {"MCP_MoveLinearRelative", 0x5D7, 0, 37347, "MC_COORD", LIN_PAR, COORD_OUTS, DYN_STATS, PARR(pos) "; " WORK(xs)},
    {"MCP_MoveCircularAbsolute", 0x5D8, 0, 37340, "MC_COORD", CIRC_PAR, COORD_OUTS, DYN_STATS, CIRC_ARR_MCP},
    {"MCP_MoveCircularRelative", 0x5D9, 0, 37341, "MC_COORD", CIRC_PAR, COORD_OUTS, DYN_STATS, CIRC_ARR_MCP},
    {"MCP_MoveDirectAbsolute", 0x5DA, 0, 37344, "MC_COORD", DIR_PAR, COORD_OUTS, D0(xtp) "; " CMD_STATS,
     PARR(pos) "; " WORK(xs)},
    {"MCP_MoveDirectRelative", 0x5DB, 0, 37345, "MC_COORD", DIR_PAR, COORD_OUTS, D0(xtp) "; " CMD_STATS,
     PARR(pos) "; " WORK(xs)},
    {"MCP_MovePath", 0x5DC, 0x80, 37348, "MC_COORD", PATH_PAR, COORD_OUTS, PATH_STATS,
     "pc 3000 8100 8 9600 72 0 [0.0 1.0 2.0; 0.0 1.0 1.0; 0.0 1.0 0.0]; pk 3000 8100 8 1600 56 0 [0.0 0.0 0.0 0.0 0.5 1.0 1.0]; "
     "pw 3000 8100 8 1600 24 0 [1.0 1.0 1.0]; "
     "pv 3000 8100 8 1600 144 0 [0.0 0.05 0.95; 0.0 0.1 0.1; 0.0 0.0 0.0; 0.1 0.0 -0.1; -0.05 0.0 0.05; 0.0 0.0 0.0]; "
     "pt 3000 8100 8 1600 32 0 [0.0 1.0 10.0 11.0]; user 3000 8100 8 1600 32 0 [0.0 1.0 2.0 3.0]; "
     "xvt 0000 8100 8 1600 -1 -1"},
    {"MCP_GroupHalt", 0x5DE, 0, 37332, "MC_COORD", CGROUP_IN "; " PAR(Deceleration) "; " PAR(Jerk), COORD_OUTS,
     HALT_STATS},
    {"MCP_GroupStop", 0x5DD, 0, 37334, "MC_COORD", CGROUP_IN "; " PAR(Deceleration) "; " PAR(Jerk), COORD_OUTS,
     HALT_STATS},
    {"MC_MoveLinearAbsolute", 0x5E7, 0, 37297, "MC_COORD", LIN_IN, COORD_OUTS, DYN_STATS, WORK(xs)},
    {"MC_MoveLinearRelative", 0x5E8, 0, 37298, "MC_COORD", LIN_IN, COORD_OUTS, DYN_STATS, WORK(xs)},
    {"MC_MoveCircularAbsolute", 0x5E9, 0, 37291, "MC_COORD", CIRC_IN, COORD_OUTS, DYN_STATS, CIRC_ARR_MC},
    {"MC_MoveCircularRelative", 0x5EA, 0, 37292, "MC_COORD", CIRC_IN, COORD_OUTS, DYN_STATS, CIRC_ARR_MC},
    {"MC_MoveDirectAbsolute", 0x5EB, 0, 37295, "MC_COORD", DIR_IN, COORD_OUTS, D0(xtp) "; " CMD_STATS, WORK(xs)},
    {"MC_MoveDirectRelative", 0x5EC, 0, 37296, "MC_COORD", DIR_IN, COORD_OUTS, D0(xtp) "; " CMD_STATS, WORK(xs)},
    {"MC_MovePath", 0x5ED, 0x80, 37299, "MC_COORD", PATH_IN, COORD_OUTS, PATH_STATS,
     "pc 3000 8100 8 9600 0 0 []; pk 3000 8100 8 1600 0 0 []; pw 3000 8100 8 1600 0 0 []; pv 3000 8100 8 1600 0 0 []; "
     "pt 3000 8100 8 1600 0 0 []; user 3000 8100 8 1600 64 0 [0 1 2 3, 3 4 5 6]; xvt 0000 8100 8 1600 -1 -1"},
    {"MC_GroupHalt", 0x5EF, 0, 37282, "MC_COORD", CGROUP_IN "; " SIG(Deceleration) "; " SIG(Jerk), COORD_OUTS,
     HALT_STATS},
    {"MC_GroupStop", 0x5EE, 0, 37285, "MC_COORD", CGROUP_IN "; " SIG(Deceleration) "; " SIG(Jerk), COORD_OUTS,
     HALT_STATS},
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
    {"MCP_SetCartesianTransforms", 0x603, 0, 37355, "MC_COORD", GROUP_IN "; " BIT(Execute) "; " FRAME_IN(PAR, PBIT),
     GDONE_OUTS, B0(xExec)},
    {"MCP_GroupSetOverride", 0x604, 0, 37333, "MC_COORD",
     GROUP_IN "; " BIT(Enable) "; diff 0400 num 0.05D; VelFactor 0400 num 1D; AccFactor 0400 num 1D; "
     "JerkFactor 0400 num 1D",
     OVERRIDE_OUTS, OVERRIDE_STAT},
    {"MC_SetCartesianTransforms", 0x60C, 0, 37313, "MC_COORD", GROUP_IN "; " BIT(Execute) "; " FRAME_IN(SIG, BIT),
     GDONE_OUTS, B0(xExec)},
    {"MC_GroupSetOverride", 0x60D, 0, 37284, "MC_COORD",
     GROUP_IN "; " BIT(Enable) "; " SIG(VelFactor) "; " SIG(AccFactor) "; " SIG(JerkFactor) "; diff 0400 num 0.05D",
     OVERRIDE_OUTS, OVERRIDE_STAT},
    {"MC_GroupEnable", 0x60E, 0, 37281, "MC_COORD", GROUP_EXEC_IN, GDONE_OUTS, B0(xExec)},
    {"MC_GroupReset", 0x610, 0, 37283, "MC_COORD", GROUP_EXEC_IN, GDONE_OUTS, B0(xExec)},
    {"MC_AddAxisToGroup", 0x611, 0, 37273, "MC_COORD",
     GROUP_IN "; " AXIS_IN "; " BIT(Execute) "; IdentInGroup 0300 int 0L",
     R0(yAxesGroup) "; " R0(yAxis) "; " B0(Done) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID), B0(xExec)},
    {"MC_GroupDisable", 0x612, 0, 37280, "MC_COORD", GROUP_EXEC_IN, GDONE_OUTS, L0(xExec)},
    {"MC_UngroupAllAxes", 0x613, 0, 37322, "MC_COORD", GROUP_EXEC_IN, GDONE_OUTS, L0(xExec)},
    {"MC_GroupReadStatus", 0x614, 0, -1, "MC_COORD", GROUP_ENABLE_IN,
     R0(yAxesGroup) "; " B0(Valid) "; " B0(Busy) "; " B0(GroupMoving) "; " B0(GroupHoming) "; " B0(
         GroupErrorStop) "; " B0(GroupStandby) "; " B0(GroupStopping) "; " B0(GroupDisabled) "; " B0(
         ConstantVelocity) "; " B0(Accelerating) "; " B0(Decelerating) "; " B0(InPosition) "; " B0(Error) "; " E16(
         ErrorID),
     ""},
    {"MC_GroupReadError", 0x615, 0, -1, "MC_COORD", GROUP_ENABLE_IN, GREAD_OUTS "; " E16(GroupErrorID), ""},
    {"MC_GroupReadActualPosition", 0x616, 0, -1, "MC_COORD", GROUP_ACTUAL_IN, GREAD_OUTS "; " R0(Position), "",
     ACTUAL_ARR},
    {"MC_GroupReadActualVelocity", 0x617, 0, -1, "MC_COORD", GROUP_ACTUAL_IN, GREAD_OUTS "; " R0(Velocity), "",
     ACTUAL_ARR},
    {"MC_GroupReadActualAcceleration", 0x618, 0, -1, "MC_COORD", GROUP_ACTUAL_IN,
     GREAD_OUTS "; " R0(Acceleration), "", ACTUAL_ARR},
    {"MC_ReadCartesianTransform", 0x619, 0, -1, "MC_COORD", GROUP_ENABLE_IN,
     R0(yAxesGroup) "; " B0(Valid) "; " B0(Busy) "; " D0(TransX) "; " D0(TransY) "; " D0(TransZ) "; " D0(
         RotAngle1) "; " D0(RotAngle2) "; " D0(RotAngle3) "; " B0(Error) "; " E16(ErrorID),
     ""},
    {"OM_GroupTrack", 0x5F8, 0, 37413, "MC_COORD",
     GROUP_IN "; " REF(posvel) "; " BIT(TRACKP) "; " BIT(TRACKV) "; " PAR(Velocity) "; " PAR(Acceleration) "; " PAR(
         Jerk) "; CoordSystem 0400 int 2L [1..3]; " PBIT(Superimposed) "; iLen 0400 int 0L [-1..99]",
     R0(yAxesGroup) "; " B0(InTrack) "; " B0(CommandAborted) "; " B0(Busy) "; " B0(Active) "; " B0(Error) "; " E16(
         ErrorID),
     L0(xcmd) "; " E16(errCode) "; " L0(is), "B 0600 8100 8 12800 -1 -1"},
    {"OM_Gcode", 0x5F9, 0, 37413, "MC_COORD",
     GROUP_IN "; " BIT(Execute) "; " BIT(BlockSkip) "; BaseDir 0400 str nullS; MainFile 0400 int 0L; " IPAR(
         BufferMode, 1, 6) "; TransitionMode 0400 int 1L [0..15]; " PAR(TransitionParameter),
     COORD_OUTS "; " B0(Cooling) "; " L0(MoveType) "; " L0(ExecutingLine) "; " L0(SpindleSpeed),
     D0(x_coord) "; " D0(y_coord) "; " D0(z_coord) "; " D0(phi1_coord) "; " D0(phi2_coord) "; " D0(
         phi3_coord) "; " D0(i_coord) "; " D0(j_coord) "; " D0(k_coord) "; " D0(spindle_speed) "; " D0(
         feed_rate) "; " D0(x_coord_l) "; " D0(y_coord_l) "; " D0(z_coord_l) "; " L0(move_type) "; " L0(
         units) "; " L0(prog_type) "; " L0(code_row) "; " L0(workOffset) "; " E16(errCode) "; " L0(prg) "; " L0(
         init) "; " L0(move_count) "; " L0(old_free) "; " L0(done) "; " L0(dwell) "; " L0(toolOffset) "; " L0(
         H_toolOffset) "; " L0(cutterOffset) "; " L0(D_cutterOffset) "; " L0(T_cutter) "; " R0(hFile),
     "work_offset 3000 8100 8 400 144 0 [0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0 0.0]; tool_length_offset 3000 8100 8 400 -1 -1; "
     "cutter_radius_offset 3000 8100 8 400 -1 -1; gbuf 0200 8100 8 2920 -1 -1; mbuf 0200 8100 8 2920 -1 -1; "
     "pbuf 0200 8100 8 2920 -1 -1; ggbuf 0200 8100 8 2920 -1 -1; mgbuf 0200 8100 8 2920 -1 -1"},
    {"MC_SetKinTransform_Arm", 0x5FA, 0, 37316, "MC_COORD",
     GROUP_EXEC_IN "; " PAR(l1) "; " PAR(l2) "; " PAR(l3) "; " PAR(l4) "; " PAR(arot) "; " PAR(mrot), GDONE_OUTS,
     D0(xRot1) "; " B0(xExec) "; " L0(iCfg)},
    {"MC_SetKinTransform_2Dpara", 0x5FB, 0, 37314, "MC_COORD",
     GROUP_EXEC_IN "; " PAR(l0) "; " PAR(l1) "; " PAR(l2) "; " PAR(l3) "; " PAR(arot) "; imode 0400 int 8L [1..8]",
     GDONE_OUTS, B0(xExec)},
    {"MC_SetKinTransform_Caldor", 0x5FC, 0, 37315, "MC_COORD",
     GROUP_EXEC_IN "; imode 0400 int 1L [1..2]; " PAR(l1) "; " PAR(l2) "; " PAR(l3) "; " PAR(l4) "; " PAR(
         psi0) "; " PAR(arot) "; " PAR(mrot) "; " PAR(m2) "; " PAR(m3) "; " PAR(m4) "; " PAR(m) "; " PAR(
         cg2x) "; " PAR(cg2y) "; " PAR(cg3x) "; " PAR(cg3y) "; " PAR(cg4x) "; " PAR(cg4y),
     GDONE_OUTS, D0(xRot2) "; " B0(xExec)},
    {"MC_SetKinTransform_Cable", 0x5FD, 0, 37317, "MC_COORD",
     GROUP_EXEC_IN "; imode 0400 int 1L [1..3]; " PAR(a) "; " PAR(b) "; " PAR(d) "; " PAR(res1) "; " PAR(
         res2) "; " PAR(res3),
     GDONE_OUTS, B0(xExec)},
    {"MC_SetKinTransform_Mesk2", 0x5FE, 0, 37318, "MC_COORD",
     GROUP_EXEC_IN "; " PAR(a1) "; " PAR(a4) "; " PAR(xk) "; " PAR(yk) "; " PAR(zk) "; " PAR(phik), GDONE_OUTS,
     B0(xExec)},
    {"MCP_PhasingAbsolute", 0x5B8, 0, 37352, "MC_MULTI", PHASE_IN(PAR) "; BufferMode 0404 int 1L [1..2]", PHASE_OUTS,
     D0(xs) "; " D0(xvi) "; " D0(ps) "; " PHASE_TAIL, MOVE_ARRS},
    {"MC_PhasingAbsolute", 0x5B9, 0, 37303, "MC_MULTI", PHASE_IN(SIG) "; BufferMode 0304 int 0L", PHASE_OUTS,
     D0(xsi) "; " D0(xvi) "; " D0(ps) "; " MOVE_LIMS PHASE_TAIL "; " L0(mode), MOVE_ARRS},
    {"MCP_PhasingRelative", 0x5BA, 0, 37353, "MC_MULTI", PHASE_IN(PAR) "; BufferMode 0404 int 1L [1..2]", PHASE_OUTS,
     D0(xs) "; " D0(xvi) "; " D0(ps) "; " PHASE_TAIL, MOVE_ARRS},
    {"MC_PhasingRelative", 0x5BB, 0, 37304, "MC_MULTI", PHASE_IN(SIG) "; BufferMode 0304 int 0L", PHASE_OUTS,
     D0(xsi) "; " D0(xvi) "; " D0(ps) "; " MOVE_LIMS PHASE_TAIL "; " L0(mode), MOVE_ARRS},
    {"MCP_GearInPos", 0x5BC, 0, 37331, "MC_MULTI",
     GEARPOS_IN(PAR, "0400 int 1L") "; BufferMode 0404 int 1L [1..6]; SyncMode 0404 int 2L [1..3]", GEARPOS_OUTS,
     GEARPOS_RAMP "; " E16(errCode) "; " L0(state)},
    {"MC_GearInPos", 0x5BD, 0, 37278, "MC_MULTI",
     GEARPOS_IN(SIG, "0300 int 0L") "; BufferMode 0304 int 0L; SyncMode 0304 int 0L", GEARPOS_OUTS,
     GEARPOS_RAMP "; " D0(mpos) "; " D0(spos) "; " D0(mdist) "; " MOVE_LIMS E16(errCode) "; " L0(state) "; " L0(
         num) "; " L0(den) "; " L0(bmode) "; " L0(smode)},
    {"MCP_CamTableSelect", 0x5B0, 0, 37328, "MC_MULTI",
     REF(uMaster) "; " REF(uSlave) "; " BIT(Execute) "; alg 0C04 int 2L [1..4]; cSeg 0C00 int 3L; Periodic 0C00 int 1B",
     R0(yMaster) "; " R0(ySlave) "; " B0(Done) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID) "; " R0(CamTableID),
     B0(PER) "; " B0(xExec) "; " E16(errCode),
     "mvalues 3000 8900 8 4000 -1 -1 [0 30]; svalues 3000 8900 8 4000 -1 -1 [0 100 100 0]"},
    {"MCP_CamIn", 0x5B2, 0, 37327, "MC_MULTI", CAM_REFS "; " PAR(MasterOffset) "; " PAR(SlaveOffset) "; MasterScaling 0400 num 1D; SlaveScaling 0400 num 1D; StartMode 0404 int 4L [1..4]; BufferMode 0404 int 1L [1..6]; " PAR(RampIn),
     CAM_OUTS, CAM_HEAD E16(errCode) "; " L0(state) "; " L0(cycle)},
    {"MC_CamIn", 0x5B3, 0, 37274, "MC_MULTI", CAM_REFS "; " SIG(MasterOffset) "; " SIG(SlaveOffset) "; " SIG(MasterScaling) "; " SIG(SlaveScaling) "; StartMode 0304 int 0L; BufferMode 0304 int 0L; " SIG(RampIn),
     CAM_OUTS, CAM_HEAD D0(msc) "; " D0(ssc) "; " D0(rin) "; " E16(errCode) "; " L0(state) "; " L0(cycle) "; " L0(smode) "; " L0(bmode)},
    {"MC_CamOut", 0x5B4, 0, 37275, "MC_MULTI", REF(uSlave) "; " BIT(Execute),
     R0(ySlave) "; " B0(Done) "; " B0(Busy) "; " B0(Error) "; " E16(ErrorID), B0(xExec) "; " E16(errCode)},
    {"MCP_CombineAxes", 0x5BE, 0, 37329, "MC_MULTI",
     COMB_REFS "; GearRatioNumeratorM1 0400 int 1L; GearRatioDenominatorM1 0400 int 1L; GearRatioNumeratorM2 0400 int 1L; "
               "GearRatioDenominatorM2 0400 int 1L; BufferMode 0404 int 1L [1..6]; " PAR(RampIn),
     COMB_OUTS, COMB_RAMP E16(errCode) "; " L0(state)},
    {"MC_CombineAxes", 0x5BF, 0, 37276, "MC_MULTI",
     COMB_REFS "; GearRatioNumeratorM1 0300 int 0L; GearRatioDenominatorM1 0300 int 0L; GearRatioNumeratorM2 0300 int 0L; "
               "GearRatioDenominatorM2 0300 int 0L; BufferMode 0304 int 0L; " SIG(RampIn),
     COMB_OUTS, COMB_RAMP D0(rin) "; " E16(errCode) "; " L0(state) "; " L0(num1) "; " L0(den1) "; " L0(num2) "; " L0(
         den2) "; bmode 0004 0L"},
};

// The four pin counts of every class (inputs, outputs, statics, arrays) as the class tables of
// the library give them. A stored configuration carries them and the loader refuses one whose
// counts differ, so a pin added or lost by accident fails here, whatever the pin rows say.
struct PinCounts {
    // The name is the key by which the test finds the row, so it has to match the registered class
    // name exactly, including the MC_, MCP_ or OM_ prefix.
    const char* name;
    // The order is the one in which kClasses lists its four texts. All four are plain integers, so
    // two swapped numbers would compile and show up only when the test runs.
    int in, out, stat, arr;
};

// The numbers are written by hand and not derived from kClasses. They can be checked against it:
// MC_GearInPos has 12 inputs from GEARPOS_IN plus 2, 10 outputs, and 7 + 3 + 4 + 6 = 20 statics.
// The order of the rows has no meaning, since the test looks them up by name. A new class needs a
// row in both tables.
const PinCounts kPinCounts[] = {
    // MC_SINGLE: the axis and its administration, status and parameter blocks.
    {"OM_Axis", 26, 7, 50, 0},
    {"MC_Power", 2, 6, 0, 0},
    {"MC_Reset", 2, 5, 1, 0},
    {"MC_ReadStatus", 2, 16, 0, 0},
    {"MC_ReadAxisError", 2, 6, 0, 0},
    {"MC_ReadActualPosition", 2, 6, 0, 0},
    {"MC_ReadParameter", 3, 6, 0, 0},
    {"MC_ReadBoolParameter", 3, 6, 0, 0},
    {"MC_WriteParameter", 4, 5, 1, 0},
    {"MC_WriteBoolParameter", 4, 5, 1, 0},
    {"OM_AxisOut", 1, 15, 0, 0},
    {"OM_AxisSpline", 1, 4, 11, 1},
    // Positioning moves.
    {"MC_MoveAbsolute", 9, 7, 16, 2},
    {"MC_MoveRelative", 8, 7, 16, 2},
    {"MC_MoveAdditive", 8, 7, 16, 2},
    {"MC_MoveContinuousAbsolute", 10, 7, 17, 2},
    {"MC_MoveContinuousRelative", 9, 7, 17, 2},
    {"MCP_MoveAbsolute", 9, 7, 12, 2},
    {"MCP_MoveRelative", 8, 7, 12, 2},
    {"MCP_MoveAdditive", 8, 7, 12, 2},
    {"MCP_MoveContinuousAbsolute", 10, 7, 12, 2},
    {"MCP_MoveContinuousRelative", 9, 7, 12, 2},
    // Halt, stop, override, homing, torque and tracking.
    {"MC_Halt", 4, 7, 10, 0},
    {"MCP_Halt", 4, 7, 8, 0},
    {"MC_Stop", 4, 7, 10, 0},
    {"MCP_Stop", 4, 7, 8, 0},
    {"MC_SetOverride", 6, 5, 4, 0},
    {"MCP_SetOverride", 6, 5, 4, 0},
    {"MC_HaltSuperimposed", 4, 7, 11, 0},
    {"MCP_HaltSuperimposed", 4, 7, 9, 0},
    {"MC_Home", 10, 7, 14, 0},
    {"MCP_Home", 10, 7, 6, 0},
    {"OM_Track", 11, 7, 1, 1},
    {"MC_TorqueControl", 11, 7, 12, 0},
    {"MCP_TorqueControl", 11, 7, 4, 0},
    // Velocity, superimposed and profile moves.
    {"MC_MoveVelocity", 8, 7, 13, 2},
    {"MCP_MoveVelocity", 8, 7, 7, 2},
    {"MC_MoveSuperimposed", 7, 7, 16, 2},
    {"MCP_MoveSuperimposed", 7, 7, 12, 2},
    {"MC_PositionProfile", 8, 7, 11, 2},
    {"MC_VelocityProfile", 8, 7, 11, 2},
    {"MC_AccelerationProfile", 8, 7, 11, 2},
    {"MCP_PositionProfile", 8, 7, 7, 2},
    {"MCP_VelocityProfile", 8, 7, 7, 2},
    {"MCP_AccelerationProfile", 8, 7, 7, 2},
    // MC_MULTI.
    {"MCP_CamTableSelect", 6, 7, 3, 2},
    {"MCP_CamIn", 11, 10, 12, 0},
    {"MC_CamIn", 11, 10, 17, 0},
    {"MC_CamOut", 2, 5, 2, 0},
    {"MCP_GearIn", 9, 8, 6, 0},
    {"MC_GearIn", 9, 8, 12, 0},
    {"MC_GearOut", 2, 5, 2, 0},
    {"MCP_PhasingAbsolute", 9, 8, 8, 2},
    {"MC_PhasingAbsolute", 9, 8, 13, 2},
    {"MCP_PhasingRelative", 9, 8, 8, 2},
    {"MC_PhasingRelative", 9, 8, 13, 2},
    {"MCP_GearInPos", 14, 10, 9, 0},
    {"MC_GearInPos", 14, 10, 20, 0},
    {"MCP_CombineAxes", 10, 10, 9, 0},
    {"MC_CombineAxes", 10, 10, 15, 0},
    // MC_COORD: the axes group and its administration.
    {"OM_AxesGroup", 6, 4, 22, 11},
    {"MC_GroupEnable", 2, 5, 1, 0},
    {"MC_GroupReset", 2, 5, 1, 0},
    {"MC_AddAxisToGroup", 4, 6, 1, 0},
    {"MC_GroupDisable", 2, 5, 1, 0},
    {"MC_UngroupAllAxes", 2, 5, 1, 0},
    {"MCP_SetCartesianTransforms", 9, 5, 1, 0},
    {"MCP_GroupSetOverride", 6, 5, 4, 0},
    {"MC_SetCartesianTransforms", 9, 5, 1, 0},
    {"MC_GroupSetOverride", 6, 5, 4, 0},
    {"MC_GroupReadStatus", 2, 15, 0, 0},
    {"MC_GroupReadError", 2, 6, 0, 0},
    {"MC_GroupReadActualPosition", 3, 6, 0, 1},
    {"MC_GroupReadActualVelocity", 3, 6, 0, 1},
    {"MC_GroupReadActualAcceleration", 3, 6, 0, 1},
    {"MC_ReadCartesianTransform", 2, 11, 0, 0},
    {"MC_GroupInterrupt", 4, 6, 1, 0},
    {"MCP_GroupInterrupt", 4, 6, 1, 0},
    {"MC_GroupContinue", 2, 6, 1, 0},
    {"MC_GroupSetPosition", 5, 6, 2, 0},
    {"MCP_GroupSetPosition", 4, 6, 2, 1},
    // Coordinated moves.
    {"MCP_MoveLinearAbsolute", 10, 7, 6, 2},
    {"MCP_MoveLinearRelative", 10, 7, 6, 2},
    {"MC_MoveLinearAbsolute", 11, 7, 6, 1},
    {"MC_MoveLinearRelative", 11, 7, 6, 1},
    {"MCP_MoveDirectAbsolute", 7, 7, 3, 2},
    {"MCP_MoveDirectRelative", 7, 7, 3, 2},
    {"MC_MoveDirectAbsolute", 8, 7, 3, 1},
    {"MC_MoveDirectRelative", 8, 7, 3, 1},
    {"MCP_MoveCircularAbsolute", 12, 7, 6, 4},
    {"MC_MoveCircularAbsolute", 14, 7, 6, 2},
    {"MCP_MoveCircularRelative", 12, 7, 6, 4},
    {"MC_MoveCircularRelative", 14, 7, 6, 2},
    {"MCP_MovePath", 10, 7, 5, 7},
    {"MC_MovePath", 10, 7, 5, 7},
    {"MCP_GroupHalt", 4, 7, 4, 0},
    {"MCP_GroupStop", 4, 7, 4, 0},
    {"MC_GroupHalt", 4, 7, 4, 0},
    {"MC_GroupStop", 4, 7, 4, 0},
    // Kinematics, NC programs and group tracking.
    {"MC_SetKinTransform_Arm", 8, 5, 3, 0},
    {"MC_SetKinTransform_2Dpara", 8, 5, 1, 0},
    {"MC_SetKinTransform_Caldor", 20, 5, 2, 0},
    {"MC_SetKinTransform_Cable", 9, 5, 1, 0},
    {"MC_SetKinTransform_Mesk2", 8, 5, 1, 0},
    {"OM_Gcode", 8, 11, 32, 8},
    {"OM_GroupTrack", 10, 7, 3, 1},
};

}  // namespace

// Every class the library registers has its row, and its blocks have exactly the row's counts.
TEST(MotionLibPinCounts, EveryClassAsItsTableGivesIt)
{
    // A negative index means the library did not load. Nothing below makes sense without it, so
    // the test stops at the next line instead of reporting each class as missing.
    const XSHORT m = motiontest::LoadMotionLib();
    ASSERT_GE(m, 0);
    // The map holds pointers into kPinCounts, which has static storage and so outlives it.
    std::map<std::string, const PinCounts*> rows;
    // emplace does not replace an entry that is already there. A repeated name therefore keeps its
    // first row, and the false it returns is what reports the duplicate.
    for (const PinCounts& r : kPinCounts)
        EXPECT_TRUE(rows.emplace(r.name, &r).second) << "two rows for " << r.name;
    // The fixed number guards the table itself. If a class and its row were removed together, the
    // comparison with the registry would still agree, and only this line would fail. It has to be
    // raised or lowered on purpose when the library gains or loses a class.
    EXPECT_EQ(rows.size(), 106u);
    // The names are copied into strings of their own, so they stay usable after the registry is
    // unlocked.
    std::vector<std::u16string> names;
    // Only the walk over the registry runs under the lock. The blocks are made after it is
    // released, and since no ASSERT stands between Lock and Unlock, a failing check cannot leave
    // the test with the registry still locked.
    g_Registry.Lock();
    // The walk covers the classes of this module only and ends at the first negative index. An
    // empty module would give no names and then fail the size check below.
    for (XSHORT i = g_Registry.GetFirstClass(m); i >= 0; i = g_Registry.GetNextClass(i))
        names.emplace_back(g_Registry.GetClassNameW(i));
    g_Registry.Unlock();
    // This finds rows without a class. The loop below only goes from classes to rows, so it would
    // not notice a row left over for a class that is no longer registered.
    EXPECT_EQ(names.size(), rows.size());
    for (const std::u16string& name : names) {
        // The registry gives UTF-16 names and the table has plain char names, so the name is
        // narrowed for the lookup, while the original is kept for making the block.
        const std::string n = libtest::Narrow(name.c_str());
        // The trace adds the class name to each failure in this pass of the loop. Without it the
        // four count checks would not say which class they are about.
        SCOPED_TRACE(n);
        const auto it = rows.find(n);
        // This has to be an ASSERT, because the iterator is dereferenced below and the end
        // iterator must not be. It ends the whole test, so classes after the first one without a
        // row are not checked in that run.
        ASSERT_NE(it, rows.end()) << "a class without a row";
        // The unique_ptr takes over the new block and deletes it at the end of each pass, also
        // when an ASSERT leaves the test early.
        std::unique_ptr<XBlock> b(libtest::NewBlock(name.c_str()));
        ASSERT_NE(b, nullptr);
        const PinCounts& r = *it->second;
        // These are EXPECT checks, so one wrong count hides neither the other three nor the
        // classes that follow. The counts are those of a freshly made block on which the test has
        // set nothing.
        EXPECT_EQ(b->GetInCount(), r.in);
        EXPECT_EQ(b->GetOutCount(), r.out);
        EXPECT_EQ(b->GetStatCount(), r.stat);
        EXPECT_EQ(b->GetArrCount(), r.arr);
    }
}

// The loader is passed as a function address, so nothing is loaded on this line by the argument
// itself. The line stands outside the unnamed namespace but can still use kClasses, because those
// names are visible in the rest of this source file. The suite gets only kClasses; kPinCounts is
// read by the test above alone.
ORV_LIB_CONFORMANCE(MotionLib, &motiontest::LoadMotionLib, kClasses);
