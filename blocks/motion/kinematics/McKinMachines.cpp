// Kinematics of the planar parallel, Mesk2 and cable machines (see McKinMachines.h).
#include "McKinMachines.h"

#include <algorithm>
#include <cmath>

#include "McKinCheck.h"

namespace {

using mckin::Blocks;
using mckin::Checked;
using mckin::kPi;
using mckin::kTwoPi;

// Parallel arm and link, parallel links, elbows above one another: relative to the base.
constexpr double kParallelTol = 0.000001;

// Positive when b points counterclockwise from a, zero when the two are parallel; the rate
// equations below divide by such products.
double Cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }
double Dot(double ax, double ay, double bx, double by) { return ax * bx + ay * by; }

// ---- Planar parallel machine -----------------------------------------------------------------

// MCS to ACS: w = (x, y, z, tau | rates | accelerations) -> (q1, q2, q3, q4 | ...).
XRESULT Inverse2Dpara(const McKin2DparaGeo& g, double s, int nb, const double* in, double* w, int& nw)
{
    // The drives sit at (-h, 0) and (h, 0), and s is the number of axis units per radian, so every
    // angle is divided by s on entry and multiplied by it on exit.
    const double h = g.l0 / 2.0;
    const double phi = in[3] / s, cphi = std::cos(phi), sphi = std::sin(phi);
    // W is the joint where both links meet: the tool point moved back by l3 along the direction
    // phi.
    const double Wx = in[0] - g.l3 * cphi, Wy = in[1] - g.l3 * sphi;
    const double d1sq = (Wx + h) * (Wx + h) + Wy * Wy, d2sq = (Wx - h) * (Wx - h) + Wy * Wy;
    const double d1 = std::sqrt(d1sq), d2 = std::sqrt(d2sq);
    const double l0sq = g.l0 * g.l0, dl = g.l1 * g.l1 - g.l2 * g.l2;
    // Law of cosines twice per drive: alpha is the angle at the drive between the base line and
    // the line to W, beta the one between that line and the arm. Since acos yields 0 to pi, alpha
    // presumes that Wy is not negative. Out of reach, the argument of acos leaves -1..1 and the
    // result is not a number, which Checked turns into an error.
    const double alpha1 = std::acos((d1sq - d2sq + l0sq) / (2.0 * g.l0 * d1));
    const double beta1 = std::acos((dl + d1sq) / (2.0 * g.l1 * d1));
    const double alpha2 = std::acos((d2sq - d1sq + l0sq) / (2.0 * g.l0 * d2));
    const double beta2 = std::acos((dl + d2sq) / (2.0 * g.l1 * d2));
    // Bits 4 and 2 of imode choose the elbow side of drive 1 and drive 2. With l0 = l1 = l2 = 2
    // and W = (0, sqrt 3), all four angles are 60 degrees: th1 is 120 with bit 4 clear and 0 with
    // it set, th2 is 60 with bit 2 clear and 180 with it set.
    const double th1 = (g.imode & 4) == 0 ? alpha1 + beta1 : alpha1 - beta1;
    const double th2 = (g.imode & 2) == 0 ? kPi - alpha2 - beta2 : kPi - alpha2 + beta2;
    w[0] = s * th1;
    w[1] = s * th2;
    w[2] = in[2];
    w[3] = in[3];
    // nw grows block by block, so if the rates fail below, Checked still copies these positions to
    // out, provided they are finite, along with the error.
    nw = 4;
    if (nb < 2)
        return XR_OK;

    // e is the arm from drive to elbow, u the link from elbow to W. Their cross product vanishes
    // when arm and link are in line, and the drive's rate is then undetermined.
    const double e1x = g.l1 * std::cos(th1), e1y = g.l1 * std::sin(th1);
    const double e2x = g.l1 * std::cos(th2), e2y = g.l1 * std::sin(th2);
    const double u1x = Wx + h - e1x, u1y = Wy - e1y, u2x = Wx - h - e2x, u2y = Wy - e2y;
    const double c1 = Cross(e1x, e1y, u1x, u1y), c2 = Cross(e2x, e2y, u2x, u2y);
    // Drive 1's test fails for a value that is not a number, drive 2's lets it pass.
    if (!(std::fabs(c1) >= kParallelTol * g.l0) || std::fabs(c2) < kParallelTol * g.l0)
        return XR_MC_NOT_REACHABLE;
    const double dphi = in[7] / s;
    const double dWx = in[4] + g.l3 * dphi * sphi, dWy = in[5] - g.l3 * dphi * cphi;
    // The link keeps its length, so u . (W' - theta' perp(e)) = 0; as u . perp(e) equals Cross(e,
    // u), theta' is W' . u / c.
    const double dth1 = Dot(dWx, dWy, u1x, u1y) / c1, dth2 = Dot(dWx, dWy, u2x, u2y) / c2;
    w[4] = s * dth1;
    w[5] = s * dth2;
    w[6] = in[6];
    w[7] = in[7];
    nw = 8;
    if (nb < 3)
        return XR_OK;

    const double ddphi = in[11] / s;
    const double ddWx = in[8] + g.l3 * (dphi * dphi * cphi + ddphi * sphi);
    const double ddWy = in[9] + g.l3 * (dphi * dphi * sphi - ddphi * cphi);
    // Link velocities u' = W' - theta' perp(e).
    const double v1x = dWx + dth1 * e1y, v1y = dWy - dth1 * e1x;
    const double v2x = dWx + dth2 * e2y, v2y = dWy - dth2 * e2x;
    // The same length condition differentiated once more: u . u'' + u' . u' = 0, where u'' = W'' -
    // theta'' perp(e) + theta'^2 e, solved for theta''.
    const double ddth1 =
        (Dot(ddWx, ddWy, u1x, u1y) + dth1 * dth1 * Dot(e1x, e1y, u1x, u1y) + Dot(v1x, v1y, v1x, v1y)) / c1;
    const double ddth2 =
        (Dot(ddWx, ddWy, u2x, u2y) + dth2 * dth2 * Dot(e2x, e2y, u2x, u2y) + Dot(v2x, v2y, v2x, v2y)) / c2;
    w[8] = s * ddth1;
    w[9] = s * ddth2;
    w[10] = in[10];
    w[11] = in[11];
    nw = 12;
    return XR_OK;
}

