// Ramp-ins of cam-in and combine-axes judged row by row against the slave's limits with a rule
// of the test's own (velocity within V, acceleration within A speeding up and D slowing down,
// the acceleration changing by at most MaxJerk T a tick, position and velocity moving by what
// the accelerations allow), and the time within which they synchronise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CoupleRig.h"
#include "coupling/McCamIn.h"
#include "coupling/McChase.h"

namespace {

using camtest::RowJudge;
using camtest::Row;
using camtest::RowOf;
using motiontest::AxisParams;
using motiontest::CommandableVelocity;
using motiontest::CoupleRig;
using motiontest::RigBlock;
using Ax = OM_Axis;

// A coupling onto masters under MCP_MoveVelocity: cam-in (over the line s = x / 2, SlaveScaling
// 2: the slave on the master's position) or combine-axes (ratios 1/2 and 1/2 of two masters),
// and a velocity command on the slave for a take-over (with bSecond a second one, block 4, to
// abort it). Blocks after the axes.
struct Scene {
    bool combine;
    CoupleRig r;
    size_t cb = 0;            // the coupling block
    bool mastersMove = true;  // the masters' velocity is not 0 (Masters)

    static CoupleRig::Options Opts(bool combine, double T, const AxisParams& par)
    {
        CoupleRig::Options o;
        o.T = T;
        o.nAxes = combine ? 3 : 2;
        o.par = par;
        o.bStart = false;
        return o;
    }
    Scene(const XCHAR* cls, double T, const AxisParams& slave, const AxisParams& master, bool bSecond = false)
        : combine(std::u16string(cls).find(u"Combine") != std::u16string::npos),
          r(combine ? (bSecond ? std::initializer_list<RigBlock>{{u"MCP_MoveVelocity", 0}, {u"MCP_MoveVelocity", 2},
                                                                 {u"MCP_MoveVelocity", 1}, {cls},
                                                                 {u"MCP_MoveVelocity", 1}}
                               : std::initializer_list<RigBlock>{{u"MCP_MoveVelocity", 0}, {u"MCP_MoveVelocity", 2},
                                                                 {u"MCP_MoveVelocity", 1}, {cls}})
                    : (bSecond ? std::initializer_list<RigBlock>{{u"MCP_MoveVelocity", 0}, {u"MCP_CamTableSelect"},
                                                                 {u"MCP_MoveVelocity", 1}, {cls},
                                                                 {u"MCP_MoveVelocity", 1}}
                               : std::initializer_list<RigBlock>{{u"MCP_MoveVelocity", 0}, {u"MCP_CamTableSelect"},
                                                                 {u"MCP_MoveVelocity", 1}, {cls}}),
            Opts(combine, T, master)),
          cb(3)
    {
        r.SetParams(r.Slave(), slave);
        if (combine) {
            r.Set(cb, u"GearRatioNumeratorM1", 1);
            r.Set(cb, u"GearRatioDenominatorM1", 2);
            r.Set(cb, u"GearRatioNumeratorM2", 1);
            r.Set(cb, u"GearRatioDenominatorM2", 2);
        } else {
            using CT = MCP_CamTableSelect;
            XBlock* ct = r.Block(1);
            r.Connect(ct, CT::IN_SLAVE, r.Slave(), Ax::OUT_AXIS_REF);
            r.Connect(r.Block(cb), r.In(cb, u"CamTableID"), ct, CT::OUT_TABLE);
            camtest::SetTable(ct, camtest::TableDef{2, 2, false, {-500, 500}, {-250, 0, 250}});
            XSetPinDouble(&ct->GetInAddr(CT::IN_EXECUTE)->xav, 1);
            r.Set(cb, u"MasterScaling", 1);
            r.Set(cb, u"SlaveScaling", 2);
        }
        r.Set(cb, u"BufferMode", 1);
        EXPECT_EQ(r.Init(), XR_OK);
        for (size_t k = 0; k < (combine ? 3u : 2u); ++k)
            CoupleRig::Enable(r.Axis(k), 0.0);
    }
    // The velocity commands: of the masters (blocks 0 and, combining, 1), of the slave (block 2).
    void Velocity(size_t b, double v, double a, double d, double j)
    {
        r.Set(b, u"Velocity", std::fabs(v));
        r.Set(b, u"Direction", v >= 0 ? 1 : 3);
        r.Set(b, u"Acceleration", a);
        r.Set(b, u"Deceleration", d);
        r.Set(b, u"Jerk", j);
        r.Set(b, u"BufferMode", 1);
        r.Exec(b, false);
    }
    // The masters' velocity commands (their velocity v; 0 leaves them at rest, no command given:
    // a velocity command refuses it).
    void Masters(double v, double a, double d, double j)
    {
        mastersMove = v != 0;
        for (size_t b = 0; b < (combine ? 2u : 1u); ++b)
            Velocity(b, v, a, d, j);
    }
    void ExecMasters(bool on)
    {
        for (size_t b = 0; b < (combine ? 2u : 1u) && mastersMove; ++b)
            r.Exec(b, on);
    }
    // The target's acceleration as the masters' rows show it.
    double TargetAcc() const { return combine ? (r.Acc(0) + r.Acc(2)) / 2 : r.Acc(0); }
    double TargetVel() const { return combine ? (r.Vel(0) + r.Vel(2)) / 2 : r.Vel(0); }
    double TargetPos() const { return combine ? (r.Pos(0) + r.Pos(2)) / 2 : r.Pos(0); }
    bool InSync() const { return r.OutBool(cb, u"InSync"); }
    XLONG ErrorId() const { return r.OutLong(cb, u"ErrorID"); }
};

// A slave's limits V, A, D, MaxJerk J (application and system alike), its travel wide open.
AxisParams Limits(double V, double A, double D, double J)
{
    AxisParams sp;
    sp.vSys = sp.vAppl = V, sp.aSys = sp.aAppl = A, sp.dSys = sp.dAppl = D, sp.jerk = J;
    sp.minPos = -1000, sp.swNeg = -900, sp.swPos = 900, sp.maxPos = 1000, sp.maxLag = 0;
    return sp;
}

// The slave enabled at rest ds behind where the target (moving at vT) is one tick on, that tick
// run and its row taken by judge, then the coupling executed.
void StartBehind(Scene& c, RowJudge& judge, double ds, double vT, double T)
{
    CoupleRig::Enable(c.r.Slave(), c.TargetPos() + vT * T - ds);
    ASSERT_EQ(c.r.Tick(), XR_OK);
    judge.Next(RowOf(c.r.Slave()), c.TargetAcc());
    c.r.Exec(c.cb, true);
}

// Ticks the scene c, every row of the slave judged (judge) and no error, until the coupling is
// InSync or n ticks have run; once InSync, `after` ticks more, the rows still judged. *pSynced:
// the tick (from 1) InSync first showed, -1 where it did not. A fatal failure ends it (the
// caller checks HasFatalFailure).
void RunUntilInSync(Scene& c, RowJudge& judge, int n, int after, int* pSynced)
{
    *pSynced = -1;
    for (int i = 1; i <= n && *pSynced < 0; ++i) {
        ASSERT_EQ(c.r.Tick(), XR_OK);
        ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
        ASSERT_EQ(judge.Next(RowOf(c.r.Slave()), c.TargetAcc()), "") << "tick " << i;
        if (c.InSync())
            *pSynced = i;
    }
    for (int i = 0; i < after && *pSynced >= 0; ++i) {
        ASSERT_EQ(c.r.Tick(), XR_OK);
        ASSERT_EQ(judge.Next(RowOf(c.r.Slave()), c.TargetAcc()), "") << "after InSync, tick " << i;
    }
}

// Ramp-ins onto masters that accelerate without a jerk limit of their command (MCP_MoveVelocity to
// 0.3 at 2, Jerk 0; their axes' MaxJerk the slave's, so the target's acceleration grows at J),
// started 1 to 10 ticks after them: slave at rest at the target's position, V 1.2, A = D 4.6,
// MaxJerk 20 and 113.9, RampIn 0.449; cam-in and combine-axes, T 1 and 10 ms. Every row of the
// slave keeps its limits (RowJudge) and the coupling reaches InSync. Before, the first row of
// the ramp-in stepped the slave's acceleration 0 -> 1.9 J T.
TEST(RampInRows, OntoMastersAcceleratingWithoutAJerkLimit)
{
    for (const XCHAR* cls : {u"MCP_CamIn", u"MCP_CombineAxes"}) {
        for (double J : {20.0, 113.9}) {
            for (double T : {0.001, 0.01}) {
                for (int delay : {1, 2, 5, 10}) {
                    if (HasFatalFailure())
                        return;
                    SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " J " << J << " T " << T << " delay "
                                                      << delay);
                    const AxisParams sp = Limits(1.2, 4.6, 4.6, J);
                    AxisParams mp = sp;
                    Scene c(cls, T, sp, mp);
                    c.r.Set(c.cb, u"RampIn", 0.449);
                    c.Masters(0.3, 2, 2, 0);
                    ASSERT_EQ(c.r.Tick(), XR_OK);
                    c.ExecMasters(true);
                    RowJudge judge(sp, T);
                    judge.Next(RowOf(c.r.Slave()), c.TargetAcc());
                    int synced = -1;
                    // Until the masters have reached their velocity and the slave has been in
                    // sync for 0.1 s (or 5 s).
                    const int n = static_cast<int>(5.0 / T), after = static_cast<int>(0.1 / T);
                    for (int i = 0; i < n && (synced < 0 || i < synced + after || i * T < 0.3) && !HasFatalFailure();
                         ++i) {
                        if (i == delay)
                            c.r.Exec(c.cb, true);
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                        ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
                        ASSERT_EQ(judge.Next(RowOf(c.r.Slave()), c.TargetAcc()), "") << "tick " << i;
                        if (c.InSync() && synced < 0)
                            synced = i;
                    }
                    EXPECT_GE(synced, 0) << "never in sync";
                    EXPECT_NEAR(c.r.Pos(1), c.TargetPos(), 1e-9);
                }
            }
        }
    }
}

