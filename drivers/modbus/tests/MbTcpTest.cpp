// Modbus TCP on 127.0.0.1: the slave served to a libmodbus master, mbpoll, 21 clients,
// pipelined and hostile clients; the master against libmodbus servers on two connections
// and against a scripted peer that shows its transaction identifiers and misbehaves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "../../../runtime/platform/tests/FreeServerPort.h"
#include "MbTestUtil.h"
#include "PeerProcess.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"

using namespace mbtest;

namespace {

constexpr XDWORD kLoopback = 0x7F000001;
// A blocking client socket connected to 127.0.0.1:port.
int Dial(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<uint8_t> Mbap(uint16_t tid, uint8_t unit, std::vector<uint8_t> pdu)
{
    std::vector<uint8_t> f(7 + pdu.size());
    f[0] = static_cast<uint8_t>(tid >> 8);
    f[1] = static_cast<uint8_t>(tid);
    f[4] = static_cast<uint8_t>((pdu.size() + 1) >> 8);
    f[5] = static_cast<uint8_t>(pdu.size() + 1);
    f[6] = unit;
    std::copy(pdu.begin(), pdu.end(), f.begin() + 7);
    return f;
}

// Reads n bytes within nMs; what came.
std::vector<uint8_t> ReadN(int fd, size_t n, int nMs)
{
    std::vector<uint8_t> b;
    const int64_t end = Process::NowMs() + nMs;
    while (b.size() < n) {
        const int64_t left = end - Process::NowMs();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        uint8_t t[512];
        const ssize_t r = recv(fd, t, std::min(sizeof t, n - b.size()), 0);
        if (r <= 0)
            break;
        b.insert(b.end(), t, t + r);
    }
    return b;
}

void SendAll(int fd, const std::vector<uint8_t>& b) { ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }

// ---- TCP slave ----------------------------------------------------------------------------

class TcpSlave : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConfigSpec c;
        c.port = u"";
        c.drvFlags = MBD_SLAVE | MBD_TCP;
        c.localAddr = kLoopback;
        c.tcpPort = 0;
        c.timeout = 2000;  // real time: split frames from the test arrive well within it
        const XDWORD io = MBI_INPUT | MBI_OUTPUT;
        c.items = {
            {u"h", 1, 0, MBT_HOLDING | io, 0, 10, {}},
            {u"mask", 1, 20, MBT_HOLDING | io, 0, 4, {}},
            {u"rw", 1, 30, MBT_HOLDING | MBI_INPUT, 0, 2, {}},
            {u"coils", 1, 0, MBT_COILS | io, 0, 8, {}},
            {u"di", 1, 0, MBT_DISCRETE | MBI_OUTPUT, 0, 8, {}},
            {u"b", 1, 40, MBT_HOLDING | MBI_INPUT, 0, 1, {}},
            {u"top", 1, 65534, MBT_HOLDING | io, 0, 2, {}},
            {u"topc", 1, 65534, MBT_COILS | io, 0, 2, {}},
        };
        XLONG r = 0;
        d = Load<MtsDrv>(c, &r);
        ASSERT_GT(r, 0);
        d->SetManualCycles(true);
        par = ManualPar();
        ASSERT_EQ(d->Open(&par, 0), XR_OK);
        port = d->GetListenPort();
        ASSERT_GT(port, 0);
        std::vector<_XAV> h;
        for (int i = 0; i < 10; ++i)
            h.push_back(Av(XAV_WORD, i + 1));
        WriteItem(d.get(), 0, h);
        WriteItem(d.get(), 1, {Av(XAV_WORD, 0x12), Av(XAV_WORD, 21), Av(XAV_WORD, 22), Av(XAV_WORD, 23)});
        WriteItem(d.get(), 4, {Av(XAV_DWORD, 0xA5)});
        Serve();
    }
    void Serve()
    {
        stop = false;
        server = std::thread([this] {
            while (!stop.load()) {
                d->Main();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the driver tick
            }
        });
    }
    void Halt()
    {
        stop = true;
        if (server.joinable())
            server.join();
    }
    void TearDown() override
    {
        Halt();
        if (d)
            d->Close();
    }
    // Waits, bounded, until the slave's serving thread holds n clients.
    bool WaitClients(XLONG n)
    {
        const int64_t end = Process::NowMs() + 5000;
        while (d->GetClientCount() != n && Process::NowMs() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return d->GetClientCount() == n;
    }

    // Waits, bounded, until the serving thread has taken at least q bytes in all.
    bool WaitReceived(uint64_t q)
    {
        const int64_t end = Process::NowMs() + 5000;
        while (d->GetReceivedByteCount() < q && Process::NowMs() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return d->GetReceivedByteCount() >= q;
    }

    ManualMs clock;  // stalled frames and idle clients time out only when a test says so
    std::unique_ptr<MtsDrv> d;
    _XIODP par{};
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread server;
};

// True when the peer closed the connection (end of stream or reset) within 5 s.
bool ClosedByPeer(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    uint8_t t[64];
    return poll(&p, 1, 5000) == 1 && recv(fd, t, sizeof t, 0) <= 0;
}

const std::vector<uint8_t> kRead1 = {0x03, 0x00, 0x00, 0x00, 0x01};

// With all 20 records taken, a new client takes the place of the one idle longest.
TEST_F(TcpSlave, TwentyClientsThenTheTwentyFirst)
{
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
        fds.push_back(Dial(port));
        ASSERT_GE(fds.back(), 0);
        SendAll(fds[i], Mbap(static_cast<uint16_t>(i), 1, kRead1));
        EXPECT_EQ(ReadN(fds[i], 11, 5000).size(), 11u) << i;
        clock.Advance(10);
    }
    // Client 0 asks again: client 1 is now the one idle longest.
    SendAll(fds[0], Mbap(100, 1, kRead1));
    ASSERT_EQ(ReadN(fds[0], 11, 5000).size(), 11u);
    clock.Advance(10);
    fds.push_back(Dial(port));
    ASSERT_GE(fds.back(), 0);
    SendAll(fds[20], Mbap(20, 1, kRead1));
    const auto r = ReadN(fds[20], 11, 5000);
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(r[1], 20);
    EXPECT_TRUE(ClosedByPeer(fds[1]));
    for (int i : {0, 2, 19}) {
        SendAll(fds[i], Mbap(static_cast<uint16_t>(200 + i), 1, kRead1));
        EXPECT_EQ(ReadN(fds[i], 11, 5000).size(), 11u) << i;
    }
    for (int fd : fds)
        close(fd);
}

// Clients that send nothing for longer than the idle time-out are closed; the others stay.
TEST_F(TcpSlave, IdleClientsAreClosed)
{
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
        fds.push_back(Dial(port));
        ASSERT_GE(fds.back(), 0);
    }
    ASSERT_TRUE(WaitClients(20));
    clock.Advance(MtsDrv::IDLE_MS / 2);
    SendAll(fds[7], Mbap(7, 1, kRead1));
    ASSERT_EQ(ReadN(fds[7], 11, 5000).size(), 11u);
    clock.Advance(MtsDrv::IDLE_MS / 2 + 1);
    for (int i = 0; i < 20; ++i) {
        if (i == 7)
            continue;
        EXPECT_TRUE(ClosedByPeer(fds[i])) << i;
    }
    ASSERT_TRUE(WaitClients(1));
    SendAll(fds[7], Mbap(8, 1, kRead1));
    EXPECT_EQ(ReadN(fds[7], 11, 5000).size(), 11u);
    for (int fd : fds)
        close(fd);
}

