// The profile blocks on an axis: timelines of their outputs in both block orders and both forms
// (the end tick of a short profile, three profiles queued and moving up with a fourth waiting
// for a place, an aborting profile, Execute falling while running or waiting), the refusals at
// the edge, the blending of the end velocity of the command ahead, the fold-in of a superimposed
// motion, a profile that does not join (-707, ErrorStop), the loss of the axis, a warm Init in
// the middle of a run and a time scale set to 0 while running; the trajectory's invariants
// throughout.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MoveRig.h"
#include "single/McProfileMove.h"

using namespace motiontest;

namespace {

const TraceLimits kAxisLimits{1.0, 1.0, 1.0, 0.0};

// A profile command: tables as matrix text, alg, cSeg, BufferMode, time scale, value scale,
// offset.
struct Prof {
    const char* times;
    const char* values;
    XLONG alg, seg, mode;
    double ts = 1.0, vs = 1.0, of = 0.0;
};

void SetProf(MoveRig& rig, size_t i, const Prof& p)
{
    XBlock* b = rig.Block(i);
    libtest::FillMatrix(b->GetArrAddr(mcprofile::ARR_TIMES), p.times);
    libtest::FillMatrix(b->GetArrAddr(mcprofile::ARR_VALUES), p.values);
    rig.Set(i, u"alg", static_cast<double>(p.alg));
    rig.Set(i, u"cSeg", static_cast<double>(p.seg));
    rig.Set(i, u"BufferMode", static_cast<double>(p.mode));
    const XSHORT ts = rig.InPin(i, u"TimeScale");
    rig.SetIn(b, ts, p.ts);
    rig.SetIn(b, static_cast<XSHORT>(ts + 1), p.vs);  // the value scale of the kind
    rig.Set(i, u"Offset", p.of);
}

const XCHAR* const kVelForms[] = {u"MC_VelocityProfile", u"MCP_VelocityProfile"};
const XCHAR* const kAllClasses[] = {u"MC_PositionProfile",  u"MC_VelocityProfile",  u"MC_AccelerationProfile",
                                    u"MCP_PositionProfile", u"MCP_VelocityProfile", u"MCP_AccelerationProfile"};

// Block orders: the blocks in their order after the axis, reversed, and before the axis.
const BlockOrder kOrders[] = {kInOrder, kReversed, kBlocksFirst};

// Velocity profiles that chain: a ramp from rest to 0.5, 0.5 held, a ramp back to rest, rest.
const Prof kRampUp{"[0 0.5 1]", "[0 0.25 0.5]", 1, 2, 2};
const Prof kHold{"[0 0.5 1]", "[0.5 0.5 0.5]", 1, 2, 2};
const Prof kRampDown{"[0 1]", "[0.5 0.25 0]", 2, 2, 2};
const Prof kRest{"[0 0.5]", "[0 0 0]", 2, 2, 2};

}  // namespace

// Every class, in both forms: a profile of 0.05 s at a period of 0.01 s that joins an axis at
// rest activates in the tick of the edge and ends (Done, the axis handed on, StandStill) at the
// start of the fifth tick after it, with time scale 2 of the tenth; Execute falling in the
// middle lets it complete, Done for exactly one tick. The MC_ form takes a time scale of 0 as 1.
TEST(ProfileMove, EndTickOfAShortProfile)
{
    const TimelineRow rowsTs1[] = {{1, "1", "BA:0"}, {4, "1", "BA:0"}, {3, "1", "BD:0"}, {1, "0", "BD:0"}, {1, "0", ".:0"}};
    const TimelineRow rowsTs2[] = {{1, "1", "BA:0"}, {9, "1", "BA:0"}, {2, "1", "BD:0"}};
    const TimelineRow rowsFall[] = {{1, "1", "BA:0"}, {4, "0", "BA:0"}, {1, "0", "BD:0"}, {2, "0", ".:0"}};
    ForEachFormAndOrder(kAllClasses, kOrders, [&](const XCHAR* cls, const BlockOrder& o) {
        const bool bMc = cls[1] == u'C' && cls[2] == u'_';
        const struct {
            double ts;
            std::span<const TimelineRow> rows;
        } runs[] = {{bMc ? 0.0 : 1.0, rowsTs1}, {2.0, rowsTs2}, {1.0, rowsFall}};
        for (const auto& r : runs) {
            SCOPED_TRACE(testing::Message() << "ts " << r.ts);
            MoveRig rig({cls}, AxisParams(), o.bReverse, 0.0, 0.01, o.bBlocksFirst);
            SetProf(rig, 0, Prof{"[0 0.05]", "[0 0 0]", 2, 2, 2, r.ts});
            RunTimeline(rig, r.rows);
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(rig.State(), MC_STANDSTILL);
        }
    });
}

