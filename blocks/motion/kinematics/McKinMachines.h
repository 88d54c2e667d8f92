// Kinematics of the non-Cartesian machines that a kinematic transformation block gives an axes
// group, as pure functions of the machine's geometry: the planar parallel machine (five bars
// with a wrist rotation and a z axis), the Mesk2 turret machine (turret, swing arm, telescopic
// stage, tool rotation), the cable machine (an end point held by three cables), the six-axis
// articulated arm with a spherical wrist, and the two Caldor machines (a planar arm of three
// rotary joints on a linear axis; a platform tilted by three legs).
//
// Each function follows the McKinFunc contract (geometry/McFrame.h) but takes the geometry the
// block's inputs hold in place of the block: modes 4, 5, 6 convert machine to axis
// coordinates (positions; with velocities; with accelerations), 8, 9, 10 the reverse, in
// blocks of n doubles. They keep no state and allocate nothing.
//
// Beyond each machine's own result codes, every value a call would write is checked: when one
// is not a finite number (an unreachable point, a singular configuration, a geometry of zeros)
// the call writes nothing and fails with -702, or -501 where a linear solve produced it. A
// machine's own failure that writes part of out (a -702 after the positions, a failed solve)
// writes only finite values.
#pragma once

#include <cstdint>

#include "geometry/McFrame.h"

// Planar parallel machine: n = 4 (MCS x, y, z, tool direction; ACS drive 1, drive 2, z, wrist).
struct McKin2DparaGeo {
    double l0;      // distance between the two drives
    double l1;      // driven arm
    double l2;      // distal link
    double l3;      // tool offset from the wrist
    double arot;    // a full revolution in the axes' angle unit
    int32_t imode;  // bit 4: elbow of drive 1, bit 2: elbow of drive 2, bit 1: wrist side
};
// 0; -700 for counts other than 4; -101 for another mode; -702 where a drive's arm and link
// (inverse velocities) or the two links (forward velocities) are parallel.
XRESULT mcKin2DparaCalc(const McKin2DparaGeo& g, int mode, int nMcs, int nAcs, const double* in, double* out);

// Mesk2 machine: n = 4 (MCS x, y, z, tool angle; ACS turret, swing arm, stage, tool rotation),
// angles in radians.
struct McKinMesk2Geo {
    double a1;    // turret axis to the swing-arm pivot, > 0
    double a4;    // nominal tool length, > 0
    double xk;    // tool-length correction
    double yk;    // tool offset across the tool
    double zk;    // arm plane off the turret axis
    double phik;  // tool-angle offset
};
// 0; in this order -700 for counts other than 4, -106 for a1 or a4 not above 0, -101 for
// another mode; -702 for a point within the turret's circle of radius |zk|; -501 from a
// singular solve (positions, or positions and velocities, written).
XRESULT mcKinMesk2Calc(const McKinMesk2Geo& g, int mode, int nMcs, int nAcs, const double* in, double* out);

// Cable machine: n = 3 (MCS x, y, z; ACS one value per cable). Anchors (k, d, 0), (a, 0, 0)
// and the origin, k = sqrt(b^2 - d^2).
struct McKinCableGeo {
    int32_t imode;  // the variant the block installed
    double a, b, d;
    double res[3];  // variant 2: axis value at zero cable length
};
// variant 1: axis value = cable length, end point z >= 0; variant 2: axis value = res minus
// cable length, z <= 0. 0; in this order -700 for counts other than 3 or imode other than
// the variant, -106 for a, b, d outside a > 0, b > 0, |d| > 1e-6 b, b >= 1.000001 |d|, -101
// for another mode; -702 when no point fits the three lengths (x and y written).
XRESULT mcKinCableCalc(int variant, const McKinCableGeo& g, int mode, int nMcs, int nAcs, const double* in,
                       double* out);

// Articulated arm: n = 6 (MCS x, y, z of the flange and its angles a, b, c with R = Rz(a)
// Ry(b) Rx(c); ACS the six joint angles), a waist, shoulder and elbow and a spherical wrist in
// the standard Denavit-Hartenberg chain.
struct McKinArmGeo {
    double l1;    // shoulder axis above the base
    double l2;    // upper arm
    double l3;    // forearm to the wrist centre
    double l4;    // wrist centre to the flange
    double arot;  // ACS units per revolution of a joint
    double mrot;  // MCS units per revolution of an orientation angle
};
// The block's states the arm reads and writes.
struct McKinArmState {
    double xRot1;  // yaw last requested or found, kept at the gimbal lock (radians)
    int32_t iCfg;  // solution of the inverse by its three low bits: 1 waist turned by pi,
                   // 2 elbow with cos(theta3) <= 0, 4 wrist with sin(theta5) >= 0
};
// 0; -700 for counts other than 6; -101 for another mode; -702 for a wrist centre out of
// reach (|sin theta3| > 1.000001) or joints that miss the requested pose (nothing written);
// -501 from a singular solve (positions, or positions and rates, written). Machine to axis
// sets xRot1 to the requested yaw; axis to machine sets it to the yaw found and a negative
// iCfg to 0.
XRESULT mcKinArmCalc(const McKinArmGeo& g, McKinArmState& st, int mode, int nMcs, int nAcs, const double* in,
                     double* out);

// Both Caldor machines: the block's geometry inputs (their meaning depends on the machine).
struct McKinCaldorGeo {
    double l1, l2, l3, l4, psi0, arot, mrot;
    double m2, m3, m4, m;
    double cg2x, cg2y, cg3x, cg3y, cg4x, cg4y;
};
// Caldor planar arm: n = 4 (MCS x, y, z, tool angle c; ACS the linear axis and three rotary
// joints); mode 6 also writes the joints' holding torques into the fourth block. xRot2: the
// elbow angle (radians) of the last axis-to-machine call, whose sign selects the elbow of the
// inverse (0 and below: the negative one). 0; -700 for counts other than 4; -101 for another
// mode; -103 for a point out of reach (|cos theta3| > 1.000001, nothing written).
XRESULT mcKinCaldor1Calc(const McKinCaldorGeo& g, double& xRot2, int mode, int nMcs, int nAcs, const double* in,
                         double* out);
// Caldor tilting platform: n = 3 (MCS the platform's angles; ACS the three carriage heights);
// mode 6 also writes the axes' holding forces into the fourth block; the forward
// transformation is a Newton iteration from the origin (at most 8 passes, the count in
// *passes when given) and writes zeros for rates and accelerations. 0; -700 for counts other
// than 3; -101 for another mode; forward: -501 for a singular Jacobian, -103 without
// convergence (out's 12 values zero).
XRESULT mcKinCaldor2Calc(const McKinCaldorGeo& g, int mode, int nMcs, int nAcs, const double* in, double* out,
                         int* passes = nullptr);
