// Levels and the I/O driver base, driven tick by tick: dispatch tables, cycle and run
// diagnostics, status rules, stream refusals, and the threads' start and stop.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/tests/AwaitState.h"
#include "ExecTestKit.h"

using namespace xt;

namespace {

class LevelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUpRegistry();
        XSetExecCounter(&FakeCounter);
        g_llCounter = 1000;
        TakeLog();
    }
    void TearDown() override { XSetExecCounter(nullptr); }
};

struct TaskDef {
    XDWORD dwFactor, dwStart, dwStop;
    std::vector<int> durs;  // ticks each run lasts: the run ends after tick dispatch + dur
    XWORD wFlags = XRTF_ENABLED;
};

// One executive with one level of the given tasks.
struct LevelRig {
    XExecutive ex;
    XLevel* lv = new XLevel();
    std::vector<XTask*> tasks;

    LevelRig(XDWORD dwTicksPerBase, const std::vector<TaskDef>& defs)
    {
        ex.SetTickNanoSecSize(1000000);
        ex.SetTaskCount(static_cast<XSHORT>(defs.size()));
        for (const TaskDef& d : defs) {
            XTask* t = NewTask({}, d.dwFactor, d.dwStart, d.dwStop);
            t->SetRTFlags(d.wFlags);
            ex.AddExecTask(t);
            tasks.push_back(t);
        }
        ex.SetLevelCount(1);
        ex.AddExecLevel(lv);
        lv->SetLevelParams(4, dwTicksPerBase);
        lv->SetTaskCount(static_cast<XSHORT>(defs.size()));
        for (XSHORT i = 0; i < static_cast<XSHORT>(defs.size()); ++i)
            EXPECT_EQ(lv->AddTask(i), i);
        lv->ResetCycle();
    }

    // Ticks 1..n; returns "tick:task" for each dispatch.
    std::string Simulate(const std::vector<TaskDef>& defs, int n, int from = 1)
    {
        std::string out;
        std::vector<size_t> next(defs.size(), 0);
        int nRunning = -1, nFinish = -1;
        for (int tick = from; tick < from + n; ++tick) {
            g_llCounter = tick * 100;
            lv->LevelTimerProc();
            for (size_t i = 0; i < tasks.size(); ++i) {
                if (static_cast<int>(i) != nRunning && (tasks[i]->GetRTFlags() & XRTF_RUNNING)) {
                    out += std::to_string(tick) + ":" + std::to_string(i) + " ";
                    const std::vector<int>& d = defs[i].durs;
                    int dur = d.empty() ? 0 : d[std::min(next[i]++, d.size() - 1)];
                    nRunning = static_cast<int>(i);
                    nFinish = tick + dur;
                }
            }
            if (nRunning >= 0 && tick == nFinish) {
                lv->RunDispatched();
                EXPECT_EQ(tasks[nRunning]->GetRTFlags() & (XRTF_RUNNING | XRTF_RUN_ONCE), 0);
                nRunning = -1;
            }
        }
        return out;
    }
};

struct LevelRow {
    const char* name;
    XDWORD dwTicksPerBase;
    std::vector<TaskDef> tasks;
    int nTicks;
    const char* expected;
};

