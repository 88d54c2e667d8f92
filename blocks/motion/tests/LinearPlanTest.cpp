// Linear moves: the profile along the path (trapezoid and jerk-limited, integration, the
// end of the profile), transitions into a blended next line, braking for a stop request,
// and limits held over a seeded sweep of sampled lines.
#include <gtest/gtest.h>

#include "PlanGroupRig.h"
#include "PlanCheck.h"

namespace {

using namespace grouprig;
using plancheck::Rng;

constexpr uint32_t kLinMcs = MCC_MCS | MCK_LINEAR;
const int32_t kLinMcsPlanned = McPlannedStatus(kLinMcs);

TEST(LinearPlan, TrapezoidKnownAnswer)
{
    PlanGroupRig r;
    r.Par(1, 2, 0, {1, 0});
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs), XR_OK);
    EXPECT_EQ(r.status, 0x2003 << 12);
    ExpectNear(r.Breakpoints(), {0, 2, 0.5, 2, 0.5, 0, 1, 0, 1, -2, 1.5, -2, 1.5, 0}, 1e-12);
    ExpectNear({r.state, r.state + 7}, {7, 0, 0, 0, 0, 1, 0}, 0.0);
    ExpectNear(r.Sample(0.25), {0.0625, 0, 0.5, 0, 2, 0, 0, 0}, 1e-12);
    EXPECT_EQ(r.status, kLinMcsPlanned);
    ExpectNear(r.Sample(0.75), {0.5, 0, 1, 0, 0, 0, 0, 0}, 1e-12);
    EXPECT_EQ(r.status, kLinMcsPlanned + 2);  // the breakpoint index reached (a step at 0.5)
    ExpectNear(r.Sample(2.0), {1, 0, 0, 0, 0, 0, 0, 0}, 1e-12);
    EXPECT_EQ(r.status, kMcStatusDone);
    // Far beyond the end the line holds its target at rest.
    ExpectNear(r.Sample(100.0), {1, 0, 0, 0, 0, 0, 0, 0}, 1e-12);
}

TEST(LinearPlan, JerkLimitedKnownAnswer)
{
    PlanGroupRig r;
    r.Par(1, 2, 10, {1, 0});
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs), XR_OK);
    ExpectNear(r.Breakpoints(), {0, 0, 0.2, 2, 0.5, 2, 0.7, 0, 1, 0, 1.2, -2, 1.5, -2, 1.7, 0}, 1e-9);
    ExpectNear(r.Sample(0.1), {1.0 / 600, 0, 0.05, 0, 1, 0, 0, 0}, 1e-9);
    const PathRun run = RunLine(r);
    ExpectWithin(run, {1, 2, 10});
    ExpectNear(run.last(), {1, 0, 0, 0, 0, 0, 0, 0}, 1e-9);
}

TEST(LinearPlan, NothingToMoveAndErrors)
{
    PlanGroupRig r;
    r.Par(1, 2, 0, {1e-7, 0});  // within 1e-6 x posRange (1000 x 0.001 x 1)
    r.state[MCS_COUNT] = 42;
    EXPECT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs), XR_OK);
    EXPECT_EQ(r.status, kMcStatusDone);
    EXPECT_EQ(r.state[MCS_COUNT], 42);

    // A planner error leaves the status word and the profile as they were.
    const struct {
        double v, a, j;
        Vec target;
        XRESULT result;
    } rows[] = {
        {1, 0, 0, {1, 0}, XR_MC_INVALID_PARAM},
        {1, -1, 10, {1, 0}, XR_MC_INVALID_PARAM},
        {1, 2, 0, {NAN, 0}, XR_MC_INVALID_PARAM},
    };
    for (const auto& row : rows) {
        PlanGroupRig e;
        e.status = 77;
        e.Par(row.v, row.a, row.j, row.target);
        EXPECT_EQ(e.Compute(mcComputeLin, Start({0, 0}), kLinMcs), row.result);
        EXPECT_EQ(e.status, 77);
        EXPECT_EQ(e.state[MCS_COUNT], 0);
    }
}

