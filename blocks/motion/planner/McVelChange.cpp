// Limited velocity change mcVelChangeTime (see McPlanner.h).
//
// With the jerk limit in force the change is at most one limiting phase, which brings a
// start acceleration beyond its limit back, followed by five phases P1..P5 with jerks
// j1, 0, j2, 0, -j1: P1 ramps the acceleration to its peak, P2 holds it, P3 (only where the
// velocity passes through zero) ramps it between the deceleration and the acceleration
// limit, P4 holds it and P5 ramps it to the end acceleration. A is the limit of
// accelerations that raise the speed, D of those that lower it.
#include <cmath>
#include <initializer_list>

#include "McPhase.h"
#include "McPlanner.h"

namespace {

// Negative durations down to this fraction of (A + D) / J come from the tolerance of the
// end acceleration (1.000001 times its limit) or from rounding; they count as zero.
constexpr double kRoundTol = 2e-6;

// Running kinematic state of a phase list.
struct Run : McSva {
    void Advance(double t, double j) { McAdvance(this, t, j); }
};

void Append(McSegList* list, double t, double val)
{
    if (list != nullptr && list->count < kMcSegCap)
        list->seg[list->count++] = McSeg{t, val};
}

// Jerk-free change: one or two phases of constant acceleration.
double VelChangeNoJerk(double v0, double v1, const McLimits& lim, McSegList* phases, double* peak)
{
    const double A = lim.aMax;
    const double D = lim.dMax;
    const double w = kMcTol * (lim.vMax + 10.0 * lim.sample * A);
    if (std::fabs(v0 - v1) < w)
        return 0.0;
    double dist;
    if (v0 > w) {
        if (v1 > v0) {
            Append(phases, (v1 - v0) / A, A);
            dist = (v1 * v1 - v0 * v0) / (2.0 * A);
        } else if (v1 > -w) {
            Append(phases, (v0 - v1) / D, -D);
            dist = (v0 * v0 - v1 * v1) / (2.0 * D);
        } else {
            Append(phases, v0 / D, -D);
            Append(phases, -v1 / A, -A);
            dist = v0 * v0 / (2.0 * D) - v1 * v1 / (2.0 * A);
        }
    } else if (v0 < -w) {
        if (v1 < v0) {
            Append(phases, (v0 - v1) / A, -A);
            dist = (v0 * v0 - v1 * v1) / (2.0 * A);
        } else if (v1 < w) {
            Append(phases, (v1 - v0) / D, D);
            dist = (v1 * v1 - v0 * v0) / (2.0 * D);
        } else {
            Append(phases, -v0 / D, D);
            Append(phases, v1 / A, A);
            dist = v1 * v1 / (2.0 * A) - v0 * v0 / (2.0 * D);
        }
    } else {
        const double b = v1 > 0.0 ? A : -A;
        Append(phases, std::fabs(v1) / A, b);
        dist = v1 * v1 / (2.0 * A);
        if (b < 0.0)
            dist = -dist;
    }
    if (peak != nullptr)
        *peak = McMax(std::fabs(v0), std::fabs(v1));
    return dist;
}

// The five main phases of a jerk-limited change.
struct Phases {
    double T[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double j1 = 0.0;
    double j2 = 0.0;
    // P3 is the ramp from the first limit straight to the end acceleration, which lies beyond
    // that limit and passes velocity 0 on the ramp (see ToTarget).
    bool toTarget = false;
};

// The end acceleration a1 (beyond D, the sign of j1) of a change that passes velocity 0 at D
// needs, ramping from D, a velocity change of (a1^2 - D^2) / 2J after the zero. Where v1 falls
// short of that by the rounding of the limits only, the hold at D ends just before the zero
// and P3 ramps on to a1, passing the zero slightly beyond D: the allowance of a target's
// acceleration too large for its velocity to have passed zero within the limit. Clamping the
// negative P5 instead ended up to 2e-6 (A + D) short of a1. q is the peak of P3 as computed
// (beyond a1 where P5 is not negative). True when the change is set so; a shortfall beyond
// the rounding leaves P5 negative (no such change).
bool ToTarget(Phases* ph, double v0, double v1, double a0, double a1, double q, const McLimits& lim)
{
    const double D = lim.dMax, J = lim.jMax;
    const double s = ph->j1 > 0.0 ? 1.0 : -1.0;
    if (!(s * a1 > s * q) || s * (a1 - q) > kRoundTol * (lim.aMax + D))
        return false;
    ph->T[0] = (D - s * a0) / J;
    ph->T[1] = (s * (v1 - v0) - (a1 * a1 - a0 * a0) / (2.0 * J)) / D;
    ph->T[2] = (s * a1 - D) / J;
    ph->T[3] = 0.0;
    ph->T[4] = 0.0;
    ph->toTarget = true;
    return true;
}

// Level of the hold of a change whose peak is clamped to the limit L, where e is the end
// acceleration on the side of the peak: an end beyond L within its allowance is held itself,
// so the change ends on it with no ramp back. Held at L, the last ramp (from L to e, against
// its jerk) was negative and counted as zero: the change ended off its end by the excess, and
// the hold at L, too low by (e^2 - L^2) / 2J of velocity, could carry a braking change past
// velocity 0 to speed up at D > A.
double HoldLevel(double L, double e)
{
    return e > L && e <= L * kMcLimitFactor ? e : L;
}

// Durations of the change from (v0, a0) to (v1, a1), going up (j1 = +J) or down.
// Long on purpose: the table of a velocity change's cases (acceleration limit reached or not,
// either end's acceleration run out first) in one place, in the order they are decided.
Phases MainPhases(bool up, double v0, double v1, double a0, double a1, const McLimits& lim)
{
    const double A = lim.aMax;
    const double D = lim.dMax;
    const double J = lim.jMax;
    const double J2 = 2.0 * J;
    // The peak p is the larger root where the smaller one, -p, lies below an end's acceleration:
    // then the profile ramps past that end and back. Where -p meets an end's acceleration (one
    // straight ramp between the ends, the shortest change), rounding decides the comparison:
    // a slack of rounding size keeps the straight ramp (its other duration rounded to zero).
    // A peak that is the end's own acceleration (p == a1), within that end's allowance beyond a
    // limit, is not clamped to the limit: the hold there carried the velocity past zero at the
    // limit and refused the change on one side of a mirror pair.
    const double tie = 1e-12 * (A + D);
    Phases ph;
    double* T = ph.T;
    if (up) {
        ph.j1 = J;
        const double r = J * (v1 - v0) + (a0 * a0 + a1 * a1) / 2.0;
        double p = r > 0.0 ? std::sqrt(r) : 0.0;
        if (-p >= a0 - tie && -p >= a1 - tie)
            p = -p;
        T[0] = (p - a0) / J;
        T[4] = (p - a1) / J;
        auto clamp = [&](double L) {
            L = HoldLevel(L, a1);
            T[0] = (L - a0) / J;
            T[4] = (L - a1) / J;
            T[1] = (v1 - v0 - (2.0 * L * L - a0 * a0 - a1 * a1) / J2) / L;
        };
        if (A >= D) {
            // An acceleration beyond D with a velocity that is not negative speeds up: bounded
            // by A alone, whatever v0.
            if ((a0 <= D || v0 < 0.0) && v0 <= (a0 * a0 - D * D) / J2) {
                // The velocity is still negative when the acceleration reaches D.
                if (v1 < (D * D - a1 * a1) / J2) {
                    if (p > D && p > a1 + tie)
                        clamp(D);
                } else if (p > D) {
                    // The velocity passes zero while D is held; then the acceleration rises.
                    const double q = std::sqrt(J * v1 + (a1 * a1 + D * D) / 2.0);
                    T[0] = (D - a0) / J;
                    T[1] = -(v0 + (D * D - a0 * a0) / J2) / D;
                    ph.j2 = J;
                    if (q > A) {
                        T[2] = (A - D) / J;
                        T[3] = (v1 - (2.0 * A * A - D * D - a1 * a1) / J2) / A;
                        T[4] = (A - a1) / J;
                    } else if (!ToTarget(&ph, v0, v1, a0, a1, q, lim)) {
                        T[2] = (q - D) / J;
                        T[4] = (q - a1) / J;
                    }
                }
            } else if (p > A && p > a1 + tie) {
                clamp(A);
            }
        } else {
            if (v0 <= (a0 * a0 - A * A) / J2) {
                // An end braking beyond A (v1 <= 0) never turns the velocity: it stays below v1.
                if (v1 < (A * A - a1 * a1) / J2 || (v1 <= 0.0 && a1 > A)) {
                    if (p > D && p > a1 + tie)
                        clamp(D);
                } else if (p > A) {
                    // Decelerating up to D at most while negative, then down to A.
                    const double q = std::sqrt(-J * v0 + (a0 * a0 + A * A) / 2.0);
                    if (q > D) {
                        T[0] = (D - a0) / J;
                        T[1] = -(v0 + (2.0 * D * D - A * A - a0 * a0) / J2) / D;
                        T[2] = (D - A) / J;
                    } else {
                        T[0] = (q - a0) / J;
                        T[2] = (q - A) / J;
                    }
                    T[3] = (v1 - (A * A - a1 * a1) / J2) / A;
                    T[4] = (A - a1) / J;
                    ph.j2 = -J;
                }
            } else if (p > A && p > a1 + tie) {
                clamp(A);
            }
        }
    } else {
        ph.j1 = -J;
        const double r = -J * (v1 - v0) + (a0 * a0 + a1 * a1) / 2.0;
        double p = r > 0.0 ? -std::sqrt(r) : 0.0;
        if (-p <= a0 + tie && -p <= a1 + tie)
            p = -p;
        T[0] = (a0 - p) / J;
        T[4] = (a1 - p) / J;
        auto clamp = [&](double L) {
            L = HoldLevel(L, -a1);
            T[0] = (a0 + L) / J;
            T[4] = (a1 + L) / J;
            T[1] = (v0 - v1 - (2.0 * L * L - a0 * a0 - a1 * a1) / J2) / L;
        };
        if (A >= D) {
            if (v1 <= (a1 * a1 - D * D) / J2) {
                if (v0 < (D * D - a0 * a0) / J2 || (a0 < -D && v0 <= 0.0)) {
                    if (p < -A && p < a1 - tie)
                        clamp(A);
                } else if (p < -D) {
                    // Braking at D down to zero velocity, then speeding up in the negative
                    // direction at A.
                    const double q = -std::sqrt(-J * v1 + (a1 * a1 + D * D) / 2.0);
                    T[0] = (a0 + D) / J;
                    T[1] = (v0 - (D * D - a0 * a0) / J2) / D;
                    ph.j2 = -J;
                    if (q < -A) {
                        T[2] = (A - D) / J;
                        T[3] = -(v1 + (2.0 * A * A - D * D - a1 * a1) / J2) / A;
                        T[4] = (a1 + A) / J;
                    } else if (!ToTarget(&ph, v0, v1, a0, a1, q, lim)) {
                        T[2] = -(D + q) / J;
                        T[4] = (a1 - q) / J;
                    }
                }
            } else if (p < -D && p < a1 - tie) {
                clamp(D);
            }
        } else {
            if (v1 <= (a1 * a1 - A * A) / J2 && !(v1 >= 0.0 && a1 < -A)) {
                if (v0 >= (A * A - a0 * a0) / J2) {
                    if (p < -A) {
                        const double q = -std::sqrt(J * v0 + (a0 * a0 + A * A) / 2.0);
                        if (q < -D) {
                            T[0] = (a0 + D) / J;
                            T[1] = (v0 - (2.0 * D * D - A * A - a0 * a0) / J2) / D;
                            T[2] = (D - A) / J;
                        } else {
                            T[0] = (a0 - q) / J;
                            T[2] = (-A - q) / J;
                        }
                        T[3] = -(v1 + (A * A - a1 * a1) / J2) / A;
                        T[4] = (a1 + A) / J;
                        ph.j2 = J;
                    }
                } else if (p < -A && p < a1 - tie) {
                    clamp(A);
                }
            } else if (p < -D && p < a1 - tie) {
                clamp(D);
            }
        }
    }
    return ph;
}

// True when no phase takes the acceleration beyond the limit of its regime: A while the
// speed rises, D while it falls. Each phase is split where the velocity passes zero; the
// acceleration is linear in time, so the ends of every piece decide.
bool WithinLimits(Run x, const double* T, const double* jerk, double A, double D)
{
    const double tolA = (A + D) * kRoundTol;
    // Every phase end within the smaller limit: no piece can pass the limit of its regime
    // (the acceleration of a piece lies between those of its phase's ends), and the split
    // below has nothing to find.
    const double low = (A < D ? A : D) * kMcLimitFactor + tolA;
    bool inside = std::fabs(x.a) <= low;
    double a = x.a;
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
        a = a + T[k] * jerk[k];
        inside = inside & (std::fabs(a) <= low);
    }
    if (inside)
        return true;
    // The limits of the regimes with their tolerance, and the part of the rounding of a zero
    // velocity that every phase shares.
    const double limA = A * kMcLimitFactor + tolA, limD = D * kMcLimitFactor + tolA;
    const double span = (A + D) * (A + D) / McMax(std::fabs(jerk[0]), std::fabs(jerk[2]));
    // Only the velocity and the acceleration decide: the position is not run.
    double v = x.v;
    a = x.a;
    for (int k = 0; k < 5; ++k) {
        const double t = T[k], j = jerk[k];
        // A phase whose ends lie within the smaller limit keeps both regimes throughout.
        if (std::fabs(a) <= low && std::fabs(a + j * t) <= low) {
            if (t != 0.0) {
                v = v + t * (a + t * j / 2.0);
                a = a + t * j;
            }
            continue;
        }
        // Velocities within this of zero are rounding of a zero (no regime, as a point there).
        const double still = 1e-14 * (std::fabs(v) + span);
        if (t == 0.0) {
            // A phase of no duration: its one point in the regime there. At velocity 0 there is
            // none (the phases on either side have theirs): a start at rest accelerating at
            // A > D, or one braking beyond A that reaches A just as its velocity turns, speeds
            // up within A, and was refused as if braking at D.
            if (std::fabs(v) > still && std::fabs(a) > (a * v > 0.0 ? limA : limD))
                return false;
            continue;
        }
        // The velocity keeps its sign on a piece, the acceleration may change its own: each
        // end is held to the limit of its regime (the mid-point's alone let a ramp from A to -A
        // pass while the velocity rose and fell back to zero, braking at A > D).
        // A piece whose velocity stays within the rounding of zero (a ramp ending on velocity 0
        // that rounding carries a hair past it) has no regime of its own either.
        const McPhaseCuts c = McCutAtZeroVelocity(a, v, j, t);
        for (int i = 0; i + 1 < c.n; ++i) {
            const double aa = a + j * c.t[i], ab = a + j * c.t[i + 1];
            const double ea = std::fabs(aa), eb = std::fabs(ab);
            if (McMax(ea, eb) * (c.t[i + 1] - c.t[i]) <= still)
                continue;
            const double tm = (c.t[i] + c.t[i + 1]) / 2.0;
            const double vm = v + tm * (a + tm * j / 2.0);
            if (ea > (aa * vm > 0.0 ? limA : limD) || eb > (ab * vm > 0.0 ? limA : limD))
                return false;
        }
        v = v + t * (a + t * j / 2.0);
        a = a + t * j;
    }
    return true;
}

// Runs x over the main phases T (jerks j, duration `total`); true when it ends on (v1, a1) to
// within rounding. The case of a change is decided with the tolerance of the limits, and its negative
// durations down to kRoundTol are counted as zero: exact where the case is the right one, off
// the end by up to J times the duration clamped where it is not. Only an end acceleration
// within kMcLimitFactor of a limit (held at that limit) may miss, by its excess over it.
// at (optional) receives the velocity and the acceleration at the end of each phase.
bool EndsOn(Run* x, const double* T, const double* j, double total, double v1, double a1, const McLimits& lim,
            McSva* at = nullptr)
{
    const double A = lim.aMax, D = lim.dMax, J = lim.jMax;
    const double v0 = x->v;
    // A phase of no duration changes nothing but the sign of a zero: passed over.
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
        if (T[k] != 0.0)
            x->Advance(T[k], j[k]);
        if (at != nullptr)
            at[k] = *x;
    }
    const double e = std::fabs(a1);
    double excess = 0.0;
    if (e > A && e <= A * kMcLimitFactor)
        excess = e - A;
    if (e > D && e <= D * kMcLimitFactor && e - D > excess)
        excess = e - D;
    const double tolA = 1e-9 * (A + D) + excess;
    // Without an excess its term is 0 (a duration that is not finite leaves the run off its end).
    const double tolV = 1e-9 * (std::fabs(v0) + std::fabs(v1) + (A + D) * (A + D) / J) +
                        (excess != 0.0 ? excess * (total + 2.0 * (A + D) / J) : 0.0);
    return std::fabs(x->a - a1) <= tolA && std::fabs(x->v - v1) <= tolV;
}