// Four buffered velocity profiles started together: the first runs, the second and third wait in
// nextMove and nnMove, the fourth finds no place and waits too; each moves up when the one ahead
// ends (in the same tick when it comes after it in the sequence, else in the next), and the axis
// covers the distances of the four (0.25 + 0.5 + 0.25) without a step and ends at rest.
TEST(ProfileMove, QueuedProfilesMoveUp)
{
    const TimelineRow rows[] = {
        {1, "1000", "BA:0 . . ."},
        {1, "1100", "BA B:-724 . ."},
        {1, "1110", "BA B:-724 B:-724 ."},
        {1, "1111", "BA:0 B:-724 B:-724 B:-724"},
        {-150, "1111", "BA B B B"},
        {-2, "1111", "BD B B B"},
        {-150, "1111", "BD BA B B"},
        {-2, "1111", "BD BD B B"},
        {-150, "1111", "BD BD BA B"},
        {-2, "1111", "BD BD BD B"},
        {-100, "1111", "BD BD BD BA"},
        {3, "1111", "BD BD BD BD"},
        {1, "0000", "BD BD BD BD"},
        {1, "0000", ". . . ."},
    };
    ForEachFormAndOrder(kVelForms, kOrders, [&](const XCHAR* form, const BlockOrder& o) {
        MoveRig rig({form, form, form, form}, AxisParams(), o.bReverse, 0.0, 0.01, o.bBlocksFirst);
        const Prof chain[] = {kRampUp, kHold, kRampDown, kRest};
        for (size_t i = 0; i < 4; ++i)
            SetProf(rig, i, chain[i]);
        AxisRecorder rec(rig);
        RunTimeline(rig, rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        // Each moving hand-over to a block earlier in the sequence adds a tick at 0.5.
        EXPECT_NEAR(rig.Pos(), 1.0, 0.0101);
        EXPECT_EQ(rig.Vel(), 0.0);
        EXPECT_EQ(rig.State(), MC_STANDSTILL);
    });
}

// The third of three queued profiles, once the first has ended: in nextMove it has planned again
// from the axis's velocity and posted its own target (where it ends: the end of the one ahead
// plus its distance), end velocity and acceleration, vm_n 0, and cleared bNn.
TEST(ProfileMove, ThirdProfileTakesItsTargetWhenItMovesUp)
{
    for (const XCHAR* form : kVelForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form, form, form});
        const Prof chain[] = {kRampUp, kHold, kRampDown};
        for (size_t i = 0; i < 3; ++i)
            SetProf(rig, i, chain[i]);
        for (size_t i = 0; i < 3; ++i) {
            rig.Exec(i, true);
            ASSERT_EQ(rig.Tick(), XR_OK);
        }
        const OM_Axis* ax = rig.Axis();
        EXPECT_EQ(ax->StRef(Ax::ST_NN_MOVE), rig.Block(2));
        EXPECT_EQ(rig.Stat(2, u"bNn"), 1.0);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_SF), 0.25);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_SF_N), 0.75);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_AF_N), -0.5);  // the third's start acceleration
        for (int k = 0; k < 500 && ax->StRef(Ax::ST_ACT_MOVE) != rig.Block(1); ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_EQ(ax->StRef(Ax::ST_ACT_MOVE), rig.Block(1));
        EXPECT_EQ(ax->StRef(Ax::ST_NEXT_MOVE), rig.Block(2));
        EXPECT_EQ(ax->StRef(Ax::ST_NN_MOVE), nullptr);
        EXPECT_EQ(rig.Stat(2, u"bNn"), 0.0);
        EXPECT_NEAR(ax->St(Ax::ST_SF_N), ax->St(Ax::ST_SF) + 0.25, 1e-12);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_VF_N), 0.0);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_AF_N), -0.5);
        EXPECT_EQ(ax->St(Ax::ST_VM_N), 0.0);
        // Where the queue announced its end is where the axis ends.
        ASSERT_TRUE(RunUntilDone(rig, 2, nullptr, 1000));
        EXPECT_NEAR(rig.Pos(), 1.0, 0.006);
    }
}