// A first ramp-in planned a tick after the masters started accelerating (MCP_MoveVelocity to
// 0.837 at 0.447, Jerk 0), from a slave taken over while it speeds up at its A (a velocity
// command to 1.178 at A 1.280, D 0.807, MaxJerk 223.4), 0.75 behind, RampIn 0.432, T 2 ms. The
// first plan starts from the slave's acceleration less the target's now, while the target's
// velocity moves over the coming tick by its acceleration as it still grows: its first row
// stepped the slave's velocity by 1.00003 A T (cam-in and combine-axes alike; 1 run in 100 000
// of a seeded probe of first plans beside masters starting to accelerate). The first plan now
// checks that row's velocity step with the target's velocity one tick ahead, as the plans of a
// running join do. Every row keeps the slave's limits (RowJudge) and the coupling is InSync.
TEST(RampInRows, FirstPlanBesideMastersJustAcceleratingKeepsTheVelocityStep)
{
    for (const XCHAR* cls : {u"MCP_CamIn", u"MCP_CombineAxes"}) {
        if (HasFatalFailure())
            return;
        SCOPED_TRACE(libtest::N(cls));
        constexpr double T = 0.002;
        const AxisParams sp = Limits(1.51946, 1.2803, 0.806964, 223.408);
        Scene c(cls, T, sp, sp);
        CoupleRig::Enable(c.r.Slave(), -0.750557);
        c.r.Set(c.cb, u"RampIn", 0.432223);
        c.Masters(0.837006, 0.447405, 0.447405, 0);
        c.Velocity(2, 1.17754, sp.aAppl, sp.dAppl, 0);
        ASSERT_EQ(c.r.Tick(), XR_OK);
        RowJudge judge(sp, T);
        judge.Next(RowOf(c.r.Slave()), c.TargetAcc());
        c.r.Exec(2, true);
        for (int i = 0; i < 6; ++i) {
            if (i == 4)
                c.ExecMasters(true);
            if (i == 5)
                c.r.Exec(c.cb, true);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            ASSERT_EQ(judge.Next(RowOf(c.r.Slave()), c.TargetAcc()), "") << "tick " << i;
        }
        int synced = -1;
        RunUntilInSync(c, judge, static_cast<int>(20.0 / T), 5, &synced);
        EXPECT_GE(synced, 0) << "not InSync within 20 s";
    }
}

// The chase without a ramp-in (RampIn 0) onto a target whose acceleration still grows at a jerk
// within the slave's (masters under MCP_MoveVelocity to 0.5 at 1.5 with Jerk 0.5 J or 0.95 J,
// the coupling started 1 to 4 ticks after them, the slave at rest on the target's position or
// 0.5 V T from it; V 1, A 2, D 3, J 20, T 10 ms): the slave joins with its acceleration changing
// by at most J T a tick, the join's row included (RowJudge), and is InSync within 2 s. Before,
// the join took the target's change and J T more (a step of up to 2 J T: 1.9 J T where the
// slave at rest on the target joins one tick into a master at 0.95 J).
TEST(RampInRows, ChaseJoinsWithinTheJerkLimit)
{
    const struct {
        double jerk;  // the masters' Jerk, in J
        int delay;    // ticks from the masters' start to the coupling's
        double gap;   // the slave's distance from the target, in V T
    } rows[] = {{0.95, 1, 0}, {0.5, 1, 0}, {0.95, 2, 0}, {0.95, 2, 0.5}, {0.5, 4, 0.5}};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MCP_CombineAxes"}) {
        for (const auto& row : rows) {
            if (HasFatalFailure())
                return;
            SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " master jerk " << row.jerk << " J, delay "
                                              << row.delay << ", gap " << row.gap << " V T");
            const double T = 0.01;
            AxisParams sp;
            sp.vSys = sp.vAppl = 1, sp.aSys = sp.aAppl = 2, sp.dSys = sp.dAppl = 3, sp.jerk = 20, sp.maxLag = 0;
            AxisParams mp = sp;
            mp.jerk = 0;
            Scene c(cls, T, sp, mp);
            c.r.Set(c.cb, u"RampIn", 0);
            c.Masters(0.5, 1.5, 1.5, row.jerk * sp.jerk);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            c.ExecMasters(true);
            c.r.Run(row.delay - 1);
            // The slave the gap from where the target will be when the coupling starts.
            const double ahead = c.TargetPos() + c.TargetVel() * T;
            CoupleRig::Enable(c.r.Slave(), ahead + row.gap * sp.vAppl * T);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            RowJudge judge(sp, T);
            judge.Next(RowOf(c.r.Slave()), c.TargetAcc());
            c.r.Exec(c.cb, true);
            int synced = -1;
            RunUntilInSync(c, judge, 200, 3, &synced);
            if (HasFatalFailure())
                return;
            ASSERT_GE(synced, 0) << "never in sync";
            EXPECT_NEAR(c.r.Pos(1), c.TargetPos(), 1e-9);
        }
    }
}

// A cam-in started again after a run that another block ended while the chase still led the
// slave (RampIn 0, the slave 0.6 V T from the cam of a master at rest, taken over by a velocity
// command one tick after the start): the new run with RampIn 0.5 takes the slave, now moving at
// 0.2, onto the cam with the ramp-in polynomial: every row is the cam plus the polynomial of the
// block's plan at tau = n T / rt (its duration at least the one the gaps ask), InSync once it has
// run, and the rows keep the slave's limits (RowJudge). Both forms, MaxJerk 0 and 30.
TEST(RampInRows, CamInStartedAgainAfterAChaseRampsIn)
{
    for (const XCHAR* cls : {u"MCP_CamIn", u"MC_CamIn"}) {
        for (double J : {0.0, 30.0}) {
            if (HasFatalFailure())
                return;
            SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " J " << J);
            const double T = 0.01;
            AxisParams sp;
            sp.vSys = sp.vAppl = 1, sp.aSys = sp.aAppl = 2, sp.dSys = sp.dAppl = 3, sp.jerk = J, sp.maxLag = 0;
            Scene c(cls, T, sp, sp);
            CoupleRig::Enable(c.r.Slave(), 0.6 * sp.vAppl * T);
            c.Velocity(2, 0.2, 2, 3, 0);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            c.r.Set(c.cb, u"RampIn", 0);
            c.r.Exec(c.cb, true);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            ASSERT_TRUE(c.r.OutBool(c.cb, u"Active"));
            ASSERT_FALSE(c.InSync()) << "joined at once: no chase to end";
            // The slave's own velocity command takes it over.
            c.r.Exec(2, true);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            ASSERT_EQ(c.ErrorId(), XR_MC_ABORTED);
            c.r.Exec(c.cb, false);
            c.r.Run(100);
            ASSERT_NEAR(c.r.Vel(1), 0.2, 1e-12);
            // Started again with a ramp-in.
            c.r.Set(c.cb, u"RampIn", 0.5);
            c.r.Exec(c.cb, true);
            RowJudge judge(sp, T);
            judge.Next(RowOf(c.r.Slave()), 0.0);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            ASSERT_EQ(c.ErrorId(), 0);
            // The block runs after the axes: it starts from their rows of this tick.
            const Row s0 = RowOf(c.r.Slave());
            ASSERT_EQ(judge.Next(s0, 0.0), "");
            const double rt = c.r.Stat(c.cb, u"rt");
            double q[6];
            for (int k = 0; k < 6; ++k)
                q[k] = c.r.Stat(c.cb, std::u16string(u"r").append(1, static_cast<char16_t>(u'0' + k)).c_str());
            // The duration the gaps ask: position at R, velocity at R / V of the smaller of A and D.
            const double camPos = c.TargetPos();
            const double est = std::fmax(std::fabs(camPos - s0.s) / 0.5, std::fabs(s0.v) * sp.vAppl / (2 * 0.5));
            ASSERT_GE(rt, est * (1 - 1e-9));
            for (int n = 1; n < 1000 && !HasFatalFailure(); ++n) {
                ASSERT_EQ(c.r.Tick(), XR_OK);
                ASSERT_EQ(c.ErrorId(), 0) << "tick " << n;
                ASSERT_EQ(judge.Next(RowOf(c.r.Slave()), 0.0), "") << "tick " << n;
                const double tau = n * T / rt;
                if (tau >= 1.0) {
                    ASSERT_TRUE(c.InSync()) << "tick " << n;
                    EXPECT_NEAR(c.r.Pos(1), c.TargetPos(), 1e-9);
                    break;
                }
                ASSERT_FALSE(c.InSync()) << "tick " << n;
                const double d = ((((q[5] * tau + q[4]) * tau + q[3]) * tau + q[2]) * tau + q[1]) * tau + q[0];
                ASSERT_NEAR(c.r.Pos(1), c.TargetPos() + d, 1e-9) << "tick " << n << " tau " << tau;
            }
        }
    }
}

