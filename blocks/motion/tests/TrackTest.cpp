// The tracking block OM_Track on an axis: the frame of a tick (checks, limits, the rate count
// is), the software limits, stopping, the take-over and hand-over, a far step against the
// time-optimal bound, a ramp followed exactly, and invariants over seeded random references;
// the command application of the tracking law as a table of known answers.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MoveRig.h"
#include "axis/McMoveSlots.h"
#include "laws/McTrackLaw.h"
#include "platform/XPrint.h"
#include "single/McTrack.h"

using namespace motiontest;

namespace {

using Tr = OM_Track;

// An axis (the test axis: vAppl 1, aAppl = dAppl 1 unless par says otherwise) with OM_Track as
// block 0 and, when given, further blocks.
class TrackRig : public MoveRig {
public:
    explicit TrackRig(const AxisParams& par = AxisParams(), std::vector<const XCHAR*> more = {},
                      bool bReverse = false, double p0 = 0.0, bool bBlocksFirst = false)
        : MoveRig(Classes(more), par, bReverse, p0, 0.01, bBlocksFirst)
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

namespace {

std::u16string g_sLog;
void CaptureLog(XDWORD, const XCHAR* s) { g_sLog += s; }

// One tick's commanded values.
struct Sample {
    double pos, vel, acc;
};

// Runs n ticks with the reference of tick k from ref(k), recording the commanded values.
template <class F>
std::vector<Sample> RunRef(TrackRig& rig, int n, F ref)
{
    std::vector<Sample> v;
    for (int k = 0; k < n; ++k) {
        rig.Ref(ref(k));
        EXPECT_EQ(rig.Tick(), XR_OK);
        v.push_back({rig.Pos(), rig.Vel(), rig.Acc()});
    }
    return v;
}

// The invariants of a recorded run: numbers only; |v| within vMax; the acceleration within
// aMax while speeding up and dMax while slowing down; the velocity changing by no more than
// the larger of the two allows in a tick; the acceleration by no more than jMax allows (jMax >
// 0); each with the axis's relative tolerance. The first tick that breaks one, or "".
std::string Broken(const std::vector<Sample>& s, double T, double vMax, double aMax, double dMax, double jMax)
{
    const double k = kMcLimitTol, tolV = 1e-9, tolA = 1e-9;
    for (size_t i = 0; i < s.size(); ++i) {
        const Sample& x = s[i];
        auto fail = [&](const char* what) {
            return "tick " + std::to_string(i) + ": " + what + " (pos " + std::to_string(x.pos) + " vel " +
                   std::to_string(x.vel) + " acc " + std::to_string(x.acc) + ")";
        };
        if (!std::isfinite(x.pos) || !std::isfinite(x.vel) || !std::isfinite(x.acc))
            return fail("not a number");
        if (std::fabs(x.vel) > vMax * k + tolV)
            return fail("velocity");
        const double up = x.vel >= 0.0 ? x.acc : -x.acc;
        if (x.vel != 0.0 && (up > aMax * k + tolA || -up > dMax * k + tolA))
            return fail("acceleration");
        if (i == 0)
            continue;
        if (std::fabs(x.vel - s[i - 1].vel) > std::fmax(aMax, dMax) * T * k + tolV)
            return fail("velocity step");
        if (jMax > 0.0 && std::fabs(x.acc - s[i - 1].acc) > jMax * T * k + tolA)
            return fail("acceleration step");
    }
    return "";
}

// The first tick of a recorded run whose row breaks the axis's row rule (McRowRule) against the
// row before it: a velocity change the rows' accelerations do not give (jerk-limited axis), a
// position change the velocities do not reach; "" when none does.
std::string BreaksRule(const std::vector<Sample>& s, const McRowRule& rule)
{
    for (size_t i = 1; i < s.size(); ++i) {
        const McRow p{s[i - 1].pos, s[i - 1].vel, s[i - 1].acc}, q{s[i].pos, s[i].vel, s[i].acc};
        if (rule.Check(p, q) != XR_OK) {
            std::ostringstream o;
            o << "tick " << i << ": " << p.s << " " << p.v << " " << p.a << " -> " << q.s << " " << q.v << " " << q.a;
            return o.str();
        }
    }
    return "";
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
        SCOPED_TRACE("a tracking reference that is no number: -700, not pushed, the axis brakes");
        TrackRig rig;
        rig.Mode("V");
        rig.Ref(0.5);
        EXPECT_EQ(rig.Tick(), XR_OK);
        const double v1 = rig.St(Ax::ST_V_T1);
        const XLONG n = XArrItemCount(rig.Trk()->GetArrAddr(Tr::ARR_B));
        rig.Ref(std::nan(""));
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_EQ(rig.Code(), XR_MC_INVALID_PARAM);
        EXPECT_FALSE(rig.TOut(Tr::OUT_ACTIVE));
        EXPECT_EQ(XArrItemCount(rig.Trk()->GetArrAddr(Tr::ARR_B)), n);
        // Row 0 at rest: the block stops there and hands the axis on (row 1 was at v1).
        EXPECT_GT(v1, 0.0);
        EXPECT_EQ(rig.St(Ax::ST_V_T1), 0.0);
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
        rig.Mode("+");  // jogging does not read it
        EXPECT_EQ(rig.Trk()->Main(), XR_OK);
        EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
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
        x.refCut = c.bLimit;
        const McTrackHist h{c.bOld ? &old : nullptr, c.iLen, c.is};
        EXPECT_DOUBLE_EQ(mcAxisTrackRateP(x, h), c.rate);
    }
    // On the axis: a position reference rising by 0.05 per tick, once reached, is met with the
    // velocity 0.5 / 0.1 = 5 per second.
    {
        TrackRig rig(Wide(8.0, 100.0));
        rig.Mode("P");
        const std::vector<Sample> run = RunRef(rig, 100, [](int k) { return 0.05 * k; });
        EXPECT_TRUE(rig.TOut(Tr::OUT_IN_TRACK));
        EXPECT_NEAR(run.back().vel, 5.0, 1e-9);
        EXPECT_NEAR(rig.St(Ax::ST_V_T1), 5.0, 1e-9);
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
        if (rig.Axis()->StRef(Ax::ST_ACT_MOVE) == rig.Trk()) {
            EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
        }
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
    ax->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED | MCB_PHASING);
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
    EXPECT_EQ(ax->Buf() & (MCB_SUPERIMPOSED | MCB_PHASING), 0);
    EXPECT_EQ(ax->Buf() & MCB_NEW_MOVE, MCB_NEW_MOVE);
    EXPECT_EQ(ax->St(Ax::ST_V_T1), 0.75);
    EXPECT_DOUBLE_EQ(ax->St(Ax::ST_S_T1), 0.0075);
    // The mark is cleared on the block's next tick.
    EXPECT_EQ(rig.Trk()->Main(), XR_OK);
    EXPECT_EQ(ax->Buf() & MCB_NEW_MOVE_ALL, 0);
}


// The software limits (positive at 1, negative at -1): a position reference beyond one is cut
// back, a velocity reference toward one ends on the limit position, none drives the axis
// further out; jogging away from a limit is not affected by it.
TEST(Track, SoftwareLimits)
{
    const struct {
        const char* what;
        const char* mode;
        double p0, ref, jerk;
        double end;  // where the axis stands at the end
    } cases[] = {
        {"TRACKP beyond the limit from inside: to the limit", "P", 0.0, 5.0, 0.0, 1.0},
        {"TRACKP beyond the negative limit: to it", "P", 0.0, -5.0, 0.0, -1.0},
        {"TRACKP with the axis beyond: it stays", "P", 3.0, 6.0, 0.0, 3.0},
        {"TRACKP with the axis beyond, a reference inside: followed", "P", 3.0, 0.5, 0.0, 0.5},
        {"TRACKV outward with the axis beyond: no motion", "V", 3.0, 0.5, 0.0, 3.0},
        {"TRACKV toward the limit: ends on it", "V", 0.0, 0.8, 0.0, 1.0},
        {"TRACKV toward the limit under jerk control", "V", 0.0, 0.8, 20.0, 1.0},
        {"TRACKV toward the negative limit", "V", 0.0, -0.8, 0.0, -1.0},
        {"JOGP ends on the positive limit", "+", -0.5, 0.0, 0.0, 1.0},
        {"JOGN ends on the negative limit under jerk control", "-", 0.5, 0.0, 20.0, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AxisParams p;
        p.jerk = c.jerk;
        p.swPos = 1.0;
        p.swNeg = -1.0;
        TrackRig rig(p, {}, false, c.p0);
        rig.SetIn(Ax::IN_EN_LIM_POS, 1.0);
        rig.SetIn(Ax::IN_EN_LIM_NEG, 1.0);
        rig.Mode(c.mode);
        const std::vector<Sample> run = RunRef(rig, 600, [&](int) { return c.ref; });
        EXPECT_EQ(Broken(run, rig.T(), 1.0, 1.0, 1.0, c.jerk), "");
        double hi = -1e9, lo = 1e9;
        for (const Sample& x : run) {
            hi = std::fmax(hi, x.pos);
            lo = std::fmin(lo, x.pos);
        }
        EXPECT_LE(hi, std::fmax(1.0, c.p0) + 1e-12);
        EXPECT_GE(lo, std::fmin(-1.0, c.p0) - 1e-12);
        EXPECT_NEAR(run.back().pos, c.end, 1e-9);
        EXPECT_EQ(run.back().vel, 0.0);
        EXPECT_EQ(rig.Err(), 0);
        EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
    }
    // JOGN leaves the positive limit and JOGP the negative one at full velocity.
    for (const char* mode : {"-", "+"}) {
        AxisParams p;
        p.swPos = 1.0;
        p.swNeg = -1.0;
        const bool bNeg = mode[0] == '-';
        TrackRig rig(p, {}, false, bNeg ? 0.99 : -0.99);
        rig.SetIn(Ax::IN_EN_LIM_POS, 1.0);
        rig.SetIn(Ax::IN_EN_LIM_NEG, 1.0);
        rig.Mode(mode);
        const std::vector<Sample> run = RunRef(rig, 101, [](int) { return 0.0; });
        EXPECT_NEAR(run.back().vel, bNeg ? -1.0 : 1.0, 1e-12) << mode;
    }
}

// A far step from rest under acceleration control is bang-bang: reached no earlier than the
// time-optimal bound, 2 sqrt(d / a) below the velocity limit and d / v + v / a with a cruise,
// and within a few ticks of it; then held with InTrack.
TEST(Track, FarStepAgainstTheTimeOptimalBound)
{
    const struct {
        double d, jerk, tMin;
    } cases[] = {
        {0.5, 0.0, 2.0 * std::sqrt(0.5)},
        {-0.5, 0.0, 2.0 * std::sqrt(0.5)},
        {3.0, 0.0, 3.0 + 1.0},
        {-3.0, 0.0, 3.0 + 1.0},
        {3.0, 10.0, 3.0 + 1.0 + 0.1},  // with the jerk: + a / j
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "d " << c.d << " jerk " << c.jerk);
        AxisParams p;
        p.jerk = c.jerk;
        TrackRig rig(p);
        rig.SetIn(rig.Trk(), Tr::IN_LEN, 0.0);
        rig.Mode("P");
        const std::vector<Sample> run = RunRef(rig, 700, [&](int) { return c.d; });
        EXPECT_EQ(Broken(run, rig.T(), 1.0, 1.0, 1.0, c.jerk), "");
        // Tick k shows the state at k T: the block (after the axis) writes the end of its tick.
        size_t k = 0;
        while (k < run.size() && std::fabs(run[k].pos - c.d) > 1e-9)
            ++k;
        ASSERT_LT(k, run.size());
        const double t = static_cast<double>(k) * rig.T();
        EXPECT_GE(t, c.tMin - 1e-9);
        EXPECT_LE(t, c.tMin + 5.0 * rig.T());
        for (size_t i = k; i < run.size(); ++i)
            ASSERT_NEAR(run[i].pos, c.d, 1e-12) << i;
        EXPECT_EQ(run.back().vel, 0.0);
        EXPECT_TRUE(rig.TOut(Tr::OUT_IN_TRACK));
    }
}

// Acceleration control from a negative velocity (aMax 8, dMax 2, jogging at -1): a position
// reference far ahead, or a velocity reference of +1, brakes the axis with dMax while its
// velocity is negative (the acceleration toward the reference slows it down) and speeds it up
// with aMax once it has turned.
TEST(Track, BrakingFromANegativeVelocityTakesDMax)
{
    const struct {
        const char* mode;
        double ref;  // position: from the axis's position
    } cases[] = {{"P", 5.0}, {"V", 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        AxisParams p;
        p.vSys = 2.0;
        p.vAppl = 1.0;
        p.aSys = p.aAppl = 8.0;
        p.dSys = p.dAppl = 2.0;
        TrackRig rig(p);
        rig.SetIn(rig.Trk(), Tr::IN_LEN, 0.0);
        rig.Mode("-");
        RunRef(rig, 30, [](int) { return 1.0; });
        ASSERT_EQ(rig.Vel(), -1.0);
        rig.Mode(c.mode);
        const double ref = c.mode[0] == 'P' ? rig.Pos() + c.ref : c.ref;
        const std::vector<Sample> run = RunRef(rig, 200, [&](int) { return ref; });
        EXPECT_EQ(Broken(run, rig.T(), 1.0, 8.0, 2.0, 0.0), "");
        EXPECT_EQ(rig.Axis()->StL(Ax::ST_ERR), 0);
        // Within each tick too: the part of a tick before the velocity turns brakes at dMax at
        // most, the rest speeds up at aMax at most (the tick in which it turns shows it).
        for (size_t i = 1; i < run.size(); ++i)
            if (const double v0 = run[i - 1].vel; v0 < 0.0) {
                const double t0 = std::fmin(rig.T(), -v0 / 2.0);
                EXPECT_LE(run[i].vel, v0 + 2.0 * t0 + 8.0 * (rig.T() - t0) + 1e-12) << "tick " << i;
            }
        // Braking at dMax until the velocity turns, then speeding up at aMax.
        EXPECT_NEAR(run[1].acc, 2.0, 1e-9);
        size_t k = 0;
        while (k < run.size() && run[k].vel < 0.0)
            ++k;
        ASSERT_LT(k + 2, run.size());
        EXPECT_NEAR(run[k + 1].acc, 8.0, 1e-9);
    }
}

// A ramp within the limits, once reached, is followed exactly: the commanded position is the
// reference a fixed number of ticks later and InTrack stays true.
TEST(Track, RampFollowedExactly)
{
    for (double jerk : {0.0, 20.0}) {
        for (bool bFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "jerk " << jerk << (bFirst ? ", block first" : ""));
            AxisParams p;
            p.jerk = jerk;
            TrackRig rig(p, {}, false, 0.0, bFirst);
            rig.Mode("P");
            auto ramp = [](int k) { return 0.2 + 0.005 * k; };  // 0.5 per second
            std::vector<Sample> run;
            std::vector<bool> inTrack;
            for (int k = 0; k < 400; ++k) {
                rig.Ref(ramp(k));
                EXPECT_EQ(rig.Tick(), XR_OK);
                run.push_back({rig.Pos(), rig.Vel(), rig.Acc()});
                inTrack.push_back(rig.TOut(Tr::OUT_IN_TRACK));
            }
            EXPECT_EQ(Broken(run, rig.T(), 1.0, 1.0, 1.0, jerk), "");
            for (int k = 300; k < 400; ++k) {
                EXPECT_TRUE(inTrack[static_cast<size_t>(k)]) << k;
                EXPECT_NEAR(run[static_cast<size_t>(k)].pos, ramp(bFirst ? k : k - 1), 1e-12) << k;
                EXPECT_NEAR(run[static_cast<size_t>(k)].vel, 0.5, 1e-9) << k;
            }
        }
    }
}

// Invariants over seeded random references: position and velocity tracking, acceleration and
// jerk control, with the software limits on (jog and velocity references must not pass them):
// |v| <= vMax, the acceleration within its limits, the jerk within jMax, no NaN, every row
// within the row rule (a direct reach or the end of a plan took on a velocity its acceleration
// did not give: the axis refused it with -712); each run ends by braking to rest and the
// hand-over.
TEST(Track, InvariantsOverRandomReferences)
{
    const char* const modes[] = {"P", "V", "+", "-"};
    for (double jerk : {0.0, 20.0}) {
        for (const char* mode : modes) {
            for (unsigned seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(testing::Message() << mode << " jerk " << jerk << " seed " << seed);
                AxisParams p;
                p.jerk = jerk;
                p.swPos = 2.0;
                p.swNeg = -2.0;
                TrackRig rig(p);
                rig.SetIn(Ax::IN_EN_LIM_POS, 1.0);
                rig.SetIn(Ax::IN_EN_LIM_NEG, 1.0);
                rig.SetIn(rig.Trk(), Tr::IN_LEN, static_cast<double>(seed * 3));
                std::mt19937 gen(seed);
                std::uniform_real_distribution<double> pick(-1.0, 1.0);
                const bool bPos = mode[0] == 'P';
                // Segments of random length: steps, ramps and sines of the reference.
                double base = 0.0, slope = 0.0, amp = 0.0;
                int left = 0;
                auto ref = [&](int k) {
                    if (left-- <= 0) {
                        left = 20 + static_cast<int>(std::fabs(pick(gen)) * 200.0);
                        base = bPos ? 2.5 * pick(gen) : 1.3 * pick(gen);
                        slope = bPos ? 0.8 * pick(gen) : 3.0 * pick(gen);
                        amp = 0.3 * pick(gen);
                    }
                    base += slope * 0.01;
                    if (bPos && std::fabs(base) > 2.5)
                        slope = -slope;
                    if (!bPos && std::fabs(base) > 1.3)
                        slope = -slope;
                    return base + amp * std::sin(0.05 * k);
                };
                rig.Mode(mode);
                std::vector<Sample> run = RunRef(rig, 3000, ref);
                rig.Mode("");
                const std::vector<Sample> stop = RunRef(rig, 400, [](int) { return 0.0; });
                run.insert(run.end(), stop.begin(), stop.end());
                EXPECT_EQ(Broken(run, rig.T(), 1.0, 1.0, 1.0, jerk), "");
                EXPECT_EQ(BreaksRule(run, rig.Axis()->RowRule(rig.T())), "");
                // Within the software limits, as the axis judges them (1e-6 of its range).
                for (const Sample& x : run)
                    ASSERT_TRUE(x.pos <= 2.0 + 2e-4 && x.pos >= -2.0 - 2e-4) << x.pos;
                EXPECT_EQ(rig.Err(), 0);
                EXPECT_EQ(rig.Vel(), 0.0);
                EXPECT_EQ(rig.State(), MC_STANDSTILL);
                EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
            }
        }
    }
}

// Stops under jerk control from the states seeded sines leave: every mode, the tracking in
// stretches of 20 to 320 ticks, each followed by the stop to rest and the hand-over. The
// invariants and the row rule hold over every stop from the last tracking tick on, and a stop
// turns the velocity by at most a0^2 / (2 jMax) (a0: the acceleration it starts from; braking
// harder than the jerk limit can release before v = 0 turns through it).
TEST(Track, JerkLimitedStopsOverRandomReferences)
{
    for (const char* mode : {"P", "V", "+", "-"}) {
        for (unsigned seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << mode << " seed " << seed);
            TrackRig rig(Wide(1.0, 2.0, 20.0));
            rig.SetIn(rig.Trk(), Tr::IN_LEN, static_cast<double>(seed * 2));
            std::mt19937 gen(seed + 10);
            std::uniform_real_distribution<double> pick(-1.0, 1.0);
            const double amp = mode[0] == 'P' ? 0.5 : 0.9;
            int k = 0, stops = 0;
            while (k < 4000) {
                const double w = 0.01 + 0.05 * std::fabs(pick(gen)), ph = 3.0 * pick(gen);
                const int on = 20 + static_cast<int>(std::fabs(pick(gen)) * 300.0);
                rig.Mode(mode);
                std::vector<Sample> run = RunRef(rig, on, [&](int i) { return amp * std::sin(w * (k + i) + ph); });
                k += on;
                run.erase(run.begin(), run.end() - 1);
                rig.Mode("");
                // The direction of the stop: that of its first moving tick (the tick the mode
                // inputs fall on was commanded by the tracking).
                double dir = 0.0;
                int left = 300;
                const double a0 = run.front().acc, turn = a0 * a0 / (2.0 * 20.0) + 2.0 * 20.0 * rig.T() * rig.T();
                for (; left > 0 && rig.Axis()->StRef(Ax::ST_ACT_MOVE) == rig.Trk(); --left, ++k) {
                    run.push_back(RunRef(rig, 1, [](int) { return 0.0; }).front());
                    if (left < 300 && dir == 0.0)
                        dir = run.back().vel > 0.0 ? 1.0 : (run.back().vel < 0.0 ? -1.0 : 0.0);
                    ASSERT_GE(run.back().vel * dir, -turn) << "tick " << k;
                }
                ASSERT_GT(left, 0);
                ASSERT_EQ(Broken(run, rig.T(), 1.0, 2.0, 2.0, 20.0), "") << "stop at tick " << k - (300 - left);
                ASSERT_EQ(BreaksRule(run, rig.Axis()->RowRule(rig.T())), "") << "stop at tick " << k - (300 - left);
                EXPECT_EQ(rig.Err(), 0);
                EXPECT_EQ(rig.State(), MC_STANDSTILL);
                ++stops;
            }
            EXPECT_GT(stops, 10);
        }
    }
}

// Stopping under jerk control from a state braking harder than the jerk limit can release
// before the velocity reaches zero (v 0.05213, a -2 after 900 ticks of a sine): the
// acceleration is released at jMax and on through zero, the velocity turns by at most
// a0^2 / (2 jMax) = 0.1 and the axis comes to rest, every row within the row rule. (Stepping
// the acceleration toward zero took it from -2 to -1.244 in one tick, 3.8 jMax; holding v at 0
// while the acceleration ran out showed rows whose velocity did not change with it.)
TEST(Track, JerkLimitedStopFromHardBrakingKeepsTheJerk)
{
    AxisParams p = Wide(1.0, 2.0, 20.0);
    TrackRig rig(p);
    rig.Mode("V");
    std::vector<Sample> run = RunRef(rig, 900, [](int k) { return 0.7 * std::sin(M_PI * k / 100.0); });
    ASSERT_NEAR(run.back().acc, -2.0, 1e-9);  // braking at the limit, the velocity near zero
    ASSERT_GT(run.back().vel, 0.0);
    ASSERT_LT(run.back().vel, 0.1);
    rig.Mode("");
    const std::vector<Sample> stop = RunRef(rig, 100, [](int) { return 0.0; });
    double vMin = 0.0;
    for (const Sample& x : stop)
        vMin = std::fmin(vMin, x.vel);
    EXPECT_GE(vMin, -2.0 * 2.0 / (2.0 * 20.0));
    EXPECT_LT(vMin, 0.0);
    run.insert(run.end(), stop.begin(), stop.end());
    EXPECT_EQ(Broken(run, rig.T(), 1.0, 2.0, 2.0, 20.0), "");
    EXPECT_EQ(BreaksRule(run, rig.Axis()->RowRule(rig.T())), "");
    EXPECT_EQ(rig.Vel(), 0.0);
    EXPECT_EQ(rig.Acc(), 0.0);
    EXPECT_EQ(rig.State(), MC_STANDSTILL);
    EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
}

// A command queued behind the tracking block waits while it tracks (its mark was cleared on
// the tick after the take-over) and takes the axis at once when the mode inputs fall, from the
// velocity the axis has: no velocity step, in both block orders.
TEST(Track, HandOverToAQueuedCommand)
{
    for (bool bReverse : {false, true}) {
        SCOPED_TRACE(bReverse ? "queued block first" : "tracking block first");
        TrackRig rig(AxisParams(), {u"MC_MoveAbsolute"}, bReverse);
        AxisRecorder rec(rig);
        rig.Mode("+");
        for (int k = 0; k < 150; ++k) {
            EXPECT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        EXPECT_EQ(rig.Vel(), 1.0);
        rig.Command(1, 4.0, 1.0, 1.0, MC_BUFFERED);
        rig.Exec(1, true);
        for (int k = 0; k < 50; ++k) {
            EXPECT_EQ(rig.Tick(), XR_OK);
            rec.Record();
            ASSERT_EQ(rig.Token(1), "B:0") << k;  // waiting, not aborted
            EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
        }
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_NEXT_MOVE), rig.Block(1));
        rig.Mode("");
        EXPECT_EQ(rig.Tick(), XR_OK);
        rec.Record();
        EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), rig.Block(1));
        EXPECT_EQ(rig.Tick(), XR_OK);
        rec.Record();
        EXPECT_FALSE(rig.TOut(Tr::OUT_ACTIVE));
        EXPECT_TRUE(RunUntilDone(rig, 1, &rec));
        EXPECT_EQ(rec.Violation(TraceLimits{1.0, 1.0, 1.0, 0.0}), "");
        EXPECT_NEAR(rig.Pos(), 4.0, 1e-9);
        EXPECT_EQ(rig.ErrorId(1), 0);
    }
}

