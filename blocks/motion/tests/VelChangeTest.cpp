// Limited velocity change: known vectors, the admissibility boundary, the jerk-free table,
// and invariants over seeded random changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "PlanCheck.h"
#include "planner/McPhase.h"
#include "planner/McPlanner.h"

namespace {

using plancheck::Lim;
using plancheck::Rng;
using plancheck::RunPhases;

struct VcCase {
    const char* name;
    double v0, v1, a0, a1;
    McLimits lim;
    std::vector<McSeg> phases;
    double dist;
    double peak;  // < 0: not checked
};

TEST(VelChangeTime, KnownVectors)
{
    const VcCase cases[] = {
        {"rest to 1", 0, 1, 0, 0, Lim(1, 1, 1, 10), {{0.1, 10}, {0.9, 0}, {0.1, -10}}, 0.55, 1.0},
        {"1 to rest, A = D = 2", 1, 0, 0, 0, Lim(1, 2, 2, 10), {{0.2, -10}, {0.3, 0}, {0.2, 10}}, 0.35, 1.0},
        {"no change", 0.7, 0.7, 0, 0, Lim(1, 1, 1, 10), {{0.0, 10}}, 0.0, 0.7},
        // The hold is split where the velocity passes zero.
        {"0.5 to -0.5", 0.5, -0.5, 0, 0, Lim(1, 1, 1, 10), {{0.1, -10}, {0.45, 0}, {0.45, 0}, {0.1, 10}}, 0.0, 0.5},
        // A start acceleration of 2A is first ramped back to A.
        {"limiting phase", 0.0, 2.0, 2, 0, Lim(1, 1, 1, 10),
         {{0.1, -10}, {0.0, 10}, {1.8, 0}, {0.1, -10}}, 2.1 - 1.0 / 300, 2.0},
        {"jerk-free 1 to -1", 1, -1, 0, 0, Lim(1, 2, 4, 0), {{0.25, -4}, {0.5, -2}}, 1.0 / 8 - 1.0 / 4, 1.0},
    };
    for (const VcCase& c : cases) {
        SCOPED_TRACE(c.name);
        McSegList ph{};
        double peak = -1.0;
        const double d = mcVelChangeTime(c.v0, c.v1, c.a0, c.a1, &c.lim, &ph, &peak);
        EXPECT_NEAR(d, c.dist, 1e-12);
        ASSERT_EQ(ph.count, static_cast<int>(c.phases.size())) << plancheck::ListText(ph);
        for (int k = 0; k < ph.count; ++k) {
            EXPECT_NEAR(ph.seg[k].t, c.phases[k].t, 1e-12) << k;
            EXPECT_EQ(ph.seg[k].val, c.phases[k].val) << k;
        }
        if (c.peak >= 0.0) {
            EXPECT_NEAR(peak, c.peak, 1e-12);
        }
    }
}

// The end acceleration must lie within -D..A (end velocity >= 0) and -A..D (<= 0), each
// limit times 1.000001.
TEST(VelChangeTime, EndAccelerationBoundary)
{
    const McLimits lim = Lim(1, 2, 3, 50);
    const double f = kMcLimitFactor;
    struct Row {
        double v1, a1;
        bool ok;
    } rows[] = {
        {0.5, 2 * f, true}, {0.5, std::nextafter(2 * f, 10.0), false},
        {0.5, -3 * f, true}, {0.5, std::nextafter(-3 * f, -10.0), false},
        {-0.5, -2 * f, true}, {-0.5, std::nextafter(-2 * f, -10.0), false},
        {-0.5, 3 * f, true}, {-0.5, std::nextafter(3 * f, 10.0), false},
        {0.0, 2 * f, true}, {0.0, 2.5, false}, {0.0, -2 * f, true}, {0.0, -2.5, false},
        {0.5, 2.0000021, false}, {0.5, 1.9999, true},
        {NAN, 0.0, false}, {0.5, NAN, false},
    };
    for (const Row& r : rows) {
        McSegList ph{};
        ph.count = 9;
        double peak = -7.0;
        const double d = mcVelChangeTime(0.0, r.v1, 0.0, r.a1, &lim, &ph, &peak);
        EXPECT_EQ(d != DBL_MAX, r.ok) << r.v1 << " " << r.a1;
        if (!r.ok) {
            EXPECT_EQ(ph.count, 0);
            EXPECT_EQ(peak, -7.0);
        }
    }
}

// Without jerk limit: one or two phases of constant acceleration, by the signs of the two
// velocities.
TEST(VelChangeTime, JerkFreeTable)
{
    const double A = 2, D = 4;
    const McLimits lim = Lim(1, A, D, 0);
    struct Row {
        double v0, v1;
        std::vector<McSeg> phases;
        double dist;
    } rows[] = {
        {0.5, 0.5 + 1e-8, {}, 0.0},
        {0.5, 1.0, {{0.25, A}}, (1.0 - 0.25) / (2 * A)},
        {1.0, 0.2, {{0.2, -D}}, (1.0 - 0.04) / (2 * D)},
        {1.0, -0.5, {{0.25, -D}, {0.25, -A}}, 1.0 / (2 * D) - 0.25 / (2 * A)},
        {-0.5, -1.0, {{0.25, -A}}, -(1.0 - 0.25) / (2 * A)},
        {-1.0, -0.2, {{0.2, D}}, -(1.0 - 0.04) / (2 * D)},
        {-1.0, 0.5, {{0.25, D}, {0.25, A}}, 0.25 / (2 * A) - 1.0 / (2 * D)},
        {0.0, 0.8, {{0.4, A}}, 0.64 / (2 * A)},
        {0.0, -0.8, {{0.4, -A}}, -0.64 / (2 * A)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.v0 << " -> " << r.v1);
        McSegList ph{};
        double peak = -1;
        const double d = mcVelChangeTime(r.v0, r.v1, 0.3, -0.7, &lim, &ph, &peak);
        EXPECT_NEAR(d, r.dist, 1e-12);
        ASSERT_EQ(ph.count, static_cast<int>(r.phases.size()));
        for (int k = 0; k < ph.count; ++k) {
            EXPECT_NEAR(ph.seg[k].t, r.phases[k].t, 1e-12);
            EXPECT_EQ(ph.seg[k].val, r.phases[k].val);
        }
        EXPECT_EQ(peak, ph.count > 0 ? std::fmax(std::fabs(r.v0), std::fabs(r.v1)) : -1.0);
    }
}

// Negating every velocity and acceleration mirrors the change when A = D.
TEST(VelChangeTime, MirrorWithEqualLimits)
{
    Rng rng(11);
    for (int i = 0; i < 500; ++i) {
        const double A = rng.U(0.5, 3);
        const McLimits lim = Lim(2, A, A, rng.U(2, 40));
        const double v0 = rng.U(-2, 2), v1 = rng.U(-2, 2), a0 = rng.U(-A, A), a1 = rng.U(-A, A);
        McSegList p{}, m{};
        const double d = mcVelChangeTime(v0, v1, a0, a1, &lim, &p, nullptr);
        const double dm = mcVelChangeTime(-v0, -v1, -a0, -a1, &lim, &m, nullptr);
        ASSERT_EQ(p.count, m.count) << i;
        EXPECT_NEAR(d, -dm, 1e-9 * (1 + std::fabs(d))) << i;
        for (int k = 0; k < p.count; ++k) {
            EXPECT_NEAR(p.seg[k].t, m.seg[k].t, 1e-9) << i;
            EXPECT_EQ(p.seg[k].val, -m.seg[k].val) << i;
        }
    }
}

// Checks one jerk-limited change against its own phases: the distance is their integral,
// they end in (v1, a1), every jerk is +-J or 0, no duration is negative, the acceleration
// never grows beyond the limit of its regime (A while the speed rises, D while it falls;
// only the leading phases that bring it back may start beyond), and the peak is the largest
// speed after them.
// Returns false when the change is infeasible (DBL_MAX).
bool CheckChange(double v0, double v1, double a0, double a1, const McLimits& lim)
{
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << "v0 " << v0 << " v1 " << v1 << " a0 " << a0
                                    << " a1 " << a1 << " A " << lim.aMax << " D " << lim.dMax << " J " << lim.jMax);
    McSegList ph{};
    double peak = -1;
    const double d = mcVelChangeTime(v0, v1, a0, a1, &lim, &ph, &peak);
    if (d == DBL_MAX) {
        EXPECT_EQ(ph.count, 0);
        return false;
    }
    EXPECT_GE(ph.count, 1);
    EXPECT_LE(ph.count, 6);
    const auto w = RunPhases(ph, v0, a0);
    EXPECT_TRUE(w.finite) << plancheck::ListText(ph);
    EXPECT_TRUE(w.nonNegative) << plancheck::ListText(ph);
    const double J = lim.jMax, A = lim.aMax, D = lim.dMax;
    const double scale = std::fabs(v0) + std::fabs(v1) + (A + D) * (A + D) / J;
    EXPECT_NEAR(w.end.v, v1, 1e-9 * scale) << plancheck::ListText(ph);
    EXPECT_NEAR(w.end.a, a1, 1e-9 * (A + D)) << plancheck::ListText(ph);
    EXPECT_NEAR(d, w.end.s, 1e-9 * scale * (1 + w.total)) << plancheck::ListText(ph);
    plancheck::State x{0, v0, a0};
    bool limiting = true;  // still in the phases that bring a start beyond the limits back
    for (int k = 0; k < ph.count; ++k) {
        const double j = ph.seg[k].val, t = ph.seg[k].t;
        EXPECT_TRUE(j == J || j == -J || j == 0.0) << j;
        // A leading phase that brings back an acceleration beyond the smaller limit.
        if (!(j * x.a < 0.0 && std::fabs(x.a) > std::fmin(A, D) * kMcLimitFactor))
            limiting = false;
        if (!limiting) {
            plancheck::SamplePhase(x, t, j, [&](const plancheck::State& y) {
                // At zero velocity either regime's limit holds.
                const double L = std::fabs(y.v) < 1e-9 ? std::fmax(A, D) : (y.a * y.v > 0.0 ? A : D);
                EXPECT_LE(std::fabs(y.a), L * kMcLimitFactor + 1e-9)
                    << "phase " << k << " v " << y.v << " a " << y.a << " in " << plancheck::ListText(ph);
            }, 32);
        }
        x = plancheck::Advance(x, t, j);
    }
    // The peak counts from the state after the limiting phase, when there is one.
    const double p0 = std::fmax(RunPhases(ph, v0, a0, 0).maxSpeed, std::fabs(v1));
    const double p1 = std::fmax(RunPhases(ph, v0, a0, 1).maxSpeed, std::fabs(v1));
    EXPECT_TRUE(std::fabs(peak - p0) < 1e-9 * scale || std::fabs(peak - p1) < 1e-9 * scale)
        << peak << " " << p0 << " " << p1 << " " << plancheck::ListText(ph);
    return true;
}

