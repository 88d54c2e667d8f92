// The gear-in and gear-out blocks on a master and a slave axis, and through them the coupling
// frame: start checks, taking the slave by BufferMode, the queue, aborts, the release; the
// synchronisation ramp against analytic results; ratio changes; seeded master motions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CoupleRig.h"
#include "coupling/McCouple.h"
#include "coupling/McPhasing.h"

using namespace motiontest;

namespace {

// The master's velocity command: block 0 of every rig below, an MCP_MoveVelocity on axis 0.
void MasterVelocity(CoupleRig& rig, double v, double A = 1.0)
{
    rig.Set(0, u"Velocity", std::fabs(v));
    rig.Set(0, u"Direction", v < 0.0 ? 3.0 : 1.0);
    rig.Set(0, u"Acceleration", A);
    rig.Set(0, u"Deceleration", A);
    rig.Exec(0, false);
    ASSERT_EQ(rig.Tick(), XR_OK);
    rig.Exec(0, true);
}

// A relative move of the master by d at velocity and acceleration va (block 0, an
// MCP_MoveRelative), started with a new edge of Execute.
void MasterMove(CoupleRig& rig, double d, double va)
{
    rig.Set(0, u"Distance", d);
    for (const XCHAR* pin : {u"Velocity", u"Acceleration", u"Deceleration"})
        rig.Set(0, pin, va);
    rig.Exec(0, false);
    ASSERT_EQ(rig.Tick(), XR_OK);
    rig.Exec(0, true);
}

void Gear(CoupleRig& rig, size_t i, XLONG num, XLONG den, XLONG mode = 1, double A = 0.0, double J = 0.0)
{
    rig.Set(i, u"RatioNumerator", num);
    rig.Set(i, u"RatioDenominator", den);
    rig.Set(i, u"BufferMode", mode);
    rig.Set(i, u"Acceleration", A);
    rig.Set(i, u"Deceleration", A);
    rig.Set(i, u"Jerk", J);
}

// Disconnects reference input `in` of block i (its value null).
void Disconnect(CoupleRig& rig, size_t i, const XCHAR* in)
{
    _XIV* p = rig.Block(i)->GetInAddr(rig.In(i, in));
    p->nSrcBlock = -32768;
    XAVSetRef(&p->xav, nullptr);
}

// The slave's commanded trajectory tick by tick, with the block's state.
struct Sample {
    double pos, vel, acc, mpos;
    XLONG state;
};

// Checks a recording: numbers only; within the ramp (state 20) velocity, acceleration and the
// velocity step within the slave's limits A; the position moves by the mean velocity of two
// ticks up to a quarter tick of the larger of A and the geared master acceleration aM, so no
// position step at any take or release.
std::string Violation(const std::vector<Sample>& s, double T, double A, double aM, double vMax)
{
    const double k = 1.000001, tol = 2e-6;
    for (size_t i = 0; i < s.size(); ++i) {
        const Sample& c = s[i];
        const std::string at = "tick " + std::to_string(i) + " state " + std::to_string(c.state) + ": ";
        if (!std::isfinite(c.pos) || !std::isfinite(c.vel) || !std::isfinite(c.acc))
            return at + "not a number";
        if (i == 0)
            continue;
        const Sample& q = s[i - 1];
        if (c.state == 20 && q.state == 20) {
            if (std::fabs(c.acc) > A * k + tol)
                return at + "acceleration " + std::to_string(c.acc);
            if (std::fabs(c.vel - q.vel) > A * T * k + tol)
                return at + "velocity step " + std::to_string(c.vel - q.vel);
            if (std::fabs(c.vel) > vMax * k + tol)
                return at + "velocity " + std::to_string(c.vel);
        }
        const double ds = c.pos - q.pos, bend = std::fmax(A, aM) * T * T / 4.0 * k;
        if (std::fabs(ds - (c.vel + q.vel) / 2.0 * T) > bend + 1e-9)
            return at + "position step " + std::to_string(ds);
    }
    return {};
}

Sample Take(const CoupleRig& rig, size_t i)
{
    return Sample{rig.Pos(1), rig.Vel(1), rig.Acc(1), rig.Pos(0), rig.StatL(i, u"state")};
}

// A slave of the ramps beside a master's other motion: V, A = D 2 (system and application
// limits alike), MaxJerk maxJerk (0: none), software limits at -sw and sw.
AxisParams RampSlave(double V, double maxJerk, double sw)
{
    AxisParams par;
    par.vSys = par.vAppl = V;
    par.aSys = par.aAppl = par.dSys = par.dAppl = 2.0;
    par.jerk = maxJerk;
    par.swNeg = -sw;
    par.swPos = sw;
    return par;
}

// Runs the gear-in block blk of rig, just executed to take the slave over, for up to 3 s and
// five ticks past InGear: "" where every row keeps V, A and D by regime and the row rule, and
// until InGear changes its acceleration by at most daMax a tick, with no error; else the first
// row that does not. *pAfter: the ticks run after InGear, -1 where it never rose.
std::string RunTakeOver(CoupleRig& rig, size_t blk, double T, double V, double A, double D, double daMax,
                        int* pAfter)
{
    const McRowRule rule = rig.Slave()->RowRule(T);
    const double k = kMcLimitFactor;
    McRow prev{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
    int after = -1;
    std::string broken;
    for (int i = 0; i < static_cast<int>(3.0 / T) && after < 5 && broken.empty(); ++i) {
        if (rig.Tick() != XR_OK)
            return "tick " + std::to_string(i) + " failed";
        const McRow now{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
        if (!(std::fabs(now.v) <= V * k && McRegimeKeeps(now.v, now.a, A * k, D * k) &&
              (after >= 0 || std::fabs(now.a - prev.a) <= daMax) && rule.Check(prev, now) == XR_OK &&
              rig.OutLong(blk, u"ErrorID") == 0 && rig.Slave()->StL(Ax::ST_ERR) == 0))
            broken = (testing::Message() << "tick " << i << " state " << rig.StatL(blk, u"state") << ": v " << prev.v
                                         << " a " << prev.a << " -> v " << now.v << " a " << now.a << ", error "
                                         << rig.OutLong(blk, u"ErrorID") << " axis " << rig.Slave()->StL(Ax::ST_ERR)
                                         << ", acceleration step at most " << daMax)
                         .GetString();
        prev = now;
        if (after >= 0 || rig.OutBool(blk, u"InGear"))
            ++after;
    }
    *pAfter = after;
    return broken;
}

}  // namespace

// The frame's start checks through MCP_GearIn, in both block orders: a missing reference
// (-720, also with Execute low), parameters refused (-700) with the slots untouched, a slave
// that stops (-703), a master that stops (followed), a state value no step knows (-101).
TEST(GearFrame, StartChecks)
{
    for (bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "blocks first" : "axes first");
        {
            CoupleRig rig({{u"MCP_GearIn"}}, bFirst);
            Disconnect(rig, 0, u"uSlave");
            rig.Exec(0, true);
            EXPECT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), "E:-720");
            rig.Exec(0, false);
            EXPECT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), ".:-720");
        }
        const struct {
            const char* what;
            XLONG num, den, mode, slaveState, masterState;
            const char* token;
        } cases[] = {
            {"numerator 0", 0, 1, 1, MC_STANDSTILL, MC_STANDSTILL, "E:-700"},
            {"denominator 0", 1, 0, 1, MC_STANDSTILL, MC_STANDSTILL, "E:-700"},
            {"denominator negative", 1, -2, 1, MC_STANDSTILL, MC_STANDSTILL, "E:-700"},
            {"buffer mode 7", 1, 1, 7, MC_STANDSTILL, MC_STANDSTILL, "E:-700"},
            {"slave stopping", 1, 1, 1, MC_STOPPING, MC_STANDSTILL, "E:-703"},
            {"slave disabled", 1, 1, 1, MC_DISABLED, MC_STANDSTILL, "E:-703"},
            {"master stopping", 1, 1, 1, MC_STANDSTILL, MC_STOPPING, "BAG:0"},
            {"negative ratio", -3, 2, 2, MC_STANDSTILL, MC_STANDSTILL, "BAG:0"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            CoupleRig rig({{u"MCP_GearIn"}}, bFirst);
            Gear(rig, 0, c.num, c.den, c.mode);
            char other = 0;
            rig.Slave()->SetStRef(Ax::ST_NEXT_MOVE, &other);
            rig.Slave()->SetStL(Ax::ST_STATE, c.slaveState);
            rig.Master()->SetStL(Ax::ST_STATE, c.masterState);
            rig.Exec(0, true);
            // The block's Main before the axes rewrite their state.
            EXPECT_EQ(rig.Block(0)->Main(), XR_OK);
            EXPECT_EQ(rig.Token(0), c.token);
            if (c.token[0] == 'E') {
                EXPECT_EQ(rig.Slave()->StRef(Ax::ST_NEXT_MOVE), &other);
            }
        }
        {
            CoupleRig rig({{u"MCP_GearIn"}}, bFirst);
            rig.Exec(0, true);
            rig.Run(2);
            EXPECT_EQ(rig.Token(0), "BAG:0");
            rig.SetStatL(0, u"state", 5);
            rig.Run(1);
            EXPECT_EQ(rig.Token(0), "E:-101");
            EXPECT_EQ(rig.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
    }
}

// The period check: a block period that differs from an axis's by exactly 1 % passes, by more
// it does not.
TEST(GearFrame, PeriodConflict)
{
    CoupleRig rig({});
    const double T = 0.01;
    const struct {
        double sample;
        bool conflict;
    } cases[] = {{0.01, false}, {0.0101, false}, {0.0099, false}, {0.010101, true}, {0.0098, true}, {0.0, true}};
    for (const auto& c : cases) {
        rig.Slave()->SetSt(Ax::ST_SAMPLE, c.sample);
        EXPECT_EQ(McPeriodConflict(T, rig.Slave()), c.conflict) << c.sample;
    }
    // At the start of a block that runs before the axes.
    CoupleRig first({{u"MCP_GearIn"}}, true);
    first.Run(1);
    first.Slave()->SetSt(Ax::ST_SAMPLE, 0.0102);
    first.Exec(0, true);
    EXPECT_EQ(first.Block(0)->Main(), XR_OK);
    EXPECT_EQ(first.Token(0), "E:-723");
}

// The queue of the slave: four gear-in blocks (Buffered) fill actMove, nextMove and nnMove and
// the fourth waits; a gear-out releases the active one and the queue moves up by one; an
// aborting gear-in then displaces the three holders and the waiting block at their next run.
// Both block orders give the same timeline (master and slave at rest).
TEST(GearFrame, QueueReleaseAndAbort)
{
    for (bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "blocks first" : "axes first");
        CoupleRig rig({{u"MCP_GearIn"}, {u"MCP_GearIn"}, {u"MCP_GearIn"}, {u"MCP_GearIn"}, {u"MC_GearOut"},
                       {u"MCP_GearIn"}},
                      bFirst);
        for (size_t i : {0, 1, 2, 3})
            Gear(rig, i, 1, 1, MC_BUFFERED);
        const struct {
            const char* exec;  // Execute of blocks 0..5
            std::vector<std::string> tokens;  // gear-in blocks 0, 1, 2, 3, 5
        } rows[] = {
            {"111100", {"BAG:0", "B:0", "B:0", "B:0", ".:0"}},
            {"111110", {"BAG:0", "B:0", "B:0", "B:0", ".:0"}},
            {"111110", {".:0", "BAG:0", "B:0", "B:0", ".:0"}},
            {"111111", {".:0", "BAG:0", "B:0", "B:0", "BAG:0"}},
            {"111111", {".:0", "C:-722", "C:-722", "C:-722", "BAG:0"}},
            {"011111", {".:0", "C:-722", "C:-722", "C:-722", "BAG:0"}},
        };
        const void* expectAct[] = {rig.Block(0), rig.Block(0), rig.Block(1), rig.Block(5), rig.Block(5), rig.Block(5)};
        for (size_t t = 0; t < std::size(rows); ++t) {
            SCOPED_TRACE(t);
            for (size_t i = 0; i < 6; ++i)
                rig.Exec(i, rows[t].exec[i] == '1');
            ASSERT_EQ(rig.Tick(), XR_OK);
            const size_t gears[] = {0, 1, 2, 3, 5};
            for (size_t k = 0; k < 5; ++k)
                EXPECT_EQ(rig.Token(gears[k]), rows[t].tokens[k]) << "block " << gears[k];
            EXPECT_EQ(rig.Slave()->StRef(Ax::ST_ACT_MOVE), expectAct[t]);
            if (t == 0) {
                EXPECT_EQ(rig.Slave()->StRef(Ax::ST_NEXT_MOVE), rig.Block(1));
                EXPECT_EQ(rig.Slave()->StRef(Ax::ST_NN_MOVE), rig.Block(2));
            }
            if (t == 2) {
                EXPECT_EQ(rig.Slave()->StRef(Ax::ST_NEXT_MOVE), rig.Block(2));
                EXPECT_EQ(rig.Slave()->StRef(Ax::ST_NN_MOVE), rig.Block(3));
            }
        }
        EXPECT_EQ(rig.Slave()->Buf() & (MCB_NEW_MOVE_ALL | MCB_GEAR_OUT), 0);
        EXPECT_EQ(rig.Slave()->Buf() & MCB_GEAR, MCB_GEAR);
        EXPECT_EQ(rig.StatL(0, u"state"), 0);
    }
}

