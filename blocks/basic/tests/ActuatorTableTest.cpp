// Operator, actuator and table-driven blocks: the manual control unit's rate steps, pulse
// shaping and modulation, relays, the conditioner, the fuzzy controller and the setpoint
// programmer, as step sequences and worked examples; damaged tables never lead outside an
// array.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BasicHarness.h"
#include "StepHarness.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"

using namespace basictest;

namespace {

// A block in its rig with period T, array data filled with the class's default contents and
// pins set before Init.
class Blk {
public:
    Blk(const XCHAR* cls, double T, const char* pins = "") : m_Rig(Loaded(cls))
    {
        m_Rig.SetPeriod(T);
        m_Rig.AllocateArrays();
        FillDefaults(m_Rig.Block());
        for (const auto& [name, v] : ParsePins(pins))
            XDouble2AnyVar(FindPin(m_Rig.Block(), name), v);
    }
    XSHORT Init() { return m_Rig->Init(0); }
    XSHORT Step(const char* pins = "")
    {
        SetPins(m_Rig.Block(), pins);
        return m_Rig->Main();
    }
    double Get(const char* name) const
    {
        const std::string s(name);
        return GetDoubleFromAnyVar(FindPin(m_Rig.Block(), std::u16string(s.begin(), s.end())));
    }
    // The named pin after each of n steps.
    std::vector<double> Run(int n, const char* name, const char* pins = "")
    {
        std::vector<double> v;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(Step(pins), XR_OK);
            v.push_back(Get(name));
        }
        return v;
    }
    Rig& R() { return m_Rig; }
    XBlock* B() { return m_Rig.Block(); }

private:
    static const XCHAR* Loaded(const XCHAR* cls)
    {
        EXPECT_GE(LoadBasicLib(), 0);
        return cls;
    }
    Rig m_Rig;
};

std::vector<double> Rep(std::vector<double> pattern, int times)
{
    std::vector<double> v;
    for (int i = 0; i < times; ++i)
        v.insert(v.end(), pattern.begin(), pattern.end());
    return v;
}

// Steps at which a Boolean series is true, counted from 0.
std::vector<int> OnSteps(const std::vector<double>& v)
{
    std::vector<int> r;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0)
            r.push_back(static_cast<int>(i));
    return r;
}

// ---- MCU ------------------------------------------------------------------------------------

TEST(ManualControlUnit, RateGrowsWhileAButtonIsHeld)
{
    Blk m(u"MCU", 0.1, "LOC=1");
    ASSERT_EQ(m.Init(), XR_OK);
    EXPECT_EQ(m.Get("na"), 40);
    EXPECT_EQ(m.Get("nf"), 80);
    double prev = m.Get("x");
    for (int k = 1; k <= 120; ++k) {
        // tv follows y, so tracking adds nothing.
        const std::string pins = "UP=1 tv=" + std::to_string(m.Get("y"));
        ASSERT_EQ(m.Step(pins.c_str()), XR_OK);
        const double step = m.Get("y") - prev;
        prev = m.Get("y");
        const double want = k <= 41 ? 0.001 : k <= 81 ? 0.005 : 0.025;
        ASSERT_NEAR(step, want, 1e-9) << "step " << k;
    }
}

