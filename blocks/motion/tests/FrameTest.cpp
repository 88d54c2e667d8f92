// Frame mathematics: the linear solver, rotation angles with rates and accelerations (known
// matrices, round trips, the vertical orientation, finite differences) and the identity
// kinematic function.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PlanCheck.h"
#include "geometry/McFrame.h"

namespace {

using plancheck::Rng;

// Rotation part of a transform as a 3x3 row-major matrix.
std::vector<double> Rot(const double* T)
{
    // A transform holds three rows of four values. Elements 3, 7 and 11 form the fourth column,
    // which is not part of the rotation and is skipped here.
    return {T[0], T[1], T[2], T[4], T[5], T[6], T[8], T[9], T[10]};
}

// A tolerance of 0.0 demands equal values. The size check returns from this helper only, so the
// calling test goes on after a mismatch.
void ExpectNear(const std::vector<double>& a, const std::vector<double>& b, double tol)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

// The solver overwrites its matrix, so the tests check what is left in it as well as the solution.
// In the first system row 1 minus row 0 gives 2 x1 = 1, so x1 = 0.5. Clearing the -1 above that
// pivot gives x0 = 1 + 0.5 = 1.5 and leaves the diagonal 1, 2.
TEST(SolveLinear, KnownSystems)
{
    // Four pivots of magnitude 1: the first in scan order (row 0, column 0) wins, then the 2.
    double A[4] = {1, -1, 1, 1};
    const double b[2] = {1, 2};
    double x[2] = {9, 9};
    EXPECT_EQ(mcSolveLinear(2, 2, A, b, x), XR_OK);
    EXPECT_DOUBLE_EQ(x[0], 1.5);
    EXPECT_DOUBLE_EQ(x[1], 0.5);
    ExpectNear({A[0], A[1], A[2], A[3]}, {1, 0, 0, 2}, 0.0);

    // Row 1 is twice row 0. The largest element, 4, is the first pivot, and taking half of row 1
    // from row 0 leaves only zeros, so no second pivot exists. The result array keeps its 7 and 8,
    // while the matrix stays half eliminated.
    double S[4] = {1, 2, 2, 4};
    double y[2] = {7, 8};
    EXPECT_EQ(mcSolveLinear(2, 2, S, b, y), XR_DIVISION_BY_ZERO);
    EXPECT_EQ(y[0], 7.0);
    EXPECT_EQ(y[1], 8.0);
    ExpectNear({S[0], S[1], S[2], S[3]}, {0, 0, 2, 4}, 0.0);

    // Nearly singular: the second pass finds only the rounding residue of the eliminated
    // column and a small coefficient of the other one; the other one is taken, and both
    // unknowns get a value.
    double N[4] = {3, 2, 5.4, 3.6};
    double w[2] = {9, 9};
    EXPECT_EQ(mcSolveLinear(2, 2, N, b, w), XR_OK);
    EXPECT_TRUE(std::isfinite(w[0]) && std::isfinite(w[1]) && w[0] != 9.0 && w[1] != 9.0) << w[0] << " " << w[1];
    EXPECT_NEAR(w[0] / w[1], 2.0, 1e-6);

    // Systems no caller passes are refused without touching anything.
    double z[2] = {5, 5};
    // Not square, empty, and one more than the 30 unknowns solved in the next test. S has only
    // four elements, so the size must be refused before the matrix is read.
    EXPECT_EQ(mcSolveLinear(2, 3, S, b, z), XR_ASSERTION);
    EXPECT_EQ(mcSolveLinear(0, 0, S, b, z), XR_ASSERTION);
    EXPECT_EQ(mcSolveLinear(31, 31, S, b, z), XR_ASSERTION);
    EXPECT_EQ(z[0], 5.0);
}

// Each system is solved twice, once into a separate array and once with the right side and the
// solution in the same array. Both must agree exactly, not just within a tolerance.
TEST(SolveLinear, RandomSystemsAndAliasing)
{
    Rng rng(101);
    for (int n : {1, 2, 3, 4, 6, 12, 30}) {
        for (int rep = 0; rep < 20; ++rep) {
            SCOPED_TRACE(testing::Message() << "n " << n << " rep " << rep << " seed 101");
            std::vector<double> A(n * n), b(n), x(n);
            for (double& v : A)
                v = rng.U(-1, 1);
            // The diagonal ends up between n - 1 and n + 1, while the other n - 1 entries of a row
            // add up to at most n - 1 in magnitude.
            for (int i = 0; i < n; ++i)
                A[i * n + i] += n;  // well conditioned
            for (double& v : b)
                v = rng.U(-5, 5);
            // Each call destroys its matrix, and A itself must survive for the residual below.
            std::vector<double> A1 = A, A2 = A, inPlace = b;
            ASSERT_EQ(mcSolveLinear(n, n, A1.data(), b.data(), x.data()), XR_OK);
            ASSERT_EQ(mcSolveLinear(n, n, A2.data(), inPlace.data(), inPlace.data()), XR_OK);
            for (int i = 0; i < n; ++i) {
                // The residual A x - b of this row, taken with the untouched A and b.
                double r = -b[i];
                for (int j = 0; j < n; ++j)
                    r += A[i * n + j] * x[j];
                EXPECT_NEAR(r, 0.0, 1e-12 * n);
                EXPECT_EQ(x[i], inPlace[i]);
            }
        }
    }
}

TEST(FrameAngles, Identity)
{
    // Filled with 3 so that an element the call fails to write, the fourth column included, shows
    // up.
    double T[12];
    for (double& v : T)
        v = 3.0;
    mcFrameIdentity(T);
    ExpectNear({T, T + 12}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 0.0);
}

TEST(FrameAngles, KnownRotations)
{
    double T[12];
    // The 7s mark the fourth column: mcAnglesToRot must write the rotation only and leave elements
    // 3, 7 and 11 as they are.
    for (double& v : T)
        v = 7.0;
    const double quarter[3] = {M_PI / 2, 0, 0};
    mcAnglesToRot(0, T, quarter, nullptr);
    ExpectNear(Rot(T), {0, -1, 0, 1, 0, 0, 0, 0, 1}, 1e-15);
    EXPECT_EQ(T[3], 7.0);
    EXPECT_EQ(T[7], 7.0);
    EXPECT_EQ(T[11], 7.0);

    // Each angle alone is a rotation about its own axis.
    const double c = std::cos(0.4), s = std::sin(0.4);
    // The first angle turns about z, the second about y and the third about x.
    const struct {
        double ang[3];
        std::vector<double> R;
    } rows[] = {
        {{0.4, 0, 0}, {c, -s, 0, s, c, 0, 0, 0, 1}},
        {{0, 0.4, 0}, {c, 0, s, 0, 1, 0, -s, 0, c}},
        {{0, 0, 0.4}, {1, 0, 0, 0, c, -s, 0, s, c}},
    };
    for (const auto& r : rows) {
        mcAnglesToRot(0, T, r.ang, nullptr);
        ExpectNear(Rot(T), r.R, 1e-15);
    }
}

// With the second angle at pi/2 the rotation depends only on the third angle minus the first, so
// the split between them is free. mcRotToAngles takes the first angle from its last argument and
// puts the rest into the third: 1.1 - 0.3 = 0.8, and with 0.77 given the third becomes 1.57.
TEST(FrameAngles, VerticalKeepsTheFirstAngle)
{
    double T[12];
    const double ang[3] = {0.3, M_PI / 2, 1.1};
    mcAnglesToRot(0, T, ang, nullptr);
    double back[9];
    mcRotToAngles(0, T, back, nullptr, 0.77);
    EXPECT_DOUBLE_EQ(back[0], 0.77);
    EXPECT_DOUBLE_EQ(back[1], M_PI / 2);
    EXPECT_NEAR(back[2], 1.57, 1e-12);
    double T2[12];
    mcAnglesToRot(0, T2, back, nullptr);
    ExpectNear(Rot(T2), Rot(T), 1e-12);

    // Order 2 at the vertical: a3 has no rate or acceleration, a1 turns with wz.
    const double rec[9] = {0.3, M_PI / 2, 1.1, 0.2, -0.4, 0.7, 0.5, 0.1, -0.3};
    double spin[6];
    mcAnglesToRot(2, T, rec, spin);
    mcRotToAngles(2, T, back, spin, 0.0);
    EXPECT_EQ(back[0], 0.0);
    EXPECT_DOUBLE_EQ(back[1], M_PI / 2);
    EXPECT_EQ(back[5], 0.0);
    EXPECT_EQ(back[8], 0.0);
    EXPECT_DOUBLE_EQ(back[3], spin[2]);
    mcAnglesToRot(0, T2, back, nullptr);
    ExpectNear(Rot(T2), Rot(T), 1e-12);

    // Below: a2 = -pi/2.
    const double down[3] = {0.3, -M_PI / 2, 1.1};
    mcAnglesToRot(0, T, down, nullptr);
    mcRotToAngles(0, T, back, nullptr, 0.2);
    EXPECT_DOUBLE_EQ(back[0], 0.2);
    EXPECT_DOUBLE_EQ(back[1], -M_PI / 2);
    mcAnglesToRot(0, T2, back, nullptr);
    ExpectNear(Rot(T2), Rot(T), 1e-12);
}

// The first and third angles come back within -pi to pi and the second within -pi/2 to pi/2. A
// second angle of 2.0 is beyond pi/2, so it becomes pi - 2.0, about 1.14, and the other two each
// shift by pi to give the same rotation.
TEST(FrameAngles, AnglesOutsideTheRangesComeBackNormalised)
{
    const struct {
        double in[3], out[3];
    } rows[] = {
        {{3.5, 0.2, 0.1}, {3.5 - 2 * M_PI, 0.2, 0.1}},
        {{0.3, 2.0, 0.4}, {0.3 - M_PI, M_PI - 2.0, 0.4 - M_PI}},
        {{-0.3, -2.0, -0.4}, {M_PI - 0.3, -(M_PI - 2.0), M_PI - 0.4}},
        {{0.1, 0.2, -4.0}, {0.1, 0.2, 2 * M_PI - 4.0}},
    };
    for (const auto& r : rows) {
        double T[12], back[3];
        mcAnglesToRot(0, T, r.in, nullptr);
        mcRotToAngles(0, T, back, nullptr, 0.0);
        ExpectNear({back, back + 3}, {r.out, r.out + 3}, 1e-12);
    }
}

// Random angle records inside the ranges mcRotToAngles returns, away from the vertical.
void RandomRecord(Rng& rng, double* rec)
{
    rec[0] = rng.U(-M_PI, M_PI);
    // Below pi/2, about 1.571, so the cosine of the second angle stays above 0.07 and the rates
    // can be recovered from the spin.
    rec[1] = rng.U(-1.5, 1.5);
    rec[2] = rng.U(-M_PI, M_PI);
    for (int i = 3; i < 9; ++i)
        rec[i] = rng.U(-2, 2);
}

TEST(FrameAngles, RoundTripWithRatesAndAccelerations)
{
    Rng rng(202);
    for (int rep = 0; rep < 2000; ++rep) {
        double rec[9], T[12], spin[6], back[9];
        RandomRecord(rng, rec);
        mcAnglesToRot(2, T, rec, spin);
        mcRotToAngles(2, T, back, spin, 0.0);
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 202");
        ExpectNear({back, back + 9}, {rec, rec + 9}, 1e-8);
        // The rotation is orthonormal with determinant 1.
        const std::vector<double> R = Rot(T);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double d = 0;
                for (int k = 0; k < 3; ++k)
                    d += R[3 * i + k] * R[3 * j + k];
                EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-14);
            }
    }
}

