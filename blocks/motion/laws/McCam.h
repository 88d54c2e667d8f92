// Cam tables and the arithmetic of the blocks that couple a slave to masters through them:
// the check of a table, its evaluation (slave value, slope and curvature at a master
// coordinate), the start references of a cam-in, the connection test and the ramp-in
// polynomial that closes the gap between a slave and the motion it joins. Pure functions,
// shared by the blocks and their tests.
//
// A table has n segments. Its kinds (alg):
//   1  n + 1 increasing knots M[0..n], n + 1 slave values S[0..n]: a cubic Hermite curve
//      through the points whose slope at an inner knot is the mean of the two chords' slopes
//      and at an end the end chord's slope;
//   2  as 1 over n equal segments from M[0] to M[1];
//   3  n + 1 increasing knots, 6 n coefficients: segment k is the quintic S[6k] + S[6k+1] t
//      + ... + S[6k+5] t^5 in its normalised coordinate t (0 at its first knot, 1 at its last);
//   4  as 3 over n equal segments from M[0] to M[1].
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "McDoubleList.h"
#include "McRampIn.h"
#include "platform/XTypes.h"
#include "streams/XArrVar.h"

// A point of a cam table: slave value, its slope and its curvature with respect to the
// master coordinate.
struct McCamPoint {
    double s = 0.0, v = 0.0, a = 0.0;
};

// A cam table as it stands in the pins of its block: kind, segment count, periodic flag and
// the two arrays with the number of elements each holds (-1 for an array that holds no
// plain vector of doubles).
struct McCamTable {
    XLONG alg = 0;
    XLONG n = 0;
    bool periodic = false;
    const double* m = nullptr;
    XLONG mCount = -1;
    const double* s = nullptr;
    XLONG sCount = -1;
};

// A table over arrays of given element counts.
inline McCamTable McCamTableOf(XLONG alg, XLONG n, bool periodic, const double* m, XLONG mCount, const double* s,
                               XLONG sCount)
{
    return McCamTable{alg, n, periodic, m, mCount, s, sCount};
}

// Trace masks of the cam blocks: failures, warnings and ramp-in plans, start and end of a
// coupling, an unknown table kind.
constexpr XDWORD kMcCamFail = 0x1000, kMcCamWarn = 0x2000, kMcCamTrace = 0x4000,
                 kMcCamAlgMsg = 0x8000;

// The elements a plain array of doubles holds (lHead / 8 with lTail 0, within the capacity
// and with data), else -1.
inline XLONG McCamArrCount(const _XABV* pArr) { return McDoubleListOf(pArr).Fitting(); }

// The table's check, as a table block runs it on its parameters: 0 when sound, -1 when
// segments meet in position and velocity but not in acceleration (a warning), -106 for a bad
// kind, segment count or knot order, -213 for arrays of another size than the kind needs,
// -700 for a step in position or velocity between segments or over the cycle of a periodic
// table. Messages go out under kMcCamFail; the acceleration messages under kMcCamWarn and
// only when bAccMsg.
XSHORT McCamValidate(const McCamTable& t, bool bAccMsg);

// The table at master coordinate x into *pOut: 0; -700 for a segment count below 1 or a
// master range that does not increase; -701 for x outside a table that is not periodic (by
// 1e-6 of its length or more) or not a number; -720 for an unknown kind; -213 when an array
// holds fewer elements than the kind and segment count need (a table changed after its
// check). *pOut is written only on 0. A periodic table wraps x into its range.
XSHORT McCamEvaluate(const McCamTable& t, double x, McCamPoint* pOut);

