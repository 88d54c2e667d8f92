// The braking command blocks on an axis, tick by tick: output timelines of halts and stops
// against moves, coasting axes and each other, in both block orders and both forms; the
// refusals at the Execute edge; the limits replaced by the axis's; the exact completion tick
// of the profile; re-plans on new override factors; a superimposed motion folded in. Every
// scenario's commanded trajectory is recorded and checked against the axis's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "MoveRig.h"
#include "axis/McStopProfile.h"

using namespace motiontest;

namespace {

// Limits of AxisParams(): velocity, acceleration and deceleration 1.
const TraceLimits kAxisLimits{1.0, 1.0, 1.0, 0.0};

// Sets the axis coasting at velocity v: a driving block that keeps v for a few ticks, then
// leaves the axis (it coasts on by itself).
void Coast(AxisRig& rig, double v)
{
    for (int k = 0; k < 3; ++k) {
        if (k == 0) {
            rig.Drive(2.0 * v * rig.T(), v, 0.0);
            rig.Moving(0.0, v, 0.0);  // already at v: rows 0 and 1
            rig.Axis()->SetSt(Ax::ST_S_T1, v * rig.T());
            rig.Axis()->SetSt(Ax::ST_V_T1, v);
        }
        else
            rig.Continue(v);
        EXPECT_EQ(rig.Tick(), XR_OK);
    }
    rig.Release();
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.State(), MC_CONTINUOUS);
    EXPECT_EQ(rig.Vel(), v);
}

// A position a scenario does not check.
constexpr double kNoCheck = std::numeric_limits<double>::quiet_NaN();
// In a scenario's block list: the braking class under test.
constexpr double kBrake = std::numeric_limits<double>::infinity();

struct Scenario {
    const char* name;
    std::vector<double> blocks;  // kBrake, or a Buffered absolute move (V, A 1) to this target
    double coast;                // the axis coasts at this velocity before the rows (0: at rest)
    std::vector<TimelineRow> rows;
    double travel;    // from the position where the rows begin to the final one (or kNoCheck)
    double finalPos;  // or kNoCheck
    XLONG finalState;
};

// The braking classes under test.
const XCHAR* const kHalts[] = {u"MC_Halt", u"MCP_Halt"};
const XCHAR* const kStops[] = {u"MC_Stop", u"MCP_Stop"};
const XCHAR* const kBrakes[] = {u"MC_Halt", u"MCP_Halt", u"MC_Stop", u"MCP_Stop"};
bool IsStop(const XCHAR* cls) { return std::u16string(cls).find(u"Stop") != std::u16string::npos; }
bool IsMcp(const XCHAR* cls) { return cls[2] == u'P'; }

// What halts and stops do alike.
const Scenario kBrakeScenarios[] = {
    {"Execute for one tick: the command brakes to rest, Done for one tick, then StandStill", {kBrake}, 1.0,
     {{1, "1", "BA:0"}, {-101, "0", "BA:0"}, {1, "0", "D:0"}, {2, "0", ".:0"}}, 0.51, kNoCheck, MC_STANDSTILL},
    {"a second command aborts the first and plans from where it left", {kBrake, kBrake}, 1.0,
     {{20, "10", "BA ."},
      {-1, "11", "BA BA"},
      {-101, "11", "C:-722 BA"},
      {2, "11", "C:-722 D:0"},
      {1, "00", ".:-722 .:0"}},
     0.51, kNoCheck, MC_STANDSTILL},
};

const Scenario kHaltScenarios[] = {
    {"a halt aborts a running move and brakes it; Done stays while Execute",
     {kBrake, 50.0}, 0.0,
     {{150, "01", ". BA"},
      {-1, "11", "BA BA"},
      {-101, "11", "BA C:-722"},
      {2, "11", "D:0 C:-722"},
      {1, "01", ".:0 C:-722"},
      {1, "00", ".:0 C:-722"},
      {1, "00", ".:0 .:-722"}},
     kNoCheck, kNoCheck, MC_STANDSTILL},
    {"at StandStill: done at once, the axis not taken; a new edge after Execute fell", {kBrake}, 0.0,
     {{2, "1", "D:0"}, {1, "0", ".:0"}, {1, "1", "D:0"}}, 0.0, kNoCheck, MC_STANDSTILL},
    {"a move queued behind the halt runs once the axis is at rest", {kBrake, 7.0}, 1.0,
     {{1, "10", "BA ."},
      {-101, "11", "BA B"},
      {-2, "11", "D:0 B"},
      {-1000, "11", "D:0 BA"},
      {1, "11", "D:0 D:0"}},
     kNoCheck, 7.0, MC_STANDSTILL},
};

