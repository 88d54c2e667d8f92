// Combine-axes on two masters and a slave, tick by tick, with the block after the axes and
// before them: the slave follows the geared sum (a difference with a negative ratio), a gap
// closed by the ramp-in, the end velocity the command ahead is given, denominators 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CoupleRig.h"
#include "coupling/McCombine.h"

namespace {

using namespace camtest;
using motiontest::CoupleRig;
using Ax = OM_Axis;
using P = MCP_CombineAxes;
using M = MC_CombineAxes;

// Plays a driving block on a further axis: row 2 at s, v, a (relative to s0).
void DriveRow(OM_Axis* ax, const motiontest::MasterSample& m, const void* pMover)
{
    ax->SetStRef(Ax::ST_ACT_MOVE, pMover);
    ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
    ax->SetSt(Ax::ST_S_T2, m.s);
    ax->SetSt(Ax::ST_V_T2, m.v);
    ax->SetSt(Ax::ST_A_T2, m.a);
}

struct CombineScene {
    CoupleRig r;
    OM_Axis* m2;
    XBlock* cb;
    const McCoupleDef& d;
    MasterPlay m1m, m2m;
    double v1 = 0.0, v2 = 0.0;  // the masters' target velocities
    double a1 = 0.25, a2 = 0.25;  // and the accelerations toward them
    char mover = 0;

    CombineScene(const XCHAR* cls, bool before, double p1, double p2, double ps, std::vector<const XCHAR*> more = {},
                 double T = 0.01)
        : r(Classes(cls, more), DrivenMasterOptions(before, T)), m2(static_cast<OM_Axis*>(r.Block(0))), cb(r.Block(1)),
          d(static_cast<size_t>(cb->GetStatCount()) == std::size(M::kStat) ? M::kCouple : P::kCouple)
    {
        r.Disconnect(m2, Ax::IN_HLD);
        r.SetParams(m2, motiontest::AxisParams());
        r.Connect(cb, d.inMaster[1], m2, Ax::OUT_AXIS_REF);
        r.Connect(cb, d.inSlave, r.Slave(), Ax::OUT_AXIS_REF);
        EXPECT_EQ(r.Init(), XR_OK);
        CoupleRig::Enable(r.Master(), p1);
        CoupleRig::Enable(m2, p2);
        CoupleRig::Enable(r.Slave(), ps);
        Tick(false);  // the axes show their positions
    }
    static std::vector<const XCHAR*> Classes(const XCHAR* cls, std::vector<const XCHAR*> more)
    {
        more.insert(more.begin(), {u"OM_Axis", cls});
        return more;
    }
    // A further coupling block i of more on the same axes.
    XBlock* Further(size_t i)
    {
        XBlock* b = r.Block(2 + i);
        r.Connect(b, P::kCouple.inMaster[1], m2, Ax::OUT_AXIS_REF);
        r.Connect(b, P::kCouple.inSlave, r.Slave(), Ax::OUT_AXIS_REF);
        return b;
    }
    void Set(XSHORT in, double v) const { XSetPinDouble(&cb->GetInAddr(in)->xav, v); }
    void Ratios(double n1, double d1, double n2, double d2) const
    {
        Set(P::kComb.inNum[0], n1);
        Set(P::kComb.inDen[0], d1);
        Set(P::kComb.inNum[1], n2);
        Set(P::kComb.inDen[1], d2);
    }
    XLONG State() const { return XStatLong(cb, d.stState); }
    XLONG ErrorId() const { return XOutLong(cb, d.outErrorId); }
    static double Pos(const OM_Axis* ax) { return XOutDouble(ax, Ax::OUT_POS); }
    void Tick(bool bCheck = true)
    {
        const double T = r.T();
        r.SetMasterRow(m1m.Toward(v1, a1, T));
        DriveRow(m2, m2m.Toward(v2, a2, T), &mover);
        const double before = Pos(r.Slave());
        ASSERT_EQ(r.Tick(), XR_OK);
        ASSERT_TRUE(std::isfinite(Pos(r.Slave())));
        if (bCheck) {
            EXPECT_LE(std::fabs(Pos(r.Slave()) - before), 2.0 * T * (1 + 1e-6)) << "a step of the slave";
        }
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n && !::testing::Test::HasFatalFailure(); ++i)
            Tick();
    }
};

