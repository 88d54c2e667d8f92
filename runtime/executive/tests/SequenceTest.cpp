// Sequences and tasks: run order, own pins, the block cycle's results, diagnostics, task
// timing, and the stream form with its refusals.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ExecTestKit.h"

using namespace xt;

namespace {

// Builds small tasks in memory or as hand-written streams, runs them through Init, Main and Exit,
// and compares results, pin values and a log of block calls with fixed expectations. A test block
// logs a letter for the call and its own name, and puts its input plus 1 on its output, so both
// the order of calls and the path of a value can be read off. Time comes from a counter that the
// tests set themselves, so durations are exact. SetUp starts each test with that counter at 1000
// and an empty log.
class SeqTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUpRegistry();
        XSetExecCounter(&FakeCounter);
        g_llCounter = 1000;
        // The returned text is dropped on purpose: taking the log also empties it, so entries left
        // by an earlier test cannot show up in the next comparison.
        TakeLog();
    }
    // The counter function is set for the whole process, so it has to be taken out again or tests
    // outside this fixture would run on the fake time.
    void TearDown() override { XSetExecCounter(nullptr); }
};

double Out(XBlock* b, XSHORT i) { return GetDoubleFromAnyVar(b->GetOutAddr(i)); }

// Task T: B0, S (own input from B0.y, C0.u from S's input 0, own output from C0.y), B1 (u from
// S's output 0).
struct NestedTree {
    // Only the task is held by a smart pointer. The blocks and the sequence are plain pointers
    // that go into the tree through Fill, and the tests do not delete them one by one.
    TBlock* b0 = NewBlock("B0");
    TBlock* c0 = NewBlock("C0");
    TBlock* b1 = NewBlock("B1");
    XSequence* s = new XSequence();
    std::unique_ptr<XTask> t{new XTask()};

    NestedTree()
    {
        // The tree is built from the inside out: S gets its child first, then the task gets S.
        // AllocateMemory on the task then lays out the pins of the whole tree. Connections and
        // start values are stored in those pins, so they can be written only after it.
        s->SetBlockName(u"S");
        Fill(s, 1, 1, {c0});
        s->SetExtraOutRef(0, 0, 0);
        Fill(t.get(), 0, 0, {b0, s, b1});
        t->AllocateMemory(1);
        t->SetTaskOwners(t.get(), nullptr);
        // Source numbers count the children of the enclosing sequence. S is a child of the task,
        // so source block 0 is B0.
        s->GetInAddr(0)->nSrcBlock = 0;
        s->GetInAddr(0)->nSrcIndex = 0;
        SetD(&s->GetInAddr(0)->xav, 0.0);
        Connect(c0, 0, XIV_SEQUENCE_INPUT, 0);
        // Block 1 is S, not C0: blocks inside a nested sequence are not counted in the numbering
        // of the outer one.
        Connect(b1, 0, 1, 0);
    }
};

TEST_F(SeqTest, NestedSequenceRunsBlocksInPreOrderAndPassesValues)
{
    NestedTree n;
    XSHORT in = 0, out = 0, st = 0, arr = 0;
    // The totals cover the whole tree, with the own pins of S counted next to the pins of the
    // blocks.
    n.t->GetVariableCounts(&in, &out, &st, &arr);
    EXPECT_EQ(in, 4);   // B0.u, S.in, C0.u, B1.u
    EXPECT_EQ(out, 4);  // B0.y, S.out, C0.y, B1.y
    // Memory is laid out in pre-order: the nested sequence's own input precedes C0's.
    EXPECT_EQ(n.s->GetInAddr(0) + 1, n.c0->GetInAddr(0));
    EXPECT_EQ(n.b0->GetInAddr(0) + 1, n.s->GetInAddr(0));
    // The flat block table lists a nested sequence before its own blocks.
    EXPECT_EQ(n.t->GetSubTreeBlkCount(), 4);
    XBlock** tab = n.t->GetSubTreeBlkAddr();
    EXPECT_EQ(tab[0], n.b0);
    EXPECT_EQ(tab[1], n.s);
    EXPECT_EQ(tab[2], n.c0);
    EXPECT_EQ(tab[3], n.b1);
    // The offset points at the first block inside S, not at S itself: S is entry 1 of the table,
    // and its one child C0 is entry 2.
    EXPECT_EQ(n.s->GetSubTreeBlkOffs(), 2);
    EXPECT_EQ(n.s->GetSubTreeBlkCount(), 1);
    EXPECT_EQ(n.s->GetOwnerTask(), n.t.get());
    EXPECT_EQ(n.c0->GetOwnerSeq(), n.s);

    ASSERT_EQ(n.t->Init(0), 0);
    // S leaves no entry because only the test blocks write to the log. C0 standing between B0 and
    // B1 shows that S was run in its place.
    EXPECT_EQ(TakeLog(), "IB0 IC0 IB1 ");
    ASSERT_EQ(n.t->Main(), 0);
    EXPECT_EQ(TakeLog(), "MB0 MC0 MB1 ");
    // B0 turns its unconnected input 0 into 1. S passes that 1 to C0, which gives 2, and S copies
    // the 2 to its own output before B1 runs, so B1 reaches 3 within the same Main.
    EXPECT_DOUBLE_EQ(Out(n.b0, 0), 1.0);
    EXPECT_DOUBLE_EQ(Out(n.c0, 0), 2.0);
    EXPECT_DOUBLE_EQ(Out(n.s, 0), 2.0);
    EXPECT_DOUBLE_EQ(Out(n.b1, 0), 3.0);
    // Every value of a task is of good quality after Init.
    EXPECT_EQ(XAVQuality(&n.b0->GetInAddr(0)->xav), 0xC0);
}

TEST_F(SeqTest, OwnOutputFromOwnInputCopiesThatInput)
{
    XSequence* s = new XSequence();
    Fill(s, 2, 1, {});
    // The own output is taken from own input 1, with no block in between. The two inputs get
    // different values, 4 and 9, so a mixed-up index would give 4.
    s->SetExtraOutRef(0, XIV_SEQUENCE_INPUT, 1);
    std::unique_ptr<XTask> t(NewTask({s}));
    SetD(&s->GetInAddr(0)->xav, 4.0);
    SetD(&s->GetInAddr(1)->xav, 9.0);
    ASSERT_EQ(t->Init(0), 0);
    ASSERT_EQ(t->Main(), 0);
    EXPECT_DOUBLE_EQ(Out(s, 0), 9.0);
}

// ---- Init, Main and Exit ------------------------------------------------------------------

