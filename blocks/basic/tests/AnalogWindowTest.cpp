// Blocks over a sample ring: DER, AVG, EVAR, MINMAX, DEL, DELM and VDEL. Analytic answers,
// each block's edge cases, large rings and rings whose geometry a configuration got wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "AnalogHarness.h"

using namespace analogtest;

// ---- DER ----------------------------------------------------------------------------------------

TEST(AnalogDer, RampSlopeIsExactOnceTheWindowIsFull)
{
    const double T = 0.1, tp = 0.3;
    auto r = Started(u"DER", T, {{u"RUN", 1}, {u"tp", tp}});
    for (int k = 1; k <= 80; ++k) {
        SCOPED_TRACE(k);
        const double u = 0.2 * k;
        StepU(*r, u);
        EXPECT_EQ(Pin(*r, u"RDY"), k >= 11 ? 1.0 : 0.0);
        if (k >= 11) {
            EXPECT_NEAR(Pin(*r, u"y"), 2.0, 1e-9);
            EXPECT_NEAR(Pin(*r, u"z"), u + 2 * tp, 1e-9);
        }
    }
}

TEST(AnalogDer, ParabolaSlopeIsTheDerivativeAtTheWindowCentre)
{
    const double T = 0.05, c = 1.5;
    const int n = 8;
    auto r = Started(u"DER", T, {{u"RUN", 1}, {u"n", n}});
    for (int k = 1; k <= 100; ++k) {
        const double t = k * T;
        StepU(*r, c * t * t);
        if (k > n) {
            EXPECT_NEAR(Pin(*r, u"y"), 2 * c * (t - n * T / 2), 1e-9) << k;
        }
    }
}

TEST(AnalogDer, EdgeCases)
{
    // Constant input after the window filled: y = 0, z = the constant.
    auto c = Started(u"DER", 0.1, {{u"RUN", 1}, {u"tp", 1}});
    for (int k = 0; k < 40; ++k)
        StepU(*c, 4.0);
    EXPECT_NEAR(Pin(*c, u"y"), 0.0, 1e-12);
    EXPECT_NEAR(Pin(*c, u"z"), 4.0, 1e-12);

    // RUN false: y = 0, z = u; the sums run on, so y is valid as soon as RUN turns true.
    auto f = Started(u"DER", 0.1);
    for (int k = 1; k <= 20; ++k) {
        StepU(*f, 0.5 * k);
        EXPECT_EQ(Pin(*f, u"y"), 0.0);
        EXPECT_EQ(Pin(*f, u"z"), 0.5 * k);
    }
    EXPECT_EQ(Pin(*f, u"RDY"), 1.0);
    XDouble2AnyVar(f->In(u"RUN"), 1);
    EXPECT_NEAR(StepU(*f, 0.5 * 21), 5.0, 1e-9);

    // n = 1: (newest - previous) / T.
    auto one = Started(u"DER", 0.1, {{u"RUN", 1}, {u"n", 1}});
    StepU(*one, 1.0);
    EXPECT_NEAR(StepU(*one, 1.7), 7.0, 1e-12);

    // n corrected into 1 .. K - 2 and written back.
    for (auto [n, want] : std::initializer_list<std::pair<int, int>>{{0, 1}, {-4, 1}, {5000, 1000}, {1000, 1000}}) {
        auto r = Started(u"DER", 0.1, {{u"n", static_cast<double>(n)}});
        EXPECT_EQ(In(*r, u"n"), want) << n;
    }
    // No period: Init -114.
    Started(u"DER", 0.0, {}, XR_NO_PERIOD);
    // A warm Init keeps the ring, the sums and the outputs.
    const double s1 = Pin(*c, u"s1");
    EXPECT_EQ((*c)->Init(1), XR_OK);
    EXPECT_EQ(Pin(*c, u"s1"), s1);
    EXPECT_NEAR(StepU(*c, 4.0), 0.0, 1e-12);
}

// ---- AVG ----------------------------------------------------------------------------------------