// ACS to MCS.
XRESULT Forward2Dpara(const McKin2DparaGeo& g, double s, int nb, const double* in, double* w, int& nw)
{
    const double h = g.l0 / 2.0;
    const double th1 = in[0] / s, th2 = in[1] / s;
    const double e1x = g.l1 * std::cos(th1), e1y = g.l1 * std::sin(th1);
    const double e2x = g.l1 * std::cos(th2), e2y = g.l1 * std::sin(th2);
    // E1 and E2 are the elbows in machine coordinates and D the vector from E1 to E2; W lies at
    // distance l2 from both.
    const double E1x = -h + e1x, E1y = e1y, E2x = h + e2x, E2y = e2y;
    const double Dx = g.l0 + e2x - e1x, Dy = e2y - e1y;
    double a;
    // The slope is taken against |Dx|, and the branch for a nearly vertical D avoids dividing by a
    // vanishing Dx.
    if (std::fabs(Dx) < kParallelTol * g.l0)
        a = Dy > 0.0 ? 0.5 * kPi : -0.5 * kPi;
    else
        a = std::atan(Dy / std::fabs(Dx));
    // Elbows and W form an isosceles triangle, gamma being its base angle. For Dx = 2, Dy = 0 and
    // l2 = 2 it is acos(2 / 4) = 60 degrees. Elbows more than 2 l2 apart give a value that is not
    // a number.
    const double gamma = std::acos(std::sqrt(Dx * Dx + Dy * Dy) / (2.0 * g.l2));
    const double psi1 = (g.imode & 1) == 0 ? a + gamma : a - gamma;
    // Undoes the use of |Dx| by mirroring at the vertical. This keeps the meaning of imode's bit 1
    // when the elbows have changed sides: clear puts W above the line through them, set below it.
    const double psi = Dx < 0.0 ? kPi - psi1 : psi1;
    const double Wx = E1x + g.l2 * std::cos(psi), Wy = E1y + g.l2 * std::sin(psi);
    const double phi = in[3] / s, cphi = std::cos(phi), sphi = std::sin(phi);
    w[0] = Wx + g.l3 * cphi;
    w[1] = Wy + g.l3 * sphi;
    w[2] = in[2];
    w[3] = in[3];
    nw = 4;
    if (nb < 2)
        return XR_OK;

    const double u1x = Wx - E1x, u1y = Wy - E1y, u2x = Wx - E2x, u2y = Wy - E2y;
    const double c12 = Cross(u1x, u1y, u2x, u2y);
    // With parallel links the two length conditions no longer determine W'. A c12 that is not a
    // number passes this test, but then W is not finite either and Checked rejects the result.
    if (std::fabs(c12) < kParallelTol * g.l0)
        return XR_MC_NOT_REACHABLE;
    const double dth1 = in[4] / s, dth2 = in[5] / s;
    // u_i . W' = r_i, from the constant link lengths.
    const double r1 = dth1 * Cross(e1x, e1y, u1x, u1y), r2 = dth2 * Cross(e2x, e2y, u2x, u2y);
    // Cramer's rule for the two equations u1 . W' = r1 and u2 . W' = r2, whose determinant is c12.
    const double dWx = (r1 * u2y - r2 * u1y) / c12, dWy = (r2 * u1x - r1 * u2x) / c12;
    const double dphi = in[7] / s;
    w[4] = dWx - g.l3 * dphi * sphi;
    w[5] = dWy + g.l3 * dphi * cphi;
    w[6] = in[6];
    w[7] = in[7];
    nw = 8;
    if (nb < 3)
        return XR_OK;

    const double ddth1 = in[8] / s, ddth2 = in[9] / s;
    const double v1x = dWx + dth1 * e1y, v1y = dWy - dth1 * e1x;
    const double v2x = dWx + dth2 * e2y, v2y = dWy - dth2 * e2x;
    // The inverse's acceleration equation rearranged to u . W'' = q, so the same matrix and
    // determinant serve again.
    const double q1 = ddth1 * Cross(e1x, e1y, u1x, u1y) - dth1 * dth1 * Dot(e1x, e1y, u1x, u1y) - Dot(v1x, v1y, v1x, v1y);
    const double q2 = ddth2 * Cross(e2x, e2y, u2x, u2y) - dth2 * dth2 * Dot(e2x, e2y, u2x, u2y) - Dot(v2x, v2y, v2x, v2y);
    const double ddWx = (q1 * u2y - q2 * u1y) / c12, ddWy = (q2 * u1x - q1 * u2x) / c12;
    const double ddphi = in[11] / s;
    w[8] = ddWx - g.l3 * (ddphi * sphi + dphi * dphi * cphi);
    w[9] = ddWy + g.l3 * (ddphi * cphi - dphi * dphi * sphi);
    w[10] = in[10];
    w[11] = in[11];
    nw = 12;
    return XR_OK;
}

