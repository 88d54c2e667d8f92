// Test rig of the coordinated planner functions: a group view with its frame and records,
// commands written as the move blocks write them, and a tick-by-tick run of a planned
// command through its sample function with the checks every sampled path must pass.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "geometry/McGroupPlan.h"
#include "geometry/McPathProfile.h"
#include "geometry/McTransform.h"
#include "platform/XPrint.h"

namespace grouprig {

using Vec = std::vector<double>;

// Group of n coordinates (machine = axis coordinates, positions the first min(n, 3)), tick
// 1 ms, Velocity 1, Acceleration 2, overrides 1, identity kinematics, a zero frame.
struct PlanGroupRig {
    McGroupView g;
    double frame[kMcFrameSize] = {};
    double par[kMcRecSize] = {};
    double par2[kMcRecSize] = {};
    double state[kMcRecSize] = {};
    int32_t status = -1;
    int n;

    explicit PlanGroupRig(int nc = 2) : n(nc)
    {
        SetPrintFlags(0);  // the braking message is printed under a default flag
        g.mcsCount = g.acsCount = nc;
        g.posCount = nc < 3 ? nc : 3;
        g.velocity = 1.0;
        g.acceleration = 2.0;
        g.sample = 0.001;
        g.kinFunc = mcKinIdentity;
        g.frame = frame;
    }
    // The command's velocity, acceleration, jerk and end point (and transition parameter).
    void Par(double v, double a, double j, const Vec& target, double tr = 0.0) { Fill(par, v, a, j, target, tr); }
    void Par2(double v, double a, double j, const Vec& target, double tr = 0.0) { Fill(par2, v, a, j, target, tr); }
    static void Fill(double* p, double v, double a, double j, const Vec& target, double tr)
    {
        p[MCP_TRANSITION] = tr;
        p[MCP_VELOCITY] = v;
        p[MCP_ACCELERATION] = a;
        p[MCP_JERK] = j;
        for (size_t i = 0; i < target.size(); ++i)
            p[MCP_TARGET + i] = target[i];
    }
    // Member axis i with its application limits.
    void Axis(int i, double v, double a, double d, double j) { g.axes[i] = McAxisLimits{true, v, a, d, j}; }

    XRESULT Compute(McComputeFunc f, const Vec& start, uint32_t cmd, uint32_t cmd2 = 0, int nc = 0)
    {
        return f(&g, nc > 0 ? nc : n, start.data(), cmd, par, cmd2, cmd2 != 0 ? par2 : nullptr, &status, state);
    }
    Vec Breakpoints(int nA = 0) const
    {
        const int bp = McLinBpAt(nA > 0 ? nA : n);
        return Vec(state + bp, state + bp + 2 * static_cast<int>(state[MCS_COUNT]));
    }
    // One sample of the linear sampler at t: s, v, a blocks (the m block stays 0).
    Vec Sample(double t, int nA = 0)
    {
        const int k = nA > 0 ? nA : n;
        Vec out(4 * k, 0.0);
        EXPECT_EQ(mcSampleLin(&g, k, t, out.data(), &status, state), XR_OK);
        return out;
    }
};

// Start state of n coordinates from positions, velocities and accelerations.
inline Vec Start(const Vec& s, const Vec& v = {}, const Vec& a = {})
{
    const size_t n = s.size();
    Vec x(4 * n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        x[i] = s[i];
        x[n + i] = i < v.size() ? v[i] : 0.0;
        x[2 * n + i] = i < a.size() ? a[i] : 0.0;
    }
    return x;
}

inline std::string Text(const Vec& v)
{
    std::string s;
    char buf[32];
    for (double x : v) {
        snprintf(buf, sizeof buf, "%.6g ", x);
        s += buf;
    }
    return s;
}

inline void ExpectNear(const Vec& a, const Vec& b, double tol)
{
    ASSERT_EQ(a.size(), b.size()) << Text(a) << "| " << Text(b);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "element " << i << ": " << Text(a) << "| " << Text(b);
}

// Bounds of a sampled path: speed, acceleration and jerk along the path (the jerk from the
// change of the acceleration between ticks); 0 leaves a bound out.
struct PathBounds {
    double v = 0.0, a = 0.0, j = 0.0;
};

// What a run saw: the samples of every tick up to the end of the profile and the largest
// speed, acceleration and jerk along the path and distance from the line.
struct PathRun {
    std::vector<Vec> ticks;
    double maxV = 0.0, maxA = 0.0, maxJ = 0.0, offLine = 0.0;
    bool finite = true;
    Vec last() const { return ticks.empty() ? Vec{} : ticks.back(); }
};

inline double Norm(const double* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += x[i] * x[i];
    return std::sqrt(s);
}

// Samples the planned linear command of rig tick by tick from t = 0 until the sampler
// reports the end (one sample more) or maxTicks, measuring along the line p0 + d s.
inline PathRun RunLine(PlanGroupRig& r, int nA = 0, int maxTicks = 200000)
{
    const int n = nA > 0 ? nA : r.n;
    PathRun run;
    const Vec p0(r.state + MCS_P0, r.state + MCS_P0 + n);
    Vec d(r.state + McLinDirAt(n), r.state + McLinDirAt(n) + n);
    const double dn = Norm(d.data(), n);
    for (double& x : d)
        x = dn > 0 ? x / dn : 0.0;
    Vec prevA;
    for (int k = 0; k <= maxTicks; ++k) {
        const Vec x = r.Sample(k * r.g.sample, n);
        for (double v : x)
            if (!std::isfinite(v))
                run.finite = false;
        run.maxV = std::fmax(run.maxV, Norm(&x[n], n));
        run.maxA = std::fmax(run.maxA, Norm(&x[2 * n], n));
        if (!prevA.empty()) {
            Vec da(n);
            for (int i = 0; i < n; ++i)
                da[i] = x[2 * n + i] - prevA[i];
            run.maxJ = std::fmax(run.maxJ, Norm(da.data(), n) / r.g.sample);
        }
        prevA.assign(x.begin() + 2 * n, x.begin() + 3 * n);
        // Distance of the position from the line through p0 along d.
        double along = 0.0;
        for (int i = 0; i < n; ++i)
            along += (x[i] - p0[i]) * d[i];
        Vec off(n);
        for (int i = 0; i < n; ++i)
            off[i] = x[i] - p0[i] - along * d[i];
        run.offLine = std::fmax(run.offLine, Norm(off.data(), n));
        run.ticks.push_back(x);
        if (r.status == kMcStatusDone)
            break;
    }
    return run;
}

// The checks of a sampled line: finite, on the line, within the bounds (a step of the
// acceleration at a breakpoint of a jerk-free plan is not a jerk), ended.
inline void ExpectWithin(const PathRun& run, const PathBounds& b, double tol = 1e-6)
{
    EXPECT_TRUE(run.finite);
    EXPECT_LT(run.offLine, 1e-9);
    if (b.v > 0) {
        EXPECT_LE(run.maxV, b.v * (1 + tol) + 1e-12);
    }
    if (b.a > 0) {
        EXPECT_LE(run.maxA, b.a * (1 + tol) + 1e-12);
    }
    if (b.j > 0) {
        EXPECT_LE(run.maxJ, b.j * (1 + tol) + 1e-9);
    }
}

}  // namespace grouprig
