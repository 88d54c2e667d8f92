// PID, state, sliding-mode and predictive controllers of the extra library: ns per Main of
// each class (input update included) with sp, pv and tv connected and pv new every step, SC2FA
// also during its frequency sweep, PSMPC from its default size to its longest horizon, and the cost and length in ticks of a full tuning experiment:
// PIDAT's relay experiment and PIDMA's pulse experiment on exactly discretised processes
// (blocks/common/tests/PlantSim.h), the millisecond counter advanced by hand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <utility>

#include "BlockRig.h"
#include "PlantSim.h"
#include "common/XArrValue.h"
#include "platform/XTimer.h"

namespace {

constexpr XSHORT kSources = 4;  // sp, pv, tv, vp
constexpr double kT = 0.05;

struct Setup : benchrig::BlockRig {
    explicit Setup(const XCHAR* pszClass)
        : BlockRig(pszClass, kSources, 0.0, 0.0, kT, u"ExtraLib", u"ExtraLib_T")
    {
        if (block == nullptr)
            return;
        const char16_t* wired[] = {u"sp", u"pv", u"tv", u"vp"};
        for (XSHORT i = 0; i < block->GetInCount(); ++i)
            for (XSHORT k = 0; k < kSources; ++k)
                if (std::u16string(block->GetInitInAddr(i)->pszName) == wired[k])
                    Connect(i, k);
    }
    _XAV* In(const char16_t* pszName)
    {
        for (XSHORT i = 0; i < block->GetInCount(); ++i)
            if (std::u16string(block->GetInitInAddr(i)->pszName) == pszName)
                return &ins[static_cast<size_t>(i)].xav;
        return nullptr;
    }
    double Out(const char16_t* pszName)
    {
        for (XSHORT i = 0; i < block->GetOutCount(); ++i)
            if (std::u16string(block->GetOutName(i)) == pszName)
                return GetDoubleFromAnyVar(&outs[static_cast<size_t>(nSources + i)]);
        return 0.0;
    }
    void SetSource(XSHORT k, double v) { XAVSetDouble(&outs[static_cast<size_t>(k)], v); }
};

// PIDGS with six PID sets chosen by the scheduling signal.
void FillSets(Setup& s)
{
    for (XLONG i = 0; i < 6; ++i) {
        *XArrItemByte(&s.arrs[0], i) = 7;
        *XArrItemBool(&s.arrs[1], i) = 0;
        const double v[] = {1.0 + i, 4.0, 1.0, 10.0, 1.0, 0.0, 1.0, 0.1 * (i + 1)};
        for (size_t a = 0; a < 8; ++a)
            *XArrItemD(&s.arrs[a + 2], i) = v[a];
    }
    XLong2AnyVar(s.In(u"GSCF"), 1);
}

void BM_Main(benchmark::State& st, const char16_t* pszClass)
{
    Setup s(pszClass);
    if (s.block != nullptr) {
        if (std::u16string(pszClass) == u"PIDGS")
            FillSets(s);
        if (std::u16string(pszClass) == u"PIDUI")
            for (const char16_t* p : {u"k", u"ti", u"b"})
                XDouble2AnyVar(s.In(p), p[0] == u'k' ? 1.0 : p[0] == u't' ? 4.0 : 1.0);
        if (_XAV* irtype = s.In(u"irtype"))
            XLong2AnyVar(irtype, 7);
        s.SetSource(0, 0.5);
        s.ok = s.block->Init(0) == 0;
    }
    benchrig::RunMainLoop(st, s, "ExtraLib_T not loaded, block not created or Init failed",
                          [&](int k) {
                              s.SetSource(1, 0.001 * (k & 1023));
                              s.SetSource(2, s.Out(u"mv"));
                              s.SetSource(3, 0.0005 * (k & 1023));
                          });
}
BENCHMARK_CAPTURE(BM_Main, PIDE, u"PIDE");
BENCHMARK_CAPTURE(BM_Main, PIDAT, u"PIDAT");
BENCHMARK_CAPTURE(BM_Main, PIDUI, u"PIDUI");
BENCHMARK_CAPTURE(BM_Main, PIDGS, u"PIDGS");
BENCHMARK_CAPTURE(BM_Main, PIDMA, u"PIDMA");
// SC2FA in controller mode: integral action, the default model designed in the first step.
BENCHMARK_CAPTURE(BM_Main, SC2FA_controller, u"SC2FA");

// SC2FA in its frequency-sweep experiment: excitation, the observer at the current
// frequency and the window sums every step. A sweep that has ended is started again (TUNE low
// for one tick, then high), so that however long the case runs it times sweeps (their starts
// and ends included; counter "sweeps"); at the sweep rate used one lasts about 4 million ticks.
void BM_Sc2faSweep(benchmark::State& st)
{
    Setup s(u"SC2FA");
    if (s.block != nullptr) {
        const std::pair<const char16_t*, double> params[] = {
            {u"ID", 1}, {u"uamp", 0.5}, {u"wb", 0.5}, {u"wf", 5.0}, {u"cp", 0.9999},
            {u"hilim", 2.0}, {u"lolim", -2.0}};
        for (const auto& [n, v] : params)
            XDouble2AnyVar(s.In(n), v);
        s.ok = s.block->Init(0) == 0 && s.block->Main() == 0;
        XLong2AnyVar(s.In(u"TUNE"), 1);
        s.ok = s.ok && s.block->Main() == 0 && s.Out(u"IDBSY") != 0.0;
    }
    long sweeps = 1;
    bool bTuneLow = false;
    benchrig::RunMainLoop(st, s, "ExtraLib_T not loaded, block not created or no sweep",
                          [&](int k) {
                              if (s.Out(u"IDBSY") == 0.0) {
                                  XLong2AnyVar(s.In(u"TUNE"), bTuneLow ? 1 : 0);
                                  sweeps += bTuneLow ? 1 : 0;
                                  bTuneLow = !bTuneLow;
                              }
                              s.SetSource(1, 0.3 * std::sin(0.01 * (k & 1023)));
                              s.SetSource(2, s.Out(u"mv"));
                          });
    st.counters["sweeps"] = static_cast<double>(sweeps);
}
BENCHMARK(BM_Sc2faSweep);
// The sliding-mode controllers: the observer every tick, the control step once a cycle.
BENCHMARK_CAPTURE(BM_Main, SMHCC, u"SMHCC");
BENCHMARK_CAPTURE(BM_Main, SMHCCA, u"SMHCCA");

// PSMPC on a step response of N samples (first order, a = 0.99) with the coincidence interval
// over the whole response (np1 = 1, np2 = N) and control horizon nc: the free response costs
// about N^2 / 2 products, the search (1 + nc + nc^2) N. N = 11, nc = 5 is the default size;
// N = 999 is the longest response the arrays hold.
void BM_Psmpc(benchmark::State& st, XLONG N, XLONG nc)
{
    Setup s(u"PSMPC");
    if (s.block != nullptr) {
        for (XLONG m = 1; m <= N; ++m)
            *XArrItemD(&s.arrs[0], m - 1) = 0.01 * (1.0 - std::pow(0.99, m)) / (1.0 - 0.99);
        const std::pair<const char16_t*, XLONG> params[] = {
            {u"nsr", N}, {u"np1", 1}, {u"np2", N}, {u"nc", nc}};
        for (const auto& [n, v] : params)
            XLong2AnyVar(s.In(n), v);
        s.SetSource(0, 0.5);
        s.ok = s.block->Init(0) == 0 && s.block->Main() == 0 && s.Out(u"iE") == 0.0;
    }
    benchrig::RunMainLoop(st, s, "ExtraLib_T not loaded, block not created or set-up failed",
                          [&](int k) {
                              s.SetSource(1, 0.001 * (k & 1023));
                              s.SetSource(2, s.Out(u"mv"));
                          });
}
BENCHMARK_CAPTURE(BM_Psmpc, PSMPC_N11_nc5, 11, 5);
BENCHMARK_CAPTURE(BM_Psmpc, PSMPC_N999_nc5, 999, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Psmpc, PSMPC_N999_nc20, 999, 20)->Unit(benchmark::kMicrosecond);

// The runtime's millisecond counter, advanced by hand.
double s_dMs = 0.0;
double ManualMs()
{
    return s_dMs;
}

// One full experiment per iteration from a cold Init with the process at rest: ticks until
// the tuner is idle again (counter "ticks"); skipped when one fails.
void BM_Tuning(benchmark::State& st, const char16_t* pszClass, bool bManual)
{
    Setup s(pszClass);
    if (s.block == nullptr) {
        st.SkipWithError("ExtraLib_T not loaded or block not created");
        return;
    }
    double (*pfnOld)() = SetCurrentTimeHook(&ManualMs);
    if (bManual)
        XLong2AnyVar(s.In(u"MAN"), 1);
    double ticks = 0;
    bool bFailed = false;
    for (auto _ : st) {
        plantsim::Process plant = std::u16string(pszClass) == u"PIDAT"
                                      ? plantsim::Process::Lags(3, 1.0, 1.0, kT)
                                      : plantsim::Process::Fopdt(2.0, 5.0, 3.0, kT);
        if (s.block->Init(0) != 0) {
            bFailed = true;
            break;
        }
        double pv = 0.0;
        int n = 0;
        bool bBusy = false;
        for (; n < 100000; ++n) {
            XLong2AnyVar(s.In(u"TUNE"), n == 0 ? 1 : 0);
            s.SetSource(1, pv);
            s.SetSource(2, s.Out(u"mv"));
            s.block->Main();
            pv = plant.Step(s.Out(u"mv"));
            s_dMs += kT * 1000.0;
            const bool b = s.Out(u"TBSY") != 0.0;
            if (bBusy && !b)
                break;
            bBusy = bBusy || b;
        }
        ticks = n;
        bFailed = bFailed || s.Out(u"TE") != 0.0;
    }
    SetCurrentTimeHook(pfnOld);
    st.counters["ticks"] = ticks;
    if (bFailed)
        st.SkipWithError("experiment failed");
}
BENCHMARK_CAPTURE(BM_Tuning, PIDAT_lags3, u"PIDAT", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tuning, PIDMA_fopdt, u"PIDMA", true)->Unit(benchmark::kMicrosecond);

}  // namespace
