// Kinematics of the articulated arm and the two Caldor machines: the shared fixture (round
// trips, central differences, blocks written) over seeded poses in radians and in degrees,
// the arm's configurations over seeded joint tables, known answers, holding loads, and the
// singular, unreachable and degenerate cases that give a code, never a value that is not a
// number.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "KinFixture.h"
#include "kinematics/McKinMachines.h"

namespace {

using namespace kintest;

constexpr McKinArmGeo kArm = {0.4, 0.5, 0.45, 0.12, 2.0 * M_PI, 2.0 * M_PI};

McKinArmGeo ArmIn(double unit) { return {kArm.l1, kArm.l2, kArm.l3, kArm.l4, unit, unit}; }

// One call of the arm with its states.
XRESULT Arm(const McKinArmGeo& g, McKinArmState& st, int mode, const Vec& in, Vec* out)
{
    Vec x = in;
    x.resize(24, 0.0);
    out->assign(26, kSentinel);
    return mcKinArmCalc(g, st, mode, 6, 6, x.data(), out->data());
}

// The flange pose of the joints th (radians).
Vec ArmPose(const Vec& th)
{
    McKinArmState st{0.0, 0};
    Vec out;
    EXPECT_EQ(Arm(kArm, st, 8, th, &out), XR_OK);
    out.resize(6);
    return out;
}

// Random joints away from the arm's singular poses: the elbow not stretched or folded, the
// wrist centre off the waist axis, the wrist bent, the flange off the gimbal lock.
Vec RandomJoints(Rng& rng)
{
    for (;;) {
        Vec th(6);
        for (double& t : th)
            t = rng.U(-M_PI, M_PI);
        const double r = kArm.l2 * std::cos(th[1]) + kArm.l3 * std::sin(th[1] + th[2]);
        if (std::fabs(std::cos(th[2])) < 0.2 || std::fabs(r) < 0.1 || std::fabs(std::sin(th[4])) < 0.2)
            continue;
        if (std::fabs(std::sin(ArmPose(th)[4])) > 0.99)
            continue;
        return th;
    }
}

// The configuration bits the joints th are in.
int32_t ArmCfg(const Vec& th)
{
    const double r = kArm.l2 * std::cos(th[1]) + kArm.l3 * std::sin(th[1] + th[2]);
    return (r < 0.0 ? 1 : 0) | (std::cos(th[2]) < 0.0 ? 2 : 0) | (std::sin(th[4]) > 0.0 ? 4 : 0);
}

Machine ArmMachine(int32_t cfg, double unit)
{
    const McKinArmGeo g = ArmIn(unit);
    auto st = std::make_shared<McKinArmState>(McKinArmState{0.0, cfg});
    const double per = unit;
    Machine m{"arm iCfg " + std::to_string(cfg) + " unit " + std::to_string(unit), 6, 6,
              [g, st](int mode, const double* in, double* out) { return mcKinArmCalc(g, *st, mode, 6, 6, in, out); },
              nullptr, Vec(6, per), unit / (2.0 * M_PI)};
    m.rate = 0.1;  // joint rates of a few rad/s near the elbow's and wrist's limits
    // A pose of joints of that configuration, in the unit.
    m.pose = [unit](Rng& rng) {
        Vec x = ArmPose(RandomJoints(rng));
        for (int i = 3; i < 6; ++i)
            x[i] *= unit / (2.0 * M_PI);
        return x;
    };
    return m;
}

// Caldor planar arm and platform with the geometry of the known answers; all masses 0.
McKinCaldorGeo Planar(double unit = 2.0 * M_PI)
{
    McKinCaldorGeo g{};
    g.l1 = 0.3, g.l2 = 0.5, g.l3 = 0.4, g.l4 = 0.2, g.psi0 = 0.1, g.arot = unit, g.mrot = unit;
    return g;
}
McKinCaldorGeo Tilting(double unit = 2.0 * M_PI)
{
    McKinCaldorGeo g{};
    g.l1 = 0.3, g.l2 = 0.3, g.l3 = 0.5, g.l4 = 0.2, g.mrot = unit;
    return g;
}

Machine PlanarMachine(bool positiveElbow, double unit)
{
    const McKinCaldorGeo g = Planar(unit);
    auto rot = std::make_shared<double>(positiveElbow ? 0.7 : -DBL_MAX);
    Machine m{std::string("Caldor arm elbow ") + (positiveElbow ? "+" : "-") + " unit " + std::to_string(unit), 4, 4,
              [g, rot, positiveElbow](int mode, const double* in, double* out) {
                  // The elbow stays the one of the machine whatever a forward call left.
                  *rot = positiveElbow ? 0.7 : -0.7;
                  return mcKinCaldor1Calc(g, *rot, mode, 4, 4, in, out);
              },
              nullptr, {0.0, unit, unit, unit}, unit / (2.0 * M_PI)};
    m.holdingLoads = true;
    // Joints within (-pi, pi), the elbow on the machine's side and away from stretched or folded.
    m.pose = [g, positiveElbow, unit](Rng& rng) {
        const double k = unit / (2.0 * M_PI);
        const double th3 = (positiveElbow ? 1.0 : -1.0) * rng.U(0.3, 2.8);
        Vec q{rng.U(-1.0, 1.0), k * rng.U(-2.8, 2.8), k * th3, k * rng.U(-0.3, 0.3)}, x(16, kSentinel);
        q[3] = k * (rng.U(-2.8, 2.8)) - q[1] - q[2];
        double rot = 0.0;
        q.resize(16, 0.0);
        EXPECT_EQ(mcKinCaldor1Calc(g, rot, 8, 4, 4, q.data(), x.data()), XR_OK);
        x.resize(4);
        return x;
    };
    return m;
}

Machine TiltingMachine(double unit)
{
    const McKinCaldorGeo g = Tilting(unit);
    Machine m{"Caldor platform unit " + std::to_string(unit), 3, 3,
              [g](int mode, const double* in, double* out) { return mcKinCaldor2Calc(g, mode, 3, 3, in, out); },
              nullptr, {0.0, 0.0, 0.0}, 1.0};
    m.positionsOnlyForward = true;
    m.holdingLoads = true;
    m.pose = [unit](Rng& rng) {
        const double k = unit / (2.0 * M_PI);
        return Vec{k * rng.U(-0.15, 0.15), k * rng.U(-0.15, 0.15), k * rng.U(-0.3, 0.3)};
    };
    return m;
}

std::vector<Machine> Machines()
{
    return {ArmMachine(0, 2.0 * M_PI), ArmMachine(5, 2.0 * M_PI), ArmMachine(7, 360.0), ArmMachine(2, 360.0),
            PlanarMachine(true, 2.0 * M_PI), PlanarMachine(false, 2.0 * M_PI), PlanarMachine(true, 360.0),
            TiltingMachine(2.0 * M_PI), TiltingMachine(360.0)};
}

TEST(KinArmCaldor, RoundTrips)
{
    uint64_t seed = 7700;
    for (const Machine& m : Machines()) {
        SCOPED_TRACE(m.name);
        RoundTrips(m, ++seed, 60);
    }
}

// In degrees as in radians: the rates and accelerations of both directions are the central
// differences of the position maps (the unit's factor applied once to each).
TEST(KinArmCaldor, RatesAgainstDifferences)
{
    uint64_t seed = 7800;
    for (const Machine& m : Machines()) {
        SCOPED_TRACE(m.name);
        AgainstDifferences(m, ++seed, 40);
    }
}

// ---- Articulated arm ------------------------------------------------------------------------

// Over seeded joint tables and every configuration: the inverse of the pose reaches the pose
// within 1e-12; the configuration the joints are in gives them back up to whole turns.
TEST(KinArmCaldor, ArmConfigurations)
{
    Rng rng(7900);
    int matched = 0;
    for (int k = 0; k < 200; ++k) {
        const Vec th = RandomJoints(rng);
        const Vec x = ArmPose(th);
        for (int32_t cfg = 0; cfg < 8; ++cfg) {
            SCOPED_TRACE(testing::Message() << "table row " << k << " iCfg " << cfg);
            McKinArmState st{0.0, cfg};
            Vec q;
            ASSERT_EQ(Arm(kArm, st, 4, x, &q), XR_OK);
            q.resize(6);
            const Vec back = ArmPose(q);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(back[i], x[i], 1e-12) << "pose value " << i;
            if (cfg == ArmCfg(th)) {
                ++matched;
                for (int i = 0; i < 6; ++i)
                    EXPECT_NEAR(std::remainder(q[i] - th[i], 2.0 * M_PI), 0.0, 1e-11) << "joint " << i;
            }
        }
    }
    EXPECT_EQ(matched, 200);
}

// A straight wrist (theta5 0 or pi) leaves theta4 free; theta6 still carries the flange's turn
// about its axis, so the pose comes back. Near it, the same within rounding.
TEST(KinArmCaldor, ArmStraightWrist)
{
    for (const double t5 : {0.0, M_PI, -M_PI, 1e-9, M_PI - 1e-12}) {
        for (const Vec& th : {Vec{0.3, 0.4, 0.5, 0.0, t5, 0.7}, Vec{-1.0, 0.2, -0.6, 1.1, t5, -2.5},
                              Vec{0.0, 0.0, 0.0, 0.0, t5, 0.3}}) {
            const Vec x = ArmPose(th);
            for (int32_t cfg = 0; cfg < 8; ++cfg) {
                McKinArmState st{0.0, cfg};
                Vec q;
                ASSERT_EQ(Arm(kArm, st, 4, x, &q), XR_OK) << "theta5 " << t5 << " iCfg " << cfg;
                q.resize(6);
                const Vec back = ArmPose(q);
                for (int i = 0; i < 6; ++i)
                    EXPECT_NEAR(back[i], x[i], 1e-12) << "theta5 " << t5 << " iCfg " << cfg << " value " << i;
            }
        }
    }
}

// The states: the inverse keeps the requested yaw, the forward the yaw found; iCfg -1 (left by
// the block's rising edge) selects configuration 7 and stays until a forward call makes it 0.
TEST(KinArmCaldor, ArmStates)
{
    const Vec th{0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    const Vec x = ArmPose(th);
    McKinArmState seven{0.0, 7}, minus{0.0, -1};
    Vec q7, qm;
    ASSERT_EQ(Arm(kArm, seven, 4, x, &q7), XR_OK);
    Vec X = x;
    X.resize(18, 0.1);
    ASSERT_EQ(Arm(kArm, minus, 6, X, &qm), XR_OK);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(qm[i], q7[i]);
    EXPECT_EQ(minus.iCfg, -1) << "the inverse leaves iCfg";
    EXPECT_EQ(minus.xRot1, x[3]);
    // Mode 4 reads positions only.
    Vec a, b;
    McKinArmState s1{0.0, 3}, s2{0.0, 3};
    Vec noisy = x;
    noisy.resize(18, 99.0);
    ASSERT_EQ(Arm(kArm, s1, 4, x, &a), XR_OK);
    ASSERT_EQ(Arm(kArm, s2, 4, noisy, &b), XR_OK);
    EXPECT_EQ(a, b);
    // The forward call: iCfg -1 becomes 0, xRot1 the yaw found.
    McKinArmState f{5.0, -1};
    Vec y;
    ASSERT_EQ(Arm(kArm, f, 8, th, &y), XR_OK);
    EXPECT_EQ(f.iCfg, 0);
    EXPECT_EQ(f.xRot1, y[3]);
    McKinArmState keep{0.0, 6};
    ASSERT_EQ(Arm(kArm, keep, 8, th, &y), XR_OK);
    EXPECT_EQ(keep.iCfg, 6);
    // With bit 0 the waist turns by pi and is not wrapped: a wrist centre at atan2 3.0 gives 3.0 + pi.
    const Vec w{0.6 * std::cos(3.0), 0.6 * std::sin(3.0), 0.5, 0.0, 0.0, 0.0};  // flange down: wrist above
    Vec P = w;
    P[2] -= kArm.l4;
    P[4] = M_PI;
    McKinArmState turned{0.0, 1};
    ASSERT_EQ(Arm(kArm, turned, 4, P, &y), XR_OK);
    EXPECT_NEAR(y[0], 3.0 + M_PI, 1e-12);
}

// At the gimbal lock of the angles (|R31| > 0.999999) the forward direction gives b = +-pi/2
// exactly and keeps the yaw of xRot1; the three angles give the rotation back and the rates
// and accelerations stay finite.
TEST(KinArmCaldor, ArmGimbalLock)
{
    for (const double b : {M_PI / 2.0 - 1e-4, -M_PI / 2.0 + 3e-4, M_PI / 2.0}) {
        // b snapped to +-pi/2 turns the flange by up to the offset.
        const double tol = 2.0 * std::fabs(std::fabs(b) - M_PI / 2.0) + 1e-12;
        SCOPED_TRACE(b);
        const Vec X{0.5, 0.2, 0.6, 0.3, b, -0.4, 0.05, -0.02, 0.03, 0.1, 0.2, -0.1, 0.01, 0.02, 0.03, 0.1, 0.1, 0.1};
        McKinArmState st{0.0, 0};
        Vec Q, Y;
        ASSERT_EQ(Arm(kArm, st, 6, X, &Q), XR_OK);
        st.xRot1 = 0.9;
        Q.resize(18);
        ASSERT_EQ(Arm(kArm, st, 10, Q, &Y), XR_OK);
        EXPECT_EQ(Y[4], b > 0 ? M_PI / 2.0 : -M_PI / 2.0);
        EXPECT_EQ(Y[3], 0.9);
        EXPECT_EQ(st.xRot1, 0.9);
        for (int i = 0; i < 18; ++i)
            EXPECT_TRUE(std::isfinite(Y[i])) << i;
        double T0[12], T1[12];
        mcFrameIdentity(T0);
        mcFrameIdentity(T1);
        mcAnglesToRot(0, T0, &X[3], nullptr);
        mcAnglesToRot(0, T1, &Y[3], nullptr);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(T0[i], T1[i], tol) << "rotation element " << i;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(Y[i], X[i], 1e-12);
    }
}

// Degrees: the unit's factor applies once to accelerations both ways. A waist acceleration of
// 1 degree/s^2 from rest turns the flange's yaw at 1 degree/s^2; mode 6 of that gives it back.
TEST(KinArmCaldor, ArmAccelerationUnit)
{
    const McKinArmGeo g = ArmIn(360.0);
    McKinArmState st{0.0, 0};
    const Vec th{30, 20, 40, 10, 50, 60};
    Vec Q = th, Y, back;
    Q.resize(18, 0.0);
    Q[12] = 1.0;
    ASSERT_EQ(Arm(g, st, 10, Q, &Y), XR_OK);
    EXPECT_NEAR(Y[15], 1.0, 1e-12);
    EXPECT_NEAR(Y[16], 0.0, 1e-12);
    EXPECT_NEAR(Y[17], 0.0, 1e-12);
    Y.resize(18);
    ASSERT_EQ(Arm(g, st, 6, Y, &back), XR_OK);
    for (int i = 12; i < 18; ++i)
        EXPECT_NEAR(back[i], Q[i], 1e-9) << i;
}

TEST(KinArmCaldor, ArmCodes)
{
    // A wrist centre beyond reach, and within the reach tolerance: stretched (sin theta3 = 1).
    const double reach = kArm.l2 + kArm.l3;
    auto stretched = [&](double f) {
        // Flange pointing up above the wrist centre, the wrist centre at f times the reach from
        // the shoulder along x.
        return Vec{f * reach, 0.0, kArm.l1 + kArm.l4, 0.0, 0.0, 0.0};
    };
    // The fold with nearly equal links: the wrist centre 1e-6 from the shoulder cannot be
    // reached (the folded arm leaves 1e-4); within the tolerance of sin theta3 = -1.
    const McKinArmGeo nearEqual = {0.4, 0.5, 0.5001, 0.12, 2.0 * M_PI, 2.0 * M_PI};
    const McKinArmGeo zero = {0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        McKinArmGeo g;
        int mode, nMcs, nAcs;
        Vec in;
        XRESULT code;
        int written;  // leading values of out written
    } rows[] = {
        {"nMcs 5", kArm, 4, 5, 6, stretched(0.5), XR_MC_INVALID_PARAM, 0},
        {"nAcs 7 before the mode", kArm, 7, 6, 7, stretched(0.5), XR_MC_INVALID_PARAM, 0},
        {"mode 7", kArm, 7, 6, 6, stretched(0.5), XR_ASSERTION, 0},
        {"mode 3", kArm, 3, 6, 6, stretched(0.5), XR_ASSERTION, 0},
        {"mode 11", kArm, 11, 6, 6, stretched(0.5), XR_ASSERTION, 0},
        {"beyond reach", kArm, 6, 6, 6, stretched(1.00001), XR_MC_NOT_REACHABLE, 0},
        {"within the reach tolerance", kArm, 4, 6, 6, stretched(1.0000002), XR_OK, 6},
        {"stretched exactly", kArm, 5, 6, 6, stretched(1.0), XR_OK, 12},
        {"folded where the arm cannot fold", nearEqual, 4, 6, 6, {0.0, 1e-6, 0.4 + 0.12, 0.0, 0.0, 0.0},
         XR_MC_NOT_REACHABLE, 0},
        {"zero geometry inverse", zero, 4, 6, 6, stretched(0.5), XR_MC_NOT_REACHABLE, 0},
        {"zero geometry forward", zero, 8, 6, 6, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, XR_MC_NOT_REACHABLE, 0},
    };
    for (const auto& r : rows) {
        Vec in = r.in, out(26, kSentinel);
        in.resize(24, 0.0);
        McKinArmState st{0.25, 0};
        EXPECT_EQ(mcKinArmCalc(r.g, st, r.mode, r.nMcs, r.nAcs, in.data(), out.data()), r.code) << r.name;
        for (int i = 0; i < 26; ++i) {
            if (i < r.written) {
                EXPECT_TRUE(std::isfinite(out[i])) << r.name << " value " << i;
            } else {
                EXPECT_EQ(out[i], kSentinel) << r.name << ": value " << i << " written";
            }
        }
        if (r.written == 6 || r.written == 12) {
            EXPECT_EQ(out[2], M_PI / 2.0) << r.name << ": theta3 exactly pi/2";
        }
        if (r.code == XR_MC_NOT_REACHABLE && r.mode < 7 && r.g.mrot != 0.0) {
            EXPECT_EQ(st.xRot1, 0.0) << r.name << ": the requested yaw kept";
        }
    }
}

// The flange point on the waist axis (no flange offset): the waist's column of the Jacobian is
// exactly zero, the elimination meets an exact zero pivot: -501 with the positions written.
TEST(KinArmCaldor, ArmSingularSolve)
{
    const McKinArmGeo g = {1.0, 3.0, 4.0, 0.0, 2.0 * M_PI, 2.0 * M_PI};
    for (const int mode : {5, 6}) {
        McKinArmState st{0.0, 0};
        Vec q;
        ASSERT_EQ(Arm(g, st, mode, {0.0, 0.0, 5.0, 0.0, 0.0, 0.0, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, &q),
                  XR_DIVISION_BY_ZERO);
        for (int i = 0; i < 6; ++i)
            EXPECT_TRUE(std::isfinite(q[i])) << i;
        for (int i = 6; i < 26; ++i)
            EXPECT_EQ(q[i], kSentinel) << i;
    }
}

// ---- Caldor planar arm ----------------------------------------------------------------------

TEST(KinArmCaldor, PlanarVectors)
{
    const McKinCaldorGeo g = Planar();
    const struct {
        double rot;
        Vec q;
    } rows[] = {{0.7, {0.15, -3.0093072, 2.1068627, 1.0524445}},
                {-0.7, {0.15, -1.2880946, -2.1068627, 3.5449572}},
                {0.0, {0.15, -1.2880946, -2.1068627, 3.5449572}},
                {-DBL_MAX, {0.15, -1.2880946, -2.1068627, 3.5449572}}};
    const double x[16] = {0.35, 0.25, 0.15, 0.05};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rot);
        double rot = r.rot, q[16], back[16];
        std::fill(q, q + 16, kSentinel);
        ASSERT_EQ(mcKinCaldor1Calc(g, rot, 4, 4, 4, x, q), XR_OK);
        EXPECT_EQ(rot, r.rot) << "the inverse leaves xRot2";
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(q[i], r.q[i], 5e-8) << i;
        EXPECT_EQ(q[4], kSentinel);
        ASSERT_EQ(mcKinCaldor1Calc(g, rot, 8, 4, 4, q, back), XR_OK);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i], x[i], 1e-14) << i;
        EXPECT_EQ(rot, q[2]) << "xRot2 the elbow angle found";
        EXPECT_NEAR(rot, r.rot > 0 ? 2.1068627 : -2.1068627, 5e-8);
    }
}

