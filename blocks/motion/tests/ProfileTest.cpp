// Point-to-point profiles of the move blocks: the known sampling vector, the cyclic direction
// table, the choice between the planners, nothing to move, the error paths, and a re-plan in
// the middle of a move that keeps the commanded trajectory continuous.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AxisRig.h"
#include "axis/McProfile.h"

using namespace motiontest;

namespace {

// A move block's planning state with arrays of 16 breakpoints.
struct Profile : McProfile {
    Profile()
    {
        tSeq = t;
        aSeq = a;
        nSeq = 16;
        V = 1.0;
        A = D = 1.0;
    }
    double t[16] = {}, a[16] = {};
};

// An enabled axis at rest at position p0 (axis parameters of the tests, range given).
struct Axis {
    explicit Axis(double p0 = 0.0, AxisParams par = AxisParams()) : rig({}, 0.01)
    {
        ax = rig.Axis();
        rig.SetParams(par);
        EXPECT_EQ(rig.Init(), XR_OK);
        rig.SetIn(Ax::IN_ACT_POS, p0);
        EXPECT_EQ(rig.Tick(), XR_OK);
        rig.Enable();
    }
    AxisRig rig;
    OM_Axis* ax = nullptr;
    char self = 0;  // stands for the move block in actMove
};

}  // namespace

// Breakpoints (0, 0), (0, 2), (1, 2), (2, 0) evaluated at 1.5 s: the zero-length segment
// contributes nothing, the second advances si to 1 and vi to 2.
TEST(MoveProfile, SamplingKnownVector)
{
    Axis x;
    Profile p;
    const double t[] = {0, 0, 1, 2}, a[] = {0, 2, 2, 0};
    for (int i = 0; i < 4; ++i) {
        p.t[i] = t[i];
        p.a[i] = a[i];
    }
    p.iLast = 3;
    p.iTick = 2;
    x.ax->SetStRef(Ax::ST_ACT_MOVE, &x.self);
    ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 1, 0.5), XR_OK);  // t = 0.5 x (1 + 2)
    EXPECT_EQ(x.ax->St(Ax::ST_S_T1), 2.2083333333333335);
    EXPECT_EQ(x.ax->St(Ax::ST_V_T1), 2.75);
    EXPECT_EQ(x.ax->St(Ax::ST_A_T1), 1.0);
    EXPECT_EQ(x.ax->St(Ax::ST_M_T1), 0.0);
    EXPECT_EQ(p.iAct, 2);
    EXPECT_EQ(p.si, 1.0);
    EXPECT_EQ(p.vi, 2.0);

    // Not the axis's actMove: the state advances, the axis is untouched.
    Profile q = p;
    q.tSeq = q.t;
    q.aSeq = q.a;
    q.iAct = 0;
    q.si = q.vi = 0.0;
    q.iTick = 5;  // t = 3: past the end
    x.ax->SetSt(Ax::ST_S_T2, -7.0);
    ASSERT_EQ(McSampleProfile(&q, x.ax, nullptr, 2, 0.5), XR_OK);
    EXPECT_EQ(q.iAct, 3);
    EXPECT_EQ(x.ax->St(Ax::ST_S_T2), -7.0);
    // After the end (t = 3.5, one and a half seconds past it): the end velocity as it stands,
    // the position moving on with it from the final one.
    ASSERT_EQ(McSampleProfile(&q, x.ax, &x.self, 2, 0.5), XR_OK);
    EXPECT_EQ(x.ax->St(Ax::ST_S_T2), q.si + q.vi * 1.5);
    EXPECT_EQ(x.ax->St(Ax::ST_V_T2), q.vi);
    EXPECT_EQ(x.ax->St(Ax::ST_A_T2), 0.0);

    // A failed plan: nothing advanced, nothing written; no period: -114.
    Profile f;
    f.errCode = XR_MC_INVALID_PARAM;
    f.iLast = 3;
    ASSERT_EQ(McSampleProfile(&f, x.ax, &x.self, 2, 0.5), XR_OK);
    EXPECT_EQ(f.iAct, 0);
    EXPECT_EQ(x.ax->St(Ax::ST_S_T2), q.si + q.vi * 1.5);
    EXPECT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, 0.0), XR_NO_PERIOD);
}

