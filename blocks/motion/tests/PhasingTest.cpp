// The phasing blocks on a master and a slave axis, in both block orders: the edge cases of a
// shift as one scenario table (targets, defaults, refusals, the offset left in force or
// cleared, the zero shift, a stop under vMul 0), the hand-over of the second trajectory between
// phasing blocks (Aborting, Buffered) and against a superimposed move, and an override change
// that leaves the slave's primary trajectory bit for bit as it was; a client's bad limits while
// a block waits or shifts (the last valid ones stay in force, -700 shown) and at the edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CoupleRig.h"
#include "axis/McMoveSlots.h"
#include "coupling/McCamIn.h"
#include "coupling/McCombine.h"
#include "coupling/McPhasing.h"

using namespace motiontest;
using namespace mcphase;

namespace {

constexpr bool kOrders[] = {false, true};  // blocks after the axes, before them

// The first drawn seed: the environment's variable, else 1 (fresh ranges outside CI).
int FirstSeed(const char* var)
{
    const char* s = std::getenv(var);
    return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 1;
}

AxisParams Params()
{
    AxisParams p;
    p.vSys = 4.0;
    p.vAppl = 2.0;
    p.aSys = 8.0;
    p.aAppl = p.dAppl = 2.0;
    p.dSys = 4.0;
    return p;
}

void SetShift(CoupleRig& r, XBlock* b, double shift, double V, double A, double D, double J, XLONG mode)
{
    const double v[] = {shift, V, A, D, J, static_cast<double>(mode)};
    for (int i = 0; i < 6; ++i)
        r.SetIn(b, static_cast<XSHORT>(IN_SHIFT + i), v[i]);
}

struct Seen {
    int doneTick = -1;
    bool bBusyEdge = false, bActiveEdge = false;
    XLONG errEdge = 0;
};

// Runs a block from an Execute edge at tick 0 (Execute stays 1) for n ticks.
Seen RunFromEdge(CoupleRig& r, XBlock* b, int n)
{
    Seen s;
    r.SetIn(b, IN_EXEC, 1.0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(r.Tick(), XR_OK);
        if (i == 0) {
            s.bBusyEdge = r.Out(b, OUT_BUSY);
            s.bActiveEdge = r.Out(b, OUT_ACTIVE);
            s.errEdge = r.OutL(b, OUT_ERROR_ID);
        }
        if (s.doneTick < 0 && r.Out(b, OUT_DONE))
            s.doneTick = i;
    }
    return s;
}

}  // namespace

// Edge cases of one shift on a slave that no coupling drives: the slave's commanded position
// never moves, only its second trajectory and bit 0x2.
TEST(Phasing, ShiftScenarios)
{
    enum Setup { NONE, OFFSET_03, SLAVE_STOPPING, SLAVE_ERRORSTOP, VMUL_0, NO_MASTER };
    struct Case {
        const char* name;
        const XCHAR* cls;
        double shift, V, A, D, J;
        XLONG mode;
        Setup setup;
        XLONG errEdge;   // ErrorID at the edge tick
        int done;        // tick of Done: exact when > 0, 0 within the run, -1 never
        XLONG errEnd;
        bool bBusyEnd, bBit2;
        double s2End;
    } cases[] = {
        {"absolute to a negative offset", u"MCP_PhasingAbsolute", -0.5, 1, 1, 1, 0, 1, NONE, 0, 0, 0, false, true, -0.5},
        {"absolute back to 0 clears bit 0x2", u"MC_PhasingAbsolute", 0.0, 1, 1, 1, 0, 1, OFFSET_03, 0, 0, 0, false, false, 0.0},
        {"absolute to an offset within the position tolerance of 0 keeps it", u"MC_PhasingAbsolute", 1e-4, 1, 1, 1, 0, 1, OFFSET_03, 0, 0, 0, false, true, 1e-4},
        {"relative below the position tolerance still moves", u"MCP_PhasingRelative", 1e-5, 1, 1, 1, 0, 1, OFFSET_03, 0, 0, 0, false, true, 0.30001},
        {"relative on top of the offset", u"MC_PhasingRelative", 0.2, 1, 1, 1, 0, 2, OFFSET_03, 0, 0, 0, false, true, 0.5},
        {"relative, jerk-limited", u"MCP_PhasingRelative", -1.0, 1, 2, 1, 20, 1, NONE, 0, 0, 0, false, true, -1.0},
        {"relative 0: Done a tick later, -1", u"MCP_PhasingRelative", 0.0, 1, 1, 1, 0, 1, OFFSET_03, -1, 1, -1, false, true, 0.3},
        {"absolute to the offset at rest", u"MC_PhasingAbsolute", 0.3, 1, 1, 1, 0, 1, OFFSET_03, -1, 1, -1, false, true, 0.3},
        {"limits 0 take the slave's", u"MCP_PhasingAbsolute", 2.0, 0, 0, 0, 0, 1, NONE, 0, 0, 0, false, true, 2.0},
        {"negative velocity", u"MCP_PhasingAbsolute", 1.0, -1, 1, 1, 0, 1, NONE, -700, -1, -700, false, false, 0.0},
        {"velocity above the axis's", u"MC_PhasingAbsolute", 1.0, 3, 1, 1, 0, 1, NONE, -700, -1, -700, false, false, 0.0},
        {"MC_ BufferMode left at 0", u"MC_PhasingRelative", 1.0, 1, 1, 1, 0, 0, NONE, -700, -1, -700, false, false, 0.0},
        {"slave stopping", u"MCP_PhasingAbsolute", 1.0, 1, 1, 1, 0, 1, SLAVE_STOPPING, -703, -1, -703, false, false, 0.0},
        {"slave in ErrorStop", u"MC_PhasingAbsolute", 1.0, 1, 1, 1, 0, 1, SLAVE_ERRORSTOP, -712, -1, -712, false, false, 0.0},
        {"vMul 0: the offset only stops", u"MCP_PhasingAbsolute", 1.0, 1, 1, 1, 0, 1, VMUL_0, -1, -1, -1, true, true, 0.0},
        {"no master axis", u"MC_PhasingAbsolute", 1.0, 1, 1, 1, 0, 1, NO_MASTER, -720, -1, -720, false, false, 0.0},
    };
    ForEachFormAndOrder(cases, kBothSides, [&](const Case& c, const BlockOrder& o) {
        CoupleRig r({c.cls}, SlaveRigOptions(o.bBlocksFirst));
        ASSERT_TRUE(r.Ok());
        r.Start(Params(), 0.0, 5.0);
        OM_Axis* sl = r.Slave();
        XBlock* b = r.Block();
        SetShift(r, b, c.shift, c.V, c.A, c.D, c.J, c.mode);
        if (c.setup == OFFSET_03) {
            for (XSHORT i : {Ax::ST_S2, Ax::ST_S2_T1, Ax::ST_S2_T2})
                sl->SetSt(i, 0.3);
            sl->SetStL(Ax::ST_BUF, sl->Buf() | MCB_PHASING);
        } else if (c.setup == SLAVE_STOPPING) {
            sl->SetStL(Ax::ST_STATE, MC_STOPPING);
        } else if (c.setup == SLAVE_ERRORSTOP) {
            sl->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
            sl->SetStL(Ax::ST_ERR, XR_MC_ACCELERATION_LIMIT);
        } else if (c.setup == VMUL_0) {
            sl->SetSt(Ax::ST_VMUL, 0.0);
        } else if (c.setup == NO_MASTER) {
            b->GetInAddr(IN_MASTER)->nSrcBlock = XIV_NOT_CONNECTED;
        }
        const Seen s = RunFromEdge(r, b, 400);
        if (c.setup == SLAVE_STOPPING || c.setup == SLAVE_ERRORSTOP)
            sl->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        EXPECT_EQ(s.errEdge, c.errEdge);
        if (c.done > 0) {
            EXPECT_EQ(s.doneTick, c.done);
        }
        else if (c.done == 0)
            EXPECT_GT(s.doneTick, 1);
        else
            EXPECT_EQ(s.doneTick, -1);
        EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), c.errEnd);
        EXPECT_EQ(r.Out(b, OUT_ERROR), c.errEnd <= -100);
        EXPECT_EQ(r.Out(b, OUT_BUSY), c.bBusyEnd);
        EXPECT_EQ(r.Out(b, OUT_ACTIVE), c.bBusyEnd);
        EXPECT_EQ((sl->Buf() & MCB_PHASING) != 0, c.bBit2);
        EXPECT_NEAR(sl->St(Ax::ST_S2), c.s2End, 1e-9);
        EXPECT_EQ(sl->StRef(Ax::ST_ACT_MOVE2), c.bBusyEnd ? b : nullptr);
        // The slave's own command never moved.
        EXPECT_EQ(CoupleRig::PosOf(sl), 5.0);
        if (c.done >= 0 && c.setup == NONE && c.V == 0) {
            EXPECT_EQ(XInDouble(b, IN_V), 2.0);  // the MCP_ parameter holds the axis's limit
            EXPECT_EQ(XInDouble(b, IN_A), 2.0);
        }
        // With Execute low a Done shows one tick more, then the block is idle.
        r.SetIn(b, IN_EXEC, 0.0);
        r.Tick();
        r.Tick();
        if (!c.bBusyEnd) {
            EXPECT_FALSE(r.Out(b, OUT_DONE) || r.Out(b, OUT_BUSY) || r.Out(b, OUT_ERROR));
        }
    });
}