struct CycleRow {
    const char* name;
    // The value that each of the three blocks returns from Init, in run order.
    XSHORT init[3];
    XSHORT nInitResult;
    const char* initLog;
    bool bFailed;
    XSHORT nMainResult;
    const char* mainLog;
    // Index of the child whose result the task keeps, or -1 with code 0 when all results were 0.
    XSHORT nErrIndex;
    XSHORT nErrCode;
};

TEST_F(SeqTest, InitResultsDecideWhetherTheSequenceRuns)
{
    // Results from -100 down are errors: the remaining children are not initialised and
    // XRTF_INIT_FAILED is set. Other non-zero results, positive ones included, count as warnings
    // and let the run go on. The first warning is kept, but a later error replaces it: with -4, 0,
    // -130 the task reports index 2 and code -130, not index 0 and -4.
    const CycleRow rows[] = {
        {"all 0", {0, 0, 0}, 0, "I0 I1 I2 ", false, 0, "M0 M1 M2 ", -1, 0},
        // A warning no longer leaves the children after it uninitialised.
        {"warning -4", {0, -4, 0}, -4, "I0 I1 I2 ", false, 0, "M0 M1 M2 ", 1, -4},
        {"positive 3", {0, 3, 0}, 3, "I0 I1 I2 ", false, 0, "M0 M1 M2 ", 1, 3},
        {"first warning kept", {-4, -5, 0}, -4, "I0 I1 I2 ", false, 0, "M0 M1 M2 ", 0, -4},
        {"error -120", {0, -120, 0}, -120, "I0 I1 ", true, -120, "", 1, -120},
        {"error -100", {0, -100, 0}, -100, "I0 I1 ", true, -100, "", 1, -100},
        {"warning then error", {-4, 0, -130}, -130, "I0 I1 I2 ", true, -130, "", 2, -130},
    };
    for (const CycleRow& r : rows) {
        SCOPED_TRACE(r.name);
        TBlock* b[3] = {NewBlock("0"), NewBlock("1"), NewBlock("2")};
        std::unique_ptr<XTask> t(NewTask({b[0], b[1], b[2]}));
        for (int i = 0; i < 3; ++i)
            b[i]->nInit = r.init[i];
        TakeLog();
        EXPECT_EQ(t->Init(0), r.nInitResult);
        EXPECT_EQ(TakeLog(), r.initLog);
        EXPECT_EQ((t->GetRTFlags() & XRTF_INIT_FAILED) != 0, r.bFailed);
        EXPECT_EQ(t->GetErrBlkIndex(), r.nErrIndex);
        EXPECT_EQ(t->GetErrBlkCode(), r.nErrCode);
        // After a failed Init, Main returns the same error code and calls no block, which is why
        // the expected log is empty in those rows.
        EXPECT_EQ(t->Main(), r.nMainResult);
        EXPECT_EQ(TakeLog(), r.mainLog);
        // A second Main must give the same answer: the failure stays in force and is not used up
        // by the first refused run.
        EXPECT_EQ(t->Main(), r.nMainResult);
        TakeLog();
    }
}

TEST_F(SeqTest, FailingMainStopsTheRunAndKeepsTheOutputs)
{
    TBlock* b0 = NewBlock("0");
    TBlock* b1 = NewBlock("1");
    TBlock* b2 = NewBlock("2");
    std::unique_ptr<XTask> t(new XTask());
    Fill(t.get(), 0, 1, {b0, b1, b2});
    // The own output refers to block 0, which does run before the failure. That makes it possible
    // to see whether the output is copied after a run that was cut short.
    t->SetExtraOutRef(0, 0, 0);
    t->AllocateMemory(1);
    t->SetTaskOwners(t.get(), nullptr);
    b1->nMain = -150;
    ASSERT_EQ(t->Init(0), 0);
    TakeLog();
    EXPECT_EQ(t->Main(), -150);
    EXPECT_EQ(TakeLog(), "M0 M1 ");
    EXPECT_EQ(t->GetErrBlkCode(), -150);
    EXPECT_EQ(t->GetErrBlkIndex(), 1);
    // B0 has already put 1.0 on its output here, but own outputs are copied only once the children
    // have run through without an error.
    EXPECT_DOUBLE_EQ(Out(t.get(), 0), 0.0);  // not updated
    b1->nMain = -20;  // a warning does not stop the run
    // The block's -20 is not passed on: Main returns 0, the run reaches its end, and the own
    // output now receives B0's 1.0.
    EXPECT_EQ(t->Main(), 0);
    EXPECT_DOUBLE_EQ(Out(t.get(), 0), 1.0);
}

TEST_F(SeqTest, DisabledChildIsInitialisedAndEndedButNotRun)
{
    TBlock* b0 = NewBlock("0");
    TBlock* b1 = NewBlock("1");
    std::unique_ptr<XTask> t(NewTask({b0, b1}));
    // The flag decides only about Main. Init and Exit still reach the block, so the expected log
    // has I0 and E0 but no M0.
    b0->RemoveRTFlags(XRTF_ENABLED);
    t->Init(0);
    t->Main();
    t->Exit();
    EXPECT_EQ(TakeLog(), "I0 I1 M1 E0 E1 ");
}

// The sequence asks for the memory of blocks ahead of the running one in one loop and runs
// its last blocks in another. At every length each enabled block runs once, in order, and a
// failing block stops the run where it stands: first, in the middle, on either side of the
// seam between the loops (somewhere in the last 64 blocks) and last.
TEST_F(SeqTest, EveryLengthRunsItsBlocksInOrderAndAFailingOneStopsTheRun)
{
    for (int n : {1, 2, 7, 8, 9, 47, 48, 49, 50, 63, 64, 65, 100, 130}) {
        // The value -1 stands for a run without a failure. The others are the first, the middle
        // and the last block.
        std::vector<int> fails = {-1, 0, n / 2, n - 1};
        // Adds each of the last 65 positions. For short lengths this yields numbers below -1,
        // which the loop further down skips.
        for (int k = 1; k <= 65; ++k)
            fails.push_back(n - k);
        // std::unique removes only neighbouring duplicates, so the list has to be sorted first.
        // For length 2 the values left to run after the skip are -1, 0 and 1.
        std::sort(fails.begin(), fails.end());
        fails.erase(std::unique(fails.begin(), fails.end()), fails.end());
        for (int fail : fails) {
            if (fail < -1)
                continue;
            SCOPED_TRACE("length " + std::to_string(n) + ", failing block " + std::to_string(fail));
            // One block a third of the way in is switched off, so skipping is checked together
            // with the order. For length 7 this is block 2; lengths 1 and 2 have none.
            const int disabled = n > 2 ? n / 3 : -1;
            std::vector<XBlock*> blocks;
            std::vector<TBlock*> tb;
            for (int i = 0; i < n; ++i) {
                tb.push_back(NewBlock(std::to_string(i)));
                blocks.push_back(tb.back());
            }
            std::unique_ptr<XTask> t(new XTask());
            Fill(t.get(), 0, 0, blocks);
            t->AllocateMemory(1);
            t->SetTaskOwners(t.get(), nullptr);
            // If the failing block is also the one chosen to be disabled, it stays enabled.
            // Otherwise it would not run and the expected failure would not happen.
            if (disabled >= 0 && disabled != fail)
                tb[static_cast<size_t>(disabled)]->RemoveRTFlags(XRTF_ENABLED);
            if (fail >= 0)
                tb[static_cast<size_t>(fail)]->nMain = -150;
            ASSERT_EQ(t->Init(0), 0);
            TakeLog();
            std::string expected;
            // Builds the log up to and including the failing block and leaves out the disabled
            // one. With length 7 and failing block 4 this gives M0 M1 M3 M4.
            for (int i = 0; i < n && (fail < 0 || i <= fail); ++i)
                if (i != disabled || i == fail)
                    expected += "M" + std::to_string(i) + " ";
            EXPECT_EQ(t->Main(), fail >= 0 ? -150 : 0);
            EXPECT_EQ(TakeLog(), expected);
            if (fail >= 0) {
                EXPECT_EQ(t->GetErrBlkIndex(), fail);
            }
        }
    }
}

