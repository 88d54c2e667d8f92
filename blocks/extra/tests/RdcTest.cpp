// RDC over real UDP sockets on the loopback interface: a partner block in a second process,
// datagrams crafted and captured by a Python peer (its own struct codec), the shared socket's
// lifecycle. Time comes from a manual clock; nothing here waits for time to pass.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../runtime/platform/tests/ChildGuard.h"
#include "ExtraHarness.h"
#include "RdcBlock.h"
#include "platform/OSSocket.h"
#include "platform/XTimer.h"

using namespace extratest;

namespace {

double g_dNowMs = 1000.0;
double Now() { return g_dNowMs; }

// CurrentTime under the test's control for the life of the object.
struct ManualClock {
    ManualClock() { m_pfnOld = SetCurrentTimeHook(&Now); }
    ~ManualClock() { SetCurrentTimeHook(m_pfnOld); }
    double (*m_pfnOld)();
};

// A UDP port on the loopback nobody uses right now.
XWORD FreeUdpPort()
{
    // Below the ephemeral range and another one at each call: the blocks and the peers bind
    // the port later, and an ephemeral port found free may meanwhile be handed to any socket
    // on the machine, or be found free a second time by the next call.
    static int s_nNext = 20000 + static_cast<int>(getpid() % 9000);
    for (int n = 0; n < 200; ++n) {
        const int port = s_nNext;
        s_nNext = s_nNext + 97 < 32000 ? s_nNext + 97 : s_nNext + 97 - 12000;
        const int fd = OSSockUdp();
        EXPECT_GE(fd, 0);
        const bool bFree = fd >= 0 && OSSockBind(fd, OSSOCK_LOOPBACK, static_cast<XWORD>(port)) == 0;
        if (fd >= 0)
            OSSockClose(fd);
        if (bFree)
            return static_cast<XWORD>(port);
    }
    ADD_FAILURE() << "no free UDP port";
    return 0;
}

// True when a socket without SO_REUSEADDR can bind the port (nobody holds it).
bool PortFree(XWORD port)
{
    const int fd = OSSockUdp();
    const bool bFree = OSSockBind(fd, 0, port) == 0;
    OSSockClose(fd);
    return bFree;
}

// The Python peer in send mode, a process of its own: Send hands it a JSON list of datagrams
// and returns once it has sent them.
class PySender {
public:
    explicit PySender(XWORD dport)
    {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        if (m_child.Fork() == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string port = std::to_string(dport);
            execlp("python3", "python3", RDC_PEER_PY, "send", port.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_pIn = fdopen(in[1], "w");
        m_pOut = fdopen(out[0], "r");
    }
    ~PySender()
    {
        std::fclose(m_pIn);  // the peer ends at the end of its input
        std::fclose(m_pOut);
        int status = 0;
        const pid_t pid = m_child.Pid();
        EXPECT_EQ(m_child.Wait(&status), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    void Send(const std::vector<std::string>& dgs)
    {
        std::string json = "[";
        for (size_t i = 0; i < dgs.size(); ++i)
            json += (i ? "," : "") + dgs[i];
        json += "]\n";
        std::fputs(json.c_str(), m_pIn);
        std::fflush(m_pIn);
        char line[64];
        ASSERT_NE(std::fgets(line, sizeof line, m_pOut), nullptr);
        EXPECT_EQ(std::string(line), "sent\n");
    }

private:
    plat_test::ChildGuard m_child;
    FILE* m_pIn = nullptr;
    FILE* m_pOut = nullptr;
};

// An RDC block with its connection parameters.
struct RdcRig : ExtraRig {
    RdcRig(XWORD lport, const XCHAR* target, XWORD rport, XLONG id) : ExtraRig(u"RDC")
    {
        Set(u"lport", lport);
        Set(u"rport", rport);
        Set(u"id", id);
        if (target != nullptr)
            WriteText(u"target", target);
    }
    void SetU(double base) const
    {
        for (int i = 0; i < 16; ++i)
            Set(rdcpins::kUNames[i], base + i);
    }
    double Y(int i) const { return D(rdcpins::kYNames[i]); }
};

// JSON of one datagram for the peer.
std::string Dg(const char* src, int sport, long long counter, int id, double v0, const char* v1 = "1")
{
    std::ostringstream s;
    s << "{\"src\":\"" << src << "\",\"sport\":" << sport << ",\"counter\":" << counter << ",\"id\":" << id
      << ",\"values\":[" << v0 << "," << v1;
    for (int i = 2; i < 16; ++i)
        s << "," << i;
    s << "]}";
    return s.str();
}
std::string Filler(const char* src, int sport, int len)
{
    return std::string("{\"src\":\"") + src + "\",\"sport\":" + std::to_string(sport) +
           ",\"len\":" + std::to_string(len) + "}";
}

}  // namespace

TEST(Rdc, DatagramCodecRoundTrip)
{
    double v[16], w[16];
    for (int i = 0; i < 16; ++i)
        v[i] = i == 3 ? -0.0 : 1.5 * i - 7.25;
    XBYTE dg[RDC::kDatagramSize];
    RDC::Encode(v, 0xFFFFFFFEu, 32767, dg);
    // 1.5·0 - 7.25 = -7.25 = 0xC01D000000000000, big-endian.
    const XBYTE first[8] = {0xC0, 0x1D, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(dg, first, 8), 0);
    const XBYTE tail[8] = {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x7F, 0xFF};
    EXPECT_EQ(std::memcmp(dg + 128, tail, 8), 0);
    XDWORD c = 0, id = 0;
    ASSERT_TRUE(RDC::Decode(dg, RDC::kDatagramSize, w, &c, &id));
    EXPECT_EQ(std::memcmp(v, w, sizeof v), 0);
    EXPECT_EQ(c, 0xFFFFFFFEu);
    EXPECT_EQ(id, 32767u);
    EXPECT_FALSE(RDC::Decode(dg, RDC::kDatagramSize - 1, w, &c, &id));
}

TEST(Rdc, SentDatagramAsAnIndependentPeerReadsIt)
{
    ManualClock clock;
    const XWORD lport = FreeUdpPort(), peer = FreeUdpPort();
    RdcRig r(lport, u"127.0.0.1", peer, 5);
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(r.L(u"iE"), 1);
    r.SetU(0.5);
    const std::string cmd = std::string("python3 ") + RDC_PEER_PY + " recv " + std::to_string(peer);
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[2048];
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(std::string(line), "ready\n");
    ASSERT_EQ(r->Main(), XR_OK);
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(pclose(p), 0);
    std::string expected = "136";
    for (int i = 0; i < 16; ++i)
        expected += " " + std::to_string(i) + ".5";
    expected += " 1 5\n";  // the first datagram's counter, the block id
    EXPECT_EQ(std::string(line), expected);
    EXPECT_EQ(r.SL(u"invoke"), 1);
    ASSERT_EQ(r->Exit(), XR_OK);
}

// Two partners with id 5, each in its own runtime (the second in a child process): each shows
// the other's u on its y one step after it was sent.
TEST(Rdc, TwoPartnersExchangeOverLoopback)
{
    LoadExtraLib();
    const XWORD la = FreeUdpPort(), lb = FreeUdpPort();
    int down[2], up[2];
    ASSERT_EQ(pipe(down), 0);
    ASSERT_EQ(pipe(up), 0);
    // Partner B is killed and reaped on every way out of the test.
    plat_test::ChildGuard child;
    const pid_t pid = child.Fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The partner B: steps when told, answers with its y0, fresh and iE.
        close(down[1]);
        close(up[0]);
        int rc = 0;
        {
            RdcRig b(lb, u"127.0.0.1", la, 5);
            double res[3] = {static_cast<double>(b->Init(0)), 0, 0};
            if (write(up[1], res, sizeof res) != sizeof res)
                rc = 1;
            char k;
            while (rc == 0 && read(down[0], &k, 1) == 1 && k != 0) {
                b.SetU(100.0 * k);
                res[0] = b->Main() == XR_OK ? b.Y(0) : -1.0;
                res[1] = b.D(u"fresh");
                res[2] = b.L(u"iE");
                if (write(up[1], res, sizeof res) != sizeof res)
                    rc = 1;
            }
            b->Exit();
        }
        _exit(rc);
    }
    close(down[0]);
    close(up[1]);
    {
        ManualClock clock;
        RdcRig a(la, u"127.0.0.1", lb, 5);
        ASSERT_EQ(a->Init(0), XR_OK);
        double res[3];
        ASSERT_EQ(read(up[0], res, sizeof res), static_cast<ssize_t>(sizeof res));
        ASSERT_EQ(res[0], 0.0);  // B's Init
        for (char k = 1; k <= 4; ++k) {
            a.SetU(k);
            ASSERT_EQ(a->Main(), XR_OK);
            if (k == 1) {
                EXPECT_EQ(a.L(u"iE"), 1);  // nothing from B yet
            } else {
                EXPECT_EQ(a.Y(0), 100.0 * (k - 1));
                EXPECT_EQ(a.Y(15), 100.0 * (k - 1) + 15);
                EXPECT_EQ(a.D(u"fresh"), 0.0);
                EXPECT_EQ(a.L(u"iE"), 0);
            }
            ASSERT_EQ(write(down[1], &k, 1), 1);
            ASSERT_EQ(read(up[0], res, sizeof res), static_cast<ssize_t>(sizeof res));
            EXPECT_EQ(res[0], k);  // B got A's u0 of this step
            EXPECT_EQ(res[1], 0.0);
            EXPECT_EQ(res[2], 0.0);
        }
        const char stop = 0;
        ASSERT_EQ(write(down[1], &stop, 1), 1);
        int status = 0;
        ASSERT_EQ(child.Wait(&status), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(a->Exit(), XR_OK);
    }
    close(down[1]);
    close(up[0]);
}

// Datagrams from the Python peer, then one step of the block (id 5, partner 127.0.0.1 at the
// peer's port): what is taken, what is dropped and which bits of iE report it.
TEST(Rdc, CraftedDatagrams)
{
    ManualClock clock;
    const XWORD lport = FreeUdpPort(), peer = FreeUdpPort();
    RdcRig r(lport, u"127.0.0.1", peer, 5);
    r.Set(u"rport", peer);
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(r.L(u"iE"), 1);
    const int sp = peer, other = FreeUdpPort();
    struct Row {
        const char* what;
        std::vector<std::string> dgs;
        XLONG iE;
        double y0;  // after the step
    };
    const Row rows[] = {
        {"first datagram taken", {Dg("127.0.0.1", sp, 10, 5, 1.0)}, 0, 1.0},
        {"same counter dropped", {Dg("127.0.0.1", sp, 10, 5, 2.0)}, 0, 1.0},
        {"counter 9 back dropped", {Dg("127.0.0.1", sp, 1, 5, 3.0)}, 0, 1.0},
        {"counter 10 back taken (partner restarted)", {Dg("127.0.0.1", sp, 0, 5, 4.0)}, 0, 4.0},
        {"newest of several taken", {Dg("127.0.0.1", sp, 1, 5, 5.0), Dg("127.0.0.1", sp, 2, 5, 6.0)}, 0, 6.0},
        {"another id is not this block's", {Dg("127.0.0.1", sp, 3, 6, 7.0)}, 0, 6.0},
        {"100 bytes: bit 2", {Filler("127.0.0.1", sp, 100)}, 2, 6.0},
        {"200 bytes: bit 2, not cut to 136", {Filler("127.0.0.1", sp, 200)}, 2, 6.0},
        // The bits stay until new values are taken.
        {"another source address: bit 32", {Dg("127.0.0.2", sp, 3, 5, 8.0)}, 2 | 32, 6.0},
        {"another source port: bit 32", {Dg("127.0.0.1", other, 3, 5, 8.0)}, 2 | 32, 6.0},
        {"NaN: bit 16", {Dg("127.0.0.1", sp, 3, 5, 9.0, "NaN")}, 2 | 32 | 16, 6.0},
        {"infinity: bit 16", {Dg("127.0.0.1", sp, 3, 5, 9.0, "-Infinity")}, 2 | 32 | 16, 6.0},
        {"good after bad ones clears the bits", {Dg("127.0.0.1", sp, 3, 5, 10.0)}, 0, 10.0},
        {"only a wrong length", {Filler("127.0.0.1", sp, 0)}, 2, 10.0},
        {"good and a bad source in one step", {Dg("127.0.0.1", sp, 4, 5, 11.0), Dg("127.0.0.2", sp, 5, 5, 12.0)}, 32, 11.0},
    };
    PySender peerProc(lport);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        peerProc.Send(row.dgs);
        g_dNowMs += 100.0;
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.L(u"iE"), row.iE);
        EXPECT_EQ(r.Y(0), row.y0);
    }
    EXPECT_EQ(r.SL(u"invoke"), static_cast<XLONG>(std::size(rows)));
    ASSERT_EQ(r->Exit(), XR_OK);
}

// A flood of datagrams that the block drops, for their source, their id or their length, in
// front of the partner's: they do not use up the step's receives, so the partner's datagram is
// read at the next step; a step reads kMaxReads datagrams at most, so the flood cannot hold the
// task either (the first step reads the flood only).
TEST(Rdc, AFloodHoldsThePartnersDatagramBackOneStepAtMost)
{
    ManualClock clock;
    const XWORD lport = FreeUdpPort(), peer = FreeUdpPort(), other = FreeUdpPort();
    RdcRig r(lport, u"127.0.0.1", peer, 5);
    ASSERT_EQ(r->Init(0), XR_OK);
    struct Row {
        const char* what;
        std::string flood;
        XLONG iE;  // after the partner's datagram was taken
    };
    const Row rows[] = {
        {"the block's id from another port", Dg("127.0.0.1", other, 1000, 5, -1.0), 32},
        {"the block's id from another address", Dg("127.0.0.2", peer, 1000, 5, -1.0), 32},
        {"an id of no block", Dg("127.0.0.1", other, 1000, 6, -1.0), 0},
        {"another length", Filler("127.0.0.1", other, 50), 0},
        {"another length from the partner", Filler("127.0.0.1", peer, 137), 0},
    };
    PySender sender(lport);
    int counter = 0;
    double last = 0.0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ++counter;
        std::vector<std::string> dgs(RDC::kMaxReads + 20, row.flood);
        dgs.push_back(Dg("127.0.0.1", peer, counter, 5, 100.0 + counter));
        sender.Send(dgs);
        g_dNowMs += 10.0;
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.Y(0), last) << "the first step reads the flood only";
        g_dNowMs += 10.0;
        ASSERT_EQ(r->Main(), XR_OK);
        last = 100.0 + counter;
        EXPECT_EQ(r.Y(0), last);
        EXPECT_EQ(r.D(u"fresh"), 0.0);
        EXPECT_EQ(r.L(u"iE"), row.iE);
    }
    ASSERT_EQ(r->Exit(), XR_OK);
}