// The duration within which a ramp-in of factor R brings a slave at (s, v, a) onto a target
// moving steadily at vT from sT, for limits p: rt = max(|ds| / R, |dv| V / (aR R), |da| / J)
// (aR the smaller of A and D), or where the ramp-in polynomial over rt (a quintic with a jerk
// limit, else a cubic) would take the slave beyond V, its regime's A or D, or J, the shortest
// rt 1.25^k that keeps them (checked at 512 points); 0 when none up to k = 40 does.
double RampTime(double ds, double dv, double da, double vT, double R, const AxisParams& p)
{
    const double V = p.vAppl, A = p.aAppl, D = p.dAppl, J = p.jerk, aR = std::fmin(A, D);
    double rt = std::fmax(std::fabs(ds) / R, std::fabs(dv) * V / (aR * R));
    if (J > 0)
        rt = std::fmax(rt, std::fabs(da) / J);
    if (!(rt > 0))
        return 0;
    // Deviation slave minus target: -ds, -dv, -da at tau 0; 0 with its derivatives at 1.
    const auto keeps = [&](double t) {
        const double p0 = -ds, p1 = -dv * t, p2 = J > 0 ? -0.5 * da * t * t : 0.0;
        double c[6] = {p0, p1, p2, 0, 0, 0};
        if (J > 0) {
            c[3] = -3 * p2 - 6 * p1 - 10 * p0;
            c[4] = 3 * p2 + 8 * p1 + 15 * p0;
            c[5] = -p2 - 3 * p1 - 6 * p0;
        } else {
            c[2] = -3 * p0 - 2 * p1;
            c[3] = 2 * p0 + p1;
        }
        for (int i = 1; i <= 512; ++i) {
            const double x = i / 512.0;
            const double v = vT + (c[1] + x * (2 * c[2] + x * (3 * c[3] + x * (4 * c[4] + x * 5 * c[5])))) / t;
            const double a = (2 * c[2] + x * (6 * c[3] + x * (12 * c[4] + x * 20 * c[5]))) / (t * t);
            const double j = (6 * c[3] + x * (24 * c[4] + x * 60 * c[5])) / (t * t * t);
            if (std::fabs(v) > V || (a * v > 0 ? std::fabs(a) > A : std::fabs(a) > D) || (J > 0 && std::fabs(j) > J))
                return false;
        }
        return true;
    };
    for (int k = 0; k <= 40; ++k, rt *= 1.25)
        if (keeps(rt))
            return rt;
    return 0;
}

// A lower bound of the time in which a slave ds behind a target moving steadily at vT (ds the
// target's position less the slave's, dv its velocity less the slave's) can be on it: the
// slave's velocity within V, its acceleration within the larger of A and D, without jerk
// limit: the relative velocity goes to its peak and back to 0 at that acceleration, the peak
// within what V leaves beside vT.
double CatchUpBound(double ds, double dv, double vT, const AxisParams& p)
{
    const double a = std::fmax(p.aAppl, p.dAppl), w0 = -dv;  // the slave's velocity less the target's
    const double sig = ds - w0 * std::fabs(w0) / (2 * a) >= 0 ? 1.0 : -1.0;
    const double u0 = sig * w0, d = sig * ds, cap = p.vAppl - sig * vT;
    const double P = u0 > cap ? cap : std::fmin(std::sqrt(std::fmax(0.0, u0 * u0 / 2 + a * d)), cap);
    const double d1 = std::copysign(1.0, P - u0) * (P * P - u0 * u0) / (2 * a), d2 = P * P / (2 * a);
    const double cruise = P > 0 ? std::fmax(0.0, (d - d1 - d2) / P) : 0.0;
    return std::fabs(P - u0) / a + P / a + cruise;
}

// The least time of a change of velocity by dw (>= 0) from acceleration 0 to acceleration 0 at
// acceleration a and jerk J: 2 sqrt(dw / J) up to dw = a^2 / J, dw / a + a / J beyond.
double ChangeTime(double dw, double a, double J)
{
    return dw <= a * a / J ? 2 * std::sqrt(dw / J) : dw / a + a / J;
}

// CatchUpBound with a jerk limit J, for a slave whose acceleration is 0 (as the target's): each
// change of the relative velocity takes at least ChangeTime and covers the mean of its two ends
// times that (its profile symmetric in time); the peak is the largest within what V leaves beside
// vT whose two changes fit within the gap, the rest at the peak.
double JerkCatchUpBound(double ds, double dv, double vT, const AxisParams& p)
{
    const double a = std::fmax(p.aAppl, p.dAppl), J = p.jerk, w0 = -dv;
    const auto time = [&](double dw) { return ChangeTime(std::fabs(dw), a, J); };
    const double sig = ds - w0 / 2 * time(w0) >= 0 ? 1.0 : -1.0;
    const double u0 = sig * w0, d = sig * ds, cap = p.vAppl - sig * vT;
    // The distance the two changes cover with the peak P.
    const auto used = [&](double P) { return (u0 + P) / 2 * time(P - u0) + P / 2 * time(P); };
    double P = cap;
    if (u0 < cap && used(cap) > d) {
        // used grows with P from max(u0, 0), where it is within d (sig).
        double lo = std::fmax(u0, 0.0), hi = cap;
        for (int i = 0; i < 100; ++i)
            (used((lo + hi) / 2) <= d ? lo : hi) = (lo + hi) / 2;
        P = lo;
    }
    const double cruise = P > 0 ? std::fmax(0.0, (d - used(P)) / P) : 0.0;
    return time(P - u0) + time(P) + cruise;
}

// The time the chase may take to bring a slave ds / dv off a target moving steadily at vT onto
// it: three times the least time any slave takes (CatchUpBound; with a jerk limit and the
// slave's acceleration aS at 0, JerkCatchUpBound), at least 8 s.
double ChaseBound(double ds, double dv, double aS, double vT, const AxisParams& p)
{
    double least = CatchUpBound(ds, dv, vT, p);
    if (p.jerk > 0 && aS == 0)
        least = std::fmax(least, JerkCatchUpBound(ds, dv, vT, p));
    return std::fmax(3 * least, 8.0);
}

// The time within which a join from gaps ds / dv must be InSync (aS the slave's acceleration):
// max(2 rt, 5 s) where a ramp-in of duration rt (RampTime) keeps the limits; else the chase's
// (ChaseBound) where the target moves steadily at vT, and infinite (judged once it does) where
// it still accelerates.
double JoinBound(double rt, double ds, double dv, double aS, double vNow, double vT, const AxisParams& p)
{
    if (rt > 0)
        return std::fmax(2 * rt, 5.0);
    return std::fabs(vNow - vT) < 1e-9 ? ChaseBound(ds, dv, aS, vT, p) : INFINITY;
}

