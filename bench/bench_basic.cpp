// Basic block library: ns per Main of GAIN, ADD and EMD with every signal input connected
// (the input update included), the library loaded as a plug-in through the registry; and the
// per-block cost of a task's Main over a 1000-block chain of GAIN blocks next to its floor, a
// plain loop of virtual calls over an index doing the same arithmetic.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "BlockRig.h"
#include "blocks/XBlockCont.h"
#include "executive/XTask.h"
#include "blocks/XPins.h"
#include "registry/GRegistry.h"

namespace {

constexpr XSHORT kSources = 8;

// A source and one block of the class, its signal inputs connected to the source's outputs.
struct Setup : benchrig::BlockRig {
    explicit Setup(const XCHAR* pszClass) : BlockRig(pszClass, kSources, 1.0, 0.25, 0.0)
    {
        if (block == nullptr)
            return;
        for (XSHORT i = 0; i < block->GetInCount(); ++i)
            if ((block->GetInitInAddr(i)->Cfg.wFlags & XIF_PARAM) == 0)
                Connect(i, static_cast<XSHORT>(i % kSources));
        ok = block->Init(0) == 0;
    }
};

void RunMain(benchmark::State& st, const XCHAR* pszClass)
{
    Setup s(pszClass);
    benchrig::RunMainLoop(st, s, "BasicLib_T not loaded or block not created", [](int) {});
}

void BM_GainMain(benchmark::State& st) { RunMain(st, u"GAIN"); }
void BM_AddMain(benchmark::State& st) { RunMain(st, u"ADD"); }
void BM_EmdMain(benchmark::State& st) { RunMain(st, u"EMD"); }

constexpr XSHORT kChain = 1000;

// A level task of kChain GAIN blocks, block i's u connected to block i - 1's y (k = 1, so the
// values stay finite); null when the library or a block cannot be had.
std::unique_ptr<XTask> MakeGainChain()
{
    SetPluginDirectory(nullptr);
    if (g_Registry.FindModuleByName(u"BasicLib") < 0 &&
        g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0) < 0)
        return nullptr;
    std::unique_ptr<XTask> t(new XTask());
    t->SetExtraInCount(0);
    t->SetExtraOutCount(0);
    t->AllocateBlockArray(kChain);
    for (XSHORT i = 0; i < kChain; ++i) {
        g_Registry.Lock();
        XBlock* b = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"GAIN"));
        g_Registry.Unlock();
        if (b == nullptr)
            return nullptr;
        t->AddBlock(b);
        b->SetOwnerSeq(t.get());
    }
    t->AllocateSequenceMemory();
    t->AllocateMemory(1);
    t->SetTaskOwners(t.get(), nullptr);
    for (XSHORT i = 1; i < kChain; ++i) {
        _XIV* in = t->GetBlkAddr(i)->GetInAddr(0);
        in->nSrcBlock = static_cast<XSHORT>(i - 1);
        in->nSrcIndex = 0;
    }
    if (t->Init(0) != 0)
        return nullptr;
    return t;
}

void BM_GainChainTaskMain(benchmark::State& st)
{
    std::unique_ptr<XTask> t = MakeGainChain();
    if (!t) {
        st.SkipWithError("BasicLib_T not loaded or GAIN not created");
        return;
    }
    XSHORT r = 0;
    for (auto _ : st)
        r |= t->Main();
    if (r != 0)
        st.SkipWithError("Main failed");
    st.SetItemsProcessed(st.iterations() * kChain);
    st.SetLabel("per block = time / 1000");
}

// The floor: one virtual call per element over an index, each reading its predecessor's
// output and writing k * u.
struct Step {
    virtual ~Step() = default;
    virtual void Run() = 0;
};
struct GainStep final : Step {
    const double* pU = nullptr;
    double k = 1.0;
    double y = 0.0;
    void Run() override { y = k * *pU; }
};

void BM_PlainVirtualCallLoop(benchmark::State& st)
{
    std::vector<std::unique_ptr<Step>> steps;
    static const double s_dIn = 0.5;
    for (XSHORT i = 0; i < kChain; ++i) {
        auto g = std::make_unique<GainStep>();
        g->pU = i == 0 ? &s_dIn : &static_cast<GainStep*>(steps.back().get())->y;
        steps.push_back(std::move(g));
    }
    std::vector<Step*> index;
    for (auto& p : steps)
        index.push_back(p.get());
    for (auto _ : st) {
        for (size_t i = 0; i < index.size(); ++i)
            index[i]->Run();
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * kChain);
    st.SetLabel("per block = time / 1000");
}

}  // namespace

BENCHMARK(BM_GainChainTaskMain);
BENCHMARK(BM_PlainVirtualCallLoop);
BENCHMARK(BM_GainMain);
BENCHMARK(BM_AddMain);
BENCHMARK(BM_EmdMain);
