// The braking profile of the halt and stop blocks: a closed-form plan from the axis's commanded
// velocity and acceleration to rest, in three phases (a jerk phase, a constant-acceleration phase
// and a second jerk phase that ends at velocity and acceleration 0), and its sampler, which moves
// the plan's phase state on in place as the sampling time passes the phase ends and writes the
// sample into one of the axis's trajectory rows.
//
// The plan's jerk is the requested one, raised (up to the axis's MaxJerk) where the motion still
// speeds up and the requested jerk would take it past MaxVelocityAppl, and where the motion
// brakes already and the requested jerk would pass zero velocity before the deceleration is
// ramped out (McStopJerkOf).
//
// The plan knows four shapes, the first that applies:
//   constant deceleration  no usable jerk: the acceleration steps to the braking value at once
//                          (on a jerk-limited axis, a stop that would end before the first tick
//                          at a velocity change the present acceleration does not give brakes
//                          with the speed / 1.5 T that ends it in the second tick instead);
//   step                   the present acceleration opposes the motion and ramping it out would
//                          pass zero velocity even at the raised jerk: it steps to the braking
//                          value, except on a jerk-limited axis (jMax > 0) where the present
//                          deceleration is below D: there it is kept to rest (the one step at
//                          rest, and no tick whose velocity change its rows' accelerations do
//                          not give);
//   over-braking           the present deceleration exceeds D: it ramps back to D first;
//   trapezoid / triangle   a jerk ramp to -D (or to the peak Am = sqrt(A^2/2 + |V| J) when that
//                          is not above D), a constant phase, a jerk ramp to 0.
// The braking direction is the sign of V; below the velocity tolerance, with an acceleration
// that is not 0, the sign of A (the motion the acceleration is about to make), so that a plan
// started at rest while accelerating ends at (0, 0) without a velocity step.
//
// Pure functions over the plan record (McStopPlanFrom, McStopSampleAt), and their forms on an
// axis (McStopPlanProfile, McStopSampleProfile) that read the limits and write the rows.
#pragma once

#include "McAxis.h"
#include "planner/McPlanner.h"

// The plan and its progress: the braking block's statics.
struct McStopPlan {
    double xsi = 0.0;  // position at the start of the current phase (relative to the plan's start)
    double xvi = 0.0;  // velocity at the start of the current phase
    double xai = 0.0;  // acceleration at the start of the current phase (the constant one when stepped)
    double t1 = 0.0, t2 = 0.0, t3 = 0.0;  // phase durations (s)
    XLONG iAct = 0;    // 1..3 phase being sampled; 4..100 ended, counted up once per sample
};

// Limits of a stop: deceleration D and jerk J (0: no usable jerk, the constant-deceleration plan);
// the speed the braking keeps within, vMax (0: none), and the most its jerk may be raised to for
// that, jMax (0: the axis sets no jerk limit), see McStopJerkOf; the period the plan is sampled
// at, T (0: not known), see McStopPlanFrom.
struct McStopLimits {
    double D = 0.0, J = 0.0;
    double vMax = 0.0, jMax = 0.0;
    double T = 0.0;
};

// Phase state counts of the sampler.
constexpr XLONG kMcStopEnded = 4;     // iAct once phase 3 has ended (one more in the same sample)
constexpr XLONG kMcStopCountMax = 100;

// The limits of a stop on ax at period T from the requested deceleration pd and jerk pj (0 or
// below, or no number: the axis's MaxDecelerationAppl, MaxJerk): D = pd x aMul (aMul 0 or below,
// or no number, leaves it unscaled), not above MaxDecelerationAppl; J = pj x jMul, not above
// MaxJerk when that is above 0, and 0 when it is below 1e-6 MaxAccelerationSystem / T or not a
// finite positive number; vMax = MaxVelocityAppl, jMax = MaxJerk, and T. D comes out not positive (or
// not finite) only when MaxDecelerationAppl is.
McStopLimits McStopLimitsOf(const OM_Axis* ax, double pd, double pj, double T);

// The jerk of a plan from velocity V and acceleration A: lim.J, except
// - where A still speeds the motion up and lim.J would let the speed pass vMax while the
//   acceleration ramps out (|V| + A^2 / (2 J) > vMax): then the jerk that brings the
//   acceleration to 0 just at vMax, A^2 / (2 (vMax - |V|)), at most jMax. Where even jMax cannot
//   (a motion planned with a larger acceleration near vMax than the axis's jerk limit takes
//   out), jMax: the speed passes vMax by what that motion gives. Without an axis jerk limit (jMax
//   0) and no speed left below vMax, 0: the acceleration steps to the braking value at once;
// - where A brakes already and lim.J would pass zero velocity while the deceleration ramps out
//   (A^2 / (2 J) > |V|), on a jerk-limited axis (jMax above lim.J): the jerk that ends the ramp
//   at rest, A^2 / (2 |V|) (a relative 1e-9 above, so that rounding keeps the ramped plan), at
//   most jMax; at jMax the plan is the step one.
double McStopJerkOf(double V, double A, const McStopLimits& lim, double tolV);

// Plans the stop from velocity V and acceleration A with the limits lim (lim.D positive and
// finite); tolV is the velocity tolerance below which the sign of A gives the direction. The
// plan starts at position 0 in phase 1. Returns the signed stopping distance at constant
// deceleration, +-V^2/(2D) (the jerk phases left out).
double McStopPlanFrom(McStopPlan* p, double V, double A, const McStopLimits& lim, double tolV);

// The plan at time tau after its start (non-decreasing from call to call; T the period): moves
// the phase state over every phase that ends at or before tau + T/100 and returns position,
// velocity and acceleration; once ended, (xsi, 0, 0) and iAct counted up to 100. A plan that
// ends in its constant phase (t3 0) ends at tau = t1 + t2 itself: taken T/100 early, the last
// tick's velocity change would exceed the braking acceleration's by up to 1 %.
McSva McStopSampleAt(McStopPlan* p, double tau, double T, const McStopLimits& lim, double tolV);

// Plans the stop from the axis's commanded velocity and acceleration (v, a: the primary
// trajectory), sets its t0 to 0 and its sf to the stopping distance, and prints the phase
// durations under print mask 0x8000. -114 when T is not above 0, -700 when the deceleration is
// not a positive number (see McStopLimitsOf); nothing is changed then. 0 otherwise.
XSHORT McStopPlanProfile(McStopPlan* p, OM_Axis* ax, double pd, double pj, double T);

// Samples the plan k ticks ahead of the axis's current tick (tau = T t0 + T k) and writes the
// sample into row k of the axis (k 0, 1 or 2; the torque term 0); any other k only moves the
// phase state on. -114 when T is not above 0 (nothing changed), else 0.
XSHORT McStopSampleProfile(McStopPlan* p, OM_Axis* ax, double pd, double pj, int k, double T);
