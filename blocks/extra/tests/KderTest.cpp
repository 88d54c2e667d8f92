// The derivative estimator KDER: its step response from rest against the continuous designs
// at the sample times, the derivatives each order computes, a constant input, the order and
// bandwidth parameters it is given and the designs it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "ExtraHarness.h"
#include "common/XArrValue.h"
#include "platform/XResult.h"

using namespace extratest;

namespace {

using Mat = std::vector<std::vector<long double>>;

// exp(M) by scaling and squaring of a Taylor series, in long double.
Mat Expm(Mat m)
{
    const size_t n = m.size();
    long double norm = 0;
    for (const auto& row : m)
        for (long double v : row)
            norm = std::max(norm, std::fabs(v));
    int sq = 0;
    while (norm * n > 0.25L) {
        norm /= 2;
        ++sq;
    }
    for (auto& row : m)
        for (long double& v : row)
            v = std::ldexp(v, -sq);
    Mat r(n, std::vector<long double>(n, 0)), term = r;
    for (size_t i = 0; i < n; ++i)
        r[i][i] = term[i][i] = 1;
    for (int k = 1; k < 30; ++k) {
        Mat t(n, std::vector<long double>(n, 0));
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                for (size_t l = 0; l < n; ++l)
                    t[i][j] += term[i][l] * m[l][j];
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                r[i][j] += term[i][j] = t[i][j] / k;
    }
    for (; sq > 0; --sq) {
        Mat t(n, std::vector<long double>(n, 0));
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                for (size_t l = 0; l < n; ++l)
                    t[i][j] += r[i][l] * r[l][j];
        r = t;
    }
    return r;
}

// Continuous reference of order n: the Butterworth polynomial from its poles, and the unit
// step response of wc^a Na(s/wc) / B(s/wc), Na(s) = sum over k < n - a of b_k s^(k + a),
// through the matrix exponential of its controllable realisation.
struct Reference {
    int n;
    double wc;
    std::vector<long double> b;  // B ascending, monic

    Reference(int order, double beta, double T) : n(order), wc(std::pow(beta / T, 3.0 / order))
    {
        std::vector<std::complex<long double>> p(1, 1.0L);
        for (int k = 0; k < n; ++k) {
            const long double th = 3.14159265358979323846264338L * (2 * k + n + 1) / (2 * n);
            const std::complex<long double> z(std::cos(th), std::sin(th));
            std::vector<std::complex<long double>> q(p.size() + 1, 0.0L);
            for (size_t i = 0; i < p.size(); ++i) {
                q[i + 1] += p[i];
                q[i] -= z * p[i];
            }
            p = q;
        }
        for (const auto& c : p)
            b.push_back(c.real());
    }
    // Step response of derivative design a at time t.
    double Step(int a, double t) const
    {
        const size_t N = static_cast<size_t>(n) + 1;
        Mat m(N, std::vector<long double>(N, 0));
        const long double tau = static_cast<long double>(wc) * t;
        for (int i = 0; i + 1 < n; ++i)
            m[i][i + 1] = tau;
        for (int i = 0; i < n; ++i)
            m[n - 1][i] = -b[i] * tau;
        m[n - 1][n] = tau;  // input
        const Mat e = Expm(m);
        long double y = 0;
        for (int k = 0; k < n - a; ++k)
            y += b[k] * e[k + a][n];
        return static_cast<double>(y * std::pow(static_cast<long double>(wc), a));
    }
};

const XCHAR* const kOut[6] = {u"y", u"dy", u"d2y", u"d3y", u"d4y", u"d5y"};

// Unit step from rest (the first step after the design presets the delay line from u = 0):
// y at step k is the continuous filter at (k - 1) T, derivative a the continuous design a
// at k T; derivatives beyond n - 1 (and beyond 5) stay 0.
TEST(Kder, StepResponseEqualsTheContinuousDesignsAtTheSampleTimes)
{
    constexpr double T = 0.01, beta = 0.1;
    constexpr int kSteps = 60;
    for (int n = 2; n <= 10; ++n) {
        SCOPED_TRACE(n);
        ExtraRig r(u"KDER", T);
        r.AllocateArrays();
        r.Set(u"norder", n);
        r.Set(u"pbeta", beta);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        r.Set(u"u", 1.0);
        const Reference ref(n, beta, T);
        std::vector<std::vector<double>> got(6), want(6);
        for (int k = 1; k <= kSteps; ++k) {
            ASSERT_EQ(r->Main(), XR_OK);
            for (int a = 0; a < 6; ++a) {
                got[a].push_back(r.D(kOut[a]));
                want[a].push_back(a == 0 ? ref.Step(0, (k - 1) * T)
                                         : a < n ? ref.Step(a, k * T) : 0.0);
            }
        }
        for (int a = 0; a < 6; ++a) {
            double scale = 0;
            for (double v : want[a])
                scale = std::max(scale, std::fabs(v));
            for (int k = 0; k < kSteps; ++k) {
                if (a >= n)
                    EXPECT_EQ(got[a][k], 0.0) << "a=" << a << " step " << k;
                else
                    EXPECT_NEAR(got[a][k], want[a][k], 1e-9 * scale) << "a=" << a << " step " << k;
            }
        }
    }
}

// A constant input: after the transient of the preset, y equals the input and every
// derivative is 0.
TEST(Kder, ConstantInputSettles)
{
    for (int n : {2, 5, 10}) {
        SCOPED_TRACE(n);
        ExtraRig r(u"KDER", 0.01);
        r.AllocateArrays();
        r.Set(u"norder", n);
        r.Set(u"u", 2.5);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_NE(r.D(u"y"), 2.5);  // the preset is not the steady state
        for (int k = 0; k < 10000; ++k)  // 100 s: the slowest pole of order 10 decays as e^(-0.31 t)
            ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_NEAR(r.D(u"y"), 2.5, 1e-9);
        for (int a = 1; a < 6; ++a)
            EXPECT_NEAR(r.D(kOut[a]), 0.0, 1e-6) << a;
    }
}

// A sample that is not a finite number is skipped: the outputs hold, and from the next sample
// on the block runs as one that never saw it (the sections kept no NaN), also when it falls
// on the preset after a redesign.
TEST(Kder, ANonFiniteSampleIsSkipped)
{
    for (int skip : {1, 40}) {
        for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
            SCOPED_TRACE(std::to_string(skip) + " " + std::to_string(bad));
            ExtraRig r(u"KDER", 0.01), ref(u"KDER", 0.01);
            for (ExtraRig* b : {&r, &ref}) {
                b->AllocateArrays();
                b->Set(u"norder", 5);
                ASSERT_EQ((*b)->Init(0), XR_OK);
            }
            for (int k = 1; k <= 100; ++k) {
                const double u = std::sin(0.05 * k);
                ref.Set(u"u", u);
                if (k != skip) {
                    ASSERT_EQ(ref->Main(), XR_OK);
                }
                std::vector<double> held;
                for (int a = 0; a < 6; ++a)
                    held.push_back(r.D(kOut[a]));
                r.Set(u"u", k == skip ? bad : u);
                ASSERT_EQ(r->Main(), XR_OK);
                for (int a = 0; a < 6; ++a)
                    ASSERT_EQ(r.D(kOut[a]), k == skip ? held[a] : ref.D(kOut[a])) << k << " " << a;
            }
        }
    }
}

