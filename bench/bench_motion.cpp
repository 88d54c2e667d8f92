// Motion planner: time per plan over a seeded corpus of random moves, for each planner, as
// the median, the 99th percentile and the maximum over the moves (counters p50_ns, p99_ns,
// max_ns). A plan runs inside a move block's Main, so its worst case is what counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "PeerPlanner.h"
#include "PlanCorpus.h"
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

// Times every plan of the corpus kRuns times per iteration and keeps its fastest run, which
// leaves out preemption by other processes; the percentiles are taken over the moves.
constexpr int kRuns = 5;

template <class F>
void Percentiles(benchmark::State& state, F f)
{
    const auto& corpus = Corpus();
    std::vector<double> ns;
    ns.reserve(corpus.size() * 8);
    for (auto _ : state) {
        for (const Move& m : corpus) {
            double best = 1e30;
            for (int r = 0; r < kRuns; ++r) {
                const auto t0 = std::chrono::steady_clock::now();
                f(m);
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

void BM_VelChangeTime(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        McSegList ph;
        double peak;
        benchmark::DoNotOptimize(mcVelChangeTime(m.s.v, m.e.v, m.s.a, 0.0, &m.lim, &ph, &peak));
        benchmark::DoNotOptimize(ph);
    });
}
BENCHMARK(BM_VelChangeTime)->Iterations(10);

void BM_PlanTrapezoid(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        McSegList out;
        benchmark::DoNotOptimize(mcPlanTrapezoid(m.e.s, m.s.v, m.e.v, &m.lim, &out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_PlanTrapezoid)->Iterations(10);

void BM_PolyRootsQuartic(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        double a[5] = {m.a[0], m.a[1], m.a[2], m.a[3], m.a[4]};
        double roots[4];
        benchmark::DoNotOptimize(CplxPolyRoots(4, a, roots, -3.0, 3.0));
        benchmark::DoNotOptimize(roots);
    });
}
BENCHMARK(BM_PolyRootsQuartic)->Iterations(10);

void BM_PlanJerkLimited(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        McSegList out;
        benchmark::DoNotOptimize(mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_PlanJerkLimited)->Iterations(10);

// Moves that reach the solver: short moves between states, with a non-zero target
// acceleration, where no velocity change alone and no cruise fits.
void BM_SolveStateToState(benchmark::State& state)
{
    Percentiles(state, [](const Move& m) {
        McSegList out;
        const McSva e{m.e.s * 0.02, m.e.v * 0.5, 0.0};
        benchmark::DoNotOptimize(mcSolveStateToState(&m.s, &e, &m.lim, &out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_SolveStateToState)->Iterations(10);

// The median of move i's kRounds times in per (sorted in place).
template <int kRounds>
double MedianOfRounds(std::vector<double>& per, size_t i)
{
    double* r = &per[i * kRounds];
    std::sort(r, r + kRounds);
    return r[kRounds / 2];
}

// Counters of two sets of per-move times (sorted in place): <pre><na>_p50_ns, _p99_ns and
// _max_ns of each, and <pre>ratio_p50 and ratio_p99 (a / b).
void PutPair(benchmark::State& state, const std::string& pre, const char* na, std::vector<double>& a, const char* nb,
             std::vector<double>& b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    const size_t i50 = a.size() / 2, i99 = a.size() * 99 / 100;
    for (const auto& [name, v] : {std::pair{na, &a}, std::pair{nb, &b}}) {
        state.counters[pre + name + "_p50_ns"] = (*v)[i50];
        state.counters[pre + name + "_p99_ns"] = (*v)[i99];
        state.counters[pre + name + "_max_ns"] = v->back();
    }
    state.counters[pre + "ratio_p50"] = a[i50] / b[i50];
    state.counters[pre + "ratio_p99"] = a[i99] / b[i99];
}

// The fastest of kRuns plans of one move, in nanoseconds.
double FastestPlanNs(const plancorpus::Move& m)
{
    double best = 1e30;
    for (int r = 0; r < kRuns; ++r) {
        McSegList out;
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out));
        benchmark::DoNotOptimize(out);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    return best;
}

// The 100 000 moves of bench/PlanCorpus.h, planned in rounds: per move the fastest of
// kRuns runs in each round, the median over the rounds; percentiles over the moves, for all
// of them and for the rest-to-rest (even) and general (odd) ones apart.
void BM_PlanJerkLimitedCorpus(benchmark::State& state)
{
    static const std::vector<plancorpus::Move> corpus = plancorpus::Make();
    constexpr int kRounds = 3;
    std::vector<double> per(corpus.size() * kRounds);
    int round = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < corpus.size(); ++i) {
            per[i * kRounds + static_cast<size_t>(round % kRounds)] = FastestPlanNs(corpus[i]);
        }
        ++round;
    }
    std::vector<double> all, rest, general;
    for (size_t i = 0; i < corpus.size(); ++i) {
        double* r = &per[i * kRounds];
        std::sort(r, r + kRounds);
        all.push_back(r[kRounds / 2]);
        (i % 2 == 0 ? rest : general).push_back(r[kRounds / 2]);
    }
    auto put = [&](const char* name, std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        state.counters[std::string(name) + "p50_ns"] = v[v.size() / 2];
        state.counters[std::string(name) + "p99_ns"] = v[v.size() * 99 / 100];
    };
    put("", all);
    put("rest_", rest);
    put("gen_", general);
}
BENCHMARK(BM_PlanJerkLimitedCorpus)->Iterations(3);

// The cost of unequal acceleration and deceleration limits: the moves of PlanCorpus.h with A = D
// and the same moves with D drawn apart in two of three (MakeUnequal), each move planned in both
// forms interleaved, kRuns times each, the fastest kept, the median of the rounds; p50 and p99
// over the moves for each form and their ratio (A != D / A = D), for all moves and the general
// ones (the rest-to-rest moves never turn back); the largest times.
void BM_PlanUnequalLimits(benchmark::State& state)
{
    static const std::vector<plancorpus::Move> eq = plancorpus::Make();
    static const std::vector<plancorpus::Move> ne = plancorpus::MakeUnequal();
    constexpr int kRounds = 3;
    const size_t n = eq.size();
    std::vector<double> te(n * kRounds), tn(n * kRounds);
    int round = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            te[i * kRounds + static_cast<size_t>(round % kRounds)] = FastestPlanNs(eq[i]);
            tn[i * kRounds + static_cast<size_t>(round % kRounds)] = FastestPlanNs(ne[i]);
        }
        ++round;
    }
    std::vector<double> e[2], u[2];  // all, general
    for (size_t i = 0; i < n; ++i) {
        const double a = MedianOfRounds<kRounds>(te, i), b = MedianOfRounds<kRounds>(tn, i);
        e[0].push_back(a);
        u[0].push_back(b);
        if (i % 2 == 1) {
            e[1].push_back(a);
            u[1].push_back(b);
        }
    }
    PutPair(state, "", "ne", u[0], "eq", e[0]);
    PutPair(state, "gen_", "ne", u[1], "eq", e[1]);
}
BENCHMARK(BM_PlanUnequalLimits)->Iterations(3)->Unit(benchmark::kMillisecond);

// mcPlanJerkLimited against the independent time-optimal planner of PeerPlanner.h on the
// corpus, side by side: per move the two run interleaved, kRuns times each, the fastest run
// of each kept; the median over the rounds (one per iteration); p50 and p99 over the moves for
// every planner and their ratios (project / peer), for all moves, rest-to-rest and general.
// Run it pinned to one core: taskset -c N bench_motion --benchmark_filter=SideBySide
void BM_PlanCorpusSideBySide(benchmark::State& state)
{
    static const std::vector<plancorpus::Move> corpus = plancorpus::Make();
    constexpr int kRounds = 3;
    const size_t n = corpus.size();
    std::vector<double> ours(n * kRounds), theirs(n * kRounds);
    int round = 0;
    double sink = 0.0;
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            const plancorpus::Move& m = corpus[i];
            const peer::Limits L{m.lim.vMax, m.lim.aMax, m.lim.dMax, m.lim.jMax};
            double bestOurs = 1e30, bestPeer = 1e30;
            for (int r = 0; r < kRuns; ++r) {
                McSegList out;
                auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out));
                benchmark::DoNotOptimize(out);
                auto t1 = std::chrono::steady_clock::now();
                bestOurs = std::min(bestOurs, std::chrono::duration<double, std::nano>(t1 - t0).count());
                t0 = std::chrono::steady_clock::now();
                const double T = peer::PlanDuration(m.s.s, m.s.v, m.s.a, m.e.s, m.e.v, m.e.a, L);
                benchmark::DoNotOptimize(T);
                t1 = std::chrono::steady_clock::now();
                sink += T;
                bestPeer = std::min(bestPeer, std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
            ours[i * kRounds + static_cast<size_t>(round % kRounds)] = bestOurs;
            theirs[i * kRounds + static_cast<size_t>(round % kRounds)] = bestPeer;
        }
        ++round;
    }
    benchmark::DoNotOptimize(sink);
    std::vector<double> o[3], p[3];  // all, rest-to-rest, general
    for (size_t i = 0; i < n; ++i) {
        const double a = MedianOfRounds<kRounds>(ours, i), b = MedianOfRounds<kRounds>(theirs, i);
        o[0].push_back(a);
        p[0].push_back(b);
        o[1 + i % 2].push_back(a);
        p[1 + i % 2].push_back(b);
    }
    const char* names[3] = {"", "rest_", "gen_"};
    for (int k = 0; k < 3; ++k)
        PutPair(state, names[k], "ours", o[k], "peer", p[k]);
}
BENCHMARK(BM_PlanCorpusSideBySide)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