// A velocity change the planner refuses under jerk control (the reference's acceleration beyond
// what the limits allow at its velocity's sign): the acceleration goes back toward 0 by at most
// one jerk step, and the line is logged under mask 0x1000 only.
TEST(Track, InfeasibleVelocityChange)
{
    const XDWORD dwOld = GetPrintFlags();
    const XLogArchiveWriter pfnOld = SetLogArchiveWriter(&CaptureLog);
    const struct {
        double jMax, a, aCmd, jCmd;
        XDWORD flags;
    } cases[] = {{20.0, 0.5, 0.5, -20.0, 0x1000}, {20.0, 0.5, 0.5, -20.0, 0x0}, {20.0, -0.1, -0.1, 10.0, 0x1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "jMax " << c.jMax << " a " << c.a << " flags " << c.flags);
        g_sLog.clear();
        SetPrintFlags(c.flags);
        McTrackWork w;
        w.T = 0.01;
        w.lim = McLimits{200.0, 1.0, 5.0, 3.0, c.jMax, 0.01, false};
        w.epsV = 1e-6;
        w.v = 0.5;
        w.a = w.aCmd = c.a;
        w.ref = -0.2;
        const double old = -0.24;  // the reference's acceleration: +4, above dMax at a negative velocity
        McTrackRows r;
        EXPECT_FALSE(mcAxisTrackVelocity(w, McTrackHist{&old, 1, 5}, r));
        EXPECT_FALSE(w.planFlag);
        EXPECT_EQ(w.aCmd, c.aCmd);
        EXPECT_DOUBLE_EQ(w.jCmd, c.jCmd);
        EXPECT_EQ(g_sLog, c.flags != 0 ? u"OM_TRACK: GetDistance failed\n" : u"");
    }
    SetPrintFlags(dwOld);
    SetLogArchiveWriter(pfnOld);
}

