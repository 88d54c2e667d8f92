// Rest-to-rest superimposed moves of the second trajectory, sampled tick by tick on an axis,
// against KDL's VelocityProfile_Trap (equal acceleration and deceleration, no jerk limit).
#include <gtest/gtest.h>

#include <kdl/velocityprofile_trap.hpp>

#include <cmath>

#include "AxisRig.h"
#include "PlanCheck.h"
#include "axis/McProfile.h"

using namespace motiontest;

TEST(SuperimposedKdl, SeededRestToRestMoves)
{
    AxisParams par;
    par.vSys = 10.0;
    par.vAppl = 5.0;
    par.aSys = par.dSys = 20.0;
    par.aAppl = par.dAppl = 10.0;
    AxisRig rig({}, 0.001);
    rig.SetParams(par);
    ASSERT_EQ(rig.Init(), XR_OK);
    ASSERT_EQ(rig.Tick(), XR_OK);
    rig.Enable();
    OM_Axis* ax = rig.Axis();
    char self = 0;
    ax->SetStRef(Ax::ST_ACT_MOVE2, &self);
    plancheck::Rng rng(404);
    const double T = 0.001;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const double V = rng.U(0.1, 5), A = rng.U(0.1, 10);
        const double dist = (rng.Coin() ? 1 : -1) * (rng.Coin() ? rng.U(0.01, 1) : rng.U(1, 20));
        for (XSHORT st = Ax::ST_S2; st <= Ax::ST_M2_T2; ++st)
            ax->SetSt(st, 0.0);
        double t[16] = {}, a[16] = {};
        McProfile p;
        p.tSeq = t;
        p.aSeq = a;
        p.nSeq = 16;
        p.bSecond = p.bStrictOverride = true;
        p.V = V;
        p.A = p.D = A;
        p.ps = ax->TotalPos() + dist;
        ASSERT_EQ(McPlanProfile(&p, ax, T), XR_OK);
        ASSERT_EQ(p.errCode, XR_OK);
        KDL::VelocityProfile_Trap trap(V, A);
        trap.SetProfile(0, dist);
        // The planner leaves out a cruise shorter than its position tolerance (1e-6 of the
        // axis's range): a time of that tolerance over the velocity, that distance in position.
        const double tolS = 1e-6 * (par.maxPos - par.minPos);
        EXPECT_NEAR(t[p.iLast], trap.Duration(), 1e-5 * (1 + trap.Duration()) + 2.0 * tolS / V);
        const auto n = static_cast<XLONG>(trap.Duration() / T) + 3;
        for (XLONG k = 0; k < n; k += 7) {
            p.iTick = k;
            ASSERT_EQ(McSampleProfile(&p, ax, &self, 1, T), XR_OK);
            const double tau = (k + 1) * T;
            ASSERT_NEAR(ax->St(Ax::ST_S2_T1), trap.Pos(tau), 1e-6 * (1 + std::fabs(dist)) + tolS) << "tick " << k;
            ASSERT_NEAR(ax->St(Ax::ST_V2_T1), trap.Vel(tau), 1e-6 * (1 + V) + std::sqrt(2.0 * A * tolS))
                << "tick " << k;
        }
        ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + ax->St(Ax::ST_S2_T1));
    }
}