TEST(LinearPlan, RelativeTargetIsAddedOnce)
{
    PlanGroupRig r;
    r.Par(1, 2, 0, {1, 2});
    ASSERT_EQ(r.Compute(mcComputeLin, Start({3, 4}), kLinMcs | MCC_RELATIVE), XR_OK);
    EXPECT_EQ(r.par[MCP_TARGET], 4);
    EXPECT_EQ(r.par[MCP_TARGET + 1], 6);
    // Planned again (the group has cleared the relative bit): the target stays.
    ASSERT_EQ(r.Compute(mcComputeLin, Start({3, 4}), kLinMcs), XR_OK);
    EXPECT_EQ(r.par[MCP_TARGET], 4);
    ExpectNear(RunLine(r).last(), {4, 6, 0, 0, 0, 0, 0, 0}, 1e-12);
}

TEST(LinearPlan, OrientationOnlyMoveMeasuresEveryCoordinate)
{
    // x, y and one angle: the positions rest, so the length is taken over the angle too.
    PlanGroupRig r(3);
    r.g.posCount = 2;
    r.Par(1, 2, 0, {1, 1, 0.5});
    ASSERT_EQ(r.Compute(mcComputeLin, Start({1, 1, 0}), kLinMcs), XR_OK);
    ExpectNear({r.state + McLinDirAt(3), r.state + McLinDirAt(3) + 3}, {0, 0, 1}, 0.0);
    ExpectNear(RunLine(r).last(), {1, 1, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1e-12);
    // With moving positions the angle is left out of the length but still moves along.
    PlanGroupRig m(3);
    m.g.posCount = 2;
    m.Par(1, 2, 0, {3, 4, 1});
    ASSERT_EQ(m.Compute(mcComputeLin, Start({0, 0, 0}), kLinMcs), XR_OK);
    ExpectNear({m.state + McLinDirAt(3), m.state + McLinDirAt(3) + 3}, {0.6, 0.8, 0.2}, 1e-15);
    ExpectNear(RunLine(m).last(), {3, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1e-12);
}

// A line (0, 0) -> (1, 0) with velocity 1, acceleration 2, jerk 0 and the next command
// behind it: where it ends, with which path velocity, and when.
TEST(LinearTransition, EndOfTheLine)
{
    const uint32_t blendLow = kLinMcs | MCC_BLEND_LOW;
    const struct {
        const char* name;
        uint32_t cmd2;
        double tr, v2, a2;
        Vec next;
        XRESULT transition;
        Vec end;
        double vEnd, tEnd;
    } rows[] = {
        {"corner distance 0.1", blendLow | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {1, 1}, XR_OK, {0.9, 0}, 1, 1.15},
        {"corner deviation 0.01", blendLow | MCC_TM_CORNER_DEVIATION, 0.01, 1, 2, {1, 1}, XR_OK,
         {1 - 0.08 / 3 / std::sqrt(0.5), 0}, 1, NAN},
        {"distance from the velocity", blendLow | MCC_TM_CORNER_DISTANCE, 2, 1, 100, {1, 0.5}, XR_OK,
         {1 - std::sqrt(0.5) * 9 / 100 / 0.5, 0}, 1, NAN},
        {"turning back", blendLow | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {0, 0}, XR_MC_NOT_REACHABLE, {1, 0}, 0, 1.5},
        {"straight on", blendLow | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {2, 0}, XR_FALSE, {1, 0}, 1, NAN},
        // A kink of 2.9 degrees is a corner: passed straight on, the velocity would turn by 5 %
        // within a tick.
        {"almost straight on", blendLow | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {2, 0.05}, XR_OK, {0.9, 0}, 1, NAN},
        {"no room for the velocity distance", blendLow | MCC_TM_CORNER_DISTANCE, 2, 1, 2, {1, 0.5},
         XR_MC_NOT_REACHABLE, {1, 0}, 0, 1.5},
        {"corner distance 0", blendLow | MCC_TM_CORNER_DISTANCE, 0, 1, 2, {1, 1}, XR_MC_NOT_REACHABLE, {1, 0}, 0, 1.5},
        {"buffered", kLinMcs | 0x20 | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {1, 1}, XR_MC_TRANSITION, {1, 0}, 0, 1.5},
        {"aborting", kLinMcs | 0x10 | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {1, 1}, XR_MC_TRANSITION, {1, 0}, 0, 1.5},
        {"TransitionMode 0", blendLow, 0.1, 1, 2, {1, 1}, XR_MC_TRANSITION, {1, 0}, 0, 1.5},
        {"next is circular", MCC_MCS | MCK_CIRCLE | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {1, 1},
         XR_MC_TRANSITION, {1, 0}, 0, 1.5},
        {"next in ACS", MCC_ACS | MCK_LINEAR | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {1, 1},
         XR_MC_TRANSITION, {1, 0}, 0, 1.5},
        {"next of no length", blendLow | MCC_TM_CORNER_DISTANCE, 0.1, 1, 2, {1, 0}, XR_MC_NOT_REACHABLE, {1, 0}, 0, 1.5},
        // The BufferMode chooses the end velocity from the two commands' own velocities.
        {"blending low", blendLow | MCC_TM_CORNER_DISTANCE, 0.1, 0.6, 2, {1, 1}, XR_OK, {0.9, 0}, 0.6, NAN},
        {"blending high", kLinMcs | MCC_BLEND_HIGH | MCC_TM_CORNER_DISTANCE, 0.1, 0.6, 2, {1, 1}, XR_OK, {0.9, 0}, 1, NAN},
        {"blending previous", kLinMcs | MCC_BLEND_PREVIOUS | MCC_TM_CORNER_DISTANCE, 0.1, 0.6, 2, {1, 1}, XR_OK,
         {0.9, 0}, 1, NAN},
        {"blending next", kLinMcs | MCC_BLEND_NEXT | MCC_TM_CORNER_DISTANCE, 0.1, 0.6, 2, {1, 1}, XR_OK, {0.9, 0},
         0.6, NAN},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r;
        r.Par(1, 2, 0, {1, 0});
        r.Par2(row.v2, row.a2, 0, row.next, row.tr);
        double end[2];
        EXPECT_EQ(mcLinTransition(2, 2, Start({0, 0}).data(), kLinMcs, r.par, row.cmd2, r.par2, end),
                  row.transition);
        ExpectNear({end, end + 2}, row.end, 1e-12);
        ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs, row.cmd2), XR_OK);
        const Vec bps = r.Breakpoints();
        const double tFinal = bps[bps.size() - 2];
        if (!std::isnan(row.tEnd)) {
            EXPECT_NEAR(tFinal, row.tEnd, 1e-9);
        }
        const PathRun run = RunLine(r);
        ExpectWithin(run, {1, 2, 0});
        // The last sample lies just past the end of the profile, moving on at vEnd along x.
        const Vec last = run.last();
        const double tLast = (run.ticks.size() - 1) * 0.001;
        ExpectNear({last[0], last[1], last[2], last[3]},
                   {row.end[0] + row.vEnd * (tLast - tFinal), row.end[1], row.vEnd, 0}, 1e-9);
    }
}

