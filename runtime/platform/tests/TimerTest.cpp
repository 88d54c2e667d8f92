// The runtime clock. The advance rules (set, shift, tick-driver hand-over) are driven tick
// by tick through XTimerStep and IncTickDriver, the manual clock: nothing here sleeps or
// measures a duration. The thread tests start and stop the real timer thread and check
// only the order of events and that the thread ends.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "AwaitState.h"
#include "platform/OSSync.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"
#include "streams/XTime.h"

namespace {

constexpr XLARGE kMs = 1000000;
constexpr XLARGE kUs = 1000;
constexpr XLARGE kT0 = 458487714000000000LL;  // 2014-07-12 13:41:54

int s_drvA;  // tick drivers are compared by identity only
int s_drvB;

// Puts the module into a known state through its own interface: stopped, no driver, no
// client, no shift, nothing pending, current tick kT0.
class TimerClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        StopXTimer();
        SetXTimerClient(nullptr);
        UnregisterTickDriver(&s_drvA);
        UnregisterTickDriver(&s_drvB);
        Reset(10 * kMs);
    }
    void TearDown() override
    {
        SetXTimerClient(nullptr);
        UnregisterTickDriver(&s_drvA);
    }

    static void Reset(XLARGE llBase)
    {
        ASSERT_TRUE(SetNanoSecTickBase(llBase));
        SetTimeShift(0);
        XTimerStep();  // takes a value still pending from an earlier test
        SetCurrentTick(kT0 - llBase);
        XTimerStep();
        ASSERT_EQ(GetCurrentTick(), kT0);
    }

    // The growth of the current tick over n calls of step.
    template <class Step>
    static std::vector<XLARGE> Deltas(int n, Step step)
    {
        std::vector<XLARGE> v;
        for (int i = 0; i < n; ++i) {
            XLARGE before = GetCurrentTick();
            step();
            v.push_back(GetCurrentTick() - before);
        }
        return v;
    }
    static std::vector<XLARGE> Steps(int n) { return Deltas(n, [] { XTimerStep(); }); }
    static std::vector<XLARGE> DriverSteps(int n) { return Deltas(n, [] { IncTickDriver(&s_drvA); }); }

    // n copies of d followed by m copies of e.
    static std::vector<XLARGE> Seq(int n, XLARGE d, int m, XLARGE e)
    {
        std::vector<XLARGE> v(static_cast<size_t>(n), d);
        v.insert(v.end(), static_cast<size_t>(m), e);
        return v;
    }
};

// Counts its calls and the current tick it sees in each.
struct CountingClient : XTimerClient {
    std::atomic<int> nCalls{0};
    std::atomic<XLARGE> llSeen{0};
    void XTimerProc() override
    {
        llSeen.store(GetCurrentTick());
        nCalls.fetch_add(1);
    }
};

// ================================ manual clock ================================

TEST_F(TimerClock, EachPeriodAddsExactlyOneTickBaseAndAllReadsAgree)
{
    EXPECT_EQ(Steps(100), Seq(100, 10 * kMs, 0, 0));
    EXPECT_EQ(GetCurrentTick(), kT0 + 100 * 10 * kMs);
    EXPECT_EQ(GetConsistentTicks(), GetCurrentTick());
    _GTS ts = 0;
    MakeTimeStamp(&ts);
    EXPECT_EQ(ts, GetCurrentTick());
    EXPECT_EQ(GetNanoSecTickBase(), 10 * kMs);
}

