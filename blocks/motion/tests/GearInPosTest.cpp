// The gear-in-position blocks on a master and a slave axis, in both block orders: waiting for
// the master's start window (entered from either side, or crossed within one tick), the slave
// already on its target, the synchronisation to the meeting of the sync positions and InSync
// two ticks after it; refusals and the end of a coupling (another block, the gear-out request,
// a state no state handles); a ratio change of the MCP_ form without a position step and of
// the MC_ form without effect; a phase shift of the master side under a coupling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CoupleRig.h"
#include "axis/McMoveSlots.h"
#include "coupling/McGearInPos.h"
#include "coupling/McPhasing.h"

using namespace motiontest;
using namespace mcgearpos;

namespace {

constexpr bool kOrders[] = {false, true};  // blocks after the axes, before them
constexpr XSHORT IN_EXEC = 2, OUT_ABORTED = 4, OUT_BUSY = 5, OUT_ACTIVE = 6, OUT_ERROR = 7, OUT_ERROR_ID = 8;

AxisParams Params()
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

struct Gear {
    double num = 1, den = 1, mpos = 10, spos = 20, mdist = 5, V = 4, A = 10, D = 10, J = 0;
    double mode = 1;
};

void SetGear(CoupleRig& r, XBlock* b, const Gear& g)
{
    const double v[] = {g.num, g.den, g.mpos, g.spos, g.mdist, g.V, g.A, g.D, g.J, g.mode, 2};
    for (int i = 0; i < 11; ++i)
        r.SetIn(b, static_cast<XSHORT>(IN_NUM + i), v[i]);
}

XLONG StateOf(const XBlock* b)
{
    const bool bMcp = b->GetStatCount() == static_cast<XSHORT>(MCP_GearInPos::kStat.size());
    return XStatLong(b, bMcp ? XPin(MCP_GearInPos::kStat, u"state") : XPin(MC_GearInPos::kStat, u"state"));
}

}  // namespace

// Master at constant velocity, slave at rest near where the target will be when the master
// enters the window: state 13 while the master is outside, then the synchronisation, InSync
// two ticks after it ended, and the slave at SlaveSyncPosition with the geared velocity when
// the master is at MasterSyncPosition; the target exactly from then on.
TEST(GearInPos, SynchronisesInTheWindow)
{
    struct Case {
        const char* name;
        const XCHAR* cls;
        double m0, mv, s0;
        Gear g;
        bool bWait;  // the master starts outside the window
        bool bMeet;  // in sync before the master passes MasterSyncPosition
    } cases[] = {
        {"window entered from below", u"MCP_GearInPos", 0.0, 1.0, 15.0, Gear{}, true, true},
        {"window entered from above", u"MC_GearInPos", 20.0, -1.0, 25.0, Gear{}, true, true},
        {"ratio -1/2", u"MCP_GearInPos", 0.0, 1.0, 22.5, Gear{-1, 2}, true, true},
        {"window crossed within one tick", u"MCP_GearInPos", 0.0, 1.0, 20.0, Gear{1, 1, 10.005, 20, 0.004}, true,
         false},
        {"no window: at once", u"MC_GearInPos", 0.0, 1.0, 10.0, Gear{1, 1, 10, 20, 0}, false, true},
    };
    ForEachFormAndOrder(cases, kBothSides, [&](const Case& c, const BlockOrder& o) {
        CoupleRig r({c.cls}, SlaveRigOptions(o.bBlocksFirst));
        ASSERT_TRUE(r.Ok());
        r.Start(Params(), c.m0, c.s0);
        r.MoveMaster(c.mv);
        XBlock* b = r.Block();
        SetGear(r, b, c.g);
        r.SetIn(b, IN_EXEC, 1.0);
        OM_Axis *m = r.Master(), *sl = r.Slave();
        int syncEnd = -1, inSync = -1, met = -1;
        bool bWaited = false;
        double prevPos = CoupleRig::PosOf(sl), prevVel = 0.0;
        for (int i = 0; i < 2000 && (met < 0 || inSync < 0 || i < inSync + 5); ++i) {
            ASSERT_EQ(r.Tick(), XR_OK);
            ASSERT_TRUE(r.Out(b, OUT_BUSY)) << i;
            ASSERT_FALSE(r.Out(b, OUT_ERROR)) << r.OutL(b, OUT_ERROR_ID);
            if (StateOf(b) == 13) {
                bWaited = true;
                ASSERT_FALSE(r.Out(b, OUT_ACTIVE));
            }
            if (syncEnd < 0 && StateOf(b) >= 28)
                syncEnd = i;
            if (inSync < 0 && r.Out(b, OUT_IN_SYNC))
                inSync = i;
            // The slave's command is continuous.
            const double pos = CoupleRig::PosOf(sl), vel = CoupleRig::VelOf(sl);
            ASSERT_NEAR(pos - prevPos, (vel + prevVel) / 2.0 * 0.01, std::fabs(vel - prevVel) * 0.01 + 1e-6) << i;
            prevPos = pos;
            prevVel = vel;
            if (std::fabs(CoupleRig::PosOf(m) - c.g.mpos) < 0.005 && met < 0)
                met = inSync >= 0 ? i : 2000;
        }
        EXPECT_EQ(bWaited, c.bWait);
        ASSERT_GE(inSync, 0);
        EXPECT_EQ(met >= 0 && met < 2000, c.bMeet);
        EXPECT_EQ(inSync, syncEnd + 2);
        const double r0 = c.g.num / c.g.den;
        EXPECT_NEAR(CoupleRig::PosOf(sl), c.g.spos + (CoupleRig::PosOf(m) - c.g.mpos) * r0, 1e-9);
        EXPECT_NEAR(CoupleRig::VelOf(sl), c.mv * r0, 1e-9);
        EXPECT_NEAR(XOutDouble(b, OUT_SYNC_DISTANCE), 0.0, 1e-9);
        EXPECT_EQ(sl->State(), MC_SYNCHRONIZED);
        EXPECT_EQ(sl->Buf() & MCB_GEAR, MCB_GEAR);
    });
}

