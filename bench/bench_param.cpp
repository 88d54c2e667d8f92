// Remote parameter access of the basic library: ns per Main of SETPR (a new value every Main,
// so every Main writes) and GETPR reaching the gain k of a GAIN block, from a block of the
// same task, from another task, and from another task while a thread keeps taking and
// releasing the target task's run lock (holding it about 2 us each time), as a busy target
// task does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"
#include "registry/GRegistry.h"

namespace {

_XCLSID Clsid(XDWORD xxx)
{
    return _XCLSID{0x34E2C000u | xxx, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// TA: G (GAIN), SL (SETPR on TA.G:k), GL (GETPR on TA.G:k); TB: SX, GX (the same from TB).
struct TwoTasks {
    XExecutive* ex = nullptr;
    XTask *ta = nullptr, *tb = nullptr;
    XBlock *sl = nullptr, *gl = nullptr, *sx = nullptr, *gx = nullptr;

    XTask* Task(const XCHAR* name, std::initializer_list<std::pair<XDWORD, const XCHAR*>> blocks)
    {
        std::vector<XBlock*> v;
        for (const auto& [cls, n] : blocks)
            if (XBlock* b = orvcfg::NewBlock(Clsid(cls), n))
                v.push_back(b);
        if (v.size() != blocks.size()) {
            for (XBlock* b : v)
                delete b;
            return nullptr;
        }
        XTask* t = orvcfg::AddTask(ex, name, v);
        for (XSHORT i = 0; t != nullptr && i < t->GetBlkCount(); ++i) {
            XBlock* b = t->GetBlkAddr(i);
            if (orvcfg::InIndex(b, u"sc") >= 0)
                AssignAnyVarString(&b->GetInAddr(orvcfg::InIndex(b, u"sc"))->xav, u"TA.G:k");
        }
        return t;
    }
    bool Build()
    {
        g_Registry.Lock();
        SetPluginDirectory(nullptr);
        const XSHORT m = g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0);
        g_Registry.Unlock();
        if (m < 0)
            return false;
        ex = new XExecutive();
        ex->SetTickNanoSecSize(1000000);
        if (!ex->SetTaskCount(2))
            return false;
        ta = Task(u"TA", {{0x408, u"G"}, {0x63F, u"SL"}, {0x642, u"GL"}});
        tb = Task(u"TB", {{0x63F, u"SX"}, {0x642, u"GX"}});
        if (ta == nullptr || tb == nullptr)
            return false;
        g_pActExec = ex;
        sl = ta->GetBlkAddr(1);
        gl = ta->GetBlkAddr(2);
        sx = tb->GetBlkAddr(0);
        gx = tb->GetBlkAddr(1);
        for (XBlock* b : {ta->GetBlkAddr(0), sl, gl, sx, gx})
            if (b->Init(0) != 0)
                return false;
        return true;
    }
    ~TwoTasks()
    {
        g_pActExec = nullptr;
        delete ex;
    }
};

// Arg 0: from the target's own task; 1: from another task; 2: from another task while the
// target task's lock is busy.
void RemoteAccess(benchmark::State& st, bool bSet)
{
    TwoTasks t;
    if (!t.Build()) {
        st.SkipWithError("configuration not built");
        return;
    }
    const bool bAcross = st.range(0) != 0;
    XBlock* b = bSet ? (bAcross ? t.sx : t.sl) : (bAcross ? t.gx : t.gl);
    XTask* own = bAcross ? t.tb : t.ta;
    std::atomic<bool> bStop{false};
    std::thread busy;
    if (st.range(0) == 2)
        busy = std::thread([&] {
            while (!bStop.load(std::memory_order_relaxed)) {
                t.ta->GetRunLock().Take();
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
                while (std::chrono::steady_clock::now() < until) {
                }
                t.ta->GetRunLock().Give();
                std::this_thread::yield();
            }
        });
    _XAV* p = bSet ? &b->GetInAddr(0)->xav : nullptr;
    double v = 0;
    XLONG nErr = 0;
    own->GetRunLock().Take();
    for (auto _ : st) {
        if (p != nullptr)
            XDouble2AnyVar(p, v += 1.0);
        benchmark::DoNotOptimize(b->Main());
        nErr += XAVGetBool(b->GetOutAddr(1)) ? 1 : 0;
    }
    own->GetRunLock().Give();
    bStop = true;
    if (busy.joinable())
        busy.join();
    st.counters["failed"] = static_cast<double>(nErr);
}

void BM_RemoteSet(benchmark::State& st) { RemoteAccess(st, true); }
void BM_RemoteGet(benchmark::State& st) { RemoteAccess(st, false); }

}  // namespace

BENCHMARK(BM_RemoteSet)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_RemoteGet)->Arg(0)->Arg(1)->Arg(2);
