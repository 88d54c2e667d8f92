// The tracking and braking steps of the group tracking block on their own: known answers of
// the braking and catch-up profiles, exact following of references within the limits, the
// jerk rule shared with the planner, and invariants over seeded random references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "axis/McRowRule.h"
#include "laws/McTrackSteps.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"

namespace {

enum class Kind { POSITION, VELOCITY, STOP };

// n coordinates driven by one step kind tick by tick, as the block drives them: the state
// rows the step wrote are the ones it reads in the next tick; the references pushed every tick
// give the history of iLen ticks before.
struct Track {
    int n;
    std::vector<double> p = std::vector<double>(200, 0.0);
    std::vector<double> target = std::vector<double>(16, 0.0);
    std::vector<double> ref = std::vector<double>(16, 0.0);
    std::vector<std::vector<double>> past;
    McTrackStep c;
    std::vector<bool> inTrack;  // per coordinate, of the last tick

    Track(int nc, double T, double vMax, double aMax, double jMax, int iLen = 0) : n(nc), inTrack(nc, true)
    {
        SetPrintFlags(0);
        c.p = p.data();
        c.target = target.data();
        c.ref = ref.data();
        c.lim = McLimits{};
        c.lim.vMax = vMax;
        c.lim.aMax = c.lim.dMax = aMax;
        c.lim.jMax = jMax;
        c.lim.sample = T;
        c.lim.posRange = vMax * T * 1000.0;
        c.T = T;
        c.n = nc;
        c.iLen = iLen;
    }
    double& Row(int row, int k) { return p[static_cast<size_t>(McTrackRow(n, row, k))]; }
    double S(int k) { return Row(0, k); }
    double V(int k) { return Row(1, k); }
    double A(int k) { return Row(2, k); }
    void Set(int k, double s, double v = 0.0, double a = 0.0)
    {
        Row(0, k) = s;
        Row(1, k) = v;
        Row(2, k) = a;
    }
    // One tick of every coordinate; the braking step's results ORed (1 while one moves).
    XSHORT Tick(Kind kind)
    {
        past.push_back(ref);
        const size_t is = past.size();
        c.hist = c.iLen > 0 && is > static_cast<size_t>(c.iLen) ? past[is - 1 - static_cast<size_t>(c.iLen)].data()
                                                                 : nullptr;
        XSHORT moving = 0;
        for (int k = 0; k < n; ++k) {
            c.inTrack = true;
            XSHORT r = kind == Kind::POSITION   ? mcTrackPosition(c, k)
                       : kind == Kind::VELOCITY ? mcTrackVelocity(c, k)
                                                : mcTrackStop(c, k);
            inTrack[static_cast<size_t>(k)] = c.inTrack;
            if (kind == Kind::STOP && r != 0)
                moving = 1;
        }
        return moving;
    }
    bool AllInTrack() const
    {
        for (bool b : inTrack)
            if (!b)
                return false;
        return true;
    }
};

// ---- Braking ----------------------------------------------------------------------------------

// Jerk-limited: from v = 1, a = 0 with dMax 2 and jMax 10 the profile ramps to -2 in 0.2 s,
// holds it for 0.3 s and ramps back in 0.2 s: at rest after 0.7 s, having travelled
// v^2 / (2 dMax) + v dMax / (2 jMax) = 0.35.
TEST(TrackStop, JerkLimitedBrakeStandsAfterItsAnalyticTimeAndDistance)
{
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        Track t(1, 0.001, 2.0, 2.0, 10.0);
        t.Set(0, 0.0, sign * 1.0);
        int ticks = 0;
        while (t.Tick(Kind::STOP) != 0 && ticks < 2000)
            ++ticks;
        ++ticks;  // the tick that reported rest one tick ahead
        EXPECT_NEAR(ticks * 0.001, 0.7, 0.0015);
        EXPECT_NEAR(t.Row(4, 0), sign * 0.35, 1e-9);  // the one-tick-ahead half stands at the end
        EXPECT_NEAR(t.Row(5, 0), 0.0, 1e-9);
        EXPECT_FALSE(t.inTrack[0]);
    }
}