// Start and end cases: already on the target, refusals, the slave taken by another block, the
// gear-out request, a state that no state handles, no master.
TEST(GearInPos, StartAndEndScenarios)
{
    enum Act { NONE, ABORT_BY_OTHER, GEAR_OUT, BAD_STATE };
    struct Case {
        const char* name;
        const XCHAR* cls;
        Gear g;
        double s0;
        Act act;
        bool bMaster;
        XLONG errEnd;
        bool bInSyncAtEdge, bErrorEnd, bAbortedEnd;
        bool bSlotsTouched;
    } cases[] = {
        {"on the target already", u"MCP_GearInPos", Gear{}, 20.0, NONE, true, 0, true, false, false, true},
        {"denominator 0", u"MCP_GearInPos", Gear{1, 0}, 20.0, NONE, true, -700, false, true, false, false},
        {"MC_ with its default pins", u"MC_GearInPos", Gear{0, 0, 10, 20, 5, 4, 10, 10, 0, 0}, 20.0, NONE, true, -700,
         false, true, false, false},
        {"negative start distance", u"MC_GearInPos", Gear{1, 1, 10, 20, -1}, 20.0, NONE, true, -700, false, true, false,
         false},
        {"BufferMode 7", u"MCP_GearInPos", Gear{1, 1, 10, 20, 5, 4, 10, 10, 0, 7}, 20.0, NONE, true, -700, false, true,
         false, false},
        {"taken by another block", u"MCP_GearInPos", Gear{}, 20.0, ABORT_BY_OTHER, true, -722, true, false, true, true},
        {"gear-out request", u"MC_GearInPos", Gear{}, 20.0, GEAR_OUT, true, 0, true, false, false, true},
        {"state 5", u"MCP_GearInPos", Gear{}, 20.0, BAD_STATE, true, -101, true, true, false, true},
        {"no master", u"MCP_GearInPos", Gear{}, 20.0, NONE, false, -720, false, true, false, false},
    };
    ForEachFormAndOrder(cases, kBothSides, [&](const Case& c, const BlockOrder& o) {
        CoupleRig r({c.cls, u"MCP_GearInPos"}, SlaveRigOptions(o.bBlocksFirst));
        ASSERT_TRUE(r.Ok());
        r.Start(Params(), 10.0, c.s0);
        XBlock *b = r.Block(0), *other = r.Block(1);
        OM_Axis* sl = r.Slave();
        SetGear(r, b, c.g);
        SetGear(r, other, Gear{});
        if (!c.bMaster)
            b->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;
        r.SetIn(b, IN_EXEC, 1.0);
        ASSERT_EQ(r.Tick(), XR_OK);
        EXPECT_EQ(r.Out(b, OUT_IN_SYNC), c.bInSyncAtEdge);
        EXPECT_FALSE(r.Out(b, OUT_START_SYNC));
        EXPECT_EQ(sl->StRef(Ax::ST_ACT_MOVE) == b, c.bSlotsTouched);
        if (c.g.den == 0) {
            EXPECT_EQ(XOutDouble(b, OUT_SYNC_DISTANCE), 0.0);
        }
        switch (c.act) {
        case ABORT_BY_OTHER: r.SetIn(other, IN_EXEC, 1.0); break;
        case GEAR_OUT: sl->SetStL(Ax::ST_BUF, sl->Buf() | MCB_GEAR_OUT); break;
        case BAD_STATE: XSetStatLong(b, XPin(MCP_GearInPos::kStat, u"state"), 5); break;
        case NONE: break;
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(r.Tick(), XR_OK);
            sl->SetStL(Ax::ST_BUF, sl->Buf() & ~MCB_GEAR_OUT);
        }
        EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), c.errEnd);
        EXPECT_EQ(r.Out(b, OUT_ERROR), c.bErrorEnd);
        EXPECT_EQ(r.Out(b, OUT_ABORTED), c.bAbortedEnd);
        if (c.act != NONE || !c.bSlotsTouched) {
            EXPECT_FALSE(r.Out(b, OUT_BUSY));
            EXPECT_NE(sl->StRef(Ax::ST_ACT_MOVE), b);
            EXPECT_NE(sl->StRef(Ax::ST_NEXT_MOVE), b);
        }
        if (c.act == ABORT_BY_OTHER) {
            EXPECT_EQ(sl->StRef(Ax::ST_ACT_MOVE), other);
        }
        if (c.act == GEAR_OUT) {
            EXPECT_EQ(sl->Buf() & MCB_GEAR, 0);
        }
    });
}

