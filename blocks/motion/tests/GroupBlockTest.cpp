// The axes group block stepped tick by tick with 2 to 6 axes: commands written into its slots
// run end to end, the state machine follows tick traces, and refusals, planning failures,
// axis errors and sampling failures end with their codes and states.
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "GroupBlockRig.h"
#include "grouptrack/McGroupTrack.h"
#include "laws/McTrackSteps.h"

namespace {

using namespace grouptest;

char s_Owner[3];  // stand for the move blocks that own commands
const void* const A = &s_Owner[0];
const void* const B = &s_Owner[1];

// The axes stand at target, released by the group: own queue empty, commanded position
// folded into s0, at rest.
void ExpectReleasedAt(const GroupBlockRig& r, const std::vector<double>& target)
{
    for (int i = 0; i < r.N(); ++i) {
        const OM_Axis* ax = r.Axis(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE), nullptr);
        EXPECT_EQ(ax->State(), MC_STANDSTILL);
        EXPECT_NEAR(ax->St(Ax::ST_S0), target[static_cast<size_t>(i)], 1e-9);
        EXPECT_EQ(ax->St(Ax::ST_S), 0.0);
        EXPECT_EQ(ax->St(Ax::ST_V_T2), 0.0);
        EXPECT_NEAR(r.Pos(i), target[static_cast<size_t>(i)], 1e-9);
    }
}

// Runs a command already in the active slot to its end and two ticks on, then checks the
// group is back in Standby with its axes released at target.
void RunAndRelease(GroupBlockRig& r, const std::vector<double>& target)
{
    r.Tick();
    r.Check();
    EXPECT_EQ(r.State(), MC_GROUP_MOVING);
    for (int i = 0; i < r.N(); ++i)
        EXPECT_EQ(r.Axis(i)->StRef(Ax::ST_ACT_MOVE), r.Group());
    ASSERT_TRUE(r.RunToEnd());
    r.Run(3);
    EXPECT_EQ(r.CmdState(), MCG_IDLE);
    EXPECT_EQ(r.MoveAct(), nullptr);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.ErrorID(), 0);
    ExpectReleasedAt(r, target);
}

class GroupSizes : public ::testing::TestWithParam<int> {};

// A line, a direct move and an arc, one after the other, with n axes.
TEST_P(GroupSizes, LinearDirectAndCircularCommandsRunToTheirTargets)
{
    const int n = GetParam();
    GroupBlockRig r(n);
    std::vector<double> target(static_cast<size_t>(n));
    // Positions and, beyond three, orientations (which move in proportion to the path along
    // the positions and so stay small here).
    for (int i = 0; i < n; ++i)
        target[static_cast<size_t>(i)] = (i < 3 ? 0.3 * (i + 1) : 0.1) * (i % 2 == 0 ? 1.0 : -1.0);
    r.Line(0, 1, MCC_MCS, target, A);
    RunAndRelease(r, target);

    // Direct: every axis straight to its target in axis coordinates, limited by the axes.
    std::vector<double> back(static_cast<size_t>(n), 0.1);
    std::vector<double> rec{0.0, 0.0, 0.0, 0.0};
    rec.insert(rec.end(), back.begin(), back.end());
    r.Put(0, Cmd(MCK_DIRECT, 1, MCC_ACS), rec, B);
    RunAndRelease(r, back);

    // A quarter of a circle about (0.3, 0.1) from (0.1, 0.1) to (0.3, -0.1) in the plane of
    // the first two coordinates, slow enough that the centripetal acceleration v^2 / r stays
    // within the axes' limits.
    std::vector<double> end = back;
    end[0] = 0.3;
    end[1] = -0.1;
    rec = {0.0, 0.2, 0.5, 0.0};
    rec.insert(rec.end(), end.begin(), end.end());
    rec.insert(rec.end(), {0.3, 0.1, n >= 3 ? 0.1 : 0.0});
    if (n >= 3)
        rec.insert(rec.end(), {0.0, 0.0, 1.0});
    r.Put(0, Cmd(n >= 3 ? MCK_CIRCLE_2 : MCK_CIRCLE, 1, MCC_MCS), rec, A);
    r.Tick();
    r.Check();
    for (int k = 0; k < 2000 && r.CmdState() != kMcStatusDone; ++k) {
        r.Tick();
        r.Check();
        const double* s = r.Sva();
        EXPECT_NEAR(std::hypot(s[0] - 0.3, s[1] - 0.1), 0.2, 1e-9) << "tick " << k;
    }
    r.Run(3);
    ExpectReleasedAt(r, end);
}

INSTANTIATE_TEST_SUITE_P(Axes, GroupSizes, ::testing::Values(2, 3, 4, 5, 6));

// ---- Tick traces ----------------------------------------------------------------------------
// A trace is a table of rows: an action (optional), how far to run (a number of ticks, or to
// the end of the running plan), and the values expected after it (those given).

struct Expect {
    std::optional<XLONG> state;      // mcState
    std::optional<int32_t> cmdState;  // exact when < 0, the kind of a plan when > 0
    std::optional<const void*> moveAct;
    std::optional<XLONG> error;      // output ErrorID
    std::optional<uint32_t> flags;   // flgState
};
struct Row {
    const char* what;
    std::function<void(GroupBlockRig&)> act;
    int ticks;  // -1: to the end of the plan (cmdState -2)
    Expect e;
};

void Play(GroupBlockRig& r, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.act)
            row.act(r);
        if (row.ticks < 0) {
            ASSERT_TRUE(r.RunToEnd());
        }
        else
            r.Run(row.ticks);
        const G* g = r.Group();
        if (row.e.state) {
            EXPECT_EQ(r.State(), *row.e.state);
        }
        if (row.e.cmdState) {
            if (*row.e.cmdState < 0) {
                EXPECT_EQ(r.CmdState(), *row.e.cmdState);
            } else {
                EXPECT_EQ(r.CmdState() > 0 ? (static_cast<uint32_t>(r.CmdState()) >> 12) & 0xF : 0u,
                          static_cast<uint32_t>(*row.e.cmdState));
            }
        }
        if (row.e.moveAct) {
            EXPECT_EQ(r.MoveAct(), *row.e.moveAct);
        }
        if (row.e.error) {
            EXPECT_EQ(r.ErrorID(), *row.e.error);
        }
        if (row.e.flags) {
            EXPECT_EQ(g->StW(G::ST_FLG), *row.e.flags);
        }
    }
}

// Two buffered lines: the second is planned in the tick after the first plan ended, and
// becomes active (the first owner no longer active: Done) exactly two ticks later.
TEST(GroupTrace, BufferedCommandsAdvanceTwoTicksAfterThePlanEnded)
{
    GroupBlockRig r(2);
    Play(r, {
        {"first line starts", [](GroupBlockRig& g) {
             g.Line(0, 1, MCC_MCS, {0.5, 0.0}, A);
             g.Line(1, 2, MCC_MCS, {0.5, 0.5}, B);
         }, 1, {MC_GROUP_MOVING, MCK_LINEAR, A, 0, 0u}},
        {"first plan ends", nullptr, -1, {MC_GROUP_MOVING, MCG_DONE, A, 0, std::nullopt}},
        {"next planned from two ticks ahead", nullptr, 1, {MC_GROUP_MOVING, MCK_LINEAR, A, 0, MCF_STARTING_NEXT}},
        {"an override change while the next starts re-plans nothing",
         [](GroupBlockRig& g) { g.Group()->SetFlags(MCF_OVERRIDE); }, 1,
         {std::nullopt, MCK_LINEAR, A, 0, MCF_STARTING_NEXT}},
        {"queue moves up", nullptr, 1, {MC_GROUP_MOVING, MCK_LINEAR, B, 0, 0u}},
        {"second plan ends", nullptr, -1, {MC_GROUP_MOVING, MCG_DONE, B, 0, std::nullopt}},
        {"finishing, none to plan", nullptr, 2,
         {MC_GROUP_MOVING, MCG_DONE, B, 0, MCF_STARTING_NEXT | MCF_NONE_PLANNED}},
        {"released", nullptr, 1, {MC_STANDSTILL, MCG_IDLE, nullptr, 0, 0u}},
    });
    ExpectReleasedAt(r, {0.5, 0.5});
}

