// The group's interrupt, continue and set-position blocks in a sequence with the group and
// its axes: what they write into the group, their outputs per edge, and what the group then
// does (the measured deceleration of an interrupt, the resumed path, an unchanged machine
// position after a set position).
#include <cmath>

#include "GroupBlockRig.h"
#include "group/McGroupSetPos.h"

namespace {

using namespace grouptest;
using P = McGroupEdgePins;

char s_Owner[2];
const void* const A = &s_Owner[0];

struct Outs {
    bool done, error;
    XLONG id;
};
Outs OutsOf(const XBlock* b)
{
    return {XOutBool(b, P::OUT_DONE), XOutBool(b, P::OUT_ERROR), XOutLong(b, P::OUT_ERROR_ID)};
}
void ExpectOuts(const XBlock* b, Outs e)
{
    const Outs o = OutsOf(b);
    EXPECT_EQ(o.done, e.done);
    EXPECT_EQ(o.error, e.error);
    EXPECT_EQ(o.id, e.id);
    EXPECT_FALSE(XOutBool(b, P::OUT_BUSY));
    EXPECT_FALSE(XOutBool(b, P::OUT_ABORTED));
}

// The interrupt's factors and outputs by case: group Acceleration 10, Jerk 20; the running
// line has acceleration 2 and jerk 10.
TEST(GroupInterrupt, FactorsAndCodes)
{
    struct Case {
        const char* what;
        double decel, jerk;
        XLONG state;       // group state at the edge
        double lineAcc;    // acceleration of the running command
        Outs outs;
        double vMul, aMul, jMul;
    };
    const Case cases[] = {
        {"deceleration 1, jerk from the group", 1.0, 0.0, MC_GROUP_MOVING, 2.0, {true, false, 0}, 0.0, 0.5, 2.0},
        {"jerk 5", 1.0, 5.0, MC_GROUP_MOVING, 2.0, {true, false, 0}, 0.0, 0.5, 0.5},
        {"command without acceleration", 1.0, 0.0, MC_GROUP_MOVING, 0.0, {true, false, 0}, 0.0, 100.0, 2.0},
        {"beyond the group's limits", 1000.0, 0.0, MC_GROUP_MOVING, 2.0, {true, false, XR_PARAM_CHANGED}, 0.0,
         5.0, 2.0},
        {"negative deceleration", -1.0, 0.0, MC_GROUP_MOVING, 2.0, {false, true, XR_MC_INVALID_PARAM}, 1.0, 1.0,
         1.0},
        {"standby", 1.0, 0.0, MC_STANDSTILL, 2.0, {false, true, XR_MC_AXIS_STATE}, 1.0, 1.0, 1.0},
        {"stopping", 1.0, 0.0, MC_STOPPING, 2.0, {false, true, XR_MC_AXIS_STATE}, 1.0, 1.0, 1.0},
        {"error stop", 1.0, 0.0, MC_ERRORSTOP, 2.0, {false, true, XR_MC_AXIS_STATE}, 1.0, 1.0, 1.0},
        {"disabled", 1.0, 0.0, MC_DISABLED, 2.0, {false, true, XR_MC_AXIS_STATE}, 1.0, 1.0, 1.0},
    };
    for (const auto* cls : {u"MC_GroupInterrupt", u"MCP_GroupInterrupt"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            GroupBlockRig r(2, 0.01, {cls});
            r.SetIn(G::IN_ACC, 10.0);
            r.SetIn(G::IN_JERK, 20.0);
            r.Tick();
            G* g = r.Group();
            r.Put(0, Cmd(MCK_LINEAR, 1, MCC_MCS), {0.0, 1.0, c.lineAcc, 10.0, 5.0, 0.0}, A);
            g->SetStL(G::ST_STATE, c.state);
            XBlock* b = r.Extra();
            GroupBlockRig::SetPin(b, 2, c.decel);
            GroupBlockRig::SetPin(b, 3, c.jerk);
            GroupBlockRig::SetPin(b, P::IN_EXECUTE, 1.0);
            b->Main();  // the block alone: the group keeps the state set above
            ExpectOuts(b, c.outs);
            EXPECT_EQ(g->St(G::ST_VMUL), c.vMul);
            EXPECT_DOUBLE_EQ(g->St(G::ST_AMUL), c.aMul);
            EXPECT_DOUBLE_EQ(g->St(G::ST_JMUL), c.jMul);
            EXPECT_EQ(g->Flag(MCF_INTERRUPTED | MCF_OVERRIDE), !c.outs.error);
            // Held: nothing again; released: the outputs go back to 0.
            g->SetSt(G::ST_VMUL, 0.25);
            b->Main();
            EXPECT_EQ(g->St(G::ST_VMUL), 0.25);
            ExpectOuts(b, c.outs);
            GroupBlockRig::SetPin(b, P::IN_EXECUTE, 0.0);
            b->Main();
            ExpectOuts(b, {false, false, 0});
        }
    }
}

// Without a group every block answers Error as its command and -720.
TEST(GroupInterrupt, NoGroup)
{
    for (const auto* cls : {u"MC_GroupInterrupt", u"MCP_GroupInterrupt", u"MC_GroupContinue",
                            u"MC_GroupSetPosition", u"MCP_GroupSetPosition"}) {
        SCOPED_TRACE(std::string(cls, cls + 3));
        GroupBlockRig r(2, 0.01, {cls});
        XBlock* b = r.Extra();
        b->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&b->GetInAddr(0)->xav, nullptr);
        GroupBlockRig::SetPin(b, P::IN_EXECUTE, 1.0);
        r.Tick();
        ExpectOuts(b, {false, true, XR_MC_FAILURE});
        GroupBlockRig::SetPin(b, P::IN_EXECUTE, 0.0);
        r.Tick();
        ExpectOuts(b, {false, false, XR_MC_FAILURE});
    }
}

