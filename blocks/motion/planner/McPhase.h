// What the planner's sources share: the phase law, the test of their inputs for numbers that
// are not finite, and the bracketed root search of their one-parameter searches (McIllinois).
#pragma once

#include <cmath>
#include <initializer_list>

#include "McPlanner.h"

// A phase of duration t with constant jerk j starting in (s, v, a), in the one form of the
// expression every plan uses.
inline void McAdvance(McSva* st, double t, double j)
{
    st->s = st->s + t * (st->v + t * (st->a / 2.0 + t * j / 6.0));
    st->v = st->v + t * (st->a + t * j / 2.0);
    st->a = st->a + t * j;
}

// The cut points of a phase of duration t with constant jerk j starting with velocity v and
// acceleration a: 0, the times inside (0, t) where the velocity passes zero (in ascending
// order), and t. The sign of the acceleration against the velocity is constant between two
// neighbouring points, so a test of the regime (speed rising or falling) looks at each piece
// once; the acceleration is linear in time, so a piece's ends bound it.
struct McPhaseCuts {
    double t[4];
    int n;
};

inline McPhaseCuts McCutAtZeroVelocity(double a, double v, double j, double t)
{
    McPhaseCuts c{{0.0, t, t, t}, 1};
    // v(tau) = v + a tau + j tau^2 / 2 = 0 inside (0, t).
    if (j != 0.0) {
        const double disc = a * a - 2.0 * j * v;
        if (disc > 0.0) {
            const double r = std::sqrt(disc);
            for (const double tau : {(-a - r) / j, (-a + r) / j})
                if (tau > 0.0 && tau < t)
                    c.t[c.n++] = tau;
        }
    } else if (a != 0.0) {
        const double tau = -v / a;
        if (tau > 0.0 && tau < t)
            c.t[c.n++] = tau;
    }
    if (c.n == 3 && c.t[2] < c.t[1]) {
        const double x = c.t[1];
        c.t[1] = c.t[2];
        c.t[2] = x;
    }
    c.t[c.n++] = t;
    return c;
}

// std::fmax and std::fmin inline: the larger (smaller) of two numbers, the one that is a number
// where the other is NaN, and of two equal ones the second, as glibc's (so with g++ the same bits,
// signed zeros included). The library's are calls, around which the searches' loops spill their
// registers.
inline double McMax(double a, double b)
{
    return a > b || b != b ? a : b;
}

inline double McMin(double a, double b)
{
    return a < b || b != b ? a : b;
}

// True when every value is a finite number. Each planner entry refuses an input that is not
// (-700, or DBL_MAX for a velocity change): a NaN or an infinity would otherwise pass the
// comparisons of the limit tests and come out as a plan of NaNs or infinite times.
inline bool McFinite(std::initializer_list<double> values)
{
    // x * 0 is 0 for a finite x and NaN otherwise: no branch per value, and no loop.
    double z = 0.0;
#pragma GCC unroll 16
    for (const double x : values)
        z += x * 0.0;
    return z == 0.0;
}

// A bracket of a root for McIllinois: values fa at a and fb at b of opposite signs, a and b in
// either order; side the end the last step replaced (1 a, -1 b, 0 none).
struct McBracket {
    double a, fa, b, fb;
    int side = 0;
};

// Where the secant through the bracket's ends meets 0 (regula falsi).
inline double McFalsePosition(const McBracket& br)
{
    return (br.a * br.fb - br.b * br.fa) / (br.fb - br.fa);
}

// How McIllinois ended: its evaluations of f; stopped where stop ended it, failed where f had no
// value at the last point, neither where the cap did; the last point and f there (NaN: none).
struct McIllinoisEnd {
    int evals = 0;
    bool stopped = false;
    bool failed = false;
    double x = NAN, fx = NAN;
};

// The Illinois variant of regula falsi on br, at most cap evaluations: each step evaluates f(x,
// &fx) at x = next(br) (false: no value there, the search ends), replaces the end whose value has
// fx's sign and, where that end was replaced the step before too, halves the other end's value,
// so that the kept end cannot stall the secant; then stop(x, fx, br) true ends the search. An
// fx of 0 replaces the end a where fb > 0, b otherwise. No allocation.
template <class F, class Stop, class Next>
McIllinoisEnd McIllinois(F f, McBracket& br, Stop stop, int cap, Next next)
{
    McIllinoisEnd end;
    while (end.evals < cap) {
        const double x = next(br);
        double fx = NAN;
        ++end.evals;
        const bool ok = f(x, &fx);
        end.x = x;
        end.fx = fx;
        if (!ok) {
            end.failed = true;
            return end;
        }
        if ((fx > 0.0) == (br.fb > 0.0)) {
            br.b = x;
            br.fb = fx;
            if (br.side == -1)
                br.fa /= 2.0;
            br.side = -1;
        } else {
            br.a = x;
            br.fa = fx;
            if (br.side == 1)
                br.fb /= 2.0;
            br.side = 1;
        }
        if (stop(x, fx, br)) {
            end.stopped = true;
            return end;
        }
    }
    return end;
}

// The same, each step at the false position.
template <class F, class Stop>
McIllinoisEnd McIllinois(F f, McBracket& br, Stop stop, int cap)
{
    return McIllinois(f, br, stop, cap, [](const McBracket& b) { return McFalsePosition(b); });
}
