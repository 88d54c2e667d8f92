// Swap of two running configurations (SwapExecs: the active one stopped, the alternate one
// started warm) at a 1 ms base tick: the time one swap takes, and the base ticks the timer did
// not run per swap (wall time of the run in ticks less the periods the timer thread ran), which
// are the task ticks a swap loses. Each configuration is the demo shape: a driver with its task,
// a level task, a quick task.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "platform/XTimer.h"

namespace {

constexpr XLARGE kTickNs = 1000000;

struct Fixture {
    bool bOk = false;
    Fixture()
    {
        if (!InitCore(0) || !InitXTimer() || orvcfg::LoadDemoLib() < 0)
            return;
        XExecutive* a = orvcfg::BuildDemoExec();
        XExecutive* b = orvcfg::BuildDemoExec();
        if (a == nullptr || b == nullptr) {
            delete a;
            delete b;
            return;
        }
        LockExecs();
        g_pActExec = a;
        g_pAltExec = b;
        bOk = StartActExec() == XR_OK;
        UnlockExecs();
    }
    ~Fixture()
    {
        StopActExec();
        ReallocActExec(0);
        ReallocAltExec(0, 0);
        ExitXTimer();
        ExitCore(0);
    }
};

Fixture& Get()
{
    static Fixture f;
    return f;
}

void BM_SwapRunningConfigurations(benchmark::State& state)
{
    Fixture& f = Get();
    if (!f.bOk) {
        state.SkipWithError("configurations not running");
        return;
    }
    XTimerWakeStats s0{}, s1{};
    GetXTimerWakeStats(&s0);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (SwapExecs() != XR_OK) {
            state.SkipWithError("swap failed");
            return;
        }
    }
    const auto t1 = std::chrono::steady_clock::now();
    GetXTimerWakeStats(&s1);
    const double dTicks = std::chrono::duration<double, std::nano>(t1 - t0).count() / kTickNs;
    const double dRun = static_cast<double>(s1.llWakes - s0.llWakes);
    const double dSwaps = static_cast<double>(state.iterations());
    state.counters["ticks_lost_per_swap"] = dTicks > dRun ? (dTicks - dRun) / dSwaps : 0.0;
}
BENCHMARK(BM_SwapRunningConfigurations)->Unit(benchmark::kMicrosecond);

}  // namespace
