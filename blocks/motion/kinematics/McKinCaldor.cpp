// Kinematics of the two Caldor machines (see McKinMachines.h): the planar arm of three rotary
// joints on a linear axis, and the platform tilted about a fixed pivot by three legs.
#include <cmath>

#include "McKinCheck.h"
#include "McKinMachines.h"

namespace {

using mckin::kTwoPi;

constexpr double kGravity = 9.81;
constexpr double kSqrt3 = 1.7320508075688772;
// |cos theta3| of the planar arm beyond which the point is out of reach.
constexpr double kCaldorReach = 1.000001;
// The platform's forward iteration: passes and the residual that ends it.
constexpr int kPlatformPasses = 8;
constexpr double kPlatformResidual = 1e-8;

// ---- Planar arm ------------------------------------------------------------------------------

// Joint rates (theta2', theta3', theta4') for the tool point's velocity (vx, vy) and the tool
// angle's rate w4 at the absolute link angles a2, a3, a4.
void ArmRates(const McKinCaldorGeo& g, double a2, double a3, double a4, double vx, double vy, double w4, double* r)
{
    const double s2 = std::sin(a2), c2 = std::cos(a2), s3 = std::sin(a3), c3 = std::cos(a3);
    const double s4 = std::sin(a4), c4 = std::cos(a4);
    const double K = 1.0 / (c3 * s2 - c2 * s3);
    const double sx = g.l3 * s3 + g.l2 * s2, cx = g.l3 * c3 + g.l2 * c2;
    r[0] = (K / g.l2) * (s3 * vx - c3 * vy + g.l4 * (c4 * s3 - s4 * c3) * w4);
    r[1] = (K / (g.l2 * g.l3)) * (-sx * vx + cx * vy - g.l4 * (c4 * sx - s4 * cx) * w4);
    r[2] = (K / g.l3) * (s2 * vx - c2 * vy + (g.l4 * (c4 * s2 - c2 * s4) + g.l3 * (c3 * s2 - c2 * s3)) * w4);
}

XRESULT PlanarInverse(const McKinCaldorGeo& g, double xRot2, double ka, double km, int nb, const double* in,
                      double* w, int& nw)
{
    const double phi = (in[3] + g.psi0) / km;
    const double u = in[1] - g.l1 - g.l4 * std::cos(phi), v = -in[0] - g.l4 * std::sin(phi);
    const double c3 = (u * u + v * v - g.l2 * g.l2 - g.l3 * g.l3) / (2.0 * g.l2 * g.l3);
    if (std::fabs(c3) > kCaldorReach)
        return XR_INPUT_ERROR;
    double s3 = std::fabs(c3) > 1.0 ? 0.0 : std::sqrt(1.0 - c3 * c3);
    if (xRot2 <= 0.0)
        s3 = -s3;
    // Stretched or folded (s3 0): the joint rates of a tool point's velocity are infinite.
    if (nb >= 2 && s3 == 0.0)
        return XR_MC_NOT_REACHABLE;
    const double A = g.l2 + g.l3 * c3, B = g.l3 * s3;
    const double th2 = std::atan2(A * v - B * u, A * u + B * v), th3 = std::atan2(s3, c3), th4 = phi - th2 - th3;
    w[0] = in[2];
    w[1] = ka * th2;
    w[2] = ka * th3;
    w[3] = ka * th4;
    nw = 4;
    if (nb < 2)
        return XR_OK;

    const double a2 = th2, a3 = th2 + th3, a4 = phi;
    double r[3];
    ArmRates(g, a2, a3, a4, in[4], in[5], in[7] / km, r);
    w[4] = in[6];
    for (int i = 0; i < 3; ++i)
        w[5 + i] = ka * r[i];
    nw = 8;
    if (nb < 3)
        return XR_OK;

    const double W2 = r[0], W3 = W2 + r[1], W4 = W3 + r[2];
    const double Ex = in[8] - (g.l2 * std::sin(a2) * W2 * W2 + g.l3 * std::sin(a3) * W3 * W3 +
                               g.l4 * std::sin(a4) * W4 * W4);
    const double Ey = in[9] + (g.l2 * std::cos(a2) * W2 * W2 + g.l3 * std::cos(a3) * W3 * W3 +
                               g.l4 * std::cos(a4) * W4 * W4);
    double ra[3];
    ArmRates(g, a2, a3, a4, Ex, Ey, in[11] / km, ra);
    w[8] = in[10];
    for (int i = 0; i < 3; ++i)
        w[9 + i] = ka * ra[i];

    // Holding torques against gravity along -y: per joint, 9.81 times the sum over the bodies
    // beyond it of mass times the x distance from the joint to the body's centre of gravity.
    auto ex = [](double a) { return -std::sin(a); };  // x of the link direction e(a)
    auto nx = [](double a) { return -std::cos(a); };  // x of its normal n(a)
    const double J2x = 0.0, J3x = J2x + g.l2 * ex(a2), J4x = J3x + g.l3 * ex(a3), Tx = J4x + g.l4 * ex(a4);
    const double G2x = J3x + g.cg2x * ex(a2) + g.cg2y * nx(a2), G3x = J4x + g.cg3x * ex(a3) + g.cg3y * nx(a3);
    const double G4x = Tx + g.cg4x * ex(a4) + g.cg4y * nx(a4);
    auto beyond = [&](double Jx, bool link2, bool link3) {
        return (link2 ? g.m2 * (G2x - Jx) : 0.0) + (link3 ? g.m3 * (G3x - Jx) : 0.0) + g.m4 * (G4x - Jx) +
               g.m * (Tx - Jx);
    };
    w[12] = 0.0;
    w[13] = kGravity * beyond(J2x, true, true);
    w[14] = kGravity * beyond(J3x, false, true);
    w[15] = kGravity * beyond(J4x, false, false);
    nw = 16;
    return XR_OK;
}

XRESULT PlanarForward(const McKinCaldorGeo& g, double& xRot2, double ka, double km, int nb, const double* in,
                      double* w, int& nw)
{
    const double a[3] = {in[1] / ka, in[1] / ka + in[2] / ka, in[1] / ka + in[2] / ka + in[3] / ka};
    const double l[3] = {g.l2, g.l3, g.l4};
    double x = 0.0, y = g.l1;
    for (int k = 0; k < 3; ++k) {
        x -= l[k] * std::sin(a[k]);
        y += l[k] * std::cos(a[k]);
    }
    w[0] = x;
    w[1] = y;
    w[2] = in[0];
    w[3] = km * a[2] - g.psi0;
    nw = 4;
    const double th3 = in[2] / ka;
    if (std::isfinite(th3))
        xRot2 = th3;
    if (nb < 2)
        return XR_OK;
    const double r[3] = {in[5] / ka, in[5] / ka + in[6] / ka, in[5] / ka + in[6] / ka + in[7] / ka};
    double vx = 0.0, vy = 0.0;
    for (int k = 0; k < 3; ++k) {
        vx -= l[k] * std::cos(a[k]) * r[k];
        vy -= l[k] * std::sin(a[k]) * r[k];
    }
    w[4] = vx;
    w[5] = vy;
    w[6] = in[4];
    w[7] = km * r[2];
    nw = 8;
    if (nb < 3)
        return XR_OK;
    const double acc[3] = {in[9] / ka, in[9] / ka + in[10] / ka, in[9] / ka + in[10] / ka + in[11] / ka};
    double ax = 0.0, ay = 0.0;
    for (int k = 0; k < 3; ++k) {
        ax += l[k] * (std::sin(a[k]) * r[k] * r[k] - std::cos(a[k]) * acc[k]);
        ay -= l[k] * (std::cos(a[k]) * r[k] * r[k] + std::sin(a[k]) * acc[k]);
    }
    w[8] = ax;
    w[9] = ay;
    w[10] = in[8];
    w[11] = km * acc[2];
    nw = 12;
    return XR_OK;
}

// ---- Tilting platform ------------------------------------------------------------------------

struct Mat3 {
    double m[3][3];
};
Mat3 Mul(const Mat3& A, const Mat3& B)
{
    Mat3 C{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            C.m[i][j] = A.m[i][0] * B.m[0][j] + A.m[i][1] * B.m[1][j] + A.m[i][2] * B.m[2][j];
    return C;
}
Mat3 Mul3(const Mat3& A, const Mat3& B, const Mat3& C) { return Mul(Mul(A, B), C); }
void AddTo(Mat3& A, const Mat3& B, double f)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            A.m[i][j] += f * B.m[i][j];
}
void MulVec(const Mat3& A, const double* v, double* r)
{
    for (int i = 0; i < 3; ++i)
        r[i] = A.m[i][0] * v[0] + A.m[i][1] * v[1] + A.m[i][2] * v[2];
}

// An elementary rotation about fixed axis ax (0 x, 1 y, 2 z) by t (order 0), or its first or
// second derivative by t (order 1, 2).
Mat3 Elementary(int ax, double t, int order)
{
    double c = std::cos(t), s = std::sin(t), one = 1.0;
    if (order == 1) {
        const double c0 = c;
        c = -s;
        s = c0;
        one = 0.0;
    } else if (order == 2) {
        c = -c;
        s = -s;
        one = 0.0;
    }
    const int i = (ax + 1) % 3, j = (ax + 2) % 3;
    Mat3 E{};
    E.m[ax][ax] = one;
    E.m[i][i] = c;
    E.m[i][j] = -s;
    E.m[j][i] = s;
    E.m[j][j] = c;
    return E;
}

// The platform at the angles th: its joints P[i] = R p_i, the legs' horizontal offsets d[i],
// their lengths and heights, the axis values q[i]; with rates, the velocities of the joints.
struct Platform {
    const McKinCaldorGeo* g;
    double th[3];
    Mat3 E[3][3];  // E[axis][derivative order]
    Mat3 R;
    double p[3][3], b[3][2];
    double P[3][3], d[3][2], dl[3], h[3], q[3];

