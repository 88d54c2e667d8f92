// Modbus RTU over a socat pty pair: the serial master against a libmodbus slave, and the
// serial slave served to a libmodbus master and to mbpoll. Dead-slave seconds run on the
// manual clock; the line's own time-outs are real and short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "MbTestUtil.h"
#include "PeerProcess.h"
#include "platform/XResult.h"

using namespace mbtest;

namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<_XAV> ReadItem(ModbusIo* d, XLONG addr, XSHORT type, int n, XSHORT* pRes = nullptr)
{
    std::vector<_XAV> v(static_cast<size_t>(n), Av(type));
    std::vector<_XAV*> p;
    for (auto& a : v)
        p.push_back(&a);
    const XSHORT r = d->ReadInputs(addr, p.data(), static_cast<XSHORT>(n));
    if (pRes != nullptr)
        *pRes = r;
    return v;
}

class RtuMaster : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Start());
        StartPeer();
        ConfigSpec c;
        c.port = U16(pty.A());
        c.timeout = 2000;  // real time: the peer answers well within it on a loaded machine
        const XDWORD in = MBI_INPUT, out = MBI_OUTPUT;
        c.items = {
            {u"regs", 5, 0, MBT_HOLDING | in, 0, 4, {}},
            {u"coils", 5, 0, MBT_COILS | in, 0, 8, {}},
            {u"out", 5, 10, MBT_HOLDING | out, 0, 2, {}},
            {u"float", 5, 0, MBT_INPUT_REGS | MBI_FLOAT | in, 0, 2, {}},
            {u"bad", 5, 190, MBT_HOLDING | in, 0, 20, {}},
        };
        XLONG r = 0;
        d = Load<MbmDrv>(c, &r);
        ASSERT_GT(r, 0);
        d->SetManualCycles(true);
        par = ManualPar();
        ASSERT_EQ(d->Open(&par, 0), XR_OK);
    }
    void TearDown() override
    {
        if (d)
            d->Close();
    }
    void StartPeer()
    {
        ASSERT_TRUE(peer.Start({MB_PEER, "rtu-slave", pty.B(), "5"}));
        ASSERT_TRUE(peer.WaitFor("READY", nullptr, kStartGuardMs));
    }

    ManualMs clock;
    PtyPair pty;
    Process peer;
    std::unique_ptr<MbmDrv> d;
    _XIODP par{};
};