// The after-next slot's owner kept by bit 16 moves up with the queue only with a command: an
// owner that has not refilled the slot before the queue moves up twice never becomes the
// owner of an empty next command, and the group is released after the last one.
TEST(GroupTrace, KeptAfterNextOwnerWithoutCommandIsNotQueued)
{
    GroupBlockRig r(2);
    r.Line(0, 1, MCC_MCS, {0.1, 0.0}, A);
    r.Line(1, 2, MCC_MCS, {0.1, 0.1}, A);
    r.Line(2, 2, MCC_MCS, {0.0, 0.1}, A);
    r.Group()->SetStW(G::ST_CMD_NN, r.Group()->StW(G::ST_CMD_NN) | 0x10000);
    bool bKept = false;
    for (int k = 0; k < 2000 && r.Group()->StRef(G::ST_MOVE_ACT) != nullptr; ++k) {
        r.Tick();
        r.Check();
        bKept = bKept || (r.Group()->StRef(G::ST_MOVE_NN) == A && r.Group()->StL(G::ST_CMD_NN) == 0);
        if (r.Group()->StL(G::ST_CMD_NEXT) == 0) {
            ASSERT_EQ(r.Group()->StRef(G::ST_MOVE_NEXT), nullptr) << "tick " << k;
        }
    }
    EXPECT_TRUE(bKept);
    EXPECT_EQ(r.ErrorID(), 0);
    ExpectReleasedAt(r, {0.0, 0.1});
}

// A line blended into the next line at a corner: the active line is re-planned to end before
// the corner when the next one is added, the corner (kind 15) is planned in place of the next
// command, and the rest of the next line after the corner. Slow enough that the corner's
// acceleration stays within the axes' limits.
TEST(GroupTrace, CornerBetweenTwoLines)
{
    GroupBlockRig r(2);
    Play(r, {
        {"line, and a next line blended at a corner 0.05 before it", [](GroupBlockRig& x) {
             x.Put(0, Cmd(MCK_LINEAR, 1, MCC_MCS), {0.0, 0.1, 1.0, 0.0, 0.2, 0.0}, A);
             x.Put(1, Cmd(MCK_LINEAR, 3, MCC_MCS, 3), {0.05, 0.1, 1.0, 0.0, 0.2, 0.2}, B);
             x.Group()->SetFlags(MCF_NEXT_ADDED);
         }, 1, {MC_GROUP_MOVING, MCK_LINEAR, A, 0, 0u}},
        {"the line ends before the corner", nullptr, -1, {MC_GROUP_MOVING, MCG_DONE, A, 0, std::nullopt}},
        {"corner planned", nullptr, 1, {MC_GROUP_MOVING, MCK_POLY5, A, 0, MCF_STARTING_NEXT | MCF_CORNER}},
        {"queue moves up in the next tick (the corner goes on at speed)", nullptr, 1,
         {MC_GROUP_MOVING, MCK_POLY5, B, 0, MCF_CORNER}},
        {"corner ends", nullptr, -1, {MC_GROUP_MOVING, MCG_DONE, B, 0, MCF_CORNER}},
        {"rest of the next line", nullptr, 1, {MC_GROUP_MOVING, MCK_LINEAR, B, 0, 0u}},
        {"next line ends", nullptr, -1, {MC_GROUP_MOVING, MCG_DONE, B, 0, std::nullopt}},
        {"released", nullptr, 3, {MC_STANDSTILL, MCG_IDLE, nullptr, 0, 0u}},
    });
    ExpectReleasedAt(r, {0.2, 0.2});
}

// A command in product coordinates ends holding its product position (-4) with the axes
// kept; the hold follows a moving frame; a stop request then replaces the active slot.
TEST(GroupTrace, ProductHoldFollowsAMovingFrameAndStopsAtOnce)
{
    GroupBlockRig r(3);
    double* frame = r.Group()->Arr(G::ARR_FRAME);
    frame[0] = 1.0;  // product origin at x = 1
    Play(r, {
        {"line in product coordinates", [](GroupBlockRig& g) { g.Line(0, 1, MCC_PCS, {0.2, 0.1, 0.0}, A); }, -1,
         {MC_GROUP_MOVING, MCG_DONE, A, 0, std::nullopt}},
        {"holds the product position", nullptr, 3, {MC_GROUP_MOVING, MCG_HOLD_PCS, nullptr, 0, 0u}},
    });
    EXPECT_EQ(r.Axis(0)->StRef(Ax::ST_ACT_MOVE), r.Group());
    EXPECT_NEAR(r.Pos(0), 1.2, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.1, 1e-9);
    // The frame moves along x at 0.03 per second, as a frame block advances it every tick.
    const double vx = 0.03;  // a step within the axes' system acceleration in one tick
    frame[6] = vx;
    for (int k = 0; k < 50; ++k) {
        frame[0] += vx * r.T();
        r.Tick();  // the frame's velocity steps: not checked
    }
    // Two ticks ahead of the frame's pose, one tick of the axis's pipeline behind.
    EXPECT_NEAR(r.Pos(0), frame[0] + 0.2 + vx * r.T(), 1e-9);
    EXPECT_NEAR(r.Vel(0), vx, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.1, 1e-9);
    r.Group()->SetFlags(MCF_STOP);
    r.Tick();
    EXPECT_EQ(r.MoveAct(), r.Group());
    EXPECT_EQ(r.Group()->StW(G::ST_CMD_ACT), MCC_PCS | kMcGroupStop);
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_EQ(r.Group()->StW(G::ST_FLG), 0u);
    EXPECT_EQ(r.CmdState(), MCG_DONE);  // a product position at rest: the stop ends at once
}