// ---- Mesk2 machine ---------------------------------------------------------------------------

// J = d(x, y, z, phi) / d(q0..q3) at the axis positions q, row-major.
void Mesk2Jacobian(const McKinMesk2Geo& g, const double* q, double* J)
{
    const double L = g.xk + g.a4;
    const double c0 = std::cos(q[0]), s0 = std::sin(q[0]), c1 = std::cos(q[1]), s1 = std::sin(q[1]);
    const double psi = q[1] + q[3];
    // E and F are the radial and downward parts of the tool offset (L, yk) turned by psi. Their
    // derivatives by psi are -F and E, which is where the last column and the F and E terms of the
    // rate matrix come from.
    const double E = L * std::cos(psi) - g.yk * std::sin(psi), F = L * std::sin(psi) + g.yk * std::cos(psi);
    // R is the radial distance in the plane turned by q[0], with zk as the constant sideways
    // offset from it. Also dR/dq[1] = z and dz/dq[1] = -rho, so the values themselves reappear as
    // matrix entries.
    const double rho = q[2] * s1 + E, R = g.a1 + rho, z = q[2] * c1 - F;
    const double rows[16] = {-R * s0 - g.zk * c0, z * c0, s1 * c0, -F * c0,  //
                             R * c0 - g.zk * s0,  z * s0, s1 * s0, -F * s0,  //
                             0.0,                 -rho,   c1,      -E,       //
                             0.0,                 1.0,    0.0,     1.0};
    std::copy(rows, rows + 16, J);
}