// The slave follows n1/d1 M1 + n2/d2 M2 of the masters' absolute positions while both move;
// a slave 2 away joins through the ramp-in.
TEST(CombineAxes, SlaveFollowsTheGearedSum)
{
    const struct {
        double n1, d1, n2, d2, gap, R;
    } rows[] = {{1, 1, 1, 1, 0, 0},  {1, 1, -1, 1, 0, 0}, {0, 1, 1, 1, 0, 0},
                {1, 2, -1, 2, 0, 0}, {1, 1, -1, 1, 2, 0.5}};
    for (bool before : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << row.n1 << "/" << row.d1 << " " << row.n2 << "/" << row.d2 << " gap "
                                              << row.gap << (before ? ", before the axes" : ""));
            const double p1 = 3, p2 = 1;
            const double comb = p1 * row.n1 / row.d1 + p2 * row.n2 / row.d2;
            CombineScene c(u"MCP_CombineAxes", before, p1, p2, comb + row.gap);
            c.Ratios(row.n1, row.d1, row.n2, row.d2);
            c.Set(P::kComb.inR, row.R);
            c.Set(c.d.inExec, 1);
            c.Tick();
            ASSERT_EQ(c.State(), 20) << c.ErrorId();
            EXPECT_EQ(c.r.Slave()->State(), MC_SYNCHRONIZED);
            c.v1 = 0.3;
            c.v2 = -0.2;
            c.Ticks(row.gap > 0 ? 900 : 300);
            const double want = CombineScene::Pos(c.r.Master()) * row.n1 / row.d1 + CombineScene::Pos(c.m2) * row.n2 / row.d2;
            EXPECT_NEAR(CombineScene::Pos(c.r.Slave()), want, 1e-9);
            EXPECT_NEAR(XOutDouble(c.cb, P::kComb.outSync), 0.0, 1e-9);
            EXPECT_TRUE(XOutBool(c.cb, P::kComb.outInSync));
            EXPECT_TRUE(XOutBool(c.cb, c.d.outActive));
            EXPECT_EQ(c.r.Slave()->StL(Ax::ST_ERR), 0);
        }
    }
}

// Entering behind a command that ends at 2 (vm 2) with the masters' sum moving at 3: the end
// velocity given to that command by BufferMode.
TEST(CombineAxes, BlendedEndVelocity)
{
    const struct {
        XLONG mode;
        double vf;
    } rows[] = {{3, 2}, {4, 3}, {5, 2}, {6, 3}, {2, 0}};
    motiontest::AxisParams fast;
    fast.vSys = 10, fast.vAppl = 5;
    for (bool before : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << "mode " << row.mode << (before ? ", before the axes" : ""));
            CombineScene c(u"MCP_CombineAxes", before, 0, 0, 0);
            for (OM_Axis* m : {c.r.Master(), c.m2}) {
                c.r.SetParams(m, fast);
                for (XSHORT row : {Ax::ST_V, Ax::ST_V_T1, Ax::ST_V_T2})
                    m->SetSt(row, m == c.m2 ? 1.0 : 2.0);
            }
            OM_Axis* s = c.r.Slave();
            char ahead = 0;
            s->SetStRef(Ax::ST_ACT_MOVE, &ahead);
            for (XSHORT row : {Ax::ST_V, Ax::ST_V_T1, Ax::ST_V_T2})
                s->SetSt(row, 1.0);
            s->SetSt(Ax::ST_VF, 2.0);
            s->SetSt(Ax::ST_VM, 2.0);
            c.Set(P::kComb.inMode, static_cast<double>(row.mode));
            c.Set(c.d.inExec, 1);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            EXPECT_EQ(c.State(), 12);
            EXPECT_EQ(s->StRef(Ax::ST_NEXT_MOVE), c.cb);
            EXPECT_EQ(s->St(Ax::ST_VF), row.vf);
        }
    }
}

// MCP_ with a denominator 0 refuses the start; MC_ latches 1 and starts (its SyncDistance,
// which reads the inputs, stays as it was). A denominator of MCP_ that becomes 0 while coupled
// keeps the last ratio and shows -700 until it is valid again (Error false: the coupling goes
// on); the slave never gets a non-finite command.
TEST(CombineAxes, DenominatorZero)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "before the axes" : "after the axes");
        {
            CombineScene c(u"MCP_CombineAxes", before, 3, 1, 4);
            c.Ratios(1, 0, 1, 1);
            c.Set(c.d.inExec, 1);
            c.Tick();
            EXPECT_EQ(c.ErrorId(), -700);
            EXPECT_EQ(c.State(), 30);
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
        {
            CombineScene c(u"MC_CombineAxes", before, 3, 1, 4);
            c.Ratios(1, 0, 1, 0);
            XSetOutDouble(c.cb, M::kComb.outSync, 42.0);
            c.Set(c.d.inExec, 1);
            c.Tick();
            EXPECT_EQ(c.ErrorId(), 0);
            EXPECT_EQ(c.State(), 20);
            EXPECT_EQ(XStatLong(c.cb, M::kComb.stDen[0]), 1);
            EXPECT_EQ(XStatLong(c.cb, M::kComb.stMode), 1);
            EXPECT_EQ(XOutDouble(c.cb, M::kComb.outSync), 42.0);
        }
        {
            CombineScene c(u"MCP_CombineAxes", before, 3, 1, 4);
            c.Set(c.d.inExec, 1);
            c.Tick();
            ASSERT_EQ(c.State(), 20);
            c.v1 = 0.2;
            c.Ticks(50);
            c.Set(P::kComb.inDen[1], 0);
            c.Ticks(50);
            // Refused, and survived: a warning on ErrorID, Error stays exclusive of Busy and Active.
            EXPECT_EQ(c.ErrorId(), -700);
            EXPECT_FALSE(XOutBool(c.cb, c.d.outError));
            EXPECT_TRUE(XOutBool(c.cb, c.d.outBusy));
            EXPECT_TRUE(XOutBool(c.cb, c.d.outActive));
            EXPECT_TRUE(XOutBool(c.cb, P::kComb.outInSync));
            EXPECT_EQ(c.State(), 20);
            EXPECT_NEAR(CombineScene::Pos(c.r.Slave()), CombineScene::Pos(c.r.Master()) + CombineScene::Pos(c.m2), 1e-9);
            c.Set(P::kComb.inDen[1], 1);
            c.Tick();
            EXPECT_EQ(c.ErrorId(), 0);
            EXPECT_FALSE(XOutBool(c.cb, c.d.outError));
        }
    }
}

}  // namespace

