// The phase-shift profile on an axis's second trajectory: the trapezoid against its closed
// form, the jerk-limited plan's end and bounds, nothing to move, the mirrored shift, a stop of
// the offset under a velocity override of 0, a refused plan, and a re-plan from the sampled
// state; in every case the primary trajectory, s0 and the primary limits stay as they were.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "AxisRig.h"
#include "axis/McPhaseShift.h"

using namespace motiontest;

namespace {

constexpr double kT = 0.01;

// A phasing block's plan (16 breakpoints, limits V = A = D = 1) holding the axis's actMove2.
struct Phase : McProfile {
    Phase()
    {
        tSeq = t;
        aSeq = a;
        nSeq = 16;
        V = A = D = 1.0;
    }
    double t[16] = {}, a[16] = {};
};

// An enabled axis at 3 with primary rows that the plan must not touch.
struct PhaseAxis {
    explicit PhaseAxis(double jerk = 0.0) : rig({}, kT)
    {
        AxisParams par;
        par.jerk = jerk;
        rig.SetParams(par);
        EXPECT_EQ(rig.Init(), XR_OK);
        rig.SetIn(Ax::IN_ACT_POS, 3.0);
        EXPECT_EQ(rig.Tick(), XR_OK);
        rig.Enable();
        ax = rig.Axis();
        for (XSHORT i = Ax::ST_S; i <= Ax::ST_JM; ++i)
            if (i != Ax::ST_S0)
                ax->SetSt(i, 0.25 * i);
        ax->SetStRef(Ax::ST_ACT_MOVE2, &self);
        for (XSHORT i = 0; i < 50; ++i)
            before[i] = i >= Ax::ST_S2 && i <= Ax::ST_M2_T2 ? 0.0 : ax->St(i);
    }
    // The primary trajectory, s0 and the limits vm .. jm as at the start.
    void ExpectPrimaryKept() const
    {
        for (XSHORT i = Ax::ST_S; i <= Ax::ST_JM; ++i)
            EXPECT_EQ(ax->St(i), before[i]) << "state " << i;
    }
    AxisRig rig;
    OM_Axis* ax = nullptr;
    char self = 0;  // the phasing block in actMove2
    double before[50] = {};
};

// The offset's second row k after a sample.
McSva Row(const OM_Axis* ax, int k)
{
    const auto b = static_cast<XSHORT>(Ax::ST_S2 + 4 * k);
    return McSva{ax->St(b), ax->St(static_cast<XSHORT>(b + 1)), ax->St(static_cast<XSHORT>(b + 2))};
}

}  // namespace

// From offset s2 to ps with V = A = D = 1 and no jerk limit: closed form of the trapezoid
// (a triangle for |d| <= 1), sampled two ticks ahead every tick.
TEST(PhaseProfile, TrapezoidMatchesClosedForm)
{
    struct Case {
        double s2, ps;
    } cases[] = {{0.0, 1.0}, {0.0, -1.0}, {2.0, -1.0}, {-0.5, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s2 << " -> " << c.ps);
        PhaseAxis x;
        for (XSHORT i : {Ax::ST_S2, Ax::ST_S2_T1})  // the offset at rest there
            x.ax->SetSt(i, c.s2);
        Phase p;
        p.ps = c.ps;
        ASSERT_EQ(McPlanPhase(&p, x.ax, kT), XR_OK);
        ASSERT_EQ(p.errCode, XR_OK);
        const double d = std::fabs(c.ps - c.s2), sg = c.ps > c.s2 ? 1.0 : -1.0;
        // Triangle up to d = 1, else 1 s up, (d - 1) s at 1, 1 s down.
        const double t1 = std::fmin(1.0, std::sqrt(d)), t2 = t1 + std::fmax(0.0, d - 1.0), tEnd = t2 + t1;
        auto at = [&](double t) {
            double s, v;
            if (t <= t1) {
                s = t * t / 2.0;
                v = t;
            } else if (t <= t2) {
                s = t1 * t1 / 2.0 + t1 * (t - t1);
                v = t1;
            } else if (t <= tEnd) {
                s = d - (tEnd - t) * (tEnd - t) / 2.0;
                v = tEnd - t;
            } else {
                s = d;
                v = 0.0;
            }
            return McSva{c.s2 + sg * s, sg * v, 0.0};
        };
        // The plan starts at row 1: row 2 is a tick into it.
        EXPECT_EQ(p.t[0], kT);
        ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 1, kT), XR_OK);
        EXPECT_NEAR(Row(x.ax, 1).s, at(0.0).s, 1e-12);
        for (int n = 0; n < 401; ++n) {
            ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, kT), XR_OK);
            const McSva r = Row(x.ax, 2), e = at((n + 1) * kT);
            ASSERT_NEAR(r.s, e.s, 1e-12) << "tick " << n;
            ASSERT_NEAR(r.v, e.v, 1e-12) << "tick " << n;
            ++p.iTick;
        }
        EXPECT_NEAR(Row(x.ax, 2).s, c.ps, 1e-12);
        EXPECT_EQ(Row(x.ax, 2).a, 0.0);
        x.ExpectPrimaryKept();
    }
}

