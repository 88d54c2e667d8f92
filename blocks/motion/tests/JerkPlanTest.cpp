// Jerk-limited point-to-point planner: the known plans, the reduction of states beyond the
// limits, invariants over seeded corpora, the time-optimality of rest-to-rest moves against
// the closed-form minimum and of moves between general states against the closed-form peer
// planner (PeerPlanner.h) where acceleration and deceleration limits differ, and the refusal of numbers that are not finite by every planner
// entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "PeerPlanner.h"
#include "PlanCheck.h"
#include "planner/McPeakRoots.h"
#include "planner/McPlanner.h"
#include "planner/McSolver.h"
#include "planner/McTurnDirect.h"

namespace {

using plancheck::Lim;
using plancheck::Rng;
using plancheck::State;

struct PlanCase {
    const char* name;
    McSva s, e;
    McLimits lim;
    XRESULT result;
    std::vector<McSeg> out;  // empty: only checked by integration
    bool prefix = false;  // out is the beginning of the plan
};

TEST(PlanJerkLimited, KnownPlans)
{
    const PlanCase cases[] = {
        {"rest to rest over 10 (cruise)", {0, 0, 0}, {10, 0, 0}, Lim(1, 1, 1, 10), 0,
         {{0, 0}, {0.1, 1}, {1.0, 1}, {1.1, 0}, {10.0, 0}, {10.1, -1}, {11.0, -1}, {11.1, 0}}},
        {"its mirror image", {0, 0, 0}, {-10, 0, 0}, Lim(1, 1, 1, 10), 0,
         {{0, 0}, {0.1, -1}, {1.0, -1}, {1.1, 0}, {10.0, 0}, {10.1, 1}, {11.0, 1}, {11.1, 0}}},
        // Braking from 1 with A = D = 1, J = 10 covers 0.55: the velocity change alone.
        {"braking distance", {0, 1, 0}, {0.55, 0, 0}, Lim(1, 1, 1, 10), 0,
         {{0, 0}, {0.1, -1}, {1.0, -1}, {1.1, 0}}},
        {"nothing to move", {1, 0.5, 0.2}, {1 + 5e-5, 0.5 + 5e-7, 0.2 + 5e-7}, Lim(1, 1, 1, 10), XR_FALSE, {{0, 0}}},
        {"stop plan while moving", {0, 1, 0}, {5, 0, 0}, Lim(0, 2, 2, 10), XR_FALSE,
         {{0, 0}, {0.2, -2}, {0.5, -2}, {0.7, 0}, {DBL_MAX, 0}}},
        {"stop plan at rest", {0, 0, 0.5}, {5, 0, 0}, Lim(0, 2, 2, 10), XR_FALSE, {{0, 0.5}, {DBL_MAX, 0}}},
        {"A not positive", {0, 0, 0}, {1, 0, 0}, Lim(1, 0, 1, 10), XR_MC_INVALID_PARAM, {}},
        {"V negative", {0, 0, 0}, {1, 0, 0}, Lim(-1, 1, 1, 10), XR_MC_INVALID_PARAM, {}},
        // Start above V in a move too short for a cruise: the forward reduction ramps to -D
        // in 0.1 and holds it 0.45 until the velocity is V; the solver's phases follow.
        {"start above V", {0, 1.5, 0}, {1.0, 0, 0}, Lim(1, 1, 1, 10), 0, {{0, 0}, {0.1, -1}, {0.55, -1}}, true},
        {"start above V with room for a cruise", {0, 1.5, 0}, {10, 0, 0}, Lim(1, 1, 1, 10), 0,
         {{0, 0}, {0.1, -1}, {0.5, -1}, {0.6, 0}, {9.3, 0}, {9.4, -1}, {10.3, -1}, {10.4, 0}}},
        // Both above V: the limits are raised to the larger, neither state is reduced.
        {"both velocities above V", {0, 1.5, 0}, {1.0, 1.4, 0}, Lim(1, 1, 1, 10), 0, {}},
        {"non-zero target acceleration", {0, 0, 0}, {0.3, 0.2, 0.5}, Lim(1, 1, 1, 10), 0, {}},
        {"short rest to rest (solver, case 3)", {0, 0, 0}, {0.05, 0, 0}, Lim(1, 1, 1, 10), 0,
         {{0, 0}, {0.1, 1}, {0.1791287847, 1}, {0.2791287847, 0}, {0.3791287847, -1}, {0.4582575695, -1},
          {0.5582575695, 0}}},
        {"negative move, asymmetric limits", {0, 0, 0}, {-0.3, 0, 0}, Lim(1, 1, 3, 10), 0, {}},
        // The solver once answered with a change of velocity that ends 3.66e-4 short.
        {"solver candidate checked at its end", {0, -0.19178, -0.06755}, {-0.004744, -0.186257, -0.136358},
         Lim(0.2389, 0.2509, 0.2509, 99.43), 0, {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        McSegList out{};
        out.count = 3;
        const McSva s = c.s, e = c.e;
        const McLimits lim = c.lim;
        EXPECT_EQ(mcPlanJerkLimited(&s, &e, &lim, &out), c.result) << plancheck::ListText(out);
        // The caller's records are not changed.
        EXPECT_EQ(0, memcmp(&s, &c.s, sizeof s));
        EXPECT_EQ(0, memcmp(&e, &c.e, sizeof e));
        EXPECT_EQ(0, memcmp(&lim, &c.lim, sizeof lim));
        if (c.result < -99) {
            EXPECT_EQ(out.count, 0);
            continue;
        }
        if (!c.out.empty()) {
            if (c.prefix) {
                ASSERT_GE(out.count, static_cast<int>(c.out.size())) << plancheck::ListText(out);
            } else {
                ASSERT_EQ(out.count, static_cast<int>(c.out.size())) << plancheck::ListText(out);
            }
            for (size_t k = 0; k < c.out.size(); ++k) {
                EXPECT_NEAR(out.seg[k].t, c.out[k].t, 1e-9) << k;
                EXPECT_NEAR(out.seg[k].val, c.out[k].val, 1e-9) << k;
            }
        }
        if (c.result == XR_OK) {
            const State end = plancheck::RunBreakpoints(out, c.s.s, c.s.v);
            EXPECT_NEAR(end.s, c.e.s, 1e-6 * lim.posRange) << plancheck::ListText(out);
            EXPECT_NEAR(end.v, c.e.v, 1e-6 * lim.vMax) << plancheck::ListText(out);
            EXPECT_NEAR(out.seg[out.count - 1].val, c.e.a, 1e-6 * lim.aMax) << plancheck::ListText(out);
        }
    }
}

// The invariant of a plan with result 0: integrated exactly (piecewise-linear acceleration,
// closed form per segment), it ends within 1e-6 of posRange at the target position, within
// 1e-6 of vMax at its velocity and within 1e-6 of aMax at its acceleration; and everywhere
// |j| <= J, |a| <= max(A, |a0|) and |v| <= max(V, |v0|) + a0^2 / (2J), each times 1.000001,
// where A is the larger of aMax and dMax. The speed of a segment peaks at its ends or where
// its acceleration passes zero, its acceleration at its ends. A segment's jerk is tested
// with its breakpoints free to move by one rounding unit each: a phase a few rounding units
// long (what is left of a zero-length phase after rounding) has no jerk that its stored
// values could tell. Returns what is broken, empty when nothing is.
std::string PlanViolation(const McSva& S, const McSva& E, const McLimits& lim, const McSegList& out)
{
    const double f = kMcLimitFactor, J = lim.jMax;
    const double aCap = std::fmax(std::fmax(lim.aMax, lim.dMax), std::fabs(S.a)) * f;
    const double vCap = (std::fmax(lim.vMax, std::fabs(S.v)) + S.a * S.a / (2 * J)) * f;
    std::ostringstream why;
    why.precision(17);
    if (out.count < 1 || out.count > kMcSegCap || out.seg[0].t != 0.0 || out.seg[0].val != S.a)
        return "malformed list " + plancheck::ListText(out);
    long double s = S.s, v = S.v;
    for (int k = 0; k < out.count; ++k) {
        const McSeg& p = out.seg[k];
        if (!std::isfinite(p.t) || !std::isfinite(p.val) || (k > 0 && p.t < out.seg[k - 1].t))
            return "breakpoint " + std::to_string(k) + " " + plancheck::ListText(out);
        if (std::fabs(p.val) > aCap)
            why << "acceleration " << p.val << " at " << p.t << "; ";
        if (k + 1 == out.count)
            break;
        const McSeg& q = out.seg[k + 1];
        const long double dt = static_cast<long double>(q.t) - p.t;
        if (!(dt > 0))
            continue;
        const long double a = p.val, j = (static_cast<long double>(q.val) - p.val) / dt;
        auto ulp = [](double x) { return std::nextafter(std::fabs(x), INFINITY) - std::fabs(x); };
        if (std::fabs(q.val - p.val) - ulp(p.val) - ulp(q.val) > J * f * (q.t - p.t + ulp(p.t) + ulp(q.t)))
            why << "jerk " << static_cast<double>(j) << " after " << p.t << "; ";
        const long double tz = j != 0 ? -a / j : -1;
        const long double vz = v + a * tz / 2;  // the speed where the acceleration is zero
        s += v * dt + a * dt * dt / 2 + j * dt * dt * dt / 6;
        v += a * dt + j * dt * dt / 2;
        const double top = std::fmax(std::fabs(static_cast<double>(v)),
                                     tz > 0 && tz < dt ? std::fabs(static_cast<double>(vz)) : 0.0);
        if (top > vCap)
            why << "speed " << top << " after " << p.t << "; ";
    }
    if (std::fabs(static_cast<double>(s) - E.s) > kMcTol * lim.posRange)
        why << "end position " << static_cast<double>(s) << "; ";
    if (std::fabs(static_cast<double>(v) - E.v) > kMcTol * lim.vMax)
        why << "end velocity " << static_cast<double>(v) << "; ";
    if (std::fabs(out.seg[out.count - 1].val - E.a) > kMcTol * lim.aMax)
        why << "end acceleration " << out.seg[out.count - 1].val << "; ";
    if (why.tellp() == 0)
        return std::string();
    return why.str() + plancheck::ListText(out);
}

// Starts above V in the regime V + w <= D^2/2J (w = min(A^2/2J, V)), where the reduction
// ends at V with the deceleration sqrt(2J (V + w)). Each row once held a phase of negative
// duration: a hold at -D of -0.73 s for the first (the plan ran at 3 J, reached -2.2 V and
// ended 15.2 from its target); a negative hold at -D or a negative fall for the last two,
// decelerating starts whose own ramp to zero acceleration ends just beyond -V (within the
// 1.000001 that still reduces them in their own direction). The reduction has no negative
// phase, runs at +-J and ends at +-V in an admissible state; the plans from the first two
// starts keep the invariant of every plan.
TEST(PlanJerkLimited, StartsAboveVReduceWithoutNegativePhases)
{
    struct Row {
        const char* name;
        McSva s;
        McLimits lim;
        bool plan;
    } rows[] = {
        {"accelerating outward", {0, 0.64, 2.5}, Lim(0.37, 2.5, 2.5, 1.1), true},
        {"accelerating outward, mirrored", {0, -0.64, -2.5}, Lim(0.37, 2.5, 2.5, 1.1), true},
        {"decelerating beyond D", {0, 4.1199995, -3.2}, Lim(1, 2, 3, 1), false},
        {"decelerating within D", {0, 2.1249995, -2.5}, Lim(1, 2, 3, 1), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const double V = r.lim.vMax, D = r.lim.dMax, J = r.lim.jMax;
        McSva st = r.s;
        McSegList R{};
        EXPECT_EQ(mcReduceAcc(&st, &r.lim, &R), XR_OK);
        ASSERT_GE(R.count, 1);
        for (int k = 0; k < R.count; ++k) {
            EXPECT_GE(R.seg[k].t, 0.0) << plancheck::ListText(R);
            EXPECT_TRUE(R.seg[k].val == 0.0 || std::fabs(R.seg[k].val) == J) << plancheck::ListText(R);
        }
        EXPECT_NEAR(std::fabs(st.v), V, 1e-9 * V);
        EXPECT_LE(std::fabs(st.a), D * kMcLimitFactor);
        EXPECT_LE(std::fabs(st.v + st.a * std::fabs(st.a) / (2 * J)), V * kMcLimitFactor);
        if (!r.plan)
            continue;
        for (const McSva& e : {McSva{0, 0, 0}, McSva{-40, 0, 0}, McSva{40, 0, 0}}) {
            SCOPED_TRACE(e.s);
            McSegList out{};
            ASSERT_EQ(mcPlanJerkLimited(&r.s, &e, &r.lim, &out), XR_OK);
            EXPECT_EQ(PlanViolation(r.s, e, r.lim, out), "");
        }
    }
}

// Checks a plan of mcPlanJerkLimited: at most 14 breakpoints from (0, start acceleration),
// non-decreasing finite times; the end state reached; the jerk of every segment within J;
// and at every sampled instant the acceleration within the limit of its regime (A while the speed rises, D
// while it falls) and the speed within V, each widened to what a start or target beyond the
// limits holds (the reductions bring them back at full jerk).
struct PlanStats {
    int plans = 0;
    std::map<int, int> results;
    double worstS = 0, worstV = 0, worstA = 0;
};

void CheckPlan(const McSva& S, const McSva& E, const McLimits& lim, PlanStats& stats)
{
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << "start (" << S.s << ", " << S.v << ", " << S.a
                                    << ") target (" << E.s << ", " << E.v << ", " << E.a << ") V " << lim.vMax
                                    << " A " << lim.aMax << " D " << lim.dMax << " J " << lim.jMax);
    McSegList out{};
    const XRESULT r = mcPlanJerkLimited(&S, &E, &lim, &out);
    ++stats.results[r];
    if (r < -99) {
        EXPECT_TRUE(r == XR_MC_OUT_OF_RANGE || r == XR_MC_FAILURE) << r;
        EXPECT_EQ(out.count, 0);
        return;
    }
    ++stats.plans;
    const double V = lim.vMax, A = lim.aMax, D = lim.dMax, J = lim.jMax;
    ASSERT_GE(out.count, 1);
    ASSERT_LE(out.count, 14) << plancheck::ListText(out);
    EXPECT_EQ(out.seg[0].t, 0.0);
    EXPECT_EQ(out.seg[0].val, r == XR_FALSE ? 0.0 : S.a);
    auto ulp = [](double x) { return std::nextafter(std::fabs(x), INFINITY) - std::fabs(x); };
    for (int k = 0; k < out.count; ++k) {
        ASSERT_TRUE(std::isfinite(out.seg[k].t) && std::isfinite(out.seg[k].val)) << plancheck::ListText(out);
        if (k > 0) {
            ASSERT_LE(out.seg[k - 1].t, out.seg[k].t) << plancheck::ListText(out);
            // The jerk of a segment with its breakpoints free to move by one rounding unit
            // each (as in PlanViolation): a phase of 1e-17 s left of a zero-length one has no
            // jerk its stored values could tell.
            const McSeg &p = out.seg[k - 1], &q = out.seg[k];
            if (q.t != DBL_MAX) {
                EXPECT_LE(std::fabs(q.val - p.val) - ulp(p.val) - ulp(q.val),
                          lim.jMax * kMcLimitFactor * (q.t - p.t + ulp(p.t) + ulp(q.t)))
                    << k << " " << plancheck::ListText(out);
            }
        }
    }
    if (r == XR_FALSE)
        return;
    const double T = out.seg[out.count - 1].t;
    // Speed bound: V, or the speed the start or target state reaches when its acceleration
    // is brought to zero at full jerk.
    const double vS = std::fmax(std::fabs(S.v), std::fabs(S.v + S.a * std::fabs(S.a) / (2 * J)));
    const double vE = std::fmax(std::fabs(E.v), std::fabs(E.v - E.a * std::fabs(E.a) / (2 * J)));
    const double vCap = std::fmax(V, std::fmax(vS, vE)) * kMcLimitFactor + 1e-9;
    const double aOut = std::fmax(std::fabs(S.a), std::fabs(E.a));
    // Every move, also one whose velocity changes its sign, is held to A while the speed
    // rises and D while it falls, as the axis supervises it (a move that reversed was held
    // to the larger of the two, and the axis stopped it).
    const State end = plancheck::RunBreakpoints(out, S.s, S.v, [&](const State& y, double) {
        EXPECT_LE(std::fabs(y.v), vCap) << plancheck::ListText(out);
        const double L = std::fabs(y.v) < 1e-9 ? std::fmax(A, D) : (y.a * y.v > 0 ? A : D);
        EXPECT_LE(std::fabs(y.a), std::fmax(L * kMcLimitFactor, aOut) + 1e-9) << plancheck::ListText(out);
    });
    // The end state: positions within 1e-6 of the range, velocities within 1e-6 of V,
    // accelerations within 1e-6 of A.
    const double ds = std::fabs(end.s - E.s) / lim.posRange, dv = std::fabs(end.v - E.v) / V,
                 da = std::fabs(out.seg[out.count - 1].val - E.a) / A;
    stats.worstS = std::fmax(stats.worstS, ds);
    stats.worstV = std::fmax(stats.worstV, dv);
    stats.worstA = std::fmax(stats.worstA, da);
    EXPECT_LE(ds, 1e-6) << T << " " << plancheck::ListText(out);
    EXPECT_LE(dv, 1e-6) << plancheck::ListText(out);
    EXPECT_LE(da, 1e-6) << plancheck::ListText(out);
}

// A random state within the limits: acceleration within its regime, and its velocity,
// with the acceleration brought to zero at full jerk, within V.
McSva Admissible(Rng& rng, double s, const McLimits& lim)
{
    const double V = lim.vMax, J = lim.jMax;
    for (;;) {
        McSva x{s, rng.Coin(0.2) ? 0.0 : rng.U(-V, V), 0.0};
        if (rng.Coin(0.5)) {
            const double a = rng.U(-1, 1) * (rng.Coin() ? lim.aMax : lim.dMax);
            x.a = a;
        }
        const double L = x.a * x.v >= 0 ? lim.aMax : lim.dMax;
        if (std::fabs(x.a) <= L && std::fabs(x.v + x.a * std::fabs(x.a) / (2 * J)) <= V * 0.999)
            return x;
    }
}

TEST(PlanJerkLimited, InvariantsOverSeededCorpus)
{
    PlanStats stats;
    int n = 0;
    for (uint64_t seed : {31u, 32u, 33u, 34u, 35u, 36u}) {
        Rng rng(seed);
        for (int i = 0; i < 2000; ++i, ++n) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << i);
            const double V = rng.U(0.3, 3), A = rng.U(0.3, 4), D = rng.U(0.3, 4), J = rng.U(2, 80);
            const McLimits lim = Lim(V, A, D, J, 0.001);
            const double dist = rng.Coin(0.3) ? rng.U(-0.5, 0.5) : rng.U(-20, 20);
            McSva S = Admissible(rng, 0.0, lim);
            McSva E = Admissible(rng, dist, lim);
            // Some starts beyond the limits: above V, or accelerating beyond aMax.
            if (rng.Coin(0.1))
                S.v = (rng.Coin() ? 1 : -1) * V * rng.U(1.0, 1.6);
            else if (rng.Coin(0.05))
                S.a = (S.v >= 0 ? 1 : -1) * A * rng.U(1.0, 1.5);
            if (rng.Coin(0.2))
                E.a = 0.0;
            CheckPlan(S, E, lim, stats);
            if (HasFailure())
                return;
        }
    }
    printf("%d moves, %d plans; results:", n, stats.plans);
    for (const auto& [r, c] : stats.results)
        printf(" %d: %d", r, c);
    printf("\nworst end error (relative): s %.3g v %.3g a %.3g\n", stats.worstS, stats.worstV, stats.worstA);
    EXPECT_GE(n, 10000);
    // Every move plans (9 were refused with -720, as above).
    EXPECT_EQ(stats.plans, n);
}

// A target state within the limits: its acceleration within its regime, and its velocity,
// traced back to zero acceleration at full jerk, within V. Backward in time such a state is
// an admissible start with aMax and dMax exchanged.
McSva AdmissibleTarget(Rng& rng, double s, const McLimits& lim)
{
    McLimits back = lim;
    std::swap(back.aMax, back.dMax);
    const McSva x = Admissible(rng, s, back);
    return McSva{x.s, x.v, -x.a};
}

// The invariant of every plan (PlanViolation) over seeded moves of four kinds, each at
// periods of 1, 10 and 20 ms, with J / A drawn up to 1e6 (ramps down to a microsecond):
// rest to rest; admissible states to a target at rest; admissible states to a target with a
// velocity and an acceleration; starts above V (up to twice V, the acceleration within the
// limits pointing either way) to admissible targets. Every move plans.
TEST(PlanJerkLimited, EveryPlanReachesItsTargetWithinTheLimits)
{
    const char* const kinds[] = {"rest to rest", "to rest", "to a moving target", "start above V"};
    const double periods[] = {0.001, 0.01, 0.02};
    constexpr int kMoves = 21000;
    std::map<int, int> results[4];
    int plans = 0, longest = 0;
    Rng rng(68);
    for (int i = 0; i < kMoves; ++i) {
        const int kind = i % 4;
        const double V = rng.U(0.2, 3), A = rng.U(0.2, 4), D = rng.Coin() ? A : rng.U(0.2, 4);
        const double J = std::fmax(A, D) * std::pow(10.0, rng.U(0, 6));
        const McLimits lim = Lim(V, A, D, J, periods[(i / 4) % 3]);
        const double dist = rng.Coin(0.3) ? rng.U(-0.5, 0.5) : rng.U(-20, 20);
        McSva S{0, 0, 0}, E{dist, 0, 0};
        if (kind != 0)
            S = Admissible(rng, 0.0, lim);
        if (kind >= 2)
            E = AdmissibleTarget(rng, dist, lim);
        if (kind == 3) {
            S.v = (rng.Coin() ? V : -V) * rng.U(1.0, 2.0);
            S.a = rng.U(-1, 1) * std::fmax(A, D);
        }
        auto move = [&] {
            return testing::Message() << std::setprecision(17) << kinds[kind] << ", move " << i << ": start ("
                                      << S.s << ", " << S.v << ", " << S.a << ") target (" << E.s << ", " << E.v
                                      << ", " << E.a << ") V " << V << " A " << A << " D " << D << " J " << J
                                      << " Ts " << lim.sample << ": ";
        };
        McSegList out{};
        const XRESULT r = mcPlanJerkLimited(&S, &E, &lim, &out);
        ++results[kind][r];
        if (r != XR_OK) {
            ASSERT_TRUE(kind != 0 && (r == XR_MC_OUT_OF_RANGE || r == XR_MC_FAILURE)) << move() << r;
            continue;
        }
        ++plans;
        longest = std::max(longest, static_cast<int>(out.count));
        const std::string why = PlanViolation(S, E, lim, out);
        ASSERT_TRUE(why.empty()) << move() << why;
    }
    for (int k = 0; k < 4; ++k) {
        printf("%s:", kinds[k]);
        for (const auto& [r, c] : results[k])
            printf(" %d: %d", r, c);
        printf("\n");
    }
    printf("longest plan: %d breakpoints\n", longest);
    // Every move plans: 7 were refused with -720 by the solver's case-3 interval and its
    // velocity test at a target accelerating away from the move.
    EXPECT_EQ(plans, kMoves);
    EXPECT_LE(longest, 14);
}

// Minimum time of a rest-to-rest move over d > 0, in closed form: speeding up to a peak
// velocity u takes Ta(u) = u/A + A/J when A is reached (u >= A^2/J), else 2 sqrt(u/J), and
// covers u Ta(u) / 2; slowing down likewise with D. The time d/u + (Ta(u) + Td(u))/2 falls
// as u rises, so the minimum cruises at V when the ramps fit, else takes the largest u
// whose ramps cover exactly d (found by bisection; the distance grows with u).
double RestToRestMinimum(double d, double V, double A, double D, double J)
{
    auto ramp = [J](double u, double L) { return u >= L * L / J ? u / L + L / J : 2.0 * std::sqrt(u / J); };
    auto span = [&](double u) { return u * (ramp(u, A) + ramp(u, D)) / 2.0; };
    if (span(V) <= d)
        return ramp(V, A) + ramp(V, D) + (d - span(V)) / V;
    double lo = 0.0, hi = V;
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2.0;
        (span(mid) < d ? lo : hi) = mid;
    }
    return ramp(lo, A) + ramp(lo, D);
}