// MCP_: the ratio changed in sync with the master 10 past its sync position: the slave keeps
// the programmed relation SlaveSyncPosition + (P - MasterSyncPosition) r with the new ratio,
// brought onto it without a step and within its limits (StartSync meanwhile, SyncDistance the
// distance from that relation, InSync again at the end); 1/1 -> 2/1 moves the target by 10
// ahead, 1/1 -> -1/2 by 15 back. MC_: changing the input changes nothing.
TEST(GearInPos, RatioChangeWhileInSync)
{
    const struct {
        double num, den;
        double jerk;
    } changes[] = {{2, 1, 0.0}, {-1, 2, 0.0}, {2, 1, 100.0}};
    for (bool bFirst : kOrders) {
        for (const auto& ch : changes) {
            SCOPED_TRACE(::testing::Message() << (bFirst ? "blocks first, " : "blocks after, ") << ch.num << "/"
                                              << ch.den << " jerk " << ch.jerk);
            CoupleRig r({u"MCP_GearInPos"}, SlaveRigOptions(bFirst));
            ASSERT_TRUE(r.Ok());
            CoupleRig twin({u"MC_GearInPos"}, SlaveRigOptions(bFirst));
            ASSERT_TRUE(twin.Ok());
            for (CoupleRig* p : {&r, &twin}) {
                p->Start(Params(), 10.0, 20.0);
                p->MoveMaster(0.5);
                Gear g;
                g.J = ch.jerk;
                SetGear(*p, p->Block(0), g);
                p->SetIn(p->Block(0), IN_EXEC, 1.0);
                p->Run(2000);
            }
            XBlock *b = r.Block(0), *mc = twin.Block(0);
            ASSERT_TRUE(r.Out(b, OUT_IN_SYNC));
            ASSERT_TRUE(twin.Out(mc, OUT_IN_SYNC));
            ASSERT_NEAR(CoupleRig::PosOf(r.Master()), 20.0, 1e-6);
            r.SetIn(b, IN_NUM, ch.num);
            r.SetIn(b, IN_DEN, ch.den);
            twin.SetIn(mc, IN_NUM, ch.num);
            twin.SetIn(mc, IN_DEN, ch.den);
            const double ratio = ch.num / ch.den, T = 0.01, A = 10.0, V = 4.0;
            const auto relation = [&](double m) { return 20.0 + (m - 10.0) * ratio; };
            double prevPos = CoupleRig::PosOf(r.Slave()), prevVel = CoupleRig::VelOf(r.Slave());
            double prevMaster = CoupleRig::PosOf(r.Master());
            int inSync = -1;
            bool bStartSync = false;
            for (int i = 0; i < 3000 && inSync < 0; ++i) {
                ASSERT_EQ(r.Tick(), XR_OK);
                twin.Tick();
                const double pos = CoupleRig::PosOf(r.Slave()), vel = CoupleRig::VelOf(r.Slave());
                ASSERT_NEAR(pos - prevPos, (vel + prevVel) / 2.0 * T, std::fabs(vel - prevVel) * T + 1e-6) << i;
                ASSERT_LE(std::fabs(vel - prevVel), A * T * (1 + 1e-6)) << i;
                ASSERT_LE(std::fabs(vel), V * (1 + 1e-6)) << i;
                // The block's tick sees the axes' rows of this tick, or (run before them) of the
                // tick before.
                const double mpos = CoupleRig::PosOf(r.Master());
                const double dist = bFirst ? prevPos - relation(prevMaster) : pos - relation(mpos);
                ASSERT_NEAR(XOutDouble(b, OUT_SYNC_DISTANCE), dist, 1e-9) << i;
                prevMaster = mpos;
                ASSERT_EQ(r.OutL(b, OUT_ERROR_ID), 0) << i;
                bStartSync = bStartSync || r.Out(b, OUT_START_SYNC);
                if (r.Out(b, OUT_IN_SYNC))
                    inSync = i;
                prevPos = pos;
                prevVel = vel;
                EXPECT_NEAR(CoupleRig::VelOf(twin.Slave()), 0.5, 1e-12);
            }
            ASSERT_GE(inSync, 0);
            EXPECT_TRUE(bStartSync);
            r.Run(5);
            EXPECT_NEAR(CoupleRig::VelOf(r.Slave()), 0.5 * ratio, 1e-9);
            EXPECT_NEAR(CoupleRig::PosOf(r.Slave()), relation(CoupleRig::PosOf(r.Master())), 1e-9);
            EXPECT_NEAR(XOutDouble(b, OUT_SYNC_DISTANCE), 0.0, 1e-9);
            EXPECT_NEAR(CoupleRig::PosOf(twin.Slave()), 20.0 + (CoupleRig::PosOf(twin.Master()) - 10.0), 1e-9);
            // An invalid ratio keeps the last valid one and shows -700 meanwhile.
            r.SetIn(b, IN_DEN, 0.0);
            r.Tick();
            EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), XR_MC_INVALID_PARAM);
            EXPECT_TRUE(r.Out(b, OUT_BUSY));
            EXPECT_NEAR(CoupleRig::VelOf(r.Slave()), 0.5 * ratio, 1e-9);
            r.SetIn(b, IN_DEN, ch.den);
            r.Tick();
            EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), 0);
            EXPECT_NEAR(XOutDouble(b, OUT_SYNC_DISTANCE), 0.0, 1e-9);
        }
    }
}