// With a jerk limit the plan starts from the offset's acceleration and ends at ps at rest,
// its breakpoints within the limits.
TEST(PhaseProfile, JerkLimitedPlanEndsAtRest)
{
    PhaseAxis x(20.0);
    x.ax->SetSt(Ax::ST_V2_T1, 0.3);
    x.ax->SetSt(Ax::ST_A2_T1, -0.5);
    Phase p;
    p.J = 10.0;
    p.ps = -2.0;
    ASSERT_EQ(McPlanPhase(&p, x.ax, kT), XR_OK);
    ASSERT_GE(p.errCode, -1);
    ASSERT_GT(p.iLast, 2);
    EXPECT_EQ(p.a[0], -0.5);
    for (int i = 0; i < p.iLast; ++i) {
        const double dt = p.t[i + 1] - p.t[i];
        ASSERT_GE(dt, 0.0);
        EXPECT_LE(std::fabs(p.a[i + 1]), 1.0 * kMcLimitTol);
        if (dt > 0.0) {
            EXPECT_LE(std::fabs(p.a[i + 1] - p.a[i]) / dt, 10.0 * kMcLimitTol);
        }
    }
    p.iTick = static_cast<XLONG>(p.t[p.iLast] / kT) + 5;
    ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, kT), XR_OK);
    EXPECT_NEAR(Row(x.ax, 2).s, -2.0, 1e-9);
    EXPECT_NEAR(Row(x.ax, 2).v, 0.0, 1e-9);
    EXPECT_NEAR(Row(x.ax, 2).a, 0.0, 1e-9);
    x.ExpectPrimaryKept();
}

// A plan whose first segment has no length (the planner may open a list with two breakpoints
// at time 0; the phase plan's start is row 1): sampled at row 1, on that segment's start, the
// jerk was 0 / 0 and the offset's rows NaN (a combination's shift planned again 4e-9 short of
// its target, moving at 1.9e-5, T 2 ms). Row 1 is the start state, row 2 a tick into the plan.
TEST(PhaseProfile, FirstSegmentOfNoLengthSampledAtItsStart)
{
    PhaseAxis x(20.0);
    Phase p;
    p.bSecond = true;
    p.si = -0.25;
    p.vi = 0.5;
    const double a0 = -0.8, d = 0.00065;  // the ramp of a0 to 0 after the empty segment
    const double t[] = {kT, kT, kT + d}, a[] = {a0, a0, 0.0};
    for (int i = 0; i < 3; ++i)
        p.t[i] = t[i], p.a[i] = a[i];
    p.iLast = 2;
    ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 1, kT), XR_OK);
    EXPECT_EQ(Row(x.ax, 1).s, -0.25);
    EXPECT_EQ(Row(x.ax, 1).v, 0.5);
    EXPECT_EQ(Row(x.ax, 1).a, a0);
    ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, kT), XR_OK);
    const double vEnd = 0.5 + a0 * d / 2.0, sEnd = -0.25 + 0.5 * d + a0 * d * d / 3.0;
    EXPECT_NEAR(Row(x.ax, 2).s, sEnd + vEnd * (kT - d), 1e-15);
    EXPECT_NEAR(Row(x.ax, 2).v, vEnd, 1e-15);
    EXPECT_EQ(Row(x.ax, 2).a, 0.0);
    x.ExpectPrimaryKept();
}