// A table prepared for evaluations at several coordinates (as the rows of one tick): what
// McCamEvaluate finds before it looks at the coordinate, found once. McCamEvaluateAt(p, x)
// gives what McCamEvaluate(t, x) gives, to the bit, while the table's pins and arrays stay
// as they were when it was prepared.
struct McCamPrep {
    McCamTable t;
    XSHORT pre = 0;   // the result for any x (a segment count, range or order fault), else 0
    XSHORT post = 0;  // the result for an x within the range (kind, array sizes), else 0
    bool range = false;         // the range x0..x1 could be had (McCamRange)
    double x0 = 0.0, x1 = 0.0;
    double h = 0.0;             // the segment width of an equidistant kind
};
// Prepares the table in p->t.
void McCamPrepare(McCamPrep* p);
// p (prepared) is what McCamPrepare gives for t as its arrays stand now: the same
// description, and the same values of the range's ends.
bool McCamPrepHolds(const McCamPrep& p, const McCamTable& t);
// The segment of an equidistant point table (kind 2) that evaluations last used: its index,
// the slave values its curve is made of (S[i - 1 .. i + 2], indices held within 0..n) as bits,
// the curve's coefficients, which do not depend on the coordinate within the segment, and the
// last point given from it with its coordinate's bits. McCamEvaluateAt gives that point again
// for the same coordinate, and takes the curve again for a coordinate in the same segment,
// while those values are the same to the bit (clients write the arrays in place). A memo holds
// only with the preparation it was made with: clear it when the table is prepared again.
struct McCamSegMemo {
    bool bValid = false;
    XLONG i = 0;
    XLONG at[4] = {};
    std::uint64_t s[4] = {};
    double A = 0.0, B = 0.0, m0 = 0.0, si = 0.0;
    bool bPoint = false;   // P is the point at the coordinate of bits uX, of this segment
    std::uint64_t uX = 0;
    McCamPoint P;
};
// The table at x as McCamEvaluate gives it, for a prepared table; with pMemo, a table of kind
// 2 keeps its segment and point there (other kinds leave it as it is). With bPosOnly only
// pOut->s is written (the same value), and the memo keeps no point.
XSHORT McCamEvaluateAt(const McCamPrep& p, double x, McCamPoint* pOut, McCamSegMemo* pMemo = nullptr,
                       bool bPosOnly = false);

// A piece of a table along a way through it: the part of one segment the way crosses, in
// table units. at: the way's length before it; len: its own; v, a, j: the largest magnitude
// of the slope, the curvature and the curvature's rate over it (at its ends and where they
// turn between); step: the step of the curvature at its start where the way crosses a knot
// there (0 at the way's start and within a segment).
struct McCamPiece {
    double at = 0.0, len = 0.0;
    double v = 0.0, a = 0.0, j = 0.0;
    double step = 0.0;
};
// What McCamPieces walked: the pieces written, the way's length they cover (the whole way
// unless the pieces ran out or a table that is not periodic ended, ends), the evaluation's
// result for the start (0, or an error of McCamEvaluateAt; no piece then).
struct McCamWay {
    int n = 0;
    double covered = 0.0;
    bool ends = false;
    XSHORT err = 0;
};
// The pieces of a prepared table along the way from u by len (its sign the direction), at
// most max of them, in order; a periodic table wraps, one that is not ends at its last knot.
// Each segment costs a bounded amount of work (a spline's slope: the turns of a quartic, each
// bracketed and halved 32 times).
McCamWay McCamPieces(const McCamPrep& p, double u, double len, McCamPiece* out, int max);

// First and last master coordinate of a table with at least the elements they need
// (M[0]; M[1] for the equidistant kinds, else M[n]): false when the array is too short.
bool McCamRange(const McCamTable& t, double* pM0, double* pMEnd);

// The cycle of a table of length L > 0 that x lies in, counted from m0 by truncation toward
// zero (saturating; 0 for a non-number).
inline XLONG McCamCycle(double x, double m0, double L)
{
    const double c = std::trunc((x - m0) / L);
    if (std::isnan(c))
        return 0;
    constexpr double kMax = std::numeric_limits<XLONG>::max(), kMin = std::numeric_limits<XLONG>::min();
    return static_cast<XLONG>(std::clamp(c, kMin, kMax));
}

// The slave command that a table point gives: position SS P.s + xss; velocity P.v SS / MS vM;
// acceleration SS / MS (P.a / MS vM^2 + P.v aM).
struct McCamCmd {
    double s = 0.0, v = 0.0, a = 0.0;
};
inline McCamCmd McCamCommand(const McCamPoint& P, double SS, double MS, double xss, double vM, double aM)
{
    McCamCmd c;
    c.s = P.s * SS + xss;
    c.v = P.v * SS / MS * vM;
    c.a = SS / MS * (P.a / MS * vM * vM + P.v * aM);
    return c;
}

// Start modes of a cam-in.
enum : XLONG {
    MC_CAM_MASTER_REL = 1,
    MC_CAM_SLAVE_REL = 2,
    MC_CAM_BOTH_REL = 3,
    MC_CAM_BOTH_ABS = 4,
};

// The start references of a cam-in by start mode sm, from the master-side position pM and
// the slave position pS at the start, plus the offsets: false (references unchanged) for an
// unknown start mode.
bool McCamStartRefs(XLONG sm, double pM, double pS, double mOff, double sOff, double* pXsm,
                    double* pXss);

