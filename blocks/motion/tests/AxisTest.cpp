// The axis block: cold Init, following the drive while disabled, the pipeline, every
// supervision check, the error-stop ramp and coasting against their analytic values, cyclic
// axes, the parameter check and the checks of reference inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <iterator>
#include <memory>
#include <random>

#include "AxisRig.h"
#include "CoupleRig.h"

using namespace motiontest;

namespace {

// Row 1 of the primary trajectory: it becomes row 0, the commanded values, at the next
// cycle of the axis.
void SetRow1(const OM_Axis* ax, double s, double v, double a)
{
    ax->SetSt(Ax::ST_S_T1, s);
    ax->SetSt(Ax::ST_V_T1, v);
    ax->SetSt(Ax::ST_A_T1, a);
}

// An enabled axis with the test parameters, driven by a stand-in block.
struct Enabled {
    explicit Enabled(const AxisParams& p = AxisParams(), double T = 0.01) : rig({}, T)
    {
        ax = rig.Axis();
        rig.SetParams(p);
        EXPECT_EQ(rig.Init(), XR_OK);
        EXPECT_EQ(rig.Tick(), XR_OK);  // disabled: s0 follows the drive
        rig.Enable();
    }
    AxisRig rig;
    OM_Axis* ax = nullptr;
};

}  // namespace

TEST(AxisBlock, FreshInitAndPeriod)
{
    AxisRig rig({}, 0.0);
    OM_Axis* ax = rig.Axis();
    ASSERT_NE(ax, nullptr);
    EXPECT_EQ(XInLong(ax, Ax::IN_AXIS_TYPE), 1);
    EXPECT_EQ(ax->St(Ax::ST_VMUL), 0.0);
    EXPECT_EQ(XOutDouble(ax, Ax::OUT_AXIS_REF), 0.0);
    EXPECT_EQ(XAVGetRef(ax->GetOutAddr(Ax::OUT_AXIS_REF)), nullptr);
    // Without a period: cold Init and Main refuse; a warm Init needs none.
    EXPECT_EQ(ax->Init(0), XR_NO_PERIOD);
    EXPECT_EQ(ax->Init(1), XR_OK);
    // Main tests the period before the input update (which would fail on this input).
    ax->GetInAddr(Ax::IN_ACT_POS)->nSrcBlock = 99;
    EXPECT_EQ(ax->Main(), XR_NO_PERIOD);
    rig.Seq().m_dPeriod = 0.01;
    EXPECT_EQ(ax->Main(), XR_INPUT_ERROR);
    ax->GetInAddr(Ax::IN_ACT_POS)->nSrcBlock = XIV_NOT_CONNECTED;

    // Cold Init: overrides 1, sample = T, states cleared; the queued segment and errCode stay.
    ax->SetSt(Ax::ST_SF_N, 3.0);
    ax->SetStL(Ax::ST_ERR, XR_MC_LIMIT_SWITCH);
    ax->SetSt(Ax::ST_S0, 7.0);
    ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
    ax->SetStRef(Ax::ST_ACT_MOVE, ax);
    EXPECT_EQ(ax->Init(0), XR_OK);
    EXPECT_EQ(ax->St(Ax::ST_VMUL), 1.0);
    EXPECT_EQ(ax->St(Ax::ST_AMUL), 1.0);
    EXPECT_EQ(ax->St(Ax::ST_JMUL), 1.0);
    EXPECT_EQ(ax->St(Ax::ST_SAMPLE), 0.01);
    EXPECT_EQ(ax->St(Ax::ST_S0), 0.0);
    EXPECT_EQ(ax->State(), MC_DISABLED);
    EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE), nullptr);
    EXPECT_EQ(ax->St(Ax::ST_SF_N), 3.0);
    EXPECT_EQ(ax->StL(Ax::ST_ERR), XR_MC_LIMIT_SWITCH);
    // A state stored with another type gets its own back.
    *ax->GetStatAddr(Ax::ST_STATE) = XAVDefDouble(5.0);
    *ax->GetStatAddr(Ax::ST_ACT_MOVE) = XAVDefDouble(1.0);
    EXPECT_EQ(ax->Init(0), XR_OK);
    EXPECT_EQ(XAVType(ax->GetStatAddr(Ax::ST_STATE)), XAV_LONG);
    EXPECT_EQ(XAVType(ax->GetStatAddr(Ax::ST_ACT_MOVE)), XAV_REFERENCE);
}

TEST(AxisBlock, DisabledFollowsTheDriveAndEnablesWithoutStep)
{
    AxisRig rig({u"MC_Power"});
    OM_Axis* ax = rig.Axis();
    rig.SetParams(AxisParams());
    ASSERT_EQ(rig.Init(), XR_OK);
    ax->SetSt(Ax::ST_SADD, 0.5);
    rig.SetIn(Ax::IN_ACT_POS, 3.25);
    rig.SetIn(Ax::IN_ACT_TRQ, 1.5);
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(ax->St(Ax::ST_S0), 2.75);
    EXPECT_EQ(rig.Pos(), 3.25);
    EXPECT_EQ(XOutDouble(ax, Ax::OUT_TRQ), 1.5);
    EXPECT_EQ(XAVGetRef(ax->GetOutAddr(Ax::OUT_AXIS_REF)), static_cast<void*>(ax));
    // The drive moves while disabled, then the axis is enabled: it commands where the drive is.
    rig.SetIn(Ax::IN_ACT_POS, 4.0);
    ASSERT_EQ(rig.Tick(), XR_OK);
    rig.SetIn(rig.Block(), 1, 1.0);  // Enable
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.State(), MC_STANDSTILL);
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Pos(), 4.0);
    EXPECT_EQ(rig.Vel(), 0.0);
    EXPECT_TRUE(ax->Buf() & MCB_PREPARING);
    EXPECT_EQ(ax->StL(Ax::ST_TICK), 1);
}

// The driving block writes row 2; it is the commanded value two cycles later. A block that
// stops writing without giving the axis up leaves the last row 2 repeated with acceleration 0.
TEST(AxisBlock, PipelineAndSnapping)
{
    AxisParams p;
    p.aSys = p.aAppl = p.dSys = p.dAppl = 20.0;  // the rows step the velocity by 0.1 in a tick
    Enabled e(p);
    const double epsV = e.ax->EpsV();
    e.rig.Drive(0.0005, 0.1, 10.0);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.rig.Vel(), 0.0);
    e.rig.Drive(0.001, 0.0, -10.0);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.rig.Vel(), 0.1);
    EXPECT_EQ(e.rig.Acc(), 10.0);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.rig.Vel(), 0.0);
    EXPECT_EQ(e.rig.Acc(), -10.0);
    // Row 2 moves on as it stands, its acceleration cleared.
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.rig.Vel(), 0.0);
    EXPECT_EQ(e.rig.Acc(), 0.0);
    EXPECT_EQ(e.rig.Pos(), 0.001);
    EXPECT_EQ(e.rig.Err(), 0);
    // Row 2 values within the tolerances are written as 0 before they move on.
    e.rig.Drive(0.001, epsV / 2, e.ax->EpsA() / 2);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.ax->St(Ax::ST_V_T1), 0.0);
    EXPECT_EQ(e.ax->St(Ax::ST_A_T1), 0.0);
}

// A velocity that passes through 0 under a steady acceleration, its rows stepping by 1.5 times
// the velocity tolerance (3.75, 2.25, 0.75, -0.75, -2.25, -3.75 epsV), is commanded as written on
// a jerk-limited axis: only a row at rest has its velocity snapped to 0. (Both rows within the
// tolerance were written as 0 with their accelerations kept, and the axis refused the second:
// -712.)
TEST(AxisBlock, VelocityPassingSlowlyThroughZeroIsKept)
{
    const double T = 0.001;
    AxisParams p;
    p.jerk = 1.0;  // J T^2 / 4 = 2.5e-7, below the tolerance 2e-6
    Enabled e(p, T);
    const double epsV = e.ax->EpsV(), a = -1.5 * epsV / T, v0 = 3.75 * epsV;
    auto s = [&](int k) { return (v0 + a * k * T / 2.0) * k * T; };
    auto v = [&](int k) { return v0 + a * k * T; };
    e.rig.Drive(s(1), v(1), a);
    SetRow1(e.ax, s(1), v(1), a);
    e.rig.Moving(s(0), v(0), a);
    for (int k = 2; k <= 6; ++k) {
        e.rig.Drive(s(k), v(k), a);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        EXPECT_EQ(e.rig.Err(), 0) << "tick " << k;
        EXPECT_EQ(e.rig.Vel(), v(k - 1)) << "tick " << k;
        EXPECT_EQ(e.rig.Acc(), a) << "tick " << k;
    }
}

