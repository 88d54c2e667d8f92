// The simulation driver: item evaluations per second by signal type (one ReadInputs of one
// Double value), and the pacing of its driver tasks against the runtime's base tick: the
// timer thread at a 1 ms tick base wakes the driver thread every 2 ticks, and a driver task of
// execution factor 1 records when it runs. The deviation of each interval between two runs from
// the 2 ms driver period is reported (p50, p99, max, in microseconds), beside the timer's own
// wake lateness of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "MockIo.h"
#include "executive/XTask.h"
#include "platform/OSSync.h"
#include "platform/XTimer.h"

namespace {

void BM_MockIoEvaluate(benchmark::State& state)
{
    const XWORD wType = static_cast<XWORD>(state.range(0));
    MockIo drv;
    drv.SetManualCycles(true);
    drv.SetCount(2);
    drv.SetItem(0, MOCK_CONST, 1.0, 0.5, 0.0, 0.0, 0.0);
    drv.SetItem(1, wType, 2.0, 0.5, wType == MOCK_LAG ? 0.0 : 1.5, 0.3, 0.1);
    _XIODP par{1, 64000, 5, nullptr, nullptr, nullptr, &drv, 1000000};
    drv.Open(&par, 0);
    _XAV v{};
    v.avi = XAviOfType(XAV_DOUBLE);
    _XAV* p = &v;
    for (auto _ : state) {
        drv.ReadInputs(1, &p, 1);
        benchmark::DoNotOptimize(v.av.xDouble);
    }
    drv.Close();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MockIoEvaluate)
    ->ArgName("type")
    ->Arg(MOCK_CONST)
    ->Arg(MOCK_RANDOM)
    ->Arg(MOCK_SQUARE)
    ->Arg(MOCK_TRIANGLE)
    ->Arg(MOCK_SINE)
    ->Arg(MOCK_LAG);

constexpr XLARGE kTickNs = 1000000;
constexpr XDWORD kDriverFactor = 2;

// A driver task that records the monotonic time of its first n runs.
class StampTask : public XIODrvTask {
public:
    std::vector<int64_t> aStamps;
    std::atomic<size_t> nDone{0};
    OSEvent ev{OS_EVENT_MANUAL};
    XSHORT Main() override
    {
        const size_t k = nDone.load(std::memory_order_relaxed);
        if (k < aStamps.size()) {
            aStamps[k] = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
            nDone.store(k + 1, std::memory_order_release);
            if (k + 1 == aStamps.size())
                ev.Set();
        }
        return XR_OK;
    }
};

// The executive's part: one OnTick of the driver per base tick.
struct DriverTicker : XTimerClient {
    XIODriver* pDrv;
    void XTimerProc() override { pDrv->OnTick(); }
};

double Percentile(const std::vector<double>& sorted, double p)
{
    return sorted[static_cast<size_t>(p * static_cast<double>(sorted.size() - 1))];
}

void BM_MockIoTaskPacing(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    MockIo drv;
    StampTask task;
    task.aStamps.assign(n, 0);
    drv.SetIOTaskCount(1);
    task.SetOwnerIODrvAndIndex(&drv, drv.AddIOTask(&task));
    DriverTicker ticker;
    ticker.pDrv = &drv;
    if (!InitXTimer() || !SetNanoSecTickBase(kTickNs)) {
        state.SkipWithError("timer not available");
        return;
    }
    _XIODP par{kDriverFactor, 64000, 5, nullptr, nullptr, nullptr, &drv, kTickNs};
    if (drv.Open(&par, 0) != XR_OK) {
        state.SkipWithError("driver thread not started");
        ExitXTimer();
        return;
    }
    SetXTimerClient(&ticker);
    XTimerWakeStats st{};
    for (auto _ : state) {
        const double dStart = CurrentTime();
        StartXTimer();
        task.ev.Wait(OS_INFINITE);
        StopXTimer();
        state.SetIterationTime(ElapsedTime(dStart));
        GetXTimerWakeStats(&st);
    }
    SetXTimerClient(nullptr);
    drv.Close();
    ExitXTimer();

    std::vector<double> dev;
    const double dPeriodNs = static_cast<double>(kDriverFactor * kTickNs);
    for (size_t i = 1; i < n; ++i)
        dev.push_back(std::fabs(static_cast<double>(task.aStamps[i] - task.aStamps[i - 1]) - dPeriodNs));
    std::sort(dev.begin(), dev.end());
    state.counters["runs"] = static_cast<double>(n);
    state.counters["dev_p50_us"] = Percentile(dev, 0.50) / 1000.0;
    state.counters["dev_p99_us"] = Percentile(dev, 0.99) / 1000.0;
    state.counters["dev_max_us"] = dev.back() / 1000.0;
    state.counters["timer_late_max_us"] = static_cast<double>(st.llMaxLateNs) / 1000.0;
}
BENCHMARK(BM_MockIoTaskPacing)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
