// The tracking block OM_Track on an axis: the frame of a tick (checks, limits, the rate count
// is), the software limits, stopping, the take-over and hand-over, a far step against the
// time-optimal bound, a ramp followed exactly, and invariants over seeded random references;
// the command application of the tracking law as a table of known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "McTrack.h"
#include "McTrackLaw.h"
#include "MoveRig.h"

using namespace motiontest;

namespace {

using Tr = OM_Track;

// An axis (the test axis: vAppl 1, aAppl = dAppl 1 unless par says otherwise) with OM_Track as
// block 0 and, when given, further blocks.
class TrackRig : public MoveRig {
public:
    explicit TrackRig(const AxisParams& par = AxisParams(), std::vector<const XCHAR*> more = {},
                      bool bReverse = false)
        : MoveRig(Classes(more), par, bReverse)
    {
    }
    XBlock* Trk() const { return Block(0); }
    // Mode inputs as letters: P TRACKP, V TRACKV, + JOGP, - JOGN.
    void Mode(const char* modes) const
    {
        const std::string s(modes);
        SetIn(Trk(), Tr::IN_TRACKP, s.find('P') != std::string::npos);
        SetIn(Trk(), Tr::IN_TRACKV, s.find('V') != std::string::npos);
        SetIn(Trk(), Tr::IN_JOGP, s.find('+') != std::string::npos);
        SetIn(Trk(), Tr::IN_JOGN, s.find('-') != std::string::npos);
    }
    void Ref(double x) const { SetIn(Trk(), Tr::IN_POSVEL, x); }
    void Limits(double V, double A, double D, double J) const
    {
        SetIn(Trk(), Tr::IN_V, V);
        SetIn(Trk(), Tr::IN_A, A);
        SetIn(Trk(), Tr::IN_D, D);
        SetIn(Trk(), Tr::IN_J, J);
    }
    bool TOut(XSHORT o) const { return XOutBool(Trk(), o); }
    XLONG Code() const { return XOutLong(Trk(), Tr::OUT_ERROR_ID); }
    XLONG Is() const { return XStatLong(Trk(), Tr::ST_IS); }
    double St(XSHORT i) const { return Axis()->St(i); }

private:
    static std::vector<const XCHAR*> Classes(std::vector<const XCHAR*> more)
    {
        more.insert(more.begin(), u"OM_Track");
        return more;
    }
};

AxisParams Wide(double V, double A, double jerk = 0.0)
{
    AxisParams p;
    p.vSys = 2.0 * V;
    p.vAppl = V;
    p.aSys = p.dSys = 2.0 * A;
    p.aAppl = p.dAppl = A;
    p.jerk = jerk;
    return p;
}

}  // namespace