// A halt that takes the axis from a tracking block is displaced on the next tick while a mode
// input stays set (it ends with -722); a stop is not: the tracking block reports -703 and the
// stop brakes the axis to rest.
TEST(Track, HaltDisplacedStopNot)
{
    TrackRig rig(AxisParams(), {u"MC_Halt", u"MC_Stop"});
    for (size_t i : {size_t(1), size_t(2)}) {
        rig.Set(i, u"Deceleration", 1.0);
        rig.Set(i, u"Jerk", 0.0);
    }
    rig.Mode("+");
    for (int k = 0; k < 120; ++k)
        EXPECT_EQ(rig.Tick(), XR_OK);
    rig.Exec(1, true);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(1), "C:-722");
    EXPECT_TRUE(rig.TOut(Tr::OUT_ACTIVE));
    EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), rig.Trk());
    rig.Exec(2, true);
    for (int k = 0; k < 150; ++k)
        EXPECT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Code(), XR_MC_AXIS_STATE);
    EXPECT_TRUE(rig.TOut(Tr::OUT_ERROR));
    EXPECT_FALSE(rig.TOut(Tr::OUT_ACTIVE));
    EXPECT_EQ(rig.Vel(), 0.0);
    EXPECT_EQ(rig.Token(2), "D:0");
    EXPECT_EQ(rig.State(), MC_STOPPING);
}

