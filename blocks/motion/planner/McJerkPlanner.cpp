// Jerk-limited point-to-point planner and the acceleration reduction (see McPlanner.h).
//
// The cheap plans come first: nothing to move, a stop plan, a change of velocity alone, a
// cruise at +-vMax between two velocity changes. Otherwise both states are brought into the
// region the state-to-state solver accepts (the start forward in time, the target backward)
// and the solver plans between them.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "McPeakRoots.h"
#include "McPhase.h"
#include "McPlanner.h"
#include "McSolver.h"
#include "McTurnDirect.h"

namespace {

void Append(McSegList* list, double t, double val)
{
    if (list->count < kMcSegCap)
        list->seg[list->count++] = McSeg{t, val};
}

// A breakpoint list under construction: running time and acceleration.
struct Breakpoints {
    McSegList* out;
    double tau = 0.0;
    double alpha = 0.0;

    void Start(double a)
    {
        out->count = 0;
        alpha = a;
        Append(out, 0.0, a);
    }
    // Phases (duration, jerk) of list[from, to): a breakpoint at the end of every phase of
    // positive duration, however short. A phase left without one would be smeared over the
    // next segment (its acceleration change spread over that segment's time), and the plan
    // would miss its end state: a ramp of a microsecond left out of a one-second hold changes
    // the velocity by half the acceleration it reaches.
    void Phases(const McSegList& list, int from, int to)
    {
        for (int k = from; k < to; ++k) {
            tau += list.seg[k].t;
            alpha += list.seg[k].val * list.seg[k].t;
            if (list.seg[k].t > 0.0)
                Append(out, tau, alpha);
        }
    }
};

// Entries of the reduction list: forward phases in [0, 5), backward ones in [5, 10).
constexpr int kReduceEnd = 10;

// Forward phases of the start in R[from, to): appends a phase that brings st's acceleration
// within [-dMax, aMax] of lim, extending the last phase when it has the same jerk.
void ClipForward(McSva* st, const McLimits& lim, McSegList* R, int from, int to)
{
    double t, j;
    if (st->a > lim.aMax * kMcLimitFactor) {
        t = (st->a - lim.aMax) / lim.jMax;
        j = -lim.jMax;
    } else if (st->a < -lim.dMax * kMcLimitFactor) {
        t = (-lim.dMax - st->a) / lim.jMax;
        j = lim.jMax;
    } else {
        return;
    }
    McAdvance(st, t, j);
    int last = from - 1;
    for (int k = from; k < to; ++k)
        if (R->seg[k].t != 0.0)
            last = k;
    if (last >= from && R->seg[last].val == j)
        R->seg[last].t += t;
    else if (last + 1 < to)
        R->seg[last + 1] = McSeg{t, j};
}

// Backward phases of the target in R[from, to), in forward order leading to the target:
// replaces st by a state whose acceleration lies within [-dMax, aMax] and inserts the phase
// from there in front, merging it with the first phase when it has the same jerk.
void ClipBackward(McSva* st, const McLimits& lim, McSegList* R, int from, int to)
{
    double t, j;
    if (st->a > lim.aMax * kMcLimitFactor) {
        t = (st->a - lim.aMax) / lim.jMax;
        j = lim.jMax;
    } else if (st->a < -lim.dMax * kMcLimitFactor) {
        t = (-lim.dMax - st->a) / lim.jMax;
        j = -lim.jMax;
    } else {
        return;
    }
    // Run the phase backward: the same law with time -t.
    McAdvance(st, -t, j);
    int first = to;
    for (int k = to - 1; k >= from; --k)
        if (R->seg[k].t != 0.0)
            first = k;
    if (first < to && R->seg[first].val == j) {
        R->seg[first].t += t;
        return;
    }
    int last = from - 1;
    for (int k = from; k < to; ++k)
        if (R->seg[k].t != 0.0)
            last = k;
    if (last + 1 >= to)
        return;
    for (int k = last; k >= from; --k)
        R->seg[k + 1] = R->seg[k];
    R->seg[from] = McSeg{t, j};
}


// Solves between the reduced states S1 and E1 under the solver's limits Lc and writes the
// plan from the caller's start S: the forward reductions R[0, 5), the solver's phases, the
// backward reductions R[5, 10). The reductions are copied: the acceleration clip depends on
// Lc. within: the caller has no use for a plan of that duration or longer (kMcNever: any);
// slack, far above the rounding of the plan's sums, keeps every such plan out of the solver's
// cut: where the solver refuses on the cut alone, the plan would not have been shorter.
XRESULT SolveReduced(const McSva& S, McSva S1, McSva E1, McSegList R, const McLimits& Lc, Breakpoints& bp,
                     double within = kMcNever, double slack = 0.0, McCase8Roots* roots8 = nullptr)
{
    // The solver bounds accelerations by their sign, not by whether they raise or lower the
    // speed. A reduced state may hold the other limit (braking at dMax before the velocity
    // turns toward the target): its acceleration is brought within the solver's bound at
    // full jerk (forward from the start, backward to the target) instead of widening the
    // bound, which would let the whole move speed up at the larger limit.
    ClipForward(&S1, Lc, &R, 0, 5);
    ClipBackward(&E1, Lc, &R, 5, kReduceEnd);
    double cut = DBL_MAX;
    if (within < kMcNever) {
        double reduced = 0.0;
        for (int k = 0; k < kReduceEnd; ++k)
            reduced += R.seg[k].t;
        cut = within - reduced + slack;
    }
    McSegList sol{};
    McCaseResult exact{};
    const XRESULT r = mcSolveStateToStateDetail(&S1, &E1, &Lc, &sol, &exact, nullptr, true, cut, roots8);
    if (r > -100) {
        // The solver's durations as computed: its list holds those of sample / 100 or less
        // as 0, and leaving out such a phase would miss the target acceleration by up to
        // jMax * sample / 100.
        for (int k = 0; k < sol.count; ++k)
            sol.seg[k].t = exact.t[k] > 0.0 ? exact.t[k] : 0.0;
        bp.tau = 0.0;
        bp.Start(S.a);
        bp.Phases(R, 0, 5);
        bp.Phases(sol, 0, sol.count);
        bp.Phases(R, 5, kReduceEnd);
    }
    return r;
}

// True when the breakpoint plan from S keeps the limit of each regime: A while the speed
// rises, D while it falls. The plan is split where its velocity passes zero; the
// acceleration is linear between breakpoints, so the ends of every piece decide. Pieces
// whose speed stays within the velocity tolerance are not judged (no regime is defined
// there). The ramps away from zero after the last breakpoint within the smaller limit may
// reach the target's acceleration. A start whose acceleration already breaks the limit of its
// own regime is brought back at full jerk: the ramps toward zero before the first breakpoint
// within the smaller limit may reach its acceleration until the velocity turns. A start that
// brakes beyond A has no allowance after that: its velocity may not turn before the braking
// has come down to A (excuseStart: it has, for a start too close to velocity 0 for that).
// heldAway (optional) is set where, while the velocity points against the move (from the
// start's position toward the target's), the acceleration reaches the smaller limit in the
// regime that allows the larger one: braking at A < D (a start moving away), or speeding up
// at D < A (toward a target reached from beyond). That is the solver's bound by direction,
// below the axis's, and a plan bounded there may be beaten by one of the turning plans.
bool KeepsRegimes(const McSva& S, const McSva& E, const McSegList& out, const McLimits& lim, bool excuseStart = false,
                  bool* heldAway = nullptr)
{
    const double A = lim.aMax, D = lim.dMax;
    // The axis allows 1.000001 times a limit and nothing beyond: only rounding on top.
    const double tolA = 1e-9 * (A + D);
    const double tolV = kMcTol * lim.vMax;
    const double az = A < D ? A : D;
    const double low = az * kMcLimitFactor + tolA;
    // Just after the start the speed rises when the acceleration points along the velocity
    // (or the start is at rest). The target is reached as given: a target whose acceleration
    // is too large for its velocity to have passed zero within the limit may need it.
    const double overS =
        excuseStart || std::fabs(S.a) > (S.a * S.v >= 0.0 ? A : D) * kMcLimitFactor ? std::fabs(S.a) : 0.0;
    const double overE = std::fabs(E.a);
    // The first and the last breakpoint within the smaller limit (none: out.count and -1).
    int firstIn = 0, lastIn = out.count - 1;
    while (firstIn < out.count && !(std::fabs(out.seg[firstIn].val) <= low))
        ++firstIn;
    while (lastIn >= 0 && !(std::fabs(out.seg[lastIn].val) <= low))
        --lastIn;
    // The velocity and the acceleration along the plan (the position is not asked).
    double v = S.v, a = out.count > 0 ? out.seg[0].val : S.a;
    for (int k = 0; k + 1 < out.count; ++k) {
        const McSeg& p = out.seg[k];
        const McSeg& q = out.seg[k + 1];
        const double dt = q.t - p.t;
        a = p.val;
        if (!(dt > 0.0) || q.t == kMcNever)
            continue;
        const double j = (q.val - p.val) / dt;
        // The ends of every piece lie between those of the segment: a segment within the
        // smaller limit keeps both regimes, and below it (kMcBelowFactor) holds nothing away.
        const double ea = std::fabs(a), eb = std::fabs(a + j * dt);
        const double quiet = heldAway != nullptr && !*heldAway ? az * kMcBelowFactor : low;
        if (!(ea < quiet && eb < quiet)) {
            // Only a ramp back from the start's acceleration, or up to the target's.
            const bool back = k < firstIn && std::fabs(q.val) < std::fabs(p.val);
            const bool up = k >= lastIn && std::fabs(q.val) > std::fabs(p.val);
            const double os = back ? overS : 0.0, oe = up ? overE : 0.0;
            const double allowed = (oe > os ? oe : os) + tolA;
            const McPhaseCuts c = McCutAtZeroVelocity(a, v, j, dt);
            for (int i = 0; i + 1 < c.n; ++i) {
                // The regime in the middle of the piece.
                const double tm = (c.t[i] + c.t[i + 1]) / 2.0;
                const double vm = v + tm * (a + tm * j / 2.0);
                const double am = a + tm * j;
                if (std::fabs(vm) <= tolV)
                    continue;
                const double L = (am * vm > 0.0 ? A : D) * kMcLimitFactor + tolA;
                // The start's excess only before its velocity turns.
                const double excused = excuseStart || vm * S.v >= 0.0 ? allowed : up ? overE + tolA : tolA;
                const bool away = heldAway != nullptr && vm * (E.s - S.s) < 0.0 && (am * vm > 0.0 ? A > D : D > A);
                for (const double aa : {a + j * c.t[i], a + j * c.t[i + 1]}) {
                    if (std::fabs(aa) > L && std::fabs(aa) > excused)
                        return false;
                    if (away && std::fabs(aa) >= az * kMcBelowFactor)
                        *heldAway = true;
                }
            }
        }
        // As McAdvance.
        v = v + dt * (a + dt * j / 2.0);
        a = a + dt * j;
    }
    return true;
}

struct PartShares;
XRESULT PlanBody(const McSva& S, const McSva& E, const McLimits& lim, McSegList* out, bool turn,
                 const PartShares* shares = nullptr);

// True when the breakpoint plan from S ends on E to within 1e-9 of the position range, of V
// and of A: a plan that decides a search alone must reach its target as computed, not only
// within the position tolerance (a change whose phases miss their end by rounding loses to a
// solver's plan that lands exactly).
bool EndsExactly(const McSva& S, const McSva& E, const McSegList& out, const McLimits& lim)
{
    McSva x{S.s, S.v, out.count > 0 ? out.seg[0].val : S.a};
    for (int k = 0; k + 1 < out.count; ++k) {
        const double dt = out.seg[k + 1].t - out.seg[k].t;
        x.a = out.seg[k].val;
        if (dt > 0.0)
            McAdvance(&x, dt, (out.seg[k + 1].val - out.seg[k].val) / dt);
    }
    const double a = out.count > 0 ? out.seg[out.count - 1].val : x.a;
    return std::fabs(x.s - E.s) <= 1e-9 * lim.posRange && std::fabs(x.v - E.v) <= 1e-9 * lim.vMax &&
           std::fabs(a - E.a) <= 1e-9 * lim.aMax;
}

// A plan of the reversal search: its phases (duration, jerk) from the start and its time.
struct Chain {
    McSegList phases{};
    double total = 0.0;
    double peak = 0.0;

    void Add(const McSegList& list)
    {
        for (int k = 0; k < list.count; ++k) {
            Append(&phases, list.seg[k].t, list.seg[k].val);
            total += list.seg[k].t;
        }
    }
};

// Cells of the search over a ramp family's acceleration.
constexpr int kRampCells = 4;

// The shortest of the n candidates p not yet used (the first of equal ones), marked used; -1
// when every one is.
int NextShortest(const McPeakPoint* p, int n, bool* used)
{
    int k = -1;
    for (int i = 0; i < n; ++i)
        if (!used[i] && (k < 0 || p[i].t < p[k].t))
            k = i;
    if (k >= 0)
        used[k] = true;
    return k;
}

// The fastest changes from the start to (vc, 0) and from (vc, 0) to the target, for the
// cruise at vc = +V or -V: computed once per plan, for the cruise step, the cruise
// candidate of a turning plan and the ends of the chain search over the peak velocity.
// A plan of a part of a turning plan (from the start to the turn, or from the turn to the
// target) may take the change on the side it shares with the whole move from the whole move's
// record (known, computed; sameStart: the part starts where the move does, else it ends there):
// the same call, the same result.
struct CruiseChanges {
    double d1 = kMcNever, d2 = kMcNever;
    McSegList P, Q;  // filled by Compute; not cleared before, which would cost every plan
    const McSegList* p = nullptr;  // the phases of the changes: &P, &Q or the known record's
    const McSegList* q = nullptr;
    bool done = false;
    bool noChangeToTarget = false;  // set where no velocity change reaches the target (d2 never)
    // PlanByChanges with late ends: d2 NaN until its search needs it; then d2, Q and the
    // change's speed peak (peak2).
    double peak2 = 0.0;

    CruiseChanges() = default;
    CruiseChanges(const CruiseChanges&) = delete;  // p and q may point into the record itself
    CruiseChanges& operator=(const CruiseChanges&) = delete;

