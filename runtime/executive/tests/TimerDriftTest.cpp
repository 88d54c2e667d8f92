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

TEST_F(TimerDrift, ClockFollowsMonotonicTimeAndStopEndsTheCalls)
{
    const XLARGE aBases[2] = {1000000LL, 10000000LL};
    for (int nRun = 0; nRun < 2; ++nRun) {
        const XLARGE llBase = aBases[nRun];
        SCOPED_TRACE(testing::Message() << "tick base " << llBase << " ns");
        CountingClient& client = m_aClients[nRun];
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
        while (llMono - llMono0 < kRunNs) {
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
            bCaughtUp = llBehind <= 1;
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

}  // namespace