TEST_F(SeqTest, ExitEndsEveryChildAndReturnsTheFirstError)
{
    TBlock* b[4] = {NewBlock("0"), NewBlock("1"), NewBlock("2"), NewBlock("3")};
    std::unique_ptr<XTask> t(NewTask({b[0], b[1], b[2], b[3]}));
    // The -7 is only a warning, so the later -100 replaces it. The -200 comes after an error is
    // already recorded and changes nothing.
    b[1]->nExit = -7;
    b[2]->nExit = -100;
    b[3]->nExit = -200;
    t->Init(0);
    TakeLog();
    EXPECT_EQ(t->Exit(), -100);
    // Unlike Init and Main, Exit does not stop at an error, so block 3 is still ended after block
    // 2 has failed.
    EXPECT_EQ(TakeLog(), "E0 E1 E2 E3 ");
    EXPECT_EQ(t->GetErrBlkIndex(), 2);
    EXPECT_EQ(t->GetErrBlkCode(), -100);
}

// ---- Diagnostics ------------------------------------------------------------------------

TEST_F(SeqTest, TimingDiagnosticsCountInCounterUnits)
{
    TBlock* b = NewBlock("0");
    b->bLog = false;
    std::unique_ptr<XTask> t(NewTask({b}));
    t->Init(0);
    t->AddRTFlags(XRTF_DGN_ON);
    // The largest cost is in the middle, so the last, smallest and largest times all differ (7, 5
    // and 9). The total is 5 + 9 + 7 = 21.
    const XLARGE costs[] = {5, 9, 7};
    for (XLARGE c : costs) {
        b->llCost = c;
        ASSERT_EQ(t->Main(), 0);
    }
    EXPECT_EQ(t->GetRunCount(), 3);
    EXPECT_EQ(t->GetLastRunTime(), 7);
    EXPECT_EQ(t->GetMinRunTime(), 5);
    EXPECT_EQ(t->GetMaxRunTime(), 9);
    EXPECT_EQ(t->GetTotalRunTime(), 21);
    EXPECT_EQ(t->GetEndCount() - t->GetStartCount(), 7);

    // A reset request becomes pending at the end of the next run and is applied at the start
    // of the run after it.
    t->AddRTFlags(XRTF_REQ_DGN_RESET);
    // This run still belongs to the old figures: the count goes from 3 to 4, and only then does
    // the request bit give way to the pending bit.
    t->Main();
    EXPECT_EQ(t->GetRTFlags() & (XRTF_REQ_DGN_RESET | XRTF_DGN_RESET), XRTF_DGN_RESET);
    EXPECT_EQ(t->GetRunCount(), 4);
    // A cost below all earlier ones shows that the old figures are gone: the maximum becomes 3,
    // where it would have stayed at 9 without the reset.
    b->llCost = 3;
    t->Main();
    EXPECT_EQ(t->GetRTFlags() & XRTF_DGN_RESET, 0);
    EXPECT_EQ(t->GetRunCount(), 1);
    EXPECT_EQ(t->GetMaxRunTime(), 3);
    EXPECT_EQ(t->GetTotalRunTime(), 3);

    // Requests switch timing off and on at the end of a run.
    t->AddRTFlags(XRTF_REQ_DGN_OFF);
    t->Main();
    EXPECT_EQ(t->GetRTFlags() & (XRTF_DGN_ON | XRTF_REQ_DGN_OFF), 0);
    // With timing off this run leaves the count alone.
    t->Main();
    EXPECT_EQ(t->GetRunCount(), 2);  // the run that switched off still counted
    t->AddRTFlags(XRTF_REQ_DGN_ON);
    t->Main();
    EXPECT_NE(t->GetRTFlags() & XRTF_DGN_ON, 0);
}

// ---- Task timing --------------------------------------------------------------------------

struct TimingRow {
    const char* name;
    // The period is factor times ticks per base times tick length, while start and stop are plain
    // ticks. In the first row 3 x 10 x 1 ms gives 0.03 s and a tick factor of 30, and the window
    // from tick 2 to tick 5 gives offsets of 2 and 5 ms and a limit of 3 ms.
    XDWORD dwFactor, dwStart, dwStop, dwTicksPerBase;
    XLARGE llTickNs;
    double dPeriod;
    XDWORD dwTickFactor;
    XLARGE llStartOffs, llStopOffs, llLimit;
};