    Platform(const McKinCaldorGeo& geo, const double* angles) : g(&geo)
    {
        const double pp[3][3] = {{geo.l2 * kSqrt3 / 6.0, geo.l2 / 2.0, 0.0},
                                 {-geo.l2 / kSqrt3, 0.0, 0.0},
                                 {geo.l2 * kSqrt3 / 6.0, -geo.l2 / 2.0, 0.0}};
        const double bb[3][2] = {
            {geo.l1 * kSqrt3 / 6.0, -geo.l1 / 2.0}, {geo.l1 * kSqrt3 / 6.0, geo.l1 / 2.0}, {-geo.l1 / kSqrt3, 0.0}};
        for (int i = 0; i < 3; ++i) {
            th[i] = angles[i];
            for (int k = 0; k < 3; ++k)
                p[i][k] = pp[i][k];
            b[i][0] = bb[i][0];
            b[i][1] = bb[i][1];
            for (int o = 0; o < 3; ++o)
                E[i][o] = Elementary(i, angles[i], o);
        }
        R = Mul3(E[0][0], E[1][0], E[2][0]);
        for (int i = 0; i < 3; ++i) {
            MulVec(R, p[i], P[i]);
            d[i][0] = P[i][0] - b[i][0];
            d[i][1] = P[i][1] - b[i][1];
            const double dd = d[i][0] * d[i][0] + d[i][1] * d[i][1];
            dl[i] = std::sqrt(dd);
            h[i] = std::sqrt(geo.l3 * geo.l3 - dd);
            q[i] = P[i][2] + geo.l4 - h[i];
        }
    }
    // dR/dth[j].
    Mat3 Partial(int j) const
    {
        return Mul3(E[0][j == 0 ? 1 : 0], E[1][j == 1 ? 1 : 0], E[2][j == 2 ? 1 : 0]);
    }
    // The derivative of the axis values for a change of the angles by the rates dth
    // (out dq) and of the joints (dP, dd: the joints' and offsets' rates).
    void Rates(const Mat3& dR, double dP[3][3], double dd[3][2], double* dq) const
    {
        for (int i = 0; i < 3; ++i) {
            MulVec(dR, p[i], dP[i]);
            dd[i][0] = dP[i][0];
            dd[i][1] = dP[i][1];
            dq[i] = dP[i][2] + (d[i][0] * dd[i][0] + d[i][1] * dd[i][1]) / h[i];
        }
    }
    // J[i][j] = dq_i / dth_j, row-major.
    void Jacobian(double* J) const
    {
        for (int j = 0; j < 3; ++j) {
            double dP[3][3], dd[3][2], dq[3];
            Rates(Partial(j), dP, dd, dq);
            for (int i = 0; i < 3; ++i)
                J[3 * i + j] = dq[i];
        }
    }
};

// Holding forces: M^T f = G, M_i the change of q_i under a small turn of the platform, G the
// gravity load of platform and rods under that turn; solved by Cramer's rule.
void HoldingForces(const McKinCaldorGeo& g, const Platform& pf, double* force)
{
    double M[3][3], G[3];
    const double cg[3] = {g.cg2x, g.cg2y, g.cg3x};
    double kc[3];
    MulVec(pf.R, cg, kc);
    G[0] = g.m * kGravity * kc[1];
    G[1] = -g.m * kGravity * kc[0];
    G[2] = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double* P = pf.P[i];
        const double dx = pf.d[i][0], dy = pf.d[i][1], h = pf.h[i];
        M[i][0] = P[1] - dy * P[2] / h;
        M[i][1] = -P[0] + dx * P[2] / h;
        M[i][2] = (dy * P[0] - dx * P[1]) / h;
        const double s[3] = {-dy * P[2], dx * P[2], dy * P[0] - dx * P[1]};
        const double f = g.cg4x / (g.l3 * pf.dl[i]) - g.cg3y / (g.l3 * h);
        G[0] += g.m3 * kGravity * (P[1] + f * s[0]);
        G[1] += g.m3 * kGravity * (-P[0] + f * s[1]);
        G[2] += g.m3 * kGravity * (f * s[2]);
    }
    // A = M^T: A[r][c] = M[c][r]; x_c = det(A with column c replaced by G) / det(A).
    auto det = [&](int col) {
        double A[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                A[r][c] = c == col ? G[r] : M[c][r];
        return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
               A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    };
    const double d0 = det(-1);
    for (int i = 0; i < 3; ++i)
        force[i] = det(i) / d0 + g.m2 * kGravity;
}

XRESULT PlatformInverse(const McKinCaldorGeo& g, double km, int nb, const double* in, double* w, int& nw)
{
    const double th[3] = {in[0] / km, in[1] / km, (in[2] + g.psi0) / km};
    const Platform pf(g, th);
    for (int i = 0; i < 3; ++i)
        w[i] = pf.q[i];
    nw = 3;
    if (nb < 2)
        return XR_OK;

    const double dth[3] = {in[3] / km, in[4] / km, in[5] / km};
    Mat3 dR{};
    for (int j = 0; j < 3; ++j)
        AddTo(dR, pf.Partial(j), dth[j]);
    double dP[3][3], dd[3][2];
    pf.Rates(dR, dP, dd, w + 3);
    nw = 6;
    if (nb < 3)
        return XR_OK;

    // R'' of the product of the three elementary rotations, each with its rate and acceleration.
    const double ddth[3] = {in[6] / km, in[7] / km, in[8] / km};
    Mat3 D1[3], D2[3];
    for (int i = 0; i < 3; ++i) {
        D1[i] = pf.E[i][1];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                D1[i].m[r][c] *= dth[i];
                D2[i].m[r][c] = pf.E[i][1].m[r][c] * ddth[i] + pf.E[i][2].m[r][c] * dth[i] * dth[i];
            }
    }
    const Mat3(&E)[3][3] = pf.E;
    Mat3 ddR = Mul3(D2[0], E[1][0], E[2][0]);
    AddTo(ddR, Mul3(E[0][0], D2[1], E[2][0]), 1.0);
    AddTo(ddR, Mul3(E[0][0], E[1][0], D2[2]), 1.0);
    AddTo(ddR, Mul3(D1[0], D1[1], E[2][0]), 2.0);
    AddTo(ddR, Mul3(D1[0], E[1][0], D1[2]), 2.0);
    AddTo(ddR, Mul3(E[0][0], D1[1], D1[2]), 2.0);
    for (int i = 0; i < 3; ++i) {
        double ddP[3];
        MulVec(ddR, pf.p[i], ddP);
        const double dd1 = pf.d[i][0] * dd[i][0] + pf.d[i][1] * dd[i][1];
        const double vv = dd[i][0] * dd[i][0] + dd[i][1] * dd[i][1];
        const double da = pf.d[i][0] * ddP[0] + pf.d[i][1] * ddP[1];
        w[6 + i] = ddP[2] + (vv + da) / pf.h[i] + dd1 * dd1 / (pf.h[i] * pf.h[i] * pf.h[i]);
    }

