// Internals of the state-to-state solver, for the planner and the tests.
#pragma once

#include "Cplx.h"
#include "McPlanner.h"

// Result of one orientation of the case analysis.
struct McCaseResult {
    double total;  // t1 + ... + t7 of the best candidate as summed, 0 when none
    int winner;  // case 1..8 of the best candidate, 0 when none
    double t[7];  // its durations as computed (not rounded to 0 below sample / 100)
};

// The eight profile cases of one orientation (jerks +J, 0, -J, 0, -J, 0, +J): the durations
// of the best candidate go to the t fields of out->seg[0..6], those of sample / 100 or less
// as 0; val and count are left alone. Returns the best total, 0.0 when no candidate passed.
double mcSolveStateToStateCases(const McSva* start, const McSva* target, const McLimits* lim,
                                McSegList* out, McCaseResult* detail = nullptr);

// Velocity test of a candidate: reads t1, t2 and t3 only.
bool mcPhasesFeasible(const double* t, const McSva* start, const McSva* target, const McLimits* lim);

// The roots case 8 found over its interval in the pass over the cleared polynomials, kept by one
// solve (up to two polynomials: one per orientation) for a later solve between the same states
// whose interval lies within (its limits no larger): the case-8 polynomial depends on the states
// and the jerk alone, and a later solve that finds the same coefficients takes the roots inside
// its own interval from here instead of searching again.
struct McCase8Roots {
    int count = 0;
    struct Entry {
        double c[5], lo, hi;
        int n, nn;
        bool cleared;
        double roots[kPolyRealRootsCap], near[kPolyNearRootsCap];
    } e[2];
};

// mcSolveStateToState with the chosen orientation's detail (mirrored: the mirror image won).
// byRegime: the limits are the axis's as the planner orders them (aMax bounds accelerations
// toward the target, dMax those away from it), and a profile whose peak acceleration lies
// beyond the bound of its direction, up to the larger one, is taken where it keeps the axis's
// rule: while the velocity points away from the target, braking takes dMax and speeding up
// aMax. Its other peaks keep their direction's bounds or the rule.
// cut: a caller with no use for a profile whose total reaches it. Where the solve without it
// finds one below the cut, the result is that solve's to the bit; elsewhere it may be
// XR_MC_FAILURE (every profile found would take the cut or longer). The cases whose least
// total reaches it are not solved. roots8 (optional): case 8's roots of this solve are kept
// there where it has room, and taken from there where kept by an earlier solve (McCase8Roots);
// those of the end pieces of a narrower interval may then lie an ulp from the ones its own
// search finds, and the result differ from that search's at rounding level.
XRESULT mcSolveStateToStateDetail(const McSva* start, const McSva* target, const McLimits* lim,
                                  McSegList* out, McCaseResult* detail, bool* mirrored, bool byRegime = false,
                                  double cut = DBL_MAX, McCase8Roots* roots8 = nullptr);
