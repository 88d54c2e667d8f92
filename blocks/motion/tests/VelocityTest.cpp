// The velocity move blocks on an axis: timelines of their outputs in both block orders and
// both forms (taking a free axis, aborting, queueing behind a positioning move, blending),
// refused commands, the override re-plan, and the trajectory's invariants throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "MoveRig.h"
#include "single/McVelocity.h"

using namespace motiontest;

namespace {

// Limits of AxisParams(): velocity, acceleration and deceleration 1.
const TraceLimits kAxisLimits{1.0, 1.0, 1.0, 0.0};

// A velocity command: Velocity, Direction, BufferMode (acceleration and deceleration 1).
struct VelCmd {
    double v;
    XLONG dir, mode;
};
// A block of a scenario: a velocity command, or (bMove) an absolute move to target, V and A 1.
struct Blk {
    bool bMove;
    VelCmd cmd;
    double target;
};
constexpr Blk Vel(double v, XLONG dir, XLONG mode) { return Blk{false, {v, dir, mode}, 0.0}; }
constexpr Blk Move(double target) { return Blk{true, {}, target}; }

struct Scenario {
    const char* name;
    std::vector<Blk> blocks;
    std::vector<TimelineRow> rows;  // D stands for InVelocity (Done of a move)
    double finalVel;
};

const Scenario kScenarios[] = {
    {"a free axis is taken at the edge; InVelocity after the change, kept when Execute falls",
     {Vel(0.5, 1, 2)},
     {{1, "1", "BA:0"}, {-60, "1", "BA:0"}, {20, "1", "BAD:0"}, {20, "0", "BAD:0"}},
     0.5},
    {"Direction negative; Current on a standing axis is positive",
     {Vel(0.5, 3, 1)},
     {{1, "1", "BA:0"}, {-60, "1", "BA:0"}, {5, "1", "BAD:0"}},
     -0.5},
    {"an aborting command takes the axis within a tick and reverses it from where it is",
     {Vel(1.0, 1, 1), Vel(0.5, 3, 1)},
     {{-110, "10", "BA ."},
      {10, "10", "BAD ."},
      {-1, "11", "BAD BA"},
      {-1, "11", "C:-722 BA"},
      {-200, "11", "C:-722 BA"},
      {5, "11", "C:-722 BAD"},
      {1, "01", "C:-722 BAD"},
      {1, "01", ".:-722 BAD"}},
     -0.5},
    {"a buffered command waits behind a positioning move and takes the axis once it is done",
     {Move(3.0), Vel(0.5, 4, 2)},
     {{1, "10", "BA ."},
      {-10, "11", "BA B"},
      {-500, "11", "BA B"},
      {-1, "11", "D B"},
      {-1, "11", "D BA"},
      {-100, "11", "D BA"},
      {5, "11", "D BAD"}},
     0.5},
    {"a third command waits in nnMove, moves up to nextMove and waits behind the running velocity",
     {Move(3.0), Vel(0.5, 1, 2), Vel(0.3, 3, 2)},
     {{1, "100", "BA . ."},
      {1, "110", "BA B ."},
      {-10, "111", "BA B B"},
      {-500, "111", "BA B B"},
      {-1, "111", "D B B"},
      {-1, "111", "D BA B"},
      {-100, "111", "D BA B"},
      {5, "111", "D BAD B"}},
     0.5},
    {"blending previous: the move ahead ends at its speed, the velocity command slows from it",
     {Move(3.0), Vel(0.5, 1, 5)},
     {{1, "10", "BA ."},
      {-10, "11", "BA B"},
      {-500, "11", "BA B"},
      {-1, "11", "D B"},
      {-1, "11", "D BA"},
      {-100, "11", "D BA"},
      {5, "11", "D BAD"}},
     0.5},
};

const XCHAR* const kForms[] = {u"MC_MoveVelocity", u"MCP_MoveVelocity"};

void SetVel(MoveRig& rig, size_t i, const VelCmd& c)
{
    rig.Set(i, u"Velocity", c.v);
    rig.Set(i, u"Acceleration", 1.0);
    rig.Set(i, u"Deceleration", 1.0);
    rig.Set(i, u"Direction", static_cast<double>(c.dir));
    rig.Set(i, u"BufferMode", static_cast<double>(c.mode));
}

class VelocityTimeline : public testing::TestWithParam<Scenario> {};

// Each scenario with each form, in both orders of its blocks: the outputs as the table has
// them, the trajectory within the limits and continuous, at the commanded velocity at the end.
TEST_P(VelocityTimeline, HoldsInBothOrdersAndForms)
{
    const Scenario& sc = GetParam();
    ForEachFormAndOrder(kForms, kBothOrders, [&](const XCHAR* form, const BlockOrder& o) {
        std::vector<const XCHAR*> classes;
        for (const Blk& b : sc.blocks)
            classes.push_back(b.bMove ? u"MC_MoveAbsolute" : form);
        MoveRig rig(classes, AxisParams(), o.bReverse);
        for (size_t i = 0; i < sc.blocks.size(); ++i) {
            if (sc.blocks[i].bMove)
                rig.Command(i, sc.blocks[i].target, 1.0, 1.0, 1);
            else
                SetVel(rig, i, sc.blocks[i].cmd);
        }
        AxisRecorder rec(rig);
        RunTimeline(rig, sc.rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_NEAR(rig.Vel(), sc.finalVel, 1e-12);
        EXPECT_EQ(rig.State(), MC_CONTINUOUS);
        EXPECT_EQ(rig.Axis()->Buf() & MCB_NEW_MOVE_ALL, 0);
    });
}
INSTANTIATE_TEST_SUITE_P(Velocity, VelocityTimeline, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

// Commands refused at the edge: the code, Error while Execute, nothing commanded.
TEST(VelocityMove, RefusedCommands)
{
    const struct {
        const char* what;
        VelCmd cmd;
        double acc;
        XLONG code;
    } cases[] = {
        {"Velocity 0", {0.0, 1, 1}, 1.0, XR_MC_INVALID_PARAM},
        {"Velocity above MaxVelocityAppl", {1.5, 1, 1}, 1.0, XR_MC_INVALID_PARAM},
        {"Direction shortest", {0.5, 2, 1}, 1.0, XR_MC_INVALID_PARAM},
        {"negative Acceleration", {0.5, 1, 1}, -1.0, XR_MC_INVALID_PARAM},
        {"Acceleration above MaxAccelerationAppl", {0.5, 1, 1}, 2.0, XR_MC_INVALID_PARAM},
    };
    for (const XCHAR* form : kForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << ": " << c.what);
            MoveRig rig({form});
            SetVel(rig, 0, c.cmd);
            rig.Set(0, u"Acceleration", c.acc);
            rig.Exec(0, true);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(rig.Tick(), XR_OK);
                EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
            }
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
            rig.Exec(0, false);
            EXPECT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), ".:" + std::to_string(c.code));
        }
    }
    // BufferMode 0 (the MC_ form's default) is no buffer mode.
    MoveRig rig({u"MC_MoveVelocity"});
    SetVel(rig, 0, {0.5, 1, 0});
    rig.Exec(0, true);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), "E:-700");
}

