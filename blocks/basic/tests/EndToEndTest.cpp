// BasicLib_T end to end under the runtime's own start-up: InitCore loads the plug-in from the
// build's bin directory, a configuration of its blocks is built in code, written to and read
// back from exec.orv, swapped in and run on the manual clock, and ExitCore unregisters the
// module again.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "archives/ALogArc.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"

using cfgrig::Clsid;
using cfgrig::Tick;

namespace {

constexpr XDWORD kCNR = 0x406, kGAIN = 0x408, kADD = 0x409, kSUB = 0x40A, kMUL = 0x40B, kDIV = 0x40C,
                 kEMD = 0x412;

// Whether the system log archive holds a line.
bool LogHas(const std::u16string& s)
{
    if (g_pALogArc == nullptr)
        return false;
    AArcBase* pLog = g_pALogArc->GetLogArc();
    AReadState rs;
    rs.ResetFilter();
    _ACI it;
    bool bFound = false;
    for (XRESULT r = pLog->ReadFirstItem(&rs, &it); r == XR_OK; r = pLog->ReadNextItem(&rs, &it)) {
        if ((it.bKind & ATYPE_MASK) == ATYPE_TEXT && it.v.txt.pText != nullptr && s == it.v.txt.pText)
            bFound = true;
        AClearAlarmItem(&it);
    }
    return bFound;
}

std::string MakeTempDir()
{
    const char* base = getenv("ORV_TEST_TMP");
    const std::string dir = base != nullptr && *base != 0 ? base : "/tmp";
    const std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return "";
    std::string tmpl = dir + "/bxXXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

XSHORT PinIndex(XBlock* b, bool bInput, const std::u16string& sName)
{
    const XSHORT n = bInput ? b->GetInCount() : b->GetOutCount();
    for (XSHORT i = 0; i < n; ++i) {
        if (sName == (bInput ? b->GetInName(i) : b->GetOutName(i)))
            return i;
    }
    ADD_FAILURE() << "no pin " << std::string(sName.begin(), sName.end());
    return 0;
}

// One block of the task: class, name, inputs connected to earlier blocks' output y, and
// parameters.
struct BlockSpec {
    XDWORD cls;
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> links;  // input <- block
    std::vector<std::pair<std::u16string, double>> params;         // input = value
};

// CNR -> GAIN -> ADD -> SUB -> MUL -> DIV, a DIV by zero and an EMD, fed by three CNRs.
const std::vector<BlockSpec> kBlocks = {
    {kCNR, u"C1", {}, {{u"ycn", 2.5}}},
    {kGAIN, u"G", {{u"u", u"C1"}}, {{u"k", 4.0}}},
    {kCNR, u"C2", {}, {{u"ycn", -1.5}}},
    {kADD, u"A", {{u"u1", u"G"}, {u"u2", u"C2"}}, {}},
    {kSUB, u"S", {{u"u1", u"A"}, {u"u2", u"C1"}}, {}},
    {kMUL, u"M", {{u"u1", u"S"}, {u"u2", u"C2"}}, {}},
    {kDIV, u"D", {{u"u1", u"M"}, {u"u2", u"C1"}}, {}},
    {kCNR, u"C0", {}, {{u"ycn", 0.0}}},
    {kDIV, u"DZ", {{u"u1", u"G"}, {u"u2", u"C0"}}, {{u"yerr", 7.0}}},
    {kEMD, u"E", {{u"u1", u"G"}, {u"u2", u"C2"}, {u"u3", u"C1"}, {u"u4", u"A"}},
     {{u"b", 2.0}, {u"b0", 1.0}, {u"d0", -0.5}}},
};

// Hand-computed outputs once the task has run.
struct Expected {
    std::u16string block, pin;
    double value;
};
const std::vector<Expected> kExpected = {
    {u"C1", u"y", 2.5},
    {u"G", u"y", 10.0},                  // 4 * 2.5
    {u"C2", u"y", -1.5},
    {u"A", u"y", 8.5},                   // 10 + -1.5
    {u"S", u"y", 6.0},                   // 8.5 - 2.5
    {u"M", u"y", -9.0},                  // 6 * -1.5
    {u"D", u"y", -9.0 / 2.5},
    {u"D", u"E", 0.0},
    {u"DZ", u"y", 7.0},                  // 10 / 0: yerr
    {u"DZ", u"E", 1.0},
    {u"E", u"y", -1.0},                  // (10)(2 * -1.5 + 1) / ((2.5)(8.5 - 0.5))
    {u"E", u"E", 0.0},
};

// An executive of one level and one level task holding kBlocks, naming "BasicLib" as its
// external module; null on failure.
XExecutive* BuildExec()
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    bool bOk = ex->SetModuleCount(1) && ex->AddModule(u"BasicLib") == 0;

    std::vector<XBlock*> blocks;
    for (const BlockSpec& s : kBlocks) {
        XBlock* b = orvcfg::NewBlock(Clsid(s.cls), s.name.c_str());
        EXPECT_NE(b, nullptr) << std::string(s.name.begin(), s.name.end());
        if (b != nullptr)
            blocks.push_back(b);
    }
    XTask* task = new XTask();
    task->SetBlockName(u"Task0");
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    if (!bOk || blocks.size() != kBlocks.size() || !orvcfg::FillSequence(task, blocks) ||
        !task->AllocateMemory(1)) {
        if (task->GetBlkCount() <= 0) {
            for (XBlock* b : blocks)
                delete b;
        }
        delete task;
        delete ex;
        return nullptr;
    }
    std::map<std::u16string, XSHORT> index;
    for (XSHORT i = 0; i < static_cast<XSHORT>(kBlocks.size()); ++i)
        index[kBlocks[i].name] = i;
    for (XSHORT i = 0; i < static_cast<XSHORT>(kBlocks.size()); ++i) {
        XBlock* b = task->GetBlkAddr(i);
        for (const auto& [pin, src] : kBlocks[i].links)
            orvcfg::Connect(b, PinIndex(b, true, pin), index.at(src),
                            PinIndex(task->GetBlkAddr(index.at(src)), false, u"y"));
        for (const auto& [pin, v] : kBlocks[i].params)
            orvcfg::SetInput(b, PinIndex(b, true, pin), v);
    }
    return cfgrig::AddTaskInLevel(ex, task);
}

TEST(BasicLibEndToEnd, LoadedByInitCoreBuiltSavedReadRunAndUnloaded)
{
    // 1. Start-up loads the plug-in from the bin directory and says so on the log.
    const XDWORD dwOldFlags = GetPrintFlags();
    SetPrintFlags(0x10 | 0x40);
    g_Registry.Lock();
    ASSERT_TRUE(SetPluginDirectory(BASICLIB_DIR));
    g_Registry.Unlock();
    ASSERT_TRUE(InitCore(0));
    const XSHORT nModule = g_Registry.FindModuleByName(u"BasicLib");
    ASSERT_GE(nModule, g_Registry.GetBuiltInModuleCount());
    EXPECT_TRUE(LogHas(u"Basic block library loaded\n"));
    g_Registry.Lock();
    for (const BlockSpec& s : kBlocks) {
        const _XCLSID id = Clsid(s.cls);
        const XSHORT nClass = g_Registry.FindClassByClsid(&id);
        ASSERT_GE(nClass, 0) << std::string(s.name.begin(), s.name.end());
        EXPECT_EQ(g_Registry.GetClassModuleIndex(nClass), nModule);
    }
    g_Registry.Unlock();

    // 2. Build, save, read into the alternate executive, swap and run.
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string sPath = dir + "/exec.orv";
    const std::u16string path(sPath.begin(), sPath.end());
    {
        XExecutive* built = BuildExec();
        ASSERT_NE(built, nullptr);
        XLONG nWritten = 0;
        EXPECT_EQ(WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, built, &nWritten), XR_OK);
        delete built;
        XLONG nRead = 0;
        ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 1, &nRead), XR_OK);
        EXPECT_EQ(nRead, nWritten);
    }
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* ex = g_pActExec;
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetStatus(), 1);
    ASSERT_EQ(ex->GetTaskCount(), 1);
    XTask* task = ex->GetTask(0);
    ASSERT_EQ(task->GetBlkCount(), static_cast<XSHORT>(kBlocks.size()));
    std::map<std::u16string, XBlock*> byName;
    for (XSHORT i = 0; i < task->GetBlkCount(); ++i) {
        XBlock* b = task->GetBlkAddr(i);
        byName[b->GetBlockName()] = b;
        // Every block read back is an instance of the plug-in's class.
        g_Registry.Lock();
        const _XCLSID id = Clsid(kBlocks[i].cls);
        EXPECT_EQ(b->FindClass(&g_Registry), g_Registry.FindClassByClsid(&id));
        g_Registry.Unlock();
    }
    for (int period = 0; period < 4; ++period)
        Tick(task);
    task->GetRunLock().Take();
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(std::string(e.block.begin(), e.block.end()) + "." + std::string(e.pin.begin(), e.pin.end()));
        ASSERT_EQ(byName.count(e.block), 1u);
        XBlock* b = byName[e.block];
        EXPECT_DOUBLE_EQ(GetDoubleFromAnyVar(b->GetOutAddr(PinIndex(b, false, e.pin))), e.value);
    }
    task->GetRunLock().Give();
    EXPECT_EQ(task->GetErrBlkCode(), 0);

    // 3. The host's shut-down.
    EXPECT_FALSE(ReallocAltExec(0, 1));
    EXPECT_EQ(SwapExecs(), XR_FALSE);
    EXPECT_EQ(g_pActExec, nullptr);
    ASSERT_EQ(g_pAltExec, ex);
    EXPECT_EQ(ex->GetStatus(), 0);
    delete g_pAltExec;
    g_pAltExec = nullptr;
    EXPECT_TRUE(ExitCore(0));
    EXPECT_LT(g_Registry.FindModuleByName(u"BasicLib"), 0);
    EXPECT_EQ(g_Registry.GetModuleCount(), 0);

    SetPrintFlags(dwOldFlags);
    g_Registry.Lock();
    SetPluginDirectory(nullptr);
    g_Registry.Unlock();
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
}

}  // namespace
