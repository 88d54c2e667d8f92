// The superimposed move blocks on an axis: timelines in both block orders and both forms (the
// main command of a free axis, a second trajectory on top of a velocity move, a second command
// that takes it over, an aborting main command that ends it), the commanded position as the sum
// of both plans, and the refused commands.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "MoveRig.h"

using namespace motiontest;

namespace {

const TraceLimits kAxisLimits{1.0, 1.0, 1.0, 0.0};
constexpr double kNoCheck = std::numeric_limits<double>::quiet_NaN();

// A block of a scenario: a superimposed move by distance (0.4 s^-1 velocity, acceleration 1), a
// velocity move at 0.5 (aborting), or an aborting absolute move to target.
enum class Kind { SUPER, VELOCITY, ABSOLUTE };
struct Blk {
    Kind kind;
    double x;
};

struct Scenario {
    const char* name;
    std::vector<Blk> blocks;
    std::vector<TimelineRow> rows;
    double offset;  // the commanded position minus that of the same run without the superimposed blocks
    XLONG finalState;
};

const Scenario kScenarios[] = {
    {"on a free axis the command is the main move: Done, StandStill, the distance in s0",
     {{Kind::SUPER, 0.5}},
     {{1, "1", "BA:0"}, {-300, "1", "BA:0"}, {2, "1", "D:0"}, {1, "0", "D:0"}, {1, "0", ".:0"}},
     0.5,
     MC_STANDSTILL},
    {"on a velocity move: the second trajectory, the velocity move undisturbed",
     {{Kind::VELOCITY, 0.5}, {Kind::SUPER, 0.5}},
     {{-60, "10", "BA ."},
      {5, "10", "BAD ."},
      {1, "11", "BAD BA"},
      {-300, "11", "BAD BA"},
      {2, "11", "BAD D"},
      {1, "10", "BAD D"},
      {1, "10", "BAD ."}},
     0.5,
     MC_CONTINUOUS},
    {"a second superimposed command takes over the second trajectory",
     {{Kind::VELOCITY, 0.5}, {Kind::SUPER, 0.5}, {Kind::SUPER, -0.3}},
     {{-60, "100", "BA . ."},
      {5, "100", "BAD . ."},
      {20, "110", "BAD BA ."},
      {-1, "111", "BAD BA BA"},
      {-1, "111", "BAD C:-722 BA"},
      {-300, "111", "BAD C:-722 BA"},
      {2, "111", "BAD C:-722 D"}},
     kNoCheck,
     MC_CONTINUOUS},
    {"an aborting main command ends the superimposed one and keeps its offset",
     {{Kind::VELOCITY, 0.5}, {Kind::SUPER, 0.5}, {Kind::ABSOLUTE, 3.0}},
     {{-60, "100", "BA . ."},
      {5, "100", "BAD . ."},
      {20, "110", "BAD BA ."},
      {-1, "111", "BAD BA BA"},
      {-1, "111", "C:-722 BA BA"},
      {-1, "111", "C:-722 C:-722 BA"},
      {-600, "111", "C:-722 C:-722 BA"},
      {2, "111", "C:-722 C:-722 D"}},
     kNoCheck,
     MC_STANDSTILL},
};

const XCHAR* const kForms[] = {u"MC_MoveSuperimposed", u"MCP_MoveSuperimposed"};

void Arm(MoveRig& rig, size_t i, const Blk& b)
{
    switch (b.kind) {
    case Kind::SUPER:
        rig.Set(i, u"Distance", b.x);
        rig.Set(i, u"VelocityDiff", 0.4);
        rig.Set(i, u"Acceleration", 1.0);
        rig.Set(i, u"Deceleration", 1.0);
        break;
    case Kind::VELOCITY:
        rig.Set(i, u"Velocity", b.x);
        rig.Set(i, u"Acceleration", 1.0);
        rig.Set(i, u"Deceleration", 1.0);
        rig.Set(i, u"Direction", 1.0);
        rig.Set(i, u"BufferMode", 1.0);
        break;
    case Kind::ABSOLUTE: rig.Command(i, b.x, 1.0, 1.0, 1); break;
    }
}

const XCHAR* ClassOf(Kind k, const XCHAR* form)
{
    return k == Kind::SUPER ? form : k == Kind::VELOCITY ? u"MC_MoveVelocity" : u"MC_MoveAbsolute";
}

class SuperimposedTimeline : public testing::TestWithParam<Scenario> {};

TEST_P(SuperimposedTimeline, HoldsInBothOrdersAndForms)
{
    const Scenario& sc = GetParam();
    ForEachFormAndOrder(kForms, kBothOrders, [&](const XCHAR* form, const BlockOrder& o) {
        std::vector<const XCHAR*> classes;
        for (const Blk& b : sc.blocks)
            classes.push_back(ClassOf(b.kind, form));
        MoveRig rig(classes, AxisParams(), o.bReverse);
        // The same run without the superimposed commands (their Execute never set).
        MoveRig base(classes, AxisParams(), o.bReverse);
        for (size_t i = 0; i < sc.blocks.size(); ++i) {
            Arm(rig, i, sc.blocks[i]);
            Arm(base, i, sc.blocks[i]);
        }
        AxisRecorder rec(rig);
        RunTimeline(rig, sc.rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_EQ(rig.State(), sc.finalState);
        EXPECT_EQ(rig.Axis()->Buf() & (MCB_NEW_MOVE_ALL | MCB_SUPERIMPOSED), 0);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE2), nullptr);
        if (!std::isnan(sc.offset)) {
            // Replay the Execute of the other blocks, tick for tick, on the base rig.
            size_t n = rec.Samples().size();
            for (size_t i = 0; i < sc.blocks.size(); ++i)
                if (sc.blocks[i].kind != Kind::SUPER)
                    base.Exec(i, true);
            for (size_t k = 0; k < n; ++k)
                EXPECT_EQ(base.Tick(), XR_OK);
            EXPECT_NEAR(rig.Axis()->TotalPos() - base.Axis()->TotalPos(), sc.offset, 1e-9);
        }
    });
}
INSTANTIATE_TEST_SUITE_P(Superimposed, SuperimposedTimeline, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

// Refused commands: a target outside the position range or an acceleration override of 0
// (-700, at the edge); a phasing command on the second trajectory (-703, on taking it); the
// running velocity move goes on.
TEST(SuperimposedMove, RefusedCommands)
{
    const struct {
        const char* what;
        double distance;
        double aMul;
        bool bPhasing;
        XLONG code;
    } cases[] = {
        {"beyond MaxPosSystem", 150.0, 1.0, false, XR_MC_INVALID_PARAM},
        {"beyond MinPosSystem", -150.0, 1.0, false, XR_MC_INVALID_PARAM},
        {"acceleration override 0", 0.5, 0.0, false, XR_MC_INVALID_PARAM},
        {"a phasing command uses the second trajectory", 0.5, 1.0, true, XR_MC_AXIS_STATE},
    };
    for (const XCHAR* form : kForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << ": " << c.what);
            MoveRig rig({u"MC_MoveVelocity", form});
            Arm(rig, 0, {Kind::VELOCITY, 0.5});
            Arm(rig, 1, {Kind::SUPER, c.distance});
            rig.Exec(0, true);
            for (int k = 0; k < 80; ++k)
                EXPECT_EQ(rig.Tick(), XR_OK);
            rig.Axis()->SetSt(Ax::ST_AMUL, c.aMul);
            if (c.bPhasing)
                rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_PHASING);
            rig.Exec(1, true);
            EXPECT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(1), "E:" + std::to_string(c.code));
            EXPECT_EQ(rig.Token(0), "BAD:0");
            EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE2), nullptr);
            EXPECT_NEAR(rig.Vel(), 0.5, 1e-12);
        }
    }
}

}  // namespace