TEST(AnalogAvg, StepAndStartSequences)
{
    auto r = Started(u"AVG", 0.1, {{u"n", 4}});
    for (int k = 0; k < 30; ++k)
        StepU(*r, 0.0);
    RunSteps(*r, {{{{u"u", 1}}, {{u"y", 0.25}}},
                  {{}, {{u"y", 0.5}}},
                  {{}, {{u"y", 0.75}}},
                  {{}, {{u"y", 1.0}}},
                  {{}, {{u"y", 1.0}}},
                  {{}, {{u"y", 1.0}}}},
             1e-12);
    // Right after Init the zeros pushed by Init never enter the sums: a constant input gives
    // the constant from the first step, through every swap.
    auto c = Started(u"AVG", 0.1, {{u"n", 3}});
    for (int k = 0; k < 25; ++k)
        EXPECT_NEAR(StepU(*c, 2.5), 2.5, 1e-12) << k;
    // n corrected into 1 .. K - 2 and written back; the period is not used.
    for (auto [n, want] : std::initializer_list<std::pair<int, int>>{{0, 1}, {-1, 1}, {20000, 10000}}) {
        auto a = Started(u"AVG", 0.0, {{u"n", static_cast<double>(n)}});
        EXPECT_EQ(In(*a, u"n"), want) << n;
    }
}

TEST(AnalogAvg, MovingAverageOfRandomInputAcrossSwaps)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-5, 5);
    const int n = 6;
    auto r = Started(u"AVG", 0.1, {{u"n", n}});
    std::vector<double> u;
    for (int k = 0; k < 100; ++k) {
        u.push_back(dist(gen));
        const double y = StepU(*r, u.back());
        double s = 0;
        const int m = std::min<int>(n, static_cast<int>(u.size()));
        for (int i = 0; i < m; ++i)
            s += u[u.size() - 1 - i];
        EXPECT_NEAR(y, s / m, 1e-12) << k;
    }
}

// ---- EVAR ---------------------------------------------------------------------------------------

TEST(AnalogEvar, MeanAndPopulationDeviation)
{
    auto r = Started(u"EVAR", 0.1);
    RunSteps(*r, {{{{u"u", 1}}, {{u"mu", 1}, {u"si", 0}}},
                  {{{u"u", 2}}, {{u"mu", 1.5}, {u"si", 0.5}}},
                  {{{u"u", 3}}, {{u"mu", 2}, {u"si", std::sqrt(2.0 / 3.0)}}}},
             1e-12);
    // n = 2 changes accumulator every 5 steps; from the second step on the outputs are those
    // of the last two samples.
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> dist(-2, 2);
    auto w = Started(u"EVAR", 0.1, {{u"n", 2}});
    double prev = dist(gen);
    StepU(*w, prev, u"mu");
    for (int k = 2; k <= 40; ++k) {
        const double u = dist(gen);
        EXPECT_NEAR(StepU(*w, u, u"mu"), (u + prev) / 2, 1e-12) << k;
        EXPECT_NEAR(Pin(*w, u"si"), std::fabs(u - prev) / 2, 1e-9) << k;
        prev = u;
    }
}

TEST(AnalogEvar, EdgeCases)
{
    for (auto [n, want] : std::initializer_list<std::pair<int, int>>{{0, 1}, {-7, 1}, {20000, 10000}}) {
        auto a = Started(u"EVAR", 0.1, {{u"n", static_cast<double>(n)}});
        EXPECT_EQ(In(*a, u"n"), want) << n;
    }
    // A constant window whose rounded variance falls below zero (3.3 five to ten times)
    // shows 0, not NaN.
    auto c = Started(u"EVAR", 0.1);
    for (int k = 1; k <= 12; ++k) {
        const double si = StepU(*c, 3.3, u"si");
        EXPECT_FALSE(std::isnan(si)) << k;
        EXPECT_NEAR(si, 0.0, 1e-7) << k;
        EXPECT_DOUBLE_EQ(Pin(*c, u"mu"), 3.3) << k;
    }
}

// ---- MINMAX -------------------------------------------------------------------------------------