// Two phasing blocks on one slave. An Aborting one takes actMove2 from a running one in the
// tick of its edge and plans from the offset the other left; the other shows -722 in the same
// tick when it runs after the new holder, in the next when before. A Buffered one waits
// (Busy, not Active) until the slot is free and plans from the offset the first one left.
TEST(Phasing, SecondTrajectoryHandOver)
{
    for (bool bFirst : kOrders) {
        for (bool bReverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << (bFirst ? "blocks first" : "blocks after") << (bReverse ? ", reversed" : ""));
            CoupleRig r({u"MCP_PhasingAbsolute", u"MC_PhasingRelative", u"MC_PhasingAbsolute"}, SlaveRigOptions(bFirst, bReverse));
            ASSERT_TRUE(r.Ok());
            r.Start(Params(), 0.0, 0.0);
            OM_Axis* sl = r.Slave();
            XBlock *a = r.Block(0), *ab = r.Block(1), *bu = r.Block(2);
            SetShift(r, a, 1.0, 1, 1, 1, 0, MC_ABORTING);
            SetShift(r, ab, 0.5, 1, 1, 1, 0, MC_ABORTING);
            SetShift(r, bu, -1.0, 1, 1, 1, 0, MC_BUFFERED);
            r.SetIn(a, IN_EXEC, 1.0);
            for (int i = 0; i < 50; ++i)
                r.Tick();
            ASSERT_TRUE(r.Out(a, OUT_ACTIVE));
            const double s2 = sl->St(Ax::ST_S2_T2), v2 = sl->St(Ax::ST_V2_T2);
            ASSERT_GT(v2, 0.1);
            r.SetIn(ab, IN_EXEC, 1.0);
            r.Tick();
            EXPECT_EQ(sl->StRef(Ax::ST_ACT_MOVE2), ab);
            EXPECT_TRUE(r.Out(ab, OUT_ACTIVE));
            // a runs after ab in the task when the blocks run in reverse.
            EXPECT_EQ(r.Out(a, OUT_ABORTED), bReverse);
            r.Tick();
            EXPECT_TRUE(r.Out(a, OUT_ABORTED));
            EXPECT_EQ(r.OutL(a, OUT_ERROR_ID), XR_MC_ABORTED);
            EXPECT_FALSE(r.Out(a, OUT_ERROR));
            EXPECT_EQ(sl->Buf() & MCB_NEW_MOVE_3, 0);
            // ab planned from the offset and velocity that a had reached: s2 + 0.5.
            EXPECT_NEAR(XStatDouble(ab, XPin(MC_PhasingRelative::kStat, u"ps")), s2 + 0.5, 0.05);
            r.SetIn(bu, IN_EXEC, 1.0);
            int abDone = -1, buActive = -1;
            for (int i = 0; i < 600; ++i) {
                r.Tick();
                if (abDone < 0 && r.Out(ab, OUT_DONE))
                    abDone = i;
                if (buActive < 0 && r.Out(bu, OUT_ACTIVE))
                    buActive = i;
                if (buActive < 0) {
                    ASSERT_TRUE(r.Out(bu, OUT_BUSY)) << i;
                }
            }
            ASSERT_GE(abDone, 0);
            EXPECT_LE(std::abs(buActive - abDone), 1);
            EXPECT_TRUE(r.Out(bu, OUT_DONE));
            EXPECT_NEAR(sl->St(Ax::ST_S2), -1.0, 1e-9);
            EXPECT_EQ(sl->Buf() & MCB_PHASING, MCB_PHASING);
        }
    }
}

// A superimposed move holds the second trajectory: an Aborting phasing block is refused with
// -703, a Buffered one waits.
TEST(Phasing, SuperimposedMoveHoldsTheSlot)
{
    for (bool bFirst : kOrders) {
        SCOPED_TRACE(bFirst ? "blocks first" : "blocks after");
        CoupleRig r({u"MCP_PhasingAbsolute", u"MC_PhasingAbsolute"}, SlaveRigOptions(bFirst));
        ASSERT_TRUE(r.Ok());
        r.Start(Params(), 0.0, 0.0);
        OM_Axis* sl = r.Slave();
        char super = 0;
        sl->SetStRef(Ax::ST_ACT_MOVE2, &super);
        sl->SetStL(Ax::ST_BUF, sl->Buf() | MCB_SUPERIMPOSED);
        SetShift(r, r.Block(0), 1.0, 1, 1, 1, 0, MC_ABORTING);
        SetShift(r, r.Block(1), 1.0, 1, 1, 1, 0, MC_BUFFERED);
        const Seen ab = RunFromEdge(r, r.Block(0), 1);
        EXPECT_EQ(ab.errEdge, XR_MC_AXIS_STATE);
        const Seen bu = RunFromEdge(r, r.Block(1), 20);
        EXPECT_EQ(bu.doneTick, -1);
        EXPECT_TRUE(r.Out(r.Block(1), OUT_BUSY));
        EXPECT_FALSE(r.Out(r.Block(1), OUT_ACTIVE));
        EXPECT_EQ(sl->StRef(Ax::ST_ACT_MOVE2), &super);
        sl->SetStRef(Ax::ST_ACT_MOVE2, nullptr);
        sl->SetStL(Ax::ST_BUF, sl->Buf() & ~MCB_SUPERIMPOSED);
        r.Tick();
        EXPECT_TRUE(r.Out(r.Block(1), OUT_ACTIVE));
    }
}

// An override change during a shift plans the offset again and touches nothing else: the
// slave's primary trajectory, s0 and its limits are bit for bit those of a twin run without
// the change; the offset still ends at its target.
TEST(Phasing, OverrideChangeKeepsPrimaryTrajectory)
{
    for (bool bFirst : kOrders) {
        SCOPED_TRACE(bFirst ? "blocks first" : "blocks after");
        CoupleRig twin({u"MC_PhasingRelative"}, SlaveRigOptions(bFirst)), r({u"MC_PhasingRelative"}, SlaveRigOptions(bFirst));
        ASSERT_TRUE(twin.Ok() && r.Ok());
        for (CoupleRig* p : {&twin, &r}) {
            p->Start(Params(), 0.0, 3.0);
            SetShift(*p, p->Block(), 1.5, 1, 1, 1, 0, MC_ABORTING);
            p->SetIn(p->Block(), IN_EXEC, 1.0);
            // The slave coasts at 0.5 while the offset moves.
            OM_Axis* sl = p->Slave();
            for (XSHORT k = 0; k < 3; ++k) {
                sl->SetSt(static_cast<XSHORT>(Ax::ST_S + 4 * k), 0.5 * k * p->T());
                sl->SetSt(static_cast<XSHORT>(Ax::ST_V + 4 * k), 0.5);
            }
            sl->SetStL(Ax::ST_STATE, MC_CONTINUOUS);
        }
        bool bOffsetDiffered = false;
        for (int i = 0; i < 400; ++i) {
            if (i == 40 || i == 41) {
                OM_Axis* sl = r.Slave();
                sl->SetSt(Ax::ST_VMUL, 0.5);
                sl->SetStL(Ax::ST_BUF, i == 40 ? sl->Buf() | MCB_OVERRIDE : sl->Buf() & ~MCB_OVERRIDE);
            }
            twin.Tick();
            r.Tick();
            for (XSHORT st = Ax::ST_S; st <= Ax::ST_VM_N; ++st)
                ASSERT_EQ(r.Slave()->St(st), twin.Slave()->St(st)) << "state " << st << " tick " << i;
            bOffsetDiffered = bOffsetDiffered || std::fabs(r.Slave()->St(Ax::ST_S2) - twin.Slave()->St(Ax::ST_S2)) > 0.01;
        }
        EXPECT_TRUE(bOffsetDiffered);  // the offset was planned again, slower
        EXPECT_TRUE(r.Out(r.Block(), OUT_DONE));
        EXPECT_NEAR(r.Slave()->St(Ax::ST_S2), 1.5, 1e-9);
    }
}

// ---- A client's bad Doubles in the phasing blocks -------------------------------------------

namespace {

// A slave geared at ratio 1 (MC_GearIn) on a master at 0.5; no jerk limit on the axes, so that
// a Jerk of +inf is no limit below MaxJerk.
AxisParams GearParams()
{
    AxisParams p;
    p.vSys = 8.0;
    p.vAppl = 4.0;
    p.aSys = 20.0;
    p.aAppl = p.dAppl = 10.0;
    p.dSys = 20.0;
    p.swNeg = -90.0;
    p.swPos = 90.0;
    return p;
}

// MC_GearIn (block 0), an MC_PhasingAbsolute (block 1) that shifts by 0.1 first and the block of
// class cls (block 2), Buffered behind it, shifting by 1.5; both started at tick 100.
struct PhaseScene {
    CoupleRig r;
    explicit PhaseScene(const XCHAR* cls, bool bFirst) : r({u"MC_GearIn", u"MC_PhasingAbsolute", cls}, SlaveRigOptions(bFirst))
    {
        if (!r.Ok())
            return;
        r.Start(GearParams(), 10.0, 10.0);
        r.MoveMaster(0.5);
        const double gear[] = {1, 1, 10, 10, 0, 1};
        for (int i = 0; i < 6; ++i)
            r.SetIn(r.Block(0), static_cast<XSHORT>(3 + i), gear[i]);
        r.SetIn(r.Block(0), IN_EXEC, 1.0);
        SetShift(r, r.Block(1), 0.1, 1, 1, 1, 0, MC_ABORTING);
        SetShift(r, r.Block(2), 1.5, 1, 1, 1, 20, MC_BUFFERED);
    }
    XBlock* B() const { return r.Block(2); }
    void Tick(int i)
    {
        if (i == 100) {
            r.SetIn(r.Block(1), IN_EXEC, 1.0);
            r.SetIn(B(), IN_EXEC, 1.0);
        }
        // Override changes (the block plans again from the offset's state).
        if (i == 230 || i == 231 || i == 270 || i == 271) {
            OM_Axis* sl = r.Slave();
            sl->SetSt(Ax::ST_VMUL, i < 250 ? 0.5 : 1.0);
            sl->SetStL(Ax::ST_BUF, i % 2 == 0 ? sl->Buf() | MCB_OVERRIDE : sl->Buf() & ~MCB_OVERRIDE);
        }
        EXPECT_EQ(r.Tick(), XR_OK);
    }
};

}  // namespace