// An aborting profile takes the axis from a running one at the same velocity: the first shows
// CommandAborted (in the same tick when it comes after the taker, else in the next), keeps -722
// after its Execute falls; the second runs to its end.
TEST(ProfileMove, AbortingProfileTakesTheAxis)
{
    const TimelineRow rows[] = {
        {150, "10", "BA ."},
        {-2, "11", "BA BA:0"},
        {-250, "11", "C:-722 BA:0"},
        {3, "11", "C:-722 BD:0"},
        {1, "01", "C:-722 BD:0"},
        {1, "01", ".:-722 BD:0"},
    };
    ForEachFormAndOrder(kVelForms, kOrders, [&](const XCHAR* form, const BlockOrder& o) {
        MoveRig rig({form, form}, AxisParams(), o.bReverse, 0.0, 0.01, o.bBlocksFirst);
        SetProf(rig, 0, Prof{"[0 1 3]", "[0 0.5 0.5]", 1, 2, 2});
        SetProf(rig, 1, Prof{"[0 1 2]", "[0.5 0.25 0]", 1, 2, 1});
        AxisRecorder rec(rig);
        RunTimeline(rig, rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_EQ(rig.Vel(), 0.0);
    });
}

// Start refusals: the code, Error while Execute, the axis untouched (no slot taken). The MC_ form
// takes scales about 0 as 1 and BufferMode 0 as Aborting; the MCP_ form refuses them.
TEST(ProfileMove, RefusedAtTheEdge)
{
    struct Case {
        const char* name;
        bool bMcOnly, bMcpOnly;
        Prof p;
        XLONG code;  // 0: accepted and running
    } cases[] = {
        {"pairs at rest", false, false, {"[0 1 2]", "[0 0 0]", 1, 2, 2}, 0},
        {"scales 0 (MC_: 1)", true, false, {"[0 1]", "[0 0 0]", 2, 2, 2, 0.0, 0.0}, 0},
        {"BufferMode 0 (MC_: Aborting)", true, false, {"[0 1]", "[0 0 0]", 2, 2, 0}, 0},
        {"time scale 0", false, true, {"[0 1]", "[0 0 0]", 2, 2, 2, 0.0}, XR_MC_INVALID_PARAM},
        {"value scale 0", false, true, {"[0 1]", "[0 0 0]", 2, 2, 2, 1.0, 0.0}, XR_MC_INVALID_PARAM},
        {"BufferMode 0", false, true, {"[0 1]", "[0 0 0]", 2, 2, 0}, XR_MC_INVALID_PARAM},
        {"time scale -2", false, false, {"[0 1]", "[0 0 0]", 2, 2, 2, -2.0}, XR_MC_INVALID_PARAM},
        {"cSeg 0", false, false, {"[0 1]", "[0]", 2, 0, 2}, XR_MC_INVALID_PARAM},
        {"cSeg 601", false, false, {"[0 1]", "[0 0 0]", 2, 601, 2}, XR_MC_INVALID_PARAM},
        {"cSeg 101 spline", false, false, {"[0 1]", "[0 0 0]", 4, 101, 2}, XR_MC_INVALID_PARAM},
        {"alg 5", false, false, {"[0 1]", "[0 0 0]", 5, 2, 2}, XR_MC_INVALID_PARAM},
        {"last time below a period", false, false, {"[0 0.005]", "[0 0 0]", 2, 2, 2}, XR_MC_INVALID_PARAM},
        {"first time after a hundredth of a period", false, false, {"[0.0002 30]", "[0 0 0]", 2, 2, 2},
         XR_MC_INVALID_PARAM},
        {"first time before 0", false, false, {"[-1 30]", "[0 0 0]", 2, 2, 2}, 0},
        {"first time a hundredth of a period after 0", false, false, {"[0.0001 30]", "[0 0 0]", 2, 2, 2}, 0},
        {"times count", false, false, {"[0 1 2]", "[0 0 0]", 1, 3, 2}, XR_MC_INVALID_PARAM},
        {"values count (check)", false, false, {"[0 1]", "[0 0]", 2, 2, 2}, XR_RANGE_CHECK},
        {"one segment (check)", false, false, {"[0 1]", "[0 0]", 2, 1, 2}, XR_INVALID_PARAM},
        {"times out of order (check)", false, false, {"[0 1 3 2]", "[0 0 0 0]", 1, 3, 2}, XR_INVALID_PARAM},
        {"step in acceleration: a warning", false, false,
         {"[0 1 2]", "[0 0 0 0 0 0 0 0 0.5 0 0 0]", 3, 2, 2}, 0},
    };
    for (const XCHAR* form : kVelForms) {
        const bool bMc = form[2] == u'_';
        for (const Case& c : cases) {
            if ((c.bMcOnly && !bMc) || (c.bMcpOnly && bMc))
                continue;
            SCOPED_TRACE(testing::Message() << libtest::N(form) << ": " << c.name);
            MoveRig rig({form});
            SetProf(rig, 0, c.p);
            rig.Exec(0, true);
            ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_EQ(rig.Tick(), XR_OK);
            if (c.code == 0) {
                EXPECT_EQ(rig.Token(0), "BA:0");
                EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), rig.Block(0));
            } else {
                EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
                EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
                rig.Exec(0, false);
                ASSERT_EQ(rig.Tick(), XR_OK);  // shown in the tick Execute falls, idle from the next
                EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
                ASSERT_EQ(rig.Tick(), XR_OK);
                EXPECT_EQ(rig.Token(0), ".:" + std::to_string(c.code));
            }
        }
    }
}