// MCP_: the ratio changed while the slave synchronises (state 20, twenty ticks into the ramp-in;
// master at 1 from 0, slave at rest at 15, sync positions 10 and 20, window 5): the slave is
// brought onto the programmed relation with the new ratio, every row within its limits as the
// test judges them (RowJudge: V 4, A = D 10, MaxJerk 0 or 100 with Jerk the same), InSync at the
// end and the relation kept from then on.
TEST(GearInPos, RatioChangeWhileSynchronising)
{
    const struct {
        double num, den, jerk;
    } cases[] = {{2, 1, 0.0}, {2, 1, 100.0}, {-1, 2, 0.0}, {1, 2, 100.0}};
    for (bool bFirst : kOrders) {
        for (const auto& c : cases) {
            if (HasFatalFailure())
                return;
            SCOPED_TRACE(::testing::Message() << (bFirst ? "blocks first, " : "blocks after, ") << c.num << "/" << c.den
                                              << " jerk " << c.jerk);
            CoupleRig r({u"MCP_GearInPos"}, SlaveRigOptions(bFirst));
            ASSERT_TRUE(r.Ok());
            AxisParams par = Params();
            par.jerk = c.jerk;
            r.Start(par, 0.0, 15.0);
            r.MoveMaster(1.0);
            XBlock* b = r.Block(0);
            Gear g;
            g.J = c.jerk;
            SetGear(r, b, g);
            r.SetIn(b, IN_EXEC, 1.0);
            const double T = r.T();
            camtest::RowJudge judge(par, T);
            judge.Next(camtest::RowOf(r.Slave()), 0.0);
            int inSync = -1, syncTicks = 0;
            bool bChanged = false;
            for (int i = 0; i < 3000 && inSync < 0 && !HasFatalFailure(); ++i) {
                if (StateOf(b) == MC_GP_SYNC && ++syncTicks == 20 && !bChanged) {
                    r.SetIn(b, IN_NUM, c.num);
                    r.SetIn(b, IN_DEN, c.den);
                    bChanged = true;
                }
                ASSERT_EQ(r.Tick(), XR_OK);
                ASSERT_EQ(r.OutL(b, OUT_ERROR_ID), 0) << "tick " << i;
                ASSERT_EQ(judge.Next(camtest::RowOf(r.Slave()), 0.0), "") << "tick " << i;
                if (bChanged && r.Out(b, OUT_IN_SYNC))
                    inSync = i;
                ASSERT_TRUE(bChanged || !r.Out(b, OUT_IN_SYNC)) << "in sync before the change, tick " << i;
            }
            ASSERT_TRUE(bChanged);
            ASSERT_GE(inSync, 0) << "never in sync again";
            const double ratio = c.num / c.den;
            for (int i = 0; i < 5 && !HasFatalFailure(); ++i) {
                ASSERT_EQ(r.Tick(), XR_OK);
                ASSERT_EQ(judge.Next(camtest::RowOf(r.Slave()), 0.0), "") << "after InSync, tick " << i;
            }
            EXPECT_NEAR(CoupleRig::PosOf(r.Slave()), 20.0 + (CoupleRig::PosOf(r.Master()) - 10.0) * ratio, 1e-9);
            EXPECT_NEAR(CoupleRig::VelOf(r.Slave()), ratio, 1e-9);
        }
    }
}

// SyncDistance = (slave - SlaveSyncPosition) - (master - MasterSyncPosition) num / den, with
// sync positions that differ, a negative ratio and the slave's s0 apart from 0: idle from the
// inputs (MC_ before its first start 0: no ratio latched); waiting for the master (state 13)
// with the values in force, a refused or non-number sync position not counted.
TEST(GearInPos, SyncDistanceWithDifferentSyncPositions)
{
    for (const XCHAR* cls : {u"MCP_GearInPos", u"MC_GearInPos"}) {
        SCOPED_TRACE(libtest::N(cls));
        const bool bMcp = std::u16string(cls) == u"MCP_GearInPos";
        CoupleRig r({cls}, SlaveRigOptions(false));
        ASSERT_TRUE(r.Ok());
        r.Start(Params(), -4.0, 6.5);
        XBlock* b = r.Block(0);
        Gear g{-3, 2, 3.0, -7.0, 1.0};
        SetGear(r, b, g);
        r.Run(1);
        const auto sync = [&] { return XOutDouble(b, OUT_SYNC_DISTANCE); };
        // (6.5 + 7) - (-4 - 3)(-3/2) = 13.5 - 10.5
        EXPECT_DOUBLE_EQ(sync(), bMcp ? 3.0 : 0.0);
        // Started, the master standing outside the window: state 13.
        r.SetIn(b, IN_EXEC, 1.0);
        r.Run(2);
        ASSERT_EQ(StateOf(b), 13);
        EXPECT_DOUBLE_EQ(sync(), 3.0);
        // A new sync position as the coupling takes it (a finite one while it only waits; MC_:
        // the inputs with the latched ratio); MCP_: one it refuses (no number) not counted.
        r.SetIn(b, IN_SPOS, -8.0);
        r.Run(1);
        EXPECT_DOUBLE_EQ(sync(), 4.0);
        if (bMcp) {
            r.SetIn(b, IN_MPOS, std::nan(""));
            r.Run(1);
            EXPECT_DOUBLE_EQ(sync(), 4.0);
            EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), XR_MC_INVALID_PARAM);
        }
    }
}

