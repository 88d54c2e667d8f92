// The executive: building operations and their codes, task numbers, the quick task's
// dispatch and collisions, marks, start and stop order, and a run with all threads.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "../../platform/tests/AwaitState.h"
#include "ExecTestKit.h"
#include "executive/XCore.h"

using namespace xt;

namespace {

class ExecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUpRegistry();
        TakeLog();
    }
};

XQuickTask* NewQuick(std::initializer_list<XBlock*> blocks, XDWORD dwFactor = 1)
{
    XQuickTask* q = new XQuickTask();
    Fill(q, 0, 0, blocks);
    q->AllocateMemory(1);
    q->SetExecFactor(dwFactor);
    return q;
}

TEST_F(ExecTest, BuildingOperationsCheckTheirIndexesAndValues)
{
    XExecutive ex;
    EXPECT_FALSE(ex.SetIODriverCount(17));
    EXPECT_FALSE(ex.SetIODriverCount(-1));
    ASSERT_TRUE(ex.SetIODriverCount(3));
    EXPECT_EQ(ex.AddIODriver(0, 64000, 5, u"a", u"A", nullptr), XR_INVALID_FORMAT);
    EXPECT_EQ(ex.AddIODriver(1, 64000, 32, u"a", u"A", nullptr), XR_INVALID_FORMAT);
    EXPECT_EQ(ex.AddIODriver(1, 64000, -1, u"a", u"A", nullptr), XR_INVALID_FORMAT);
    EXPECT_EQ(ex.AddIODriver(1, 64000, 5, u"lib/first", u"A", u"third"), 0);
    EXPECT_TRUE(std::u16string(ex.GetIODriver(0)->pszName1) == u"first");
    EXPECT_TRUE(std::u16string(ex.GetIODriverPrefix(0)) == u"A");
    std::unique_ptr<XIODrvTask> refused(new XIODrvTask());
    EXPECT_EQ(ex.AddIOTask(0, refused.get()), XR_INVALID_CONTEXT);  // no driver yet
    EXPECT_EQ(ex.AddIOTask(5, nullptr), XR_RANGE_CHECK);
    ex.SetIODriver(0, new TDriver());
    EXPECT_FALSE(ex.SetIOTaskCount(0, 17));
    EXPECT_TRUE(ex.SetIOTaskCount(0, 1));
    XIODrvTask* t = new XIODrvTask();
    EXPECT_EQ(ex.AddIOTask(0, t), 0);
    XIODrvTask* extra = new XIODrvTask();
    EXPECT_EQ(ex.AddIOTask(0, extra), XR_RANGE_CHECK);
    delete extra;
    EXPECT_EQ(t->GetOwnerIODrv(), ex.GetIODriver(0)->pDriver);
    EXPECT_EQ(t->GetExecPtr(), &ex);

    EXPECT_FALSE(ex.SetTaskCount(257));
    ASSERT_TRUE(ex.SetTaskCount(1));
    EXPECT_EQ(ex.AddExecTask(NewTask({})), 0);
    XTask* over = NewTask({});
    EXPECT_EQ(ex.AddExecTask(over), XR_RANGE_CHECK);
    delete over;
    ASSERT_TRUE(ex.SetLevelCount(1));
    EXPECT_EQ(ex.AddExecLevel(new XLevel()), 0);
    XLevel* lvOver = new XLevel();
    EXPECT_EQ(ex.AddExecLevel(lvOver), XR_RANGE_CHECK);
    delete lvOver;

    ASSERT_TRUE(ex.SetModuleCount(2));
    EXPECT_EQ(ex.AddModule(u"ModA"), 0);
    EXPECT_EQ(ex.AddModule(u"ModB"), 1);
    EXPECT_EQ(ex.AddModule(u"ModC"), XR_RANGE_CHECK);
    EXPECT_EQ(ex.RemoveModule(u"ModX"), XR_UNKNOWN_CLASS);
    EXPECT_EQ(ex.RemoveModule(u"ModA"), 0);
    EXPECT_EQ(ex.GetModuleCount(), 1);
    EXPECT_TRUE(std::u16string(ex.GetModuleName(0)) == u"ModB");
}

