// The torque-control blocks on an axis: timelines of their outputs in both block orders and
// both forms (taking a free axis, keeping it after Execute falls, aborted by another command,
// queued behind a positioning move and handing the axis on to a command queued behind), refused
// commands, the end velocity given to the command ahead by buffer mode, the loss of the axis,
// a ratio set to 0 during the command, and the trajectory's invariants throughout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MoveRig.h"
#include "single/McTorque.h"

using namespace motiontest;

namespace {

const TraceLimits kAxisLimits{1.0, 1.0, 1.0, 0.0};

// A torque command: Torque, Velocity, Direction, BufferMode (TorqueRamp 100, kma 1,
// acceleration and deceleration 1).
struct TrqCmd {
    double m, v;
    XLONG dir, mode;
};
struct Blk {
    bool bMove;
    TrqCmd cmd;
    double target;
};
constexpr Blk Trq(double m, double v, XLONG dir, XLONG mode) { return Blk{false, {m, v, dir, mode}, 0.0}; }
constexpr Blk Move(double target) { return Blk{true, {}, target}; }

struct Scenario {
    const char* name;
    std::vector<Blk> blocks;
    std::vector<TimelineRow> rows;  // D stands for InTorque
    double finalVel;
};

const Scenario kScenarios[] = {
    {"a free axis is taken at the edge; InTorque once the ramp has run out, control kept when Execute falls",
     {Trq(2.0, 0.5, 1, 1)},
     {{1, "1", "BA:0"}, {-5, "1", "BA:0"}, {60, "1", "BAD:0"}, {20, "0", "BAD:0"}},
     0.5},
    {"negative direction, queued on a free axis",
     {Trq(2.0, 0.5, 3, 2)},
     {{1, "1", "BA:0"}, {-5, "1", "BA:0"}, {60, "1", "BAD:0"}},
     -0.5},
    {"an aborting command takes the axis and reverses it; the first shows CommandAborted",
     {Trq(2.0, 0.5, 1, 1), Trq(2.0, 0.5, 3, 1)},
     {{-10, "10", "BA ."},
      {60, "10", "BAD ."},
      {-1, "11", "BAD BA"},
      {-1, "11", "C:-722 BA"},
      {-5, "11", "C:-722 BA"},
      {150, "11", "C:-722 BAD"},
      {1, "01", "C:-722 BAD"},
      {1, "01", ".:-722 BAD"}},
     -0.5},
    {"a buffered command waits (-724) behind a positioning move and takes the axis once it is done",
     {Move(1.0), Trq(2.0, 0.5, 1, 2)},
     {{1, "10", "BA ."},
      {-10, "11", "BA B:-724"},
      {-500, "11", "BA B:-724"},
      {-1, "11", "D B:-724"},
      {-1, "11", "D BA:0"},
      {-5, "11", "D BA:0"},
      {60, "11", "D BAD:0"}},
     0.5},
    {"a command queued behind hands the running torque command its end at once",
     {Trq(2.0, 0.5, 1, 1), Move(5.0)},
     {{-10, "10", "BA ."},
      {60, "10", "BAD ."},
      {-1, "11", "BAD B"},
      {-1, "11", "C:-722 B"},
      {-1, "11", "C:-722 BA"},
      {-1000, "11", "C:-722 BA"},
      {5, "11", "C:-722 D"}},
     0.0},
};

const XCHAR* const kForms[] = {u"MC_TorqueControl", u"MCP_TorqueControl"};

void SetTrq(MoveRig& rig, size_t i, const TrqCmd& c)
{
    rig.Set(i, u"Torque", c.m);
    rig.Set(i, u"TorqueRamp", 100.0);
    rig.Set(i, u"kma", 1.0);
    rig.Set(i, u"Velocity", c.v);
    rig.Set(i, u"Acceleration", 1.0);
    rig.Set(i, u"Deceleration", 1.0);
    rig.Set(i, u"Direction", static_cast<double>(c.dir));
    rig.Set(i, u"BufferMode", static_cast<double>(c.mode));
}

class TorqueTimeline : public testing::TestWithParam<Scenario> {};

TEST_P(TorqueTimeline, HoldsInBothOrdersAndForms)
{
    const Scenario& sc = GetParam();
    ForEachFormAndOrder(kForms, kBothOrders, [&](const XCHAR* form, const BlockOrder& o) {
        std::vector<const XCHAR*> classes;
        for (const Blk& b : sc.blocks)
            classes.push_back(b.bMove ? u"MC_MoveAbsolute" : form);
        MoveRig rig(classes, AxisParams(), o.bReverse);
        for (size_t i = 0; i < sc.blocks.size(); ++i) {
            if (sc.blocks[i].bMove)
                rig.Command(i, sc.blocks[i].target, 1.0, 1.0, sc.blocks[i].bMove && i > 0 ? 2 : 1);
            else
                SetTrq(rig, i, sc.blocks[i].cmd);
        }
        AxisRecorder rec(rig);
        RunTimeline(rig, sc.rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_NEAR(rig.Vel(), sc.finalVel, 1e-12);
        EXPECT_EQ(rig.Axis()->Buf() & MCB_NEW_MOVE_ALL, 0);
    });
}
INSTANTIATE_TEST_SUITE_P(Torque, TorqueTimeline, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

// Commands refused at the edge: the code, Error while Execute, nothing commanded.
TEST(TorqueControl, RefusedCommands)
{
    const struct {
        const char* what;
        const XCHAR* pin;
        double value;
        XLONG code;
    } cases[] = {
        {"Torque 0", u"Torque", 0.0, XR_MC_INVALID_PARAM},
        {"TorqueRamp 0", u"TorqueRamp", 0.0, XR_MC_INVALID_PARAM},
        {"kma 0", u"kma", 0.0, XR_MC_INVALID_PARAM},
        {"Velocity 0", u"Velocity", 0.0, XR_MC_INVALID_PARAM},
        {"Velocity above MaxVelocityAppl", u"Velocity", 1.5, XR_MC_INVALID_PARAM},
        {"negative Acceleration", u"Acceleration", -1.0, XR_MC_INVALID_PARAM},
        {"Deceleration above MaxDecelerationAppl", u"Deceleration", 2.0, XR_MC_INVALID_PARAM},
        {"Direction shortest", u"Direction", 2.0, XR_MC_INVALID_PARAM},
        {"Direction current", u"Direction", 4.0, XR_MC_INVALID_PARAM},
        {"Torque above MaxTorque", u"Torque", 3.5, XR_MC_INVALID_PARAM},
    };
    for (const XCHAR* form : kForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << ": " << c.what);
            MoveRig rig({form});
            rig.SetIn(Ax::IN_MAX_TRQ, 3.0);
            SetTrq(rig, 0, {2.0, 0.5, 1, 1});
            rig.Set(0, c.pin, c.value);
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
    // The MC_ form's defaults (Direction and BufferMode 0) are refused; the MCP_ form's are 1 and 1.
    MoveRig rig({u"MC_TorqueControl", u"MCP_TorqueControl"});
    EXPECT_EQ(rig.Get(1, u"Direction"), 1.0);
    EXPECT_EQ(rig.Get(1, u"BufferMode"), 1.0);
    SetTrq(rig, 0, {2.0, 0.5, 0, 0});
    rig.Exec(0, true);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), "E:-700");
    // An axis that cannot be commanded.
    MoveRig off({u"MC_TorqueControl"});
    off.Axis()->SetStL(Ax::ST_STATE, MC_STOPPING);
    SetTrq(off, 0, {2.0, 0.5, 1, 1});
    off.Exec(0, true);
    off.Block(0)->Main();
    EXPECT_EQ(off.Token(0), "E:-703");
}

// The end velocity a queued torque command gives the command ahead, by buffer mode.
TEST(TorqueControl, BlendsTheCommandAhead)
{
    const struct {
        double vfAhead, vmAhead, sfAhead, vel;
        XLONG dir, mode;
        double vf;
    } cases[] = {
        {5.0, 5.0, 100.0, 3.0, 1, 3, 3.0}, {5.0, 5.0, 100.0, 3.0, 1, 4, 5.0}, {5.0, 5.0, 100.0, 3.0, 1, 5, 5.0},
        {5.0, 5.0, 100.0, 3.0, 1, 6, 3.0}, {5.0, 5.0, 100.0, 3.0, 1, 2, 0.0}, {5.0, 5.0, 100.0, 3.0, 3, 3, 0.0},
        {0.0, 8.0, 0.0, 3.0, 1, 3, 0.0},
    };
    AxisParams par;
    par.vSys = par.vAppl = 10.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vel << " dir " << c.dir << " mode " << c.mode);
        MoveRig rig({u"MCP_TorqueControl"}, par);
        rig.Drive(0.0, 0.0, 0.0);
        rig.Axis()->SetSt(Ax::ST_VF, c.vfAhead);
        rig.Axis()->SetSt(Ax::ST_VM, c.vmAhead);
        rig.Axis()->SetSt(Ax::ST_SF, c.sfAhead);
        SetTrq(rig, 0, {2.0, c.vel, c.dir, c.mode});
        rig.Exec(0, true);
        rig.Block(0)->Main();
        EXPECT_EQ(rig.Token(0), "B:-724");
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_NEXT_MOVE), rig.Block(0));
        EXPECT_EQ(rig.Axis()->St(Ax::ST_VF), c.vf);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_VF_N), c.dir == 1 ? c.vel : -c.vel);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_SF_N), c.dir == 1 ? 50.0 : -50.0);
    }
}

