// The braking profile of the halt and stop blocks: the plan shapes as a table of known answers
// (phase durations, stopping distance, where the profile ends), the closed forms of a stop from
// constant velocity over a seeded sweep, the invariants of the sampled profile over a seeded
// sweep of start states (acceleration and its slope within the limits, velocity continuous,
// the end exactly at rest), the limits taken from the axis, and the forms on an axis (rows,
// counter, trace line, refusals).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "AxisRig.h"
#include "axis/McRowRule.h"
#include "axis/McStopProfile.h"
#include "platform/XPrint.h"

using namespace motiontest;

namespace {

constexpr double kTolV = 2e-6;  // velocity tolerance of the pure tests

// Samples the plan every T from tau = T until it has ended; the samples, the plan's state
// after the end, and the first sample (tau = 0) in front.
struct Sampled {
    std::vector<McSva> x;
    McStopPlan end;
};
Sampled Sample(McStopPlan p, double V, double A, const McStopLimits& lim, double T)
{
    Sampled r;
    r.x.push_back(McSva{0.0, V, A});
    for (int n = 1; p.iAct <= kMcStopEnded && n < 10000000; ++n)
        r.x.push_back(McStopSampleAt(&p, n * T, T, lim, kTolV));
    r.end = p;
    return r;
}

}  // namespace

// The plan shapes: durations, xai of the plan, the stopping distance sf and where the sampled
// profile ends (at rest, exactly).
TEST(StopProfile, PlanShapes)
{
    struct Case {
        const char* what;
        double V, A, D, J;
        double t1, t2, t3, xai, sf, end;
    } cases[] = {
        {"trapezoid", 10, 0, 2, 4, 0.5, 4.5, 0.5, 0, 25, 27.5},
        {"triangle (Am = D)", 1, 0, 2, 4, 0.5, 0, 0.5, 0, 0.25, 0.5},
        {"triangle, negative", -1, 0, 2, 4, 0.5, 0, 0.5, 0, -0.25, -0.5},
        {"step: the deceleration would pass zero velocity", 1, -3, 2, 4, 0, 0.5, 0, -2, 0.25, 0.25},
        {"over-braking", 10, -3, 2, 4, 0.25, 4.4375, 0.5, -3, 25, 24.41015625},
        {"over-braking, negative", -10, 3, 2, 4, 0.25, 4.4375, 0.5, 3, -25, -24.41015625},
        {"at rest", 0, 0, 2, 4, 0, 0, 0, 0, 0, 0},
        {"no usable jerk: constant deceleration", 10, 0, 2, 0, 0, 5, 0, -2, 25, 25},
        {"no usable jerk, moving negative", -4, 1, 2, 0, 0, 2, 0, 2, -4, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        McStopPlan p;
        const McStopLimits lim{c.D, c.J};
        const double sf = McStopPlanFrom(&p, c.V, c.A, lim, kTolV);
        EXPECT_NEAR(p.t1, c.t1, 1e-15);
        EXPECT_NEAR(p.t2, c.t2, 1e-15);
        EXPECT_NEAR(p.t3, c.t3, 1e-15);
        EXPECT_EQ(p.xai, c.xai);
        EXPECT_EQ(p.iAct, 1);
        EXPECT_EQ(std::fabs(sf), std::fabs(c.sf));
        const Sampled r = Sample(p, c.V, c.A, lim, 1e-3);
        EXPECT_NEAR(r.x.back().s, c.end, 1e-9);
        EXPECT_EQ(r.x.back().v, 0.0);
        EXPECT_EQ(r.x.back().a, 0.0);
        // The velocity reaches 0 continuously: the last moving sample is within a tick of
        // braking of rest.
        const McSva& before = r.x[r.x.size() - 2];
        EXPECT_LE(std::fabs(before.v), std::fmax(c.D, std::fabs(c.A)) * 1e-3 + 1e-9);
    }
}

// At rest while accelerating (the axis snaps a velocity below its tolerance to 0): the braking
// direction is the one the acceleration moves in, and the profile ends at rest without a
// velocity step, for a triangle, a trapezoid and without jerk.
TEST(StopProfile, AcceleratingFromRestBrakesTheComingMotion)
{
    struct Case {
        double V, A, J;
    } cases[] = {{0, 1, 4}, {0, -2, 4}, {0, 4, 4}, {1e-7, 3, 100}, {-1e-7, 3, 100}, {0, 1, 0}, {0, -2, 0}};
    const double D = 2.0, T = 1e-3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "V " << c.V << " A " << c.A << " J " << c.J);
        McStopPlan p;
        const McStopLimits lim{D, c.J};
        McStopPlanFrom(&p, c.V, c.A, lim, kTolV);
        const Sampled r = Sample(p, c.V, c.A, lim, T);
        double vMax = 0.0;
        for (size_t n = 1; n < r.x.size(); ++n) {
            // no step beyond the acceleration bound (a step of A to the braking value is
            // allowed without jerk)
            ASSERT_LE(std::fabs(r.x[n].v - r.x[n - 1].v), std::fmax(D, std::fabs(c.A)) * T * 1.02 + 1e-12) << n;
            vMax = std::fmax(vMax, std::fabs(r.x[n].v));
            // the velocity never turns against the acceleration's direction
            EXPECT_GE(r.x[n].v * c.A, -2e-7 * std::fabs(c.A)) << n;
        }
        EXPECT_EQ(r.x.back().v, 0.0);
        EXPECT_EQ(r.x.back().a, 0.0);
        if (c.J > 0.0 && c.V == 0.0) {
            EXPECT_GT(vMax, 0.0);
        }
    }
}