    HoldingForces(g, pf, w + 9);
    nw = 12;
    return XR_OK;
}

XRESULT PlatformForward(const McKinCaldorGeo& g, double km, const double* in, double* w, int& nw, int* passes)
{
    for (int i = 0; i < 12; ++i)
        w[i] = 0.0;
    nw = 12;
    double th[3] = {0.0, 0.0, g.psi0 / km};
    bool done = false;
    int pass = 0;
    while (pass < kPlatformPasses && !done) {
        ++pass;
        if (passes != nullptr)
            *passes = pass;
        const Platform pf(g, th);
        double r[3], J[9], step[3];
        for (int i = 0; i < 3; ++i)
            r[i] = in[i] - pf.q[i];
        pf.Jacobian(J);
        if (const XRESULT res = mcSolveLinear(3, 3, J, r, step); XIsError(res))
            return res;
        for (int i = 0; i < 3; ++i)
            th[i] += step[i];
        done = std::fabs(r[0]) < kPlatformResidual && std::fabs(r[1]) < kPlatformResidual &&
               std::fabs(r[2]) < kPlatformResidual;
    }
    if (!done)
        return XR_INPUT_ERROR;
    w[0] = km * th[0];
    w[1] = km * th[1];
    w[2] = km * th[2] - g.psi0;
    return XR_OK;
}

}  // namespace

