// The shared-memory transport: chunking and acknowledgement, partial reads of a chunk,
// keep-alive and time-outs, a forged length word, the greeting and answer of the listen
// channel, and peers in other processes (messages larger than a chunk, a killed client,
// eight clients greeting at once).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "../../platform/tests/AwaitState.h"
#include "MmfTestUtil.h"
#include "platform/XResult.h"
#include "protocol/DMmfProtocol.h"
#include "platform/XFormat.h"

using mmftest::Peer;
using mmftest::Unique;
using mmftest::W;

namespace {

std::vector<XBYTE> Pattern(size_t n, uint32_t seed)
{
    std::vector<XBYTE> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = static_cast<XBYTE>(seed >> 16);
    }
    return v;
}

// A server and a client end of one channel in this process.
struct Pair {
    DMmfProtocol srv{true}, cli{false};
    std::u16string sName;
    explicit Pair(const char* sTag, XLONG lSize = MMF_CLIENT_SIZE, XLONG lTimeout = MMF_CLIENT_TIMEOUT)
        : sName(W(Unique(sTag)))
    {
        EXPECT_EQ(0, srv.InitMmfProtocol(sName.c_str(), lSize, lTimeout, true));
        EXPECT_EQ(0, cli.InitMmfProtocol(sName.c_str(), lSize, lTimeout, false));
    }
};

TEST(MmfChannelTest, InitResults)
{
    const std::u16string sName = W(Unique("MmfI"));
    DMmfProtocol cli;
    EXPECT_EQ(XR_FILE_OPEN, cli.InitMmfProtocol(sName.c_str(), 256, 1000, false));
    EXPECT_EQ(nullptr, cli.GetMmfName());  // nothing left behind
    EXPECT_FALSE(OSShm::Exists(sName.c_str()));
    DMmfProtocol srv, srv2;
    ASSERT_EQ(0, srv.InitMmfProtocol(sName.c_str(), 256, 30000, true));
    EXPECT_EQ(XR_FILE_CREATE, srv2.InitMmfProtocol(sName.c_str(), 256, 30000, true));
    EXPECT_EQ(6001, srv.GetRefTimeout());
    EXPECT_EQ(30000, srv.GetMmfTimeout());
    XCHAR aEv[64];
    srv.GetEventName(u"RplRec", aEv, 64);
    EXPECT_EQ(sName + u"_RplRec", std::u16string(aEv));
    DMmfProtocol listen;
    EXPECT_EQ(XR_FILE_OPEN, listen.InitMmfProtocol(W(Unique("MmfI2")).c_str(), 256, -1, false));
    srv.Close();
    EXPECT_FALSE(OSShm::Exists(sName.c_str()));
}

TEST(MmfChannelTest, MessagesCrossInChunksInBothDirections)
{
    Pair p("MmfC");
    // Sizes around the chunk capacity (8188).
    for (size_t n : {size_t(1), size_t(8187), size_t(8188), size_t(8189), size_t(3 * 8188 + 5)}) {
        const std::vector<XBYTE> cmd = Pattern(n, static_cast<uint32_t>(n));
        std::vector<XBYTE> got(n), back(n);
        XLONG rs = 0;
        std::thread t([&] { rs = p.cli.Send(cmd.data(), static_cast<XLONG>(n)); });
        EXPECT_EQ(static_cast<XLONG>(n), p.srv.Receive(got.data(), static_cast<XLONG>(n)));
        t.join();
        EXPECT_EQ(static_cast<XLONG>(n), rs);
        EXPECT_EQ(cmd, got);
        std::thread t2([&] { rs = p.srv.Send(got.data(), static_cast<XLONG>(n)); });
        EXPECT_EQ(static_cast<XLONG>(n), p.cli.Receive(back.data(), static_cast<XLONG>(n)));
        t2.join();
        EXPECT_EQ(cmd, back);
    }
}

TEST(MmfChannelTest, OneChunkReadInTwoPartsIsAcknowledgedWhenUsedUp)
{
    Pair p("MmfP");
    const std::vector<XBYTE> msg = Pattern(100, 7);
    std::atomic<XLONG> rs{0};
    std::thread t([&] { rs = p.cli.Send(msg.data(), 100); });
    XBYTE hdr[8], rest[92];
    ASSERT_EQ(8, p.srv.Receive(hdr, 8));
    // The chunk is not used up: the sender still waits for its acknowledgement.
    EXPECT_EQ(0, rs.load());
    EXPECT_EQ(OSSHM_TIMEOUT, p.srv.GetShm().WaitEvent(MMF_EV_CMD_REC, 0));
    ASSERT_EQ(92, p.srv.Receive(rest, 92));
    t.join();
    EXPECT_EQ(100, rs.load());
    EXPECT_EQ(0, memcmp(hdr, msg.data(), 8));
    EXPECT_EQ(0, memcmp(rest, msg.data() + 8, 92));
}

