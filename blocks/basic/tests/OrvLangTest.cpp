// The programmable block ORVLANG as the runtime drives it: cold and warm Init, Main with hold
// and stop, the parameter routine, Exit, and the user-defined pin names in the stream form.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArcTestKit.h"
#include "BasicHarness.h"
#include "DataDirTraps.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/OSSerial.h"
#include "platform/OSSocket.h"
#include "platform/XStrings.h"
#include "platform/XTimer.h"
#include "OrvAsm.h"
#include "program/OrvVm.h"
#include "streams/GMemStream.h"

namespace {

using namespace basictest;
using orvtest::Assemble;

// An ORVLANG block with a program from the assembler (the four entries first).
class OrvRig {
public:
    explicit OrvRig(const std::string& text, int nDebug = 1) : m_Rig((LoadBasicLib(), u"ORVLANG"))
    {
        m_Rig.AllocateArrays();
        Load(text);
        XAVSetLong(m_Rig.In(u"debug"), nDebug);
    }
    void Load(const std::string& text)
    {
        const std::vector<XDWORD> w = Assemble(text);
        const XSHORT i = ArrIndex(u"program");
        m_Rig.ResizeArray(i, static_cast<XLONG>(w.size() * 4));
        _XABV* a = m_Rig->GetArrAddr(i);
        std::memcpy(a->pData, w.data(), w.size() * 4);
        a->lHead = static_cast<XLONG>(w.size() * 4);
        a->lTail = 0;
    }
    XSHORT ArrIndex(const XCHAR* name) const
    {
        for (XSHORT i = 0; i < m_Rig->GetArrCount(); ++i)
            if (std::u16string(m_Rig->GetArrName(i)) == name)
                return i;
        ADD_FAILURE() << "no array";
        return 0;
    }
    XBlock* operator->() const { return m_Rig.Block(); }
    Rig& R() { return m_Rig; }
    XLONG Pc() { return XAVGetLong(m_Rig.Stat(u"pc")); }
    XLONG Sp() { return XAVGetLong(m_Rig.Stat(u"sp")); }
    XERROR IE() { return XAVGetError(m_Rig.Out(u"iE")); }
    OrvCell S(XLONG i) { return {m_Rig.Arr(u"stack")->pData + i * kOrvCellSize}; }
    OrvCell H(XLONG i) { return {m_Rig.Arr(u"heap")->pData + i * kOrvCellSize}; }
    XLONG Slot(const XCHAR* arr, XLONG i)
    {
        XLONG v;
        std::memcpy(&v, m_Rig.Arr(arr)->pData + i * 4, 4);
        return v;
    }

private:
    Rig m_Rig;
};

// Entries: 0 main, 1 init, 2 exit, 3 parameter change; each calls its routine.
const char* const kEntries = "call main; call init; call exit; call par; .org 8; ";

TEST(OrvLang, ColdInitResetsMemoryAndRunsTheInitRoutine)
{
    OrvRig b(std::string(kEntries) +
             "init: pushk 7; st 5; ret; main: ret; exit: ret; par: ret");
    b.R().Arr(u"stack")->lHead = -1;  // as loaded: the arrays are not full yet
    for (XLONG i = 0; i < 32; ++i)
        b.H(i).SetDouble(1.0);
    EXPECT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b.R().Arr(u"stack")->lHead, 32 * kOrvCellSize);
    EXPECT_EQ(b.R().Arr(u"heap")->lTail, 0);
    EXPECT_EQ(b.H(3).Type(), 0);
    EXPECT_EQ(b.S(5).L(), 7);
    EXPECT_EQ(b.Pc(), 0);
    EXPECT_EQ(b.Sp(), 1);
    EXPECT_EQ(b.IE(), 0);
    for (XLONG i = 0; i < 32; ++i) {
        EXPECT_EQ(b.Slot(u"ptype", i), -1);
        EXPECT_EQ(b.Slot(u"ph", i), -1);
    }
}

TEST(OrvLang, WarmInitChangesNothing)
{
    OrvRig b(std::string(kEntries) + "init: ret; main: ret; exit: ret; par: ret");
    ASSERT_EQ(b->Init(0), XR_OK);
    b.S(4).SetLong(44);
    XAVSetLong(b.R().Stat(u"pc"), 9);
    EXPECT_EQ(b->Init(1), XR_OK);
    EXPECT_EQ(b.S(4).L(), 44);
    EXPECT_EQ(b.Pc(), 9);
}

TEST(OrvLang, DebugInitMarksTheStackNotInitialised)
{
    OrvRig b(std::string(kEntries) + "init: ret; main: ld 6; st 1; ret; exit: ret; par: ret", 2);
    EXPECT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b.S(6).D(), kOrvNotInit);
    EXPECT_EQ(b->Main(), XR_NUM_NOT_INITIALIZED);  // reads a cell it never wrote
    EXPECT_EQ(b.Pc(), -1);
    EXPECT_EQ(b.IE(), XR_NUM_NOT_INITIALIZED);
    OrvRig plain(std::string(kEntries) + "init: ret; main: ld 6; st 1; ret; exit: ret; par: ret");
    EXPECT_EQ(plain->Init(0), XR_OK);
    EXPECT_EQ(plain->Main(), XR_OK);
}

TEST(OrvLang, MainHoldsResumesAndStops)
{
    // main counts in S[20]; a halt at 5 ends every later run with 5 at once.
    OrvRig b(std::string(kEntries) +
             "init: pushk 0; st 20; ret; main: inc 20; ld 20; pushk 3; eq; jrz done; halt 5; done: ret; "
             "exit: ret; par: ret");
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b->Main(), XR_OK);
    XAVSetBool(b.R().In(u"HLD"), 1);
    EXPECT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b.S(20).L(), 1) << "nothing runs while held";
    XAVSetBool(b.R().In(u"HLD"), 0);
    EXPECT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b->Main(), 5);
    const XLONG pcHalt = b.Pc();
    EXPECT_EQ(b->Main(), 5);
    EXPECT_EQ(b.Pc(), pcHalt);
    EXPECT_EQ(b.S(20).L(), 3);
    EXPECT_EQ(b.IE(), 5);
}