// From constant velocity V over a seeded sweep of (V, D, J): duration and distance are the
// closed forms, trapezoid when V > D^2/J (V/D + D/J; V^2/(2D) + V D/(2J)), else triangle
// (2 sqrt(V/J); V sqrt(V/J)), within 1e-9 relative.
TEST(StopProfile, ClosedFormsFromConstantVelocity)
{
    const unsigned seed = 15101;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    for (int i = 0; i < 300; ++i) {
        const double V = uni(0.01, 20.0) * (i % 2 == 0 ? 1.0 : -1.0), D = uni(0.1, 10.0), J = uni(0.5, 200.0);
        SCOPED_TRACE(testing::Message() << "V " << V << " D " << D << " J " << J);
        McStopPlan p;
        const McStopLimits lim{D, J};
        McStopPlanFrom(&p, V, 0.0, lim, kTolV);
        const double v = std::fabs(V);
        const bool bTrapezoid = v > D * D / J;
        const double duration = bTrapezoid ? v / D + D / J : 2.0 * std::sqrt(v / J);
        const double distance = bTrapezoid ? v * v / (2.0 * D) + v * D / (2.0 * J) : v * std::sqrt(v / J);
        EXPECT_NEAR(p.t1 + p.t2 + p.t3, duration, 1e-9 * duration);
        // The end of the profile: sampled once past its end (every phase ends in that call).
        McStopPlan q = p;
        const McSva end = McStopSampleAt(&q, p.t1 + p.t2 + p.t3 + 1.0, 1e-3, lim, kTolV);
        EXPECT_NEAR(std::fabs(end.s), distance, 1e-9 * distance);
        EXPECT_EQ(end.s > 0.0, V > 0.0);
        EXPECT_EQ(q.iAct, kMcStopEnded + 1);
    }
}

// Over a seeded sweep of start states (V, A, D, J), sampled every T: numbers only, |a| within
// max(D, |A|), the acceleration moving by no more than J T per tick outside the step plans,
// the velocity by no more than max(D, |A|) T, and the end exactly at rest with the counter
// stopped at 100. A sample taken just before a phase end (within T/100) lies in the next phase
// at a slightly negative local time, which shifts its slopes by up to J T / 100.
TEST(StopProfile, SampledInvariants)
{
    const unsigned seed = 15102;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const double T = 1e-3;
    for (int i = 0; i < 300; ++i) {
        const double D = uni(0.5, 5.0), J = i % 10 == 9 ? 0.0 : uni(2.0, 200.0);
        double V = uni(-8.0, 8.0), A = uni(-3.0 * D, 3.0 * D);
        if (i % 7 == 0)
            V = 0.0;  // accelerating from rest
        SCOPED_TRACE(testing::Message() << "i " << i << " V " << V << " A " << A << " D " << D << " J " << J);
        McStopPlan p;
        const McStopLimits lim{D, J};
        McStopPlanFrom(&p, V, A, lim, kTolV);
        const bool bStep = p.xai != A;
        McStopPlan q = p;
        Sampled r = Sample(p, V, A, lim, T);
        const double aMax = std::fmax(D, std::fabs(A));
        for (size_t n = 1; n < r.x.size(); ++n) {
            const McSva& x = r.x[n];
            const McSva& w = r.x[n - 1];
            ASSERT_TRUE(std::isfinite(x.s) && std::isfinite(x.v) && std::isfinite(x.a)) << n;
            ASSERT_LE(std::fabs(x.a), aMax * (1.0 + 1e-9)) << n;
            if (!bStep) {
                ASSERT_LE(std::fabs(x.a - w.a), J * T * 1.02 + 1e-12) << n;
            }
            ASSERT_LE(std::fabs(x.v - w.v), (aMax + J * T / 100.0) * T * 1.02 + 1e-12) << n;
        }
        EXPECT_EQ(r.x.back().v, 0.0);
        EXPECT_EQ(r.x.back().a, 0.0);
        // The counter goes on to 100 and stays; the position stays.
        const double s = r.x.back().s;
        double tau = static_cast<double>(r.x.size()) * T;
        for (int n = 0; n < 200; ++n, tau += T)
            EXPECT_EQ(McStopSampleAt(&r.end, tau, T, lim, kTolV).s, s);
        EXPECT_EQ(r.end.iAct, kMcStopCountMax);
        // Sampled once past the end, the phase state comes to the same end.
        EXPECT_EQ(McStopSampleAt(&q, tau, T, lim, kTolV).s, s);
    }
}