// dJ/dt at the axis positions q and velocities dq.
void Mesk2JacobianRate(const McKinMesk2Geo& g, const double* q, const double* dq, double* Jd)
{
    const double L = g.xk + g.a4;
    const double c0 = std::cos(q[0]), s0 = std::sin(q[0]), c1 = std::cos(q[1]), s1 = std::sin(q[1]);
    const double psi = q[1] + q[3];
    const double E = L * std::cos(psi) - g.yk * std::sin(psi), F = L * std::sin(psi) + g.yk * std::cos(psi);
    const double rho = q[2] * s1 + E, R = g.a1 + rho, z = q[2] * c1 - F;
    const double dpsi = dq[1] + dq[3];
    const double dR = z * dq[1] + s1 * dq[2] - F * dq[3];
    const double dz = -rho * dq[1] + c1 * dq[2] - E * dq[3];
    // Product rule on each entry of Mesk2Jacobian, in the same order; a change to one matrix needs
    // the matching change here. The last row is zero because phi is a plain sum of axis positions.
    const double rows[16] = {
        -dR * s0 - (R * c0 - g.zk * s0) * dq[0], dz * c0 - z * s0 * dq[0], c1 * c0 * dq[1] - s1 * s0 * dq[0],
        -E * c0 * dpsi + F * s0 * dq[0],  //
        dR * c0 - (R * s0 + g.zk * c0) * dq[0], dz * s0 + z * c0 * dq[0], c1 * s0 * dq[1] + s1 * c0 * dq[0],
        -E * s0 * dpsi - F * c0 * dq[0],  //
        0.0, -dR, -s1 * dq[1], F * dpsi,  //
        0.0, 0.0, 0.0, 0.0};
    std::copy(rows, rows + 16, Jd);
}

XRESULT Mesk2Forward(const McKinMesk2Geo& g, int nb, const double* in, double* w, int& nw)
{
    const double L = g.xk + g.a4;
    const double c0 = std::cos(in[0]), s0 = std::sin(in[0]), c1 = std::cos(in[1]), s1 = std::sin(in[1]);
    const double c3 = std::cos(in[3]), s3 = std::sin(in[3]);
    // Offsets in the frame tilted by q[1]: u along the q[2] axis, v across it. Turning them by
    // q[1] gives the same R and z as Mesk2Jacobian.
    const double v = L * c3 - g.yk * s3, u = in[2] - L * s3 - g.yk * c3;
    const double R = g.a1 + u * s1 + v * c1;
    w[0] = R * c0 - g.zk * s0;
    w[1] = R * s0 + g.zk * c0;
    w[2] = u * c1 - v * s1;
    w[3] = in[1] + in[3] + g.phik;
    nw = 4;
    if (nb < 2)
        return XR_OK;
    double J[16], Jd[16];
    Mesk2Jacobian(g, in, J);
    for (int i = 0; i < 4; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j)
            sum += J[4 * i + j] * in[4 + j];
        w[4 + i] = sum;
    }
    nw = 8;
    if (nb < 3)
        return XR_OK;
    // The acceleration is J q'' + J' q', so J from the velocity step is reused and only its rate
    // is new.
    Mesk2JacobianRate(g, in, in + 4, Jd);
    for (int i = 0; i < 4; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j)
            sum += J[4 * i + j] * in[8 + j] + Jd[4 * i + j] * in[4 + j];
        w[8 + i] = sum;
    }
    // There is nothing to report in the fourth block; zeros replace whatever out held there.
    std::fill(w + 12, w + 16, 0.0);
    nw = 16;
    return XR_OK;
}