TEST_F(SeqTest, LevelTaskPeriodAndWindowInCounterUnits)
{
    const XLARGE F = XExecCounterFrequency();
    // The expected offsets in the table are written in nanoseconds, which equal counter units only
    // at this frequency. With another one every row would fail for the wrong reason, so the test
    // stops here.
    ASSERT_EQ(F, 1000000000LL);
    const TimingRow rows[] = {
        {"factor 3 window 2-5", 3, 2, 5, 10, 1000000, 0.03, 30, 2000000, 5000000, 3000000},
        // 100 x 1e9 x 1e8 overflows 64 bits before the division.
        {"128-bit products", 1, 50, 100, 200, 100000000, 20.0, 200, 5000000000LL, 10000000000LL,
         5000000000LL},
    };
    for (const TimingRow& r : rows) {
        SCOPED_TRACE(r.name);
        XExecutive ex;
        ex.SetTickNanoSecSize(r.llTickNs);
        ex.SetTaskCount(1);
        XTask* t = NewTask({}, r.dwFactor, r.dwStart, r.dwStop);
        ex.AddExecTask(t);
        XLevel* lv = new XLevel();
        ex.SetLevelCount(1);
        ex.AddExecLevel(lv);
        lv->SetLevelParams(3, r.dwTicksPerBase);
        lv->SetTaskCount(1);
        // The level refers to the task by its index in the executive, so the task has to be added
        // there first.
        ASSERT_EQ(lv->AddTask(0), 0);
        // The period and the offsets are read after Init, by which time the tick length, the
        // level's parameters and its task list are all in place.
        ASSERT_EQ(t->Init(0), 0);
        EXPECT_NEAR(t->GetPeriod(), r.dPeriod, 1e-12);
        EXPECT_EQ(t->GetTickFactor(), r.dwTickFactor);
        EXPECT_EQ(t->GetWindowLength(), r.dwStop - r.dwStart);
        EXPECT_EQ(t->GetStartOffset(), r.llStartOffs);
        EXPECT_EQ(t->GetStopOffset(), r.llStopOffs);
        EXPECT_EQ(t->GetWindowLimit(), r.llLimit);
    }
}

TEST_F(SeqTest, TaskThatNoLevelListsHasNoPeriod)
{
    XExecutive ex;
    ex.SetTickNanoSecSize(1000000);
    ex.SetTaskCount(1);
    TBlock* b = NewBlock("0");
    XTask* t = new XTask();
    Fill(t, 0, 0, {b});
    t->AllocateMemory(1);
    ex.AddExecTask(t);  // binds it to itself, without a level
    EXPECT_EQ(t->GetOwnerTask(), t);
    EXPECT_EQ(t->GetLevel(), nullptr);
    EXPECT_EQ(t->Init(0), 0);
    // A period of -1 and a tick factor of 0 mean that there is no timing. Init still succeeds, so
    // the lack of a level is not an error in itself.
    EXPECT_EQ(t->GetPeriod(), -1.0);
    EXPECT_EQ(t->GetTickFactor(), 0u);
    EXPECT_EQ(b->GetPeriod(), -1.0);  // blocks see the task's period
    EXPECT_EQ(b->GetOwnerExec(), &ex);
}

TEST_F(SeqTest, WindowDiagnosticsClampAtZero)
{
    XExecutive ex;
    ex.SetTickNanoSecSize(1000000);
    ex.SetTaskCount(1);
    TBlock* b = NewBlock("0");
    b->bLog = false;
    // Factor 1 with a window from tick 2 to tick 5. At 1 ms per tick the task may use 3 ms.
    XTask* t = NewTask({b}, 1, 2, 5);
    ex.AddExecTask(t);
    XLevel* lv = new XLevel();
    ex.SetLevelCount(1);
    ex.AddExecLevel(lv);
    lv->SetLevelParams(3, 10);
    lv->SetTaskCount(1);
    lv->AddTask(0);
    t->Init(0);
    t->AddRTFlags(XRTF_DGN_ON);
    const XLARGE L = 1000000;
    // Delays are measured from this cycle start plus the task's offsets, not from the counter's
    // zero.
    t->SetLevelStartPCT(L);
    g_llCounter = L + 1000000;  // starts 1 ms after the cycle start, before its window (2 ms)
    b->llCost = 5000000;         // runs 5 ms, ends at 6 ms: 1 ms after the stop tick
    ASSERT_EQ(t->Main(), 0);
    // The start lies 1 ms before the window opens, so the plain difference would be -1 ms; an
    // early start is reported as no delay.
    EXPECT_EQ(t->GetStartDelay(), 0);
    EXPECT_EQ(t->GetEndDelay(), 1000000);
    // The overrun compares the run time with the length of the window, not the end with the stop
    // tick: 5 ms minus 3 ms is 2 ms, although the task ends only 1 ms late.
    EXPECT_EQ(t->GetOverrun(), 2000000);
    EXPECT_EQ(t->GetMaxOverrun(), 2000000);
    b->llCost = 1000;
    g_llCounter = L + 2500000;
    t->Main();
    // Started at 2.5 ms with the window opening at 2 ms. The run of 1000 units is far below the
    // limit, so the overrun is clamped to 0 while the maximum keeps the 2 ms of the first run.
    EXPECT_EQ(t->GetStartDelay(), 500000);
    EXPECT_EQ(t->GetOverrun(), 0);
    EXPECT_EQ(t->GetMaxOverrun(), 2000000);
    t->ResetDgnData();
    EXPECT_EQ(t->GetMaxOverrun(), 0);
    // The minimum goes back to its own start value. Zero would not do, since no later run could
    // fall below it.
    EXPECT_EQ(t->GetMinRunTime(), XDGN_MIN_INIT);
}

TEST_F(SeqTest, QuickAndDriverTaskPeriods)
{
    XExecutive ex;
    ex.SetTickNanoSecSize(1000000);
    XQuickTask* q = new XQuickTask();
    Fill(q, 0, 0, {});
    q->AllocateMemory(1);
    q->SetExecFactor(4);
    // Set to a non-zero value so that the reset in Init can be seen. The driver task below is
    // given 2 collisions and keeps them.
    q->SetCollisionsCount(9);
    ex.AddQuickTask(q);
    EXPECT_EQ(q->Init(0), 0);
    // A quick task counts in executive ticks, without a level: 4 x 1 ms.
    EXPECT_NEAR(q->GetPeriod(), 0.004, 1e-15);
    EXPECT_EQ(q->GetTickFactor(), 4u);
    EXPECT_EQ(q->GetCollisionsCount(), 0);

    ex.SetIODriverCount(1);
    ASSERT_EQ(ex.AddIODriver(1, 64000, 5, u"a/b", u"DRV", nullptr), 0);
    ex.SetIODriver(0, new TDriver());
    ASSERT_TRUE(ex.SetIOTaskCount(0, 2));
    XIODrvTask* d[2];
    for (XIODrvTask*& p : d) {
        p = new XIODrvTask();
        Fill(p, 0, 0, {});
        p->AllocateMemory(1);
        p->SetExecFactor(3);
    }
    ASSERT_EQ(ex.AddIOTask(0, d[0]), 0);
    ASSERT_EQ(ex.AddIOTask(0, d[1]), 0);
    // The index follows the order of adding, and it selects which of the driver's cycle times the
    // period is based on.
    EXPECT_EQ(d[1]->GetIOTaskIndex(), 1);
    d[1]->SetCollisionsCount(2);
    d[1]->Init(0);
    EXPECT_NEAR(d[1]->GetPeriod(), 0.006, 1e-15);  // 2 ms cycle of task 1, factor 3
    EXPECT_EQ(d[1]->GetCollisionsCount(), 2);      // not reset by a driver task
    EXPECT_EQ(d[1]->GetOwnerTask(), d[1]);
}

