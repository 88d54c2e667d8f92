// Sequence overhead: ns per block of a task's Main over a 1000-block sequence, against a
// plain loop of virtual Main calls over the same blocks and data (the floor). Each block
// refreshes its one connected input and writes y = u + 1.
//
// Swap tick gap: a running configuration (a quick task every 1 ms tick) swapped for another
// on the real timer; the base ticks between the old one's last run and the new one's first
// that no configuration ran in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "blocks/XBlockClass.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"

namespace {

class BenchBlock : public XBlockClass<BenchBlock> {
public:
    static const _XCR s_Rgs;
    static const _XII s_aIn[];
    static const _XOI s_aOut[];
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override
    {
        if (XIsError(UpdateBlockInputs(s_aIn)))
            return XR_INPUT_ERROR;
        XDouble2AnyVar(GetOutAddr(0), GetDoubleFromAnyVar(&GetInAddr(0)->xav) + 1.0);
        return XR_OK;
    }
    XSHORT Exit() override { return XR_OK; }
};

const _XII BenchBlock::s_aIn[] = {
    {u"u", -1, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(0.0))}}};
const _XOI BenchBlock::s_aOut[] = {{u"y", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefDouble(0.0)}}};
const _XCR BenchBlock::s_Rgs = {
    u"BENCH", {0x34E2CE0F, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &BenchBlock::NewInstance};
const XBlockClassInfo BenchBlock::s_ClassInfo = {&s_Rgs, -1, u"BENCH", 0, s_aIn, 1, s_aOut, 1,
                                                 nullptr, 0, nullptr, 0};

constexpr XSHORT kBlocks = 1000;

// A level task of kBlocks chained blocks (block i reads block i - 1's output).
std::unique_ptr<XTask> MakeTask()
{
    std::unique_ptr<XTask> t(new XTask());
    t->SetExtraInCount(0);
    t->SetExtraOutCount(0);
    t->AllocateBlockArray(kBlocks);
    for (XSHORT i = 0; i < kBlocks; ++i) {
        BenchBlock* b = new BenchBlock();
        t->AddBlock(b);
        b->SetOwnerSeq(t.get());
    }
    t->AllocateSequenceMemory();
    t->AllocateMemory(1);
    t->SetTaskOwners(t.get(), nullptr);
    for (XSHORT i = 1; i < kBlocks; ++i) {
        _XIV* in = t->GetBlkAddr(i)->GetInAddr(0);
        in->nSrcBlock = static_cast<XSHORT>(i - 1);
        in->nSrcIndex = 0;
    }
    t->Init(0);
    return t;
}

void BM_SequenceMain(benchmark::State& state)
{
    std::unique_ptr<XTask> t = MakeTask();
    for (auto _ : state)
        benchmark::DoNotOptimize(t->Main());
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetLabel("per block = time / 1000");
}
BENCHMARK(BM_SequenceMain);

void BM_PlainVirtualLoop(benchmark::State& state)
{
    std::unique_ptr<XTask> t = MakeTask();
    std::vector<XBlock*> blocks;
    for (XSHORT i = 0; i < kBlocks; ++i)
        blocks.push_back(t->GetBlkAddr(i));
    for (auto _ : state) {
        for (XBlock* b : blocks)
            benchmark::DoNotOptimize(b->Main());
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.SetLabel("per block = time / 1000");
}
BENCHMARK(BM_PlainVirtualLoop);

// ---- Swap tick gap ------------------------------------------------------------------------

// Clock values of a configuration's first and last quick-task run, and the most ticks
// without a run between two of its runs (what the load of the machine costs without a swap).
struct RunTicks {
    std::atomic<XLARGE> llFirst{0};
    std::atomic<XLARGE> llLast{0};
    std::atomic<XLARGE> llMaxMissed{0};
};

// Marks the current tick of each run in its configuration's RunTicks.
class TickMarkBlock : public XBlockClass<TickMarkBlock> {
public:
    static const _XCR s_Rgs;
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override
    {
        const XLARGE t = GetCurrentTick();
        XLARGE llNone = 0;
        pTicks->llFirst.compare_exchange_strong(llNone, t);
        const XLARGE llPrev = pTicks->llLast.exchange(t);
        const XLARGE llBase = GetNanoSecTickBase();
        if (llPrev != 0 && (t - llPrev) / llBase - 1 > pTicks->llMaxMissed.load())
            pTicks->llMaxMissed.store((t - llPrev) / llBase - 1);
        return XR_OK;
    }
    XSHORT Exit() override { return XR_OK; }
    RunTicks* pTicks = nullptr;
};

const _XCR TickMarkBlock::s_Rgs = {
    u"TICKMARK", {0x34E2CE10, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TickMarkBlock::NewInstance};
const XBlockClassInfo TickMarkBlock::s_ClassInfo = {&s_Rgs, -1, u"BENCH", 0, nullptr, 0, nullptr, 0,
                                                    nullptr, 0, nullptr, 0};

// A configuration of 1 ms ticks whose quick task runs every tick and marks it.
XExecutive* MakeTickExec(RunTicks* pTicks)
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    XQuickTask* q = new XQuickTask();
    q->SetExtraInCount(0);
    q->SetExtraOutCount(0);
    q->AllocateBlockArray(1);
    TickMarkBlock* b = new TickMarkBlock();
    b->pTicks = pTicks;
    q->AddBlock(b);
    b->SetOwnerSeq(q);
    q->AllocateSequenceMemory();
    q->AllocateMemory(1);
    q->SetExecFactor(1);
    ex->AddQuickTask(q);
    return ex;
}

void WaitFirstRun(const RunTicks& t)
{
    while (t.llFirst.load() == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Counters: lost_ticks, the most base ticks of one swap in which neither configuration ran
// (new first run - old last run - 1 tick), and their mean; steady_lost_ticks, the most ticks
// without a run between two runs of one configuration in the same runs (no swap: the quick
// thread's wake-up latency on this machine); swap_ticks, the longest SwapExecs call in ticks.
void BM_SwapQuickTaskGap(benchmark::State& st)
{
    if (!InitXTimer()) {
        st.SkipWithError("no timer thread");
        return;
    }
    std::vector<std::unique_ptr<RunTicks>> ticks;
    ticks.emplace_back(new RunTicks);
    g_pAltExec = MakeTickExec(ticks.back().get());
    SwapExecs();
    WaitFirstRun(*ticks.back());
    const XLARGE llBase = GetNanoSecTickBase();
    XLARGE llLost = 0, llSwap = 0, llLostSum = 0, llSteady = 0;
    for (auto _ : st) {
        st.PauseTiming();
        RunTicks* pOld = ticks.back().get();
        ticks.emplace_back(new RunTicks);
        RunTicks* pNew = ticks.back().get();
        g_pAltExec = MakeTickExec(pNew);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the old one runs a while
        st.ResumeTiming();
        const XLARGE t0 = GetCurrentTick();
        SwapExecs();
        const XLARGE t1 = GetCurrentTick();
        st.PauseTiming();
        WaitFirstRun(*pNew);
        const XLARGE llGap = (pNew->llFirst.load() - pOld->llLast.load()) / llBase - 1;
        llLost = std::max(llLost, llGap);
        llLostSum += llGap;
        llSwap = std::max(llSwap, (t1 - t0) / llBase);
        llSteady = std::max(llSteady, pOld->llMaxMissed.load());
        ReallocAltExec(0, 0);
        st.ResumeTiming();
    }
    StopActExec();
    ReallocActExec(0);
    ExitXTimer();
    st.counters["lost_ticks"] = static_cast<double>(llLost);
    st.counters["lost_ticks_mean"] = static_cast<double>(llLostSum) / static_cast<double>(st.iterations());
    st.counters["steady_lost_ticks"] = static_cast<double>(llSteady);
    st.counters["swap_ticks"] = static_cast<double>(llSwap);
}
BENCHMARK(BM_SwapQuickTaskGap)->Iterations(20)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
