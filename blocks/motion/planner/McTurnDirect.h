// A turning plan made of regime-bounded fastest velocity changes alone, without the state-to-state
// solver, for moves with A != D whose velocity must pass 0 (see McTurnDirect.cpp).
#pragma once

#include "McPlanner.h"

// Variants of the search (the defaults are the planner's; others for the tools that measure it).
struct McTurnOptions {
    bool parts = false;  // brake first and arrive last searched too
    int chainSteps = 1;  // grid cells per piece of the peak-velocity search
    int rampSteps = 4;  // grid cells of a ramp family
    bool cruiseEnds = true;  // a cruise toward the target that keeps the limits ends the search
    double rootTol = 1e-6;  // the narrowing stops within this fraction of the position tolerance
    bool skipRamps = true;  // ramp families that repeat the direct change left out
    bool shareEnds = true;  // the peak search takes its ends +-V from the cruises' changes
    bool wideRamps = false;  // the ramp families run on past acceleration 0 to the smaller limit
    bool holds = false;  // the families of an end's acceleration held (whole move only)
    bool leaveBrakingStarts = true;  // a start braking beyond A < D left to the planner (see Run)
    bool dips = true;  // in a ramp family, a grid point nearer 0 than its neighbours searched for a member
                       // of the other sign
    bool plateaus = true;  // the cells next to a run of members that repeat one plan split in four
    bool splitNearOnly = false;  // only where the error beyond the run lies far nearer 0 or changes sign
    bool chainPlateaus = false;  // the split beside a run in the peak-velocity search too
    bool leaveOvershootingStarts = true;  // a start whose ramp to acceleration 0 passes V left to the
                                          // planner (see Run)
    bool reducedStart = true;  // a start whose ramp to acceleration 0 passes V: the families also from
                               // where that ramp, run on, brings the velocity back to V (where such
                               // starts are not left to the planner)
    int endCells = 1;  // in a ramp family, the cell at an end nearer 0 than its neighbour (same sign) halved
                       // before the dips are looked for: 0 none, 1 the end at the state's own
                       // acceleration, 2 both ends
    bool splitDips = true;  // a dip among the points of a cell split beside a run searched as the end
                            // cells' dips are (without the parabola test)
    bool dipsByParabola = false;  // only the dips whose parabola comes much nearer 0 searched (and
                                  // those marked by the end cells and the split)
};

// Counters of one plan's work (for the tools that measure it).
struct McTurnStats {
    int changes = 0;  // velocity changes computed
    int checks = 0;  // candidates checked against the limits
    int family = -1;  // family of the plan (part * 10 + kind), -1 without one
    bool left = false;  // left to the planner without a search (a start braking beyond A < D too close
                        // to velocity 0, a start whose ramp to acceleration 0 passes V, or a target
                        // speeding up beyond the smaller limit)
    int evals[60] = {};  // members evaluated per family (part * 10 + kind)
};

// The shortest turning plan from S to E of the candidates of McTurnDirect.cpp as a breakpoint list
// in out: true with one that ends on E, keeps the speed cap of each side (V, or what the ends force
// beyond it) and the limit of each regime (mcPlanKeepsRegimes); false without one (out is then
// undefined), and at once for the moves it leaves to the planner. st (optional) counts its work.
bool mcPlanTurnDirect(const McSva& S, const McSva& E, const McLimits& lim, McSegList* out,
                      McTurnStats* st = nullptr, const McTurnOptions& opt = McTurnOptions{});
