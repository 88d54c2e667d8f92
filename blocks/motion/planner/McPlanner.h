// One-dimensional trajectory planner of the motion library: the records every move block
// fills for a plan and the planning operations.
//
// Every operation is a pure function of its arguments: no state between calls, no memory
// allocation, no exceptions; the plan is written into a segment list owned by the caller.
// The sources are compiled with -ffp-contract=off, so a plan is the same to the last bit on
// every build.
//
// A segment list holds one of two forms:
// - a phase list: entry k is (duration of phase k in seconds, jerk of the phase), or, in
//   the acceleration form written without jerk limit, (duration, constant acceleration);
// - a breakpoint list: entry k is (time since the start of the move, acceleration at that
//   time); times never decrease, the acceleration changes linearly between breakpoints,
//   two breakpoints at one time form a step, the last one ends the profile. A breakpoint
//   time of DBL_MAX closes a stop plan whose profile never ends.
//
// Result codes (16-bit): 0 a plan that reaches the target; -1 nothing to move, a stop plan,
// or a trapezoid that ends short of its end velocity; -101 a stop plan that cannot be made;
// -700 invalid limits; -701 a state the solver cannot bring to zero acceleration inside
// vMax; -702 a trapezoid that would pass its target without allowOvershoot; -720 no profile
// found. Callers take any result above -100 as a usable plan.
#pragma once

#include <cfloat>
#include <cstdint>

#include "platform/XResult.h"

// Limits of one move; callers fill a zero-initialised record for every plan.
struct McLimits {
    double posRange;  // position range of the axis; 1e-6 of it is the position tolerance
    double vMax;  // velocity limit, 0 or more; 0 asks for a stop plan
    double aMax;  // bound of accelerations that raise the speed (solver: positive ones)
    double dMax;  // bound of accelerations that lower the speed (solver: negative ones)
    double jMax;  // jerk limit
    double sample;  // period of the calling block in seconds
    bool allowOvershoot;  // a trapezoid may pass the target and come back, or end short
};

// Kinematic state: position, velocity, acceleration.
struct McSva {
    double s;
    double v;
    double a;
};

// Capacity of a segment list.
constexpr int kMcSegCap = 16;

struct McSeg {
    double t;  // duration (phase list) or time since the start (breakpoint list)
    double val;  // jerk or acceleration (phase list), acceleration (breakpoint list)
};

struct McSegList {
    int32_t count;  // entries in use
    McSeg seg[kMcSegCap];
};

// Relative tolerance of the planner and the factor by which a value may exceed its limit.
constexpr double kMcTol = 1e-6;
constexpr double kMcLimitFactor = 1.000001;
// Factor below which a value counts as strictly under its limit.
constexpr double kMcBelowFactor = 0.999999;
// Sentinel distance of an inadmissible velocity change; time of the last breakpoint of a
// stop plan.
constexpr double kMcNever = DBL_MAX;

// True when the jerk limit is in force for these limits (jMax > 1e-6 * aMax / sample).
inline bool mcJerkLimited(const McLimits& lim)
{
    return lim.jMax > kMcTol * lim.aMax / lim.sample;
}

// Turns the phase list of mcVelChangeTime into a breakpoint list in place. integrate
// non-zero: jerk phases become (start time, acceleration) breakpoints computed backwards
// from endValue, plus (total, endValue); count + 1 entries (n <= 15). integrate zero:
// every acceleration phase becomes two breakpoints, plus (total, 0); 2n + 1 entries
// (n <= 7). startValue is not read. A list too long for its conversion is left unchanged.
void mcSegListToTimes(McSegList* list, double startValue, double endValue, int integrate);

// Fastest change from (vStart, aStart) to (vEnd, aEnd) under the limits: up to six
// constant-jerk phases when the jerk limit is in force, else one or two constant
// accelerations. Returns the signed distance covered, or DBL_MAX when aEnd is not admissible
// at vEnd or no change within the limits reaches (vEnd, aEnd). The phases end on the end state
// to within rounding; an aEnd within 1.000001 times a limit may be missed by its excess over
// it. phases (optional) receives the phases from entry 0; peak (optional) the largest speed
// along the change.
double mcVelChangeTime(double vStart, double vEnd, double aStart, double aEnd,
                       const McLimits* lim, McSegList* phases, double* peak);

// The fastest change of mcVelChangeTime and its slopes: its duration and the derivatives of
// its distance and duration with respect to vEnd (the start held) and to vStart (the end held,
// for a start acceleration within the limit of its regime). Each is one-sided where the
// change's case changes and infinite where a ramp's peak is 0. Returns the distance as
// mcVelChangeTime (DBL_MAX where it has none); all fields NaN where it has none or the jerk
// limit is not in force. dDistStartAcc, dTimeStartAcc: by aStart (vStart and the end held),
// where the change starts with a ramp (no limiting phase, no hold); dDistEndAcc, dTimeEndAcc:
// by aEnd (vEnd and the start held), where it ends with a ramp; NaN elsewhere.
struct McVelChangeSlopes {
    double time;
    double dDistEnd, dTimeEnd;
    double dDistStart, dTimeStart;
    double dDistStartAcc, dTimeStartAcc;
    double dDistEndAcc, dTimeEndAcc;
};
double mcVelChangeSlopes(double vStart, double vEnd, double aStart, double aEnd, const McLimits* lim,
                         McVelChangeSlopes* slopes);
// The change of mcVelChangeSlopes with its phases as mcVelChangeTime gives them (both records
// written; the phases show which element of the change takes up a change of an end velocity);
// peak (optional) as mcVelChangeTime gives it.
double mcVelChangeShape(double vStart, double vEnd, double aStart, double aEnd, const McLimits* lim,
                        McSegList* phases, McVelChangeSlopes* slopes, double* peak = nullptr);

// Point-to-point move without jerk limit over a signed distance, from vStart to vEnd, as a
// breakpoint list in step form ending with acceleration 0 (at most 11 entries).
XRESULT mcPlanTrapezoid(double dist, double vStart, double vEnd, const McLimits* lim,
                        McSegList* out);

// Acceleration reduction of the jerk-limited planner. mcReduceAccPhases appends 0 to 3
// jerk phases for (v, a) in the normalised direction; mcReduceAcc appends the phases that
// make st admissible and advances st over them; mcReduceAccBackward appends, in forward
// order, the phases that lead from an admissible state to st and replaces st by that state.
XRESULT mcReduceAccPhases(double v, double a, const McLimits* lim, McSegList* list);
XRESULT mcReduceAcc(McSva* st, const McLimits* lim, McSegList* list);
XRESULT mcReduceAccBackward(McSva* st, const McLimits* lim, McSegList* list);

// Time-optimal seven-phase jerk-limited motion from start to target: on success count 7
// and entries (duration, jerk). 0, -701 or -720.
XRESULT mcSolveStateToState(const McSva* start, const McSva* target, const McLimits* lim,
                            McSegList* out);

// Jerk-limited move from start to target as a breakpoint list (at most 14 entries). The
// caller's records are read only.
XRESULT mcPlanJerkLimited(const McSva* start, const McSva* target, const McLimits* lim,
                          McSegList* out);

// True when the breakpoint plan from start to target keeps the limit of each regime: aMax while
// the speed rises, dMax while it falls (a start or target beyond the limit of its own regime
// excused on its ramp back at full jerk). mcPlanJerkLimited returns such a plan wherever it
// finds one; a start braking beyond aMax too close to velocity 0 to come down to aMax at jMax
// before its velocity turns has none.
bool mcPlanKeepsRegimes(const McSva* start, const McSva* target, const McSegList* plan, const McLimits* lim);