namespace {

// The second master switched to Homing while coupled: -703, the slave coasts one tick (22
// after the tick that sees it), is released and the block ends in 30. Another combine-axes
// that takes the slave by aborting: this one reports CommandAborted without Error.
TEST(CombineAxes, MasterHomingAndAbort)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "before the axes" : "after the axes");
        {
            CombineScene c(u"MCP_CombineAxes", before, 3, 1, 4);
            c.Set(c.d.inExec, 1);
            c.Ticks(5);
            ASSERT_EQ(c.State(), 20);
            std::vector<XLONG> states;
            for (int i = 0; i < 3; ++i) {
                c.m2->SetStL(Ax::ST_STATE, MC_HOMING);
                c.m2->SetStRef(Ax::ST_ACT_MOVE, nullptr);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                states.push_back(c.State());
                EXPECT_EQ(c.ErrorId(), -703);
                EXPECT_TRUE(XOutBool(c.cb, c.d.outError));
            }
            EXPECT_EQ(states, (std::vector<XLONG>{22, 30, 30}));
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(c.r.Slave()->Buf() & MCB_CAM, 0);
        }
        {
            CombineScene c(u"MCP_CombineAxes", before, 3, 1, 4, {u"MCP_CombineAxes"});
            XBlock* other = c.Further(0);
            c.Set(c.d.inExec, 1);
            c.Ticks(5);
            ASSERT_EQ(c.State(), 20);
            // The second block joins at once: the slave is on the same sum.
            XSetPinDouble(&other->GetInAddr(P::kCouple.inExec)->xav, 1);
            c.Ticks(2);
            EXPECT_EQ(c.State(), 30);
            EXPECT_TRUE(XOutBool(c.cb, c.d.outAborted));
            EXPECT_FALSE(XOutBool(c.cb, c.d.outError));
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), other);
            EXPECT_EQ(XStatLong(other, P::kCouple.stState), 20);
            EXPECT_EQ(c.r.Slave()->Buf() & MCB_NEW_MOVE_ALL, 0);
        }
    }
}

// While coupled, a superimposed move on the slave ends and folds its offset into the slave's
// s0: the slave goes on at the masters' geared sum plus that offset, with no step when s0
// moves (the tick check) and s0 nonzero from then on.
TEST(CombineAxes, SlaveBaseMovesWhileCoupled)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "before the axes" : "after the axes");
        CombineScene c(u"MCP_CombineAxes", before, 3, 1, 2.5, {u"MCP_MoveSuperimposed"});
        XBlock* sup = c.r.Block(2);
        OM_Axis* s = c.r.Slave();
        c.r.Connect(sup, 0, s, Ax::OUT_AXIS_REF);
        c.Ratios(1, 1, -1, 2);
        c.Set(c.d.inExec, 1);
        c.Tick();
        ASSERT_EQ(c.State(), 20) << c.ErrorId();
        c.v1 = 0.3;
        c.v2 = -0.2;
        c.Ticks(200);
        const double dist = 0.5;
        for (const auto& [in, v] : {std::pair{2, dist}, {3, 0.5}, {4, 1.0}, {5, 1.0}, {1, 1.0}})
            XSetPinDouble(&sup->GetInAddr(static_cast<XSHORT>(in))->xav, v);
        bool done = false;
        for (int i = 0; i < 400 && !done && !::testing::Test::HasFatalFailure(); ++i) {
            c.Tick();
            done = XOutBool(sup, 1);
        }
        ASSERT_TRUE(done) << XOutLong(sup, 6);
        EXPECT_EQ(s->Buf() & MCB_SUPERIMPOSED, 0);
        EXPECT_NEAR(s->St(Ax::ST_S0), dist, 1e-9);
        c.Ticks(50);
        const double want = CombineScene::Pos(c.r.Master()) - CombineScene::Pos(c.m2) / 2.0 + dist;
        EXPECT_NEAR(CombineScene::Pos(s), want, 1e-9);
        EXPECT_EQ(c.State(), 20);
        EXPECT_EQ(c.ErrorId(), 0);
        EXPECT_EQ(s->StL(Ax::ST_ERR), 0);
    }
}