TEST_F(TimerClock, TimeShiftTable)
{
    struct Row {
        XLARGE llBase, llShift;
        std::vector<XLARGE> expect;
    };
    const Row aRows[] = {
        {10 * kMs, 5 * kMs, Seq(5, 11 * kMs, 2, 10 * kMs)},
        {10 * kMs, -5 * kMs, Seq(5, 9 * kMs, 2, 10 * kMs)},
        {10 * kMs, 999 * kUs, Seq(0, 0, 3, 10 * kMs)},       // below a tenth: no shift
        {10 * kMs, -999 * kUs, Seq(0, 0, 3, 10 * kMs)},
        {10 * kMs, 0, Seq(0, 0, 3, 10 * kMs)},
        {10 * kMs, 2999 * kUs, Seq(2, 11 * kMs, 2, 10 * kMs)},  // truncated to whole tenths
        {10 * kMs, -2999 * kUs, Seq(2, 9 * kMs, 2, 10 * kMs)},
        {1 * kMs, 350 * kUs, Seq(3, 1100 * kUs, 2, 1 * kMs)},
        {15, 4, Seq(4, 16, 1, 15)},                             // tenth of 1 ns
        {5, 1000, Seq(0, 0, 3, 5)},                             // tenth of 0: shift refused
        {5, -1000, Seq(0, 0, 3, 5)},
        {10 * kMs, std::numeric_limits<XLARGE>::max(), Seq(3, 11 * kMs, 0, 0)},  // count saturates
        {10 * kMs, std::numeric_limits<XLARGE>::min(), Seq(3, 9 * kMs, 0, 0)},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(testing::Message() << "base " << r.llBase << " shift " << r.llShift);
        Reset(r.llBase);
        SetTimeShift(r.llShift);
        EXPECT_EQ(Steps(static_cast<int>(r.expect.size())), r.expect);
    }
}

TEST_F(TimerClock, NewShiftReplacesTheRestOfTheOldOne)
{
    SetTimeShift(5 * kMs);
    EXPECT_EQ(Steps(2), Seq(2, 11 * kMs, 0, 0));
    SetTimeShift(500 * kUs);  // smaller than a tenth: cancels the rest
    EXPECT_EQ(Steps(2), Seq(2, 10 * kMs, 0, 0));
    SetTimeShift(3 * kMs);
    EXPECT_EQ(Steps(1), Seq(1, 11 * kMs, 0, 0));
    SetTimeShift(-2 * kMs);  // the opposite direction replaces the two tenths left
    EXPECT_EQ(Steps(3), Seq(2, 9 * kMs, 1, 10 * kMs));
}

TEST_F(TimerClock, SetCurrentTickIsTakenAtTheNextAdvanceAndFirstValueWins)
{
    const XLARGE t = kT0 + 123456789;
    SetTimeShift(5 * kMs);
    EXPECT_EQ(Steps(1), Seq(1, 11 * kMs, 0, 0));
    SetCurrentTick(t);
    SetCurrentTick(t + 999 * kMs);  // dropped: the first value is still pending
    EXPECT_EQ(GetCurrentTick(), kT0 + 11 * kMs);  // nothing changes before the advance
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), t + 10 * kMs);
    EXPECT_EQ(Steps(3), Seq(3, 10 * kMs, 0, 0));  // the shift in progress was cancelled
    SetCurrentTick(kT0);  // once taken, a new value is accepted
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), kT0 + 10 * kMs);
}

TEST_F(TimerClock, SetCurrentTickNearTheLimitSaturates)
{
    SetCurrentTick(std::numeric_limits<XLARGE>::max() - kMs);
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), std::numeric_limits<XLARGE>::max());
}

TEST_F(TimerClock, SetNanoSecTickBaseRefusals)
{
    const XLARGE aBad[] = {0, -1, std::numeric_limits<XLARGE>::min()};
    for (XLARGE ns : aBad) {
        EXPECT_FALSE(SetNanoSecTickBase(ns)) << ns;
        EXPECT_EQ(GetNanoSecTickBase(), 10 * kMs);
    }
    StartXTimer();  // no thread exists: only the clock and the running flag
    EXPECT_EQ(g_wXTimerRunning.load(), 1);
    EXPECT_FALSE(SetNanoSecTickBase(20 * kMs));
    EXPECT_EQ(GetNanoSecTickBase(), 10 * kMs);
    StopXTimer();
    EXPECT_EQ(g_wXTimerRunning.load(), 0);
    EXPECT_TRUE(SetNanoSecTickBase(20 * kMs));
    EXPECT_EQ(GetNanoSecTickBase(), 20 * kMs);
}

TEST_F(TimerClock, TickBaseBelowOneMillisecondStillAdvances)
{
    Reset(250 * kUs);
    EXPECT_EQ(Steps(4), Seq(4, 250 * kUs, 0, 0));
}

TEST_F(TimerClock, AdvanceByAHugeTickBaseSaturates)
{
    Reset(std::numeric_limits<XLARGE>::max());
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), std::numeric_limits<XLARGE>::max());
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), std::numeric_limits<XLARGE>::max());
    Reset(10 * kMs);
}