// Acceleration-limited: the stop position s + |v| v / (2 dMax) goes into the target and the
// coordinate stops exactly there; a velocity below dMax T stops within one tick; at rest the
// step reports rest at once with the stop position s itself.
TEST(TrackStop, AccelerationLimitedBrakeStopsAtTheStopPosition)
{
    struct Case {
        const char* what;
        double s, v, stop;
        int ticks;  // ticks until the step reports rest (its look-ahead stands)
    };
    const double T = 0.01, D = 2.0;
    const Case cases[] = {
        {"v 1: 50 ticks of braking", 0.5, 1.0, 0.5 + 0.25, 49},
        {"v -1", 0.0, -1.0, -0.25, 49},
        {"below dMax T", 1.0, 0.5 * D * T, 1.0 + 0.5 * D * T * T / 2.0, 1},
        {"at rest", 3.0, 0.0, 3.0, 1},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        Track t(1, T, 2.0, D, 0.0);
        t.Set(0, cs.s, cs.v);
        t.Tick(Kind::STOP);
        EXPECT_NEAR(t.target[0], cs.s + std::fabs(cs.v) * cs.v / (2.0 * D), 1e-15);
        int ticks = 1;
        while (t.Tick(Kind::STOP) != 0 && ticks < 1000)
            ++ticks;
        EXPECT_LE(std::abs(ticks - cs.ticks), 1);
        EXPECT_NEAR(t.Row(4, 0), cs.stop, 1e-12);  // the half one tick ahead stands
        EXPECT_EQ(t.Row(5, 0), 0.0);
        EXPECT_NEAR(t.target[0], cs.stop, 1e-12);  // the stop position holds all the way
    }
}

// A deceleration the jerk limit cannot release before the velocity reaches zero (|v| below
// a^2 / (2 jMax)) is released at the jerk limit and on through zero, to the peak (at most dMax,
// held as long as needed) that brings velocity and acceleration to zero together: the velocity
// turns by a0^2 / (2 jMax) - v0, no tick changes the acceleration by more than jMax T, and every
// row keeps the axis's row rule. (Holding the coordinate at v = 0 while the acceleration ran
// out wrote rows whose acceleration no velocity change gave.)
TEST(TrackStop, HardDecelerationNearRestTurnsThroughZeroAtTheJerkLimit)
{
    for (double a0 : {-1.5, -3.0}) {  // within and beyond dMax (then the peak holds dMax)
        SCOPED_TRACE(a0);
        const double T = 0.001, J = 10.0, v0 = 0.01;
        const McRowRule rule = McRowRule::Of(T, 2.0, 2.0, 2.0, J);
        Track t(1, T, 2.0, 2.0, J);
        t.Set(0, 0.0, v0, a0);
        int ticks = 0;
        McRow last{0.0, v0, a0};
        double vMin = v0, aMax = 0.0;
        while (t.Tick(Kind::STOP) != 0 && ticks < 2000) {
            ++ticks;
            const McRow now{t.S(0), t.V(0), t.A(0)};
            ASSERT_TRUE(std::isfinite(now.s));
            ASSERT_LE(std::fabs(now.a - last.a), J * T * (1.0 + 1e-9)) << ticks;
            ASSERT_EQ(rule.Check(last, now), XR_OK) << ticks << ": " << last.v << " " << last.a << " -> " << now.v
                                                   << " " << now.a;
            vMin = std::fmin(vMin, now.v);
            aMax = std::fmax(aMax, now.a);
            last = now;
        }
        EXPECT_LT(ticks, 2000);
        EXPECT_NEAR(vMin, v0 - a0 * a0 / (2.0 * J), J * T * T);
        EXPECT_LE(aMax, 2.0 * (1.0 + 1e-9));
        EXPECT_NEAR(t.Row(5, 0), 0.0, 1e-9);  // at rest a tick ahead
        EXPECT_NEAR(t.Row(6, 0), 0.0, 1e-9);
    }
}

