// End to end: a client loads the gateway's in-process server with dlopen and serves the
// items of the runtime in process (loopback TCP): browse, group, subscription, reads equal to
// the protocol client's, a write that reaches the block.
#include "InprocProbe.h"
#include "ItemTestKit.h"
#include "ProtocolTestKit.h"
#include "platform/OSSettings.h"

namespace {

using namespace inproc_probe;
using namespace protokit;
using itemkit::U16;

constexpr CLSID kGateway = {0x7b92afb1, 0x5c27, 0x4f0e, {0xb8, 0xa1, 0x73, 0xe0, 0xd9, 0x4c, 0x6f, 0x15}};
constexpr const char16_t* kKey = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\gatewaysrv";

class InprocGateway : public ::testing::Test {
protected:
    void SetUp() override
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
        const std::u16string sTarget = u"127.0.0.1:" + U16(std::to_string(GetDTcpSvrPort()));
        prefix = u"opc://127_0_0_1:" + U16(std::to_string(GetDTcpSvrPort())) + u"/";
        ASSERT_EQ(OSRegCreateKey(OS_HKLM, kKey), OS_REG_OK);
        ASSERT_EQ(OSRegSetString(OS_HKLM, kKey, u"TargetName", sTarget.c_str()), OS_REG_OK);
    }
    void TearDown() override
    {
        EXPECT_TRUE(ClientsAtMost(0));
        LockExecs();
        delete g_pActExec;
        g_pActExec = nullptr;
        UnlockExecs();
    }
    static XBlock* A() { return g_pActExec->GetTask(0)->GetBlkAddr(0); }
    static double ClientRead(const char* path) { return protokit::ReadDouble(U16(path)); }
    std::u16string prefix;
};

TEST_F(InprocGateway, ProbeClientServesTheRuntime)
{
    Library lib(GATEWAYINPROC);
    ASSERT_NE(lib.getClassObject, nullptr);
    XAVSetDouble(&A()->GetInAddr(0)->xav, 2.5);
    XAVSetDouble(&A()->GetInAddr(3)->xav, -1.25);
    HRESULT hr = S_OK;
    ComPtr<IOPCServer> s = lib.NewServer(kGateway, &hr);
    ASSERT_TRUE(s) << std::hex << hr;
    OPCSERVERSTATUS* pStatus = nullptr;
    ASSERT_EQ(s->GetStatus(&pStatus), S_OK);
    EXPECT_EQ(pStatus->dwServerState, OPC_STATUS_RUNNING);
    CoTaskMemFree(pStatus->szVendorInfo);
    CoTaskMemFree(pStatus);

    // Browse: the block's pins are leaves under its name.
    ComPtr<IOPCBrowseServerAddressSpace> b;
    ASSERT_EQ(s->QueryInterface(IID_IOPCBrowseServerAddressSpace, reinterpret_cast<void**>(b.Out())), S_OK);
    ASSERT_EQ(b->ChangeBrowsePosition(OPC_BROWSE_TO, (prefix + u"T0.A").c_str()), S_OK);
    ComPtr<IEnumString> e;
    ASSERT_EQ(b->BrowseOPCItemIDs(OPC_LEAF, u"", VT_EMPTY, 0, e.Out()), S_OK);
    std::vector<std::u16string> leaves;
    LPOLESTR p = nullptr;
    ULONG n = 0;
    while (e->Next(1, &p, &n) == S_OK && n == 1) {
        leaves.emplace_back(p);
        CoTaskMemFree(p);
    }
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), u"u"), leaves.end());
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), u"y"), leaves.end());

    // Reads equal the protocol client's; a write reaches the block; a subscriber sees it.
    {
        Group g(s.Get(), {prefix + u"T0.A.u", prefix + u"T0.A.k", prefix + u"T0.A.y"});
        ASSERT_EQ(g.handles.size(), 3u);
        EXPECT_EQ(g.Read(), (std::vector<double>{ClientRead("T0.A:u"), ClientRead("T0.A:k"), ClientRead("T0.A:y")}));
        g.Subscribe();
        ASSERT_TRUE(g.sink->WaitFor([&] { return g.sink->values.count(0) != 0 && g.sink->values[0] == 2.5; }));
        ASSERT_EQ(g.Write(0, 7.0), S_OK);
        EXPECT_EQ(XAVGetDouble(&A()->GetInAddr(0)->xav), 7.0);
        ASSERT_TRUE(g.sink->WaitFor([&] { return g.sink->values[0] == 7.0; }));
        EXPECT_NE(g.Write(2, 1.0), S_OK);  // an output: the runtime refuses it
    }
    e.Reset();
    b.Reset();
    s.Reset();
    EXPECT_EQ(lib.CanUnloadAfterRelease(), S_OK);  // the toolkit stopped with its last server
}

}  // namespace