// ================================ tick driver ================================

TEST_F(TimerClock, RegistrationResultTable)
{
    struct Row {
        const char* what;
        int op;  // 0 register, 1 unregister
        void* pDriver;
        XLARGE llNs;
        XRESULT expect;
    };
    const Row aRows[] = {
        {"unregister null, none registered", 1, nullptr, 0, XR_FALSE},
        {"unregister other, none registered", 1, &s_drvB, 0, XR_INVALID_PARAM},
        {"tick equal to the base", 0, &s_drvA, 10 * kMs, XR_INVALID_PARAM},
        {"tick above the base", 0, &s_drvA, 11 * kMs, XR_INVALID_PARAM},
        {"tick 0", 0, &s_drvA, 0, XR_INVALID_PARAM},
        {"negative tick", 0, &s_drvA, -kMs, XR_INVALID_PARAM},
        {"tick without a tenth", 0, &s_drvA, 9, XR_INVALID_PARAM},
        {"null driver", 0, nullptr, kMs, XR_INVALID_PARAM},
        {"register", 0, &s_drvA, kMs, XR_OK},
        {"second registration", 0, &s_drvB, kMs, XR_CLASS_REGISTERED},
        {"same driver again", 0, &s_drvA, kMs, XR_CLASS_REGISTERED},
        {"unregister other", 1, &s_drvB, 0, XR_INVALID_PARAM},
        {"unregister null while registered", 1, nullptr, 0, XR_INVALID_PARAM},
        {"unregister", 1, &s_drvA, 0, XR_OK},
        {"unregister again", 1, &s_drvA, 0, XR_INVALID_PARAM},
        {"register after unregister", 0, &s_drvB, 10, XR_OK},
        {"unregister it", 1, &s_drvB, 0, XR_OK},
    };
    for (const Row& r : aRows) {
        XRESULT res = r.op == 0 ? RegisterTickDriver(r.pDriver, r.llNs) : UnregisterTickDriver(r.pDriver);
        EXPECT_EQ(res, r.expect) << r.what;
    }
}

TEST_F(TimerClock, HandOverToATickDriverAndBack)
{
    CountingClient client;
    SetXTimerClient(&client);
    ASSERT_EQ(RegisterTickDriver(&s_drvA, kMs), XR_OK);

    EXPECT_EQ(Steps(3), Seq(0, 0, 3, 0));  // the timer no longer advances...
    EXPECT_EQ(client.nCalls.load(), 3);     // ...but still calls the client each period
    EXPECT_EQ(DriverSteps(4), Seq(4, kMs, 0, 0));
    EXPECT_EQ(client.nCalls.load(), 3);  // a driver's advance calls no client
    EXPECT_EQ(Deltas(2, [] { IncTickDriver(&s_drvB); }), Seq(0, 0, 2, 0));
    EXPECT_EQ(Deltas(1, [] { IncTickDriver(nullptr); }), Seq(0, 0, 1, 0));

    SetCurrentTick(kT0);  // a pending value is taken by the driver's advance
    IncTickDriver(&s_drvA);
    EXPECT_EQ(GetCurrentTick(), kT0 + kMs);

    ASSERT_EQ(UnregisterTickDriver(&s_drvA), XR_OK);
    EXPECT_EQ(DriverSteps(2), Seq(0, 0, 2, 0));
    EXPECT_EQ(Steps(2), Seq(2, 10 * kMs, 0, 0));
    EXPECT_EQ(client.nCalls.load(), 5);
}