namespace {

// A value that the tracking block refuses with -700 while it tracks: the reference, or a
// limit (input, value).
struct RefusedValue {
    const char* name;
    XSHORT in;
    double value;
};
const double kInf = std::numeric_limits<double>::infinity();
const RefusedValue kRefused[] = {
    {"posvel NaN", Tr::IN_POSVEL, std::nan("")},
    {"posvel +inf", Tr::IN_POSVEL, kInf},
    {"posvel -inf", Tr::IN_POSVEL, -kInf},
    {"Velocity -1", Tr::IN_V, -1.0},
    {"Velocity 20 (above MaxVelocityAppl)", Tr::IN_V, 20.0},
    {"Velocity 1e300", Tr::IN_V, 1e300},
    {"Velocity NaN", Tr::IN_V, std::nan("")},
    {"Acceleration -inf", Tr::IN_A, -kInf},
    {"Deceleration -0.5", Tr::IN_D, -0.5},
    {"Jerk +inf", Tr::IN_J, kInf},
    {"iLen 100", Tr::IN_LEN, 100.0},
};

// The axis of the refusal tests: v 5 / 10 (appl / system), a 4 / 8, d 3 / 6, MaxJerk jerk.
AxisParams RefusalAxis(double jerk)
{
    AxisParams p;
    p.vSys = 10.0;
    p.vAppl = 5.0;
    p.aSys = 8.0;
    p.aAppl = 4.0;
    p.dSys = 6.0;
    p.dAppl = 3.0;
    p.jerk = jerk;
    p.minPos = -1000.0;
    p.maxPos = 1000.0;
    p.swNeg = -900.0;
    p.swPos = 900.0;
    return p;
}

}  // namespace

