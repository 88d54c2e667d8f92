// Limiters RLIM and SAT, spike filter SPIKE, comparator CMP, sample-and-hold SHLD, scaling
// NSCL and demodulator DEMOD: each block's sequences and edge cases as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AnalogHarness.h"

using namespace analogtest;

namespace {

// Checks the limiting and signal-conditioning blocks by feeding short input sequences and
// comparing outputs and internal states after each Main. Most sequences are tables run by
// RunCases, which starts a fresh block per case; longer ramps are loops around StepU on one block.
// Inputs keep their values between steps, so a step names only the pins that change, and its
// result depends on the steps before it. Several blocks treat the first step after Init specially,
// which is why some loops begin with a step that only sets the starting point.
constexpr double kPi = 3.141592653589793;

struct Case {
    const char* what;
    // Written before the cold Init, so it can hold start values that Init reads as well as plain
    // inputs.
    std::vector<PinVal> init;
    std::vector<Step> steps;
};

// A tol of 0 would ask for exact equality in the harness; the default only absorbs rounding. A new
// block per case keeps states such as a held output or a widened window from leaking into the next
// one.
void RunCases(const XCHAR* cls, double T, const std::vector<Case>& cases, double tol = 1e-12)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Started(cls, T, c.init);
        RunSteps(*r, c.steps, tol);
    }
}

}  // namespace

TEST(AnalogRlim, RateLimits)
{
    // tp 2 at T 0.1: 0.05 per step, exactly 1 in the 20th step after the input steps to 1.
    auto r = Started(u"RLIM", 0.1);
    // The first step passes its input through unlimited, so this one fixes the ramp's start at 0.
    StepU(*r, 0.0);
    for (int k = 1; k <= 19; ++k)
        EXPECT_NEAR(StepU(*r, 1.0), 0.05 * k, 1e-12) << k;
    // Exact on purpose: the last step has to land on the input itself, without the rounding error
    // gathered by adding 0.05 repeatedly.
    EXPECT_EQ(StepU(*r, 1.0), 1.0);
    RunCases(u"RLIM", 0.1,
             {{"the first step after a reset passes its input", {{u"u", -7}}, {{{}, {{u"y", -7}}}}},
              {"tp <= 0 allows T per step",
               {{u"tp", 0}, {u"tn", -1}},
               {{{}, {{u"y", 0}}},
                {{{u"u", 1}}, {{u"y", 0.1}}},
                {{{u"u", -1}}, {{u"y", 0.0}}},
                {{}, {{u"y", -0.1}}}}},
              {"descent limited by tn",
               {{u"tn", 0.5}, {u"u", 1}},
               {{{}, {{u"y", 1}}}, {{{u"u", 0}}, {{u"y", 0.8}}}, {{}, {{u"y", 0.6}}}}}});
    // Started itself checks the result of Init; the returned block is not needed.
    Started(u"RLIM", 0.0, {}, XR_NO_PERIOD);
}