const Scenario kStopScenarios[] = {
    {"a stop aborts a running move, holds the axis while Execute (a move refused), hands it back",
     {kBrake, 50.0, 3.0}, 0.0,
     {{150, "010", ". BA ."},
      {-1, "110", "BA BA ."},
      {-101, "110", "BA C:-722 ."},
      {3, "110", "D:0 C:-722 ."},
      {2, "111", "D:0 C:-722 E:-703"},
      {1, "010", ".:0 C:-722 E:-703"},
      {1, "010", ".:0 C:-722 .:-703"},
      {-1000, "011", ".:0 C:-722 BA"},
      {1, "011", ".:0 C:-722 D:0"}},
     kNoCheck, 3.0, MC_STANDSTILL},
    {"a stop that has finished keeps Done when a second takes over, and does not hand back", {kBrake, kBrake}, 1.0,
     {{-102, "10", "BA ."},
      {2, "10", "D:0 ."},
      {1, "11", "D:0 BA"},
      {2, "11", "D:0 D:0"},
      {2, "01", ".:0 D:0"},
      {1, "00", ".:0 .:0"}},
     0.51, kNoCheck, MC_STANDSTILL},
    {"at StandStill: Stopping, Done once the sampling has counted to the end", {kBrake}, 0.0,
     {{1, "1", "BA:0"}, {3, "1", "D:0"}, {1, "0", ".:0"}, {1, "1", "BA:0"}, {1, "1", "D:0"}}, 0.0, kNoCheck,
     MC_STOPPING},
};