// The limits of the slave a ramp-in plan respects.
struct McRampLimits {
    double vAppl = 0.0, aAppl = 0.0, dAppl = 0.0, jerk = 0.0;
};

// The slave can join the target motion without a ramp-in: the gaps (target minus slave) of
// position and velocity are no larger than one tick of maximal velocity and acceleration.
bool McRampConnects(double ds, double dv, const McRampLimits& lim, double T);

// Plans the ramp-in that closes the gaps ds, dv, da (target minus slave) with ramp-in factor
// R (> 0; a velocity): the position gap closes at R, the velocity gap with the fraction
// R / vAppl of the smaller of aAppl and dAppl; with a jerk limit the acceleration gap takes
// at least |da| / jerk and the polynomial is a quintic that also starts at -da, else a cubic.
// Q(0) = -ds, Q'(0) / rt = -dv, Q(1) = Q'(1) = 0 (and Q''(0) / rt^2 = -da, Q''(1) = 0).
McRampIn McRampInPlan(double ds, double dv, double da, double R, const McRampLimits& lim);

// McRampInPlan, lengthened until the slave stays within its limits while it joins a target
// moving at vT with acceleration aT (period T): velocity within vAppl, acceleration within
// aAppl while the slave speeds up and dAppl while it slows down (each at least the slave's own
// at the start, 0.1 % margin for what lies between the checked points), with a jerk limit the
// blend's own jerk within it. The target is taken to go on with its acceleration over the next
// four ticks, and the whole blend keeps the limits also with that acceleration ended; where no
// duration keeps them, the one that leaves them least. With pJerk (the rate at which the
// target's acceleration changes now) the blend leaves headroom for the target: over the next
// four ticks the target's acceleration changes at *pJerk, and beyond them the blend's own acceleration stays within the limit less
// the target's acceleration and its change over those ticks and over the time the blend needs
// to take its acceleration back at the jerk limit, whichever sense the target's takes.
// With pFits, whether the plan keeps that bound (false: none does, the one that leaves it least)
// within max(kRampStretch times McRampInPlan's duration, kRampStretchFloor). Beyond that the
// lengthening buys little: the quintic overshoots the target's velocity by about half the
// velocity gap whatever its duration, so a slave at rest joining a target at 0.6 of its V keeps
// V only over 13 to 15 times the plain duration (21-24 s), where the chase (McChase.h) joins
// within about twice it.
constexpr double kRampStretch = 4.0, kRampStretchFloor = 5.0;
// With pV1, the target's velocity one tick ahead: the plan's first row (the target's there and
// the blend's) moves the slave's velocity by at most 0.999 of the larger of A and D times T. A
// plan against the next tick's acceleration aT starts from the slave's acceleration less aT,
// while the target's velocity moves over that tick by its own acceleration, which may still
// change within it.
McRampIn McRampInPlanWithin(double ds, double dv, double da, double vT, double aT, double R, const McRampLimits& lim,
                            double T, const double* pJerk = nullptr, bool* pFits = nullptr,
                            const double* pV1 = nullptr);

// The factor by which the search for a ramp-in's duration lengthens it at each step.
constexpr double kRampLengthen = 1.25;
// The ramp-in q that McRampInPlanWithin planned from these arguments (bFits: it keeps the
// bound), its duration shortened within its last lengthening step (kRampLengthen) by kRampRefine
// halvings: the shortest found whose blend keeps the bound with the fraction 1 - kRampRefineSpare
// to spare (so that the checks of the ticks that follow, at other points, do not renew it). For a
// ramp-in planned again while one runs, taken only where it ends sooner: the halvings are made
// only where that step reaches below the duration below (q as it is otherwise).
constexpr int kRampRefine = 6;
constexpr double kRampRefineSpare = 0.98;
McRampIn McRampInShortest(const McRampIn& q, bool bFits, double ds, double dv, double da, double vT, double aT,
                          const McRampLimits& lim, double T, const double* pJerk, const double* pV1, double below);

// The ramp-in that McRampInPlanWithin plans, from the estimate est of its duration.
McRampIn McRampInWithin(double est, double ds, double dv, double da, double vT, double aT, const McRampLimits& lim,
                        double T);

// The ramp-in q keeps the slave within lim from its start as McRampInWithin checks it, for the
// target's velocity vT and acceleration aT and the slave's gaps dv, da (slave minus target).
bool McRampInFits(const McRampIn& q, double vT, double aT, double dv, double da, const McRampLimits& lim, double T);