TEST_F(RtuMaster, ValuesBothWaysExceptionsAndDeadSlave)
{
    ASSERT_EQ(d->Main(), XR_OK);
    XSHORT res = 0;
    auto regs = ReadItem(d.get(), 0, XAV_WORD, 4, &res);
    EXPECT_EQ(res, XR_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(XAVGetWord(&regs[i]), 1000 + i);
        EXPECT_EQ(XAVQuality(&regs[i]), MBQ_GOOD);
    }
    auto coils = ReadItem(d.get(), 1, XAV_BOOL, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(XAVGetBool(&coils[i]), i % 2) << i;
    auto fl = ReadItem(d.get(), 3, XAV_FLOAT, 1);
    _XAV expect{};
    const XWORD w[2] = {2000, 2001};
    MbDecodeValue(&expect, MBT_INPUT_REGS | MBI_FLOAT, w, MBQ_GOOD);
    EXPECT_EQ(XAVGetFloat(&fl[0]), XAVGetFloat(&expect));

    // The exception answer of the peer (its mapping ends at 200): -900, three tries.
    EXPECT_EQ(d->GetItem(4)->nLastResult, MB_EXCEPTION);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d->GetItem(i)->nLastResult, i == 4 ? MB_EXCEPTION : (i == 2 ? XR_INPUT_ERROR : 0)) << i;
    EXPECT_EQ(d->GetProtocolErrorCount(), 3);
    ReadItem(d.get(), 4, XAV_WORD, 1, &res);
    EXPECT_EQ(res, XR_DRIVER_WARNING);
    EXPECT_EQ(d->GetCurrentStatus(), MBS_FAILED);

    // Written values reach the peer's mapping and come back confirmed.
    ASSERT_EQ(WriteItem(d.get(), 2, {Av(XAV_WORD, 111), Av(XAV_WORD, 222)}), XR_OK);
    ASSERT_EQ(d->Main(), XR_OK);
    std::string line;
    bool bSeen = false;
    while (!bSeen && peer.WaitFor("STATE", &line, 3000))
        bSeen = line.find(" 111 222 ") != std::string::npos;
    EXPECT_TRUE(bSeen) << line;
    EXPECT_EQ(XAVQuality(&d->GetItem(2)->pValues[0]), MBQ_GOOD);
    EXPECT_EQ(d->GetItem(2)->dwFlags & MBI_PENDING, 0u);

    // The peer stops: three tries bring nothing, and the slave is skipped. Nothing can come,
    // so a short time-out loses nothing.
    peer.Stop();
    d->SetResponseTimeout(20);
    ASSERT_EQ(d->Main(), XR_OK);
    EXPECT_EQ(d->GetDeadEntry(5), 32);
    EXPECT_EQ(XAVQuality(&d->GetItem(0)->pValues[0]), MBQ_CHANGED);
    auto alive = ReadItem(d.get(), 0xFF05, XAV_BOOL, 1);
    EXPECT_EQ(XAVGetBool(&alive[0]), 0);

    // 30 s later it is still skipped (the cycle touches no line); then it is tried once.
    clock.Advance(20000);
    ASSERT_EQ(d->Main(), XR_OK);
    EXPECT_EQ(d->GetDeadEntry(5), 12);
    clock.Advance(12000);
    StartPeer();
    d->SetResponseTimeout(2000);
    ASSERT_EQ(d->Main(), XR_OK);
    EXPECT_EQ(d->GetDeadEntry(5), 0);
    regs = ReadItem(d.get(), 0, XAV_WORD, 4, &res);
    EXPECT_EQ(XAVQuality(&regs[0]), MBQ_GOOD);
    EXPECT_EQ(XAVGetWord(&regs[3]), 1003);
}

TEST_F(RtuMaster, RetryAfterTheDeadTimeShowsRetryQuality)
{
    ASSERT_EQ(d->Main(), XR_OK);
    peer.Stop();
    d->SetResponseTimeout(20);  // nothing can come
    ASSERT_EQ(d->Main(), XR_OK);
    ASSERT_EQ(d->GetDeadEntry(5), 32);
    clock.Advance(32000);
    ASSERT_EQ(d->Main(), XR_OK);  // counts down to 1 and tries once: nothing comes
    EXPECT_EQ(XAVQuality(&d->GetItem(0)->pValues[0]), MBQ_RETRY);
    EXPECT_EQ(d->GetDeadEntry(5), 32);
}

// A slave that comes back after it was skipped may have restarted with its defaults: the
// outputs are written again with the values the blocks hold.
TEST_F(RtuMaster, OutputsWrittenAgainWhenTheSlaveComesBack)
{
    ASSERT_EQ(WriteItem(d.get(), 2, {Av(XAV_WORD, 4321), Av(XAV_WORD, 4322)}), XR_OK);
    ASSERT_EQ(d->Main(), XR_OK);
    ASSERT_EQ(d->GetItem(2)->nLastResult, XR_OK);
    peer.Stop();
    d->SetResponseTimeout(20);  // nothing can come
    ASSERT_EQ(d->Main(), XR_OK);
    ASSERT_EQ(d->GetDeadEntry(5), 32);
    clock.Advance(32000);
    StartPeer();  // a fresh mapping: register 10 holds 1010 again
    d->SetResponseTimeout(2000);
    ASSERT_EQ(d->Main(), XR_OK);
    EXPECT_EQ(d->GetDeadEntry(5), 0);
    // The restarted peer may first answer requests that waited on the line while it was
    // away; a write that met such an answer stays pending and goes out in the next cycle.
    std::string line;
    bool bSeen = false;
    for (int nCycle = 0; nCycle < 5 && !bSeen; ++nCycle) {
        while (!bSeen && peer.WaitFor("STATE", &line, 1000))
            bSeen = line.find(" 4321 4322 ") != std::string::npos;
        if (!bSeen) {
            ASSERT_EQ(d->Main(), XR_OK);
        }
    }
    EXPECT_TRUE(bSeen) << line;
}

