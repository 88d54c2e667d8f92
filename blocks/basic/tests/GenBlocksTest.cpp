// Generators of the GEN group, stepped through the registry's factories: exact sequences of
// the periodic, binary, pulse, piecewise-linear and pseudo-random generators, the sine
// against the analytic sine, and the calendar under a fixed wall clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <string>
#include <vector>

#include "BasicHarness.h"
#include "platform/OSWallClock.h"
#include "platform/XRand.h"
#include "platform/XResult.h"

using namespace basictest;

namespace {

struct PinVal {
    const XCHAR* name;
    double v;
};

// A generator in its rig with period T, parameters set before Init.
class Gen {
public:
    Gen(const XCHAR* cls, double T, std::vector<PinVal> params = {}) : m_Rig(Loaded(cls))
    {
        m_Rig.Seq().m_dPeriod = T;
        for (const PinVal& p : params)
            XDouble2AnyVar(m_Rig.In(p.name), p.v);
    }
    XSHORT Init() { return m_Rig->Init(0); }
    XSHORT Step() { return m_Rig->Main(); }
    double Out(const XCHAR* name = u"y") const { return GetDoubleFromAnyVar(m_Rig.Out(name)); }
    XLONG OutL(const XCHAR* name) const { return GetLongFromAnyVar(m_Rig.Out(name), 1); }
    double Stat(const XCHAR* name) const { return GetDoubleFromAnyVar(m_Rig.Stat(name)); }
    void Set(const XCHAR* name, double v) { XDouble2AnyVar(m_Rig.In(name), v); }
    double In(const XCHAR* name) const { return GetDoubleFromAnyVar(m_Rig.In(name)); }
    // A parameter written by a client: the watched ones call OnParamChange at the next step.
    void Write(const XCHAR* name, double v) { m_Rig.Write(name, v); }
    // Output after each of n steps.
    std::vector<double> Run(int n, const XCHAR* name = u"y")
    {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(Step(), XR_OK);
            v.push_back(Out(name));
        }
        return v;
    }
    Rig& R() { return m_Rig; }

private:
    static const XCHAR* Loaded(const XCHAR* cls)
    {
        EXPECT_GE(LoadBasicLib(), 0);
        return cls;
    }

    Rig m_Rig;
};

std::vector<double> Repeat(std::vector<double> pattern, int times)
{
    std::vector<double> v;
    for (int i = 0; i < times; ++i)
        v.insert(v.end(), pattern.begin(), pattern.end());
    return v;
}

// ---- SG and SGI -----------------------------------------------------------------------------

TEST(SignalGenerator, SineFollowsTheAnalyticSine)
{
    // Defaults: sine, amplitude 1, 1 Hz, no phase shift. Step k gives sin(2 pi 0.01 k).
    Gen g(u"SG", 0.01);
    ASSERT_EQ(g.Init(), XR_OK);
    double worst = 0.0;
    for (int k = 0; k < 10000; ++k) {
        ASSERT_EQ(g.Step(), XR_OK);
        const double phase = std::fmod(0.01 * k, 1.0);
        worst = std::max(worst, std::fabs(g.Out() - std::sin(2.0 * std::numbers::pi * phase)));
    }
    EXPECT_LT(worst, 1e-12);
}

TEST(SignalGenerator, SineDriftAfterTenMillionStepsStaysBounded)
{
    // The rotation recurrence accumulates rounding: measured 1.4e-10 after 1e7 steps at
    // T = 0.001 s and 1 Hz; the bound leaves room for other compilers' contraction choices.
    Gen g(u"SG", 0.001);
    ASSERT_EQ(g.Init(), XR_OK);
    const long n = 10000000;
    double worst = 0.0;
    for (long k = 0; k < n; ++k) {
        g.Step();
        if (k % 1000 == 250 || k == n - 1) {
            const double phase = std::fmod(0.001 * static_cast<double>(k), 1.0);
            worst = std::max(worst, std::fabs(g.Out() - std::sin(2.0 * std::numbers::pi * phase)));
        }
    }
    RecordProperty("drift", testing::PrintToString(worst));
    EXPECT_LT(worst, 1e-8);
}

