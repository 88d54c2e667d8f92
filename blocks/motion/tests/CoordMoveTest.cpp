// The coordinated move blocks on a group of axes, stepped tick by tick in both block orders:
// the life of a command (timelines of the outputs), the slots it takes, aborts and displaced
// queues, blended lines, a command emptied by a group reset, the starts a group state
// refuses, the linear and direct records, group halt and group stop.
#include <cmath>

#include "GroupBlockRig.h"

namespace {

using namespace coordtest;
using motiontest::RunTimeline;
using motiontest::TimelineRow;
using G = OM_AxesGroup;

class CoordOrder : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(BothOrders, CoordOrder, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "MovesFirst" : "GroupFirst"; });

constexpr const XCHAR* kLin = u"MCP_MoveLinearAbsolute";

void ExpectAt(const GroupBlockRig& r, const std::vector<double>& p, double tol = 1e-9)
{
    for (int i = 0; i < r.N(); ++i)
        EXPECT_NEAR(r.Pos(i), p[static_cast<size_t>(i)], tol) << "axis " << i;
}

// A line from rest: Active in the start tick, Done once the group has let it go, idle one
// tick after Execute fell; the axes end on the target.
TEST_P(CoordOrder, LinearMoveRunsToItsTarget)
{
    CoordRig r(3, {kLin}, GetParam());
    r.Fill(0, u"pos", {0.3, -0.2, 0.1});
    const TimelineRow rows[] = {
        {1, "1", "BA:0"}, {-400, "1", "BA:0"}, {3, "1", "D:0"}, {1, "0", "D:0"}, {2, "0", ".:0"}};
    RunTimeline(r, rows);
    ExpectAt(r, {0.3, -0.2, 0.1});
    EXPECT_EQ(r.Xcmd(0), 0u);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
}

// Four buffered commands at once: the active, next and after-next slots, the fourth waits
// Busy until a slot frees; each runs in turn to its target.
TEST_P(CoordOrder, BufferedCommandsQueueAndRunInTurn)
{
    CoordRig r(2, {kLin, kLin, kLin, kLin}, GetParam());
    const double targets[4][2] = {{0.2, 0.0}, {0.2, 0.2}, {0.0, 0.2}, {0.1, 0.1}};
    for (size_t i = 0; i < 4; ++i) {
        r.Set(i, u"BufferMode", 2);
        r.Set(i, u"CoordSystem", 2);
        r.Fill(i, u"pos", {targets[i][0], targets[i][1]});
    }
    for (size_t i = 0; i < 4; ++i)
        r.Exec(i, true);
    r.Tick();
    EXPECT_EQ(r.Token(0), "BA:0");
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(r.Token(i), "B:0") << i;
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT), r.Move(0));
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_NEXT), r.Move(1));
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_NN), r.Move(2));
    EXPECT_EQ(r.Group()->StW(G::ST_CMD_NEXT), 0x2123u | MCX_PENDING);
    const TimelineRow rows[] = {{-2000, "1111", "BA B B B"}, {-2000, "1111", "D BA B B"},
                                {-2000, "1111", "D D BA B"}, {-2000, "1111", "D D D BA"},
                                {3, "1111", "D D D D"},      {1, "0000", "D D D D"},
                                {1, "0000", ". . . ."}};
    RunTimeline(r, rows);
    ExpectAt(r, {0.1, 0.1});
}

