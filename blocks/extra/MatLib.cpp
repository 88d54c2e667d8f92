// The matrix library of the state-space model blocks (see MatLib.h).
#include "MatLib.h"

#include <cmath>
#include <cstddef>

#include "platform/XPrint.h"

namespace {

// Works on dense matrices of doubles stored column after column, and builds the discretisation and
// the simulation step of a state-space model from a few basic operations. The matrix routines
// share *pErr as a sticky status: once it is non-zero, later calls return at their dimension
// check, so a caller can chain calls and test it at the end. mCtoD approximates the matrix
// exponential by a quotient, solves for it with mGauss2 and squares the result, and mCtoDDelay
// joins two such results. Work arrays come from the caller.
constexpr XDWORD kErrMask = 0x1000;
constexpr XDWORD kTraceMask = 0x8000;

// Column-major index: Ix(1, 3, 2) = 1 + 3 * 2 = 7. Ix(0, nRows, nCols) is therefore the element
// count, used as a loop limit below.
inline size_t Ix(int i, int rows, int j)
{
    return static_cast<size_t>(i) + static_cast<size_t>(rows) * static_cast<size_t>(j);
}

const XCHAR* ErrorText(int nCode)
{
    switch (nCode) {
    case 0: return u"No error";
    case MAT_ERR_DIMS: return u"Dimension(s) are too big";
    case MAT_ERR_SUBMATRIX: return u"Submatrix out of dimensions";
    case MAT_ERR_DIVISOR: return u"Division by a value less than MatEps";
    default: return u"!!! Unknown matrix error !!!";
    }
}

void Fail(int* pErr, int nCode, const XCHAR* pszRoutine)
{
    *pErr = nCode;
    if (XPrintEnabled(kErrMask))
        dPrint(kErrMask, u"Matrix Error: '%s' in function: '%s'\n", ErrorText(nCode), pszRoutine);
}

// N += |c| M, D += c M.
void AddPadeTerm(double* N, double* D, const double* M, int n, double c)
{
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    for (size_t i = 0; i < nn; ++i) {
        // Numerator and denominator differ only in the sign of the odd powers, so callers pass odd
        // coefficients as negative: c = -1/15 adds M / 15 to N and subtracts it from D.
        N[i] += std::fabs(c) * M[i];
        D[i] += c * M[i];
    }
}

// X = S X (n x m), formed in P and copied back.
void PreMul(int* pErr, const double* S, double* X, double* P, int n, int m)
{
    mMulAB(pErr, P, S, X, n, m, n);
    mCopy(pErr, X, P, n, m);
}

}  // namespace

bool mCheckDims(int* pErr, const XCHAR* pszRoutine, int nRows, int nCols)
{
    // True means stop. An earlier error also ends the call here, and its code is kept.
    if (*pErr != 0)
        return true;
    if (nRows > kMatMaxDim || nCols > kMatMaxDim) {
        *pErr = MAT_ERR_DIMS;
        if (XPrintEnabled(kErrMask)) {
            if (nRows > kMatMaxDim)
                dPrint(kErrMask, u"Matrix Error: '%s' in function: '%s', number of rows: %i\n",
                       ErrorText(*pErr), pszRoutine, nRows);
            else
                dPrint(kErrMask, u"Matrix Error: '%s' in function: '%s', number of columns: %i\n",
                       ErrorText(*pErr), pszRoutine, nCols);
        }
        return true;
    }
    return false;
}

bool mCheckSubmatrix(int* pErr, const XCHAR* pszRoutine, int nRows, int nCols, int r1, int r2,
                     int c1, int c2)
{
    if (mCheckDims(pErr, pszRoutine, nRows, nCols))
        return true;
    // Indices are zero-based and both ends are included, so the last valid row is nRows - 1.
    auto in = [](int i, int n) { return i >= 0 && i < n; };
    if (!in(r1, nRows) || !in(r2, nRows) || !in(c1, nCols) || !in(c2, nCols)) {
        Fail(pErr, MAT_ERR_SUBMATRIX, pszRoutine);
        return true;
    }
    return false;
}

