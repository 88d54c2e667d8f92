// CVM: timing of the results, known piece means, refused measurements.
#include <cmath>

#include "ExtraHarness.h"

using namespace extratest;

TEST(Cvm, FirstResultAtStep125ThenEvery25)
{
    ExtraRig r(u"CVM", 0.1);
    r.Set(u"v", 1);
    r.Set(u"u", 2.5);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"RUN", 1);
    int first = 0, second = 0;
    for (int step = 1; step <= 150; ++step) {
        ASSERT_EQ(r->Main(), XR_OK);
        if (step == 1) {
            EXPECT_EQ(r.SL(u"mi"), 100);
        }
        if (XPinBool(r.Out(u"RDY")) && first == 0)
            first = step;
        if (r.SL(u"in") == 0 && first != 0 && step > first && second == 0 && step % 25 == 0)
            second = step;
    }
    EXPECT_EQ(r.SL(u"m"), 5);
    EXPECT_EQ(first, 125);
    EXPECT_EQ(second, 150);
    EXPECT_EQ(r.D(u"cv"), 0.0);  // a constant input
    EXPECT_EQ(r.D(u"avg"), 2.5);
    r.Set(u"RUN", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_FALSE(XPinBool(r.Out(u"RDY")));
}

TEST(Cvm, CoefficientOfKnownPieceMeans)
{
    // n = 2 pieces of 2 samples after 2 initial samples: pieces with means 1 and 3 give a
    // mean 2 and a sample standard deviation sqrt(2): cv = 100·sqrt(2)/2.
    ExtraRig r(u"CVM", 1.0);
    r.Set(u"v", 1);
    r.Set(u"lavg", 2);
    r.Set(u"lcut", 2);
    r.Set(u"n", 2);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"RUN", 1);
    for (double u : {9.0, 9.0, 0.5, 1.5, 2.0, 4.0}) {
        r.Set(u"u", u);
        ASSERT_EQ(r->Main(), XR_OK);
    }
    EXPECT_TRUE(XPinBool(r.Out(u"RDY")));
    EXPECT_DOUBLE_EQ(r.D(u"avg"), 2.0);
    EXPECT_DOUBLE_EQ(r.D(u"cv"), 100.0 * std::sqrt(2.0) / 2.0);
}

// Piece means of mean 1e6 and spread 1e-3: the spread is 1e-9 of the mean, far below what a
// sum of squares of the means can keep. cv agrees to 1e-9 with the sample standard deviation
// worked out here by two passes over the same piece means in long double.
TEST(Cvm, TinySpreadBesideALargeMean)
{
    constexpr int kMi = 4, kM = 5, kN = 8;
    ExtraRig r(u"CVM", 1.0);
    r.Set(u"v", 1);
    r.Set(u"lavg", kMi);
    r.Set(u"lcut", kM);
    r.Set(u"n", kN);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"RUN", 1);
    int k = 0;
    auto u = [&k] { return 1e6 + 1e-3 * std::sin(1.7 * k) + 2e-3 * std::cos(0.3 * k * k); };
    for (; k < kMi; ++k) {
        r.Set(u"u", u());
        ASSERT_EQ(r->Main(), XR_OK);
    }
    for (int group = 0; group < 3; ++group) {
        SCOPED_TRACE(group);
        long double x[kN], mean = 0, ss = 0;
        for (int i = 0; i < kN; ++i) {
            double sum = 0.0;  // the block's piece mean: the samples summed in order, over m
            for (int j = 0; j < kM; ++j, ++k) {
                const double v = u();
                sum += v;
                r.Set(u"u", v);
                ASSERT_EQ(r->Main(), XR_OK);
            }
            x[i] = sum / kM;
            mean += x[i] / kN;
        }
        for (long double xi : x)
            ss += (xi - mean) * (xi - mean);
        const long double cv = 100 * std::sqrt(ss / (kN - 1)) / mean;
        ASSERT_TRUE(XPinBool(r.Out(u"RDY")));
        EXPECT_GT(cv, 1e-8L);
        EXPECT_NEAR(r.D(u"cv"), static_cast<double>(cv), 1e-9 * static_cast<double>(cv));
        EXPECT_NEAR(r.D(u"avg"), static_cast<double>(mean), 1e-9);
    }
}

TEST(Cvm, DegenerateMeasurementsAreRefused)
{
    struct Case {
        double v, lcut;
        XLONG n;
    } cases[] = {
        {0, 0.5, 5},   // no speed: no number of samples
        {-1, 0.5, 5},
        {1, 0.01, 5},  // a piece shorter than half a step
        {1, 0.5, 1},   // one piece has no spread
        {1, 0.5, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        ExtraRig r(u"CVM", 0.1);
        r.Set(u"v", c.v);
        r.Set(u"lavg", 1);
        r.Set(u"lcut", c.lcut);
        r.Set(u"n", c.n);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"RUN", 1);
        for (int i = 0; i < 300; ++i) {
            r.Set(u"u", i % 3);
            ASSERT_EQ(r->Main(), XR_OK);
            ASSERT_FALSE(XPinBool(r.Out(u"RDY")));
            ASSERT_TRUE(std::isfinite(r.D(u"cv")));
        }
    }
}

TEST(Cvm, NoPeriod)
{
    ExtraRig r(u"CVM", 0.0);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"RUN", 1);
    EXPECT_EQ(r->Main(), XR_NO_PERIOD);
    EXPECT_FALSE(XPinBool(r.Stat(u"RUN0")));
}
