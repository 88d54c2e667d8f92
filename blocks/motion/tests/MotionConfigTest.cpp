// An axis end to end: a configuration of OM_Axis, MC_Power, MC_ReadStatus, OM_AxisOut,
// MC_MoveAbsolute and MC_Halt in
// a 10 ms task, with the simulation driver as the drive (the actual position is a lag of the
// position the drive is given), written in exec.orv form, read back and swapped in under the
// core's start-up (MotionLib_T and MockIo_T loaded as plug-ins), run on the manual clock and
// worked through the diagnostic protocol over TCP: the drive's target and Enable written,
// the axis's outputs read.
#include <gtest/gtest.h>

#include <array>
#include <sys/stat.h>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "CoreRig.h"
#include "MockDemo.h"
#include "MockIo.h"
#include "PluginRig.h"
#include "common/XLibPins.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "items/DNamesAndIDs.h"
#include "kinematics/McKinMachines.h"
#include "laws/McCam.h"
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

// Task "T" every 10 ms tick: POS = INSTD(1) -> AXIS.ActualPos; PWR, STAT, OUT, the absolute
// move MOV, the halt HALT, the velocity move VEL and the superimposed move SUP on AXIS.axisRef; the drive's target: DRV = OUTSTD(2), its input
// written by the client.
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
        orvcfg::NewBlock(Clsid(0x581), u"MOV"),    orvcfg::NewBlock(Clsid(0x589, 0xABC2), u"HALT"),
        orvcfg::NewBlock(Clsid(0x585), u"VEL"),    orvcfg::NewBlock(Clsid(0x584), u"SUP"),
    };
    XTask* task = cfgrig::NewTask(ex, blocks, u"T");
    if (task == nullptr)
        return nullptr;
    XBlock* pos = blocks[0];
    XBlock* axis = blocks[1];
    for (XSHORT k = 0; k < pos->GetOutCount(); ++k)
        if (XAVType(pos->GetOutAddr(k)) == XAV_EMPTY)
            *pos->GetOutAddr(k) = XAVDefDouble(0.0);
    orvcfg::SetInput(blocks[5], 0, 0.0);
    orvcfg::Connect(axis, Pin(axis, true, u"ActualPos"), 0, 0);
    for (int i : {2, 3, 4, 6, 7, 8, 9})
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
    // The configuration the test runs.
    virtual XExecutive* (*Builder() const)() { return &BuildExec; }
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
        cfgrig::SwapInFileForm(Builder());
        if (HasFatalFailure()) return;
        ASSERT_NE(g_pActExec, nullptr);
        m_pTask = g_pActExec->GetTask(0);
        m_pDrv = g_pActExec->GetIODriverCount() > 0 ? g_pActExec->GetIODriver(0)->pDriver : nullptr;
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
            if (m_pDrv != nullptr) {
                ASSERT_TRUE(WaitForRun(m_pDrv));
            }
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
    double Get(const char16_t* path) { return Get(Id(path)); }
    double Get(const DItemID& id)
    {
        _RGV r{};
        XSHORT n = 1;
        EXPECT_EQ(gen->GetValue(&n, id, &r), 0);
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

    // Enables AXIS through PWR: StandStill after three ticks.
    void PowerOn()
    {
        Set(u"T.PWR:Enable", XAVDefBool(1));
        Ticks(3);
        EXPECT_EQ(Get(u"T.AXIS:iState"), 1.0);
    }

    // Enables the axis (StandStill) and starts MOV by distance from where it stands, at 0.5
    // unit/s: the position it starts from.
    double EnableAndMove(double distance)
    {
        PowerOn();
        const double start = Get(u"T.AXIS:CommandedPosition");
        Set(u"T.MOV:Position", XAVDefDouble(start + distance));
        Set(u"T.MOV:Velocity", XAVDefDouble(0.5));
        Set(u"T.MOV:Execute", XAVDefBool(1));
        return start;
    }

    // The n axes of GRP powered (PWRi) and added (ADDi), the block named first (when given)
    // executed with Done, then the group enabled (EN): Standby.
    void EnableGroup(int n, const char16_t* first = nullptr)
    {
        for (const auto& [block, pin] : {std::pair{u"T.PWR", u":Enable"}, {u"T.ADD", u":Execute"}}) {
            for (int i = 0; i < n; ++i)
                Set((block + std::u16string(1, static_cast<char16_t>(u'0' + i)) + pin).c_str(), XAVDefBool(1));
            Ticks(2);
        }
        EXPECT_EQ(Get(u"T.ADD0:Done"), 1.0);
        if (first != nullptr) {
            Set((std::u16string(first) + u":Execute").c_str(), XAVDefBool(1));
            Ticks(1);
            EXPECT_EQ(Get((std::u16string(first) + u":Done").c_str()), 1.0);
        }
        Set(u"T.EN:Execute", XAVDefBool(1));
        Ticks(3);
        EXPECT_EQ(Get(u"T.EN:Done"), 1.0);
        ASSERT_EQ(Get(u"T.GRP:iState"), 1.0);
    }

    // The name of axis i's pin: "T.AX<i>:<pin>".
    static std::u16string AxisPin(int i, const char16_t* pin)
    {
        return u"T.AX" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u":" + pin;
    }

    // Starts the line L1 in machine coordinates from x0 to x1 and checks over 300 ticks that the
    // pose mapped forward from the N axes' commanded positions, read through the protocol every
    // tick, lies on the line, progresses along it and ends on the target.
    template <size_t N>
    void ExpectLineThroughMachine(std::array<double, N> (*forward)(const double*), const std::array<double, N>& x0,
                                  const std::array<double, N>& x1)
    {
        DItemID ids[N];
        for (size_t i = 0; i < N; ++i)
            ids[i] = Id(AxisPin(static_cast<int>(i), u"CommandedPosition").c_str());
        Set(u"T.L1:Execute", XAVDefBool(1));
        double den = 0.0;
        for (size_t i = 0; i < N; ++i)
            den += (x1[i] - x0[i]) * (x1[i] - x0[i]);
        double last = 0.0;
        int moving = 0;
        for (int k = 0; k < 300; ++k) {
            Ticks(1);
            double q[N];
            for (size_t i = 0; i < N; ++i)
                q[i] = Get(ids[i]);
            const std::array<double, N> x = forward(q);
            double num = 0.0;
            for (size_t i = 0; i < N; ++i)
                num += (x[i] - x0[i]) * (x1[i] - x0[i]);
            const double lambda = num / den;
            for (size_t i = 0; i < N; ++i)
                ASSERT_NEAR(x[i], x0[i] + lambda * (x1[i] - x0[i]), 1e-12) << "tick " << k << " coordinate " << i;
            ASSERT_GE(lambda, last - 1e-12) << "tick " << k;
            moving += lambda > last + 1e-9;
            last = lambda;
        }
        EXPECT_GT(moving, 50);
        EXPECT_NEAR(last, 1.0, 1e-12);
        EXPECT_EQ(Get(u"T.L1:Done"), 1.0);
        EXPECT_EQ(Get(u"T.GRP:ErrorID"), 0.0);
        EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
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
    const double start = EnableAndMove(2.0);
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

// The axis runs at 0.5 unit/s under MC_MoveVelocity; MC_MoveSuperimposed adds 1 unit on top of
// it (the second trajectory): the commanded position read through the protocol is the sum of
// both plans (0.5 unit/s times the time, plus the distance), the velocity move runs on in
// ContinuousMotion and InVelocity, the superimposed move Done.
TEST_F(MotionConfig, VelocityAndSuperimposedMovesThroughTheProtocol)
{
    Set(u"T.PWR:Enable", XAVDefBool(1));
    Ticks(3);
    ASSERT_EQ(Get(u"T.AXIS:iState"), 1.0);
    for (const auto& [name, v] : {std::pair{u"T.VEL:Velocity", 0.5}, {u"T.VEL:Acceleration", 1.0},
                                  {u"T.VEL:Deceleration", 1.0}, {u"T.VEL:Direction", 1.0},
                                  {u"T.VEL:BufferMode", 1.0}, {u"T.SUP:Distance", 1.0},
                                  {u"T.SUP:VelocityDiff", 0.4}, {u"T.SUP:Acceleration", 1.0},
                                  {u"T.SUP:Deceleration", 1.0}})
        Set(name, XAVDefDouble(v));
    Set(u"T.VEL:Execute", XAVDefBool(1));
    Ticks(60);
    EXPECT_EQ(Get(u"T.VEL:InVelocity"), 1.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 4.0);
    EXPECT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.5);
    const DItemID pos = Id(u"T.AXIS:CommandedPosition");
    const double p0 = Get(pos);
    Set(u"T.SUP:Execute", XAVDefBool(1));
    Ticks(1);
    EXPECT_EQ(Get(u"T.SUP:Active"), 1.0);
    // 1 unit at 0.4 unit/s with acceleration 1: 2.9 s.
    Ticks(349);
    EXPECT_EQ(Get(u"T.SUP:Done"), 1.0);
    EXPECT_EQ(Get(u"T.SUP:ErrorID"), 0.0);
    EXPECT_EQ(Get(u"T.VEL:InVelocity"), 1.0);
    EXPECT_EQ(Get(u"T.VEL:ErrorID"), 0.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 4.0);
    EXPECT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.5);
    EXPECT_NEAR(Get(pos) - p0, 0.5 * 350 * 0.01 + 1.0, 1e-9);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// The axis moving under MC_MoveAbsolute at 0.5 unit/s is halted by a client's write of the
// halt's Execute: the commanded position and velocity, read through the protocol every tick,
// follow the planned stop (the axis's deceleration 1, no jerk limit: v = 0.5 - t, s = 0.5 t -
// t^2 / 2 from the commanded state of the tick the halt starts in, in which the axis has
// already put it out); Done on the 50th tick after that one, the first at rest, 0.125 further on;
// the move CommandAborted; the axis DiscreteMotion while braking, StandStill after the hand-over.
TEST_F(MotionConfig, HaltThroughTheProtocol)
{
    EnableAndMove(20.0);
    Ticks(150);
    ASSERT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.5);
    const DItemID pos = Id(u"T.AXIS:CommandedPosition"), vel = Id(u"T.AXIS:CommandedVelocity"),
                  done = Id(u"T.HALT:Done"), busy = Id(u"T.HALT:Busy");
    Set(u"T.HALT:Execute", XAVDefBool(1));
    Ticks(1);
    const double p0 = Get(pos);
    EXPECT_EQ(Get(vel), 0.5);
    EXPECT_EQ(Get(busy), 1.0);
    EXPECT_EQ(Get(u"T.HALT:Active"), 1.0);
    const double T = 0.01;
    for (int j = 1; j <= 50; ++j) {
        Ticks(1);
        const double tau = j * T;
        ASSERT_NEAR(Get(vel), 0.5 - tau, 1e-12) << "tick " << j;
        ASSERT_NEAR(Get(pos), p0 + 0.5 * tau - tau * tau / 2.0, 1e-9) << "tick " << j;
        ASSERT_EQ(Get(done), j == 50 ? 1.0 : 0.0) << "tick " << j;
        ASSERT_EQ(Get(busy), j == 50 ? 0.0 : 1.0) << "tick " << j;
        if (j == 1) {
            EXPECT_EQ(Get(u"T.MOV:CommandAborted"), 1.0);
            EXPECT_EQ(Get(u"T.AXIS:iState"), 3.0);
        }
    }
    EXPECT_EQ(Get(vel), 0.0);
    EXPECT_NEAR(Get(pos), p0 + 0.125, 1e-9);
    // The halt hands the axis over in the tick after Done; the axis shows it from its next
    // cycle on.
    Ticks(1);
    EXPECT_EQ(Get(done), 1.0);
    Set(u"T.HALT:Execute", XAVDefBool(0));
    Ticks(1);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 1.0);
    EXPECT_EQ(Get(done), 0.0);
    EXPECT_EQ(Get(u"T.HALT:ErrorID"), 0.0);
    EXPECT_NEAR(Get(pos), p0 + 0.125, 1e-9);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// ---- A group of three axes --------------------------------------------------------------