// The axis taken away under a running command (disabled, its queue emptied): the block shows the
// axis's state and never drives it again; released while waiting, a block that reaches actMove
// hands the axis on at once.
TEST(TorqueControl, LossOfTheAxis)
{
    for (const XCHAR* form : kForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form});
        SetTrq(rig, 0, {2.0, 0.5, 1, 1});
        rig.Exec(0, true);
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), "BAD:0");
        rig.Axis()->SetStRef(Ax::ST_ACT_MOVE, nullptr);
        rig.Axis()->SetStL(Ax::ST_STATE, MC_DISABLED);
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), "E:-703");
        rig.Axis()->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), "E:-703");
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
    }
    MoveRig rig({u"MC_MoveAbsolute", u"MC_TorqueControl"});
    rig.Command(0, 1.0, 1.0, 1.0, 1);
    SetTrq(rig, 1, {2.0, 0.5, 1, 2});
    rig.Exec(0, true);
    rig.Exec(1, true);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(1), "B:-724");
    rig.Exec(1, false);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(1), ".:-724");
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

// kma or TorqueRamp set to 0 while the command runs keep their last valid values; the command
// runs on unchanged.
TEST(TorqueControl, RatioSetToZeroKeepsTheLastValid)
{
    MoveRig a({u"MCP_TorqueControl"}), b({u"MCP_TorqueControl"});
    for (MoveRig* r : {&a, &b}) {
        SetTrq(*r, 0, {2.0, 0.5, 1, 1});
        r->Set(0, u"TorqueRamp", 10.0);
        r->Exec(0, true);
    }
    for (int k = 0; k < 40; ++k) {
        if (k == 5) {
            b.Set(0, u"kma", 0.0);
            b.Set(0, u"TorqueRamp", -1.0);
        }
        ASSERT_EQ(a.Tick(), XR_OK);
        ASSERT_EQ(b.Tick(), XR_OK);
        EXPECT_EQ(a.Pos(), b.Pos()) << k;
        EXPECT_EQ(a.Vel(), b.Vel()) << k;
        EXPECT_EQ(a.Axis()->St(Ax::ST_M), b.Axis()->St(Ax::ST_M)) << k;
        EXPECT_EQ(b.Token(0), a.Token(0)) << k;
    }
    EXPECT_TRUE(std::isfinite(b.Pos()));
}

}  // namespace