TEST_F(LevelTest, DispatchTable)
{
    const LevelRow rows[] = {
        {"one task, first tick of every cycle", 10, {{1, 0, 0, {0}}}, 25, "1:0 11:0 21:0 "},
        {"factor 3 runs in cycles 1, 4, 7", 10, {{3, 0, 0, {0}}}, 65, "1:0 31:0 61:0 "},
        {"windows open at their start tick", 10, {{1, 0, 2, {0}}, {1, 4, 6, {0}}}, 12,
         "1:0 5:1 11:0 "},
        // A window closes on its stop tick: the next opens on the same tick, and a window
        // that ends with the cycle lets the next cycle start on that tick.
        {"windows end where the next starts and at the cycle's end", 10,
         {{1, 0, 3, {1}}, {1, 3, 7, {0}}, {1, 7, 10, {2}}}, 22, "1:0 4:1 8:2 11:0 14:1 18:2 21:0 "},
        {"a window ends with a cycle of 7 ticks", 7, {{1, 2, 7, {0}}}, 16, "3:0 10:0 "},
        // A runs 15 ticks: B waits for A's window to close, and the next cycle starts at the
        // first tick after B's window closed.
        {"overrun delays the next tasks and the cycle", 10, {{1, 0, 2, {15, 0}}, {1, 3, 5, {0}}}, 30,
         "1:0 17:1 18:0 21:1 28:0 "},
        {"disabled task takes one tick", 10, {{1, 0, 0, {0}, 0}, {1, 0, 0, {0}}}, 12, "2:1 12:1 "},
        {"run once runs once", 10, {{1, 0, 0, {0}, XRTF_RUN_ONCE}}, 25, "1:0 "},
        {"no tasks", 10, {}, 25, ""},
        {"factor 2 of two tasks", 5, {{2, 0, 0, {0}}, {1, 1, 1, {0}}}, 20, "1:0 2:1 7:1 11:0 12:1 17:1 "},
    };
    for (const LevelRow& r : rows) {
        SCOPED_TRACE(r.name);
        LevelRig rig(r.dwTicksPerBase, r.tasks);
        EXPECT_EQ(rig.Simulate(r.tasks, r.nTicks), r.expected);
    }
}

TEST_F(LevelTest, RestartRunsAFactorTaskInItsFirstCycle)
{
    std::vector<TaskDef> defs = {{3, 0, 0, {0}}};
    LevelRig rig(10, defs);
    EXPECT_EQ(rig.Simulate(defs, 15), "1:0 ");
    rig.lv->ResetCycle();
    EXPECT_EQ(rig.Simulate(defs, 1, 100), "100:0 ");
}

TEST_F(LevelTest, CycleDiagnosticsSkipTheFirstCycleAfterAStart)
{
    LevelRig rig(10, {});
    rig.lv->AddRTFlags(XRTF_DGN_ON);
    rig.Simulate({}, 31);  // cycles start at ticks 1, 11, 21, 31
    EXPECT_EQ(rig.lv->GetCycleCount(), 3);
    EXPECT_EQ(rig.lv->GetLastCycleTime(), 1000);
    EXPECT_EQ(rig.lv->GetMinCycleTime(), 1000);
    EXPECT_EQ(rig.lv->GetMaxCycleTime(), 1000);
    EXPECT_EQ(rig.lv->GetTotalCycleTime(), 3000);
    rig.lv->ResetCycle();
    rig.Simulate({}, 1, 500);  // long after: not a cycle of this start
    EXPECT_EQ(rig.lv->GetCycleCount(), 0);
    EXPECT_EQ(rig.lv->GetMaxCycleTime(), 1000);
    EXPECT_EQ(rig.lv->GetTotalCycleTime(), 3000);
    // A reset request becomes pending at a cycle start and resets at the next one.
    rig.lv->AddRTFlags(XRTF_REQ_DGN_RESET);
    rig.Simulate({}, 20, 501);
    EXPECT_EQ(rig.lv->GetCycleCount(), 0);
    EXPECT_EQ(rig.lv->GetTotalCycleTime(), 0);
    EXPECT_EQ(rig.lv->GetMinCycleTime(), XDGN_MIN_INIT);
}

TEST_F(LevelTest, DispatchCopiesTheCycleStartIntoTheTask)
{
    std::vector<TaskDef> defs = {{1, 0, 0, {0}}};
    LevelRig rig(10, defs);
    rig.Simulate(defs, 1);
    EXPECT_EQ(rig.lv->GetLevelStartPCT(), 100);
    EXPECT_EQ(rig.tasks[0]->GetElapsedPCTFromLevelStart(150), 50);
}