// A rest-to-rest move takes the minimum time its limits allow (within the accuracy of the
// root finder), in both directions and whichever step plans it (a cruise between two
// velocity changes, or the solver's cases 1, 3, 4, 7 and 8).
TEST(PlanJerkLimited, RestToRestIsTimeOptimal)
{
    Rng rng(909);
    double worst = 0.0;
    for (int i = 0; i < 4000; ++i) {
        const double V = rng.U(0.2, 3), A = rng.U(0.2, 4), D = rng.U(0.2, 4), J = rng.U(1, 100);
        const double d = rng.Coin(0.5) ? rng.U(0.001, 0.5) : rng.U(0.5, 30);
        const double sign = rng.Coin() ? 1.0 : -1.0;
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "d " << sign * d << " V " << V << " A " << A
                                        << " D " << D << " J " << J);
        McLimits lim = Lim(V, A, D, J, 0.001);
        lim.posRange = 1.0;
        const McSva S{0, 0, 0}, E{sign * d, 0, 0};
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
        const double T = out.seg[out.count - 1].t;
        const double Tmin = RestToRestMinimum(d, V, A, D, J);
        worst = std::fmax(worst, std::fabs(T - Tmin) / Tmin);
        EXPECT_NEAR(T, Tmin, 1e-7 * Tmin) << plancheck::ListText(out);
    }
    printf("largest relative difference from the minimum: %.3g\n", worst);
}

// A solver phase shorter than sample / 100 is written as 0 in the solver's list; the plan
// still ends in the target state: it takes the solver's durations as computed (here a last
// phase of 5.4 us, which would otherwise leave the end acceleration 2.7e-4 short).
TEST(PlanJerkLimited, ShortSolverPhaseKeepsTheEndState)
{
    McLimits lim = Lim(2.3893649349316508, 1.1275928357708684, 3.5942725660399772, 50.09314363610946);
    const McSva S{0, 1.1860102033361231, 0}, E{0.12242718931004637, 0, 1.1273245515522672};
    McSegList sol{};
    McCaseResult exact{};
    ASSERT_EQ(mcSolveStateToStateDetail(&S, &E, &lim, &sol, &exact, nullptr), XR_OK);
    EXPECT_EQ(sol.seg[6].t, 0.0);
    EXPECT_GT(exact.t[6], 0.0);
    EXPECT_LT(exact.t[6], lim.sample / 100);
    McSegList out{};
    ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
    const State end = plancheck::RunBreakpoints(out, S.s, S.v);
    EXPECT_NEAR(end.s, E.s, 1e-12);
    EXPECT_NEAR(end.v, E.v, 1e-12);
    EXPECT_NEAR(out.seg[out.count - 1].val, E.a, 1e-12);
}

// Every phase of positive duration keeps its breakpoint, also one far below a hundredth of
// the period, in every plan kind: with J / A = 1e6 the ramps last a microsecond. Left out,
// the ramp's change of acceleration is spread over the next segment and the plan ends off
// its target (the cruise plan below ended at 3.83 with v = 1 and a = -1).
TEST(PlanJerkLimited, ShortPhasesKeepTheirBreakpoints)
{
    const double u = 1e-6;  // A / J
    const PlanCase cases[] = {
        {"cruise", {0, 0, 0}, {3, 0, 0}, Lim(1, 1, 1, 1e6), 0,
         {{0, 0}, {u, 1}, {1, 1}, {1 + u, 0}, {3, 0}, {3 + u, -1}, {4, -1}, {4 + u, 0}}},
        {"cruise, 20 ms period", {0, 0, 0}, {3, 0, 0}, Lim(1, 1, 1, 1e6, 0.02), 0,
         {{0, 0}, {u, 1}, {1, 1}, {1 + u, 0}, {3, 0}, {3 + u, -1}, {4, -1}, {4 + u, 0}}},
        {"velocity change alone", {0, 1, 0}, {0.5 + u / 2, 0, 0}, Lim(1, 1, 1, 1e6), 0,
         {{0, 0}, {u, -1}, {1, -1}, {1 + u, 0}}},
        // Above V: the forward reduction ramps to -D in a microsecond and holds it until
        // the velocity is V; the solver's phases follow.
        {"reduction of a start above V", {0, 1.5, 0}, {1.0, 0, 0}, Lim(1, 1, 1, 1e6), 0,
         {{0, 0}, {u, -1}, {0.5 + u / 2, -1}}, true},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&c.s, &c.e, &c.lim, &out), c.result);
        if (c.prefix) {
            ASSERT_GE(out.count, static_cast<int>(c.out.size())) << plancheck::ListText(out);
        } else {
            ASSERT_EQ(out.count, static_cast<int>(c.out.size())) << plancheck::ListText(out);
        }
        for (size_t k = 0; k < c.out.size(); ++k) {
            EXPECT_NEAR(out.seg[k].t, c.out[k].t, 1e-12) << k;
            EXPECT_NEAR(out.seg[k].val, c.out[k].val, 1e-9) << k;
        }
        const State end = plancheck::RunBreakpoints(out, c.s.s, c.s.v);
        EXPECT_NEAR(end.s, c.e.s, 1e-9) << plancheck::ListText(out);
        EXPECT_NEAR(end.v, c.e.v, 1e-9) << plancheck::ListText(out);
        EXPECT_NEAR(out.seg[out.count - 1].val, c.e.a, 1e-9) << plancheck::ListText(out);
    }
}

// Every planner entry refuses an input that is not a finite number (NaN, +inf or -inf in
// any field it reads): -700 with an empty list, DBL_MAX with no phases from the velocity
// change, and the reduction leaves its state as it was. A target at +inf once gave result 0
// with breakpoints at t = inf. A jerk or a period that is not positive is refused by the
// jerk-limited planner as well (result 0 came with plans that keep none of the limits).
TEST(PlannerEntries, RefuseNumbersThatAreNotFinite)
{
    struct Inputs {
        McSva s{0, 0.2, 0.1}, e{3, 0, 0};
        McLimits lim = Lim(1, 1, 1, 10);
    };
    enum : unsigned { kPlan = 1, kSolve = 2, kTrapezoid = 4, kVelChange = 8, kReduce = 16 };
    const unsigned all = kPlan | kSolve | kTrapezoid | kVelChange | kReduce;
    const struct Field {
        const char* name;
        double& (*at)(Inputs&);
        unsigned readBy;
    } fields[] = {
        {"start s", [](Inputs& x) -> double& { return x.s.s; }, kPlan | kSolve | kTrapezoid | kReduce},
        {"start v", [](Inputs& x) -> double& { return x.s.v; }, all},
        {"start a", [](Inputs& x) -> double& { return x.s.a; }, kPlan | kSolve | kVelChange | kReduce},
        {"target s", [](Inputs& x) -> double& { return x.e.s; }, kPlan | kSolve | kTrapezoid},
        {"target v", [](Inputs& x) -> double& { return x.e.v; }, kPlan | kSolve | kTrapezoid | kVelChange},
        {"target a", [](Inputs& x) -> double& { return x.e.a; }, kPlan | kSolve | kVelChange},
        {"posRange", [](Inputs& x) -> double& { return x.lim.posRange; }, kPlan | kSolve | kTrapezoid},
        {"vMax", [](Inputs& x) -> double& { return x.lim.vMax; }, all},
        {"aMax", [](Inputs& x) -> double& { return x.lim.aMax; }, all},
        {"dMax", [](Inputs& x) -> double& { return x.lim.dMax; }, all},
        {"jMax", [](Inputs& x) -> double& { return x.lim.jMax; }, kPlan | kSolve | kVelChange | kReduce},
        {"sample", [](Inputs& x) -> double& { return x.lim.sample; }, kPlan | kSolve | kVelChange},
    };
    for (const Field& f : fields) {
        for (const double bad : {NAN, INFINITY, -INFINITY}) {
            SCOPED_TRACE(testing::Message() << f.name << " = " << bad);
            Inputs x;
            f.at(x) = bad;
            McSegList out{};
            out.count = 3;
            if (f.readBy & kPlan) {
                EXPECT_EQ(mcPlanJerkLimited(&x.s, &x.e, &x.lim, &out), XR_MC_INVALID_PARAM);
                EXPECT_EQ(out.count, 0);
            }
            if (f.readBy & kSolve) {
                EXPECT_EQ(mcSolveStateToState(&x.s, &x.e, &x.lim, &out), XR_MC_INVALID_PARAM);
                EXPECT_EQ(out.count, 0);
            }
            if (f.readBy & kTrapezoid) {
                EXPECT_EQ(mcPlanTrapezoid(x.e.s - x.s.s, x.s.v, x.e.v, &x.lim, &out), XR_MC_INVALID_PARAM);
                EXPECT_EQ(out.count, 0);
            }
            if (f.readBy & kVelChange) {
                double peak = -1.0;
                out.count = 3;
                EXPECT_EQ(mcVelChangeTime(x.s.v, x.e.v, x.s.a, x.e.a, &x.lim, &out, &peak), kMcNever);
                EXPECT_EQ(out.count, 0);
                EXPECT_EQ(peak, -1.0);
            }
            if (f.readBy & kReduce) {
                McSva st = x.s;
                out.count = 0;
                EXPECT_EQ(mcReduceAcc(&st, &x.lim, &out), XR_MC_INVALID_PARAM);
                EXPECT_EQ(mcReduceAccBackward(&st, &x.lim, &out), XR_MC_INVALID_PARAM);
                EXPECT_EQ(out.count, 0);
                EXPECT_EQ(0, memcmp(&st, &x.s, sizeof st));
            }
        }
    }
    // The jerk limit must be in force for the jerk-limited planner.
    for (const auto& [J, Ts] : {std::pair{0.0, 0.001}, std::pair{-10.0, 0.001}, std::pair{10.0, 0.0},
                                std::pair{10.0, -0.001}}) {
        SCOPED_TRACE(testing::Message() << "J " << J << " Ts " << Ts);
        const Inputs x;
        const McLimits lim = Lim(1, 1, 1, J, Ts);
        McSegList out{};
        EXPECT_EQ(mcPlanJerkLimited(&x.s, &x.e, &lim, &out), XR_MC_INVALID_PARAM);
        EXPECT_EQ(out.count, 0);
    }
}

// Moves between states admissible forward and backward whose only plan comes from a root
// that clearing the negligible coefficients of its polynomial had moved: the candidate built
// on the moved root ended off the target and was rejected, and the move was refused with
// -720. The first has a -J +J -J plan of 3.501967065590 s; the others are the refused moves
// of the benchmarks' seeded corpus (their durations as the planner computes them now; the
// fourth lands on its target to 1e-12 of the range where its plan of 3.7320777093104 s ended
// 2.3e-7 off it).
TEST(PlanJerkLimited, MovesWhoseRootClearingMovedArePlanned)
{
    struct Row {
        McSva s, e;
        double V, A, J, T;
    } rows[] = {
        {{1.9058554201618438, 0.33138580274416718, -2.4072806944360119},
         {-5.7814908724235492, 0.31481373386477429, -2.4394529546204309}, 8.2617328240758816, 8.0858267191569873,
         7.6034375984298741, 3.501967065590},
        {{-2.9832827537469768, -4.6975578127115458, 2.1849704934870093},
         {-4.1339931921602915, -5.6071005828426657, 0.45201912144804801}, 6.9571965385260333, 8.9687151072989444,
         2.5081584177237448, 7.3384315684016},
        {{9.4182016549858822, 1.9343487815790219, -2.7156245501504328},
         {-0.36751790565804043, 1.7595200642868001, -2.9389157998609194}, 8.7085322427134741, 7.8812689815515693,
         3.6458287540277992, 6.3576681209705},
        {{9.3283152609995987, 4.9264117483274461, -0.48522265438194978},
         {4.4655671605340537, -1.5058522894113615, -1.2371648466995513}, 8.5052943032066306, 8.7031030963190279,
         7.6472336228330651, 3.7320776087334},
        {{-7.7583961715996201, -0.48110755349044521, -2.9629994130836259},
         {3.2674681865279602, 1.1543813588024996, 6.0185605033903364}, 8.0446533485009262, 8.5504536533144648,
         8.4554318836221292, 4.9360799034954},
        {{7.3580461420323999, -5.5028979886069349, -4.0870627263464696},
         {7.1534542119637763, -7.7828941235850744, -2.2519827698106241}, 9.67290887134161, 7.7235152260939026,
         2.5500698235147468, 11.4705720630031},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "start " << r.s.s << " target " << r.e.s);
        McLimits lim = Lim(r.V, r.A, r.A, r.J, 0.001);
        lim.posRange = 10;
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&r.s, &r.e, &lim, &out), XR_OK);
        EXPECT_EQ(PlanViolation(r.s, r.e, lim, out), "");
        EXPECT_NEAR(out.seg[out.count - 1].t, r.T, 1e-9);
    }
}

// A move and the duration its plan may take at most (the turning plan's tests name the
// plancheck::MakeTurnMove seed and move).
struct TurnCase {
    const char* name;
    McSva s, e;
    double V, A, D, J, sample;
    double T;
};

// Plans c (position range 10) and checks the plan: within c.T (1e-9 relative), within the
// axis's limits and on its target, and keeping the limit of each regime where `keeps`.
McSegList CheckTurnCase(const TurnCase& c, bool keeps)
{
    McLimits lim = Lim(c.V, c.A, c.D, c.J, c.sample);
    lim.posRange = 10;
    McSegList out{};
    EXPECT_EQ(mcPlanJerkLimited(&c.s, &c.e, &lim, &out), XR_OK);
    if (out.count < 1)
        return out;
    EXPECT_LE(out.seg[out.count - 1].t, c.T * (1 + 1e-9)) << plancheck::ListText(out);
    EXPECT_EQ(PlanViolation(c.s, c.e, lim, out), "");
    if (keeps) {
        EXPECT_TRUE(mcPlanKeepsRegimes(&c.s, &c.e, &out, &lim)) << plancheck::ListText(out);
    }
    return out;
}

// Moves whose shortest profile (jerks -J, +J, -J, no limit reached) meets the target only at
// a near-tangency of the solver's polynomial: a complex pair 2e-3 (the first) and 5e-3 of its
// real part off the axis, beyond what counts as a double root. The profile there ends within
// 3.2e-6 and 6.4e-6 of the target (range 10). Without the near root the solver took the only
// real one, a profile of 4.456 s and 3.187 s that keeps the rule, so nothing replaced it. Each
// move with D = A plans that profile; as drawn (D = 2.1 A, 3.5 A) the turning plan of fastest
// changes plans it, 2.6e-5 and 3.3e-4 s shorter.
TEST(PlanJerkLimited, NearTangentProfileEndingWithinTheToleranceIsTaken)
{
    struct Row {
        McSva s, e;
        double V, A, D, J, T, before;
    } rows[] = {
        {{0, -0.70655511110907732, 4.3592716011248873}, {1.7422425126608574, 2.4189983735615757, -0.22673435585830987},
         2.9394476073216058, 5.850121600070616, 12.154504384578335, 4.4891373006484629, 1.2677970741477913, 4.456},
        {{0, -0.70655511110907732, 4.3592716011248873}, {1.7422425126608574, 2.4189983735615757, -0.22673435585830987},
         2.9394476073216058, 5.850121600070616, 5.850121600070616, 4.4891373006484629, 1.2677970741477913, 4.456},
        {{0, -1.9462633132429248, 4.5932071522531581}, {-0.12753705217798156, 1.8203395086886656, 4.3965474004797187},
         2.0988275124984699, 7.8230302441628696, 27.54546336070533, 4.2459750147807807, 0.90461989408981447, 3.187},
        {{0, -1.9462633132429248, 4.5932071522531581}, {-0.12753705217798156, 1.8203395086886656, 4.3965474004797187},
         2.0988275124984699, 7.8230302441628696, 7.8230302441628696, 4.2459750147807807, 0.90461989408981447, 3.187},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "A " << r.A << " D " << r.D);
        const McSegList out = CheckTurnCase({"", r.s, r.e, r.V, r.A, r.D, r.J, 0.01, r.T}, true);
        ASSERT_GT(out.count, 0);
        if (r.D == r.A) {
            EXPECT_NEAR(out.seg[out.count - 1].t, r.T, 1e-9) << "before " << r.before;
            EXPECT_EQ(out.count, 4) << plancheck::ListText(out);
        } else {
            EXPECT_LE(out.seg[out.count - 1].t, r.T) << "before " << r.before;
        }
    }
}

// Moves whose solver root (cases 7, 4 and 8; the last two rows with A = D) ended on the target only
// within the position tolerance, up to 1.9e-5 of the plan's time longer than the exact root
// of the same profile: each now ends on it to within 1e-9 and is no longer (before: the time
// it took and how far it ended from the target, over the position range).
TEST(PlanJerkLimited, InexactRootsArePolishedOntoTheTarget)
{
    struct Row {
        McSva s, e;
        double V, A, D, J, Ts, T, before, missed;
    } rows[] = {
        // Case 7 (jerks +J, -J, hold at -D, +J), of seeded turning moves.
        {{0, -0.72866560601544417, 5.1196149247528027}, {-0.063206056663473467, 0, 0}, 1.564307405287314,
         7.1063032502565013, 5.1200679136124512, 312.47937059734409, 0.01, 0.1669610107241401, 0.1669640928858695,
         2.1e-7},
        {{0, 0.59082085028478526, -1.1528127221630826}, {0.18030111904045534, 0, 0}, 1.3331860852656001,
         4.5301670034064934, 1.153231737147594, 297.38982458258261, 0.001, 0.56229448760053835, 0.56230389867795894,
         5.9e-7},
        {{0, 0.0012626939152896638, -2.1812714423708188}, {0.075203492517159187, 0.31944279254884256, -1.4433128479814792},
         1.2811402263516722, 7.0257729470815136, 2.1950871377472461, 69.137874721721147, 0.01, 0.29476728306858857,
         0.29476997697585272, 1.6e-7},
        // Case 4 (hold at A, phase 3 on through zero to the deceleration peak).
        {{0, 0.055926419680969099, -3.7542128121998228}, {0.050763835249619804, 0.61854720230152904, 5.6934428567515223},
         1.0299206173735282, 5.6935930476722962, 3.7542128121998228, 180.49998007292601, 0.01, 0.17262612247599718,
         0.17262803885313374, 1.0e-7},
        // Case 8 (three ramps), turning moves and moves of the benchmarks' corpus (A = D).
        {{0, 0.00082643359479278339, 0.045826516308865389}, {0.063764538417969252, 0, 0}, 1.8988380195748742,
         7.9020270471816616, 29.889927109788854, 110.98041093524171, 0.001, 0.26337216809541442, 0.26337229346135194,
         7.3e-7},
        {{0, 0.0014504719178665187, 0.13971071451321546}, {0.17951517885401636, 0, 0}, 2.4563374048690942,
         6.8597011227318658, 27.049638197715758, 52.799023605611509, 0.001, 0.47448120783397019, 0.47448143246838154,
         8.6e-7},
        {{9.5205436742152756, 1.2804521341470139, -4.6746250364442385},
         {8.9834531354642202, 2.9771765397311842, 2.4900831274232198}, 9.4895572781280713, 7.6741296771540766,
         7.6741296771540766, 4.6152493986907528, 0.001, 2.750973925940519, 2.7509743312102382, 4.4e-7},
        {{-9.2499858739130705, 0.056352303754388267, -0.24528586676894726},
         {-5.7666105038147837, 1.1484450500531551, 3.8704080663035931}, 4.2133292213229581, 4.3057405491381378,
         4.3057405491381378, 6.8445137355230727, 0.001, 3.0433767445490263, 3.0433770139824721, 4.1e-7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "from " << r.s.v << ", " << r.s.a << " to "
                                        << r.e.s << " (before " << r.before << " s, " << r.missed << " off)");
        const McSegList out = CheckTurnCase({"", r.s, r.e, r.V, r.A, r.D, r.J, r.Ts, r.T}, true);
        ASSERT_GT(out.count, 0);
        const State x = plancheck::RunBreakpoints(out, r.s.s, r.s.v);
        EXPECT_LE(std::fabs(x.s - r.e.s), 1e-9 * 10);
        EXPECT_LE(std::fabs(x.v - r.e.v), 1e-9 * r.V);
        EXPECT_LE(std::fabs(out.seg[out.count - 1].val - r.e.a), 1e-9 * r.A);
        EXPECT_LE(out.seg[out.count - 1].t, r.T + 1e-12 * r.T);
    }
}

