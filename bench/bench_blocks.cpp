// Block input update: ns per UpdateBlockInputs of a block with 8 connected inputs (the
// per-tick cost every library block pays at the start of Main).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "blocks/XBlockCont.h"

namespace {

// A block with chosen pin counts; the cycle does nothing.
class PlainBlock : public XBlock {
public:
    PlainBlock(XSHORT nIn, XSHORT nOut)
    {
        m_nInCount = nIn;
        m_nOutCount = nOut;
    }
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"BENCH"; }
    XWORD GetClassFlags() override { return 0; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
};

class Task : public XBlockCont {
public:
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"SYSTEM"; }
    XWORD GetClassFlags() override { return 0x000E; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
};

constexpr int kInputs = 8;

// Source block with 8 outputs of the source type, a target with 8 inputs of the input type
// connected to them one to one.
struct Setup {
    Setup(XSHORT srcType, XSHORT inType, XWORD inFlags)
    {
        task.AllocateBlockArray(2);
        src = new PlainBlock(0, kInputs);
        dst = new PlainBlock(kInputs, 0);
        task.AddBlock(src);
        task.AddBlock(dst);
        src->SetOwnerSeq(&task);
        dst->SetOwnerSeq(&task);
        ins.assign(kInputs, _XIV{});
        outs.assign(kInputs, _XAV{});
        _XIV* pi = ins.data();
        _XOV* po = outs.data();
        src->SetVariablePointers(&pi, &po, nullptr, nullptr, 0);
        dst->SetVariablePointers(&pi, &po, nullptr, nullptr, 0);
        for (int i = 0; i < kInputs; ++i) {
            outs[i] = XAVDef(static_cast<XWORD>(XAviOfType(srcType) | 0xC0));
            XLong2AnyVar(&outs[i], 10 * i);
            XDouble2AnyVar(&outs[i], 1.5 * i);
            ins[i].nSrcBlock = 0;
            ins[i].nSrcIndex = static_cast<XSHORT>(i);
            ins[i].xav = XAVDef(XAviOfType(inType));
            table.push_back(_XII{u"x", -1,
                                 {inFlags, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}});
        }
    }
    Task task;
    PlainBlock* src;
    PlainBlock* dst;
    std::vector<_XIV> ins;
    std::vector<_XOV> outs;
    std::vector<_XII> table;
};

void Run(benchmark::State& st, XSHORT srcType, XSHORT inType, XWORD inFlags)
{
    Setup s(srcType, inType, inFlags);
    std::mt19937 rng(7);
    for (auto _ : st) {
        benchmark::DoNotOptimize(s.dst->UpdateBlockInputs(s.table.data()));
        benchmark::ClobberMemory();
    }
    st.counters["ns_per_input"] =
        benchmark::Counter(static_cast<double>(st.iterations()) * kInputs,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Update8_DoubleToDouble(benchmark::State& st) { Run(st, XAV_DOUBLE, XAV_DOUBLE, XIF_SIGNAL); }
void BM_Update8_LongToDouble(benchmark::State& st) { Run(st, XAV_LONG, XAV_DOUBLE, XIF_SIGNAL); }
void BM_Update8_DoubleToLong(benchmark::State& st) { Run(st, XAV_DOUBLE, XAV_LONG, XIF_SIGNAL); }
// Watched parameters keep and compare the old value: the worst numeric case.
void BM_Update8_WatchedDouble(benchmark::State& st)
{
    Run(st, XAV_DOUBLE, XAV_DOUBLE, XIF_WATCHED_PARAM);
}

BENCHMARK(BM_Update8_DoubleToDouble);
BENCHMARK(BM_Update8_LongToDouble);
BENCHMARK(BM_Update8_DoubleToLong);
BENCHMARK(BM_Update8_WatchedDouble);

}  // namespace