TEST_F(ExecTest, LevelEntriesMustNameExistingTasks)
{
    XExecutive ex;
    ex.SetTaskCount(1);
    ex.AddExecTask(NewTask({}));
    ex.SetLevelCount(1);
    XLevel* lv = new XLevel();
    ex.AddExecLevel(lv);
    GMemStream s(nullptr, 256);
    W w{s};
    w.Wd(XRTF_ENABLED).S(3).DW(10).D(0.01).S(2).S(0).S(1);
    ASSERT_GT(lv->XLoad(&s), 0);
    EXPECT_EQ(ex.CheckConfiguration(), XR_INVALID_FORMAT);
    EXPECT_EQ(lv->UpdateTaskTimingParams(), XR_INVALID_FORMAT);
    EXPECT_EQ(lv->GetTaskEntry(0)->pTask, ex.GetTask(0));
    EXPECT_EQ(lv->GetTaskEntry(1)->pTask, nullptr);
    // The unfilled entry is passed over by the cycle.
    lv->ResetCycle();
    for (int i = 0; i < 30; ++i) {
        lv->LevelTimerProc();
        lv->RunDispatched();
    }
    EXPECT_EQ(lv->GetTaskEntry(0)->pTask->GetRTFlags() & XRTF_RUNNING, 0);
}

TEST_F(ExecTest, TaskNumbersNameLevelDriverAndQuickTasks)
{
    XExecutive ex;
    ex.SetIODriverCount(3);
    for (XSHORT d = 0; d < 3; ++d) {
        ex.AddIODriver(1, 64000, 5, u"d", u"D", nullptr);
        ex.SetIODriver(d, new TDriver());
        ex.SetIOTaskCount(d, 4);
        for (int i = 0; i < 4; ++i)
            ex.AddIOTask(d, new XIODrvTask());
    }
    ex.SetTaskCount(2);
    ex.AddExecTask(NewTask({}));
    ex.AddExecTask(NewTask({}));
    ex.AddQuickTask(NewQuick({}));
    EXPECT_EQ(ex.GetAnyTask(512), ex.GetQuickTask());
    EXPECT_EQ(ex.GetAnyTask(0x123), ex.GetIOTask(2, 3));
    EXPECT_NE(ex.GetAnyTask(0x123), nullptr);
    EXPECT_EQ(ex.GetAnyTask(1), ex.GetTask(1));
    EXPECT_EQ(ex.GetAnyTask(2), nullptr);
    EXPECT_EQ(ex.GetAnyTask(0x133), nullptr);  // driver 3 does not exist
    EXPECT_EQ(ex.GetAnyTask(0x124), nullptr);  // task 4 of driver 2 does not exist
    EXPECT_EQ(ex.GetAnyTask(513), nullptr);
    EXPECT_EQ(ex.GetAnyTask(-1), nullptr);
}

// Ticks of ExecTimerProc; the quick task's run ends after tick dispatch + dur.
std::string SimulateQuick(XExecutive& ex, int dur, int n)
{
    std::string out;
    int nFinish = -1;
    XQuickTask* q = ex.GetQuickTask();
    for (int tick = 1; tick <= n; ++tick) {
        const bool bWas = (q->GetRTFlags() & XRTF_RUNNING) != 0;
        ex.ExecTimerProc();
        if (!bWas && (q->GetRTFlags() & XRTF_RUNNING)) {
            out += std::to_string(tick) + " ";
            nFinish = tick + dur;
        }
        if (tick == nFinish)
            ex.RunQuickTask();
    }
    return out;
}

