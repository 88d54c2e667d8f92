// The input shaper ZV4IS: impulse amplitudes of the standard types, the residual vibration
// of an undamped mode driven by a shaped step, the complete parametrisation, and designs
// whose delays do not fit the history.
#include <gtest/gtest.h>

#include <cmath>

#include "ExtraHarness.h"
#include "platform/XResult.h"

using namespace extratest;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Shaper {
    ExtraRig r;
    explicit Shaper(double T, double omega, double xi, XLONG istype, XLONG ipar = 1)
        : r(u"ZV4IS", T)
    {
        r.AllocateArrays();
        r.Set(u"omega", omega);
        r.Set(u"xi", xi);
        r.Set(u"istype", istype);
        r.Set(u"ipar", ipar);
    }
    double A(int i) const
    {
        const XCHAR name[] = {u'a', u'a', u'a', static_cast<XCHAR>(u'0' + i), 0};
        return r.SD(name);
    }
};

TEST(Zv4is, AmplitudesOfTheStandardTypes)
{
    const double e = std::exp(-0.1 * kPi / std::sqrt(1 - 0.01));  // damped ZV: A2 = exp(-xi w pi / wd)
    const struct {
        XLONG type;
        double xi;
        double a[4];
    } cases[] = {
        {1, 0.0, {0.5, 0.5, 0, 0}},
        {2, 0.0, {0.25, 0.5, 0.25, 0}},
        {3, 0.0, {0.125, 0.375, 0.375, 0.125}},
        {4, 0.0, {0.25, 0.25, 0.25, 0.25}},
        {1, 0.1, {1 / (1 + e), e / (1 + e), 0, 0}},
        {5, 0.1, {1 / 3.9603960396039604, 1.9603960396039604 / 3.9603960396039604,
                  1 / 3.9603960396039604, 0}},  // xi only in the spacing
        {8, 0.0, {1 / 6.2552, 2.1276 / 6.2552, 2.1276 / 6.2552, 1 / 6.2552}},
        {0, 0.0, {0.125, 0.375, 0.375, 0.125}},  // another type: as ZVDD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Shaper s(0.01, 1.0, c.xi, c.type);
        ASSERT_EQ(s.r->Init(0), XR_OK);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(s.A(i + 1), c.a[i], 1e-15) << i;
        EXPECT_EQ(s.r.SL(u"PAR_ERR"), 0);
    }
}

// A unit step shaped for the mode w^2 / (s^2 + w^2) (w = pi, T = 0.01, so the spacing is a
// whole number of periods) drives the mode, simulated exactly for the held samples. After the
// last impulse the residual vibration is 0 for the zero-vibration types and the two-hump
// extra-insensitive ones, and V (0.01, 0.02, 0.05) for the three extra-insensitive ones, which
// trade it for a wider notch.
TEST(Zv4is, ResidualVibrationOfAnUndampedMode)
{
    constexpr double w = kPi, T = 0.01;
    const double residual[10] = {0, 0, 0, 0, 0.01, 0.02, 0.05, 0, 0, 0};
    // Exact discretisation of x'' = w^2 (u - x) for an input held over a period.
    const double c = std::cos(w * T), s = std::sin(w * T);
    for (XLONG type = 1; type <= 10; ++type) {
        SCOPED_TRACE(type);
        Shaper sh(T, w, 0.0, type);
        ASSERT_EQ(sh.r->Init(0), XR_OK);
        sh.r.Set(u"u", 1.0);
        double e = -1.0, v = 0.0;  // x - 1 for the final input 1, and x' / w
        double u = 0.0;
        for (int k = 0; k < 600; ++k) {
            ASSERT_EQ(sh.r->Main(), XR_OK);
            const double ek = e + 1.0 - sh.r.D(u"y");  // deviation from the present input
            const double e1 = ek * c + v * s, v1 = -ek * s + v * c;
            e = e1 + sh.r.D(u"y") - 1.0;
            v = v1;
            u = sh.r.D(u"y");
        }
        EXPECT_NEAR(u, 1.0, 1e-12);
        EXPECT_NEAR(std::hypot(e, v), residual[type - 1], 1e-9);
    }
}

