// An independent time-optimal jerk-limited planner, the benchmarks' peer for
// mcPlanJerkLimited: from (s, v, a) to (s, v, a) with |v| <= V, a in [-D, A], |j| <= J,
// between states whose velocity stays within V when their acceleration is brought to zero at
// full jerk (forward from the start, backward to the target).
//
// The classical construction, written apart from the library and sharing none of its code:
// - a velocity change (v0, a0) -> (v1, a1) in closed form: one ramp of the jerk towards the
//   peak acceleration, a hold at the limit when the peak would pass it, one ramp to a1;
// - a move is a velocity change to (vp, 0), a cruise at vp (only at vp = +-V), and a velocity
//   change to the target. Its distance is continuous in vp: the peak velocity comes from a
//   bounded search over [-V, V] (sign changes of the distance error on a grid, then the
//   Illinois variant of regula falsi), the cruise at +-V in closed form;
// - a move too short for an acceleration that passes zero (the start keeps braking, or the
//   target is reached while still accelerating) is a ramp of the start's acceleration to y
//   followed by a velocity change to the target, or a velocity change to (v, y) followed by
//   the ramp to the target's acceleration: y comes from the same search over the interval of
//   accelerations between the state's and zero.
// The shortest of all candidates is the plan. Duration only: the benchmarks compare times.
#pragma once

#include <cmath>
#include <initializer_list>