TEST(ManualControlUnit, ButtonsTrackingModesAndLimits)
{
    // Releasing, both buttons, and a change of direction start again at the first rate.
    Blk m(u"MCU", 0.1, "LOC=1 tt=1e9");
    ASSERT_EQ(m.Init(), XR_OK);
    for (int k = 0; k < 45; ++k)
        m.Step("UP=1");
    EXPECT_NEAR(m.Get("uib"), 5.0, 0);
    m.Step("UP=1 DN=1");
    EXPECT_EQ(m.Get("uib"), 1.0);
    EXPECT_EQ(m.Get("nsw"), 40);
    m.Step("UP=0 DN=0");
    for (int k = 0; k < 45; ++k)
        m.Step("UP=1");
    const double nsw = m.Get("nsw");
    const double x = m.Get("x");
    m.Step("UP=0 DN=1");  // direction change in one step: a new press, nsw kept
    EXPECT_EQ(m.Get("uib"), 1.0);
    EXPECT_EQ(m.Get("nsw"), nsw);
    EXPECT_NEAR(m.Get("x"), x - 0.001, 1e-6);

    // Remote mode outputs rv; x keeps tracking; tt below T tracks within one step.
    Blk r(u"MCU", 0.1, "tt=0.01");
    ASSERT_EQ(r.Init(), XR_OK);
    r.Step("rv=7 tv=3");
    EXPECT_EQ(r.Get("y"), 7);
    r.Step("tv=3");
    EXPECT_DOUBLE_EQ(r.Get("x"), 3.0);
    r.Step("LOC=1");
    EXPECT_DOUBLE_EQ(r.Get("y"), 3.0);

    // Limits act on y only; lolim above hilim gives lolim below it and hilim otherwise.
    Blk s(u"MCU", 0.1, "LOC=1 SATF=1 tt=0.01");
    ASSERT_EQ(s.Init(), XR_OK);
    s.Step("tv=5");
    s.Step("tv=5");
    EXPECT_EQ(s.Get("y"), 1.0);
    EXPECT_DOUBLE_EQ(s.Get("x"), 5.0);
    s.Step("tv=-5 lolim=2 hilim=1");
    s.Step("tv=-5");
    EXPECT_EQ(s.Get("y"), 2.0);
    s.Step("tv=0.5");
    s.Step("tv=3");
    EXPECT_EQ(s.Get("y"), 1.0);

    // tm 0 is taken as 1e-35; a new y0 sets x and the next step applies no tracking.
    Blk t(u"MCU", 0.1, "LOC=1 tm=0");
    ASSERT_EQ(t.Init(), XR_OK);
    EXPECT_EQ(t.Get("tma"), 1e-35);
    t.Step("UP=1");
    EXPECT_NEAR(t.Get("x"), 1e34, 1e20);
    Blk u(u"MCU", 0.1, "LOC=1");
    ASSERT_EQ(u.Init(), XR_OK);
    u.Step("tv=10");
    u.Step("y0=4 tv=10");
    EXPECT_EQ(u.Get("y"), 4.0);
    EXPECT_EQ(m.R()->Init(0), XR_OK);

    Blk z(u"MCU", 0.0);
    EXPECT_EQ(z.Init(), XR_NO_PERIOD);
}

// ---- POUT -----------------------------------------------------------------------------------

TEST(PulseOutput, MinimumWidthAndPause)
{
    Blk p(u"POUT", 0.1);
    ASSERT_EQ(p.Init(), XR_OK);
    EXPECT_EQ(p.Get("dn"), 10);
    EXPECT_EQ(p.Get("bn"), 10);
    // A one-step request at step 0: a pulse of ten steps (0..9) and a pause of ten (10..19);
    // a request from step 12 on, during the pause, starts its pulse when the pause ends.
    std::vector<double> y;
    for (int k = 0; k < 30; ++k) {
        p.Step(k == 0 || k >= 12 ? "U=1" : "U=0");
        y.push_back(p.Get("Y"));
    }
    std::vector<int> on = OnSteps(y);
    ASSERT_EQ(on.size(), 20u);
    EXPECT_EQ(on.front(), 0);
    EXPECT_EQ(on[9], 9);
    EXPECT_EQ(on[10], 20);

    Blk q(u"POUT", 0.1, "dtime=0 btime=0");
    ASSERT_EQ(q.Init(), XR_OK);
    EXPECT_EQ(q.Get("dn"), 1);
    EXPECT_EQ(q.Run(4, "Y", "U=1"), Rep({1}, 4));  // a held request gives one long pulse
}

// ---- PWM ------------------------------------------------------------------------------------

struct PwmRun {
    std::vector<int> up, dn;
};
PwmRun RunPwm(Blk& p, int steps, const char* pins)
{
    PwmRun r;
    for (int k = 0; k < steps; ++k) {
        EXPECT_EQ(p.Step(pins), XR_OK);
        if (p.Get("UP") != 0.0)
            r.up.push_back(k);
        if (p.Get("DN") != 0.0)
            r.dn.push_back(k);
    }
    return r;
}

