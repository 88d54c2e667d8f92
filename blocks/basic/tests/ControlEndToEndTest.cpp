// Control blocks in a configuration: the executive is written to exec.orv form, read back,
// swapped in, initialised and run on the manual clock. A PID controller in velocity form
// drives a valve model through the step controller SCUV; a second-order model with a
// fractional dead time follows its continuous step response; a first-order model whose ring
// the configuration sizes above 32767 samples takes a huge dead time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"

namespace {

_XCLSID Clsid(XDWORD xxx)
{
    return _XCLSID{0x34E2C000u | xxx, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

enum : XSHORT { kCnr, kPid, kScuv, kMvd, kMdl, kFopdt, kBlocks };
constexpr XLONG kBigRing = 40000;

XSHORT Pin(XBlock* b, bool bIn, const std::u16string& s)
{
    const XSHORT n = bIn ? b->GetInCount() : b->GetOutCount();
    for (XSHORT i = 0; i < n; ++i)
        if (s == (bIn ? b->GetInName(i) : b->GetOutName(i)))
            return i;
    ADD_FAILURE() << "no pin";
    return 0;
}

XSHORT In(XBlock* b, const XCHAR* s) { return Pin(b, true, s); }
XSHORT Out(XBlock* b, const XCHAR* s) { return Pin(b, false, s); }

XExecutive* Build()
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(100000000);  // 0.1 s
    if (!ex->SetModuleCount(1) || ex->AddModule(u"BasicLib") != 0) {
        delete ex;
        return nullptr;
    }
    const std::vector<XBlock*> blocks = {
        orvcfg::NewBlock(Clsid(0x406), u"ONE"),  orvcfg::NewBlock(Clsid(0x46F), u"PID"),
        orvcfg::NewBlock(Clsid(0x473), u"STEP"), orvcfg::NewBlock(Clsid(0x474), u"VALVE"),
        orvcfg::NewBlock(Clsid(0x468), u"LAG"),  orvcfg::NewBlock(Clsid(0x66F), u"DEAD"),
    };
    XTask* task = new XTask();
    task->SetBlockName(u"Task0");
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    for (XBlock* b : blocks)
        EXPECT_NE(b, nullptr);
    if (!orvcfg::FillSequence(task, blocks) || !task->AllocateMemory(1)) {
        delete task;
        delete ex;
        return nullptr;
    }
    XBlock* one = task->GetBlkAddr(kCnr);
    XBlock* pid = task->GetBlkAddr(kPid);
    XBlock* step = task->GetBlkAddr(kScuv);
    XBlock* valve = task->GetBlkAddr(kMvd);
    XBlock* lag = task->GetBlkAddr(kMdl);
    XBlock* dead = task->GetBlkAddr(kFopdt);
    orvcfg::SetInput(one, 0, 1.0);
    orvcfg::SetInput(pid, In(pid, u"sp"), 0.7);
    orvcfg::SetInput(pid, In(pid, u"icotype"), 4);
    orvcfg::Connect(pid, In(pid, u"pv"), kMvd, Out(valve, u"y"));
    orvcfg::Connect(pid, In(pid, u"tv"), kPid, Out(pid, u"mv"));
    orvcfg::Connect(step, In(step, u"mv"), kPid, Out(pid, u"mv"));
    orvcfg::Connect(step, In(step, u"dmv"), kPid, Out(pid, u"dmv"));
    orvcfg::Connect(step, In(step, u"HS"), kMvd, Out(valve, u"HS"));
    orvcfg::Connect(step, In(step, u"LS"), kMvd, Out(valve, u"LS"));
    orvcfg::Connect(valve, In(valve, u"UP"), kScuv, Out(step, u"UP"));
    orvcfg::Connect(valve, In(valve, u"DN"), kScuv, Out(step, u"DN"));
    orvcfg::SetInput(valve, In(valve, u"y0"), 0.2);
    orvcfg::Connect(lag, In(lag, u"u"), kCnr, 0);
    orvcfg::SetInput(lag, In(lag, u"del"), 0.25);
    orvcfg::Connect(dead, In(dead, u"u"), kCnr, 0);
    orvcfg::SetInput(dead, In(dead, u"del"), 1e9);
    dead->GetArrAddr(0)->lByteSize = kBigRing * 8;
    if (!ex->SetTaskCount(1) || ex->AddExecTask(task) < 0) {
        delete task;
        delete ex;
        return nullptr;
    }
    XLevel* lv = new XLevel();
    if (!ex->SetLevelCount(1)) {
        delete lv;
        delete ex;
        return nullptr;
    }
    ex->AddExecLevel(lv);
    lv->SetLevelParams(4, 1);
    if (!lv->SetTaskCount(1) || lv->AddTask(0) < 0) {
        delete ex;
        return nullptr;
    }
    return ex;
}

void Tick(XTask* pTask)
{
    XTimerStep();
    while (pTask->GetRTFlags() & XRTF_RUNNING)
        std::this_thread::yield();
}

}  // namespace

TEST(ControlEndToEnd, ValveLoopAndModelsRunFromAConfiguration)
{
    g_Registry.Lock();
    ASSERT_TRUE(SetPluginDirectory(BASICLIB_DIR));
    g_Registry.Unlock();
    ASSERT_TRUE(InitCore(0));
    std::vector<uint8_t> bytes;
    {
        XExecutive* built = Build();
        ASSERT_NE(built, nullptr);
        XLONG nRes = 0;
        bytes = orvcfg::SaveToBytes(built, &nRes);
        delete built;
        ASSERT_FALSE(bytes.empty()) << nRes;
    }
    ASSERT_GT(orvcfg::LoadFromBytes(bytes, &g_pAltExec), 0);
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* ex = g_pActExec;
    ASSERT_NE(ex, nullptr);
    XTask* task = ex->GetTask(0);
    ASSERT_EQ(task->GetBlkCount(), kBlocks);
    auto out = [&](XSHORT i, const XCHAR* pin) {
        XBlock* b = task->GetBlkAddr(i);
        return GetDoubleFromAnyVar(b->GetOutAddr(Out(b, pin)));
    };
    const double T = task->GetBlkAddr(kMdl)->GetPeriod();
    ASSERT_DOUBLE_EQ(T, 0.1);

    // k0 = 1, tau1 = 1, tau2 = 2: y after n steps is the step response at (n - 1) T - del.
    const int kFirst = 20;
    for (int k = 0; k < kFirst; ++k)
        Tick(task);
    task->GetRunLock().Take();
    const double t = (kFirst - 1) * T - 0.25;
    const double want = 1.0 - (1.0 * std::exp(-t) - 2.0 * std::exp(-t / 2.0)) / (1.0 - 2.0);
    EXPECT_NEAR(out(kMdl, u"y"), want, 1e-12);
    task->GetRunLock().Give();

    for (int k = kFirst; k < 1200; ++k)
        Tick(task);
    task->GetRunLock().Take();
    EXPECT_EQ(task->GetErrBlkCode(), 0);
    EXPECT_NEAR(out(kMvd, u"y"), 0.7, 0.03);

    XBlock* dead = task->GetBlkAddr(kFopdt);
    EXPECT_EQ(dead->GetArrAddr(0)->lByteSize, kBigRing * 8);
    EXPECT_EQ(GetLongFromAnyVar(dead->GetStatAddr(7), 1), kBigRing - 2);  // idel
    EXPECT_EQ(out(kFopdt, u"y"), 0.0);
    task->GetRunLock().Give();

    EXPECT_FALSE(ReallocAltExec(0, 1));
    EXPECT_EQ(SwapExecs(), XR_FALSE);
    delete g_pAltExec;
    g_pAltExec = nullptr;
    EXPECT_TRUE(ExitCore(0));
    g_Registry.Lock();
    SetPluginDirectory(nullptr);
    g_Registry.Unlock();
}
