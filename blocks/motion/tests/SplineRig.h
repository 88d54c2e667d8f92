// Deterministic harness of the set-point interpolation: an axis task (axis, a stand-in for
// the driving block, OM_AxisOut) at period T and OM_AxisSpline in a task of its own at period
// P, their Mains interleaved on one thread: one axis tick, then the spline's calls until the
// next axis tick. The stand-in writes an analytic trajectory f as the driving block after the
// axis does: after the axis's cycle of tick k, rows 0, 1, 2 hold f at k T, (k+1) T, (k+2) T.
#pragma once

#include <functional>
#include <vector>

#include "AxisRig.h"
#include "axis/McSpline.h"

namespace motiontest {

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
