// The root search of the jerk planner's chains through a peak velocity (McJerkPlanner.cpp):
// a header of its own so that tests can hold it against a fine grid.
#pragma once

#include <cmath>
#include <type_traits>

#include "McPlanner.h"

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
    bool operator()(const McPeakPoint&, double, McPeakPoint*, double*) const { return false; }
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
constexpr int kMcPeakCandidates = 16;
// Steps of Newton's method on a form of err, and the fraction of the range below which its
// step ends them.
constexpr int kMcFormSteps = 8;
constexpr double kMcFormStep = 1e-15;
// The fraction of the range to which the form's extremum is narrowed (it decides only whether
// err turns back before zero, by more than 2 tol, and where to evaluate).
constexpr double kMcTurnStep = 1e-6;
// A form holds at a point where it gives the point's err to within this fraction of tol (the
// changes' phases are exact to rounding only where no duration was clamped to 0: up to a few
// 1e-8 of the distance near the boundaries of their cases) and its duration to within this
// fraction (a peak near 0 is the root of a difference that rounding sets).
constexpr double kMcFormMatch = 1e-3;
constexpr double kMcFormTime = 1e-7;

// The form's point p agrees with the point q: err and duration (two integrals of the form over
// the span, a shape that gives one by chance seldom gives the other).
inline bool McFormMatch(const McPeakPoint& p, const McPeakPoint& q, double tol)
{
    return std::fabs(p.e - q.e) <= kMcFormMatch * tol && std::fabs(p.t - q.t) <= kMcFormTime * std::fmax(p.t, q.t);
}

// The chain through the peak velocity x: the fastest change from the start to (x, 0), then the
// fastest change from (x, 0) to the target. Its distance has the slope x / P + |P| / 2J + |Q| / 2J
// - x / Q and its duration 1 / P - 1 / Q, P the acceleration the first change's last ramp starts
// from, Q the one the second change's first ramp reaches. Each is held at a limit L over a range
// of x (the change's hold takes up a change of x; P, Q stay at L) and beyond it is the peak of
// two ramps of full jerk, whose square is linear in x: P^2 = L^2 + J sP (x - b1), Q^2 = L^2 - J sQ
// (x - b2), sP, sQ their signs, b1, b2 the velocities where the holds vanish; at a change's cut
// (McChainEnds) the peak passes 0 and the change turns. Each term integrates in closed form: over
// the hold a quadratic in x, over the peak a cubic in |P| (and |Q|), the duration 2 |P| / J (and
// 2 |Q| / J). So one evaluation gives err and the duration wherever both changes keep this
// structure, and a root there follows without another one. f = {sP L1, b1, sQ L2, b2} (NaN
// where not known).

// The first change's terms at x for the form (L, b): the integral of its distance slope (up to a
// constant, returned), the slope, its derivative (bend) and the duration (up to a constant). NaN
// beyond the cut.
inline double McChainTerm1(double u, double L, double b, double J, double* slope, double* bend, double* time)
{
    const double s = L > 0.0 ? 1.0 : -1.0, l = std::fabs(L);
    const double k = 2.0 * b / J - 2.0 * s * l * l / (J * J);
    if (s * (u - b) >= 0.0) {
        *slope = u / L + l / (2.0 * J);
        *bend = 1.0 / L;
        *time = 2.0 * l / J + (u - b) / L;
        return k * l + s * l * l * l / (J * J) + (u * u - b * b) / (2.0 * L) + l * (u - b) / (2.0 * J);
    }
    const double r2 = l * l + s * J * (u - b);
    if (!(r2 >= -1e-12 * l * l))
        return std::nan("");
    const double r = std::sqrt(std::fmax(r2, 0.0));
    *slope = s * u / r + r / (2.0 * J);
    *bend = 1.25 * s / r - J * u / (2.0 * r * r * r);
    *time = 2.0 * r / J;
    return k * r + s * r * r * r / (J * J);
}