// A scenario with each of the forms, in both orders of its blocks: the outputs as the table has
// them, the trajectory within the axis's limits and continuous, at rest where it should end.
void RunScenario(const Scenario& sc, std::span<const XCHAR* const> forms)
{
    ForEachFormAndOrder(forms, kBothOrders, [&](const XCHAR* form, const BlockOrder& o) {
        std::vector<const XCHAR*> classes;
        for (double b : sc.blocks)
            classes.push_back(b == kBrake ? form : u"MC_MoveAbsolute");
        MoveRig rig(classes, AxisParams(), o.bReverse);
        for (size_t i = 0; i < sc.blocks.size(); ++i)
            if (sc.blocks[i] != kBrake)
                rig.Command(i, sc.blocks[i], 1.0, 1.0, 2);
        if (sc.coast != 0.0)
            Coast(rig, sc.coast);
        const double start = rig.Axis()->TotalPos();
        AxisRecorder rec(rig);
        RunTimeline(rig, sc.rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        if (!std::isnan(sc.travel)) {
            EXPECT_NEAR(rig.Axis()->TotalPos() - start, sc.travel, 1e-9);
        }
        if (!std::isnan(sc.finalPos)) {
            EXPECT_NEAR(rig.Axis()->TotalPos(), sc.finalPos, 1e-6);
        }
        EXPECT_EQ(rig.Vel(), 0.0);
        EXPECT_EQ(rig.State(), sc.finalState);
        EXPECT_EQ(rig.Axis()->Buf() & MCB_NEW_MOVE_ALL, 0);
    });
}

class BrakeTimeline : public testing::TestWithParam<Scenario> {};
TEST_P(BrakeTimeline, HoldsInBothOrdersAndForms) { RunScenario(GetParam(), kBrakes); }
INSTANTIATE_TEST_SUITE_P(HaltOrStop, BrakeTimeline, testing::ValuesIn(kBrakeScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

class HaltTimeline : public testing::TestWithParam<Scenario> {};
TEST_P(HaltTimeline, HoldsInBothOrdersAndForms) { RunScenario(GetParam(), kHalts); }
INSTANTIATE_TEST_SUITE_P(Halt, HaltTimeline, testing::ValuesIn(kHaltScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

class StopTimeline : public testing::TestWithParam<Scenario> {};
TEST_P(StopTimeline, HoldsInBothOrdersAndForms) { RunScenario(GetParam(), kStops); }
INSTANTIATE_TEST_SUITE_P(Stop, StopTimeline, testing::ValuesIn(kStopScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

// V 10, A 0, D 2, J 4 at T = 1 ms: the trapezoid of 0.5 + 4.5 + 0.5 s. Done on the 5500th tick
// after the start, when the commanded state is at rest for the first time, 27.5 beyond the
// start; Active and Busy until then; the hand-over in the tick after (StandStill; a stop once
// Execute is false).
TEST(HaltStop, CompletesOnTheTickTheProfileEnds)
{
    AxisParams par;
    par.vSys = 20.0;
    par.vAppl = 10.0;
    par.aSys = par.aAppl = par.dSys = 10.0;
    par.dAppl = 2.0;
    par.jerk = 4.0;
    par.minPos = -1000.0;
    par.maxPos = 1000.0;
    for (const XCHAR* cls : kBrakes) {
        SCOPED_TRACE(libtest::N(cls));
        MoveRig rig({cls}, par, false, 0.0, 0.001);
        Coast(rig, 10.0);
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);  // tick 0: the start, from the commanded state of this tick
        const double start = rig.Pos();
        EXPECT_EQ(rig.Token(0), "BA:0");
        EXPECT_EQ(rig.State(), IsStop(cls) ? MC_STOPPING : MC_DISCRETE);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_SF), 25.0);
        EXPECT_EQ(rig.Stat(0, u"t1"), 0.5);
        EXPECT_EQ(rig.Stat(0, u"t2"), 4.5);
        EXPECT_EQ(rig.Stat(0, u"t3"), 0.5);
        int n = 0;
        while (n < 6000 && rig.Token(0) == "BA:0") {
            ASSERT_EQ(rig.Tick(), XR_OK);
            ++n;
        }
        EXPECT_EQ(n, 5500);
        EXPECT_EQ(rig.Token(0), "D:0");
        EXPECT_EQ(rig.Vel(), 0.0);
        EXPECT_EQ(rig.Acc(), 0.0);
        EXPECT_NEAR(rig.Pos() - start, 27.5, 1e-9);
        if (IsStop(cls)) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.State(), MC_STOPPING);
            EXPECT_EQ(rig.Token(0), "D:0");
            rig.Exec(0, false);
        }
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.State(), MC_STANDSTILL);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
        EXPECT_NEAR(rig.Pos() - start, 27.5, 1e-9);
    }
}

// Refusals at the Execute edge, on a moving axis: the code, Error, the axis untouched (a stop
// takes a Stopping axis over). The block runs after the axis's cycle has set it up.
TEST(HaltStop, RefusedCommands)
{
    struct Case {
        const char* what;
        void (*setup)(MoveRig&);
        XLONG code;
    } cases[] = {
        {"axis disabled", [](MoveRig& r) { r.Axis()->SetStL(Ax::ST_STATE, MC_DISABLED); }, XR_MC_AXIS_STATE},
        {"axis stopping", [](MoveRig& r) { r.Axis()->SetStL(Ax::ST_STATE, MC_STOPPING); }, XR_MC_AXIS_STATE},
        {"axis in ErrorStop: its code",
         [](MoveRig& r) {
             r.Axis()->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
             r.Axis()->SetStL(Ax::ST_ERR, XR_MC_POSITION_LAG);
         },
         XR_MC_POSITION_LAG},
        {"no deceleration to brake with", [](MoveRig& r) { r.SetIn(Ax::IN_D_APPL, 0.0); }, XR_MC_INVALID_PARAM},
        {"a deceleration that is no number",
         [](MoveRig& r) { r.SetIn(Ax::IN_D_APPL, std::numeric_limits<double>::quiet_NaN()); }, XR_MC_INVALID_PARAM},
    };
    for (const XCHAR* cls : kBrakes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(cls) << ": " << c.what);
            if (IsStop(cls) && c.code == XR_MC_AXIS_STATE && std::string(c.what) == "axis stopping")
                continue;
            MoveRig rig({cls});
            Coast(rig, 0.5);
            c.setup(rig);
            const XLONG state = rig.State();
            const double s2 = rig.Axis()->St(Ax::ST_S_T2);
            rig.Exec(0, true);
            ASSERT_EQ(rig.Block(0)->Main(), XR_OK);
            EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(rig.State(), state);
            EXPECT_EQ(rig.Axis()->St(Ax::ST_S_T2), s2);
            // Execute falls: the outputs clear, ErrorID keeps the code; the next edge is taken.
            rig.Exec(0, false);
            ASSERT_EQ(rig.Block(0)->Main(), XR_OK);
            EXPECT_EQ(rig.Token(0), ".:" + std::to_string(c.code));
        }
    }
}

