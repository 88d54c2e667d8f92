// The runtime target source against the runtime in process over loopback TCP: browsing into
// the address space, batched reads and writes, arrays and items made on demand, login, and
// reconnection after a configuration change with the runtime's server down in between.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "ItemTestKit.h"
#include "OrvProcess.h"
#include "ProtocolTestKit.h"
#include "gateway/TargetList.h"
#include "gateway/TargetSource.h"
#include "items/DNamesAndIDs.h"
#include "streams/XArrVar.h"
#include "users/GUser.h"

namespace {

using namespace protokit;
using itemkit::U16;

// Kinds 0, 2 and 5 to 12: the default walk plus states and arrays.
constexpr DWORD kBrowseAll = 0x1FE50000;

// What the target reports and where it pauses, observed by the test.
struct Observer {
    std::mutex m;
    std::condition_variable cv;
    DWORD dwState = OPC_STATUS_NOCONFIG;
    int nStates = 0;
    int nPauses = 0;
    bool bGateOpen = true;

    // Waits (bounded) until pred holds; false when it never did.
    template <class P>
    bool WaitFor(P pred)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), [&] { return pred(); });
    }
    DWORD State()
    {
        std::lock_guard<std::mutex> g(m);
        return dwState;
    }
    void OpenGate()
    {
        {
            std::lock_guard<std::mutex> g(m);
            bGateOpen = true;
        }
        cv.notify_all();
    }
};

class TargetSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_GE(orvcfg::LoadDemoLib(), 0);
        g_Registry.Lock();
        itemkit::TItem::RegisterClassW(&g_Registry);
        g_Registry.Unlock();
    }
    void SetUp() override
    {
        ASSERT_TRUE(ClientsAtMost(0));
        Activate(itemkit::BuildItemExec());
        m_sElement = u"127.0.0.1:" + U16(std::to_string(GetDTcpSvrPort()));
        m_sPrefix = TargetPrefix(m_sElement);
    }
    void TearDown() override
    {
        obs.OpenGate();
        src.reset();
        EXPECT_TRUE(ClientsAtMost(0));
        Activate(nullptr);
        g_pAuth->DeleteUser(u"op");
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }
    static void Activate(XExecutive* ex)
    {
        if (ex != nullptr) {
            for (XSHORT i : {0, 1})  // clients may write arr and ring
                ex->GetTask(0)->GetBlkAddr(0)->GetArrAddr(i)->wFlags |= XAF_CLIENT_WRITE;
        }
        LockExecs();
        delete g_pActExec;
        g_pActExec = ex;
        UnlockExecs();
    }
    static XBlock* A() { return g_pActExec->GetTask(0)->GetBlkAddr(0); }

    HRESULT Open(const std::u16string& sElement, DWORD dwFlags = kBrowseAll)
    {
        TargetSource::Hooks h;
        h.space = [this] { return &space; };
        h.setState = [this](DWORD s) {
            {
                std::lock_guard<std::mutex> g(obs.m);
                obs.dwState = s;
                ++obs.nStates;
            }
            obs.cv.notify_all();
        };
        h.beforePause = [this] {
            std::unique_lock<std::mutex> g(obs.m);
            ++obs.nPauses;
            obs.cv.notify_all();
            EXPECT_TRUE(orvtest::AwaitState(obs.cv, g, [&] { return obs.bGateOpen; })) << "the pause was never let go";
        };
        src = std::make_unique<TargetSource>(0, TargetPrefix(sElement), h);
        space.SetDriver(src.get());
        return src->Open(sElement.c_str(), dwFlags);
    }
    std::u16string Name(const char* s) { return m_sPrefix + U16(s); }
    // An item of the read or write, addressed as the address space holds it.
    IOITEM Item(const char* s)
    {
        IOITEM it{};
        VariantInit(&it.value);
        EXPECT_EQ(space.FindItemDef(Name(s).c_str(), &it.address, nullptr, false), S_OK) << s;
        return it;
    }
    static void Clear(std::vector<IOITEM>& v)
    {
        for (IOITEM& it : v) VariantClear(&it.value);
    }
    // The value of a pin as the protocol client reads it.
    static double ClientRead(const char* path) { return protokit::ReadDouble(U16(path)); }

    AddressSpace space;
    Observer obs;
    std::unique_ptr<TargetSource> src;
    std::u16string m_sElement, m_sPrefix;
};

