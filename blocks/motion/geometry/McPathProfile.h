// The one-dimensional motion along a path that the direct, linear, circular and stop
// commands share: the limits of a path command, planning the profile s(t) along a path of a
// given length, braking along the current path, and integrating the stored profile at a
// sample time. The profile lives in the state record as (t_k, a_k) breakpoints of the path
// acceleration, linear in time between breakpoints.
#pragma once

#include "McGroupRec.h"
#include "planner/McPlanner.h"

// Scale of the position tolerance of the group planner: 1000 x sample x Velocity.
inline double McPosRange(double sample, double velocity) { return 1000.0 * sample * velocity; }
inline double McPosRange(const McGroupView& g) { return McPosRange(g.sample, g.velocity); }

// The limits of a path command: velocity, acceleration (also deceleration) and jerk of par
// times the override factors.
McLimits McPathLimits(const McGroupView& g, const double* par);

// What the member axes allow a curved part of a path (an arc, a corner segment): the smallest
// acceleration limit (MaxAccelerationAppl and MaxDecelerationAppl, since on a curve each axis
// both speeds up and slows down) and the smallest positive MaxJerk over the axes of the first
// count coordinates; over every member axis when a kinematic transformation lies between the
// coordinates and the axes (bAcs false). 0 where no axis bounds it.
struct McCurveLimits {
    double aMax = 0.0, jMax = 0.0;
};
McCurveLimits McCurveLimitsOf(const McGroupView& g, int count, bool bAcs);

// The largest path speed on a curve whose normal acceleration is v^2 / r and the jerk of
// whose turning is v^3 / r^2: min(sqrt(aMax r), cbrt(jMax r^2 / 2)) over the bounds c has
// (half the jerk limit left for the changes of the path acceleration, McCurveAccJerk);
// kMcNever when it has none.
double McCurveSpeed(const McCurveLimits& c, double r);

// Bounds the path acceleration aT and the path jerk jT (0: none, a trapezoid) of a profile
// along a curve of radius r whose speed stays within vTop, so that the jerk of the motion
// (what each axis commands) stays within c.jMax. On the curve that jerk has the component
// jT - v^3 / r^2 along the path and 3 v a / r across it; both aT and jT are scaled by the
// largest factor f <= 1 with (f jT + vTop^3 / r^2)^2 + (3 vTop a / r)^2 <= c.jMax^2, where a is
// the largest acceleration the profile reaches: f aT, or below sqrt(f jT vTop) for a
// jerk-limited profile that starts and ends without acceleration. Unchanged (1) where no axis
// has a jerk limit or the speed leaves no room (vTop^3 / r^2 >= c.jMax). Returns f.
double McCurveAccJerk(const McCurveLimits& c, double r, double vTop, double aT, double jT);

// Bounds the path jerk of a profile along a curve of radius r whose path speed stays within
// vTop and whose tangential acceleration within aT: when the tangential and the largest
// normal acceleration together, sqrt(aT^2 + (vTop^2 / r)^2), can exceed c.aMax, the path
// jerk becomes at most c.aMax^2 / (2 vTop). A jerk-limited profile that ramps its
// acceleration in and out then keeps a_t^2 <= 2 j (vTop - v) <= c.aMax^2 - (v^2 / r)^2 at
// every speed v <= vTop <= sqrt(c.aMax r): the whole acceleration stays within c.aMax. jerk is
// the path jerk in force (0: none, a trapezoid); the result is it or the bound.
double McCurveJerk(const McCurveLimits& c, double r, double vTop, double aT, double jerk);

// True when a planning message of this mask is printed: the group's run-time flag 0x400 is
// set and the print flags hold the mask (0x8000 for the planning trace).
bool McPlanTraceOn(const McGroupView& g, XDWORD mask = 0x8000);

// Rate of change of the speed |v| of a state whose velocities and accelerations over count
// coordinates are v and a: a.v / |v|, signed (negative while braking). At rest (speed 0) the
// acceleration along dir (null: 0).
double McTangentAcc(const double* v, const double* a, int count, double speed, const double* dir);

// Plans the profile along a path of length L from (vStart, aStart) to the end velocity vEnd
// with the limits lim: without jerk limit (trapezoid) when |jMax| < 1e-6 x Acceleration /
// sample, else jerk-limited. Nothing to move (|L| < 1e-6 x posRange): status -2, result 0.
// A plan (-99 and above): breakpoints from state[bp], K, path position 0 and path velocity
// vStart into the head, status = planned. An error leaves status and profile unchanged.
XRESULT McPlanAlongPath(const McGroupView& g, const McLimits& lim, double L, double vStart,
                        double aStart, double vEnd, int32_t planned, int32_t* status, double* state,
                        int bp);

// The braking of the current path from (vStart, aStart) to rest as a breakpoint list, with
// the deceleration decel x aMul and the jerk jerk x jMul (lim gives the rest). A deceleration
// that is not positive falls back to decel itself, then to the group's Acceleration. A
// start deceleration beyond sqrt(2 jMax vStart), which the jerk limit cannot release before
// the speed reaches zero, is reduced to that value, so that braking never reverses. When
// the jerk-limited change has no solution the braking is planned without jerk limit.
// 0 with the list; -1 when the speed lies within the planner's tolerance (nothing to brake,
// empty list); -701 when no deceleration is positive; -700 for a non-finite start.
// retried (optional) tells whether the jerk-limited change failed and was planned without.
XRESULT McBrakeProfile(const McGroupView& g, McLimits lim, double decel, double jerk, double vStart,
                       double aStart, McSegList* list, bool* retried = nullptr);

// The rest of an aborted motion without jerk limit, for a state from which the jerk-limited
// planner finds no profile: braking from the path speed v0 at lim.dMax over v0^2 / (2 dMax),
// then back over that distance to rest where it started (trapezoid within lim). 0 with the
// list; -700 when dMax is not positive. A way back within the planner's tolerance is left
// out (the end is then snapped to the origin).
XRESULT McBrakeAndReturn(double v0, const McLimits& lim, McSegList& list);

// Stores a breakpoint list, K, path position 0 and the path velocity vStart into the state
// record (breakpoints from state[bp]) and the planned status word.
void McStoreProfile(const McSegList& list, double vStart, int32_t planned, int32_t* status, double* state,
                    int bp);

// Brakes along the current path with the stop record par2 (McBrakeProfile) and stores the
// profile; nothing to brake stores a profile that stops at the current point.
XRESULT McBrakeAlongPath(const McGroupView& g, const McLimits& lim, const double* par2, double vStart,
                         double aStart, int32_t planned, int32_t* status, double* state, int bp,
                         bool* retried = nullptr);

// The path state at a sample time: position, velocity and acceleration along the path, and
// whether the profile had run out (the position then moves on at the last path velocity).
struct McPathSample {
    double s = 0.0, v = 0.0, a = 0.0;
    bool ended = false;
};

// Integrates the stored profile to time t (seconds since the command started), advancing
// the breakpoint index in the status word and keeping path position and velocity of the
// breakpoint reached in state[1] and state[2]. When the profile has run out the status
// becomes -2 and a final velocity below 1e-6 x Velocity is exactly 0. -720 (nothing
// changed) for a record whose breakpoint count or index is out of range.
XRESULT McIntegratePath(const McGroupView& g, double t, int32_t* status, double* state, int bp,
                        McPathSample* out);