// The block period against the axis's sample time: more than 1 % apart is refused (-723)
// without touching the axis; within 1 % the halt runs. Without an axis: Error follows Execute,
// ErrorID -720; a period of 0 gives -114.
TEST(HaltStop, PeriodsAndNoAxis)
{
    for (const auto& [axisT, token] : {std::pair{0.0102, "E:-723"}, std::pair{0.01005, "BA:0"}}) {
        SCOPED_TRACE(axisT);
        MoveRig rig({u"MC_Stop"});
        Coast(rig, 0.5);
        TestSeq other(u"Axis", XCF_EXECUTABLE | XCF_SEQUENCE);
        other.m_dPeriod = axisT;
        rig.Axis()->SetOwnerSeq(&other);
        rig.Exec(0, true);
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), token);
        EXPECT_EQ(rig.State(), token[0] == 'E' ? MC_CONTINUOUS : MC_STOPPING);
        rig.Axis()->SetOwnerSeq(&rig.Seq());
    }
    MoveRig rig({u"MCP_Halt"});
    rig.Block(0)->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;
    XAVSetRef(&rig.Block(0)->GetInAddr(0)->xav, nullptr);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), ".:-720");
    rig.Exec(0, true);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), "E:-720");
    EXPECT_EQ(rig.Stat(0, u"iAct"), -1.0);
    MoveRig rig2({u"MC_Halt"});
    rig2.Seq().m_dPeriod = 0.0;
    EXPECT_EQ(rig2.Block(0)->Main(), XR_NO_PERIOD);
}

// Limits: 0 selects the axis's; a deceleration or jerk above the axis's brakes with the axis's
// limits (both, also when only the jerk was above), shows -4 in the axis's code until its next
// tick, and the deceleration is replaced in the latched static (MC_) or in the parameter itself
// (MCP_); below the axis's the request is used as it stands.
TEST(HaltStop, LimitsReplacedByTheAxis)
{
    struct Case {
        double d, j;
        double dUsed;  // the deceleration the profile brakes with
        bool bWarn;
    } cases[] = {{0.0, 0.0, 1.0, false}, {0.5, 0.0, 0.5, false}, {2.0, 0.0, 1.0, true}, {0.5, 20.0, 1.0, true}};
    AxisParams par;
    par.jerk = 10.0;
    for (const XCHAR* cls : kBrakes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(cls) << " D " << c.d << " J " << c.j);
            const bool bMcp = IsMcp(cls);
            MoveRig rig({cls}, par);
            Coast(rig, 1.0);
            rig.Set(0, u"Deceleration", c.d);
            rig.Set(0, u"Jerk", c.j);
            rig.Exec(0, true);
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Err(), c.bWarn ? XR_PARAM_CHANGED : XR_OK);
            EXPECT_EQ(rig.ErrorId(0), 0);
            EXPECT_EQ(bMcp ? rig.Get(0, u"Deceleration") : rig.Stat(0, u"pd"), c.bWarn ? 1.0 : c.d);
            if (!bMcp) {
                EXPECT_EQ(rig.Get(0, u"Deceleration"), c.d);
                EXPECT_EQ(rig.Stat(0, u"pj"), c.j);
            }
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Err(), XR_OK);
            AxisRecorder rec(rig);
            double aMin = 0.0;
            for (int n = 0; !rig.Done(0); ++n) {
                ASSERT_LT(n, 100000) << "not done: velocity " << rig.Vel();
                ASSERT_EQ(rig.Tick(), XR_OK);
                rec.Record();
                aMin = std::fmin(aMin, rig.Acc());
            }
            EXPECT_NEAR(aMin, -c.dUsed, 1e-12);
            EXPECT_EQ(rec.Violation({1.0, 1.0, 1.0, 10.0}), "");
        }
    }
}