// A line that passes into the next one straight on, whose direction still turns a little
// (beyond what a corner segment can take), keeps the velocity step at the target within 1 % of
// the smallest axis acceleration times the tick: its blend velocity is bounded to that.
TEST(LinearTransition, StraightOnBoundsTheVelocityStep)
{
    const double dy = 1e-4;
    PlanGroupRig r;
    for (int i = 0; i < 2; ++i)
        r.Axis(i, 10, i == 0 ? 2.0 : 5.0, 3, 0);
    r.Par(1, 2, 0, {1, 0});
    r.Par2(1, 2, 0, {2, dy}, 0.1);
    const uint32_t cmd2 = kLinMcs | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE;
    double end[2];
    EXPECT_EQ(mcLinTransition(2, 2, Start({0, 0}).data(), kLinMcs, r.par, cmd2, r.par2, end), XR_FALSE);
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs, cmd2), XR_OK);
    const PathRun run = RunLine(r);
    const double h = std::hypot(1.0, dy), kink = std::hypot(1.0 / h - 1.0, dy / h);
    EXPECT_NEAR(run.last()[2], 0.01 * 2.0 * r.g.sample / kink, 1e-9);
}

TEST(LinearTransition, EndsAtTheTargetAndMovesOnAtTheBlendingVelocity)
{
    PlanGroupRig r;
    r.Par(1, 2, 0, {1, 0});
    r.Par2(1, 2, 0, {2, 0.05}, 0.1);
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs, kLinMcs | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE), XR_OK);
    ExpectNear(r.Sample(1.25), {1, 0, 1, 0, 0, 0, 0, 0}, 1e-12);
    // After the profile the position moves on along the line at the end velocity.
    ExpectNear(r.Sample(1.5), {1.25, 0, 1, 0, 0, 0, 0, 0}, 1e-12);
    EXPECT_EQ(r.status, kMcStatusDone);
}