TEST_F(ExecTest, QuickTaskDispatchAndCollisions)
{
    struct Row {
        const char* name;
        XDWORD dwFactor;
        XWORD wFlags;
        int dur;
        int n;
        const char* expected;
        XLARGE llCollisions;
    } rows[] = {
        {"every tick", 1, XRTF_ENABLED, 0, 4, "1 2 3 4 ", 0},
        // Running over 3 more ticks: one collision each, dispatched at the tick after.
        {"long run collides", 1, XRTF_ENABLED, 3, 5, "1 5 ", 3},
        // The dispatch uses the same factor as the task's period.
        {"factor 4", 4, XRTF_ENABLED, 0, 10, "1 5 9 ", 0},
        // The counter stands still while the task runs.
        {"factor 4, 5-tick run", 4, XRTF_ENABLED, 5, 10, "1 10 ", 5},
        {"run once", 4, XRTF_RUN_ONCE, 0, 10, "1 ", 0},
        {"disabled", 1, 0, 0, 5, "", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XExecutive ex;
        ex.SetTickNanoSecSize(1000000);
        TBlock* b = NewBlock("Q");
        b->bLog = false;
        XQuickTask* q = NewQuick({b}, r.dwFactor);
        q->SetRTFlags(r.wFlags);
        ex.AddQuickTask(q);
        EXPECT_EQ(ex.GetQuickTaskFactor(), static_cast<XLONG>(r.dwFactor));
        EXPECT_EQ(SimulateQuick(ex, r.dur, r.n), r.expected);
        EXPECT_EQ(q->GetCollisionsCount(), r.llCollisions);
    }
}

TEST_F(ExecTest, TimerProcTicksOnlyDriversWithThreads)
{
    XExecutive ex;
    ex.SetIODriverCount(2);
    ex.AddIODriver(1, 64000, 5, u"a", u"A", nullptr);
    ex.AddIODriver(1, 64000, 5, u"b", u"B", nullptr);
    TDriver* active = new TDriver();
    TDriver* passive = new TDriver(XCF_IO_DRIVER | XCF_PASSIVE);
    active->SetManualCycles(true);
    passive->SetManualCycles(true);
    ex.SetIODriver(0, active);
    ex.SetIODriver(1, passive);
    active->Open(ex.GetIODriver(0), 0);
    passive->Open(ex.GetIODriver(1), 0);
    ex.ExecTimerProc();
    EXPECT_NE(active->GetRTFlags() & XRTF_RUNNING, 0);
    EXPECT_EQ(passive->GetRTFlags() & XRTF_RUNNING, 0);
    EXPECT_FALSE(passive->TaskValid());
    active->RunCycle();
    active->Close();
    passive->Close();
}

TEST_F(ExecTest, MarksSetTheirTimeStamps)
{
    XExecutive ex;
    ex.MarkDownloadEnd(1);
    EXPECT_EQ(static_cast<uint64_t>(ex.GetDownloadTStamp()), 0x8FFFFFFFFFFFFFFFULL);
    ex.MarkDownloadEnd(0);
    EXPECT_GT(ex.GetDownloadTStamp(), 0);
    ex.MarkStartExec();
    ex.MarkStopExec();
    EXPECT_GT(ex.GetStartTStamp(), 0);
    EXPECT_GE(ex.GetStopTStamp(), ex.GetStartTStamp());
    ex.MarkDownloadBegin();  // nothing without an archive core
    ex.MarkSwapExecs();
    EXPECT_EQ(ex.GetOrvCoreMemoryInfo(), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(static_cast<uint64_t>(ex.GetUsedMemory()), 0x8000000000000001ULL);
}

TEST_F(ExecTest, EmptyExecutiveStartsAndStops)
{
    XExecutive ex;
    ex.ExecInit(0);
    EXPECT_EQ(ex.GetStatus(), 1);
    EXPECT_EQ(g_wXTimerRunning.load(), 1);
    ex.ExecExit();
    EXPECT_EQ(ex.GetStatus(), 0);
    EXPECT_EQ(g_wXTimerRunning.load(), 0);
    EXPECT_FALSE(ex.TaskValid());
}

// One driver with a task, one level with a task, the quick task and an unlisted task.
struct FullRig {
    XExecutive* ex = new XExecutive();
    TDriver* drv = new TDriver();
    TBlock* bd = NewBlock("D");
    TBlock* bl = NewBlock("L");
    TBlock* bq = NewBlock("Q");
    TBlock* bu = NewBlock("U");
    TBlock* bio = nullptr;
    XTask* tl = nullptr;

    FullRig()
    {
        ex->SetTickNanoSecSize(1000000);
        ex->SetIODriverCount(1);
        ex->AddIODriver(1, 64000, 5, u"drv", u"TD", nullptr);
        ex->SetIODriver(0, drv);
        ex->SetIOTaskCount(0, 1);
        XIODrvTask* td = new XIODrvTask();
        Fill(td, 0, 0, {bd});
        td->AllocateMemory(1);
        ex->AddIOTask(0, td);
        ex->SetTaskCount(2);
        tl = NewTask({bl}, 1, 0, 0);
        ex->AddExecTask(tl);
        ex->AddExecTask(NewTask({bu}));  // no level lists it
        ex->AddQuickTask(NewQuick({bq}));
        ex->SetLevelCount(1);
        XLevel* lv = new XLevel();
        ex->AddExecLevel(lv);
        lv->SetLevelParams(4, 2);
        lv->SetTaskCount(1);
        lv->AddTask(0);
    }
    ~FullRig() { delete ex; }
};

TEST_F(ExecTest, StartAndStopOrder)
{
    FullRig rig;
    rig.ex->ExecInit(0);
    // Driver tasks with the drivers first, then the quick task, then the level tasks.
    EXPECT_EQ(TakeLog(), "ID IQ IL IU ");
    EXPECT_EQ(rig.ex->GetStatus(), 1);
    EXPECT_TRUE(rig.drv->TaskValid());
    EXPECT_TRUE(rig.ex->TaskValid());
    EXPECT_TRUE(rig.ex->GetLevel(0)->TaskValid());
    rig.ex->ExecExit();
    EXPECT_EQ(TakeLog(), "EL EU EQ ED ");
    EXPECT_FALSE(rig.drv->TaskValid());
    EXPECT_FALSE(rig.ex->TaskValid());
    EXPECT_FALSE(rig.ex->GetLevel(0)->TaskValid());
    EXPECT_EQ(rig.ex->GetTask(1)->GetPeriod(), -1.0);
}

TEST_F(ExecTest, RunsAllThreadsFromTheTimerAndStopsCleanly)
{
    FullRig rig;
    for (TBlock* b : {rig.bd, rig.bl, rig.bq, rig.bu})
        b->bLog = false;
    rig.ex->ExecInit(1);
    ASSERT_EQ(SetXTimerClient(rig.ex), rig.ex);  // the started executive receives the ticks
    XSequence* watched[] = {rig.ex->GetQuickTask(), rig.tl};
    for (int tick = 0; rig.drv->runs < 3 || rig.bl->runs < 3 || rig.bq->runs < 3; ++tick) {
        ASSERT_LT(tick, 100000) << rig.drv->runs << " " << rig.bl->runs << " " << rig.bq->runs;
        XTimerStep();
        // Wait until the dispatched runs have finished (no timing involved).
        for (XSequence* s : watched)
            ASSERT_TRUE(orvtest::AwaitState([&] { return !(s->GetRTFlags() & XRTF_RUNNING); }))
                << "tick " << tick << ": a sequence still runs, flags " << s->GetRTFlags();
        ASSERT_TRUE(orvtest::AwaitState([&] { return !(rig.drv->GetRTFlags() & XRTF_RUNNING); }))
            << "tick " << tick << ": the driver still runs, flags " << rig.drv->GetRTFlags();
    }
    rig.ex->ExecExit();
    EXPECT_EQ(SetXTimerClient(nullptr), nullptr);
    EXPECT_EQ(rig.bu->runs.load(), 0);  // never dispatched
    EXPECT_EQ(rig.ex->GetQuickTask()->GetCollisionsCount(), 0);
    // Started again after a stop.
    rig.ex->ExecInit(1);
    rig.ex->ExecExit();
    EXPECT_FALSE(rig.ex->TaskValid());
}

// Waits until no task of the rig is dispatched; false after the guard (a task left marked running).
bool WaitIdle(const FullRig& rig)
{
    return orvtest::AwaitState([&] {
        return !(rig.ex->GetQuickTask()->GetRTFlags() & XRTF_RUNNING) && !(rig.tl->GetRTFlags() & XRTF_RUNNING);
    });
}

// A stop that catches a dispatch before its thread has run it: the level and quick-task
// threads end when they wake with the timer stopped, leaving the task marked running and in
// its window. The next start clears those marks, so the tasks run again without collisions.
TEST_F(ExecTest, StartAfterAnInterruptedDispatchRunsTheTasksAgain)
{
    FullRig rig;
    for (TBlock* b : {rig.bd, rig.bl, rig.bq, rig.bu})
        b->bLog = false;
    rig.ex->ExecInit(1);
    StopXTimer();
    XTimerStep();
    rig.ex->ExecExit();
    EXPECT_EQ(rig.bl->runs.load(), 0);
    EXPECT_EQ(rig.bq->runs.load(), 0);
    EXPECT_EQ(rig.tl->GetRTFlags() & (XRTF_RUNNING | XRTF_IN_WINDOW), XRTF_RUNNING | XRTF_IN_WINDOW);

    rig.ex->ExecInit(1);
    EXPECT_EQ(rig.tl->GetRTFlags() & (XRTF_RUNNING | XRTF_IN_WINDOW), 0);
    EXPECT_EQ(rig.ex->GetQuickTask()->GetRTFlags() & XRTF_RUNNING, 0);
    for (int tick = 0; tick < 20; ++tick) {
        XTimerStep();
        ASSERT_TRUE(WaitIdle(rig)) << "tick " << tick;
    }
    rig.ex->ExecExit();
    EXPECT_EQ(rig.bq->runs.load(), 20);
    EXPECT_EQ(rig.ex->GetQuickTask()->GetCollisionsCount(), 0);
    // The level's cycle is 2 ticks plus the new-cycle tick: a run every third tick.
    EXPECT_GE(rig.bl->runs.load(), 6);
}

// A wake left over from the last stop (a dispatch whose thread had already ended) must not
// reach the threads of the next start: they would wake before the timer runs and end.
TEST_F(ExecTest, StartIgnoresAWakeLeftFromTheLastStop)
{
    FullRig rig;
    for (TBlock* b : {rig.bd, rig.bl, rig.bq, rig.bu})
        b->bLog = false;
    rig.ex->ExecInit(1);
    rig.ex->ExecExit();
    // Timer procedures on the stopped executive: dispatches (events set) that no thread takes.
    for (int i = 0; i < 4 && !(rig.tl->GetRTFlags() & XRTF_RUNNING); ++i)
        rig.ex->ExecTimerProc();
    ASSERT_NE(rig.tl->GetRTFlags() & XRTF_RUNNING, 0);
    ASSERT_NE(rig.ex->GetQuickTask()->GetRTFlags() & XRTF_RUNNING, 0);

    rig.ex->ExecInit(1);
    for (int tick = 0; tick < 20; ++tick) {
        XTimerStep();
        ASSERT_TRUE(WaitIdle(rig)) << "tick " << tick;
    }
    EXPECT_TRUE(rig.ex->TaskValid());
    EXPECT_TRUE(rig.ex->GetLevel(0)->TaskValid());
    rig.ex->ExecExit();
    EXPECT_EQ(rig.bq->runs.load(), 20);
    EXPECT_GE(rig.bl->runs.load(), 6);
}

TEST_F(ExecTest, IOBlocksReachTheirDriverByIndex)
{
    XExecutive ex;
    ex.SetTickNanoSecSize(1000000);
    ex.SetIODriverCount(2);
    ex.AddIODriver(1, 64000, 5, u"a", u"A", nullptr);
    ex.AddIODriver(1, 64000, 5, u"b", u"B", nullptr);
    TDriver* d0 = new TDriver(XCF_IO_DRIVER | XCF_PASSIVE);
    TDriver* d1 = new TDriver(XCF_IO_DRIVER | XCF_PASSIVE);
    ex.SetIODriver(0, d0);
    ex.SetIODriver(1, d1);
    d1->dInput = 40.0;
    BInStd* in = new BInStd();
    in->SetDrvIndex(1);
    in->SetAddress(2);
    BOutStd* out = new BOutStd();
    out->SetDrvIndex(1);
    out->SetAddress(9);
    BInStd* bad = new BInStd();
    bad->SetDrvIndex(3);
    XTask* t = new XTask();
    Fill(t, 0, 0, {in, out, bad});
    t->AllocateMemory(1);
    ex.SetTaskCount(1);
    ex.AddExecTask(t);
    Connect(out, 0, 0, 0);
    SetD(&out->GetInAddr(0)->xav, 0.0);  // a configuration gives the pin its type
    EXPECT_EQ(in->Init(0), 0);
    EXPECT_EQ(out->Init(0), 0);
    EXPECT_EQ(bad->Init(0), XR_DRIVER_ERROR);  // no driver 3: refused, never dereferenced
    EXPECT_EQ(d1->lPeriodAddr, 9);
    bad->RemoveRTFlags(XRTF_ENABLED);
    EXPECT_EQ(t->Main(), 0);
    EXPECT_DOUBLE_EQ(d1->dOutput, 42.0);  // 40 + address 2
    EXPECT_EQ(d1->lWriteAddr, 9);
    EXPECT_EQ(d0->lWriteAddr, -1);
}

// ---- Swap on the running timer -----------------------------------------------------------

// A driver that advances the manual clock by a given number of ticks inside its Open or its
// Close (ticks that come while a swap changes executives) and logs both.
class SteppingDriver : public TDriver {
public:
    SteppingDriver(std::string t, int open, int close)
        : TDriver(XCF_IO_DRIVER | XCF_PASSIVE), tag(std::move(t)), nOpenSteps(open), nCloseSteps(close)
    {
    }
    XSHORT Open(_XIODP* p, XBYTE b) override
    {
        Log("open" + tag);
        for (int i = 0; i < nOpenSteps; ++i)
            XTimerStep();
        return TDriver::Open(p, b);
    }
    XSHORT Close() override
    {
        Log("close" + tag);
        for (int i = 0; i < nCloseSteps; ++i)
            XTimerStep();
        return TDriver::Close();
    }
    std::string tag;
    int nOpenSteps, nCloseSteps;
};

constexpr XDWORD kEndlessCycle = 0xFFFFFFF0u;

// A configuration of 1 ms ticks: one level whose cycle never ends (its level tick counts the
// ticks it received) with one task of block <tag>, and optionally a stepping driver.
struct TickRig {
    XExecutive* ex = new XExecutive();
    TBlock* blk;
    XTask* task;

    TickRig(const std::string& tag, int nOpenSteps, int nCloseSteps, bool bDriver)
    {
        ex->SetTickNanoSecSize(1000000);
        if (bDriver) {
            ex->SetIODriverCount(1);
            ex->AddIODriver(1, 64000, 5, u"drv", u"SD", nullptr);
            ex->SetIODriver(0, new SteppingDriver(tag, nOpenSteps, nCloseSteps));
            ex->SetIOTaskCount(0, 0);
        }
        blk = NewBlock(tag);
        blk->bLog = false;
        task = NewTask({blk});
        ex->SetTaskCount(1);
        ex->AddExecTask(task);
        ex->SetLevelCount(1);
        XLevel* lv = new XLevel();
        ex->AddExecLevel(lv);
        lv->SetLevelParams(4, kEndlessCycle);
        lv->SetTaskCount(1);
        lv->AddTask(0);
    }
    ~TickRig() { delete ex; }
    // Ticks the executive received since its last start.
    XLONG Ticks() const
    {
        const XDWORD dw = ex->GetLevel(0)->GetLevelTick();
        return dw >= kEndlessCycle ? 0 : static_cast<XLONG>(dw) + 1;
    }
};

// Stops the executives and takes them out of the globals before the rigs delete them
// (declared after the rigs).
struct ExecsReset {
    ~ExecsReset()
    {
        for (XExecutive* e : {g_pActExec, g_pAltExec}) {
            if (e != nullptr && e->GetStatus() != 0)
                e->ExecExit();
        }
        g_pActExec = nullptr;
        g_pAltExec = nullptr;
        SetXTimerClient(nullptr);
    }
};

bool WaitRuns(const TBlock* b, int n)
{
    return orvtest::AwaitState([&] { return b->runs.load() >= n; });
}

// A swap of a running configuration for another keeps the clock running: the old one's last
// tick is followed by the new one's first, also when ticks come while the executives change
// (they are held and given to the new one). The old one gives up its driver and its tasks
// before the new one opens and initialises its own.
TEST_F(ExecTest, SwapOnTheRunningTimerLosesNoTick)
{
    struct Case {
        const char* name;
        bool bDriver;
        int nOldCloseSteps, nNewOpenSteps;
    };
    const Case cases[] = {
        {"no drivers", false, 0, 0},
        {"drivers, no tick during the change", true, 0, 0},
        {"a tick while the old driver closes", true, 1, 0},
        {"ticks while the drivers close and open", true, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig a("A", 0, c.nOldCloseSteps, c.bDriver);
        TickRig b("B", c.nNewOpenSteps, 0, c.bDriver);
        ExecsReset reset;
        g_pActExec = a.ex;
        a.ex->ExecInit(1);
        for (int i = 0; i < 5; ++i)
            XTimerStep();
        ASSERT_EQ(a.Ticks(), 5);
        ASSERT_TRUE(WaitRuns(a.blk, 1));
        const XLARGE llBase = GetNanoSecTickBase();
        const XLARGE llLastOld = GetCurrentTick();
        g_pAltExec = b.ex;
        TakeLog();

        ASSERT_EQ(SwapExecs(), XR_OK);
        EXPECT_EQ(g_pActExec, b.ex);
        EXPECT_EQ(g_pAltExec, a.ex);
        EXPECT_EQ(a.ex->GetStatus(), 0);
        EXPECT_EQ(b.ex->GetStatus(), 1);
        EXPECT_FALSE(a.ex->GetLevel(0)->TaskValid());
        const int nGap = c.nOldCloseSteps + c.nNewOpenSteps;
        EXPECT_EQ(a.Ticks(), 5);
        EXPECT_EQ(b.Ticks(), nGap);
        EXPECT_EQ(GetCurrentTick(), llLastOld + nGap * llBase);  // the clock was not restarted
        // Old tasks end and old drivers close before the new drivers open and tasks start.
        EXPECT_EQ(TakeLog(), c.bDriver ? "EA closeA openB IB " : "EA IB ");

        XTimerStep();
        EXPECT_EQ(b.Ticks(), nGap + 1);
        EXPECT_EQ(a.Ticks(), 5);
        EXPECT_EQ(GetCurrentTick(), llLastOld + (nGap + 1) * llBase);
        // The new configuration's task was dispatched at its first tick.
        EXPECT_TRUE(WaitRuns(b.blk, 1));
        EXPECT_EQ(a.blk->runs.load(), 1);
    }
}

// A task sleeping in its blocks' code when its configuration stops wakes at once, whether the
// executive stops or is swapped for another on the running timer (as the runtime stops on a
// signal); a start lets the tasks sleep again.
TEST_F(ExecTest, AStopWakesATaskSleepingInItsBlocks)
{
    for (bool bSwap : {false, true}) {
        SCOPED_TRACE(bSwap ? "swap" : "stop");
        TickRig a("A", 0, 0, false);
        TickRig b("B", 0, 0, false);
        a.blk->dwSleepMs = 3600000;  // an hour
        ExecsReset reset;
        g_pActExec = a.ex;
        g_pAltExec = b.ex;
        a.ex->ExecInit(1);
        EXPECT_FALSE(XTaskStopSet());
        XTimerStep();  // dispatches the task, which sleeps
        ASSERT_TRUE(XWaitTaskSleepers(1, 10000));
        std::promise<void> done;
        std::future<void> stopped = done.get_future();
        std::thread stopper([&] {
            if (bSwap)
                EXPECT_EQ(SwapExecs(), XR_OK);
            else
                a.ex->ExecExit();
            done.set_value();
        });
        const bool bEnded = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(bEnded) << "the stop waits for the sleeping task";
        if (!bEnded)
            XSetTaskStop(true);  // so that the test ends
        stopper.join();
        EXPECT_EQ(a.blk->nSlept.load(), 0) << "the stop ended the sleep";
        EXPECT_EQ(a.ex->GetStatus(), 0);
        if (!bSwap)
            a.ex->ExecInit(1);
        EXPECT_FALSE(XTaskStopSet()) << "the started executive's tasks may sleep";
    }
}

// A thread steps the clock while the configuration is swapped: every tick reaches exactly one
// of the two executives, wherever the swap falls among them.
TEST_F(ExecTest, EveryTickOfARunningClockReachesOneExecutiveAcrossASwap)
{
    TickRig a("A", 0, 0, true);
    TickRig b("B", 0, 0, true);
    ExecsReset reset;
    g_pActExec = a.ex;
    g_pAltExec = b.ex;
    a.ex->ExecInit(1);
    constexpr int kSteps = 20000;
    std::atomic<int> nDone{0};
    std::thread stepper([&] {
        for (int i = 0; i < kSteps; ++i) {
            XTimerStep();
            nDone.store(i + 1);
        }
    });
    EXPECT_TRUE(orvtest::AwaitState([&] { return nDone.load() >= 100; })) << nDone.load() << " steps";
    const XSHORT r = SwapExecs();
    stepper.join();
    ASSERT_EQ(r, XR_OK);
    EXPECT_EQ(g_pActExec, b.ex);
    EXPECT_GE(a.Ticks(), 100);
    EXPECT_EQ(a.Ticks() + b.Ticks(), kSteps);
}

}  // namespace