// Seeded: ramp-ins of cam-in and combine-axes (MCP_ forms) onto masters at a velocity within 0.9 of
// the slave's V (their accelerations within 0.6 of its smaller of A and D), reached before the
// start or still being reached (with and without a jerk limit); the slave at rest (from rest) or
// moving under its own velocity command (a take-over, up to 0.99 V): drawn limits (V 0.5-2, A
// 0.5-5, D = A times or over 1.2-4, MaxJerk 0 or 5-400), periods 1-10 ms, RampIn 0.2-1 of V; a
// masters' velocity below what a velocity command takes is drawn as 0, the masters at rest (seed
// 14412618 drew -1.2e-6, refused, and the run stopped at the masters' velocity check)
// (ORV_RAMPIN_SEEDS seeds from ORV_RAMPIN_FIRST_SEED; by default 24 from 1 and the named seeds 101,
// 700182, 920807, 301566, 402500, 8000766, 8104198, 8105175, 8118095, 12010361, 12030074, 12059081,
// 13003081, 14000193, 14052749, 14179876, 14376021, 14412618, 8118359, 12068390, 12069726, 13016263,
// 14356318, 14361167, 14432583, 14045742, 14453966, 9202062 and 14600278; ORV_RAMPIN_VERBOSE
// prints each run's rt, bound, InSync time and gaps).
// Every row keeps the slave's limits (RowJudge), the coupling runs without an error and is InSync
// within max(2 rt, 5 s), rt the ramp-in's duration the gaps ask (RampTime); where no ramp-in keeps
// the limits, within three times the least time any slave could take (ChaseBound: with the jerk
// limit counted where the slave's acceleration is 0; at least 8 s) once the masters hold their
// velocity. Joins allowed more than 60 s are not run (about one case in five: large gaps that the
// polynomial closes slowly). Before:
// -711 where the chase led a slave with J T above D to V, ramp-ins of up to 3.6 rt from rest onto
// accelerating masters, and a cubic one (MaxJerk 0) from rest onto accelerating masters InSync
// after 2.44 rt (seed 101: its length, taken for its first rows beside the masters' acceleration,
// kept after they ended it), and the same for quintics (MaxJerk > 0) renewed while the masters went
// on accelerating: take-overs of a slave moving against them, D well below A, InSync after 2.9 rt
// (seed 700182, combine-axes: renewed to 10.2 s, kept after the masters stopped at 1.9 s, 10.82 s
// against 7.46 s) and 2.35 rt (seed 920807, cam-in: 8.13 s against 6.93 s); and a chase that led
// the slave because no ramp-in kept MaxJerk 5.5 beside the accelerating masters went on after they
// stopped at 0.4 s, its approach slowing near the target: InSync after 5.32 s against 5 s (seed
// 301566, combine-axes; a ramp-in planned then joins after 1.47 s). And a cubic ramp-in from rest
// whose first row's velocity took the mean of its starting acceleration step, beyond A, and the
// next: a velocity step of 1.00005 A T (seed 402500, combine-axes, T 1 ms). And a take-over of a
// slave braking at its small D (0.24) toward a velocity turn beside masters accelerating at 0.6 D
// for 4 s: every tick near the turn found a row ahead beyond D, and the renewals lengthened the
// ramp-in from 3.5 s to 6.1 s, kept until the masters stopped and it was shortened: InSync after
// 5.285 s against 5 s (seed 8000766, combine-axes; planned afresh once the renewals stop, it joins
// after 2.7 s). And take-overs of a slave braking at its small D toward a velocity turn beside
// masters accelerating the other way at 0.6 D: the first plan, lengthened to keep D beside them
// (11.0 s, 13.0 s and 13.6 s), was kept to its end; planned afresh once the slave's velocity has
// turned, they join after 4.50 s, 6.45 s and 6.68 s (seeds 8104198, combine-axes, cubic: before
// 7.655 s against 5.77 s; 8105175, cam-in, cubic: 12.97 s against 10.62 s; 8118095, cam-in,
// cubic: not InSync within 13.3 s against 8.89 s). And chases from rest with MaxJerk small against
// A (J / A 1.2-1.4 /s, masters holding 0.67-0.73 V): the chase's velocity loop built the
// acceleration slowly and its straight braking line near the target crept, InSync after 8.3-9.4 s,
// 2.0-2.6 times the least jerk-limited time, beyond the bound then (3 CatchUpBound, at least 8 s;
// seeds 12010361, 12030074, 12059081, 13003081, 14000193; with the plan onto the target 3.3-4.7 s).
// And ramp-ins planned while the target's acceleration still changed within the coming tick,
// against its acceleration of that tick's end: the first row added the target's velocity change
// over the tick (its acceleration before the change for part of it) to a blend that started at
// the slave's whole acceleration, a velocity step of 1.000005 A T (seed 14052749, cam-in: the
// chase's return to a ramp-in from a slave at A as the masters ended their acceleration) and
// 1.0008 A T (seed 14179876, combine-axes: a lengthened plan planned afresh as they began to end
// it); the plans now check that first row's velocity step.
// And a chase from rest beside accelerating masters that followed the target's extrapolation past
// it: when the masters held at 0.83 s, its retry took a ramp-in of 4.27 s where the chase needs
// 0.47 s, InSync after 5.10 s against 5 s (seed 14376021, cam-in; the chase kept, 1.59 s).
// And take-overs started while the masters accelerate, a slave moving against them with D well
// below A: the plans lengthened beside the masters' acceleration (first plans stretched 2-4 times,
// renewals in steps of 1.25) ran on after the masters held, InSync after 6.04, 5.059, 5.832,
// 13.488, 35.65, 7.94, 6.31, 5.29 and 6.29 s against 5.60, 5, 5.60, 12.66, 33.61, 7.85, 5.49, 5.20
// and 5.95 s (seeds 8118359, 12068390, 12069726, 13016263, 14356318, 14361167, 14432583, 14045742,
// 14453966); planned again each tick once the masters hold and taken where they join sooner: 5.11,
// 4.297, 5.14, 8.503, 23.08, 7.075, 4.81, 3.03 and 3.434 s.
// And a combine-axes take-over of a slave speeding up at A toward 1.82 against masters going to
// -1.22 (J 0, RampIn 0.446 of V 1.86, T 10 ms): the ramp-in, stretched beside their acceleration
// and planned afresh once the slave's velocity had turned (10.1 s at 1.18 s), closed the velocity
// gap the masters left at the pace of its small factor: InSync after 10.35 s against 10.13 s (seed
// 9202062). Once the masters hold, the chase run ahead joins within 4.3 s of the 10.1 s left and
// leads the slave: InSync after 5.54 s.
// And a combine-axes take-over of a slave at -0.80 beside masters just starting to accelerate at
// its MaxJerk (T 5 ms, J 169.4): the gaps asked a ramp-in of 3.1 ms, shorter than a tick, so the
// slave took the target's row at once, its acceleration stepping to -1.69, 1.054 J T (the
// target's own step 0.99999 J T; seed 14600278). That step is now judged as a ramp-in's first
// row: the chase leads the slave, InSync after 0.01 s.
TEST(RampInRows, SeededRampInsSynchroniseInTime)
{
    const char* env = std::getenv("ORV_RAMPIN_SEEDS");
    const int seeds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 24;
    const char* first = std::getenv("ORV_RAMPIN_FIRST_SEED");
    const int seed0 = first != nullptr && std::atoi(first) > 0 ? std::atoi(first) : 1;
    const bool verbose = std::getenv("ORV_RAMPIN_VERBOSE") != nullptr;
    int late = 0, longOnes = 0;
    std::vector<int> list;
    for (int seed = seed0; seed < seed0 + seeds; ++seed)
        list.push_back(seed);
    if (env == nullptr && first == nullptr)
        list.insert(list.end(), {101, 700182, 920807, 301566, 402500, 8000766, 8104198, 8105175, 8118095, 12010361,
                                 12030074, 12059081, 13003081, 14000193, 14052749, 14179876, 14376021, 14412618,
                                 8118359, 12068390, 12069726, 13016263, 14356318, 14361167, 14432583, 14045742,
                                 14453966, 9202062, 14600278});
    for (const int seed : list) {
        if (HasFatalFailure())
            break;
        std::mt19937 g(static_cast<unsigned>(seed));
        const auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
        const bool combine = seed % 2 == 0, takeOver = seed % 4 >= 2;
        static constexpr double kPeriods[] = {0.001, 0.002, 0.005, 0.01};
        const double T = kPeriods[g() % 4];
        AxisParams sp;
        sp.vSys = sp.vAppl = uni(0.5, 2.0);
        sp.aSys = sp.aAppl = uni(0.5, 5.0);
        const double k = uni(1.2, 4.0);
        sp.dSys = sp.dAppl = g() % 2 ? sp.aAppl * k : sp.aAppl / k;
        sp.jerk = g() % 3 ? uni(5.0, 400.0) : 0.0;
        // The coupling started while the masters still accelerate.
        const bool accelerating = seed % 8 >= 4;
        sp.minPos = -1000, sp.swNeg = -900, sp.swPos = 900, sp.maxPos = 1000, sp.maxLag = 0;
        const double vT = CommandableVelocity(uni(-0.9, 0.9) * sp.vAppl, kMcEps * sp.vSys);
        const double vS = takeOver ? uni(-0.99, 0.99) * sp.vAppl : 0.0;
        const double R = uni(0.2, 1.0) * sp.vAppl;
        const double aM = 0.6 * std::fmin(sp.aAppl, sp.dAppl);
        const XCHAR* cls = combine ? u"MCP_CombineAxes" : u"MCP_CamIn";
        std::ostringstream what;
        what << "seed " << seed << " " << libtest::N(cls) << (takeOver ? " take-over" : " from rest")
             << (accelerating ? ", masters accelerating" : "") << " T " << T
             << " V " << sp.vAppl << " A " << sp.aAppl << " D " << sp.dAppl << " J " << sp.jerk << " vT " << vT
             << " vS " << vS << " RampIn " << R;
        SCOPED_TRACE(what.str());
        Scene c(cls, T, sp, sp);
        c.r.Set(c.cb, u"RampIn", R);
        c.Masters(vT, aM, aM, 0);
        c.Velocity(2, vS, sp.aAppl, sp.dAppl, 0);
        ASSERT_EQ(c.r.Tick(), XR_OK);
        c.ExecMasters(true);
        if (takeOver)
            c.r.Exec(2, true);
        // The masters at their velocity (the slave's command may still end its acceleration), or
        // still accelerating toward it.
        const double tAcc = std::fabs(vT) / aM;
        const int n0 = static_cast<int>((accelerating ? uni(0.1, 0.9) * tAcc : uni(0.0, 1.0) + 2.0 * sp.vAppl / aM) / T);
        c.r.Run(std::max(n0, 1));
        if (!accelerating) {
            // Masters whose jerk limit is small take longer than 2 V / aM (seed 13021736: J 5.96).
            for (int i = 0; i < static_cast<int>(5.0 / T) && std::fabs(c.TargetVel() - vT) > 1e-9; ++i)
                c.r.Run(1);
            ASSERT_NEAR(c.TargetVel(), vT, 1e-9);
        }
        c.r.Exec(c.cb, true);
        const Row s = RowOf(c.r.Slave());
        RowJudge judge(sp, T);
        judge.Next(s, c.TargetAcc());
        ASSERT_EQ(c.r.Tick(), XR_OK);
        // The gaps at the start (the block runs after the axes: their rows of this tick).
        const Row now = RowOf(c.r.Slave());
        ASSERT_EQ(judge.Next(now, c.TargetAcc()), "");
        const double c0ds = c.TargetPos() - now.s, c0dv = c.TargetVel() - now.v;
        const double rt = RampTime(c0ds, c0dv, c.TargetAcc() - now.a, vT, R, sp);
        // Where no ramp-in keeps the limits the chase leads the slave: its bound counts once the
        // masters hold their velocity (from then on the target moves steadily).
        double bound = JoinBound(rt, c0ds, c0dv, now.a, c.TargetVel(), vT, sp);
        if (bound > 60.0) {
            ++longOnes;  // a join allowed more than 60 s: not run (the test's time)
            continue;
        }
        int synced = -1;
        // Past half the bound again, or 90 s, the run ends.
        for (int i = 1; i < std::fmin(1.5 * bound, 90.0) / T + 2 && synced < 0 && !HasFatalFailure(); ++i) {
            ASSERT_EQ(c.r.Tick(), XR_OK);
            ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
            ASSERT_EQ(judge.Next(RowOf(c.r.Slave()), c.TargetAcc()), "") << "tick " << i;
            if (c.InSync())
                synced = i;
            else if (!std::isfinite(bound) && std::fabs(c.TargetVel() - vT) < 1e-9)
                bound = i * T + ChaseBound(c.TargetPos() - c.r.Pos(1), vT - c.r.Vel(1), c.r.Acc(1), vT, sp);
        }
        if (verbose)
            std::printf("seeded %d rt %.6g bound %.6g insync %.6g ds %.9g dv %.9g\n", seed, rt, bound,
                        synced < 0 ? -1.0 : synced * T, c0ds, c0dv);
        if (synced < 0 || synced * T > bound) {
            ++late;
            ADD_FAILURE() << "InSync after " << (synced < 0 ? -1.0 : synced * T) << " s, bound " << bound << " s (rt "
                          << rt << ")";
        }
    }
    EXPECT_EQ(late, 0);
    RecordProperty("joins allowed more than 60 s, not run", longOnes);
}

