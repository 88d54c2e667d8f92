// The relative, additive and continuous move blocks: targets formed at the Execute edge or at
// the activation, distances changed after the edge, queued chains, the position checks of
// additive commands against where they really end, and the end velocity of continuous moves by
// the way they enter the axis, its rescaling, and the axis coasting on after InEndVelocity.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MoveRig.h"

using namespace motiontest;

namespace {

const TraceLimits kAxisLimits{1.0, 1.0, 1.0, 0.0};

// Axis parameters with a wide range for targets formed far from 0.
AxisParams Wide()
{
    AxisParams p;
    p.minPos = -2000.0;
    p.maxPos = 2000.0;
    p.swNeg = -1500.0;
    p.swPos = 1500.0;
    return p;
}

// The relative target: (Distance + s0) + s at the edge, in this order, and the direction from
// the sign of Distance; the same in both forms and the continuous relative classes.
TEST(MoveRelative, TargetAtTheEdge)
{
    struct Case {
        double s0, s, distance, ps;
        XLONG dir;
    } cases[] = {{1000.0, 2.5, 1.0, 1003.5, 1}, {5.0, 0.0, -10.0, -5.0, 3}, {7.0, 0.0, 0.0, 7.0, 3}};
    for (const XCHAR* form : {u"MC_MoveRelative", u"MCP_MoveRelative", u"MC_MoveContinuousRelative",
                              u"MCP_MoveContinuousRelative"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << " distance " << c.distance);
            MoveRig rig({form}, Wide(), false, c.s0);
            for (XSHORT st : {Ax::ST_S, Ax::ST_S_T1, Ax::ST_S_T2})
                rig.Axis()->SetSt(st, c.s);
            rig.Command(0, c.distance, 1.0, 1.0, 2);
            rig.Exec(0, true);
            rig.Block(0)->Main();
            EXPECT_EQ(rig.Stat(0, u"ps"), c.ps);
            EXPECT_EQ(rig.Stat(0, u"dir"), c.dir);
            EXPECT_EQ(rig.ErrorId(0), c.distance == 0.0 ? XR_FALSE : XR_OK);
        }
    }
}

// Queued (Buffered) behind a move from 0 to 100, at the commanded position about 40: the
// relative target is that position plus Distance 10 (the axis goes to 100 and back), the
// additive one the end of the move before it plus Distance (110); a Distance changed after the
// edge changes nothing.
TEST(MoveRelative, QueuedTargetsAndLateDistance)
{
    struct Case {
        const XCHAR* form;
        bool bAdditive;
    } cases[] = {{u"MC_MoveRelative", false}, {u"MCP_MoveRelative", false},
                 {u"MC_MoveAdditive", true}, {u"MCP_MoveAdditive", true}};
    ForEachFormAndOrder(cases, kBothOrders, [&](const Case& c, const BlockOrder& o) {
        MoveRig rig({u"MC_MoveAbsolute", c.form}, Wide(), o.bReverse);
        rig.Command(0, 100.0, 1.0, 1.0, 1);
        rig.Command(1, 10.0, 1.0, 1.0, 2);
        rig.Exec(0, true);
        AxisRecorder rec(rig);
        while (rig.Axis()->TotalPos() < 40.0) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rec.Record();
        const double edgePos = rig.Axis()->TotalPos();
        const double expect = c.bAdditive ? 110.0 : 10.0 + edgePos;
        rig.Set(1, u"Distance", 50.0);  // too late: no effect
        double maxPos = 0.0;
        for (int k = 0; k < 20000 && !rig.Done(1); ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
            maxPos = std::fmax(maxPos, rig.Axis()->TotalPos());
        }
        ASSERT_TRUE(rig.Done(1));
        EXPECT_NEAR(rig.Axis()->TotalPos(), expect, 1e-6);
        EXPECT_NEAR(maxPos, c.bAdditive ? 110.0 : 100.0, 1e-6);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
    });
}

