// Point-to-point profiles of the single-axis move blocks: planning a command into a list of
// (time, acceleration) breakpoints from the axis's commanded state, and sampling that list into
// the axis's trajectory rows. Free functions over the move block's planning state, so that
// every block that drives an axis through a planned profile shares them.
#pragma once

#include "McAxis.h"
#include "planner/McPlanner.h"

// The time of n ticks of period T (n counted as McTickInc counts).
inline double McTickTime(XLONG n, double T) { return T * static_cast<double>(static_cast<XDWORD>(n)); }

// The planning state of a move block (its statics and its breakpoint arrays).
struct McProfile {
    double si = 0.0, vi = 0.0;  // position and velocity at the start of segment iAct
    double xvf = 0.0;           // end velocity the plan was made for
    double ps = 0.0;            // target position (absolute; a cyclic axis may move it by turns)
    XLONG errCode = 0;          // result of the last plan
    XLONG iAct = 0, iLast = 0;  // current segment, last breakpoint
    XLONG iTick = 0;            // ticks since the plan started (counted as a wrapping uint32)
    XLONG dir = 0;              // cyclic direction: 1 positive, 2 shortest, 3 negative, 4 current
    double V = 0.0, A = 0.0, D = 0.0, J = 0.0;  // the command's limits
    double* tSeq = nullptr;     // breakpoint times (s from the start of the plan)
    double* aSeq = nullptr;     // breakpoint accelerations
    XLONG nSeq = 0;             // room of tSeq and aSeq, in elements
    bool bAddStart = false;     // ps is a distance from where the plan starts (see McPlanProfile)
    bool bSecond = false;       // the plan drives the second (superimposed) trajectory
    bool bStrictOverride = false;  // an acceleration override of 0 or less is not replaced
};

// pos is a target the axis may be commanded to: within MinPosSystem..MaxPosSystem on a linear
// axis, within the enabled software limits on every axis, and finite.
bool McTargetAllowed(const OM_Axis* ax, double pos);

// Plans from the axis's commanded state to ps with the axis's end velocity and acceleration
// (vf, af), the limits scaled by the override factors and bounded by the axis's. Re-bases the
// axis (s0 += s, s = 0) so that the plan starts at 0, applies the direction rule of a cyclic
// axis, and takes the planner without jerk limit when the jerk limit is not in force. The
// planner's result is left in errCode (0 plan, -1 nothing to move, below -99 an error, which
// leaves iAct = iLast = 0); a plan that does not fit the arrays is refused with -700.
// vMax is V x vMul but not above MaxVelocityAppl; an acceleration or deceleration limit that
// the override factor makes 0 or less is taken unscaled. With bAddStart the target ps is first
// made absolute (the commanded position where the plan starts plus ps; bAddStart cleared) and
// refused with -700 when the axis may not go there.
// With bSecond the plan drives the second trajectory instead: from its velocity and
// acceleration (v2, a2) to rest at ps, from the axis's whole position (s0 + s, + s2 while
// superimposed), the offset s2 taken into s0 (s2 = 0) instead of s.
// Returns -114 when T is not above 0 (nothing changed), else 0.
XSHORT McPlanProfile(McProfile* p, OM_Axis* ax, double T);

// Takes the planner's breakpoint list into the plan's arrays after a plan whose result is in
// errCode: iLast the last breakpoint; a list that does not fit the arrays is refused with -700;
// after an error (below -99) iAct = iLast = 0 and the arrays stay as they were.
void McProfileTakePlan(McProfile* p, const McSegList& list);

// The limits of a plan: V x vMul (not above MaxVelocityAppl), A and D x aMul (unscaled when
// aMul is not above 0, unless bStrictOverride) not above MaxAccelerationAppl and MaxDecelerationAppl, J x jMul (not
// above MaxJerk when that is in force; 0, no jerk limit, when not positive), the period T.
McLimits McProfileLimits(const McProfile* p, const OM_Axis* ax, double T);

// Plans the change from the axis's commanded velocity and acceleration (v, a) to its end
// velocity vf, ending with acceleration 0, under McProfileLimits: jerk-limited when the jerk
// limit is in force, else with constant acceleration or deceleration. The plan starts at 0
// (si 0, vi the axis's v, iAct 0, iTick and the axis's t0 0; the axis re-based, s0 += s,
// s = 0). A change of nothing is a plan of
// one breakpoint (0, 0), over at once; a plan that does not fit the arrays is refused with
// -700 (iLast 0). Sampled by McSampleProfile, which holds the end velocity past the end.
// Returns -114 when T is not above 0 (nothing changed), else 0.
XSHORT McPlanVelocity(McProfile* p, OM_Axis* ax, double T);

// Evaluates the plan k ticks ahead of the current tick (k 0, 1 or 2; other values only
// advance), advancing si, vi and iAct over the segments behind the evaluation time, and when
// pSelf is the axis's actMove writes position, velocity, acceleration and torque 0 into the
// axis's row k (with bSecond, when pSelf is the axis's actMove2 instead, its second row k);
// past the end of the plan the position moves on at the end velocity (a
// residual velocity below the tolerance written as 0). Returns -114 when T is not above 0, else 0; after a failed plan nothing is
// done.
XSHORT McSampleProfile(McProfile* p, OM_Axis* ax, const void* pSelf, int k, double T);