// A running ramp-in q at tau0 (its time so far over rt) against the target as it is now: when
// the rest of q would take the slave beyond its limits with the target's velocity vT and
// acceleration aT (a master that began or goes on to accelerate), q is planned again (true) from
// the slave's gaps now, ds, dv, da (target minus slave), over at least its remaining time, as
// McRampInPlanWithin plans; the new q starts now. Planned against the masters' present state
// every tick, a ramp-in keeps the slave within its limits while the masters keep theirs.
// With pJerk the bound of McRampInPlanWithin with pJerk; with pFits, whether q (as it goes on,
// or as planned again) keeps that bound; with pV1, a new q's first row as McRampInPlanWithin
// checks it. Without bOwn the slave's own velocity and acceleration beyond the limits do not
// widen the bound (the check then cannot follow a slave that creeps beyond them).
bool McRampInRenew(McRampIn* q, double tau0, double ds, double dv, double da, double vT, double aT,
                   const McRampLimits& lim, double T, const double* pJerk = nullptr, bool* pFits = nullptr,
                   const double* pV1 = nullptr, bool bOwn = true);

// A running ramp-in q at tau0, planned against a target accelerating at *pAPlan: that
// acceleration had to fit beside the blend, which lengthened the plan (a cubic's first row steps
// the slave's acceleration beyond the target's; a quintic renewed while the target went on
// accelerating was planned long enough for that to go on). Once the target's acceleration aT has
// fallen to half of that or less (a master that has reached its velocity), that length may no
// longer be needed: q is planned again from the slave's gaps now (ds, dv, da, target minus
// slave) as McRampInPlanWithin plans it with R and pJerk, and taken (true, the new q starts now)
// where it keeps the limits and ends within 0.8 of q's remaining time. *pAPlan becomes aT, so a
// target that keeps its acceleration costs no further plan. The plan waits while the target's
// acceleration changes between now (aNow) and the next tick (aT) (McRampSettled): the blend goes
// on as it would without the new plan. pV1 as McRampInPlanWithin takes it. pPlan (optional): that
// plan, made already in this tick from the same arguments (bPlanFits: it keeps the bound), judged
// in place of planning again.
bool McRampInShorten(McRampIn* q, double tau0, double* pAPlan, double ds, double dv, double da, double vT,
                     double aNow, double aT, double R, const McRampLimits& lim, double T, const double* pJerk,
                     const double* pV1 = nullptr, const McRampIn* pPlan = nullptr, bool bPlanFits = false);

// A ramp-in planned now against the target's acceleration of the next tick, a1 (so that a step of
// it is taken up by the blend), starts from the slave's acceleration less a1: over its first tick
// the slave's acceleration runs a0 - a1 (a0 the target's now) off the band of its two rows, and
// its velocity change leaves what those rows give by up to |a0 - a1| T / 2 (J T^2 / 2 where the
// target's acceleration changes at the slave's jerk limit J; the row rule allows J T^2 / 4). A
// ramp-in that is not needed at once (one planned again after a chase or to be shortened) waits
// until the target's acceleration changes by at most kRampSettle J T a tick (J T^2 / 8 off the
// band, half the allowance); without a jerk limit, while it steps by more than kRampStep of the
// smaller of A and D (the first tick's mean acceleration would lie half the step beyond the
// slave's rows, up to the limit its velocity change is held to).
constexpr double kRampSettle = 0.25, kRampStep = 0.02;
inline bool McRampSettled(double a0, double a1, const McRampLimits& lim, double T)
{
    const double d = std::fabs(a1 - a0);
    if (lim.jerk > 0.0)
        return d <= kRampSettle * lim.jerk * T;
    return d <= kRampStep * std::fmin(lim.aAppl, lim.dAppl);
}

// The rate at which a target's acceleration changes, from its accelerations one tick (T) apart:
// aPrev the tick before, a0 now, a1 one tick ahead: (a1 - a0) / T where the change goes on about
// as it went (a trend), 0 where it does not (a step, which a1 already holds).
double McTargetJerk(double aPrev, double a0, double a1, double T);

// Adds the ramp-in at tick n after its start (n T seconds) to a command: only while
// rt >= T and n T / rt < 1, so a ramp-in shorter than a period is never applied.
void McRampInAdd(const McRampIn& q, double n, double T, double* pS, double* pV, double* pA);