// The same for the second change.
inline double McChainTerm2(double u, double L, double b, double J, double* slope, double* bend, double* time)
{
    const double s = L > 0.0 ? 1.0 : -1.0, l = std::fabs(L);
    const double k = 2.0 * b / J + 2.0 * s * l * l / (J * J);
    if (s * (u - b) <= 0.0) {
        *slope = -u / L + l / (2.0 * J);
        *bend = -1.0 / L;
        *time = 2.0 * l / J - (u - b) / L;
        return k * l - s * l * l * l / (J * J) - (u * u - b * b) / (2.0 * L) + l * (u - b) / (2.0 * J);
    }
    const double r2 = l * l - s * J * (u - b);
    if (!(r2 >= -1e-12 * l * l))
        return std::nan("");
    const double r = std::sqrt(std::fmax(r2, 0.0));
    *slope = -s * u / r + r / (2.0 * J);
    *bend = -1.25 * s / r - J * u / (2.0 * r * r * r);
    *time = 2.0 * r / J;
    return k * r - s * r * r * r / (J * J);
}

// What the chain's form needs beyond a point: the limits and each change's cut (the velocity
// where it is one ramp of the start's acceleration to 0, or of 0 to the target's), with that
// acceleration.
struct McChainEnds {
    double J, A, D;
    double cut1, a1;
    double cut2, a2;
};

inline McChainEnds McChainEndsOf(const McSva& S, const McSva& E, const McLimits& lim)
{
    const double J = lim.jMax;
    return McChainEnds{J,        lim.aMax, lim.dMax, S.v + S.a * std::fabs(S.a) / (2.0 * J), S.a,
                       E.v - E.a * std::fabs(E.a) / (2.0 * J), E.a};
}

// The form of one change about x whose peak is P (sign s where P is 0), held there for `hold`
// (0 for a peak between ramps; the first change's last ramp starts from it, the second's first
// ramp reaches it): writes {s L, b} to f. A peak's L is the limit it would reach first: A where
// it raises the speed at the peak's velocity, else D.
inline void McChainSide(const McChainEnds& c, bool first, double x, double P, double s, double hold, double* f)
{
    const double J = c.J;
    if (hold > 0.0) {
        f[0] = P;
        f[1] = first ? x - P * hold : x + P * hold;
        return;
    }
    const double v = first ? x - s * P * P / (2.0 * J) : x + s * P * P / (2.0 * J);
    const double l = std::fmax(s * v > 0.0 ? c.A : c.D, std::fabs(P));
    f[0] = s * l;
    f[1] = first ? x + s * (l * l - P * P) / J : x - s * (l * l - P * P) / J;
}

// err, its slope and the duration at x by the form of the chain evaluated at `at` (the duration
// NaN where at's is not known); false where the form does not reach x or is not known. A cut
// between at and x is passed: beyond it the change starts again from the cut, its peak from 0
// on the side the cut's ramp does not reach and from the cut's acceleration on the other (that
// ramp vanishes there).
inline bool McChainForm(const McPeakPoint& at, double x, const McChainEnds& c, McPeakPoint* out,
                        double* bend = nullptr)
{
    // Through velocity 0 a change's limit may turn between A and D (its velocity passes zero
    // on a hold): no form passes it.
    if ((at.x < 0.0 && x > 0.0) || (at.x > 0.0 && x < 0.0))
        return false;
    const double J = c.J;
    double g = 0.0, slope = 0.0, curve = 0.0, time = 0.0, fx[4];
    for (int k = 0; k < 2; ++k) {
        const bool first = k == 0;
        const double cut = first ? c.cut1 : c.cut2, ac = first ? c.a1 : c.a2;
        auto term = first ? McChainTerm1 : McChainTerm2;
        // The side of the cut toward y, and the change's form there.
        auto side = [&](double y, double* f) {
            const double s = first ? (y > cut ? 1.0 : -1.0) : (y < cut ? 1.0 : -1.0);
            McChainSide(c, first, cut, ac * s > 0.0 ? ac : 0.0, s, 0.0, f);
        };
        double f[2] = {at.f[2 * k], at.f[2 * k + 1]};
        if (at.x == cut)
            side(x, f);
        double s0, t0, s1, t1, b0, b1;
        if ((cut - at.x) * (x - cut) > 0.0) {
            g += term(cut, f[0], f[1], J, &s0, &b0, &t0) - term(at.x, f[0], f[1], J, &s1, &b1, &t1);
            time += t0 - t1;
            side(x, f);
            g += term(x, f[0], f[1], J, &s0, &b0, &t0) - term(cut, f[0], f[1], J, &s1, &b1, &t1);
        } else {
            g += term(x, f[0], f[1], J, &s0, &b0, &t0) - term(at.x, f[0], f[1], J, &s1, &b1, &t1);
        }
        time += t0 - t1;
        slope += s0;
        curve += b0;
        fx[2 * k] = f[0];
        fx[2 * k + 1] = f[1];
    }
    if (!(g == g))
        return false;
    *out = McPeakPoint{x, at.e + g, slope, at.t + time, {fx[0], fx[1], fx[2], fx[3]}};
    if (bend != nullptr)
        *bend = curve;
    return true;
}

