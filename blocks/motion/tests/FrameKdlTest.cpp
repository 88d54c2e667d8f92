// Rotation angles and frame compositions against an independent implementation: KDL's
// rotations (RPY), its rotations with angular velocity and acceleration (RotationAcc) and its
// moving frames (FrameAcc), over a seeded table.
#include <gtest/gtest.h>

#include <kdl/frameacc.hpp>
#include <kdl/frames.hpp>

#include <cmath>
#include <vector>

#include "PlanCheck.h"
#include "geometry/McFrame.h"
#include "geometry/McTransform.h"

namespace {

using plancheck::Rng;

// An elementary rotation about a fixed unit axis e by an angle with its rate and
// acceleration: R = Rot(e, a), w = e a', w' = e a''.
KDL::RotationAcc Elementary(const KDL::Vector& e, double a, double da, double dda)
{
    return KDL::RotationAcc(KDL::Rotation::Rot2(e, a), e * da, e * dda);
}

// R = Rz(a1) Ry(a2) Rx(a3) with the spin composed by KDL from an angle record.
KDL::RotationAcc KdlRotation(const double* rec)
{
    return Elementary(KDL::Vector(0, 0, 1), rec[0], rec[3], rec[6]) *
           Elementary(KDL::Vector(0, 1, 0), rec[1], rec[4], rec[7]) *
           Elementary(KDL::Vector(1, 0, 0), rec[2], rec[5], rec[8]);
}

void ExpectRot(const double* T, const KDL::Rotation& R, double tol)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(T[4 * i + j], R(i, j), tol) << "R(" << i << "," << j << ")";
}

void ExpectVec(const double* v, const KDL::Vector& k, double tol, const char* what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(v[i], k(i), tol) << what << " " << i;
}

// Where the sine of the first or the third angle exceeds 0.999999, mcRotToAngles clamps it
// to +-1 (by design); that costs up to about 1e-9 in the angles and 1e-6 in their rates.
bool NearClamp(double a1, double a3)
{
    return std::fabs(std::sin(a1)) > 0.9999 || std::fabs(std::sin(a3)) > 0.9999;
}

void RandomRecord(Rng& rng, double* rec)
{
    do {
        rec[0] = rng.U(-M_PI, M_PI);
        rec[2] = rng.U(-M_PI, M_PI);
    } while (NearClamp(rec[0], rec[2]));
    rec[1] = rng.U(-1.5, 1.5);
    for (int i = 3; i < 9; ++i)
        rec[i] = rng.U(-2, 2);
}

TEST(FrameKdl, AnglesToRotationAndSpin)
{
    Rng rng(909);
    for (int rep = 0; rep < 1000; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 909");
        double rec[9], T[12], spin[6];
        RandomRecord(rng, rec);
        mcAnglesToRot(2, T, rec, spin);
        ExpectRot(T, KDL::Rotation::RPY(rec[2], rec[1], rec[0]), 1e-14);
        const KDL::RotationAcc R = KdlRotation(rec);
        ExpectRot(T, R.R, 1e-14);
        ExpectVec(spin, R.w, 1e-13, "w");
        ExpectVec(spin + 3, R.dw, 1e-12, "dw");
    }
}

TEST(FrameKdl, RotationToAngles)
{
    Rng rng(910);
    for (int rep = 0; rep < 1000; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 910");
        double rec[9];
        RandomRecord(rng, rec);
        const KDL::RotationAcc R = KdlRotation(rec);
        double T[12] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                T[4 * i + j] = R.R(i, j);
        const double spin[6] = {R.w(0), R.w(1), R.w(2), R.dw(0), R.dw(1), R.dw(2)};
        double back[9];
        mcRotToAngles(2, T, back, spin, 0.0);
        double roll, pitch, yaw;
        R.R.GetRPY(roll, pitch, yaw);
        EXPECT_NEAR(back[0], yaw, 1e-9);
        EXPECT_NEAR(back[1], pitch, 1e-9);
        EXPECT_NEAR(back[2], roll, 1e-9);
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(back[i], rec[i], 1e-8) << "element " << i;
    }
}

