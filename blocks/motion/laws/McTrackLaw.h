// The tracking law of OM_Track (McTrack.h): one tick of one axis toward a streamed reference,
// as pure functions over the tick's working values, so that they are tested and measured
// without a block.
//
// A tick shapes its reference (jog, software limits: mcAxisTrackShape), estimates the
// reference's rate from the sample of iLen ticks before (mcAxisTrackRateP for positions,
// mcAxisTrackRateV for velocities), decides the command (mcAxisTrackPosition,
// mcAxisTrackVelocity, mcAxisTrackStopping) and applies it (mcAxisTrackApply). The control
// works on the acceleration (aCmd) without a jerk limit in force and on the jerk (jCmd) with
// one; where no single command fits the tick, it follows the plan of the planner's velocity
// change (planFlag). The rows written are relative to the axis's s0, as every commanded
// position of the axis. The per-tick kinematics (velocity change, walk along a plan, the direct
// reach's acceptance, the catch-up of position tracking and the closing of the rest after a plan)
// are those of the group tracking steps (McTrackSteps.h).
#pragma once

#include "planner/McPlanner.h"
#include "platform/XTypes.h"

// The working values of one tick.
struct McTrackWork {
    McLimits lim{};            // posRange, vMax, aMax, dMax, jMax, sample (= T)
    double T = 0.0;            // the block's period
    double epsV = 0.0;         // velocity tolerance: 1e-6 MaxVelocitySystem
    double epsA = 0.0;         // acceleration tolerance: 1e-6 MaxAccelerationSystem
    double pos = 0.0;          // commanded position at the start of the tick (absolute)
    double v = 0.0, a = 0.0;   // commanded velocity and acceleration at the start of the tick
    double ref = 0.0;          // the reference of the tick (position or velocity)
    bool limitFlag = false;    // tracking a software-limit position in place of the velocity
    bool refCut = false;       // a reference cut back by a software limit
    bool planFlag = false;     // the tick follows plan
    bool posTrack = false;     // position tracking (the plan's end snaps onto the reference)
    McSegList plan{};          // the velocity change toward the reference
    double peak = 0.0;         // its largest speed
    double aCmd = 0.0;         // acceleration command; under jerk control the start acceleration
    double jCmd = 0.0;         // jerk command

    // Jerk control: the jerk limit is in force (the planner's rule, mcJerkLimited).
    bool Jerk() const { return mcJerkLimited(lim); }
};

// The axis rows of one tick: s and s0 read, rows 1 and 2 written (relative to s0).
struct McTrackRows {
    double s = 0.0, s0 = 0.0;
    double s1 = 0.0, v1 = 0.0, a1 = 0.0;
    double s2 = 0.0, v2 = 0.0, a2 = 0.0;
};

// The mode inputs of the block.
struct McTrackModes {
    bool trackP = false, trackV = false, jogP = false, jogN = false;
    bool Any() const { return trackP || trackV || jogP || jogN; }
};

// The axis's software limits.
struct McTrackSoftLimits {
    bool enPos = false;
    double pos = 0.0;
    bool enNeg = false;
    double neg = 0.0;
};

// The history of the reference: the sample of iLen ticks before this tick's (null when the
// ring does not hold it), iLen, and the ticks tracked so far (is).
struct McTrackHist {
    const double* old = nullptr;
    XLONG iLen = 0, is = 0;
};

// Jog (ref = +-vMax; JOGP wins) and the software limits: a position reference beyond a limit
// is cut back to it (or to where the axis stands beyond it); a velocity reference toward a
// limit turns into the tracking of the limit position (limitFlag) once the axis is within
// its stopping distance, and into 0 beyond it.
void mcAxisTrackShape(McTrackWork& w, const McTrackModes& m, const McTrackSoftLimits& sw);

// The reference's rate over iLen ticks: (ref - old) / (iLen T) when iLen > 0, the ring holds
// the sample of iLen ticks before (old not null) and tracking has run longer than iLen ticks
// (is > iLen); else 0. Form P (velocity of a position reference): 0 while the reference stands
// at a software limit (limitFlag, refCut), within +-vMax. Form V (acceleration of a velocity
// reference, after ref was cut to +-vMax): 0 for a reference cut by a software limit; within
// the acceleration limits of the direction of motion, and 0 where it would push a reference
// at the velocity limit beyond it.
double mcAxisTrackRateP(const McTrackWork& w, const McTrackHist& h);
double mcAxisTrackRateV(const McTrackWork& w, const McTrackHist& h);

// Position tracking toward ref with the reference velocity of form P: true when the reference is
// met exactly at the end of the tick (direct reach: rows written); else aCmd, jCmd and
// planFlag are set for mcAxisTrackApply.
bool mcAxisTrackPosition(McTrackWork& w, const McTrackHist& h, McTrackRows& r);
// Velocity tracking toward ref (cut to +-vMax here) with the reference acceleration of form V; as
// mcAxisTrackPosition. A change the planner refuses logs "OM_TRACK: GetDistance failed"
// (print mask 0x1000) and takes the acceleration toward 0.
bool mcAxisTrackVelocity(McTrackWork& w, const McTrackHist& h, McTrackRows& r);
// Stopping. Acceleration-limited: aCmd from vT1, the velocity already commanded for the coming
// tick (which then becomes w.v), for mcAxisTrackApply; false. Jerk-limited: the rows of the
// group tracker's stop (mcTrackStop), which brings velocity and acceleration to 0 together;
// true.
bool mcAxisTrackStopping(McTrackWork& w, double vT1, McTrackRows& r);

// Integrates the command of the tick over T from (r.s, w.v): rows 1 and 2.
void mcAxisTrackApply(const McTrackWork& w, McTrackRows& r);
