// Counter, edge detector and timer of the basic library, step by step on tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "StepHarness.h"
#include "platform/XResult.h"

using namespace basictest;

namespace {

// Runs the COUNT, EDGE_ and TIMER_ blocks one execution at a time and compares their pins and
// internal states with tables. Most tests get a block from Started, which sets period and
// parameters and runs a cold Init, and then pass a table to RunSteps; each row sets some pins and
// gives the values expected after that step. Pins keep their values from row to row, so a row
// names just what changes and rows can't be reordered. Tests of warm starts call Init(1) between
// two tables on the same block.
class TimerBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

// A block after Init(0) in a task of the given period, with its parameters set first.
std::unique_ptr<Rig> Started(const XCHAR* cls, double period, const char* params)
{
    auto r = std::make_unique<Rig>(cls);
    // The period has to be in place before Init, because TIMER_ turns pt into steps there and
    // fails with XR_NO_PERIOD without one.
    r->Seq().m_dPeriod = period;
    SetPins(r->Block(), params);
    // EXPECT rather than ASSERT, since an ASSERT can return only from a void function and this one
    // returns the rig.
    EXPECT_EQ((*r)->Init(0), XR_OK);
    return r;
}

}  // namespace

// ---- COUNT ----------------------------------------------------------------------------------

TEST_F(TimerBlocks, CounterCountsEdgesAndLatchesCollisions)
{
    // The count of 42 is set before Init so that the first row can show that nothing of it
    // survives a cold start.
    auto r = Started(u"COUNT", 0.1, "cnt=42");
    // E is latched by the step in which UP and DN rise together. The next UP edge still counts to
    // 1 with E set, and SETH, which loads n0, clears it. Q at cnt = -1 turns from 0 to 1 when nmax
    // drops to -1, so reaching the limit is enough.
    RunSteps(r->Block(), {
        {"UP=1", "cnt=0 E=0 SGN=1 Q=1 CYCLE0=0"},  // first step: cleared, no edge seen
        {"UP=0", "cnt=0"},
        {"UP=1", "cnt=1 cnt0=1 UP0=1"},
        {"UP=1", "cnt=1"},                         // held: no edge
        {"UP=0 DN=1", "cnt=0 E=0 DN0=1"},
        {"DN=0", "cnt=0"},
        {"UP=1 DN=1", "cnt=0 E=1"},                // both edges in one step
        {"UP=0 DN=0", "cnt=0 E=1"},                // latched
        {"UP=1", "cnt=1 E=1"},
        {"SETH=1 n0=5", "cnt=5 E=0"},
        {"R1=1", "cnt=0 E=0"},                     // reset dominates preset
        {"SETH=0 R1=0 UP=0 DN=1", "cnt=-1 SGN=0 Q=0"},
        {"DN=0 nmax=-1", "cnt=-1 SGN=0 Q=1"},
        {"HLD=1 UP=1", "cnt=-1 UP0=1"},            // held: edge lost, memory follows
        {"HLD=0", "cnt=-1"},
        {"UP=0", "cnt=-1"},
        {"UP=1 R1=1 SETH=1 n0=7", "cnt=0"},
    });
}

// One step up from 2147483647 gives -2147483648, and one step down leads back, with SGN following
// the wrapped value. Signed overflow is undefined in C++, so the block can't rely on a plain
// signed increment for this. The first row also shows that a preset takes effect in the very first
// step.
TEST_F(TimerBlocks, CounterWrapsAroundThe32BitRange)
{
    auto r = Started(u"COUNT", 0.1, "");
    RunSteps(r->Block(), {
        {"SETH=1 n0=2147483647", "cnt=2147483647 SGN=1"},
        {"SETH=0 UP=1", "cnt=-2147483648 SGN=0"},
        {"UP=0 DN=1", "cnt=2147483647 SGN=1"},
    });
}

TEST_F(TimerBlocks, CounterWarmInitKeepsItsCount)
{
    auto r = Started(u"COUNT", 0.1, "");
    RunSteps(r->Block(), {{"", "cnt=0"}, {"UP=1", "cnt=1"}, {"UP=0", "cnt=1"}});
    // UP was low in the last step, so the rise after the warm Init is a real edge and takes the
    // kept count from 1 to 2. A cold Init then brings it back to 0.
    ASSERT_EQ((*r)->Init(1), XR_OK);
    RunSteps(r->Block(), {{"UP=1", "cnt=2"}});
    ASSERT_EQ((*r)->Init(0), XR_OK);
    RunSteps(r->Block(), {{"UP=0", "cnt=0"}});
}

// ---- EDGE_ ----------------------------------------------------------------------------------