// A value refused while the block tracks (-700 on every tick it stays) brakes the axis from its
// present state with the limits of the last good tick, as the mode inputs falling would, and
// hands it on at rest; the axis keeps its limits and continuity and raises no error of its own.
// Left on the look-ahead rows, the position froze while the velocity stayed at 4.8 (cruising),
// or the rows ran on to 10.19 and -711 (accelerating). Positive and negative motion, position
// and velocity tracking, with and without a jerk limit.
TEST(Track, RefusedValueWhileTrackingBrakes)
{
    const struct {
        const char* name;
        const char* mode;
        double sign, vRef;  // the reference's direction and velocity
        int ticks;      // tracking before the refusal
        bool bCruise;   // at constant velocity then (else accelerating)
    } phases[] = {
        {"velocity, cruising", "V", 1.0, 4.8, 400, true},
        {"velocity, accelerating", "V", -1.0, 4.8, 60, false},
        {"position ramp, cruising", "P", -1.0, 3.0, 700, true},
        {"position ramp, accelerating", "P", 1.0, 3.0, 50, false},
    };
    for (double jerk : {0.0, 50.0}) {
        for (const auto& ph : phases) {
            for (const RefusedValue& bad : kRefused) {
                SCOPED_TRACE(testing::Message() << ph.name << ", jerk " << jerk << ": " << bad.name);
                TrackRig rig(RefusalAxis(jerk));
                rig.SetIn(rig.Trk(), Tr::IN_LEN, 4.0);
                rig.Mode(ph.mode);
                const bool bPos = ph.mode[0] == 'P';
                auto ref = [&](int k) { return bPos ? ph.sign * ph.vRef * k * rig.T() : ph.sign * ph.vRef; };
                std::vector<Sample> run = RunRef(rig, ph.ticks, ref);
                const double aLim = jerk > 0.0 ? 3.0 : 4.0;  // with a jerk limit the smaller of a and d
                if (ph.bCruise) {
                    ASSERT_NEAR(rig.Vel(), ph.sign * ph.vRef, 1e-9);
                    ASSERT_NEAR(rig.Acc(), 0.0, 1e-9);
                } else {
                    ASSERT_GT(rig.Acc() * ph.sign, 0.5 * aLim);
                    ASSERT_LT(std::fabs(rig.Vel()), 4.0);
                }
                const double v0 = rig.Vel();
                run.erase(run.begin(), run.end() - 1);
                rig.SetIn(rig.Trk(), bad.in, bad.value);
                int k = 0;
                for (; k < 600 && rig.Axis()->StRef(Ax::ST_ACT_MOVE) == rig.Trk(); ++k) {
                    run.push_back(RunRef(rig, 1, [&](int) { return bad.in == Tr::IN_POSVEL ? bad.value : ref(ph.ticks + k); }).front());
                    ASSERT_EQ(rig.Code(), XR_MC_INVALID_PARAM) << "tick " << k;
                    ASSERT_TRUE(rig.TOut(Tr::OUT_ERROR));
                    // Continuity: the position moves by the mean velocity of the tick.
                    const Sample& a = run[run.size() - 2];
                    const Sample& b = run.back();
                    ASSERT_NEAR(b.pos - a.pos, (a.vel + b.vel) / 2.0 * rig.T(), std::fabs(b.vel - a.vel) * rig.T() / 2.0 + 1e-9)
                        << "tick " << k;
                    ASSERT_LE(std::fabs(b.vel), std::fabs(a.vel) + aLim * rig.T() * kMcLimitTol) << "tick " << k;
                }
                EXPECT_EQ(Broken(run, rig.T(), 5.0, aLim, 3.0, jerk), "");
                // At rest and handed on within the time a stop from v0 takes at dMax (plus the
                // jerk ramps and a few ticks).
                EXPECT_LT(k * rig.T(), std::fabs(v0) / 3.0 + (jerk > 0.0 ? 2.0 * aLim / jerk : 0.0) + 0.1);
                EXPECT_NEAR(rig.Vel(), 0.0, 1e-9);
                EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
                EXPECT_EQ(rig.State(), MC_STANDSTILL);
                EXPECT_EQ(rig.Err(), 0);
                // Still refused at rest: nothing commanded.
                RunRef(rig, 3, [&](int) { return bad.in == Tr::IN_POSVEL ? bad.value : 0.0; });
                EXPECT_EQ(rig.Code(), XR_MC_INVALID_PARAM);
                EXPECT_EQ(rig.Vel(), 0.0);
                EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
            }
        }
    }
}

