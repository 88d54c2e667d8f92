// An independent time-optimal jerk-limited planner, the peer of mcPlanJerkLimited in the
// planner's tests and benchmarks: from (s, v, a) to (s, v, a) with |v| <= V and |j| <= J,
// the accelerations bounded by the direction of the move (those pointing toward the target
// by A, those pointing away from it by D; a move in the negative direction is solved as its
// mirror image, with the same A and D), between states whose velocity stays within V when
// their acceleration is brought to zero at full jerk (forward from the start, backward to the
// target).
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
// A candidate counts only when its profile, run phase by phase, keeps every limit: the speed
// within V, the accelerations within their bounds, and, while the velocity points away from
// the target, within the limit of their regime as well (A while the speed rises, D while it
// falls: the smaller of the two there); and when it ends in the target state. The shortest
// candidate that counts is the plan. Duration only: the tests and benchmarks compare times.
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

// The phases (duration, jerk) of a candidate.
struct Profile {
    int n = 0;
    double t[8] = {};
    double j[8] = {};
    void Add(double dt, double jerk)
    {
        if (dt > 0.0 && n < 8) {
            t[n] = dt;
            j[n++] = jerk;
        }
    }
};

// Phase of duration t at jerk j from (v, a): distance added, v and a advanced.
inline double Ramp(double& v, double& a, double t, double j)
{
    const double d = t * (v + t * (a / 2.0 + t * j / 6.0));
    v += t * (a + t * j / 2.0);
    a += t * j;
    return d;
}

// Time-optimal velocity change (v0, a0) -> (v1, a1) with a in [-D, A]; its phases go to p.
inline Change VelChange(double v0, double a0, double v1, double a1, const Limits& L, Profile* p = nullptr)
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
    if (p != nullptr) {
        p->Add(t1, j);
        p->Add(th, 0.0);
        p->Add(t3, -j);
    }
    double v = v0, a = a0;
    double d = Ramp(v, a, t1, j);
    d += Ramp(v, a, th, 0.0);
    d += Ramp(v, a, t3, -j);
    return Change{t1 + th + t3, d};
}

// True when the profile run from (v0, a0) keeps the limits (each within 1e-6 of itself) and
// ends in (v1, a1): the speed within V at the phase ends and where a ramp's acceleration
// passes zero; the acceleration within [-D, A], and within the smaller of A and D where the
// velocity is negative (the move runs toward positive positions). A phase's acceleration is
// linear, so the ends of its pieces between the zeros of the velocity decide.
inline bool Keeps(const Profile& p, double v0, double a0, double v1, double a1, const Limits& L)
{
    const double f = 1.0 + 1e-6;
    const double vCap = L.V * f + 1e-12, lo = -L.D * f - 1e-12, hi = L.A * f + 1e-12;
    const double back = std::fmin(L.A, L.D) * f + 1e-12;
    double v = v0, a = a0;
    auto accOk = [&](double x, bool away) { return x >= lo && x <= hi && (!away || std::fabs(x) <= back); };
    for (int k = 0; k < p.n; ++k) {
        const double t = p.t[k], j = p.j[k];
        double cut[4] = {0.0, t, t, t};
        int m = 1;
        if (j != 0.0) {
            const double tz = -a / j;
            if (tz > 0.0 && tz < t && std::fabs(v + a * tz / 2.0) > vCap)
                return false;
            const double disc = a * a - 2.0 * j * v;
            if (disc > 0.0) {
                const double r = std::sqrt(disc);
                for (const double tau : {(-a - r) / j, (-a + r) / j})
                    if (tau > 0.0 && tau < t)
                        cut[m++] = tau;
            }
        } else if (a != 0.0 && -v / a > 0.0 && -v / a < t) {
            cut[m++] = -v / a;
        }
        if (m == 3 && cut[2] < cut[1]) {
            const double c = cut[1];
            cut[1] = cut[2];
            cut[2] = c;
        }
        cut[m++] = t;
        for (int i = 0; i + 1 < m; ++i) {
            double vm = v, am = a;
            Ramp(vm, am, (cut[i] + cut[i + 1]) / 2.0, j);
            if (!accOk(a + j * cut[i], vm < 0.0) || !accOk(a + j * cut[i + 1], vm < 0.0))
                return false;
        }
        Ramp(v, a, t, j);
        if (std::fabs(v) > vCap)
            return false;
    }
    return accOk(a0, v0 < 0.0) && std::fabs(v0) <= vCap && std::fabs(v - v1) <= 1e-6 * L.V && std::fabs(a - a1) <= 1e-6 * (L.A + L.D);
}