// A block that loses its slave reference while it holds the slave gives it back: the slave
// runs on at its velocity; a queued block that fails leaves the queue.
TEST(GearFrame, LostReferenceReleases)
{
    CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}});
    MasterVelocity(rig, 0.5);
    rig.Run(100);
    Gear(rig, 1, 1, 1);
    rig.Exec(1, true);
    rig.Run(200);
    ASSERT_EQ(rig.Token(1), "BAG:0");
    const double v = rig.Vel(1);
    EXPECT_NEAR(v, 0.5, 1e-12);
    Disconnect(rig, 1, u"uSlave");
    rig.Run(1);
    EXPECT_EQ(rig.Token(1), "E:-720");
    EXPECT_EQ(rig.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
    EXPECT_EQ(rig.Slave()->Buf() & MCB_GEAR, 0);
    rig.Run(5);
    EXPECT_EQ(rig.Slave()->State(), MC_CONTINUOUS);
    EXPECT_NEAR(rig.Vel(1), v, 1e-12);

    // Queued in nextMove, a block without its master steps out; the one behind it moves up.
    CoupleRig queue({{u"MCP_GearIn"}, {u"MCP_GearIn"}, {u"MCP_GearIn"}});
    for (size_t i : {0, 1, 2}) {
        Gear(queue, i, 1, 1, MC_BUFFERED);
        queue.Exec(i, true);
    }
    queue.Run(1);
    ASSERT_EQ(queue.Slave()->StRef(Ax::ST_NEXT_MOVE), queue.Block(1));
    Disconnect(queue, 1, u"uMaster");
    queue.Run(1);
    EXPECT_EQ(queue.Token(1), "E:-720");
    EXPECT_EQ(queue.Slave()->StRef(Ax::ST_ACT_MOVE), queue.Block(0));
    EXPECT_EQ(queue.Slave()->StRef(Ax::ST_NEXT_MOVE), queue.Block(2));
    EXPECT_EQ(queue.Slave()->StRef(Ax::ST_NN_MOVE), nullptr);
    EXPECT_EQ(queue.StatL(2, u"state"), 12);
}

// Master at constant velocity V, slave at rest: the slave reaches V r within its limits in
// |V r| / A (plus the ticks of the ramp's end), InGear follows one or two ticks after the ramp's
// last tick, and from then on the slave's travel is the master's times r, with no position
// step anywhere. Ratios of both signs, both block orders, with and without a jerk limit.
TEST(GearIn, RampToConstantMaster)
{
    const struct {
        XLONG num, den;
        double A, J;
    } cases[] = {{1, 1, 1.0, -1.0}, {-1, 2, 0.5, -1.0}, {3, 2, 1.0, -1.0}, {1, 1, 1.0, 20.0}, {-3, 2, 0.8, 10.0}};
    const double V = 0.5;
    for (bool bFirst : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << (bFirst ? "blocks first " : "axes first ") << c.num << "/" << c.den
                                              << " J " << c.J);
            AxisParams par;
            par.jerk = 50.0;
            CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}}, bFirst, 0.01, 2, par);
            MasterVelocity(rig, V);
            rig.Run(100);
            Gear(rig, 1, c.num, c.den, 1, c.A, c.J);
            rig.Exec(1, true);
            const double r = static_cast<double>(c.num) / c.den, T = rig.T();
            std::vector<Sample> rec;
            int rampEnd = -1, inGear = -1;
            for (int t = 0; t < 400; ++t) {
                ASSERT_EQ(rig.Tick(), XR_OK);
                rec.push_back(Take(rig, 1));
                const XLONG st = rec.back().state;
                if (rampEnd < 0 && (st == 28 || st == 29))
                    rampEnd = t;
                if (inGear < 0 && rig.OutBool(1, u"InGear"))
                    inGear = t;
            }
            EXPECT_EQ(Violation(rec, T, c.A, 0.0, 1.0), "");
            ASSERT_GE(rampEnd, 0);
            EXPECT_GE(inGear - rampEnd, 1);
            EXPECT_LE(inGear - rampEnd, 2);
            // Acceleration-limited (a negative Jerk): the analytic ramp time; jerk-limited: not
            // faster than it.
            const double tRamp = std::fabs(V * r) / c.A;
            EXPECT_GE((inGear + 1) * T, tRamp - 1e-9);
            if (c.J < 0.0) {
                EXPECT_LE(inGear * T, tRamp + 3 * T);
            }
            for (int t = inGear + 1; t < static_cast<int>(rec.size()); ++t) {
                EXPECT_NEAR(rec[t].pos - rec[t - 1].pos, r * (rec[t].mpos - rec[t - 1].mpos), 1e-12) << t;
                EXPECT_NEAR(rec[t].vel, V * r, 1e-12) << t;
            }
        }
    }
}

// A master that accelerates while a jerk-limited ramp runs: the ramp follows the moving target
// (re-planned every tick, restarted when the slave leaves the plan) and couples without a step;
// a master accelerating harder than the slave may is infeasible: -720 and the slave released.
TEST(GearIn, AcceleratingMaster)
{
    for (bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "blocks first" : "axes first");
        AxisParams par;
        par.aAppl = par.dAppl = 2.0;
        par.jerk = 50.0;
        CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}}, bFirst, 0.01, 2, par);
        MasterVelocity(rig, 0.9, 0.4);
        rig.Run(2);
        Gear(rig, 1, 1, 1, 1, 1.0, 20.0);
        rig.Exec(1, true);
        std::vector<Sample> rec;
        int inGear = -1;
        for (int t = 0; t < 500 && inGear < 0; ++t) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.push_back(Take(rig, 1));
            if (rig.OutBool(1, u"InGear"))
                inGear = t;
        }
        EXPECT_EQ(Violation(rec, rig.T(), 1.0, 0.4, 2.0), "");
        ASSERT_GE(inGear, 0);
        rig.Run(1);
        const double p0 = rig.Pos(1), m0 = rig.Pos(0);
        rig.Run(50);
        EXPECT_NEAR(rig.Pos(1) - p0, rig.Pos(0) - m0, 1e-12);

        CoupleRig hard({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}}, bFirst, 0.01, 2, par);
        MasterVelocity(hard, 0.9, 2.0);
        hard.Run(10);
        Gear(hard, 1, 1, 1, 1, 0.5, 20.0);
        hard.Exec(1, true);
        hard.Run(1);
        EXPECT_EQ(hard.Token(1), "E:-720");
        EXPECT_EQ(hard.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
    }
}

