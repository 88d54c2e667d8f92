// The matrix library of the state-space model blocks: continuous-to-discrete conversion, with
// and without an input delay, and Gaussian elimination against numpy and scipy over seeded
// tables (MatRef.inc, generated at build time by mat_ref.py); checks, the sticky error
// variable and the edge cases of the conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MatLib.h"

namespace {

struct CtodRef {
    int n, m;
    double T, del;
    std::vector<double> A, B, Ad, Bd1, Bd2;
};
struct SolveRef {
    int n, m1, m2;
    bool pivoting;
    std::vector<double> A, B1, B2, X1, X2;
};

#include "MatRef.inc"

double MaxAbs(const std::vector<double>& v)
{
    double r = 0;
    for (double x : v)
        r = std::max(r, std::fabs(x));
    return r;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double rel,
                const char* what)
{
    const double tol = rel * std::max(1.0, MaxAbs(want));
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << "[" << i << "]";
}

// Work storage of n x max(n, m).
struct Work {
    std::vector<double> P, Q, R, S;
    Work(int n, int m) : P(n * std::max(n, m)), Q(P.size()), R(P.size()), S(P.size()) {}
};

// Also for an accuracy eps finer than the library's (down to 0), which counts as the library's
// instead of scaling the step down until I + X is I.
TEST(MatLib, ContinuousToDiscreteEqualsTheAugmentedExponential)
{
    for (const CtodRef& c : kCtod) {
        if (c.del != 0.0)
            continue;
        for (double eps : {1e-15, 1e-30, 1e-100, 0.0}) {
            for (int is : {0, 1, 2, 3, 4, 9}) {
                SCOPED_TRACE(std::to_string(c.n) + "x" + std::to_string(c.m) + " T=" + std::to_string(c.T) +
                             " is=" + std::to_string(is) + " eps=" + (testing::Message() << eps).GetString());
                Work w(c.n, c.m);
                std::vector<double> Ad(c.n * c.n), Bd(c.n * c.m);
                int err = 0;
                mCtoD(&err, Ad.data(), Bd.data(), c.A.data(), c.B.data(), c.n, c.m, is, c.T, eps,
                      w.P.data(), w.Q.data(), w.R.data());
                ASSERT_EQ(err, 0);
                // Order 1 squares most often (up to 17 times here), and each squaring doubles
                // the rounding error.
                const double rel = is == 1 ? 1e-10 : 1e-12;
                ExpectNear(Ad, c.Ad, rel, "Ad");
                ExpectNear(Bd, c.Bd1, rel, "Bd");
            }
        }
    }
}

TEST(MatLib, DelayedInputConversion)
{
    for (const CtodRef& c : kCtod) {
        if (c.del == 0.0)
            continue;
        SCOPED_TRACE(std::to_string(c.n) + " del=" + std::to_string(c.del));
        Work w(c.n, c.m);
        std::vector<double> Ad(c.n * c.n), Bd1(c.n * c.m), Bd2(c.n * c.m);
        int err = 0, d = -1;
        mCtoDDelay(&err, Ad.data(), Bd1.data(), Bd2.data(), c.A.data(), c.B.data(), c.n, c.m, 0, &d,
                   c.T, c.del, 1e-15, w.P.data(), w.Q.data(), w.R.data(), w.S.data());
        ASSERT_EQ(err, 0);
        EXPECT_EQ(d, static_cast<int>(c.del / c.T) + 1);
        ExpectNear(Ad, c.Ad, 1e-12, "Ad");
        ExpectNear(Bd1, c.Bd1, 1e-12, "Bd1");
        ExpectNear(Bd2, c.Bd2, 1e-12, "Bd2");
    }
}

TEST(MatLib, GaussianEliminationSolvesTwoSystems)
{
    for (const SolveRef& c : kSolve) {
        SCOPED_TRACE(c.n);
        std::vector<double> A = c.A, X1(c.n * c.m1), X2(c.n * c.m2);
        int err = 0;
        mGauss2(&err, A.data(), X1.data(), X2.data(), c.B1.data(), c.B2.data(), c.n, c.m1, c.m2,
                c.pivoting);
        ASSERT_EQ(err, 0);
        ExpectNear(X1, c.X1, 1e-11, "X1");
        ExpectNear(X2, c.X2, 1e-11, "X2");
        // In place: the right-hand sides become the solutions.
        A = c.A;
        std::vector<double> B1 = c.B1, B2 = c.B2;
        mGauss2(&err, A.data(), B1.data(), B2.data(), B1.data(), B2.data(), c.n, c.m1, c.m2, true);
        ASSERT_EQ(err, 0);
        ExpectNear(B1, c.X1, 1e-11, "X1 in place");
    }
    // A(0,0) = 0 of a regular matrix: only with pivoting.
    for (bool piv : {false, true}) {
        std::vector<double> A = {0, 1, 1, 0}, b = {2, 3}, x(2), y(2);
        int err = 0;
        mGauss2(&err, A.data(), x.data(), y.data(), b.data(), b.data(), 2, 1, 1, piv);
        EXPECT_EQ(err, piv ? 0 : MAT_ERR_DIVISOR);
        if (piv) {
            EXPECT_EQ(x[0], 3.0);
            EXPECT_EQ(x[1], 2.0);
        }
    }
}

// A = 0: Ad = I and Bd = T B for every order; period 0: Ad = I and Bd = 0.
TEST(MatLib, ConversionEdgeCases)
{
    const std::vector<double> A0(4, 0.0), B = {1.5, -2.0}, I = {1, 0, 0, 1};
    for (int is : {0, 1, 2, 3, 4}) {
        for (double T : {0.0, 0.25, 3.0}) {
            SCOPED_TRACE(is * 10 + T);
            Work w(2, 1);
            std::vector<double> Ad(4), Bd(2);
            int err = 0;
            mCtoD(&err, Ad.data(), Bd.data(), A0.data(), B.data(), 2, 1, is, T, 1e-15, w.P.data(),
                  w.Q.data(), w.R.data());
            ASSERT_EQ(err, 0);
            ExpectNear(Ad, I, 1e-15, "Ad");
            ExpectNear(Bd, {T * 1.5, T * -2.0}, 1e-15, "Bd");
        }
    }
    const std::vector<double> A = {-1, 2, 0.5, -3};
    Work w(2, 1);
    std::vector<double> Ad(4), Bd(2);
    int err = 0;
    mCtoD(&err, Ad.data(), Bd.data(), A.data(), B.data(), 2, 1, 0, 0.0, 1e-15, w.P.data(),
          w.Q.data(), w.R.data());
    EXPECT_EQ(Ad, I);
    EXPECT_EQ(Bd, std::vector<double>({0, 0}));
    // Squarings: none while T stays below theta, and never more than the cap.
    EXPECT_EQ(mPadeScaling(4, 1e-6, 1.0, 1e-15), 0);
    EXPECT_GT(mPadeScaling(1, 10.0, 1.0, 1e-15), 0);
    EXPECT_EQ(mPadeScaling(1, 1e300, 1.0, 1e-15), kMatMaxSquarings);
    // An eps below the library's accuracy counts as that accuracy.
    for (int q = 1; q <= 4; ++q) {
        const int j = mPadeScaling(q, 1.0, 1.0, kMatEps);
        EXPECT_LT(j, 20) << q;
        for (double eps : {1e-30, 1e-100, 0.0, double(NAN)})
            EXPECT_EQ(mPadeScaling(q, 1.0, 1.0, eps), j) << q << " " << eps;
    }
}

// The default continuous model of the state-space blocks (Ac 3 x 3, Bc 3 x 1) at a period of
// 1 s gives the default discrete model to nine decimals for every order; the squarings of
// orders 1 to 4 are 17, 10, 6 and 4, and their costs 693, 495, 405 and 387 choose order 4.
TEST(MatLib, DefaultModelAndOrderChoice)
{
    const std::vector<double> Ac = {-0.36, 1, 0, -1.24, 0, 1, -0.18, 0, 0}, Bc = {0.5, 0, 0};
    const std::vector<double> Ad = {0.235700090, 0.671031354, 0.400717757, -0.904208075, 0.477271377,
                                    0.815289746, -0.120785644, -0.072129196, 0.974161395};
    const std::vector<double> Bd = {0.335515677, 0.200358878, 0.071773902};
    for (int is : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(is);
        Work w(3, 1);
        std::vector<double> ad(9), bd(3);
        int err = 0;
        mCtoD(&err, ad.data(), bd.data(), Ac.data(), Bc.data(), 3, 1, is, 1.0, 1e-15, w.P.data(),
              w.Q.data(), w.R.data());
        ASSERT_EQ(err, 0);
        ExpectNear(ad, Ad, 6e-10, "Ad");
        ExpectNear(bd, Bd, 6e-10, "Bd");
    }
    int err = 0;
    const double a = mNorm(&err, Ac.data(), 3, 3, 0);
    const int squarings[4] = {17, 10, 6, 4};
    const long long costs[4] = {693, 495, 405, 387};
    for (int q = 1; q <= 4; ++q) {
        const int j = mPadeScaling(q, 1.0, a, 1e-15);
        EXPECT_EQ(j, squarings[q - 1]) << q;
        EXPECT_EQ((3LL * q + 1 * (j + 2) + (3LL * (3 * (q + j) + 1)) / 3) * 9, costs[q - 1]) << q;
    }
}

TEST(MatLib, ChecksAndTheStickyError)
{
    int err = 0;
    EXPECT_FALSE(mCheckDims(&err, u"t", 1000000, 1000000));
    EXPECT_TRUE(mCheckDims(&err, u"t", 1000001, 1));
    EXPECT_EQ(err, MAT_ERR_DIMS);
    err = 0;
    EXPECT_TRUE(mCheckDims(&err, u"t", 1, 1000001));
    err = 0;
    EXPECT_FALSE(mCheckSubmatrix(&err, u"t", 3, 2, 2, 0, 1, 0));
    EXPECT_TRUE(mCheckSubmatrix(&err, u"t", 3, 2, 0, 3, 0, 1));
    EXPECT_EQ(err, MAT_ERR_SUBMATRIX);
    err = 0;
    EXPECT_TRUE(mCheckDivisor(&err, u"t", 1e-16));
    EXPECT_EQ(err, MAT_ERR_DIVISOR);
    EXPECT_TRUE(mCheckDivisor(&err, u"t", 1.0));  // the error stays
    // Once the variable holds an error, an operation does nothing.
    std::vector<double> a = {1, 2}, b = {0, 0};
    mCopy(&err, b.data(), a.data(), 2, 1);
    EXPECT_EQ(b, std::vector<double>({0, 0}));
    int e2 = 0;
    EXPECT_EQ(mNorm(&e2, a.data(), 2, 1, 7), 0.0);
    EXPECT_EQ(e2, 0);
    const std::vector<double> m = {1, -4, -2, 3};  // [1 -2; -4 3]
    EXPECT_DOUBLE_EQ(mNorm(&e2, m.data(), 2, 2, 0), std::sqrt(30.0));
    EXPECT_EQ(mNorm(&e2, m.data(), 2, 2, 1), 7.0);
    EXPECT_EQ(mNorm(&e2, m.data(), 2, 2, 2), 5.0);
    EXPECT_EQ(mNorm(&e2, m.data(), 2, 2, 3), 10.0);
    XCHAR buf[64];
    EXPECT_EQ(std::u16string(mErrorText(MAT_ERR_DIVISOR, buf, 64)), u"Division by a value less than MatEps");
    EXPECT_EQ(std::u16string(mErrorText(-1, buf, 64)), u"!!! Unknown matrix error !!!");
    EXPECT_EQ(std::u16string(mErrorText(0, buf, 3)), u"No");
}

}  // namespace
