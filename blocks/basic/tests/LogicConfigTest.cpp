// Automaton and vector blocks in configurations under the runtime's own start-up: a
// configuration is built in code with array contents, written to exec.orv, read back,
// swapped in and run on the manual clock. An automaton table with bytes above 15 is passed
// over row by row; a vector of bytes makes the task's Init fail cleanly.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "common/XArrValue.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"

using cfgrig::Clsid;
using cfgrig::Tick;

namespace {

constexpr XDWORD kATMT = 0x4A1, kRTOV = 0x5D1, kVTOR = 0x5D2, kSWVMR = 0x5A1;

std::string MakeTempDir()
{
    const char* base = getenv("ORV_TEST_TMP");
    const std::string dir = base != nullptr && *base != 0 ? base : "/tmp";
    const std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return "";
    std::string tmpl = dir + "/bcXXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

XSHORT Pin(XBlock* b, int kind, const std::u16string& name)
{
    const XSHORT n = kind == 0 ? b->GetInCount() : kind == 1 ? b->GetOutCount() : b->GetArrCount();
    for (XSHORT i = 0; i < n; ++i) {
        const XCHAR* s = kind == 0 ? b->GetInName(i) : kind == 1 ? b->GetOutName(i) : b->GetArrName(i);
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
void Link(XTask* t, XSHORT b, const std::u16string& in, XSHORT src, const std::u16string& out)
{
    orvcfg::Connect(t->GetBlkAddr(b), Pin(t->GetBlkAddr(b), 0, in), src,
                    Pin(t->GetBlkAddr(src), 1, out));
}
double Out(XBlock* b, const std::u16string& name)
{
    return GetDoubleFromAnyVar(b->GetOutAddr(Pin(b, 1, name)));
}

// Blocks of the task, in order.
enum : XSHORT { A = 0, R1, R2, S, V, kBlocks };

// ATMT A (table rows with bytes above 15, then 0 -> 2 on C0), RTOV R1 -> RTOV R2 (offset 4)
// -> SWVMR S (iSW 2) -> VTOR V. With bByteVector, R1's own vector holds bytes.
XExecutive* BuildExec(bool bByteVector)
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    bool bOk = ex->SetModuleCount(1) && ex->AddModule(u"BasicLib") == 0;
    const XDWORD cls[kBlocks] = {kATMT, kRTOV, kRTOV, kSWVMR, kVTOR};
    const XCHAR* names[kBlocks] = {u"A", u"R1", u"R2", u"S", u"V"};
    std::vector<XBlock*> blocks;
    for (XSHORT i = 0; i < kBlocks; ++i) {
        XBlock* b = orvcfg::NewBlock(Clsid(cls[i]), names[i]);
        EXPECT_NE(b, nullptr);
        if (b != nullptr)
            blocks.push_back(b);
    }
    XTask* task = new XTask();
    task->SetBlockName(u"Task0");
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    if (!bOk || blocks.size() != kBlocks || !orvcfg::FillSequence(task, blocks) ||
        !task->AllocateMemory(1)) {
        if (task->GetBlkCount() <= 0)
            for (XBlock* b : blocks)
                delete b;
        delete task;
        delete ex;
        return nullptr;
    }
    if (bByteVector) {
        _XABV* x = task->GetBlkAddr(R1)->GetArrAddr(0);
        x->avi = 0x2100;
        x->nElemSize = 1;
        x->lByteSize = 8;
    }
    EXPECT_TRUE(task->AllocateArrayMemory());

    XBlock* a = task->GetBlkAddr(A);
    const XBYTE rows[4][3] = {{0, 0, 99}, {0, 200, 1}, {16, 0, 3}, {0, 0, 2}};
    _XABV* stt = a->GetArrAddr(Pin(a, 2, u"STT"));
    for (XLONG r = 0; r < 4; ++r)
        for (XLONG k = 0; k < 3; ++k)
            *XArrItemByte(stt, r + k * 4) = rows[r][k];
    Set(a, u"ntr", 4);
    Set(a, u"C0", 1);
    for (XSHORT i = 0; i < 4; ++i) {
        Set(task->GetBlkAddr(R1), u"u" + std::u16string(1, u'1' + i), 1.0 + i);
        Set(task->GetBlkAddr(R2), u"u" + std::u16string(1, u'1' + i), 5.0 + i);
    }
    Set(task->GetBlkAddr(R1), u"n", 4);
    Set(task->GetBlkAddr(R2), u"n", 4);
    Set(task->GetBlkAddr(R2), u"offset", 4);
    Set(task->GetBlkAddr(S), u"iSW", 2);
    Link(task, R2, u"uVec", R1, u"yVec");
    Link(task, S, u"uRef2", R2, u"yVec");
    Link(task, V, u"uVec", S, u"yRef");

    return cfgrig::AddTaskInLevel(ex, task);
}

// Writes the configuration to exec.orv, reads it back into the alternate executive and
// swaps it in: the active executive's only task.
XTask* SwapIn(const std::string& dir, bool bByteVector)
{
    const std::string sPath = dir + "/exec.orv";
    const std::u16string path(sPath.begin(), sPath.end());
    XExecutive* built = BuildExec(bByteVector);
    EXPECT_NE(built, nullptr);
    if (built == nullptr)
        return nullptr;
    XLONG n = 0;
    EXPECT_EQ(WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, built, &n), XR_OK);
    delete built;
    EXPECT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 1, &n), XR_OK);
    EXPECT_EQ(SwapExecs(), XR_OK);
    if (g_pActExec == nullptr || g_pActExec->GetTaskCount() != 1)
        return nullptr;
    return g_pActExec->GetTask(0);
}

}  // namespace

