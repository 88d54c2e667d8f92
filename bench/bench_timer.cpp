// The runtime clock: wake-up lateness of the timer thread at a 1 ms tick base (p50, p99,
// max over N periods, as counters in microseconds), and the cost of one manual period
// and of one clock read.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/OSSync.h"
#include "platform/XTimer.h"

namespace {

constexpr XLARGE kTickNs = 1000000;

// Records the lateness of each wake, as the timer reports it, for the first n periods.
struct LatenessRecorder : XTimerClient {
    std::vector<XLARGE> aLate;
    std::atomic<size_t> nDone{0};
    OSEvent ev{OS_EVENT_MANUAL};

    void XTimerProc() override
    {
        size_t k = nDone.load(std::memory_order_relaxed);
        if (k >= aLate.size()) return;
        XTimerWakeStats st;
        GetXTimerWakeStats(&st);
        aLate[k] = st.llLastLateNs;
        nDone.store(k + 1, std::memory_order_release);
        if (k + 1 == aLate.size()) ev.Set();
    }
};

double Percentile(const std::vector<XLARGE>& sorted, double p)
{
    size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[i]);
}

void BM_TimerWakeLateness(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    LatenessRecorder rec;
    rec.aLate.assign(n, 0);
    if (!InitXTimer() || !SetNanoSecTickBase(kTickNs)) {
        state.SkipWithError("timer not available");
        return;
    }
    SetXTimerClient(&rec);
    XTimerWakeStats st{};
    for (auto _ : state) {
        rec.nDone.store(0);
        rec.ev.Reset();
        double dStart = CurrentTime();
        StartXTimer();
        rec.ev.Wait(OS_INFINITE);
        StopXTimer();
        state.SetIterationTime(ElapsedTime(dStart));
        GetXTimerWakeStats(&st);
    }
    SetXTimerClient(nullptr);
    ExitXTimer();

    std::vector<XLARGE> v = rec.aLate;
    std::sort(v.begin(), v.end());
    state.counters["ticks"] = static_cast<double>(n);
    state.counters["p50_us"] = Percentile(v, 0.50) / 1000.0;
    state.counters["p99_us"] = Percentile(v, 0.99) / 1000.0;
    state.counters["max_us"] = static_cast<double>(v.back()) / 1000.0;
    state.counters["late_wakes"] = static_cast<double>(st.llLateWakes);
    state.counters["skipped"] = static_cast<double>(st.llSkippedTicks);
}
BENCHMARK(BM_TimerWakeLateness)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One period of the manual clock: the advance (with a shift in progress) and no client.
void BM_XTimerStep(benchmark::State& state)
{
    SetNanoSecTickBase(kTickNs);
    SetTimeShift(INT64_MAX);
    for (auto _ : state) XTimerStep();
    SetTimeShift(0);
    benchmark::DoNotOptimize(GetConsistentTicks());
}
BENCHMARK(BM_XTimerStep);

void BM_GetConsistentTicks(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(GetConsistentTicks());
}
BENCHMARK(BM_GetConsistentTicks);

}  // namespace