TEST_F(SeqTest, TaskInputsComeFromOtherTasksOutputs)
{
    XExecutive ex;
    ex.SetTaskCount(2);
    TBlock* b0 = NewBlock("0");
    XTask* t0 = new XTask();
    Fill(t0, 0, 1, {b0});
    t0->SetExtraOutRef(0, 0, 0);
    t0->AllocateMemory(1);
    XTask* t1 = new XTask();
    Fill(t1, 2, 0, {});
    t1->AllocateMemory(1);
    ex.AddExecTask(t0);
    ex.AddExecTask(t1);
    XQuickTask* q = new XQuickTask();
    Fill(q, 0, 1, {});
    q->AllocateMemory(1);
    ex.AddQuickTask(q);
    // The quick task has no blocks and is not run here, so its output is given a value by hand for
    // the other task to pick up.
    SetD(q->GetOutAddr(0), 42.0);
    SetD(&t1->GetInAddr(0)->xav, 0.0);
    SetD(&t1->GetInAddr(1)->xav, 0.0);
    t1->GetInAddr(0)->nSrcBlock = 0;  // task 0, its own output 0
    t1->GetInAddr(0)->nSrcIndex = 0;
    t1->GetInAddr(1)->nSrcBlock = XTASK_QUICK;
    t1->GetInAddr(1)->nSrcIndex = 0;
    EXPECT_EQ(ex.CheckConfiguration(), 0);
    t0->Init(0);
    t1->Init(0);
    XDouble2AnyVar(&b0->GetInAddr(0)->xav, 6.0);
    // Task 0 must run first: it turns the 6 into 7 and copies that to its own output, which task 1
    // fetches at its own Main.
    t0->Main();
    EXPECT_EQ(t1->Main(), 0);
    EXPECT_DOUBLE_EQ(GetDoubleFromAnyVar(&t1->GetInAddr(0)->xav), 7.0);
    EXPECT_DOUBLE_EQ(GetDoubleFromAnyVar(&t1->GetInAddr(1)->xav), 42.0);
    // A held input keeps its value.
    t1->GetInAddr(0)->xav.avi |= XAVI_HELD;
    XDouble2AnyVar(&b0->GetInAddr(0)->xav, 10.0);
    // Task 0 now delivers 11. Input 0 of task 1 stays at 7 because the held flag keeps the new
    // value out.
    t0->Main();
    t1->Main();
    EXPECT_DOUBLE_EQ(GetDoubleFromAnyVar(&t1->GetInAddr(0)->xav), 7.0);

    // A connection to a task or output that does not exist is found once the executive is
    // complete, and never read.
    t1->GetInAddr(1)->nSrcBlock = 5;
    EXPECT_EQ(ex.CheckConfiguration(), XR_INPUT_CONNECTION);
    // The bad connection is skipped at run time and does not turn Main into a failure; only
    // CheckConfiguration reports it.
    EXPECT_EQ(t1->Main(), 0);
    t1->GetInAddr(1)->nSrcBlock = 0;
    t1->GetInAddr(1)->nSrcIndex = 1;  // task 0 has one output of its own, two in all
    EXPECT_EQ(ex.CheckConfiguration(), 0);
    // Output numbers of a task go on from its own outputs into those of its blocks: 0 is the own
    // output, 1 is the block's, and 2 is the first one past the end.
    t1->GetInAddr(1)->nSrcIndex = 2;
    EXPECT_EQ(ex.CheckConfiguration(), XR_INPUT_CONNECTION);
}

// ---- Stream form --------------------------------------------------------------------------

enum class Kid { Block, Pseudo, Task, Missing, Arr };

// A task stream: own input 0 and output 0; B0.u <- own input 0, B1.u <- B0.y, own output
// <- B1.y; the second child is of the given kind.
struct TaskSpec {
    XDWORD dwFactor = 1;
    // Totals of inputs, outputs, states and arrays over the whole tree. The default has one own
    // input plus one for each of the two blocks, and the same for outputs, hence 3 and 3.
    XSHORT tot[4] = {3, 3, 0, 0};
    XSHORT nOwnIn = 1, nOwnOut = 1, nPar = 0, nChildren = 2, nArc = 0;
    XSHORT nOutBlk = 1, nOutIdx = 0;
    XSHORT nTaskInSrc = XIV_NOT_CONNECTED, nTaskInIdx = 0;
    XSHORT nB0Src = XIV_SEQUENCE_INPUT, nB0Idx = 0;
    XSHORT nB1Src = 0, nB1Idx = 0;
    Kid kid = Kid::Block;
    XSHORT nArrElemSize = 8;
    XLONG lArrCap = 4;
    double dArr[4] = {1, 2, 3, 4};
};

// Writes the fields one by one instead of saving a real task, so that a stream can carry values a
// task would not write. The order is the reader's: header, totals and own counts, own pin names
// with output references, children, then the values of all inputs, all outputs and arrays.
void WriteTask(GMemStream& s, const TaskSpec& p)
{
    W w{s};
    w.S(Ref(XTask::s_XTaskRgs)).L(10240).DW(p.dwFactor).DW(0).DW(0);
    w.Root(XTask::s_XTaskRgs, u"T");
    for (XSHORT t : p.tot)
        w.S(t);
    w.S(p.nOwnIn).S(p.nOwnOut).S(p.nPar).S(p.nChildren).S(p.nArc);
    // A negative count writes no names, so the row with -1 own inputs still yields a stream, with
    // the bad count in it.
    for (XSHORT i = 0; i < p.nOwnIn; ++i)
        w.Str(u"in");
    for (XSHORT i = 0; i < p.nOwnOut; ++i)
        w.Str(u"out").S(p.nOutBlk).S(p.nOutIdx);
    w.S(Ref(TBlock::s_TBlockRgs)).Root(TBlock::s_TBlockRgs, u"B0");
    switch (p.kid) {
    case Kid::Block: w.S(Ref(TBlock::s_TBlockRgs)).Root(TBlock::s_TBlockRgs, u"B1"); break;
    case Kid::Pseudo: w.S(Ref(BInport::s_BInportRgs)).Root(BInport::s_BInportRgs, u"P"); break;
    case Kid::Missing: w.S(-1); break;
    case Kid::Arr: w.S(Ref(TArrBlock::s_TArrRgs)).Root(TArrBlock::s_TArrRgs, u"A"); break;
    case Kid::Task:
        // A complete, empty task.
        w.S(Ref(XTask::s_XTaskRgs)).L(10240).DW(1).DW(0).DW(0).Root(XTask::s_XTaskRgs, u"X");
        // Four totals and five own counts, all zero, make the task empty.
        for (int i = 0; i < 9; ++i)
            w.S(0);
        break;
    }
    for (XSHORT i = 0; i < p.nOwnIn; ++i)
        w.Iv(p.nTaskInSrc, p.nTaskInIdx, 0.5);
    w.Iv(p.nB0Src, p.nB0Idx, 0.0);
    if (p.kid == Kid::Block)
        w.Iv(p.nB1Src, p.nB1Idx, 0.0);
    // One value for each own output, one for B0, and one for B1 if it is there. The values differ,
    // so swapped outputs would show when the bytes are compared.
    for (XSHORT i = 0; i < p.nOwnOut + 1 + (p.kid == Kid::Block ? 1 : 0); ++i)
        w.Ov(0.25 * i);
    if (p.kid == Kid::Arr) {
        w.Wd(XAF_STORED).Wd(XAviOfType(XAV_DOUBLE)).Wd(0).S(p.nArrElemSize).S(1).L(p.lArrCap).L(3).L(0);
        w.L(4);
        for (double d : p.dArr)
            w.D(d);
    }
}