// A client that sends part of a frame delays no other client; its frame is answered when the
// rest comes, and dropped when the rest stays away beyond the response time-out.
TEST_F(TcpSlave, PartialFrameDelaysNoOtherClient)
{
    const int slow = Dial(port), other = Dial(port);
    ASSERT_GE(slow, 0);
    ASSERT_GE(other, 0);
    const auto f = Mbap(7, 1, kRead1);
    for (size_t cut : {size_t{3}, size_t{7}, size_t{9}}) {
        SendAll(slow, std::vector<uint8_t>(f.begin(), f.begin() + static_cast<long>(cut)));
        for (int i = 0; i < 3; ++i) {
            SendAll(other, Mbap(static_cast<uint16_t>(i), 1, kRead1));
            EXPECT_EQ(ReadN(other, 11, 5000).size(), 11u) << cut << " " << i;
        }
        SendAll(slow, std::vector<uint8_t>(f.begin() + static_cast<long>(cut), f.end()));
        const auto r = ReadN(slow, 11, 5000);
        ASSERT_EQ(r.size(), 11u) << cut;
        EXPECT_EQ(r[1], 7);
    }
    // The incomplete frame's time-out counts from when the serving thread took its bytes: the
    // clock moves only after that.
    const uint64_t qwTaken = d->GetReceivedByteCount();
    SendAll(slow, std::vector<uint8_t>(f.begin(), f.begin() + 5));
    ASSERT_TRUE(WaitReceived(qwTaken + 5));
    clock.Advance(2001);  // the response time-out
    EXPECT_TRUE(ClosedByPeer(slow));
    SendAll(other, Mbap(9, 1, kRead1));
    EXPECT_EQ(ReadN(other, 11, 5000).size(), 11u);
    EXPECT_GE(d->GetIncompleteCount(), 1);
    close(slow);
    close(other);
}