// fresh counts the time since the last datagram; with period the exchange happens only when
// the period has passed, and the steps between change nothing.
TEST(Rdc, FreshAndPeriod)
{
    ManualClock clock;
    const XWORD lport = FreeUdpPort(), peer = FreeUdpPort();
    RdcRig r(lport, u"127.0.0.1", peer, 7);
    r.Set(u"period", 1.0);
    ASSERT_EQ(r->Init(0), XR_OK);
    const double t0 = g_dNowMs;
    for (int k = 1; k <= 25; ++k) {
        g_dNowMs = t0 + 100.0 * k;
        ASSERT_EQ(r->Main(), XR_OK);
        // lrun starts at 0, so the first step exchanges; then every 10th step.
        EXPECT_EQ(r.SL(u"invoke"), 1 + (k - 1) / 10) << k;
    }
    EXPECT_NEAR(r.D(u"fresh"), 2.1, 1e-9);  // since Init, at the exchange of step 21
    PySender(lport).Send({Dg("127.0.0.1", peer, 1, 7, 42.0)});
    for (int k = 26; k <= 30; ++k) {
        g_dNowMs = t0 + 100.0 * k;
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.Y(0), 0.0);  // waits for the next exchange
        EXPECT_NEAR(r.D(u"fresh"), 2.1, 1e-9);
    }
    g_dNowMs = t0 + 3100.0;
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.Y(0), 42.0);
    EXPECT_EQ(r.D(u"fresh"), 0.0);
    ASSERT_EQ(r->Exit(), XR_OK);
}