// Gear-in from rest onto a master that has just started (MCP_MoveVelocity with A 1.5, no jerk
// limit, 0 to 3 ticks before; slave A = D 2): the slave's velocity never changes by more than
// A T in a tick and its position always moves by its mean velocity within A T^2 / 4. (Coupled at
// once because the velocity now lay within A T, the first coupled row, the master's one tick
// later, stepped the velocity by 2 x 1.5 T and the position by 1.5 T^2 / 2.)
TEST(GearIn, FromRestOntoAJustStartedMaster)
{
    for (const double T : {0.01, 0.001})
        for (int k = 0; k <= 3; ++k)
            for (const XLONG num : {1, -1}) {
                SCOPED_TRACE(testing::Message() << "T " << T << ", master started " << k << " ticks before, ratio "
                                                << num);
                AxisParams par;
                par.aAppl = par.dAppl = 2.0;
                CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}}, false, T, 2, par);
                MasterVelocity(rig, 0.9, 1.5);
                rig.Run(k);
                Gear(rig, 1, num, 1, 1, 2.0);
                rig.Exec(1, true);
                std::vector<Sample> rec{Take(rig, 1)};
                for (int t = 0; t < static_cast<int>(1.0 / T); ++t) {
                    ASSERT_EQ(rig.Tick(), XR_OK);
                    rec.push_back(Take(rig, 1));
                    ASSERT_LE(std::fabs(rec.back().vel - rec[rec.size() - 2].vel), 2.0 * T * (1.0 + 1e-9))
                        << "tick " << t << " state " << rec.back().state;
                }
                EXPECT_EQ(Violation(rec, T, 2.0, 1.5, 1.0), "");
                EXPECT_TRUE(rig.OutBool(1, u"InGear"));
                EXPECT_EQ(rig.Slave()->StL(Ax::ST_ERR), 0);
            }
}

// A slave that already moves at the geared velocity couples in the tick it is taken, from a
// velocity command of its own; a master in ErrorStop ends the coupling with -708 and the slave
// runs on.
TEST(GearIn, AlreadyGearedAndMasterError)
{
    CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_MoveVelocity", 1}, {u"MCP_GearIn"}});
    MasterVelocity(rig, 0.4);
    rig.Set(1, u"Velocity", 0.8);
    rig.Set(1, u"Acceleration", 1.0);
    rig.Set(1, u"Deceleration", 1.0);
    rig.Exec(1, true);
    rig.Run(150);
    Gear(rig, 2, 2, 1);
    rig.Exec(2, true);
    rig.Run(1);
    EXPECT_EQ(rig.Token(2), "BAG:0");
    EXPECT_EQ(rig.OutBool(1, u"CommandAborted"), false);  // it sees the abort at its next run
    rig.Run(1);
    EXPECT_EQ(rig.OutBool(1, u"CommandAborted"), true);
    const double p0 = rig.Pos(1), m0 = rig.Pos(0);
    rig.Run(20);
    EXPECT_NEAR(rig.Pos(1) - p0, 2.0 * (rig.Pos(0) - m0), 1e-12);
    rig.Master()->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
    rig.Master()->SetStL(Ax::ST_ERR, XR_MC_POSITION_LAG);
    rig.Run(1);
    EXPECT_EQ(rig.Token(2), "E:-708");
    EXPECT_EQ(rig.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
    rig.Run(3);
    EXPECT_EQ(rig.Slave()->State(), MC_CONTINUOUS);
    EXPECT_NEAR(rig.Vel(1), 0.8, 1e-9);
}

// MCP_GearIn: the ratio changed from 1/1 to 2/1 while in gear with the master 10 past its
// reference (standing) moves nothing: the reference follows; further master travel counts
// twice. An invalid ratio while coupled keeps the last valid one and shows -700 until it is
// valid again.
TEST(GearIn, RatioChangeWhileCoupled)
{
    for (bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "blocks first" : "axes first");
        CoupleRig rig({{u"MCP_MoveRelative"}, {u"MCP_GearIn"}}, bFirst);
        Gear(rig, 1, 1, 1);
        rig.Exec(1, true);
        rig.Run(1);
        ASSERT_EQ(rig.Token(1), "BAG:0");
        MasterMove(rig, 10.0, 1.0);
        rig.Run(1500);
        ASSERT_NEAR(rig.Pos(0), 10.0, 1e-9);
        EXPECT_NEAR(rig.Pos(1), 10.0, 1e-9);
        rig.Set(1, u"RatioNumerator", 2);
        std::vector<Sample> rec;
        for (int t = 0; t < 10; ++t) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.push_back(Take(rig, 1));
        }
        EXPECT_EQ(Violation(rec, rig.T(), 1.0, 0.0, 1.0), "");
        EXPECT_NEAR(rig.Pos(1), 10.0, 1e-9);
        EXPECT_EQ(rig.Token(1), "BAG:0");
        // Further master travel of 1 within what the slave may do at twice the rate.
        MasterMove(rig, 1.0, 0.4);
        rig.Run(500);
        EXPECT_NEAR(rig.Pos(0), 11.0, 1e-9);
        EXPECT_NEAR(rig.Pos(1), 12.0, 1e-9);

        rig.Set(1, u"RatioDenominator", 0);
        rig.Run(1);
        EXPECT_EQ(rig.Token(1), "BAG:-700");
        MasterMove(rig, 1.0, 0.4);
        rig.Run(500);
        EXPECT_NEAR(rig.Pos(1), 14.0, 1e-9);  // the last valid ratio, 2
        rig.Set(1, u"RatioDenominator", 2);
        rig.Run(2);
        EXPECT_EQ(rig.Token(1), "BAG:0");
    }
}

// A ratio whose geared master motion (master at 0.5) lies beyond the slave's system velocity 2:
// refused with -700 at the start by both forms, the slave left alone; written while in gear at
// 1/1, refused too, the slave goes on at the last valid ratio (no -711 from a ramp toward it);
// written back valid, -700 clears.
TEST(GearIn, RatioBeyondTheSlavesLimitsRefused)
{
    const struct {
        double num, den;
    } rows[] = {{2147483647, 1}, {-2147483648.0, 1}, {5, 1}, {-9, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.num << "/" << row.den);
        CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}, {u"MC_GearIn"}});
        MasterVelocity(rig, 0.5);
        rig.Run(100);
        for (size_t i : {1, 2}) {
            Gear(rig, i, 1, 1);
            rig.Set(i, u"RatioNumerator", row.num);
            rig.Set(i, u"RatioDenominator", row.den);
            rig.Exec(i, true);
            rig.Run(1);
            EXPECT_EQ(rig.Token(i), "E:-700") << "block " << i;
            rig.Exec(i, false);
        }
        EXPECT_EQ(rig.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        EXPECT_EQ(rig.Vel(1), 0.0);
        Gear(rig, 1, 1, 1);
        rig.Run(1);
        rig.Exec(1, true);
        rig.Run(300);
        ASSERT_EQ(rig.Token(1), "BAG:0");
        rig.Set(1, u"RatioNumerator", row.num);
        rig.Set(1, u"RatioDenominator", row.den);
        for (int t = 0; t < 200; ++t) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_EQ(rig.Token(1), "BAG:-700") << "tick " << t;
        }
        EXPECT_NEAR(rig.Vel(1), 0.5, 1e-12);
        rig.Set(1, u"RatioNumerator", 1);
        rig.Set(1, u"RatioDenominator", 1);
        rig.Run(2);
        EXPECT_EQ(rig.Token(1), "BAG:0");
    }
}

// MC_GearOut while the slave ramps: the slave is released at the gear-in's next run and keeps
// the velocity it had; the request lasts one tick and Done follows.
TEST(GearOut, ReleaseWhileRamping)
{
    for (bool bFirst : {false, true}) {
        SCOPED_TRACE(bFirst ? "blocks first" : "axes first");
        CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}, {u"MC_GearOut"}}, bFirst);
        MasterVelocity(rig, 0.8);
        rig.Run(100);
        Gear(rig, 1, 1, 1, 1, 0.5);
        rig.Exec(1, true);
        rig.Run(50);
        ASSERT_EQ(rig.StatL(1, u"state"), 20);
        rig.Exec(2, true);
        rig.Run(1);
        EXPECT_TRUE(rig.OutBool(2, u"Busy"));
        EXPECT_FALSE(rig.OutBool(2, u"Done"));
        rig.Run(1);
        EXPECT_TRUE(rig.OutBool(2, u"Done"));
        EXPECT_EQ(rig.Token(1), ".:0");
        EXPECT_EQ(rig.Slave()->Buf() & (MCB_GEAR_OUT | MCB_GEAR), 0);
        const double v = rig.Vel(1);
        EXPECT_NEAR(v, 0.25, 0.02);
        rig.Run(3);
        const double v3 = rig.Vel(1);
        rig.Run(20);
        EXPECT_EQ(rig.Slave()->State(), MC_CONTINUOUS);
        EXPECT_NEAR(rig.Vel(1), v3, 1e-12);
        EXPECT_NEAR(v3, v, 0.5 * 3 * rig.T() + 1e-9);
        rig.Exec(2, false);
        rig.Run(1);
        EXPECT_FALSE(rig.OutBool(2, u"Done"));
        Disconnect(rig, 2, u"uSlave");
        rig.Exec(2, true);
        rig.Run(1);
        EXPECT_TRUE(rig.OutBool(2, u"Error"));
        EXPECT_EQ(rig.OutLong(2, u"ErrorID"), XR_MC_FAILURE);
    }
}