// A residual velocity below the tolerance at the end of a plan is written as exactly 0.
TEST(MoveProfile, ResidualVelocityIsZero)
{
    Axis x;
    Profile p;
    p.t[0] = 0.0;
    p.t[1] = 1.0;
    p.a[0] = p.a[1] = 1e-7;
    p.iLast = 1;
    p.iTick = 200;
    x.ax->SetStRef(Ax::ST_ACT_MOVE, &x.self);
    ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, 0.01), XR_OK);
    EXPECT_EQ(x.ax->St(Ax::ST_V_T2), 0.0);
    EXPECT_EQ(x.ax->St(Ax::ST_S_T2), p.si);
}

// Cyclic axis 0..360 at 350, target 10: each direction, at rest and moving.
TEST(MoveProfile, CyclicDirectionTable)
{
    struct Case {
        XLONG dir;
        double v, target, ps;
    } cases[] = {
        {1, 0, 10, 370}, {2, 0, 10, 370}, {3, 0, 10, 10},  {4, 0, 10, 370},
        {4, -5, 10, 10}, {4, 5, 10, 370}, {1, 0, 720, 720}, {5, 0, 10, 10},
    };
    AxisParams par;
    par.type = 2;
    par.minPos = 0;
    par.maxPos = 360;
    par.swNeg = 10;
    par.swPos = 350;
    par.vSys = par.vAppl = 10;
    par.aSys = par.aAppl = par.dSys = par.dAppl = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dir " << c.dir << " v " << c.v << " target " << c.target);
        Axis x(350.0, par);
        x.ax->SetSt(Ax::ST_V, c.v);
        Profile p;
        p.V = 10;
        p.A = p.D = 10;
        p.dir = c.dir;
        p.ps = c.target;
        ASSERT_EQ(McPlanProfile(&p, x.ax, 0.01), XR_OK);
        EXPECT_EQ(p.ps, c.ps);
        EXPECT_EQ(x.ax->St(Ax::ST_S0), 350.0);  // rebased: the plan starts at 0
        EXPECT_EQ(x.ax->St(Ax::ST_S), 0.0);
    }
}

// No jerk limit anywhere: the trapezoid (steps of acceleration); a jerk limit: the
// jerk-limited plan (no step steeper than J). Both reach the target at rest.
TEST(MoveProfile, PlannerChoiceAndTarget)
{
    for (double J : {0.0, 50.0}) {
        SCOPED_TRACE(J);
        AxisParams par;
        par.jerk = J;
        Axis x(2.0, par);
        Profile p;
        p.J = J;
        p.ps = 5.0;
        ASSERT_EQ(McPlanProfile(&p, x.ax, 0.01), XR_OK);
        ASSERT_EQ(p.errCode, 0);
        bool bStep = false;
        for (int i = 0; i < p.iLast; ++i) {
            const double dt = p.t[i + 1] - p.t[i];
            if (dt == 0.0 && p.a[i + 1] != p.a[i])
                bStep = true;
            else if (dt > 0.0 && J > 0.0) {
                EXPECT_LE(std::fabs(p.a[i + 1] - p.a[i]) / dt, J * 1.000001);
            }
        }
        EXPECT_EQ(bStep, J == 0.0);
        // Sampled to its end: 3 units from where it began (s0 = 2), at rest.
        x.ax->SetStRef(Ax::ST_ACT_MOVE, &x.self);
        p.iTick = 100000;
        ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 0, 0.01), XR_OK);
        EXPECT_NEAR(x.ax->St(Ax::ST_S0) + x.ax->St(Ax::ST_S), 5.0, 1e-6);
        EXPECT_EQ(x.ax->St(Ax::ST_V), 0.0);
    }
}

