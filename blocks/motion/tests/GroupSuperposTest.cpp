// Abort and blend of the axes group by superposition: the new command runs from rest at an
// origin while the rest of the old motion decays in the superimposed slot; the sum of both
// is what the axes receive. Checked against the group's own samples split into their parts.
#include <cmath>
#include <random>

#include "GroupBlockRig.h"

namespace {

using namespace grouptest;

char s_Owner[3];  // stand for the move blocks that own commands
const void* const A = &s_Owner[0];
const void* const B = &s_Owner[1];

// Axes with room for the sum of two motions of the group's dynamics (velocity 1,
// acceleration 1 each).
AxisParams Roomy()
{
    AxisParams p;
    p.vAppl = 2.0;
    p.aAppl = p.dAppl = 2.5;
    p.vSys = p.aSys = p.dSys = 4.0;
    return p;
}

GroupBlockRig& Prepare(GroupBlockRig& r)
{
    for (int i = 0; i < r.N(); ++i)
        GroupBlockRig::SetParams(r.Axis(i), Roomy());
    return r;
}

const double* Si(const GroupBlockRig& r) { return r.Group()->Arr(G::ARR_SVA_SI); }

// A moving group aborted by a new line: the remainder starts at offset 0 with the group's
// velocity along its direction of motion, runs out to the braking distance v^2 / 2a and
// comes back to 0 at rest; the main part runs on the line from the abort point to the new
// target; the sum ends at the new target.
TEST(GroupAbort, RemainderDecaysAndTheSumEndsAtTheAbortingTarget)
{
    GroupBlockRig r(2);
    Prepare(r);
    r.Line(0, 1, MCC_MCS, {3.0, 0.0}, A);
    r.Run(200);  // cruising at 1 along x
    ASSERT_NEAR(r.Sva()[2], 1.0, 1e-9);
    r.Line(0, 1, MCC_MCS, {0.0, 1.0}, B);
    r.Group()->SetFlags(MCF_ABORT | MCF_ABORT_SI);
    r.Tick();
    r.Check();
    r.Group()->ClearFlags(MCF_ABORT | MCF_ABORT_SI);  // as the new owner does
    const G* g = r.Group();
    ASSERT_EQ(r.ErrorID(), 0);
    EXPECT_EQ(r.MoveAct(), B);
    EXPECT_EQ(g->StRef(G::ST_MOVE_ACT_SI), g);
    EXPECT_EQ(g->StW(G::ST_CMD_ACT_SI), MCC_MCS | MCK_LINEAR);
    // Origin: the state at the abort; block 0 of the remainder: offset 0 at velocity 1.
    const double* si = Si(r);
    const double ox = si[12 * 2], oy = si[12 * 2 + 1];
    EXPECT_NEAR(oy, 0.0, 1e-12);
    EXPECT_EQ(si[0], 0.0);
    EXPECT_NEAR(si[2], 1.0, 1e-9);
    EXPECT_NEAR(si[3], 0.0, 1e-12);

    // The independent sum, by closed forms from the abort on: the new line from rest at the
    // origin (trapezoid, velocity 1, acceleration 1) plus the remainder along x (from speed 1
    // braking at 1 to rest at 0.5, then back to 0 at acceleration 1 without reaching the
    // velocity 1: a triangle of peak sqrt(0.5)).
    const double L = std::hypot(ox, 1.0), ux = -ox / L, uy = 1.0 / L;
    auto mainS = [L](double t) {
        const double tc = L - 1.0;  // cruise time: accelerating and braking take 0.5 each
        if (t < 1.0)
            return t * t / 2.0;
        if (t < 1.0 + tc)
            return 0.5 + (t - 1.0);
        const double tb = std::min(t - 1.0 - tc, 1.0);
        return 0.5 + tc + tb - tb * tb / 2.0;
    };
    auto rest = [](double t) {
        const double h = std::sqrt(0.5), tEnd = 1.0 + 2.0 * h;
        if (t < 1.0)
            return t - t * t / 2.0;
        if (t < 1.0 + h)
            return 0.5 - (t - 1.0) * (t - 1.0) / 2.0;
        return t < tEnd ? (tEnd - t) * (tEnd - t) / 2.0 : 0.0;
    };
    double peak = 0.0;
    int ticks = 0;
    for (; ticks < 2000 && (g->StRef(G::ST_MOVE_ACT_SI) != nullptr || r.CmdState() != kMcStatusDone); ++ticks) {
        r.Tick();
        r.Check();
        const double* s = r.Sva();
        const double* o = Si(r);
        const double t = (ticks + 1) * r.T();  // the time of sample block 0 since the abort
        // The jerk of 2 aMax / T spreads each step of the remainder's acceleration over half a
        // tick: its velocity lags the closed form by a T / 4 for up to a second or so.
        EXPECT_NEAR(s[0], ox + ux * mainS(t) + rest(t), 0.5 * r.T()) << ticks;
        EXPECT_NEAR(s[1], uy * mainS(t), 1e-9) << ticks;
        if (g->StL(G::ST_CMD_STATE_SI) > 0) {
            // The remainder stays on the old direction; the main part on the new line.
            EXPECT_NEAR(o[1], 0.0, 1e-12) << ticks;
            peak = std::max(peak, o[0]);
            const double mx = s[0] - o[0], my = s[1] - o[1];
            // On the segment from the origin to (0, 1): (mx - ox) / (0 - ox) == my / 1.
            EXPECT_NEAR((mx - ox) * 1.0 - my * (0.0 - ox), 0.0, 1e-9) << ticks;
        }
    }
    ASSERT_LT(ticks, 2000);
    // Braking distance of speed 1 at deceleration 1 (the jerk, 0 in the command, becomes
    // 2 aMax / T: the ramps of half a tick add a little).
    EXPECT_NEAR(peak, 0.5, 0.01);
    EXPECT_EQ(g->StL(G::ST_CMD_STATE_SI), MCG_IDLE);
    r.Run(3);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_NEAR(r.Pos(0), 0.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 1.0, 1e-9);
}

// An abort of a group at rest plans the new command from where the group stands: no
// remainder.
TEST(GroupAbort, AtRestPlansDirectly)
{
    GroupBlockRig r(2);
    r.Line(0, 1, MCC_MCS, {0.2, 0.3}, B);
    r.Group()->SetFlags(MCF_ABORT | MCF_ABORT_SI);
    r.Tick();
    r.Check();
    r.Group()->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT_SI), nullptr);
    EXPECT_EQ(r.Group()->StL(G::ST_CMD_STATE_SI), MCG_IDLE);
    EXPECT_EQ(r.MoveAct(), B);
    EXPECT_EQ(r.State(), MC_GROUP_MOVING);
    ASSERT_TRUE(r.RunToEnd());
    r.Run(3);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_NEAR(r.Pos(0), 0.2, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.3, 1e-9);
}