bool mCheckDivisor(int* pErr, const XCHAR* pszRoutine, double v)
{
    if (!(std::fabs(v) >= kMatEps)) {  // a NaN divisor fails as well
        Fail(pErr, MAT_ERR_DIVISOR, pszRoutine);
        return true;
    }
    // A usable divisor still returns true while an earlier error stands, so elimination loops stop
    // on either.
    return *pErr != 0;
}

XCHAR* mErrorText(int nCode, XCHAR* pBuf, int nLen)
{
    if (pBuf == nullptr || nLen <= 0)
        return pBuf;
    const XCHAR* s = ErrorText(nCode);
    int i = 0;
    for (; i < nLen - 1 && s[i] != 0; ++i)
        pBuf[i] = s[i];
    pBuf[i] = 0;
    return pBuf;
}

void mAddConstToDiag(int* pErr, double* A, int nRows, int nCols, double c)
{
    if (mCheckDims(pErr, u"mAddConstToDiag", nRows, nCols))
        return;
    for (int i = 0; i < nRows && i < nCols; ++i)
        A[Ix(i, nRows, i)] += c;
}

void mRowExchange(int* pErr, double* A, int nRows, int nCols, int r1, int r2)
{
    if (mCheckSubmatrix(pErr, u"mRowExchange", nRows, nCols, r1, r2, 0, nCols - 1))
        return;
    for (int j = 0; j < nCols; ++j) {
        const double t = A[Ix(r1, nRows, j)];
        A[Ix(r1, nRows, j)] = A[Ix(r2, nRows, j)];
        A[Ix(r2, nRows, j)] = t;
    }
}

// nKind 0 is the root of the sum of squares, 1 the largest row sum, 2 the largest column sum and 3
// the sum of all magnitudes. For the rows (1, -2) and (3, 4) these are about 5.48, 7, 6 and 10. An
// unknown kind returns 0 without setting *pErr.
double mNorm(int* pErr, const double* A, int nRows, int nCols, int nKind)
{
    if (mCheckDims(pErr, u"mNorm", nRows, nCols))
        return 0.0;
    double r = 0.0;
    switch (nKind) {
    case 0:
        for (size_t i = 0; i < Ix(0, nRows, nCols); ++i)
            r += A[i] * A[i];
        return std::sqrt(r);
    case 1:
        for (int i = 0; i < nRows; ++i) {
            double s = 0.0;
            for (int j = 0; j < nCols; ++j)
                s += std::fabs(A[Ix(i, nRows, j)]);
            if (s > r)
                r = s;
        }
        return r;
    case 2:
        for (int j = 0; j < nCols; ++j) {
            double s = 0.0;
            for (int i = 0; i < nRows; ++i)
                s += std::fabs(A[Ix(i, nRows, j)]);
            if (s > r)
                r = s;
        }
        return r;
    case 3:
        for (size_t i = 0; i < Ix(0, nRows, nCols); ++i)
            r += std::fabs(A[i]);
        return r;
    default:
        if (XPrintEnabled(kErrMask))
            dPrint(kErrMask, u"Unknown norm #%i in mNorm()\n", nKind);
        return 0.0;
    }
}

void mCopy(int* pErr, double* pDst, const double* pSrc, int nRows, int nCols)
{
    if (mCheckDims(pErr, u"mCopy", nRows, nCols))
        return;
    for (size_t i = 0; i < Ix(0, nRows, nCols); ++i)
        pDst[i] = pSrc[i];
}

void mConstMul(int* pErr, double* pDst, const double* pSrc, int nRows, int nCols, double c)
{
    if (mCheckDims(pErr, u"mConstMul", nRows, nCols))
        return;
    for (size_t i = 0; i < Ix(0, nRows, nCols); ++i)
        pDst[i] = c * pSrc[i];
}

