// End to end against the real OrvCore: a client loads the gateway's in-process server with
// dlopen and serves the demonstration configuration (bin/exec.orv) of an OrvCore process that
// it reaches over TCP on a free port or over the runtime's shared-memory channel. A flat
// browse lists every item ID, a subscription sees the values the configuration computes, the
// reads equal the protocol client's and a write reaches the block; when OrvCore is killed the items turn bad and the server reports
// the failure; when OrvCore is started again the gateway reconnects, browses again and serves
// good values. Every wait is for a condition, bounded only against a hang.
#include <signal.h>
#include <sys/stat.h>

#include <memory>

#include "InprocProbe.h"
#include "OrvProcess.h"
#include "blocks/XPins.h"
#include "items/DNamesAndIDs.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DMmf.h"
#include "protocol/DTcp.h"

namespace {

using namespace inproc_probe;

constexpr CLSID kGateway = {0x7b92afb1, 0x5c27, 0x4f0e, {0xb8, 0xa1, 0x73, 0xe0, 0xd9, 0x4c, 0x6f, 0x15}};
constexpr const char16_t* kKey = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\gatewaysrv";
// Console output, errors and start-up progress; the last line of a start.
constexpr const char* kPrintFlags = "-M40000070";
constexpr const char* kRunning = "ORV runtime running";
// Bound of a wait (a reconnection pauses 10 s between its attempts).
constexpr auto kBound = std::chrono::seconds(300);
constexpr int kGuardMs = 300000;

// The demonstration's output M.y = (C1 * k + C2) * C1, with C1 = 2.5, C2 = -1.5 and the gain
// k of its block G (4 in the file).
double DemoOutput(double k) { return (2.5 * k - 1.5) * 2.5; }

bool Good(WORD q) { return (q & OPC_QUALITY_GOOD) == OPC_QUALITY_GOOD; }

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

DWORD ServerState(IOPCServer* s)
{
    OPCSERVERSTATUS* p = nullptr;
    if (s->GetStatus(&p) != S_OK) return 0;
    const DWORD dw = p->dwServerState;
    CoTaskMemFree(p->szVendorInfo);
    CoTaskMemFree(p);
    return dw;
}

// A value as a Double, read by its path through a protocol client session of its own on the
// transport the gateway uses (shared memory, or TCP on the port), as an operator's tool reads
// it; a huge negative value when it cannot be read.
double ClientRead(bool bShm, int nPort, const char16_t* sPath)
{
    DTcpClient tcp;
    DMmfClient mmf;
    DCmdGenerator gen(bShm ? static_cast<DCmdIntpBase*>(&mmf) : &tcp);
    XSHORT r;
    if (bShm) {
        mmf.SetCmdGenerator(&gen);
        r = mmf.StartClient();
    } else {
        tcp.SetCmdGenerator(&gen);
        r = tcp.StartClient(OSSOCK_LOOPBACK, static_cast<XWORD>(nPort));
    }
    double d = -1e300;
    XSHORT n = 0;
    if (r == 0 && gen.Init(&n, bShm ? 4 : 3, 15, 16384, 0, 0, nullptr) == 0 && n == 0) {
        DNamesAndIDs list(nullptr);
        _DNTII* e = nullptr;
        _RGV v{};
        if (list.AddItem(sPath, nullptr) == 0 && gen.NamesToIDs(&n, &list) == 0 && list.GetFirstItem(&e) == 0 &&
            !e->ID.IsError() && gen.GetValue(&n, e->ID, &v) == 0 && n >= 0)
            d = GetDoubleFromAnyVar(&v.Value);
        ClearAnyVar(&v.Value);
        gen.Exit(&n);
    }
    if (bShm) mmf.StopClient();
    else tcp.StopClient();
    return d;
}

// The parameter: true for the shared-memory target "@", false for TCP.
class GatewayOrvCore : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_sDir = orvtest::MakeTempDir();
        ASSERT_FALSE(m_sDir.empty());
        const std::string sStore = m_sDir + "/gateway";
        m_sCoreStore = m_sDir + "/core";
        ASSERT_EQ(mkdir(sStore.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_sCoreStore.c_str(), 0700), 0);
        setenv("ORV_SETTINGS_DIR", sStore.c_str(), 1);
        m_sCfg = m_sDir + "/exec.orv";
        ASSERT_TRUE(orvtest::WriteFile(m_sCfg, orvtest::ReadFile(std::string(ORV_BIN_DIR) + "/exec.orv")));
        if (GetParam()) {
            m_sTarget = u"@";
            m_sPrefix = u"opc://@/";
        } else {
            m_nPort = orvtest::FreeServerPort();
            ASSERT_GT(m_nPort, 0);
            m_sTarget = U16("127.0.0.1:" + std::to_string(m_nPort));
            m_sPrefix = U16("opc://127_0_0_1:" + std::to_string(m_nPort) + "/");
        }
        ASSERT_EQ(OSRegCreateKey(OS_HKLM, kKey), OS_REG_OK);
        ASSERT_EQ(OSRegSetString(OS_HKLM, kKey, u"TargetName", m_sTarget.c_str()), OS_REG_OK);
    }
    void TearDown() override
    {
        if (m_pCore != nullptr) KillCore();
        unsetenv("ORV_SETTINGS_DIR");
        const std::string cmd = "rm -rf '" + m_sDir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    // Starts OrvCore on the configuration (TCP only on the free port, or none) and waits until
    // it runs.
    void StartCore()
    {
        m_pCore = std::make_unique<orvtest::Child>();
        const std::string sPort = "-T" + std::to_string(m_nPort);
        ASSERT_TRUE(m_pCore->Start(ORVCORE_EXE, {kPrintFlags, sPort, m_sCfg}, {"ORV_SETTINGS_DIR=" + m_sCoreStore}));
        ASSERT_TRUE(m_pCore->WaitForOutput(kRunning, kGuardMs)) << m_pCore->sOut << m_pCore->sErr;
    }
    void KillCore()
    {
        m_pCore->proc.Signal(SIGKILL);
        m_pCore->Finish();
        m_pCore.reset();
    }
    // Stops OrvCore with SIGTERM: its exit code (its error output into *psErr).
    int StopCore(std::string* psErr)
    {
        m_pCore->proc.Signal(SIGTERM);
        const int nStatus = m_pCore->FinishWithin(kGuardMs);
        *psErr = m_pCore->sErr;
        m_pCore.reset();
        return orvtest::ExitCode(nStatus);
    }

    std::string m_sDir, m_sCoreStore, m_sCfg;
    int m_nPort = 0;
    // What the protocol client reads of the gain and the output.
    std::vector<double> ClientReads()
    {
        return {ClientRead(GetParam(), m_nPort, u"Demo.G:k"), ClientRead(GetParam(), m_nPort, u"Demo.M:y")};
    }

    std::u16string m_sTarget, m_sPrefix;
    std::unique_ptr<orvtest::Child> m_pCore;
};