// Each check in a state where it applies, with the code it leaves and whether the axis goes
// to ErrorStop. Row 0 of the cycle under test is (pos, vel, acc).
TEST(AxisBlock, SupervisionChecks)
{
    struct Case {
        const char* name;
        XLONG state;
        double pos, vel, acc;
        std::function<void(AxisRig&, AxisParams&)> setup;
        XLONG err;
        bool stop;
    };
    const double T = 0.01;
    // Stop threshold of the position range at v = 1, A = 1, D = 2: 10 - 1.01^2 / 4.
    const double edge = 10.0 - 1.01 * 1.01 / 4.0;
    auto rangeTo10 = [](AxisRig&, AxisParams& p) {
        p.maxPos = 10.0;
        p.swPos = 5.0;
    };
    const Case cases[] = {
        {"moving positive onto LIMP", MC_DISCRETE, 0, 0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_LIMP, 1); }, XR_MC_LIMIT_SWITCH, true},
        {"moving negative onto LIMP", MC_DISCRETE, 0, -0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_LIMP, 1); }, 0, false},
        {"standing on LIMN", MC_STANDSTILL, 0, 0, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_LIMN, 1); }, 0, false},
        {"reversed LIMN at 0, moving negative", MC_DISCRETE, 0, -0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_REVERSE_LIMIT, 1); r.SetIn(Ax::IN_LIMP, 1); }, XR_MC_LIMIT_SWITCH, true},
        {"reversed switches at 1 are not active", MC_DISCRETE, 0, -0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_REVERSE_LIMIT, 1); r.SetIn(Ax::IN_LIMN, 1); }, 0, false},
        {"range: just before the braking distance", MC_DISCRETE, edge - 1e-9, 1.0, 0, rangeTo10, 0, false},
        {"range: past it", MC_DISCRETE, edge + 1e-9, 1.0, 0, rangeTo10, XR_MC_POSITION_LIMIT, true},
        {"range of a cyclic axis is not supervised", MC_DISCRETE, edge + 1e-9, 1.0, 0, [](AxisRig&, AxisParams& p) { p.maxPos = 10; p.swPos = 5; p.type = 3; }, 0, false},
        {"software limit, enabled", MC_DISCRETE, 50.001, 0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_EN_LIM_POS, 1); }, XR_MC_POSITION_LIMIT, true},
        {"software limit within its tolerance", MC_DISCRETE, 50.0 + 1e-4, 0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_EN_LIM_POS, 1); }, 0, false},
        {"software limit, moving back", MC_DISCRETE, 50.001, -0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_EN_LIM_POS, 1); }, 0, false},
        {"software limit, not enabled", MC_DISCRETE, 50.001, 0.5, 0, nullptr, 0, false},
        {"negative software limit", MC_DISCRETE, -50.001, -0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_EN_LIM_NEG, 1); }, XR_MC_POSITION_LIMIT, true},
        {"software limit in a moving group: a warning", MC_GROUP_MOVING, 50.001, 0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_EN_LIM_POS, 1); }, XR_FALSE, false},
        {"position lag", MC_DISCRETE, 2.0, 0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_EN_LAG, 1); r.SetIn(Ax::IN_ACT_POS, 0.9); }, XR_MC_POSITION_LAG, true},
        {"position lag within its limit", MC_DISCRETE, 2.0, 0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_EN_LAG, 1); r.SetIn(Ax::IN_ACT_POS, 1.1); }, 0, false},
        {"velocity", MC_DISCRETE, 0, 1.00001, 0, nullptr, XR_MC_VELOCITY_LIMIT, true},
        {"velocity within the factor", MC_DISCRETE, 0, 1.0000005, 0, nullptr, 0, false},
        {"velocity in a moving group below the system limit", MC_GROUP_MOVING, 0, -1.5, 0, nullptr, XR_FALSE, false},
        {"velocity in a moving group at the system limit", MC_GROUP_MOVING, 0, -2.0, 0, nullptr, XR_MC_VELOCITY_LIMIT, true},
        {"acceleration, positive", MC_DISCRETE, 0, 0.5, 1.01, nullptr, XR_MC_ACCELERATION_LIMIT, true},
        {"deceleration, positive", MC_DISCRETE, 0, 0.5, -1.01, nullptr, XR_MC_ACCELERATION_LIMIT, true},
        {"acceleration, negative", MC_DISCRETE, 0, -0.5, -1.01, nullptr, XR_MC_ACCELERATION_LIMIT, true},
        {"deceleration at its limit, negative", MC_DISCRETE, 0, -0.5, 1.0, nullptr, 0, false},
        {"no acceleration check at rest", MC_STANDSTILL, 0, 0, 3.0, nullptr, 0, false},
        {"acceleration in a moving group within the system", MC_GROUP_MOVING, 0, 0.5, 3.0, nullptr, XR_FALSE, false},
        {"deceleration in a moving group beyond the system", MC_GROUP_MOVING, 0, 0.5, -2.5, nullptr, XR_MC_ACCELERATION_LIMIT, true},
        {"homing: switches, range, limits and lag are not supervised", MC_HOMING, 50.001, 0.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_LIMP, 1); r.SetIn(Ax::IN_EN_LIM_POS, 1); r.SetIn(Ax::IN_EN_LAG, 1); r.SetIn(Ax::IN_ACT_POS, 40); }, 0, false},
        {"homing: velocity is", MC_HOMING, 0, 1.5, 0, nullptr, XR_MC_VELOCITY_LIMIT, true},
        {"superimposed velocity left over", MC_DISCRETE, 0, 0, 0, [](AxisRig& r, AxisParams&) { r.Axis()->SetSt(Ax::ST_V2_T1, 0.3); }, XR_ASSERTION, true},
        // A later failing check writes its code over an earlier one.
        {"switch and velocity: the velocity code", MC_DISCRETE, 0, 1.5, 0, [](AxisRig& r, AxisParams&) { r.SetIn(Ax::IN_LIMP, 1); }, XR_MC_VELOCITY_LIMIT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxisParams p;
        AxisRig probe({}, T);  // setup lambdas may change parameters: collect them first
        if (c.setup)
            c.setup(probe, p);
        Enabled e(p, T);
        if (c.setup)
            c.setup(e.rig, p);
        e.rig.Drive(c.pos, c.vel, c.acc, c.state);
        SetRow1(e.ax, c.pos, c.vel, c.acc);
        // Row 0 the state a tick before the row under test, so that the row agrees with it.
        e.rig.Moving(c.pos - c.vel * T + c.acc * T * T / 2.0, c.vel - c.acc * T, c.acc);
        e.ax->SetSt(Ax::ST_S0, 0.0);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        EXPECT_EQ(e.rig.Err(), c.err);
        EXPECT_EQ(e.rig.State() == MC_ERRORSTOP, c.stop) << e.rig.State();
        EXPECT_EQ(XOutLong(e.ax, Ax::OUT_ERROR_ID), c.err);
        if (!c.stop) {
            EXPECT_EQ(e.rig.State(), c.state);
        }
    }
}

