// Archive group of the basic library: ns per Main of ALB, ALBI, ALN, ALNI, TRND, TRNDV, ACD and
// AFLUSH, without an archive core and with one whose RAM archive receives what the inputs make
// each class write (an alarm edge, a group, a flush request) in every Main; and the trend
// read-out over loopback TCP in samples per second, a full ring of 10000 samples of four
// Doubles read in replies of 400 samples through the protocol client.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BlockRig.h"
#include "ConfigBuilder.h"
#include "archives/ACore.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DTcp.h"
#include "startup/XStartup.h"
#include "streams/XArrVar.h"

namespace {

using orvcfg::InIndex;

void SetIn(XBlock* b, const std::u16string& name, double v)
{
    XDouble2AnyVar(&b->GetInAddr(InIndex(b, name))->xav, v);
}

// Ring i sized for nValues elements of type t (0: raw bytes), with data of the rig.
void SizeRing(benchrig::BlockRig& r, XSHORT i, XSHORT t, XLONG nValues)
{
    _XABV* a = r.block->GetArrAddr(i);
    a->avi = static_cast<XWORD>(XAviOfType(t) | XAE_ACTIVE);
    a->nElemSize = t == 0 ? 1 : SizeOfAnyVar(t);
    a->lByteSize = nValues * a->nElemSize;
    r.data.emplace_back(static_cast<size_t>(a->lByteSize) / 8 + 1);
    a->pData = reinterpret_cast<XBYTE*>(r.data.back().data());
}

// The active executive with an archive core of one RAM archive while it lives.
class ArcCore {
public:
    ArcCore()
    {
        m_Core.SetArcCount(1);
        m_Core.AddArchive(u"BENCH", AARC_TYPE_RAM, 1 << 20, 16, 0, 0.0);
        m_Core.AllocateArchives();
        m_Exec.AddArcCore(&m_Core);
        g_pActExec = &m_Exec;
    }
    ~ArcCore()
    {
        g_pActExec = nullptr;
        m_Exec.AddArcCore(nullptr);
        m_Core.FreeArchives();
    }

private:
    ACore m_Core;
    XExecutive m_Exec;
};

bool StartRuntime()
{
    static bool s_bUp = [] {
        g_wTcpPort = 0;
        const std::string sPre = "bencharc" + std::to_string(getpid()) + "_";
        setenv("ORV_SHM_PREFIX", sPre.c_str(), 1);
        if (!InitCore(1) || !InitDTcpSvr(0))
            return false;
        atexit([] { ExitCore(1); });
        SetPrintFlags(getenv("ORV_BENCH_TRACE") ? 0x40000F00 : 0);
        g_Registry.Lock();
        SetPluginDirectory(nullptr);
        const XSHORT m = g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0);
        g_Registry.Unlock();
        return m >= 0;
    }();
    return s_bUp;
}

// Main of one class; the input named pszToggle alternates between lo and hi so that a block
// writes in every Main when an archive core exists.
void MainOf(benchmark::State& st, const XCHAR* pszClass, const XCHAR* pszToggle, double lo, double hi,
            bool bCore)
{
    if (!StartRuntime()) {
        st.SkipWithError("runtime did not start");
        return;
    }
    benchrig::BlockRig r(pszClass, 1, 0.0, 0.0, 0.1);
    if (r.block == nullptr) {
        st.SkipWithError("class not loaded");
        return;
    }
    const std::u16string cls = pszClass;
    if (cls == u"TRND") {
        SetIn(r.block, u"n", 4);
        SetIn(r.block, u"l", 1000);
        SetIn(r.block, u"RUN", 1);
        SetIn(r.block, u"afac", 1);
        for (XSHORT i = 0; i < 4; ++i) {
            SetIn(r.block, u"ptype" + std::u16string(1, static_cast<char16_t>(u'1' + i)), 1 + 2 * i);
            SizeRing(r, i, XAV_DOUBLE, 1000);
        }
        SizeRing(r, 4, 0, 8000);
    } else if (cls == u"TRNDV") {
        SetIn(r.block, u"n", 16);
        SetIn(r.block, u"l", 1000);
        SetIn(r.block, u"afac", 1);
        SizeRing(r, 0, XAV_DOUBLE, 16000);
        SizeRing(r, 1, 0, 8000);
    } else if (cls == u"ACD") {
        SetIn(r.block, u"TR", 0);
        SetIn(r.block, u"tmin", 0.1);
    } else if (cls == u"ALNI") {
        for (const auto& [pin, v] : {std::pair<std::u16string, double>{u"hys", 1}, {u"hh", 1000}, {u"h", 100},
                                     {u"l", -100}, {u"ll", -1000}})
            SetIn(r.block, pin, v);
    } else if (cls == u"ALB" || cls == u"ALBI") {
        SetIn(r.block, u"men", 3);
    }
    if (InIndex(r.block, u"arc") >= 0)
        XAVSetWord(&r.block->GetInAddr(InIndex(r.block, u"arc"))->xav, 1);
    std::unique_ptr<ArcCore> core(bCore ? new ArcCore : nullptr);
    if (r.block->Init(0) != 0) {
        st.SkipWithError("Init failed");
        return;
    }
    _XAV* pToggle = &r.block->GetInAddr(InIndex(r.block, pszToggle))->xav;
    bool bHi = false;
    for (auto _ : st) {
        bHi = !bHi;
        XDouble2AnyVar(pToggle, bHi ? hi : lo);
        benchmark::DoNotOptimize(r.block->Main());
    }
}

