// Sequence overhead: ns per block of a task's Main over a 1000-block sequence, against a
// plain loop of virtual Main calls over the same blocks and data (the floor). Each block
// refreshes its one connected input and writes y = u + 1.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "blocks/XBlockClass.h"
#include "executive/XTask.h"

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

}  // namespace