// MC_GearOut while the ramp speeds the slave up or slows it down at the slave's own limits
// (A 1.3 != D 1.0, application equal to system): every row of the slave, the release and the
// coasting after it included, keeps the row rule and moves by its mean velocity within
// aMax T^2 / 4. The release once extrapolated row 1 at the velocity of the tick before while
// its velocity came from the ramp: a step of a T^2 / 2.
TEST(GearOut, ReleaseDuringARampKeepsTheRows)
{
    AxisParams par;
    par.aSys = par.aAppl = 1.3;
    par.dSys = par.dAppl = 1.0;
    const struct {
        double T;
        bool bSlowDown;  // from the geared 0.8 down to 0.4; else from rest up to 0.8
    } cases[] = {{0.01, false}, {0.01, true}, {0.002, false}, {0.002, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "T " << c.T << (c.bSlowDown ? " slowing down" : " speeding up"));
        CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}, {u"MC_GearOut"}}, false, c.T, 2, par);
        MasterVelocity(rig, 0.8);
        rig.Run(static_cast<int>(1.0 / c.T));
        auto gearOut = [&] {
            rig.Exec(2, false);
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Exec(2, true);
        };
        Gear(rig, 1, 1, 1, 1, 1.3);
        rig.Set(1, u"Deceleration", 1.0);
        rig.Exec(1, true);
        if (c.bSlowDown) {
            rig.Run(static_cast<int>(2.0 / c.T));
            ASSERT_EQ(rig.StatL(1, u"state"), 30);
            gearOut();
            rig.Run(5);
            rig.Exec(1, false);
            rig.Set(1, u"RatioDenominator", 2);
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Exec(1, true);
        }
        const McRowRule rule = rig.Slave()->RowRule(c.T);
        const double tolS = std::fmax(par.aSys, par.dSys) * c.T * c.T / 4.0 + 1e-9;
        McRow last{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
        for (int k = 0; k < static_cast<int>(0.6 / c.T); ++k) {
            if (k == static_cast<int>(0.2 / c.T)) {
                ASSERT_EQ(rig.StatL(1, u"state"), 20);
                ASSERT_GT(std::fabs(rig.Acc(1)), 0.9);
                gearOut();
            } else {
                ASSERT_EQ(rig.Tick(), XR_OK);
            }
            const McRow r{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
            const double dMean = r.s - last.s - (r.v + last.v) / 2.0 * c.T;
            if (rule.Check(last, r) != XR_OK || std::fabs(dMean) > tolS) {
                ADD_FAILURE() << "tick " << k << ": (" << last.s << ", " << last.v << ", " << last.a << ") then ("
                              << r.s << ", " << r.v << ", " << r.a << "), against the mean velocity " << dMean;
                break;
            }
            last = r;
        }
        EXPECT_EQ(rig.Slave()->State(), MC_CONTINUOUS);
        EXPECT_EQ(rig.Token(1), ".:0");
    }
}

// MC_GearIn latches at the start: ratio, limits (0 as the slave's), BufferMode 0 as Aborting;
// later input changes do nothing. MCP_GearIn writes the slave's limits into its pins.
TEST(GearIn, LatchingAndDefaults)
{
    CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MC_GearIn"}, {u"MCP_GearIn"}});
    MasterVelocity(rig, 0.5);
    rig.Run(100);
    Gear(rig, 1, 0, 0, 0);
    rig.Exec(1, true);
    rig.Run(1);
    EXPECT_EQ(rig.Token(1), "E:-700");  // the class's default ratio 0/0
    rig.Exec(1, false);
    rig.Run(1);
    Gear(rig, 1, 3, 2, 0);
    rig.Exec(1, true);
    rig.Run(1);
    EXPECT_EQ(rig.StatL(1, u"mode"), MC_ABORTING);
    EXPECT_EQ(rig.StatL(1, u"num"), 3);
    EXPECT_EQ(rig.StatL(1, u"den"), 2);
    EXPECT_EQ(rig.Stat(1, u"pa"), 1.0);
    EXPECT_EQ(rig.Stat(1, u"pd"), 1.0);
    rig.Set(1, u"RatioNumerator", 7);
    rig.Run(300);
    ASSERT_EQ(rig.Token(1), "BAG:0");
    EXPECT_NEAR(rig.Vel(1), 0.75, 1e-12);

    rig.Exec(2, true);
    rig.Run(1);
    EXPECT_EQ(rig.Get(2, u"Acceleration"), 1.0);
    EXPECT_EQ(rig.Get(2, u"Deceleration"), 1.0);
    EXPECT_EQ(rig.Get(2, u"Jerk"), 0.0);
    rig.Run(1);
    EXPECT_EQ(rig.Token(1), "C:-722");
}

// Seeded master motions (velocity changes of both signs) and ratios of both signs, random
// block orders, gear-in with and without jerk limit and a gear-out at a random tick: the
// slave never gets a non-number, keeps its limits during the ramp and never steps in position.
TEST(GearIn, SeededMotions)
{
    std::mt19937 gen(20261215);
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    for (int n = 0; n < 24; ++n) {
        const bool bFirst = n % 2 == 1;
        const XLONG num = static_cast<XLONG>(gen() % 5) - 2, den = static_cast<XLONG>(gen() % 3) + 1;
        const XLONG numUsed = num == 0 ? 1 : num;
        const double r = static_cast<double>(numUsed) / den;
        const double vM = (uni(gen) - 0.5) * 2.0 * 0.6 / std::max(1.0, std::fabs(r));
        const double aM = 0.1 + 0.35 * uni(gen);
        // The slave may accelerate more than the geared master (else the ramp is infeasible).
        const double A = std::min(1.0, aM * std::fabs(r) + 0.05 + 0.5 * uni(gen));
        const double J = n % 3 == 0 ? -1.0 : 5.0 + 20.0 * uni(gen);
        SCOPED_TRACE(::testing::Message() << "case " << n << " r " << numUsed << "/" << den << " A " << A << " J " << J
                                          << " vM " << vM << " aM " << aM);
        AxisParams par;
        par.jerk = 50.0;
        par.swNeg = -90.0;
        par.swPos = 90.0;
        CoupleRig rig({{u"MCP_MoveVelocity"}, {u"MCP_GearIn"}, {u"MC_GearOut"}}, bFirst, 0.01, 2, par);
        MasterVelocity(rig, vM, aM);
        rig.Run(static_cast<int>(gen() % 100));
        Gear(rig, 1, numUsed, den, 1, A, J);
        rig.Exec(1, true);
        const int tChange = static_cast<int>(gen() % 200), tOut = 100 + static_cast<int>(gen() % 300);
        std::vector<Sample> rec;
        for (int t = 0; t < 500; ++t) {
            if (t == tChange) {
                rig.Exec(0, false);
                ASSERT_EQ(rig.Tick(), XR_OK);
                rec.push_back(Take(rig, 1));
                rig.Set(0, u"Velocity", std::fabs(vM) * 0.5);
                rig.Set(0, u"Direction", vM < 0.0 ? 1.0 : 3.0);
                rig.Exec(0, true);
            }
            rig.Exec(2, t == tOut);
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.push_back(Take(rig, 1));
            ASSERT_NE(rig.OutLong(1, u"ErrorID"), XR_MC_FAILURE) << t;
        }
        EXPECT_EQ(Violation(rec, rig.T(), A, aM * std::fabs(r), 1.0), "");
    }
}

// Gear-in with a jerk limit onto a master that accelerates within the slave's limits (slave A
// 2, J 20): from rest at 1.5 (ratio 24/25 at 1 ms: 1.44), at velocity 1 + 0.5 sin 3t, and
// decelerating at 1.2, started at different ticks, 1 and 10 ms. The slave's acceleration never
// changes by more than the block's J x T in a tick, except as the master's own times the ratio
// while coupled (before, coupling at once onto a master accelerating from rest stepped it from
// 0 to 1.44 in one 1 ms tick, 72 J T); the ramp ends in gear without -720. The ramp follows a
// plan re-timed toward the moving target while the slave's acceleration lies within the axis's
// tolerance EpsA of it: a step may exceed J T by that much.
TEST(GearIn, JerkLimitKeptOntoAnAcceleratingMaster)
{
    const struct {
        const char* name;
        double T;
        XLONG num, den;
        int kind;  // 0 from rest at 1.5, 1 velocity 1 + 0.5 sin 3t, 2 decelerating at 1.2
        int startTick;
    } cases[] = {
        {"from rest, 1 ms", 0.001, 24, 25, 0, 0},       {"from rest, 10 ms", 0.01, 1, 1, 0, 0},
        {"from rest, 1 ms, later", 0.001, 24, 25, 0, 100}, {"sine, 1 ms", 0.001, 1, 1, 1, 100},
        {"sine, 10 ms", 0.01, -1, 1, 1, 10},            {"decelerating, 10 ms", 0.01, 1, 1, 2, 10},
        {"decelerating, 1 ms", 0.001, 3, 4, 2, 100},
    };
    constexpr double J = 20.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AxisParams par;
        par.aAppl = par.dAppl = 2.0;
        par.aSys = par.dSys = 4.0;
        par.vAppl = 2.0;
        par.vSys = 3.0;
        par.jerk = 50.0;
        CoupleRig rig({{u"MCP_GearIn"}}, false, c.T, 2, par);
        const double T = c.T, r = static_cast<double>(c.num) / c.den;
        rig.DriveMaster([&c, T](int k) {
            const double t = k * T;
            if (c.kind == 0)
                return MasterSample{0.75 * t * t, 1.5 * t, 1.5};
            if (c.kind == 1)
                return MasterSample{t + (1.0 - std::cos(3.0 * t)) / 6.0, 1.0 + 0.5 * std::sin(3.0 * t),
                                    1.5 * std::cos(3.0 * t)};
            return MasterSample{1.5 * t - 0.6 * t * t, 1.5 - 1.2 * t, -1.2};
        });
        rig.Run(c.startTick);
        Gear(rig, 0, c.num, c.den, 1, 2.0, J);
        rig.Exec(0, true);
        double aPrev = rig.Acc(1), mPrev = rig.Acc(0);
        bool bInGear = false;
        for (int t = 0; t < static_cast<int>(1.2 / T); ++t) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            const double a = rig.Acc(1), am = rig.Acc(0);
            const double allowed = std::max(J * T, std::fabs(r * (am - mPrev)));
            ASSERT_LE(std::fabs(a - aPrev), allowed * (1.0 + 1e-6) + rig.Slave()->EpsA())
                << "tick " << t << " state " << rig.StatL(0, u"state") << ": " << aPrev << " -> " << a;
            ASSERT_EQ(rig.OutLong(0, u"ErrorID"), 0) << t;
            aPrev = a;
            mPrev = am;
            bInGear = bInGear || rig.OutBool(0, u"InGear");
        }
        EXPECT_TRUE(bInGear);
        EXPECT_NEAR(rig.Acc(1), r * rig.Acc(0), 1e-9);
    }
}