void mCopyVec(int* pErr, double* pDst, const double* pSrc, int n)
{
    if (mCheckDims(pErr, u"mCopyVec", n, n))
        return;
    for (int i = 0; i < n; ++i)
        pDst[i] = pSrc[i];
}

// y must not overlap x, because each y[i] is stored while x is still needed for the following
// rows.
void mMulAx(int* pErr, double* y, const double* A, const double* x, int nRows, int nCols)
{
    if (mCheckDims(pErr, u"mMulAx", nRows, nCols) || mCheckDims(pErr, u"mMulAx", nCols, nRows))
        return;
    for (int i = 0; i < nRows; ++i) {
        double s = 0.0;
        for (int j = 0; j < nCols; ++j)
            s += A[Ix(i, nRows, j)] * x[j];
        y[i] = s;
    }
}

void mAddxy(int* pErr, double* z, const double* x, const double* y, int n)
{
    if (mCheckDims(pErr, u"mAddxy", n, n))
        return;
    for (int i = 0; i < n; ++i)
        z[i] = x[i] + y[i];
}

// C (m x n) = A (m x k) B (k x n), with the inner dimension k last in the argument list. C must
// not overlap A or B, whose elements are read again after the first store.
void mMulAB(int* pErr, double* C, const double* A, const double* B, int m, int n, int k)
{
    if (mCheckDims(pErr, u"mMulAB", m, k) || mCheckDims(pErr, u"mMulAB", k, n))
        return;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            double s = 0.0;
            for (int l = 0; l < k; ++l)
                s += A[Ix(i, m, l)] * B[Ix(l, k, j)];
            C[Ix(i, m, j)] = s;
        }
}

// Solves U X1 = B1 and U X2 = B2 from the last row upwards. X may be the same array as B, because
// row i of B is read before row i of X is stored. Entries of U below the diagonal are not read.
// With the rows (2, 1) and (0, 4) and b = (4, 8), the second unknown is 2 and the first (4 - 2) /
// 2 = 1.
void mUSolve2(int* pErr, const double* U, double* X1, double* X2, const double* B1,
              const double* B2, int n, int m1, int m2)
{
    if (mCheckDims(pErr, u"mUSolve2", n, n) || mCheckDims(pErr, u"mUSolve2", n, m1) ||
        mCheckDims(pErr, u"mUSolve2", n, m2))
        return;
    for (int i = n - 1; i >= 0; --i) {
        if (mCheckDivisor(pErr, u"mUSolve2", U[Ix(i, n, i)]))
            return;
        const double f = 1.0 / U[Ix(i, n, i)];
        for (int j = 0; j < m1; ++j) {
            double s = B1[Ix(i, n, j)];
            for (int k = i + 1; k < n; ++k)
                s -= U[Ix(i, n, k)] * X1[Ix(k, n, j)];
            X1[Ix(i, n, j)] = s * f;
        }
        for (int j = 0; j < m2; ++j) {
            double s = B2[Ix(i, n, j)];
            for (int k = i + 1; k < n; ++k)
                s -= U[Ix(i, n, k)] * X2[Ix(k, n, j)];
            X2[Ix(i, n, j)] = s * f;
        }
    }
}