TEST(Rdc, HoldAndReceiveOnly)
{
    ManualClock clock;
    const XWORD lport = FreeUdpPort();
    RdcRig listener(lport, nullptr, 1288, 9);
    ASSERT_EQ(listener->Init(0), XR_OK);
    EXPECT_EQ(listener.SL(u"ip"), 0);
    RdcRig held(lport, u"localhost", lport, 9);  // a host name, resolved from the hosts file
    ASSERT_EQ(held->Init(0), XR_OK);
    held.Set(u"HLD", 1);
    ASSERT_EQ(held->Main(), XR_OK);
    ASSERT_EQ(listener->Main(), XR_OK);
    EXPECT_EQ(held.SL(u"invoke"), 0);
    EXPECT_EQ(listener.SL(u"invoke"), 0);  // no target: only receives
    EXPECT_EQ(listener.L(u"iE"), 1);
    EXPECT_EQ(held->Exit(), XR_OK);
    EXPECT_EQ(listener->Exit(), XR_OK);
}

// Init failures, and the shared socket: a block whose Init failed leaves the others alone, and
// the socket closes with the last block that owns a slot.
TEST(Rdc, InitFailuresAndSocketLifecycle)
{
    ManualClock clock;
    const XWORD lport = FreeUdpPort(), other = FreeUdpPort();
    std::vector<std::unique_ptr<RdcRig>> blocks;
    for (int i = 0; i < RDC::kSlots; ++i) {
        blocks.push_back(std::make_unique<RdcRig>(lport, nullptr, 1288, 100 + i));
        ASSERT_EQ((*blocks.back())->Init(0), XR_OK) << i;
        EXPECT_EQ(blocks.back()->SL(u"iblk"), i);
    }
    EXPECT_FALSE(PortFree(lport));
    RdcRig extra(lport, nullptr, 1288, 1);
    EXPECT_EQ(extra->Init(0), XR_ASSERTION);  // a 65th block
    RdcRig wrongPort(other, nullptr, 1288, 1);
    EXPECT_EQ(wrongPort->Init(0), XR_INVALID_PARAM);
    RdcRig badId(lport, nullptr, 1288, 0);
    EXPECT_EQ(badId->Init(0), XR_INVALID_PARAM);
    // Their Exit frees nothing of the others (slot 0 included).
    EXPECT_EQ(extra->Exit(), XR_OK);
    EXPECT_EQ(wrongPort->Exit(), XR_OK);
    EXPECT_EQ(badId->Exit(), XR_OK);
    EXPECT_FALSE(PortFree(lport));
    // A datagram for the block in slot 63 still arrives, through slot 0's socket.
    PySender(lport).Send({Dg("127.0.0.1", FreeUdpPort(), 1, 163, 3.0)});
    ASSERT_EQ((*blocks[0])->Main(), XR_OK);
    ASSERT_EQ((*blocks[63])->Main(), XR_OK);
    EXPECT_EQ(blocks[63]->Y(0), 3.0);
    // The block of slot 0 leaves first: the socket stays for the others.
    EXPECT_EQ((*blocks[0])->Exit(), XR_OK);
    EXPECT_FALSE(PortFree(lport));
    // A block initialised again keeps its slot; a new one takes the free slot 0.
    ASSERT_EQ((*blocks[5])->Init(0), XR_OK);
    EXPECT_EQ(blocks[5]->SL(u"iblk"), 5);
    ASSERT_EQ(extra->Init(0), XR_OK);
    EXPECT_EQ(extra.SL(u"iblk"), 0);
    EXPECT_EQ(extra->Exit(), XR_OK);
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_EQ((*blocks[i])->Exit(), XR_OK);
    EXPECT_TRUE(PortFree(lport));
    // Now another port may be used.
    ASSERT_EQ(wrongPort->Init(0), XR_OK);
    EXPECT_EQ(wrongPort->Exit(), XR_OK);
    EXPECT_TRUE(PortFree(other));
}
