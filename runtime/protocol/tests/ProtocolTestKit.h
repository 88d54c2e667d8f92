// Test kit of the diagnostic protocol: the runtime in process with its TCP server on a free
// port (one per test program), and a client made of DTcpClient + DCmdGenerator.
//
// Handler tests make a configuration active with the item kit (runtime/items/tests/
// ItemTestKit.h: BuildItemExec) under LockExecs, and talk to it through Client::gen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "executive/XCore.h"
#include "items/DBrowser.h"
#include "platform/OSSocket.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "protocol/DCliTbl.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DTcp.h"
#include "startup/XStartup.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace protokit {

// The runtime, up once for the whole program, its TCP server on a free port.
class RuntimeEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Settings (print flags a client may save) go to a directory of this run.
        char sDir[] = "/tmp/orv_protocol_XXXXXX";
        ASSERT_NE(mkdtemp(sDir), nullptr);
        setenv("ORV_SETTINGS_DIR", sDir, 1);
        g_wTcpPort = 0;  // the test starts the server itself, on a free port
        ASSERT_TRUE(InitCore(1));
        SetPrintFlags(getenv("ORV_TEST_TRACE") ? 0x40000F00 : 0x100);  // protocol errors only
        ASSERT_TRUE(InitDTcpSvr(0));
        ASSERT_NE(GetDTcpSvrPort(), 0);
        for (XWORD t : {XWORD(13), XWORD(14), XWORD(15)})
            ASSERT_EQ(g_pAuth->CreatePrivateKey(t), 0);
    }
    void TearDown() override { ExitCore(1); }
};
// One environment per test program, whichever of its files include this kit.
inline ::testing::Environment* const s_runtimeEnv =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

// Waits until the client table has at most n clients (a closed connection's slot is freed by
// the watch task as soon as its work task marks it).
bool ClientsAtMost(XSHORT n)
{
    for (int i = 0; i < 2000; ++i) {
        if (g_pCliTbl->GetClientCount() <= n) return true;
        OSTask::Sleep(5);
    }
    return false;
}

// Waits until pred() holds, giving the processor up between looks; false when it does not
// hold within a generous bound (which only keeps a broken build from hanging). It takes no
// lock, so that only the runtime's own locking orders the threads of a test that uses it.
template <typename P>
bool Await(P pred)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        std::this_thread::yield();
    }
    return true;
}

// The runtime ends the way OrvCore's shut-down does: clients are told that the executive is
// being terminated, the active executive is swapped out and deleted. The client table, which
// accepts no client after that, is made anew for the tests that follow.
inline void ShutDownExecs()
{
    ReallocAltExec(0, 1);
    EXPECT_EQ(SwapExecs(), XR_FALSE);  // nothing to make active
    ReallocAltExec(0, 0);
}
inline void RenewClientTable()
{
    ExitDCliTbl();
    ASSERT_TRUE(InitDCliTbl());
}

// Records what the relay sends to the runtime.
class SpyProtocol : public DXdgProtocol {
public:
    explicit SpyProtocol(DXdgProtocol* pInner) : DXdgProtocol(3), m_pInner(pInner) {}
    XLONG Close() override { return m_pInner->Close(); }
    XLONG Receive(void* p, XLONG n) override { return m_pInner->Receive(p, n); }
    XLONG Send(const void* p, XLONG n) override
    {
        const XBYTE* b = static_cast<const XBYTE*>(p);
        sent.insert(sent.end(), b, b + n);
        return m_pInner->Send(p, n);
    }
    std::vector<XBYTE> sent;

private:
    DXdgProtocol* m_pInner;
};

struct Client {
    Client() : gen(&relay)
    {
        relay.SetCmdGenerator(&gen);
        connected = relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) == 0;
    }
    ~Client() { relay.StopClient(); }
    // Opens a session whose streams have lStream bytes.
    XSHORT Init(XDWORD dwFlags, XSHORT* pn, DBlockCipher* pKey = nullptr, XSHORT nType = 3, XDWORD dwLimit = 0,
                XLONG lStream = 16384)
    {
        return gen.Init(pn, nType, 15, lStream, dwFlags, dwLimit, pKey);
    }
    // Sends a bare command with a payload and returns the runtime's result.
    XSHORT Raw(XWORD wCode, const std::vector<XBYTE>& payload, XSHORT* pnRet = nullptr)
    {
        DXdgStream* s = gen.GetStream();
        s->Reset(1);
        s->WrLock(1);
        _XDGCH h{wCode, 0, static_cast<XLONG>(payload.size())};
        s->Write_CMD_HDR(&h);
        if (!payload.empty()) s->Write(payload.data(), static_cast<XLONG>(payload.size()));
        s->WrUnlock();
        XSHORT n = 0;
        XSHORT r = gen.Command(&n);
        if (pnRet != nullptr) *pnRet = r;
        return XIsError(r) ? r : n;
    }
    DTcpClient relay;
    DCmdGenerator gen;
    bool connected;
};

// Rights bits a user may carry (not the key, no-password and temporary marks).
constexpr XDWORD kAllRights = XRIGHT_EXEC_CONTROL | XRIGHT_DOWNLOAD | XRIGHT_UPLOAD | XRIGHT_READ | XRIGHT_WRITE |
                              XRIGHT_WRITE_FLAGS | XRIGHT_ARC_READ | XRIGHT_ARC_WRITE;

// A client logged in as "op" with the given rights (the users object then demands a login).
// The test removes the user and restores the users object's mode afterwards.
struct LoggedIn : Client {
    explicit LoggedIn(XDWORD dwRights)
    {
        g_pAuth->DeleteUser(u"op");
        GUser u(u"op");
        u.SetPassword(u"pw");
        u.AddRights(dwRights);
        XSHORT n = 1;
        ok = g_pAuth->AddUser(&u) == 0 && connected && Init(0, &n) == 0 && n == 0 &&
             gen.Login(&n, u"op", u"pw") == 0 && n == 0;
    }
    bool ok = false;
};

// A value as a Double, read by its path through a session of its own, as an operator's tool
// reads it.
inline double ReadDouble(const std::u16string& path)
{
    Client c;
    XSHORT n;
    EXPECT_EQ(c.Init(0, &n), 0);
    DBrowser b(256);
    DItemID id;
    void* p = nullptr;
    EXPECT_GE(b.FindExactSymbol(path.c_str(), &id, &p), 0);
    _RGV r{};
    EXPECT_EQ(c.gen.GetValue(&n, id, &r), 0);
    const double d = GetDoubleFromAnyVar(&r.Value);
    ClearAnyVar(&r.Value);
    c.gen.Exit(&n);
    return d;
}

}  // namespace protokit
