// Circular and path move blocks on a group of axes: the arc construction's known answers and
// refusals, arcs run end to end (absolute, relative, queued), the path block's checks and
// generated time laws, and paths run end to end against their analytic time law.
#include <cmath>

#include "GroupBlockRig.h"

namespace {

using namespace coordtest;
using motiontest::RunTimeline;
using motiontest::TimelineRow;
using G = OM_AxesGroup;

class CoordOrder2 : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(BothOrders, CoordOrder2, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "MovesFirst" : "GroupFirst"; });

// PosCount nPos, and block 0 in MCS with the group's velocity and acceleration.
void ArcSetup(CoordRig& r, int nPos)
{
    r.SetIn(G::IN_POS, nPos);
    r.Set(0, u"Velocity", 1.0);
    r.Set(0, u"Acceleration", 1.0);
    r.Set(0, u"CoordSystem", 2);
}

// The construction from the start point at the origin, by CircMode: centre and normal in the
// record behind the end point, the kind in the slot word; refused arcs never reach the group.
TEST(CoordArc, ConstructionKnownAnswers)
{
    const double s3 = std::sqrt(3.0);
    struct Case {
        const XCHAR* cls;
        int n, nPos;
        XLONG circMode, pathChoice;
        std::vector<double> aux, end;
        XLONG err;
        double q[3], nrm[3];
        uint32_t kind;
    };
    const XCHAR* abs = u"MCP_MoveCircularAbsolute";
    const XCHAR* rel = u"MCP_MoveCircularRelative";
    const Case cases[] = {
        {abs, 2, 2, 1, 2, {1, 1}, {2, 0}, 0, {1, 0, 0}, {0, 0, 0}, 5},  // clockwise over the top
        {abs, 2, 2, 1, 1, {1, -1}, {2, 0}, 0, {1, 0, 0}, {0, 0, 0}, 4},
        {rel, 2, 2, 1, 1, {1, 1}, {2, 0}, 0, {1, 0, 0}, {0, 0, 0}, 5},
        {abs, 2, 2, 1, 1, {1, 0}, {2, 0}, -106, {}, {}, 0},  // collinear
        {abs, 2, 2, 1, 1, {0, 0}, {0, 0}, -106, {}, {}, 0},  // all three in one point
        {abs, 3, 3, 1, 2, {1, 1, 0}, {2, 0, 0}, 0, {1, 0, 0}, {0, 0, -0.125}, 5},
        {rel, 3, 3, 1, 2, {1, 1, 0}, {2, 0, 0}, 0, {1, 0, 0}, {0, 0, -0.125}, 5},
        {rel, 3, 3, 2, 2, {1, 0, 0}, {1, 1, 0}, 0, {1, 0, 0}, {0, 0, -1}, 4},
        {abs, 3, 3, 3, 1, {0, 0, 1}, {2, 0, 0}, 0, {1, 0, 0}, {0, 0, 1}, 5},
        {rel, 3, 3, 3, 1, {0, 0, 2}, {2, 0, 0}, 0, {1, s3, 0}, {0, 0, 2}, 5},
        {abs, 3, 3, 3, 1, {0, 0, 0.5}, {2, 0, 0}, -106, {}, {}, 0},  // radius below half the chord
        {abs, 3, 3, 3, 1, {1, 0, 1}, {2, 0, 0}, -106, {}, {}, 0},    // not perpendicular
        {abs, 3, 3, 3, 1, {0, 0, 1}, {0, 0, 0}, -106, {}, {}, 0},    // no chord
        {abs, 2, 2, 3, 1, {0, 0, 1}, {2, 0}, -106, {}, {}, 0},       // two coordinates
        {rel, 6, 3, 1, 1, {0, 0, 0}, {0, 0, 0}, -106, {}, {}, 0},    // the all-zero defaults
        // x, y and an angle (PosCount 2): the plane rule, the angle a linear coordinate.
        {abs, 3, 2, 1, 1, {1, 1, 0.5}, {2, 0, 1}, 0, {1, 0, 0}, {0, 0, 0}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << libtest::N(c.cls) << " n " << c.n << " mode " << c.circMode << " aux "
                                        << c.aux[0] << "," << c.aux[1]);
        CoordRig r(c.n, {c.cls}, true);
        ArcSetup(r, c.nPos);
        r.Set(0, u"CircMode", static_cast<double>(c.circMode));
        r.Set(0, u"PathChoice", static_cast<double>(c.pathChoice));
        r.Fill(0, u"xaux", {0, 0, 7.0});  // left over from a command on more coordinates
        r.Fill(0, u"paux", c.aux);
        r.Fill(0, u"pend", c.end);
        r.Exec(0, true);
        r.Move(0)->Main();
        EXPECT_EQ(r.ErrorId(0), c.err);
        const G* g = r.Group();
        if (c.err != 0) {
            EXPECT_EQ(r.Token(0), "E:" + std::to_string(c.err));
            EXPECT_EQ(g->StRef(G::ST_MOVE_ACT), nullptr);
            EXPECT_NE(r.Xcmd(0) & MCX_CIRC_MODE, 0u);
            continue;
        }
        EXPECT_EQ(r.Token(0), "BA:0");
        EXPECT_EQ(g->StW(G::ST_CMD_ACT) & MCC_KIND, c.kind);
        EXPECT_EQ(g->StW(G::ST_CMD_ACT) & MCC_RELATIVE, c.cls == rel ? MCC_RELATIVE : 0u);
        EXPECT_EQ(r.Xcmd(0) & MCX_CIRC_MODE, 0u);
        const double* rec = g->Arr(G::ARR_PAR_ACT);
        for (int i = 0; i < c.n; ++i)
            EXPECT_EQ(rec[4 + i], c.end[static_cast<size_t>(i)]);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(rec[c.n + 4 + i], c.q[i], 1e-12) << "centre " << i;
            EXPECT_NEAR(rec[c.n + 7 + i], c.nrm[i], 1e-12) << "normal " << i;
        }
        if (c.n == 2) {
            EXPECT_EQ(r.Arr(0, u"xaux")[2], 0.0);
        }
    }
}