TEST(OrvLang, ErrorsStopTheBlockUntilTheNextColdInit)
{
    struct Stop {
        const char* main;
        XSHORT result;
    };
    const Stop cases[] = {
        {"halt -200", -200},
        {"pushk 0; pushk 0; div; ret", XR_DIVISION_BY_ZERO},
        {"l: jr l", XR_TIMEOUT},
        {".op 7 0", XR_NUM_INSTRUCTION},
    };
    for (const Stop& c : cases) {
        SCOPED_TRACE(c.main);
        OrvRig b(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: " + c.main);
        ASSERT_EQ(b->Init(0), XR_OK);
        EXPECT_EQ(b->Main(), c.result);
        EXPECT_EQ(b.Pc(), -1);
        EXPECT_EQ(b.IE(), c.result);
        EXPECT_EQ(b->Main(), XR_OK) << "a stopped block runs nothing";
        EXPECT_EQ(b.IE(), c.result);
        EXPECT_EQ(b->Init(0), XR_OK);
        EXPECT_EQ(b.Pc(), 0);
    }
}

TEST(OrvLang, InitRoutineErrorStopsTheBlock)
{
    OrvRig b(std::string(kEntries) + "init: halt -300; main: ret; exit: ret; par: ret");
    EXPECT_EQ(b->Init(0), -300);
    EXPECT_EQ(b.Pc(), -1);
    EXPECT_EQ(b.IE(), -300);
}

TEST(OrvLang, ParameterRoutine)
{
    // par counts the changes in S[20]; a second change halts with -7.
    OrvRig b(std::string(kEntries) +
             "init: pushk 0; st 20; ret; main: ret; exit: ret; par: inc 20; ld 20; pushk 2; eq; jrz ok; halt -7; "
             "ok: ret");
    EXPECT_EQ(b->OnParamChange(), XR_FALSE) << "not initialised: nothing runs";
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b.S(20).L(), 0) << "the cold Init runs no parameter routine";
    b.R().Write(u"p2", 1.0);
    EXPECT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b.S(20).L(), 1);
    EXPECT_EQ(b.Pc(), 0) << "the periodic run's pc is restored";
    EXPECT_EQ(b.R().In(u"p2")->avi & XAVI_WRITTEN, 0);
    EXPECT_EQ(b->OnParamChange(), -7);
    EXPECT_EQ(b.Pc(), -1);
    EXPECT_EQ(b.IE(), -7);
    EXPECT_EQ(b->Main(), XR_OK);
}

TEST(OrvLang, ExitRunsAlsoWhenStopped)
{
    OrvRig b(std::string(kEntries) + "init: ret; main: halt -200; par: ret; exit: pushk 9; ste0 2; ret");
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b->Main(), -200);
    EXPECT_EQ(b->Exit(), XR_OK);
    EXPECT_EQ(b.H(2).L(), 9);
}

// User-defined names: stored after the base record as 48 short strings, loaded cut to 31
// characters; an empty name leaves the descriptor's name.
TEST(OrvLang, UserPinNamesInTheStream)
{
    OrvRig a("nop");
    GMemStream base(nullptr, 8192);
    const XLONG nAll = a->XSave(&base);
    ASSERT_GT(nAll, 96);
    std::vector<XBYTE> bytes(static_cast<size_t>(base.GetUsedStreamSpace()));
    base.Read(bytes.data(), static_cast<XLONG>(bytes.size()));
    bytes.resize(bytes.size() - 96);  // the base record without the 48 empty names
    const std::u16string longName(40, u'n');
    GMemStream s(nullptr, 8192);
    s.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    for (int i = 0; i < 48; ++i) {
        const std::u16string name = i == 3    ? u"Level"
                                    : i == 16 ? u"Gain"
                                    : i == 33 ? longName
                                              : u"";
        s.WriteShortString(name.c_str());
    }
    OrvRig b("nop");
    EXPECT_GT(b->XLoad(&s), 0);
    EXPECT_EQ(std::u16string(b->GetInName(4)), u"Level");  // u3
    EXPECT_EQ(std::u16string(b->GetInName(3)), u"u2");
    EXPECT_EQ(std::u16string(b->GetInName(22)), u"Gain");  // p0
    EXPECT_EQ(std::u16string(b->GetInName(21)), u"fname");
    EXPECT_EQ(std::u16string(b->GetOutName(2)), longName.substr(0, 31));  // y1
    EXPECT_EQ(std::u16string(b->GetOutName(0)), u"iE");
    // Saved again, the names stand as loaded.
    GMemStream again(nullptr, 8192);
    EXPECT_EQ(b->XSave(&again), nAll + 2 * (5 + 4 + 31));
}

// The program reaches the block's pins, its period and a time slice through the block.
TEST(OrvLang, PinsPeriodAndTimeSlice)
{
    OrvRig b(std::string(kEntries) +
             "init: ret; exit: ret; par: ret; main: inu 0; inp 1; add; outy 1; period; outy 2; "
             "pushd z; slice; pushk 7; cvt 0x8000; outy 0; ret; z: .double 0");
    b.R().SetPeriod(0.05);
    XAVSetDouble(b.R().In(u"u0"), 1.5);
    XAVSetQuality(b.R().In(u"u0"), 0x40);
    XAVSetDouble(b.R().In(u"p1"), 2.0);
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b->Main(), XR_FALSE) << "suspended by the time slice";
    EXPECT_EQ(b.IE(), XR_FALSE);
    EXPECT_EQ(XAVGetDouble(b.R().Out(u"y1")), 3.5);
    EXPECT_EQ(b.R().Out(u"y1")->avi, 0x8000 | XAVQ_GOOD);
    EXPECT_EQ(XAVGetDouble(b.R().Out(u"y2")), 0.05);
    EXPECT_EQ(XAVGetDouble(b.R().Out(u"y0")), 0.0);
    EXPECT_EQ(b->Main(), XR_OK) << "resumed after the slice";
    EXPECT_EQ(XAVGetDouble(b.R().Out(u"y0")), 7.0);
    b.R().SetPeriod(0.0);
    EXPECT_EQ(b->Main(), XR_NO_PERIOD);
    EXPECT_EQ(b.Pc(), -1);
}

