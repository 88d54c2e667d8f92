// Test kit of the run loop: a scripted block, an array block, a scripted driver, a manual
// performance counter, the registry set-up and a writer for hand-built configuration streams.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "blocks/XBlockClass.h"
#include "blocks/XIOBlocks.h"
#include "blocks/XPseudoBlock.h"
#include "executive/XExecutive.h"
#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

namespace xt {

// ---- Manual performance counter ---------------------------------------------------------

inline std::atomic<XLARGE> g_llCounter{1000};
inline XLARGE FakeCounter() { return g_llCounter.load(); }

// ---- Call log of the scripted blocks ----------------------------------------------------

inline std::mutex g_LogLock;
inline std::string g_Log;
inline void Log(const std::string& s)
{
    std::lock_guard<std::mutex> g(g_LogLock);
    g_Log += s;
    g_Log += ' ';
}
inline std::string TakeLog()
{
    std::lock_guard<std::mutex> g(g_LogLock);
    std::string s = g_Log;
    g_Log.clear();
    return s;
}

// TBLK: input u, output y = u + 1. Init, Main and Exit log "I<tag>", "M<tag>", "E<tag>"
// and return the scripted results; Main advances the manual counter by its cost and sleeps
// as told.
class TBlock : public XBlockClass<TBlock> {
public:
    static const _XCR s_TBlockRgs;
    static const _XII s_aIn[];
    static const _XOI s_aOut[];
    static const XBlockClassInfo s_ClassInfo;

    XSHORT Init(XBYTE) override
    {
        UpdateBlockInputs(s_aIn);
        Log("I" + tag);
        return nInit;
    }
    XSHORT Main() override
    {
        if (XIsError(UpdateBlockInputs(s_aIn)))
            return XR_INPUT_ERROR;
        XDouble2AnyVar(GetOutAddr(0), GetDoubleFromAnyVar(&GetInAddr(0)->xav) + 1.0);
        g_llCounter += llCost;
        if (pfnOnMain != nullptr)
            pfnOnMain(this);
        if (dwSleepMs != 0)
            nSlept.store(XTaskSleep(dwSleepMs) ? 1 : 0);
        runs.fetch_add(1);
        if (bLog)
            Log("M" + tag);
        return nMain;
    }
    XSHORT Exit() override
    {
        Log("E" + tag);
        return nExit;
    }

    std::string tag = "?";
    XSHORT nInit = 0, nMain = 0, nExit = 0;
    XLARGE llCost = 0;
    XDWORD dwSleepMs = 0;          // Main sleeps this long in the tasks' sleep
    void (*pfnOnMain)(TBlock*) = nullptr;  // called by Main after its cost
    std::atomic<int> nSlept{-1};   // 1 the sleep ran its time, 0 the task stop ended it
    bool bLog = true;
    std::atomic<int> runs{0};
};

inline const _XII TBlock::s_aIn[] = {
    {u"u", -1, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(0.0))}}};
inline const _XOI TBlock::s_aOut[] = {{u"y", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefDouble(0.0)}}};
inline const _XCR TBlock::s_TBlockRgs = {
    u"TBLK", {0x34E2CE01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TBlock::NewInstance};
inline const XBlockClassInfo TBlock::s_ClassInfo = {&s_TBlockRgs, -1, u"TEST", 0, s_aIn, 1, s_aOut, 1,
                                                   nullptr, 0, nullptr, 0};

// TARR: one array of 4 doubles, no other pins.
class TArrBlock : public XBlockClass<TArrBlock> {
public:
    static const _XCR s_TArrRgs;
    static const _XABI s_aArr[];
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override { return XR_OK; }
    XSHORT Exit() override { return XR_OK; }
};

inline constexpr _XABV DoubleArr4()
{
    _XABV a{};
    a.wFlags = XAF_STORED;
    a.avi = XAviOfType(XAV_DOUBLE);
    a.nElemSize = 8;
    a.nRows = 1;
    a.lByteSize = 32;
    a.lHead = -1;
    a.lTail = -1;
    return a;
}
inline const _XABI TArrBlock::s_aArr[] = {{u"a", -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, DoubleArr4()}, nullptr}};
inline const _XCR TArrBlock::s_TArrRgs = {
    u"TARR", {0x34E2CE02, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TArrBlock::NewInstance};
inline const XBlockClassInfo TArrBlock::s_ClassInfo = {&s_TArrRgs, -1, u"TEST", 0, nullptr, 0, nullptr, 0,
                                                      nullptr, 0, s_aArr, 1};

// A driver whose Main counts its runs and returns a scripted result; inputs read channel
// values (address + i), outputs are remembered.
class TDriver : public XIODriver {
public:
    explicit TDriver(XWORD wFlags = XCF_IO_DRIVER) : m_wFlags(wFlags) {}
    ~TDriver() override
    {
        if (TaskValid())
            Close();
    }
    XSHORT FindClass(GRegistry*) override { return XR_CLASS_NOT_REGISTERED; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"DRIVER"; }
    XWORD GetClassFlags() override { return m_wFlags; }
    XLARGE GetTickNanoSecSize(XSHORT nTask) override { return 1000000LL * (nTask + 1); }
    XSHORT Main() override
    {
        runs.fetch_add(1);
        g_llCounter += llCost;
        return nMain;
    }
    XSHORT SetPeriod(XLONG lAddress, XDWORD dwTick, double dPeriod) override
    {
        lPeriodAddr = lAddress;
        dwPeriodTick = dwTick;
        return XR_OK;
    }
    XSHORT ReadInputs(XLONG lAddress, _XAV** pp, XSHORT n) override
    {
        for (XSHORT i = 0; i < n; ++i) {
            pp[i]->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (pp[i]->avi & 0x0FFF));
            XDouble2AnyVar(pp[i], dInput + lAddress + i);
        }
        return XR_OK;
    }
    XSHORT WriteOutputs(XLONG lAddress, _XAV** pp, _XAV**, XSHORT n) override
    {
        lWriteAddr = lAddress;
        dOutput = n > 0 ? GetDoubleFromAnyVar(pp[0]) : -1;
        return XR_OK;
    }

    std::atomic<int> runs{0};
    XSHORT nMain = 0;
    XLARGE llCost = 0;
    double dInput = 0, dOutput = -1;
    XLONG lPeriodAddr = -1, lWriteAddr = -1;
    XDWORD dwPeriodTick = 0;

private:
    XWORD m_wFlags;
};