// PathChoice gives the kind; the MC_ form takes the group's velocity for 0, the MCP_ form
// refuses it.
TEST(CoordArc, PathChoiceAndDynamics)
{
    for (XLONG pc : {1, 2}) {
        CoordRig r(3, {u"MCP_MoveCircularAbsolute"}, true);
        ArcSetup(r, 3);
        r.Set(0, u"CircMode", 2);
        r.Set(0, u"PathChoice", static_cast<double>(pc));
        r.Fill(0, u"paux", {1, 0, 0});
        r.Fill(0, u"pend", {1, 1, 0});
        r.Exec(0, true);
        r.Move(0)->Main();
        EXPECT_EQ(r.Xcmd(0) & MCC_KIND, pc == 1 ? 5u : 4u);
    }
    CoordRig p(2, {u"MCP_MoveCircularAbsolute"}, true);
    ArcSetup(p, 2);
    p.Set(0, u"Velocity", 0.0);
    p.Exec(0, true);
    p.Move(0)->Main();
    EXPECT_EQ(p.Token(0), "E:-700");

    CoordRig m(2, {u"MC_MoveCircularAbsolute"}, true);
    m.SetIn(G::IN_VEL, 0.5);  // v^2 / r within the axes' acceleration
    RefArray aux({1, 1}), end({2, 0});
    m.SetRef(0, u"AuxPoint", &aux.a);
    m.SetRef(0, u"EndPoint", &end.a);
    for (const XCHAR* pin : {u"CircMode", u"PathChoice", u"BufferMode"})
        m.Set(0, pin, 1);
    m.Set(0, u"CoordSystem", 2);
    m.Exec(0, true);
    m.Move(0)->Main();
    EXPECT_EQ(m.Token(0), "BA:0");
    EXPECT_EQ(m.Stat(0, u"xv"), 0.5);
    ASSERT_TRUE(m.RunUntilDone(0));
    EXPECT_NEAR(m.Pos(0), 2.0, 1e-9);
    EXPECT_NEAR(m.Pos(1), 0.0, 1e-9);
}

// Distance of the axes from a centre in the plane of the first two.
double Radius(const GroupBlockRig& r, double cx, double cy) { return std::hypot(r.Pos(0) - cx, r.Pos(1) - cy); }

// On two axes PathChoice 1 turns clockwise and 2 counterclockwise: from (0, 0) around (1, 0)
// to (1, 1) a quarter over the top, or three quarters round underneath.
TEST(CoordArc, PathChoiceTurnsInThePlane)
{
    for (XLONG pc : {1, 2}) {
        SCOPED_TRACE(pc);
        CoordRig r(2, {u"MC_MoveCircularAbsolute"}, true);
        r.SetIn(G::IN_VEL, 0.5);
        RefArray centre({1, 0}), end({1, 1});
        r.SetRef(0, u"AuxPoint", &centre.a);
        r.SetRef(0, u"EndPoint", &end.a);
        r.Set(0, u"CircMode", 2);
        r.Set(0, u"PathChoice", static_cast<double>(pc));
        r.Set(0, u"BufferMode", 1);
        r.Set(0, u"CoordSystem", 2);
        r.Exec(0, true);
        double yMin = 0.0, yMax = 0.0;
        for (int t = 0; t < 3000 && !r.Out(0, cc::OUT_DONE); ++t) {
            r.Tick();
            EXPECT_NEAR(Radius(r, 1.0, 0.0), 1.0, 1e-6);
            yMin = std::min(yMin, r.Pos(1));
            yMax = std::max(yMax, r.Pos(1));
        }
        ASSERT_TRUE(r.Out(0, cc::OUT_DONE)) << r.Token(0);
        EXPECT_NEAR(yMin, pc == 1 ? 0.0 : -1.0, 1e-4);
        EXPECT_NEAR(yMax, 1.0, 1e-9);
        EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
        EXPECT_NEAR(r.Pos(1), 1.0, 1e-9);
    }
}

// In space an arc given by its centre (CircMode 2) lies in the plane through start, centre and
// end. Near a half turn that plane is determined while the end lies off the start's diameter
// by more than the position tolerance (1e-6 x 1000 x T x the group's Velocity), at any radius:
// just beyond it the arc runs in the XY plane to its end, just within it is refused (-702). A
// half turn about a given normal (CircMode 3) has its plane.
TEST(CoordArc, HalfTurnInSpaceHasAPlaneBeyondThePositionTolerance)
{
    struct Case {
        double radius;
        int circMode;
        double off;  // of the end from the start's diameter, in position tolerances
        XLONG err;
    };
    const Case cases[] = {
        {0.02, 2, 2.0, 0}, {0.02, 2, 0.5, -702}, {0.02, 2, 0.0, -702},
        {20.0, 2, 2.0, 0}, {20.0, 2, 0.5, -702}, {20.0, 3, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "radius " << c.radius << " CircMode " << c.circMode << " off " << c.off);
        CoordRig r(3, {u"MCP_MoveCircularAbsolute"}, true);
        ArcSetup(r, 3);
        const double posTol = 1e-6 * 1000.0 * r.T() * XInDouble(r.Group(), G::IN_VEL);
        // From the origin round (radius, 0, 0) to the far side, off the x axis by y.
        const double R = c.radius, y = c.off * posTol, end[] = {R + std::sqrt(R * R - y * y), y, 0.0};
        r.Set(0, u"CircMode", c.circMode);
        r.Set(0, u"PathChoice", 1);
        r.Fill(0, u"paux", c.circMode == 2 ? std::vector<double>{R, 0, 0} : std::vector<double>{0, 0, R});
        r.Fill(0, u"pend", {end[0], end[1], end[2]});
        r.Exec(0, true);
        if (c.err != 0) {
            r.Ticks(2);
            EXPECT_EQ(r.ErrorId(0), c.err);
            EXPECT_EQ(r.Pos(0), 0.0);
            continue;
        }
        bool done = false;
        for (int t = 0; t < 20000 && !done && r.Group()->StL(G::ST_ERR) == 0; ++t) {
            r.Tick();
            EXPECT_NEAR(Radius(r, R, 0.0), R, 1e-6 * R);
            EXPECT_NEAR(r.Pos(2), 0.0, 1e-9);
            done = r.Out(0, cc::OUT_DONE);
        }
        EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
        EXPECT_TRUE(done) << r.Token(0);
        for (int i = 0; i < 3 && done; ++i)
            EXPECT_NEAR(r.Pos(i), end[i], 1e-9 * R) << i;
    }
}