// The deceleration changed while braking, then a re-plan (new override factors): the MC_ form
// keeps what it latched at the edge, the MCP_ form brakes with the parameter as it is now.
TEST(HaltStop, LatchedAgainstLiveDeceleration)
{
    for (const XCHAR* cls : kBrakes) {
        SCOPED_TRACE(libtest::N(cls));
        MoveRig rig({cls});
        Coast(rig, 1.0);
        rig.Set(0, u"Deceleration", 0.5);
        rig.Exec(0, true);
        for (int k = 0; k < 20; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Acc(), -0.5);
        rig.Set(0, u"Deceleration", 0.25);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() & ~MCB_OVERRIDE);
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Acc(), IsMcp(cls) ? -0.25 : -0.5);
    }
}

// New override factors (bufState 0x10000) while the profile runs (phases 1 to 3) re-plan the
// rest from the commanded state with the new factors, without a step of the commanded position;
// in phases 4 to 6 (the profile ended in the look-ahead) they change nothing.
TEST(HaltStop, OverrideReplansInTheJerkPhasesOnly)
{
    AxisParams par;
    par.jerk = 4.0;
    // The trajectory of a halt from v = 1 with the override bit set in tick `at` (after aMul
    // 0.5), or never (at < 0).
    auto run = [&](const XCHAR* cls, int at, std::vector<AxisSample>* pOut, XLONG* pAct) {
        MoveRig rig({cls}, par);
        Coast(rig, 1.0);
        rig.Exec(0, true);
        AxisRecorder rec(rig);
        for (int k = 0; k < 400; ++k) {
            if (k == at) {
                *pAct = static_cast<XLONG>(rig.Stat(0, u"iAct"));
                rig.Axis()->SetSt(Ax::ST_AMUL, 0.5);
                rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
            }
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() & ~MCB_OVERRIDE);
            rec.Record();
        }
        EXPECT_TRUE(rig.Done(0));
        EXPECT_EQ(rec.Violation({1.0, 1.0, 1.0, 4.0}), "");
        *pOut = rec.Samples();
    };
    for (const XCHAR* cls : kBrakes) {
        SCOPED_TRACE(libtest::N(cls));
        std::vector<AxisSample> plain, early, late;
        XLONG act = 0;
        run(cls, -1, &plain, &act);
        // From v = 1, D 1, J 4: 0.25 + 0.75 + 0.25 s, 125 ticks: the halt is in phase 2 at tick 60.
        run(cls, 60, &early, &act);
        EXPECT_EQ(act, 2);
        double aMin = 0.0;
        for (size_t k = 80; k < early.size(); ++k)
            aMin = std::fmin(aMin, early[k].acc);
        EXPECT_NEAR(aMin, -0.5, 1e-12);
        EXPECT_GT(early.back().pos, plain.back().pos);
        // The profile has ended in the look-ahead two ticks before Done: the bit then changes nothing.
        size_t done = 0;
        while (done < plain.size() && plain[done].vel != 0.0)
            ++done;
        ASSERT_LT(done, plain.size()) << "the plain stop never ended";
        run(cls, static_cast<int>(done) - 1, &late, &act);
        EXPECT_GE(act, kMcStopEnded);
        ASSERT_EQ(late.size(), plain.size());
        for (size_t k = 0; k < plain.size(); ++k) {
            EXPECT_EQ(late[k].pos, plain[k].pos) << k;
            EXPECT_EQ(late[k].vel, plain[k].vel) << k;
        }
    }
}