// Queued behind a command (BufferMode 3-6) while one master accelerates and the other moves
// steadily: the combination is not steady, its entry velocity is 0, whichever master it is.
TEST(CombineAxes, EntryVelocityZeroWhileAMasterAccelerates)
{
    const struct {
        XLONG mode;
        double vf;  // the end velocity of the command ahead (vm 2) for an entry velocity 0
    } rows[] = {{3, 0}, {4, 2}, {5, 2}, {6, 0}};
    motiontest::AxisParams fast;
    fast.vSys = 10, fast.vAppl = 5, fast.aSys = 10, fast.aAppl = 5;
    for (int accelerating : {0, 1}) {
        for (bool before : {false, true}) {
            for (const auto& row : rows) {
                SCOPED_TRACE(::testing::Message() << "master " << accelerating + 1 << " accelerates, mode "
                                                  << row.mode << (before ? ", before the axes" : ""));
                CombineScene c(u"MCP_CombineAxes", before, 0, 0, 0);
                char drive = 0;
                OM_Axis* const masters[] = {c.r.Master(), c.m2};
                for (int i = 0; i < 2; ++i) {
                    OM_Axis* m = masters[i];
                    c.r.SetParams(m, fast);
                    for (XSHORT r : {Ax::ST_V, Ax::ST_V_T1, Ax::ST_V_T2})
                        m->SetSt(r, i == 1 ? 1.0 : 2.0);
                    if (i == accelerating) {
                        m->SetStRef(Ax::ST_ACT_MOVE, &drive);
                        m->SetStL(Ax::ST_STATE, MC_DISCRETE);
                        for (XSHORT r : {Ax::ST_A, Ax::ST_A_T1, Ax::ST_A_T2})
                            m->SetSt(r, 0.5);
                    }
                }
                OM_Axis* s = c.r.Slave();
                char ahead = 0;
                s->SetStRef(Ax::ST_ACT_MOVE, &ahead);
                for (XSHORT r : {Ax::ST_V, Ax::ST_V_T1, Ax::ST_V_T2})
                    s->SetSt(r, 1.0);
                s->SetSt(Ax::ST_VF, 2.0);
                s->SetSt(Ax::ST_VM, 2.0);
                c.Set(P::kComb.inMode, static_cast<double>(row.mode));
                c.Set(c.d.inExec, 1);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                ASSERT_GE(std::fabs(masters[accelerating]->St(Ax::ST_A)), 0.5);
                EXPECT_EQ(c.State(), 12);
                EXPECT_EQ(s->StRef(Ax::ST_NEXT_MOVE), c.cb);
                EXPECT_EQ(s->St(Ax::ST_VF), row.vf);
            }
        }
    }
}

}  // namespace

