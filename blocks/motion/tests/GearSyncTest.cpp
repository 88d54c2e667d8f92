// The ramp-in polynomial and the gear-in-position synchronisation as pure functions: the
// ramp-in's boundary identities for seeded gaps, and the synchronisation stepped on a slave
// whose rows move on as the axis moves them, against a master at constant velocity: the choice
// between ramp-in and approach, the meeting of the sync positions, the exact geared target
// afterwards, and the planner's refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "laws/McGearSync.h"

namespace {

// Q(0) is the position gap, Q'(0) / rt the velocity gap (Q''(0) / rt^2 the acceleration gap
// for the quintic); Q and Q' vanish at 1 (Q'' too for the quintic).
TEST(RampIn, BoundaryIdentities)
{
    std::mt19937 rng(82);
    std::uniform_real_distribution<double> gap(-50.0, 50.0), dur(0.01, 5.0);
    for (int i = 0; i < 200; ++i) {
        const bool bQuintic = (i & 1) != 0;
        const double dp = gap(rng), dv = gap(rng), da = gap(rng), rt = dur(rng);
        McRampIn r;
        r.rt = rt;
        McRampInFit(&r, dp, dv, da, bQuintic);
        const double scale = (std::fabs(dp) + std::fabs(dv) * rt + std::fabs(da) * rt * rt) * 1e-12;
        const McSva d0 = McRampInAt(r, 0.0), d1 = McRampInAt(r, 1.0);
        EXPECT_EQ(d0.s, dp);
        EXPECT_NEAR(d0.v, dv, scale / rt);
        EXPECT_NEAR(d1.s, 0.0, scale * 100);
        EXPECT_NEAR(d1.v * rt, 0.0, scale * 100);
        if (bQuintic) {
            EXPECT_NEAR(d0.a, da, scale / rt / rt);
            EXPECT_NEAR(d1.a * rt * rt, 0.0, scale * 100);
        } else {
            EXPECT_EQ(r.r[4], 0.0);
            EXPECT_EQ(r.r[5], 0.0);
        }
    }
}

constexpr double kT = 0.01;

// A slave under the synchronisation: its three rows move on one place a tick and its t0 counts,
// as the axis does; the block raises states 28 and 29 by one before it samples.
struct Sim {
    McSyncLimitsIn limIn;
    McSyncTick t;
    McSyncState st;
    McSva row[3] = {};
    XLONG t0 = 0;
    double m0 = 0.0, mv = 0.0;  // master at m0 + mv t
    int n = 0;