// Task "T": the group GRP of n axes AX0.. (McsCount and AcsCount n, PosCount up to 3,
// Velocity and Acceleration 1), then the blocks of extra with their input 0 (uAxesGroup)
// connected to GRP.refGroup, then PWR0.. (MC_Power of each axis), ADD0.. (MC_AddAxisToGroup
// of each axis to GRP) and EN (MC_GroupEnable of GRP). setup configures the extra blocks
// (indexes 1 + n ...); modules are the block libraries the configuration names.
XExecutive* GroupExec(int n, std::vector<std::pair<XDWORD, const char16_t*>> extra,
                      const std::function<void(const std::vector<XBlock*>&)>& setup,
                      std::initializer_list<const XCHAR*> modules = {u"MotionLib"})
{
    XExecutive* ex = cfgrig::NewExec(10000000, modules);
    if (ex == nullptr)
        return nullptr;
    const XSHORT nAx = static_cast<XSHORT>(n), nEx = static_cast<XSHORT>(extra.size());
    std::vector<XBlock*> blocks = {orvcfg::NewBlock(Clsid(0x5D0), u"GRP")};
    auto named = [](const char16_t* prefix, int i) {
        std::u16string s(prefix);
        s.push_back(static_cast<char16_t>(u'0' + i));
        return s;
    };
    for (int i = 0; i < n; ++i)
        blocks.push_back(orvcfg::NewBlock(Clsid(0x572), named(u"AX", i).c_str()));
    for (const auto& [cls, name] : extra)
        blocks.push_back(orvcfg::NewBlock(Clsid(cls), name));
    for (int i = 0; i < n; ++i)
        blocks.push_back(orvcfg::NewBlock(Clsid(0x573), named(u"PWR", i).c_str()));
    for (int i = 0; i < n; ++i)
        blocks.push_back(orvcfg::NewBlock(Clsid(0x611), named(u"ADD", i).c_str()));
    blocks.push_back(orvcfg::NewBlock(Clsid(0x60E), u"EN"));
    XTask* task = cfgrig::NewTask(ex, blocks, u"T", true);
    if (task == nullptr)
        return nullptr;
    auto set = [](XBlock* b, const char16_t* name, double v) {
        XSetPinDouble(&b->GetInAddr(Pin(b, true, name))->xav, v);
    };
    XBlock* grp = blocks[0];
    for (const auto& [name, v] : {std::pair{u"McsCount", 1.0 * n}, {u"AcsCount", 1.0 * n},
                                  {u"PosCount", n < 3 ? 1.0 * n : 3.0}, {u"Velocity", 1.0}, {u"Acceleration", 1.0}})
        set(grp, name, v);
    for (int i = 1; i <= n; ++i)
        for (const auto& [name, v] :
             {std::pair{u"MaxPosSystem", 100.0}, {u"MinPosSystem", -100.0}, {u"SWLimitPos", 50.0},
              {u"SWLimitNeg", -50.0}, {u"MaxVelocitySystem", 2.0}, {u"MaxVelocityAppl", 1.0},
              {u"MaxAccelerationSystem", 4.0}, {u"MaxAccelerationAppl", 1.0}, {u"MaxDecelerationSystem", 2.0},
              {u"MaxDecelerationAppl", 1.0}, {u"MaxPositionLag", 1.0}})
            set(blocks[static_cast<size_t>(i)], name, v);
    for (XSHORT i = 0; i < nEx; ++i)
        orvcfg::Connect(blocks[static_cast<size_t>(1 + nAx + i)], 0, 0, 0);  // uAxesGroup <- GRP.refGroup
    const XSHORT pwr = static_cast<XSHORT>(1 + nAx + nEx), add = static_cast<XSHORT>(pwr + nAx);
    for (XSHORT i = 0; i < nAx; ++i) {
        orvcfg::Connect(blocks[static_cast<size_t>(pwr + i)], 0, static_cast<XSHORT>(1 + i), 0);
        orvcfg::Connect(blocks[static_cast<size_t>(add + i)], 0, 0, 0);
        orvcfg::Connect(blocks[static_cast<size_t>(add + i)], 1, static_cast<XSHORT>(1 + i), 0);
    }
    orvcfg::Connect(blocks.back(), 0, 0, 0);
    setup(blocks);
    return cfgrig::AddTaskInLevel(ex, task);
}

// Sets input name of block b.
void SetIn(XBlock* b, const char16_t* name, double v) { XSetPinDouble(&b->GetInAddr(Pin(b, true, name))->xav, v); }
// Fills array arr of block b with v (a non-ring array of that many elements).
void Fill(XBlock* b, XSHORT arr, std::vector<double> v)
{
    _XABV* a = b->GetArrAddr(arr);
    std::copy(v.begin(), v.end(), reinterpret_cast<double*>(a->pData));
    a->lHead = static_cast<XLONG>(v.size()) * 8;
    a->lTail = 0;
}

// Three axes with identity kinematics: a line L1 to (0.5, 0, 0), a quarter arc C1 about
// (0.5, 0.25, 0) to (0.75, 0.25, 0) and a line L2 back to the origin, the last two buffered;
// the targets in the blocks' stored parameter arrays.
XExecutive* BuildGroupExec()
{
    return GroupExec(3, {{0x5D6, u"L1"}, {0x5D8, u"C1"}, {0x5D6, u"L2"}}, [](const std::vector<XBlock*>& blocks) {
        for (size_t i = 4; i < 7; ++i) {
            SetIn(blocks[i], u"CoordSystem", 2);
            SetIn(blocks[i], u"BufferMode", i == 4 ? 1 : 2);
            SetIn(blocks[i], u"Velocity", i == 5 ? 0.25 : 0.5);
            // The arc's tangential acceleration with its normal 0.25 within the axes' 1, so
            // that the group plans it as a trapezoid.
            SetIn(blocks[i], u"Acceleration", i == 5 ? 0.96 : 1.0);
        }
        SetIn(blocks[5], u"CircMode", 2);
        Fill(blocks[4], 0, {0.5, 0.0, 0.0});
        Fill(blocks[5], 0, {0.75, 0.25, 0.0});
        Fill(blocks[5], 1, {0.5, 0.25, 0.0});
        Fill(blocks[6], 0, {0.0, 0.0, 0.0});
    });
}

class GroupConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildGroupExec; }
};

// The trapezoid of a segment of length L at velocity v and acceleration a: the path position
// at t.
double Trapezoid(double L, double v, double a, double t)
{
    const double ta = v / a, T = L / v + ta;
    if (t <= 0.0)
        return 0.0;
    if (t < ta)
        return a * t * t / 2.0;
    if (t < T - ta)
        return a * ta * ta / 2.0 + v * (t - ta);
    if (t < T)
        return L - a * (T - t) * (T - t) / 2.0;
    return L;
}