// The same relative command on a cyclic axis 0..360: planned at 100 in the positive sense, the
// target 50 becomes 410 and the axis goes on forward, ending at 50 of the next turn.
TEST(MoveRelative, QueuedOnACyclicAxis)
{
    AxisParams par = Wide();
    par.type = 2;
    par.minPos = 0.0;
    par.maxPos = 360.0;
    par.swNeg = 10.0;
    par.swPos = 350.0;
    MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveRelative"}, par);
    rig.Command(0, 100.0, 1.0, 1.0, 1);
    rig.Command(1, 10.0, 1.0, 1.0, 2);
    rig.Exec(0, true);
    while (rig.Axis()->TotalPos() < 40.0)
        ASSERT_EQ(rig.Tick(), XR_OK);
    rig.Exec(1, true);
    ASSERT_EQ(rig.Tick(), XR_OK);
    const double ps = rig.Stat(1, u"ps");
    EXPECT_NEAR(ps, 50.0, 0.011);
    double vMin = 0.0;
    ASSERT_TRUE(RunUntilDone(rig, 0, nullptr, 20000));
    for (int k = 0; k < 40000 && !rig.Done(1); ++k) {
        ASSERT_EQ(rig.Tick(), XR_OK);
        vMin = std::fmin(vMin, rig.Vel());
    }
    ASSERT_TRUE(rig.Done(1));
    EXPECT_EQ(rig.Stat(1, u"ps"), ps + 360.0);
    EXPECT_EQ(vMin, 0.0);  // never backwards
    EXPECT_NEAR(rig.Pos(), ps, 1e-6);
}

