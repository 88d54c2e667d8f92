// A driver from a real plug-in module in a running executive: TestIoDrv_T.so is loaded through
// the registry, the driver made by its class identifier, and a level task INSTD -> OUTSTD
// copies the driver's input channel to its output channel once per task period. The clock is
// stepped by hand; the driver's cycles run on this thread (manual cycles), the level's task
// on the level thread, waited for through its running flag.
#include <chrono>
#include <memory>
#include <thread>

#include "../../platform/tests/AwaitState.h"
#include "ExecTestKit.h"
#include "TestIoDrv.h"

using namespace xt;

namespace {

constexpr XLONG kInChannel = 3;
constexpr XLONG kOutChannel = 11;
constexpr XDWORD kTicksPerPeriod = 4;

class PluginDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUpRegistry();
        g_Registry.Lock();
        SetPluginDirectory(ORV_TEST_PLUGIN_DIR);  // where the test plug-ins are built
        g_Registry.Unlock();
        m_nModule = g_Registry.LoadAndRegisterModule(kTestIoDrvModule, nullptr, 0);
        ASSERT_GE(m_nModule, 0);
    }
    void TearDown() override
    {
        // The executive owns the driver: it must be gone before the module is unloaded.
        m_pExec.reset();
        if (m_nModule >= 0) {
            g_Registry.Lock();
            EXPECT_EQ(g_Registry.UnregisterModule(m_nModule), 0);
            EXPECT_LT(g_Registry.FindClassByClsid(&kTestIoDrvClsid), 0);
            g_Registry.Unlock();
        }
    }

    XSHORT m_nModule = -1;
    std::unique_ptr<XExecutive> m_pExec;
};

XSHORT SetInput(XIODriver* d, XLONG lChannel, double v)
{
    TestIoDrvValue val{lChannel, v};
    return d->IOControl(TIODRV_SET_INPUT, &val, sizeof(val), nullptr, nullptr);
}

double Output(XIODriver* d, XLONG lChannel)
{
    double v = -1;
    XLONG lSize = sizeof(v);
    EXPECT_EQ(d->IOControl(TIODRV_GET_OUTPUT, &lChannel, sizeof(lChannel), &v, &lSize), 0);
    return v;
}

TestIoDrvStats Stats(XIODriver* d)
{
    TestIoDrvStats s{};
    XLONG lSize = sizeof(s);
    EXPECT_EQ(d->IOControl(TIODRV_GET_STATS, nullptr, 0, &s, &lSize), 0);
    return s;
}

// Waits until the level thread has finished the dispatched run of t; false after the guard (a
// hang, reported instead of blocking the test run).
bool WaitForRun(XTask* t)
{
    return orvtest::AwaitState([&] { return !(t->GetRTFlags() & XRTF_RUNNING); });
}

TEST_F(PluginDriverTest, TaskCopiesTheDriversInputToItsOutputEveryPeriod)
{
    // The driver, made by the registry from the plug-in's class.
    const XSHORT nClass = g_Registry.FindClassByClsid(&kTestIoDrvClsid);
    ASSERT_GE(nClass, 0);
    EXPECT_EQ(g_Registry.GetClassModuleIndex(nClass), m_nModule);
    GObject* pObj = g_Registry.NewInstance(&kTestIoDrvClsid);
    ASSERT_NE(pObj, nullptr);
    XIODriver* drv = dynamic_cast<XIODriver*>(pObj);
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(drv->FindClass(&g_Registry), nClass);
    drv->SetManualCycles(true);

    // One driver, one level of one task: INSTD (input channel) -> OUTSTD (output channel).
    m_pExec = std::make_unique<XExecutive>();
    XExecutive& ex = *m_pExec;
    ex.SetTickNanoSecSize(1000000);
    ASSERT_TRUE(ex.SetIODriverCount(1));
    ASSERT_EQ(ex.AddIODriver(1, 64000, 5, u"TestIoDrv/drv", u"TIO", nullptr), 0);
    ASSERT_EQ(ex.SetIODriver(0, drv), 0);
    BInStd* in = new BInStd();
    in->SetDrvIndex(0);
    in->SetAddress(kInChannel);
    BOutStd* out = new BOutStd();
    out->SetDrvIndex(0);
    out->SetAddress(kOutChannel);
    XTask* t = NewTask({in, out});
    Connect(out, 0, 0, 0);
    SetD(&out->GetInAddr(0)->xav, 0.0);
    ASSERT_TRUE(ex.SetTaskCount(1));
    ASSERT_EQ(ex.AddExecTask(t), 0);
    ASSERT_TRUE(ex.SetLevelCount(1));
    XLevel* lv = new XLevel();
    ASSERT_EQ(ex.AddExecLevel(lv), 0);
    lv->SetLevelParams(4, kTicksPerPeriod);
    ASSERT_TRUE(lv->SetTaskCount(1));
    ASSERT_EQ(lv->AddTask(0), 0);
    ASSERT_EQ(ex.CheckConfiguration(), 0);

    ex.ExecInit(1);
    ASSERT_EQ(ex.GetStatus(), 1);
    EXPECT_FALSE(drv->TaskValid());  // manual cycles: no driver thread
    ASSERT_TRUE(lv->TaskValid());
    ASSERT_EQ(SetXTimerClient(&ex), &ex);
    // Both blocks announced their channel with the task's tick factor and period.
    TestIoDrvStats s0 = Stats(drv);
    EXPECT_EQ(s0.lPeriodCalls, 2);
    EXPECT_EQ(s0.lPeriodAddr, kOutChannel);
    EXPECT_EQ(s0.dwPeriodTick, kTicksPerPeriod);
    EXPECT_DOUBLE_EQ(s0.dPeriod, kTicksPerPeriod * 0.001);

    const double aInputs[] = {1.5, -2.25, 0.0, 1e300, -7.0, 123456789.125, -1e-300, 42.0};
    XLONG nPeriod = 0;
    for (double v : aInputs) {
        SCOPED_TRACE(testing::Message() << "period " << nPeriod << ", input " << v);
        ASSERT_EQ(SetInput(drv, kInChannel, v), 0);
        for (XDWORD k = 0; k < kTicksPerPeriod; ++k) {
            XTimerStep();
            if (drv->GetRTFlags() & XRTF_RUNNING)
                drv->RunCycle();
            ASSERT_TRUE(WaitForRun(t)) << "tick " << k;
        }
        ++nPeriod;
        EXPECT_EQ(Output(drv, kOutChannel), v);
        const TestIoDrvStats s = Stats(drv);
        EXPECT_EQ(s.lReads, nPeriod);   // one read and one write per period
        EXPECT_EQ(s.lWrites, nPeriod);
        EXPECT_EQ(s.lCycles, nPeriod * static_cast<XLONG>(kTicksPerPeriod));  // tick factor 1
    }
    // Channels the task does not touch stay as they were.
    EXPECT_EQ(Output(drv, kInChannel), 0.0);

    ex.ExecExit();
    EXPECT_EQ(ex.GetStatus(), 0);
    EXPECT_FALSE(lv->TaskValid());
    EXPECT_EQ(SetXTimerClient(nullptr), nullptr);
    EXPECT_EQ(drv->GetDrvParPtr(), nullptr);
}

}  // namespace
