// The raw-value output blocks in a configuration that is saved, read back and run under
// InitCore with the simulation driver: what they write reaches the driver's items, the
// driver's echo shows on their raw outputs, and an input that cannot be taken ends the step
// at that input with -103 before the driver is called.
#include <gtest/gtest.h>

#include <thread>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "MockDemo.h"
#include "MockIo.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"

namespace {

using cfgrig::Pin;

// Class identifiers of the library's blocks used here.
const _XCLSID kOutrQuad = cfgrig::Clsid(0x3CB);
const _XCLSID kVin = cfgrig::Clsid(0x3D2);

// The task: item 0 takes what W writes, item 1 (offset 7) is the target of BAD.
//   S    VIN whose yg is configured as a String (a source no output block can take)
//   W    OUTRQUAD at address 0, inputs not connected: 1.5, -2, 3, 40
//   R0   INSTD at address 0, R1 INSTD at address 1: the items read back
//   BAD  OUTRQUAD at address 1: val0 <- R0, val1 <- W.raw1, val2 <- S.yg, val3 <- R0 (given 9)
enum : XSHORT { S, W, R0, R1, BAD };

XExecutive* Build()
{
    // The driver's class is registered before the configuration is built.
    if (mockdemo::LoadMockIo() < 0)
        return nullptr;
    MockIo table;
    if (!table.SetCount(2) || !table.SetItem(0, MOCK_CONST, 0.0, 0.0, 0.0, 0.0, 0.0) ||
        !table.SetItem(1, MOCK_CONST, 0.0, 7.0, 0.0, 0.0, 0.0))
        return nullptr;
    XExecutive* ex = cfgrig::NewExec(10000000, {u"ExtraLib", u"MockIo"});
    if (ex == nullptr)
        return nullptr;
    XIODriver* drv = nullptr;
    if (!ex->SetIODriverCount(1) || ex->AddIODriver(1, 64000, 5, u"MockIo", u"MOCK", u"") != 0 ||
        (drv = mockdemo::NewDriverWith(table)) == nullptr || ex->SetIODriver(0, drv) != XR_OK) {
        delete drv;
        delete ex;
        return nullptr;
    }
    XTask* task = cfgrig::NewTask(ex, {orvcfg::NewBlock(kVin, u"S"), orvcfg::NewBlock(kOutrQuad, u"W"),
                                       orvcfg::NewInStd(u"R0", 0, 0), orvcfg::NewInStd(u"R1", 0, 1),
                                       orvcfg::NewBlock(kOutrQuad, u"BAD")});
    if (task == nullptr)
        return nullptr;
    XBlock* s = task->GetBlkAddr(S);
    XBlock* w = task->GetBlkAddr(W);
    XBlock* bad = task->GetBlkAddr(BAD);
    // A configuration gives every pin a type: Doubles, the raw outputs Long, S.yg a String.
    for (XSHORT k = 0; k < task->GetBlkCount(); ++k) {
        XBlock* b = task->GetBlkAddr(k);
        for (XSHORT i = 0; i < b->GetInCount(); ++i)
            orvcfg::SetInput(b, i, 0.0);
        for (XSHORT i = 0; i < b->GetOutCount(); ++i)
            *b->GetOutAddr(i) = XAVDefDouble(0.0);
    }
    for (XBlock* b : {w, bad})
        for (XSHORT i = 0; i < 4; ++i)
            *b->GetOutAddr(i) = XAVDefLong(0);
    *s->GetOutAddr(Pin(s, false, u"yg")) = XAVDefString(nullptr, 0);
    const double vals[4] = {1.5, -2.0, 3.0, 40.0};
    for (XSHORT i = 0; i < 4; ++i)
        orvcfg::SetInput(w, i, vals[i]);
    orvcfg::Connect(bad, 0, R0, 0);
    orvcfg::Connect(bad, 1, W, 1);
    orvcfg::Connect(bad, 2, S, Pin(s, false, u"yg"));
    orvcfg::SetInput(bad, 3, 9.0);
    orvcfg::Connect(bad, 3, R0, 0);
    return cfgrig::AddTaskInLevel(ex, task);
}

TEST(OutRawEndToEnd, WritesThroughTheDriverAndStopsAtAFailingInput)
{
    XExecutive* ex = nullptr;
    ASSERT_NO_FATAL_FAILURE(cfgrig::StartWith(Build, &ex));
    XTask* task = ex->GetTask(0);
    ASSERT_NE(task, nullptr);
    XBlock* w = task->GetBlkAddr(W);
    XBlock* bad = task->GetBlkAddr(BAD);
    for (XSHORT i = 0; i < 4; ++i) {
        EXPECT_EQ(XAVType(w->GetOutAddr(i)), XAV_LONG) << i;
        EXPECT_EQ(XAVType(bad->GetOutAddr(i)), XAV_LONG) << i;
    }

    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        cfgrig::Tick(task);
        // W wrote its configured values on every step; the driver echoed them whole, type
        // included.
        const double vals[4] = {1.5, -2.0, 3.0, 40.0};
        for (XSHORT i = 0; i < 4; ++i) {
            EXPECT_EQ(XAVType(w->GetOutAddr(i)), XAV_DOUBLE) << i;
            EXPECT_EQ(GetDoubleFromAnyVar(w->GetOutAddr(i)), vals[i]) << i;
        }
        // Item 0 took val0; item 1 kept its offset: BAD never reached the driver.
        EXPECT_EQ(GetDoubleFromAnyVar(task->GetBlkAddr(R0)->GetOutAddr(0)), 1.5);
        EXPECT_EQ(GetDoubleFromAnyVar(task->GetBlkAddr(R1)->GetOutAddr(0)), 7.0);
        // BAD took val0 and val1, stopped at val2, never refreshed val3; its raw outputs
        // keep what they held.
        EXPECT_EQ(GetDoubleFromAnyVar(&bad->GetInAddr(0)->xav), 1.5);
        EXPECT_EQ(GetDoubleFromAnyVar(&bad->GetInAddr(1)->xav), -2.0);
        EXPECT_EQ(GetDoubleFromAnyVar(&bad->GetInAddr(3)->xav), 9.0);
        for (XSHORT i = 0; i < 4; ++i)
            EXPECT_EQ(XAVType(bad->GetOutAddr(i)), XAV_LONG) << i;
        EXPECT_EQ(task->GetErrBlkIndex(), BAD);
        EXPECT_EQ(task->GetErrBlkCode(), XR_INPUT_ERROR);
    }
    cfgrig::Stop();
}

}  // namespace
