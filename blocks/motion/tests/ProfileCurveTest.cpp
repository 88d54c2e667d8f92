// The curves of the profile blocks as pure functions: the table check with its results and
// messages, known answers of position, velocity and acceleration profiles, seeded tables
// against independent oracles (ProfileGolden.inc, written by profile_golden.py with scipy),
// planning against sampling at profile time 0 and at the end, and tables or settings that
// would lead a read past a table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LibHarness.h"
#include "laws/McProfileCurve.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"

namespace {

struct ProfileGolden {
    int kind, alg, n;
    double v0;
    std::vector<double> times, values;
    std::vector<int> ticks;
    std::vector<double> s, v, a;
};
#include "ProfileGolden.inc"

constexpr double kT = 0.01;

// Tables of exactly kMcProfileRoom elements (as a block has them), filled from the front.
struct Tables {
    std::vector<double> t = std::vector<double>(kMcProfileRoom, 0.0), y = std::vector<double>(kMcProfileRoom, 0.0);
    McProfileTable times, values;
    Tables(const std::vector<double>& tv, const std::vector<double>& yv)
    {
        std::copy(tv.begin(), tv.end(), t.begin());
        std::copy(yv.begin(), yv.end(), y.begin());
        times = McProfileTable{t.data(), kMcProfileRoom, static_cast<XLONG>(tv.size())};
        values = McProfileTable{y.data(), kMcProfileRoom, static_cast<XLONG>(yv.size())};
    }
};

McProfileSet Set(McProfileKind kind, XLONG alg, XLONG n, double ts = 1.0, double vs = 1.0, double of = 0.0)
{
    return McProfileSet{kind, alg, n, ts, vs, of};
}

// The state at profile time m T / ts of a run started at time 0 on an axis at (s0, 0, v).
McProfileSva SampleAt(const McProfileSet& set, const Tables& tb, McProfileRun* run, XLONG m, double T = kT)
{
    McProfileSva p;
    run->iTick = m - 1;
    EXPECT_EQ(McProfileSampleAt(set, tb.times, tb.values, run, 1, T, McProfileAxis{}, &p), XR_OK);
    return p;
}
McProfileSva Start(const McProfileSet& set, const Tables& tb, McProfileRun* run, double axisV = 0.0,
                   double T = kT)
{
    McProfileSva p;
    *run = McProfileRun{};
    EXPECT_EQ(McProfileSampleAt(set, tb.times, tb.values, run, 0, T, McProfileAxis{0.0, 0.0, axisV}, &p), XR_OK);
    return p;
}

void ExpectSva(const McProfileSva& got, double s, double v, double a, double tol = 1e-9)
{
    EXPECT_NEAR(got.s, s, tol);
    EXPECT_NEAR(got.v, v, tol);
    EXPECT_NEAR(got.a, a, tol);
}

std::u16string g_sLog;
void Capture(XDWORD, const XCHAR* s) { g_sLog += s; }

}  // namespace

