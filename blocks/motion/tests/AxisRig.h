// Rig of the motion blocks' tests: MotionLib_T loaded as a plug-in into the runtime's
// registry, and an axis with the blocks that work on it in one sequence, stepped tick by
// tick without an executive. Every block's uAxis input is connected to the axis's axisRef;
// the blocks run after the axis (the order of the data flow) or, on request, before it.
//
// A test that plays a driving block writes the axis's row 2 itself (Drive) before the
// axis's cycle, as a move block placed before the axis does.
//
// Invariants (Check): every commanded value is a number; |velocity| within the velocity
// limit, acceleration within the acceleration limits in the direction of motion, and the
// position moves by no more than the mean velocity of two ticks allows (continuity) -
// each with the axis's relative tolerance. States in which the axis brakes with its system
// deceleration (ErrorStop) are checked against that limit instead.
//
// Every rig of the motion tests (AxisRig, CoupleRig, GroupBlockRig, SplineRig) runs
// AxisFault on each of its axes after every tick: rows that are numbers, commanded velocity
// and acceleration within the axis's system limits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "BlockFixtures.h"
#include "LibHarness.h"
#include "axis/McAxis.h"
#include "axis/McSpline.h"
#include "common/XLibPins.h"
#include "registry/GRegistry.h"

namespace motiontest {

using libtest::N;
using Ax = OM_Axis;

// Loads MotionLib_T into g_Registry once (the module then stays registered): the module
// index.
inline XSHORT LoadMotionLib()
{
    static XSHORT s_nModule = [] {
        SetPluginDirectory(nullptr);
        return g_Registry.LoadAndRegisterModule(u"MotionLib", u"MotionLib_T", 0);
    }();
    return s_nModule;
}

// Axis parameters of the tests: a linear axis over [-100, 100] with these limits.
struct AxisParams {
    double vSys = 2.0, vAppl = 1.0;
    double aSys = 4.0, aAppl = 1.0;
    double dSys = 2.0, dAppl = 1.0;
    double jerk = 0.0;
    double minPos = -100.0, maxPos = 100.0;
    double swNeg = -50.0, swPos = 50.0;
    double maxLag = 1.0;
    XLONG type = 1;
};

// Sets the parameters of axis ax.
inline void SetAxisParams(OM_Axis* ax, const AxisParams& p)
{
    const struct {
        XSHORT in;
        double v;
    } rows[] = {{Ax::IN_V_SYS, p.vSys},       {Ax::IN_V_APPL, p.vAppl},     {Ax::IN_A_SYS, p.aSys},
                {Ax::IN_A_APPL, p.aAppl},     {Ax::IN_D_SYS, p.dSys},       {Ax::IN_D_APPL, p.dAppl},
                {Ax::IN_JERK, p.jerk},        {Ax::IN_MIN_POS, p.minPos},   {Ax::IN_MAX_POS, p.maxPos},
                {Ax::IN_SW_LIM_NEG, p.swNeg}, {Ax::IN_SW_LIM_POS, p.swPos}, {Ax::IN_MAX_LAG, p.maxLag},
                {Ax::IN_AXIS_TYPE, static_cast<double>(p.type)}};
    for (const auto& r : rows)
        XSetPinDouble(&ax->GetInAddr(r.in)->xav, r.v);
}

// Puts the blocks into seq in this order and gives them their pins.
inline void FillSeq(TestSeq& seq, const std::vector<XBlock*>& order, libtest::ArrayData& data)
{
    int nIn = 0, nOut = 0, nStat = 0, nArr = 0;
    for (XBlock* b : order) {
        seq.AddBlock(b);
        b->SetOwnerSeq(&seq);
        nIn += b->GetInCount();
        nOut += b->GetOutCount();
        nStat += b->GetStatCount();
        nArr += b->GetArrCount();
    }
    seq.Allocate(nIn, nOut, nStat, nArr);
    for (XBlock* b : order)
        data.Give(b);
}

// Cold Init of every block in order: the first result that is not 0.
inline XSHORT InitInOrder(const std::vector<XBlock*>& order)
{
    for (XBlock* b : order)
        if (XSHORT r = b->Init(0); r != XR_OK)
            return r;
    return XR_OK;
}
// The rig-level check of an axis, run after every tick of every rig: every value of the rows
// of both trajectories and every commanded output a number, the commanded velocity within
// MaxVelocitySystem and the commanded acceleration within the larger of
// MaxAccelerationSystem and MaxDecelerationSystem (with the axis's relative tolerance).
// Empty while the axis keeps them, else what it breaks.
inline std::string AxisFault(const OM_Axis* ax)
{
    for (XSHORT base : {Ax::ST_S, Ax::ST_S2})
        for (XSHORT k = 0; k < 12; ++k)
            if (const double x = ax->St(static_cast<XSHORT>(base + k)); !std::isfinite(x))
                return "row " + std::to_string(k / 4) + (base == Ax::ST_S ? "" : " (superimposed)") + " value " +
                       std::to_string(k % 4) + " not a number: " + std::to_string(x);
    const double p = XOutDouble(ax, Ax::OUT_POS), v = XOutDouble(ax, Ax::OUT_VEL), a = XOutDouble(ax, Ax::OUT_ACC);
    if (!std::isfinite(p) || !std::isfinite(v) || !std::isfinite(a))
        return "a commanded value not a number: " + std::to_string(p) + " " + std::to_string(v) + " " + std::to_string(a);
    const double vSys = ax->In(Ax::IN_V_SYS), aSys = std::max(ax->In(Ax::IN_A_SYS), ax->In(Ax::IN_D_SYS));
    if (std::fabs(v) > vSys * kMcLimitTol + ax->EpsV())
        return "commanded velocity " + std::to_string(v) + " above MaxVelocitySystem " + std::to_string(vSys);
    if (std::fabs(a) > aSys * kMcLimitTol + ax->EpsA())
        return "commanded acceleration " + std::to_string(a) + " above the system limit " + std::to_string(aSys);
    return std::string();
}

// Runs AxisFault on the axes of a rig after each tick; reports the first fault of each axis
// once, with the tick, so that a broken invariant fails the test without a report per tick.
class AxisWatch {
public:
    void Check(const std::vector<const OM_Axis*>& axes)
    {
        ++m_nTick;
        if (m_bOff)
            return;
        m_Reported.resize(std::max(m_Reported.size(), axes.size()), false);
        for (size_t i = 0; i < axes.size(); ++i) {
            if (axes[i] == nullptr || m_Reported[i])
                continue;
            if (std::string f = AxisFault(axes[i]); !f.empty()) {
                m_Reported[i] = true;
                ADD_FAILURE() << "axis " << i << ", tick " << m_nTick << " of the rig: " << f;
            }
        }
    }