    void Compute(const McSva& S, const McSva& E, const McLimits& lim, double vc, const CruiseChanges* known = nullptr,
                 bool sameStart = false)
    {
        if (done)
            return;
        if (known != nullptr && known->done && sameStart) {
            d1 = known->d1;
            p = known->p;
        } else {
            d1 = mcVelChangeTime(S.v, vc, S.a, 0.0, &lim, &P, nullptr);
            p = &P;
        }
        if (known != nullptr && known->done && !sameStart) {
            d2 = known->d2;
            q = known->q;
        } else {
            d2 = noChangeToTarget ? kMcNever : mcVelChangeTime(vc, E.v, 0.0, E.a, &lim, &Q, nullptr);
            q = &Q;
        }
        done = true;
    }
};

// What the plan of a part of a turning plan takes from the whole move's: the fastest change
// from the part's start to its target (direct, phases; computed for the check that the part is
// one of the chains) and the changes through +V and -V (cruise[0], cruise[1]) on the side the
// part shares with the move; the part's solver plan is of no use from within on (SolveReduced).
struct PartShares {
    double direct;
    const McSegList* phases;
    const CruiseChanges* cruise;
    bool sameStart;
    double within = kMcNever;
    double slack = 0.0;

    // A part after (or before) the phases fixed of a plan whose best so far is best (kMcNever:
    // none) is of no use from best less their time on.
    void CutAt(double best, const McSegList& fixed)
    {
        if (!(best < kMcNever))
            return;
        double tau = 0.0;
        for (int k = 0; k < fixed.count; ++k)
            tau += fixed.seg[k].t;
        within = best - tau;
        slack = 1e-9 * best;
    }
};

// The distances of the two changes of the chains through the ends' cuts (x: the start's cut,
// the target's) as the chain search computed them; NaN where it did not.
struct CutChains {
    double x[2] = {std::nan(""), std::nan("")};
    double d1[2] = {std::nan(""), std::nan("")};
    double d2[2] = {std::nan(""), std::nan("")};
};

// The chain through velocity 0 as the chain search computed it (has: both changes computed, with
// their phases and speed peaks): the changes from the start to (0, 0) and from there to the
// target are those of the turning plans that turn at acceleration 0 (TurnChanges).
struct ZeroChain {
    bool has = false;
    double d1 = kMcNever, d2 = kMcNever, peak1 = 0.0, peak2 = 0.0;
    McSegList p, q;  // filled where has
};

// Peak-velocity points whose phases the chain search keeps, the latest first.
constexpr int kKeptPeaks = 16;

// The shortest plan from S to E made of velocity changes that bound every acceleration by
// its regime (mcVelChangeTime) and keeps the speed within vCap: a change to the peak
// velocity vp with zero acceleration and a change to the target (vp over [-V, V]); a ramp
// of the start's acceleration toward zero up to y and a change to the target; a change to
// (v, y) and the ramp from y to the target's acceleration. false when none reaches E.
// ends: the changes through -V and +V (computed); direct: the distance of the fastest change
// from S to E (kMcNever when it has none), which each ramp family meets at its unramped end.
// ramps: false searches the peak velocity alone. directPhases (optional): the direct change's
// phases, which leave out a ramp family that is the direct change throughout. atCuts
// (optional) receives the chains through the ends' cuts where the search computed them, zero
// (optional) the chain through velocity 0 where it evaluated that (its peaks computed there).
// toTarget: false where no velocity change reaches E (NoChangeReaches): the peak search and the
// start's ramp family, whose chains end with one, are left out. Late: the ends are late (late,
// the same records): their changes from the start to +-V (where d1 is NaN) and from +-V to E (d2
// NaN) are computed only where the search needs them (below), and atZero (optional) receives the
// distance of the change from the start to (+0, 0) where the search computed it by
// mcVelChangeTime's rules (NaN where not). startRamps: false leaves the start's ramp family out.
template <bool Late = false>
bool PlanByChanges(const McSva& S, const McSva& E, const McLimits& lim, double vCap, const CruiseChanges* ends,
                   double direct, Chain* best, bool ramps = true, const McSegList* directPhases = nullptr,
                   CutChains* atCuts = nullptr, ZeroChain* zero = nullptr, bool toTarget = true,
                   CruiseChanges* late = nullptr, double* atZero = nullptr, bool startRamps = true)
{
    const double V = lim.vMax, J = lim.jMax;
    const double dist = E.s - S.s;
    const double tol = kMcTol * lim.posRange / 2.0;
    const double nan = std::nan("");
    bool found = false;
    auto take = [&](const Chain& c) {
        if (c.peak <= vCap && (!found || c.total < best->total)) {
            *best = c;
            found = true;
        }
    };
    McSegList P{}, Q{};
    double pk1 = 0.0, pk2 = 0.0;
    // The changes of the latest peak points evaluated (their distances NaN where not
    // computed): a candidate's chain is built from their phases rather than by its two changes
    // anew, and a ramp family whose ramp runs to acceleration 0 ends on a cut, where the peak
    // search has computed the change it joins.
    struct Kept {
        double x, d[2];
        McSegList p, q;
    };
    Kept kept[kKeptPeaks];
    int nKept = 0;
    auto find = [&](double x) -> const Kept* {
        for (int i = 1; i <= kKeptPeaks && i <= nKept; ++i)
            if (kept[(nKept - i) % kKeptPeaks].x == x)
                return &kept[(nKept - i) % kKeptPeaks];
        return nullptr;
    };
    // Between the cuts, velocity 0 is a cut too where they lie on either side of it: each
    // change's distance may fall between its own cut and 0 only, steepest just beyond a cut
    // below 0 (or before one above), and the pieces on either side of 0 are searched apart.
    const double cuts[3] = {S.v + S.a * std::fabs(S.a) / (2.0 * J), E.v - E.a * std::fabs(E.a) / (2.0 * J), 0.0};
    const int ncuts = (cuts[0] < 0.0) != (cuts[1] < 0.0) ? 3 : 2;
    // At an end's cut the change on that side is one ramp where its acceleration lies within both
    // limits (so within its regime's, whichever the velocity's sign), or within the limit of its
    // regime where the ramp keeps the velocity's sign (the end's velocity and the cut on one side
    // of 0: the velocity is monotone on the ramp) and so its regime.
    const double inside = McMin(lim.aMax, lim.dMax);
    auto oneRamp = [&](double v, double a, double cut) {
        const double regime = a * v > 0.0 ? lim.aMax : lim.dMax;
        return a != 0.0 && (std::fabs(a) < inside || (v * cut > 0.0 && std::fabs(a) < regime));
    };
    const bool ramp1 = oneRamp(S.v, S.a, cuts[0]), ramp2 = oneRamp(E.v, E.a, cuts[1]);
    // The speed peaks of the changes of the latest chain through velocity 0 (where zero asks).
    double zeroPeaks[2] = {nan, nan};
    // The chain through vp evaluated, its changes kept.
    auto evalKept = [&](double vp) {
        Kept& k = kept[nKept++ % kKeptPeaks];
        k.x = vp;
        k.d[0] = k.d[1] = nan;
        return McChainPoint(S, E, lim, vp, &k.p, &k.q, k.d, vp == cuts[0] && ramp1, vp == cuts[1] && ramp2,
                            zero != nullptr && vp == 0.0 ? zeroPeaks : nullptr);
    };
    // The points beyond which err is monotone (those the peak search takes), evaluated early
    // where a late end asks for them (below) and kept for the search.
    McPeakPoint early[2];
    int nEarly = 0;
    // A late end's change is needed unless err lies beyond tol on the side away from 0 at the
    // monotone range's inner end m (where the search takes that range, m strictly inside it):
    // beyond both cuts err rises with x (its slope x / P + |P| / 2J + |Q| / 2J - x / Q, with P
    // and x of one sign, Q of the other), so err at +-V lies farther out still, the range holds
    // no root and no point within tol, and the cruise at +-V would run backward. The end then
    // stands as err = +-infinity, which the search sees as no bracket.
    auto lateEnd = [&](int k) {
        const double monoLo = McMin(McMin(cuts[0], cuts[1]), 0.0), monoHi = McMax(McMax(cuts[0], cuts[1]), 0.0);
        const double m = k == 1 ? monoLo : monoHi;
        const bool inner = k == 1 ? m > -V && m < V : m < V && m > monoLo;
        if (inner) {
            int i = 0;
            while (i < nEarly && !(early[i].x == m))
                ++i;
            if (i == nEarly)
                early[nEarly++] = evalKept(m);
            if (k == 1 ? early[i].e < -tol : early[i].e > tol)
                return false;
        }
        CruiseChanges& e = late[k];
        if (!(e.d1 == e.d1))
            e.d1 = mcVelChangeTime(S.v, k == 0 ? V : -V, S.a, 0.0, &lim, &e.P, nullptr);
        // Without the change to +-V (d1 never) there is no chain through it: the change from
        // it is of no use.
        if (e.d1 == kMcNever)
            return true;
        e.peak2 = 0.0;
        e.d2 = mcVelChangeTime(k == 0 ? V : -V, E.v, 0.0, E.a, &lim, &e.Q, &e.peak2);
        return true;
    };
    auto evalPeak = [&](double vp, bool full) {
        if (!full && (vp == V || vp == -V)) {
            McPeakPoint p{vp, nan, nan, nan, {nan, nan, nan, nan}};
            const int side = vp > 0.0 ? 0 : 1;
            if constexpr (Late) {
                if (!(late[side].d2 == late[side].d2) && late[side].d1 != kMcNever && !lateEnd(side)) {
                    p.e = side == 0 ? HUGE_VAL : -HUGE_VAL;
                    return p;
                }
            }
            const CruiseChanges& e = ends[side];
            // With its slope and form from the changes' phases: the narrowing of the cell beside
            // it starts from there.
            if (e.d1 != kMcNever && e.d2 != kMcNever && (!Late || e.d2 == e.d2))
                p = McChainOfChanges(vp, e.d1 + e.d2 - dist, e.p != nullptr ? *e.p : e.P,
                                     e.q != nullptr ? *e.q : e.Q, lim);
            return p;
        }
        if constexpr (Late) {
            for (int i = 0; i < nEarly; ++i)
                if (early[i].x == vp)
                    return early[i];
        }
        return evalKept(vp);
    };
    auto form = [&](const McPeakPoint& at, double x, double* e, double* de) {
        if (at.x == cuts[0] || at.x == cuts[1])
            return McChainFormAtCut(at, x, lim, at.x == cuts[0], at.x == cuts[1], S.a, E.a, e, de);
        return McChainForm(at, x, J, e, de);
    };
    // The one-sided slopes at the cuts: at an end's cut on the side where its change grows a
    // peak beyond the end's acceleration; at velocity 0 between the ends' cuts the evaluated
    // slope, which is that of both sides (each change's last or first ramp passes 0 there at
    // acceleration 0).
    auto side = [&](const McPeakPoint& at, double dir, double* de) {
        if (at.x == 0.0 && at.x != cuts[0] && at.x != cuts[1]) {
            *de = at.de;
            return std::isfinite(at.de);
        }
        return McChainSlopeAtCut(at, dir, lim, at.x == cuts[0], at.x == cuts[1], S.a, E.a, de);
    };
    // The shortest candidate whose chain keeps the speed within vCap; the search again without
    // pruning where the shortest root passes it.
    for (int pass = 0, nr = toTarget ? 1 : 0; pass < 2 && nr > 0 && !found; ++pass) {
        McPeakPoint roots[kMcPeakCandidates];
        nr = McPeakRoots(evalPeak, -V, V, cuts, ncuts, McMin(McMin(cuts[0], cuts[1]), 0.0),
                         McMax(McMax(cuts[0], cuts[1]), 0.0), tol, pass == 0, roots, kMcPeakCells, true,
                         form, side, McCutTimeSlack(V, J));
        bool used[kMcPeakCandidates] = {};
        for (int k; !found && (k = NextShortest(roots, nr, used)) >= 0;) {
            const double vp = roots[k].x;
            const Kept* at = find(vp);
            // The kept phases are those of the changes; where the bound on their speed comes
            // within rounding (1e-9 V) of the cap, the changes' own peaks decide.
            Chain c;
            if (at != nullptr && at->d[0] != kMcNever && at->d[1] == at->d[1] && at->d[1] != kMcNever) {
                c.Add(at->p);
                c.Add(at->q);
                c.peak = McMax(McPhasesPeakBound(S.v, S.a, vp, at->p), McPhasesPeakBound(vp, 0.0, E.v, at->q));
                if (c.peak + 1e-9 * V <= vCap) {
                    take(c);
                    continue;
                }
            }
            mcVelChangeTime(S.v, vp, S.a, 0.0, &lim, &P, &pk1);
            mcVelChangeTime(vp, E.v, 0.0, E.a, &lim, &Q, &pk2);
            c = Chain{};
            c.Add(P);
            c.Add(Q);
            c.peak = McMax(pk1, pk2);
            take(c);
        }
    }
    if constexpr (Late) {
        if (atZero != nullptr) {
            const Kept* at = find(0.0);
            *atZero = at != nullptr && !std::signbit(at->x) && !(cuts[0] == 0.0 && ramp1) ? at->d[0] : nan;
        }
    }
    if (atCuts != nullptr)
        for (int i = 0; i < 2; ++i)
            if (const Kept* at = find(cuts[i]); at != nullptr) {
                atCuts->x[i] = cuts[i];
                atCuts->d1[i] = at->d[0];
                atCuts->d2[i] = at->d[1];
            }
    // The changes through velocity 0, evaluated at +0 (a -0 would be another call of the change).
    if (const Kept* at = zero != nullptr ? find(0.0) : nullptr;
        at != nullptr && !std::signbit(at->x) && at->d[1] == at->d[1] && zeroPeaks[0] == zeroPeaks[0] &&
        zeroPeaks[1] == zeroPeaks[1]) {
        zero->has = true;
        zero->d1 = at->d[0];
        zero->d2 = at->d[1];
        zero->peak1 = zeroPeaks[0];
        zero->peak2 = zeroPeaks[1];
        zero->p = at->p;
        zero->q = at->q;
    }
    // The ramp families over y, from the unramped end `from` (the direct change) to 0: a grid of
    // kRampCells cells, each that changes sign narrowed to its root (McPeakRoots on the cell), and
    // each that keeps it but may dip through zero followed to its extremum with slopes; the
    // chains of the candidates (the roots and the grid points within tol) built in the order of
    // their durations while one may be shorter than the best chain. kinks: the accelerations y
    // (NaN: none) where the change's velocity passes 0 just as its acceleration reaches a limit
    // (the end of its hold there): err's slope jumps at such a point, and a pair of roots on
    // either side of a corner escapes the narrowing, which takes err to bend one way within a
    // cell. A followed cell that holds one is searched as two cells split there.
    auto takeRoots = [&](auto eval, auto build, double from, double to, const double* kinks) {
        McPeakPoint cand[kMcPeakCandidates];
        int nc = 0;
        auto keep = [&](const McPeakPoint& p) {
            if (nc < kMcPeakCandidates && std::fabs(p.e) <= tol)
                cand[nc++] = p.t == p.t ? p : eval(p.x, true);
        };
        McPeakPoint grid[kRampCells + 1];
        for (int k = 0; k <= kRampCells; ++k) {
            grid[k] = eval(k == 0 ? from : k == kRampCells ? to : from + (to - from) * k / kRampCells, false);
            keep(grid[k]);
        }
        for (int k = 0; k < kRampCells; ++k) {
            const McPeakPoint& prev = grid[k];
            const McPeakPoint& next = grid[k + 1];
            const bool bracket = (prev.e < 0.0 && next.e > 0.0) || (prev.e > 0.0 && next.e < 0.0);
            const bool same = (prev.e < 0.0 && next.e < 0.0) || (prev.e > 0.0 && next.e > 0.0);
            // A cell whose error keeps its sign may still dip through zero between its ends (a
            // pair of roots). A dip needs the error to bend within the cell by as much as its
            // smaller end: a parabola bending by the grid's second difference s dips s / 8 below
            // its chord. Only cells whose smaller end lies within 2 s of zero, s the largest
            // second difference of the grid points around the cell, are followed with slopes
            // (under 1 % of them; the dips found lay within 0.22 s).
            bool dip = false;
            if (same) {
                auto bend = [&](int i) {
                    const double b = std::fabs(grid[i].e - 2.0 * grid[i + 1].e + grid[i + 2].e);
                    return b == b ? b : 0.0;
                };
                const double s = McMax(k > 0 ? bend(k - 1) : 0.0, k + 2 <= kRampCells ? bend(k) : 0.0);
                dip = McMin(std::fabs(prev.e), std::fabs(next.e)) < 2.0 * s;
            }
            // The roots between a and b: a bracket narrowed, else the extremum followed.
            auto cellRoots = [&](const McPeakPoint& a, const McPeakPoint& b) {
                const bool sign = (a.e < 0.0 && b.e > 0.0) || (a.e > 0.0 && b.e < 0.0);
                // The cell's ends as evaluated (their slopes where the narrowing asks for them).
                const McPeakPoint ends[2] = {a, b};
                auto cellEval = [&](double x, bool full) {
                    for (const McPeakPoint& q : ends)
                        if (x == q.x && (!full || q.de == q.de))
                            return q;
                    return eval(x, full);
                };
                McPeakPoint roots[kMcPeakCandidates];
                const double lo = McMin(a.x, b.x), hi = McMax(a.x, b.x);
                const int nr = McPeakRoots(cellEval, lo, hi, nullptr, 0, lo, hi, tol, false, roots, 1, !sign);
                for (int i = 0; i < nr; ++i)
                    if (roots[i].x != a.x && roots[i].x != b.x)
                        keep(roots[i]);
                return sign && nr == 0;
            };
            // A change of sign without a root is a jump of err (the change switching to another
            // course): bisected, and each side searched as a cell of its own (a pair of roots may
            // lie beside the jump).
            auto cellOrJump = [&](const McPeakPoint& a, const McPeakPoint& b) {
                if (!cellRoots(a, b))
                    return;
                McPeakPoint u = a, w = b;
                for (int it = 0; it < kMcNarrowSteps; ++it) {
                    const double x = u.x + (w.x - u.x) / 2.0;
                    if (x == u.x || x == w.x)
                        break;
                    const McPeakPoint m = eval(x, false);
                    if (!(m.e == m.e))
                        return;
                    ((m.e < 0.0) == (u.e < 0.0) ? u : w) = m;
                }
                if (u.x != a.x)
                    cellRoots(a, u);
                if (w.x != b.x)
                    cellRoots(w, b);
            };
            if (bracket || dip) {
                double kink = nan;
                for (int i = 0; i < 2; ++i)
                    if ((kinks[i] - prev.x) * (kinks[i] - next.x) < 0.0)
                        kink = kinks[i];
                const McPeakPoint mid = kink == kink ? eval(kink, false) : McPeakPoint{};
                if (kink == kink && mid.e == mid.e) {
                    keep(mid);
                    cellOrJump(prev, mid);
                    cellOrJump(mid, next);
                } else {
                    cellOrJump(prev, next);
                }
            }
        }
        bool used[kMcPeakCandidates] = {};
        for (int k; (k = NextShortest(cand, nc, used)) >= 0;) {
            if (found && cand[k].t > best->total * (1.0 + 1e-12))
                break;
            Chain c;
            if (build(cand[k].x, &c))
                take(c);
        }
    };
    // The chain's error and duration are those of the ramp and the change joined at (v, y): by y,
    // the ramp's distance and velocity change by v / j and y / j, the change's by its slopes by
    // the velocity and the acceleration at the join.
    if (!ramps)
        return found;
    // A ramp family that is the direct change at every y yields no chain: where the direct
    // change starts with the ramp of S.a to 0 at full jerk (or ends with the ramp from 0 to E.a),
    // its rest from any point (v, y) on that ramp is the fastest change from there (a faster one
    // after the ramp would make the whole change faster), so the family's chain at y is the
    // direct change itself, whose distance misses the target by more than the tolerance (else
    // it would be the plan). Its error is that of the direct change at every y: no root, no dip.
    auto rampLength = [&](double j, bool last) {
        double t = 0.0;
        if (directPhases == nullptr || direct == kMcNever)
            return t;
        for (int i = 0; i < directPhases->count; ++i) {
            const McSeg& ph = directPhases->seg[last ? directPhases->count - 1 - i : i];
            if (ph.t == 0.0)
                continue;
            if (ph.val != j)
                break;
            t += ph.t;
        }
        return t;
    };
    if (startRamps && toTarget && S.a != 0.0 && !(rampLength(S.a < 0.0 ? J : -J, false) >= std::fabs(S.a) / J)) {
        const double j = S.a < 0.0 ? J : -J;
        auto eval = [&](double y, bool full) {
            McPeakPoint p{y, nan, nan, nan, {nan, nan, nan, nan}};
            // No ramp: the direct change (a ramp of length 0 leaves the start as it is, but for
            // the sign of a velocity of 0).
            if (!full && y == S.a && S.v != 0.0) {
                if (direct != kMcNever)
                    p.e = direct - dist;
                return p;
            }
            McSva x{0.0, S.v, S.a};
            const double tr = (y - S.a) / j;
            McAdvance(&x, tr, j);
            if (!full) {
                // At 0 the ramp ends on the start's cut, from where the peak search changed to the
                // target (the same velocity but for rounding).
                const Kept* at = y == 0.0 ? find(cuts[0]) : nullptr;
                const double d2 = at != nullptr && at->d[1] == at->d[1]
                                      ? at->d[1]
                                      : mcVelChangeTime(x.v, E.v, y, E.a, &lim, nullptr, nullptr);
                if (d2 != kMcNever)
                    p.e = x.s + d2 - dist;
                return p;
            }
            McVelChangeSlopes s{};
            const double d2 = mcVelChangeSlopes(x.v, E.v, y, E.a, &lim, &s);
            if (d2 == kMcNever)
                return p;
            p.e = x.s + d2 - dist;
            p.de = (x.v + s.dDistStart * y) / j + s.dDistStartAcc;
            p.t = tr + s.time;
            return p;
        };
        auto build = [&](double y, Chain* c) {
            McSva x{0.0, S.v, S.a};
            const double tr = (y - S.a) / j;
            McAdvance(&x, tr, j);
            if (mcVelChangeTime(x.v, E.v, y, E.a, &lim, &Q, &pk2) == kMcNever)
                return false;
            Append(&c->phases, tr, j);
            c->total = tr;
            c->Add(Q);
            c->peak = McMax(McMax(std::fabs(S.v), std::fabs(x.v)), pk2);
            return true;
        };
        // The ramp from S.a to y and the change's ramp on from y to the limit L beyond it, both
        // at full jerk, end at velocity 0 where y^2 = (L^2 + S.a^2 -+ 2 J S.v) / 2.
        double kinks[2];
        for (int i = 0; i < 2; ++i) {
            const double L = i == 0 ? lim.aMax : lim.dMax;
            kinks[i] = std::copysign(std::sqrt((L * L + S.a * S.a - 2.0 * J * S.v * (j > 0.0 ? 1.0 : -1.0)) / 2.0), S.a);
        }
        takeRoots(eval, build, S.a, 0.0, kinks);
    }
    if (E.a != 0.0 && !(rampLength(E.a > 0.0 ? J : -J, true) >= std::fabs(E.a) / J)) {
        const double j = E.a > 0.0 ? J : -J;
        auto eval = [&](double y, bool full) {
            McPeakPoint p{y, nan, nan, nan, {nan, nan, nan, nan}};
            if (!full && y == E.a && E.v != 0.0) {
                if (direct != kMcNever)
                    p.e = direct - dist;
                return p;
            }
            const double tr = (E.a - y) / j;
            // The ramp's start: the ramp run backward from the target.
            McSva x{0.0, E.v, E.a};
            McAdvance(&x, -tr, j);
            if (!full) {
                const Kept* at = y == 0.0 ? find(cuts[1]) : nullptr;
                const double d1 = at != nullptr && at->d[0] == at->d[0]
                                      ? at->d[0]
                                      : mcVelChangeTime(S.v, x.v, S.a, y, &lim, nullptr, nullptr);
                if (d1 != kMcNever)
                    p.e = d1 - x.s - dist;
                return p;
            }
            McVelChangeSlopes s{};
            const double d1 = mcVelChangeSlopes(S.v, x.v, S.a, y, &lim, &s);
            if (d1 == kMcNever)
                return p;
            p.e = d1 - x.s - dist;
            p.de = (s.dDistEnd * y - x.v) / j + s.dDistEndAcc;
            p.t = s.time + tr;
            return p;
        };
        auto build = [&](double y, Chain* c) {
            const double tr = (E.a - y) / j;
            McSva x{0.0, E.v, E.a};
            McAdvance(&x, -tr, j);
            if (mcVelChangeTime(S.v, x.v, S.a, y, &lim, &P, &pk1) == kMcNever)
                return false;
            c->Add(P);
            Append(&c->phases, tr, j);
            c->total += tr;
            c->peak = McMax(McMax(std::fabs(E.v), std::fabs(x.v)), pk1);
            return true;
        };
        // The time mirror: the change's last ramp from the limit L to y and the ramp from y to
        // E.a start at velocity 0 where y^2 = (L^2 + E.a^2 -+ 2 J E.v) / 2.
        double kinks[2];
        for (int i = 0; i < 2; ++i) {
            const double L = i == 0 ? lim.aMax : lim.dMax;
            kinks[i] = std::copysign(std::sqrt((L * L + E.a * E.a - 2.0 * J * E.v * (j > 0.0 ? 1.0 : -1.0)) / 2.0), E.a);
        }
        takeRoots(eval, build, E.a, 0.0, kinks);
    }
    return found;
}


// The plans to a target speeding up beyond D < A whose last ramp starts at the braking limit:
// the chains of velocity changes from the start to the state (w, y), y = D or -D against or
// along the target's acceleration, then the target's ramp from y at full jerk, which passes
// velocity 0 (the only ramp allowed beyond D while the axis brakes: it reaches the target's
// acceleration). The ramp fixes w and the distance it covers, so the chain to (w, y) is the
// peak-velocity search (one distance condition in the peak velocity, exact within each phase
// structure of its two changes) or the cruise at +-V between its fastest changes. The fastest
// change to a braking (w, y) holds y while the velocity falls: the hold at the braking limit
// before the ramp. from: the changes from the start to +V and -V (computed; shared with the
// cruises to the target). false when none reaches the target within vCap. atZero (optional):
// the distance of the change from the start to (+0, 0) where the search computed it (NaN where
// not; PlanByChanges).
bool PlanToLastRamp(const McSva& S, const McSva& E, const McLimits& lim, double vCap, double y,
                    const CruiseChanges* from, Chain* best, double* atZero = nullptr)
{
    if (atZero != nullptr)
        *atZero = std::nan("");
    const double V = lim.vMax, J = lim.jMax;
    const double j = E.a > y ? J : -J, tr = (E.a - y) / j;
    McSva x{0.0, E.v, E.a};
    McAdvance(&x, -tr, j);
    // The ramp's speed at its ends, and where its acceleration passes 0.
    double peak = McMax(std::fabs(x.v), std::fabs(E.v));
    if (y * E.a < 0.0)
        peak = McMax(peak, std::fabs(x.v - y * y / (2.0 * j)));
    if (peak > vCap)
        return false;
    const McSva W{E.s + x.s, x.v, y};
    // The changes from +-V to (w, y) are computed where the search needs them (late ends), and
    // so are those from the start to +-V where the records do not hold them.
    CruiseChanges ends[2];
    for (int k = 0; k < 2; ++k) {
        ends[k].d1 = from[k].done ? from[k].d1 : std::nan("");
        if (from[k].done)
            ends[k].P = *from[k].p;  // the phases wherever the record took them from
        ends[k].d2 = std::nan("");
        ends[k].done = true;
    }
    bool found = PlanByChanges<true>(S, W, lim, vCap, ends, kMcNever, best, false, nullptr, nullptr, nullptr, true,
                                     ends, atZero);
    for (int k = 0; k < 2; ++k) {
        const CruiseChanges& e = ends[k];
        const double vc = k == 0 ? V : -V;
        const double cruise = (W.s - S.s - e.d1 - e.d2) / vc;
        // The change from the cruise to (w, y) may first run on beyond the cruise's speed. One
        // the search did not need (d2 NaN) has no cruise forward.
        if (!(e.d1 == e.d1) || e.d1 == kMcNever || !(e.d2 == e.d2) || e.d2 == kMcNever || !(cruise > 0.0) ||
            e.peak2 > vCap)
            continue;
        Chain c;
        c.Add(e.P);
        Append(&c.phases, cruise, 0.0);
        c.total += cruise;
        c.Add(e.Q);
        if (!found || c.total < best->total) {
            *best = c;
            found = true;
        }
    }
    if (!found)
        return false;
    Append(&best->phases, tr, j);
    best->total += tr;
    return true;
}

// A turning acceleration derived from a ramp is taken this much larger, so that the change
// from it holds the acceleration a little rather than falling short of the velocity.
constexpr double kAzRound = 1.0 + 1e-9;

// Entries a plan may hold (McPlanner.h).
constexpr int kPlanCap = 14;

// Appends the breakpoints of plan `in` after the first, their times shifted by tau. false
// when the plan would not fit.
bool AppendShifted(McSegList* out, const McSegList& in, double tau)
{
    if (out->count + in.count - 1 > kPlanCap)
        return false;
    for (int k = 1; k < in.count; ++k)
        out->seg[out->count++] = McSeg{in.seg[k].t + tau, in.seg[k].val};
    return true;
}

// The largest acceleration at velocity 0 whose ramp to zero stays below V, clear of the
// boundary where the planner would bring a speed above V back.
double TurnCap(const McLimits& lim)
{
    return std::sqrt(2.0 * lim.jMax * lim.vMax) * kMcBelowFactor;
}

// True when the brake-first plan through its turn at T0 (velocity 0, acceleration ae) is no shorter
// than a chain of velocity changes (the time mirror of ArrivesAsAChain below): the target lies beyond
// T0 against the start's velocity, is reached moving away from T0 or at rest, without speeding up
// (its acceleration points back toward T0 or is 0), and the fastest change from (0, ae) to the
// target covers no more than the way from T0. Let a plan from (0, ae) reach the target in time T
// with the largest velocity vp toward it (its acceleration may dip and rise again on the way). The
// fastest change from (0, ae) to (vp, 0) is at every instant at least as fast: it raises the
// acceleration at full jerk to its limit, then ends on the curve v + a^2 / 2J = vp, which a plan
// staying at or below vp cannot cross (v + a^2 / 2J never falls while a > 0); so is the fastest
// change from (vp, 0) to the target, run backward from the end, and in between the plan moves at vp
// at most. Its way is then at most dc(vp) + vp (T - tc(vp)), dc and tc the chain's distance and
// time by its peak. Beyond both cuts dc grows at x tc' + (|P| + |Q|) / 2J (McPeakRoots.h), more than
// x tc': the chain taking T (or the cruise at V with its ends) covers that way or more, the chain
// through the fastest change's own peak at most the way from T0, and between them a chain lands on
// the target no later than the plan. From x >= ae^2 / 2J, the fastest change from the start to (x,
// 0) passes velocity 0 at ae where that is the acceleration it can reach there (min(A, D)): its part
// up to T0 is the brake-first change. (Where ae is lower, capped by TurnCap, or the start too slow
// to reach it before the turn, this last step is not exact; moves constructed there plan no longer
// beyond 2e-8, the rounding of their ends, with the plan left out.)
// rest: the distance of the fastest change from (0, ae) to the target.
bool BrakesAsAChain(const McSva& S, const McSva& E, double T0, double rest)
{
    const double way = E.s - T0;
    if (!(S.v * way < 0.0 && E.v * way >= 0.0 && E.a * way <= 0.0))
        return false;
    return rest != kMcNever && rest * way >= 0.0 && std::fabs(rest) <= std::fabs(way);
}

// The cruise at vc a move may plan with no length left, or a little less by rounding: where
// exactly one end's speed lies beyond vc (the other within it), the solver's reduction brings
// that end to vc along its fastest change, which passes vc at full acceleration, and no solved
// plan holds vc for no length in between; the move would back away for a run-up or run past
// its target and come back instead. There a cruise down to minus half the position tolerance
// is taken as none, the plan ending beyond its target by at most that. 0 elsewhere: the solver
// plans a hold of no length itself, and lands exactly.
double NoHoldAllowance(const McSva& S, const McSva& E, const McLimits& lim, double vc)
{
    const double vCap = lim.vMax * kMcLimitFactor;
    const bool startBeyond = vc > 0.0 ? S.v > vCap : S.v < -vCap;
    const bool targetBeyond = vc > 0.0 ? E.v > vCap : E.v < -vCap;
    return startBeyond != targetBeyond ? kMcTol * lim.posRange / 2.0 : 0.0;
}

// True when the plan of a part of a turning plan has no room to cruise at vc, known from the change
// it shares with the whole move alone. The part's other change runs between the turn (velocity
// 0, the turn's acceleration) and (vc, 0). Where the turn's acceleration points toward vc after
// the turn, or against it before the turn, that change does not turn the velocity (a fastest
// change moves its acceleration away from vc only where it would pass vc): its speed runs
// between 0 and V = |vc| and passes every speed between at an acceleration of at most the limit
// L of that regime (A speeding up after the turn, D braking before it), so it covers at least
// V^2 / 2L. Skipped only where the cruise left is below zero beyond rounding: the cruise as
// computed would not be positive either (nor within NoHoldAllowance).
bool PartHasNoCruise(const McSva& S, const McSva& E, const McLimits& lim, double vc, const PartShares& sh)
{
    const CruiseChanges& known = sh.cruise[vc > 0.0 ? 0 : 1];
    const double toward = sh.sameStart ? -E.a : S.a;
    const double shared = sh.sameStart ? known.d1 : known.d2;
    if (!known.done || toward * vc < 0.0 || shared == kMcNever)
        return false;
    const double least = vc * vc / (2.0 * (sh.sameStart ? lim.dMax : lim.aMax) * kMcLimitFactor);
    const double room = (vc > 0.0 ? E.s - S.s - shared : S.s - E.s + shared) - least;
    const double rounding = 1e-9 * (std::fabs(E.s - S.s) + std::fabs(shared) + least);
    // The allowance is asked only where the room is short beyond rounding.
    return room < -rounding && room < -rounding - NoHoldAllowance(S, E, lim, vc);
}

// The fastest changes through a turn at velocity 0 with acceleration a: from the start to (0, a)
// and from (0, a) to the target, each computed once. Brake-first and arrive-last share them
// where they turn at the same acceleration (a start and a target moving opposite ways).
// At acceleration 0 they are the changes of the chain through velocity 0 (zero, where the chain
// search computed it): the same calls, but for the sign of a zero acceleration at the turn, which
// moves no result (only a phase of no duration may change the sign of its 0).
struct TurnChanges {
    double a = std::nan("");
    bool hasTo = false, hasFrom = false;
    double dTo = kMcNever, peakTo = 0.0, dFrom = kMcNever, peakFrom = 0.0;
    McSegList own[2];  // filled where computed
    const McSegList* to = &own[0];  // the phases: own or the chain through velocity 0's
    const McSegList* from = &own[1];
    const ZeroChain* zero = nullptr;

