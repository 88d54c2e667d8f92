// Set-point interpolation: the Hermite plan's end conditions, and the block's behaviour with
// an axis at 10 ms and the block at 1 ms (6 ms for the period ratio), the two Mains
// interleaved on one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "AxisRig.h"
#include "laws/McHermite.h"

using namespace motiontest;

namespace {

using Sp = OM_AxisSpline;
constexpr double kT = 0.01, kP = 0.001;

McSplineState Line(double t) { return McSplineState{t, 1.0, 0.0, 0.0}; }
McSplineState Still(double) { return McSplineState{5.0, 0.0, 0.0, 0.0}; }

// Consecutive equal states removed.
std::vector<XLONG> Runs(const std::vector<XLONG>& v)
{
    std::vector<XLONG> r;
    for (XLONG s : v)
        if (r.empty() || r.back() != s)
            r.push_back(s);
    return r;
}

}  // namespace

// The plan meets the Hermite end conditions: values and slopes (in u) of position and
// velocity at u = r and u = 1, torque linear between its ends.
TEST(SplinePlan, HermiteEndConditions)
{
    std::mt19937_64 gen(7);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    for (int i = 0; i < 2000; ++i) {
        const double T = U(0.001, 0.05), r = i % 10 == 0 ? 0.0 : U(0.0, 0.99);
        const McSplineState s0{U(-10, 10), U(-3, 3), U(-20, 20), U(-5, 5)};
        const McSplineState s1{U(-10, 10), U(-3, 3), U(-20, 20), U(-5, 5)};
        McSplinePlan plan;
        ASSERT_TRUE(McSplineReplan(r, s0, s1, T, &plan));
        const double* c = plan.c;
        auto dp = [&](double u) { return (3 * c[3] * u + 2 * c[2]) * u + c[1]; };
        const McSplineState a = McSplineAt(plan, r, T), b = McSplineAt(plan, 1.0, T);
        const double tol = 1e-9 / std::pow(1.0 - r, 3);
        SCOPED_TRACE(testing::Message() << "case " << i << " r " << r);
        EXPECT_NEAR(a.p, s0.p, tol);
        EXPECT_NEAR(b.p, s1.p, tol);
        EXPECT_NEAR(dp(r), s0.v * T, tol);
        EXPECT_NEAR(dp(1.0), s1.v * T, tol);
        EXPECT_NEAR(a.v, s0.v, tol);
        EXPECT_NEAR(b.v, s1.v, tol);
        EXPECT_NEAR(a.a, s0.a, tol / T);
        EXPECT_NEAR(b.a, s1.a, tol / T);
        EXPECT_NEAR(a.m, s0.m, tol);
        EXPECT_NEAR(b.m, s1.m, tol);
    }
}

// A segment that starts at (or within a millionth of) its end has no room: the plan runs over
// the whole period from u = 0 instead of dividing by 0.
TEST(SplinePlan, NoRoomLeftPlansAWholePeriod)
{
    const McSplineState s0{1.0, 0.5, 0.2, 1.0}, s1{2.0, 0.7, -0.1, 3.0};
    for (double r : {1.0, std::nextafter(1.0, 0.0), 1.0 - 1e-9, 1.5}) {
        SCOPED_TRACE(r);
        McSplinePlan plan;
        EXPECT_FALSE(McSplineReplan(r, s0, s1, 0.01, &plan));
        for (double c : plan.c)
            EXPECT_TRUE(std::isfinite(c));
        EXPECT_NEAR(McSplineAt(plan, 0.0, 0.01).p, s0.p, 1e-12);
        EXPECT_NEAR(McSplineAt(plan, 1.0, 0.01).p, s1.p, 1e-12);
        EXPECT_NEAR(McSplineAt(plan, 1.0, 0.01).v, s1.v, 1e-12);
    }
}

// Axis period 10 ms, block 6 ms: no interpolation (-4), the outputs are the t1 values of the
// last accepted sample.
TEST(SplineBlock, PeriodRatioBelowTwo)
{
    SplineRig r(kT, 0.006);
    r.Start(Line);
    for (int k = 1; k <= 6; ++k) {
        r.AxisTick();
        const SplineRig::Call c = r.SplineCall();
        EXPECT_EQ(c.state, Sp::BAD_RATIO);
        EXPECT_NEAR(c.pos, (k + 1) * kT, 1e-12) << k;
        EXPECT_EQ(c.vel, 1.0);
        const SplineRig::Call again = r.SplineCall();
        EXPECT_EQ(again.pos, c.pos);
    }
}

