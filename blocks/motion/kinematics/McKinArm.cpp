// Kinematics of the six-axis articulated arm (see McKinMachines.h): the standard
// Denavit-Hartenberg chain, a closed-form inverse chosen by the configuration bits, and the
// rates and accelerations through the geometric Jacobian and its time derivative.
#include <cmath>

#include "McKinCheck.h"
#include "McKinMachines.h"
#include "geometry/McVec3.h"

namespace {

using mckin::kPi;
using mckin::kTwoPi;

// |sin theta3| beyond which the wrist centre is out of reach, and beyond which it counts as +-1.
constexpr double kArmReach = 1.000001;
constexpr double kArmUnit = 0.999999;
// Relative tolerance of the check that the joints found reach the requested pose.
constexpr double kArmMatch = 1e-6;

// One link of the chain: offset d along the joint axis, length a along the common normal, the
// twist's cosine and sine (a quarter turn or none, exact).
struct DhLink {
    double d, a, ct, st;
};

// T := T A(theta, d, a, twist) with A = Rz(theta) Tz(d) Tx(a) Rx(twist), T a 3x4 frame.
void mcFrameMulDh(double* T, const DhLink& l, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    const double A[12] = {c, -s * l.ct, s * l.st, l.a * c,  //
                          s, c * l.ct,  -c * l.st, l.a * s,  //
                          0.0, l.st, l.ct, l.d};
    double r[12];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = T[4 * i] * A[j] + T[4 * i + 1] * A[4 + j] + T[4 * i + 2] * A[8 + j];
            if (j == 3)
                sum += T[4 * i + 3];
            r[4 * i + j] = sum;
        }
    }
    for (int i = 0; i < 12; ++i)
        T[i] = r[i];
}

// The chain of the arm: joint axes z[j] and origins p[j] of the frames F0..F6 (z[6] is the
// flange's axis); F6 the flange frame. links joints 1..nJ only (3 or 6).
struct ArmChain {
    McVec3 p[7], z[7];
    double F[12];
};
void BuildChain(const DhLink* links, const double* theta, int nJ, ArmChain& c)
{
    mcFrameIdentity(c.F);
    c.p[0] = {0.0, 0.0, 0.0};
    c.z[0] = {0.0, 0.0, 1.0};
    for (int j = 0; j < nJ; ++j) {
        mcFrameMulDh(c.F, links[j], theta[j]);
        c.p[j + 1] = {c.F[3], c.F[7], c.F[11]};
        c.z[j + 1] = {c.F[2], c.F[6], c.F[10]};
    }
}

// The geometric Jacobian of the flange point (6 x 6, row-major): column j has z[j] x (p6 - p[j])
// above z[j].
void mcJacobian(const ArmChain& c, double* J)
{
    for (int j = 0; j < 6; ++j) {
        const McVec3 u = Cross(c.z[j], c.p[6] - c.p[j]);
        const double col[6] = {u.x, u.y, u.z, c.z[j].x, c.z[j].y, c.z[j].z};
        for (int i = 0; i < 6; ++i)
            J[6 * i + j] = col[i];
    }
}

// Twists of the frames' origins for the joint rates: dp[j], w[j] the velocity of p[j] and the
// angular velocity of Fj.
struct ArmTwists {
    McVec3 dp[7], w[7];
};
void Twists(const ArmChain& c, const double* dth, ArmTwists& t)
{
    for (int j = 0; j <= 6; ++j) {
        McVec3 v, w;
        for (int i = 0; i < j; ++i) {
            v = v + dth[i] * Cross(c.z[i], c.p[j] - c.p[i]);
            w = w + dth[i] * c.z[i];
        }
        t.dp[j] = v;
        t.w[j] = w;
    }
}

// dJ/dt: column j has (w[j] x z[j]) x (p6 - p[j]) + z[j] x (dp6 - dp[j]) above w[j] x z[j].
void mcJacobianDot(const ArmChain& c, const ArmTwists& t, double* Jd)
{
    for (int j = 0; j < 6; ++j) {
        const McVec3 dz = Cross(t.w[j], c.z[j]);
        const McVec3 u = Cross(dz, c.p[6] - c.p[j]) + Cross(c.z[j], t.dp[6] - t.dp[j]);
        const double col[6] = {u.x, u.y, u.z, dz.x, dz.y, dz.z};
        for (int i = 0; i < 6; ++i)
            Jd[6 * i + j] = col[i];
    }
}

