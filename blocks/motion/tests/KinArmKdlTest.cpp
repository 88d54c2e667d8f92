// The articulated arm's forward kinematics against an independent Denavit-Hartenberg chain in
// KDL: the flange's position and rotation (from the angles of mode 8) and its linear and
// angular velocity (mode 9), over a seeded joint table and two geometries.
#include <gtest/gtest.h>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainfksolvervel_recursive.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarrayvel.hpp>

#include <cmath>

#include "PlanCheck.h"
#include "geometry/McFrame.h"
#include "kinematics/McKinMachines.h"

namespace {

using plancheck::Rng;

// The arm's joint table as KDL segments: a revolute joint about z, then the standard
// Denavit-Hartenberg link (a, twist, d).
KDL::Chain KdlArm(const McKinArmGeo& g)
{
    const double rows[6][3] = {{0.0, M_PI / 2, g.l1}, {g.l2, 0.0, 0.0}, {0.0, M_PI / 2, 0.0},
                               {0.0, -M_PI / 2, g.l3}, {0.0, M_PI / 2, 0.0}, {0.0, 0.0, g.l4}};
    KDL::Chain c;
    for (const auto& r : rows)
        c.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::RotZ), KDL::Frame::DH(r[0], r[1], r[2], 0.0)));
    return c;
}

TEST(KinArmKdl, ForwardPoseAndVelocity)
{
    const McKinArmGeo geos[] = {{0.4, 0.5, 0.45, 0.12, 2.0 * M_PI, 2.0 * M_PI}, {0.8, 1.1, 0.3, 0.25, 360.0, 360.0}};
    Rng rng(7950);
    for (const McKinArmGeo& g : geos) {
        const KDL::Chain chain = KdlArm(g);
        KDL::ChainFkSolverPos_recursive pos(chain);
        KDL::ChainFkSolverVel_recursive vel(chain);
        const double k = g.arot / (2.0 * M_PI), m = g.mrot / (2.0 * M_PI);
        for (int rep = 0; rep < 300; ++rep) {
            SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 7950 unit " << g.arot);
            KDL::JntArrayVel q(6);
            double in[24] = {};
            for (unsigned i = 0; i < 6; ++i) {
                q.q(i) = rng.U(-M_PI, M_PI);
                q.qdot(i) = rng.U(-1.0, 1.0);
                in[i] = q.q(i) * k;
                in[6 + i] = q.qdot(i) * k;
            }
            KDL::Frame F;
            ASSERT_EQ(pos.JntToCart(q.q, F), 0);
            KDL::FrameVel V;
            ASSERT_EQ(vel.JntToCart(q, V), 0);
            McKinArmState st{0.0, 0};
            double out[24];
            ASSERT_EQ(mcKinArmCalc(g, st, 9, 6, 6, in, out), XR_OK);
            double ang[9] = {}, T[12], spin[6];
            for (int i = 0; i < 3; ++i) {
                ang[i] = out[3 + i] / m;
                ang[3 + i] = out[9 + i] / m;
            }
            mcFrameIdentity(T);
            mcAnglesToRot(1, T, ang, spin);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(out[i], F.p(i), 1e-13) << "position " << i;
                EXPECT_NEAR(out[6 + i], V.p.v(i), 1e-12) << "velocity " << i;
            }
            // Where the sine of the first or third angle exceeds 0.999999 the angles snap it to
            // +-1 (by design, up to about 1e-9 rad): the position is compared alone.
            if (std::fabs(std::sin(ang[0])) > 0.9999 || std::fabs(std::sin(ang[2])) > 0.9999)
                continue;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(T[4 * i + j], F.M(i, j), 1e-12) << "rotation " << i << "," << j;
            }
            // Away from the gimbal lock the angle rates give KDL's angular velocity back.
            if (std::fabs(F.M(2, 0)) < 0.999) {
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(spin[i], V.M.w(i), 1e-9) << "angular velocity " << i;
            }
        }
    }
}

}  // namespace