// Standing still at 5: a constant plan, pos 5 and vel 0 on every call, and none of the
// states of a lost or changed sample while samples come once per axis tick.
TEST(SplineBlock, StandstillIsConstant)
{
    SplineRig r(kT, kP);
    r.Start(Still);
    int n = 0;
    r.Run(30, 10, [&](const SplineRig::Call& c) {
        EXPECT_EQ(c.pos, 5.0) << n;
        EXPECT_EQ(c.vel, 0.0) << n;
        EXPECT_TRUE(c.state == Sp::LOCKED || c.state == Sp::RUNNING || c.state == Sp::PREDICTED) << c.state;
        ++n;
    });
}

// Constant velocity with exact predictions: vel 1 on every call and pos up by P from one call
// to the next, across segment ends and samples alike.
TEST(SplineBlock, ConstantVelocityIsLinear)
{
    for (int calls : {10, 9, 11}) {  // also calls out of step with the axis
        SCOPED_TRACE(calls);
        SplineRig r(kT, kT / calls);
        r.Start(Line);
        double last = NAN;
        std::vector<XLONG> states;
        r.Run(40, calls, [&](const SplineRig::Call& c) {
            EXPECT_NEAR(c.vel, 1.0, 1e-9);
            if (!std::isnan(last)) {
                EXPECT_NEAR(c.pos - last, kT / calls, 1e-9);
            }
            last = c.pos;
            states.push_back(c.state);
        });
        for (XLONG s : states)
            EXPECT_TRUE(s == Sp::LOCKED || s == Sp::RUNNING || s == Sp::PREDICTED) << s;
    }
}

// The axis's tick stops advancing while it stays enabled: each segment end moves the state on
// (1 to 2, 2 to 3, 3 to -2), and in -2 pos grows at xvel2 from xpos2.
TEST(SplineBlock, SamplesStopThenExtrapolation)
{
    SplineRig r(kT, kP);
    r.Start(Line);
    r.Run(10, 10, [](const SplineRig::Call&) {});
    std::vector<XLONG> states;
    double last = NAN;
    for (int i = 0; i < 60; ++i) {
        const SplineRig::Call c = r.SplineCall();
        states.push_back(c.state);
        if (!std::isnan(last)) {
            EXPECT_NEAR(c.pos - last, kP, 1e-9) << i;
        }
        last = c.pos;
    }
    const std::vector<XLONG> runs = Runs(states);
    const std::vector<XLONG> order = {Sp::LOCKED, Sp::RUNNING, Sp::PREDICTED, Sp::EXTRAPOLATING};
    ASSERT_GE(runs.size(), 2u);
    EXPECT_TRUE(std::equal(runs.begin(), runs.end(), order.end() - static_cast<long>(runs.size())));
    EXPECT_EQ(states.back(), Sp::EXTRAPOLATING);
    // Extrapolated from the stored t2 at its velocity.
    const double x2 = XStatDouble(r.Spline(), Sp::ST_X2);
    EXPECT_NEAR(last, x2 + 1.0 * r.SplineTime(), 1e-9);
    // The next sample resumes interpolation.
    r.AxisTick();
    EXPECT_EQ(r.SplineCall().state, Sp::RUNNING);
}

// A sample three axis ticks after the last accepted one: STARVATION, state 2 with its time
// restarted, and the set-point continues from where it is towards the new t1.
TEST(SplineBlock, StarvationRestartsFromTheSetPoint)
{
    SplineRig r(kT, kP);
    r.Start(Line);
    double last = NAN;
    r.Run(5, 10, [&](const SplineRig::Call& c) { last = c.pos; });
    // Two axis ticks whose values OM_AxisOut never completes: nothing to sample.
    for (int k = 0; k < 2; ++k) {
        r.AxisTick(false);
        for (int i = 0; i < 10; ++i) {
            const SplineRig::Call c = r.SplineCall();
            EXPECT_NEAR(c.pos - last, kP, 1e-9);
            last = c.pos;
        }
    }
    r.AxisTick();
    const SplineRig::Call c = r.SplineCall();
    EXPECT_EQ(c.state, Sp::RUNNING);
    EXPECT_NEAR(r.SplineTime(), kP, 1e-15);
    EXPECT_NEAR(c.pos - last, kP, 1e-9);
}