// An aborting command while one runs and one is queued: both report CommandAborted (-722),
// the aborting one runs to its own target.
TEST_P(CoordOrder, AbortingCommandAbortsTheRunningAndTheQueued)
{
    CoordRig r(2, {kLin, kLin, kLin}, GetParam());
    // The abort superimposes the old motion's braking on the new command: room for both.
    AxisParams p;
    p.aAppl = p.aSys = p.dAppl = p.dSys = 4.0;
    for (int i = 0; i < 2; ++i)
        GroupBlockRig::SetParams(r.Axis(i), p);
    for (size_t i = 0; i < 3; ++i)
        r.Set(i, u"CoordSystem", 2);
    r.Fill(0, u"pos", {2.0, 0.0});
    r.Set(1, u"BufferMode", 2);
    r.Fill(1, u"pos", {2.0, 1.0});
    r.Fill(2, u"pos", {1.0, 0.0});
    const TimelineRow rows[] = {{1, "110", "BA:0 B:0 .:0"},
                                {60, "110", "BA:0 B:0 .:0"},
                                {1, "111", "BA:0 B:0 BA:0"},
                                {-2, "111", "C:-722 C:-722 BA:0"},
                                {-2000, "111", "C:-722 C:-722 BA:0"},
                                {3, "111", "C:-722 C:-722 D:0"},
                                {1, "000", "C:-722 C:-722 D:0"},
                                {1, "000", ".:-722 .:-722 .:0"}};
    RunTimeline(r, rows);
    ExpectAt(r, {1.0, 0.0});
    EXPECT_EQ(r.Group()->StW(G::ST_FLG) & (MCF_ABORT | MCF_ABORT_SI), 0u);
}

// Execute dropped while the command runs: the command completes and shows Done for one tick.
TEST_P(CoordOrder, ExecutePulsedForOneTick)
{
    CoordRig r(2, {kLin}, GetParam());
    r.Fill(0, u"pos", {0.1, 0.1});
    const TimelineRow rows[] = {{1, "1", "BA:0"}, {-400, "0", "BA:0"}, {1, "0", "D:0"}, {2, "0", ".:0"}};
    RunTimeline(r, rows);
    ExpectAt(r, {0.1, 0.1});
}

// A command handed over in the tick a member fails never starts: the group goes to ErrorStop
// at rest with the command in its active slot, and a reset whose Execute rises empties the
// queue and clears the group's code before the move block has seen ErrorStop (in the same tick
// when the group runs first, in the next one when the blocks run first). The command did not
// complete: the block shows Error -703, never Done, and the axes stay where they were.
TEST_P(CoordOrder, CommandEmptiedByAResetBeforeItsBlockSawErrorStop)
{
    for (const XCHAR* cls : {kLin, u"MCP_MoveDirectAbsolute"}) {
        SCOPED_TRACE(libtest::N(cls));
        const bool bMovesFirst = GetParam();
        CoordRig r(2, {u"MC_GroupReset", cls}, bMovesFirst);
        r.Fill(1, u"pos", {0.5, 0.5});
        r.Exec(1, true);
        if (!bMovesFirst)
            r.Tick();  // the command reaches the active slot after the group's tick
        r.Axis(1)->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
        r.Axis(1)->SetStL(Ax::ST_ERR, XR_MC_POSITION_LAG);
        if (bMovesFirst) {
            r.Tick();
            EXPECT_EQ(r.State(), MC_ERRORSTOP);
            EXPECT_EQ(r.MoveAct(), r.Move(1));
            EXPECT_EQ(r.CmdState(), MCG_IDLE);
        }
        r.Exec(0, true);
        for (int k = 0; k < 3; ++k) {
            r.Tick();
            EXPECT_EQ(r.Token(1), "E:-703") << "tick " << k;
        }
        EXPECT_EQ(r.OutNamed(0, u"Done"), 1);
        EXPECT_EQ(r.State(), MC_STANDSTILL);
        EXPECT_EQ(r.MoveAct(), nullptr);
        ExpectAt(r, {0.0, 0.0});
        r.Exec(1, false);
        r.Ticks(2);
        EXPECT_EQ(r.Token(1), ".:-703");
    }
}

// A line blended into the next one, by superposition (TransitionMode 1: it runs out in the
// superimposed slot) or by a corner (TransitionMode 3): both commands end Done, on the next
// line's target.
TEST_P(CoordOrder, BlendedLinesEndDone)
{
    for (const double tm : {1.0, 3.0}) {
        SCOPED_TRACE(tm);
        CoordRig r(2, {kLin, kLin}, GetParam());
        for (size_t i = 0; i < 2; ++i) {
            r.Set(i, u"CoordSystem", 2);
            r.Set(i, u"Velocity", 0.5);  // the corner's acceleration within the axes' limits
        }
        r.Fill(0, u"pos", {1.0, 0.0});
        r.Fill(1, u"pos", {1.0, 1.0});
        r.Set(1, u"BufferMode", 3);
        r.Set(1, u"TransitionMode", tm);
        r.Set(1, u"TransitionParameter", tm == 1.0 ? 1.0 : 0.3);
        r.Exec(0, true);
        r.Exec(1, true);
        ASSERT_TRUE(r.RunUntilDone(0));
        EXPECT_EQ(r.Token(1), "BA:0");
        ASSERT_TRUE(r.RunUntilDone(1)) << r.Token(1);
        EXPECT_EQ(r.Token(0), "D:0");
        ExpectAt(r, {1.0, 1.0});
    }
}

