// Test kit of the item model: a block class with every kind of pin and an executive built
// around it whose layout the tests know.
//
// The executive (BuildItemExec):
//   modules  DemoLib, Other (not loaded)
//   driver   DRV (DemoDrv) with task DT: block DB
//   quick    Q: block QB
//   level    ^0 listing T0 and T1
//   tasks    T0: A, S (sequence: P, Q; own input si, own output so), E   -> flattened 0 1 2 3 4
//            T1: X
//            T2: Y (no level)
// Every block is a TITEM. The core must be up with the demo library loaded and TITEM
// registered (ItemFixture does both).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "blocks/XBlockClass.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"

namespace itemkit {

// TITEM: inputs u (Double), ro (Long, read-only for clients: 0x1000), raw (untyped default),
// parameter k (Double); outputs y (Double), c (Long); states s (Long, writable: 0x100),
// n (Long); arrays arr (4 Doubles), ring (ring of 3 Longs), rdo (2 Doubles, read-only).
class TItem : public XBlockClass<TItem> {
public:
    static const _XCR s_TItemRgs;
    static const _XII s_aIn[];
    static const _XOI s_aOut[];
    static const _XSI s_aStat[];
    static const _XABI s_aArr[];
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override
    {
        XLong2AnyVar(GetStatAddr(1), XAVGetLong(GetStatAddr(1)) + 1);
        return XR_OK;
    }
    XSHORT Exit() override { return XR_OK; }
};

constexpr _XABV ArrDef(XSHORT nType, XSHORT nElem, XLONG nCap, XWORD wFlags)
{
    _XABV a{};
    a.wFlags = wFlags;
    a.avi = XAviOfType(nType);
    a.nElemSize = nElem;
    a.nRows = 1;
    a.lByteSize = nCap * nElem;
    a.lHead = -1;
    a.lTail = -1;
    return a;
}

inline const _XII TItem::s_aIn[] = {
    {u"u", 0x00050001, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(0.0))}},
    {u"ro", -1, {XIF_SIGNAL | 0x1000, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefLong(0))}},
    {u"raw", -1, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}},
    {u"k", -1, {XIF_PARAM, XTM_NUMERIC, -10.0, 10.0, XIVDef(XAVDefDouble(1.0))}},
};
inline const _XOI TItem::s_aOut[] = {
    {u"y", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefDouble(0.0)}},
    {u"c", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefLong(0)}},
};
inline const _XSI TItem::s_aStat[] = {
    {u"s", -1, {0x0100, 0, -XPIN_MAX, XPIN_MAX, XAVDefLong(0)}},
    {u"n", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefLong(0)}},
};
inline const _XABI TItem::s_aArr[] = {
    {u"arr", -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, ArrDef(XAV_DOUBLE, 8, 4, XAF_STORED)}, nullptr},
    {u"ring", -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, ArrDef(XAV_LONG, 4, 3, XAF_STORED | XAF_RING)}, nullptr},
    {u"rdo", -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, ArrDef(XAV_DOUBLE, 8, 2, XAF_STORED | XAF_READ_ONLY)}, nullptr},
};
inline const _XCR TItem::s_TItemRgs = {
    u"TITEM", {0x34E2CE71, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TItem::NewInstance};
inline const XBlockClassInfo TItem::s_ClassInfo = {&s_TItemRgs, -1, u"TEST", 0, s_aIn, 4, s_aOut, 2,
                                                  s_aStat, 2, s_aArr, 3};

inline XBlock* Item(const XCHAR* name) { return orvcfg::NewBlock(TItem::s_TItemRgs.ClassID, name); }

// A sequence of blocks with nIn own inputs and nOut own outputs (named si0.., so0..).
inline bool Fill(XSequence* pSeq, const std::vector<XBlock*>& blocks, XSHORT nIn = 0, XSHORT nOut = 0)
{
    if (!pSeq->AllocateBlockArray(static_cast<XSHORT>(blocks.size())))
        return false;
    for (XBlock* b : blocks) {
        pSeq->AddBlock(b);
        b->SetOwnerSeq(pSeq);
    }
    pSeq->SetExtraInCount(nIn);
    pSeq->SetExtraOutCount(nOut);
    if (!pSeq->AllocateSequenceMemory())
        return false;
    const XCHAR* in[] = {u"si", u"si1"};
    const XCHAR* out[] = {u"so", u"so1"};
    for (XSHORT i = 0; i < nIn; ++i)
        pSeq->SetExtraInName(i, in[i]);
    for (XSHORT i = 0; i < nOut; ++i) {
        pSeq->SetExtraOutName(i, out[i]);
        pSeq->SetExtraOutRef(i, 0, 0);
    }
    return true;
}

// Types the pins of every TITEM of a task (after its memory exists) and the own pins of its
// sequences: raw stays untyped (Byte), own pins are Doubles.
inline void TypePins(XSequence* pTask)
{
    for (XSHORT b = 0; b < pTask->GetSubTreeBlkCount(); ++b) {
        XBlock* blk = pTask->GetSubTreeBlkAddr()[b];
        if (XSequence* s = dynamic_cast<XSequence*>(blk)) {
            for (XSHORT i = 0; i < s->GetExtraInCount(); ++i)
                s->GetInAddr(i)->xav.avi = XAviOfType(XAV_DOUBLE);
            for (XSHORT i = 0; i < s->GetExtraOutCount(); ++i)
                s->GetOutAddr(i)->avi = XAviOfType(XAV_DOUBLE);
            continue;
        }
        if (blk->GetInCount() > 2)  // a TITEM: raw
            blk->GetInAddr(2)->xav.avi = XAviOfType(XAV_BYTE);
    }
}

inline XSequence* FinishTask(XSequence* t)
{
    if (!t->AllocateMemory(1) || !t->AllocateArrayMemory())
        return nullptr;
    TypePins(t);
    return t;
}

// The executive described at the top; null when a step failed.
inline XExecutive* BuildItemExec()
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    bool ok = ex->SetModuleCount(2) && ex->AddModule(u"DemoLib") == 0 && ex->AddModule(u"Other") == 1;
    // Driver and its task.
    ok = ok && ex->SetIODriverCount(1) && ex->AddIODriver(2, 32000, 6, u"DemoDrv", u"DRV", u"x") == 0;
    g_Registry.Lock();
    XIODriver* drv = dynamic_cast<XIODriver*>(g_Registry.NewInstance(&orvcfg::kDemoDrvClsid));
    g_Registry.Unlock();
    ok = ok && drv != nullptr && ex->SetIODriver(0, drv) == XR_OK;
    XIODrvTask* dt = new XIODrvTask();
    dt->SetBlockName(u"DT");
    dt->SetExecFactor(1);
    dt->SetStackSize(64000);
    ok = ok && Fill(dt, {Item(u"DB")}) && FinishTask(dt) && ex->SetIOTaskCount(0, 1) && ex->AddIOTask(0, dt) >= 0;
    // Level tasks.
    ok = ok && ex->SetTaskCount(3);
    XTask* t0 = new XTask();
    t0->SetBlockName(u"T0");
    t0->SetStackSize(48000);
    t0->SetTimingParams(2, 0, 1);
    XSequence* s = new XSequence();
    s->SetBlockName(u"S");
    ok = ok && Fill(s, {Item(u"P"), Item(u"Q")}, 1, 1) && Fill(t0, {Item(u"A"), s, Item(u"E")}) && FinishTask(t0);
    ok = ok && ex->AddExecTask(t0) == 0;
    XTask* t1 = new XTask();
    t1->SetBlockName(u"T1");
    t1->SetTimingParams(1, 0, 0);
    ok = ok && Fill(t1, {Item(u"X")}) && FinishTask(t1) && ex->AddExecTask(t1) == 1;
    XTask* t2 = new XTask();
    t2->SetBlockName(u"T2");
    t2->SetTimingParams(1, 0, 0);
    ok = ok && Fill(t2, {Item(u"Y")}) && FinishTask(t2) && ex->AddExecTask(t2) == 2;
    // Level 0 lists T0 and T1.
    ok = ok && ex->SetLevelCount(1);
    XLevel* lv = new XLevel();
    ok = ok && ex->AddExecLevel(lv) == 0;
    lv->SetLevelParams(4, 2);
    ok = ok && lv->SetTaskCount(2) && lv->AddTask(0) >= 0 && lv->AddTask(1) >= 0;
    // Quick task.
    XQuickTask* q = new XQuickTask();
    q->SetBlockName(u"Q");
    q->SetExecFactor(1);
    q->SetStackSize(64000);
    ok = ok && Fill(q, {Item(u"QB")}) && FinishTask(q) && ex->AddQuickTask(q) >= 0;
    if (!ok) {
        delete ex;
        return nullptr;
    }
    return ex;
}

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
inline std::string U8(const XCHAR* s)
{
    std::string r;
    for (; s != nullptr && *s != 0; ++s)
        r.push_back(static_cast<char>(*s));
    return r;
}

// The core is up (no timer), the demo library is loaded, TITEM is registered; the executives
// are removed at the end.
class ItemFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitCore(0));
        ASSERT_GE(orvcfg::LoadDemoLib(), 0);
        g_Registry.Lock();
        TItem::RegisterClassW(&g_Registry);
        g_Registry.Unlock();
    }
    void TearDown() override
    {
        LockExecs();
        delete g_pActExec;
        g_pActExec = nullptr;
        delete g_pAltExec;
        g_pAltExec = nullptr;
        UnlockExecs();
        EXPECT_TRUE(ExitCore(0));
    }
    // Makes the item executive active.
    void UseItemExec()
    {
        XExecutive* ex = BuildItemExec();
        ASSERT_NE(ex, nullptr);
        LockExecs();
        delete g_pActExec;
        g_pActExec = ex;
        UnlockExecs();
    }
};

}  // namespace itemkit
