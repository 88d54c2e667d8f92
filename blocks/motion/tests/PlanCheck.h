// Independent integration of planner output for the tests: phase lists and breakpoint lists
// are run exactly (piecewise constant jerk) and sampled at every phase end and at every
// instant where the acceleration passes zero inside a phase, which is where the speed of a
// constant-jerk phase has its extremes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "planner/McPlanner.h"

namespace plancheck {

struct State {
    double s = 0.0;
    double v = 0.0;
    double a = 0.0;
};

inline State Advance(State x, double t, double j)
{
    return State{x.s + x.v * t + x.a * t * t / 2.0 + j * t * t * t / 6.0,
                 x.v + x.a * t + j * t * t / 2.0, x.a + j * t};
}

// Calls f(state) at the start and end of a phase of duration t and jerk j and at the
// interior points where the acceleration is zero (extreme speed) and where the velocity is
// zero (change of regime), and at n evenly spaced interior points.
inline void SamplePhase(State x, double t, double j, const std::function<void(const State&)>& f,
                        int n = 8)
{
    f(x);
    if (t > 0.0) {
        if (j != 0.0) {
            const double tz = -x.a / j;
            if (tz > 0.0 && tz < t)
                f(Advance(x, tz, j));
        }
        for (int i = 1; i < n; ++i)
            f(Advance(x, t * i / n, j));
    }
    f(Advance(x, t, j));
}

struct Sweep {
    State end;
    double maxSpeed = 0.0;
    double total = 0.0;
    bool finite = true;
    bool nonNegative = true;
};

// Runs a jerk-form phase list from (0, v0, a0).
inline Sweep RunPhases(const McSegList& l, double v0, double a0, int from = 0)
{
    Sweep w;
    State x{0.0, v0, a0};
    for (int k = 0; k < l.count; ++k) {
        const McSeg& p = l.seg[k];
        if (!std::isfinite(p.t) || !std::isfinite(p.val))
            w.finite = false;
        if (p.t < 0.0)
            w.nonNegative = false;
        if (k >= from)
            SamplePhase(x, p.t, p.val, [&](const State& y) { w.maxSpeed = std::max(w.maxSpeed, std::fabs(y.v)); });
        x = Advance(x, p.t, p.val);
        w.total += p.t;
    }
    w.end = x;
    return w;
}

// Runs a breakpoint list from (s0, v0); segment k goes from breakpoint k to k + 1 with the
// acceleration linear between them. A segment that ends at DBL_MAX is not run.
// f(state, jerk) is called at the samples of every segment.
inline State RunBreakpoints(const McSegList& l, double s0, double v0,
                            const std::function<void(const State&, double)>& f = nullptr)
{
    State x{s0, v0, l.count > 0 ? l.seg[0].val : 0.0};
    for (int k = 0; k + 1 < l.count; ++k) {
        const McSeg& p = l.seg[k];
        const McSeg& q = l.seg[k + 1];
        if (q.t == DBL_MAX)
            break;
        const double dt = q.t - p.t;
        x.a = p.val;
        if (dt <= 0.0)
            continue;
        const double j = (q.val - p.val) / dt;
        if (f)
            SamplePhase(x, dt, j, [&](const State& y) { f(y, j); });
        x = Advance(x, dt, j);
    }
    if (l.count > 0)
        x.a = l.seg[l.count - 1].val;
    return x;
}

// Seeded uniform numbers for the sweeps.
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(uint64_t seed) : gen(seed) {}
    double U(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
    int I(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    bool Coin(double p = 0.5) { return U(0.0, 1.0) < p; }
};

inline std::string ListText(const McSegList& l)
{
    std::string s;
    char buf[64];
    for (int k = 0; k < l.count; ++k) {
        snprintf(buf, sizeof buf, "(%.10g, %.10g) ", l.seg[k].t, l.seg[k].val);
        s += buf;
    }
    return s;
}

// A count set by the environment variable `name` (a seeded test's seeds or moves), `def` where
// it is unset or not a positive number.
inline int EnvCount(const char* name, int def)
{
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : def;
}

// The limit record the planner tests plan with: position range 100, the given velocity,
// acceleration, deceleration and jerk limits, and the calling block's sample period
// (1 ms unless given).
inline McLimits Lim(double V, double A, double D, double J, double Ts = 0.001)
{
    McLimits l{};
    l.posRange = 100.0;
    l.vMax = V;
    l.aMax = A;
    l.dMax = D;
    l.jMax = J;
    l.sample = Ts;
    return l;
}

}  // namespace plancheck

namespace plancheck {

// A move with A != D that must (or may) turn back, drawn from rng, of one of six kinds in
// turn (kind = index % 6): a start moving away from its target; a start too fast to stop
// before a target just ahead; a start braking at up to D (beyond A where D > A); a start whose velocity is within 1e-3 V of 0 with an acceleration either
// way; a target speeding up or braking at up to its limit behind a moving start; a start
// beyond both (braking beyond A near velocity 0, the target accelerating). Every state is
// admissible: its acceleration within the limit of its regime, its velocity within V with
// the acceleration brought to zero at full jerk (forward for a start, traced back for a
// target). Limits: V over [0.5, 3], A over [0.5, 8], D = A times or divided by [1.2, 4],
// J = 10^[0.5, 3], a period of 1 or 10 ms, posRange 10.
struct TurnMove {
    McSva s, e;
    McLimits lim;
};

inline TurnMove MakeTurnMove(Rng& rng, int index)
{
    const double V = rng.U(0.5, 3), A = rng.U(0.5, 8), J = std::pow(10.0, rng.U(0.5, 3));
    const double D = rng.Coin() ? A * rng.U(1.2, 4) : A / rng.U(1.2, 4);
    McLimits lim = Lim(V, A, D, J, rng.Coin() ? 0.001 : 0.01);
    lim.posRange = 10;
    // forward: +1 for a start, -1 for a target.
    auto admissible = [&](const McSva& x, double forward) {
        const double L = x.a * x.v >= 0.0 ? A : D;
        return std::fabs(x.a) <= L && std::fabs(x.v + forward * x.a * std::fabs(x.a) / (2 * J)) <= V * 0.999;
    };
    auto draw = [&](double s, double v, double a, double forward) {
        McSva x{s, v, a};
        for (int k = 0; k < 64 && !admissible(x, forward); ++k)
            x.v = rng.U(-V, V);
        if (!admissible(x, forward))
            x = McSva{s, 0.0, 0.0};
        return x;
    };
    const double dir = rng.Coin() ? 1.0 : -1.0;
    const double brake = std::fmin(A, D) * rng.U(1.0, std::fmax(A, D) / std::fmin(A, D));
    const double lo = std::fmin(A, D), hi = std::fmax(A, D);
    // A state from position s, velocity v0 + dv x [vLo, vHi] and acceleration a0 + da x [-1, 1],
    // drawn in this order (the arguments of one call are evaluated in no fixed order).
    auto pick = [&](double s, double v0, double dv, double vLo, double vHi, double a0, double da, double forward) {
        const double v = v0 + dv * rng.U(vLo, vHi);
        const double a = a0 + da * rng.U(-1, 1);
        return draw(s, v, a, forward);
    };
    McSva S{}, E{};
    switch (index % 6) {
    case 0:  // moving away
        S = pick(0.0, 0.0, -dir * V, 0.05, 1, 0.0, lo, 1.0);
        if (rng.Coin()) {
            E = McSva{dir * rng.U(0, 2), 0, 0};
        } else {
            const double s = dir * rng.U(0, 2);
            E = pick(s, 0.0, 1.0, -V, V, 0.0, lo, -1.0);
        }
        break;
    case 1:  // too fast to stop
        S = pick(0.0, 0.0, dir * V, 0.3, 1, 0.0, dir * lo, 1.0);
        if (rng.Coin()) {
            E = McSva{dir * rng.U(0, 0.3), 0, 0};
        } else {
            const double s = dir * rng.U(-0.3, 0.3);
            E = pick(s, 0.0, -dir, 0, V, 0.0, lo, -1.0);
        }
        break;
    case 2: {  // braking at up to D
        S = pick(0.0, 0.0, dir * V, 0.01, 1, -dir * std::fmin(brake, D), 0.0, 1.0);
        const double s = -dir * rng.U(0, 3);
        E = pick(s, 0.0, -dir, 0, V, 0.0, hi, -1.0);
        break;
    }
    case 3: {  // velocity near 0
        const double v = dir * rng.U(0, 1e-3) * V;
        S = McSva{0.0, v, lo * rng.U(-1, 1)};
        const double s = rng.U(-2, 2);
        E = pick(s, 0.0, 1.0, -V, V, 0.0, hi, -1.0);
        break;
    }
    case 4: {  // target with an acceleration behind a moving start
        S = pick(0.0, 0.0, dir * V, 0, 1, 0.0, lo, 1.0);
        const double s = -dir * rng.U(0, 2);
        E = pick(s, 0.0, 1.0, -V, V, 0.0, hi, -1.0);
        break;
    }
    default: {  // braking beyond A close to velocity 0, the target accelerating
        S = pick(0.0, 0.0, dir * V, 0, 0.1, -dir * std::fmin(brake, D), 0.0, 1.0);
        const double s = rng.U(-1, 1);
        E = pick(s, 0.0, 1.0, -V, V, 0.0, hi, -1.0);
        break;
    }
    }
    return TurnMove{S, E, lim};
}

}  // namespace plancheck