XRESULT mcKinCaldor1Calc(const McKinCaldorGeo& g, double& xRot2, int mode, int nMcs, int nAcs, const double* in,
                         double* out)
{
    if (nMcs != 4 || nAcs != 4)
        return XR_MC_INVALID_PARAM;
    const double ka = g.arot / kTwoPi, km = g.mrot / kTwoPi;
    const int nb = mckin::Blocks(mode);
    if (nb == 0)
        return XR_ASSERTION;
    if (mode < 7)
        return mckin::Checked(4, out, 16, [&](double* w, int& nw) {
            return PlanarInverse(g, xRot2, ka, km, nb, in, w, nw);
        });
    // The elbow memory changes only with a result that is written.
    double rot = xRot2;
    const XRESULT r = mckin::Checked(4, out, 16, [&](double* w, int& nw) {
        return PlanarForward(g, rot, ka, km, nb, in, w, nw);
    });
    if (r == XR_OK)
        xRot2 = rot;
    return r;
}

XRESULT mcKinCaldor2Calc(const McKinCaldorGeo& g, int mode, int nMcs, int nAcs, const double* in, double* out,
                         int* passes)
{
    if (nMcs != 3 || nAcs != 3)
        return XR_MC_INVALID_PARAM;
    const double km = g.mrot / kTwoPi;
    const int nb = mckin::Blocks(mode);
    if (nb == 0)
        return XR_ASSERTION;
    // The holding forces come from a solve.
    return mckin::Checked(3, out, 9, [&](double* w, int& nw) {
        return mode < 7 ? PlatformInverse(g, km, nb, in, w, nw) : PlatformForward(g, km, in, w, nw, passes);
    });
}