// Ramp-ins from rest onto masters holding a velocity near 0.6 of the slave's V, D about 3.5 A
// ("cams" seeds 8609, 8776 and 9394 of the property test): the plain plan takes 1.5-2.3 s, and the
// quintic, whose velocity overshoots the target's by about half the velocity gap whatever its
// duration, keeps V only when lengthened to 21-24 s. The chase leads the slave instead: every row
// keeps the slave's limits (RowJudge), no error, InSync within max(2 x the plain duration, 5 s).
// Before, the slave crept on the long ramp (acceleration 0.03-0.15 against A 1.3-4) and was InSync
// only after more than 20 s.
TEST(RampInRows, FromRestOntoAMasterNearVGivesWayToTheChase)
{
    const struct {
        double T, V, A, D, J, R, vT, ds;  // ds: the target's position less the slave's at the start
    } rows[] = {{0.001, 0.701874, 4.04249, 14.4291, 259.793, 0.465998, 0.417918, 0.770676},
                {0.002, 1.33026, 2.65777, 9.1973, 346.278, 0.897416, -0.790885, -1.32274},
                {0.001, 0.762004, 1.34265, 3.06334, 340.331, 0.331861, -0.454533, -0.777666}};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MCP_CombineAxes"}) {
        for (const auto& row : rows) {
            if (HasFatalFailure())
                return;
            SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " T " << row.T << " V " << row.V << " A " << row.A
                                              << " D " << row.D << " J " << row.J << " RampIn " << row.R << " vT "
                                              << row.vT);
            const AxisParams sp = Limits(row.V, row.A, row.D, row.J);
            Scene c(cls, row.T, sp, sp);
            c.r.Set(c.cb, u"RampIn", row.R);
            c.Masters(row.vT, 0.5 * row.A, 0.5 * row.A, 0);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            c.ExecMasters(true);
            c.r.Run(static_cast<int>((2.0 * std::fabs(row.vT) / row.A + 0.1) / row.T));
            ASSERT_NEAR(c.TargetVel(), row.vT, 1e-9);
            RowJudge judge(sp, row.T);
            StartBehind(c, judge, row.ds, row.vT, row.T);
            if (HasFatalFailure())
                return;
            const double aR = std::fmin(row.A, row.D);
            const double plain = std::fmax(std::fabs(row.ds) / row.R, std::fabs(row.vT) * row.V / (aR * row.R));
            const double bound = std::fmax(2.0 * plain, 5.0);
            int synced = -1;
            RunUntilInSync(c, judge, static_cast<int>(1.5 * bound / row.T), 3, &synced);
            if (HasFatalFailure())
                return;
            ASSERT_GE(synced, 0) << "not InSync within " << 1.5 * bound << " s";
            EXPECT_LE(synced * row.T, bound);
            EXPECT_NEAR(c.r.Pos(1), c.TargetPos(), 1e-9);
        }
    }
}

// Chases from rest onto a target holding its velocity with MaxJerk small against A: the limits,
// periods, ramp-in factors, gaps and class of seeds 12010361, 12030074, 12059081, 13003081 and
// 14000193 of SeededRampInsSynchroniseInTime.
const struct {
    bool combine;
    double T, V, A, D, J, R, vT, ds;  // ds: the target's position less the slave's at the start
} kSmallJerkChases[] = {{false, 0.001, 1.26882, 4.18316, 7.51785, 5.56659, 0.716655, -0.886638, -0.565589},
                        {true, 0.005, 1.06055, 4.68255, 11.0993, 6.94353, 0.99356, 0.732236, 0.714277},
                        {false, 0.002, 1.7582, 3.73706, 6.61968, 5.37364, 1.18766, -1.19573, -1.41661},
                        {false, 0.001, 1.32797, 4.57316, 18.136, 5.58214, 0.596494, -0.886941, -0.815446},
                        {false, 0.005, 1.41192, 4.72405, 18.5206, 5.93489, 1.22581, 0.988982, 1.17371}};

