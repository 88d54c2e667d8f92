// The data-access toolkit with a back end that answers at once: data-change callbacks per
// second through a group's periodic refresh, and items per second of synchronous device
// reads and of queued reads.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "toolkit/Server.h"

namespace {

// Every read returns the task word plus a counter, so every refresh changes every value.
class CountingDriver : public IODriver {
public:
    // The counter steps once per call, not per item, so items read together share a round. With
    // task word 5, the first call gives 5 + 1 = 6 and the second gives 7.
    LONG Read(LONG n, IOITEM* p) override
    {
        ++m_nRound;
        for (LONG i = 0; i < n; ++i) {
            p[i].value.vt = VT_I4;
            p[i].value.lVal = p[i].address.wTask + m_nRound;
            p[i].wQuality = OPC_QUALITY_GOOD;
            CoFileTimeNow(&p[i].ftTimeStamp);
        }
        return n;
    }
    LONG m_nRound = 0;
};

// Supplies no timer and declines an update thread; the benchmark loops drive the work themselves
// by calling RunRound.
class BenchEnv : public ServerEnv {
public:
    AddressSpace* Space() override { return &space; }
    void OnGroupEvent(COPCGroupImpl*, DWORD) override {}
    void* SetTimer(COPCGroupImpl*, DWORD) override { return nullptr; }
    void KillTimer(void*) override {}
    // Steps by 1000, the same figure Rig requests as the group's update rate. The first call
    // returns 1000, the second 2000; being unsigned, the value wraps to low numbers instead of
    // overflowing.
    uint32_t Tick() override { return tick += 1000; }  // every refresh falls due
    DWORD MinRefresh() override { return 10; }
    DWORD InitCallbackDelay() override { return 0; }
    HRESULT Refresh(COPCGroupImpl* g, DWORD dwMaxAge) override { return g->RefreshMaxAge(dwMaxAge, 0, nullptr); }
    IODriver* Driver() override { return &driver; }
    bool RunUpdateThread() override { return false; }
    AddressSpace space;
    CountingDriver driver;
    uint32_t tick = 0;
};

// Data changes and read completions add to the same totals, so a benchmark can take its rate from
// what was delivered rather than from what it asked for.
class CountingSink : public ComObject<CountingSink, IOPCDataCallback> {
public:
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD n, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                         HRESULT*) override
    {
        ++calls;
        items += n;
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD n, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                           HRESULT*) override
    {
        ++calls;
        items += n;
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
    int64_t calls = 0, items = 0;
};

// The order of the members matters: env is declared first and so destroyed last, after the server
// that was created with its address.
struct Rig {
    explicit Rig(int nItems)
    {
        for (int i = 0; i < nItems; ++i) {
            ItemAddress a;
            a.wTask = static_cast<uint16_t>(i);
            std::string s = "dev.item" + std::to_string(i);
            std::u16string name(s.begin(), s.end());
            env.space.AddItemDef(name.c_str(), a, VT_I4, 3, 1000, false);
            names.push_back(name);
        }
        server = ComCreate<COPCServer>(&env);
        DWORD dwRate;
        server->AddGroup(u"g", TRUE, 1000, 1, nullptr, nullptr, 1033, &hGroup, &dwRate, IID_IOPCItemMgt,
                         reinterpret_cast<LPUNKNOWN*>(mgt.Out()));
        // A borrowed pointer without a reference of its own; it relies on the group staying alive,
        // so it must not be used once the destructor has removed the group.
        group = static_cast<COPCGroupImpl*>(mgt.Get());
        std::vector<OPCITEMDEF> defs(nItems);
        for (int i = 0; i < nItems; ++i) {
            defs[i] = OPCITEMDEF{};
            // Points into names, which stopped growing in the loop above; adding to it now could
            // move the strings and leave these pointers dangling.
            defs[i].szItemID = const_cast<LPWSTR>(names[i].c_str());
            defs[i].bActive = TRUE;
        }
        OPCITEMRESULT* pRes = nullptr;
        HRESULT* pErr = nullptr;
        group->AddItems(nItems, defs.data(), &pRes, &pErr);
        for (int i = 0; i < nItems; ++i) {
            // The handle is copied out and the item's blob freed first, because both are reached
            // through the result array that is freed after the loop.
            handles.push_back(pRes[i].hServer);
            CoTaskMemFree(pRes[i].pBlob);
        }
        CoTaskMemFree(pRes);
        CoTaskMemFree(pErr);
        sink = ComCreate<CountingSink>();
        ComPtr<IConnectionPoint> cp;
        group->FindConnectionPoint(IID_IOPCDataCallback, cp.Out());
        cp->Advise(sink->GetUnknown(), &cookie);
        // One round before the timed loop keeps first-round work out of the measurement.
        server->RunRound();
    }
    // Undoes the setup in reverse: the sink is disconnected with the cookie from Advise, the
    // interface reference dropped, and only then the group removed.
    ~Rig()
    {
        ComPtr<IConnectionPoint> cp;
        group->FindConnectionPoint(IID_IOPCDataCallback, cp.Out());
        cp->Unadvise(cookie);
        mgt.Reset();
        server->RemoveGroup(hGroup, TRUE);
    }
    BenchEnv env;
    std::vector<std::u16string> names;
    ComPtr<COPCServer> server;
    ComPtr<IOPCItemMgt> mgt;
    COPCGroupImpl* group = nullptr;
    OPCHANDLE hGroup = 0;
    std::vector<OPCHANDLE> handles;
    ComPtr<CountingSink> sink;
    DWORD cookie = 0;
};

// One periodic refresh round: queue, read from the back end, compare, one callback.
void BM_PeriodicCallbacks(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A maximum age of 0 accepts no cached value, so the round has to ask the driver.
        rig.group->RefreshMaxAge(0, 0, nullptr);
        rig.server->RunRound();
    }
    state.counters["callbacks/s"] = benchmark::Counter(static_cast<double>(rig.sink->calls), benchmark::Counter::kIsRate);
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(rig.sink->items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PeriodicCallbacks)->Arg(1)->Arg(100)->Arg(1000);

void BM_SyncDeviceRead(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        OPCITEMSTATE* pStates = nullptr;
        HRESULT* pErr = nullptr;
        rig.group->Read(OPC_DS_DEVICE, static_cast<DWORD>(rig.handles.size()), rig.handles.data(), &pStates, &pErr);
        // Freeing the array does not release what its variants own, so each is cleared first.
        // VT_I4 owns nothing, but other types could.
        for (size_t i = 0; i < rig.handles.size(); ++i) VariantClear(&pStates[i].vDataValue);
        CoTaskMemFree(pStates);
        CoTaskMemFree(pErr);
    }
    // The sink takes no part in a synchronous read, so items come from the loop count: 2000
    // iterations with 100 items make 200000, divided by the elapsed time.
    state.counters["items/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncDeviceRead)->Arg(100)->Arg(1000);

void BM_AsyncRead(benchmark::State& state)
{
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DWORD dwCancel = 0;
        HRESULT* pErr = nullptr;
        // This overload only queues the read, under transaction number 1; the RunRound below
        // carries it out and reports to the sink's OnReadComplete.
        rig.group->Read(static_cast<DWORD>(rig.handles.size()), rig.handles.data(), 1, &dwCancel, &pErr);
        CoTaskMemFree(pErr);
        rig.server->RunRound();
    }
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(rig.sink->items), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsyncRead)->Arg(100)->Arg(1000);

}  // namespace