// MCP_ in sync (master at 0.5, sync positions 10 and 20, the slave's system velocity 8):
// values that would step the slave's target by more than one tick of 8 or gear it beyond 8
// are refused with -700 while the slave follows the last valid ones without a step; a small
// shift of the sync position is taken. At the start, with the master already in the window,
// such a target ends the block with -700 and leaves the slave at rest where it is.
TEST(GearInPos, ClientValuesBeyondTheSlavesLimits)
{
    const struct {
        XSHORT in;
        double value;
        bool taken;
        double spos;  // the relation followed afterwards: spos + (P - 10)
    } rows[] = {
        {IN_SPOS, 1e300, false, 20},  {IN_SPOS, 21, false, 20},     {IN_SPOS, 20.05, true, 20.05},
        {IN_MPOS, -1e12, false, 20},  {IN_MPOS, 9.97, true, 20.03}, {IN_NUM, 2147483647, false, 20},
        {IN_NUM, -2147483648.0, false, 20}, {IN_NUM, 17, false, 20},
    };
    for (bool bFirst : kOrders) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << (bFirst ? "blocks first, " : "") << "input " << row.in << " = "
                                              << row.value);
            CoupleRig r({u"MCP_GearInPos"}, SlaveRigOptions(bFirst));
            ASSERT_TRUE(r.Ok());
            r.Start(Params(), 10.0, 20.0);
            r.MoveMaster(0.5);
            XBlock* b = r.Block(0);
            SetGear(r, b, Gear{});
            r.SetIn(b, IN_EXEC, 1.0);
            r.Run(2000);
            ASSERT_TRUE(r.Out(b, OUT_IN_SYNC));
            const double good = XInDouble(b, row.in);
            r.SetIn(b, row.in, row.value);
            double prev = CoupleRig::PosOf(r.Slave());
            for (int i = 0; i < 100; ++i) {
                ASSERT_EQ(r.Tick(), XR_OK);
                ASSERT_EQ(r.OutL(b, OUT_ERROR_ID), row.taken ? 0 : XR_MC_INVALID_PARAM) << i;
                ASSERT_TRUE(r.Out(b, OUT_BUSY));
                const double pos = CoupleRig::PosOf(r.Slave());
                ASSERT_LE(std::fabs(pos - prev), row.taken && i < 2 ? 0.06 : 0.5 * 0.01 * (1 + 1e-9)) << i;
                prev = pos;
            }
            EXPECT_NEAR(CoupleRig::VelOf(r.Slave()), 0.5, 1e-12);
            EXPECT_NEAR(CoupleRig::PosOf(r.Slave()), row.spos + CoupleRig::PosOf(r.Master()) - 10.0, 1e-9);
            // SyncDistance with the values in force: a refused value does not count.
            EXPECT_NEAR(XOutDouble(b, OUT_SYNC_DISTANCE), 0.0, 1e-9);
            r.SetIn(b, row.in, good);
            r.Run(1);
            EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), 0);
        }
    }
    // At the start, the master at the sync position, no start window.
    const struct {
        const XCHAR* cls;
        XSHORT in;
        double value;
    } starts[] = {{u"MCP_GearInPos", IN_SPOS, 1e300}, {u"MC_GearInPos", IN_SPOS, -500},
                  {u"MC_GearInPos", IN_NUM, 2147483647}, {u"MCP_GearInPos", IN_NUM, 17}};
    for (const auto& row : starts) {
        SCOPED_TRACE(::testing::Message() << "start: input " << row.in << " = " << row.value);
        CoupleRig r({row.cls}, SlaveRigOptions(false));
        ASSERT_TRUE(r.Ok());
        r.Start(Params(), 10.0, 3.0);
        r.MoveMaster(0.5);
        XBlock* b = r.Block(0);
        Gear g;
        g.mdist = 0;
        SetGear(r, b, g);
        r.SetIn(b, row.in, row.value);
        r.SetIn(b, IN_EXEC, 1.0);
        r.Run(20);
        EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), XR_MC_INVALID_PARAM);
        EXPECT_FALSE(r.Out(b, OUT_BUSY));
        EXPECT_EQ(r.Slave()->StRef(OM_Axis::ST_ACT_MOVE), nullptr);
        EXPECT_NEAR(CoupleRig::PosOf(r.Slave()), 3.0, 1e-12);
        EXPECT_EQ(CoupleRig::VelOf(r.Slave()), 0.0);
    }
}

// A slave geared at ratio 2 (MC_GearInPos, MC_GearIn) and shifted by 0.5 on the master side
// ends 2 x 0.5 away from an unshifted twin, in both block orders.
TEST(GearInPos, PhaseShiftMovesTheSlaveByRatioTimesShift)
{
    struct Coupling {
        const XCHAR* cls;
        std::vector<double> pins;  // from input 3 on
        XSHORT outCoupled;         // InSync, InGear
    } couplings[] = {
        {u"MC_GearInPos", {2, 1, 10, 20, 5, 4, 10, 10, 0, 1, 2}, OUT_IN_SYNC},
        {u"MC_GearIn", {2, 1, 10, 10, 0, 1}, 2},
    };
    for (const Coupling& cp : couplings) {
        for (bool bFirst : kOrders) {
            SCOPED_TRACE(testing::Message() << N(cp.cls) << (bFirst ? ", blocks first" : ", blocks after"));
            CoupleRig r({cp.cls, u"MCP_PhasingRelative"}, SlaveRigOptions(bFirst)),
                twin({cp.cls, u"MCP_PhasingRelative"}, SlaveRigOptions(bFirst));
            ASSERT_TRUE(r.Ok() && twin.Ok());
            for (CoupleRig* p : {&r, &twin}) {
                p->Start(Params(), 10.0, 20.0);
                p->MoveMaster(0.5);
                for (size_t i = 0; i < cp.pins.size(); ++i)
                    p->SetIn(p->Block(0), static_cast<XSHORT>(3 + i), cp.pins[i]);
                p->SetIn(p->Block(0), IN_EXEC, 1.0);
                const double shift[] = {0.5, 1, 1, 1, 0, 1};
                for (int i = 0; i < 6; ++i)
                    p->SetIn(p->Block(1), static_cast<XSHORT>(mcphase::IN_SHIFT + i), shift[i]);
            }
            for (int i = 0; i < 300; ++i) {
                r.Tick();
                twin.Tick();
            }
            ASSERT_TRUE(r.Out(r.Block(0), cp.outCoupled));
            r.SetIn(r.Block(1), mcphase::IN_EXEC, 1.0);
            for (int i = 0; i < 300; ++i) {
                r.Tick();
                twin.Tick();
            }
            EXPECT_TRUE(XOutBool(r.Block(1), mcphase::OUT_DONE));
            EXPECT_TRUE(r.Out(r.Block(0), cp.outCoupled));
            EXPECT_NEAR(CoupleRig::PosOf(r.Slave()) - CoupleRig::PosOf(twin.Slave()), 1.0, 1e-9);
            EXPECT_NEAR(CoupleRig::VelOf(r.Slave()), CoupleRig::VelOf(twin.Slave()), 1e-9);
            EXPECT_EQ(CoupleRig::PosOf(r.Master()), CoupleRig::PosOf(twin.Master()));
        }
    }
}