// Two additive commands queued behind an absolute move to 100, +10 into nextMove and +5 into
// nnMove: the axis ends its commands at 100, 110 and 115 in turn, in both block orders and both
// forms.
TEST(MoveAdditive, ChainAddsToTheEndBeforeIt)
{
    ForEachFormAndOrder({u"MC_MoveAdditive", u"MCP_MoveAdditive"}, kBothOrders,
                        [&](const XCHAR* form, const BlockOrder& o) {
        MoveRig rig({u"MC_MoveAbsolute", form, form}, Wide(), o.bReverse);
        rig.Command(0, 100.0, 1.0, 1.0, 1);
        rig.Command(1, 10.0, 1.0, 1.0, 2);
        rig.Command(2, 5.0, 1.0, 1.0, 2);
        rig.Exec(0, true);
        AxisRecorder rec(rig);
        while (rig.Axis()->TotalPos() < 40.0) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rec.Record();
        EXPECT_EQ(rig.Axis()->St(Ax::ST_SF_N) + rig.Axis()->St(Ax::ST_S0), 110.0);
        rig.Exec(2, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rec.Record();
        for (double end : {100.0, 110.0, 115.0}) {
            const size_t i = end == 100.0 ? 0 : end == 110.0 ? 1 : 2;
            ASSERT_TRUE(RunUntilDone(rig, i, &rec, 20000)) << end;
            EXPECT_NEAR(rig.Axis()->TotalPos(), end, 1e-6);
        }
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
    });
}

// An additive command that takes the axis (aborting, or an idle axis) moves from the commanded
// position; a re-plan on an override change does not add Distance again.
TEST(MoveAdditive, FromTheCommandedPosition)
{
    for (const XCHAR* form : {u"MC_MoveAdditive", u"MCP_MoveAdditive"}) {
        SCOPED_TRACE(libtest::N(form));
        // Aborting a move from 0 to 10 at about 4.
        MoveRig rig({u"MC_MoveAbsolute", form});
        rig.Command(0, 10.0, 1.0, 1.0, 1);
        rig.Command(1, 1.0, 1.0, 1.0, 1);
        rig.Exec(0, true);
        while (rig.Axis()->TotalPos() < 4.0)
            ASSERT_EQ(rig.Tick(), XR_OK);
        const double at = rig.Axis()->TotalPos();
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_TRUE(RunUntilDone(rig, 1));
        EXPECT_NEAR(rig.Axis()->TotalPos(), at + 1.0, 0.011);  // within the tick's travel
        EXPECT_NEAR(rig.Stat(1, u"ps"), rig.Axis()->TotalPos(), 1e-6);

        // Idle axis at 3 after a move: +2, with an override change half-way.
        MoveRig idle({u"MC_MoveAbsolute", form});
        idle.Command(0, 3.0, 1.0, 1.0, 1);
        idle.Exec(0, true);
        ASSERT_TRUE(RunUntilDone(idle, 0));
        idle.Command(1, 2.0, 1.0, 1.0, 2);
        idle.Exec(1, true);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(idle.Tick(), XR_OK);
        idle.Axis()->SetSt(Ax::ST_VMUL, 0.5);
        idle.Axis()->SetStL(Ax::ST_BUF, idle.Axis()->Buf() | MCB_OVERRIDE);
        ASSERT_EQ(idle.Tick(), XR_OK);
        idle.Axis()->SetStL(Ax::ST_BUF, idle.Axis()->Buf() & ~MCB_OVERRIDE);
        ASSERT_TRUE(RunUntilDone(idle, 1));
        EXPECT_NEAR(idle.Axis()->TotalPos(), 5.0, 1e-6);
    }
}

// The position checks of an additive command test where it really ends: the end of the slot
// it enters plus Distance, the commanded position plus Distance when it takes the axis at
// once, and once more at its first plan, where it begins.
TEST(MoveAdditive, ChecksTheRealEnd)
{
    // A move to 10, +5 into nextMove (ends 15), +5 into nnMove (ends 20): with the positive
    // software limit at 16 the second is refused at its edge.
    {
        AxisParams par;
        MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAdditive", u"MC_MoveAdditive"}, par);
        rig.SetIn(Ax::IN_EN_LIM_POS, 1.0);
        rig.SetIn(Ax::IN_SW_LIM_POS, 16.0);
        rig.Command(0, 10.0, 1.0, 1.0, 1);
        rig.Command(1, 5.0, 1.0, 1.0, 2);
        rig.Command(2, 5.0, 1.0, 1.0, 2);
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Exec(2, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(1), "B:0");
        EXPECT_EQ(rig.Token(2), "E:-700");
        ASSERT_TRUE(RunUntilDone(rig, 1));
        EXPECT_NEAR(rig.Axis()->TotalPos(), 15.0, 1e-6);
    }
    // An idle axis at 10 after a move from 0: +5 with the limit at 12 is refused (it would end
    // at 15), +1 is accepted.
    for (const auto& [distance, code] : {std::pair{5.0, XR_MC_INVALID_PARAM}, std::pair{1.0, XR_OK}}) {
        SCOPED_TRACE(distance);
        MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAdditive"});
        rig.Command(0, 10.0, 1.0, 1.0, 1);
        rig.Exec(0, true);
        ASSERT_TRUE(RunUntilDone(rig, 0));
        rig.SetIn(Ax::IN_EN_LIM_POS, 1.0);
        rig.SetIn(Ax::IN_SW_LIM_POS, 12.0);
        rig.Command(1, distance, 1.0, 1.0, 2);
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.ErrorId(1), code);
    }
    // Aborting a move to 10 at about 4 with +1 and the limit at 10.5: accepted (it ends at 5).
    {
        MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAdditive"});
        rig.SetIn(Ax::IN_EN_LIM_POS, 1.0);
        rig.SetIn(Ax::IN_SW_LIM_POS, 10.5);
        rig.Command(0, 10.0, 1.0, 1.0, 1);
        rig.Command(1, 1.0, 1.0, 1.0, 1);
        rig.Exec(0, true);
        while (rig.Axis()->TotalPos() < 4.0)
            ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(1), "BA:0");
        ASSERT_TRUE(RunUntilDone(rig, 1));
        EXPECT_LT(rig.Axis()->TotalPos(), 5.1);
    }
    // Every slot held when it comes (checked behind nextMove, at 2 + 3), it later begins behind
    // a move to 8 and would end at 11 beyond the limit 9: refused at its first plan, before the
    // axis moves.
    {
        MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute", u"MC_MoveAbsolute", u"MC_MoveAdditive"});
        rig.SetIn(Ax::IN_EN_LIM_POS, 1.0);
        rig.SetIn(Ax::IN_SW_LIM_POS, 9.0);
        rig.Command(0, 1.0, 1.0, 1.0, 1);
        rig.Command(1, 2.0, 1.0, 1.0, 2);
        rig.Command(2, 8.0, 1.0, 1.0, 2);
        rig.Command(3, 3.0, 1.0, 1.0, 2);
        for (size_t i = 0; i < 4; ++i) {
            rig.Exec(i, true);
            ASSERT_EQ(rig.Tick(), XR_OK);
        }
        EXPECT_EQ(rig.Token(3), "B:0");
        AxisRecorder rec(rig);
        ASSERT_TRUE(RunUntilDone(rig, 2, &rec, 20000));
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        EXPECT_EQ(rig.Token(3), "E:-700");
        EXPECT_NEAR(rig.Axis()->TotalPos(), 8.0, 1e-6);
        EXPECT_EQ(rig.Vel(), 0.0);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
    }
}