// The three commands run through as one queue, started through the protocol; the axes'
// commanded positions, read through the protocol every tick, are the planned path at the
// sample times: each segment a trapezoid in its path length (the line, the arc about its
// centre), starting at rest where the one before ended.
TEST_F(GroupConfig, LinearAndCircularMovesThroughTheProtocol)
{
    EnableGroup(3);
    const DItemID ids[3] = {Id(u"T.AX0:CommandedPosition"), Id(u"T.AX1:CommandedPosition"),
                            Id(u"T.AX2:CommandedPosition")};
    for (const char16_t* p : {u"T.L1:Execute", u"T.C1:Execute", u"T.L2:Execute"})
        Set(p, XAVDefBool(1));
    std::vector<std::array<double, 3>> trace;
    for (int k = 0; k < 800; ++k) {
        Ticks(1);
        trace.push_back({Get(ids[0]), Get(ids[1]), Get(ids[2])});
    }
    EXPECT_EQ(Get(u"T.L1:Done"), 1.0);
    EXPECT_EQ(Get(u"T.C1:Done"), 1.0);
    EXPECT_EQ(Get(u"T.L2:Done"), 1.0);
    EXPECT_EQ(Get(u"T.GRP:ErrorID"), 0.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);

    // The segments: path length, velocity, and the point at path position s.
    const double T = 0.01, r = 0.25;
    struct Segment {
        double L, v, a;
        std::function<std::array<double, 3>(double)> at;
    };
    const double l2 = std::hypot(0.75, 0.25);
    const Segment segs[] = {
        {0.5, 0.5, 1.0, [](double s) { return std::array<double, 3>{s, 0.0, 0.0}; }},
        {r * M_PI / 2.0, 0.25, 0.96,
         [r](double s) { return std::array<double, 3>{0.5 + r * std::sin(s / r), 0.25 - r * std::cos(s / r), 0.0}; }},
        {l2, 0.5, 1.0,
         [l2](double s) { return std::array<double, 3>{0.75 * (1.0 - s / l2), 0.25 * (1.0 - s / l2), 0.0}; }},
    };
    size_t k = 0;
    std::array<double, 3> from = {0.0, 0.0, 0.0};
    for (const Segment& seg : segs) {
        // The first sample that leaves the segment's start: its sample time is the one it
        // matches (the group samples two ticks ahead of the axes).
        while (k < trace.size() && std::fabs(trace[k][0] - from[0]) + std::fabs(trace[k][1] - from[1]) < 1e-12)
            ++k;
        ASSERT_LT(k, trace.size());
        int j0 = 1;
        for (int j = 2; j <= 3; ++j)
            if (std::fabs(trace[k][0] - seg.at(Trapezoid(seg.L, seg.v, seg.a, j * T))[0]) +
                    std::fabs(trace[k][1] - seg.at(Trapezoid(seg.L, seg.v, seg.a, j * T))[1]) <
                std::fabs(trace[k][0] - seg.at(Trapezoid(seg.L, seg.v, seg.a, j0 * T))[0]) +
                    std::fabs(trace[k][1] - seg.at(Trapezoid(seg.L, seg.v, seg.a, j0 * T))[1]))
                j0 = j;
        const double tEnd = seg.L / seg.v + seg.v / seg.a;
        for (size_t k0 = k; k < trace.size(); ++k) {
            const double t = (static_cast<double>(k - k0) + j0) * T;
            const std::array<double, 3> p = seg.at(Trapezoid(seg.L, seg.v, seg.a, t));
            for (int i = 0; i < 3; ++i)
                ASSERT_NEAR(trace[k][static_cast<size_t>(i)], p[static_cast<size_t>(i)], 1e-9)
                    << "tick " << k << " axis " << i << " t " << t;
            if (t >= tEnd)
                break;
        }
        from = seg.at(seg.L);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(trace.back()[static_cast<size_t>(i)], 0.0, 1e-12);
}

// Three axes tracking a position stream: three sine generators SG0..SG2 (BasicLib_T) written
// into a vector by VEC (RTOV), whose reference is TRK's posvel (OM_GroupTrack, positions, rate
// over two ticks).
XExecutive* BuildTrackExec()
{
    return GroupExec(
        3, {{0x4FE, u"SG0"}, {0x4FE, u"SG1"}, {0x4FE, u"SG2"}, {0x5D1, u"VEC"}, {0x5F8, u"TRK"}},
        [](const std::vector<XBlock*>& blocks) {
            for (size_t i = 4; i < 8; ++i)
                blocks[i]->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;  // isig, uVec: not the group
            const double amp[3] = {0.1, -0.05, 0.08}, freq[3] = {0.25, 0.4, 0.2};
            for (size_t i = 0; i < 3; ++i) {
                SetIn(blocks[4 + i], u"isig", 1);
                SetIn(blocks[4 + i], u"amp", amp[i]);
                SetIn(blocks[4 + i], u"freq", freq[i]);
                orvcfg::Connect(blocks[7], static_cast<XSHORT>(1 + i), static_cast<XSHORT>(4 + i), 0);
            }
            SetIn(blocks[7], u"n", 3);
            orvcfg::Connect(blocks[8], 1, 7, 0);  // TRK.posvel <- VEC.yVec
            SetIn(blocks[8], u"iLen", 2);
        },
        {u"MotionLib", u"BasicLib"});
}

class TrackConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildTrackExec; }
};

// TRACKP set through the protocol: the axes' commanded positions, velocities and accelerations,
// read through the protocol every tick, stay within the group's limits and change
// continuously; after the catch-up they are the generators' values a fixed number of ticks
// earlier (the group's pipeline), InTrack 1. TRACKP cleared: the group brakes to rest and is
// released.
TEST_F(TrackConfig, GroupFollowsAPositionStreamThroughTheProtocol)
{
    EnableGroup(3);
    DItemID pos[3], vel[3], ref[3];
    for (int i = 0; i < 3; ++i) {
        const std::u16string ax = u"T.AX" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        pos[i] = Id((ax + u":CommandedPosition").c_str());
        vel[i] = Id((ax + u":CommandedVelocity").c_str());
        ref[i] = Id((u"T.SG" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u":y").c_str());
    }
    Set(u"T.TRK:TRACKP", XAVDefBool(1));
    const double T = 0.01;
    std::vector<std::array<double, 3>> refs, poss;
    std::array<double, 3> v0{};
    for (int k = 0; k < 400; ++k) {
        Ticks(1);
        std::array<double, 3> r{}, p{};
        for (int i = 0; i < 3; ++i) {
            r[static_cast<size_t>(i)] = Get(ref[i]);
            p[static_cast<size_t>(i)] = Get(pos[i]);
            const double v = Get(vel[i]);
            ASSERT_LE(std::fabs(v), 1.0 + 1e-9) << "tick " << k;
            ASSERT_LE(std::fabs(v - v0[static_cast<size_t>(i)]), 1.0 * T * (1 + 1e-6) + 1e-12) << "tick " << k;
            v0[static_cast<size_t>(i)] = v;
        }
        refs.push_back(r);
        poss.push_back(p);
    }
    EXPECT_EQ(Get(u"T.TRK:InTrack"), 1.0);
    EXPECT_EQ(Get(u"T.TRK:Busy"), 1.0);
    EXPECT_EQ(Get(u"T.TRK:ErrorID"), 0.0);
    double lo = 1.0, hi = -1.0;
    for (const auto& r : refs) {
        lo = std::fmin(lo, r[0]);
        hi = std::fmax(hi, r[0]);
    }
    EXPECT_GT(hi - lo, 0.15);  // the stream moves: most of a sine of amplitude 0.1
    // The delay that puts the last positions onto the references.
    int delay = -1;
    for (int d = 0; d <= 4 && delay < 0; ++d)
        if (std::fabs(poss.back()[0] - refs[refs.size() - 1 - static_cast<size_t>(d)][0]) < 1e-9)
            delay = d;
    ASSERT_GE(delay, 0);
    for (size_t k = 200; k < poss.size(); ++k)
        for (size_t i = 0; i < 3; ++i)
            ASSERT_NEAR(poss[k][i], refs[k - static_cast<size_t>(delay)][i], 1e-9) << "tick " << k << " axis " << i;

    Set(u"T.TRK:TRACKP", XAVDefBool(0));
    Ticks(150);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Get(vel[i]), 0.0) << i;
    EXPECT_EQ(Get(u"T.TRK:Busy"), 0.0);
    EXPECT_EQ(Get(u"T.TRK:Error"), 0.0);
    EXPECT_EQ(Get(u"T.GRP:iState"), 1.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// Four axes driven through the planar parallel machine (KIN, radians, configuration 4: both arms
// along +x at axis positions 0, the first elbow clockwise of its wrist ray) and a line L1 in
// machine coordinates from where the axes stand to kParaTarget.
const McKin2DparaGeo kPara = {0.4, 0.35, 0.5, 0.1, 2.0 * M_PI, 4};
std::array<double, 4> ParaForward(const double* q)
{
    double in[16] = {}, out[16] = {};
    std::copy(q, q + 4, in);
    EXPECT_EQ(mcKin2DparaCalc(kPara, 8, 4, 4, in, out), XR_OK);
    return {out[0], out[1], out[2], out[3]};
}
std::array<double, 4> ParaStart()
{
    const double q0[4] = {};
    return ParaForward(q0);
}
std::array<double, 4> ParaTarget()
{
    const std::array<double, 4> x0 = ParaStart();
    return {x0[0] - 0.05, x0[1] + 0.04, x0[2] + 0.02, x0[3]};
}

XExecutive* BuildParaExec()
{
    return GroupExec(4, {{0x5FB, u"KIN"}, {0x5D6, u"L1"}}, [](const std::vector<XBlock*>& blocks) {
        XBlock* kin = blocks[5];
        XBlock* line = blocks[6];
        for (const auto& [name, v] : {std::pair{u"l0", kPara.l0}, {u"l1", kPara.l1}, {u"l2", kPara.l2},
                                      {u"l3", kPara.l3}, {u"arot", kPara.arot}, {u"imode", 1.0 * kPara.imode}})
            SetIn(kin, name, v);
        for (const auto& [name, v] : {std::pair{u"CoordSystem", 2.0}, {u"BufferMode", 1.0}, {u"Velocity", 0.1},
                                      {u"Acceleration", 0.2}})
            SetIn(line, name, v);
        const std::array<double, 4> x1 = ParaTarget();
        Fill(line, 0, {x1.begin(), x1.end()});
    });
}

class ParaConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildParaExec; }
};