// A relative arc started at (10, 5) passes (11, 6) and ends at (12, 5); started again it
// draws the same arc from (12, 5). Until the group plans it, the slot holds the relative data.
TEST_P(CoordOrder2, RelativeArcIsAnchoredWhereItStarts)
{
    CoordRig r(2, {u"MCP_MoveCircularRelative"}, GetParam());
    for (int i = 0; i < 2; ++i)
        r.Axis(i)->SetSt(Ax::ST_S0, i == 0 ? 10.0 : 5.0);
    r.Ticks(3);
    r.Set(0, u"Velocity", 0.5);
    r.Set(0, u"Acceleration", 1.0);
    r.Set(0, u"CoordSystem", 2);
    r.Fill(0, u"pend", {2, 0});
    r.Fill(0, u"paux", {1, 1});
    for (int k = 0; k < 2; ++k) {
        const double x0 = 10.0 + 2.0 * k;
        r.Exec(0, true);
        r.Tick();
        if (!GetParam()) {
            const double* rec = r.Group()->Arr(G::ARR_PAR_ACT);
            const double expect[] = {2, 0, 1, 0, 0, 0, 0, 0};
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(rec[4 + i], expect[i]) << i;
            EXPECT_EQ(r.Group()->StW(G::ST_CMD_ACT) & (MCC_KIND | MCC_RELATIVE), 5u | MCC_RELATIVE);
        }
        double yMax = 0.0;
        for (int t = 0; t < 2000 && !r.Out(0, cc::OUT_DONE); ++t) {
            r.Tick();
            EXPECT_NEAR(Radius(r, x0 + 1.0, 5.0), 1.0, 1e-6);
            yMax = std::max(yMax, r.Pos(1));
        }
        EXPECT_TRUE(r.Out(0, cc::OUT_DONE));
        EXPECT_NEAR(yMax, 6.0, 1e-4);
        EXPECT_NEAR(r.Pos(0), x0 + 2.0, 1e-9);
        EXPECT_NEAR(r.Pos(1), 5.0, 1e-9);
        r.Exec(0, false);
        r.Ticks(2);
    }
}

// A circular command queued behind a running line keeps its CircMode, and zeros for centre
// and normal in the next slot, until the line's plan has ended; then it is constructed from
// where the line ends and runs through the auxiliary point to its end point.
TEST_P(CoordOrder2, QueuedArcIsConstructedWhereTheLineEnds)
{
    CoordRig r(2, {u"MCP_MoveLinearAbsolute", u"MCP_MoveCircularAbsolute"}, GetParam());
    r.Set(0, u"CoordSystem", 2);
    r.Fill(0, u"pos", {1.0, 0.0});
    r.Set(1, u"CoordSystem", 2);
    r.Set(1, u"BufferMode", 2);
    r.Set(1, u"Velocity", 0.5);
    r.Set(1, u"Acceleration", 1.0);
    r.Fill(1, u"pend", {1.0, 2.0});
    r.Fill(1, u"paux", {2.0, 1.0});
    r.Exec(0, true);
    r.Exec(1, true);
    r.Ticks(20);
    EXPECT_EQ(r.Token(1), "B:0");
    EXPECT_EQ(r.Xcmd(1) & MCX_CIRC_MODE, 1u << 20);
    const double* next = r.Group()->Arr(G::ARR_PAR_NEXT);
    for (int i = 6; i < 12; ++i)
        EXPECT_EQ(next[i], 0.0);
    ASSERT_TRUE(r.RunUntilDone(0));
    EXPECT_EQ(r.Xcmd(1) & MCX_CIRC_MODE, 0u);
    for (int t = 0; t < 2000 && !r.Out(1, cc::OUT_DONE); ++t) {
        r.Tick();
        EXPECT_NEAR(Radius(r, 1.0, 1.0), 1.0, 1e-6);
        EXPECT_GE(r.Pos(0), 1.0 - 1e-9);  // through (2, 1): the right half
    }
    EXPECT_EQ(r.Token(1), "D:0");
    EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 2.0, 1e-9);
}

// A queued arc with a blending BufferMode and TransitionMode 1 (the MCP_ default): the group
// does not blend into it before its block has constructed it, and it runs to its end point
// on its circle.
TEST_P(CoordOrder2, QueuedBlendingArcRunsOnItsCircle)
{
    CoordRig r(2, {u"MCP_MoveLinearAbsolute", u"MCP_MoveCircularAbsolute"}, GetParam());
    r.Set(0, u"CoordSystem", 2);
    r.Fill(0, u"pos", {1.0, 0.0});
    r.Set(1, u"CoordSystem", 2);
    r.Set(1, u"BufferMode", 3);
    r.Set(1, u"TransitionParameter", 1.0);
    r.Set(1, u"Velocity", 0.5);
    r.Set(1, u"Acceleration", 1.0);
    r.Fill(1, u"pend", {1.0, 2.0});
    r.Fill(1, u"paux", {2.0, 1.0});
    r.Exec(0, true);
    r.Exec(1, true);
    ASSERT_TRUE(r.RunUntilDone(0));
    ASSERT_TRUE(r.RunUntilDone(1));
    EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 2.0, 1e-9);
}

// ---- Path moves -------------------------------------------------------------------------------

// A Bezier of degree 5 (six control points, knots six 0 and six 1).
const std::vector<double> kBezierKnots = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};

struct PathCase {
    const char* what;
    XLONG ctrlRows;       // control points (n = 2 coordinates each)
    XLONG knotsExtra;     // knots beyond ctrlRows + 6
    XLONG weightsMissing;
    XSHORT pvRows;
    double total, ramp;
    std::vector<double> times;
    XLONG err;
};

