// One fixture for every machine's kinematic function: a machine is its function with a fixed
// geometry, its coordinate counts and a seeded source of machine positions in the branch its
// inverse transformation chooses. Over such poses the fixture checks
//   - the round trips forward(inverse(x)) = x and inverse(forward(q)) = q, also with rates and
//     accelerations (mode 6 then mode 10, and back);
//   - the rate and acceleration modes in both directions against central differences of the
//     position maps along a parabola in time (an oracle that shares no formula with them);
//   - that a mode writes its own blocks only (the fourth block only with zeros in modes 6, 10,
//     or the machine's holding loads where it has them) and never a value that is not a finite
//     number.
// A machine whose forward transformation gives positions only (zeros for the rest of out)
// takes part in the checks of its inverse direction and its positions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "PlanCheck.h"
#include "geometry/McFrame.h"

namespace kintest {

using plancheck::Rng;
using Vec = std::vector<double>;

constexpr double kSentinel = -77.0;

struct Machine {
    std::string name;
    int nMcs, nAcs;
    // The kinematic function with the machine's geometry.
    std::function<XRESULT(int mode, const double* in, double* out)> kin;
    // A machine position (nMcs values) whose axis positions the inverse gives back.
    std::function<Vec(Rng&)> pose;
    // Per axis coordinate: 0, or the period (2 pi or the angle unit's revolution) up to which
    // two axis positions are the same.
    Vec acsPeriod;
    double acsScale = 1.0;  // size of the axis values (the angle unit), for the tolerances
    double rate = 0.5;  // size of the random rates and accelerations (machine side)
    bool positionsOnlyForward = false;  // modes 8-10 write positions, then zeros up to 4 nMcs
    bool holdingLoads = false;          // mode 6 writes the fourth block (any finite values)
};

// Blocks of n values a mode reads and writes.
inline int ModeBlocks(int mode) { return mode == 4 || mode == 8 ? 1 : mode == 5 || mode == 9 ? 2 : 3; }

// One call into a buffer of sentinels; checks the blocks written and that every written value
// is finite. out is resized to the blocks of the mode.
inline XRESULT Call(const Machine& m, int mode, const Vec& in, Vec* out)
{
    const int nOut = mode < 7 ? m.nAcs : m.nMcs, nb = ModeBlocks(mode);
    Vec o(4 * nOut + 2, kSentinel);
    Vec x = in;
    x.resize(4 * (mode < 7 ? m.nMcs : m.nAcs), 0.0);
    const XRESULT r = m.kin(mode, x.data(), o.data());
    for (int i = 0; i < nb * nOut; ++i) {
        EXPECT_TRUE(std::isfinite(o[i])) << m.name << " mode " << mode << " value " << i;
        EXPECT_TRUE(r != XR_OK || o[i] != kSentinel) << m.name << " mode " << mode << " left " << i;
    }
    const bool zeros = mode > 7 && m.positionsOnlyForward && r == XR_OK;
    for (int i = nb * nOut; i < 4 * nOut + 2; ++i) {
        const bool fourth = i >= 3 * nOut && i < 4 * nOut;
        if (zeros && i < 4 * nOut) {
            EXPECT_EQ(o[i], 0.0) << m.name << " mode " << mode << " value " << i;
        } else if (nb == 3 && fourth && mode == 6 && m.holdingLoads) {
            EXPECT_TRUE(std::isfinite(o[i])) << m.name << " holding load " << i;
        } else {
            const bool zeroFourth = nb == 3 && fourth && o[i] == 0.0;
            EXPECT_TRUE(o[i] == kSentinel || zeroFourth) << m.name << " mode " << mode << " wrote " << i;
        }
    }
    o.resize(static_cast<size_t>(nb * nOut));
    *out = o;
    return r;
}
inline Vec Must(const Machine& m, int mode, const Vec& in)
{
    Vec out;
    EXPECT_EQ(Call(m, mode, in, &out), XR_OK) << m.name << " mode " << mode;
    return out;
}

// |a - b| within tol (times acsScale for axis values; relative: times that plus |b|), the axis
// positions (when acs and the leading block is compared) up to their periods.
inline void ExpectSame(const Machine& m, bool acs, const Vec& a, const Vec& b, double tol, const std::string& what,
                       bool positions = true, bool relative = false)
{
    ASSERT_EQ(a.size(), b.size());
    const int n = acs ? m.nAcs : m.nMcs;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = a[i] - b[i];
        const double p = acs && positions && static_cast<int>(i) < n ? m.acsPeriod[i] : 0.0;
        if (p > 0.0)
            d = std::remainder(d, p);
        EXPECT_LE(std::fabs(d), tol * ((acs ? m.acsScale : 1.0) + (relative ? std::fabs(b[i]) : 0.0)))
            << m.name << " " << what << " value " << i << ": " << a[i] << " against " << b[i];
    }
}

