// A turning planner made of regime-bounded fastest velocity changes alone (mcVelChangeTime),
// without the state-to-state solver: the solver bounds accelerations by their direction relative
// to the move, and its plans for a move whose velocity must pass 0 break the axis's regimes where
// A != D; the planner's replacement then searches chains, cruises, brake-first, arrive-last and a
// second solve. The families below give the same plans at a fraction of that.
//
// The candidates, each a one-parameter family solved by a bracketed search on closed forms (a grid
// over the parameter, each cell that changes sign narrowed by the Illinois regula falsi; no solver
// run), from the start to the target: the direct change, the cruises at +-V between the fastest
// changes (one toward the target that keeps the limits ends the search), the chain through a peak
// velocity vp (change to (vp, 0), change to the target; vp over [-V, V] with the ends' cuts and 0
// as breaks, its ends from the cruises' changes), the start's acceleration ramped at full jerk to y
// then a change to the target, and a change to (v, y) then the ramp to the target's acceleration
// (the ramp families left out where the direct change repeats them). Optionally
// (McTurnOptions::parts) the same families after the brake-first change (start to (0, ae),
// ae = min(A, D) against the start's velocity) and before the arrive-last change (from (0, as) to
// the target), and (McTurnOptions::leaveOvershootingStarts off) for a start accelerating toward
// the target whose ramp to acceleration 0 carries it beyond V, the families from where that ramp,
// run on, brings the velocity back to V (the solver plans from there). The shortest candidate that
// keeps the speed cap of each side (V, or what the ends force there), ends on the target and keeps
// the limit of each regime (mcPlanKeepsRegimes) is the plan.
//
// Left to the planner without a search: a start braking beyond A < D too close to velocity 0 to
// bring the braking down to A at full jerk before it turns (its plan keeps the limits only with
// the start's allowance, which the check does not grant), a start whose ramp to acceleration 0
// carries it beyond V (see Run), and a target speeding up beyond the smaller limit (its plans may
// need the allowance of the target's last ramp; the planner's replacement has the families for it).
#include "McTurnDirect.h"

#include <algorithm>
#include <cmath>

#include "McPeakRoots.h"
#include "McPhase.h"

// Named: the library builds its sources as one unit, beside the planner's own helpers.
namespace mcturndirect {

// Breakpoints a plan may take (mcPlanJerkLimited's bound, McPlanner.h).
constexpr int kPlanCap = 14;

struct Phases {
    McSegList ph{};
    double total = 0.0;
    void Add(double t, double j)
    {
        if (t > 0.0 && ph.count < kMcSegCap) {
            ph.seg[ph.count++] = McSeg{t, j};
            total += t;
        }
    }
    void Add(const McSegList& l)
    {
        for (int k = 0; k < l.count; ++k)
            Add(l.seg[k].t, l.seg[k].val);
    }
};

inline void Advance(McSva* x, double t, double j)
{
    x->s = x->s + t * (x->v + t * (x->a / 2.0 + t * j / 6.0));
    x->v = x->v + t * (x->a + t * j / 2.0);
    x->a = x->a + t * j;
}

class Planner {
public:
    Planner(const McSva& S, const McSva& E, const McLimits& lim, const McTurnOptions& opt)
        : S_(S), E_(E), lim_(lim), opt_(opt)
    {
        const double J = lim.jMax;
        tol_ = kMcTol * lim.posRange / 2.0;
        const double cs = S.v + S.a * std::fabs(S.a) / (2.0 * J);
        const double ce = E.v - E.a * std::fabs(E.a) / (2.0 * J);
        // The speed beyond V that the ends force on each side: the start's ramp of its acceleration
        // to 0 (its cut), the target's from 0, and the end velocities themselves.
        for (int k = 0; k < 2; ++k) {
            const double g = k == 0 ? 1.0 : -1.0;
            side_[k] = std::max({lim.vMax * kMcLimitFactor, g * cs * kMcLimitFactor, g * ce * kMcLimitFactor, g * S.v,
                                 g * E.v});
        }
        cap_ = std::max(side_[0], side_[1]);
    }