// No move of the benchmarks' seeded corpus is refused (its first 4000 moves, the same
// draws as bench/PlanCorpus.h): even moves from rest to rest over [-10, 10], odd moves
// between states with velocity and acceleration of at least 1e-3 in magnitude, admissible
// forward and backward; V, A = D, J over [1, 10]. Every plan keeps the invariant.
TEST(PlanJerkLimited, NoAdmissibleMoveOfTheSeededCorpusIsRefused)
{
    std::mt19937_64 gen(20261215);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    for (int i = 0; i < 4000; ++i) {
        const double V = U(1, 10), A = U(1, 10), J = U(1, 10);
        McLimits lim = Lim(V, A, A, J, 0.001);
        lim.posRange = 10;
        auto general = [&] {
            for (;;) {
                const McSva x{U(-10, 10), U(-V, V), U(-A, A)};
                const double b = x.a * std::fabs(x.a) / (2 * J);
                if (std::fabs(x.v) >= 1e-3 && std::fabs(x.a) >= 1e-3 && std::fabs(x.v + b) <= V &&
                    std::fabs(x.v - b) <= V)
                    return x;
            }
        };
        McSva S, E;
        if (i % 2 == 0) {
            S = McSva{U(-10, 10), 0, 0};
            E = McSva{U(-10, 10), 0, 0};
        } else {
            S = general();
            E = general();
        }
        SCOPED_TRACE(testing::Message() << "move " << i);
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
        ASSERT_EQ(PlanViolation(S, E, lim, out), "");
    }
}

// A move that turns back keeps the limit of each regime, as the axis supervises it: A while
// the speed rises, D while it falls. From 0.7 toward a target 0.1 ahead at rest (V 1, J 400,
// 10 ms): with A 4 and D 1 the axis must brake, pass the target and come back; the solver
// bounds accelerations by the direction of the move, and the way back braked at 4 where D is
// 1 (the axis stopped it with -712). With A 1 and D 4 braking at D stops short of the
// target. Both orders plan within the regimes and end in the target, and every seeded
// reversal with A != D does too.
TEST(PlanJerkLimited, ReversalsKeepTheLimitOfEachRegime)
{
    for (const bool aFirst : {true, false}) {
        const double A = aFirst ? 4.0 : 1.0, D = aFirst ? 1.0 : 4.0;
        SCOPED_TRACE(testing::Message() << "A " << A << " D " << D);
        McLimits lim = Lim(1.0, A, D, 400.0, 0.01);
        const McSva S{0, 0.7, 0}, E{0.1, 0, 0};
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
        EXPECT_EQ(PlanViolation(S, E, lim, out), "");
        double worst = 0.0, minV = 0.0, braking = 0.0;
        plancheck::RunBreakpoints(out, S.s, S.v, [&](const State& y, double) {
            minV = std::fmin(minV, y.v);
            if (y.v > 1e-9)
                braking = std::fmax(braking, -y.a);
            if (std::fabs(y.v) > 1e-9)
                worst = std::fmax(worst, std::fabs(y.a) / (y.a * y.v > 0 ? A : D));
        });
        EXPECT_LE(worst, kMcLimitFactor) << plancheck::ListText(out);
        if (aFirst) {
            // Braking at D = 1 needs 0.245: the move passes the target and comes back.
            EXPECT_LT(minV, -0.1) << "the move turns back";
        } else {
            // Braking at up to D = 4 stops within 0.1, without turning back.
            EXPECT_EQ(minV, 0.0);
            EXPECT_GT(braking, 2.0) << plancheck::ListText(out);
        }
    }
    // Seeded moves that turn back: starts moving away from the target or too fast to stop
    // before it, targets at rest or moving, A and D apart by up to 4 either way.
    Rng rng(20261217);
    PlanStats stats;
    int reversals = 0;
    for (int i = 0; i < 3000; ++i) {
        const double V = rng.U(0.5, 3), A = rng.U(0.5, 6), J = std::pow(10.0, rng.U(0.5, 3));
        const double D = i % 2 == 0 ? A * rng.U(1.2, 4) : A / rng.U(1.2, 4);
        const McLimits lim = Lim(V, A, D, J, rng.Coin() ? 0.001 : 0.01);
        const McSva S = Admissible(rng, 0.0, lim);
        McSva E = rng.Coin() ? McSva{rng.U(-0.5, 0.5), 0, 0} : AdmissibleTarget(rng, rng.U(-2, 2), lim);
        CheckPlan(S, E, lim, stats);
        if (HasFailure())
            return;
        McSegList out{};
        if (mcPlanJerkLimited(&S, &E, &lim, &out) == XR_OK) {
            bool back = false;
            plancheck::RunBreakpoints(out, S.s, S.v, [&](const State& y, double) {
                back = back || y.v * (S.v != 0 ? S.v : E.s - S.s) < -1e-6;
            });
            reversals += back;
        }
    }
    EXPECT_EQ(stats.plans, 3000);
    EXPECT_GE(reversals, 600);
}

// A move that turns back twice with a cruise between: from 0.8 ahead to 3 behind, arriving
// forward at 0.5 (V 1, A 1, D 3, J 40). The shortest plan is the fastest change to -V (ramp to
// -D, hold, ramp up to -A by velocity 0, hold, ramp to 0: 0.075 + 0.1958 + 0.05 + 0.9875 +
// 0.025 = 4/3 s over -0.37609375), a cruise at -V over 3 - 0.37609375 - 0.07265625 = 2.55125,
// and the fastest change to 0.5 (braking at D, at A from velocity 0 on: 0.9 s over
// -0.07265625): 11483/2400 = 4.7845833 s. The turning plans and the chains have no cruise
// between two turns, and the move took 5.4698 s.
TEST(PlanJerkLimited, TurnCruiseTurnTakesTheFastestChanges)
{
    for (const double dir : {1.0, -1.0}) {
        SCOPED_TRACE(testing::Message() << "direction " << dir);
        const McSva S{0, dir * 0.8, 0}, E{-dir * 3, dir * 0.5, 0};
        McLimits lim = Lim(1, 1, 3, 40);
        lim.posRange = 10;
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
        EXPECT_NEAR(out.seg[out.count - 1].t, 11483.0 / 2400.0, 1e-9) << plancheck::ListText(out);
        EXPECT_TRUE(mcPlanKeepsRegimes(&S, &E, &out, &lim)) << plancheck::ListText(out);
        EXPECT_EQ(PlanViolation(S, E, lim, out), "");
    }
}

// Moves whose plan is the fastest change to V, a hold at V of no length and the fastest change
// to the target, one end's speed beyond V: the length is the two changes' distances, in closed
// form (both ends without acceleration: each change takes |dv| / L + L / J, or 2 sqrt(|dv| / J)
// where it cannot reach L, the limit of its regime, and covers its mean speed times that). With
// the hold computed 0 or a rounding below, the plan backed away for a run-up, or ran past its
// target and came back (up to 3 times the time); the line's row comes from a group's line whose
// end speed took exactly its length (1.051 s). A length short of the changes by more than the
// position tolerance is still planned onto its target within the limits.
TEST(PlanJerkLimited, HoldAtVOfNoLengthIsPlannedForward)
{
    struct Row {
        const char* name;
        double v0, v1, V, A, D, J;
        double length;  // 0: the two changes' distances
    };
    const Row rows[] = {
        {"speeding up beyond V, A = D", 0.5, 1.5, 1, 3, 3, 30, 0},
        {"speeding up beyond V, A < D", 0.5, 1.5, 1, 2, 4, 30, 0},
        {"speeding up beyond V, A > D", 0.5, 1.5, 1, 4, 2, 30, 0},
        {"braking from beyond V, A = D", 1.5, 0.3, 1, 3, 3, 30, 0},
        {"braking from beyond V, A < D", 1.5, 0.3, 1, 2, 4, 30, 0},
        {"braking from beyond V, A > D", 1.5, 0.3, 1, 4, 2, 30, 0},
        {"the line's", 0x1.71a76b988b693p-1, 0x1.54a09aa9ad8fbp+0, 0x1.9a43108ef9e53p-1, 0x1.b2364fbb32172p+1,
         0x1.b2364fbb32172p+1, 0x1.15b55d638a859p+5, 0x1.5f8753f8c4dbep-2},
    };
    // Time and distance of the change from v0 to v1 (one sign, no acceleration at either end).
    auto change = [](double v0, double v1, double A, double D, double J) {
        const double L = std::fabs(v1) > std::fabs(v0) ? A : D, dv = std::fabs(v1 - v0);
        const double t = dv >= L * L / J ? dv / L + L / J : 2.0 * std::sqrt(dv / J);
        return std::pair<double, double>{t, (v0 + v1) / 2.0 * t};
    };
    for (const Row& r : rows)
        for (const double dir : {1.0, -1.0}) {
            const McLimits lim = Lim(r.V, r.A, r.D, r.J);
            const auto [t1, s1] = change(dir * r.v0, dir * r.V, r.A, r.D, r.J);
            const auto [t2, s2] = change(dir * r.V, dir * r.v1, r.A, r.D, r.J);
            const double way = r.length != 0.0 ? dir * r.length : s1 + s2;
            for (const double off : {-1e-12, 0.0, 1e-12, -2e-6 * lim.posRange}) {
                SCOPED_TRACE(testing::Message() << r.name << ", direction " << dir << ", length off by " << off);
                const McSva S{0, dir * r.v0, 0}, E{way + dir * off, dir * r.v1, 0};
                McSegList out{};
                ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
                const std::string plan = plancheck::ListText(out);
                double top = 0.0, jerk = 0.0;
                const State end = plancheck::RunBreakpoints(out, S.s, S.v, [&](const State& x, double j) {
                    top = std::max(top, std::fabs(x.v));
                    jerk = std::max(jerk, std::fabs(j));
                });
                EXPECT_NEAR(end.s, E.s, kMcTol * lim.posRange) << plan;
                EXPECT_NEAR(end.v, E.v, kMcTol * lim.vMax) << plan;
                EXPECT_NEAR(end.a, 0.0, kMcTol * lim.aMax) << plan;
                EXPECT_LE(top, std::max(r.v0, r.v1) * kMcLimitFactor) << plan;
                EXPECT_LE(jerk, r.J * kMcLimitFactor) << plan;
                EXPECT_TRUE(mcPlanKeepsRegimes(&S, &E, &out, &lim)) << plan;
                if (off > -1e-9) {
                    EXPECT_NEAR(out.seg[out.count - 1].t, t1 + t2, 1e-9) << plan;
                }
            }
        }
}

// A cruise at V shorter than about a tick, next to an end at V (a start cruising at V before it
// must brake, a target reached at V): the solver's profile without a cruise, which rides up to
// the tolerance above V in a bump, covered the distance a hair sooner and was taken in place of
// the cruise (seen 6.8e-7 V above V, from a gear-in-position approach's start 6 ulp above V).
// Every plan keeps V to rounding and takes the two changes and the cruise between them.
TEST(PlanJerkLimited, ShortCruiseAtVIsNoBumpAboveV)
{
    struct Row {
        const char* name;
        McSva s, e;
        McLimits lim;
        double cruise;  // seconds at V between the changes (the target lies that far beyond)
    };
    // Time and distance of the change from v0 to v1 (no acceleration at either end, A = D).
    auto change = [](double v0, double v1, double L, double J) {
        const double dv = std::fabs(v1 - v0);
        const double t = dv >= L * L / J ? dv / L + L / J : 2.0 * std::sqrt(dv / J);
        return std::pair<double, double>{t, (v0 + v1) / 2.0 * t};
    };
    const McLimits gear{0x1.0adfde91e8f81p-1, 0x1.4d97d63663361p+2, 0x1.ad7443e01e032p+1, 0x1.ad7443e01e032p+1,
                        0x1.4e2f5570c9ed8p+4, 0x1.0624dd2f1a9fcp-10, false};
    std::vector<Row> rows = {
        {"gear-in-position approach (start 6 ulp above V)", {0, 0x1.4d97d63663367p+2, 0},
         {0x1.ef7e625fb4172p+1, -0x1.c1a485cbba468p+0, 0}, gear, -1.0},
    };
    // A position tolerance (1e-6) below every cruise's length.
    McLimits unit = Lim(1, 2, 2, 30);
    unit.posRange = 1.0;
    for (const double c : {1e-5, 1e-4, 3e-4}) {
        rows.push_back({"start at V, target at rest", {0, 1, 0}, {0, 0, 0}, unit, c});
        rows.push_back({"start at V, target moving back", {0, 1, 0}, {0, -0.4, 0}, unit, c});
        rows.push_back({"start at rest, target at V", {0, 0, 0}, {0, 1, 0}, unit, c});
    }
    for (const Row& r : rows)
        for (const double dir : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << r.name << ", cruise " << r.cruise << ", direction " << dir);
            const McLimits& lim = r.lim;
            const double V = lim.vMax;
            McSva S{dir * r.s.s, dir * r.s.v, 0}, E{dir * r.e.s, dir * r.e.v, 0};
            double least = 0.0;  // the changes' time (with the cruise: the plan's)
            if (r.cruise >= 0.0) {
                const auto [t1, s1] = change(r.s.v, V, lim.aMax, lim.jMax);
                const auto [t2, s2] = change(V, r.e.v, lim.aMax, lim.jMax);
                E.s = dir * (s1 + s2 + r.cruise * V);
                least = t1 + t2 + r.cruise;
            }
            McSegList out{};
            ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
            const std::string plan = plancheck::ListText(out);
            double top = 0.0;
            const State end = plancheck::RunBreakpoints(out, S.s, S.v, [&](const State& x, double) {
                top = std::max(top, std::fabs(x.v));
            });
            EXPECT_NEAR(end.s, E.s, kMcTol * lim.posRange) << plan;
            EXPECT_NEAR(end.v, E.v, kMcTol * V) << plan;
            EXPECT_LE(top, std::max(V, std::fabs(S.v)) * (1.0 + 1e-12)) << plan;
            if (r.cruise >= 0.0) {
                EXPECT_NEAR(out.seg[out.count - 1].t, least, 1e-9) << plan;
            }
        }
}

// Moves turning back whose chain through the peak velocity p has its roots where the grid of
// the search over p stepped over them (plancheck::MakeTurnMove seed 2 move 190835, seed 2
// move 114785, seed 1 move 197927; durations before in the comments). No chain exists at the
// target's own cut in the first: the grid stepped from there, with no error to compare, over
// the root; the range above p = 0, where the distance grows with p, is now searched from its
// end at p = 0. In the others the error dips below 0 just above the negative cut, between two
// grid points; 0 now splits the piece between the cuts. The last two start braking beyond A so
// close to velocity 0 that only the allowance of the start's ramp back keeps the rule.
TEST(PlanJerkLimited, PeakRootsTheGridSteppedOver)
{
    struct Case {
        const char* name;
        McSva s, e;
        double V, A, D, J, sample;
        double T;  // the shortest the search finds now
        bool keeps;  // without the start's allowance
    } const cases[] = {
        {"no chain at the target's cut (0.8287 s before)",
         {0, -0.16159277991512408, 0.94522173626913319},
         {0.089751241407569182, -0.0020396994487961173, 1.2772805463436145},
         2.8936229077698092, 0.89728982003976998, 1.4648932857654788, 83.041420669836938, 0.01,
         0.74516062413488593, true},
        {"dip above the target's cut (6.6707 s before)",
         {0, -1.8007870681373241, 5.4666316329044253},
         {0.81327407236601346, -0.64721632385640815, 3.0084842372012965},
         2.9119474471840512, 1.584120965428456, 6.2376181359489564, 3.2311210199290139, 0.001,
         6.154836207262889, false},
        {"dip above the target's cut, start near rest (3.0214 s before)",
         {0, -0.0092544061216265367, 4.7924813410669449},
         {-0.06238227413208608, -0.47638530266638623, 3.6819816893930866},
         2.1775454359332795, 2.0422455123422347, 5.8345808824208634, 7.4355821384327134, 0.001,
         2.9450009107404953, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McLimits lim = Lim(c.V, c.A, c.D, c.J, c.sample);
        lim.posRange = 10;
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&c.s, &c.e, &lim, &out), XR_OK);
        EXPECT_LE(out.seg[out.count - 1].t, c.T * (1 + 1e-9)) << plancheck::ListText(out);
        EXPECT_EQ(mcPlanKeepsRegimes(&c.s, &c.e, &out, &lim), c.keeps) << plancheck::ListText(out);
        EXPECT_EQ(PlanViolation(c.s, c.e, lim, out), "");
    }
}

// Moves turning back whose chain through the peak velocity p has a pair of roots between two
// points of the grid the search over p stepped on (four per piece between the cuts): the error
// dipped below zero and came back between them, and the plan took a longer candidate
// (plancheck::MakeTurnMove seed and move, durations before in the names). Each starts braking
// beyond A so close to velocity 0 that only the allowance of the start's ramp back keeps the
// rule; the plans are within the axis's limits and end in the target. The durations are the
// shortest chains (a grid of 256 points over p finds none shorter).
TEST(PlanJerkLimited, PeakRootPairsBetweenGridPoints)
{
    const TurnCase cases[] = {
        {"seed 2 move 126575 (3.0961 s before)",
         {0, -0.24369507730060891, 2.90973997999851},
         {-0.27665277294520918, -0.068379225343133454, 2.5820612102553193},
         0.88404957088811287, 1.1434554380358224, 3.371283251207589, 4.2468703712235039, 0.01,
         2.9253976684045151},
        {"seed 1 move 174605 (0.70073 s before)",
         {0, -0.087143482560201019, 21.085082000487809},
         {-0.25974190827204768, -0.62670409150020734, 20.195887809043363},
         2.6257807474013344, 7.063401607718327, 24.922941741398315, 170.21805981314156, 0.01,
         0.66732335316974745},
        {"seed 2 move 197075 (0.44978 s before)",
         {0, -0.091382766242466038, 15.845540360104998},
         {-0.1119564409050896, -0.23568940956770579, 16.794712695291235},
         1.3029387392503775, 6.0515891712725809, 20.099116163372702, 206.41655783877999, 0.001,
         0.42963540120888888},
        {"seed 3 move 107357 (1.4278 s before)",
         {0, -0.13708475618975691, 11.522295878653166},
         {-0.2712307616089521, -0.024555614894301137, 12.006803896564861},
         2.1558635386704297, 5.5963127743425236, 19.578015665335663, 37.776932590512644, 0.01,
         1.3705395996192042},
        {"seed 3 move 263 (0.56266 s before)",
         {0, -0.12376815342109043, 12.326898434200332},
         {0.0021533025079767398, -0.0011247086249410732, 11.064954767564767},
         1.7861882036319405, 6.3040374710056186, 13.585569754457552, 89.737044050718012, 0.01,
         0.54535615504750334},
        {"seed 1 move 44507 (0.19577 s before)",
         {0, -0.025164496475714462, 8.4601457339132118},
         {-0.028043138780141641, -0.11496240432840099, 11.703207930483613},
         1.1554046926668591, 5.8429687035349023, 11.749695935520831, 245.84483775690504, 0.001,
         0.19543330971184114},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, false);
    }
}