// Refused inputs and arrays smaller than the group's buffers: refGroup null, ErrorID -700,
// nothing else touched at rest, and Main still 0 (the task runs on).
TEST(GroupBlock, RefusesInputsAndArraysOutsideItsBuffers)
{
    struct Case {
        const char* what;
        std::function<void(GroupBlockRig&)> set;
    };
    const Case cases[] = {
        {"McsCount 1", [](GroupBlockRig& g) { g.SetIn(G::IN_MCS, 1); }},
        {"McsCount 1 with PosCount 1", [](GroupBlockRig& g) {
             g.SetIn(G::IN_MCS, 1);
             g.SetIn(G::IN_POS, 1);
         }},
        {"AcsCount 1", [](GroupBlockRig& g) { g.SetIn(G::IN_ACS, 1); }},
        {"McsCount 7", [](GroupBlockRig& g) { g.SetIn(G::IN_MCS, 7); }},
        {"AcsCount 17", [](GroupBlockRig& g) { g.SetIn(G::IN_ACS, 17); }},
        {"PosCount 0", [](GroupBlockRig& g) { g.SetIn(G::IN_POS, 0); }},
        {"PosCount 4", [](GroupBlockRig& g) { g.SetIn(G::IN_POS, 4); }},
        {"PosCount above McsCount", [](GroupBlockRig& g) { g.SetIn(G::IN_POS, 3); }},
        {"more than three angles", [](GroupBlockRig& g) {
             g.SetIn(G::IN_MCS, 6);
             g.SetIn(G::IN_ACS, 6);
             g.SetIn(G::IN_POS, 2);
         }},
        {"Velocity 0", [](GroupBlockRig& g) { g.SetIn(G::IN_VEL, 0.0); }},
        {"Acceleration -1", [](GroupBlockRig& g) { g.SetIn(G::IN_ACC, -1.0); }},
        {"Velocity NaN", [](GroupBlockRig& g) { g.SetIn(G::IN_VEL, std::nan("")); }},
        {"sva too small", [](GroupBlockRig& g) { g.Group()->GetArrAddr(G::ARR_SVA)->lByteSize = 8 * 71; }},
        {"axes of Doubles", [](GroupBlockRig& g) {
             g.Group()->GetArrAddr(G::ARR_AXES)->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupBlockRig r(2);
        EXPECT_EQ(r.Tick(), XR_OK);
        EXPECT_EQ(XAVGetRef(r.Group()->GetOutAddr(G::OUT_REF)), r.Group());
        c.set(r);
        const XLONG tick = r.Group()->StL(G::ST_TICK);
        EXPECT_EQ(r.Tick(), XR_OK);
        EXPECT_EQ(XAVGetRef(r.Group()->GetOutAddr(G::OUT_REF)), nullptr);
        EXPECT_EQ(r.ErrorID(), XR_MC_INVALID_PARAM);
        EXPECT_EQ(r.Group()->StL(G::ST_TICK), tick + 1);
        EXPECT_EQ(r.State(), MC_STANDSTILL);
    }
}

// Cold Init: arrays cleared and filled, statics reset, -114 without a period; warm Init keeps
// the statics.
TEST(GroupBlock, ColdAndWarmInit)
{
    GroupBlockRig r(2);
    r.Line(0, 1, MCC_MCS, {0.5, 0.0}, A);
    r.Run(5);
    EXPECT_EQ(r.Group()->Init(1), XR_OK);
    EXPECT_EQ(r.MoveAct(), A);
    EXPECT_EQ(r.State(), MC_GROUP_MOVING);
    EXPECT_EQ(r.Group()->Init(0), XR_OK);
    EXPECT_EQ(r.MoveAct(), nullptr);
    EXPECT_EQ(r.CmdState(), MCG_IDLE);
    EXPECT_EQ(r.State(), MC_DISABLED);
    EXPECT_EQ(r.Group()->St(G::ST_VMUL), 1.0);
    EXPECT_EQ(r.Group()->St(G::ST_SAMPLE), r.T());
    const _XABV* a = r.Group()->GetArrAddr(G::ARR_PAR_ACT);
    EXPECT_EQ(a->lHead, a->lByteSize);
    EXPECT_EQ(r.Group()->Arr(G::ARR_PAR_ACT)[4], 0.0);
    EXPECT_EQ(*XArrItemRef(r.Group()->GetArrAddr(G::ARR_AXES), 0), nullptr);
    // A disabled group only shifts its samples.
    EXPECT_EQ(r.Tick(), XR_OK);
    EXPECT_EQ(r.State(), MC_DISABLED);
}

// An idle group reads its axes back into its machine-coordinate samples, and clears the
// axes' request bit.
TEST(GroupBlock, IdleGroupReadsItsAxesBack)
{
    GroupBlockRig r(3);
    r.Run(2);
    r.Axis(1)->SetSt(Ax::ST_S0, 0.25);  // as a single-axis command leaves it
    r.Axis(2)->SetStL(Ax::ST_BUF, r.Axis(2)->Buf() | 0x20);
    r.Tick();
    r.Tick();
    r.Tick();
    r.ResetCheck();
    EXPECT_NEAR(r.Sva()[1], 0.25, 1e-12);
    EXPECT_NEAR(r.Sva()[8 * 3 + 1], 0.25, 1e-12);
    EXPECT_EQ(r.Axis(2)->Buf() & 0x20, 0);
    // A line from there starts at the read-back position.
    r.Line(0, 1, MCC_MCS, {0.0, 0.0, 0.0}, A);
    RunAndRelease(r, {0.0, 0.0, 0.0});
}

// A member that reports an error stops the group (ErrorStop, -708, stop request); a member
// that another block takes over makes the group flush its queue and stop every member.
TEST(GroupBlock, AxisErrorAndAxisTakenAway)
{
    {
        SCOPED_TRACE("axis error");
        GroupBlockRig r(2);
        r.Line(0, 1, MCC_MCS, {2.0, 1.0}, A);
        r.Run(100);
        r.Axis(1)->SetStL(Ax::ST_ERR, XR_MC_FAILURE);
        r.Tick();
        r.Check();
        EXPECT_EQ(r.State(), MC_ERRORSTOP);
        EXPECT_EQ(r.ErrorID(), XR_MC_BASE_AXIS);
        EXPECT_EQ(r.Group()->StW(G::ST_CMD_NEXT), MCC_MCS | kMcGroupStop);
        EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_NEXT), r.Group());
        EXPECT_FALSE(r.Group()->Flag(MCF_STOP));
        // The group brakes to rest along its path.
        double v = r.Vel(0);
        for (int k = 0; k < 300 && r.Group()->StRef(G::ST_MOVE_ACT) != nullptr; ++k) {
            r.Tick();
            r.Check();
            EXPECT_LE(r.Vel(0), v + 1e-12);
            v = r.Vel(0);
        }
        EXPECT_EQ(r.Vel(0), 0.0);
        EXPECT_EQ(r.State(), MC_ERRORSTOP);
    }
    {
        SCOPED_TRACE("axis taken away");
        GroupBlockRig r(3);
        r.Line(0, 1, MCC_MCS, {2.0, 1.0, 0.5}, A);
        r.Line(1, 2, MCC_MCS, {0.0, 0.0, 0.0}, B);
        r.Run(50);
        static char other;
        r.Axis(2)->SetStRef(Ax::ST_ACT_MOVE, &other);
        r.Tick();  // flushed in the same tick: no plan, no command left
        EXPECT_EQ(r.State(), MC_ERRORSTOP);
        EXPECT_EQ(r.ErrorID(), XR_MC_BASE_AXIS);
        EXPECT_EQ(r.CmdState(), MCG_IDLE);
        EXPECT_EQ(r.MoveAct(), nullptr);
        EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_NEXT), nullptr);
        EXPECT_EQ(r.Group()->StL(G::ST_CMD_NEXT), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.Axis(i)->State(), MC_ERRORSTOP) << i;
    }
}