TEST(VelChangeTime, InvariantsOverSeededChanges)
{
    int infeasible = 0;
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        Rng rng(seed);
        for (int i = 0; i < 2000; ++i) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << i);
            const double A = rng.U(0.2, 4), D = rng.U(0.2, 4);
            const double V = rng.U(0.5, 3), J = rng.U(1, 60);
            const McLimits lim = Lim(V, A, D, J, 0.001);
            const double M = std::fmax(A, D);
            // Start accelerations also beyond the limits; end accelerations admissible.
            const double v0 = rng.U(-3, 3), v1 = rng.Coin(0.1) ? v0 : rng.U(-3, 3);
            const double a0 = rng.Coin(0.3) ? rng.U(-2 * M, 2 * M) : rng.U(-M, M);
            const double a1 = v1 >= 0 ? rng.U(-D, A) : rng.U(-A, D);
            if (!CheckChange(v0, v1, a0, a1, lim))
                ++infeasible;
            if (HasFailure())
                return;
        }
    }
    // Infeasible: an end acceleration above D reached from a negative velocity (or the
    // mirror image) with too little end velocity; rare in this corpus.
    EXPECT_LT(infeasible, 120);
    printf("infeasible changes: %d of 12000\n", infeasible);
}

// An end acceleration a1 above D at a small positive end velocity cannot be reached from a
// negative velocity: at zero velocity the acceleration is at most D, and ramping from D to
// a1 alone gains (a1^2 - D^2) / (2J). Below that end velocity the change is infeasible.
TEST(VelChangeTime, InfeasibleEndStateGivesNever)
{
    const McLimits lim = Lim(2, 4, 1, 40);
    const double a1 = 3.0, vMin = (a1 * a1 - 1.0) / (2 * 40);
    McSegList ph{};
    EXPECT_EQ(mcVelChangeTime(-1.0, vMin * 0.9, 0.5, a1, &lim, &ph, nullptr), DBL_MAX);
    EXPECT_EQ(ph.count, 0);
    EXPECT_EQ(mcVelChangeTime(1.0, -vMin * 0.9, -0.5, -a1, &lim, &ph, nullptr), DBL_MAX);
    EXPECT_TRUE(CheckChange(-1.0, vMin * 1.1, 0.5, a1, lim));
    EXPECT_TRUE(CheckChange(1.0, -vMin * 1.1, -0.5, -a1, lim));
}

// Start states whose acceleration is beyond D with the velocity of its own sign (A > D):
// the reduction to D is planned first, so no duration is negative.
TEST(VelChangeTime, StartBeyondDecelerationLimitSameSign)
{
    const McLimits lim = Lim(2, 2, 1, 10);
    struct Row {
        double v0, v1, a0, a1;
    } rows[] = {
        {0.01, 1.0, 1.5, 0.0}, {0.0, 1.0, 1.5, 0.0}, {0.01, 0.01, 1.5, 0.0}, {0.05, -1.0, 1.8, 0.0},
        {-0.01, -1.0, -1.5, 0.0}, {0.0, -1.0, -1.5, 0.0}, {-0.05, 1.0, -1.8, 0.5}, {0.02, 0.5, 2.0, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.v0 << " " << r.a0 << " -> " << r.v1 << " " << r.a1);
        EXPECT_TRUE(CheckChange(r.v0, r.v1, r.a0, r.a1, lim));
    }
}

// A point of no duration at velocity 0 has no regime of its own: a start at rest already
// accelerating at A > D (its ramp to A takes no time), or one braking beyond A that comes down to
// A just as its velocity turns, speeds up within A. Both were refused at that point, as if
// braking at D, while a start a hair away planned. At rest at A = 2 (D = 1, J = 10) to (1, 0):
// A held up to velocity 0.8 (distance 0.16), the ramp down over 0.2 s (0.16 + 0.04 - 0.04 / 3).
TEST(VelChangeTime, PointAtVelocityZeroSpeedsUpWithinA)
{
    const McLimits lim = Lim(2, 2, 1, 10);
    const McLimits turn = Lim(1.9778393663345581, 6.2836586640014929, 4.2495909046947968, 210.14132096087633, 0.01);
    for (const double s : {1.0, -1.0}) {
        SCOPED_TRACE(testing::Message() << "sign " << s);
        EXPECT_NEAR(mcVelChangeTime(0.0, s, s * 2.0, 0.0, &lim, nullptr, nullptr), s * 26.0 / 75.0, 1e-12);
        EXPECT_TRUE(CheckChange(0.0, s, s * 2.0, 0.0, lim));
        // Braking at 6.9967 beyond A = 6.2837 from -0.0225: the velocity turns as the ramp reaches A.
        const double v0 = -0.022531515912019677, v1 = 1.1924316365100012, a0 = 6.996711458941741;
        const double a1 = -2.5398058577798861;
        EXPECT_NE(mcVelChangeTime(s * v0, s * v1, s * a0, s * a1, &turn, nullptr, nullptr), DBL_MAX);
        EXPECT_TRUE(CheckChange(s * v0, s * v1, s * a0, s * a1, turn));
    }
}

// A start accelerating beyond D while its speed rises (A > D) keeps speeding up within A:
// the fastest change ramps straight to A, holds it and ramps to the end acceleration. It was
// first brought down to D, as if it were braking (from 0.01: 0.05 s down to D, then up again).
// With A = 2, D = 1, J = 10 from a0 = 1.5 to rest acceleration: the ramps take 0.05 and 0.2,
// the hold (v1 - v0 - (2 A^2 - a0^2) / (2 J)) / A; the mirror image alike.
TEST(VelChangeTime, StartSpeedingUpBeyondDecelerationLimitKeepsItsAcceleration)
{
    const McLimits lim = Lim(2, 2, 1, 10);
    const VcCase cases[] = {
        {"from 0.01", 0.01, 1.0, 1.5, 0.0, lim, {{0.05, 10}, {0.35125, 0}, {0.2, -10}}, 0, -1},
        {"from 0.01, mirror image", -0.01, -1.0, -1.5, 0.0, lim, {{0.05, -10}, {0.35125, 0}, {0.2, 10}}, 0, -1},
        {"from rest velocity", 0.0, 1.0, 1.5, 0.0, lim, {{0.05, 10}, {0.35625, 0}, {0.2, -10}}, 0, -1},
        {"from rest velocity, mirror image", 0.0, -1.0, -1.5, 0.0, lim, {{0.05, -10}, {0.35625, 0}, {0.2, 10}}, 0, -1},
    };
    for (const VcCase& c : cases) {
        SCOPED_TRACE(c.name);
        McSegList ph{};
        ASSERT_NE(mcVelChangeTime(c.v0, c.v1, c.a0, c.a1, &c.lim, &ph, nullptr), DBL_MAX);
        ASSERT_EQ(ph.count, static_cast<int>(c.phases.size())) << plancheck::ListText(ph);
        for (int k = 0; k < ph.count; ++k) {
            EXPECT_NEAR(ph.seg[k].t, c.phases[k].t, 1e-12) << k;
            EXPECT_EQ(ph.seg[k].val, c.phases[k].val) << k;
        }
        EXPECT_TRUE(CheckChange(c.v0, c.v1, c.a0, c.a1, c.lim));
    }
}