// Moves turning back whose chain of the start's or the target's ramp has a pair of roots inside
// one cell of the ramp's grid: the error kept its sign at the cell's ends and dipped through
// zero between them, and the plan took a longer candidate (plancheck::MakeTurnMove seed and
// move, durations before in the names). The durations are those the search finds with every
// such cell followed to its extremum.
TEST(PlanJerkLimited, RampRootPairsInsideACell)
{
    const TurnCase cases[] = {
        {"seed 1 move 679411 (0.30074 s before)",
         {0, 0.75006902387240504, -3.3726392482921694},
         {0.046060898550855156, -0.45502753031000542, -3.9133420884286632},
         0.81585635594287154, 4.2830778573937813, 5.9433219716866397, 8.5070936706199838, 0.001,
         0.29578192098697148},
        {"seed 2 move 680527 (0.46136 s before)",
         {0, -0.81776994142508652, 4.582054397949058},
         {0.12677170760708389, 1.3681233317394175, 4.7434900129560704},
         2.4223602940700091, 4.7491748823447644, 9.7902506620881375, 4.7232344968176614, 0.01,
         0.45798277205050208},
        {"seed 3 move 113341 (0.25851 s before)",
         {0, 0.3415660124746423, -2.9125037029387877},
         {-0.0094033408060469337, -0.44784712606212124, -3.1739009375463025},
         0.79685150236933455, 5.5846343755340477, 3.313159786485985, 6.6024820097111352, 0.01,
         0.24281840891571849},
        {"seed 3 move 681367 (0.49568 s before)",
         {0, 1.2686368798671883, -5.7864890033058609},
         {-0.064713421722274067, -1.4374509433473317, -5.7493942236234457},
         2.3790440782370075, 6.1679846837191228, 11.866389665558687, 6.8025026221767053, 0.001,
         0.48452922244695962},
        {"seed 6 move 141152 (0.81614 s before)",
         {0, 0.26181539353747857, -1.9842505440442444},
         {-0.030333017760734528, -0.51669464266493603, -2.425435700037085},
         0.73625288000839018, 4.3680289062750841, 1.9842505440442444, 7.4560574725563882, 0.01,
         0.35227281899010815},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, true);
    }
}

// Starts near rest whose acceleration toward the target carries the velocity beyond V before
// a ramp at full jerk brings it to zero (V low): the solver's plan, from the state after that
// ramp, keeps the rule but brakes late, and a turning plan is shorter
// (plancheck::MakeTurnMove seed and move, the solver's durations in the names).
TEST(PlanJerkLimited, StartsCarriedBeyondVTakeTheShorterTurningPlan)
{
    const TurnCase cases[] = {
        {"seed 5 move 569667 (3.4590 s before)",
         {0, -0.00036398779355282433, -3.2798919062169296},
         {-0.062545032938421397, -0.64861734207202781, -3.4826527454941432},
         0.64992575601181946, 7.0074893996787315, 3.3265888033150701, 4.8601443578219063, 0.001,
         0.1917472773807023},
        {"seed 4 move 449877 (5.7490 s before)",
         {0, -0.00023192105820063835, 4.4615905629442532},
         {0.57877855636618891, 2.16040081354067, 3.5363382150886302},
         2.8008513869507135, 6.1973938309101193, 8.4489730891304315, 3.4307160374702499, 0.01,
         0.50900444842642611},
        {"seed 5 move 735921 (2.7475 s before)",
         {0, 0.00070620308970681053, -5.868888658021099},
         {-1.5906429226128522, -0.54167403851460727, 2.4760821270467921},
         0.97546441497391245, 6.9094156093477883, 9.730378220471648, 9.4238592694899648, 0.01,
         1.275414454117443},
        {"seed 2 move 239235 (2.5218 s before)",
         {0, 0.00025020359189201766, -6.6845149871531149},
         {-1.3641210160367883, -0.22115209429064125, -2.9450907127794701},
         0.59261367160652489, 7.0654491375846291, 9.7101165209963298, 35.178424316654201, 0.01,
         2.5168359870682333},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, true);
    }
}

// The root search as the ramp families run it (cells of equal size, no cuts, without turns):
// every root in a cell that changes sign, to rounding, with its duration; a pair of roots
// inside one cell is left to the search with turns. err = (x - r1)(x - r2)(x - r3) over
// [0, 4], four cells; the duration t(x) = 10 + x.
TEST(PlanJerkLimited, CellSearchFindsTheRootsOfItsBrackets)
{
    struct Case {
        const char* name;
        double r[3];
        int withoutTurns, withTurns;  // roots found
    } const cases[] = {
        {"one root per cell", {0.5, 1.5, 3.5}, 3, 3},
        {"a root on a cell's end", {1.0, 2.5, 3.7}, 3, 3},
        {"a pair inside one cell", {0.5, 2.3, 2.7}, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int evals = 0;
        auto eval = [&](double x, bool full) {
            ++evals;
            const double e = (x - c.r[0]) * (x - c.r[1]) * (x - c.r[2]);
            const double de = (x - c.r[1]) * (x - c.r[2]) + (x - c.r[0]) * (x - c.r[2]) + (x - c.r[0]) * (x - c.r[1]);
            return McPeakPoint{x, e, full ? de : std::nan(""), full ? 10.0 + x : std::nan(""), {}};
        };
        for (const bool turns : {false, true}) {
            evals = 0;
            McPeakPoint out[kMcPeakCandidates];
            const int n = McPeakRoots(eval, 0.0, 4.0, nullptr, 0, 0.0, 4.0, 1e-12, false, out, 4, turns);
            int found = 0;
            for (const double r : c.r)
                for (int k = 0; k < n; ++k)
                    if (std::fabs(out[k].x - r) <= 1e-12) {
                        ++found;
                        EXPECT_DOUBLE_EQ(out[k].t, 10.0 + out[k].x);
                        break;
                    }
            EXPECT_EQ(found, turns ? c.withTurns : c.withoutTurns) << (turns ? "with turns" : "without");
            printf("%s, %s: %d evaluations\n", c.name, turns ? "with turns" : "without", evals);
        }
    }
}

// The chain through the peak velocity p in closed form (McChainForm): from one evaluation its
// error and slope wherever both changes keep their phase structure, across the boundary between
// a held limit and a peak of two ramps. Rest to rest with A = D = 2, J = 4: each change between
// velocity 0 and p covers p (p / A + A / J) / 2 beyond p = A^2 / J = 1 and p sqrt(p / J) below.
TEST(PlanJerkLimited, PeakChainFormKnownAnswers)
{
    McLimits lim = Lim(10.0, 2.0, 2.0, 4.0, 0.001);
    lim.posRange = 100;
    const McSva S{0.0, 0.0, 0.0}, E{5.0, 0.0, 0.0};
    auto exact = [](double p) { return (p >= 1.0 ? p * (p / 2.0 + 0.5) : 2.0 * p * std::sqrt(p / 4.0)) - 5.0; };
    const double pairs[][2] = {{2.0, 3.0}, {3.0, 1.5}, {0.25, 0.5}, {0.5, 0.04}, {0.25, 2.0}, {4.0, 0.3}};
    for (const auto& pr : pairs) {
        SCOPED_TRACE(std::to_string(pr[0]) + " -> " + std::to_string(pr[1]));
        const McPeakPoint at = McChainPoint(S, E, lim, pr[0]);
        ASSERT_NEAR(at.e, exact(pr[0]), 1e-12);
        double e = 0.0, de = 0.0;
        ASSERT_TRUE(McChainForm(at, pr[1], lim.jMax, &e, &de));
        EXPECT_NEAR(e, exact(pr[1]), 1e-12);
        EXPECT_NEAR(de, McChainPoint(S, E, lim, pr[1]).de, 1e-12);
    }
}

// The same over seeded turning moves: between two points of a grid over the peak velocity
// whose evaluations show one phase structure (forms of equal parameters), the form at one gives
// the other's error and slope to rounding. (Beyond a structure the form is a guess: the search
// takes its root as the next point to evaluate, and an evaluation decides.) ORV_PEAK_SEEDS=n
// runs n seeds of 500 moves (2 in CI's run).
TEST(PlanJerkLimited, PeakChainFormMatchesEvaluationsOverSeededMoves)
{
    const int seeds = plancheck::EnvCount("ORV_PEAK_SEEDS", 2);
    long checked = 0, pairs = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20270101 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 500; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            const double V = m.lim.vMax, J = m.lim.jMax;
            const double scale = 1e-9 * (1.0 + std::fabs(m.e.s - m.s.s) + V * V / m.lim.aMax);
            std::vector<McPeakPoint> pts;
            for (int g = 0; g <= 48; ++g)
                pts.push_back(McChainPoint(m.s, m.e, m.lim, -V + 2 * V * g / 48));
            auto same = [](const McPeakPoint& a, const McPeakPoint& b) {
                for (int k = 0; k < 4; ++k)
                    if (!(std::fabs(a.f[k] - b.f[k]) <= 1e-9 * (1.0 + std::fabs(a.f[k]))))
                        return false;
                return true;
            };
            for (size_t k = 0; k + 1 < pts.size(); ++k) {
                const McPeakPoint &a = pts[k], &b = pts[k + 1];
                if (!(a.e == a.e) || !(b.e == b.e))
                    continue;
                ++pairs;
                double e = 0.0, de = 0.0;
                if (!same(a, b) || !McChainForm(a, b.x, J, &e, &de))
                    continue;
                ++checked;
                EXPECT_NEAR(e, b.e, scale) << "seed " << 20270101 + seed << " move " << i << " from " << a.x << " to "
                                           << b.x;
                // (The slope near a cut holds x / P, P the root of a distance rounding sets.)
                EXPECT_NEAR(de, b.de, 1e-7 * (1.0 + std::fabs(b.de))) << "seed " << 20270101 + seed << " move " << i;
                if (HasFailure())
                    return;
            }
        }
    }
    // Most neighbours share a structure: the test does not pass by checking nothing.
    EXPECT_GT(checked, pairs / 2);
    printf("%ld neighbouring pairs, %ld checked by the form\n", pairs, checked);
}

// At an end's cut (where its change is a single ramp between 0 and the end's acceleration) the
// search reads err's slope on the side where the change grows a peak beyond that acceleration
// (McChainSlopeAtCut; infinite on the other side, where the peak grows from 0), and starts its
// narrowing from the form on either side (McChainFormAtCut). Over seeded turning moves: the
// one-sided slope is the limit of the evaluated slopes on its side (extrapolated from two points
// just beside the cut, closer than where the slope bends), and the form from the cut gives the
// change of the error and the slope between evaluations near it on both sides where they show one
// phase structure. At velocity 0 between the cuts the evaluated slope is that of both sides.
// ORV_PEAK_SEEDS=n runs n seeds of 500 moves (2 in CI's run).
TEST(PlanJerkLimited, PeakChainAtACutMatchesItsNeighbours)
{
    const int seeds = plancheck::EnvCount("ORV_PEAK_SEEDS", 2);
    long slopes = 0, forms = 0, tried = 0, zeros = 0;
    auto same = [](const McPeakPoint& a, const McPeakPoint& b) {
        for (int k = 0; k < 4; ++k)
            if (!(std::fabs(a.f[k] - b.f[k]) <= 1e-9 * (1.0 + std::fabs(a.f[k]))))
                return false;
        return true;
    };
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20270201 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 500; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            const double V = m.lim.vMax, J = m.lim.jMax;
            const double cuts[2] = {m.s.v + m.s.a * std::fabs(m.s.a) / (2.0 * J),
                                    m.e.v - m.e.a * std::fabs(m.e.a) / (2.0 * J)};
            for (int c = 0; c < 2; ++c) {
                const McPeakPoint at = McChainPoint(m.s, m.e, m.lim, cuts[c]);
                if (c == 0 && (cuts[0] < 0.0) != (cuts[1] < 0.0)) {
                    // Velocity 0 between the cuts: the evaluated slope there is that of both sides.
                    const McPeakPoint z = McChainPoint(m.s, m.e, m.lim, 0.0);
                    const double h = 1e-6 * std::fmin(std::fmin(std::fabs(cuts[0]), std::fabs(cuts[1])), V);
                    for (const double dir : {-1.0, 1.0}) {
                        const McPeakPoint p1 = McChainPoint(m.s, m.e, m.lim, dir * h);
                        const McPeakPoint p2 = McChainPoint(m.s, m.e, m.lim, 2.0 * dir * h);
                        if (!(z.de == z.de) || !(p1.de == p1.de) || !(p2.de == p2.de))
                            continue;
                        ++zeros;
                        EXPECT_NEAR(z.de, 2.0 * p1.de - p2.de, 1e-5 * (1.0 + std::fabs(z.de)))
                            << "seed " << 20270201 + seed << " move " << i << " at 0, dir " << dir;
                    }
                }
                if (!(at.e == at.e) || cuts[0] == cuts[1] || std::fabs(cuts[c]) > V)
                    continue;
                const std::string where = "seed " + std::to_string(20270201 + seed) + " move " + std::to_string(i) +
                                          " cut " + std::to_string(c);
                for (const double dir : {-1.0, 1.0}) {
                    ++tried;
                    // Within a^2 / J of the cut (a the end's acceleration), near the other cut and
                    // near where the peak reaches a limit and holds it, the slope bends fast.
                    const double a = c == 0 ? m.s.a : m.e.a, l = std::fmin(m.lim.aMax, m.lim.dMax);
                    const double near = std::fmin(std::fabs(cuts[1] - cuts[0]), std::fabs(l * l - a * a) / J);
                    const double h = std::fmin(std::fmin(1e-6 * V, 1e-4 * a * a / J), 1e-4 * near);
                    if (!(h > 1e-11 * (V + std::fabs(cuts[c]))))
                        continue;
                    const McPeakPoint p1 = McChainPoint(m.s, m.e, m.lim, cuts[c] + dir * h);
                    const McPeakPoint p2 = McChainPoint(m.s, m.e, m.lim, cuts[c] + 2.0 * dir * h);
                    const McPeakPoint far = McChainPoint(m.s, m.e, m.lim, cuts[c] + 1e-3 * dir * V);
                    if (!(p1.e == p1.e) || !(p2.e == p2.e) || !same(p1, p2))
                        continue;
                    double de = 0.0;
                    if (McChainSlopeAtCut(at, dir, m.lim, c == 0, c == 1, m.s.a, m.e.a, &de)) {
                        ++slopes;
                        EXPECT_NEAR(de, 2.0 * p1.de - p2.de, 1e-6 * (1.0 + std::fabs(de))) << where << " dir " << dir;
                    }
                    // The error at the cut itself carries its change's rounding (up to about 1e-8 of
                    // the way): the form's gain from p1 to far is held against the evaluations'. The
                    // form takes the other change's from the cut point: held only where that one has
                    // its neighbours' structure (a cut next to where the other change switches its
                    // limit, 3e-8 from it in RNG seed 20275264 move 27, has the other limit there).
                    const int other = c == 0 ? 2 : 0;
                    auto sameOther = [&](const McPeakPoint& x) {
                        for (int k = other; k < other + 2; ++k)
                            if (!(std::fabs(at.f[k] - x.f[k]) <= 1e-9 * (1.0 + std::fabs(at.f[k]))))
                                return false;
                        return true;
                    };
                    double e = 0.0, df = 0.0, e1 = 0.0, d1 = 0.0;
                    if (far.e == far.e && same(p1, far) && sameOther(p1) &&
                        McChainFormAtCut(at, far.x, m.lim, c == 0, c == 1, m.s.a, m.e.a, &e, &df) &&
                        McChainFormAtCut(at, p1.x, m.lim, c == 0, c == 1, m.s.a, m.e.a, &e1, &d1)) {
                        ++forms;
                        const double scale = 1e-9 * (1.0 + std::fabs(m.e.s - m.s.s) + V * V / m.lim.aMax);
                        EXPECT_NEAR(e - e1, far.e - p1.e, scale) << where << " dir " << dir;
                        EXPECT_NEAR(df, far.de, 1e-7 * (1.0 + std::fabs(far.de))) << where << " dir " << dir;
                    }
                    if (HasFailure())
                        return;
                }
            }
        }
    }
    // Both are checked on a good share of the cuts' sides: the test does not pass by checking nothing.
    EXPECT_GT(slopes, tried / 5);
    EXPECT_GT(forms, tried / 5);
    EXPECT_GT(zeros, 0);
    printf("%ld sides of cuts, %ld one-sided slopes and %ld forms checked, %ld sides of velocity 0\n", tried, slopes,
           forms, zeros);
}

// The chain search builds a chain from the changes its evaluation kept: their phases and
// distances must be those mcVelChangeTime gives (the plan is the one the changes give anew),
// and the bound on the phases' speed must not fall below the change's own peak (a chain taken
// by the bound could break the speed cap). Over seeded turning moves, a grid of peak velocities
// and each end's cut (where a change is a single ramp). ORV_PEAK_SEEDS=n runs n seeds of 500
// moves (2 in CI's run).
TEST(PlanJerkLimited, PeakChainKeepsTheChangesOfItsPoint)
{
    const int seeds = plancheck::EnvCount("ORV_PEAK_SEEDS", 2);
    const double nan = std::nan("");
    long changes = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20270301 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 500; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            const McSva &S = m.s, &E = m.e;
            const double V = m.lim.vMax, J = m.lim.jMax;
            std::vector<double> xs = {S.v + S.a * std::fabs(S.a) / (2 * J), E.v - E.a * std::fabs(E.a) / (2 * J)};
            for (int g = 0; g <= 24; ++g)
                xs.push_back(-V + 2 * V * g / 24);
            for (const double x : xs) {
                McSegList kept[2];
                double d[2] = {nan, nan};
                McChainPoint(S, E, m.lim, x, &kept[0], &kept[1], d);
                const McSva ends[2][2] = {{S, {0, x, 0}}, {{0, x, 0}, E}};
                for (int k = 0; k < 2 && (k == 0 || d[0] != kMcNever); ++k) {
                    const McSva &a = ends[k][0], &b = ends[k][1];
                    McSegList r{};
                    double peak = 0.0;
                    const double dist = mcVelChangeTime(a.v, b.v, a.a, b.a, &m.lim, &r, nullptr);
                    const auto where = [&] {
                        return ::testing::Message() << "seed " << 20270301 + seed << " move " << i << " peak velocity "
                                                    << x << " change " << k;
                    };
                    EXPECT_EQ(d[k], dist) << where();
                    if (dist == kMcNever)
                        continue;
                    mcVelChangeTime(a.v, b.v, a.a, b.a, &m.lim, nullptr, &peak);
                    ASSERT_EQ(kept[k].count, r.count) << where();
                    for (int n = 0; n < r.count; ++n) {
                        EXPECT_EQ(kept[k].seg[n].t, r.seg[n].t) << where() << " phase " << n;
                        EXPECT_EQ(kept[k].seg[n].val, r.seg[n].val) << where() << " phase " << n;
                    }
                    EXPECT_LE(peak, McPhasesPeakBound(a.v, a.a, b.v, kept[k]) + 1e-12 * (V + peak)) << where();
                    ++changes;
                    if (HasFailure())
                        return;
                }
            }
        }
    }
    EXPECT_GT(changes, 20000 * seeds);
}