XRESULT Mesk2Inverse(const McKinMesk2Geo& g, int nb, const double* in, double* w, int& nw)
{
    const double x = in[0], y = in[1], z = in[2], phi = in[3];
    // D is the square of the radial distance R once the sideways offset zk is removed; a point
    // closer to the z axis than |zk| has no solution.
    const double D = x * x + y * y - g.zk * g.zk;
    if (D < 0.0)
        return XR_MC_NOT_REACHABLE;
    const double L = g.xk + g.a4;
    const double s = std::sqrt(D);
    // The angle that turns (s, zk) into (x, y), taking R as the positive root. For zk = 3 and the
    // point (4, 3): s = 4 and q0 = atan2(12 - 12, 16 + 9) = 0.
    const double q0 = std::atan2(y * s - x * g.zk, x * s + y * g.zk);
    const double A = L * std::cos(phi) - g.yk * std::sin(phi), B = -g.yk * std::cos(phi) - L * std::sin(phi);
    const double cp = std::cos(g.phik), sp = std::sin(g.phik);
    // The offset turned by psi = phi - phik, the E and F of Mesk2Jacobian. They follow from phi
    // alone, before q1 and q3 are known.
    const double E = A * cp - B * sp, F = -(B * cp + A * sp);
    // What remains after removing a1 and the offset is P = q2 sin q1 and H = q2 cos q1, so
    // direction and length give both axes. The solution returned has q2 not negative.
    const double P = x * std::cos(q0) + y * std::sin(q0) - g.a1 - E, H = z + F;
    const double q1 = std::atan2(P, H);
    w[0] = q0;
    w[1] = q1;
    w[2] = std::sqrt(P * P + H * H);
    w[3] = phi - q1 - g.phik;
    nw = 4;
    if (nb < 2)
        return XR_OK;
    double J[16], S[16];
    Mesk2Jacobian(g, w, J);
    // J is needed intact for the acceleration solve, so the velocity solve gets the copy S. The
    // determinant's magnitude is R times q[2]: the matrix is singular when either is zero.
    std::copy(J, J + 16, S);
    if (const XRESULT r = mcSolveLinear(4, 4, S, in + 4, w + 4); XIsError(r))
        return r;
    nw = 8;
    if (nb < 3)
        return XR_OK;
    // S now holds the rate of J; the loop builds the right-hand side x'' - J' q' in the place
    // where the accelerations go.
    Mesk2JacobianRate(g, w, w + 4, S);
    for (int i = 0; i < 4; ++i) {
        double rhs = in[8 + i];
        for (int j = 0; j < 4; ++j)
            rhs -= S[4 * i + j] * w[4 + j];
        w[8 + i] = rhs;
    }
    nw = 12;
    if (const XRESULT r = mcSolveLinear(4, 4, J, w + 8, w + 8); XIsError(r))
        return r;
    std::fill(w + 12, w + 16, 0.0);
    nw = 16;
    return XR_OK;
}

// ---- Cable machine ---------------------------------------------------------------------------

XRESULT CableInverse(int variant, const McKinCableGeo& g, double k, int nb, const double* in, double* w, int& nw)
{
    // For a variant other than 1 the axis value is res minus the cable length, so its rates have
    // the opposite sign to the length's.
    const double sign = variant == 1 ? 1.0 : -1.0;
    // The cables start at (k, d, 0), (a, 0, 0) and the origin; ex, ey and ez lead from there to
    // the point.
    const double ex[3] = {in[0] - k, in[0] - g.a, in[0]};
    const double ey[3] = {in[1] - g.d, in[1], in[1]};
    const double ez = in[2];
    const double vv = (in[3] * in[3] + in[4] * in[4]) + in[5] * in[5];
    for (int i = 0; i < 3; ++i) {
        const double L = std::sqrt((ex[i] * ex[i] + ey[i] * ey[i]) + ez * ez);
        w[i] = variant == 1 ? L : g.res[i] - L;
        if (nb < 2)
            continue;
        const double dL = ((ex[i] * in[3] + ey[i] * in[4]) + ez * in[5]) / L;
        w[3 + i] = sign * dL;
        if (nb < 3)
            continue;
        // From L^2 = e . e differentiated twice: L L'' + L'^2 = v . v + e . a. A cable length of
        // zero makes the rates non-finite, which Checked rejects.
        w[6 + i] = sign * (vv + ((ex[i] * in[6] + ey[i] * in[7]) + ez * in[8]) - dL * dL) / L;
    }
    nw = 3 * nb;
    if (nb == 3) {
        std::fill(w + 9, w + 12, 0.0);
        nw = 12;
    }
    return XR_OK;
}