// Settings about zero take the axis's limits; in the MCP_ form the parameters keep them.
TEST(VelocityMove, LimitsAboutZeroTakeTheAxis)
{
    for (const XCHAR* form : kForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form});
        SetVel(rig, 0, {0.5, 0, 1});
        rig.Set(0, u"Acceleration", 0.0);
        rig.Set(0, u"Deceleration", 0.0);
        rig.Exec(0, true);
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), "BA:0");
        const bool bMcp = form[2] == u'P';
        EXPECT_EQ(bMcp ? rig.Get(0, u"Acceleration") : rig.Stat(0, u"pa"), 1.0);
        EXPECT_EQ(bMcp ? rig.Get(0, u"Direction") : XStatLong(rig.Block(0), rig.StatPin(0, u"dir")), 4.0);
        for (int k = 0; k < 60; ++k)
            EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_NEAR(rig.Vel(), 0.5, 1e-12);  // Current at rest: positive
    }
}

// An enabled override block re-plans the running velocity move: new factors reach the new
// velocity (InVelocity falls and rises again), unchanged factors never fail it (also with the
// jerk-free planner, which has nothing to plan then).
TEST(VelocityMove, OverrideReplans)
{
    ForEachFormAndOrder(kForms, kBothOrders, [&](const XCHAR* form, const BlockOrder& o) {
        MoveRig rig({form, u"MCP_SetOverride"}, AxisParams(), o.bReverse);
        SetVel(rig, 0, {0.8, 1, 1});
        AxisRecorder rec(rig);
        rig.Exec(0, true);
        for (int k = 0; k < 100; ++k) {
            EXPECT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        EXPECT_EQ(rig.Token(0), "BAD:0");
        rig.Exec(1, true);  // factors 1: the bit for one tick, nothing to change
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(rig.Tick(), XR_OK);
            rec.Record();
            EXPECT_TRUE(rig.Out(0, mcmove::OUT_BUSY));
            EXPECT_EQ(rig.ErrorId(0), 0);
        }
        EXPECT_EQ(rig.Token(0), "BAD:0");
        rig.Set(1, u"VelFactor", 0.5);
        for (int k = 0; k < 2; ++k) {  // seen in the tick or the next, by the block order
            EXPECT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        EXPECT_EQ(rig.Token(0), "BA:0");
        for (int k = 0; k < 60; ++k) {
            EXPECT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        EXPECT_EQ(rig.Token(0), "BAD:0");
        EXPECT_NEAR(rig.Vel(), 0.4, 1e-12);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
    });
}

// A command that ends (fails) while it waits never drives the axis: when the queue moves it up
// it hands the axis on at once.
TEST(VelocityMove, FailedWhileWaitingNeverDrives)
{
    MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveVelocity"});
    rig.Command(0, 1.0, 1.0, 1.0, 1);
    SetVel(rig, 1, {0.5, 1, 2});
    rig.Exec(0, true);
    rig.Exec(1, true);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(1), "B:0");
    // A failure of the waiting command: the axis stops it with an error of its own.
    XSetStatLong(rig.Block(1), rig.StatPin(1, u"errCode"), XR_MC_AXIS_STATE);
    rig.Exec(1, false);
    AxisRecorder rec(rig);
    ASSERT_TRUE(RunUntilDone(rig, 0, &rec));
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(rig.Tick(), XR_OK);
        rec.Record();
    }
    EXPECT_EQ(rig.Vel(), 0.0);
    EXPECT_NEAR(rig.Axis()->TotalPos(), 1.0, 1e-9);
    EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
    EXPECT_EQ(rec.Violation(kAxisLimits), "");
}

}  // namespace