TEST(SignalGenerator, PhaseShiftInDegreesAndRadians)
{
    Gen deg(u"SG", 0.01, {{u"phase", 90}, {u"amp", 2.5}});
    Gen rad(u"SG", 0.01, {{u"phase", 1.5707963}, {u"iphunit", 2}, {u"amp", 2.5}});
    ASSERT_EQ(deg.Init(), XR_OK);
    ASSERT_EQ(rad.Init(), XR_OK);
    const std::vector<double> a = deg.Run(200);
    const std::vector<double> b = rad.Run(200);
    EXPECT_DOUBLE_EQ(a[0], 2.5);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-6) << i;
}

TEST(SignalGenerator, SquareSawtoothAndShortPeriodsAreExact)
{
    struct Case {
        const char* what;
        double T;
        std::vector<PinVal> params;
        double init;  // y after Init
        std::vector<double> y;
    } cases[] = {
        // 1 Hz at T = 0.3: ihper 2, iper 4.
        {"square 0.3 s", 0.3, {{u"isig", 2}, {u"amp", 2}}, 2, Repeat({2, 2, -2, -2}, 3)},
        // phase 90 at T = 0.1: is0 2, three amp, five -amp, five amp.
        {"square with phase", 0.1, {{u"isig", 2}, {u"phase", 90}},
         1, {1, 1, 1, -1, -1, -1, -1, -1, 1, 1, 1, 1, 1, -1}},
        {"sawtooth", 0.25, {{u"isig", 3}}, 1, {1.0, 0.5, 0.0, -0.5, 1.0, 0.5, 0.0, -0.5}},
        // 20 Hz at T = 0.1: a period shorter than one step (Init of the square: is 0 is not
        // below ihper 0).
        {"square 20 Hz", 0.1, {{u"isig", 2}, {u"freq", 20}}, -1, Repeat({1}, 5)},
        {"sawtooth 20 Hz", 0.1, {{u"isig", 3}, {u"freq", 20}}, 1, Repeat({1}, 5)},
        // Another signal type leaves the output as it is.
        {"unknown type", 0.1, {{u"isig", 7}}, 0, Repeat({0}, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gen g(u"SG", c.T, c.params);
        ASSERT_EQ(g.Init(), XR_OK);
        EXPECT_EQ(g.Out(), c.init);
        EXPECT_EQ(g.Run(static_cast<int>(c.y.size())), c.y);
    }
}

TEST(SignalGenerator, ZeroFrequencyHoldsHalfAMillionSteps)
{
    Gen g(u"SG", 0.1, {{u"isig", 2}, {u"freq", 0}});
    ASSERT_EQ(g.Init(), XR_OK);
    EXPECT_EQ(g.Stat(u"ihper"), 500000);
    for (int k = 0; k < 500000; ++k) {
        g.Step();
        if (g.Out() != 1.0)
            FAIL() << "step " << k;
    }
    g.Step();
    EXPECT_EQ(g.Out(), -1.0);
}

TEST(SignalGenerator, ExtremeTimesSaturateTheStepCounts)
{
    // A period of 1e300 s in steps does not fit a Long: the counts saturate (UBSan checks
    // that no conversion overflows).
    Gen g(u"SG", 0.001, {{u"isig", 3}, {u"freq", 1e-300}, {u"phase", -1e300}});
    ASSERT_EQ(g.Init(), XR_OK);
    EXPECT_EQ(g.Stat(u"ihper"), 2147483647.0);
    EXPECT_EQ(g.Stat(u"iper"), 2147483647.0);
    EXPECT_EQ(g.Stat(u"is0"), -2147483648.0);
    g.Run(3);
}

TEST(SignalGenerator, NoiseUsesTheProcessGenerator)
{
    Gen g(u"SG", 0.1, {{u"isig", 4}, {u"amp", 2}});
    ASSERT_EQ(g.Init(), XR_OK);
    EXPECT_EQ(g.Out(), 0.0);
    XSRand(1);
    const std::vector<double> y = g.Run(1000);
    XSRand(1);
    for (double v : y) {
        EXPECT_DOUBLE_EQ(v, 2.0 * (XRand() - 16383.5) / 16383.5);
        EXPECT_LE(std::fabs(v), 2.0);
    }
}

TEST(SignalGenerator, RuntimeFrequencyChangeKeepsTheAngle)
{
    Gen g(u"SG", 0.01);
    ASSERT_EQ(g.Init(), XR_OK);
    g.Run(25);  // a quarter period: the next output is sin(pi/2) = 1
    g.Write(u"freq", 2.0);
    g.Step();
    EXPECT_NEAR(g.Out(), 1.0, 1e-12);
    g.Step();
    EXPECT_NEAR(g.Out(), std::sin(std::numbers::pi / 2 + 2 * std::numbers::pi * 0.02), 1e-12);
}

TEST(SignalGenerator, WithoutAPeriodNothingIsComputed)
{
    Gen g(u"SG", 0.0);
    EXPECT_EQ(g.Init(), XR_NO_PERIOD);
    Gen s(u"SGI", -1.0);
    EXPECT_EQ(s.Init(), XR_NO_PERIOD);
}

TEST(SignalGenerator, SgiRunsAndRestartsOnEdges)
{
    Gen g(u"SGI", 0.1, {{u"isig", 2}, {u"phase", 90}});  // is0 2: 1, 1, 1, -1 x5, 1 x5
    ASSERT_EQ(g.Init(), XR_OK);
    EXPECT_EQ(g.Run(3), Repeat({0}, 3));  // RUN false
    g.Set(u"RUN", 1);                      // rising: starts at the phase shift in this step
    EXPECT_EQ(g.Run(5), (std::vector<double>{1, 1, 1, -1, -1}));
    g.Set(u"SYN", 1);  // rising while running: restart
    EXPECT_EQ(g.Run(4), (std::vector<double>{1, 1, 1, -1}));
    g.Set(u"SYN", 0);
    g.Set(u"RUN", 0);
    g.Run(1);
    g.Set(u"SYN", 1);  // rising while stopped: the restart happens, the output stays 0
    EXPECT_EQ(g.Run(2), Repeat({0}, 2));
    EXPECT_EQ(g.Stat(u"is"), 2);

    Gen s(u"SGI", 0.01, {{u"phase", 30}});
    ASSERT_EQ(s.Init(), XR_OK);
    s.Set(u"RUN", 1);
    const std::vector<double> y = s.Run(50);
    for (size_t k = 0; k < y.size(); ++k)
        EXPECT_NEAR(y[k], std::sin(std::numbers::pi / 6 + 2 * std::numbers::pi * 0.01 * k), 1e-12);
}

// ---- BIS, BINS, MP --------------------------------------------------------------------------

TEST(BinarySequence, BisDefaultsOnceAndRepeated)
{
    Gen once(u"BIS", 1.0);
    ASSERT_EQ(once.Init(), XR_OK);
    std::vector<double> y, is;
    for (int k = 0; k < 12; ++k) {
        once.Step();
        y.push_back(once.Out(u"Y"));
        is.push_back(once.OutL(u"is"));
    }
    EXPECT_EQ(y, (std::vector<double>{0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(is, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8}));
    EXPECT_EQ(once.Stat(u"icycle"), 10);  // held just past the last time

    Gen rpt(u"BIS", 1.0, {{u"RPT", 1}});
    ASSERT_EQ(rpt.Init(), XR_OK);
    y.clear();
    is.clear();
    for (int k = 0; k < 17; ++k) {
        rpt.Step();
        y.push_back(rpt.Out(u"Y"));
        is.push_back(rpt.OutL(u"is"));
    }
    EXPECT_EQ(y, (std::vector<double>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(is, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0}));
}

TEST(BinarySequence, SwitchingTimeTables)
{
    struct Case {
        const char* what;
        std::vector<PinVal> params;
        double kk;
        std::vector<double> n;
        std::vector<double> y;   // Y in steps 0..5
        std::vector<double> is;  // is in steps 0..5
    } cases[] = {
        {"out of order", {{u"t1", 1}, {u"t2", 3}, {u"t3", 2}}, 3, {1, 3, -1, -1, -1, -1, -1, -1},
         {0, 1, 1, 0, 0, 0}, {0, 1, 1, 2, 2, 2}},
        {"negative first", {{u"t1", -2}}, 0, {-1, -1, -1, -1, -1, -1, -1, -1},
         {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"equal times", {{u"t1", 2}, {u"t2", 2}, {u"t3", 1}}, 2, {2, 2, -1, -1, -1, -1, -1, -1},
         {0, 0, 0, 0, 0, 0}, {0, 0, 2, 2, 2, 2}},
        {"Y0 true", {{u"Y0", 1}, {u"t2", 0.5}, {u"t3", 0}}, 1, {1, 1, -1, -1, -1, -1, -1, -1},
         {1, 1, 1, 1, 1, 1}, {0, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gen g(u"BIS", 1.0, c.params);
        ASSERT_EQ(g.Init(), XR_OK);
        EXPECT_EQ(g.Stat(u"kk"), c.kk);
        const XCHAR* names[] = {u"n1", u"n2", u"n3", u"n4", u"n5", u"n6", u"n7", u"n8"};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(g.Stat(names[i]), c.n[i]) << i;
        std::vector<double> y, is;
        for (int k = 0; k < 6; ++k) {
            g.Step();
            y.push_back(g.Out(u"Y"));
            is.push_back(g.OutL(u"is"));
        }
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(is, c.is);
    }
}

TEST(BinarySequence, BinsStartsOnEdgesAndFreezesItsTimes)
{
    Gen g(u"BINS", 1.0, {{u"t1", 2}, {u"t2", 3}, {u"t3", 0}, {u"Y0", 1}});  // t3 ends the table
    ASSERT_EQ(g.Init(), XR_OK);
    EXPECT_EQ(g.Run(3, u"Y"), Repeat({1}, 3));  // before START: Y0
    g.Set(u"START", 1);
    g.Write(u"t1", 1);  // taken over by the start in this step
    EXPECT_EQ(g.Run(4, u"Y"), (std::vector<double>{1, 0, 0, 1}));
    g.Write(u"t1", 2);  // during the sequence: frozen
    EXPECT_EQ(g.Stat(u"n1"), 1);
    EXPECT_EQ(g.Run(3, u"Y"), (std::vector<double>{1, 1, 1}));  // START held: no second start
    EXPECT_EQ(g.Stat(u"n1"), 1);
    g.Set(u"START", 0);
    g.Run(1, u"Y");
    g.Set(u"START", 1);  // the next start takes t1 = 2 over
    EXPECT_EQ(g.Run(4, u"Y"), (std::vector<double>{1, 1, 0, 1}));
    EXPECT_EQ(g.Stat(u"n1"), 2);
}

TEST(BinarySequence, BinsRepeatsAndHeldCounterSaturates)
{
    Gen g(u"BINS", 1.0, {{u"t3", 2}, {u"t4", 0}, {u"RPT", 1}});  // times 1, 2, 2: period 2
    ASSERT_EQ(g.Init(), XR_OK);
    g.Set(u"START", 1);
    EXPECT_EQ(g.Run(6, u"Y"), (std::vector<double>{0, 1, 0, 1, 0, 1}));

    Gen h(u"BINS", 1.0);
    ASSERT_EQ(h.Init(), XR_OK);
    h.Set(u"START", 1);
    h.Run(10, u"Y");
    const bool y = h.Out(u"Y") != 0.0;
    XLong2AnyVar(h.R().Stat(u"icycle"), 2147483646);
    h.Run(3, u"Y");
    EXPECT_EQ(h.Stat(u"icycle"), 2147483647.0);  // held, never wraps to the switching times
    EXPECT_EQ(h.Out(u"Y") != 0.0, y);
}

TEST(BinarySequence, BinsStartWithoutPeriodStaysStopped)
{
    Gen g(u"BINS", 1.0, {{u"Y0", 1}});
    ASSERT_EQ(g.Init(), XR_OK);
    g.R().Seq().m_dPeriod = 0.0;
    g.Set(u"START", 1);
    EXPECT_EQ(g.Step(), XR_NO_PERIOD);
    EXPECT_EQ(g.Stat(u"RUNF"), 0);
    g.R().Seq().m_dPeriod = 1.0;
    EXPECT_EQ(g.Step(), XR_OK);  // START still true: no new edge, so the output is Y0
    EXPECT_EQ(g.Out(u"Y"), 1);
}

TEST(PulseGenerator, WidthPendingRequestsAndRestart)
{
    Gen g(u"MP", 0.1, {{u"pwidth", 0.25}});
    ASSERT_EQ(g.Init(), XR_OK);
    EXPECT_EQ(g.Stat(u"npwidth"), 3);
    g.Set(u"BSTATE", 1);
    g.Step();
    EXPECT_EQ(g.In(u"BSTATE"), 0);  // taken and cleared in the first step
    EXPECT_EQ(g.Out(u"Y"), 1);
    EXPECT_EQ(g.Run(4, u"Y"), (std::vector<double>{1, 1, 0, 0}));

    // A request during the pulse stays pending and follows without a gap.
    g.Set(u"BSTATE", 1);
    g.Step();
    g.Set(u"BSTATE", 1);
    EXPECT_EQ(g.Run(7, u"Y"), (std::vector<double>{1, 1, 1, 1, 1, 0, 0}));

    // With RPTF the request restarts the width at once.
    g.Set(u"RPTF", 1);
    g.Set(u"BSTATE", 1);
    g.Run(2, u"Y");
    g.Set(u"BSTATE", 1);
    EXPECT_EQ(g.Run(4, u"Y"), (std::vector<double>{1, 1, 1, 0}));

    Gen z(u"MP", 0.1, {{u"pwidth", 0}});
    ASSERT_EQ(z.Init(), XR_OK);
    z.Set(u"BSTATE", 1);
    EXPECT_EQ(z.Run(3, u"Y"), (std::vector<double>{1, 0, 0}));
}

// ---- ANLS -----------------------------------------------------------------------------------

TEST(PiecewiseLinear, ShapesOfTheNodeTables)
{
    struct Case {
        const char* what;
        std::vector<PinVal> params;
        std::vector<double> y;
        std::vector<double> is;  // empty: not checked
    } cases[] = {
        {"defaults", {}, {0, 1, 0, 0, 0, 0}, {0, 2, 3, 3, 3, 3}},
        {"defaults repeated", {{u"RPT", 1}}, {0, 1, 0, 1, 0, 1}, {0, 2, 0, 2, 0, 2}},
        {"ramp",
         {{u"t1", 4}, {u"y1", 2}, {u"t2", 4}, {u"y2", 2}, {u"t3", 4}, {u"y3", 2}, {u"t4", 4},
          {u"y4", 2}},
         {0, 0.5, 1.0, 1.5, 2.0, 2.0, 2.0},
         {}},
        {"jump at 0", {{u"t1", 0}, {u"y1", 5}, {u"t2", 0}, {u"y2", 5}, {u"t3", 0}, {u"y3", 5},
                       {u"t4", 0}, {u"y4", 5}},
         {5, 5, 5}, {}},
        {"node back in time", {{u"t1", 2}, {u"y1", 4}, {u"t2", 1}}, {0, 2, 4, 4, 4}, {}},
        {"negative first node", {{u"t1", -2}, {u"y1", 4}}, {0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gen g(u"ANLS", 1.0, c.params);
        ASSERT_EQ(g.Init(), XR_OK);
        g.Set(u"RUN", 1);
        std::vector<double> y, is;
        for (size_t k = 0; k < c.y.size(); ++k) {
            g.Step();
            y.push_back(g.Out());
            is.push_back(g.OutL(u"is"));
        }
        ASSERT_EQ(y.size(), c.y.size());
        for (size_t k = 0; k < y.size(); ++k)
            EXPECT_NEAR(y[k], c.y[k], 1e-12) << k;
        if (!c.is.empty()) {
            EXPECT_EQ(is, c.is);
        }
    }
}

TEST(PiecewiseLinear, RunFallingReturnsToY0AndRestarts)
{
    Gen g(u"ANLS", 1.0, {{u"y0", -1}, {u"t1", 2}, {u"y1", 1}, {u"t2", 2}, {u"t3", 2}, {u"t4", 2},
                         {u"y2", 1}, {u"y3", 1}, {u"y4", 1}});
    ASSERT_EQ(g.Init(), XR_OK);
    EXPECT_EQ(g.Out(), -1);
    g.Set(u"RUN", 1);  // true already at the first step after Init: starts there
    EXPECT_EQ(g.Run(3), (std::vector<double>{-1, 0, 1}));
    g.Set(u"RUN", 0);
    g.Step();
    EXPECT_EQ(g.Out(), -1);
    EXPECT_EQ(g.OutL(u"is"), 0);
    g.Set(u"RUN", 1);
    EXPECT_EQ(g.Run(3), (std::vector<double>{-1, 0, 1}));
}

// ---- PRBS -----------------------------------------------------------------------------------

TEST(PseudoRandomBinary, PhasesOfADefaultSequence)
{
    XSRand(7);
    Gen g(u"PRBS", 1.0);
    ASSERT_EQ(g.Init(), XR_OK);
    g.Set(u"START", 1);
    g.Step();
    EXPECT_EQ(g.Out(), 1.0);
    EXPECT_EQ(g.Out(u"BSY"), 1);
    for (int k = 1; k <= 10; ++k) {
        g.Step();
        if (k < 10) {
            EXPECT_TRUE(g.Out() == 1.0 || g.Out() == -1.0) << k;
        }
        EXPECT_EQ(g.Out(u"BSY"), 1) << k;
    }
    EXPECT_EQ(g.Out(), 0.0);  // the tenth generated step ends the sequence
    g.Set(u"START", 0);
    g.Step();
    EXPECT_EQ(g.Out(u"BSY"), 1);
    g.Set(u"START", 1);  // rising during the settling period: ignored
    g.Step();
    EXPECT_EQ(g.Out(u"BSY"), 0);  // iwaitt reached 2
    EXPECT_EQ(g.Out(), 0.0);
    g.Run(3);  // START held after the settling period: no new sequence
    EXPECT_EQ(g.Out(u"BSY"), 0);
}

TEST(PseudoRandomBinary, SwitchingProbability)
{
    // swprob 0: valhi throughout; swprob 1: a change at every switching instant (the draw
    // r = 32767 alone does not change, replayed here from the same seed).
    for (double prob : {0.0, 1.0}) {
        SCOPED_TRACE(prob);
        XSRand(3);
        Gen g(u"PRBS", 1.0, {{u"swprob", prob}, {u"seqt", 200}});
        ASSERT_EQ(g.Init(), XR_OK);
        g.Set(u"START", 1);
        std::vector<double> y = g.Run(201);
        XSRand(3);
        bool high = true;
        for (size_t k = 1; k < y.size(); ++k) {
            if (XRand() / 32767.0 < prob)
                high = !high;
            EXPECT_EQ(y[k], k == 200 ? 0.0 : high ? 1.0 : -1.0) << k;
        }
    }
    // swprob 0.2 over 20 000 instants: the count of changes within five standard deviations.
    XSRand(11);
    Gen g(u"PRBS", 1.0, {{u"seqt", 20001}});
    ASSERT_EQ(g.Init(), XR_OK);
    g.Set(u"START", 1);
    const std::vector<double> y = g.Run(20001);
    int changes = 0;
    for (size_t k = 1; k < y.size(); ++k)
        changes += y[k] != y[k - 1] ? 1 : 0;
    EXPECT_NEAR(changes, 4000, 5 * std::sqrt(20000 * 0.2 * 0.8));
}

TEST(PseudoRandomBinary, BreakAndSlowSwitching)
{
    Gen g(u"PRBS", 1.0, {{u"val0", 0.5}});
    ASSERT_EQ(g.Init(), XR_OK);
    g.Set(u"START", 1);
    g.Set(u"BRK", 1);  // in the start step: stays idle
    g.Step();
    EXPECT_EQ(g.Out(), 0.5);
    EXPECT_EQ(g.Out(u"BSY"), 0);
    EXPECT_EQ(g.Stat(u"INIT"), 1);

    // Switching every 3 steps: levels change only at steps 3, 6, 9 of the sequence.
    XSRand(5);
    Gen s(u"PRBS", 1.0, {{u"swper", 3}, {u"swprob", 1}});
    ASSERT_EQ(s.Init(), XR_OK);
    s.Set(u"START", 1);
    const std::vector<double> y = s.Run(10);
    EXPECT_EQ(y, (std::vector<double>{1, 1, 1, -1, -1, -1, 1, 1, 1, -1}));
}

// ---- DATE_ and TIME -------------------------------------------------------------------------

XLARGE s_llFixedNs = 0;
XLARGE FixedClock() { return s_llFixedNs; }

// The time zone of the process for the duration of a test.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz)
    {
        const char* old = std::getenv("TZ");
        m_bHad = old != nullptr;
        if (m_bHad)
            m_sOld = old;
        setenv("TZ", tz, 1);
        tzset();
        m_pfnOld = OSSetWallClockSource(&FixedClock);
    }
    ~ZoneGuard()
    {
        OSSetWallClockSource(m_pfnOld);
        if (m_bHad)
            setenv("TZ", m_sOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_bHad = false;
    std::string m_sOld;
    PFN_OSWALLCLOCK m_pfnOld = nullptr;
};

TEST(Calendar, FieldsUnderAFixedClock)
{
    // 2014-07-12 is a Saturday. The zone "IST-5:30" is 5 h 30 min east of UTC.
    ZoneGuard zone("IST-5:30");
    struct Case {
        XLARGE secs;  // since 1970 UTC
        double tz;
        std::vector<double> date;  // year, month, day, dow
        std::vector<double> time;  // hour, min, sec
    } cases[] = {
        {1405160430, 2, {2014, 7, 12, 6}, {10, 20, 30}},  // 10:20:30 UTC
        {1405160430, 1, {2014, 7, 12, 6}, {15, 50, 30}},
        {1405160430, 0, {2014, 7, 12, 6}, {10, 20, 30}},  // outside the range: UTC
        {1405160430, 3, {2014, 7, 12, 6}, {10, 20, 30}},
        {1405202400, 1, {2014, 7, 13, 0}, {3, 30, 0}},    // 22:00 UTC: Sunday in the zone
        {946684799, 2, {1999, 12, 31, 5}, {23, 59, 59}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.secs) + " tz " + std::to_string(c.tz));
        s_llFixedNs = c.secs * 1000000000LL + 999999999LL;  // milliseconds are dropped
        Gen d(u"DATE_", 0.1, {{u"tz", c.tz}});
        Gen t(u"TIME", 0.1, {{u"tz", c.tz}});
        ASSERT_EQ(d.Init(), XR_OK);
        ASSERT_EQ(t.Init(), XR_OK);
        ASSERT_EQ(d.Step(), XR_OK);
        ASSERT_EQ(t.Step(), XR_OK);
        EXPECT_EQ((std::vector<double>{d.Out(u"year"), d.Out(u"month"), d.Out(u"day"),
                                       d.Out(u"dow")}),
                  c.date);
        EXPECT_EQ((std::vector<double>{t.Out(u"hour"), t.Out(u"min"), t.Out(u"sec")}), c.time);
    }
}

}  // namespace
