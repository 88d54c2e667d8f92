// End-to-end sessions: the runtime in process with its TCP server on a free port, spoken to
// by DTcpClient + DCmdGenerator and by raw sockets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "crypto/RSA.h"
#include "executive/XCore.h"
#include "platform/OSTask.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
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
    for (XDWORD size : {0u, 16u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        Client c;
        std::vector<XBYTE> ci{0, 3, 0, 15, XBYTE(size >> 24), XBYTE(size >> 16), XBYTE(size >> 8), XBYTE(size),
                              0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(c.Raw(XDG_CMD_INIT, ci), XR_INVALID_PARAM) << size;
        XSHORT n;
        EXPECT_EQ(c.gen.Idle(&n), 0);  // the connection and its stream are intact
        EXPECT_EQ(n, 0);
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

}  // namespace