// An aborting relative move while a superimposed motion runs: the superimposed offset joins
// s0 after the target was formed, so the move covers Distance less that offset and ends at
// the primary position of the edge plus Distance.
TEST(MoveRelative, AbortingFoldsTheSuperimposedOffset)
{
    MoveRig rig({u"MC_MoveRelative"});
    OM_Axis* ax = rig.Axis();
    ax->SetStL(Ax::ST_BUF, ax->Buf() | MCB_SUPERIMPOSED);
    for (XSHORT st : {Ax::ST_S2, Ax::ST_S2_T1, Ax::ST_S2_T2})
        ax->SetSt(st, 3.0);
    ASSERT_EQ(rig.Tick(), XR_OK);
    ASSERT_EQ(ax->TotalPos(), 3.0);
    rig.Command(0, 10.0, 1.0, 1.0, 1);
    rig.Exec(0, true);
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Stat(0, u"ps"), 10.0);
    EXPECT_EQ(ax->Buf() & MCB_SUPERIMPOSED, 0);
    EXPECT_EQ(ax->St(Ax::ST_S0), 3.0);
    ASSERT_TRUE(RunUntilDone(rig, 0));
    EXPECT_NEAR(ax->TotalPos(), 10.0, 1e-6);
}

// Continuous moves.

// Taking the axis at once, the end velocity keeps its own sign; the move arrives at its target
// with it, reports InEndVelocity, leaves the axis, and the axis coasts on at that velocity.
TEST(MoveContinuous, ArrivesMovingAndTheAxisCoasts)
{
    for (const XCHAR* form : {u"MC_MoveContinuousAbsolute", u"MCP_MoveContinuousAbsolute",
                              u"MC_MoveContinuousRelative", u"MCP_MoveContinuousRelative"}) {
        for (double ev : {0.5, -0.5}) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << " EV " << ev);
            MoveRig rig({form});
            rig.Command(0, 5.0, 1.0, 1.0, 2);
            rig.Set(0, u"EndVelocity", ev);
            rig.Exec(0, true);
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Axis()->St(Ax::ST_VF), ev);
            AxisRecorder rec(rig);
            ASSERT_TRUE(RunUntilDone(rig, 0, &rec));
            EXPECT_NEAR(rig.Axis()->TotalPos(), 5.0, std::fabs(ev) * rig.T() + 1e-9);
            EXPECT_NEAR(rig.Vel(), ev, 1e-9);
            for (int k = 0; k < 50; ++k) {
                ASSERT_EQ(rig.Tick(), XR_OK);
                rec.Record();
            }
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(rig.State(), MC_CONTINUOUS);
            EXPECT_NEAR(rig.Vel(), ev, 1e-9);
            EXPECT_EQ(rig.Token(0), "D:0");
            EXPECT_EQ(rec.Violation(kAxisLimits), "");
        }
    }
}

// Entering as next command, and promoted from nnMove to next, the end velocity is taken in
// the sense in which the block approaches its target from the end of the command before it;
// the active command's end velocity is left as the blending made it.
TEST(MoveContinuous, EndVelocityOfAQueuedCommand)
{
    struct Case {
        double before, target, vfN;
    } cases[] = {{20.0, 10.0, -0.5}, {5.0, 10.0, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "behind a move to " << c.before);
        MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveContinuousAbsolute"});
        rig.Command(0, c.before, 1.0, 1.0, 1);
        rig.Command(1, c.target, 1.0, 1.0, 2);
        rig.Set(1, u"EndVelocity", 0.5);
        rig.Exec(0, true);
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_VF_N), c.vfN);
    }
    // Promotion: A to 1, B to 2, the continuous C to 1.5 waiting in nnMove; when A ends, C
    // becomes next with -0.5 (it approaches 1.5 from 2), B's end velocity stays 0.
    MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute", u"MCP_MoveContinuousAbsolute"});
    rig.Command(0, 1.0, 1.0, 1.0, 1);
    rig.Command(1, 2.0, 1.0, 1.0, 2);
    rig.Command(2, 1.5, 1.0, 1.0, 2);
    rig.Set(2, u"EndVelocity", 0.5);
    for (size_t i = 0; i < 3; ++i) {
        rig.Exec(i, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
    }
    EXPECT_EQ(rig.Axis()->StRef(Ax::ST_NN_MOVE), rig.Block(2));
    ASSERT_TRUE(RunUntilDone(rig, 0));
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Axis()->StRef(Ax::ST_NEXT_MOVE), rig.Block(2));
    EXPECT_EQ(rig.Axis()->St(Ax::ST_VF_N), -0.5);
    EXPECT_EQ(rig.Axis()->St(Ax::ST_VF), 0.0);
    ASSERT_TRUE(RunUntilDone(rig, 2));
    EXPECT_NEAR(rig.Vel(), -0.5, 1e-9);
}

