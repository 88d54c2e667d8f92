// The advanced controllers of the REG group in a configuration: PSMPC, SMHCC, SMHCCA and I3PM
// created by their class identifiers in a 1 s task, written in exec.orv form, read back and
// swapped in under the core's start-up (ExtraLib_T loaded as a plug-in), run on the manual
// clock and read and written through the diagnostic protocol over TCP; and the same file run
// by the real OrvCore, read through the protocol on its port.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "OrvProcess.h"
#include "executive/XExecutive.h"
#include "executive/XTask.h"

namespace {

using cfgrig::Pin;

enum : XSHORT { MPC, SMH, SMA, ID };

// The step response the configuration tools write into PSMPC's sr by default.
constexpr double kSr[] = {0, 0.2642, 0.5940, 0.8009, 0.9084, 0.9596,
                          0.9826, 0.9927, 0.9970, 0.9988, 0.9995};

// Task0 every 1 s tick: MPC (its mv fed back as its applied value tv, sp 1), SMH and SMA
// (defaults), ID (identification of tident 10 s on constant u 1 and y 2).
XExecutive* Build()
{
    XExecutive* ex = cfgrig::NewExec(1000000000, {u"ExtraLib"});
    if (ex == nullptr)
        return nullptr;
    XTask* t = cfgrig::NewTask(ex, {orvcfg::NewBlock(cfgrig::Clsid(0x488), u"MPC"),
                                    orvcfg::NewBlock(cfgrig::Clsid(0x489), u"SMH"),
                                    orvcfg::NewBlock(cfgrig::Clsid(0x48A), u"SMA"),
                                    orvcfg::NewBlock(cfgrig::Clsid(0x48B), u"ID")});
    if (t == nullptr)
        return nullptr;
    XBlock* mpc = t->GetBlkAddr(MPC);
    orvcfg::Connect(mpc, Pin(mpc, true, u"tv"), MPC, Pin(mpc, false, u"mv"));
    orvcfg::SetInput(mpc, Pin(mpc, true, u"sp"), 1.0);
    _XABV* sr = mpc->GetArrAddr(0);
    if (!t->AllocateArrayMemory() || sr->pData == nullptr) {
        delete t;
        delete ex;
        return nullptr;
    }
    std::memcpy(sr->pData, kSr, sizeof kSr);
    XBlock* id = t->GetBlkAddr(ID);
    orvcfg::SetInput(id, Pin(id, true, u"tident"), 10.0);
    orvcfg::SetInput(id, Pin(id, true, u"u"), 1.0);
    orvcfg::SetInput(id, Pin(id, true, u"y"), 2.0);
    return cfgrig::AddTaskInLevel(ex, t);
}

class RegEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(cfgrig::StartWith(Build, &m_ex));
        m_pTask = m_ex->GetTask(0);
        m_pClient = std::make_unique<cfgrig::ProtocolClient>();
        ASSERT_NO_FATAL_FAILURE(m_pClient->Start());
    }
    void TearDown() override
    {
        m_pClient.reset();  // the protocol stops before the core
        if (m_ex != nullptr)
            cfgrig::Stop();
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            cfgrig::Tick(m_pTask);
    }

    XExecutive* m_ex = nullptr;
    XTask* m_pTask = nullptr;
    std::unique_ptr<cfgrig::ProtocolClient> m_pClient;
};