// The frame of a task's run in progress, as its blocks see it: a level task's is its level's
// cycle (whatever its factor), and what it holds slept is what all runs of that cycle have
// slept, from 0 at each cycle's start, however late in the cycle the task runs; a quick task's
// is its period and its run's sleeps. Outside a run there is none, and a sleep counts nowhere.
TEST_F(LevelTest, RunFrameOfATaskInProgress)
{
    struct Seen {
        XBOOL bFrame = 0;
        XLARGE llCycle = -1, llSlept = -1;
    };
    static std::vector<Seen> s_seen;
    // Each block looks at its frame, then sleeps 3 ms in it.
    auto probe = [](TBlock* b) {
        Seen s;
        s.bFrame = XGetRunFrame(b->GetOwnerTask(), &s.llCycle, &s.llSlept);
        s_seen.push_back(s);
        XAddRunSleep(b->GetOwnerTask(), 3000000);
    };
    XExecutive ex;
    ex.SetTickNanoSecSize(1000000);
    std::vector<XBlock*> blocks;
    for (const char* name : {"A", "B", "C"}) {
        TBlock* b = NewBlock(name);
        b->bLog = false;
        b->pfnOnMain = probe;
        blocks.push_back(b);
    }
    XTask* t1 = NewTask({blocks[0]}, 1, 0, 0);
    XTask* t3 = NewTask({blocks[1], blocks[2]}, 3, 2, 2);  // every third cycle, from tick 2
    t1->SetRTFlags(XRTF_ENABLED);
    t3->SetRTFlags(XRTF_ENABLED);
    ex.SetTaskCount(2);
    ex.AddExecTask(t1);
    ex.AddExecTask(t3);
    auto* lv = new XLevel();
    ex.SetLevelCount(1);
    ex.AddExecLevel(lv);
    lv->SetLevelParams(4, 10);
    lv->SetTaskCount(2);
    ASSERT_EQ(lv->AddTask(0), 0);
    ASSERT_EQ(lv->AddTask(1), 1);
    lv->ResetCycle();
    ASSERT_EQ(t1->Init(0), XR_OK);
    ASSERT_EQ(t3->Init(0), XR_OK);
    XLARGE llCycle = -1, llSlept = -1;
    EXPECT_FALSE(XGetRunFrame(t1, &llCycle, &llSlept)) << "before a run";
    EXPECT_EQ(llCycle, 0);
    EXPECT_EQ(llSlept, 0);
    // 60 ticks; the level's thread runs what is dispatched at once, except at tick 21, 25 ticks
    // late (that cycle ends early, so seven cycles begin).
    s_seen.clear();
    for (int tick = 1; tick <= 60; ++tick) {
        g_llCounter = tick * 100;
        lv->LevelTimerProc();
        for (XTask* t : {t1, t3}) {
            if (t->GetRTFlags() & XRTF_RUNNING) {
                if (tick == 21)
                    for (int i = 0; i < 25; ++i)
                        lv->LevelTimerProc();
                lv->RunDispatched();
                EXPECT_FALSE(XGetRunFrame(t, &llCycle, &llSlept)) << "after the run";
            }
        }
    }
    // Cycle by cycle: t1 alone sees 0 slept; where t3 runs behind it, its blocks see 3 and 6 ms.
    std::vector<XLARGE> slept;
    for (const Seen& s : s_seen) {
        EXPECT_TRUE(s.bFrame);
        EXPECT_EQ(s.llCycle, 10000000) << "the level's cycle, not the task's period of 30 ms";
        slept.push_back(s.llSlept / 1000000);
    }
    const std::vector<XLARGE> expect = {0, 3, 6, 0, 0, 0, 3, 6, 0, 0, 0, 3, 6};
    EXPECT_EQ(slept, expect);
    // A run by hand is no periodic run.
    s_seen.clear();
    t1->Main();
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_FALSE(s_seen[0].bFrame);

    TBlock* bq1 = NewBlock("Q");
    TBlock* bq2 = NewBlock("R");
    for (TBlock* b : {bq1, bq2}) {
        b->bLog = false;
        b->pfnOnMain = probe;
    }
    auto* q = new XQuickTask();
    Fill(q, 0, 0, {bq1, bq2});
    q->AllocateMemory(1);
    q->SetExecFactor(2);
    ex.AddQuickTask(q);
    q->SetSequenceOwner();
    ASSERT_EQ(q->Init(0), XR_OK);
    s_seen.clear();
    q->Main();
    q->Main();
    ASSERT_EQ(s_seen.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(s_seen[i].bFrame);
        EXPECT_EQ(s_seen[i].llCycle, 2000000) << "the quick task's period";
        EXPECT_EQ(s_seen[i].llSlept, i % 2 == 0 ? 0 : 3000000) << "its run's own sleeps";
    }
    EXPECT_FALSE(XGetRunFrame(q, &llCycle, &llSlept)) << "after the run";
    EXPECT_FALSE(XGetRunFrame(nullptr, &llCycle, &llSlept));
    t1->Exit();
    t3->Exit();
    q->Exit();
}