TEST_F(TcpSlave, PipelinedRequestsAndUnitIds)
{
    const int fd = Dial(port);
    auto two = Mbap(0x0102, 0, kRead1);
    const auto b = Mbap(0x0304, 255, {0x03, 0x00, 0x01, 0x00, 0x01});
    two.insert(two.end(), b.begin(), b.end());
    SendAll(fd, two);
    const auto r = ReadN(fd, 22, 5000);
    ASSERT_EQ(r.size(), 22u);
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 11),
              (std::vector<uint8_t>{0x01, 0x02, 0, 0, 0, 5, 0x00, 0x03, 0x02, 0x00, 0x01}));
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 11, r.end()),
              (std::vector<uint8_t>{0x03, 0x04, 0, 0, 0, 5, 0xFF, 0x03, 0x02, 0x00, 0x02}));
    close(fd);
}

TEST_F(TcpSlave, HeaderAndPduInTwoSegments)
{
    const int fd = Dial(port);
    const auto f = Mbap(7, 1, kRead1);
    SendAll(fd, std::vector<uint8_t>(f.begin(), f.begin() + 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the peer's own pause
    SendAll(fd, std::vector<uint8_t>(f.begin() + 7, f.end()));
    EXPECT_EQ(ReadN(fd, 11, 5000).size(), 11u);
    close(fd);
}

TEST_F(TcpSlave, BadHeadersDropTheConnection)
{
    const std::vector<std::vector<uint8_t>> bad = {
        {0, 1, 0, 0, 0, 0, 1},        // length 0
        {0, 1, 0, 0, 0x01, 0x00, 1},  // length 256
        {0, 1, 0, 7, 0, 6, 1, 0x03, 0x00, 0x00, 0x00, 0x01},  // protocol 7
    };
    for (const auto& f : bad) {
        const int fd = Dial(port);
        SendAll(fd, f);
        uint8_t t[16];
        pollfd p = {fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_LE(recv(fd, t, sizeof t, 0), 0);  // closed (or reset) by the slave
        close(fd);
    }
}

// A range that runs past register or bit 65535 answers exception 2 (illegal data address)
// and writes nothing; the same range ending at 65535 is served.
TEST_F(TcpSlave, RangesPastTheEndOfTheAddressSpace)
{
    WriteItem(d.get(), 6, {Av(XAV_WORD, 0x1111), Av(XAV_WORD, 0x2222)});
    const struct {
        std::vector<uint8_t> pdu, answer;
    } cases[] = {
        {{0x03, 0xFF, 0xFE, 0x00, 0x02}, {0x03, 0x04, 0x11, 0x11, 0x22, 0x22}},
        {{0x03, 0xFF, 0xFE, 0x00, 0x03}, {0x83, 0x02}},
        {{0x03, 0xFF, 0xFF, 0x00, 0x7D}, {0x83, 0x02}},
        {{0x01, 0xFF, 0xFE, 0x00, 0x02}, {0x01, 0x01, 0x00}},
        {{0x01, 0xFF, 0xFF, 0x00, 0x02}, {0x81, 0x02}},
        {{0x0F, 0xFF, 0xFF, 0x00, 0x02, 0x01, 0x03}, {0x8F, 0x02}},
        {{0x10, 0xFF, 0xFF, 0x00, 0x02, 0x04, 0x00, 0x07, 0x00, 0x08}, {0x90, 0x02}},
        // Function 23: the write part, then the read part past the end.
        {{0x17, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02, 0x04, 0x00, 0x07, 0x00, 0x08}, {0x97, 0x02}},
        {{0x17, 0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFE, 0x00, 0x01, 0x02, 0x00, 0x07}, {0x97, 0x02}},
    };
    const int fd = Dial(port);
    ASSERT_GE(fd, 0);
    uint16_t tid = 1;
    for (const auto& k : cases) {
        SendAll(fd, Mbap(tid, 1, k.pdu));
        const auto r = ReadN(fd, 7 + k.answer.size(), 5000);
        ASSERT_EQ(r.size(), 7 + k.answer.size()) << int(k.pdu[0]) << " at " << tid;
        EXPECT_EQ(std::vector<uint8_t>(r.begin() + 7, r.end()), k.answer) << "case " << tid;
        ++tid;
    }
    close(fd);
    Halt();
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 6, 0)), 0x1111);
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 6, 1)), 0x2222);
    EXPECT_EQ(XAVGetBool(ValueOf(d.get(), 7, 1)), 0);
}

