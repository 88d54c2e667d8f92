// The absolute move blocks on an axis, tick by tick: PLCopen output timelines of single,
// queued and aborting commands in both block orders and both forms, the refusals at the
// Execute edge, the limits taken from the axis, the blending of end velocities, override
// re-plans and the bounded breakpoint arrays. Every scenario's commanded trajectory is recorded
// and checked against the axis's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "MoveRig.h"
#include "axis/McMoveSlots.h"
#include "common/XArrPins.h"
#include "common/XArrValue.h"
#include "laws/McDoubleList.h"

using namespace motiontest;

namespace {

const XCHAR* const kForms[] = {u"MC_MoveAbsolute", u"MCP_MoveAbsolute"};

struct Cmd {
    double target, V, A;
    XLONG mode;
};

struct Scenario {
    const char* name;
    std::vector<Cmd> cmds;
    std::vector<TimelineRow> rows;
    double finalPos;
};

// Limits of AxisParams(): velocity, acceleration and deceleration 1.
const TraceLimits kAxisLimits{1.0, 1.0, 1.0, 0.0};

const Scenario kScenarios[] = {
    {"single command, Execute held after Done", {{0.5, 1, 1, 1}},
     {{1, "1", "BA:0"}, {-200, "1", "BA:0"}, {3, "1", "D:0"}, {1, "0", "D:0"}, {2, "0", ".:0"}}, 0.5},
    {"Execute pulse: the command goes on, Done for one tick", {{0.5, 1, 1, 1}},
     {{1, "1", "BA:0"}, {-200, "0", "BA:0"}, {1, "0", "D:0"}, {2, "0", ".:0"}}, 0.5},
    {"buffered on an idle axis starts at once", {{-0.4, 0.8, 1, 2}},
     {{1, "1", "BA"}, {-200, "1", "BA"}, {1, "1", "D:0"}}, -0.4},
    {"target where the axis stands: done after one tick, -1", {{0.0, 1, 1, 1}},
     {{1, "1", "BA:-1"}, {1, "1", "D:-1"}, {1, "0", "D:-1"}, {1, "0", ".:-1"}}, 0.0},
    {"aborting displaces the active and both waiting commands",
     {{5, 1, 1, 1}, {6, 1, 1, 2}, {7, 1, 1, 2}, {-1, 1, 1, 1}},
     {{1, "1000", "BA . . ."},
      {1, "1100", "BA B . ."},
      {6, "1110", "BA B B ."},
      {-1, "1111", "BA B B BA"},
      {3, "1111", "C:-722 C:-722 C:-722 BA"},
      {1, "0000", "C:-722 C:-722 C:-722 BA"},
      {-1000, "0000", ".:-722 .:-722 .:-722 BA"},
      {1, "0000", ". . . D:0"},
      {1, "0000", ". . . ."}},
     -1.0},
    {"a fourth command waits for a free slot",
     {{0.3, 1, 1, 1}, {0.6, 1, 1, 2}, {0.9, 1, 1, 2}, {1.2, 1, 1, 2}},
     {{1, "1000", "BA . . ."},
      {1, "1100", "BA B . ."},
      {1, "1110", "BA B B ."},
      {-300, "1111", "BA B B B"},
      {-1, "1111", "D B B B"},
      {-300, "1111", "D BA B B"},
      {-1, "1111", "D D B B"},
      {-300, "1111", "D D BA B"},
      {-1, "1111", "D D D B"},
      {-300, "1111", "D D D BA"},
      {2, "1111", "D D D D"},
      {1, "0000", "D D D D"},
      {1, "0000", ". . . ."}},
     1.2},
};

class MoveTimeline : public testing::TestWithParam<Scenario> {};

// Every scenario in both forms and both orders of its blocks: the outputs as the table has
// them, the trajectory within the axis's limits, continuous, and at rest at the last target.
TEST_P(MoveTimeline, HoldsInBothOrdersAndForms)
{
    const Scenario& sc = GetParam();
    ForEachFormAndOrder(kForms, kBothOrders, [&](const XCHAR* form, const BlockOrder& o) {
        MoveRig rig(std::vector<const XCHAR*>(sc.cmds.size(), form), AxisParams(), o.bReverse);
        for (size_t i = 0; i < sc.cmds.size(); ++i) {
            const Cmd& c = sc.cmds[i];
            rig.Command(i, c.target, c.V, c.A, c.mode);
        }
        AxisRecorder rec(rig);
        RunTimeline(rig, sc.rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_NEAR(rig.Axis()->TotalPos(), sc.finalPos, 1e-6);
        EXPECT_EQ(rig.Vel(), 0.0);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
    });
}
INSTANTIATE_TEST_SUITE_P(Absolute, MoveTimeline, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

// Refusals at the Execute edge: the code, Error set, nothing taken and nothing moved.
TEST(MoveAbsolute, RefusedCommands)
{
    struct Case {
        const char* what;
        void (*setup)(MoveRig&);
        XLONG code;
    } cases[] = {
        {"velocity above the axis's", [](MoveRig& r) { r.Set(0, u"Velocity", 1.5); }, XR_MC_INVALID_PARAM},
        {"acceleration above the axis's", [](MoveRig& r) { r.Set(0, u"Acceleration", 2.0); }, XR_MC_INVALID_PARAM},
        {"deceleration above the axis's", [](MoveRig& r) { r.Set(0, u"Deceleration", 2.0); }, XR_MC_INVALID_PARAM},
        {"velocity x override above the axis's",
         [](MoveRig& r) { r.Axis()->SetSt(Ax::ST_VMUL, 1.5); }, XR_MC_INVALID_PARAM},
        {"outside the linear range", [](MoveRig& r) { r.Set(0, u"Position", 150.0); }, XR_MC_INVALID_PARAM},
        {"beyond the positive software limit",
         [](MoveRig& r) {
             r.Set(0, u"Position", 60.0);
             r.SetIn(Ax::IN_EN_LIM_POS, 1.0);
         },
         XR_MC_INVALID_PARAM},
        {"beyond the negative software limit",
         [](MoveRig& r) {
             r.Set(0, u"Position", -60.0);
             r.SetIn(Ax::IN_EN_LIM_NEG, 1.0);
         },
         XR_MC_INVALID_PARAM},
        {"jerk above the axis's", [](MoveRig& r) {
             r.SetIn(Ax::IN_JERK, 10.0);
             r.Set(0, u"Jerk", 20.0);
         }, XR_MC_INVALID_PARAM},
        {"buffer mode 7", [](MoveRig& r) { r.Set(0, u"BufferMode", 7.0); }, XR_MC_INVALID_PARAM},
        {"direction 5", [](MoveRig& r) { r.Set(0, u"Direction", 5.0); }, XR_MC_INVALID_PARAM},
        {"beyond the software limit on a cyclic axis (which the axis does not supervise)",
         [](MoveRig& r) {
             r.SetIn(Ax::IN_AXIS_TYPE, 2.0);
             r.Set(0, u"Position", 60.0);
             r.SetIn(Ax::IN_EN_LIM_POS, 1.0);
         },
         XR_MC_INVALID_PARAM},
        {"outside the range on a cyclic axis: taken", [](MoveRig& r) {
             r.SetIn(Ax::IN_AXIS_TYPE, 2.0);
             r.Set(0, u"Position", 150.0);
         }, XR_OK},
        {"no number as target on a cyclic axis",
         [](MoveRig& r) {
             r.SetIn(Ax::IN_AXIS_TYPE, 2.0);
             r.Set(0, u"Position", std::numeric_limits<double>::quiet_NaN());
         },
         XR_MC_INVALID_PARAM},
        {"axis homing", [](MoveRig& r) { r.Axis()->SetStL(Ax::ST_STATE, MC_HOMING); }, XR_MC_AXIS_STATE},
        {"axis stopping", [](MoveRig& r) { r.Axis()->SetStL(Ax::ST_STATE, MC_STOPPING); }, XR_MC_AXIS_STATE},
        {"axis disabled", [](MoveRig& r) { r.Axis()->SetStL(Ax::ST_STATE, MC_DISABLED); }, XR_MC_AXIS_STATE},
        {"axis in ErrorStop: its code",
         [](MoveRig& r) {
             r.Axis()->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
             r.Axis()->SetStL(Ax::ST_ERR, XR_MC_POSITION_LAG);
         },
         XR_MC_POSITION_LAG},
        {"aborting while a group drives the axis",
         [](MoveRig& r) { r.Axis()->SetStL(Ax::ST_STATE, MC_GROUP_MOVING); }, XR_MC_AXIS_STATE},
        {"on a linear axis the target may lie on its range limit",
         [](MoveRig& r) { r.Set(0, u"Position", 100.0); }, XR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveRig rig({u"MC_MoveAbsolute"});
        rig.Command(0, 3.0, 1.0, 1.0, 1);
        c.setup(rig);
        const XLONG state = rig.State();
        rig.Exec(0, true);
        // The axis is set after its own cycle: the block runs before it here.
        rig.Block(0)->Main();
        EXPECT_EQ(rig.ErrorId(0), c.code);
        EXPECT_EQ(rig.Out(0, mv::OUT_ERROR), c.code != XR_OK);
        EXPECT_EQ(rig.Out(0, mv::OUT_BUSY), c.code == XR_OK);
        if (c.code != XR_OK) {
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(rig.State(), state);
            EXPECT_EQ(rig.Axis()->St(Ax::ST_S_T2), 0.0);
        }
    }
}

// A buffered command is accepted while a group drives the axis: it waits behind it.
TEST(MoveAbsolute, BufferedWaitsBehindAGroup)
{
    MoveRig rig({u"MC_MoveAbsolute"});
    char group = 0;
    rig.Axis()->SetStRef(Ax::ST_ACT_MOVE, &group);
    rig.Axis()->SetStL(Ax::ST_STATE, MC_GROUP_MOVING);
    rig.Command(0, 3.0, 1.0, 1.0, 2);
    rig.Exec(0, true);
    rig.Block(0)->Main();
    EXPECT_EQ(rig.Token(0), "B:0");
    EXPECT_EQ(rig.Axis()->StRef(Ax::ST_NEXT_MOVE), rig.Block(0));
}

// An aborting command whose plan fails in the tick it takes the axis (an infinite jerk
// override, which the planner refuses with -700 and the Execute edge does not check) hands
// the axis on at once. In both block orders: the command it displaced reports
// CommandAborted, the failing one its own error, and the take-over marks are gone after the
// failing block's next tick, so
// that a command queued behind a group that then takes the axis waits for it (no
// CommandAborted) and runs when the group hands the axis on.
TEST(MoveAbsolute, AbortingPlanFailingAtTakeOver)
{
    for (bool bReverse : {false, true}) {
        SCOPED_TRACE(bReverse ? "reversed" : "in order");
        {
            MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute"}, AxisParams(), bReverse);
            rig.Command(0, 20.0, 1.0, 1.0, 1);
            rig.Command(1, 2.0, 0.5, 0.5, 1, 1.0);
            rig.Exec(0, true);
            for (int k = 0; k < 30; ++k)
                ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Axis()->SetSt(Ax::ST_JMUL, std::numeric_limits<double>::infinity());
            rig.Exec(1, true);
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), "C:-722");
            EXPECT_EQ(rig.Token(1), "E:-700");
            EXPECT_EQ(rig.Axis()->Buf() & MCB_NEW_MOVE_ALL, 0);
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
        MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute"}, AxisParams(), bReverse);
        OM_Axis* ax = rig.Axis();
        rig.Command(0, 2.0, 0.5, 0.5, 1, 1.0);
        rig.Command(1, 1.0, 1.0, 1.0, 2);
        ax->SetSt(Ax::ST_JMUL, std::numeric_limits<double>::infinity());
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), "E:-700");
        ax->SetSt(Ax::ST_JMUL, 1.0);
        rig.Drive(0.0, 0.0, 0.0, MC_GROUP_MOVING);
        rig.Exec(1, true);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), "E:-700");
            EXPECT_EQ(rig.Token(1), "B:0") << k;
        }
        EXPECT_EQ(ax->StRef(Ax::ST_NEXT_MOVE), rig.Block(1));
        // The group hands the axis on as it logs out.
        ax->SetStRef(Ax::ST_ACT_MOVE, rig.Block(1));
        ax->SetStRef(Ax::ST_NEXT_MOVE, nullptr);
        ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        AxisRecorder rec(rig);
        ASSERT_TRUE(RunUntilDone(rig, 1, &rec));
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_NEAR(ax->TotalPos(), 1.0, 1e-6);
    }
}

