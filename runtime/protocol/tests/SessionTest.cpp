// End-to-end sessions: the runtime in process with its TCP server on a free port, spoken to
// by DTcpClient + DCmdGenerator and by raw sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/RSA.h"
#include "executive/XCore.h"
#include "platform/OSTask.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DCliTbl.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DTcp.h"
#include "ProtocolTestKit.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace {

using namespace protokit;


// Resets the users object to its default mode with no users.
class Session : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ClientsAtMost(0));
        DCmdInterpreter::ResetLoginGuard();  // no test waits for another's failed logins
        g_pCliTbl->ForgetUnopened();         // nor for connections another closed
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }
    void TearDown() override
    {
        EXPECT_TRUE(ClientsAtMost(0));
        g_pAuth->DeleteUser(u"op");
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }
};

TEST_F(Session, InitVersionExit)
{
    Client c;
    ASSERT_TRUE(c.connected);
    XSHORT n = 1;
    ASSERT_EQ(c.Init(0, &n), 0);
    EXPECT_EQ(n, 0);
    _XV v{};
    _XDD d{};
    ASSERT_EQ(c.gen.GetVersion(&n, DItemID(), &v, &d), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(std::memcmp(&v, &g_xvRuntime, sizeof v), 0);
    EXPECT_EQ(d.llPerfFrequency, 1000000000);
    EXPECT_EQ(d.wDeviceFlags, 0x1005);
    ASSERT_EQ(c.gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(c.gen.Exit(&n), 0);
    EXPECT_EQ(n, XR_COMM_FINISHED);
}

TEST_F(Session, InitRefusals)
{
    struct Case {
        XSHORT nType;
        XDWORD dwFlags;
        XDWORD dwMode;  // added to the default mode
        XDWORD dwLimit;
        XSHORT nExpect;
    } cases[] = {
        {4, 0, 0, 0, XR_INVALID_PARAM},                           // a shared-memory client on TCP
        {3, 0x0D02, 0, 0, XR_ACCESS_DENIED},                      // AES-256 key does not fit RSA 512
        {3, 0x0F03, 0, 0, XR_ACCESS_DENIED},                      // cipher code the mode lacks
        {3, 0x0D01, XAUTH_MODE_KEY_600S, 601, XR_ACCESS_DENIED},  // time limit above 600 s
        {3, 0x0D01, XAUTH_MODE_KEY_LIMIT, 0, XR_ACCESS_DENIED},   // a time limit is demanded
        {3, 0x0E02, 0, 0, 0},                                     // AES-256 over RSA 1024
    };
    for (const Case& k : cases) {
        g_pAuth->EnableMode(k.dwMode);
        Client c;
        XSHORT n = 0;
        c.Init(k.dwFlags, &n, nullptr, k.nType, k.dwLimit);
        EXPECT_EQ(n, k.nExpect) << std::hex << k.dwFlags;
        if (n == XR_ACCESS_DENIED) {
            // Nothing was stored: the connection may only exit.
            EXPECT_EQ(c.gen.Idle(&n), 0);
            EXPECT_EQ(n, XR_INVALID_CONTEXT);
        }
        c.gen.Exit(&n);
        EXPECT_EQ(n, XR_COMM_FINISHED);
        g_pAuth->DisableMode(k.dwMode);
        ASSERT_TRUE(ClientsAtMost(0));
    }
}

TEST_F(Session, SecondInitEndsTheConnection)
{
    Client c;
    XSHORT n;
    ASSERT_EQ(c.Init(0, &n), 0);
    EXPECT_EQ(c.Raw(XDG_CMD_INIT, std::vector<XBYTE>{0, 3, 0, 15, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              XR_COMM_INITIALIZED);
    EXPECT_EQ(c.gen.Idle(&n), XR_COMM_CLOSED);
}

TEST_F(Session, InitStreamSizesOutOfRangeAreRefused)
{
    // The client's relay refuses these sizes itself: the server hears only the idle, so each
    // connection stays one without a session. A peer may keep two of those, so each is gone
    // from the table before the next one connects.
    for (XDWORD size : {0u, 16u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        {
            Client c;
            std::vector<XBYTE> ci{0, 3, 0, 15, XBYTE(size >> 24), XBYTE(size >> 16), XBYTE(size >> 8),
                                  XBYTE(size), 0, 0, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(c.Raw(XDG_CMD_INIT, ci), XR_INVALID_PARAM) << size;
            XSHORT n = 1;
            EXPECT_EQ(c.gen.Idle(&n), 0) << size;  // the connection and its stream are intact
            EXPECT_EQ(n, 0) << size;
        }
        ASSERT_TRUE(ClientsAtMost(0)) << size;
    }
}

TEST_F(Session, LoginRightAndWrong)
{
    GUser u(u"op");
    u.SetPassword(u"secret");
    u.AddRights(XRIGHT_READ);
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);  // demands a login from now on
    Client c;
    XSHORT n;
    ASSERT_EQ(c.Init(0, &n), 0);
    ASSERT_EQ(n, 0);
    c.gen.Idle(&n);
    EXPECT_EQ(n, XR_INVALID_CONTEXT);
    ASSERT_EQ(c.gen.Login(&n, u"op", u"wrong"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    ASSERT_EQ(c.gen.Login(&n, u"nobody", u"secret"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    c.gen.Idle(&n);
    EXPECT_EQ(n, XR_INVALID_CONTEXT);
    ASSERT_EQ(c.gen.Login(&n, u"op", u"secret"), 0);
    EXPECT_EQ(n, 0);
    c.gen.Idle(&n);
    EXPECT_EQ(n, 0);
    XDWORD dw = 0;
    ASSERT_EQ(c.gen.GetPrintFlags(&n, &dw), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(c.Raw(XDG_CMD_GET_REGISTRY, {}), XR_ACCESS_DENIED);  // right 0x10 missing
    c.gen.Exit(&n);
}

class KeyExchange : public Session, public ::testing::WithParamInterface<XDWORD> {};

TEST_P(KeyExchange, EncryptedCommandsAfterTheKeyCommand)
{
    const XDWORD keyx = GetParam();
    Client c;
    XSHORT n;
    ASSERT_EQ(c.Init(0x0001 | (keyx << 8), &n), 0);
    ASSERT_EQ(n, 0);
    ASSERT_NE(c.gen.GetServerKey(), nullptr);
    // Before the key: only init, exit and the key command pass.
    c.gen.Idle(&n);
    EXPECT_EQ(n, XR_INVALID_CONTEXT);
    SpyProtocol spy(c.relay.GetTcpProtocol());
    c.relay.GetStream()->SetCmdDestProtocol(&spy);
    ASSERT_EQ(c.gen.SetCryptKey(&n), 0);
    ASSERT_EQ(n, 0);
    spy.sent.clear();
    _XV v{};
    ASSERT_EQ(c.gen.GetVersion(&n, DItemID(), &v, nullptr), 0);
    ASSERT_EQ(n, 0);
    EXPECT_EQ(v.nMajor, g_xvRuntime.nMajor);
    // On the wire: two AES blocks, not the plain header; the generator read plain text.
    ASSERT_EQ(spy.sent.size(), 32u);
    const XBYTE plainHdr[8] = {0x00, 0x11, 0, 0, 0, 0, 0, 6};
    EXPECT_NE(std::memcmp(spy.sent.data(), plainHdr, 8), 0);
    // A repeated exchange rekeys under the old key.
    ASSERT_EQ(c.gen.SetCryptKey(&n), 0);
    EXPECT_EQ(n, 0);
    c.gen.Idle(&n);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(c.gen.Exit(&n), 0);
    EXPECT_EQ(n, XR_COMM_FINISHED);
    EXPECT_EQ(c.relay.GetStream()->GetCryptObject(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rsa, KeyExchange, ::testing::Values(13u, 14u, 15u));

TEST_F(Session, DoubleExchange)
{
    RSA clientKey(64, 13);
    ASSERT_EQ(clientKey.GenerateKey(), 0);
    Client c;
    XSHORT n;
    ASSERT_EQ(c.Init(0x4D01, &n, &clientKey), 0);
    ASSERT_EQ(n, 0);
    ASSERT_EQ(c.gen.SetCryptKey(&n), 0);
    ASSERT_EQ(n, 0);
    _XV v{};
    ASSERT_EQ(c.gen.GetVersion(&n, DItemID(), &v, nullptr), 0);
    EXPECT_EQ(n, 0);
    c.gen.Exit(&n);
    EXPECT_EQ(n, XR_COMM_FINISHED);
}

TEST_F(Session, KeyCommandWithoutExchangeIsRefusedLocally)
{
    Client c;
    XSHORT n;
    ASSERT_EQ(c.Init(0, &n), 0);
    EXPECT_EQ(c.gen.SetCryptKey(&n), XR_ASSERTION);
    c.gen.Idle(&n);
    EXPECT_EQ(n, 0);  // nothing was sent: the session goes on
    c.gen.Exit(&n);
}

TEST_F(Session, KeyAgeGate)
{
    static double s_dNow = 1000.0;
    DCmdInterpreter::PFN_CLOCK old = DCmdInterpreter::SetClock([] { return s_dNow; });
    Client c;
    XSHORT n;
    ASSERT_EQ(c.Init(0x0D01, &n, nullptr, 3, 10), 0);
    ASSERT_EQ(c.gen.SetCryptKey(&n), 0);
    c.gen.Idle(&n);
    EXPECT_EQ(n, 0);
    s_dNow += 11000.0;
    c.gen.Idle(&n);
    EXPECT_EQ(n, XR_INVALID_CONTEXT);
    // A malformed key command does not renew the key.
    EXPECT_EQ(c.Raw(XDG_CMD_CRYPT_KEY, std::vector<XBYTE>(10, 1)), XR_ASSERTION);
    c.gen.Idle(&n);
    EXPECT_EQ(n, XR_INVALID_CONTEXT);
    ASSERT_EQ(c.gen.SetCryptKey(&n), 0);
    EXPECT_EQ(n, 0);
    c.gen.Idle(&n);
    EXPECT_EQ(n, 0);
    c.gen.Exit(&n);
    DCmdInterpreter::SetClock(old);
}

// Every command of the table against the session gates, without init.
TEST_F(Session, GateMatrix)
{
    struct Mode {
        XDWORD dwMode;
        XBYTE bPassMask;  // the row bit that lets a command through
    } modes[] = {
        {XAUTH_DEFAULT_MODE, 0},
        {XAUTH_DEFAULT_MODE & ~XAUTH_MODE_PLAIN, XDG_PASS_CIPHER},
        {XAUTH_DEFAULT_MODE | XAUTH_MODE_LOGIN, XDG_PASS_LOGIN},
    };
    int nRows = 0;
    const DCmdRow* rows = DCmdInterpreter::GetTable(&nRows);
    for (const Mode& m : modes) {
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(m.dwMode);
        Client* c = new Client;
        for (int i = 0; i < nRows; ++i) {
            XSHORT nRet = 0;
            XSHORT r = c->Raw(rows[i].wCode, {}, &nRet);
            const bool gated = m.bPassMask != 0 && (rows[i].bPass & m.bPassMask) == 0;
            if (gated) {
                EXPECT_EQ(r, XR_INVALID_CONTEXT) << std::hex << m.dwMode << " code " << rows[i].wCode;
            } else if (rows[i].wCode != XDG_CMD_SWAP_EXECS) {  // a swap without alternate: -204 too
                EXPECT_NE(r, XR_INVALID_CONTEXT) << std::hex << m.dwMode << " code " << rows[i].wCode;
            }
            if (r <= -300 && r >= -499) {  // this command ended the connection
                delete c;
                ASSERT_TRUE(ClientsAtMost(0));
                c = new Client;
            }
        }
        delete c;
        ASSERT_TRUE(ClientsAtMost(0));
    }
    g_pAuth->DisableMode(0xFFFFFFFF);
    g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    Client c;
    EXPECT_EQ(c.Raw(0x3FF7, {}), XR_UNKNOWN_COMMAND);
    Client c2;
    EXPECT_EQ(c2.Raw(XDG_CMD_CONTINUE_4, {1, 2, 3}), XR_UNEXPECTED_COMMAND);
}

TEST_F(Session, ChangeNoticeEndsTheConnectionButExitPasses)
{
    Client c, d;
    XSHORT n;
    ASSERT_EQ(c.Init(0, &n), 0);
    ASSERT_EQ(d.Init(0, &n), 0);
    ASSERT_TRUE(ClientsAtMost(2));
    g_pCliTbl->ChangingConfig(XR_CONFIG_CHANGING);
    g_pCliTbl->ChangingConfig(XR_CONFIG_CHANGED);
    EXPECT_EQ(c.gen.Idle(&n), XR_CONFIG_CHANGED);
    d.gen.Exit(&n);
    EXPECT_EQ(n, XR_COMM_FINISHED);
}

TEST_F(Session, NinthClientIsRefused)
{
    std::vector<Client*> clients;
    XSHORT n;
    for (int i = 0; i < DCliTbl::MAX_CLIENTS; ++i) {
        clients.push_back(new Client);
        ASSERT_EQ(clients.back()->Init(0, &n), 0);
        ASSERT_EQ(n, 0);
    }
    {
        Client ninth;
        ASSERT_TRUE(ninth.connected);  // accepted by TCP, then closed at once
        // Closed by the peer: a reset (-400) or an orderly close (-403), as the packets race.
        const XSHORT r = ninth.Init(0, &n);
        EXPECT_TRUE(r == XR_COMM_CLOSED || r == XR_SOCKET) << r;
    }
    clients[3]->gen.Exit(&n);
    delete clients[3];
    clients[3] = nullptr;
    ASSERT_TRUE(ClientsAtMost(DCliTbl::MAX_CLIENTS - 1));
    Client again;
    EXPECT_EQ(again.Init(0, &n), 0);
    EXPECT_EQ(n, 0);
    for (Client* c : clients)
        delete c;
}

// ---- Opening a session ------------------------------------------------------------------

// Waits until the client table has at least n clients (the listen task takes a slot per
// accepted connection).
bool ClientsAtLeast(XSHORT n)
{
    for (int i = 0; i < 2000; ++i) {
        if (g_pCliTbl->GetClientCount() >= n) return true;
        OSTask::Sleep(5);
    }
    return false;
}

// The time connections have to open their session, for a scope.
class OpenLimit {
public:
    explicit OpenLimit(XLONG lMs) : m_lOld(SetDTcpOpenLimit(lMs)) {}
    ~OpenLimit() { SetDTcpOpenLimit(m_lOld); }

private:
    XLONG m_lOld;
};

// The time connections may stay silent, for a scope.
class StartLimit {
public:
    explicit StartLimit(XLONG lMs) : m_lOld(SetDTcpStartLimit(lMs)) {}
    ~StartLimit() { SetDTcpStartLimit(m_lOld); }

private:
    XLONG m_lOld;
};

// The runtime's millisecond clock (CurrentTime) stands still for a scope, and moves only as
// the test moves it: how long the runtime has waited for a connection is then the test's
// choice, not the machine's speed. Open and start limits run on it too.
class ManualTime {
public:
    ManualTime() : m_pfnOld(SetCurrentTimeHook(&Now)) {}
    ~ManualTime() { SetCurrentTimeHook(m_pfnOld); }
    static void Advance(double dMs) { s_dMs.store(s_dMs.load() + dMs); }

private:
    static double Now() { return s_dMs.load(); }
    static std::atomic<double> s_dMs;
    double (*m_pfnOld)();
};
std::atomic<double> ManualTime::s_dMs{5000000.0};

// Loopback addresses other than 127.0.0.1: other peers of the runtime.
constexpr XDWORD Peer(int n) { return OSSOCK_LOOPBACK + static_cast<XDWORD>(n); }

// A connection spoken to byte by byte, from the loopback address dwFrom.
class RawConnection {
public:
    explicit RawConnection(XDWORD dwFrom = OSSOCK_LOOPBACK)
    {
        m_fd = OSSockTcp();
        if (m_fd >= 0 &&
            (OSSockBind(m_fd, dwFrom, 0) != 0 || OSSockConnect(m_fd, OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0)) {
            OSSockClose(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection()
    {
        if (m_fd >= 0) OSSockClose(m_fd);
    }
    bool Connected() const { return m_fd >= 0; }
    bool Send(const std::vector<XBYTE>& b)
    {
        return b.empty() || OSSockSendWait(m_fd, b.data(), static_cast<XLONG>(b.size())) == static_cast<XLONG>(b.size());
    }
    // The result word of the next reply (one without payload): false when none came within
    // lWaitMs for each of its pieces.
    bool ReadResult(XSHORT* pn, XLONG lWaitMs = 30000)
    {
        XBYTE h[XDG_HDR_SIZE];
        for (XLONG got = 0; got < XDG_HDR_SIZE;) {
            if (OSSockWaitReadable(m_fd, lWaitMs) <= 0) return false;
            const XLONG r = OSSockRecv(m_fd, h + got, XDG_HDR_SIZE - got);
            if (r <= 0) return false;
            got += r;
        }
        *pn = static_cast<XSHORT>((h[2] << 8) | h[3]);
        return true;
    }
    // True when the runtime closes the connection before the deadline (steady clock).
    bool ClosedByRuntime(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || OSSockWaitReadable(m_fd, static_cast<XLONG>(left.count())) <= 0) return false;
            XBYTE b[64];
            const XLONG r = OSSockRecv(m_fd, b, sizeof b);
            if (r == 0 || (r < 0 && r != OSSOCK_WOULDBLOCK)) return true;  // an orderly close or a reset
        }
    }
    // True when the runtime has closed the connection already (nothing is waited for).
    bool ClosedNow()
    {
        XBYTE b[64];
        const XLONG r = OSSockWaitReadable(m_fd, 0) > 0 ? OSSockRecv(m_fd, b, sizeof b) : OSSOCK_WOULDBLOCK;
        return r == 0 || (r < 0 && r != OSSOCK_WOULDBLOCK);
    }

private:
    int m_fd = -1;
};

// An init command: header and record (client type, priority 15, a 16384-byte stream, the
// crypt flags, no key time limit).
std::vector<XBYTE> InitCommand(XBYTE nType, XDWORD dwFlags)
{
    return {0, 1, 0, 0, 0, 0, 0, 16, 0, nType, 0, 15, 0, 0, 0x40, 0,
            XBYTE(dwFlags >> 24), XBYTE(dwFlags >> 16), XBYTE(dwFlags >> 8), XBYTE(dwFlags), 0, 0, 0, 0};
}

// A login command of the user with the password.
std::vector<XBYTE> LoginCommand(const std::u16string& sUser, const std::u16string& sPassword)
{
    std::vector<XBYTE> payload;
    for (const std::u16string* p : {&sUser, &sPassword}) {
        payload.push_back(XBYTE(p->size() >> 8));
        payload.push_back(XBYTE(p->size()));
        for (char16_t ch : *p) {
            payload.push_back(XBYTE(ch >> 8));
            payload.push_back(XBYTE(ch));
        }
    }
    const XDWORD dwSize = static_cast<XDWORD>(payload.size());
    std::vector<XBYTE> b = {0, XBYTE(XDG_CMD_LOGIN), 0, 0, XBYTE(dwSize >> 24), XBYTE(dwSize >> 16),
                            XBYTE(dwSize >> 8), XBYTE(dwSize)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Connections that do not open their session within the open limit lose their slots, so that
// they cannot keep an operator out; a session that is open may idle on. The limit is cut
// only once every connection has done what it does, so no step races it (nor does the start
// limit race the silent ones, which wait in the pool meanwhile). The connections come from
// several peers, two from each, as many as one peer may have waiting.
TEST_F(Session, ConnectionsThatDoNotOpenTheirSessionAreClosed)
{
    Client open;
    XSHORT n = 1;
    ASSERT_EQ(open.Init(0, &n), 0);
    ASSERT_EQ(n, 0);
    OpenLimit wait(600000);
    StartLimit start(600000);
    constexpr XSHORT kNoReply = 1;
    struct Row {
        const char* sWhat;
        std::vector<XBYTE> bytes;
        XSHORT nReply;
    };
    const std::vector<Row> rows = {
        {"nothing", {}, kNoReply},
        {"half a header", {0, 1, 0, 0}, kNoReply},
        {"an init header without its record", {0, 1, 0, 0, 0, 0, 0, 16}, kNoReply},
        {"an init the mode refuses", InitCommand(3, 0x0F03), XR_ACCESS_DENIED},
        {"an init of a shared-memory client", InitCommand(4, 0), XR_INVALID_PARAM},
        {"an idle command instead of the init", {0, 3, 0, 0, 0, 0, 0, 0}, 0},
        {"nothing either", {}, kNoReply},
    };
    ASSERT_EQ(rows.size() + 1, static_cast<size_t>(DCliTbl::MAX_CLIENTS));  // every slot taken
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (const Row& row : rows) {
        conns.push_back(std::make_unique<RawConnection>(Peer(2 + static_cast<int>(conns.size()) / 2)));
        ASSERT_TRUE(conns.back()->Connected()) << row.sWhat;
        ASSERT_TRUE(conns.back()->Send(row.bytes)) << row.sWhat;
        if (row.nReply != kNoReply) {
            XSHORT r = 0;
            ASSERT_TRUE(conns.back()->ReadResult(&r)) << row.sWhat;
            EXPECT_EQ(r, row.nReply) << row.sWhat;
        }
    }
    // Those that said nothing wait in the pre-session pool, without a slot.
    ASSERT_TRUE(ClientsAtLeast(DCliTbl::MAX_CLIENTS - 2));
    EXPECT_TRUE(Await([] { return GetDTcpPreSessionCount() == 2; }));
    {
        OpenLimit limit(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_TRUE(conns[i]->ClosedByRuntime(deadline)) << rows[i].sWhat;
        EXPECT_TRUE(ClientsAtMost(1));
        EXPECT_TRUE(Await([] { return GetDTcpPreSessionCount() == 0; }));
        // Past every deadline, the open session still serves command after command.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(open.gen.Idle(&n), 0);
            EXPECT_EQ(n, 0);
        }
    }
    Client next;
    ASSERT_EQ(next.Init(0, &n), 0);
    EXPECT_EQ(n, 0);
    next.gen.Exit(&n);
    open.gen.Exit(&n);
}

// Where the users file demands a login, a session is open only once logged in.
TEST_F(Session, ALoginTheUsersFileDemandsOpensTheSession)
{
    GUser u(u"op");
    u.SetPassword(u"pw");
    u.AddRights(XRIGHT_READ);
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    const auto oldDelay = DCmdInterpreter::SetLoginDelayHook([](XLONG) {});
    Client in, out;
    XSHORT n = 1;
    ASSERT_EQ(in.Init(0, &n), 0);
    ASSERT_EQ(out.Init(0, &n), 0);
    ASSERT_EQ(in.gen.Login(&n, u"op", u"pw"), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(out.gen.Login(&n, u"op", u"wrong"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    {
        OpenLimit limit(1);
        EXPECT_TRUE(ClientsAtMost(1));
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(in.gen.Idle(&n), 0);
            EXPECT_EQ(n, 0);
        }
    }
    const XSHORT r = out.gen.Idle(&n);
    EXPECT_TRUE(r == XR_COMM_CLOSED || r == XR_SOCKET) << r;
    in.gen.Exit(&n);
    DCmdInterpreter::SetLoginDelayHook(oldDelay);
}

// ---- Connections of a peer ---------------------------------------------------------------

// Demands a login of user "op" (password "pw", control and read rights); Session's tear-down
// removes the user.
struct OperatorLogin {
    OperatorLogin()
    {
        GUser u(u"op");
        u.SetPassword(u"pw");
        u.AddRights(XRIGHT_EXEC_CONTROL | XRIGHT_READ);
        EXPECT_EQ(g_pAuth->AddUser(&u), 0);
    }
    // A session of the operator from 127.0.0.1, its waits bounded so that a failure cannot hang.
    // A pause between the init and the login stands for a key exchange or a password typed.
    static void LogIn(Client& c, XSHORT* pnInit, XSHORT* pnLogin, XLONG lPauseMs = 0)
    {
        *pnInit = *pnLogin = 1;
        if (!c.connected) return;
        c.relay.GetTcpProtocol()->SetWaitLimit(30000);
        if (c.Init(0, pnInit) != 0 || *pnInit != 0) return;
        if (lPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lPauseMs));
        c.gen.Login(pnLogin, u"op", u"pw");
    }
};

// Sends what a connection says first and, for a complete init, reads its answer (0).
::testing::AssertionResult Speak(RawConnection& conn, const std::vector<XBYTE>& bytes)
{
    if (!conn.Connected() || !conn.Send(bytes)) return ::testing::AssertionFailure() << "not sent";
    if (bytes != InitCommand(3, 0)) return ::testing::AssertionSuccess();
    XSHORT r = 1;
    if (!conn.ReadResult(&r)) return ::testing::AssertionFailure() << "no answer to the init";
    if (r != 0) return ::testing::AssertionFailure() << "init answered " << r;
    return ::testing::AssertionSuccess();
}

// Waits until the listen task has accepted n connections that have said nothing yet.
bool PooledAtLeast(XLONG n)
{
    return Await([n] { return GetDTcpPreSessionCount() >= n; });
}

// An address at its share of connections waiting for their session gives up the one of them
// accepted first for its newcomer, even while another address's connection has waited longer
// and slots are free: an owner behind the address of two stallers (one NAT) gets his place, and
// loses it only to two further connections of that address before his session opens. A
// connection that has opened its session no longer counts.
TEST_F(Session, AnAddressAtItsShareGivesUpItsConnectionAcceptedFirst)
{
    static_assert(DCliTbl::MAX_WAITING_PER_PEER == 2);
    OperatorLogin op;
    ManualTime clock;
    OpenLimit limit(600000);  // none is closed for its time meanwhile
    StartLimit start(600000);
    const std::vector<XBYTE> few = {0, 1, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    RawConnection other(Peer(2));
    ASSERT_TRUE(Speak(other, few));
    ASSERT_TRUE(Await([] { return g_pCliTbl->WaitingOf(Peer(2)) == 1; }));
    ManualTime::Advance(1);
    std::vector<std::unique_ptr<RawConnection>> stallers;
    for (int i = 0; i < 2; ++i) {
        stallers.push_back(std::make_unique<RawConnection>(Peer(1)));
        ASSERT_TRUE(Speak(*stallers.back(), few)) << i;
        ASSERT_TRUE(Await([i] { return g_pCliTbl->WaitingOf(Peer(1)) == i + 1; })) << i;
        ManualTime::Advance(1);
    }
    RawConnection owner(Peer(1));
    ASSERT_TRUE(Speak(owner, InitCommand(3, 0)));
    EXPECT_TRUE(stallers[0]->ClosedByRuntime(deadline));
    EXPECT_FALSE(stallers[1]->ClosedNow());
    EXPECT_FALSE(other.ClosedNow());
    // One more of the address closes the staller accepted before him, not him.
    ManualTime::Advance(1);
    stallers.push_back(std::make_unique<RawConnection>(Peer(1)));
    ASSERT_TRUE(Speak(*stallers.back(), few));
    EXPECT_TRUE(stallers[1]->ClosedByRuntime(deadline));
    XSHORT r = 1;
    ASSERT_TRUE(owner.Send(LoginCommand(u"op", u"pw")) && owner.ReadResult(&r));
    EXPECT_EQ(r, 0);
    // His session counts no more: the staller left and one more wait beside it, the next
    // closes the first of them.
    for (int i = 0; i < 2; ++i) {
        ManualTime::Advance(1);
        stallers.push_back(std::make_unique<RawConnection>(Peer(1)));
        ASSERT_TRUE(Speak(*stallers.back(), few)) << i;
    }
    EXPECT_TRUE(stallers[2]->ClosedByRuntime(deadline));
    EXPECT_TRUE(Await([] { return g_pCliTbl->WaitingOf(Peer(1)) == 2; }));
    EXPECT_FALSE(stallers[3]->ClosedNow());
    EXPECT_FALSE(other.ClosedNow());
    ASSERT_TRUE(owner.Send({0, 3, 0, 0, 0, 0, 0, 0}) && owner.ReadResult(&r));  // idle
    EXPECT_EQ(r, 0);
}

// When every slot is taken and every address holds one connection without a session, a
// newcomer takes the place of the one accepted first, whatever it has sent or not sent since,
// and however late it spoke (its time counts from the accept); an open session keeps its slot.
// Eight connections from eight addresses are accepted a millisecond apart and speak in the
// reverse order.
TEST_F(Session, AFullTableClosesTheConnectionAcceptedFirstWhateverItDoes)
{
    OperatorLogin op;
    ManualTime clock;
    OpenLimit limit(600000);
    StartLimit start(600000);
    ASSERT_TRUE(Await([] { return GetDTcpPreSessionCount() == 0; }));  // earlier tests' closed ones
    const std::vector<XBYTE> init = InitCommand(3, 0);
    std::vector<XBYTE> initAndSome = init;  // and the first bytes of a login
    initAndSome.insert(initAndSome.end(), {0, XBYTE(XDG_CMD_LOGIN), 0, 0});
    const std::vector<std::vector<XBYTE>> says = {
        initAndSome, init, {0, 1, 0, 0}, init, {0, 1, 0}, init, {0, 1, 0, 0, 0, 0, 0, 16}, init};
    ASSERT_EQ(says.size(), static_cast<size_t>(DCliTbl::MAX_CLIENTS));
    std::vector<std::unique_ptr<RawConnection>> conns;
    for (int i = 0; i < DCliTbl::MAX_CLIENTS; ++i) {
        conns.push_back(std::make_unique<RawConnection>(Peer(1 + i)));
        ASSERT_TRUE(conns.back()->Connected()) << i;
        ASSERT_TRUE(PooledAtLeast(i + 1)) << i;
        ManualTime::Advance(1);
    }
    for (int i = DCliTbl::MAX_CLIENTS - 1; i >= 0; --i) {
        ASSERT_TRUE(Speak(*conns[i], says[i])) << i;
        ASSERT_TRUE(ClientsAtLeast(static_cast<XSHORT>(DCliTbl::MAX_CLIENTS - i))) << i;
    }
    // conns[1] opens its session; each newcomer closes the first accepted of those still
    // waiting.
    XSHORT r = 1;
    ASSERT_TRUE(conns[1]->Send(LoginCommand(u"op", u"pw")) && conns[1]->ReadResult(&r));
    ASSERT_EQ(r, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<bool> closed(conns.size(), false);
    std::vector<std::unique_ptr<RawConnection>> newcomers;
    for (const size_t nClosed : {0, 2, 3}) {
        newcomers.push_back(std::make_unique<RawConnection>(Peer(20 + static_cast<int>(nClosed))));
        ASSERT_TRUE(Speak(*newcomers.back(), init)) << nClosed;
        EXPECT_TRUE(conns[nClosed]->ClosedByRuntime(deadline)) << nClosed;
        closed[nClosed] = true;
        for (size_t k = 0; k < conns.size(); ++k)
            if (!closed[k]) EXPECT_FALSE(conns[k]->ClosedNow()) << nClosed << " " << k;
        for (size_t k = 0; k < newcomers.size(); ++k)
            EXPECT_FALSE(newcomers[k]->ClosedNow()) << nClosed << " " << k;
    }
    ASSERT_TRUE(conns[1]->Send({0, 3, 0, 0, 0, 0, 0, 0}) && conns[1]->ReadResult(&r));  // idle
    EXPECT_EQ(r, 0);
}

// When every slot is taken, a newcomer closes only a connection of an address that holds more
// connections waiting for their session than its own: the one accepted first of the address
// holding the most (the first accepted of those when several hold as many); when its own holds
// as many, its own accepted first. An operator waiting between his init and his login beside
// stallers on fewer addresses than places is then never the one closed, whichever address's
// connections are closed and come back, in whatever order; an address's only connection goes
// only when every address holds at most one. Each row: the addresses of the connections
// accepted a millisecond apart (0 is the operator's, from 127.0.0.1, his init answered; n the
// staller on Peer(n)), then each newcomer's address and the index of the connection it closes
// (newcomers are numbered on from the first ones). The operator's login, if his connection is
// left, opens his session.
TEST_F(Session, AFullTableClosesForANewcomerOnlyAConnectionOfAnAddressHoldingMoreThanItsOwn)
{
    OperatorLogin op;
    ManualTime clock;
    OpenLimit limit(600000);
    StartLimit start(600000);
    const std::vector<XBYTE> few = {0, 1, 0};
    struct Step {
        int nFrom;
        size_t nClosed;
    };
    const struct {
        const char* sWhat;
        std::vector<int> first;
        std::vector<Step> steps;
    } rows[] = {
        {"four addresses beside the operator",
         {0, 1, 1, 2, 2, 3, 3, 4},
         {{4, 1}, {5, 3}, {1, 5}, {4, 7}, {6, 2}, {7, 8}, {2, 4}, {3, 6}}},
        {"every address holds one", {1, 2, 3, 0, 4, 5, 6, 7}, {{2, 1}, {8, 0}, {3, 2}, {9, 3}, {4, 4}}},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(ClientsAtMost(0)) << row.sWhat;
        g_pCliTbl->ForgetUnopened();
        auto from = [](int n) { return n == 0 ? OSSOCK_LOOPBACK : Peer(n); };
        std::vector<std::unique_ptr<RawConnection>> conns;
        std::vector<int> addrs;
        std::vector<bool> closed;
        // Accepts a connection of the address n that closes #nClosed (or none: kNone), and waits
        // until it has taken its slot; no other is closed.
        constexpr size_t kNone = static_cast<size_t>(-1);
        auto accept = [&](int n, const std::string& sAt, size_t nClosed) -> ::testing::AssertionResult {
            const XDWORD dwFrom = from(n);
            const XLONG nBefore = g_pCliTbl->WaitingOf(dwFrom);
            ManualTime::Advance(1);
            conns.push_back(std::make_unique<RawConnection>(dwFrom));
            addrs.push_back(n);
            closed.push_back(false);
            if (!Speak(*conns.back(), n == 0 ? InitCommand(3, 0) : few)) return ::testing::AssertionFailure() << sAt;
            XLONG nAfter = nBefore + 1;
            if (nClosed < conns.size()) {
                // The one closed goes before the newcomer takes its slot.
                size_t nSeen = kNone;
                const bool bSeen = Await([&] {
                    for (size_t k = 0; k + 1 < conns.size(); ++k)
                        if (!closed[k] && conns[k]->ClosedNow()) nSeen = k;
                    return nSeen != kNone;
                });
                if (!bSeen || nSeen != nClosed)
                    return ::testing::AssertionFailure()
                           << sAt << ": closed #" << static_cast<long>(nSeen) << ", not #" << nClosed;
                closed[nClosed] = true;
                if (addrs[nClosed] == n) --nAfter;
            }
            if (!Await([&] { return g_pCliTbl->WaitingOf(dwFrom) == nAfter; }))
                return ::testing::AssertionFailure() << sAt << ": " << g_pCliTbl->WaitingOf(dwFrom) << " waiting";
            for (size_t k = 0; k < conns.size(); ++k)
                if (!closed[k] && conns[k]->ClosedNow())
                    return ::testing::AssertionFailure() << sAt << ": #" << k << " closed";
            return ::testing::AssertionSuccess();
        };
        for (size_t i = 0; i < row.first.size(); ++i)
            ASSERT_TRUE(accept(row.first[i], std::string(row.sWhat) + " #" + std::to_string(i), kNone));
        ASSERT_EQ(g_pCliTbl->GetClientCount(), DCliTbl::MAX_CLIENTS) << row.sWhat;
        bool bOk = true;
        for (const Step& step : row.steps) {
            const std::string sAt = std::string(row.sWhat) + " #" + std::to_string(conns.size());
            ASSERT_LT(step.nClosed, conns.size()) << sAt;
            const ::testing::AssertionResult res = accept(step.nFrom, sAt, step.nClosed);
            EXPECT_TRUE(res);
            bOk = static_cast<bool>(res);
            if (!bOk) break;  // the rest of the row would wait for closes that do not come
        }
        const size_t op0 = static_cast<size_t>(std::find(addrs.begin(), addrs.end(), 0) - addrs.begin());
        if (bOk && !closed[op0]) {
            XSHORT r = 1;
            ASSERT_TRUE(conns[op0]->Send(LoginCommand(u"op", u"pw")) && conns[op0]->ReadResult(&r)) << row.sWhat;
            EXPECT_EQ(r, 0) << row.sWhat;
        }
        conns.clear();
        EXPECT_TRUE(ClientsAtMost(0)) << row.sWhat;
    }
}

// An address whose connections have ended without a session UNOPENED_BURST times (here
// closed by their peer) makes room in a full table only by closing a connection of an address
// like it, however long others have waited; with none of those waiting its newcomer is refused,
// and refusals do not count. Each count is forgotten one UNOPENED_INTERVAL_MS after it: on the
// runtime's clock, the address makes room for others again once its count is below
// UNOPENED_BURST, not at it.
TEST_F(Session, AnAddressWhoseConnectionsEndWithoutASessionTooOftenMakesRoomOnlyAmongItsLike)
{
    ManualTime clock;
    OpenLimit limit(600000);
    StartLimit start(600000);
    const std::vector<XBYTE> few = {0, 1, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto spend = [&](XDWORD dwFrom) {
        for (int k = 0; k < DCliTbl::UNOPENED_BURST; ++k) {
            {
                RawConnection c(dwFrom);
                if (!Speak(c, few) || !Await([&] { return g_pCliTbl->WaitingOf(dwFrom) == 1; })) return false;
            }
            if (!Await([&] { return g_pCliTbl->UnopenedOf(dwFrom) == k + 1; })) return false;
        }
        return true;
    };
    ASSERT_TRUE(spend(Peer(1)));
    ASSERT_TRUE(spend(Peer(9)));
    std::vector<std::unique_ptr<RawConnection>> others;
    for (int i = 0; i < DCliTbl::MAX_CLIENTS - 1; ++i) {
        others.push_back(std::make_unique<RawConnection>(Peer(2 + i)));
        ASSERT_TRUE(Speak(*others.back(), few)) << i;
        ASSERT_TRUE(Await([i] { return g_pCliTbl->WaitingOf(Peer(2 + i)) == 1; })) << i;  // taken in this order
    }
    RawConnection like(Peer(9));
    ASSERT_TRUE(Speak(like, few));
    ASSERT_TRUE(Await([] { return g_pCliTbl->WaitingOf(Peer(9)) == 1; }));
    // The table is full; the newcomer's session then opens (no login is demanded).
    RawConnection first(Peer(1));
    ASSERT_TRUE(Speak(first, InitCommand(3, 0)));
    EXPECT_TRUE(like.ClosedByRuntime(deadline));
    EXPECT_TRUE(Await([] { return g_pCliTbl->UnopenedOf(Peer(9)) == DCliTbl::UNOPENED_BURST + 1; }));
    EXPECT_EQ(g_pCliTbl->UnopenedOf(Peer(1)), DCliTbl::UNOPENED_BURST);
    for (const double dAdvanceMs : {0.0, 0.0, 1.0}) {
        ManualTime::Advance(dAdvanceMs);
        const bool bRefused = dAdvanceMs == 0;
        RawConnection next(Peer(1));
        ASSERT_TRUE(Speak(next, few)) << dAdvanceMs;
        if (bRefused) {
            EXPECT_TRUE(next.ClosedByRuntime(deadline));
        } else {
            EXPECT_TRUE(others[0]->ClosedByRuntime(deadline));
            EXPECT_TRUE(Await([] { return g_pCliTbl->WaitingOf(Peer(1)) == 1; }));
            EXPECT_FALSE(next.ClosedNow());
        }
        for (size_t k = bRefused ? 0 : 1; k < others.size(); ++k)
            EXPECT_FALSE(others[k]->ClosedNow()) << dAdvanceMs << " " << k;
    }
    XSHORT r = 1;
    ASSERT_TRUE(first.Send({0, 3, 0, 0, 0, 0, 0, 0}) && first.ReadResult(&r));  // its session is open
    EXPECT_EQ(r, 0);
}

// The connection the table closes for a newcomer may open its session at that very moment:
// the deletion hook completes the victim's init between the table's choice and the close.
// Either the session opens and stays open, or the init is refused (-406); never an init
// answered 0 and then a closed connection.
std::atomic<RawConnection*> s_pVictim{nullptr};
std::atomic<XSHORT> s_nVictimInit{1};
std::vector<XBYTE> s_victimRest;  // the rest of its init
TEST_F(Session, AConnectionChosenToMakeRoomNeverOpensASessionThatIsThenClosed)
{
    ManualTime clock;  // none stalls: the ranks are the test's
    OpenLimit limit(600000);
    StartLimit start(600000);
    const std::vector<XBYTE> init = InitCommand(3, 0);
    const std::vector<XBYTE> head(init.begin(), init.begin() + 4), rest(init.begin() + 4, init.end());
    std::vector<std::unique_ptr<RawConnection>> waiting;
    for (int i = 0; i < DCliTbl::MAX_CLIENTS; ++i) {
        waiting.push_back(std::make_unique<RawConnection>(Peer(1 + i / 2)));
        ASSERT_TRUE(waiting.back()->Connected()) << i;
        ASSERT_TRUE(waiting.back()->Send(head)) << i;
        ASSERT_TRUE(ClientsAtLeast(static_cast<XSHORT>(i + 1))) << i;  // taken in this order
    }
    s_nVictimInit.store(1);
    s_victimRest = rest;
    s_pVictim.store(waiting[0].get());
    const auto oldHook = DCliTbl::SetClientDeletingHook([](XSHORT) {
        RawConnection* p = s_pVictim.load();
        XSHORT r = 1;
        if (p != nullptr && p->Send(s_victimRest)) p->ReadResult(&r);
        if (p != nullptr) s_nVictimInit.store(r);
        s_pVictim.store(nullptr);
    });
    RawConnection newcomer(Peer(5));
    ASSERT_TRUE(newcomer.Connected());
    ASSERT_TRUE(newcomer.Send(head));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    EXPECT_TRUE(Await([] { return s_pVictim == nullptr; }));
    EXPECT_TRUE(waiting[0]->ClosedByRuntime(deadline));
    EXPECT_EQ(s_nVictimInit.load(), XR_TOO_MANY_CLIENTS);
    DCliTbl::SetClientDeletingHook(oldHook);
    ASSERT_TRUE(newcomer.Send(rest));
    XSHORT r = 1;
    ASSERT_TRUE(newcomer.ReadResult(&r));
    EXPECT_EQ(r, 0);
}

// The watch task frees the slot of an ended connection a moment after its end; a loaded
// machine can make that moment long. A client that reconnects meanwhile is not refused for
// slots that only connections its peers have closed still hold, and sessions that are open
// keep theirs. The watch is held here in its first deletion.
std::atomic<bool> s_bWatchHeld{false}, s_bWatchRelease{false};
TEST_F(Session, SlotsOfConnectionsTheirPeersClosedAreTakenByNewcomers)
{
    s_bWatchHeld.store(false);
    s_bWatchRelease.store(false);
    // Let go and the hook restored however the test ends, so that no later test waits on it.
    struct Hold {
        DCliTbl::PFN_CLIENT_DELETING pfnOld = DCliTbl::SetClientDeletingHook([](XSHORT) {
            if (!s_bWatchHeld.exchange(true))
                while (!s_bWatchRelease.load())
                    OSTask::Sleep(1);
        });
        ~Hold()
        {
            s_bWatchRelease.store(true);
            DCliTbl::SetClientDeletingHook(pfnOld);
        }
    } hold;
    XSHORT n = 1;
    {
        Client first;
        ASSERT_EQ(first.Init(0, &n), 0);
        ASSERT_EQ(n, 0);
    }
    EXPECT_TRUE(Await([] { return s_bWatchHeld.load(); }));  // its slot is still being deleted
    Client live;
    ASSERT_EQ(live.Init(0, &n), 0);
    ASSERT_EQ(n, 0);
    {
        std::vector<std::unique_ptr<Client>> closed;
        for (int i = 2; i < DCliTbl::MAX_CLIENTS; ++i) {
            closed.push_back(std::make_unique<Client>());
            ASSERT_EQ(closed.back()->Init(0, &n), 0) << i;
            ASSERT_EQ(n, 0) << i;
        }
    }
    for (int i = 0; i < 3; ++i) {
        Client newcomer;
        XSHORT r = newcomer.Init(0, &n);
        EXPECT_EQ(r, 0) << i;
        EXPECT_EQ(n, 0) << i;
        newcomer.gen.Exit(&n);
    }
    n = 1;
    EXPECT_EQ(live.gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
    live.gen.Exit(&n);
}

// A peer that reopens silent connections as fast as it can keeps no operator out: from
// another address the operator connects and logs in, again and again, meanwhile.
TEST_F(Session, APeerReopeningSilentConnectionsKeepsNoOperatorOut)
{
    OperatorLogin op;
    std::atomic<bool> bStop{false};
    std::atomic<int> nOpened{0};
    std::vector<std::thread> attackers;
    for (int t = 0; t < DCliTbl::MAX_CLIENTS; ++t)
        attackers.emplace_back([&] {
            while (!bStop.load()) {
                RawConnection conn(Peer(1));
                if (!conn.Connected()) continue;
                nOpened.fetch_add(1);
                // Held until the runtime closes it, then opened again at once.
                while (!bStop.load() &&
                       !conn.ClosedByRuntime(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
                }
            }
        });
    EXPECT_TRUE(Await([&] { return nOpened.load() > DCliTbl::MAX_CLIENTS; }));
    for (int i = 0; i < 20; ++i) {
        Client admin;
        XSHORT nInit, nLogin;
        OperatorLogin::LogIn(admin, &nInit, &nLogin);
        EXPECT_EQ(nInit, 0) << i;
        EXPECT_EQ(nLogin, 0) << i;
        XSHORT n;
        admin.gen.Exit(&n);
    }
    bStop.store(true);
    for (std::thread& t : attackers)
        t.join();
}

// Silent connections wait in the pre-session pool, not in the client table: sixteen threads
// on each of eight addresses that hold silent connections and reopen them as soon as they are
// closed keep no operator out, neither one on an address of its own nor one behind the
// attackers' address (as behind one NAT). The pool never holds more than its bound, and a
// session that is open and idle meanwhile is never closed.
TEST_F(Session, SilentConnectionsFromManyAddressesKeepNoOperatorOut)
{
    OperatorLogin op;
    Client idle;
    XSHORT nInit, nLogin;
    OperatorLogin::LogIn(idle, &nInit, &nLogin);
    ASSERT_EQ(nInit, 0);
    ASSERT_EQ(nLogin, 0);
    std::atomic<bool> bStop{false};
    std::atomic<int> nOpened{0};
    std::atomic<XLONG> nMostPooled{0};
    std::vector<std::thread> attackers;
    for (int a = 1; a <= 8; ++a)
        for (int t = 0; t < 16; ++t)
            attackers.emplace_back([&, a] {
                while (!bStop.load()) {
                    RawConnection conn(Peer(a));
                    if (!conn.Connected()) continue;
                    nOpened.fetch_add(1);
                    while (!bStop.load() &&
                           !conn.ClosedByRuntime(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
                        const XLONG n = GetDTcpPreSessionCount();
                        XLONG m = nMostPooled.load();
                        while (n > m && !nMostPooled.compare_exchange_weak(m, n)) {
                        }
                    }
                }
            });
    EXPECT_TRUE(Await([&] { return nOpened.load() >= 128; }));
    int nSlow = 0;
    for (const XDWORD dwFrom : {OSSOCK_LOOPBACK, Peer(1)}) {
        for (int i = 0; i < 20; ++i) {
            Client admin;
            if (dwFrom != OSSOCK_LOOPBACK) {
                // The relay binds to any address: this one comes from the attackers' address.
                admin.relay.StopClient();
                const int fd = OSSockTcp();
                ASSERT_GE(fd, 0);
                ASSERT_EQ(OSSockBind(fd, dwFrom, 0), 0);
                ASSERT_EQ(OSSockConnect(fd, OSSOCK_LOOPBACK, GetDTcpSvrPort()), 0);
                admin.relay.GetTcpProtocol()->InitTcpProtocol(fd, OSSOCK_LOOPBACK, GetDTcpSvrPort());
            }
            const auto t0 = std::chrono::steady_clock::now();
            OperatorLogin::LogIn(admin, &nInit, &nLogin);
            // The goal is well under a second; a login that took longer waited for a slot.
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(1)) ++nSlow;
            EXPECT_EQ(nInit, 0) << dwFrom << " " << i;
            EXPECT_EQ(nLogin, 0) << dwFrom << " " << i;
            XSHORT n;
            admin.gen.Exit(&n);
        }
    }
    bStop.store(true);
    for (std::thread& t : attackers)
        t.join();
    EXPECT_EQ(nSlow, 0);
    EXPECT_LE(nMostPooled.load(), DTCP_PRESESSION_MAX);
    XSHORT n = 1;
    ASSERT_EQ(idle.gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
    idle.gen.Exit(&n);
}

// The pool holds exactly DTCP_PRESESSION_PER_PEER silent connections of one address: one
// more closes that address's oldest, and no other. Another address's share is its own.
TEST_F(Session, ThePoolHoldsExactlyItsShareOfSilentConnectionsOfOneAddress)
{
    // Connections earlier tests closed leave the pool first.
    ASSERT_TRUE(Await([] { return GetDTcpPreSessionCount() == 0; }));
    StartLimit start(600000);
    OpenLimit limit(600000);
    constexpr int kShare = DTCP_PRESESSION_PER_PEER;
    std::vector<std::unique_ptr<RawConnection>> crowd, other;
    for (int i = 0; i < 3; ++i) {
        other.push_back(std::make_unique<RawConnection>(Peer(4)));
        ASSERT_TRUE(other.back()->Connected()) << i;
    }
    for (int i = 0; i < kShare; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(Peer(3)));
        ASSERT_TRUE(crowd.back()->Connected()) << i;
    }
    ASSERT_TRUE(Await([] { return GetDTcpPreSessionCount() == kShare + 3; }));
    // The share is full: each newcomer of that address takes the place of its oldest.
    for (int i = 0; i < 2; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(Peer(3)));
        ASSERT_TRUE(crowd.back()->Connected()) << i;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    EXPECT_TRUE(crowd[0]->ClosedByRuntime(deadline));
    EXPECT_TRUE(crowd[1]->ClosedByRuntime(deadline));
    // A connection from another address, accepted after them, is in the pool only once the
    // listen task has taken both newcomers in (the count is stored after a close, so it alone
    // could be looked at between the close of crowd[1] and its leaving the pool).
    RawConnection marker(Peer(5));
    ASSERT_TRUE(marker.Connected());
    EXPECT_TRUE(Await([] { return GetDTcpPreSessionCount() == kShare + 4; }));
    EXPECT_EQ(GetDTcpPreSessionCount(), kShare + 4);
    for (size_t i = 2; i < crowd.size(); ++i)
        EXPECT_FALSE(crowd[i]->ClosedNow()) << i;
    for (size_t i = 0; i < other.size(); ++i)
        EXPECT_FALSE(other[i]->ClosedNow()) << i;
}

// ---- Failed logins ------------------------------------------------------------------------

// What the runtime logs and which waits the logins ask for. On a manual clock (the default)
// each wait moves the clock by its length and returns at once; otherwise the waits are real.
class LoginWatch {
public:
    explicit LoginWatch(bool bManualClock = true) : m_bManual(bManualClock)
    {
        s_pWatch = this;
        if (m_bManual) {
            m_pfnOldDelay = DCmdInterpreter::SetLoginDelayHook(&OnDelay);
            m_pfnOldClock = DCmdInterpreter::SetClock(&ManualNow);
        }
        m_pfnOldWriter = SetLogArchiveWriter(&OnLog);
        m_dwOldFlags = GetPrintFlags();
        SetPrintFlags((m_dwOldFlags | 0x200) & ~XPF_NO_LOG_ARCHIVE);
    }
    ~LoginWatch()
    {
        SetPrintFlags(m_dwOldFlags);
        SetLogArchiveWriter(m_pfnOldWriter);
        if (m_bManual) {
            DCmdInterpreter::SetClock(m_pfnOldClock);
            DCmdInterpreter::SetLoginDelayHook(m_pfnOldDelay);
        }
        s_pWatch = nullptr;
    }
    std::vector<XLONG> Delays()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_delays;
    }
    // The log lines about failed logins.
    std::vector<std::u16string> Lines()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_lines;
    }
    // The log lines that a user's or an address's logins are throttled.
    std::vector<std::u16string> Throttles()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_throttles;
    }
    static void Advance(double dMs) { s_dNow.store(s_dNow.load() + dMs); }
    // While frozen, the waits leave the manual clock where it is.
    static void Freeze(bool bFrozen) { s_bFrozen.store(bFrozen); }

private:
    static void OnDelay(XLONG lMs)
    {
        if (!s_bFrozen.load()) Advance(lMs);
        std::lock_guard<std::mutex> g(s_pWatch->m_Lock);
        s_pWatch->m_delays.push_back(lMs);
    }
    static double ManualNow() { return s_dNow.load(); }
    static void OnLog(XDWORD, const XCHAR* s)
    {
        std::u16string line(s);
        const bool bFailed = line.find(u"Login of user") != std::u16string::npos;
        const bool bThrottle = line.find(u"Throttling logins") != std::u16string::npos;
        if (!bFailed && !bThrottle) return;
        std::lock_guard<std::mutex> g(s_pWatch->m_Lock);
        (bFailed ? s_pWatch->m_lines : s_pWatch->m_throttles).push_back(line);
    }

    static LoginWatch* s_pWatch;
    static std::atomic<double> s_dNow;
    static std::atomic<bool> s_bFrozen;
    const bool m_bManual;
    std::mutex m_Lock;
    std::vector<XLONG> m_delays;
    std::vector<std::u16string> m_lines;
    std::vector<std::u16string> m_throttles;
    DCmdInterpreter::PFN_LOGIN_DELAY m_pfnOldDelay = nullptr;
    DCmdInterpreter::PFN_CLOCK m_pfnOldClock = nullptr;
    XLogArchiveWriter m_pfnOldWriter;
    XDWORD m_dwOldFlags;
};
std::atomic<double> LoginWatch::s_dNow{1000000.0};
std::atomic<bool> LoginWatch::s_bFrozen{false};
LoginWatch* LoginWatch::s_pWatch = nullptr;

// Each failed login is logged with the name and the peer, never the password, and answered
// after the largest of the delays of its connection (500 ms doubling), its user name and its
// address (1 s and 500 ms doubling), each up to 8 s; a success resets none of them. A new
// connection from the same address does not start afresh; only a quiet while without failures
// does. That a user's or an address's logins are throttled is logged once per burst. The
// answers are those of any login.
TEST_F(Session, FailedLoginsAreLoggedAndAnsweredAfterAGrowingDelay)
{
    GUser u(u"op");
    u.SetPassword(u"secret-pw");
    u.AddRights(XRIGHT_READ);
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    LoginWatch watch;
    struct Step {
        const XCHAR* sUser;
        const XCHAR* sPassword;
        XSHORT nResult;
        XLONG lDelay;  // 0: none
        const char16_t* sLogged;
    } steps[] = {
        {u"op", u"guess-1", XR_ACCESS_DENIED, 1000, u"'op'"},
        {u"op", u"guess-2", XR_ACCESS_DENIED, 2000, u"'op'"},
        {u"nobody", u"guess-3", XR_ACCESS_DENIED, 2000, u"'nobody'"},
        {u"op\nforged line", u"guess-4", XR_ACCESS_DENIED, 4000, u"'op?forged line'"},
        {u"op", u"guess-5", XR_ACCESS_DENIED, 8000, u"'op'"},
        {u"op", u"guess-6", XR_ACCESS_DENIED, 8000, u"'op'"},
        {u"op", u"secret-pw", 0, 0, nullptr},
        {u"op", u"guess-7", XR_ACCESS_DENIED, 8000, u"'op'"},
    };
    Client c;
    XSHORT n = 1;
    ASSERT_EQ(c.Init(0, &n), 0);
    std::vector<XLONG> delays;
    std::vector<const char16_t*> logged;
    for (const Step& st : steps) {
        ASSERT_EQ(c.gen.Login(&n, st.sUser, st.sPassword), 0);
        EXPECT_EQ(n, st.nResult);
        if (st.lDelay != 0) {
            delays.push_back(st.lDelay);
            logged.push_back(st.sLogged);
        }
    }
    EXPECT_EQ(watch.Delays(), delays);
    const std::vector<std::u16string> lines = watch.Lines();
    ASSERT_EQ(lines.size(), logged.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(logged[i]), std::u16string::npos) << i;
        EXPECT_NE(lines[i].find(u"127.0.0.1:"), std::u16string::npos) << i;
        EXPECT_EQ(lines[i].find(u"guess"), std::u16string::npos) << i;
        EXPECT_EQ(lines[i].find(u"secret"), std::u16string::npos) << i;
    }
    c.gen.Exit(&n);
    // Reconnecting gains nothing: the user's and the address's delays stand.
    Client d;
    ASSERT_EQ(d.Init(0, &n), 0);
    ASSERT_EQ(d.gen.Login(&n, u"op", u"guess-8"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    ASSERT_EQ(watch.Delays().size(), delays.size() + 1);
    EXPECT_EQ(watch.Delays().back(), 8000);
    d.gen.Exit(&n);
    // After a quiet while a new connection starts afresh, and a new burst is logged.
    LoginWatch::Advance(GLoginGuard::kQuietMs);
    Client e;
    ASSERT_EQ(e.Init(0, &n), 0);
    ASSERT_EQ(e.gen.Login(&n, u"op", u"guess-9"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    ASSERT_EQ(watch.Delays().size(), delays.size() + 2);
    EXPECT_EQ(watch.Delays().back(), 1000);
    e.gen.Exit(&n);
    const char16_t* throttled[] = {u"user 'op'",   u"from 127.0.0.1: ", u"user 'nobody'", u"user 'op?forged line'",
                                   u"user 'op'", u"from 127.0.0.1: "};
    const std::vector<std::u16string> throttles = watch.Throttles();
    ASSERT_EQ(throttles.size(), std::size(throttled));
    for (size_t i = 0; i < throttles.size(); ++i)
        EXPECT_NE(throttles[i].find(throttled[i]), std::u16string::npos) << i;
}

// A login whose name's turn has not come waits for it, the right password too; one whose
// turn does not come within 8 s is answered -102, untried (no failure is logged or counted),
// and its connection may try again.
TEST_F(Session, ALoginWaitsForItsNamesTurnAndIsAnsweredUntriedWhenItDoesNotCome)
{
    GUser u(u"op");
    u.SetPassword(u"pw");
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    LoginWatch watch;
    Client attacker, owner;
    XSHORT n = 1;
    ASSERT_EQ(attacker.Init(0, &n), 0);
    ASSERT_EQ(owner.Init(0, &n), 0);
    LoginWatch::Freeze(true);
    ASSERT_EQ(attacker.gen.Login(&n, u"op", u"guess"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    ASSERT_EQ(owner.gen.Login(&n, u"op", u"pw"), 0);
    EXPECT_EQ(n, XR_TIMEOUT);
    LoginWatch::Freeze(false);
    EXPECT_EQ(watch.Lines().size(), 1u);
    const std::vector<XLONG> waits = watch.Delays();
    ASSERT_FALSE(waits.empty());
    XLONG lWaited = 0;
    for (size_t i = 1; i < waits.size(); ++i) {
        EXPECT_LE(waits[i], 50) << i;  // in slices, each looking whether the turn has come
        lWaited += waits[i];
    }
    EXPECT_EQ(lWaited, 8000);
    // Its turn come, the same connection logs in.
    LoginWatch::Advance(GLoginGuard::UserDelayMs(1));
    ASSERT_EQ(owner.gen.Login(&n, u"op", u"pw"), 0);
    EXPECT_EQ(n, 0);
    attacker.gen.Exit(&n);
    owner.gen.Exit(&n);
}

// Guessing one user's password over real connections from four addresses, two at a time from
// each (as many as an address may have waiting for their session), each guessing again on its
// connection when the answer comes and reconnecting when it does not come at once (a slow
// answer tells a failure): the runtime evaluates at most one guess a second of that user. The
// guesses are counted in the log, one line each; the bound is the guesses a second allows in
// the time the attack ran, plus the first.
std::atomic<bool> s_bEndLoginWaits{false};
TEST_F(Session, GuessingOneUserFromManyAddressesGetsAtMostOneGuessASecond)
{
    OperatorLogin op;
    LoginWatch watch(false);
    // The runtime's waits are real, on the real clock, until the attack is over; then they
    // end at once, so that the connections left waiting do not hold the test.
    s_bEndLoginWaits.store(false);
    const auto oldDelay = DCmdInterpreter::SetLoginDelayHook([](XLONG lMs) {
        for (XLONG lLeft = lMs; lLeft > 0 && !s_bEndLoginWaits.load(); lLeft -= 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<XLONG>(lLeft, 10)));
    });
    std::atomic<bool> bStop{false};
    std::atomic<int> nSent{0};
    std::vector<std::thread> attackers;
    const auto t0 = std::chrono::steady_clock::now();
    for (int a = 2; a <= 5; ++a)
        for (int t = 0; t < 2; ++t)
            attackers.emplace_back([&, a] {
                while (!bStop.load()) {
                    RawConnection conn(Peer(a));
                    XSHORT r = 1;
                    if (!conn.Connected() || !conn.Send(InitCommand(3, 0)) || !conn.ReadResult(&r, 1000) || r != 0)
                        continue;
                    while (!bStop.load() && conn.Send(LoginCommand(u"op", u"guess-" + std::u16string(1, static_cast<char16_t>(u'a' + a))))) {
                        nSent.fetch_add(1);
                        if (!conn.ReadResult(&r, 100)) break;
                        EXPECT_NE(r, 0);
                    }
                }
            });
    // The attack runs 2.5 s at least, and until the runtime has evaluated a guess (a loaded
    // machine may keep the attackers from their first one that long).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(Await([&] { return !watch.Lines().empty(); }));
    const size_t nGuesses = watch.Lines().size();
    const double dRan = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bStop.store(true);
    for (std::thread& t : attackers)
        t.join();
    EXPECT_GE(nGuesses, 1u);
    EXPECT_GT(nSent.load(), static_cast<int>(nGuesses));  // the attack asked for more
    EXPECT_LE(static_cast<double>(nGuesses), 1.0 + dRan) << nSent.load() << " sent in " << dRan << " s";
    // The connections left waiting end at once.
    s_bEndLoginWaits.store(true);
    EXPECT_TRUE(Await([] { return g_pCliTbl->GetClientCount() == 0; }));
    DCmdInterpreter::SetLoginDelayHook(oldDelay);
}

// Which waiting connection a full table closes first: more guesses of its own, then more
// failed logins of its address, more connections of its address waiting, more of its address
// closed without a session, then a stall; of two that stall, one with nothing answered, then
// the one quiet longer. A rank that wins on an earlier criterion wins whatever the later ones
// say; two that do not stall rank alike whatever else (the older goes).
// Threads that each hold a connection from a loopback address and open it again as soon as
// the runtime closes it; what they send after the connect is the attack. They stop with the
// object.
class Attackers {
public:
    using Body = std::function<void(RawConnection&)>;
    void Add(XDWORD dwFrom, int nThreads, Body body)
    {
        for (int t = 0; t < nThreads; ++t)
            m_threads.emplace_back([this, dwFrom, body] {
                while (!m_bStop.load()) {
                    // Announced before the look at the pause, so that Pause sees every
                    // connect that got past it.
                    m_nConnecting.fetch_add(1);
                    if (m_bPaused.load()) {
                        m_nConnecting.fetch_sub(1);
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        continue;
                    }
                    RawConnection conn(dwFrom);
                    m_nConnecting.fetch_sub(1);
                    if (conn.Connected()) {
                        m_nOpened.fetch_add(1);
                        body(conn);
                    }
                    // Opened again a moment later, not at once: a flood at the pace of the
                    // test threads would measure the machine (under a sanitizer its runtime
                    // locks starve the server), not the server's policy.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
    }
    bool Stopping() const { return m_bStop.load(); }
    int Opened() const { return m_nOpened.load(); }
    // No thread opens a connection until Resume; returns once every connect begun before has
    // ended (its connection is accepted by the kernel, or failed).
    void Pause()
    {
        m_bPaused.store(true);
        while (m_nConnecting.load() > 0)
            std::this_thread::yield();
    }
    void Resume() { m_bPaused.store(false); }
    ~Attackers()
    {
        m_bStop.store(true);
        m_bPaused.store(false);
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bPaused{false};
    std::atomic<int> m_nConnecting{0};
    std::atomic<int> m_nOpened{0};
    std::vector<std::thread> m_threads;
};

// Holds the connection until the runtime closes it (or the attack stops).
void HoldUntilClosed(Attackers& at, RawConnection& conn)
{
    while (!at.Stopping() && !conn.ClosedByRuntime(std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
    }
}

// The operator's logins from the address dwFrom, n of them: how many opened their session,
// and how many of those took longer than lSlowMs.
struct Logins {
    int nIn = 0;
    int nSlow = 0;
    std::string sLost;  // each login that did not open: connected, init's and login's results
};
Logins LogInRepeatedly(XDWORD dwFrom, int n, XLONG lSlowMs, XLONG lPauseMs = 0)
{
    Logins res;
    for (int i = 0; i < n; ++i) {
        Client admin;
        if (dwFrom != OSSOCK_LOOPBACK) {
            // The relay binds to any address: this one comes from the given one.
            admin.relay.StopClient();
            const int fd = OSSockTcp();
            if (fd < 0) continue;
            if (OSSockBind(fd, dwFrom, 0) != 0 || OSSockConnect(fd, OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0) {
                OSSockClose(fd);
                continue;
            }
            admin.relay.GetTcpProtocol()->InitTcpProtocol(fd, OSSOCK_LOOPBACK, GetDTcpSvrPort());
        }
        const auto t0 = std::chrono::steady_clock::now();
        XSHORT nInit, nLogin;
        OperatorLogin::LogIn(admin, &nInit, &nLogin, lPauseMs);
        if (nInit != 0 || nLogin != 0) {
            res.sLost += " (" + std::to_string(admin.connected) + ", " + std::to_string(nInit) + ", " +
                         std::to_string(nLogin) + ")";
            continue;
        }
        ++res.nIn;
        if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(lSlowMs)) ++res.nSlow;
        XSHORT r;
        admin.gen.Exit(&r);
    }
    return res;
}

// Closes every connection left (those the attack left waiting in a login's delay).
void CloseEveryClient()
{
    for (XSHORT i = 0; i < DCliTbl::MAX_CLIENTS; ++i)
        g_pCliTbl->DeleteClient(i, true);
}

// Each wait of a login is a real 2 ms slice that moves no clock, for a scope: with the
// runtime's clock standing still (ManualTime), a turn that has not come never comes, and a
// login held back is answered -102, untried, after its 8 s of slices.
class LoginSlices {
public:
    LoginSlices()
        : m_pfnOld(DCmdInterpreter::SetLoginDelayHook([](XLONG) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }))
    {
    }
    ~LoginSlices() { DCmdInterpreter::SetLoginDelayHook(m_pfnOld); }

private:
    DCmdInterpreter::PFN_LOGIN_DELAY m_pfnOld;
};

// Guessers of the operator's password on eight addresses, one connection each and then four
// each, reconnecting as soon as an answer is slow, keep neither the operator out nor his
// connection waiting: from his own address, which he has logged in from before, he logs in again
// and again, each time at his first connect. Each guessing address has failed once on a name of
// its own before. Nine addresses compete for eight places: while the guessers' addresses are
// within their allowance of connections ended without a session, a newcomer of theirs may close
// his connection when it is the one accepted first (every address holds at most one), so his
// logins begin once every guessing address has spent its allowance. From then on a newcomer of
// theirs closes only a connection of theirs, however long he takes between his init and his
// login (he pauses longer than a guessing connection lives). The runtime's clock stands still:
// the allowances spent never come back, and a login held back for a turn would be answered
// -102, so a login answered 0 waited for none. Only the guessers' first guess of the name is
// evaluated (the name had not failed); the name's next turn never comes.
TEST_F(Session, GuessersOnEightAddressesKeepTheOwnerOfTheNameNeitherOutNorWaiting)
{
    OperatorLogin op;
    ManualTime clock;
    LoginSlices slices;
    LoginWatch watch(false);  // the failed logins' log lines
    ASSERT_EQ(LogInRepeatedly(OSSOCK_LOOPBACK, 1, 10000).nIn, 1);
    for (int a = 1; a <= 8; ++a) {  // 127.0.0.2 to 127.0.0.9
        RawConnection g(Peer(a));
        XSHORT r = 1;
        ASSERT_TRUE(Speak(g, InitCommand(3, 0))) << a;
        ASSERT_TRUE(g.Send(LoginCommand(u"warm-" + std::u16string(1, static_cast<char16_t>(u'0' + a)), u"guess")) &&
                    g.ReadResult(&r))
            << a;
        ASSERT_EQ(r, XR_ACCESS_DENIED) << a;
    }
    const auto guess = [](RawConnection& conn) {
        XSHORT r = 1;
        if (!conn.Send(InitCommand(3, 0)) || !conn.ReadResult(&r, 1000) || r != 0) return;
        // A slow answer tells a failure: connect again.
        while (conn.Send(LoginCommand(u"op", u"guess")) && conn.ReadResult(&r, 100)) {
        }
    };
    const auto guessedOp = [&] {
        size_t n = 0;
        for (const std::u16string& line : watch.Lines())
            if (line.find(u"user 'op'") != std::u16string::npos) ++n;
        return n;
    };
    const auto spent = [] {
        for (int a = 1; a <= 8; ++a)
            if (g_pCliTbl->UnopenedOf(Peer(a)) < DCliTbl::UNOPENED_BURST) return false;
        return true;
    };
    int nLogins = 0;
    {
        Attackers at;
        for (const int nEach : {1, 4}) {
            const int nOpened = at.Opened();
            for (int a = 1; a <= 8; ++a)
                at.Add(Peer(a), nEach == 1 ? 1 : nEach - 1, guess);
            // The guessers, the new ones among them, have come and gone a few times each.
            EXPECT_TRUE(Await([&] { return at.Opened() >= nOpened + 4 * 8 * nEach; })) << nEach;
            EXPECT_TRUE(Await(spent)) << nEach;
            EXPECT_TRUE(Await([&] { return guessedOp() >= 1; })) << nEach;
            const Logins in = LogInRepeatedly(OSSOCK_LOOPBACK, 6, 10000, 250);
            EXPECT_EQ(in.nIn, 6) << nEach << " each, lost (connected, init, login):" << in.sLost;
            nLogins += in.nIn;
        }
    }
    CloseEveryClient();
    EXPECT_EQ(guessedOp(), 1u);
    EXPECT_EQ(nLogins, 12);
}

// Peers that send a few bytes and then nothing take slots; on four or five addresses, each
// with many such connections reopened as soon as the runtime closes them, they keep no
// operator out, not even one who takes his time between init and login: from an address of
// his own he logs in again and again, each time within 2 s (well within: the table closes
// their connections before his). The goal leaves one in ten to a loaded machine.
TEST_F(Session, PeersThatStallAfterAFewBytesKeepNoOperatorOut)
{
    OperatorLogin op;
    const std::vector<XBYTE> few = {0, 1, 0};
    for (const int nAddrs : {4, 5}) {
        Attackers at;
        for (int a = 1; a <= nAddrs; ++a)
            at.Add(Peer(a), 16, [&](RawConnection& conn) {
                if (conn.Send(few)) HoldUntilClosed(at, conn);
            });
        EXPECT_TRUE(Await([&] { return at.Opened() > 4 * DCliTbl::MAX_CLIENTS; }));
        const Logins in = LogInRepeatedly(OSSOCK_LOOPBACK, 10, 2000, 250);
        EXPECT_EQ(in.nIn, 10) << nAddrs;
        EXPECT_LE(in.nSlow, 1) << nAddrs;
    }
    EXPECT_TRUE(ClientsAtMost(0));
}

// The operator logs in from dwFrom n times over raw connections, each time connecting again
// while his connection is refused or closed before his login is answered (also with -406, when
// it was closed as its command was answered), at most nTries times: the logins that opened
// their session.
int LogInConnectingAgain(XDWORD dwFrom, int n, int nTries, int* pnRefused = nullptr)
{
    int nIn = 0;
    for (int i = 0; i < n; ++i)
        for (int t = 0; t < nTries; ++t) {
            RawConnection conn(dwFrom);
            XSHORT r = 1;
            if (!conn.Connected() || !conn.Send(InitCommand(3, 0)) || !conn.ReadResult(&r) ||
                (r == 0 && (!conn.Send(LoginCommand(u"op", u"pw")) || !conn.ReadResult(&r))) ||
                r == XR_TOO_MANY_CLIENTS) {
                if (pnRefused != nullptr) ++*pnRefused;
                continue;
            }
            if (r == 0) {
                ++nIn;
                conn.Send({0, XBYTE(XDG_CMD_EXIT), 0, 0, 0, 0, 0, 0});
            }
            break;
        }
    return nIn;
}

// A further user (password "vw", read rights) for a scope.
class OtherUser {
public:
    explicit OtherUser(const XCHAR* sName) : m_sName(sName)
    {
        GUser u(sName);
        u.SetPassword(u"vw");
        u.AddRights(XRIGHT_READ);
        EXPECT_EQ(g_pAuth->AddUser(&u), 0);
    }
    ~OtherUser() { g_pAuth->DeleteUser(m_sName); }

private:
    const XCHAR* m_sName;
};

// One session of the user from dwFrom over a raw connection: true when its init and its login
// are answered 0.
bool RawLogInAs(XDWORD dwFrom, const std::u16string& sUser, const std::u16string& sPassword)
{
    RawConnection conn(dwFrom);
    XSHORT r = 1;
    if (!conn.Connected() || !conn.Send(InitCommand(3, 0)) || !conn.ReadResult(&r) || r != 0) return false;
    if (!conn.Send(LoginCommand(sUser, sPassword)) || !conn.ReadResult(&r) || r != 0) return false;
    conn.Send({0, XBYTE(XDG_CMD_EXIT), 0, 0, 0, 0, 0, 0});
    return true;
}

// Peers that send a complete init and then nothing, more connections than the table has
// places, each reopened as soon as the runtime closes it, keep no operator out: 20 addresses
// with one connection each, and 8 with two while the operator comes from an address (one NAT)
// where a guesser of another name has failed and he has logged in before. Each newcomer
// closes the connection accepted first, which counts against its address; the runtime's clock
// stands still, so the allowances the attack spends never come back. Clients on fresh
// addresses log in until every attacking address has spent its allowance (their connections
// may be closed meanwhile); after that, the attackers close only each other's connections,
// and each of the operator's 20 logins gets in at its first connect.
TEST_F(Session, PeersReopeningMoreConnectionsThanThereArePlacesSpendTheirAllowanceAndKeepNoOneOut)
{
    OperatorLogin op;
    ManualTime clock;
    LoginSlices slices;
    const struct {
        int nAddrs, nEach;
        XDWORD dwOwner;
    } rows[] = {{20, 1, OSSOCK_LOOPBACK}, {8, 2, Peer(1)}};
    int nFresh = 200;  // the next fresh address
    for (const auto& row : rows) {
        const std::string sRow = std::to_string(row.nAddrs) + " x " + std::to_string(row.nEach);
        if (row.dwOwner != OSSOCK_LOOPBACK) {
            ASSERT_EQ(LogInConnectingAgain(row.dwOwner, 1, 1), 1);
            RawConnection g(row.dwOwner);
            XSHORT r = 1;
            ASSERT_TRUE(Speak(g, InitCommand(3, 0)));
            ASSERT_TRUE(g.Send(LoginCommand(u"other", u"guess")) && g.ReadResult(&r));
            ASSERT_EQ(r, XR_ACCESS_DENIED);
        }
        g_pCliTbl->ForgetUnopened();
        auto spent = [&] {
            for (int a = 0; a < row.nAddrs; ++a)
                if (g_pCliTbl->UnopenedOf(Peer(10 + a)) < DCliTbl::UNOPENED_BURST) return false;
            return true;
        };
        int nIn = 0;
        {
            Attackers at;
            for (int a = 0; a < row.nAddrs; ++a)
                at.Add(Peer(10 + a), row.nEach, [&](RawConnection& conn) {
                    XSHORT r = 1;
                    if (conn.Send(InitCommand(3, 0)) && conn.ReadResult(&r) && r == 0) HoldUntilClosed(at, conn);
                });
            for (int i = 0; i < 2000 && !spent(); ++i)
                LogInConnectingAgain(Peer(nFresh++), 1, 1);
            ASSERT_TRUE(spent()) << sRow;
            nIn = LogInConnectingAgain(row.dwOwner, 20, 1);
        }
        EXPECT_EQ(nIn, 20) << sRow;
    }
}

// Guessers of the owner's name on fresh addresses, each guess from an address that has never
// failed, are held back by the name's turn; the owner, on the address he has logged in from
// before, is not: his logins wait for no turn. Another account that has logged in from more
// addresses than a name keeps trusted meanwhile has pushed none of his out. The runtime's clock
// stands still (the name's turn never comes to a guesser); each guesser sends its init and its
// guess at once, and connects again from the next address when the answer comes. A connection
// of his closed before his login is answered (eight guessers came meanwhile) connects again.
TEST_F(Session, GuessersOnFreshAddressesKeepNoOwnerOutOfAnAddressHeLoggedInFrom)
{
    OperatorLogin op;
    OtherUser viewer(u"viewer");
    ManualTime clock;
    LoginSlices slices;
    ASSERT_EQ(LogInConnectingAgain(OSSOCK_LOOPBACK, 1, 1), 1);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(RawLogInAs(Peer(200 + i), u"viewer", u"vw")) << i;
    {
        // A guess from elsewhere fails: the name's next turn is ahead.
        RawConnection g(Peer(40));
        XSHORT r = 1;
        ASSERT_TRUE(g.Send(InitCommand(3, 0)) && g.ReadResult(&r) && r == 0);
        ASSERT_TRUE(g.Send(LoginCommand(u"op", u"guess")) && g.ReadResult(&r));
        ASSERT_EQ(r, XR_ACCESS_DENIED);
    }
    std::atomic<bool> bStop{false};
    std::atomic<int> nHeld{0};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 8; ++t)
        guessers.emplace_back([&, t] {
            std::vector<XBYTE> b = InitCommand(3, 0);
            const std::vector<XBYTE> login = LoginCommand(u"op", u"guess");
            b.insert(b.end(), login.begin(), login.end());
            for (int k = 0; !bStop.load(); ++k) {
                RawConnection conn(Peer(41 + (t + 8 * k) % 120));
                XSHORT r = 1;
                if (!conn.Connected() || !conn.Send(b) || !conn.ReadResult(&r) || r != 0) continue;
                if (conn.ReadResult(&r) && r == XR_TIMEOUT) nHeld.fetch_add(1);
            }
        });
    EXPECT_TRUE(Await([&] { return nHeld.load() >= 8; }));  // held back, untried
    int nRefused = 0;
    const int nIn = LogInConnectingAgain(OSSOCK_LOOPBACK, 20, 10, &nRefused);
    bStop.store(true);
    for (std::thread& t : guessers)
        t.join();
    CloseEveryClient();  // those held back end with the clock still standing
    EXPECT_EQ(nIn, 20) << nRefused << " connections refused";
}

// Guessers of names that are not in the users file, another name at each guess, 16 connections
// moving over 300 addresses, fail more names, and from more addresses, than the runtime keeps
// records of: a name of the file keeps a record of its own and an address's turn holds back
// no name that has not failed, so the owner, new to each address he logs in from, is let in
// every time. The runtime's clock stands still (a turn once taken never comes again).
TEST_F(Session, GuessersOfNamesNotInTheUsersFileKeepNoOwnerOut)
{
    OperatorLogin op;
    ManualTime clock;
    LoginSlices slices;
    std::atomic<bool> bStop{false};
    std::atomic<int> nFailed{0};
    std::vector<std::thread> guessers;
    for (int t = 0; t < 16; ++t)
        guessers.emplace_back([&, t] {
            for (int k = 0; !bStop.load(); ++k) {
                RawConnection conn(Peer(1000 + (t + 16 * k) % 300));
                XSHORT r = 1;
                if (!conn.Connected() || !conn.Send(InitCommand(3, 0)) || !conn.ReadResult(&r) || r != 0) continue;
                for (int g = 0; !bStop.load() && g < 8; ++g) {
                    const std::string sName = "ghost" + std::to_string(t) + "_" + std::to_string(k) + "_" + std::to_string(g);
                    if (!conn.Send(LoginCommand(std::u16string(sName.begin(), sName.end()), u"guess")) ||
                        !conn.ReadResult(&r))
                        break;
                    if (r == XR_ACCESS_DENIED) nFailed.fetch_add(1);
                }
            }
        });
    EXPECT_TRUE(Await([&] { return nFailed.load() >= 2 * GLoginGuard::kTableSize; })) << nFailed.load();
    int nIn = 0, nRefused = 0;
    for (int i = 0; i < 20; ++i)
        nIn += LogInConnectingAgain(Peer(2000 + i), 1, 10, &nRefused);
    bStop.store(true);
    for (std::thread& t : guessers)
        t.join();
    CloseEveryClient();
    EXPECT_EQ(nIn, 20) << nRefused << " connections refused";
}

// Guessers of other names behind the owner's address, 8 and then 32, each sending its init and
// its guess at once and guessing again on its connection as soon as the answer comes, of a name
// in the users file and of one that is not: their failures make the address wait for its turn,
// but not the owner of a name that has not failed, new to the address at his first login. The
// runtime's clock stands still (the address's turn never comes to a guesser). His address's
// places are theirs as well: a connection of his is closed when two more of the address come
// before his login is answered, and he connects again.
TEST_F(Session, GuessersOfAnotherNameOnTheOwnersAddressKeepHimNotOut)
{
    OperatorLogin op;
    OtherUser viewer(u"viewer");
    ManualTime clock;
    LoginSlices slices;
    std::vector<XBYTE> b = InitCommand(3, 0);
    const std::vector<XBYTE> login = LoginCommand(u"other", u"guess");
    const std::vector<XBYTE> viewerLogin = LoginCommand(u"viewer", u"guess");
    b.insert(b.end(), login.begin(), login.end());
    for (const int nGuessers : {8, 32}) {
        int nIn = 0, nRefused = 0;
        {
            Attackers at;
            at.Add(Peer(1), nGuessers / 2, [&](RawConnection& conn) {
                XSHORT r = 1;
                if (!conn.Send(InitCommand(3, 0)) || !conn.ReadResult(&r) || r != 0) return;
                while (!at.Stopping() && conn.Send(viewerLogin) && conn.ReadResult(&r)) {
                }
            });
            at.Add(Peer(1), nGuessers / 2, [&](RawConnection& conn) {
                XSHORT r = 1;
                if (!conn.Send(b) || !conn.ReadResult(&r) || r != 0) return;
                while (!at.Stopping() && conn.ReadResult(&r) && conn.Send(login)) {
                }
            });
            // Each name's first guess is evaluated, then the address's turn never comes.
            EXPECT_TRUE(Await([&] { return DCmdInterpreter::AddrLoginFailures("127.0.0.2") >= 2; }));
            nIn = LogInConnectingAgain(Peer(1), 20, 100, &nRefused);
        }
        EXPECT_EQ(nIn, 20) << nGuessers << " guessers, " << nRefused << " connections refused";
    }
    CloseEveryClient();  // those held back end with the clock still standing
}

// The operator's login over a raw connection, its init sent already: true when both are
// answered 0.
bool RawLogIn(RawConnection& conn)
{
    XSHORT r = 1;
    if (!conn.ReadResult(&r) || r != 0) return false;
    return conn.Send(LoginCommand(u"op", u"pw")) && conn.ReadResult(&r) && r == 0;
}

// Behind one address (a NAT gateway) with more silent connections than the pool's share of an
// address, reopened as soon as the runtime closes them, an administrator on that very address
// gets in: his connection spoke at once, so it takes a slot instead of being dropped for the
// silent ones accepted after it. The attack pauses while his client connects and sends its
// init, and goes on at once: every silent connection accepted after his comes after his
// first bytes (a client held between its connect and its init by a loaded machine is another
// matter: it can be dropped, and connects again).
TEST_F(Session, SilentConnectionsBeyondTheShareOfTheirAddressKeepNoOneOnItOut)
{
    OperatorLogin op;
    Attackers at;
    at.Add(Peer(1), 2 * DTCP_PRESESSION_PER_PEER, [&](RawConnection& conn) { HoldUntilClosed(at, conn); });
    EXPECT_TRUE(Await([&] { return at.Opened() > 4 * DTCP_PRESESSION_PER_PEER; }));
    int nIn = 0;
    for (int i = 0; i < 20; ++i) {
        at.Pause();
        RawConnection admin(Peer(1));
        const bool bSent = admin.Connected() && admin.Send(InitCommand(3, 0));
        const int nOpened = at.Opened();
        at.Resume();
        ASSERT_TRUE(bSent) << i;
        // More than the share of silent connections come after his.
        EXPECT_TRUE(Await([&] { return at.Opened() > nOpened + DTCP_PRESESSION_PER_PEER; })) << i;
        if (RawLogIn(admin)) ++nIn;
        ASSERT_TRUE(admin.Send({0, XBYTE(XDG_CMD_EXIT), 0, 0, 0, 0, 0, 0}));
    }
    EXPECT_EQ(nIn, 20);
}

// The delay is a real wait: the answer comes no sooner.
TEST_F(Session, AFailedLoginIsAnsweredNoSoonerThanItsDelay)
{
    GUser u(u"op");
    u.SetPassword(u"pw");
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    Client c;
    XSHORT n = 1;
    ASSERT_EQ(c.Init(0, &n), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(c.gen.Login(&n, u"op", u"wrong"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(DCmdInterpreter::LoginDelayMs(1)));
    c.gen.Exit(&n);
}

// A change notice does not wait out a failed login's delay (the interpreter lock is free
// meanwhile); the change reaches the connection's next command.
std::atomic<bool> s_bNoticedInDelay{false};
TEST_F(Session, AChangeNoticeDoesNotWaitForAFailedLoginsDelay)
{
    GUser u(u"op");
    u.SetPassword(u"pw");
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);
    s_bNoticedInDelay = false;
    const auto oldDelay = DCmdInterpreter::SetLoginDelayHook([](XLONG) {
        std::atomic<bool> bDone{false};
        std::thread t([&] {
            g_pCliTbl->ChangingConfig(XR_CONFIG_CHANGING);
            g_pCliTbl->ChangingConfig(XR_CONFIG_CHANGED);
            bDone = true;
        });
        s_bNoticedInDelay = Await([&] { return bDone.load(); });
        t.join();
    });
    Client c;
    XSHORT n = 1;
    ASSERT_EQ(c.Init(0, &n), 0);
    ASSERT_EQ(c.gen.Login(&n, u"op", u"wrong"), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
    DCmdInterpreter::SetLoginDelayHook(oldDelay);
    EXPECT_TRUE(s_bNoticedInDelay.load());
    EXPECT_EQ(c.gen.Idle(&n), XR_CONFIG_CHANGED);
}

// A slot whose creator (a listen task) is still starting its work task is not deleted by
// another thread (a shared-memory newcomer making room, the watch, a shut-down helper): that
// freed the client under its creator. Once started, it is deleted as any other.
TEST_F(Session, ASlotStillStartingIsDeletedOnlyOnceStarted)
{
    const XSHORT n = g_pCliTbl->NewClient(XDG_CLIENT_TCP, Peer(7));
    ASSERT_GE(n, 0);
    EXPECT_EQ(g_pCliTbl->DeleteClient(n, true), -1);
    EXPECT_EQ(g_pCliTbl->GetClientCount(), 1);
    g_pCliTbl->Started(n);
    EXPECT_EQ(g_pCliTbl->DeleteClient(n, true), n);
    EXPECT_EQ(g_pCliTbl->GetClientCount(), 0);
}

TEST_F(Session, ClientThatDisconnectsMidMessageFreesItsSlot)
{
    int fd = OSSockTcp();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(OSSockConnect(fd, OSSOCK_LOOPBACK, GetDTcpSvrPort()), 0);
    const XBYTE part[] = {0x00, 0x23, 0, 0, 0, 0, 0, 100, 1, 2, 3};
    ASSERT_EQ(OSSockSendWait(fd, part, sizeof part), static_cast<XLONG>(sizeof part));
    ASSERT_TRUE([&] {
        for (int i = 0; i < 2000 && g_pCliTbl->GetClientCount() == 0; ++i) OSTask::Sleep(5);
        return g_pCliTbl->GetClientCount() == 1;
    }());
    OSSockClose(fd);
    EXPECT_TRUE(ClientsAtMost(0));
}

// Hostile input: random frames, truncated frames, oversized lengths, every command code with
// random payloads, logged in and not. The runtime stays up and serves a valid client after.
TEST_F(Session, HostileFramesLeaveTheRuntimeServing)
{
    GUser u(u"op");
    u.SetPassword(u"pw");
    u.AddRights(0xFFFF & ~(XRIGHT_HAS_KEY | XRIGHT_NO_PASSWORD | XRIGHT_TEMPORARY));
    std::mt19937 rng(1234);
    int nRows = 0;
    const DCmdRow* rows = DCmdInterpreter::GetTable(&nRows);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            ASSERT_EQ(g_pAuth->AddUser(&u), 0);
        }
        for (int i = 0; i < 400; ++i) {
            int fd = OSSockTcp();
            ASSERT_GE(fd, 0);
            // A source address of its own per connection: the server closes first, and a new
            // connection must not meet one of its TIME_WAIT sockets.
            ASSERT_EQ(OSSockBind(fd, OSSOCK_LOOPBACK + 1 + static_cast<XDWORD>(round * 400 + i), 0), 0);
            ASSERT_EQ(OSSockConnect(fd, OSSOCK_LOOPBACK, GetDTcpSvrPort()), 0);
            std::vector<XBYTE> frame;
            if (round == 1) {  // log in first, in plain form
                const XBYTE login[] = {0, 8, 0, 0, 0, 0, 0, 12, 0, 2, 0, 'o', 0, 'p', 0, 2, 0, 'p', 0, 'w'};
                frame.assign(login, login + sizeof login);
            }
            const int kind = i % 4;
            XWORD code = kind == 3 ? rows[rng() % nRows].wCode : static_cast<XWORD>(rng());
            if ((code & XDG_CODE_MASK) == XDG_CMD_SET_PRINT_FLAGS) code = XDG_CMD_GET_PRINT_FLAGS;  // keeps the log as set
            XDWORD size = rng() % 64;
            if (kind == 1) size = rng();  // oversized length
            std::vector<XBYTE> payload(rng() % 80);
            for (XBYTE& b : payload) b = static_cast<XBYTE>(rng());
            frame.insert(frame.end(), {XBYTE(code >> 8), XBYTE(code), XBYTE(rng()), XBYTE(rng()),
                                       XBYTE(size >> 24), XBYTE(size >> 16), XBYTE(size >> 8), XBYTE(size)});
            frame.insert(frame.end(), payload.begin(), payload.end());
            if (kind == 2) frame.resize(rng() % (frame.size() + 1));  // truncated
            if (!frame.empty()) OSSockSendWait(fd, frame.data(), static_cast<XLONG>(frame.size()));
            // End the stream and read the replies until the runtime has closed its side.
            OSSockShutdownSend(fd);
            XBYTE sink[256];
            while (OSSockRecvWait(fd, sink, sizeof sink) > 0) {
            }
            OSSockClose(fd);
        }
    }
    ASSERT_TRUE(ClientsAtMost(0));
    g_pAuth->DeleteUser(u"op");
    Client c;
    XSHORT n;
    ASSERT_EQ(c.Init(0, &n), 0);
    _XV v{};
    ASSERT_EQ(c.gen.GetVersion(&n, DItemID(), &v, nullptr), 0);
    EXPECT_EQ(n, 0);
    c.gen.Exit(&n);
}

// The TCP transport over a loopback connection: whatever the receiver reads ahead is handed
// out in order, across pieces of every size, and the peer's close still ends a receive.
class TcpReceive : public ::testing::Test {
protected:
    void SetUp() override
    {
        const int lfd = OSSockTcp();
        ASSERT_GE(lfd, 0);
        ASSERT_EQ(OSSockBind(lfd, OSSOCK_LOOPBACK, 0), 0);
        ASSERT_EQ(OSSockListen(lfd, 1), 0);
        peer = OSSockTcp();
        ASSERT_EQ(OSSockConnect(peer, OSSOCK_LOOPBACK, static_cast<XWORD>(OSSockLocalPort(lfd))), 0);
        const int fd = OSSockAcceptPeer(lfd, nullptr, nullptr);
        OSSockClose(lfd);
        ASSERT_GE(fd, 0);
        tcp.InitTcpProtocol(fd, OSSOCK_LOOPBACK, 0);
    }
    void TearDown() override
    {
        if (peer >= 0) OSSockClose(peer);
    }
    static std::vector<XBYTE> Pattern(size_t n, uint32_t seed)
    {
        std::vector<XBYTE> b(n);
        for (auto& x : b) {
            seed = seed * 1103515245u + 12345u;
            x = static_cast<XBYTE>(seed >> 16);
        }
        return b;
    }

    DTcpProtocol tcp;
    int peer = -1;
};

TEST_F(TcpReceive, PiecesOfEverySizeArriveInOrder)
{
    const std::vector<XBYTE> in = Pattern(200000, 7);
    // The peer sends in pieces from 1 byte to beyond the receiver's own buffer.
    std::thread sender([&] {
        for (size_t i = 0, k = 1; i < in.size(); i += k, k = k * 7 % 9001 + 1) {
            const XLONG n = static_cast<XLONG>(std::min(k, in.size() - i));
            ASSERT_EQ(OSSockSendWait(peer, in.data() + i, n), n);
        }
    });
    std::vector<XBYTE> out(in.size());
    for (size_t i = 0, k = 8; i < out.size(); i += k, k = k * 5 % 6007 + 1) {
        const XLONG n = static_cast<XLONG>(std::min(k, out.size() - i));
        ASSERT_EQ(tcp.Receive(out.data() + i, n), n);
    }
    sender.join();
    EXPECT_TRUE(in == out);
}

// A wait limit ends a receive that the peer leaves short and a send the peer does not read.
TEST_F(TcpReceive, AWaitLimitEndsWaitsForAPeerThatDoesNothing)
{
    tcp.SetWaitLimit(50);
    XBYTE b[8];
    EXPECT_EQ(tcp.Receive(b, 8), XR_COMM_TIMEOUT);  // nothing came
    ASSERT_EQ(OSSockSendWait(peer, b, 3), 3);
    EXPECT_EQ(tcp.Receive(b, 8), XR_COMM_TIMEOUT);  // three bytes of eight came
    // The peer reads nothing: the socket's buffers fill up, then the send waits in vain.
    const std::vector<XBYTE> big(64 << 20);
    EXPECT_EQ(tcp.Send(big.data(), static_cast<XLONG>(big.size())), XR_COMM_TIMEOUT);
    // Without a limit, what the peer sends is received whenever it comes.
    tcp.SetWaitLimit(0);
    std::thread late([&] {
        OSTask::Sleep(100);
        ASSERT_EQ(OSSockSendWait(peer, b, 8), 8);
    });
    XBYTE got[8];
    EXPECT_EQ(tcp.Receive(got, 8), 8);
    late.join();
}

TEST_F(TcpReceive, HeaderAndPayloadSentTogetherThenTheCloseOfThePeer)
{
    const std::vector<XBYTE> msg = Pattern(8 + 1000 + 8 + 5000, 3);  // two messages in one send
    ASSERT_EQ(OSSockSendWait(peer, msg.data(), static_cast<XLONG>(msg.size())), static_cast<XLONG>(msg.size()));
    OSSockClose(peer);
    peer = -1;
    std::vector<XBYTE> out(msg.size());
    XLONG at = 0;
    for (XLONG n : {8, 1000, 8, 5000}) {
        ASSERT_EQ(tcp.Receive(out.data() + at, n), n);
        at += n;
    }
    EXPECT_TRUE(out == msg);
    XBYTE b = 0;
    EXPECT_EQ(tcp.Receive(&b, 1), XR_COMM_CLOSED);
}

// A stand-in runtime on loopback for one client: answers each command with the next reply
// of its script (result, payload size, and whether it hangs up after the header and half
// the payload). The payload bytes are 0x5A, so that a client reading them as a header sees
// a 1.5 GB message.
class ScriptedRuntime {
public:
    struct Reply {
        XSHORT nInfo;
        XLONG lSize;
        bool bHangUp;
    };
    explicit ScriptedRuntime(std::vector<Reply> script) : m_script(std::move(script))
    {
        m_fd = OSSockTcp();
        if (m_fd >= 0 && OSSockBind(m_fd, OSSOCK_LOOPBACK, 0) == 0 && OSSockListen(m_fd, 1) == 0)
            m_wPort = static_cast<XWORD>(OSSockLocalPort(m_fd));
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedRuntime()
    {
        OSSockShutdown(m_fd);  // ends an accept that no client answered
        m_thread.join();
        OSSockClose(m_fd);
    }
    XWORD Port() const { return m_wPort; }
    // The command codes it received (read once the client is done with it).
    std::vector<XWORD> Codes()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_codes;
    }

private:
    static bool RecvAll(int fd, XBYTE* p, XLONG n)
    {
        for (XLONG got = 0; got < n;) {
            const XLONG r = OSSockRecvWait(fd, p + got, n - got);
            if (r <= 0) return false;
            got += r;
        }
        return true;
    }
    static bool SendAll(int fd, const XBYTE* p, XLONG n)
    {
        for (XLONG sent = 0; sent < n;) {
            const XLONG r = OSSockSendWait(fd, p + sent, n - sent);
            if (r <= 0) return false;
            sent += r;
        }
        return true;
    }
    void Serve()
    {
        const int c = OSSockAcceptPeer(m_fd, nullptr, nullptr);
        if (c < 0) return;
        for (const Reply& rep : m_script) {
            XBYTE h[XDG_HDR_SIZE];
            if (!RecvAll(c, h, XDG_HDR_SIZE)) break;
            _XDGCH cmd{};
            XdgHdrFromBytes(h, &cmd);
            std::vector<XBYTE> payload(static_cast<size_t>(std::max<XLONG>(cmd.lSize, 0)));
            if (!payload.empty() && !RecvAll(c, payload.data(), cmd.lSize)) break;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_codes.push_back(cmd.wCode);
            }
            std::vector<XBYTE> out(XDG_HDR_SIZE + static_cast<size_t>(rep.lSize), 0x5A);
            const _XDGCH hdr{static_cast<XWORD>(cmd.wCode | XDG_REPLY_BIT), rep.nInfo, rep.lSize};
            XdgHdrToBytes(&hdr, out.data());
            const XLONG n = rep.bHangUp ? XDG_HDR_SIZE + rep.lSize / 2 : static_cast<XLONG>(out.size());
            if (!SendAll(c, out.data(), n) || rep.bHangUp) break;
        }
        OSSockClose(c);
    }

    std::vector<Reply> m_script;
    std::mutex m_lock;
    std::vector<XWORD> m_codes;
    int m_fd = -1;
    XWORD m_wPort = 0;
    std::thread m_thread;
};

// A client of a runtime that does not cut its replies to the session's stream: a plain
// reply bigger than the relay's stream (1024 bytes here) is refused with -300 and read to
// its end, so the next command on the connection gets its own reply.
TEST(RelayOversizeReply, IsDroppedAndTheNextCommandWorks)
{
    ScriptedRuntime rt({{0, 0, false}, {0, 5000, false}, {0, 0, false}, {0, 4, false}});
    ASSERT_NE(rt.Port(), 0);
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    ASSERT_EQ(relay.StartClient(OSSOCK_LOOPBACK, rt.Port()), 0);
    XSHORT n = 1;
    ASSERT_EQ(gen.Init(&n, 3, 15, 1024, 0), 0);
    ASSERT_EQ(n, 0);
    EXPECT_EQ(gen.Idle(&n), XR_STREAM_OVERFLOW);
    EXPECT_EQ(gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
    XDWORD dwFlags = 0;
    EXPECT_EQ(gen.GetPrintFlags(&n, &dwFlags), 0);
    EXPECT_EQ(dwFlags, 0x5A5A5A5Au);
    relay.StopClient();
    EXPECT_EQ(rt.Codes(), (std::vector<XWORD>{XDG_CMD_INIT, XDG_CMD_IDLE, XDG_CMD_IDLE, XDG_CMD_GET_PRINT_FLAGS}));
}

// When the oversize reply cannot be read to its end (the peer hangs up inside it), the relay
// closes the connection and says so; no later command reads from the middle of a message.
TEST(RelayOversizeReply, CutShortClosesTheConnection)
{
    ScriptedRuntime rt({{0, 0, false}, {0, 5000, true}});
    ASSERT_NE(rt.Port(), 0);
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    ASSERT_EQ(relay.StartClient(OSSOCK_LOOPBACK, rt.Port()), 0);
    XSHORT n = 1;
    ASSERT_EQ(gen.Init(&n, 3, 15, 1024, 0), 0);
    EXPECT_EQ(gen.Idle(&n), XR_COMM_CLOSED);
    EXPECT_TRUE(XIsError(gen.Idle(&n)));
    relay.StopClient();
    EXPECT_EQ(rt.Codes(), (std::vector<XWORD>{XDG_CMD_INIT, XDG_CMD_IDLE}));
}

}  // namespace
