// The matrix library of the extra library's state-space model blocks: dense matrices of
// doubles in column-major order (element (i, j) of an r-row matrix at i + r * j), routines
// that work in the caller's storage and allocate nothing, and one error variable owned by the
// caller. A routine that starts with a dimension check does nothing while the variable holds
// an error, so the first error stays and silences the rest of a computation.
//
// Error codes: -508 a dimension above kMatMaxDim, -509 a submatrix outside the matrix, -510
// a divisor (pivot, diagonal element) below kMatEps in absolute value. The checks log the
// library's text of the code and the routine's name under print mask 0x1000.
#pragma once

#include "platform/XTypes.h"

constexpr int kMatMaxDim = 1000000;
constexpr double kMatEps = 1e-15;
enum : int {
    MAT_ERR_DIMS = -508,
    MAT_ERR_SUBMATRIX = -509,
    MAT_ERR_DIVISOR = -510,
};

// ---- Checks: true when an error is present after them -----------------------------------
// An error already present, or rows (then columns) above kMatMaxDim (-508).
bool mCheckDims(int* pErr, const XCHAR* pszRoutine, int nRows, int nCols);
// mCheckDims, then both rows in 0..nRows-1 and both columns in 0..nCols-1 (-509).
bool mCheckSubmatrix(int* pErr, const XCHAR* pszRoutine, int nRows, int nCols, int r1, int r2,
                     int c1, int c2);
// |v| below kMatEps: -510 (set also over an earlier error).
bool mCheckDivisor(int* pErr, const XCHAR* pszRoutine, double v);
// The library's text of the code, at most nLen - 1 characters; returns pBuf.
XCHAR* mErrorText(int nCode, XCHAR* pBuf, int nLen);

// ---- Operations (each a no-op while *pErr holds an error) --------------------------------
void mAddConstToDiag(int* pErr, double* A, int nRows, int nCols, double c);
void mRowExchange(int* pErr, double* A, int nRows, int nCols, int r1, int r2);
// Norm of kind 0 Frobenius, 1 largest row sum, 2 largest column sum, 3 sum of all absolute
// values; 0 for another kind (logged) or a failed check.
double mNorm(int* pErr, const double* A, int nRows, int nCols, int nKind);
void mCopy(int* pErr, double* pDst, const double* pSrc, int nRows, int nCols);
void mConstMul(int* pErr, double* pDst, const double* pSrc, int nRows, int nCols, double c);
void mCopyVec(int* pErr, double* pDst, const double* pSrc, int n);
// y = A x, A nRows x nCols.
void mMulAx(int* pErr, double* y, const double* A, const double* x, int nRows, int nCols);
// z = x + y (z may be x or y).
void mAddxy(int* pErr, double* z, const double* x, const double* y, int n);
// C (m x n) = A (m x k) B (k x n); C is neither A nor B.
void mMulAB(int* pErr, double* C, const double* A, const double* B, int m, int n, int k);
// Back substitution with the upper triangle of U for X1 (n x m1) and X2 (n x m2); X may be
// the storage of B.
void mUSolve2(int* pErr, const double* U, double* X1, double* X2, const double* B1,
              const double* B2, int n, int m1, int m2);
// Solves A X1 = B1 and A X2 = B2 by Gaussian elimination (A is overwritten), with partial
// pivoting when bPivoting.
void mGauss2(int* pErr, double* A, double* X1, double* X2, const double* B1, const double* B2,
             int n, int m1, int m2, bool bPivoting);
// The discrete model (Ad n x n, Bd n x m) of x' = A x + B u for the period T: diagonal Padé
// approximation of order nIs (1..4; 0 or less chooses by cost) with scaling and squaring to
// the accuracy eps. P, Q, R are work matrices of n x max(n, m).
void mCtoD(int* pErr, double* Ad, double* Bd, const double* A, const double* B, int n, int m,
           int nIs, double T, double eps, double* P, double* Q, double* R);
// The same with the input delayed by del seconds: x(k+1) = Ad x(k) + Bd1 u(k-d) +
// Bd2 u(k-d+1), d (out) the whole delay in samples plus 1. S is a fourth work matrix.
void mCtoDDelay(int* pErr, double* Ad, double* Bd1, double* Bd2, const double* A,
                const double* B, int n, int m, int nIs, int* pd, double T, double del,
                double eps, double* P, double* Q, double* R, double* S);
// One step of a discrete model: y (p) from the state before its update (plus D u when
// bUseD), then x = A x + B u. tmp holds max(n, p) values.
void mSsmStep(int* pErr, const double* A, const double* B, const double* C, const double* D,
              int n, int m, int p, bool bUseD, double* y, double* x, const double* u,
              double* tmp);
// The same with the delayed inputs: x = A x + B1 ud (+ B2 ud1 when both are given); the
// output's D term takes the present input u.
void mSsmStepDelayed(int* pErr, const double* A, const double* B1, const double* B2,
                     const double* C, const double* D, int n, int m, int p, bool bUseD,
                     double* y, double* x, const double* u, const double* ud,
                     const double* ud1, double* tmp);
// Log prints under the caller's mask (when it is enabled).
void mPrintMatrix(XDWORD dwMask, const XCHAR* pszName, const double* A, int nRows, int nCols,
                  int nLd);
void mPrintVector(XDWORD dwMask, const XCHAR* pszName, const double* x, int n);

// Internal steps of mCtoD, visible for tests: the number of squarings for Padé order q,
// period T, norm a and accuracy eps (at most kMatMaxSquarings). An eps below kMatEps, 0 and
// NaN included, counts as kMatEps: the step h = T / 2^j then keeps ||h A|| large enough for
// I + h A / 2 to hold it in full precision, and no squaring is made that adds more rounding
// error than it removes truncation error.
constexpr int kMatMaxSquarings = 64;
int mPadeScaling(int q, double T, double a, double eps);