namespace {

// Limits of the ramp-in tests: a fast slave whose acceleration and deceleration differ, and
// masters that may accelerate at up to 8.
motiontest::AxisParams SlaveLimits(double vAppl, double aAppl, double dAppl, double jerk)
{
    motiontest::AxisParams p;
    p.vAppl = vAppl, p.vSys = 2 * vAppl;
    p.aAppl = aAppl, p.aSys = 2 * aAppl;
    p.dAppl = dAppl, p.dSys = 2 * dAppl;
    p.jerk = jerk;
    return p;
}
const motiontest::AxisParams kFastMaster = SlaveLimits(10, 8, 8, 0);

// The slave's commanded velocity and acceleration within its application limits, as the axis
// judges them (acceleration against MaxAccelerationAppl while speeding up, against
// MaxDecelerationAppl while slowing down); "" when they are.
std::string OutsideLimits(const OM_Axis* s, const motiontest::AxisParams& p)
{
    const double v = XOutDouble(s, Ax::OUT_VEL), a = XOutDouble(s, Ax::OUT_ACC), tol = 1 + 1e-9;
    const double up = v >= 0 ? a : -a;
    if (std::fabs(v) > p.vAppl * tol || up > (v == 0 ? std::fmax(p.aAppl, p.dAppl) : p.aAppl) * tol ||
        -up > (v == 0 ? std::fmax(p.aAppl, p.dAppl) : p.dAppl) * tol)
        return "v " + std::to_string(v) + " a " + std::to_string(a);
    return "";
}

// A uniform number in [lo, hi) from the generator's bits (the same on every library).
double Uniform(std::mt19937_64& g, double lo, double hi)
{
    return lo + (hi - lo) * static_cast<double>(g() >> 11) * 0x1.0p-53;
}

// A slave 0.7 behind the combination couples (RampIn R) while master 1 accelerates at 5 toward
// 4; master 2 stands. The slave (v 10, a 8, d 6, jerk j) stays within its limits, its ramp-in's
// own jerk within j, and joins the combination without an error.
TEST(CombineAxes, RampInWhileAMasterAccelerates)
{
    const struct {
        double R, jerk;
    } rows[] = {{10, 50}, {10, 200}, {0.5, 50}, {10, 0}, {3, 400}};
    for (const XCHAR* cls : {u"MC_CombineAxes", u"MCP_CombineAxes"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << (cls[2] == u'_' ? "MC_" : "MCP_") << " R " << row.R << " jerk "
                                              << row.jerk);
            CombineScene c(cls, false, 0, 0, -0.7);
            const motiontest::AxisParams sp = SlaveLimits(10, 8, 6, row.jerk);
            c.r.SetParams(c.r.Slave(), sp);
            c.r.SetParams(c.r.Master(), kFastMaster);
            c.r.SetParams(c.m2, kFastMaster);
            c.Ratios(1, 1, 1, 1);
            c.Set(P::kComb.inMode, 1);
            c.Set(P::kComb.inR, row.R);
            c.v1 = 4, c.a1 = 5;
            c.Ticks(10);
            c.Set(c.d.inExec, 1);
            double prevRampA = 0, jMax = 0;
            for (int i = 0; i < 1200 && !HasFatalFailure(); ++i) {
                c.Tick(false);
                ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
                ASSERT_EQ(OutsideLimits(c.r.Slave(), sp), "") << "tick " << i;
                const double rampA = XOutDouble(c.r.Slave(), Ax::OUT_ACC) - XOutDouble(c.r.Master(), Ax::OUT_ACC);
                if (i > 0)
                    jMax = std::fmax(jMax, std::fabs(rampA - prevRampA) / c.r.T());
                prevRampA = rampA;
            }
            if (row.jerk > 0) {
                EXPECT_LE(jMax, row.jerk * 1.01);
            }
            EXPECT_EQ(c.State(), 20);
            EXPECT_TRUE(XOutBool(c.cb, P::kComb.outInSync));
            EXPECT_NEAR(CombineScene::Pos(c.r.Slave()), CombineScene::Pos(c.r.Master()), 1e-9);
        }
    }
}

}  // namespace

namespace {

// A ratio written into a coupled MCP_CombineAxes (masters at 3 and 1 moving at 0.5 and 0.3,
// slave v 5, a 4, d 3): a combination within the slave's system limits is joined through a
// ramp-in from the slave's commanded state, within its limits and without an error; one beyond
// them (positions of 1e9, or 0 as a denominator) is refused with -700, the slave goes on with
// the last valid ratios, and -700 clears once the value is valid again.
TEST(CombineAxes, RatioWrittenWhileCoupled)
{
    const struct {
        int pin;  // 0 num1, 1 den1, 2 num2, 3 den2
        double value;
        bool taken;
        double q1, q2;  // the ratios in force afterwards
    } rows[] = {
        {0, 3, true, 3, 1},           {3, -2, true, 1, -0.5},         {1, 2147483647, true, 1 / 2147483647.0, 1},
        {0, 2147483647, false, 1, 1}, {2, -2147483648.0, false, 1, 1}, {1, 0, false, 1, 1},
        {2, -3, true, 1, -3},
    };
    const XSHORT pins[] = {P::kComb.inNum[0], P::kComb.inDen[0], P::kComb.inNum[1], P::kComb.inDen[1]};
    for (double jerk : {0.0, 40.0}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << "pin " << row.pin << " = " << row.value << " jerk " << jerk);
            CombineScene c(u"MCP_CombineAxes", false, 3, 1, 4);
            const motiontest::AxisParams sp = SlaveLimits(5, 4, 3, jerk);
            c.r.SetParams(c.r.Slave(), sp);
            c.r.SetParams(c.r.Master(), kFastMaster);
            c.r.SetParams(c.m2, kFastMaster);
            c.Set(c.d.inExec, 1);
            c.v1 = 0.5, c.v2 = 0.3;
            c.Ticks(300);
            ASSERT_EQ(c.State(), 20);
            ASSERT_EQ(c.ErrorId(), 0);
            const double good = XInDouble(c.cb, pins[row.pin]);
            c.Set(pins[row.pin], row.value);
            for (int i = 0; i < 1200 && !HasFatalFailure(); ++i) {
                c.Tick(false);
                ASSERT_EQ(c.ErrorId(), row.taken ? 0 : -700) << "tick " << i;
                ASSERT_EQ(OutsideLimits(c.r.Slave(), sp), "") << "tick " << i;
                ASSERT_EQ(c.State(), 20);
            }
            const double want = CombineScene::Pos(c.r.Master()) * row.q1 + CombineScene::Pos(c.m2) * row.q2;
            EXPECT_NEAR(CombineScene::Pos(c.r.Slave()), want, 1e-9);
            EXPECT_TRUE(XOutBool(c.cb, P::kComb.outInSync));
            c.Set(pins[row.pin], good);
            c.Ticks(5);
            EXPECT_EQ(c.ErrorId(), 0);
        }
    }
}

