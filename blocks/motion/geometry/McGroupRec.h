// Records of the coordinated trajectory planner, shared by the axes group block and the
// planner functions: the command word, the parameter record of a queued command, the state
// record of a planned one, the status word, and the view of the group that the planner
// functions read.
//
// Records live in the group's arrays of doubles (kMcRecSize each); the status word and the
// command words are 32-bit Long values, with every bit operation done unsigned. Nothing
// here holds a pointer in a record: the view is built by the group for each call.
#pragma once

#include <cstdint>

#include "McFrame.h"
#include "platform/XResult.h"
#include "platform/XTypes.h"

// Capacities: machine and product coordinates, axes, doubles of a parameter or state record.
constexpr int kMcMaxMcs = 6;
constexpr int kMcMaxAcs = 16;
constexpr int kMcRecSize = 200;
// Room of the scratch vectors of a conversion (four blocks of the largest coordinate count).
constexpr int kMcScratch = 4 * kMcMaxAcs;

// The command word (McCommand): fields and the values the planner distinguishes.
constexpr uint32_t MCC_KIND = 0xF;
constexpr uint32_t MCC_BUFFER = 0xF0;        // BufferMode x 16
constexpr uint32_t MCC_TRANSITION = 0xF00;   // TransitionMode x 256
constexpr uint32_t MCC_COORD = 0x3000;       // CoordSystem x 4096
constexpr uint32_t MCC_SUPERIMPOSED = 0x4000;
constexpr uint32_t MCC_RELATIVE = 0x8000;    // the target is a displacement from the start point
constexpr uint32_t MCC_CIRC_MODE = 0x7FF00000;  // an arc that its move block has not constructed yet

// Kinds (bits 0-3).
constexpr uint32_t MCK_STOP = 1;
constexpr uint32_t MCK_DIRECT = 2;
constexpr uint32_t MCK_LINEAR = 3;
constexpr uint32_t MCK_CIRCLE = 4;  // 4 and 5: the two senses of rotation
constexpr uint32_t MCK_CIRCLE_2 = 5;
constexpr uint32_t MCK_PATH = 6;
constexpr uint32_t MCK_HOLD = 7;
constexpr uint32_t MCK_POLY5 = 15;

// A plan's state (cmdState, a positive value while it runs) carries its command word 4096 times
// up: the kind and the coordinate system of the plan.
constexpr uint32_t PlanKind(int32_t st) { return (static_cast<uint32_t>(st) >> 12) & MCC_KIND; }
constexpr uint32_t PlanCoord(int32_t st) { return (static_cast<uint32_t>(st) >> 12) & MCC_COORD; }

// Coordinate systems, BufferModes and TransitionModes in their places in the word.
constexpr uint32_t MCC_ACS = 0x1000;
constexpr uint32_t MCC_MCS = 0x2000;
constexpr uint32_t MCC_PCS = 0x3000;
constexpr uint32_t MCC_ABORTING = 0x10;
constexpr uint32_t MCC_BUFFERED = 0x20;
constexpr uint32_t MCC_BLEND_LOW = 0x30;
constexpr uint32_t MCC_BLEND_HIGH = 0x40;
constexpr uint32_t MCC_BLEND_PREVIOUS = 0x50;
constexpr uint32_t MCC_BLEND_NEXT = 0x60;
constexpr uint32_t MCC_TM_CORNER_DISTANCE = 0x300;
constexpr uint32_t MCC_TM_CORNER_DEVIATION = 0x400;

inline uint32_t McKindOf(uint32_t cmd) { return cmd & MCC_KIND; }
// A stop queued behind the command to plan: kind stop with BufferMode aborting.
inline bool McIsStopRequest(uint32_t cmd2) { return (cmd2 & 0xFF) == (MCC_ABORTING | MCK_STOP); }
// A BufferMode that blends into the command before (3 to 6).
inline bool McIsBlending(uint32_t cmd2)
{
    const uint32_t bm = cmd2 & MCC_BUFFER;
    return bm >= MCC_BLEND_LOW && bm <= MCC_BLEND_NEXT;
}

