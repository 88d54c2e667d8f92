// An axis end to end: a configuration of OM_Axis, MC_Power, MC_ReadStatus, OM_AxisOut and
// MC_MoveAbsolute in
// a 10 ms task, with the simulation driver as the drive (the actual position is a lag of the
// position the drive is given), written in exec.orv form, read back and swapped in under the
// core's start-up (MotionLib_T and MockIo_T loaded as plug-ins), run on the manual clock and
// worked through the diagnostic protocol over TCP: the drive's target and Enable written,
// the axis's outputs read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "CoreRig.h"
#include "PluginRig.h"
#include "MockDemo.h"
#include "MockIo.h"
#include "common/XLibPins.h"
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
#include "streams/GMemStream.h"

namespace {

using cfgrig::Pin;
using libtest::Clsid;
using motiontest::WaitForRun;

// The simulation driver: item 1 is a lag (r = 0.8) of item 2, whose value OUTSTD writes.
XIODriver* NewDrive()
{
    MockIo table;
    if (!table.SetCount(3))
        return nullptr;
    table.SetItem(0, MOCK_CONST, 0.0, 0.0, 0.0, 0.0, 0.0);
    table.SetItem(1, MOCK_LAG, 1.0, 0.0, 2.0, 0.8, 0.0);
    table.SetItem(2, MOCK_CONST, 0.0, 0.0, 0.0, 0.0, 0.0);
    GMemStream stream(nullptr, 4096);
    const XLONG n = table.XSave(&stream);
    g_Registry.Lock();
    GObject* pObj = g_Registry.NewInstance(&MockIo::s_MockIoRgs.ClassID);
    g_Registry.Unlock();
    XIODriver* pDrv = dynamic_cast<XIODriver*>(pObj);
    if (n < 0 || pDrv == nullptr || pDrv->XLoad(&stream) != n) {
        delete pObj;
        return nullptr;
    }
    return pDrv;
}

// Task "T" every 10 ms tick: POS = INSTD(1) -> AXIS.ActualPos; PWR, STAT, OUT and the absolute
// move MOV on AXIS.axisRef; the drive's target: DRV = OUTSTD(2), its input written by the
// client.
XExecutive* BuildExec()
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(10000000);
    bool ok = ex->SetModuleCount(2) && ex->AddModule(u"MotionLib") == 0 && ex->AddModule(u"MockIo") == 1 &&
              ex->SetIODriverCount(1) && ex->AddIODriver(1, 64000, 5, u"MockIo", u"DRIVE", u"") == 0;
    XIODriver* drv = ok ? NewDrive() : nullptr;
    ok = ok && drv != nullptr && ex->SetIODriver(0, drv) == XR_OK;
    if (!ok) {
        delete drv;
        delete ex;
        return nullptr;
    }
    std::vector<XBlock*> blocks = {
        orvcfg::NewInStd(u"POS", 0, 1),          orvcfg::NewBlock(Clsid(0x572), u"AXIS"),
        orvcfg::NewBlock(Clsid(0x573), u"PWR"),  orvcfg::NewBlock(Clsid(0x575), u"STAT"),
        orvcfg::NewBlock(Clsid(0x59A), u"OUT"),  orvcfg::NewOutStd(u"DRV", 0, 2),
        orvcfg::NewBlock(Clsid(0x581), u"MOV"),
    };
    XTask* task = new XTask();
    task->SetBlockName(u"T");
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    for (XBlock* b : blocks)
        EXPECT_NE(b, nullptr);
    if (!orvcfg::FillSequence(task, blocks) || !task->AllocateMemory(1)) {
        delete task;
        delete ex;
        return nullptr;
    }
    XBlock* pos = blocks[0];
    XBlock* axis = blocks[1];
    for (XSHORT k = 0; k < pos->GetOutCount(); ++k)
        if (XAVType(pos->GetOutAddr(k)) == XAV_EMPTY)
            *pos->GetOutAddr(k) = XAVDefDouble(0.0);
    orvcfg::SetInput(blocks[5], 0, 0.0);
    orvcfg::Connect(axis, Pin(axis, true, u"ActualPos"), 0, 0);
    for (int i : {2, 3, 4, 6})
        orvcfg::Connect(blocks[static_cast<size_t>(i)], 0, 1, 0);
    const std::pair<const char16_t*, double> params[] = {
        {u"MaxPosSystem", 1000},       {u"MinPosSystem", -1000},     {u"SWLimitPos", 900},
        {u"SWLimitNeg", -900},         {u"MaxVelocitySystem", 2},    {u"MaxVelocityAppl", 1},
        {u"MaxAccelerationSystem", 4}, {u"MaxAccelerationAppl", 1},  {u"MaxDecelerationSystem", 4},
        {u"MaxDecelerationAppl", 1},
    };
    for (const auto& [name, v] : params)
        XSetPinDouble(&axis->GetInAddr(Pin(axis, true, name))->xav, v);
    return cfgrig::AddTaskInLevel(ex, task);
}

class MotionConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        char sDir[] = "/tmp/orv_motion_XXXXXX";
        ASSERT_NE(mkdtemp(sDir), nullptr);
        m_sDir = sDir;
        setenv("ORV_SETTINGS_DIR", sDir, 1);
        ASSERT_TRUE(motiontest::StartCore(ORV_BIN_DIR));
        ASSERT_GE(mockdemo::LoadMockIo(), 0);
        ASSERT_TRUE(InitDCliTbl());
        ASSERT_TRUE(InitDCmdIntp());
        ASSERT_TRUE(InitDTcpSvr(0));
        cfgrig::SwapInFileForm(BuildExec);
        if (HasFatalFailure()) return;
        ASSERT_NE(g_pActExec, nullptr);
        m_pTask = g_pActExec->GetTask(0);
        m_pDrv = g_pActExec->GetIODriver(0)->pDriver;
        gen.reset(new DCmdGenerator(&relay));
        relay.SetCmdGenerator(gen.get());
        ASSERT_EQ(relay.StartClient(OSSOCK_LOOPBACK, GetDTcpSvrPort()), 0);
        XSHORT n = 1;
        ASSERT_EQ(gen->Init(&n, 3, 15, 16384, 0, 0, nullptr), 0);
        ASSERT_EQ(n, 0);
    }
    void TearDown() override
    {
        XSHORT n = 0;
        if (gen)
            gen->Exit(&n);
        relay.StopClient();
        motiontest::DropExecutives();
        ExitDTcpSvr();
        ExitDCmdIntp();
        ExitDCliTbl();
        motiontest::StopCore();
        std::string cmd = "rm -rf '" + m_sDir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }

    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) {
            XTimerStep();
            ASSERT_TRUE(WaitForRun(m_pDrv));
            ASSERT_TRUE(WaitForRun(m_pTask));
        }
    }
    DItemID Id(const char16_t* path)
    {
        DNamesAndIDs l(nullptr);
        l.AddItem(path, nullptr);
        XSHORT n = 1;
        EXPECT_EQ(gen->NamesToIDs(&n, &l), 0);
        EXPECT_EQ(n, 0) << std::string(path, path + std::char_traits<char16_t>::length(path)).c_str();
        _DNTII* e = nullptr;
        l.GetIndexedItem(0, &e);
        return e != nullptr ? e->ID : DItemID();
    }
    double Get(const char16_t* path)
    {
        _RGV r{};
        XSHORT n = 1;
        EXPECT_EQ(gen->GetValue(&n, Id(path), &r), 0);
        EXPECT_EQ(n, 0);
        const double d = GetDoubleFromAnyVar(&r.Value);
        ClearAnyVar(&r.Value);
        return d;
    }
    void Set(const char16_t* path, _XAV v)
    {
        XSHORT n = 1;
        _GTS ts = 0;
        EXPECT_EQ(gen->SetValue(&n, Id(path), &v, &ts), 0);
        EXPECT_EQ(n, 0);
    }

    std::string m_sDir;
    XTask* m_pTask = nullptr;
    XIODriver* m_pDrv = nullptr;
    DTcpClient relay;
    std::unique_ptr<DCmdGenerator> gen;
};