// The axis's state at the edge (the block before the axis sees it as set): Disabled, Homing and
// Stopping refuse with -703, ErrorStop with the axis's code, another period than the axis's with
// -723; the table check does not run then.
TEST(ProfileMove, AxisStateAndPeriodAtTheEdge)
{
    const struct {
        XLONG state;
        double sample;
        XLONG code;
    } cases[] = {{MC_DISABLED, 0.01, XR_MC_AXIS_STATE}, {MC_HOMING, 0.01, XR_MC_AXIS_STATE},
                 {MC_STOPPING, 0.01, XR_MC_AXIS_STATE}, {MC_ERRORSTOP, 0.01, XR_MC_POSITION_LIMIT},
                 {MC_STANDSTILL, 0.02, XR_MC_PERIOD_CONFLICT}};
    for (const XCHAR* form : kVelForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << " state " << c.state);
            MoveRig rig({form}, AxisParams(), false, 0.0, 0.01, true);
            SetProf(rig, 0, Prof{"[0 1]", "[0 0]", 2, 2, 2});  // the check would refuse it (-213)
            rig.Axis()->SetStL(Ax::ST_STATE, c.state);
            rig.Axis()->SetStL(Ax::ST_ERR, XR_MC_POSITION_LIMIT);
            rig.Axis()->SetSt(Ax::ST_SAMPLE, c.sample);
            rig.Exec(0, true);
            ASSERT_EQ(rig.Block(0)->Main(), XR_OK);
            EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
    }
}