TEST(KinArmCaldor, PlanarReachAndSingular)
{
    const McKinCaldorGeo g = Planar();
    // Tool angle c = -0.1: phi = 0, the last link along +y; the joint J4 at distance dJ from J2
    // (stretched and folded just beyond, where |c3| is above 1 and s3 is 0).
    auto at = [&](double dJ, double ang) {
        return Vec{-dJ * std::sin(ang), g.l1 + dJ * std::cos(ang) + g.l4, 0.2, -0.1, 0.1, 0.1, 0.0, 0.1};
    };
    McKinCaldorGeo zero{};
    const struct {
        const char* name;
        McKinCaldorGeo g;
        double rot;
        int mode, nMcs;
        Vec in;
        XRESULT code;
        int written;
        double th3;  // expected q3 where written
    } rows[] = {
        {"stretched: theta3 0, positive elbow", g, 0.7, 4, 4, at(0.9 * (1 + 1e-9), 0.0), XR_OK, 4, 0.0},
        {"stretched: theta3 0, negative elbow", g, -0.7, 4, 4, at(0.9 * (1 + 1e-9), 0.0), XR_OK, 4, 0.0},
        {"c3 within the tolerance", g, 0.7, 4, 4, at(0.9 * (1 + 2e-7), 0.3), XR_OK, 4, 0.0},
        {"c3 above 1.000001: out of reach", g, 0.7, 4, 4, at(0.9 * (1 + 5e-7), 0.3), XR_INPUT_ERROR, 0, 0},
        {"folded: theta3 pi", g, 0.7, 4, 4, at(0.1 * (1 - 1e-9), 0.4), XR_OK, 4, M_PI},
        {"folded: theta3 -pi", g, -0.7, 4, 4, at(0.1 * (1 - 1e-9), 0.4), XR_OK, 4, -M_PI},
        {"stretched with rates: a code", g, 0.7, 5, 4, at(0.9 * (1 + 1e-9), 0.0), XR_MC_NOT_REACHABLE, 0, 0},
        {"folded with accelerations: a code", g, -0.7, 6, 4, at(0.1 * (1 - 1e-9), 0.4), XR_MC_NOT_REACHABLE, 0, 0},
        {"zero geometry", zero, 0.7, 4, 4, at(0.5, 0.1), XR_MC_NOT_REACHABLE, 0, 0},
        {"zero geometry forward", zero, 0.7, 9, 4, {0.1, 0.2, 0.3, 0.4, 0.1}, XR_MC_NOT_REACHABLE, 0, 0},
        {"nMcs 3", g, 0.7, 4, 3, at(0.5, 0.1), XR_MC_INVALID_PARAM, 0, 0},
        {"mode 7", g, 0.7, 7, 4, at(0.5, 0.1), XR_ASSERTION, 0, 0},
    };
    for (const auto& r : rows) {
        Vec in = r.in, out(18, kSentinel);
        in.resize(16, 0.0);
        double rot = r.rot;
        EXPECT_EQ(mcKinCaldor1Calc(r.g, rot, r.mode, r.nMcs, 4, in.data(), out.data()), r.code) << r.name;
        EXPECT_EQ(rot, r.rot) << r.name;
        for (int i = 0; i < 18; ++i) {
            if (i >= r.written) {
                EXPECT_EQ(out[i], kSentinel) << r.name << ": value " << i << " written";
            }
        }
        if (r.written > 0) {
            EXPECT_EQ(out[2], r.th3) << r.name;
        }
    }
}