    TurnChanges() = default;
    TurnChanges(const TurnChanges&) = delete;  // to and from may point into own
    TurnChanges& operator=(const TurnChanges&) = delete;

    void At(double acc)
    {
        if (!(acc == a)) {
            a = acc;
            hasTo = hasFrom = false;
        }
    }
    double To(const McSva& S, const McLimits& lim)
    {
        if (!hasTo) {
            if (a == 0.0 && zero != nullptr && zero->has) {
                dTo = zero->d1;
                to = &zero->p;
                peakTo = zero->peak1;
            } else {
                peakTo = 0.0;
                dTo = mcVelChangeTime(S.v, 0.0, S.a, a, &lim, &own[0], &peakTo);
                to = &own[0];
            }
            hasTo = true;
        }
        return dTo;
    }
    double From(const McSva& E, const McLimits& lim)
    {
        if (!hasFrom) {
            if (a == 0.0 && zero != nullptr && zero->has) {
                dFrom = zero->d2;
                from = &zero->q;
                peakFrom = zero->peak2;
            } else {
                peakFrom = 0.0;
                dFrom = mcVelChangeTime(0.0, E.v, a, E.a, &lim, &own[1], &peakFrom);
                from = &own[1];
            }
            hasFrom = true;
        }
        return dFrom;
    }
};

// The turning plans, each with the velocity passing zero at the acceleration az (the smaller
// of A and D: just before the turn the axis brakes, just after it speeds up, and the
// acceleration is continuous). Brake first: the fastest change from the start to velocity 0
// with acceleration az against the start's velocity (mcVelChangeTime keeps each regime's
// limit), then the plan from there. Arrive last: the plan to the state from which the
// fastest change from velocity 0 and acceleration az along the target's velocity reaches
// the target, then that change. false when the change is not admissible, passes the
// velocity limit, or its plan fails or does not fit. cruise: the whole move's changes through
// +V and -V, which the plan of the part after (before) the turn shares. best: the duration
// of the best plan so far (kMcNever: none); a plan as long or longer may be left out. turn:
// the changes through the turn, shared between the two.
bool BrakeFirst(const McSva& S, const McSva& E, const McLimits& lim, double az, McSegList* out,
                const CruiseChanges* cruise, double best, TurnChanges* turn)
{
    if (S.v == 0.0)
        return false;
    az = McMin(az, TurnCap(lim));
    const double ae = S.v > 0.0 ? -az : az;
    turn->At(ae);
    const double d = turn->To(S, lim);
    const McSegList& P = *turn->to;
    if (d == kMcNever || turn->peakTo > McMax(lim.vMax, std::fabs(S.v)) * kMcLimitFactor)
        return false;
    const double direct = turn->From(E, lim);
    const McSegList& R = *turn->from;
    const double top = turn->peakFrom;
    // The chain search covers peaks within V only: where that change passes V (a target whose
    // ramp to acceleration 0 lies beyond it) the chains of the argument are not searched.
    if (lim.aMax != lim.dMax && top <= lim.vMax * kMcLimitFactor && BrakesAsAChain(S, E, S.s + d, direct))
        return false;
    McSegList rest{};
    PartShares shares{direct, &R, cruise, false};
    shares.CutAt(best, P);
    if (PlanBody(McSva{S.s + d, 0.0, ae}, E, lim, &rest, false, &shares) <= -100)
        return false;
    Breakpoints bp{out};
    bp.Start(S.a);
    bp.Phases(P, 0, P.count);
    return bp.out->count <= kPlanCap && AppendShifted(out, rest, bp.tau);
}

// A cruise at vc (+V or -V) between the fastest change from the start to vc and the fastest
// change from vc to the target. false when a change is not admissible or no cruise of
// positive duration is left (but for the cruise of NoHoldAllowance). length (optional)
// receives the distance cruised.
bool PlanCruise(const McSva& S, const McSva& E, const McLimits& lim, double vc, McSegList* out, CruiseChanges* ch,
                double* length = nullptr)
{
    ch->Compute(S, E, lim, vc);
    const double d1 = ch->d1, d2 = ch->d2;
    if (d1 == kMcNever || d2 == kMcNever)
        return false;
    const McSegList& P = *ch->p;
    const McSegList& Q = *ch->q;
    double cruise = vc > 0.0 ? (E.s - S.s) - d1 - d2 : (S.s - E.s) + d1 + d2;
    if (!(cruise > 0.0)) {
        if (!(cruise > -NoHoldAllowance(S, E, lim, vc)))
            return false;
        cruise = 0.0;
    }
    if (length != nullptr)
        *length = cruise;
    Breakpoints bp{out};
    bp.Start(S.a);
    bp.Phases(P, 0, P.count);
    if (cruise > 0.0) {
        bp.tau += cruise / lim.vMax;
        Append(out, bp.tau, 0.0);
    }
    bp.Phases(Q, 0, Q.count);
    return out->count <= kPlanCap;
}

// True when the arrive-last plan through its turn at X (velocity 0, acceleration as) is no shorter
// than a chain of velocity changes, and so than the chain search's best: the start moves toward X
// or rests, without braking (its acceleration points toward X or is 0), X lies against the target's
// velocity (the approach runs one way and arrives braking at as), and the fastest change from the
// start to (0, as), the shortest way to rest with that braking, ends on X or short of it. By the
// argument of BrakesAsAChain run backward in time, no approach to X, whatever its acceleration
// does, is shorter than a chain from the start through a peak vp to (0, as) that lands on X: a
// chain through the fastest change's own peak stops short of X or on it (the condition), the
// fastest changes bound every approach's velocity at each instant, and beyond both cuts a higher
// peak gains distance faster than its time times vp. The fastest change from (vp, 0) to the target
// passes velocity 0 at as, the largest acceleration the rest can follow from, and from there is the
// last change of this plan (the rest of a fastest change is the fastest change from any of its
// points; as where that is the acceleration it can reach there, as in BrakesAsAChain): the
// arrive-last plan is no shorter than the chain through vp. A braking start has no such chain at
// the lower end (its fastest change to (0, as) passes no peak): its approach may dip and rise again
// (its acceleration passing 0 twice), and such a plan was seen to beat every chain found.
// stop: the distance of the fastest change from the start to (0, as).
bool ArrivesAsAChain(const McSva& S, const McSva& E, double X, double stop)
{
    const double way = X - S.s;
    if (!(S.v * way >= 0.0 && S.a * way >= 0.0 && E.v * way < 0.0))
        return false;
    return stop != kMcNever && stop * way >= 0.0 && std::fabs(stop) <= std::fabs(way);
}

// The size of the acceleration at which the arrive-last plan turns, az the smaller limit.
double ArriveTurn(const McSva& E, const McLimits& lim, double az)
{
    az = McMin(az, TurnCap(lim));
    // A target speeding up beyond az with a velocity too small for a ramp from az is reached
    // by the one ramp from the acceleration that gives its velocity.
    if (E.a * E.v > 0.0)
        az = McMin(az, std::sqrt(McMax(0.0, E.a * E.a - 2.0 * lim.jMax * std::fabs(E.v))) * kAzRound);
    return az;
}

bool ArriveLast(const McSva& S, const McSva& E, const McLimits& lim, double az, McSegList* out,
                const CruiseChanges* cruise, double best, TurnChanges* turn)
{
    if (E.v == 0.0)
        return false;
    az = ArriveTurn(E, lim, az);
    const double as = E.v > 0.0 ? az : -az;
    turn->At(as);
    const double d = turn->From(E, lim);
    const McSegList& Q = *turn->from;
    if (d == kMcNever || turn->peakFrom > McMax(lim.vMax, std::fabs(E.v)) * kMcLimitFactor)
        return false;
    // With A = D only moves the solver finds no profile for come here: planned as they were.
    const double direct = turn->To(S, lim);
    const McSegList& R = *turn->to;
    const double top = turn->peakTo;
    // As in BrakeFirst: a start whose ramp to acceleration 0 passes V has its chains beyond
    // the search (seen 1.1 % shorter arriving last).
    if (lim.aMax != lim.dMax && top <= lim.vMax * kMcLimitFactor && ArrivesAsAChain(S, E, E.s - d, direct))
        return false;
    PartShares shares{direct, &R, cruise, true};
    shares.CutAt(best, Q);
    if (PlanBody(S, McSva{E.s - d, 0.0, as}, lim, out, false, &shares) <= -100 || out->count < 1)
        return false;
    Breakpoints bp{out, out->seg[out->count - 1].t, out->seg[out->count - 1].val};
    const int n = out->count;
    bp.Phases(Q, 0, Q.count);
    return n + Q.count <= kPlanCap;
}

// The fastest rise of a velocity u from v with acceleration a: the acceleration raised at jerk J
// up to amax > 0 and held there, capped at cap > 0 (v <= cap).
struct Rise {
    double v, a, J, amax, cap;
    double s1 = McMax(0.0, (amax - a) / J);  // where the acceleration reaches amax
    double u1 = v + a * s1 + J * s1 * s1 / 2.0;