// At an end's cut whose acceleration lies within both limits, or within its regime's where the
// end's velocity and the cut lie on one side of 0, the chain search takes the change on that side
// as the one ramp of the end's acceleration to 0 (from 0 to it) in closed form. Over
// seeded turning moves: the ramp's phase run from its start ends on its end state and covers the
// distance given; the other change is the evaluated one; the chain is no longer than the one
// evaluated in full, which at the cut as rounded may grow a peak from 0 (McCutTimeSlack), and its
// error differs from that one's by the rounding of that peak alone. ORV_PEAK_SEEDS=n runs n seeds
// of 500 moves (2 in CI's run).
TEST(PlanJerkLimited, PeakChainAtACutTakesTheEndsRamp)
{
    const int seeds = plancheck::EnvCount("ORV_PEAK_SEEDS", 2);
    const double nan = std::nan("");
    long ramps = 0, beyond = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20270401 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 500; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            const McSva &S = m.s, &E = m.e;
            const double V = m.lim.vMax, J = m.lim.jMax, inside = std::fmin(m.lim.aMax, m.lim.dMax);
            const double cuts[2] = {S.v + S.a * std::fabs(S.a) / (2 * J), E.v - E.a * std::fabs(E.a) / (2 * J)};
            for (int c = 0; c < 2; ++c) {
                const double a = c == 0 ? S.a : E.a, v = c == 0 ? S.v : E.v;
                const double regime = a * v > 0.0 ? m.lim.aMax : m.lim.dMax;
                if (a == 0.0 || !(std::fabs(a) < inside || (v * cuts[c] > 0.0 && std::fabs(a) < regime)) ||
                    std::fabs(cuts[c]) > V)
                    continue;
                McSegList kept[2], full[2];
                double d[2] = {nan, nan}, df[2] = {nan, nan};
                const McPeakPoint p = McChainPoint(S, E, m.lim, cuts[c], &kept[0], &kept[1], d, c == 0, c == 1);
                const McPeakPoint q = McChainPoint(S, E, m.lim, cuts[c], &full[0], &full[1], df);
                const auto where = [&] {
                    return ::testing::Message() << "seed " << 20270401 + seed << " move " << i << " cut " << c;
                };
                if (!(q.e == q.e))
                    continue;
                ASSERT_TRUE(p.e == p.e) << where();
                // The ramp run from its start: from S to (cut, 0), or from (cut, 0) to E.
                ASSERT_EQ(kept[c].count, 1) << where();
                McSva x = c == 0 ? S : McSva{0.0, cuts[1], 0.0};
                x.s = 0.0;
                McAdvance(&x, kept[c].seg[0].t, kept[c].seg[0].val);
                const McSva to = c == 0 ? McSva{0.0, cuts[0], 0.0} : E;
                const double scale = 1.0 + std::fabs(S.v) + std::fabs(E.v) + V + (a * a) / J;
                EXPECT_NEAR(x.v, to.v, 1e-12 * scale) << where();
                EXPECT_NEAR(x.a, to.a, 1e-12 * (regime + std::fabs(a))) << where();
                EXPECT_NEAR(d[c], x.s, 1e-12 * scale * (1.0 + kept[c].seg[0].t)) << where();
                // The other change as evaluated.
                EXPECT_EQ(d[1 - c], df[1 - c]) << where();
                // (The closed form and the evaluation round apart by up to a few 1e-12 s, also on
                // short chains: seeds 20270997 move 249, 20272876 move 186 and 20276442 move 333,
                // 2.2e-13 s on 0.163 s, 4.5e-12 s on 0.461 s and 4.0e-12 s on 0.0027 s.)
                EXPECT_LE(p.t, q.t + 1e-10 * (1.0 + q.t)) << where() << ": longer by " << p.t - q.t;
                EXPECT_GE(p.t, q.t - McCutTimeSlack(V, J)) << where();
                EXPECT_NEAR(p.e, q.e, 1e-7 * (1.0 + std::fabs(E.s - S.s) + V * V / inside)) << where();
                ++ramps;
                beyond += std::fabs(a) >= inside;
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(ramps, 200 * seeds);
    EXPECT_GT(beyond, 20 * seeds);
    printf("%ld chains through a cut taken with the end's ramp, %ld beyond the smaller limit\n", ramps, beyond);
}

// The chains through +V and -V come from the cruises' changes, whose phases give their slope
// and form without an evaluation (McChainOfChanges): over seeded turning moves they must be
// those of the chain evaluated there. ORV_PEAK_SEEDS=n runs n seeds of 500 moves (2 in CI's run).
TEST(PlanJerkLimited, PeakChainOfKnownChangesMatchesItsEvaluation)
{
    const int seeds = plancheck::EnvCount("ORV_PEAK_SEEDS", 2);
    long points = 0, forms = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20270501 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 500; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            const McSva &S = m.s, &E = m.e;
            const double V = m.lim.vMax;
            for (const double x : {V, -V, 0.5 * V}) {
                McSegList q1{}, q2{};
                const double d1 = mcVelChangeTime(S.v, x, S.a, 0.0, &m.lim, &q1, nullptr);
                const double d2 = mcVelChangeTime(x, E.v, 0.0, E.a, &m.lim, &q2, nullptr);
                if (d1 == kMcNever || d2 == kMcNever)
                    continue;
                const McPeakPoint p = McChainOfChanges(x, d1 + d2 - (E.s - S.s), q1, q2, m.lim);
                const McPeakPoint q = McChainPoint(S, E, m.lim, x);
                const auto where = [&] {
                    return ::testing::Message() << "seed " << 20270501 + seed << " move " << i << " peak velocity "
                                                << x;
                };
                ASSERT_TRUE(q.e == q.e) << where();
                EXPECT_EQ(p.e, q.e) << where();
                ++points;
                if (!(p.de == p.de) && !(q.de == q.de))
                    continue;
                EXPECT_NEAR(p.de, q.de, 1e-9 * (1.0 + std::fabs(q.de))) << where();
                for (int k = 0; k < 4; ++k) {
                    if (!(q.f[k] == q.f[k])) {
                        EXPECT_FALSE(p.f[k] == p.f[k]) << where() << " form " << k;
                        continue;
                    }
                    EXPECT_NEAR(p.f[k], q.f[k], 1e-9 * (1.0 + std::fabs(q.f[k]))) << where() << " form " << k;
                }
                ++forms;
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(forms, 1000 * seeds);
    printf("%ld chains of known changes, %ld with a form\n", points, forms);
}

// The peak-velocity search over [-V, V] as the planner runs it: the cuts of the start's and the
// target's change (and 0 where they lie on either side of it), the monotone ranges beyond them,
// the chain's form. Returns the number of candidates written to out.
template <class Eval>
int SearchPeaks(const McSva& S, const McSva& E, const McLimits& lim, bool prune, Eval eval, McPeakPoint* out)
{
    const double V = lim.vMax, J = lim.jMax, tol = kMcTol * lim.posRange / 2.0;
    auto form = [&](const McPeakPoint& at, double x, double* e, double* de) { return McChainForm(at, x, J, e, de); };
    const double cuts[3] = {S.v + S.a * std::fabs(S.a) / (2 * J), E.v - E.a * std::fabs(E.a) / (2 * J), 0};
    const int ncuts = (cuts[0] < 0.0) != (cuts[1] < 0.0) ? 3 : 2;
    const double monoLo = std::fmin(std::fmin(cuts[0], cuts[1]), 0.0);
    const double monoHi = std::fmax(std::fmax(cuts[0], cuts[1]), 0.0);
    return McPeakRoots(eval, -V, V, cuts, ncuts, monoLo, monoHi, tol, prune, out, kMcPeakCells, true, form,
                       McNoSide(), McCutTimeSlack(V, J));
}

// Starts braking toward the target (v > 0, a < 0) with A < D, whose root lies in a cell that
// ends at the start's cut: err's slope there is near infinite, so Newton's step from that end
// moves by an ulp or two although err is far from zero. The search must not take such a step
// for a root; here it missed the root (the first, third to fifth: no root found at all; the
// second: only the other root, 2.766 s). The last brakes at D < A, its root 1.5e-3 below the
// start's cut where the duration is flat (both changes hold D): at the cut as rounded, a third
// of an ulp beyond the change's own, the start's change grows a peak from 0 and lasts 2.2e-10
// longer (1.1e-9 relative); with the cut point the shortest found, the pruned search left out
// the cell holding the root. Root p and duration as a grid bisected to adjacent numbers gives
// them.
TEST(PlanJerkLimited, PeakSearchFindsARootNextToACut)
{
    struct Case {
        const char* name;
        McSva s, e;
        double V, A, D, J;
        double p, t;
    };
    const Case cases[] = {
        {"20361378 529", {0, 0.67261701922822581, -3.9438323652270233}, {0.11918143486346275, 0, 0},
         0.95031085245653024, 6.8862951655230509, 27.516106498188357, 14.578491303138701, 0.1719544332283019,
         0.58258319365825395},
        {"20361492 198", {0, 0.18239950309704384, -2.9468871305297113},
         {-0.71311279612541545, 0.57043587649196636, 3.902769221455896}, 0.76913948588679881, 7.0760550446542361,
         12.015564664328735, 5.7609758645463094, -0.53397025660369501, 1.7386388630631457},
        {"20361635 997", {0, 1.1800824738528768, -7.9522669139195008}, {0.21382412603298284, 0, 0},
         2.8961337572624437, 7.9779872175912763, 28.771039656049464, 44.098174242509124, 0.51118224846238736,
         0.46172903564501178},
        {"20361889 1888", {0, 2.4856925465084658, -3.4561552219680278}, {1.7481025682711466, 0, 0},
         2.9333969882613062, 4.3348641685902738, 11.905429229448131, 3.3051869351324012, 0.69324912648241999,
         2.0944078657299539},
        {"20362518 304", {0, 2.2873219851555917, -6.2154984001720246}, {0.89303455329577486, 0, 0},
         2.7333589153443314, 7.99801927845136, 27.379179817885834, 10.748303666405132, 0.61177309995074836,
         1.2681490603484344},
        {"22261314 5", {0, 0.17734177729011069, -2.1108340878839318},
         {-0.038207101607978133, -0.8037315395185074, 1.4207490939696994}, 2.7198803910315119, 7.9343821886450048,
         2.1108340878839318, 821.6208753667604, 0.17310324605385602, 0.19719507591719401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McLimits lim = plancheck::Lim(c.V, c.A, c.D, c.J);
        lim.posRange = 10;
        const double tol = kMcTol * lim.posRange / 2.0;
        auto eval = [&](double p, bool) { return McChainPoint(c.s, c.e, lim, p); };
        McPeakPoint all[kMcPeakCandidates], pruned[kMcPeakCandidates];
        const int na = SearchPeaks(c.s, c.e, lim, false, eval, all);
        bool found = false;
        for (int j = 0; j < na; ++j)
            found = found || (std::fabs(all[j].x - c.p) <= 1e-9 * c.V && std::fabs(all[j].e) <= tol);
        EXPECT_TRUE(found) << "no candidate at p " << c.p;
        const int np = SearchPeaks(c.s, c.e, lim, true, eval, pruned);
        double best = kMcNever;
        for (int j = 0; j < np; ++j)
            best = std::fmin(best, pruned[j].t);
        EXPECT_NEAR(best, c.t, 1e-9 * c.t);
    }
}

// The search over the peak velocity p of the turning chains (McPeakRoots, as the planner
// builds it: the fastest change from the start to (p, 0), then to the target) against a grid of
// 256 points over [-V, V] with the cuts, every change of sign bisected to adjacent numbers,
// over seeded turning moves: without pruning it finds every root the grid finds; with pruning
// (as the planner runs it) a root as short as the grid's shortest. ORV_PEAK_SEEDS=n runs n
// seeds of 2 000 moves (2 in CI's run).
TEST(PlanJerkLimited, PeakSearchFindsEveryRootOfAFineGrid)
{
    const int seeds = plancheck::EnvCount("ORV_PEAK_SEEDS", 2);
    long moves = 0, roots = 0, evals = 0, most = 0;
    int mostPerPiece = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20261231 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 2000; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            const McSva S = m.s, E = m.e;
            const McLimits& lim = m.lim;
            const double V = lim.vMax, J = lim.jMax, tol = kMcTol * lim.posRange / 2.0;
            long count = 0;
            auto eval = [&](double p, bool) {
                ++count;
                return McChainPoint(S, E, lim, p);
            };
            auto form = [&](const McPeakPoint& at, double x, double* e, double* de) {
                return McChainForm(at, x, J, e, de);
            };
            const double cuts[3] = {S.v + S.a * std::fabs(S.a) / (2 * J), E.v - E.a * std::fabs(E.a) / (2 * J), 0};
            const int ncuts = (cuts[0] < 0.0) != (cuts[1] < 0.0) ? 3 : 2;
            const double monoLo = std::fmin(std::fmin(cuts[0], cuts[1]), 0.0);
            const double monoHi = std::fmax(std::fmax(cuts[0], cuts[1]), 0.0);
            McPeakPoint all[kMcPeakCandidates], pruned[kMcPeakCandidates];
            const int na = McPeakRoots(eval, -V, V, cuts, ncuts, monoLo, monoHi, tol, false, all, kMcPeakCells, true, form);
            count = 0;
            const int np = McPeakRoots(eval, -V, V, cuts, ncuts, monoLo, monoHi, tol, true, pruned, kMcPeakCells, true,
                                       form, McNoSide(), McCutTimeSlack(V, J));
            evals += count;
            most = std::max(most, count);
            // The grid's roots.
            std::vector<double> xs;
            for (int g = 0; g <= 256; ++g)
                xs.push_back(-V + 2 * V * g / 256);
            for (const double c : cuts)
                if (c > -V && c < V)
                    xs.push_back(c);
            std::sort(xs.begin(), xs.end());
            double shortest = kMcNever;
            // Roots per piece between the search's points (the range's ends, the cuts, 0).
            std::vector<double> bounds{-V, V, monoLo, monoHi};
            for (const double c : cuts)
                bounds.push_back(c);
            std::sort(bounds.begin(), bounds.end());
            std::map<int, int> perPiece;
            McPeakPoint prev = eval(xs[0], true);
            for (size_t k = 1; k < xs.size(); ++k) {
                const McPeakPoint next = eval(xs[k], true);
                if (prev.e == prev.e && next.e == next.e && (prev.e < 0.0) != (next.e < 0.0)) {
                    McPeakPoint a = prev, b = next;
                    for (;;) {
                        const double x = a.x + (b.x - a.x) / 2.0;
                        if (x == a.x || x == b.x)
                            break;
                        const McPeakPoint mid = eval(x, true);
                        if (!(mid.e == mid.e))
                            break;
                        ((mid.e < 0.0) == (a.e < 0.0) ? a : b) = mid;
                    }
                    const McPeakPoint r = std::fabs(a.e) < std::fabs(b.e) ? a : b;
                    if (std::fabs(r.e) <= tol) {
                        ++roots;
                        const long piece = std::upper_bound(bounds.begin(), bounds.end(), r.x) - bounds.begin();
                        ++perPiece[static_cast<int>(std::min(std::max(piece, 1L), static_cast<long>(bounds.size()) - 1))];
                        shortest = std::fmin(shortest, r.t);
                        bool found = false;
                        for (int j = 0; j < na; ++j)
                            found = found || std::fabs(all[j].x - r.x) <= 1e-6 * V;
                        EXPECT_TRUE(found) << "seed " << 20261231 + seed << " move " << i << ": the root at p "
                                           << r.x << " (duration " << r.t << ")";
                    }
                }
                prev = next;
            }
            // A piece beyond both cuts holds one root at most (err rises there), one between
            // them two at most (err has one extremum there).
            for (const auto& pc : perPiece) {
                const bool mono = bounds[pc.first - 1] >= monoHi || bounds[pc.first] <= monoLo;
                EXPECT_LE(pc.second, mono ? 1 : 2) << "seed " << 20261231 + seed << " move " << i << " piece from "
                                                   << bounds[pc.first - 1];
                mostPerPiece = std::max(mostPerPiece, pc.second);
            }
            double best = kMcNever;
            for (int j = 0; j < np; ++j)
                best = std::fmin(best, pruned[j].t);
            if (shortest < kMcNever) {
                EXPECT_LE(best, shortest * (1 + 1e-9)) << "seed " << 20261231 + seed << " move " << i;
            }
            ++moves;
            if (HasFailure())
                return;
        }
    }
    printf("%ld moves, %ld roots (%d at most in one piece); %.1f evaluations per search, %ld at most\n", moves,
           roots, mostPerPiece, static_cast<double>(evals) / static_cast<double>(moves), most);
}

// Moves turning back where one candidate of the turning plan is the only shortest that keeps
// the limit of each regime (plancheck::MakeTurnMove, seed and move in the name; the duration is
// that candidate's, as the planner gave it with every candidate run): the planner, which runs
// a candidate only where it can still win, returns that time. The chains into the target's last
// ramp from the braking limit (a target speeding up beyond D < A, reached by a ramp that passes
// velocity 0) took over from brake first, the solver at the smaller limit and earlier plans
// (durations before in the names); the solver at the smaller limit still beats them where its
// acceleration dips without reaching 0 before that ramp. The cruises come first and end
// the search where they cannot be beaten; the last five check that rule both ways: a cruise
// whose last change must dip below the target's velocity (the target speeds up below V) does
// not end it (the solver's plan is 1.4e-4 shorter), a cruise that turns a start moving away is
// taken where the solver's plan kept the regimes braking at A below D, and neither a
// cruise that first runs away from the target nor one whose changes miss their end by more
// than rounding (2.3e-8 and 2.2e-6 longer than brake-first) ends it. The plans of seeds 2 386049,
// 2 294861, 1 157827 (each also mirrored) and 12 277095 ended within the position tolerance, 2.6e-6
// to 6.8e-6 off the target, where the turning plan of fastest changes lands on it up to 1.8 %
// longer: each row's target is where the plan before ended, which the planner reaches in that
// plan's time (12 277095: 0.0864 s there, 0.0886 s to the target before).
TEST(PlanJerkLimited, TurningPlanTakesTheOnlyShortestCandidate)
{
    const TurnCase cases[] = {
        {"cruise at +V (1 849456)", {0, -0.41269724240659228, 1.3430832994923321},
         {1.4411128120265, -2.0688831880454779, 1.4570128973174663}, 2.4056299851121699, 7.769006048326732,
         2.1302210084087818, 258.68279893247598, 0.01, 1.9655912277241829},
        {"cruise at -V (3 873575)", {0, 0.026538312948935945, -1.0732571977652294},
         {-0.618908574936616, 0.75681918323187014, 0.80554972653797674}, 0.818304916474759, 4.2543024613266418,
         1.0732571977652294, 532.88082719036413, 0.01, 1.5285312453826927},
        {"chain through a peak velocity (3 243239)", {0, -0.084944905430785811, 0.86735248496138428},
         {0.71635534849753757, -0.86631561005972801, -2.9750137349752239}, 1.3248609119128312,
         3.0744055279003026, 0.86735248496138428, 962.95255015640089, 0.001, 1.9596532558272355},
        {"chain from a ramp of the start's acceleration (1 242821)", {0, -2.5347172442071026, 5.6758887867539567},
         {-0.26641802131282027, 0.60067447248228756, 3.0664682595379098}, 2.6955503174997815,
         7.7536620215352752, 25.136715003589039, 88.526294978172132, 0.001, 0.31653026745181695},
        {"chain into a ramp of the target's acceleration (1 886319)", {0, -0.06703342523935843, 1.9299422443591332},
         {0.012912080343360444, -1.197465230065863, -3.009331936037217}, 2.0124616808021458, 4.8889670383997945,
         1.9299422443591332, 3.828145005382412, 0.01, 1.4294622201334133},
        {"brake first (2 838715)", {0, -0.16582770371151895, 0.80497010776117961},
         {0.56859855494159373, -0.0050508928147667831, -2.7600661459754394}, 2.2599454408256738,
         3.0451388776107686, 0.80497010776117961, 5.1979581670280064, 0.01, 1.4314624195472787},
        {"arrive last (2 386049)", {0, -0.0012198839495251436, 1.3937971081319434},
         {0.027168098998530135, 0.47395272218250362, -1.1559926843881465}, 2.3819233346308737,
         5.6320108590662077, 1.8075437914969943, 199.73058019465071, 0.01, 0.19431940328573152},
        // A chain through an end's cut that runs past the target, from an end nearly at rest that
        // moves against the move (and the same moves mirrored in time: start and target swapped,
        // their accelerations negated, A and D swapped): a turning plan beats every chain.
        {"brake first where the chain through the target's cut runs past it (2 294861; the chains 0.16 % "
         "longer)",
         {0, 0.00014552044229319694, -2.886844768810509},
         {-6.5503749755793596e-05, -0.043808634048001255, 1.4282883699062667}, 1.7526126922422671,
         5.8233351328793423, 11.242653073013971, 491.53999335711063, 0.01, 0.053097208199239909},
        {"brake first where the chain through the start's cut runs past the target (2 294861 mirrored)",
         {0, -0.043808634048001283, -1.428288369906267},
         {-6.5503749755794571e-05, 0.00014552044229319827, 2.8868447688105094}, 1.7526126922422671,
         11.242653073013971, 5.8233351328793423, 491.53999335711063, 0.01, 0.053097208199239909},
        {"arrive last where the chain through the target's cut runs past it (1 157827; the chains 4e-5 longer)",
         {0, 0.00029643172100271228, -2.0272141030104152},
         {-0.013822811368500783, -0.51793209095379067, 0.88973161577019777}, 1.0894460301264148,
         7.591227433669407, 2.1508019064334496, 150.68300830823165, 0.01, 0.31084475557779234},
        {"brake first where the chain through the start's cut runs past the target (1 157827 mirrored)",
         {0, -0.51793209095379056, -0.88973161577019788},
         {-0.013822811368500797, 0.00029643172100254911, 2.0272141030104152}, 1.0894460301264148,
         2.1508019064334496, 7.591227433669407, 150.68300830823165, 0.01, 0.31084475557779234},
        {"brake first where the chain through the start's cut runs past the target (2 386049 mirrored; the "
         "chains 1.7e-4 longer)",
         {0, 0.47395272218250373, 1.1559926843881474},
         {0.027168098998530146, -0.0012198839495250885, -1.3937971081319427}, 2.3819233346308737,
         1.8075437914969943, 5.6320108590662077, 199.73058019465071, 0.01, 0.19431940328573161},
        {"arrive last from a start nearly at rest (12 277095; the chain 1.2 % longer)",
         {0, -0.0018317527903412879, 0.50537084784803388},
         {-0.018892768926480685, -0.43891118286467529, -0.1389545246506243}, 2.360650536218567, 5.4440965274343105,
         1.5679749871606006, 946.9425413975008, 0.01, 0.086447746855452909},
        {"solver at the smaller limit beside the target's last ramp (5 11342; that ramp from the braking limit "
         "2.0184 s)",
         {0, -1.4361663687645607, 3.5626101888274984},
         {0.42886475590300938, -0.72628501727583883, -6.1922303060740802}, 2.0981453126707219, 7.46722121637481,
         3.5626101888274984, 9.2403191141592877, 0.001, 1.9259790418940692},
        {"chain into the target's last ramp from -D (2 857643; the solver at the smaller limit 2.96754 s)",
         {0, -0.00061454622199726768, -0.26573826342784962},
         {-0.0031204450364490377, 0.26313088531996942, 2.7245709908100029}, 1.0443832610797104,
         3.692156438293694, 2.2375941619042581, 3.6790929274711868, 0.01, 2.9671901306299762},
        {"chain into the target's last ramp from D along its acceleration (1 533249; brake first 1.9221 s)",
         {0, 0.0075260905720050128, -2.018831040990646},
         {0.80019516555017511, -0.39027503553978793, -7.6415975098292321}, 1.8451061891524343, 7.9616490568674196,
         2.018831040990646, 15.905559457531306, 0.01, 1.2542020305767017},
        {"chain into the target's last ramp from D against its acceleration (1 623805; 2.8866 s before)",
         {0, 0.00022611335519324353, 1.4200956821220432},
         {-0.38140672167825906, -0.19913129693206866, -4.338927393625343}, 2.9690882046556566, 4.856040675462368,
         1.9856553868866815, 8.2067449896601001, 0.01, 2.7904448848531063},
        {"chain into the target's last ramp from -D, the chain's first change held (1 932291; 3.3868 s before)",
         {0, -0.22248202612991966, 0.54345564318527484},
         {-0.51962965797455818, 0.049071433311002721, 2.1431444979882524}, 2.7405169213297693, 2.1529803555360774,
         0.54345564318527484, 3.4429101993398143, 0.01, 2.2359243868329717},
        {"cruise dipping below the target's velocity (1 669203)", {0, 0.03675317460609822, -4.57935482326456},
         {-0.45944480926365372, -2.6938589237761219, -5.3371925174883605}, 2.9824405098047579,
         6.5704090740464194, 4.57935482326456, 3.531092894576831, 0.001, 5.7138052811783613},
        {"cruise turning a start moving away (1 104248; 3.050 s before)", {0, -1.7311962273719264, 0.30406330837391088},
         {1.3729340064886482, 1.463100602933604, -3.2777191892537076}, 1.8547039693230178, 1.5059048310970091,
         6.0135444287490332, 888.78245466975977, 0.01, 1.7931164168102034},
        {"chain into the target's ramp beside a cruise away from the target (8 394893; the cruise 6.295 s)",
         {0, 0.0022131819517243133, -4.707485997536363},
         {-0.50900286234460967, -2.2041463010613445, -4.4433563671453467}, 2.990324800585392, 4.9694561716900418,
         17.61592307546638, 3.3215457857770723, 0.001, 0.45635506738095433},
        {"brake first beside a cruise that misses its end by rounding (9 43352)",
         {0, -1.1658311928344784, 2.2569575028158657},
         {1.723303819948437, -0.25500532129992992, -3.0860159318517781}, 1.4135566114747711, 4.3480786451991023,
         2.2569575028158657, 8.6853753150683062, 0.01, 2.6094215569328103},
        {"brake first beside a cruise whose last change misses the target's acceleration (10 701846)",
         {0, 1.0033580302447902, -3.2245641296601057},
         {-2.31708154174523, 1.2012859126017701, 4.7677274093334967}, 1.591603389317747, 5.5543502067905228,
         3.2245641296601057, 5.1333346305562104, 0.01, 2.8227988026625384},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const McSegList out = CheckTurnCase(c, true);
        EXPECT_GE(out.seg[out.count - 1].t, c.T * (1 - 1e-9)) << plancheck::ListText(out);
    }
}

// A target speeding up beyond D < A whose ramp from D runs wholly while it speeds up: where a
// plan that keeps the rule is held, the planner leaves out brake-first but where it may be
// shorter, and arrive-last. Each row is a seeded turning move (seed, move) from a start braking
// at D: brake-first toward a target just behind (its turn lies beyond the target; the chain
// 0.95 % longer) or just ahead (turning twice, high jerk; 0.079 %), which only brake-first plans
// as short as here; arrive-last's plans of three such moves ended 4e-8 to 5.4e-6 (range 10) off
// their targets, within the position tolerance; each target here is where that plan ended, reached
// in that plan's time without it. And the solver's first plan, solved last where the target's
// velocity points back toward the start, but first from a start whose acceleration carries it
// beyond V (every other plan 2.9 % longer).
TEST(PlanJerkLimited, TargetRampingWhileSpeedingUpKeepsItsShortestCandidate)
{
    const TurnCase cases[] = {
        {"brake first, the turn beyond the target (1 104963)", {0, -0.12516476423512185, 2.1733354960802709},
         {-0.0029318337464099287, 2.6942739117966616, 5.3944519217132676}, 2.8330911690822371, 7.4544161158944622,
         2.1733354960802709, 4.9864107496005863, 0.001, 2.8875428158681689},
        {"brake first turning twice, the target just ahead (6 757745)", {0, 0.03665185212917501, -1.0364122080546025},
         {0.040007123266995404, 0.54689559315524316, 2.859973642125877}, 0.87154338357059469, 3.8783355738477856,
         1.0364122080546025, 101.31250562981093, 0.001, 0.2084339810611246},
        {"where arrive-last ended, the start moving away along the target's velocity (1 173474)",
         {0, 0.72833902075046142, -4.4352423832092898},
         {-2.1490527537152788, 2.2290945643311826, 5.3023749722372715}, 2.5174709718096291, 5.8855713345324245,
         4.4352423832092898, 3.3852873190201853, 0.01, 7.34582288534002},
        {"where arrive-last ended, the start moving away against the target's velocity (1 909089)",
         {0, -0.27280677957113453, 2.8918607546241875},
         {0.30456274842975978, 1.9051439152555063, 4.9869080833240753}, 2.9382514410631222, 6.496200820339423,
         2.8918607546241875, 4.3328406767965877, 0.01, 3.192750859707941},
        {"where arrive-last ended, the start moving toward the target (5 829067)", {0, -0.048880770359950115, 1.6241761920987965},
         {-0.0042512584019758779, 0.043582647381030896, 1.7152536713005306}, 1.2955509090084771,
         3.8545010522877869, 1.6241761920987965, 3.5039282049032119, 0.01, 1.9044327969617998},
        {"the first plan, the start carried beyond V, the target's velocity pointing back (7 465735)",
         {0, -0.0008919843361911221, 4.644455665675193},
         {1.5617021263604842, -0.77739347554665583, -5.0483279597640456}, 1.3718390552228945, 7.020257018990864,
         5.0442832777194875, 6.5705635246160892, 0.01, 1.6541566609195961},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, true);
    }
}