    // The plan as a breakpoint list; false when no candidate keeps the limits.
    bool Run(McSegList* out, McTurnStats* st)
    {
        st_ = st;
        nc_ = 0;
        // A start braking beyond A < D too close to velocity 0 to bring the braking down to A at full
        // jerk before the velocity turns: its plan keeps the limits only with the start's allowance,
        // which the check below does not grant. Known before planning; the planner plans it.
        if (opt_.leaveBrakingStarts && S_.a * S_.v < 0.0 && std::fabs(S_.a) > lim_.aMax * kMcLimitFactor &&
            std::fabs(S_.v) <= (S_.a * S_.a - lim_.aMax * lim_.aMax) / (2.0 * lim_.jMax) * kMcLimitFactor) {
            st->left = true;
            return false;
        }
        // A start accelerating toward the target whose ramp to acceleration 0 at full jerk carries the
        // velocity beyond V: the solver's plan from where that ramp brings the velocity back to V may
        // hold a cruise below V and reach the target's acceleration from above, a shape of two free
        // parameters that none of the families holds. Known before planning; the planner plans it.
        if (opt_.leaveOvershootingStarts && S_.a * (E_.s - S_.s) > 0.0 &&
            std::fabs(S_.v + S_.a * std::fabs(S_.a) / (2.0 * lim_.jMax)) > lim_.vMax * kMcLimitFactor) {
            st->left = true;
            return false;
        }
        // A target speeding up beyond the smaller limit: the planner's replacement plans it.
        if (E_.a * E_.v > 0.0 && std::fabs(E_.a) > std::min(lim_.aMax, lim_.dMax) * kMcLimitFactor) {
            st->left = true;
            return false;
        }
        const double A = lim_.aMax, D = lim_.dMax, J = lim_.jMax;
        const double turnCap = std::sqrt(2.0 * J * lim_.vMax) * kMcBelowFactor;
        double az = std::min(std::min(A, D), turnCap);
        Part& whole = parts_[0];
        whole.S = S_;
        whole.E = E_;
        if (opt_.cruiseEnds) {
            // A cruise toward the target between the fastest changes that keeps the limits: no
            // plan is shorter (the planner's own early end).
            double t;
            const int kind = E_.s > S_.s ? kCruisePos : kCruiseNeg;
            part_ = 0;
            cruiseTried_ = kind;
            Phases mid;
            if (Eval(whole, kind, 0.0, &t, &mid) == 0.0) {
                Keep(0, kind, whole, 0.0, t, mid);
                if (Check(c_[nc_ - 1], out)) {
                    st_->family = kind;
                    return true;
                }
                nc_ = 0;  // the cruise fails the limits: no candidate
            }
        }
        Families(0, whole);
        if (opt_.parts && S_.v != 0.0) {
            const double ae = S_.v > 0.0 ? -az : az;
            Part& p = parts_[1];
            p.E = E_;
            double pk = 0.0;
            const double d = Change(S_.v, 0.0, S_.a, ae, &p.pre.ph, &pk);
            if (d != kMcNever && pk <= cap_) {
                Sum(&p.pre);
                p.S = McSva{S_.s + d, 0.0, ae};
                Families(1, p);
            }
        }
        if (opt_.parts && E_.v != 0.0) {
            double as = az;
            if (E_.a * E_.v > 0.0)
                as = std::min(as, std::sqrt(std::max(0.0, E_.a * E_.a - 2.0 * J * std::fabs(E_.v))) * (1.0 + 1e-9));
            as = E_.v > 0.0 ? as : -as;
            Part& p = parts_[2];
            p.S = S_;
            double pk = 0.0;
            const double d = Change(0.0, E_.v, as, E_.a, &p.post.ph, &pk);
            if (d != kMcNever && pk <= cap_) {
                Sum(&p.post);
                p.E = McSva{E_.s - d, 0.0, as};
                Families(2, p);
            }
        }
        // A start accelerating toward the target whose ramp to acceleration 0 at full jerk carries the
        // velocity beyond V: the ramp run on until the velocity is back at V, and the families from there
        // (the solver plans from that state; the ramp back toward 0 from there may be short of 0).
        if (opt_.reducedStart && S_.a * (E_.s - S_.s) > 0.0) {
            const double g = S_.a > 0.0 ? 1.0 : -1.0, J = lim_.jMax;
            const double a0 = g * S_.a, v0 = g * S_.v, V = lim_.vMax;
            const double disc = a0 * a0 - 2.0 * J * (V - v0);
            if (v0 + a0 * a0 / (2.0 * J) > V * kMcLimitFactor && disc >= 0.0) {
                const double tr = (a0 + std::sqrt(disc)) / J;
                Part& p = parts_[5];
                p.E = E_;
                p.pre.ph.count = 0;
                p.pre.total = 0.0;
                p.pre.Add(tr, -g * J);
                McSva x{S_.s, S_.v, S_.a};
                Advance(&x, tr, -g * J);
                p.S = McSva{x.s, g * V, x.a};
                Families(5, p);
            }
        }
        // The shortest candidate that keeps the limits.
        std::sort(c_, c_ + nc_, [](const Cand& a, const Cand& b) { return a.t < b.t; });
        for (int k = 0; k < nc_; ++k) {
            if (Check(c_[k], out)) {
                st_->family = c_[k].part * 10 + c_[k].kind;
                return true;
            }
        }
        return false;
    }

private:
    struct Part {
        McSva S, E;
        Phases pre, post;
    };
    struct Cand {
        double t;
        int part, kind;
        double x;
        int at;  // its phases in mid_
    };
    enum Kind {
        kDirect,
        kCruisePos,
        kCruiseNeg,
        kChain,
        kStartRamp,
        kEndRamp,
        kStartHold,
        kEndHold
    };