TEST(BasicLibConfig, AutomatonAndVectorsRunAndAVectorOfBytesFailsInit)
{
    g_Registry.Lock();
    ASSERT_TRUE(SetPluginDirectory(BASICLIB_DIR));
    g_Registry.Unlock();
    ASSERT_TRUE(InitCore(0));
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());

    // 1. The sound configuration: rows naming states or conditions above 15 are passed
    // over, the vector is built by two multiplexers and read through the switch.
    XTask* task = SwapIn(dir, false);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetErrBlkCode(), 0);
    for (int i = 0; i < 3; ++i)
        Tick(task);
    task->GetRunLock().Take();
    EXPECT_EQ(task->GetErrBlkCode(), 0);
    XBlock* a = task->GetBlkAddr(A);
    EXPECT_EQ(Out(a, u"ksa"), 2);
    EXPECT_EQ(Out(a, u"Q2"), 1);
    EXPECT_EQ(Out(a, u"Q1") + Out(a, u"Q3"), 0);
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(Out(task->GetBlkAddr(V), u"y" + std::u16string(1, u'0' + i)), i) << i;
    // A running configuration saves and reads back (vectors filled to their capacity).
    XExecutive* copy = nullptr;
    std::vector<uint8_t> bytes = orvcfg::SaveToBytes(g_pActExec);
    EXPECT_FALSE(bytes.empty());
    EXPECT_GT(orvcfg::LoadFromBytes(bytes, &copy), 0);
    delete copy;
    task->GetRunLock().Give();

    // 2. The same with R1's vector made of bytes: Init stops at R1 with -209 and the task
    // runs no block.
    task = SwapIn(dir, true);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->GetErrBlkIndex(), R1);
    EXPECT_EQ(task->GetErrBlkCode(), XR_INVALID_VAR_TYPE);
    EXPECT_TRUE(task->GetRTFlags() & XRTF_INIT_FAILED);
    for (int i = 0; i < 3; ++i)
        Tick(task);
    task->GetRunLock().Take();
    EXPECT_EQ(Out(task->GetBlkAddr(A), u"Q0"), 0);  // no block has run
    EXPECT_EQ(Out(task->GetBlkAddr(V), u"y1"), 0);
    task->GetRunLock().Give();

    cfgrig::Stop();
    const std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
}
