// Closed forms of e^(A h) and its integral for the process models, against a reference
// computed here: the exponential of the 4x4 matrix [[A, I], [0, 0]] h, whose upper blocks are
// e^(A h) and its integral, by scaling and squaring a 30-term series in long double.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "../Sod2Numerics.h"

namespace {

using M4 = std::array<std::array<long double, 4>, 4>;
using M2 = std::array<double, 4>;  // m11, m12, m21, m22

M4 Mul(const M4& a, const M4& b)
{
    M4 r{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j)
                r[i][k] += a[i][j] * b[j][k];
    return r;
}

// e^X by scaling to a norm below 1/2, a 30-term series and squaring back.
M4 Expm(M4 x)
{
    long double norm = 0;
    for (const auto& row : x)
        for (long double v : row)
            norm = std::max(norm, std::fabs(v));
    int s = 0;
    while (norm * 4 > 0.5L) {
        norm /= 2;
        ++s;
    }
    for (auto& row : x)
        for (long double& v : row)
            v = std::ldexp(v, -s);
    M4 sum{}, term{};
    for (int i = 0; i < 4; ++i)
        sum[i][i] = term[i][i] = 1;
    for (int n = 1; n <= 30; ++n) {
        term = Mul(term, x);
        for (auto& row : term)
            for (long double& v : row)
                v /= n;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                sum[i][j] += term[i][j];
    }
    for (int i = 0; i < s; ++i)
        sum = Mul(sum, sum);
    return sum;
}

// Reference Phi(h) and Psi(h) of the companion matrix of s^2 + a1 s + a0.
void Reference(double a0, double a1, double h, M2* pPhi, M2* pPsi)
{
    M4 x{};
    x[0][1] = h;
    x[1][0] = -a0 * static_cast<long double>(h);
    x[1][1] = -a1 * static_cast<long double>(h);
    x[0][2] = x[1][3] = h;
    const M4 e = Expm(x);
    *pPhi = {double(e[0][0]), double(e[0][1]), double(e[1][0]), double(e[1][1])};
    *pPsi = {double(e[0][2]), double(e[0][3]), double(e[1][2]), double(e[1][3])};
}

M2 Phi(double a0, double a1, double h)
{
    M2 m;
    MdlExpA(a0, a1, h, &m[0], &m[1], &m[2], &m[3]);
    return m;
}

M2 Psi(double a0, double a1, double h)
{
    M2 m;
    MdlIntExpA(a0, a1, h, &m[0], &m[1], &m[2], &m[3]);
    return m;
}

// Every element within tol relative to the largest element of the reference.
void ExpectClose(const M2& got, const M2& want, double tol, const char* what)
{
    double scale = 0;
    for (double v : want)
        scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], tol * std::max(scale, 1e-300)) << what << " element " << i;
}

struct Case {
    const char* branch;
    double a0, a1, h;
    double tol;
};

// One or more rows for every branch of the case selection.
const Case kCases[] = {
    {"complex, undamped", 1.0, 0.0, 1.0, 1e-13},
    {"complex, damped", 2.0, 1.0, 0.3, 1e-13},
    {"complex, long step", 5.0, 0.5, 2.0, 1e-12},
    {"complex, unstable", 4.0, -0.4, 0.7, 1e-12},
    {"double root", 1.0, 2.0, 1.0, 1e-13},
    {"double root, slow", 0.25, 1.0, 0.7, 1e-13},
    {"double root, unstable", 1.0, -2.0, 0.4, 1e-13},
    {"double integrator", 0.0, 0.0, 0.8, 1e-13},
    {"real roots", 0.5, 1.5, 0.1, 1e-13},
    {"real roots, long step", 2.0, 3.0, 1.0, 1e-12},
    {"real roots, one unstable", -1.0, 0.0, 0.5, 1e-13},
    {"real roots, lag 1 and 2 s", 0.5, 1.5, 0.1, 1e-13},
    {"one root zero, stable", 0.0, 1.5, 0.4, 1e-13},
    {"one root zero, unstable", 0.0, -1.0, 0.3, 1e-13},
    {"nearly equal real roots", 1.0, 2.000001, 0.5, 1e-7},
    {"nearly equal complex roots", 1.0, 1.999999, 0.5, 1e-7},
    {"tiny step", 0.5, 1.5, 1e-6, 1e-9},
};

TEST(ModelNumerics, ClosedFormsEqualTheMatrixExponential)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.branch);
        M2 phi, psi;
        Reference(c.a0, c.a1, c.h, &phi, &psi);
        ExpectClose(Phi(c.a0, c.a1, c.h), phi, c.tol, "Phi");
        ExpectClose(Psi(c.a0, c.a1, c.h), psi, c.tol, "Psi");
    }
}

TEST(ModelNumerics, NonPositiveStepGivesIdentityAndZero)
{
    for (double h : {0.0, -0.5}) {
        EXPECT_EQ(Phi(0.5, 1.5, h), (M2{1, 0, 0, 1}));
        EXPECT_EQ(Psi(0.5, 1.5, h), (M2{0, 0, 0, 0}));
    }
}

TEST(ModelNumerics, KnownAnswers)
{
    const double e = std::numbers::e;
    ExpectClose(Phi(1.0, 2.0, 1.0), {2 / e, 1 / e, -1 / e, 0.0}, 1e-15, "double root -1");
    ExpectClose(Phi(0.0, 0.0, 0.6), {1.0, 0.6, 0.0, 1.0}, 1e-15, "double integrator Phi");
    ExpectClose(Psi(0.0, 0.0, 0.6), {0.6, 0.18, 0.0, 0.6}, 1e-15, "double integrator Psi");
    for (double h : {0.1, 1.0, 2.5})
        ExpectClose(Phi(1.0, 0.0, h), {std::cos(h), std::sin(h), -std::sin(h), std::cos(h)}, 1e-15,
                    "oscillator");
}

TEST(ModelNumerics, ProductOfTwoMatrices)
{
    M2 m;
    MdlMul22(1, 2, 3, 4, 5, 6, 7, 8, &m[0], &m[1], &m[2], &m[3]);
    EXPECT_EQ(m, (M2{19, 22, 43, 50}));
    // Phi(a) Phi(b) = Phi(a + b).
    const M2 a = Phi(0.5, 1.5, 0.3), b = Phi(0.5, 1.5, 0.45);
    MdlMul22(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], &m[0], &m[1], &m[2], &m[3]);
    ExpectClose(m, Phi(0.5, 1.5, 0.75), 1e-15, "semigroup");
}

}  // namespace