// The block period against the axis's sample time: more than 1 % apart is refused.
TEST(MoveAbsolute, PeriodConflict)
{
    for (const auto& [axisT, code] : {std::pair{0.0102, XR_MC_PERIOD_CONFLICT}, std::pair{0.01005, XR_OK}}) {
        SCOPED_TRACE(axisT);
        MoveRig rig({u"MC_MoveAbsolute"});
        TestSeq other(u"Axis", XCF_EXECUTABLE | XCF_SEQUENCE);
        other.m_dPeriod = axisT;
        rig.Axis()->SetOwnerSeq(&other);
        rig.Command(0, 3.0, 1.0, 1.0, 1);
        rig.Exec(0, true);
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.ErrorId(0), code);
        EXPECT_EQ(rig.Out(0, mv::OUT_ERROR), code != XR_OK);
        rig.Axis()->SetOwnerSeq(&rig.Seq());
    }
}

// Without an axis: Error follows Execute, ErrorID -720, nothing else; a period of 0 gives -114.
TEST(MoveAbsolute, NoAxisAndNoPeriod)
{
    MoveRig rig({u"MC_MoveAbsolute"});
    rig.Block(0)->GetInAddr(mv::IN_AXIS)->nSrcBlock = XIV_NOT_CONNECTED;
    XAVSetRef(&rig.Block(0)->GetInAddr(mv::IN_AXIS)->xav, nullptr);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), ".:-720");
    rig.Exec(0, true);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), "E:-720");
    EXPECT_EQ(XStatBool(rig.Block(0), XPin(MC_MoveAbsolute::kStat, u"xExec")), false);

    MoveRig rig2({u"MC_MoveAbsolute"});
    rig2.Seq().m_dPeriod = 0.0;
    EXPECT_EQ(rig2.Block(0)->Main(), XR_NO_PERIOD);
}