// The limits from the request and the axis: 0 or below selects the axis's, override factors
// scale (an acceleration factor of 0 or below, or none, leaves D unscaled), the axis's
// limits cap, and a jerk that is not usable gives 0.
TEST(StopProfile, LimitsFromTheAxis)
{
    struct Case {
        const char* what;
        double pd, pj, aMul, jMul, dAppl, maxJerk, aSys;
        double D, J;
    } cases[] = {
        {"the request", 0.5, 3, 1, 1, 1, 10, 4, 0.5, 3},
        {"0 selects the axis's", 0, 0, 1, 1, 1, 10, 4, 1, 10},
        {"below 0 likewise", -2, -1, 1, 1, 1, 10, 4, 1, 10},
        {"override factors scale", 0.5, 4, 0.5, 0.25, 1, 10, 4, 0.25, 1},
        {"the axis's limits cap", 2, 20, 1, 1, 1, 10, 4, 1, 10},
        {"overrides above 1 are capped too", 0.8, 8, 2, 2, 1, 10, 4, 1, 10},
        {"aMul 0 leaves D unscaled", 0.5, 3, 0, 1, 1, 10, 4, 0.5, 3},
        {"aMul no number leaves D unscaled", 0.5, 3, NAN, 1, 1, 10, 4, 0.5, 3},
        {"MaxJerk 0: no cap", 0.5, 30, 1, 1, 1, 0, 4, 0.5, 30},
        {"MaxJerk 0 and no request: no jerk", 0.5, 0, 1, 1, 1, 0, 4, 0.5, 0},
        {"jMul 0: no jerk", 0.5, 3, 1, 0, 1, 10, 4, 0.5, 0},
        {"jMul no number: no jerk", 0.5, 3, 1, NAN, 1, 10, 4, 0.5, 0},
        {"jerk below 1e-6 aSys / T: no jerk", 0.5, 3e-4, 1, 1, 1, 10, 4, 0.5, 0},
        {"J 0 with aSys 0: no jerk", 0.5, 0, 1, 1, 1, 0, 0, 0.5, 0},
        {"MaxDecelerationAppl 0 gives D 0", 0, 3, 1, 1, 0, 10, 4, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AxisRig rig({});
        AxisParams par;
        par.dAppl = c.dAppl;
        par.jerk = c.maxJerk;
        par.aSys = c.aSys;
        rig.SetParams(par);
        rig.Axis()->SetSt(Ax::ST_AMUL, c.aMul);
        rig.Axis()->SetSt(Ax::ST_JMUL, c.jMul);
        const McStopLimits lim = McStopLimitsOf(rig.Axis(), c.pd, c.pj, 0.01);
        EXPECT_EQ(lim.D, c.D);
        EXPECT_EQ(lim.J, c.J);
    }
}

// The plan's jerk: the requested one, raised where the motion still speeds up and the request
// would take the speed past vMax before the acceleration is ramped out, to the jerk that ends
// the ramp at vMax (A^2 / (2 (vMax - |V|))), at most jMax; without an axis jerk limit and no
// speed left below vMax, 0 (the acceleration steps to the braking value); where the motion
// brakes already and the request would pass rest before the deceleration is ramped out, to the
// jerk that ends the ramp at rest (A^2 / (2 |V|), a relative 1e-9 above), at most jMax, and the
// request without an axis jerk limit. The plans raised for vMax peak at vMax and end at rest.
TEST(StopProfile, JerkRaisedToKeepTheVelocityLimit)
{
    const double vMax = 0.859372, gap = vMax - 0.836;
    const struct {
        const char* what;
        double V, A, J, jMax, vMax;
        double jerk;
    } cases[] = {
        {"speeding up toward -V: raised", -0.836, -1.45, 17.4, 45.1466, vMax, 1.45 * 1.45 / (2.0 * gap)},
        {"toward +V: raised", 0.836, 1.45, 17.4, 45.1466, vMax, 1.45 * 1.45 / (2.0 * gap)},
        {"the request ramps out within V", -0.836, -0.5, 17.4, 45.1466, vMax, 17.4},
        {"braking already", 0.836, -1.45, 17.4, 45.1466, vMax, 17.4},
        {"braking, the request would pass rest: raised", 0.0352, -0.5715, 1.454, 14.09, vMax,
         0.5715 * 0.5715 / (2.0 * 0.0352) * (1.0 + 1e-9)},
        {"braking negative: raised", -0.0352, 0.5715, 1.454, 14.09, 0.0,
         0.5715 * 0.5715 / (2.0 * 0.0352) * (1.0 + 1e-9)},
        {"braking, beyond MaxJerk: MaxJerk", -0.0162, 1.1014, 5.017, 6.182, vMax, 6.182},
        {"braking, no axis jerk limit: the request", 0.0352, -0.5715, 1.454, 0.0, vMax, 1.454},
        {"beyond MaxJerk: MaxJerk", 0.85, 2.0, 17.4, 45.1466, vMax, 45.1466},
        {"no axis jerk limit: raised as needed", 0.836, 2.0, 17.4, 0.0, vMax, 4.0 / (2.0 * gap)},
        {"no axis jerk limit, at V: a step", vMax, 2.0, 17.4, 0.0, vMax, 0.0},
        {"no usable jerk: none", 0.836, 1.45, 0.0, 45.1466, vMax, 0.0},
        {"no velocity limit: the request", 0.836, 1.45, 17.4, 45.1466, 0.0, 17.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        McStopLimits lim{1.57077, c.J, c.vMax, c.jMax};
        const double J = McStopJerkOf(c.V, c.A, lim, kTolV);
        EXPECT_NEAR(J, c.jerk, 1e-12 * c.jerk);
        if (J == c.J || !(J > 0.0) || J == c.jMax)
            continue;
        if (std::fabs(c.V) < vMax - 0.1)
            continue;  // the braking cases: see StopStepsNoVelocityItsRowsDoNotShow
        McStopPlan p;
        McStopPlanFrom(&p, c.V, c.A, lim, kTolV);
        const Sampled r = Sample(p, c.V, c.A, lim, 1e-4);
        double peak = 0.0;
        for (const McSva& x : r.x)
            peak = std::fmax(peak, std::fabs(x.v));
        EXPECT_LE(peak, c.vMax * (1.0 + 1e-12));
        EXPECT_GT(peak, c.vMax - 1e-6);
        EXPECT_EQ(r.x.back().v, 0.0);
    }
}

// A stop from a deceleration that the requested jerk cannot ramp out before rest, sampled at
// the axis's period: every row keeps the axis's rule after the start row (the velocity change
// of each tick within T times its rows' accelerations, on a jerk-limited axis), the acceleration
// moves by no more than MaxJerk T per tick while the velocity is not yet 0, and the stop never
// turns back. The plan stepped the acceleration to D and ended within the first tick (v 0.0352
// -> 0 with the rows showing -0.57 and 0; the axis refused it with -712: "brakes-low-jerk" seed
// 4978 and "halts" seed 3299). Now the jerk is raised toward MaxJerk where that ramps out in
// time; where even MaxJerk cannot, the present deceleration is kept to rest. Without a usable
// jerk, a constant deceleration that would end before the first tick ends in the second.
TEST(StopProfile, StopStepsNoVelocityItsRowsDoNotShow)
{
    const struct {
        const char* what;
        double V, A, D, J, jMax, T;
        double jerk;  // the plan's jerk: raised, MaxJerk where even that steps, 0 without one
    } cases[] = {
        {"raised: seed 4978", 0.0352209114, -0.571520164, 11.9663068, 1.45431453, 14.0915699, 0.01,
         0.571520164 * 0.571520164 / (2.0 * 0.0352209114)},
        {"raised, negative", -0.0352209114, 0.571520164, 11.9663068, 1.45431453, 14.0915699, 0.01,
         0.571520164 * 0.571520164 / (2.0 * 0.0352209114)},
        {"raised, over-braking", 0.05, -3.0, 2.0, 10.0, 100.0, 0.001, 9.0 / 0.1},
        {"MaxJerk cannot: seed 3299", -0.016219709, 1.10141204, 5.41472245, 5.01724143, 6.1822057, 0.01, 6.1822057},
        {"MaxJerk cannot, T 1 ms", 0.0005, -0.2, 8.0, 1.0, 2.0, 0.001, 2.0},
        {"MaxJerk cannot, over-braking", 0.01, -3.0, 2.0, 10.0, 20.0, 0.01, 20.0},
        {"no usable jerk, creeping: ends in the second tick", 0.05, 0.0, 12.0, 0.0, 14.0, 0.01, 0.0},
        {"no usable jerk, braking less than the speed needs", -0.05, 0.1, 12.0, 0.0, 14.0, 0.01, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const McStopLimits lim{c.D, c.J, 2.0, c.jMax, c.T};
        const McRowRule rule = McRowRule::Of(c.T, 2.0, std::fmax(c.D, std::fabs(c.A)), c.D, c.jMax);
        EXPECT_NEAR(McStopJerkOf(c.V, c.A, lim, kTolV), c.jerk, 1e-8 * c.jMax);
        McStopPlan p;
        McStopPlanFrom(&p, c.V, c.A, lim, kTolV);
        const Sampled r = Sample(p, c.V, c.A, lim, c.T);
        ASSERT_GE(r.x.size(), 2u);
        for (size_t n = 1; n < r.x.size(); ++n) {
            const McSva& w = r.x[n - 1];
            const McSva& x = r.x[n];
            EXPECT_EQ(rule.Check({w.s, w.v, w.a}, {x.s, x.v, x.a}), XR_OK)
                << "tick " << n << ": " << w.v << " " << w.a << " -> " << x.v << " " << x.a;
            EXPECT_GE(x.v * c.V, 0.0) << "tick " << n;
            if (c.jerk > 0.0 && c.jerk < c.jMax && x.v != 0.0) {
                EXPECT_LE(std::fabs(x.a - w.a), c.jMax * c.T * (1.0 + 1e-9)) << "tick " << n;
            }
        }
        EXPECT_EQ(r.x.back().v, 0.0);
        EXPECT_EQ(r.x.back().a, 0.0);
    }
}

namespace {

std::u16string g_sTrace;
void CaptureTrace(XDWORD, const XCHAR* s) { g_sTrace += s; }

}  // namespace

// On an axis: the plan from the primary commanded state (t0 restarted, sf the stopping
// distance; the trace line under mask 0x8000 only), the samples into rows 0..2, any other k
// only advancing, no period -114 and a deceleration of 0 -700 with nothing changed.
TEST(StopProfile, OnTheAxis)
{
    AxisRig rig({});
    AxisParams par;
    par.dAppl = 2.0;
    par.jerk = 4.0;
    rig.SetParams(par);
    ASSERT_EQ(rig.Init(), XR_OK);  // override factors 1
    OM_Axis* ax = rig.Axis();
    ax->SetSt(Ax::ST_V, 10.0);
    ax->SetSt(Ax::ST_V2, 5.0);  // the superimposed part is not planned
    ax->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED);
    ax->SetStL(Ax::ST_T0, 33);
    const XDWORD dwOld = GetPrintFlags();
    const XLogArchiveWriter pfnOld = SetLogArchiveWriter(&CaptureTrace);
    McStopPlan p;
    for (XDWORD flags : {0x0u, 0x8000u}) {
        g_sTrace.clear();
        SetPrintFlags(flags);
        ASSERT_EQ(McStopPlanProfile(&p, ax, 0.0, 0.0, 0.001), XR_OK);
        EXPECT_EQ(g_sTrace.find(u"MCStop: TIMES ") != std::u16string::npos, flags != 0)
            << libtest::N(g_sTrace.c_str());
    }
    EXPECT_NE(g_sTrace.find(u":0.500000,4.500000,0.500000\n"), std::u16string::npos) << libtest::N(g_sTrace.c_str());
    SetPrintFlags(dwOld);
    SetLogArchiveWriter(pfnOld);
    EXPECT_EQ(ax->StL(Ax::ST_T0), 0);
    EXPECT_EQ(ax->St(Ax::ST_SF), 25.0);
    EXPECT_EQ(p.t2, 4.5);

    ax->SetStL(Ax::ST_T0, 1);
    ASSERT_EQ(McStopSampleProfile(&p, ax, 0.0, 0.0, 1, 0.5), XR_OK);  // tau = 1: phase 2
    EXPECT_EQ(p.iAct, 2);
    EXPECT_EQ(ax->St(Ax::ST_V_T1), 10.0 - 0.5 - 1.0);
    EXPECT_EQ(ax->St(Ax::ST_A_T1), -2.0);
    ax->SetSt(Ax::ST_S_T2, -7.0);
    ASSERT_EQ(McStopSampleProfile(&p, ax, 0.0, 0.0, 3, 0.5), XR_OK);  // tau = 2
    EXPECT_EQ(ax->St(Ax::ST_S_T2), -7.0);
    ASSERT_EQ(McStopSampleProfile(&p, ax, 0.0, 0.0, 2, 0.0), XR_NO_PERIOD);
    ax->SetStL(Ax::ST_T0, 4);
    ASSERT_EQ(McStopSampleProfile(&p, ax, 0.0, 0.0, 0, 0.5), XR_OK);  // tau = 2
    EXPECT_EQ(ax->St(Ax::ST_V), 10.0 - 0.5 - 3.0);
    EXPECT_EQ(ax->St(Ax::ST_M), 0.0);

    const McStopPlan before = p;
    ax->SetStL(Ax::ST_T0, 9);
    EXPECT_EQ(McStopPlanProfile(&p, ax, 0.0, 0.0, 0.0), XR_NO_PERIOD);
    rig.SetIn(Ax::IN_D_APPL, 0.0);
    EXPECT_EQ(McStopPlanProfile(&p, ax, 0.0, 0.0, 0.001), XR_MC_INVALID_PARAM);
    EXPECT_EQ(ax->StL(Ax::ST_T0), 9);
    EXPECT_EQ(p.t2, before.t2);
    EXPECT_EQ(p.iAct, before.iAct);
}

// Over a seeded sweep of start states on a jerk-limited axis (speeds from 1e-4 to 2, braking and
// speeding-up accelerations up to 1.5 D, requested jerks from 0.05 MaxJerk and unusable ones,
// periods 0.5 to 10 ms), sampled at the period: every row follows the one before by the axis's
// row rule. Plans that ended within the first tick (the step and constant-deceleration ones)
// and a constant phase taken as ended T/100 early broke it (-712 on the axis).
TEST(StopProfile, SampledRowsKeepTheAxisRule)
{
    const unsigned seed = 15104;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    static constexpr double kPeriods[] = {0.0005, 0.001, 0.002, 0.005, 0.01};
    for (int i = 0; i < 20000; ++i) {
        const double T = kPeriods[i % 5], D = uni(0.5, 15.0), jMax = uni(5.0, 400.0);
        const double J = i % 4 == 0 ? 0.0 : uni(0.05, 1.0) * jMax;
        const double A = uni(-D, D) * (i % 3 == 0 ? 1.5 : 1.0);
        const double V = std::pow(10.0, uni(-4.0, 0.3)) * (i % 2 == 0 ? 1.0 : -1.0);
        const McStopLimits lim{D, J, 2.0, jMax, T};
        const McRowRule rule = McRowRule::Of(T, 2.0, std::fmax(D, std::fabs(A)), D, jMax);
        McStopPlan p;
        McStopPlanFrom(&p, V, A, lim, kTolV);
        const Sampled r = Sample(p, V, A, lim, T);
        for (size_t n = 1; n < r.x.size(); ++n) {
            const McSva& w = r.x[n - 1];
            const McSva& x = r.x[n];
            ASSERT_EQ(rule.Check({w.s, w.v, w.a}, {x.s, x.v, x.a}), XR_OK)
                << "i " << i << " V " << V << " A " << A << " D " << D << " J " << J << " MaxJerk " << jMax
                << " T " << T << ", tick " << n << ": " << w.v << " " << w.a << " -> " << x.v << " " << x.a;
        }
    }
}