    // Leaves the check out: for a test that writes non-numbers into an axis's rows itself.
    void Off() { m_bOff = true; }

private:
    int m_nTick = 0;
    bool m_bOff = false;
    std::vector<bool> m_Reported;
};

// One tick: every block's Main in order; the first result that is not 0.
inline XSHORT TickInOrder(const std::vector<XBlock*>& order)
{
    XSHORT res = XR_OK;
    for (XBlock* b : order)
        if (XSHORT r = b->Main(); r != XR_OK && res == XR_OK)
            res = r;
    return res;
}

// An order of a rig's sequence: the blocks in their order after the axes, reversed among
// themselves (bReverse), or before the axes (bBlocksFirst).
struct BlockOrder {
    bool bReverse, bBlocksFirst;
    const char* name;
};
inline constexpr BlockOrder kInOrder{false, false, "in order"};
inline constexpr BlockOrder kReversed{true, false, "reversed"};
inline constexpr BlockOrder kBlocksFirst{false, true, "blocks first"};
// The two orders of the blocks among themselves, the two places of the blocks beside the axes.
inline constexpr BlockOrder kBothOrders[] = {kInOrder, kReversed};
inline constexpr BlockOrder kBothSides[] = {kInOrder, kBlocksFirst};

// Runs body(item, order) for each item (a block class, or a case naming its class) in each
// order, traced with the item and the order. Every form and order runs even when one fails.
template <class Items, class Body>
void ForEachFormAndOrder(const Items& items, std::span<const BlockOrder> orders, Body&& body)
{
    for (const auto& it : items) {
        for (const BlockOrder& o : orders) {
            testing::Message m;
            if constexpr (std::is_convertible_v<decltype(it), const XCHAR*>)
                m << N(it);
            else if constexpr (requires { it.name; })
                m << it.name;
            else
                m << N(it.form);
            SCOPED_TRACE(m << ", " << o.name);
            body(it, o);
        }
    }
}
template <class Body>
void ForEachFormAndOrder(std::initializer_list<const XCHAR*> forms, std::span<const BlockOrder> orders, Body&& body)
{
    ForEachFormAndOrder(std::span<const XCHAR* const>(forms.begin(), forms.size()), orders, body);
}

class AxisRig {
public:
    // An axis and blocks of the named classes, period T; bBlocksFirst runs them before it,
    // bReverse runs them in the reverse of their order in classes (Block(i) is still the block
    // of classes[i]).
    AxisRig(std::vector<const XCHAR*> classes, double T = 0.01, bool bBlocksFirst = false,
            bool bReverse = false)
        : m_Seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE)
    {
        LoadMotionLib();
        m_Seq.m_dPeriod = T;
        const XSHORT n = static_cast<XSHORT>(classes.size() + 1);
        m_Seq.AllocateBlockArray(n);
        XBlock* pAxis = libtest::NewBlock(u"OM_Axis");
        // The class lives in the plug-in (its type information is not this program's): the
        // block made by the name OM_Axis is one.
        m_pAxis = static_cast<OM_Axis*>(pAxis);
        std::vector<XBlock*> blocks;
        for (const XCHAR* c : classes) {
            XBlock* b = libtest::NewBlock(c);
            EXPECT_NE(b, nullptr) << N(c);
            blocks.push_back(b);
        }
        if (m_pAxis == nullptr || std::find(blocks.begin(), blocks.end(), nullptr) != blocks.end()) {
            ADD_FAILURE() << "a class is missing";
            delete pAxis;
            for (XBlock* b : blocks)
                delete b;
            return;
        }
        std::vector<XBlock*> order = blocks;
        if (bReverse)
            std::reverse(order.begin(), order.end());
        order.insert(bBlocksFirst ? order.end() : order.begin(), m_pAxis);
        for (XBlock* b : order)
            b->SetBlockName(b == m_pAxis ? u"AXIS" : u"B");
        m_Watched.push_back(m_pAxis);
        for (size_t i = 0; i < classes.size(); ++i)
            if (std::u16string(classes[i]) == u"OM_Axis")
                m_Watched.push_back(static_cast<OM_Axis*>(blocks[i]));
        FillSeq(m_Seq, order, m_Data);
        const XSHORT nAxisPos = bBlocksFirst ? static_cast<XSHORT>(blocks.size()) : 0;
        for (XBlock* b : blocks) {
            _XIV* p = b->GetInAddr(0);
            p->nSrcBlock = nAxisPos;
            p->nSrcIndex = Ax::OUT_AXIS_REF;
        }
        m_Blocks = blocks;
        m_Order = order;
    }

