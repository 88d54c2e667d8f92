// The root search of the jerk planner's chains through a peak velocity (McJerkPlanner.cpp):
// a header of its own so that tests can hold it against a fine grid.
#pragma once

#include <cmath>

#include "McPhase.h"
#include "McPlanner.h"

// The most the chain's duration evaluated at a cut may exceed its limit from the side of the
// ramp's hold (J the jerk limit, V the speed limit): the cut as the search computes it may lie
// a few ulps beyond the change's own, where the change grows a peak from 0 of sqrt(J d) for a
// distance d of the two, lasting 2 sqrt(d / J) more. d is taken as 16 ulps of V, in each change.
inline double McCutTimeSlack(double V, double J)
{
    return 4.0 * std::sqrt(16.0 * DBL_EPSILON * V / J);
}

// A point of the peak-velocity search: the velocity x, the chain's distance error there (NaN
// where no chain exists), its slope and the chain's duration. Left uninitialised by default:
// the searches fill arrays of them as they go.
struct McPeakPoint {
    double x, e, de, t;
    // The local form of err about x where the evaluation knows it (McChainPoint), else NaN or
    // not set: the search's own eval gives it, its form functor reads it.
    double f[4];
};

// A search without a local form of err: Newton's steps on the slopes alone.
struct McNoForm {
    bool operator()(const McPeakPoint&, double, double*, double*) const { return false; }
};

// A search without one-sided slopes at the cuts: each taken as infinite toward the extremum.
struct McNoSide {
    bool operator()(const McPeakPoint&, double, double*) const { return false; }
};

// Cells per piece between the cuts (by default); cells a search holds (the pieces' cells and the
// two monotone ranges); evaluations per narrowing (a root or an extremum) and per edge of the
// range where the chain exists; candidates kept by the peak-velocity search.
constexpr int kMcPeakCells = 1;
constexpr int kMcCellCap = 8;
constexpr int kMcNarrowSteps = 40;
constexpr int kMcEdgeSteps = 12;
// A root is taken where Newton's next step would move it by less than this fraction of the
// range's size: the duration then differs from the exact root's by rounding alone.
constexpr double kMcRootStep = 1e-13;
// ... and where err there is within this fraction of tol, or within tol and the step is a
// thousandth of that: next to a cut, where the duration rises as the root of the distance from
// it, a step below kMcRootStep still moves it by 1e-9. A tiny step alone proves nothing: at a
// cut err's slope is near infinite, so Newton's step from there is a few ulps wherever the root
// lies.
constexpr double kMcRootErr = 1e-6;
constexpr int kMcPeakCandidates = 16;
// Steps of Newton's method on a form of err, and the fraction of the range below which its
// step ends them.
constexpr int kMcFormSteps = 8;
constexpr double kMcFormStep = 1e-15;

// The chain through the peak velocity x: the fastest change from the start to (x, 0), then the
// fastest change from (x, 0) to the target. Its distance has the slope x / P + |P| / 2J + |Q| / 2J
// - x / Q, P the acceleration the first change's last ramp starts from, Q the one the second
// change's first ramp reaches. Each is held at a limit L over a range of x (the change's hold
// takes up a change of x; P, Q stay at L) and beyond it is the peak of two ramps of full jerk,
// whose square is linear in x: P^2 = L^2 + J sP (x - b1), Q^2 = L^2 - J sQ (x - b2), sP, sQ their
// signs, b1, b2 the velocities where the holds vanish. Each term integrates in closed form: over
// the hold a quadratic in x, over the peak a cubic in |P| (and |Q|). So one evaluation gives err
// over the range where both changes keep their phase structure, and the root there follows
// without another one. f = {sP L1, b1, sQ L2, b2} (NaN where the slopes give no such form).

// The integral of the first change's distance slope over x (up to a constant), and the slope.
inline double McChainTerm1(double u, double L, double b, double J, double* slope)
{
    const double s = L > 0.0 ? 1.0 : -1.0, l = std::fabs(L);
    const double k = 2.0 * b / J - 2.0 * s * l * l / (J * J);
    if (s * (u - b) >= 0.0) {
        *slope = u / L + l / (2.0 * J);
        return k * l + s * l * l * l / (J * J) + (u * u - b * b) / (2.0 * L) + l * (u - b) / (2.0 * J);
    }
    const double r2 = l * l + s * J * (u - b);
    if (!(r2 > 0.0))
        return std::nan("");
    const double r = std::sqrt(r2);
    *slope = s * u / r + r / (2.0 * J);
    return k * r + s * r2 * r / (J * J);
}