    static void Sum(Phases* p)
    {
        p->total = 0.0;
        for (int k = 0; k < p->ph.count; ++k)
            p->total += p->ph.seg[k].t;
    }

    double Change(double v0, double v1, double a0, double a1, McSegList* ph, double* peak)
    {
        ++st_->changes;
        if (ph != nullptr)
            ph->count = 0;
        return mcVelChangeTime(v0, v1, a0, a1, &lim_, ph, peak);
    }
    static double Time(const McSegList& l)
    {
        double t = 0.0;
        for (int k = 0; k < l.count; ++k)
            t += l.seg[k].t;
        return t;
    }

    // True where a ramp or hold family's member of length 0 (its junction at velocity v, acceleration
    // a) is the part's direct change to the bit: the same velocity change, whose distance is known.
    bool IsDirect(double v, double a, const McSva& end) const
    {
        return direct_.part == part_ && v == end.v && std::signbit(v) == std::signbit(end.v) && a == end.a &&
               std::signbit(a) == std::signbit(end.a);
    }

    // Distance error and time of a family's member x (NaN error where it has none); its phases
    // to out where asked. light: the error alone (no time, no phases, no speed cap) for the
    // searches over the peak velocity and the ramps.
    double Eval(const Part& p, int kind, double x, double* t, Phases* out, bool light = false)
    {
        const double dist = p.E.s - p.S.s, J = lim_.jMax;
        ++st_->evals[part_ * 10 + kind];
        McSegList P, Q;
        double pk1 = 0.0, pk2 = 0.0;
        McSegList* pp = light ? nullptr : &P;
        McSegList* pq = light ? nullptr : &Q;
        double* k1 = light ? nullptr : &pk1;
        double* k2 = light ? nullptr : &pk2;
        *t = NAN;
        // The start's acceleration ramped (or held, j = 0) for h to a1, then the fastest change
        // to the target.
        auto fromStart = [&](double h, double j, double a1) -> double {
            McSva r{0.0, p.S.v, p.S.a};
            Advance(&r, h, j);
            const double d2 =
                light && IsDirect(r.v, a1, p.S) ? direct_.d : Change(r.v, p.E.v, a1, p.E.a, pq, k2);
            if (d2 == kMcNever)
                return NAN;
            if (light)
                return r.s + d2 - dist;
            *t = h + Time(Q);
            if (out != nullptr) {
                out->Add(h, j);
                out->Add(Q);
            }
            return r.s + d2 - dist;
        };
        // The fastest change to a1, then a ramp (or hold, j = 0) of h into the target's state.
        auto intoEnd = [&](double h, double j, double a1) -> double {
            McSva r{0.0, p.E.v, p.E.a};
            Advance(&r, -h, j);
            const double d1 =
                light && IsDirect(r.v, a1, p.E) ? direct_.d : Change(p.S.v, r.v, p.S.a, a1, pp, k1);
            if (d1 == kMcNever)
                return NAN;
            if (light)
                return d1 - r.s - dist;
            *t = Time(P) + h;
            if (out != nullptr) {
                out->Add(P);
                out->Add(h, j);
            }
            return d1 - r.s - dist;
        };
        switch (kind) {
        case kDirect: {
            const double d = Change(p.S.v, p.E.v, p.S.a, p.E.a, &P, &pk1);
            direct_ = DirectChange{part_, d};
            if (d == kMcNever || pk1 > cap_)
                return NAN;
            *t = Time(P);
            if (out != nullptr)
                out->Add(P);
            return d - dist;
        }
        case kCruisePos:
        case kCruiseNeg: {
            const double vc = kind == kCruisePos ? lim_.vMax : -lim_.vMax;
            const double d1 = Change(p.S.v, vc, p.S.a, 0.0, &P, &pk1);
            const double d2 = Change(vc, p.E.v, 0.0, p.E.a, &Q, &pk2);
            // The chain through vc: the end of the peak search's range.
            Edge& edge = edges_[part_][kind == kCruisePos ? 0 : 1];
            edge.known = opt_.shareEnds;
            edge.e = d1 == kMcNever || d2 == kMcNever ? NAN : d1 + d2 - dist;
            if (d1 == kMcNever || d2 == kMcNever || std::max(pk1, pk2) > cap_)
                return NAN;
            const double cruise = (dist - d1 - d2) / vc;
            if (!(cruise > 0.0))
                return NAN;
            *t = Time(P) + cruise + Time(Q);
            if (out != nullptr) {
                out->Add(P);
                out->Add(cruise, 0.0);
                out->Add(Q);
            }
            return 0.0;
        }
        case kChain: {
            const double d1 = Change(p.S.v, x, p.S.a, 0.0, pp, k1);
            const double d2 = Change(x, p.E.v, 0.0, p.E.a, pq, k2);
            if (d1 == kMcNever || d2 == kMcNever)
                return NAN;
            if (light)
                return d1 + d2 - dist;
            *t = Time(P) + Time(Q);
            if (out != nullptr) {
                out->Add(P);
                out->Add(Q);
            }
            return std::max(pk1, pk2) > cap_ ? NAN : d1 + d2 - dist;
        }
        case kStartRamp: {
            const double j = p.S.a < 0.0 ? J : -J;
            return fromStart((x - p.S.a) / j, j, x);
        }
        case kStartHold:
            // The start's acceleration held for x, then the fastest change to the target.
            return fromStart(x, 0.0, p.S.a);
        case kEndHold:
            // The fastest change to the target's acceleration, then that held for x.
            return intoEnd(x, 0.0, p.E.a);
        default: {
            const double j = p.E.a > 0.0 ? J : -J;
            return intoEnd((p.E.a - x) / j, j, x);
        }
        }
    }