TEST_F(TimerClock, ShiftInProgressIsRescaledAtHandOver)
{
    struct Row {
        XLARGE llShift;     // given before the hand-over
        int nTimerSteps;    // taken by the timer before the hand-over
        XLARGE llDriver;    // driver tick
        std::vector<XLARGE> driverSteps;  // taken before giving back
        std::vector<XLARGE> timerSteps;  // after giving back
    };
    const Row aRows[] = {
        // 3 tenths of 1 ms left = 3 ms -> 30 tenths of 100 us; 10 taken, 20 left = 2 ms -> 2 tenths of 1 ms
        {5 * kMs, 2, kMs, Seq(10, 1100 * kUs, 0, 0), Seq(2, 11 * kMs, 1, 10 * kMs)},
        {-5 * kMs, 2, kMs, Seq(10, 900 * kUs, 0, 0), Seq(2, 9 * kMs, 1, 10 * kMs)},
        // 3 ms at a 7 ms driver: tenth 700 us, 3e6 / 7e5 -> 4 (truncated), 4 taken, none left
        {5 * kMs, 2, 7 * kMs, Seq(4, 7700 * kUs, 1, 7 * kMs), Seq(0, 0, 2, 10 * kMs)},
        // all 5 tenths rescaled, 15 of 50 taken: 35 x 100 us = 3.5 ms -> 3 tenths of 1 ms
        {5 * kMs, 0, kMs, Seq(15, 1100 * kUs, 0, 0), Seq(3, 11 * kMs, 1, 10 * kMs)},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(testing::Message() << "shift " << r.llShift << " driver " << r.llDriver);
        Reset(10 * kMs);
        SetTimeShift(r.llShift);
        Steps(r.nTimerSteps);
        ASSERT_EQ(RegisterTickDriver(&s_drvA, r.llDriver), XR_OK);
        EXPECT_EQ(DriverSteps(static_cast<int>(r.driverSteps.size())), r.driverSteps);
        ASSERT_EQ(UnregisterTickDriver(&s_drvA), XR_OK);
        EXPECT_EQ(Steps(static_cast<int>(r.timerSteps.size())), r.timerSteps);
    }
}

TEST_F(TimerClock, ShiftGivenWhileADriverTicksUsesTheDriversTenth)
{
    ASSERT_EQ(RegisterTickDriver(&s_drvA, kMs), XR_OK);
    SetTimeShift(-500 * kUs);
    EXPECT_EQ(DriverSteps(6), Seq(5, 900 * kUs, 1, kMs));
}

// ================================ client ================================

TEST_F(TimerClock, ClientRunsAfterTheAdvanceOncePerPeriod)
{
    CountingClient a;
    CountingClient b;
    EXPECT_EQ(SetXTimerClient(&a), nullptr);
    XTimerStep();
    EXPECT_EQ(a.nCalls.load(), 1);
    EXPECT_EQ(a.llSeen.load(), kT0 + 10 * kMs);  // the client sees the new tick
    EXPECT_EQ(SetXTimerClient(&b), &a);
    XTimerStep();
    EXPECT_EQ(a.nCalls.load(), 1);
    EXPECT_EQ(b.nCalls.load(), 1);
    EXPECT_EQ(SetXTimerClient(nullptr), &b);
}

// A client whose call holds until it is released, and one that hands the timer on from
// inside its own call.
struct HoldingClient : XTimerClient {
    std::atomic<bool> bInside{false};
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bReturned{false};
    void XTimerProc() override
    {
        bInside.store(true);
        EXPECT_TRUE(orvtest::AwaitState([&] { return bRelease.load(); })) << "the call was never released";
        bReturned.store(true);
    }
};
struct HandingOnClient : XTimerClient {
    XTimerClient* pNext = nullptr;
    XTimerClient* pPrev = nullptr;
    void XTimerProc() override { pPrev = ExchangeXTimerClient(pNext); }
};

// The exchange returns only once the call in progress on the previous client has returned;
// later periods reach the new client. From inside the client's own call it does not wait.
TEST_F(TimerClock, ExchangeReturnsAfterTheCallOnThePreviousClient)
{
    HoldingClient a;
    CountingClient b;
    SetXTimerClient(&a);
    std::thread period([] { XTimerStep(); });
    EXPECT_TRUE(orvtest::AwaitState([&] { return a.bInside.load(); })) << "the period never called the client";
    std::atomic<bool> bAfterCall{false};
    std::thread exchanger([&] {
        EXPECT_EQ(ExchangeXTimerClient(&b), &a);
        bAfterCall.store(a.bReturned.load());
    });
    a.bRelease.store(true);
    exchanger.join();
    period.join();
    EXPECT_TRUE(bAfterCall.load());
    XTimerStep();
    EXPECT_EQ(b.nCalls.load(), 1);

    HandingOnClient h;
    h.pNext = &b;
    SetXTimerClient(&h);
    XTimerStep();
    EXPECT_EQ(h.pPrev, &h);
    XTimerStep();
    EXPECT_EQ(b.nCalls.load(), 2);
    EXPECT_EQ(SetXTimerClient(nullptr), &b);
}