// Nothing to move gives -1 with the single breakpoint (0, 0); a limit that is not positive
// gives -700 with nothing to sample; no period gives -114 and changes nothing.
TEST(MoveProfile, NothingToMoveAndErrors)
{
    Axis x(4.0);
    Profile p;
    p.ps = 4.0;
    ASSERT_EQ(McPlanProfile(&p, x.ax, 0.01), XR_OK);
    EXPECT_EQ(p.errCode, XR_FALSE);
    EXPECT_EQ(p.iLast, 0);
    EXPECT_EQ(p.t[0], 0.0);
    EXPECT_EQ(p.a[0], 0.0);

    Profile bad;
    bad.A = 0.0;
    bad.ps = 6.0;
    ASSERT_EQ(McPlanProfile(&bad, x.ax, 0.01), XR_OK);
    EXPECT_EQ(bad.errCode, XR_MC_INVALID_PARAM);
    EXPECT_EQ(bad.iLast, 0);
    EXPECT_EQ(bad.iAct, 0);

    x.ax->SetSt(Ax::ST_S, 0.5);
    Profile none;
    none.ps = 6.0;
    EXPECT_EQ(McPlanProfile(&none, x.ax, 0.0), XR_NO_PERIOD);
    EXPECT_EQ(x.ax->St(Ax::ST_S), 0.5);
    EXPECT_EQ(none.errCode, 0);
}

// A move driven tick by tick as a move block after the axis does (plan, rows 1 and 2, then row
// 2 every tick), re-planned half-way with a lower override: the commanded trajectory stays
// within the limits and continuous, and ends at the target at rest.
TEST(MoveProfile, ReplanKeepsTheTrajectoryContinuous)
{
    for (double J : {0.0, 40.0}) {
        SCOPED_TRACE(J);
        AxisParams par;
        par.jerk = J;
        Axis x(0.0, par);
        AxisInvariants inv(x.rig);
        Profile p;
        p.J = J;
        p.ps = 3.0;
        const double T = 0.01;
        x.ax->SetStRef(Ax::ST_ACT_MOVE, &x.self);
        x.ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
        ASSERT_EQ(x.rig.Tick(), XR_OK);
        ASSERT_EQ(McPlanProfile(&p, x.ax, T), XR_OK);
        ASSERT_EQ(p.errCode, 0);
        McSampleProfile(&p, x.ax, &x.self, 1, T);
        McSampleProfile(&p, x.ax, &x.self, 2, T);
        double lastAcc = 0.0;
        for (int k = 0; k < 1000; ++k) {
            ASSERT_EQ(x.rig.Tick(), XR_OK);
            inv.Check();
            if (J > 0.0) {
                EXPECT_LE(std::fabs(x.rig.Acc() - lastAcc), J * T * 1.000001 + 1e-9) << k;
            }
            lastAcc = x.rig.Acc();
            ++p.iTick;
            if (k == 120) {
                x.ax->SetSt(Ax::ST_VMUL, 0.5);  // the override halves the velocity
                ASSERT_EQ(McPlanProfile(&p, x.ax, T), XR_OK);
                ASSERT_EQ(p.errCode, 0) << "re-plan";
                McSampleProfile(&p, x.ax, &x.self, 1, T);
            }
            McSampleProfile(&p, x.ax, &x.self, 2, T);
        }
        EXPECT_NEAR(x.ax->TotalPos(), 3.0, 1e-6);
        EXPECT_EQ(x.rig.Vel(), 0.0);
        EXPECT_EQ(x.rig.Err(), 0);
    }
}

namespace {

// Limits of the velocity-plan examples: acceleration and deceleration 5, velocity up to 10.
AxisParams VelocityParams(double jerk)
{
    AxisParams par;
    par.vSys = par.vAppl = 10.0;
    par.aSys = par.aAppl = par.dSys = par.dAppl = 5.0;
    par.jerk = jerk;
    return par;
}

// The plan of p evaluated at t from its start, integrated afresh over the breakpoints (linear
// acceleration between them), from velocity v0; past the end at the end velocity.
void Integrate(const Profile& p, double v0, double t, double* pos, double* vel)
{
    double s = 0.0, v = v0;
    for (int i = 0; i < p.iLast; ++i) {
        const double d = p.t[i + 1] - p.t[i];
        const double tau = std::fmin(std::fmax(t - p.t[i], 0.0), d);
        const double j = d > 0.0 ? (p.a[i + 1] - p.a[i]) / d : 0.0;
        s += v * tau + p.a[i] / 2.0 * tau * tau + j / 6.0 * tau * tau * tau;
        v += p.a[i] * tau + j / 2.0 * tau * tau;
    }
    s += v * std::fmax(0.0, t - p.t[p.iLast]);
    *pos = s;
    *vel = v;
}

}  // namespace

