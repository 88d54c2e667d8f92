// NC line interpretation: lines per second over seeded programs of motion lines, comment lines
// and a mix of both (items per second = lines per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gcode/McNcParse.h"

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

}  // namespace