    // The distance of u over [0, x].
    double Distance(double x) const
    {
        const double y = McMin(x, s1), z = x - y;
        return v * y + a * y * y / 2.0 + J * y * y * y / 6.0 + (u1 + amax * z / 2.0) * z;
    }
    // Where u reaches w (w >= v, or w above u's least value): u falls, then rises, and passes w
    // rising once.
    double Rises(double w) const
    {
        const double x = (std::sqrt(McMax(0.0, a * a + 2.0 * J * (w - v))) - a) / J;
        return x <= s1 ? x : s1 + (w - u1) / amax;
    }
    // The distance over [0, t] of min(cap, u); with positive, of its positive part only.
    double Area(double t, bool positive) const
    {
        const double hit = Rises(cap), end = McMin(t, hit);
        double sum = Distance(end) + cap * McMax(0.0, t - hit);
        if (positive) {
            // u below 0 between its falling root (0 where v < 0) and its rising one.
            const double lo = v <= 0.0                              ? 0.0
                              : a < 0.0 && a * a >= 2.0 * J * v ? (-a - std::sqrt(a * a - 2.0 * J * v)) / J
                                                                  : HUGE_VAL;
            if (lo < end)
                sum -= Distance(McMin(end, Rises(0.0))) - Distance(lo);
        }
        return sum;
    }
    // The most that min(cap, u) falls short of cap over any time: cap t - Area(t) at its hit.
    double Deficit() const
    {
        const double hit = Rises(cap);
        return cap * hit - Distance(hit);
    }
};

// True when no plan that keeps the rule is shorter than the shortest chain through a peak velocity
// or the cruise at V between the fastest changes: a chain found and held as the best so far then
// ends the search. Taken toward the target (L the way, velocities and accelerations by its sign),
// let c be the largest of the start's and the target's velocities and their cuts (where a ramp of
// their acceleration to 0 at full jerk ends): every plan rises to c, its top velocity vp lies in
// [c, V], and where c exceeds both end velocities (or the end there has acceleration 0) the top
// lies inside the plan at acceleration 0: the plan passes (vp, 0) and takes at least tc(vp), dc
// and tc the distance and time of the chain through vp. Up to (vp, 0) the fastest change from the
// start is at every instant at least as fast: it raises the acceleration at full jerk to the
// limit of its regime and holds it, which no plan exceeds while its velocity has that sign (a plan
// braking at D > A toward velocity 0 while the change speeds up at A lags behind, and passes 0 at A
// at most), and it lowers the acceleration on the curve where it reaches its next bound just as
// the velocity does (A at velocity 0 after braking at D > A, 0 at vp), which a plan ahead of it
// would cross (breaking the rule or passing vp); a plan with the smaller acceleration there falls
// behind. The fastest change from (vp, 0) to the target likewise, backward from the end; between
// them the plan moves at vp at most: L <= dc(vp) + vp (T - tc(vp)). Over [c, V], beyond both
// cuts, tc rises and dc grows at x tc' + (|P| + |Q|) / 2J (McPeakRoots.h), so for x >= vp
// dc(x) >= dc(vp) + vp (tc(x) - tc(vp)): the chain taking T, or the cruise at V where tc(V) <= T,
// covers the way or more, the chain through c at most (the condition), and a chain between, whose
// error rises over that range, lands on the target no later than the plan (or the cruise does).
// The rule's allowances that the fastest changes do not take are left out: a start beyond the limit
// of its regime (its ramp back may exceed it), a target whose last ramp may exceed the limit of
// the regime it runs in (speeding up beyond the smaller limit: the ramp may start while braking),
// and an end near rest that brakes into it (the start) or speeds up from it (the target), where
// the rule's allowance about velocity 0 lets a plan skip part of the hold at the braking limit (seen
// 7e-7 shorter). Outside, other plans win: a start or target whose cut lies beyond V (no chain or
// cruise above its top; the smaller-limit solve was seen 23 % shorter), a way shorter than the
// chain through c (the plan must lose distance, which its top does not bound; brake-first and
// arrive-last 0.3 %), a target's last ramp braking beyond D (brake-first 0.9 %).
// A top at an end with acceleration (the start braking from it, or the target reached speeding up
// at it) is taken at that end's cut where the cut lies above the other end's velocity and cut (and
// above 0): c = the start's cut cs, say (the target's likewise, backward in time). Until its
// acceleration first reaches 0 (at t*, not before the start's ramp to cs ends, at tr) a plan
// brakes: its velocity stays below that ramp's and then below cs. A plan rising above cs after t*
// passes its top there, vp > cs, at acceleration 0, and the fastest change from the start to
// (vp, 0) bounds it up to there (a plan ahead of it would pass vp after t*, and before t* brakes
// while the change speeds up): the argument above holds from c. Any other plan stays at cs at most
// from tr on, and backward from the target below the fastest rise of the velocity from there (the
// acceleration at full jerk to the larger limit, held): beyond the ramp's distance it covers at
// most the area under min(cs, that rise). Over the time t2 of the change from (cs, 0) to the
// target that area exceeds the change's distance by the excess; so a plan taking T >= tc(cs)
// covers at most dc(cs) + excess + cs (T - tc(cs)), and one taking less at most the ramp's
// distance and the positive part of the area over t2, which the condition puts below the way.
// The chain held is no longer where it takes at most tc(cs) + (way - tol - dc(cs) - excess) / cs,
// tol the position tolerance; the tolerance a plan rising above cs may end within is taken as
// away from the target (below: a plan ending within it was seen 1e-7 shorter with c 0.0018).
// g: the direction the argument is taken in (+1 or -1 along the axis); cMin: the least c it is
// taken for; total: the best plan's time so far.
bool ChainsAreShortestTaken(const McSva& S, const McSva& E, const McLimits& lim, double g, double cMin,
                            double total, const CutChains* known)
{
    const double A = lim.aMax, D = lim.dMax, J = lim.jMax, V = lim.vMax, f = kMcLimitFactor;
    const double sv = g * S.v, sa = g * S.a, ev = g * E.v, ea = g * E.a;
    const double rest = 4.0 * kMcTol * V;
    if (std::fabs(sa) > (sa * sv >= 0.0 ? A : D) * f ||
        !(std::fabs(ea) <= McMin(A, D) * f || (ea * ev <= 0.0 && std::fabs(ea) <= D * f)) ||
        (sa * sv < 0.0 && std::fabs(sv) <= rest) || (ea * ev > 0.0 && std::fabs(ev) <= rest) ||
        std::fabs(sv) > V * f || std::fabs(ev) > V * f)
        return false;
    const double cs = sv + sa * std::fabs(sa) / (2.0 * J), ce = ev - ea * std::fabs(ea) / (2.0 * J);
    double c = McMax(McMax(sv, ev), McMax(cs, ce));
    // A top at an end with acceleration, taken at its ramp's cut where that lies above the rest.
    const bool topStart = c == sv && sa != 0.0 && cs > McMax(ev, ce) && cs > 0.0;
    const bool topEnd = !topStart && c == ev && ea != 0.0 && ce > McMax(sv, cs) && ce > 0.0;
    if (topStart)
        c = cs;
    else if (topEnd)
        c = ce;
    if (!(c <= V) || !(c >= cMin) || (c == sv && sa != 0.0) || (c == ev && ea != 0.0))
        return false;
    const double way = g * (E.s - S.s);
    if (!topStart && !topEnd) {
        // c is an end's cut (or its velocity, where its acceleration is 0): the chain search's
        // changes through it where it has them, taken along the axis.
        double d1 = std::nan(""), d2 = std::nan("");
        for (int i = 0; known != nullptr && i < 2; ++i)
            if (known->x[i] == g * c && std::fabs(known->d1[i]) < kMcNever && std::fabs(known->d2[i]) < kMcNever) {
                d1 = g * known->d1[i];
                d2 = g * known->d2[i];
            }
        if (!(d1 == d1)) {
            d1 = mcVelChangeTime(sv, c, sa, 0.0, &lim, nullptr, nullptr);
            d2 = mcVelChangeTime(c, ev, 0.0, ea, &lim, nullptr, nullptr);
        }
        return d1 != kMcNever && d2 != kMcNever && d1 + d2 <= way;
    }
    if (!(c >= kMcTol * lim.posRange / (1e-5 * total)))
        return false;
    // The ramp at full jerk between the end and its cut, and the fastest change on the other side.
    const double tr = topStart ? -sa / J : ea / J;
    const double ramp = (topStart ? sv + sa * tr / 2.0 : c) * tr + J * tr * tr * tr / 6.0;
    const Rise rise{topStart ? ev : sv, topStart ? -ea : sa, J, McMax(A, D) * f, c};
    const double reach = way - kMcTol * lim.posRange;
    // The time bound below with the change's part taken at its largest, before the change is computed.
    if (!(ramp <= way) || !(total <= tr + (reach - ramp + rise.Deficit()) / c))
        return false;
    McSegList other{};
    const double change = topStart ? mcVelChangeTime(c, ev, 0.0, ea, &lim, &other, nullptr)
                                   : mcVelChangeTime(sv, c, sa, 0.0, &lim, &other, nullptr);
    if (change == kMcNever || !(ramp + change <= way))
        return false;
    double to = 0.0;
    for (int k = 0; k < other.count; ++k)
        to += other.seg[k].t;
    return total <= tr + to + (reach - ramp - rise.Area(to, false)) / c && reach >= ramp + rise.Area(to, true);
}

// The argument holds taken either way along the axis. Away from the target (g reversed, the way
// negative) it bounds every plan by its lowest velocity toward the target, -c or below: the plan
// passes it at acceleration 0 and moves no slower between the fastest changes, so the distance it
// must lose beyond the chain through that bottom bounds its time from below, and a chain through a
// lower bottom, or the cruise at -V, loses it no later. This covers the starts that brake from the
// top of every plan (and the targets reached speeding up at it) where the way is shorter than the
// chain through that top: every plan turns back. A plan may also end anywhere within the position
// tolerance of the target, worth up to tol / |w| of time at a bottom w (seen 0.3 % with w near 0):
// taken away from the target the chains end the search only where c > 0, every plan moving back at
// c at least, and tol / c is at most 1e-5 of the best plan's time (total).
// known (optional): the chain search's changes through the ends' cuts.
bool ChainsAreShortest(const McSva& S, const McSva& E, const McLimits& lim, double total,
                       const CutChains* known = nullptr)
{
    const double g = E.s >= S.s ? 1.0 : -1.0;
    return ChainsAreShortestTaken(S, E, lim, g, -HUGE_VAL, total, known) ||
           ChainsAreShortestTaken(S, E, lim, -g, kMcTol * lim.posRange / (1e-5 * total), total, known);
}

}  // namespace