// A line queued with BufferMode 6 (blending next) and a corner transition behind a running
// line is accepted, and the running line ends at the queued command's velocity (slower than
// its own here), running straight on into it.
TEST_P(CoordOrder, BlendingNextEndsAtTheNextVelocity)
{
    CoordRig r(2, {kLin, kLin}, GetParam());
    const double V[2] = {0.5, 0.3};
    for (size_t i = 0; i < 2; ++i) {
        r.Set(i, u"CoordSystem", 2);
        r.Set(i, u"Velocity", V[i]);
    }
    r.Fill(0, u"pos", {1.0, 0.0});
    r.Fill(1, u"pos", {2.0, 0.0});
    r.Set(1, u"BufferMode", 6);
    r.Set(1, u"TransitionMode", 3);  // a corner, here none: the lines are one straight way
    r.Set(1, u"TransitionParameter", 0.3);
    r.Exec(0, true);
    r.Tick();
    r.Exec(1, true);
    r.Tick();
    EXPECT_EQ(r.Token(0), "BA:0");
    EXPECT_EQ(r.Token(1), "B:0");
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_NEXT), r.Move(1));
    double vAtEnd = -1.0;  // the speed when the group passes the first target
    for (int k = 0; k < 1000 && vAtEnd < 0.0; ++k) {
        r.Tick();
        if (r.Pos(0) >= 1.0)
            vAtEnd = std::hypot(r.Vel(0), r.Vel(1));
    }
    EXPECT_NEAR(vAtEnd, V[1], 1e-6);
    ASSERT_TRUE(r.RunUntilDone(1)) << r.Token(1);
    EXPECT_EQ(r.Token(0), "D:0");
    ExpectAt(r, {2.0, 0.0});
}