// Planning failures at the start of a command: the code stands in ErrorID for the tick in
// which the command ends (cmdState -3), then the group is idle again; nothing moved.
TEST(GroupBlock, PlanningFailures)
{
    struct Case {
        const char* what;
        std::function<void(GroupBlockRig&)> put;
        XSHORT code;
    };
    const Case cases[] = {
        {"kind 0", [](GroupBlockRig& g) { g.Put(0, Cmd(0, 1, MCC_MCS), {0, 1, 1, 0, 1, 1}, A); }, XR_MC_FAILURE},
        {"kind 9", [](GroupBlockRig& g) { g.Put(0, Cmd(9, 1, MCC_MCS), {0, 1, 1, 0, 1, 1}, A); }, XR_MC_FAILURE},
        {"kind 15", [](GroupBlockRig& g) { g.Put(0, Cmd(MCK_POLY5, 1, MCC_MCS), {0, 1, 1, 0, 1, 1}, A); }, XR_MC_FAILURE},
        {"coordinate system 0", [](GroupBlockRig& g) { g.Put(0, Cmd(MCK_LINEAR, 1, 0), {0, 1, 1, 0, 1, 1}, A); },
         XR_MC_INVALID_PARAM},
        {"identity kinematics with McsCount 2, AcsCount 3",
         [](GroupBlockRig& g) {
             g.SetIn(G::IN_ACS, 3);
             g.Line(0, 1, MCC_MCS, {1.0, 1.0}, A);
         },
         XR_MC_INVALID_PARAM},
        {"axis moved by another block",
         [](GroupBlockRig& g) {
             static char other;
             g.Axis(0)->SetStL(Ax::ST_STATE, MC_DISCRETE);
             g.Axis(0)->SetStRef(Ax::ST_ACT_MOVE, &other);
             g.Line(0, 1, MCC_MCS, {1.0, 1.0}, A);
         },
         XR_MC_BASE_AXIS},
        {"arc with end and start at different radii",
         [](GroupBlockRig& g) { g.Put(0, Cmd(MCK_CIRCLE, 1, MCC_MCS), {0, 1, 1, 0, 1.0, 0.0, 0.2, 0.0}, A); },
         XR_MC_NOT_REACHABLE},
        {"path without a path", [](GroupBlockRig& g) { g.Put(0, Cmd(MCK_PATH, 1, MCC_MCS), {0, 1, 1, 0, 1, 1}, A); },
         XR_MC_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupBlockRig r(2);
        r.Tick();
        c.put(r);
        r.Tick();
        EXPECT_EQ(r.ErrorID(), c.code);
        EXPECT_EQ(r.CmdState(), MCG_FAILED);
        r.Tick();
        EXPECT_EQ(r.CmdState(), MCG_IDLE);
        EXPECT_EQ(r.MoveAct(), nullptr);
        EXPECT_EQ(r.ErrorID(), 0);
        EXPECT_EQ(r.Axis(1)->St(Ax::ST_S0) + r.Axis(1)->St(Ax::ST_S), 0.0);
    }
}

// A relative target is made absolute once: re-planning after an override change keeps the
// end point.
TEST(GroupBlock, RelativeTargetSurvivesAReplan)
{
    GroupBlockRig r(2);
    r.Axis(0)->SetSt(Ax::ST_S0, 0.5);
    r.Run(3);
    r.Line(0, 1, MCC_MCS | MCC_RELATIVE, {0.25, 0.25}, A);
    r.Run(30);
    EXPECT_EQ(r.Group()->StW(G::ST_CMD_ACT) & MCC_RELATIVE, 0u);
    r.Group()->SetSt(G::ST_VMUL, 0.5);
    r.Group()->SetFlags(MCF_OVERRIDE);
    ASSERT_TRUE(r.RunToEnd());
    r.Run(3);
    ExpectReleasedAt(r, {0.75, 0.25});
}

// A sample that fails mid-motion (a plan record a client corrupted) ends the command with the
// sampler's code and leaves the set-points where they were: no axis is commanded to zero.
TEST(GroupBlock, SamplerErrorKeepsThePreviousSetPoints)
{
    GroupBlockRig r(2);
    r.Line(0, 1, MCC_MCS, {2.0, 1.0}, A);
    r.Run(120);
    const double p0 = r.Axis(0)->St(Ax::ST_S_T2), p1 = r.Axis(1)->St(Ax::ST_S_T2);
    ASSERT_GT(p0, 0.5);
    r.Group()->Arr(G::ARR_STATE)[MCS_COUNT] = 99.0;  // breakpoint count outside the record
    r.Tick();
    EXPECT_EQ(r.Group()->StL(G::ST_ERR), XR_MC_FAILURE);
    EXPECT_EQ(r.CmdState(), MCG_FAILED);
    EXPECT_EQ(r.Axis(0)->St(Ax::ST_S_T2), p0);
    EXPECT_EQ(r.Axis(1)->St(Ax::ST_S_T2), p1);
    EXPECT_GT(r.Pos(0), 0.5);
    EXPECT_GT(r.Sva()[8 * 2], 0.5);  // the two-ticks-ahead sample is not zeroed either
    for (int k = 0; k < 3; ++k)
        r.Tick();  // the group lets the axes go where they stand
    EXPECT_EQ(r.CmdState(), MCG_IDLE);
    for (int i = 0; i < 2; ++i)
        EXPECT_GT(std::fabs(r.Pos(i)), 0.25) << i;
}

}  // namespace

namespace {

using namespace grouptest;

// A next line whose blend is out of reach (the active line is far too short to reach the
// speed of the corner before it, 0.087 for a corner distance of 0.008 at the axes'
// acceleration 1): the active line is planned without blend, ending on its target at rest
// (the planner drops the corner; where a plan fails, the group makes the next one buffered),
// and both run, one after the other, without an error.
TEST(GroupBlock, NextCommandWhoseBlendIsOutOfReachRunsAfterTheActiveStops)
{
    static char owners[2];
    GroupBlockRig r(2);
    r.Line(0, 1, MCC_MCS, {0.01, 0.0}, &owners[0]);
    r.Tick();
    r.Put(1, Cmd(MCK_LINEAR, 4, MCC_MCS, 3), {0.008, 1.0, 1.0, 0.0, 0.01, 1.0}, &owners[1]);
    r.Group()->SetFlags(MCF_NEXT_ADDED);
    r.Tick();
    r.Check();
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_EQ(r.MoveAct(), &owners[0]);
    for (int k = 0; k < 2000 && r.State() != MC_STANDSTILL; ++k) {
        r.Tick();
        r.Check();
        if (r.MoveAct() == &owners[1] && r.Group()->StRef(G::ST_MOVE_NEXT) == nullptr && r.Pos(1) < 1e-9) {
            EXPECT_NEAR(r.Pos(0), 0.01, 1e-9);  // the first line ended on its target
        }
    }
    EXPECT_EQ(r.ErrorID(), 0);
    ExpectReleasedAt(r, {0.01, 1.0});
}


// The group's fallback when the active command cannot be planned into its follower: a next line
// whose record holds a velocity that is not a number (a client wrote the pins) gives the blend
// velocity NaN and the active line's planning -700. The follower is made buffered and the active
// line planned again: it runs to its target and ends there at rest, and the follower alone fails
// with -700 when it starts. Without the fallback the active line failed at once for its follower.
TEST(GroupBlock, ActiveLineRunsWhenItsFollowerCannotBeBlendedInto)
{
    static char owners[2];
    GroupBlockRig r(2);
    r.Line(0, 1, MCC_MCS, {1.0, 0.0}, &owners[0]);
    r.Put(1, Cmd(MCK_LINEAR, 6, MCC_MCS, 3), {0.1, std::nan(""), 1.0, 0.0, 1.0, 1.0}, &owners[1]);
    r.Tick();
    EXPECT_EQ(r.ErrorID(), 0);
    EXPECT_EQ(r.Group()->StW(G::ST_CMD_NEXT) & MCC_BUFFER, MCC_BUFFERED);
    int k = 0;
    for (; k < 2000 && r.ErrorID() == 0; ++k) {
        r.Tick();
        r.Check();
    }
    EXPECT_EQ(r.ErrorID(), XR_MC_INVALID_PARAM);
    EXPECT_GT(k, 190);  // a line of 1 at velocity and acceleration 1 takes 2 s
    EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.0, 1e-9);
    EXPECT_EQ(r.Vel(0), 0.0);
}

}  // namespace

// ---- Group tracking block ---------------------------------------------------------------------
// OM_GroupTrack on a group of axes, after the group in the sequence (before it where the
// order matters): trace tables of its outputs as tokens (Busy, Active, InTrack, CommandAborted,
// Error and ErrorID: "BAT:0") and of the group's slots.

