// Diagnostic protocol over loopback TCP: GetVersion round trips (14-byte command, 64-byte
// reply) plain and AES encrypted, next to a raw TCP ping-pong of the same sizes between two
// blocking sockets of this process (an echo thread answers each 14-byte request with 64
// bytes); and values per second read through groups of 100 block outputs (ReadGroup with
// the list in every request, RefreshGroup of a group the runtime keeps). The last one reads
// the group while the executive runs the 1 ms task that holds the 100 blocks and reports the
// task's own diagnostics (largest start delay, end delay and overrun in microseconds, runs),
// next to the same figures with the client idle: whether a client that polls a group as fast
// as it can pushes the task out of its window depends on the machine and its load, so it is
// measured here and not asserted in a test. Downloads of a 5 MB file into the HMI directory,
// next to the same bytes sent over a raw loopback socket; and the task ticks lost while a
// configuration is swapped in.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "blocks/XPins.h"
#include "executive/XCore.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSocket.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DFileStream.h"
#include "protocol/DTcp.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"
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

// The task's diagnostics over about one second of running, the client reading or idle.
void TaskWindow(benchmark::State& st, bool bRead)
{
    GroupClient c;
    if (!c.bOk) {
        st.SkipWithError("session or configuration did not start");
        return;
    }
    DBrowser b(256);
    DItemID task;
    void* p = nullptr;
    if (b.FindExactSymbol(u"Task0", &task, &p) != DIK_TASK) {
        st.SkipWithError("no task");
        return;
    }
    XSHORT n = 0;
    _GTS ts;
    // Timing diagnostics on, and reset.
    if (c.gen.SetFlags(&n, task, 0x000C, 0x000C, &ts) != 0 || n != 0 || StartActExec() != 0) {
        st.SkipWithError("executive did not start");
        return;
    }
    _XAV v[100] = {};
    _GTS t1, t2;
    XLARGE llReads = 0;
    for (auto _ : st) {
        const double dEnd = CurrentTime() + 1000.0;
        while (CurrentTime() < dEnd) {
            if (bRead) {
                if (c.gen.ReadGroup(&n, &c.list, v, &t1, &t2) != 0 || n != 0) break;
                ++llReads;
            } else {
                OSTask::Sleep(10);
            }
        }
    }
    _RGTD d{};
    const XSHORT r = b.GetTaskDgn(&task, &d);
    StopActExec();
    if (r != 0) {
        st.SkipWithError("no diagnostics");
        return;
    }
    st.counters["runs"] = static_cast<double>(d.seq.llRunCount);
    st.counters["reads"] = static_cast<double>(llReads);
    st.counters["max_start_delay_us"] = d.llMaxStartDelay / 1e3;
    st.counters["max_end_delay_us"] = d.llMaxEndDelay / 1e3;
    st.counters["max_overrun_us"] = d.llMaxOverrun / 1e3;
}