// The checks of the frame, in their order, and what an idle block shows.
TEST(Track, FrameChecks)
{
    {
        SCOPED_TRACE("no axis: -720, the sample is not pushed");
        TrackRig rig;
        rig.Trk()->GetInAddr(Tr::IN_AXIS)->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&rig.Trk()->GetInAddr(Tr::IN_AXIS)->xav, nullptr);
        rig.Mode("V");
        const XLONG n = XArrItemCount(rig.Trk()->GetArrAddr(Tr::ARR_B));
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_FALSE(rig.TOut(Tr::OUT_ACTIVE));
        EXPECT_TRUE(rig.TOut(Tr::OUT_ERROR));
        EXPECT_EQ(rig.Code(), XR_MC_FAILURE);
        EXPECT_EQ(XArrItemCount(rig.Trk()->GetArrAddr(Tr::ARR_B)), n);
    }
    {
        SCOPED_TRACE("another period than the axis's: -723");
        TrackRig rig;
        rig.Mode("V");
        rig.Axis()->SetSt(Ax::ST_SAMPLE, 0.0102);
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_EQ(rig.Code(), XR_MC_PERIOD_CONFLICT);
        rig.Axis()->SetSt(Ax::ST_SAMPLE, 0.01005);  // within 1 %
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
    }
    // Parameters and axis states, refused only while a mode input is set; ErrorID stays.
    const struct {
        const char* what;
        XSHORT in;
        double value;
        XLONG state;
        XLONG code;
    } cases[] = {
        {"negative Velocity", Tr::IN_V, -0.5, MC_STANDSTILL, XR_MC_INVALID_PARAM},
        {"Velocity above MaxVelocityAppl", Tr::IN_V, 1.5, MC_STANDSTILL, XR_MC_INVALID_PARAM},
        {"Acceleration above MaxAccelerationAppl", Tr::IN_A, 1.5, MC_STANDSTILL, XR_MC_INVALID_PARAM},
        {"negative Deceleration", Tr::IN_D, -1.0, MC_STANDSTILL, XR_MC_INVALID_PARAM},
        {"Jerk above MaxJerk", Tr::IN_J, 20.0, MC_STANDSTILL, XR_MC_INVALID_PARAM},
        {"iLen -1", Tr::IN_LEN, -1.0, MC_STANDSTILL, XR_MC_INVALID_PARAM},
        {"iLen 100: the ring holds no sample 100 ticks old", Tr::IN_LEN, 100.0, MC_STANDSTILL,
         XR_MC_INVALID_PARAM},
        {"disabled", Tr::IN_LEN, 10.0, MC_DISABLED, XR_MC_AXIS_STATE},
        {"homing", Tr::IN_LEN, 10.0, MC_HOMING, XR_MC_AXIS_STATE},
        {"stopping", Tr::IN_LEN, 10.0, MC_STOPPING, XR_MC_AXIS_STATE},
        {"error stop", Tr::IN_LEN, 10.0, MC_ERRORSTOP, XR_MC_LIMIT_SWITCH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AxisParams p;
        p.jerk = c.in == Tr::IN_J ? 10.0 : 0.0;  // with a jerk limit aMax and dMax take the smaller
        TrackRig rig(p);
        rig.SetIn(rig.Trk(), c.in, c.value);
        rig.Axis()->SetStL(Ax::ST_STATE, c.state);
        rig.Axis()->SetStL(Ax::ST_ERR, XR_MC_LIMIT_SWITCH);
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);  // idle: no error
        EXPECT_FALSE(rig.TOut(Tr::OUT_ERROR));
        EXPECT_EQ(rig.Code(), 0);
        rig.Mode("P");
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_TRUE(rig.TOut(Tr::OUT_ERROR));
        EXPECT_FALSE(rig.TOut(Tr::OUT_ACTIVE));
        EXPECT_EQ(rig.Code(), c.code);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
        rig.Mode("");
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_FALSE(rig.TOut(Tr::OUT_ERROR));
        EXPECT_EQ(rig.Code(), c.code);
    }
    {
        SCOPED_TRACE("iLen 99 is accepted");
        TrackRig rig;
        rig.SetIn(rig.Trk(), Tr::IN_LEN, 99.0);
        rig.Mode("P");
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
        EXPECT_EQ(rig.Code(), 0);
    }
}

// The limits posted at the take-over: the block's (0: the axis's application limits times the
// override factors); with a jerk limit acceleration and deceleration both take the smaller.
TEST(Track, LimitsAndCoupling)
{
    const struct {
        double V, A, D, J, maxJerk, vMul;
        double vm, am, dm, jm;
    } cases[] = {
        {0.0, 5.0, 3.0, 50.0, 100.0, 1.0, 8.0, 3.0, 3.0, 50.0},
        {0.0, 5.0, 3.0, 0.0, 0.0, 1.0, 8.0, 5.0, 3.0, 0.0},
        {0.0, 0.0, 0.0, 0.0, 0.0, 0.5, 4.0, 10.0, 10.0, 0.0},
        {2.0, 3.0, 5.0, -1.0, 100.0, 1.0, 2.0, 3.0, 5.0, 0.0},
        {2.0, 3.0, 5.0, 0.0, 100.0, 1.0, 2.0, 3.0, 3.0, 100.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.V << " " << c.A << " " << c.D << " " << c.J << " x" << c.vMul);
        TrackRig rig(Wide(8.0, 10.0, c.maxJerk));
        rig.Axis()->SetSt(Ax::ST_VMUL, c.vMul);
        rig.Limits(c.V, c.A, c.D, c.J);
        rig.Mode("V");
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
        EXPECT_EQ(rig.St(Ax::ST_VM), c.vm);
        EXPECT_EQ(rig.St(Ax::ST_AM), c.am);
        EXPECT_EQ(rig.St(Ax::ST_DM), c.dm);
        EXPECT_EQ(rig.St(Ax::ST_JM), c.jm);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), rig.Trk());
        EXPECT_EQ(rig.State(), MC_DISCRETE);
    }
}