TEST_F(MotionConfig, DriveEnableAndReadThroughTheProtocol)
{
    // Disabled: the axis commands where the drive is while the drive moves to 5.
    Set(u"T.DRV:value", XAVDefDouble(5.0));
    Ticks(60);
    const double actual = Get(u"T.AXIS:ActualPos");
    EXPECT_GT(actual, 4.9);
    EXPECT_LE(actual, 5.0);
    EXPECT_EQ(Get(u"T.AXIS:CommandedPosition"), actual);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 0.0);
    EXPECT_EQ(Get(u"T.STAT:Valid"), 0.0);

    // Enable: StandStill at the drive's position, without a step.
    Set(u"T.PWR:Enable", XAVDefBool(1));
    Set(u"T.STAT:Enable", XAVDefBool(1));
    Ticks(3);
    EXPECT_EQ(Get(u"T.PWR:Status"), 1.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 1.0);
    EXPECT_EQ(Get(u"T.STAT:StandStill"), 1.0);
    EXPECT_EQ(Get(u"T.STAT:Valid"), 1.0);
    const double held = Get(u"T.AXIS:CommandedPosition");
    EXPECT_NEAR(held, 5.0, 0.1);
    EXPECT_EQ(Get(u"T.OUT:pos0"), held);
    EXPECT_EQ(Get(u"T.OUT:pos2"), held);
    EXPECT_EQ(Get(u"T.OUT:iState"), 1.0);
    const double tick = Get(u"T.OUT:iTick");
    EXPECT_GE(tick, 1.0);
    // Enabled, the axis holds its position whatever the drive reports; its ticks count.
    Set(u"T.DRV:value", XAVDefDouble(-3.0));
    Ticks(5);
    EXPECT_EQ(Get(u"T.AXIS:CommandedPosition"), held);
    EXPECT_LT(Get(u"T.AXIS:ActualPos"), held);
    EXPECT_EQ(Get(u"T.OUT:iTick"), tick + 5);
    EXPECT_EQ(Get(u"T.AXIS:ErrorID"), 0.0);

    // Disable: the commanded position follows the drive again.
    Set(u"T.PWR:Enable", XAVDefBool(0));
    Ticks(2);
    EXPECT_EQ(Get(u"T.PWR:Status"), 0.0);
    EXPECT_EQ(Get(u"T.STAT:Disabled"), 1.0);
    EXPECT_EQ(Get(u"T.AXIS:CommandedPosition"), Get(u"T.AXIS:ActualPos"));
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// Enabled, the axis is moved to an absolute target by MC_MoveAbsolute, commanded through the
// protocol: Busy and Active while it moves, Done at the target, the commanded position there.
TEST_F(MotionConfig, AbsoluteMoveThroughTheProtocol)
{
    Set(u"T.PWR:Enable", XAVDefBool(1));
    Ticks(3);
    ASSERT_EQ(Get(u"T.AXIS:iState"), 1.0);
    const double start = Get(u"T.AXIS:CommandedPosition");
    Set(u"T.MOV:Position", XAVDefDouble(start + 2.0));
    Set(u"T.MOV:Velocity", XAVDefDouble(0.5));
    Set(u"T.MOV:Execute", XAVDefBool(1));
    Ticks(50);
    EXPECT_EQ(Get(u"T.MOV:Busy"), 1.0);
    EXPECT_EQ(Get(u"T.MOV:Active"), 1.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 3.0);
    const double mid = Get(u"T.AXIS:CommandedPosition");
    EXPECT_GT(mid, start);
    EXPECT_LT(mid, start + 2.0);
    // 2 units at 0.5 unit/s with the axis's acceleration 1: 4.5 s.
    Ticks(460);
    EXPECT_EQ(Get(u"T.MOV:Done"), 1.0);
    EXPECT_EQ(Get(u"T.MOV:Error"), 0.0);
    EXPECT_EQ(Get(u"T.MOV:ErrorID"), 0.0);
    EXPECT_NEAR(Get(u"T.AXIS:CommandedPosition"), start + 2.0, 1e-6);
    EXPECT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 1.0);
    Set(u"T.MOV:Execute", XAVDefBool(0));
    Ticks(2);
    EXPECT_EQ(Get(u"T.MOV:Done"), 0.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

}  // namespace