namespace {

using coordtest::CoordRig;
using coordtest::RefArray;
using Tr = OM_GroupTrack;

class TrackRig : public CoordRig {
public:
    explicit TrackRig(int n, bool bFirst = false) : CoordRig(n, {u"OM_GroupTrack"}, bFirst), ref(std::vector<double>(static_cast<size_t>(n), 0.0))
    {
        SetRef(0, u"posvel", &ref.a);
    }
    XBlock* T0() const { return Move(0); }
    void P(bool b) const { Set(0, u"TRACKP", b ? 1.0 : 0.0); }
    void V(bool b) const { Set(0, u"TRACKV", b ? 1.0 : 0.0); }
    uint32_t Cmd() const { return static_cast<uint32_t>(XStatLong(T0(), Tr::ST_CMD)); }
    std::string Tok() const
    {
        std::string t;
        const std::pair<XSHORT, char> letters[] = {{Tr::OUT_BUSY, 'B'},    {Tr::OUT_ACTIVE, 'A'}, {Tr::OUT_IN_TRACK, 'T'},
                                                   {Tr::OUT_ABORTED, 'C'}, {Tr::OUT_ERROR, 'E'}};
        for (const auto& l : letters)
            if (XOutBool(T0(), l.first))
                t += l.second;
        return (t.empty() ? std::string(".") : t) + ":" + std::to_string(XOutLong(T0(), Tr::OUT_ERROR_ID));
    }
    // Row row (0 position, 1 velocity, 2 acceleration) of coordinate k in the state rows of
    // the block's slot, as it last wrote them.
    double Now(int row, int k) const
    {
        const bool bSi = (Cmd() & MCC_SUPERIMPOSED) != 0 || Group()->StRef(G::ST_MOVE_ACT_SI) == T0();
        return Group()->Arr(bSi ? G::ARR_STATE_SI : G::ARR_STATE)[McTrackRow(N(), row, k)];
    }
    // One tick without the rig's checks of the axes: the group hands the axes the block's rows
    // with its own pipeline, and direct following sets the positions with the reference's
    // estimated velocity (the invariants below check the rows).
    XSHORT Tick() { return GroupBlockRig::Tick(); }
    void Ticks(int n)
    {
        for (int k = 0; k < n; ++k)
            Tick();
    }
    // Ticks until pred holds (at most max); true when it did.
    bool Until(const std::function<bool()>& pred, int max = 3000)
    {
        for (int k = 0; k < max; ++k) {
            if (pred())
                return true;
            Tick();
        }
        return pred();
    }
    RefArray ref;
};

struct TrackRow {
    const char* what;
    std::function<void(TrackRig&)> act;
    int ticks;
    std::string token;
    std::function<void(TrackRig&)> check = nullptr;
};

void PlayTrack(TrackRig& r, const std::vector<TrackRow>& rows)
{
    for (const TrackRow& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.act)
            row.act(r);
        for (int k = 0; k < row.ticks; ++k)
            r.Tick();
        EXPECT_EQ(r.Tok(), row.token);
        if (row.check)
            row.check(r);
    }
}

// The start's refusals: group states, limits above the group's, the reference and the ring.
TEST(GroupTrack, StartRefusals)
{
    struct Case {
        const char* what;
        std::function<void(TrackRig&)> set;
        XSHORT code;
    };
    auto state = [](XLONG st) { return [st](TrackRig& r) { r.Group()->SetStL(G::ST_STATE, st); }; };
    const Case cases[] = {
        {"group disabled", state(MC_DISABLED), XR_MC_AXIS_STATE},
        {"group homing", state(MC_HOMING), XR_MC_AXIS_STATE},
        {"group stopping", state(MC_STOPPING), XR_MC_AXIS_STATE},
        {"group in ErrorStop", state(MC_ERRORSTOP), XR_MC_AXIS_STATE},
        {"Velocity 0 with vMul above 1", [](TrackRig& r) { r.Group()->SetSt(G::ST_VMUL, 1.5); }, XR_MC_INVALID_PARAM},
        {"Velocity above the group's", [](TrackRig& r) { r.Set(0, u"Velocity", 2.0); }, XR_MC_INVALID_PARAM},
        {"Acceleration above the group's", [](TrackRig& r) { r.Set(0, u"Acceleration", 1.5); }, XR_MC_INVALID_PARAM},
        {"jerk above the group's", [](TrackRig& r) {
             r.SetIn(G::IN_JERK, 10.0);
             r.Set(0, u"Jerk", 20.0);
         }, XR_MC_INVALID_PARAM},
        {"aMul 0", [](TrackRig& r) { r.Group()->SetSt(G::ST_AMUL, 0.0); }, XR_MC_INVALID_PARAM},
        {"Velocity negative", [](TrackRig& r) { r.Set(0, u"Velocity", -0.5); }, XR_MC_INVALID_PARAM},
        {"CoordSystem 0", [](TrackRig& r) { r.Set(0, u"CoordSystem", 0.0); }, XR_MC_INVALID_PARAM},
        {"no reference", [](TrackRig& r) { r.SetRef(0, u"posvel", nullptr); }, XR_RANGE_CHECK},
        {"reference of one element", [](TrackRig& r) { r.ref.a.lHead = 8; }, XR_RANGE_CHECK},
        {"reference whose ring has wrapped", [](TrackRig& r) { r.ref.a.lTail = 8; }, XR_RANGE_CHECK},
        {"ring too small for iLen", [](TrackRig& r) {
             r.Set(0, u"iLen", 3.0);
             r.T0()->GetArrAddr(Tr::ARR_B)->lByteSize = 8 * 7;  // (iLen + 1) n = 8
         }, XR_RANGE_CHECK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackRig r(2);
        c.set(r);
        PlayTrack(r, {
            {"refused", [](TrackRig& x) { x.P(true); }, 1, "E:" + std::to_string(c.code)},
            {"held", nullptr, 3, "E:" + std::to_string(c.code)},
            {"cleared: shown a last time, then idle", [](TrackRig& x) { x.P(false); }, 1, "E:" + std::to_string(c.code),
             [](TrackRig& x) { EXPECT_EQ(x.Cmd(), 0u); }},
            {"idle, the code kept", nullptr, 1, ".:" + std::to_string(c.code)},
        });
        EXPECT_EQ(r.MoveAct(), nullptr);
    }
}

// Tracking on the main slot, then both inputs cleared: the coordinates brake to rest, the block
// ends the command (cmdState -2), the group lets the axes go and the block returns to idle.
TEST(GroupTrack, MainSlotTracksBrakesAndFinishes)
{
    TrackRig r(3);
    PlayTrack(r, {
        {"started and handed over in one tick", [](TrackRig& x) { x.P(true); }, 1, "BAT:0",
         [](TrackRig& x) {
             EXPECT_EQ(x.MoveAct(), x.T0());
             EXPECT_EQ(x.Group()->StW(G::ST_CMD_ACT), 0x22A17u);
             EXPECT_EQ(x.Group()->StW(G::ST_FLG) & (MCF_ABORT | MCF_ABORT_SI), MCF_ABORT | MCF_ABORT_SI);
             EXPECT_EQ(x.Group()->Arr(G::ARR_PAR_ACT)[MCP_VELOCITY], 1.0);
         }},
        {"the group holds, the block clears its requests", nullptr, 1, "BAT:0",
         [](TrackRig& x) {
             EXPECT_EQ(x.Group()->StW(G::ST_FLG) & (MCF_ABORT | MCF_ABORT_SI), 0u);
             EXPECT_EQ(x.State(), MC_GROUP_MOVING);
         }},
        {"a step of the reference: catching up", [](TrackRig& x) { x.ref.buf = {0.2, -0.1, 0.05}; }, 2, "BA:0"},
    });
    ASSERT_TRUE(r.Until([&] { return r.Tok() == "BAT:0"; }));
    EXPECT_EQ(r.Now(0, 0), 0.2);
    EXPECT_EQ(r.Now(0, 1), -0.1);
    r.Ticks(3);
    EXPECT_NEAR(r.Pos(0), 0.2, 1e-12);
    // Moving with a ramp, then both inputs cleared.
    for (int k = 0; k < 100; ++k) {
        r.ref.buf[0] += 0.002;
        r.Tick();
    }
    ASSERT_GT(r.Now(1, 0), 0.05);
    r.P(false);
    r.Tick();
    EXPECT_EQ(r.Tok(), "BA:0");
    ASSERT_TRUE(r.Until([&] { return r.CmdState() == MCG_DONE; }));
    EXPECT_NE(r.Cmd() & Tr::kBrakeDone, 0u);
    EXPECT_EQ(r.Now(5, 0), 0.0);  // at rest from the tick ahead on
    ASSERT_TRUE(r.Until([&] { return r.Cmd() == 0; }, 10));
    EXPECT_EQ(r.Tok(), ".:0");
    r.Tick();
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.MoveAct(), nullptr);
    EXPECT_EQ(r.Axis(0)->StRef(Ax::ST_ACT_MOVE), nullptr);
}