// The error stop brakes from v with MaxDecelerationSystem D: it covers v^2 / (2 D) and takes
// v / D, within one cycle, never faster than D; the axis stays in ErrorStop at rest.
TEST(AxisBlock, ErrorStopRampMatchesTheAnalyticStop)
{
    struct Case {
        double v, D, T;
    } cases[] = {{1.0, 2.0, 0.01}, {-0.8, 2.0, 0.01}, {0.73, 5.0, 0.004}, {0.05, 0.3, 0.01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v " << c.v << " D " << c.D << " T " << c.T);
        AxisParams p;
        p.dSys = c.D;
        p.dAppl = std::fmin(c.D, 1.0);
        Enabled e(p, c.T);
        // Cruise at v for a few cycles, then a limit switch in the direction of motion.
        e.rig.Moving(0.0, c.v, 0.0);
        for (int k = 1; k <= 4; ++k) {
            e.rig.Drive(c.v * (k + 1) * c.T, c.v, 0.0);
            SetRow1(e.ax, c.v * k * c.T, c.v, 0.0);
            ASSERT_EQ(e.rig.Tick(), XR_OK);
        }
        AxisInvariants inv(e.rig);
        inv.Check();
        e.rig.SetIn(c.v > 0 ? Ax::IN_LIMP : Ax::IN_LIMN, 1);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        inv.Check();
        ASSERT_EQ(e.rig.State(), MC_ERRORSTOP);
        EXPECT_EQ(e.rig.Err(), XR_MC_LIMIT_SWITCH);
        const double start = e.rig.Pos();
        int n = 0;
        while (e.rig.Vel() != 0.0 && n < 100000) {
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            inv.Check();
            ++n;
        }
        EXPECT_NEAR(e.rig.Pos() - start, c.v * std::fabs(c.v) / (2.0 * c.D), 1e-12);
        EXPECT_NEAR(n * c.T, std::fabs(c.v) / c.D, c.T);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(e.rig.Tick(), XR_OK);
        EXPECT_EQ(e.ax->Buf() & MCB_AXIS_RAMP, 0);
        EXPECT_EQ(e.rig.State(), MC_ERRORSTOP);
        EXPECT_NEAR(e.rig.Pos() - start, c.v * std::fabs(c.v) / (2.0 * c.D), 1e-12);
    }
}

// Left moving without a driving block, the axis keeps its velocity in ContinuousMotion;
// an acceleration is first ramped to 0 with the jerk limit.
TEST(AxisBlock, CoastingKeepsTheVelocity)
{
    {
        SCOPED_TRACE("velocity 2, no jerk limit");
        AxisParams p;
        p.vSys = p.vAppl = 3.0;
        Enabled e(p);
        e.rig.Drive(0.04, 2.0, 0.0);
        SetRow1(e.ax, 0.02, 2.0, 0.0);
        e.rig.Moving(0.0, 2.0, 0.0);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        e.rig.Release();
        double last = e.rig.Pos();
        for (int k = 0; k < 50; ++k) {
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            EXPECT_EQ(e.rig.State(), MC_CONTINUOUS);
            EXPECT_NEAR(e.rig.Pos() - last, 2.0 * 0.01, 1e-12) << k;
            EXPECT_EQ(e.rig.Vel(), 2.0);
            last = e.rig.Pos();
        }
    }
    {
        SCOPED_TRACE("acceleration 10, jerk 100, T 0.01");
        AxisParams p;
        p.vSys = p.vAppl = 3.0;
        p.aSys = p.aAppl = p.dSys = p.dAppl = 20.0;
        p.jerk = 100.0;
        Enabled e(p);
        const double v0 = 0.5, a0 = 10.0, T = 0.01;
        e.rig.Drive(2.0 * T * (v0 + a0 * T), v0 + 2.0 * a0 * T, a0);
        SetRow1(e.ax, T * (v0 + a0 * T / 2.0), v0 + a0 * T, a0);
        e.rig.Moving(0.0, v0, a0);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        e.rig.Release();
        std::vector<double> acc, vel;
        for (int k = 0; k < 30; ++k) {
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            acc.push_back(e.rig.Acc());
            vel.push_back(e.rig.Vel());
        }
        // 10, 9, ..., 1, then 0 for good.
        for (int k = 0; k < 30; ++k)
            EXPECT_NEAR(acc[k], std::fmax(0.0, 10.0 - k), 1e-9) << k;
        EXPECT_EQ(e.rig.State(), MC_CONTINUOUS);
        for (int k = 11; k < 30; ++k)
            EXPECT_EQ(vel[k], vel[10]) << k;
        // The velocity rose by the ramp's a0^2 / (2 J) from where it was released, but for
        // the last cycle of the ramp (J T^2 / 2), which the axis ends at the value of the
        // cycle before.
        EXPECT_NEAR(vel[10] - vel[0], a0 * a0 / (2.0 * 100.0) - 100.0 * T * T / 2.0, 1e-9);
    }
}

// Released in the tick its acceleration ramps at the jerk limit J from aPrev, to an acceleration
// within 2 J T (the axis steps it to 0 rather than ramping it): the row the driving block
// wrote keeps its acceleration, and every row from there keeps the row rule while the velocity
// holds. The coast once wrote that row's acceleration as 0: a velocity change of up to 1.5 J T^2
// that neither row's acceleration gave (a gear-in released while it began a ramp to a new
// ratio, the slave beside a phase shift: "phasing" seed 87509).
TEST(AxisBlock, CoastFromASmallAccelerationKeepsTheRowRule)
{
    constexpr double T = 0.01, J = 100.0, v0 = 0.5;
    AxisParams p;
    p.vSys = p.vAppl = 3.0;
    p.aSys = p.aAppl = p.dSys = p.dAppl = 20.0;
    p.jerk = J;
    for (const double aPrev : {0.0, 0.5 * J * T, J * T, -0.5 * J * T})
        for (const double jm : {J, -J}) {
            const double a2 = aPrev + jm * T;
            if (!(std::fabs(a2) <= 2.0 * J * T))
                continue;
            SCOPED_TRACE(testing::Message() << "from " << aPrev << " at jerk " << jm);
            Enabled e(p, T);
            // Row 1 a tick at aPrev on, row 2 one tick of the ramp on.
            const double s1 = (v0 + aPrev * T / 2.0) * T, v1 = v0 + aPrev * T;
            e.rig.Drive(s1 + (v1 + (aPrev / 2.0 + jm * T / 6.0) * T) * T, v1 + (aPrev + jm * T / 2.0) * T, a2);
            SetRow1(e.ax, s1, v1, aPrev);
            e.rig.Moving(0.0, v0, aPrev);
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            e.rig.Release();
            const McRowRule rule = e.ax->RowRule(T);
            McRow last{e.rig.Pos(), e.rig.Vel(), e.rig.Acc()};
            for (int k = 0; k < 5; ++k) {
                ASSERT_EQ(e.rig.Tick(), XR_OK);
                const McRow row{e.rig.Pos(), e.rig.Vel(), e.rig.Acc()};
                EXPECT_EQ(rule.Check(last, row), XR_OK)
                    << "tick " << k << ": " << row.v << " " << row.a << " after " << last.v << " " << last.a;
                EXPECT_EQ(e.rig.State(), MC_CONTINUOUS);
                if (k == 0) {
                    EXPECT_DOUBLE_EQ(row.a, a2);
                }
                if (k > 0) {
                    EXPECT_EQ(row.v, last.v) << k;
                }
                last = row;
            }
        }
}

// Cyclic axes over [0, 10): type 2 wraps the commanded position, type 3 keeps it
// continuous (sAdd takes the turns) while the axis's own position wraps.
TEST(AxisBlock, CyclicAxesWrap)
{
    for (XLONG type : {2, 3}) {
        SCOPED_TRACE(type);
        AxisParams p;
        p.type = type;
        p.minPos = 0.0;
        p.maxPos = 10.0;
        p.swNeg = 1.0;
        p.swPos = 9.0;
        p.vSys = p.vAppl = 100.0;
        Enabled e(p);
        e.rig.Drive(1.8, 90.0, 0.0);
        SetRow1(e.ax, 0.9, 90.0, 0.0);
        e.rig.Moving(0.0, 90.0, 0.0);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        e.rig.Release();
        double last = e.rig.Pos();
        for (int k = 0; k < 40; ++k) {
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            const double own = e.ax->TotalPos();
            EXPECT_GE(own, 0.0);
            EXPECT_LE(own, 10.0);
            if (type == 2)
                EXPECT_NEAR(e.rig.Pos(), own, 1e-12);
            else
                EXPECT_NEAR(e.rig.Pos() - last, 0.9, 1e-9) << k;
            last = e.rig.Pos();
        }
        EXPECT_EQ(e.rig.Err(), 0);
    }
    // A range that is not positive is never used to wrap (no endless loop).
    AxisParams p;
    p.type = 2;
    p.minPos = 5.0;
    p.maxPos = 5.0;
    Enabled e(p);
    e.rig.Drive(1.0, 0.0, 0.0);
    SetRow1(e.ax, 1.0, 0.0, 0.0);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.rig.Err(), XR_MC_INVALID_PARAM);
}