// A synchronisation ramp that ends while a phase shift (MCP_PhasingRelative, no jerk limit)
// speeds the slave up along with it: slave A = D 2 (application equal to system), master at 1,
// gear-in 1:1 with Acceleration 1.9 from rest; the shift of 1 (Velocity 1, Acceleration 1.2)
// starts when the ramp has 1 to 6 ticks left, at 10 and 2 ms, the blocks after or before the
// axes, the phasing block after the gear-in or before it. Every row of the slave keeps A by
// regime, also over each tick (its mean acceleration), and the row rule; the shift ends where
// it was sent (the offset 1). Before, with the phasing block after the gear-in, the ramp ended onto the
// offset's row 2 as it stood before the shift wrote it (an accelerating offset's row 2 stands
// at the velocity of row 1 until then); the first coupled row added the offset's tick of
// acceleration to the ramp's last one, and the shift's cap judged it against the master side's
// row 0 instead of the ramp's row the slave held: a velocity step of up to 3.1 T, -712.
TEST(GearIn, RampEndingWhileAShiftSpeedsTheSlaveUpKeepsItsLimits)
{
    const AxisParams par = RampSlave(4.0, 0.0, 90.0);
    const double A = 2.0, aRamp = 1.9;
    for (const double T : {0.01, 0.002})
        for (const int lead : {1, 2, 3, 6})
            for (const bool bFirst : {false, true})
                for (const bool bShiftFirst : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "T " << T << ", " << lead << " ticks left"
                                                    << (bFirst ? ", blocks first" : ", blocks after")
                                                    << (bShiftFirst ? ", shift before the gear-in" : ""));
                    CoupleRig::Options o = SlaveRigOptions(bFirst, bShiftFirst);
                    o.T = T;
                    CoupleRig r({u"MC_GearIn", u"MCP_PhasingRelative"}, o);
                    ASSERT_TRUE(r.Ok());
                    r.Start(par, 0.0, 0.0);
                    r.DriveMaster([T](int k) {  // from rest to 1 at 1, then on at 1
                        const double t = k * T;
                        return t < 1.0 ? MasterSample{t * t / 2.0, t, 1.0} : MasterSample{t - 0.5, 1.0, 0.0};
                    });
                    const int nTicks = static_cast<int>(std::lround(1.0 / T));
                    r.Run(nTicks + 2);
                    Gear(r, 0, 1, 1, 1, aRamp);
                    r.Exec(0, true);
                    const McRowRule rule = r.Slave()->RowRule(T);
                    McRow prev{r.Pos(1), r.Vel(1), r.Acc(1)};
                    XBlock* b = r.Block(1);
                    auto step = [&](int i) {
                        EXPECT_EQ(r.Tick(), XR_OK);
                        const McRow now{r.Pos(1), r.Vel(1), r.Acc(1)};
                        const double mean = (now.v - prev.v) / T, k = kMcLimitTol, tol = 1e-9;
                        const bool bKept = r.Slave()->StL(Ax::ST_ERR) == 0 && rule.Check(prev, now) == XR_OK &&
                                           McRegimeKeeps(now.v, now.a, A * k + tol, A * k + tol) &&
                                           McRegimeKeeps((prev.v + now.v) / 2.0, mean, A * k + tol, A * k + tol);
                        EXPECT_TRUE(bKept) << "tick " << i << ": " << prev.v << " " << prev.a << " -> " << now.v
                                           << " " << now.a << " (mean " << mean << "), error "
                                           << r.Slave()->StL(Ax::ST_ERR);
                        prev = now;
                        return bKept;
                    };
                    // The shift starts with lead ticks of the ramp left.
                    int i = 0;
                    for (; i < nTicks && prev.v < 1.0 - (lead + 2) * aRamp * T; ++i)
                        if (!step(i))
                            break;
                    ASSERT_EQ(r.StatL(0, u"state"), 20) << "the ramp ended before the shift";
                    const double shift[] = {1.0, 1.0, 1.2, 1.2, 0.0, MC_ABORTING};
                    for (int j = 0; j < 6; ++j)
                        r.SetIn(b, static_cast<XSHORT>(mcphase::IN_SHIFT + j), shift[j]);
                    r.SetIn(b, mcphase::IN_EXEC, 1.0);
                    bool bDone = false, bKept = true;
                    for (int n = 0; n < 3 * nTicks && !bDone && bKept; ++n, ++i) {
                        bKept = step(i);
                        bDone = r.Out(b, mcphase::OUT_DONE);
                    }
                    EXPECT_TRUE(bDone);
                    if (!bDone)
                        continue;
                    r.Run(3);
                    EXPECT_TRUE(r.OutBool(0, u"InGear"));
                    EXPECT_NEAR(r.Slave()->St(Ax::ST_S2), 1.0, 1e-9);
                }
}

