// Numeric any-value conversions: the per-tick input update path (no allocation).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "streams/XAnyVar.h"

namespace {

_XAV Make(XSHORT nType)
{
    _XAV v{};
    // The conversions take their target type from this tag, so a destination must be tagged before
    // its first use; the value itself starts at zero.
    v.avi = static_cast<XWORD>(XAviOfType(nType) | XAVQ_GOOD);
    return v;
}

// Seeded values that hit every branch: in range, above, below, fractional, NaN.
std::vector<double> Values()
{
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1e10, 1e10);
    // The size must stay a power of two: the loops wrap their index with & 1023.
    std::vector<double> v(1024);
    // Indices 0, 97, ..., 970 give 11 NaNs; the divisor, 1 to 7, spreads the other magnitudes.
    for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 97 == 0) ? std::nan("") : dist(rng) / (1 + i % 7);
    return v;
}

void BM_DoubleToLong(benchmark::State& st)
{
    const std::vector<double> v = Values();
    _XAV d = Make(XAV_LONG);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(XDouble2AnyVar(&d, v[i++ & 1023]));
        // Keeps the stored result observable as well as the return code, so the write is not
        // dropped.
        benchmark::DoNotOptimize(d.av.xLong);
    }
}
BENCHMARK(BM_DoubleToLong);

void BM_LongToDouble(benchmark::State& st)
{
    _XAV d = Make(XAV_DOUBLE);
    XLONG l = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(XLong2AnyVar(&d, l += 7919));
        benchmark::DoNotOptimize(d.av.xDouble);
    }
}
BENCHMARK(BM_LongToDouble);

void BM_FloatToShort(benchmark::State& st)
{
    const std::vector<double> v = Values();
    _XAV d = Make(XAV_SHORT);
    size_t i = 0;
    for (auto _ : st) {
        // The factor brings 1e10 down to 1e5, past the 16-bit range, while entries divided by 7
        // stay below 14286 and fit.
        benchmark::DoNotOptimize(XFloat2AnyVar(&d, static_cast<float>(v[i++ & 1023] * 1e-5)));
        benchmark::DoNotOptimize(d.av.xShort);
    }
}
BENCHMARK(BM_FloatToShort);

// AnyVar2AnyVar over a table of source/destination type pairs (all numeric).
void BM_AnyVar2AnyVar(benchmark::State& st)
{
    const std::vector<double> v = Values();
    const XSHORT aTypes[] = {XAV_BOOL, XAV_BYTE, XAV_SHORT, XAV_LONG, XAV_WORD, XAV_DWORD,
                             XAV_FLOAT, XAV_DOUBLE, XAV_TIME, XAV_LARGE, XAV_ERROR};
    std::vector<_XAV> src, dst;
    for (size_t i = 0; i < 256; ++i) {
        _XAV s = Make(aTypes[i % 11]);
        XDouble2AnyVar(&s, v[i]);
        src.push_back(s);
        // The source type cycles fastest: i = 13 pairs SHORT with BYTE. All 121 pairs occur by i =
        // 120, then the table repeats.
        dst.push_back(Make(aTypes[(i / 11) % 11]));
    }
    size_t i = 0;
    for (auto _ : st) {
        size_t k = i++ & 255;
        benchmark::DoNotOptimize(AnyVar2AnyVar(&dst[k], &src[k]));
    }
}
BENCHMARK(BM_AnyVar2AnyVar);

void BM_GetDoubleFromAnyVar(benchmark::State& st)
{
    _XAV a = Make(XAV_LARGE);
    // Below 2^53, so a double holds it exactly.
    a.av.xLarge = 123456789012345LL;
    for (auto _ : st) benchmark::DoNotOptimize(GetDoubleFromAnyVar(&a));
}
BENCHMARK(BM_GetDoubleFromAnyVar);

}  // namespace