namespace {

// An aborting torque command folds a superimposed offset into the main trajectory (the position
// stays where it is) and frees the second trajectory; a period that differs from the axis's is
// refused with -723.
TEST(TorqueControl, FoldsInTheSuperimposedOffsetAndChecksThePeriod)
{
    for (const XCHAR* form : kForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form}, AxisParams(), false, 0.0, 0.01, true);
        OM_Axis* ax = rig.Axis();
        for (XSHORT i : {Ax::ST_S2, Ax::ST_S2_T1, Ax::ST_S2_T2})
            ax->SetSt(i, 0.5);
        ax->SetStL(Ax::ST_BUF, ax->Buf() | MCB_SUPERIMPOSED);
        ASSERT_EQ(rig.Tick(), XR_OK);
        const double p = ax->TotalPos();
        EXPECT_NEAR(p, 0.5, 1e-12);
        SetTrq(rig, 0, {2.0, 0.5, 1, 1});
        rig.Exec(0, true);
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Token(0), "BA:0");
        EXPECT_EQ(ax->Buf() & MCB_SUPERIMPOSED, 0);
        EXPECT_EQ(ax->St(Ax::ST_S2), 0.0);
        EXPECT_NEAR(ax->TotalPos(), p, 1.0 * 0.01 * 0.01);  // at most one tick of acceleration

        MoveRig other({form});
        SetTrq(other, 0, {2.0, 0.5, 1, 1});
        other.Axis()->SetSt(Ax::ST_SAMPLE, 0.0102);
        other.Exec(0, true);
        other.Block(0)->Main();
        EXPECT_EQ(other.Token(0), "E:-723");
        EXPECT_EQ(other.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
    }
}

}  // namespace

namespace {

// InTorque comes |Torque - ActualTorque at activation| / TorqueRamp after the activation: 1.5 / 10
// = 0.15 s, the 16th tick counted from the one of the edge (t0 0 there), in both block orders.
TEST(TorqueControl, InTorqueAfterTheRampTime)
{
    for (bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "blocks first" : "axis first");
        MoveRig rig({u"MCP_TorqueControl"}, AxisParams(), false, 0.0, 0.01, bFirst);
        SetTrq(rig, 0, {2.0, 0.5, 1, 1});
        rig.Set(0, u"TorqueRamp", 10.0);
        rig.SetIn(Ax::IN_ACT_TRQ, 0.5);
        rig.Exec(0, true);
        int n = 1;
        for (; n <= 40; ++n) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.SetIn(Ax::IN_ACT_TRQ, 1.0);  // measured afterwards: not the ramp's start
            if (rig.Done(0))
                break;
        }
        EXPECT_EQ(n, 16);
        EXPECT_EQ(rig.Stat(0, u"xmi"), 2.0);
    }
}

}  // namespace