// Random and truncated frames from several clients; a good client is served afterwards.
TEST_F(TcpSlave, HostileClientsThenAGoodOne)
{
    std::mt19937 rng(20260514);
    for (int round = 0; round < 60; ++round) {
        const int fd = Dial(port);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> f;
        const int kind = round % 3;
        if (kind == 0) {  // random bytes
            f.resize(rng() % 300);
            for (auto& x : f)
                x = static_cast<uint8_t>(rng());
        } else {  // a plausible header with a random PDU, possibly cut short
            std::vector<uint8_t> pdu(1 + rng() % 40);
            for (auto& x : pdu)
                x = static_cast<uint8_t>(rng());
            pdu[0] = static_cast<uint8_t>(std::vector<int>{1, 2, 3, 4, 5, 6, 15, 16, 17, 22, 23, 99}[rng() % 12]);
            f = Mbap(static_cast<uint16_t>(round), 1, pdu);
            if (kind == 2)
                f.resize(rng() % f.size());
        }
        send(fd, f.data(), f.size(), MSG_NOSIGNAL);
        ReadN(fd, 300, 20);
        close(fd);
    }
    const int fd = Dial(port);
    SendAll(fd, Mbap(1, 1, kRead1));
    const auto r = ReadN(fd, 11, 5000);
    ASSERT_EQ(r.size(), 11u);
    EXPECT_EQ(r[10], 1);
    close(fd);
}

// ---- TCP master ---------------------------------------------------------------------------