    // A root of a search: its time from the full evaluation.
    void KeepRoot(int part, int kind, const Part& p, double x)
    {
        double t;
        Phases mid;
        const double e = Eval(p, kind, x, &t, &mid);
        if (e == e)
            Keep(part, kind, p, x, t, mid);
    }

    // A candidate with its phases as Eval gives them (Check builds the plan from them).
    void Keep(int part, int kind, const Part& p, double x, double t, const Phases& mid)
    {
        if (nc_ < kCands && t == t) {
            McSegList& to = mid_[nc_];
            to.count = mid.ph.count;
            for (int k = 0; k < mid.ph.count; ++k)
                to.seg[k] = mid.ph.seg[k];
            c_[nc_] = Cand{p.pre.total + t + p.post.total, part, kind, x, nc_};
            ++nc_;
        }
    }

    // The roots of a family's error over [lo, hi] with breaks at cuts: a grid of steps cells per
    // piece, each that changes sign narrowed by the Illinois regula falsi.
    void Search(int part, int kind, const Part& p, double lo, double hi, const double* cuts, int ncuts, int steps)
    {
        double pts[8];
        int n = 0;
        pts[n++] = lo;
        for (int i = 0; i < ncuts && i < 6; ++i) {
            if (!(cuts[i] > lo && cuts[i] < hi))
                continue;
            int k = n;
            while (k > 1 && pts[k - 1] > cuts[i]) {
                pts[k] = pts[k - 1];
                --k;
            }
            pts[k] = cuts[i];
            ++n;
        }
        pts[n++] = hi;
        // The chain's error at +-V as the cruises computed it.
        auto light = [&](double x, double* t) {
            if (kind == kChain && (x == lim_.vMax || x == -lim_.vMax)) {
                const Edge& edge = edges_[part][x > 0.0 ? 0 : 1];
                if (edge.known) {
                    *t = NAN;
                    return edge.e;
                }
            }
            return Eval(p, kind, x, t, nullptr, true);
        };
        // The grid: its points in order, their errors, and the points whose dip is searched without
        // the parabola test. Every point goes in by Insert, which keeps the grid within its cap.
        constexpr int kCap = 128;
        struct Grid {
            double x[kCap], e[kCap];
            bool sure[kCap];
            int n = 0;
            bool Full() const { return n >= kCap; }
            // The point goes in at index at, those from there on move up one; false when full.
            bool Insert(int at, double xv, double ev, bool s)
            {
                if (Full())
                    return false;
                for (int q = n; q > at; --q) {
                    x[q] = x[q - 1];
                    e[q] = e[q - 1];
                    sure[q] = sure[q - 1];
                }
                x[at] = xv;
                e[at] = ev;
                sure[at] = s;
                ++n;
                return true;
            }
        };
        Grid grid;
        double t0;
        // A grid finer than the cap holds is coarsened to fit: the whole range stays searched.
        steps = std::min(steps, (kCap - 1) / (n - 1));
        grid.Insert(0, lo, light(lo, &t0), false);
        for (int g = 1; g <= steps * (n - 1); ++g) {
            const int piece = (g - 1) / steps, k = g - piece * steps;
            const double x = k == steps ? pts[piece + 1] : pts[piece] + (pts[piece + 1] - pts[piece]) * k / steps;
            grid.Insert(grid.n, x, light(x, &t0), false);
        }
        // Where the members repeat one plan over some cells (the fastest change passes the member's
        // junction on its own), the error jumps where the run stops and may rise and fall again
        // within a cell: the two cells beyond each end of the run are split in four (the error may
        // also jump away from 0 and fall through it past the next grid point). Beside the jump the error
        // may also dip through 0 at a corner (a pair of roots where the change from a start braking
        // beyond A switches its course), which the parabola test below misjudges: a dip among the
        // split points is searched without it. Not in the peak-velocity search (unless
        // McTurnOptions::chainPlateaus): no run of its members repeats one plan over a range of vp (the
        // chain has acceleration 0 at vp alone); the equal errors it meets are those at the two ends'
        // cuts, where both chains are the direct change. The split there took 9 of a search's 14
        // evaluations and gave no shorter plan (measured: the corpus with A != D and seeded turning
        // moves, seeds 1 to 5, a million each, none longer by 1e-9 under the landing rule).
        if (opt_.plateaus && (kind != kChain || opt_.chainPlateaus)) {
            const double* es = grid.e;
            const int m = grid.n;
            auto same = [&](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(a) + 1e-3 * tol_; };
            // split[i]: the cell (i - 1, i) is split. A run's end (start) marks the two cells after
            // (before) it.
            bool split[kCap] = {};
            int extra = 0;
            // McTurnOptions::splitNearOnly: only where the error beyond the run lies far nearer 0
            // than the run's or has the other sign.
            auto nearer = [&](double beyond, double run) {
                return !opt_.splitNearOnly || std::fabs(beyond) < 0.25 * std::fabs(run) || beyond * run < 0.0;
            };
            for (int i = 1; i + 1 < m; ++i) {
                if (same(es[i], es[i - 1]) && !same(es[i + 1], es[i]) && nearer(es[i + 1], es[i]))
                    for (int k = i + 1; k <= std::min(i + 2, m - 1); ++k)
                        split[k] = true;
                if (same(es[i], es[i + 1]) && !same(es[i - 1], es[i]) && nearer(es[i - 1], es[i]))
                    for (int k = std::max(i - 1, 1); k <= i; ++k)
                        split[k] = true;
            }
            for (int i = 0; i < m; ++i)
                extra += split[i] ? 3 : 0;
            // Every marked cell or none, and the grid keeps room for the points added below. The
            // cell (i - 1, i) of the grid before the split lies at (at - 1, at).
            if (extra > 0 && m + extra <= 96)
                for (int i = 1, at = 1; i < m; ++i, ++at) {
                    if (!split[i])
                        continue;
                    const double xa = grid.x[at - 1], xb = grid.x[at];
                    for (int k = 1; k < 4; ++k, ++at) {
                        const double x = xa + (xb - xa) * k / 4.0;
                        grid.Insert(at, x, light(x, &t0), opt_.splitDips);
                    }
                }
        }
        // A ramp family's end nearer 0 than its neighbour, both of one sign: the error may turn back
        // through 0 within that cell (a start braking at D whose plan ramps back only part of the
        // way; the error has a corner there, which a parabola does not follow), which the dips
        // below look for only about a point inside the grid. The cell's midpoint is added to the
        // grid, and where it lies nearer 0 than both neighbours its dip is searched.
        if (opt_.endCells > 0 && (kind == kStartRamp || kind == kEndRamp) && grid.n >= 2) {
            const double own = kind == kStartRamp ? p.S.a : p.E.a;
            for (int end = 0; end < 2; ++end) {
                const int i = end == 0 ? 0 : grid.n - 1, k = end == 0 ? 1 : grid.n - 2;
                if (opt_.endCells == 1 && grid.x[i] != own)
                    continue;
                if (!(grid.e[i] * grid.e[k] > 0.0 && std::fabs(grid.e[i]) < std::fabs(grid.e[k])) || grid.Full())
                    continue;
                const double xm = (grid.x[i] + grid.x[k]) / 2.0;
                // Inserted between i and k (k = i + 1 or i - 1).
                grid.Insert(std::max(i, k), xm, light(xm, &t0), true);
            }
        }
        // In a ramp family, a grid point nearer 0 than both its neighbours, all of one sign: the error
        // may turn back through 0 between them (two roots in one cell, or one that touches 0), also at
        // a corner that the parabola through the three does not follow (a start braking beyond A < D,
        // where the change after the ramp switches its course). Successive parabolas through the
        // three nearest points look for a member of the other sign, or within the tolerance, there.
        if (opt_.dips && (kind == kStartRamp || kind == kEndRamp)) {
            // Each point of the grid before the dips (i; now at j) is judged with its neighbours
            // there (xl, el: the one to its left), not with the members found beside them.
            double xl = 0.0, el = 0.0;
            for (int i = 0, j = 0, m = grid.n; i < m; ++i, ++j) {
                const double xc = grid.x[j], ec = grid.e[j];
                double xa = 0.0, fa = 0.0;
                bool found = false;
                if (i > 0 && i + 1 < m && !grid.Full()) {
                    const double xr = grid.x[j + 1], er = grid.e[j + 1];
                    if (((el > 0.0 && ec > 0.0 && er > 0.0) || (el < 0.0 && ec < 0.0 && er < 0.0)) &&
                        std::fabs(ec) < std::fabs(el) && std::fabs(ec) < std::fabs(er) &&
                        (!opt_.dipsByParabola || grid.sure[j] || DipsFar(xl, xc, xr, el, ec, er))) {
                        double u[3] = {xl, xc, xr}, f[3] = {el, ec, er};
                        for (int it = 0; it < 6 && !found; ++it) {
                            const double d1 = (f[1] - f[0]) / (u[1] - u[0]), d2 = (f[2] - f[1]) / (u[2] - u[1]);
                            const double curv = (d2 - d1) / (u[2] - u[0]);
                            if (!(curv * f[1] > 0.0))
                                break;  // not bending toward 0
                            const double xv = (u[0] + u[1]) / 2.0 - d1 / (2.0 * curv);
                            if (!(xv > u[0] && xv < u[2]) || xv == u[1])
                                break;
                            double tv;
                            const double fv = light(xv, &tv);
                            if (!(fv == fv))
                                break;
                            if ((fv > 0.0) != (f[1] > 0.0) || std::fabs(fv) <= tol_) {
                                xa = xv;
                                fa = fv;
                                found = true;
                            } else if (std::fabs(fv) <= 2.0 * tol_) {
                                // The least error within the position tolerance, as the solver's
                                // plans may land: kept as it is.
                                KeepRoot(part, kind, p, xv);
                                break;
                            } else if (std::fabs(fv) < std::fabs(f[1])) {
                                // The new point becomes the middle one.
                                if (xv < u[1]) {
                                    u[2] = u[1];
                                    f[2] = f[1];
                                } else {
                                    u[0] = u[1];
                                    f[0] = f[1];
                                }
                                u[1] = xv;
                                f[1] = fv;
                            } else {
                                if (xv < u[1]) {
                                    u[0] = xv;
                                    f[0] = fv;
                                } else {
                                    u[2] = xv;
                                    f[2] = fv;
                                }
                            }
                        }
                    }
                }
                xl = xc;
                el = ec;
                // A member of the other sign goes into the grid in order: the scan below brackets
                // a root on each side of it.
                if (found && xa != xc && grid.Insert(xa < xc ? j : j + 1, xa, fa, false))
                    ++j;
            }
        }
        double x0 = grid.x[0], e0 = grid.e[0];
        if (std::fabs(e0) <= tol_)
            KeepRoot(part, kind, p, x0);
        for (int g = 1; g < grid.n; ++g) {
            const double x1 = grid.x[g], e1 = grid.e[g];
            if (std::fabs(e1) <= tol_)
                KeepRoot(part, kind, p, x1);
            if ((e0 < 0.0 && e1 > 0.0) || (e0 > 0.0 && e1 < 0.0)) {
                McBracket br{x0, e0, x1, e1};
                const auto err = [&](double c, double* fc) {
                    double t;
                    *fc = Eval(p, kind, c, &t, nullptr, true);
                    return *fc == *fc;
                };
                const auto stop = [&](double, double fc, const McBracket& b) {
                    return std::fabs(fc) <= opt_.rootTol * tol_ ||
                           std::fabs(b.b - b.a) <= 1e-15 * (std::fabs(b.a) + std::fabs(b.b));
                };
                const McIllinoisEnd end = kind == kChain ? NarrowChain(p, br, stop) : McIllinois(err, br, stop, 60);
                if (std::fabs(end.fx) <= tol_ && end.x != x1) {
                    if (kind == kChain && end.x == root_.x) {
                        // The chain's time and speed cap as Eval takes them, from the same changes.
                        if (!(std::max(root_.peaks[0], root_.peaks[1]) > cap_)) {
                            Phases mid;
                            mid.Add(root_.q1);
                            mid.Add(root_.q2);
                            Keep(part, kind, p, end.x, Time(root_.q1) + Time(root_.q2), mid);
                        }
                    } else {
                        KeepRoot(part, kind, p, end.x);
                    }
                }
            }
            x0 = x1;
            e0 = e1;
        }
    }