TEST(LinearStop, BrakesAlongTheLine)
{
    // A line under way along (0.6, 0.8) at path speed 1 receives a stop (deceleration 2,
    // jerk 10): it brakes on the same line and comes to rest 0.35 further on.
    PlanGroupRig r;
    r.Par(1, 2, 10, {6, 8});
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs), XR_OK);
    r.Par2(0, 2, 10, {});
    const Vec start = Start({3, 4}, {0.6, 0.8});
    ASSERT_EQ(r.Compute(mcComputeLin, start, kLinMcs, MCC_MCS | 0xA11), XR_OK);
    EXPECT_EQ(r.status, kLinMcsPlanned);
    ExpectNear(r.Breakpoints(), {0, 0, 0.2, -2, 0.5, -2, 0.7, 0}, 1e-12);
    ExpectNear(r.Sample(0.0), start, 1e-12);
    const PathRun run = RunLine(r);
    ExpectWithin(run, {1, 2, 10});
    ExpectNear(run.last(), {3.21, 4.28, 0, 0, 0, 0, 0, 0}, 1e-9);

    // With nothing under way the stop request changes nothing.
    PlanGroupRig idle;
    idle.Par(1, 2, 10, {6, 8});
    idle.Par2(0, 2, 10, {});
    idle.status = -1;
    EXPECT_EQ(idle.Compute(mcComputeLin, start, kLinMcs, MCC_MCS | 0xA11), XR_OK);
    EXPECT_EQ(idle.status, -1);
    EXPECT_EQ(idle.state[MCS_COUNT], 0);
}

// The rest of an aborted motion when the jerk-limited planner finds none: braking at the
// deceleration limit over v0^2 / (2 dMax), then back to rest where it started.
TEST(AbortRemainder, BrakesOverTheBrakingDistanceAndComesBack)
{
    struct Case {
        double v0, dMax, far;  // far: the braking distance
    } cases[] = {{2.0, 1.0, 2.0}, {1.0, 2.0, 0.25}, {0.5, 0.5, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v0 " << c.v0 << " dMax " << c.dMax);
        McLimits lim{};
        lim.posRange = 100.0;
        lim.vMax = 1.0;
        lim.aMax = 1.0;
        lim.dMax = c.dMax;
        lim.sample = 0.01;
        McSegList list{};
        ASSERT_EQ(McBrakeAndReturn(c.v0, lim, list), XR_OK);
        double far = 0.0;
        const plancheck::State end =
            plancheck::RunBreakpoints(list, 0.0, c.v0, [&](const plancheck::State& x, double) { far = std::fmax(far, x.s); });
        EXPECT_NEAR(far, c.far, 1e-12);
        EXPECT_NEAR(end.s, 0.0, 1e-9);
        EXPECT_NEAR(end.v, 0.0, 1e-12);
    }
    McLimits none{};
    McSegList list{};
    EXPECT_EQ(McBrakeAndReturn(1.0, none, list), XR_MC_INVALID_PARAM);
}

TEST(LinearStop, DeceleratingStartKeepsItsAcceleration)
{
    // Braking at 1 along the line when the stop comes: the braking profile starts from that
    // deceleration instead of from its magnitude, so the acceleration is continuous.
    PlanGroupRig r;
    r.Par(1, 2, 10, {6, 8});
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs), XR_OK);
    r.Par2(0, 2, 10, {});
    const Vec start = Start({3, 4}, {0.6, 0.8}, {-0.6, -0.8});
    ASSERT_EQ(r.Compute(mcComputeLin, start, kLinMcs, MCC_MCS | 0xA11), XR_OK);
    EXPECT_NEAR(r.Breakpoints()[1], -1.0, 1e-12);
    ExpectNear(r.Sample(0.0), start, 1e-12);
    ExpectWithin(RunLine(r), {1, 2, 10});
}

