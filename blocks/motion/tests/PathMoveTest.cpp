// Path moves: rational B-splines against de Boor's algorithm written here and a rational
// circle, the span search at the ends of the range, the worked path with its step checks,
// the braking law of a stop, a recompute, and the paths that are refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "PlanGroupRig.h"
#include "PlanCheck.h"

namespace {

using namespace grouprig;
using plancheck::Rng;

// A path and the arrays it points into.
struct PathArrays {
    Vec ctrl, weights, knots, coef, times;
    McSplinePath path;
    PathArrays(int degree, int dim, Vec c, Vec w, Vec k, Vec law, Vec t)
        : ctrl(std::move(c)), weights(std::move(w)), knots(std::move(k)), coef(std::move(law)), times(std::move(t))
    {
        Bind(degree, dim);
    }
    PathArrays(const PathArrays& o) : ctrl(o.ctrl), weights(o.weights), knots(o.knots), coef(o.coef), times(o.times)
    {
        Bind(o.path.degree, o.path.dim);
    }
    void Bind(int degree, int dim)
    {
        path.ctrl = ctrl.data();
        path.weights = weights.data();
        path.knots = knots.data();
        path.coef = coef.data();
        path.times = times.data();
        path.degree = degree;
        path.dim = dim;
        path.nCtrl = static_cast<int32_t>(weights.size());
        path.nSeg = static_cast<int32_t>(times.size()) - 1;
    }
};

// The worked path: a Bezier curve of degree 5 from (0, 0) to (5, 1), u = tau over 1 s.
PathArrays Worked(Vec law = {0, 1, 0, 0, 0, 0})
{
    return PathArrays(5, 2, {0, 1, 2, 3, 4, 5, 0, 0, 0, 1, 1, 1}, Vec(6, 1.0), {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1},
                      std::move(law), {0, 1});
}

PlanGroupRig PathRig(const PathArrays& p)
{
    PlanGroupRig r;
    r.g.velocity = 10;
    r.g.acceleration = 100;
    r.g.path = &p.path;
    return r;
}

constexpr uint32_t kPathMcs = MCC_MCS | MCK_PATH;

Vec SampleAt(PlanGroupRig& r, double t, XRESULT want = XR_OK)
{
    Vec out(8, 0.0);
    EXPECT_EQ(mcSampleSpline(&r.g, 2, t, out.data(), &r.status, r.state), want);
    return out;
}

TEST(PathMove, WorkedExample)
{
    const PathArrays p = Worked();
    PlanGroupRig r = PathRig(p);
    ASSERT_EQ(r.Compute(mcComputeSpline, Start({0, 0}, {5, 0}), kPathMcs), XR_OK);
    EXPECT_EQ(r.status, 0x2006 << 12);
    ExpectNear({r.par[4], r.par[5]}, {5, 1}, 1e-15);
    const Vec q = SampleAt(r, 0.25);
    ExpectNear({q[0], q[1]}, {1.25, 0.103515625}, 1e-15);
    ExpectNear({q[2], q[3]}, {5.0, 1.0575}, 0.005);
    ExpectNear({q[4], q[5]}, {0.0, 5.625}, 0.01);
    for (double t : {1.0, 1.5}) {
        const Vec e = SampleAt(r, t);
        ExpectNear({e[0], e[1]}, {5, 1}, 1e-15);
        EXPECT_EQ(r.status, kMcStatusDone);
        EXPECT_EQ(r.state[MCS_PATH_TIME], t);
    }

    // A start off the path by more than one tick at Velocity, or off its velocity by more
    // than one tick at Acceleration, is refused.
    const struct {
        Vec s, v;
    } off[] = {{{0.02, 0}, {5, 0}}, {{0, 0}, {4.8, 0}}};
    for (const auto& o : off) {
        PlanGroupRig x = PathRig(p);
        x.status = -1;
        EXPECT_EQ(x.Compute(mcComputeSpline, Start(o.s, o.v), kPathMcs), XR_MC_STEP_CHANGE);
        EXPECT_EQ(x.status, -1);
    }
}

TEST(PathMove, EvaluationRange)
{
    const PathArrays p = Worked();
    const struct {
        double u;
        XRESULT result;
        Vec point;
    } rows[] = {
        {0.0, XR_OK, {0, 0}},      {1.0, XR_OK, {5, 1}},       {0.5, XR_OK, {2.5, 0.5}},
        {1.001, XR_OK, {}},        {-0.001, XR_OK, {}},        {1.0011, XR_INVALID_PARAM, {}},
        {-0.0011, XR_INVALID_PARAM, {}}, {NAN, XR_INVALID_PARAM, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "u " << row.u);
        Vec out(6, 7.0);
        EXPECT_EQ(mcSplineEval(out.data(), &p.path, row.u, true), row.result);
        if (row.result != XR_OK) {
            EXPECT_EQ(out, Vec(6, 7.0));
            continue;
        }
        if (!row.point.empty())
            ExpectNear({out[0], out[1]}, row.point, 1e-15);
        // At u = 1 the first derivative is the forward difference toward 1.001.
        EXPECT_TRUE(std::isfinite(out[2]) && std::isfinite(out[4]));
    }
}

// Rational de Boor in homogeneous coordinates: an evaluation independent of the one under
// test (no basis functions, no span bisection).
Vec DeBoor(const PathArrays& p, double u)
{
    const int deg = p.path.degree, nc = p.path.nCtrl, dim = p.path.dim;
    int s = deg;
    while (s < nc - 1 && !(u < p.knots[s + 1]))
        ++s;
    std::vector<Vec> d(deg + 1, Vec(dim + 1));
    for (int j = 0; j <= deg; ++j) {
        const int i = s - deg + j;
        for (int c = 0; c < dim; ++c)
            d[j][c] = p.ctrl[c * nc + i] * p.weights[i];
        d[j][dim] = p.weights[i];
    }
    for (int r = 1; r <= deg; ++r)
        for (int j = deg; j >= r; --j) {
            const int i = s - deg + j;
            const double a = (u - p.knots[i]) / (p.knots[i + deg + 1 - r] - p.knots[i]);
            for (int c = 0; c <= dim; ++c)
                d[j][c] = (1 - a) * d[j - 1][c] + a * d[j][c];
        }
    Vec pt(dim);
    for (int c = 0; c < dim; ++c)
        pt[c] = d[deg][c] / d[deg][dim];
    return pt;
}

TEST(PathMove, SplinesEqualDeBoor)
{
    Rng rng(1101);
    for (int rep = 0; rep < 200; ++rep) {
        const int deg = rng.I(1, 9), nc = deg + 1 + rng.I(0, 8), dim = rng.I(1, 6);
        Vec ctrl(nc * dim), w(nc), knots;
        for (double& x : ctrl)
            x = rng.U(-3, 3);
        for (double& x : w)
            x = rng.U(0.2, 3);
        for (int i = 0; i <= deg; ++i)
            knots.push_back(0.0);
        Vec inner;
        for (int i = 0; i < nc - deg - 1; ++i)
            inner.push_back(rng.U(0.05, 0.95));
        std::sort(inner.begin(), inner.end());
        knots.insert(knots.end(), inner.begin(), inner.end());
        for (int i = 0; i <= deg; ++i)
            knots.push_back(1.0);
        const PathArrays p(deg, dim, ctrl, w, knots, Vec(deg + 1, 0.0), {0, 1});
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 1101 degree " << deg << " nCtrl " << nc);
        for (int k = 0; k < 20; ++k) {
            const double u = k == 0 ? 0.0 : k == 1 ? 1.0 : rng.U(0, 1);
            Vec out(dim);
            ASSERT_EQ(mcSplineEval(out.data(), &p.path, u, false), XR_OK);
            ExpectNear(out, DeBoor(p, u), 1e-10);
        }
    }
}

TEST(PathMove, RationalQuarterCircle)
{
    const double h = std::sqrt(0.5);
    const PathArrays p(2, 2, {1, 1, 0, 0, 1, 1}, {1, h, 1}, {0, 0, 0, 1, 1, 1}, {0, 1, 0}, {0, 1});
    for (int k = 0; k <= 100; ++k) {
        Vec out(2);
        ASSERT_EQ(mcSplineEval(out.data(), &p.path, k / 100.0, false), XR_OK);
        EXPECT_NEAR(out[0] * out[0] + out[1] * out[1], 1.0, 1e-14);
    }
}

TEST(PathMove, RefusedPaths)
{
    const struct {
        const char* name;
        std::function<void(PathArrays&)> spoil;
    } rows[] = {
        {"another dimension", [](PathArrays& p) { p.path.dim = 3; }},
        {"a weight of 0", [](PathArrays& p) { p.weights[2] = 0; }},
        {"a NaN weight", [](PathArrays& p) { p.weights[2] = NAN; }},
        {"a NaN control point", [](PathArrays& p) { p.ctrl[7] = NAN; }},
        {"decreasing knots", [](PathArrays& p) { p.knots[7] = 0.5; }},
        {"knots short of 1", [](PathArrays& p) { p.knots[6] = p.knots[7] = 0.9; }},
        {"time law of zero length", [](PathArrays& p) { p.times[1] = 0; }},
        {"NaN time-law coefficient", [](PathArrays& p) { p.coef[3] = NAN; }},
        {"degree 0", [](PathArrays& p) { p.path.degree = 0; }},
        {"degree 10", [](PathArrays& p) { p.path.degree = 10; }},
        {"too few control points", [](PathArrays& p) { p.path.nCtrl = 5; }},
        {"no time law", [](PathArrays& p) { p.path.nSeg = 0; }},
        {"no weights", [](PathArrays& p) { p.path.weights = nullptr; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PathArrays p = Worked();
        row.spoil(p);
        PlanGroupRig r = PathRig(p);
        r.status = -1;
        EXPECT_EQ(r.Compute(mcComputeSpline, Start({0, 0}, {5, 0}), kPathMcs), XR_MC_INVALID_PARAM);
        EXPECT_EQ(r.status, -1);
    }
    // No path in the view.
    PlanGroupRig r;
    EXPECT_EQ(r.Compute(mcComputeSpline, Start({0, 0}), kPathMcs), XR_MC_INVALID_PARAM);
}

TEST(PathMove, RecomputeAndChangedArrays)
{
    PathArrays p = Worked();
    PlanGroupRig r = PathRig(p);
    ASSERT_EQ(r.Compute(mcComputeSpline, Start({0, 0}, {5, 0}), kPathMcs), XR_OK);
    SampleAt(r, 0.3);
    const int32_t running = r.status;
    // Planned again: the path's time goes on from 0.3 while the group's clock restarts.
    ASSERT_EQ(r.Compute(mcComputeSpline, Start({0, 0}, {5, 0}), kPathMcs), XR_OK);
    EXPECT_EQ(r.status, running);
    EXPECT_EQ(r.state[MCS_PATH_OFFSET], 0.3);
    PlanGroupRig ref = PathRig(p);
    ASSERT_EQ(ref.Compute(mcComputeSpline, Start({0, 0}, {5, 0}), kPathMcs), XR_OK);
    ExpectNear(SampleAt(r, 0.1), SampleAt(ref, 0.4), 1e-15);
    // Arrays of another shape than the installed path are not read.
    p.path.nCtrl = 7;
    SampleAt(r, 0.2, XR_INVALID_PARAM);
}

TEST(PathMove, StopInstallsTheBrakingLaw)
{
    // A running law u = tau^2 last sampled at 0.5 s: u0 0.25, u' 1, u'' 2; the stop brakes
    // a speed of 1 with deceleration 2 and jerk 10, which takes T = 0.7 s.
    const PathArrays p = Worked({0, 0, 1, 0, 0, 0});
    PlanGroupRig r = PathRig(p);
    ASSERT_EQ(r.Compute(mcComputeSpline, Start({0, 0}), kPathMcs), XR_OK);
    SampleAt(r, 0.5);
    const int32_t running = r.status;
    r.Par2(0, 2, 10, {});
    ASSERT_EQ(r.Compute(mcComputeSpline, Start({1, 0}, {1, 0}), kPathMcs, MCC_MCS | 0xA11), XR_OK);
    EXPECT_EQ(r.status, running);
    const double T = 0.7;
    ExpectNear({r.state + MCS_PATH_BRAKE_COEF, r.state + MCS_PATH_BRAKE_COEF + 6},
               {0.25, T, T * T, -(3 * T + 4 * T * T) / 3, (T + T * T) / 2, 0}, 1e-12);
    ExpectNear({r.state[MCS_PATH_BRAKE_TIMES], r.state[MCS_PATH_BRAKE_TIMES + 1]}, {0, T}, 1e-12);
    const double uRest = 0.25 + T / 2 + T * T / 6;
    Vec rest(2);
    ASSERT_EQ(mcSplineEval(rest.data(), &p.path, uRest, false), XR_OK);
    ExpectNear({r.par[4], r.par[5]}, rest, 1e-12);
    // The law starts where the path was, with its velocity, and comes to rest at T.
    Vec before(8);
    PlanGroupRig cont = PathRig(p);
    ASSERT_EQ(cont.Compute(mcComputeSpline, Start({0, 0}), kPathMcs), XR_OK);
    before = SampleAt(cont, 0.5);
    ExpectNear(SampleAt(r, 0.0), before, 1e-12);
    const Vec end = SampleAt(r, T + 0.001);
    EXPECT_EQ(r.status, kMcStatusDone);
    ExpectNear({end[0], end[1]}, rest, 1e-12);
    ExpectNear({end[2], end[3]}, {0, 0}, 1e-12);

    // With nothing running the stop changes nothing.
    PlanGroupRig idle = PathRig(p);
    idle.status = -1;
    idle.Par2(0, 2, 10, {});
    EXPECT_EQ(idle.Compute(mcComputeSpline, Start({0, 0}), kPathMcs, MCC_MCS | 0xA11), XR_OK);
    EXPECT_EQ(idle.status, -1);
}

}  // namespace