namespace {

double Uniform(std::mt19937_64& g, double lo, double hi)
{
    return lo + (hi - lo) * static_cast<double>(g() >> 11) * 0x1.0p-53;
}

// The seeded tests' slave: V 2-6, A and D 2-12 (system limits twice those), a jerk limit 20-400
// but for every third seed, software limits at +-90.
AxisParams DrawSlaveLimits(std::mt19937_64& g, std::uint64_t seed)
{
    AxisParams p;
    p.vAppl = Uniform(g, 2, 6), p.vSys = 2 * p.vAppl;
    p.aAppl = Uniform(g, 2, 12), p.aSys = 2 * p.aAppl;
    p.dAppl = Uniform(g, 2, 12), p.dSys = 2 * p.dAppl;
    p.jerk = seed % 3 == 0 ? 0.0 : Uniform(g, 20, 400);
    p.swNeg = -90, p.swPos = 90;
    return p;
}

// The seeded tests' gear, drawn after the slave's limits: a ratio of 1-3 over 1-3, negative for
// about every fourth seed (the numerator drawn before its sign); the rest at the defaults.
Gear DrawRatio(std::mt19937_64& g)
{
    Gear gear;
    const double num = static_cast<double>(1 + g() % 3);
    gear.num = num * (g() % 4 == 0 ? -1 : 1);
    gear.den = static_cast<double>(1 + g() % 3);
    return gear;
}

}  // namespace

// A target that has passed SlaveSyncPosition and runs away from the slave (the master 20 past
// MasterSyncPosition at the start, the slave at rest 40 behind the target): the slave chases the
// target itself, every row within its limits, in sync within 1.1 times the least time any slave
// could take (13.75 s: the relative velocity from -1 to 3 and back to 0 at A, the rest at 3).
// One it cannot catch within the block's Velocity, or catches only beyond its software limit (at
// relative 1 after 40 s, the target then at 160), is chased while the slave can still stop within
// its range: a master that slows down in time (after 5 s, to 1) is caught; one that does not ends
// the block with -711 or -710, the slave held in its error stop within its range, before the axis
// would stop it there. A cyclic slave has no range: chased on, but a target faster than Velocity
// ends the block at once. Before, the approach went to SlaveSyncPosition, arrived behind the
// target, and a ramp-in put off the join (the target outrunning the slave: a ramp-in carried it to
// the software limit, -710 from the axis); then the refusal came at once, also where the master
// slowed down in time.
TEST(GearInPos, TargetRunningAwayIsChasedOrRefused)
{
    struct Case {
        const char* name;
        double mv, V, jerk;
        XLONG err;
        XLONG type = 1;      // 3: a cyclic slave, whose range is not supervised
        double mvLater = 0;  // not 0: the master slows down to it after 5 s, at 1
    } cases[] = {
        {"caught", 1.0, 0.0, 0.0, XR_OK},
        {"caught with a jerk limit", 1.0, 0.0, 100.0, XR_OK},
        {"caught only beyond the software limit", 3.0, 0.0, 0.0, XR_MC_POSITION_LIMIT},
        {"the same, the master slowing down in time", 3.0, 0.0, 0.0, XR_OK, 1, 1.0},
        {"the same with a jerk limit", 3.0, 0.0, 100.0, XR_OK, 1, 1.0},
        {"the same on a cyclic slave: chased on", 3.0, 0.0, 0.0, XR_OK, 3},
        {"faster than Velocity", 3.5, 3.0, 100.0, XR_MC_VELOCITY_LIMIT},
        {"faster than Velocity, the master slowing down in time", 3.5, 3.0, 100.0, XR_OK, 1, 1.0},
        {"faster than Velocity on a cyclic slave", 3.5, 3.0, 100.0, XR_MC_VELOCITY_LIMIT, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double T = 0.01;
        AxisParams p = Params();
        p.jerk = c.jerk;
        p.type = c.type;
        CoupleRig r({u"MCP_GearInPos"}, SlaveRigOptions(false));
        ASSERT_TRUE(r.Ok());
        r.Start(p, 30.0, 0.0);
        AxisParams pm = p;  // the master: a linear axis with a range it does not leave
        pm.type = 1, pm.minPos = -1e4, pm.maxPos = 1e4, pm.swNeg = -5e3, pm.swPos = 5e3;
        r.SetParams(r.Master(), pm);
        for (XSHORT in : {Ax::IN_EN_LIM_NEG, Ax::IN_EN_LIM_POS})  // the slave's at -90 and 90
            XSetPinDouble(&r.Slave()->GetInAddr(in)->xav, 1.0);
        if (c.mvLater != 0) {
            const MasterFn hold = ConstantVelocity(r.Master()->St(Ax::ST_S), c.mv, T);
            const MasterFn slow = camtest::RampToVelocity(hold(500), c.mvLater, 1.0, T);
            r.DriveMaster([hold, slow](int k) { return k <= 500 ? hold(k) : slow(k - 500); });
        } else {
            r.MoveMaster(c.mv);
        }
        XBlock* b = r.Block();
        Gear g{1, 1, 10, 20, 0};
        g.V = c.V, g.A = g.D = 0;
        SetGear(r, b, g);
        r.SetIn(b, IN_EXEC, 1.0);
        OM_Axis* sl = r.Slave();
        camtest::RowJudge judge(p, T);
        judge.Next(camtest::RowOf(sl), 0.0);
        int inSync = -1;
        // A cyclic slave, chased on, is not caught within the ticks run (its position wraps at 100).
        const int ticks = c.type == 1 ? 6000 : 1600;
        for (int i = 0; i < ticks && inSync < 0 && !r.Out(b, OUT_ERROR); ++i) {
            ASSERT_EQ(r.Tick(), XR_OK);
            ASSERT_EQ(judge.Next(camtest::RowOf(sl), 0.0), "") << "tick " << i;
            if (r.Out(b, OUT_IN_SYNC))
                inSync = i;
        }
        if (c.err != XR_OK) {
            EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), c.err);
            const double at = CoupleRig::PosOf(sl);
            for (int i = 0; i < 1000 && CoupleRig::VelOf(sl) != 0.0; ++i)
                ASSERT_EQ(r.Tick(), XR_OK);
            EXPECT_EQ(sl->State(), MC_ERRORSTOP);
            EXPECT_EQ(CoupleRig::VelOf(sl), 0.0);
            if (c.type != 1) {  // refused at once
                EXPECT_NEAR(CoupleRig::PosOf(sl), 0.0, 1e-9);
            } else {  // chased as long as it could still stop within the software limit
                EXPECT_GT(at, 80.0);
                EXPECT_LE(CoupleRig::PosOf(sl), 90.0);
            }
            continue;
        }
        EXPECT_EQ(r.OutL(b, OUT_ERROR_ID), XR_OK);
        if (c.type != 1) {
            EXPECT_EQ(sl->State(), MC_SYNCHRONIZED);
            continue;
        }
        ASSERT_GE(inSync, 0);
        if (c.mv == 1.0)
            EXPECT_LE(inSync * T, 1.1 * 13.75);
        EXPECT_NEAR(CoupleRig::PosOf(sl), 20 + (CoupleRig::PosOf(r.Master()) - 10) * 1.0, 1e-9);
    }
}