// The machine installed and the group enabled through the protocol, then the line: the axes'
// commanded positions read through the protocol every tick, mapped forward through the
// machine, lie on the line, progress along it and end on the target.
TEST_F(ParaConfig, LineThroughTheParallelMachine)
{
    EnableGroup(4, u"T.KIN");
    ExpectLineThroughMachine(&ParaForward, ParaStart(), ParaTarget());
}

// Six axes driven through the articulated arm (KIN, radians, configuration 0 after the group's
// enable) from the joints kArmStart, and a line L1 in machine coordinates (position and the
// flange's angles) to kArmTarget.
const McKinArmGeo kArmGeo = {0.4, 0.5, 0.45, 0.12, 2.0 * M_PI, 2.0 * M_PI};
constexpr std::array<double, 6> kArmStart = {0.2, 0.3, 0.4, 0.5, -0.6, 0.7};
std::array<double, 6> ArmForward(const double* q)
{
    double in[24] = {}, out[24] = {};
    std::copy(q, q + 6, in);
    McKinArmState st{0.0, 0};
    EXPECT_EQ(mcKinArmCalc(kArmGeo, st, 8, 6, 6, in, out), XR_OK);
    return {out[0], out[1], out[2], out[3], out[4], out[5]};
}
std::array<double, 6> ArmTarget()
{
    std::array<double, 6> x = ArmForward(kArmStart.data());
    const double d[6] = {0.03, -0.04, 0.02, 0.05, -0.03, 0.04};
    for (int i = 0; i < 6; ++i)
        x[i] += d[i];
    return x;
}

XExecutive* BuildArmExec()
{
    return GroupExec(6, {{0x5FA, u"KIN"}, {0x5D6, u"L1"}}, [](const std::vector<XBlock*>& blocks) {
        XBlock* kin = blocks[7];
        XBlock* line = blocks[8];
        for (const auto& [name, v] : {std::pair{u"l1", kArmGeo.l1}, {u"l2", kArmGeo.l2}, {u"l3", kArmGeo.l3},
                                      {u"l4", kArmGeo.l4}, {u"arot", kArmGeo.arot}, {u"mrot", kArmGeo.mrot}})
            SetIn(kin, name, v);
        for (const auto& [name, v] : {std::pair{u"CoordSystem", 2.0}, {u"BufferMode", 1.0}, {u"Velocity", 0.1},
                                      {u"Acceleration", 0.2}})
            SetIn(line, name, v);
        const std::array<double, 6> x1 = ArmTarget();
        Fill(line, 0, {x1.begin(), x1.end()});
    });
}

class ArmConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildArmExec; }
};

// The axes placed at the start joints and the arm installed and the group enabled through the
// protocol (the machine position from the axes), then the line: the flange pose computed from
// the axes' commanded positions, read through the protocol every tick, lies on the line,
// progresses along it and ends on the target.
TEST_F(ArmConfig, LineThroughTheArm)
{
    for (int i = 0; i < 6; ++i)
        Set(AxisPin(i, u"ActualPos").c_str(), XAVDefDouble(kArmStart[static_cast<size_t>(i)]));
    Ticks(2);
    EnableGroup(6, u"T.KIN");
    for (int i = 0; i < 6; ++i)
        ASSERT_NEAR(Get(AxisPin(i, u"CommandedPosition").c_str()), kArmStart[static_cast<size_t>(i)], 1e-12)
            << "axis " << i;
    ExpectLineThroughMachine(&ArmForward, ArmForward(kArmStart.data()), ArmTarget());
}

}  // namespace

namespace {

// Task "T" of one axis: POS (the drive's position), AXIS, PWR, then the blocks of extra (by
// class-identifier number and name) with their input 0 connected to AXIS.axisRef, the axis's
// limits set; setup configures the blocks (extra ones from index 3). bBasic adds BasicLib to
// the modules the configuration names.
XExecutive* AxisExec(std::vector<std::pair<XDWORD, const char16_t*>> extra, bool bBasic,
                     const std::function<void(const std::vector<XBlock*>&)>& setup)
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(10000000);
    bool ok = ex->SetModuleCount(bBasic ? 3 : 2) && ex->AddModule(u"MotionLib") == 0 &&
              ex->AddModule(u"MockIo") == 1 && (!bBasic || ex->AddModule(u"BasicLib") == 2) &&
              ex->SetIODriverCount(1) && ex->AddIODriver(1, 64000, 5, u"MockIo", u"DRIVE", u"") == 0;
    XIODriver* drv = ok ? NewDrive() : nullptr;
    ok = ok && drv != nullptr && ex->SetIODriver(0, drv) == XR_OK;
    if (!ok) {
        delete drv;
        delete ex;
        return nullptr;
    }
    std::vector<XBlock*> blocks = {orvcfg::NewInStd(u"POS", 0, 1), orvcfg::NewBlock(Clsid(0x572), u"AXIS"),
                                   orvcfg::NewBlock(Clsid(0x573), u"PWR")};
    for (const auto& [xxx, name] : extra)
        blocks.push_back(orvcfg::NewBlock(Clsid(xxx), name));
    XTask* task = cfgrig::NewTask(ex, blocks, u"T", true);
    if (task == nullptr)
        return nullptr;
    XBlock* pos = blocks[0];
    XBlock* axis = blocks[1];
    for (XSHORT k = 0; k < pos->GetOutCount(); ++k)
        if (XAVType(pos->GetOutAddr(k)) == XAV_EMPTY)
            *pos->GetOutAddr(k) = XAVDefDouble(0.0);
    orvcfg::Connect(axis, Pin(axis, true, u"ActualPos"), 0, 0);
    orvcfg::Connect(blocks[2], 0, 1, 0);
    for (size_t i = 3; i < blocks.size(); ++i)
        orvcfg::Connect(blocks[i], 0, 1, 0);
    const std::pair<const char16_t*, double> params[] = {
        {u"MaxPosSystem", 1000},       {u"MinPosSystem", -1000},     {u"SWLimitPos", 900},
        {u"SWLimitNeg", -900},         {u"MaxVelocitySystem", 2},    {u"MaxVelocityAppl", 1},
        {u"MaxAccelerationSystem", 4}, {u"MaxAccelerationAppl", 1},  {u"MaxDecelerationSystem", 4},
        {u"MaxDecelerationAppl", 1},   {u"MaxTorque", 10},
    };
    for (const auto& [name, v] : params)
        XSetPinDouble(&axis->GetInAddr(Pin(axis, true, name))->xav, v);
    setup(blocks);
    return cfgrig::AddTaskInLevel(ex, task);
}

// Homing end to end: AXIS, PWR and the homing block HOME (mode 1) with a comparator CMP
// (BasicLib_T) on the axis's commanded position as its home switch: LIMZ <- CMP.Y, on from 0.3.
XExecutive* BuildHomeExec()
{
    return AxisExec({{0x58A, u"HOME"}, {0x43F, u"CMP"}}, true, [](const std::vector<XBlock*>& blocks) {
        XBlock* axis = blocks[1];
        XBlock* cmp = blocks[4];
        orvcfg::Connect(axis, Pin(axis, true, u"LIMZ"), 4, 0);
        orvcfg::Connect(cmp, 0, 1, Pin(axis, false, u"CommandedPosition"));
        SetIn(cmp, u"u2", 0.3);
        SetIn(cmp, u"hys", 1e-4);
    });
}

class HomeConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildHomeExec; }
};