    OM_Axis* Axis() const { return m_pAxis; }
    XBlock* Block(size_t i = 0) const { return m_Blocks.at(i); }
    TestSeq& Seq() { return m_Seq; }
    double T() const { return m_Seq.m_dPeriod; }

    // The rig-level check of the axes (AxisFault), run after every tick unless left out.
    AxisWatch& Watch() { return m_Watch; }
    // Sets the axis parameters.
    void SetParams(const AxisParams& p) const { SetAxisParams(m_pAxis, p); }
    void SetIn(XSHORT i, double v) const { XSetPinDouble(&m_pAxis->GetInAddr(i)->xav, v); }
    void SetIn(XBlock* b, XSHORT i, double v) const { XSetPinDouble(&b->GetInAddr(i)->xav, v); }

    // Cold Init of every block in sequence order: the first result that is not 0.
    XSHORT Init() { return InitInOrder(m_Order); }
    // One tick: every block's Main in sequence order; the first result that is not 0.
    XSHORT Tick()
    {
        ++m_nTicks;
        const XSHORT r = TickInOrder(m_Order);
        m_Watch.Check(m_Watched);
        return r;
    }

    // Enables the axis as MC_Power does, at the drive's position.
    void Enable() const
    {
        m_pAxis->SetSt(Ax::ST_S0, m_pAxis->In(Ax::IN_ACT_POS) - m_pAxis->St(Ax::ST_SADD));
        m_pAxis->SetStL(Ax::ST_STATE, MC_STANDSTILL);
    }
    // Plays the driving block: takes actMove and writes row 2 (relative to s0).
    void Drive(double s, double v, double a, XLONG state = MC_DISCRETE)
    {
        m_pAxis->SetStRef(Ax::ST_ACT_MOVE, &m_Mover);
        m_pAxis->SetStL(Ax::ST_STATE, state);
        m_pAxis->SetSt(Ax::ST_S_T2, s);
        m_pAxis->SetSt(Ax::ST_V_T2, v);
        m_pAxis->SetSt(Ax::ST_A_T2, a);
    }
    // Row 0 at (s, v, a): the axis was already moving so when the stand-in's rows begin (the
    // axis takes no velocity step beyond its system acceleration from the row before).
    void Moving(double s, double v, double a) const
    {
        m_pAxis->SetSt(Ax::ST_S, s);
        m_pAxis->SetSt(Ax::ST_V, v);
        m_pAxis->SetSt(Ax::ST_A, a);
    }
    // A driving block that keeps its velocity v: row 2 one cycle further (actMove and the
    // state as they are).
    void Continue(double v) const
    {
        m_pAxis->SetSt(Ax::ST_S_T2, m_pAxis->St(Ax::ST_S_T2) + v * T());
        m_pAxis->SetSt(Ax::ST_V_T2, v);
    }
    // The driving block gives the axis up.
    void Release() const { m_pAxis->SetStRef(Ax::ST_ACT_MOVE, nullptr); }