// McMoveParams: indexes of the parameter record.
enum : int {
    MCP_TRANSITION = 0,    // corner distance or deviation of the transition into this command
    MCP_VELOCITY = 1,
    MCP_ACCELERATION = 2,  // also the braking deceleration of a stop
    MCP_JERK = 3,          // also the braking jerk of a stop
    MCP_TARGET = 4,        // n values: end point (a displacement while MCC_RELATIVE is set)
};

// McPathState: head of the state record of a planned direct, linear, circular or stop
// command, and the linear layout behind it (n coordinates).
enum : int {
    MCS_COUNT = 0,  // K, the number of breakpoints
    MCS_POS = 1,    // path position at the breakpoint reached
    MCS_VEL = 2,    // path velocity at the breakpoint reached
    MCS_P0 = 3,     // linear layout: start point, n values
};
inline int McLinDirAt(int n) { return MCS_P0 + n; }       // direction d, n values
inline int McLinBpAt(int n) { return MCS_P0 + 2 * n; }    // breakpoints (t_k, a_k)

// The circular layout behind the head: curvature 1/r, centre Z, u (start minus centre; the
// start of the linear coordinates), w (perpendicular to u, length r, in the direction of
// travel; the change per unit arc length of the linear coordinates), n values each, then the
// breakpoints. Coordinates follow Z + u cos(s/r) + w sin(s/r), or u + w s.
constexpr int MCS_CURVATURE = 3;
inline int McCircZAt() { return 4; }
inline int McCircUAt(int n) { return 4 + n; }
inline int McCircWAt(int n) { return 4 + 2 * n; }
inline int McCircBpAt(int n) { return 4 + 3 * n; }

// The quintic layout of a corner segment (kind 15): time offset, time of the latest sample,
// duration T, coefficients q5 .. q0 of P(u), then A, B and E (n values each); the
// coordinates at u = t / T are A + B u + E P(u).
enum : int {
    MCS_POLY_OFFSET = 0,
    MCS_POLY_TIME = 1,
    MCS_POLY_DURATION = 2,
    MCS_POLY_Q = 3,
};
inline int McPolyAAt() { return 9; }
inline int McPolyBAt(int n) { return 9 + n; }
inline int McPolyEAt(int n) { return 9 + 2 * n; }

// The hold layout (kind 7): the states held one and two ticks ahead (k 1 and 2), 4n values
// each.
inline int McHoldAt(int n, int k) { return 2 + 4 * n * (k - 1); }

// The samples of the commanded state (the group's arrays sva and svaSi): a block of four rows
// (s, v, a, m; n values each) now and one and two ticks ahead; behind the three blocks svaSi
// keeps the origin of the superimposed offset (n values).
enum : int { MCR_S = 0, MCR_V = 1, MCR_A = 2, MCR_M = 3 };
inline int McSampleBlock(int n) { return 4 * n; }
inline int McSampleAt(int n, int k, int row = MCR_S) { return 4 * n * k + row * n; }
inline int McSampleOriginAt(int n) { return 12 * n; }

// The status word (cmdState, cmdStateSi): while planned, the planned bits of the command
// shifted left by 12 (kind in bits 12-15, CoordSystem in 24-25, superimposed in 26) and the
// breakpoint index reached in bits 0-11; -2 finished; below 1 nothing under way.
constexpr int32_t kMcStatusDone = -2;
constexpr uint32_t kMcStatusIndex = 0xFFF;
inline int32_t McPlannedStatus(uint32_t bits) { return static_cast<int32_t>((bits & 0x700Fu) << 12); }