TEST(LinearSample, EndOfProfileAndCorruptRecords)
{
    // A profile that has run out with a path velocity below 1e-6 x Velocity: reported as
    // exactly 0, and the position holds.
    PlanGroupRig r;
    const double rec[] = {1, 0.5, 5e-7, 2, 3, 0.6, 0.8, 0, 0};
    std::copy(std::begin(rec), std::end(rec), r.state);
    r.status = kLinMcsPlanned;
    ExpectNear(r.Sample(7.0), {2.3, 3.4, 0, 0, 0, 0, 0, 0}, 1e-15);
    EXPECT_EQ(r.status, kMcStatusDone);
    // Sampled again after the end: the same.
    ExpectNear(r.Sample(8.0), {2.3, 3.4, 0, 0, 0, 0, 0, 0}, 1e-15);

    // Records a client may have written: a breakpoint count or index out of range.
    const struct {
        double count;
        int32_t status;
    } rows[] = {{0, kLinMcsPlanned}, {17, kLinMcsPlanned}, {NAN, kLinMcsPlanned}, {-3, kLinMcsPlanned},
                {3, kLinMcsPlanned + 3}, {3, kLinMcsPlanned + 0xFFF}};
    for (const auto& row : rows) {
        PlanGroupRig b;
        b.state[MCS_COUNT] = row.count;
        b.status = row.status;
        Vec out(8, 4.0);
        EXPECT_EQ(mcSampleLin(&b.g, 2, 0.5, out.data(), &b.status, b.state), XR_MC_FAILURE);
        EXPECT_EQ(out, Vec(8, 4.0));
        EXPECT_EQ(b.status, row.status);
    }
}

std::vector<std::u16string> g_lines;
void Capture(XDWORD /*mask*/, const XCHAR* text) { g_lines.emplace_back(text); }

TEST(LinearPlan, PlanningTraceOnlyWithTheGroupFlag)
{
    PlanGroupRig r;
    r.Par(1, 2, 0, {1, 0});
    const XLogArchiveWriter old = SetLogArchiveWriter(Capture);
    SetPrintFlags(0x8000 | 0x2000);
    g_lines.clear();
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs), XR_OK);
    EXPECT_TRUE(g_lines.empty());
    r.g.rtFlags = kMcRtPlanTrace;
    ASSERT_EQ(r.Compute(mcComputeLin, Start({0, 0}), kLinMcs), XR_OK);
    r.Par(0, 2, 0, {0, 0});
    ASSERT_EQ(r.Compute(mcComputeStop, Start({0, 0}, {1, 0}), MCC_MCS | 0xA11), XR_OK);
    SetPrintFlags(0x2000);
    ASSERT_EQ(r.Compute(mcComputeDir, Start({0, 0}), MCC_ACS | MCK_DIRECT), XR_OK);
    SetPrintFlags(0);
    SetLogArchiveWriter(old);
    EXPECT_EQ(g_lines, (std::vector<std::u16string>{u"AG Compute LIN: dist=1.000000\n",
                                                    u"\nmcComputeStop: v0=1.000000, a0=0.000000!!!!!\n"}));
}

// Lines between random points with random limits, from rest or already moving along the
// line, jerk-limited or not: every sample within the limits and on the line, the end on the
// target at rest.
TEST(LinearPlan, SampledLinesHoldTheirLimits)
{
    Rng rng(606);
    for (int rep = 0; rep < 300; ++rep) {
        const int n = rng.I(2, 6);
        PlanGroupRig r(n);
        r.g.posCount = n;  // every coordinate a position: the limits hold for the whole vector
        const double V = rng.U(0.2, 1.0), A = rng.U(0.5, 4), J = rng.Coin() ? 0.0 : rng.U(5, 100);
        Vec from(n), to(n);
        for (int i = 0; i < n; ++i) {
            from[i] = rng.U(-1, 1);
            to[i] = from[i] + rng.U(-1, 1);
        }
        Vec start = Start(from);
        if (rng.Coin()) {
            // Already moving toward the target at a fraction of V.
            double L = 0;
            for (int i = 0; i < n; ++i)
                L += (to[i] - from[i]) * (to[i] - from[i]);
            L = std::sqrt(L);
            const double v0 = rng.U(0, 0.5) * V;
            for (int i = 0; i < n; ++i)
                start[n + i] = v0 * (to[i] - from[i]) / L;
        }
        r.Par(V, A, J, to);
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 606 n " << n << " V " << V << " A " << A
                                        << " J " << J);
        const XRESULT res = r.Compute(mcComputeLin, start, kLinMcs);
        ASSERT_GE(res, -99);
        const PathRun run = RunLine(r);
        ExpectWithin(run, {V, A, J});
        Vec want = Start(to);
        want.resize(4 * n);
        ExpectNear(run.last(), want, 1e-9);
    }
}

}  // namespace