// A superimposed motion running at the start: its offset goes into the base, its velocity and
// acceleration are braked with the primary ones, the superimposed rows and slot are cleared.
TEST(HaltStop, FoldsASuperimposedMotionIn)
{
    for (const XCHAR* cls : {u"MC_Halt", u"MCP_Stop"}) {
        SCOPED_TRACE(libtest::N(cls));
        MoveRig rig({cls});
        Coast(rig, 0.4);
        OM_Axis* ax = rig.Axis();
        char other = 0;
        ax->SetStRef(Ax::ST_ACT_MOVE2, &other);
        ax->SetStL(Ax::ST_BUF, ax->Buf() | MCB_SUPERIMPOSED | MCB_PHASING);
        for (int k = 0; k < 3; ++k) {
            ax->SetSt(static_cast<XSHORT>(Ax::ST_S2 + 4 * k), 0.25 + 0.003 * k);
            ax->SetSt(static_cast<XSHORT>(Ax::ST_V2 + 4 * k), 0.3);
        }
        const double before = ax->TotalPos();
        rig.Exec(0, true);
        ASSERT_EQ(rig.Block(0)->Main(), XR_OK);
        EXPECT_EQ(ax->TotalPos(), before);
        EXPECT_EQ(ax->St(Ax::ST_V), 0.4 + 0.3);
        EXPECT_EQ(ax->Buf() & (MCB_SUPERIMPOSED | MCB_PHASING), 0);
        EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE2), nullptr);
        for (XSHORT i = Ax::ST_S2; i <= Ax::ST_M2_T2; ++i)
            EXPECT_EQ(ax->St(i), 0.0) << i;
        AxisRecorder rec(rig);
        ASSERT_TRUE(RunUntilDone(rig, 0, &rec));
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_NEAR(ax->TotalPos() - before, 0.7 * 0.7 / 2.0, 1e-9);
    }
}

// While a stop holds the axis in Stopping, a halt and a move refuse to start (-703) and
// nothing moves; once the stop has handed the axis back, both are accepted.
TEST(HaltStop, StoppingRefusesHaltsAndMoves)
{
    for (bool bReverse : {false, true}) {
        SCOPED_TRACE(bReverse ? "reversed" : "in order");
        MoveRig rig({u"MCP_Stop", u"MC_Halt", u"MC_MoveAbsolute"}, AxisParams(), bReverse);
        rig.Command(2, 2.0, 1.0, 1.0, 1);
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), "D:0");
        rig.Exec(1, true);
        rig.Exec(2, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(1), "E:-703");
        EXPECT_EQ(rig.Token(2), "E:-703");
        EXPECT_EQ(rig.State(), MC_STOPPING);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), rig.Block(0));
        for (size_t i : {0, 1, 2})
            rig.Exec(i, false);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.State(), MC_STANDSTILL);
        rig.Exec(2, true);
        ASSERT_TRUE(RunUntilDone(rig, 2));
        EXPECT_NEAR(rig.Axis()->TotalPos(), 2.0, 1e-6);
        rig.Exec(1, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(1), "D:0");
    }
}

}  // namespace

namespace {

// A profile whose constant phase ends just after a tick (within a hundredth of the period): the
// sample of that tick is taken in the last phase, before its start. Braking with the axis's own
// deceleration, its acceleration stays within it, so the axis does not stop with an error. (The
// profile's end, sampled up to T/100 early, steps the acceleration by up to J T (1 + 1/100).)
TEST(HaltStop, PhaseEndJustAfterATick)
{
    AxisParams par;
    par.jerk = 4.0;
    for (const XCHAR* cls : kBrakes) {
        SCOPED_TRACE(libtest::N(cls));
        MoveRig rig({cls}, par);
        Coast(rig, 0.77005);  // D 1, J 4: phases 0.25, 0.52005, 0.25 s
        rig.Exec(0, true);
        AxisRecorder rec(rig);
        ASSERT_TRUE(RunUntilDone(rig, 0, &rec, 300));
        EXPECT_EQ(rec.Violation({1.0, 1.0, 1.0, 4.0 * 1.01}), "");
        double aMin = 0.0;
        for (const AxisSample& s : rec.Samples())
            aMin = std::fmin(aMin, s.acc);
        EXPECT_GE(aMin, -1.0);
    }
}

}  // namespace