// A target speeding up beyond D < A that no velocity change reaches, from a start whose
// acceleration along the target's velocity is D at most: a first plan that keeps the rule is one
// candidate, not the answer. Each first plan below keeps it (1.0363 s, 0.47493 s, 1.0467 s,
// 0.76219 s) and was returned as it was, where the other candidates hold a shorter plan that
// keeps it too (plancheck::MakeTurnMove seed and move in each name); the duration is that plan's.
TEST(PlanJerkLimited, TargetNeedingTheAllowanceTakesAChainShorterThanAFirstPlanThatKeepsTheRule)
{
    const TurnCase cases[] = {
        {"start moving against the target's velocity (2 64936)", {0, -0.53079547099508129, 0.51655069951593247},
         {0.066375288062764867, 1.452648792057964, 4.575286645578176}, 2.2769692826741537, 6.2168216805599945,
         1.6775125532213311, 6.0499054550453764, 0.01, 0.90578274085916988},
        {"start braking at D (4 393032)", {0, 0.50257571726156824, -3.0068701089154191},
         {-0.10056605913095584, -1.2262412247310313, -5.8716448646390278}, 1.6493791691931374, 7.8003839911932227,
         3.0068701089154191, 10.313493276332297, 0.001, 0.41843661060250509},
        {"start braking at D, J 10.6 (1 332423)", {0, 0.1594873320799011, -1.793710704227766},
         {-0.057076651600405537, -1.1682627654218445, -5.3684268863061879}, 1.6709710776620494,
         6.1693895402387069, 1.793710704227766, 10.556920468147693, 0.01, 1.0058459499858337},
        {"start braking below D (5 288130)", {0, 0.5940513999182111, -1.0400266504466549},
         {-0.026246158465547731, -0.98396000755755242, -3.5014351224498679}, 1.8438611018922395,
         3.9170256964648602, 1.4572064237822626, 4.1261373169916125, 0.01, 0.67913726276365893},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, true);
    }
}

// The plan after a brake-first turn starts at the turn: of the changes through +-V it may take
// from the whole move only those to the target (plancheck::MakeTurnMove seed 1 move 73040: the
// start moves away at 1.89 braking at 5.67; from the turn there is no room to cruise at V, where
// the change from the move's start would leave 0.49 s of cruise and a plan ending 0.54 off the
// target). The duration is the planner's that computed every change itself.
TEST(PlanJerkLimited, BrakeFirstPlansFromTheTurnOnward)
{
    const TurnCase c{"brake first without room to cruise after the turn (1 73040)",
                     {0, -1.8941741887076753, 5.6737535355911142},
                     {1.6414156451265396, 1.0538060798334263, -1.2089858212899514},
                     1.9033146069351907,
                     4.6969557726538715,
                     6.1020971585574015,
                     4.2920883903448273,
                     0.01,
                     4.8173263102787347};
    const McSegList out = CheckTurnCase(c, true);
    EXPECT_GE(out.seg[out.count - 1].t, c.T * (1 - 1e-9)) << plancheck::ListText(out);
}

// The arrive-last and brake-first plans are left out where each is one of the chains of
// velocity changes. Arrive last: the start moves toward the turn before the last change or
// rests, accelerating toward it or not at all, with room to stop before it; brake first, its
// time mirror. All moves but the last two lie there (plancheck::MakeTurnMove seed 21 and seed 62;
// the candidate left out was among the shortest, and a chain as short), among them a target at
// rest, a start at rest and a start and a target too slow to reach the turning acceleration on
// their own; the last two do not (seed 11 move 118358: its start brakes hard, the approach
// dips and rises again, no chain reaches the target, and arrive last alone gives 2.1797 s,
// where leaving it out as well gave 2.2276 s; seed 62 move 669347, its time mirror: the target
// speeds up away from the turn, and the plan from there dips and rises again without its
// acceleration passing 0, which no chain does). Durations from the planner that tried every
// candidate, but seed 62 move 60511 (a target at rest just beyond the turn): brake first gave
// 0.30824 s there, ending 2.8e-6 short of the target (within the solver's tolerance); the chain
// lands on it. Seeds 8104, 21 and 99 (the last rows): those plans ended within the tolerance,
// 5.7e-7 to 8.2e-6 off the target, and the turning plan of fastest changes lands on it, up to
// 0.3 % longer; each row's target is where that plan ended, which the planner reaches in no more
// time. Seed 7 move 614327: the plan before braked 1.9e-5 of D beyond D for 1e-6 s while its
// speed stayed within the velocity tolerance, where no regime is judged; the turning plan holds D
// until the velocity turns, 6.6e-7 of the time longer (0.79428627 s before), its duration here.
TEST(PlanJerkLimited, TurningPlansLeftOutOnlyWhereAChainCoversThem)
{
    const TurnCase cases[] = {
        {"seed 21 move 58", {0, -0.23786919603689757, -0.0064538401764460155},
         {0.36866118708662715, 1.8838284538744157, -0.59938229313135549}, 2.1980058643544762,
         0.53821109957794677, 1.3443615322106142, 9.4758125857359961, 0.001, 7.3299712693200076},
        {"seed 21 move 103", {0, 0.58413625075249997, 0.28790895048690673},
         {-0.10591696708007697, -0.95055452548551411, 0.31590960828037928}, 1.5621792945559732,
         0.54681865704815391, 0.33545697555077525, 5.5782426905790183, 0.001, 4.1268117921694651},
        {"seed 21 move 406", {0, -0.30859166959373874, -4.3174463162671097},
         {0.12218147081572418, 0.88868736976895946, -16.661282480448229}, 2.9771741449163884, 7.532500015424195,
         18.067157816391461, 160.82406840587527, 0.01, 0.67736106853598654},
        {"seed 21 move 691", {0, 0.28667566201611927, 0.72371339406285495},
         {-0.041164145892503112, -0.7340959280228615, 0.031348617573256875}, 0.84395340555529652,
         4.4030918556633623, 1.4996956655533691, 27.320771079906354, 0.001, 0.62829008733304026},
        {"seed 21 move 922", {0, -1.6852045975051217, -2.7765455689079817},
         {0.27564872309678617, 1.5018004200464183, -8.1928413212736491}, 2.6357034923527838,
         4.2409680479696217, 9.3680885973750563, 32.501644410198629, 0.01, 1.6168668474996264},
        {"seed 21 move 14 (brake first)", {0, -0.48810608540960637, 2.0588905417487231},
         {0.49224035987158288, 0.48743634910986983, -0.27192494487063729}, 2.2952154826044042,
         7.8050368662963301, 2.0588905417487231, 134.78874700798562, 0.001, 0.88457961569797472},
        {"seed 21 move 36 (brake first)", {0, 0.84327509989738181, 0.30032572122960777},
         {-1.5898625573847851, -0.61483591044169039, 0.14867230887674462}, 1.5597585584767411,
         1.4120732333652097, 0.36961784477152093, 804.20821031579248, 0.001, 5.1929199029139648},
        {"seed 21 move 95 (brake first)", {0, -0.090197969688654733, 1.013643607962347},
         {0.43181943984050841, 1.2373396651712212, -0.39841724632831832}, 2.3218215152650741,
         2.2518787911771154, 1.013643607962347, 71.040729235237293, 0.001, 0.7194160036691597},
        {"seed 21 move 110 (brake first)", {0, 0.10836246010314371, -1.822711615296684},
         {-1.3662985389427624, -0.85698475247875172, 1.7880852919229175}, 2.0022357992834743,
         0.90663071855365196, 1.9268801060223704, 86.561738770196854, 0.001, 1.8642628555968961},
        {"seed 21 move 6 (brake first, a target at rest)", {0, -2.2931456593637098, -0.82990676008508157},
         {1.3344817798969948, 0, 0}, 2.3114168394210619, 1.2521426055778475, 4.4377076571332115,
         69.175932951439762, 0.001, 2.650197288084335},
        {"seed 21 move 259 (brake first, a target slower than a ramp from the turning acceleration)",
         {0, -2.8146399044485779, 1.3205113180997925},
         {-0.26113892232532482, 0.21961380689529961, -0.64924350950844378}, 2.9543112979567789,
         7.04388283339184, 3.0325928570235101, 16.009311086932463, 0.001, 2.0934687383028834},
        {"seed 21 move 395 (arrive last, a start at rest)", {0, 0, 0},
         {0.7110693112022537, -0.63387412654242326, 6.2290320220434152}, 2.9588852544691848,
         5.4643876568522565, 21.480320920829399, 10.72640363073136, 0.001, 3.0681457157713048},
        {"seed 21 move 177 (arrive last, a start slower than a ramp to the turning acceleration)",
         {0, 0.0012590977294478357, 0.43020082766798101},
         {-0.16487679611292583, -1.5558263833591395, 10.30879839283204}, 2.6450681327890955,
         4.158580856951497, 12.963145826870889, 95.295966994920434, 0.01, 1.3259076096672517},
        {"seed 62 move 60511 (brake first, a target at rest just beyond the turn)",
         {0, -0.54906520610305865, 0.88106121730392395}, {-0.08149523313089016, 0, 0}, 1.820195310211103,
         3.1909109393590858, 1.8573996624897997, 375.20990981149851, 0.001, 0.3085943330051682},
        {"seed 11 move 118358 (a start braking hard: arrive last must run)",
         {0, 2.378444748687822, -5.8453497301127912}, {-0.2015095470718879, -1.2136319885744169, 3.3522526911024833},
         2.5884648831119415, 2.2463871708967105, 7.7869133872926515, 11.590217535953547, 0.001,
         2.1797010064126741},
        {"seed 62 move 669347 (a target speeding up away from the turn: brake first must run; left out, 3.2349 s)",
         {0, -2.1339625185223072, 9.039552650427316},
         {0.033142834093823348, 1.9818144212212552, 7.3460330764846962}, 2.5933340292134348, 7.5337088502389289,
         13.353553533084135, 9.5111411484214656, 0.001, 0.55903312463041388},
        // Ways shorter than the chain through the top: every plan turns back, and the chain through
        // the lowest velocity is as short as any (brake-first gives the same plan).
        {"unequal corpus (a start speeding up past the target)",
         {-3.2738185177940462, 4.2589715541514988, 3.6013845546343219},
         {2.2541867001639169, 0.14546846448260453, 2.3094481103054996}, 6.9988562957168625, 7.2106207463751097,
         4.5017080729759318, 4.3278807486030972, 0.001, 5.2510592904602333},
        {"unequal corpus (a start moving away, the target reached braking)",
         {0.27307415146772307, -6.6800664207754448, 1.8943856132748831},
         {-0.18412760412777374, -0.36977607828000814, -5.2728116712596131}, 9.0586801233858765, 6.2935957133682958,
         7.4148456431594951, 6.3011415420161612, 0.001, 3.3481490257293247},
        // Moves where a chain is found and another plan is shorter: the search must go on.
        {"seed 1 move 23577 (a start whose cut lies beyond V: the smaller-limit solve, 12 % below the chain)",
         {0, 0.00044483207213296408, 3.6830682348909138}, {1.3557281206606104, -0.8797013819596069, -3.5170483208041237},
         1.2677746827349186, 3.7586935447804475, 13.454929324289312, 4.8288875250637142, 0.001, 1.7938243963058347},
        {"seed 21 move 103047 (a start whose cut lies beyond V: the smaller-limit solve, 23 % below the chain)",
         {0, -0.0007699584097542048, -5.9414429111637279},
         {-0.64207677125717888, 0.96198588250017825, 5.5779135206231487}, 0.98546934843028178, 6.1544962550053661,
         15.193633327911789, 14.323374227974039, 0.01, 1.0477633119283285},
        {"seed 4242 move 687203 (a start braking beyond A toward a target speeding up within A, both "
         "accelerations of one sign: a ramp family's chain, 0.49 s against 4.41 s through a peak velocity)",
         {0, -2.1894338187246669, 7.142606285369637}, {-0.27366518878041546, 1.0571669613820207, 6.2368445472563145},
         2.5512980357071964, 6.9890394575246528, 25.645715677828047, 5.4094333485005368, 0.01, 0.48835365034980532},
        {"seed 1 move 104963 (a target speeding up beyond D, its last ramp braking: brake first, 0.9 % below)",
         {0, -0.12516476423512185, 2.1733354960802709},
         {-0.0029318337464099287, 2.6942739117966616, 5.3944519217132676}, 2.8330911690822371, 7.4544161158944622,
         2.1733354960802709, 4.9864107496005863, 0.001, 2.8875428158681689},
        {"seed 8101 move 401051 (a target speeding up beyond D, the top of the chains at an end either way: "
         "brake first, 3.7 % below)",
         {0, 0.059732104607964069, -1.3470961358928204},
         {0.00037086265790287065, -1.8678280079322225, -3.0945027374426397}, 2.5495195115228051,
         3.6337851176239258, 1.3470961358928204, 4.1253154748642062, 0.01, 2.5700966450361102},
        // The top of the chains at an end either way (the start braking from it toward the target,
        // the target reached speeding up at it away), the ends' accelerations within the regimes'
        // limits: brake first ends within the position tolerance of the target (5.7e-7 short),
        // 1e-7 below the chain.
        {"seed 8104 move 812404 (the top at an end: brake first, 1e-7 below)",
         {0, 1.7438704566754293, -4.7985765756689567},
         {-1.6831608417477348, -0.13488676923816367, -2.5440048736706231}, 2.809560333015757,
         5.1205808594612936, 13.963384849597622, 24.297263987126076, 0.01, 1.6764944361164869},
        {"seed 21 move 356127 (the chain through the lowest peak passes the target: arrive last, 0.3 % below)",
         {0, 0.00061970907341233293, -0.10456981541908514},
         {0.30640628409823201, 2.0383612804069875, -1.2817251299845118}, 2.8536358889919007, 7.0650876279384152,
         2.7059365262863673, 811.41526774430451, 0.001, 0.30448452060801634},
        {"seed 7 move 614327 (a start braking at D within 2e-6 V of rest: arrive last, 7e-7 below)",
         {0, -2.9055014455867368e-06, 2.8574138853067916},
         {0.45549604694585799, -0.14543969327090944, 0.37775582884972997}, 1.8575223540994839, 6.4632872429213704,
         2.8574138853067916, 52.825551936866248, 0.01, 0.79428679516035494},
        {"seed 99 move 521279 (a chain holding D for 2e-6 s: arrive last without the hold, 2e-6 below)",
         {0, 0.3573887984428179, -3.532507444068993}, {-0.55699196551095431, -0.6445641094401795, -2.9715080827474205},
         1.0679174139190044, 6.1670571193558796, 3.532507444068993, 5.5727279756818664, 0.01, 1.9752667996382198},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, true);
    }
}

