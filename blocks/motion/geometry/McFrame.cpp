// Frame mathematics (see McFrame.h).
#include "McFrame.h"

#include <cmath>

namespace {

// Second and third angle's rate (or acceleration) from the first two components u of the
// angular velocity (or of its part that the rates drive): a3 = (c1 ux + s1 uy) / c2,
// a2 = -s1 ux + c1 uy; at the vertical a3 = 0 and a2 from the larger of c1 and s1.
void SolveRates(double c1, double s1, double c2, double ux, double uy, double* d2, double* d3)
{
    if (std::fabs(c2) > kMcCosMin) {
        *d3 = (c1 * ux + s1 * uy) / c2;
        *d2 = -s1 * ux + c1 * uy;
    } else {
        *d3 = 0.0;
        *d2 = std::fabs(c1) > std::fabs(s1) ? uy / c1 : -ux / s1;
    }
}

}  // namespace

XRESULT mcSolveLinear(int n, int m, double* A, const double* b, double* x)
{
    if (n != m || n < 1 || n > kMcSolveMax)
        return XR_ASSERTION;
    double bl[kMcSolveMax];
    int pivCol[kMcSolveMax];
    bool taken[kMcSolveMax], colTaken[kMcSolveMax];
    for (int i = 0; i < n; ++i) {
        bl[i] = b[i];
        taken[i] = false;
        colTaken[i] = false;
    }
    for (int pass = 0; pass < m; ++pass) {
        // The largest coefficient of the free rows and columns; the first one in scan order
        // wins a tie. (A column already eliminated keeps only rounding residues; taking one of
        // them again would leave an unknown without a value.)
        double best = 0.0;
        int pr = -1, pc = -1;
        for (int r = 0; r < m; ++r) {
            if (taken[r])
                continue;
            for (int c = 0; c < n; ++c) {
                if (colTaken[c])
                    continue;
                const double mag = std::fabs(A[r * n + c]);
                if (mag > best) {
                    best = mag;
                    pr = r;
                    pc = c;
                }
            }
        }
        if (best == 0.0)
            return XR_DIVISION_BY_ZERO;
        taken[pr] = true;
        colTaken[pc] = true;
        pivCol[pr] = pc;
        const double piv = A[pr * n + pc];
        for (int r = 0; r < m; ++r) {
            if (r == pr)
                continue;
            const double f = A[r * n + pc] / piv;
            if (f == 0.0)
                continue;
            for (int c = 0; c < n; ++c)
                A[r * n + c] -= f * A[pr * n + c];
            bl[r] -= f * bl[pr];
        }
    }
    for (int i = 0; i < m; ++i)
        x[pivCol[i]] = bl[i] / A[i * n + pivCol[i]];
    return XR_OK;
}

void mcFrameIdentity(double* T)
{
    for (int i = 0; i < 12; ++i)
        T[i] = 0.0;
    T[0] = T[5] = T[10] = 1.0;
}

void mcAnglesToRot(int order, double* T, const double* ang, double* spin)
{
    const double s1 = std::sin(ang[0]), c1 = std::cos(ang[0]);
    const double s2 = std::sin(ang[1]), c2 = std::cos(ang[1]);
    const double s3 = std::sin(ang[2]), c3 = std::cos(ang[2]);
    T[0] = c1 * c2;
    T[1] = -s1 * c3 + c1 * s2 * s3;
    T[2] = s1 * s3 + c1 * s2 * c3;
    T[4] = s1 * c2;
    T[5] = c1 * c3 + s1 * s2 * s3;
    T[6] = -c1 * s3 + s1 * s2 * c3;
    T[8] = -s2;
    T[9] = c2 * s3;
    T[10] = c2 * c3;
    if (order < 1)
        return;
    const double d1 = ang[3], d2 = ang[4], d3 = ang[5];
    spin[0] = c1 * c2 * d3 - s1 * d2;
    spin[1] = s1 * c2 * d3 + c1 * d2;
    spin[2] = d1 - s2 * d3;
    if (order < 2)
        return;
    const double dd1 = ang[6], dd2 = ang[7], dd3 = ang[8];
    spin[3] = c1 * c2 * dd3 - s1 * dd2 - (c1 * s2 * d2 + s1 * c2 * d1) * d3 - c1 * d1 * d2;
    spin[4] = s1 * c2 * dd3 + c1 * dd2 - (s1 * s2 * d2 - c1 * c2 * d1) * d3 - s1 * d1 * d2;
    spin[5] = dd1 - s2 * dd3 - c2 * d2 * d3;
}

void mcRotToAngles(int order, const double* T, double* ang, const double* spin, double keepA1)
{
    const double s2 = -T[8];
    double c2, s1, c1;
    if (std::fabs(s2) <= kMcVertical) {
        c2 = std::sqrt(1.0 - s2 * s2);
        s1 = T[4] / c2;
        c1 = T[0] / c2;
        double s3 = T[9] / c2;
        const double c3 = T[10] / c2;
        if (std::fabs(s1) > kMcVertical)
            s1 = s1 > 0.0 ? 1.0 : -1.0;
        if (std::fabs(s3) > kMcVertical)
            s3 = s3 > 0.0 ? 1.0 : -1.0;
        ang[0] = std::atan2(s1, c1);
        ang[1] = std::atan2(s2, c2);
        ang[2] = std::atan2(s3, c3);
    } else {
        // Vertical: a1 and a3 turn about one axis; a1 keeps the caller's value.
        const double q = std::atan2(T[1], T[5]);
        ang[0] = keepA1;
        if (s2 > 0.0) {
            ang[1] = M_PI / 2.0;
            ang[2] = keepA1 + q;
        } else {
            ang[1] = -M_PI / 2.0;
            ang[2] = -keepA1 - q;
        }
        c2 = 0.0;
        s1 = std::sin(keepA1);
        c1 = std::cos(keepA1);
    }
    if (order < 1)
        return;
    double d2, d3;
    SolveRates(c1, s1, c2, spin[0], spin[1], &d2, &d3);
    const double d1 = spin[2] + s2 * d3;
    ang[3] = d1;
    ang[4] = d2;
    ang[5] = d3;
    if (order < 2)
        return;
    const double ux = spin[3] + (c1 * s2 * d2 + s1 * c2 * d1) * d3 + c1 * d1 * d2;
    const double uy = spin[4] + (s1 * s2 * d2 - c1 * c2 * d1) * d3 + s1 * d1 * d2;
    const double uz = spin[5] + c2 * d2 * d3;
    double dd2, dd3;
    SolveRates(c1, s1, c2, ux, uy, &dd2, &dd3);
    ang[6] = uz + s2 * dd3;
    ang[7] = dd2;
    ang[8] = dd3;
}

XRESULT mcKinIdentity(void* /*kinTran*/, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    if (nMcs != nAcs)
        return XR_MC_INVALID_PARAM;
    const int n = nMcs;
    int blocks;
    switch (mode) {
    case 4:
    case 8:
        blocks = 1;
        break;
    case 5:
    case 9:
        blocks = 2;
        break;
    case 6:
    case 10:
        blocks = 3;
        break;
    default:
        return XR_ASSERTION;
    }
    for (int i = 0; i < blocks * n; ++i)
        out[i] = in[i];
    if (blocks == 3)
        for (int i = 3 * n; i < 4 * n; ++i)
            out[i] = 0.0;
    return XR_OK;
}
