// NC line interpretation: lines per second over seeded programs of motion lines, comment lines
// and a mix of both (items per second = lines per second).
// Cutter-radius compensation: ns per NcCutterComp call on seeded corners of each kind (inside and
// outside line corners, line-arc, arc-arc, lead-in), with the median, 99th percentile and
// largest time of a call (counters p50_ns, p99_ns, max_ns; each sample is a batch of calls).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "nc/McNcCutterComp.h"
#include "nc/McNcParse.h"

namespace {

struct Sink : NcParseHost {
    size_t n = 0;
    void Message(uint32_t, const std::string&) override {}
    void PushRecord(const NcRecord& r) override { n += r.v[NcRecord::Kind] > 0; }
    void PushMCode(double) override {}
    double Period() override { return 0.001; }
    bool PushReturn(int32_t) override { return false; }
    bool PopReturn(int&) override { return false; }
    int OpenProgram(int32_t) override { return 0; }
};

// kind 0: motion lines, 1: comment lines, 2: both alternating.
std::vector<std::string> Program(int kind)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-500, 500);
    std::vector<std::string> lines;
    char buf[160];
    for (int i = 0; i < 10000; ++i) {
        if (kind == 1 || (kind == 2 && i % 2 == 1)) {
            std::snprintf(buf, sizeof buf, "(comment line %d of the program, no words)", i);
        } else if (i % 3 == 0) {
            std::snprintf(buf, sizeof buf, "N%d G02 X%.4f Y%.4f I%.4f J%.4f F1200", i, u(rng), u(rng), u(rng), u(rng));
        } else {
            std::snprintf(buf, sizeof buf, "N%d G01 X%.4f Y%.4f Z%.4f F3000 M08", i, u(rng), u(rng), u(rng));
        }
        lines.emplace_back(buf);
    }
    return lines;
}

void BM_ParseLines(benchmark::State& state)
{
    const std::vector<std::string> lines = Program(static_cast<int>(state.range(0)));
    Sink sink;
    NcParser p(sink);
    for (auto _ : state) {
        p.Reset();
        for (const std::string& l : lines)
            benchmark::DoNotOptimize(p.ParseLine(l, false));
    }
    benchmark::DoNotOptimize(sink.n);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ParseLines)->ArgName("comments")->Arg(0)->Arg(1)->Arg(2);

struct CompSink : NcCompHost {
    double CutterRadius(int32_t) override { return 1.5; }
    void Message(uint32_t, const std::string&) override {}
    void SetErrCode(int) override {}
    void RequestStop() override {}
};

struct Corner {
    NcRecord prev, cur, next;
};

NcRecord CompRec(double kind, double x, double y, double cx, double cy, double comp)
{
    NcRecord r;
    r.v[NcRecord::Kind] = kind;
    r.v[NcRecord::X] = x, r.v[NcRecord::Y] = y;
    r.v[NcRecord::CX] = cx, r.v[NcRecord::CY] = cy;
    r.v[NcRecord::CutterMode] = comp;
    r.v[NcRecord::D] = 1;
    return r;
}

// kind 0: line-line inside, 1: line-line outside (corner arc), 2: line-arc, 3: arc-arc, 4: lead-in.
// Corners at the origin in seeded directions, edges of 10 to 50.
std::vector<Corner> Corners(int kind)
{
    std::mt19937 rng(83);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Corner> v;
    for (int i = 0; i < 256; ++i) {
        const double a = 2 * M_PI * u(rng), l0 = 10 + 40 * u(rng), l1 = 10 + 40 * u(rng);
        const double turn = (0.2 + 2.4 * u(rng)) * (kind == 1 ? -1 : 1);
        const double px = -l0 * std::cos(a), py = -l0 * std::sin(a);
        const double nx = l1 * std::cos(a + turn), ny = l1 * std::sin(a + turn);
        Corner c;
        c.prev = CompRec(3, px, py, 0, 0, kind == 4 ? 0 : 1);
        if (kind == 3) {
            // Two clockwise arcs: the first ends at the corner, the second starts there.
            c.cur = CompRec(4, 0, 0, px / 2 + py, py / 2 - px, 1);
            c.next = CompRec(4, nx, ny, nx / 2 - ny / 2, ny / 2 + nx / 2, 1);
        } else {
            c.cur = CompRec(3, 0, 0, 0, 0, 1);
            c.next = kind == 2 ? CompRec(4, nx, ny, nx / 2 - ny, ny / 2 + nx, 1) : CompRec(3, nx, ny, 0, 0, 1);
        }
        v.push_back(c);
    }
    return v;
}

void BM_CutterComp(benchmark::State& state)
{
    const std::vector<Corner> corners = Corners(static_cast<int>(state.range(0)));
    CompSink sink;
    NcRecord extra;
    std::vector<double> ns;
    constexpr int kBatch = 16;
    int64_t calls = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < corners.size(); i += kBatch) {
            const auto t0 = std::chrono::steady_clock::now();
            for (size_t k = i; k < i + kBatch; ++k) {
                const Corner& c = corners[k];
                double x = 0, y = 0;
                benchmark::DoNotOptimize(NcCutterComp(sink, c.prev, c.cur, &c.next, x, y, extra));
                benchmark::DoNotOptimize(x);
            }
            const auto t1 = std::chrono::steady_clock::now();
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
        }
        calls += static_cast<int64_t>(corners.size());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    state.counters["max_ns"] = ns.back();
    state.SetItemsProcessed(calls);
}
BENCHMARK(BM_CutterComp)->ArgName("corner")->DenseRange(0, 4);

}  // namespace