// Runs master cycles until pDone holds, waiting on the connections' sockets in between.
bool Cycle(MtmDrv* d, const std::function<bool()>& pDone, int nMax = 100)
{
    for (int i = 0; i < nMax; ++i) {
        d->Main();
        if (pDone())
            return true;
        for (XLONG k = 0; k < d->GetConnectionCount(); ++k) {
            MbConnection* c = d->GetConnection(k);
            if (c->nSocket >= 0)
                OSSockWaitReadable(c->nSocket, 50);
        }
    }
    return false;
}

TEST(TcpMaster, LibmodbusServersOnTwoConnections)
{
    Process p1, p2;
    std::string s1, s2;
    ASSERT_TRUE(p1.Start({MB_PEER, "tcp-server"}));
    ASSERT_TRUE(p2.Start({MB_PEER, "tcp-server"}));
    ASSERT_TRUE(p1.WaitFor("READY", &s1, kStartGuardMs));
    ASSERT_TRUE(p2.WaitFor("READY", &s2, kStartGuardMs));
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_TCP;
    c.timeout = 3000;  // real time: the libmodbus servers answer well within it
    c.conns = {{kLoopback, static_cast<XWORD>(std::stoi(s1.substr(6))), 4, 1},
               {kLoopback, static_cast<XWORD>(std::stoi(s2.substr(6))), 1, 1}};
    c.items = {{u"a", 0, 0, MBT_HOLDING | MBI_INPUT, 0, 4, {}},
               {u"w", 0, 10, MBT_HOLDING | MBI_OUTPUT, 0, 2, {}},
               {u"c", 1, 0, MBT_COILS | MBI_INPUT, 0, 8, {}},
               {u"w1", 1, 5, MBT_HOLDING | MBI_OUTPUT | MBI_VALUES, 0, 1, {Av(XAV_WORD, 9)}}};
    XLONG r = 0;
    auto d = Load<MtmDrv>(c, &r);
    ASSERT_GT(r, 0);
    d->SetManualCycles(true);
    _XIODP par = ManualPar();
    ASSERT_EQ(d->Open(&par, 0), XR_OK);
    // The configured value was written at Open.
    std::string line;
    ASSERT_TRUE(p2.WaitFor("STATE", &line, 5000));
    EXPECT_NE(line.find("STATE 1000 1001 1002 1003 1004 9 "), std::string::npos) << line;
    EXPECT_EQ(XAVQuality(&d->GetItem(3)->pValues[0]), MBQ_GOOD);

    ASSERT_TRUE(Cycle(d.get(), [&] {
        return XAVQuality(&d->GetItem(0)->pValues[3]) == MBQ_GOOD && XAVQuality(&d->GetItem(2)->pValues[1]) == MBQ_GOOD;
    }));
    EXPECT_EQ(XAVGetWord(&d->GetItem(0)->pValues[3]), 1003);
    EXPECT_EQ(XAVGetBool(&d->GetItem(2)->pValues[1]), 1);
    EXPECT_EQ(XAVQuality(&d->GetItem(2)->pValues[1]), MBQ_GOOD);

    WriteItem(d.get(), 1, {Av(XAV_WORD, 5), Av(XAV_WORD, 6)});
    ASSERT_TRUE(Cycle(d.get(), [&] { return XAVQuality(&d->GetItem(1)->pValues[1]) == MBQ_GOOD; }));
    bool bSeen = false;
    while (!bSeen && p1.WaitFor("STATE", &line, 3000))
        bSeen = line.find(" 1009 5 6 1012 ") != std::string::npos;
    EXPECT_TRUE(bSeen) << line;
    d->Close();
}