// The axis homes in mode 1 onto the comparator's edge: Done, the logical position read through
// the protocol is the referenced position, at rest, the axis StandStill.
TEST_F(HomeConfig, HomesOntoAComparatorThroughTheProtocol)
{
    PowerOn();
    for (const auto& [name, v] : {std::pair{u"T.HOME:Velocity", 0.5}, {u"T.HOME:Acceleration", 1.0},
                                  {u"T.HOME:TorqueLimit", 5.0}, {u"T.HOME:TimeLimit", 100.0},
                                  {u"T.HOME:DistanceLimit", 100.0}, {u"T.HOME:Position", 7.0},
                                  {u"T.HOME:Direction", 1.0}, {u"T.HOME:HomingMode", 1.0}})
        Set(name, XAVDefDouble(v));
    Set(u"T.HOME:Execute", XAVDefBool(1));
    Ticks(20);
    EXPECT_EQ(Get(u"T.HOME:Busy"), 1.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 2.0);
    Ticks(300);
    EXPECT_EQ(Get(u"T.HOME:Done"), 1.0);
    EXPECT_EQ(Get(u"T.HOME:ErrorID"), 0.0);
    // The logical position is the referenced one; the drive command took the actual position at
    // the event (0: the drive is not moved in this configuration) and is back on it.
    EXPECT_NEAR(Get(u"T.AXIS:s0") + Get(u"T.AXIS:s"), 7.0, 1e-9);
    EXPECT_NEAR(Get(u"T.AXIS:CommandedPosition"), 0.0, 1e-9);
    EXPECT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 1.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// ---- A master and a geared slave ----------------------------------------------------------

// Task "T": the master axis AX0 and the slave AX1 (the drives not connected), PWR0 and PWR1
// (MC_Power of each), VEL (MC_MoveVelocity on AX0) and GEAR (a coupling block of class xxx,
// uMaster AX0, uSlave AX1); both axes with the velocity limits v (system, application) and the
// acceleration and deceleration limits a (system, application).
struct CoupledLimits {
    double vSys, vAppl, aSys, aAppl;
};
XExecutive* BuildCoupledExec(XDWORD xxx, const CoupledLimits& lim)
{
    XExecutive* ex = cfgrig::NewExec(10000000, {u"MotionLib"});
    if (ex == nullptr)
        return nullptr;
    std::vector<XBlock*> blocks = {orvcfg::NewBlock(Clsid(0x572), u"AX0"), orvcfg::NewBlock(Clsid(0x572), u"AX1"),
                                   orvcfg::NewBlock(Clsid(0x573), u"PWR0"), orvcfg::NewBlock(Clsid(0x573), u"PWR1"),
                                   orvcfg::NewBlock(Clsid(0x585), u"VEL"), orvcfg::NewBlock(Clsid(xxx), u"GEAR")};
    XTask* task = cfgrig::NewTask(ex, blocks, u"T");
    if (task == nullptr)
        return nullptr;
    for (size_t i : {0, 1})
        for (const auto& [name, v] :
             {std::pair{u"MaxPosSystem", 1000.0}, {u"MinPosSystem", -1000.0}, {u"SWLimitPos", 900.0},
              {u"SWLimitNeg", -900.0}, {u"MaxVelocitySystem", lim.vSys}, {u"MaxVelocityAppl", lim.vAppl},
              {u"MaxAccelerationSystem", lim.aSys}, {u"MaxAccelerationAppl", lim.aAppl},
              {u"MaxDecelerationSystem", lim.aSys}, {u"MaxDecelerationAppl", lim.aAppl}})
            SetIn(blocks[i], name, v);
    orvcfg::Connect(blocks[2], 0, 0, 0);
    orvcfg::Connect(blocks[3], 0, 1, 0);
    orvcfg::Connect(blocks[4], 0, 0, 0);
    orvcfg::Connect(blocks[5], 0, 0, 0);
    orvcfg::Connect(blocks[5], 1, 1, 0);
    return cfgrig::AddTaskInLevel(ex, task);
}

// GEAR is MC_GearIn.
XExecutive* BuildGearExec() { return BuildCoupledExec(0x5B6, {2.0, 1.0, 4.0, 1.0}); }

// A configuration of BuildCoupledExec: both axes enabled, VEL's pins for velocity v (its
// acceleration and deceleration v per second, Aborting) and GEAR's pins set.
class CoupledConfig : public MotionConfig {
protected:
    void EnableWithMasterAt(double v, std::initializer_list<std::pair<const char16_t*, double>> gear)
    {
        Set(u"T.PWR0:Enable", XAVDefBool(1));
        Set(u"T.PWR1:Enable", XAVDefBool(1));
        Ticks(3);
        ASSERT_EQ(Get(u"T.AX1:iState"), 1.0);
        for (const auto& [name, x] : {std::pair{u"T.VEL:Velocity", v}, {u"T.VEL:Acceleration", v},
                                      {u"T.VEL:Deceleration", v}, {u"T.VEL:Direction", 1.0}, {u"T.VEL:BufferMode", 1.0}})
            Set(name, XAVDefDouble(x));
        for (const auto& [name, x] : gear)
            Set(name, XAVDefDouble(x));
    }
};

class GearConfig : public CoupledConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildGearExec; }
};

// The master runs at 0.4 under MC_MoveVelocity; MC_GearIn 2/1 (Acceleration 0.5) ramps the
// slave to 0.8 and couples: once InGear, the commanded positions read through the protocol every tick keep the
// ratio (the slave's travel twice the master's), the slave in "Synchronized motion".
TEST_F(GearConfig, SlaveKeepsTheRatioThroughTheProtocol)
{
    EnableWithMasterAt(0.4, {{u"T.GEAR:RatioNumerator", 2.0}, {u"T.GEAR:RatioDenominator", 1.0},
                             {u"T.GEAR:Acceleration", 0.5}, {u"T.GEAR:Deceleration", 0.5}});
    Set(u"T.VEL:Execute", XAVDefBool(1));
    Ticks(110);
    ASSERT_EQ(Get(u"T.VEL:InVelocity"), 1.0);
    Set(u"T.GEAR:Execute", XAVDefBool(1));
    int n = 0;
    while (Get(u"T.GEAR:InGear") == 0.0 && n++ < 400)
        Ticks(1);
    ASSERT_EQ(Get(u"T.GEAR:InGear"), 1.0);
    EXPECT_GE(n, 150);  // the ramp from rest to 0.8 at 0.5: 1.6 s
    EXPECT_EQ(Get(u"T.AX1:iState"), 5.0);
    const DItemID master = Id(u"T.AX0:CommandedPosition"), slave = Id(u"T.AX1:CommandedPosition");
    const double m0 = Get(master), s0 = Get(slave);
    for (int k = 0; k < 100; ++k) {
        Ticks(1);
        ASSERT_NEAR(Get(slave) - s0, 2.0 * (Get(master) - m0), 1e-9) << "tick " << k;
    }
    EXPECT_GT(Get(master) - m0, 0.3);
    EXPECT_EQ(Get(u"T.GEAR:ErrorID"), 0.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// ---- A slave geared in at a position -----------------------------------------------------

// GEAR is MC_GearInPos.
XExecutive* BuildGearInPosExec() { return BuildCoupledExec(0x5BD, {4.0, 2.0, 20.0, 10.0}); }

class GearInPosConfig : public CoupledConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildGearInPosExec; }
};

// The master runs up to 0.4 under MC_MoveVelocity; MC_GearInPos 2/1 waits until the master is
// within 1 of MasterSyncPosition 3, then ramps the slave in onto the geared target. Read through
// the protocol every tick from InSync on, the slave's position is 2 + 2 (master - 3): the slave
// passes 2 in the tick in which the master passes 3, with twice its velocity.
TEST_F(GearInPosConfig, SyncPositionsMeetThroughTheProtocol)
{
    EnableWithMasterAt(0.4, {{u"T.GEAR:RatioNumerator", 2.0}, {u"T.GEAR:RatioDenominator", 1.0},
                             {u"T.GEAR:MasterSyncPosition", 3.0}, {u"T.GEAR:SlaveSyncPosition", 2.0},
                             {u"T.GEAR:MasterStartDistance", 1.0}, {u"T.GEAR:Velocity", 2.0}});
    Set(u"T.VEL:Execute", XAVDefBool(1));
    Set(u"T.GEAR:Execute", XAVDefBool(1));
    const DItemID master = Id(u"T.AX0:CommandedPosition"), slave = Id(u"T.AX1:CommandedPosition");
    int n = 0;
    while (Get(u"T.GEAR:InSync") == 0.0 && n++ < 1000) {
        Ticks(1);
        if (Get(master) < 1.99) {
            ASSERT_EQ(Get(slave), 0.0) << "the slave waits for the window";
        }
    }
    ASSERT_EQ(Get(u"T.GEAR:InSync"), 1.0) << "ErrorID " << Get(u"T.GEAR:ErrorID");
    EXPECT_EQ(Get(u"T.AX1:iState"), 5.0);
    bool bPassed = false;
    for (int k = 0; k < 300; ++k) {
        const double m0 = Get(master), s0 = Get(slave);
        Ticks(1);
        const double m = Get(master), s = Get(slave);
        ASSERT_NEAR(s - 2.0, 2.0 * (m - 3.0), 1e-9) << "tick " << k;
        if (m0 < 3.0 && m >= 3.0) {
            EXPECT_TRUE(s0 < 2.0 && s >= 2.0);
            EXPECT_NEAR(Get(u"T.AX1:CommandedVelocity"), 2.0 * Get(u"T.AX0:CommandedVelocity"), 1e-9);
            bPassed = true;
        }
    }
    EXPECT_TRUE(bPassed);
    EXPECT_EQ(Get(u"T.GEAR:ErrorID"), 0.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// A position profile end to end: PROF (MC_PositionProfile, time/value pairs) on the axis, its
// tables stored with the configuration: [0 1 2 3] s and [0 0 0.25 0.25], which starts and ends
// at rest (and so joins an axis at rest) within the axis's acceleration limit.
const std::vector<double> kProfTimes = {0, 1, 2, 3}, kProfValues = {0, 0, 0.25, 0.25};

XExecutive* BuildProfileExec()
{
    return AxisExec({{0x586, u"PROF"}}, false, [](const std::vector<XBlock*>& blocks) {
        XBlock* prof = blocks[3];
        Fill(prof, 0, kProfTimes);
        Fill(prof, 1, kProfValues);
        SetIn(prof, u"alg", 1);
        SetIn(prof, u"cSeg", 3);
        SetIn(prof, u"BufferMode", 2);
    });
}

// The oracle: the cubic Hermite curve through the values in its basis form, the tangent at a
// node the mean of the slopes of its two segments (its own segment's at the ends).
double HermiteOracle(double t)
{
    const std::vector<double>& x = kProfTimes;
    const std::vector<double>& y = kProfValues;
    const size_t n = x.size() - 1;
    auto slope = [&](size_t i) { return (y[i + 1] - y[i]) / (x[i + 1] - x[i]); };
    auto tangent = [&](size_t k) { return k == 0 ? slope(0) : k == n ? slope(n - 1) : (slope(k - 1) + slope(k)) / 2.0; };
    size_t i = 0;
    while (i + 1 < n && t > x[i + 1])
        ++i;
    const double h = x[i + 1] - x[i], u = (t - x[i]) / h;
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u, h01 = -2 * u * u * u + 3 * u * u,
                 h11 = u * u * u - u * u;
    return h00 * y[i] + h10 * h * tangent(i) + h01 * y[i + 1] + h11 * h * tangent(i + 1);
}

class ProfileConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildProfileExec; }
};

