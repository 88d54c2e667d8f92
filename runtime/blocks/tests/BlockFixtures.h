// Small stand-ins for the layers above the block model: a sequence and a task that only
// hold blocks and pin memory, and a block whose pin tables a test sets at run time.
#pragma once

#include <vector>

#include "blocks/XBlockCont.h"

// A container with chosen class flags, own pin names and pin memory it hands to its blocks.
class TestSeq : public XBlockCont {
public:
    TestSeq(const char16_t* name, XWORD flags, XSHORT nOwnIn = 0) : m_wFlags(flags)
    {
        SetBlockName(name);
        m_nInCount = nOwnIn;
    }
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"SYSTEM"; }
    XWORD GetClassFlags() override { return m_wFlags; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
    const XCHAR* GetInName(XSHORT i) override { return i == 0 ? u"sin0" : u"sinX"; }
    double GetPeriod() override { return m_dPeriod; }
    XDWORD GetTickFactor() override { return m_dwTick; }

    // Gives the container its own input slice and its blocks their slices (init = 1).
    void Allocate(int nIn, int nOut, int nStat, int nArr)
    {
        ins.assign(nIn, _XIV{});
        outs.assign(nOut, _XAV{});
        stats.assign(nStat, _XAV{});
        arrs.assign(nArr, _XABV{});
        for (auto& v : ins)
            v.nSrcBlock = XIV_NOT_CONNECTED;
        _XIV* pi = ins.data();
        _XOV* po = outs.data();
        _XSV* ps = stats.data();
        _XABV* pa = arrs.data();
        m_pInVars = pi;
        pi += m_nInCount;
        for (XSHORT b = 0; b < GetBlkCount(); ++b)
            if (XBlock* blk = GetBlkAddr(b))
                blk->SetVariablePointers(&pi, &po, &ps, &pa, 1);
    }
    // Frees pin strings, as the task's memory release does.
    ~TestSeq() override
    {
        for (auto& v : ins)
            ClearAnyVar(&v.xav);
        for (auto& v : outs)
            ClearAnyVar(&v);
        for (auto& v : stats)
            ClearAnyVar(&v);
    }

    std::vector<_XIV> ins;
    std::vector<_XOV> outs;
    std::vector<_XSV> stats;
    std::vector<_XABV> arrs;
    double m_dPeriod = 0.0;
    XDWORD m_dwTick = 0;

private:
    XWORD m_wFlags;
};

// A block whose counts and tables the test chooses; counts OnParamChange calls.
class TableBlock : public XBlock {
public:
    TableBlock(XSHORT nIn, XSHORT nOut, XSHORT nStat = 0, XSHORT nArr = 0,
               const char16_t* name = u"B")
    {
        m_nInCount = nIn;
        m_nOutCount = nOut;
        m_nStatCount = nStat;
        m_nArrCount = nArr;
        SetBlockName(name);
    }
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"TEST"; }
    XWORD GetClassFlags() override { return m_wFlags; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
    const _XII* GetInitInAddr(XSHORT i) override
    {
        return (i >= 0 && i < static_cast<XSHORT>(inTable.size())) ? &inTable[i] : nullptr;
    }
    const _XOI* GetInitOutAddr(XSHORT i) override
    {
        return (i >= 0 && i < static_cast<XSHORT>(outTable.size())) ? &outTable[i] : nullptr;
    }
    void InitBlockInputs() override
    {
        InitInputsFrom(inTable.data(), static_cast<XSHORT>(inTable.size()));
    }
    void InitBlockOutputs() override
    {
        InitOutputsFrom(outTable.data(), static_cast<XSHORT>(outTable.size()));
    }
    XSHORT OnParamChange() override
    {
        ++nParamChanges;
        XSHORT r = XBlock::OnParamChange();
        return paramChangeResult != 1 ? paramChangeResult : r;
    }

    std::vector<_XII> inTable;
    std::vector<_XOI> outTable;
    int nParamChanges = 0;
    XSHORT paramChangeResult = 1;  // 1: the base's result
    XWORD m_wFlags = 0;
};

// The pins of one block outside a container's memory: its slices, initialised from its
// descriptors, and zeroed data of each array's size.
struct PinMemory {
    void Give(XBlock* b)
    {
        ins.assign(b->GetInCount(), _XIV{});
        outs.assign(b->GetOutCount(), _XAV{});
        stats.assign(b->GetStatCount(), _XAV{});
        arrs.assign(b->GetArrCount(), _XABV{});
        _XIV* pi = ins.data();
        _XOV* po = outs.data();
        _XSV* ps = stats.data();
        _XABV* pa = arrs.data();
        b->SetVariablePointers(&pi, &po, &ps, &pa, 1);
        for (_XABV& a : arrs) {
            data.emplace_back(static_cast<size_t>(a.lByteSize) / sizeof(double) + 1);
            a.pData = reinterpret_cast<XBYTE*>(data.back().data());
        }
    }
    std::vector<_XIV> ins;
    std::vector<_XOV> outs;
    std::vector<_XSV> stats;
    std::vector<_XABV> arrs;
    std::vector<std::vector<double>> data;
};
