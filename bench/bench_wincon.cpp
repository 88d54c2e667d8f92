// The WinCon driver on the simulated backplane: the duration of one Main with 63 remote
// modules polled every cycle (analog in, analog out, digital in, digital out mixed, all
// channels enabled and written) and 32 watched tasks, against the driver period it must fit.
// The backplane's own cost (a mutex and a recorded call per exchange) is included: measured
// alone by BM_WinconSimCall.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "WinconIo.h"
#include "WinconSimHal.h"
#include "executive/XCore.h"
#include "platform/XStrings.h"

namespace {

// A backplane that records nothing: the driver's own book-keeping.
class QuietHal : public WinconSimHal {
public:
    void AnalogIn_87K(Wincon87KBlock* p) override { p->afValue[0] = 1.0f; }
    void AnalogOut_87K(Wincon87KBlock*) override {}
    void DigitalIn_87K(Wincon87KBlock* p) override { p->adwParam[5] = 0x5A5A; }
    void DigitalOut_87K(Wincon87KBlock*) override {}
    void ChangeSlotTo87K(XBYTE) override {}
    void EnableWDT(XDWORD) override {}
};

template <class Hal>
void RunMain(benchmark::State& state)
{
    Hal hal;
    WinconIo drv;
    drv.SetHal(&hal);
    drv.SetManualCycles(true);
    drv.SetComUsed(true, true);
    const XBYTE codes[] = {17, 24, 40, 64};
    for (XSHORT i = 0; i < WinconIo::REMOTES; ++i) {
        drv.Remote(i).nCode = codes[i % 4];
        drv.Remote(i).dwEnable = 0xFFFFFFFF;
        drv.Remote(i).wWritten = 0xFFFF;
        drv.Remote(i).dwPollFactor = 1;
    }
    std::vector<std::u16string> names;
    std::vector<const XCHAR*> p;
    for (int i = 0; i < WinconIo::WATCHES; ++i)
        names.push_back(u"Task" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    for (const auto& s : names)
        p.push_back(s.c_str());
    drv.SetWatchedTasks(p.data(), WinconIo::WATCHES);
    // The log files go to a temporary archive directory.
    char sDir[] = "/tmp/bench_winconXXXXXX";
    if (mkdtemp(sDir) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    const std::string dir(sDir);
    xstrcpy(g_sArcPath, XCORE_PATH_SIZE, std::u16string(dir.begin(), dir.end()).c_str());
    _XIODP par{1, 64000, 5, nullptr, nullptr, nullptr, &drv, 10000000};
    drv.Open(&par, 0);
    // Every task refreshes with a long time-out, so nothing fires.
    for (XSHORT t = 0; t < WinconIo::WATCHES; ++t) {
        _XAV v{};
        v.avi = XAviOfType(XAV_DOUBLE);
        v.av.xDouble = 1e6;
        _XAV* pv = &v;
        drv.WriteOutputs(t, &pv, nullptr, 1);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(drv.Main());
    drv.Close();
    g_sArcPath[0] = 0;
    const std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        state.SkipWithError("temporary directory not removed");
    state.counters["period_ms"] = 10.0;
}

void BM_WinconMain63Remotes32Watches(benchmark::State& state) { RunMain<QuietHal>(state); }
BENCHMARK(BM_WinconMain63Remotes32Watches)->Unit(benchmark::kMicrosecond);

void BM_WinconMainWithRecordingBackplane(benchmark::State& state) { RunMain<WinconSimHal>(state); }
BENCHMARK(BM_WinconMainWithRecordingBackplane)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_WinconSimCall(benchmark::State& state)
{
    WinconSimHal hal;
    int n = 0;
    for (auto _ : state) {
        hal.DO_8(1, 0x55);
        if (++n % 10000 == 0)
            hal.ClearCalls();
    }
}
BENCHMARK(BM_WinconSimCall)->Iterations(20000);

}  // namespace