// A start whose first command lies beyond the slave's system limits is refused with -700 and
// leaves the slave where it is: master 1 accelerating at 2 from 0 (a combination at 40 times
// that is beyond the slave's system acceleration 8), the ratios written before Execute (MC_
// latches them, MCP_ reads them).
TEST(CombineAxes, StartBeyondTheSlavesLimitsRefused)
{
    const struct {
        const XCHAR* cls;
        double n1, d1, n2, R;
        XLONG err;
    } rows[] = {
        {u"MC_CombineAxes", 2147483647, 1, 1, 5, -700},   {u"MCP_CombineAxes", 2147483647, 1, 1, 5, -700},
        {u"MC_CombineAxes", -2147483648.0, 1, 1, 5, -700}, {u"MCP_CombineAxes", 40, 1, 1, 5, -700},
        {u"MC_CombineAxes", 1, 1, -1, 5, 0},               {u"MCP_CombineAxes", -1, 1, 1, 5, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << (row.cls[2] == u'_' ? "MC_ " : "MCP_ ") << row.n1 << "/" << row.d1);
        CombineScene c(row.cls, false, 0, 0, 0.25);
        const motiontest::AxisParams sp = SlaveLimits(5, 4, 3, 0);
        c.r.SetParams(c.r.Slave(), sp);
        c.r.SetParams(c.r.Master(), kFastMaster);
        c.r.SetParams(c.m2, kFastMaster);
        c.Ratios(row.n1, row.d1, row.n2, 1);
        c.Set(P::kComb.inMode, 1);
        c.Set(P::kComb.inR, row.R);
        c.v1 = 4, c.a1 = 2;
        c.Ticks(10);
        c.Set(c.d.inExec, 1);
        for (int i = 0; i < 100 && !HasFatalFailure(); ++i) {
            c.Tick(false);
            ASSERT_EQ(OutsideLimits(c.r.Slave(), sp), "") << "tick " << i;
        }
        EXPECT_EQ(c.ErrorId(), row.err);
        if (row.err != 0) {
            EXPECT_EQ(c.State(), 30);
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(c.r.Slave()->State(), MC_STANDSTILL);
            EXPECT_EQ(CombineScene::Pos(c.r.Slave()), 0.25);
        } else {
            EXPECT_EQ(c.State(), 20);
        }
    }
}

}  // namespace