// Jerk-free changes: the distance is the integral of the phases and the end velocity is met.
TEST(VelChangeTime, JerkFreeInvariants)
{
    Rng rng(77);
    for (int i = 0; i < 3000; ++i) {
        const double V = rng.U(0.5, 3), A = rng.U(0.2, 4), D = rng.U(0.2, 4);
        const McLimits lim = Lim(V, A, D, 0.0);
        const double v0 = rng.U(-3, 3), v1 = rng.U(-3, 3);
        McSegList ph{};
        const double d = mcVelChangeTime(v0, v1, 0, 0, &lim, &ph, nullptr);
        double v = v0, s = 0;
        for (int k = 0; k < ph.count; ++k) {
            const double t = ph.seg[k].t, a = ph.seg[k].val;
            ASSERT_GE(t, 0.0);
            // Speeding up at A, slowing down at D.
            EXPECT_EQ(std::fabs(a), (a * (v + a * t / 2) > 0) ? lim.aMax : lim.dMax) << i;
            s += v * t + a * t * t / 2;
            v += a * t;
        }
        EXPECT_NEAR(v, v1, 1e-5 * (lim.vMax + 10 * lim.sample * lim.aMax)) << i;
        EXPECT_NEAR(s, d, 1e-9) << i;
    }
}

// The end state a change reaches, run forward from its phases, against (v1, a1): within rounding,
// but for an end acceleration within kMcLimitFactor of a limit (the change holds that limit and
// ramps to it), which may miss by its excess over the limit. The acceleration keeps the limit
// of each regime (A while the speed rises, D while it falls) but on the leading phases that
// bring a start beyond the smaller limit back and on the last ramp up to an end acceleration
// beyond a limit (the allowance of a target's acceleration). Empty when all hold.
std::string EndMiss(double v0, double v1, double a0, double a1, const McLimits& lim, const McSegList& ph, double d)
{
    const double A = lim.aMax, D = lim.dMax, J = lim.jMax;
    const auto w = RunPhases(ph, v0, a0);
    if (!w.finite || !w.nonNegative || ph.count < 1)
        return "phases " + plancheck::ListText(ph);
    double excess = 0.0;
    for (const double L : {A, D})
        if (std::fabs(a1) > L && std::fabs(a1) <= L * kMcLimitFactor)
            excess = std::fmax(excess, std::fabs(a1) - L);
    const double scale = std::fabs(v0) + std::fabs(v1) + (A + D) * (A + D) / J;
    std::ostringstream out;
    out << std::setprecision(6);
    if (std::fabs(w.end.a - a1) > 1e-11 * (A + D) + excess)
        out << "acceleration off by " << w.end.a - a1 << "; ";
    if (std::fabs(w.end.v - v1) > 1e-11 * scale + excess * (w.total + 2.0 * (A + D) / J))
        out << "velocity off by " << w.end.v - v1 << "; ";
    if (std::fabs(w.end.s - d) > 1e-11 * scale * (1.0 + w.total))
        out << "distance off by " << w.end.s - d << "; ";
    int last = ph.count - 1;
    while (last > 0 && ph.seg[last].val == 0.0)
        --last;
    plancheck::State x{0.0, v0, a0};
    bool limiting = true;
    for (int k = 0; k < ph.count; ++k) {
        const double j = ph.seg[k].val, t = ph.seg[k].t;
        if (!(j * x.a < 0.0 && std::fabs(x.a) > std::fmin(A, D) * kMcLimitFactor))
            limiting = false;
        const double target = k == last && j * a1 > 0.0 ? std::fabs(a1) : 0.0;
        if (!limiting)
            plancheck::SamplePhase(x, t, j, [&](const plancheck::State& y) {
                const double L = std::fabs(y.v) < 1e-9 ? std::fmax(A, D) : (y.a * y.v > 0.0 ? A : D);
                if (std::fabs(y.a) > std::fmax(L * kMcLimitFactor, target) + 1e-11 * (A + D))
                    out << "phase " << k << " at v " << y.v << " a " << y.a << " beyond its regime; ";
            }, 32);
        x = plancheck::Advance(x, t, j);
    }
    if (!out.str().empty())
        out << plancheck::ListText(ph);
    return out.str();
}

// Changes near the boundaries of their cases that ended off their end state by more than
// rounding (up to 2e-6 (A + D) in acceleration: a phase came out negative and was counted as
// zero), or were refused though a change within the limits exists. Each row names what made
// it so; all end on (v1, a1) now.
TEST(VelChangeTime, ChangesNearTheCaseBoundariesEndOnTheirEnds)
{
    struct Row {
        const char* name;
        double V, A, D, J;
        double v0, a0, v1, a1;
    } const rows[] = {
        // From negative velocity the change passes zero at D at most and ramps up to a1 > D,
        // which gains (a1^2 - D^2) / 2J = 1.20129593 > v1: the hold at D ends just before the
        // zero and the ramp to a1 passes it, as a target's acceleration may (the turning move
        // seed 10 701846 cruised at -V with it, 1.08e-5 short of a1).
        {"a1 beyond D just out of reach (turning seed 10 701846)", 1.591603389317747, 5.5543502067905228,
         3.2245641296601057, 5.1333346305562104, -1.591603389317747, 0, 1.2012859126017701, 4.7677274093334967},
        {"a1 beyond D just out of reach, A much larger", 1.0838728427187099, 11.639959857177978, 7.6417287633296009,
         288.83000819452042, -1.0838728427187099, 5.7751673400611443, 0.031599965281881116, 8.755004864577181},
        {"a1 beyond D just out of reach, mirror image after a start ramped back", 0.41750203799671309,
         10.159509893447289, 0.24804403921270513, 1.9729091078008052, -6.2582553376014348e-06, 10.159520052957182,
         -3.084174741327869e-09, -0.248044325200103},
        // A start braking at 1.000001 D (within the tolerance of its limit) was held as if at D.
        {"start braking at 1.000001 D", 2.6350097452540506, 12.486538625663488, 0.96585135838315783,
         2.8437761142460189, -3.2803894377610092e-07, 0.96585232423451617, 25.754112966768389, 1.7775236878090783},
        {"start braking at 1.000001 D, mirror image", 1.6577498057213287, 13.100513131136658, 5.9746441124818306,
         412.48363634015459, 3.7555994197409254e-09, -5.9746500871259425, -1.171363340416153, -11.838694985338419},
        // A < D: an end braking beyond A at a velocity near zero was planned as if the velocity
        // turned (to end speeding up at A at most).
        {"end braking just beyond A < D near zero velocity", 0.94112763803984856, 0.25006879852242503,
         2.4040645414249586, 3.9783496124133637, 0.99581942609250707, -1.0050243734200339, 3.0392975148887796e-11,
         -0.25006910553368161},
        {"end braking just beyond A < D near zero velocity, mirror image", 3.7005163272097876, 0.94997265337273329,
         3.264473588616283, 5.40534052566636, -0.39797421168510694, -2.281407528553216, -2.1747837486323843e-07,
         0.94997389082299388},
        // A < D by 2.7e-6 relative, a1 = 1.000001 D braking at a negative v1 near zero: the peak was
        // clamped to D, whose hold (short of a1 by the last ramp's velocity) ran on past zero and
        // sped up at D > A, ending 1.5e-6 beyond v1 (sweep seed; its mirror image likewise).
        {"end braking at 1.000001 D > A near zero velocity", 0.70545326693903299, 1.939176125386568,
         1.9391813572139474, 2.5299056311335293, -5.4965981644117314e-06, -1.9391832963953044,
         -3.1935004576932063e-08, 1.9391832963953044},
        {"end braking at 1.000001 D > A near zero velocity, mirror image", 0.70545326693903299, 1.939176125386568,
         1.9391813572139474, 2.5299056311335293, 5.4965981644117314e-06, 1.9391832963953044,
         3.1935004576932063e-08, -1.9391832963953044},
        // The same case refused ends braking well beyond A (no change, DBL_MAX).
        {"end braking at 1.19 A < D refused", 0.17636020514001058, 5.4196825592504334, 11.557696116615226,
         3.2650351058461489, 0, -7.6895756073022472, -0.26430750464522135, 6.4352379048211157},
        {"end braking at 7.8 A < D at rest velocity refused", 0.37218207220717847, 0.20152378297128376,
         4.1365817088691461, 4.6734552893602581, 0, -2.3165044174561986, -8.198648526749756e-12, 1.0472192649445444},
        {"end braking at 1.19 A < D refused, mirror image", 0.17636020514001058, 5.4196825592504334,
         11.557696116615226, 3.2650351058461489, 0, 7.6895756073022472, 0.26430750464522135, -6.4352379048211157},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        McLimits lim = Lim(r.V, r.A, r.D, r.J, 0.01);
        lim.posRange = 10;
        McSegList ph{};
        const double d = mcVelChangeTime(r.v0, r.v1, r.a0, r.a1, &lim, &ph, nullptr);
        EXPECT_NE(d, DBL_MAX);
        if (d != DBL_MAX) {
            EXPECT_EQ(EndMiss(r.v0, r.v1, r.a0, r.a1, lim, ph, d), "");
        }
    }
}

