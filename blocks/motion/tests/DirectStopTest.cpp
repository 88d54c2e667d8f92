// Direct moves (a straight line of the axes with the limits of the member axes) and the
// group stop (braking along the current velocity): known answers, coordinate systems through
// frame and kinematics, refusals, and sampled invariants over seeded sweeps.
#include <gtest/gtest.h>

#include "PlanGroupRig.h"
#include "PlanCheck.h"
#include "geometry/McTransform.h"

namespace {

using namespace grouprig;
using plancheck::Rng;

constexpr uint32_t kDirAcs = MCC_ACS | MCK_DIRECT;
const int32_t kDirPlanned = McPlannedStatus(MCC_ACS | MCK_LINEAR);
constexpr uint32_t kStopMcs = MCC_MCS | 0xA11;

TEST(DirectMove, KnownAnswer)
{
    // The second axis decides: 0.99 x 1 / 0.8 and 0.99 x 2 / 0.8; the command's own
    // velocity, acceleration and jerk play no part.
    PlanGroupRig r;
    r.Axis(0, 1, 2, 2, 0);
    r.Axis(1, 1, 2, 2, 0);
    r.Par(0, 0, 0, {3, 4});
    ASSERT_EQ(r.Compute(mcComputeDir, Start({0, 0}), kDirAcs), XR_OK);
    EXPECT_EQ(r.status, 0x1003 << 12);
    const double tc = 0.5 + (5 - 2 * 1.2375 * 1.2375 / (2 * 2.475)) / 1.2375;
    ExpectNear(r.Breakpoints(), {0, 2.475, 0.5, 2.475, 0.5, 0, tc, 0, tc, -2.475, tc + 0.5, -2.475, tc + 0.5, 0},
               1e-12);
    EXPECT_NEAR(tc, 4.0404, 1e-4);
    ExpectNear({r.state + MCS_P0, r.state + MCS_P0 + 4}, {0, 0, 0.6, 0.8}, 1e-15);
    const PathRun run = RunLine(r);
    ExpectWithin(run, {1.2375, 2.475, 0});
    ExpectNear(run.last(), {3, 4, 0, 0, 0, 0, 0, 0}, 1e-9);

    // The superimposed bit of the command is carried into the status word.
    PlanGroupRig s = r;
    ASSERT_EQ(s.Compute(mcComputeDir, Start({0, 0}), kDirAcs | MCC_SUPERIMPOSED), XR_OK);
    EXPECT_EQ(s.status, McPlannedStatus(MCC_SUPERIMPOSED | MCC_ACS | MCK_LINEAR));
}

TEST(DirectMove, AxisLimitsByShare)
{
    const struct {
        const char* name;
        Vec target;
        McAxisLimits ax0, ax1;
        double vMax, aMax, jMax;  // path limits the plan must keep (0: no check)
        XRESULT result;
    } rows[] = {
        // Only the second axis moves: the first one's limits are not consulted.
        {"one axis moves", {0, 2}, {true, 0.01, 0.01, 0.01, 0.01}, {true, 1, 2, 2, 10}, 0.99, 1.98, 9.9, XR_OK},
        {"jerk of the tighter axis", {2, 2}, {true, 1, 2, 2, 50}, {true, 1, 2, 2, 10}, 0.99 * std::sqrt(2.0),
         1.98 * std::sqrt(2.0), 9.9 * std::sqrt(2.0), XR_OK},
        {"an axis without jerk limit leaves it", {2, 2}, {true, 1, 2, 2, 0}, {true, 1, 2, 2, 0}, 0.99 * std::sqrt(2.0),
         1.98 * std::sqrt(2.0), 0, XR_OK},
        {"a missing axis does not limit", {0, 2}, {true, 0.01, 0.01, 0.01, 0}, {}, 0, 0, 0, XR_MC_INVALID_PARAM},
        {"no member axis", {1, 2}, {}, {}, 0, 0, 0, XR_MC_INVALID_PARAM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r;
        r.g.axes[0] = row.ax0;
        r.g.axes[1] = row.ax1;
        r.Par(5, 5, 5, row.target);
        ASSERT_EQ(r.Compute(mcComputeDir, Start({0, 0}), kDirAcs), row.result);
        if (row.result != XR_OK) {
            EXPECT_EQ(r.status, -1);
            continue;
        }
        const PathRun run = RunLine(r);
        ExpectWithin(run, {row.vMax, row.aMax, row.jMax});
        EXPECT_GT(run.maxV, row.vMax * 0.999);
        ExpectNear({run.last()[0], run.last()[1]}, row.target, 1e-9);
    }
    // A target at the start is finished at once, with or without axes.
    PlanGroupRig r;
    r.Par(0, 0, 0, {0, 0});
    EXPECT_EQ(r.Compute(mcComputeDir, Start({0, 0}), kDirAcs), XR_OK);
    EXPECT_EQ(r.status, kMcStatusDone);
}

// Test kinematics: axis i = s_i + s_i^2 / 2 of machine coordinate i.
XRESULT QuadKin(void*, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    if (nMcs != nAcs)
        return XR_MC_INVALID_PARAM;
    const int n = nMcs;
    if (mode != 4 && mode != 6)
        return XR_ASSERTION;
    for (int i = 0; i < n; ++i) {
        const double s = in[i], v = in[n + i], a = in[2 * n + i];
        out[i] = s + s * s / 2;
        if (mode == 6) {
            out[n + i] = (1 + s) * v;
            out[2 * n + i] = (1 + s) * a + v * v;
            out[3 * n + i] = 0.0;
        }
    }
    return XR_OK;
}

TEST(DirectMove, TargetsThroughFrameAndKinematics)
{
    // The line runs in axis space: from the start's axis image to the target's.
    const struct {
        const char* name;
        uint32_t cs;
        McKinFunc kin;
        Vec frame;  // fields 0, 1, 3
        Vec start, target;
        Vec p0, end;  // in axis coordinates
    } rows[] = {
        {"MCS, identity", MCC_MCS, mcKinIdentity, {0, 0, 0}, {0, 0}, {1, 2}, {0, 0}, {1, 2}},
        {"MCS, quadratic axes", MCC_MCS, QuadKin, {0, 0, 0}, {0, 0}, {1, 2}, {0, 0}, {1.5, 4}},
        {"MCS, no kinematic function", MCC_MCS, nullptr, {0, 0, 0}, {0, 0}, {1, 2}, {0, 0}, {1, 2}},
        {"PCS, quadratic axes", MCC_PCS, QuadKin, {1, 0, M_PI / 2}, {0, 0}, {1, 0}, {1.5, 0}, {1.5, 1.5}},
        {"PCS, no kinematic function", MCC_PCS, nullptr, {1, 0, M_PI / 2}, {0, 0}, {1, 0}, {1, 0}, {1, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r;
        r.Axis(0, 1, 2, 2, 0);
        r.Axis(1, 1, 2, 2, 0);
        r.g.kinFunc = row.kin;
        r.frame[0] = row.frame[0];
        r.frame[1] = row.frame[1];
        r.frame[3] = row.frame[2];
        r.Par(0, 0, 0, row.target);
        ASSERT_EQ(r.Compute(mcComputeDir, Start(row.start), MCK_DIRECT | row.cs), XR_OK);
        EXPECT_EQ(r.status, kDirPlanned);
        ExpectNear({r.state + MCS_P0, r.state + MCS_P0 + 2}, row.p0, 1e-12);
        const PathRun run = RunLine(r);
        ExpectWithin(run, {0.99 * std::sqrt(2.0), 1.98 * std::sqrt(2.0), 0});
        ExpectNear({run.last()[0], run.last()[1]}, row.end, 1e-9);
    }
}

TEST(DirectMove, Refusals)
{
    PlanGroupRig r;
    r.Axis(0, 1, 2, 2, 0);
    r.Axis(1, 1, 2, 2, 0);
    r.Par(0, 0, 0, {1, 2});
    r.status = 55;
    EXPECT_EQ(r.Compute(mcComputeDir, Start({0, 0}), MCK_DIRECT), XR_ASSERTION);
    // The kinematic function refuses the counts: its result comes back, nothing planned.
    r.g.acsCount = 3;
    EXPECT_EQ(r.Compute(mcComputeDir, Start({0, 0}), MCK_DIRECT | MCC_MCS), XR_MC_INVALID_PARAM);
    EXPECT_EQ(r.status, 55);
    // The sampler of kind 2 is never used by a planned direct move.
    Vec out(8, 3.0);
    EXPECT_EQ(mcSampleDir(&r.g, 2, 0.0, out.data(), &r.status, r.state), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(out, Vec(8, 3.0));
}

TEST(DirectMove, RelativeTarget)
{
    PlanGroupRig r;
    r.Axis(0, 1, 2, 2, 0);
    r.Axis(1, 1, 2, 2, 0);
    r.Par(0, 0, 0, {3, 4});
    ASSERT_EQ(r.Compute(mcComputeDir, Start({1, 1}), kDirAcs | MCC_RELATIVE), XR_OK);
    ExpectNear(RunLine(r).last(), {4, 5, 0, 0, 0, 0, 0, 0}, 1e-9);
}

TEST(DirectMove, StopRequestBrakesAlongTheVelocity)
{
    PlanGroupRig r;
    r.Axis(0, 1, 2, 2, 0);
    r.Axis(1, 1, 2, 2, 0);
    r.Par(0, 0, 0, {3, 4});
    r.Par2(0, 4, 0, {});
    r.status = kDirPlanned + 3;
    const Vec start = Start({1, 1}, {0.3, 0.4});
    ASSERT_EQ(r.Compute(mcComputeDir, start, kDirAcs, kStopMcs), XR_OK);
    EXPECT_EQ(r.status, kDirPlanned);
    ExpectNear({r.state, r.state + 7}, {3, 0, 0.5, 1, 1, 0.6, 0.8}, 1e-15);
    ExpectNear(r.Breakpoints(), {0, -4, 0.125, -4, 0.125, 0}, 1e-12);
    const Vec first = r.Sample(0.0);  // the velocity goes on; the deceleration steps in
    ExpectNear({first.begin(), first.begin() + 4}, {1, 1, 0.3, 0.4}, 1e-12);
    const PathRun run = RunLine(r);
    ExpectWithin(run, {0.5, 4, 0});
    ExpectNear(run.last(), {1.01875, 1.025, 0, 0, 0, 0, 0, 0}, 1e-9);

    // Nothing under way: the request changes nothing.
    PlanGroupRig idle = r;
    idle.status = -2;
    idle.state[MCS_COUNT] = 9;
    EXPECT_EQ(idle.Compute(mcComputeDir, start, kDirAcs, kStopMcs), XR_OK);
    EXPECT_EQ(idle.status, -2);
    EXPECT_EQ(idle.state[MCS_COUNT], 9);
}

// Random direct moves of 2-6 axes with random limits: every axis keeps its own limits
// (acceleration while the speed rises, deceleration while it falls, jerk; the tightest axis
// at 0.99 of them, another one within 1 % above the tightest is not reduced further), all
// axes run on one line and arrive together.
TEST(DirectMove, SampledAxesHoldTheirLimits)
{
    Rng rng(707);
    for (int rep = 0; rep < 200; ++rep) {
        const int n = rng.I(2, 6);
        PlanGroupRig r(n);
        Vec to(n);
        for (int i = 0; i < n; ++i) {
            r.Axis(i, rng.U(0.3, 2), rng.U(0.5, 4), rng.U(0.5, 4), rng.Coin(0.3) ? 0.0 : rng.U(10, 100));
            to[i] = rng.U(-2, 2);
        }
        r.Par(0, 0, 0, to);
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 707 n " << n);
        ASSERT_GE(r.Compute(mcComputeDir, Start(Vec(n, 0.0)), kDirAcs), -99);
        const PathRun run = RunLine(r, n);
        ExpectWithin(run, {});
        for (size_t k = 0; k < run.ticks.size(); ++k) {
            const Vec& x = run.ticks[k];
            for (int i = 0; i < n; ++i) {
                const McAxisLimits& ax = r.g.axes[i];
                const double v = x[n + i], a = x[2 * n + i];
                EXPECT_LE(std::fabs(v), ax.vMax * (1 + 1e-9)) << "axis " << i << " tick " << k;
                EXPECT_LE(std::fabs(a), (a * v >= 0 ? ax.aMax : ax.dMax) * (1 + 1e-6) + 1e-9)
                    << "axis " << i << " tick " << k;
                if (k > 0 && ax.jMax > 0) {
                    EXPECT_LE(std::fabs(a - run.ticks[k - 1][2 * n + i]) / r.g.sample, ax.jMax * (1 + 1e-6))
                        << "axis " << i << " tick " << k;
                }
            }
        }
        Vec want = Start(to);
        ExpectNear(run.last(), want, 1e-9);
    }
}

TEST(GroupStop, WorkedExample)
{
    const struct {
        double jerk;
        Vec record;
        double dist;  // braking distance along (0.6, 0.8)
    } rows[] = {
        {10, {4, 0, 1, 5, 7, 0.6, 0.8, 0, 0, 0.2, -2, 0.5, -2, 0.7, 0}, 0.35},
        {0, {3, 0, 1, 5, 7, 0.6, 0.8, 0, -2, 0.5, -2, 0.5, 0}, 0.25},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "jerk " << row.jerk);
        PlanGroupRig r;
        r.Par(0.1, 2, row.jerk, {});  // the stop's own velocity does not limit the braking
        ASSERT_EQ(r.Compute(mcComputeStop, Start({5, 7}, {0.6, 0.8}), kStopMcs), XR_OK);
        EXPECT_EQ(r.status, 0x2003 << 12);
        ExpectNear({r.state, r.state + row.record.size()}, row.record, 1e-12);
        const PathRun run = RunLine(r);
        ExpectWithin(run, {1, 2, row.jerk});
        ExpectNear(run.last(), {5 + 0.6 * row.dist, 7 + 0.8 * row.dist, 0, 0, 0, 0, 0, 0}, 1e-9);
        EXPECT_NEAR((run.ticks.size() - 1) * 0.001, row.jerk > 0 ? 0.7 : 0.5, 0.0015);
    }
}

TEST(GroupStop, AtRest)
{
    const struct {
        const char* name;
        uint32_t cmd;
        Vec v;
        double jerk;
        int32_t status;
        bool holdRecord;
    } rows[] = {
        {"MCS", kStopMcs, {0, 0}, 10, 0x2001 << 12, false},
        {"ACS", MCC_ACS | 0xA11, {1e-7, 0}, 10, 0x1001 << 12, false},
        {"PCS keeps its position", MCC_PCS | 0xA11, {0, 0}, 10, 0x3001 << 12, true},
        {"superimposed bit not carried", MCC_SUPERIMPOSED | kStopMcs, {0, 0}, 10, 0x2001 << 12, false},
        // Above 1e-6 x Velocity but within the planner's own velocity tolerance without jerk
        // limit: nothing to brake, the group counts as at rest.
        {"within the planner's tolerance", kStopMcs, {1.01e-6, 0}, 0, 0x2001 << 12, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r;
        for (double& x : r.state)
            x = -5;
        r.Par(0, 2, row.jerk, {});
        Vec start = Start({5, 7}, row.v, {0.3, 0.1});
        start[6] = 8;
        start[7] = 9;
        ASSERT_EQ(r.Compute(mcComputeStop, start, row.cmd), XR_OK);
        EXPECT_EQ(r.status, row.status);
        const Vec rec(r.state, r.state + 8);
        ExpectNear(rec, row.holdRecord ? Vec{5, 7, 0, 0, 0, 0, 8, 9} : Vec(8, -5.0), 0.0);
    }
    // With the jerk limit the same small speed is braked.
    PlanGroupRig r;
    r.Par(0, 2, 10, {});
    ASSERT_EQ(r.Compute(mcComputeStop, Start({5, 7}, {1.01e-6, 0}), kStopMcs), XR_OK);
    EXPECT_EQ(r.status, 0x2003 << 12);
}

TEST(GroupStop, BrakingDeceleration)
{
    // A deceleration scaled to nothing by the override falls back to the stop's own, then to
    // the group's Acceleration (2).
    const struct {
        const char* name;
        double decel, aMul, groupAcc;
        XRESULT result;
        double tEnd;
    } rows[] = {
        {"override", 4, 1, 2, XR_OK, 0.25},
        {"zero override", 4, 0, 2, XR_OK, 0.25},
        {"zero deceleration", 0, 1, 2, XR_OK, 0.5},
        {"none positive", 0, 1, 0, XR_MC_OUT_OF_RANGE, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r;
        r.g.aMul = row.aMul;
        r.g.acceleration = row.groupAcc;
        r.Par(0, row.decel, 0, {});
        r.status = 33;
        ASSERT_EQ(r.Compute(mcComputeStop, Start({0, 0}, {0.6, 0.8}), kStopMcs), row.result);
        if (row.result != XR_OK) {
            EXPECT_EQ(r.status, 33);
            continue;
        }
        const Vec bps = r.Breakpoints();
        EXPECT_NEAR(bps[bps.size() - 2], row.tEnd, 1e-12);
    }
}

TEST(GroupStop, DeceleratingStartKeepsItsAcceleration)
{
    PlanGroupRig r;
    r.Par(0, 2, 10, {});
    const Vec start = Start({5, 7}, {0.6, 0.8}, {-0.6, -0.8});
    ASSERT_EQ(r.Compute(mcComputeStop, start, kStopMcs), XR_OK);
    EXPECT_NEAR(r.Breakpoints()[1], -1.0, 1e-12);
    ExpectNear(r.Sample(0.0), start, 1e-12);
    ExpectWithin(RunLine(r), {1, 2, 10});
}

// Random motions of 1-6 coordinates braked by random stops: on the line of the start
// velocity, to rest, within the deceleration (or the start's acceleration when larger) and
// the jerk, every coordinate's velocity in proportion.
TEST(GroupStop, SampledBrakingHoldsItsLimits)
{
    Rng rng(808);
    for (int rep = 0; rep < 300; ++rep) {
        const int n = rng.I(1, 6);
        PlanGroupRig r(n);
        const double D = rng.U(0.5, 5), J = rng.Coin(0.3) ? 0.0 : rng.U(5, 100);
        Vec s(n), v(n), a(n);
        for (int i = 0; i < n; ++i) {
            s[i] = rng.U(-3, 3);
            v[i] = rng.U(-0.4, 0.4);
        }
        const double speed = Norm(v.data(), n);
        const double at = J > 0 ? rng.U(-1, 1) * D : 0.0;  // along the velocity
        for (int i = 0; i < n; ++i)
            a[i] = at * v[i] / speed;
        r.Par(0, D, J, {});
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 808 n " << n << " D " << D << " J " << J);
        ASSERT_EQ(r.Compute(mcComputeStop, Start(s, v, a), kStopMcs), XR_OK);
        const PathRun run = RunLine(r, n);
        ExpectWithin(run, {0, D, J});
        const Vec last = run.last();
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(last[n + i], 0.0);
            EXPECT_GE((last[i] - s[i]) * v[i], 0.0);  // no way back
        }
    }
}

}  // namespace