// The axis, enabled at rest, follows the position profile offset to where it stands: the
// commanded position read through the protocol every tick is the oracle's at the tick's profile
// time; Done at the end with the axis at rest on the last value, StandStill.
TEST_F(ProfileConfig, PositionProfileThroughTheProtocol)
{
    Set(u"T.PWR:Enable", XAVDefBool(1));
    Ticks(3);
    ASSERT_EQ(Get(u"T.AXIS:iState"), 1.0);
    const DItemID pos = Id(u"T.AXIS:CommandedPosition");
    const double start = Get(pos);
    Set(u"T.PROF:Offset", XAVDefDouble(start));
    Set(u"T.PROF:Execute", XAVDefBool(1));
    Ticks(1);
    EXPECT_EQ(Get(u"T.PROF:Active"), 1.0);
    for (int j = 1; j <= 300; ++j) {
        Ticks(1);
        ASSERT_NEAR(Get(pos), start + HermiteOracle(j * 0.01), 1e-12) << "tick " << j;
    }
    EXPECT_EQ(Get(u"T.AXIS:ErrorID"), 0.0);
    EXPECT_EQ(Get(u"T.PROF:Done"), 1.0);
    EXPECT_EQ(Get(u"T.PROF:ErrorID"), 0.0);
    Ticks(2);
    EXPECT_NEAR(Get(pos), start + 0.25, 1e-12);
    EXPECT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 1.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

}  // namespace

namespace {

// The tracking block end to end: a sine generator SG (BasicLib_T, amplitude 0.3, 0.1 Hz: well
// within the axis's velocity and acceleration limits, also with the lag of the rate over 5
// ticks) feeds the position reference posvel of TRK
// (OM_Track, rate over 5 ticks) on AXIS, which PWR enables.
XExecutive* BuildAxisTrackExec()
{
    XExecutive* ex = cfgrig::NewExec(10000000, {u"MotionLib", u"BasicLib"});
    if (ex == nullptr)
        return nullptr;
    std::vector<XBlock*> blocks = {orvcfg::NewBlock(Clsid(0x572), u"AXIS"), orvcfg::NewBlock(Clsid(0x573), u"PWR"),
                                   orvcfg::NewBlock(Clsid(0x4FE), u"SG"), orvcfg::NewBlock(Clsid(0x5A0), u"TRK")};
    XTask* task = cfgrig::NewTask(ex, blocks, u"T", true);
    if (task == nullptr)
        return nullptr;
    XBlock* axis = blocks[0];
    for (const auto& [name, v] :
         {std::pair{u"MaxPosSystem", 100.0}, {u"MinPosSystem", -100.0}, {u"SWLimitPos", 50.0}, {u"SWLimitNeg", -50.0},
          {u"MaxVelocitySystem", 2.0}, {u"MaxVelocityAppl", 1.0}, {u"MaxAccelerationSystem", 4.0},
          {u"MaxAccelerationAppl", 1.0}, {u"MaxDecelerationSystem", 2.0}, {u"MaxDecelerationAppl", 1.0},
          {u"MaxPositionLag", 1.0}})
        SetIn(axis, name, v);
    orvcfg::Connect(blocks[1], 0, 0, 0);  // PWR.uAxis <- AXIS.axisRef
    orvcfg::Connect(blocks[3], 0, 0, 0);  // TRK.uAxis <- AXIS.axisRef
    orvcfg::Connect(blocks[3], 1, 2, 0);  // TRK.posvel <- SG.y
    SetIn(blocks[2], u"isig", 1);
    SetIn(blocks[2], u"amp", 0.3);
    SetIn(blocks[2], u"freq", 0.1);
    SetIn(blocks[3], u"iLen", 5);
    return cfgrig::AddTaskInLevel(ex, task);
}

class AxisTrackConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildAxisTrackExec; }
};

// TRACKP set through the protocol: the axis's commanded position and velocity, read through
// the protocol every tick, stay within its limits; after the catch-up the position is the
// generator's value a fixed number of ticks earlier, InTrack 1. TRACKP cleared: the block brakes
// the axis to rest and hands it back (StandStill, Active 0).
TEST_F(AxisTrackConfig, AxisFollowsASignalGeneratorThroughTheProtocol)
{
    PowerOn();
    const DItemID pos = Id(u"T.AXIS:CommandedPosition"), vel = Id(u"T.AXIS:CommandedVelocity"), ref = Id(u"T.SG:y");
    Set(u"T.TRK:TRACKP", XAVDefBool(1));
    const double T = 0.01;
    std::vector<double> refs, poss;
    double v0 = 0.0;
    for (int k = 0; k < 500; ++k) {
        Ticks(1);
        refs.push_back(Get(ref));
        poss.push_back(Get(pos));
        const double v = Get(vel);
        ASSERT_LE(std::fabs(v), 1.0 + 1e-9) << "tick " << k;
        ASSERT_LE(std::fabs(v - v0), 1.0 * T * (1 + 1e-6) + 1e-12) << "tick " << k;
        v0 = v;
    }
    EXPECT_EQ(Get(u"T.TRK:InTrack"), 1.0);
    EXPECT_EQ(Get(u"T.TRK:Active"), 1.0);
    EXPECT_EQ(Get(u"T.TRK:ErrorID"), 0.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 3.0);
    double lo = 1.0, hi = -1.0;
    for (double r : refs) {
        lo = std::fmin(lo, r);
        hi = std::fmax(hi, r);
    }
    EXPECT_GT(hi - lo, 0.25);  // the stream moves: half a period of a sine of amplitude 0.3
    int delay = -1;
    for (int d = 0; d <= 3 && delay < 0; ++d)
        if (std::fabs(poss.back() - refs[refs.size() - 1 - static_cast<size_t>(d)]) < 1e-9)
            delay = d;
    ASSERT_GE(delay, 0);
    for (size_t k = 300; k < poss.size(); ++k)
        ASSERT_NEAR(poss[k], refs[k - static_cast<size_t>(delay)], 1e-9) << "tick " << k;

    Set(u"T.TRK:TRACKP", XAVDefBool(0));
    Ticks(150);
    EXPECT_EQ(Get(vel), 0.0);
    EXPECT_EQ(Get(u"T.TRK:Active"), 0.0);
    EXPECT_EQ(Get(u"T.TRK:Error"), 0.0);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 1.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

}  // namespace