// The row above braking at 1.000001 D > A near zero velocity, in closed form: from -a1 one ramp
// straight to a1 (its velocity change is zero), then a1 held until v1: the velocity never
// reaches zero, so the change brakes throughout the hold. Held at D instead, it passed zero.
TEST(VelChangeTime, EndBeyondDecelerationLimitHeldToItsEnd)
{
    const double V = 0.70545326693903299, A = 1.939176125386568, D = 1.9391813572139474, J = 2.5299056311335293;
    const double v0 = -5.4965981644117314e-06, v1 = -3.1935004576932063e-08, a1 = 1.9391832963953044;
    McLimits lim = Lim(V, A, D, J, 0.01);
    lim.posRange = 10;
    for (const double s : {1.0, -1.0}) {
        SCOPED_TRACE(s);
        McSegList ph{};
        ASSERT_NE(mcVelChangeTime(s * v0, s * v1, -s * a1, s * a1, &lim, &ph, nullptr), DBL_MAX);
        const auto w = RunPhases(ph, s * v0, -s * a1);
        EXPECT_NEAR(w.total, 2.0 * a1 / J + (v1 - v0) / a1, 1e-12) << plancheck::ListText(ph);
        ASSERT_GE(ph.count, 2);
        const McSeg& hold = ph.seg[ph.count - 1];
        EXPECT_EQ(hold.val, 0.0);
        EXPECT_NEAR(hold.t, (v1 - v0) / a1, 1e-12);
        EXPECT_NEAR(w.end.v, s * v1, 1e-11);
        EXPECT_LT(s * w.end.v, 0.0);
    }
}

// The change from the turning move's row above as it is planned, in closed form: up to D, held
// until the velocity is v1 - (a1^2 - D^2) / 2J, then up to a1. Where v1 falls short of what
// passing zero at D needs by more than the rounding of the limits (a1 - q beyond 2e-6 (A + D),
// q the acceleration that passing zero at D reaches), there is no change.
TEST(VelChangeTime, TargetBeyondDecelerationLimitJustOutOfReach)
{
    const double V = 1.591603389317747, A = 5.5543502067905228, D = 3.2245641296601057, J = 5.1333346305562104;
    const double v0 = -V, a1 = 4.7677274093334967, v1 = 1.2012859126017701;
    McLimits lim = Lim(V, A, D, J, 0.01);
    lim.posRange = 10;
    McSegList ph{};
    ASSERT_NE(mcVelChangeTime(v0, v1, 0.0, a1, &lim, &ph, nullptr), DBL_MAX);
    const double hold = (v1 - v0 - a1 * a1 / (2.0 * J)) / D;
    ASSERT_EQ(ph.count, 3) << plancheck::ListText(ph);
    const McSeg want[3] = {{D / J, J}, {hold, 0.0}, {(a1 - D) / J, J}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(ph.seg[k].t, want[k].t, 1e-12) << k;
        EXPECT_EQ(ph.seg[k].val, want[k].val) << k;
    }
    // v1 for which passing zero at D reaches a1 - short: q^2 = J v1 + (a1^2 + D^2) / 2.
    auto v1For = [&](double shortBy) { return ((a1 - shortBy) * (a1 - shortBy) - (a1 * a1 + D * D) / 2.0) / J; };
    struct Case {
        double shortBy;  // over A + D
        bool exists;
    } const cases[] = {{0.0, true}, {1e-7, true}, {1e-6, true}, {1.9e-6, true}, {2.1e-6, false}, {1e-5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shortBy);
        for (const double s : {1.0, -1.0}) {
            const double w1 = s * v1For(c.shortBy * (A + D));
            const double d = mcVelChangeTime(s * v0, w1, 0.0, s * a1, &lim, &ph, nullptr);
            EXPECT_EQ(d != DBL_MAX, c.exists) << s;
            if (d != DBL_MAX) {
                EXPECT_EQ(EndMiss(s * v0, w1, 0.0, s * a1, lim, ph, d), "") << s;
            }
        }
    }
    // Inside that margin v1 and v0 set the hold at D alone: its duration grows by dv / D.
    const double w1 = v1For(1e-6 * (A + D)), h = 1e-9;
    McVelChangeSlopes sl{};
    const double d = mcVelChangeSlopes(v0, w1, 0.0, a1, &lim, &sl);
    ASSERT_NE(d, DBL_MAX);
    EXPECT_NEAR(sl.dTimeEnd, 1.0 / D, 1e-9);
    EXPECT_NEAR(sl.dTimeStart, -1.0 / D, 1e-9);
    const double up = mcVelChangeTime(v0, w1 + h, 0.0, a1, &lim, nullptr, nullptr);
    const double down = mcVelChangeTime(v0, w1 - h, 0.0, a1, &lim, nullptr, nullptr);
    EXPECT_NEAR(sl.dDistEnd, (up - down) / (2.0 * h), 1e-5);
}

// Changes that were planned differently from their mirror images (every velocity and
// acceleration negated), each with its duration: a straight ramp between the ends (a - a0) / J
// where the ends lie on one, the limiting ramp and then the straight ramp where the start lies
// beyond its limit, none where the rule cannot be kept. Each sign must give the duration and
// the distance negated.
//  - at rest on A = D to the same state: nothing to do; the negative side ramped to +A and back;
//  - a straight ramp from -A up to a negative end acceleration: the smaller root of the peak met
//    the end's acceleration only to rounding and the change ramped past it and back;
//  - a start just beyond A ramped back to A as its velocity reaches zero: rounded to a
//    velocity still braking on one side, that side brought the acceleration down to D first;
//  - from rest at -A to A (A > D): the velocity falls and rises back to zero while the
//    acceleration passes A, braking beyond D; one side was let through (its mid-point speeds up);
//  - a start at D (1.000001 D, A < D) to the mirrored end: the peak at the end's acceleration
//    was clamped to D and held, carrying the velocity past zero at D, refused on one side;
//  - the same from a velocity of 3e-16 whose ramp rounding carries past zero at its end:
//    refused at that point, as if speeding up beyond A.
//  - braking beyond D (A > D, the start at A's allowance) and turning just beyond D, to the
//    mirrored end: the rest after the turn is one falling ramp on one side, which was taken as
//    going up, braked back to zero beyond D and was refused; the rising side holds D first.
TEST(VelChangeTime, ChangesEqualTheirMirrorImages)
{
    struct Row {
        const char* name;
        McLimits lim;
        double v0, a0, v1, a1;
        double time;  // < 0: no change keeps the rule
    };
    const double A = 0.47369172553160471, J = 35.733137816416573, a1 = -0.18334815806017019;
    const McLimits equal = Lim(0.87514433588949914, A, A, J);
    const McLimits wide = Lim(2.0726342336886909, 1.2153741451760485, 0.40522584686747692, 0.74738081309177751, 0.01);
    const McLimits steep = Lim(1.294473627954754, 0.24289928417378531, 1.2849705890664636, 36.411132893961259, 0.01);
    const McLimits slow = Lim(0.2465626222030704, 6.5806164817670991, 17.665653217959072, 2.1935211478901557, 0.01);
    const McLimits turn = Lim(3.8803273164051304, 6.3682619087827295, 0.25008713501671814, 1.3930884891959316, 0.01);
    const McLimits braking = Lim(0.15512676489585278, 2.5605241029094361, 0.3449808080977787, 29.507906377445572, 0.01);
    const McLimits braking2 = Lim(2.0767212931895673, 4.6374118155999549, 4.1019118159942911, 7.4330807072264786, 0.01);
    const Row rows[] = {
        {"at rest on A = D, no change", equal, 0.0, A, 0.0, A, 0.0},
        {"straight ramp from -A", equal, 0.0, -A, -0.0026693332216322935, a1, (a1 + A) / J},
        {"start beyond A back to A at velocity 0", wide, 1.9764155373012716e-06, -1.2153753605501936,
         -0.69932399006607426, -0.65712376927187255, (-0.65712376927187255 + 1.2153753605501936) / 0.74738081309177751},
        {"rest at -A to A, A > D", turn, 0.0, -6.3682619087827295, 2.3503014345422481e-06, 6.368262422922661, -1.0},
        {"1.000001 D to -1.000001 D, A < D", steep, 1.8714823529364435e-10, 1.2849718740370526, 1.8714823529364435e-10,
         -1.2849718740370526, 2 * 1.2849718740370526 / 36.411132893961259},
        {"the same from velocity 3e-16", slow, -2.9633200477338127e-16, -17.66567088361229, -2.9633200477338127e-16,
         17.66567088361229, 2 * 17.66567088361229 / 2.1935211478901557},
        {"braking beyond D, turning at 1.00009 D, to the mirrored end", braking, -0.10907693126961407,
         2.5605266634335386, -0.10907693126961407, -2.5605266634335386, 0.17354950617111228},
        {"the same turning at 1.000007 D", braking2, -0.31478966487219706, 4.6374164530117703, -0.31478966487219706,
         -4.6374164530117703, 2 * 4.6374164530117703 / 7.4330807072264786},
    };
    for (const Row& r : rows) {
        for (const double s : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << r.name << ", sign " << s);
            McSegList ph{};
            const double d = mcVelChangeTime(s * r.v0, s * r.v1, s * r.a0, s * r.a1, &r.lim, &ph, nullptr);
            if (r.time < 0.0) {
                EXPECT_EQ(d, DBL_MAX) << plancheck::ListText(ph);
                continue;
            }
            if (d == DBL_MAX) {
                ADD_FAILURE() << "refused";
                continue;
            }
            const auto w = RunPhases(ph, s * r.v0, s * r.a0);
            EXPECT_NEAR(w.total, r.time, 1e-9 * (1.0 + r.time)) << plancheck::ListText(ph);
            const double m = mcVelChangeTime(-s * r.v0, -s * r.v1, -s * r.a0, -s * r.a1, &r.lim, nullptr, nullptr);
            EXPECT_NEAR(d, -m, 1e-9 * (1.0 + std::fabs(d)));
            EXPECT_EQ(EndMiss(s * r.v0, s * r.v1, s * r.a0, s * r.a1, r.lim, ph, d), "");
        }
    }
}

