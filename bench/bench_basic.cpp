// Basic block library: ns per Main of GAIN, ADD and EMD with every signal input connected
// (the input update included), the library loaded as a plug-in through the registry; and the
// per-block cost of a task's Main over a 1000-block chain of GAIN blocks next to its floor, a
// plain loop of virtual calls over an index doing the same arithmetic, each run back to back
// (hot caches) and as a periodic task finds them (see Periodic below).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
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

// The floor's chain: kChain steps allocated one after another, and their index.
struct GainSteps {
    GainSteps()
    {
        static const double s_dIn = 0.5;
        for (XSHORT i = 0; i < kChain; ++i) {
            auto g = std::make_unique<GainStep>();
            g->pU = i == 0 ? &s_dIn : &static_cast<GainStep*>(steps.back().get())->y;
            steps.push_back(std::move(g));
        }
        for (auto& p : steps)
            index.push_back(p.get());
    }
    void Run()
    {
        for (size_t i = 0; i < index.size(); ++i)
            index[i]->Run();
        benchmark::ClobberMemory();
    }
    std::vector<std::unique_ptr<Step>> steps;
    std::vector<Step*> index;
};

void BM_PlainVirtualCallLoop(benchmark::State& st)
{
    GainSteps g;
    for (auto _ : st)
        g.Run();
    st.SetItemsProcessed(st.iterations() * kChain);
    st.SetLabel("per block = time / 1000");
}

// Periodic form. A task of a 10 ms period finds its blocks, pins and code no longer in the
// core's private caches: between two runs the timer, the other tasks, the drivers, the
// protocol's threads and the machine's other processes run on that core. Each run here is
// preceded by a pass over the benchmark's argument in MB of other memory, and only the run
// itself is timed: 4 MB (four times this machine's 1 MB L2) leaves L1 and L2 holding none of
// the chain, which then comes from the shared L3; 64 MB (more than the L3 a core shares with
// its neighbours) also pushes most of it out of L3, as the other programs of a loaded machine
// do within 10 ms. Argument 0 instead sleeps 10 ms before each run: the caches as this machine
// really leaves them after a period, which depends on what else runs on it (not deterministic).
//
// The chain and its floor run alternately in one benchmark, each after a pass (or sleep) of
// its own, so that the two see the same machine over the same seconds: a load that comes and
// goes during the run moves both figures, not their ratio.
class Periodic {
public:
    explicit Periodic(int64_t nMB) : m_buf(static_cast<size_t>(nMB << 20) / sizeof(std::uint64_t), 1) {}
    // Seconds of one run of f after an eviction pass.
    template <class F>
    double Time(F f)
    {
        Evict();
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(t1 - t0).count();
    }

private:
    // Touches the whole buffer, one read and one write per cache line; sleeps 10 ms when the
    // buffer is empty.
    void Evict()
    {
        if (m_buf.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        for (size_t i = 0; i < m_buf.size(); i += 64 / sizeof(std::uint64_t))
            m_buf[i] += 1;
        benchmark::DoNotOptimize(m_buf.data());
        benchmark::ClobberMemory();
    }

    std::vector<std::uint64_t> m_buf;
};

// Median of the runs in ns per block. On a loaded machine a run is now and then preempted,
// which a mean takes in and the median leaves out.
double MedianNsPerBlock(std::vector<double> runs)
{
    if (runs.empty())
        return 0.0;
    const auto mid = runs.begin() + static_cast<std::ptrdiff_t>(runs.size() / 2);
    std::nth_element(runs.begin(), mid, runs.end());
    return *mid * 1e9 / kChain;
}

// One iteration is a run of the chain and a run of the floor, in turns first; the time column
// is the chain's. Counters: chain_ns and floor_ns per block (median runs) and their ratio.
void BM_GainChainAndFloorPeriodic(benchmark::State& st)
{
    std::unique_ptr<XTask> t = MakeGainChain();
    if (!t) {
        st.SkipWithError("BasicLib_T not loaded or GAIN not created");
        return;
    }
    GainSteps g;
    Periodic p(st.range(0));
    std::vector<double> chain, floor;
    chain.reserve(static_cast<size_t>(st.max_iterations));
    floor.reserve(static_cast<size_t>(st.max_iterations));
    XSHORT r = 0;
    bool bChainFirst = true;
    for (auto _ : st) {
        if (!bChainFirst)
            floor.push_back(p.Time([&] { g.Run(); }));
        chain.push_back(p.Time([&] { r |= t->Main(); }));
        if (bChainFirst)
            floor.push_back(p.Time([&] { g.Run(); }));
        st.SetIterationTime(chain.back());
        bChainFirst = !bChainFirst;
    }
    if (r != 0) {
        st.SkipWithError("Main failed");
        return;
    }
    const double dChain = MedianNsPerBlock(chain);
    const double dFloor = MedianNsPerBlock(floor);
    st.counters["chain_ns"] = dChain;
    st.counters["floor_ns"] = dFloor;
    st.counters["ratio"] = dFloor > 0.0 ? dChain / dFloor : 0.0;
    st.SetItemsProcessed(st.iterations() * kChain);
    st.SetLabel("per block = time / 1000");
}

}  // namespace

BENCHMARK(BM_GainChainTaskMain);
BENCHMARK(BM_PlainVirtualCallLoop);
// Manual time counts only the runs, so the iterations are fixed: the passes take longer.
BENCHMARK(BM_GainChainAndFloorPeriodic)->Arg(4)->Iterations(4000)->UseManualTime();
BENCHMARK(BM_GainChainAndFloorPeriodic)->Arg(64)->Iterations(300)->UseManualTime();
BENCHMARK(BM_GainChainAndFloorPeriodic)->Arg(0)->Iterations(200)->UseManualTime();
BENCHMARK(BM_GainMain);
BENCHMARK(BM_AddMain);
BENCHMARK(BM_EmdMain);