// ---- Registry ---------------------------------------------------------------------------

// Registers the run-loop classes and the test classes under "SYSTEM" and makes every one of
// them used, so that streams can name them.
inline void SetUpRegistry()
{
    static bool s_bDone = false;
    if (s_bDone)
        return;
    s_bDone = true;
    g_Registry.Lock();
    if (g_Registry.FindModuleByName(u"SYSTEM") < 0)
        g_Registry.RegisterModule(u"SYSTEM");
    InitXSeq(&g_Registry);
    InitXTask(&g_Registry);
    XLevel::RegisterClassW(&g_Registry);
    TBlock::RegisterClassW(&g_Registry);
    TArrBlock::RegisterClassW(&g_Registry);
    BInport::RegisterClassW(&g_Registry);
    BInStd::RegisterClassW(&g_Registry);
    g_Registry.ClearUsedFlags(1);
    g_Registry.Unlock();
}

// Class reference of a class in streams.
inline XSHORT Ref(const _XCR& rec)
{
    return g_Registry.GetClassUsedIndex(g_Registry.FindClassByClsid(&rec.ClassID));
}

// Makes an any-value a Double of value v (keeping its pin flags).
inline void SetD(_XAV* p, double v)
{
    p->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (p->avi & 0x0FFF));
    XDouble2AnyVar(p, v);
}

// ---- Building ---------------------------------------------------------------------------

inline TBlock* NewBlock(const std::string& tag)
{
    TBlock* b = new TBlock();
    b->tag = tag;
    std::u16string n(tag.begin(), tag.end());
    b->SetBlockName(n.c_str());
    return b;
}

// Fills a sequence with blocks, own pin counts and own-output sources (no memory yet).
template <class S>
void Fill(S* pSeq, XSHORT nOwnIn, XSHORT nOwnOut, const std::vector<XBlock*>& blocks)
{
    pSeq->SetExtraInCount(nOwnIn);
    pSeq->SetExtraOutCount(nOwnOut);
    pSeq->AllocateBlockArray(static_cast<XSHORT>(blocks.size()));
    for (XBlock* b : blocks) {
        pSeq->AddBlock(b);
        b->SetOwnerSeq(pSeq);
    }
    pSeq->AllocateSequenceMemory();
}
template <class S>
void Fill(S* pSeq, XSHORT nOwnIn, XSHORT nOwnOut, std::initializer_list<XBlock*> blocks)
{
    Fill(pSeq, nOwnIn, nOwnOut, std::vector<XBlock*>(blocks));
}

// Connects input i of block b of a sequence to (nSrcBlock, nSrcIndex).
inline void Connect(XBlock* b, XSHORT i, XSHORT nSrcBlock, XSHORT nSrcIndex)
{
    b->GetInAddr(i)->nSrcBlock = nSrcBlock;
    b->GetInAddr(i)->nSrcIndex = nSrcIndex;
}

// A level task with the given blocks, memory allocated and bound to itself.
inline XTask* NewTask(std::initializer_list<XBlock*> blocks, XDWORD dwFactor = 1, XDWORD dwStart = 0,
                      XDWORD dwStop = 0)
{
    XTask* t = new XTask();
    t->SetBlockName(u"T");
    Fill(t, 0, 0, blocks);
    t->SetTimingParams(dwFactor, dwStart, dwStop);
    t->AllocateMemory(1);
    t->SetTaskOwners(t, nullptr);
    return t;
}

// ---- Hand-built streams -----------------------------------------------------------------

// Writes the fields of a configuration stream one by one.
struct W {
    GMemStream& s;
    W& S(XSHORT v) { s.WriteXS(&v); return *this; }
    W& Wd(XWORD v) { s.WriteXW(&v); return *this; }
    W& L(XLONG v) { s.WriteXL(&v); return *this; }
    W& DW(XDWORD v) { s.WriteXDW(&v); return *this; }
    W& D(double v) { s.WriteXD(&v); return *this; }
    W& Str(const XCHAR* p) { s.WriteShortString(p); return *this; }
    // The block-root part: RT flags, class identifier, name.
    W& Root(const _XCR& rec, const XCHAR* name, XWORD flags = XRTF_ENABLED)
    {
        Wd(flags);
        s.WriteXCLSID(&rec.ClassID);
        return Str(name);
    }
    W& Iv(XSHORT blk, XSHORT idx, double v)
    {
        _XIV iv{blk, idx, {}};
        SetD(&iv.xav, v);
        s.WriteXIV(&iv);
        return *this;
    }
    W& Ov(double v)
    {
        _XAV a{};
        SetD(&a, v);
        s.WriteXOV(&a);
        return *this;
    }
};

}  // namespace xt