// is counts the ticks tracked up to 101 and restarts at 0 when both tracking inputs are off,
// also while jogging.
TEST(Track, TickCount)
{
    TrackRig rig;
    rig.Mode("P");
    for (XLONG k = 1; k <= 105; ++k) {
        EXPECT_EQ(rig.Tick(), XR_OK);
        EXPECT_EQ(rig.Is(), std::min<XLONG>(k, 101)) << k;
    }
    rig.Mode("+");
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Is(), 0);
    rig.Mode("V+");
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Is(), 1);
}

// The rate of the reference over iLen ticks.
TEST(Track, ReferenceRate)
{
    McTrackWork w;
    w.T = 0.01;
    w.lim.vMax = 8.0;
    w.lim.aMax = w.lim.dMax = 100.0;
    w.epsV = 1e-6;
    w.ref = 1.0;
    const double old = 0.5;  // 0.05 per tick over 10 ticks
    const struct {
        XLONG iLen, is;
        bool bOld, bLimit;
        double vMax, rate;
    } cases[] = {
        {10, 11, true, false, 8.0, 5.0},   {10, 10, true, false, 8.0, 0.0}, {0, 50, true, false, 8.0, 0.0},
        {10, 11, false, false, 8.0, 0.0},  {10, 11, true, true, 8.0, 0.0},  {10, 101, true, false, 2.0, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iLen << " " << c.is << " " << c.bOld << c.bLimit << " " << c.vMax);
        McTrackWork x = w;
        x.lim.vMax = c.vMax;
        x.limitFlag = c.bLimit;
        const McTrackHist h{c.bOld ? &old : nullptr, c.iLen, c.is};
        EXPECT_DOUBLE_EQ(mcAxisTrackRateP(x, h), c.rate);
    }
    // Form V: the acceleration of a velocity reference, within the limits of the direction of
    // motion, and none beyond a reference held at the velocity limit.
    const struct {
        double v, ref, old, rate;
    } vcases[] = {
        {0.5, 1.0, 0.5, 50.0},  {0.5, 1.0, 0.0, 100.0}, {0.5, 1.0, -1.0, 100.0}, {-0.5, -1.0, 1.0, -100.0},
        {0.5, 8.0, 7.9, 0.0},   {0.0, 0.2, 0.0, 20.0},  {0.0, 1.0, 0.0, 60.0},    {-0.5, -0.5, 0.5, -100.0},
    };
    for (const auto& c : vcases) {
        SCOPED_TRACE(testing::Message() << c.v << " " << c.ref << " " << c.old);
        McTrackWork x = w;
        x.lim.aMax = 100.0;
        x.lim.dMax = 60.0;
        x.v = c.v;
        x.ref = c.ref;
        const McTrackHist h{&c.old, 1, 5};
        EXPECT_DOUBLE_EQ(mcAxisTrackRateV(x, h), c.rate);
    }
}

