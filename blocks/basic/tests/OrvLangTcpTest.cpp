// The programmable block in a configuration: written in exec.orv form with its program and
// user-defined pin names, read back by the runtime's reader, made the active executive, run
// as its task runs it, and read through the protocol client over TCP by the names the
// configuration gave its pins; and programs that sleep without end in the real OrvCore.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "ItemTestKit.h"
#include "OrvAsm.h"
#include "OrvProcess.h"
#include "ProtocolTestKit.h"
#include "TcpSessionRig.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"
#include "platform/OSTask.h"
#include "streams/GMemStream.h"

namespace {

using namespace protokit;

DItemID Id(const char* path, bool bFound = true)
{
    DBrowser b(DITEM_NAME_SIZE);
    DItemID id;
    void* obj = nullptr;
    const XSHORT r = b.FindExactSymbol(itemkit::U16(path).c_str(), &id, &obj);
    EXPECT_EQ(r >= 0, bFound) << path;
    return id;
}

// Gives block b the user-defined names: its own record, then the 48 names (u, p, y).
void Name(XBlock* b, const std::vector<std::u16string>& names)
{
    GMemStream base(nullptr, 8192);
    const XLONG n = b->XSave(&base);
    ASSERT_GT(n, 96);
    std::vector<XBYTE> bytes(static_cast<size_t>(n - 96));
    base.Read(bytes.data(), static_cast<XLONG>(bytes.size()));
    GMemStream s(nullptr, 8192);
    s.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    for (size_t i = 0; i < 48; ++i)
        s.WriteShortString(i < names.size() ? names[i].c_str() : u"");
    ASSERT_GT(b->XLoad(&s), 0);
}

// The block's program: the periodic run counts in S[9] and leaves the count on top.
XExecutive* Build()
{
    XExecutive* ex = cfgrig::NewExec(1000000);
    XBlock* p = orvcfg::NewBlock(cfgrig::Clsid(0x540), u"P");
    if (ex == nullptr || p == nullptr)
        return nullptr;
    std::vector<std::u16string> names(48);
    names[3] = u"Level";  // u3
    names[16] = u"Gain";  // p0
    names[33] = u"Count"; // y1
    Name(p, names);
    XTask* t = cfgrig::NewTask(ex, {p});
    if (t == nullptr)
        return nullptr;
    const std::vector<XDWORD> w = orvtest::Assemble(
        "call main; call init; ret; ret; .org 8; init: pushk 0; st 9; ret; main: inc 9; ld 9; "
        "st 3; ret");
    _XABV* a = p->GetArrAddr(0);
    a->lByteSize = static_cast<XLONG>(w.size() * 4);
    a->lHead = a->lByteSize;
    a->lTail = 0;
    if (!t->AllocateArrayMemory())
        return nullptr;
    std::memcpy(a->pData, w.data(), w.size() * 4);
    XDouble2AnyVar(&p->GetInAddr(4)->xav, 2.5);  // u3
    return cfgrig::AddTaskInLevel(ex, t);
}

// An ORVLANG block of the given program in a task of its own level with the given factor of
// the 1 ms base tick; the task's memory allocated, the program in place. Null on failure.
XTask* SleeperTask(const char16_t* sTask, const char* program, XDWORD dwFactor)
{
    XBlock* p = orvcfg::NewBlock(cfgrig::Clsid(0x540), u"P");
    if (p == nullptr)
        return nullptr;
    XTask* t = new XTask();
    t->SetBlockName(sTask);
    t->SetStackSize(64000);
    t->SetTimingParams(dwFactor, 0, 0);
    if (!orvcfg::FillSequence(t, {p}) || !t->AllocateMemory(1)) {
        delete t;
        return nullptr;
    }
    const std::vector<XDWORD> w = orvtest::Assemble(program);
    _XABV* a = p->GetArrAddr(0);
    a->lByteSize = static_cast<XLONG>(w.size() * 4);
    a->lHead = a->lByteSize;
    a->lTail = 0;
    if (!t->AllocateArrayMemory()) {
        delete t;
        return nullptr;
    }
    std::memcpy(a->pData, w.data(), w.size() * 4);
    return t;
}

}  // namespace

