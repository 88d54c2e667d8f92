// Real roots of seeded random polynomials of degree 2 to 5 against GSL's
// gsl_poly_complex_solve (companion-matrix eigenvalues), an independent method.
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_poly.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "PlanCheck.h"
#include "planner/Cplx.h"

namespace {

constexpr double kRealTol = 2e-6;  // a root with |im| <= 2e-6 |re| counts as real

// Real roots of a[0..n] inside [lo, hi] by GSL.
std::vector<double> GslRealRoots(const std::vector<double>& a, double lo, double hi)
{
    const size_t n = a.size() - 1;
    std::vector<double> z(2 * n);
    gsl_poly_complex_workspace* w = gsl_poly_complex_workspace_alloc(n + 1);
    const int rc = gsl_poly_complex_solve(a.data(), n + 1, w, z.data());
    gsl_poly_complex_workspace_free(w);
    EXPECT_EQ(rc, GSL_SUCCESS);
    std::vector<double> r;
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(z[2 * i + 1]) <= kRealTol * std::fabs(z[2 * i]) && z[2 * i] >= lo && z[2 * i] <= hi)
            r.push_back(z[2 * i]);
    std::sort(r.begin(), r.end());
    return r;
}

void Compare(const std::vector<double>& a, double lo, double hi)
{
    std::vector<double> c = a;
    double roots[5];
    const int n = CplxPolyRoots(static_cast<int>(a.size()) - 1, c.data(), roots, lo, hi);
    std::vector<double> got(roots, roots + n);
    std::sort(got.begin(), got.end());
    const std::vector<double> want = GslRealRoots(a, lo, hi);
    ASSERT_EQ(got.size(), want.size()) << "degree " << a.size() - 1;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-7 * std::fmax(1.0, std::fabs(want[i]))) << i;
}

// Coefficients of the monic product of the given real roots and complex pairs, times k.
std::vector<double> FromRoots(const std::vector<double>& real, const std::vector<Cplx>& pairs, double k)
{
    std::vector<double> a{k};
    auto mul = [&](const std::vector<double>& f) {
        std::vector<double> p(a.size() + f.size() - 1, 0.0);
        for (size_t i = 0; i < a.size(); ++i)
            for (size_t j = 0; j < f.size(); ++j)
                p[i + j] += a[i] * f[j];
        a = p;
    };
    for (double x : real)
        mul({-x, 1});
    for (const Cplx& z : pairs)
        mul({z.re * z.re + z.im * z.im, -2 * z.re, 1});
    return a;
}

// Random roots, kept apart from each other and from the interval bounds, complex pairs
// clearly off the real axis, so that both solvers must agree on which roots count.
TEST(PolyRootsGsl, SeededPolynomialsFromRoots)
{
    for (uint64_t seed : {101u, 102u, 103u, 104u, 105u}) {
        plancheck::Rng rng(seed);
        for (int i = 0; i < 400; ++i) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " case " << i);
            const int degree = rng.I(2, 5);
            const double lo = rng.U(-6, 0), hi = rng.U(0.5, 6);
            std::vector<double> real;
            std::vector<Cplx> pairs;
            auto apart = [&](double x) {
                if (std::fabs(x - lo) < 0.05 || std::fabs(x - hi) < 0.05)
                    return false;
                for (double y : real)
                    if (std::fabs(x - y) < 0.05)
                        return false;
                return true;
            };
            while (static_cast<int>(real.size() + 2 * pairs.size()) < degree) {
                if (degree - static_cast<int>(real.size() + 2 * pairs.size()) >= 2 && rng.Coin(0.35)) {
                    const double re = rng.U(-5, 5);
                    pairs.push_back({re, (rng.Coin() ? 1 : -1) * (0.1 + std::fabs(re) * rng.U(0.05, 1))});
                } else {
                    const double x = rng.U(-8, 8);
                    if (apart(x))
                        real.push_back(x);
                }
            }
            Compare(FromRoots(real, pairs, rng.U(0.2, 50) * (rng.Coin() ? 1 : -1)), lo, hi);
            if (HasFatalFailure())
                return;
        }
    }
}

// Random coefficients, with the real roots that land near a bound or near another root
// left out of the comparison by construction of the interval.
TEST(PolyRootsGsl, SeededRandomCoefficients)
{
    plancheck::Rng rng(202);
    int compared = 0;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const int degree = rng.I(2, 5);
        std::vector<double> a(degree + 1);
        for (double& x : a)
            x = rng.U(-10, 10);
        // Skip polynomials whose roots sit on a bound or are nearly real or nearly double:
        // there the classification (inside, real) is decided by the last bits.
        const std::vector<double> all = GslRealRoots(a, -1e9, 1e9);
        std::vector<double> z(2 * degree);
        gsl_poly_complex_workspace* w = gsl_poly_complex_workspace_alloc(degree + 1);
        gsl_poly_complex_solve(a.data(), degree + 1, w, z.data());
        gsl_poly_complex_workspace_free(w);
        bool delicate = false;
        for (int k = 0; k < degree; ++k) {
            const double re = z[2 * k], im = std::fabs(z[2 * k + 1]);
            if (im > 0 && im < 1e-3 * (1 + std::fabs(re)))
                delicate = true;
            if (std::fabs(re + 3) < 1e-3 || std::fabs(re - 3) < 1e-3)
                delicate = true;
            for (int m = 0; m < k; ++m)
                if (std::hypot(re - z[2 * m], z[2 * k + 1] - z[2 * m + 1]) < 1e-3)
                    delicate = true;
        }
        if (delicate)
            continue;
        ++compared;
        Compare(a, -3, 3);
    }
    EXPECT_GT(compared, 2500);
}

// Clustered roots: a double root next to a close simple one.
TEST(PolyRootsGsl, ClusteredRoots)
{
    const std::vector<std::vector<double>> sets = {
        {1, 1, 1.001, -2}, {0.5, 0.5, 0.5005, 3}, {-2, -2, -2.002, 0.7, 1.1}, {2, 2.001, 2.002},
    };
    for (const auto& s : sets) {
        const std::vector<double> a = FromRoots(s, {}, 1.0);
        SCOPED_TRACE(testing::Message() << "degree " << a.size() - 1);
        std::vector<double> c = a;
        double roots[5];
        const int n = CplxPolyRoots(static_cast<int>(a.size()) - 1, c.data(), roots, -10, 10);
        std::vector<double> got(roots, roots + n), want = s;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got.size(), want.size());
        const std::vector<double> gsl = GslRealRoots(a, -10, 10);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-7 * std::fmax(1.0, std::fabs(want[i]))) << i;
        // GSL sees the same roots where it reports them as real, within 1e-7 plus its own
        // error: its companion-matrix eigenvalues of a double root are only accurate to
        // about the square root of the rounding error.
        if (gsl.size() == got.size()) {
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], gsl[i], 1e-7 * std::fmax(1.0, std::fabs(gsl[i])) + std::fabs(gsl[i] - want[i]))
                    << i;
        }
    }
}

}  // namespace