// The superimposed form: the offset tracks the reference over a line of the main slot, and
// clearing the inputs ends it through 0xFFE in cmdStateSi.
TEST(GroupTrack, SuperimposedSlotFinishesThroughItsStatusWord)
{
    TrackRig r(2);
    r.Set(0, u"Superimposed", 1.0);
    static char owner;
    r.Line(0, 1, MCC_MCS, {0.5, 0.0}, &owner);
    r.Tick();
    PlayTrack(r, {
        {"handed over into the superimposed slot", [](TrackRig& x) {
             x.ref.buf = {0.0, 0.01};
             x.P(true);
         }, 1, "BA:0", [](TrackRig& x) {
             EXPECT_EQ(x.Group()->StRef(G::ST_MOVE_ACT_SI), x.T0());
             EXPECT_EQ(x.Group()->StW(G::ST_CMD_ACT_SI), 0x26A17u);
             EXPECT_EQ(x.MoveAct(), &owner);  // the line goes on
         }},
        {"catching up with the offset", nullptr, 2, "BA:0"},
    });
    ASSERT_TRUE(r.Until([&] { return r.Tok() == "BAT:0"; }));
    r.P(false);
    ASSERT_TRUE(r.Until([&] { return (r.Group()->StW(G::ST_CMD_STATE_SI) & kMcStatusIndex) == kMcSiEnded; }));
    ASSERT_TRUE(r.Until([&] { return r.Cmd() == 0; }, 10));
    EXPECT_EQ(r.Tok(), ".:0");
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT_SI), nullptr);
    ASSERT_TRUE(r.Until([&] { return r.State() == MC_STANDSTILL; }));
    r.Ticks(3);
    EXPECT_NEAR(r.Pos(0), 0.5, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.01, 1e-9);  // the offset stays applied
}

// The superimposed form over a group at rest moves the group by the offset.
TEST(GroupTrack, SuperimposedOverAGroupAtRest)
{
    TrackRig r(2);
    r.Set(0, u"Superimposed", 1.0);
    r.ref.buf = {0.05, -0.02};
    r.P(true);
    ASSERT_TRUE(r.Until([&] { return r.Tok() == "BAT:0"; }));
    r.Ticks(5);
    EXPECT_NEAR(r.Pos(0), 0.05, 1e-9);
    EXPECT_NEAR(r.Pos(1), -0.02, 1e-9);
    r.P(false);
    ASSERT_TRUE(r.Until([&] { return r.Cmd() == 0; }));
    r.Ticks(5);
    EXPECT_NEAR(r.Pos(0), 0.05, 1e-9);
    EXPECT_EQ(r.Vel(0), 0.0);
}

// Another command queued next: a command that is not a halt ends the tracking at once when
// the inputs are cleared; a buffered halt brakes it with the halt's deceleration even with a
// track input set.
TEST(GroupTrack, NextCommandEndsOrBrakesTheTracking)
{
    static char owner;
    {
        SCOPED_TRACE("a line next");
        // The tracking ends at once and the line takes the group over from its state there:
        // the tracking's motion runs out superimposed while the line starts from rest, within
        // the axes' limits (system limits narrow and different per axis, application limits
        // room for the sum of the two accelerations), without a velocity step or a stall.
        const AxisParams lims[2] = {{2.0, 1.0, 2.5, 2.0, 2.3, 2.2}, {2.0, 1.0, 2.4, 2.3, 2.9, 2.0}};
        struct Case {
            const char* what;
            std::vector<double> target;
        };
        const Case cases[] = {
            {"back against the motion", {-0.1, 0.1}},
            {"across it", {0.35, 0.1}},
            {"ahead, oblique", {0.4, -0.35}},
        };
        for (const Case& c : cases) {
            for (bool bFirst : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (bFirst ? ", block before the group" : ""));
                TrackRig r(2, bFirst);
                for (int a = 0; a < 2; ++a)
                    r.SetParams(r.Axis(a), lims[a]);
                r.P(true);
                for (int k = 0; k < 100; ++k) {
                    r.ref.buf[0] += 0.002;  // 0.2 and -0.15 per second
                    r.ref.buf[1] -= 0.0015;
                    r.Tick();
                }
                ASSERT_GT(r.Now(1, 0), 0.15);
                r.Line(1, 2, MCC_MCS, c.target, &owner);
                r.P(false);
                double pos[2] = {r.Pos(0), r.Pos(1)}, vel[2] = {r.Vel(0), r.Vel(1)};
                int lineAt = -1;
                for (int k = 0; k < 400; ++k) {
                    r.Tick();
                    if (k == 0) {
                        EXPECT_NE(r.Cmd() & Tr::kBrakeDone, 0u);  // no braking
                    }
                    if (lineAt < 0 && r.MoveAct() == &owner)
                        lineAt = k;
                    ASSERT_NE(r.State(), MC_ERRORSTOP) << "tick " << k << " " << r.ErrorID();
                    for (int a = 0; a < 2; ++a) {
                        const Ax* ax = r.Axis(a);
                        ASSERT_NE(ax->State(), MC_ERRORSTOP) << "axis " << a << " tick " << k;
                        const double dv = r.Vel(a) - vel[a], aLim = std::max(lims[a].aSys, lims[a].dSys);
                        EXPECT_LE(std::fabs(dv), aLim * r.T() * kMcLimitTol + ax->EpsV())
                            << "axis " << a << " tick " << k;
                        // The position moves by the mean velocity of the tick: it never stands
                        // while the velocity says it moves.
                        EXPECT_NEAR(r.Pos(a) - pos[a], (r.Vel(a) + vel[a]) / 2.0 * r.T(),
                                    std::max(std::fabs(dv) * r.T() / 2.0, aLim * r.T() * r.T() / 4.0) + 1e-8)
                            << "axis " << a << " tick " << k;
                        pos[a] = r.Pos(a);
                        vel[a] = r.Vel(a);
                    }
                }
                EXPECT_GE(lineAt, 0);
                EXPECT_LE(lineAt, 2);
                EXPECT_EQ(r.CmdState(), MCG_IDLE);  // the line ended, the queue empty
                for (int a = 0; a < 2; ++a) {
                    EXPECT_NEAR(r.Pos(a), c.target[static_cast<size_t>(a)], 1e-6) << "axis " << a;
                    EXPECT_EQ(r.Vel(a), 0.0) << "axis " << a;
                }
                EXPECT_EQ(r.Cmd(), 0u);
                EXPECT_EQ(r.Tok(), ".:0");
            }
        }
    }
    {
        SCOPED_TRACE("a buffered halt next");
        TrackRig r(2);
        r.Group()->SetSt(G::ST_AMUL, 0.5);
        r.P(true);
        for (int k = 0; k < 100; ++k) {
            r.ref.buf[0] += 0.002;
            r.Tick();
        }
        const double v = r.Group()->Arr(G::ARR_STATE)[2 + 2];
        ASSERT_GT(v, 0.05);
        const double s = r.Group()->Arr(G::ARR_STATE)[2];
        r.Put(1, Cmd(MCK_STOP, 1, MCC_MCS), {0.0, 0.0, 0.8, 0.0}, &owner);
        r.Tick();
        // The stop position with the halt's deceleration times aMul.
        EXPECT_NEAR(r.Group()->Arr(G::ARR_PAR_ACT)[MCP_TARGET], s + v * v / (2.0 * 0.8 * 0.5), 1e-12);
        EXPECT_EQ(r.Tok(), "BA:0");
        ASSERT_TRUE(r.Until([&] { return r.CmdState() == MCG_DONE; }));
        EXPECT_NEAR(r.Now(0, 0), s + v * v / (2.0 * 0.4), v * r.T());
        EXPECT_EQ(r.Tok(), "BAT:0");  // still set: released once the halt takes the group
        ASSERT_TRUE(r.Until([&] { return r.MoveAct() == &owner; }, 10));
        r.Tick();
        EXPECT_EQ(r.Tok(), ".:0");
        r.P(false);
        r.Tick();
        EXPECT_EQ(r.Cmd(), 0u);
    }
}

