// Browsing the children of a running task and resolving the path of one of its pins: both read
// the pins' type words while the task's thread rewrites their quality, so they read them under
// the task's lock. Run under TSan. Every loop is bounded by a count.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConfigBuilder.h"
#include "blocks/XPins.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"
#include "registry/GRegistry.h"
#include "items/DBrowser.h"
#include "items/DNamesAndIDs.h"
#include "platform/XResult.h"
#include "startup/XStartup.h"

namespace {

// {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}: a class identifier of the basic library.
_XCLSID BasicClsid(XDWORD xxx)
{
    return _XCLSID{0x34E2C000u | xxx, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

TEST(BrowseThreadTest, ChildrenAndPinsOfARunningTaskAreReadUnderItsLock)
{
    ASSERT_TRUE(InitCore(0));
    g_Registry.Lock();
    SetPluginDirectory(nullptr);
    const XSHORT nModule = g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0);
    g_Registry.Unlock();
    ASSERT_GE(nModule, 0);
    // T: G1 -> G2, GAIN blocks of the basic library.
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    ASSERT_TRUE(ex->SetTaskCount(1));
    XBlock* g1 = orvcfg::NewBlock(BasicClsid(0x408), u"G1");
    XBlock* g2 = orvcfg::NewBlock(BasicClsid(0x408), u"G2");
    ASSERT_TRUE(g1 && g2);
    XTask* t = orvcfg::AddTask(ex, u"T", {g1, g2});
    ASSERT_NE(t, nullptr);
    orvcfg::Connect(g2, orvcfg::InIndex(g2, u"u"), 0, 0);
    for (XBlock* b : {g1, g2}) ASSERT_EQ(b->Init(0), XR_OK);
    LockExecs();
    g_pActExec = ex;
    UnlockExecs();

    // The task's thread, as a level runs it, and a client writing G2's gain k with another
    // quality each time, until the reads are done (at most kRuns times).
    constexpr int kReads = 150;
    constexpr int kRuns = 1000000;
    DBrowser br(256);
    DItemID k;
    void* pk = nullptr;
    ASSERT_EQ(br.FindExactSymbol(u"T.G2:k", &k, &pk), DIK_INPUT);
    std::atomic<bool> bDone{false};
    std::thread runner([&] {
        DBrowser wb(256);
        _XAV v = XAVDef(XAviOfType(XAV_DOUBLE));
        for (int i = 0; i < kRuns && !bDone; ++i) {
            t->Main();
            XDouble2AnyVar(&v, 2.0);
            XAVSetQuality(&v, (i & 1) != 0 ? 0xC0 : 0x40);
            wb.SetValue(&k, &v, nullptr, 1);
        }
    });
    // Browsing a task's and a block's children.
    for (const char16_t* sPath : {u"T", u"T.G2"}) {
        DItemID parent;
        void* p = nullptr;
        ASSERT_GE(br.FindExactSymbol(sPath, &parent, &p), 0);
        for (int i = 0; i < kReads; ++i) {
            DNamesAndIDs list(&br);
            XSHORT nPos = 0;
            ASSERT_EQ(list.BrowseItem(&parent, &nPos, 100), XR_OK);
            EXPECT_GT(list.GetSymbolCount(), 2);
        }
    }
    // Resolving a pin's path.
    for (int i = 0; i < kReads; ++i) {
        DItemID pin;
        void* p = nullptr;
        ASSERT_EQ(br.FindExactSymbol(u"T.G2:k", &pin, &p), DIK_INPUT);
    }
    bDone = true;
    runner.join();
    LockExecs();
    delete g_pActExec;
    g_pActExec = nullptr;
    UnlockExecs();
    EXPECT_TRUE(ExitCore(0));
}

}  // namespace