// The end velocity of the command ahead when a profile queues behind it, by buffer mode: from an
// end velocity of 0.5 and a profile start of 1.0 (same direction) low and previous keep 0.5, high
// and next take 1.0, buffered 0; a profile starting at -1.0 gives 0 in every mode, and so does an
// end velocity of exactly 0 of a command with vm 0 (a profile ahead). The end acceleration of the
// command ahead stays.
TEST(ProfileMove, BlendingTheCommandAhead)
{
    const struct {
        double vf, vm;
        const char* values;
        XLONG mode;
        double expected;
    } cases[] = {
        {0.5, 0.8, "[1 1 1]", 3, 0.5},  {0.5, 0.8, "[1 1 1]", 4, 1.0},  {0.5, 0.8, "[1 1 1]", 5, 0.5},
        {0.5, 0.8, "[1 1 1]", 6, 1.0},  {0.5, 0.8, "[1 1 1]", 2, 0.0},  {0.5, 0.8, "[-1 -1 -1]", 3, 0.0},
        {0.5, 0.8, "[-1 -1 -1]", 4, 0.0}, {0.5, 0.8, "[-1 -1 -1]", 5, 0.0}, {0.5, 0.8, "[-1 -1 -1]", 6, 0.0},
        {0.0, 0.0, "[1 1 1]", 3, 0.0},  {0.0, 0.0, "[1 1 1]", 4, 0.0},  {0.0, 0.0, "[1 1 1]", 5, 0.0},
        {0.0, 0.0, "[1 1 1]", 6, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.values << " mode " << c.mode << " vf " << c.vf);
        MoveRig rig({u"MC_VelocityProfile"});
        rig.Drive(0.0, 0.0, 0.0);  // a command ahead holds actMove
        OM_Axis* ax = rig.Axis();
        ax->SetSt(Ax::ST_VF, c.vf);
        ax->SetSt(Ax::ST_VM, c.vm);
        ax->SetSt(Ax::ST_AF, 0.3);
        SetProf(rig, 0, Prof{"[0 1 2]", c.values, 1, 2, c.mode});
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(ax->StRef(Ax::ST_NEXT_MOVE), rig.Block(0));
        EXPECT_EQ(rig.Token(0), "B:-724");
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_VF), c.expected);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_AF), 0.3);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_VF_N), c.values[1] == '-' ? -1.0 : 1.0);
    }
}

// An aborting profile while a superimposed motion runs: s0 takes in s and s2, v takes in v2, the
// second trajectory and actMove2 are cleared with bits 0x1 and 0x2, the marks 0x700 are set; the
// profile starts from the folded velocity.
TEST(ProfileMove, AbortingFoldsTheSuperimposedMotionIn)
{
    for (const XCHAR* form : kVelForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form}, AxisParams(), false, 2.0, 0.01, true);
        OM_Axis* ax = rig.Axis();
        char super = 0;
        ax->SetStRef(Ax::ST_ACT_MOVE2, &super);
        ax->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED | MCB_PHASING);
        ax->SetSt(Ax::ST_S2, 0.3);
        ax->SetSt(Ax::ST_V2, 0.2);
        ax->SetSt(Ax::ST_S2_T1, 0.302);
        ax->SetSt(Ax::ST_V2_T2, 0.2);
        SetProf(rig, 0, Prof{"[0 1 2]", "[0.2 0.2 0.2]", 1, 2, 1});
        rig.Exec(0, true);
        ASSERT_EQ(rig.Block(0)->Main(), XR_OK);
        EXPECT_EQ(rig.Token(0), "BA:0");
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_S0), 2.3);
        EXPECT_DOUBLE_EQ(ax->St(Ax::ST_V), 0.2);
        for (XSHORT i = Ax::ST_S2; i <= Ax::ST_M2_T2; ++i)
            EXPECT_EQ(ax->St(i), 0.0) << i;
        EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE2), nullptr);
        EXPECT_EQ(ax->Buf() & (MCB_SUPERIMPOSED | MCB_PHASING), 0);
        EXPECT_EQ(ax->Buf() & MCB_NEW_MOVE_ALL, MCB_NEW_MOVE_ALL);
        EXPECT_NEAR(ax->St(Ax::ST_S_T2), 0.004, 1e-12);
    }
}

