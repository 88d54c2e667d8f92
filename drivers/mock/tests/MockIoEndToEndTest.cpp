// The simulation driver end to end: the demonstration configuration that the build writes
// (bin/mockdemo.orv) is read under the core's start-up, which loads MockIo_T and BasicLib_T,
// and runs on the manual clock; and the real OrvCore runs the same file.
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "MockDemo.h"
#include "OrvProcess.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"

namespace {

const std::string kConfig = std::string(ORV_BIN_DIR) + "/mockdemo.orv";

// Waits until the run dispatched to p has ended; false after the guard (a hang, reported
// instead of blocking the test run).
bool WaitForRun(XRTObject* p)
{
    return orvtest::AwaitState([&] { return !(p->GetRTFlags() & XRTF_RUNNING); });
}

XBlock* Block(XSequence* pSeq, const std::u16string& sName)
{
    for (XSHORT i = 0; i < pSeq->GetBlkCount(); ++i) {
        if (sName == pSeq->GetBlkAddr(i)->GetBlockName())
            return pSeq->GetBlkAddr(i);
    }
    ADD_FAILURE() << "no block " << std::string(sName.begin(), sName.end());
    return nullptr;
}

TEST(MockIoEndToEnd, DemoConfigurationRunsUnderTheCoreStartUp)
{
    g_Registry.Lock();
    ASSERT_TRUE(SetPluginDirectory(ORV_BIN_DIR));
    g_Registry.Unlock();
    ASSERT_TRUE(InitCore(0));
    const std::u16string path(kConfig.begin(), kConfig.end());
    XLONG nRead = 0;
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 1, &nRead), XR_OK);

    // Reading the file loaded the driver's plug-in and registered its one class.
    const XSHORT nModule = g_Registry.FindModuleByName(u"MockIo");
    ASSERT_GE(nModule, g_Registry.GetBuiltInModuleCount());
    g_Registry.Lock();
    const _XCLSID id = {0x34E2C724, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
    const XSHORT nClass = g_Registry.FindClassByClsid(&id);
    ASSERT_GE(nClass, 0);
    EXPECT_EQ(g_Registry.GetClassModuleIndex(nClass), nModule);
    g_Registry.Unlock();

    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* ex = g_pActExec;
    ASSERT_NE(ex, nullptr);
    ASSERT_NE(ex->GetIODriver(0), nullptr);
    XIODriver* drv = ex->GetIODriver(0)->pDriver;
    ASSERT_NE(drv, nullptr);
    EXPECT_EQ(drv->GetClassFlags(), 0x1A00);
    EXPECT_EQ(std::u16string(drv->GetLibraryName()), u"DRIVER");
    EXPECT_EQ(drv->GetTickNanoSecSize(0), mockdemo::kBaseTick * mockdemo::kDriverFactor);
    ASSERT_EQ(drv->GetIOTaskCount(), 1);
    XIODrvTask* model = drv->GetIOTask(0);
    XTask* control = ex->GetTask(0);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(control, nullptr);
    EXPECT_DOUBLE_EQ(model->GetPeriod(), 0.1);
    XBlock* lag = Block(model, u"LAG");
    XBlock* sinM = Block(model, u"SIN");
    XBlock* add = Block(model, u"A");
    XBlock* sinC = Block(control, u"SIN");
    XBlock* gain = Block(control, u"G");
    ASSERT_TRUE(lag && sinM && add && sinC && gain);

    // Driver and level run every 10 base ticks. The level task writes 2 x sine to item 2;
    // the driver task reads the lag of item 2 (r = 0.8) and adds the sine to it. Which of the
    // two runs first within a tick is up to the threads, so the lag's step is checked
    // against both gains it may have seen.
    double dLag = 0.0, dGainPrev = 0.0;
    bool bMoved = false;
    for (int cycle = 0; cycle < 30; ++cycle) {
        for (XDWORD t = 0; t < mockdemo::kDriverFactor; ++t) {
            XTimerStep();
            ASSERT_TRUE(WaitForRun(drv));
            ASSERT_TRUE(WaitForRun(control));
        }
        SCOPED_TRACE(cycle);
        const double s = GetDoubleFromAnyVar(sinC->GetOutAddr(0));
        const double g = GetDoubleFromAnyVar(gain->GetOutAddr(0));
        const double l = GetDoubleFromAnyVar(lag->GetOutAddr(0));
        EXPECT_EQ(XAVQuality(sinC->GetOutAddr(0)), 0xC0);
        EXPECT_EQ(XAVQuality(lag->GetOutAddr(0)), 0xC0);
        EXPECT_LE(std::fabs(s), 1.0);
        EXPECT_EQ(g, 2.0 * s);
        EXPECT_EQ(GetDoubleFromAnyVar(add->GetOutAddr(0)), l + GetDoubleFromAnyVar(sinM->GetOutAddr(0)));
        const double dFromNow = 0.2 * g + 0.8 * dLag, dFromPrev = 0.2 * dGainPrev + 0.8 * dLag;
        EXPECT_TRUE(std::fabs(l - dFromNow) < 1e-12 || std::fabs(l - dFromPrev) < 1e-12)
            << l << " " << dFromNow << " " << dFromPrev;
        bMoved = bMoved || l != dLag;
        dLag = l;
        dGainPrev = g;
    }
    EXPECT_TRUE(bMoved);
    EXPECT_EQ(model->GetErrBlkCode(), 0);
    EXPECT_EQ(control->GetErrBlkCode(), 0);

    // The host's shut-down unloads the plug-in.
    EXPECT_FALSE(ReallocAltExec(0, 1));
    EXPECT_EQ(SwapExecs(), XR_FALSE);
    delete g_pAltExec;
    g_pAltExec = nullptr;
    EXPECT_TRUE(ExitCore(0));
    EXPECT_LT(g_Registry.FindModuleByName(u"MockIo"), 0);
    g_Registry.Lock();
    SetPluginDirectory(nullptr);
    g_Registry.Unlock();
}

// OrvCore as the run script starts it: the demonstration is read and runs until a signal
// stops it in order.
TEST(MockIoEndToEnd, OrvCoreRunsTheDemonstration)
{
    const std::string sDir = orvtest::MakeTempDir();
    ASSERT_FALSE(sDir.empty());
    const std::string sStore = sDir + "/store";
    ASSERT_EQ(mkdir(sStore.c_str(), 0700), 0);
    const std::string sCfg = sDir + "/exec.orv";
    ASSERT_TRUE(orvtest::WriteFile(sCfg, orvtest::ReadFile(kConfig)));
    orvtest::Child c;
    ASSERT_TRUE(c.Start(ORVCORE_EXE, {"-M40000050", "-T0", sCfg}, {"ORV_SETTINGS_DIR=" + sStore}));
    const std::string sReady = "ORV configuration file \"" + sCfg + "\" read successfully\n";
    EXPECT_TRUE(c.WaitForOutput(sReady)) << c.sOut << c.sErr;
    c.proc.Signal(SIGINT);
    const int nStatus = c.Finish();
    EXPECT_EQ(orvtest::ExitCode(nStatus), 0) << c.sOut << c.sErr;
    EXPECT_EQ(c.sErr.find("error"), std::string::npos) << c.sErr;
    const std::string cmd = "rm -rf '" + sDir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
