// The synchronisation of the gear-in-position blocks: one tick of the slave's command while
// the block brings the slave onto the geared target (block state 20) and while it follows it
// (states 28 to 30). The geared target is
//   slave = spos + (master - mpos) * num / den   (the product first, then the division),
// with the master-side velocity and acceleration times num / den.
//
// Synchronising has two tools. The ramp-in (McRampIn.h) blends the slave from its own state
// onto the moving target over a duration rt estimated from the limits:
//   rt' = |P - s| / (vMax / 2) + vMax / aMax, or |V - v| / (aMax / 2), or (jerk limit in force,
//   aMax and dMax then both the smaller of the two) |A - a| / (jMax / 2), whichever is larger.
// It is used when rt' is below 50 ticks and the velocity and acceleration gaps are below half
// their limits, or when the slave is within two ticks of travel of spos and moves the way of
// the target (or within one tick of acceleration of its velocity). Otherwise the approach
// profile, a point-to-point plan to spos arriving with the target's velocity (and acceleration,
// with the jerk limit), is planned anew every tick from where the slave is, until the ramp-in
// can take over. Once the ramp-in has run its time the slave is commanded the target itself.
//
// Pure functions over plain records; the blocks read the axes into them and write the rows
// back (McGearInPos.h).
#pragma once

#include "McRampIn.h"
#include "platform/XTypes.h"

// Block states the synchronisation reads and sets.
enum : XLONG {
    MC_GP_SYNC = 20,    // synchronising (StartSync)
    MC_GP_GEARED = 28,  // geared following, reported as InSync from 30 on
    MC_GP_DONE = 40,    // done or failed
};

// The gear ratio num / den and the pair of positions that meet.
struct McGearPos {
    double num = 1.0, den = 1.0;
    double mpos = 0.0, spos = 0.0;
};

// The geared target of a master-side state m.
inline McSva McGearTarget(const McGearPos& g, const McSva& m)
{
    return McSva{(m.s - g.mpos) * g.num / g.den + g.spos, m.v * g.num / g.den, m.a * g.num / g.den};
}

// What the limits of a synchronisation are made of: the block's Velocity, Acceleration,
// Deceleration, Jerk (0 takes the slave's own limit) and the slave's limits and override
// factors.
struct McSyncLimitsIn {
    double V = 0.0, A = 0.0, D = 0.0, J = 0.0;
    double vAppl = 0.0, aAppl = 0.0, dAppl = 0.0, maxJerk = 0.0;
    double minPos = 0.0, maxPos = 0.0;
    double vMul = 1.0, aMul = 1.0, jMul = 1.0;
};

// vMax = (V or vAppl) x vMul, aMax = (A or aAppl) x aMul, dMax = (D or dAppl) x aMul, jMax =
// (J or maxJerk) x jMul (0 when not positive), the position range 100 T vMax when that is less
// than the axis's range, sample T, overshoot allowed.
McLimits McSyncLimits(const McSyncLimitsIn& in, double T);

// One tick of the synchronisation.
struct McSyncTick {
    // In.
    double T = 0.0;
    McGearPos g;
    McSva master[3] = {};  // master-side state now, one and two ticks ahead
    McSva slave = {};      // the slave's commanded state (absolute: its s0 is 0)
    XLONG t0 = 0;          // the slave's ticks since the ramp-in started
    McLimits lim = {};     // McSyncLimits
    // Out.
    McSva row[2] = {};     // the slave's command one and two ticks ahead, when bRows
    bool bRows = false;
    bool bRampStart = false;  // the ramp-in was set up: the slave's t0 restarts at 0
    bool bApproach = false;   // the rows are the approach profile's (no ramp-in runs)
};

// The block's part of the synchronisation: the ramp-in (rt 0 while none is set up), the block
// state and its result code.
struct McSyncState {
    McRampIn ramp;
    XLONG state = MC_GP_SYNC;
    XLONG errCode = 0;
};

// Sets up a ramp-in from the slave onto the target as state 20 does (duration from rt',
// lengthened within the limits), whatever the gaps: a re-synchronisation from where the slave
// is. False, st and the slave's t0 untouched, when no ramp-in keeps the limits.
bool McSyncRampIn(McSyncTick* t, McSyncState* st);

// One tick in state 20 (set-up, approach or ramp-in) or 28 to 30 (the geared target). The
// approach stores the planner's result in errCode; a result below -99 sets state 40 and writes
// no rows. The ramp-in moves the state to 28 when its end comes within the two ticks ahead
// (at once when rt is not above T). Nothing happens when T is not above 0.
void McSampleSync(McSyncTick* t, McSyncState* st);