// A command whose record carries no dynamics (a direct move) aborts a moving group with the
// group's Velocity, Acceleration and Jerk for the remainder instead of failing with aMax 0.
// (The direct move runs at its axes' limits: the axes get room for the sum; the sum of two
// plans each at its own limit is not checked against one.)
TEST(GroupAbort, DirectMoveAbortsWithTheGroupsDynamics)
{
    GroupBlockRig r(2);
    AxisParams p;
    p.vAppl = 10.0;
    p.vSys = 20.0;
    p.aAppl = p.dAppl = 100.0;
    p.aSys = p.dSys = 200.0;
    for (int i = 0; i < 2; ++i)
        GroupBlockRig::SetParams(r.Axis(i), p);
    r.Put(0, Cmd(MCK_LINEAR, 1, MCC_MCS), {0.0, 0.05, 1.0, 0.0, 3.0, 0.0}, A);
    r.Run(150);
    ASSERT_NEAR(r.Vel(0), 0.05, 1e-9);
    const double x = r.Pos(0);
    r.Put(0, Cmd(MCK_DIRECT, 1, MCC_ACS), {0.0, 0.0, 0.0, 0.0, x - 0.01, 0.01}, B);
    r.Group()->SetFlags(MCF_ABORT | MCF_ABORT_SI);
    r.Tick();
    r.Group()->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT_SI), r.Group());
    EXPECT_EQ(r.Group()->Arr(G::ARR_PAR_ACT_SI)[MCP_ACCELERATION], 1.0);
    for (int k = 0; k < 3000 && r.State() != MC_STANDSTILL; ++k)
        r.Tick();
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_NEAR(r.Pos(0), x - 0.01, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.01, 1e-9);
}