// The checks of a path start: times, knots, sizes and the time law's range.
TEST(CoordPath, StartChecks)
{
    const PathCase cases[] = {
        {"valid, own law", 6, 0, 0, 6, 0.0, 0.0, {0.0, 2.0}, 0},
        {"valid, generated law", 6, 0, 0, 6, 4.0, 1.0, {0.0, 2.0}, 0},
        {"ramp too long", 6, 0, 0, 6, 4.0, 2.0, {0.0, 2.0}, -700},
        {"ramp without a total", 6, 0, 0, 6, 0.0, 0.5, {0.0, 2.0}, -700},
        {"total of two periods", 6, 0, 0, 6, 0.02, 0.0, {0.0, 2.0}, -700},
        {"times not increasing", 6, 0, 0, 6, 0.0, 0.0, {0.0, 0.0}, -700},
        {"first time late", 6, 0, 0, 6, 0.0, 0.0, {0.5, 2.0}, -700},
        {"pv of five rows", 6, 0, 0, 5, 0.0, 0.0, {0.0, 2.0}, -213},
        {"one weight too few", 6, 0, 1, 6, 0.0, 0.0, {0.0, 2.0}, -213},
        {"one knot too many", 6, 1, 0, 6, 0.0, 0.0, {0.0, 2.0}, -213},
        {"five control points", 5, 0, 0, 6, 0.0, 0.0, {0.0, 2.0}, -213},
        {"pv and pt disagree", 6, 0, 0, 6, 0.0, 0.0, {0.0, 1.0, 2.0}, -213},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.what);
        CoordRig r(2, {u"MCP_MovePath"}, true);
        std::vector<std::vector<double>> ctrl(static_cast<size_t>(c.ctrlRows), {0.0, 0.0});
        std::vector<double> knots(static_cast<size_t>(c.ctrlRows + 6 + c.knotsExtra), 1.0);
        for (size_t i = 0; i < 6; ++i)
            knots[i] = 0.0;
        std::vector<double> coef(static_cast<size_t>(c.pvRows), 0.0);
        if (c.pvRows > 1)
            coef[1] = 1.0;
        r.SetPath(0, ctrl, knots, std::vector<double>(static_cast<size_t>(c.ctrlRows - c.weightsMissing), 1.0), coef,
                  c.times);
        r.Move(0)->GetArrAddr(cc::ARR_PV)->nRows = c.pvRows;
        r.Set(0, u"TotalTime", c.total);
        r.Set(0, u"RampTime", c.ramp);
        r.Exec(0, true);
        r.Move(0)->Main();
        EXPECT_EQ(r.ErrorId(0), c.err);
        EXPECT_EQ(r.Group()->StRef(G::ST_MOVE_ACT), c.err == 0 ? r.Move(0) : nullptr);
    }
    // The default arrays: the knot test stops at element 5.
    CoordRig d(2, {u"MCP_MovePath"}, true);
    d.SetArray(0, cc::ARR_PC, {0, 1, 2, 0, 1, 1, 0, 1, 0}, 3);
    d.SetArray(0, cc::ARR_PK, {0, 0, 0, 0, 0.5, 1, 1});
    d.SetArray(0, cc::ARR_PW, {1, 1, 1});
    d.SetArray(0, cc::ARR_PV, {0, 0.05, 0.95, 0, 0.1, 0.1, 0, 0, 0, 0.1, 0, -0.1, -0.05, 0, 0.05, 0, 0, 0}, 6);
    d.SetArray(0, cc::ARR_PT, {0, 1, 10, 11});
    d.Exec(0, true);
    d.Move(0)->Main();
    EXPECT_EQ(d.Token(0), "E:-700");
    // MC_MovePath with CoordSystem unconnected; a time law leaving the curve's range.
    CoordRig m(2, {u"MC_MovePath", u"MCP_MovePath"}, true);
    m.SetPath(0, std::vector<std::vector<double>>(6, {0.0, 0.0}), kBezierKnots, std::vector<double>(6, 1.0),
              {0, 1, 0, 0, 0, 0}, {0, 1});
    m.SetPath(1, std::vector<std::vector<double>>(6, {0.0, 0.0}), kBezierKnots, std::vector<double>(6, 1.0),
              {0, 2, 0, 0, 0, 0}, {0, 1});
    m.Set(0, u"BufferMode", 1);
    m.Exec(0, true);
    m.Exec(1, true);
    m.Move(0)->Main();
    m.Move(1)->Main();
    EXPECT_EQ(m.Token(0), "E:-700");
    EXPECT_EQ(m.Token(1), "E:-700");
}

// The generated laws: three segments with the exact coefficients for T 4, R 1 and a period
// of 0.01 s; one segment u = t / T when R is 0 or one period.
TEST(CoordPath, GeneratedTimeLaws)
{
    struct Case {
        double ramp;
        int nSeg;
        std::vector<double> law;  // 22 elements
    };
    const Case cases[] = {
        {1.0, 3, {0, 0, 0, 1.0 / 3, -1.0 / 6, 0, 1.0 / 6, 2.0 / 3, 0, 0, 0, 0, 5.0 / 6, 1.0 / 3, 0, -1.0 / 3, 1.0 / 6,
                  0, 0, 1, 3, 4}},
        {0.0, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}},
        {0.01, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ramp);
        CoordRig r(2, {u"MCP_MovePath"}, true);
        r.SetPath(0, std::vector<std::vector<double>>(6, {0.0, 0.0}), kBezierKnots, std::vector<double>(6, 1.0),
                  {0, 1, 0, 0, 0, 0}, {0, 2});
        r.Set(0, u"TotalTime", 4.0);
        r.Set(0, u"RampTime", c.ramp);
        r.Exec(0, true);
        r.Move(0)->Main();
        ASSERT_EQ(r.Token(0), "BA:0");
        const double* x = r.Arr(0, u"xvt");
        for (size_t i = 0; i < 22; ++i)
            EXPECT_NEAR(x[i], c.law[i], 1e-15) << i;
        const double* rec = r.Group()->Arr(G::ARR_PAR_ACT);
        EXPECT_EQ(rec[1], 0.0);
        EXPECT_EQ(rec[2 + 4 + 3], 6.0);      // control points
        EXPECT_EQ(rec[2 + 4 + 4], c.nSeg);  // segments
    }
}

