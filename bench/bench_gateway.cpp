// The gateway against the runtime in process over loopback TCP: items per second read
// through the runtime target source (batches of 500, any-values converted to VARIANTs) next
// to the same identifiers read with the diagnostic client alone; and the refresh jitter of
// the sample server's toolkit at the minimum update rate (10 ms): the spread of the times
// between data-change callbacks, in microseconds, on this machine under its present load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "gateway/TargetList.h"
#include "gateway/TargetSource.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DTcp.h"
#include "sample/SampleDriver.h"
#include "startup/XStartup.h"
#include "toolkit/Toolkit.h"

namespace {

constexpr int kGains = 500;  // one task of 500 GAIN blocks: 1000 items (u and y of each)

// The static initialiser runs the start-up once, on the first call; later calls return the
// remembered result, a failure included. Both read benchmarks therefore share one runtime,
// whichever of them runs first.
bool StartRuntime()
{
    static bool s_bUp = [] {
        g_wTcpPort = 0;
        const std::string sPre = "benchgw" + std::to_string(getpid()) + "_";
        // The process id in the prefix keeps the names of two benchmark processes running at the
        // same time apart.
        setenv("ORV_SHM_PREFIX", sPre.c_str(), 1);
        if (!InitCore(1) || !InitDTcpSvr(0)) return false;
        // No benchmark shuts the runtime down, because the next one may still use it, so the
        // shutdown is left to process exit.
        atexit([] { ExitCore(1); });
        SetPrintFlags(0);
        if (orvcfg::LoadDemoLib() < 0) return false;
        orvcfg::DemoShape shape;
        shape.nGainsPerTask = kGains;
        shape.bDriver = shape.bNested = shape.bUnboundTask = shape.bQuickTask = false;
        XExecutive* ex = orvcfg::BuildDemoExec(shape);
        if (ex == nullptr) return false;
        // Deleting the old configuration and storing the new one under a single lock keeps other
        // holders of the lock from meeting a pointer to a deleted object.
        LockExecs();
        delete g_pActExec;
        g_pActExec = ex;
        UnlockExecs();
        return true;
    }();
    return s_bUp;
}

// Gives the inputs and outputs in block order: block b has its u at index 2b and its y at 2b + 1,
// so the list runs from Task0.G0:u to Task0.G499:y. The names must match those BuildDemoExec gives
// the task and blocks.
std::vector<std::u16string> Paths()
{
    std::vector<std::u16string> v;
    for (int b = 0; b < kGains; ++b)
        for (const char* pin : {":u", ":y"}) {
            const std::string p = "Task0.G" + std::to_string(b) + pin;
            // Widening char by char is enough here, since the paths are plain ASCII.
            v.emplace_back(p.begin(), p.end());
        }
    return v;
}

// The identifiers of the items, resolved once by a client of their own.
bool Resolve(std::vector<DItemID>* pIds)
{
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    XSHORT n = 0;
    if (relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0 || gen.Init(&n, 3, 15, 16384, 0, 0) != 0) return false;
    const std::vector<std::u16string> paths = Paths();
    // The 1000 paths go out in two batches, starting at 0 and 500; std::min would cut the last one
    // short if the count were no multiple of 500.
    for (size_t i = 0; i < paths.size(); i += 500) {
        DNamesAndIDs list(nullptr);
        for (size_t k = i; k < std::min(paths.size(), i + 500); ++k) list.AddItem(paths[k].c_str(), nullptr);
        // A failure can show in the return value or in n, so both must be zero before the
        // identifiers are taken from the list.
        if (gen.NamesToIDs(&n, &list) != 0 || n != 0) return false;
        _DNTII* e = nullptr;
        for (XSHORT r = list.GetFirstItem(&e); r == 0; r = list.GetNextItem(&e)) pIds->push_back(e->ID);
    }
    gen.Exit(&n);
    relay.StopClient();
    return true;
}

// Connection, name resolution and list building all happen before the timed loop, so an iteration
// costs just the two ReadGroup calls of 500 items each.
void BM_ClientReadGroup1000(benchmark::State& st)
{
    std::vector<DItemID> ids;
    if (!StartRuntime() || !Resolve(&ids)) {
        st.SkipWithError("runtime did not start");
        return;
    }
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    XSHORT n = 0;
    if (relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0 || gen.Init(&n, 3, 15, 16384, 0, 0) != 0) {
        st.SkipWithError("no session");
        return;
    }
    std::vector<DNamesAndIDs*> lists;
    for (size_t i = 0; i < ids.size(); i += 500) {
        lists.push_back(new DNamesAndIDs(nullptr));
        for (size_t k = i; k < std::min(ids.size(), i + 500); ++k) lists.back()->AddItem(nullptr, &ids[k]);
    }
    // Sized for the largest batch; the lists share it, and each read overwrites the values of the
    // one before.
    std::vector<_XAV> v(500);
    _GTS t1, t2;
    for (auto _ : st)
        for (DNamesAndIDs* l : lists)
            if (gen.ReadGroup(&n, l, v.data(), &t1, &t2) != 0 || n != 0) st.SkipWithError("ReadGroup failed");
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(ids.size()));
    for (DNamesAndIDs* l : lists) delete l;
    gen.Exit(&n);
    relay.StopClient();
}
// Real time is used because the calling thread spends part of a read waiting for the reply, which
// its own CPU time would not show.
BENCHMARK(BM_ClientReadGroup1000)->UseRealTime();