// A next line with TransitionMode 1: once the active line decelerates below the transition
// velocity, the queue moves up, the old line runs out in the superimposed slot (its owner
// still there) and the next line starts from rest at the old target; the sum goes on
// without a step and ends at the next target.
TEST(GroupBlend, ActiveCommandRunsOutInTheSuperimposedSlot)
{
    GroupBlockRig r(2);
    Prepare(r);
    r.Line(0, 1, MCC_MCS, {1.0, 0.0}, A);
    r.Put(1, Cmd(MCK_LINEAR, 3, MCC_MCS, 1), {0.5, 1.0, 1.0, 0.0, 1.0, 1.0}, B);
    const G* g = r.Group();
    int blendTick = -1;
    double prevSpeed = 0.0;
    for (int k = 0; k < 1000 && blendTick < 0; ++k) {
        prevSpeed = std::hypot(r.Sva()[2], r.Sva()[3]);
        r.Tick();
        r.Check();
        if (r.MoveAct() == B)
            blendTick = k;
    }
    ASSERT_GE(blendTick, 0);
    EXPECT_EQ(g->StRef(G::ST_MOVE_ACT_SI), A);
    EXPECT_EQ(g->StRef(G::ST_MOVE_NEXT), nullptr);
    // Transition velocity: the lower velocity (1) times the TransitionParameter 0.5; the
    // blend comes in the tick whose next speed falls below it, while decelerating.
    const double* si = Si(r);
    EXPECT_EQ(si[12 * 2], 1.0);  // origin: the old target
    EXPECT_EQ(si[12 * 2 + 1], 0.0);
    const double speedNow = std::hypot(r.Sva()[2], r.Sva()[3]);
    EXPECT_LT(speedNow, 0.5 + 0.01 + 1e-9);
    EXPECT_GT(prevSpeed, 0.5 - 0.01);
    for (int k = 0; k < 3000 && r.State() != MC_STANDSTILL; ++k) {
        r.Tick();
        r.Check();
        if (g->StRef(G::ST_MOVE_ACT_SI) == nullptr) {
            EXPECT_EQ(g->StL(G::ST_CMD_STATE_SI), MCG_IDLE);
        }
    }
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 1.0, 1e-9);
}