TEST(Zv4is, CompleteParametrisation)
{
    const struct {
        double alpha, a2, a3;
        double k2, k3, k4;  // ratios of the impulses to the first
    } cases[] = {
        // v = 0: k2 = a2 / (1 - a2), k3 = a3 / (1 - a3), k4 = 1 - k2 + k3
        {0.0, 0.5, 0.5, 1, 1, 1},
        {2.0, 0.5, 0.25, 1, 1.0 / 3, 1.0 / 3},      // alpha outside [-1, 1]: as 0
        {0.0, 1.5, 2.0, 0.5, 0.5, 1},               // invalid parameters: 0.5
        {0.0, 0.75, 0.1, 3, 0.5, -1.5},             // k3 below k2 - 1: 0.5
        // v = pi / 3 (alpha 0.5): k2 = w1 + a2 / (1 - a2), w1 = sin 2v / sin v = 1
        {0.5, 0.5, 0.5, 2, 2 * std::sqrt(3.0) / 2 / (std::sqrt(3.0) / 2), 2 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alpha * 100 + c.a2 * 10 + c.a3);
        Shaper s(0.01, 1.0, 0.0, 1, 2);
        s.r.Set(u"p_alpha", c.alpha);
        s.r.Set(u"p_a2", c.a2);
        s.r.Set(u"p_a3", c.a3);
        ASSERT_EQ(s.r->Init(0), XR_OK);
        const double a1 = s.A(1);
        EXPECT_NEAR(a1 * (1 + c.k2 + c.k3 + c.k4), 1.0, 1e-12);
        EXPECT_NEAR(s.A(2) / a1, c.k2, 1e-12);
        EXPECT_NEAR(s.A(3) / a1, c.k3, 1e-12);
        EXPECT_NEAR(s.A(4) / a1, c.k4, 1e-12);
    }
}

// Delays too long for the history, negative, infinite or not a number: PAR_ERR, E set, y
// held, and Init pushes no more zeros than the ring holds. The block recovers with the next
// usable design.
TEST(Zv4is, DelaysThatDoNotFitTheHistory)
{
    const struct {
        double omega, xi;
        XLONG type;
        bool err;
    } cases[] = {
        {1.0, 0.0, 3, false},                       // t4 / T = 942
        {0.001, 0.0, 3, true},                      // t4 / T = 9.4e5
        {300 * kPi / 10001.5, 0.0, 1, true},        // t4 / T = 10001.5: the last tap one beyond
        {300 * kPi / 10000.5, 0.0, 1, false},       // t4 / T = 10000.5: fits
        {-1.0, 0.0, 1, true},                       // negative delays
        {0.0, 0.0, 1, true},                        // infinite
        {1.0, 1.5, 1, true},                        // |xi| > 1: not a number
        {double(NAN), 0.0, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.omega);
        SCOPED_TRACE(c.xi);
        Shaper s(0.01, c.omega, c.xi, c.type);
        ASSERT_EQ(s.r->Init(0), XR_OK);
        EXPECT_EQ(s.r.SL(u"PAR_ERR"), c.err ? 1 : 0);
        const _XABV* B = s.r.Arr(u"B");
        EXPECT_LE(B->lHead, B->lByteSize);
        s.r.Set(u"u", 1.0);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(s.r->Main(), XR_OK);
        EXPECT_EQ(s.r.L(u"E"), c.err ? 1 : 0);
        if (c.err) {
            EXPECT_EQ(s.r.D(u"y"), 0.0);
            // A usable design takes over at once; the history was fed meanwhile.
            s.r.Write(u"omega", kPi);
            s.r.Write(u"xi", 0.0);
            ASSERT_EQ(s.r->Main(), XR_OK);
            EXPECT_EQ(s.r.L(u"E"), 0);
            EXPECT_EQ(s.r.D(u"y"), s.A(1));  // the older taps still read zeros
        }
    }
    Shaper s(0.0, 1.0, 0.0, 1);
    EXPECT_EQ(s.r->Init(0), XR_NO_PERIOD);
}

}  // namespace
