// Process models of the MODEL group stepped through the registry's factories: sampled step
// responses against the continuous formulas (the discretisation is exact for a held input),
// dead times split into whole periods and a fraction, recomputation on parameter changes, the
// ring limits, and the motorised valve's travel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "../ModelBlocks.h"
#include "../Sod2Numerics.h"
#include "ControlHarness.h"
#include "common/XArrValue.h"
#include "platform/XResult.h"

using namespace controltest;

namespace {

constexpr double kT = 0.1;

// The sampled output y_k equals f(kT - del) (0 before the dead time has passed).
void ExpectResponse(const std::vector<double>& y, double del, const std::function<double(double)>& f)
{
    for (size_t k = 0; k < y.size(); ++k) {
        const double t = static_cast<double>(k) * kT - del;
        const double want = t < -1e-12 ? 0.0 : f(std::max(t, 0.0));
        ASSERT_NEAR(y[k], want, 1e-12 * std::max(1.0, std::fabs(want))) << "step " << k;
    }
}

// k0 / ((tau1 s + 1)(tau2 s + 1)), unit step.
double LagStep(double k0, double tau1, double tau2, double t)
{
    return k0 * (1.0 - (tau1 * std::exp(-t / tau1) - tau2 * std::exp(-t / tau2)) / (tau1 - tau2));
}

struct DeadTime {
    double del;
    long idel;
    double ht;
};
// Dead times 0, T and 2.5 T: whole periods plus one, and the fraction below one period.
const DeadTime kDeadTimes[] = {{0.0, 1, 0.0}, {kT, 2, 0.0}, {2.5 * kT, 3, 0.5 * kT}};

TEST(ModelBlocks, MdlStepResponseIsTheContinuousOne)
{
    for (const DeadTime& d : kDeadTimes) {
        SCOPED_TRACE(d.del);
        Blocks m({u"MDL"}, kT);
        const std::string p = "k0=2 tau1=1 tau2=2 del=" + std::to_string(d.del);
        m.Set(p.c_str());
        ASSERT_EQ(m.Init(), XR_OK);
        EXPECT_EQ(m.Get("idel"), d.idel);
        EXPECT_NEAR(m.Get("ht"), d.ht, 1e-15);
        m.Set("u=1");
        ExpectResponse(m.Run(120, "y"), d.del, [](double t) { return LagStep(2.0, 1.0, 2.0, t); });
    }
}

TEST(ModelBlocks, FopdtStepResponseIsTheContinuousOne)
{
    for (const DeadTime& d : kDeadTimes) {
        SCOPED_TRACE(d.del);
        Blocks m({u"FOPDT"}, kT);
        const std::string p = "k0=2 del=" + std::to_string(d.del);
        m.Set(p.c_str());
        ASSERT_EQ(m.Init(), XR_OK);
        EXPECT_EQ(m.Get("idel"), d.idel);
        EXPECT_NEAR(GetDoubleFromAnyVar(m.b()->GetStatAddr(FOPDT::STAT_TAU)), d.ht, 1e-15);
        m.Set("u=1");
        ExpectResponse(m.Run(80, "y"), d.del, [](double t) { return 2.0 * (1.0 - std::exp(-t)); });
    }
}

// Matrices of the states against the numerics for the coefficients in use.
void ExpectMatrices(Blocks& m, double T)
{
    const double a0 = m.Get("a0"), a1 = m.Get("a1"), ht = m.Get("ht");
    double f[4], t[4], p[4], g[4], h[4];
    MdlExpA(a0, a1, T, &f[0], &f[1], &f[2], &f[3]);
    MdlExpA(a0, a1, T - ht, &t[0], &t[1], &t[2], &t[3]);
    MdlIntExpA(a0, a1, ht, &p[0], &p[1], &p[2], &p[3]);
    MdlMul22(t[0], t[1], t[2], t[3], p[0], p[1], p[2], p[3], &g[0], &g[1], &g[2], &g[3]);
    MdlIntExpA(a0, a1, T - ht, &h[0], &h[1], &h[2], &h[3]);
    const char* names[] = {"11", "12", "21", "22"};
    for (int j = 0; j < 4; ++j) {
        SCOPED_TRACE(names[j]);
        EXPECT_EQ(m.Get(("f" + std::string(names[j])).c_str()), f[j]);
        EXPECT_EQ(m.Get(("t" + std::string(names[j])).c_str()), t[j]);
        EXPECT_EQ(m.Get(("p" + std::string(names[j])).c_str()), p[j]);
        EXPECT_EQ(m.Get(("g" + std::string(names[j])).c_str()), g[j]);
        EXPECT_EQ(m.Get(("h" + std::string(names[j])).c_str()), h[j]);
        EXPECT_EQ(m.Get(("r" + std::string(names[j])).c_str()), 0.0);
    }
}

TEST(ModelBlocks, MdlParametersInUse)
{
    struct Row {
        const char* params;
        double rdel, rtau1, rtau2;
        long idel;
        double ht;
    } rows[] = {
        {"del=-1", 0.0, 1.0, 2.0, 1, 0.0},                  // a negative dead time acts as 0
        {"tau1=0.05 tau2=-3", 0.0, kT, kT, 1, 0.0},          // time constants below T act as T
        {"del=500", 500.0, 1.0, 2.0, 998, 0.0},             // 5000 T: cut to the ring
        {"del=1e300", 1e300, 1.0, 2.0, 998, 0.0},           // compared before any conversion
        {"del=inf", INFINITY, 1.0, 2.0, 998, 0.0},
        {"del=99.85", 99.85, 1.0, 2.0, 998, 0.0},           // 998.5 periods: beyond the ring
        {"del=99.75", 99.75, 1.0, 2.0, 998, 0.05},          // 997.5 periods still fit
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Blocks m({u"MDL"}, kT);
        m.Set(r.params);
        ASSERT_EQ(m.Init(), XR_OK);
        EXPECT_EQ(m.Get("rdel"), r.rdel);
        EXPECT_EQ(m.Get("rtau1"), r.rtau1);
        EXPECT_EQ(m.Get("rtau2"), r.rtau2);
        EXPECT_EQ(m.Get("idel"), r.idel);
        EXPECT_NEAR(m.Get("ht"), r.ht, 1e-9);
        EXPECT_EQ(XArrItemCount(m.b()->GetArrAddr(0)), r.idel);  // zeros ahead of the input
        ExpectMatrices(m, kT);
        EXPECT_EQ(m.b()->Main(), XR_OK);
    }
}

TEST(ModelBlocks, MdlParameterChangeRecomputesWithoutTouchingTheState)
{
    Blocks m({u"MDL"}, kT);
    ASSERT_EQ(m.Init(), XR_OK);
    m.Set("u=1");
    m.Run(30, "y");
    const double x1 = m.Get("x10");
    m.Set("tau1=3 k0=4");
    // The change is taken over by the next step's input update; y comes from the old state.
    ASSERT_EQ(m.b()->Main(), XR_OK);
    EXPECT_EQ(m.Get("rtau1"), 3.0);
    EXPECT_DOUBLE_EQ(m.Get("y"), 4.0 / 6.0 * x1);
    EXPECT_DOUBLE_EQ(m.Get("b0"), 4.0 / 6.0);
    EXPECT_DOUBLE_EQ(m.Get("a1"), 5.0 / 6.0);
    EXPECT_NE(m.Get("x10"), x1);
    ExpectMatrices(m, kT);
}

TEST(ModelBlocks, RingAboveShortCountsIsFilledAndLimited)
{
    // 40000 samples: beyond what a 16-bit fill counter could count.
    Blocks m({u"MDL"}, kT);
    std::vector<double> data(40000);
    _XABV* B = m.b()->GetArrAddr(0);
    B->lByteSize = static_cast<XLONG>(data.size() * sizeof(double));
    B->pData = reinterpret_cast<XBYTE*>(data.data());
    m.Set("del=1e9");
    ASSERT_EQ(m.Init(), XR_OK);
    EXPECT_EQ(m.Get("idel"), 39998);
    EXPECT_EQ(XArrItemCount(B), 39998);
    m.Set("u=1");
    for (double y : m.Run(50, "y"))
        EXPECT_EQ(y, 0.0);
}

TEST(ModelBlocks, RingAndPeriodAreChecked)
{
    for (const XCHAR* cls : {u"MDL", u"MDLI", u"SOPDT", u"FOPDT"}) {
        SCOPED_TRACE(N(cls));
        {
            Blocks m({cls}, kT);
            m.b()->GetArrAddr(0)->lByteSize = 16;  // two samples: no room for a dead time
            EXPECT_EQ(m.Init(), XR_RANGE_CHECK);
            EXPECT_EQ(m.b()->Main(), XR_RANGE_CHECK);
        }
        {
            Blocks m({cls}, kT);
            _XABV* B = m.b()->GetArrAddr(0);
            B->avi = static_cast<XWORD>(XAviOfType(XAV_BYTE) | XAE_ACTIVE);
            EXPECT_EQ(m.Init(), XR_INVALID_VAR_TYPE);
        }
        {
            Blocks m({cls}, kT);
            m.b()->GetArrAddr(0)->avi |= XAE_STOP_FULL;  // pushes would stop: refused
            EXPECT_EQ(m.Init(), XR_RANGE_CHECK);
        }
    }
    for (const XCHAR* cls : {u"MDL", u"SOPDT", u"FOPDT"}) {
        Blocks m({cls}, 0.0);
        EXPECT_EQ(m.Init(), XR_NO_PERIOD) << N(cls);
    }
}

TEST(ModelBlocks, MdliEqualsMdlAndRecomputesOnlyOnChange)
{
    Blocks m({u"MDL", u"MDLI"}, kT);
    m.Set("k0=2 tau1=1 tau2=2 del=0.25", 0);
    m.Set("k0=2 tau1=1 tau2=2 del=0.25", 1);
    ASSERT_EQ(m.InitAll(), XR_OK);
    EXPECT_EQ(m.Get("xtau1", 1), 1.0);
    EXPECT_EQ(m.Get("xtau2", 1), 2.0);
    EXPECT_EQ(XArrItemCount(m.b(1)->GetArrAddr(0)), 1000);  // the whole ring
    m.Set("u=1", 0);
    m.Set("u=1", 1);
    for (int k = 0; k < 60; ++k) {
        ASSERT_TRUE(m.Tick());
        ASSERT_EQ(m.Get("y", 1), m.Get("y", 0)) << k;
    }
    EXPECT_EQ(m.Get("xk0", 1), 2.0);
    EXPECT_EQ(m.Get("xdel", 1), 0.25);
    EXPECT_EQ(m.Get("idel", 1), 3);

    // Inputs that stay equal: no recomputation (a marked matrix state stays).
    m.Set("f11=123", 1);
    ASSERT_TRUE(m.Tick());
    EXPECT_EQ(m.Get("f11", 1), 123.0);
    // A changed input: recomputed.
    m.Set("tau2=2.5", 1);
    ASSERT_TRUE(m.Tick());
    EXPECT_EQ(m.Get("rtau2", 1), 2.5);
    EXPECT_NE(m.Get("f11", 1), 123.0);
}

TEST(ModelBlocks, MdliWithoutPeriodFailsOnlyWhenItRecomputes)
{
    Blocks m({u"MDLI"}, 0.0);
    m.Set("tau1=1.5 tau2=2");
    ASSERT_EQ(m.Init(), XR_OK);
    EXPECT_EQ(m.b()->Main(), XR_NO_PERIOD);
    EXPECT_EQ(m.Get("xtau2"), 2.0);  // stored before the failure
    EXPECT_EQ(m.b()->Main(), XR_OK);
}

TEST(ModelBlocks, SopdtRealPolesEqualsMdl)
{
    Blocks m({u"MDL", u"SOPDT"}, kT);
    m.Set("k0=1.5 tau1=1 tau2=2 del=0.25", 0);
    m.Set("itf=2 k0=1.5 tau=0 tau1=1 tau2=2 del=0.25", 1);
    ASSERT_EQ(m.InitAll(), XR_OK);
    m.Set("u=1", 0);
    m.Set("u=1", 1);
    for (int k = 0; k < 80; ++k) {
        ASSERT_TRUE(m.Tick());
        ASSERT_EQ(m.Get("y", 1), m.Get("y", 0)) << k;
    }
}

TEST(ModelBlocks, SopdtFormsAgainstTheirStepResponses)
{
    struct Row {
        const char* params;
        std::function<double(double)> y;
    } rows[] = {
        // Complex poles: k0 om^2 / (s^2 + 2 xi om s + om^2).
        {"itf=3 k0=1 om=2 xi=0.3 tau=0",
         [](double t) {
             const double xi = 0.3, om = 2.0, wd = om * std::sqrt(1 - xi * xi);
             return 1 - std::exp(-xi * om * t) *
                            (std::cos(wd * t) + xi / std::sqrt(1 - xi * xi) * std::sin(wd * t));
         }},
        // Integrating: k0 / (s (tau1 s + 1)).
        {"itf=4 k0=1.5 tau=0 tau1=1",
         [](double t) { return 1.5 * (t - (1 - std::exp(-t))); }},
        // General form with a zero: (s + 1) / (s^2 + s + 1) (the defaults).
        {"",
         [](double t) {
             const double wd = std::sqrt(0.75);
             return 1 - std::exp(-t / 2) * (std::cos(wd * t) - 0.5 / wd * std::sin(wd * t));
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Blocks m({u"SOPDT"}, kT);
        m.Set(r.params);
        ASSERT_EQ(m.Init(), XR_OK);
        m.Set("u=1");
        ExpectResponse(m.Run(300, "y"), 0.0, r.y);
    }
}

TEST(ModelBlocks, SopdtIntegratingSlopeTendsToTheGain)
{
    Blocks m({u"SOPDT"}, kT);
    m.Set("itf=4 k0=1.5 tau=0.5 tau1=1");
    ASSERT_EQ(m.Init(), XR_OK);
    m.Set("u=1");
    const std::vector<double> y = m.Run(300, "y");
    EXPECT_NEAR((y[299] - y[298]) / kT, 1.5, 1e-9);
    EXPECT_GT(y[299], y[200] + 10.0);  // grows without bound
}

TEST(ModelBlocks, SopdtNaturalFrequencyAndFormOutOfRange)
{
    Blocks m({u"SOPDT"}, kT);
    m.Set("itf=3 om=0");
    ASSERT_EQ(m.Init(), XR_OK);
    EXPECT_EQ(m.Get("rom"), 100 * kT);
    EXPECT_EQ(m.Get("a0"), 100.0);
    m.Set("itf=9 om=2");  // coefficients stay; the matrices and rom follow the parameters
    ASSERT_EQ(m.b()->Main(), XR_OK);
    EXPECT_EQ(m.Get("rom"), 2.0);
    EXPECT_EQ(m.Get("a0"), 100.0);
    ExpectMatrices(m, kT);
}

TEST(ModelBlocks, SopdtLogsItsMatricesAtEachStartWhenTraced)
{
    Blocks m({u"SOPDT"}, kT);
    {
        TraceCapture cap(0x4000);
        ASSERT_EQ(m.Init(), XR_OK);  // block trace flag off
        EXPECT_EQ(cap.Lines(), "");
    }
    m.b()->AddRTFlags(XRTF_TRACE);
    {
        TraceCapture cap(0x8000);
        ASSERT_EQ(m.Init(), XR_OK);  // print flag off
        EXPECT_EQ(cap.Lines(), "");
    }
    TraceCapture cap(0x4000);
    ASSERT_EQ(m.b()->Init(1), XR_OK);
    const std::string s = cap.Lines();
    char f[256];
    std::snprintf(f, sizeof(f), "SOPDT, f11,f12,f21,f22: %f %f %f %f\n", m.Get("f11"),
                  m.Get("f12"), m.Get("f21"), m.Get("f22"));
    EXPECT_EQ(s.rfind(f, 0), 0u) << s;
    EXPECT_NE(s.find("SOPDT, g11,g12,g21,g22: "), std::string::npos);
    EXPECT_NE(s.find("SOPDT, h11,h12,h21,h22: "), std::string::npos);
    EXPECT_NE(s.find("SOPDT, p11,p12,p21,p22,ht: "), std::string::npos);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 4);
}

TEST(ModelBlocks, FopdtGainActsAtTheOutputAndShortTimeConstants)
{
    Blocks m({u"FOPDT"}, kT);
    ASSERT_EQ(m.Init(), XR_OK);
    m.Set("u=1");
    m.Run(10, "y");
    const double x = m.Get("x10");
    m.Set("k0=3");
    ASSERT_EQ(m.b()->Main(), XR_OK);
    EXPECT_DOUBLE_EQ(m.Get("y"), 3.0 * x);

    for (const char* p : {"tau=0", "tau=-2", "tau=0.1", "tau=0.05"}) {
        SCOPED_TRACE(p);
        Blocks s({u"FOPDT"}, kT);
        s.Set(p);
        ASSERT_EQ(s.Init(), XR_OK);
        EXPECT_EQ(s.Get("rtau1"), kT);
        EXPECT_DOUBLE_EQ(s.Get("f"), std::exp(-1.0));
    }
}

TEST(ModelBlocks, FopdtNameTauFindsTheInput)
{
    Blocks m({u"FOPDT"}, kT);
    XBlock* b = m.b();
    EXPECT_EQ(N(b->GetInName(FOPDT::IN_TAU)), "tau");
    EXPECT_EQ(N(b->GetStatName(FOPDT::STAT_TAU)), "tau");
    EXPECT_EQ(FindPin(b, u"tau"), &b->GetInAddr(FOPDT::IN_TAU)->xav);
}

// ---- MVD ------------------------------------------------------------------------------------

TEST(ValveDrive, TravelPerStepWithHalfStepsAtStartAndStop)
{
    Blocks m({u"MVD"}, kT);
    ASSERT_EQ(m.Init(), XR_OK);
    m.Set("UP=1");
    const std::vector<double> y = m.Run(102, "y");
    EXPECT_NEAR(y[0], 0.005, 1e-15);
    EXPECT_NEAR(y[1], 0.015, 1e-15);
    EXPECT_NEAR(y[99], 0.995, 1e-12);
    EXPECT_EQ(y[100], 1.0);
    EXPECT_EQ(y[101], 1.0);
    EXPECT_EQ(m.Get("HS"), 1.0);
    EXPECT_EQ(m.Get("LS"), 0.0);

    // Reversed to DN for 10 steps (the trapezoid of +1 and -1 holds the first), then
    // released: half a step's travel in the step of the release.
    m.Set("UP=0 DN=1");
    m.Run(1, "y");
    EXPECT_EQ(m.Get("y"), 1.0);
    m.Run(9, "y");
    EXPECT_NEAR(m.Get("y"), 0.91, 1e-12);
    EXPECT_EQ(m.Get("HS"), 0.0);
    m.Set("DN=0");
    m.Run(1, "y");
    EXPECT_NEAR(m.Get("y"), 0.905, 1e-12);
    m.Run(1, "y");
    EXPECT_NEAR(m.Get("y"), 0.905, 1e-12);
    // Both commands stop the valve.
    m.Set("UP=1 DN=1");
    m.Run(5, "y");
    EXPECT_NEAR(m.Get("y"), 0.905, 1e-12);
}

TEST(ValveDrive, LimitsAndInitialPosition)
{
    struct Row {
        const char* params;
        double y;
        double hs, ls;
    } rows[] = {
        {"y0=0", 0.0, 0, 1},       // exactly at the lower limit: reached
        {"y0=1", 1.0, 1, 0},       // exactly at the upper limit
        {"y0=1.5", 1.0, 1, 0},     // outside: brought to the limit in the first step
        {"y0=-2", 0.0, 0, 1},
        {"y0=0.3 lolim=0.3 hilim=0.2", 0.3, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Blocks m({u"MVD"}, kT);
        m.Set(r.params);
        ASSERT_EQ(m.Init(), XR_OK);
        m.Run(1, "y");
        EXPECT_EQ(m.Get("y"), r.y);
        EXPECT_EQ(m.Get("HS"), r.hs);
        EXPECT_EQ(m.Get("LS"), r.ls);
    }
}

TEST(ValveDrive, ZeroTransitionTimeRunsToTheLimitWithoutInfinity)
{
    for (const char* tv : {"tv=0", "tv=-5", "tv=nan"}) {
        SCOPED_TRACE(tv);
        Blocks m({u"MVD"}, 1e6);
        m.Set(tv);
        m.Set("y0=0.5");
        ASSERT_EQ(m.Init(), XR_OK);
        m.Set("UP=1");
        m.Run(1, "y");
        EXPECT_EQ(m.Get("y"), 1.0);
        EXPECT_EQ(m.Get("HS"), 1.0);
        m.Set("UP=0");
        m.Run(2, "y");
        EXPECT_EQ(m.Get("y"), 1.0);
        EXPECT_TRUE(std::isfinite(m.Get("yi")));
    }
}

TEST(ValveDrive, WithoutPeriodNothingMoves)
{
    Blocks m({u"MVD"}, 0.0);
    m.Set("y0=0.5");
    ASSERT_EQ(m.Init(), XR_OK);
    m.Set("UP=1");
    EXPECT_EQ(m.b()->Main(), XR_NO_PERIOD);
    EXPECT_EQ(m.Get("yi"), 0.5);
    EXPECT_EQ(m.Get("u0"), 0.0);
}

}  // namespace