TEST(AnalogMinMax, EdgeCases)
{
    auto w = Started(u"MINMAX", 0.1, {{u"n", 3}});
    RunSteps(*w, {{{{u"u", 2}}, {{u"ymin", 2}, {u"ymax", 2}, {u"RDY", 0}}},
                  {{{u"u", -1}}, {{u"ymin", -1}, {u"ymax", 2}, {u"RDY", 0}}},
                  {{{u"u", 5}}, {{u"ymin", -1}, {u"ymax", 5}, {u"RDY", 1}}},
                  {{{u"u", 0}}, {{u"ymin", -1}, {u"ymax", 5}, {u"RDY", 1}}},
                  {{{u"u", 1}}, {{u"ymin", 0}, {u"ymax", 5}}},
                  {{{u"u", 1}}, {{u"ymin", 0}, {u"ymax", 1}}},
                  {{{u"R1", 1}, {u"u", 9}}, {{u"ymin", 9}, {u"ymax", 9}, {u"RDY", 0}}}});
    auto one = Started(u"MINMAX", 0.1, {{u"n", 1}, {u"R1", 1}});
    RunSteps(*one, {{{{u"u", 4}}, {{u"ymin", 4}, {u"ymax", 4}, {u"RDY", 1}}},
                    {{{u"u", -4}}, {{u"ymin", -4}, {u"ymax", -4}, {u"RDY", 1}}}});
    // n above the ring: RDY never set, the extremes cover the whole ring.
    auto big = Started(u"MINMAX", 0.1, {{u"n", 5000}});
    for (int k = 1; k <= 1500; ++k)
        StepU(*big, k, u"ymin");
    EXPECT_EQ(Pin(*big, u"RDY"), 0.0);
    EXPECT_EQ(Pin(*big, u"ymin"), 501.0);
    EXPECT_EQ(Pin(*big, u"ymax"), 1500.0);
}

// ---- DEL, DELM, VDEL ----------------------------------------------------------------------------

TEST(AnalogDel, Sequences)
{
    auto r = Started(u"DEL", 0.1, {{u"n", 3}, {u"y0", 5}});
    RunSteps(*r, {{{{u"u", 1}}, {{u"y", 5}, {u"RDY", 0}}},
                  {{{u"u", 2}}, {{u"y", 5}, {u"RDY", 0}}},
                  {{{u"u", 3}}, {{u"y", 5}, {u"RDY", 0}}},
                  {{{u"u", 4}}, {{u"y", 1}, {u"RDY", 1}}},
                  {{{u"u", 5}}, {{u"y", 2}, {u"RDY", 1}}},
                  // R1 restarts the fill and counts the sample it pushes.
                  {{{u"u", 6}, {u"R1", 1}}, {{u"y", 5}, {u"RDY", 0}, {u"is", 1}}},
                  {{{u"u", 7}, {u"R1", 0}}, {{u"y", 5}, {u"is", 2}}},
                  {{{u"u", 8}}, {{u"y", 5}, {u"is", 3}}},
                  {{{u"u", 9}}, {{u"y", 6}, {u"RDY", 1}}},
                  // n raised: y0 until the line has grown.
                  {{{u"u", 10}, {u"n", 4}}, {{u"y", 5}, {u"RDY", 0}}},
                  {{{u"u", 11}}, {{u"y", 7}, {u"RDY", 1}}},
                  // n lowered: the line keeps its length.
                  {{{u"u", 12}, {u"n", 1}}, {{u"y", 8}}},
                  {{{u"u", 13}}, {{u"y", 9}}}});
    for (double n : {0.0, -2.0}) {
        auto z = Started(u"DEL", 0.1, {{u"n", n}, {u"y0", 5}});
        RunSteps(*z, {{{{u"u", 3}}, {{u"y", 3}, {u"RDY", 1}}},
                      {{{u"u", 4}}, {{u"y", 4}, {u"RDY", 1}}}});
    }
}

