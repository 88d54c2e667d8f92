// Kinematics of the non-Cartesian machines that a kinematic transformation block gives an axes
// group, as pure functions of the machine's geometry: the planar parallel machine (five bars
// with a wrist rotation and a z axis), the Mesk2 turret machine (turret, swing arm, telescopic
// stage, tool rotation) and the cable machine (an end point held by three cables).
//
// Each function follows the McKinFunc contract (group/McFrame.h) but takes the geometry the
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

#include "group/McFrame.h"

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
