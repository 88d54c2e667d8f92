// Frame mathematics of the axes group and the kinematic transformation blocks: a dense
// linear solver, the 3x4 homogeneous transform, rotation angles with their rates and
// accelerations, and the identity kinematic function.
//
// Free functions over arrays the caller owns: no state, no allocation, result codes only.
//
// A 3x4 transform is 12 doubles in row-major order: the rotation R in columns 0-2
// (elements 0-2, 4-6, 8-10), the translation t in column 3 (elements 3, 7, 11); a point p
// of the inner system has the coordinates R p + t in the outer one.
//
// An orientation is three angles a1, a2, a3 in radians with R = Rz(a1) Ry(a2) Rx(a3). An
// angle record is 9 doubles: the angles, their first and their second time derivatives. A
// spin record is 6 doubles: the angular velocity w of the rotating system in the axes of
// the outer system, and its time derivative. An order says how many derivatives a
// conversion handles: 0 angles only, 1 also rates, 2 or more also accelerations.
#pragma once

#include <cstdint>

#include "platform/XResult.h"

// Largest system mcSolveLinear accepts.
constexpr int kMcSolveMax = 30;

// Sine of the second angle beyond which a rotation counts as vertical (gimbal lock), and
// the cosine below which the angle rates are not divided by it.
constexpr double kMcVertical = 0.999999;
constexpr double kMcCosMin = 1e-6;

// Kinematic function of an axes group: converts a state of four blocks of n doubles (s, v,
// a, m) between machine coordinates (nMcs) and axis coordinates (nAcs). Modes 4, 5, 6
// convert machine to axis positions; positions and velocities; positions, velocities and
// accelerations. Modes 8, 9, 10 the reverse. Writes only the blocks its mode names (the
// identity also clears the m block in modes 6 and 10) and nothing beyond 4 n values of out.
// A result of -100 or below is a failure.
typedef XRESULT (*McKinFunc)(void* kinTran, int mode, int nMcs, int nAcs, const double* in,
                             double* out);

// Solves the square system A x = b (n variables, m equations, A row-major, overwritten) by
// Gauss-Jordan elimination with full pivoting (each pass over the rows and columns no pass
// has taken yet). x may be b. 0, -501 when a pass finds every
// coefficient of the free rows exactly 0 (x untouched), -101 when n differs from m or lies
// outside 1..30 (nothing touched).
XRESULT mcSolveLinear(int n, int m, double* A, const double* b, double* x);

// Sets T to the identity transform.
void mcFrameIdentity(double* T);

// Writes the rotation of the angles into T (translation untouched). order >= 1: spin[0..2]
// gets the angular velocity; order >= 2: spin[3..5] the angular acceleration. spin may be
// null for order 0. angles holds 3, 6 or 9 values by order.
void mcAnglesToRot(int order, double* T, const double* angles, double* spin);

// Inverse of mcAnglesToRot: the angles of the rotation of T (a1, a3 in (-pi, pi], a2 in
// [-pi/2, pi/2]) and, by order, their rates and accelerations from the spin record. In a
// vertical orientation (|sin a2| > 0.999999) a1 is keepA1 and a3 carries the rotation.
void mcRotToAngles(int order, const double* T, double* angles, const double* spin, double keepA1);

// The identity kinematic function: -700 when nMcs differs from nAcs, -101 for a mode other
// than 4, 5, 6, 8, 9, 10 (nothing written in both cases), else 0.
XRESULT mcKinIdentity(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