// An override change re-plans a continuous move with nothing queued: its end velocity follows
// the velocity override and keeps its sign. With a command queued behind it, the end velocity
// that command's blending gave it stays.
TEST(MoveContinuous, OverrideRescalesTheEndVelocity)
{
    {
        MoveRig rig({u"MC_MoveContinuousAbsolute", u"MC_MoveAbsolute"});
        rig.Command(0, 8.0, 1.0, 1.0, 1);
        rig.Set(0, u"EndVelocity", 0.5);
        rig.Command(1, 12.0, 1.0, 1.0, 5);  // Blending previous: the continuous move's 0.5
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Exec(1, true);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_EQ(rig.Axis()->St(Ax::ST_VF), 0.5);
        rig.Axis()->SetSt(Ax::ST_VMUL, 0.5);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() & ~MCB_OVERRIDE);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_VF), 0.5);
    }
    for (double ev : {0.5, -0.5}) {
        SCOPED_TRACE(ev);
        MoveRig rig({u"MC_MoveContinuousAbsolute"});
        rig.Command(0, 8.0, 1.0, 1.0, 1);
        rig.Set(0, u"EndVelocity", ev);
        rig.Exec(0, true);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Axis()->SetSt(Ax::ST_VMUL, 0.5);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() & ~MCB_OVERRIDE);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_VF), ev / 2.0);
        ASSERT_TRUE(RunUntilDone(rig, 0));
        EXPECT_NEAR(rig.Vel(), ev / 2.0, 1e-9);
    }
}

// After InEndVelocity an aborting command takes the axis: no CommandAborted for the continuous
// block, whose InEndVelocity stays while its Execute does. A buffered command behind a running
// continuous move makes it end at rest at its target first. Both block orders.
TEST(MoveContinuous, AfterInEndVelocity)
{
    const TimelineRow abortAfter[] = {
        {1, "10", "BA ."},       {-1000, "10", "BA ."},  {3, "10", "D:0 ."}, {1, "11", "D:0 BA"},
        {-1000, "11", "D:0 BA"}, {1, "11", "D:0 D:0"}, {1, "00", "D:0 D:0"}, {1, "00", ". ."},
    };
    for (bool bReverse : {false, true}) {
        SCOPED_TRACE(bReverse ? "reversed" : "in order");
        MoveRig rig({u"MC_MoveContinuousAbsolute", u"MC_MoveAbsolute"}, AxisParams(), bReverse);
        rig.Command(0, 3.0, 1.0, 1.0, 1);
        rig.Set(0, u"EndVelocity", 0.5);
        rig.Command(1, 0.0, 1.0, 1.0, 1);
        AxisRecorder rec(rig);
        RunTimeline(rig, abortAfter, &rec);
        EXPECT_NEAR(rig.Axis()->TotalPos(), 0.0, 1e-6);

        // Buffered behind the running continuous move: it ends at rest at its target first.
        MoveRig rig2({u"MC_MoveContinuousAbsolute", u"MC_MoveAbsolute"}, AxisParams(), bReverse);
        rig2.Command(0, 3.0, 1.0, 1.0, 1);
        rig2.Set(0, u"EndVelocity", 0.5);
        rig2.Command(1, 4.0, 1.0, 1.0, 2);
        rig2.Exec(0, true);
        ASSERT_EQ(rig2.Tick(), XR_OK);
        rig2.Exec(1, true);
        AxisRecorder rec2(rig2);
        ASSERT_TRUE(RunUntilDone(rig2, 0, &rec2));
        EXPECT_LE(std::fabs(rig2.Vel()), 0.01 + 1e-9);
        EXPECT_NEAR(rig2.Axis()->TotalPos(), 3.0, 1e-6);
        ASSERT_TRUE(RunUntilDone(rig2, 1, &rec2));
        EXPECT_NEAR(rig2.Axis()->TotalPos(), 4.0, 1e-6);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_EQ(rec2.Violation(kAxisLimits), "");
    }
}

// The end velocity at the edge: |EndVelocity| x vMul above MaxVelocityAppl is refused, equal
// to it passes.
TEST(MoveContinuous, EndVelocityLimit)
{
    struct Case {
        double ev, vMul;
        XLONG code;
    } cases[] = {{1.25, 1.0, XR_MC_INVALID_PARAM}, {-1.25, 1.0, XR_MC_INVALID_PARAM}, {1.0, 1.0, XR_OK},
                 {-0.75, 1.25, XR_OK}, {0.875, 1.25, XR_MC_INVALID_PARAM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ev << " x " << c.vMul);
        MoveRig rig({u"MCP_MoveContinuousRelative"});
        rig.Axis()->SetSt(Ax::ST_VMUL, c.vMul);
        rig.Command(0, 5.0, 0.5, 1.0, 1);
        rig.Set(0, u"EndVelocity", c.ev);
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.ErrorId(0), c.code);
    }
}

}  // namespace
