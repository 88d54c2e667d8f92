// Process models, PID and step controllers of the basic library: ns per Main with every
// numeric signal input connected (the input update included), the inputs changing in every
// step so that the controllers' accumulators and the models' rings work, the library loaded
// as a plug-in through the registry. Binary inputs stay unconnected (automatic mode).
#include <benchmark/benchmark.h>

#include <vector>

#include "blocks/XBlockCont.h"
#include "blocks/XPins.h"
#include "registry/GRegistry.h"

namespace {

// Source of the connected inputs: outputs only, no cycle.
class Source : public XBlock {
public:
    explicit Source(XSHORT nOut) { m_nOutCount = nOut; }
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"BENCH"; }
    XWORD GetClassFlags() override { return 0; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
};

// A task with a period of 0.1 s.
class Task : public XBlockCont {
public:
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"SYSTEM"; }
    XWORD GetClassFlags() override { return XCF_EXECUTABLE | XCF_SEQUENCE; }
    double GetPeriod() override { return 0.1; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
};

constexpr XSHORT kSources = 8;

struct Setup {
    explicit Setup(const XCHAR* pszClass)
    {
        SetPluginDirectory(nullptr);
        if (g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0) < 0)
            return;
        g_Registry.Lock();
        block = dynamic_cast<XBlock*>(g_Registry.NewInstance(pszClass));
        g_Registry.Unlock();
        if (block == nullptr)
            return;
        src = new Source(kSources);
        task.AllocateBlockArray(2);
        task.AddBlock(src);
        task.AddBlock(block);
        src->SetOwnerSeq(&task);
        block->SetOwnerSeq(&task);
        ins.assign(block->GetInCount(), _XIV{});
        outs.assign(kSources + block->GetOutCount(), _XAV{});
        stats.assign(block->GetStatCount(), _XAV{});
        arrs.assign(block->GetArrCount(), _XABV{});
        _XIV* pi = ins.data();
        _XOV* po = outs.data();
        _XSV* ps = stats.data();
        _XABV* pa = arrs.data();
        src->SetVariablePointers(&pi, &po, &ps, &pa, 1);
        block->SetVariablePointers(&pi, &po, &ps, &pa, 1);
        for (_XABV& a : arrs) {
            data.emplace_back(static_cast<size_t>(a.lByteSize) / sizeof(double) + 1);
            a.pData = reinterpret_cast<XBYTE*>(data.back().data());
        }
        for (XSHORT i = 0; i < kSources; ++i) {
            outs[i] = XAVDefDouble(0.1 + 0.05 * i);
            outs[i].avi |= XAVQ_GOOD;
        }
        XSHORT j = 0;
        for (XSHORT i = 0; i < block->GetInCount(); ++i) {
            const _XII* d = block->GetInitInAddr(i);
            if ((d->Cfg.wFlags & XIF_PARAM) == 0 && XAviType(d->Cfg.xDefault.xav.avi) == XAV_DOUBLE) {
                ins[i].nSrcBlock = 0;
                ins[i].nSrcIndex = static_cast<XSHORT>(j++ % kSources);
            }
        }
        ok = block->Init(0) == 0;
    }
    Task task;
    Source* src = nullptr;
    XBlock* block = nullptr;
    std::vector<_XIV> ins;
    std::vector<_XOV> outs;
    std::vector<_XSV> stats;
    std::vector<_XABV> arrs;
    std::vector<std::vector<double>> data;
    bool ok = false;
};

void RunMain(benchmark::State& st, const XCHAR* pszClass)
{
    Setup s(pszClass);
    if (!s.ok) {
        st.SkipWithError("BasicLib_T not loaded or block not created");
        return;
    }
    XSHORT r = 0;
    double sign = 1.0;
    for (auto _ : st) {
        sign = -sign;
        for (XSHORT i = 0; i < kSources; ++i)
            s.outs[i].av.xDouble = sign * (0.1 + 0.05 * i);
        r |= s.block->Main();
        benchmark::DoNotOptimize(s.outs[kSources]);
    }
    if (r != 0)
        st.SkipWithError("Main failed");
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