namespace {

// The superimposed halt brakes the superimposed motion on top of a velocity move to rest and
// hands the second trajectory back; the superimposed move shows CommandAborted; the velocity
// move's trajectory (the main rows) is bit for bit that of a run without the halt, and the axis
// state stays ContinuousMotion throughout.
TEST(HaltSuperimposed, BrakesOnlyTheSecondTrajectory)
{
    ForEachFormAndOrder({u"MC_HaltSuperimposed", u"MCP_HaltSuperimposed"}, kBothOrders,
                        [&](const XCHAR* form, const BlockOrder& o) {
        const std::vector<const XCHAR*> classes = {u"MC_MoveVelocity", u"MC_MoveSuperimposed", form};
        MoveRig rig(classes, AxisParams(), o.bReverse);
        MoveRig base(classes, AxisParams(), o.bReverse);
        for (MoveRig* r : {&rig, &base}) {
            Arm(*r, 0, {Kind::VELOCITY, 0.5});
            Arm(*r, 1, {Kind::SUPER, 2.0});
            r->Set(2, u"Deceleration", 0.5);
        }
        const TimelineRow rows[] = {
            {-60, "100", "BA . ."},
            {5, "100", "BAD . ."},
            {80, "110", "BAD BA ."},
            {-1, "111", "BAD BA BA"},
            {-1, "111", "BAD C:-722 BA"},
            {-200, "111", "BAD C:-722 BA"},
            {1, "111", "BAD C:-722 D"},
            {1, "001", "BAD C:-722 D"},
            {2, "001", "BAD .:-722 D"},
            {1, "000", "BAD .:-722 .:0"},
        };
        AxisRecorder rec(rig);
        RunTimeline(rig, rows, &rec);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE2), nullptr);
        EXPECT_EQ(rig.Axis()->Buf() & (MCB_SUPERIMPOSED | MCB_NEW_MOVE_ALL), 0);
        EXPECT_EQ(rig.Axis()->St(Ax::ST_V2), 0.0);
        EXPECT_NEAR(rig.Vel(), 0.5, 1e-12);
        for (const AxisSample& s : rec.Samples())
            EXPECT_EQ(s.state, MC_CONTINUOUS);

        // Lockstep with a run without the halt: the main rows never differ.
        MoveRig a(classes, AxisParams(), o.bReverse), b(classes, AxisParams(), o.bReverse);
        for (MoveRig* r : {&a, &b}) {
            Arm(*r, 0, {Kind::VELOCITY, 0.5});
            Arm(*r, 1, {Kind::SUPER, 2.0});
            r->Exec(0, true);
        }
        for (int k = 0; k < 500; ++k) {
            for (MoveRig* r : {&a, &b})
                r->Exec(1, k >= 70);
            a.Exec(2, k >= 150);
            ASSERT_EQ(a.Tick(), XR_OK);
            ASSERT_EQ(b.Tick(), XR_OK);
            for (XSHORT st = Ax::ST_S; st <= Ax::ST_M_T2; ++st)
                ASSERT_EQ(a.Axis()->St(st), b.Axis()->St(st)) << "tick " << k << " static " << st;
        }
        EXPECT_TRUE(a.Done(2));
    });
}

}  // namespace