// A device that restarts holds its defaults: after the master reconnects, the outputs are
// written again with the values the blocks hold.
TEST(TcpMaster, OutputsWrittenAgainAfterTheDeviceRestarts)
{
    Process peer;
    std::string s;
    // A port below the ephemeral range, reserved for this program by its lock file: while the
    // device restarts, no connection of the machine and no other test program takes it.
    const std::string port = std::to_string(orvtest::FreeServerPort());
    ASSERT_NE(port, "0");
    ASSERT_TRUE(peer.Start({MB_PEER, "tcp-server", port}));
    ASSERT_TRUE(peer.WaitFor("READY", &s, kStartGuardMs));
    ASSERT_EQ(s.substr(6), port);
    ManualMs clock;
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_TCP;
    c.timeout = 300;
    c.deadTime = 1000;
    c.conns = {{kLoopback, static_cast<XWORD>(std::stoi(port)), 2, 1}};
    c.items = {{u"in", 0, 0, MBT_HOLDING | MBI_INPUT, 0, 1, {}}, {u"out", 0, 10, MBT_HOLDING | MBI_OUTPUT, 0, 1, {}}};
    XLONG r = 0;
    auto d = Load<MtmDrv>(c, &r);
    ASSERT_GT(r, 0);
    d->SetManualCycles(true);
    _XIODP par = ManualPar();
    ASSERT_EQ(d->Open(&par, 0), XR_OK);
    // The peer's lines are awaited with a generous guard: only a peer that never writes
    // them fails it.
    auto stateHas = [&](const std::string& what) {
        std::string line;
        while (peer.WaitFor("STATE", &line, 20000))
            if (line.find(what) != std::string::npos)
                return true;
        return false;
    };
    WriteItem(d.get(), 1, {Av(XAV_WORD, 4321)});
    ASSERT_TRUE(Cycle(d.get(), [&] { return XAVQuality(&d->GetItem(1)->pValues[0]) == MBQ_GOOD; }, 400));
    EXPECT_TRUE(stateHas(" 1009 4321 1011 "));

    peer.Stop();
    MbConnection* k = d->GetConnection(0);
    ASSERT_TRUE(Cycle(d.get(), [&] { return k->nSocket < 0; }, 400));
    ASSERT_TRUE(peer.Start({MB_PEER, "tcp-server", port}));
    ASSERT_TRUE(peer.WaitFor("READY", &s, kStartGuardMs));
    // The dead time and the connect run on the manual clock. Once connected the clock
    // stands still: a clock that went on by more than the response time-out per cycle would
    // time the rewrite out whenever the peer took longer to answer than one cycle's wait,
    // and its late answer would then reset the connection.
    ASSERT_TRUE(Cycle(d.get(), [&] {
        const bool bConnected = k->nSocket >= 0 && k->lState == 0;
        if (!bConnected)
            clock.Advance(400);
        return bConnected && XAVQuality(&d->GetItem(1)->pValues[0]) == MBQ_GOOD;
    }, 400));
    EXPECT_TRUE(stateHas(" 1009 4321 1011 "));
    d->Close();
}

// A scripted Modbus TCP device: records the requests it gets and answers through a handler.
class ScriptedPeer {
public:
    using Handler = std::function<void(int fd, const std::vector<uint8_t>& req)>;
    explicit ScriptedPeer(Handler h) : m_h(std::move(h))
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 4);
        socklen_t n = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }
    std::vector<std::vector<uint8_t>> Requests()
    {
        std::lock_guard<std::mutex> g(m_mx);
        return m_reqs;
    }
    int Accepted() const { return m_accepted.load(); }
    static std::vector<uint8_t> Answer(const std::vector<uint8_t>& req, std::vector<uint8_t> pdu)
    {
        auto f = Mbap(0, req[6], pdu);
        f[0] = req[0];
        f[1] = req[1];
        return f;
    }
    // The normal answer: registers of value 42, or the echo of a write.
    static std::vector<uint8_t> Normal(const std::vector<uint8_t>& req)
    {
        const uint8_t fn = req[7];
        if (fn == 3 || fn == 4) {
            const int n = req[11];
            std::vector<uint8_t> pdu = {fn, static_cast<uint8_t>(2 * n)};
            for (int i = 0; i < n; ++i) {
                pdu.push_back(0);
                pdu.push_back(42);
            }
            return Answer(req, pdu);
        }
        return Answer(req, std::vector<uint8_t>(req.begin() + 7, req.begin() + 12));
    }