// The same for the second change.
inline double McChainTerm2(double u, double L, double b, double J, double* slope)
{
    const double s = L > 0.0 ? 1.0 : -1.0, l = std::fabs(L);
    const double k = 2.0 * b / J + 2.0 * s * l * l / (J * J);
    if (s * (u - b) <= 0.0) {
        *slope = -u / L + l / (2.0 * J);
        return k * l - s * l * l * l / (J * J) - (u * u - b * b) / (2.0 * L) + l * (u - b) / (2.0 * J);
    }
    const double r2 = l * l - s * J * (u - b);
    if (!(r2 > 0.0))
        return std::nan("");
    const double r = std::sqrt(r2);
    *slope = -s * u / r + r / (2.0 * J);
    return k * r - s * r2 * r / (J * J);
}

// err and its slope at x by the form of the chain evaluated at `at` (J the jerk limit); false
// where the form does not reach x (a peak would pass 0) or is not known.
inline bool McChainForm(const McPeakPoint& at, double x, double J, double* e, double* de)
{
    double s1 = 0.0, s2 = 0.0, t1 = 0.0, t2 = 0.0;
    const double g = McChainTerm1(x, at.f[0], at.f[1], J, &s1) - McChainTerm1(at.x, at.f[0], at.f[1], J, &t1) +
                     McChainTerm2(x, at.f[2], at.f[3], J, &s2) - McChainTerm2(at.x, at.f[2], at.f[3], J, &t2);
    if (!(g == g))
        return false;
    *e = at.e + g;
    *de = s1 + s2;
    return true;
}

// The same from a point at a cut of one change or both (c1, c2: at.x is the start's cut, the
// target's; a1, a2 the start's and the target's accelerations). At its cut a change is one
// ramp between 0 and its end's acceleration; toward the side where that ramp would have to
// pass 0 (and on either side where the end's acceleration is 0) the change grows a peak from 0:
// P^2 = J |x - cut|, the form's peak branch with the hold vanishing at L^2 / J from the cut, L
// the limit of the regime the peak runs in there. On the other side the ramp from the end's
// acceleration grows its peak beyond it. false where an end's acceleration at its cut is not
// within both limits.
inline bool McChainFormAtCut(const McPeakPoint& at, double x, const McLimits& lim, bool c1, bool c2, double a1,
                             double a2, double* e, double* de)
{
    const double J = lim.jMax;
    auto sign = [](double v) { return v > 0.0 ? 1.0 : -1.0; };
    // An end's acceleration beyond either limit may have to be brought back to one on the way
    // (a start braking beyond A whose velocity turns): no form from its cut.
    const double inside = McMin(lim.aMax, lim.dMax);
    if ((c1 && !(std::fabs(a1) < inside)) || (c2 && !(std::fabs(a2) < inside)))
        return false;
    double f[4] = {at.f[0], at.f[1], at.f[2], at.f[3]};
    bool zero1 = false, zero2 = false;
    if (c1) {
        const double s = a1 != 0.0 ? -sign(a1) : sign(x - at.x);
        if ((x - at.x) * s > 0.0) {
            const double L = s * at.x > 0.0 ? lim.aMax : lim.dMax;
            f[0] = s * L;
            f[1] = at.x + s * L * L / J;
            zero1 = true;
        } else if (a1 != 0.0) {
            // The other side: the ramp from a1 grows its peak beyond a1 (velocity a1 |a1| / 2J
            // before the cut where it starts).
            const double L = McMax(a1 * (at.x - a1 * std::fabs(a1) / (2.0 * J)) > 0.0 ? lim.aMax : lim.dMax,
                                   std::fabs(a1));
            f[0] = std::copysign(L, a1);
            f[1] = at.x + std::copysign((L * L - a1 * a1) / J, a1);
        }
    }
    if (c2) {
        const double s = a2 != 0.0 ? -sign(a2) : -sign(x - at.x);
        if ((x - at.x) * s < 0.0) {
            const double L = s * at.x > 0.0 ? lim.aMax : lim.dMax;
            f[2] = s * L;
            f[3] = at.x - s * L * L / J;
            zero2 = true;
        } else if (a2 != 0.0) {
            const double L = McMax(a2 * (at.x + a2 * std::fabs(a2) / (2.0 * J)) > 0.0 ? lim.aMax : lim.dMax,
                                   std::fabs(a2));
            f[2] = std::copysign(L, a2);
            f[3] = at.x - std::copysign((L * L - a2 * a2) / J, a2);
        }
    }
    double s1 = 0.0, s2 = 0.0, t = 0.0;
    const double g = McChainTerm1(x, f[0], f[1], J, &s1) - (zero1 ? 0.0 : McChainTerm1(at.x, f[0], f[1], J, &t)) +
                     McChainTerm2(x, f[2], f[3], J, &s2) - (zero2 ? 0.0 : McChainTerm2(at.x, f[2], f[3], J, &t));
    if (!(g == g))
        return false;
    *e = at.e + g;
    *de = s1 + s2;
    return true;
}