// With HLD false the limits already move in the first step: hilim goes from 1 to 1.1 by T / tp =
// 0.1 and lolim from -1 to -1.05 by T / tn = 0.1 / 2. Unlike RLIM, tp <= 0 here means no rate
// limit at all. In the crossed case the lower limit is tested first and strictly, so u = 0 gives
// 1, while u = 1 is not below lolim and falls to hilim, -1.
TEST(AnalogSat, LimitsAndMovingLimits)
{
    RunCases(u"SAT", 0.1,
             {{"defaults: fixed limits +-1",
               {},
               {{{{u"u", 2}}, {{u"y", 1}, {u"HL", 1}, {u"LL", 0}}},
                {{{u"u", -3}}, {{u"y", -1}, {u"HL", 0}, {u"LL", 1}}},
                {{{u"u", 0.5}}, {{u"y", 0.5}, {u"HL", 0}, {u"LL", 0}}}}},
              {"HLD false: limits start at hilim0/lolim0 and move at the rates",
               {{u"HLD", 0}, {u"hi", 3}, {u"lo", -1.25}, {u"u", 10}, {u"tn", 2}},
               {{{}, {{u"hilim", 1.1}, {u"lolim", -1.05}, {u"y", 1.1}, {u"HL", 1}}},
                {{}, {{u"hilim", 1.2}, {u"lolim", -1.1}}},
                {{{u"u", -10}}, {{u"lolim", -1.15}, {u"y", -1.15}, {u"LL", 1}}}}},
              {"tp <= 0: a rising limit follows its target at once",
               {{u"HLD", 0}, {u"hi", 3}, {u"lo", -1}, {u"tp", 0}, {u"u", 5}},
               {{{}, {{u"hilim", 3}, {u"y", 3}}}}},
              {"u exactly at a limit is inside it: no flag",
               {{u"hilim0", 0.75}, {u"lolim0", -0.5}},
               {{{{u"u", -0.5}}, {{u"y", -0.5}, {u"LL", 0}, {u"HL", 0}}},
                {{{u"u", 0.75}}, {{u"y", 0.75}, {u"HL", 0}, {u"LL", 0}}},
                {{{u"u", -0.5000001}}, {{u"y", -0.5}, {u"LL", 1}, {u"HL", 0}}},
                {{{u"u", 0.7500001}}, {{u"y", 0.75}, {u"HL", 1}, {u"LL", 0}}}}},
              {"crossed limits: lolim below it, else hilim",
               {{u"hilim0", -1}, {u"lolim0", 1}},
               {{{{u"u", 0}}, {{u"y", 1}, {u"LL", 1}, {u"HL", 0}}},
                {{{u"u", 2}}, {{u"y", -1}, {u"HL", 1}, {u"LL", 0}}},
                {{{u"u", 1}}, {{u"y", -1}, {u"HL", 1}, {u"LL", 0}}}}}});
    // hi stepping from 1 to 3 with tp 1 at T 0.1: hilim rises 0.1 per step, 3 after 20.
    auto r = Started(u"SAT", 0.1, {{u"HLD", 0}, {u"hi", 1}, {u"lo", -1}, {u"u", 100}});
    // The input of 100 stays far above the limit, so y shows hilim directly.
    StepU(*r, 100);
    XDouble2AnyVar(r->In(u"hi"), 3);
    for (int k = 1; k <= 20; ++k)
        EXPECT_NEAR(StepU(*r, 100), 1 + 0.1 * k, 1e-9) << k;
    // One step beyond the ramp the limit must equal its target exactly and no longer move.
    EXPECT_EQ(StepU(*r, 100), 3.0);
    Started(u"SAT", -0.1, {}, XR_NO_PERIOD);
}

// The output may follow the input by at most gap per step. A step that is cut off doubles gap, a
// step that reaches the input halves it, and it does not fall below its starting value of 0.01.
TEST(AnalogSpike, WindowWidensAndNarrows)
{
    auto r = Started(u"SPIKE", 0.1);
    for (int k = 0; k < 5; ++k)
        StepU(*r, 0.0);
    // A single spike moves the output by the window only.
    EXPECT_NEAR(StepU(*r, 1.0), 0.01, 1e-15);
    // The spike doubled the window to 0.02, enough to return from 0.01 to 0 in one step, which
    // halves it to 0.01 again.
    EXPECT_EQ(StepU(*r, 0.0), 0.0);
    EXPECT_NEAR(Pin(*r, u"gap"), 0.01, 1e-15);
    // A lasting step: 0.01, 0.03, 0.07, 0.15, 0.31, 0.63, then 1; the window halves back.
    for (double y : {0.01, 0.03, 0.07, 0.15, 0.31, 0.63, 1.0})
        EXPECT_NEAR(StepU(*r, 1.0), y, 1e-12);
    // Six cut-off steps widened the window to 0.64; the seventh needed only 0.37, reached the
    // input and halved it to 0.32.
    EXPECT_NEAR(Pin(*r, u"gap"), 0.32, 1e-12);
    // The repeated 0.01 at the end checks that the window stops shrinking there.
    for (double g : {0.16, 0.08, 0.04, 0.02, 0.01, 0.01}) {
        EXPECT_EQ(StepU(*r, 1.0), 1.0);
        EXPECT_NEAR(Pin(*r, u"gap"), g, 1e-12);
    }
    // The first step after a reset takes the input as it is.
    auto s = Started(u"SPIKE", 0.1, {{u"u", 42}});
    RunSteps(*s, {{{}, {{u"y", 42}, {u"gap", 0.01}}}});
}