namespace {

// Seeded: a slave of random limits (its acceleration and deceleration different, with and
// without a jerk limit) joins two masters that change velocity at random accelerations, through
// a ramp-in from a random gap; every 150 ticks a client writes a ratio pin, with a small ratio
// (taken) or an absurd one (refused with -700 until the client corrects it). Every tick the slave's
// command stays within its application limits (so within its system limits, without a step),
// the block coupled without another error; at the end the slave is on the combination of the
// ratios in force.
TEST(CombineAxes, SeededRatiosAndMasterAccelerations)
{
    const XSHORT pins[] = {P::kComb.inNum[0], P::kComb.inDen[0], P::kComb.inNum[1], P::kComb.inDen[1]};
    const double absurd[] = {2147483647.0, -2147483648.0};
    for (std::uint64_t seed = 1; seed <= 24 && !HasFatalFailure(); ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937_64 g(seed);
        const auto pick = [&g](int lo, int hi) { return lo + static_cast<int>(g() % static_cast<std::uint64_t>(hi - lo + 1)); };
        const motiontest::AxisParams sp = SlaveLimits(Uniform(g, 3, 8), Uniform(g, 2, 6), Uniform(g, 2, 6),
                                                      seed % 3 == 0 ? 0.0 : Uniform(g, 20, 300));
        // Ratios of at most 3 in magnitude: what the masters do stays well within the slave's limits.
        const double vMax = std::fmin(0.3, 0.1 * sp.vAppl), aMax = std::fmin(0.5, std::fmin(sp.aAppl, sp.dAppl) / 12);
        double q[4] = {static_cast<double>(pick(1, 3)), static_cast<double>(pick(1, 3)),
                       static_cast<double>(pick(-3, 3)), static_cast<double>(pick(1, 3))};
        if (g() % 2)
            q[0] = -q[0];
        const double p1 = Uniform(g, -2, 2), p2 = Uniform(g, -2, 2);
        CombineScene c(u"MCP_CombineAxes", seed % 2 == 0, p1, p2,
                       p1 * q[0] / q[1] + p2 * q[2] / q[3] + Uniform(g, -2, 2));
        c.r.SetParams(c.r.Slave(), sp);
        c.r.SetParams(c.r.Master(), kFastMaster);
        c.r.SetParams(c.m2, kFastMaster);
        c.Ratios(q[0], q[1], q[2], q[3]);
        c.Set(P::kComb.inR, Uniform(g, 2, sp.vAppl));
        const auto steer = [&] {
            c.v1 = Uniform(g, -vMax, vMax), c.a1 = Uniform(g, 0.2 * aMax, aMax);
            c.v2 = Uniform(g, -vMax, vMax), c.a2 = Uniform(g, 0.2 * aMax, aMax);
        };
        steer();
        c.Ticks(pick(0, 40));
        c.Set(c.d.inExec, 1);
        bool bRefused = false;
        int synced = -1, badPin = 0;
        for (int i = 0; i < 6000 && synced < 0 && !HasFatalFailure(); ++i) {
            if (i % 100 == 99 && i < 1500)
                steer();
            if (i % 150 == 149 && i < 1500) {
                if (bRefused)
                    c.Set(pins[badPin], q[badPin]);  // the client corrects the absurd value
                const int k = pick(0, 3);
                badPin = k;
                bRefused = g() % 3 == 0;
                // Absurd: a numerator of about 2^31, a denominator 0 (a huge one is a ratio of about 0).
                double v = bRefused ? (k % 2 ? 0.0 : absurd[pick(0, 1)]) : pick(1, 3) * (g() % 2 ? 1.0 : -1.0);
                if (k == 2 && !bRefused && g() % 4 == 0)
                    v = 0;  // master 2 left out
                c.Set(pins[k], v);
                if (!bRefused)
                    q[k] = v;
            }
            c.Tick(false);
            ASSERT_EQ(c.ErrorId(), bRefused ? -700 : 0) << "tick " << i;
            ASSERT_EQ(OutsideLimits(c.r.Slave(), sp), "") << "tick " << i;
            ASSERT_EQ(c.State(), 20) << "tick " << i;
            if (i >= 1500 && XOutBool(c.cb, P::kComb.outInSync))
                synced = i;
        }
        ASSERT_GE(synced, 0);
        c.Ticks(3);
        const double want = CombineScene::Pos(c.r.Master()) * q[0] / q[1] + CombineScene::Pos(c.m2) * q[2] / q[3];
        EXPECT_NEAR(CombineScene::Pos(c.r.Slave()), want, 1e-9);
    }
}

}  // namespace