TEST_F(TargetSourceTest, OpenMapsTheSymbolTree)
{
    ASSERT_EQ(Open(m_sElement), S_OK);
    EXPECT_EQ(obs.State(), DWORD{OPC_STATUS_RUNNING});
    struct Row {
        const char* name;
        VARTYPE vt;
        DWORD dwRights;
    };
    const Row rows[] = {
        {"T0.A.u", VT_R8, 3},       // an input
        {"T0.A.y", VT_R8, 1},       // an output
        {"T0.A.s", VT_I4, 3},       // a state
        {"T0.S.P.k", VT_R8, 3},     // a block inside a sequence
        {"T0.S.si", VT_R8, 3},      // a sequence's own input
        {"DRV.DT.DB.u", VT_R8, 3},  // a driver task's block
        {"T0.A.arr[]", VT_R8 | VT_ARRAY, 3},
        {"T0.A.rdo[]", VT_R8 | VT_ARRAY, 1},
    };
    for (const Row& r : rows) {
        ItemDef* p = nullptr;
        ASSERT_EQ(space.FindItemDef(Name(r.name).c_str(), nullptr, &p, true), S_OK) << r.name;
        EXPECT_EQ(p->value.vt, r.vt) << r.name;
        EXPECT_EQ(p->dwFlags & 3, r.dwRights) << r.name;
        EXPECT_EQ(p->dwScanRate, 1000u);
        space.ReleaseItemDef(p);
    }
    // Kinds outside the flags are not walked; modules are never listed.
    EXPECT_EQ(space.FindItemDef(Name("DemoLib").c_str(), nullptr, nullptr, true), OPC_E_UNKNOWNITEMID);
    ItemDef* p = nullptr;
    ASSERT_EQ(Open(m_sElement, 0x07E50000), S_OK);
    EXPECT_EQ(space.FindItemDef(Name("T0.A.arr[]").c_str(), nullptr, &p, true), S_OK);  // from the first open
    space.ClearItemDefs();
    ASSERT_EQ(Open(m_sElement, 0x07E50000), S_OK);
    EXPECT_NE(space.FindItemDef(Name("T0.A.arr[]").c_str(), nullptr, nullptr, true), S_OK);
    EXPECT_NE(space.FindItemDef(Name("T0.A.s").c_str(), nullptr, nullptr, true), S_OK);
    EXPECT_EQ(space.FindItemDef(Name("T0.A.u").c_str(), nullptr, nullptr, true), S_OK);
    // File mode 1: connected, nothing browsed.
    space.ClearItemDefs();
    ASSERT_EQ(Open(m_sElement, kBrowseAll | 1), S_OK);
    EXPECT_EQ(space.Count(), 0u);
    space.ReleaseItemDef(p);
}