// The order the design uses, and that a raw order outside 2..10 redesigns on every change
// reported; designs that cannot be made are refused and leave the previous one.
TEST(Kder, ParametersAndRefusedDesigns)
{
    const struct {
        XLONG norder;
        XLONG used;
    } orders[] = {{1, 2}, {2, 2}, {7, 7}, {10, 10}, {12, 10}};
    for (const auto& c : orders) {
        ExtraRig r(u"KDER", 0.01);
        r.AllocateArrays();
        r.Set(u"norder", c.norder);
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r.SL(u"xnorder"), c.used) << c.norder;
        EXPECT_EQ(r.SL(u"xparchanged"), 1);
        EXPECT_EQ(r->OnParamChange(), XR_OK);
        EXPECT_EQ(r.SL(u"xparchanged"), c.norder == c.used ? 0 : 1) << c.norder;
    }
    {
        ExtraRig r(u"KDER", 0.0);
        r.AllocateArrays();
        EXPECT_EQ(r->Init(0), XR_NO_PERIOD);
        EXPECT_EQ(r.SL(u"xnorder"), 3);  // stored, so that the next call does not redo it
        EXPECT_EQ(r->OnParamChange(), XR_OK);
    }
    for (double pbeta : {0.0, -0.1, double(NAN), double(INFINITY), 1e300}) {
        SCOPED_TRACE(pbeta);
        ExtraRig r(u"KDER", 0.01);
        r.AllocateArrays();
        ASSERT_EQ(r->Init(0), XR_OK);
        const std::vector<double> before(XArrItemD(r.Arr(u"A"), 0), XArrItemD(r.Arr(u"A"), 0) + 105);
        r.Write(u"pbeta", pbeta);
        EXPECT_EQ(r->Main(), XR_INPUT_ERROR);
        EXPECT_EQ(std::vector<double>(XArrItemD(r.Arr(u"A"), 0), XArrItemD(r.Arr(u"A"), 0) + 105), before);
        r.Set(u"u", 1.0);
        EXPECT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(std::isfinite(r.D(u"y")));
        // From a cold start the same parameter is refused by Init.
        ExtraRig c(u"KDER", 0.01);
        c.AllocateArrays();
        c.Set(u"pbeta", pbeta);
        EXPECT_EQ(c->Init(0), XR_INVALID_PARAM);
    }
    {
        ExtraRig r(u"KDER", 0.01);
        r.ResizeArray(0, 8 * 114);  // one element short
        EXPECT_EQ(r->Init(0), XR_RANGE_CHECK);
    }
}

}  // namespace