// ---- Position tracking ------------------------------------------------------------------------

// A step D from rest (acceleration-limited, vMax out of reach) settles within the minimum time
// 2 sqrt(D / A) plus a few ticks, never beyond the peak velocity sqrt(A D), with InTrack 0 until
// it is on the reference and 1 from then on.
TEST(TrackPosition, StepFromRestSettlesWithinTheMinimumTime)
{
    struct Case {
        double D, A, J;  // J 0: acceleration-limited
        double bound;    // seconds
    };
    const Case cases[] = {
        {1.0, 1.0, 0.0, 2.0},
        {-0.3, 2.0, 0.0, 2.0 * std::sqrt(0.3 / 2.0)},
        {1.0, 1.0, 20.0, 2.0 + 2.0 * 1.0 / 20.0},  // each ramp of the acceleration adds A / J
    };
    const double T = 0.01;
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "D " << cs.D << " J " << cs.J);
        Track t(1, T, 100.0, cs.A, cs.J);
        t.ref[0] = cs.D;
        int settled = -1;
        for (int k = 0; k < 1000; ++k) {
            t.Tick(Kind::POSITION);
            EXPECT_LE(std::fabs(t.V(0)), std::sqrt(cs.A * std::fabs(cs.D)) * 1.01 + cs.A * T);
            EXPECT_LE(std::fabs(t.A(0)), cs.A * (1.0 + 1e-6));
            if (settled < 0 && t.inTrack[0])
                settled = k + 1;
            if (settled >= 0) {
                EXPECT_TRUE(t.inTrack[0]) << k;
                EXPECT_EQ(t.S(0), cs.D) << k;
            }
        }
        ASSERT_GT(settled, 0);
        EXPECT_LE(settled * T, cs.bound + 5 * T);
        EXPECT_GE(settled * T, cs.bound * 0.9);
    }
}

// A ramp within the limits is followed exactly from the first tick; its velocity is estimated
// from the reference iLen ticks before once iLen + 1 ticks have been pushed (0 before).
TEST(TrackPosition, RampWithinTheLimitsIsFollowedExactly)
{
    const double T = 0.01, A = 1.0, V = 0.4 * A * T;
    for (double J : {0.0, 1000.0}) {
        for (int iLen : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "J " << J << " iLen " << iLen);
            Track t(2, T, 1.0, A, J, iLen);
            t.Set(0, 0.5);
            t.Set(1, -0.5);
            for (int k = 1; k <= 20; ++k) {
                t.ref[0] = 0.5 + V * k * T;
                t.ref[1] = -0.5 - V * k * T;
                t.Tick(Kind::POSITION);
                EXPECT_TRUE(t.AllInTrack()) << k;
                EXPECT_EQ(t.S(0), t.ref[0]) << k;
                EXPECT_EQ(t.S(1), t.ref[1]) << k;
                if (k > iLen) {
                    EXPECT_NEAR(t.V(0), V, 1e-9) << k;
                    EXPECT_NEAR(t.V(1), -V, 1e-9) << k;
                } else {
                    EXPECT_EQ(t.V(0), 0.0) << k;
                }
            }
        }
    }
}

// A far step from rest is reached no earlier than the time-optimal bound and within a few ticks
// of it: 2 sqrt(D / A) below the velocity limit, |D| / V + V / A with a cruise, each ramp of the
// acceleration adding A / J under jerk control; then held exactly.
TEST(TrackPosition, FarStepNoEarlierThanTheTimeOptimalBound)
{
    struct Case {
        double D, V, J;
        double tMin;
    };
    const double T = 0.01, A = 1.0;
    const Case cases[] = {
        {0.5, 2.0, 0.0, 2.0 * std::sqrt(0.5)},
        {3.0, 1.0, 0.0, 3.0 + 1.0},
        {-3.0, 1.0, 0.0, 3.0 + 1.0},
        {3.0, 1.0, 10.0, 3.0 + 1.0 + 0.1},
        {-3.0, 1.0, 10.0, 3.0 + 1.0 + 0.1},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << "D " << cs.D << " V " << cs.V << " J " << cs.J);
        Track t(1, T, cs.V, A, cs.J);
        t.ref[0] = cs.D;
        int reached = -1;
        for (int k = 1; k <= 700; ++k) {
            t.Tick(Kind::POSITION);
            if (reached < 0 && t.S(0) == cs.D)
                reached = k;
            if (reached > 0) {
                ASSERT_EQ(t.S(0), cs.D) << k;
                ASSERT_TRUE(t.inTrack[0] || k == reached) << k;
            }
        }
        ASSERT_GT(reached, 0);
        EXPECT_GE(reached * T, cs.tMin - 1e-9);
        EXPECT_LE(reached * T, cs.tMin + 5 * T);
        EXPECT_TRUE(t.inTrack[0]);
        EXPECT_EQ(t.V(0), 0.0);
    }
}

