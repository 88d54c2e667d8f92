// The two slaves, serial (a socat pty pair) and TCP (loopback), through the same scenarios:
// the libmodbus master's script and mbpoll, over one item table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "MbTestUtil.h"
#include "PeerProcess.h"
#include "platform/XResult.h"

using namespace mbtest;

namespace {

enum class Line { Rtu, Tcp };

class SlaveLine : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override
    {
        ConfigSpec c;
        const bool bRtu = GetParam() == Line::Rtu;
        station = bRtu ? 5 : 1;
        if (bRtu) {
            ASSERT_TRUE(pty.Start());
            c.port = std::u16string(pty.A().begin(), pty.A().end());
            c.drvFlags = MBD_SLAVE;
            c.timeout = 50;  // the line falls silent between requests: the cycle ends
        } else {
            c.port = u"";
            c.drvFlags = MBD_SLAVE | MBD_TCP;
            c.localAddr = 0x7F000001;
            c.tcpPort = 0;
        }
        const XDWORD io = MBI_INPUT | MBI_OUTPUT;
        c.items = {
            {u"h", station, 0, MBT_HOLDING | io, 0, 10, {}},
            {u"mask", station, 20, MBT_HOLDING | io, 0, 4, {}},
            {u"rw", station, 30, MBT_HOLDING | MBI_INPUT, 0, 2, {}},
            {u"coils", station, 0, MBT_COILS | io, 0, 8, {}},
            {u"di", station, 0, MBT_DISCRETE | MBI_OUTPUT, 0, 8, {}},
            {u"b", station, 40, MBT_HOLDING | MBI_INPUT, 0, 1, {}},
        };
        XLONG r = 0;
        if (bRtu)
            d = Load<MbsDrv>(c, &r);
        else
            d = Load<MtsDrv>(c, &r);
        ASSERT_GT(r, 0);
        d->SetManualCycles(true);
        par = ManualPar();
        ASSERT_EQ(d->Open(&par, 0), XR_OK);
        std::vector<_XAV> h;
        for (int i = 0; i < 10; ++i)
            h.push_back(Av(XAV_WORD, i + 1));
        WriteItem(d.get(), 0, h);
        WriteItem(d.get(), 1, {Av(XAV_WORD, 0x12), Av(XAV_WORD, 21), Av(XAV_WORD, 22), Av(XAV_WORD, 23)});
        WriteItem(d.get(), 4, {Av(XAV_DWORD, 0xA5)});
        // The driver cycles, as the driver thread would run them.
        server = std::thread([this] {
            while (!stop.load()) {
                d->Main();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void TearDown() override
    {
        Halt();
        if (d)
            d->Close();
    }
    void Halt()
    {
        stop = true;
        if (server.joinable())
            server.join();
    }
    std::vector<std::string> MasterArgs() const
    {
        if (GetParam() == Line::Rtu)
            return {MB_PEER, "rtu-master", pty.B(), "5"};
        // The master keeps its connection after its script, until the test ends it.
        return {MB_PEER, "tcp-master", std::to_string(static_cast<MtsDrv*>(d.get())->GetListenPort()), "hold"};
    }
    // mbpoll with the options of the line, then extra, the device and tail. Its time-out for
    // an answer is a guard (5 s, not its default second): the slave's thread may be kept off
    // the processor of a loaded machine for a while, and no case here waits for a time-out.
    std::string Mbpoll(std::vector<std::string> extra, std::vector<std::string> tail = {})
    {
        std::vector<std::string> a;
        if (GetParam() == Line::Rtu)
            a = {"mbpoll", "-m", "rtu", "-b", "19200", "-P", "none", "-a", "5", "-0", "-1", "-o", "5"};
        else
            a = {"mbpoll", "-m", "tcp", "-p", std::to_string(static_cast<MtsDrv*>(d.get())->GetListenPort()),
                 "-a", "1", "-0", "-1", "-o", "5"};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(GetParam() == Line::Rtu ? pty.B() : "127.0.0.1");
        a.insert(a.end(), tail.begin(), tail.end());
        Process p;
        EXPECT_TRUE(p.Start(a, true));
        std::string all, s;
        while (p.ReadLine(&s, 10000))
            all += s + "\n";
        p.Wait();
        return all;
    }

    ManualMs clock;  // the TCP slave's stalled frames and idle clients wait for the test
    PtyPair pty;
    XSHORT station = 1;
    std::unique_ptr<ModbusIo> d;
    _XIODP par{};
    std::atomic<bool> stop{false};
    std::thread server;
};

TEST_P(SlaveLine, LibmodbusMasterScript)
{
    Process m;
    ASSERT_TRUE(m.Start(MasterArgs()));
    std::string s;
    ASSERT_TRUE(m.WaitFor("FC17", &s, kStartGuardMs));  // the master's start and its first step
    EXPECT_EQ(s, "FC17 2 09 FF");
    ASSERT_TRUE(m.WaitFor("FC22", &s, 10000));
    EXPECT_EQ(s, "FC22 1 0");
    ASSERT_TRUE(m.WaitFor("FC23", &s, 10000));
    EXPECT_EQ(s, "FC23 4 23 21 22 23");  // 0x12 masked to 0x17 = 23
    ASSERT_TRUE(m.WaitFor("FC4", &s, 10000));
    EXPECT_EQ(s, "FC4 -1 " + std::to_string(EMBXILFUN_FOR_TEST));
    ASSERT_TRUE(m.WaitFor("RAW3", &s, 10000));
    EXPECT_NE(s.find(" 83 03"), std::string::npos) << s;  // exception 3, and no crash
    ASSERT_TRUE(m.WaitFor("BITS", &s, 10000));
    EXPECT_EQ(s, "BITS 00000000");
    ASSERT_TRUE(m.WaitFor("BCAST", &s, 10000));
    // Served; on the serial line without an answer, which libmodbus's master waits out.
    EXPECT_EQ(s, GetParam() == Line::Rtu ? "BCAST -1 110" : "BCAST 1 0");
    ASSERT_TRUE(m.WaitFor("DONE", &s, 10000));
    // The master is still there: what it wrote is good (read under the driver lock, as the
    // task threads do).
    EXPECT_EQ(XAVQuality(ValueOf(d.get(), 2, 1)), MBQ_GOOD);
    if (GetParam() == Line::Tcp)
        m.Stop();
    else
        m.Wait();
    Halt();
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 1, 0)), 0x17);
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 2, 0)), 7);
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 2, 1)), 8);
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 5, 0)), 77);
    if (GetParam() == Line::Tcp) {
        // With no client left, what remote masters wrote turns uncertain.
        auto* t = static_cast<MtsDrv*>(d.get());
        const int64_t end = Process::NowMs() + 5000;
        while (t->GetClientCount() != 0 && Process::NowMs() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(t->GetClientCount(), 0);
        d->Main();
        EXPECT_EQ(XAVQuality(ValueOf(d.get(), 2, 1)), MBQ_CHANGED);
    }
}