namespace {

// A halt or stop whose Jerk is below the axis's MaxJerk, taken while MC_MoveVelocity (with
// MaxJerk) still speeds up toward V on its last jerk ramp: ramping the acceleration out with
// the requested jerk would take the speed past MaxVelocityAppl (the first case: 0.8498 with
// acceleration -1.27, then -711). The brake raises its jerk, up to MaxJerk, to the one that
// brings the acceleration to 0 at V: no axis error, every row within V, A, D and MaxJerk and
// keeping the row rule (McRowRule), at rest in the end.
TEST(HaltStop, LowJerkNearVKeepsTheVelocityLimit)
{
    const struct {
        double T, V, A, D, maxJerk, jerk;  // jerk: the brake's requested Jerk
        XLONG dir;                         // of the move: 1 positive, 3 negative
        double vStart;                     // the brake starts once |v| passes this
    } cases[] = {
        {0.01, 0.859372, 3.7554, 1.57077, 45.1466, 17.4, 3, 0.80},
        {0.01, 0.859372, 3.7554, 1.57077, 45.1466, 17.4, 1, 0.80},
        {0.001, 1.2, 2.0, 5.0, 20.0, 5.0, 1, 1.12},
        {0.001, 1.2, 2.0, 5.0, 20.0, 5.0, 3, 1.15},
        {0.01, 0.5, 1.0, 3.0, 10.0, 2.0, 3, 0.46},
        {0.001, 0.5, 3.0, 1.0, 40.0, 1.0, 1, 0.49},
    };
    for (const auto& c : cases) {
        for (const XCHAR* cls : kBrakes) {
            SCOPED_TRACE(testing::Message() << libtest::N(cls) << " T " << c.T << " V " << c.V << " A " << c.A
                                            << " D " << c.D << " MaxJerk " << c.maxJerk << " Jerk " << c.jerk
                                            << " dir " << c.dir);
            AxisParams par;
            par.vSys = par.vAppl = c.V;
            par.aSys = par.aAppl = c.A;
            par.dSys = par.dAppl = c.D;
            par.jerk = c.maxJerk;
            MoveRig rig({u"MC_MoveVelocity", cls}, par, false, 0.0, c.T);
            rig.Set(0, u"Velocity", c.V);
            rig.Set(0, u"Acceleration", c.A);
            rig.Set(0, u"Deceleration", c.D);
            rig.Set(0, u"Jerk", c.maxJerk);
            rig.Set(0, u"Direction", static_cast<double>(c.dir));
            rig.Set(0, u"BufferMode", 1.0);
            rig.Exec(0, true);
            AxisRecorder rec(rig);
            for (int k = 0; k < 20000 && std::fabs(rig.Vel()) <= c.vStart; ++k) {
                ASSERT_EQ(rig.Tick(), XR_OK);
                rec.Record();
            }
            // Still speeding up, with an acceleration the requested jerk cannot ramp out within V.
            const double a = std::fabs(rig.Acc());
            ASSERT_GT(std::fabs(rig.Vel()) + a * a / (2.0 * c.jerk), c.V * 1.001);
            rig.Set(1, u"Deceleration", c.D);
            rig.Set(1, u"Jerk", c.jerk);
            rig.Exec(1, true);
            ASSERT_TRUE(RunUntilDone(rig, 1, &rec, 20000));
            EXPECT_EQ(rec.Violation({c.V, c.A, c.D, c.maxJerk * 1.01}), "");
            const McRowRule rule = rig.Axis()->RowRule(c.T);
            const std::vector<AxisSample>& s = rec.Samples();
            for (size_t i = 1; i < s.size(); ++i) {
                const McRow p{s[i - 1].pos, s[i - 1].vel, s[i - 1].acc}, q{s[i].pos, s[i].vel, s[i].acc};
                ASSERT_EQ(rule.Check(p, q), XR_OK) << "tick " << i << ": " << p.s << " " << p.v << " " << p.a
                                                   << " -> " << q.s << " " << q.v << " " << q.a;
            }
            EXPECT_EQ(rig.Vel(), 0.0);
            EXPECT_EQ(rig.Acc(), 0.0);
        }
    }
}

}  // namespace
