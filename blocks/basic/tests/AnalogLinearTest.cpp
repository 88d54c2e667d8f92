// Integrators INTE and SINT, filters LPF and BPF, compensators LC and LLC: closed-form
// responses and each block's edge cases.
#include <gtest/gtest.h>

#include <cmath>

#include "AnalogHarness.h"

using namespace analogtest;

namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

// ---- INTE ---------------------------------------------------------------------------------------

TEST(AnalogInte, TrapezoidIsExactOnARamp)
{
    // u(t) = t from a reset at t = 0: y = t^2 / (2 ti) at every step.
    const double T = 0.1, ti = 2.0;
    auto r = Started(u"INTE", T, {{u"RUN", 1}, {u"ti", ti}});
    for (int k = 1; k <= 50; ++k) {
        const double y = StepU(*r, k * T);
        EXPECT_NEAR(y, (k * T) * (k * T) / (2 * ti), 1e-12) << k;
    }
}

TEST(AnalogInte, EdgeCases)
{
    struct Case {
        const char* what;
        std::vector<PinVal> init;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"ti 0 adds the mean of the current and previous input",
         {{u"RUN", 1}, {u"u", 1}},
         {{{}, {{u"y", 0.5}}}, {{}, {{u"y", 1.5}}}, {{}, {{u"y", 2.5}}}}},
        {"ti 10 s at T 0.1 s",
         {{u"RUN", 1}, {u"u", 1}, {u"ti", 10}},
         {{{}, {{u"y", 0.005}}}, {{}, {{u"y", 0.015}}}, {{}, {{u"y", 0.025}}}}},
        {"the first step starts from y0",
         {{u"y0", 3}},
         {{{}, {{u"y", 3}, {u"Q", 0}, {u"HY", 1}}}}},
        {"the output is not limited; HY flags it",
         {{u"RUN", 1}, {u"u", 1}},
         {{{}, {{u"y", 0.5}, {u"HY", 0}, {u"Q", 1}}},
          {{}, {{u"y", 1.5}, {u"HY", 1}, {u"LY", 0}}},
          {{}, {{u"y", 2.5}, {u"HY", 1}}}}},
        {"crossed limits set only LY below ymin",
         {{u"ymin", 5}, {u"ymax", -5}, {u"y0", 0.5}},
         {{{}, {{u"y", 0.5}, {u"LY", 1}, {u"HY", 0}}}}},
        {"R1 forces y0; the flags describe the value before the reset",
         {{u"RUN", 1}, {u"u", 4}, {u"y0", -2}, {u"R1", 1}},
         {{{}, {{u"y", -2}, {u"Q", 0}, {u"HY", 0}, {u"LY", 0}}},
          {{}, {{u"y", -2}, {u"x", -2}, {u"HY", 1}}}}},
        {"RUN false holds x while u0 follows u",
         {{u"RUN", 1}, {u"u", 1}},
         {{{}, {{u"y", 0.5}}},
          {{{u"RUN", 0}, {u"u", 3}}, {{u"y", 0.5}, {u"Q", 0}, {u"u0", 3}}},
          {{{u"u", 5}}, {{u"y", 0.5}, {u"u0", 5}}},
          {{{u"RUN", 1}, {u"u", 1}}, {{u"y", 3.5}, {u"Q", 1}}}}},
        {"RUN false and R1 true give y0",
         {{u"R1", 1}, {u"y0", 7}},
         {{{}, {{u"y", 7}, {u"x", 7}, {u"Q", 0}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Started(u"INTE", 0.1, c.init);
        RunSteps(*r, c.steps, 1e-12);
    }
}

TEST(AnalogInte, WarmInitKeepsStateAndNoPeriodChangesNothing)
{
    auto r = Started(u"INTE", 0.1, {{u"RUN", 1}, {u"u", 1}});
    RunSteps(*r, {{{}, {{u"y", 0.5}}}});
    EXPECT_EQ((*r)->Init(1), XR_OK);
    RunSteps(*r, {{{}, {{u"y", 1.5}, {u"u0", 1}, {u"CYCLE0", 0}}}});
    r->SetPeriod(0.0);
    RunSteps(*r, {{{{u"u", 9}}, {{u"y", 1.5}, {u"u0", 1}}, XR_NO_PERIOD}});
}

// ---- SINT ---------------------------------------------------------------------------------------

TEST(AnalogSint, EdgeCases)
{
    struct Case {
        const char* what;
        std::vector<PinVal> init;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the first step loads y0 limited to ymin .. ymax",
         {{u"y0", 5}, {u"u", 3}},
         {{{}, {{u"y", 1}}}, {{}, {{u"y", 1}}}}},
        {"T 0.1, ti 1, u 1: +0.1 per step after the first, up to ymax",
         {{u"u", 1}, {u"ymax", 0.35}},
         {{{}, {{u"y", 0}}},
          {{}, {{u"y", 0.1}}},
          {{}, {{u"y", 0.2}}},
          {{}, {{u"y", 0.3}}},
          {{}, {{u"y", 0.35}}}}},
        {"ti <= T adds u itself",
         {{u"u", 0.25}, {u"ti", 0.1}},
         {{{}, {{u"y", 0}}}, {{}, {{u"y", 0.25}}}, {{}, {{u"y", 0.5}}}}},
        {"ymin above ymax: ymin below it, else ymax",
         {{u"ymin", 2}, {u"ymax", -2}, {u"y0", 0}},
         {{{}, {{u"y", 2}}}, {{{u"u", 1000}, {u"ti", 0}}, {{u"y", -2}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Started(u"SINT", 0.1, c.init);
        RunSteps(*r, c.steps, 1e-12);
    }
    // A warm start continues without loading y0; no period gives -114.
    auto r = Started(u"SINT", 0.1, {{u"u", 1}, {u"y0", 0.5}});
    RunSteps(*r, {{{}, {{u"y", 0.5}}}, {{}, {{u"y", 0.6}}}}, 1e-12);
    EXPECT_EQ((*r)->Init(1), XR_OK);
    RunSteps(*r, {{{}, {{u"y", 0.7}}}}, 1e-12);
    r->SetPeriod(-1);
    RunSteps(*r, {{{}, {{u"y", 0.7}}, XR_NO_PERIOD}}, 1e-12);
}

// ---- LPF and BPF --------------------------------------------------------------------------------

TEST(AnalogFilter, LowPassCoefficientsAndStepResponse)
{
    auto r = Started(u"LPF", 0.1, {{u"fb", 1}, {u"xi", 0.707}});
    for (const PinVal& c : {PinVal{u"a0", 0.156368}, PinVal{u"a1", -1.168423},
                            PinVal{u"a2", 0.424231}, PinVal{u"b0", 0.063952},
                            PinVal{u"b1", 0.127904}, PinVal{u"b2", 0.063952}})
        EXPECT_NEAR(Pin(*r, c.name), c.v, 5e-7) << N(c.name);
    EXPECT_EQ(Pin(*r, u"b2"), Pin(*r, u"b0"));
    RunSteps(*r,
             {{{{u"u", 1}}, {{u"y", 0.0640}}},
              {{}, {{u"y", 0.2666}}},
              {{}, {{u"y", 0.5402}}},
              {{}, {{u"y", 0.7738}}},
              {{}, {{u"y", 0.9308}}}},
             5e-5);
    for (int k = 0; k < 200; ++k)
        StepU(*r, 1);
    EXPECT_NEAR(Pin(*r, u"y"), 1.0, 1e-12);
}

TEST(AnalogFilter, BandPassHasUnityGainAtTheWarpedFrequency)
{
    const double T = 0.1, fm = 1.0;
    auto r = Started(u"BPF", T, {{u"fm", fm}, {u"xi", 0.707}});
    for (const PinVal& c : {PinVal{u"a0", 0.156330}, PinVal{u"a1", -1.168311},
                            PinVal{u"a2", 0.424180}, PinVal{u"b0", 0.287910},
                            PinVal{u"b1", 0.0}, PinVal{u"b2", -0.287910}})
        EXPECT_NEAR(Pin(*r, c.name), c.v, 5e-7) << N(c.name);
    // The bilinear map moves the peak to atan(pi fm T) / (pi T); there a steady sine passes
    // with gain 1 and phase 0.
    const double fd = std::atan(kPi * fm * T) / (kPi * T);
    double worst = 0;
    for (int k = 0; k < 400; ++k) {
        const double u = std::sin(2 * kPi * fd * k * T);
        const double y = StepU(*r, u);
        if (k >= 300)
            worst = std::max(worst, std::fabs(y - u));
    }
    EXPECT_LT(worst, 1e-9);
    // A constant input decays to 0.
    for (int k = 0; k < 300; ++k)
        StepU(*r, 1.0);
    EXPECT_NEAR(Pin(*r, u"y"), 0.0, 1e-12);
}

TEST(AnalogFilter, ClampsAndSteadyStarts)
{
    // fb above a tenth of the sampling frequency is taken at that tenth; fb <= 0 as 1e-6 Hz.
    auto a = Started(u"LPF", 0.01, {{u"fb", 100}});
    auto b = Started(u"LPF", 0.01, {{u"fb", 10}});
    EXPECT_DOUBLE_EQ(Pin(*a, u"a1"), Pin(*b, u"a1"));
    auto c = Started(u"LPF", 0.01, {{u"fb", -3}});
    auto d = Started(u"LPF", 0.01, {{u"fb", 1e-6}});
    EXPECT_EQ(Pin(*c, u"b0"), Pin(*d, u"b0"));
    // xi < 0 acts as 0: undamped, a2 = 1 exactly.
    auto e = Started(u"LPF", 0.1, {{u"xi", -1}});
    EXPECT_EQ(Pin(*e, u"a2"), 1.0);

    // ISSF: the first step after Init outputs u exactly (LPF), -(a1 + a2) u (BPF).
    auto l = Started(u"LPF", 0.1, {{u"ISSF", 1}});
    EXPECT_DOUBLE_EQ(StepU(*l, 2.5), 2.5);
    EXPECT_DOUBLE_EQ(StepU(*l, 2.5), 2.5);
    auto bp = Started(u"BPF", 0.1, {{u"ISSF", 1}});
    const double k = -(Pin(*bp, u"a1") + Pin(*bp, u"a2"));
    EXPECT_DOUBLE_EQ(StepU(*bp, 2.0), k * 2.0);
    // A parameter change restarts the history on the current input.
    StepU(*l, 0.0);
    Write(*l, u"fb", 0.5);
    EXPECT_DOUBLE_EQ(StepU(*l, 4.0), 4.0);
    // ISSF false starts from zero history; turning it on later makes the steady start.
    auto z = Started(u"LPF", 0.1);
    EXPECT_NEAR(StepU(*z, 1.0), 0.063952, 5e-7);
    XDouble2AnyVar(z->In(u"ISSF"), 1);
    EXPECT_DOUBLE_EQ(StepU(*z, 3.0), 3.0);
    // A warm Init keeps the history.
    const double y1 = Pin(*z, u"y1");
    EXPECT_EQ((*z)->Init(1), XR_OK);
    EXPECT_EQ(Pin(*z, u"y1"), y1);
    // No period: Init -114; a Main with a changed parameter -103, coefficients kept.
    Started(u"LPF", 0.0, {}, XR_NO_PERIOD);
    auto m = Started(u"BPF", 0.1);
    const double a1 = Pin(*m, u"a1");
    m->SetPeriod(0.0);
    Write(*m, u"xi", 0.3);
    EXPECT_EQ((*m)->Main(), XR_INPUT_ERROR);
    EXPECT_EQ(Pin(*m, u"a1"), a1);
}

// ---- LC and LLC ---------------------------------------------------------------------------------

TEST(AnalogCompensator, LeadStepIsNdTimesAPowers)
{
    const double T = 0.01;
    auto r = Started(u"LC", T);
    const double a = std::exp(-0.1);
    EXPECT_DOUBLE_EQ(Pin(*r, u"a"), a);
    for (int k = 0; k < 40; ++k)
        EXPECT_NEAR(StepU(*r, 1.0), 10 * std::pow(a, k), 1e-12) << k;
}

TEST(AnalogCompensator, LeadLagStepIsOneMinusDecay)
{
    const double T = 0.05, tau = 0.8;
    for (double a : {0.0, 0.4, 1.0, 2.5}) {
        SCOPED_TRACE(a);
        auto r = Started(u"LLC", T, {{u"tau", tau}, {u"a", a}});
        const double f = std::exp(-T / tau);
        for (int k = 0; k < 60; ++k)
            EXPECT_NEAR(StepU(*r, 1.0), 1 - (1 - a) * std::pow(f, k), 1e-12) << k;
    }
}

TEST(AnalogCompensator, EdgeCases)
{
    const double T = 0.01;
    // tf = 10 T when nd <= 0 or td <= 0; tf raised to T when td / nd is below it.
    for (auto in : {std::vector<PinVal>{{u"nd", 0}}, std::vector<PinVal>{{u"td", -1}}}) {
        auto r = Started(u"LC", T, in);
        EXPECT_DOUBLE_EQ(Pin(*r, u"a"), std::exp(-0.1));
    }
    auto z = Started(u"LC", T, {{u"nd", 0}});
    EXPECT_EQ(StepU(*z, 5.0), 0.0);
    auto s = Started(u"LC", T, {{u"td", 0.001}});
    EXPECT_DOUBLE_EQ(Pin(*s, u"a"), std::exp(-1.0));
    // ISSF: LC gives 0 and LLC u from the first step on a constant input.
    auto lc = Started(u"LC", T, {{u"ISSF", 1}});
    EXPECT_EQ(StepU(*lc, 3.0), 0.0);
    EXPECT_EQ(StepU(*lc, 3.0), 0.0);
    auto lf = Started(u"LC", T);
    EXPECT_EQ(StepU(*lf, 3.0), 30.0);
    auto llc = Started(u"LLC", T, {{u"ISSF", 1}, {u"a", 0.3}});
    EXPECT_DOUBLE_EQ(StepU(*llc, 3.0), 3.0);
    EXPECT_DOUBLE_EQ(StepU(*llc, 3.0), 3.0);
    // tau below T uses T.
    auto lt = Started(u"LLC", T, {{u"tau", 0.001}});
    EXPECT_DOUBLE_EQ(Pin(*lt, u"f"), std::exp(-1.0));
    // A change of a watched parameter with ISSF restarts in steady state.
    StepU(*llc, 0.0);
    Write(*llc, u"tau", 2.0);
    EXPECT_DOUBLE_EQ(StepU(*llc, 6.0), 6.0);
    // No period: Init -114.
    Started(u"LLC", 0.0, {}, XR_NO_PERIOD);
    Started(u"LC", -0.5, {}, XR_NO_PERIOD);
}