// Limits about zero take the axis's application limits: into the latched statics of the MC_
// form (its inputs untouched), into the parameters of the MCP_ form; buffer mode 0 aborts,
// direction 0 is the shortest way. Acceleration and deceleration limits differ, so that each
// is seen to come from its own axis limit: the braking runs at the deceleration limit.
TEST(MoveAbsolute, DefaultsTakeTheAxisLimits)
{
    AxisParams par;
    par.jerk = 8.0;
    par.aAppl = 2.0;
    for (const XCHAR* form : kForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form}, par, false, 2.0);
        const bool bMcp = form == kForms[1];
        for (const XCHAR* pin : {u"Velocity", u"Acceleration", u"Deceleration", u"Jerk"})
            rig.Set(0, pin, 0.0);
        if (!bMcp)
            rig.Set(0, u"BufferMode", 0.0);
        rig.Exec(0, true);
        AxisRecorder rec(rig);
        for (int k = 0; k < 1000 && !rig.Done(0); ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        EXPECT_TRUE(rig.Done(0));
        EXPECT_NEAR(rig.Axis()->TotalPos(), 0.0, 1e-6);
        EXPECT_EQ(rec.Violation({1.0, 2.0, 1.0, 8.0}), "");
        double brake = 0.0;  // the strongest deceleration (against the velocity)
        for (const AxisSample& a : rec.Samples())
            if (a.vel != 0.0)
                brake = std::fmax(brake, a.vel > 0.0 ? -a.acc : a.acc);
        EXPECT_NEAR(brake, 1.0, 1e-9);
        const double expect[] = {1.0, 2.0, 1.0, 8.0};
        const XCHAR* stats[] = {u"pv", u"pa", u"pd", u"pj"};
        const XCHAR* pins[] = {u"Velocity", u"Acceleration", u"Deceleration", u"Jerk"};
        for (int i = 0; i < 4; ++i) {
            if (bMcp) {
                EXPECT_EQ(rig.Get(0, pins[i]), expect[i]);
            } else {
                EXPECT_EQ(rig.Stat(0, stats[i]), expect[i]);
                EXPECT_EQ(rig.Get(0, pins[i]), 0.0);
            }
        }
        EXPECT_EQ(rig.Stat(0, u"mode"), 1.0);
        EXPECT_EQ(rig.Stat(0, u"dir"), bMcp ? 1.0 : 2.0);
    }
}

