// Seeded sweeps of move commands on one axis: random targets, limits and buffer modes, Execute
// pulses of random length, commands that interrupt running ones, override changes, in both
// orders of the blocks and with and without a jerk limit. Over every tick the commanded
// trajectory keeps the axis's limits (velocity, acceleration, deceleration, and the jerk limit
// when there is one), stays continuous and is a number; every block shows only the codes of
// accepted, aborted, refused or empty commands; a last aborting command brings the axis to its
// target at rest. A failing sweep prints its seed.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

#include "MoveRig.h"

using namespace motiontest;

namespace {

// The classes a sweep draws its blocks from, with the range of their target input: a position
// for the absolute classes, a distance for the others. A velocity class takes a velocity and a
// direction instead, a superimposed class a distance and its limits, a halt its deceleration.
// A velocity command never ends by itself: a command queued behind it would wait for the next
// aborting one while the axis runs on into a limit, so in a sweep with velocity classes every
// command aborts (their queueing is in VelocityTest). In a sweep with superimposed classes
// every limit is halved, so that the sum of both trajectories keeps the axis's limits.
enum class Kind { MOVE, VELOCITY, SUPER, HALT, HALT_SUPER };
struct MoveClass {
    const XCHAR* name;
    double targetRange;
    bool bEndVelocity;
    Kind kind = Kind::MOVE;
};

const MoveClass kAbsolute[] = {{u"MC_MoveAbsolute", 5.0, false}, {u"MCP_MoveAbsolute", 5.0, false}};
const MoveClass kAllKinds[] = {
    {u"MC_MoveAbsolute", 5.0, false},           {u"MCP_MoveAbsolute", 5.0, false},
    {u"MC_MoveRelative", 3.0, false},           {u"MCP_MoveRelative", 3.0, false},
    {u"MC_MoveAdditive", 3.0, false},           {u"MCP_MoveAdditive", 3.0, false},
    {u"MC_MoveContinuousAbsolute", 5.0, true},  {u"MCP_MoveContinuousAbsolute", 5.0, true},
    {u"MC_MoveContinuousRelative", 3.0, true},  {u"MCP_MoveContinuousRelative", 3.0, true},
};

const MoveClass kWithVelocity[] = {
    {u"MC_MoveAbsolute", 5.0, false},         {u"MCP_MoveRelative", 3.0, false},
    {u"MC_MoveContinuousAbsolute", 5.0, true}, {u"MC_MoveVelocity", 0.0, false, Kind::VELOCITY},
    {u"MCP_MoveVelocity", 0.0, false, Kind::VELOCITY},
};

const MoveClass kWithSuperimposed[] = {
    {u"MC_MoveAbsolute", 5.0, false},
    {u"MC_MoveVelocity", 0.0, false, Kind::VELOCITY},
    {u"MC_MoveSuperimposed", 2.0, false, Kind::SUPER},
    {u"MCP_MoveSuperimposed", 2.0, false, Kind::SUPER},
    {u"MC_Halt", 0.0, false, Kind::HALT},
    {u"MC_HaltSuperimposed", 0.0, false, Kind::HALT_SUPER},
    {u"MCP_HaltSuperimposed", 0.0, false, Kind::HALT_SUPER},
};

constexpr int kBlocks = 4;
constexpr int kCommands = 20;

void Sweep(unsigned seed, std::span<const MoveClass> classes)
{
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    AxisParams par;
    par.jerk = seed % 2 == 0 ? 0.0 : uni(5.0, 50.0);
    const bool bReverse = seed % 4 >= 2;
    bool bAbortOnly = false, bSuper = false;
    for (const MoveClass& c : classes) {
        bAbortOnly = bAbortOnly || c.kind == Kind::VELOCITY;
        bSuper = bSuper || c.kind == Kind::SUPER;
    }
    const double k = bSuper ? 0.5 : 1.0;  // the scale of every limit
    std::vector<const XCHAR*> names;
    std::vector<const MoveClass*> kinds;
    for (int i = 0; i < kBlocks; ++i) {
        const MoveClass& c = classes[static_cast<size_t>(pick(static_cast<int>(classes.size())))];
        names.push_back(c.name);
        kinds.push_back(&c);
    }
    names.push_back(u"MC_MoveAbsolute");  // the last command
    MoveRig rig(names, par, bReverse);
    AxisRecorder rec(rig);
    int hold[kBlocks] = {};
    bool bOverrides = true;
    auto tick = [&] {
        for (int i = 0; i < kBlocks; ++i)
            if (hold[i] > 0 && --hold[i] == 0)
                rig.Exec(static_cast<size_t>(i), false);
        const bool bOverride = bOverrides && pick(150) == 0;
        if (bOverride) {
            rig.Axis()->SetSt(Ax::ST_VMUL, uni(0.5, bSuper ? 1.0 : 1.5));
            rig.Axis()->SetSt(Ax::ST_AMUL, uni(0.5, 1.0));
            rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
        }
        ASSERT_EQ(rig.Tick(), XR_OK);
        if (bOverride)
            rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() & ~MCB_OVERRIDE);
        rec.Record();
        for (size_t i = 0; i <= kBlocks; ++i) {
            const XLONG e = rig.ErrorId(i);
            ASSERT_TRUE(e == 0 || e == XR_FALSE || e == XR_MC_ABORTED || e == XR_MC_INVALID_PARAM)
                << "block " << i << " code " << e << " tick " << rec.Samples().size();
        }
    };