    // A root of the chain's error in the bracket br, to the same stop as the regula falsi of the
    // other families. Each point is evaluated with the slope of err and its closed form about the
    // point (McChainPoint: exact while both changes keep their phase structure, McPeakRoots.h); the
    // next point is the form's root found by Newton's method on the form where that lies inside the
    // bracket and moves no more than the step before, else Newton's step on the slope where it
    // halves the step before, else regula falsi and bisection in turn. The first point is regula
    // falsi's, as the Illinois steps took it, and the bracket is kept throughout; where the form
    // holds, one evaluation at its root ends the search (over the corpus's turning moves 2.1
    // evaluations a root against 7.1 by the Illinois steps, each two velocity changes).
    template <class Stop>
    McIllinoisEnd NarrowChain(const Part& p, McBracket br, Stop stop)
    {
        McIllinoisEnd end;
        const double J = lim_.jMax, scale = std::fabs(br.b - br.a);
        auto inside = [&](double x) { return x > std::min(br.a, br.b) && x < std::max(br.a, br.b); };
        double x = McFalsePosition(br), dxOld = scale;
        bool falsi = true, byForm = false;
        while (end.evals < 60) {
            ++end.evals;
            ++st_->evals[part_ * 10 + kChain];
            // A point from the form is most often the root: its changes' phases and speed peaks
            // are kept, and the root's time and speed taken from them without another evaluation.
            double d[2] = {0.0, 0.0};
            root_.x = NAN;
            const McPeakPoint m = McChainPoint(p.S, p.E, lim_, x, &root_.q1, &root_.q2, d, false, false,
                                               byForm ? root_.peaks : nullptr);
            if (byForm)
                root_.x = x;
            st_->changes += d[0] == kMcNever ? 1 : 2;
            end.x = x;
            end.fx = m.e;
            if (!(m.e == m.e)) {
                end.failed = true;
                return end;
            }
            if ((m.e > 0.0) == (br.fb > 0.0)) {
                br.b = x;
                br.fb = m.e;
            } else {
                br.a = x;
                br.fa = m.e;
            }
            if (stop(x, m.e, br)) {
                end.stopped = true;
                return end;
            }
            // Newton's step on the slope, then Newton's steps on the form from there while they
            // stay in the bracket (the form's root; none where the form is not known there).
            double next = NAN, u = x - m.e / m.de, e = 0.0, de = 0.0;
            const double newton = inside(u) ? u : NAN;
            bool formed = newton == newton && McChainForm(m, u, J, &e, &de);
            for (int it = 0; formed && it < kMcFormSteps; ++it) {
                const double n = u - e / de;
                if (!inside(n)) {
                    formed = false;
                    break;
                }
                const bool small = std::fabs(n - u) <= kMcFormStep * scale;
                u = n;
                if (small)
                    break;
                formed = McChainForm(m, u, J, &e, &de);
            }
            byForm = formed && u != x && std::fabs(u - x) <= dxOld;
            if (byForm)
                next = u;
            else if (newton == newton && newton != x && 2.0 * std::fabs(newton - x) <= dxOld)
                next = newton;
            if (next == next) {
                falsi = false;
            } else {
                next = falsi ? (br.a + br.b) / 2.0 : McFalsePosition(br);
                if (!inside(next))
                    next = (br.a + br.b) / 2.0;
                falsi = !falsi;
            }
            if (next == br.a || next == br.b)
                break;
            dxOld = std::fabs(next - x);
            x = next;
        }
        return end;
    }