// A direct command does not follow the velocity factor: an interrupt is refused (-105)
// instead of reporting Done while the group moves on.
TEST(GroupInterrupt, RefusedForADirectMove)
{
    GroupBlockRig r(2, 0.01, {u"MC_GroupInterrupt"});
    r.Put(0, Cmd(MCK_DIRECT, 1, MCC_ACS), {0.0, 0.0, 0.0, 0.0, 0.5, 0.5}, A);
    r.Run(20);
    ASSERT_EQ(r.State(), MC_GROUP_MOVING);
    GroupBlockRig::SetPin(r.Extra(), P::IN_EXECUTE, 1.0);
    r.Tick();
    ExpectOuts(r.Extra(), {false, true, XR_NOT_IMPLEMENTED});
    EXPECT_EQ(r.Group()->St(G::ST_VMUL), 1.0);
}

// Interrupt of a line and of an arc at cruise speed: the path comes to rest with the
// requested deceleration (measured from the path speed tick by tick), the commands stay in
// their slots; the continue resumes the path to its end.
TEST(GroupInterrupt, PathComesToRestWithTheRequestedDecelerationAndContinues)
{
    struct Case {
        const char* what;
        uint32_t cmd;
        std::vector<double> rec;
        std::vector<double> end;
    };
    const Case cases[] = {
        {"line", Cmd(MCK_LINEAR, 1, MCC_MCS), {0.0, 1.0, 1.0, 0.0, 6.0, 0.0}, {6.0, 0.0}},
        {"arc", Cmd(MCK_CIRCLE, 1, MCC_MCS), {0.0, 0.5, 1.0, 0.0, 2.0, 0.0, 1.0, 0.0}, {2.0, 0.0}},
    };
    const double decel = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupBlockRig r(2, 0.01, {u"MCP_GroupInterrupt", u"MC_GroupContinue"});
        r.Put(0, c.cmd, c.rec, A);
        r.Run(150);
        const double v0 = std::hypot(r.Sva()[2], r.Sva()[3]);
        ASSERT_NEAR(v0, c.rec[1], 1e-9);
        XBlock* intr = r.Extra(0);
        XBlock* cont = r.Extra(1);
        GroupBlockRig::SetPin(intr, 2, decel);
        GroupBlockRig::SetPin(intr, P::IN_EXECUTE, 1.0);
        r.Tick();
        r.Check();
        ExpectOuts(intr, {true, false, 0});
        // Path speed over the ticks until it stands: the largest drop per tick is the
        // deceleration.
        double prev = std::hypot(r.Sva()[2], r.Sva()[3]), maxDrop = 0.0;
        int ticks = 0;
        for (; ticks < 1000 && prev > 0.0; ++ticks) {
            r.Tick();
            r.Check();
            const double v = std::hypot(r.Sva()[2], r.Sva()[3]);
            EXPECT_LE(v, prev + 1e-12);
            maxDrop = std::max(maxDrop, (prev - v) / r.T());
            prev = v;
        }
        EXPECT_NEAR(maxDrop, decel, 1e-6);
        EXPECT_NEAR(ticks * r.T(), v0 / decel, 0.03);
        EXPECT_EQ(r.MoveAct(), A);
        EXPECT_EQ(r.State(), MC_GROUP_MOVING);
        r.Run(20);
        const double x = r.Pos(0);
        EXPECT_EQ(r.Vel(0), 0.0);
        EXPECT_LT(x, c.end[0] - 0.1);
        // Continue: the same command goes on to its end.
        GroupBlockRig::SetPin(cont, P::IN_EXECUTE, 1.0);
        r.Tick();
        r.Check();
        ExpectOuts(cont, {true, false, 0});
        EXPECT_FALSE(r.Group()->Flag(MCF_INTERRUPTED));
        for (int k = 0; k < 2000 && r.State() != MC_STANDSTILL; ++k) {
            r.Tick();
            r.Check();
        }
        EXPECT_EQ(r.State(), MC_STANDSTILL);
        EXPECT_NEAR(r.Pos(0), c.end[0], 1e-9);
        EXPECT_NEAR(r.Pos(1), c.end[1], 1e-9);
    }
}