TEST(RtuOpen, RefusesWhatCannotOpen)
{
    ConfigSpec c;
    c.port = u"/dev/orv-no-such-port";
    c.items = {{u"x", 1, 0, MBT_HOLDING | MBI_INPUT, 0, 1, {}}};
    auto d = Load<MbmDrv>(c);
    d->SetManualCycles(true);
    _XIODP par = ManualPar();
    EXPECT_EQ(d->Open(&par, 0), XR_FILE_OPEN);
    EXPECT_EQ(d->GetCurrentStatus(), MBS_OPENING);
    EXPECT_EQ(d->Main(), XR_ASSERTION);

    c.drvFlags = MBD_SLAVE;  // a master configured as a slave
    d = Load<MbmDrv>(c);
    EXPECT_EQ(d->Open(&par, 0), XR_INVALID_FORMAT);

    ConfigSpec s;
    s.drvFlags = MBD_SLAVE;
    auto e = Load<MbsDrv>(s);  // a slave without items has no address
    EXPECT_EQ(e->Open(&par, 0), XR_INVALID_FORMAT);
}

// The serial slave served by a thread that runs its cycles, as the driver thread would.
class RtuSlave : public ::testing::Test {
protected:
    void SetUp() override { Start(19200, 50); }
    void Start(XLONG lBaud, XLONG lTimeout)
    {
        ASSERT_TRUE(pty.Start());
        ConfigSpec c;
        c.port = U16(pty.A());
        c.drvFlags = MBD_SLAVE;
        c.baud = lBaud;
        c.timeout = lTimeout;
        const XDWORD io = MBI_INPUT | MBI_OUTPUT;
        c.items = {
            {u"h", 5, 0, MBT_HOLDING | io, 0, 10, {}},
            {u"mask", 5, 20, MBT_HOLDING | io, 0, 4, {}},
            {u"rw", 5, 30, MBT_HOLDING | MBI_INPUT, 0, 2, {}},
            {u"coils", 5, 0, MBT_COILS | io, 0, 8, {}},
            {u"di", 5, 0, MBT_DISCRETE | MBI_OUTPUT, 0, 8, {}},
            {u"b", 5, 40, MBT_HOLDING | MBI_INPUT, 0, 1, {}},
        };
        XLONG r = 0;
        d = Load<MbsDrv>(c, &r);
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
        server = std::thread([this] {
            while (!stop.load())
                d->Main();
        });
    }
    void TearDown() override
    {
        stop = true;
        if (server.joinable())
            server.join();
        if (d)
            d->Close();
    }
    // Waits, bounded, until the slave is done with q bytes of what came on the line: a byte
    // written after that starts a new frame, whenever the serving thread gets to it.
    bool WaitTaken(uint64_t q)
    {
        const int64_t end = Process::NowMs() + 10000;
        while (d->GetReceivedByteCount() < q && Process::NowMs() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return d->GetReceivedByteCount() >= q;
    }
    std::string Run(const std::vector<std::string>& args)
    {
        Process p;
        EXPECT_TRUE(p.Start(args, true));
        std::string all, s;
        while (p.ReadLine(&s, 10000))
            all += s + "\n";
        p.Wait();
        return all;
    }

    PtyPair pty;
    std::unique_ptr<MbsDrv> d;
    _XIODP par{};
    std::atomic<bool> stop{false};
    std::thread server;
};

// Random and truncated frames on the line; the slave then serves a good master.
TEST_F(RtuSlave, RandomFramesThenAGoodMaster)
{
    const int fd = open(pty.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::mt19937 rng(4711);
    uint64_t qwSent = 0;
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> f(1 + rng() % 40);
        for (auto& x : f)
            x = static_cast<uint8_t>(rng());
        if (i % 4 == 0)
            f[0] = 5;  // addressed to the slave
        if (i % 8 == 0 && f.size() >= 4) {  // with a good check, so it reaches the parser
            const XWORD c = Crc16Buf(f.data(), f.size() - 2);
            f[f.size() - 2] = static_cast<uint8_t>(c);
            f[f.size() - 1] = static_cast<uint8_t>(c >> 8);
        }
        ASSERT_EQ(write(fd, f.data(), f.size()), static_cast<ssize_t>(f.size()));
        qwSent += f.size();
    }
    // The slave is done with the noise before the master asks: a request that came while it
    // still read noise would be taken as part of it. (Bytes that a chance frame for another
    // station flushed are never counted: then the bounded wait runs out, the slave long idle.)
    WaitTaken(qwSent);
    // Take away the answers to the frames that happened to be good requests.
    for (;;) {
        pollfd pfd = {fd, POLLIN, 0};
        uint8_t b[512];
        if (poll(&pfd, 1, 300) <= 0 || read(fd, b, sizeof b) <= 0)
            break;
    }
    close(fd);
    // A time-out of 5 s for the answer: a guard, as in the slave line tests.
    const std::string out = Run({"mbpoll", "-m", "rtu", "-b", "19200", "-P", "none", "-a", "5", "-0", "-1", "-o", "5",
                                 "-t", "4", "-r", "0", "-c", "3", pty.B()});
    EXPECT_NE(out.find("[2]: \t3"), std::string::npos) << out;
}

// A frame ends when the line falls silent, whatever came before: after noise, a truncated
// frame or a bad check, a good request 100 ms later is answered. The slave's read time-out
// (1 s) is far longer than the pause, so a receiver that went on reading would swallow it.
class RtuSlaveAfterNoise : public RtuSlave, public ::testing::WithParamInterface<XLONG> {
protected:
    void SetUp() override { Start(GetParam(), 1000); }
};

std::vector<uint8_t> WithCrc(std::vector<uint8_t> f)
{
    const XWORD c = Crc16Buf(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}

TEST_P(RtuSlaveAfterNoise, GoodRequestAfterADisturbanceIsAnswered)
{
    const auto good = WithCrc({5, 0x03, 0x00, 0x00, 0x00, 0x03});
    const auto answer = WithCrc({5, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03});
    auto badCrc = good;
    badCrc.back() ^= 0x5A;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"noise", {0x13, 0x77, 0xA0}},
        {"truncated frame", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
        {"bad check", badCrc},
    };
    const int fd = open(pty.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto hex = [](const std::vector<uint8_t>& v) {
        std::string t;
        char b[4];
        for (uint8_t x : v) {
            snprintf(b, sizeof b, "%02X ", x);
            t += b;
        }
        return t.empty() ? std::string("nothing") : t;
    };
    // The pause is real time: a slave thread kept off the processor for all of it sees the
    // disturbance and the request as one frame, whose check fails, and answers nothing. Only
    // that silence is tried again (up to three tries); what does come back is judged on every
    // try, and a frame other than the answer fails at once.
    for (const auto& k : cases) {
        for (int round = 0; round < 2; ++round) {
            bool bAnswered = false;
            for (int attempt = 0; attempt < 3 && !bAnswered; ++attempt) {
                ASSERT_EQ(write(fd, k.bytes.data(), k.bytes.size()), static_cast<ssize_t>(k.bytes.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the master's poll interval
                ASSERT_EQ(write(fd, good.data(), good.size()), static_cast<ssize_t>(good.size()));
                std::vector<uint8_t> got;
                while (got.size() < answer.size()) {
                    pollfd pfd = {fd, POLLIN, 0};
                    uint8_t b[64];
                    if (poll(&pfd, 1, 3000) <= 0)
                        break;
                    const ssize_t r = read(fd, b, sizeof b);
                    if (r <= 0)
                        break;
                    got.insert(got.end(), b, b + r);
                }
                ASSERT_TRUE(got.empty() || got == answer)
                    << k.what << ", round " << round << ", try " << attempt << ": " << hex(got);
                bAnswered = got == answer;
            }
            EXPECT_TRUE(bAnswered) << k.what << ", round " << round << ": no answer in three tries";
        }
    }
    // Nothing follows the last answer (an answer to a disturbance would).
    pollfd pfd = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 300), 0) << "bytes after the last answer";
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Baud, RtuSlaveAfterNoise, ::testing::Values(9600, 115200));

// Reads what came on the line until it has been silent for nQuietMs (at most nMaxMs).
std::vector<uint8_t> ReadFrame(int fd, int nQuietMs, int nMaxMs)
{
    std::vector<uint8_t> got;
    const int64_t end = Process::NowMs() + nMaxMs;
    while (Process::NowMs() < end) {
        pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, got.empty() ? static_cast<int>(end - Process::NowMs()) : nQuietMs) <= 0)
            break;
        uint8_t b[256];
        const ssize_t r = read(fd, b, sizeof b);
        if (r <= 0)
            break;
        got.insert(got.end(), b, b + r);
    }
    return got;
}

