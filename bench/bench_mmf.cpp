// GetVersion round trips through the runtime's diagnostic server: over shared memory
// (DMmfClient) next to loopback TCP (DTcpClient), both in this process with the runtime.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "executive/XCore.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DMmf.h"
#include "protocol/DTcp.h"
#include "startup/XStartup.h"

namespace {

// The runtime with both servers, started once.
bool RuntimeUp()
{
    // The initializer runs on the first call only and its result is kept, so a failed start is not
    // tried again and both benchmarks skip.
    static const bool s_bUp = [] {
        char sDir[] = "/tmp/orv_bench_mmf_XXXXXX";
        // mkdtemp replaces the X's in place, so sDir must be a writable array; setenv copies it,
        // so it may be local.
        if (mkdtemp(sDir) == nullptr) return false;
        setenv("ORV_SETTINGS_DIR", sDir, 1);
        // A namespace of this run for the shared-memory channels.
        std::string sPre = "bench" + std::to_string(getpid()) + "_";
        setenv("ORV_SHM_PREFIX", sPre.c_str(), 1);
        // Port 0 leaves the choice of a free port to the system; clients ask GetDTcpSvrPort for
        // the real one.
        g_wTcpPort = 0;
        if (!InitCore(1)) return false;
        atexit([] { ExitCore(1); });  // removes the shared-memory channels
        SetPrintFlags(0);
        return InitDTcpSvr(0) != 0 && GetDTcpSvrPort() != 0;
    }();
    return s_bUp;
}

// Expects a relay that is already started and tied to gen. Init and Exit stay outside the timed
// loop, so only GetVersion is measured.
template <class Relay>
void RoundTrips(benchmark::State& state, Relay& relay, DCmdGenerator& gen, XSHORT nType)
{
    XSHORT n = 0;
    // Success needs both a zero return value and a zero n.
    if (gen.Init(&n, nType, 14, 16384, 0, 0, nullptr) != 0 || n != 0) {
        state.SkipWithError("Init failed");
        return;
    }
    _XV v{};
    for (auto _ : state) {
        if (gen.GetVersion(&n, DItemID(), &v, nullptr) != 0 || n != 0) {
            state.SkipWithError("GetVersion failed");
            // Leaves the loop but not the function, so gen.Exit still runs after a failed call.
            break;
        }
    }
    gen.Exit(&n);
    state.SetItemsProcessed(state.iterations());
}

void BM_GetVersion_SharedMemory(benchmark::State& state)
{
    if (!RuntimeUp()) {
        state.SkipWithError("runtime did not start");
        return;
    }
    DMmfClient relay;
    DCmdGenerator gen(&relay);
    // The generator and the relay refer to each other, so this second link is made once both exist
    // and before the client starts.
    relay.SetCmdGenerator(&gen);
    if (relay.StartClient() != 0) {
        state.SkipWithError("no shared-memory connection");
        return;
    }
    RoundTrips(state, relay, gen, XDG_CLIENT_MMF);
}
// Wall time counts the wait for the server's answer, which this thread's CPU time could miss.
BENCHMARK(BM_GetVersion_SharedMemory)->UseRealTime();

void BM_GetVersion_LoopbackTcp(benchmark::State& state)
{
    if (!RuntimeUp()) {
        state.SkipWithError("runtime did not start");
        return;
    }
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    if (relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0) {
        state.SkipWithError("no TCP connection");
        return;
    }
    RoundTrips(state, relay, gen, XDG_CLIENT_TCP);
    relay.StopClient();
}
BENCHMARK(BM_GetVersion_LoopbackTcp)->UseRealTime();

}  // namespace
