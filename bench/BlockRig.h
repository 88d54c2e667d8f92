// Rig of the block libraries' per-block benchmarks: one block of a class, made through the
// registry from its plug-in (BasicLib_T unless named), after a source block whose outputs feed
// its inputs, both in a task of their own with the pin memory held here; and the timed loop
// over the block's Main.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "blocks/XBlockCont.h"
#include "blocks/XPins.h"
#include "registry/GRegistry.h"

namespace benchrig {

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

// The task holding the two blocks; its period is dPeriod when positive, else the base's.
class Task : public XBlockCont {
public:
    explicit Task(double dPeriod) : m_dPeriod(dPeriod) {}
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"SYSTEM"; }
    XWORD GetClassFlags() override { return XCF_EXECUTABLE | XCF_SEQUENCE; }
    double GetPeriod() override { return m_dPeriod > 0 ? m_dPeriod : XBlockCont::GetPeriod(); }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }

private:
    double m_dPeriod;
};

// A source of nSources outputs (Double v0 + dv * i, good quality) and one block of the class
// (of the plug-in pszFile, module pszModule) in a task of period dPeriod (0: the base's),
// every pin of both in this rig's memory and each array of the block given zeroed data of its
// size. block is null when the library or the class cannot be had. The bench connects the
// inputs it needs and calls Init.
struct BlockRig {
    BlockRig(const XCHAR* pszClass, XSHORT nSources, double v0, double dv, double dPeriod,
             const XCHAR* pszModule = u"BasicLib", const XCHAR* pszFile = u"BasicLib_T")
        : task(dPeriod), nSources(nSources)
    {
        SetPluginDirectory(nullptr);
        if (g_Registry.LoadAndRegisterModule(pszModule, pszFile, 0) < 0)
            return;
        g_Registry.Lock();
        block = dynamic_cast<XBlock*>(g_Registry.NewInstance(pszClass));
        g_Registry.Unlock();
        if (block == nullptr)
            return;
        src = new Source(nSources);
        task.AllocateBlockArray(2);
        task.AddBlock(src);
        task.AddBlock(block);
        src->SetOwnerSeq(&task);
        block->SetOwnerSeq(&task);
        ins.assign(block->GetInCount(), _XIV{});
        outs.assign(nSources + block->GetOutCount(), _XAV{});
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
        for (XSHORT i = 0; i < nSources; ++i) {
            outs[i] = XAVDefDouble(v0 + dv * i);
            outs[i].avi |= XAVQ_GOOD;
        }
    }
    // Input i of the block reads output k of the source.
    void Connect(XSHORT i, XSHORT k)
    {
        ins[i].nSrcBlock = 0;
        ins[i].nSrcIndex = k;
    }
    // Whether input i is a signal (not a parameter) of type Double by default.
    bool IsDoubleSignal(XSHORT i) const
    {
        const _XII* d = block->GetInitInAddr(i);
        return (d->Cfg.wFlags & XIF_PARAM) == 0 && XAviType(d->Cfg.xDefault.xav.avi) == XAV_DOUBLE;
    }

    Task task;
    XSHORT nSources;
    bool ok = false;  // set by the bench once its connections are made and Init succeeded
    Source* src = nullptr;
    XBlock* block = nullptr;
    std::vector<_XIV> ins;
    std::vector<_XOV> outs;  // the source's outputs first, then the block's
    std::vector<_XSV> stats;
    std::vector<_XABV> arrs;
    std::vector<std::vector<double>> data;
};

// Times the block's Main, its input update included: advance(k), k = 1, 2, ..., gives the
// source new values before step k. Skipped with pszNotReady when the rig is not ok, and
// marked failed when any step returned an error.
template <class Advance>
void RunMainLoop(benchmark::State& st, BlockRig& rig, const char* pszNotReady, Advance advance)
{
    if (!rig.ok) {
        st.SkipWithError(pszNotReady);
        return;
    }
    XSHORT r = 0;
    int k = 0;
    for (auto _ : st) {
        advance(++k);
        r |= rig.block->Main();
        benchmark::DoNotOptimize(rig.outs[rig.nSources]);
    }
    if (r != 0)
        st.SkipWithError("Main failed");
}

}  // namespace benchrig
