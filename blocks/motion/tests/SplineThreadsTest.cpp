// Set-point interpolation with two real level threads: an axis task every 10 ms (a driving
// block, the axis, OM_AxisOut) and the interpolation in a task every 1 ms, both run by their
// levels' threads on the manual clock (the two run at the same time on every tenth tick).
// A checking block after the interpolation, in its task, records what it sees.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "AxisRig.h"
#include "BlockFixtures.h"
#include "ConfigBuilder.h"
#include "CoreRig.h"
#include "axis/McSpline.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"

namespace {

using motiontest::Ax;
using motiontest::WaitForRun;
using Sp = OM_AxisSpline;
constexpr double kT = 0.01, kP = 0.001;

// The driving block. Linear (placed after the axis): constant velocity 1 with exact
// predictions, row 2 = f((k + 2) T). Torn (placed before the axis, as a move block may be):
// generation g writes s_t2 = g / 2 and, after a while, v_t2 = g, so that a sample taken
// between the two writes breaks pos = vel / 2.
class Mover : public TableBlock {
public:
    Mover(bool bTorn) : TableBlock(0, 0, 0, 0, u"MOVE"), m_bTorn(bTorn) {}
    XSHORT Main() override
    {
        OM_Axis* ax = static_cast<OM_Axis*>(pAxis);
        if (ax->State() == MC_DISABLED) {
            ax->SetSt(Ax::ST_S0, 0.0);
            ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
            ax->SetStRef(Ax::ST_ACT_MOVE, this);
            for (int k = 0; k <= 2; ++k)
                Row(ax, k, m_bTorn ? 0.0 : k * kT, m_bTorn ? 0.0 : 1.0);
            return XR_OK;
        }
        ++m_nTick;
        if (!m_bTorn) {
            Row(ax, 2, (m_nTick + 2) * kT, 1.0);
            return XR_OK;
        }
        ax->SetSt(Ax::ST_S_T2, m_nTick / 2.0);
        volatile double spin = 0.0;
        for (int i = 0; i < 2000; ++i)
            spin = spin + i;
        ax->SetSt(Ax::ST_V_T2, m_nTick);
        return XR_OK;
    }
    XBlock* pAxis = nullptr;

private:
    static void Row(OM_Axis* ax, int k, double s, double v)
    {
        ax->SetSt(static_cast<XSHORT>(Ax::ST_S + 4 * k), s);
        ax->SetSt(static_cast<XSHORT>(Ax::ST_V + 4 * k), v);
    }
    bool m_bTorn;
    int m_nTick = 0;
};

// Checks the interpolation's outputs and stored samples after each of its calls.
class Checker : public TableBlock {
public:
    Checker() : TableBlock(0, 0, 0, 0, u"CHECK") {}
    XSHORT Main() override
    {
        const double pos = XOutDouble(pSpline, Sp::OUT_POS), vel = XOutDouble(pSpline, Sp::OUT_VEL);
        const XLONG state = XOutLong(pSpline, Sp::OUT_STATE);
        const double x1 = XStatDouble(pSpline, Sp::ST_X1), v1 = XStatDouble(pSpline, Sp::ST_X1 + 1);
        const double x2 = XStatDouble(pSpline, Sp::ST_X2), v2 = XStatDouble(pSpline, Sp::ST_X2 + 1);
        if (x1 != v1 / 2.0 || x2 != v2 / 2.0)
            torn.fetch_add(1);
        if (state != Sp::IDLE) {
            samples.store(XStatLong(pSpline, Sp::ST_TICK));
            if (m_bHave) {
                worstStep.store(std::fmax(worstStep.load(), std::fabs(pos - m_dPos - vel * kP)));
                worstVel.store(std::fmax(worstVel.load(), std::fabs(vel - 1.0)));
            }
            m_bHave = true;
            m_dPos = pos;
        }
        if (state == Sp::JUMPED || state == Sp::DOUBLE_SAMPLE || state == Sp::BAD_RATIO)
            lost.fetch_add(1);
        calls.fetch_add(1);
        return XR_OK;
    }
    XBlock* pSpline = nullptr;
    std::atomic<int> calls{0}, torn{0}, lost{0};
    std::atomic<XLONG> samples{0};
    std::atomic<double> worstStep{0.0}, worstVel{0.0};

private:
    bool m_bHave = false;
    double m_dPos = 0.0;
};

XTask* NewTask(const XCHAR* name, const std::vector<XBlock*>& blocks)
{
    XTask* task = new XTask();
    task->SetBlockName(name);
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    EXPECT_TRUE(orvcfg::FillSequence(task, blocks));
    return task;
}

class SplineThreads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(motiontest::StartCore(ORV_BIN_DIR)); }
    void TearDown() override
    {
        motiontest::DropExecutives();
        motiontest::StopCore();
    }

    // Builds and starts the executive: level 0 (every dwAxisTicks ticks) the axis task, level 1
    // (every tick) the interpolation task.
    void Start(bool bTorn, XDWORD dwAxisTicks = 10)
    {
        XBlock* axis = libtest::NewBlock(u"OM_Axis");
        XBlock* out = libtest::NewBlock(u"OM_AxisOut");
        XBlock* spline = libtest::NewBlock(u"OM_AxisSpline");
        ASSERT_TRUE(axis && out && spline);
        mover = new Mover(bTorn);
        mover->pAxis = axis;
        checker = new Checker();
        checker->pSpline = spline;
        XTask* slow = NewTask(u"SLOW", bTorn ? std::vector<XBlock*>{mover, axis, out}
                                             : std::vector<XBlock*>{axis, mover, out});
        XTask* fast = NewTask(u"FAST", {spline, checker});
        ASSERT_TRUE(slow->AllocateMemory(1) && fast->AllocateMemory(1));
        m_Arrays.Give(spline);  // the plan array's data (a loaded configuration brings its own)
        XAVSetRef(&spline->GetInAddr(0)->xav, axis);
        out->GetInAddr(0)->nSrcBlock = bTorn ? 1 : 0;
        out->GetInAddr(0)->nSrcIndex = Ax::OUT_AXIS_REF;
        const std::pair<XSHORT, double> params[] = {
            {Ax::IN_MAX_POS, 1e9},  {Ax::IN_MIN_POS, -1e9}, {Ax::IN_SW_LIM_POS, 9e8}, {Ax::IN_SW_LIM_NEG, -9e8},
            {Ax::IN_V_SYS, 1e4},    {Ax::IN_V_APPL, 1e4},   {Ax::IN_A_SYS, 10.0},     {Ax::IN_A_APPL, 10.0},
            {Ax::IN_D_SYS, 10.0},   {Ax::IN_D_APPL, 10.0},
        };
        for (const auto& [in, v] : params)
            XSetPinDouble(&axis->GetInAddr(in)->xav, v);

        XExecutive* ex = new XExecutive();
        ex->SetTickNanoSecSize(1000000);
        ASSERT_TRUE(ex->SetModuleCount(1) && ex->AddModule(u"MotionLib") == 0);
        ASSERT_TRUE(ex->SetTaskCount(2));
        ASSERT_GE(ex->AddExecTask(slow), 0);
        ASSERT_GE(ex->AddExecTask(fast), 0);
        ASSERT_TRUE(ex->SetLevelCount(2));
        XLevel* l0 = new XLevel();
        ex->AddExecLevel(l0);
        l0->SetLevelParams(4, dwAxisTicks);
        ASSERT_TRUE(l0->SetTaskCount(1) && l0->AddTask(0) >= 0);
        XLevel* l1 = new XLevel();
        ex->AddExecLevel(l1);
        l1->SetLevelParams(5, 1);
        ASSERT_TRUE(l1->SetTaskCount(1) && l1->AddTask(1) >= 0);
        g_pAltExec = ex;
        ASSERT_EQ(SwapExecs(), XR_OK);
        ASSERT_EQ(g_pActExec, ex);
        ASSERT_DOUBLE_EQ(slow->GetPeriod(), kP * dwAxisTicks);
        ASSERT_DOUBLE_EQ(fast->GetPeriod(), kP);
        m_pSlow = slow;
        m_pFast = fast;
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) {
            XTimerStep();
            ASSERT_TRUE(WaitForRun(m_pSlow));
            ASSERT_TRUE(WaitForRun(m_pFast));
        }
    }

    Mover* mover = nullptr;
    Checker* checker = nullptr;
    XTask* m_pSlow = nullptr;
    XTask* m_pFast = nullptr;
    libtest::ArrayData m_Arrays;
};