// Smallest time of the one-parameter family f over [lo, hi], no larger than best: f(x, &t, p)
// returns the distance error of the candidate x and its time in t, and its phases in p when p
// is not null; every zero of the error whose profile keeps the limits (keeps(p)) is a
// candidate (an error within tol). The error is smooth between the points of cut[0, nCut)
// (where a change turns its direction or its velocity passes zero): the search looks for
// sign changes on a grid that holds them, steps per piece, and solves each one.
template <class F, class K>
double Search(F f, K keeps, double lo, double hi, const double* cut, int nCut, int steps, double tol, double best)
{
    auto take = [&](double x, double t) {
        Profile p;
        double tt;
        f(x, &tt, &p);
        if (t < best && keeps(p))
            best = t;
    };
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
    double e0 = f(x0, &t0, nullptr);
    if (e0 == 0.0)
        take(x0, t0);
    for (int g = 1; g <= steps * (n - 1); ++g) {
        const int piece = (g - 1) / steps, k = g - piece * steps;
        const double x1 = k == steps ? pts[piece + 1] : pts[piece] + (pts[piece + 1] - pts[piece]) * k / steps;
        double t1;
        const double e1 = f(x1, &t1, nullptr);
        if (e1 == 0.0)
            take(x1, t1);
        if ((e0 < 0.0 && e1 > 0.0) || (e0 > 0.0 && e1 < 0.0)) {
            // Illinois: regula falsi that halves the value kept twice at the same end.
            double a = x0, b = x1, fa = e0, fb = e1, t = t1, err = e1, c = x1;
            int side = 0;
            for (int it = 0; it < 80; ++it) {
                c = (a * fb - b * fa) / (fb - fa);
                const double fc = f(c, &t, nullptr);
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
            if (std::fabs(err) <= tol)
                take(c, t);
        }
        x0 = x1;
        e0 = e1;
    }
    return best;
}

// The move from (0, v0, a0) over dist >= 0 to (v1, a1) (see PlanDuration).
inline double PlanForward(double dist, double v0, double a0, double v1, double a1, const Limits& L, double tol)
{
    double best = INFINITY;
    auto keeps = [&](const Profile& p) { return Keeps(p, v0, a0, v1, a1, L); };
    // Cruise at +V or -V.
    for (const double vc : {L.V, -L.V}) {
        Profile p;
        const Change c1 = VelChange(v0, a0, vc, 0.0, L, &p);
        Profile q;
        const Change c2 = VelChange(vc, 0.0, v1, a1, L, &q);
        const double cruise = (dist - c1.d - c2.d) / vc;
        p.Add(cruise, 0.0);
        for (int k = 0; k < q.n; ++k)
            p.Add(q.t[k], q.j[k]);
        if (cruise >= 0.0 && c1.t + c2.t + cruise < best && keeps(p))
            best = c1.t + c2.t + cruise;
    }
    // The acceleration passes zero at the peak velocity vp. The changes turn their direction
    // where vp is the velocity of the start's acceleration ramped to zero, and of the
    // target's traced back.
    const double cuts[3] = {0.0, v0 + a0 * std::fabs(a0) / (2.0 * L.J), v1 - a1 * std::fabs(a1) / (2.0 * L.J)};
    best = Search(
        [&](double vp, double* t, Profile* p) {
            const Change c1 = VelChange(v0, a0, vp, 0.0, L, p);
            const Change c2 = VelChange(vp, 0.0, v1, a1, L, p);
            *t = c1.t + c2.t;
            return c1.d + c2.d - dist;
        },
        keeps, -L.V, L.V, cuts, 3, 2, tol, best);
    // The start's acceleration ramped toward zero up to y, then a change to the target.
    if (a0 != 0.0) {
        const double j = a0 < 0.0 ? L.J : -L.J;
        best = Search(
            [&](double y, double* t, Profile* p) {
                double v = v0, a = a0;
                const double tr = (y - a0) / j;
                const double d = Ramp(v, a, tr, j);
                if (p != nullptr)
                    p->Add(tr, j);
                const Change c = VelChange(v, y, v1, a1, L, p);
                *t = tr + c.t;
                return d + c.d - dist;
            },
            keeps, a0 < 0.0 ? a0 : 0.0, a0 < 0.0 ? 0.0 : a0, nullptr, 0, 4, tol, best);
    }
    // A change to (v, y), then the ramp from y to the target's acceleration, away from zero.
    if (a1 != 0.0) {
        const double j = a1 > 0.0 ? L.J : -L.J;
        best = Search(
            [&](double y, double* t, Profile* p) {
                const double tr = (a1 - y) / j;
                // The velocity at the ramp's start: the ramp run backward from the target.
                const double v = v1 - tr * (a1 - tr * j / 2.0);
                double vv = v, aa = y;
                const double d = Ramp(vv, aa, tr, j);
                const Change c = VelChange(v0, a0, v, y, L, p);
                if (p != nullptr)
                    p->Add(tr, j);
                *t = c.t + tr;
                return c.d + d - dist;
            },
            keeps, a1 < 0.0 ? a1 : 0.0, a1 < 0.0 ? 0.0 : a1, nullptr, 0, 4, tol, best);
    }
    return best;
}

// Duration of the time-optimal move from (s0, v0, a0) to (s1, v1, a1); negative when no
// candidate reaches the target within the limits.
inline double PlanDuration(double s0, double v0, double a0, double s1, double v1, double a1, const Limits& L)
{
    const double tol = 1e-9 * (1.0 + std::fabs(s0) + std::fabs(s1));
    const double best = s1 >= s0 ? PlanForward(s1 - s0, v0, a0, v1, a1, L, tol)
                                 : PlanForward(s0 - s1, -v0, -a0, -v1, -a1, L, tol);
    return best < INFINITY ? best : -1.0;
}

}  // namespace peer