TEST_F(TimerBlocks, EdgeDetectorReportsTheSelectedEdgesForOneStep)
{
    struct Row {
        const char* iedge;
        std::vector<Step> steps;
    };
    // Bit 0 of iedge selects rising edges and bit 1 falling ones, so 3 reports both, 0 none, and 7
    // acts like 3. The remembered input starts false: unlike COUNT, this block reports an input
    // that is already high in its first step as a rise.
    const Row rows[] = {
        {"iedge=1", {{"U=1", "Y=1"}, {"U=1", "Y=0"}, {"U=0", "Y=0"}, {"U=1", "Y=1"}}},
        {"iedge=2", {{"U=1", "Y=0"}, {"U=0", "Y=1"}, {"U=0", "Y=0"}, {"U=1", "Y=0"}}},
        {"iedge=3", {{"U=1", "Y=1"}, {"U=0", "Y=1"}, {"U=0", "Y=0"}, {"U=1", "Y=1"}}},
        {"iedge=0", {{"U=1", "Y=0"}, {"U=0", "Y=0"}}},
        {"iedge=7", {{"U=1", "Y=1"}, {"U=0", "Y=1"}}},  // bits 0 and 1 only
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.iedge);
        // A new block for each row, so that the last U of one table can't make or hide an edge in
        // the next.
        auto r = Started(u"EDGE_", 0.1, row.iedge);
        RunSteps(r->Block(), row.steps);
    }
}

TEST_F(TimerBlocks, EdgeDetectorWarmInitKeepsTheLastInput)
{
    auto r = Started(u"EDGE_", 0.1, "iedge=1");
    RunSteps(r->Block(), {{"U=1", "Y=1 U0=1"}});
    // With the memory kept, the input that is still high is no edge; after the cold Init below,
    // the same level counts as a rise again.
    ASSERT_EQ((*r)->Init(1), XR_OK);
    RunSteps(r->Block(), {{"U=1", "Y=0"}});
    ASSERT_EQ((*r)->Init(0), XR_OK);
    RunSteps(r->Block(), {{"U=1", "Y=1"}});
}

// ---- TIMER_ ---------------------------------------------------------------------------------

TEST_F(TimerBlocks, TimerTurnsItsTimeIntoSteps)
{
    struct Row {
        double period;
        double pt;
        double ipt;
    };
    // pt / period is rounded to the nearest step, halves upwards: 0.25 / 0.1 = 2.5 gives 3, and
    // 1.49 gives 1. Negative times and NaN give 0. Large ones stop at 2147483646, one below the
    // 32-bit maximum, which leaves room for the icnt = ipt + 1 of a timer that has run out.
    const Row rows[] = {
        {0.1, 0.25, 3},  {0.1, 0.05, 1}, {0.1, 0.0, 0},        {0.1, -1.0, 0},
        {0.1, 0.3, 3},   {1.0, 1.49, 1}, {1.0, 1.5, 2},        {0.001, 1e300, 2147483646},
        {1e-9, 3.0, 2147483646},         {0.1, std::nan(""), 0}, {0.1, INFINITY, 2147483646},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.period) + " " + std::to_string(row.pt));
        Rig r(u"TIMER_");
        r.Seq().m_dPeriod = row.period;
        // pt is set as a number, so NaN and infinity need no text form, and before Init, whose
        // result is read without any Main.
        XDouble2AnyVar(r.In(u"pt"), row.pt);
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(GetDoubleFromAnyVar(r.Stat(u"ipt")), row.ipt);
    }
}