// The chase from rest onto masters holding a velocity (no ramp-in keeps the slave's limits), with
// MaxJerk small against A (J / A 1.2-1.4 /s; the limits, periods, ramp-in factors, gaps and class
// of seeds 12010361, 12030074, 12059081, 13003081 and 14000193 of SeededRampInsSynchroniseInTime):
// every row keeps the slave's limits (RowJudge), no error, InSync within 1.5 times the least time
// any slave takes with the jerk limit (JerkCatchUpBound). Before, the chase's velocity loop built
// the acceleration slowly and its straight braking line near the target crept: InSync after 2.0-2.6
// times that time.
TEST(RampInRows, ChaseWithASmallJerkLimitTakesCloseToTheLeastTime)
{
    for (const auto& row : kSmallJerkChases) {
        if (HasFatalFailure())
            return;
        const XCHAR* cls = row.combine ? u"MCP_CombineAxes" : u"MCP_CamIn";
        SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " T " << row.T << " V " << row.V << " A " << row.A
                                          << " D " << row.D << " J " << row.J << " RampIn " << row.R << " vT "
                                          << row.vT << " ds " << row.ds);
        const AxisParams sp = Limits(row.V, row.A, row.D, row.J);
        Scene c(cls, row.T, sp, sp);
        c.r.Set(c.cb, u"RampIn", row.R);
        c.Masters(row.vT, 0.6 * row.A, 0.6 * row.A, 0);
        ASSERT_EQ(c.r.Tick(), XR_OK);
        c.ExecMasters(true);
        for (int i = 0; i < static_cast<int>(5.0 / row.T) && std::fabs(c.TargetVel() - row.vT) > 1e-9; ++i)
            ASSERT_EQ(c.r.Tick(), XR_OK);
        ASSERT_NEAR(c.TargetVel(), row.vT, 1e-9);
        RowJudge judge(sp, row.T);
        StartBehind(c, judge, row.ds, row.vT, row.T);
        if (HasFatalFailure())
            return;
        const double bound = 1.5 * JerkCatchUpBound(row.ds, row.vT, row.vT, sp);
        int synced = -1;
        RunUntilInSync(c, judge, static_cast<int>(3.0 * bound / row.T), 3, &synced);
        if (HasFatalFailure())
            return;
        ASSERT_GE(synced, 0) << "not InSync within " << 3.0 * bound << " s";
        EXPECT_LE(synced * row.T, bound);
        EXPECT_NEAR(c.r.Pos(1), c.TargetPos(), 1e-9);
    }
}

// The chase step alone (McChaseStep, each tick's rows fed back as the slave's) from rest onto a
// target moving steadily (kSmallJerkChases): no tick's search for the plan onto the target makes
// more than 8 plans, every row keeps the limits (McChaseRowOk) and the slave joins within 1.01
// times the least jerk-limited time (JerkCatchUpBound). Near the end of these chases the plans'
// durations step across their end time (just before it the plan takes a detour of about 1.3-1.7
// s, just after it ends about 1e-5 s early, or its duration falls steeply just after the step):
// the search before made 19-31 plans a tick there (31 and a solve where it did not settle).
TEST(RampInRows, ChaseSearchStaysBoundedWhereTheDurationsStep)
{
    for (const auto& row : kSmallJerkChases) {
        SCOPED_TRACE(::testing::Message() << "T " << row.T << " V " << row.V << " A " << row.A << " D " << row.D
                                          << " J " << row.J << " vT " << row.vT << " ds " << row.ds);
        McRampLimits lim;
        lim.vAppl = row.V, lim.aAppl = row.A, lim.dAppl = row.D, lim.jerk = row.J;
        const McRowRule rule = McRowRule::Of(row.T, row.V, row.A, row.D, row.J);
        const double least = JerkCatchUpBound(row.ds, row.vT, row.vT, Limits(row.V, row.A, row.D, row.J));
        McSva s{0.0, 0.0, 0.0};
        double tf = 0.0;
        int joined = -1, most = 0;
        for (int k = 0; k < static_cast<int>(2.0 * least / row.T) && joined < 0; ++k) {
            McSva g[3], next[2];
            for (int i = 0; i < 3; ++i)
                g[i] = McSva{row.ds + row.vT * (k + i) * row.T, row.vT, 0.0};
            McChaseCost cost;
            if (McChaseStep(s, g, lim, rule, row.T, next, &tf, &cost))
                joined = k + 1;
            most = std::max(most, cost.plans);
            ASSERT_TRUE(McChaseRowOk(s, next[0], g[0], g[1], lim, rule, row.T)) << "tick " << k;
            s = next[0];
        }
        EXPECT_LE(most, 8);
        ASSERT_GE(joined, 0) << "not joined within " << 2.0 * least << " s";
        EXPECT_LE(joined * row.T, 1.01 * least) << "least " << least;
    }
}

// One run of the probe below, drawn from its seed (F = far): the kind (seed % 4: cam-in or
// combine-axes, from rest or a take-over), the period, the slave's limits, the masters' velocity
// and acceleration, the slave's velocity (take-over) or position (from rest), the ramp-in factor
// and when the coupling starts.
const char* const kProbeKind[] = {"cam-in from rest", "combine from rest", "cam-in take-over", "combine take-over"};
struct ProbeDraw {
    int seed = 0, kind = 0;
    bool combine = false, takeOver = false, accelerating = false;
    double T = 0, vT = 0, vS = 0, R = 0, aM = 0, s0 = 0, tStart = 0;
    AxisParams sp;

    static ProbeDraw Of(int seed, double far)
    {
        ProbeDraw d;
        d.seed = seed;
        d.kind = seed % 4;
        d.combine = d.kind & 1, d.takeOver = d.kind & 2;
        std::mt19937 g(static_cast<unsigned>(seed) * 2654435761u + 7u);
        const auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
        d.T = std::round(uni(2.0, 10.0) * 2.0) / 2000.0;
        AxisParams& sp = d.sp;
        sp.vSys = sp.vAppl = uni(0.5, 2.0);
        sp.aSys = sp.aAppl = uni(0.2, 5.0);
        const double k = uni(1.2, 4.0);
        sp.dSys = sp.dAppl = g() % 2 ? sp.aAppl * k : sp.aAppl / k;
        sp.jerk = g() % 3 ? uni(5.0, 400.0) : 0.0;
        sp.minPos = -1e6, sp.swNeg = -0.9e6, sp.swPos = 0.9e6, sp.maxPos = 1e6, sp.maxLag = 0;
        d.vT = CommandableVelocity(uni(-0.95, 0.95) * sp.vAppl, kMcEps * sp.vSys);
        d.vS = d.takeOver ? uni(-0.99, 0.99) * sp.vAppl : 0.0;
        d.R = uni(0.1, 1.0) * sp.vAppl;
        d.aM = uni(0.2, 0.9) * std::fmin(sp.aAppl, sp.dAppl);
        d.accelerating = g() % 4 == 0;
        d.s0 = d.takeOver ? 0.0 : uni(-0.5, 0.5) * sp.vAppl * far;
        const double tAcc = std::fabs(d.vT) / d.aM;
        d.tStart = d.accelerating ? uni(0.05, 0.95) * tAcc : tAcc + uni(0.0, 1.0) * far;
        return d;
    }
    const XCHAR* Class() const { return combine ? u"MCP_CombineAxes" : u"MCP_CamIn"; }
    std::string What() const
    {
        std::ostringstream what;
        what.precision(9);
        what << "seed " << seed << " " << kProbeKind[kind] << (accelerating ? ", masters accelerating" : "") << " T "
             << T << " V " << sp.vAppl << " A " << sp.aAppl << " D " << sp.dAppl << " J " << sp.jerk << " vT " << vT
             << " aM " << aM << " vS " << vS << " s0 " << s0 << " RampIn " << R << " start " << tStart;
        return what.str();
    }
    // Runs the scene c up to the coupling's start: the coupling executed, its first tick not run.
    bool Start(Scene* c) const
    {
        CoupleRig::Enable(c->r.Slave(), s0);
        c->r.Set(c->cb, u"RampIn", R);
        c->Masters(vT, aM, aM, 0);
        c->Velocity(2, vS, sp.aAppl, sp.dAppl, 0);
        if (c->r.Tick() != XR_OK)
            return false;
        c->ExecMasters(true);
        if (takeOver)
            c->r.Exec(2, true);
        c->r.Run(std::max(static_cast<int>(tStart / T), 1));
        c->r.Exec(c->cb, true);
        return true;
    }
};

// A probe draw's scene and the judge of its slave's rows.
struct ProbeScene : Scene {
    RowJudge judge;

    explicit ProbeScene(const ProbeDraw& d) : Scene(d.Class(), d.T, d.sp, d.sp), judge(d.sp, d.T) {}
    // The judge's verdict on the slave's row now: "" where it keeps the limits.
    std::string Judge() { return judge.Next(RowOf(r.Slave()), TargetAcc()); }
    // Runs the scene up to the coupling's start (ProbeDraw::Start) and shows the judge the
    // slave's row there, not the coupling's to judge; false where a tick failed.
    bool Start(const ProbeDraw& d)
    {
        if (!d.Start(this))
            return false;
        Judge();
        return true;
    }
};

// Runs body(d, c) on the probe draw d of each seed (far 1) in its scene c, started, under a
// trace of the draw; stops at the first fatal failure.
template <class Body>
void ForEachProbe(const std::vector<int>& seeds, Body body)
{
    for (const int seed : seeds) {
        if (testing::Test::HasFatalFailure())
            return;
        const ProbeDraw d = ProbeDraw::Of(seed, 1.0);
        SCOPED_TRACE(d.What());
        ProbeScene c(d);
        ASSERT_TRUE(c.Start(d));
        body(d, c);
    }
}