TEST(PulseWidthModulation, WidthsPerDirectionAndAsymmetry)
{
    struct Case {
        const char* what;
        const char* params;
        const char* u;
        size_t up, dn;  // pulse steps in one period of 100
    } cases[] = {
        {"quarter up", "", "u=0.25", 25, 0},
        {"quarter down", "", "u=-0.25", 0, 25},
        {"below the minimum width", "", "u=0.0005", 0, 0},
        {"pause too short: full period", "", "u=0.995", 100, 0},
        {"asyfac 0.5 negative", "asyfac=0.5", "u=-0.5", 0, 25},
        {"asyfac 0.5 positive", "asyfac=0.5", "u=0.5", 50, 0},
        {"asyfac 2 positive", "asyfac=2", "u=0.5", 25, 0},
        {"asyfac 2 negative", "asyfac=2", "u=-0.5", 0, 50},
        {"negative asyfac acts as 1", "asyfac=-3", "u=-0.5", 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blk p(u"PWM", 0.1, c.params);
        ASSERT_EQ(p.Init(), XR_OK);
        EXPECT_EQ(p.Get("nper"), 100);
        const PwmRun r = RunPwm(p, 100, c.u);
        EXPECT_EQ(r.up.size(), c.up);
        EXPECT_EQ(r.dn.size(), c.dn);
        if (c.up > 0 && c.up < 100) {
            EXPECT_EQ(r.up.front(), 0);
        }
    }
}

TEST(PulseWidthModulation, DirectionChangeDelaySynchAndShortPeriods)
{
    // UP pulse of 97 steps ends 3 steps before the period end; with noff 10 the DN pulse of
    // the next period starts 7 steps in and ends 7 steps later than its width alone gives.
    Blk p(u"PWM", 0.1, "btime=0");
    ASSERT_EQ(p.Init(), XR_OK);
    EXPECT_EQ(p.Get("noff"), 10);
    PwmRun a = RunPwm(p, 100, "u=0.97");
    EXPECT_EQ(a.up.size(), 97u);
    PwmRun b = RunPwm(p, 100, "u=-0.2");
    ASSERT_EQ(b.dn.size(), 20u);
    EXPECT_EQ(b.dn.front(), 7);
    EXPECT_EQ(b.dn.back(), 26);
    // Delayed, but never past the period's end: a DN pulse ending 3 steps before the end,
    // then UP with a width of 95 starts at 7 and is cut at the period's end.
    EXPECT_EQ(RunPwm(p, 100, "u=-0.97").dn.size(), 97u);
    PwmRun c = RunPwm(p, 100, "u=0.95");
    ASSERT_FALSE(c.up.empty());
    EXPECT_EQ(c.up.front(), 7);
    ASSERT_FALSE(c.up.empty());
    EXPECT_EQ(c.up.back(), 99);

    // SYNCH: a change of u in the middle of a period restarts it at once.
    Blk s(u"PWM", 0.1, "SYNCH=1");
    ASSERT_EQ(s.Init(), XR_OK);
    RunPwm(s, 50, "u=0.1");
    s.Step("u=0.3");
    EXPECT_EQ(s.Get("iper"), 1);
    EXPECT_EQ(s.Get("UP"), 1);

    // A period shorter than half a step: nper 0, both outputs stay false.
    Blk z(u"PWM", 0.1, "pertm=0.04");
    ASSERT_EQ(z.Init(), XR_OK);
    EXPECT_EQ(z.Get("nper"), 0);
    const PwmRun r = RunPwm(z, 10, "u=0.5");
    EXPECT_TRUE(r.up.empty());
    EXPECT_TRUE(r.dn.empty());

    // A full-period pulse stays on across the boundary (cleared and set in the same step).
    Blk f(u"PWM", 0.1);
    ASSERT_EQ(f.Init(), XR_OK);
    EXPECT_EQ(RunPwm(f, 300, "u=1").up.size(), 300u);
}

// ---- TSE, RLY, ARLY -------------------------------------------------------------------------

TEST(Relays, SwitchingSequences)
{
    struct Case {
        const char* cls;
        const char* params;
        std::vector<double> u;
        const char* out;
        std::vector<double> want;
    } cases[] = {
        {"TSE", "", {0, 1.2, 0.8, 0.4, 1.0, -1.2, -0.7, -0.4}, "UP", {0, 1, 1, 0, 0, 0, 0, 0}},
        {"TSE", "", {0, 1.2, 0.8, 0.4, 1.0, -1.2, -0.7, -0.4}, "DN", {0, 0, 0, 0, 0, 1, 1, 0}},
        {"TSE", "epoff=2", {1.5, 1.2, 1.0}, "UP", {1, 1, 0}},  // ends at u <= ep
        {"TSE", "", {-1.0, 1.0}, "UP", {0, 0}},                // equal values switch nothing
        {"RLY", "", {0, 0.5, 1.5, 0, -0.9, -1.1, 0.9}, "y", {0, 0, 1, 1, 1, -1, -1}},
        {"RLY", "ep=-1 en=1", {0, -2}, "y", {1, -1}},  // ep < en: above ep gives ap first
        {"ARLY", "", {2, 1.2, 0.5, 0.5, -2, 0, 1.5}, "y", {1, 1, -1, -1, -1, 1, 1}},
        {"ARLY", "", {1.5}, "y", {0}},  // exactly en + tol does not switch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.params + " " + c.out);
        const std::string cls(c.cls);
        Blk b(std::u16string(cls.begin(), cls.end()).c_str(), 0.1, c.params);
        ASSERT_EQ(b.Init(), XR_OK);
        std::vector<double> got;
        for (double u : c.u) {
            const std::string pins = "u=" + std::to_string(u);
            ASSERT_EQ(b.Step(pins.c_str()), XR_OK);
            got.push_back(b.Get(c.out));
        }
        EXPECT_EQ(got, c.want);
    }
}

// ---- CNDR -----------------------------------------------------------------------------------

TEST(Conditioner, DefaultAndThreeNodeTables)
{
    struct Case {
        const char* pins;
        double y;
        double is;
    } identity[] = {
        {"u=0.5", 0.5, 1}, {"u=3", 1, 2}, {"u=3 SATF=0", 3, 2}, {"u=-1 SATF=1", -1, 0},
        {"u=-3", -1, 0},   {"u=-3 SATF=0", -3, 0},
    };
    Blk c(u"CNDR", 0.1);
    ASSERT_EQ(c.Init(), XR_OK);
    for (const Case& k : identity) {
        SCOPED_TRACE(k.pins);
        ASSERT_EQ(c.Step(k.pins), XR_OK);
        EXPECT_DOUBLE_EQ(c.Get("y"), k.y);
        EXPECT_EQ(c.Get("is"), k.is);
    }

    Blk t(u"CNDR", 0.1, "n=3");
    FillMatrix(t.R().Arr(u"up"), "[0 1 2]");
    FillMatrix(t.R().Arr(u"yp"), "[0 10 0]");
    ASSERT_EQ(t.Init(), XR_OK);
    t.Step("u=-5");
    EXPECT_EQ(t.Get("is"), 0);
    t.Step("u=1.5");  // from below the first node to segment 2 in one step
    EXPECT_DOUBLE_EQ(t.Get("y"), 5);
    EXPECT_EQ(t.Get("is"), 2);
    t.Step("u=1");
    EXPECT_DOUBLE_EQ(t.Get("y"), 10);
    EXPECT_EQ(t.Get("is"), 1);
    t.Step("u=50");  // across the whole table
    EXPECT_EQ(t.Get("is"), 3);
    EXPECT_DOUBLE_EQ(t.Get("y"), 0);
    ASSERT_EQ(t.R()->Init(1), XR_OK);  // warm: the search goes on from the stored segment
    t.Step("u=1.5");
    EXPECT_EQ(t.Get("is"), 2);
}

TEST(Conditioner, DamagedCountsStayInsideTheTables)
{
    // n beyond the arrays, n of 0 or 1, a stored segment far outside: clamped, output held.
    Blk c(u"CNDR", 0.1, "n=100000");
    ASSERT_EQ(c.Init(), XR_OK);
    ASSERT_EQ(c.Step("u=0.25"), XR_OK);
    EXPECT_EQ(c.Get("is"), 1);  // the search stops at the first node not below u
    EXPECT_DOUBLE_EQ(c.Get("y"), 0.25);
    XLong2AnyVar(c.R().Stat(u"isec"), 2000000000);
    c.Step("u=0.5 n=2");
    EXPECT_DOUBLE_EQ(c.Get("y"), 0.5);
    c.Step("u=0.3 n=0");
    EXPECT_DOUBLE_EQ(c.Get("y"), 0.5);  // held
    c.Step("u=3 n=1 SATF=0");
    EXPECT_DOUBLE_EQ(c.Get("y"), 0.5);  // one node cannot be extended: held
    c.Step("u=3 n=-7");
    EXPECT_DOUBLE_EQ(c.Get("y"), 0.5);

    Blk b(u"CNDR", 0.1);
    b.R().ResizeArray(1, 0);  // yp without data
    EXPECT_EQ(b.Init(), XR_RANGE_CHECK);
}

// ---- FLCU -----------------------------------------------------------------------------------

TEST(FuzzyController, WorkedExamples)
{
    struct Case {
        const char* pins;
        double y, ir, wr;
    } cases[] = {
        {"u=0 v=0", 0, 3, 0},
        {"u=-1 v=0", 1, 3, 0.5},
        {"u=-0.5 v=-0.5", 1.0 / 3, 3, 1.0 / 3},
        {"u=-5 v=0", 1, 3, 0.5},  // u limited to -1
        {"u=0 v=0", 1, 3, 0},     // no rule fires: y holds
    };
    Blk f(u"FLCU", 0.1);
    ASSERT_EQ(f.Init(), XR_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pins);
        ASSERT_EQ(f.Step(c.pins), XR_OK);
        EXPECT_NEAR(f.Get("y"), c.y, 1e-12);
        EXPECT_EQ(f.Get("ir"), c.ir);
        EXPECT_NEAR(f.Get("wr"), c.wr, 1e-12);
    }
    f.Step("nr=0 u=-1");
    EXPECT_NEAR(f.Get("y"), 1, 1e-12);
    EXPECT_EQ(f.Get("ir"), 0);
    EXPECT_EQ(f.Get("wr"), 0);

    // An output row with slope 1 on u: the rule output is the limited u.
    Blk s(u"FLCU", 0.1, "nr=1 ny=1");
    FillMatrix(s.R().Arr(u"sty"), "[0 1 0]");
    FillMatrix(s.R().Arr(u"rls"), "[0 0 1 50]");
    ASSERT_EQ(s.Init(), XR_OK);
    s.Step("u=0.3");
    EXPECT_NEAR(s.Get("y"), 0.3, 1e-12);
    s.Step("u=7");
    EXPECT_NEAR(s.Get("y"), 1.0, 1e-12);
}