// Angular velocity from the finite difference of R(t): W = R' R^T is skew-symmetric.
void SpinByDifference(const double* rec, double t, double h, double* w)
{
    // The angles at time tt under constant angular acceleration, starting from the record.
    auto R = [&](double tt, double* T) {
        double ang[3];
        for (int i = 0; i < 3; ++i)
            ang[i] = rec[i] + rec[3 + i] * tt + rec[6 + i] * tt * tt / 2;
        mcAnglesToRot(0, T, ang, nullptr);
    };
    // The fourth columns stay unset, which is fine because the sums below read only the first
    // three elements of each row.
    double Tp[12], Tm[12], T0[12];
    R(t + h, Tp);
    R(t - h, Tm);
    R(t, T0);
    double W[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // Central difference of R, multiplied by the transpose of R(t). The transforms have
            // rows of four, W has rows of three.
            for (int k = 0; k < 3; ++k)
                s += (Tp[4 * i + k] - Tm[4 * i + k]) / (2 * h) * T0[4 * j + k];
            W[3 * i + j] = s;
        }
    // In the skew matrix wx stands at row 2 column 1, wy at row 0 column 2 and wz at row 1 column
    // 0.
    w[0] = W[7];
    w[1] = W[2];
    w[2] = W[3];
}

TEST(FrameAngles, SpinEqualsFiniteDifferences)
{
    Rng rng(303);
    const double h = 1e-5;
    for (int rep = 0; rep < 300; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 303");
        double rec[9], T[12], spin[6];
        RandomRecord(rng, rec);
        mcAnglesToRot(2, T, rec, spin);
        double w[3];
        SpinByDifference(rec, 0.0, h, w);
        ExpectNear({spin, spin + 3}, {w, w + 3}, 1e-7);
        // The angular acceleration is the derivative of the angular velocity.
        auto spinAt = [&](double t, double* out) {
            double r[9];
            for (int i = 0; i < 3; ++i) {
                r[i] = rec[i] + rec[3 + i] * t + rec[6 + i] * t * t / 2;
                r[3 + i] = rec[3 + i] + rec[6 + i] * t;
                r[6 + i] = rec[6 + i];
            }
            double TT[12];
            mcAnglesToRot(2, TT, r, out);
        };
        double sp[6], sm[6];
        spinAt(h, sp);
        spinAt(-h, sm);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(spin[3 + i], (sp[i] - sm[i]) / (2 * h), 1e-6);
    }
}

