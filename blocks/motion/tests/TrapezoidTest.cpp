// Trapezoidal point-to-point planner: known plans, refusals and partial plans, and
// invariants over seeded random moves.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <vector>

#include "PlanCheck.h"
#include "planner/McPlanner.h"

namespace {

using plancheck::Rng;

McLimits Lim(double V, double A, double D, bool overshoot = true, double Ts = 0.001)
{
    McLimits l{};
    l.posRange = 100.0;
    l.vMax = V;
    l.aMax = A;
    l.dMax = D;
    l.sample = Ts;
    l.allowOvershoot = overshoot;
    return l;
}

struct TrapCase {
    const char* name;
    double dist, v0, v1;
    McLimits lim;
    XRESULT result;
    std::vector<McSeg> out;
};

const double r2 = std::sqrt(2.0), rh = std::sqrt(0.5);

TEST(PlanTrapezoid, KnownPlans)
{
    const TrapCase cases[] = {
        {"rest to rest over 10", 10, 0, 0, Lim(1, 1, 1), 0,
         {{0, 1}, {1, 1}, {1, 0}, {10, 0}, {10, -1}, {11, -1}, {11, 0}}},
        {"mirror over -10", -10, 0, 0, Lim(1, 1, 1), 0,
         {{0, -1}, {1, -1}, {1, 0}, {10, 0}, {10, 1}, {11, 1}, {11, 0}}},
        {"triangle over 0.5", 0.5, 0, 0, Lim(1, 1, 1), 0,
         {{0, 1}, {rh, 1}, {rh, -1}, {2 * rh, -1}, {2 * rh, 0}}},
        {"A = D = 2 over 1", 1, 0, 0, Lim(1, 2, 2), 0,
         {{0, 2}, {0.5, 2}, {0.5, 0}, {1, 0}, {1, -2}, {1.5, -2}, {1.5, 0}}},
        {"overshoot and way back", 1, 2, 0, Lim(2, 1, 1), 0,
         {{0, -1}, {2, -1}, {2, -1}, {3, -1}, {3, 1}, {4, 1}, {4, 0}}},
        {"overshoot refused", 1, 2, 0, Lim(2, 1, 1, false), XR_MC_NOT_REACHABLE, {}},
        {"start above V", 10, 1.5, 0, Lim(1, 1, 2), 0,
         {{0, -2}, {0.25, -2}, {0.25, 0}, {0.25 + (10 - 0.3125 - 0.25), 0}, {0.25 + (10 - 0.3125 - 0.25), -2},
          {0.75 + (10 - 0.3125 - 0.25), -2}, {0.75 + (10 - 0.3125 - 0.25), 0}}},
        {"starting at V begins with the cruise", 10, 1, 0, Lim(1, 1, 1), 0,
         {{0, 0}, {9.5, 0}, {9.5, -1}, {10.5, -1}, {10.5, 0}}},
        {"stop plan", 5, 1, 0, Lim(0, 1, 2), XR_FALSE, {{0, -2}, {0.5, -2}, {0.5, 0}, {DBL_MAX, 0}}},
        {"stop plan moving backwards", 5, -1, 0, Lim(0, 1, 2), XR_FALSE, {{0, 2}, {0.5, 2}, {0.5, 0}, {DBL_MAX, 0}}},
        {"nothing to move", 5e-5, 1, 0, Lim(1, 1, 1), XR_FALSE, {{0, 0}}},
        {"A not positive", 1, 0, 0, Lim(1, 0, 1), XR_MC_INVALID_PARAM, {}},
        {"D not positive", 1, 0, 0, Lim(1, 1, -1), XR_MC_INVALID_PARAM, {}},
        {"V negative", 1, 0, 0, Lim(-1, 1, 1), XR_MC_INVALID_PARAM, {}},
        {"NaN limit", 1, 0, 0, Lim(NAN, 1, 1), XR_MC_INVALID_PARAM, {}},
        // Refusals without allowOvershoot and the partial plans with it.
        {"end velocity pointing back refused", 1, 0, -0.5, Lim(1, 1, 1, false), XR_MC_NOT_REACHABLE, {}},
        {"end velocity out of reach refused", 1, 0, 3, Lim(5, 1, 1, false), XR_MC_NOT_REACHABLE, {}},
        {"end velocity out of reach, partial", 1, 0, 3, Lim(5, 1, 1), XR_FALSE, {{0, 1}, {r2, 1}, {r2, 0}}},
        {"braking through the target refused", 1, 3, 1, Lim(5, 1, 1, false), XR_MC_NOT_REACHABLE, {}},
        {"braking through the target, partial", 1, 3, 1, Lim(5, 1, 1), XR_FALSE,
         {{0, -1}, {3 - std::sqrt(7.0), -1}, {3 - std::sqrt(7.0), 0}}},
        // Moving away: braked to standstill first (phases written before the refusal stay).
        {"moving away, then a plan", 1, -1, 0, Lim(1, 1, 1), 0,
         {{0, 1}, {1, 1}, {1, 1}, {2, 1}, {2, 0}, {2.5, 0}, {2.5, -1}, {3.5, -1}, {3.5, 0}}},
        {"moving away with an end velocity pointing back, refused", 1, -1, -0.5, Lim(1, 1, 1, false),
         XR_MC_NOT_REACHABLE, {{0, 1}, {1, 1}}},
    };
    for (const TrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        McSegList out{};
        out.count = 5;
        EXPECT_EQ(mcPlanTrapezoid(c.dist, c.v0, c.v1, &c.lim, &out), c.result);
        ASSERT_EQ(out.count, static_cast<int>(c.out.size())) << plancheck::ListText(out);
        for (int k = 0; k < out.count; ++k) {
            EXPECT_NEAR(out.seg[k].t, c.out[k].t, 1e-12) << k;
            EXPECT_EQ(out.seg[k].val, c.out[k].val) << k;
        }
    }
}

// An end velocity pointing back toward the start is met at the target itself; so is one
// whose braking first passes the target (the way back runs to the target, not to the
// moved point beyond it).
TEST(PlanTrapezoid, EndVelocityPointingBackIsMetAtTheTarget)
{
    struct Row {
        double dist, v0, v1;
    } rows[] = {{10, 0, -0.5}, {1, 2, -0.5}, {0.3, 1.5, -1.0}, {-1, -2, 0.5}, {2, 0.5, -2.5}};
    const McLimits lim = Lim(2, 1, 1.5);
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dist << " " << r.v0 << " " << r.v1);
        McSegList out{};
        ASSERT_EQ(mcPlanTrapezoid(r.dist, r.v0, r.v1, &lim, &out), XR_OK);
        const auto end = plancheck::RunBreakpoints(out, 0.0, r.v0);
        EXPECT_NEAR(end.s, r.dist, 1e-9);
        EXPECT_NEAR(end.v, r.v1, 1e-9);
    }
}