TEST(FuzzyController, RulesOutsideTheTablesAreSkipped)
{
    // ny = 100 exceeds what sty holds (33 rows) and is clamped. Rule 1 names output row 40,
    // rule 2 membership function 4 of 3, rule 3 row 0: all skipped; rule 4 is sound.
    Blk f(u"FLCU", 0.1, "nr=4 ny=100");
    FillMatrix(f.R().Arr(u"rls"), "[1 1 40 100; 4 1 1 100; 1 1 0 100; 0 0 1 10]");
    ASSERT_EQ(f.Init(), XR_OK);
    ASSERT_EQ(f.Step("u=-1 v=-1"), XR_OK);
    EXPECT_EQ(f.Get("ir"), 4);
    EXPECT_DOUBLE_EQ(f.Get("wr"), 1.0);
    // nu, nv and nr far beyond their arrays: clamped, no read outside (ASan).
    ASSERT_EQ(f.Step("nu=1000000 nv=-3 nr=100000 ny=2000000000 u=0.2 v=0.1"), XR_OK);

    Blk b(u"FLCU", 0.1);
    b.R().Arr(u"rls")->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | XAE_ACTIVE);
    EXPECT_EQ(b.Init(), XR_INVALID_VAR_TYPE);  // a rule table of another element type
}