void MulAdd(const double* A, const double* x, double* y)
{
    for (int i = 0; i < 6; ++i) {
        double s = 0.0;
        for (int j = 0; j < 6; ++j)
            s += A[6 * i + j] * x[j];
        y[i] += s;
    }
}

bool Differs(double a, double b) { return std::fabs(a - b) > kArmMatch * (0.001 + std::fabs(a) + std::fabs(b)); }

// Machine to axis coordinates.
// One closed-form solution and its rates, step by step: splitting it would hide how the angles follow from each other.
XRESULT ArmInverse(const DhLink* links, const McKinArmGeo& g, McKinArmState& st, double k, double m, int nb,
                   const double* in, double* w, int& nw)
{
    double ang[9], spin[6], R[12];
    for (int i = 0; i < 3; ++i) {
        ang[i] = in[3 + i] / m;
        ang[3 + i] = in[9 + i] / m;
        ang[6 + i] = in[15 + i] / m;
    }
    if (std::isfinite(ang[0]))
        st.xRot1 = ang[0];
    mcFrameIdentity(R);
    mcAnglesToRot(2, R, ang, spin);
    const McVec3 P{in[0], in[1], in[2]};
    const McVec3 W = P - g.l4 * McVec3{R[2], R[6], R[10]};

    double th[6];
    th[0] = std::atan2(W.y, W.x);
    if ((st.iCfg & 1) != 0)
        th[0] += kPi;
    const double c1 = std::cos(th[0]), s1 = std::sin(th[0]);
    const double r = c1 * W.x + s1 * W.y, h = W.z - g.l1, rho2 = r * r + h * h;
    double D = ((rho2 - g.l2 * g.l2 - g.l3 * g.l3) / 2.0) / g.l2 / g.l3;
    if (std::fabs(D) > kArmReach)
        return XR_MC_NOT_REACHABLE;
    if (std::fabs(D) > kArmUnit)
        D = D > 0.0 ? 1.0 : -1.0;
    double c3 = std::sqrt(1.0 - D * D);
    if ((st.iCfg & 2) != 0)
        c3 = -c3;
    th[2] = std::atan2(D, c3);
    const double e = g.l3 * D + g.l2;
    // (Not snapped to +-1 as D is: atan2 needs no clamp, and a snap would move theta2 by up to
    // 1.4e-9 rad.)
    const double s2 = (r * g.l3 * c3 + h * e) / rho2, c2 = (r * e - h * g.l3 * c3) / rho2;
    th[1] = std::atan2(s2, c2);

    // The wrist: M = R03^T R.
    ArmChain ch;
    BuildChain(links, th, 3, ch);
    double M[12] = {};
    RotCompose(ch.F, R, M, true);
    const double sw = std::sqrt(M[2] * M[2] + M[6] * M[6]);
    if ((st.iCfg & 4) != 0) {
        th[3] = std::atan2(M[6], M[2]);
        th[4] = std::atan2(sw, M[10]);
    } else {
        th[3] = std::atan2(-M[6], -M[2]);
        th[4] = std::atan2(-sw, M[10]);
    }
    // theta6 as the rest of the rotation, Rz(theta6) = R35^T M: with the wrist straight (theta5
    // 0 or pi) theta4 is arbitrary and theta6 still gives the flange's turn about its axis.
    const double c4 = std::cos(th[3]), s4 = std::sin(th[3]), c5 = std::cos(th[4]), s5 = std::sin(th[4]);
    th[5] = std::atan2(c4 * M[4] - s4 * M[0], c5 * (c4 * M[0] + s4 * M[4]) - s5 * M[8]);

    // The joints must reach the pose asked for: a point within the reach tolerance beyond the
    // arm's reach (or folded where the arm cannot fold) is missed.
    BuildChain(links, th, 6, ch);
    const double got[12] = {ch.F[0], ch.F[1], ch.F[2], ch.p[6].x, ch.F[4], ch.F[5],
                            ch.F[6], ch.p[6].y, ch.F[8], ch.F[9], ch.F[10], ch.p[6].z};
    const double want[12] = {R[0], R[1], R[2], P.x, R[4], R[5], R[6], P.y, R[8], R[9], R[10], P.z};
    for (int i = 0; i < 12; ++i)
        if (Differs(got[i], want[i]))
            return XR_MC_NOT_REACHABLE;
    for (int i = 0; i < 6; ++i)
        w[i] = th[i] * k;
    nw = 6;
    if (nb < 2)
        return XR_OK;

    double J[36], S[36], dth[6];
    mcJacobian(ch, J);
    std::copy(J, J + 36, S);
    const double v[6] = {in[6], in[7], in[8], spin[0], spin[1], spin[2]};
    if (const XRESULT res = mcSolveLinear(6, 6, S, v, dth); XIsError(res))
        return res;
    for (int i = 0; i < 6; ++i)
        w[6 + i] = dth[i] * k;
    nw = 12;
    if (nb < 3)
        return XR_OK;

    ArmTwists tw;
    Twists(ch, dth, tw);
    double Jd[36], b[6] = {}, ddth[6];
    mcJacobianDot(ch, tw, Jd);
    MulAdd(Jd, dth, b);
    const double a[6] = {in[12], in[13], in[14], spin[3], spin[4], spin[5]};
    for (int i = 0; i < 6; ++i)
        b[i] = a[i] - b[i];
    if (const XRESULT res = mcSolveLinear(6, 6, J, b, ddth); XIsError(res))
        return res;
    for (int i = 0; i < 6; ++i)
        w[12 + i] = ddth[i] * k;
    nw = 18;
    return XR_OK;
}