// Minimum time of a rest-to-rest move: d/V + V/(2A) + V/(2D) with a cruise, a triangle
// with peak sqrt(2dAD/(A+D)) without.
double RestToRestTime(double d, double V, double A, double D)
{
    if (V * V / (2 * A) + V * V / (2 * D) <= d)
        return d / V + V / (2 * A) + V / (2 * D);
    const double u = std::sqrt(2 * d * A * D / (A + D));
    return u / A + u / D;
}

// Every plan: breakpoints from time 0, non-decreasing, at most 11, ending with acceleration
// 0; accelerations +A or -D (speeding up or slowing down) or 0 at the cruise; the speed
// within max(V, |v0|, |v1|); and, when the result is 0, the target reached with v1.
TEST(PlanTrapezoid, InvariantsOverSeededMoves)
{
    for (uint64_t seed : {21u, 22u, 23u, 24u}) {
        Rng rng(seed);
        for (int i = 0; i < 3000; ++i) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << i);
            const double V = rng.U(0.3, 3), A = rng.U(0.2, 4), D = rng.U(0.2, 4);
            McLimits lim = Lim(V, A, D, true, 0.001);
            // Plans meet their target within 1e-6 of the position range.
            lim.posRange = 1.0;
            const bool rest = rng.Coin(0.3);
            const double dist = rng.Coin() ? rng.U(-20, 20) : rng.U(-0.5, 0.5);
            const double v0 = rest ? 0.0 : rng.U(-1.5 * V, 1.5 * V);
            const double v1 = rest ? 0.0 : rng.U(-1.2 * V, 1.2 * V);
            SCOPED_TRACE(testing::Message() << std::setprecision(17) << "dist " << dist << " v0 " << v0 << " v1 " << v1
                                            << " V " << V << " A " << A << " D " << D);
            McSegList out{};
            const XRESULT r = mcPlanTrapezoid(dist, v0, v1, &lim, &out);
            ASSERT_TRUE(r == XR_OK || r == XR_FALSE) << r;
            ASSERT_GE(out.count, 1);
            ASSERT_LE(out.count, 11);
            EXPECT_EQ(out.seg[0].t, 0.0);
            EXPECT_EQ(out.seg[out.count - 1].val, 0.0);
            for (int k = 1; k < out.count; ++k)
                ASSERT_LE(out.seg[k - 1].t, out.seg[k].t) << plancheck::ListText(out);
            const double vCap = std::fmax(V, std::fmax(std::fabs(v0), std::fabs(v1))) * kMcLimitFactor;
            const auto end = plancheck::RunBreakpoints(out, 0.0, v0, [&](const plancheck::State& y, double j) {
                EXPECT_EQ(j, 0.0);
                EXPECT_LE(std::fabs(y.v), vCap + 1e-9);
                if (y.a != 0.0 && std::fabs(y.v) > 1e-9) {
                    EXPECT_EQ(std::fabs(y.a), y.a * y.v > 0 ? A : D) << plancheck::ListText(out);
                }
            });
            if (r == XR_OK) {
                EXPECT_NEAR(end.s, dist, 2e-6) << plancheck::ListText(out);
                EXPECT_NEAR(end.v, v1, 1e-9 * (1 + V)) << plancheck::ListText(out);
            }
            if (rest && r == XR_OK) {
                EXPECT_NEAR(out.seg[out.count - 1].t, RestToRestTime(std::fabs(dist), V, A, D), 2e-6 / V);
            }
        }
    }
}

}  // namespace