// The default position profile on an axis at rest starts at 10 units/s: it does not join. The
// block fails with -707 in the tick of the edge, the axis error-stops with -707; Error until
// Execute falls. The same profile on an axis already moving at 10 would have joined.
TEST(ProfileMove, ProfileThatDoesNotJoin)
{
    ForEachFormAndOrder({u"MC_PositionProfile", u"MCP_PositionProfile"}, kOrders,
                        [&](const XCHAR* cls, const BlockOrder& o) {
        MoveRig rig({cls}, AxisParams(), false, 0.0, 0.01, o.bBlocksFirst);
        SetProf(rig, 0, Prof{"[0 30]", "[0 100 100 50]", 2, 3, 1});
        const TimelineRow rows[] = {{1, "1", "E:-707"}, {3, "1", "E:-707"}, {1, "0", "E:-707"}, {1, "0", ".:-707"}};
        RunTimeline(rig, rows);
        EXPECT_EQ(rig.State(), MC_ERRORSTOP);
        EXPECT_EQ(rig.Err(), XR_MC_STEP_CHANGE);
    });
}

// The axis disabled under a running profile empties its slots: the profile ends with -703
// instead of staying Busy and Active; a profile waiting behind it whose Execute falls leaves the
// queue at once, and the running one ends without handing the axis to it.
TEST(ProfileMove, LossOfTheAxisAndReleaseWhileWaiting)
{
    ForEachFormAndOrder(kVelForms, kOrders, [&](const XCHAR* form, const BlockOrder& o) {
        {
            MoveRig rig({form}, AxisParams(), o.bReverse, 0.0, 0.01, o.bBlocksFirst);
            SetProf(rig, 0, kRampUp);
            rig.Exec(0, true);
            for (int k = 0; k < 20; ++k)
                ASSERT_EQ(rig.Tick(), XR_OK);
            rig.SetIn(Ax::IN_HLD, 1.0);
            ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), "E:-703");
        }
        MoveRig rig({form, form}, AxisParams(), o.bReverse, 0.0, 0.01, o.bBlocksFirst);
        SetProf(rig, 0, kRampUp);
        SetProf(rig, 1, kHold);
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Exec(1, true);
        for (int k = 0; k < 10; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_NEXT_MOVE), rig.Block(1));
        rig.Exec(1, false);
        ASSERT_EQ(rig.Tick(), XR_OK);  // still shown in this tick, the queue left at once
        EXPECT_EQ(rig.Token(1), "B:-724");
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_NEXT_MOVE), nullptr);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_SF_N), 0.0);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(1), ".:-724");
        ASSERT_TRUE(RunUntilDone(rig, 0, nullptr, 1000));
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
        EXPECT_EQ(rig.Token(1), ".:-724");
    });
}