// ---- PRGM -----------------------------------------------------------------------------------

uint64_t s_llMs = 0;
double ManualMs() { return static_cast<double>(s_llMs); }

// The programmer's millisecond counter on a manual clock for the duration of a test.
class ManualCounter {
public:
    ManualCounter() : m_pfnOld(SetCurrentTimeHook(&ManualMs)) { s_llMs = 5000; }
    ~ManualCounter() { SetCurrentTimeHook(m_pfnOld); }

private:
    double (*m_pfnOld)();
};

// Steps the programmer with the manual counter advancing by T each step.
struct PrgmOut {
    double sp, isc, tsc, rt;
};
PrgmOut PrgmStep(Blk& p, const char* pins, double T = 1.0)
{
    s_llMs += static_cast<uint64_t>(T * 1000);
    EXPECT_EQ(p.Step(pins), XR_OK);
    return {p.Get("sp"), p.Get("isc"), p.Get("tsc"), p.Get("rt")};
}

TEST(SetpointProgrammer, DefaultCurveAndRepeat)
{
    ManualCounter clock;
    Blk p(u"PRGM", 1.0);
    ASSERT_EQ(p.Init(), XR_OK);
    PrgmOut o = PrgmStep(p, "");
    EXPECT_EQ(o.sp, 0);
    EXPECT_EQ(o.rt, 2);
    PrgmStep(p, "RUN=1");  // the start: nothing output
    o = PrgmStep(p, "RUN=1");
    EXPECT_EQ(o.sp, 1);
    EXPECT_EQ(o.isc, 1);
    EXPECT_EQ(o.rt, 1);
    EXPECT_EQ(p.Get("CNF"), 1);
    EXPECT_DOUBLE_EQ(p.Get("tt"), 1.0);
    o = PrgmStep(p, "RUN=1");
    EXPECT_EQ(o.sp, 0);
    EXPECT_EQ(o.isc, 2);
    EXPECT_EQ(o.tsc, 1);
    EXPECT_EQ(o.rt, 0);
    PrgmStep(p, "RUN=1");  // the end is detected: sp stays
    EXPECT_EQ(p.Get("istate"), 7);
    EXPECT_EQ(p.Get("sp"), 0);

    Blk r(u"PRGM", 1.0, "RPT=1");
    ASSERT_EQ(r.Init(), XR_OK);
    std::vector<double> sp;
    for (int k = 0; k < 10; ++k)
        sp.push_back(PrgmStep(r, "RUN=1").sp);
    // start, 1, 0, end, reset, start, 1, 0, end, reset
    EXPECT_EQ(sp, (std::vector<double>{0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_DOUBLE_EQ(r.Get("tt"), 2.0);  // restarted with the new start time
}

TEST(SetpointProgrammer, HoldOverrideAndContinue)
{
    ManualCounter clock;
    // Hold: sp, tsc and rt freeze, tt counts on, CNF false; release continues.
    Blk h(u"PRGM", 0.25);
    ASSERT_EQ(h.Init(), XR_OK);
    PrgmStep(h, "RUN=1", 0.25);
    PrgmStep(h, "RUN=1", 0.25);
    const PrgmOut before = PrgmStep(h, "RUN=1 HLD=1", 0.25);
    EXPECT_DOUBLE_EQ(before.sp, 0.5);
    for (int k = 0; k < 3; ++k) {
        const PrgmOut o = PrgmStep(h, "RUN=1 HLD=1", 0.25);
        EXPECT_EQ(o.sp, before.sp);
        EXPECT_EQ(o.rt, before.rt);
        EXPECT_EQ(h.Get("CNF"), 0);
    }
    EXPECT_DOUBLE_EQ(h.Get("tt"), 1.25);
    PrgmStep(h, "RUN=1 HLD=0", 0.25);
    EXPECT_DOUBLE_EQ(PrgmStep(h, "RUN=1", 0.25).sp, 0.75);

    // DEF: sp = spv while the time runs; after it ends, a ramp to the sector's end node.
    Blk d(u"PRGM", 0.25);
    ASSERT_EQ(d.Init(), XR_OK);
    PrgmStep(d, "RUN=1 DEF=1 spv=4", 0.25);
    EXPECT_DOUBLE_EQ(PrgmStep(d, "RUN=1 DEF=1 spv=4", 0.25).sp, 4);  // tsec 0.25
    EXPECT_DOUBLE_EQ(PrgmStep(d, "RUN=1 DEF=0 spv=4", 0.25).sp, 4);  // ends at tsec 0.5
    EXPECT_DOUBLE_EQ(PrgmStep(d, "RUN=1", 0.25).sp, 2.5);            // half way to y(1) = 1
    EXPECT_DOUBLE_EQ(d.Get("CNF"), 0);
    PrgmStep(d, "RUN=1", 0.25);  // reaches the node, back on the curve
    EXPECT_EQ(d.Get("istate"), 1);

    // Hold with CON, ind 3, trt 5: a ramp from the held value to y(3) in 5 time units, then
    // sector 4.
    Blk c(u"PRGM", 1.0, "n=5");
    FillMatrix(c.R().Arr(u"tm"), "[0 10 20 30 40 50]");
    FillMatrix(c.R().Arr(u"y"), "[0 10 20 30 40 50]");
    ASSERT_EQ(c.Init(), XR_OK);
    for (int k = 0; k < 3; ++k)
        PrgmStep(c, "RUN=1");
    PrgmStep(c, "RUN=1 HLD=1 CON=1 ind=3 trt=5");  // this step's curve value, then the hold
    EXPECT_DOUBLE_EQ(c.Get("sp"), 3);
    PrgmStep(c, "RUN=1 HLD=1 CON=1 ind=3 trt=5");
    std::vector<double> sp;
    for (int k = 0; k < 7; ++k) {
        PrgmStep(c, "RUN=1 HLD=0 ind=3 trt=5");
        sp.push_back(c.Get("sp"));
        if (k >= 1 && k <= 4) {
            EXPECT_EQ(c.Get("isc"), 3);
        }
    }
    // The step that ends the hold outputs nothing new; the ramp reaches y(3) after 5 units.
    EXPECT_EQ(sp, (std::vector<double>{3, 8.4, 13.8, 19.2, 24.6, 30, 31}));
    EXPECT_EQ(c.Get("isc"), 4);

    // An index the curve does not have ends the hold without a jump.
    Blk x(u"PRGM", 1.0);
    ASSERT_EQ(x.Init(), XR_OK);
    PrgmStep(x, "RUN=1");
    PrgmStep(x, "RUN=1 HLD=1 CON=1 ind=77");
    PrgmStep(x, "RUN=1 HLD=1 CON=1 ind=77");
    PrgmStep(x, "RUN=1 HLD=0 ind=77");
    EXPECT_EQ(x.Get("istate"), 1);
}

TEST(SetpointProgrammer, UnitsErrorsAndDamagedTables)
{
    ManualCounter clock;
    Blk m(u"PRGM", 1.0, "tmunits=2");
    ASSERT_EQ(m.Init(), XR_OK);
    PrgmStep(m, "RUN=1");
    for (int k = 0; k < 30; ++k)
        PrgmStep(m, "RUN=1");
    EXPECT_NEAR(m.Get("sp"), 0.5, 1e-12);  // 30 s = half a minute into the first sector
    EXPECT_NEAR(m.Get("tt"), 0.5, 1e-12);  // minutes

    Blk e(u"PRGM", 1.0);
    FillMatrix(e.R().Arr(u"tm"), "[0 2 2]");
    ASSERT_EQ(e.Init(), XR_OK);
    PrgmStep(e, "RUN=1");
    EXPECT_EQ(e.Get("E"), 1);

    // n beyond the arrays is clamped to the nodes they hold; arrays without data refuse Init.
    Blk n(u"PRGM", 1.0, "n=5000");
    ASSERT_EQ(n.Init(), XR_OK);
    EXPECT_EQ(n.Get("TMERR"), 1);  // the unused nodes are 0: not ascending
    Blk d(u"PRGM", 1.0);
    d.R().ResizeArray(1, 8);  // y holds a single node
    EXPECT_EQ(d.Init(), XR_RANGE_CHECK);
    Blk z(u"PRGM", 0.0);
    ASSERT_EQ(z.Init(), XR_OK);
    EXPECT_EQ(z.Step("RUN=1"), XR_NO_PERIOD);
}

}  // namespace