// Constant velocity with exact predictions: vel 1 on every call, pos up by vel x P, and no
// lost lock, jump or ratio state, whichever thread runs first at the axis's ticks.
TEST_F(SplineThreads, ConstantVelocityIsLinear)
{
    Start(false);
    Ticks(2000);
    EXPECT_GT(checker->samples.load(), 150);
    EXPECT_LT(checker->worstStep.load(), 1e-9);
    EXPECT_LT(checker->worstVel.load(), 1e-9);
    EXPECT_EQ(checker->lost.load(), 0);
    EXPECT_EQ(m_pSlow->GetErrBlkCode(), 0);
    EXPECT_EQ(m_pFast->GetErrBlkCode(), 0);
}

// A driving block before the axis writes row 2 while the preparation bit is clear and the
// tick unchanged: the interpolation never takes a sample in the middle of those writes. Both
// tasks run on every tick, so that the interpolation often meets a tick it has not sampled
// yet while the driving block writes.
TEST_F(SplineThreads, MoveBlockBeforeTheAxisNeverGivesATornSample)
{
    Start(true, 1);
    Ticks(3000);
    EXPECT_GT(checker->samples.load(), 200);
    EXPECT_EQ(checker->torn.load(), 0);
    EXPECT_EQ(checker->calls.load(), 3000);
}

}  // namespace
