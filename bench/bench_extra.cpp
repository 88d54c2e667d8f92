// Blocks of the extra library: ns per Main of each class with its numeric signal inputs
// connected (the input update included), the library loaded as a plug-in through the
// registry. Pins that take their type from the configuration are given Double; RUN, START
// and SET are held at 1, so that CVM measures and GRADS and AVS run after their first step.
// The raw-value output blocks are left out: their Main needs a driver of an executive.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "BlockRig.h"

namespace {

constexpr XSHORT kSources = 4;

struct Setup : benchrig::BlockRig {
    explicit Setup(const XCHAR* pszClass)
        : BlockRig(pszClass, kSources, 1.0, 0.25, 0.001, u"ExtraLib", u"ExtraLib_T")
    {
        if (block == nullptr)
            return;
        for (XSHORT i = 0; i < block->GetOutCount(); ++i)
            if (XAVType(&outs[kSources + i]) == XAV_EMPTY)
                outs[kSources + i] = XAVDefDouble(0.0);
        for (XSHORT i = 0; i < block->GetInCount(); ++i) {
            const std::u16string name = block->GetInitInAddr(i)->pszName;
            if (XAVType(&ins[i].xav) == XAV_EMPTY)
                ins[i].xav = XAVDefDouble(0.0);
            if (name == u"RUN" || name == u"START" || name == u"SET")
                XAVSetBool(&ins[i].xav, 1);
            else if (IsDoubleSignal(i) || XAVType(&ins[i].xav) == XAV_DOUBLE)
                if ((block->GetInitInAddr(i)->Cfg.wFlags & XIF_PARAM) == 0)
                    Connect(i, static_cast<XSHORT>(i % kSources));
        }
        ok = block->Init(0) == 0;
    }
};

// pfnPrepare, when given, sets parameters or arrays of the block before a second Init (the
// first may have failed for want of them).
void RunMain(benchmark::State& st, const XCHAR* pszClass,
             const std::function<void(Setup&)>& pfnPrepare = nullptr)
{
    Setup s(pszClass);
    if (s.block != nullptr && pfnPrepare) {
        pfnPrepare(s);
        s.ok = s.block->Init(0) == 0;
    }
    // A new input value every step.
    benchrig::RunMainLoop(st, s, "ExtraLib_T not loaded, block not created or Init failed",
                          [&](int k) { XAVSetDouble(&s.outs[0], 1.0 + (k & 1023) * 0.001); });
}

#define EXTRA_BENCH(C)                                          \
    void BM_##C(benchmark::State& st) { RunMain(st, u## #C); } \
    BENCHMARK(BM_##C)

EXTRA_BENCH(VIN);
EXTRA_BENCH(VOUT);
EXTRA_BENCH(QFD);
EXTRA_BENCH(QFC);
EXTRA_BENCH(ASW);
EXTRA_BENCH(AVS);
EXTRA_BENCH(S1OF2);
EXTRA_BENCH(SAI);
EXTRA_BENCH(GRADS);
EXTRA_BENCH(CVM);
EXTRA_BENCH(ZV4IS);

// A class with one parameter set to the benchmark's argument before a second Init.
void RunWithParam(benchmark::State& st, const XCHAR* pszClass, const XCHAR* pszParam)
{
    RunMain(st, pszClass, [&st, pszParam](Setup& s) {
        for (XSHORT i = 0; i < s.block->GetInCount(); ++i)
            if (std::u16string(s.block->GetInitInAddr(i)->pszName) == pszParam)
                XLong2AnyVar(&s.ins[i].xav, static_cast<XLONG>(st.range(0)));
    });
}

// EATMT with a table of ntr rows (zeroed: state 0, condition 0, which never holds), so that
// every step scans the whole table.
void BM_EATMT(benchmark::State& st) { RunWithParam(st, u"EATMT", u"ntr"); }
BENCHMARK(BM_EATMT)->Arg(4)->Arg(1024);

// KDER of filter orders 2, 4 and 10 (one, two and five sections).
void BM_KDER(benchmark::State& st) { RunWithParam(st, u"KDER", u"norder"); }
BENCHMARK(BM_KDER)->Arg(2)->Arg(4)->Arg(10);

// A state-space model of order n with one input and one output: A diagonal (a), B and C all
// ones, x0 zero, the matrices' rows and elements set as a configuration sets them.
void SetModel(Setup& s, int n, double a)
{
    auto matrix = [&s](XSHORT k, int rows, int cols) {
        _XABV& m = s.arrs[static_cast<size_t>(k)];
        m.nRows = static_cast<XSHORT>(rows);
        m.lTail = 0;
        m.lHead = rows * cols * 8;
        return reinterpret_cast<double*>(m.pData);
    };
    double* A = matrix(0, n, n);
    for (int i = 0; i < n; ++i)
        A[i + n * i] = a;
    double* B = matrix(1, n, 1);
    double* C = matrix(2, 1, n);
    for (int i = 0; i < n; ++i)
        B[i] = C[i] = 1.0;
    matrix(3, 1, 1);
    matrix(4, n, 1);
}

// CSSM, DSSM and their delayed forms (del 0) of model orders 1, 4 and 10.
void BM_CSSM(benchmark::State& st)
{
    RunMain(st, u"CSSM", [&st](Setup& s) { SetModel(s, static_cast<int>(st.range(0)), -1.0); });
}
BENCHMARK(BM_CSSM)->Arg(1)->Arg(4)->Arg(10);
void BM_DSSM(benchmark::State& st)
{
    RunMain(st, u"DSSM", [&st](Setup& s) { SetModel(s, static_cast<int>(st.range(0)), 0.5); });
}
BENCHMARK(BM_DSSM)->Arg(1)->Arg(4)->Arg(10);
void BM_CDELSSM(benchmark::State& st)
{
    RunMain(st, u"CDELSSM", [&st](Setup& s) { SetModel(s, static_cast<int>(st.range(0)), -1.0); });
}
BENCHMARK(BM_CDELSSM)->Arg(1)->Arg(4)->Arg(10);
void BM_DDELSSM(benchmark::State& st)
{
    RunMain(st, u"DDELSSM", [&st](Setup& s) { SetModel(s, static_cast<int>(st.range(0)), 0.5); });
}
BENCHMARK(BM_DDELSSM)->Arg(1)->Arg(4)->Arg(10);

}  // namespace
