// SRTF in a configuration under the runtime's own start-up: two tasks in two levels, run on
// the manual clock. Task0's SRTF blocks switch Task1 and Task0 itself; the blocks with bad
// paths report their codes; a run lock held by another thread gives the time-out code.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "blocks/XRTObject.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"

using cfgrig::Clsid;

namespace {

constexpr XDWORD kSRTF = 0x3BD;


std::string MakeTempDir()
{
    const char* base = getenv("ORV_TEST_TMP");
    const std::string dir = base != nullptr && *base != 0 ? base : "/tmp";
    const std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return "";
    std::string tmpl = dir + "/srtfXXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

XSHORT Pin(XBlock* b, int kind, const std::u16string& name)
{
    const XSHORT n = kind == 0 ? b->GetInCount() : kind == 1 ? b->GetOutCount() : b->GetStatCount();
    for (XSHORT i = 0; i < n; ++i) {
        const XCHAR* s = kind == 0 ? b->GetInName(i) : kind == 1 ? b->GetOutName(i) : b->GetStatName(i);
        if (name == s)
            return i;
    }
    ADD_FAILURE() << "no pin " << std::string(name.begin(), name.end());
    return 0;
}
void Set(XBlock* b, const std::u16string& name, double v)
{
    XDouble2AnyVar(&b->GetInAddr(Pin(b, 0, name))->xav, v);
}
double Out(XBlock* b, const std::u16string& name)
{
    return GetDoubleFromAnyVar(b->GetOutAddr(Pin(b, 1, name)));
}
double Stat(XBlock* b, const std::u16string& name)
{
    return GetDoubleFromAnyVar(b->GetStatAddr(Pin(b, 2, name)));
}

// Task0: S (own sequence), P ("Task1"), Bad (nothing), OnPin (an input), Alt ("~Task1").
// Task1: T ("Task0").
enum : XSHORT { S = 0, P, Bad, OnPin, Alt, kTask0Blocks };
enum : XSHORT { T = 0 };

XTask* NewTask(const XCHAR* name, const std::vector<const XCHAR*>& blocks,
               const std::vector<const XCHAR*>& paths)
{
    std::vector<XBlock*> v;
    for (size_t i = 0; i < blocks.size(); ++i) {
        XBlock* b = orvcfg::NewBlock(Clsid(kSRTF), blocks[i]);
        EXPECT_NE(b, nullptr);
        if (b != nullptr)
            v.push_back(b);
    }
    XTask* task = new XTask();
    task->SetBlockName(name);
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    const bool bOk = v.size() == blocks.size() && orvcfg::FillSequence(task, v) && task->AllocateMemory(1);
    EXPECT_TRUE(bOk);
    for (size_t i = 0; bOk && i < paths.size(); ++i) {
        XBlock* b = task->GetBlkAddr(static_cast<XSHORT>(i));
        if (paths[i] != nullptr) {
            EXPECT_EQ(AssignAnyVarString(&b->GetInAddr(Pin(b, 0, u"bname"))->xav, paths[i]), XR_OK);
        }
    }
    return task;
}

XExecutive* BuildExec()
{
    XExecutive* ex = cfgrig::NewExec(1000000);
    XTask* t0 = NewTask(u"Task0", {u"S", u"P", u"Bad", u"OnPin", u"Alt"},
                        {nullptr, u"Task1", u"Nothing", u"Task0.S:EXDIS", u"~Task1"});
    XTask* t1 = NewTask(u"Task1", {u"T"}, {u"Task0"});
    return cfgrig::AddTasksInLevels(ex, {t0, t1});
}

void Tick(int n = 1) { cfgrig::TickAll(n); }

// Writes an input of a block of Task0 under Task0's run lock.
void Write(XTask* task, XSHORT b, const std::u16string& name, double v)
{
    task->GetRunLock().Take();
    Set(task->GetBlkAddr(b), name, v);
    task->GetRunLock().Give();
}

}  // namespace

TEST(SrtfConfig, SwitchesTasksAndReportsItsErrors)
{
    g_Registry.Lock();
    ASSERT_TRUE(SetPluginDirectory(BASICLIB_DIR));
    g_Registry.Unlock();
    ASSERT_TRUE(InitCore(0));
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string sPath = dir + "/exec.orv";
    const std::u16string path(sPath.begin(), sPath.end());
    XExecutive* built = BuildExec();
    ASSERT_NE(built, nullptr);
    XLONG n = 0;
    ASSERT_EQ(WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, built, &n), XR_OK);
    delete built;
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 1, &n), XR_OK);
    ASSERT_EQ(SwapExecs(), XR_OK);
    ASSERT_NE(g_pActExec, nullptr);
    ASSERT_EQ(g_pActExec->GetTaskCount(), 2);
    XTask* t0 = g_pActExec->GetTask(0);
    XTask* t1 = g_pActExec->GetTask(1);
    EXPECT_EQ(t0->GetErrBlkCode(), 0);
    EXPECT_EQ(t1->GetErrBlkCode(), 0);
    Tick(3);

    // Paths that name nothing, a pin, or the alternate executive.
    t0->GetRunLock().Take();
    const struct {
        XSHORT b;
        double iE;
    } errs[] = {{S, 0}, {P, 0}, {Bad, 1}, {OnPin, 2}, {Alt, 1}};
    for (const auto& e : errs) {
        EXPECT_EQ(Out(t0->GetBlkAddr(e.b), u"iE"), e.iE) << e.b;
        EXPECT_EQ(Out(t0->GetBlkAddr(e.b), u"E"), e.iE != 0 ? 1 : 0) << e.b;
    }
    t0->GetRunLock().Give();

    // P disables Task1: T no longer runs (its DGEN0 stays 0 while DGEN is 1).
    Write(t0, P, u"EXDIS", 1);
    Tick(3);
    EXPECT_FALSE(t1->GetRTFlags() & XRTF_ENABLED);
    t1->GetRunLock().Take();
    Set(t1->GetBlkAddr(T), u"DGEN", 1);
    t1->GetRunLock().Give();
    Tick(3);
    EXPECT_EQ(Stat(t1->GetBlkAddr(T), u"DGEN0"), 0);
    t0->GetRunLock().Take();
    t0->RemoveRTFlags(XRTF_DGN_ON);
    t0->GetRunLock().Give();
    Tick(3);
    EXPECT_FALSE(t0->GetRTFlags() & (XRTF_DGN_ON | XRTF_REQ_DGN_ON));

    // A rising EXOSH runs the disabled Task1 exactly once: T sees DGEN and asks Task0's
    // diagnostics on (they were switched off by hand).
    Write(t0, P, u"EXOSH", 1);
    Tick(3);
    EXPECT_EQ(Stat(t1->GetBlkAddr(T), u"DGEN0"), 1);
    EXPECT_TRUE(t0->GetRTFlags() & XRTF_DGN_ON);  // the request, taken by Task0's run
    t1->GetRunLock().Take();
    Set(t1->GetBlkAddr(T), u"DGEN", 0);
    t1->GetRunLock().Give();
    Tick(3);
    EXPECT_EQ(Stat(t1->GetBlkAddr(T), u"DGEN0"), 1);  // not run again
    EXPECT_FALSE(t1->GetRTFlags() & XRTF_ENABLED);

    // Diagnostics requests on Task1: on, off, reset.
    Write(t0, P, u"DGEN", 1);
    Tick();
    EXPECT_TRUE(t1->GetRTFlags() & XRTF_REQ_DGN_ON);
    Write(t0, P, u"DGEN", 0);
    Tick();
    EXPECT_TRUE(t1->GetRTFlags() & XRTF_REQ_DGN_OFF);
    Write(t0, P, u"DGRES", 1);
    Tick();
    EXPECT_TRUE(t1->GetRTFlags() & XRTF_REQ_DGN_RESET);

    // Another thread (this one) holds Task1's run lock: the change fails after 1 s with
    // iE 4 and is not retried; the next step clears the code.
    t1->GetRunLock().Take();
    Write(t0, P, u"EXDIS", 0);
    Tick();
    t1->GetRunLock().Give();
    t0->GetRunLock().Take();
    EXPECT_EQ(Out(t0->GetBlkAddr(P), u"iE"), 4);
    EXPECT_EQ(Out(t0->GetBlkAddr(P), u"E"), 1);
    t0->GetRunLock().Give();
    EXPECT_FALSE(t1->GetRTFlags() & XRTF_ENABLED);
    Tick();
    t0->GetRunLock().Take();
    EXPECT_EQ(Out(t0->GetBlkAddr(P), u"iE"), 0);
    t0->GetRunLock().Give();

    // S disables its own task from the next step: it no longer runs, so EXDIS falling has
    // no effect.
    Write(t0, S, u"EXDIS", 1);
    Tick();
    EXPECT_FALSE(t0->GetRTFlags() & XRTF_ENABLED);
    Write(t0, S, u"EXDIS", 0);
    Tick(3);
    EXPECT_FALSE(t0->GetRTFlags() & XRTF_ENABLED);
    EXPECT_EQ(Stat(t0->GetBlkAddr(S), u"EXDIS0"), 1);

    cfgrig::Stop();
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
}