// Inconsistent parameters withhold the reference with -700; an axis that moves while a limit
// becomes inconsistent stops with the deceleration of its last consistent parameters, also
// when the system deceleration was the value written.
TEST(AxisBlock, ParameterCheck)
{
    struct Bad {
        const char* name;
        XSHORT in;
        double v;
    } bad[] = {
        {"MaxVelocityAppl 0", Ax::IN_V_APPL, 0.0},
        {"MaxVelocityAppl above the system", Ax::IN_V_APPL, 2.5},
        {"MaxAccelerationAppl 0", Ax::IN_A_APPL, 0.0},
        {"MaxDecelerationSystem 0", Ax::IN_D_SYS, 0.0},
        {"MaxPosSystem not above SWLimitPos", Ax::IN_MAX_POS, 50.0},
        {"SWLimitNeg above SWLimitPos", Ax::IN_SW_LIM_NEG, 60.0},
        {"MaxPositionLag negative", Ax::IN_MAX_LAG, -1.0},
        {"MaxJerk negative", Ax::IN_JERK, -1.0},
        {"MaxTorque NaN", Ax::IN_MAX_TRQ, NAN},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        {
            Enabled e;
            e.rig.SetIn(b.in, b.v);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(e.rig.Tick(), XR_OK);
                EXPECT_EQ(XAVGetRef(e.ax->GetOutAddr(Ax::OUT_AXIS_REF)), nullptr);
                EXPECT_EQ(e.rig.Err(), XR_MC_INVALID_PARAM);
                EXPECT_EQ(e.rig.State(), MC_STANDSTILL);  // at rest it is not stopped
            }
        }
        Enabled e;
        const double v = 0.8, D = 2.0, T = 0.01;
        e.rig.Drive(2 * v * T, v, 0.0);
        SetRow1(e.ax, v * T, v, 0.0);
        e.rig.Moving(0.0, v, 0.0);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        e.rig.Drive(3 * v * T, v, 0.0);
        e.rig.SetIn(b.in, b.v);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        EXPECT_EQ(e.rig.Err(), XR_MC_INVALID_PARAM);
        // The ramp starts at the last cycle still at v, one or two cycles from here.
        double start = NAN, pos = e.rig.Pos();
        int n = 0;
        while (e.rig.Vel() != 0.0 && n < 1000) {
            if (e.rig.Vel() == v)
                start = e.rig.Pos();
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            pos = e.rig.Pos();
            ++n;
        }
        EXPECT_LT(n, 1000);
        EXPECT_NEAR(pos - start, v * v / (2.0 * D), 1e-9);
        EXPECT_EQ(e.rig.State(), MC_ERRORSTOP);
        EXPECT_EQ(e.rig.Err(), XR_MC_INVALID_PARAM);
    }
}

// Torque feed-forward: with a torque limit and no commanded torque, kta x acceleration.
TEST(AxisBlock, TorqueFeedForward)
{
    AxisParams p;
    Enabled e(p);
    e.rig.SetIn(Ax::IN_MAX_TRQ, 10.0);
    e.rig.SetIn(Ax::IN_KTA, 0.5);
    e.rig.Drive(0.0, 0.01, 0.8);
    SetRow1(e.ax, 0.0, 0.005, 0.8);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(XOutDouble(e.ax, Ax::OUT_TRQ), 0.4);
    e.ax->SetSt(Ax::ST_M_T1, 3.0);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(XOutDouble(e.ax, Ax::OUT_TRQ), 3.0);
}

// HLD during motion: Disabled at once, commanded values jump to the drive's, -709 stays.
TEST(AxisBlock, HoldDisablesAtOnce)
{
    Enabled e;
    e.rig.Drive(0.02, 0.5, 0.0);
    SetRow1(e.ax, 0.01, 0.5, 0.0);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    e.rig.SetIn(Ax::IN_HLD, 1);
    e.rig.SetIn(Ax::IN_ACT_POS, 7.0);
    e.rig.SetIn(Ax::IN_ACT_VEL, 0.25);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.rig.State(), MC_DISABLED);
    EXPECT_EQ(e.rig.Err(), XR_MC_HALTED);
    EXPECT_EQ(XOutLong(e.ax, Ax::OUT_ERROR_ID), XR_MC_HALTED);
    EXPECT_EQ(e.rig.Pos(), 7.0);
    EXPECT_EQ(e.rig.Vel(), 0.25);
    EXPECT_EQ(e.ax->StRef(Ax::ST_ACT_MOVE), nullptr);
    e.rig.SetIn(Ax::IN_HLD, 0);
    ASSERT_EQ(e.rig.Tick(), XR_OK);
    EXPECT_EQ(e.rig.Err(), XR_MC_HALTED);
}

// A reference input names an axis only when it holds the address of a live OM_Axis: a null
// reference, an array reference and the address of a deleted axis give -720 and nothing is
// read through them.
TEST(AxisBlock, ReferenceInputsAreChecked)
{
    AxisRig rig({u"MC_ReadAxisError"});
    XBlock* b = rig.Block();
    rig.SetParams(AxisParams());
    ASSERT_EQ(rig.Init(), XR_OK);
    rig.SetIn(b, 1, 1.0);
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(XOutLong(b, 4), XR_OK);

    _XABV arr{};
    std::unique_ptr<XBlock> gone(libtest::NewBlock(u"OM_Axis"));
    void* pGone = gone.get();
    gone.reset();
    for (void* p : {static_cast<void*>(nullptr), static_cast<void*>(&arr), pGone}) {
        _XIV* in = b->GetInAddr(0);
        in->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&in->xav, p);
        ASSERT_EQ(b->Main(), XR_OK);
        EXPECT_EQ(XOutLong(b, 4), XR_MC_FAILURE);
        EXPECT_TRUE(XOutBool(b, 3));
        EXPECT_EQ(XAVGetRef(b->GetOutAddr(0)), p);  // passed on as it is
    }
}