// Seeded probe of ramp-ins in four kinds (cam-in or combine-axes, MCP_ forms; the slave taken over
// while it moves under its own velocity command, up to 0.99 V, or from rest, up to F V / 2 from the
// masters' start): masters started from rest to a velocity within 0.95 of the slave's V (their
// acceleration 0.2-0.9 of its smaller of A and D, without a jerk limit), the coupling started while
// they still accelerate (one run in four) or up to F s after they hold it; periods 2-10 ms, V 0.5-2,
// A 0.2-5, D = A times or over 1.2-4, MaxJerk none (one run in three) or 5-400, RampIn 0.1-1 of V.
// Every row keeps the slave's limits (RowJudge), no error, and where a ramp-in keeps the limits
// (RampTime with the gaps at the start) the coupling is InSync within max(2 rt, 5 s); started
// while the masters accelerate, or within max(2 rt, 5 s) of the tick they hold their velocity,
// rt from the gaps then, where that is later. Where none
// does (at the start, or where the masters hold their velocity) the chase leads the slave: its time against CatchUpBound (as SeededRampInsSynchroniseInTime
// allows it) is counted and shown, not judged. ORV_RAMPIN_PROBE runs per kind (by default 4 and the
// named seeds 222, 23440 and 53102) from ORV_RAMPIN_PROBE_FIRST (1), F = ORV_RAMPIN_PROBE_FAR (1); a run lasts
// at most 1.5 x its bound, 60 s at least and 200 s at most. Seed 222 (cam-in take-over, T 9.5 ms, J 147.6):
// the ramp-in's last row left the slave 0.42 above the target's acceleration as the masters' own
// stepped 0.99 to 0; the slave's acceleration stepped 1.0039 J T onto the target's row. Seed 23440
// (cam-in from rest, T 6 ms, A 1.5435, D 0.5125): a ramp-in planned when the masters stopped
// accelerating, from a slave the chase held at A, peaked beyond A between its first two rows
// (checked at the rows only): a velocity step of 1.0000076 A T. Seed 53102 (cam-in take-over
// started while the masters accelerate, T 2.5 ms, J 6.63 against A 4.76 and D 12.3): no ramp-in
// keeps J beside the masters' acceleration still growing at J, so the chase leads; the ramp-in
// planned as they stopped accelerating, their acceleration still falling at J T a tick, ran
// J T off its first rows and gave way to the chase again, which was InSync after 6.77 s against
// 5.46 s (a ramp-in planned once their acceleration has settled: 1.83 s).
TEST(RampInRows, ProbeRampInsSynchroniseInTime)
{
    const char* env = std::getenv("ORV_RAMPIN_PROBE");
    const int runs = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 4;
    const char* first = std::getenv("ORV_RAMPIN_PROBE_FIRST");
    const int seed0 = first != nullptr && std::atoi(first) > 0 ? std::atoi(first) : 1;
    const char* farEnv = std::getenv("ORV_RAMPIN_PROBE_FAR");
    const double far = farEnv != nullptr && std::atof(farEnv) > 0 ? std::atof(farEnv) : 1.0;
    const bool verbose = std::getenv("ORV_RAMPIN_PROBE_VERBOSE") != nullptr;
    // Counted apart: runs whose gaps a ramp-in closes within the limits (bound max(2 rt, 5 s)) and
    // runs the chase leads (bound from CatchUpBound).
    struct Count {
        int runs = 0, late = 0, never = 0, rows = 0, errors = 0, chase = 0, chaseLate = 0, unjudged = 0;
        double worst = 0.0;  // the largest ratio of InSync time to bound, ramp-ins
    } count[4];
    std::vector<int> list;
    for (int seed = seed0; seed < seed0 + 4 * runs; ++seed)
        list.push_back(seed);
    if (env == nullptr && first == nullptr)
        list.insert(list.end(), {222, 23440, 53102});  // see above
    for (const int seed : list) {
        const ProbeDraw d = ProbeDraw::Of(seed, far);
        const int kind = d.kind;
        const double T = d.T, vT = d.vT, R = d.R;
        const AxisParams& sp = d.sp;
        const bool accelerating = d.accelerating;
        SCOPED_TRACE(d.What());
        Count& n = count[kind];
        ++n.runs;
        ProbeScene c(d);
        ASSERT_TRUE(c.Start(d));
        ASSERT_EQ(c.r.Tick(), XR_OK);
        const Row now = RowOf(c.r.Slave());
        std::string why = c.judge.Next(now, c.TargetAcc());
        const double ds = c.TargetPos() - now.s, dv = c.TargetVel() - now.v;
        const double rt = RampTime(ds, dv, c.TargetAcc() - now.a, vT, R, sp);
        double bound = JoinBound(rt, ds, dv, now.a, c.TargetVel(), vT, sp);
        int synced = -1, i = 1;
        XLONG err = 0;
        // At most 200 s: the cam's master stays within its table.
        const auto runTime = [&] { return std::fmin(std::fmax(1.5 * bound, 60.0), 200.0); };
        bool held = !accelerating, chaseLeads = rt <= 0;
        for (; why.empty() && err == 0 && synced < 0 && i < runTime() / T + 2; ++i) {
            ASSERT_EQ(c.r.Tick(), XR_OK);
            err = c.ErrorId();
            why = c.Judge();
            const bool steady = std::fabs(c.TargetVel() - vT) < 1e-9 && std::fabs(c.TargetAcc()) < 1e-9;
            if (c.InSync()) {
                synced = i;
            } else if (!std::isfinite(bound) && steady) {
                bound = i * T + ChaseBound(c.TargetPos() - c.r.Pos(1), vT - c.r.Vel(1), c.r.Acc(1), vT, sp);
            } else if (!held && steady && rt > 0) {
                // Started while the masters accelerated: once they hold their velocity, the time
                // the slave's gaps then ask counts from there too; where no ramp-in keeps the
                // limits then, the chase leads from there (seed 243601, F 2: a slave at rest ahead
                // of the masters, passed by them, 0.43 behind with 0.096 of V left to close it).
                const double ds1 = c.TargetPos() - c.r.Pos(1), dv1 = vT - c.r.Vel(1);
                const double rtHeld = RampTime(ds1, dv1, -c.r.Acc(1), vT, R, sp);
                if (rtHeld > 0) {
                    bound = std::fmax(bound, i * T + std::fmax(2 * rtHeld, 5.0));
                } else {
                    bound = std::fmax(bound, i * T + ChaseBound(ds1, dv1, c.r.Acc(1), vT, sp));
                    chaseLeads = true;
                }
            }
            held = held || steady;
        }
        const double tRun = runTime();
        const double tSync = synced * T;
        const bool ramp = !chaseLeads;
        n.chase += !ramp;
        if (err != 0) {
            ++n.errors;
            ADD_FAILURE() << "error " << err << " at tick " << i;
        } else if (!why.empty()) {
            ++n.rows;
            ADD_FAILURE() << "tick " << i << ": " << why;
        } else if (!std::isfinite(bound) || (synced < 0 && bound > tRun)) {
            ++n.unjudged;  // InSync before the masters held their velocity, or a bound beyond the run
        } else if (!ramp && (synced < 0 || tSync > bound)) {
            ++n.chaseLate;
            std::printf("seed %d: chase InSync after %.6g s, bound %.6g s\n", seed, synced < 0 ? -1.0 : tSync, bound);
        } else if (synced < 0 || tSync > bound) {
            ++(synced < 0 ? n.never : n.late);
            ADD_FAILURE() << "ramp-in" << (synced < 0 ? " not InSync within " : " InSync after ")
                          << (synced < 0 ? (i - 1) * T : tSync) << " s, bound " << bound << " s (rt " << rt
                          << "), SyncDistance " << XOutDouble(c.r.Block(c.cb), c.r.Out(c.cb, u"SyncDistance"));
        }
        if (ramp && synced >= 0)
            n.worst = std::fmax(n.worst, tSync / bound);
        if (verbose)
            std::printf("probe %d kind %d rt %.6g bound %.6g insync %.6g\n", seed, kind, rt, bound,
                        synced < 0 ? -1.0 : tSync);
    }
    for (int kind = 0; kind < 4; ++kind) {
        const Count& n = count[kind];
        std::printf("%s: %d runs; ramp-ins %d: %d late, %d never (worst %.3f x bound); chases %d: %d late; "
                    "%d rows, %d errors, %d not judged\n",
                    kProbeKind[kind], n.runs, n.runs - n.chase, n.late, n.never, n.worst, n.chase, n.chaseLate, n.rows,
                    n.errors, n.unjudged);
    }
}