// A straight Bezier from (0, 0) to (1, 0.5) with equally spaced control points is C(u) = u
// (1, 0.5): the axes follow the generated law u(t) at every sample, within the group's
// velocity, and stop at the end point; the block is Active while it runs and Done after.
TEST_P(CoordOrder2, PathFollowsItsTimeLaw)
{
    CoordRig r(2, {u"MC_MovePath"}, GetParam());
    std::vector<std::vector<double>> ctrl;
    for (int i = 0; i <= 5; ++i)
        ctrl.push_back({i / 5.0, i / 10.0});
    r.SetPath(0, ctrl, kBezierKnots, std::vector<double>(6, 1.0), {0, 1, 0, 0, 0, 0}, {0, 1});
    const double T = 4.0, R = 1.0;
    r.Set(0, u"TotalTime", T);
    r.Set(0, u"RampTime", R);
    r.Set(0, u"CoordSystem", 2);
    r.Set(0, u"BufferMode", 1);
    // u(t) of the generated law.
    const double a = R / (T - R), h = a / 2.0;
    auto u = [&](double t) {
        if (t <= 0.0)
            return 0.0;
        if (t < R) {
            const double s = t / R;
            return a * s * s * s - h * s * s * s * s;
        }
        if (t < T - R)
            return h + (1 - 2 * h) * (t - R) / (T - 2 * R);
        if (t < T) {
            const double s = (t - (T - R)) / R;
            return 1 - h + 2 * h * s - 2 * h * s * s * s + h * s * s * s * s;
        }
        return 1.0;
    };
    r.Exec(0, true);
    r.Tick();
    EXPECT_EQ(r.Token(0), "BA:0");
    int t0 = -1, j0 = 1;
    double vMax = 0.0;
    for (int k = 0; k < 600 && !r.Out(0, cc::OUT_DONE); ++k) {
        r.Tick();
        if (t0 < 0 && r.Pos(0) > 0.0) {
            // The sample time of the first output that moves: the one it matches.
            t0 = k;
            for (int j = 2; j <= 3; ++j)
                if (std::fabs(r.Pos(0) - u(j * r.T())) < std::fabs(r.Pos(0) - u(j0 * r.T())))
                    j0 = j;
        }
        vMax = std::max(vMax, std::hypot(r.Vel(0), r.Vel(1)));
        EXPECT_LE(std::hypot(r.Vel(0), r.Vel(1)), 1.0);
        EXPECT_NEAR(r.Pos(1), r.Pos(0) / 2.0, 1e-12);
        if (t0 >= 0 && r.Out(0, cc::OUT_ACTIVE)) {
            const double t = (k - t0 + j0) * r.T();
            EXPECT_NEAR(r.Pos(0), u(t), 1e-9) << "tick " << k;
        }
    }
    EXPECT_EQ(r.Token(0), "D:0");
    EXPECT_NEAR(vMax, std::hypot(1.0, 0.5) / (T - R), 1e-3);
    EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.5, 1e-9);
}

// A halt while a path runs brakes along the path without a step: the set-points stay
// continuous (the rig's checks at every tick) and on the line the path draws.
TEST_P(CoordOrder2, HaltBrakesARunningPathWithoutAStep)
{
    CoordRig r(2, {u"MCP_MovePath", u"MCP_GroupHalt"}, GetParam());
    std::vector<std::vector<double>> ctrl;
    for (int i = 0; i <= 5; ++i)
        ctrl.push_back({i / 5.0, i / 10.0});
    r.SetPath(0, ctrl, kBezierKnots, std::vector<double>(6, 1.0), {0, 1, 0, 0, 0, 0}, {0, 1});
    r.Set(0, u"TotalTime", 4.0);
    r.Set(0, u"RampTime", 1.0);
    r.Exec(0, true);
    r.Ticks(150);
    const double x = r.Pos(0);
    // The braking law is a quintic in the path parameter over the braking time: its peak
    // deceleration lies above the halt's, which therefore stays well inside the axes' limit.
    r.Set(1, u"Deceleration", 0.4);
    r.Exec(1, true);
    ASSERT_TRUE(r.RunUntilDone(1, 1000));
    EXPECT_EQ(r.Vel(0), 0.0);
    EXPECT_GT(r.Pos(0), x);
    EXPECT_LT(r.Pos(0), 1.0);
    EXPECT_NEAR(r.Pos(1), r.Pos(0) / 2.0, 1e-12);
}

// A path that does not start where the group stands is handed over and then refused by the
// group (-707); a curved path ends at its last control point.
TEST(CoordPath, StartMismatchAndCurvedPath)
{
    CoordRig r(2, {u"MCP_MovePath", u"MCP_MovePath"});
    const std::vector<std::vector<double>> off = {{0.5, 0}, {0.6, 0}, {0.7, 0}, {0.8, 0}, {0.9, 0}, {1, 0}};
    r.SetPath(0, off, kBezierKnots, std::vector<double>(6, 1.0), {0, 1, 0, 0, 0, 0}, {0, 1});
    r.Exec(0, true);
    r.Ticks(3);
    EXPECT_EQ(r.Token(0), "E:-707");
    r.Exec(0, false);
    r.Ticks(3);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.Pos(0), 0.0);
    const std::vector<std::vector<double>> curve = {{0, 0}, {0.2, 0.4}, {0.5, 0.6}, {0.7, 0.2}, {0.9, 0.3}, {1, 1}};
    r.SetPath(1, curve, kBezierKnots, {1, 2, 1, 1, 2, 1}, {0, 1, 0, 0, 0, 0}, {0, 3});
    r.Set(1, u"TotalTime", 8.0);
    r.Set(1, u"RampTime", 2.0);
    AxisParams p;
    p.vAppl = 2.0;
    p.aAppl = p.aSys = p.dAppl = p.dSys = 4.0;
    for (int i = 0; i < 2; ++i)
        GroupBlockRig::SetParams(r.Axis(i), p);
    r.Exec(1, true);
    ASSERT_TRUE(r.RunUntilDone(1, 1000));
    EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 1.0, 1e-9);
}

}  // namespace

namespace {

using namespace coordtest;
using G = OM_AxesGroup;

// The application's acceleration and deceleration limits of one axis.
struct AccLimits {
    double a = 10.0, d = 10.0;
};

// Axes that allow 20 per second and (unless acc gives others) 10 per second squared both ways,
// with MaxJerk jerk.
void FastAxes(CoordRig& r, double jerk = 0.0, const std::vector<AccLimits>& acc = {})
{
    AxisParams p;
    p.vSys = 40, p.vAppl = 20, p.aSys = 40, p.aAppl = 10, p.dSys = 40, p.dAppl = 10, p.jerk = jerk;
    p.minPos = -1000, p.maxPos = 1000, p.swNeg = -500, p.swPos = 500;
    for (int i = 0; i < r.N(); ++i) {
        if (static_cast<size_t>(i) < acc.size())
            p.aAppl = acc[static_cast<size_t>(i)].a, p.dAppl = acc[static_cast<size_t>(i)].d;
        GroupBlockRig::SetParams(r.Axis(i), p);
    }
    r.SetIn(G::IN_VEL, 20.0);
    r.SetIn(G::IN_ACC, 10.0);
}

// Every axis's commanded acceleration within its limit (10 both ways unless acc gives others:
// the larger of its two).
void ExpectAccWithinLimit(const CoordRig& r, const std::vector<AccLimits>& acc = {})
{
    for (int i = 0; i < r.N(); ++i) {
        const AccLimits l = static_cast<size_t>(i) < acc.size() ? acc[static_cast<size_t>(i)] : AccLimits{};
        EXPECT_LE(std::fabs(XOutDouble(r.Axis(i), Ax::OUT_ACC)), std::max(l.a, l.d) * kMcLimitTol) << "axis " << i;
    }
}

}  // namespace