    // True where the parabola through the three points (the middle one nearest 0) comes nearer 0
    // than half the middle one's error: only there is the dip searched.
    static bool DipsFar(double x0, double x1, double x2, double f0, double f1, double f2)
    {
        const double d1 = (f1 - f0) / (x1 - x0), d2 = (f2 - f1) / (x2 - x1);
        const double curv = (d2 - d1) / (x2 - x0);
        if (!(curv * f1 > 0.0))
            return false;
        const double slope = d1 + curv * (x1 - x0);  // at x1
        const double least = f1 - slope * slope / (4.0 * curv);
        return std::fabs(least) < 0.5 * std::fabs(f1) || least * f1 <= 0.0;
    }

    void Families(int part, const Part& p)
    {
        part_ = part;
        const double J = lim_.jMax, V = lim_.vMax;
        double t;
        Phases direct;
        const double e = Eval(p, kDirect, 0.0, &t, &direct);
        if (std::fabs(e) <= tol_) {
            Keep(part, kDirect, p, 0.0, t, direct);
            return;
        }
        for (const int kind : {kCruisePos, kCruiseNeg}) {
            if (part == 0 && kind == cruiseTried_)
                continue;
            Phases mid;
            if (Eval(p, kind, 0.0, &t, &mid) == 0.0)
                Keep(part, kind, p, 0.0, t, mid);
        }
        // How far past 0 a ramp family runs (McTurnOptions::wideRamps: to the smaller limit beyond).
        const double az = std::min(lim_.aMax, lim_.dMax);
        auto far = [&](double a) { return opt_.wideRamps ? std::copysign(az, a) : 0.0; };
        const double zero[1] = {0.0};
        // A ramp family whose every member is the direct change: the direct change starts with the
        // start's ramp to acceleration 0 at full jerk (or ends with the target's from 0), so its
        // rest from any point of that ramp is the fastest change from there, which misses the
        // target as the direct change does.
        auto rampLength = [&](double j, bool last) {
            double len = 0.0;
            if (!(e == e))
                return len;
            for (int i = 0; i < direct.ph.count; ++i) {
                const McSeg& ph = direct.ph.seg[last ? direct.ph.count - 1 - i : i];
                if (ph.val != j)
                    break;
                len += ph.t;
            }
            return len;
        };
        const double cuts[3] = {p.S.v + p.S.a * std::fabs(p.S.a) / (2.0 * J),
                                p.E.v - p.E.a * std::fabs(p.E.a) / (2.0 * J), 0.0};
        Search(part, kChain, p, -V, V, cuts, 3, opt_.chainSteps);
        // The holds of an end's acceleration, over the time in which the velocity stays within the
        // speed caps.
        if (opt_.holds && part == 0) {
            auto longest = [&](double v, double a) {
                return a > 0.0 ? (side_[0] - v) / a : a < 0.0 ? (side_[1] + v) / -a : 0.0;
            };
            const double hs = longest(p.S.v, p.S.a), he = longest(-p.E.v, p.E.a);
            if (hs > 0.0)
                Search(part, kStartHold, p, 0.0, hs, nullptr, 0, opt_.rampSteps);
            if (he > 0.0)
                Search(part, kEndHold, p, 0.0, he, nullptr, 0, opt_.rampSteps);
        }
        if (p.S.a != 0.0 && !(opt_.skipRamps && rampLength(p.S.a < 0.0 ? J : -J, false) >= std::fabs(p.S.a) / J))
            Search(part, kStartRamp, p, std::min(p.S.a, -far(p.S.a)), std::max(p.S.a, -far(p.S.a)), zero, 1,
                   opt_.rampSteps);
        if (p.E.a != 0.0 && !(opt_.skipRamps && rampLength(p.E.a > 0.0 ? J : -J, true) >= std::fabs(p.E.a) / J))
            Search(part, kEndRamp, p, std::min(p.E.a, -far(p.E.a)), std::max(p.E.a, -far(p.E.a)), zero, 1,
                   opt_.rampSteps);
    }

