// The real timer thread keeps the runtime clock on CLOCK_MONOTONIC and calls its client
// no more after StopXTimer returns.
//
// The checks hold however late the timer thread or this thread is scheduled. The timer
// advances the clock once per deadline of its grid (tick base apart) and never before the
// deadline, and a late thread catches up. So:
// - overshoot: the ticks advanced since StartXTimer, read before the monotonic clock, never
//   exceed the time since a monotonic reading taken before StartXTimer (plus one tick);
// - lag: against a start pair read tick first, then time, once the thread has made its first
//   advance, the clock reaches elapsed / base (less one tick) at some moment of a generous
//   polling window. The elapsed time is taken
//   afresh at every poll, so a clock that loses time steadily never gets there, while a
//   late thread gets there as soon as it has caught up.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <thread>

#include "platform/XResult.h"
#include "platform/XTimer.h"

namespace {

XLARGE MonoNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<XLARGE>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepNs(XLARGE ns)
{
    timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    nanosleep(&ts, nullptr);
}

constexpr XLARGE kRunNs = 10000000000LL;      // wall time of one run
constexpr XLARGE kShortRunNs = 2000000000LL;  // wall time of a run at a tick base below the wake interval
constexpr XLARGE kLagTimeoutNs = 10000000000LL;

// Counts the timer's calls and notes a call that overlaps StopXTimer's return or follows it.
// Once asked to (bHold), one call stays inside for kHoldNs, so that StopXTimer can be called
// while the timer is in the client.
constexpr XLARGE kHoldNs = 5000000;

class CountingClient : public XTimerClient {
public:
    void XTimerProc() override
    {
        bInCall.store(true);
        if (bStopped.load())
            nLate.fetch_add(1);
        if (bHold.exchange(false)) {
            bHeld.store(true);
            const XLARGE llStart = MonoNs();
            while (MonoNs() - llStart < kHoldNs)
                std::this_thread::yield();
        }
        nCalls.fetch_add(1);
        bInCall.store(false);
    }
    std::atomic<bool> bInCall{false};
    std::atomic<bool> bStopped{false};
    std::atomic<bool> bHold{false};
    std::atomic<bool> bHeld{false};
    std::atomic<XLARGE> nCalls{0};
    std::atomic<XLARGE> nLate{0};
};

class TimerDrift : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InitXTimer()); }
    void TearDown() override
    {
        if (g_wXTimerRunning.load() != 0)
            StopXTimer();
        SetXTimerClient(nullptr);
        ExitXTimer();
    }
    CountingClient m_aClients[2];  // one per run; outlive a run that failed half-way
};