// A short step from rest, a little beyond what one tick reaches directly, is reached within a
// few ticks and held, on either side: no side may leave the coordinate standing short of it.
TEST(TrackPosition, ShortStepFromRestIsReached)
{
    const double T = 0.01, A = 1.0;
    for (double J : {0.0, 100.0}) {
        const double tick = J > 0.0 ? J * T * T * T : A * T * T;  // one tick's worth of the limits
        for (double f : {0.8, 1.0, 1.2, 2.0, -0.8, -1.0, -1.2, -2.0}) {
            SCOPED_TRACE(testing::Message() << "J " << J << " step " << f << " ticks' worth");
            Track t(1, T, 1.0, A, J);
            t.ref[0] = f * tick;
            int reached = -1;
            for (int k = 1; k <= 50; ++k) {
                t.Tick(Kind::POSITION);
                if (reached < 0 && t.inTrack[0])
                    reached = k;
            }
            ASSERT_GT(reached, 0);
            EXPECT_LE(reached, 10);
            EXPECT_EQ(t.S(0), t.ref[0]);
            EXPECT_EQ(t.V(0), 0.0);
        }
    }
}

// A ramp within the limits that starts away from the coordinates at rest is caught up with and
// then followed exactly: the position is the reference, the velocity the ramp's, InTrack 1 for
// every coordinate, as positions and with either control.
TEST(TrackPosition, RampStartingAwayIsReachedThenFollowedExactly)
{
    struct Case {
        double J;
        int iLen;
    };
    const double T = 0.01, A = 1.0;
    const double start[] = {0.2, -0.3, 0.0};  // where the ramps start, the coordinates at 0
    const double rate[] = {0.5, 0.3, -0.4};   // their velocities, within vMax 1
    for (const Case& cs : {Case{0.0, 1}, Case{0.0, 3}, Case{20.0, 1}, Case{20.0, 3}}) {
        SCOPED_TRACE(testing::Message() << "J " << cs.J << " iLen " << cs.iLen);
        Track t(3, T, 1.0, A, cs.J, cs.iLen);
        int reached = -1;
        for (int k = 1; k <= 400; ++k) {
            for (int i = 0; i < 3; ++i)
                t.ref[static_cast<size_t>(i)] = start[i] + rate[i] * k * T;
            t.Tick(Kind::POSITION);
            if (reached < 0 && t.AllInTrack())
                reached = k;
        }
        ASSERT_GT(reached, 0) << "never in track";
        EXPECT_LT(reached, 300);
        for (int k = 401; k <= 500; ++k) {
            for (int i = 0; i < 3; ++i)
                t.ref[static_cast<size_t>(i)] = start[i] + rate[i] * k * T;
            t.Tick(Kind::POSITION);
            ASSERT_TRUE(t.AllInTrack()) << k;
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(t.S(i), t.ref[static_cast<size_t>(i)]) << k << " coordinate " << i;
                ASSERT_NEAR(t.V(i), rate[i], 1e-9) << k << " coordinate " << i;
            }
        }
    }
}