    // Commanded values of the axis's outputs.
    double Pos() const { return XOutDouble(m_pAxis, Ax::OUT_POS); }
    double Vel() const { return XOutDouble(m_pAxis, Ax::OUT_VEL); }
    double Acc() const { return XOutDouble(m_pAxis, Ax::OUT_ACC); }
    XLONG State() const { return m_pAxis->State(); }
    XLONG Err() const { return m_pAxis->StL(Ax::ST_ERR); }

private:
    TestSeq m_Seq;
    OM_Axis* m_pAxis = nullptr;
    std::vector<XBlock*> m_Blocks;
    std::vector<XBlock*> m_Order;
    libtest::ArrayData m_Data;
    int m_nTicks = 0;
    char m_Mover = 0;  // stands for the driving block in actMove
    std::vector<const OM_Axis*> m_Watched;  // the axis and the further axes among the blocks
    AxisWatch m_Watch;
};

// Records the commanded values tick by tick and checks the invariants of the top of this
// file between consecutive ticks. Call Check after every tick.
class AxisInvariants {
public:
    explicit AxisInvariants(const AxisRig& r) : m_Rig(r) {}

    void Check()
    {
        const OM_Axis* ax = m_Rig.Axis();
        const double pos = m_Rig.Pos(), vel = m_Rig.Vel(), acc = m_Rig.Acc();
        const double T = m_Rig.T();
        ASSERT_TRUE(std::isfinite(pos) && std::isfinite(vel) && std::isfinite(acc))
            << pos << " " << vel << " " << acc;
        const double vLim = ax->In(Ax::IN_V_APPL) * kMcLimitTol + ax->EpsV();
        const bool bStop = m_Rig.State() == MC_ERRORSTOP;
        // While stopping the velocity only falls.
        if (bStop && m_bHave)
            EXPECT_LE(std::fabs(vel), std::fabs(m_dVel) + ax->EpsV()) << "tick " << m_nTick;
        else
            EXPECT_LE(std::fabs(vel), vLim) << "tick " << m_nTick;
        if (m_bHave) {
            const double dv = vel - m_dVel;
            const double aLim = (bStop ? ax->In(Ax::IN_D_SYS) : std::max(ax->In(Ax::IN_A_APPL), ax->In(Ax::IN_D_APPL)));
            EXPECT_LE(std::fabs(dv), aLim * T * kMcLimitTol + ax->EpsV()) << "tick " << m_nTick;
            // Continuity: the step is the mean velocity times T, up to the velocity change.
            const double ds = pos - m_dPos;
            EXPECT_NEAR(ds, (vel + m_dVel) / 2.0 * T, std::fabs(dv) * T / 2.0 + 1e-9)
                << "tick " << m_nTick;
        }
        m_bHave = true;
        m_dPos = pos;
        m_dVel = vel;
        ++m_nTick;
    }

private:
    const AxisRig& m_Rig;
    bool m_bHave = false;
    double m_dPos = 0.0, m_dVel = 0.0;
    int m_nTick = 0;
};

// SplineRig, the deterministic harness of the set-point interpolation: an axis task (axis, a
// stand-in for the driving block, OM_AxisOut) at period T and OM_AxisSpline in a task of its
// own at period P, their Mains interleaved on one thread: one axis tick, then the spline's
// calls until the next axis tick. The stand-in writes an analytic trajectory f as the driving
// block after the axis does: after the axis's cycle of tick k, rows 0, 1, 2 hold f at k T,
// (k+1) T, (k+2) T.

// Position, velocity, acceleration at time t.
using Trajectory = std::function<McSplineState(double t)>;