// A braking start beyond D that the ramp back turns between D and A (A > D) speeds up within A
// from velocity 0: the change is continuous in the start's velocity. Rounded to one still
// braking, it was brought down to D first (from v0 1e-9 beyond the start that reaches A at
// velocity 0, 0.2258 s instead of 0.2226); within 1e-6 V of zero it was not ramped at all and
// likewise brought down to D (1.2 % longer than from rest or from 2e-6 V).
TEST(VelChangeTime, BrakingStartBeyondDIsContinuousInItsVelocity)
{
    const McLimits turn = Lim(1.9778393663345581, 6.2836586640014929, 4.2495909046947968, 210.14132096087633, 0.01);
    const double v1 = 1.1924316365100012, a1 = -2.5398058577798861;
    struct Row {
        double a0, v0;  // the reference start, nudged below
    } rows[] = {{6.996711458941741, -0.022531515912019677}, {5.5, 0.0}};
    for (const Row& r : rows) {
        for (const double s : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << "a0 " << r.a0 << " v0 " << r.v0 << " sign " << s);
            McSegList ph{};
            ASSERT_NE(mcVelChangeTime(s * r.v0, s * v1, s * r.a0, s * a1, &turn, &ph, nullptr), DBL_MAX);
            const double t0 = RunPhases(ph, s * r.v0, s * r.a0).total;
            for (const double dv : {-1e-12, -1e-9, -1e-7, -1.9e-6, -2.1e-6}) {
                const double v0 = s * (r.v0 + dv);
                ASSERT_NE(mcVelChangeTime(v0, s * v1, s * r.a0, s * a1, &turn, &ph, nullptr), DBL_MAX) << dv;
                // The duration grows by about dv / a0 (the start a little farther back).
                EXPECT_NEAR(RunPhases(ph, v0, s * r.a0).total, t0, 4.0 * std::fabs(dv) / r.a0 + 1e-12)
                    << dv << ": " << plancheck::ListText(ph);
            }
        }
    }
}

// A change drawn at or near the boundaries of the change's cases: accelerations at a limit, at
// 1.000001 times it and within 2e-6 of it, beyond it (starts), velocities at (a^2 - L^2) / 2J
// for either limit L and within 1e-16 .. 1e-3 of it, at zero and near it, ends with the start's
// velocity; A = D in a fifth.
struct BoundaryChange {
    McLimits lim;
    double v0, v1, a0, a1;
};

BoundaryChange DrawBoundaryChange(Rng& rng)
{
    const double A = std::exp(rng.U(std::log(0.2), std::log(20.0)));
    const double D = rng.Coin(0.2) ? A : std::exp(rng.U(std::log(0.2), std::log(20.0)));
    const double J = std::exp(rng.U(std::log(0.5), std::log(500.0)));
    const double V = std::exp(rng.U(std::log(0.1), std::log(5.0)));
    McLimits lim = Lim(V, A, D, J, 0.01);
    lim.posRange = 10;
    auto acc = [&] {
        const double L = rng.Coin() ? A : D, s = rng.Coin() ? 1.0 : -1.0;
        switch (rng.I(0, 8)) {
            case 0: return s * L;
            case 1: return s * L * kMcLimitFactor;
            case 2: return s * L * (1.0 + rng.U(-2e-6, 2e-6));
            case 3: return s * L * rng.U(1.0, 2.0);
            case 4: return 0.0;
            default: return s * rng.U(0.0, std::fmax(A, D));
        }
    };
    auto vel = [&](double a, double other) {
        const double L = rng.Coin() ? A : D, s = rng.Coin() ? 1.0 : -1.0;
        const double edge = s * (a * a - L * L) / (2.0 * J);
        const double eps = std::pow(10.0, rng.U(-16, -3)) * (rng.Coin() ? 1.0 : -1.0);
        switch (rng.I(0, 9)) {
            case 0: return edge;
            case 1: return edge + eps * (std::fabs(edge) + V);
            case 2: return 0.0;
            case 3: return eps * V;
            case 4: return other;
            case 5: return other + eps * V;
            case 6: return s * V;
            default: return rng.U(-1.5 * V, 1.5 * V);
        }
    };
    const double a0 = acc();
    double a1 = acc();
    const double v0 = vel(a0, 0.0);
    const double v1 = vel(a1, v0);
    // Ends beyond the smaller limit at velocities near zero: just in or out of reach.
    if (rng.Coin(0.3))
        a1 = (rng.Coin() ? 1.0 : -1.0) * std::fmax(A, D) * rng.U(0.0, 1.0000011);
    return BoundaryChange{lim, v0, v1, a0, a1};
}

// Seeded changes at the case boundaries (DrawBoundaryChange): every change that exists ends on
// its end state (EndMiss). ORV_VELCHANGE_SEEDS=n runs n seeds of 50 000 changes (2 in CI's run).
TEST(VelChangeTime, SeededChangesAtTheCaseBoundariesEndOnTheirEnds)
{
    const int seeds = plancheck::EnvCount("ORV_VELCHANGE_SEEDS", 2);
    long exist = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(4410 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 50000; ++i) {
            const BoundaryChange c = DrawBoundaryChange(rng);
            const McLimits& lim = c.lim;
            const double v0 = c.v0, v1 = c.v1, a0 = c.a0, a1 = c.a1;
            const double V = lim.vMax, A = lim.aMax, D = lim.dMax, J = lim.jMax;
            McSegList ph{};
            const double d = mcVelChangeTime(v0, v1, a0, a1, &lim, &ph, nullptr);
            if (d == DBL_MAX) {
                ASSERT_EQ(ph.count, 0);
                continue;
            }
            ++exist;
            const std::string miss = EndMiss(v0, v1, a0, a1, lim, ph, d);
            ASSERT_EQ(miss, "") << std::setprecision(17) << "seed " << seed << " change " << i << ": V " << V
                                << " A " << A << " D " << D << " J " << J << " (" << v0 << ", " << a0 << ") -> ("
                                << v1 << ", " << a1 << ")";
        }
    }
    EXPECT_GT(exist, seeds * 25000L);
}