// Every limit a client can write into a running MCP_ phasing block, written with values that are
// no numbers, infinite or negative, while it waits for the slot (and takes it) or while it
// shifts (across two override changes, which plan again): the slave's second trajectory and
// command stay bit for bit those of a twin run without the writes (the last valid values stay in
// force), -700 shows while the value is bad with Busy and Active as in the twin, it clears once
// the value is valid again, and the shift ends at its target. A limit of 0 is no bad value: it
// stands for the slave's, as at the start.
TEST(Phasing, BadClientDoublesKeepTheLastValidValue)
{
    const double nan = std::nan(""), inf = INFINITY;
    const struct {
        const XCHAR* cls;
        XSHORT in;
        std::vector<double> bad;
    } rows[] = {
        {u"MCP_PhasingAbsolute", IN_V, {nan, inf, -inf, -1.0}},
        {u"MCP_PhasingRelative", IN_A, {nan, inf, -inf, -1.0}},
        {u"MCP_PhasingAbsolute", IN_D, {nan, inf, -inf, -1.0}},
        {u"MCP_PhasingRelative", IN_J, {nan, inf, -inf, -1.0}},
    };
    for (const auto& row : rows) {
        for (double bad : row.bad) {
            for (int tBad : {105, 200}) {  // waiting for the slot (taken near tick 165), shifting
                for (bool bFirst : kOrders) {
                    SCOPED_TRACE(testing::Message() << N(row.cls) << " input " << row.in << " = " << bad << " from tick "
                                                    << tBad << (bFirst ? ", blocks first" : ", blocks after"));
                    PhaseScene twin(row.cls, bFirst), s(row.cls, bFirst);
                    ASSERT_TRUE(twin.r.Ok() && s.r.Ok());
                    const double good = XInDouble(s.B(), row.in);
                    bool bShifted = false;
                    for (int i = 0; i < 800 && !HasFatalFailure(); ++i) {
                        if (i == tBad)
                            s.r.SetIn(s.B(), row.in, bad);
                        if (i == 300)
                            s.r.SetIn(s.B(), row.in, good);
                        twin.Tick(i);
                        s.Tick(i);
                        const OM_Axis *sl = s.r.Slave(), *tw = twin.r.Slave();
                        for (XSHORT st = Ax::ST_S2; st <= Ax::ST_M2_T2; ++st) {
                            ASSERT_TRUE(std::isfinite(sl->St(st))) << "state " << st << " tick " << i;
                            ASSERT_EQ(sl->St(st), tw->St(st)) << "state " << st << " tick " << i;
                        }
                        ASSERT_EQ(CoupleRig::PosOf(sl), CoupleRig::PosOf(tw)) << i;
                        ASSERT_EQ(CoupleRig::VelOf(sl), CoupleRig::VelOf(tw)) << i;
                        const bool bBad = i >= tBad && i < 300;
                        const XLONG errTwin = twin.r.OutL(twin.B(), OUT_ERROR_ID);
                        ASSERT_EQ(s.r.OutL(s.B(), OUT_ERROR_ID), bBad ? XR_MC_INVALID_PARAM : errTwin) << i;
                        ASSERT_EQ(s.r.Out(s.B(), OUT_ERROR), bBad) << i;
                        ASSERT_EQ(s.r.Out(s.B(), OUT_BUSY), twin.r.Out(twin.B(), OUT_BUSY)) << i;
                        ASSERT_EQ(s.r.Out(s.B(), OUT_ACTIVE), twin.r.Out(twin.B(), OUT_ACTIVE)) << i;
                        ASSERT_EQ(s.r.Out(s.B(), OUT_DONE), twin.r.Out(twin.B(), OUT_DONE)) << i;
                        if (i == tBad) {
                            ASSERT_EQ(twin.r.Out(twin.B(), OUT_ACTIVE), tBad == 200);
                        }
                        bShifted = bShifted || (bBad && s.r.Out(s.B(), OUT_ACTIVE));
                    }
                    EXPECT_TRUE(bShifted) << "the bad value stood while the block shifted";
                    EXPECT_TRUE(s.r.Out(s.B(), OUT_DONE));
                    EXPECT_EQ(s.r.OutL(s.B(), OUT_ERROR_ID), XR_OK);
                    const double ps = XStatDouble(s.B(), XPin(MCP_PhasingAbsolute::kStat, u"ps"));
                    EXPECT_NEAR(s.r.Slave()->St(Ax::ST_S2), ps, 1e-9);
                    if (std::u16string(row.cls) == u"MCP_PhasingAbsolute") {
                        EXPECT_EQ(ps, 1.5);
                    }
                }
            }
        }
    }
}

// The same values at the start, in both forms and both buffer modes (Buffered behind another
// holder of the slot): refused with -700 at the edge, the slot and the slave's second
// trajectory left alone. A Jerk of +inf on an axis without MaxJerk was taken at the edge; a
// shift of 1e300 ran the offset, and the coupled slave with it, into the slave's limits.
TEST(Phasing, BadClientDoublesRefusedAtTheStart)
{
    const double nan = std::nan(""), inf = INFINITY;
    const struct {
        XSHORT in;
        double bad;
    } rows[] = {{IN_V, nan}, {IN_V, inf}, {IN_V, -1.0}, {IN_A, nan}, {IN_A, -inf},
                {IN_D, inf}, {IN_J, nan}, {IN_J, inf}, {IN_J, -inf}, {IN_SHIFT, nan},
                // Beyond the master's whole position range (200).
                {IN_SHIFT, 1e300}, {IN_SHIFT, -200.5}};
    for (const XCHAR* cls : {u"MCP_PhasingAbsolute", u"MC_PhasingRelative"}) {
        for (XLONG mode : {MC_ABORTING, MC_BUFFERED}) {
            for (const auto& row : rows) {
                SCOPED_TRACE(testing::Message() << N(cls) << " mode " << mode << " input " << row.in << " = " << row.bad);
                CoupleRig r({cls}, SlaveRigOptions());
                ASSERT_TRUE(r.Ok());
                r.Start(GearParams(), 0.0, 0.0);
                char other = 0;
                void* const holder = mode == MC_BUFFERED ? &other : nullptr;
                r.Slave()->SetStRef(Ax::ST_ACT_MOVE2, holder);
                XBlock* b = r.Block();
                SetShift(r, b, 1.0, 1, 1, 1, 20, mode);
                r.SetIn(b, row.in, row.bad);
                const Seen s = RunFromEdge(r, b, 5);
                EXPECT_EQ(s.errEdge, XR_MC_INVALID_PARAM);
                EXPECT_FALSE(s.bBusyEdge);
                EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), XR_MC_INVALID_PARAM);
                EXPECT_EQ(r.Slave()->StRef(Ax::ST_ACT_MOVE2), holder);
                for (XSHORT st = Ax::ST_S2; st <= Ax::ST_M2_T2; ++st)
                    EXPECT_EQ(r.Slave()->St(st), 0.0) << "state " << st;
                r.Slave()->SetStRef(Ax::ST_ACT_MOVE2, nullptr);
            }
        }
    }
}

// A shift without jerk limit whose acceleration is above half the slave's (1.5, the slave's
// limits 2 with application and system limits equal) on a slave geared 1:1 (MC_GearIn) to a
// master that stands or has accelerated to 1, at 10 ms and 1 ms, in both block orders: the
// shift runs to its end without an error on the slave, every tick of the slave's commanded
// values keeps the row rule (McRowRule) and the system limits, and the slave ends the offset
// ahead of the master. Before, the plan started at row 0 while the slave's row 1 was already
// written: the first written row stepped the velocity by two ticks of the shift's acceleration
// (1.000 -> 1.030 in 10 ms with a 1.5) and the slave stopped with -712.
TEST(Phasing, ShiftWithoutJerkLimitKeepsTheSlavesRows)
{
    AxisParams par;
    par.vSys = par.vAppl = 4.0;
    par.aSys = par.aAppl = 2.0;
    par.dSys = par.dAppl = 2.0;
    par.swNeg = -90.0;
    par.swPos = 90.0;
    for (const double T : {0.01, 0.001}) {
        for (const bool bMoving : {false, true}) {
            for (const bool bFirst : kOrders) {
                SCOPED_TRACE(testing::Message() << "T " << T << (bMoving ? ", master moving" : ", master standing")
                                                << (bFirst ? ", blocks first" : ", blocks after"));
                CoupleRig::Options o = SlaveRigOptions(bFirst);
                o.T = T;
                CoupleRig r({u"MC_GearIn", u"MCP_PhasingRelative"}, o);
                ASSERT_TRUE(r.Ok());
                r.Start(par, 0.0, 0.0);
                const double gear[] = {1, 1, 2, 2, 0, 1};
                for (int i = 0; i < 6; ++i)
                    r.SetIn(r.Block(0), static_cast<XSHORT>(3 + i), gear[i]);
                const int nTicks = static_cast<int>(std::lround(1.5 / T));
                if (bMoving) {  // from rest to 1 with acceleration 1, then on at 1
                    r.DriveMaster([T](int k) {
                        const double t = k * T;
                        return t < 1.0 ? MasterSample{t * t / 2.0, t, 1.0} : MasterSample{t - 0.5, 1.0, 0.0};
                    });
                    r.Run(nTicks);
                    ASSERT_NEAR(r.Vel(0), 1.0, 1e-12);
                }
                r.SetIn(r.Block(0), IN_EXEC, 1.0);  // the slave geared in to the master as it is
                for (int i = 0; i < 2 * nTicks && !r.OutBool(0, u"InGear"); ++i)
                    ASSERT_EQ(r.Tick(), XR_OK);
                ASSERT_TRUE(r.OutBool(0, u"InGear"));
                r.Run(3);
                ASSERT_EQ(r.Slave()->StL(Ax::ST_ERR), 0);
                const double gap = r.Pos(1) - r.Pos(0);  // where the gear-in left the slave
                XBlock* b = r.Block(1);
                SetShift(r, b, 0.5, 1, 1.5, 1.5, 0, MC_ABORTING);
                r.SetIn(b, IN_EXEC, 1.0);
                const McRowRule rule = r.Slave()->RowRule(T);
                McRow prev{r.Pos(1), r.Vel(1), r.Acc(1)};
                int done = -1;
                for (int i = 0; i < nTicks && done < 0; ++i) {
                    ASSERT_EQ(r.Tick(), XR_OK);
                    const McRow now{r.Pos(1), r.Vel(1), r.Acc(1)};
                    ASSERT_EQ(r.Slave()->StL(Ax::ST_ERR), 0) << "tick " << i;
                    ASSERT_EQ(rule.Check(prev, now), XR_OK) << "tick " << i << ": " << prev.v << " " << prev.a << " -> "
                                                           << now.v << " " << now.a;
                    ASSERT_LE(std::fabs(now.a), 2.0 * kMcLimitTol) << "tick " << i;
                    prev = now;
                    if (r.Out(b, OUT_DONE))
                        done = i;
                }
                ASSERT_GE(done, 0);
                r.Run(3);
                EXPECT_EQ(r.Slave()->StL(Ax::ST_ERR), 0);
                EXPECT_NEAR(r.Pos(1) - r.Pos(0) - gap, 0.5, 1e-9);
            }
        }
    }
}

// ---- A shift on a slave whose coupled master accelerates ------------------------------------