// A limit changed during the move: the MC_ form keeps what it latched, the MCP_ form plans
// with the new value at its next re-plan (here on an override change).
TEST(MoveAbsolute, LatchedAgainstLiveLimits)
{
    for (const XCHAR* form : kForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form});
        rig.Command(0, 20.0, 1.0, 1.0, 1);
        rig.Exec(0, true);
        for (int k = 0; k < 150; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Set(0, u"Velocity", 0.5);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() & ~MCB_OVERRIDE);
        for (int k = 0; k < 100; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_NEAR(std::fabs(rig.Vel()), form == kForms[1] ? 0.5 : 1.0, 1e-9);
    }
}

// The end velocity of the command before a queued one, by the queued command's mode, in both
// directions and with the queued command slower or faster: the table of the blending rules.
TEST(MoveAbsolute, BlendingTable)
{
    struct Case {
        XLONG mode;
        double vPrev, vNew;
        bool bSameDir;
        double vf;  // in the direction of travel
    } cases[] = {
        {2, 1.0, 0.5, true, 0.0},   {3, 1.0, 0.5, true, 0.5},   {4, 1.0, 0.5, true, 1.0},
        {5, 1.0, 0.5, true, 1.0},   {6, 1.0, 0.5, true, 0.5},   {3, 0.5, 1.0, true, 0.5},
        {4, 0.5, 1.0, true, 1.0},   {5, 0.5, 1.0, true, 0.5},   {6, 0.5, 1.0, true, 1.0},
        {3, 1.0, 0.5, false, 0.0},  {4, 1.0, 0.5, false, 0.0},  {5, 1.0, 0.5, false, 0.0},
        {6, 1.0, 0.5, false, 0.0},
    };
    for (const Case& c : cases) {
        for (double sign : {1.0, -1.0}) {
            for (bool bNn : {false, true}) {
                SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.vPrev << " -> " << c.vNew
                                                << (c.bSameDir ? " same" : " opposite") << " sign " << sign
                                                << (bNn ? " into nnMove" : " into nextMove"));
                // With bNn a first command holds actMove and the command blended into is next.
                MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute", u"MC_MoveAbsolute"});
                size_t prev = 0, next = 1;
                if (bNn) {
                    rig.Command(0, sign * 2.0, 1.0, 1.0, 1);
                    rig.Exec(0, true);
                    ASSERT_EQ(rig.Tick(), XR_OK);
                    prev = 1;
                    next = 2;
                }
                rig.Command(prev, sign * 10.0, c.vPrev, 1.0, bNn ? 2 : 1);
                rig.Command(next, sign * (c.bSameDir ? 20.0 : 5.0), c.vNew, 1.0, c.mode);
                rig.Exec(prev, true);
                ASSERT_EQ(rig.Tick(), XR_OK);
                rig.Exec(next, true);
                ASSERT_EQ(rig.Tick(), XR_OK);
                const XSHORT st = bNn ? Ax::ST_VF_N : Ax::ST_VF;
                EXPECT_EQ(rig.Axis()->St(st), sign * c.vf);
                if (c.mode == 6 && c.bSameDir) {
                    EXPECT_EQ(rig.Axis()->St(bNn ? Ax::ST_AF_N : Ax::ST_AF), 0.0);
                }
            }
        }
    }
}