// Relative and absolute targets, referenced arrays shorter than the coordinates or in use as
// a ring, and the MC_ form's inputs.
TEST(CoordLinear, TargetsOfTheFourForms)
{
    struct Case {
        const XCHAR* cls;
        std::vector<double> target;  // pos or the referenced array
        bool bRing;
        std::vector<double> end;
    };
    const Case cases[] = {
        {u"MCP_MoveLinearRelative", {1.0, 0.0, 0.0}, false, {6.0, 5.0, 0.0}},
        {u"MCP_MoveLinearAbsolute", {1.0, 0.0, 0.0}, false, {1.0, 0.0, 0.0}},
        {u"MC_MoveLinearRelative", {1.0, 0.0, 0.0}, false, {6.0, 5.0, 0.0}},
        {u"MC_MoveLinearAbsolute", {1.0, 0.5}, false, {1.0, 0.5, 0.0}},
        {u"MC_MoveLinearAbsolute", {1.0, 0.5, 0.5}, true, {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(libtest::N(c.cls));
        CoordRig r(3, {c.cls});
        AxisParams p;
        for (int i = 0; i < 3; ++i) {
            r.Axis(i)->SetSt(Ax::ST_S0, i < 2 ? 5.0 : 0.0);
            GroupBlockRig::SetParams(r.Axis(i), p);
        }
        r.Ticks(3);  // the group reads its axes back at (5, 5, 0)
        RefArray arr(c.target);
        if (c.bRing)
            arr.a.lTail = 8;
        r.Set(0, u"CoordSystem", 2);
        r.Set(0, u"BufferMode", 1);
        if (std::u16string(c.cls).starts_with(u"MC_"))
            r.SetRef(0, u"Position", &arr.a);
        else
            r.Fill(0, u"pos", c.target);
        r.Exec(0, true);
        r.Tick();
        EXPECT_EQ(r.Token(0), "BA:0");
        // The record holds the target as given; the relative bit marks it as a displacement.
        const bool bRel = std::u16string(c.cls).ends_with(u"Relative");
        EXPECT_EQ(r.Xcmd(0) & MCC_RELATIVE, bRel ? MCC_RELATIVE : 0u);
        ASSERT_TRUE(r.RunUntilDone(0, 5000));
        ExpectAt(r, c.end);
    }
}

// The dynamics a start accepts, replaces by the group's or refuses.
TEST(CoordLinear, DynamicsDefaultsAndRefusals)
{
    struct Case {
        double v, a, j, groupJ;
        XLONG coord;
        XLONG err;
        double xv, xa, xj;  // after the defaults (when accepted)
    };
    // Group Velocity 1, Acceleration 1, tick 0.01 s: jerk threshold 1e-4.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 5.0, 2, 0, 1.0, 1.0, 5.0},      // all defaults
        {0.5, 0.5, 2.0, 5.0, 2, 0, 0.5, 0.5, 2.0},      // own values
        {0.0, 0.0, -5e-5, 5.0, 2, 0, 1.0, 1.0, 5.0},    // a tiny negative jerk is the group's
        {0.0, 0.0, -1.0, 5.0, 2, -700, 0, 0, 0},        // a larger one is refused
        {0.0, 0.0, 0.0, 0.0, 2, 0, 1.0, 1.0, 0.0},      // jerk 0 with a group jerk of 0
        {1.5, 0.0, 0.0, 0.0, 2, -700, 0, 0, 0},         // above the group's velocity
        {0.5, 2.0, 0.0, 0.0, 2, -700, 0, 0, 0},         // above its acceleration
        {0.5, 0.5, 6.0, 5.0, 2, -700, 0, 0, 0},         // above its jerk
        {-0.5, 0.5, 0.0, 0.0, 2, -700, 0, 0, 0},        // negative velocity
        {NAN, 0.5, 0.0, 0.0, 2, -700, 0, 0, 0},         // not a number
        {0.5, 0.5, 0.0, 0.0, 0, -700, 0, 0, 0},         // CoordSystem not connected
        {0.5, 0.5, 0.0, 0.0, 4, -700, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " " << c.a << " " << c.j << " coord " << c.coord);
        CoordRig r(2, {u"MC_MoveLinearAbsolute"});
        r.SetIn(G::IN_JERK, c.groupJ);
        RefArray target({0.1, 0.0});
        r.SetRef(0, u"Position", &target.a);
        r.Set(0, u"Velocity", c.v);
        r.Set(0, u"Acceleration", c.a);
        r.Set(0, u"Jerk", c.j);
        r.Set(0, u"CoordSystem", static_cast<double>(c.coord));
        r.Set(0, u"BufferMode", 1);
        r.Exec(0, true);
        r.Tick();
        EXPECT_EQ(r.ErrorId(0), c.err);
        if (c.err != 0) {
            EXPECT_EQ(r.Token(0), "E:" + std::to_string(c.err));
            EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT), nullptr);
            continue;
        }
        EXPECT_EQ(r.Stat(0, u"xv"), c.xv);
        EXPECT_EQ(r.Stat(0, u"xa"), c.xa);
        EXPECT_EQ(r.Stat(0, u"xj"), c.xj);
        const double* rec = r.Group()->Arr(G::ARR_PAR_ACT);
        EXPECT_EQ(rec[1], c.xv);
        EXPECT_EQ(rec[2], c.xa);
        EXPECT_EQ(rec[3], c.xj);
    }
}