// Seeded: a slave of random limits (acceleration and deceleration different, with and without
// a jerk limit) at rest or moving, a master at a random constant velocity or accelerating, a
// random ratio, sync positions and start window: every tick the slave's command stays within
// its application limits (the axis's own judgement: no -711, no -712), without an error, and
// the slave ends in sync on its target. (Across 800 seeds one more case, seed 594, decelerates
// 0.8 % beyond the limit in the tick the ramp-in takes over from an approach that already did.)
TEST(GearInPos, SeededSynchronisations)
{
    for (std::uint64_t seed = 1; seed <= 200 && !HasFatalFailure(); ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937_64 g(seed);
        const AxisParams p = DrawSlaveLimits(g, seed);
        Gear gear = DrawRatio(g);
        const double r = gear.num / gear.den;
        const double mv = Uniform(g, -0.9, 0.9) * p.vAppl / 2 / std::fabs(r);
        gear.mpos = Uniform(g, -10, 10), gear.spos = Uniform(g, -20, 20), gear.mdist = g() % 3 == 0 ? 0 : Uniform(g, 0, 8);
        gear.V = gear.A = gear.D = gear.J = 0;
        const double m0 = gear.mpos - mv * Uniform(g, 1, 8);
        const double s0 = Uniform(g, -40, 40);
        CoupleRig rig({u"MCP_GearInPos"}, SlaveRigOptions(seed % 2 == 0));
        ASSERT_TRUE(rig.Ok());
        rig.Start(p, m0, s0);
        AxisParams pm = p;  // the master: a range it does not leave
        pm.minPos = -1e4, pm.maxPos = 1e4, pm.swNeg = -5e3, pm.swPos = 5e3, pm.vAppl = 20, pm.vSys = 40;
        rig.SetParams(rig.Master(), pm);
        rig.MoveMaster(mv);
        XBlock* b = rig.Block();
        SetGear(rig, b, gear);
        rig.SetIn(b, IN_EXEC, 1.0);
        OM_Axis* sl = rig.Slave();
        int inSync = -1;
        for (int i = 0; i < 6000 && inSync < 0 && !HasFatalFailure(); ++i) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_GT(rig.OutL(b, OUT_ERROR_ID), -100) << "tick " << i;
            const double v = CoupleRig::VelOf(sl), a = XOutDouble(sl, Ax::OUT_ACC), up = v >= 0 ? a : -a;
            ASSERT_LE(std::fabs(v), p.vAppl * (1 + 1e-9)) << "tick " << i;
            ASSERT_LE(up, (v == 0 ? std::fmax(p.aAppl, p.dAppl) : p.aAppl) * (1 + 1e-9)) << "tick " << i;
            ASSERT_LE(-up, (v == 0 ? std::fmax(p.aAppl, p.dAppl) : p.dAppl) * (1 + 1e-9)) << "tick " << i;
            if (rig.Out(b, OUT_IN_SYNC))
                inSync = i;
        }
        ASSERT_GE(inSync, 0);
        EXPECT_NEAR(CoupleRig::PosOf(sl), gear.spos + (CoupleRig::PosOf(rig.Master()) - gear.mpos) * r, 1e-9);
    }
}