// The slave's rows of a gear-in (block 0) tick by tick for up to `secs`: "" while every row
// keeps the axis's row rule against the one before and neither the block nor the slave shows an
// error, through the ramp and up to five ticks after InGear; else the first row that does not.
// *pInGear: whether InGear rose.
std::string WatchRampRows(CoupleRig& rig, double T, double secs, bool* pInGear)
{
    const McRowRule rule = rig.Slave()->RowRule(T);
    McRow prev{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
    int after = -1;
    std::string broken;
    for (int n = 0; n < static_cast<int>(secs / T) && after < 5 && broken.empty(); ++n) {
        if (rig.Tick() != XR_OK)
            return "tick " + std::to_string(n) + " failed";
        const McRow now{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
        const long err = rig.OutLong(0, u"ErrorID"), axErr = rig.Slave()->StL(Ax::ST_ERR);
        if (rule.Check(prev, now) != XR_OK || err != 0 || axErr != 0)
            broken = "tick " + std::to_string(n) + " state " + std::to_string(rig.StatL(0, u"state")) + ": v " +
                     testing::PrintToString(prev.v) + " a " + testing::PrintToString(prev.a) + " -> v " +
                     testing::PrintToString(now.v) + " a " + testing::PrintToString(now.a) + ", velocity excess " +
                     testing::PrintToString(rule.VelExcess(prev, now)) + ", error " + std::to_string(err) +
                     ", axis error " + std::to_string(axErr);
        prev = now;
        if (after >= 0 || rig.OutBool(0, u"InGear"))
            ++after;
    }
    *pInGear = after >= 0;
    return broken;
}

// A jerk-limited gear-in ramp (ratio 1, Acceleration 1.5, Jerk 40, from rest) onto a master
// driven by `at` (its sample at time t), executed k ticks after the master starts, watched for
// up to `secs` (WatchRampRows).
template <class At>
std::string RampRowsAgainstTheRule(const AxisParams& par, bool bFirst, double T, int k, At at, double secs,
                                   bool* pInGear)
{
    CoupleRig rig({{u"MC_GearIn"}}, bFirst, T, 2, par);
    rig.DriveMaster([at, T](int n) { return at(n * T); });
    rig.Run(k);
    Gear(rig, 0, 1, 1, 1, 1.5, 40.0);
    rig.Exec(0, true);
    const std::string broken = WatchRampRows(rig, T, secs, pInGear);
    return broken.empty() ? broken : testing::PrintToString(k) + " ticks, " + broken;
}

// A jerk-limited ramp (Acceleration 1.5, Jerk 40) from rest onto a master driven at
// v = 0.5 + a t: slave A = D 2, V 4, MaxJerk 50; started 0 to 19 ticks after the master, at 10,
// 2 and 1 ms, the blocks after or before the axes. Every row of the slave keeps the row rule
// against the one before, through the ramp, its end and the first coupled ticks. (Planned to the
// target's velocity at row 2 as a fixed end, a plan that ended before row 2 reached that
// velocity early and held it while its rows showed the target's acceleration: a velocity change
// of 0.0019 where the rows gave 0.0045, in 80 of 120 runs at a 0.5, in all at a 1.)
TEST(GearIn, JerkLimitedRampOntoAnAcceleratingMasterKeepsTheRowRule)
{
    const struct {
        double a, maxJerk;
    } masters[] = {{0.5, 50.0}, {1.0, 50.0}, {-0.5, 50.0}, {0.5, 200.0}};
    for (const auto& m : masters)
        for (const double T : {0.01, 0.002, 0.001})
            for (const bool bFirst : {false, true}) {
                int nBroken = 0;
                std::string first;
                for (int k = 0; k < 20; ++k) {
                    const AxisParams par = RampSlave(4.0, m.maxJerk, 50.0);
                    const double a = m.a;
                    auto at = [a](double t) { return MasterSample{0.5 * t + a * t * t / 2.0, 0.5 + a * t, a}; };
                    bool bInGear = false;
                    std::string broken = RampRowsAgainstTheRule(par, bFirst, T, k, at, 1.5, &bInGear);
                    if (broken.empty() && !bInGear)
                        broken = testing::PrintToString(k) + " ticks: never in gear";
                    if (!broken.empty() && nBroken++ == 0)
                        first = broken;
                }
                EXPECT_EQ(nBroken, 0) << "a " << m.a << ", MaxJerk " << m.maxJerk << ", T " << T
                                      << (bFirst ? ", blocks first" : ", blocks after") << "; first: " << first;
            }
}

// A jerk-limited synchronisation ramp (Acceleration 1.5, Jerk 40, from rest) that ends while a
// phase shift (MCP_PhasingRelative, Acceleration 0.3 either way, with and without a Jerk) still
// speeds the offset up or slows it down: slave A = D 2, V 4, MaxJerk 100; master at 1 or 1.2 +
// 0.2 t, ratio 1 or 1/2; at 10, 2 and 1 ms, the blocks after or before the axes, the phasing
// block after the gear-in or before it. The slave is in gear within 2 s, every row keeping the
// row rule up to five ticks after InGear, the shift still running. With the phasing block after
// the gear-in, the ramp read the offset's row 2 as the axis's cycle leaves it (row 1's position
// and velocity, no acceleration) and aimed a tick of the offset's motion behind the target: at 2
// and 1 ms it re-planned every tick and met the target only after the shift had ended (5 s), and
// where it did end, the first coupled rows stepped the slave's velocity by about that tick
// against the rows' accelerations ("phasing" seeds 6012, 6033, 6081: up to 7e-4 beyond the rule).
TEST(GearIn, JerkLimitedRampEndingWhileAShiftRunsKeepsTheRowRule)
{
    const AxisParams par = RampSlave(4.0, 100.0, 90.0);
    const struct {
        double aOff, jOff, aMaster;
        XLONG den;
    } cases[] = {{0.3, 0.0, 0.0, 1}, {-0.3, 0.0, 0.0, 1}, {0.3, 20.0, 0.0, 1}, {0.3, 0.0, 0.2, 2}, {-0.3, 0.0, 0.2, 2}};
    for (const auto& c : cases)
        for (const double T : {0.01, 0.002, 0.001})
            for (const bool bFirst : {false, true})
                for (const bool bShiftFirst : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "offset a " << c.aOff << " j " << c.jOff << ", master a "
                                                    << c.aMaster << ", ratio 1/" << c.den << ", T " << T
                                                    << (bFirst ? ", blocks first" : ", blocks after")
                                                    << (bShiftFirst ? ", shift before the gear-in" : ""));
                    CoupleRig::Options o = SlaveRigOptions(bFirst, bShiftFirst);
                    o.T = T;
                    CoupleRig r({u"MC_GearIn", u"MCP_PhasingRelative"}, o);
                    ASSERT_TRUE(r.Ok());
                    r.Start(par, 0.0, 0.0);
                    const double aM = c.aMaster, v0 = aM == 0.0 ? 1.0 : 1.2;
                    r.DriveMaster([T, aM, v0](int k) {
                        const double t = k * T;
                        return MasterSample{v0 * t + aM * t * t / 2.0, v0 + aM * t, aM};
                    });
                    r.Run(3);
                    Gear(r, 0, 1, c.den, 1, 1.5, 40.0);
                    r.Exec(0, true);
                    r.Run(2);
                    ASSERT_EQ(r.StatL(0, u"state"), 20);
                    XBlock* b = r.Block(1);
                    const double shift[] = {2.0, 1.0, std::fabs(c.aOff), std::fabs(c.aOff), c.jOff, MC_ABORTING};
                    for (int j = 0; j < 6; ++j)
                        r.SetIn(b, static_cast<XSHORT>(mcphase::IN_SHIFT + j), c.aOff > 0.0 ? shift[j] : (j == 0 ? -2.0 : shift[j]));
                    r.SetIn(b, mcphase::IN_EXEC, 1.0);
                    bool bInGear = false;
                    EXPECT_EQ(WatchRampRows(r, T, 2.0, &bInGear), "");
                    EXPECT_TRUE(bInGear) << "never in gear";
                    EXPECT_TRUE(r.Out(b, mcphase::OUT_BUSY))
                        << "the shift ended before the ramp, error " << XOutLong(b, mcphase::OUT_ERROR_ID);
                }
}

// A jerk-limited ramp (Acceleration 1.5, Jerk 40, from rest) onto masters whose acceleration
// changes or lies near what the ramp may use: slave A = D 2, V 6, MaxJerk 50; started 0 to 9
// ticks after the master, at 10, 2 and 1 ms, the blocks after or before the axes. Every row of
// the slave keeps the row rule for 1 s (the ramp and five ticks after InGear); the masters
// the ramp can catch in that time are caught. The ramp's end velocity, the target's at the
// plan's end, has no root where ending above a straight ramp to the target's acceleration takes
// a plan through the other sign of acceleration (the plan's length jumps); the closest then
// ended the ramp whatever its gap: the sine masters at 2 and 1 ms stepped the slave's velocity
// onto the target by up to 3e-5 beyond the rule (27 of their 120 runs). Masters whose jerk is
// half the ramp's Jerk and more (20, 32) leave most ends beside the target (before, 31 of their
// 120 runs broke the rule, by up to 3e-3); the ramp then closes on the target's own rows, and
// the master of jerk 20 is caught within 1 s (it was not), the one of 32 at 10 ms in 9 of 10
// runs. Near the ramp's own acceleration (1.4, 1.48 of 1.5) the slave gains 0.1 or 0.02 a
// second on a target 0.5 ahead and more: no ramp within the limits catches it within 1 s.
TEST(GearIn, JerkLimitedRampOntoAMasterWhoseAccelerationChangesKeepsTheRowRule)
{
    const struct {
        const char* name;
        MasterSample (*at)(double t);
        bool bCaught;  // in gear within 1 s
    } masters[] = {
        {"0.5 + 0.4 sin 3t",
         [](double t) {
             return MasterSample{0.5 * t + 0.4 * (1.0 - std::cos(3.0 * t)) / 3.0, 0.5 + 0.4 * std::sin(3.0 * t),
                                 1.2 * std::cos(3.0 * t)};
         },
         true},
        {"1 + 0.1 sin 10t",
         [](double t) {
             return MasterSample{t + 0.1 * (1.0 - std::cos(10.0 * t)) / 10.0, 1.0 + 0.1 * std::sin(10.0 * t),
                                 std::cos(10.0 * t)};
         },
         true},
        {"1 + 0.05 sin 20t",
         [](double t) {
             return MasterSample{t + 0.05 * (1.0 - std::cos(20.0 * t)) / 20.0, 1.0 + 0.05 * std::sin(20.0 * t),
                                 std::cos(20.0 * t)};
         },
         true},
        {"1 + 0.02 sin 40t",
         [](double t) {
             return MasterSample{t + 0.02 * (1.0 - std::cos(40.0 * t)) / 40.0, 1.0 + 0.02 * std::sin(40.0 * t),
                                 0.8 * std::cos(40.0 * t)};
         },
         false},
        {"a 1.4", [](double t) { return MasterSample{0.5 * t + 0.7 * t * t, 0.5 + 1.4 * t, 1.4}; }, false},
        {"a 1.48", [](double t) { return MasterSample{0.5 * t + 0.74 * t * t, 0.5 + 1.48 * t, 1.48}; }, false},
        {"a -1.4", [](double t) { return MasterSample{2.5 * t - 0.7 * t * t, 2.5 - 1.4 * t, -1.4}; }, true},
    };
    for (const auto& m : masters)
        for (const double T : {0.01, 0.002, 0.001})
            for (const bool bFirst : {false, true}) {
                int nBroken = 0, nMissed = 0;
                std::string first;
                for (int k = 0; k < 10; ++k) {
                    const AxisParams par = RampSlave(6.0, 50.0, 50.0);
                    bool bInGear = false;
                    const std::string broken = RampRowsAgainstTheRule(par, bFirst, T, k, m.at, 1.0, &bInGear);
                    nMissed += m.bCaught && broken.empty() && !bInGear;
                    if (!broken.empty() && nBroken++ == 0)
                        first = broken;
                }
                EXPECT_EQ(nBroken, 0) << m.name << ", T " << T << (bFirst ? ", blocks first" : ", blocks after")
                                      << "; first: " << first << " (" << nBroken << " of 10)";
                EXPECT_EQ(nMissed, 0) << m.name << ", T " << T << (bFirst ? ", blocks first" : ", blocks after")
                                      << ": not in gear within 1 s in " << nMissed << " of 10";
            }
}

// Jerk-limited ramps from rest onto a master that accelerates at a0 from v0 until its
// acceleration runs out at a jerk jM to its velocity vF, with the slave's V a little beyond vF
// (application limits equal to the system's); started 0 to 9 ticks after the master, at three
// periods, the blocks after or before the axes. Every row keeps the row rule, and so V, and the
// slave is in gear within 2 s. Before, -711 in 60 of the 60 runs of the first case and in 49
// of the 60 of the second:
// - a master turning at a jerk near the ramp's own (18.44 of 18.67): where the plans ended
//   beside the turning target, the ramp closed on its rows with the Jerk the target left it,
//   0.23; the slave's acceleration gap of 0.5 took 2 s to close and carried the slave past the
//   target to V with 0.3 of acceleration left, which the ramp's Jerk could not take out before
//   V ("gearing" seed 107948);
// - a ramp with a low Jerk (7.4 for an Acceleration of 2.33): its plans onto where the target,
//   extrapolated at its acceleration of -1.38, would be at their end ran the slave into -V with
//   -1.1 of acceleration left ("gearing" seed 115893).
TEST(GearIn, JerkLimitedRampOntoAMasterNearTheSlavesVKeepsIt)
{
    const struct {
        const char* name;
        double V, A, D, maxJerk;
        double v0, a0, jM, vF;
        double rampA, rampJ;
        double periods[3];
    } cases[] = {
        {"closing", 1.12181, 3.48285, 1.95349, 57.8199, 0.2627, 0.7435, 18.44, 0.8137, 1.11483, 18.67,
         {0.0005, 0.001, 0.002}},
        {"low Jerk", 0.821299, 3.37522, 11.8746, 7.39976, 0.0, -1.377, 6.87, -0.72, 2.333, 7.39976,
         {0.002, 0.005, 0.01}},
    };
    for (const auto& c : cases) {
        AxisParams par;
        par.vSys = par.vAppl = c.V;
        par.aSys = par.aAppl = c.A;
        par.dSys = par.dAppl = c.D;
        par.jerk = c.maxJerk;
        // The master: acceleration a0 up to t1, then turned to 0 at jM by t2, at vF after.
        const double sg = c.a0 < 0.0 ? -1.0 : 1.0, jM = sg * c.jM;
        const double t1 = (c.vF - c.v0 - c.a0 * c.a0 / (2.0 * jM)) / c.a0, t2 = t1 + c.a0 / jM;
        auto at = [c, jM, t1, t2](double t) {
            const double s1 = c.v0 * t1 + c.a0 * t1 * t1 / 2.0, v1 = c.v0 + c.a0 * t1;
            if (t <= t1)
                return MasterSample{c.v0 * t + c.a0 * t * t / 2.0, c.v0 + c.a0 * t, c.a0};
            const double u = (t < t2 ? t : t2) - t1;
            const MasterSample m{s1 + u * (v1 + u * (c.a0 / 2.0 - u * jM / 6.0)), v1 + u * (c.a0 - u * jM / 2.0),
                                 c.a0 - jM * u};
            return t <= t2 ? m : MasterSample{m.s + c.vF * (t - t2), c.vF, 0.0};
        };
        for (const double T : c.periods)
            for (const bool bFirst : {false, true}) {
                int nBroken = 0, nMissed = 0;
                std::string first;
                for (int k = 0; k < 10; ++k) {
                    CoupleRig rig({{u"MC_GearIn"}}, bFirst, T, 2, par);
                    rig.DriveMaster([at, T](int n) { return at(n * T); });
                    rig.Run(k);
                    Gear(rig, 0, 1, 1, 1, c.rampA, c.rampJ);
                    rig.Exec(0, true);
                    bool bInGear = false;
                    const std::string broken = WatchRampRows(rig, T, 2.0, &bInGear);
                    nMissed += broken.empty() && !bInGear;
                    if (!broken.empty() && nBroken++ == 0)
                        first = testing::PrintToString(k) + " ticks, " + broken;
                }
                EXPECT_EQ(nBroken, 0) << c.name << ", T " << T << (bFirst ? ", blocks first" : ", blocks after")
                                      << "; first: " << first << " (" << nBroken << " of 10)";
                EXPECT_EQ(nMissed, 0) << c.name << ", T " << T << (bFirst ? ", blocks first" : ", blocks after")
                                      << ": not in gear within 2 s in " << nMissed << " of 10";
            }
    }
}

// A slave taken over while it speeds up near its V (a velocity command with the slave's MaxJerk
// still accelerating at its Acceleration) by a jerk-limited ramp whose Jerk cannot take that
// acceleration out before V: slave V 2 (application equal to system), A = D 2, MaxJerk 100 or
// none; the command to +-1.95 at A 2, Jerk 100, taken over at +-1.7 (a 2: 0.2 of room, its
// acceleration carrying it 4 / 2 Jerk on) by ramps of Jerk 5 and 6 onto masters at +-1 or
// +-1.9; 1, 5 and 10 ms. The ramp's jerk rises toward the slave's MaxJerk as far as keeping V
// needs: every row within V, the ramp's Acceleration and Deceleration by regime and the row
// rule (MaxJerk), its acceleration changing by no more than that jerk, in gear within 3 s.
// Before, the plans at the ramp's Jerk ran the slave into V with acceleration left: -711 in all
// 15 runs.
TEST(GearIn, RampTakingOverASlaveNearItsVRaisesItsJerkToKeepIt)
{
    const struct {
        double dir, vMaster, rampJ, maxJerk;
    } cases[] = {{1.0, 1.0, 5.0, 100.0},  {1.0, 1.9, 5.0, 100.0}, {-1.0, -1.0, 5.0, 100.0},
                 {-1.0, -1.9, 6.0, 100.0}, {1.0, 1.0, 5.0, 0.0}};
    constexpr double V = 2.0, A = 2.0;
    for (const auto& c : cases)
        for (const double T : {0.001, 0.005, 0.01}) {
            SCOPED_TRACE(testing::Message() << "slave towards " << 1.95 * c.dir << ", master " << c.vMaster
                                            << ", ramp Jerk " << c.rampJ << ", MaxJerk " << c.maxJerk << ", T " << T);
            const AxisParams par = RampSlave(V, c.maxJerk, 90.0);  // A = D 2
            CoupleRig rig({{u"MCP_MoveVelocity", 1}, {u"MC_GearIn"}}, false, T, 2, par);
            rig.MoveMaster(c.vMaster);
            rig.Set(0, u"Velocity", 1.95);
            rig.Set(0, u"Direction", c.dir < 0.0 ? 3.0 : 1.0);
            rig.Set(0, u"Acceleration", A);
            rig.Set(0, u"Deceleration", A);
            rig.Set(0, u"Jerk", 100.0);
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Exec(0, true);
            for (int i = 0; i < static_cast<int>(2.0 / T) && std::fabs(rig.Vel(1)) < 1.7; ++i)
                ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_GE(std::fabs(rig.Vel(1)), 1.7);
            ASSERT_NEAR(rig.Acc(1), A * c.dir, 1e-9) << "taken over at " << rig.Vel(1);
            Gear(rig, 1, 1, 1, 1, A, c.rampJ);
            rig.Exec(1, true);
            // No more jerk than the take-over needs (its row taken two ticks on, 1 % above).
            const double jNeed = 1.01 * A * A / (2.0 * (V - std::fabs(rig.Vel(1)) - 2.0 * A * T));
            const double daMax = std::max(c.rampJ, jNeed) * T * kMcLimitFactor + rig.Slave()->EpsA();
            int after = -1;
            EXPECT_EQ(RunTakeOver(rig, 1, T, V, A, A, daMax, &after), "");
            EXPECT_GE(after, 0) << "not in gear within 3 s";
        }
}

// A slave taken over while it brakes hard toward velocity 0 (a velocity command from 1 towards
// 0.05 or -1 at its Deceleration 8, beyond its Acceleration 2, Jerk 300) by a jerk-limited
// ramp (Acceleration 2, Deceleration 8, Jerk 20) onto a master at or beyond 0: once the slave's
// velocity passes 0 the same acceleration speeds it up, within A, and the ramp's Jerk cannot
// bring it there in time (taken over near 0.3: from 8 to 2 at 20 loses 1.5 of velocity). Slave
// V 2, MaxJerk 300 or none; mirrored; 1, 5 and 10 ms. The ramp's jerk rises toward MaxJerk as
// far as bringing the acceleration within A before 0 needs: every row within V, A and D by
// regime and the row rule, its acceleration changing by no more than that jerk, in gear
// within 3 s.
TEST(GearIn, RampTakingOverASlaveBrakingHardTowardZeroRaisesItsJerkToKeepA)
{
    const struct {
        double dir, vCommand, vMaster, maxJerk;
    } cases[] = {{1.0, 0.05, -1.0, 300.0},  {1.0, 0.05, 0.0, 300.0},   {1.0, 0.05, 0.1, 300.0},
                 {1.0, -1.0, -1.0, 300.0},  {-1.0, 0.05, -0.5, 300.0}, {-1.0, 0.05, 1.0, 300.0},
                 {-1.0, -1.0, 0.5, 300.0},  {1.0, 0.05, -1.0, 0.0}};
    constexpr double V = 2.0, A = 2.0, D = 8.0, rampJ = 20.0, vTake = 0.35;
    for (const auto& c : cases)
        for (const double T : {0.001, 0.005, 0.01}) {
            SCOPED_TRACE(testing::Message() << "slave from " << c.dir << " towards " << c.vCommand * c.dir
                                            << ", master " << c.vMaster * c.dir << ", MaxJerk " << c.maxJerk
                                            << ", T " << T);
            AxisParams par = RampSlave(V, c.maxJerk, 90.0);
            par.dSys = par.dAppl = D;
            CoupleRig rig({{u"MCP_MoveVelocity", 1}, {u"MCP_MoveVelocity", 1}, {u"MC_GearIn"}}, false, T, 2, par);
            rig.MoveMaster(c.vMaster * c.dir);
            for (size_t i : {size_t{0}, size_t{1}}) {
                const double v = i == 0 ? 1.0 : c.vCommand;
                rig.Set(i, u"Velocity", std::fabs(v));
                rig.Set(i, u"Direction", v * c.dir < 0.0 ? 3.0 : 1.0);
                rig.Set(i, u"Acceleration", A);
                rig.Set(i, u"Deceleration", D);
                rig.Set(i, u"Jerk", 300.0);
            }
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Exec(0, true);
            for (int i = 0; i < static_cast<int>(2.0 / T) && !rig.OutBool(0, u"InVelocity"); ++i)
                ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_TRUE(rig.OutBool(0, u"InVelocity"));
            rig.Exec(1, true);
            for (int i = 0; i < static_cast<int>(2.0 / T) && rig.Vel(1) * c.dir > vTake; ++i)
                ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_LE(rig.Vel(1) * c.dir, vTake);
            ASSERT_NEAR(rig.Acc(1), -D * c.dir, 1e-9) << "taken over at " << rig.Vel(1);
            Gear(rig, 2, 1, 1, 1, A, rampJ);
            rig.Set(2, u"Deceleration", D);
            rig.Exec(2, true);
            // No more jerk than the take-over needs (its row taken two ticks on, 1 % above).
            const double jNeed = 1.01 * (D * D - A * A) / (2.0 * (std::fabs(rig.Vel(1)) - 2.0 * D * T));
            const double daMax = std::max(rampJ, jNeed) * T * kMcLimitFactor + rig.Slave()->EpsA();
            int after = -1;
            EXPECT_EQ(RunTakeOver(rig, 2, T, V, A, D, daMax, &after), "");
            EXPECT_GE(after, 0) << "not in gear within 3 s";
        }
}

// Seeded jerk-limited ramps (Acceleration 1.5, Jerk 40) onto masters whose acceleration turns
// all the time: v0 + (a0 / w) sin(w t + phi) with a jerk of up to a0 w from 10 to 39 (a quarter
// of the ramp's Jerk to nearly all of it), a0 from 0.3 to 1.2, ratio 1 or 1/2; the slave from
// rest or moving (a take-over), slave A = D 2, V 6, MaxJerk 50; periods 0.5 to 10 ms, the
// blocks after or before the axes. Every row of the slave keeps the row rule from the start to
// five ticks after InGear, and InGear rises within max(2 rt, 5 s), rt = max(|dv| / aR, |da| /
// MaxJerk) from the slave's state to the target's at the start, aR the slave's smaller of
// acceleration and deceleration (5 s for every seed here: |dv| stays below 3.2). Every master
// keeps below the ramp's limits (|a| <= 1.2 < 1.5, jerk <= 39 < 40), so the slave can follow it
// with room to close the gap: none is excused. The ramp's plans onto where the target would be
// at their end, its rows extrapolated, missed a master whose jerk turns near the ramp's Jerk and
// circled it (19 of the first 1 000 seeds not in gear within 5 s; the seeds after 100 of them
// run here too). Closing on the target's rows within only what its largest jerk leaves of the
// Jerk, masters whose jerk comes within 0.4 % of it took more than 5 s (seeds 784, 1603, 2984
// drawn with jerks up to 39.85, run here too). 100 seeds (ORV_GEAR_JERK_SEEDS for more, from
// ORV_GEAR_JERK_FIRST; ORV_GEAR_JERK_MAX widens the masters' jerk beyond 39).
TEST(GearIn, SeededRampsOntoMastersWithJerkSynchroniseAndKeepTheRowRule)
{
    const char* env = std::getenv("ORV_GEAR_JERK_SEEDS");
    const int n = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 100;
    const char* firstEnv = std::getenv("ORV_GEAR_JERK_FIRST");
    const int first = firstEnv != nullptr && std::atoi(firstEnv) > 0 ? std::atoi(firstEnv) : 1;
    const char* jEnv = std::getenv("ORV_GEAR_JERK_MAX");
    const double jDraw = jEnv != nullptr && std::atof(jEnv) > 10.0 ? std::atof(jEnv) : 39.0;
    // Seeds and the largest jerk of their draw.
    std::vector<std::pair<int, double>> seeds;
    for (int seed = first; seed < first + n; ++seed)
        seeds.emplace_back(seed, jDraw);
    for (int seed : {139, 234, 323, 395, 461, 480, 521, 523, 529, 552, 652, 664, 825, 836, 838, 893, 916, 953, 954})
        if (firstEnv == nullptr && seed > n)
            seeds.emplace_back(seed, jDraw);
    if (firstEnv == nullptr && jEnv == nullptr)
        for (int seed : {784, 1603, 2984})
            seeds.emplace_back(seed, 39.85);
    static constexpr double kPeriods[] = {0.0005, 0.001, 0.002, 0.005, 0.01};
    constexpr double A = 1.5, J = 40.0;
    for (const auto& [seed, jMax] : seeds) {
        if (HasFatalFailure())
            break;
        std::mt19937 g(static_cast<unsigned>(seed));
        auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
        const double T = kPeriods[g() % 5];
        const bool bFirst = g() % 2 == 1;
        const XLONG den = 1 + static_cast<XLONG>(g() % 2);
        const double a0 = uni(0.3, 1.2), jM = uni(10.0, jMax), w = jM / a0, phi = uni(0.0, 6.283);
        const double v0 = uni(-1.5, 1.5), vDraw = g() % 2 == 0 ? 0.0 : uni(-1.5, 1.5);
        // A velocity command refuses a Velocity below 1e-6 of the axis's V (seed 9327221 drew 4.8e-6).
        const double vSlave = CommandableVelocity(vDraw, 1e-3);
        const int startTick = static_cast<int>(g() % 20);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " (jerk up to " << jMax << "): T " << T
                                        << (bFirst ? ", blocks first" : "") << ", ratio 1/" << den << ", master "
                                        << v0 << " + " << a0 / w << " sin(" << w << " t + " << phi << "), slave at "
                                        << vSlave << ", start tick " << startTick);
        const AxisParams par = RampSlave(6.0, 50.0, 90.0);
        CoupleRig rig({{u"MCP_MoveVelocity", 1}, {u"MC_GearIn"}}, bFirst, T, 2, par);
        // The slave brought to its velocity by a velocity command, then the master driven.
        if (vSlave != 0.0) {
            rig.Set(0, u"Velocity", std::fabs(vSlave));
            rig.Set(0, u"Direction", vSlave < 0.0 ? 3.0 : 1.0);
            rig.Set(0, u"Acceleration", 2.0);
            rig.Set(0, u"Deceleration", 2.0);
            rig.Set(0, u"Jerk", 40.0);
            ASSERT_EQ(rig.Tick(), XR_OK);
            rig.Exec(0, true);
            for (int i = 0; i < static_cast<int>(2.0 / T) && !rig.OutBool(0, u"InVelocity"); ++i)
                ASSERT_EQ(rig.Tick(), XR_OK);
            ASSERT_TRUE(rig.OutBool(0, u"InVelocity")) << "slave at " << rig.Vel(1) << ", error " << rig.OutLong(0, u"ErrorID");
        }
        rig.DriveMaster([=](int k) {
            const double t = k * T;
            return MasterSample{v0 * t + (std::cos(phi) - std::cos(w * t + phi)) * a0 / (w * w),
                                v0 + a0 / w * std::sin(w * t + phi), a0 * std::cos(w * t + phi)};
        });
        rig.Run(startTick);
        Gear(rig, 1, 1, den, 1, A, J);
        rig.Exec(1, true);
        const double r = 1.0 / den;
        const McSva m = McMasterSide(rig.Master(), rig.Slave(), 2);
        const double rt = std::max(std::fabs(m.v * r - rig.Vel(1)) / std::min(par.aAppl, par.dAppl),
                                   std::fabs(m.a * r - rig.Acc(1)) / par.jerk);
        const double limit = std::max(2.0 * rt, 5.0);
        const McRowRule rule = rig.Slave()->RowRule(T);
        McRow prev{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
        int after = -1, i = 0;
        for (; i < static_cast<int>(limit / T) + 2 && after < 5; ++i) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            const McRow now{rig.Pos(1), rig.Vel(1), rig.Acc(1)};
            ASSERT_EQ(rule.Check(prev, now), XR_OK)
                << "tick " << i << " state " << rig.StatL(1, u"state") << ": v " << prev.v << " a " << prev.a
                << " -> v " << now.v << " a " << now.a << ", velocity excess " << rule.VelExcess(prev, now);
            ASSERT_EQ(rig.OutLong(1, u"ErrorID"), 0) << "tick " << i;
            prev = now;
            if (after >= 0 || rig.OutBool(1, u"InGear"))
                ++after;
        }
        EXPECT_GE(after, 0) << "not in gear within " << limit << " s (rt " << rt << " s)";
    }
}