// Arcs at feeds up to the axes' velocity limit: the path speed on the arc is bounded to
// sqrt(a r) of the axes' smallest acceleration or deceleration limit a (and cbrt(j r^2 / 2) of
// their jerk j where that binds: half of it left for the changes of the path acceleration),
// the arc runs to its end with every axis's acceleration within its limit, and the speed it
// keeps is that bound (or the feed below it) within what the acceleration changes in a tick.
TEST(CoordArc, ArcSpeedKeepsTheAxesAcceleration)
{
    struct Case {
        double radius, feed, jerk, axisJerk;
        std::vector<AccLimits> acc;  // of x and y; 10 both ways when empty
    };
    const Case cases[] = {
        {0.5, 20, 0, 0, {}}, {2, 20, 0, 0, {}}, {5, 20, 1000, 0, {}}, {20, 20, 0, 0, {}},
        {20, 5, 0, 0, {}},    // the feed binds
        {0.5, 20, 0, 20, {}},  // the axes' jerk binds: cbrt(20 x 0.25 / 2) = 1.36 below sqrt(5)
        // Axes of different limits: the smallest binds, y's both ways, x's deceleration.
        {2, 20, 0, 0, {{10, 10}, {4, 4}}},      // sqrt(4 x 2) = 2.83
        {2, 20, 1000, 0, {{10, 2.5}, {10, 10}}},  // sqrt(2.5 x 2) = 2.24
        {8, 20, 1000, 0, {{6, 9}, {12, 7}}},     // sqrt(6 x 8) = 6.93
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "r " << c.radius << " feed " << c.feed << " jerk " << c.jerk << " axis jerk "
                                        << c.axisJerk << " limits of " << c.acc.size() << " axes");
        CoordRig r(2, {u"MCP_MoveCircularAbsolute"}, true);
        FastAxes(r, c.axisJerk, c.acc);
        // Three quarters clockwise from the origin round (radius, 0) to (radius, -radius).
        r.Set(0, u"CoordSystem", 2);
        r.Set(0, u"CircMode", 2);
        r.Set(0, u"PathChoice", 1);
        r.Set(0, u"Velocity", c.feed);
        r.Set(0, u"Acceleration", 10.0);
        r.Set(0, u"Jerk", c.jerk);
        r.Fill(0, u"paux", {c.radius, 0.0});
        r.Fill(0, u"pend", {c.radius, -c.radius});
        r.Exec(0, true);
        double vTop = 0.0;
        bool done = false;
        for (int t = 0; t < 10000 && !done && r.Group()->StL(G::ST_ERR) == 0; ++t) {
            r.Tick();
            ExpectAccWithinLimit(r, c.acc);
            EXPECT_NEAR(Radius(r, c.radius, 0.0), c.radius, 1e-6 * c.radius);
            vTop = std::max(vTop, std::hypot(r.Vel(0), r.Vel(1)));
            done = r.Out(0, cc::OUT_DONE);
        }
        EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
        EXPECT_TRUE(done) << r.Token(0);
        double aLeast = 10.0;
        for (const AccLimits& l : c.acc)
            aLeast = std::min({aLeast, l.a, l.d});
        double expected = std::min(c.feed, std::sqrt(aLeast * c.radius));
        if (c.axisJerk > 0.0)
            expected = std::min(expected, std::cbrt(c.axisJerk * c.radius * c.radius / 2.0));
        EXPECT_NEAR(vTop, expected, 10.0 * r.T());
        EXPECT_NEAR(r.Pos(0), c.radius, 1e-9);
        EXPECT_NEAR(r.Pos(1), -c.radius, 1e-9);
    }
}