// The axis never takes a row that is not a number, whoever wrote it: a position, velocity or
// acceleration of NaN or infinity in the row of a move, of a superimposed move, of a coupling
// or of a group stops the axis in ErrorStop with -701 at its last finite state (the position
// and velocity of the cycle before, advanced by a tick at that velocity), from which it brakes
// with the system deceleration.
TEST(AxisBlock, RowsThatAreNotNumbersStopTheAxis)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    enum Kind { MOVE, SUPERIMPOSED, COUPLING, GROUP };
    const struct {
        Kind kind;
        const char* name;
        XLONG state;
        XLONG buf;
    } kinds[] = {{MOVE, "move", MC_DISCRETE, 0},
                 {SUPERIMPOSED, "superimposed", MC_DISCRETE, MCB_SUPERIMPOSED},
                 {COUPLING, "coupling", MC_SYNCHRONIZED, MCB_GEAR},
                 {GROUP, "group", MC_GROUP_MOVING, 0}};
    const struct {
        XSHORT row;  // offset in the row: 0 position, 1 velocity, 2 acceleration
        double bad;
    } values[] = {{0, nan}, {1, nan}, {2, nan}, {0, inf}, {1, -inf}, {2, inf}};
    const double v = 0.6, D = 2.0;
    for (const auto& k : kinds) {
        for (const auto& val : values) {
            SCOPED_TRACE(testing::Message() << k.name << " row " << val.row << " value " << val.bad);
            AxisParams p;
            p.dSys = D;
            Enabled e(p);
            // The test writes the non-numbers into row 2 itself; the axis shifts the value into
            // row 1 in that tick and error-stops in the next, so the rig-level check (finite
            // rows after every tick) is left out here - this test checks the outputs instead.
            e.rig.Watch().Off();
            const double T = e.rig.T();
            char mover2 = 0;
            // The source's share of the velocity: the superimposed row carries half of it.
            const double vSrc = k.kind == SUPERIMPOSED ? v / 2 : v;
            auto write = [&](int tick, bool bBad) {
                const double vMain = v - (k.kind == SUPERIMPOSED ? vSrc : 0.0);
                e.rig.Drive(vMain * (tick + 1) * T, vMain, 0.0, k.state);
                SetRow1(e.ax, vMain * tick * T, vMain, 0.0);
                XSHORT base = Ax::ST_S;
                if (k.kind == SUPERIMPOSED) {
                    base = Ax::ST_S2;
                    e.ax->SetStRef(Ax::ST_ACT_MOVE2, &mover2);
                    for (XSHORT r : {XSHORT(4), XSHORT(8)}) {
                        const int n = tick + r / 4 - 1;
                        e.ax->SetSt(base + r, vSrc * n * T);
                        e.ax->SetSt(base + r + 1, vSrc);
                        e.ax->SetSt(base + r + 2, 0.0);
                    }
                }
                e.ax->SetStL(Ax::ST_BUF, e.ax->Buf() | k.buf);
                if (bBad)
                    e.ax->SetSt(base + 8 + val.row, val.bad);
            };
            e.rig.Moving(0.0, v - (k.kind == SUPERIMPOSED ? vSrc : 0.0), 0.0);
            if (k.kind == SUPERIMPOSED)
                e.ax->SetSt(Ax::ST_V2, vSrc);
            for (int t = 1; t <= 5; ++t) {
                write(t, false);
                ASSERT_EQ(e.rig.Tick(), XR_OK);
            }
            ASSERT_NEAR(e.rig.Vel(), v, 1e-12);
            write(6, true);
            double lastPos = e.rig.Pos(), lastVel = e.rig.Vel();
            int n = 0;
            while (e.rig.State() != MC_ERRORSTOP && n++ < 4) {
                lastPos = e.rig.Pos();
                lastVel = e.rig.Vel();
                ASSERT_EQ(e.rig.Tick(), XR_OK);
                ASSERT_TRUE(std::isfinite(e.rig.Pos()) && std::isfinite(e.rig.Vel()) && std::isfinite(e.rig.Acc()));
            }
            ASSERT_EQ(e.rig.State(), MC_ERRORSTOP);
            EXPECT_EQ(e.rig.Err(), XR_MC_OUT_OF_RANGE);
            EXPECT_EQ(XOutLong(e.ax, Ax::OUT_ERROR_ID), XR_MC_OUT_OF_RANGE);
            // The refused tick goes on from the last state at its velocity.
            EXPECT_NEAR(e.rig.Pos(), lastPos + lastVel * T, 1e-12);
            EXPECT_EQ(e.rig.Vel(), lastVel);
            EXPECT_EQ(e.ax->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(e.ax->StRef(Ax::ST_ACT_MOVE2), nullptr);
            const double start = e.rig.Pos();
            double vPrev = e.rig.Vel();
            n = 0;
            while (e.rig.Vel() != 0.0 && n++ < 1000) {
                ASSERT_EQ(e.rig.Tick(), XR_OK);
                ASSERT_TRUE(std::isfinite(e.rig.Pos()) && std::isfinite(e.rig.Vel()) && std::isfinite(e.rig.Acc()));
                EXPECT_LE(std::fabs(e.rig.Vel()), std::fabs(vPrev));
                EXPECT_LE(std::fabs(e.rig.Vel() - vPrev), D * T * kMcLimitTol);
                vPrev = e.rig.Vel();
            }
            EXPECT_NEAR(e.rig.Pos() - start, lastVel * std::fabs(lastVel) / (2.0 * D), 1e-12);
            for (int t = 0; t < 3; ++t) {
                ASSERT_EQ(e.rig.Tick(), XR_OK);
                EXPECT_TRUE(std::isfinite(e.rig.Pos()));
            }
            EXPECT_EQ(e.rig.State(), MC_ERRORSTOP);
            EXPECT_EQ(e.rig.Err(), XR_MC_OUT_OF_RANGE);
        }
    }
}

namespace {

// The sources that write the rows of an axis, as the axis sees them: the state they put it in,
// the marks they set and whether they write the superimposed rows. Positioning, halt, tracking,
// torque and profile moves command in DiscreteMotion, velocity moves in ContinuousMotion, a
// stop in Stopping, a homing in Homing, the coupling blocks in SynchronizedMotion with their
// mark, a group in GroupMoving.
struct SourceKind {
    const char* name;
    XLONG state;
    XLONG buf;
    bool bSuper;  // the source writes rows 24-35, added to the main motion
};
constexpr SourceKind kSourceKinds[] = {
    {"positioning, halt, tracking, torque or profile move", MC_DISCRETE, MCB_NEW_MOVE, false},
    {"velocity move", MC_CONTINUOUS, 0, false},
    {"superimposed move", MC_DISCRETE, MCB_SUPERIMPOSED, true},
    {"stop", MC_STOPPING, 0, false},
    {"homing", MC_HOMING, 0, false},
    {"gearing", MC_SYNCHRONIZED, MCB_GEAR, false},
    {"cam or combined axes", MC_SYNCHRONIZED, MCB_CAM, false},
    {"axes group", MC_GROUP_MOVING, 0, false},
};

// Plays a source on an enabled axis: every tick it writes rows 1 and 2 (the total motion; a
// superimposed source carries the part above the main motion's vMain).
struct Source {
    Source(Enabled& e, const SourceKind& k, double vMain) : e(e), k(k), vMain(vMain) {}
    void Write(double s1, double v1, double a1, double s2, double v2, double a2)
    {
        const double vm = k.bSuper ? vMain : 0.0;
        const double base = e.ax->St(Ax::ST_S0);
        const double sm1 = base + vm * tick * e.rig.T(), sm2 = sm1 + vm * e.rig.T();
        e.rig.Drive(k.bSuper ? sm2 - base : s2, k.bSuper ? vm : v2, k.bSuper ? 0.0 : a2, k.state);
        SetRow1(e.ax, k.bSuper ? sm1 - base : s1, k.bSuper ? vm : v1, k.bSuper ? 0.0 : a1);
        if (k.bSuper) {
            e.ax->SetStRef(Ax::ST_ACT_MOVE2, &mover2);
            const double rows[2][3] = {{s1 - (sm1 - base), v1 - vm, a1}, {s2 - (sm2 - base), v2 - vm, a2}};
            for (int r = 0; r < 2; ++r)
                for (int j = 0; j < 3; ++j)
                    e.ax->SetSt(static_cast<XSHORT>(Ax::ST_S2_T1 + 4 * r + j), rows[r][j]);
        }
        e.ax->SetStL(Ax::ST_BUF, e.ax->Buf() | k.buf);
        ++tick;
    }
    // The axis already moving at v: row 0 (the superimposed part in its own row).
    void Start(double v) const
    {
        e.rig.Moving(0.0, k.bSuper ? vMain : v, 0.0);
        if (k.bSuper)
            e.ax->SetSt(Ax::ST_V2, v - vMain);
    }
    Enabled& e;
    const SourceKind& k;
    double vMain;
    int tick = 1;
    char mover2 = 0;
};

}  // namespace