// Reading uses up the stream, which is empty afterwards. Anything that needs its length has to ask
// before this call.
std::vector<uint8_t> Drain(GMemStream& s)
{
    std::vector<uint8_t> v(static_cast<size_t>(s.GetUsedStreamSpace()));
    if (!v.empty())
        s.Read(v.data(), static_cast<XLONG>(v.size()));
    return v;
}

TEST_F(SeqTest, TaskStreamLoadsRunsAndSavesTheSameBytes)
{
    const TaskSpec specs[] = {TaskSpec{}, [] {
                                  TaskSpec p;
                                  p.kid = Kid::Arr;
                                  // The array block has no input and no output, so both totals
                                  // drop to 2. It adds one array, and the own output has to come
                                  // from B0 instead.
                                  p.tot[0] = 2;
                                  p.tot[1] = 2;
                                  p.tot[3] = 1;
                                  p.nOutBlk = 0;
                                  return p;
                              }()};
    for (const TaskSpec& p : specs) {
        GMemStream a(nullptr, 8192);
        WriteTask(a, p);
        // Reading consumes the first stream, so a second copy of the same bytes is kept for
        // comparison.
        GMemStream ref(nullptr, 8192);
        WriteTask(ref, p);
        GObject* pObj = nullptr;
        XLONG r = a.ReadXObj(&g_Registry, &pObj);
        ASSERT_GT(r, 0);
        std::unique_ptr<XTask> t(dynamic_cast<XTask*>(pObj));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(r, ref.GetUsedStreamSpace());

        GMemStream b(nullptr, 8192);
        EXPECT_EQ(b.WriteXObj(&g_Registry, t.get()), r);
        EXPECT_EQ(Drain(b), Drain(ref));

        // The owners are bound after loading and before Init, as for a task built in memory.
        ASSERT_EQ(t->SetTaskOwners(t.get(), nullptr), 0);
        ASSERT_EQ(t->Init(0), 0);
        XDouble2AnyVar(&t->GetInAddr(0)->xav, 5.0);
        ASSERT_EQ(t->Main(), 0);
        if (p.kid == Kid::Block) {
            EXPECT_DOUBLE_EQ(Out(t.get(), 0), 7.0);  // 5 + 1 + 1
        } else {
            // Here only B0 lies between the own input and the own output: 5 + 1.
            EXPECT_DOUBLE_EQ(Out(t.get(), 0), 6.0);
            XBlock* arr = t->GetBlkAddr(1);
            _XAV v{};
            ASSERT_EQ(XArrGetItem(arr->GetArrAddr(0), 3, &v), 0);
            EXPECT_DOUBLE_EQ(GetDoubleFromAnyVar(&v), 4.0);
        }
    }
}

struct RefuseRow {
    const char* name;
    // Changes a valid default description, so a row is refused for the fault it names and not for
    // something else.
    std::function<void(TaskSpec&)> change;
    XSHORT nCode;
};

TEST_F(SeqTest, BadConfigurationValuesAreRefusedAtLoad)
{
    // Faults in counts, child kinds and own output references give XR_INVALID_FORMAT; faults in
    // input connections give XR_INPUT_CONNECTION. A bad source for an own output therefore belongs
    // to the first group, although it also names a block and an index.
    const RefuseRow rows[] = {
        {"inputs total differs", [](TaskSpec& p) { p.tot[0] = 4; }, XR_INVALID_FORMAT},
        {"outputs total differs", [](TaskSpec& p) { p.tot[1] = 2; }, XR_INVALID_FORMAT},
        {"negative states total", [](TaskSpec& p) { p.tot[2] = -1; }, XR_INVALID_FORMAT},
        {"negative own input count", [](TaskSpec& p) { p.nOwnIn = -1; }, XR_INVALID_FORMAT},
        {"parameters beyond inputs", [](TaskSpec& p) { p.nPar = 2; }, XR_INVALID_FORMAT},
        {"negative child count", [](TaskSpec& p) { p.nChildren = -2; }, XR_INVALID_FORMAT},
        {"factor 0", [](TaskSpec& p) { p.dwFactor = 0; }, XR_INVALID_FORMAT},
        {"own output from block 5", [](TaskSpec& p) { p.nOutBlk = 5; }, XR_INVALID_FORMAT},
        {"own output from block -2", [](TaskSpec& p) { p.nOutBlk = -2; }, XR_INVALID_FORMAT},
        {"own output from output 1 of B1", [](TaskSpec& p) { p.nOutIdx = 1; }, XR_INVALID_FORMAT},
        {"own output from own input 1", [](TaskSpec& p) { p.nOutBlk = -1; p.nOutIdx = 1; },
         XR_INVALID_FORMAT},
        {"pseudo block in a sequence", [](TaskSpec& p) { p.kid = Kid::Pseudo; }, XR_INVALID_FORMAT},
        {"task in a sequence", [](TaskSpec& p) { p.kid = Kid::Task; }, XR_INVALID_FORMAT},
        {"missing child", [](TaskSpec& p) { p.kid = Kid::Missing; }, XR_INVALID_FORMAT},
        {"connection to block 2 of 2", [](TaskSpec& p) { p.nB1Src = 2; }, XR_INPUT_CONNECTION},
        {"connection to block -3", [](TaskSpec& p) { p.nB1Src = -3; }, XR_INPUT_CONNECTION},
        {"connection to output 1", [](TaskSpec& p) { p.nB1Idx = 1; }, XR_INPUT_CONNECTION},
        {"connection to output -1", [](TaskSpec& p) { p.nB1Idx = -1; }, XR_INPUT_CONNECTION},
        {"connection to own input 1", [](TaskSpec& p) { p.nB0Idx = 1; }, XR_INPUT_CONNECTION},
        {"task input from task 513", [](TaskSpec& p) { p.nTaskInSrc = 513; }, XR_INPUT_CONNECTION},
        {"task input from task -1", [](TaskSpec& p) { p.nTaskInSrc = -1; }, XR_INPUT_CONNECTION},
        {"task input from output -1", [](TaskSpec& p) { p.nTaskInSrc = 3; p.nTaskInIdx = -1; },
         XR_INPUT_CONNECTION},
        {"array element size 4 for doubles",
         [](TaskSpec& p) {
             p.kid = Kid::Arr;
             // The totals and the output reference have to fit the array block, or the stream
             // would be refused for them before the array's element size mattered.
             p.tot[0] = 2;
             p.tot[1] = 2;
             p.tot[3] = 1;
             p.nOutBlk = 0;
             p.nArrElemSize = 4;
         },
         XR_INVALID_FORMAT},
        {"negative array capacity",
         [](TaskSpec& p) {
             p.kid = Kid::Arr;
             p.tot[0] = 2;
             p.tot[1] = 2;
             p.tot[3] = 1;
             p.nOutBlk = 0;
             p.lArrCap = -4;
         },
         XR_INVALID_FORMAT},
    };
    for (const RefuseRow& r : rows) {
        SCOPED_TRACE(r.name);
        TaskSpec p;
        r.change(p);
        GMemStream s(nullptr, 8192);
        WriteTask(s, p);
        GObject* pObj = nullptr;
        EXPECT_EQ(s.ReadXObj(&g_Registry, &pObj), r.nCode);
        // A refused load hands out no object, so the caller has nothing to delete. The code is
        // both returned and kept in the stream.
        EXPECT_EQ(pObj, nullptr);
        EXPECT_EQ(s.GetErrorCode(), r.nCode);
    }
}

