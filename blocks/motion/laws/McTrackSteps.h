// The per-coordinate steps of the group tracking block (OM_GroupTrack): one tick of one
// coordinate while the block tracks positions (mcTrackPosition) or velocities
// (mcTrackVelocity), or brakes (mcTrackStop). Each step either puts the coordinate onto its
// reference directly or moves it toward the reference at the limits, through the velocity
// change of the planner (mcVelChangeTime), and writes the result into the state rows of the
// group's hold command.
//
// The steps are pure functions of their McTrackStep: the block builds it from its pins and
// the group's every tick, so the steps are tested and measured without a block.
#pragma once

#include "planner/McPlanner.h"
#include "platform/XTypes.h"

// State rows of a hold command (kind 7), n coordinates, as both halves are written here:
//   p[2 + k], p[2 + n + k], p[2 + 2n + k], p[2 + 3n + k]     position, velocity, acceleration
//                                                              and fourth quantity (0) of the
//                                                              tick the block computes;
//   p[2 + 4n + k] .. p[2 + 7n + k]                            the same one tick later.
// The group reads the first half as its sample one tick ahead and the second as its sample
// two ticks ahead (the block runs before the group's sampling of the tick), so the state a step
// reads from the first half is the one the group is about to give the axes.
inline int McTrackRow(int n, int row, int k) { return 2 + row * n + k; }

// What a step reads and writes.
struct McTrackStep {
    double* p = nullptr;          // the state rows (stateAct or stateActSi of the group)
    double* target = nullptr;     // the targets of the command's parameter record (par + 4)
    const double* ref = nullptr;  // the n reference values (positions or velocities)
    const double* hist = nullptr; // the n references of iLen ticks before, or null (no estimate)
    McLimits lim{};               // vMax, aMax, dMax, jMax, sample, posRange of this tick
    double T = 0.0;               // the block's period in seconds
    int n = 0;                    // coordinates
    int iLen = 0;                 // ticks of the rate estimate (hist is iLen ticks old)
    bool inTrack = true;          // cleared by a step that could not follow its reference
};

// The jerk limit is in force (jMax above 1e-6 aMax / sample), the rule of the planner's velocity
// change: below it the steps, like mcVelChangeTime, run without jerk limit.
inline bool McTrackJerkLimited(const McTrackStep& c) { return mcJerkLimited(c.lim); }

// Kinematics shared with the tracking block of a single axis (OM_Track).
//
// The planner's velocity change (mcVelChangeTime) with seg (when given) cleared first; *vPeak
// holds at least the larger end speed also where the change has nothing to do.
double mcTrackChange(double vFrom, double vTo, double aFrom, double aTo, const McLimits& lim, McSegList* seg,
                     double* vPeak);
// Advances (s, v, a) of x by d seconds at jerk j.
void mcTrackAdvance(McSva& x, double d, double j);
// Walks the segments of a change through the tick T from x: entries of zero duration skipped,
// the walk stopping at the first that does not fit into the rest of the tick, whose value then
// goes on for the rest (0 when every entry was consumed). bJerk: the values are jerks, else
// accelerations (x.a then becomes the acceleration of the rest). True when every entry was
// consumed.
bool mcTrackWalk(McSva& x, const McSegList& seg, double T, bool bJerk);
// aReq lies within the limits of the direction of motion v (both within tolV of standstill).
bool mcTrackAccWithin(const McLimits& L, double tolV, double v, double aReq);
// Taking on the reference velocity vr from v within one tick T keeps the acceleration limit.
bool mcTrackVelStepWithin(const McLimits& L, double T, double v, double vr);

// The duration of a phase list.
double mcTrackSpan(const McSegList& seg);

// The catch-up of position tracking: the command of one tick of a coordinate at (v, a) toward
// a reference d ahead of it (d: the reference at the end of the tick less the position at its
// start) that moves on at vr. The room ahead is measured against where the reference will be
// when the velocity change onto vr ends; the coordinate cruises only while it moves relative to
// the reference. u is the acceleration of the tick (jerk control: its jerk, kept within the
// acceleration limits of the direction of motion v); walk: the tick follows plan, the change
// onto vr, instead.
struct McTrackCatch {
    McSegList plan{};
    double peak = 0.0;  // the largest speed of plan
    double u = 0.0;
    bool walk = false;
};
McTrackCatch mcTrackCatchUp(const McLimits& L, double T, double v, double a, double d, double vr, bool bJerk);

// A plan walked to its end leaves the position s short of the reference r or past it: the rest
// is closed by at most one tick's worth of the limits (min(aMax, dMax) T^2 / 2, jerk control
// jMax T^3 / 6), the position snapping onto r once closer.
double mcTrackCloseRest(const McLimits& L, double T, bool bJerk, double s, double r);

// One tick of coordinate k toward the reference position ref[k]: 0, or -114 when T is not
// positive (nothing written).
XSHORT mcTrackPosition(McTrackStep& c, int k);
// One tick of coordinate k toward the reference velocity ref[k]: 0, or -114 (nothing written).
XSHORT mcTrackVelocity(McTrackStep& c, int k);
// One braking tick of coordinate k, the stop position into target[k]: 1 while the coordinate
// still moves one tick ahead, 0 when it stands, -114 (nothing written).
XSHORT mcTrackStop(McTrackStep& c, int k);