// Outside a level's run (here the harness's task), the sleeps of a program's run take half its
// task's period at most: a sleep beyond that is not slept, the run ends with -102, also at a
// single sleep of 30 s that a return follows (iE shows it); the next run starts at the main
// entry as any run does (an init routine's -102 fails the block's Init and stops it). The runtime's stop of
// its tasks ends a sleeping run at once (-411) and stops the block, and an exit routine that
// sleeps then as well. The block sleeps through the runtime's sleep, here the test's hook,
// which moves the manual clock by the time slept.
TEST(OrvLang, SleepsHoldTheTaskHalfAPeriodAtMost)
{
    static double s_dNow = 1000.0;
    static bool s_bStopInSleep = false;
    auto* pfnOldTime = SetCurrentTimeHook([] { return s_dNow; });
    auto* pfnOldSleep = SetTaskSleepHook([](XDWORD ms) {
        s_dNow += ms;
        if (s_bStopInSleep)
            XSetTaskStop(true);
    });
    const std::string kSleeper = " l: pushd t; sleep; jr l; t: .double 0.002; long: .double 30; ";
    struct Case {
        const char* name;
        const char* routines;  // the sleeper is at l
        bool bStop;
        XSHORT init, main, exit;
        double msInit, msMain, msExit;  // the manual clock's moves
    };
    const Case cases[] = {
        {"periodic run", "init: ret; main: jmp l; exit: ret; par: ret;", false, XR_OK, XR_TIMEOUT, XR_OK, 0, 4, 0},
        {"a sleep of 30 s, then a return", "init: ret; main: pushd long; sleep; ret; exit: ret; par: ret;", false,
         XR_OK, XR_TIMEOUT, XR_OK, 0, 0, 0},
        {"init routine", "init: jmp l; main: ret; exit: ret; par: ret;", false, XR_TIMEOUT, XR_OK, XR_OK, 4, 0, 0},
        {"exit routine", "init: ret; main: ret; exit: jmp l; par: ret;", false, XR_OK, XR_OK, XR_TIMEOUT, 0, 0, 4},
        {"stopped in its sleep", "init: ret; main: jmp l; exit: jmp l; par: ret;", true, XR_OK, XR_EXEC_TERMINATING,
         XR_EXEC_TERMINATING, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvRig b(std::string(kEntries) + c.routines + kSleeper);
        b.R().SetPeriod(0.01);
        s_bStopInSleep = c.bStop;
        double t0 = s_dNow;
        EXPECT_EQ(b->Init(0), c.init);
        EXPECT_EQ(s_dNow - t0, c.msInit);
        const XLONG sp0 = b.Sp();
        t0 = s_dNow;
        // A run that a sleep beyond the share ends shows -102 in iE; to its task it is no
        // error, so that the task's other blocks run on.
        const XSHORT main = c.main == XR_TIMEOUT ? static_cast<XSHORT>(XR_OK) : c.main;
        EXPECT_EQ(b->Main(), main);
        EXPECT_EQ(s_dNow - t0, c.msMain);
        if (c.init != XR_OK || c.main == XR_EXEC_TERMINATING) {
            EXPECT_EQ(b.Pc(), -1) << "the block stops";
            EXPECT_EQ(b.IE(), c.init != XR_OK ? c.init : c.main);
            EXPECT_EQ(b->Main(), XR_OK) << "and runs nothing more";
        } else if (c.main == XR_TIMEOUT) {
            EXPECT_EQ(b.IE(), XR_TIMEOUT);
            EXPECT_EQ(b.Pc(), 0) << "the next run starts at the main entry";
            EXPECT_EQ(b.Sp(), sp0);
            t0 = s_dNow;
            EXPECT_EQ(b->Main(), XR_OK) << "as any run";
            EXPECT_EQ(b.IE(), XR_TIMEOUT);
            EXPECT_EQ(s_dNow - t0, c.msMain);
        }
        t0 = s_dNow;
        EXPECT_EQ(b->Exit(), c.exit);
        EXPECT_EQ(s_dNow - t0, c.msExit);
        XSetTaskStop(false);
    }
    SetTaskSleepHook(pfnOldSleep);
    SetCurrentTimeHook(pfnOldTime);
}

// Tasks of ORVLANG blocks in one level of 10 ticks of 1 ms, driven tick by tick on the manual
// clock as the timer thread drives them: a block's sleep lets the level's ticks go on (the
// task stays dispatched meanwhile). Each block sleeps the seconds of its input u0 per run.
class SleepLevel {
public:
    // Tasks of the given factors, each with blocks of the given sleeps (ms).
    SleepLevel(const std::vector<XDWORD>& factors, const std::vector<std::vector<int>>& sleeps)
    {
        s_llPerMs = XExecCounterFrequency() / 1000;
        XSetExecCounter([] { return s_llNow; });
        m_pfnOldTime = SetCurrentTimeHook([] { return static_cast<double>(s_llNow / s_llPerMs); });
        m_pfnOldSleep = SetTaskSleepHook([](XDWORD ms) {
            s_llSleptMs += ms;
            for (XDWORD i = 0; i < ms; ++i)
                Tick();
        });
        LoadBasicLib();
        m_Ex.SetTickNanoSecSize(1000000);
        const XSHORT nTasks = static_cast<XSHORT>(sleeps.size());
        m_Ex.SetTaskCount(nTasks);
        for (size_t k = 0; k < sleeps.size(); ++k) {
            XTask* t = new XTask();
            t->SetBlockName(u"T");
            t->SetTimingParams(factors[k], 0, 0);
            t->SetRTFlags(XRTF_ENABLED);
            t->SetExtraInCount(0);
            t->SetExtraOutCount(0);
            EXPECT_TRUE(t->AllocateBlockArray(static_cast<XSHORT>(sleeps[k].size())));
            for (size_t i = 0; i < sleeps[k].size(); ++i) {
                XBlock* b = libtest::NewBlock(u"ORVLANG");
                b->SetBlockName(i == 0 ? u"A" : i == 1 ? u"B" : u"C");
                t->AddBlock(b);
                b->SetOwnerSeq(t);
            }
            EXPECT_TRUE(t->AllocateSequenceMemory());
            EXPECT_TRUE(t->AllocateMemory(1));
            EXPECT_TRUE(t->AllocateArrayMemory());
            m_Ex.AddExecTask(t);
            tasks.push_back(t);
        }
        s_pLevel = new XLevel();
        m_Ex.SetLevelCount(1);
        m_Ex.AddExecLevel(s_pLevel);
        s_pLevel->SetLevelParams(4, 10);
        s_pLevel->SetTaskCount(nTasks);
        for (XSHORT i = 0; i < nTasks; ++i)
            EXPECT_EQ(s_pLevel->AddTask(i), i);
        s_pLevel->ResetCycle();
        const std::vector<XDWORD> w = Assemble(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: inu 0; sleep; ret");
        for (size_t k = 0; k < tasks.size(); ++k) {
            for (size_t i = 0; i < sleeps[k].size(); ++i) {
                XBlock* b = Block(k, i);
                _XABV* a = nullptr;
                for (XSHORT j = 0; j < b->GetArrCount(); ++j)
                    if (std::u16string(b->GetArrName(j)) == u"program")
                        a = b->GetArrAddr(j);
                EXPECT_LE(w.size() * 4, static_cast<size_t>(a->lByteSize));
                std::memcpy(a->pData, w.data(), w.size() * 4);
                SetSleep(k, i, sleeps[k][i]);
            }
            EXPECT_EQ(tasks[k]->Init(0), XR_OK);
            EXPECT_EQ(tasks[k]->GetPeriod(), 0.01 * factors[k]);
        }
        s_llTicks = s_llSleptMs = 0;
        runs.assign(tasks.size(), 0);
    }
    ~SleepLevel()
    {
        for (XTask* t : tasks)
            t->Exit();
        s_pLevel = nullptr;
        SetTaskSleepHook(m_pfnOldSleep);
        SetCurrentTimeHook(m_pfnOldTime);
        XSetExecCounter(nullptr);
    }
    XBlock* Block(size_t k, size_t i) const { return tasks[k]->GetBlkAddr(static_cast<XSHORT>(i)); }
    void SetSleep(size_t k, size_t i, int ms) const
    {
        XAVSetDouble(&Block(k, i)->GetInAddr(1)->xav, ms / 1000.0);
    }
    XERROR IE(size_t k, size_t i) const { return XAVGetError(Block(k, i)->GetOutAddr(0)); }
    XLONG Pc(size_t k, size_t i) const { return XAVGetLong(Block(k, i)->GetStatAddr(0)); }
    // One timer period: the clock moves by 1 ms and the level takes its tick.
    static void Tick()
    {
        s_llNow += s_llPerMs;
        ++s_llTicks;
        s_pLevel->LevelTimerProc();
    }
    // One tick, then the level's thread runs what it dispatched (after nLate further ticks:
    // it woke late); pfnRun, when given, sees each run's end.
    void Step(int nLate = 0, const std::function<void(size_t)>& pfnRun = {})
    {
        Tick();
        for (size_t k = 0; k < tasks.size(); ++k) {
            if (tasks[k]->GetRTFlags() & XRTF_RUNNING) {
                for (int i = 0; i < nLate; ++i)
                    Tick();
                ++runs[k];
                s_pLevel->RunDispatched();
                if (pfnRun)
                    pfnRun(k);
            }
        }
    }
    std::vector<XTask*> tasks;
    std::vector<int> runs;
    static inline XLARGE s_llNow = 0, s_llPerMs = 1, s_llTicks = 0, s_llSleptMs = 0;
    static inline XLevel* s_pLevel = nullptr;

private:
    XExecutive m_Ex;
    double (*m_pfnOldTime)() = nullptr;
    void (*m_pfnOldSleep)(XDWORD) = nullptr;
};

// The sleeps of a level's cycle, of all blocks of all its tasks together, take the first half
// of the cycle at most, whatever a task's factor, so an allowed sleep never costs a run: every
// task runs all its 200 times. A sleep beyond that share is not slept: that run ends with -102
// (iE), and the block goes on with its next run.
TEST(OrvLang, SleepsOfALevelsCycleTakeHalfOfItAtMost)
{
    struct Case {
        const char* name;
        XDWORD dwFactor;                       // of every task
        std::vector<std::vector<int>> sleeps;  // ms each block of each task sleeps per run
        std::vector<std::vector<int>> iE;      // each block's iE at the end
        XLARGE llSleptMs;                      // by all blocks together
    };
    const Case cases[] = {
        {"factor 5, 20 ms: beyond the cycle's first half", 5, {{20}}, {{XR_TIMEOUT}}, 0},
        {"factor 5, 5 ms: the whole first half", 5, {{5}}, {{0}}, 200 * 5},
        {"factor 5, 6 ms", 5, {{6}}, {{XR_TIMEOUT}}, 0},
        {"two blocks of 9 ms, factor 2", 2, {{9, 9}}, {{XR_TIMEOUT, XR_TIMEOUT}}, 0},
        {"two blocks of 2 and 3 ms", 1, {{2, 3}}, {{0, 0}}, 200 * 5},
        {"two blocks of 3 ms: the second one beyond", 1, {{3, 3}}, {{0, XR_TIMEOUT}}, 200 * 3},
        {"three blocks of 4 ms", 1, {{4, 4, 4}}, {{0, XR_TIMEOUT, XR_TIMEOUT}}, 200 * 4},
        {"two tasks of the level: the second one's block beyond", 1, {{3}, {3}}, {{0}, {XR_TIMEOUT}}, 200 * 3},
        {"two tasks of 1 and 3 ms, factor 2", 2, {{1}, {3}}, {{0}, {0}}, 200 * 4},
        // the level dispatches the second task a tick after the first one's run: its sleep
        // still fits, since what is slept counts, not when
        {"two tasks of 2 and 3 ms, factor 2", 2, {{2}, {3}}, {{0}, {0}}, 200 * 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepLevel lv(std::vector<XDWORD>(c.sleeps.size(), c.dwFactor), c.sleeps);
        while (SleepLevel::s_llTicks < 200 * 10 * static_cast<XLARGE>(c.dwFactor))
            lv.Step();
        for (size_t k = 0; k < lv.tasks.size(); ++k) {
            EXPECT_EQ(lv.runs[k], 200) << "task " << k;
            for (size_t i = 0; i < c.iE[k].size(); ++i) {
                EXPECT_EQ(lv.IE(k, i), c.iE[k][i]) << "task " << k << " block " << i << " (iE)";
                EXPECT_EQ(lv.Pc(k, i), 0) << "the block goes on";
            }
        }
        EXPECT_EQ(SleepLevel::s_llSleptMs, c.llSleptMs);
    }
}

// A sleep within the share is never refused for when its run starts: not when the level's
// thread wakes 30 ms late, not in a task that runs every 5th cycle behind two other tasks (the
// level dispatches it some ticks into the cycle), also when that task sleeps 4 ms, or 2 ms
// after another task's 2 ms. A run whose sleep would cross the share ends with -102
// and only that run: the next one starts at the main entry and sleeps as any other.
TEST(OrvLang, SleepsWithinTheShareAreNeverRefusedForALateRun)
{
    struct Case {
        const char* name;
        std::vector<XDWORD> factors;
        std::vector<std::vector<int>> sleeps;
        int nLateEvery;  // every n-th step's dispatch runs 30 ticks late (0: never)
    };
    const Case cases[] = {
        {"2 ms a run, late cycles", {1}, {{2}}, 7},
        {"4 ms a run, late cycles", {1}, {{4}}, 3},
        {"every 5th cycle, 4 ms alone behind two tasks", {1, 1, 5}, {{0}, {0}, {4}}, 0},
        {"every 5th cycle, 3 ms alone behind two tasks, late cycles", {1, 1, 5}, {{0}, {0}, {3}}, 5},
        {"every 5th cycle, 2 ms after another task's 2 ms", {1, 1, 5}, {{2}, {0}, {2}}, 0},
        {"every 5th cycle, 2 + 3 ms, late cycles", {1, 5}, {{2}, {3}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleepLevel lv(c.factors, c.sleeps);
        int nStep = 0;
        bool bRefused = false;
        while (lv.runs.back() < 100 && SleepLevel::s_llTicks < 100000) {
            ++nStep;
            lv.Step(c.nLateEvery > 0 && nStep % c.nLateEvery == 0 ? 30 : 0, [&](size_t k) {
                for (size_t i = 0; i < c.sleeps[k].size(); ++i)
                    bRefused = bRefused || lv.IE(k, i) != 0;
            });
        }
        EXPECT_EQ(lv.runs.back(), 100);
        EXPECT_FALSE(bRefused) << "a sleep within the share refused";
        XLARGE llSlept = 0;
        for (size_t k = 0; k < c.sleeps.size(); ++k)
            llSlept += static_cast<XLARGE>(lv.runs[k]) * c.sleeps[k][0];
        EXPECT_EQ(SleepLevel::s_llSleptMs, llSlept) << "every run slept its time";
    }
    // A block that sleeps 6 ms on every third run: those runs end with -102, the others sleep
    // their 2 ms, and the block never stops.
    SleepLevel lv({1}, {{2}});
    std::vector<XERROR> seen;
    for (int n = 0; n < 9; ++n) {
        lv.SetSleep(0, 0, n % 3 == 2 ? 6 : 2);
        const int r0 = lv.runs[0];
        while (lv.runs[0] == r0)
            lv.Step();
        seen.push_back(lv.IE(0, 0));
        EXPECT_EQ(lv.Pc(0, 0), 0) << "run " << n;
    }
    const std::vector<XERROR> expect = {0, 0, XR_TIMEOUT, 0, 0, XR_TIMEOUT, 0, 0, XR_TIMEOUT};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(SleepLevel::s_llSleptMs, 6 * 2);
}

// ---- Handle slots and the data file ---------------------------------------------------------

class OrvFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = arctest::MakeTempDir();
        xstrcpy(g_sDataPath, XCORE_PATH_SIZE, arctest::U16(dir).c_str());
    }
    void TearDown() override { g_sDataPath[0] = 0; }
    std::string File(const std::string& name)
    {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    static size_t OpenDescriptors()
    {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
            ++n;
        return n;
    }
    std::string dir;
};

// A file slot: opened by name, written, its position read and set, read back, closed.
TEST_F(OrvFiles, FileSlotWriteSeekReadClose)
{
    OrvRig b(std::string(kEntries) +
             "init: ret; exit: ret; par: ret; main: "
             "open 0; st 10; "                                          // S10 = slot
             "pushk 65; st 20; pushk 66; st 21; pushk 67; st 22; "      // bytes "ABC"
             "pushk 3; pushk 20; ld 10; write; st 11; "                 // S11 = bytes written
             "pushk 0; pushk 12; ld 10; getpar; st 14; "                // S12 = 1, S13 = position
             "pushk 0; st 16; pushk 1; st 17; pushk 0; pushk 16; ld 10; setpar; st 15; "  // seek 1
             "pushk 5; pushk 24; ld 10; read; st 18; "                  // S18 = bytes read
             "ld 10; close; ret");
    b.R().WriteText(u"fname", u"out.bin");
    ASSERT_EQ(b->Init(0), XR_OK);
    ASSERT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b.S(10).L(), 1) << "the first slot handed out";
    EXPECT_EQ(b.S(11).L(), 3);
    EXPECT_EQ(b.S(12).L(), 1);
    EXPECT_EQ(b.S(13).L(), 3);
    EXPECT_EQ(b.S(14).L(), 0);
    EXPECT_EQ(b.S(15).L(), 0);
    EXPECT_EQ(b.S(18).L(), 2);
    EXPECT_EQ(b.S(24).L(), 'B');
    EXPECT_EQ(b.S(25).L(), 'C');
    EXPECT_EQ(File("out.bin"), "ABC");
    EXPECT_EQ(b.Slot(u"ptype", 1), -1) << "closed";
}

// Names: plain relative names under the data directory from each name source; others refused.
TEST_F(OrvFiles, FileNamesAndRefusals)
{
    struct Name {
        int mode;
        const char16_t* fname;
        const char16_t* srcname;
        const char* file;  // created, or null: refused (-106)
    };
    const Name cases[] = {
        {0, u"a.dat", u"x.stl", "a.dat"},
        {0, u"../a.dat", u"x.stl", nullptr},
        {0, u"/tmp/a.dat", u"x.stl", nullptr},
        {0, u"C:a.dat", u"x.stl", nullptr},
        {0, u"", u"x.stl", "Task.ORVLANG.dat"},
        {1, u"a.dat", u"x.stl", "Task.ORVLANG.dat"},
        {2, u"a.dat", u"prog.stl", "prog.dat"},
        {2, u"a.dat", u"prog", "prog.dat"},
        {2, u"a.dat", u"..\\prog.stl", nullptr},
        {3, u"a.dat", u"x.stl", "orvlang.dat"},
        {5, u"a.dat", u"x.stl", "Task.ORVLANG.dat"},  // the text bit does not matter to 176
    };
    for (const Name& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + libtest::N(c.fname) + " " + libtest::N(c.srcname));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        OrvRig b(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: open " +
                 std::to_string(c.mode) + "; st 10; ret");
        b.R().WriteText(u"fname", c.fname);
        b.R().WriteText(u"srcname", c.srcname);
        ASSERT_EQ(b->Init(0), XR_OK);
        ASSERT_EQ(b->Main(), XR_OK);
        EXPECT_EQ(b.S(10).L(), c.file ? 1 : XR_INVALID_PARAM);
        if (c.file) {
            EXPECT_TRUE(std::filesystem::exists(dir + "/" + c.file));
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), c.file ? 1 : 0);
        EXPECT_EQ(b->Exit(), XR_OK);
    }
}

// In a data directory that is the configuration's directory, a program opens none of the
// runtime's own files, whatever the name source, and links planted there lead nowhere: a
// linked file is not opened, a linked directory not entered, so the byte the program writes
// lands in none of them and nothing appears outside.
TEST_F(OrvFiles, OwnFilesAndLinksAreNeverOpened)
{
    datatraps::TrapDir traps("secret");
    traps.PlantFileLink("link.dat");
    traps.PlantFileLink("prog.dat");
    traps.PlantHardLink("hard.dat");
    traps.PlantHardLink("hprog.dat");
    struct Name {
        int mode;
        const char16_t* fname;
        const char16_t* srcname;
    };
    const Name cases[] = {
        {0, u"auth.orw", u"x.stl"},     {0, u"exec.orv", u"x.stl"},    {0, u"plant.orv", u"x.stl"},
        {0, u"logfile.txt", u"x.stl"},  {0, u"BasicLib_T.so", u"x.stl"}, {0, u"link.dat", u"x.stl"},
        {0, u"ldir/secret", u"x.stl"},  {0, u"ldir/new.dat", u"x.stl"}, {2, u"a.dat", u"prog.stl"},
        {2, u"a.dat", u"ldir/x"},       {0, u"hard.dat", u"x.stl"},    {2, u"a.dat", u"hprog.stl"},
    };
    for (const Name& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + libtest::N(c.fname) + " " + libtest::N(c.srcname));
        OrvRig b(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: open " + std::to_string(c.mode) +
                 "; st 10; pushk 65; st 20; pushk 1; pushk 20; ld 10; write; st 11; ret");
        b.R().WriteText(u"fname", c.fname);
        b.R().WriteText(u"srcname", c.srcname);
        ASSERT_EQ(b->Init(0), XR_OK);
        EXPECT_EQ(b->Main(), XR_INVALID_PARAM);  // the write to the refused handle ends the run
        EXPECT_EQ(b.S(10).L(), XR_INVALID_PARAM);
        EXPECT_EQ(b->Exit(), XR_OK);
        traps.ExpectUntouched();
    }
}