    Sim(double s, double v)
    {
        for (int k = 0; k < 3; ++k)
            row[k] = McSva{s + v * k * kT, v, 0.0};
        limIn.minPos = -1000.0;
        limIn.maxPos = 1000.0;
        t.T = kT;
    }
    McSva Master(int k) const
    {
        const double tt = (n + k) * kT;
        return McSva{m0 + mv * tt, mv, 0.0};
    }
    McSva Target() const { return McGearTarget(t.g, Master(0)); }
    void Tick()
    {
        row[0] = row[1];
        row[1] = row[2];
        ++t0;
        ++n;
        if (st.state == MC_GP_GEARED || st.state == MC_GP_GEARED + 1)
            ++st.state;
        for (int k = 0; k < 3; ++k)
            t.master[k] = Master(k);
        t.slave = row[0];
        t.t0 = t0;
        t.lim = McSyncLimits(limIn, kT);
        McSampleSync(&t, &st);
        if (t.bRampStart)
            t0 = 0;
        if (t.bRows) {
            row[1] = t.row[0];
            row[2] = t.row[1];
        }
    }
};

struct SyncCase {
    const char* name;
    double s, v;          // slave at the start
    double m0, mv;        // master
    McGearPos g;
    double V, A, J;       // block limits (0: the slave's)
    double vAppl, aAppl, maxJerk;
    bool bRampAtOnce;     // the ramp-in is chosen in the first tick
    int syncMax;          // ticks until the synchronisation must have ended
    bool bMeet;           // geared before the master passes mpos
};

// The synchronisation ends, after which the slave is the geared target exactly; the command
// stays finite and continuous; the slave meets the sync position when the master meets its own.
TEST(GearSync, ReachesGearedTarget)
{
    const SyncCase cases[] = {
        {"rest, near: ramp-in", 4.9, 0.0, 10.0, 0.0, {1, 1, 10, 5}, 10, 100, 0, 10, 100, 0, true, 20, false},
        {"rt' just below 50 ticks", 4.81, 0.0, 10.0, 0.0, {1, 1, 10, 5}, 1, 10, 0, 1, 10, 0, true, 60, false},
        {"rt' just above 50 ticks", 4.79, 0.0, 10.0, 0.0, {1, 1, 10, 5}, 1, 10, 0, 1, 10, 0, false, 200, false},
        {"near a moving master: ramp-in meets it", 4.5, 0.0, 9.0, 1.0, {1, 1, 10, 5}, 4, 20, 0, 4, 20, 0, true, 50, true},
        {"same, quintic", 4.5, 0.0, 9.0, 1.0, {1, 1, 10, 5}, 4, 20, 400, 4, 20, 400, true, 50, true},
        // Far off: the approach brings the slave to spos with the geared velocity, and the
        // ramp-in closes the gap to the target from there, after the master has passed mpos.
        {"far, moving master: approach", 0.0, 0.0, 0.0, 1.0, {1, 1, 10, 5}, 2, 1, 0, 2, 1, 0, false, 3500, false},
        {"far, with jerk", 0.0, 0.0, 0.0, 1.0, {1, 1, 10, 5}, 2, 1, 5, 2, 1, 5, false, 3500, false},
        {"ratio 2, slave ahead and moving back", 9.0, -0.5, 0.0, 1.0, {2, 1, 8, 5}, 3, 2, 0, 3, 2, 0, false, 1400, false},
        {"master backwards, ratio -1/2", 5.5, 0.0, 20.0, -1.0, {-1, 2, 10, 5}, 2, 4, 0, 2, 4, 10, false, 1000, true},
        {"on target, rt below one tick", 5.0, 0.0, 10.0, 0.0, {1, 1, 10, 5}, 1, 1000, 0, 1, 1000, 0, true, 1, false},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim(c.s, c.v);
        sim.m0 = c.m0;
        sim.mv = c.mv;
        sim.t.g = c.g;
        sim.limIn.V = c.V;
        sim.limIn.A = sim.limIn.D = c.A;
        sim.limIn.J = c.J;
        sim.limIn.vAppl = c.vAppl;
        sim.limIn.aAppl = sim.limIn.dAppl = c.aAppl;
        sim.limIn.maxJerk = c.maxJerk;
        int end = -1;
        bool bMet = false;
        McSva prev = sim.row[0];
        for (int i = 0; i < 4000; ++i) {
            sim.Tick();
            if (i == 0) {
                EXPECT_EQ(sim.st.ramp.rt != 0.0, c.bRampAtOnce);
            }
            ASSERT_NE(sim.st.state, MC_GP_DONE) << sim.st.errCode;
            const McSva& s = sim.row[0];
            ASSERT_TRUE(std::isfinite(s.s) && std::isfinite(s.v) && std::isfinite(s.a));
            // Within the limits, ramp-in and approach alike.
            ASSERT_LE(std::fabs(s.a), c.aAppl * 1.000001 + 1e-9) << "tick " << i;
            ASSERT_LE(std::fabs(s.v), c.vAppl * 1.000001 + 1e-9) << "tick " << i;
            const double dv = s.v - prev.v;
            ASSERT_NEAR(s.s - prev.s, (s.v + prev.v) / 2.0 * kT, std::fabs(dv) * kT / 2.0 + 1e-5) << "tick " << i;
            prev = s;
            if (end < 0 && sim.st.state != MC_GP_SYNC)
                end = i;
            if (end >= 0 && i >= end + 2) {
                // The target itself, also bit for bit.
                const McSva p = sim.Target();
                ASSERT_EQ(s.s, p.s) << "tick " << i;
                ASSERT_EQ(s.v, p.v) << "tick " << i;
                if (c.mv != 0.0 && std::fabs(sim.Master(0).s - c.g.mpos) < 1e-9) {
                    EXPECT_NEAR(s.s, c.g.spos, 1e-9);
                    EXPECT_NEAR(s.v, c.mv * c.g.num / c.g.den, 1e-12);
                    bMet = true;
                }
            }
        }
        EXPECT_EQ(bMet, c.bMeet);
        ASSERT_GE(end, 0);
        EXPECT_LE(end, c.syncMax);
        EXPECT_EQ(sim.st.state, 30);
    }
}

// The ramp-in, once set up, runs its own time: the last ramp-in value commanded has tau below
// 1 and the state becomes 28 in the tick whose two-ahead tau reaches 1.
TEST(GearSync, RampInTiming)
{
    Sim sim(4.9, 0.0);
    sim.m0 = 10.0;
    sim.t.g = McGearPos{1, 1, 10, 5};
    sim.limIn.V = sim.limIn.vAppl = 10.0;
    sim.limIn.A = sim.limIn.D = sim.limIn.aAppl = sim.limIn.dAppl = 100.0;
    sim.Tick();
    // rt' = 0.1 / 5 + 10 / 100 = 0.12 s: the cubic from -0.1 at rest.
    ASSERT_DOUBLE_EQ(sim.st.ramp.rt, 0.12);
    EXPECT_NEAR(sim.st.ramp.r[0], -0.1, 1e-15);
    EXPECT_EQ(sim.st.ramp.r[1], 0.0);
    int ticks = 1;
    while (sim.st.state == MC_GP_SYNC && ticks < 100) {
        sim.Tick();
        ++ticks;
    }
    // t0 + 2 = 12 in the tick after t0 10 was counted: 11 ticks after the set-up.
    EXPECT_EQ(ticks, 11);
    EXPECT_EQ(sim.row[2].s, 5.0);
}

// The planner refuses (acceleration override 0): errCode below -99, state 40, no rows; a
// velocity override of 0 never commands a value that is no number.
TEST(GearSync, RefusedAndZeroOverride)
{
    {
        Sim sim(0.0, 0.0);
        sim.t.g = McGearPos{1, 1, 10, 5};
        sim.limIn.vAppl = sim.limIn.aAppl = sim.limIn.dAppl = 1.0;
        sim.limIn.aMul = 0.0;
        const McSva r2 = sim.row[2];
        sim.Tick();
        EXPECT_EQ(sim.st.state, MC_GP_DONE);
        EXPECT_LE(sim.st.errCode, -100);
        EXPECT_FALSE(sim.t.bRows);
        EXPECT_EQ(sim.row[1].s, r2.s);
    }
    Sim sim(0.0, 0.3);
    sim.mv = 1.0;
    sim.t.g = McGearPos{1, 1, 10, 5};
    sim.limIn.vAppl = sim.limIn.aAppl = sim.limIn.dAppl = 1.0;
    sim.limIn.vMul = 0.0;
    for (int i = 0; i < 200; ++i) {
        sim.Tick();
        ASSERT_TRUE(std::isfinite(sim.row[1].s) && std::isfinite(sim.row[1].v)) << i;
        ASSERT_NE(sim.st.state, MC_GP_DONE) << sim.st.errCode;
    }
    EXPECT_EQ(sim.st.ramp.rt, 0.0);
    EXPECT_NEAR(sim.row[0].v, 0.0, 1e-9);

    // No period: nothing happens.
    McSyncTick t;
    McSyncState st;
    McSampleSync(&t, &st);
    EXPECT_FALSE(t.bRows);
    EXPECT_EQ(st.state, MC_GP_SYNC);
}

}  // namespace