// True when the change goes up (its first ramp at +J). Where one straight ramp joins the ends,
// its direction decides: a falling one goes down, the mirror image of a rising one. (Both ties
// once went up: the falling ramp then ran through the rising side's cases, which do not hold a
// start at velocity 0 beyond D at D before it brakes back to zero, and was refused where its
// mirror image was planned.)
bool IsUp(double v0, double v1, double a0, double a1, double J)
{
    const double J2 = 2.0 * J;
    if (a1 >= a0)
        return v1 - a1 * a1 / J2 >= v0 - a0 * a0 / J2;
    return v1 + a1 * a1 / J2 > v0 + a0 * a0 / J2;
}

// Slopes of a change of main phases T (jerks j) from x, lasting `total` in all: the derivatives
// of its distance and duration with respect to its end velocity (start fixed) and its start
// velocity (end fixed). The change of the end velocity is taken up by the last element of the
// profile whose duration depends on it: a hold at a limit (its duration grows by dv / L) or the
// peak between two ramps of opposite jerk (each ramp grows by dv / (2 peak)); the change of the
// start velocity by the first such element. Moving an element by du changes the end position by
// v + a R + j R^2 / 2 and the end velocity by a + j R per unit of each phase's duration (v, a at
// the end of the phase, R the time after it), and leaves the end acceleration as it is.
// By the end accelerations: the rest of a fastest change is the fastest change from any point
// on it. Where the change starts with a ramp of jerk j, the change from (v0, a0) is dt of that
// ramp then the change from (v0 + a0 dt, a0 + j dt): 0 = v0 + a0 dDistStart + j dDistStartAcc
// (and 0 = 1 + a0 dTimeStart + j dTimeStartAcc); where it ends with a ramp of jerk j, the change
// to (v1 - a1 dt, a1 - j dt) then dt of that ramp: v1 = a1 dDistEnd + j dDistEndAcc (and
// 1 = a1 dTimeEnd + j dTimeEndAcc). first: the change starts with phase 0 of T. at: the
// velocity and the acceleration at the end of each phase, as EndsOn ran them.
void Slopes(double v0, double a0, const McSva* at, const double* T, const double* j, double total, bool first,
            McVelChangeSlopes* out)
{
    double ds[5], dv[5];
    double rest = 0.0;
    for (int k = 0; k < 5; ++k)
        rest += T[k];
    for (int k = 0; k < 5; ++k) {
        rest -= T[k];
        ds[k] = at[k].v + rest * (at[k].a + rest * j[k] / 2.0);
        dv[k] = at[k].a + rest * j[k];
    }
    const McSva& x = at[4];
    // Elements as (first phase, second phase or -1 for a hold).
    int e0, e1, s0, s1;
    if (j[2] == 0.0) {
        // Ramp, hold at the peak when it reaches a limit, ramp.
        e0 = s0 = T[1] > 0.0 ? 1 : 0;
        e1 = s1 = T[1] > 0.0 ? -1 : 4;
    } else if (j[2] == j[0]) {
        // The velocity passes zero on the hold at the first limit (its duration set by the
        // start), then rises to a peak or a hold at the second limit; or, ramping straight on
        // to an end acceleration beyond the first limit (ToTarget), the hold is set by both.
        s0 = 1;
        s1 = -1;
        const bool toTarget = T[3] == 0.0 && T[4] == 0.0;
        e0 = T[3] > 0.0 ? 3 : toTarget ? 1 : 2;
        e1 = T[3] > 0.0 || toTarget ? -1 : 4;
    } else {
        // A peak or a hold at the first limit (set by the start), back to a hold at the second
        // (set by the end).
        e0 = 3;
        e1 = -1;
        s0 = T[1] > 0.0 ? 1 : 0;
        s1 = T[1] > 0.0 ? -1 : 2;
    }
    auto slope = [&](int a, int b, double* dDist, double* dTime) {
        const double s = ds[a] + (b < 0 ? 0.0 : ds[b]);
        const double v = dv[a] + (b < 0 ? 0.0 : dv[b]);
        *dDist = s / v;
        *dTime = (b < 0 ? 1.0 : 2.0) / v;
    };
    out->time = total;
    slope(e0, e1, &out->dDistEnd, &out->dTimeEnd);
    slope(s0, s1, &out->dDistStart, &out->dTimeStart);
    out->dDistStart = total - out->dDistStart;
    out->dTimeStart = -out->dTimeStart;
    // The last ramp's jerk is the first's, negated.
    const double inv = 1.0 / j[0];
    if (first && T[0] > 0.0) {
        out->dDistStartAcc = -(v0 + a0 * out->dDistStart) * inv;
        out->dTimeStartAcc = -(1.0 + a0 * out->dTimeStart) * inv;
    }
    if (T[4] > 0.0) {
        out->dDistEndAcc = -(x.v - x.a * out->dDistEnd) * inv;
        out->dTimeEndAcc = -(1.0 - x.a * out->dTimeEnd) * inv;
    }
}