namespace {

// The master's rows tick by tick: it runs at v0 and, from time *t0 on, takes acceleration am for
// dur seconds, its acceleration moving toward the target by at most jm per second (no limit at
// infinity: steps at the ticks' bounds), each tick integrated exactly. *t0 may be set while the
// master runs (rows already made stay as they are).
MasterFn AcceleratingMasterFrom(double v0, std::shared_ptr<const double> t0, double am, double dur, double jm,
                                double T)
{
    auto rows = std::make_shared<std::vector<MasterSample>>(1, MasterSample{0.0, v0, 0.0});
    return [=](int k) {
        while (static_cast<int>(rows->size()) <= k) {
            const MasterSample p = rows->back();
            const double t = static_cast<double>(rows->size() - 1) * T;
            const double target = t + T / 2.0 > *t0 && t + T / 2.0 < *t0 + dur ? am : 0.0;
            if (std::isinf(jm)) {  // the acceleration of the tick that begins here
                rows->push_back({p.s + p.v * T + target * T * T / 2.0, p.v + target * T, target});
                continue;
            }
            const double j = std::clamp((target - p.a) / T, -jm, jm);
            rows->push_back({p.s + p.v * T + p.a * T * T / 2.0 + j * T * T * T / 6.0, p.v + p.a * T + j * T * T / 2.0,
                             p.a + j * T});
        }
        return (*rows)[static_cast<size_t>(k)];
    };
}

MasterFn AcceleratingMaster(double v0, double t0, double am, double dur, double jm, double T)
{
    return AcceleratingMasterFrom(v0, std::make_shared<const double>(t0), am, dur, jm, T);
}

}  // namespace

namespace {

struct ShiftCase {
    const char* what;
    double v0, am, shift, jerk, T;
    double t0;  // the master's acceleration begins t0 after the shift's start
    double jm = 50.0;  // the master's jerk where the slave has a jerk limit
    double ratio = 1.0;  // the gear's (the slave's turns per master turn)
    double vShift = 1.0;  // the shift's Velocity
    double ms = 1.0, ss = 1.0;  // the cam's MasterScaling and SlaveScaling
    double tMax = 5.0;  // the time the shift has to end in
    double dur = 0.6;   // how long the master's acceleration lasts
    // The combination's second master's velocity: driven there by an MCP_MoveVelocity placed
    // first of the blocks (0: at rest).
    double v2 = 0.0;
    // Where set: the master's acceleration begins (instead of t0 after the shift's start) in
    // the fourth tick after b + o (the master's position plus the offset) has passed xAt.
    double xAt = NAN;
    // How far beyond its Velocity the offset may run (times it).
    double vOver = 1.05;
};

// The coupling beside which the shift runs: MC_GearIn 1:1; MCP_CamIn on the quintic table
// kBend (slope and curvature vary); MCP_CombineAxes 1/1 + 1/1 with the second master at rest.
enum class Coupling { GEAR, CAM, COMBINE };
// The order of the blocks: after the axes; before them; after the axes with the phasing block
// before the master's driving block and the coupling after it (the phasing block reads the
// master's row of the tick before, the coupling this tick's), or the other way round.
enum class Order { AFTER, FIRST, PHASING_BEFORE_DRIVE, COUPLING_BEFORE_DRIVE };
constexpr Order kAllOrders[] = {Order::AFTER, Order::FIRST, Order::PHASING_BEFORE_DRIVE, Order::COUPLING_BEFORE_DRIVE};
const char* Name(Order o)
{
    switch (o) {
    case Order::AFTER: return "blocks after";
    case Order::FIRST: return "blocks first";
    case Order::PHASING_BEFORE_DRIVE: return "phasing before the master's drive";
    default: return "coupling before the master's drive";
    }
}

// f(x) = x + 0.01 x^2 over -20..20: two quintic segments, each in its own t (0 at its first knot,
// 1 at its last); slope 1 + 0.02 x, curvature 0.02.
const camtest::TableDef kBend{4, 2, false, {-20, 20}, {-16, 12, 4, 0, 0, 0, 0, 20, 4, 0, 0, 0}};
double Bend(double x) { return x + 0.01 * x * x; }

// A cam table and the function it follows.
struct CamShape {
    camtest::TableDef table;
    std::function<double(double)> f;
};
const CamShape& BendCam()
{
    static const CamShape c{kBend, Bend};
    return c;
}

// A cam of slope s0 up to x0 and s1 beyond x0 + L, over -50..50, f(0) = 0: a bend of length L
// between, whose slope follows s0 + (s1 - s0) (3u^2 - 2u^3), u = (x - x0) / L (curvature 0 at
// both ends, 1.5 (s1 - s0) / L in the middle, its change 6 |s1 - s0| / L^2 at the ends).
CamShape BentCam(double x0, double L, double s0, double s1)
{
    const double d = s1 - s0, x1 = x0 + L;
    auto raw = [=](double x) {
        if (x <= x0)
            return s0 * x;
        if (x >= x1)
            return s0 * x0 + L * (s0 + d / 2.0) + s1 * (x - x1);
        const double u = (x - x0) / L;
        return s0 * x0 + L * (s0 * u + d * (u * u * u - u * u * u * u / 2.0));
    };
    const double c = raw(0.0);
    constexpr double e = 50.0;  // the table's ends
    camtest::TableDef t{3, 3, false, {-e, x0, x1, e},
                        {-e * s0 - c, s0 * (x0 + e), 0, 0, 0, 0,           //
                         s0 * x0 - c, s0 * L, 0, L * d, -L * d / 2.0, 0,  //
                         raw(x1) - c, s1 * (e - x1), 0, 0, 0, 0}};
    return {t, [=](double x) { return raw(x) - c; }};
}

// One case of the tests below: the shift from its start to its end, every row of the slave
// checked and the offset held to about its Velocity (the first failure ends the case); a cam
// case on cam (BendCam by default). *pChanged set where the master's change (xAt) came before
// the shift's end.
void RunShiftCase(const ShiftCase& c, Coupling cpl, Order order, const CamShape& cam = BendCam(),
                  bool* pChanged = nullptr)
{
    AxisParams p;
    p.vSys = p.vAppl = 2.0;
    p.aSys = p.aAppl = 2.0;
    p.dSys = p.dAppl = 2.2;
    p.jerk = c.jerk > 0.0 ? 100.0 : 0.0;
    p.swNeg = -90.0;
    p.swPos = 90.0;
    CoupleRig::Options o = SlaveRigOptions(order == Order::FIRST, order == Order::PHASING_BEFORE_DRIVE);
    o.T = c.T;
    o.nAxes = cpl == Coupling::COMBINE ? 3 : 2;
    if (order == Order::PHASING_BEFORE_DRIVE)
        o.nDriveAfter = 1;
    else if (order == Order::COUPLING_BEFORE_DRIVE)
        o.nDriveAfter = 0;
    const XCHAR* coupling = cpl == Coupling::GEAR ? u"MC_GearIn" : cpl == Coupling::CAM ? u"MCP_CamIn" : u"MCP_CombineAxes";
    std::vector<const XCHAR*> classes{coupling, u"MCP_PhasingRelative"};
    if (cpl == Coupling::CAM)
        classes.push_back(u"MCP_CamTableSelect");
    const bool bSecond = cpl == Coupling::COMBINE && c.v2 != 0.0;
    if (bSecond)
        classes.push_back(u"MCP_MoveVelocity");
    CoupleRig r(classes, o);
    ASSERT_TRUE(r.Ok());
    XBlock* cb = r.Block(0);
    XBlock* b = r.Block(1);
    if (cpl == Coupling::CAM) {
        r.Connect(cb, MCP_CamIn::kCam.inTable, r.Block(2), MCP_CamTableSelect::OUT_TABLE);
        camtest::SetTable(r.Block(2), cam.table);
    } else if (cpl == Coupling::COMBINE) {
        r.Connect(cb, MCP_CombineAxes::kCouple.inMaster[1], r.Axis(2), Ax::OUT_AXIS_REF);
        r.Connect(cb, MCP_CombineAxes::kCouple.inSlave, r.Slave(), Ax::OUT_AXIS_REF);
    }
    if (bSecond) {
        r.Connect(r.Block(2), 0, r.Axis(2), Ax::OUT_AXIS_REF);
        CoupleRig::Disconnect(r.Block(2), 1);
    }
    r.Start(p, 0.0, 0.0);
    if (cpl == Coupling::CAM)
        r.SetIn(r.Block(2), MCP_CamTableSelect::IN_EXECUTE, 1.0);
    if (cpl == Coupling::COMBINE) {
        r.SetParams(2, p);
        CoupleRig::Enable(r.Axis(2), 0.0);
    }
    if (bSecond) {
        const std::pair<const XCHAR*, double> pars[] = {{u"Velocity", std::fabs(c.v2)}, {u"Acceleration", 1.0},
                                                        {u"Deceleration", 1.0}, {u"Jerk", c.jerk > 0.0 ? 20.0 : 0.0},
                                                        {u"Direction", c.v2 > 0.0 ? 1.0 : 3.0}, {u"Execute", 1.0}};
        for (const auto& [name, v] : pars)
            r.Set(2, name, v);
    }
    // The master runs at v0; the slave couples from rest (a ramp-in for the cam and the
    // combination, in sync within 5 s) and the shift starts 2 s (5 s) later.
    const double tShift = cpl == Coupling::GEAR ? 2.0 : 5.0;
    auto t0 = std::make_shared<double>(std::isnan(c.xAt) ? tShift + c.t0 : INFINITY);
    r.DriveMaster(AcceleratingMasterFrom(c.v0, t0, c.am, c.dur, c.jerk > 0.0 ? c.jm : INFINITY, c.T));
    r.Run(2);
    if (cpl == Coupling::GEAR) {
        const double gear[] = {c.ratio, 1, 2, 2, 0, 1};
        for (int i = 0; i < 6; ++i)
            r.SetIn(cb, static_cast<XSHORT>(3 + i), gear[i]);
    } else if (cpl == Coupling::CAM) {
        r.Set(0, u"StartMode", MC_CAM_BOTH_ABS);
        r.Set(0, u"RampIn", 1.0);
        r.Set(0, u"MasterScaling", c.ms);
        r.Set(0, u"SlaveScaling", c.ss);
    } else {
        r.Set(0, u"RampIn", 1.0);
    }
    r.Exec(0, true);
    const int nShift = static_cast<int>(std::lround(tShift / c.T)) - 2;
    r.Run(nShift);
    ASSERT_TRUE(r.OutBool(0, cpl == Coupling::GEAR ? u"InGear" : u"InSync")) << r.Token(0);
    ASSERT_EQ(r.Slave()->StL(Ax::ST_ERR), 0);
    // The slave's position less what the masters make of it (a combination's second master 1:1).
    auto apart = [&] { return r.Pos(1) - c.ratio * r.Pos(0) - (cpl == Coupling::COMBINE ? r.Pos(2) : 0.0); };
    const double gap = apart();
    SetShift(r, b, c.shift, c.vShift, 1.5, 1.5, c.jerk, MC_ABORTING);
    r.SetIn(b, IN_EXEC, 1.0);
    McRow prev{r.Pos(1), r.Vel(1), r.Acc(1)};
    const double tolA = 2.0 * 1e-6 * p.aSys;
    int done = -1;
    const int nMax = static_cast<int>(std::lround(c.tMax / c.T));
    const double xSide = r.Pos(0) + r.Slave()->St(Ax::ST_S2) - c.xAt;
    for (int i = 0; i < nMax && done < 0; ++i) {
        ASSERT_EQ(r.Tick(), XR_OK);
        // The master's rows are made up to two ticks ahead.
        if (std::isinf(*t0) && (r.Pos(0) + r.Slave()->St(Ax::ST_S2) - c.xAt) * xSide <= 0.0) {
            *t0 = tShift + static_cast<double>(i + 4) * c.T;
            if (pChanged != nullptr)
                *pChanged = true;
        }
        const McRow now{r.Pos(1), r.Vel(1), r.Acc(1)};
        ASSERT_EQ(r.Slave()->StL(Ax::ST_ERR), 0) << "tick " << i;
        const std::string row = testing::PrintToString(prev.v) + " " + testing::PrintToString(prev.a) +
                                " -> " + testing::PrintToString(now.v) + " " + testing::PrintToString(now.a);
        ASSERT_TRUE(McRegimeKeeps(now.v, now.a, p.aAppl + tolA, p.dAppl + tolA)) << "tick " << i << ": " << row;
        ASSERT_LE(std::fabs(now.v), p.vAppl * kMcLimitTol) << "tick " << i;
        ASSERT_LE(std::fabs(now.v - prev.v), p.dAppl * c.T * kMcLimitTol) << "tick " << i << ": " << row;
        // The offset keeps about the shift's own Velocity: the cap may hold its acceleration a
        // few ticks beyond the plan's, where the slave's MaxJerk leaves no faster ramp beside
        // the master's (1.05 % in one of 3 000 drawn bends).
        ASSERT_LE(std::fabs(r.Slave()->St(Ax::ST_V2)), c.vOver * c.vShift) << "tick " << i;
        if (c.jerk > 0.0) {
            ASSERT_LE(std::fabs(now.a - prev.a), p.jerk * c.T * kMcLimitTol + tolA) << "tick " << i << ": " << row;
        }
        prev = now;
        if (r.Out(b, OUT_DONE))
            done = i;
    }
    ASSERT_GE(done, 0);
    EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), 0);
    // Done at the target, within the offset plan's position tolerance (1e-10 of the range): a
    // plan from a capped state ended within the axis's (1e-6 of it: 1.9e-4 beyond the target in
    // "speeding up, shift back").
    const double tol = 1e-4 * kMcTol * (p.maxPos - p.minPos);
    EXPECT_NEAR(r.Slave()->St(Ax::ST_S2), c.shift, tol) << "Done at tick " << done;
    r.Run(3);
    EXPECT_EQ(r.Slave()->StL(Ax::ST_ERR), 0);
    // The slave then stands where the coupling puts the shifted master.
    if (cpl == Coupling::CAM)
        EXPECT_NEAR(r.Pos(1), c.ss * cam.f((r.Pos(0) + c.shift) / c.ms), 2.0 * tol) << "after tick " << done;
    else
        EXPECT_NEAR(apart() - gap, c.ratio * c.shift, std::fabs(c.ratio) * tol) << "after tick " << done;
}