// Continue on a group in Standby: refused, but the interrupted bit is cleared.
TEST(GroupContinue, RefusedInStandbyClearsTheInterruptedBit)
{
    GroupBlockRig r(2, 0.01, {u"MC_GroupContinue"});
    r.Tick();
    G* g = r.Group();
    g->SetFlags(MCF_INTERRUPTED);
    g->SetSt(G::ST_VMUL, 0.0);
    GroupBlockRig::SetPin(r.Extra(), P::IN_EXECUTE, 1.0);
    r.Tick();
    ExpectOuts(r.Extra(), {false, true, XR_MC_AXIS_STATE});
    EXPECT_FALSE(g->Flag(MCF_INTERRUPTED));
    EXPECT_EQ(g->St(G::ST_VMUL), 0.0);
}

// ---- Set position ---------------------------------------------------------------------------

using SP = McGroupSetPosPins;

// Fills the MCP_ block's coordinates and parameters.
void SetCoords(XBlock* b, std::vector<double> q, bool bRelative, XLONG coord)
{
    _XABV* a = b->GetArrAddr(0);
    auto* d = reinterpret_cast<double*>(a->pData);
    std::copy(q.begin(), q.end(), d);
    a->lHead = static_cast<XLONG>(q.size()) * 8;
    a->lTail = 0;
    GroupBlockRig::SetPin(b, MCP_GroupSetPosition::IN_RELATIVE, bRelative ? 1.0 : 0.0);
    GroupBlockRig::SetPin(b, MCP_GroupSetPosition::IN_COORD, static_cast<double>(coord));
}