TEST_F(RegEndToEnd, ControllersRunAndAreReadThroughTheProtocol)
{
    cfgrig::ProtocolClient& c = *m_pClient;
    // The set-ups of Init with the task's period of 1 s.
    EXPECT_EQ(c.Get(u"Task0.MPC:nsr_w"), 11.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:nlambda"), 0.04995001250000001);
    EXPECT_EQ(c.Get(u"Task0.SMH:ap"), 0.13312210024981840);
    EXPECT_EQ(c.Get(u"Task0.SMH:q1"), -2.9800002499875933);
    EXPECT_EQ(c.Get(u"Task0.SMA:qq1"), -1.9899503329158361);
    EXPECT_EQ(c.Get(u"Task0.SMA:nn"), 1000.0);

    // PSMPC's first two ticks from rest (tv is its own mv of the tick before): the best raw
    // value 1.102 is limited to 1, then held.
    Ticks(1);
    EXPECT_EQ(c.Get(u"Task0.MPC:mv"), 1.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:SAT"), 1.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:dmv"), 1.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:de"), 1.0);
    Ticks(1);
    EXPECT_EQ(c.Get(u"Task0.MPC:mv"), 1.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:dmv"), 0.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:ukm1"), 1.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:iE"), 0.0);

    // A client's write of the model type makes the next tick's input update build the
    // first-order model.
    c.Set(u"Task0.MPC:imtype", XAVDefLong(1));
    Ticks(1);
    EXPECT_EQ(c.Get(u"Task0.MPC:nsr_w"), 51.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:np1_w"), 20.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:iE"), 0.0);
    // A model that does not fit is refused with its code; mv holds.
    const double mv = c.Get(u"Task0.MPC:mv");
    c.Set(u"Task0.MPC:mu", XAVDefDouble(2000.0));
    Ticks(1);
    EXPECT_EQ(c.Get(u"Task0.MPC:iE"), 1.0);
    EXPECT_EQ(c.Get(u"Task0.MPC:mv"), mv);

    // The sliding-mode controllers, their control cycle set to one period by the client, in
    // manual mode put out hv within their limits.
    c.Set(u"Task0.SMH:ipwmc", XAVDefLong(1));
    c.Set(u"Task0.SMA:ipwmc", XAVDefLong(1));
    c.Set(u"Task0.SMH:MAN", XAVDefBool(1));
    c.Set(u"Task0.SMH:hv", XAVDefDouble(0.25));
    c.Set(u"Task0.SMA:MAN", XAVDefBool(1));
    c.Set(u"Task0.SMA:hv", XAVDefDouble(-0.5));
    Ticks(1);
    EXPECT_EQ(c.Get(u"Task0.SMH:mv"), 0.25);
    EXPECT_EQ(c.Get(u"Task0.SMA:mv"), -0.5);
    EXPECT_EQ(c.Get(u"Task0.SMH:tcyc"), 1.0);

    // I3PM: RUN from the client, 10 s of identification on the constant deviations, then the
    // build gives the pure gain 2.
    c.Set(u"Task0.ID:RUN", XAVDefBool(1));
    Ticks(14);
    EXPECT_EQ(c.Get(u"Task0.ID:RDY"), 1.0);
    EXPECT_EQ(c.Get(u"Task0.ID:E"), 0.0);
    EXPECT_EQ(c.Get(u"Task0.ID:p1"), 2.0);
    EXPECT_EQ(c.Get(u"Task0.ID:kp"), 2.0);
    EXPECT_EQ(m_pTask->GetErrBlkCode(), 0);
}

// OrvCore reads the configuration, loads ExtraLib_T, runs the task on its own timer and serves
// the pins on its protocol port: the set-ups of Init read back, mv within its limits.
TEST_F(RegEndToEnd, OrvCoreRunsTheConfiguration)
{
    const std::string sDir = orvtest::MakeTempDir();
    ASSERT_FALSE(sDir.empty());
    const std::string sStore = sDir + "/store", sCfg = sDir + "/exec.orv";
    ASSERT_EQ(mkdir(sStore.c_str(), 0700), 0);
    XExecutive* ex = Build();
    ASSERT_NE(ex, nullptr);
    const std::vector<uint8_t> bytes = orvcfg::SaveToBytes(ex);
    delete ex;
    ASSERT_TRUE(orvcfg::WriteBytes(sCfg, bytes));
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);

    orvtest::Child core;
    ASSERT_TRUE(core.Start(ORVCORE_EXE, {"-M40000070", "-T" + std::to_string(nPort), sCfg},
                           {"ORV_SETTINGS_DIR=" + sStore}));
    ASSERT_TRUE(core.WaitForOutput("ORV runtime running", 300000)) << core.sOut << core.sErr;
    {
        cfgrig::ProtocolClient c;
        ASSERT_NO_FATAL_FAILURE(c.Connect(static_cast<XWORD>(nPort)));
        EXPECT_EQ(c.Get(u"Task0.MPC:nsr_w"), 11.0);
        EXPECT_EQ(c.Get(u"Task0.MPC:iE"), 0.0);
        const double mv = c.Get(u"Task0.MPC:mv");
        EXPECT_GE(mv, -1.0);
        EXPECT_LE(mv, 1.0);
        EXPECT_EQ(c.Get(u"Task0.SMH:ap"), 0.13312210024981840);
        EXPECT_EQ(c.Get(u"Task0.SMA:qq1"), -1.9899503329158361);
        EXPECT_EQ(c.Get(u"Task0.ID:E"), 0.0);
    }
    core.proc.Signal(SIGINT);
    const int nStatus = core.Finish();
    EXPECT_EQ(orvtest::ExitCode(nStatus), 0) << core.sOut << core.sErr;
    EXPECT_EQ(core.sErr.find("rror"), std::string::npos) << core.sErr;
    EXPECT_EQ(std::system(("rm -rf '" + sDir + "'").c_str()), 0);
}

}  // namespace