TEST(AnalogDelm, DelayInSamples)
{
    struct Row {
        double del;
        double n;
    };
    for (const Row& c : {Row{5.0, 10}, Row{0.2, 0}, Row{0.25, 1}, Row{50000, 9998}, Row{1e300, 9998}}) {
        auto r = Started(u"DELM", 0.5, {{u"del", c.del}});
        EXPECT_EQ(Pin(*r, u"n"), c.n) << c.del;
    }
    // y = 0 for the first n steps, then the input of n steps earlier.
    auto r = Started(u"DELM", 0.5, {{u"del", 1.0}});
    RunSteps(*r, {{{{u"u", 1}}, {{u"y", 0}}},
                  {{{u"u", 2}}, {{u"y", 0}}},
                  {{{u"u", 3}}, {{u"y", 1}}},
                  {{{u"u", 4}}, {{u"y", 2}}}});
    // A negative or undefined delay keeps the delay in force (never a negative index).
    Write(*r, u"del", -3.0);
    RunSteps(*r, {{{{u"u", 5}}, {{u"y", 3}, {u"n", 2}}}});
    Write(*r, u"del", std::nan(""));
    RunSteps(*r, {{{{u"u", 6}}, {{u"y", 4}, {u"n", 2}}}});
    auto neg = Started(u"DELM", 0.5, {{u"del", -10}});
    RunSteps(*neg, {{{{u"u", 7}}, {{u"y", 7}, {u"n", 0}}}});
    // No period: Init -114.
    Started(u"DELM", 0.0, {}, XR_NO_PERIOD);
}

TEST(AnalogVdel, InterpolatedDelay)
{
    // d 1.25 at T 0.5: n 2, f 0.5, the mean of the inputs 2 and 3 steps earlier.
    auto r = Started(u"VDEL", 0.5, {{u"d", 1.25}});
    for (double u : {1.0, 2.0, 4.0, 8.0})
        StepU(*r, u);
    EXPECT_EQ(Pin(*r, u"n"), 2);
    EXPECT_EQ(StepU(*r, 16.0), (2.0 + 4.0) / 2);
    // d 0.125: n 0, f 0.25.
    XDouble2AnyVar(r->In(u"d"), 0.125);
    EXPECT_EQ(StepU(*r, 32.0), 0.75 * 32 + 0.25 * 16);
    // d <= 0: y = u.
    XDouble2AnyVar(r->In(u"d"), -1);
    EXPECT_EQ(StepU(*r, 3.0), 3.0);
    // d 5000 s with the default ring: n = K - 3, f 0.
    XDouble2AnyVar(r->In(u"d"), 5000);
    StepU(*r, 1.0);
    EXPECT_EQ(Pin(*r, u"n"), 9997);

    // After Init with y0 7: 7 until the delay has passed, interpolated at the boundary.
    auto s = Started(u"VDEL", 0.5, {{u"d", 0.75}, {u"y0", 7}});
    RunSteps(*s, {{{{u"u", 1}}, {{u"y", 7}}},
                  {{{u"u", 3}}, {{u"y", 4}}},
                  {{{u"u", 5}}, {{u"y", 2}}}});

    // A ramp delayed by d is the ramp d earlier, fraction included.
    const double T = 0.1, d = 0.37;
    auto ramp = Started(u"VDEL", T, {{u"d", d}});
    for (int k = 0; k < 60; ++k) {
        const double y = StepU(*ramp, 2.0 * k * T);
        if (k >= 5) {
            EXPECT_NEAR(y, 2.0 * (k * T - d), 1e-9) << k;
        }
    }
    // No period: every Main -114.
    ramp->SetPeriod(0.0);
    RunSteps(*ramp, {{{}, {}, XR_NO_PERIOD}});
}

// ---- Ring sizes and geometry from the configuration ----------------------------------------