// Axis to machine coordinates.
XRESULT ArmForward(const DhLink* links, McKinArmState& st, double k, double m, int nb, const double* in, double* w,
                   int& nw)
{
    double th[6], dth[6], ddth[6];
    for (int i = 0; i < 6; ++i) {
        th[i] = in[i] / k;
        dth[i] = in[6 + i] / k;
        ddth[i] = in[12 + i] / k;
    }
    ArmChain ch;
    BuildChain(links, th, 6, ch);
    if (st.iCfg < 0)
        st.iCfg = 0;
    w[0] = ch.p[6].x;
    w[1] = ch.p[6].y;
    w[2] = ch.p[6].z;
    double ang[9], spin[6] = {};
    if (nb >= 2) {
        ArmTwists tw;
        Twists(ch, dth, tw);
        w[6] = tw.dp[6].x;
        w[7] = tw.dp[6].y;
        w[8] = tw.dp[6].z;
        spin[0] = tw.w[6].x;
        spin[1] = tw.w[6].y;
        spin[2] = tw.w[6].z;
        if (nb >= 3) {
            double J[36], Jd[36], a[6] = {};
            mcJacobian(ch, J);
            mcJacobianDot(ch, tw, Jd);
            MulAdd(Jd, dth, a);
            MulAdd(J, ddth, a);
            w[12] = a[0];
            w[13] = a[1];
            w[14] = a[2];
            spin[3] = a[3];
            spin[4] = a[4];
            spin[5] = a[5];
        }
    }
    mcRotToAngles(nb - 1, ch.F, ang, spin, st.xRot1);
    if (std::isfinite(ang[0]))
        st.xRot1 = ang[0];
    for (int i = 0; i < 3; ++i) {
        w[3 + i] = ang[i] * m;
        if (nb >= 2)
            w[9 + i] = ang[3 + i] * m;
        if (nb >= 3)
            w[15 + i] = ang[6 + i] * m;
    }
    nw = 6 * nb;
    return XR_OK;
}

}  // namespace

XRESULT mcKinArmCalc(const McKinArmGeo& g, McKinArmState& st, int mode, int nMcs, int nAcs, const double* in,
                     double* out)
{
    const DhLink links[6] = {{g.l1, 0.0, 0.0, 1.0}, {0.0, g.l2, 1.0, 0.0}, {0.0, 0.0, 0.0, 1.0},
                             {g.l3, 0.0, 0.0, -1.0}, {0.0, 0.0, 0.0, 1.0}, {g.l4, 0.0, 1.0, 0.0}};
    if (nMcs != 6 || nAcs != 6)
        return XR_MC_INVALID_PARAM;
    const double k = g.arot / kTwoPi, m = g.mrot / kTwoPi;
    const int nb = mckin::Blocks(mode);
    if (nb == 0)
        return XR_ASSERTION;
    // The inverse's rates and accelerations come from solves.
    return mckin::Checked(6, out, mode < 7 ? 6 : 24, [&](double* w, int& nw) {
        return mode < 7 ? ArmInverse(links, g, st, k, m, nb, in, w, nw) : ArmForward(links, st, k, m, nb, in, w, nw);
    });
}
