// Modbus transports next to libmodbus in one run (each benchmark is one timed session,
// its figure a counter):
// - TCP slave: requests per second served to 1 and 20 libmodbus clients (each reading 10
//   registers in a loop), by MtsDrv and by libmodbus's own select() server;
// - TCP master: reads per second of MtmDrv with 1 and 16 transaction slots against the
//   libmodbus server, next to a libmodbus client loop (one request at a time);
// - RTU over a socat pty pair: transactions per second of MbmDrv and of a libmodbus master
//   against the same libmodbus slave (ptys have no baud pacing: software cost only).
#include <benchmark/benchmark.h>

#include <poll.h>

#include <atomic>
#include <thread>

#include "MbTestUtil.h"
#include "PeerProcess.h"
#include "platform/OSSocket.h"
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

class ServedSlave : public MtsDrv {
public:
    int ListenSocket() const { return m_nListen; }
};

void BM_TcpSlave_Orv(benchmark::State& st)
{
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_SLAVE | MBD_TCP;
    c.localAddr = kLoopback;
    c.tcpPort = 0;
    c.items = {{u"h", 1, 0, MBT_HOLDING | MBI_INPUT | MBI_OUTPUT, 0, 100, {}}};
    auto d = Load<ServedSlave>(c);
    d->SetManualCycles(true);
    _XIODP par = Par();
    d->Open(&par, 0);
    std::atomic<bool> stop{false};
    // The slave's cycles run as soon as a socket has something for them.
    std::thread t([&] {
        while (!stop.load()) {
            d->Main();
            std::vector<pollfd> p = {{d->ListenSocket(), POLLIN, 0}};
            for (XLONG i = 0; i < d->GetConnectionCount(); ++i)
                if (d->GetConnection(i)->nSocket >= 0)
                    p.push_back({d->GetConnection(i)->nSocket, POLLIN, 0});
            poll(p.data(), p.size(), 10);
        }
    });
    double rate = 0;
    for (auto _ : st)
        rate = LoadRate(d->GetListenPort(), static_cast<int>(st.range(0)));
    stop = true;
    t.join();
    d->Close();
    st.counters["req_per_s"] = rate;
}
BENCHMARK(BM_TcpSlave_Orv)->Arg(1)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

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
