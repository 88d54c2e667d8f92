// Motion planner: time per plan over a seeded corpus of random moves, for each planner, as
// the median, the 99th percentile and the maximum of single plans (counters p50_ns, p99_ns,
// max_ns). A plan runs inside a move block's Main, so its worst case is what counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "planner/Cplx.h"
#include "planner/McPlanner.h"

namespace {

constexpr int kCorpus = 4000;

struct Move {
    McLimits lim;
    McSva s, e;
    double a[5];
};

const std::vector<Move>& Corpus()
{
    static const std::vector<Move> moves = [] {
        std::mt19937_64 gen(4242);
        auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
        std::vector<Move> v(kCorpus);
        for (Move& m : v) {
            m.lim = McLimits{};
            m.lim.posRange = 100;
            m.lim.vMax = U(0.5, 3);
            m.lim.aMax = U(0.5, 4);
            m.lim.dMax = U(0.5, 4);
            m.lim.jMax = U(2, 80);
            m.lim.sample = 0.001;
            m.lim.allowOvershoot = true;
            const double A = std::min(m.lim.aMax, m.lim.dMax);
            m.s = McSva{0.0, U(-m.lim.vMax, m.lim.vMax) * 0.8, U(-A, A) * 0.5};
            m.e = McSva{U(-20, 20), U(-m.lim.vMax, m.lim.vMax) * 0.8, 0.0};
            for (double& c : m.a)
                c = U(-10, 10);
        }
        return v;
    }();
    return moves;
}

// Times f(move) once per corpus entry per iteration and reports the percentiles.
template <class F>
void Percentiles(benchmark::State& state, F f)
{
    const auto& corpus = Corpus();
    std::vector<double> ns;
    ns.reserve(corpus.size() * 8);
    for (auto _ : state) {
        for (const Move& m : corpus) {
            const auto t0 = std::chrono::steady_clock::now();
            f(m);
            const auto t1 = std::chrono::steady_clock::now();
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    state.counters["max_ns"] = ns.back();
    state.SetItemsProcessed(static_cast<int64_t>(ns.size()));
}

void BM_VelChangeTime(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        McSegList ph;
        double peak;
        benchmark::DoNotOptimize(mcVelChangeTime(m.s.v, m.e.v, m.s.a, 0.0, &m.lim, &ph, &peak));
        benchmark::DoNotOptimize(ph);
    });
}
BENCHMARK(BM_VelChangeTime)->Iterations(50);

void BM_PlanTrapezoid(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        McSegList out;
        benchmark::DoNotOptimize(mcPlanTrapezoid(m.e.s, m.s.v, m.e.v, &m.lim, &out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_PlanTrapezoid)->Iterations(50);

void BM_PolyRootsQuartic(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        double a[5] = {m.a[0], m.a[1], m.a[2], m.a[3], m.a[4]};
        double roots[4];
        benchmark::DoNotOptimize(CplxPolyRoots(4, a, roots, -3.0, 3.0));
        benchmark::DoNotOptimize(roots);
    });
}
BENCHMARK(BM_PolyRootsQuartic)->Iterations(50);

}  // namespace