// The slope of err at a cut of one change or both (c1, c2 as for McChainFormAtCut) on the side
// dir (+1 or -1) where each such change's ramp from its end's acceleration a grows a peak beyond a
// (its phases there those of the other side of McChainFormAtCut): a finite one-sided slope, the
// limit of the slopes on that side (at the cut the peak is the end's acceleration itself). false
// on the side where the change's peak grows from 0 (its slope infinite), where an end's
// acceleration is 0 or not within both limits (a start braking beyond A whose velocity turns would
// have to bring it back: the change there holds A), where the other change's form is not known,
// at no end's cut, and at velocity 0 (where the regimes turn and the slope may jump).
inline bool McChainSlopeAtCut(const McPeakPoint& at, double dir, const McLimits& lim, bool c1, bool c2, double a1,
                              double a2, double* de)
{
    if (!(c1 || c2) || at.x == 0.0)
        return false;
    const double J = lim.jMax;
    double f[4] = {at.f[0], at.f[1], at.f[2], at.f[3]};
    const double inside = McMin(lim.aMax, lim.dMax);
    if (c1) {
        const double v = at.x - a1 * std::fabs(a1) / (2.0 * J);
        const double L = a1 * v > 0.0 ? lim.aMax : lim.dMax;
        if (!(dir * a1 > 0.0) || !(std::fabs(a1) < inside))
            return false;
        f[0] = std::copysign(L, a1);
        f[1] = at.x + std::copysign((L * L - a1 * a1) / J, a1);
    }
    if (c2) {
        const double v = at.x + a2 * std::fabs(a2) / (2.0 * J);
        const double L = a2 * v > 0.0 ? lim.aMax : lim.dMax;
        if (!(dir * a2 < 0.0) || !(std::fabs(a2) < inside))
            return false;
        f[2] = std::copysign(L, a2);
        f[3] = at.x - std::copysign((L * L - a2 * a2) / J, a2);
    }
    double s1 = 0.0, s2 = 0.0;
    const double g = McChainTerm1(at.x, f[0], f[1], J, &s1) + McChainTerm2(at.x, f[2], f[3], J, &s2);
    *de = s1 + s2;
    return g == g && std::isfinite(*de);
}

inline void McChainSetForm(McPeakPoint* pp, double P, double Q, const McSegList& q1, const McSegList& q2,
                           const McLimits& lim);

