// The torque-control profile step: the torque ramp as a table of known answers (rising, falling,
// negative direction, the ramp running out, a target changed after it), the kinematic step as a
// table of analytic results (torque error to acceleration, its bounds, the exact integration up
// to a velocity bound crossed inside the tick, the jerk gate), and its form on an axis.
#include <gtest/gtest.h>

#include <cmath>

#include "AxisRig.h"
#include "axis/McTorqueProfile.h"

using namespace motiontest;

namespace {

constexpr double kT = 0.01;

McTorqueCmd Cmd(XLONG d, double M, double R = 5.0)
{
    McTorqueCmd c;
    c.d = d;
    c.M = M;
    c.R = R;
    c.V = 1.0;
    c.A = 10.0;
    c.D = 2.0;
    c.kma = 1.0;
    return c;
}

}  // namespace

TEST(TorqueProfile, Ramp)
{
    struct Case {
        const char* what;
        XLONG d;
        double M, xmi;
        XLONG t0;
        int k;
        double m, xmiAfter;
    } cases[] = {
        {"first tick, one ahead", 1, 10.0, 0.0, 0, 1, 0.05, 0.0},
        {"first tick, two ahead", 1, 10.0, 0.0, 0, 2, 0.10, 0.0},
        {"halfway", 1, 10.0, 0.0, 100, 1, 5.05, 0.0},
        {"ramp run out at t = 2 s", 1, 10.0, 0.0, 200, 1, 10.0, 10.0},
        {"run out, stays", 1, 10.0, 10.0, 500, 2, 10.0, 10.0},
        {"negative direction", 3, 10.0, 0.0, 0, 1, -0.05, 0.0},
        {"negative direction, any value but 1", 0, 10.0, 0.0, 0, 2, -0.10, 0.0},
        {"negative direction settles at -M", 3, 10.0, 0.0, 200, 1, -10.0, -10.0},
        {"start above the target ramps down", 1, 10.0, 12.0, 0, 1, 11.95, 12.0},
        {"ramps down later", 1, 10.0, 12.0, 20, 2, 10.9, 12.0},
        {"down ramp run out", 1, 10.0, 12.0, 41, 1, 10.0, 10.0},
        {"last step of the ramp reaches the target", 1, 10.0, 12.0, 39, 2, 10.0, 12.0},
        {"target changed after the ramp: reached at once", 1, 4.0, 10.0, 300, 1, 4.0, 4.0},
        {"target changed within the ramp time: ramped from xmi", 1, 4.0, 10.0, 100, 1, 4.95, 10.0},
    };
    for (const Case& c : cases) {
        double xmi = c.xmi;
        EXPECT_NEAR(McTorqueRampAt(Cmd(c.d, c.M), &xmi, c.t0, c.k, kT), c.m, 1e-12) << c.what;
        EXPECT_EQ(xmi, c.xmiAfter) << c.what;
    }
}

TEST(TorqueProfile, Step)
{
    // Ramp run out (xmi = +-M) unless said otherwise; kma 1, V 1, A 10, D 2, T 0.01.
    struct Case {
        const char* what;
        XLONG d;
        double M, mAct, J;
        McSva x;
        McSva want;
    } cases[] = {
        {"torque error accelerates", 1, 0.5, 0.0, 0.0, {0.0, 0.0, 0.0}, {0.000025, 0.005, 0.5}},
        {"acceleration held to A", 1, 30.0, 0.0, 0.0, {0.0, 0.0, 0.0}, {0.0005, 0.1, 10.0}},
        {"error adds to the present acceleration", 1, 1.0, 0.5, 0.0, {0.0, 0.0, 0.25}, {0.0000375, 0.0075, 0.75}},
        {"excess torque brakes at most with D", 1, 10.0, 100.0, 0.0, {1.0, 0.5, 0.0}, {1.0 + 0.0049, 0.48, -2.0}},
        {"braking stops exactly at 0, never reverses", 1, 10.0, 100.0, 0.0, {0.0, 0.01, 0.0}, {0.000025, 0.0, 0.0}},
        {"crosses V inside the tick", 1, 10.0, 0.0, 0.0, {0.0, 0.95, 0.0}, {0.009875, 1.0, 0.0}},
        {"above V brakes with D back onto V", 1, 10.0, 0.0, 0.0, {0.0, 1.005, 0.0}, {0.01000625, 1.0, 0.0}},
        {"at V stays at V", 1, 10.0, 0.0, 0.0, {0.0, 1.0, 0.0}, {0.01, 1.0, 0.0}},
        {"negative: crosses -V inside the tick", 3, 10.0, 0.0, 0.0, {0.0, -0.95, 0.0}, {-0.009875, -1.0, 0.0}},
        {"negative: acceleration held to -A", 3, 30.0, 0.0, 0.0, {0.0, 0.0, 0.0}, {-0.0005, -0.1, -10.0}},
        {"negative: excess torque brakes with D to 0", 3, 10.0, -100.0, 0.0, {0.0, -0.01, 0.0}, {-0.000025, 0.0, 0.0}},
        {"jerk below the gate integrates", 1, 0.5, 0.0, 0.09, {0.0, 0.0, 0.0}, {0.000025, 0.005, 0.5}},
        {"jerk at the gate holds v and a at rest", 1, 0.5, 0.0, 0.1, {2.0, 0.0, 0.0}, {2.0, 0.0, 0.0}},
        {"jerk gate on a moving axis moves on with v", 1, 0.5, 0.0, 5.0, {2.0, 0.5, 0.3}, {2.005, 0.5, 0.3}},
    };
    for (const Case& c : cases) {
        McTorqueCmd cmd = Cmd(c.d, c.M);
        cmd.J = c.J;
        double xmi = c.d == 1 ? c.M : -c.M;
        const McTorqueState r = McTorqueStep(cmd, &xmi, c.x, c.mAct, 1000.0, 7, 1, kT);  // gate 0.1
        EXPECT_NEAR(r.s, c.want.s, 1e-12) << c.what;
        EXPECT_NEAR(r.v, c.want.v, 1e-12) << c.what;
        EXPECT_NEAR(r.a, c.want.a, 1e-12) << c.what;
        EXPECT_EQ(r.m, xmi) << c.what;
    }
}

