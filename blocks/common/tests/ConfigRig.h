// Rig of the configuration tests of the block libraries: an executive of a library's modules
// with one task of blocks in one level is built, written to exec.orv form, read back, swapped
// in under InitCore (the plug-ins loaded from BLOCKLIBS_DIR, which the test target defines as
// the bin directory) and run on the manual clock; a diagnostic-protocol client reads and
// writes its pins over TCP.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "ConfigBuilder.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSocket.h"
#include "platform/XTimer.h"
#include "protocol/DCliTbl.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DTcp.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"
#include "streams/XAnyVar.h"

namespace cfgrig {

// {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}: the plug-in's class identifiers, written out here
// so that the tests check the ones the library registers.
inline _XCLSID Clsid(XDWORD xxx)
{
    return _XCLSID{0x34E2C000u | xxx, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Index of a block's input (bIn) or output by name; a test failure and 0 when there is none.
inline XSHORT Pin(XBlock* b, bool bIn, const std::u16string& s)
{
    const XSHORT n = bIn ? b->GetInCount() : b->GetOutCount();
    for (XSHORT i = 0; i < n; ++i)
        if (s == (bIn ? b->GetInName(i) : b->GetOutName(i)))
            return i;
    ADD_FAILURE() << "no pin";
    return 0;
}

// An executive of the named modules (the basic library alone by default) with a base tick of
// lTickNs; null when the module list cannot be made.
inline XExecutive* NewExec(XLONG lTickNs, std::initializer_list<const XCHAR*> modules = {u"BasicLib"})
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(lTickNs);
    bool bOk = ex->SetModuleCount(static_cast<XSHORT>(modules.size()));
    XSHORT n = 0;
    for (const XCHAR* m : modules)
        bOk = bOk && ex->AddModule(m) == n++;
    if (!bOk) {
        delete ex;
        return nullptr;
    }
    return ex;
}

// A task named name (every base tick) holding the blocks, its memory allocated (with the
// blocks' arrays when bArrays); null, with the executive deleted, when that fails.
inline XTask* NewTask(XExecutive* ex, const std::vector<XBlock*>& blocks, const char16_t* name = u"Task0",
                      bool bArrays = false)
{
    XTask* task = new XTask();
    task->SetBlockName(name);
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    for (XBlock* b : blocks)
        EXPECT_NE(b, nullptr);
    if (!orvcfg::FillSequence(task, blocks) || !task->AllocateMemory(1) ||
        (bArrays && !task->AllocateArrayMemory())) {
        delete task;
        delete ex;
        return nullptr;
    }
    return task;
}

// The tasks added to ex, each alone in its own level (levels 4, 5, ... every base tick); null,
// with the executive deleted, when one cannot be added.
inline XExecutive* AddTasksInLevels(XExecutive* ex, std::initializer_list<XTask*> tasks)
{
    const XSHORT n = static_cast<XSHORT>(tasks.size());
    bool bOk = ex != nullptr && ex->SetTaskCount(n) && ex->SetLevelCount(n);
    for (XTask* t : tasks)
        bOk = bOk && ex->AddExecTask(t) >= 0;
    for (XSHORT i = 0; bOk && i < n; ++i) {
        XLevel* lv = new XLevel();
        ex->AddExecLevel(lv);
        lv->SetLevelParams(static_cast<XSHORT>(4 + i), 1);
        bOk = lv->SetTaskCount(1) && lv->AddTask(i) >= 0;
    }
    if (!bOk) {
        delete ex;
        return nullptr;
    }
    return ex;
}

// n base ticks on the manual clock, each followed by a wait until every task of the active
// executive has ended its run (a task that never ends fails the test).
inline void TickAll(int n = 1)
{
    for (int k = 0; k < n; ++k) {
        XTimerStep();
        for (XSHORT i = 0; i < g_pActExec->GetTaskCount(); ++i) {
            XTask* t = g_pActExec->GetTask(i);
            if (!orvtest::AwaitState([&] { return !(t->GetRTFlags() & XRTF_RUNNING); })) {
                ADD_FAILURE() << "tick " << k << ": task " << i << " still runs, flags " << t->GetRTFlags();
                return;
            }
        }
    }
}

// The executive with the task in one level (priority 4, every tick); null, with the executive
// deleted, when that fails.
inline XExecutive* AddTaskInLevel(XExecutive* ex, XTask* task) { return AddTasksInLevels(ex, {task}); }

// One base tick on the manual clock, then a wait until the dispatched task run has ended
// (the level marks the task running before the tick returns; a run that never ends fails
// the test).
inline void Tick(XTask* pTask)
{
    XTimerStep();
    EXPECT_TRUE(orvtest::AwaitState([&] { return !(pTask->GetRTFlags() & XRTF_RUNNING); }))
        << "the task still runs, flags " << pTask->GetRTFlags();
}

// Builds an executive with pBuild, writes it to exec.orv form, reads it back into the
// alternate executive and swaps it in (the core is up, the plug-ins loaded).
inline void SwapInFileForm(XExecutive* (*pBuild)())
{
    std::vector<uint8_t> bytes;
    {
        XExecutive* built = pBuild();
        ASSERT_NE(built, nullptr);
        XLONG nRes = 0;
        bytes = orvcfg::SaveToBytes(built, &nRes);
        delete built;
        ASSERT_FALSE(bytes.empty()) << nRes;
    }
    ASSERT_GT(orvcfg::LoadFromBytes(bytes, &g_pAltExec), 0);
    ASSERT_EQ(SwapExecs(), XR_OK);
}

// Starts the core with the plug-ins from BLOCKLIBS_DIR, builds the executive with pBuild once
// the library is loaded, writes it to exec.orv form, reads it back into the alternate
// executive and swaps it in: *ppActive is the active executive. Fatal test failures when a
// step fails.
inline void StartWith(XExecutive* (*pBuild)(), XExecutive** ppActive)
{
    *ppActive = nullptr;
    g_Registry.Lock();
    ASSERT_TRUE(SetPluginDirectory(BLOCKLIBS_DIR));
    g_Registry.Unlock();
    ASSERT_TRUE(InitCore(0));
    SwapInFileForm(pBuild);
    if (::testing::Test::HasFatalFailure()) return;
    *ppActive = g_pActExec;
    ASSERT_NE(*ppActive, nullptr);
}

// Ends what StartWith began: no alternate executive is left to swap, the core stops and the
// plug-in directory is cleared.
inline void Stop()
{
    EXPECT_FALSE(ReallocAltExec(0, 1));
    EXPECT_EQ(SwapExecs(), XR_FALSE);
    delete g_pAltExec;
    g_pAltExec = nullptr;
    EXPECT_TRUE(ExitCore(0));
    g_Registry.Lock();
    SetPluginDirectory(nullptr);
    g_Registry.Unlock();
}

// A client of the diagnostic protocol over TCP, as a host tool is. Start brings up the
// in-process core's client table, command interpreter and TCP server (on a free port; the
// core runs without its communication layer here) and connects to it; Connect opens a session
// with a runtime on a port of its own (an OrvCore process). The destructor closes the session
// and stops what Start began. Pins are named by path ("Task0.B:pin").
class ProtocolClient {
public:
    ProtocolClient() : m_Gen(&m_Relay) { m_Relay.SetCmdGenerator(&m_Gen); }
    ~ProtocolClient()
    {
        XSHORT n = 0;
        if (m_bSession)
            m_Gen.Exit(&n);
        m_Relay.StopClient();
        if (m_bServer) {
            ExitDTcpSvr();
            ExitDCmdIntp();
            ExitDCliTbl();
        }
    }
    ProtocolClient(const ProtocolClient&) = delete;
    ProtocolClient& operator=(const ProtocolClient&) = delete;

    // Fatal test failures when a step fails.
    void Start()
    {
        m_bServer = true;
        ASSERT_TRUE(InitDCliTbl());
        ASSERT_TRUE(InitDCmdIntp());
        ASSERT_TRUE(InitDTcpSvr(0));
        Connect(GetDTcpSvrPort());
    }
    void Connect(XWORD wPort)
    {
        ASSERT_EQ(m_Relay.StartClient(OSSOCK_LOOPBACK, wPort), 0);
        XSHORT n = 1;
        ASSERT_EQ(m_Gen.Init(&n, 3, 15, 16384, 0, 0, nullptr), 0);
        ASSERT_EQ(n, 0);
        m_bSession = true;
    }
    DItemID Id(const char16_t* path)
    {
        DNamesAndIDs l(nullptr);
        l.AddItem(path, nullptr);
        XSHORT n = 1;
        EXPECT_EQ(m_Gen.NamesToIDs(&n, &l), 0);
        EXPECT_EQ(n, 0) << std::string(path, path + std::char_traits<char16_t>::length(path)).c_str();
        _DNTII* e = nullptr;
        l.GetIndexedItem(0, &e);
        return e != nullptr ? e->ID : DItemID();
    }
    double Get(const char16_t* path)
    {
        _RGV r{};
        XSHORT n = 1;
        EXPECT_EQ(m_Gen.GetValue(&n, Id(path), &r), 0);
        EXPECT_EQ(n, 0);
        const double d = GetDoubleFromAnyVar(&r.Value);
        ClearAnyVar(&r.Value);
        return d;
    }
    void Set(const char16_t* path, _XAV v)
    {
        XSHORT n = 1;
        _GTS ts = 0;
        EXPECT_EQ(m_Gen.SetValue(&n, Id(path), &v, &ts), 0);
        EXPECT_EQ(n, 0);
    }

private:
    DTcpClient m_Relay;
    DCmdGenerator m_Gen;
    bool m_bServer = false;
    bool m_bSession = false;
};

}  // namespace cfgrig