// With three coordinates, the accepted modes copy one, two or three groups of three values. Modes
// 6 and 10 also zero the group after those, elements 9 to 11. A refused mode writes nothing.
TEST(KinIdentity, ModeTable)
{
    const struct {
        int mode;
        XRESULT result;
        int copied;  // values copied from in
        bool clearsM;
    } rows[] = {
        {4, XR_OK, 3, false},  {8, XR_OK, 3, false},  {5, XR_OK, 6, false}, {9, XR_OK, 6, false},
        {6, XR_OK, 9, true},   {10, XR_OK, 9, true},  {7, XR_ASSERTION, 0, false},
        {0, XR_ASSERTION, 0, false}, {11, XR_ASSERTION, 0, false},
    };
    // Inputs start at 100, so a copied value can't be mistaken for the marker -1 or for a cleared
    // 0.
    double in[16];
    for (int i = 0; i < 16; ++i)
        in[i] = 100 + i;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode);
        double out[16];
        for (double& v : out)
            v = -1;
        EXPECT_EQ(mcKinIdentity(nullptr, r.mode, 3, 3, in, out), r.result);
        for (int i = 0; i < 16; ++i) {
            const double want = i < r.copied ? in[i] : (r.clearsM && i >= 9 && i < 12 ? 0.0 : -1.0);
            EXPECT_EQ(out[i], want) << "element " << i;
        }
    }
    // Unequal counts are refused before the mode is looked at.
    double out[16] = {};
    // Mode 7 with equal counts gives XR_ASSERTION in the table above, so the other code here shows
    // which check comes first.
    EXPECT_EQ(mcKinIdentity(nullptr, 7, 2, 3, in, out), XR_MC_INVALID_PARAM);
    EXPECT_EQ(mcKinIdentity(nullptr, 6, 2, 3, in, out), XR_MC_INVALID_PARAM);
    EXPECT_EQ(out[0], 0.0);
}

}  // namespace