// Aborted: another command takes the main slot (abort request), or another block the
// superimposed slot: -722 until the inputs are cleared.
TEST(GroupTrack, TakenOverIsAborted)
{
    static char other;
    for (bool bSi : {false, true}) {
        SCOPED_TRACE(bSi ? "superimposed" : "main");
        TrackRig r(2);
        r.Set(0, u"Superimposed", bSi ? 1.0 : 0.0);
        r.P(true);
        r.Ticks(5);
        ASSERT_EQ(r.Tok(), "BAT:0");
        if (bSi) {
            r.Group()->SetStRef(G::ST_MOVE_ACT_SI, &other);
            r.Group()->SetFlags(MCF_ABORT_SI);
        } else {
            r.Line(0, 1, MCC_MCS, {0.1, 0.1}, &other);
            r.Group()->SetFlags(MCF_ABORT | MCF_ABORT_SI);
        }
        PlayTrack(r, {
            {"aborted", nullptr, 1, "C:-722"},
            {"held", nullptr, 5, "C:-722"},
            {"cleared", [](TrackRig& x) { x.P(false); }, 1, "C:-722", [](TrackRig& x) { EXPECT_EQ(x.Cmd(), 0u); }},
            {"idle", nullptr, 1, ".:-722"},
        });
    }
}

// While running: the group disabled gives -703, a group fault its code; Stopping raises none.
// The reference gone or shrunk gives -213 and brakes.
TEST(GroupTrack, FaultsWhileRunning)
{
    struct Case {
        const char* what;
        std::function<void(TrackRig&)> set;
        std::string token;
    };
    const Case cases[] = {
        // The block still owns the slot and goes on writing its rows (InTrack), with the error.
        {"group disabled", [](TrackRig& r) { r.Group()->SetStL(G::ST_STATE, MC_DISABLED); }, "TE:-703"},
        {"group homing", [](TrackRig& r) { r.Group()->SetStL(G::ST_STATE, MC_HOMING); }, "TE:-703"},
        {"group stopping", [](TrackRig& r) { r.Group()->SetStL(G::ST_STATE, MC_STOPPING); }, "BAT:0"},
        {"reference gone", [](TrackRig& r) { r.SetRef(0, u"posvel", nullptr); }, "E:-213"},
        {"reference shrunk", [](TrackRig& r) { r.ref.a.lHead = 8; }, "E:-213"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackRig r(2, true);  // before the group: the group's reaction comes a tick later
        r.P(true);
        r.Ticks(5);
        ASSERT_EQ(r.Tok(), "BAT:0");
        c.set(r);
        r.Tick();
        EXPECT_EQ(r.Tok(), c.token);
    }
    {
        SCOPED_TRACE("a group fault");
        TrackRig r(2);
        r.P(true);
        r.Ticks(5);
        r.Group()->SetStL(G::ST_STATE, MC_ERRORSTOP);
        r.Group()->SetStL(G::ST_ERR, XR_MC_BASE_AXIS);
        r.Tick();
        EXPECT_TRUE(XOutBool(r.T0(), Tr::OUT_ERROR));
        EXPECT_EQ(XOutLong(r.T0(), Tr::OUT_ERROR_ID), XR_MC_BASE_AXIS);
    }
}

// is counts the ticks of history up to 1601; a braking tick resets it; both inputs set track
// positions; without a group Error follows the inputs with -720.
TEST(GroupTrack, HistoryCountModesAndNoGroup)
{
    TrackRig r(2);
    r.Set(0, u"iLen", 99.0);
    r.P(true);
    r.V(true);
    r.ref.buf = {0.01, 0.0};
    r.Ticks(1700);
    EXPECT_EQ(XStatLong(r.T0(), Tr::ST_IS), 1601);
    EXPECT_EQ(r.Now(0, 0), 0.01);  // positions, not a velocity of 0.01
    r.P(false);
    r.V(false);
    r.Tick();
    EXPECT_EQ(XStatLong(r.T0(), Tr::ST_IS), 0);
    r.Disconnect(0);
    PlayTrack(r, {
        {"no group, no input", nullptr, 1, ".:-720"},
        {"no group, TRACKV", [](TrackRig& x) { x.V(true); }, 1, "E:-720"},
    });
    EXPECT_EQ(XAVGetRef(r.T0()->GetOutAddr(Tr::OUT_GROUP)), nullptr);
}

// Invariants over seeded random references, 2 to 6 coordinates, positions and velocities,
// with and without jerk limit, on the main and on the superimposed slot: the commanded state
// of every coordinate is a number within the limits, moves continuously, and the braking at
// the end comes to rest (under jerk control within the jerk limit from its first tick on).
TEST(GroupTrack, InvariantsOverRandomReferences)
{
    std::mt19937 rng(2027);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n = 2; n <= 6; ++n) {
        for (int mode = 0; mode < 8; ++mode) {
            const bool bV = (mode & 1) != 0, bJerk = (mode & 2) != 0, bSi = (mode & 4) != 0;
            SCOPED_TRACE(testing::Message() << "n " << n << (bV ? " velocity" : " position") << (bJerk ? " jerk" : "")
                                            << (bSi ? " superimposed" : ""));
            TrackRig r(n, (n + mode) % 2 == 0);
            const double vMax = 0.5, aMax = 0.8, J = bJerk ? 30.0 : 0.0;
            r.SetIn(G::IN_JERK, 40.0);
            r.Set(0, u"Velocity", vMax);
            r.Set(0, u"Acceleration", aMax);
            r.Set(0, u"Jerk", J);
            r.Set(0, u"Superimposed", bSi ? 1.0 : 0.0);
            r.Set(0, u"iLen", 2.0);
            (bV ? [](TrackRig& x) { x.V(true); } : [](TrackRig& x) { x.P(true); })(r);
            const double T = r.T();
            double* rows = r.Group()->Arr(bSi ? G::ARR_STATE_SI : G::ARR_STATE);
            std::vector<double> s0(static_cast<size_t>(n)), v0(static_cast<size_t>(n)), a0(static_cast<size_t>(n));
            bool bHave = false;
            for (int k = 0; k < 900; ++k) {
                if (k == 600) {
                    r.P(false);
                    r.V(false);
                }
                if (k % 97 == 0)
                    for (int i = 0; i < n; ++i)
                        r.ref.buf[static_cast<size_t>(i)] = (bV ? 0.6 : 0.4) * u(rng);
                r.Tick();
                if (r.Cmd() == 0 || (r.Cmd() & Tr::kBrakeDone) != 0)
                    break;
                const bool bDriven = r.Group()->StRef(bSi ? G::ST_MOVE_ACT_SI : G::ST_MOVE_ACT) == r.T0();
                ASSERT_TRUE(bDriven) << k;
                for (int i = 0; i < n; ++i) {
                    const size_t j = static_cast<size_t>(i);
                    const double s = rows[McTrackRow(n, 0, i)], v = rows[McTrackRow(n, 1, i)], a = rows[McTrackRow(n, 2, i)];
                    ASSERT_TRUE(std::isfinite(s) && std::isfinite(v) && std::isfinite(a)) << k;
                    ASSERT_LE(std::fabs(v), vMax * (1 + 1e-6)) << "tick " << k << " coordinate " << i;
                    ASSERT_LE(std::fabs(a), aMax * (1 + 1e-6)) << "tick " << k << " coordinate " << i;
                    if (bHave) {
                        ASSERT_LE(std::fabs(v - v0[j]), aMax * T * (1 + 1e-6) + 1e-12) << "tick " << k << " coordinate " << i;
                        ASSERT_LE(std::fabs(s - s0[j]), std::fabs(v0[j]) * T + aMax * T * T + J * T * T * T + 1e-12)
                            << "tick " << k << " coordinate " << i;
                        // Braking under jerk control keeps the jerk, from its first tick on.
                        if (bJerk && k >= 600) {
                            ASSERT_LE(std::fabs(a - a0[j]), J * T * (1 + 1e-9)) << "tick " << k << " coordinate " << i;
                        }
                    }
                    s0[j] = s;
                    v0[j] = v;
                    a0[j] = a;
                }
                bHave = true;
            }
            ASSERT_TRUE(r.Until([&] { return r.Cmd() == 0; }, 400));
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(r.Now(5, i), 0.0, 1e-9) << i;
            EXPECT_EQ(r.Tok(), ".:0");
        }
    }
}

}  // namespace