// The axis's position jumps between two samples (sAdd changed): state -1, and the outputs
// move smoothly from the present set-point to the new trajectory over one axis period.
TEST(SplineBlock, PositionJumpIsSmoothed)
{
    SplineRig r(kT, kP);
    r.Start(Line);
    double last = NAN;
    r.Run(5, 10, [&](const SplineRig::Call& c) { last = c.pos; });
    r.AxisTick();
    r.Axis()->SetSt(Ax::ST_SADD, 0.5);
    double maxStep = 0.0;
    XLONG first = 0;
    for (int i = 0; i < 10; ++i) {
        const SplineRig::Call c = r.SplineCall();
        if (i == 0)
            first = c.state;
        maxStep = std::fmax(maxStep, std::fabs(c.pos - last));
        last = c.pos;
    }
    EXPECT_EQ(first, Sp::JUMPED);
    EXPECT_LT(maxStep, 0.1);  // the 0.5 spread over ten calls
    r.Run(3, 10, [&](const SplineRig::Call& c) { last = c.pos; });
    // On the moved trajectory: (tick + 1) T + 0.5 after the last call of tick 9.
    EXPECT_NEAR(last, 10 * kT + 0.5, 1e-9);
}

// Without OM_AxisOut the preparation bit stays set: no sample is ever accepted, the block
// stays idle with vel and trq 0 and pos following the axis once it is stable.
TEST(SplineBlock, WithoutAxisOutStaysIdle)
{
    SplineRig r(kT, kP, false);
    r.Start(Still);
    r.Run(5, 10, [](const SplineRig::Call& c) {
        EXPECT_EQ(c.state, Sp::IDLE);
        EXPECT_EQ(c.vel, 0.0);
        EXPECT_EQ(c.trq, 0.0);
    });
    EXPECT_EQ(XOutDouble(r.Spline(), Sp::OUT_POS), 5.0);
}

// The axis disabled while the block runs on prediction: state 0 in that call with the outputs
// as they were; from the next call the idle handling applies.
TEST(SplineBlock, AxisDisabledDuringPrediction)
{
    SplineRig r(kT, kP);
    r.Start(Line);
    r.Run(5, 10, [](const SplineRig::Call&) {});
    SplineRig::Call c{};
    for (int i = 0; i < 30 && c.state != Sp::PREDICTED; ++i)
        c = r.SplineCall();
    ASSERT_EQ(c.state, Sp::PREDICTED);
    r.Axis()->SetStL(Ax::ST_STATE, MC_DISABLED);
    const SplineRig::Call d = r.SplineCall();
    EXPECT_EQ(d.state, Sp::IDLE);
    EXPECT_EQ(r.SplineState(), Sp::IDLE);
    EXPECT_EQ(d.pos, c.pos);
    EXPECT_EQ(d.vel, c.vel);
    // Idle: vel and trq 0 at once.
    const SplineRig::Call e = r.SplineCall();
    EXPECT_EQ(e.vel, 0.0);
}

// Without an axis the block is idle and answers 0 even without a period; with an axis and
// without a period it answers -114.
TEST(SplineBlock, NoAxisAndNoPeriod)
{
    LoadMotionLib();
    libtest::Rig r(u"OM_AxisSpline");
    libtest::ArrayData data;
    data.Give(r.Block());
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XPinLong(r.Out(u"iState")), 0);
    SplineRig s(kT, kP);
    s.Start(Line);
    s.AxisTick();
    static_cast<TestSeq*>(s.Spline()->GetOwnerSeq())->m_dPeriod = 0.0;
    EXPECT_EQ(s.Spline()->Main(), XR_NO_PERIOD);
    // A plan array with room for fewer than 10 coefficients is refused at Init.
    libtest::Rig small(u"OM_AxisSpline");
    small.ResizeArray(0, 72);
    EXPECT_EQ(small->Init(0), XR_MC_INVALID_PARAM);
    EXPECT_EQ(small->Main(), XR_MC_INVALID_PARAM);
}