XRESULT mcReduceAccPhases(double v, double a, const McLimits* lim, McSegList* list)
{
    const double V = lim->vMax, A = lim->aMax, D = lim->dMax, J = lim->jMax;
    if (!McFinite({v, a, V, A, D, J}))
        return XR_MC_INVALID_PARAM;
    const double f = kMcLimitFactor;
    const double d = a * a / (2.0 * J);
    const double dA = A * A / (2.0 * J);
    const double dD = D * D / (2.0 * J);
    if (a < 0.0 && v - d < -dA) {
        // Ends up speeding up in the negative direction: bounded by A.
        if (a < -A * f)
            Append(list, -(a + A) / J, J);
    } else if (a < 0.0 && v - d < -dD) {
        // Reaches zero velocity with an acceleration between -A and -D.
        if (v > kMcTol * V)
            Append(list, (-std::sqrt(a * a - 2.0 * J * v) - a) / J, J);
    } else if (a < 0.0 && v - d < V - dD) {
        if (a < -D * f)
            Append(list, -(a + D) / J, J);
    } else if (a <= kMcTol * A && v <= V * f) {
        // Admissible.
    } else {
        // The speed is or will be above V.
        const double w = McMin(dA, V);
        if (V + w > dD) {
            if (a < -D) {
                Append(list, -(a + D) / J, J);
                Append(list, (v - d + dD - V) / D, 0.0);
            } else if (v + d > V + dD) {
                Append(list, (a + D) / J, -J);
                Append(list, (v + d - dD - V) / D, 0.0);
            } else {
                Append(list, (a + std::sqrt(a * a + 2.0 * J * (v - V))) / J, -J);
            }
        } else {
            // The reduction ends at velocity V with the acceleration -q, q = sqrt(2J (V + w)),
            // from where bringing the acceleration to zero ends at velocity -w. On the way
            // the acceleration falls to the peak -P, P = sqrt(J (v + d + w)), held at -D
            // when P is beyond D. A start decelerating so hard that its own ramp to zero
            // acceleration ends below -w (v - d < -w, then a < -P) reaches V on that ramp
            // with a deceleration between q and D: the hold at -D, or the fall to -P, would
            // need a negative duration there, and the one phase of +J is the plan.
            const double back = (D - std::sqrt(D * D - 2.0 * J * (dD - w - V))) / J;
            const double h = (v + d - w) / 2.0;
            const double P = std::sqrt((v + d + w) * J);
            if (a < 0.0 && v - d + w < 0.0 && (a < -D || h > V)) {
                Append(list, (-a - std::sqrt(a * a - 2.0 * J * (v - V))) / J, J);
            } else if (a < -D) {
                Append(list, -(a + D) / J, J);
                Append(list, (v - d + w) / D, 0.0);
                Append(list, back, J);
            } else if (v + d + w > 2.0 * dD) {
                // Beyond V + dD, and the peak P lies beyond D: hold -D (positive hold).
                Append(list, (a + D) / J, -J);
                Append(list, (v + d - 2.0 * dD + w) / D, 0.0);
                Append(list, back, J);
            } else if (h > V) {
                Append(list, (a + P) / J, -J);
                Append(list, (P - std::sqrt(P * P - 2.0 * J * (h - V))) / J, J);
            } else {
                Append(list, (a + std::sqrt(a * a + 2.0 * J * (v - V))) / J, -J);
            }
        }
    }
    return XR_OK;
}

XRESULT mcReduceAcc(McSva* st, const McLimits* lim, McSegList* list)
{
    if (!McFinite({st->s, st->v, st->a}))
        return XR_MC_INVALID_PARAM;
    const int n0 = list->count;
    const double V = lim->vMax, J = lim->jMax;
    const double d = st->a * st->a / (2.0 * J);
    bool direct;
    if (st->a >= 0.0 && st->v + d > V * kMcLimitFactor)
        direct = true;
    else if (st->a > 0.0)
        direct = false;
    else
        direct = st->v - d >= -V * kMcLimitFactor;
    const XRESULT r = mcReduceAccPhases(direct ? st->v : -st->v, direct ? st->a : -st->a, lim, list);
    if (XIsError(r))
        return r;
    if (!direct)
        for (int k = n0; k < list->count; ++k)
            list->seg[k].val = -list->seg[k].val;
    for (int k = n0; k < list->count; ++k)
        McAdvance(st, list->seg[k].t, list->seg[k].val);
    return r;
}