// A refused value while the block tracks with limits below the axis's (V 3, A 2, D 1.5, J 20
// where the axis has a jerk limit; the axis's are 5, 4, 3, 50) brakes within the block's limits,
// not the axis's: every tick keeps V, A, D (with a jerk limit the smaller of A and D) and J of
// the block and the row rule, and the stop takes at least the time v0 / D of the block.
TEST(Track, RefusalWithBlockLimitsBelowTheAxisBrakesWithinThem)
{
    const double V = 3.0, A = 2.0, D = 1.5;
    for (double jerk : {0.0, 50.0}) {
        for (double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << "jerk " << jerk << ", sign " << sign);
            const double J = jerk > 0.0 ? 20.0 : 0.0, aLim = jerk > 0.0 ? std::fmin(A, D) : A;
            TrackRig rig(RefusalAxis(jerk));
            rig.SetIn(rig.Trk(), Tr::IN_LEN, 4.0);
            rig.Limits(V, A, D, J);
            rig.Mode("V");
            std::vector<Sample> run = RunRef(rig, 400, [&](int) { return sign * 2.5; });
            ASSERT_NEAR(rig.Vel(), sign * 2.5, 1e-9);
            ASSERT_EQ(Broken(run, rig.T(), V, aLim, D, J), "");
            run.erase(run.begin(), run.end() - 1);
            int k = 0;
            for (; k < 600 && rig.Axis()->StRef(Ax::ST_ACT_MOVE) == rig.Trk(); ++k) {
                run.push_back(RunRef(rig, 1, [](int) { return std::nan(""); }).front());
                ASSERT_EQ(rig.Code(), XR_MC_INVALID_PARAM) << "tick " << k;
            }
            EXPECT_EQ(Broken(run, rig.T(), V, aLim, D, J), "");
            const McRowRule rule = rig.Axis()->RowRule(rig.T());
            for (size_t i = 1; i < run.size(); ++i)
                EXPECT_EQ(rule.Check({run[i - 1].pos, run[i - 1].vel, run[i - 1].acc}, {run[i].pos, run[i].vel, run[i].acc}),
                          XR_OK)
                    << "tick " << i;
            EXPECT_GE(k * rig.T(), 2.5 / D - 2.0 * rig.T());
            EXPECT_NEAR(rig.Vel(), 0.0, 1e-9);
            EXPECT_EQ(rig.State(), MC_STANDSTILL);
            EXPECT_EQ(rig.Err(), 0);
        }
    }
}