const ShiftCase kShiftCases[] = {
    {"speeding up, shift ahead", 0.2, 1.0, 0.5, 0.0, 0.01, 0.1},
    {"speeding up, shift ahead, master first", 0.2, 1.0, 0.5, 0.0, 0.01, -0.3},
    {"speeding up, shift back", 0.2, 1.0, -0.5, 0.0, 0.01, 0.1},
    {"slowing down, shift back", 1.5, -1.0, -0.5, 0.0, 0.01, 0.1},
    {"slowing down, shift ahead", 1.5, -1.0, 0.5, 0.0, 0.002, 0.05},
    {"backward speeding up, shift back", -0.2, -1.0, -0.5, 0.0, 0.005, 0.1},
    {"jerk-limited, speeding up", 0.2, 1.0, 0.5, 40.0, 0.001, 0.1},
    {"jerk-limited, slowing down", 1.5, -1.0, -0.5, 40.0, 0.001, 0.1},
};

}  // namespace

// A shift whose own limits are within the slave's (Acceleration and Deceleration 1.5 of the
// slave's 2 and 2.2) on a slave geared 1:1 (MC_GearIn) to a master that speeds up or slows down
// at 1 while the shift runs: master and shift together ask up to 2.5 of the slave. Before, the
// shift ignored what the master took and the slave stopped with -712 (property test
// "phasing-steep" seed 9115). Now every row of the slave keeps Acceleration while speeding up,
// Deceleration while slowing down and MaxVelocityAppl, the master's acceleration beginning
// before the shift or in its middle, with and without a jerk limit (then the slave's
// acceleration also changes by at most MaxJerk per second), in four block orders; the shift
// still ends at its target. The third order puts the phasing block before the master's driving
// block and the coupling after it (the fourth the other way round): the shift was capped with the master's row of the tick
// before, and the slave stopped with -712 in all 8 cases; the coupling now caps the shift again
// with the rows it reads.
TEST(Phasing, ShiftKeepsWhatAnAcceleratingMasterLeavesOfTheSlave)
{
    for (const ShiftCase& c : kShiftCases)
        for (const Order order : kAllOrders) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << Name(order));
            RunShiftCase(c, Coupling::GEAR, order);
        }
}

// A shift moves a geared slave by the ratio times its own motion: with a Jerk at the slave's
// MaxJerk (100) beside a master at a steady velocity, a gear of 2:1 (or -2:1) stepped the
// slave's acceleration by twice MaxJerk T a tick (nothing changed on the master's side for the
// cap to judge). The shift now plans with at most MaxJerk over the ratio.
TEST(Phasing, ShiftBesideAGearAboveOneKeepsTheSlavesJerk)
{
    const ShiftCase cases[] = {
        {"gear 2:1, shift ahead", 0.2, 0.0, 0.5, 100.0, 0.001, 0.1, 50.0, 2.0},
        {"gear 2:1, shift back", 0.2, 0.0, -0.5, 100.0, 0.002, 0.1, 50.0, 2.0},
        {"gear -2:1, shift ahead", 0.2, 0.0, 0.5, 100.0, 0.001, 0.1, 50.0, -2.0},
    };
    for (const ShiftCase& c : cases)
        for (const Order order : {Order::AFTER, Order::PHASING_BEFORE_DRIVE}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << Name(order));
            RunShiftCase(c, Coupling::GEAR, order);
        }
}

// The same shifts beside a cam (MCP_CamIn on the table f(x) = x + 0.01 x^2: the slave's
// velocity f'(x) x', its acceleration f''(x) x'^2 + f'(x) x'', x the master's position plus the
// offset) and beside a combination of two masters (MCP_CombineAxes 1/1 + 1/1, the second at
// rest: the offset is added to the combination itself). Before, only a gear's shift was
// capped: beside these the slave stopped with -712 (-711 in 3) in every case. Now every row keeps the
// slave's limits in all four block orders, and the shift ends where it was sent.
TEST(Phasing, ShiftBesideACamOrACombinationKeepsTheSlavesLimits)
{
    for (const Coupling cpl : {Coupling::CAM, Coupling::COMBINE})
        for (const ShiftCase& c : kShiftCases)
            for (const Order order : kAllOrders) {
                SCOPED_TRACE(testing::Message() << (cpl == Coupling::CAM ? "cam, " : "combination, ") << c.what << ", "
                                                << Name(order));
                RunShiftCase(c, cpl, order);
            }
}

// Drawn shifts beside each coupling in each block order: the master at up to 1.2 (alone within
// the slave's limits also where the cam's slope is 1.2), speeding up or slowing down at 0.3 to
// 1.5 for 0.6 s from -0.5 to 1 s after the shift's start; shifts of 0.1 to 1 either way, with or
// without a jerk limit (the slave's MaxJerk 100, the shift's Jerk 10 to 100, the master's 10 to
// 70: alone within MaxJerk also at the cam's slope of up to 1.3; the two together beyond it),
// at periods from 0.5 to 10 ms. Every row keeps the slave's limits (on a jerk-limited slave its
// acceleration changes by at most MaxJerk T) and each shift ends where it was sent. Found by
// it: a capped shift planned again near its target ended moving (-101) or showed -1; a cam's
// slope growing under an offset that held its velocity took the slave beyond V; on a
// jerk-limited slave the cap stepped the acceleration at V and where the velocity turns; the
// cap brought the offset's acceleration down at MaxJerk as the slave neared V while the
// master's began to ramp, a step of 1.27 MaxJerk T (seed 963 when the shift's Jerk was 25 and
// the master's 50); a shift capped to MaxJerk and planned again with its own Jerk overshot and
// turned around its target without end (seed 14, a cam); a combination's shift capped and
// planned again 4e-9 short of its target began with a segment of no length, and its first row
// was NaN (seed 7301540, T 2 ms; McSampleProfile); with the phasing block before the master's
// drive, the shift's last change of velocity, in the tick the master's acceleration stepped,
// went uncapped and the two together beyond the slave's Acceleration (-712, seed 25934, a
// cam); a shift capped 2.5e-7 below its Velocity and planned again ran the times of a plan
// at its Velocity from that velocity and ended 1.8e-7 short of its target (seed 31069, T 0.5
// ms; McPlanPhase). 48 seeds and those named (ORV_PHASING_SHIFT_SEEDS for more, from
// ORV_PHASING_SHIFT_FIRST): 50 000 pass.
TEST(Phasing, SeededShiftsBesideEveryCouplingKeepTheSlavesLimits)
{
    const char* env = std::getenv("ORV_PHASING_SHIFT_SEEDS");
    const int n = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 48;
    const int first = FirstSeed("ORV_PHASING_SHIFT_FIRST");
    std::vector<int> seeds;
    for (int seed = first; seed < first + n; ++seed)
        seeds.push_back(seed);
    for (const int seed : {25934, 31069, 7301540})
        seeds.push_back(seed);
    static constexpr double kPeriods[] = {0.0005, 0.001, 0.002, 0.005, 0.01};
    for (const int seed : seeds) {
        if (HasFatalFailure())
            break;
        std::mt19937 g(static_cast<unsigned>(seed));
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
        auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(g); };
        ShiftCase c{"drawn", 0, 0, 0, 0, 0, 0};
        const double vEnd = uni(-1.2, 1.2);
        c.am = uni(0.3, 1.5) * (pick(2) == 0 ? 1 : -1);
        c.v0 = std::clamp(vEnd - c.am * 0.6, -1.2, 1.2);
        c.shift = uni(0.1, 1.0) * (pick(2) == 0 ? 1 : -1);
        c.jerk = pick(2) == 0 ? uni(10.0, 100.0) : 0.0;
        c.jm = uni(10.0, 70.0);
        c.T = kPeriods[pick(5)];
        c.t0 = uni(-0.5, 1.0);
        const Coupling cpl = static_cast<Coupling>(pick(3));
        const Order order = kAllOrders[pick(4)];
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": coupling " << static_cast<int>(cpl) << ", "
                                        << Name(order) << ", v0 " << c.v0 << ", am " << c.am << ", shift " << c.shift
                                        << ", jerk " << c.jerk << ", master's jerk " << c.jm << ", T " << c.T << ", t0 " << c.t0);
        RunShiftCase(c, cpl, order);
    }
}