TEST(AnalogRing, RingsAbove32767ElementsInitialiseAndRun)
{
    struct Row {
        const XCHAR* cls;
        std::vector<PinVal> in;
        const XCHAR* len;  // the input or state that holds the window
        double want;
    };
    const Row rows[] = {
        {u"DER", {{u"n", 39990}, {u"RUN", 1}}, u"n", 39990},
        {u"AVG", {{u"n", 50000}}, u"n", 39998},
        {u"EVAR", {{u"n", 39998}}, u"n", 39998},
        {u"DELM", {{u"del", 3999.0}}, u"n", 39990},
        {u"VDEL", {{u"d", 1e9}, {u"y0", 2}}, u"n", 39997},
        {u"DEL", {{u"n", 39000}}, u"n", 39000},
        {u"MINMAX", {{u"n", 39000}}, u"n", 39000},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(N(c.cls));
        auto r = Prepared(c.cls, 0.1, c.in);
        ResizeElems(*r, u"B", 40000);
        ASSERT_EQ((*r)->Init(0), XR_OK);
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ((*r)->Main(), XR_OK);
        bool bInput = false;
        for (XSHORT i = 0; i < (*r)->GetInCount(); ++i)
            bInput = bInput || std::u16string((*r)->GetInName(i)) == c.len;
        EXPECT_EQ(bInput ? In(*r, c.len) : Pin(*r, c.len), c.want);
    }
    // EVAR over a window wider than the square root of the Long range: k * k in double.
    auto e = Prepared(u"EVAR", 0.1, {{u"n", 60000}});
    ResizeElems(*e, u"B", 70000);
    ASSERT_EQ((*e)->Init(0), XR_OK);
    for (int k = 0; k < 60000; ++k)
        StepU(*e, k % 2 ? 1.0 : -1.0, u"mu");
    EXPECT_NEAR(Pin(*e, u"mu"), 0.0, 1e-12);
    EXPECT_NEAR(Pin(*e, u"si"), 1.0, 1e-12);
}

TEST(AnalogRing, BadRingGeometryFailsInitAndMainCleanly)
{
    struct Damage {
        const char* what;
        void (*apply)(_XABV* b);
        XSHORT code;
        bool bPosition;  // a cold Init that empties the ring first repairs it
    };
    const Damage damages[] = {
        {"no data", [](_XABV* b) { b->pData = nullptr; }, XR_RANGE_CHECK, false},
        {"4-byte elements", [](_XABV* b) { b->nElemSize = 4; }, XR_INVALID_VAR_TYPE, false},
        {"Byte elements", [](_XABV* b) { b->avi = 0x2100; }, XR_INVALID_VAR_TYPE, false},
        {"size not a whole number of elements", [](_XABV* b) { b->lByteSize -= 3; }, XR_RANGE_CHECK,
         false},
        {"two elements", [](_XABV* b) { b->lByteSize = 16; }, XR_RANGE_CHECK, false},
        {"negative size", [](_XABV* b) { b->lByteSize = -8; }, XR_RANGE_CHECK, false},
        {"head beyond the data", [](_XABV* b) { b->lHead = b->lByteSize + 8; b->lTail = 0; },
         XR_RANGE_CHECK, true},
        {"head off an element boundary", [](_XABV* b) { b->lHead = 12; b->lTail = 0; },
         XR_RANGE_CHECK, true},
        {"buffer mode off", [](_XABV* b) { b->avi = 0x8000; }, XR_RANGE_CHECK, false},
        {"stop when full", [](_XABV* b) { b->avi = 0x8500; }, XR_RANGE_CHECK, false},
    };
    for (const XCHAR* cls : {u"DER", u"AVG", u"EVAR", u"DELM", u"VDEL", u"DEL", u"MINMAX", u"RDFT"}) {
        const std::u16string c = cls;
        // A ring of two elements is enough for these blocks.
        const bool bTwoOk = c == u"DEL" || c == u"DELM" || c == u"MINMAX" || c == u"RDFT";
        // These check the ring before their cold Init empties it.
        const bool bCheckFirst = c == u"DEL" || c == u"RDFT";
        for (const Damage& d : damages) {
            if (bTwoOk && d.what == std::string("two elements"))
                continue;
            SCOPED_TRACE(N(cls) + ": " + d.what);
            auto r = Prepared(cls, 0.1);
            d.apply(r->Arr(u"B"));
            EXPECT_EQ((*r)->Init(1), d.code);
            EXPECT_EQ((*r)->Main(), d.code);
            if (!d.bPosition || bCheckFirst) {
                EXPECT_EQ((*r)->Init(0), d.code);
            }
        }
    }
    // RDFT's result and parameter arrays shorter than the analysis writes.
    for (const XCHAR* arr : {u"aAmp", u"aPhi", u"aRe", u"aIm", u"parX"}) {
        SCOPED_TRACE(N(arr));
        auto r = Prepared(u"RDFT", 0.001);
        ResizeElems(*r, arr, 15);
        EXPECT_EQ((*r)->Init(0), XR_RANGE_CHECK);
        EXPECT_EQ((*r)->Main(), XR_RANGE_CHECK);
    }
}