    for (int n = 0; n < kCommands; ++n) {
        // A block whose last command is over.
        int i = -1;
        for (int wait = 0; wait < 20000 && i < 0; ++wait) {
            for (size_t b = 0; b < kBlocks && i < 0; ++b) {
                const bool bHalt = kinds[b]->kind == Kind::HALT || kinds[b]->kind == Kind::HALT_SUPER;
                const bool bFree = bHalt ? XStatLong(rig.Block(b), rig.StatPin(b, u"iAct")) < 0
                                         : !XStatBool(rig.Block(b), rig.StatPin(b, u"xExec"));
                if (bFree && hold[b] == 0)
                    i = static_cast<int>(b);
            }
            if (i < 0)
                tick();
            if (testing::Test::HasFatalFailure())
                return;
        }
        ASSERT_GE(i, 0);
        const size_t b = static_cast<size_t>(i);
        const MoveClass& c = *kinds[b];
        auto jerk = [&] { return pick(2) == 0 || par.jerk == 0.0 ? 0.0 : uni(1.0, par.jerk) * k; };
        switch (c.kind) {
        case Kind::VELOCITY: {
            static constexpr double kDirs[] = {1.0, 3.0, 4.0};
            rig.Set(b, u"Velocity", uni(0.3, 1.0) * k);
            rig.Set(b, u"Acceleration", uni(0.3, 1.0) * k);
            rig.Set(b, u"Deceleration", uni(0.3, 1.0) * k);
            rig.Set(b, u"Jerk", jerk());
            rig.Set(b, u"Direction", kDirs[pick(3)]);
            rig.Set(b, u"BufferMode", 1.0);
            break;
        }
        case Kind::SUPER:
            rig.Set(b, u"Distance", uni(-c.targetRange, c.targetRange));
            rig.Set(b, u"VelocityDiff", uni(0.1, 0.4));
            rig.Set(b, u"Acceleration", uni(0.1, 0.5));
            rig.Set(b, u"Deceleration", uni(0.1, 0.5));
            rig.Set(b, u"Jerk", jerk());
            break;
        case Kind::HALT:
        case Kind::HALT_SUPER:
            rig.Set(b, u"Deceleration", uni(0.2, 0.5));
            rig.Set(b, u"Jerk", jerk());
            break;
        case Kind::MOVE:
            rig.Command(b, uni(-c.targetRange, c.targetRange), uni(0.5, 1.0) * k, uni(0.3, 1.0) * k,
                        bAbortOnly ? 1 : 1 + pick(6), pick(2) == 0 || par.jerk == 0.0 ? 0.0 : uni(1.0, par.jerk) * k);
            rig.SetIn(rig.Block(b), mv::IN_D, uni(0.3, 1.0) * k);
            break;
        }
        if (c.bEndVelocity)
            rig.Set(b, u"EndVelocity", pick(3) == 0 ? 0.0 : uni(-0.3, 0.3));
        rig.Exec(b, true);
        hold[i] = 1 + pick(200);
        for (int gap = 1 + pick(150); gap > 0; --gap) {
            tick();
            if (testing::Test::HasFatalFailure())
                return;
        }
    }

    // The last command: override factors back to 1, then an aborting move to a known target.
    bOverrides = false;
    rig.Axis()->SetSt(Ax::ST_VMUL, 1.0);
    rig.Axis()->SetSt(Ax::ST_AMUL, 1.0);
    const double target = uni(-10.0, 10.0);
    rig.Command(kBlocks, target, 1.0, 1.0, 1);
    rig.Exec(kBlocks, true);
    for (int k = 0; k < 6000 && !rig.Done(kBlocks); ++k) {
        tick();
        if (testing::Test::HasFatalFailure())
            return;
    }
    EXPECT_TRUE(rig.Done(kBlocks)) << rig.Token(kBlocks);
    EXPECT_NEAR(rig.Axis()->TotalPos(), target, 1e-5);
    EXPECT_EQ(rig.Vel(), 0.0);
    // Each trajectory keeps the jerk limit (a Jerk of 0 takes the axis's MaxJerk unhalved): their
    // sum twice that.
    EXPECT_EQ(rec.Violation({par.vAppl, par.aAppl, par.dAppl, bSuper ? 2.0 * par.jerk : par.jerk}), "");
}

TEST(MoveCorpus, AbsoluteMovesKeepTheInvariants)
{
    for (unsigned seed = 1; seed <= 40; ++seed)
        Sweep(seed, kAbsolute);
}

TEST(MoveCorpus, VelocityMovesAmongThemKeepTheInvariants)
{
    for (unsigned seed = 201; seed <= 240; ++seed)
        Sweep(seed, kWithVelocity);
}

TEST(MoveCorpus, SuperimposedMovesAndHaltsAmongThemKeepTheInvariants)
{
    for (unsigned seed = 301; seed <= 340; ++seed)
        Sweep(seed, kWithSuperimposed);
}

TEST(MoveCorpus, AllKindsKeepTheInvariants)
{
    for (unsigned seed = 101; seed <= 140; ++seed)
        Sweep(seed, kAllKinds);
}

}  // namespace
