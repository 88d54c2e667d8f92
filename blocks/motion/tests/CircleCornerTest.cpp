// Circular moves (arcs in two and three dimensions, helices) and corner blends between two
// linear commands: known answers, refusals, and the geometry every sample must keep.
#include <gtest/gtest.h>

#include "PlanGroupRig.h"
#include "PlanCheck.h"

namespace {

using namespace grouprig;
using plancheck::Rng;

const double c45 = std::sqrt(0.5);

// Samples a planned command tick by tick until its sampler reports the end (one sample more).
std::vector<Vec> RunKind(PlanGroupRig& r, McSampleFunc f, int n, int maxTicks = 100000)
{
    std::vector<Vec> ticks;
    for (int k = 0; k <= maxTicks; ++k) {
        Vec out(4 * n, 0.0);
        EXPECT_EQ(f(&r.g, n, k * r.g.sample, out.data(), &r.status, r.state), XR_OK);
        ticks.push_back(out);
        if (r.status == kMcStatusDone)
            break;
    }
    return ticks;
}

// The arc's invariants at every sample: on the circle of radius r around the centre, the
// velocity tangent to it, the normal acceleration v^2 / r, the speed within vMax and the
// tangential acceleration within aMax.
void ExpectOnCircle(const std::vector<Vec>& ticks, int n, int nPos, const Vec& Z, double r, double vMax, double aMax)
{
    for (size_t k = 0; k < ticks.size(); ++k) {
        const Vec& x = ticks[k];
        Vec rad(nPos), v(nPos), a(nPos);
        for (int i = 0; i < nPos; ++i) {
            rad[i] = x[i] - Z[i];
            v[i] = x[n + i];
            a[i] = x[2 * n + i];
        }
        const double speed = Norm(v.data(), nPos);
        double rv = 0, ra = 0, va = 0;
        for (int i = 0; i < nPos; ++i) {
            rv += rad[i] * v[i];
            ra += rad[i] * a[i];
            va += v[i] * a[i];
        }
        EXPECT_NEAR(Norm(rad.data(), nPos), r, 1e-9 * r) << "tick " << k;
        EXPECT_NEAR(rv, 0.0, 1e-9) << "tick " << k;
        EXPECT_NEAR(-ra / r, speed * speed / r, 1e-9) << "tick " << k;
        EXPECT_LE(speed, vMax * (1 + 1e-9)) << "tick " << k;
        if (speed > 1e-9) {
            EXPECT_LE(std::fabs(va / speed), aMax * (1 + 1e-9)) << "tick " << k;
        }
    }
}

constexpr uint32_t kCcw2 = MCC_MCS | MCK_CIRCLE;  // kind 4
constexpr uint32_t kCw2 = MCC_MCS | MCK_CIRCLE_2;  // kind 5

TEST(CircleMove, KindsAndAngles)
{
    const struct {
        const char* name;
        int nPos;
        uint32_t cmd;
        Vec start, end, normal;
        double length;  // arc length travelled (0: finished at once)
        double firstY;  // sign of the second coordinate just after the start (0: no check)
    } rows[] = {
        {"2-D kind 4, 45 deg counterclockwise", 2, kCcw2, {1, 0}, {c45, c45}, {}, M_PI / 4, 1},
        {"2-D kind 5, 315 deg clockwise", 2, kCw2, {1, 0}, {c45, c45}, {}, 7 * M_PI / 4, -1},
        {"3-D kind 5, 45 deg about the normal", 3, kCw2, {1, 0, 0}, {c45, c45, 0}, {0, 0, 1}, M_PI / 4, 1},
        {"3-D kind 4, 315 deg", 3, kCcw2, {1, 0, 0}, {c45, c45, 0}, {0, 0, 1}, 7 * M_PI / 4, -1},
        {"3-D kind 4, normal turned over", 3, kCcw2, {1, 0, 0}, {c45, c45, 0}, {0, 0, -1}, M_PI / 4, 1},
        {"2-D kind 4, full circle", 2, kCcw2, {1, 0}, {1, 0}, {}, 2 * M_PI, 1},
        {"2-D kind 5, end at the start", 2, kCw2, {1, 0}, {1, 0}, {}, 0, 0},
        {"3-D kind 5, full circle", 3, kCw2, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 2 * M_PI, 1},
        {"3-D kind 4, end at the start", 3, kCcw2, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0, 0},
        {"2-D kind 4, half circle", 2, kCcw2, {1, 0}, {-1, 0}, {}, M_PI, 1},
        {"2-D kind 5, half circle", 2, kCw2, {1, 0}, {-1, 0}, {}, M_PI, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int n = row.nPos;
        PlanGroupRig r(n);
        Vec target = row.end;
        target.resize(n);
        Vec par(target);
        r.Par(1, 2, 0, target);
        for (int i = 0; i < n; ++i)
            r.par[MCP_TARGET + n + i] = 0.0;  // centre at the origin
        for (size_t i = 0; i < row.normal.size(); ++i)
            r.par[MCP_TARGET + n + 3 + i] = row.normal[i];
        ASSERT_EQ(r.Compute(mcComputeCircle, Start(row.start), row.cmd), XR_OK);
        if (row.length == 0) {
            EXPECT_EQ(r.status, kMcStatusDone);
            continue;
        }
        EXPECT_EQ(r.status, McPlannedStatus(row.cmd));
        EXPECT_DOUBLE_EQ(r.state[3], 1.0);  // curvature of the unit circle
        const std::vector<Vec> ticks = RunKind(r, mcSampleCircle, n);
        ExpectOnCircle(ticks, n, n, Vec(n, 0.0), 1.0, 1.0, 2.0);
        EXPECT_NEAR(r.state[MCS_POS], row.length, 1e-9);
        EXPECT_GT(ticks[5][1] * row.firstY, 0.0);
        ExpectNear({ticks.back().begin(), ticks.back().begin() + n}, target, 1e-9);
        ExpectNear({ticks.back().begin() + n, ticks.back().begin() + 3 * n}, Vec(2 * n, 0.0), 1e-9);
        // Past the end the arc holds its end point.
        Vec later(4 * n);
        ASSERT_EQ(mcSampleCircle(&r.g, n, 1000.0, later.data(), &r.status, r.state), XR_OK);
        ExpectNear({later.begin(), later.begin() + n}, target, 1e-9);
    }
}

TEST(CircleMove, Helix)
{
    // x, y on a quarter circle, the third coordinate in proportion to the arc length.
    PlanGroupRig r(3);
    r.g.posCount = 2;
    r.Par(1, 2, 10, {0, 1, 0.5});
    r.par[MCP_TARGET + 3] = 0;
    r.par[MCP_TARGET + 4] = 0;
    ASSERT_EQ(r.Compute(mcComputeCircle, Start({1, 0, 0}), MCC_MCS | MCK_CIRCLE), XR_OK);
    EXPECT_NEAR(r.state[4 + 2 * 3 + 2], 0.5 / (M_PI / 2), 1e-15);  // w of the third coordinate
    const std::vector<Vec> ticks = RunKind(r, mcSampleCircle, 3);
    ExpectOnCircle(ticks, 3, 2, {0, 0}, 1.0, 1.0, 2.0);
    for (const Vec& x : ticks) {
        const double arc = std::atan2(x[1], x[0]);
        EXPECT_NEAR(x[2], arc * 0.5 / (M_PI / 2), 1e-9);
        EXPECT_NEAR(x[5], Norm(&x[3], 2) * 0.5 / (M_PI / 2), 1e-9);
    }
    ExpectNear({ticks.back().begin(), ticks.back().begin() + 3}, {0, 1, 0.5}, 1e-9);
}

// An arc about the origin to end of posCount coordinates, with the normal given (none where
// empty), on a rig whose status (21) a refusal must leave as it is.
void SetArc(PlanGroupRig& r, int posCount, const Vec& end, const Vec& normal)
{
    r.g.posCount = posCount;
    r.status = 21;
    r.Par(1, 2, 0, end);
    for (size_t i = 0; i < normal.size(); ++i)
        r.par[MCP_TARGET + 6 + i] = normal[i];
}

TEST(CircleMove, Refusals)
{
    const struct {
        const char* name;
        int posCount;
        Vec end;
        Vec normal;
        XRESULT result;
    } rows[] = {
        {"end at another radius", 2, {0, 1.1, 0}, {}, XR_MC_NOT_REACHABLE},
        {"radius below the tolerance", 2, {1e-7, 0, 0}, {}, XR_MC_NOT_REACHABLE},
        {"PosCount 1", 1, {0, 1, 0}, {}, XR_INVALID_PARAM},
        {"PosCount 4", 4, {0, 1, 0}, {}, XR_INVALID_PARAM},
        {"3-D without a normal", 3, {0, 1, 0}, {0, 0, 0}, XR_MC_NOT_REACHABLE},
        {"3-D normal along the start radius", 3, {0, 1, 0}, {1, 0, 0}, XR_MC_NOT_REACHABLE},
        {"NaN end point", 2, {NAN, 1, 0}, {}, XR_MC_NOT_REACHABLE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r(3);
        SetArc(r, row.posCount, row.end, row.normal);
        const Vec start = row.name[0] == 'r' ? Start({1e-7, 0, 0}) : Start({1, 0, 0});
        EXPECT_EQ(r.Compute(mcComputeCircle, start, MCC_MCS | MCK_CIRCLE), row.result);
        EXPECT_EQ(r.status, 21);
    }
}

// The normal of an arc in space counts as a direction: a short or a long one gives the same
// plane, and one along the start radius within 1e-6 of it leaves none, whatever its length.
TEST(CircleMove, NormalCountsAsADirection)
{
    const struct {
        const char* name;
        Vec normal;
        XRESULT result;
    } rows[] = {
        {"short", {0, 0, 1e-9}, XR_OK},
        {"long", {0, 0, 1e9}, XR_OK},
        {"long, 1e-4 off the start radius", {1e4, 0, 1}, XR_OK},
        {"long, 1e-7 off the start radius", {1e4, 0, 1e-3}, XR_MC_NOT_REACHABLE},
        {"short, 1e-7 off the start radius", {1e-4, 0, 1e-11}, XR_MC_NOT_REACHABLE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r(3);
        SetArc(r, 3, {0, 1, 0}, row.normal);
        const XRESULT res = r.Compute(mcComputeCircle, Start({1, 0, 0}), MCC_MCS | MCK_CIRCLE);
        EXPECT_EQ(res, row.result);
        if (res != XR_OK || row.result != XR_OK) {
            EXPECT_EQ(r.status, 21);
            continue;
        }
        const std::vector<Vec> ticks = RunKind(r, mcSampleCircle, 3);
        ExpectOnCircle(ticks, 3, 3, {0, 0, 0}, 1.0, 1.0, 2.0);
        for (const Vec& x : ticks)
            EXPECT_EQ(x[2], 0.0);
        ExpectNear({ticks.back().begin(), ticks.back().begin() + 3}, {0, 1, 0}, 1e-9);
    }
}

// The start is where the axes are, which a line before leaves within the planner's position
// tolerance (1e-6 x 1000 x sample x Velocity, here 2.6e-6) of its target. An arc programmed
// from that target (radius 0.2762, the end on its circle) runs from such a start, on the start
// radius without a step, and ends within the offset of its end point; a start further off the
// circle than that tolerance plus 1e-6 of the radius is refused. The first rows: a line that
// landed 1.6e-6 off before a clockwise arc (T 5 ms, Velocity 0.5231).
TEST(CircleMove, StartOffTheProgrammedPointByThePositionTolerance)
{
    const Vec programmed = {-0.171585184, 0.212539603}, centre = {0.06798956, 0.075060535};
    const Vec end = {-0.065308995, 0.316986241};
    const double R = std::hypot(programmed[0] - centre[0], programmed[1] - centre[1]);
    const double posTol = 1e-6 * 1000.0 * 0.005 * 0.5231, radiusTol = 1e-6 * R + posTol;
    const Vec out = {(programmed[0] - centre[0]) / R, (programmed[1] - centre[1]) / R};  // outward
    const struct {
        const char* name;
        Vec start;
        XRESULT result;
    } rows[] = {
        {"the programmed point", programmed, XR_OK},
        {"where the line landed", {-0.171586288675, 0.212540754397}, XR_OK},
        {"outward just within", {programmed[0] + 0.99 * radiusTol * out[0], programmed[1] + 0.99 * radiusTol * out[1]},
         XR_OK},
        {"inward just within", {programmed[0] - 0.99 * radiusTol * out[0], programmed[1] - 0.99 * radiusTol * out[1]},
         XR_OK},
        {"outward just beyond",
         {programmed[0] + 1.01 * radiusTol * out[0], programmed[1] + 1.01 * radiusTol * out[1]},
         XR_MC_NOT_REACHABLE},
        {"inward just beyond", {programmed[0] - 1.01 * radiusTol * out[0], programmed[1] - 1.01 * radiusTol * out[1]},
         XR_MC_NOT_REACHABLE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r;
        r.g.sample = 0.005;
        r.g.velocity = 0.5231;
        r.g.acceleration = 0.2634;
        r.status = 21;
        r.Par(0.1749, 0.2634, 0, end);
        r.par[MCP_TARGET + 2] = centre[0];
        r.par[MCP_TARGET + 3] = centre[1];
        const XRESULT res = r.Compute(mcComputeCircle, Start(row.start), kCw2);
        EXPECT_EQ(res, row.result);
        if (res != XR_OK || row.result != XR_OK) {
            EXPECT_EQ(r.status, 21);
            continue;
        }
        const double r1 = std::hypot(row.start[0] - centre[0], row.start[1] - centre[1]);
        const std::vector<Vec> ticks = RunKind(r, mcSampleCircle, 2);
        ExpectOnCircle(ticks, 2, 2, centre, r1, 0.1749, 0.2634);
        ExpectNear({ticks.front()[0], ticks.front()[1]}, row.start, 1e-12);
        const double off = std::hypot(row.start[0] - programmed[0], row.start[1] - programmed[1]);
        EXPECT_LE(std::hypot(ticks.back()[0] - end[0], ticks.back()[1] - end[1]), off + 1e-9);
        // Clockwise, the short way (about 0.55 rad).
        const double turn = std::atan2(row.start[1] - centre[1], row.start[0] - centre[0]) -
                            std::atan2(end[1] - centre[1], end[0] - centre[0]);
        EXPECT_NEAR(r.state[MCS_POS], turn * r1, posTol);
    }
}

TEST(CircleMove, RelativeAndStopRequest)
{
    // End point and centre relative to the start.
    PlanGroupRig r;
    r.Par(1, 2, 0, {-1, 1});
    r.par[MCP_TARGET + 2] = -1;
    r.par[MCP_TARGET + 3] = 0;
    ASSERT_EQ(r.Compute(mcComputeCircle, Start({3, 2}), kCcw2 | MCC_RELATIVE), XR_OK);
    ExpectNear({r.par + MCP_TARGET, r.par + MCP_TARGET + 4}, {2, 3, 2, 2}, 0.0);
    const std::vector<Vec> ticks = RunKind(r, mcSampleCircle, 2);
    ExpectOnCircle(ticks, 2, 2, {2, 2}, 1.0, 1.0, 2.0);
    ExpectNear({ticks.back()[0], ticks.back()[1]}, {2, 3}, 1e-9);

    // A stop request brakes on the same circle whatever the status word holds.
    PlanGroupRig s;
    s.Par(1, 2, 10, {-1, 0});
    s.Par2(0, 2, 10, {});
    s.status = -1;
    ASSERT_EQ(s.Compute(mcComputeCircle, Start({0, 1}, {-1, 0}), kCcw2, MCC_MCS | 0xA11), XR_OK);
    EXPECT_EQ(s.status, McPlannedStatus(kCcw2));
    const std::vector<Vec> braking = RunKind(s, mcSampleCircle, 2);
    ExpectOnCircle(braking, 2, 2, {0, 0}, 1.0, 1.0, 2.0);
    EXPECT_NEAR(s.state[MCS_POS], 0.35, 1e-9);  // the braking distance of 1 at D 2, J 10
    ExpectNear({braking.back()[2], braking.back()[3]}, {0, 0}, 0.0);
}

// Random arcs of both kinds in two and three dimensions, from rest, jerk-limited or not:
// the circle invariants at every sample and the end point reached.
TEST(CircleMove, SampledArcsKeepTheirGeometry)
{
    Rng rng(1001);
    for (int rep = 0; rep < 100; ++rep) {
        const int nPos = rng.Coin() ? 2 : 3;
        PlanGroupRig r(nPos);
        const double R = rng.U(0.2, 2), a0 = rng.U(-M_PI, M_PI), a1 = rng.U(-M_PI, M_PI);
        const double V = rng.U(0.2, 1), A = rng.U(0.5, 4), J = rng.Coin() ? 0.0 : rng.U(5, 100);
        Vec Z(nPos), s(nPos), e(nPos);
        for (int i = 0; i < nPos; ++i)
            Z[i] = rng.U(-1, 1);
        // A circle in the plane spanned by p and q (orthonormal; the x-y plane in 2-D).
        Vec p(3, 0.0), q(3, 0.0), N(3, 0.0);
        p[0] = 1;
        q[1] = 1;
        N[2] = 1;
        if (nPos == 3) {
            const double th = rng.U(0, M_PI), ph = rng.U(-M_PI, M_PI);
            N = {std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)};
            p = {-std::sin(ph), std::cos(ph), 0};
            q = {N[1] * p[2] - N[2] * p[1], N[2] * p[0] - N[0] * p[2], N[0] * p[1] - N[1] * p[0]};
        }
        for (int i = 0; i < nPos; ++i) {
            s[i] = Z[i] + R * (std::cos(a0) * p[i] + std::sin(a0) * q[i]);
            e[i] = Z[i] + R * (std::cos(a1) * p[i] + std::sin(a1) * q[i]);
        }
        r.Par(V, A, J, e);
        for (int i = 0; i < nPos; ++i)
            r.par[MCP_TARGET + nPos + i] = Z[i];
        for (int i = 0; i < 3; ++i)
            r.par[MCP_TARGET + nPos + 3 + i] = N[i];
        const uint32_t cmd = MCC_MCS | (rng.Coin() ? MCK_CIRCLE : MCK_CIRCLE_2);
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 1001 nPos " << nPos << " kind " << (cmd & 0xF));
        ASSERT_GE(r.Compute(mcComputeCircle, Start(s), cmd), -99);
        const std::vector<Vec> ticks = RunKind(r, mcSampleCircle, nPos);
        ExpectOnCircle(ticks, nPos, nPos, Z, R, V, A);
        ExpectNear({ticks.back().begin(), ticks.back().begin() + nPos}, e, 1e-9);
    }
}

TEST(CornerBlend, WorkedExample)
{
    PlanGroupRig r;
    r.g.velocity = 10;
    const uint32_t lin = MCC_MCS | MCK_LINEAR;
    const uint32_t next = lin | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE;
    r.Par(1, 2, 0, {10, 0});
    r.Par2(1, 2, 0, {10, 5}, 0.5);
    const Vec start = Start({9, 0}, {1, 0});
    ASSERT_EQ(r.Compute(mcComputeCorner, start, lin, next), XR_OK);
    EXPECT_EQ(r.status, 0x200F << 12);
    ExpectNear({r.state, r.state + 15}, {0, 0, 2, 0, 1, -2, 0, 1, 0, 9, 0, 1, 1, 1, -1}, 1e-15);
    Vec out(8);
    ASSERT_EQ(mcSamplePoly5(&r.g, 2, 0.0, out.data(), &r.status, r.state), XR_OK);
    ExpectNear(out, {9, 0, 1, 0, 0, 0, 0, 0}, 1e-15);  // the first line's direction and speed
    ASSERT_EQ(mcSamplePoly5(&r.g, 2, 1.0, out.data(), &r.status, r.state), XR_OK);
    ExpectNear(out, {9.8125, 0.1875, 0.5, 0.5, -0.75, 0.75, 0, 0}, 1e-15);
    ASSERT_EQ(mcSamplePoly5(&r.g, 2, 2.0, out.data(), &r.status, r.state), XR_OK);
    ExpectNear(out, {10, 1, 0, 1, 0, 0, 0, 0}, 1e-15);
    EXPECT_EQ(r.status, kMcStatusDone);
    // Past its end the segment runs on along the next line at its end velocity.
    ASSERT_EQ(mcSamplePoly5(&r.g, 2, 3.0, out.data(), &r.status, r.state), XR_OK);
    ExpectNear(out, {10, 2, 0, 1, 0, 0, 0, 0}, 1e-15);

    // The next line as a displacement gives the same corner; a start at the corner none.
    PlanGroupRig rel = r;
    rel.Par2(1, 2, 0, {0, 5}, 0.5);
    ASSERT_EQ(rel.Compute(mcComputeCorner, start, lin, next | MCC_RELATIVE), XR_OK);
    ExpectNear({rel.state, rel.state + 15}, {0, 0, 2, 0, 1, -2, 0, 1, 0, 9, 0, 1, 1, 1, -1}, 1e-15);
    PlanGroupRig at = r;
    at.status = -2;
    EXPECT_EQ(at.Compute(mcComputeCorner, Start({10, 0}, {1, 0}), lin, next), XR_MC_INVALID_PARAM);
    EXPECT_EQ(at.status, -2);
}

TEST(CornerBlend, NoCorner)
{
    const uint32_t lin = MCC_MCS | MCK_LINEAR;
    const struct {
        const char* name;
        uint32_t next;
        double tr;
        Vec start;
    } rows[] = {
        {"aborting", lin | MCC_ABORTING | MCC_TM_CORNER_DISTANCE, 0.5, {9, 0}},
        {"buffered", lin | 0x20 | MCC_TM_CORNER_DISTANCE, 0.5, {9, 0}},
        {"TransitionMode 1", lin | MCC_BLEND_LOW | 0x100, 0.5, {9, 0}},
        {"TransitionParameter 0", lin | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE, 0, {9, 0}},
        {"other coordinate system", MCC_ACS | MCK_LINEAR | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE, 0.5, {9, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlanGroupRig r;
        r.g.velocity = 10;
        r.Par(1, 2, 0, {10, 0});
        r.Par2(1, 2, 0, {10, 5}, row.tr);
        r.status = -2;
        EXPECT_EQ(r.Compute(mcComputeCorner, Start(row.start, {1, 0}), lin, row.next), XR_FALSE);
        EXPECT_EQ(r.status, -2);
        EXPECT_EQ(r.state[2], 0.0);
    }
    // A corner already running only moves its time origin.
    PlanGroupRig r;
    r.g.velocity = 10;
    r.Par(1, 2, 0, {10, 0});
    r.Par2(1, 2, 0, {10, 5}, 0.5);
    r.status = McPlannedStatus(MCC_MCS | MCK_POLY5) + 1;
    r.state[1] = 0.75;
    EXPECT_EQ(r.Compute(mcComputeCorner, Start({9.5, 0.1}, {1, 0}), lin, lin | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE),
              XR_FALSE);
    EXPECT_EQ(r.state[0], 0.75);
    // Without speed the segment would never end: no corner.
    PlanGroupRig z;
    z.g.velocity = 10;
    z.Par(1, 2, 0, {10, 0});
    z.Par2(1, 2, 0, {10, 5}, 0.5);
    z.status = -2;
    EXPECT_EQ(z.Compute(mcComputeCorner, Start({9, 0}), lin, lin | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE), XR_FALSE);
    EXPECT_EQ(z.status, -2);
}

// A line that ends where its transition by corner deviation puts it, and the corner from
// there: at every angle the corner passes the corner point at exactly the deviation, closer
// nowhere, and its largest acceleration is 3 v^2 |e^ + f^| / (4 dTr) at its middle.
TEST(CornerBlend, CornerDeviationIsKept)
{
    Rng rng(1003);
    const uint32_t lin = MCC_MCS | MCK_LINEAR;
    const uint32_t next = lin | MCC_BLEND_LOW | MCC_TM_CORNER_DEVIATION;
    for (int rep = 0; rep < 200; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 1003");
        const double phi = rng.U(0.15, M_PI - 0.15);  // turn between the two lines
        const double dev = rng.U(0.001, 0.05), v = rng.U(0.2, 2);
        const Vec C = {1, 0}, N = {1 + 5 * std::cos(phi), 5 * std::sin(phi)};
        PlanGroupRig r;
        r.Par(1, 2, 0, C);
        r.Par2(1, 2, 0, N, dev);
        double end[2];
        ASSERT_EQ(mcLinTransition(2, 2, Start({-4, 0}).data(), lin, r.par, next, r.par2, end), XR_OK);
        const double dTr = C[0] - end[0];
        ASSERT_EQ(r.Compute(mcComputeCorner, Start({end[0], end[1]}, {v, 0}), lin, next), XR_OK);
        const double T = r.state[2];
        double closest = 1e9;
        for (int k = 0; k <= 1000; ++k) {
            Vec out(8);
            ASSERT_EQ(mcSamplePoly5(&r.g, 2, k * T / 1000, out.data(), &r.status, r.state), XR_OK);
            closest = std::fmin(closest, std::hypot(out[0] - C[0], out[1] - C[1]));
            if (k == 500) {
                const double ef = std::hypot(-1 + std::cos(phi), std::sin(phi));
                EXPECT_NEAR(std::hypot(out[4], out[5]), 3 * v * v * ef / (4 * dTr), 1e-9 * v * v / dTr);
            }
        }
        EXPECT_NEAR(closest, dev, 1e-12);
    }
}

// Corners at random angles: the curve does not depend on x (the closed form with x = 1),
// leaves and arrives tangent to both lines at the start speed with zero acceleration, and
// ends as far beyond the corner as it started before it.
TEST(CornerBlend, RandomCornersAreC1AndIndependentOfX)
{
    Rng rng(1002);
    const uint32_t lin = MCC_MCS | MCK_LINEAR;
    for (int rep = 0; rep < 200; ++rep) {
        SCOPED_TRACE(testing::Message() << "rep " << rep << " seed 1002");
        PlanGroupRig r(3);
        const Vec C = {rng.U(-1, 1), rng.U(-1, 1), rng.U(-1, 1)};
        Vec d1(3), d2(3);
        for (int i = 0; i < 3; ++i) {
            d1[i] = rng.U(-1, 1);
            d2[i] = rng.U(-1, 1);
        }
        const double L1 = Norm(d1.data(), 3), L2 = Norm(d2.data(), 3), v = rng.U(0.1, 2);
        Vec s(3), next(3), vel(3);
        for (int i = 0; i < 3; ++i) {
            s[i] = C[i] + d1[i];
            next[i] = C[i] + d2[i];
            vel[i] = -d1[i] / L1 * v;
        }
        r.Par(1, 2, 0, C);
        r.Par2(1, 2, 0, next, 0.1);
        ASSERT_EQ(r.Compute(mcComputeCorner, Start(s, vel), lin, lin | MCC_BLEND_HIGH | MCC_TM_CORNER_DEVIATION), XR_OK);
        const double T = 2 * L1 / v;
        EXPECT_NEAR(r.state[2], T, 1e-12 * T);
        for (double u : {0.0, 0.1, 0.37, 0.5, 0.8, 1.0}) {
            Vec out(12);
            ASSERT_EQ(mcSamplePoly5(&r.g, 3, u * T, out.data(), &r.status, r.state), XR_OK);
            const double P = u * u * u * u - 2 * u * u * u + u;
            for (int i = 0; i < 3; ++i) {
                const double B = -d1[i] + L1 / L2 * d2[i], E = -d1[i] - L1 / L2 * d2[i];
                EXPECT_NEAR(out[i], s[i] + B * u + E * P, 1e-12);
            }
            if (u == 0.0 || u == 1.0) {
                for (int i = 0; i < 3; ++i) {
                    EXPECT_NEAR(out[3 + i], u == 0.0 ? vel[i] : d2[i] / L2 * v, 1e-12);
                    EXPECT_NEAR(out[6 + i], 0.0, 1e-12);
                    if (u == 1.0) {
                        EXPECT_NEAR(out[i], C[i] + d2[i] * L1 / L2, 1e-12);
                    }
                }
            }
        }
    }
}

}  // namespace