// Lines at the axes' velocity limit joined by corner segments (corner distance and corner
// deviation, sharp and gentle corners) and an arc between them: the line before each corner
// brakes to the speed at which the corner keeps the axes' acceleration, and everything runs
// to its end without an axis error.
TEST(CoordArc, CornersAndArcsAtFullFeedKeepTheAxesAcceleration)
{
    struct Case {
        int tm;
        double tp;
        std::vector<AccLimits> acc;  // of x and y; 10 both ways when empty
        double pathAcc;              // the commands' Acceleration
    };
    const Case cases[] = {
        {3, 0.5, {}, 10}, {3, 0.05, {}, 10}, {4, 0.01, {}, 10}, {4, 0.001, {}, 10},
        // Axes of different limits, the commands' acceleration the smallest of them: the
        // corners and the arc are bound by the smallest too.
        {4, 0.01, {{10, 10}, {4, 4}}, 4},
        {3, 0.5, {{10, 3}, {10, 10}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TransitionMode " << c.tm << " parameter " << c.tp << " limits of "
                                        << c.acc.size() << " axes");
        const std::vector<std::vector<double>> pts = {{10, 0}, {10, 10}, {0, 4}, {6, 3}};
        CoordRig r(2,
                   {u"MCP_MoveLinearAbsolute", u"MCP_MoveLinearAbsolute", u"MCP_MoveLinearAbsolute",
                    u"MCP_MoveLinearAbsolute", u"MCP_MoveCircularAbsolute"},
                   true);
        FastAxes(r, 0.0, c.acc);
        for (size_t i = 0; i < pts.size(); ++i) {
            r.Fill(i, u"pos", pts[i]);
            r.Set(i, u"CoordSystem", 2);
            r.Set(i, u"Velocity", 20.0);
            r.Set(i, u"Acceleration", c.pathAcc);
            r.Set(i, u"BufferMode", i == 0 ? 1 : 3);
            r.Set(i, u"TransitionMode", c.tm);
            r.Set(i, u"TransitionParameter", c.tp);
        }
        // Then half a circle of radius 1 clockwise round (7, 3), buffered.
        r.Set(4, u"CoordSystem", 2);
        r.Set(4, u"CircMode", 2);
        r.Set(4, u"PathChoice", 1);
        r.Set(4, u"BufferMode", 2);
        r.Set(4, u"Velocity", 20.0);
        r.Set(4, u"Acceleration", c.pathAcc);
        r.Fill(4, u"paux", {7.0, 3.0});
        r.Fill(4, u"pend", {8.0, 3.0});
        // Three blocks at a time fill the group's three slots; the rest follow as they free.
        for (size_t i = 0; i < 5; ++i)
            r.Exec(i, true);
        bool done = false;
        for (int t = 0; t < 20000 && !done && r.Group()->StL(G::ST_ERR) == 0; ++t) {
            r.Tick();
            ExpectAccWithinLimit(r, c.acc);
            done = r.Out(4, cc::OUT_DONE);
        }
        EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
        EXPECT_TRUE(done) << r.Token(4);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(r.Token(i), "D:0") << i;
        EXPECT_NEAR(r.Pos(0), 8.0, 1e-9);
        EXPECT_NEAR(r.Pos(1), 3.0, 1e-9);
    }
}

// An arc that aborts a moving group starts where the group takes the motion over: the sample
// it stands at in the tick it takes the abort (one tick on from the sample it shows now), its
// superimposed part included (the aborted motion runs out beside the arc). Cruising along x
// at 0.02 (20 position tolerances a tick at the group's Velocity 1), or at 0.5 beside the
// rest of a line blended by superposition, arcs drawn from that point: a half turn in space
// whose end lies on the start's diameter has no plane (-702), one whose end lies on the
// diameter through the sample a tick before has one and runs; three-point arcs (the motion
// radial to the circle) run to their end point.
TEST_P(CoordOrder2, AbortingArcStartsWhereTheGroupTakesOver)
{
    struct Case {
        const char* what;
        bool beside;  // a blend's rest runs when the arc aborts
        int circMode;
        int endOn;  // CircMode 2: 0 on the start's diameter, 1 on the one through the sample before
        XLONG err;
    };
    const Case cases[] = {
        {"half turn in space", false, 2, 0, -702},
        {"end on the diameter a tick back", false, 2, 1, 0},
        {"three points", false, 1, 0, 0},
        {"three points beside a rest", true, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoordRig r(3, {u"MCP_MoveLinearAbsolute", u"MCP_MoveLinearAbsolute", u"MCP_MoveCircularAbsolute"}, GetParam());
        FastAxes(r);
        r.SetIn(G::IN_VEL, 1.0);
        r.SetIn(G::IN_POS, 3);
        for (size_t b = 0; b < 3; ++b) {
            r.Set(b, u"CoordSystem", 2);
            r.Set(b, u"Velocity", b == 2 || c.beside ? 0.5 : 0.02);
            r.Set(b, u"Acceleration", 1.0);
            r.Set(b, u"BufferMode", b == 1 ? 3 : 1);
            r.Set(b, u"TransitionParameter", 1.0);  // TransitionMode 1: blends by superposition
        }
        r.Fill(0, u"pos", {c.beside ? 1.0 : 10.0, 0.0, 0.0});
        r.Fill(1, u"pos", {1.0, 3.0, 0.0});
        r.Exec(0, true);
        r.Exec(1, c.beside);
        const G* g = r.Group();
        for (int t = 0; t < 3000 && (c.beside ? g->StL(G::ST_CMD_STATE_SI) <= 0 : t < 20); ++t)
            r.Tick();
        r.Ticks(5);
        ASSERT_TRUE(!c.beside || g->StL(G::ST_CMD_STATE_SI) > 0);
        const double* sva = r.Sva();
        const int ahead = GetParam() ? 1 : 2;  // the moves see the samples before or after the group's tick
        const double P[3] = {sva[12 * ahead], sva[12 * ahead + 1], sva[12 * ahead + 2]};
        const double Q[3] = {sva[12 * (ahead - 1)], sva[12 * (ahead - 1) + 1], sva[12 * (ahead - 1) + 2]};
        ASSERT_GT(std::hypot(P[0] - Q[0], P[1] - Q[1]), 10.0 * 1e-3 * r.T());  // 10 position tolerances a tick
        const double R = 0.5;
        std::vector<double> aux, end;
        if (c.circMode == 2) {
            aux = {P[0], P[1] + R, P[2]};
            const double* from = c.endOn == 0 ? P : Q;
            const double u[2] = {aux[0] - from[0], aux[1] - from[1]}, lu = std::hypot(u[0], u[1]);
            end = {aux[0] + R * u[0] / lu, aux[1] + R * u[1] / lu, P[2]};
        } else {
            aux = {P[0] + R, P[1] + R, P[2]};
            end = {P[0] + 2.0 * R, P[1], P[2]};
        }
        r.Set(2, u"CircMode", c.circMode);
        r.Set(2, u"PathChoice", 1);
        r.Fill(2, u"paux", aux);
        r.Fill(2, u"pend", end);
        r.Exec(2, true);
        for (int k = 0; k < 3000 && !r.Out(2, cc::OUT_DONE) && !r.Out(2, cc::OUT_ERROR); ++k)
            r.Tick();
        if (c.err != 0) {
            EXPECT_EQ(g->StL(G::ST_ERR), c.err);
            EXPECT_TRUE(r.Out(2, cc::OUT_ERROR)) << r.Token(2);
            continue;
        }
        EXPECT_EQ(g->StL(G::ST_ERR), 0);
        EXPECT_TRUE(r.Out(2, cc::OUT_DONE)) << r.Token(2);
        if (!r.Out(2, cc::OUT_DONE))
            continue;
        r.Ticks(300);  // the rest of the aborted motion dies out
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r.Pos(i), end[static_cast<size_t>(i)], 1e-9) << i;
    }
}

// An aborting command that the group refuses while it moves (an arc whose end lies off its
// circle, -702): the group goes to ErrorStop and its members brake to rest from the motion
// they had, every row within the limits (the rig's checks), both block orders.
TEST_P(CoordOrder2, RefusedAbortBrakesTheMotion)
{
    CoordRig r(3, {u"MCP_MoveLinearAbsolute", u"MCP_MoveCircularAbsolute"}, GetParam());
    FastAxes(r);
    r.SetIn(G::IN_POS, 3);
    for (size_t b = 0; b < 2; ++b) {
        r.Set(b, u"CoordSystem", 2);
        r.Set(b, u"Velocity", 0.5);
        r.Set(b, u"Acceleration", 1.0);
        r.Set(b, u"BufferMode", 1);
    }
    r.Fill(0, u"pos", {10.0, 0.0, 0.0});
    r.Exec(0, true);
    r.Ticks(100);
    r.Set(1, u"CircMode", 2);
    r.Set(1, u"PathChoice", 1);
    r.Fill(1, u"paux", {r.Pos(0), 1.0, 0.0});
    r.Fill(1, u"pend", {r.Pos(0) + 1.5, 1.0, 0.0});
    r.Exec(1, true);
    const double x0 = r.Pos(0);
    r.Ticks(200);
    EXPECT_EQ(r.Group()->StL(G::ST_STATE), MC_ERRORSTOP);
    EXPECT_EQ(r.Group()->StL(G::ST_ERR), -702);
    EXPECT_EQ(r.Token(1), "E:-703");
    // 0.5 braked at the group's Acceleration 10: 0.0125 on.
    EXPECT_NEAR(r.Pos(0) - x0, 0.0125, 0.006);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(r.Vel(i), 0.0) << i;
}
// An arc in axis coordinates queued behind a line while a member axis runs a superimposed move
// of its own (0.5 at 0.1): it is constructed from the group's start, which leaves the axis's
// superimposed part out as the group's planner does (the axis adds it to whatever the group
// commands). Through three points it runs on its circle in the group's share of the axes and
// ends at its end point, the axis's offset on top. Constructed with that part, its start lay
// off its circle by the offset so far (0.136) and the group refused it (-702).
TEST(CoordArc, AxisCoordinatesLeaveAnAxisOwnSuperimposedMoveOut)
{
    CoordRig r(2, {u"MCP_MoveLinearAbsolute", u"MCP_MoveCircularAbsolute", u"MCP_MoveSuperimposed"});
    FastAxes(r);
    r.ConnectAxis(r.Extra(2), 0, 0);
    for (size_t b = 0; b < 2; ++b) {
        r.Set(b, u"CoordSystem", 1);
        r.Set(b, u"Velocity", 0.5);
        r.Set(b, u"Acceleration", 1.0);
        r.Set(b, u"BufferMode", b == 0 ? 1 : 2);
    }
    r.Fill(0, u"pos", {0.5, 0.0});
    r.Exec(0, true);
    r.Ticks(10);
    for (const auto& [pin, v] :
         {std::pair{u"Distance", 0.5}, {u"VelocityDiff", 0.1}, {u"Acceleration", 1.0}, {u"Deceleration", 1.0}})
        r.Set(2, pin, v);
    r.Exec(2, true);
    r.Ticks(5);
    r.Set(1, u"CircMode", 1);
    r.Set(1, u"PathChoice", 1);
    r.Fill(1, u"paux", {1.0, 0.5});
    r.Fill(1, u"pend", {1.5, 0.0});
    r.Exec(1, true);
    const OM_Axis* x = r.Axis(0);
    bool bArc = false;
    for (int k = 0; k < 2000 && !r.Out(1, cc::OUT_DONE) && !r.Out(1, cc::OUT_ERROR); ++k) {
        r.Tick();
        bArc = bArc || r.Out(1, cc::OUT_ACTIVE);
        if (bArc) {  // the group's share of axis 0 against the circle round (1, 0)
            EXPECT_NEAR(std::hypot(x->St(Ax::ST_S0) + x->St(Ax::ST_S) - 1.0, r.Pos(1)), 0.5, 1e-6) << k;
        }
    }
    EXPECT_EQ(r.Token(1), "D:0");
    EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
    EXPECT_TRUE(r.RunUntilDone(2));
    EXPECT_NEAR(r.Pos(0), 2.0, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.0, 1e-9);
}

// A member axis's own superimposed move (0.1) that ends while the group drives the axis along
// a line in axis coordinates leaves its offset on the axis (in s0). The group's next command
// in axis coordinates (a line, then an arc through three points) goes on from the group's own
// command, without a step (the rig's checks), and the axis ends at the arc's end point plus
// the offset. Taking s0 into the group's start stepped the axis by the offset in one tick as
// the next line started (0.6 to 0.7 at rest).
TEST(CoordArc, AxisOwnSuperimposedOffsetLeftWhileDrivenStaysOnTop)
{
    CoordRig r(2, {u"MCP_MoveLinearAbsolute", u"MCP_MoveLinearAbsolute", u"MCP_MoveSuperimposed",
                   u"MCP_MoveCircularAbsolute"});
    FastAxes(r);
    r.ConnectAxis(r.Extra(2), 0, 0);
    for (size_t b : {0, 1, 3}) {
        r.Set(b, u"CoordSystem", 1);
        r.Set(b, u"Velocity", 0.1);
        r.Set(b, u"Acceleration", 1.0);
        r.Set(b, u"BufferMode", b == 0 ? 1 : 2);
    }
    r.Fill(0, u"pos", {0.5, 0.0});
    r.Fill(1, u"pos", {1.0, 0.5});
    r.Set(3, u"CircMode", 1);
    r.Set(3, u"PathChoice", 1);
    r.Fill(3, u"paux", {1.5, 1.0});
    r.Fill(3, u"pend", {2.0, 0.5});
    r.Exec(0, true);
    r.Exec(1, true);
    r.Exec(3, true);
    r.Ticks(10);
    for (const auto& [pin, v] :
         {std::pair{u"Distance", 0.1}, {u"VelocityDiff", 0.2}, {u"Acceleration", 1.0}, {u"Deceleration", 1.0}})
        r.Set(2, pin, v);
    r.Exec(2, true);
    ASSERT_TRUE(r.RunUntilDone(3, 6000)) << r.Token(3);
    EXPECT_EQ(r.Token(2), "D:0");
    EXPECT_EQ(r.Token(1), "D:0");
    EXPECT_NEAR(r.Pos(0), 2.1, 1e-9);
    EXPECT_NEAR(r.Pos(1), 0.5, 1e-9);
}