// The axis takes no row that breaks its system limits or the row rule (McRowRule), whoever
// writes it: a linear axis's position moving further out of the system range, a velocity beyond
// MaxVelocitySystem, an acceleration beyond MaxAccelerationSystem or MaxDecelerationSystem in
// the direction of motion, a velocity change in one tick beyond the larger of the two, a
// velocity change the rows' accelerations do not give on a jerk-limited axis (-712, the row
// rule's velocity part: J T^2 / 4 = 2.5e-3 allowed; not while a coupling drives the axis, see
// McRowRule::CheckAxis), a position change beyond what the rows'
// velocities reach (-711). Such a row stops the axis in ErrorStop with its code;
// the refused tick goes on from the state of the tick before at its velocity, and from there
// the axis brakes with the system deceleration: the commanded values keep the row rule across
// the refusal. The rows just within are taken. Homing is not supervised for the range, but a
// jump is a jump there too. Axis: v 1 / 2 (appl / system), a 1 / 4, d 1 / 2, MaxJerk 100, range
// [-30, 100].
TEST(AxisBlock, RowsBeyondTheSystemLimitsStopTheAxisFromTheirLastState)
{
    const double T = 0.01, v0 = 0.6, D = 2.0;
    const double sNext = v0 * 7 * T;  // where the cruise would be with the row
    const double tolS = 4.0 * T * T / 4.0;  // the row rule's allowance of position: aMax T^2 / 4
    const double tolAxis = tolS + 2.0 * T;  // what the axis lets through: one tick at vSys more
    const struct {
        const char* name;
        double s, v, a;  // the total row (s relative to s0 = 0)
        bool bTaken;     // within the system limits and the row rule
        XLONG code;      // the axis's code after it
        XLONG homeCode;  // the code while homing where it differs (the range is not supervised)
        bool bVelPart = false;  // refused by the row rule's velocity part (not while coupled)
    } rows[] = {
        {"velocity beyond the system limit", sNext, 2.5, 0.0, false, XR_MC_VELOCITY_LIMIT, 0},
        {"velocity 1e9", sNext, 1e9, 0.0, false, XR_MC_VELOCITY_LIMIT, 0},
        {"acceleration beyond the system limit", sNext, v0 + 0.039, 4.04, false, XR_MC_ACCELERATION_LIMIT, 0},
        {"deceleration beyond its system limit", sNext, v0 - 0.021, -2.1, false, XR_MC_ACCELERATION_LIMIT, 0},
        {"velocity step beyond the system acceleration", sNext, v0 + 0.0401, 4.0, false, XR_MC_ACCELERATION_LIMIT, 0},
        {"velocity step beyond it, backwards", sNext, v0 - 0.0401, -2.0, false, XR_MC_ACCELERATION_LIMIT, 0},
        {"velocity step its acceleration does not give", sNext, v0 + 0.01, 0.0, false, XR_MC_ACCELERATION_LIMIT, 0,
         true},
        {"the same step beyond the jerk's allowance", sNext, v0 + 0.0126, 1.0, false, XR_MC_ACCELERATION_LIMIT, 0,
         true},
        {"the step within it", sNext, v0 + 0.0124, 1.0, true, 0, 0},
        {"position beyond MaxPosSystem", 150.0, v0, 0.0, false, XR_MC_POSITION_LIMIT, XR_MC_VELOCITY_LIMIT},
        {"position beyond MinPosSystem", -40.0, v0, 0.0, false, XR_MC_POSITION_LIMIT, XR_MC_VELOCITY_LIMIT},
        {"position jump within the range", 60.0, v0, 0.0, false, XR_MC_VELOCITY_LIMIT, 0},
        {"position beyond the velocities' reach", sNext + tolAxis + tolS, v0, 0.0, false, XR_MC_VELOCITY_LIMIT, 0},
        {"position behind it", sNext - tolAxis - tolS, v0, 0.0, false, XR_MC_VELOCITY_LIMIT, 0},
        {"position within the allowance", sNext + 0.9 * tolS, v0, 0.0, true, 0, 0},
        {"a gap a writer may close in one tick", sNext + 0.9 * tolAxis, v0, 0.0, true, 0, 0},
        {"that gap behind", sNext - 0.9 * tolAxis, v0, 0.0, true, 0, 0},
        {"velocity step at the system acceleration (beyond the application's)", sNext, v0 + 0.04, 4.0, true,
         XR_MC_ACCELERATION_LIMIT, 0},
        {"velocity step within the application acceleration", sNext, v0 + 0.0099, 0.99, true, 0, 0},
        {"deceleration at its system limit (beyond the application's)", sNext, v0 - 0.02, -2.0, true,
         XR_MC_ACCELERATION_LIMIT, 0},
    };
    for (const SourceKind& k : kSourceKinds) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << k.name << ": " << row.name);
            const bool bCoupledTakes = row.bVelPart && k.state == MC_SYNCHRONIZED;
            const XLONG code =
                bCoupledTakes ? XR_OK : (k.state == MC_HOMING && row.homeCode != 0 ? row.homeCode : row.code);
            AxisParams p;
            p.aSys = 4.0;
            p.dSys = D;
            p.jerk = 100.0;  // the commanded values below keep the whole row rule
            p.minPos = -30.0;
            p.swNeg = -20.0;
            Enabled e(p, T);
            const McRowRule rule = e.ax->RowRule(T);
            Source src(e, k, v0 / 2);
            src.Start(v0);
            for (int t = 1; t <= 5; ++t) {
                src.Write(v0 * t * T, v0, 0.0, v0 * (t + 1) * T, v0, 0.0);
                ASSERT_EQ(e.rig.Tick(), XR_OK);
            }
            ASSERT_NEAR(e.rig.Vel(), v0, 1e-12);
            ASSERT_EQ(e.rig.Err(), 0);
            src.Write(v0 * 6 * T, v0, 0.0, row.s, row.v, row.a);
            ASSERT_EQ(e.rig.Tick(), XR_OK);  // the row moves into row 1
            const double lastPos = e.rig.Pos(), lastVel = e.rig.Vel(), lastAcc = e.rig.Acc();
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            EXPECT_EQ(e.rig.Err(), code);
            EXPECT_EQ(XOutLong(e.ax, Ax::OUT_ERROR_ID), code);
            EXPECT_EQ(e.rig.State() == MC_ERRORSTOP, code != 0);
            if (row.bTaken || bCoupledTakes) {
                EXPECT_NEAR(e.rig.Pos(), row.s, 1e-12);
                EXPECT_NEAR(e.rig.Vel(), row.v, 1e-12);
                if (code == 0) {  // (an error stop takes the superimposed acceleration out)
                    EXPECT_NEAR(e.rig.Acc(), row.a, 1e-12);
                }
                continue;
            }
            // The refused tick: the last state a tick further at its velocity.
            EXPECT_NEAR(e.rig.Pos(), lastPos + lastVel * T, 1e-12);
            EXPECT_EQ(e.rig.Vel(), lastVel);
            EXPECT_EQ(e.rig.Acc(), 0.0);
            EXPECT_EQ(e.ax->StRef(Ax::ST_ACT_MOVE2), nullptr);
            McRow prev{lastPos, lastVel, lastAcc};
            const double start = e.rig.Pos();
            int n = 0;
            while (n++ < 1000) {
                const McRow now{e.rig.Pos(), e.rig.Vel(), e.rig.Acc()};
                EXPECT_EQ(rule.Check(prev, now), XR_OK) << "tick " << n << ": " << prev.s << " " << prev.v << " "
                                                        << prev.a << " -> " << now.s << " " << now.v << " " << now.a;
                EXPECT_LE(std::fabs(now.v), std::fabs(prev.v));
                EXPECT_LE(std::fabs(now.v - prev.v), D * T * kMcLimitTol);
                prev = now;
                if (now.v == 0.0)
                    break;
                ASSERT_EQ(e.rig.Tick(), XR_OK);
            }
            EXPECT_NEAR(e.rig.Pos() - start, lastVel * std::fabs(lastVel) / (2.0 * D), 1e-12);
            EXPECT_EQ(e.rig.State(), MC_ERRORSTOP);
            EXPECT_EQ(e.rig.Err(), code);
        }
    }
}