// A blend whose two motions together would exceed an axis's jerk limit (a line going on at an
// angle, both at the smaller axis jerk): the next line waits at its start, and a
// command queued behind it while it waits (re-planning it for the new next command) leaves it
// waiting; every axis's acceleration and its change over a tick stay within that axis's own
// limits throughout, and the sum ends on the last target.
TEST(GroupBlend, WaitingNextCommandKeepsWaitingWhenAnotherIsQueued)
{
    GroupBlockRig r(2);
    const double acc[2] = {2.5, 3.0}, jerk[2] = {3.0, 4.5};
    for (int i = 0; i < 2; ++i) {
        AxisParams p = Roomy();
        p.aAppl = p.dAppl = acc[i];
        p.jerk = jerk[i];
        GroupBlockRig::SetParams(r.Axis(i), p);
    }
    const double T = r.T();
    r.Put(0, Cmd(MCK_LINEAR, 1, MCC_MCS), {0.0, 1.0, 1.0, 3.0, 1.0, 0.0}, A);
    r.Put(1, Cmd(MCK_LINEAR, 3, MCC_MCS, 1), {0.3, 1.0, 1.0, 3.0, 2.0, 0.5}, B);
    G* g = r.Group();
    bool bQueued = false;
    double aPrev[2] = {}, aRatio = 0.0, jRatio = 0.0;
    for (int k = 0; k < 4000 && (k < 2 || r.State() != MC_STANDSTILL); ++k) {
        r.Tick();
        r.Check();
        if (!bQueued && r.MoveAct() == B && g->StL(G::ST_T1) == kMcT1Held) {
            r.Put(1, Cmd(MCK_LINEAR, 3, MCC_MCS, 1), {0.3, 1.0, 1.0, 3.0, 2.5, -0.2}, &s_Owner[2]);
            g->SetFlags(MCF_NEXT_ADDED);
            bQueued = true;
        }
        for (int i = 0; i < 2; ++i) {
            const double a = XOutDouble(r.Axis(i), Ax::OUT_ACC);
            aRatio = std::max(aRatio, std::fabs(a) / acc[i]);
            jRatio = std::max(jRatio, std::fabs(a - aPrev[i]) / T / jerk[i]);
            aPrev[i] = a;
        }
    }
    EXPECT_TRUE(bQueued);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_LE(aRatio, kMcLimitTol);
    EXPECT_LE(jRatio, kMcLimitTol);
    EXPECT_NEAR(r.Pos(0), 2.5, 1e-9);
    EXPECT_NEAR(r.Pos(1), -0.2, 1e-9);
}

// Cases that never blend: a buffered next command, another TransitionMode, a
// TransitionParameter 0, both velocities 0, another coordinate system; the commands then run
// one after the other.
TEST(GroupBlend, CasesWithoutBlend)
{
    struct Case {
        const char* what;
        uint32_t cmd;
        double fact, v;
    };
    const Case cases[] = {
        {"buffered", Cmd(MCK_LINEAR, 2, MCC_MCS, 1), 0.5, 1.0},
        {"TransitionMode 0", Cmd(MCK_LINEAR, 3, MCC_MCS, 0), 0.5, 1.0},
        {"TransitionParameter 0", Cmd(MCK_LINEAR, 3, MCC_MCS, 1), 0.0, 1.0},
        {"axis coordinates", Cmd(MCK_LINEAR, 3, MCC_ACS, 1), 0.5, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupBlockRig r(2);
        r.Line(0, 1, MCC_MCS, {0.5, 0.0}, A);
        r.Put(1, c.cmd, {c.fact, c.v, 1.0, 0.0, 0.5, 0.5}, B);
        r.Tick();
        for (int k = 0; k < 2000 && r.State() != MC_STANDSTILL; ++k) {
            r.Tick();
            r.Check();
            EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT_SI), nullptr);
            // Never two owners at once: B becomes active only after A's plan ended at rest.
            if (r.MoveAct() == B) {
                EXPECT_NEAR(r.Vel(0), 0.0, 1e-6);
            }
        }
        EXPECT_EQ(r.State(), MC_STANDSTILL);
        EXPECT_NEAR(r.Pos(0), 0.5, 1e-9);
        EXPECT_NEAR(r.Pos(1), 0.5, 1e-9);
    }
}

}  // namespace