namespace {

// The slave of the seeded ramp-in tests: application limits equal to the system limits (V 4,
// A = D = 2, jerk j); a master that may step at its start (it starts moving before the coupling).
motiontest::AxisParams TightSlave(double jerk)
{
    motiontest::AxisParams p;
    p.vSys = p.vAppl = 4;
    p.aSys = p.aAppl = p.dSys = p.dAppl = 2;
    p.jerk = jerk;
    p.minPos = -1000, p.swNeg = -900, p.swPos = 900, p.maxPos = 1000;
    return p;
}
motiontest::AxisParams SteppingMaster()
{
    motiontest::AxisParams p;
    p.vSys = p.vAppl = 10;
    p.aSys = p.aAppl = p.dSys = p.dAppl = 5000;
    p.minPos = -1000, p.swNeg = -900, p.swPos = 900, p.maxPos = 1000;
    return p;
}

// Seeded: ramp-ins while master 1 accelerates within the slave's limits (velocity 1 + 0.5 sin 3t,
// acceleration up to 1.5; and masters that use nearly all of them: 1.8 cos 1.1t, at 99 % of A,
// and a swing between 0.3 and 3.8 near V at +1.5 / -1.2; master 2 at rest, both ratios 1) for
// the slave of TightSlave with jerk 0 and 20, T 1 and 10 ms, RampIn 0.5 and 3: the slave starts at
// rest a seeded gap away from the combination at a seeded moment of the master's motion. Every
// row of the slave keeps V, A by regime, J and the row rule (RowWatch), the coupling runs
// without an error and reaches InSync within kSyncBound (before, the ramp-in rode the
// acceleration limit and the next row passed it: -712; with the harder masters also ramp-ins
// put off again and again, never in sync); it ends on the combination.
TEST(CombineAxes, SeededRampInsWhileAMasterAccelerates)
{
    std::uint64_t seed = 0;
    for (const MasterMotion& mm : {kSineMaster, kCosMaster, kSwingMaster}) {
        for (double jerk : {0.0, 20.0}) {
            for (double T : {0.001, 0.01}) {
                for (double R : {0.5, 3.0}) {
                    if (HasFatalFailure())
                        return;
                    std::mt19937_64 g(++seed);
                    const double gap = Uniform(g, 0.2, 1.0) * (g() % 2 ? 1.0 : -1.0);
                    const int k0 = static_cast<int>(Uniform(g, 0.0, 1.5) / T);
                    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", master " << mm.name << ", jerk " << jerk
                                                      << ", T " << T << ", R " << R << ", gap " << gap << ", start tick "
                                                      << k0);
                    const motiontest::AxisParams sp = TightSlave(jerk);
                    CombineScene c(u"MCP_CombineAxes", seed % 2 == 0, 0, 0.5, 0.5 + mm.at((k0 + 2) * T).s + gap, {}, T);
                    c.r.SetParams(c.r.Slave(), sp);
                    c.r.SetParams(c.r.Master(), SteppingMaster());
                    c.Set(P::kComb.inR, R);
                    MasterPlay m;
                    m.Start(Sampled(mm, T));
                    for (int i = 0; i < k0 && !HasFatalFailure(); ++i) {
                        c.r.SetMasterRow(m.Next());
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                    }
                    c.Set(c.d.inExec, 1);
                    int synced = 0;
                    const int n = static_cast<int>(kSyncBound / T);
                    RowWatch w;
                    for (int i = 0; i < n && synced < 20 && !HasFatalFailure(); ++i) {
                        c.r.SetMasterRow(m.Next());
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                        ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
                        ASSERT_EQ(c.r.Slave()->State(), MC_SYNCHRONIZED)
                            << "tick " << i << ", slave's code " << c.r.Slave()->StL(Ax::ST_ERR);
                        ASSERT_EQ(OutsideLimits(c.r.Slave(), sp), "") << "tick " << i;
                        ASSERT_EQ(w.Next(c.r.Slave(), sp, T), "") << "tick " << i;
                        synced = XOutBool(c.cb, P::kComb.outInSync) ? synced + 1 : 0;
                    }
                    EXPECT_EQ(synced, 20);
                    EXPECT_NEAR(CombineScene::Pos(c.r.Slave()), CombineScene::Pos(c.r.Master()) + 0.5, 1e-9);
                }
            }
        }
    }
}

}  // namespace

namespace {

// A start whose combination is within the slave's system limits now (row 0) but not one or two
// ticks ahead (rows 1 or 2: master 1's driving block commands a velocity or an acceleration
// beyond them; the block runs before the axes and sees the row the driving block wrote): refused
// with -700, the slave left where it stands.
TEST(CombineAxes, StartWhoseRowsAheadBreakTheSlavesLimits)
{
    const struct {
        int row;      // 1 or 2
        double v, a;  // master 1's row there
    } rows[] = {{1, 0.0, 30.0}, {2, 0.0, -30.0}, {1, 4.5, 0.0}, {2, -4.5, 0.0}, {2, 0.0, 2.0}};
    for (const XCHAR* cls : {u"MCP_CombineAxes", u"MC_CombineAxes"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << (cls[2] == u'_' ? "MC_" : "MCP_") << " row " << row.row << " v "
                                              << row.v << " a " << row.a);
            CombineScene c(cls, true, 0, 0.5, 0.5);
            const motiontest::AxisParams sp = TightSlave(0);
            c.r.SetParams(c.r.Slave(), sp);
            c.r.SetParams(c.r.Master(), SteppingMaster());
            c.Ratios(1, 1, 1, 1);
            const motiontest::MasterSample beyond{0.0, row.v, row.a}, rest{};
            if (row.row == 1) {
                c.r.SetMasterRow(beyond);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                c.r.SetMasterRow(rest);
            } else {
                c.r.SetMasterRow(rest);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                c.r.SetMasterRow(beyond);
            }
            // The rows the block will see: row 0 at rest, the named row beyond (or, last, within).
            ASSERT_EQ(c.r.Master()->St(Ax::ST_V), 0.0);
            ASSERT_EQ(c.r.Master()->St(Ax::ST_A), 0.0);
            c.Set(c.d.inExec, 1);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            const bool refused = std::fabs(row.v) > sp.vSys || std::fabs(row.a) > sp.aSys;
            EXPECT_EQ(c.ErrorId(), refused ? -700 : 0);
            EXPECT_EQ(c.State(), refused ? 30 : 20);
            EXPECT_EQ(XOutBool(c.cb, c.d.outError), refused);
            EXPECT_EQ(c.r.Slave()->State(), refused ? MC_STANDSTILL : MC_SYNCHRONIZED);
            EXPECT_EQ(c.r.Slave()->StL(Ax::ST_ERR), 0);
            if (refused) {
                EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
                EXPECT_EQ(CombineScene::Pos(c.r.Slave()), 0.5);
            }
        }
    }
}

}  // namespace