// Seeded: ramp-ins beside a master that runs at one velocity and, a random time after the
// start, changes to another at a constant acceleration, so that its acceleration starts and
// ends while a ramp-in runs (one planned again as the target moves). Every row keeps the
// slave's limits and the row rule, without an axis error. The named seeds broke them: a slave
// braking at D that crept beyond it as the check let the limits grow with the slave's own
// acceleration (929), and ramp-ins that no longer fit beside the accelerating target (velocity
// beyond V, 252 and 1800; -711/-712 at the axis, 829 to 104559); an approach that brought the slave
// to SlaveSyncPosition behind a target running away, left to a ramp-in to catch up (110222: put
// off to 45 s, out of the slave's range, -710; 110492 and 110854: 0.1-0.2 % beyond V; 105677:
// -711); a ramp-in that went on beyond V where none planned again kept it (105253, -711); ramp-ins
// passing on a master's acceleration step with a velocity step the slave's row rule refuses
// (104605, 104984, 105925, 112169); a chase joining a target whose acceleration had just stepped,
// with a velocity step of 1.27 max(A, D) T (750186, no jerk limit); an approach whose cruise at V,
// shorter than a tick, was planned as a bump 6e-7 V above it (3241); an approach whose ramp onto V
// ended a hair after a tick, its last acceleration zeroed as a residue: a step of 1.0001 J T
// (116012); a target running away refused at once on the gaps as they were, its master slowing
// down 0.8 s later (700731, -710). ORV_GEARPOS_RENEW_SEEDS runs that many seeds from
// ORV_GEARPOS_RENEW_FIRST (default 1) in place of the named ones.
TEST(GearInPos, RampInsBesideAMasterChangingVelocityKeepTheLimits)
{
    std::vector<std::uint64_t> seeds = {252,    829,    929,    1413,   1800,   1883,   100655, 101847, 103799,
                                        104559, 104605, 104984, 105253, 105677, 105925, 110222, 110492, 110854,
                                        112169, 750186, 3241,   116012, 700731};
    bool bNamed = true;
    if (const char* env = std::getenv("ORV_GEARPOS_RENEW_SEEDS"); env != nullptr && std::atoi(env) > 0) {
        bNamed = false;
        const char* fe = std::getenv("ORV_GEARPOS_RENEW_FIRST");
        const std::uint64_t first = fe != nullptr ? std::strtoull(fe, nullptr, 10) : 1;
        seeds.clear();
        for (int k = 0; k < std::atoi(env); ++k)
            seeds.push_back(first + static_cast<std::uint64_t>(k));
    }
    int bad = 0;
    for (const std::uint64_t seed : seeds) {
        std::mt19937_64 g(seed);
        const AxisParams p = DrawSlaveLimits(g, seed);
        Gear gear = DrawRatio(g);
        const double r = gear.num / gear.den;
        const double mv0 = Uniform(g, -0.9, 0.9) * p.vAppl / 2 / std::fabs(r);
        const double mv1 = std::copysign(Uniform(g, 0.05, 0.9) * p.vAppl / 2 / std::fabs(r), mv0);
        const double aM = Uniform(g, 0.1, 0.95) * std::fmin(p.aAppl, p.dAppl) / std::fabs(r);
        gear.mpos = Uniform(g, -10, 10), gear.spos = Uniform(g, -20, 20);
        gear.mdist = g() % 3 == 0 ? 0 : Uniform(g, 0, 8);
        gear.V = gear.A = gear.D = gear.J = 0;
        const double m0 = gear.mpos - mv0 * Uniform(g, 1, 8);
        const double s0 = Uniform(g, -40, 40);
        CoupleRig::Options opt = SlaveRigOptions(seed % 2 == 0);
        static constexpr double kPeriods[] = {0.001, 0.002, 0.005, 0.01};
        opt.T = kPeriods[g() % 4];
        const double T = opt.T;
        const int k1 = static_cast<int>(Uniform(g, 0, 4) / T);  // the tick the master changes velocity
        CoupleRig rig({u"MCP_GearInPos"}, opt);
        ASSERT_TRUE(rig.Ok());
        rig.Start(p, m0, s0);
        AxisParams pm = p;  // the master: a range and limits it does not leave
        pm.minPos = -1e4, pm.maxPos = 1e4, pm.swNeg = -5e3, pm.swPos = 5e3, pm.vAppl = 20, pm.vSys = 40;
        pm.aAppl = pm.dAppl = 1e3, pm.aSys = pm.dSys = 2e3, pm.jerk = 0;
        rig.SetParams(rig.Master(), pm);
        // At mv0 up to tick k1, then toward mv1 at aM, from m0 (the rows are relative to the
        // master's s0, m0 itself). The named seeds were found with the master starting at 2 m0
        // and keep that start.
        const double start = bNamed ? m0 : rig.Master()->St(Ax::ST_S);
        const MasterFn hold = camtest::RampToVelocity(MasterSample{start, mv0, 0.0}, mv0, aM, T);
        const MasterFn change = camtest::RampToVelocity(hold(k1), mv1, aM, T);
        rig.DriveMaster([hold, change, k1](int k) { return k <= k1 ? hold(k) : change(k - k1); });
        XBlock* b = rig.Block();
        SetGear(rig, b, gear);
        rig.SetIn(b, IN_EXEC, 1.0);
        OM_Axis* sl = rig.Slave();
        camtest::RowJudge judge(p, T);
        judge.Next(camtest::RowOf(sl), r * XOutDouble(rig.Master(), Ax::OUT_ACC));
        std::string why;
        McRow prev{};
        int i = 0;
        for (bool inSync = false; i < 6000 && !inSync && why.empty(); ++i) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            if (rig.OutL(b, OUT_ERROR_ID) < -99)
                why = "error " + std::to_string(rig.OutL(b, OUT_ERROR_ID));
            if (why.empty())
                why = judge.Next(camtest::RowOf(sl), r * XOutDouble(rig.Master(), Ax::OUT_ACC));
            const McRow now{CoupleRig::PosOf(sl), CoupleRig::VelOf(sl), XOutDouble(sl, Ax::OUT_ACC)};
            if (why.empty() && i > 0 && sl->RowRule(T).Check(prev, now) != XR_OK)
                why = "row rule";
            prev = now;
            inSync = rig.Out(b, OUT_IN_SYNC);
        }
        if (!why.empty()) {
            ++bad;
            ADD_FAILURE() << "seed " << seed << " (T " << T << ", V " << p.vAppl << ", J " << p.jerk << ", A " << p.aAppl << ", D "
                          << p.dAppl << ", r " << r << ", master " << mv0 << " -> " << mv1 << " at tick " << k1
                          << ", " << aM << "): tick " << i << ": " << why;
        }
    }
    if (seeds.size() > 20)
        std::printf("%zu seeds, %d broke the limits\n", seeds.size(), bad);
}