namespace {

// An axis that carries a superimposed offset of its own (a single-axis superimposed motion)
// when an axis-coordinate command of the group starts: the group plans from the axis's own
// position and the axis goes on adding its offset, so its commanded position does not jump,
// and it ends at the target plus the offset.
TEST(GroupSuperimposedAxis, AxisCoordinateStartKeepsTheAxisOffsetOnTop)
{
    GroupBlockRig r(2);
    OM_Axis* ax = r.Axis(0);
    for (XSHORT k : {Ax::ST_S2, Ax::ST_S2_T1, Ax::ST_S2_T2})
        ax->SetSt(k, 0.1);
    ax->SetStL(Ax::ST_BUF, ax->Buf() | MCB_SUPERIMPOSED);
    r.Run(2);
    ASSERT_NEAR(r.Pos(0), 0.1, 1e-12);
    r.ResetCheck();
    r.Run(1);
    r.Line(0, 1, MCC_ACS, {0.5, 0.5}, A);
    for (int k = 0; k < 2000 && (k == 0 || r.State() != MC_STANDSTILL); ++k) {
        r.Tick();
        r.Check();
    }
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_NEAR(r.Pos(0), 0.6, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.5, 1e-9);
}

}  // namespace

namespace {

// A superimposed line over an idle group moves the group by its offset; an override change
// re-plans it from the offset and the velocity it has (no step), and it ends at its offset,
// where the group releases its axes.
TEST(GroupSuperimposedCommand, OverIdleGroupReplannedWithoutAStep)
{
    GroupBlockRig r(2);
    r.Run(2);
    G* g = r.Group();
    g->SetStW(G::ST_CMD_ACT_SI, MCC_SUPERIMPOSED | MCC_MCS | MCC_ABORTING | MCK_LINEAR);
    double* par = g->Arr(G::ARR_PAR_ACT_SI);
    const double rec[] = {0.0, 1.0, 1.0, 0.0, 0.5, 0.25};
    std::copy(std::begin(rec), std::end(rec), par);
    g->SetStRef(G::ST_MOVE_ACT_SI, A);
    r.Run(60);
    EXPECT_EQ(r.State(), MC_GROUP_MOVING);
    EXPECT_GT(r.Vel(0), 0.1);
    g->SetSt(G::ST_VMUL, 0.5);
    g->SetFlags(MCF_OVERRIDE);
    for (int k = 0; k < 2000 && r.State() != MC_STANDSTILL; ++k) {
        r.Tick();
        r.Check();
        EXPECT_LE(std::hypot(r.Vel(0), r.Vel(1)), 0.5 * kMcLimitTol + 1e-9 + (k < 60 ? 1.0 : 0.0));
    }
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(g->StRef(G::ST_MOVE_ACT_SI), nullptr);
    EXPECT_EQ(g->StL(G::ST_CMD_STATE_SI), MCG_IDLE);
    EXPECT_NEAR(r.Pos(0), 0.5, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.25, 1e-9);
}

}  // namespace

namespace {

// A superimposed line in product coordinates over a group that holds a product-coordinate
// position: the group moves by the offset, and when the superimposed command ends the hold
// goes on from there (no step back).
TEST(GroupSuperimposedCommand, OverAProductHoldTheHoldKeepsTheOffset)
{
    GroupBlockRig r(3);
    G* g = r.Group();
    g->Arr(G::ARR_FRAME)[0] = 1.0;  // product origin at x = 1
    r.Line(0, 1, MCC_PCS, {0.2, 0.1, 0.0}, A);
    ASSERT_TRUE(r.RunToEnd());
    r.Run(3);
    ASSERT_EQ(r.CmdState(), MCG_HOLD_PCS);
    g->SetStW(G::ST_CMD_ACT_SI, MCC_SUPERIMPOSED | MCC_PCS | MCC_ABORTING | MCK_LINEAR);
    double* par = g->Arr(G::ARR_PAR_ACT_SI);
    const double rec[] = {0.0, 0.5, 1.0, 0.0, 0.3, 0.0, 0.0};
    std::copy(std::begin(rec), std::end(rec), par);
    g->SetStRef(G::ST_MOVE_ACT_SI, B);
    for (int k = 0; k < 1000 && (k == 0 || g->StRef(G::ST_MOVE_ACT_SI) != nullptr); ++k) {
        r.Tick();
        r.Check();
    }
    EXPECT_EQ(g->StL(G::ST_CMD_STATE_SI), MCG_IDLE);
    r.Run(10);
    EXPECT_EQ(r.CmdState(), MCG_HOLD_PCS);
    EXPECT_EQ(r.State(), MC_GROUP_MOVING);
    EXPECT_NEAR(r.Pos(0), 1.5, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.1, 1e-9);
    EXPECT_EQ(r.Vel(0), 0.0);
}

}  // namespace