// Without a group (or, for the MC_ forms, without a Position array of Doubles) Error follows
// Execute with -720 in every tick, whatever the rest.
TEST(CoordPattern, NoGroupFollowsExecute)
{
    for (const XCHAR* cls : {u"MCP_MoveLinearAbsolute", u"MC_MoveLinearAbsolute", u"MC_MoveCircularAbsolute",
                             u"MCP_MovePath", u"MC_GroupHalt", u"MCP_GroupStop"}) {
        SCOPED_TRACE(libtest::N(cls));
        CoordRig r(2, {cls});
        RefArray end({1.0, 1.0});
        if (std::u16string(cls) == u"MC_MoveCircularAbsolute")
            r.SetRef(0, u"EndPoint", &end.a);  // AuxPoint missing
        else if (std::u16string(cls) != u"MC_MoveLinearAbsolute")
            r.Disconnect(0);
        const TimelineRow rows[] = {{2, "1", "E:-720"}, {2, "0", ".:-720"}, {1, "1", "E:-720"}};
        RunTimeline(r, rows);
    }
    // A reference to an array of another element type counts as no array.
    CoordRig r(2, {u"MC_MoveLinearAbsolute"});
    RefArray longs({1.0, 2.0});
    longs.a.avi = static_cast<XWORD>(XAviOfType(XAV_LONG) | XAE_ACTIVE);
    longs.a.nElemSize = 4;
    r.SetRef(0, u"Position", &longs.a);
    r.Exec(0, true);
    r.Tick();
    EXPECT_EQ(r.Token(0), "E:-720");
}

// The starts each group state refuses, for every coordinated move block and the group's
// interrupt, continue and set-position blocks: one table.
TEST(CoordPattern, RefusalMatrix)
{
    struct Row {
        const XCHAR* cls;
        XLONG codes[6];  // group Disabled, Standby, Homing, GroupMoving, Stopping, ErrorStop (-708)
        bool bOnce = false;  // accepted: Done in the start tick (else Busy)
    };
    constexpr XLONG ok = 0, st = XR_MC_AXIS_STATE, grp = XR_MC_BASE_AXIS;
    const Row rows[] = {
        {u"MCP_MoveLinearAbsolute", {st, ok, st, ok, st, st}},
        {u"MC_MoveLinearRelative", {st, ok, st, ok, st, st}},
        {u"MCP_MoveDirectAbsolute", {st, ok, st, ok, st, grp}},
        {u"MC_MoveDirectRelative", {st, ok, st, ok, st, grp}},
        {u"MCP_MoveCircularAbsolute", {st, ok, st, ok, st, grp}},
        {u"MC_MoveCircularRelative", {st, ok, st, ok, st, grp}},
        {u"MCP_MovePath", {st, ok, st, ok, st, st}},
        {u"MC_MovePath", {st, ok, st, ok, st, st}},
        {u"MCP_GroupHalt", {st, ok, st, ok, st, st}},
        {u"MC_GroupHalt", {st, ok, st, ok, st, st}},
        {u"MCP_GroupStop", {st, ok, st, ok, ok, st}},
        {u"MC_GroupStop", {st, ok, st, ok, ok, st}},
        // The group's own blocks, which act in their start tick (Done at once).
        {u"MCP_GroupInterrupt", {st, st, ok, ok, st, st}, true},
        {u"MC_GroupInterrupt", {st, st, ok, ok, st, st}, true},
        {u"MC_GroupContinue", {st, st, ok, ok, st, st}, true},
        {u"MCP_GroupSetPosition", {ok, ok, st, ok, st, st}, true},
    };
    const XLONG states[6] = {MC_DISABLED, MC_STANDSTILL, MC_HOMING, MC_GROUP_MOVING, MC_STOPPING, MC_ERRORSTOP};
    for (const Row& row : rows) {
        for (int k = 0; k < 6; ++k) {
            SCOPED_TRACE(testing::Message() << libtest::N(row.cls) << " state " << states[k]);
            CoordRig r(2, {row.cls}, true);
            const std::u16string cls(row.cls);
            RefArray end({0.0, 0.1}), aux({0.05, 0.05});
            if (cls.find(u"Circular") != std::u16string::npos) {
                // A half circle from the origin through (0.05, 0.05) to (0, 0.1) ... given relative.
                if (cls.starts_with(u"MC_")) {
                    r.SetRef(0, u"EndPoint", &end.a);
                    r.SetRef(0, u"AuxPoint", &aux.a);
                    for (const XCHAR* p : {u"CircMode", u"PathChoice", u"CoordSystem", u"BufferMode"})
                        r.Set(0, p, 1);
                } else {
                    r.Fill(0, u"pend", {0.0, 0.1});
                    r.Fill(0, u"paux", {0.05, 0.05});
                    r.Set(0, u"Velocity", 1.0);
                    r.Set(0, u"Acceleration", 1.0);
                }
            } else if (cls.find(u"Path") != std::u16string::npos) {
                // Six control points at the origin, one segment of 1 s.
                r.SetPath(0, std::vector<std::vector<double>>(6, {0.0, 0.0}), {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1},
                          std::vector<double>(6, 1.0), {0, 1, 0, 0, 0, 0}, {0.0, 1.0});
                if (cls.starts_with(u"MC_"))
                    for (const XCHAR* p : {u"CoordSystem", u"BufferMode"})
                        r.Set(0, p, 2);
            } else if (cls.starts_with(u"MC_M")) {
                r.SetRef(0, u"Position", &end.a);
                for (const XCHAR* p : {u"CoordSystem", u"BufferMode"})
                    r.Set(0, p, 1);
            }
            r.Group()->SetStL(G::ST_STATE, states[k]);
            r.Group()->SetStL(G::ST_ERR, states[k] == MC_ERRORSTOP ? XR_MC_BASE_AXIS : 0);
            r.Exec(0, true);
            r.Move(0)->Main();
            EXPECT_EQ(r.OutNamed(0, u"ErrorID"), row.codes[k]);
            EXPECT_EQ(r.OutNamed(0, u"Error"), row.codes[k] != ok);
            EXPECT_EQ(r.OutNamed(0, row.bOnce ? u"Done" : u"Busy"), row.codes[k] == ok);
        }
    }
}