// Solves A X1 = B1 and A X2 = B2 with one elimination, which destroys A. Passing the same array as
// X and B solves in place. The last pivot is not tested in the loop here but by mUSolve2.
void mGauss2(int* pErr, double* A, double* X1, double* X2, const double* B1, const double* B2,
             int n, int m1, int m2, bool bPivoting)
{
    if (mCheckDims(pErr, u"mGauss2", n, n) || mCheckDims(pErr, u"mGauss2", n, m1) ||
        mCheckDims(pErr, u"mGauss2", n, m2))
        return;
    if (X1 != B1)
        mCopy(pErr, X1, B1, n, m1);
    if (X2 != B2)
        mCopy(pErr, X2, B2, n, m2);
    for (int i = 0; i + 1 < n; ++i) {
        double v = std::fabs(A[Ix(i, n, i)]);
        // Picks the largest magnitude in column i on or below the diagonal; the right-hand sides
        // swap the same rows so that the equations still match.
        if (bPivoting) {
            int r = i;
            for (int k = i + 1; k < n; ++k)
                if (std::fabs(A[Ix(k, n, i)]) > v) {
                    v = std::fabs(A[Ix(k, n, i)]);
                    r = k;
                }
            if (r != i) {
                mRowExchange(pErr, A, n, n, r, i);
                mRowExchange(pErr, X1, n, m1, r, i);
                mRowExchange(pErr, X2, n, m2, r, i);
            }
        }
        if (mCheckDivisor(pErr, u"mGauss2", v))
            return;
        for (int j = i + 1; j < n; ++j) {
            const double s = -A[Ix(j, n, i)] / A[Ix(i, n, i)];
            for (int k = i; k < n; ++k)
                A[Ix(j, n, k)] += s * A[Ix(i, n, k)];
            for (int k = 0; k < m1; ++k)
                X1[Ix(j, n, k)] += s * X1[Ix(i, n, k)];
            for (int k = 0; k < m2; ++k)
                X2[Ix(j, n, k)] += s * X2[Ix(i, n, k)];
        }
    }
    mUSolve2(pErr, A, X1, X2, X1, X2, n, m1, m2);
}

// Number of squarings j with which order q (1 to 4) meets eps on the step T / 2^j. kC[q - 1] is
// (2q)! (2q + 1)! / (q!)^2, the reciprocal of the leading error coefficient of the diagonal Padé
// approximation of e^x; for q = 2, 24 * 120 / 4 = 720. The norm a must not be 0, as theta is
// divided by it.
int mPadeScaling(int q, double T, double a, double eps)
{
    static const double kC[4] = {12.0, 720.0, 100800.0, 25401600.0};
    // No accuracy finer than the library's own (kMatEps, a few roundings of a double): a
    // smaller eps (0 included) only adds squarings, each doubling the rounding error, until
    // the step T / 2^j is so small that I + X rounds to I and the squarings build I.
    if (!(eps >= kMatEps))
        eps = kMatEps;
    double theta = std::exp(std::log(eps * kC[q - 1]) / (2 * q + 1));
    if (theta > 1.0)
        theta = 1.0;
    theta /= a;
    if (T < theta)
        return 0;
    // The constant is 1 / ln 2, so this is 1 + log2(T / theta). For T = 5 theta it is about 3.32,
    // giving j = 3 and a step of 0.625 theta.
    const double j = 1.0 + std::log(T / theta) * 1.4426950408889634;
    if (!(j >= 0.0))
        return 0;
    return j >= kMatMaxSquarings ? kMatMaxSquarings : static_cast<int>(j);
}