// A jerk-limited slave braking beyond its Acceleration (up to its Deceleration of 2.2) as its
// velocity turns, the shift adding to a master whose braking ramps out: the cap ramps the
// slave's deceleration down to Acceleration before the turn, at up to MaxJerk. It judged that
// ramp by the tick's mean acceleration, which lies half the master's step off the row's: where
// the ramp began the row stepped by that much beyond the ramp's own step (1.16 and 1.02
// MaxJerk T). Drawn cases of the test above, their parameters written out.
TEST(Phasing, ShiftBrakingTowardATurnBesideARampingMasterKeepsTheSlavesJerk)
{
    struct Case {
        Coupling cpl;
        Order order;
        ShiftCase c;
    };
    const Case cases[] = {
        {Coupling::COMBINE, Order::COUPLING_BEFORE_DRIVE,
         {"combination, T 0.5 ms", -0.38581245928209262, -0.67818892417915189, 0.97305660351969836,
          94.066363814276812, 0.0005, 0.52100617269873473, 43.445566254180449}},
        {Coupling::GEAR, Order::FIRST,
         {"gear, T 1 ms", -1.2, 1.36197662485534, 0.5428773869461595, 33.989470307001184, 0.001,
          -0.093928174784791318, 25.741518488105896}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.c.what << ", " << Name(k.order));
        RunShiftCase(k.c, k.cpl, k.order);
    }
}

// A shift that runs toward a bend of a cam (BentCam) beside a master at a steady velocity: the
// slave's acceleration f''(x) x'^2 (x the master's position plus the offset) grows with the
// offset's velocity, which the cap of the rows cannot take back in the bend (it holds the
// offset's acceleration at 0 there). Before, in every case and block order the slave stopped
// with -712 or (with a jerk limit) stepped its acceleration beyond MaxJerk T (the bend's
// f''' x'^3). Now the shift slows down ahead of the bend and every
// row keeps the slave's limits: bends up and down, the master at rest, backward, or going the
// other way with the offset overtaking it, scaled cams, periods of 0.5 to 10 ms.
TEST(Phasing, ShiftRunningIntoABendKeepsTheSlavesLimits)
{
    struct Case {
        const char* what;
        double x0, L, s0, s1;  // the bend (BentCam)
        double v0, shift, vShift, jerk, T;
        double ms = 1.0, ss = 1.0;
    };
    const Case cases[] = {
        {"bend up ahead", 4.0, 0.4, 0.2, 1.0, 0.5, 3.0, 1.0, 0.0, 0.002},
        {"bend down ahead", 4.0, 0.4, 1.0, 0.2, 0.5, 3.0, 1.0, 0.0, 0.005},
        {"bend up ahead, jerk-limited", 4.0, 0.4, 0.2, 1.0, 0.5, 3.0, 1.0, 50.0, 0.0005},
        {"bend down ahead, jerk-limited", 4.0, 0.4, 1.0, 0.2, 0.5, 3.0, 1.0, 50.0, 0.002},
        {"master at rest", 0.6, 0.3, 0.3, 1.2, 0.0, 2.0, 1.5, 0.0, 0.001},
        {"backward", -4.4, 0.4, 1.0, 0.2, -0.5, -3.0, 1.0, 0.0, 0.005},
        {"backward, jerk-limited", -4.4, 0.4, 0.2, 1.0, -0.5, -3.0, 1.0, 80.0, 0.002},
        {"overtaking a master going back", 0.5, 0.5, 0.2, 1.1, -0.3, 4.0, 1.5, 0.0, 0.002},
        {"scaled 2 and 1.5", 2.5, 0.5, 1.2, 0.2, 0.4, 4.0, 1.2, 0.0, 0.01, 2.0, 1.5},
        {"scaled 0.5 and 0.8, jerk-limited", 5.0, 0.5, 0.3, 1.0, 0.25, 2.0, 0.8, 100.0, 0.002, 0.5, 0.8},
        // A narrow bend 0.25 beyond the target, within the braking way at the Velocity: the
        // shift crept at the bend's ceiling (0.018) and was not Done after 60 s (narrow-bend
        // seed 3124).
        {"narrow bend beyond the target", -2.7635, 0.001, 0.65, 0.2, 0.0, -1.368, 1.48, 46.7, 0.002, 0.585, 1.325},
    };
    for (const Case& k : cases)
        for (const Order order : kAllOrders) {
            SCOPED_TRACE(testing::Message() << k.what << ", " << Name(order));
            ShiftCase c{k.what, k.v0, 0.0, k.shift, k.jerk, k.T, 0.0};
            c.vShift = k.vShift;
            c.ms = k.ms;
            c.ss = k.ss;
            RunShiftCase(c, Coupling::CAM, order, BentCam(k.x0, k.L, k.s0, k.s1));
        }
}

// Shifts of 2 at a Velocity of 1 toward bends 0.002 to 0.02 long (BentCam, slope 0.3 to 1.1
// or -0.2), far narrower than the way the offset may take while it brakes (about 0.7): the
// ceiling sampled F at up to 65 points over that way, points that moved with the offset by
// about their own spacing a tick, so such a bend could stay between them until it was too near
// to brake for it; the slave stopped with -712 or stepped its acceleration beyond MaxJerk T
// in every case. Now the ceiling takes the largest curvature and its rate over each segment
// of the cam within the way. The last case: beside a master at 0.04 that alone passes the
// bend within the slave's Acceleration, the ceiling for the offset (0.015) lay below 2 % of its
// Velocity and was raised to that, which took the slave beyond it (-712).
TEST(Phasing, ShiftRunningIntoANarrowBendKeepsTheSlavesLimits)
{
    struct Case {
        double x0, L, s1;  // the bend (BentCam from slope 0.3)
        double v0, jerk, T;
    };
    const Case cases[] = {
        {0.7865, 0.002, -0.2, 0.0, 0.0, 0.01},  {0.7, 0.002, 1.1, 0.0, 50.0, 0.002},
        {0.7, 0.002, 1.1, 0.0, 0.0, 0.0005},    {0.7, 0.006, 1.1, 0.0, 50.0, 0.01},
        {0.7, 0.006, 1.1, 0.0, 50.0, 0.0005},   {0.7, 0.02, -0.2, 0.0, 0.0, 0.01},
        {0.7173, 0.02, -0.2, 0.04, 50.0, 0.01}, {0.7, 0.002, 1.1, 0.04, 0.0, 0.01},
    };
    for (const Case& k : cases)
        for (const Order order : kAllOrders) {
            SCOPED_TRACE(testing::Message() << "bend " << k.x0 << " + " << k.L << " to slope " << k.s1 << ", master "
                                            << k.v0 << ", jerk " << k.jerk << ", T " << k.T << ", " << Name(order));
            ShiftCase c{"narrow bend", k.v0, 0.0, 2.0, k.jerk, k.T, 0.0};
            c.tMax = 60.0;
            RunShiftCase(c, Coupling::CAM, order, BentCam(k.x0, k.L, 0.3, k.s1));
        }
}