void BM_TaskWindowClientIdle(benchmark::State& st) { TaskWindow(st, false); }
BENCHMARK(BM_TaskWindowClientIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TaskWindowClientReadsGroup(benchmark::State& st) { TaskWindow(st, true); }
BENCHMARK(BM_TaskWindowClientReadsGroup)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
constexpr size_t kFileBytes = 5 * 1000 * 1000;

// A 5 MB file of seeded bytes in a directory of this run; the HMI directory beside it.
const std::string& FileDir()
{
    static const std::string s_dir = [] {
        char sDir[] = "/tmp/orv_bench_transfer_XXXXXX";
        if (mkdtemp(sDir) == nullptr) return std::string();
        std::string d = sDir;
        std::mt19937 rng(7);
        std::vector<char> v(kFileBytes);
        for (char& c : v) c = static_cast<char>(rng());
        std::ofstream(d + "/src.bin", std::ios::binary).write(v.data(), static_cast<std::streamsize>(v.size()));
        std::string hmi = d + "/hmi";
        mkdir(hmi.c_str(), 0700);
        std::u16string w(hmi.begin(), hmi.end());
        xstrcpy(g_sHmiPath, XCORE_PATH_SIZE, w.c_str());
        return d;
    }();
    return s_dir;
}

// Downloads of the 5 MB file through a connection whose streams have the given size, in
// chunks of the largest size the runtime accepts.
void BM_Download5MB(benchmark::State& st)
{
    if (!StartRuntime() || FileDir().empty()) {
        st.SkipWithError("runtime did not start");
        return;
    }
    const XLONG lStream = static_cast<XLONG>(st.range(0));
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    XSHORT n = 0;
    if (relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0 || gen.Init(&n, 3, 15, lStream, 0, 0) != 0 ||
        n != 0) {
        st.SkipWithError("session did not start");
        return;
    }
    const std::string src = FileDir() + "/src.bin";
    const std::u16string wsrc(src.begin(), src.end());
    for (auto _ : st) {
        DDnUpLdData d;
        d.nKind = XDNUP_DOWNLOAD_FILE;
        d.lChunkSize = lStream / 2 - 257;
        d.wFlags = XDNUP_FILE_HMI;
        d.sRemoteName = newstr(u"dst.bin");
        d.sLocalName = newstr(wsrc.c_str());
        _GTS ts = 0;
        d.pFileTime = &ts;
        XLONG lSize = 0;
        const XSHORT r = gen.DownloadToServer(&n, &d, &lSize);
        d.FreeStrings();
        if (r != 0 || n != 0 || lSize != static_cast<XLONG>(kFileBytes)) {
            st.SkipWithError("download failed");
            break;
        }
    }
    gen.Exit(&n);
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_Download5MB)->Arg(16384)->Arg(1 << 16)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 5 MB from one loopback socket to another, written to a file on arrival.
void BM_RawTcp5MB(benchmark::State& st)
{
    if (FileDir().empty()) {
        st.SkipWithError("no directory");
        return;
    }
    std::vector<XBYTE> data(kFileBytes, 0x5A);
    int lfd = OSSockTcp();
    OSSockBind(lfd, OSSOCK_LOOPBACK, 0);
    OSSockListen(lfd, 1);
    const int port = OSSockLocalPort(lfd);
    const std::string dst = FileDir() + "/raw.bin";
    std::thread sink([lfd, dst] {
        int s = OSSockAcceptPeer(lfd, nullptr, nullptr);
        std::vector<XBYTE> buf(65536);
        for (;;) {
            size_t got = 0;
            std::ofstream f(dst, std::ios::binary | std::ios::trunc);
            while (got < kFileBytes) {
                const XLONG r = OSSockRecvWait(s, buf.data(), static_cast<XLONG>(std::min(buf.size(), kFileBytes - got)));
                if (r <= 0) {
                    OSSockClose(s);
                    return;
                }
                f.write(reinterpret_cast<const char*>(buf.data()), r);
                got += static_cast<size_t>(r);
            }
            f.close();
            XBYTE ack = 1;
            OSSockSendWait(s, &ack, 1);
        }
    });
    int fd = OSSockTcp();
    OSSockConnect(fd, OSSOCK_LOOPBACK, static_cast<XWORD>(port));
    for (auto _ : st) {
        OSSockSendWait(fd, data.data(), static_cast<XLONG>(data.size()));
        XBYTE ack = 0;
        if (!ReadFull(fd, &ack, 1)) {
            st.SkipWithError("sink failed");
            break;
        }
    }
    OSSockShutdown(fd);
    OSSockClose(fd);
    sink.join();
    OSSockClose(lfd);
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_RawTcp5MB)->UseRealTime()->Unit(benchmark::kMillisecond);

XLARGE RunsOf(XExecutive* ex)
{
    XTask* t = ex->GetTask(0);
    t->GetDgnLock().Take();
    const XLARGE n = t->GetRunCount();
    t->GetDgnLock().Give();
    return n;
}

// Swaps of a running configuration (one task every tick of 1 ms) for another: the ticks from
// the start of the swap to a moment 100 ms later in which the new configuration's task did not
// run ("lost_ticks", the worst swap of the run; an upper bound: ticks in which the old one
// still ran during the swap count as lost), and how long a swap takes ("swap_ticks").
void BM_SwapTickGap(benchmark::State& st)
{
    if (!StartRuntime() || orvcfg::LoadDemoLib() < 0) {
        st.SkipWithError("runtime did not start");
        return;
    }
    orvcfg::DemoShape shape;
    shape.bDriver = false;
    shape.bQuickTask = false;
    shape.bUnboundTask = false;
    shape.bNested = false;
    // The task counts its runs only with its timing diagnostics on.
    auto build = [&] {
        XExecutive* ex = orvcfg::BuildDemoExec(shape);
        if (ex != nullptr) ex->GetTask(0)->AddRTFlags(XRTF_DGN_ON);
        return ex;
    };
    LockExecs();
    g_pActExec = build();
    StartActExec();
    UnlockExecs();
    XLARGE llWorst = 0;
    XLARGE llSwap = 0;
    const XLARGE llTick = GetNanoSecTickBase();
    for (auto _ : st) {
        st.PauseTiming();
        XExecutive* pNew = build();
        OSTask::Sleep(50);  // the running configuration settles
        st.ResumeTiming();
        const XLARGE t0 = GetCurrentTick();
        LockExecs();
        g_pAltExec = pNew;
        UnlockExecs();
        SwapExecs();  // takes the executives' lock after its notice
        const XLARGE tSwapped = GetCurrentTick();
        st.PauseTiming();
        OSTask::Sleep(100);
        const XLARGE t1 = GetCurrentTick();
        const XLARGE lRuns = RunsOf(pNew);
        // One tick of slack: the count and the tick counter are not read at once.
        llWorst = std::max(llWorst, (t1 - t0) / llTick - lRuns - 1);
        llSwap = std::max(llSwap, (tSwapped - t0) / llTick);
        LockExecs();
        delete g_pAltExec;
        g_pAltExec = nullptr;
        UnlockExecs();
        st.ResumeTiming();
    }
    LockExecs();
    StopActExec();
    delete g_pActExec;
    g_pActExec = nullptr;
    UnlockExecs();
    st.counters["lost_ticks"] = static_cast<double>(std::max<XLARGE>(llWorst, 0));
    st.counters["swap_ticks"] = static_cast<double>(llSwap);
}
BENCHMARK(BM_SwapTickGap)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