// The chain through x evaluated: err (NaN where either change has none), its slope, the
// duration and the form (NaN where not known). ph1, ph2 (optional) receive the phases of the
// two changes, as mcVelChangeTime gives them, dist (optional) their distances as it gives them
// (kMcNever where one has none; the second left as it is where the first has none).
// ramp1, ramp2: x is the start's cut (the target's) and that end's acceleration lies within
// the limit of the regime its ramp runs in (the caller's condition), so the change on that side
// is the one ramp of its acceleration to 0 (from 0) at full jerk: taken in closed form, its
// slopes left NaN (at the cut they are one-sided, and the search takes them from
// McChainSlopeAtCut and McChainFormAtCut). peaks (optional): the speed peaks of the two changes
// as mcVelChangeTime gives them, where they are computed (NaN where not: a change in closed
// form, or one not reached).
inline McPeakPoint McChainPoint(const McSva& S, const McSva& E, const McLimits& lim, double x,
                                McSegList* ph1 = nullptr, McSegList* ph2 = nullptr, double* dist = nullptr,
                                bool ramp1 = false, bool ramp2 = false, double* peaks = nullptr)
{
    const double nan = std::nan("");
    McPeakPoint p{x, nan, nan, nan, {nan, nan, nan, nan}};
    McVelChangeSlopes s1, s2;
    McSegList own1, own2;
    McSegList& q1 = ph1 != nullptr ? *ph1 : own1;
    McSegList& q2 = ph2 != nullptr ? *ph2 : own2;
    // The ramp from (v, a) to acceleration 0 (backward: from 0 to (v, a)).
    auto ramp = [&](double v, double a, bool back, McSegList* q, McVelChangeSlopes* s) {
        const double J = lim.jMax, t = std::fabs(a) / J, j = a > 0.0 ? -J : J;
        q->count = 1;
        q->seg[0] = McSeg{t, back ? -j : j};
        *s = McVelChangeSlopes{t, nan, nan, nan, nan, nan, nan, nan, nan};
        // Forward from (v, a); backward the ramp run from the end (v, a) over -t.
        return back ? t * (v - t * (a / 2.0 + t * j / 6.0)) : t * (v + t * (a / 2.0 + t * j / 6.0));
    };
    // mcVelChangeTime leaves a peak it does not reach as it is: 0 as its callers set it.
    if (peaks != nullptr)
        peaks[0] = peaks[1] = ramp1 ? nan : 0.0;
    const double d1 = ramp1 ? ramp(S.v, S.a, false, &q1, &s1)
                            : mcVelChangeShape(S.v, x, S.a, 0.0, &lim, &q1, &s1, peaks);
    if (dist != nullptr)
        dist[0] = d1;
    if (d1 == kMcNever)
        return p;
    double* peak2 = peaks != nullptr ? peaks + 1 : nullptr;
    if (peak2 != nullptr && ramp2)
        *peak2 = nan;
    const double d2 = ramp2 ? ramp(E.v, E.a, true, &q2, &s2)
                            : mcVelChangeShape(x, E.v, 0.0, E.a, &lim, &q2, &s2, peak2);
    if (dist != nullptr)
        dist[1] = d2;
    if (d2 == kMcNever)
        return p;
    p.e = d1 + d2 - (E.s - S.s);
    p.de = s1.dDistEnd + s2.dDistStart;
    p.t = s1.time + s2.time;
    McChainSetForm(&p, 1.0 / s1.dTimeEnd, -1.0 / s2.dTimeStart, q1, q2, lim);
    return p;
}

// The form of the chain evaluated at p.x from the phases of its two changes q1, q2 and the
// accelerations P, Q their last and first ramps start from and reach.
inline void McChainSetForm(McPeakPoint* pp, double P, double Q, const McSegList& q1, const McSegList& q2,
                           const McLimits& lim)
{
    McPeakPoint& p = *pp;
    const double x = p.x, J = lim.jMax;
    // The limit a peak P at velocity v would reach first: A where it raises the speed.
    auto limit = [&](double P, double v) { return McMax(P * v > 0.0 ? lim.aMax : lim.dMax, std::fabs(P)); };
    const int n = q1.count;
    if (std::isfinite(P) && P != 0.0 && n >= 1 && q1.seg[n - 1].val * P < 0.0) {
        if (n >= 2 && q1.seg[n - 2].val == 0.0) {
            p.f[0] = P;
            p.f[1] = x - P * q1.seg[n - 2].t;
        } else {
            const double l = limit(P, x - P * std::fabs(P) / (2.0 * J));
            p.f[0] = std::copysign(l, P);
            p.f[1] = x + std::copysign((l * l - P * P) / J, P);
        }
    }
    if (std::isfinite(Q) && Q != 0.0 && q2.count >= 1 && q2.seg[0].val * Q > 0.0) {
        if (q2.count >= 2 && q2.seg[1].val == 0.0) {
            p.f[2] = Q;
            p.f[3] = x + Q * q2.seg[1].t;
        } else {
            const double l = limit(Q, x + Q * std::fabs(Q) / (2.0 * J));
            p.f[2] = std::copysign(l, Q);
            p.f[3] = x - std::copysign((l * l - Q * Q) / J, Q);
        }
    }
}