TEST_P(SlaveLine, Mbpoll)
{
    std::string out = Mbpoll({"-t", "4", "-r", "0", "-c", "3"});
    EXPECT_NE(out.find("[0]: \t1"), std::string::npos) << out;
    EXPECT_NE(out.find("[2]: \t3"), std::string::npos) << out;
    out = Mbpoll({"-t", "4", "-r", "30"}, {"55", "66"});
    EXPECT_NE(out.find("Written 2 references"), std::string::npos) << out;
    out = Mbpoll({"-t", "0", "-r", "2"}, {"1"});
    EXPECT_NE(out.find("Written 1 references"), std::string::npos) << out;
    out = Mbpoll({"-t", "0", "-r", "0", "-c", "4"});
    EXPECT_NE(out.find("[2]: \t1"), std::string::npos) << out;
    out = Mbpoll({"-t", "1", "-r", "0", "-c", "8"});
    EXPECT_NE(out.find("[0]: \t1"), std::string::npos) << out;
    EXPECT_NE(out.find("[1]: \t0"), std::string::npos) << out;
    EXPECT_NE(out.find("[7]: \t1"), std::string::npos) << out;
    out = Mbpoll({"-t", "3", "-r", "0"});
    EXPECT_NE(out.find("Illegal function"), std::string::npos) << out;
    Halt();
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 2, 0)), 55);
    EXPECT_EQ(XAVGetWord(ValueOf(d.get(), 2, 1)), 66);
    EXPECT_EQ(XAVGetBool(ValueOf(d.get(), 3, 2)), 1);
}

INSTANTIATE_TEST_SUITE_P(Slave, SlaveLine, ::testing::Values(Line::Rtu, Line::Tcp),
                         [](const ::testing::TestParamInfo<Line>& i) { return i.param == Line::Rtu ? "Rtu" : "Tcp"; });

}  // namespace
