// Diagnostic protocol over loopback TCP: GetVersion round trips (14-byte command, 64-byte
// reply) plain and AES encrypted, next to a raw TCP ping-pong of the same sizes between two
// blocking sockets of this process (an echo thread answers each 14-byte request with 64
// bytes); and values per second read through groups of 100 block outputs (ReadGroup with
// the list in every request, RefreshGroup of a group the runtime keeps).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ConfigBuilder.h"
#include "blocks/XPins.h"
#include "executive/XCore.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DTcp.h"
#include "users/GAuth.h"

namespace {

bool StartRuntime()
{
    static bool s_bUp = [] {
        g_wTcpPort = 0;
        // The shared-memory server that InitCore starts gets a namespace of this run.
        const std::string sPre = "bench" + std::to_string(getpid()) + "_";
        setenv("ORV_SHM_PREFIX", sPre.c_str(), 1);
        if (!InitCore(1) || !InitDTcpSvr(0)) return false;
        atexit([] { ExitCore(1); });  // removes the shared-memory channels
        SetPrintFlags(0);
        return g_pAuth->CreatePrivateKey(15) == 0;
    }();
    return s_bUp;
}

void VersionRoundTrips(benchmark::State& st, XDWORD dwFlags)
{
    if (!StartRuntime()) {
        st.SkipWithError("runtime did not start");
        return;
    }
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    XSHORT n = 0;
    if (relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0 || gen.Init(&n, 3, 15, 16384, dwFlags, 0) != 0 ||
        n != 0 || (dwFlags != 0 && (gen.SetCryptKey(&n) != 0 || n != 0))) {
        st.SkipWithError("session did not start");
        return;
    }
    _XV v;
    for (auto _ : st) {
        if (gen.GetVersion(&n, DItemID(), &v, nullptr) != 0 || n != 0) {
            st.SkipWithError("GetVersion failed");
            break;
        }
    }
    gen.Exit(&n);
    st.SetItemsProcessed(st.iterations());
}

void BM_GetVersionPlain(benchmark::State& st) { VersionRoundTrips(st, 0); }
BENCHMARK(BM_GetVersionPlain)->UseRealTime();

void BM_GetVersionAes128(benchmark::State& st) { VersionRoundTrips(st, XDG_CRYPT_DEFAULT); }
BENCHMARK(BM_GetVersionAes128)->UseRealTime();

bool ReadFull(int fd, XBYTE* p, XLONG n)
{
    while (n > 0) {
        XLONG r = OSSockRecvWait(fd, p, n);
        if (r <= 0) return false;
        p += r;
        n -= r;
    }
    return true;
}

void BM_RawTcpPingPong(benchmark::State& st)
{
    int lfd = OSSockTcp();
    OSSockBind(lfd, OSSOCK_LOOPBACK, 0);
    OSSockListen(lfd, 1);
    const int port = OSSockLocalPort(lfd);
    std::thread echo([lfd] {
        int s = OSSockAcceptPeer(lfd, nullptr, nullptr);
        OSSockSetNoDelay(s);
        XBYTE req[14], rep[64] = {};
        while (ReadFull(s, req, sizeof req))
            if (OSSockSendWait(s, rep, sizeof rep) != sizeof rep) break;
        OSSockClose(s);
    });
    int fd = OSSockTcp();
    OSSockSetNoDelay(fd);
    OSSockConnect(fd, OSSOCK_LOOPBACK, static_cast<XWORD>(port));
    XBYTE req[14] = {}, rep[64];
    for (auto _ : st) {
        OSSockSendWait(fd, req, sizeof req);
        if (!ReadFull(fd, rep, sizeof rep)) {
            st.SkipWithError("echo failed");
            break;
        }
    }
    OSSockShutdown(fd);
    OSSockClose(fd);
    echo.join();
    OSSockClose(lfd);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RawTcpPingPong)->UseRealTime();

// A client with the demo configuration active (one task of 100 GAIN blocks) and the list of
// the 100 outputs.
struct GroupClient {
    DTcpClient relay;
    DCmdGenerator gen{&relay};
    DNamesAndIDs list{nullptr};
    bool bOk = false;
    GroupClient()
    {
        if (!StartRuntime() || !UseDemoExec()) return;
        relay.SetCmdGenerator(&gen);
        XSHORT n = 0;
        if (relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0 || gen.Init(&n, 3, 15, 16384, 0, 0) != 0 || n != 0)
            return;
        for (int b = 0; b < 100; ++b) {
            const std::string p = "Task0.G" + std::to_string(b) + ":y";
            const std::u16string u(p.begin(), p.end());
            list.AddItem(u.c_str(), nullptr);
        }
        bOk = gen.NamesToIDs(&n, &list) == 0 && n == 0;
    }
    ~GroupClient()
    {
        XSHORT n;
        gen.Exit(&n);
    }
    static bool UseDemoExec()
    {
        static bool s_bUp = [] {
            if (orvcfg::LoadDemoLib() < 0) return false;
            orvcfg::DemoShape shape;
            shape.nLevels = 1;
            shape.nBoundTasks = 1;
            shape.nGainsPerTask = 100;
            shape.bDriver = false;
            shape.bNested = false;
            shape.bUnboundTask = false;
            shape.bQuickTask = false;
            XExecutive* ex = orvcfg::BuildDemoExec(shape);
            if (ex == nullptr) return false;
            LockExecs();
            delete g_pActExec;
            g_pActExec = ex;
            UnlockExecs();
            return true;
        }();
        return s_bUp;
    }
};

void BM_ReadGroup100(benchmark::State& st)
{
    GroupClient c;
    if (!c.bOk) {
        st.SkipWithError("session or configuration did not start");
        return;
    }
    _XAV v[100] = {};
    _GTS t1, t2;
    XSHORT n = 0;
    for (auto _ : st) {
        if (c.gen.ReadGroup(&n, &c.list, v, &t1, &t2) != 0 || n != 0) {
            st.SkipWithError("ReadGroup failed");
            break;
        }
    }
    st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_ReadGroup100)->UseRealTime();

void BM_RefreshGroup100(benchmark::State& st)
{
    GroupClient c;
    XSHORT n = 0, h = -1;
    if (!c.bOk || c.gen.AddGroup(&n, &c.list, &h, nullptr) != 0 || n != 0) {
        st.SkipWithError("session, configuration or group did not start");
        return;
    }
    _XAV v[100] = {};
    _GTS t1, t2;
    for (auto _ : st) {
        XSHORT cnt = 100;
        if (c.gen.RefreshGroup(&n, h, &cnt, v, &t1, &t2) != 0 || n != 0 || cnt != 100) {
            st.SkipWithError("RefreshGroup failed");
            break;
        }
    }
    c.gen.RemoveGroup(&n, h);
    st.SetItemsProcessed(st.iterations() * 100);
}
BENCHMARK(BM_RefreshGroup100)->UseRealTime();

}  // namespace