// A blended move runs through its end velocity into the next move without stopping; a
// buffered one stops at its target first.
TEST(MoveAbsolute, BlendedMovesDoNotStop)
{
    for (XLONG mode : {2, 3}) {
        SCOPED_TRACE(mode);
        MoveRig rig({u"MC_MoveAbsolute", u"MCP_MoveAbsolute"});
        rig.Command(0, 3.0, 1.0, 1.0, 1);
        rig.Command(1, 6.0, 0.5, 1.0, mode);
        rig.Exec(0, true);
        rig.Exec(1, true);
        AxisRecorder rec(rig);
        double vMin = 1.0;
        bool bSecond = false;
        for (int k = 0; k < 2000 && !rig.Done(1); ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
            bSecond = bSecond || rig.Out(1, mv::OUT_ACTIVE);
            if (!bSecond && k > 50)
                vMin = std::fmin(vMin, std::fabs(rig.Vel()));
        }
        EXPECT_TRUE(rig.Done(1));
        EXPECT_NEAR(rig.Axis()->TotalPos(), 6.0, 1e-6);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        if (mode == 2)
            EXPECT_LE(vMin, 0.01 + 1e-9);  // the last tick before the stop
        else
            EXPECT_NEAR(vMin, 0.5, 0.011);  // within one tick of deceleration
    }
}