// Seeded rows of every source kind on axes with seeded, asymmetric limits: after a few ticks
// of cruise a row with a position that may jump anywhere, a velocity that may step or pass the
// system limit and any acceleration, or one that agrees with itself, on axes with and without a
// jerk limit. A row that breaks a system limit or the row rule (the rules of the test above,
// written out here apart from the axis's code) stops the axis at the state before it and the
// axis brakes with its system deceleration; any other row is taken as it stands. Both happen
// often.
TEST(AxisBlock, SeededRowsKeepTheSystemLimits)
{
    int refused = 0, taken = 0;
    for (unsigned seed : {11u, 12u, 13u}) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int ep = 0; ep < 80; ++ep) {
            const SourceKind& k = kSourceKinds[gen() % std::size(kSourceKinds)];
            AxisParams p;
            p.vSys = 1.0 + 2.0 * u(gen);
            p.vAppl = p.vSys * (0.5 + 0.5 * u(gen));
            p.aSys = 2.0 + 4.0 * u(gen);
            p.aAppl = p.aSys * (0.3 + 0.7 * u(gen));
            p.dSys = 1.0 + 4.0 * u(gen);
            p.dAppl = p.dSys * (0.3 + 0.7 * u(gen));
            p.minPos = -10.0 - 40.0 * u(gen);
            p.maxPos = 10.0 + 70.0 * u(gen);
            p.swNeg = p.minPos + 1.0;
            p.swPos = p.maxPos - 1.0;
            p.jerk = u(gen) < 0.5 ? 0.0 : 20.0 + 400.0 * u(gen);
            const double T = u(gen) < 0.5 ? 0.01 : 0.004;
            SCOPED_TRACE(testing::Message() << "seed " << seed << " episode " << ep << ", " << k.name << ", J "
                                            << p.jerk);
            Enabled e(p, T);
            const double v0 = (2.0 * u(gen) - 1.0) * 0.9 * p.vAppl;
            Source src(e, k, v0 / 2);
            src.Start(v0);
            for (int t = 1; t <= 3; ++t) {
                src.Write(v0 * t * T, v0, 0.0, v0 * (t + 1) * T, v0, 0.0);
                ASSERT_EQ(e.rig.Tick(), XR_OK);
            }
            const double aMax = std::fmax(p.aSys, p.dSys);
            // A jump anywhere, the cruise's position, or one up to twice the allowance of the
            // position rule (a quarter tick of aMax and a tick at vSys) beyond it either way.
            const double pick = u(gen), side = 2.0 * u(gen) - 1.0;
            double s = pick < 0.3   ? 150.0 * side
                       : pick < 0.6 ? v0 * 5 * T + 2.0 * side * (aMax * T * T / 4.0 + p.vSys * T)
                                    : v0 * 5 * T;
            const double dv = u(gen) < 0.7 ? 2.0 * aMax * T : 3.0 * p.vSys;
            const double v = v0 + dv * (2.0 * u(gen) - 1.0);
            double a = 1.5 * aMax * (2.0 * u(gen) - 1.0);
            if (u(gen) < 0.5) {  // a row that agrees with itself: a gives the step, v the travel
                a = (v - v0) / T;
                s = v0 * 4 * T + (v0 + v) / 2.0 * T;
            }
            src.Write(v0 * 4 * T, v0, 0.0, s, v, a);
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            const double lastPos = e.rig.Pos(), lastVel = e.rig.Vel(), lastAcc = e.rig.Acc();
            ASSERT_EQ(e.rig.Tick(), XR_OK);
            const double tol = kMcEps * (p.maxPos - p.minPos), up = v > 0.0 ? a : -a;
            // The row rule, written out: the velocity change within T times the two rows'
            // accelerations widened by a half tick of MaxJerk each way (J T^2 / 4; jerk-limited
            // axes, not while a coupling drives the axis), the position change within T times
            // their velocities widened by aMax T^2 / 4 and, as the axis lets the smaller gaps
            // through, one tick at the system velocity; both with the axis's tolerances.
            const double epsV = kMcEps * p.vSys;
            auto outside = [](double x, double a0, double a1) {
                return std::fmax(std::fmin(a0, a1) - x, x - std::fmax(a0, a1));
            };
            const bool bVelRule = p.jerk > 0.0 && k.state != MC_SYNCHRONIZED &&
                                  outside(v - lastVel, lastAcc * T, a * T) >
                                      epsV + std::fmin(p.jerk * T * T / 4.0, 2.0 * aMax * T);
            const double sTol = aMax * T * T / 4.0 + epsV * T +
                                1e-12 * std::fmax(1.0, std::fmax(std::fabs(lastPos), std::fabs(s))) + p.vSys * T;
            const bool bPosRule = outside(s - lastPos, lastVel * T, v * T) > sTol;
            const bool bBreaks =
                (k.state != MC_HOMING && ((s > p.maxPos + tol && s > lastPos) || (s < p.minPos - tol && s < lastPos))) ||
                std::fabs(v) > p.vSys * kMcLimitTol || up > p.aSys * kMcLimitTol || -up > p.dSys * kMcLimitTol ||
                std::fabs(v - lastVel) > aMax * T * kMcLimitTol + epsV || bVelRule || bPosRule;
            if (!bBreaks) {
                ++taken;
                EXPECT_NEAR(e.rig.Pos(), s, 1e-9);
                EXPECT_NEAR(e.rig.Vel(), v, 1e-12);
                continue;
            }
            ++refused;
            ASSERT_EQ(e.rig.State(), MC_ERRORSTOP);
            EXPECT_LE(e.rig.Err(), XR_MC_POSITION_LIMIT);
            EXPECT_GE(e.rig.Err(), XR_MC_ACCELERATION_LIMIT);
            EXPECT_NEAR(e.rig.Pos(), lastPos + lastVel * T, 1e-9);
            EXPECT_EQ(e.rig.Vel(), lastVel);
            double vPrev = e.rig.Vel();
            int n = 0;
            while (e.rig.Vel() != 0.0 && n++ < 2000) {
                ASSERT_EQ(e.rig.Tick(), XR_OK);
                ASSERT_LE(std::fabs(e.rig.Vel()), std::fabs(vPrev));
                ASSERT_LE(std::fabs(e.rig.Vel() - vPrev), p.dSys * T * kMcLimitTol);
                vPrev = e.rig.Vel();
            }
            EXPECT_EQ(e.rig.Vel(), 0.0);
        }
    }
    EXPECT_GT(refused, 60);
    EXPECT_GT(taken, 30);
}