// Velocity plans from rest to 10 (acceleration 5): the breakpoint lists of the jerk-limited and
// jerk-free planners, and of a jerk override of 0 (planned and read back jerk-free); every
// sample equals the closed-form integration of the list; 10.5 (10) covered after 2.1 s (2 s).
TEST(VelocityProfile, KnownPlansAndTheirSamples)
{
    const struct {
        double jerk, jMul;
        std::vector<double> t, a;
        double tEnd, sEnd;
    } cases[] = {
        {50.0, 1.0, {0.0, 0.1, 2.0, 2.1}, {0.0, 5.0, 5.0, 0.0}, 2.1, 10.5},
        {0.0, 1.0, {0.0, 2.0, 2.0}, {5.0, 5.0, 0.0}, 2.0, 10.0},
        {50.0, 0.0, {0.0, 2.0, 2.0}, {5.0, 5.0, 0.0}, 2.0, 10.0},
    };
    const double T = 0.01;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "jerk " << c.jerk << " jMul " << c.jMul);
        Axis x(0.0, VelocityParams(c.jerk));
        x.ax->SetSt(Ax::ST_JMUL, c.jMul);
        x.ax->SetSt(Ax::ST_VF, 10.0);
        x.ax->SetStRef(Ax::ST_ACT_MOVE, &x.self);
        Profile p;
        p.V = 10.0;
        p.A = p.D = 5.0;
        p.J = c.jerk;
        ASSERT_EQ(McPlanVelocity(&p, x.ax, T), XR_OK);
        ASSERT_EQ(p.errCode, XR_OK);
        ASSERT_EQ(p.iLast + 1, static_cast<XLONG>(c.t.size()));
        for (size_t i = 0; i < c.t.size(); ++i) {
            EXPECT_NEAR(p.t[i], c.t[i], 1e-12) << i;
            EXPECT_NEAR(p.a[i], c.a[i], 1e-12) << i;
        }
        const Profile plan = p;
        for (XLONG k = 1; k <= 300; ++k) {
            p.iTick = k - 1;
            ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 1, T), XR_OK);
            double s, v;
            Integrate(plan, 0.0, k * T, &s, &v);
            ASSERT_NEAR(x.ax->St(Ax::ST_S_T1), s, 1e-9) << k;
            ASSERT_NEAR(x.ax->St(Ax::ST_V_T1), v, 1e-9) << k;
        }
        double s, v;
        Integrate(plan, 0.0, c.tEnd, &s, &v);
        EXPECT_NEAR(s, c.sEnd, 1e-9);
        EXPECT_NEAR(v, 10.0, 1e-12);
        EXPECT_EQ(x.ax->St(Ax::ST_A_T1), 0.0);  // held at velocity
    }
}