// The hand-over of the active command: the queue moves up with its targets (sf re-based on
// s), s0 takes up s, and the two rows ahead are extrapolated at the current velocity.
TEST(MoveSlots, HandOverRebasesAndExtrapolates)
{
    MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute", u"MC_MoveAbsolute"});
    OM_Axis* ax = rig.Axis();
    ax->SetStRef(Ax::ST_ACT_MOVE, rig.Block(0));
    ax->SetStRef(Ax::ST_NEXT_MOVE, rig.Block(1));
    ax->SetStRef(Ax::ST_NN_MOVE, rig.Block(2));
    McSlotPostNext(ax, McSlotTarget{7.0, 0.5, 0.25, 1.5});
    ax->SetSt(Ax::ST_S0, 10.0);
    ax->SetSt(Ax::ST_S, 3.0);
    ax->SetSt(Ax::ST_V, 2.0);
    ax->SetStL(Ax::ST_T0, 40);
    McSlotHandOver(ax, 0.01);
    const struct {
        const char* name;
        XSHORT st;
        double want;
    } rows[] = {
        {"s0", Ax::ST_S0, 13.0},   {"s", Ax::ST_S, 0.0},      {"s_t1", Ax::ST_S_T1, 0.02},
        {"s_t2", Ax::ST_S_T2, 0.04}, {"sf", Ax::ST_SF, 4.0},  {"vf", Ax::ST_VF, 0.5},
        {"af", Ax::ST_AF, 0.25},   {"vm", Ax::ST_VM, 1.5},    {"sf_n", Ax::ST_SF_N, 0.0},
        {"vf_n", Ax::ST_VF_N, 0.0}, {"af_n", Ax::ST_AF_N, 0.0}, {"vm_n", Ax::ST_VM_N, 0.0},
    };
    for (const auto& r : rows)
        EXPECT_DOUBLE_EQ(ax->St(r.st), r.want) << r.name;
    EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE), rig.Block(1));
    EXPECT_EQ(ax->StRef(Ax::ST_NEXT_MOVE), rig.Block(2));
    EXPECT_EQ(ax->StRef(Ax::ST_NN_MOVE), nullptr);
    EXPECT_EQ(ax->StL(Ax::ST_T0), 0);
    EXPECT_EQ(ax->State(), MC_STANDSTILL);
    ax->SetStRef(Ax::ST_ACT_MOVE, nullptr);
    ax->SetStRef(Ax::ST_NEXT_MOVE, nullptr);
}

// Two moves blended at full speed, the successor first in the sequence: the axis keeps its
// velocity through the hand-over, the commanded position rising by v T on every tick (the
// rows the hand-over extrapolates are the ones the axis then commands).
TEST(MoveAbsolute, BlendedHandOverKeepsTheVelocity)
{
    for (bool bBlocksFirst : {false, true}) {
    SCOPED_TRACE(bBlocksFirst ? "axis last" : "axis first");
    MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute"}, AxisParams(), true, 0.0, 0.01, bBlocksFirst);
    rig.Command(0, 3.0, 1.0, 1.0, 1);
    rig.Command(1, 6.0, 1.0, 1.0, MC_BLENDING_PREVIOUS);
    rig.Exec(0, true);
    AxisRecorder rec(rig);
    int nHandOver = -1;
    for (int k = 0; k < 2000 && !rig.Done(1); ++k) {
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Exec(1, true);  // queued behind the first
        rec.Record();
        if (nHandOver < 0 && rig.Out(1, mv::OUT_ACTIVE))
            nHandOver = k;
    }
    ASSERT_TRUE(rig.Done(1));
    ASSERT_GT(nHandOver, 10);
    const std::vector<AxisSample>& s = rec.Samples();
    for (int k = nHandOver - 5; k <= nHandOver + 5; ++k) {
        SCOPED_TRACE(k - nHandOver);
        EXPECT_NEAR(s[k].vel, 1.0, 1e-9);
        EXPECT_NEAR(s[k].pos - s[k - 1].pos, 0.01, 1e-9);
    }
    EXPECT_EQ(rec.Violation(kAxisLimits), "");
    EXPECT_NEAR(rig.Axis()->TotalPos(), 6.0, 1e-6);
    }
}