// The row rule on its own (McRowRule, T 10 ms, system acceleration 4 and deceleration 2, so
// aMax T = 0.04; with MaxJerk 100 the velocity allowance is J T^2 / 4 = 2.5e-3, without a jerk
// limit the band is the limit itself; the position allowance aMax T^2 / 4 = 1e-4): rows of plans
// sampled at ticks, with breakpoints between them, are kept; a step no acceleration of the two
// rows gives on a jerk-limited axis, or a position the velocities do not reach, is not.
TEST(AxisBlock, RowRuleKnownRows)
{
    const double T = 0.01;
    const McRowRule free = McRowRule::Of(T, 2.0, 4.0, 2.0, 0.0);
    const McRowRule jerk = McRowRule::Of(T, 2.0, 4.0, 2.0, 100.0);
    EXPECT_DOUBLE_EQ(free.TolV(), 2e-6 + 0.08);
    EXPECT_DOUBLE_EQ(jerk.TolV(), 2e-6 + 0.0025);
    EXPECT_DOUBLE_EQ(McRowRule::Of(T, 2.0, 4.0, 2.0, 1e9).TolV(), free.TolV());
    const struct {
        const char* name;
        const McRowRule& rule;
        McRow p, q;
        XLONG code;
    } cases[] = {
        {"at rest", jerk, {1.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, XR_OK},
        {"start with A", jerk, {0.0, 0.0, 0.0}, {0.0002, 0.04, 4.0}, XR_OK},
        {"cruise", jerk, {0.0, 1.0, 0.0}, {0.01, 1.0, 0.0}, XR_OK},
        {"acceleration phase ending between the ticks", jerk, {0.0, 0.5, 2.0}, {0.0051, 0.512, 0.0}, XR_OK},
        {"from A to -D between the ticks", jerk, {0.0, 0.5, 4.0}, {0.005, 0.49, -2.0}, XR_OK},
        {"reversal at constant deceleration", jerk, {0.0, 0.01, -2.0}, {0.0, -0.01, -2.0}, XR_OK},
        {"step with acceleration 0", jerk, {0.0, 1.0, 0.0}, {0.0103, 1.0301, 0.0}, XR_MC_ACCELERATION_LIMIT},
        {"the same without a jerk limit", free, {0.0, 1.0, 0.0}, {0.0103, 1.0301, 0.0}, XR_OK},
        {"jerk peak within the tick", jerk, {0.0, 1.0, 1.0}, {0.01, 1.0124, 1.0}, XR_OK},
        {"beyond the jerk's peak", jerk, {0.0, 1.0, 1.0}, {0.01, 1.0126, 1.0}, XR_MC_ACCELERATION_LIMIT},
        {"step of two ticks' acceleration", jerk, {0.0, 1.0, 1.5}, {0.0101, 1.03, 1.5}, XR_MC_ACCELERATION_LIMIT},
        {"velocity against the acceleration", jerk, {0.0, 1.0, -1.0}, {0.0101, 1.02, -1.0}, XR_MC_ACCELERATION_LIMIT},
        {"position jump", free, {0.0, 0.6, 0.0}, {60.0, 0.6, 0.0}, XR_MC_VELOCITY_LIMIT},
        {"position standing while moving", free, {0.036, 0.6, 0.0}, {0.036, 0.6, 0.0}, XR_MC_VELOCITY_LIMIT},
        {"position within its allowance", free, {0.0, 0.6, 0.0}, {0.006 + 0.9e-4, 0.6, 0.0}, XR_OK},
        {"position beyond it", free, {0.0, 0.6, 0.0}, {0.006 + 1.1e-4, 0.6, 0.0}, XR_MC_VELOCITY_LIMIT},
        {"far from 0", free, {1e6, 1.0, 0.0}, {1e6 + 0.01, 1.0, 0.0}, XR_OK},
        {"not a number is left to the finite check", free, {0.0, 0.0, 0.0}, {std::nan(""), 0.0, 0.0}, XR_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rule.Check(c.p, c.q), c.code) << c.name;
}

// An axis enabled beyond its system range holds there without an error: a standing row (no
// driving block, or one that stands) is no move further out. A row back toward the range is
// taken; one further out is refused with -710.
TEST(AxisBlock, EnabledBeyondTheRangeHoldsThere)
{
    for (const double p0 : {130.0, -140.0}) {
        SCOPED_TRACE(p0);
        AxisRig rig({});
        rig.SetParams(AxisParams());
        ASSERT_EQ(rig.Init(), XR_OK);
        rig.SetIn(Ax::IN_ACT_POS, p0);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Enable();
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Err(), 0);
        EXPECT_EQ(rig.State(), MC_STANDSTILL);
        EXPECT_EQ(rig.Pos(), p0);
        for (int i = 0; i < 5; ++i) {  // a block that holds the axis where it stands
            rig.Drive(0.0, 0.0, 0.0);
            SetRow1(rig.Axis(), 0.0, 0.0, 0.0);
            ASSERT_EQ(rig.Tick(), XR_OK);
        }
        EXPECT_EQ(rig.Err(), 0);
        EXPECT_EQ(rig.Pos(), p0);
        const double in = p0 > 0.0 ? -1.0 : 1.0, T = rig.T(), a = 0.5;
        rig.Drive(in * 2.0 * a * T * T, in * 2.0 * a * T, in * a);  // starting back at a
        SetRow1(rig.Axis(), in * a * T * T / 2.0, in * a * T, in * a);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Err(), 0);
        EXPECT_NEAR(rig.Pos(), p0 + in * a * T * T / 2.0, 1e-12);
        rig.Drive(0.0, -in * a * T, -in * a);  // and out again, to where it stood
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Err(), 0);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Err(), XR_MC_POSITION_LIMIT);
        EXPECT_EQ(rig.State(), MC_ERRORSTOP);
    }
}

// Rows 0.5 % and 1 % beyond MaxVelocitySystem (application and system limits equal), reached by
// rows that agree with themselves, are refused with -711; the row at the limit is taken.
TEST(AxisBlock, RowsJustBeyondMaxVelocitySystemAreRefused)
{
    for (const double f : {1.0, 1.005, 1.01}) {
        SCOPED_TRACE(f);
        AxisParams p;
        p.vSys = p.vAppl = 2.0;
        p.aSys = p.aAppl = 4.0;
        p.dSys = p.dAppl = 4.0;
        Enabled e(p);
        const double T = e.rig.T(), v0 = 0.99 * p.vSys, v = f * p.vSys;
        e.rig.Moving(0.0, v0, 0.0);
        e.rig.Drive(2.0 * v0 * T, v0, 0.0);
        SetRow1(e.ax, v0 * T, v0, 0.0);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        // Row 2 reaches v with the acceleration that gives the step.
        e.rig.Drive(2.0 * v0 * T + (v0 + v) / 2.0 * T, v, (v - v0) / T);
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        ASSERT_EQ(e.rig.Err(), 0);
        const double lastVel = e.rig.Vel();
        ASSERT_EQ(e.rig.Tick(), XR_OK);
        if (f == 1.0) {
            EXPECT_EQ(e.rig.Err(), 0);
            EXPECT_NEAR(e.rig.Vel(), v, 1e-12);
        } else {
            EXPECT_EQ(e.rig.Err(), XR_MC_VELOCITY_LIMIT);
            EXPECT_EQ(e.rig.State(), MC_ERRORSTOP);
            EXPECT_EQ(e.rig.Vel(), lastVel);
        }
    }
}

// One rule for every block that commands an axis: its period may differ from the axis's by 1 %
// of its own, not more (-723). Exactly 1 % passes on either side, in the single-axis blocks as
// in the coupling blocks (the single-axis blocks refused it: 0.01 - 0.0101 rounds above 1e-4).
TEST(AxisBlock, BlockPeriodWithinOnePercentOfTheAxis)
{
    const double nan = std::nan("");
    const struct {
        double a, b, T;
        bool bDiffer;
    } pairs[] = {
        {0.01, 0.010099, 0.01, false}, {0.01, 0.0101, 0.01, false},   {0.01, 0.010101, 0.01, true},
        {0.01, 0.009901, 0.01, false}, {0.01, 0.0099, 0.01, false},   {0.01, 0.009899, 0.01, true},
        {0.004, 0.00404, 0.004, false}, {0.004, 0.00396, 0.004, false}, {0.004, 0.0040401, 0.004, true},
        {0.0101, 0.01, 0.01, false},   {0.0102, 0.01, 0.01, true},     {0.01, nan, 0.01, true},
        {nan, 0.01, 0.01, true},       {0.01, 0.0, 0.01, true},
    };
    for (const auto& c : pairs)
        EXPECT_EQ(McPeriodsDiffer(c.a, c.b, c.T), c.bDiffer) << c.a << " " << c.b << " " << c.T;
    // The blocks at their start, run before the axes (which write their own period every tick).
    const double T = 0.01;
    const struct {
        double sample;
        bool bRefused;
    } samples[] = {{0.010099, false}, {0.0101, false}, {0.010101, true},
                   {0.009901, false}, {0.0099, false}, {0.009899, true}};
    for (const XCHAR* cls : {u"MC_MoveAbsolute", u"MCP_MoveVelocity", u"MC_Halt", u"MC_Home", u"MCP_GearIn",
                             u"MC_GearInPos", u"MC_PhasingAbsolute"}) {
        for (const auto& c : samples) {
            SCOPED_TRACE(testing::Message() << N(cls) << ", axis period " << c.sample);
            CoupleRig rig({{cls, 1}}, true, T);
            rig.Run(1);
            rig.Axis(0)->SetSt(Ax::ST_SAMPLE, c.sample);
            rig.Axis(1)->SetSt(Ax::ST_SAMPLE, c.sample);
            rig.Exec(0, true);
            EXPECT_EQ(rig.Block(0)->Main(), XR_OK);
            EXPECT_EQ(rig.OutLong(0, u"ErrorID") == XR_MC_PERIOD_CONFLICT, c.bRefused) << rig.OutLong(0, u"ErrorID");
        }
    }
}