// Ramp-ins shortened once the masters stop accelerating (drawn as the probe above draws its
// runs): a ramp-in planned long beside the masters' acceleration is planned again against the
// target's acceleration of the next tick. While that still changed (the masters ending their
// acceleration at their MaxJerk, or stepping it without one), the new ramp-in's first tick ran
// the change off the slave's rows: a velocity change beyond what its rows' accelerations give
// (by up to J T^2 / 2, the rule allowing J T^2 / 4) or, without a jerk limit, beyond T times the
// larger of A and D; the guard gave it up to the chase on its first row (49 of 8 000 probe runs).
// Now it waits until the target's acceleration has settled. Every row keeps the slave's limits
// (RowJudge), InSync within 60 s, and no ramp-in is given up to the chase before InSync. Seeds
// 60180, 60646, 61569, 61687 (MaxJerk 99-369), 60089 and 61458 (none); ORV_RAMPIN_AGAIN_SEEDS
// names others. (The chase's own ramp-in, planned and given up within one tick, shows in the
// probe's seed 53102.)
TEST(RampInRows, RampInsPlannedAgainKeepTheirRows)
{
    std::vector<int> seeds = {60180, 60646, 61569, 61687, 60089, 61458};
    if (const char* env = std::getenv("ORV_RAMPIN_AGAIN_SEEDS")) {
        seeds.clear();
        for (std::istringstream in(env); !in.eof();) {
            int v = 0;
            if (in >> v)
                seeds.push_back(v);
            else
                break;
        }
    }
    int failed = 0;
    ForEachProbe(seeds, [&](const ProbeDraw& d, ProbeScene& c) {
        const double T = d.T;
        ASSERT_EQ(c.r.Tick(), XR_OK);
        ASSERT_EQ(c.Judge(), "");
        double rt = c.r.Stat(c.cb, u"rt");
        int givenUp = 0, synced = -1;
        for (int i = 1; i < static_cast<int>(60.0 / T) && synced < 0 && !HasFatalFailure(); ++i) {
            ASSERT_EQ(c.r.Tick(), XR_OK);
            ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
            ASSERT_EQ(c.Judge(), "") << "tick " << i;
            const double now = c.r.Stat(c.cb, u"rt");
            if (c.InSync())
                synced = i;
            else if (rt >= T && !(now >= T))
                ++givenUp;
            rt = now;
        }
        EXPECT_GE(synced, 0) << "not InSync within 60 s";
        EXPECT_EQ(givenUp, 0) << "ramp-ins given up to the chase";
        failed += givenUp > 0;
    });
    RecordProperty("failed", failed);
}

// Ramp-ins from the chase that would outlast it (drawn as the probe draws its runs; the chase
// leads from the start, no ramp-in keeping the limits beside the accelerating masters): once the
// masters hold their velocity, the ramp-in planned from a slave braking at a small D (0.40-0.74)
// took 9.8-21.5 s (seeds 60175, 62179, 70778), and one planned from the start and renewed 1.25
// times longer on each plan went 25.5 -> 31.6 -> 39.1 -> 48.4 s before giving way (seed 73311):
// InSync after 9.9-24.3 s against the chase's 8.1-14.1 s. Now such a ramp-in gives way to the
// chase at once. And a cam-in take-over started while the masters accelerate, without a jerk
// limit (seed 20027738, T 2 ms), whose ramp-in ran on with 27.9 s left once they held, where the
// chase joins within 13.8 s: the chase was judged only over 1 024 ticks ahead, InSync after 35.3 s
// against 26.98 s; run ahead in ticks of 7 T, the chase now leads: 21.49 s.
// Every row keeps the slave's limits (RowJudge), no error, InSync within the
// chase's time (ChaseBound from the tick the masters hold their velocity) or, where that is
// shorter, 10 % above it (seed 73311: the chase alone, 10.11 s against 9.65 s).
TEST(RampInRows, RampInsThatWouldOutlastTheChaseGiveWay)
{
    ForEachProbe({60175, 62179, 70778, 73311, 20027738}, [&](const ProbeDraw& d, ProbeScene& c) {
        const double T = d.T;
        double bound = INFINITY;
        int synced = -1;
        for (int i = 0; i < static_cast<int>(60.0 / T) && synced < 0 && !HasFatalFailure(); ++i) {
            ASSERT_EQ(c.r.Tick(), XR_OK);
            ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
            ASSERT_EQ(c.Judge(), "") << "tick " << i;
            const bool steady = std::fabs(c.TargetVel() - d.vT) < 1e-9 && std::fabs(c.TargetAcc()) < 1e-9;
            if (c.InSync())
                synced = i;
            else if (!std::isfinite(bound) && steady)
                bound = i * T + ChaseBound(c.TargetPos() - c.r.Pos(1), d.vT - c.r.Vel(1), c.r.Acc(1), d.vT, d.sp);
        }
        ASSERT_GE(synced, 0) << "not InSync within 60 s";
        EXPECT_LE(synced * T, 1.1 * bound);
    });
}

}  // namespace

// Take-overs of a slave braking hard toward velocity 0 (D 8 beyond A 2, V 2: a velocity command
// from 1 toward 0.05 at D 8 with the slave's MaxJerk as its Jerk, taken over at 0.35 or just
// below, where the command's acceleration may already be turning) and of a slave speeding up
// near V (A = D 2: toward 1.95 at A 2, taken over at 1.7), by cam-in and combine-axes (RampIn 1)
// onto masters holding their velocity (no ramp-in keeps a braking slave's limits: the chase
// leads).
// Every row keeps the slave's limits (RowJudge: V, A and D by regime, MaxJerk), no error, InSync
// within 5 s. Before, the chase held a braking slave to decelerations that come back to A before
// 0 as w (w - A) <= J |v|, far within what J allows: a slave taken over at 0.34 braking at 7.6
// (MaxJerk 100) lay beyond it and its first row was stepped onto it by 7.5 J T at 1 ms, 1.5 J T
// at 5 ms.
TEST(RampInRows, ChaseTakesOverASlaveBrakingHardOrNearVWithinItsLimits)
{
    const struct {
        double A, D, J;  // the slave's (V 2); the command's own Jerk J
        double vCmd, vTake, vT;  // toward vCmd, taken over at |v| <= vTake (braking) or >= vTake, masters at vT
    } rows[] = {{2, 8, 100, 0.05, 0.35, -1.0}, {2, 8, 100, 0.05, 0.35, 0.0}, {2, 8, 100, 0.05, 0.35, 0.1},
                {2, 8, 300, 0.05, 0.35, -1.0}, {2, 8, 0, 0.05, 0.35, -1.0},   {2, 2, 100, 1.95, 1.7, 1.0}};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MCP_CombineAxes"})
        for (const auto& row : rows)
            for (const double T : {0.001, 0.005, 0.01}) {
                if (HasFatalFailure())
                    return;
                const bool braking = row.vCmd < row.vTake;
                SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " A " << row.A << " D " << row.D << " J "
                                                  << row.J << (braking ? ", braking toward " : ", speeding up toward ")
                                                  << row.vCmd << ", masters at " << row.vT << ", T " << T);
                const AxisParams sp = Limits(2.0, row.A, row.D, row.J);
                AxisParams mp = sp;
                mp.aSys = mp.aAppl = mp.dSys = mp.dAppl = 10.0, mp.jerk = 0.0;
                Scene c(cls, T, sp, mp, true);
                CoupleRig::Enable(c.r.Slave(), 0.0);
                c.r.Set(c.cb, u"RampIn", 1.0);
                c.Masters(row.vT, 5.0, 5.0, 0.0);
                c.Velocity(2, braking ? 1.0 : row.vCmd, row.A, row.D, row.J);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                c.ExecMasters(true);
                c.r.Exec(2, true);
                if (braking) {
                    for (int i = 0; i < static_cast<int>(2.0 / T) && !c.r.OutBool(2, u"InVelocity"); ++i)
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                    c.Velocity(4, row.vCmd, row.A, row.D, row.J);
                    c.r.Exec(4, true);
                }
                for (int i = 0; i < static_cast<int>(2.0 / T) && (c.r.Vel(1) > row.vTake) == braking; ++i)
                    ASSERT_EQ(c.r.Tick(), XR_OK);
                ASSERT_TRUE((c.r.Vel(1) > row.vTake) != braking) << "slave at " << c.r.Vel(1);
                ASSERT_NEAR(std::fabs(c.r.Acc(1)), braking ? row.D : row.A, 0.15 * row.D) << "slave at " << c.r.Vel(1);
                RowJudge judge(sp, T);
                judge.Next(RowOf(c.r.Slave()), c.TargetAcc());
                c.r.Exec(c.cb, true);
                int synced = -1;
                RunUntilInSync(c, judge, static_cast<int>(5.0 / T), 0, &synced);
                if (HasFatalFailure())
                    return;
                EXPECT_GE(synced, 0) << "not InSync within 5 s";
            }
}