void BM_ArcMain(benchmark::State& st, const XCHAR* pszClass, const XCHAR* pszToggle, double lo, double hi)
{
    MainOf(st, pszClass, pszToggle, lo, hi, st.range(0) != 0);
}

BENCHMARK_CAPTURE(BM_ArcMain, ALB, u"ALB", u"U", 0, 1)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_ArcMain, ALBI, u"ALBI", u"U", 0, 1)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_ArcMain, ALN, u"ALN", u"u", 0, 2000)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_ArcMain, ALNI, u"ALNI", u"u", 0, 2000)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_ArcMain, TRND, u"TRND", u"u1", 1, 2)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_ArcMain, TRNDV, u"TRNDV", u"HLD", 0, 0)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_ArcMain, ACD, u"ACD", u"u", 0, 10)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(BM_ArcMain, AFLUSH, u"AFLUSH", u"FLUSH", 0, 1)->Arg(0)->Arg(1);

// ---- Trend read-out over TCP ----------------------------------------------------------------

constexpr XLONG kSamples = 10000;
constexpr XLONG kPerReply = 400;

void BM_TrendReadTcp(benchmark::State& st)
{
    if (!StartRuntime()) {
        st.SkipWithError("runtime did not start");
        return;
    }
    // Task TT with one TRND "TR": 4 Double signals, a full ring of 10000 samples.
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    ex->SetTaskCount(1);
    XTask* task = new XTask();
    task->SetBlockName(u"TT");
    task->SetTimingParams(1, 0, 0);
    XBlock* tr = orvcfg::NewBlock(_XCLSID{0x34E2C4D0, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
                                  u"TR");
    if (tr == nullptr || !orvcfg::FillSequence(task, {tr}) || !task->AllocateMemory(1)) {
        st.SkipWithError("task not built");
        return;
    }
    SetIn(tr, u"n", 4);
    SetIn(tr, u"l", kSamples);
    SetIn(tr, u"RUN", 1);
    for (XSHORT i = 0; i < 4; ++i) {
        _XABV* a = tr->GetArrAddr(i);
        a->lByteSize = kSamples * 8;
    }
    tr->GetArrAddr(4)->lByteSize = kSamples * 8;
    if (!task->AllocateArrayMemory() || ex->AddExecTask(task) != 0 || tr->Init(0) != 0) {
        st.SkipWithError("trend not ready");
        return;
    }
    for (XLONG k = 0; k < kSamples; ++k)
        tr->Main();
    LockExecs();
    delete g_pActExec;
    g_pActExec = ex;
    UnlockExecs();

    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    XSHORT n = 0;
    if (relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()) != 0 || gen.Init(&n, 3, 15, 65536, 0, 0) != 0 || n != 0) {
        st.SkipWithError("session did not start");
        return;
    }
    DBrowser b(DITEM_NAME_SIZE);
    DItemID id;
    void* obj = nullptr;
    b.FindExactSymbol(u"TT.TR", &id, &obj);
    const XLONG lSample = 8 + 4 * 8;
    std::vector<XBYTE> buf(static_cast<size_t>(kPerReply * lSample));
    int64_t nSamples = 0;
    for (auto _ : st) {
        _DTRS rs{0, -1, 0, 0};
        do {
            rs.lDataSize = kPerReply * lSample;
            if (gen.TrndRead(&n, id, &rs, buf.data()) != 0 || XIsError(n)) {
                st.SkipWithError(("TrndRead failed: " + std::to_string(n)).c_str());
                break;
            }
            nSamples += rs.lDataSize / lSample;
        } while (n == 0);
    }
    st.counters["samples/s"] = benchmark::Counter(static_cast<double>(nSamples), benchmark::Counter::kIsRate);
    gen.Exit(&n);
    relay.StopClient();
    LockExecs();
    delete g_pActExec;
    g_pActExec = nullptr;
    UnlockExecs();
}
BENCHMARK(BM_TrendReadTcp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