// ================================ stopwatch ================================

TEST(TimerStopwatch, ElapsedSecondsTable)
{
    const double kWrap = 4294967296.0;
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        double dNow, dStart, dExpect;
    };
    const Row aRows[] = {
        {1500.0, 1000.0, 0.5},
        {1000.0, 1000.0, 0.0},
        {5.0, kWrap - 5.0, 0.010},             // the counter wrapped in between
        {0.0, kWrap - 1.0, 0.001},
        {kWrap - 1.0, 0.0, (kWrap - 1.0) * 0.001},
        {1000.0, 1000.0 + kWrap, 0.0},         // a start beyond 32 bits is taken modulo 2^32
        {1000.0, -24.0, 1.024},                // a negative start counts back from the wrap
        {1000.0, kNaN, 1.0},                   // no number: taken as 0
        {1000.0, std::numeric_limits<double>::infinity(), 1.0},
    };
    for (const Row& r : aRows)
        EXPECT_NEAR(XTimerElapsedSeconds(r.dNow, r.dStart), r.dExpect, 1e-9) << r.dNow << " " << r.dStart;
}

TEST(TimerStopwatch, CurrentTimeIsAThirtyTwoBitMillisecondCount)
{
    double d = CurrentTime();
    EXPECT_EQ(d, std::floor(d));
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 4294967296.0);
    double e = ElapsedTime(d);
    EXPECT_GE(e, 0.0);
    EXPECT_LT(e, 4294967.296);
}

// ================================ threads ================================

// The tasks' sleep: the task stop ends a sleep in progress at once and every later one until
// it is cleared; a test's hook replaces the wait and the stop holds all the same.
TEST(TimerTaskSleep, TheTaskStopEndsSleeps)
{
    XSetTaskStop(false);
    EXPECT_TRUE(XTaskSleep(0));
    std::promise<bool> result;
    std::future<bool> slept = result.get_future();
    std::thread sleeper([&result] { result.set_value(XTaskSleep(3600000)); });
    ASSERT_TRUE(XWaitTaskSleepers(1, 10000));
    XSetTaskStop(true);
    const bool bEnded = slept.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(bEnded) << "an hour's sleep still runs after the stop";
    sleeper.join();
    if (bEnded) {
        EXPECT_FALSE(slept.get());
    }
    EXPECT_TRUE(XTaskStopSet());
    EXPECT_FALSE(XTaskSleep(3600000)) << "after the stop a sleep returns at once";

    static XDWORD s_dwSlept;
    s_dwSlept = 0;  // also when the test is repeated in one run
    auto* pfnOld = SetTaskSleepHook([](XDWORD ms) { s_dwSlept += ms; });
    EXPECT_FALSE(XTaskSleep(5));
    EXPECT_EQ(s_dwSlept, 0u);
    XSetTaskStop(false);
    EXPECT_TRUE(XTaskSleep(5));
    EXPECT_EQ(s_dwSlept, 5u);
    SetTaskSleepHook(pfnOld);
}

// Reads of the clock while another thread advances it see only whole advances: with a
// shift in progress each advance adds 11 ms as one step, never 10 ms and then 1 ms.
TEST_F(TimerClock, ReadsNeverSeeHalfAnAdvance)
{
    constexpr int kSteps = 20000;
    constexpr int kLengthen = 10000;
    SetTimeShift(kLengthen * kMs);
    std::atomic<bool> bDone{false};
    std::atomic<int> nBad{0};
    std::vector<std::thread> aReaders;
    for (int i = 0; i < 3; ++i) {
        aReaders.emplace_back([&] {
            XLARGE llLast = kT0;
            while (!bDone.load()) {
                XLARGE d = GetConsistentTicks() - kT0;
                bool bWhole = d <= 11 * kMs * kLengthen ? d % (11 * kMs) == 0
                                                        : (d - 11 * kMs * kLengthen) % (10 * kMs) == 0;
                if (!bWhole || d + kT0 < llLast) nBad.fetch_add(1);
                llLast = d + kT0;
            }
        });
    }
    std::thread writer([] {
        for (int i = 0; i < kSteps; ++i) XTimerStep();
    });
    writer.join();
    bDone.store(true);
    for (std::thread& t : aReaders) t.join();
    EXPECT_EQ(nBad.load(), 0);
    EXPECT_EQ(GetCurrentTick(), kT0 + kLengthen * 11 * kMs + (kSteps - kLengthen) * 10 * kMs);
}