// Axis coordinates: s0 takes the difference, sAdd the opposite, the axes are asked to be
// read back, the commanded outputs stay.
TEST(GroupSetPosition, AxisCoordinatesKeepTheOutputs)
{
    struct Case {
        const char* what;
        std::vector<double> q;
        bool rel;
        std::vector<double> s0;
    };
    const Case cases[] = {
        {"absolute", {10.0, 10.0, 10.0}, false, {10.0, 10.0, 10.0}},
        {"relative", {1.0, 0.0, -1.0}, true, {2.0, 2.0, 2.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupBlockRig r(3, 0.01, {u"MCP_GroupSetPosition"});
        for (int i = 0; i < 3; ++i)
            r.Axis(i)->SetSt(Ax::ST_S0, i + 1.0);
        r.Run(3);
        r.ResetCheck();
        std::vector<double> out;
        for (int i = 0; i < 3; ++i)
            out.push_back(r.Pos(i));
        SetCoords(r.Extra(), c.q, c.rel, 1);
        GroupBlockRig::SetPin(r.Extra(), P::IN_EXECUTE, 1.0);
        r.Tick();
        ExpectOuts(r.Extra(), {true, false, 0});
        for (int i = 0; i < 3; ++i) {
            const OM_Axis* ax = r.Axis(i);
            EXPECT_DOUBLE_EQ(ax->St(Ax::ST_S0), c.s0[static_cast<size_t>(i)]) << i;
            EXPECT_DOUBLE_EQ(ax->St(Ax::ST_SADD), (i + 1.0) - c.s0[static_cast<size_t>(i)]) << i;
        }
        r.Run(3);
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(r.Pos(i), out[static_cast<size_t>(i)]) << i;
        // The group reads its axes back: the new positions.
        EXPECT_NEAR(r.Sva()[0], c.s0[0], 1e-12);
        // Held: nothing again.
        r.Tick();
        EXPECT_DOUBLE_EQ(r.Axis(0)->St(Ax::ST_S0), c.s0[0]);
    }
}

// Product coordinates: the frame is recomputed so that the machine pose reads as the given
// coordinates; the machine does not move; a held product position stays where it is.
TEST(GroupSetPosition, ProductCoordinatesRecomputeTheFrame)
{
    GroupBlockRig r(3, 0.01, {u"MCP_GroupSetPosition"});
    r.Line(0, 1, MCC_PCS, {0.5, 0.25, 0.0}, A);
    ASSERT_TRUE(r.RunToEnd());
    r.Run(3);
    ASSERT_EQ(r.CmdState(), MCG_HOLD_PCS);
    double* frame = r.Group()->Arr(G::ARR_FRAME);
    frame[5] = 0.3;  // a frame turned about z before
    r.Group()->Arr(G::ARR_STATE)[0] = 0.5;
    mcMcsToPcs(3, 3, 0.0, frame, r.Group()->Arr(G::ARR_STATE), r.Sva());
    r.Run(3);
    const double x = r.Pos(0), y = r.Pos(1);
    // Absolute (0, 0, 0): the frame's origin is the machine pose, its angles zero.
    SetCoords(r.Extra(), {0.0, 0.0, 0.0}, false, 3);
    GroupBlockRig::SetPin(r.Extra(), P::IN_EXECUTE, 1.0);
    r.Tick();
    r.Check();
    ExpectOuts(r.Extra(), {true, false, 0});
    EXPECT_NEAR(frame[0], x, 1e-12);
    EXPECT_NEAR(frame[1], y, 1e-12);
    EXPECT_NEAR(frame[5], 0.0, 1e-12);
    r.Run(5);
    EXPECT_NEAR(r.Pos(0), x, 1e-12);
    EXPECT_NEAR(r.Pos(1), y, 1e-12);
    // Relative (1, 2, 0) and then the current pose: the product coordinates read back.
    GroupBlockRig::SetPin(r.Extra(), P::IN_EXECUTE, 0.0);
    r.Tick();
    SetCoords(r.Extra(), {1.0, 2.0, 0.0}, true, 3);
    GroupBlockRig::SetPin(r.Extra(), P::IN_EXECUTE, 1.0);
    r.Run(5);
    double q[12];
    mcMcsToPcs(3, 3, 0.0, frame, q, r.Sva());
    EXPECT_NEAR(q[0], 1.0, 1e-12);
    EXPECT_NEAR(q[1], 2.0, 1e-12);
    EXPECT_NEAR(r.Pos(0), x, 1e-12);
    EXPECT_NEAR(r.Pos(1), y, 1e-12);
}

// Refusals: machine coordinates (-105), too few coordinates (-213), a coordinate system
// outside 1..3 (-700), a group Stopping or in ErrorStop (-703), a product-coordinate plan
// running (-703).
TEST(GroupSetPosition, Refusals)
{
    struct Case {
        const char* what;
        std::vector<double> q;
        XLONG coord, state;
        bool pcsPlan;
        XLONG code;
    };
    const Case cases[] = {
        {"machine coordinates", {0, 0, 0}, 2, MC_STANDSTILL, false, XR_NOT_IMPLEMENTED},
        {"too few coordinates", {0, 0}, 3, MC_STANDSTILL, false, XR_RANGE_CHECK},
        {"coordinate system 0", {0, 0, 0}, 0, MC_STANDSTILL, false, XR_MC_INVALID_PARAM},
        {"stopping", {0, 0, 0}, 1, MC_STOPPING, false, XR_MC_AXIS_STATE},
        {"error stop", {0, 0, 0}, 1, MC_ERRORSTOP, false, XR_MC_AXIS_STATE},
        {"product plan running", {0, 0, 0}, 3, MC_GROUP_MOVING, true, XR_MC_AXIS_STATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupBlockRig r(3, 0.01, {u"MC_GroupSetPosition"});
        XBlock* b = r.Extra();
        // The coordinates come from the group's own sAdd array (Doubles) for this test.
        _XABV* src = r.Group()->GetArrAddr(G::ARR_SADD);
        src->lHead = static_cast<XLONG>(c.q.size()) * 8;
        src->lTail = 0;
        XAVSetRef(&b->GetInAddr(MC_GroupSetPosition::IN_POSITION)->xav, src);
        GroupBlockRig::SetPin(b, MC_GroupSetPosition::IN_COORD, static_cast<double>(c.coord));
        if (c.pcsPlan)
            r.Line(0, 1, MCC_PCS, {1.0, 0.0, 0.0}, A);
        r.Run(2);
        const double f0 = r.Group()->Arr(G::ARR_FRAME)[0];
        r.Group()->SetStL(G::ST_STATE, c.state);
        GroupBlockRig::SetPin(b, P::IN_EXECUTE, 1.0);
        b->Main();
        ExpectOuts(b, {false, true, c.code});
        EXPECT_EQ(r.Group()->Arr(G::ARR_FRAME)[0], f0);
        EXPECT_EQ(r.Axis(0)->St(Ax::ST_S0), 0.0);
        GroupBlockRig::SetPin(b, P::IN_EXECUTE, 0.0);
        b->Main();
        ExpectOuts(b, {false, true, c.code});  // released at the end of this tick
        b->Main();
        ExpectOuts(b, {false, false, c.code});  // idle: the last code stays
    }
}

}  // namespace