// The chain through x whose changes are known (q1 to (x, 0), q2 from there, as mcVelChangeTime
// gives their phases; e its error): its slope and form without an evaluation. P, the
// acceleration the first change's last ramp starts from, is that ramp's jerk times its duration
// (it ends at 0); Q, the one the second change's first ramp reaches, likewise. The duration is
// left NaN, and so are the slope and the form where either change has no ramp there.
inline McPeakPoint McChainOfChanges(double x, double e, const McSegList& q1, const McSegList& q2, const McLimits& lim)
{
    const double nan = std::nan("");
    McPeakPoint p{x, e, nan, nan, {nan, nan, nan, nan}};
    if (q1.count < 1 || q2.count < 1)
        return p;
    const double J = lim.jMax;
    const double P = -q1.seg[q1.count - 1].val * q1.seg[q1.count - 1].t;
    const double Q = q2.seg[0].val * q2.seg[0].t;
    if (P != 0.0 && Q != 0.0) {
        p.de = x / P + std::fabs(P) / (2.0 * J) + std::fabs(Q) / (2.0 * J) - x / Q;
        McChainSetForm(&p, P, Q, q1, q2, lim);
    }
    return p;
}

// A bound on the largest speed of the phases run from (v, a) to the end velocity v1: the
// speed at the start, at every phase's end and where a ramp's acceleration passes zero, plus
// the distance of the run's end from v1. mcVelChangeTime's peak takes the same points after a
// phase that brings a start acceleration back within its limit (whose end velocity it may set
// to 0, which moves the rest of the run by as much as it ends off v1); the two differ beyond
// that by rounding alone.
inline double McPhasesPeakBound(double v, double a, double v1, const McSegList& ph)
{
    McSva x{0.0, v, a};
    double top = std::fabs(v);
    for (int k = 0; k < ph.count; ++k) {
        const double a0 = x.a, v0 = x.v, j = ph.seg[k].val;
        McAdvance(&x, ph.seg[k].t, j);
        top = McMax(top, std::fabs(x.v));
        if (a0 * x.a < 0.0)
            top = McMax(top, std::fabs(v0 - a0 * a0 / (2.0 * j)));
    }
    return top + std::fabs(x.v - v1);
}