namespace {

// n drawn shifts into bends of lengths lMin to lMax (in table units), each in at most tMax s;
// with bMasterInBend the master changes its acceleration (by 0.5 to 1.1 either way, stepping or,
// on a jerk-limited slave, ramping) once the shifted master position has passed a drawn point of
// the bend, alone within 0.85 of the slave's limits through it.
void RunDrawnBends(int n, double lMin, double lMax, double tMax, bool bMasterInBend = false)
{
    static constexpr double kPeriods[] = {0.0005, 0.001, 0.002, 0.005, 0.01};
    int nChanged = 0;  // shifts beside which the master changed its acceleration
    const int first = FirstSeed("ORV_PHASING_BEND_FIRST");
    for (int seed = first; seed < first + n && !testing::Test::HasFatalFailure(); ++seed) {
        std::mt19937 g(static_cast<unsigned>(seed));
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
        auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(g); };
        auto sign = [&]() { return pick(2) == 0 ? 1.0 : -1.0; };
        ShiftCase c{"drawn bend", 0, 0, 0, 0, 0, 0};
        double x0 = 0.0, L = 0.0, s0 = 0.0, s1 = 0.0;
        for (bool bFits = false; !bFits;) {
            s0 = uni(0.1, 1.3) * sign();
            s1 = uni(0.1, 1.3) * sign();
            L = uni(lMin, lMax);
            c.ms = uni(0.5, 2.0);
            c.ss = uni(0.5, 2.0);
            c.v0 = pick(4) == 0 ? 0.0 : uni(0.05, 0.8) * sign();
            c.shift = uni(0.3, 3.0) * sign();
            c.vShift = uni(0.3, 1.5);
            c.am = c.t0 = 0.0;
            if (bMasterInBend) {
                c.am = uni(0.5, 1.1) * sign();
                c.jm = uni(10.0, 80.0);
            } else if (pick(2) == 0) {  // the master speeding up or slowing down for 0.6 s
                c.am = uni(0.2, 1.0) * sign();
                c.t0 = uni(-0.5, 1.0);
                c.jm = uni(10.0, 70.0);
            }
            // The bend's slope, curvature and its change at most, in master units.
            const double d = std::fabs(s1 - s0), f1 = c.ss / c.ms * std::fmax(std::fabs(s0), std::fabs(s1));
            const double f2 = c.ss / (c.ms * c.ms) * 1.5 * d / L, f3 = c.ss / (c.ms * c.ms * c.ms) * 6.0 * d / (L * L);
            const double w = std::fmax(std::fabs(c.v0), std::fabs(c.v0 + 0.6 * c.am));
            const double at =
                5.0 * c.v0 + (c.shift > 0.0 ? 1.0 : -1.0) * uni(0.2, bMasterInBend ? 0.8 : 1.2) * std::fabs(c.shift);
            x0 = (c.shift > 0.0 ? at : at - L * c.ms) / c.ms;  // table units: the side the offset meets first
            const double jMaster = c.am != 0.0 ? f1 * c.jm : 0.0;
            const double share = bMasterInBend ? 0.85 : 0.8;
            bFits = f1 <= 1.5 && f1 * w <= 2.0 * share && f2 * w * w + f1 * std::fabs(c.am) <= 2.0 * share &&
                    f3 * w * w * w + jMaster <= 100.0 * share && x0 > -18.0 && x0 + L < 18.0 &&
                    (x0 * c.ms > std::fmax(0.0, 5.0 * c.v0) + 0.5 || (x0 + L) * c.ms < std::fmin(0.0, 5.0 * c.v0) - 0.5);
        }
        c.jerk = pick(2) == 0 ? uni(10.0, 100.0) : 0.0;
        c.T = kPeriods[pick(5)];
        c.tMax = tMax;
        // Where 1.05 times the Velocity leaves the slave beyond its limits, the offset is sped
        // up further (1.061 in seed 11590; at most 1.032 in the other 31 999 of the first 32 000).
        c.vOver = bMasterInBend ? 1.1 : 1.05;
        const Order order = kAllOrders[pick(4)];
        if (bMasterInBend)
            c.xAt = (x0 + uni(0.0, 1.0) * L) * c.ms;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << Name(order) << ", bend " << x0 << " + " << L
                                        << ", slopes " << s0 << " -> " << s1 << ", scalings " << c.ms << " " << c.ss
                                        << ", v0 " << c.v0 << ", am " << c.am << " from " << c.t0 << " at jerk "
                                        << c.jm << ", shift " << c.shift << " at " << c.vShift << ", jerk " << c.jerk
                                        << ", T " << c.T << ", master's change at " << c.xAt);
        bool bChanged = false;
        RunShiftCase(c, Coupling::CAM, order, BentCam(x0, L, s0, s1), &bChanged);
        nChanged += bChanged ? 1 : 0;
    }
    // Most draws put the master's change in the shift's way (else the shift had ended).
    if (bMasterInBend && !testing::Test::HasFatalFailure()) {
        EXPECT_GE(nChanged, n / 2);
    }
}

}  // namespace

// A cam of 499 short segments (a point table through BentCam's bend of 0.3 from slope 0.3 to
// 1.1, 0.01 apart over -1..4): more segments lie within the offset's braking way (about 0.7)
// than the ceiling takes pieces of (64), so it lowers the Velocity until that way ends within
// what they cover. Every row keeps the slave's limits and the shift ends at its target, beside a
// master at rest or at 0.2, with and without a jerk limit, in every block order.
TEST(Phasing, ShiftBesideACamOfManyShortSegmentsKeepsTheSlavesLimits)
{
    const CamShape bend = BentCam(1.5, 0.3, 0.3, 1.1);
    CamShape many{camtest::TableDef{2, 499, false, {-1.0, 4.0}, {}}, {}};
    for (int k = 0; k <= 499; ++k)
        many.table.s.push_back(bend.f(-1.0 + 0.01 * k));
    // The point table's own curve (Hermite through the points) stands in for the bend.
    many.f = [&](double x) {
        McCamPoint P;
        const McCamTable t = McCamTableOf(2, 499, false, many.table.m.data(), 2, many.table.s.data(), 500);
        return McCamEvaluate(t, x, &P) == XR_OK ? P.s : NAN;
    };
    for (const double v0 : {0.0, 0.2})
        for (const double jerk : {0.0, 50.0})
            for (const Order order : kAllOrders) {
                SCOPED_TRACE(testing::Message() << "master " << v0 << ", jerk " << jerk << ", " << Name(order));
                ShiftCase c{"many segments", v0, 0.0, 2.0, jerk, 0.002, 0.0};
                c.tMax = 60.0;
                RunShiftCase(c, Coupling::CAM, order, many);
            }
}

// Drawn shifts into drawn bends (BentCam: slopes 0.1 to 1.3 either way, so that some bends
// turn the slave's velocity; lengths 0.2 to 2; master and slave scalings 0.5 to 2) beside a
// master at a steady velocity, or in half the seeds speeding up or slowing down at 0.2 to 1
// for 0.6 s from -0.5 to 1 s after the shift's start (its jerk 10 to 70), the master alone
// within 0.8 of the slave's limits through the bend (its jerk included); the bend 0.2 to 1.2
// shifts ahead of where master and offset stand at the shift's start, shifts of 0.3 to 3
// either way at a Velocity of 0.3 to 1.5, with or without a jerk limit (MaxJerk 100, the
// shift's Jerk 10 to 100), at periods of 0.5 to 10 ms, in every block order: every row keeps
// the slave's limits, the offset about its Velocity, and each shift ends where it was sent
// within 20 s. Before the shift slowed down ahead of a bend, 33 of 300 seeds failed (5 of the
// first 16); 3 000 pass. 16 seeds (ORV_PHASING_BEND_SEEDS for more, from
// ORV_PHASING_BEND_FIRST).
TEST(Phasing, SeededShiftsIntoBendsKeepTheSlavesLimits)
{
    const char* env = std::getenv("ORV_PHASING_BEND_SEEDS");
    RunDrawnBends(env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 16, 0.2, 2.0, 20.0);
}

// Drawn shifts into drawn bends 0.02 to 0.6 long, the bend 0.2 to 0.8 shifts ahead, beside a
// master whose acceleration changes by 0.5 to 1.1 either way (stepping, or on a jerk-limited
// slave ramping at 10 to 80 per second) once the master's position plus the offset has passed a
// drawn point of the bend, the master alone within 0.85 of the slave's limits through it: the
// offset runs at the Velocity the bend leaves it with the master's acceleration as it was, and
// F' times the change took the slave beyond Acceleration, Deceleration or MaxJerk T (-712 or a
// step) in 9 of the first 300 seeds; where the offset's speed-up up to 1.05 times its Velocity
// ran out, -712 in seed 11590. 32 seeds (ORV_PHASING_BEND_SEEDS for more, from
// ORV_PHASING_BEND_FIRST): 32 000 pass.
TEST(Phasing, SeededMastersChangingInABendKeepTheSlavesLimits)
{
    const char* env = std::getenv("ORV_PHASING_BEND_SEEDS");
    RunDrawnBends(env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 32, 0.02, 0.6, 20.0, true);
}