// Multiples of 0.25 are exact in binary, so the steps that fall on a threshold test the comparison
// itself and not rounding.
TEST(AnalogCmp, Hysteresis)
{
    std::vector<Step> steps;
    // u1 - u2 rising from -1 to 1 and back, in steps of 0.25.
    const double up[] = {-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1};
    // Rising, Y turns on at exactly +0.5.
    for (double d : up)
        steps.push_back({{{u"u1", d}}, {{u"Y", d >= 0.5 ? 1.0 : 0.0}}});
    // Starts at index 7 because the peak of 1 was the last rising step. Falling, Y stays on
    // through the band and turns off at exactly -0.5.
    for (int i = 7; i >= 0; --i)
        steps.push_back({{{u"u1", up[i]}}, {{u"Y", up[i] > -0.5 ? 1.0 : 0.0}}});
    RunCases(u"CMP", 0.1, {{"hys 0.5", {}, steps}});
    auto r = Started(u"CMP", 0.1, {{u"u1", 0.2}});
    // An input inside the band with no history leaves Y off.
    RunSteps(*r, {{{}, {{u"Y", 0}, {u"Y0", 0}}}});
}

// The mode is a pair of bits: 1 samples on the rising edge of SETH, 2 tracks while SETH is false,
// and 3, the default, does both. The step in which SETH turns true tells them apart: mode 2 keeps
// the earlier value 1, mode 3 takes the new value 2.
TEST(AnalogShld, Modes)
{
    RunCases(u"SHLD", 0.1,
             {{"mode 1: samples on the rising edge only",
               {{u"mode", 1}},
               {{{{u"u", 1}}, {{u"y", 0}}},
                {{{u"u", 2}, {u"SETH", 1}}, {{u"y", 2}}},
                {{{u"u", 3}}, {{u"y", 2}}},
                {{{u"u", 4}, {u"SETH", 0}}, {{u"y", 2}}},
                {{{u"u", 5}, {u"SETH", 1}}, {{u"y", 5}}}}},
              {"mode 2: tracks while SETH is false, keeps the step before",
               {{u"mode", 2}},
               {{{{u"u", 1}}, {{u"y", 1}}},
                {{{u"u", 2}, {u"SETH", 1}}, {{u"y", 1}}},
                {{{u"u", 3}}, {{u"y", 1}}},
                {{{u"u", 4}, {u"SETH", 0}}, {{u"y", 4}}}}},
              {"mode 3: tracks and takes the step in which SETH turns true",
               {},
               {{{{u"u", 1}}, {{u"y", 1}}},
                {{{u"u", 2}, {u"SETH", 1}}, {{u"y", 2}}},
                {{{u"u", 3}}, {{u"y", 2}}}}},
              {"R1 overrides every mode",
               {{u"y0", -9}, {u"R1", 1}},
               {{{{u"u", 1}}, {{u"y", -9}}}, {{{u"u", 2}, {u"SETH", 1}}, {{u"y", -9}}}}},
              {"a mode without either bit changes y only by R1",
               {{u"mode", 4}},
               {{{{u"u", 1}}, {{u"y", 0}}}, {{{u"u", 2}, {u"SETH", 1}}, {{u"y", 0}}}}}});
}

// The expected values follow y = gain * u / (ze + (1 - ze) * u). For u 0.5 and ze 0.5 the divisor
// is 0.5 + 0.25 = 0.75; for u 2 and ze 2 it is 2 - 2 = 0, and the result is infinity while Main
// still returns XR_OK.
TEST(AnalogNscl, RationalScaling)
{
    struct Row {
        double u, gain, ze, y;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Row& c : {Row{0.5, 1, 0.5, 0.5 / 0.75}, Row{0, 3, 0.2, 0}, Row{1, 3, 0.2, 3},
                         Row{2.5, 2, 1, 5}, Row{1, 1, 2, 1}, Row{2, 1, 2, inf}}) {
        auto r = Started(u"NSCL", 0.1, {{u"gain", c.gain}, {u"ze", c.ze}});
        EXPECT_DOUBLE_EQ(StepU(*r, c.u), c.y) << c.u << " " << c.gain << " " << c.ze;
    }
}