TEST_F(SeqTest, TruncatedTaskStreamFailsCleanly)
{
    GMemStream full(nullptr, 8192);
    WriteTask(full, TaskSpec{});
    std::vector<uint8_t> bytes = Drain(full);
    // Cuts the stream after every third byte, starting with an empty one. The full length is not
    // among the cuts, so each read has to fail.
    for (size_t n = 0; n < bytes.size(); n += 3) {
        GMemStream s(nullptr, 8192);
        s.Write(bytes.data(), static_cast<XLONG>(n));
        GObject* pObj = nullptr;
        EXPECT_LT(s.ReadXObj(&g_Registry, &pObj), -99) << n;
        EXPECT_EQ(pObj, nullptr);
    }
}

TEST_F(SeqTest, QuickTaskStreamRefusesFactorZero)
{
    // Factor 3 is the counter-check: the same bytes load with it, so the refusal of 0 is due to
    // the factor alone.
    for (XDWORD f : {0u, 3u}) {
        GMemStream s(nullptr, 1024);
        W w{s};
        w.S(Ref(XQuickTask::s_XQuickTaskRgs)).L(10240).DW(f).Root(XQuickTask::s_XQuickTaskRgs, u"Q");
        for (int i = 0; i < 9; ++i)
            w.S(0);
        GObject* pObj = nullptr;
        XLONG r = s.ReadXObj(&g_Registry, &pObj);
        // Takes the object at once, so it is freed even if an assertion below leaves the test.
        // After a refusal it holds null.
        std::unique_ptr<GObject> own(pObj);
        if (f == 0) {
            EXPECT_EQ(r, XR_INVALID_FORMAT);
        } else {
            ASSERT_GT(r, 0);
            EXPECT_EQ(static_cast<XQuickTask*>(pObj)->GetExecFactor(), 3u);
        }
    }
}

TEST_F(SeqTest, IOBlockDriverIndexIsCheckedAgainstTheLoadingExecutive)
{
    XExecutive ex;
    ex.SetIODriverCount(2);
    // With two drivers, 1 is the last valid index, 2 is one past the end, and -1 lies below the
    // range.
    for (XSHORT nIndex : {1, 2, -1}) {
        SCOPED_TRACE(nIndex);
        GMemStream s(nullptr, 1024);
        W w{s};
        w.S(Ref(BInStd::s_BInStdRgs)).Root(BInStd::s_BInStdRgs, u"IN").S(nIndex).L(7);
        // The reader finds the executive through this static setting. It is cleared right after
        // the read, so that later loads are not checked against an executive that no longer
        // exists.
        XExecutive::SetLoadingExec(&ex);
        GObject* pObj = nullptr;
        XLONG r = s.ReadXObj(&g_Registry, &pObj);
        XExecutive::SetLoadingExec(nullptr);
        delete pObj;
        if (nIndex == 1)
            EXPECT_GT(r, 0);
        else
            EXPECT_EQ(r, XR_INVALID_FORMAT);
    }
}