// A good request (valid check) for station 6 or 7: the slave of station 5 neither answers
// nor acts on it; the same request for station 5 right after it is answered.
TEST_F(RtuSlave, FrameForAnotherStationIsNeitherAnsweredNorApplied)
{
    const int fd = open(pty.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint64_t qwSent = 0;
    for (const uint8_t station : {6, 7}) {
        SCOPED_TRACE(static_cast<int>(station));
        // Write 0x0BAD to holding register 2 (the "h" item holds 3 there).
        ASSERT_EQ(write(fd, WithCrc({station, 0x06, 0x00, 0x02, 0x0B, 0xAD}).data(), 8), 8);
        qwSent += 8;
        // The slave drops what comes with another station's frame: the request for station 5
        // goes out once the slave is done with that frame (an answer to it would be on its way
        // by then).
        ASSERT_TRUE(WaitTaken(qwSent));
        EXPECT_TRUE(ReadFrame(fd, 300, 500).empty());
        const auto ask = WithCrc({5, 0x03, 0x00, 0x02, 0x00, 0x01});
        ASSERT_EQ(write(fd, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
        qwSent += ask.size();
        EXPECT_EQ(ReadFrame(fd, 300, 3000), WithCrc({5, 0x03, 0x02, 0x00, 0x03}));
    }
    close(fd);
}

// The serial master asks station 5 and a frame with a good check comes from another
// station (6, or 0: a broadcast is a request, never an answer): it is not taken as the
// answer, the item keeps no value from it.
TEST(RtuMasterLine, FrameFromAnotherStationIsNotTheAnswer)
{
    for (const uint8_t station : {6, 0}) {
        SCOPED_TRACE(static_cast<int>(station));
        ManualMs clock;
        PtyPair pty;
        ASSERT_TRUE(pty.Start());
        const int fd = open(pty.B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ConfigSpec c;
        c.port = U16(pty.A());
        c.timeout = 500;
        c.items = {{u"regs", 5, 0, MBT_HOLDING | MBI_INPUT, 0, 2, {}}};
        XLONG r = 0;
        auto d = Load<MbmDrv>(c, &r);
        ASSERT_GT(r, 0);
        d->SetManualCycles(true);
        _XIODP par = ManualPar();
        ASSERT_EQ(d->Open(&par, 0), XR_OK);
        // The device side: every request is answered by the other station with 0x1234 0x5678.
        std::atomic<bool> stop{false};
        std::atomic<int> nAnswered{0};
        std::thread dev([&] {
            while (!stop.load()) {
                const auto req = ReadFrame(fd, 20, 100);
                if (req.size() < 8 || req[0] != 5)
                    continue;
                const auto a = WithCrc({station, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78});
                if (write(fd, a.data(), a.size()) == static_cast<ssize_t>(a.size()))
                    ++nAnswered;
            }
        });
        ASSERT_EQ(d->Main(), XR_OK);
        stop = true;
        dev.join();
        close(fd);
        EXPECT_GE(nAnswered.load(), 1);
        EXPECT_NE(d->GetItem(0)->nLastResult, XR_OK);
        EXPECT_NE(XAVQuality(&d->GetItem(0)->pValues[0]), MBQ_GOOD);
        EXPECT_NE(XAVGetWord(&d->GetItem(0)->pValues[0]), 0x1234);
        d->Close();
    }
}

}  // namespace