// OrvCore runs a configuration of two sleeping programs. In a 10 ms task a sleep of a period
// would take more than half the level's cycle: it ends the run instead (-102 in iE; the next
// run starts at the main entry), so the task runs on and the block's pins stay readable; in an hour-long task a program sleeps 1000 s
// when SIGTERM comes, and the stop wakes it: OrvCore ends at once instead of after the sleep.
TEST(OrvLangConfig, OrvCoreHeldByNoSleepingProgram)
{
    const std::string sDir = orvtest::MakeTempDir();
    ASSERT_FALSE(sDir.empty());
    const std::string sStore = sDir + "/store", sCfg = sDir + "/exec.orv";
    ASSERT_EQ(mkdir(sStore.c_str(), 0700), 0);
    {
        XExecutive* ex = cfgrig::NewExec(1000000);
        ASSERT_NE(ex, nullptr);
        XTask* fast = SleeperTask(u"Task0", "call main; nop; nop; nop; .org 8; main: l: pushd t; sleep; jr l; "
                                            "t: .double 0.01", 10);
        XTask* slow = SleeperTask(u"Task1", "call main; nop; nop; nop; .org 8; main: pushd t; sleep; ret; "
                                            "t: .double 1000", 3600000);
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(slow, nullptr);
        ex = cfgrig::AddTasksInLevels(ex, {fast, slow});
        ASSERT_NE(ex, nullptr);
        const std::vector<uint8_t> bytes = orvcfg::SaveToBytes(ex);
        delete ex;
        ASSERT_TRUE(orvcfg::WriteBytes(sCfg, bytes));
    }
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    orvtest::Child core;
    // Shared-memory names of its own: this process's core may hold the ones of the test.
    const char* sPrefix = getenv("ORV_SHM_PREFIX");
    ASSERT_TRUE(core.Start(BASIC_ORVCORE_EXE, {"-M40000070", "-T" + std::to_string(nPort), sCfg},
                           {"ORV_SETTINGS_DIR=" + sStore,
                            "ORV_SHM_PREFIX=" + std::string(sPrefix != nullptr ? sPrefix : "") + "core_"}));
    ASSERT_TRUE(core.WaitForOutput("ORV runtime running", 300000)) << core.sOut << core.sErr;
    {
        cfgrig::ProtocolClient c;
        ASSERT_NO_FATAL_FAILURE(c.Connect(static_cast<XWORD>(nPort)));
        // The first run of the 10 ms task ends at its sleep; a guard, not a measure.
        const int64_t llGuard = orvtest::Child::NowMs() + 60000;
        const double dTimeout = XR_TIMEOUT;
        double iE = 0.0;
        while ((iE = c.Get(u"Task0.P:iE")) != dTimeout && orvtest::Child::NowMs() < llGuard && !HasFailure())
            OSTask::Sleep(5);
        EXPECT_EQ(iE, dTimeout);
        EXPECT_EQ(c.Get(u"Task0.P:pc"), 0.0) << "the block goes on from its main entry";
    }
    core.proc.Signal(SIGTERM);
    const int nStatus = core.FinishWithin(60000);  // a guard against the 1000 s sleep
    EXPECT_EQ(orvtest::ExitCode(nStatus), 0) << core.sOut << core.sErr;
    EXPECT_EQ(std::system(("rm -rf '" + sDir + "'").c_str()), 0);
}

TEST(OrvLangConfig, RunsAndIsReadByTheNamesOfItsPins)
{
    tcprig::LoadBasicLib();
    ASSERT_TRUE(ClientsAtMost(0));
    std::vector<uint8_t> bytes;
    {
        XExecutive* built = Build();
        ASSERT_NE(built, nullptr);
        XLONG nRes = 0;
        bytes = orvcfg::SaveToBytes(built, &nRes);
        delete built;
        ASSERT_FALSE(bytes.empty()) << nRes;
    }
    XExecutive* ex = nullptr;
    ASSERT_GT(orvcfg::LoadFromBytes(bytes, &ex), 0);
    std::unique_ptr<Client> c;
    tcprig::Activate(ex, &c);
    XTask* task = ex->GetTask(0);
    XBlock* p = task->GetBlkAddr(0);
    EXPECT_EQ(std::u16string(p->GetInName(4)), u"Level");
    EXPECT_EQ(std::u16string(p->GetOutName(2)), u"Count");
    task->GetRunLock().Take();
    ASSERT_EQ(p->Init(0), XR_OK);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(p->Main(), XR_OK);
    task->GetRunLock().Give();

    auto read = [&](const char* path) {
        _RGV v{};
        XSHORT n = 1;
        EXPECT_EQ(c->gen.GetValue(&n, Id(path), &v), 0);
        EXPECT_GE(n, 0) << path;
        return GetDoubleFromAnyVar(&v.Value);
    };
    EXPECT_EQ(read("Task0.P:Level"), 2.5);
    EXPECT_EQ(read("Task0.P:Gain"), 0.0);
    EXPECT_EQ(read("Task0.P:iE"), 0.0);
    EXPECT_EQ(read("Task0.P:pc"), 0.0);
    EXPECT_EQ(read("Task0.P:sp"), 1.0);
    EXPECT_EQ(read("Task0.P:Count"), 0.0);
    Id("Task0.P:u3", false);  // a named pin answers only to its name
    tcprig::Deactivate(&c);
}