// Nothing to move, a stop under vMul 0, a refused plan (aMul 0) and no period.
TEST(PhaseProfile, EdgePlans)
{
    {
        SCOPED_TRACE("nothing to move");
        PhaseAxis x;
        for (XSHORT i : {Ax::ST_S2, Ax::ST_S2_T1, Ax::ST_S2_T2})
            x.ax->SetSt(i, 0.5);
        Phase p;
        p.ps = 0.5;
        ASSERT_EQ(McPlanPhase(&p, x.ax, kT), XR_OK);
        EXPECT_EQ(p.errCode, -1);
        EXPECT_EQ(p.iLast, 0);
        EXPECT_EQ(p.t[0], 0.0);
        EXPECT_EQ(p.a[0], 0.0);
        ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, kT), XR_OK);
        EXPECT_EQ(Row(x.ax, 2).s, 0.5);
        EXPECT_EQ(Row(x.ax, 2).v, 0.0);
        EXPECT_EQ(Row(x.ax, 2).a, 0.0);
    }
    {
        SCOPED_TRACE("velocity override 0: the offset only stops");
        PhaseAxis x;
        x.ax->SetSt(Ax::ST_V2_T1, 0.5);
        x.ax->SetSt(Ax::ST_VMUL, 0.0);
        Phase p;
        p.ps = 5.0;
        ASSERT_EQ(McPlanPhase(&p, x.ax, kT), XR_OK);
        EXPECT_EQ(p.errCode, -1);
        EXPECT_EQ(p.t[p.iLast], DBL_MAX);
        for (int n = 0; n < 200; ++n, ++p.iTick)
            ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, kT), XR_OK);
        EXPECT_LT(p.iAct, p.iLast);
        EXPECT_EQ(Row(x.ax, 2).v, 0.0);
        EXPECT_NEAR(Row(x.ax, 2).s, 0.125, 1e-12);  // v^2 / (2 D)
        x.ExpectPrimaryKept();
    }
    {
        SCOPED_TRACE("acceleration override 0: refused, nothing sampled");
        PhaseAxis x;
        x.ax->SetSt(Ax::ST_AMUL, 0.0);
        x.ax->SetSt(Ax::ST_S2_T2, 7.0);
        Phase p;
        p.ps = 1.0;
        p.iLast = 3;
        ASSERT_EQ(McPlanPhase(&p, x.ax, kT), XR_OK);
        EXPECT_LE(p.errCode, -100);
        EXPECT_EQ(p.iAct, 0);
        EXPECT_EQ(p.iLast, 0);
        ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, kT), XR_OK);
        EXPECT_EQ(x.ax->St(Ax::ST_S2_T2), 7.0);
        x.ExpectPrimaryKept();
    }
    PhaseAxis x;
    Phase p;
    p.ps = 1.0;
    p.iTick = 9;
    EXPECT_EQ(McPlanPhase(&p, x.ax, 0.0), XR_NO_PERIOD);
    EXPECT_EQ(p.iTick, 9);
}

// Planned again from the offset's state in the middle of a shift (as after an override
// change): the plan restarts at iTick 0 from row 1 (s2_t1, v2_t1, a2_t1) and goes on where the
// first left off.
TEST(PhaseProfile, ReplanFromSampledState)
{
    for (double jerk : {0.0, 20.0}) {
        SCOPED_TRACE(testing::Message() << "jerk " << jerk);
        PhaseAxis x(jerk);
        Phase p, q;
        p.J = q.J = jerk / 2.0;
        p.ps = q.ps = 1.5;
        ASSERT_EQ(McPlanPhase(&p, x.ax, kT), XR_OK);
        ASSERT_EQ(McPlanPhase(&q, x.ax, kT), XR_OK);
        // Run p 70 ticks; the axis's row 1 at that tick is row 2 of the tick before.
        McSva cur{};
        for (int n = 0; n < 70; ++n, ++p.iTick) {
            ASSERT_EQ(McSampleProfile(&p, x.ax, &x.self, 2, kT), XR_OK);
            if (n == 68)
                cur = Row(x.ax, 2);
        }
        x.ax->SetSt(Ax::ST_S2_T1, cur.s);
        x.ax->SetSt(Ax::ST_V2_T1, cur.v);
        x.ax->SetSt(Ax::ST_A2_T1, cur.a);
        ASSERT_EQ(McPlanPhase(&q, x.ax, kT), XR_OK);
        EXPECT_EQ(q.iTick, 0);
        EXPECT_EQ(q.si, cur.s);
        // The new plan ends where the old one does, on the same tick within one.
        for (int n = 0; n < 400; ++n, ++q.iTick)
            ASSERT_EQ(McSampleProfile(&q, x.ax, &x.self, 2, kT), XR_OK);
        EXPECT_NEAR(Row(x.ax, 2).s, 1.5, 1e-9);
        EXPECT_NEAR(Row(x.ax, 2).v, 0.0, 1e-9);
        EXPECT_NEAR(q.t[q.iLast], p.t[p.iLast] - 69 * kT, jerk > 0 ? 0.05 : 1e-9);
        x.ExpectPrimaryKept();
    }
}