// Already at the commanded velocity: one breakpoint jerk-free (no failure), two at time 0 with a
// jerk limit; the first sample is past the plan and holds the velocity. A plan that needs more
// breakpoints than the arrays hold is refused with -700.
TEST(VelocityProfile, NothingToChangeAndNoRoom)
{
    for (double jerk : {0.0, 50.0}) {
        SCOPED_TRACE(jerk);
        Axis x(0.0, VelocityParams(jerk));
        x.ax->SetStRef(Ax::ST_ACT_MOVE, &x.self);
        x.ax->SetSt(Ax::ST_V, 3.0);
        x.ax->SetSt(Ax::ST_VF, 3.0);
        Profile p;
        p.V = 10.0;
        p.A = p.D = 5.0;
        p.J = jerk;
        ASSERT_EQ(McPlanVelocity(&p, x.ax, 0.01), XR_OK);
        EXPECT_EQ(p.errCode, XR_OK);
        EXPECT_EQ(p.iLast, jerk > 0.0 ? 1 : 0);
        EXPECT_EQ(p.t[p.iLast], 0.0);
        ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 1, 0.01), XR_OK);
        EXPECT_NEAR(x.ax->St(Ax::ST_S_T1), 0.03, 1e-15);
        EXPECT_EQ(x.ax->St(Ax::ST_V_T1), 3.0);

        Profile q;
        q.nSeq = 2;
        q.V = 10.0;
        q.A = q.D = 5.0;
        q.J = jerk;
        x.ax->SetSt(Ax::ST_VF, -3.0);
        ASSERT_EQ(McPlanVelocity(&q, x.ax, 0.01), XR_OK);
        EXPECT_EQ(q.errCode, XR_MC_INVALID_PARAM);
        EXPECT_EQ(q.iLast, 0);
        EXPECT_EQ(McPlanVelocity(&q, x.ax, 0.0), XR_NO_PERIOD);
    }
}

// The tick count of a plan is an unsigned 32-bit count: past 2^31 ticks the sample time goes on
// growing (a velocity held for ever keeps its position moving).
TEST(VelocityProfile, TickCountWrapsUnsigned)
{
    Axis x(0.0, VelocityParams(0.0));
    x.ax->SetStRef(Ax::ST_ACT_MOVE, &x.self);
    x.ax->SetSt(Ax::ST_V, 2.0);
    x.ax->SetSt(Ax::ST_VF, 2.0);
    Profile p;
    p.V = 10.0;
    p.A = p.D = 5.0;
    ASSERT_EQ(McPlanVelocity(&p, x.ax, 0.001), XR_OK);
    p.iTick = INT32_MAX;
    ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 1, 0.001), XR_OK);
    EXPECT_NEAR(x.ax->St(Ax::ST_S_T1), 2.0 * 0.001 * 2147483648.0, 1e-3);
}

// Superimposed plans of the second trajectory, Distance 10 from rest with velocity,
// acceleration and deceleration 5 (period 1 ms): the trapezoid and the jerk-limited breakpoint
// lists, the second trajectory two ticks ahead of tick 1000 (2.51 at velocity 5 without jerk
// limit) and at rest at 10 after the plan; the main rows untouched.
TEST(SuperimposedProfile, KnownPlans)
{
    const struct {
        double jerk;
        std::vector<double> t, a;
        double s1002;
    } cases[] = {
        {0.0, {0, 1, 1, 2, 2, 3, 3}, {5, 5, 0, 0, -5, -5, 0}, 2.51},
        {50.0, {0, 0.1, 1.0, 1.1, 2.0, 2.1, 3.0, 3.1}, {0, 5, 5, 0, 0, -5, -5, 0}, 0.0},
    };
    const double T = 0.001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jerk);
        AxisParams par = VelocityParams(c.jerk);
        Axis x(0.0, par);
        x.ax->SetStRef(Ax::ST_ACT_MOVE2, &x.self);
        x.ax->SetStL(Ax::ST_BUF, x.ax->Buf() | MCB_SUPERIMPOSED);
        Profile p;
        p.bSecond = p.bStrictOverride = true;
        p.V = p.A = p.D = 5.0;
        p.J = c.jerk;
        p.ps = 10.0;
        p.dir = 1;
        ASSERT_EQ(McPlanProfile(&p, x.ax, T), XR_OK);
        ASSERT_EQ(p.errCode, XR_OK);
        ASSERT_EQ(p.iLast + 1, static_cast<XLONG>(c.t.size()));
        for (size_t i = 0; i < c.t.size(); ++i) {
            EXPECT_NEAR(p.t[i], c.t[i], 1e-9) << i;
            EXPECT_NEAR(p.a[i], c.a[i], 1e-9) << i;
        }
        const Profile plan = p;
        for (XLONG k = 0; k <= 3200; ++k) {
            p.iTick = k;
            ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, T), XR_OK);
            double s, v;
            Integrate(plan, 0.0, (k + 2) * T, &s, &v);
            ASSERT_NEAR(x.ax->St(Ax::ST_S2_T2), s, 1e-9) << k;
            if (k == 1000 && c.s1002 > 0.0) {
                EXPECT_NEAR(x.ax->St(Ax::ST_S2_T2), c.s1002, 1e-12);
                EXPECT_NEAR(x.ax->St(Ax::ST_V2_T2), 5.0, 1e-12);
            }
        }
        EXPECT_NEAR(x.ax->St(Ax::ST_S2_T2), 10.0, 1e-9);
        EXPECT_EQ(x.ax->St(Ax::ST_V2_T2), 0.0);
        EXPECT_EQ(x.ax->St(Ax::ST_S_T2), 0.0);  // the main rows are not the plan's
    }
}