// The form about x of the chain whose changes have the phases q1 and q2 (mcVelChangeTime's
// lists) into p.f: P from the first change's last ramp, Q from the second's first.
inline void McChainFormOf(const McChainEnds& c, double x, const McSegList& q1, const McSegList& q2, McPeakPoint* p)
{
    const int n = q1.count;
    if (n >= 1 && q1.seg[n - 1].val != 0.0) {
        const double P = -q1.seg[n - 1].val * q1.seg[n - 1].t;
        if (P != 0.0)
            McChainSide(c, true, x, P, P > 0.0 ? 1.0 : -1.0, n >= 2 && q1.seg[n - 2].val == 0.0 ? q1.seg[n - 2].t : 0.0,
                        &p->f[0]);
    }
    if (q2.count >= 1 && q2.seg[0].val != 0.0) {
        const double Q = q2.seg[0].val * q2.seg[0].t;
        if (Q != 0.0)
            McChainSide(c, false, x, Q, Q > 0.0 ? 1.0 : -1.0,
                        q2.count >= 2 && q2.seg[1].val == 0.0 ? q2.seg[1].t : 0.0, &p->f[2]);
    }
}

// The chain through x evaluated: err (NaN where either change has none), its slope, the
// duration and the form (NaN where not known).
inline McPeakPoint McChainPoint(const McSva& S, const McSva& E, const McLimits& lim, const McChainEnds& c, double x)
{
    const double nan = std::nan("");
    McPeakPoint p{x, nan, nan, nan, {nan, nan, nan, nan}};
    McVelChangeSlopes s1, s2;
    McSegList q1, q2;
    const double d1 = mcVelChangeShape(S.v, x, S.a, 0.0, &lim, &q1, &s1);
    if (d1 == kMcNever)
        return p;
    const double d2 = mcVelChangeShape(x, E.v, 0.0, E.a, &lim, &q2, &s2);
    if (d2 == kMcNever)
        return p;
    p.e = d1 + d2 - (E.s - S.s);
    p.de = s1.dDistEnd + s2.dDistStart;
    p.t = s1.time + s2.time;
    McChainFormOf(c, x, q1, q2, &p);
    return p;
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
// kMcRootStep of the range. With prune, a cell whose ends' durations are not below the
// shortest candidate found is left out (its roots are no shorter): the brackets first, then
// the turning cells, each in the order of that bound.
// cellsPerPiece splits each piece into that many cells of equal size (at most as many as leave
// the cells of all pieces and the monotone ranges within kMcCellCap). Without
// turns only the cells that change sign are searched (no turning cells, no edges), and the cells'
// ends are evaluated with eval(x, false): the slopes are asked for only while narrowing.
// Returns the number of candidates written to out (at most kMcPeakCandidates).
template <class Eval, class Form = McNoForm>
int McPeakRoots(Eval eval, double lo, double hi, const double* cuts, int ncuts, double monoLo, double monoHi,
                double tol, bool prune, McPeakPoint* out, int cellsPerPiece = kMcPeakCells, bool turns = true,
                Form form = Form())
{
    int n = 0;
    double bestT = kMcNever;
    const double scale = hi - lo;
    auto finite = [](const McPeakPoint& p) { return p.e == p.e; };
    auto inside = [](double x, double a, double b) { return x > std::fmin(a, b) && x < std::fmax(a, b); };
    // The root of the form of err at m inside (x0, x1), by Newton's method on the form; NaN
    // where the form leaves the interval or does not reach it.
    auto formRoot = [&](const McPeakPoint& m, double x0, double x1) {
        double x = m.x, e = m.e, de = m.de;
        for (int it = 0; it < kMcFormSteps; ++it) {
            const double next = x - e / de;
            if (!(next > std::fmin(x0, x1) && next < std::fmax(x0, x1)))
                return std::nan("");
            if (std::fabs(next - x) <= kMcFormStep * scale)
                return next;
            x = next;
            McPeakPoint q;
            if (!form(m, x, &q, nullptr))
                return std::nan("");
            e = q.e;
            de = q.de;
        }
        return x;
    };
    // The form of err at p holds at q as evaluated: the cell between them is taken as known.
    auto knows = [&](const McPeakPoint& p, const McPeakPoint& q) {
        McPeakPoint r;
        return form(p, q.x, &r, nullptr) && McFormMatch(r, q, tol);
    };
    // The extremum of the form of err at m inside (x0, x1), its slope d0 at x0 and d1 at x1 of
    // opposite signs (infinite at a cut): where the form's slope changes sign, by Newton's method
    // on the slope (its derivative from the form) kept inside the bracket, else bisection; NaN
    // where the form does not reach a point.
    auto formTurn = [&](const McPeakPoint& m, double x0, double x1, double d0, double d1) {
        const bool rising = d1 > d0;
        double x = x0 + (x1 - x0) / 2.0;
        for (int it = 0; it < kMcFormSteps * 2; ++it) {
            McPeakPoint q;
            double bend = 0.0;
            if (!form(m, x, &q, &bend) || !(q.de == q.de))
                return std::nan("");
            if (q.de == 0.0)
                return x;
            ((q.de > 0.0) == rising ? x1 : x0) = x;
            double next = x - q.de / bend;
            if (!inside(next, x0, x1))
                next = x0 + (x1 - x0) / 2.0;
            if (std::fabs(next - x) <= kMcTurnStep * scale)
                return next;
            x = next;
        }
        return x;
    };
    // Points of the search taken from the forms, not evaluated.
    double formed[kMcCellCap];
    int nf = 0;
    auto add = [&](McPeakPoint p) {
        if (n >= kMcPeakCandidates || !(std::fabs(p.e) <= tol))
            return;
        bool fromForm = false;
        for (int i = 0; i < nf; ++i)
            fromForm = fromForm || formed[i] == p.x;
        if (!(p.t == p.t) || fromForm) {
            p = eval(p.x, true);
            if (!(std::fabs(p.e) <= tol))
                return;
        }
        out[n++] = p;
        bestT = std::fmin(bestT, p.t);
    };
    auto atCut = [&](double x) {
        for (int i = 0; i < ncuts; ++i)
            if (x == cuts[i])
                return true;
        return false;
    };
    // No root between a and b is shorter than the best candidate.
    auto beaten = [&](const McPeakPoint& a, const McPeakPoint& b) { return prune && a.t >= bestT && b.t >= bestT; };
    // A root between a and b (err of opposite signs).
    auto solve = [&](McPeakPoint a, McPeakPoint b) {
        // Newton's step from the last point where it stays inside the bracket and at least
        // halves the last step, else regula falsi on the bracket (not twice in a row: one end
        // may stay), else bisection. Done where Newton's step falls below kMcRootStep of the
        // range.
        McPeakPoint m = knows(a, b) ? a : knows(b, a) ? b : std::fabs(a.e) < std::fabs(b.e) ? a : b;
        McPeakPoint best = std::fabs(a.e) < std::fabs(b.e) ? a : b;
        double dxOld = std::fabs(b.x - a.x);
        bool falsi = false;
        int formed = 0;
        for (int it = 0; it < kMcNarrowSteps && !beaten(a, b); ++it) {
            // The form's root while its steps shrink (at most kMcFormSteps of them), else
            // Newton's step.
            double x = formed < kMcFormSteps ? formRoot(m, a.x, b.x) : std::nan("");
            const bool byForm = x == x && std::fabs(x - m.x) <= dxOld;
            if (byForm)
                ++formed;
            else
                x = m.x - m.e / m.de;
            if (it > 0 && std::fabs(x - m.x) <= kMcRootStep * scale)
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
        auto slope = [&](const McPeakPoint& p, double unknown) {
            return atCut(p.x) || !(p.de == p.de) ? unknown : p.de;
        };
        const double up = a.e > 0.0 ? 1.0 : -1.0;  // err turns toward zero: a minimum above, a maximum below
        // The end whose form holds at the other: the form's extremum decides without an
        // evaluation where it stays beyond 2 tol (no root, no candidate).
        const McPeakPoint* k = knows(a, b) ? &a : knows(b, a) ? &b : nullptr;
        for (int it = 0; it < kMcNarrowSteps && !beaten(a, b); ++it) {
            const double da = slope(a, -up * HUGE_VAL), db = slope(b, up * HUGE_VAL);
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
            // The extremum of the form at the end nearer to zero, else a secant step on the
            // slope (every third step a bisection).
            // (An extremum at an end: the form turns no slope there, and the cell is narrowed
            // without it.)
            double x = formTurn(k != nullptr ? *k : std::fabs(a.e) < std::fabs(b.e) ? a : b, a.x, b.x, da, db);
            if (!inside(x, a.x, b.x) || std::fabs(x - a.x) <= kMcTurnStep * scale ||
                std::fabs(x - b.x) <= kMcTurnStep * scale)
                x = std::nan("");
            McPeakPoint q;
            if (it == 0 && k != nullptr && x == x && form(*k, x, &q, nullptr) && up * q.e > 2.0 * tol)
                return;
            if (!(x == x))
                x = it % 3 == 2 ? a.x + (b.x - a.x) / 2.0 : a.x - da * (b.x - a.x) / (db - da);
            if (!inside(x, a.x, b.x))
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
    // The points known so far (the anchors): a point between two of them is taken from their
    // forms without an evaluation where the forms agree there, or where one gives the other
    // anchor's err (the form checked over the whole span between them).
    McPeakPoint anchors[kMcCellCap], known[kMcCellCap];
    int na = 0, nk = 0;
    auto anchor = [&](const McPeakPoint& p) {
        if (na < kMcCellCap && finite(p))
            anchors[na++] = p;
    };
    anchor(pLo);
    anchor(pHi);
    auto point = [&](double x, bool full) {
        for (int i = 0; i < nk; ++i)
            if (known[i].x == x)
                return known[i];
        McPeakPoint p, q, r;
        auto match = [&](const McPeakPoint& a, const McPeakPoint& b) { return McFormMatch(a, b, tol); };
        // The nearest anchors on either side: both forms at x agree, or one holds at the other.
        int i = -1, j = -1;
        for (int k = 0; k < na; ++k) {
            if (anchors[k].x < x && (i < 0 || anchors[k].x > anchors[i].x))
                i = k;
            if (anchors[k].x > x && (j < 0 || anchors[k].x < anchors[j].x))
                j = k;
        }
        bool found = false;
        if (i >= 0 && j >= 0) {
            const McPeakPoint &a = anchors[i], &b = anchors[j];
            const bool fa = form(a, x, &p, nullptr), fb = form(b, x, &q, nullptr);
            if (fa && fb && match(p, q))
                found = true;
            else if (fa && form(a, b.x, &r, nullptr) && match(r, b))
                found = true;
            else if (fb && form(b, a.x, &r, nullptr) && match(r, a))
                found = (p = q, true);
        }
        if (found) {
            if (nf < kMcCellCap)
                formed[nf++] = x;
        } else {
            p = eval(x, full);
        }
        anchor(p);
        if (nk < kMcCellCap)
            known[nk++] = p;
        return p;
    };
    // Velocity 0 first where it is a point of the search: the forms do not pass it, and the
    // points on either side may then be taken from it and the range's ends.
    if (!std::is_same<Form, McNoForm>::value && lo < 0.0 && hi > 0.0 && finite(pLo) && finite(pHi))
        point(0.0, true);
    McPeakPoint pMonoLo = pLo, pMonoHi = pHi;
    if (monoLo > lo && monoLo < hi && finite(pLo))
        pMonoLo = point(monoLo, true);
    if (!(monoLo > lo && monoLo < hi) || !finite(pLo) || !finite(pMonoLo)) {
        monoLo = lo;
        pMonoLo = pLo;
    }
    if (monoHi < hi && monoHi > monoLo && finite(pHi))
        pMonoHi = monoHi == monoLo ? pMonoLo : point(monoHi, true);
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
        const double x0 = std::fmax(pts[i], monoLo), x1 = std::fmin(pts[i + 1], monoHi);
        for (int k = 1; x1 > x0 && k <= per; ++k) {
            const double x = k == per ? x1 : x0 + (x1 - x0) * k / per;
            if (x > prev.x)
                step(x == monoHi ? pMonoHi : x == hi ? pHi : point(x, turns), false);
        }
    }
    if (monoHi < hi)
        step(pHi, true);
    // The brackets, then the turning cells, each by the duration at its ends (an end whose
    // duration is not known first).
    auto bound = [](const Cell& c) { return c.a.t == c.a.t && c.b.t == c.b.t ? std::fmin(c.a.t, c.b.t) : -kMcNever; };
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
