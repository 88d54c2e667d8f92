// The command slots of an axis and the protocol by which the blocks that command one axis
// take turns on it.
//
// An axis holds references to the blocks that command it in three queue slots: actMove (the
// command that drives the axis now), nextMove and nnMove (the first and second waiting
// command), each with its target in the axis statics (sf, vf, af, vm for actMove; sf_n, vf_n,
// af_n, vm_n for nextMove; none for nnMove). A command enters by aborting (it takes actMove at
// once, empties the queue and marks the take-over in bufState, so that every displaced block
// notices it; the aborting block clears the marks on its next tick) or queued into the first
// free slot, blending the end velocity of the command before it. When the active command ends
// it hands the axis on: the queue moves up and the commanded position is re-based,
// extrapolated at the current velocity until the next command plans. Every block that commands
// a single axis (positioning, halt, stop, velocity, superimposed and profile moves) works
// through these functions, so the rules stay in one place.
#pragma once

#include "McAxis.h"

// Where a block stands in the axis's queue.
enum class McSlot { NONE, ACT, NEXT, NN };

// The outcome of a queued entry.
enum class McEntry {
    ACT,   // entered actMove now
    NEXT,  // entered nextMove now
    NN,    // entered nnMove now
    HELD,  // already holds a slot: nothing done
    FULL,  // every slot is held by other blocks: try again next tick
};

// The buffer modes of a queued command.
enum : XLONG {
    MC_ABORTING = 1,
    MC_BUFFERED = 2,
    MC_BLENDING_LOW = 3,
    MC_BLENDING_HIGH = 4,
    MC_BLENDING_PREVIOUS = 5,
    MC_BLENDING_NEXT = 6,
};

// The target of a command in its slot: position relative to s0, end velocity, end
// acceleration and maximum velocity.
struct McSlotTarget {
    double sf = 0.0, vf = 0.0, af = 0.0, vm = 0.0;
};

// The slot of the queue that holds pBlock (actMove2 is not a queue slot).
McSlot McSlotOf(const OM_Axis* ax, const void* pBlock);

// Another block took the axis by aborting (bufState 0x100): pBlock neither holds actMove nor
// set the marks itself. The block whose aborting command failed in the tick it took the axis
// has handed actMove on at once; the marks are still its own to clear.
bool McSlotTakenFrom(const OM_Axis* ax, const void* pBlock);

// Clears the take-over marks (0x700), as the aborting block does on its next tick (when the
// marks are set and McSlotTakenFrom is false).
void McSlotClearMarks(OM_Axis* ax);

// The aborting entry: pBlock takes actMove at once. The commanded position is re-based (s0
// takes up s and a running superimposed offset s2, whose velocity, acceleration and torque
// join the primary trajectory), the superimposed trajectory and actMove2 are cleared, the
// queue is emptied with the targets of nextMove, and bufState gets the take-over marks
// (0x1 and 0x2 cleared), recorded as pBlock's. marks are the caller's variant: MCB_NEW_MOVE_ALL
// (0x700: the main, superimposed and phasing commands are displaced; every caller so far) or
// MCB_NEW_MOVE (0x100: the main command only); docs/motion-axis.md lists the callers. The
// caller then posts its target with McSlotPostAct.
void McSlotTakeOver(OM_Axis* ax, const void* pBlock, XLONG marks);

// A queued entry: pBlock enters the first free slot (actMove, nextMove, nnMove), unless it
// holds one already or all are held by others. The caller posts its target for the slot
// entered (McSlotPostAct, McSlotPostNext; nnMove has none) and blends the end velocity of the
// command before it (McSlotBlend).
McEntry McSlotEnter(OM_Axis* ax, const void* pBlock);

// The entry of a waiting command whose target is the same in every slot (a velocity or torque
// command running toward a software limit): Aborting takes the axis over (0x700) and posts t in
// actMove; any other mode enters the first free slot, posts t there (a command entering nnMove
// posts when it moves up: bNn set) and blends the end velocity of the command ahead toward
// t.vf. Then the command that moved up from nnMove posts t. Returns the entry (McEntry::ACT
// for Aborting).
McEntry McSlotJoin(OM_Axis* ax, const void* pBlock, XLONG mode, const McSlotTarget& t, bool& bNn);

// Writes the target of actMove (sf, vf, af, vm) or of nextMove (sf_n, vf_n, af_n, vm_n).
void McSlotPostAct(OM_Axis* ax, const McSlotTarget& t);
void McSlotPostNext(OM_Axis* ax, const McSlotTarget& t);

// The end velocity E of the command before an entering one: p = E, or +-vmPrev (the sign of E)
// when |E| is below tolV; an E of exactly 0 takes the sign of dirPrev, the direction of that
// command's own motion, and is 0 when dirPrev is 0 (an end at rest has no sense of its own);
// then by the entering command's buffer mode, when p and vEnd (the
// entering command's own +-vmax toward its target) have the same sign: Blending low the one
// of smaller magnitude, Blending high the larger, Blending previous p, Blending next vEnd (the
// end acceleration then becomes 0: *pZeroAcc set), Buffered 0; when their signs differ, 0.
double McBlendEndVelocity(double E, double vmPrev, double dirPrev, double vEnd, double vmax, XLONG mode,
                          double tolV, bool* pZeroAcc);

// Blends the end velocity of the command before an entry into nextMove (vf against vm, af)
// or into nnMove (vf_n against vm_n, af_n); see McBlendEndVelocity.
void McSlotBlend(OM_Axis* ax, McEntry entry, double vEnd, double vmax, XLONG mode);

// The axis's override factors changed this tick (bufState 0x10000) while the command of
// pBlock waits in slot s, having entered with the maximum velocity vmaxOld: an end velocity
// that equalled vmaxOld in magnitude follows the new vmax (in nextMove vf and vf_n, and vm_n
// becomes vmax; in nnMove vf_n).
void McSlotRescale(OM_Axis* ax, McSlot s, double vmaxOld, double vmax);

// The hand-over of the active command: the queue moves up with its targets (sf re-based),
// s0 takes up s, rows 1 and 2 are extrapolated at the current velocity, t0 restarts, and the
// state becomes StandStill (DiscreteMotion while a superimposed motion runs).
void McSlotHandOver(OM_Axis* ax, double T);

// The creep velocity toward a target: +-(1e-6 vmax)/1000, positive when bPositive. It gives a
// command that ends at rest the direction of its arrival, for the blending of the next one.
inline double McCreep(double vmax, bool bPositive)
{
    const double c = (kMcEps * vmax) / 1000.0;
    return bPositive ? c : -c;
}

// The axis's state as the result of a command that can no longer run on it: -703 while it is
// Disabled, Homing or Stopping, its own code in ErrorStop, else 0.
XLONG McAxisStateError(const OM_Axis* ax);

// A waiting command leaves the queue (its Execute fell before it took the axis): from nextMove
// the command in nnMove moves up (it posts its own target when it next runs) and the command
// ahead ends at rest (vf 0: the end velocity blended for the leaving one no longer applies);
// from nnMove the command in nextMove ends at rest (vf_n 0). Nothing else changes.
void McSlotLeave(OM_Axis* ax, const void* pBlock);