// The check's results and messages: the counts, the order of the times, the joints of the
// splines with their tolerances (strict: a difference equal to the tolerance passes).
TEST(ProfileCheck, ResultsAndMessages)
{
    // A spline of two segments, continuous up to a step in acceleration at the joint.
    const std::vector<double> spl = {0, 1, 0, 0, 0, 0, 1, 1, 0.5, 0, 0, 0};
    const std::vector<double> splPos = {0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, 0, 0};
    const std::vector<double> splVel = {0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0};
    struct Case {
        const char* name;
        XLONG alg, n;
        std::vector<double> t, y;
        bool bEmptyValues;
        XSHORT result;
        const char16_t* msg;  // expected text, "" none
    } cases[] = {
        {"default position tables", 2, 3, {0, 30}, {0, 100, 100, 50}, false, XR_OK, u""},
        {"default velocity tables", 1, 3, {0, 15, 25, 30}, {0, 100, 100, 50}, false, XR_OK, u""},
        {"one segment", 2, 1, {0, 30}, {0, 100}, false, XR_INVALID_PARAM, u""},
        {"alg 0", 0, 3, {0, 30}, {0, 100, 100, 50}, false, XR_INVALID_PARAM, u""},
        {"alg 5", 5, 3, {0, 30}, {0, 100, 100, 50}, false, XR_INVALID_PARAM, u""},
        {"equal first times", 1, 3, {5, 5, 6, 7}, {0, 1, 2, 3}, false, XR_INVALID_PARAM, u""},
        {"equal first times, spline", 4, 2, {5, 5}, spl, false, XR_INVALID_PARAM, u""},
        {"values count", 1, 3, {0, 1, 2, 3}, {0, 1, 2}, false, XR_RANGE_CHECK,
         u"mcProfile_CheckTimesValues: invalid values array (size=3, expected=4)\n"},
        {"no values", 2, 3, {0, 30}, {}, true, XR_RANGE_CHECK,
         u"mcProfile_CheckTimesValues: invalid values array (size=-1, expected=4)\n"},
        {"spline values count", 3, 2, {0, 1, 3}, {0, 1}, false, XR_RANGE_CHECK,
         u"mcProfile_CheckTimesValues: invalid values array (size=2, expected=12)\n"},
        {"equidistant with three times", 2, 3, {0, 1, 2}, {0, 1, 2, 3}, false, XR_RANGE_CHECK,
         u"mcProfile_CheckTimesValues: invalid times array (size=3, expected=2)\n"},
        {"pairs with five times", 1, 3, {0, 10, 20, 30, 40}, {0, 1, 2, 3}, false, XR_RANGE_CHECK,
         u"mcProfile_CheckTimesValues: invalid times array (size=5, expected=4)\n"},
        {"five times out of order", 1, 3, {0, 10, 30, 20, 40}, {0, 1, 2, 3}, false, XR_INVALID_PARAM,
         u"mcProfile_CheckTimesValues: invalid times array (size=5, expected=4)\n"
         u"mcProfile_CheckTimesValues: invalid times array (times[2]=30.000000, times[3]=20.000000)\n"},
        {"spline: step in acceleration only", 3, 2, {0, 1, 2}, spl, false, XR_FALSE,
         u"mcProfile_CheckTimesValues: step in acceleration (interval=0, acc1=0.000000, acc2=1.000000)\n"},
        {"spline: step in position", 3, 2, {0, 1, 2}, splPos, false, XR_MC_INVALID_PARAM,
         u"mcProfile_CheckTimesValues: step in position (interval=0, pos1=1.000000, pos2=1.500000)\n"},
        {"spline: step in velocity", 4, 2, {0, 2}, splVel, false, XR_MC_INVALID_PARAM,
         u"mcProfile_CheckTimesValues: step in velocity (interval=0, vel1=1.000000, vel2=2.000000)\n"},
        // times [0 1 3]: hj 1, hk 2, so the slope 2 of segment 1 is a velocity of 1.
        {"spline: lengths of both sides", 3, 2, {0, 1, 3}, splVel, false, XR_OK, u""},
        // times [0 4], n 2: h 2 on both sides; the second segment's slope 1 is 0.5.
        {"equidistant spline: h on both sides", 4, 2, {0, 4}, {0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, false, XR_OK, u""},
    };
    const XDWORD dwOld = GetPrintFlags();
    const XLogArchiveWriter pfnOld = SetLogArchiveWriter(&Capture);
    SetPrintFlags(kMcProfileMsg | kMcProfileWarn);
    const McProfileCheckLimits lim{200.0, 2.0, 4.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tables tb(c.t, c.y);
        if (c.bEmptyValues)
            tb.values.count = -1;
        g_sLog.clear();
        EXPECT_EQ(McProfileCheck(c.alg, c.n, tb.times, tb.values, lim), c.result);
        EXPECT_EQ(libtest::N(g_sLog.c_str()), libtest::N(c.msg));
    }
    // Tolerances: a position step within 1e-6 of the range passes, one beyond it fails; a range
    // of 0 admits none.
    std::vector<double> y = {0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    y[6] += 0x1p-12;
    Tables tb({0, 1, 2}, y);
    const double range = 0x1p-12 / 1e-6;
    EXPECT_EQ(McProfileCheck(3, 2, tb.times, tb.values, McProfileCheckLimits{range * 1.001, 2.0, 4.0}), XR_OK);
    EXPECT_EQ(McProfileCheck(3, 2, tb.times, tb.values, McProfileCheckLimits{range * 0.999, 2.0, 4.0}),
              XR_MC_INVALID_PARAM);
    EXPECT_EQ(McProfileCheck(3, 2, tb.times, tb.values, McProfileCheckLimits{0.0, 2.0, 4.0}), XR_MC_INVALID_PARAM);
    // Without the print flags nothing is printed; the acceleration warning has its own mask.
    g_sLog.clear();
    SetPrintFlags(kMcProfileMsg);
    Tables acc({0, 1, 2}, spl);
    EXPECT_EQ(McProfileCheck(3, 2, acc.times, acc.values, lim), XR_FALSE);
    SetPrintFlags(0);
    Tables cnt({0, 1, 2, 3}, {0, 1, 2});
    EXPECT_EQ(McProfileCheck(1, 3, cnt.times, cnt.values, lim), XR_RANGE_CHECK);
    EXPECT_TRUE(g_sLog.empty()) << libtest::N(g_sLog.c_str());
    SetPrintFlags(dwOld);
    SetLogArchiveWriter(pfnOld);
}

// The default position profile: h = 10 s, node tangents 100, 50, -25, -50 per segment; planned
// start (0, 10, 1) and end (50, -5, 0); at 5 s 56.25 above the base with v 11.25, a -0.5.
// Algorithm 1 over [0 10 30] and [0 100 100]: tangents 10, 5, 0 per second, overshoot to 112.5 at
// 20 s, back to 100 at 30 s with velocity 0; at the node 10 s the velocity is continuous (5) and
// the acceleration steps from -2 (u = 1 of the first segment) to -1.
TEST(PositionProfileCurve, KnownAnswers)
{
    McProfileRun run;
    {
        Tables tb({0, 30}, {0, 100, 100, 50});
        const McProfileSet set = Set(McProfileKind::POSITION, 2, 3);
        McProfileSva st, en;
        ASSERT_EQ(McProfilePlan(set, tb.times, tb.values, &st, &en), XR_OK);
        ExpectSva(st, 0.0, 10.0, 1.0);
        ExpectSva(en, 50.0, -5.0, 0.0);
        ExpectSva(Start(set, tb, &run), 0.0, 10.0, 1.0);
        ExpectSva(SampleAt(set, tb, &run, 500), 56.25, 11.25, -0.5);
        // The node tangents per segment of 10 s: 50 at 10 s, -25 at 20 s.
        EXPECT_NEAR(SampleAt(set, tb, &run, 1000).v, 5.0, 1e-9);
        EXPECT_NEAR(SampleAt(set, tb, &run, 2000).v, -2.5, 1e-9);
        ExpectSva(SampleAt(set, tb, &run, 3000), 50.0, -5.0, 0.5);
        // Offset and the axis's base: the sampled position is offset minus base plus the curve.
        McProfileSva p;
        run = McProfileRun{};
        const McProfileSet off = Set(McProfileKind::POSITION, 2, 3, 2.0, 0.5, 7.0);
        ASSERT_EQ(McProfileSampleAt(off, tb.times, tb.values, &run, 0, kT, McProfileAxis{3.0, 0.0, 0.0}, &p), XR_OK);
        EXPECT_DOUBLE_EQ(run.s0, 4.0);
        ExpectSva(p, 4.0, 0.5 * 10.0 / 2.0, 0.5 * 1.0 / 4.0);
    }
    Tables tb({0, 10, 30}, {0, 100, 100});
    const McProfileSet set = Set(McProfileKind::POSITION, 1, 2);
    McProfileSva st, en;
    ASSERT_EQ(McProfilePlan(set, tb.times, tb.values, &st, &en), XR_OK);
    ExpectSva(st, 0.0, 10.0, 1.0);
    ExpectSva(en, 100.0, 0.0, 0.0);
    Start(set, tb, &run);
    ExpectSva(SampleAt(set, tb, &run, 1000), 100.0, 5.0, -2.0);
    EXPECT_EQ(run.iAct, 0);  // a switching time belongs to the segment that ends there
    EXPECT_NEAR(SampleAt(set, tb, &run, 1001).a, -1.0, 0.01);
    ExpectSva(SampleAt(set, tb, &run, 2000), 112.5, -1.25, -0.25);
    ExpectSva(SampleAt(set, tb, &run, 3000), 100.0, 0.0, 0.5);
    // Past the end the last segment goes on.
    EXPECT_GT(std::fabs(SampleAt(set, tb, &run, 3100).s - 100.0), 0.1);
}

// The default velocity tables (alg 1, [0 15 25 30], [0 100 100 50]): start (0, 0, 20/3), end
// (2125, 50, -10); time scale 2 doubles every distance and halves every acceleration; an offset
// of 10 adds 10 to every velocity and 300 to the distance. The first sample after the take-over
// (T 0.01), the state at 20 s and the continued last segment at 31 s. Algorithm 4 with a constant
// table velocity 1, time scale 2 and offset 0.5 moves at 1.5 for 4 s.
TEST(VelocityProfileCurve, KnownAnswers)
{
    Tables tb({0, 15, 25, 30}, {0, 100, 100, 50});
    const struct {
        double ts, of;
        McProfileSva start, end;
    } plans[] = {{1.0, 0.0, {0.0, 0.0, 100.0 / 15.0}, {2125.0, 50.0, -10.0}},
                 {2.0, 0.0, {0.0, 0.0, 100.0 / 30.0}, {4250.0, 50.0, -5.0}},
                 {1.0, 10.0, {0.0, 10.0, 100.0 / 15.0}, {2425.0, 60.0, -10.0}}};
    for (const auto& p : plans) {
        McProfileSva st, en;
        ASSERT_EQ(McProfilePlan(Set(McProfileKind::VELOCITY, 1, 3, p.ts, 1.0, p.of), tb.times, tb.values, &st, &en),
                  XR_OK);
        ExpectSva(st, p.start.s, p.start.v, p.start.a);
        ExpectSva(en, p.end.s, p.end.v, p.end.a);
    }
    const McProfileSet set = Set(McProfileKind::VELOCITY, 1, 3);
    McProfileRun run;
    ExpectSva(Start(set, tb, &run), 0.0, 0.0, 100.0 / 15.0);
    ExpectSva(SampleAt(set, tb, &run, 1), 0.01 * 0.01 * 100.0 / 15.0 / 2.0, 0.01 * 100.0 / 15.0, 100.0 / 15.0);
    ExpectSva(SampleAt(set, tb, &run, 2000), 1250.0, 100.0, 0.0, 1e-8);
    EXPECT_NEAR(SampleAt(set, tb, &run, 3100).v, 40.0, 1e-9);

    Tables sp({0, 2}, {0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0});
    const McProfileSet s4 = Set(McProfileKind::VELOCITY, 4, 2, 2.0, 1.0, 0.5);
    McProfileSva st, en;
    ASSERT_EQ(McProfilePlan(s4, sp.times, sp.values, &st, &en), XR_OK);
    ExpectSva(st, 0.0, 1.5, 0.0);
    ExpectSva(en, 6.0, 1.5, 0.0);
    Start(s4, sp, &run);
    for (XLONG m : {1, 77, 250, 399})
        ExpectSva(SampleAt(s4, sp, &run, m), 1.5 * m * kT, 1.5, 0.0);
}

// Algorithm 1 over [0 1 2] with accelerations [1 1 0]: start a 1, end (11/6, 1.5, 0). Algorithm 4
// over [0 2] with a constant table acceleration 1: start a = end a = 1, end (2, 2, 1) from rest,
// and at 0.5 s s 0.125, v 0.5, a 1; from a start velocity of 1 the end is (4, 3, 1), planned and
// sampled alike.
TEST(AccelerationProfileCurve, KnownAnswers)
{
    Tables tb({0, 1, 2}, {1, 1, 0});
    const McProfileSet set = Set(McProfileKind::ACCELERATION, 1, 2);
    McProfileSva st, en;
    ASSERT_EQ(McProfilePlan(set, tb.times, tb.values, &st, &en), XR_OK);
    ExpectSva(st, 0.0, 0.0, 1.0);
    ExpectSva(en, 11.0 / 6.0, 1.5, 0.0);

    Tables sp({0, 2}, {0, 0, 0.5, 0, 0, 0, 0.5, 1, 0.5, 0, 0, 0});
    const McProfileSet s4 = Set(McProfileKind::ACCELERATION, 4, 2);
    ASSERT_EQ(McProfilePlan(s4, sp.times, sp.values, &st, &en), XR_OK);
    ExpectSva(st, 0.0, 0.0, 1.0);
    ExpectSva(en, 2.0, 2.0, 1.0);
    McProfileRun run;
    Start(s4, sp, &run);
    ExpectSva(SampleAt(s4, sp, &run, 50), 0.125, 0.5, 1.0);
    // A spline whose slope at time 0 is not 0: the velocity still starts at the axis's, and the
    // planned end is the sampled one.
    Tables sl({0, 2}, {0, 1, 0.5, 0, 0, 0, 1.5, 2, 0.5, 0, 0, 0});
    st = McProfileSva{0.0, 1.0, 0.0};
    ASSERT_EQ(McProfilePlan(s4, sl.times, sl.values, &st, &en), XR_OK);
    ExpectSva(en, 4.0, 3.0, 1.0);
    ExpectSva(Start(s4, sl, &run, 1.0), 0.0, 1.0, 1.0);
    ExpectSva(SampleAt(s4, sl, &run, 200), 4.0, 3.0, 1.0);
}

// Seeded tables of every kind and algorithm against the oracles: the samples along a run.
TEST(ProfileOracle, SeededTablesAlongARun)
{
    for (const ProfileGolden& g : kGolden) {
        SCOPED_TRACE("kind " + std::to_string(g.kind) + " alg " + std::to_string(g.alg));
        Tables tb(g.times, g.values);
        const McProfileSet set = Set(static_cast<McProfileKind>(g.kind), g.alg, g.n);
        McProfileRun run;
        Start(set, tb, &run, g.v0);
        for (size_t i = 0; i < g.ticks.size(); ++i) {
            const McProfileSva p = SampleAt(set, tb, &run, g.ticks[i]);
            const double tol = 1e-9 * (1.0 + std::fabs(g.s[i]) + std::fabs(g.v[i]) + std::fabs(g.a[i]));
            ASSERT_NEAR(p.s, g.s[i], tol) << "tick " << g.ticks[i];
            ASSERT_NEAR(p.v, g.v[i], tol) << "tick " << g.ticks[i];
            ASSERT_NEAR(p.a, g.a[i], tol) << "tick " << g.ticks[i];
        }
    }
}

// Planning equals sampling at profile time 0 and at the last table time, for every kind and
// algorithm, with scales and an offset, also for tables that start before time 0 (the start
// segment is not the first) or a hair after it. The position profile's planned end acceleration
// of algorithms 1 and 2 is 0 whatever the curve does there.
TEST(ProfileOracle, PlanEqualsSampleAtStartAndEnd)
{
    struct Shift {
        const char* name;
        double dt;
    } shifts[] = {{"from 0", 0.0}, {"from before 0", -1.3}, {"from a hair after 0", 1e-5}};
    for (const ProfileGolden& g : kGolden) {
        for (const Shift& sh : shifts) {
            SCOPED_TRACE("kind " + std::to_string(g.kind) + " alg " + std::to_string(g.alg) + " " + sh.name);
            std::vector<double> t = g.times;
            for (double& x : t)
                x += sh.dt;
            Tables tb(t, g.values);
            const McProfileSet set = Set(static_cast<McProfileKind>(g.kind), g.alg, g.n, 1.5, 0.8, 0.3);
            const double tEnd = McProfileEndTime(g.alg, g.n, tb.times);
            const double T = tEnd * set.ts / 4000.0;  // the end falls on tick 4000
            McProfileSva st{0.0, g.v0, 0.0}, en;
            ASSERT_EQ(McProfilePlan(set, tb.times, tb.values, &st, &en), XR_OK);
            McProfileRun run;
            const McProfileSva p0 = Start(set, tb, &run, st.v, T);
            EXPECT_NEAR(p0.v, st.v, 1e-9);
            EXPECT_NEAR(p0.a, st.a, 1e-9);
            const McProfileSva pe = SampleAt(set, tb, &run, 4000, T);
            const double tol = 1e-8 * (1.0 + std::fabs(en.s));
            EXPECT_NEAR(pe.s - p0.s, en.s, tol);
            EXPECT_NEAR(pe.v, en.v, 1e-8);
            if (g.kind == 0 && g.alg <= 2) {
                EXPECT_EQ(en.a, 0.0);
            }
            else
                EXPECT_NEAR(pe.a, en.a, 1e-8);
        }
    }
}

// An alg outside 1..4 plans nothing (-700, records untouched) and samples nothing (-720, the
// run's statics cleared at k = 0); a period of 0 changes nothing (-114).
TEST(ProfileOracle, InvalidAlgorithmAndPeriod)
{
    Tables tb({0, 30}, {0, 100, 100, 50});
    for (XLONG alg : {0, 5}) {
        for (McProfileKind kind : {McProfileKind::POSITION, McProfileKind::VELOCITY, McProfileKind::ACCELERATION}) {
            McProfileSva st{1, 2, 3}, en{4, 5, 6};
            EXPECT_EQ(McProfilePlan(Set(kind, alg, 3), tb.times, tb.values, &st, &en), XR_MC_INVALID_PARAM);
            ExpectSva(st, 1, 2, 3, 0.0);
            ExpectSva(en, 4, 5, 6, 0.0);
            McProfileRun run{7, 8, 2, 5};
            McProfileSva p{9, 9, 9};
            EXPECT_EQ(McProfileSampleAt(Set(kind, alg, 3), tb.times, tb.values, &run, 0, kT, McProfileAxis{}, &p),
                      XR_MC_FAILURE);
            EXPECT_EQ(run.s0, 0.0);
            EXPECT_EQ(run.iAct, 0);
            ExpectSva(p, 9, 9, 9, 0.0);
            run = McProfileRun{7, 8, 2, 5};
            EXPECT_EQ(McProfileSampleAt(Set(kind, 2, 3), tb.times, tb.values, &run, 0, 0.0, McProfileAxis{}, &p),
                      XR_NO_PERIOD);
            EXPECT_EQ(run.s0, 7.0);
            EXPECT_EQ(run.iAct, 2);
        }
    }
}

// Settings and times that would index outside the tables: a segment count far beyond their room
// or 0 or negative, the algorithm changed in the middle of a run, times long before or after the
// table, an equidistant table starting after 0. Every read stays within the 600 elements (the
// sanitizers see it) and every result is a number where the tables give finite values.
TEST(ProfileOracle, IndexesStayInsideTheTables)
{
    std::vector<double> t(kMcProfileRoom), y(kMcProfileRoom);
    for (XLONG i = 0; i < kMcProfileRoom; ++i) {
        t[i] = 0.1 * i;
        y[i] = std::sin(0.01 * i);
    }
    Tables tb(t, y);
    for (McProfileKind kind : {McProfileKind::POSITION, McProfileKind::VELOCITY, McProfileKind::ACCELERATION}) {
        for (XLONG alg = 1; alg <= 4; ++alg) {
            for (XLONG n : {-5, 0, 1, 99, 100, 101, 599, 600, 601, 100000}) {
                SCOPED_TRACE(std::to_string(alg) + " n " + std::to_string(n));
                const McProfileSet set = Set(kind, alg, n);
                McProfileSva st, en;
                ASSERT_EQ(McProfilePlan(set, tb.times, tb.values, &st, &en), XR_OK);
                EXPECT_TRUE(std::isfinite(en.s) && std::isfinite(en.v) && std::isfinite(en.a));
                McProfileRun run;
                Start(set, tb, &run);
                for (XLONG m : {1, 17, 6000, 1000000}) {
                    const McProfileSva p = SampleAt(Set(kind, 1 + (alg + m) % 4, n), tb, &run, m);
                    EXPECT_TRUE(std::isfinite(p.s) && std::isfinite(p.v) && std::isfinite(p.a)) << m;
                    EXPECT_GE(run.iAct, 0);
                    EXPECT_LT(run.iAct, kMcProfileRoom);
                }
            }
        }
    }
    // An equidistant table starting after 0 by more than a segment: the first segment is
    // continued back to time 0.
    Tables late({0.05, 0.09}, {1, 2, 3, 4, 5});
    McProfileRun run;
    const McProfileSva p = Start(Set(McProfileKind::VELOCITY, 2, 4), late, &run);
    EXPECT_EQ(run.iAct, 0);
    EXPECT_NEAR(p.v, 1.0 - 0.05 / 0.01, 1e-9);
}