// The direct command's word and record: kind 2, ACS, aborting, transition mode 1 from the
// MCP_ defaults, the pending bit, no dynamics whatever the record held.
TEST(CoordDirect, WordAndRecordOfTheDefaults)
{
    CoordRig r(2, {u"MCP_MoveDirectAbsolute"}, true);
    double* rec = r.Group()->Arr(G::ARR_PAR_ACT);
    for (int i = 0; i < 8; ++i)
        rec[i] = 9.0;
    r.Fill(0, u"pos", {1.0, 2.0});
    r.Exec(0, true);
    r.Tick();
    EXPECT_EQ(r.Token(0), "BA:0");
    EXPECT_EQ(r.Group()->StW(G::ST_CMD_ACT), 0x1112u | MCX_PENDING);
    const double expect[] = {0.0, 0.0, 0.0, 0.0, 1.0, 2.0, 9.0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(rec[i], expect[i]) << i;
    ASSERT_TRUE(r.RunUntilDone(0, 5000));
    ExpectAt(r, {1.0, 2.0});
}

// A referenced array of two elements on a group of three: the target (x0, x1, 0); relative
// direct moves add the start.
TEST(CoordDirect, ShortArrayAndRelativeTarget)
{
    CoordRig r(3, {u"MC_MoveDirectAbsolute", u"MC_MoveDirectRelative"});
    RefArray a({0.5, -0.5}), d({0.1, 0.1, 0.1});
    r.SetRef(0, u"Position", &a.a);
    r.SetRef(1, u"Position", &d.a);
    for (size_t i = 0; i < 2; ++i)
        for (const XCHAR* p : {u"CoordSystem", u"BufferMode"})
            r.Set(i, p, 1);
    r.Exec(0, true);
    r.Tick();
    const double* rec = r.Group()->Arr(G::ARR_PAR_ACT);
    EXPECT_EQ(rec[4], 0.5);
    EXPECT_EQ(rec[5], -0.5);
    EXPECT_EQ(rec[6], 0.0);
    ASSERT_TRUE(r.RunUntilDone(0, 5000));
    r.Exec(1, true);
    ASSERT_TRUE(r.RunUntilDone(1, 5000));
    ExpectAt(r, {0.6, -0.4, 0.1});
}

// ---- Group halt and stop ----------------------------------------------------------------------

// A halt on a resting group takes the active slot with 0x2A11 and is Done once the group has
// ended the braking; the group goes back to Standby by itself.
TEST_P(CoordOrder, HaltOnAnIdleGroup)
{
    CoordRig r(2, {u"MCP_GroupHalt"}, GetParam());
    r.Exec(0, true);
    r.Tick();
    EXPECT_EQ(r.Group()->StW(G::ST_CMD_ACT), 0x2A11u);
    EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT), r.Move(0));
    const TimelineRow rows[] = {{-20, "1", "BA:0"}, {3, "1", "D:0"}, {1, "0", "D:0"}, {1, "0", ".:0"}};
    RunTimeline(r, rows);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
}

