// Complex arithmetic, the real-root finder and the bracketed search (McIllinois): known answers
// and analytic roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "PlanCheck.h"
#include "planner/Cplx.h"
#include "planner/McPhase.h"

namespace {

TEST(Cplx, Arithmetic)
{
    const Cplx a = CplxMake(3, -4), b = CplxMake(-1, 2);
    const Cplx p = CplxMul(a, b);
    EXPECT_EQ(p.re, 5);
    EXPECT_EQ(p.im, 10);
    // Both branches of the scaled division.
    for (const Cplx& d : {CplxMake(-1, 2), CplxMake(4, 0.5), CplxMake(0, -3), CplxMake(2, 0)}) {
        const Cplx q = CplxDiv(a, d);
        const Cplx back = CplxMul(q, d);
        EXPECT_NEAR(back.re, a.re, 1e-14);
        EXPECT_NEAR(back.im, a.im, 1e-14);
    }
    EXPECT_EQ(CplxAbs(a), 5);
    EXPECT_EQ(CplxAbs(CplxMake(0, -2)), 2);
    EXPECT_EQ(CplxAbs(CplxMake(-7, 0)), 7);
    // No overflow in the modulus of large parts.
    EXPECT_NEAR(CplxAbs(CplxMake(3e300, 4e300)) / 5e300, 1.0, 1e-15);
    EXPECT_EQ(CplxScale(2, a).im, -8);
    EXPECT_EQ(CplxSub(a, b).re, 4);
    EXPECT_EQ(CplxAdd(a, b).im, -2);
}

TEST(Cplx, PrincipalSquareRoot)
{
    struct Row {
        Cplx z, r;
    } rows[] = {
        {{0, 0}, {0, 0}}, {{4, 0}, {2, 0}}, {{-4, 0}, {0, 2}}, {{0, 2}, {1, 1}}, {{0, -2}, {1, -1}},
        {{-3, 4}, {1, 2}}, {{-3, -4}, {1, -2}}, {{3, 4}, {2, 1}}, {{3, -4}, {2, -1}},
    };
    for (const Row& w : rows) {
        const Cplx r = CplxSqrt(w.z);
        EXPECT_NEAR(r.re, w.r.re, 1e-15) << w.z.re << " " << w.z.im;
        EXPECT_NEAR(r.im, w.r.im, 1e-15) << w.z.re << " " << w.z.im;
    }
}

TEST(Cplx, LaguerreConvergesOnALine)
{
    const Cplx a[] = {{-1, 0}, {1, 0}};
    Cplx x{0, 0};
    EXPECT_EQ(CplxLaguerreRoot(a, 1, &x), 0);
    EXPECT_EQ(x.re, 1);
    EXPECT_EQ(x.im, 0);
    // A complex root of z^2 + 1 from a complex start.
    const Cplx q[] = {{1, 0}, {0, 0}, {1, 0}};
    Cplx z{0.3, 0.4};
    EXPECT_EQ(CplxLaguerreRoot(q, 2, &z), 0);
    EXPECT_NEAR(CplxAbs(CplxSub(z, CplxMake(0, 1))), 0, 1e-12);
}

struct RootCase {
    const char* name;
    std::vector<double> a;
    double lo, hi;
    std::vector<double> roots;  // in the order reported
};

TEST(PolyRoots, KnownAnswers)
{
    const RootCase cases[] = {
        {"quadratic, +sqrt root first", {2, -3, 1}, 0, 10, {2, 1}},
        {"upper part", {2, -3, 1}, 1.5, 10, {2}},
        {"lower bound included", {2, -3, 1}, 0, 1, {1}},
        {"none inside", {2, -3, 1}, 3, 10, {}},
        {"no real roots", {1, 0, 1}, -10, 10, {}},
        {"quartic with zero leading terms is a quadratic", {2, -3, 1, 0, 0}, 0, 10, {2, 1}},
        {"linear", {-3, 2}, 0, 10, {1.5}},
        {"constant", {5, 1e-9}, -10, 10, {}},
        {"all zero", {0, 0, 0}, -10, 10, {}},
        // Cubic: Laguerre from the middle of [0, 4] finds 2 first.
        {"cubic (x-1)(x-2)(x-3)", {-6, 11, -6, 1}, 0, 4, {2, 3, 1}},
        // A complex pair is divided out together and not reported.
        {"cubic with a complex pair", {-2, 2, -1, 1}, -5, 5, {1}},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> a = c.a;
        double roots[5] = {-99, -99, -99, -99, -99};
        const int n = CplxPolyRoots(static_cast<int>(a.size()) - 1, a.data(), roots, c.lo, c.hi);
        ASSERT_EQ(n, static_cast<int>(c.roots.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(roots[i], c.roots[i], 1e-12) << i;
    }
}

// Coefficients far below the tolerance sum|a| * 1e-7 / n read 0 in the caller's array
// afterwards; the others are left as they were.
TEST(PolyRoots, TinyCoefficientsAreCleared)
{
    double a[] = {1, 1e-12, -2, 0.5, 1};
    double roots[4];
    CplxPolyRoots(4, a, roots, -10, 10);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[2], -2);
    EXPECT_EQ(a[3], 0.5);
    EXPECT_EQ(a[4], 1);
}

// Degrees outside 1..5 are refused: count 0, nothing written to the roots or coefficients.
TEST(PolyRoots, DegreeOutOfRangeIsRefused)
{
    for (int n : {6, 9, 0, -1}) {
        double a[12];
        for (int i = 0; i < 12; ++i)
            a[i] = (i % 3 == 0) ? 1e-12 : i - 4.5;
        double before[12];
        std::copy(a, a + 12, before);
        double roots[12];
        std::fill(roots, roots + 12, -99.0);
        EXPECT_EQ(CplxPolyRoots(n, a, roots, -100, 100), 0) << n;
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(roots[i], -99.0);
            EXPECT_EQ(a[i], before[i]);
        }
    }
}

// Polynomials built from known roots: every real root inside the interval is found once
// per multiplicity, within 1e-7 relative, also when roots cluster.
TEST(PolyRoots, AnalyticRoots)
{
    struct Row {
        const char* name;
        std::vector<double> real;
        std::vector<Cplx> pairs;  // each with its conjugate
    } rows[] = {
        {"clustered (x-1)^2 (x-1.001) (x+2)", {1, 1, 1.001, -2}, {}},
        {"quintic spread", {-3.5, -0.25, 0.5, 2, 7}, {}},
        {"quartic with a pair", {0.3, 4.2}, {{1, 2}}},
        {"quintic with two pairs", {-1.7}, {{0.5, 0.5}, {-2, 3}}},
        {"near pair, close to real", {2.5, -0.5, 1.5}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Coefficients of the product, constant term first.
        std::vector<double> a{1.0};
        auto mul = [&](std::vector<double> f) {
            std::vector<double> p(a.size() + f.size() - 1, 0.0);
            for (size_t i = 0; i < a.size(); ++i)
                for (size_t j = 0; j < f.size(); ++j)
                    p[i + j] += a[i] * f[j];
            a = p;
        };
        for (double x : r.real)
            mul({-x, 1});
        for (const Cplx& z : r.pairs)
            mul({z.re * z.re + z.im * z.im, -2 * z.re, 1});
        double roots[5];
        const int n = CplxPolyRoots(static_cast<int>(a.size()) - 1, a.data(), roots, -10, 10);
        std::vector<double> got(roots, roots + n), want = r.real;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], want[i], 1e-7 * std::fmax(1.0, std::fabs(want[i]))) << i;
    }
}