void BM_GatewayRead1000(benchmark::State& st)
{
    std::vector<DItemID> ids;
    if (!StartRuntime() || !Resolve(&ids)) {
        st.SkipWithError("runtime did not start");
        return;
    }
    AddressSpace space;
    TargetSource::Hooks h;
    // The hook hands out a reference to the local space, which is declared before src and so
    // outlives it.
    h.space = [&] { return &space; };
    const std::string sPort = std::to_string(GetDTcpSvrPort());
    const std::u16string sTarget = u"127.0.0.1:" + std::u16string(sPort.begin(), sPort.end());
    TargetSource src(0, TargetPrefix(sTarget), h);
    if (src.Open(sTarget.c_str(), 1) != S_OK) {  // file mode 1: connect, no browse
        st.SkipWithError("open failed");
        return;
    }
    // The addresses are filled in by hand from the resolved identifiers, since opening without a
    // browse gives no items to look up.
    std::vector<IOITEM> items(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        // Each VARIANT needs a defined empty state before the first Read stores into it;
        // VariantClear after the loop releases what the last Read left.
        VariantInit(&items[i].value);
        items[i].address.wTask = ids[i].GetTaskID();
        items[i].address.nBlock = ids[i].GetBlockIndex();
        items[i].address.wItem = ids[i].GetItemID();
    }
    // Read returns the number of items read, so anything below the full 1000 counts as a failure.
    for (auto _ : st)
        if (src.Read(static_cast<LONG>(items.size()), items.data()) != static_cast<LONG>(items.size()))
            st.SkipWithError("read failed");
    st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(items.size()));
    for (IOITEM& it : items) VariantClear(&it.value);
}
BENCHMARK(BM_GatewayRead1000)->UseRealTime();

// Records the times of data-change callbacks.
class TimingSink : public ComObject<TimingSink, IOPCDataCallback> {
public:
    // The time is taken under the mutex that also guards the waiting benchmark's look at times.
    // The notification comes after the unlock, so the woken thread does not at once block on the
    // mutex.
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                         HRESULT*) override
    {
        {
            std::lock_guard<std::mutex> g(m);
            times.push_back(std::chrono::steady_clock::now());
        }
        cv.notify_all();
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                           HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::chrono::steady_clock::time_point> times;
};