// Holding torques with only the payload: 9.81 m times the tool point's x distance from each
// joint; and from the links' centres of gravity, against the torques of point masses.
TEST(KinArmCaldor, PlanarHoldingTorques)
{
    McKinCaldorGeo g = Planar();
    g.m = 2.0;
    double rot = 0.7, q[16], x[16] = {0.35, 0.25, 0.15, 0.05, 0.3, -0.2, 0.1, 0.4, 1, 2, 3, 4};
    ASSERT_EQ(mcKinCaldor1Calc(g, rot, 6, 4, 4, x, q), XR_OK);
    const double a2 = q[1], a3 = q[1] + q[2];
    const double J3x = -g.l2 * std::sin(a2), J4x = J3x - g.l3 * std::sin(a3);
    EXPECT_EQ(q[12], 0.0);
    EXPECT_NEAR(q[13], 9.81 * 2.0 * 0.35, 1e-13);
    EXPECT_NEAR(q[14], 9.81 * 2.0 * (0.35 - J3x), 1e-13);
    EXPECT_NEAR(q[15], 9.81 * 2.0 * (0.35 - J4x), 1e-13);
    // Each link's mass at its centre of gravity, a point mass by its own position.
    g = Planar();
    g.m2 = 1.0, g.m3 = 1.5, g.m4 = 0.5, g.cg2x = -0.1, g.cg2y = 0.02, g.cg3x = -0.15, g.cg3y = -0.03;
    g.cg4x = 0.05, g.cg4y = 0.01;
    ASSERT_EQ(mcKinCaldor1Calc(g, rot, 6, 4, 4, x, q), XR_OK);
    const double a4 = q[1] + q[2] + q[3];
    auto point = [](double jx, double l, double a, double along, double across) {
        return jx - (l + along) * std::sin(a) - across * std::cos(a);
    };
    const double G2 = point(0.0, g.l2, a2, g.cg2x, g.cg2y), G3 = point(J3x, g.l3, a3, g.cg3x, g.cg3y);
    const double G4 = point(J4x, g.l4, a4, g.cg4x, g.cg4y);
    EXPECT_NEAR(q[13], 9.81 * (1.0 * G2 + 1.5 * G3 + 0.5 * G4), 1e-13);
    EXPECT_NEAR(q[14], 9.81 * (1.5 * (G3 - J3x) + 0.5 * (G4 - J3x)), 1e-13);
    EXPECT_NEAR(q[15], 9.81 * 0.5 * (G4 - J4x), 1e-13);
}