namespace {

// New override factors while a superimposed move runs on top of a velocity move re-plan both from
// their commanded states (the second trajectory's speed falls to VelocityDiff x vMul): the trajectory stays within the limits and continuous, the
// superimposed move ends Done with its second trajectory handed back, in both block orders.
TEST(SuperimposedMove, OverrideReplansTheSecondTrajectory)
{
    ForEachFormAndOrder(kForms, kBothOrders, [&](const XCHAR* form, const BlockOrder& o) {
        MoveRig rig({u"MC_MoveVelocity", form, u"MCP_SetOverride"}, AxisParams(), o.bReverse);
        Arm(rig, 0, {Kind::VELOCITY, 0.5});
        Arm(rig, 1, {Kind::SUPER, 1.0});
        AxisRecorder rec(rig);
        auto run = [&](int n) {
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(rig.Tick(), XR_OK);
                rec.Record();
            }
        };
        rig.Exec(0, true);
        run(60);
        rig.Exec(1, true);
        run(100);
        ASSERT_EQ(rig.Token(1), "BA:0");
        rig.Set(2, u"VelFactor", 0.5);
        rig.Set(2, u"AccFactor", 0.5);
        rig.Exec(2, true);
        run(2);
        EXPECT_EQ(rig.Token(1), "BA:0");
        run(60);  // 0.4 down to 0.4 x 0.5 at 1 x 0.5: 0.4 s
        EXPECT_LE(std::fabs(rig.Axis()->St(Ax::ST_V2)), 0.2 + 1e-9);
        EXPECT_EQ(rig.Token(1), "BA:0");
        run(600);
        EXPECT_EQ(rig.Token(1), "D:0");
        EXPECT_EQ(rig.Token(0), "BAD:0");
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE2), nullptr);
        EXPECT_NEAR(rig.Vel(), 0.25, 1e-12);
        EXPECT_EQ(rec.Violation(kAxisLimits), "");
    });
}

}  // namespace
