// Diagnostic protocol over loopback TCP: GetVersion round trips (14-byte command, 64-byte
// reply) plain and AES encrypted, next to a raw TCP ping-pong of the same sizes between two
// blocking sockets of this process (an echo thread answers each 14-byte request with 64
// bytes).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "executive/XCore.h"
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

}  // namespace