// Moves whose target was placed (its position chosen) so that a chain's distance error has a root
// on a point its search finds hard, with the shortest such chain as the known duration (a dense
// reference: 20 000 points over the family, every change of sign bisected to adjacent numbers,
// the chain landing on the target and keeping the limit of each regime). The peak-velocity search:
// a root on the target's cut and on the start's, next to -V and to +V, and where a change's hold
// at its limit vanishes. The ramp families: a pair of roots around a corner of the error, where
// the change's velocity passes 0 just as its acceleration reaches a limit (D for the start's ramp
// from below and from above, A for the target's ramp); the error's slope jumps there and its
// slopes on either side cannot tell the pair. Last, a pair of roots beside a jump of the error (the
// change from a start braking beyond A switching to a longer course), which the narrowing of the
// cell's change of sign ended on. Those six planned longer before (the durations in the names);
// the target's ramp at A now takes the corner itself, a candidate within the tolerance. And a
// seeded turning move whose start brakes beyond A < D: the start's ramp family's error dips
// through 0 at such a corner between two grid points, a dip the parabola through them judged too
// shallow to search; and one whose family repeats one plan up to a jump away from 0, its pair of
// roots past the next grid point (the durations the planner's before turning moves were planned
// from the fastest changes).
TEST(PlanJerkLimited, RootsPlacedOnTheHardPointsOfTheSearches)
{
    const TurnCase cases[] = {
        {"peak on the target's cut", {0, 2.5208824822413307, -4.3980057420009961},
         {1.0967299153672128, 2.2213957941485467, 5.0538320503519314}, 2.8927932304185524, 5.3485345731657477,
         7.2774237158630228, 18.767752052808394, 0.01, 0.59946666385789993},
        {"peak on the start's cut", {0, 1.6691328970288293, 2.3932057458822205}, {0.43175828268770805, 0, 0},
         2.035651253746134, 4.7407789256071933, 3.585305692633197, 193.76476852120572, 0.01, 0.50052496109368527},
        {"peak next to -V", {0, -1.3068014562864709, 4.4982920001803368}, {-0.20286938343049216, 0, 0},
         1.6073405194918415, 7.7518234743097665, 26.385994720762053, 409.37516305894104, 0.001,
         0.19720301588580116},
        {"peak next to +V", {0, -1.8250505622085875, 0.92720579414489446},
         {1.4916904096833696, 0.94064253936183251, 3.3867519098005743}, 2.0764706448362547, 3.552273598290173,
         1.0176647425671768, 13.466889327553163, 0.01, 4.4388893747198992},
        {"peak where the first change's hold vanishes", {0, -1.098429995484236, 0.14005658221618139},
         {-0.3505508093123284, -0.21864624916584341, -3.6879010761857205}, 1.73767647333402, 4.4868477414553674,
         1.6636202274915985, 86.740325791045223, 0.01, 0.95188442038389731},
        {"peak where the second change's hold vanishes", {0, -0.00049727939565560886, 0.061465177167534447},
         {0.54221039947671024, 0.96091409331334798, 0.70916996413702438}, 1.1321935008231918, 0.85123330594912472,
         0.35038006115345255, 72.10248627863561, 0.001, 1.1879775900540537},
        {"start's ramp, corner at D (0.23002 s before)", {0, 0.10226293299395045, -3.1969876001970063},
         {-0.06034572896513013, -0.88594687835736896, -3.92757262956943}, 1.0655027107836157, 7.9380390831404775,
         3.1969876001970063, 72.114763185555233, 0.001, 0.187161086407754},
        {"start's ramp, corner at D, D < A (0.77695 s before)", {0, 0.18410072616895073, -2.1376849534458215},
         {-0.67215367979063212, -2.7085830751154805, -3.1341348804507838}, 2.9334878179514989, 7.4781132773993519,
         2.1971042826401179, 18.855079691676181, 0.001, 0.639909748386666},
        {"start's ramp from above, corner at D (4.3965 s before)", {0, -2.4813434502528717, 4.8026019837424867},
         {-0.098824255364122315, 2.7478018489312377, 5.8545532828994382}, 2.774528730541046, 7.9032264175563007,
         4.8026019837424867, 4.1328133366671143, 0.01, 1.07508535501123},
        {"target's ramp, corner at A (2.4585 s before)", {0, 0.9331795304105357, -4.0089585225848836},
         {-0.0044239590418244656, -0.84819797625255655, -3.6399868915917009}, 1.0525608124245589,
         3.7867816754660426, 6.3904699022470313, 5.2287897766715963, 0.01, 0.473482175686949},
        {"start's ramp from above, a short move (0.040824 s before)", {0, -0.037224039304048627, 3.9520165380540768},
         {0.002237204498429235, 0.16746395516838664, 4.5819585949652994}, 0.51998865645954162, 7.5779396947082667,
         3.9520165380540768, 179.62654396553268, 0.01, 0.040660196020333},
        {"target's ramp, a pair beside a jump (1.5924 s before)", {0, 1.4744989275223774, -8.0364614826473275},
         {-0.0070906157781218671, -1.1907342674988313, -5.7497224528551021}, 1.5287759984694975,
         5.7709467465115143, 14.846253139233577, 15.2136484868852, 0.01, 0.450778019774795},
        {"start's ramp, a dip at a corner (seed 5 move 665936; 3.7296 s before)",
         {0, -1.5307938594720727, 4.2541198049489424},
         {0.15365074859583217, 1.4587195768596977, 1.533353799607404}, 2.1271140784177773, 3.0445034369822008,
         5.7734073021668184, 3.7893051488297345, 0.001, 1.0198991807508067},
        {"start's ramp, a dip past a jump beyond a run (seed 8 move 674143; 2.7820 s before)",
         {0, -1.2761458253375209, 6.1101484627946272}, {0.05469994961555763, 1.6273461211187561, 6.5537384178661711},
         2.9468905431383883, 6.8033225574628462, 19.139535867601715, 7.6105773074859924, 0.01,
         0.46024787445108367},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, true);
    }
}

// Turning plans left out where the target lies exactly at the bound of the condition (the fastest
// change from the turn covers the whole way to the target, or the fastest change to the turn the
// whole way to it), also with the turning acceleration capped below A and D by V (TurnCap) and
// with a start barely moving: the plan is as short as with every candidate run (the durations).
TEST(PlanJerkLimited, TurningPlansLeftOutAtTheBoundOfTheirCondition)
{
    const TurnCase cases[] = {
        {"brake first", {0, -0.48990302313461803, 2.4802641250373298},
         {0.090622332087487573, 0.40966478365742248, -2.7356966312645574}, 1.977208051493899, 5.9638780249126038,
         17.203574590725818, 31.470149078750513, 0.01, 0.40377229474379756},
        {"arrive last", {0, 0.034088751988613553, 1.512556581633222},
         {-0.25715376178427812, -0.99142232480418502, -1.4637823733989297}, 1.8664504508989146, 1.9029211656093452,
         1.1488293949046318, 119.54229560212116, 0.01, 0.57814633337781229},
        {"brake first, the turn capped by V", {0, 2.0131159448277645, -2.8270376133708481},
         {-1.5429120397494072, -1.0766848037899406, 0}, 2.0131159448277645, 5.6205971329332467, 16.740882306752972,
         7.7169937976275378, 0.001, 1.8650710563530857},
        {"arrive last, the turn capped by V", {0, -1.315352696906549, -0.22263604305009482},
         {-0.51701708604539709, 1.238166356505408, 4.2880675285277974}, 1.4032479138095419, 7.0285308786990131,
         4.2018632652005303, 4.7283886214427797, 0.001, 1.1393070607448597},
        {"brake first, a start barely moving", {0, 1.9485616944396432e-05, 0.01065896767822082},
         {-0.30415322945909556, -1.1142054179096299, 0}, 2.2913536503264629, 2.0797337628075554, 7.7505273909494887,
         197.84764453956035, 0.01, 0.56631093475948802},
        {"arrive last, a start accelerating toward the turn", {0, 0.40721626956702539, 2.8082872438486195},
         {0.15530422172192845, -0.28724756262738121, -0.15389014489626263}, 0.69779781882984793,
         6.0516592636580402, 2.4321663216017644, 19.983486919435251, 0.001, 0.61729029623963738},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        CheckTurnCase(c, true);
    }
}

// The arrive-last plan is left out where the chains are no longer, which the argument shows
// through the chain whose peak is the fastest change's own: a start whose ramp to acceleration 0
// carries it beyond V (here 1.71 against V 1.31) has that chain beyond the search, and the
// arrive-last plan was seen 1.1 % shorter than the chain kept (2.0094 s). The turning plan of
// fastest changes leaves such a start to the planner: it took 2.0094 s as well, none of its
// families holding this plan's cruise below V.
TEST(PlanJerkLimited, TurningPlansLeftOutOnlyWhereTheirChainsLieWithinV)
{
    const McSva s{0, 0.001139629121637329, 6.1768794939354583};
    const McSva e{1.133120583018429, -1.2891411927583571, 0.3094767537018081};
    McLimits lim = Lim(1.3114964317231925, 6.6319300949172684, 21.812759675687648, 11.136014583362991, 0.01);
    lim.posRange = 10;
    McSegList out{};
    ASSERT_EQ(mcPlanJerkLimited(&s, &e, &lim, &out), XR_OK);
    EXPECT_EQ(PlanViolation(s, e, lim, out), "");
    EXPECT_TRUE(mcPlanKeepsRegimes(&s, &e, &out, &lim)) << plancheck::ListText(out);
    EXPECT_LE(out.seg[out.count - 1].t, 1.987073803957689 * (1 + 1e-12)) << plancheck::ListText(out);
}

// Plans into a target's last ramp from the braking limit (a target speeding up beyond D < A):
// the change from a cruise at +-V to the ramp's start may first run on beyond V (here up to
// 1.42 V); such a cruise was taken and the plan passed V. Every plan keeps its speed within V
// or where the start's or the target's ramp to acceleration 0 must take it (before: the plan's
// time and its top speed over V).
TEST(PlanJerkLimited, PlansIntoATargetsLastRampKeepTheirSpeedWithinV)
{
    struct Row {
        McSva s, e;
        double V, A, D, J, Ts, T, before, over;
    } rows[] = {
        {{0, 0.23368096787296805, -4.9824721440374091}, {-0.22236430632240922, 1.097024883124992, 5.1217616366769496},
         2.6888556580368594, 6.7528599629176433, 4.9824721440374091, 4.3126389968379923, 0.01, 7.387035572371933,
         7.362648334996285, 1.418},
        {{0, -0.071635283078716791, 4.3506780432660008}, {0.026551122067445476, -1.484413189341365, -5.4548818387949085},
         1.6781970293430395, 6.4809575214729405, 4.3506780432660008, 5.5161732191340738, 0.001, 5.2339469035959514,
         5.0986967240956469, 1.322},
        {{0, 0.043755302604630474, -5.6711751302182769}, {-0.19373954268005056, 2.1389618599969373, 7.0050774262303213},
         2.6359686369758752, 7.3175365351614499, 5.6711751302182769, 6.2387699125208282, 0.01, 5.9429580001040074,
         5.8950513626396237, 1.275},
        {{0, -0.00069789526141142812, -5.0824485630647533}, {-0.17323142239689093, 0.3445115232716478, 5.5413087608284917},
         1.628602505482015, 6.5106980841536641, 5.3451365496549323, 8.1537230000395038, 0.01, 4.4316501660882617,
         4.3168090842190683, 1.207},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "V " << r.V << " (before " << r.before << " s, "
                                        << r.over << " V)");
        const McSegList out = CheckTurnCase({"", r.s, r.e, r.V, r.A, r.D, r.J, r.Ts, r.T}, true);
        ASSERT_GT(out.count, 0);
        const double cap = std::fmax(std::fmax(r.V, std::fabs(r.s.v + r.s.a * std::fabs(r.s.a) / (2 * r.J))),
                                     std::fabs(r.e.v - r.e.a * std::fabs(r.e.a) / (2 * r.J)));
        // The speed peaks at the breakpoints or where the acceleration passes zero between them.
        double v = r.s.v, top = std::fabs(v);
        for (int k = 0; k + 1 < out.count; ++k) {
            const double dt = out.seg[k + 1].t - out.seg[k].t, a = out.seg[k].val;
            if (!(dt > 0.0))
                continue;
            const double j = (out.seg[k + 1].val - a) / dt;
            if (a * out.seg[k + 1].val < 0.0)
                top = std::fmax(top, std::fabs(v - a * a / (2 * j)));
            v += dt * (a + dt * j / 2);
            top = std::fmax(top, std::fabs(v));
        }
        EXPECT_LE(top, cap * kMcLimitFactor) << plancheck::ListText(out);
        EXPECT_NEAR(out.seg[out.count - 1].t, r.T, 1e-9 * r.T);
    }
}

// Chains found where the top of every chain lies at an end, its ramp's cut above the other end's
// velocity and cut: the start braking from the top toward the target, or the target reached
// speeding up at it (plancheck::MakeTurnMove seed and move). Every candidate run gives the same
// duration.
TEST(PlanJerkLimited, TurningPlansLeftOutWhereTheTopIsAtAnEnd)
{
    const TurnCase cases[] = {
        {"the top at the start (8101 12131)", {0, 0.235516195182354, -2.049485326919815},
         {0.85338379355291294, -1.506375126221787, 1.2349769041344314}, 2.5547682564536442, 0.72436588853534989,
         2.0711932790878116, 501.64820351000549, 0.001, 4.8011303116020594},
        {"the top at the start toward the target, at the target away from it (8101 2039)",
         {0, 0.13154840309535618, -0.23249456031702989},
         {0.18061446565027195, -1.9044661850442555, -0.18608045605957288}, 1.9980253132665524, 0.51035376434700774,
         0.23249456031702989, 40.491176943749785, 0.001, 10.347726589191895},
        {"the top at the target (8102 30)", {0, 0.97966141938396989, 0.5155373728657312},
         {-0.51169161800433483, -0.63430774994148975, -0.36915396093416258}, 2.2687774514806831,
         6.1901156782934947, 1.5870207664108849, 9.5418103992856054, 0.001, 1.9347674290210841},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const McSegList out = CheckTurnCase(c, true);
        EXPECT_GE(out.seg[out.count - 1].t, c.T * (1 - 1e-9)) << plancheck::ListText(out);
    }
}

// Moves whose solver plan keeps the limit of each regime but, while the velocity points
// against the move, holds the smaller limit where the axis allows the larger one: the solver
// bounds accelerations by their direction relative to the move, so a start moving away brakes
// at A < D, and a target reached from beyond is sped up to at D < A. Each had that plan
// (plancheck::MakeTurnMove seed 1, the move and its duration then in the name); a turning plan
// within the regimes' own limits is 54-62 % shorter. No cruise is among them but the last
// (whose start's acceleration points away from the cruise: the cruise before the solver does
// not take it).
TEST(PlanJerkLimited, AgainstTheMoveTheLargerLimitIsUsed)
{
    const TurnCase cases[] = {
        {"start moving away braked at A < D, a chain (767299; 5.6061 s)", {0, -1.9169834778235966, -0.39793517590815036},
         {0.018650933795986202, 0.56100766849773365, -0.59648522596404274}, 2.4656095605684079,
         0.70848121774406225, 2.7237912582156958, 97.451445582873319, 0.001, 2.1996883387331598},
        {"start moving away braked at A < D, brake first (832897; 2.4702 s)",
         {0, 0.95669013790482471, -0.77713660687507069},
         {-0.0027533224321058536, -0.37795076184475945, 0.17001046901473646}, 1.5739877656909478,
         0.79252400734754058, 3.0846581396430732, 361.19723471771658, 0.01, 0.941474920887583},
        {"target reached from beyond at D < A, arrive last (507805; 39.965 s)",
         {0, -0.90460013283155993, 0.07485384029528136},
         {-0.18149472991692434, 2.6764489691904889, -0.042850957564003533}, 2.9243582989877197,
         0.53004690713953573, 0.13765039744526697, 53.284716141251543, 0.01, 15.245015756768254},
        {"start moving away and target reached from beyond at D < A, a chain (895335; 13.445 s)",
         {0, 7.4078215269912889e-05, 0.15790751929616706},
         {-0.13938729981104769, 1.8482435840991802, 0.10353747061683992}, 1.8573214939683353,
         1.1589990586069565, 0.29356904415669011, 52.230208796229512, 0.001, 5.3551974735843704},
        {"start moving away braked at A < D, a cruise at -V (895501; 3.9030 s)",
         {0, 1.3114107494046083, 0.43740956101282996},
         {-0.084250627109955317, -0.81919812121133095, -0.31956769508011512}, 1.3132367430456815,
         0.69106441142816055, 2.20049442758509, 552.29112213997666, 0.01, 1.7906206315128097},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const McSegList out = CheckTurnCase(c, true);
        // The regimes judged on the samples: A while the speed rises, D while it falls.
        double worst = 0.0;
        plancheck::RunBreakpoints(out, c.s.s, c.s.v, [&](const plancheck::State& x, double) {
            if (std::fabs(x.v) > kMcTol * c.V)
                worst = std::fmax(worst, std::fabs(x.a) / (x.a * x.v > 0.0 ? c.A : c.D));
        });
        EXPECT_LE(worst, kMcLimitFactor + 1e-9) << plancheck::ListText(out);
    }
}

// First plans that keep the rule where a shorter profile keeps it too (plancheck::MakeTurnMove
// seed and move, durations before in the names). All but the last take a peak beyond the bound
// of its direction while the velocity points away from the target, which the rule allows
// (braking at D > A, or speeding up away at A > D), in the first plan or in a turning plan's
// part: the solver, bounding accelerations by direction, refused it and gave a longer plan
// that kept the rule, so nothing replaced it. The seventh has two roots of its three-ramp
// profile 3e-5 apart: the peak computed from the root missed the target by 5e-5 and a longer
// profile won. The last, a constructed move, braked away from the target with a first plan
// peaking just under D (so holding no limit) and three times the length a chain takes.
// Each plan keeps the rule and lands on its target to 1e-9.
TEST(PlanJerkLimited, FirstPlansTakeTheShorterProfileThatKeepsTheRule)
{
    const TurnCase cases[] = {
        {"seed 39 move 951486 (2.7231 s before)", {0, -1.6866340995717484, 3.2684777743375588},
         {0.06665914615595897, 1.6564220955974314, 3.6094726153227858}, 2.9338483866272549, 3.645234493495642,
         6.4785997017392134, 3.5932191850140796, 0.01, 1.0347261865409247},
        {"seed 5004 move 569844 (2.3292 s before)", {0, -1.9078434215828781, 6.2144266229624101},
         {0.11968333528218998, 2.1205228590225547, 6.6705513220551573}, 2.4948317909250672, 6.7644618854540139,
         10.686079341656846, 8.3257803553784804, 0.001, 0.65132938186481459},
        {"seed 7002 move 718891 (2.5823 s before)", {0, -2.0515508685553994, 5.2413888466336278},
         {0.061467197772481552, 1.9117382192480346, 4.8232150545453738}, 2.282449431556246, 5.4956386982977357,
         20.368847137311359, 5.5193765752467954, 0.01, 0.82510264658223997},
        {"seed 7008 move 159915 (1.8878 s before)", {0, -0.00082137189963411785, -4.7406260749536129},
         {-1.6166348008854308, 1.6935414244466993, 6.177396586467113}, 1.7064896277963513, 6.5087252242979678,
         4.7787142070693625, 6.3059638387762433, 0.001, 1.8853486202187459},
        {"seed 34 move 363777 (1.7181 s before)", {0, 5.5107438671532611e-05, 2.7621252332383266},
         {0.99724298803981082, -0.34995015658442064, -2.876848439153068}, 0.85938637532228879, 4.688842813588245,
         2.8854412332008219, 3.9891266369475145, 0.01, 1.717595773588843},
        {"seed 7001 move 596762 (3.3667 s before)", {0, -1.7181598949817343, 5.0524346222526946},
         {0.0051516754624302925, -0.12718715100558597, -5.6637316506768434}, 2.6956689528785249,
         6.5520739545613926, 5.0524346222526946, 8.1884518086632951, 0.001, 3.3662448241776475},
        {"seed 7004 move 395227, two close roots (1.2194 s before)", {0, -0.0016716729739090219, 2.7338699313729955},
         {0.25549240514484078, -0.99713031590986079, -4.339728182552629}, 1.0632518946666392, 5.1771468803413878,
         8.4467744777297948, 5.9686115490674778, 0.01, 1.1972021940732118},
        {"moving away, braking at D, its first plan's peak just under D (1.3026 s before)",
         {0, 0.626845224409041, -2.9487985135753036}, {0.0097872530884772768, -0.64543344229767852, -2.7666550945637414},
         1.507641495090756, 7.6103231639444253, 2.9487985135753036, 6.2236867466611105, 0.001, 0.44771178656972033},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const McSegList out = CheckTurnCase(c, true);
        EXPECT_GE(out.seg[out.count - 1].t, c.T * (1 - 1e-9)) << plancheck::ListText(out);
        const plancheck::State x = plancheck::RunBreakpoints(out, c.s.s, c.s.v);
        EXPECT_LE(std::fabs(x.s - c.e.s), 1e-9 * 10) << plancheck::ListText(out);
        EXPECT_LE(std::fabs(x.v - c.e.v), 1e-9 * c.V) << plancheck::ListText(out);
    }
}

// Seeded moves with A != D that must or may turn back (plancheck::MakeTurnMove: starts moving
// away, too fast to stop, braking beyond A, near velocity 0; targets at rest, moving or
// accelerating): every plan within its limits and on its target (CheckPlan). The first 300 of
// seed 20261218 take no longer than the planner gave before the turning plan learnt to cruise
// (TurnDurations.inc, 1e-9 relative), and keep the limit of each regime wherever that plan did.
// 1 200 moves of one seed; ORV_TURN_MOVES and ORV_TURN_SEEDS (seeds 20261218 on) set more.
TEST(PlanJerkLimited, TurningMovesKeepTheirLimitsAndGetNoLonger)
{
    struct Before {
        double T;
        int keeps;
    };
    static const Before before[] = {
#include "TurnDurations.inc"
    };
    constexpr int kBefore = static_cast<int>(sizeof before / sizeof before[0]);
    const int moves = plancheck::EnvCount("ORV_TURN_MOVES", 1200), seeds = plancheck::EnvCount("ORV_TURN_SEEDS", 1);
    PlanStats stats;
    int shorter = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20261218 + static_cast<uint64_t>(seed));
        for (int i = 0; i < moves; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            SCOPED_TRACE(testing::Message() << "seed " << 20261218 + seed << " move " << i);
            CheckPlan(m.s, m.e, m.lim, stats);
            if (seed == 0 && i < kBefore) {
                McSegList out{};
                ASSERT_EQ(mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out), XR_OK);
                const double T = out.seg[out.count - 1].t;
                EXPECT_LE(T, before[i].T * (1 + 1e-9)) << plancheck::ListText(out);
                shorter += T < before[i].T * (1 - 1e-9);
                if (before[i].keeps == 1) {
                    EXPECT_TRUE(mcPlanKeepsRegimes(&m.s, &m.e, &out, &m.lim)) << plancheck::ListText(out);
                }
            }
            if (HasFailure())
                return;
        }
    }
    printf("%d turning moves, %d plans; %d of the first %d shorter than before\n", moves * seeds, stats.plans,
           shorter, std::min(moves, kBefore));
    EXPECT_EQ(stats.plans, moves * seeds);
}