// One run at a tick base for llRunNs: overshoot, lag and stop checks. Below the shortest wake
// interval a wake runs several periods, so the clock may trail by the periods of one wake
// between wakes.
void CheckRun(XLARGE llBase, XLARGE llRunNs, CountingClient& client)
{
    {
        SCOPED_TRACE(testing::Message() << "tick base " << llBase << " ns");
        const XLARGE llLagTolerance = 1 + (llBase < XTIMER_MIN_WAKE_NS ? XTIMER_MIN_WAKE_NS / llBase : 0);
        XTimerWakeStats st0;
        GetXTimerWakeStats(&st0);
        ASSERT_TRUE(SetNanoSecTickBase(llBase));
        SetXTimerClient(&client);

        const XLARGE llMono0 = MonoNs();
        const XLARGE llTick0 = StartXTimer();
        // The thread's deadlines start when it resumes, a scheduling delay after StartXTimer:
        // the lag pair is taken once the clock has advanced, so that delay is not counted.
        while (GetCurrentTick() == llTick0 && MonoNs() - llMono0 < kLagTimeoutNs)
            std::this_thread::yield();
        const XLARGE llTickS = GetCurrentTick();
        const XLARGE llMonoS = MonoNs();
        ASSERT_NE(llTickS, llTick0) << "the timer thread did not advance the clock";

        // Overshoot, checked all along the run.
        XLARGE llMono = llMono0;
        XLARGE nOvershoots = 0;
        while (llMono - llMono0 < llRunNs) {
            const XLARGE llTick = GetCurrentTick();
            llMono = MonoNs();
            const XLARGE llAdvanced = llTick - llTick0;
            const bool bBad = llAdvanced % llBase != 0 || llAdvanced / llBase > (llMono - llMono0) / llBase + 1;
            if (bBad && nOvershoots++ == 0)
                ADD_FAILURE() << "clock ahead: advanced " << llAdvanced << " ns in " << llMono - llMono0 << " ns";
            SleepNs(llBase / 2);
        }

        // Lag: some moment at which the clock has caught up with the time elapsed then.
        bool bCaughtUp = false;
        XLARGE llBehind = 0;
        const XLARGE llPollStart = MonoNs();
        while (!bCaughtUp && MonoNs() - llPollStart < kLagTimeoutNs) {
            const XLARGE llTick = GetCurrentTick();
            const XLARGE llElapsed = MonoNs() - llMonoS;
            llBehind = llElapsed / llBase - (llTick - llTickS) / llBase;
            bCaughtUp = llBehind <= llLagTolerance;
            if (!bCaughtUp)
                std::this_thread::yield();
        }
        EXPECT_TRUE(bCaughtUp) << "clock still " << llBehind << " ticks behind after the polling window";

        // Stop, called while the timer is inside the client: the timer is outside the call
        // when StopXTimer returns, and neither calls the client nor advances the clock
        // afterwards.
        client.bHold.store(true);
        const XLARGE llHoldStart = MonoNs();
        while (!client.bHeld.load() && MonoNs() - llHoldStart < kLagTimeoutNs)
            std::this_thread::yield();
        EXPECT_TRUE(client.bHeld.load());
        const XLARGE llStopTick = StopXTimer();
        EXPECT_FALSE(client.bInCall.load());
        client.bStopped.store(true);
        const XLARGE nCallsAtStop = client.nCalls.load();
        EXPECT_EQ(g_wXTimerRunning.load(), 0);
        // One call per advance; periods dropped after a very late wake advance without one.
        XTimerWakeStats st1;
        GetXTimerWakeStats(&st1);
        EXPECT_EQ(nCallsAtStop, st1.llWakes - st0.llWakes);
        EXPECT_EQ((llStopTick - llTick0) / llBase, nCallsAtStop + st1.llSkippedTicks - st0.llSkippedTicks);
        const XLARGE llWaitStart = MonoNs();
        while (MonoNs() - llWaitStart < 20 * llBase)
            SleepNs(llBase / 4);
        EXPECT_EQ(client.nCalls.load(), nCallsAtStop);
        EXPECT_EQ(client.nLate.load(), 0);
        EXPECT_EQ(GetCurrentTick(), llStopTick);
        SetXTimerClient(nullptr);
    }
}


TEST_F(TimerDrift, ClockFollowsMonotonicTimeAndStopEndsTheCalls)
{
    CheckRun(1000000LL, kRunNs, m_aClients[0]);
    CheckRun(10000000LL, kRunNs, m_aClients[1]);
}

// A tick base below the shortest wake interval: each wake runs every period due, so the
// clock keeps real time (it used to advance one tick base per 100 us wake: half speed at
// 50 us, a tenth at 10 us).
TEST_F(TimerDrift, TickBasesBelowTheWakeIntervalKeepRealTime)
{
    CheckRun(50000LL, kShortRunNs, m_aClients[0]);
    CheckRun(10000LL, kShortRunNs, m_aClients[1]);
}

// Blocks the timer thread inside one call (the kStallAt-th) for kStallNs, past the catch-up
// limit, as a stalled machine would.
constexpr XLARGE kStallNs = 1500000000LL;
constexpr XLARGE kStallAt = 5;

class StallingClient : public XTimerClient {
public:
    void XTimerProc() override
    {
        if (nCalls.fetch_add(1) + 1 == kStallAt) {
            SleepNs(kStallNs);
            bStalled.store(true);
        }
    }
    std::atomic<XLARGE> nCalls{0};
    std::atomic<bool> bStalled{false};
};

