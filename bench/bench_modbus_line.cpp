// Modbus transports next to libmodbus in one run (each benchmark is one timed session,
// its figure a counter):
// - TCP slave: requests per second served to 1 and 20 libmodbus clients (each reading 10
//   registers in a loop), by MtsDrv on its own, by MtsDrv inside a running OrvCore (driver
//   cycle 10 ms), and by libmodbus's own select() server;
// - TCP master: reads per second of MtmDrv with 1 and 16 transaction slots against the
//   libmodbus server, next to a libmodbus client loop (one request at a time);
// - RTU over a socat pty pair: transactions per second of MbmDrv and of a libmodbus master
//   against the same libmodbus slave (ptys have no baud pacing: software cost only).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"

#include "MbTestUtil.h"
#include "PeerProcess.h"
#include "platform/OSSocket.h"
#include "platform/OSTask.h"
#include "platform/XResult.h"

using namespace mbtest;

namespace {

constexpr double kSeconds = 2.0;
constexpr XDWORD kLoopback = 0x7F000001;

_XIODP Par()
{
    _XIODP p{};
    p.dwTickFactor = 1;
    p.llBaseTick = 1000000;
    return p;
}

double LoadRate(int port, int clients)
{
    Process load;
    load.Start({MB_PEER, "tcp-load", std::to_string(port), std::to_string(clients), std::to_string(kSeconds)});
    std::string s;
    if (!load.WaitFor("RATE", &s, 30000))
        return 0;
    load.Wait();
    return std::stod(s.substr(5));
}

void BM_TcpSlave_Orv(benchmark::State& st)
{
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_SLAVE | MBD_TCP;
    c.localAddr = kLoopback;
    c.tcpPort = 0;
    c.items = {{u"h", 1, 0, MBT_HOLDING | MBI_INPUT | MBI_OUTPUT, 0, 100, {}}};
    auto d = Load<MtsDrv>(c);
    d->SetManualCycles(true);  // the serving thread answers; no driver cycle is needed
    _XIODP par = Par();
    d->Open(&par, 0);
    double rate = 0;
    for (auto _ : st)
        rate = LoadRate(d->GetListenPort(), static_cast<int>(st.range(0)));
    d->Close();
    st.counters["req_per_s"] = rate;
}
BENCHMARK(BM_TcpSlave_Orv)->Arg(1)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A free TCP port on 127.0.0.1 below the ephemeral range (bound once and released; 0 when
// none was found). The runtime binds it later: an ephemeral port may meanwhile become the
// local port of any connection on the machine, one of the probes below included (a connect
// to itself, which would pass for the slave being up).
int FreePort()
{
    for (int p = 20000 + static_cast<int>(getpid() % 9000); p < 32000; p += 97) {
        const int fd = OSSockTcp();
        if (fd < 0)
            return 0;
        const bool bFree = OSSockBind(fd, kLoopback, static_cast<XWORD>(p)) == 0;
        OSSockClose(fd);
        if (bFree)
            return p;
    }
    return 0;
}

// The configuration of a runtime whose only driver is a TCP slave of 100 holding registers
// on 127.0.0.1:port, its cycle every 10 base ticks of 1 ms: the file's path, or "".
std::string WriteSlaveRuntime(int port)
{
    static bool s_bCore = InitCore(0) != 0;
    if (!s_bCore)
        return "";
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_SLAVE | MBD_TCP;
    c.localAddr = kLoopback;
    c.tcpPort = static_cast<XWORD>(port);
    c.items = {{u"h", 1, 0, MBT_HOLDING | MBI_INPUT | MBI_OUTPUT, 0, 100, {}}};
    const auto bytes = BuildConfig(c);
    g_Registry.Lock();
    g_Registry.LoadAndRegisterModule(u"ModbusIo", u"ModbusIo_T", 0);
    GObject* pObj = g_Registry.NewInstance(&MtsDrv::s_Rgs.ClassID);
    g_Registry.Unlock();
    XIODriver* pDrv = dynamic_cast<XIODriver*>(pObj);
    GMemStream stream(nullptr, static_cast<XLONG>(bytes.size()) + 16);
    stream.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    if (pDrv == nullptr || pDrv->XLoad(&stream) <= 0) {
        delete pObj;
        return "";
    }
    auto* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    bool bOk = ex->SetModuleCount(1) && ex->AddModule(u"ModbusIo") == 0 && ex->SetIODriverCount(1) &&
               ex->AddIODriver(10, 64000, 5, u"ModbusIo", u"MBS", u"") == 0 && ex->SetIODriver(0, pDrv) == XR_OK;
    if (!bOk)
        delete pDrv;
    char sDir[] = "/tmp/orv-mbbench-XXXXXX";
    const std::string sPath = bOk && mkdtemp(sDir) != nullptr ? std::string(sDir) + "/exec.orv" : "";
    const std::u16string path(sPath.begin(), sPath.end());
    XLONG n = 0;
    bOk = bOk && !sPath.empty() && WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, ex, &n) == XR_OK;
    delete ex;
    return bOk ? sPath : "";
}

// The TCP slave inside a running OrvCore (driver cycle 10 ms), polled back to back by
// libmodbus clients; the figure to set beside libmodbus's own server.
void BM_TcpSlave_OrvCore(benchmark::State& st)
{
    const int port = FreePort();
    const std::string sCfg = port > 0 ? WriteSlaveRuntime(port) : "";
    if (sCfg.empty()) {
        st.SkipWithError("configuration not written");
        return;
    }
    const std::string sDir = sCfg.substr(0, sCfg.rfind('/'));
    const std::string sStore = sDir + "/store";
    mkdir(sStore.c_str(), 0700);
    setenv("ORV_SETTINGS_DIR", sStore.c_str(), 1);
    Process core;
    core.Start({ORVCORE_EXE, "-T0", sCfg}, true);
    // Up when the slave accepts a connection.
    bool bUp = false;
    for (int i = 0; i < 300 && !bUp; ++i) {
        const int fd = OSSockTcp();
        bUp = OSSockConnect(fd, kLoopback, static_cast<XWORD>(port)) == 0;
        OSSockClose(fd);
        if (!bUp)
            OSTask::Sleep(100);
    }
    if (!bUp) {
        st.SkipWithError("OrvCore did not serve its Modbus port");
        core.Stop();
        return;
    }
    double rate = 0;
    for (auto _ : st)
        rate = LoadRate(port, static_cast<int>(st.range(0)));
    kill(core.Pid(), SIGINT);
    core.Wait();
    const std::string cmd = "rm -rf '" + sDir + "'";
    if (system(cmd.c_str()) != 0)
        st.SkipWithError("temporary directory left");
    st.counters["req_per_s"] = rate;
}
BENCHMARK(BM_TcpSlave_OrvCore)->Arg(1)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_TcpSlave_Libmodbus(benchmark::State& st)
{
    Process server;
    server.Start({MB_PEER, "tcp-server", "quiet"});
    std::string s;
    server.WaitFor("READY", &s, 5000);
    double rate = 0;
    for (auto _ : st)
        rate = LoadRate(std::stoi(s.substr(6)), static_cast<int>(st.range(0)));
    st.counters["req_per_s"] = rate;
}
BENCHMARK(BM_TcpSlave_Libmodbus)->Arg(1)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

class CountingMaster : public MtmDrv {
public:
    void ReadResponse(MbItem* it) override
    {
        MtmDrv::ReadResponse(it);
        ++m_lReads;
    }
    long m_lReads = 0;
};

void BM_TcpMaster_Orv(benchmark::State& st)
{
    Process server;
    server.Start({MB_PEER, "tcp-server", "quiet"});
    std::string s;
    server.WaitFor("READY", &s, 5000);
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_TCP;
    c.timeout = 1000;
    c.conns = {{kLoopback, static_cast<XWORD>(std::stoi(s.substr(6))), static_cast<XWORD>(st.range(0)), 1}};
    for (int i = 0; i < 16; ++i)
        c.items.push_back({u"r" + std::u16string(1, static_cast<char16_t>(u'a' + i)), 0, static_cast<XWORD>(10 * i),
                           MBT_HOLDING | MBI_INPUT, 0, 10, {}});
    auto d = std::make_unique<CountingMaster>();
    LoadBytes(d.get(), BuildConfig(c));
    d->SetManualCycles(true);
    _XIODP par = Par();
    d->Open(&par, 0);
    double rate = 0;
    for (auto _ : st) {
        const int64_t start = Process::NowMs();
        while (Process::NowMs() - start < static_cast<int64_t>(kSeconds * 1000)) {
            d->Main();
            // Wait only while a request is outstanding (the driver's tick would do the same).
            MbConnection* k = d->GetConnection(0);
            bool bOutstanding = false;
            for (MbItem* p : k->apSlots)
                bOutstanding = bOutstanding || p != nullptr;
            if (k->nSocket >= 0 && bOutstanding)
                OSSockWaitReadable(k->nSocket, 10);
        }
        rate = d->m_lReads / kSeconds;
    }
    d->Close();
    st.counters["reads_per_s"] = rate;
}
BENCHMARK(BM_TcpMaster_Orv)->Arg(1)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_TcpMaster_LibmodbusLoop(benchmark::State& st)
{
    Process server;
    server.Start({MB_PEER, "tcp-server", "quiet"});
    std::string s;
    server.WaitFor("READY", &s, 5000);
    double rate = 0;
    for (auto _ : st)
        rate = LoadRate(std::stoi(s.substr(6)), 1);
    st.counters["reads_per_s"] = rate;
}
BENCHMARK(BM_TcpMaster_LibmodbusLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Rtu_Orv(benchmark::State& st)
{
    PtyPair pty;
    pty.Start();
    Process slave;
    slave.Start({MB_PEER, "rtu-slave", pty.B(), "5"});
    slave.WaitFor("READY", nullptr, 5000);
    ConfigSpec c;
    c.port = std::u16string(pty.A().begin(), pty.A().end());
    c.items = {{u"r", 5, 0, MBT_HOLDING | MBI_INPUT, 0, 10, {}}};
    auto d = Load<MbmDrv>(c);
    d->SetManualCycles(true);
    _XIODP par = Par();
    d->Open(&par, 0);
    long n = 0;
    const int64_t start = Process::NowMs();
    for (auto _ : st) {
        while (Process::NowMs() - start < static_cast<int64_t>(kSeconds * 1000)) {
            d->Main();
            ++n;
        }
    }
    d->Close();
    st.counters["ms_per_transaction"] = kSeconds * 1000.0 / static_cast<double>(n);
}
BENCHMARK(BM_Rtu_Orv)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Rtu_Libmodbus(benchmark::State& st)
{
    PtyPair pty;
    pty.Start();
    Process slave;
    slave.Start({MB_PEER, "rtu-slave", pty.B(), "5"});
    slave.WaitFor("READY", nullptr, 5000);
    double rate = 0;
    for (auto _ : st) {
        Process load;
        load.Start({MB_PEER, "rtu-load", pty.A(), "5", std::to_string(kSeconds)});
        std::string s;
        if (load.WaitFor("RATE", &s, 30000))
            rate = std::stod(s.substr(5));
        load.Wait();
    }
    st.counters["ms_per_transaction"] = rate > 0 ? 1000.0 / rate : 0;
}
BENCHMARK(BM_Rtu_Libmodbus)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