TEST(AnalogDemod, Unwrapping)
{
    RunCases(u"DEMOD", 0.1,
             {{"3.0 then -3.0832 continues to 3.2",
               {},
               {{{{u"u", 3.0}}, {{u"y", 3.0}, {u"irev", 0}}},
                {{{u"u", 3.2 - 2 * kPi}}, {{u"y", 3.2}, {u"irev", 1}}}}},
              {"-3.0 then 3.1 continues to 3.1 - 2 pi",
               {},
               {{{{u"u", -3.0}}, {{u"y", -3.0}}}, {{{u"u", 3.1}}, {{u"y", 3.1 - 2 * kPi}, {u"irev", -1}}}}},
              {"R1 takes the input; irev kept without RESR",
               {},
               {{{{u"u", 3.0}}, {}},
                {{{u"u", -3.0}}, {{u"irev", 1}}},
                {{{u"u", 1.0}, {u"R1", 1}}, {{u"y", 1.0}, {u"irev", 1}}}}},
              {"R1 with RESR clears irev",
               {{u"RESR", 1}},
               {{{{u"u", 3.0}}, {}},
                {{{u"u", -3.0}}, {{u"irev", 1}}},
                {{{u"u", 1.0}, {u"R1", 1}}, {{u"y", 1.0}, {u"irev", 0}}}}}},
             1e-9);
    // A steady ramp of 0.2 per step wrapped into +-pi rises without jumps, from above and
    // below zero and over several ranges; irev counts the wraps.
    for (double start : {0.0, -25.0, 40.0}) {
        SCOPED_TRACE(start);
        auto r = Started(u"DEMOD", 0.1, {{u"u", std::remainder(start, 2 * kPi)}});
        StepU(*r, std::remainder(start, 2 * kPi));
        // The ramp is measured from the first output, since the block sees only the wrapped start
        // and cannot know that it stood for -25 or 40.
        const double y0 = Pin(*r, u"y");
        int wraps = 0;
        double prev = std::remainder(start, 2 * kPi);
        for (int k = 1; k <= 200; ++k) {
            const double v = std::remainder(start + 0.2 * k, 2 * kPi);
            // A wrapped step of 0.2 appears as a fall of about 6.08, so a fall of more than pi
            // separates wraps from ordinary rises.
            wraps += v < prev - kPi ? 1 : 0;
            prev = v;
            EXPECT_NEAR(StepU(*r, v), y0 + 0.2 * k, 1e-9) << k;
        }
        EXPECT_EQ(Pin(*r, u"irev"), wraps);
        // The ramp covers 200 * 0.2 = 40, a little over six ranges; this makes sure the loop
        // really exercised wrapping.
        EXPECT_GE(wraps, 6);
    }
    // Middle zone: tol 0.5, hys 0.1 sets below 0.4 and clears at 0.6.
    RunCases(u"DEMOD", 0.1,
             {{"RE with hysteresis",
               {{u"tol", 0.5}, {u"hys", 0.1}},
               {{{{u"u", 0.45}}, {{u"RE", 0}}},
                {{{u"u", 0.39}}, {{u"RE", 1}}},
                {{{u"u", 0.55}}, {{u"RE", 1}}},
                {{{u"u", -0.59}}, {{u"RE", 1}}},
                {{{u"u", 0.6}}, {{u"RE", 0}}},
                {{{u"u", 0.45}}, {{u"RE", 0}}}}}});
}

TEST(AnalogDemod, EmptyRangeHoldsTheOutput)
{
    // Equal limits: no division by a zero range; y and irev keep their values.
    auto r = Started(u"DEMOD", 0.1, {{u"lolim", 2}, {u"hilim", 2}});
    // Here even the first step holds y at 0 and does not take the input. R1 still works with an
    // empty range: it sets y to 1, which is then held when u goes to 7.
    RunSteps(*r, {{{{u"u", 5}}, {{u"y", 0}, {u"irev", 0}}},
                  {{{u"u", -5}}, {{u"y", 0}, {u"irev", 0}}},
                  {{{u"u", 1}, {u"R1", 1}}, {{u"y", 1}}},
                  {{{u"u", 7}, {u"R1", 0}}, {{u"y", 1}, {u"irev", 0}}}});
    // A NaN limit holds as well.
    auto n = Started(u"DEMOD", 0.1, {{u"hilim", std::nan("")}});
    // Comparisons with NaN are false, so a check that only looks for a range <= 0 would let this
    // one through.
    RunSteps(*n, {{{{u"u", 5}}, {{u"y", 0}, {u"irev", 0}}}});
}