// A superimposed move on the master (MCP_MoveSuperimposed: Distance 1, VelocityDiff 0.5,
// Acceleration 1) that starts while a jerk-limited ramp (Acceleration 1.5, Jerk 40, from rest)
// runs onto the master at 1: slave A = D 2, V 4, MaxJerk 100; at 10, 2 and 1 ms, the blocks
// after or before the axes, the superimposed block after the gear-in or before it. The slave is
// in gear while the superimposed move still runs, every row keeping the row rule to five ticks
// after InGear. (With the superimposed block after the gear-in, the ramp reads the master's
// superimposed row 2 as the master's cycle left it, a tick behind; the ramp's plans, made again
// every tick, absorb it.)
TEST(GearIn, JerkLimitedRampWhileTheMasterMovesSuperimposedKeepsTheRowRule)
{
    const AxisParams par = RampSlave(4.0, 100.0, 90.0);
    for (const double T : {0.01, 0.002, 0.001})
        for (const int lead : {2, 10})
            for (const bool bFirst : {false, true})
                for (const bool bSupFirst : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "T " << T << ", superimposed after " << lead << " ticks"
                                                    << (bFirst ? ", blocks first" : ", blocks after")
                                                    << (bSupFirst ? ", superimposed before the gear-in" : ""));
                    CoupleRig::Options o;
                    o.T = T;
                    o.bBlocksFirst = bFirst;
                    o.bReverse = bSupFirst;
                    o.bStart = false;
                    CoupleRig r({{u"MC_GearIn"}, {u"MCP_MoveSuperimposed", 0}}, o);
                    ASSERT_TRUE(r.Ok());
                    r.Start(par, 0.0, 0.0);
                    r.MoveMaster(1.0);
                    r.Run(3);
                    Gear(r, 0, 1, 1, 1, 1.5, 40.0);
                    r.Exec(0, true);
                    r.Run(lead);
                    ASSERT_EQ(r.StatL(0, u"state"), 20);
                    for (const auto& [pin, v] : {std::pair{u"Distance", 1.0}, {u"VelocityDiff", 0.5},
                                                 {u"Acceleration", 1.0}, {u"Deceleration", 1.0}})
                        r.Set(1, pin, v);
                    r.Exec(1, true);
                    bool bInGear = false;
                    EXPECT_EQ(WatchRampRows(r, T, 5.0, &bInGear), "");
                    EXPECT_TRUE(bInGear) << "never in gear";
                    EXPECT_EQ(r.OutLong(1, u"ErrorID"), 0);
                    EXPECT_TRUE(r.OutBool(1, u"Busy")) << "the superimposed move ended before the ramp";
                }
}