XRESULT mcReduceAccBackward(McSva* st, const McLimits* lim, McSegList* list)
{
    // Backward in time and mirrored in space: the velocity keeps its sign, the acceleration
    // and the displacement change theirs, and speeding up becomes slowing down.
    const int n0 = list->count;
    McLimits back = *lim;
    back.aMax = lim->dMax;
    back.dMax = lim->aMax;
    const double s0 = st->s;
    st->a = -st->a;
    const XRESULT r = mcReduceAcc(st, &back, list);
    st->a = -st->a;
    if (XIsError(r))
        return r;
    st->s = s0 - (st->s - s0);
    for (int i = n0, j = list->count - 1; i < j; ++i, --j) {
        const McSeg x = list->seg[i];
        list->seg[i] = list->seg[j];
        list->seg[j] = x;
    }
    return r;
}

XRESULT mcPlanJerkLimited(const McSva* start, const McSva* target, const McLimits* plim, McSegList* out)
{
    return PlanBody(*start, *target, *plim, out, true);
}

bool mcPlanKeepsRegimes(const McSva* start, const McSva* target, const McSegList* plan, const McLimits* lim)
{
    return KeepsRegimes(*start, *target, *plan, *lim);
}

namespace {

// The fastest velocity change (v0, a0) -> (v1, a1) with the acceleration within [-D, A] by its
// sign rather than by regime: a ramp at full jerk toward the peak acceleration, a hold where the
// peak would pass its bound, a ramp to a1. Its phases (duration, jerk) go to ph (cleared first),
// its distance to *dist; returns its time.
double SignedChange(double v0, double a0, double v1, double a1, double A, double D, double J, McSegList* ph,
                    double* dist)
{
    // The velocity reached by ramping a0 straight to a1 decides the direction of the first ramp;
    // the change is worked out for a rising acceleration (g = 1) or its mirror image.
    const double vDirect = v0 + (a0 + a1) / 2.0 * std::fabs(a1 - a0) / J;
    const double g = v1 >= vDirect ? 1.0 : -1.0, L = g > 0.0 ? A : D;
    const double b0 = g * a0, b1 = g * a1, dv = g * (v1 - v0);
    const double p2 = J * dv + (b0 * b0 + b1 * b1) / 2.0;
    double peak = std::sqrt(p2 > 0.0 ? p2 : 0.0);
    // Both accelerations below zero: the peak of the shorter change may be too.
    if (-peak >= b0 && -peak >= b1)
        peak = -peak;
    double th = 0.0;
    if (peak > L) {
        peak = L;
        th = (dv - (2.0 * L * L - b0 * b0 - b1 * b1) / (2.0 * J)) / L;
    }
    const double t[3] = {McMax((peak - b0) / J, 0.0), McMax(th, 0.0), McMax((peak - b1) / J, 0.0)};
    const double j[3] = {g * J, 0.0, -g * J};
    ph->count = 0;
    McSva x{0.0, v0, a0};
    for (int k = 0; k < 3; ++k) {
        Append(ph, t[k], j[k]);
        McAdvance(&x, t[k], j[k]);
    }
    *dist = x.s;
    return t[0] + t[1] + t[2];
}

// The plans to a target speeding up beyond D < A whose ramp from the braking limit D to its
// acceleration passes velocity 0, which the rule allows to brake beyond D on that last ramp:
// the start's acceleration held, then one change bounded by direction (A along the target's
// acceleration, D against it, as the solver bounds it), and the chain to a peak velocity whose
// change to the target is so bounded. The regime-bounded changes hold D while braking and miss
// the plans that brake harder through velocity 0 (up to 79 % shorter). Each family is one
// parameter, searched on a grid (one cell per piece between the cuts of the peak velocity, four
// over the hold) and narrowed by the Illinois regula falsi on the distance; every root whose plan
// ends on the target within the speed cap of each side goes to keep (phases, time).
class ThroughTargetsRamp {
public:
    ThroughTargetsRamp(const McSva& S, const McSva& E, const McLimits& lim) : S_(S), E_(E), lim_(lim)
    {
        const double J = lim.jMax;
        g_ = E.a < 0.0 ? -1.0 : 1.0;
        tol_ = kMcTol * lim.posRange / 2.0;
        cs_ = S.v + S.a * std::fabs(S.a) / (2.0 * J);
        ce_ = E.v - E.a * std::fabs(E.a) / (2.0 * J);
        // Where the target's acceleration lies beyond D by more than the rule's tolerance (tolA)
        // and a ramp to it from velocity 0 spans more than the velocity tolerance, so that the
        // rule judges the braking before the change's turn.
        const double tolA = 1e-9 * (lim.aMax + lim.dMax), ea = std::fabs(E.a);
        if (ea > lim.dMax * kMcLimitFactor + 2.0 * tolA && 3.0 * ea * ea / (8.0 * J) > 2.0 * kMcTol * lim.vMax)
            reach_ = (ea + 2.0 * tolA) * (ea + 2.0 * tolA) / (2.0 * J) * (1.0 + 1e-9);
        // The speed beyond V that the ends force on each side: the start's ramp of its
        // acceleration to 0, the target's from 0, and the end velocities themselves.
        for (int k = 0; k < 2; ++k) {
            const double s = k == 0 ? 1.0 : -1.0;
            side_[k] = McMax(McMax(lim.vMax * kMcLimitFactor, s * cs_ * kMcLimitFactor),
                             McMax(s * ce_ * kMcLimitFactor, McMax(s * S.v, s * E.v)));
        }
    }

    // True for a target that needs the allowance: speeding up beyond D < A, with a speed below
    // what its ramp from D at full jerk gains, so that the ramp starts at velocity 0 or beyond.
    // Elsewhere a plan braking beyond D would take an allowance the target does not need.
    static bool Applies(const McSva& E, const McLimits& lim)
    {
        const double D = lim.dMax;
        return D < lim.aMax && E.a * E.v > 0.0 && std::fabs(E.a) > D * kMcLimitFactor &&
               std::fabs(E.v) < (E.a * E.a - D * D) / (2.0 * lim.jMax);
    }

    // True for a target that needs the allowance clear of the rounding that the velocity change
    // (mcVelChangeTime) grants: every plan to it passes velocity 0 for the last time at an
    // acceleration of at least a0 = sqrt(E.a^2 - 2 J |E.v|) (backward from the target the
    // acceleration falls at J at most), braking. A change keeps each regime's limit with a
    // tolerance of 2e-6 (A + D) but for its ramp to a target beyond the limit, which it takes
    // only where that ramp passes velocity 0 within rounding of D (its peak short of the
    // target's acceleration by (a0^2 - D^2) / 4 |E.a| at most 2e-6 (A + D)). Here a0^2 - D^2
    // is beyond both by a factor of 6 or more: no change from any state reaches the target.
    static bool NoChangeReaches(const McSva& E, const McLimits& lim)
    {
        const double A = lim.aMax, D = lim.dMax;
        const double a0sq = E.a * E.a - 2.0 * lim.jMax * std::fabs(E.v);
        return Applies(E, lim) && a0sq - D * D > 1e-4 * std::fabs(E.a) * (A + D);
    }

    // The distance of the change from the start to (+0, 0) as mcVelChangeTime gives it, where
    // another search computed it (NaN: not known): the chain family's member 0 takes it.
    void ShareAtZero(double d) { atZero_ = d; }

    // Runs both families; keep(phases, time) receives every plan found. holdCap: holds this
    // long or longer are not searched (no plan of theirs is shorter than the best so far).
    template <class Keep>
    void Run(double holdCap, Keep keep)
    {
        const double V = lim_.vMax;
        const double hs = S_.a > 0.0 ? (side_[0] - S_.v) / S_.a : S_.a < 0.0 ? (side_[1] + S_.v) / -S_.a : 0.0;
        if (hs > 0.0) {
            const double hi = McMin(hs, holdCap);
            const double pts[2] = {0.0, hi};
            if (hi > 0.0)
                Search(kHold, pts, 2, kRampCells, keep);
        }
        // The peak velocity on the far side of 0 from the target's: on its own side the last
        // change is the regime-bounded one wherever its velocity keeps its sign, which the chain
        // search covers (searched there too, no plan changed by 1e-9 relative over the corpus and
        // three million seeded turning moves).
        // A peak velocity x farther from 0 than reach_ makes the change to the target rise from
        // (x, 0) toward the target's acceleration beyond it (x < -E.a^2 / 2J, taken along the
        // target's velocity): its velocity passes 0 at the larger of sqrt(2 J |x|) and the peak it
        // holds or ramps back from, beyond the target's acceleration, on a ramp the rule allows
        // up to that acceleration only, or on a hold or a ramp back where it allows D. The rule
        // refuses every such plan, and the search starts at reach_.
        const double lo = E_.v > 0.0 ? -McMin(V, reach_) : 0.0, hi = E_.v > 0.0 ? 0.0 : McMin(V, reach_);
        double pts[4] = {lo, hi, 0.0, 0.0};
        int n = 2;
        for (const double c : {cs_, ce_}) {
            if (!(c > lo && c < hi))
                continue;
            int k = n++;
            while (k > 0 && pts[k - 1] > c) {
                pts[k] = pts[k - 1];
                --k;
            }
            pts[k] = c;
        }
        Search(kChain, pts, n, 1, keep);
    }

private:
    enum Kind { kHold, kChain };

    // The distance error of the member x (NaN where it has none); its phases to ph.
    double Eval(Kind kind, double x, McSegList* ph)
    {
        const double dist = E_.s - S_.s;
        McSva r{0.0, S_.v, S_.a};
        McSegList P{};
        if (kind == kHold) {
            McAdvance(&r, x, 0.0);
        } else {
            const bool shared = x == 0.0 && !std::signbit(x) && ph == nullptr && atZero_ == atZero_;
            const double d1 =
                shared ? atZero_ : mcVelChangeTime(S_.v, x, S_.a, 0.0, &lim_, ph != nullptr ? &P : nullptr, nullptr);
            if (d1 == kMcNever)
                return std::nan("");
            r = McSva{d1, x, 0.0};
        }
        McSegList Q{};
        double d2 = 0.0;
        SignedChange(g_ * r.v, g_ * r.a, g_ * E_.v, g_ * E_.a, lim_.aMax, lim_.dMax, lim_.jMax, &Q, &d2);
        if (ph != nullptr) {
            ph->count = 0;
            if (kind == kHold)
                Append(ph, x, 0.0);
            for (int k = 0; k < P.count; ++k)
                Append(ph, P.seg[k].t, P.seg[k].val);
            for (int k = 0; k < Q.count; ++k)
                Append(ph, Q.seg[k].t, g_ * Q.seg[k].val);
        }
        return r.s + g_ * d2 - dist;
    }

    // The member x's plan where it ends on the target within the speed caps.
    template <class Keep>
    void Root(Kind kind, double x, Keep& keep)
    {
        McSegList ph{};
        const double e = Eval(kind, x, &ph);
        if (!(std::fabs(e) <= tol_) || ph.count >= kMcSegCap)
            return;
        McSva st = S_;
        double hi = st.v, lo = st.v, total = 0.0;
        for (int k = 0; k < ph.count; ++k) {
            const double dt = ph.seg[k].t, j = ph.seg[k].val;
            if (j != 0.0) {
                const double tz = -st.a / j;
                if (tz > 0.0 && tz < dt) {
                    hi = McMax(hi, st.v + st.a * tz / 2.0);
                    lo = McMin(lo, st.v + st.a * tz / 2.0);
                }
            }
            McAdvance(&st, dt, j);
            hi = McMax(hi, st.v);
            lo = McMin(lo, st.v);
            total += dt;
        }
        if (hi > side_[0] || -lo > side_[1] || std::fabs(st.s - E_.s) > 2.0 * tol_ ||
            std::fabs(st.v - E_.v) > 1e-7 * lim_.vMax || std::fabs(st.a - E_.a) > 1e-7 * lim_.aMax)
            return;
        keep(ph, total);
    }

    // The roots of the family's error over the pieces between pts[0..n), steps cells each.
    template <class Keep>
    void Search(Kind kind, const double* pts, int n, int steps, Keep& keep)
    {
        double x0 = pts[0];
        double e0 = Eval(kind, x0, nullptr);
        if (std::fabs(e0) <= tol_)
            Root(kind, x0, keep);
        for (int c = 1; c <= steps * (n - 1); ++c) {
            const int piece = (c - 1) / steps, k = c - piece * steps;
            const double x1 = k == steps ? pts[piece + 1] : pts[piece] + (pts[piece + 1] - pts[piece]) * k / steps;
            const double e1 = Eval(kind, x1, nullptr);
            if (std::fabs(e1) <= tol_)
                Root(kind, x1, keep);
            if ((e0 < 0.0 && e1 > 0.0) || (e0 > 0.0 && e1 < 0.0)) {
                McBracket br{x0, e0, x1, e1};
                const auto err = [&](double x, double* fx) {
                    *fx = Eval(kind, x, nullptr);
                    return *fx == *fx;
                };
                // Within a millionth of the tolerance, or the bracket down to a few ulps.
                const auto stop = [&](double, double fx, const McBracket& b) {
                    return std::fabs(fx) <= 1e-6 * tol_ ||
                           std::fabs(b.b - b.a) <= 1e-15 * (std::fabs(b.a) + std::fabs(b.b));
                };
                const McIllinoisEnd end = McIllinois(err, br, stop, 60);
                if (std::fabs(end.fx) <= tol_ && end.x != x1)
                    Root(kind, end.x, keep);
            }
            x0 = x1;
            e0 = e1;
        }
    }