XRESULT CableForward(int variant, const McKinCableGeo& g, double k, int nb, const double* in, double* w, int& nw)
{
    double u[3];
    // Outside variant 1, u is the negative cable length. Only squares and products of two such
    // terms are used below, so the sign cancels and du and ddu need no conversion.
    for (int i = 0; i < 3; ++i)
        u[i] = variant == 1 ? in[i] : in[i] - g.res[i];
    const double* du = in + 3;
    const double* ddu = in + 6;
    // Subtracting the sphere equations pairwise leaves linear ones for x and y, using k^2 + d^2 =
    // b^2. For a = 6, b = 5, d = 3, k = 4 and squared lengths 12, 21, 9: x = (36 + 9 - 21) / 12 =
    // 2, y = (11 - 8) / 3 = 1, s = 4 and z = 2 or -2.
    const double x = (g.a * g.a + u[2] * u[2] - u[1] * u[1]) / (2.0 * g.a);
    const double y = ((g.b * g.b + u[2] * u[2] - u[0] * u[0]) * 0.5 - k * x) / g.d;
    w[0] = x;
    w[1] = y;
    nw = 2;
    // Negative when the three lengths meet in no common point. As nw is 2 by then, finite x and y
    // still reach out together with the error.
    const double s = u[2] * u[2] - x * x - y * y;
    if (s < 0.0)
        return XR_MC_NOT_REACHABLE;
    // Both roots fit the lengths; the variant decides on which side of the anchor plane the point
    // lies.
    const double z = variant == 1 ? std::sqrt(s) : -std::sqrt(s);
    w[2] = z;
    nw = 3;
    if (nb < 2)
        return XR_OK;
    const double dx = (u[2] * du[2] - u[1] * du[1]) / g.a;
    const double dy = ((u[2] * du[2] - u[0] * du[0]) - k * dx) / g.d;
    // From differentiating u2^2 = x^2 + y^2 + z^2. In the anchor plane z is 0 and the quotient is
    // not finite, so Checked refuses the whole result, positions included.
    const double dz = (u[2] * du[2] - x * dx - y * dy) / z;
    w[3] = dx;
    w[4] = dy;
    w[5] = dz;
    nw = 6;
    if (nb < 3)
        return XR_OK;
    w[6] = (du[2] * du[2] - du[1] * du[1] + u[2] * ddu[2] - u[1] * ddu[1]) / g.a;
    w[7] = ((du[2] * du[2] - du[0] * du[0] + u[2] * ddu[2] - u[0] * ddu[0]) - k * w[6]) / g.d;
    w[8] = (du[2] * du[2] + u[2] * ddu[2] - dx * dx - x * w[6] - dy * dy - y * w[7] - dz * dz) / z;
    std::fill(w + 9, w + 12, 0.0);
    nw = 12;
    return XR_OK;
}

}  // namespace

XRESULT mcKin2DparaCalc(const McKin2DparaGeo& g, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    if (nMcs != 4 || nAcs != 4)
        return XR_MC_INVALID_PARAM;
    // arot is one turn in axis units: with 360, s is about 57.3 and an input of 90 becomes pi / 2.
    const double s = g.arot / kTwoPi;
    const int nb = Blocks(mode);
    if (nb == 0)
        return XR_ASSERTION;
    // Blocks has let through only 4 to 6 and 8 to 10, so mode < 7 separates inverse from forward.
    // At most 12 values are written, so the limit 16 means that a non-finite value always gives
    // XR_MC_NOT_REACHABLE.
    return Checked(4, out, 16, [&](double* w, int& nw) {
        return mode < 7 ? Inverse2Dpara(g, s, nb, in, w, nw) : Forward2Dpara(g, s, nb, in, w, nw);
    });
}

XRESULT mcKinMesk2Calc(const McKinMesk2Geo& g, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    if (nMcs != 4 || nAcs != 4)
        return XR_MC_INVALID_PARAM;
    if (!(g.a1 > 0.0) || g.a4 <= 0.0)
        return XR_INVALID_PARAM;
    const int nb = Blocks(mode);
    if (nb == 0)
        return XR_ASSERTION;
    // The inverse's rates come from solves: a value that is not a number there is a singular
    // solve.
    return Checked(4, out, mode < 7 ? 4 : 16, [&](double* w, int& nw) {
        return mode < 7 ? Mesk2Inverse(g, nb, in, w, nw) : Mesk2Forward(g, nb, in, w, nw);
    });
}

XRESULT mcKinCableCalc(int variant, const McKinCableGeo& g, int mode, int nMcs, int nAcs, const double* in,
                       double* out)
{
    if (nMcs != 3 || nAcs != 3 || g.imode != variant)
        return XR_MC_INVALID_PARAM;
    const double ad = std::fabs(g.d);
    // The negated comparisons also reject values that are not numbers. |d| must not vanish beside
    // b because the forward solution divides by d, and b must exceed |d| so that k is real and not
    // zero: for d = 3, b has to be at least 3.000003.
    if (!(g.a > 0.0) || !(g.b > 0.0) || !(ad > kParallelTol * g.b) || g.b < 1.000001 * ad)
        return XR_INVALID_PARAM;
    // The x coordinate of the first anchor, which puts it at distance b from the origin.
    const double k = std::sqrt(g.b * g.b - g.d * g.d);
    const int nb = Blocks(mode);
    if (nb == 0)
        return XR_ASSERTION;
    return Checked(3, out, 12, [&](double* w, int& nw) {
        return mode < 7 ? CableInverse(variant, g, k, nb, in, w, nw) : CableForward(variant, g, k, nb, in, w, nw);
    });
}