// A halt whose Execute stays 1 after Done leaves the group free: a move starts and runs while
// the halt still shows Done; a halt pulsed for one tick brakes a running line to its end and
// shows Done in that last tick only.
TEST_P(CoordOrder, HaltHeldOrPulsed)
{
    CoordRig r(2, {u"MCP_GroupHalt", kLin}, GetParam());
    r.Set(1, u"CoordSystem", 2);
    r.Fill(1, u"pos", {1.0, 0.0});
    const TimelineRow rows[] = {{1, "10", "BA ."},     {-20, "10", "BA ."},   {3, "10", "D ."},
                                {1, "11", "D BA"},     {30, "11", "D BA"},    {1, "01", "D BA"},
                                {1, "01", ". BA"},     {1, "11", "BA BA"},    {1, "01", "BA BA"},
                                {-400, "01", "BA BA"}, {1, "01", "D D"},      {1, "00", ". D"},
                                {1, "00", ". ."}};
    RunTimeline(r, rows);
    EXPECT_EQ(r.Vel(0), 0.0);
    EXPECT_LT(r.Pos(0), 1.0);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
}

// A halt while a product-coordinate line runs: behind it in the next slot (0x3A11) with the
// stop request; the queue behind the line reports -722 and never comes back; the group
// brakes to rest short of the line's target, stays GroupMoving while it brakes and then
// returns to Standby.
TEST_P(CoordOrder, HaltTakesTheQueueAndBrakesTheRunningLine)
{
    CoordRig r(2, {kLin, kLin, kLin, u"MC_GroupHalt"}, GetParam());
    for (size_t i = 0; i < 3; ++i) {
        r.Set(i, u"CoordSystem", 3);
        r.Set(i, u"BufferMode", i == 0 ? 1 : 2);
    }
    r.Fill(0, u"pos", {2.0, 0.0});
    r.Fill(1, u"pos", {2.0, 2.0});
    r.Fill(2, u"pos", {0.0, 2.0});
    r.Set(3, u"Deceleration", 0.5);
    const TimelineRow rows[] = {{60, "1110", "BA B B ."},
                                {1, "1111", "BA B B BA:0"},
                                {-2, "1111", "BA C:-722 C:-722 BA:0"}};
    RunTimeline(r, rows);
    const G* g = r.Group();
    EXPECT_EQ(g->StW(G::ST_CMD_NEXT), 0x3A11u);
    EXPECT_EQ(g->StRef(G::ST_MOVE_NEXT), r.Move(3));
    EXPECT_EQ(g->StRef(G::ST_MOVE_NN), nullptr);
    EXPECT_EQ(g->StRef(G::ST_MOVE_ACT), r.Move(0));
    EXPECT_EQ(g->StW(G::ST_CMD_NN), 0u);
    const TimelineRow rest[] = {{-400, "1111", "BA C:-722 C:-722 BA"}, {3, "1111", "D C:-722 C:-722 D"}};
    RunTimeline(r, rest);
    EXPECT_LT(r.Pos(0), 1.0);
    EXPECT_EQ(r.Pos(1), 0.0);
    EXPECT_EQ(r.Vel(0), 0.0);
}

// A halt is aborted by a later aborting move, which then runs to its target.
TEST_P(CoordOrder, HaltIsAbortedByALaterMove)
{
    CoordRig r(2, {kLin, u"MCP_GroupHalt", kLin}, GetParam());
    for (size_t i : {0u, 2u})
        r.Set(i, u"CoordSystem", 2);
    r.Fill(0, u"pos", {3.0, 0.0});
    r.Fill(2, u"pos", {2.0, 0.0});
    r.Set(1, u"Deceleration", 0.2);
    const TimelineRow rows[] = {{80, "100", "BA . ."},
                                {5, "110", "BA BA ."},
                                {1, "111", "BA BA BA"},
                                {-2, "111", "C:-722 C:-722 BA"},
                                {-3000, "111", "C:-722 C:-722 BA"},
                                {3, "111", "C:-722 C:-722 D"}};
    RunTimeline(r, rows);
    ExpectAt(r, {2.0, 0.0});
}