TEST_P(GatewayOrvCore, ServesTheRuntimeAndReconnectsAfterItWasKilled)
{
    StartCore();
    Library lib(GATEWAYINPROC);
    ASSERT_NE(lib.getClassObject, nullptr);
    HRESULT hr = S_OK;
    ComPtr<IOPCServer> s = lib.NewServer(kGateway, &hr);
    ASSERT_TRUE(s) << std::hex << hr;
    EXPECT_EQ(ServerState(s.Get()), DWORD{OPC_STATUS_RUNNING});

    // A flat browse lists the items of the whole tree by their fully qualified IDs.
    const std::vector<std::u16string> ids = BrowseFlat(s.Get());
    for (const char* n : {"Demo.G.k", "Demo.M.y", "Demo.C1.ycn"})
        EXPECT_NE(std::find(ids.begin(), ids.end(), m_sPrefix + U16(n)), ids.end()) << n;
    for (const std::u16string& id : ids) EXPECT_EQ(id.rfind(m_sPrefix, 0), 0u);

    {
        Group g(s.Get(), {m_sPrefix + u"Demo.G.k", m_sPrefix + u"Demo.M.y"});
        ASSERT_EQ(g.handles.size(), 2u);
        g.Subscribe();
        Sink& sink = *g.sink.Get();
        auto output = [&](double k) {
            return sink.WaitFor([&] { return Good(sink.qualities[1]) && sink.values[1] == DemoOutput(k); }, kBound);
        };
        ASSERT_TRUE(output(4.0));
        ASSERT_EQ(g.Write(0, 2.0), S_OK);
        ASSERT_TRUE(output(2.0));
        EXPECT_EQ(g.Read(), ClientReads());

        // Killed: the items turn bad and the server reports the failure.
        KillCore();
        ASSERT_TRUE(sink.WaitFor([&] { return !Good(sink.qualities[0]) && !Good(sink.qualities[1]); }, kBound));
        EXPECT_EQ(ServerState(s.Get()), DWORD{OPC_STATUS_FAILED});

        // Started again: the gateway reconnects and browses again; the runtime's values (its
        // gain from the file again) come back good and a write reaches the block.
        StartCore();
        ASSERT_TRUE(output(4.0));
        // The state follows once the new browse has been swept.
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (ServerState(s.Get()) != OPC_STATUS_RUNNING && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ASSERT_EQ(ServerState(s.Get()), DWORD{OPC_STATUS_RUNNING});
        ASSERT_EQ(g.Write(0, 3.0), S_OK);
        ASSERT_TRUE(output(3.0));
        std::vector<WORD> q;
        EXPECT_EQ(g.Read(&q), (std::vector<double>{3.0, DemoOutput(3.0)}));
        EXPECT_EQ(ClientReads(), (std::vector<double>{3.0, DemoOutput(3.0)}));
        EXPECT_TRUE(Good(q[0]) && Good(q[1])) << q[0] << " " << q[1];
    }
    s.Reset();
    EXPECT_EQ(lib.CanUnloadAfterRelease(), S_OK);
    std::string sErr;
    EXPECT_EQ(StopCore(&sErr), 0) << sErr;
}

INSTANTIATE_TEST_SUITE_P(Targets, GatewayOrvCore, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "SharedMemory" : "Tcp"; });

}  // namespace
