// Control blocks in a configuration: the executive is written to exec.orv form, read back,
// swapped in, initialised and run on the manual clock. A PID controller in velocity form
// drives a valve model through the step controller SCUV; a second-order model with a
// fractional dead time follows its continuous step response; a first-order model whose ring
// the configuration sizes above 32767 samples takes a huge dead time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConfigRig.h"

using cfgrig::Clsid;
using cfgrig::Pin;

namespace {

enum : XSHORT { kCnr, kPid, kScuv, kMvd, kMdl, kFopdt, kBlocks };
constexpr XLONG kBigRing = 40000;

XSHORT In(XBlock* b, const XCHAR* s) { return Pin(b, true, s); }
XSHORT Out(XBlock* b, const XCHAR* s) { return Pin(b, false, s); }

XExecutive* Build()
{
    XExecutive* ex = cfgrig::NewExec(100000000);  // 0.1 s
    if (ex == nullptr)
        return nullptr;
    const std::vector<XBlock*> blocks = {
        orvcfg::NewBlock(Clsid(0x406), u"ONE"),  orvcfg::NewBlock(Clsid(0x46F), u"PID"),
        orvcfg::NewBlock(Clsid(0x473), u"STEP"), orvcfg::NewBlock(Clsid(0x474), u"VALVE"),
        orvcfg::NewBlock(Clsid(0x468), u"LAG"),  orvcfg::NewBlock(Clsid(0x66F), u"DEAD"),
    };
    XTask* task = cfgrig::NewTask(ex, blocks);
    if (task == nullptr)
        return nullptr;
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
    return cfgrig::AddTaskInLevel(ex, task);
}

}  // namespace

TEST(ControlEndToEnd, ValveLoopAndModelsRunFromAConfiguration)
{
    XExecutive* ex = nullptr;
    ASSERT_NO_FATAL_FAILURE(cfgrig::StartWith(Build, &ex));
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
        cfgrig::Tick(task);
    task->GetRunLock().Take();
    const double t = (kFirst - 1) * T - 0.25;
    const double want = 1.0 - (1.0 * std::exp(-t) - 2.0 * std::exp(-t / 2.0)) / (1.0 - 2.0);
    EXPECT_NEAR(out(kMdl, u"y"), want, 1e-12);
    task->GetRunLock().Give();

    for (int k = kFirst; k < 1200; ++k)
        cfgrig::Tick(task);
    task->GetRunLock().Take();
    EXPECT_EQ(task->GetErrBlkCode(), 0);
    EXPECT_NEAR(out(kMvd, u"y"), 0.7, 0.03);

    XBlock* dead = task->GetBlkAddr(kFopdt);
    EXPECT_EQ(dead->GetArrAddr(0)->lByteSize, kBigRing * 8);
    EXPECT_EQ(GetLongFromAnyVar(dead->GetStatAddr(7), 1), kBigRing - 2);  // idel
    EXPECT_EQ(out(kFopdt, u"y"), 0.0);
    task->GetRunLock().Give();

    cfgrig::Stop();
}
