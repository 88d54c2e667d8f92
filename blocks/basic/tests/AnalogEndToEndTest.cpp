// Analog blocks whose sample rings a configuration sizes above 32767 elements: the executive
// is written to exec.orv form, read back (the sequence allocates the rings from the sizes
// read), swapped in, initialised and run on the manual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigRig.h"

using cfgrig::Pin;

namespace {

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

XExecutive* Build()
{
    XExecutive* ex = cfgrig::NewExec(1000000);
    if (ex == nullptr)
        return nullptr;
    std::vector<XBlock*> blocks;
    blocks.push_back(orvcfg::NewBlock(cfgrig::Clsid(0x406), u"C"));  // CNR
    for (const RingBlock& s : kRingBlocks)
        blocks.push_back(orvcfg::NewBlock(cfgrig::Clsid(s.cls), s.name));
    XTask* task = cfgrig::NewTask(ex, blocks);
    if (task == nullptr)
        return nullptr;
    XBlock* c = task->GetBlkAddr(0);
    orvcfg::SetInput(c, 0, 2.5);
    for (XSHORT i = 1; i < task->GetBlkCount(); ++i) {
        XBlock* b = task->GetBlkAddr(i);
        orvcfg::Connect(b, Pin(b, true, u"u"), 0, 0);
        orvcfg::SetInput(b, Pin(b, true, kRingBlocks[i - 1].window), kRingBlocks[i - 1].value);
        b->GetArrAddr(0)->lByteSize = kRing * 8;  // the configuration's own ring size
    }
    return cfgrig::AddTaskInLevel(ex, task);
}

}  // namespace

TEST(AnalogEndToEnd, RingsOf40000ElementsInitialiseAndRun)
{
    XExecutive* ex = nullptr;
    ASSERT_NO_FATAL_FAILURE(cfgrig::StartWith(Build, &ex));
    EXPECT_EQ(ex->GetStatus(), 1);
    XTask* task = ex->GetTask(0);
    ASSERT_EQ(task->GetBlkCount(), static_cast<XSHORT>(std::size(kRingBlocks) + 1));
    for (int k = 0; k < 5; ++k)
        cfgrig::Tick(task);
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

    cfgrig::Stop();
}