// Degrees: a joint acceleration of 1 degree/s^2 of the last joint from rest turns the tool at
// 1 degree/s^2; a mode-6 result fed to mode 10 gives back the input.
TEST(KinArmCaldor, PlanarAccelerationUnit)
{
    const McKinCaldorGeo g = Planar(360.0);
    double rot = 0.7, x[16], q[16] = {0.1, -40.0, 70.0, 20.0, 0, 0, 0, 0, 0, 0, 0, 1.0}, back[16];
    ASSERT_EQ(mcKinCaldor1Calc(g, rot, 10, 4, 4, q, x), XR_OK);
    EXPECT_NEAR(x[11], 1.0, 1e-12);
    ASSERT_EQ(mcKinCaldor1Calc(g, rot, 6, 4, 4, x, back), XR_OK);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(back[i], q[i], 1e-9) << i;
}

// ---- Caldor tilting platform ----------------------------------------------------------------

TEST(KinArmCaldor, TiltingVectors)
{
    const McKinCaldorGeo g = Tilting();
    const struct {
        const char* name;
        Vec x, q;
        int passes;
    } rows[] = {
        {"level", {0.0, 0.0, 0.0}, {-0.2, -0.2, -0.2}, 1},
        {"tilted", {0.1, -0.05, 0.2}, {-0.1693995, -0.2001531, -0.1950409}, 5},
    };
    for (const auto& r : rows) {
        double in[16] = {}, q[16], x[16];
        std::copy(r.x.begin(), r.x.end(), in);
        std::fill(q, q + 16, kSentinel);
        ASSERT_EQ(mcKinCaldor2Calc(g, 4, 3, 3, in, q), XR_OK) << r.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(q[i], r.q[i], 5e-8) << r.name << " " << i;
        EXPECT_EQ(q[3], kSentinel);
        int passes = 0;
        ASSERT_EQ(mcKinCaldor2Calc(g, 8, 3, 3, q, x, &passes), XR_OK) << r.name;
        EXPECT_EQ(passes, r.passes) << r.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(x[i], r.x[i], 1e-12) << r.name << " " << i;
        for (int i = 3; i < 12; ++i)
            EXPECT_EQ(x[i], 0.0) << r.name << " " << i;
    }
    // No convergence from the level start: -103 with the twelve values zero.
    double q[16] = {0.2, -0.2, -0.2}, x[16];
    std::fill(x, x + 16, kSentinel);
    int passes = 0;
    EXPECT_EQ(mcKinCaldor2Calc(g, 10, 3, 3, q, x, &passes), XR_INPUT_ERROR);
    EXPECT_EQ(passes, 8);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(x[i], 0.0) << i;
    EXPECT_EQ(x[12], kSentinel);
}