// Negating every velocity and acceleration mirrors any change: the same duration, the distance
// negated; refused on one side only where refused on the other. Seeded changes at the case
// boundaries (DrawBoundaryChange), each against its mirror image. Allowed beside 1e-12 of the
// duration: an end acceleration within 1.000001 of a limit is held at the limit (the change ends
// off by its excess, on either side as its case decides), and where the peak's square rounds to
// about zero its root (the peak) carries the square root of that rounding.
// ORV_VELCHANGE_SEEDS=n runs n seeds of 50 000 changes (2 in CI's run).
TEST(VelChangeTime, SeededChangesEqualTheirMirrorImages)
{
    const int seeds = plancheck::EnvCount("ORV_VELCHANGE_SEEDS", 2);
    long exist = 0, differ = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(9107 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 50000; ++i) {
            const BoundaryChange c = DrawBoundaryChange(rng);
            const McLimits& lim = c.lim;
            const double A = lim.aMax, D = lim.dMax, J = lim.jMax;
            McSegList ph{}, mh{};
            const double d = mcVelChangeTime(c.v0, c.v1, c.a0, c.a1, &lim, &ph, nullptr);
            const double m = mcVelChangeTime(-c.v0, -c.v1, -c.a0, -c.a1, &lim, &mh, nullptr);
            bool same = (d == DBL_MAX) == (m == DBL_MAX);
            if (same && d != DBL_MAX) {
                ++exist;
                const double t = RunPhases(ph, c.v0, c.a0).total, tm = RunPhases(mh, -c.v0, -c.a0).total;
                double excess = 0.0;
                for (const double a : {c.a0, c.a1})
                    for (const double L : {A, D})
                        if (std::fabs(a) > L && std::fabs(a) <= L * kMcLimitFactor)
                            excess = std::fmax(excess, std::fabs(a) - L);
                const double root =
                    std::sqrt(1e-15 * (J * (std::fabs(c.v0) + std::fabs(c.v1)) + c.a0 * c.a0 + c.a1 * c.a1)) / J;
                const double slack = 2.0 * (excess / J + root);
                const double scale = std::fabs(c.v0) + std::fabs(c.v1) + (A + D) * (A + D) / J;
                same = std::fabs(t - tm) <= 1e-12 * (t + (A + D) / J) + slack &&
                       std::fabs(d + m) <= 1e-12 * scale * (1.0 + t) +
                                               (std::fabs(c.v0) + std::fabs(c.v1) + (A + D) * t) * slack +
                                               excess * t * t;
            }
            if (!same && differ++ < 10)
                ADD_FAILURE() << std::setprecision(17) << "seed " << seed << " change " << i << ": V " << lim.vMax
                              << " A " << A << " D " << D << " J " << J << " (" << c.v0 << ", " << c.a0 << ") -> ("
                              << c.v1 << ", " << c.a1 << "): distance " << d << ", mirrored " << m << "\n  "
                              << plancheck::ListText(ph) << "\n  " << plancheck::ListText(mh);
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(exist, seeds * 25000L);
}

// The planner's search for the peak velocity p of a chain (the fastest change from the start
// to (p, 0), then from (p, 0) to the target) evaluates only the ends of the ranges beyond
// both cuts on the side of p's sign, where the distance of each change does not decrease
// with p: its derivative is (p + P^2 / 2J) / P beyond the cut with p >= 0 (P the acceleration
// the ramp at p starts from), and the mirror image below. Held here over seeded turning moves
// (starts braking beyond A, targets accelerating, A < D and A > D): each distance never
// decreases by more than rounding along p, and where the changes exist at both ends of a
// range they exist everywhere between. ORV_VELCHANGE_SEEDS=n runs n seeds (1 in CI's run).
TEST(VelChangeTime, DistanceGrowsWithThePeakBeyondTheCuts)
{
    const int seeds = plancheck::EnvCount("ORV_VELCHANGE_SEEDS", 1);
    long points = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20261217 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 3000; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            const McSva S = m.s, E = m.e;
            const McLimits& lim = m.lim;
            const double V = lim.vMax, J = lim.jMax;
            const double c1 = S.v + S.a * std::fabs(S.a) / (2.0 * J), c2 = E.v - E.a * std::fabs(E.a) / (2.0 * J);
            const double ranges[2][2] = {{-V, std::fmin(std::fmin(c1, c2), 0.0)},
                                         {std::fmax(std::fmax(c1, c2), 0.0), V}};
            for (const auto& r : ranges) {
                if (!(r[1] > r[0]))
                    continue;
                constexpr int kPoints = 40;
                double d[kPoints + 1][2];
                for (int k = 0; k <= kPoints; ++k) {
                    const double p = r[0] + (r[1] - r[0]) * k / kPoints;
                    d[k][0] = mcVelChangeTime(S.v, p, S.a, 0.0, &lim, nullptr, nullptr);
                    d[k][1] = mcVelChangeTime(p, E.v, 0.0, E.a, &lim, nullptr, nullptr);
                }
                const bool ends = d[0][0] != kMcNever && d[0][1] != kMcNever && d[kPoints][0] != kMcNever &&
                                  d[kPoints][1] != kMcNever;
                for (int k = 0; k <= kPoints; ++k)
                    for (int c = 0; c < 2; ++c) {
                        auto where = [&] {
                            return testing::Message() << "seed " << 20261217 + seed << " move " << i << " change "
                                                      << c + 1 << " p " << r[0] + (r[1] - r[0]) * k / kPoints;
                        };
                        if (ends) {
                            ASSERT_NE(d[k][c], kMcNever) << where();
                        }
                        if (k == 0 || d[k][c] == kMcNever || d[k - 1][c] == kMcNever)
                            continue;
                        ++points;
                        ASSERT_GE(d[k][c], d[k - 1][c] - 1e-12 * (1.0 + std::fabs(d[k][c]))) << where();
                    }
            }
        }
    }
    printf("%ld steps of the peak velocity checked\n", points);
}