namespace {

// ---- A master and a slave on a cam ----------------------------------------------------------

// The periodic table of the cam test: length 6, back to its start in value and slope.
const std::vector<double> kCamM = {0.0, 6.0}, kCamS = {0.0, 0.2, -0.2, 0.0};

// Task "T": the master AX0 and the slave AX1, PWR0 and PWR1, VEL (MC_MoveVelocity on AX0), TBL
// (MCP_CamTableSelect with the table above, periodic) and CAM (MCP_CamIn, uMaster AX0, uSlave
// AX1, CamTableID TBL).
XExecutive* BuildCamExec()
{
    XExecutive* ex = cfgrig::NewExec(10000000, {u"MotionLib"});
    if (ex == nullptr)
        return nullptr;
    std::vector<XBlock*> blocks = {orvcfg::NewBlock(Clsid(0x572), u"AX0"), orvcfg::NewBlock(Clsid(0x572), u"AX1"),
                                   orvcfg::NewBlock(Clsid(0x573), u"PWR0"), orvcfg::NewBlock(Clsid(0x573), u"PWR1"),
                                   orvcfg::NewBlock(Clsid(0x585), u"VEL"), orvcfg::NewBlock(Clsid(0x5B0), u"TBL"),
                                   orvcfg::NewBlock(Clsid(0x5B2), u"CAM")};
    XTask* task = cfgrig::NewTask(ex, blocks, u"T", true);
    if (task == nullptr)
        return nullptr;
    for (size_t i : {0, 1})
        for (const auto& [name, v] :
             {std::pair{u"MaxPosSystem", 1000.0}, {u"MinPosSystem", -1000.0}, {u"SWLimitPos", 900.0},
              {u"SWLimitNeg", -900.0}, {u"MaxVelocitySystem", 2.0}, {u"MaxVelocityAppl", 1.0},
              {u"MaxAccelerationSystem", 4.0}, {u"MaxAccelerationAppl", 1.0}, {u"MaxDecelerationSystem", 4.0},
              {u"MaxDecelerationAppl", 1.0}})
            SetIn(blocks[i], name, v);
    SetIn(blocks[5], u"cSeg", 3);
    Fill(blocks[5], 0, kCamM);
    Fill(blocks[5], 1, kCamS);
    orvcfg::Connect(blocks[2], 0, 0, 0);
    orvcfg::Connect(blocks[3], 0, 1, 0);
    orvcfg::Connect(blocks[4], 0, 0, 0);
    orvcfg::Connect(blocks[5], 0, 0, 0);
    orvcfg::Connect(blocks[6], 0, 0, 0);
    orvcfg::Connect(blocks[6], 1, 1, 0);
    orvcfg::Connect(blocks[6], 2, 5, 6);  // CamTableID <- TBL.CamTableID
    return cfgrig::AddTaskInLevel(ex, task);
}

class CamConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildCamExec; }
};

// The table is published, the cam-in couples the slave to the master at rest ("Both absolute":
// the cam's 0 at 0), then the master runs at 0.4 under MC_MoveVelocity: the slave's commanded
// positions read through the protocol every tick are the table evaluated at the master's.
TEST_F(CamConfig, SlaveFollowsTheCamThroughTheProtocol)
{
    Set(u"T.PWR0:Enable", XAVDefBool(1));
    Set(u"T.PWR1:Enable", XAVDefBool(1));
    Set(u"T.TBL:Execute", XAVDefBool(1));
    Ticks(3);
    ASSERT_EQ(Get(u"T.TBL:Done"), 1.0);
    ASSERT_EQ(Get(u"T.AX1:iState"), 1.0);
    Set(u"T.CAM:Execute", XAVDefBool(1));
    Ticks(2);
    ASSERT_EQ(Get(u"T.CAM:InSync"), 1.0);
    for (const auto& [name, v] : {std::pair{u"T.VEL:Velocity", 0.4}, {u"T.VEL:Acceleration", 0.4},
                                  {u"T.VEL:Deceleration", 0.4}, {u"T.VEL:Direction", 1.0}, {u"T.VEL:BufferMode", 1.0}, {u"T.VEL:BufferMode", 1.0}})
        Set(name, XAVDefDouble(v));
    Set(u"T.VEL:Execute", XAVDefBool(1));
    Ticks(110);
    ASSERT_EQ(Get(u"T.VEL:InVelocity"), 1.0);
    const McCamTable table = McCamTableOf(2, 3, true, kCamM.data(), 2, kCamS.data(), 4);
    const DItemID master = Id(u"T.AX0:CommandedPosition"), slave = Id(u"T.AX1:CommandedPosition");
    for (int k = 0; k < 100; ++k) {
        Ticks(1);
        McCamPoint p;
        ASSERT_EQ(McCamEvaluate(table, Get(master), &p), 0);
        ASSERT_NEAR(Get(slave), p.s, 1e-9) << "tick " << k;
    }
    EXPECT_GT(Get(master), 0.5);
    EXPECT_EQ(Get(u"T.AX1:iState"), 5.0);
    EXPECT_EQ(Get(u"T.CAM:ErrorID"), 0.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// Three axes running an NC program (NC, OM_Gcode) from the data directory: program 1 moves on a
// rectangle of lines and comes back by a rapid move, each move ending on its end point.
XExecutive* BuildNcExec()
{
    return GroupExec(3, {{0x5F9, u"NC"}}, [](const std::vector<XBlock*>& blocks) {
        SetIn(blocks[4], u"MainFile", 1);
        SetIn(blocks[4], u"TransitionMode", 0);
    });
}

class NcConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildNcExec; }
    void SetUp() override
    {
        MotionConfig::SetUp();
        if (HasFatalFailure())
            return;
        const std::string data = m_sDir + "/data";
        ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
        std::copy(g_sDataPath, g_sDataPath + XCORE_PATH_SIZE, m_sSaved);
        std::u16string wide(data.begin(), data.end());
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, g_sDataPath);
        FILE* f = fopen((data + "/0001.nc").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("(rectangle)\nN10 G90 G01 X0.3 F30\nN20 Y0.2\nN30 X0\nN40 G00 Y0\nM30\n", f);
        fclose(f);
    }
    void TearDown() override
    {
        std::copy(m_sSaved, m_sSaved + XCORE_PATH_SIZE, g_sDataPath);
        MotionConfig::TearDown();
    }
    XCHAR m_sSaved[XCORE_PATH_SIZE] = {};
};