// A start braking beyond A that must turn back (0.3088 toward a target 2.709 behind, braking at
// 8 with D 8.39, A 3.39): its velocity reaches 0 before the braking has come down to A unless the
// jerk is at least (8^2 - A^2) / (2 x 0.3088) = 85.0. At J 74 no plan keeps the regimes and
// mcPlanKeepsRegimes says so (the plan turned at 4.3 > A, and the axis stopped it with -712); at
// 1 % above 85.0 the plan turns within A and ends in the target.
TEST(PlanJerkLimited, TurnFromBrakingBeyondAKeepsAAfterTheTurn)
{
    const McSva S{0, 0.30884353741496551, -8}, E{-2.70947, 0, 0};
    const double A = 3.39187, jLeast = (64 - A * A) / (2 * S.v);
    EXPECT_NEAR(jLeast, 85.0, 0.05);
    for (const double J : {74.015, jLeast * 1.01}) {
        SCOPED_TRACE(testing::Message() << "J " << J);
        McLimits lim = Lim(1.46626, A, 8.39136, J, 0.01);
        lim.posRange = 10;
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
        EXPECT_EQ(mcPlanKeepsRegimes(&S, &E, &out, &lim), J > jLeast);
        double atTurn = 0.0;
        plancheck::RunBreakpoints(out, S.s, S.v, [&](const State& y, double) {
            if (y.v <= 0.0 && atTurn == 0.0)
                atTurn = std::fabs(y.a);
        });
        if (J > jLeast) {
            EXPECT_LE(atTurn, A * kMcLimitFactor) << plancheck::ListText(out);
            EXPECT_EQ(PlanViolation(S, E, lim, out), "");
        } else {
            EXPECT_GT(atTurn, A * 1.1) << plancheck::ListText(out);
        }
    }
}

// An admissible move that turns back twice (the start braking its small velocity at 4.94 and
// carried 2.5 ahead before it can turn; the target behind it, speeding up backward) was refused
// with -720, with D = A as well. It plans in 5.939 s, the time an independent time-optimal
// planner gives, and within the limits.
TEST(PlanJerkLimited, MoveTurningTwiceIsPlanned)
{
    const McSva S{-1.4289213469700179, -0.18412046777421498, 4.941104098014403};
    const McSva E{-0.70235939397835878, -0.2938017332894578, -3.1851461254832305};
    for (const double D : {9.6242705935851802, 6.2505762251717414}) {
        SCOPED_TRACE(testing::Message() << "D " << D);
        McLimits lim = Lim(5.4632623544388714, 6.2505762251717414, D, 4.2915391222126145);
        lim.posRange = 10;
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
        EXPECT_NEAR(out.seg[out.count - 1].t, 5.939, 1e-3) << plancheck::ListText(out);
        EXPECT_EQ(PlanViolation(S, E, lim, out), "");
        PlanStats stats;
        CheckPlan(S, E, lim, stats);
        EXPECT_TRUE(mcPlanKeepsRegimes(&S, &E, &out, &lim));
    }
}

// Duration of the profile that reaches A, cruises at V and reaches -D, in closed form: the
// ramp to A and its hold up to the velocity from which the ramp to zero ends at V, the
// cruise, and the mirrored phases down to the target. Negative when a phase would be.
double ReachAThenCruiseThenD(const McSva& S, const McSva& E, double V, double A, double D, double J)
{
    const double t[7] = {(A - S.a) / J, (2 * J * (V - S.v) + S.a * S.a - 2 * A * A) / (2 * J * A), A / J, 0.0,
                         D / J, (2 * J * (V - E.v) + E.a * E.a - 2 * D * D) / (2 * J * D), (E.a + D) / J};
    const double jerk[7] = {J, 0, -J, 0, -J, 0, J};
    State x{0, S.v, S.a};
    double total = 0;
    for (int k = 0; k < 7; ++k) {
        if (t[k] < 0)
            return -1;
        x = plancheck::Advance(x, t[k], jerk[k]);
        total += t[k];
    }
    const double cruise = (E.s - S.s - x.s) / V;
    return cruise < 0 ? -1 : total + cruise;
}

// Moves whose limits of acceleration and deceleration differ, each with its mirror image (a
// move in the negative direction that takes the same time): the plan keeps every limit,
// ends in the target state and takes the shortest time, derived in closed form.
// - From a start accelerating at 3.54 (within A, beyond D) the shortest plan keeps
//   accelerating up to A, cruises at V and brakes at D (ReachAThenCruiseThenD). The velocity
//   change toward the cruise first brought the acceleration down to D, as if the start were
//   braking: 2.1081 s instead of 1.9222 s.
// - A target accelerating at 1.8 > D sqrt(2) is reached by the profile that holds A, then -D
//   for t6 = 1.0134 s (SolveStateToState.KnownProfiles: t6 the positive root of
//   3600 x^2 + 7473.6 x - 11270.7792, the total 1.049 + 1.5 t6). The solver searched t6 only
//   up to (V - vT)/D = 1 and refused the move with -720.
// The durations are those closed forms evaluated in double precision: 1e-9 s leaves room for
// the rounding of the root and of the phase sums (1e-15 relative each) and for nothing else.
TEST(PlanJerkLimited, UnequalLimitsTakeTheShortestTime)
{
    struct Row {
        const char* name;
        McSva s, e;
        double V, A, D, J;
        double T;  // 0: ReachAThenCruiseThenD
        double issued;  // the duration to four digits
    } rows[] = {
        {"start accelerating beyond D", {2.13164, 0.211371, 3.54134}, {7.81974, 3.28663, -1.37345}, 3.76937, 4.70159,
         1.42156, 8.02676, 0.0, 1.9222},
        {"target accelerating beyond D sqrt(2)", {0, 0, 0}, {3, 1, 1.8}, 2, 2, 1, 10,
         1.049 + 1.5 * 1.0133936726040665, 2.569},
        // Targets speeding up beyond D < A whose ramp from D passes velocity 0 (the last ramp may
        // brake beyond D): the start's braking held, then one change through velocity 0 that
        // brakes beyond D (7.935 s before, and 2.719 s), or a change to a peak velocity and one
        // such change (2.642 s before).
        {"start braking at D, target speeding up from beyond", {2.1689403911534573, -3.6093582592796589,
         1.3060883229242319}, {-0.85108952733467547, 1.6701252181037338, 6.3403029725252171}, 7.4288732807979541,
         8.2158953884040162, 1.3060883229242319, 5.5648335862149247, 1.6339128320980221, 1.634},
        {"start moving away, target speeding up from beyond", {0, 0.81200628012393183, -1.955850702779045},
         {-0.074652103599348402, -1.4004658767510061, -4.7463323994340119}, 1.431849955767365, 6.7269566095287239,
         1.955850702779045, 5.5772584108087049, 0.6267996868608907, 0.6268},
        {"start near rest, target speeding up from beyond", {0, 0.032123101634869776, -1.3847818923285813},
         {-1.5217594870702273, 1.5992742642321949, 4.6246632362054774}, 1.775872447851085, 4.7447024484943778,
         1.3847818923285813, 5.9245430965733163, 2.0217908252997314, 2.0218},
    };
    for (const Row& r : rows) {
        for (const double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << r.name << (sign > 0 ? "" : ", mirror image"));
            const McSva S{sign * r.s.s, sign * r.s.v, sign * r.s.a}, E{sign * r.e.s, sign * r.e.v, sign * r.e.a};
            McLimits lim = Lim(r.V, r.A, r.D, r.J);
            lim.posRange = 10;
            const double T = r.T > 0 ? r.T : ReachAThenCruiseThenD(r.s, r.e, r.V, r.A, r.D, r.J);
            EXPECT_NEAR(T, r.issued, 1e-4);
            McSegList out{};
            ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK);
            EXPECT_NEAR(out.seg[out.count - 1].t, T, 1e-9) << plancheck::ListText(out);
            PlanStats stats;
            CheckPlan(S, E, lim, stats);
            EXPECT_EQ(PlanViolation(S, E, lim, out), "");
            const State end = plancheck::RunBreakpoints(out, S.s, S.v);
            EXPECT_NEAR(end.s, E.s, 1e-9);
            EXPECT_NEAR(end.v, E.v, 1e-9);
            EXPECT_NEAR(out.seg[out.count - 1].val, E.a, 1e-12);
        }
    }
}

// Moves whose target accelerates away from the direction of the move (its velocity, with
// the acceleration brought to zero at full jerk after the target, would pass -V; traced back
// it lies within V) were refused with -720, with A = D as well: the solver's velocity test
// took that velocity after the target for one the profile passes. They plan in the time of
// the closed-form peer (within its tolerance, see below) and within the limits.
TEST(PlanJerkLimited, TargetsAcceleratingAwayArePlanned)
{
    struct Row {
        McSva s, e;
        double V, A, D, J;
    } rows[] = {
        {{0, 0.4574178837781262, 0}, {4.3630905838949232, -0.55585712862310832, -3.2995771145035238},
         1.0529223797269871, 3.8364434478560669, 3.8364434478560669, 5.3973872359056543},
        {{-3.7790219171911517, -0.47819699743490141, -0.23808574234050378},
         {4.3019156149377942, -2.3164155123740482, -1.9255744595612012}, 2.841156062343968, 5.7941109894639231,
         11.758727084405956, 2.9012092475965812},
        {{8.9599453949286669, 0.27906159007171727, -2.2265720966035207},
         {7.5574870570987773, 0.81357963447383264, 1.7620904728040188}, 0.81417418741222902, 5.9880832169787963,
         3.2488445119617331, 3.5011433734335902},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "A " << r.A << " D " << r.D);
        McLimits lim = Lim(r.V, r.A, r.D, r.J);
        lim.posRange = 10;
        const double Tp = peer::PlanDuration(r.s.s, r.s.v, r.s.a, r.e.s, r.e.v, r.e.a, peer::Limits{r.V, r.A, r.D, r.J});
        ASSERT_GT(Tp, 0.0);
        McSegList out{};
        ASSERT_EQ(mcPlanJerkLimited(&r.s, &r.e, &lim, &out), XR_OK);
        EXPECT_NEAR(out.seg[out.count - 1].t, Tp, kMcTol * Tp);
        EXPECT_EQ(PlanViolation(r.s, r.e, lim, out), "");
    }
}

// Seeded moves between general states (velocity and acceleration each at least 1e-3 in
// magnitude, of either sign; the start's velocity within V with its acceleration brought to
// zero at full jerk, the target's traced back) with A < D on even moves and A > D on odd
// ones, short (within 0.5) and long (within 10) in both directions: every plan keeps its
// limits and reaches its target (CheckPlan), and where the closed-form peer finds a profile
// within the limits the planner plans too, in no longer a time. The times agree to the
// planner's tolerance (kMcTol, 1e-6 relative): near a double root of the distance condition
// the distance tolerance of either side moves the time by its square root (up to 2.7e-7
// relative in 200 000 such moves). Before, about 1 in 1 000 of the moves the peer plans took
// up to 27 % longer and about 1 in 55 was refused.
TEST(PlanJerkLimited, UnequalLimitsAreHeldToTheClosedFormPeer)
{
    constexpr int kMoves = 6000;
    Rng rng(20261216);
    PlanStats stats;
    int compared[2] = {0, 0};
    double worst = 0.0;
    for (int i = 0; i < kMoves; ++i) {
        const double V = rng.U(0.5, 6), J = std::pow(10.0, rng.U(0, 2)), A = rng.U(0.5, 8);
        const double D = i % 2 == 0 ? A * rng.U(1.2, 4) : A / rng.U(1.2, 4);
        McLimits lim = Lim(V, A, D, J);
        lim.posRange = 10;
        // forward: +1 for a start, -1 for a target (traced back).
        auto general = [&](double s, double forward) {
            for (;;) {
                const McSva x{s, rng.U(-V, V), rng.U(-1, 1) * std::fmax(A, D)};
                const double b = x.a * std::fabs(x.a) / (2 * J);
                if (std::fabs(x.v) >= 1e-3 && std::fabs(x.a) >= 1e-3 && std::fabs(x.a) <= (x.a * x.v > 0 ? A : D) &&
                    std::fabs(x.v + forward * b) <= V)
                    return x;
            }
        };
        const McSva S = general(rng.U(-10, 10), 1.0);
        const McSva E = general(S.s + (rng.Coin(0.4) ? rng.U(-0.5, 0.5) : rng.U(-10, 10)), -1.0);
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << "move " << i << ": start (" << S.s << ", " << S.v
                                        << ", " << S.a << ") target (" << E.s << ", " << E.v << ", " << E.a << ") V "
                                        << V << " A " << A << " D " << D << " J " << J);
        CheckPlan(S, E, lim, stats);
        const double Tp = peer::PlanDuration(S.s, S.v, S.a, E.s, E.v, E.a, peer::Limits{V, A, D, J});
        if (Tp >= 0.0) {
            ++compared[i % 2];
            McSegList out{};
            ASSERT_EQ(mcPlanJerkLimited(&S, &E, &lim, &out), XR_OK) << "the peer takes " << Tp;
            const double T = out.seg[out.count - 1].t;
            worst = std::fmax(worst, (T - Tp) / Tp);
            EXPECT_LE(T, Tp * (1 + kMcTol)) << std::setprecision(17) << "the peer takes " << Tp;
        }
        if (HasFailure())
            return;
    }
    printf("compared with the peer: %d moves with A < D, %d with A > D; largest excess %.3g\n", compared[0],
           compared[1], worst);
    // Both kinds are compared, in numbers.
    EXPECT_GE(compared[0], kMoves / 8);
    EXPECT_GE(compared[1], kMoves / 8);
}

// Plans c with the trial (position range 10): a plan within c.T (1e-9 relative), within the axis's
// limits and on its target, keeping the limit of each regime.
void ExpectDirectPlan(const TurnCase& c, const McTurnOptions& opt)
{
    McLimits lim = Lim(c.V, c.A, c.D, c.J, c.sample);
    lim.posRange = 10;
    McSegList out{};
    McTurnStats st;
    ASSERT_TRUE(mcPlanTurnDirect(c.s, c.e, lim, &out, &st, opt));
    EXPECT_LE(out.seg[out.count - 1].t, c.T * (1 + 1e-9)) << plancheck::ListText(out);
    EXPECT_EQ(PlanViolation(c.s, c.e, lim, out), "");
    EXPECT_TRUE(mcPlanKeepsRegimes(&c.s, &c.e, &out, &lim)) << plancheck::ListText(out);
}

// The turning planner of fastest changes alone (mcPlanTurnDirect, which the planner runs for
// turning moves): a ramp family whose error turns back through 0 within the cell at the
// state's own acceleration, between two grid points of one sign, with a corner there (a start
// braking at D whose plan ramps back only part of the way: seeded turning move 131 021 of seed 2;
// and the near-tangent move above, whose plan the solver lands only within the tolerance); and
// the target's ramp family's pair of roots at a corner beside a jump of its error (the planner's
// move of that name above), which the parabola test of the dips judged too shallow. The trial
// missed those roots (1.1315 s, 4.4559 s and 1.5924 s); each now plans as short as the planner
// (the durations) or shorter, on the target and keeping the limit of each regime.
TEST(TurnDirectTrial, RootInTheRampFamilysCellAtTheOwnAcceleration)
{
    const TurnCase cases[] = {
        {"seed 2 move 131021", {0, 0.10112633835887763, -1.708307205140531},
         {-0.1751011675921188, -0.34335454157551237, 1.4809045587037268}, 1.0382850090453486,
         6.1886908887687468, 1.708307205140531, 8.6055606662936501, 0.001, 0.58210021900322007},
        {"near tangent", {0, -0.70655511110907732, 4.3592716011248873},
         {1.7422425126608574, 2.4189983735615757, -0.22673435585830987}, 2.9394476073216058, 5.850121600070616,
         12.154504384578335, 4.4891373006484629, 0.01, 1.2677970741477913},
        {"target's ramp, a pair beside a jump", {0, 1.4744989275223774, -8.0364614826473275},
         {-0.0070906157781218671, -1.1907342674988313, -5.7497224528551021}, 1.5287759984694975,
         5.7709467465115143, 14.846253139233577, 15.2136484868852, 0.01, 0.450778019774795},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDirectPlan(c, McTurnOptions{});
    }
}

// A grid asked finer than the search holds (more cells than its 128 points allow) is
// coarsened to fit: nothing is written past it and the whole range is still searched. Moves of the
// unequal corpus the trial found no plan for so; each plans as short as the planner.
TEST(TurnDirectTrial, GridFinerThanItHolds)
{
    const TurnCase cases[] = {
        {"unequal corpus move 13", {-8.1048809519174405, -1.1323679867782275, -2.6545744191873926},
         {-0.0062523798229356942, 2.3133866714939764, -2.3750644353227317}, 8.3190968744329332,
         9.3539627190616539, 2.3750644353227317, 7.1016282558056103, 0.001, 4.0002030950952907},
        {"unequal corpus move 29", {-3.9965664838320052, -2.9191638959209243, -1.134127390272611},
         {1.5057827485530346, -0.66808522089596245, 1.5412084863663802}, 5.5953881377553687,
         1.6999480593357408, 2.3052509790810682, 6.046756690891101, 0.001, 6.9630942697926761},
    };
    McTurnOptions fine;
    fine.chainSteps = 40;
    fine.rampSteps = 100;
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDirectPlan(c, fine);
    }
}

// A ramp family's member at the end's own acceleration (a ramp of length 0) is the direct change,
// whose distance the family takes as it is, without the change again: the trial's moves above whose
// roots lie in the ramp families plan as before with one velocity change fewer for each ramp family
// searched (39 and 184 before).
TEST(TurnDirectTrial, RampFamilyTakesTheDirectChangeAtItsEnd)
{
    const struct {
        const char* name;
        McSva s, e;
        double V, A, D, J, sample, T;
        int changes;
    } cases[] = {
        {"seed 2 move 131021", {0, 0.10112633835887763, -1.708307205140531},
         {-0.1751011675921188, -0.34335454157551237, 1.4809045587037268}, 1.0382850090453486,
         6.1886908887687468, 1.708307205140531, 8.6055606662936501, 0.001, 0.58210021900322007, 38},
        {"target's ramp, a pair beside a jump", {0, 1.4744989275223774, -8.0364614826473275},
         {-0.0070906157781218671, -1.1907342674988313, -5.7497224528551021}, 1.5287759984694975,
         5.7709467465115143, 14.846253139233577, 15.2136484868852, 0.01, 0.450778019774795, 182},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        McLimits lim = Lim(c.V, c.A, c.D, c.J, c.sample);
        lim.posRange = 10;
        McSegList out{};
        McTurnStats st;
        ASSERT_TRUE(mcPlanTurnDirect(c.s, c.e, lim, &out, &st));
        EXPECT_NEAR(out.seg[out.count - 1].t, c.T, 1e-9 * c.T);
        EXPECT_LE(st.changes, c.changes);
    }
}

// Turning moves of the unequal corpus planned by the chain through a peak velocity: its root is
// narrowed on the closed form of the chain's error (one evaluation at the form's root after
// regula falsi's first point, the root's time and speed taken from that evaluation) and the plan
// built from the candidate's kept phases, so such a plan takes 15 velocity changes: the direct
// change, the two cruises (whose changes end the peak search's range), the chain at the three
// cuts and at two points of the narrowing. The plan is the planner's, to 1e-9.
TEST(TurnDirectTrial, ChainRootNarrowedOnItsForm)
{
    const TurnCase cases[] = {
        {"unequal corpus move 25", {5.8434665357346773, 4.4037708929552704, 1.5403051169935473},
         {3.2511573518450412, 1.7313223556846964, 3.6911638291214217}, 8.0107870399072798, 9.3026779879939951,
         4.9301371278270203, 4.9101356161667189, 0.001, 4.9987391529038971},
        {"unequal corpus move 77", {2.0178428911208375, 0.12747903801351512, 6.3733463659074543},
         {-6.6858734389139158, -0.12527809024965819, 3.3054448120681643}, 8.6986728013413028, 7.9066399048536331,
         3.4018233976087373, 9.6894959764322355, 0.001, 4.6730146416410001},
        {"unequal corpus move 85", {-3.1767565457300728, -9.0566194015284331, -1.3224893770020958},
         {6.3923110277299884, 3.0814420240883642, -4.1326583945268558}, 9.9988453431560274, 4.2512667523225449,
         9.4341615783612056, 3.6132632847124064, 0.001, 7.3621132573815116},
    };
    for (const TurnCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectDirectPlan(c, McTurnOptions{});
        McLimits lim = Lim(c.V, c.A, c.D, c.J, c.sample);
        lim.posRange = 10;
        McSegList out{};
        McTurnStats st;
        ASSERT_TRUE(mcPlanTurnDirect(c.s, c.e, lim, &out, &st));
        EXPECT_EQ(st.family, 3);  // the chain of the whole move
        EXPECT_NEAR(out.seg[out.count - 1].t, c.T, 1e-9 * c.T);
        EXPECT_LE(st.changes, 15);
    }
}

}  // namespace