inline Vec Join(const Vec& s, const Vec& v, const Vec& a)
{
    Vec x = s;
    x.insert(x.end(), v.begin(), v.end());
    x.insert(x.end(), a.begin(), a.end());
    return x;
}
inline Vec Part(const Vec& x, int k, int n) { return Vec(x.begin() + k * n, x.begin() + (k + 1) * n); }
inline Vec RandomVec(Rng& rng, int n, double r)
{
    Vec v(static_cast<size_t>(n));
    for (double& e : v)
        e = rng.U(-r, r);
    return v;
}

// Round trips of positions and of whole states over nPoses seeded poses.
inline void RoundTrips(const Machine& m, uint64_t seed, int nPoses = 100)
{
    Rng rng(seed);
    for (int k = 0; k < nPoses; ++k) {
        const Vec x = m.pose(rng);
        const Vec q = Must(m, 4, x);
        ExpectSame(m, false, Must(m, 8, q), x, 1e-9, "forward(inverse(x))");
        ExpectSame(m, true, Must(m, 4, Must(m, 8, q)), q, 1e-9, "inverse(forward(q))");
        const Vec X = Join(x, RandomVec(rng, m.nMcs, m.rate), RandomVec(rng, m.nMcs, m.rate));
        const Vec Q = Must(m, 6, X);
        if (m.positionsOnlyForward) {
            ExpectSame(m, false, Must(m, 10, Q), Join(x, Vec(m.nMcs, 0.0), Vec(m.nMcs, 0.0)), 1e-9,
                       "mode 10 of mode 6: positions, no rates");
            ExpectSame(m, true, Must(m, 5, Vec(X.begin(), X.begin() + 2 * m.nMcs)),
                       Vec(Q.begin(), Q.begin() + 2 * m.nAcs), 1e-12, "mode 5");
            continue;
        }
        ExpectSame(m, false, Must(m, 10, Q), X, 1e-8, "mode 10 of mode 6");
        ExpectSame(m, true, Must(m, 6, Must(m, 10, Q)), Q, 1e-8, "mode 6 of mode 10");
        // The lower modes give the leading blocks of mode 6 and 10.
        ExpectSame(m, true, Must(m, 5, Vec(X.begin(), X.begin() + 2 * m.nMcs)), Vec(Q.begin(), Q.begin() + 2 * m.nAcs),
                   1e-12, "mode 5");
        ExpectSame(m, false, Must(m, 9, Vec(Q.begin(), Q.begin() + 2 * m.nAcs)),
                   Vec(X.begin(), X.begin() + 2 * m.nMcs), 1e-8, "mode 9");
    }
}

// Rates and accelerations of both directions against central differences of the position
// maps along p(t) = p + v t + a t^2 / 2 at t = 0.
inline void AgainstDifferences(const Machine& m, uint64_t seed, int nPoses = 60)
{
    constexpr double h = 1e-4;
    Rng rng(seed);
    for (int k = 0; k < nPoses; ++k) {
        const Vec x = m.pose(rng);
        const Vec q = Must(m, 4, x);
        for (const bool inverse : {true, false}) {
            if (!inverse && m.positionsOnlyForward)
                continue;
            const int n = inverse ? m.nMcs : m.nAcs, nOut = inverse ? m.nAcs : m.nMcs;
            const double r = inverse ? m.rate : m.rate * m.acsScale;
            const Vec p = inverse ? x : q, v = RandomVec(rng, n, r), a = RandomVec(rng, n, r);
            auto at = [&](double t) {
                Vec s(static_cast<size_t>(n));
                for (int i = 0; i < n; ++i)
                    s[i] = p[i] + v[i] * t + a[i] * t * t / 2.0;
                return Must(m, inverse ? 4 : 8, s);
            };
            const Vec lo = at(-h), mid = at(0.0), hi = at(h);
            Vec fd(static_cast<size_t>(3 * nOut));
            for (int i = 0; i < nOut; ++i) {
                double dl = mid[i] - lo[i], dh = hi[i] - mid[i];
                const double per = inverse ? m.acsPeriod[i] : 0.0;
                if (per > 0.0) {
                    dl = std::remainder(dl, per);
                    dh = std::remainder(dh, per);
                }
                fd[i] = mid[i];
                fd[nOut + i] = (dl + dh) / (2.0 * h);
                fd[2 * nOut + i] = (dh - dl) / (h * h);
            }
            const Vec got = Must(m, inverse ? 6 : 10, Join(p, v, a));
            ExpectSame(m, inverse, Part(got, 0, nOut), Part(fd, 0, nOut), 1e-12, "position");
            // The differences' truncation grows with the values (large joint rates near a
            // machine's singular poses).
            ExpectSame(m, inverse, Part(got, 1, nOut), Part(fd, 1, nOut), 1e-6, "rate", false, true);
            ExpectSame(m, inverse, Part(got, 2, nOut), Part(fd, 2, nOut), 2e-5, "acceleration", false, true);
        }
    }
}

}  // namespace kintest