// The bracketing root finder the solver uses: known answers (ascending, the bounds
// included, double roots at an extreme), and the same roots as CplxPolyRoots on seeded
// quartics built from known roots.
TEST(PolyRealRoots, KnownAnswers)
{
    const RootCase cases[] = {
        {"quadratic", {2, -3, 1}, 0, 10, {1, 2}},
        {"lower bound included", {2, -3, 1}, 0, 1, {1}},
        {"none inside", {2, -3, 1}, 3, 10, {}},
        {"no real roots", {1, 0, 1}, -10, 10, {}},
        {"quartic with zero leading terms", {2, -3, 1, 0, 0}, 0, 10, {1, 2}},
        {"linear", {-3, 2}, 0, 10, {1.5}},
        {"constant", {5, 1e-9}, -10, 10, {}},
        {"all zero", {0, 0, 0, 0, 0}, -10, 10, {}},
        {"cubic (x-1)(x-2)(x-3)", {-6, 11, -6, 1}, 0, 4, {1, 2, 3}},
        {"cubic with a complex pair", {-2, 2, -1, 1}, -5, 5, {1}},
        {"quartic (x-1)^2 (x+2)(x-3): the double root once", {-6, 11, -3, -3, 1}, -5, 5, {-2, 1, 3}},
        {"quartic (x^2+1)(x-0.5)(x-4)", {2, -4.5, 3, -4.5, 1}, 0, 5, {0.5, 4}},
        // Coefficients of one sign have no positive root (the search is skipped), but the
        // negative ones count where the interval reaches below 0, and the other way round.
        {"one sign on [0, 10]", {6, 5, 1}, 0, 10, {}},
        {"one sign, interval below 0", {6, 5, 1}, -2.5, 10, {-2}},
        {"quartic of one sign on [0, 10]", {24, 50, 35, 10, 1}, 0, 10, {}},
        {"alternating signs on [-10, 0]", {-6, 5, -1}, -10, 0, {}},
        {"alternating signs, interval above 0", {-6, 5, -1}, -10, 2.5, {2}},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.name);
        double roots[kPolyRealRootsCap];
        const int n = PolyRealRoots(static_cast<int>(c.a.size()) - 1, c.a.data(), roots, c.lo, c.hi);
        ASSERT_EQ(n, static_cast<int>(c.roots.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(roots[i], c.roots[i], 1e-12) << i;
    }
}

TEST(PolyRealRoots, SameRootsAsLaguerreOnSeededQuartics)
{
    plancheck::Rng rng(515);
    for (int t = 0; t < 2000; ++t) {
        // Four real roots, or two and a complex pair, scaled by a random leading coefficient.
        const double r0 = rng.U(-4, 4), r1 = rng.U(-4, 4);
        const bool pair = rng.Coin();
        const double r2 = rng.U(-4, 4), r3 = pair ? rng.U(0.1, 2) : rng.U(-4, 4);
        double q[3];  // (x - r2)(x - r3) or (x - r2)^2 + r3^2
        if (pair) {
            q[0] = r2 * r2 + r3 * r3;
            q[1] = -2 * r2;
        } else {
            q[0] = r2 * r3;
            q[1] = -(r2 + r3);
        }
        q[2] = 1;
        const double p[3] = {r0 * r1, -(r0 + r1), 1};
        const double k = rng.U(0.5, 20) * (rng.Coin() ? 1 : -1);
        double a[5] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a[i + j] += k * p[i] * q[j];
        double b[5];
        std::copy(a, a + 5, b);
        double want[4];
        const int nw = CplxPolyRoots(4, b, want, -3, 3);
        double got[kPolyRealRootsCap];
        const int ng = PolyRealRoots(4, a, got, -3, 3);
        SCOPED_TRACE(testing::Message() << "case " << t);
        ASSERT_EQ(ng, nw);
        std::sort(want, want + nw);
        for (int i = 0; i < ng; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-9) << i;
    }
}

// An extreme where the polynomial comes close to zero without crossing is reported apart from
// the roots: a complex pair x +- iy with |y| up to 1e-2 of |x|, beyond the 2e-6 that counts as
// a double root.
TEST(PolyRealRoots, NearRootsAtExtremesThatDoNotCross)
{
    struct NearCase {
        const char* name;
        double x, y;  // the pair x +- iy
        double hi;
        std::vector<double> roots, near;
    } cases[] = {
        {"pair 1e-3 off the axis", 2, 2e-3, 5, {-1, 4}, {2}},
        {"pair 1.5e-2 off the axis", 2, 3e-2, 5, {-1, 4}, {}},
        {"pair within the double-root tolerance", 2, 2e-6, 5, {-1, 2, 4}, {}},
        {"pair beyond the interval", 2, 2e-3, 1.9, {-1}, {}},
        {"pair 1e-3 off the axis below 0", -2, -2e-3, 5, {-1, 4}, {-2}},
    };
    for (const NearCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ((x - cx)^2 + y^2) (x + 1)(x - 4) on [-3, hi].
        const double q[3] = {c.x * c.x + c.y * c.y, -2 * c.x, 1}, p[3] = {-4, -3, 1};
        double a[5] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a[i + j] += p[i] * q[j];
        double roots[kPolyRealRootsCap], near[kPolyNearRootsCap];
        int nn = -1;
        const int n = PolyRealRootsNear(4, a, roots, -3, c.hi, false, nullptr, near, &nn);
        ASSERT_EQ(n, static_cast<int>(c.roots.size()));
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(roots[i], c.roots[i], 1e-9) << i;
        ASSERT_EQ(nn, static_cast<int>(c.near.size()));
        for (int i = 0; i < nn; ++i)
            EXPECT_NEAR(near[i], c.near[i], 1e-5) << i;
        // Without the near output the roots are the same.
        double plain[kPolyRealRootsCap];
        EXPECT_EQ(PolyRealRoots(4, a, plain, -3, c.hi), n);
    }
}

// A coefficient below the tolerance is cleared, which moves the roots; asGiven returns the
// roots of the polynomial as given, and none when nothing was cleared.
TEST(PolyRealRoots, AsGivenFindsTheRootsClearingMoved)
{
    // 1e-8 x^2 + x^4 - 1 with coefficients of order 1: the x^2 term is cleared.
    const double a[5] = {-1, 0, 1e-8, 0, 1};
    double cleared[kPolyRealRootsCap], given[kPolyRealRootsCap];
    ASSERT_EQ(PolyRealRoots(4, a, cleared, 0, 2), 1);
    EXPECT_EQ(cleared[0], 1.0);
    ASSERT_EQ(PolyRealRoots(4, a, given, 0, 2, true), 1);
    // x^2 = (-1e-8 + sqrt(1e-16 + 4)) / 2
    EXPECT_NEAR(given[0], std::sqrt((-1e-8 + std::sqrt(1e-16 + 4)) / 2), 1e-15);
    EXPECT_NE(given[0], cleared[0]);
    const double b[3] = {2, -3, 1};
    EXPECT_EQ(PolyRealRoots(2, b, given, 0, 10, true), 0);
}

// The bracketed search finds the root of each function to a few ulps, with either end first
// and either sign at a. Halving the value of the end kept twice makes it converge superlinearly
// (at most 20 evaluations here); plain regula falsi keeps the far end of a convex function for
// good and takes over 100 on x^10 - 1 and e^x - 2, as does halving the end just replaced.
TEST(Illinois, FindsRootsWhereRegulaFalsiStalls)
{
    struct Case {
        const char* name;
        double (*f)(double);
        double a, b, root;
    };
    const Case cases[] = {
        {"x^2 - 2", [](double x) { return x * x - 2.0; }, 0.0, 2.0, std::sqrt(2.0)},
        {"x^10 - 1", [](double x) { return std::pow(x, 10.0) - 1.0; }, 0.0, 1.3, 1.0},
        {"e^x - 2", [](double x) { return std::exp(x) - 2.0; }, -1.0, 3.0, std::log(2.0)},
        {"cos x, b < a", [](double x) { return std::cos(x); }, 3.0, 1.0, std::acos(-1.0) / 2.0},
        {"1 - x^3, a > 0", [](double x) { return 1.0 - x * x * x; }, 0.2, 4.0, 1.0},
    };
    for (const Case& c : cases) {
        McBracket br{c.a, c.f(c.a), c.b, c.f(c.b)};
        const auto f = [&](double x, double* fx) {
            *fx = c.f(x);
            return true;
        };
        const auto stop = [](double, double fx, const McBracket&) { return std::fabs(fx) <= 1e-14; };
        const McIllinoisEnd end = McIllinois(f, br, stop, 100);
        EXPECT_TRUE(end.stopped) << c.name;
        EXPECT_FALSE(end.failed) << c.name;
        EXPECT_LE(end.evals, 20) << c.name;
        EXPECT_NEAR(end.x, c.root, 1e-14) << c.name;
        EXPECT_EQ(end.fx, c.f(end.x)) << c.name;
        // The ends still bracket the root.
        EXPECT_LT(std::min(br.a, br.b), c.root + 1e-15) << c.name;
        EXPECT_GT(std::max(br.a, br.b), c.root - 1e-15) << c.name;
    }
}

// The search ends after cap evaluations without stop, at once where f has no value (that point
// and its evaluation reported), and takes each step where next puts it.
TEST(Illinois, EndsAtTheCapWhereFHasNoValueAndStepsWhereNextSays)
{
    const auto never = [](double, double, const McBracket&) { return false; };
    int calls = 0;
    const auto line = [&](double x, double* fx) {
        ++calls;
        *fx = x - 0.3;
        return x < 0.5;
    };
    McBracket br{0.0, -0.3, 1.0, 0.7};
    const auto bisect = [](const McBracket& b) { return (b.a + b.b) / 2.0; };
    // The midpoint 0.5 has no value.
    McIllinoisEnd end = McIllinois(line, br, never, 10, bisect);
    EXPECT_TRUE(end.failed);
    EXPECT_FALSE(end.stopped);
    EXPECT_EQ(end.evals, 1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(end.x, 0.5);
    EXPECT_EQ(br.b, 1.0);
    // Bisection from [0, 0.5]: the bracket halves each step, 6 steps.
    br = McBracket{0.0, -0.3, 0.5, 0.2};
    calls = 0;
    end = McIllinois(line, br, never, 6, bisect);
    EXPECT_FALSE(end.failed);
    EXPECT_FALSE(end.stopped);
    EXPECT_EQ(end.evals, 6);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(std::fabs(br.b - br.a), 0.5 / 64.0);
    EXPECT_LE(std::min(br.a, br.b), 0.3);
    EXPECT_GE(std::max(br.a, br.b), 0.3);
    // No evaluation with a cap of 0.
    calls = 0;
    end = McIllinois(line, br, never, 0);
    EXPECT_EQ(end.evals, 0);
    EXPECT_EQ(calls, 0);
}

}  // namespace