class SplineRig {
public:
    SplineRig(double T, double P, bool bAxisOut = true)
        : m_Axis(bAxisOut ? std::vector<const XCHAR*>{u"OM_AxisOut"} : std::vector<const XCHAR*>{}, T),
          m_Seq(u"Fast", XCF_EXECUTABLE | XCF_SEQUENCE)
    {
        m_Seq.m_dPeriod = P;
        m_Seq.AllocateBlockArray(1);
        m_pSpline = libtest::NewBlock(u"OM_AxisSpline");
        if (m_pSpline == nullptr) {
            ADD_FAILURE() << "no OM_AxisSpline";
            return;
        }
        m_pSpline->SetBlockName(u"SPL");
        m_Seq.AddBlock(m_pSpline);
        m_pSpline->SetOwnerSeq(&m_Seq);
        m_Seq.Allocate(m_pSpline->GetInCount(), m_pSpline->GetOutCount(), m_pSpline->GetStatCount(),
                       m_pSpline->GetArrCount());
        m_Data.Give(m_pSpline);
        AxisParams p;
        p.vSys = 4.0;
        p.vAppl = 2.0;
        m_Axis.SetParams(p);
        EXPECT_EQ(m_Axis.Init(), XR_OK);
        EXPECT_EQ(m_pSpline->Init(0), XR_OK);
        XAVSetRef(&m_pSpline->GetInAddr(0)->xav, m_Axis.Axis());
    }

    OM_Axis* Axis() const { return m_Axis.Axis(); }
    XBlock* Spline() const { return m_pSpline; }
    AxisRig& Rig() { return m_Axis; }
    double T() const { return m_Axis.T(); }
    double P() const { return m_Seq.m_dPeriod; }

    // Enables the axis at f(0) with the driving stand-in, rows 0 to 2 from f.
    void Start(const Trajectory& f)
    {
        m_f = f;
        OM_Axis* ax = Axis();
        EXPECT_EQ(ax->Main(), XR_OK);  // disabled once
        ax->SetSt(Ax::ST_S0, 0.0);
        ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
        ax->SetStRef(Ax::ST_ACT_MOVE, &m_Mover);
        for (int k = 0; k <= 2; ++k)
            WriteRow(k, f(k * T()));
        m_nTick = 0;
    }
    // One axis tick: the axis, then the stand-in writes row 2, then OM_AxisOut (when there
    // is one and bOut).
    void AxisTick(bool bOut = true)
    {
        OM_Axis* ax = Axis();
        EXPECT_EQ(ax->Main(), XR_OK);
        ++m_nTick;
        if (m_f)
            WriteRow(2, m_f((m_nTick + 2) * T()));
        if (XBlock* out = BlockAfter(); out != nullptr && bOut) {
            EXPECT_EQ(out->Main(), XR_OK);
        }
        m_Watch.Check({ax});
    }
    // One call of the spline: its outputs and state.
    struct Call {
        double pos, vel, trq;
        XLONG state;
    };
    Call SplineCall()
    {
        EXPECT_EQ(m_pSpline->Main(), XR_OK);
        return Call{XOutDouble(m_pSpline, Sp::OUT_POS), XOutDouble(m_pSpline, Sp::OUT_VEL),
                    XOutDouble(m_pSpline, Sp::OUT_TRQ), XOutLong(m_pSpline, Sp::OUT_STATE)};
    }
    XLONG SplineState() const { return XStatLong(m_pSpline, Sp::ST_STATE); }
    double SplineTime() const { return XStatDouble(m_pSpline, Sp::ST_TIME); }

    // Runs n axis ticks with `calls` spline calls after each; every call's result to pfn.
    void Run(int n, int calls, const std::function<void(const Call&)>& pfn)
    {
        for (int k = 0; k < n; ++k) {
            AxisTick();
            for (int i = 0; i < calls; ++i)
                pfn(SplineCall());
        }
    }

    using Sp = OM_AxisSpline;

private:
    XBlock* BlockAfter() const
    {
        for (XSHORT i = 0; i < m_Axis.Seq().GetBlkCount(); ++i) {
            XBlock* b = m_Axis.Seq().GetBlkAddr(i);
            if (b != nullptr && b != m_Axis.Axis())
                return b;
        }
        return nullptr;
    }
    void WriteRow(int k, const McSplineState& s)
    {
        OM_Axis* ax = Axis();
        const XSHORT base = static_cast<XSHORT>(Ax::ST_S + 4 * k);
        ax->SetSt(base, s.p - ax->St(Ax::ST_S0));
        ax->SetSt(static_cast<XSHORT>(base + 1), s.v);
        ax->SetSt(static_cast<XSHORT>(base + 2), s.a);
    }

    mutable AxisRig m_Axis;
    TestSeq m_Seq;
    XBlock* m_pSpline = nullptr;
    libtest::ArrayData m_Data;
    Trajectory m_f;
    int m_nTick = 0;
    char m_Mover = 0;
    AxisWatch m_Watch;
};

}  // namespace motiontest