// An override change re-plans the running command: the axis keeps its limits when vMul rises
// above them (the maximum velocity stays capped at MaxVelocityAppl), and an acceleration
// override of 0 brakes and accelerates with the command's own limits instead of failing.
TEST(MoveAbsolute, OverrideReplans)
{
    struct Case {
        double vMul, aMul, vExpect;
    } cases[] = {{0.5, 1.0, 0.5}, {2.0, 1.0, 1.0}, {1.0, 0.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vMul " << c.vMul << " aMul " << c.aMul);
        MoveRig rig({u"MCP_MoveAbsolute"});
        rig.Command(0, 10.0, 1.0, 1.0, 1);
        rig.Exec(0, true);
        AxisRecorder rec(rig);
        for (int k = 0; k < 4000 && !rig.Done(0); ++k) {
            if (k == 50) {
                rig.Axis()->SetSt(Ax::ST_VMUL, c.vMul);
                rig.Axis()->SetSt(Ax::ST_AMUL, c.aMul);
                rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
            }
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() & ~MCB_OVERRIDE);
            rec.Record();
            if (k == 500) {
                EXPECT_NEAR(std::fabs(rig.Vel()), c.vExpect, 1e-9);
            }
        }
        EXPECT_TRUE(rig.Done(0));
        EXPECT_EQ(rig.ErrorId(0), 0);
        EXPECT_NEAR(rig.Axis()->TotalPos(), 10.0, 1e-6);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
    }
}

// The axis is disabled while a command runs and another waits (MC_Power empties the slots):
// both end with -703.
TEST(MoveAbsolute, DisabledAxisEndsTheCommands)
{
    MoveRig rig({u"MC_MoveAbsolute", u"MC_MoveAbsolute"});
    rig.Command(0, 5.0, 1.0, 1.0, 1);
    rig.Command(1, 6.0, 1.0, 1.0, 2);
    rig.Exec(0, true);
    rig.Exec(1, true);
    for (int k = 0; k < 20; ++k)
        ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(1), "B:0");
    rig.Axis()->SetStL(Ax::ST_STATE, MC_DISABLED);
    for (XSHORT i = Ax::ST_ACT_MOVE; i <= Ax::ST_NN_MOVE; ++i)
        rig.Axis()->SetStRef(i, nullptr);
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), "E:-703");
    EXPECT_EQ(rig.Token(1), "E:-703");
}

// A jerk-limited move whose ramps last far less than a hundredth of the period (A / J down to
// a microsecond in a 20 ms task) keeps the axis's limits and ends on its target at rest: Done
// comes only there, and the axis stays there.
TEST(MoveAbsolute, ShortJerkRampsEndOnTheTarget)
{
    for (const double J : {1e4, 1e5, 1e6}) {
        SCOPED_TRACE(testing::Message() << "jerk " << J);
        MoveRig rig({u"MC_MoveAbsolute"}, AxisParams(), false, 0.0, 0.02);
        rig.Command(0, 3.0, 1.0, 1.0, 1, J);
        rig.Exec(0, true);
        AxisRecorder rec(rig);
        ASSERT_TRUE(RunUntilDone(rig, 0, &rec));
        EXPECT_EQ(rig.ErrorId(0), 0);
        for (int k = 0; k < 5; ++k) {
            EXPECT_NEAR(rig.Axis()->TotalPos(), 3.0, 1e-6) << k;
            EXPECT_EQ(rig.Vel(), 0.0) << k;
            EXPECT_EQ(rig.State(), MC_STANDSTILL) << k;
            ASSERT_EQ(rig.Tick(), XR_OK);
        }
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
    }
}

// Breakpoint arrays with less room than a plan can need are refused at Init and in the cycle;
// nothing is written past them.
TEST(MoveAbsolute, ShortArraysAreRefused)
{
    MoveRig rig({u"MC_MoveAbsolute"});
    _XABV* t = rig.Block(0)->GetArrAddr(mv::ARR_T);
    t->lByteSize = 8 * 8;
    EXPECT_EQ(rig.Block(0)->Init(0), XR_MC_INVALID_PARAM);
    EXPECT_EQ(rig.Block(0)->Main(), XR_MC_INVALID_PARAM);
    t->lByteSize = 16 * 8;
    EXPECT_EQ(rig.Block(0)->Init(0), XR_OK);
}

}  // namespace