// Direct following takes on the reference's velocity only within what the acceleration limit
// allows in one tick: a coordinate at 0.5 reaching a reference that stands (no estimate) is
// braked, not set to rest in one tick.
TEST(TrackPosition, DirectFollowKeepsTheAccelerationLimit)
{
    const double T = 0.01;
    Track t(1, T, 1.0, 1.0, 0.0);
    t.Set(0, 0.0, 0.5);
    t.ref[0] = 0.5 * T;  // where the coordinate will be at the end of the tick
    t.Tick(Kind::POSITION);
    EXPECT_FALSE(t.inTrack[0]);
    EXPECT_NEAR(t.V(0), 0.5 - 1.0 * T, 1e-12);
}

// A jerk limit between 0 and 1e-6 aMax / sample is no jerk limit, for the steps as for the
// planner's velocity change: the steps run exactly as with jerk 0.
TEST(TrackPosition, JerkBelowThePlannersThresholdCountsAsNone)
{
    const double T = 0.01, A = 1.0;
    Track none(1, T, 0.5, A, 0.0), tiny(1, T, 0.5, A, 0.9e-6 * A / T), real(1, T, 0.5, A, 1.1e-6 * A / T);
    EXPECT_FALSE(McTrackJerkLimited(tiny.c));
    EXPECT_TRUE(McTrackJerkLimited(real.c));
    for (Track* t : {&none, &tiny, &real})
        t->ref[0] = 0.7;
    for (int k = 0; k < 400; ++k) {
        none.Tick(Kind::POSITION);
        tiny.Tick(Kind::POSITION);
        ASSERT_EQ(none.p, tiny.p) << k;
    }
    EXPECT_EQ(none.S(0), 0.7);
}

// ---- Velocity tracking ------------------------------------------------------------------------

// A velocity step ramps at the acceleration limit (jerk-limited: within the jerk limit) and is
// then taken on exactly, InTrack 1.
TEST(TrackVelocity, StepRampsAtTheLimitsThenFollowsExactly)
{
    const double T = 0.01, A = 2.0;
    for (double J : {0.0, 50.0}) {
        SCOPED_TRACE(J);
        Track t(1, T, 1.0, A, J);
        t.ref[0] = 0.8;
        double vPrev = 0.0, aPrev = 0.0;
        int reached = -1;
        for (int k = 0; k < 200; ++k) {
            t.Tick(Kind::VELOCITY);
            EXPECT_LE(t.V(0) - vPrev, A * T * (1.0 + 1e-9)) << k;
            if (J > 0.0) {
                EXPECT_LE(std::fabs(t.A(0) - aPrev), J * T * (1.0 + 1e-9)) << k;
            }
            vPrev = t.V(0);
            aPrev = t.A(0);
            if (reached < 0 && t.inTrack[0])
                reached = k;
        }
        ASSERT_GT(reached, 0);
        EXPECT_LE(reached * T, 0.8 / A + (J > 0.0 ? A / J : 0.0) + 3 * T);
        EXPECT_EQ(t.V(0), 0.8);
        EXPECT_TRUE(t.inTrack[0]);
    }
}

// A reference above vMax is cut to vMax.
TEST(TrackVelocity, ReferenceAboveTheLimitIsCut)
{
    Track t(1, 0.01, 0.5, 2.0, 0.0);
    t.ref[0] = 3.0;
    for (int k = 0; k < 100; ++k)
        t.Tick(Kind::VELOCITY);
    EXPECT_NEAR(t.V(0), 0.5, 1e-12);
}

TEST(TrackSteps, PeriodNotSetWritesNothing)
{
    Track t(2, 0.0, 1.0, 1.0, 0.0);
    t.ref[0] = 1.0;
    t.p[5] = 7.0;
    const std::vector<double> before = t.p;
    for (int k = 0; k < 2; ++k) {
        t.c.T = 0.0;
        EXPECT_EQ(mcTrackPosition(t.c, k), XR_NO_PERIOD);
        EXPECT_EQ(mcTrackVelocity(t.c, k), XR_NO_PERIOD);
        EXPECT_EQ(mcTrackStop(t.c, k), XR_NO_PERIOD);
    }
    EXPECT_EQ(t.p, before);
}

