// A set block in one task changes the gain of a block in another task, watched through the
// protocol client as an operator's tool does: the client writes the set block's input, the
// tasks run, and the client reads the gain and the gain block's output back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ConfigBuilder.h"
#include "ItemTestKit.h"
#include "ProtocolTestKit.h"
#include "TcpSessionRig.h"
#include "common/XLibPins.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"

namespace {

using namespace protokit;
using tcprig::Clsid;
using tcprig::In;

DItemID Id(const char* path)
{
    DBrowser b(DITEM_NAME_SIZE);
    DItemID id;
    void* obj = nullptr;
    EXPECT_GE(b.FindExactSymbol(itemkit::U16(path).c_str(), &id, &obj), 0) << path;
    return id;
}

class RemoteParTcp : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tcprig::LoadBasicLib(); }
    void SetUp() override
    {
        ASSERT_TRUE(ClientsAtMost(0));
        // TA: G (GAIN, u = 2); TB: S (SETPR writing TA.G:k).
        XExecutive* ex = new XExecutive();
        ex->SetTickNanoSecSize(1000000);
        ASSERT_TRUE(ex->SetTaskCount(2));
        g = orvcfg::NewBlock(Clsid(0x408), u"G");
        s = orvcfg::NewBlock(Clsid(0x63F), u"S");
        ASSERT_TRUE(g && s);
        ta = orvcfg::AddTask(ex, u"TA", {g});
        tb = orvcfg::AddTask(ex, u"TB", {s});
        ASSERT_TRUE(ta && tb);
        XDouble2AnyVar(&g->GetInAddr(In(g, u"u"))->xav, 2.0);
        ASSERT_EQ(AssignAnyVarString(&s->GetInAddr(In(s, u"sc"))->xav, u"TA.G:k"), XR_OK);
        tcprig::Activate(ex, &c);  // S finds its target in the active executive at Init
        ASSERT_EQ(g->Init(0), XR_OK);
        ASSERT_EQ(s->Init(0), XR_OK);
    }
    void TearDown() override { tcprig::Deactivate(&c); }
    // One run of a task's block, as the task runs it: under its run lock.
    static void Run(XTask* t, XBlock* b)
    {
        t->GetRunLock().Take();
        EXPECT_EQ(b->Main(), XR_OK);
        t->GetRunLock().Give();
    }
    double Read(const char* path)
    {
        _RGV v{};
        XSHORT n = 1;
        EXPECT_EQ(c->gen.GetValue(&n, Id(path), &v), 0);
        EXPECT_GE(n, 0) << path;
        return GetDoubleFromAnyVar(&v.Value);
    }

    XTask *ta = nullptr, *tb = nullptr;
    XBlock *g = nullptr, *s = nullptr;
    std::unique_ptr<Client> c;
};

}  // namespace

TEST_F(RemoteParTcp, SetBlockChangesAGainInAnotherTask)
{
    for (double k : {3.0, -0.5, 1e6}) {
        SCOPED_TRACE(k);
        _XAV v = XAVDef(XAviOfType(XAV_DOUBLE));
        XDouble2AnyVar(&v, k);
        XSHORT n = 1;
        _GTS ts = 0;  // the runtime answers with its time of the write
        ASSERT_EQ(c->gen.SetValue(&n, Id("TB.S:p"), &v, &ts), 0);
        EXPECT_EQ(n, 0);
        Run(tb, s);
        Run(ta, g);
        EXPECT_EQ(Read("TA.G:k"), k);
        EXPECT_EQ(Read("TA.G:y"), 2.0 * k);
        EXPECT_EQ(Read("TB.S:E"), 0);
        EXPECT_EQ(Read("TB.S:y"), k);
    }
}

// Paths into a driver's task ("&driver.task.block:pin"): GETPR reads the input u of block DB
// in task DT of driver DRV of the item kit's executive; a driver that does not exist is not
// found.
TEST(RemoteParDriverPath, ReadsABlockOfADriverTask)
{
    ASSERT_GE(orvcfg::LoadDemoLib(), 0);
    g_Registry.Lock();
    itemkit::TItem::RegisterClassW(&g_Registry);
    g_Registry.Unlock();
    XExecutive* ex = itemkit::BuildItemExec();
    ASSERT_NE(ex, nullptr);
    LockExecs();
    delete g_pActExec;
    g_pActExec = ex;
    UnlockExecs();
    XBlock* db = ex->GetIOTask(0, 0)->GetBlkAddr(0);
    XDouble2AnyVar(&db->GetInAddr(0)->xav, 42.5);
    const struct {
        const XCHAR* sc;
        bool bFound;
    } rows[] = {{u"&DRV.DT.DB:u", true}, {u"&NODRV.DT.DB:u", false}, {u"&DRV.DT.NOBLOCK:u", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(itemkit::U8(r.sc));
        XBlock* g = orvcfg::NewBlock(Clsid(0x642), u"G");
        ASSERT_NE(g, nullptr);
        XTask t;  // a task of its own, outside the executive
        t.SetBlockName(u"TX");
        ASSERT_TRUE(itemkit::Fill(&t, {g}));
        ASSERT_TRUE(t.AllocateMemory(1));
        ASSERT_EQ(AssignAnyVarString(&g->GetInAddr(In(g, u"sc"))->xav, r.sc), XR_OK);
        ASSERT_EQ(g->Init(0), XR_OK);
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(g->Main(), XR_OK);
        EXPECT_EQ(XAVGetBool(g->GetOutAddr(1)), r.bFound ? 0 : 1);
        EXPECT_EQ(GetDoubleFromAnyVar(g->GetOutAddr(0)), r.bFound ? 42.5 : 0.0);
    }
    LockExecs();
    delete g_pActExec;
    g_pActExec = nullptr;
    UnlockExecs();
}