// Ad = e^(A T), and Bd is the integral of e^(A t) B over 0 to T, for an input held constant during
// the step. nIs above 0 fixes the order, at most 4; otherwise the cheapest is chosen. P and R need
// n x n elements, Q the larger of n x n and n x m.
void mCtoD(int* pErr, double* Ad, double* Bd, const double* A, const double* B, int n, int m,
           int nIs, double T, double eps, double* P, double* Q, double* R)
{
    if (mCheckDims(pErr, u"mCtoD", n, n) || mCheckDims(pErr, u"mCtoD", n, m))
        return;
    double a = mNorm(pErr, A, n, n, 0);
    if (a == 0.0)
        a = 1.0;
    int q, j;
    if (nIs > 0) {
        q = nIs < 4 ? nIs : 4;
        j = mPadeScaling(q, T, a, eps);
        if (XPrintEnabled(kTraceMask))
            dPrint(kTraceMask, u"mCtoD(): eps = %le, is = %i, k = %i\n", eps, q, j);
    } else {
        int jq[5];
        long long cost[5];
        for (int k = 1; k <= 4; ++k) {
            jq[k] = mPadeScaling(k, T, a, eps);
            // Estimated work of order k with its squarings. With n = m = 1 and no squarings, order
            // 1 costs 3 + 2 + 1 = 6 and order 2 costs 6 + 2 + 2 = 10.
            cost[k] = (3LL * k + 1LL * m * (jq[k] + 2) + (1LL * n * (3LL * (k + jq[k]) + 1)) / 3) *
                      n * n;
        }
        const int q1 = cost[1] < cost[2] ? 1 : 2;
        const int q2 = cost[3] < cost[4] ? 3 : 4;
        q = cost[q1] < cost[q2] ? q1 : q2;
        j = jq[q];
        if (XPrintEnabled(kTraceMask))
            dPrint(kTraceMask, u"mCtoD(): eps = %le, is = %i, kk = %i\n", eps, q, j);
    }
    const double h = std::ldexp(T, -j);
    // From here Ad collects the numerator and P the denominator, both without the identity, which
    // is added once all powers are in.
    mConstMul(pErr, Ad, A, n, n, h / 2);  // X
    mConstMul(pErr, P, Ad, n, n, -1.0);
    if (q != 1)
        mMulAB(pErr, Q, Ad, Ad, n, n, n);  // X^2
    switch (q) {
    case 1: mConstMul(pErr, Bd, B, n, m, h); break;
    case 2:
        mConstMul(pErr, Bd, B, n, m, h);
        AddPadeTerm(Ad, P, Q, n, 1.0 / 3.0);
        break;
    case 3:
        mMulAB(pErr, R, Q, Ad, n, n, n);  // X^3
        AddPadeTerm(Ad, P, Q, n, 0.4);
        AddPadeTerm(Ad, P, R, n, -1.0 / 15.0);
        // Numerator minus denominator is 2X (I + X^2 / 15) with 2X = A h, so cancelling A leaves h
        // (I + X^2 / 15) B as the right-hand side for Bd. A is never inverted and may be singular.
        mConstMul(pErr, R, Q, n, n, 1.0 / 15.0);
        break;
    default:
        mMulAB(pErr, R, Q, Ad, n, n, n);  // X^3
        AddPadeTerm(Ad, P, Q, n, 3.0 / 7.0);
        AddPadeTerm(Ad, P, R, n, -2.0 / 21.0);
        mMulAB(pErr, R, Q, Q, n, n, n);  // X^4
        AddPadeTerm(Ad, P, R, n, 1.0 / 105.0);
        mConstMul(pErr, R, Q, n, n, 2.0 / 21.0);
        break;
    }
    if (q >= 3) {
        mAddConstToDiag(pErr, R, n, n, 1.0);
        mMulAB(pErr, Q, R, B, n, m, n);
        mConstMul(pErr, Bd, Q, n, m, h);
    }
    mAddConstToDiag(pErr, Ad, n, n, 1.0);
    mAddConstToDiag(pErr, P, n, n, 1.0);
    // Ad and Bd enter as right-hand sides and leave as the solution for the step h. Pivoting is
    // off: unless j reached its limit, the norm of X is at most about a half, which keeps P near
    // the identity.
    mGauss2(pErr, P, Ad, Bd, Ad, Bd, n, n, m, false);
    // Each pass doubles the step: Bd becomes (Ad + I) Bd, then Ad becomes Ad^2. Bd goes first
    // because it needs the Ad of the old step. For A = 0, B = 1 and h = 1, two passes take Bd from
    // 1 to 2 to 4.
    for (int k = 0; k < j; ++k) {
        mCopy(pErr, Q, Bd, n, m);
        mCopy(pErr, P, Ad, n, n);
        mAddConstToDiag(pErr, P, n, n, 1.0);
        mMulAB(pErr, Bd, P, Q, n, m, n);
        mCopy(pErr, P, Ad, n, n);
        mMulAB(pErr, Ad, P, P, n, n, n);
    }
}