// Candidates of the peak-velocity search over [lo, hi]: the roots of err(x) = (distance of the
// chain through the peak velocity x) - dist, and the evaluated points within tol of one.
// eval(x, true) gives err, its slope and the chain's duration; eval(x, false) may give err
// alone (its other fields NaN) where that comes cheaper.
//
// The change to (x, 0) has the slope x / P + |P| / 2J, P the acceleration its last ramp starts
// from (a limit held, or the peak of two ramps), and the duration slope 1 / P; the change from
// (x, 0) has -x / Q + |Q| / 2J and -1 / Q, Q the acceleration its first ramp reaches. P never
// falls and Q never rises with x, and each changes sign only at its change's cut. So beyond
// both cuts on the side of their sign err rises (monoLo, monoHi: the ends decide), and between
// two cuts the duration's slope 1 / P - 1 / Q changes sign once at most, from + to -: over any
// interval there the duration is smallest at an end. The pieces between the cuts are split
// into kMcPeakCells cells; a cell holds a root where err changes sign, and may hold two where
// err keeps its sign but its slopes at the ends turn toward zero: the extremum between is
// narrowed (a safeguarded secant on the slope) until err crosses zero, which splits the cell
// in two, or until the tangents at the narrowed ends meet on err's side (err bending one way
// between them stays there). A slope at a cut is taken as infinite toward the extremum: the
// change's ramp there starts from 0 on one side. Each root is narrowed by Newton's method,
// safeguarded by its bracket (regula falsi, bisection), until the step falls below
// kMcRootStep of the range; with a form (form(at, x, &e, &de): err and its slope at x from the
// evaluated point at, false where it does not know them) the next point is the form's root,
// found by Newton's method on the form: where the form is exact, one evaluation there ends the
// narrowing. With prune, a cell whose ends' durations are not below the
// shortest candidate found is left out (its roots are no shorter): the brackets first, then
// the turning cells, each in the order of that bound. An end at a cut counts with its duration
// less cutSlack (McCutTimeSlack): there rounding may lift it above the roots beside it.
// cellsPerPiece splits each piece into that many cells of equal size (at most as many as leave
// the cells of all pieces and the monotone ranges within kMcCellCap). Without
// turns only the cells that change sign are searched (no turning cells, no edges), and the cells'
// ends are evaluated with eval(x, false): the slopes are asked for only while narrowing.
// Returns the number of candidates written to out (at most kMcPeakCandidates).
template <class Eval, class Form = McNoForm, class Side = McNoSide>
int McPeakRoots(Eval eval, double lo, double hi, const double* cuts, int ncuts, double monoLo, double monoHi,
                double tol, bool prune, McPeakPoint* out, int cellsPerPiece = kMcPeakCells, bool turns = true,
                Form form = Form(), Side side = Side(), double cutSlack = 0.0)
{
    int n = 0;
    double bestT = kMcNever;
    const double scale = hi - lo;
    auto inside = [](double x, double a, double b) { return x > McMin(a, b) && x < McMax(a, b); };
    auto atCut = [&](double x) {
        for (int i = 0; i < ncuts; ++i)
            if (x == cuts[i])
                return true;
        return false;
    };
    // The root of the form of err at m inside (x0, x1), by Newton's method on the form; NaN
    // where the form leaves the interval or does not reach it. At a cut, where err's slope is
    // that of neither side, Newton's method starts from x0 + (x1 - x0) w (w in (0, 1)) on the form.
    auto formRoot = [&](const McPeakPoint& m, double x0, double x1, double w) {
        double x = m.x, e = m.e, de = m.de;
        if (atCut(m.x)) {
            x = x0 + (x1 - x0) * w;
            if (!inside(x, x0, x1) || !form(m, x, &e, &de))
                return std::nan("");
        }
        for (int it = 0; it < kMcFormSteps; ++it) {
            const double next = x - e / de;
            if (!(next > McMin(x0, x1) && next < McMax(x0, x1)))
                return std::nan("");
            if (std::fabs(next - x) <= kMcFormStep * scale)
                return next;
            x = next;
            if (!form(m, x, &e, &de))
                return std::nan("");
        }
        return x;
    };
    auto finite = [](const McPeakPoint& p) { return p.e == p.e; };
    auto add = [&](McPeakPoint p) {
        if (n >= kMcPeakCandidates || !(std::fabs(p.e) <= tol))
            return;
        if (!(p.t == p.t))
            p = eval(p.x, true);
        out[n++] = p;
        bestT = McMin(bestT, p.t);
    };
    // No root between a and b is shorter than the best candidate.
    auto beaten = [&](const McPeakPoint& a, const McPeakPoint& b) {
        auto least = [&](const McPeakPoint& p) { return atCut(p.x) ? p.t - cutSlack : p.t; };
        return prune && least(a) >= bestT && least(b) >= bestT;
    };
    // A root between a and b (err of opposite signs).
    auto solve = [&](McPeakPoint a, McPeakPoint b) {
        // Newton's step from the last point where it stays inside the bracket and at least
        // halves the last step, else regula falsi on the bracket (not twice in a row: one end
        // may stay), else bisection. Done where Newton's step falls below kMcRootStep of the
        // range.
        McPeakPoint m = std::fabs(a.e) < std::fabs(b.e) ? a : b;
        McPeakPoint best = m;
        double dxOld = std::fabs(b.x - a.x);
        bool falsi = false;
        int formed = 0;
        for (int it = 0; it < kMcNarrowSteps && !beaten(a, b); ++it) {
            // The form's root while its steps shrink (at most kMcFormSteps of them), else
            // Newton's step. From a cut the form starts at the point of regula falsi; where the
            // form at m does not reach the root (the change's course differing on the way), the
            // form at the bracket's other end.
            const double w = a.e / (a.e - b.e);
            double x = formed < kMcFormSteps ? formRoot(m, a.x, b.x, w) : std::nan("");
            if (!(x == x) && formed < kMcFormSteps) {
                const McPeakPoint& o = m.x == a.x ? b : a;
                if (o.x != m.x)
                    x = formRoot(o, a.x, b.x, w);
            }
            const bool byForm = x == x && std::fabs(x - m.x) <= dxOld;
            if (byForm)
                ++formed;
            else
                x = m.x - m.e / m.de;
            const double dx = std::fabs(x - m.x);
            if (it > 0 && dx <= kMcRootStep * scale &&
                (std::fabs(m.e) <= kMcRootErr * tol || (dx <= 1e-3 * kMcRootStep * scale && std::fabs(m.e) <= tol)))
                break;
            const bool newton = inside(x, a.x, b.x) && (byForm || std::fabs(2.0 * (x - m.x)) <= dxOld);
            if (!newton) {
                x = falsi ? x : b.x - b.e * (b.x - a.x) / (b.e - a.e);
                if (falsi || !inside(x, a.x, b.x))
                    x = a.x + (b.x - a.x) / 2.0;
                falsi = !falsi;
            } else {
                falsi = false;
            }
            if (x == a.x || x == b.x)
                break;
            dxOld = std::fabs(x - m.x);
            m = eval(x, true);
            if (!finite(m))
                break;
            if (std::fabs(m.e) < std::fabs(best.e))
                best = m;
            if (m.e == 0.0)
                break;
            if ((m.e > 0.0) == (a.e > 0.0))
                a = m;
            else
                b = m;
        }
        add(best);
    };
    // err keeps its sign from a to b: where its slopes turn toward zero, the extremum between.
    // A slope at a cut (or not known) may be that of either side: infinite there.
    auto turn = [&](McPeakPoint a, McPeakPoint b) {
        if (!(a.de == a.de) && !atCut(a.x))
            a = eval(a.x, true);
        if (!(b.de == b.de) && !atCut(b.x))
            b = eval(b.x, true);
        // At a cut the one-sided slope toward the cell where side knows it.
        auto slope = [&](const McPeakPoint& p, double unknown, double dir) {
            double d = 0.0;
            if (atCut(p.x))
                return side(p, dir, &d) ? d : unknown;
            return !(p.de == p.de) ? unknown : p.de;
        };
        const double up = a.e > 0.0 ? 1.0 : -1.0;  // err turns toward zero: a minimum above, a maximum below
        for (int it = 0; it < kMcNarrowSteps && !beaten(a, b); ++it) {
            const double da = slope(a, -up * HUGE_VAL, b.x > a.x ? 1.0 : -1.0);
            const double db = slope(b, up * HUGE_VAL, a.x > b.x ? 1.0 : -1.0);
            if (!(up * da < 0.0 && up * db > 0.0))
                return;
            // The tangents at the ends meet on the same side: no root there where err bends
            // one way between them (an infinite slope: the other tangent at that end).
            double low = -up * HUGE_VAL;
            if (std::isfinite(da) && std::isfinite(db))
                low = a.e + da * ((b.e - a.e + db * (a.x - b.x)) / (da - db));
            else if (std::isfinite(db))
                low = b.e + db * (a.x - b.x);
            else if (std::isfinite(da))
                low = a.e + da * (b.x - a.x);
            if (up * low > 0.0)
                return;
            double x = a.x - da * (b.x - a.x) / (db - da);
            if (!inside(x, a.x, b.x) || it % 3 == 2)
                x = a.x + (b.x - a.x) / 2.0;
            if (x == a.x || x == b.x)
                return;
            const McPeakPoint m = eval(x, true);
            if (!finite(m) || !(m.de == m.de))
                return;
            if (up * m.e <= 0.0) {
                solve(a, m);
                solve(m, b);
                return;
            }
            add(m);
            if (m.de == 0.0)
                return;
            if ((m.de > 0.0) == (da > 0.0))
                a = m;
            else
                b = m;
        }
    };
    // The pieces: lo, the cuts inside, hi, ascending.
    double pts[6];
    int np = 0;
    pts[np++] = lo;
    for (int i = 0; i < ncuts; ++i)
        if (cuts[i] > lo && cuts[i] < hi)
            pts[np++] = cuts[i];
    pts[np++] = hi;
    for (int i = 1; i < np; ++i)
        for (int k = i; k > 0 && pts[k] < pts[k - 1]; --k) {
            const double x = pts[k];
            pts[k] = pts[k - 1];
            pts[k - 1] = x;
        }
    // The monotone ranges stand only where the chain exists at both their ends.
    McPeakPoint pLo = eval(lo, false), pHi = eval(hi, false);
    McPeakPoint pMonoLo = pLo, pMonoHi = pHi;
    if (monoLo > lo && monoLo < hi && finite(pLo))
        pMonoLo = eval(monoLo, true);
    if (!(monoLo > lo && monoLo < hi) || !finite(pLo) || !finite(pMonoLo)) {
        monoLo = lo;
        pMonoLo = pLo;
    }
    if (monoHi < hi && monoHi > monoLo && finite(pHi))
        pMonoHi = monoHi == monoLo ? pMonoLo : eval(monoHi, true);
    if (!(monoHi < hi && monoHi > monoLo) || !finite(pHi) || !finite(pMonoHi)) {
        monoHi = hi;
        pMonoHi = pHi;
    }
    // The cells, each between two points where the chain exists.
    struct Cell {
        McPeakPoint a, b;
        bool mono;
    };
    const int most = (kMcCellCap - 2) / (np - 1);
    const int per = cellsPerPiece < 1 ? 1 : cellsPerPiece > most ? most : cellsPerPiece;
    Cell cells[kMcCellCap];
    int nc = 0;
    add(pLo);
    McPeakPoint prev = pLo;
    auto step = [&](const McPeakPoint& next, bool mono) {
        if (finite(prev) && finite(next)) {
            cells[nc++] = Cell{prev, next, mono};
        } else if (turns && (finite(prev) || finite(next))) {
            // The chain exists over a part of the cell only: the edge of that part, bisected
            // to kMcEdgeSteps halvings, ends the cell.
            McPeakPoint in = finite(prev) ? prev : next, out = finite(prev) ? next : prev;
            for (int it = 0; it < kMcEdgeSteps; ++it) {
                const double x = in.x + (out.x - in.x) / 2.0;
                if (x == in.x || x == out.x)
                    break;
                const McPeakPoint m = eval(x, true);
                (finite(m) ? in : out) = m;
            }
            add(in);
            cells[nc++] = finite(prev) ? Cell{prev, in, mono} : Cell{in, next, mono};
        }
        if (next.x != pLo.x)
            add(next);
        prev = next;
    };
    if (monoLo > lo)
        step(pMonoLo, true);
    for (int i = 0; i + 1 < np; ++i) {
        const double x0 = McMax(pts[i], monoLo), x1 = McMin(pts[i + 1], monoHi);
        for (int k = 1; x1 > x0 && k <= per; ++k) {
            const double x = k == per ? x1 : x0 + (x1 - x0) * k / per;
            if (x > prev.x)
                step(x == monoHi ? pMonoHi : x == hi ? pHi : eval(x, turns), false);
        }
    }
    if (monoHi < hi)
        step(pHi, true);
    // The brackets, then the turning cells, each by the duration at its ends (an end whose
    // duration is not known first).
    auto bound = [](const Cell& c) { return c.a.t == c.a.t && c.b.t == c.b.t ? McMin(c.a.t, c.b.t) : -kMcNever; };
    bool done[kMcCellCap] = {};
    for (int pass = 0; pass < (turns ? 2 : 1); ++pass)
        for (;;) {
            int k = -1;
            for (int i = 0; i < nc; ++i) {
                const Cell& c = cells[i];
                const bool bracket = (c.a.e < 0.0 && c.b.e > 0.0) || (c.a.e > 0.0 && c.b.e < 0.0);
                if (!done[i] && (pass == 0 ? bracket : !bracket && !c.mono) && (k < 0 || bound(c) < bound(cells[k])))
                    k = i;
            }
            if (k < 0)
                break;
            done[k] = true;
            if (pass == 0)
                solve(cells[k].a, cells[k].b);
            else
                turn(cells[k].a, cells[k].b);
        }
    return n;
}