    McSva S_, E_;
    McLimits lim_;
    double g_ = 1.0, tol_ = 0.0, cs_ = 0.0, ce_ = 0.0;
    double reach_ = HUGE_VAL;  // the peak velocities beyond it give no plan the rule allows
    double atZero_ = std::nan("");  // the change from the start to (+0, 0) where known (ShareAtZero)
    double side_[2] = {0.0, 0.0};  // the speed cap toward + and toward -
};

// The turning plan of mcPlanTurnDirect into out where it finds one (out unchanged otherwise).
bool TurnDirect(const McSva& S, const McSva& E, const McLimits& lim, McSegList* out)
{
    McSegList plan;
    if (!mcPlanTurnDirect(S, E, lim, &plan))
        return false;
    *out = plan;
    return true;
}

// The distance of the fastest change from (v, a) to rest, the move's direction taken as positive
// (v >= 0), in closed form where it runs its common course: a ramp to the braking peak, a hold at D
// where the peak passes it, a ramp back to 0, the velocity positive until the end (a within its
// regime's limit, and not braking so hard near rest that the ramp back would pass velocity 0).
// False where the change may take another course.
bool ToRestDistance(double v, double a, const McLimits& lim, double* dist)
{
    const double D = lim.dMax, J = lim.jMax;
    if (!(a <= lim.aMax && a >= -D && (a >= 0.0 || v > a * a / (2.0 * J) * (1.0 + 1e-9))))
        return false;
    const double r = std::sqrt(J * v + a * a / 2.0), p = McMin(r, D);
    McSva x{0.0, v, a};
    McAdvance(&x, (a + p) / J, -J);
    if (r > D)
        McAdvance(&x, (v - (2.0 * D * D - a * a) / (2.0 * J)) / D, 0.0);
    McAdvance(&x, p / J, J);
    *dist = x.s;
    return true;
}

// The same for the fastest change from rest to (w, b), w >= 0. Run backward in time it is the
// change from (w, -b) to rest with the regimes' limits swapped (speeding up becomes braking): the
// same distance.
bool FromRestDistance(double w, double b, const McLimits& lim, double* dist)
{
    McLimits back = lim;
    std::swap(back.aMax, back.dMax);
    return ToRestDistance(w, -b, back, dist);
}

// A shallow turn whose ends both move toward each other (s, e: the ends' velocities and
// accelerations with the move's direction positive, dist the distance): true where the solver's
// plan is judged to break a regime. Where it dips, that plan is mostly the chain through its lowest
// velocity vp of changes bounded by direction (SignedChange), A toward the target and D away from
// it, which is the wrong way round while the velocity points away: with A < D the change from the
// start speeds up away at D, with D < A the change to the target brakes toward it at A. The plan
// breaks the rule where that change peaks beyond the smaller limit az and its velocity passes 0 on
// its ramp between az and 0 beyond the rule's allowances: vp lies below -az^2 / 2J (less the
// velocity tolerance) and below the velocity at which that change peaks at az. As the chain's
// distance rises with vp there, vp lies below the higher of the two where the chain through it
// still passes the target (measured on the corpus with A != D and seeded turning moves).
bool ShallowTurnBreaks(const McSva& s, const McSva& e, double dist, const McLimits& lim)
{
    const double A = lim.aMax, D = lim.dMax, J = lim.jMax;
    const double az = McMin(A, D) * kMcLimitFactor + 1e-9 * (A + D);
    const double below = -(az * az / (2.0 * J) + kMcTol * lim.vMax);
    const double peaked = (A < D ? s.v + s.a * s.a / (2.0 * J) : e.v + e.a * e.a / (2.0 * J)) - az * az / J;
    const double vp = McMin(below, peaked);
    McSegList from, to;
    double d1 = 0.0, d2 = 0.0;
    SignedChange(s.v, s.a, vp, 0.0, A, D, J, &from, &d1);
    SignedChange(vp, 0.0, e.v, e.a, A, D, J, &to, &d2);
    // The peak of the change in question (its first ramp's end), which lies at az or beyond by
    // construction where that change runs its expected course.
    const double peak = A < D ? -(s.a + from.seg[0].t * from.seg[0].val) : to.seg[0].t * to.seg[0].val;
    return d1 + d2 > dist && peak >= az * (1.0 - 1e-9);
}

// True where a move whose ends both move toward each other goes to the turning plan before the
// first solve: where the fastest changes from the start to rest and from rest to the target cover
// more than the distance between them, by more than a dip from rest to the smaller limit and back
// covers (2 az^3 / J^2), or, below that (a shallow turn), where the solver's plan would break a
// regime (ShallowTurnBreaks). Such moves mostly turn (not all: a plan faster than the two changes
// may keep its sign and cover less). Most moves end far short of passing the target: the closed
// forms of the two changes decide those. direct: the distance of the fastest change from the start
// to the target's velocity and acceleration (kMcNever without one).
bool TurnsBothToward(const McSva& S, const McSva& E, const McLimits& lim, double direct)
{
    const double dir = E.s > S.s ? 1.0 : -1.0;
    if (E.s == S.s || S.v * dir < 0.0 || E.v * dir < 0.0)
        return false;
    const McSva s{0.0, S.v * dir, S.a * dir}, e{0.0, E.v * dir, E.a * dir};
    const double dist = (E.s - S.s) * dir, posTol = kMcTol * lim.posRange;
    double c1 = 0.0, c2 = 0.0;
    if (ToRestDistance(s.v, s.a, lim, &c1) && FromRestDistance(e.v, e.a, lim, &c2) &&
        c1 + c2 - dist < posTol - 1e-9 * (c1 + c2 + std::fabs(S.s) + std::fabs(E.s)))
        return false;
    McSegList q;
    const double d1 = mcVelChangeTime(S.v, 0.0, S.a, 0.0, &lim, &q, nullptr);
    if (d1 == kMcNever)
        return false;
    const double d2 = mcVelChangeTime(0.0, E.v, 0.0, E.a, &lim, &q, nullptr);
    if (d2 == kMcNever)
        return false;
    const double az = McMin(lim.aMax, lim.dMax), dip = 2.0 * az * az * az / (lim.jMax * lim.jMax);
    const double over = (S.s + d1 + d2 - E.s) * dir;
    if (over > McMax(posTol, dip))
        return true;
    // A shallow turn whose direct change falls short of the target: the solver's plan mostly rises
    // through a peak velocity or dips without a chain's course and keeps its sign (81 of the 84
    // corpus moves whose first plan kept the rule where ShallowTurnBreaks alone held otherwise).
    return over > posTol && direct != kMcNever && dist < direct * dir && ShallowTurnBreaks(s, e, dist, lim);
}

// Long on purpose: one pass through the planner's numbered steps (input checks, the trivial
// cases, rest-to-rest, state-to-state, the fallbacks), kept in order so that each can be
// checked against its step. turn: a plan that breaks a regime may be replaced by a turning
// plan (whose own parts are planned without).
// shares (optional): what the plan of a part of a turning plan takes from the whole move's.
XRESULT PlanBody(const McSva& S, const McSva& E, const McLimits& lim, McSegList* out, bool turn,
                 const PartShares* shares)
{
    out->count = 0;
    out->seg[0] = McSeg{0.0, 0.0};
    const double V = lim.vMax, A = lim.aMax, D = lim.dMax;
    // Every input a finite number, and the jerk limit in force (callers plan without one
    // with mcPlanTrapezoid): a jerk or a period that is not positive gave plans that keep
    // none of the limits.
    if (!McFinite({S.s, S.v, S.a, E.s, E.v, E.a, lim.posRange, V, A, D, lim.jMax, lim.sample}) || !(A > 0.0) ||
        !(D > 0.0) || !(V >= 0.0) || !(lim.jMax > 0.0) || !(lim.sample > 0.0))
        return XR_MC_INVALID_PARAM;
    const double posTol = kMcTol * lim.posRange;
    if (std::fabs(S.s - E.s) < posTol && std::fabs(S.v - E.v) < kMcTol * V && std::fabs(S.a - E.a) < kMcTol * A) {
        out->count = 1;
        return XR_FALSE;
    }
    Breakpoints bp{out};
    McSegList P{};

    if (V == 0.0) {
        // Stop plan: brake from the present velocity with vMax at that speed, then rest.
        bp.Start(S.a);
        if (S.v != 0.0) {
            McLimits stop = lim;
            stop.vMax = std::fabs(S.v);
            if (mcVelChangeTime(S.v, 0.0, S.a, 0.0, &stop, &P, nullptr) == kMcNever)
                return XR_ASSERTION;
            bp.Phases(P, 0, P.count);
        }
        Append(out, kMcNever, 0.0);
        return XR_FALSE;
    }

    // A change of velocity alone ends at the target. Between two states of one velocity and
    // zero acceleration (rest to rest) it is empty and covers no distance: the target, not
    // within the position tolerance, is not reached that way.
    // A part of a turning plan has the acceleration at the turn at one end: never still.
    const bool still = S.v == E.v && S.a == 0.0 && E.a == 0.0;
    const McSegList* direct = shares != nullptr ? shares->phases : &P;
    double d = shares != nullptr ? shares->direct
               : still       ? kMcNever
                             : mcVelChangeTime(S.v, E.v, S.a, E.a, &lim, &P, nullptr);
    if (d != kMcNever && std::fabs(S.s + d - E.s) < posTol) {
        bp.Start(S.a);
        bp.Phases(*direct, 0, direct->count);
        return XR_OK;
    }
    // A cruise at +V or -V between two changes of velocity. With A != D also one whose first
    // change turns the velocity, or whose last change comes from the far side (a move that
    // must turn back, which the solver below would plan against a regime): where each change
    // runs straight to or from vc (the start's acceleration and the target's do not point
    // away from it), the plan keeps the regimes, cruises farther than a chain may stop short
    // of the target and lands on it exactly, no plan is shorter and the solver is not run: the
    // fastest change bounds the velocity toward vc of every plan at each instant from the
    // start, as the one from vc does before the target, and the cruise takes the rest at the
    // largest speed. A change that must first move away from vc (a target speeding up below V)
    // is no such bound: a lower peak may need no dip at all.
    CruiseChanges cruise[2];
    const double posSlack = kMcTol * lim.posRange / 2.0;
    for (const double vc : {V, -V}) {
        const bool fits = vc > 0.0 ? (S.v > -kMcTol * V && E.v > -kMcTol * V && S.s < E.s)
                                   : (S.v < kMcTol * V && E.v < kMcTol * V && S.s > E.s);
        if (fits) {
            if (shares != nullptr) {
                if (PartHasNoCruise(S, E, lim, vc, *shares))
                    continue;
                cruise[vc > 0.0 ? 0 : 1].Compute(S, E, lim, vc, &shares->cruise[vc > 0.0 ? 0 : 1],
                                                 shares->sameStart);
            }
            if (PlanCruise(S, E, lim, vc, out, &cruise[vc > 0.0 ? 0 : 1]))
                return XR_OK;
            continue;
        }
        // Toward the target only: the rare cruise away from it is left to the replacement,
        // which saves its two changes in every move that cruises the other way.
        const bool straight = vc * (E.s - S.s) > 0.0 && (vc - S.v) * S.a >= 0.0 && (E.v - vc) * E.a >= 0.0;
        McSegList turning{};
        double length = 0.0;
        if (turn && A != D && straight && PlanCruise(S, E, lim, vc, &turning, &cruise[vc > 0.0 ? 0 : 1], &length) &&
            length > posSlack && KeepsRegimes(S, E, turning, lim) && EndsExactly(S, E, turning, lim)) {
            *out = turning;
            return XR_OK;
        }
    }

    // A move with A != D whose velocity must pass 0 (an end's velocity points away from the
    // other end, or both ends move toward each other too fast to meet without turning): the
    // solver bounds accelerations by direction, its plan would break a regime and be replaced;
    // the turning plan of fastest changes alone (McTurnDirect.cpp) takes its place. Where both
    // ends move toward each other (and turn deeper than a dip to the smaller limit) the solver's
    // plan broke a regime in 1 260 of the 1 543 such moves of the corpus with A != D, and the
    // turning plan was never longer there than the planner's before, nor over seven million seeded
    // turning moves (measured; a shallow turn was once 2e-9 longer). A shallow turn goes there
    // where the solver's plan is judged to break a regime (after which the turning plan ran): 395
    // of the corpus's 418 such moves, and 6 whose first plan kept the rule, none planned
    // differently by 1e-9. The moves that plan leaves (and any it finds no plan for) go on below.
    const bool turnsBack = turn && shares == nullptr && A != D &&
                           (S.v * (E.s - S.s) < 0.0 || E.v * (E.s - S.s) < 0.0 ||
                            TurnsBothToward(S, E, lim, still ? 0.0 : d));
    if (turnsBack && TurnDirect(S, E, lim, out))
        return XR_OK;

    // General case: reduce both states into the solver's region, then solve between them.
    McLimits Lc = lim;
    const double vCap = Lc.vMax * kMcLimitFactor;
    if (S.v > vCap && E.v > vCap)
        Lc.vMax = McMax(S.v, E.v);
    else if (S.v < -vCap && E.v < -vCap)
        Lc.vMax = McMax(-S.v, -E.v);
    McSva S1 = S, E1 = E;
    McSegList R{};
    XRESULT r = mcReduceAcc(&S1, &Lc, &R);
    if (XIsError(r))
        return r;
    R.count = 5;
    r = mcReduceAccBackward(&E1, &Lc, &R);
    if (XIsError(r))
        return r;
    if (E1.s < S1.s) {
        // The solver bounds positive accelerations by aMax and negative ones by dMax.
        const double x = Lc.aMax;
        Lc.aMax = Lc.dMax;
        Lc.dMax = x;
    }
    // Case 8's roots of the first solve, which the solve at the smaller limit takes where its
    // states are the same (no clip of their accelerations).
    McCase8Roots roots8;
    // A start whose acceleration toward the target carries its velocity beyond V before a
    // ramp at full jerk brings it to zero (a start near rest accelerating hard, V low): the
    // solver plans from the state after that ramp (mcReduceAcc), above V, and brakes from
    // there; the turning plans may brake on the ramp itself, and such a plan is replaced (see
    // below). With the first plan kept as the best so far such starts plan shorter in about 1
    // of 19 (up to 95 %).
    auto overshoots = [&] {
        return S.a * (E.s - S.s) > 0.0 && std::fabs(S.v + S.a * std::fabs(S.a) / (2.0 * lim.jMax)) > V * kMcLimitFactor;
    };
    // A target speeding up beyond D < A (its ramp from D run wholly while it speeds up) whose
    // velocity points back toward the start: the plan passes the target and comes back, and the
    // solver's plan breaks the rule or holds the smaller limit while it moves away, so it is
    // always replaced. Where the start does not overshoot V, that plan was never shorter than
    // the replacement's others beyond rounding (1.9e-11 of the plan's time) over the corpus
    // with A != D and ten million seeded turning moves (measured): it is solved last, only
    // where the replacement finds no plan that keeps the rule.
    const bool solveLast = turn && shares == nullptr && D < A && E.a * E.v > 0.0 &&
                           std::fabs(E.a) > D * kMcLimitFactor && (E.s - S.s) * E.v < 0.0 &&
                           !ThroughTargetsRamp::Applies(E, lim) && !overshoots();
    // A target speeding up beyond D < A that no velocity change reaches, from a start whose
    // acceleration along the target's velocity is D at most: the replacement runs for every such
    // move, with the first plan as one of its candidates (a first plan that keeps the regimes was
    // seen up to 17 % longer than the best of the others). Its solve runs after the chains, cut
    // at their time: the solve with a cut finds every plan the solve without it finds below it.
    const bool solveLate = turn && shares == nullptr && A != D && ThroughTargetsRamp::NoChangeReaches(E, lim) &&
                           (E.v > 0.0 ? S.a : -S.a) <= D * kMcLimitFactor;
    r = solveLast || solveLate ? static_cast<XRESULT>(XR_MC_FAILURE)
        : shares != nullptr ? SolveReduced(S, S1, E1, R, Lc, bp, shares->within, shares->slack)
                            : SolveReduced(S, S1, E1, R, Lc, bp, kMcNever, 0.0, turn && A != D ? &roots8 : nullptr);
    // The solver bounds accelerations by their direction relative to the move, the axis by
    // whether they raise or lower the speed. The two agree while the velocity points toward
    // the target; where it points away (a start moving away, a move that passes its target
    // and comes back) braking may take the larger limit by direction, or speeding up away
    // from the target the deceleration limit. Such a plan is solved again with both bounds
    // at the smaller limit, which keeps every regime. Plans that keep their regimes, among
    // them every move whose velocity keeps its sign, stay as they are, but for those whose
    // acceleration reaches the smaller limit while the velocity points against the move
    // where the axis allows the larger one (a start moving away braked at A < D, a target
    // reached from beyond at D < A): the solver bounded them by direction, and the replacement
    // runs with the plan as one more candidate, which a shorter one must beat.
    const bool judged = turn && r > -100 && A != D;
    bool heldAway = false;
    const bool keeps = judged && KeepsRegimes(S, E, *out, lim, false, &heldAway);
    // A plan that breaks a regime turns: the turning plan of fastest changes first.
    if (judged && !keeps && shares == nullptr && !turnsBack && TurnDirect(S, E, lim, out))
        return XR_OK;
    // The same for a start that overshoots V (above).
    if (turn && (r == XR_MC_FAILURE || (judged && (!keeps || heldAway || overshoots())))) {
        // The replacement, also for a move the solver finds no profile for: the shortest of
        // the cruises at +-V between the fastest changes, the shortest chain of regime-bounded
        // velocity changes that keeps the regimes, the two turning plans and the solver's plan
        // with both bounds at the smaller limit; where none keeps them (a start braking beyond
        // A too close to velocity 0), the shortest that keeps them but for the start's ramp
        // back. Without one the first plan (or result) stands. The likely winners come first,
        // and a candidate's regime check runs only where it is shorter than the best so far.
        McSegList first = *out;
        // A plan was held where the first solve came late (without a first plan, no smaller-limit solve).
        bool firstCut = false;
        McSegList best[2]{}, cand{};
        double bestT[2] = {kMcNever, kMcNever};
        if (keeps) {
            best[0] = first;
            bestT[0] = first.seg[first.count - 1].t;
        }
        // Keeps cand where it is the shortest so far; true when it keeps the regimes outright.
        // Once a plan keeps them outright, one that keeps them only with the start's allowance
        // is never returned and is not checked.
        auto take = [&](bool ok) {
            if (!ok || cand.count < 1)
                return false;
            const double t = cand.seg[cand.count - 1].t;
            for (int k = 0; k < (bestT[0] < kMcNever ? 1 : 2); ++k)
                if (t < bestT[k] && KeepsRegimes(S, E, cand, lim, k == 1)) {
                    best[k] = cand;
                    bestT[k] = t;
                    return k == 0;
                }
            return false;
        };
        // A cruise at +V or -V between the fastest changes, also where the first change turns
        // the velocity: in a long move that turns back, the turning plans pass velocity 0 at
        // the smaller limit and the chains cruise nowhere; the fastest change passes it with
        // what its ramp has reached. Cheap, they come first. One toward the target that keeps
        // the regimes, cruises beyond the slack and lands exactly ends the search: the others
        // were never shorter over twenty million seeded turning moves and the corpus (a first
        // plan that keeps the regimes is the best so far, which the cruise must beat; a cruise
        // that runs away from the target first is no bound).
        bool cruised = false;
        auto cruiseAt = [&](double vc) {
            double length = 0.0;
            const bool ok = PlanCruise(S, E, lim, vc, &cand, &cruise[vc > 0.0 ? 0 : 1], &length);
            if (take(ok) && length > posSlack && vc * (E.s - S.s) > 0.0 && EndsExactly(S, E, cand, lim))
                cruised = true;
        };
        CutChains atCuts;
        // A target speeding up beyond D < A too slowly for its ramp from D to run while it speeds
        // up needs the allowance of its last ramp. From a start whose acceleration along the
        // target's velocity is D at most, every plan brakes beyond D after the last instant it
        // is at D (its acceleration rises from there to the target's at J at most, and gains
        // more velocity than the target has), and the chains into (w, +-D) before the target's
        // ramp from there (PlanToLastRamp) are searched for it. The search of the whole move's
        // chains is left out there: over the corpus with A != D and seven million seeded turning
        // moves it found no chain for such a target, and leaving it out changed no plan
        // (measured; about 10 000 of the 92 000 instructions such a move took).
        const bool needsAllowance = ThroughTargetsRamp::Applies(E, lim);
        const bool lastRampOnly = needsAllowance && (E.v > 0.0 ? S.a : -S.a) <= D * kMcLimitFactor;
        // Where no velocity change reaches the target, the cruises' changes to it and arrive-last
        // (whose last part is such a change) end at once: neither is computed.
        const bool noChange = needsAllowance && ThroughTargetsRamp::NoChangeReaches(E, lim);
        cruise[0].noChangeToTarget = cruise[1].noChangeToTarget = noChange;
        // Where arrive-last turns at acceleration 0 (a target speeding up gently), its changes are
        // those of the chain through velocity 0, which the chain search then keeps with their peaks.
        const double az = McMin(A, D);
        ZeroChain zero;
        const bool turnsAtZero = A != D && E.v != 0.0 && ArriveTurn(E, lim, az) == 0.0;
        // The change from the start to (+0, 0) where a chain into (w, +-D) computed it, which
        // ThroughTargetsRamp's chain family takes at its member 0.
        double firstAtZero = std::nan("");
        auto chain = [&] {
            const double J = lim.jMax;
            const double vCap = McMax(V, McMax(std::fabs(S.v + S.a * std::fabs(S.a) / (2.0 * J)),
                                               std::fabs(E.v - E.a * std::fabs(E.a) / (2.0 * J)))) *
                                kMcLimitFactor;
            Chain c;
            // Where only the chain into (w, D) runs, it computes the changes to +-V it needs.
            if (!lastRampOnly) {
                cruise[0].Compute(S, E, lim, V);
                cruise[1].Compute(S, E, lim, -V);
            }
            const double cap = McMax(vCap, McMax(std::fabs(S.v), std::fabs(E.v)));
            auto takeChain = [&] {
                if (c.total < bestT[0]) {
                    Breakpoints bp{&cand};
                    bp.Start(S.a);
                    bp.Phases(c.phases, 0, c.phases.count);
                    take(cand.count <= kPlanCap);
                }
            };
            // The plans into the target's last ramp from the braking limit shorten the plan
            // where no chain reaches the target and run there alone: beside a chain they gave
            // one plan shorter in six million seeded turning moves (by 6e-7) and none in the
            // corpus, at about 40 000 instructions a move.
            // A target speeding up beyond D < A whose ramp from D runs wholly while it speeds up:
            // the start's ramp family is searched only from a braking start that moves away from
            // the target or whose target's velocity points back toward it. Elsewhere it gave no
            // plan: left out there, every plan stayed the same to the bit over the corpus with
            // A != D and fifteen million seeded turning moves (measured; about 800 of the 31 600
            // instructions such a move took).
            const bool startRamps = !(D < A && E.a * E.v > 0.0 && std::fabs(E.a) > D * kMcLimitFactor &&
                                      !needsAllowance &&
                                      (S.v * S.a >= 0.0 || ((E.s - S.s) * E.v > 0.0 && S.v * (E.s - S.s) >= 0.0)));
            if (!lastRampOnly &&
                PlanByChanges(S, E, lim, cap, cruise, d, &c, true, direct, &atCuts, turnsAtZero ? &zero : nullptr,
                              !noChange, nullptr, nullptr, startRamps)) {
                takeChain();
                // A phase far shorter than the chain: a solver's plan that leaves it out may
                // end shorter within the position tolerance (seen 2e-6), and the search goes on.
                for (int k = 0; k < c.phases.count; ++k)
                    if (c.phases.seg[k].t > 0.0 && c.phases.seg[k].t < 1e-4 * c.total)
                        return false;
                return bestT[0] <= c.total;
            }
            if (D < A && E.a * E.v > 0.0 && std::fabs(E.a) > D)
                for (const double y : {D, -D}) {
                    // Taken along the target's acceleration: a chain into (w, -D) whose change
                    // dips to -D or beyond is, with the ramp on from -D, the fastest change to
                    // (w, D) from its peak, a chain into (w, D); only those that first rise give
                    // other plans. Where only these chains run they gave none shorter over the
                    // corpus with A != D and seven million seeded turning moves (plans differing
                    // by rounding only): left out there (measured).
                    if (y * E.a < 0.0 && lastRampOnly)
                        continue;
                    double d0 = std::nan("");
                    if (PlanToLastRamp(S, E, lim, cap, y, cruise, &c, &d0))
                        takeChain();
                    if (d0 == d0)
                        firstAtZero = d0;
                }
            return false;
        };
        TurnChanges turns;
        turns.zero = &zero;
        // The first solve inside the replacement, cut at `cut` (kMcNever: none): its plan becomes
        // the first plan, and the best so far where it is shorter and keeps the rule outright. A
        // cut solve finds exactly the plans the solve without it finds below the cut.
        auto solveFirst = [&](double cut) {
            Breakpoints bc{&cand};
            r = SolveReduced(S, S1, E1, R, Lc, bc, cut, cut < kMcNever ? 1e-9 * cut : 0.0, &roots8);
            if (r > -100) {
                first = cand;
                const double t = cand.seg[cand.count - 1].t;
                if (t < bestT[0] && KeepsRegimes(S, E, cand, lim)) {
                    best[0] = cand;
                    bestT[0] = t;
                }
            }
        };
        auto smaller = [&] {
            McLimits Lm = Lc;
            Lm.aMax = Lm.dMax = McMin(Lc.aMax, Lc.dMax);
            Breakpoints bc{&cand};
            take(SolveReduced(S, S1, E1, R, Lm, bc, bestT[0], 1e-9 * bestT[0], &roots8) > -100);
        };
        if (A == D) {
            // Only a move the solver finds no profile for: every candidate, in the order that
            // decides between plans of one duration as before.
            smaller();
            take(BrakeFirst(S, E, lim, az, &cand, cruise, bestT[0], &turns));
            take(ArriveLast(S, E, lim, az, &cand, cruise, bestT[0], &turns));
            chain();
            cruiseAt(V);
            cruiseAt(-V);
        } else {
            // Where no change reaches the target neither cruise does (its change to the target).
            if (!noChange) {
                cruiseAt(V);
                cruiseAt(-V);
            }
            // A chain held as the best where no other plan can be shorter ends the search.
            if (!cruised && !(chain() && ChainsAreShortest(S, E, lim, bestT[0], &atCuts))) {
                // Where only the chains into (w, +-D) ran, brake-first (the turn at velocity 0 and
                // D, then the solver's plan to the target) found nothing they had not: over the
                // corpus with A != D and seven million seeded turning moves it was never shorter
                // by more than rounding (1.4e-12 of the plan's time); left out there (measured).
                // A target speeding up beyond D < A whose ramp from D runs wholly while it speeds
                // up, with a plan that keeps the rule held: the solve at the smaller limit and
                // arrive-last are left out, and brake-first runs only from a start braking at D or
                // beyond where the start moves toward the target: along the target's velocity (the
                // plan turns twice), or against it with its fastest turn not short of the target.
                // That no plan gets longer rests on measurement: over the corpus with A != D and
                // seven million seeded turning moves the plans left out were at most 6e-11 shorter
                // than the one kept, but for five, each from a start braking at D (brake-first
                // 0.95 % and 0.079 %; arrive-last 3e-8, plans ending off the target within the
                // position tolerance, which the planner reaches from where they end in no more
                // time); 21 100 of the 58 700 instructions such a move took.
                const bool rampWhileFaster = !needsAllowance && D < A && E.a * E.v > 0.0 &&
                                             std::fabs(E.a) > D * kMcLimitFactor;
                auto held = [&] { return rampWhileFaster && bestT[0] < kMcNever; };
                const bool brakingAtD = S.v * S.a < 0.0 && std::fabs(S.a) >= D / kMcLimitFactor;
                const double along = E.v > 0.0 ? 1.0 : -1.0;
                const bool toward = (S.v * along > 0.0) != ((E.s - S.s) * along < 0.0);
                auto turnsShort = [&] {
                    if (!(S.v * along < 0.0))
                        return false;
                    turns.At(McMin(az, TurnCap(lim)) * along);
                    const double d = turns.To(S, lim);
                    return d != kMcNever && (E.s - S.s - d) * along < 0.0;
                };
                // The first plan where it is shorter than the best so far; a cut solve finds exactly
                // the plans the solve without it finds below the cut. It is a candidate only where
                // it keeps the regimes outright, as where it is judged first. With a plan held it
                // runs only from a start braking (velocity and acceleration of opposite signs):
                // from any other start neither it nor the smaller-limit solve (run where the first
                // plan is shorter than the best) gave a plan shorter than the best of the others
                // by 1e-9 over the corpus with A != D and 20 million seeded turning moves
                // (measured; 6 300 of the 49 600 instructions such a move took).
                if (solveLate)
                    firstCut = bestT[0] < kMcNever;
                if (solveLate && (S.v * S.a < 0.0 || !firstCut))
                    solveFirst(bestT[0]);
                if (!lastRampOnly && !(held() && (!brakingAtD || !toward || turnsShort())))
                    take(BrakeFirst(S, E, lim, az, &cand, cruise, bestT[0], &turns));
                if (!noChange && !held())
                    take(ArriveLast(S, E, lim, az, &cand, cruise, bestT[0], &turns));
                // No plan that keeps the rule so far: the solver's, as the first plan.
                if (solveLast && !(bestT[0] < kMcNever))
                    solveFirst(kMcNever);
                // The solver's plan with both bounds at the smaller limit is never shorter than
                // the first plan, solved between the same states with bounds as large or larger.
                if (!held() && (first.count < 1 ? !firstCut : first.seg[first.count - 1].t < bestT[0]))
                    smaller();
            }
            if (needsAllowance) {
                ThroughTargetsRamp through(S, E, lim);
                through.ShareAtZero(firstAtZero);
                through.Run(bestT[0], [&](const McSegList& phases, double t) {
                    if (!(t < bestT[0]))
                        return;
                    Breakpoints bc{&cand};
                    bc.Start(S.a);
                    bc.Phases(phases, 0, phases.count);
                    if (cand.count <= kPlanCap && KeepsRegimes(S, E, cand, lim)) {
                        best[0] = cand;
                        bestT[0] = cand.seg[cand.count - 1].t;
                    }
                });
            }
        }
        *out = bestT[0] < kMcNever ? best[0] : bestT[1] < kMcNever ? best[1] : first;
        if (bestT[1] < kMcNever || bestT[0] < kMcNever)
            r = XR_OK;
    }
    return r;
}

}  // namespace