// Execute set through the protocol: the axes' commanded positions, read through the protocol
// every tick, stay on the rectangle and pass its corners in order while ExecutingLine shows
// 10, 20, 30, 40; the program ends Done at the origin.
TEST_F(NcConfig, ProgramFromTheDataDirectoryThroughTheProtocol)
{
    EnableGroup(3);
    const DItemID ids[3] = {Id(u"T.AX0:CommandedPosition"), Id(u"T.AX1:CommandedPosition"),
                            Id(u"T.AX2:CommandedPosition")};
    const DItemID line = Id(u"T.NC:ExecutingLine");
    Set(u"T.NC:Execute", XAVDefBool(1));
    const double corners[4][2] = {{0.3, 0.0}, {0.3, 0.2}, {0.0, 0.2}, {0.0, 0.0}};
    std::vector<double> lines;
    size_t next = 0;
    for (int k = 0; k < 800 && Get(u"T.NC:Done") == 0.0; ++k) {
        Ticks(1);
        const double x = Get(ids[0]), y = Get(ids[1]);
        ASSERT_EQ(Get(ids[2]), 0.0);
        // On the rectangle's edges.
        const bool onEdge = std::fabs(y) < 1e-12 || std::fabs(y - 0.2) < 1e-12 || std::fabs(x) < 1e-12 ||
                            std::fabs(x - 0.3) < 1e-12;
        ASSERT_TRUE(onEdge) << "tick " << k << " at " << x << " " << y;
        if (next < 4 && std::fabs(x - corners[next][0]) < 1e-12 && std::fabs(y - corners[next][1]) < 1e-12 &&
            (next > 0 || x > 0))
            ++next;
        const double l = Get(line);
        if (lines.empty() || lines.back() != l)
            lines.push_back(l);
    }
    EXPECT_EQ(next, 4u);
    EXPECT_EQ(lines, (std::vector<double>{10, 20, 30, 40}));
    EXPECT_EQ(Get(u"T.NC:Done"), 1.0);
    EXPECT_EQ(Get(u"T.NC:ErrorID"), 0.0);
    EXPECT_EQ(Get(u"T.GRP:ErrorID"), 0.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// Task "T" of motion blocks only: AXIS, PWR, and the two velocity moves VEL (MC_MoveVelocity)
// and VELP (MCP_MoveVelocity) on AXIS.axisRef.
XExecutive* BuildVelocityExec()
{
    XExecutive* ex = cfgrig::NewExec(10000000, {u"MotionLib"});
    if (ex == nullptr)
        return nullptr;
    std::vector<XBlock*> blocks = {orvcfg::NewBlock(Clsid(0x572), u"AXIS"), orvcfg::NewBlock(Clsid(0x573), u"PWR"),
                                   orvcfg::NewBlock(Clsid(0x585), u"VEL"), orvcfg::NewBlock(Clsid(0x594), u"VELP")};
    XTask* task = cfgrig::NewTask(ex, blocks, u"T", true);
    if (task == nullptr)
        return nullptr;
    for (const auto& [name, v] :
         {std::pair{u"MaxPosSystem", 1000.0}, {u"MinPosSystem", -1000.0}, {u"SWLimitPos", 900.0},
          {u"SWLimitNeg", -900.0}, {u"MaxVelocitySystem", 2.0}, {u"MaxVelocityAppl", 1.0},
          {u"MaxAccelerationSystem", 4.0}, {u"MaxAccelerationAppl", 1.0}, {u"MaxDecelerationSystem", 4.0},
          {u"MaxDecelerationAppl", 1.0}})
        SetIn(blocks[0], name, v);
    for (size_t i : {1, 2, 3})
        orvcfg::Connect(blocks[i], 0, 0, 0);  // uAxis <- AXIS.axisRef
    return cfgrig::AddTaskInLevel(ex, task);
}

class VelocityConfig : public MotionConfig {
protected:
    XExecutive* (*Builder() const)() override { return &BuildVelocityExec; }
};

// The task's pin totals are the sums of the class tables' counts (OM_Axis 26/7/50/0, MC_Power
// 2/6/0/0, MC_MoveVelocity 8/7/13/2, MCP_MoveVelocity 8/7/7/2): a tool that writes a
// configuration from those tables writes these totals, the loader compares them with the
// classes' own, and the configuration loads and runs: VELP takes the axis to 0.5 unit/s, then
// VEL (aborting) to 0.8, each InVelocity, with the commanded position the integral of the plans.
TEST_F(VelocityConfig, LoadsWithTheTablesCountsAndRuns)
{
    {
        std::unique_ptr<XExecutive> ex(BuildVelocityExec());
        ASSERT_NE(ex, nullptr);
        XSHORT n[4] = {-1, -1, -1, -1};
        ex->GetTask(0)->GetVariableCounts(&n[0], &n[1], &n[2], &n[3]);
        EXPECT_EQ(std::vector<XSHORT>(n, n + 4), (std::vector<XSHORT>{26 + 2 + 8 + 8, 7 + 6 + 7 + 7, 50 + 13 + 7, 4}));
    }
    PowerOn();
    for (const auto& [name, v] : {std::pair{u"T.VELP:Velocity", 0.5}, {u"T.VELP:Acceleration", 1.0},
                                  {u"T.VELP:Deceleration", 1.0}, {u"T.VEL:Velocity", 0.8},
                                  {u"T.VEL:Acceleration", 1.0}, {u"T.VEL:Deceleration", 1.0},
                                  {u"T.VEL:Direction", 1.0}, {u"T.VEL:BufferMode", 1.0}})
        Set(name, XAVDefDouble(v));
    const DItemID pos = Id(u"T.AXIS:CommandedPosition");
    Set(u"T.VELP:Execute", XAVDefBool(1));
    Ticks(100);
    EXPECT_EQ(Get(u"T.VELP:InVelocity"), 1.0);
    EXPECT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.5);
    // From rest at acceleration 1: 0.5 s to 0.5 unit/s (0.125 unit), then 0.5 unit/s.
    const double p1 = Get(pos);
    Ticks(100);
    EXPECT_NEAR(Get(pos) - p1, 0.5, 1e-9);
    Set(u"T.VEL:Execute", XAVDefBool(1));
    Ticks(100);
    EXPECT_EQ(Get(u"T.VEL:InVelocity"), 1.0);
    EXPECT_EQ(Get(u"T.VELP:CommandAborted"), 1.0);
    EXPECT_EQ(Get(u"T.AXIS:CommandedVelocity"), 0.8);
    const double p2 = Get(pos);
    Ticks(50);
    EXPECT_NEAR(Get(pos) - p2, 0.4, 1e-9);
    EXPECT_EQ(Get(u"T.AXIS:iState"), 4.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

}  // namespace

// ---- A client's bad value in the group's pins ---------------------------------------------

// The group GRP of AX0 and AX1 with the line L1 to (20, 10) at 0.5, and in the same task a
// second machine after it: the master AX2 under MC_MoveVelocity VEL and the slave AX3 geared
// 2/1 by MC_GearIn GEAR (PWR2, PWR3 their power blocks).
XExecutive* BuildGroupAndGearExec()
{
    return GroupExec(
        2, {{0x5D6, u"L1"}, {0x572, u"AX2"}, {0x572, u"AX3"}, {0x573, u"PWR2"}, {0x573, u"PWR3"},
            {0x585, u"VEL"}, {0x5B6, u"GEAR"}},
        [](const std::vector<XBlock*>& blocks) {
            SetIn(blocks[3], u"CoordSystem", 2);
            SetIn(blocks[3], u"BufferMode", 1);
            SetIn(blocks[3], u"Velocity", 0.5);
            SetIn(blocks[3], u"Acceleration", 1.0);
            Fill(blocks[3], 0, {20.0, 10.0});
            for (size_t i = 4; i < 10; ++i)
                blocks[i]->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;
            for (size_t i : {4, 5})
                for (const auto& [name, v] :
                     {std::pair{u"MaxPosSystem", 1000.0}, {u"MinPosSystem", -1000.0}, {u"SWLimitPos", 900.0},
                      {u"SWLimitNeg", -900.0}, {u"MaxVelocitySystem", 2.0}, {u"MaxVelocityAppl", 1.0},
                      {u"MaxAccelerationSystem", 4.0}, {u"MaxAccelerationAppl", 1.0},
                      {u"MaxDecelerationSystem", 4.0}, {u"MaxDecelerationAppl", 1.0}})
                    SetIn(blocks[i], name, v);
            orvcfg::Connect(blocks[6], 0, 4, 0);  // PWR2 <- AX2
            orvcfg::Connect(blocks[7], 0, 5, 0);  // PWR3 <- AX3
            orvcfg::Connect(blocks[8], 0, 4, 0);  // VEL <- AX2
            orvcfg::Connect(blocks[9], 0, 4, 0);  // GEAR master <- AX2
            orvcfg::Connect(blocks[9], 1, 5, 0);  // GEAR slave <- AX3
        });
}

struct GroupWrite {
    const char16_t* path;
    _XAV value;
};

class GroupBadValueConfig : public MotionConfig, public testing::WithParamInterface<GroupWrite> {
protected:
    XExecutive* (*Builder() const)() override { return &BuildGroupAndGearExec; }
};

// A client writes a value the group cannot work with while its line runs and the gear runs
// beside it: the group shows -700 with no reference and its axes brake to rest in ErrorStop,
// while the task goes on (no block error) and the master and the geared slave keep moving with
// the ratio.
TEST_P(GroupBadValueConfig, IsAnErrorOfTheGroupAndTheTaskRunsOn)
{
    EnableGroup(2);
    Set(u"T.PWR2:Enable", XAVDefBool(1));
    Set(u"T.PWR3:Enable", XAVDefBool(1));
    for (const auto& [name, v] : {std::pair{u"T.VEL:Velocity", 0.4}, {u"T.VEL:Acceleration", 0.4},
                                  {u"T.VEL:Deceleration", 0.4}, {u"T.VEL:Direction", 1.0}, {u"T.VEL:BufferMode", 1.0},
                                  {u"T.GEAR:RatioNumerator", 2.0}, {u"T.GEAR:RatioDenominator", 1.0},
                                  {u"T.GEAR:Acceleration", 1.0}, {u"T.GEAR:Deceleration", 1.0}})
        Set(name, XAVDefDouble(v));
    Ticks(3);
    Set(u"T.VEL:Execute", XAVDefBool(1));
    Set(u"T.GEAR:Execute", XAVDefBool(1));
    Set(u"T.L1:Execute", XAVDefBool(1));
    int n = 0;
    while ((Get(u"T.GEAR:InGear") == 0.0 || Get(u"T.VEL:InVelocity") == 0.0) && n++ < 500)
        Ticks(1);
    ASSERT_EQ(Get(u"T.GEAR:InGear"), 1.0);
    ASSERT_EQ(Get(u"T.VEL:InVelocity"), 1.0);
    ASSERT_EQ(Get(u"T.GRP:iState"), 6.0);
    const double v0 = Get(u"T.AX0:CommandedVelocity");
    ASSERT_GT(v0, 0.1);

    Set(GetParam().path, GetParam().value);
    const DItemID m = Id(u"T.AX2:CommandedPosition"), s = Id(u"T.AX3:CommandedPosition");
    const DItemID vel0 = Id(u"T.AX0:CommandedVelocity"), vel1 = Id(u"T.AX1:CommandedVelocity");
    Ticks(1);
    const double m0 = Get(m), s0 = Get(s);
    double vPrev = Get(vel0);
    for (int k = 0; k < 100; ++k) {
        Ticks(1);
        ASSERT_EQ(m_pTask->GetErrBlkCode(), 0) << "tick " << k;
        const double v = Get(vel0);
        ASSERT_TRUE(std::isfinite(v) && std::isfinite(Get(vel1)));
        EXPECT_LE(v, vPrev + 1e-12) << "tick " << k;
        vPrev = v;
    }
    EXPECT_EQ(Get(vel0), 0.0);
    EXPECT_EQ(Get(vel1), 0.0);
    EXPECT_EQ(Get(u"T.GRP:ErrorID"), XR_MC_INVALID_PARAM);
    EXPECT_EQ(Get(u"T.GRP:iState"), 8.0);
    EXPECT_EQ(Get(u"T.AX0:iState"), 8.0);
    EXPECT_EQ(Get(u"T.AX1:iState"), 8.0);
    EXPECT_EQ(Get(u"T.L1:Error"), 1.0);
    // The other machine of the task ran on: the master at its velocity, the slave geared.
    EXPECT_NEAR(Get(m) - m0, 0.4 * 100 * 0.01, 1e-9);
    EXPECT_NEAR(Get(s) - s0, 2.0 * (Get(m) - m0), 1e-9);
    EXPECT_EQ(Get(u"T.GEAR:InGear"), 1.0);
    EXPECT_EQ(Get(u"T.GEAR:ErrorID"), 0.0);
    EXPECT_EQ(Get(u"T.AX3:iState"), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Writes, GroupBadValueConfig,
                         testing::Values(GroupWrite{u"T.GRP:Velocity", XAVDefDouble(std::nan(""))},
                                         GroupWrite{u"T.GRP:McsCount", XAVDefLong(2147483647)},
                                         GroupWrite{u"T.GRP:AcsCount", XAVDefLong(2147483647)},
                                         GroupWrite{u"T.GRP:PosCount", XAVDefLong(2147483647)}));
