// State-to-state solver: the known profiles, reachability, the choice between the two
// orientations, and one fixture per profile case.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "PlanCheck.h"
#include "planner/McPlanner.h"
#include "planner/McSolver.h"

namespace {

using plancheck::Lim;

struct SolveCase {
    const char* name;
    McSva s, e;
    McLimits lim;
    XRESULT result;
    std::vector<McSeg> out;
    double tol;
};

TEST(SolveStateToState, KnownProfiles)
{
    const double x = 0.0791288;  // to seven places
    const SolveCase cases[] = {
        {"long rest to rest: case 1", {0, 0, 0}, {10, 0, 0}, Lim(1, 1, 1, 10), 0,
         {{0.1, 10}, {0.9, 0}, {0.1, -10}, {8.9, 0}, {0.1, -10}, {0.9, 0}, {0.1, 10}}, 1e-12},
        {"short rest to rest: case 3", {0, 0, 0}, {0.05, 0, 0}, Lim(1, 1, 1, 10), 0,
         {{0.1, 10}, {x, 0}, {0.1, -10}, {0, 0}, {0.1, -10}, {x, 0}, {0.1, 10}}, 1e-7},
        // Negative move: the mirror image, speeding up down to -D = -2, braking with +A.
        {"mirror image", {0, 0, 0}, {-10, 0, 0}, Lim(1, 1, 2, 10), 0,
         {{0.2, -10}, {0.3, 0}, {0.2, 10}, {9.1, 0}, {0.1, 10}, {0.9, 0}, {0.1, -10}}, 1e-12},
        // Reversal with A = D: both orientations take 1.1 s, the mirror image wins the tie.
        {"tie", {0, 0.5, 0}, {0, -0.5, 0}, Lim(1, 1, 1, 10), 0,
         {{0.1, -10}, {0.9, 0}, {0.1, 10}, {0, 0}, {0, 10}, {0, 0}, {0, -10}}, 1e-12},
        // The fastest change of velocity covers 0.00511 of the 0.004744 to go, and covering
        // less means reversing: case 3 from the profile as defined, through +0.19 and back
        // (durations from the root of its quadratic). The mirror image's case 7 offered
        // the 27 ms change as a root x = 0 of a quartic whose constant term the root finder
        // had cleared, ending 3.66e-4 short; a candidate wins only where it ends.
        {"a candidate is checked at its end", {0, -0.19178, -0.06755}, {-0.004744, -0.186257, -0.136358},
         Lim(0.2389, 0.2509, 0.2509, 99.43), 0,
         {{0.0032027557075329, 99.43}, {1.5026437275308833, 0}, {0.0025233832847229, -99.43}, {0, 0},
          {0.0025233832847229, -99.43}, {1.480912179782532, 0}, {0.0011519863220356, 99.43}}, 1e-9},
        // Case 3 holding -D for t6 = 1.0134, beyond (V - vT)/D = 1: the velocity where the
        // acceleration passes zero, vT + D t6 + (2 D^2 - aT^2) / (2 J), stays within V up to
        // t6 = 1.062 (a target accelerating beyond D sqrt(2)). Searched only up to 1, the move
        // was refused with -720. t6 is the positive root of 3600 x^2 + 7473.6 x - 11270.7792,
        // t2 = (20 t6 + 10.76) / 40.
        {"case 3 holding -D beyond (V - vT)/D", {0, 0, 0}, {3.0, 1.0, 1.8}, Lim(2, 2, 1, 10), 0,
         {{0.2, 10}, {0.77569683630203325, 0}, {0.2, -10}, {0, 0}, {0.1, -10}, {1.0133936726040665, 0}, {0.28, 10}},
         1e-9},
        {"start beyond V at full jerk", {0, 0.9, 2}, {5, 0, 0}, Lim(1, 2, 2, 10), XR_MC_OUT_OF_RANGE, {}, 0},
        {"mirrored start beyond -V", {0, -0.9, -2}, {5, 0, 0}, Lim(1, 2, 2, 10), XR_MC_OUT_OF_RANGE, {}, 0},
        {"target beyond -V traced back", {0, 0, -2}, {5, -0.9, 2}, Lim(1, 2, 2, 10), XR_MC_OUT_OF_RANGE, {}, 0},
        {"target beyond V traced back", {0, 0, 0}, {5, 0.9, -2}, Lim(1, 2, 2, 10), XR_MC_OUT_OF_RANGE, {}, 0},
        {"nothing to do", {1, 0, 0}, {1, 0, 0}, Lim(1, 1, 1, 10), XR_MC_FAILURE, {}, 0},
        // Numbers that are not finite are refused before anything is solved.
        {"NaN target", {0, 0, 0}, {NAN, 0, 0}, Lim(1, 1, 1, 10), XR_MC_INVALID_PARAM, {}, 0},
    };
    for (const SolveCase& c : cases) {
        SCOPED_TRACE(c.name);
        McSegList out{};
        out.count = 9;
        EXPECT_EQ(mcSolveStateToState(&c.s, &c.e, &c.lim, &out), c.result);
        if (c.result != XR_OK) {
            EXPECT_EQ(out.count, 0);
            continue;
        }
        ASSERT_EQ(out.count, 7);
        for (int k = 0; k < 7; ++k) {
            EXPECT_NEAR(out.seg[k].t, c.out[k].t, c.tol) << k;
            EXPECT_EQ(out.seg[k].val, c.out[k].val) << k;
        }
        const auto w = plancheck::RunPhases(out, c.s.v, c.s.a);
        EXPECT_NEAR(c.s.s + w.end.s, c.e.s, 1e-6);
        EXPECT_NEAR(w.end.v, c.e.v, 1e-6);
        EXPECT_NEAR(w.end.a, c.e.a, 1e-6);
    }
    // The same start with a decelerating acceleration passes the reachability test.
    McSegList out{};
    const McSva s{0, 0.9, -2}, e{5, 0, 0};
    const McLimits lim = Lim(1, 2, 2, 10);
    EXPECT_NE(mcSolveStateToState(&s, &e, &lim, &out), XR_MC_OUT_OF_RANGE);
}

// One fixture per profile case of one orientation: the case that wins, and its phases
// reach the target within the limits.
struct ProfileRow {
    int winner;
    McSva s, e;
    McLimits lim;
};
const ProfileRow kProfileRows[] = {
    {1, {0, 0, 0.2365}, {3.4485, 0.6239, -0.01}, Lim(1.2073, 1.5501, 1.0157, 27.6903)},
    {2, {0, -0.2092, 0}, {1.2136, 0.4586, 0}, Lim(0.6335, 3.3527, 3.6744, 37.9743)},
    {3, {0, -1.4543, 0.0455}, {-0.2422, 0, 0.2695}, Lim(2.1827, 0.6347, 1.2885, 41.2041)},
    {4, {0, -2.2896, 0}, {-0.036, 0, 0}, Lim(2.8352, 2.6455, 3.5311, 5.4372)},
    {5, {0, 0, -0.0733}, {4.1844, -0.3913, 0}, Lim(0.6535, 2.3881, 0.963, 6.1023)},
    {6, {0, 0.6211, -0.9172}, {2.3309, 0.4501, -0.2884}, Lim(0.7931, 3.0007, 3.1378, 9.7674)},
    {7, {0, 0, 0}, {-0.0756, -1.3332, 0}, Lim(2.6201, 1.8497, 1.2425, 3.1279)},
    {8, {0, 0, 0}, {-0.1075, -0.7291, -0.6926}, Lim(1.0103, 2.434, 3.9313, 4.7259)},
};

TEST(SolveStateToState, EveryProfileCase)
{
    for (const ProfileRow& r : kProfileRows) {
        SCOPED_TRACE(testing::Message() << "case " << r.winner);
        McSegList out{};
        McCaseResult d{};
        const double total = mcSolveStateToStateCases(&r.s, &r.e, &r.lim, &out, &d);
        EXPECT_EQ(d.winner, r.winner);
        ASSERT_GT(total, 0.0);
        // The profile's jerks, durations as written (0 at sample / 100 or less).
        static const double kJerk[7] = {1, 0, -1, 0, -1, 0, 1};
        double sum = 0.0;
        for (int k = 0; k < 7; ++k) {
            out.seg[k].val = kJerk[k] * r.lim.jMax;
            EXPECT_GE(out.seg[k].t, 0.0);
            EXPECT_TRUE(out.seg[k].t == 0.0 || out.seg[k].t > r.lim.sample / 100);
            sum += d.t[k];
        }
        out.count = 7;
        EXPECT_NEAR(sum, total, 1e-12);
        // The exact durations reach the target; accelerations +A..-D, speed within V.
        McSegList exact = out;
        for (int k = 0; k < 7; ++k)
            exact.seg[k].t = std::fmax(d.t[k], 0.0);
        const auto w = plancheck::RunPhases(exact, r.s.v, r.s.a);
        EXPECT_NEAR(r.s.s + w.end.s, r.e.s, 1e-7);
        EXPECT_NEAR(w.end.v, r.e.v, 1e-7);
        EXPECT_NEAR(w.end.a, r.e.a, 1e-7);
        EXPECT_LE(w.maxSpeed, r.lim.vMax * kMcLimitFactor);
        plancheck::State x{0, r.s.v, r.s.a};
        for (int k = 0; k < 7; ++k) {
            x = plancheck::Advance(x, exact.seg[k].t, exact.seg[k].val);
            EXPECT_LE(x.a, r.lim.aMax * kMcLimitFactor) << k;
            EXPECT_GE(x.a, -r.lim.dMax * kMcLimitFactor) << k;
        }
    }
}

// Each case's profile solved again with a cut just above its total, and as the bounded
// orientation (its total the bound, inclusive): the same profile to the bit. A case whose phases
// bound the total from below is skipped only where that bound reaches the cut or the best so far
// (the cruise cases 1, 2, 5 and 6 before their cruise is integrated, the root cases by their
// least totals); a cut at the total itself leaves the profile out or gives it unchanged. The
// cruise cases also with the target pulled back so that the cruise comes out at -0.9 of the
// duration tolerance (sample / 100), which the profile still takes.
TEST(SolveStateToState, EveryProfileCaseBelowACutAndABound)
{
    // cruise (optional) receives the profile's cruise.
    auto check = [](const McSva& S, const McSva& E, const McLimits& lim, int winner, double* cruise) {
        McSegList want{};
        McCaseResult wd{};
        const double total = mcSolveStateToStateCases(&S, &E, &lim, &want, &wd);
        ASSERT_EQ(wd.winner, winner);
        if (cruise != nullptr)
            *cruise = wd.t[3];
        McSegList out{};
        McCaseResult d{};
        bool mirrored = true;
        ASSERT_EQ(mcSolveStateToStateDetail(&S, &E, &lim, &out, &d, &mirrored, false, std::nextafter(total, DBL_MAX)),
                  XR_OK);
        EXPECT_FALSE(mirrored);
        EXPECT_EQ(d.winner, winner);
        EXPECT_EQ(d.total, total);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(d.t[k], wd.t[k]) << k;
        const XRESULT at = mcSolveStateToStateDetail(&S, &E, &lim, &out, &d, &mirrored, false, total);
        if (at == XR_OK)
            EXPECT_EQ(d.total, total);
        else
            EXPECT_EQ(at, XR_MC_FAILURE);
        // The mirror image, whose other orientation is bounded by the total it must meet.
        const McSva ms{-S.s, -S.v, -S.a}, me{-E.s, -E.v, -E.a};
        McLimits ml = lim;
        ml.aMax = lim.dMax;
        ml.dMax = lim.aMax;
        ASSERT_EQ(mcSolveStateToStateDetail(&ms, &me, &ml, &out, &d, &mirrored), XR_OK);
        EXPECT_TRUE(mirrored);
        EXPECT_EQ(d.winner, winner);
        EXPECT_EQ(d.total, total);
    };
    for (const ProfileRow& r : kProfileRows) {
        SCOPED_TRACE(testing::Message() << "case " << r.winner);
        double cruise = 0.0;
        check(r.s, r.e, r.lim, r.winner, &cruise);
        if (r.winner == 3 || r.winner == 4 || r.winner >= 7)
            continue;
        SCOPED_TRACE("cruise at -0.9 of the tolerance");
        McSva E = r.e;
        E.s -= (cruise + 0.9 * r.lim.sample / 100.0) * r.lim.vMax;
        check(r.s, E, r.lim, r.winner, nullptr);
    }
}

// The velocity test reads t1..t3: a sign change of the acceleration in phase 1 with the
// velocity at that point beyond V fails, and so does any start beyond V when phases 1 and
// 3 end with accelerations of one sign; the target's velocity where phase 7 passes zero
// acceleration, or the target's own.
TEST(SolveStateToState, PhasesFeasible)
{
    const McLimits lim = Lim(1, 1, 1, 10);
    struct Row {
        McSva s, e;
        double t[7];
        bool ok;
    } rows[] = {
        // a0 = -1, t1 = 0.2 -> a1 = +1: turning point v0 - a0^2/(2J) = v0 - 0.05.
        {{0, -0.96, -1}, {0, 0, 0}, {0.2, 0, 0.1, 0, 0, 0, 0}, false},
        {{0, -0.94, -1}, {0, 0, 0}, {0.2, 0, 0.1, 0, 0, 0, 0}, true},
        // a1, a3 of one sign: the start velocity itself is tested.
        {{0, 1.01, 0.5}, {0, 0, 0}, {0.01, 0, 0.01, 0, 0, 0, 0}, false},
        {{0, 0.99, 0.0}, {0, 0, 0}, {0.01, 0, 0.005, 0, 0, 0, 0}, true},
        // Target acceleration of the other sign than a3: vT - aT^2/(2J).
        {{0, 0, 0}, {0, -0.97, 1}, {0.1, 0, 0.2, 0, 0, 0, 0}, false},
        // A negative target acceleration after a3 = 0: phase 7 does not pass zero on its way,
        // and vT - aT^2/(2J) = -1.02 lies after the target. It refused targets that
        // accelerate away from the direction of the move.
        {{0, 0, 0}, {0, -0.97, -1}, {0.1, 0, 0.1, 0, 0, 0, 0}, true},
        {{0, 0, 0}, {0, -1.01, -1}, {0.1, 0, 0.1, 0, 0, 0, 0}, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(mcPhasesFeasible(r.t, &r.s, &r.e, &lim), r.ok) << r.s.v << " " << r.e.v;
}

// The solver solves first the orientation that points toward the target and lets its total
// bound the other one. The outcome must be the one of both orientations solved apart (the
// mirror image winning when it is no longer), to the last bit: seeded states forward and
// backward, rest to rest and general, A = D and A != D, reversals in place (ties).
TEST(SolveStateToState, BoundedOrientationChoosesAsBothSolvedApart)
{
    std::mt19937_64 gen(91);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    int solved = 0;
    for (int i = 0; i < 4000; ++i) {
        McLimits lim = Lim(U(0.5, 5), U(0.5, 5), 0, U(1, 50));
        lim.dMax = i % 3 == 0 ? lim.aMax : U(0.5, 5);
        const double m = std::fmin(lim.aMax, lim.dMax);
        auto state = [&](double s) {
            if (i % 4 == 0)
                return McSva{s, 0, 0};
            for (;;) {
                const McSva x{s, U(-lim.vMax, lim.vMax), U(-m, m)};
                const double b = x.a * std::fabs(x.a) / (2 * lim.jMax);
                if (std::fabs(x.v + b) <= lim.vMax && std::fabs(x.v - b) <= lim.vMax)
                    return x;
            }
        };
        McSva S = state(0), E = state(U(-5, 5));
        if (i % 6 == 1) {
            // A reversal in place with A = D: both orientations take the same time.
            lim.dMax = lim.aMax;
            S = McSva{0, U(-lim.vMax, lim.vMax), 0};
            E = McSva{0, -S.v, 0};
        }
        McSegList out{}, one{}, two{};
        McCaseResult detail{}, d1{}, d2{};
        bool mirrored = false;
        const XRESULT r = mcSolveStateToStateDetail(&S, &E, &lim, &out, &detail, &mirrored);
        if (r == XR_MC_OUT_OF_RANGE)
            continue;
        const double t1 = mcSolveStateToStateCases(&S, &E, &lim, &one, &d1);
        const McSva ms{-S.s, -S.v, -S.a}, mt{-E.s, -E.v, -E.a};
        McLimits ml = lim;
        ml.aMax = lim.dMax;
        ml.dMax = lim.aMax;
        const double t2 = mcSolveStateToStateCases(&ms, &mt, &ml, &two, &d2);
        const double eps = lim.sample / 100.0;
        const bool ok1 = t1 > eps, ok2 = t2 > eps;
        SCOPED_TRACE(i);
        if (!ok1 && !ok2) {
            EXPECT_EQ(r, XR_MC_FAILURE);
            continue;
        }
        ASSERT_EQ(r, XR_OK);
        ++solved;
        const bool useMirror = ok2 && (!ok1 || t2 <= t1);
        EXPECT_EQ(mirrored, useMirror);
        const McCaseResult& want = useMirror ? d2 : d1;
        EXPECT_EQ(detail.total, want.total);
        EXPECT_EQ(detail.winner, want.winner);
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(detail.t[k], want.t[k]) << k;
            EXPECT_EQ(out.seg[k].t, (useMirror ? two : one).seg[k].t) << k;
        }
    }
    EXPECT_GT(solved, 2000);
}

// Seeded draws for the solver's tests: numbers, and states at a position whose velocity and
// acceleration (within m) leave the ramp to acceleration 0 within V either way.
struct StateDraw {
    std::mt19937_64 gen;
    explicit StateDraw(uint64_t seed) : gen(seed) {}
    double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    McSva State(double s, const McLimits& lim, double m)
    {
        for (;;) {
            const McSva x{s, U(-lim.vMax, lim.vMax), U(-m, m)};
            const double b = x.a * std::fabs(x.a) / (2 * lim.jMax);
            if (std::fabs(x.v + b) <= lim.vMax && std::fabs(x.v - b) <= lim.vMax)
                return x;
        }
    }
};

// A cut (the caller has no use for a profile at it or longer) leaves a result below it as the
// solve without it gives it, to the last bit, and elsewhere gives that result or none: seeded
// states forward and backward, A = D and A != D, with and without the peaks the rule allows,
// cut just below, at and just above the total, far from it and at random. 3 000 states of one
// seed; ORV_CUT_SEEDS sets more.
TEST(SolveStateToState, CutLeavesTheResultsBelowItAsWithout)
{
    const int seeds = plancheck::EnvCount("ORV_CUT_SEEDS", 1);
    for (int seed = 0; seed < seeds; ++seed) {
        StateDraw draw(5300 + static_cast<uint64_t>(seed));
        auto U = [&](double lo, double hi) { return draw.U(lo, hi); };
        int below = 0, refused = 0;
        for (int i = 0; i < 3000; ++i) {
            McLimits lim = Lim(U(0.5, 5), U(0.5, 5), 0, U(1, 50));
            lim.dMax = i % 3 == 0 ? lim.aMax : U(0.5, 5);
            const double m = std::fmin(lim.aMax, lim.dMax);
            auto state = [&](double s) { return draw.State(s, lim, m); };
            const McSva S = state(0), E = state(U(-10, 10));
            const bool byRegime = i % 2 == 0;
            McSegList want{};
            McCaseResult wd{};
            bool wm = false;
            const XRESULT wr = mcSolveStateToStateDetail(&S, &E, &lim, &want, &wd, &wm, byRegime);
            if (wr != XR_OK && wr != XR_MC_FAILURE)
                continue;
            const double T = wr == XR_OK ? wd.total : U(0.1, 10);
            for (const double cut : {T * (1 - 1e-9), T, std::nextafter(T, DBL_MAX), T * (1 + 1e-9), T * 1.01, T * 0.5,
                                     T * 2, U(0, 2 * T)}) {
                SCOPED_TRACE(testing::Message() << "seed " << seed << " state " << i << " cut " << cut / T);
                McSegList out{};
                McCaseResult d{};
                bool mirrored = false;
                const XRESULT r = mcSolveStateToStateDetail(&S, &E, &lim, &out, &d, &mirrored, byRegime, cut);
                if (wr == XR_OK && T < cut) {
                    ++below;
                    ASSERT_EQ(r, XR_OK);
                } else if (r == XR_MC_FAILURE) {
                    ++refused;
                    continue;
                } else {
                    ASSERT_EQ(r, wr);
                }
                EXPECT_EQ(mirrored, wm);
                EXPECT_EQ(d.total, wd.total);
                EXPECT_EQ(d.winner, wd.winner);
                ASSERT_EQ(out.count, want.count);
                for (int k = 0; k < want.count; ++k) {
                    EXPECT_EQ(out.seg[k].t, want.seg[k].t) << k;
                    EXPECT_EQ(out.seg[k].val, want.seg[k].val) << k;
                    EXPECT_EQ(d.t[k], wd.t[k]) << k;
                }
            }
        }
        EXPECT_GT(below, 8000);
        EXPECT_GT(refused, 4000);
    }
}

// Case 8's roots kept by a solve (McCase8Roots) and taken by a later one: the later solve gives
// its own result where it takes them (the same states with both bounds at the smaller limit, as
// the turning plans' last candidate: the roots differ at rounding level only, where the search
// brackets them from a wider interval), and searches itself, to the bit, where they do not serve
// (limits beyond those of the solve that kept them, another target or target position). Seeded states with A != D,
// forward and backward, with and without a cut; 2 000 states of one seed,
// ORV_SHARED_ROOTS_SEEDS sets more.
TEST(SolveStateToState, SharedCaseEightRootsGiveTheLaterSolveItsOwnResult)
{
    const int seeds = plancheck::EnvCount("ORV_SHARED_ROOTS_SEEDS", 1);
    for (int seed = 0; seed < seeds; ++seed) {
        StateDraw draw(6100 + static_cast<uint64_t>(seed));
        auto U = [&](double lo, double hi) { return draw.U(lo, hi); };
        int solved = 0;
        for (int i = 0; i < 2000; ++i) {
            const McLimits lim = Lim(U(0.5, 5), U(0.5, 5), U(0.5, 5), U(1, 50));
            McLimits small = lim, large = lim;
            small.aMax = small.dMax = std::fmin(lim.aMax, lim.dMax);
            large.aMax = large.dMax = std::fmax(lim.aMax, lim.dMax) * 1.5;
            const double m = small.aMax;
            auto state = [&](double s) { return draw.State(s, lim, m); };
            const McSva S = state(0), E = state(U(-10, 10)), F = state(U(-10, 10));
            // The same velocity and acceleration elsewhere: K, W and L as for E, M not.
            const McSva G{E.s + U(0.1, 2), E.v, E.a};
            McCase8Roots kept;
            McSegList first{};
            if (mcSolveStateToStateDetail(&S, &E, &lim, &first, nullptr, nullptr, true, DBL_MAX, &kept) > -100)
                ++solved;
            ASSERT_EQ(kept.count, 2);
            struct Later {
                const char* name;
                const McSva& target;
                const McLimits& lim;
                bool served;
            };
            const Later later[] = {{"smaller limit", E, small, true},
                                   {"larger limits", E, large, false},
                                   {"another target", F, small, false},
                                   {"another position", G, small, false}};
            for (const Later& l : later) {
                for (const double cut : {DBL_MAX, U(0.5, 10)}) {
                    SCOPED_TRACE(testing::Message() << "seed " << seed << " state " << i << " " << l.name << " cut "
                                                    << cut);
                    McCase8Roots shared = kept;
                    McSegList want{}, out{};
                    McCaseResult wd{}, d{};
                    const XRESULT wr =
                        mcSolveStateToStateDetail(&S, &l.target, &l.lim, &want, &wd, nullptr, true, cut);
                    const XRESULT r =
                        mcSolveStateToStateDetail(&S, &l.target, &l.lim, &out, &d, nullptr, true, cut, &shared);
                    ASSERT_EQ(r, wr);
                    if (r != XR_OK)
                        continue;
                    EXPECT_EQ(d.winner, wd.winner);
                    if (l.served) {
                        EXPECT_NEAR(d.total, wd.total, 1e-9 * wd.total);
                        continue;
                    }
                    EXPECT_EQ(d.total, wd.total);
                    for (int k = 0; k < 7; ++k)
                        EXPECT_EQ(d.t[k], wd.t[k]) << k;
                }
            }
        }
        EXPECT_GT(solved, 1500);
    }
}

// Seeded three-ramp profiles (jerks +J, -J, +J through the peaks y and -x) whose trough lies
// beyond D with A > D, or whose lowest acceleration lies above A with D > A, kept where they
// keep the axis's rule with a margin (every piece between zeros of the velocity judged at its
// ends, none within 1e-3 V of velocity 0 or within 1e-6 of its bound): the planner's solve
// (taking peaks beyond their direction's bound where the rule allows them) plans each start
// and end no longer than the profile. 300 profiles of one seed; ORV_WIDE_SEEDS sets more.
TEST(SolveStateToState, PeaksBeyondTheirBoundKeepingTheRuleAreFound)
{
    const int seeds = plancheck::EnvCount("ORV_WIDE_SEEDS", 1);
    for (int seed = 0; seed < seeds; ++seed) {
        plancheck::Rng rng(7100 + static_cast<uint64_t>(seed));
        int kept = 0;
        for (int attempt = 0; kept < 300 && attempt < 400000; ++attempt) {
            const bool troughBeyondD = rng.Coin();
            const double J = rng.U(2, 60), big = rng.U(1, 5), small = big / rng.U(1.2, 3);
            const double A = troughBeyondD ? big : small, D = troughBeyondD ? small : big;
            // x: the trough's depth (negative for a lowest acceleration above A).
            const double x = troughBeyondD ? rng.U(D * 1.02, A * 0.98) : -rng.U(A * 1.02, D * 0.98);
            const double y = troughBeyondD ? rng.U(-D * 0.98, D * 0.98) : rng.U(-x, D * 0.98);
            const double a0 = rng.U(troughBeyondD ? -D * 0.98 : -A * 0.98, y);
            const double aT = rng.U(-x, D * 0.98);
            const double v0 = rng.U(-3, 3);
            const double t[3] = {(y - a0) / J, (y + x) / J, (x + aT) / J};
            const double jerk[3] = {J, -J, J};
            // Run the ramps: the end state, the largest speed, the pieces between zeros of v.
            double s = 0, v = v0, a = a0, vMax = std::fabs(v0);
            for (int k = 0; k < 3; ++k) {
                const double d = t[k], j = jerk[k];
                const double tm = -a / j;
                if (tm > 0 && tm < d)
                    vMax = std::fmax(vMax, std::fabs(v + a * tm + j * tm * tm / 2));
                s += d * (v + d * (a / 2 + d * j / 6));
                v += d * (a + d * j / 2);
                a += d * j;
                vMax = std::fmax(vMax, std::fabs(v));
            }
            if (std::fabs(s) < 1e-3)
                continue;
            const double dir = s > 0 ? 1 : -1;
            const double V = 1.25 * (vMax + std::fmax(std::fmax(a0 * a0, aT * aT), std::fmax(x * x, y * y)) / (2 * J));
            bool keeps = true;
            v = v0;
            a = a0;
            for (int k = 0; k < 3 && keeps; ++k) {
                const double d = t[k], j = jerk[k];
                double cut[4] = {0, 0, 0, 0};
                int n = 1;
                const double disc = a * a - 2 * j * v;
                if (disc >= 0) {
                    for (const double r : {(-a - std::sqrt(disc)) / j, (-a + std::sqrt(disc)) / j})
                        if (r > 0 && r < d)
                            cut[n++] = r;
                    if (n == 3 && cut[2] < cut[1])
                        std::swap(cut[1], cut[2]);
                }
                cut[n++] = d;
                for (int i = 0; i + 1 < n && keeps; ++i) {
                    const double tm = (cut[i] + cut[i + 1]) / 2;
                    const double vm = v + a * tm + j * tm * tm / 2;
                    if (std::fabs(vm) < 1e-3 * V) {
                        keeps = false;
                        break;
                    }
                    for (const double e : {a + j * cut[i], a + j * cut[i + 1]}) {
                        const double bound = (e > 0) == (vm * dir > 0) ? A : D;
                        if (std::fabs(e) > bound * (1 - 1e-6))
                            keeps = false;
                    }
                }
                v += d * (a + d * j / 2);
                a += d * j;
            }
            if (!keeps)
                continue;
            ++kept;
            const double T = t[0] + t[1] + t[2];
            const McSva S{0, v0, a0}, E{s, v, a};
            const McLimits lim = Lim(V, A, D, J);
            McSegList out{};
            McCaseResult detail{};
            SCOPED_TRACE(testing::Message() << "seed " << 7100 + seed << " attempt " << attempt << " T " << T);
            ASSERT_EQ(mcSolveStateToStateDetail(&S, &E, &lim, &out, &detail, nullptr, true), XR_OK);
            EXPECT_LE(detail.total, T * (1 + 1e-9) + 1e-12) << plancheck::ListText(out);
        }
        EXPECT_EQ(kept, 300) << "seed " << 7100 + seed;
    }
}

}  // namespace