namespace {

// Tracking of sines under jerk control (3 coordinates, Velocity 0.5, Acceleration 0.8, Jerk
// 30), then both track inputs fall after 900 ticks: from the last tracking tick to the end of
// the command no coordinate's acceleration changes by more than jMax T in a tick, no velocity
// turns, and the group ends the command at rest. Coordinate 1 is braking at the limit with a
// velocity near zero when the inputs fall (stepping its acceleration to zero broke the jerk).
TEST(GroupTrack, JerkLimitedStopFromHardBrakingKeepsTheJerk)
{
    const int n = 3;
    TrackRig r(n);
    const double J = 30.0;
    r.SetIn(G::IN_JERK, 40.0);
    r.Set(0, u"Velocity", 0.5);
    r.Set(0, u"Acceleration", 0.8);
    r.Set(0, u"Jerk", J);
    r.P(true);
    auto sine = [](int k, int i) { return 0.2 * std::sin(M_PI * k / 100.0 + i); };
    for (int k = 0; k < 900; ++k) {
        for (int i = 0; i < n; ++i)
            r.ref.buf[static_cast<size_t>(i)] = sine(k, i);
        r.Tick();
    }
    double a0[n], v0[n];
    for (int i = 0; i < n; ++i) {
        a0[i] = r.Now(2, i);
        v0[i] = r.Now(1, i);
    }
    ASSERT_NEAR(a0[1], -0.8, 1e-9);  // braking at the limit near zero velocity
    ASSERT_LT(std::fabs(v0[1]), 0.05);
    r.P(false);
    int k = 0;
    for (; k < 400 && (r.Cmd() & Tr::kBrakeDone) == 0; ++k) {
        r.Tick();
        for (int i = 0; i < n; ++i) {
            const double a = r.Now(2, i), v = r.Now(1, i);
            EXPECT_LE(std::fabs(a - a0[i]), J * r.T() * (1.0 + 1e-9)) << "tick " << k << " coordinate " << i;
            EXPECT_GE(v * v0[i], 0.0) << "tick " << k << " coordinate " << i;
            a0[i] = a;
        }
    }
    ASSERT_LT(k, 400);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(r.Now(5, i), 0.0, 1e-9) << i;  // at rest from the tick ahead on
        EXPECT_NEAR(r.Now(6, i), 0.0, 1e-9) << i;
    }
    ASSERT_TRUE(r.Until([&] { return r.Cmd() == 0; }, 10));
    EXPECT_EQ(r.Tok(), ".:0");
}

}  // namespace

namespace {

// A reference that is not a number (NaN, +inf, -inf in one coordinate), tracked as positions
// or as velocities while the group moves: the values stay out of the ring, the block shows
// -700 and brakes every coordinate to rest (no motion from the value), and the command ends.
TEST(GroupTrack, ReferenceThatIsNoNumberBrakesWithInvalidParameter)
{
    for (bool bV : {false, true}) {
        for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            SCOPED_TRACE(testing::Message() << (bV ? "velocity " : "position ") << bad);
            TrackRig r(3);
            (bV ? [](TrackRig& x) { x.V(true); } : [](TrackRig& x) { x.P(true); })(r);
            for (int k = 0; k < 100; ++k) {
                for (size_t i = 0; i < 3; ++i)
                    r.ref.buf[i] = bV ? 0.2 : 0.002 * k;
                r.Tick();
            }
            ASSERT_GT(r.Now(1, 1), 0.1);  // moving
            const double s1 = r.Now(0, 1);
            r.ref.buf[1] = bad;
            r.Tick();
            EXPECT_EQ(r.Tok(), "E:-700");
            ASSERT_TRUE(r.Until([&] { return r.CmdState() == MCG_DONE; }, 400));
            EXPECT_TRUE(XOutBool(r.T0(), Tr::OUT_ERROR));
            EXPECT_EQ(XOutLong(r.T0(), Tr::OUT_ERROR_ID), XR_MC_INVALID_PARAM);
            for (int i = 0; i < 3; ++i) {
                for (int row = 0; row < 8; ++row)
                    EXPECT_TRUE(std::isfinite(r.Now(row, i))) << row;
                EXPECT_NEAR(r.Now(5, i), 0.0, 1e-9) << i;
            }
            // Braked from 0.2 at Acceleration 1: 0.02 on, however far the value lies.
            EXPECT_NEAR(r.Now(0, 1), s1, 0.03);
            const _XABV* ring = r.T0()->GetArrAddr(Tr::ARR_B);
            for (XLONG k = 1; k <= XArrItemCount(ring); ++k)
                ASSERT_TRUE(std::isfinite(*XBufItemD(ring, -k))) << k;
            r.P(false);
            r.V(false);
            ASSERT_TRUE(r.Until([&] { return r.Cmd() == 0; }, 10));
            for (int i = 0; i < r.N(); ++i)
                EXPECT_TRUE(std::isfinite(r.Pos(i)));
        }
    }
    // A start on a reference that is not a number is refused with -700.
    TrackRig r(2);
    r.ref.buf[0] = std::nan("");
    PlayTrack(r, {{"refused", [](TrackRig& x) { x.P(true); }, 1, "E:-700"}});
    EXPECT_EQ(r.MoveAct(), nullptr);
}

}  // namespace

namespace {

// The blocks that keep their group's lookup (tracking, NC program, kinematics) keep it only
// while no group has gone: a group named by the input alone that is then destroyed is not
// followed (no group: ErrorID -720).
TEST(GroupBlocks, DestroyedGroupNotFollowed)
{
    for (const XCHAR* cls : {u"OM_GroupTrack", u"OM_Gcode", u"MC_SetKinTransform_2Dpara"}) {
        SCOPED_TRACE(libtest::N(cls));
        GroupBlockRig rig(2, 0.01, {cls});
        XBlock* b = rig.Extra(0);
        XSHORT errorId = -1;
        for (XSHORT i = 0; i < b->GetOutCount(); ++i)
            if (std::u16string_view(b->GetOutName(i)) == u"ErrorID")
                errorId = i;
        ASSERT_GE(errorId, 0);
        auto other = std::make_unique<GroupBlockRig>(2);
        b->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&b->GetInAddr(0)->xav, other->Group());
        ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_NE(XOutLong(b, errorId), XR_MC_FAILURE) << "the group is found";
        other.reset();
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(XOutLong(b, errorId), XR_MC_FAILURE);
    }
}

}  // namespace