TEST_F(TargetSourceTest, ReadsAndWritesInBatchesOf500)
{
    ASSERT_EQ(Open(m_sElement), S_OK);
    XAVSetDouble(&A()->GetInAddr(0)->xav, 2.5);
    XAVSetDouble(&A()->GetInAddr(3)->xav, -4.0);
    const char* names[] = {"T0.A.u", "T0.A.k", "T0.A.y", "T0.A.s"};
    const char* paths[] = {"T0.A:u", "T0.A:k", "T0.A:y", "T0.A:s"};
    // 1200 items, more than one command can carry: three batches.
    std::vector<IOITEM> items;
    for (int i = 0; i < 1200; ++i) items.push_back(Item(names[i % 4]));
    ASSERT_EQ(src->Read(1200, items.data()), 1200);
    for (int i = 0; i < 1200; ++i) {
        VARIANT d;
        VariantInit(&d);
        ASSERT_EQ(VariantChangeType(&d, &items[i].value, 0, VT_R8), S_OK) << i;
        EXPECT_EQ(d.dblVal, ClientRead(paths[i % 4])) << i;
        if (i >= 8) i += 97;  // every batch is checked, not every item
    }
    EXPECT_EQ(items[1199].value.dblVal, 0.0);  // T0.A:s
    EXPECT_EQ(items[1196].value.dblVal, 2.5);
    // Items of other targets are left alone.
    items[0].address.wTarget = 3;
    items[0].wQuality = 0x99;
    EXPECT_EQ(src->Read(1200, items.data()), 1199);
    EXPECT_EQ(items[0].wQuality, 0x99);
    Clear(items);

    // Writes: 1200 values of u and k; the runtime refuses the output y per item.
    std::vector<IOITEM> w;
    for (int i = 0; i < 1200; ++i) {
        w.push_back(Item(i == 700 ? "T0.A.y" : (i % 2 ? "T0.A.u" : "T0.A.k")));
        w.back().value.vt = VT_I4;
        w.back().value.lVal = i % 10;
    }
    ASSERT_EQ(src->Write(1200, w.data()), 1200);
    for (int i = 0; i < 1200; ++i) EXPECT_EQ(w[i].wQuality, i == 700 ? 0 : 0xC0) << i;
    EXPECT_EQ(XAVGetDouble(&A()->GetInAddr(0)->xav), 9.0);  // the last write of u wins
    EXPECT_EQ(XAVGetDouble(&A()->GetInAddr(3)->xav), 8.0);
    // A value that cannot take the item's type is not sent, nor is anything after it.
    w[1].value.vt = VT_BSTR;
    w[1].value.bstrVal = SysAllocString(u"x");
    EXPECT_EQ(src->Write(3, w.data()), 0);
    EXPECT_EQ(w[1].wQuality, 0);
    Clear(w);
}