// Every combination of angles from -0.15 to 0.15 rad: the forward iteration converges in at
// most 5 passes onto the point.
TEST(KinArmCaldor, TiltingGrid)
{
    McKinCaldorGeo g = Tilting();
    g.psi0 = 0.05;
    int worst = 0;
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
            for (int k = -3; k <= 3; ++k) {
                double in[16] = {0.05 * i, 0.05 * j, 0.05 * k}, q[16], x[16];
                ASSERT_EQ(mcKinCaldor2Calc(g, 4, 3, 3, in, q), XR_OK);
                int passes = 0;
                ASSERT_EQ(mcKinCaldor2Calc(g, 8, 3, 3, q, x, &passes), XR_OK) << i << " " << j << " " << k;
                worst = std::max(worst, passes);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(x[c], in[c], 1e-12) << i << " " << j << " " << k;
            }
    EXPECT_LE(worst, 5);
}

TEST(KinArmCaldor, TiltingHoldingForces)
{
    const struct {
        const char* name;
        void (*set)(McKinCaldorGeo&);
        Vec at;
        double force;
    } rows[] = {
        {"carriages", [](McKinCaldorGeo& g) { g.m2 = 1.0; }, {0.1, -0.05, 0.2}, 9.81},
        {"rods' mass at the platform joints, level", [](McKinCaldorGeo& g) { g.m3 = 1.0; }, {0.0, 0.0, 0.0}, 0.0},
        {"rods' mass at the platform joints, tilted", [](McKinCaldorGeo& g) { g.m3 = 1.0; }, {0.1, -0.05, 0.2},
         0.0},
        {"rods' centre of gravity along them", [](McKinCaldorGeo& g) { g.m3 = 1.0, g.cg3y = 0.1; }, {0, 0, 0},
         -1.962},
        {"platform above the pivot, level", [](McKinCaldorGeo& g) { g.m = 3.0, g.cg3x = 0.2; }, {0.0, 0.0, 0.7}, 0.0},
    };
    for (const auto& r : rows) {
        McKinCaldorGeo g = Tilting();
        r.set(g);
        double in[16] = {r.at[0], r.at[1], r.at[2], 0.1, 0.2, 0.3, 0.1, 0.2, 0.3}, q[16];
        ASSERT_EQ(mcKinCaldor2Calc(g, 6, 3, 3, in, q), XR_OK) << r.name;
        for (int i = 9; i < 12; ++i)
            EXPECT_NEAR(q[i], r.force, 1e-12) << r.name << " axis " << i - 8;
    }
    // The platform's weight off the pivot: the forces hold it. The work of the forces along the
    // axes equals the change of the platform's potential energy over a small turn.
    McKinCaldorGeo g = Tilting();
    g.m = 2.0, g.cg2x = 0.05, g.cg2y = -0.02, g.cg3x = 0.1;
    const double x0[16] = {0.05, -0.03, 0.1};
    double q0[16], x1[16], q1[16];
    ASSERT_EQ(mcKinCaldor2Calc(g, 6, 3, 3, x0, q0), XR_OK);
    for (int axis = 0; axis < 3; ++axis) {
        const double h = 1e-6;
        std::copy(x0, x0 + 16, x1);
        x1[axis] += h;
        ASSERT_EQ(mcKinCaldor2Calc(g, 4, 3, 3, x1, q1), XR_OK);
        double work = 0.0;
        for (int i = 0; i < 3; ++i)
            work += q0[9 + i] * (q1[i] - q0[i]);
        // Height of the centre of gravity before and after.
        auto height = [&](const double* x) {
            const double a = x[0], b = x[1], c = x[2];
            const double cg[3] = {g.cg2x, g.cg2y, g.cg3x};
            const double row[3] = {std::sin(a) * std::sin(c) - std::cos(a) * std::sin(b) * std::cos(c),
                                   std::cos(a) * std::sin(b) * std::sin(c) + std::sin(a) * std::cos(c),
                                   std::cos(a) * std::cos(b)};
            return row[0] * cg[0] + row[1] * cg[1] + row[2] * cg[2];
        };
        EXPECT_NEAR(work, 9.81 * g.m * (height(x1) - height(x0)), 1e-9) << "turn about angle " << axis;
    }
}