private:
    void Run()
    {
        std::vector<int> clients;
        while (!m_stop.load()) {
            std::vector<pollfd> p = {{m_listen, POLLIN, 0}};
            for (int c : clients)
                p.push_back({c, POLLIN, 0});
            if (poll(p.data(), p.size(), 20) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                clients.push_back(accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC));
                ++m_accepted;
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const int fd = p[i].fd;
                std::vector<uint8_t> h = ReadN(fd, 7, 1000);
                if (h.size() < 7) {
                    close(fd);
                    clients.erase(std::find(clients.begin(), clients.end(), fd));
                    break;
                }
                const auto body = ReadN(fd, static_cast<size_t>(((h[4] << 8) | h[5]) - 1), 1000);
                h.insert(h.end(), body.begin(), body.end());
                {
                    std::lock_guard<std::mutex> g(m_mx);
                    m_reqs.push_back(h);
                }
                m_h(fd, h);
            }
        }
        for (int c : clients)
            close(c);
    }

    Handler m_h;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mx;
    std::vector<std::vector<uint8_t>> m_reqs;
    std::thread m_thread;
};

// The response time-out is also the real-time bound of the waits on the socket (the answer
// to the initial write at Open, the rest of a split answer): a guard, long enough for a peer
// thread kept off the processor of a loaded machine. On the manual clock nothing times out
// unless a test moves it past kScriptedTimeout.
constexpr XLONG kScriptedTimeout = 5000;

std::unique_ptr<MtmDrv> ScriptedMaster(int port, XWORD slots, int items, XLONG deadTime = 30000)
{
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_TCP;
    c.timeout = kScriptedTimeout;
    c.deadTime = deadTime;
    c.conns = {{kLoopback, static_cast<XWORD>(port), slots, 1}};
    c.items.push_back({u"init", 0, 100, MBT_HOLDING | MBI_OUTPUT | MBI_VALUES, 0, 1, {Av(XAV_WORD, 5)}});
    for (int i = 0; i < items; ++i)
        c.items.push_back({u"r" + std::u16string(1, static_cast<char16_t>(u'a' + i)), 0, static_cast<XWORD>(i), MBT_HOLDING | MBI_INPUT, 0, 1, {}});
    XLONG r = 0;
    auto d = Load<MtmDrv>(c, &r);
    EXPECT_GT(r, 0);
    d->SetManualCycles(true);
    return d;
}

TEST(TcpMasterScripted, TransactionIdsOfTheFirstCycle)
{
    std::atomic<bool> bAnswer{false};
    ScriptedPeer peer([&](int fd, const std::vector<uint8_t>& req) {
        if (req[7] == 6 || bAnswer.load()) {
            const auto a = ScriptedPeer::Normal(req);
            send(fd, a.data(), a.size(), MSG_NOSIGNAL);
        }
    });
    ManualMs clock;
    auto d = ScriptedMaster(peer.Port(), 4, 10);
    _XIODP par = ManualPar();
    ASSERT_EQ(d->Open(&par, 0), XR_OK);
    d->Main();
    const int64_t end = Process::NowMs() + 5000;
    while (peer.Requests().size() < 5 && Process::NowMs() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // waits for the peer to report, bounded
    const auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0][0], 0x7E);  // the initial write at Open, outside the slots
    EXPECT_EQ(reqs[0][1], 0x7F);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(reqs[i][0], i - 1) << i;  // slot index, low byte first
        EXPECT_EQ(reqs[i][1], 0) << i;
    }
    d->Close();
}

