// Rest-to-rest trapezoids against KDL's VelocityProfile_Trap, an independent trapezoidal
// profile (equal acceleration and deceleration).
#include <gtest/gtest.h>

#include <kdl/velocityprofile_trap.hpp>

#include <cmath>

#include "PlanCheck.h"
#include "planner/McPlanner.h"

namespace {

double PlanDuration(double dist, double V, double A)
{
    McLimits lim{};
    lim.posRange = 1.0;
    lim.vMax = V;
    lim.aMax = A;
    lim.dMax = A;
    lim.sample = 0.001;
    lim.allowOvershoot = true;
    McSegList out{};
    EXPECT_EQ(mcPlanTrapezoid(dist, 0.0, 0.0, &lim, &out), XR_OK);
    return out.seg[out.count - 1].t;
}

TEST(PlanTrapezoidKdl, KnownDurations)
{
    EXPECT_NEAR(PlanDuration(10, 1, 1), 11.0, 1e-12);
    EXPECT_NEAR(PlanDuration(0.5, 1, 1), std::sqrt(2.0), 1e-12);
    KDL::VelocityProfile_Trap trap(1, 1);
    trap.SetProfile(0, 10);
    EXPECT_NEAR(trap.Duration(), 11.0, 1e-12);
}

// Durations agree with KDL, and so does the position along the profile.
TEST(PlanTrapezoidKdl, SeededRestToRestMoves)
{
    plancheck::Rng rng(303);
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const double V = rng.U(0.1, 5), A = rng.U(0.1, 10);
        const double dist = (rng.Coin() ? 1 : -1) * (rng.Coin() ? rng.U(0.01, 1) : rng.U(1, 50));
        KDL::VelocityProfile_Trap trap(V, A);
        trap.SetProfile(0, dist);
        McLimits lim{};
        lim.posRange = 1.0;
        lim.vMax = V;
        lim.aMax = A;
        lim.dMax = A;
        lim.sample = 0.001;
        McSegList out{};
        ASSERT_EQ(mcPlanTrapezoid(dist, 0.0, 0.0, &lim, &out), XR_OK);
        const double T = out.seg[out.count - 1].t;
        // The planner leaves out a cruise shorter than the position tolerance allows.
        EXPECT_NEAR(T, trap.Duration(), 1e-5 * (1 + T));
        // Position at a few instants.
        for (double f : {0.1, 0.37, 0.5, 0.81}) {
            McSegList cut{};
            const double t = f * T;
            // Truncate the plan at t: breakpoints before t plus (t, acceleration there).
            for (int k = 0; k < out.count && out.seg[k].t < t; ++k)
                cut.seg[cut.count++] = out.seg[k];
            const double aAt = cut.seg[cut.count - 1].val;
            cut.seg[cut.count++] = McSeg{t, aAt};
            const auto st = plancheck::RunBreakpoints(cut, 0.0, 0.0);
            EXPECT_NEAR(st.s, trap.Pos(t), 1e-5 * (1 + std::fabs(dist))) << f;
        }
    }
}

}  // namespace