// 100 callbacks of a group at 10 ms on value.autoincrement, which changes at every read.
void BM_RefreshJitter10ms(benchmark::State& st)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // creates.
    char sDir[] = "/tmp/orv_benchgw_XXXXXX";
    if (mkdtemp(sDir) == nullptr) return;
    setenv("ORV_SETTINGS_DIR", sDir, 1);
    // Static, so that the lambdas below can use it without a capture; it is set before
    // InitOpcServer runs.
    static Toolkit* s_pToolkit = nullptr;
    ToolkitApp app;
    app.sKey = kSampleSettingsKey;
    app.createDriver = []() -> IODriver* {
        return new SampleDriver([] { return s_pToolkit->Space(); }, [](DWORD s) { s_pToolkit->SetServerState(s); });
    };
    Toolkit toolkit(app);
    s_pToolkit = &toolkit;
    if (FAILED(toolkit.InitOpcServer())) {
        st.SkipWithError("toolkit did not start");
        return;
    }
    double dMean = 0, dMax = 0, dSpread = 0;
    for (auto _ : st) {
        ComPtr<COPCServer> server = ComCreate<COPCServer>(static_cast<ServerEnv*>(&toolkit));
        ComPtr<IOPCItemMgt> mgt;
        OPCHANDLE hGroup = 0;
        DWORD dwRate = 0;
        server->AddGroup(u"jitter", TRUE, 10, 1, nullptr, nullptr, 0, &hGroup, &dwRate, IID_IOPCItemMgt,
                         reinterpret_cast<LPUNKNOWN*>(mgt.Out()));
        OPCITEMDEF d{};
        d.szItemID = const_cast<LPWSTR>(u"value.autoincrement");
        d.bActive = TRUE;
        OPCITEMRESULT* pRes = nullptr;
        HRESULT* pErr = nullptr;
        mgt->AddItems(1, &d, &pRes, &pErr);
        // By COM convention the caller frees the result arrays the server allocated.
        CoTaskMemFree(pRes);
        CoTaskMemFree(pErr);
        ComPtr<TimingSink> sink = ComCreate<TimingSink>();
        ComPtr<IConnectionPointContainer> cpc;
        mgt->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(cpc.Out()));
        ComPtr<IConnectionPoint> cp;
        cpc->FindConnectionPoint(IID_IOPCDataCallback, cp.Out());
        DWORD dwCookie = 0;
        // The sink is connected after the item is in the group; the cookie is what Unadvise needs
        // to end this connection.
        cp->Advise(sink->GetUnknown(), &dwCookie);
        {
            std::unique_lock<std::mutex> g(sink->m);
            // 101 times bound 100 gaps, of which the loop below keeps 99 (i from 2 to 100). Times
            // beyond the 101st are ignored.
            sink->cv.wait(g, [&] { return sink->times.size() >= 101; });
        }
        cp->Unadvise(dwCookie);
        std::vector<double> gaps;
        for (size_t i = 2; i < 101; ++i)  // the first gap follows the initial refresh
            gaps.push_back(std::chrono::duration<double, std::micro>(sink->times[i] - sink->times[i - 1]).count());
        double sum = 0;
        for (double g : gaps) sum += g;
        dMean = sum / gaps.size();
        dMax = *std::max_element(gaps.begin(), gaps.end());
        // Spread is the longest gap less the shortest: gaps of 9800, 10000 and 10400 us give a
        // maximum of 10400 and a spread of 600.
        dSpread = dMax - *std::min_element(gaps.begin(), gaps.end());
        // The references are dropped first, because RemoveGroup without force does not fully
        // remove a group that clients still hold.
        cp.Reset();
        cpc.Reset();
        mgt.Reset();
        server->RemoveGroup(hGroup, FALSE);
    }
    st.counters["gap_mean_us"] = dMean;
    st.counters["gap_max_us"] = dMax;
    st.counters["gap_spread_us"] = dSpread;
    toolkit.ExitOpcServer(0);
}
// One iteration already collects the whole series, and the result lies in the counters, which keep
// the figures of the last iteration, not in the time per iteration.
BENCHMARK(BM_RefreshJitter10ms)->Iterations(1)->UseRealTime();

}  // namespace