void mCtoDDelay(int* pErr, double* Ad, double* Bd1, double* Bd2, const double* A,
                const double* B, int n, int m, int nIs, int* pd, double T, double del,
                double eps, double* P, double* Q, double* R, double* S)
{
    if (mCheckDims(pErr, u"mCtoDDelay", n, n) || mCheckDims(pErr, u"mCtoDDelay", n, m))
        return;
    const double steps = del / T;
    // Splits the delay into whole periods and a rest: del = 2.5 with T = 1 gives d0 = 2, s = 0.5
    // and *pd = 3. The upper limit leaves room for the + 1.
    const int d0 = !(steps >= 0.0) ? 0 : steps >= 2147483646.0 ? 2147483646 : static_cast<int>(steps);
    const double s = del - d0 * T;
    *pd = d0 + 1;
    // The input *pd samples back still acts during the first s of the period, the next newer one
    // during the remaining T - s. S = e^(A (T - s)) then carries the first part on to the end of
    // the period, which also makes Ad the exponential over T. PreMul needs n x m elements in P.
    mCtoD(pErr, S, Bd2, A, B, n, m, nIs, T - s, eps, P, Q, R);
    mCtoD(pErr, Ad, Bd1, A, B, n, m, nIs, s, eps, P, Q, R);
    PreMul(pErr, S, Bd1, P, n, m);
    PreMul(pErr, S, Ad, P, n, n);
}

void mSsmStep(int* pErr, const double* A, const double* B, const double* C, const double* D,
              int n, int m, int p, bool bUseD, double* y, double* x, const double* u,
              double* tmp)
{
    // The output uses the state before the update, so it comes first. A x then goes to tmp because
    // x is overwritten with B u; tmp needs n elements, or p if that is larger and bUseD is set.
    mMulAx(pErr, y, C, x, p, n);
    if (bUseD) {
        mMulAx(pErr, tmp, D, u, p, m);
        mAddxy(pErr, y, y, tmp, p);
    }
    mMulAx(pErr, tmp, A, x, n, n);
    mMulAx(pErr, x, B, u, n, m);
    mAddxy(pErr, x, tmp, x, n);
}

void mSsmStepDelayed(int* pErr, const double* A, const double* B1, const double* B2,
                     const double* C, const double* D, int n, int m, int p, bool bUseD,
                     double* y, double* x, const double* u, const double* ud,
                     const double* ud1, double* tmp)
{
    mMulAx(pErr, y, C, x, p, n);
    if (bUseD) {
        mMulAx(pErr, tmp, D, u, p, m);
        mAddxy(pErr, y, y, tmp, p);
    }
    mMulAx(pErr, tmp, A, x, n, n);
    mMulAx(pErr, x, B1, ud, n, m);
    mAddxy(pErr, x, tmp, x, n);
    // Without B2 or ud1 the state takes a single delayed input term; D acts on the undelayed u in
    // both cases.
    if (B2 != nullptr && ud1 != nullptr) {
        mMulAx(pErr, tmp, B2, ud1, n, m);
        mAddxy(pErr, x, tmp, x, n);
    }
}

// nLd is the row count of the array in storage, so a block of a larger matrix can be printed from
// a pointer to its first element.
void mPrintMatrix(XDWORD dwMask, const XCHAR* pszName, const double* A, int nRows, int nCols,
                  int nLd)
{
    if (!XPrintEnabled(dwMask))
        return;
    dPrint(dwMask, u"Matrix '%s' [%i/%i]\n", pszName, nRows, nCols);
    for (int i = 0; i < nRows; ++i) {
        for (int j = 0; j < nCols; ++j)
            dPrint(dwMask, u"%*.*lg ", 18, 9, A[Ix(i, nLd, j)]);
        dPrint(dwMask, u"%s", u"\n");
    }
    dPrint(dwMask, u"%s", u"\n");
}

void mPrintVector(XDWORD dwMask, const XCHAR* pszName, const double* x, int n)
{
    if (!XPrintEnabled(dwMask))
        return;
    dPrint(dwMask, u"Vector '%s' [%i]\n", pszName, n);
    for (int i = 0; i < n; ++i)
        dPrint(dwMask, u"%*.*lg ", 18, 9, x[i]);
    dPrint(dwMask, u"%s", u"\n");
}