// The crossing puts v exactly on the bound with a = 0, in both directions, over a run of ticks.
TEST(TorqueProfile, RunReachesTheVelocityBoundExactly)
{
    for (XLONG d : {1, 3}) {
        const McTorqueCmd c = Cmd(d, 10.0, 5.0);
        double xmi = 0.0;
        McSva x{0.0, 0.0, 0.0};
        double sPrev = 0.0;
        for (XLONG t0 = 0; t0 < 400; ++t0) {
            const McTorqueState r = McTorqueStep(c, &xmi, x, 0.0, 100.0, t0, 1, kT);
            EXPECT_LE(std::fabs(r.v), c.V) << d << " " << t0;
            EXPECT_GE((r.s - sPrev) * (d == 1 ? 1.0 : -1.0), 0.0) << d << " " << t0;
            sPrev = r.s;
            x = McSva{r.s, r.v, r.a};
        }
        EXPECT_EQ(x.v, d == 1 ? 1.0 : -1.0);
        EXPECT_EQ(x.a, 0.0);
        EXPECT_EQ(xmi, d == 1 ? 10.0 : -10.0);
    }
}

TEST(TorqueProfile, OnTheAxis)
{
    AxisRig rig({});
    rig.SetParams(AxisParams{});  // MaxAccelerationSystem 4: gate 4e-4 at T 0.01
    ASSERT_EQ(rig.Init(), XR_OK);
    OM_Axis* ax = rig.Axis();
    rig.SetIn(Ax::IN_ACT_TRQ, 0.5);
    ax->SetStL(Ax::ST_T0, 0);
    ax->SetSt(Ax::ST_S, 1.0);
    ax->SetSt(Ax::ST_V, 0.0);
    ax->SetSt(Ax::ST_A, 0.0);
    for (XSHORT i = Ax::ST_S_T1; i <= Ax::ST_M_T2; ++i)
        ax->SetSt(i, -7.0);
    McTorqueCmd c = Cmd(1, 10.0);
    double xmi = 0.0;
    EXPECT_EQ(McTorqueSampleProfile(c, &xmi, ax, 0, kT), 1);
    EXPECT_EQ(McTorqueSampleProfile(c, &xmi, ax, 3, kT), 1);
    EXPECT_EQ(McTorqueSampleProfile(c, &xmi, ax, 1, 0.0), XR_NO_PERIOD);
    EXPECT_EQ(ax->St(Ax::ST_S_T1), -7.0);
    EXPECT_EQ(ax->St(Ax::ST_M_T2), -7.0);

    // m_t1 0.05 against a measured 0.5: the error brakes, which at rest in the positive direction
    // keeps the axis at rest with acceleration 0; m_t2 0.10 likewise, from row 1.
    ASSERT_EQ(McTorqueSampleProfile(c, &xmi, ax, 1, kT), XR_OK);
    ASSERT_EQ(McTorqueSampleProfile(c, &xmi, ax, 2, kT), XR_OK);
    EXPECT_NEAR(ax->St(Ax::ST_M_T1), 0.05, 1e-12);
    EXPECT_NEAR(ax->St(Ax::ST_M_T2), 0.10, 1e-12);
    EXPECT_EQ(ax->St(Ax::ST_S_T1), 1.0);
    EXPECT_EQ(ax->St(Ax::ST_V_T2), 0.0);
    EXPECT_EQ(ax->St(Ax::ST_A_T2), 0.0);

    // A torque deficit accelerates: row 2 starts from row 1.
    rig.SetIn(Ax::IN_ACT_TRQ, 0.0);
    ax->SetSt(Ax::ST_A, 0.0);
    ax->SetStL(Ax::ST_T0, 300);  // ramp run out: m = 10, ahat = 10 = A
    ASSERT_EQ(McTorqueSampleProfile(c, &xmi, ax, 1, kT), XR_OK);
    EXPECT_EQ(xmi, 10.0);
    EXPECT_NEAR(ax->St(Ax::ST_V_T1), 0.1, 1e-12);
    EXPECT_NEAR(ax->St(Ax::ST_S_T1), 1.0005, 1e-12);
    ASSERT_EQ(McTorqueSampleProfile(c, &xmi, ax, 2, kT), XR_OK);
    EXPECT_NEAR(ax->St(Ax::ST_V_T2), 0.2, 1e-12);  // a_t1 10 + error 10, held to A
    EXPECT_NEAR(ax->St(Ax::ST_S_T2), 1.0005 + 0.0015, 1e-12);
    EXPECT_EQ(ax->St(Ax::ST_M_T2), 10.0);
}