// ---- Invariants -------------------------------------------------------------------------------

// Seeded random references (steps, ramps and noise) for 1 to 6 coordinates, tracked as
// positions and as velocities, with and without jerk limit, and braked at the end: every
// value is a number, velocities and accelerations stay within the limits, positions move by
// what the velocity of the tick before and the limits allow, no tick changes the velocity by
// more than the acceleration limit allows (a catch-up tick, jerk-limited, the acceleration by
// more than the jerk limit; a braking tick too), and the braking ends at rest.
TEST(TrackSteps, InvariantsOverRandomReferences)
{
    std::mt19937 rng(4711);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double T = 0.005;
    for (int n = 1; n <= 6; ++n) {
        for (Kind kind : {Kind::POSITION, Kind::VELOCITY}) {
            for (bool bJerk : {false, true}) {
                SCOPED_TRACE(testing::Message() << "n " << n << (kind == Kind::POSITION ? " position" : " velocity")
                                                << (bJerk ? " jerk" : ""));
                const double V = 0.5 + 0.5 * std::fabs(u(rng)), A = 1.0 + std::fabs(u(rng)), J = bJerk ? 40.0 : 0.0;
                Track t(n, T, V, A, J, 1 + static_cast<int>(std::fabs(u(rng)) * 5));
                std::vector<double> base(static_cast<size_t>(n)), slope(static_cast<size_t>(n));
                std::vector<double> s0(static_cast<size_t>(n)), v0(static_cast<size_t>(n)), a0(static_cast<size_t>(n));
                const int ticks = 1200;
                for (int k = 0; k < ticks + 600; ++k) {
                    const bool bBrake = k >= ticks;
                    if (k % 150 == 0)
                        for (int i = 0; i < n; ++i) {
                            base[static_cast<size_t>(i)] = kind == Kind::POSITION ? u(rng) : V * 1.2 * u(rng);
                            slope[static_cast<size_t>(i)] = 0.3 * V * u(rng);
                        }
                    for (int i = 0; i < n; ++i) {
                        const size_t j = static_cast<size_t>(i);
                        s0[j] = t.S(i);
                        v0[j] = t.V(i);
                        a0[j] = t.A(i);
                        t.ref[j] = base[j] + (kind == Kind::POSITION ? slope[j] * (k % 150) * T : 0.0) + 1e-4 * u(rng);
                    }
                    const XSHORT moving = t.Tick(bBrake ? Kind::STOP : kind);
                    for (int i = 0; i < n; ++i) {
                        const size_t j = static_cast<size_t>(i);
                        for (int row = 0; row < 8; ++row)
                            ASSERT_TRUE(std::isfinite(t.Row(row, i))) << "tick " << k;
                        const double s = t.S(i), v = t.V(i), a = t.A(i);
                        ASSERT_LE(std::fabs(v), V * (1.0 + 1e-6) + 1e-12) << "tick " << k << " coordinate " << i;
                        ASSERT_LE(std::fabs(a), A * (1.0 + 1e-6) + 1e-9) << "tick " << k << " coordinate " << i;
                        ASSERT_LE(std::fabs(s - s0[j]), std::fabs(v0[j]) * T + A * T * T + J * T * T * T + 1e-12)
                            << "tick " << k << " coordinate " << i;
                        ASSERT_LE(std::fabs(v - v0[j]), A * T * (1.0 + 1e-6) + 1e-12)
                            << "tick " << k << " coordinate " << i;
                        // Catch-up and braking ticks, the first braking tick included.
                        if (!t.inTrack[j] || bBrake) {
                            if (bJerk) {
                                ASSERT_LE(std::fabs(a - a0[j]), J * T * (1.0 + 1e-6) + 1e-9)
                                    << "tick " << k << " coordinate " << i;
                            }
                        }
                    }
                    if (bBrake && moving == 0)
                        break;
                }
                for (int i = 0; i < n; ++i)
                    EXPECT_NEAR(t.Row(5, i), 0.0, 1e-6 * V) << i;
            }
        }
    }
}

}  // namespace