// The slopes of a fastest change against their closed forms: by the end velocity x / P + |P| / 2J
// and 1 / P, P the acceleration the last ramp starts from; by the start velocity -v0 / Q +
// |Q| / 2J and -1 / Q, Q the acceleration the first ramp reaches. One row per element that
// takes up the change: a hold at A or D, the peak of two ramps, the holds on either side of a
// zero crossing (A < D and A > D), a peak before the hold at A, a start beyond A.
TEST(VelChangeTime, SlopesKnownAnswers)
{
    struct Case {
        const char* name;
        double v0, v1, a0, a1;
        McLimits lim;
        double P, Q;  // Q NaN: the start slopes are not checked (a limiting phase)
    } const cases[] = {
        {"rest to 1, hold at A", 0, 1, 0, 0, Lim(1, 1, 1, 10), 1, 1},
        {"rest to 0.025, peak 0.5", 0, 0.025, 0, 0, Lim(1, 1, 1, 10), 0.5, 0.5},
        {"1 to -1, A < D: D held to 0, then A", 1, -1, 0, 0, Lim(1, 1, 2, 10), -1, -2},
        {"1 to -1, A > D: D held to 0, then A", 1, -1, 0, 0, Lim(1, 2, 1, 10), -2, -1},
        {"0.3 to -1, A < D: peak below D, then A", 0.3, -1, 0, 0, Lim(1, 1, 4, 10), -1, -std::sqrt(3.5)},
        {"-0.2 to 0.5, up, peak", -0.2, 0.5, 0, 0, Lim(1, 4, 4, 10), std::sqrt(7.0), std::sqrt(7.0)},
        {"start at 2A back to A, hold", 0, 2, 2, 0, Lim(1, 1, 1, 10), 1, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McVelChangeSlopes sl{};
        const double d = mcVelChangeSlopes(c.v0, c.v1, c.a0, c.a1, &c.lim, &sl);
        McSegList ph{};
        ASSERT_EQ(d, mcVelChangeTime(c.v0, c.v1, c.a0, c.a1, &c.lim, &ph, nullptr));
        double T = 0.0;
        for (int k = 0; k < ph.count; ++k)
            T += ph.seg[k].t;
        const double J2 = 2.0 * c.lim.jMax;
        EXPECT_NEAR(sl.time, T, 1e-12);
        EXPECT_NEAR(sl.dDistEnd, c.v1 / c.P + std::fabs(c.P) / J2, 1e-12);
        EXPECT_NEAR(sl.dTimeEnd, 1.0 / c.P, 1e-12);
        if (c.Q == c.Q) {
            EXPECT_NEAR(sl.dDistStart, -c.v0 / c.Q + std::fabs(c.Q) / J2, 1e-12);
            EXPECT_NEAR(sl.dTimeStart, -1.0 / c.Q, 1e-12);
        }
    }
    // No change exists: NaN slopes with the distance of mcVelChangeTime.
    McVelChangeSlopes sl{};
    const McLimits lim = Lim(1, 1, 1, 10);
    EXPECT_EQ(mcVelChangeSlopes(0.5, 0.0, 0.0, 2.0, &lim, &sl), kMcNever);
    EXPECT_TRUE(std::isnan(sl.dDistEnd) && std::isnan(sl.dTimeStart));
}

// The one-sided differences of a velocity change's distance and duration by one of its
// inputs, step h: change(dx, &phases) plans it with that input moved by dx. left / right get
// {distance, duration} per unit of dx; false where a side has no change.
template <class Change>
bool SidedDifferences(Change change, double h, double left[2], double right[2])
{
    auto at = [&](double dx, double* t) {
        McSegList ph{};
        const double s = change(dx, &ph);
        *t = 0.0;
        for (int k = 0; k < ph.count; ++k)
            *t += ph.seg[k].t;
        return s;
    };
    double t0, tl, tr;
    const double s0 = at(0.0, &t0), sl = at(-h, &tl), sr = at(h, &tr);
    if (sl == kMcNever || sr == kMcNever)
        return false;
    left[0] = (s0 - sl) / h;
    left[1] = (t0 - tl) / h;
    right[0] = (sr - s0) / h;
    right[1] = (tr - t0) / h;
    return true;
}

// The slopes against differences of mcVelChangeTime over seeded changes to (v1, 0) from any
// admissible start and from (v0, 0) to any end (the two changes of the planner's chains through
// a peak velocity), limits A < D and A > D: where the differences 1e-7 V to either side agree,
// the slope matches them; where they part (a case boundary or a cut within reach), it lies
// between them (or beyond both, steeper, next to a cut). ORV_VELCHANGE_SEEDS=n runs n seeds.
TEST(VelChangeTime, SlopesMatchDifferencesOverSeededChanges)
{
    const int seeds = plancheck::EnvCount("ORV_VELCHANGE_SEEDS", 1);
    long checked = 0, parted = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20261230 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 40000; ++i) {
            const double V = rng.U(1, 3), A = rng.U(0.5, 8), J = std::pow(10.0, rng.U(0.5, 3));
            const double D = rng.Coin() ? A * rng.U(1.2, 4) : A / rng.U(1.2, 4);
            const McLimits lim = Lim(V, A, D, J, 0.001);
            const bool byEnd = i % 2 == 0;
            const double a = rng.Coin() ? 0.0 : rng.U(-1, 1) * std::fmax(A, D);
            const double v0 = rng.U(-V, V), v1 = rng.U(-V, V);
            const double a0 = byEnd ? a : 0.0, a1 = byEnd ? 0.0 : a;
            McVelChangeSlopes sl{};
            const double d = mcVelChangeSlopes(v0, v1, a0, a1, &lim, &sl);
            if (d == kMcNever)
                continue;
            const double h = 1e-7 * V;
            // Within a step of v0 = v1 a difference spans the change of no velocity, where the
            // slope turns from one infinite side to the other: no estimate of it.
            if (std::fabs(v1 - v0) <= 2.0 * h)
                continue;
            double left[2], right[2];
            auto change = [&](double dx, McSegList* ph) {
                return byEnd ? mcVelChangeTime(v0, v1 + dx, a0, a1, &lim, ph, nullptr)
                             : mcVelChangeTime(v0 + dx, v1, a0, a1, &lim, ph, nullptr);
            };
            if (!SidedDifferences(change, h, left, right))
                continue;
            const double slopes[2] = {byEnd ? sl.dDistEnd : sl.dDistStart, byEnd ? sl.dTimeEnd : sl.dTimeStart};
            for (int k = 0; k < 2; ++k) {
                const double tol = 1e-4 * (1.0 + std::fabs(slopes[k]));
                const bool agree = std::fabs(left[k] - right[k]) <= tol;
                parted += !agree;
                ++checked;
                if (agree) {
                    ASSERT_NEAR(slopes[k], (left[k] + right[k]) / 2.0, tol)
                        << "seed " << 20261230 + seed << " change " << i << (k == 0 ? " distance" : " duration");
                } else {
                    // Between them, or steeper than both where a cut (an infinite slope) lies near.
                    const bool between = slopes[k] >= std::fmin(left[k], right[k]) - tol &&
                                         slopes[k] <= std::fmax(left[k], right[k]) + tol;
                    const bool steeper = slopes[k] * left[k] > 0.0 && slopes[k] * right[k] > 0.0 &&
                                         std::fabs(slopes[k]) >= std::fmax(std::fabs(left[k]), std::fabs(right[k]));
                    ASSERT_TRUE(between || steeper)
                        << "seed " << 20261230 + seed << " change " << i << (k == 0 ? " distance " : " duration ")
                        << slopes[k] << " against " << left[k] << " and " << right[k];
                }
            }
        }
    }
    printf("%ld slopes checked, %ld at a boundary\n", checked, parted);
    EXPECT_GT(checked, 60000L * seeds);
}

// The changes through a turn at velocity 0 with acceleration 0 (the arrive-last plan's where a
// target speeds up gently), which the planner takes from its chain through velocity 0: the change
// with its shape, slopes and peak asked at once (mcVelChangeShape) gives the distance, the phases
// and the peak of mcVelChangeTime to the bit, and the sign of the zero acceleration at the turn
// moves none of them (a phase of no duration may change the sign of its 0 only). Seeded changes
// from any admissible start to (0, +-0) and from (0, +-0) to any admissible end, and to and from
// other points, with A < D and A > D. ORV_VELCHANGE_SEEDS=n runs n seeds.
TEST(VelChangeTime, ShapeWithPeakIsTheChangeWhateverTheSignOfAZero)
{
    const int seeds = plancheck::EnvCount("ORV_VELCHANGE_SEEDS", 1);
    auto bits = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    long compared = 0, turns = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20261218 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 40000; ++i) {
            SCOPED_TRACE(testing::Message() << "seed " << 20261218 + seed << " change " << i);
            const double V = rng.U(1, 3), A = rng.U(0.5, 8), J = std::pow(10.0, rng.U(0.5, 3));
            const double D = rng.Coin() ? A * rng.U(1.2, 4) : A / rng.U(1.2, 4);
            const McLimits lim = Lim(V, A, D, J, 0.001);
            const double v = rng.U(-V, V), a = rng.Coin() ? 0.0 : rng.U(-1, 1) * std::fmax(A, D);
            // To the turn, from the turn, or between two other points.
            const int kind = i % 3;
            const double w = kind == 2 ? rng.U(-V, V) : 0.0;
            const double v0 = kind == 1 ? 0.0 : v, v1 = kind == 0 ? 0.0 : kind == 1 ? v : w;
            McSegList ph{}, shaped{};
            double peak = 0.0, shapedPeak = 0.0;
            McVelChangeSlopes sl{};
            const double a0 = kind == 1 ? 0.0 : a, a1 = kind == 0 ? 0.0 : kind == 1 ? a : 0.0;
            const double d = mcVelChangeTime(v0, v1, a0, a1, &lim, &ph, &peak);
            const double ds = mcVelChangeShape(v0, v1, a0, a1, &lim, &shaped, &sl, &shapedPeak);
            ASSERT_TRUE(bits(d, ds)) << d << " " << ds;
            ASSERT_TRUE(bits(peak, shapedPeak)) << peak << " " << shapedPeak;
            ASSERT_EQ(ph.count, shaped.count);
            for (int k = 0; k < ph.count; ++k) {
                ASSERT_TRUE(bits(ph.seg[k].t, shaped.seg[k].t)) << k;
                ASSERT_TRUE(bits(ph.seg[k].val, shaped.seg[k].val)) << k;
            }
            ++compared;
            if (kind == 2)
                continue;
            // The zero at the turn negated.
            McSegList neg{};
            double negPeak = 0.0;
            const double dn =
                mcVelChangeTime(v0, v1, kind == 1 ? -0.0 : a0, kind == 0 ? -0.0 : a1, &lim, &neg, &negPeak);
            ASSERT_TRUE(bits(d, dn)) << d << " " << dn;
            ASSERT_TRUE(bits(peak, negPeak)) << peak << " " << negPeak;
            ASSERT_EQ(ph.count, neg.count);
            for (int k = 0; k < ph.count; ++k) {
                ASSERT_EQ(ph.seg[k].t, neg.seg[k].t) << k;
                ASSERT_TRUE(bits(ph.seg[k].val, neg.seg[k].val)) << k;
            }
            turns += d != kMcNever;
        }
    }
    EXPECT_GT(compared, 39000L * seeds);
    EXPECT_GT(turns, 15000L * seeds);
}