TEST_F(TargetSourceTest, ArraysAndItemsMadeOnDemand)
{
    ASSERT_EQ(Open(m_sElement), S_OK);
    _XABV* arr = A()->GetArrAddr(0);
    const double init[4] = {1, 2, 3, 4};
    std::memcpy(arr->pData, init, sizeof init);
    arr->lTail = 0;
    arr->lHead = 32;

    struct Case {
        const char16_t* suffix;
        HRESULT hr;
    };
    const Case cases[] = {
        {u"T0.A.arr[ 1 .. 2 ]", S_OK}, {u"T0.A.arr[0x3]", S_OK},     {u"T0.A.arr[01..02]\r\n", S_OK},
        {u"T0.A.arr[ a ]", E_INVALIDARG}, {u"T0.A.arr[1..]", E_INVALIDARG}, {u"T0.A.arr[2 .. 1]", E_INVALIDARG},
        {u"T0.A.arr[-1]", E_INVALIDARG},  {u"T0.A.arr[0..99999]", E_INVALIDARG},
        {u"T0.A.arr", E_INVALIDARG},      {u"T0.A.u[1]", OPC_E_UNKNOWNITEMID},
    };
    for (const Case& c : cases) {
        const std::u16string s = m_sPrefix + c.suffix;
        EXPECT_EQ(src->CreateItem(s.c_str()), c.hr)
            << std::string(s.begin(), s.end());
    }
    ItemDef* p = nullptr;
    ASSERT_EQ(space.FindItemDef(Name("T0.A.arr[ 1 .. 2 ]").c_str(), nullptr, &p, true), S_OK);
    EXPECT_EQ(p->value.vt, VT_R8 | VT_ARRAY);
    EXPECT_EQ(p->dwFlags & 0x803, 0x803u);
    space.ReleaseItemDef(p);

    // Whole array, sub-array and element read together with a scalar.
    std::vector<IOITEM> items = {Item("T0.A.arr[]"), Item("T0.A.arr[ 1 .. 2 ]"), Item("T0.A.arr[0x3]"),
                                 Item("T0.A.u")};
    ASSERT_EQ(src->Read(4, items.data()), 4);
    auto elements = [](const VARIANT& v, LONG* plLower) {
        std::vector<double> out;
        if (v.vt != (VT_R8 | VT_ARRAY)) return out;
        SafeArrayGetLBound(v.parray, 1, plLower);
        const double* d = static_cast<const double*>(v.parray->pvData);
        out.assign(d, d + SafeArrayElementCount(v.parray));
        return out;
    };
    LONG lLower = -1;
    EXPECT_EQ(elements(items[0].value, &lLower), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(lLower, 0);
    EXPECT_EQ(elements(items[1].value, &lLower), (std::vector<double>{2, 3}));
    EXPECT_EQ(lLower, 1);
    EXPECT_EQ(items[2].value.vt, VT_R8);
    EXPECT_EQ(items[2].value.dblVal, 4.0);
    Clear(items);

    // An array larger than the protocol's stream arrives cut: its quality says so.
    std::vector<double> big(2500, 1.5);
    XBYTE* pOld = arr->pData;
    const XLONG lOldSize = arr->lByteSize;
    arr->pData = reinterpret_cast<XBYTE*>(big.data());
    arr->lByteSize = arr->lHead = static_cast<XLONG>(big.size() * 8);
    ASSERT_EQ(src->Read(1, items.data()), 1);
    EXPECT_EQ(items[0].wQuality, TargetSource::kQualityTruncated);
    const std::vector<double> cut = elements(items[0].value, &lLower);
    EXPECT_GT(cut.size(), 1000u);
    EXPECT_LT(cut.size(), big.size());
    arr->pData = pOld;
    arr->lByteSize = lOldSize;
    arr->lHead = 32;
    Clear(items);

    // A sub-array write keeps the size; a whole-array write sets it.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 2);
    static_cast<LONG*>(psa->pvData)[0] = 20;
    static_cast<LONG*>(psa->pvData)[1] = 30;
    items[1].value.vt = VT_I4 | VT_ARRAY;
    items[1].value.parray = psa;
    ASSERT_EQ(src->Write(2, items.data()), 1);
    EXPECT_EQ(items[1].wQuality, 0xC0);
    EXPECT_EQ(arr->lHead, 32);
    EXPECT_EQ(reinterpret_cast<double*>(arr->pData)[2], 30.0);
    SafeArrayCopy(psa, &items[0].value.parray);
    items[0].value.vt = VT_I4 | VT_ARRAY;
    ASSERT_EQ(src->Write(1, items.data()), 1);
    EXPECT_EQ(arr->lHead, 16);
    EXPECT_EQ(reinterpret_cast<double*>(arr->pData)[0], 20.0);
    // A scalar for an array, and a read-only array: quality 0.
    std::vector<IOITEM> bad = {Item("T0.A.arr[]"), Item("T0.A.rdo[]")};
    bad[0].value.vt = VT_R8;
    SafeArrayCopy(psa, &bad[1].value.parray);
    bad[1].value.vt = VT_I4 | VT_ARRAY;
    bad[0].wQuality = bad[1].wQuality = 0xC0;
    EXPECT_EQ(src->Write(2, bad.data()), 0);
    EXPECT_EQ(bad[0].wQuality, 0);
    EXPECT_EQ(bad[1].wQuality, 0);
    Clear(bad);
    Clear(items);
}

TEST_F(TargetSourceTest, LoginAndAWrongPassword)
{
    GUser u(u"op");
    u.SetPassword(u"pw");
    u.AddRights(XRIGHT_READ | XRIGHT_WRITE);
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    ASSERT_EQ(Open(u"op:pw@" + m_sElement), S_OK);
    EXPECT_FALSE(src->Reconnecting());
    EXPECT_EQ(space.FindItemDef(Name("T0.A.u").c_str(), nullptr, nullptr, true), S_OK);
    std::vector<IOITEM> items = {Item("T0.A.u")};
    EXPECT_EQ(src->Read(1, items.data()), 1);
    Clear(items);
    src.reset();
    // A wrong password: handed over to the reconnection, which keeps trying; deleting the
    // source stops it in the middle of its pause (the pause is the full 10 s).
    ASSERT_EQ(Open(u"op:bad@" + m_sElement), S_FALSE);
    EXPECT_TRUE(src->Reconnecting());
    EXPECT_EQ(obs.State(), DWORD{OPC_STATUS_FAILED});
    ASSERT_TRUE(obs.WaitFor([&] { return obs.nPauses >= 1; }));
    EXPECT_EQ(src->Read(1, items.data()), 0);
    src.reset();
}

TEST_F(TargetSourceTest, ReconnectsAfterTheRuntimeCameBackWithAnotherConfiguration)
{
    // The server comes back on the port it had. A port the kernel handed out may meanwhile go
    // to another program's connection (ctest -j): the server moves first to one below that
    // range which this program holds.
    ASSERT_TRUE(ExitDTcpSvr());
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    ASSERT_TRUE(InitDTcpSvr(static_cast<XWORD>(nPort)));
    ASSERT_EQ(GetDTcpSvrPort(), nPort);
    m_sElement = u"127.0.0.1:" + U16(std::to_string(nPort));
    m_sPrefix = TargetPrefix(m_sElement);
    ASSERT_EQ(Open(m_sElement), S_OK);
    src->SetRetryPeriod(0);
    // A client holds T0.E.u; nobody holds T0.E.k.
    ItemDef* pHeld = nullptr;
    ASSERT_EQ(space.FindItemDef(Name("T0.E.u").c_str(), nullptr, &pHeld, true), S_OK);
    ASSERT_EQ(space.FindItemDef(Name("T0.E.k").c_str(), nullptr, nullptr, true), S_OK);

    // The runtime goes down: its server stops and its connections are told of a new
    // configuration. The next read finds the connection lost.
    {
        std::lock_guard<std::mutex> g(obs.m);
        obs.bGateOpen = false;
    }
    const XWORD wPort = GetDTcpSvrPort();
    ASSERT_TRUE(ExitDTcpSvr());
    g_pCliTbl->ChangingConfig(XR_CONFIG_CHANGING);
    g_pCliTbl->ChangingConfig(XR_CONFIG_CHANGED);
    std::vector<IOITEM> items = {Item("T0.A.u")};
    EXPECT_EQ(src->Read(1, items.data()), 0);
    EXPECT_TRUE(src->Reconnecting());
    ASSERT_TRUE(obs.WaitFor([&] { return obs.nPauses == 1; }));  // its first attempt failed
    EXPECT_EQ(obs.State(), DWORD{OPC_STATUS_FAILED});
    EXPECT_EQ(src->Read(1, items.data()), 0);  // idle while it runs
    src->Idle();

    // It comes back with block E renamed.
    XExecutive* ex = itemkit::BuildItemExec();
    ex->GetTask(0)->GetBlkAddr(2)->SetBlockName(u"E2");
    Activate(ex);
    ASSERT_TRUE(InitDTcpSvr(wPort));
    obs.OpenGate();
    ASSERT_TRUE(obs.WaitFor([&] { return obs.dwState == OPC_STATUS_RUNNING; }));
    EXPECT_FALSE(src->Reconnecting());
    EXPECT_EQ(obs.State(), DWORD{OPC_STATUS_RUNNING});

    XAVSetDouble(&A()->GetInAddr(0)->xav, 6.5);
    ASSERT_EQ(src->Read(1, items.data()), 1);
    EXPECT_EQ(items[0].value.dblVal, 6.5);
    EXPECT_EQ(space.FindItemDef(Name("T0.E2.u").c_str(), nullptr, nullptr, true), S_OK);
    // The vanished item nobody held is gone; the held one is stale until released.
    EXPECT_EQ(space.FindItemDef(Name("T0.E.k").c_str(), nullptr, nullptr, true), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(space.FindItemDef(Name("T0.E.u").c_str(), nullptr, nullptr, true), OPC_E_UNKNOWNITEMID);
    EXPECT_NE(pHeld->dwFlags & ITEMDEF_STALE, 0u);
    space.ReleaseItemDef(pHeld);
    Clear(items);
}

}  // namespace