namespace {

// Per-tick check of the sweeps, for the sum of two motions: the axes' values are numbers, their
// velocity and its change within vLim and aLim x T, their position change consistent with
// the mean velocity within what aLim allows (the acceleration of a profile without jerk limit
// may turn inside a tick).
class SumCheck {
public:
    SumCheck(double vLim, double aLim) : m_vLim(vLim * kMcLimitTol + 1e-9), m_aLim(aLim * kMcLimitTol + 1e-9) {}
    void Step(const GroupBlockRig& r, int tick)
    {
        const double T = r.T();
        for (int i = 0; i < 3; ++i) {
            const double p = r.Pos(i), v = r.Vel(i);
            ASSERT_TRUE(std::isfinite(p) && std::isfinite(v)) << "tick " << tick;
            ASSERT_LE(std::fabs(v), m_vLim) << "tick " << tick;
            ASSERT_LE(std::fabs(v - m_Vel[i]), m_aLim * T) << "tick " << tick;
            ASSERT_NEAR(p - m_Pos[i], (v + m_Vel[i]) / 2.0 * T, m_aLim * T * T / 2.0) << "tick " << tick;
            m_Pos[i] = p;
            m_Vel[i] = v;
        }
    }

private:
    double m_vLim, m_aLim;
    double m_Pos[3] = {}, m_Vel[3] = {};
};

// Seeded sweep: a line with random dynamics aborted at a random tick (accelerating, cruising
// or braking) by a line to a random target with random dynamics (jerk 0 or not), checked every
// tick against the new command's limits plus the larger of both commands' (the remainder
// brakes the old motion with the new command's limits); the group ends at the aborting
// target, released, without an error.
TEST(GroupAbort, SeededSweepEndsAtTheAbortingTarget)
{
    const unsigned seed = 20261215;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-1.0, 1.0), dyn(0.3, 1.0), unit(0.0, 1.0);
    for (int c = 0; c < 120; ++c) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << c);
        GroupBlockRig r(3);
        Prepare(r);
        const double v1 = dyn(rng), a1 = dyn(rng);
        r.Put(0, Cmd(MCK_LINEAR, 1, MCC_MCS),
              {0.0, v1, a1, unit(rng) < 0.5 ? 0.0 : 20.0 * dyn(rng), pos(rng), pos(rng), pos(rng)}, A);
        const int at = 1 + static_cast<int>(unit(rng) * 150.0);
        const std::vector<double> target{pos(rng), pos(rng), pos(rng)};
        const double v2 = dyn(rng), a2 = dyn(rng);
        const std::vector<double> rec{
            0.0, v2, a2, unit(rng) < 0.5 ? 0.0 : 20.0 * dyn(rng), target[0], target[1], target[2]};
        // The remainder brakes from the old motion within the aborting command's limits.
        SumCheck check(v2 + std::max(v1, v2), a2 + std::max(a1, a2));
        for (int k = 0; k < 3000 && (k <= at || r.State() != MC_STANDSTILL); ++k) {
            if (k == at) {
                r.Put(0, Cmd(MCK_LINEAR, 1, MCC_MCS), rec, B);
                r.Group()->SetFlags(MCF_ABORT | MCF_ABORT_SI);
            }
            r.Tick();
            if (k == at)
                r.Group()->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
            ASSERT_NO_FATAL_FAILURE(check.Step(r, k));
        }
        ASSERT_EQ(r.State(), MC_STANDSTILL);
        EXPECT_EQ(r.ErrorID(), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r.Pos(i), target[static_cast<size_t>(i)], 1e-9) << i;
    }
}

}  // namespace