    // Builds the candidate's breakpoints and checks them: ends on the target, the speed within
    // the cap, the limit of each regime kept.
    bool Check(const Cand& c, McSegList* out)
    {
        ++st_->checks;
        const Part& p = parts_[c.part];
        Phases all;
        all.Add(p.pre.ph);
        all.Add(mid_[c.at]);
        all.Add(p.post.ph);
        if (all.ph.count + 1 > kPlanCap)
            return false;
        out->count = 0;
        double tau = 0.0, alpha = S_.a;
        out->seg[out->count++] = McSeg{0.0, alpha};
        McSva x = S_;
        double hi = x.v, lo = x.v;
        for (int k = 0; k < all.ph.count; ++k) {
            const double dt = all.ph.seg[k].t, j = all.ph.seg[k].val;
            if (j != 0.0) {
                const double tz = -x.a / j;
                if (tz > 0.0 && tz < dt) {
                    hi = std::max(hi, x.v + x.a * tz / 2.0);
                    lo = std::min(lo, x.v + x.a * tz / 2.0);
                }
            }
            Advance(&x, dt, j);
            hi = std::max(hi, x.v);
            lo = std::min(lo, x.v);
            tau += dt;
            alpha += j * dt;
            out->seg[out->count++] = McSeg{tau, alpha};
        }
        if (hi > side_[0] || -lo > side_[1] || std::fabs(x.s - E_.s) > 2.0 * tol_ ||
            std::fabs(x.v - E_.v) > 1e-7 * lim_.vMax ||
            std::fabs(x.a - E_.a) > 1e-7 * lim_.aMax)
            return false;
        return mcPlanKeepsRegimes(&S_, &E_, out, &lim_);
    }