// Deceleration and jerk of a halt or stop: defaults, the clamp to the group's limits with the
// warning -4, the refusal of negative values.
TEST(CoordHalt, DecelerationAndJerk)
{
    struct Case {
        double d, j;
        XLONG err;
        double xd, xj;
    };
    // Group Acceleration 10, Jerk 100, tick 0.01 s (jerk threshold 1e-3).
    const Case cases[] = {{0.0, 0.0, 0, 10.0, 100.0},
                          {20.0, 0.0, -4, 10.0, 100.0},
                          {5.0, 200.0, -4, 10.0, 100.0},
                          {5.0, 50.0, 0, 5.0, 50.0},
                          {-1.0, 0.0, -700, -1.0, 100.0},
                          {5.0, -1.0, -700, 5.0, -1.0}};
    for (const XCHAR* cls : {u"MC_GroupHalt", u"MCP_GroupStop"})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(cls) << " " << c.d << " " << c.j);
            CoordRig r(2, {cls}, true);
            r.SetIn(G::IN_ACC, 10.0);
            r.SetIn(G::IN_JERK, 100.0);
            r.Set(0, u"Deceleration", c.d);
            r.Set(0, u"Jerk", c.j);
            r.Exec(0, true);
            r.Tick();
            EXPECT_EQ(r.ErrorId(0), c.err);
            EXPECT_EQ(r.Out(0, cc::OUT_ERROR), c.err <= -100);
            EXPECT_EQ(r.Stat(0, u"xd"), c.xd);
            EXPECT_EQ(r.Stat(0, u"xj"), c.xj);
            if (c.err > -100) {
                const double* rec = r.Group()->Arr(G::ARR_PAR_ACT);
                EXPECT_EQ(rec[2], c.xd);
                EXPECT_EQ(rec[3], c.xj);
                EXPECT_TRUE(r.Out(0, cc::OUT_BUSY));
            }
        }
}

// A stop holds the group in Stopping while its Execute is 1: Done after the braking, moves
// and halts refused (-703), a second stop accepted; when Execute falls the group goes to
// GroupMoving and then to Standby, and a move runs again.
TEST_P(CoordOrder, StopHoldsTheGroupWhileExecuteIsOne)
{
    CoordRig r(2, {kLin, u"MC_GroupStop", kLin, u"MCP_GroupHalt", u"MCP_GroupStop"}, GetParam());
    for (size_t i : {0u, 2u})
        r.Set(i, u"CoordSystem", 2);
    r.Fill(0, u"pos", {3.0, 0.0});
    r.Fill(2, u"pos", {0.0, 0.5});
    r.Set(1, u"Deceleration", 1.0);
    // The running line fails with -703 when the group enters Stopping.
    const TimelineRow rows[] = {{80, "10000", "BA . . . ."},
                                {1, "11000", "BA BA . . ."},
                                {-2, "11000", "E:-703 BA . . ."},
                                {-400, "11000", "E:-703 BA . . ."},
                                {3, "11000", "E:-703 D . . ."}};
    RunTimeline(r, rows);
    EXPECT_EQ(r.State(), MC_STOPPING);
    EXPECT_EQ(r.Vel(0), 0.0);
    const double stoppedAt = r.Pos(0);
    // A second stop waits behind the first, Active, as long as the first holds the group.
    const TimelineRow held[] = {{2, "11110", "E D E:-703 E:-703 ."}, {10, "11111", "E D E:-703 E:-703 BA"}};
    RunTimeline(r, held);
    EXPECT_EQ(r.State(), MC_STOPPING);
    EXPECT_EQ(r.Pos(0), stoppedAt);
    // Both stops released: Stopping to GroupMoving, then Standby.
    for (size_t i = 1; i < 5; ++i)
        r.Exec(i, false);
    r.Tick();
    EXPECT_EQ(r.State(), MC_GROUP_MOVING);
    for (int k = 0; k < 20 && r.State() != MC_STANDSTILL; ++k)
        r.Tick();
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    r.Exec(2, true);
    ASSERT_TRUE(r.RunUntilDone(2, 3000));
    ExpectAt(r, {0.0, 0.5});
}

}  // namespace
