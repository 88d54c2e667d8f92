// Items of the alternate executive never outlive it: while one thread replaces and deletes
// the alternate executive, others resolve and read "~" paths, refresh groups and build block
// workspaces. Run under ASan and TSan. Every loop is bounded by a count.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../../platform/tests/AwaitState.h"
#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "items/DBlockWS.h"
#include "items/DBrowser.h"
#include "items/DGroup.h"
#include "items/DNamesAndIDs.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "blocks/XPins.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"

namespace {

class AltExecThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitCore(0));
        ASSERT_GE(orvcfg::LoadDemoLib(), 0);
    }
    void TearDown() override
    {
        LockExecs();
        delete g_pAltExec;
        g_pAltExec = nullptr;
        delete g_pActExec;
        g_pActExec = nullptr;
        UnlockExecs();
        EXPECT_TRUE(ExitCore(0));
    }
    // Replaces the alternate executive (the old one is deleted under the executives' lock).
    static void Replace(XExecutive* pNew)
    {
        LockExecs();
        XExecutive* old = g_pAltExec;
        g_pAltExec = pNew;
        delete old;
        UnlockExecs();
    }
};

const char16_t* const kPaths[] = {u"~Task0.G0:u", u"~Task0.G1:y", u"~Task0.Nested.G0:n", u"~Quick:excnt",
                                  u"~$:tick", u"~^0:ntick", u"~&DEMO.DrvTask.G0:k"};

TEST_F(AltExecThreadTest, ReplacingTheAlternateExecutiveWhileClientsUseIt)
{
    orvcfg::DemoShape shape;
    Replace(orvcfg::BuildDemoExec(shape));
    ASSERT_NE(g_pAltExec, nullptr);

    // A group resolved before any replacement.
    DBrowser groupBrowser(256);
    DNamesAndIDs list(&groupBrowser);
    for (const char16_t* p : kPaths)
        list.AddItem(p, nullptr);
    ASSERT_EQ(list.ConvertNamesToIDs(), 0);
    DGroup stale(&groupBrowser, 1, static_cast<XSHORT>(list.GetSymbolCount()));
    ASSERT_EQ(stale.AddAllItems(&list), 0);
    ASSERT_EQ(stale.ReadOrWriteValues(0), 0);

    constexpr int kReplacements = 30;
    constexpr int kReads = 400;
    std::atomic<int> started{0};
    std::atomic<int> nOk{0}, nGone{0};

    auto reader = [&](int seed) {
        DBrowser br(256);
        started.fetch_add(1);
        for (int i = 0; i < kReads; ++i) {
            const char16_t* p = kPaths[(i + seed) % (sizeof(kPaths) / sizeof(kPaths[0]))];
            DItemID id;
            void* obj = nullptr;
            XSHORT r = br.FindExactSymbol(p, &id, &obj);
            _XAV v{};
            if (r >= 0)
                r = br.GetValue(&id, &v, nullptr, 1);
            ClearAnyVar(&v);
            XCHAR* name = nullptr;
            br.FindItemName(&id, &name);
            deletestr(name);
            (r >= 0 ? nOk : nGone).fetch_add(1);
        }
    };
    auto refresher = [&] {
        // Groups resolved now and refreshed while the executive is replaced underneath.
        DBrowser br(256);
        started.fetch_add(1);
        for (int i = 0; i < kReads / 4; ++i) {
            DNamesAndIDs l(&br);
            for (const char16_t* p : kPaths)
                l.AddItem(p, nullptr);
            l.ConvertNamesToIDs();
            DGroup g(&br, 2, static_cast<XSHORT>(l.GetSymbolCount()));
            g.AddAllItems(&l);
            for (int k = 0; k < 4; ++k)
                g.ReadOrWriteValues(0);
            _DNTII* e = nullptr;
            if (l.GetFirstItem(&e) == 0 && !e->ID.IsError()) {
                DItemID blk(static_cast<XWORD>((e->ID.GetTaskID() & ~DIDT_KIND_MASK) | DItemID::ShiftKind(DIK_BLOCK)),
                            e->ID.GetBlockID());
                DBlockWS ws(&br, &blk, 0x0F0F);
                ws.GetWSValues();
            }
            XSHORT pos = 0;
            DItemID exec(DIDT_ALTERNATE | DItemID::wExecIndex, -1);
            l.BrowseItem(&exec, &pos, 8);
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(reader, t);
    threads.emplace_back(refresher);
    // Every client runs before the first replacement.
    EXPECT_TRUE(orvtest::AwaitState([&] { return started.load() >= 4; })) << started.load() << " of 4 started";
    for (int n = 0; n < kReplacements; ++n) {
        XExecutive* ex = orvcfg::BuildDemoExec(shape);
        ASSERT_NE(ex, nullptr);
        Replace(ex);
        std::this_thread::yield();
        if (n == kReplacements / 2)
            Replace(nullptr);  // the alternate executive deleted outright for a while
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(nOk.load() + nGone.load(), 3 * kReads);

    // The group resolved in the first executive now reports every item as gone.
    EXPECT_EQ(stale.ReadOrWriteValues(0), XR_INVALID_PARAM);
    for (XSHORT i = 0; i < stale.GetItemCount(); ++i) {
        EXPECT_EQ(XAVType(&stale.GetItem(i)->Value), XAV_ERROR);
        EXPECT_EQ(XAVGetError(&stale.GetItem(i)->Value), XR_SYMBOL_NOT_FOUND);
    }
    // The same paths resolve in the current one.
    DNamesAndIDs fresh(&groupBrowser);
    for (const char16_t* p : kPaths)
        fresh.AddItem(p, nullptr);
    EXPECT_EQ(fresh.ConvertNamesToIDs(), 0);
}

TEST_F(AltExecThreadTest, SwappedExecutiveItemsAreNotAlternateAnyMore)
{
    Replace(orvcfg::BuildDemoExec());
    DBrowser br(256);
    DItemID id;
    void* obj = nullptr;
    ASSERT_EQ(br.FindExactSymbol(u"~Task0.G0:u", &id, &obj), 9);
    DItemPtrs ptrs;
    ASSERT_EQ(br.FindItemPtrs(&id, &ptrs), 9);
    DItemID blk(static_cast<XWORD>(DIDT_ALTERNATE | DItemID::ShiftKind(DIK_BLOCK)), id.GetBlockID());
    DBlockWS ws(&br, &blk, 0x000F);
    ASSERT_EQ(ws.ConstructorResult(), 0);
    ASSERT_EQ(ws.GetWSValues(), 0);
    // The alternate executive becomes the active one (without starting it): the pointers that
    // named it as the alternate one are stale.
    LockExecs();
    std::swap(g_pActExec, g_pAltExec);
    UnlockExecs();
    _XAV v{};
    EXPECT_EQ(br.GetValue(&ptrs, 9, &v, nullptr, 1), XR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(br.GetValue(&id, &v, nullptr, 1), XR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(ws.GetWSValues(), XR_SYMBOL_NOT_FOUND);
    id.ResetAlternative();
    EXPECT_EQ(br.GetValue(&id, &v, nullptr, 1), 9);
}

}  // namespace