// Waits (at most 10 s beyond the stall) until the stall is over and kAfter more calls came.
bool WaitPastStall(const StallingClient& client, XLARGE nAfter)
{
    const XLARGE llStart = MonoNs();
    while (!(client.bStalled.load() && client.nCalls.load() >= kStallAt + nAfter)) {
        if (MonoNs() - llStart > kStallNs + kLagTimeoutNs)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits (at most 10 s) until the timer has dropped nWanted periods since st0: the timer thread
// may run the client for the periods within the catch-up limit before it drops the rest, so
// the count is waited for, not read once. The count dropped; the stats in *pSt.
XLARGE WaitForSkipped(const XTimerWakeStats& st0, XLARGE nWanted, XTimerWakeStats* pSt)
{
    XLARGE nSkipped = 0;
    const XLARGE llStart = MonoNs();
    do {
        GetXTimerWakeStats(pSt);
        nSkipped = pSt->llSkippedTicks - st0.llSkippedTicks;
        if (nSkipped >= nWanted)
            break;
        std::this_thread::yield();
    } while (MonoNs() - llStart < kLagTimeoutNs);
    return nSkipped;
}

// A stall longer than the catch-up limit: the missed periods are dropped (counted), the
// clock is moved on by them, so it is on real time again at once, and one client call
// follows each period run.
TEST_F(TimerDrift, StallPastTheCatchUpLimitDropsPeriodsAndKeepsRealTime)
{
    const XLARGE llBase = 1000000LL;
    static StallingClient client;  // outlives the timer thread whatever fails
    ASSERT_TRUE(SetNanoSecTickBase(llBase));
    SetXTimerClient(&client);
    XTimerWakeStats st0;
    GetXTimerWakeStats(&st0);
    const XLARGE llMono0 = MonoNs();
    const XLARGE llTick0 = StartXTimer();
    while (GetCurrentTick() == llTick0 && MonoNs() - llMono0 < kLagTimeoutNs)
        std::this_thread::yield();
    const XLARGE llTickS = GetCurrentTick();
    const XLARGE llMonoS = MonoNs();
    ASSERT_TRUE(WaitPastStall(client, 3));

    // The wake after the stall is at least kStallNs after the stalled period's deadline,
    // so at least kStallNs / base - 1 periods behind the next one. The timer thread may run
    // the client for the periods within the catch-up limit before it drops the rest, so the
    // count is waited for (bounded), not read once.
    XTimerWakeStats st1;
    EXPECT_GE(WaitForSkipped(st0, kStallNs / llBase - 1, &st1), kStallNs / llBase - 1);
    // Not ahead of real time: read the tick first.
    const XLARGE llTick = GetCurrentTick();
    const XLARGE llMono = MonoNs();
    EXPECT_LE((llTick - llTick0) / llBase, (llMono - llMono0) / llBase + 1);
    // Not behind it either, once the thread is past the wake that dropped the periods.
    bool bCaughtUp = false;
    XLARGE llBehind = 0;
    const XLARGE llPollStart = MonoNs();
    while (!bCaughtUp && MonoNs() - llPollStart < kLagTimeoutNs) {
        const XLARGE llNowTick = GetCurrentTick();
        llBehind = (MonoNs() - llMonoS) / llBase - (llNowTick - llTickS) / llBase;
        bCaughtUp = llBehind <= 1;
        if (!bCaughtUp)
            std::this_thread::yield();
    }
    EXPECT_TRUE(bCaughtUp) << "clock " << llBehind << " ticks behind after the stall";

    const XLARGE llStop = StopXTimer();
    GetXTimerWakeStats(&st1);
    EXPECT_EQ(client.nCalls.load(), st1.llWakes - st0.llWakes);
    EXPECT_EQ((llStop - llTick0) / llBase, client.nCalls.load() + st1.llSkippedTicks - st0.llSkippedTicks);
    SetXTimerClient(nullptr);
}

// The same stall while a tick driver makes the advances: the periods are dropped all the same,
// but the clock moves only by the driver's ticks.
TEST_F(TimerDrift, StallWithATickDriverLeavesTheClockToTheDriver)
{
    static int s_nDriver;
    const XLARGE llBase = 1000000LL;
    static StallingClient client;  // outlives the timer thread whatever fails
    ASSERT_TRUE(SetNanoSecTickBase(llBase));
    ASSERT_EQ(RegisterTickDriver(&s_nDriver, 100000), XR_OK);
    SetXTimerClient(&client);
    XTimerWakeStats st0;
    GetXTimerWakeStats(&st0);
    const XLARGE llTick0 = StartXTimer();
    const bool bPast = WaitPastStall(client, 3);
    XTimerWakeStats st1;
    EXPECT_TRUE(bPast);
    EXPECT_GE(WaitForSkipped(st0, kStallNs / llBase - 1, &st1), kStallNs / llBase - 1);
    EXPECT_EQ(GetCurrentTick(), llTick0);
    IncTickDriver(&s_nDriver);
    IncTickDriver(&s_nDriver);
    EXPECT_EQ(GetCurrentTick(), llTick0 + 200000);
    StopXTimer();
    SetXTimerClient(nullptr);
    EXPECT_EQ(UnregisterTickDriver(&s_nDriver), XR_OK);
}

}  // namespace