// The names of fname go by the runtime's one rule for names from clients, the rule of the
// HMI transfers: a refused name opens nothing, also where a file of that name lies.
TEST_F(OrvFiles, OneNameRuleForFileNames)
{
    for (const clientnames::Name& c : clientnames::kNames) {
        const std::string name = clientnames::Narrow(c.name);
        SCOPED_TRACE(name);
        datatraps::TrapDir traps("secret");
        if (c.plant)
            datatraps::TrapDir::Write(traps.Data(name), "planted");
        OrvRig b(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: open 0; st 10; ret");
        b.R().WriteText(u"fname", c.name);
        ASSERT_EQ(b->Init(0), XR_OK);
        ASSERT_EQ(b->Main(), XR_OK);
        EXPECT_EQ(b.S(10).L(), c.accepted ? 1 : XR_INVALID_PARAM);
        EXPECT_EQ(b->Exit(), XR_OK);
        if (c.plant) {
            EXPECT_EQ(datatraps::TrapDir::Read(traps.Data(name)), "planted");
        }
        traps.ExpectUntouched();
    }
}

TEST_F(OrvFiles, SlotTable)
{
    // Kinds outside the table, reserved file kinds, and a full table.
    OrvRig b(std::string(kEntries) +
             "init: ret; exit: ret; par: ret; main: pushk 0; open 70; st 10; open 9; st 11; "
             "pushk 40; close; ret");
    b.R().WriteText(u"fname", u"f.dat");
    ASSERT_EQ(b->Init(0), XR_OK);
    EXPECT_EQ(b->Main(), XR_INVALID_PARAM) << "closing slot 40 ends the run";
    EXPECT_EQ(b.S(10).L(), XR_INVALID_PARAM);
    EXPECT_EQ(b.S(11).L(), XR_INVALID_PARAM);

    OrvRig full(std::string(kEntries) +
                "init: ret; exit: ret; par: ret; main: pushk 0; st 10; l: open 3; st 11; inc 10; jr l");
    ASSERT_EQ(full->Init(0), XR_OK);
    const size_t nBefore = OpenDescriptors();
    EXPECT_EQ(full->Main(), XR_NUM_OVERFLOW) << "no free slot";
    EXPECT_EQ(full.S(10).L(), 31);
    for (XLONG i = 1; i < 32; ++i)
        EXPECT_EQ(full.Slot(u"ptype", i), 3);
    EXPECT_EQ(OpenDescriptors(), nBefore + 31);
    // A cold Init closes what the program left open; Exit does too.
    ASSERT_EQ(full->Init(0), XR_OK);
    EXPECT_EQ(OpenDescriptors(), nBefore);
    EXPECT_EQ(full.Slot(u"ptype", 1), -1);
    EXPECT_EQ(full->Main(), XR_NUM_OVERFLOW);
    EXPECT_EQ(full->Exit(), XR_OK);
    EXPECT_EQ(OpenDescriptors(), nBefore);
}

// The binary data file: element i is the double at byte 8 i.
TEST_F(OrvFiles, BinaryDataFile)
{
    OrvRig b(std::string(kEntries) +
             "init: ret; exit: ret; par: ret; main: "
             "pushd v; pushk 3; dfwrite 0; "          // element 3 := 2.5
             "pushk 3; dfread 0; st 10; pushk 9; dfread 0; st 11; pushk 0; dfread 0; st 12; "
             "pushk -1; dfread 0; st 13; pushd v; pushk -2; dfwrite 0; ret; v: .double 2.5");
    b.R().WriteText(u"fname", u"data.bin");
    ASSERT_EQ(b->Init(0), XR_OK);
    ASSERT_EQ(b->Main(), XR_OK);
    const std::string f = File("data.bin");
    ASSERT_EQ(f.size(), 32u) << "a negative index writes nothing";
    double d;
    std::memcpy(&d, f.data() + 24, 8);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(b.S(10).D(), 2.5);
    EXPECT_EQ(b.S(11).D(), 0.0) << "beyond the end";
    EXPECT_EQ(b.S(12).D(), 0.0);
    EXPECT_EQ(b.S(13).D(), 0.0) << "a negative index";
    EXPECT_TRUE(b.S(13).IsD());
    EXPECT_EQ(b.Slot(u"ptype", 0), 0);
    EXPECT_EQ(b.Slot(u"ph", 0), 1);
    // A mode the data file cannot be opened in ends the run; the debug machine refuses a
    // negative binary index.
    OrvRig bad(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: pushk 1; dfread 0; ret");
    bad.R().WriteText(u"fname", u"../x.bin");
    ASSERT_EQ(bad->Init(0), XR_OK);
    EXPECT_EQ(bad->Main(), XR_FILE_OPEN);
    OrvRig neg(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: pushk -1; dfread 0; ret", 2);
    neg.R().WriteText(u"fname", u"n.bin");
    ASSERT_EQ(neg->Init(0), XR_OK);
    EXPECT_EQ(neg->Main(), XR_INVALID_PARAM);
}

// The text data file through the block: mode 4 names the file by fname, lines by index.
TEST_F(OrvFiles, TextDataFile)
{
    {
        std::ofstream(dir + "/t.txt", std::ios::binary) << "1.5\n# note\n";
    }
    OrvRig b(std::string(kEntries) +
             "init: ret; exit: ret; par: ret; main: pushk 0; dfread 4; st 10; "
             "pushd v; pushk 3; dfwrite 4; pushk 3; dfread 4; st 11; ret; v: .double 4.5");
    b.R().WriteText(u"fname", u"t.txt");
    ASSERT_EQ(b->Init(0), XR_OK);
    ASSERT_EQ(b->Main(), XR_OK);
    EXPECT_EQ(b.S(10).D(), 1.5);
    EXPECT_EQ(b.S(11).D(), 4.5);
    std::string rec = "4.5 ";
    rec.resize(28, ' ');
    std::string fill = "0";
    fill.resize(28, ' ');
    EXPECT_EQ(File("t.txt"), "1.5\n# note\n" + fill + " \n" + rec + " \n");
    EXPECT_EQ(b.Slot(u"ptype", 0), 4);
    // A line the file's maximum leaves no room for is not written (line 8739 of this file of
    // 71 bytes and 4 lines would end at byte 262 151, beyond 256 KiB): the refused write ends
    // the run with -310, pc on it, and the block stops; the file is as it was.
    OrvRig far(std::string(kEntries) +
               "init: ret; exit: ret; par: ret; main: pushd v; pushp i; dfwrite 4; ret; v: .double 4.5; i: .word 8739");
    far.R().WriteText(u"fname", u"t.txt");
    ASSERT_EQ(far->Init(0), XR_OK);
    EXPECT_EQ(far->Main(), XR_FILE_WRITE);
    EXPECT_EQ(far.IE(), XR_FILE_WRITE);
    EXPECT_EQ(far.Pc(), -1);
    EXPECT_EQ(File("t.txt").size(), 71u);
}

// A text data file beyond its maximum (262 152 bytes): the line that crosses 256 KiB
// ("123456.5") and the one behind it ("42") are not read as 1234 and 0 but end the run with
// -309, and a write, even to line 0, ends it with -310; iE shows the error, the block stops
// and the file stays as it was. A line within the maximum reads as before.
TEST_F(OrvFiles, TextDataFileBeyondItsMaximum)
{
    auto record = [](std::string text) {
        text.resize(29, ' ');
        return text + "\n";
    };
    std::string big;
    for (int i = 0; i < 8737; ++i)
        big += record("0");
    big += record("-7.25") + "123456.5\n42\n";
    ASSERT_EQ(big.size(), 262152u);
    struct Case {
        const char* name;
        const char* access;  // after line 8737 was read into cell 10
        XLONG index;
        XSHORT result;
    };
    const Case cases[] = {
        {"the line across the maximum", "pushp i; dfread 4; st 11;", 8738, XR_FILE_READ},
        {"the line behind it", "pushp i; dfread 4; st 11;", 8739, XR_FILE_READ},
        {"a write to line 0", "pushd v; pushp i; dfwrite 4;", 0, XR_FILE_WRITE},
        {"a write to the last line within", "pushd v; pushp i; dfwrite 4;", 8737, XR_FILE_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir + "/big.txt", std::ios::binary | std::ios::trunc) << big;
        OrvRig b(std::string(kEntries) + "init: ret; exit: ret; par: ret; main: pushp j; dfread 4; st 10; " +
                 c.access + " ret; v: .double 4.5; j: .word 8737; i: .word " + std::to_string(c.index));
        b.R().WriteText(u"fname", u"big.txt");
        ASSERT_EQ(b->Init(0), XR_OK);
        EXPECT_EQ(b->Main(), c.result);
        EXPECT_EQ(b.S(10).D(), -7.25);
        EXPECT_EQ(b.IE(), c.result);
        EXPECT_EQ(b.Pc(), -1) << "the block stops";
        EXPECT_TRUE(File("big.txt") == big);
    }
}

// ---- Sockets on loopback -------------------------------------------------------------------

// The program runs the routine at the address u0 names; the test plays the peer.
const char* const kSocketProgram =
    "call main; call init; call exit; call par; .org 8; init: ret; exit: ret; par: ret; "
    "main: inu 0; cvt 0x4000; jmpt; "
    ".org 100; pushk 0; pushk 0; pushk 0; pushp 500; open 65; st 10; ret; "              // listen
    ".org 150; ld 10; accept; st 11; ret; "                                                // accept
    ".org 200; pushk 8; pushk 20; ld 11; read; st 12; ret; "                              // receive
    ".org 250; pushk 120; st 20; pushk 121; st 21; pushk 122; st 22; "
    "pushk 3; pushk 20; ld 11; write; st 13; ret; "                                       // send
    ".org 300; ld 11; close; ret; "                                                        // close
    ".org 350; pushp 502; pushp 500; pushk 0; pushk 0; open 66; st 14; ret; "            // connect
    ".org 400; pushk 2; pushk 20; ld 14; write; st 13; ret; "
    ".org 450; pushk 0; pushk 0; pushk 0; pushp 500; open 64; st 11; ret; "              // UDP
    ".org 500; .word 0x7F000001; .word 0; .word 0";

class OrvSockets : public ::testing::Test {
protected:
    OrvSockets() : b(kSocketProgram) {}
    void SetUp() override { ASSERT_EQ(b->Init(0), XR_OK); }
    // Runs the routine at address a.
    XSHORT Run(int a)
    {
        XAVSetDouble(b.R().In(u"u0"), a);
        return b->Main();
    }
    int Fd(XLONG slot) { return static_cast<int>(b.Slot(u"ph", slot)); }
    void SetWord(int i, XDWORD w) { std::memcpy(b.R().Arr(u"program")->pData + i * 4, &w, 4); }
    OrvRig b;
};

TEST_F(OrvSockets, ListenAcceptTransferAndPeerClose)
{
    ASSERT_EQ(Run(100), XR_OK);
    ASSERT_EQ(b.S(10).L(), 1);
    EXPECT_EQ(b.Slot(u"ptype", 1), 65);
    const int port = OSSockLocalPort(Fd(1));
    ASSERT_GT(port, 0);
    ASSERT_EQ(Run(150), XR_OK);
    EXPECT_EQ(b.S(11).L(), XR_FILE_READ) << "no client waiting";

    const int peer = OSSockTcp();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(OSSockConnect(peer, OSSOCK_LOOPBACK, static_cast<XWORD>(port)), 0);
    ASSERT_EQ(OSSockWaitReadable(Fd(1), 10000), 1);
    ASSERT_EQ(Run(150), XR_OK);
    ASSERT_EQ(b.S(11).L(), 2);
    EXPECT_EQ(b.Slot(u"ptype", 2), 66);

    ASSERT_EQ(Run(200), XR_OK);
    EXPECT_EQ(b.S(12).L(), XR_FILE_READ) << "nothing received yet";
    ASSERT_EQ(OSSockSendWait(peer, "hello", 5), 5);
    ASSERT_EQ(OSSockWaitReadable(Fd(2), 10000), 1);
    ASSERT_EQ(Run(200), XR_OK);
    ASSERT_EQ(b.S(12).L(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.S(20 + i).L(), "hello"[i]);

    ASSERT_EQ(Run(250), XR_OK);
    EXPECT_EQ(b.S(13).L(), 3);
    char got[4] = {};
    EXPECT_EQ(OSSockRecvWait(peer, got, 3), 3);
    EXPECT_STREQ(got, "xyz");

    OSSockClose(peer);
    ASSERT_EQ(OSSockWaitReadable(Fd(2), 10000), 1);
    ASSERT_EQ(Run(200), XR_OK);
    EXPECT_EQ(b.S(12).L(), 0) << "the peer closed the connection";
    ASSERT_EQ(Run(300), XR_OK);
    EXPECT_EQ(b.Slot(u"ptype", 2), -1);
    EXPECT_EQ(b->Exit(), XR_OK);
    EXPECT_EQ(b.Slot(u"ptype", 1), -1);
}

TEST_F(OrvSockets, ConnectAndUdp)
{
    const int listener = OSSockTcp();
    ASSERT_GE(listener, 0);
    ASSERT_EQ(OSSockBind(listener, OSSOCK_LOOPBACK, 0), 0);
    ASSERT_EQ(OSSockListen(listener, 1), 0);
    SetWord(502, static_cast<XDWORD>(OSSockLocalPort(listener)));
    ASSERT_EQ(Run(350), XR_OK);
    ASSERT_EQ(b.S(14).L(), 1) << "a slot at once, the connection under way";
    ASSERT_EQ(OSSockWaitReadable(listener, 10000), 1);
    const int conn = OSSockAccept(listener, nullptr);
    ASSERT_GE(conn, 0);
    ASSERT_EQ(OSSockWaitWritable(Fd(1), 10000), 1);
    ASSERT_EQ(Run(400), XR_OK);
    EXPECT_EQ(b.S(13).L(), 2);
    OSSockClose(conn);
    OSSockClose(listener);

    ASSERT_EQ(Run(450), XR_OK);
    ASSERT_EQ(b.S(11).L(), 2);
    EXPECT_EQ(b.Slot(u"ptype", 2), 64);
    const int udp = OSSockUdp();
    ASSERT_GE(udp, 0);
    ASSERT_EQ(OSSockConnect(udp, OSSOCK_LOOPBACK, static_cast<XWORD>(OSSockLocalPort(Fd(2)))), 0);
    ASSERT_EQ(OSSockSend(udp, "dgram", 5), 5);
    ASSERT_EQ(OSSockWaitReadable(Fd(2), 10000), 1);
    ASSERT_EQ(Run(200), XR_OK);
    EXPECT_EQ(b.S(12).L(), 5);
    EXPECT_EQ(b.S(24).L(), 'm');
    OSSockClose(udp);
    EXPECT_EQ(b->Exit(), XR_OK);
    for (XLONG i = 0; i < 32; ++i)
        EXPECT_EQ(b.Slot(u"ptype", i), -1);
}

// ---- Serial ports on a pty pair ----------------------------------------------------------

const char* const kSerialProgram =
    "call main; call init; call exit; call par; .org 8; init: ret; exit: ret; par: ret; "
    "main: inu 0; cvt 0x4000; jmpt; "
    ".org 100; pushk 0; pushk 9600; open 63; st 10; ret; "                                 // open
    ".org 150; pushk 0; pushk 40; ld 10; getpar; st 11; ret; "                             // 22 cells
    ".org 200; pushk 0; pushk 40; ld 10; setpar; st 11; ret; "
    ".org 250; pushk 65; st 20; pushk 66; st 21; pushk 2; pushk 20; ld 10; write; st 12; ret; "
    ".org 300; pushk 3; pushk 24; ld 10; read; st 13; ret; "
    ".org 350; ld 10; close; ret";

class OrvSerial : public ::testing::Test {
protected:
    OrvSerial() : b(kSerialProgram)
    {
        b.R().ResizeArray(b.ArrIndex(u"stack"), 96 * kOrvCellSize);
    }
    void SetUp() override
    {
        char name[64] = {};
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
        b.R().WriteText(u"fname", arctest::U16(path).c_str());
        ASSERT_EQ(b->Init(0), XR_OK);
    }
    void TearDown() override
    {
        close(master);
        close(slave);
    }
    XSHORT Run(int a)
    {
        XAVSetDouble(b.R().In(u"u0"), a);
        return b->Main();
    }
    OrvRig b;
    int master = -1, slave = -1;
    std::string path;
};

TEST_F(OrvSerial, OpensConfiguresAndMovesBytes)
{
    ASSERT_EQ(Run(100), XR_OK);
    ASSERT_EQ(b.S(10).L(), 1);
    EXPECT_EQ(b.Slot(u"ptype", 1), 63);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK), 0u) << "no flow control, no parity checking";

    ASSERT_EQ(Run(150), XR_OK);
    EXPECT_EQ(b.S(11).L(), 0);
    const XLONG expect[22] = {9600, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0};
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(b.S(40 + i).L(), expect[i]) << i;

    ASSERT_EQ(Run(250), XR_OK);
    EXPECT_EQ(b.S(12).L(), 2);
    pollfd p{master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char got[3] = {};
    EXPECT_EQ(read(master, got, 2), 2);
    EXPECT_STREQ(got, "AB");
    ASSERT_EQ(Run(300), XR_OK);
    EXPECT_EQ(b.S(13).L(), 0) << "a read returns at once with nothing";

    // Even parity, two stop bits, and a read that waits up to 5 s for its bytes.
    b.S(41).SetL(1);
    b.S(42).SetL(2);
    b.S(43).SetL(2);
    b.S(57).SetL(0);
    b.S(58).SetL(5000);
    b.S(50).SetL(3);  // a flag the port has no setting for is kept as set
    ASSERT_EQ(Run(200), XR_OK);
    EXPECT_EQ(b.S(11).L(), 0);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    // (a pty keeps no parity bits in its flags; the parity check shows the setting)
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    ASSERT_EQ(Run(150), XR_OK);
    EXPECT_EQ(b.S(50).L(), 1) << "one bit wide";
    EXPECT_EQ(b.S(58).L(), 5000);
    ASSERT_EQ(write(master, "xyz", 3), 3);
    ASSERT_EQ(Run(300), XR_OK);
    EXPECT_EQ(b.S(13).L(), 3);
    EXPECT_EQ(b.S(24).L(), 'x');
    EXPECT_EQ(b.S(26).L(), 'z');
    ASSERT_EQ(Run(350), XR_OK);
    EXPECT_EQ(b.Slot(u"ptype", 1), -1);
}

// The platform's stand-in for the modem lines: the lines raised (-1 before any call) and the
// flags the device took, which a pseudo terminal does not keep all of (its byte size).
struct LineFake : OSSerialFake {
    int lines = -1;
    XDWORD cflag = 0, iflag = 0;
    int SetModemLines(int, int nRaise, int nLower) override
    {
        lines = ((lines < 0 ? 0 : lines) | nRaise) & ~nLower;
        return 0;
    }
    void LineSet(int, XDWORD c, XDWORD i) override
    {
        cflag = c;
        iflag = i;
    }
};

// Byte size, stop bits, flow control and the DTR and RTS controls act on the port: the flags
// as the pseudo terminal's other side reads them, the byte size and the modem lines through
// the platform's stand-in. The port opens with 8 bits, no flow control and both lines low.
TEST_F(OrvSerial, ParametersActOnThePort)
{
    LineFake fake;
    OSSerialFake* pOld = OSSetSerialFake(&fake);
    ASSERT_EQ(Run(100), XR_OK);
    ASSERT_EQ(b.S(10).L(), 1);
    EXPECT_EQ(fake.lines, 0) << "DTR and RTS low after the open";
    EXPECT_EQ(fake.cflag & CSIZE, static_cast<XDWORD>(CS8));
    ASSERT_EQ(Run(150), XR_OK);
    struct Case {
        const char* name;
        XLONG byteSize, stopBits, dtr, rts, inX, outX, cts;
        tcflag_t size, cflags, iflags;  // CSIZE; CSTOPB and CRTSCTS; IXON and IXOFF
        int lines;
    };
    constexpr int D = OS_SERIAL_DTR, R = OS_SERIAL_RTS;
    const Case cases[] = {
        {"as opened", 8, 0, 0, 0, 0, 0, 0, CS8, 0, 0, 0},
        {"7 bits, DTR on", 7, 0, 1, 0, 0, 0, 0, CS7, 0, 0, D},
        {"6 bits, two stop bits, both lines on", 6, 2, 1, 1, 0, 0, 0, CS6, CSTOPB, 0, D | R},
        {"5 bits, RTS on", 5, 0, 0, 1, 0, 0, 0, CS5, 0, 0, R},
        {"one and a half stop bits stay one", 8, 1, 0, 0, 0, 0, 0, CS8, 0, 0, 0},
        {"CTS flow", 8, 0, 1, 1, 0, 0, 1, CS8, CRTSCTS, 0, D | R},
        {"RTS handshake", 8, 0, 0, 2, 0, 0, 0, CS8, CRTSCTS, 0, R},
        {"DTR handshake raises DTR", 8, 0, 2, 0, 0, 0, 0, CS8, 0, 0, D},
        {"RTS toggle lowers RTS", 8, 0, 1, 3, 0, 0, 0, CS8, 0, 0, D},
        {"XON/XOFF for output", 8, 0, 0, 0, 0, 1, 0, CS8, 0, IXON, 0},
        {"XON/XOFF for input", 8, 0, 0, 0, 1, 0, 0, CS8, 0, IXOFF, 0},
        {"all of them, then none", 7, 2, 1, 1, 1, 1, 1, CS7, CSTOPB | CRTSCTS, IXON | IXOFF, D | R},
        {"none", 8, 0, 0, 0, 0, 0, 0, CS8, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XLONG set[][2] = {{44, c.byteSize}, {43, c.stopBits}, {45, c.dtr}, {46, c.rts},
                                {52, c.inX},      {53, c.outX},     {54, c.cts}};
        for (const auto& [cell, v] : set)
            b.S(cell).SetL(v);
        ASSERT_EQ(Run(200), XR_OK);
        EXPECT_EQ(b.S(11).L(), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), c.cflags);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.iflags);
        EXPECT_EQ(fake.cflag & CSIZE, c.size);
        EXPECT_EQ(fake.lines, c.lines);
    }
    // A byte size the port has no form for is refused as the port refuses it: the run ends.
    for (XLONG size : {4, 9}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(b->Init(0), XR_OK);
        ASSERT_EQ(Run(100), XR_OK);
        ASSERT_EQ(Run(150), XR_OK);
        b.S(44).SetL(size);
        EXPECT_EQ(Run(200), XR_FILE_OPEN);
    }
    OSSetSerialFake(pOld);
}

// A name for kind 63 must be a terminal device: other files and devices are never opened.
TEST_F(OrvSerial, OnlyTerminalsAreOpened)
{
    for (const char16_t* name : {u"/etc/passwd", u"/dev/null", u"/dev/pts/../null", u"/dev/ttyNONE", u""}) {
        SCOPED_TRACE(libtest::N(name));
        b.R().WriteText(u"fname", name);
        ASSERT_EQ(Run(100), XR_OK);
        EXPECT_EQ(b.S(10).L(), XR_FILE_OPEN);
    }
    OSSerialPort port;
    EXPECT_EQ(port.Open(u"/dev/null"), ENOTTY) << "the platform's port refuses a device that is no terminal";
}

}  // namespace