namespace {

// Every single-axis command class keeps its axis's lookup while no axis has gone: an axis it
// names by its input that is then destroyed is not followed (no axis: Error, ErrorID -720).
// The phasing classes keep both their axes' lookups; their slave is the one destroyed here.
TEST(CommandBlocks, DestroyedAxisNotFollowed)
{
    for (const XCHAR* cls :
         {u"MC_Halt", u"MCP_Stop", u"MC_HaltSuperimposed", u"MC_MoveAbsolute", u"MCP_MoveSuperimposed",
          u"MC_MoveVelocity", u"MCP_VelocityProfile", u"MC_TorqueControl", u"MCP_Home", u"OM_Track",
          u"MCP_PhasingRelative"}) {
        SCOPED_TRACE(libtest::N(cls));
        MoveRig rig({cls});
        XBlock* b = rig.Block(0);
        const bool bPhasing = cls == std::u16string_view(u"MCP_PhasingRelative");
        const XSHORT in = bPhasing ? 1 : 0;
        XSHORT errorId = -1;
        for (XSHORT i = 0; i < b->GetOutCount(); ++i)
            if (std::u16string_view(b->GetOutName(i)) == u"ErrorID")
                errorId = i;
        ASSERT_GE(errorId, 0);
        // The axis of a second rig, named by the input alone, then destroyed with its rig.
        auto other = std::make_unique<MoveRig>(std::vector<const XCHAR*>{});
        b->GetInAddr(in)->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&b->GetInAddr(in)->xav, other->Axis());
        ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_NE(XOutLong(b, errorId), XR_MC_FAILURE) << "the axis is found";
        other.reset();
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(XOutLong(b, errorId), XR_MC_FAILURE);
    }
}

}  // namespace

namespace {

// The room of an array of Doubles that the per-tick checks use (breakpoint arrays, the group's
// and the NC block's arrays) passes exactly where the geometry check passes, over element
// types and sizes, data or none, and byte sizes around the counts asked for.
TEST(DoubleRoom, AgreesWithTheGeometryCheck)
{
    double data[32] = {};
    for (XSHORT type : {XAV_DOUBLE, XAV_LONG, XAV_FLOAT})
        for (XSHORT size : {8, 4})
            for (bool bData : {true, false})
                for (XLONG bytes : {-8, 0, 7, 8, 15, 16, 127, 128, 135, 136, 256}) {
                    _XABV a{};
                    a.avi = static_cast<XWORD>(XAviOfType(type) | XAE_ACTIVE);
                    a.nElemSize = size;
                    a.pData = bData ? reinterpret_cast<XBYTE*>(data) : nullptr;
                    a.lByteSize = bytes;
                    for (XLONG n : {0, 1, 2, 16, 17})
                        EXPECT_EQ(XArrCheckGeometry(&a, XAV_DOUBLE, n) == XR_OK, McDoubleRoom(&a) >= n)
                            << "type " << type << " size " << size << " data " << bData << " bytes " << bytes
                            << " n " << n;
                }
    _XABV a{};
    a.avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | XAE_ACTIVE);
    a.nElemSize = 8;
    a.pData = reinterpret_cast<XBYTE*>(data);
    a.lByteSize = 135;
    EXPECT_EQ(McDoubleRoom(&a), 16);
    a.pData = nullptr;
    EXPECT_EQ(McDoubleRoom(&a), -1);
}

}  // namespace

namespace {

// A ring of Doubles filled by McPushDoubleAsIs and one filled by XPushDouble end alike (data,
// head, tail, their counters and the flags) push after push, through wrapping and overwriting;
// an array of Longs is left to XPushDouble.
TEST(DoubleRoom, PushAsIsIsThePush)
{
    double d1[5] = {}, d2[5] = {};
    _XABV a{}, b{};
    for (auto [p, data] : {std::pair{&a, d1}, {&b, d2}}) {
        p->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | XAE_ACTIVE);
        p->nElemSize = 8;
        p->nRows = 1;
        p->lByteSize = 5 * 8;
        p->pData = reinterpret_cast<XBYTE*>(data);
        XBufReset(p);
    }
    for (int k = 0; k < 13; ++k) {
        const double v = k == 7 ? -0.0 : 0.1 * k - 0.35;
        ASSERT_TRUE(McPushDoubleAsIs(&a, v));
        XPushDouble(&b, v);
        EXPECT_EQ(std::memcmp(d1, d2, sizeof(d1)), 0) << k;
        EXPECT_EQ(a.lHead, b.lHead) << k;
        EXPECT_EQ(a.lTail, b.lTail) << k;
        EXPECT_EQ(a.wTailCnt, b.wTailCnt) << k;
        EXPECT_EQ(a.avi, b.avi) << k;
    }
    XLONG longs[4] = {};
    _XABV c{};
    c.avi = static_cast<XWORD>(XAviOfType(XAV_LONG) | XAE_ACTIVE);
    c.nElemSize = 4;
    c.lByteSize = 16;
    c.pData = reinterpret_cast<XBYTE*>(longs);
    EXPECT_FALSE(McPushDoubleAsIs(&c, 1.0));
    EXPECT_EQ(c.lHead, 0);
}

}  // namespace