    static constexpr int kCands = 64;
    McSva S_, E_;
    McLimits lim_;
    McTurnOptions opt_;
    double tol_ = 0.0, cap_ = 0.0;
    double side_[2] = {0.0, 0.0};  // the speed cap toward + and toward -
    McTurnStats* st_ = nullptr;
    Part parts_[6];
    Cand c_[kCands];
    McSegList mid_[kCands];  // the candidates' phases from the start (of their part) to the target; not
                             // initialised (written by Keep)
    int nc_ = 0;
    int part_ = 0;
    int cruiseTried_ = -1;  // the whole move's cruise tried first (and found no plan)
    struct Edge {
        bool known = false;
        double e = 0.0;
    };
    Edge edges_[6][2];  // per part the chain's error at vp = +V and -V, from the cruises
    struct ChainRoot {
        double x = NAN;  // the chain's last point evaluated from the form (NaN: none)
        McSegList q1, q2;  // its changes' phases
        double peaks[2] = {0.0, 0.0};  // and their speed peaks
    };
    ChainRoot root_;
    struct DirectChange {
        int part = -1;
        double d = 0.0;  // its distance (kMcNever: none)
    };
    DirectChange direct_;  // the direct change of the part searched
};

}  // namespace mcturndirect

bool mcPlanTurnDirect(const McSva& S, const McSva& E, const McLimits& lim, McSegList* out, McTurnStats* st,
                      const McTurnOptions& opt)
{
    McTurnStats local;
    mcturndirect::Planner p(S, E, lim, opt);
    return p.Run(out, st != nullptr ? st : &local);
}