TEST(TcpMasterScripted, WrongIdResetsAndTheMasterReconnectsAfterTheDeadTime)
{
    ScriptedPeer peer([&](int fd, const std::vector<uint8_t>& req) {
        auto a = ScriptedPeer::Normal(req);
        if (req[7] == 3) {
            a[0] = 0x05;  // no such slot on 4 slots
            a[1] = 0x00;
        }
        send(fd, a.data(), a.size(), MSG_NOSIGNAL);
    });
    ManualMs clock;
    auto d = ScriptedMaster(peer.Port(), 4, 1, 1000);
    _XIODP par = ManualPar();
    ASSERT_EQ(d->Open(&par, 0), XR_OK);
    MbConnection* c = d->GetConnection(0);
    ASSERT_TRUE(Cycle(d.get(), [&] { return c->nSocket < 0; }, 50));
    EXPECT_EQ(c->lState, 1002);
    // The dead time runs on the manual clock: counted down, then connected again (each step
    // is longer than the response time-out, which paces the countdown).
    ASSERT_TRUE(Cycle(d.get(), [&] {
        clock.Advance(kScriptedTimeout + 100);
        return c->nSocket >= 0 && c->lState == 0;
    }, 50));
    EXPECT_EQ(peer.Accepted(), 2);
    d->Close();
}

// An answer whose protocol identifier is not 0 (Modbus) is no answer: its data are not
// taken, and the stream, out of step, is dropped.
TEST(TcpMasterScripted, AnswerOfAnotherProtocolIsNotTaken)
{
    for (const uint16_t wProt : {0x0001, 0x0100, 0xFFFF}) {
        SCOPED_TRACE(wProt);
        ScriptedPeer peer([&](int fd, const std::vector<uint8_t>& req) {
            auto a = ScriptedPeer::Normal(req);
            if (req[7] == 3) {
                a[2] = static_cast<uint8_t>(wProt >> 8);
                a[3] = static_cast<uint8_t>(wProt);
            }
            send(fd, a.data(), a.size(), MSG_NOSIGNAL);
        });
        ManualMs clock;
        auto d = ScriptedMaster(peer.Port(), 2, 1);
        _XIODP par = ManualPar();
        ASSERT_EQ(d->Open(&par, 0), XR_OK);
        MbConnection* c = d->GetConnection(0);
        ASSERT_TRUE(Cycle(d.get(), [&] { return c->nSocket < 0 || XAVQuality(&d->GetItem(1)->pValues[0]) == MBQ_GOOD; }, 50));
        EXPECT_LT(c->nSocket, 0);
        EXPECT_NE(XAVQuality(&d->GetItem(1)->pValues[0]), MBQ_GOOD);
        EXPECT_NE(XAVGetWord(&d->GetItem(1)->pValues[0]), 42);
        d->Close();
    }
}

TEST(TcpMasterScripted, ResponseHeaderAndPduInTwoSegments)
{
    ScriptedPeer peer([&](int fd, const std::vector<uint8_t>& req) {
        const auto a = ScriptedPeer::Normal(req);
        send(fd, a.data(), 7, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the peer's own pause
        send(fd, a.data() + 7, a.size() - 7, MSG_NOSIGNAL);
    });
    ManualMs clock;
    auto d = ScriptedMaster(peer.Port(), 2, 1);
    _XIODP par = ManualPar();
    ASSERT_EQ(d->Open(&par, 0), XR_OK);
    ASSERT_TRUE(Cycle(d.get(), [&] { return XAVQuality(&d->GetItem(1)->pValues[0]) == MBQ_GOOD; }, 50));
    EXPECT_EQ(XAVGetWord(&d->GetItem(1)->pValues[0]), 42);
    EXPECT_EQ(XAVQuality(&d->GetItem(1)->pValues[0]), MBQ_GOOD);
    EXPECT_GE(d->GetConnection(0)->nSocket, 0);
    d->Close();
}

}  // namespace