// A path of a path command: a rational B-spline (control points, weights, knots) and its
// time law u(t) (nSeg polynomial segments of degree + 1 coefficients each, in rising powers
// of the normalised segment time, over the nSeg + 1 increasing breakpoints in times). The
// arrays belong to the path move block; the group hands them to the planner through its view,
// never through a record.
struct McSplinePath {
    const double* ctrl = nullptr;     // coordinate d of control point i at ctrl[d * nCtrl + i]
    const double* weights = nullptr;  // nCtrl weights
    const double* knots = nullptr;    // nCtrl + degree + 1 knots, non-decreasing
    int32_t degree = 0;               // of the spline and of the time law, 1 .. kMcSplineMaxDegree
    int32_t dim = 0;                  // coordinates of the control points
    int32_t nCtrl = 0;                // control points
    int32_t nSeg = 0;                 // segments of the time law
    const double* coef = nullptr;     // (degree + 1) x nSeg coefficients
    const double* times = nullptr;    // nSeg + 1 breakpoints in seconds
};
constexpr int32_t kMcSplineMaxDegree = 9;

// The path layout of the state record (kind 6): time offset (the path time at which the
// command clock stood at 0), path time of the latest sample, the law in use (0 the path's own,
// 1 the braking law below), the shape of the installed path (degree, dim, nCtrl, nSeg: a path
// whose arrays changed shape since is refused), and the braking law: six coefficients and
// its breakpoints 0 and T.
enum : int {
    MCS_PATH_OFFSET = 0,
    MCS_PATH_TIME = 1,
    MCS_PATH_LAW = 2,
    MCS_PATH_SHAPE = 5,
    MCS_PATH_BRAKE_COEF = 20,
    MCS_PATH_BRAKE_TIMES = 26,
};

// The application limits of a member axis (its inputs MaxVelocityAppl, MaxAccelerationAppl,
// MaxDecelerationAppl, MaxJerk); present is false where the group has no axis.
struct McAxisLimits {
    bool present = false;
    double vMax = 0.0, aMax = 0.0, dMax = 0.0, jMax = 0.0;
};

// What the planner functions read of the group block, built by the group for every call.
struct McGroupView {
    int32_t mcsCount = 0, acsCount = 0, posCount = 0;  // inputs McsCount, AcsCount, PosCount
    double velocity = 0.0;      // input Velocity: scale of the tolerances
    double acceleration = 0.0;  // input Acceleration: scale of the jerk threshold
    double vMul = 1.0, aMul = 1.0, jMul = 1.0;  // override factors
    double sample = 0.0;        // tick period in seconds
    XWORD rtFlags = 0;          // run-time flags of the group block (0x400: planning trace)
    McKinFunc kinFunc = nullptr;  // kinematic function (null: none)
    void* kinTran = nullptr;      // its first argument
    const double* frame = nullptr;  // the group frame mcs2pcs (kMcFrameSize doubles)
    const McSplinePath* path = nullptr;  // the path of the kind-6 command planned or sampled
    McAxisLimits axes[kMcMaxAcs];   // member axis of ACS coordinate i
    // The largest path acceleration of an abort's remainder that runs in the superimposed slot
    // (0: none). It adds to whatever the main plan does, so a curve leaves it free.
    double restAcc = 0.0;
};

// Run-time flag of the group block that enables the planning trace (with print mask 0x8000).
constexpr XWORD kMcRtPlanTrace = 0x400;

// Compute function of a command kind: plans cmd (parameters par) from the state start (4n
// doubles s, v, a, m in cmd's coordinate system) with cmd2/par2 queued behind it (0 and
// null when none), writing the status word and the state record. -99 and above success.
typedef XRESULT (*McComputeFunc)(const McGroupView* g, int n, const double* start, uint32_t cmd,
                                 double* par, uint32_t cmd2, const double* par2, int32_t* status,
                                 double* state);

// Sample function of a planned kind: the coordinates at t seconds since the command started
// into out (s, v, a blocks of n; the m block is not written), advancing the breakpoint index.
typedef XRESULT (*McSampleFunc)(const McGroupView* g, int n, double t, double* out,
                                int32_t* status, double* state);