TEST(MmfChannelTest, TimeoutsAndKeepAlive)
{
    // Channel time-out 1000 ms: refresh step 201 ms, the receive fails after five empty steps.
    Pair p("MmfT", 256, 1000);
    EXPECT_EQ(201, p.srv.GetRefTimeout());
    XBYTE b[4];
    EXPECT_EQ(XR_COMM_TIMEOUT, p.srv.Receive(b, 4));
    // A send nobody acknowledges times out.
    EXPECT_EQ(XR_COMM_TIMEOUT, p.cli.Send(b, 4));
    p.srv.GetShm().ResetEvent(MMF_EV_CMD_SEND);
    // The client's keep-alives, each answered by the waiting receive, hold it open for
    // more than twice the time-out.
    std::thread t([&] {
        const int64_t t0 = mmftest::NowMs();
        while (mmftest::NowMs() - t0 < 2500) {
            if (p.cli.Refresh() != 0) return;
        }
        p.cli.Send("abcd", 4);
    });
    EXPECT_EQ(4, p.srv.Receive(b, 4));
    t.join();
    EXPECT_EQ(0, memcmp(b, "abcd", 4));
    // Without the server's receive the keep-alive is not answered.
    EXPECT_EQ(XR_COMM_TIMEOUT, p.cli.Refresh());
}

TEST(MmfChannelTest, CloseEndsAWaitingReceiveWithClosed)
{
    Pair p("MmfX");
    XLONG r = 0;
    XBYTE b[4];
    std::thread t([&] { r = p.srv.Receive(b, 4); });
    EXPECT_TRUE(orvtest::AwaitState([&] { return p.srv.GetRecReady(); })) << "the receive never started to wait";
    p.srv.Close();
    t.join();
    EXPECT_EQ(XR_COMM_CLOSED, r);
    // The client sees the server's channel gone.
    EXPECT_EQ(XR_COMM_CLOSED, p.cli.Receive(b, 4));
}