// A second superimposed command while one runs (s0 3, s 2, s2 1.5, target 10): the plan covers
// 3.5, the covered offset is taken into s0 (4.5) and s2 restarts at 0. An acceleration override
// of 0 is refused (-700), nothing planned.
TEST(SuperimposedProfile, SecondCommandAndZeroOverride)
{
    Axis x(0.0, VelocityParams(0.0));
    x.ax->SetStRef(Ax::ST_ACT_MOVE2, &x.self);
    x.ax->SetStL(Ax::ST_BUF, x.ax->Buf() | MCB_SUPERIMPOSED);
    x.ax->SetSt(Ax::ST_S0, 3.0);
    x.ax->SetSt(Ax::ST_S, 2.0);
    x.ax->SetSt(Ax::ST_S2, 1.5);
    Profile p;
    p.bSecond = p.bStrictOverride = true;
    p.V = p.A = p.D = 5.0;
    p.ps = 10.0;
    ASSERT_EQ(McPlanProfile(&p, x.ax, 0.001), XR_OK);
    EXPECT_EQ(p.errCode, XR_OK);
    EXPECT_EQ(x.ax->St(Ax::ST_S0), 4.5);
    EXPECT_EQ(x.ax->St(Ax::ST_S2), 0.0);
    EXPECT_EQ(x.ax->St(Ax::ST_S), 2.0);
    double s, v;
    Integrate(p, 0.0, 100.0, &s, &v);
    EXPECT_NEAR(s, 3.5, 1e-9);

    x.ax->SetSt(Ax::ST_AMUL, 0.0);
    Profile q = Profile();
    q.bSecond = q.bStrictOverride = true;
    q.V = q.A = q.D = 5.0;
    q.ps = 20.0;
    ASSERT_EQ(McPlanProfile(&q, x.ax, 0.001), XR_OK);
    EXPECT_EQ(q.errCode, XR_MC_INVALID_PARAM);
    EXPECT_EQ(q.iLast, 0);
}

// Cyclic axis 0..360 at 350, target 10: Positive moves +20 (ps 370), Negative -340.
TEST(SuperimposedProfile, CyclicTarget)
{
    AxisParams par = VelocityParams(0.0);
    par.type = 2;
    par.minPos = 0;
    par.maxPos = 360;
    par.swNeg = 0;
    par.swPos = 360;
    for (const auto& [dir, ps] : {std::pair{1, 370.0}, std::pair{3, 10.0}}) {
        SCOPED_TRACE(dir);
        Axis x(350.0, par);
        x.ax->SetStRef(Ax::ST_ACT_MOVE2, &x.self);
        Profile p;
        p.bSecond = true;
        p.V = p.A = p.D = 5.0;
        p.ps = 10.0;
        p.dir = dir;
        ASSERT_EQ(McPlanProfile(&p, x.ax, 0.001), XR_OK);
        EXPECT_EQ(p.errCode, XR_OK);
        EXPECT_EQ(p.ps, ps);
        double s, v;
        Integrate(p, 0.0, 1000.0, &s, &v);
        EXPECT_NEAR(s, ps - 350.0, 1e-9);
    }
}
