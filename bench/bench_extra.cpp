// Blocks of the extra library: ns per Main of each class with its numeric signal inputs
// connected (the input update included), the library loaded as a plug-in through the
// registry. Pins that take their type from the configuration are given Double; RUN, START
// and SET are held at 1, so that CVM measures and GRADS and AVS run after their first step.
#include <benchmark/benchmark.h>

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

void RunMain(benchmark::State& st, const XCHAR* pszClass)
{
    Setup s(pszClass);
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

}  // namespace
