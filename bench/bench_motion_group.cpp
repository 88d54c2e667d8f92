// Coordinated planner of the axes group: time per plan and per sample of each command kind,
// and per machine/product transform, over a seeded corpus of random commands of six
// coordinates, as the median, the 99th percentile and the maximum (counters p50_ns, p99_ns,
// max_ns). Planning and sampling run inside the group block's Main, so the worst case counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "group/McGroupPlan.h"
#include "group/McTransform.h"
#include "platform/XPrint.h"

namespace {

constexpr int kCorpus = 2000;
constexpr int kN = 6;
constexpr int kRuns = 5;

// One random command: its limits and end point, a start state moving toward it, a moving
// frame, the member axes' limits and a sample time inside the profile.
struct Cmd {
    double par[kMcRecSize];
    double start[4 * kN];
    double frame[kMcFrameSize];
    McAxisLimits axes[kN];
    double tSample;
    double plan[kMcRecSize];  // a plan made untimed, for the sample benchmark
    int32_t status;
};

McGroupView View(const Cmd& c)
{
    McGroupView g;
    g.mcsCount = g.acsCount = kN;
    g.posCount = 3;
    g.velocity = 2.0;
    g.acceleration = 5.0;
    g.sample = 0.001;
    g.kinFunc = mcKinIdentity;
    g.frame = c.frame;
    for (int i = 0; i < kN; ++i)
        g.axes[i] = c.axes[i];
    return g;
}

const std::vector<Cmd>& Corpus()
{
    static const std::vector<Cmd> cmds = [] {
        std::mt19937_64 gen(4343);
        auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
        std::vector<Cmd> v(kCorpus);
        for (Cmd& c : v) {
            c = Cmd{};
            c.par[MCP_VELOCITY] = U(0.2, 2);
            c.par[MCP_ACCELERATION] = U(0.5, 5);
            c.par[MCP_JERK] = U(5, 100);
            const double v0 = U(0, 0.5) * c.par[MCP_VELOCITY];
            double d[kN], L = 0;
            for (int i = 0; i < kN; ++i) {
                c.start[i] = U(-1, 1);
                d[i] = U(-1, 1);
                L += d[i] * d[i];
            }
            L = std::sqrt(L);
            for (int i = 0; i < kN; ++i) {
                c.par[MCP_TARGET + i] = c.start[i] + d[i];
                c.start[kN + i] = v0 * d[i] / L;
            }
            for (double& f : c.frame)
                f = U(-0.5, 0.5);
            for (McAxisLimits& a : c.axes)
                a = McAxisLimits{true, U(0.5, 2), U(1, 5), U(1, 5), U(10, 100)};
            c.tSample = U(0, 1);
        }
        return v;
    }();
    return cmds;
}

// Times f on every command of the corpus kRuns times, each time after an untimed prep, and
// keeps the fastest run of each; the percentiles are taken over the commands.
template <class P, class F>
void Percentiles(benchmark::State& state, P prep, F f)
{
    SetPrintFlags(0);
    const auto& corpus = Corpus();
    std::vector<double> ns;
    ns.reserve(corpus.size() * 8);
    for (auto _ : state) {
        for (const Cmd& c : corpus) {
            double best = 1e30;
            for (int r = 0; r < kRuns; ++r) {
                Cmd w = c;
                const McGroupView g = View(w);
                prep(g, w);
                const auto t0 = std::chrono::steady_clock::now();
                f(g, w);
                const auto t1 = std::chrono::steady_clock::now();
                best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
            ns.push_back(best);
        }
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    state.counters["max_ns"] = ns.back();
    state.SetItemsProcessed(static_cast<int64_t>(ns.size()) * kRuns);
}
template <class F>
void Percentiles(benchmark::State& state, F f)
{
    Percentiles(state, [](const McGroupView&, Cmd&) {}, f);
}

template <McComputeFunc F>
void Plan(const McGroupView& g, Cmd& c, uint32_t cmd, double jerk, uint32_t cmd2 = 0, const double* par2 = nullptr,
          int32_t status = -1)
{
    double state[kMcRecSize];
    c.par[MCP_JERK] = jerk;
    benchmark::DoNotOptimize(F(&g, kN, c.start, cmd, c.par, cmd2, par2, &status, state));
    benchmark::DoNotOptimize(state);
}

void BM_ComputeLinTrapezoid(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) { Plan<mcComputeLin>(g, c, MCC_MCS | MCK_LINEAR, 0.0); });
}
BENCHMARK(BM_ComputeLinTrapezoid)->Iterations(5);

void BM_ComputeLinJerkLimited(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        Plan<mcComputeLin>(g, c, MCC_MCS | MCK_LINEAR, c.par[MCP_JERK]);
    });
}
BENCHMARK(BM_ComputeLinJerkLimited)->Iterations(5);

// A direct command in product coordinates: frame and kinematics for start and target, the
// member axes' limits, a jerk-limited line.
void BM_ComputeDirPcs(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        Plan<mcComputeDir>(g, c, MCC_PCS | MCK_DIRECT, c.par[MCP_JERK]);
    });
}
BENCHMARK(BM_ComputeDirPcs)->Iterations(5);

void BM_ComputeStop(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) { Plan<mcComputeStop>(g, c, MCC_MCS | 0xA11, c.par[MCP_JERK]); });
}
BENCHMARK(BM_ComputeStop)->Iterations(5);

// A stop request braking a running line along its path.
void BM_ComputeLinStopRequest(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        const double stop[4] = {0, 0, c.par[MCP_ACCELERATION], c.par[MCP_JERK]};
        Plan<mcComputeLin>(g, c, MCC_MCS | MCK_LINEAR, c.par[MCP_JERK], MCC_MCS | 0xA11, stop, 1);
    });
}
BENCHMARK(BM_ComputeLinStopRequest)->Iterations(5);

// One sample of a planned jerk-limited line at a random time inside the profile: the
// integration over every breakpoint passed since the plan started, as the first sample after
// a re-plan does (the samples of the following ticks pass at most one).
void BM_SampleLin(benchmark::State& state)
{
    Percentiles(
        state,
        [](const McGroupView& g, Cmd& c) {
            c.status = -1;
            mcComputeLin(&g, kN, c.start, MCC_MCS | MCK_LINEAR, c.par, 0, nullptr, &c.status, c.plan);
        },
        [](const McGroupView& g, Cmd& c) {
            double out[4 * kN];
            benchmark::DoNotOptimize(mcSampleLin(&g, kN, c.tSample, out, &c.status, c.plan));
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(BM_SampleLin)->Iterations(5);

void BM_TransformStatic(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        std::fill(c.frame + 6, c.frame + kMcFrameSize, 0.0);
        double out[4 * kN];
        benchmark::DoNotOptimize(mcPcsToMcs(kN, 3, 0.0, c.frame, c.start, out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TransformStatic)->Iterations(5);

void BM_TransformMoving(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        double out[4 * kN];
        benchmark::DoNotOptimize(mcPcsToMcs(kN, 3, 0.002, c.frame, c.start, out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TransformMoving)->Iterations(5);

}  // namespace