// The group frame as KDL's moving frame: rotation with its spin from the angle fields, origin
// with its velocity and acceleration, all advanced by dt.
KDL::FrameAcc KdlFrame(const std::vector<double>& f, double dt)
{
    double rec[9];
    double t[3], vt[3];
    for (int k = 0; k < 3; ++k) {
        t[k] = f[k] + dt * (f[k + 6] + f[k + 12] * dt / 2);
        vt[k] = f[k + 6] + f[k + 12] * dt;
        rec[k] = f[k + 3] + dt * (f[k + 9] + f[k + 15] * dt / 2);
        rec[3 + k] = f[k + 9] + f[k + 15] * dt;
        rec[6 + k] = f[k + 15];
    }
    return KDL::FrameAcc(KdlRotation(rec), KDL::VectorAcc(KDL::Vector(t[0], t[1], t[2]),
                                                          KDL::Vector(vt[0], vt[1], vt[2]),
                                                          KDL::Vector(f[12], f[13], f[14])));
}

// A state of x, y, z and three angles as KDL's point and rotation with derivatives.
struct KdlState {
    KDL::VectorAcc p;
    KDL::RotationAcc R;
};

KdlState KdlStateOf(const double* x)
{
    const double rec[9] = {x[3], x[4], x[5], x[9], x[10], x[11], x[15], x[16], x[17]};
    return {KDL::VectorAcc(KDL::Vector(x[0], x[1], x[2]), KDL::Vector(x[6], x[7], x[8]),
                           KDL::Vector(x[12], x[13], x[14])),
            KdlRotation(rec)};
}

void ExpectState(const double* x, const KdlState& k)
{
    const bool clamped = NearClamp(x[3], x[5]);
    ExpectVec(x, k.p.p, 1e-12, "position");
    ExpectVec(x + 6, k.p.v, 1e-11, "velocity");
    ExpectVec(x + 12, k.p.dv, 1e-10, "acceleration");
    // The orientation through its rotation and spin (the angles may take the other form).
    const KdlState mine = KdlStateOf(x);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(mine.R.R(i, j), k.R.R(i, j), clamped ? 1e-8 : 1e-12);
    if (clamped)
        return;  // the rates of a clamped angle are only about 1e-6 accurate
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(mine.R.w(i), k.R.w(i), 1e-10) << "w " << i;
        EXPECT_NEAR(mine.R.dw(i), k.R.dw(i), 1e-9) << "dw " << i;
    }
}

TEST(FrameKdl, MovingFrameCompositions)
{
    Rng rng(911);
    for (int rep = 0; rep < 1000; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 911");
        std::vector<double> f(kMcFrameSize);
        for (double& v : f)
            v = rng.U(-1, 1);
        if (rep % 4 == 0)
            std::fill(f.begin() + 6, f.end(), 0.0);  // a static frame too
        const double dt = rng.U(0, 0.01);
        double x[24] = {};
        for (int i = 0; i < 18; ++i)
            x[i] = rng.U(-2, 2);
        for (int j = 3; j < 6; ++j)
            x[j] = rng.U(-1.2, 1.2);
        const KDL::FrameAcc F = KdlFrame(f, dt);
        const KdlState in = KdlStateOf(x);
        double out[24];
        // Product to machine: F * q and F.M * Rin.
        ASSERT_EQ(mcPcsToMcs(6, 3, dt, f.data(), x, out), XR_OK);
        ExpectState(out, {F * in.p, F.M * in.R});
        // Machine to product: F^-1 p and F.M^-1 * Rin.
        ASSERT_EQ(mcMcsToPcs(6, 3, dt, f.data(), out, x), XR_OK);
        ExpectState(out, {F.Inverse(in.p), F.M.Inverse() * in.R});
    }
}

}  // namespace
