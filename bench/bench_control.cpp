// Process models, PID and step controllers of the basic library: ns per Main with every
// numeric signal input connected (the input update included), the inputs changing in every
// step so that the controllers' accumulators and the models' rings work, the library loaded
// as a plug-in through the registry. Binary inputs stay unconnected (automatic mode).
#include <benchmark/benchmark.h>

#include "BlockRig.h"

namespace {

constexpr XSHORT kSources = 8;

// A source and one block of the class in a task of 0.1 s, its numeric signal inputs
// connected to the source's outputs in turn.
struct Setup : benchrig::BlockRig {
    explicit Setup(const XCHAR* pszClass) : BlockRig(pszClass, kSources, 0.1, 0.05, 0.1)
    {
        if (block == nullptr)
            return;
        XSHORT j = 0;
        for (XSHORT i = 0; i < block->GetInCount(); ++i)
            if (IsDoubleSignal(i))
                Connect(i, static_cast<XSHORT>(j++ % kSources));
        ok = block->Init(0) == 0;
    }
};

void RunMain(benchmark::State& st, const XCHAR* pszClass)
{
    Setup s(pszClass);
    // Every source changes sign in every step.
    benchrig::RunMainLoop(st, s, "BasicLib_T not loaded or block not created", [&](int k) {
        const double sign = (k & 1) != 0 ? -1.0 : 1.0;
        for (XSHORT i = 0; i < kSources; ++i)
            s.outs[i].av.xDouble = sign * (0.1 + 0.05 * i);
    });
}

void BM_MdlMain(benchmark::State& st) { RunMain(st, u"MDL"); }
void BM_MdliMain(benchmark::State& st) { RunMain(st, u"MDLI"); }
void BM_SopdtMain(benchmark::State& st) { RunMain(st, u"SOPDT"); }
void BM_FopdtMain(benchmark::State& st) { RunMain(st, u"FOPDT"); }
void BM_MvdMain(benchmark::State& st) { RunMain(st, u"MVD"); }
void BM_PiduMain(benchmark::State& st) { RunMain(st, u"PIDU"); }
void BM_ScuMain(benchmark::State& st) { RunMain(st, u"SCU"); }
void BM_ScuvMain(benchmark::State& st) { RunMain(st, u"SCUV"); }

}  // namespace

BENCHMARK(BM_MdlMain);
BENCHMARK(BM_MdliMain);
BENCHMARK(BM_SopdtMain);
BENCHMARK(BM_FopdtMain);
BENCHMARK(BM_MvdMain);
BENCHMARK(BM_PiduMain);
BENCHMARK(BM_ScuMain);
BENCHMARK(BM_ScuvMain);
