// The curves of the profile blocks: a position, velocity or acceleration given by a table of
// times and a table of values, evaluated tick by tick into commanded axis states. Pure
// functions over plain records (the block's tables, settings and working statics), shared by
// the profile blocks (McProfileMove.h) and their tests.
//
// Tables (n = cSeg segments):
//   alg 1  times t0 < t1 < ... < tn, values y0..yn (yi belongs to ti)
//   alg 2  times t0, tend (segments of h = (tend - t0) / n), values y0..yn
//   alg 3  times t0..tn, values: six coefficients a0..a5 per segment, y = sum ak u^k with
//          u = (t - ti) / hi in [0, 1]
//   alg 4  times t0, tend, six coefficients per segment as for 3
// With algorithms 1 and 2 the values are the quantity of the kind (position, velocity or
// acceleration); with 3 and 4 the polynomial is a position in table units whose derivatives
// y' / h and y'' / h^2 give the velocity and the acceleration. Position profiles join the
// values of 1 and 2 by cubic Hermite segments (tangent at a node: the mean of the mean
// velocities of its two segments), velocity and acceleration profiles by straight lines.
//
// Every table read goes through McProfileTable, which answers 0 outside the table's room, and
// every segment index stays in [0, n-1] with n held to what the tables can hold: a segment
// count or algorithm changed while a profile runs never reads past a table.
#pragma once

#include "platform/XTypes.h"

enum class McProfileKind : XBYTE { POSITION, VELOCITY, ACCELERATION };

// Room of each table of the profile blocks, in elements.
constexpr XLONG kMcProfileRoom = 600;
// Largest segment count of the spline algorithms (six coefficients per segment).
constexpr XLONG kMcProfileSplineSegs = 100;

// A table as the blocks read it: elements 0..room-1 of data (no data: room 0), and its
// element count (-1 for an empty or not plainly stored table).
struct McProfileTable {
    const double* p = nullptr;
    XLONG room = 0;
    XLONG count = -1;
    double operator[](XLONG i) const { return i >= 0 && i < room ? p[i] : 0.0; }
};

// Position, velocity and acceleration of a profile, in axis units.
struct McProfileSva {
    double s = 0.0, v = 0.0, a = 0.0;
};

// What a profile is: its kind, algorithm, segment count, time scale, value scale and offset.
struct McProfileSet {
    McProfileKind kind = McProfileKind::POSITION;
    XLONG alg = 1, n = 3;
    double ts = 1.0, vs = 1.0, of = 0.0;
};

// The working statics of a run: s0, v0 and the segment iAct (for the position profile s0 is
// its position base, for the velocity profile the position at the start of segment iAct,
// for the acceleration profile position and velocity there), and iTick, the ticks since the
// run took the axis.
struct McProfileRun {
    double s0 = 0.0, v0 = 0.0;
    XLONG iAct = 0, iTick = 0;
};

// The axis's commanded state that a run starts from: base s0 (static 12), s and v.
struct McProfileAxis {
    double s0 = 0.0, s = 0.0, v = 0.0;
};

// The limits of the joint check of splines: the axis's MaxPosSystem - MinPosSystem,
// MaxVelocitySystem and MaxAccelerationSystem.
struct McProfileCheckLimits {
    double posRange = 0.0, vSys = 0.0, aSys = 0.0;
};

// Print masks of the profile messages.
constexpr XDWORD kMcProfileMsg = 0x1000, kMcProfileWarn = 0x2000, kMcProfileJoinMsg = 0x9000;

// The check of the tables against alg and n: 0, -1 (a spline with a step in acceleration at
// a joint: a warning), -106 (alg, n, or the first two times), -213 (a table's count), -700
// (a spline with a step in position or velocity). Messages are printed when the print flags
// ask for them (mask 0x1000, the acceleration warning 0x2000).
XSHORT McProfileCheck(XLONG alg, XLONG n, const McProfileTable& times, const McProfileTable& values,
                      const McProfileCheckLimits& lim);

// The segment count the tables can hold for alg: n held to [1, what fits].
XLONG McProfileSegs(XLONG alg, XLONG n, const McProfileTable& times, const McProfileTable& values);

// The start state (profile time 0) and the end state (distance from there to the end of the
// table, velocity and acceleration there) of a profile. The acceleration profile reads
// start->v (the velocity it starts from); the others overwrite it. -700 for an alg outside
// 1..4 (records untouched), else 0.
XSHORT McProfilePlan(const McProfileSet& set, const McProfileTable& times, const McProfileTable& values,
                     McProfileSva* start, McProfileSva* end);

// The state of the run at profile time (iTick + k) T / ts. k = 0 restarts the run's working
// statics against the axis's state ax (position base, integration constants); every k moves
// iAct (and the integrals of the passed segments) forward. -114 for T <= 0 (nothing
// changed), -720 for an alg outside 1..4 (k = 0: the statics cleared), else 0.
XSHORT McProfileSampleAt(const McProfileSet& set, const McProfileTable& times, const McProfileTable& values,
                         McProfileRun* run, int k, double T, const McProfileAxis& ax, McProfileSva* out);

// The state at profile time tt, as SampleAt finds it for k ticks ahead (k = 0 only after the
// run's statics were cleared). -720 for an alg outside 1..4, else 0.
XSHORT McProfileStateAt(const McProfileSet& set, const McProfileTable& times, const McProfileTable& values,
                        McProfileRun* run, int k, double tt, const McProfileAxis& ax, McProfileSva* out);

// The profile joins the axis: |axis s - s| <= vAppl T and |axis v - v| <= aAppl T.
bool McProfileJoins(const McProfileAxis& ax, const McProfileSva& p, double vAppl, double aAppl, double T);

// The last table time (tn for alg 1 and 3, tend for any other alg) read within the table.
double McProfileEndTime(XLONG alg, XLONG n, const McProfileTable& times);