namespace {

// Seeded sweep of blends: a line and a next line with TransitionMode 1, random BufferMode
// (3 to 6), TransitionParameter and dynamics. Every tick as in the abort sweep; the group ends
// at the next line's target, released, without an error.
TEST(GroupBlend, SeededSweepEndsAtTheNextTarget)
{
    const unsigned seed = 4242;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-1.0, 1.0), dyn(0.3, 1.0), unit(0.0, 1.0);
    for (int c = 0; c < 60; ++c) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << c);
        GroupBlockRig r(3);
        Prepare(r);
        const double v1 = dyn(rng), a1 = dyn(rng), v2 = dyn(rng), a2 = dyn(rng);
        const uint32_t bm = 3 + static_cast<uint32_t>(unit(rng) * 4.0);
        const double fact = unit(rng);
        r.Put(0, Cmd(MCK_LINEAR, 1, MCC_MCS),
              {0.0, v1, a1, unit(rng) < 0.5 ? 0.0 : 20.0 * dyn(rng), pos(rng), pos(rng), pos(rng)}, A);
        const std::vector<double> target{pos(rng), pos(rng), pos(rng)};
        r.Put(1, Cmd(MCK_LINEAR, bm, MCC_MCS, 1),
              {fact, v2, a2, unit(rng) < 0.5 ? 0.0 : 20.0 * dyn(rng), target[0], target[1], target[2]}, B);
        SumCheck check(v1 + v2, a1 + a2);
        bool bBlended = false;
        for (int k = 0; k < 4000 && (k == 0 || r.State() != MC_STANDSTILL); ++k) {
            r.Tick();
            bBlended = bBlended || r.Group()->StRef(G::ST_MOVE_ACT_SI) == A;
            ASSERT_NO_FATAL_FAILURE(check.Step(r, k));
        }
        ASSERT_EQ(r.State(), MC_STANDSTILL);
        EXPECT_EQ(r.ErrorID(), 0);
        EXPECT_TRUE(bBlended || fact * std::min(v1, v2) < 0.05);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r.Pos(i), target[static_cast<size_t>(i)], 1e-9) << i;
    }
}

}  // namespace

namespace {

// A superimposed command creeping along (below the velocity tolerance, so the group counts
// as at rest) runs on through an abort: the new command is planned directly and the
// superimposed offset goes on from where it stands instead of starting over.
TEST(GroupSuperimposedCommand, RunsOnThroughAnAbortAtRest)
{
    GroupBlockRig r(2);
    r.Run(2);
    G* g = r.Group();
    g->SetStW(G::ST_CMD_ACT_SI, MCC_SUPERIMPOSED | MCC_MCS | MCC_ABORTING | MCK_LINEAR);
    double* par = g->Arr(G::ARR_PAR_ACT_SI);
    const double rec[] = {0.0, 5e-7, 1.0, 0.0, 1.0, 0.0};
    std::copy(std::begin(rec), std::end(rec), par);
    g->SetStRef(G::ST_MOVE_ACT_SI, B);
    r.Run(100);
    const double before = Si(r)[0];
    ASSERT_GT(before, 4e-7);
    r.Line(0, 1, MCC_MCS, {0.0, 1.5}, A);
    g->SetFlags(MCF_ABORT | MCF_ABORT_SI);
    r.Tick();
    r.Check();
    g->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
    EXPECT_EQ(g->StRef(G::ST_MOVE_ACT_SI), B);
    EXPECT_GE(Si(r)[0], before);
    for (int k = 0; k < 2000 && r.CmdState() != kMcStatusDone; ++k) {
        const double x = r.Sva()[0];
        r.Tick();
        r.Check();
        EXPECT_GE(r.Sva()[0], x) << k;
    }
    EXPECT_NEAR(r.Sva()[2 * 4 * 2 + 1], 1.5, 1e-9);  // two ticks ahead: the end
}

}  // namespace
