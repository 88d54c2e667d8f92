// Analog blocks whose sample rings a configuration sizes above 32767 elements: the executive
// is written to exec.orv form, read back (the sequence allocates the rings from the sizes
// read), swapped in, initialised and run on the manual clock.
#include <gtest/gtest.h>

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

constexpr XLONG kRing = 40000;  // elements of every ring B

struct RingBlock {
    XDWORD cls;
    const XCHAR* name;
    const XCHAR* window;  // the window or delay input and its value
    double value;
};
// A constant 2.5 (CNR) feeds every block's input u.
const RingBlock kRingBlocks[] = {
    {0x437, u"DER", u"n", 39000},  {0x43A, u"AVG", u"n", 39998},     {0x448, u"EVAR", u"n", 39998},
    {0x439, u"DELM", u"del", 3.0}, {0x446, u"VDEL", u"d", 1e6},      {0x438, u"DEL", u"n", 39000},
    {0x44F, u"MINMAX", u"n", 39000},
};

XSHORT Pin(XBlock* b, bool bIn, const std::u16string& s)
{
    const XSHORT n = bIn ? b->GetInCount() : b->GetOutCount();
    for (XSHORT i = 0; i < n; ++i)
        if (s == (bIn ? b->GetInName(i) : b->GetOutName(i)))
            return i;
    ADD_FAILURE() << "no pin";
    return 0;
}

XExecutive* Build()
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    if (!ex->SetModuleCount(1) || ex->AddModule(u"BasicLib") != 0) {
        delete ex;
        return nullptr;
    }
    std::vector<XBlock*> blocks;
    blocks.push_back(orvcfg::NewBlock(Clsid(0x406), u"C"));  // CNR
    for (const RingBlock& s : kRingBlocks)
        blocks.push_back(orvcfg::NewBlock(Clsid(s.cls), s.name));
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
    XBlock* c = task->GetBlkAddr(0);
    orvcfg::SetInput(c, 0, 2.5);
    for (XSHORT i = 1; i < task->GetBlkCount(); ++i) {
        XBlock* b = task->GetBlkAddr(i);
        orvcfg::Connect(b, Pin(b, true, u"u"), 0, 0);
        orvcfg::SetInput(b, Pin(b, true, kRingBlocks[i - 1].window), kRingBlocks[i - 1].value);
        b->GetArrAddr(0)->lByteSize = kRing * 8;  // the configuration's own ring size
    }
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

TEST(AnalogEndToEnd, RingsOf40000ElementsInitialiseAndRun)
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
    EXPECT_EQ(ex->GetStatus(), 1);
    XTask* task = ex->GetTask(0);
    ASSERT_EQ(task->GetBlkCount(), static_cast<XSHORT>(std::size(kRingBlocks) + 1));
    for (int k = 0; k < 5; ++k)
        Tick(task);
    task->GetRunLock().Take();
    EXPECT_EQ(task->GetErrBlkCode(), 0);
    for (XSHORT i = 1; i < task->GetBlkCount(); ++i) {
        XBlock* b = task->GetBlkAddr(i);
        const std::u16string name = b->GetBlockName();
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        EXPECT_EQ(b->GetArrAddr(0)->lByteSize, kRing * 8);
        EXPECT_NE(b->GetArrAddr(0)->pData, nullptr);
        EXPECT_EQ(GetDoubleFromAnyVar(&b->GetInAddr(Pin(b, true, kRingBlocks[i - 1].window))->xav),
                  kRingBlocks[i - 1].value);
    }
    auto out = [&](XSHORT i, const XCHAR* pin) {
        XBlock* b = task->GetBlkAddr(i);
        return GetDoubleFromAnyVar(b->GetOutAddr(Pin(b, false, pin)));
    };
    EXPECT_DOUBLE_EQ(out(2, u"y"), 2.5);     // AVG of the samples since Init
    EXPECT_DOUBLE_EQ(out(3, u"mu"), 2.5);    // EVAR
    EXPECT_EQ(out(4, u"y"), 0.0);            // DELM: 30 samples of delay, zeros first
    EXPECT_EQ(out(5, u"y"), 0.0);            // VDEL: y0 for the longest delay of the ring
    EXPECT_EQ(out(6, u"RDY"), 0.0);          // DEL still filling
    EXPECT_EQ(out(7, u"ymax"), 2.5);         // MINMAX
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