// Long on purpose: the velocity change's numbered steps (direction, main phases, the
// acceleration-limit check, the phase list and the speed peak), kept in order.
double VelChange(double v0, double v1, double a0, double a1, const McLimits& lim, McSegList* phases, double* peak,
                 McVelChangeSlopes* slopes)
{
    if (slopes != nullptr) {
        const double nan = std::nan("");
        *slopes = McVelChangeSlopes{nan, nan, nan, nan, nan, nan, nan, nan, nan};
    }
    if (phases != nullptr)
        phases->count = 0;
    if (!McFinite({v0, v1, a0, a1, lim.vMax, lim.aMax, lim.dMax, lim.jMax, lim.sample}))
        return kMcNever;
    if (!mcJerkLimited(lim))
        return VelChangeNoJerk(v0, v1, lim, phases, peak);

    const double A = lim.aMax;
    const double D = lim.dMax;
    const double J = lim.jMax;
    const double J2 = 2.0 * J;

    // Admissible end accelerations: up to A while it raises the speed, D while it lowers it.
    const bool admissible = (v1 < 0.0 || (a1 >= -D * kMcLimitFactor && a1 <= A * kMcLimitFactor)) &&
                            (v1 > 0.0 || (a1 >= -A * kMcLimitFactor && a1 <= D * kMcLimitFactor));
    if (!admissible)
        return kMcNever;

    Run st{{0.0, v0, a0}};
    // At most one limiting phase: a second one with the same jerk extends it.
    double limitT = 0.0, limitJ = 0.0;
    auto limiting = [&](double t, double j) {
        if (t != 0.0) {
            st.Advance(t, j);
            if (limitT != 0.0 && j == limitJ) {
                limitT += t;
                if (phases != nullptr)
                    phases->seg[phases->count - 1].t = limitT;
            } else {
                limitT = t;
                limitJ = j;
                Append(phases, t, j);
            }
        }
    };
    // A braking start beyond D whose ramp back turns the velocity between D and A: the ramp ends
    // at velocity zero, from where the acceleration speeds up within A. Its velocity is zero
    // exactly (so is that of a start beyond A whose ramp back to A ends at velocity zero or
    // beyond it: never the other side); rounded to a velocity still braking, the change brought
    // the acceleration down to D first and back up (up to several per cent longer than from a
    // start a hair nearer the zero, and only on one side of a change and its mirror image).
    auto toZero = [&](double t, double j) {
        limiting(t, j);
        if (t != 0.0)
            st.v = 0.0;
    };
    // Limiting phase: a start acceleration beyond the limit of its regime is brought back.
    if (A >= D) {
        if (a0 > D && v0 < (D * D - a0 * a0) / J2)
            limiting((a0 - D) / J, -J);
        else if (a0 > D && v0 < (A * A - a0 * a0) / J2)
            toZero(v0 < 0.0 ? -2.0 * v0 / (a0 + std::sqrt(a0 * a0 + J2 * v0)) : 0.0, -J);
        else if (a0 > A) {
            limiting((a0 - A) / J, -J);
            st.v = McMax(st.v, 0.0);
        } else if (a0 < -D && v0 > (a0 * a0 - D * D) / J2)
            limiting((-D - a0) / J, J);
        else if (a0 < -D && v0 > (a0 * a0 - A * A) / J2)
            toZero(v0 > 0.0 ? 2.0 * v0 / (std::sqrt(a0 * a0 - J2 * v0) - a0) : 0.0, J);
        else if (a0 < -A) {
            limiting((-A - a0) / J, J);
            st.v = McMin(st.v, 0.0);
        }
    } else {
        if (a0 > A && v0 > (A * A - a0 * a0) / J2)
            limiting((a0 - A) / J, -J);
        else if (a0 > D)
            limiting((a0 - D) / J, -J);
        else if (a0 < -A && v0 < (a0 * a0 - A * A) / J2)
            limiting((-A - a0) / J, J);
        else if (a0 < -D)
            limiting((-D - a0) / J, J);
    }

    const bool up = IsUp(st.v, v1, st.a, a1, J);
    Phases ph = MainPhases(up, st.v, v1, st.a, a1, lim);
    // A negative duration beyond tolerance means the end state cannot be met within the
    // limits (an end acceleration above D reached from a negative velocity needs more speed
    // than v1 allows): the change is infeasible.
    const double tRound = kRoundTol * (A + D) / J;
#pragma GCC unroll 5
    for (double& t : ph.T) {
        if (!(t >= -tRound)) {
            if (phases != nullptr)
                phases->count = 0;
            return kMcNever;
        }
        if (t < 0.0)
            t = 0.0;
    }
    const double jerk[5] = {ph.j1, 0.0, ph.j2, 0.0, -ph.j1};
    // End states that can only be reached through accelerations beyond the limits (an
    // acceleration above D pointing with a velocity too small to have come from zero
    // velocity at D) are infeasible as well.
    // The ramp to a target's acceleration beyond the limit (ToTarget) has the target's allowance.
    double held[5];
    if (ph.toTarget) {
        held[0] = ph.T[0];
        held[1] = ph.T[1];
        held[2] = 0.0;
        held[3] = ph.T[3];
        held[4] = ph.T[4];
    }
    if (!WithinLimits(st, ph.toTarget ? held : ph.T, jerk, A, D)) {
        if (phases != nullptr)
            phases->count = 0;
        return kMcNever;
    }
    const double total = ph.T[0] + ph.T[1] + ph.T[2] + ph.T[3] + ph.T[4];
    Run end = st;
    McSva at[5];
    if (!EndsOn(&end, ph.T, jerk, total, v1, a1, lim, slopes != nullptr || peak != nullptr ? at : nullptr)) {
        if (phases != nullptr)
            phases->count = 0;
        return kMcNever;
    }
    if (phases != nullptr) {
        Append(phases, ph.T[0], jerk[0]);
        for (int k = 1; k < 5; ++k)
            if (ph.T[k] != 0.0)
                Append(phases, ph.T[k], jerk[k]);
    }

    if (slopes != nullptr)
        Slopes(st.v, st.a, at, ph.T, jerk, limitT + total, limitT == 0.0, slopes);
    if (peak == nullptr)
        return end.s;
    // Largest speed: at the phase ends and where a ramp's acceleration passes zero.
    double top = McMax(std::fabs(st.v), std::fabs(v1));
    for (int k = 0; k < 5; ++k) {
        const McSva& before = k == 0 ? static_cast<const McSva&>(st) : at[k - 1];
        if (k < 4)
            top = McMax(top, std::fabs(at[k].v));
        if ((k == 0 || k == 4) && before.a * at[k].a < 0.0)
            top = McMax(top, std::fabs(before.v - before.a * before.a / (2.0 * jerk[k])));
    }
    *peak = top;
    return end.s;
}

}  // namespace

double mcVelChangeTime(double v0, double v1, double a0, double a1, const McLimits* lim, McSegList* phases,
                       double* peak)
{
    return VelChange(v0, v1, a0, a1, *lim, phases, peak, nullptr);
}

double mcVelChangeSlopes(double v0, double v1, double a0, double a1, const McLimits* lim, McVelChangeSlopes* slopes)
{
    return VelChange(v0, v1, a0, a1, *lim, nullptr, nullptr, slopes);
}

double mcVelChangeShape(double v0, double v1, double a0, double a1, const McLimits* lim, McSegList* phases,
                        McVelChangeSlopes* slopes, double* peak)
{
    return VelChange(v0, v1, a0, a1, *lim, phases, peak, slopes);
}