namespace peer {

struct Limits {
    double V, A, D, J;
};

// Time and distance of a change.
struct Change {
    double t;
    double d;
};

// Phase of duration t at jerk j from (v, a): distance added, v and a advanced.
inline double Ramp(double& v, double& a, double t, double j)
{
    const double d = t * (v + t * (a / 2.0 + t * j / 6.0));
    v += t * (a + t * j / 2.0);
    a += t * j;
    return d;
}

// Time-optimal velocity change (v0, a0) -> (v1, a1) with a in [-D, A].
inline Change VelChange(double v0, double a0, double v1, double a1, const Limits& L)
{
    const double J = L.J;
    // The velocity reached by ramping a0 straight to a1 decides the direction of the first ramp.
    const double vDirect = v0 + (a0 + a1) / 2.0 * std::fabs(a1 - a0) / J;
    double t1, th, t3, peak, j;
    if (v1 >= vDirect) {
        j = J;
        const double p2 = J * (v1 - v0) + (a0 * a0 + a1 * a1) / 2.0;
        peak = std::sqrt(p2 > 0.0 ? p2 : 0.0);
        // Both accelerations below zero: the peak of the shorter change may be too.
        if (-peak >= a0 && -peak >= a1)
            peak = -peak;
        th = 0.0;
        if (peak > L.A) {
            peak = L.A;
            th = (v1 - v0 - (2.0 * L.A * L.A - a0 * a0 - a1 * a1) / (2.0 * J)) / L.A;
        }
        t1 = (peak - a0) / J;
        t3 = (peak - a1) / J;
    } else {
        j = -J;
        const double p2 = J * (v0 - v1) + (a0 * a0 + a1 * a1) / 2.0;
        peak = -std::sqrt(p2 > 0.0 ? p2 : 0.0);
        if (-peak <= a0 && -peak <= a1)
            peak = -peak;
        th = 0.0;
        if (peak < -L.D) {
            peak = -L.D;
            th = (v0 - v1 - (2.0 * L.D * L.D - a0 * a0 - a1 * a1) / (2.0 * J)) / L.D;
        }
        t1 = (a0 - peak) / J;
        t3 = (a1 - peak) / J;
    }
    t1 = t1 > 0.0 ? t1 : 0.0;
    t3 = t3 > 0.0 ? t3 : 0.0;
    th = th > 0.0 ? th : 0.0;
    double v = v0, a = a0;
    double d = Ramp(v, a, t1, j);
    d += Ramp(v, a, th, 0.0);
    d += Ramp(v, a, t3, -j);
    return Change{t1 + th + t3, d};
}

// Smallest time of the one-parameter family f over [lo, hi], no larger than best: f(x, &t)
// returns the distance error of the candidate x and its time in t; every zero of the error
// is a candidate (an error within tol). The error is smooth between the points of cut[0, nCut) (where a change
// turns its direction or its velocity passes zero): the search looks for sign changes on a
// grid that holds them, steps per piece, and solves each one.
template <class F>
double Search(F f, double lo, double hi, const double* cut, int nCut, int steps, double tol, double best)
{
    double pts[16];
    int n = 0;
    pts[n++] = lo;
    for (int i = 0; i < nCut; ++i) {
        if (!(cut[i] > lo && cut[i] < hi))
            continue;
        int k = n;
        while (k > 1 && pts[k - 1] > cut[i]) {
            pts[k] = pts[k - 1];
            --k;
        }
        pts[k] = cut[i];
        ++n;
    }
    pts[n++] = hi;
    double x0 = lo, t0;
    double e0 = f(x0, &t0);
    if (e0 == 0.0 && t0 < best)
        best = t0;
    for (int g = 1; g <= steps * (n - 1); ++g) {
        const int piece = (g - 1) / steps, k = g - piece * steps;
        const double x1 = k == steps ? pts[piece + 1] : pts[piece] + (pts[piece + 1] - pts[piece]) * k / steps;
        double t1;
        const double e1 = f(x1, &t1);
        if (e1 == 0.0 && t1 < best)
            best = t1;
        if ((e0 < 0.0 && e1 > 0.0) || (e0 > 0.0 && e1 < 0.0)) {
            // Illinois: regula falsi that halves the value kept twice at the same end.
            double a = x0, b = x1, fa = e0, fb = e1, t = t1, err = e1;
            int side = 0;
            for (int it = 0; it < 80; ++it) {
                const double c = (a * fb - b * fa) / (fb - fa);
                const double fc = f(c, &t);
                err = fc;
                if (fc == 0.0)
                    break;
                if ((fc > 0.0) == (fb > 0.0)) {
                    b = c;
                    fb = fc;
                    if (side == -1)
                        fa /= 2.0;
                    side = -1;
                } else {
                    a = c;
                    fa = fc;
                    if (side == 1)
                        fb /= 2.0;
                    side = 1;
                }
                if (std::fabs(b - a) <= 1e-15 * (std::fabs(a) + std::fabs(b)))
                    break;
            }
            // A jump of the error (a change turning its direction) is no root.
            if (std::fabs(err) <= tol && t < best)
                best = t;
        }
        x0 = x1;
        e0 = e1;
    }
    return best;
}

// Duration of the time-optimal move from (s0, v0, a0) to (s1, v1, a1); negative when no
// candidate reaches the target.
inline double PlanDuration(double s0, double v0, double a0, double s1, double v1, double a1, const Limits& L)
{
    const double dist = s1 - s0;
    const double tol = 1e-9 * (1.0 + std::fabs(s0) + std::fabs(s1));
    double best = INFINITY;
    // Cruise at +V or -V.
    for (const double vc : {L.V, -L.V}) {
        const Change c1 = VelChange(v0, a0, vc, 0.0, L);
        const Change c2 = VelChange(vc, 0.0, v1, a1, L);
        const double cruise = (dist - c1.d - c2.d) / vc;
        if (cruise >= 0.0 && c1.t + c2.t + cruise < best)
            best = c1.t + c2.t + cruise;
    }
    // The acceleration passes zero at the peak velocity vp. The changes turn their direction
    // where vp is the velocity of the start's acceleration ramped to zero, and of the
    // target's traced back.
    const double cuts[3] = {0.0, v0 + a0 * std::fabs(a0) / (2.0 * L.J), v1 - a1 * std::fabs(a1) / (2.0 * L.J)};
    best = Search(
        [&](double vp, double* t) {
            const Change c1 = VelChange(v0, a0, vp, 0.0, L);
            const Change c2 = VelChange(vp, 0.0, v1, a1, L);
            *t = c1.t + c2.t;
            return c1.d + c2.d - dist;
        },
        -L.V, L.V, cuts, 3, 2, tol, best);
    // The start's acceleration ramped toward zero up to y, then a change to the target.
    if (a0 != 0.0) {
        const double j = a0 < 0.0 ? L.J : -L.J;
        best = Search(
            [&](double y, double* t) {
                double v = v0, a = a0;
                const double tr = (y - a0) / j;
                const double d = Ramp(v, a, tr, j);
                const Change c = VelChange(v, y, v1, a1, L);
                *t = tr + c.t;
                return d + c.d - dist;
            },
            a0 < 0.0 ? a0 : 0.0, a0 < 0.0 ? 0.0 : a0, nullptr, 0, 4, tol, best);
    }
    // A change to (v, y), then the ramp from y to the target's acceleration, away from zero.
    if (a1 != 0.0) {
        const double j = a1 > 0.0 ? L.J : -L.J;
        best = Search(
            [&](double y, double* t) {
                const double tr = (a1 - y) / j;
                // The velocity at the ramp's start: the ramp run backward from the target.
                const double v = v1 - tr * (a1 - tr * j / 2.0);
                double vv = v, aa = y;
                const double d = Ramp(vv, aa, tr, j);
                const Change c = VelChange(v0, a0, v, y, L);
                *t = c.t + tr;
                return c.d + d - dist;
            },
            a1 < 0.0 ? a1 : 0.0, a1 < 0.0 ? 0.0 : a1, nullptr, 0, 4, tol, best);
    }
    return best < INFINITY ? best : -1.0;
}

}  // namespace peer