// A shift that runs through a bend at the Velocity the bend leaves it (or its own) beside a
// master at a steady velocity, whose acceleration then steps (ramps, on a jerk-limited slave)
// by 0.5 to 1.1, the master alone within 0.85 of the slave's limits: the Velocity was found with
// the master's acceleration as it was, and F' times the change went beyond the 0.1 min(A, D)
// (0.1 MaxJerk T) it leaves; the cap held the offset's velocity, and the slave stopped with -712
// (or stepped its acceleration beyond MaxJerk T) in every case (seeds of the test below). Now the
// cap pushes the offset as far as the slave's band needs: braking it where the slave speeds up,
// speeding it up toward its target where the slave slows down through the bend (braking it
// there adds to the slave's deceleration in the same row), the last case at its own Velocity.
// "toward V while the master ramps": the slave nears V as the offset's braking ramps up; the
// cap judged the acceleration that ramps out at MaxJerk as the velocity arrives at V by the
// tick's mean, not by the row's, and let the slave reach 1.2 within 0.009 of V, where 0.99 is
// all that ramps out: a step of 1.05 MaxJerk T (seed 10296 of the test above).
// "master braking where the slave passes at its Deceleration": the bend and the master's
// braking (ramping to 1.06 at 40 per second) take the slave to its Deceleration with the offset
// at the bend's ceiling; from there only the offset's speed-up keeps it, and 1.05 times its
// Velocity ran out 22 ticks on, mid-bend: the cap could only hold the offset and the slave
// stopped with -712 (seed 11590 of the test above). Now the offset is sped up as far as the
// slave needs, to 1.061 times its Velocity.
TEST(Phasing, MasterChangingItsAccelerationInABendKeepsTheSlavesLimits)
{
    struct Case {
        const char* what;
        Order order;
        double x0, L, s0, s1, ms, ss;  // the bend (BentCam) and the cam's scalings
        double v0, am, jm;  // the master's velocity and the change of its acceleration (jerk jm)
        double shift, vShift, jerk, T;
        double xAt;  // where the master's change begins
        double vOver = 1.05;  // how far beyond its Velocity the offset may be pushed (times it)
    };
    constexpr Order F = Order::FIRST, P = Order::PHASING_BEFORE_DRIVE, C = Order::COUPLING_BEFORE_DRIVE;
    const Case cases[] = {
        {"slowing down, master braking", C, -2.48492, 0.500618, -0.1068, 1.08448, 1.40448, 1.11509, -0.403584,
         1.06667, 0.0, -0.968024, 1.2786, 0.0, 0.001, -3.04844},
        {"slowing down, master from rest", P, -0.817742, 0.140123, 0.805698, 1.19792, 1.1272, 0.552559, 0.0, 1.07006,
         44.5919, -2.45718, 1.32405, 10.1312, 0.0005, -0.800106},
        {"speeding up, master speeding up", C, -1.25936, 0.0693402, -1.00257, -0.888819, 1.29897, 1.63378, -0.209019,
         -0.54446, 0.0, -0.827452, 1.02898, 0.0, 0.001, -1.586},
        {"speeding up, master from rest", F, -1.9457, 0.23264, 0.563317, 0.420429, 0.814313, 1.32153, 0.0, -0.99856,
         0.0, -2.92359, 1.2913, 0.0, 0.0005, -1.52067},
        {"slowing down, master braking, T 10 ms", F, -4.23725, 0.364758, 0.164001, 0.769034, 0.648355, 0.83614,
         -0.383564, 0.856176, 0.0, -0.866686, 0.726096, 0.0, 0.01, -2.57553},
        {"slowing down, master speeding up", F, -1.30483, 0.338685, -0.932842, -0.459785, 1.32395, 1.93817,
         -0.0547579, -0.664822, 0.0, -1.36445, 1.02359, 0.0, 0.005, -1.43268},
        {"slowing down, master speeding up, T 10 ms", F, -4.12526, 0.180669, -0.441149, -0.293732, 0.769634,
         1.00145, -0.429268, -0.603372, 0.0, -1.58287, 0.529247, 0.0, 0.01, -3.06069},
        {"slowing down at the offset's own Velocity", F, -5.57387, 1.26994, 0.164001, 0.769034, 0.648355, 0.83614,
         -0.383564, 0.856176, 0.0, -0.866686, 0.726096, 0.0, 0.01, -3.01604},
        {"jerk-limited, master ramping from rest", P, -1.46184, 0.0963874, -0.98127, -1.08064, 1.69, 1.77088, 0.0,
         -0.545418, 66.0339, -2.91795, 1.38956, 51.2134, 0.002, -2.43353},
        {"jerk-limited, master ramping up", P, 2.49744, 0.0763836, -0.355991, -0.420082, 0.828133, 1.41683, 0.313437,
         0.506339, 63.8076, 1.25105, 1.42903, 39.3888, 0.002, 2.0696},
        {"jerk-limited, master ramping down", F, 3.31945, 0.121489, -0.910802, -1.09166, 1.02804, 0.684555,
         0.540725, -0.906668, 53.4808, 0.592007, 1.45959, 86.037, 0.002, 3.5207},
        {"jerk-limited, toward V while the master ramps", Order::AFTER, -5.4143932320555725, 0.14376021170763786,
         0.85352126499519454, 0.80903774016685137, 0.901227826063981, 1.4757548603790205, -0.62643429396585326,
         -0.5745647158144126, 23.192646081949917, -2.3827296441813699, 0.92186061274787301, 88.429473443499973,
         0.002, -4.8152752371880512},
        {"jerk-limited, master braking where the slave passes at its Deceleration", Order::AFTER,
         2.7142021385123236, 0.47869312261167396, 0.66383881098607178, 0.35003637633209561, 0.8391053754450728,
         1.5257190741999129, 0.23859315543525234, -1.0566392640721194, 39.725115087881377, 2.8334033278938042,
         0.68895866241132175, 63.186836021018784, 0.005, 2.3677048876870357, 1.065},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.what << ", " << Name(k.order));
        ShiftCase c{k.what, k.v0, k.am, k.shift, k.jerk, k.T, 0.0, k.jm};
        c.vShift = k.vShift;
        c.ms = k.ms;
        c.ss = k.ss;
        c.tMax = 20.0;
        c.xAt = k.xAt;
        c.vOver = k.vOver;
        bool bChanged = false;
        RunShiftCase(c, Coupling::CAM, k.order, BentCam(k.x0, k.L, k.s0, k.s1), &bChanged);
        EXPECT_TRUE(bChanged);
    }
}

// The same with bends 0.001 to 0.05 long, narrower than the ceiling's samples were apart
// over the braking way: before the ceiling bounded each segment, 13 of the first 100 seeds
// failed (-712 in 9, a step beyond MaxJerk T in 4). 16 seeds (ORV_PHASING_BEND_SEEDS for more,
// from ORV_PHASING_BEND_FIRST).
TEST(Phasing, SeededShiftsIntoNarrowBendsKeepTheSlavesLimits)
{
    const char* env = std::getenv("ORV_PHASING_BEND_SEEDS");
    RunDrawnBends(env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 16, 0.001, 0.05, 60.0);
}


// A phasing block placed between the master axis and the block that drives it reads the
// master's row 2 as the axis's cycle left it: row 1's position and velocity, acceleration 0.
// Beside a master that speeds up for 2 s, a jerk-limited slave's cap saw the master stop
// accelerating every tick and held the offset's acceleration against its plan for it (the
// coupling, after the driving block, saw the master as it was): the offset ran on to 2.7
// times its Velocity beside a master speeding up, and beside one slowing down the shift had
// not ended after 5 s, in all six cases. Now the block's own cap
// carries such a row on at row 1's acceleration; the offset keeps its Velocity, beside a gear,
// a cam and a combination, and every row the slave's limits.
TEST(Phasing, ShiftBeforeTheMastersDriveKeepsItsVelocity)
{
    for (const Coupling cpl : {Coupling::GEAR, Coupling::CAM, Coupling::COMBINE})
        for (const double am : {0.4, -0.4}) {
            SCOPED_TRACE(testing::Message() << "coupling " << static_cast<int>(cpl) << ", master's acceleration " << am);
            ShiftCase c{"", am > 0.0 ? 0.2 : 1.0, am, 2.0, 40.0, 0.001, -0.2};
            c.dur = 2.0;
            c.vShift = 0.5;
            RunShiftCase(c, cpl, Order::PHASING_BEFORE_DRIVE);
        }
}

// The same beside a combination whose second master moves at 0.3 either way, its driving
// block placed before every other (its row 2 written): only the first master's row 2 is
// unwritten where the phasing block runs. The cap took such rows as they stood unless every
// master's was unwritten: beside a first master speeding up the offset ran beyond its
// Velocity, beside one slowing down the shift had not ended after 5 s, in all four cases. Now
// each unwritten row is carried on by itself, through its share of the combination.
TEST(Phasing, ShiftBeforeOneMastersDriveOfACombinationKeepsItsVelocity)
{
    for (const double am : {0.4, -0.4})
        for (const double v2 : {0.3, -0.3}) {
            SCOPED_TRACE(testing::Message() << "first master's acceleration " << am << ", second's velocity " << v2);
            ShiftCase c{"", am > 0.0 ? 0.2 : 1.0, am, 2.0, 40.0, 0.001, -0.2};
            c.dur = 2.0;
            c.vShift = 0.5;
            c.v2 = v2;
            RunShiftCase(c, Coupling::COMBINE, Order::PHASING_BEFORE_DRIVE);
        }
}

// A master whose own jerk is beyond what the slave's MaxJerk allows through the gear (its
// acceleration stepping by 1 in a tick of 1 ms, or ramping at 300 per second; MaxJerk 100)
// steps a geared slave's acceleration as much without a shift: the slave follows its master,
// the axis reports nothing and no shift is there to correct it. A shift beside it (Jerk 50,
// started 0.1 s before the master's acceleration begins or 0.2 s after) never adds to such a
// step: each tick the slave's acceleration changes by at most MaxJerk T or by what the
// master's change makes of it, whichever is more, and the shift still ends at its target.
TEST(Phasing, ShiftBesideAMasterBeyondMaxJerkAddsNothingToItsSteps)
{
    struct Case {
        double jm, ratio, t0, shift;
    };
    const Case cases[] = {{INFINITY, 1.0, 0.1, 0.5}, {300.0, 1.0, 0.1, 0.5}, {INFINITY, 2.0, -0.2, -0.4},
                          {300.0, -1.5, 0.1, 0.3},    {INFINITY, 1.0, -0.2, -0.5}};
    for (const Case& c : cases)
        for (const bool bFirst : kOrders) {
            SCOPED_TRACE(testing::Message() << "master's jerk " << c.jm << ", gear " << c.ratio << ", t0 " << c.t0
                                            << (bFirst ? ", blocks first" : ", blocks after"));
            AxisParams p;
            p.vSys = p.vAppl = 2.0;
            p.aSys = p.aAppl = 2.0;
            p.dSys = p.dAppl = 2.2;
            p.jerk = 100.0;
            p.swNeg = -90.0;
            p.swPos = 90.0;
            const double T = 0.001;
            CoupleRig::Options o = SlaveRigOptions(bFirst);
            o.T = T;
            CoupleRig r({u"MC_GearIn", u"MCP_PhasingRelative"}, o);
            ASSERT_TRUE(r.Ok());
            r.Start(p, 0.0, 0.0);
            r.DriveMaster(AcceleratingMaster(0.2, 2.0 + c.t0, 0.6 / std::fabs(c.ratio), 0.6, c.jm, T));
            r.Run(2);
            const double gear[] = {c.ratio, 1, 2, 2, 0, 1};
            for (int i = 0; i < 6; ++i)
                r.SetIn(r.Block(0), static_cast<XSHORT>(3 + i), gear[i]);
            r.Exec(0, true);
            r.Run(1998);
            ASSERT_TRUE(r.OutBool(0, u"InGear"));
            XBlock* b = r.Block(1);
            SetShift(r, b, c.shift, 1.0, 1.5, 1.5, 50.0, MC_ABORTING);
            r.SetIn(b, IN_EXEC, 1.0);
            double aPrev = r.Acc(1), amPrev = r.Acc(0), worst = 0.0;
            int done = -1;
            for (int i = 0; i < 4000 && done < 0; ++i) {
                ASSERT_EQ(r.Tick(), XR_OK);
                ASSERT_EQ(r.Slave()->StL(Ax::ST_ERR), 0) << "tick " << i;
                const double da = std::fabs(r.Acc(1) - aPrev), dm = std::fabs(c.ratio * (r.Acc(0) - amPrev));
                worst = std::fmax(worst, dm);
                ASSERT_LE(da, std::fmax(p.jerk * T, dm) * kMcLimitTol + 4e-6 * p.aSys) << "tick " << i;
                aPrev = r.Acc(1);
                amPrev = r.Acc(0);
                if (r.Out(b, OUT_DONE))
                    done = i;
            }
            ASSERT_GE(done, 0);
            EXPECT_GT(worst, 2.0 * p.jerk * T);  // the master's own steps are beyond MaxJerk T
            EXPECT_NEAR(r.Slave()->St(Ax::ST_S2), c.shift, 1e-4 * kMcTol * (p.maxPos - p.minPos));
        }
}