TEST(MmfChannelTest, ForgedLengthWordEndsTheExchangeWithoutReadingBeyondTheChunk)
{
    Pair p("MmfF", 256);
    for (uint32_t dwLen : {253u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        memcpy(p.cli.GetShm().Data(), &dwLen, 4);
        p.cli.GetShm().SetEvent(MMF_EV_CMD_SEND);
        XBYTE b[8];
        EXPECT_EQ(XR_INVALID_FORMAT, p.srv.Receive(b, 8)) << dwLen;
        // The bad chunk is acknowledged, so its sender is not left waiting.
        EXPECT_EQ(OSSHM_SIGNALLED, p.cli.GetShm().WaitEvent(MMF_EV_CMD_REC, 0));
    }
    // The largest chunk that fits is read.
    std::vector<XBYTE> msg = Pattern(252, 3);
    std::thread t([&] { p.cli.Send(msg.data(), 252); });
    std::vector<XBYTE> got(252);
    EXPECT_EQ(252, p.srv.Receive(got.data(), 252));
    t.join();
    EXPECT_EQ(msg, got);
}

TEST(MmfChannelTest, AnswerAndGreetingTexts)
{
    struct {
        XSHORT n;
        const XCHAR* sTail;
    } rows[] = {{3, u"   3"}, {7, u"   7"}, {-406, u"-406"}, {-111, u"-111"}, {0, u"   0"}};
    for (const auto& r : rows) {
        XCHAR a[20];
        MmfFormatAnswer(a, r.n);
        EXPECT_EQ(std::u16string(u"ORV_MMF_SVR_V02"), std::u16string(a));
        EXPECT_EQ(0, a[15]);
        EXPECT_EQ(std::u16string(r.sTail), std::u16string(a + 16, 4)) << r.n;
    }
    XCHAR g[16] = u"ORV_MMF_CLI_V02";
    EXPECT_TRUE(MmfIsGreeting(g));
    g[14] = u'1';
    EXPECT_FALSE(MmfIsGreeting(g));
    XCHAR full[16];
    for (auto& c : full) c = u'A';
    EXPECT_FALSE(MmfIsGreeting(full));
}

// The listen side of the tests: answers greetings with slots 0..7 of its own table (a
// full table answers -406), opens "<base><slot>" for each and echoes its messages on a
// thread; a slot is freed when its channel fails, and the failure is recorded.
class TestListener {
public:
    TestListener(XLONG lTimeout) : m_lTimeout(lTimeout), m_sListen(Unique("MmfL")), m_sBase(Unique("MmfS"))
    {
        EXPECT_EQ(0, m_listen.InitMmfProtocol(W(m_sListen).c_str(), MMF_LISTEN_SIZE, -1, true));
        m_listen.SetSendTimeout(MMF_CLIENT_TIMEOUT);
        m_thread = std::thread([this] { Listen(); });
    }
    ~TestListener()
    {
        m_listen.Close();
        m_thread.join();
        for (auto& s : m_aSlot) {
            if (s.pCh) s.pCh->Close();
            if (s.t.joinable()) s.t.join();
        }
    }
    const std::string& ListenName() const { return m_sListen; }
    const std::string& Base() const { return m_sBase; }
    // The result a slot's channel ended with (0 while it runs), after waiting up to nMs.
    XLONG WaitEnd(int nSlot, int nMs)
    {
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait_for(l, std::chrono::milliseconds(nMs), [&] { return m_aSlot[nSlot].lEnd != 0; });
        return m_aSlot[nSlot].lEnd;
    }
    int Used()
    {
        std::lock_guard<std::mutex> l(m_lock);
        int n = 0;
        for (auto& s : m_aSlot) n += s.bUsed ? 1 : 0;
        return n;
    }

private:
    struct Slot {
        bool bUsed = false;
        std::unique_ptr<DMmfProtocol> pCh;
        std::thread t;
        XLONG lEnd = 0;
    };

    void Listen()
    {
        for (;;) {
            XCHAR g[16];
            XLONG r = m_listen.Receive(g, MMF_GREETING_BYTES);
            if (r == XR_COMM_CLOSED) return;
            if (r != MMF_GREETING_BYTES || !MmfIsGreeting(g)) continue;
            XSHORT n = XR_TOO_MANY_CLIENTS;
            {
                std::lock_guard<std::mutex> l(m_lock);
                for (int i = 0; i < 8; ++i) {
                    if (!m_aSlot[i].bUsed) {
                        n = static_cast<XSHORT>(i);
                        break;
                    }
                }
                if (n >= 0) {
                    Slot& s = m_aSlot[n];
                    if (s.t.joinable()) s.t.join();
                    s.pCh = std::make_unique<DMmfProtocol>(true);
                    std::string sName = m_sBase + std::to_string(n);
                    XSHORT rc = s.pCh->InitMmfProtocol(W(sName).c_str(), MMF_CLIENT_SIZE, m_lTimeout, true);
                    if (rc != 0) {
                        n = rc;
                    } else {
                        s.bUsed = true;
                        s.lEnd = 0;
                        DMmfProtocol* pCh = s.pCh.get();
                        s.t = std::thread([this, n, pCh] { Echo(n, pCh); });
                    }
                }
            }
            XCHAR a[20];
            MmfFormatAnswer(a, n);
            m_listen.Send(a, MMF_ANSWER_BYTES);
        }
    }

    void Echo(int nSlot, DMmfProtocol* pCh)
    {
        XLONG r;
        std::vector<XBYTE> buf;
        for (;;) {
            uint32_t n = 0;
            r = pCh->Receive(&n, 4);
            if (r != 4) break;
            buf.resize(n);
            if (n == 0 || (r = pCh->Receive(buf.data(), static_cast<XLONG>(n))) != static_cast<XLONG>(n)) break;
            if ((r = pCh->Send(&n, 4)) != 4 || (r = pCh->Send(buf.data(), static_cast<XLONG>(n))) < 0) break;
        }
        pCh->Close();
        std::lock_guard<std::mutex> l(m_lock);
        m_aSlot[nSlot].lEnd = r == 4 ? XR_COMM_FINISHED : r;
        m_aSlot[nSlot].bUsed = false;
        m_cv.notify_all();
    }

    XLONG m_lTimeout;
    std::string m_sListen, m_sBase;
    DMmfProtocol m_listen{true};
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    Slot m_aSlot[8];
};

// Sends a message of n bytes to a peer's echo and reads it back.
void RoundTrip(DMmfProtocol& ch, size_t n, uint32_t seed)
{
    const std::vector<XBYTE> msg = Pattern(n, seed);
    uint32_t len = static_cast<uint32_t>(n);
    ASSERT_EQ(4, ch.Send(&len, 4));
    ASSERT_EQ(static_cast<XLONG>(n), ch.Send(msg.data(), static_cast<XLONG>(n)));
    uint32_t back = 0;
    ASSERT_EQ(4, ch.Receive(&back, 4));
    ASSERT_EQ(len, back);
    std::vector<XBYTE> got(n);
    ASSERT_EQ(static_cast<XLONG>(n), ch.Receive(got.data(), static_cast<XLONG>(n)));
    EXPECT_EQ(msg, got);
}

TEST(MmfProcessTest, TwoProcessesExchangeMessagesLargerThanAChunk)
{
    const std::string sName = Unique("MmfE");
    DMmfProtocol srv(true);
    ASSERT_EQ(0, srv.InitMmfProtocol(W(sName).c_str(), MMF_CLIENT_SIZE, MMF_CLIENT_TIMEOUT, true));
    Peer peer;
    ASSERT_TRUE(peer.Start({"echo", sName, "30000"}));
    std::string s;
    ASSERT_TRUE(peer.ReadLine(&s, 10000));
    ASSERT_EQ("ready", s);
    for (size_t n : {size_t(10), size_t(8188), size_t(20000), size_t(100000)}) RoundTrip(srv, n, static_cast<uint32_t>(n));
    uint32_t end = 0;
    ASSERT_EQ(4, srv.Send(&end, 4));
    EXPECT_EQ(0, peer.Wait());
}

TEST(MmfProcessTest, ForgedLengthWordEndsOnlyThatConnection)
{
    TestListener l(MMF_CLIENT_TIMEOUT);
    Peer first, second, forger, later;
    std::string s;
    ASSERT_TRUE(first.Start({"idle", l.ListenName(), l.Base(), "30000"}));
    ASSERT_TRUE(first.ReadLine(&s, 30000));
    ASSERT_EQ("slot 0", s);
    ASSERT_TRUE(second.Start({"idle", l.ListenName(), l.Base(), "30000"}));
    ASSERT_TRUE(second.ReadLine(&s, 30000));
    ASSERT_EQ("slot 1", s);
    // Another process writes a bad chunk into slot 1's channel.
    ASSERT_TRUE(forger.Start({"forge", l.Base() + "1", "30000"}));
    ASSERT_TRUE(forger.ReadLine(&s, 10000));
    ASSERT_EQ("forged", s);
    EXPECT_EQ(XR_INVALID_FORMAT, l.WaitEnd(1, 30000));
    EXPECT_EQ(0, forger.Wait());
    // Slot 0 goes on; the freed slot serves the next client.
    EXPECT_EQ(0, l.WaitEnd(0, 0));
    ASSERT_TRUE(later.Start({"connect", l.ListenName(), l.Base(), "30000"}));
    ASSERT_TRUE(later.ReadLine(&s, 30000));
    EXPECT_EQ("slot 1", s);
    ASSERT_TRUE(later.ReadLine(&s, 30000));
    EXPECT_EQ("echo ok", s);
    EXPECT_EQ(0, later.Wait());
    EXPECT_EQ(XR_COMM_FINISHED, l.WaitEnd(1, 30000));
    EXPECT_EQ(1, l.Used());
}

TEST(MmfProcessTest, KilledClientFreesItsSlotWithinTheTimeout)
{
    // A short channel time-out for the test (1000 ms: refresh step 201 ms).
    TestListener l(1000);
    Peer p;
    std::string s;
    ASSERT_TRUE(p.Start({"idle", l.ListenName(), l.Base(), "1000"}));
    ASSERT_TRUE(p.ReadLine(&s, 30000));
    ASSERT_EQ("slot 0", s);
    EXPECT_EQ(1, l.Used());
    const int64_t t0 = mmftest::NowMs();
    p.Kill(SIGKILL);
    EXPECT_EQ(XR_COMM_TIMEOUT, l.WaitEnd(0, 30000));
    EXPECT_LT(mmftest::NowMs() - t0, 30000);
    EXPECT_EQ(0, l.Used());
}

TEST(MmfProcessTest, EightClientsGreetingAtOnceAllConnectAndTheNinthIsRefused)
{
    TestListener l(MMF_CLIENT_TIMEOUT);
    Peer peers[8];
    for (auto& p : peers) ASSERT_TRUE(p.Start({"idle", l.ListenName(), l.Base(), "30000"}));
    std::set<std::string> slots;
    for (auto& p : peers) {
        std::string s;
        ASSERT_TRUE(p.ReadLine(&s, 30000));
        slots.insert(s);
    }
    EXPECT_EQ((std::set<std::string>{"slot 0", "slot 1", "slot 2", "slot 3", "slot 4", "slot 5", "slot 6", "slot 7"}),
              slots);
    Peer ninth;
    std::string s;
    ASSERT_TRUE(ninth.Start({"connect", l.ListenName(), l.Base(), "30000"}));
    ASSERT_TRUE(ninth.ReadLine(&s, 30000));
    EXPECT_EQ("slot -406", s);
    EXPECT_EQ(0, ninth.Wait());
}

}  // namespace