// The slopes by the end accelerations. Known answers: a change from (0, a0) to (1, 0) holding
// A = 1 lasts (1 - a0) / J + (1 - (1 - a0^2) / 2J - 1 / 2J) + 1 / J, whose slope by a0 is
// -(1 - a0) / J; mirrored, the change from (0, 0) to (1, a1) lasts 1 / J + (1 - 1 / 2J - (1 -
// a1^2) / 2J) + (1 - a1) / J, slope -(1 - a1) / J. Seeded: against differences of
// mcVelChangeTime by a0 and by a1 (1e-7 A to either side) over changes with A < D and A > D
// from and to any admissible state; where they agree, the slope matches them; NaN only where
// the change starts (ends) with something else than a ramp. ORV_VELCHANGE_SEEDS=n runs n seeds.
TEST(VelChangeTime, SlopesByTheEndAccelerations)
{
    const McLimits unit = Lim(2, 1, 1, 10);
    for (const double a : {0.0, 0.5, -0.5}) {
        SCOPED_TRACE(a);
        McVelChangeSlopes sl{};
        ASSERT_NE(mcVelChangeSlopes(0.0, 1.0, a, 0.0, &unit, &sl), kMcNever);
        EXPECT_NEAR(sl.dTimeStartAcc, -(1.0 - a) / 10.0, 1e-12);
        ASSERT_NE(mcVelChangeSlopes(0.0, 1.0, 0.0, a, &unit, &sl), kMcNever);
        EXPECT_NEAR(sl.dTimeEndAcc, -(1.0 - a) / 10.0, 1e-12);
    }
    const int seeds = plancheck::EnvCount("ORV_VELCHANGE_SEEDS", 1);
    long checked = 0, parted = 0, ramps = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(20261217 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 40000; ++i) {
            const double V = rng.U(1, 3), A = rng.U(0.5, 8), J = std::pow(10.0, rng.U(0.5, 3));
            const double D = rng.Coin() ? A * rng.U(1.2, 4) : A / rng.U(1.2, 4);
            const McLimits lim = Lim(V, A, D, J, 0.001);
            const bool byStart = i % 2 == 0;
            const double m = std::fmin(A, D);
            const double v0 = rng.U(-V, V), v1 = rng.U(-V, V), a0 = rng.U(-m, m), a1 = rng.U(-m, m);
            McVelChangeSlopes sl{};
            if (mcVelChangeSlopes(v0, v1, a0, a1, &lim, &sl) == kMcNever)
                continue;
            const double h = 1e-7 * A;
            double left[2], right[2];
            auto change = [&](double dx, McSegList* ph) {
                return byStart ? mcVelChangeTime(v0, v1, a0 + dx, a1, &lim, ph, nullptr)
                               : mcVelChangeTime(v0, v1, a0, a1 + dx, &lim, ph, nullptr);
            };
            if (!SidedDifferences(change, h, left, right))
                continue;
            const double slopes[2] = {byStart ? sl.dDistStartAcc : sl.dDistEndAcc,
                                      byStart ? sl.dTimeStartAcc : sl.dTimeEndAcc};
            for (int k = 0; k < 2; ++k) {
                const double tol = 1e-4 * (1.0 + std::fabs(left[k]));
                if (std::fabs(left[k] - right[k]) > tol) {
                    ++parted;
                    continue;
                }
                ++checked;
                ASSERT_FALSE(std::isnan(slopes[k]) && std::fabs(left[k]) > tol)
                    << "seed " << 20261217 + seed << " change " << i << (k == 0 ? " distance" : " duration");
                if (!std::isnan(slopes[k])) {
                    ++ramps;
                    ASSERT_NEAR(slopes[k], (left[k] + right[k]) / 2.0, tol)
                        << "seed " << 20261217 + seed << " change " << i << (k == 0 ? " distance" : " duration");
                }
            }
        }
    }
    printf("%ld slopes by an end acceleration checked (%ld at a ramp), %ld at a boundary\n", checked, ramps, parted);
    EXPECT_GT(ramps, 40000L * seeds);
}

// The cut points of a phase, which the limit checks of the velocity change and of the
// planner's reversals share: 0, the zeros of the velocity strictly inside the phase in
// ascending order (also when the negative jerk finds them in the other order), the end. A
// zero the velocity only touches, or one at either end, cuts nothing.
TEST(PhaseCuts, ZerosOfTheVelocityInsideThePhase)
{
    struct Case {
        const char* name;
        double a, v, j, t;
        std::vector<double> cuts;
    } const cases[] = {
        {"constant velocity", 0, 2, 0, 1.5, {0, 1.5}},
        {"linear through zero", 2, -1, 0, 1, {0, 0.5, 1}},
        {"linear away from zero", 1, 1, 0, 1, {0, 1}},
        // v = 1 - 3 tau + 2 tau^2 = (2 tau - 1)(tau - 1).
        {"two zeros, jerk up", -3, 1, 4, 2, {0, 0.5, 1, 2}},
        {"two zeros, jerk down", 3, -1, -4, 2, {0, 0.5, 1, 2}},
        {"second zero beyond the end", -3, 1, 4, 0.8, {0, 0.5, 0.8}},
        {"second zero at the end", -3, 1, 4, 1, {0, 0.5, 1}},
        {"touches zero", -3, 1.125, 4, 2, {0, 2}},
        // v = tau - tau^2 / 2: zeros at 0 (the start) and 2.
        {"zero at the start", 1, 0, -1, 3, {0, 2, 3}},
        {"empty phase", 1, -1, 0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        const McPhaseCuts got = McCutAtZeroVelocity(c.a, c.v, c.j, c.t);
        EXPECT_EQ(std::vector<double>(got.t, got.t + got.n), c.cuts) << c.name;
    }
}

// The planner's inline larger and smaller of two numbers give the library's values for every pair
// of special values (zeros, NaNs, infinities, subnormals): a NaN (no chain at a point) never hides
// a number. Of two zeros either may come back (the library's choice differs between compilers;
// with g++ and glibc the inline ones give its bits, which keeps plans the same to the bit).
TEST(PlannerNumbers, InlineMaxAndMinAreTheLibrarys)
{
    // volatile: the library's calls made at run time, not folded by the compiler.
    volatile double values[] = {0.0,      -0.0,      1.0,    -1.0,   2.5, std::nan(""), -std::nan(""),
                                HUGE_VAL, -HUGE_VAL, 5e-324, -1e-300};
    auto same = [](double x, double y) { return x != x ? y != y : x == y; };
    for (const double a : values)
        for (const double b : values) {
            EXPECT_TRUE(same(McMax(a, b), std::fmax(a, b))) << a << " " << b;
            EXPECT_TRUE(same(McMin(a, b), std::fmin(a, b))) << a << " " << b;
        }
}

// A target speeding up beyond D < A too slowly for its ramp from D at full jerk to start at
// velocity 0 or later must pass velocity 0 braking at a0 = sqrt(E.a^2 - 2 J |E.v|) > D: no
// change that keeps each regime's limit reaches it, and the change's own allowance for such a
// target covers the rounding of D only. The planner leaves out the cruises' changes to such a
// target and arrive-last where a0^2 - D^2 > 1e-4 |E.a| (A + D). Held here for seeded targets from
// that bound (and just beyond it) to rest, from starts at +-V and at rest, at velocity 0 at +-D,
// on the target's ramp from D and below it, and anywhere: every change is refused.
// ORV_VELCHANGE_SEEDS=n runs n seeds of 20 000 changes (1 in CI's run).
TEST(VelChangeTime, NoChangeReachesATargetNeedingTheAllowanceBeyondRounding)
{
    const int seeds = plancheck::EnvCount("ORV_VELCHANGE_SEEDS", 1);
    long found = 0;
    for (int seed = 0; seed < seeds; ++seed) {
        Rng rng(61 + static_cast<uint64_t>(seed));
        for (int i = 0; i < 20000; ++i) {
            const double D = std::exp(rng.U(std::log(0.2), std::log(20.0)));
            const double A = D * std::exp(rng.U(std::log(1.0001), std::log(20.0)));
            const double J = std::exp(rng.U(std::log(0.5), std::log(500.0)));
            const double V = std::exp(rng.U(std::log(0.1), std::log(5.0)));
            McLimits lim = Lim(V, A, D, J, 0.01);
            lim.posRange = 10;
            const double s = rng.Coin() ? 1.0 : -1.0;
            const double ea = rng.U(D * kMcLimitFactor, A);
            // a0^2 - D^2 from the bound (in a third just beyond it) up to ea^2 - D^2 (at rest).
            const double bound = 1e-4 * ea * (A + D), most = ea * ea - D * D;
            if (!(most > bound))
                continue;
            const double gap = rng.Coin(0.3) ? bound * (1.0 + std::pow(10.0, rng.U(-9, -1)))
                                              : rng.U(bound, most);
            const double ev = (most - gap) / (2.0 * J);
            // The target's ramp from D starts at w; states on it and below it.
            const double w = ev - (ea * ea - D * D) / (2.0 * J);
            double v0 = 0.0, a0 = 0.0;
            switch (rng.I(0, 5)) {
                case 0: v0 = rng.Coin() ? V : -V; break;
                case 1: a0 = rng.Coin() ? D : -D; break;
                case 2: v0 = w; a0 = D; break;
                case 3: v0 = w - rng.U(0.0, V); a0 = rng.U(-D, D); break;
                case 4: v0 = rng.U(-V, V); a0 = rng.U(-D, D); break;
                default: break;
            }
            const double d = mcVelChangeTime(s * v0, s * ev, s * a0, s * ea, &lim, nullptr, nullptr);
            if (d != kMcNever && found++ < 10)
                ADD_FAILURE() << std::setprecision(17) << "seed " << seed << " change " << i << ": V " << V << " A "
                              << A << " D " << D << " J " << J << " (" << s * v0 << ", " << s * a0 << ") -> ("
                              << s * ev << ", " << s * ea << "): distance " << d;
        }
    }
    EXPECT_EQ(found, 0);
}

}  // namespace