TEST_F(LevelTest, EntryOperationsReportTheirCodes)
{
    XExecutive ex;
    ex.SetTaskCount(2);
    ex.AddExecTask(NewTask({}));
    ex.AddExecTask(NewTask({}, 0, 0, 0));  // factor 0
    XLevel* lv = new XLevel();
    ex.SetLevelCount(1);
    ex.AddExecLevel(lv);
    EXPECT_EQ(lv->AddTask(0), XR_INVALID_CONTEXT);
    EXPECT_EQ(lv->FindTask(0), XR_SYMBOL_NOT_FOUND);
    lv->SetTaskCount(2);
    EXPECT_EQ(lv->AddTask(7), XR_INVALID_FORMAT);  // no such task
    EXPECT_EQ(lv->AddTask(1), XR_INVALID_FORMAT);  // factor 0 would divide by zero
    EXPECT_EQ(lv->AddTask(0), 0);
    EXPECT_EQ(lv->AddTask(0), 1);
    EXPECT_EQ(lv->AddTask(0), XR_RANGE_CHECK);
    EXPECT_EQ(lv->FindTask(0), 0);
    EXPECT_EQ(lv->FindTask(1), XR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(ex.GetTask(0)->GetLevel(), lv);
    EXPECT_EQ(lv->GetStackSize(), 64000);
}

// ---- Level stream ------------------------------------------------------------------------

void WriteLevel(GMemStream& s, XSHORT nPrior, XDWORD dwTicks, XSHORT nCount,
                std::vector<XSHORT> indexes)
{
    W w{s};
    w.S(Ref(XLevel::s_XLevelRgs)).Wd(XRTF_ENABLED).S(nPrior).DW(dwTicks).D(0.01).S(nCount);
    for (XSHORT i : indexes)
        w.S(i);
}

TEST_F(LevelTest, LevelStreamRefusesBadValues)
{
    struct Row {
        const char* name;
        XSHORT nPrior;
        XDWORD dwTicks;
        XSHORT nCount;
        std::vector<XSHORT> idx;
        XSHORT nCode;
    } rows[] = {
        {"valid", 31, 10, 2, {0, 255}, 0},
        {"priority 32", 32, 10, 0, {}, XR_INVALID_FORMAT},
        {"priority -1", -1, 10, 0, {}, XR_INVALID_FORMAT},
        {"ticks per base 0", 3, 0, 0, {}, XR_INVALID_FORMAT},
        {"negative task count", 3, 10, -1, {}, XR_INVALID_FORMAT},
        {"task index 256", 3, 10, 1, {256}, XR_INVALID_FORMAT},
        {"task index -1", 3, 10, 2, {0, -1}, XR_INVALID_FORMAT},
        {"truncated", 3, 10, 3, {0, 1}, XR_STREAM_UNDERFLOW},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        GMemStream s(nullptr, 1024);
        WriteLevel(s, r.nPrior, r.dwTicks, r.nCount, r.idx);
        const XLONG nBytes = s.GetUsedStreamSpace();
        GObject* pObj = nullptr;
        XLONG n = s.ReadXObj(&g_Registry, &pObj);
        std::unique_ptr<GObject> own(pObj);
        if (r.nCode != 0) {
            EXPECT_EQ(n, r.nCode);
            EXPECT_EQ(pObj, nullptr);
            continue;
        }
        ASSERT_EQ(n, nBytes);
        XLevel* lv = static_cast<XLevel*>(pObj);
        EXPECT_EQ(lv->GetLevelPriority(), 31);
        EXPECT_EQ(lv->GetTaskCount(), 2);
        EXPECT_EQ(lv->GetTaskEntry(1)->nTaskIndex, 255);
        GMemStream b(nullptr, 1024);
        EXPECT_EQ(b.WriteXObj(&g_Registry, lv), nBytes);
    }
}

TEST_F(LevelTest, LevelThreadRunsDispatchedTasksAndStops)
{
    TBlock* b = NewBlock("L");
    b->bLog = false;
    std::vector<TaskDef> defs = {{1, 0, 0, {0}}};
    XExecutive ex;
    ex.SetTaskCount(1);
    XTask* t = NewTask({b});
    ex.AddExecTask(t);
    XLevel* lv = new XLevel();
    ex.SetLevelCount(1);
    ex.AddExecLevel(lv);
    lv->SetLevelParams(4, 2);
    lv->SetTaskCount(1);
    lv->AddTask(0);
    t->Init(0);
    g_wXTimerRunning.store(1);
    lv->LevelInit(0, 0);
    ASSERT_TRUE(lv->TaskValid());
    for (int tick = 0; b->runs.load() < 3; ++tick) {
        ASSERT_LT(tick, 100000);
        lv->LevelTimerProc();
        ASSERT_TRUE(orvtest::AwaitState([&] { return !(t->GetRTFlags() & XRTF_RUNNING); }))
            << "tick " << tick << ": flags 0x" << std::hex << t->GetRTFlags() << std::dec << ", runs " << b->runs.load();
    }
    lv->LevelExit();
    g_wXTimerRunning.store(0);
    EXPECT_FALSE(lv->TaskValid());
    EXPECT_GE(b->runs.load(), 3);
    // Started and stopped again without a dispatch.
    g_wXTimerRunning.store(1);
    lv->LevelInit(0, 0);
    lv->LevelExit();
    g_wXTimerRunning.store(0);
    EXPECT_FALSE(lv->TaskValid());
}

// ---- Driver -----------------------------------------------------------------------------

struct DriverRow {
    const char* name;
    XDWORD dwFactor;
    XWORD wFlags;
    std::vector<int> durs;
    int nTicks;
    const char* expected;
};

// Ticks 1..n of a driver whose cycles the test runs; returns the dispatch ticks.
std::string SimulateDriver(TDriver& d, const std::vector<int>& durs, int n)
{
    std::string out;
    size_t k = 0;
    int nFinish = -1;
    for (int tick = 1; tick <= n; ++tick) {
        const bool bWas = (d.GetRTFlags() & XRTF_RUNNING) != 0;
        d.OnTick();
        if (!bWas && (d.GetRTFlags() & XRTF_RUNNING)) {
            out += std::to_string(tick) + " ";
            nFinish = tick + (durs.empty() ? 0 : durs[std::min(k++, durs.size() - 1)]);
        }
        if (tick == nFinish)
            d.RunCycle();
    }
    return out;
}

TEST_F(LevelTest, DriverDispatchTable)
{
    const DriverRow rows[] = {
        {"factor 5: first tick, then every 5", 5, XRTF_ENABLED, {0}, 16, "1 6 11 16 "},
        {"a 7-tick run is followed at the next tick", 5, XRTF_ENABLED, {7, 0}, 16, "1 9 14 "},
        {"factor 1 every tick", 1, XRTF_ENABLED, {0}, 4, "1 2 3 4 "},
        {"factor 1, runs of 2 ticks", 1, XRTF_ENABLED, {2}, 6, "1 4 "},
        {"run once while disabled", 5, XRTF_RUN_ONCE, {0}, 12, "1 "},
        {"disabled", 5, 0, {0}, 12, ""},
    };
    for (const DriverRow& r : rows) {
        SCOPED_TRACE(r.name);
        TDriver d;
        d.SetManualCycles(true);
        d.SetRTFlags(r.wFlags);
        _XIODP par{r.dwFactor, 64000, 5, nullptr, nullptr, nullptr, &d, 1000000};
        ASSERT_EQ(d.Open(&par, 0), 0);
        EXPECT_EQ(SimulateDriver(d, r.durs, r.nTicks), r.expected);
        EXPECT_EQ(d.Close(), 0);
        d.OnTick();  // closed: no more dispatches
        EXPECT_EQ(d.GetRTFlags() & XRTF_RUNNING, 0);
    }
}

TEST_F(LevelTest, DriverRecordsResultsAndTimingWhileTimingIsOn)
{
    TDriver d;
    d.SetManualCycles(true);
    _XIODP par{1, 64000, 5, nullptr, nullptr, nullptr, &d, 1000000};
    d.Open(&par, 0);
    d.nMain = -150;
    d.OnTick();
    d.RunCycle();
    EXPECT_EQ(d.GetDgnStatus(), 0);  // timing off: not recorded
    d.AddRTFlags(XRTF_DGN_ON);
    g_llCounter = 100;
    d.OnTick();
    g_llCounter = 130;
    d.llCost = 50;
    d.RunCycle();
    EXPECT_EQ(d.GetDgnStatus(), -150);
    EXPECT_EQ(d.GetRunCount(), 1);
    EXPECT_EQ(d.GetLastRunTime(), 50);
    EXPECT_EQ(d.GetLatency(), 30);
    EXPECT_EQ(d.GetTickToEnd(), 80);
    d.nMain = 0;
    d.OnTick();
    d.RunCycle();
    EXPECT_EQ(d.GetDgnStatus(), -150);  // the first error stays
    d.AddRTFlags(XRTF_REQ_DGN_RESET);
    d.OnTick();
    d.RunCycle();  // the request becomes pending
    d.OnTick();
    d.RunCycle();  // the reset, then this run
    EXPECT_EQ(d.GetDgnStatus(), 0);
    EXPECT_EQ(d.GetRunCount(), 1);
    d.Close();
}

TEST_F(LevelTest, DriverStatusRules)
{
    TDriver d;
    d.SetDgnStatus(-150);
    d.SetDgnStatus(0);
    EXPECT_EQ(d.GetDgnStatus(), -150);
    d.ResetDgnStatus();
    EXPECT_EQ(d.GetDgnStatus(), 0);

    d.SetCurrentStatus(1);
    d.SetDgnStatus(XR_DRIVER_WARNING);
    EXPECT_EQ(d.GetDrvStatus(), 1u);
    d.SetCurrentStatus(2);
    d.SetDgnStatus(XR_DRIVER_WARNING);
    EXPECT_EQ(d.GetDrvStatus(), 1u);  // a repeated warning does not refresh it
    d.SetDgnStatus(XR_DRIVER_ERROR);
    EXPECT_EQ(d.GetDrvStatus(), 2u);
    d.SetResetStatus(7);
    d.SafeResetDgnStatus();
    EXPECT_EQ(d.GetCurrentStatus(), 7u);
    EXPECT_EQ(d.GetDrvStatus(), 0u);
}

TEST_F(LevelTest, DriverTasksAreInitialisedByOpenAndEndedByClose)
{
    struct Row {
        const char* name;
        XWORD wClass;
        XSHORT nInit1;
        XSHORT nOpen;
        const char* openLog;
        bool bThread;
        XSHORT nExit0 = 0;      // Exit result of the first task
        XSHORT nExit1 = 0;      // and of the second
        XDWORD dwStatus = 0;    // driver status, the thread's exit code
        XSHORT nClose = 0;
    } rows[] = {
        {"threaded", XCF_IO_DRIVER, 0, 0, "I0 I1 ", true},
        {"passive", XCF_IO_DRIVER | XCF_PASSIVE, 0, 0, "I0 I1 ", false},
        {"task Init -115 stops Open", XCF_IO_DRIVER, -115, -115, "I0 I1 ", false},
        // Close ends every task and returns the first error.
        {"task Exit -115, the rest still end", XCF_IO_DRIVER, 0, 0, "I0 I1 ", true, -115, -117, 0, -115},
        {"passive, task Exit -115", XCF_IO_DRIVER | XCF_PASSIVE, 0, 0, "I0 I1 ", false, 0, -115, 0, -115},
        // The thread's exit code is the driver status taken as 16 bits: 0x8000 reads as an
        // error, which no longer keeps the tasks from ending.
        {"status 0x8000", XCF_IO_DRIVER, 0, 0, "I0 I1 ", true, 0, -115, 0x8000, -32768},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XExecutive ex;
        ex.SetIODriverCount(1);
        ex.AddIODriver(1, 64000, 5, u"drv", u"TD", nullptr);
        TDriver* d = new TDriver(r.wClass);
        ex.SetIODriver(0, d);
        ex.SetIOTaskCount(0, 3);
        TBlock* b[3] = {NewBlock("0"), NewBlock("1"), NewBlock("2")};
        for (TBlock* blk : b) {
            XIODrvTask* t = new XIODrvTask();
            Fill(t, 0, 0, {blk});
            t->AllocateMemory(1);
            ex.AddIOTask(0, t);
        }
        b[1]->nInit = r.nInit1;
        b[0]->nExit = r.nExit0;
        b[1]->nExit = r.nExit1;
        TakeLog();
        EXPECT_EQ(d->Open(ex.GetIODriver(0), 0), r.nOpen);
        std::string log = TakeLog();
        EXPECT_EQ(log.substr(0, 6), r.openLog);
        EXPECT_EQ(d->TaskValid(), r.bThread);
        if (r.bThread) {
            EXPECT_TRUE(std::u16string(d->GetTaskName()) == u"tskTD");
        }
        if (r.dwStatus != 0) {
            d->SetCurrentStatus(r.dwStatus);
            d->SafeSetDgnStatus(XR_DRIVER_ERROR);
        }
        EXPECT_EQ(d->Close(), r.nClose);
        EXPECT_EQ(TakeLog(), "E0 E1 E2 ");
        EXPECT_FALSE(d->TaskValid());
        EXPECT_EQ(d->GetDrvParPtr(), nullptr);
    }
}

TEST_F(LevelTest, DriverThreadRunsItsCyclesAndStops)
{
    TDriver d;
    _XIODP par{1, 64000, 5, nullptr, const_cast<XCHAR*>(u"X"), nullptr, &d, 1000000};
    ASSERT_EQ(d.Open(&par, 0), 0);
    ASSERT_TRUE(d.TaskValid());
    EXPECT_TRUE(d.IsRunFlag());
    for (int tick = 0; d.runs.load() < 3; ++tick) {
        ASSERT_LT(tick, 100000);
        d.OnTick();
        ASSERT_TRUE(orvtest::AwaitState([&] { return !(d.GetRTFlags() & XRTF_RUNNING); }))
            << "tick " << tick << ": flags 0x" << std::hex << d.GetRTFlags() << std::dec << ", runs " << d.runs.load();
    }
    EXPECT_EQ(d.Close(), 0);
    EXPECT_FALSE(d.TaskValid());
    EXPECT_FALSE(d.IsRunFlag());
    // Open and Close again without ticks.
    ASSERT_EQ(d.Open(&par, 0), 0);
    EXPECT_EQ(d.Close(), 0);
    EXPECT_FALSE(d.TaskValid());
}

// The first tick may dispatch a cycle before the driver's new thread has first run: the cycle
// runs as dispatched, marked running throughout, so that no tick dispatches it again meanwhile
// and whoever waits for its end does not see it ended before it began. The test holds the
// driver's lock, which the thread takes first, to start the thread after the tick.
TEST_F(LevelTest, ACycleDispatchedBeforeTheDriverThreadFirstRunsStaysDispatched)
{
    struct GatedDriver : TDriver {
        XSHORT Main() override
        {
            TDriver::Main();
            entered.store(true);
            orvtest::AwaitState([&] { return open.load(); });
            return XR_OK;
        }
        std::atomic<bool> entered{false}, open{false};
    } d;
    auto saw = [&] {
        return "flags " + std::to_string(d.GetRTFlags()) + ", cycle entered " + std::to_string(d.entered.load()) +
               ", runs " + std::to_string(d.runs.load());
    };
    // Whatever fails, the cycle is let go and the thread stopped.
    struct Release {
        GatedDriver& d;
        ~Release()
        {
            d.open.store(true);
            if (d.TaskValid()) d.Close();
        }
    } release{d};
    _XIODP par{1, 64000, 5, nullptr, const_cast<XCHAR*>(u"X"), nullptr, &d, 1000000};
    d.GetDrvLock().Take();
    ASSERT_EQ(d.Open(&par, 0), 0);
    d.OnTick();
    const bool bDispatched = (d.GetRTFlags() & XRTF_RUNNING) != 0;
    d.GetDrvLock().Give();
    ASSERT_TRUE(bDispatched) << "the first tick dispatched no cycle: " << saw();
    ASSERT_TRUE(orvtest::AwaitState([&] { return d.entered.load(); })) << saw();
    EXPECT_TRUE(d.GetRTFlags() & XRTF_RUNNING) << saw();
    d.OnTick();  // due again while it runs: not dispatched a second time
    d.open.store(true);
    ASSERT_TRUE(orvtest::AwaitState([&] { return !(d.GetRTFlags() & XRTF_RUNNING); })) << saw();
    EXPECT_EQ(d.runs.load(), 1);
    EXPECT_EQ(d.Close(), 0);
    EXPECT_EQ(d.runs.load(), 1);
}

}  // namespace