// Setters racing with the advance leave a consistent state: after the race, a pending
// value and a new shift are taken exactly as on a quiet clock.
TEST_F(TimerClock, SettersRaceWithTheAdvance)
{
    std::atomic<bool> bDone{false};
    std::thread setter([&] {
        for (int i = 0; !bDone.load(); ++i) {
            SetTimeShift((i % 2 == 0 ? 1 : -1) * 3 * kMs);
            SetCurrentTick(kT0 + i);
            if (RegisterTickDriver(&s_drvB, kMs) == XR_OK) UnregisterTickDriver(&s_drvB);
        }
    });
    std::thread driver([] {
        for (int i = 0; i < 20000; ++i) IncTickDriver(&s_drvB);
    });
    for (int i = 0; i < 20000; ++i) XTimerStep();
    driver.join();
    bDone.store(true);
    setter.join();
    UnregisterTickDriver(&s_drvB);

    Reset(10 * kMs);
    SetTimeShift(2 * kMs);
    EXPECT_EQ(Steps(3), Seq(2, 11 * kMs, 1, 10 * kMs));
}

// Signals an event once the client has been called n times.
struct WaitingClient : XTimerClient {
    std::atomic<int> nCalls{0};
    std::atomic<int> nBadSteps{0};
    std::atomic<bool> bInside{false};
    XLARGE llLast = 0;
    int nWanted = 0;
    OSEvent ev{OS_EVENT_MANUAL};
    void XTimerProc() override
    {
        bInside.store(true);
        XLARGE t = GetCurrentTick();
        // One advance per period; after a long stall the dropped periods move the clock
        // by whole tick bases.
        if (llLast != 0 && (t - llLast <= 0 || (t - llLast) % GetNanoSecTickBase() != 0)) nBadSteps.fetch_add(1);
        llLast = t;
        if (nCalls.fetch_add(1) + 1 == nWanted) ev.Set();
        bInside.store(false);
    }
};

// Stop called from inside the client returns without waiting for itself; the thread
// pauses after the call.
struct SelfStoppingClient : XTimerClient {
    std::atomic<int> nCalls{0};
    OSEvent ev{OS_EVENT_MANUAL};
    void XTimerProc() override
    {
        if (nCalls.fetch_add(1) == 0) {
            StopXTimer();
            ev.Set();
        }
    }
};

// Starts and stops the real timer thread; checks order, never durations. The clients
// outlive the thread: TearDown ends it before they are destroyed.
class TimerThread : public TimerClock {
protected:
    void SetUp() override
    {
        TimerClock::SetUp();
        ASSERT_TRUE(InitXTimer());
    }
    void TearDown() override
    {
        StopXTimer();
        EXPECT_TRUE(ExitXTimer());
        TimerClock::TearDown();
    }
    WaitingClient m_client;
    SelfStoppingClient m_selfStopping;
    CountingClient m_counting;
};

constexpr XLONG kGuardMs = 60000;  // failure guard only: a healthy run waits a few ticks

TEST_F(TimerThread, EndsAtOnceWhenNeverStarted)
{
    CountingClient& client = m_counting;
    SetXTimerClient(&client);
    EXPECT_TRUE(ExitXTimer());
    EXPECT_EQ(client.nCalls.load(), 0);
    EXPECT_EQ(GetCurrentTick(), kT0);
    EXPECT_TRUE(InitXTimer());  // a new thread can be created after the exit
}