TEST_F(TimerBlocks, TimerModesStepByStep)
{
    struct Row {
        const char* what;
        const char* params;
        std::vector<Step> steps;
    };
    // The task period is 0.5 s, so pt=1.5 means 3 steps and et is icnt * 0.5, at most pt. In modes
    // 1 to 3 the step that starts the timer has icnt 0. Mode 4 already counts 1 in the first step
    // that differs from Q, and the third such step switches Q for ipt = 2. A finished count stops
    // at ipt + 1, here 4.
    const Row rows[] = {
        {"pulse of 3 steps runs out even when U falls",
         "mode=1 pt=1.5",
         {{"U=1", "Q=1 RUN=1 icnt=0 et=0"},
          {"U=0", "Q=1 icnt=1 et=0.5"},
          {"U=0", "Q=1 icnt=2"},
          {"U=0", "Q=0 RUN=0 icnt=0 et=0"},
          {"U=1", "Q=1 RUN=1"},  // a new pulse: U was false after the last one ended
          {"U=1", "Q=1 icnt=1"},
          {"U=1", "Q=1 icnt=2"},
          {"U=1", "Q=0 icnt=3 et=1.5"},
          {"U=1", "Q=0 icnt=4 et=1.5"},  // et at most ipt steps
          {"U=1", "Q=0 icnt=4"},
          {"U=0", "Q=0 RUN=0 icnt=0"},
          {"U=1", "Q=1"}}},
        {"pulse of 0 steps never pulses",
         "mode=1 pt=0",
         {{"U=1", "Q=0 RUN=1"}, {"U=0", "Q=0 RUN=0"}, {"U=1", "Q=0"}}},
        {"delayed on by 3 steps",
         "mode=2 pt=1.5",
         {{"U=1", "Q=0 RUN=1 icnt=0"},
          {"U=1", "Q=0 icnt=1"},
          {"U=1", "Q=0 icnt=2"},
          {"U=1", "Q=1 icnt=3 et=1.5"},  // the fourth step with U true
          {"U=1", "Q=1 icnt=4"},
          {"U=0", "Q=0 RUN=0 icnt=0"},
          {"U=1", "Q=0"},
          {"U=1", "Q=0"},
          {"U=0", "Q=0"},
          {"U=1", "Q=0 icnt=0"}}},
        {"delayed on without delay follows U",
         "mode=2 pt=0",
         {{"U=0", "Q=0"}, {"U=1", "Q=1"}, {"U=1", "Q=1"}, {"U=0", "Q=0"}, {"U=1", "Q=1"}}},
        {"delayed off by 3 steps",
         "mode=3 pt=1.5",
         {{"U=0", "Q=0"},
          {"U=1", "Q=1 RUN=1 icnt=0"},
          {"U=0", "Q=1 icnt=1"},
          {"U=0", "Q=1 icnt=2"},
          {"U=0", "Q=1 icnt=3"},
          {"U=0", "Q=0 icnt=4 et=1.5"},
          {"U=0", "Q=0 icnt=4"},
          {"U=1", "Q=1 icnt=0"},
          {"U=0", "Q=1"}}},
        {"delayed off without delay follows U",
         "mode=3 pt=0",
         {{"U=1", "Q=1"}, {"U=0", "Q=0"}, {"U=1", "Q=1"}}},
        {"delayed change by 2 steps",
         "mode=4 pt=1",
         {{"U=1", "Q=0 RUN=0 icnt=1 et=0.5"},
          {"U=1", "Q=0 icnt=2"},
          {"U=1", "Q=1 RUN=1 icnt=0"},  // a change that lasted ipt + 1 steps
          {"U=0", "Q=1 icnt=1"},
          {"U=1", "Q=1 icnt=0"},        // too short: ignored
          {"U=0", "Q=1 icnt=1"},
          {"U=0", "Q=1 icnt=2"},
          {"U=0", "Q=0 RUN=0 icnt=0"},
          {"U=0", "Q=0 icnt=0"}}},
        {"delayed change without delay follows U",
         "mode=4 pt=0",
         {{"U=1", "Q=1"}, {"U=0", "Q=0"}, {"U=1", "Q=1"}}},
        {"unknown mode does nothing but et",
         "mode=5 pt=1.5",
         {{"U=1", "Q=0 RUN=0 icnt=0 et=0"}, {"U=0", "Q=0"}}},
        {"hold freezes the timer",
         "mode=2 pt=1.5",
         {{"U=1", "Q=0 icnt=0"},
          {"U=1", "icnt=1"},
          {"U=1 HLD=1", "Q=0 icnt=1 et=0.5"},
          {"U=0 HLD=1", "Q=0 RUN=1 icnt=1"},
          {"U=1 HLD=0", "Q=0 icnt=2"},
          {"U=1", "Q=1 icnt=3"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto r = Started(u"TIMER_", 0.5, row.params);
        RunSteps(r->Block(), row.steps);
    }
}

// A new time changes the count to go, not the count done; a timer that has run out stays
// run out.
TEST_F(TimerBlocks, TimerKeepsItsCountWhenItsTimeChanges)
{
    // Reaching icnt = 5 turns Q on, and the count then rests at 6. If that 6 were kept when pt=5
    // asks for 10 steps, the timer would look unfinished and Q would drop; moving icnt to 11
    // prevents this.
    auto r = Started(u"TIMER_", 0.5, "mode=2 pt=1.5");
    RunSteps(r->Block(), {
        {"U=1", "Q=0 ipt=3"},
        {"U=1", "icnt=1"},
        {"pt=2.5", "Q=0 icnt=2 ipt=5"},  // still running: the count stays
        {"", "icnt=3"},
        {"", "icnt=4"},
        {"", "Q=1 icnt=5"},
        {"", "Q=1 icnt=6"},
        {"pt=1", "Q=1 icnt=3 ipt=2"},    // run out: icnt = ipt + 1
        {"pt=5", "Q=1 icnt=11 ipt=10"},
        {"U=0", "Q=0 icnt=0"},
    });
}

TEST_F(TimerBlocks, TimerWithoutPeriodFails)
{
    Rig r(u"TIMER_");
    // Q and et get values that the block would not produce here, so the later checks show that the
    // failing calls leave the outputs untouched.
    SetPins(r.Block(), "Q=1 et=7");
    XDouble2AnyVar(r.In(u"mode"), 2);
    EXPECT_EQ(r->Init(0), XR_NO_PERIOD);
    SetPins(r.Block(), "U=1");
    // Main checks the period for itself and doesn't depend on Init having refused; a negative
    // period, set below, counts as none.
    EXPECT_EQ(r->Main(), XR_NO_PERIOD);
    ExpectPins(r.Block(), "Q=1 et=7");
    r.Seq().m_dPeriod = -1.0;
    EXPECT_EQ(r->Main(), XR_NO_PERIOD);
    ExpectPins(r.Block(), "Q=1 et=7");
}