// The command application: acceleration control cut at the velocity limit, jerk control cut at
// the acceleration limit, the plan integrated through the tick, and the snap onto a limit.
TEST(Track, CommandApplication)
{
    McTrackWork w;
    w.T = 0.01;
    w.lim = McLimits{200.0, 1.0, 10.0, 10.0, 0.0, 0.01, false};
    {
        SCOPED_TRACE("v 0.9, aCmd 20: cut to 10, v_t1 = 1 exactly");
        McTrackWork x = w;
        x.lim.aMax = 20.0;
        x.v = 0.9;
        x.aCmd = 20.0;
        McTrackRows r;
        r.s = 0.3;
        mcAxisTrackApply(x, r);
        EXPECT_DOUBLE_EQ(r.a1, 10.0);
        EXPECT_EQ(r.v1, 1.0);
        EXPECT_DOUBLE_EQ(r.s1, 0.3 + (0.05 + 0.9) * 0.01);
        EXPECT_NEAR(r.s2 - r.s1, r.v1 * 0.01, 1e-15);
        EXPECT_EQ(r.v2, 1.0);
        EXPECT_EQ(r.a2, 0.0);
    }
    {
        SCOPED_TRACE("v -0.9, dMax 5, aCmd -20: -10 (the negative side only lowers a value above dMax)");
        McTrackWork x = w;
        x.lim.dMax = 5.0;
        x.v = -0.9;
        x.aCmd = -20.0;
        McTrackRows r;
        mcAxisTrackApply(x, r);
        EXPECT_DOUBLE_EQ(r.a1, -10.0);
        EXPECT_EQ(r.v1, -1.0);
    }
    {
        SCOPED_TRACE("jerk control at aMax with jCmd = jMax: the jerk becomes 0");
        McTrackWork x = w;
        x.lim.jMax = 1000.0;
        x.v = 0.2;
        x.aCmd = 10.0;
        x.jCmd = 1000.0;
        McTrackRows r;
        mcAxisTrackApply(x, r);
        EXPECT_EQ(r.a1, 10.0);
        EXPECT_DOUBLE_EQ(r.v1, 0.3);
    }
    // The plan: phases (duration, value) walked through the tick.
    const struct {
        const char* what;
        double jMax, a;
        std::vector<McSeg> phases;
        double v1, a1;
    } plans[] = {
        {"a first phase of exactly T is integrated whole, then 0", 0.0, 0.0, {{0.01, 5.0}}, 0.25, 0.0},
        {"a phase cut at the end of the tick goes on", 0.0, 0.0, {{0.005, 5.0}, {0.02, -4.0}}, 0.205, -4.0},
        {"phases of duration 0 are skipped", 0.0, 0.0, {{0.0, 9.0}, {0.02, 3.0}}, 0.23, 3.0},
        {"empty plan: constant velocity", 0.0, 0.0, {}, 0.2, 0.0},
        {"empty plan under jerk control: constant acceleration", 1000.0, 2.0, {}, 0.22, 2.0},
        {"jerk phases", 1000.0, 0.0, {{0.005, 400.0}, {0.01, -400.0}}, 0.21, 0.0},
    };
    for (const auto& p : plans) {
        SCOPED_TRACE(p.what);
        McTrackWork x = w;
        x.lim.jMax = p.jMax;
        x.v = 0.2;
        x.aCmd = p.a;
        x.planFlag = true;
        x.plan.count = static_cast<int32_t>(p.phases.size());
        for (size_t i = 0; i < p.phases.size(); ++i)
            x.plan.seg[i] = p.phases[i];
        McTrackRows r;
        mcAxisTrackApply(x, r);
        EXPECT_NEAR(r.v1, p.v1, 1e-12);
        EXPECT_NEAR(r.a1, p.a1, 1e-12);
        EXPECT_NEAR(r.s2 - r.s1, (r.v1 + r.a1 * 0.01 / 2.0) * 0.01, 1e-15);
        EXPECT_NEAR(r.v2, r.v1 + r.a1 * 0.01, 1e-12);
    }
    // Snap onto the software limit tracked: step min(aMax, dMax) T^2 / 2 = 0.0005.
    const struct {
        double e, s1;
    } snaps[] = {{0.0003, 5.0}, {-0.0003, 5.0}, {0.002, 5.0 - 0.002 + 0.0005}, {-0.002, 5.0 + 0.002 - 0.0005}};
    for (const auto& c : snaps) {
        SCOPED_TRACE(testing::Message() << "snap, rest " << c.e);
        McTrackWork x = w;
        x.planFlag = true;
        x.limitFlag = true;
        x.ref = 7.0;  // the limit, absolute
        McTrackRows r;
        r.s0 = 2.0;
        r.s = 5.0 - c.e;  // the walk of an empty plan at rest ends here
        mcAxisTrackApply(x, r);
        EXPECT_NEAR(r.s1, c.s1, 1e-15);
    }
}