// A warm Init of the blocks in the middle of a run changes nothing: the run goes on as if
// nothing had happened. A cold Init makes the block idle; with Execute low it hands on the axis
// it still holds and never drives it from the old run.
TEST(ProfileMove, InitInTheMiddleOfARun)
{
    for (const XCHAR* form : kVelForms) {
        SCOPED_TRACE(libtest::N(form));
        std::vector<double> ref;
        for (int variant = 0; variant < 2; ++variant) {
            MoveRig rig({form, form});
            SetProf(rig, 0, kRampUp);
            SetProf(rig, 1, kHold);
            rig.Exec(0, true);
            rig.Exec(1, true);
            std::vector<double> pos;
            for (int k = 0; k < 250; ++k) {
                if (variant == 1 && k == 60) {
                    EXPECT_EQ(rig.Axis()->Init(1), XR_OK);
                    EXPECT_EQ(rig.Block(0)->Init(1), XR_OK);
                    EXPECT_EQ(rig.Block(1)->Init(1), XR_OK);
                }
                ASSERT_EQ(rig.Tick(), XR_OK);
                pos.push_back(rig.Pos());
            }
            if (variant == 0)
                ref = pos;
            else
                EXPECT_EQ(pos, ref);
        }
        MoveRig rig({form});
        SetProf(rig, 0, kRampUp);
        rig.Exec(0, true);
        for (int k = 0; k < 30; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Block(0)->Init(0), XR_OK);
        rig.Exec(0, false);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
        EXPECT_EQ(rig.Token(0), ".:0");
    }
}

// MCP_: a time scale set to 0 (or below) while the profile runs keeps the last valid one, so the
// run, its end tick and every commanded value stay those of an unchanged run; a value scale set
// to no number keeps the last valid one too.
TEST(ProfileMove, ScaleSetToZeroWhileRunningKeepsTheLastValid)
{
    for (const char* what : {"TimeScale 0", "TimeScale -1", "VelocityScale NaN"}) {
        SCOPED_TRACE(what);
        std::vector<double> ref;
        for (int variant = 0; variant < 2; ++variant) {
            MoveRig rig({u"MCP_VelocityProfile"});
            SetProf(rig, 0, kRampUp);
            rig.Exec(0, true);
            std::vector<double> pos;
            for (int k = 0; k < 120; ++k) {
                if (variant == 1 && k == 40) {
                    if (what[0] == 'T')
                        rig.Set(0, u"TimeScale", what[11] == '0' ? 0.0 : -1.0);
                    else
                        rig.Set(0, u"VelocityScale", std::nan(""));
                }
                ASSERT_EQ(rig.Tick(), XR_OK);
                pos.push_back(rig.Pos());
                ASSERT_TRUE(std::isfinite(rig.Pos()) && std::isfinite(rig.Vel()));
            }
            EXPECT_TRUE(rig.Done(0));
            if (variant == 0)
                ref = pos;
            else
                EXPECT_EQ(pos, ref);
        }
    }
}

// A time scale changed while the profile runs: the MCP_ form reads it at every sample (the
// profile time of the next sample follows it), the MC_ form latched it at the edge and runs on
// unchanged.
TEST(ProfileMove, TimeScaleChangedWhileRunning)
{
    for (const XCHAR* cls : {u"MC_PositionProfile", u"MCP_PositionProfile", u"MC_VelocityProfile",
                             u"MCP_VelocityProfile"}) {
        SCOPED_TRACE(libtest::N(cls));
        const bool bPos = cls[cls[2] == u'_' ? 3 : 4] == u'P';
        const Prof p = bPos ? Prof{"[0 1 2]", "[0 0 0.2]", 1, 2, 2} : kRampUp;
        std::vector<double> ref;
        for (int variant = 0; variant < 2; ++variant) {
            MoveRig rig({cls});
            SetProf(rig, 0, p);
            rig.Exec(0, true);
            std::vector<double> pos;
            for (int k = 0; k < 60; ++k) {
                if (variant == 1 && k == 20)
                    rig.Set(0, u"TimeScale", 2.0);
                ASSERT_EQ(rig.Tick(), XR_OK);
                pos.push_back(rig.Pos());
            }
            if (variant == 0)
                ref = pos;
            else if (cls[2] == u'_')
                EXPECT_EQ(pos, ref);
            else
                EXPECT_NE(pos, ref);
        }
    }
}