// Rods that cannot reach their joints, zero geometry, a level start the iteration cannot leave:
// a code, never a value that is not a number, with nothing written by the inverse.
TEST(KinArmCaldor, TiltingUnreachable)
{
    McKinCaldorGeo zero{};
    McKinCaldorGeo shortRods = Tilting();
    shortRods.l3 = 0.25;  // below the level offset 0.3
    McKinCaldorGeo wide = Tilting();
    wide.l1 = 0.6;  // reachable level, not turned by 1 rad
    const struct {
        const char* name;
        McKinCaldorGeo g;
        int mode;
        Vec in;
        XRESULT code;
        bool zeros;  // the forward's twelve zeros
    } rows[] = {
        {"turned beyond the rods", wide, 4, {0.0, 0.0, 1.0}, XR_MC_NOT_REACHABLE, false},
        {"rods too short", shortRods, 6, {0.0, 0.0, 0.0}, XR_MC_NOT_REACHABLE, false},
        {"zero geometry inverse", zero, 5, {0.1, 0.1, 0.1}, XR_MC_NOT_REACHABLE, false},
        {"zero geometry forward", zero, 8, {0.1, 0.1, 0.1}, XR_DIVISION_BY_ZERO, true},
        {"rods too short forward: no Jacobian", shortRods, 8, {0.1, 0.1, 0.1}, XR_DIVISION_BY_ZERO, true},
        {"nMcs 4", Tilting(), 8, {0.1, 0.1, 0.1}, XR_MC_INVALID_PARAM, false},
        {"mode 3", Tilting(), 3, {0.1, 0.1, 0.1}, XR_ASSERTION, false},
    };
    for (const auto& r : rows) {
        Vec in = r.in, out(14, kSentinel);
        in.resize(16, 0.1);
        EXPECT_EQ(mcKinCaldor2Calc(r.g, r.mode, r.code == XR_MC_INVALID_PARAM ? 4 : 3, 3, in.data(), out.data()),
                  r.code)
            << r.name;
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(out[i], r.zeros && i < 12 ? 0.0 : kSentinel) << r.name << " value " << i;
    }
}

}  // namespace