// Seeded runs of tracking in every mode on axes with asymmetric limits, with and without a
// jerk limit: stretches of a seeded reference, each followed by a refused value held for a
// seeded time (at rest afterwards when held long enough), then valid values again. Over the
// whole run the limits hold, the position stays continuous, and the axis raises no error.
TEST(Track, SeededRefusalsBrake)
{
    for (unsigned seed : {21u, 22u, 23u, 24u}) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double jerk = seed % 2 == 0 ? 0.0 : 20.0 + 60.0 * u(gen);
        AxisParams p = RefusalAxis(jerk);
        p.minPos = -1e4;
        p.maxPos = 1e4;
        p.swNeg = -9e3;
        p.swPos = 9e3;
        p.aAppl = 2.0 + 2.0 * u(gen);
        p.dAppl = 1.0 + 2.0 * u(gen);
        const char* const modes[] = {"P", "V", "+", "-"};
        const char* mode = modes[seed % 4];
        SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << mode << " jerk " << jerk);
        const double aLim = jerk > 0.0 ? std::fmin(p.aAppl, p.dAppl) : p.aAppl;
        const double dLim = jerk > 0.0 ? aLim : p.dAppl;
        TrackRig rig(p);
        rig.SetIn(rig.Trk(), Tr::IN_LEN, 3.0);
        rig.Mode(mode);
        const bool bReads = mode[0] == 'P' || mode[0] == 'V';
        std::vector<Sample> run;
        int k = 0, rests = 0;
        const double amp = 2.0 + 2.0 * u(gen), w = 0.01 + 0.03 * u(gen);
        auto ref = [&](int i) { return amp * std::sin(w * i); };
        while (k < 3000) {
            const int on = 20 + static_cast<int>(300.0 * u(gen));
            for (int i = 0; i < on; ++i, ++k)
                run.push_back(RunRef(rig, 1, [&](int) { return ref(k); }).front());
            const RefusedValue& bad = kRefused[gen() % std::size(kRefused)];
            if (bad.in == Tr::IN_POSVEL && !bReads)
                continue;  // jogging does not read the reference
            const double keep = XInDouble(rig.Trk(), bad.in), vStart = std::fabs(rig.Vel());
            rig.SetIn(rig.Trk(), bad.in, bad.value);
            const int off = 5 + static_cast<int>(400.0 * u(gen));
            for (int i = 0; i < off; ++i, ++k) {
                run.push_back(RunRef(rig, 1, [&](int) { return bad.in == Tr::IN_POSVEL ? bad.value : ref(k); }).front());
                ASSERT_EQ(rig.Code(), XR_MC_INVALID_PARAM) << "tick " << k;
            }
            if (off * rig.T() > (vStart + aLim * rig.T()) / dLim + (jerk > 0.0 ? 2.0 * aLim / jerk : 0.0) + 0.1) {
                EXPECT_NEAR(rig.Vel(), 0.0, 1e-9) << "tick " << k;
                EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
                ++rests;
            }
            rig.SetIn(rig.Trk(), bad.in, keep);
        }
        EXPECT_EQ(Broken(run, rig.T(), 5.0, aLim, dLim, jerk), "");
        for (size_t i = 1; i < run.size(); ++i)
            ASSERT_NEAR(run[i].pos - run[i - 1].pos, (run[i].vel + run[i - 1].vel) / 2.0 * rig.T(),
                        std::fabs(run[i].vel - run[i - 1].vel) * rig.T() / 2.0 + jerk * std::pow(rig.T(), 3) + 1e-9)
                << "tick " << i;
        EXPECT_EQ(rig.Err(), 0);
        EXPECT_NE(rig.State(), MC_ERRORSTOP);
        EXPECT_GT(rests, 1);
    }
}