TEST_F(TimerThread, RunsPeriodsBetweenStartAndStop)
{
    WaitingClient& client = m_client;
    client.nWanted = 5;
    SetXTimerClient(&client);

    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const XLARGE llBefore = (static_cast<XLARGE>(ts.tv_sec) - 946684800LL) * 1000000000LL + ts.tv_nsec;
    const XLARGE llStart = StartXTimer();
    EXPECT_EQ(g_wXTimerRunning.load(), 1);
    EXPECT_GE(llStart, llBefore / kMs * kMs);  // the system time at millisecond resolution
    EXPECT_NE(llStart, 0);

    ASSERT_TRUE(client.ev.Wait(kGuardMs));
    const XLARGE llStop = StopXTimer();
    EXPECT_EQ(g_wXTimerRunning.load(), 0);
    EXPECT_FALSE(client.bInside.load());  // Stop returned with the thread outside the client
    const int nAtStop = client.nCalls.load();
    EXPECT_GE(nAtStop, 5);
    EXPECT_EQ(client.nBadSteps.load(), 0);
    EXPECT_GT(llStop, llStart);
    EXPECT_EQ(client.llLast, llStop);  // no advance after the last call

    XTimerWakeStats st{};
    GetXTimerWakeStats(&st);
    EXPECT_GE(st.llWakes, nAtStop);

    EXPECT_TRUE(ExitXTimer());
    EXPECT_EQ(client.nCalls.load(), nAtStop);  // paused: no period between Stop and the end
    EXPECT_EQ(GetCurrentTick(), llStop);
    EXPECT_TRUE(InitXTimer());
}

TEST_F(TimerThread, RestartTakesTheSystemTimeNotTheStoppedTick)
{
    WaitingClient& client = m_client;
    client.nWanted = 2;
    SetXTimerClient(&client);
    StartXTimer();
    ASSERT_TRUE(client.ev.Wait(kGuardMs));
    StopXTimer();

    SetXTimerClient(nullptr);
    SetCurrentTick(0);  // move the stopped clock back to 2000-01-01
    XTimerStep();
    ASSERT_EQ(GetCurrentTick(), 10 * kMs);
    SetXTimerClient(&client);

    client.ev.Reset();
    client.llLast = 0;
    client.nCalls.store(0);
    const XLARGE llRestart = StartXTimer();
    EXPECT_GT(llRestart, 14LL * 365 * GTS_DAY);  // years after the origin
    ASSERT_TRUE(client.ev.Wait(kGuardMs));
    EXPECT_GT(StopXTimer(), llRestart);
    EXPECT_EQ(client.nBadSteps.load(), 0);
}

TEST_F(TimerThread, StopFromInsideTheTimerProcedure)
{
    SelfStoppingClient& client = m_selfStopping;
    SetXTimerClient(&client);
    StartXTimer();
    ASSERT_TRUE(client.ev.Wait(kGuardMs));
    StopXTimer();  // waits until the thread is paused
    EXPECT_EQ(g_wXTimerRunning.load(), 0);
    const int n = client.nCalls.load();
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(ExitXTimer());
    EXPECT_EQ(client.nCalls.load(), n);
    EXPECT_TRUE(InitXTimer());
}

// A tick base whose first deadline lies beyond the 64-bit range: the deadline saturates and
// the thread only sleeps (a wrapped deadline would be due at once, every time: a busy loop).
TEST_F(TimerThread, HugeTickBaseNeverComesDue)
{
    CountingClient& client = m_counting;
    ASSERT_TRUE(SetNanoSecTickBase(std::numeric_limits<XLARGE>::max() - 1));
    SetXTimerClient(&client);
    XTimerWakeStats st0{};
    GetXTimerWakeStats(&st0);
    const XLARGE llStart = StartXTimer();
    timespec ts{0, 50 * kMs};
    nanosleep(&ts, nullptr);
    EXPECT_EQ(StopXTimer(), llStart);
    XTimerWakeStats st1{};
    GetXTimerWakeStats(&st1);
    EXPECT_EQ(client.nCalls.load(), 0);
    EXPECT_EQ(st1.llWakes - st0.llWakes, 0);
    EXPECT_EQ(st1.llSkippedTicks - st0.llSkippedTicks, 0);
    SetXTimerClient(nullptr);
    Reset(10 * kMs);
}

TEST_F(TimerThread, ExitWhileRunningEndsTheThread)
{
    WaitingClient& client = m_client;
    client.nWanted = 1;
    SetXTimerClient(&client);
    StartXTimer();
    ASSERT_TRUE(client.ev.Wait(kGuardMs));
    EXPECT_TRUE(ExitXTimer());
    const int n = client.nCalls.load();
    EXPECT_FALSE(client.bInside.load());
    StopXTimer();  // no thread left: returns at once
    EXPECT_EQ(client.nCalls.load(), n);
    EXPECT_TRUE(InitXTimer());
}

}  // namespace