// Stopping (every mode input off while the block drives): acceleration-limited from the
// velocity of the coming tick, then the hand-over at rest.
TEST(Track, StoppingAndHandOver)
{
    const struct {
        double vT1, a1, v1;
    } cases[] = {{0.5, -10.0, 0.4}, {0.05, -5.0, 0.0}, {-0.5, 10.0, -0.4}, {-0.05, 5.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vT1);
        TrackRig rig(Wide(1.0, 10.0));
        rig.Mode("V");
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        rig.Mode("");
        rig.Axis()->SetSt(Ax::ST_V, c.vT1);
        rig.Axis()->SetSt(Ax::ST_V_T1, c.vT1);
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
        EXPECT_DOUBLE_EQ(rig.St(Ax::ST_A_T1), c.a1);
        EXPECT_NEAR(rig.St(Ax::ST_V_T1), c.v1, 1e-15);
    }
    // Mode inputs off while moving: Active until the axis stands, then StandStill and idle.
    TrackRig rig;
    rig.Mode("+");
    for (int k = 0; k < 200; ++k)
        EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Vel(), 1.0);
    rig.Mode("");
    int ticks = 0;
    while (rig.Axis()->StRef(Ax::ST_ACT_MOVE) == rig.Trk() && ticks < 500) {
        EXPECT_EQ(rig.Tick(), XR_OK);
        ++ticks;
        if (rig.Axis()->StRef(Ax::ST_ACT_MOVE) == rig.Trk())
            EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
    }
    EXPECT_NEAR(ticks, 101, 1);  // 1 s at dMax 1, and the tick of the hand-over
    EXPECT_EQ(rig.State(), MC_STANDSTILL);
    EXPECT_EQ(rig.Vel(), 0.0);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_FALSE(rig.TOut(Tr::OUT_ACTIVE));
    EXPECT_EQ(rig.Axis()->Buf() & MCB_NEW_MOVE_ALL, 0);
}

// Taking an axis that carries a superimposed motion folds it into the main one; the motion
// goes on from the whole commanded state.
TEST(Track, TakeOverFoldsSuperimposed)
{
    TrackRig rig(Wide(2.0, 10.0));
    OM_Axis* ax = rig.Axis();
    ax->SetSt(Ax::ST_S, 1.0);
    ax->SetSt(Ax::ST_V, 0.5);
    ax->SetSt(Ax::ST_S2, 0.25);
    ax->SetSt(Ax::ST_V2, 0.25);
    ax->SetSt(Ax::ST_A2, 0.0);
    ax->SetSt(Ax::ST_M2, 0.125);
    ax->SetSt(Ax::ST_S2_T1, 0.3);
    ax->SetSt(Ax::ST_V2_T2, 0.3);
    ax->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED | MCB_COORD_2);
    ax->SetStRef(Ax::ST_ACT_MOVE2, &rig);
    const double s0 = ax->St(Ax::ST_S0);
    rig.Mode("V");
    rig.Ref(0.75);  // the velocity it has: reached at once
    EXPECT_EQ(rig.Trk()->Main(), XR_OK);
    EXPECT_TRUE(rig.TOut(Tr::OUT_IN_TRACK));
    EXPECT_EQ(ax->St(Ax::ST_S0), s0 + 1.25);
    EXPECT_EQ(ax->St(Ax::ST_S), 0.0);
    EXPECT_EQ(ax->St(Ax::ST_V), 0.75);
    EXPECT_EQ(ax->St(Ax::ST_M), 0.125);
    for (XSHORT i = Ax::ST_S2; i <= Ax::ST_M2_T2; ++i)
        EXPECT_EQ(ax->St(i), 0.0) << i;
    EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE2), nullptr);
    EXPECT_EQ(ax->Buf() & (MCB_SUPERIMPOSED | MCB_COORD_2), 0);
    EXPECT_EQ(ax->Buf() & MCB_NEW_MOVE, MCB_NEW_MOVE);
    EXPECT_EQ(ax->St(Ax::ST_V_T1), 0.75);
    EXPECT_DOUBLE_EQ(ax->St(Ax::ST_S_T1), 0.0075);
    // The mark is cleared on the block's next tick.
    EXPECT_EQ(rig.Trk()->Main(), XR_OK);
    EXPECT_EQ(ax->Buf() & MCB_NEW_MOVE_ALL, 0);
}