// A stop that starts while the axis brakes hard through v = 0 (a sine followed with TRACKV
// around its velocity's zero crossing, the acceleration at -2) keeps the jerk limit, so
// releasing the acceleration a0 moves the velocity on by up to a0^2 / (2 jMax) in its
// direction (after the tick already commanded) before it rests: the velocity may turn, never
// by more (the physics of the jerk limit, documented as such).
TEST(Track, StopWhileBrakingThroughZeroTurnsByAtMostTheJerkBound)
{
    const double J = 20.0;
    int turned = 0;
    for (int start = 894; start <= 906; ++start) {
        SCOPED_TRACE(testing::Message() << "stop at tick " << start);
        TrackRig rig(Wide(1.0, 2.0, J));
        rig.Mode("V");
        std::vector<Sample> run = RunRef(rig, start, [](int k) { return 0.7 * std::sin(M_PI * k / 100.0); });
        const double v0 = run.back().vel, a0 = run.back().acc;
        ASSERT_LT(a0, -1.0);
        rig.Mode("");
        const std::vector<Sample> stop = RunRef(rig, 100, [](int) { return 0.0; });
        double vMin = v0;
        for (const Sample& x : stop)
            vMin = std::fmin(vMin, x.vel);
        EXPECT_GE(vMin, std::fmin(v0, 0.0) + a0 * rig.T() - a0 * a0 / (2.0 * J) - J * rig.T() * rig.T());
        if (vMin < 0.0 && v0 >= 0.0)
            ++turned;
        run.erase(run.begin(), run.end() - 1);
        run.insert(run.end(), stop.begin(), stop.end());
        EXPECT_EQ(Broken(run, rig.T(), 1.0, 2.0, 2.0, J), "");
        EXPECT_EQ(rig.Vel(), 0.0);
        EXPECT_EQ(rig.State(), MC_STANDSTILL);
    }
    EXPECT_GT(turned, 0);  // the physics shows
}