// What the reader refuses (BadConfigurationValuesAreRefusedAtLoad) the writer refuses too,
// with the same code: a save never produces a file that the next start cannot load.
TEST_F(SeqTest, WhatLoadRefusesSaveRefuses)
{
    struct Row {
        const char* name;
        std::function<void(NestedTree&)> change;
        // Zero stands for a save that must succeed and read back; otherwise this is the code
        // expected from the writer.
        XLONG nCode;
    } rows[] = {
        {"unchanged", [](NestedTree&) {}, 0},
        {"parameters beyond inputs", [](NestedTree& t) { t.s->SetParCount(2); }, XR_INVALID_FORMAT},
        {"negative parameter count", [](NestedTree& t) { t.s->SetParCount(-1); }, XR_INVALID_FORMAT},
        {"own output from block 5", [](NestedTree& t) { t.s->SetExtraOutRef(0, 5, 0); }, XR_INVALID_FORMAT},
        {"own output from output 1 of C0", [](NestedTree& t) { t.s->SetExtraOutRef(0, 0, 1); },
         XR_INVALID_FORMAT},
        {"own output from own input 1", [](NestedTree& t) { t.s->SetExtraOutRef(0, XIV_SEQUENCE_INPUT, 1); },
         XR_INVALID_FORMAT},
        {"connection to block 3 of 3", [](NestedTree& t) { Connect(t.b1, 0, 3, 0); }, XR_INPUT_CONNECTION},
        {"connection to output 9 of B0", [](NestedTree& t) { Connect(t.b1, 0, 0, 9); }, XR_INPUT_CONNECTION},
        {"connection to own input 1", [](NestedTree& t) { Connect(t.c0, 0, XIV_SEQUENCE_INPUT, 1); },
         XR_INPUT_CONNECTION},
        {"task factor 0", [](NestedTree& t) { t.t->SetTimingParams(0, 0, 0); }, XR_INVALID_FORMAT},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new tree for each row, since the change stays in the tree.
        NestedTree tree;
        // Typed values everywhere (an empty value is not written, as it is not read).
        for (XBlock* b : std::initializer_list<XBlock*>{tree.b0, tree.s, tree.c0, tree.b1}) {
            for (XSHORT i = 0; i < b->GetInCount(); ++i)
                SetD(&b->GetInAddr(i)->xav, 1.0);
            for (XSHORT i = 0; i < b->GetOutCount(); ++i)
                SetD(b->GetOutAddr(i), 1.0);
        }
        r.change(tree);
        GMemStream s(nullptr, 8192);
        const XLONG n = s.WriteXObj(&g_Registry, tree.t.get());
        if (r.nCode == 0) {
            EXPECT_GT(n, 0);
            GObject* pObj = nullptr;
            // The reader has to use exactly as many bytes as the writer reported.
            EXPECT_EQ(s.ReadXObj(&g_Registry, &pObj), n);
            delete pObj;
        } else {
            EXPECT_EQ(n, r.nCode);
            EXPECT_EQ(s.GetErrorCode(), r.nCode);
        }
    }
    // A quick task with factor 0 (QuickTaskStreamRefusesFactorZero).
    std::unique_ptr<XQuickTask> q{new XQuickTask()};
    Fill(q.get(), 0, 0, {NewBlock("Q0")});
    // The memory is allocated first because a task without it is refused with XR_ASSERTION, which
    // would hide the check of the factor.
    ASSERT_NE(q->AllocateMemory(1), 0);
    q->SetExecFactor(0);
    GMemStream s(nullptr, 8192);
    EXPECT_EQ(s.WriteXObj(&g_Registry, q.get()), XR_INVALID_FORMAT);
}

// Sequences nest as deep as the reader reads them and no deeper: a chain the writer accepts
// reads back, one level more is refused by the writer with the reader's code.
TEST_F(SeqTest, NestingDepthIsTheReadersOnBothSides)
{
    // The first chain puts the innermost block at depth MAX_OBJECT_DEPTH - 1, the last one
    // allowed. The second puts it at MAX_OBJECT_DEPTH, one too deep.
    for (int nChain : {GMemStream::MAX_OBJECT_DEPTH - 2, GMemStream::MAX_OBJECT_DEPTH - 1}) {
        SCOPED_TRACE(nChain);
        // The task is object 0, sequence k of the chain is read at depth k and the block
        // inside the innermost one at depth nChain + 1.
        XBlock* pInner = NewBlock("B");
        // Built from the inside out: each round wraps what exists so far in one more sequence.
        for (int k = 0; k < nChain; ++k) {
            XSequence* pSeq = new XSequence();
            pSeq->SetBlockName(u"S");
            Fill(pSeq, 0, 0, {pInner});
            pInner = pSeq;
        }
        std::unique_ptr<XTask> t{new XTask()};
        Fill(t.get(), 0, 0, {pInner});
        ASSERT_NE(t->AllocateMemory(1), 0);
        GMemStream s(nullptr, 1 << 20);
        const XLONG n = s.WriteXObj(&g_Registry, t.get());
        if (nChain + 1 < GMemStream::MAX_OBJECT_DEPTH) {
            ASSERT_GT(n, 0);
            GObject* pObj = nullptr;
            EXPECT_EQ(s.ReadXObj(&g_Registry, &pObj), n);
            delete pObj;
        } else {
            EXPECT_EQ(n, XR_INVALID_FORMAT);
        }
    }
}

// More than 32767 pins of a kind in one task cannot be counted in 16 bits: the memory is
// not sized from a clamped total (the pointer walk would overrun it) and nothing is saved.
TEST_F(SeqTest, PinTotalsBeyond16BitsAreRefused)
{
    XSHORT nBlockIn = 0;
    std::unique_ptr<TBlock> probe{NewBlock("P")};
    probe->GetVariableCounts(&nBlockIn, nullptr, nullptr, nullptr);
    // Chosen so that the total is exactly 32767: 20000 own inputs of the first sequence, this many
    // of the second, and the inputs of one block in each. With one input per block that is 12765,
    // and the second round adds one more.
    const XSHORT nFits = static_cast<XSHORT>(32767 - 20000 - 2 * nBlockIn);
    for (XSHORT nSecond : {nFits, static_cast<XSHORT>(nFits + 1)}) {
        SCOPED_TRACE(nSecond);
        XSequence* s1 = new XSequence();
        XSequence* s2 = new XSequence();
        s1->SetBlockName(u"S1");
        s2->SetBlockName(u"S2");
        Fill(s1, 20000, 0, {NewBlock("A")});
        Fill(s2, nSecond, 0, {NewBlock("B")});
        std::unique_ptr<XTask> t{new XTask()};
        Fill(t.get(), 0, 0, {s1, s2});
        XSHORT nIn = 0;
        t->GetVariableCounts(&nIn, nullptr, nullptr, nullptr);
        GMemStream s(nullptr, 1 << 20);
        if (nSecond == nFits) {
            EXPECT_EQ(nIn, 32767);
            ASSERT_NE(t->AllocateMemory(1), 0);
        } else {
            // A total that does not fit is reported as -1 and not cut down to 32767, so
            // AllocateMemory can refuse it and return 0.
            EXPECT_EQ(nIn, -1);
            EXPECT_EQ(t->AllocateMemory(1), 0);
            EXPECT_EQ(s.WriteXObj(&g_Registry, t.get()), XR_INVALID_FORMAT);
        }
    }
}

}  // namespace

// A task built in memory whose variable memory was never allocated has no values to write:
// the save fails instead of producing a file that announces values it does not hold.
TEST(SeqSave, TaskWithoutVariableMemoryIsNotSaved)
{
    // This test stands outside the fixture, so it has to set up the registry itself.
    SetUpRegistry();
    std::unique_ptr<XTask> t{new XTask()};
    Fill(t.get(), 0, 0, {NewBlock("B0")});
    GMemStream s(nullptr, 8192);
    EXPECT_EQ(s.WriteXObj(&g_Registry, t.get()), XR_ASSERTION);
    EXPECT_EQ(s.GetErrorCode(), XR_ASSERTION);

    // The same task is saved once it has memory, which shows that the missing memory was the only
    // obstacle. A new stream is used because the first one still holds its error code.
    ASSERT_NE(t->AllocateMemory(1), 0);
    GMemStream ok(nullptr, 8192);
    EXPECT_GT(ok.WriteXObj(&g_Registry, t.get()), 0);
}
