// The rows an axes group writes into its member axes, judged as the axis judges them: zero-length
// commands hand the queue on (no member error, the next command runs from where the group
// stands), and seeded sequences of blending lines and arcs (BufferMode 3-6, TransitionMode 1, 3
// and 4) on axes whose application limits equal their system limits, with acceleration and
// deceleration different, never trip an axis and keep every row consistent.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <random>

#include "GroupBlockRig.h"

namespace {

using namespace coordtest;
using G = OM_AxesGroup;

constexpr const XCHAR* kLin = u"MCP_MoveLinearAbsolute";
constexpr const XCHAR* kArc = u"MCP_MoveCircularAbsolute";
// Share of A T by which a row's velocity change may leave what its accelerations give (an
// acceleration that turns within the tick on an arc, a kink passed straight on).
constexpr double kConsistTol = 0.01;

// The rows of the group's member axes, tick by tick, against the axes' system limits: the
// velocity within MaxVelocitySystem, the acceleration within the limit of its regime (speeding
// up: MaxAccelerationSystem, slowing down: MaxDecelerationSystem), the velocity change over a
// tick within the larger of both times T (the axis's own refusal, -712), and consistent with the
// row's acceleration: between what the accelerations at both ends of the tick give, widened by
// what the axis's jerk limit lets the acceleration peak within the tick (J T^2 / 4) and by
// kConsistTol A T. Counts the worst ratios and the breaches.
class RowCheck {
public:
    explicit RowCheck(double consistTol = kConsistTol) : m_ConsistTol(consistTol) {}

    struct Worst {
        double dv = 0.0;       // |dv| / (max(A, D) T)
        double consist = 0.0;  // distance of dv outside its bracket / (max(A, D) T)
        int breaches = 0;
        std::string first;
    };

    void Watch(const std::vector<const OM_Axis*>& axes, double T)
    {
        m_Last.resize(axes.size());
        for (size_t i = 0; i < axes.size(); ++i) {
            const OM_Axis* ax = axes[i];
            const double v = XOutDouble(ax, Ax::OUT_VEL), a = XOutDouble(ax, Ax::OUT_ACC);
            Last& l = m_Last[i];
            if (l.have && ax->State() != MC_ERRORSTOP) {
                const double aSys = ax->In(Ax::IN_A_SYS), dSys = ax->In(Ax::IN_D_SYS), J = ax->In(Ax::IN_JERK);
                const double aMax = std::max(aSys, dSys), dv = v - l.v, epsV = ax->EpsV();
                const double rDv = std::fabs(dv) / (aMax * T);
                worst.dv = std::max(worst.dv, rDv);
                const double lo = std::min(l.a, a) * T, hi = std::max(l.a, a) * T;
                const double widen = (J > 0.0 ? J * T * T / 4.0 : 0.0) + m_ConsistTol * aMax * T + epsV;
                const double out = std::max(lo - widen - dv, dv - hi - widen);
                worst.consist = std::max(worst.consist, out / (aMax * T));
                const double up = v > 0.0 ? a : -a;
                const bool bBad = std::fabs(v) > ax->In(Ax::IN_V_SYS) * kMcLimitTol + epsV ||
                                  up > aSys * kMcLimitTol + ax->EpsA() || -up > dSys * kMcLimitTol + ax->EpsA() ||
                                  std::fabs(dv) > aMax * T * kMcLimitTol + epsV || out > 0.0;
                if (bBad && worst.breaches++ == 0) {
                    char s[200];
                    std::snprintf(s, sizeof s, "axis %zu tick %d: v %.9g -> %.9g, a %.9g -> %.9g", i, m_nTick, l.v, v,
                                  l.a, a);
                    worst.first = s;
                }
            }
            l = {v, a, true};
        }
        ++m_nTick;
    }
    void Forget() { m_Last.clear(); }

    Worst worst;

private:
    struct Last {
        double v = 0.0, a = 0.0;
        bool have = false;
    };
    double m_ConsistTol;
    std::vector<Last> m_Last;
    int m_nTick = 0;
};

std::vector<const OM_Axis*> AxesOf(const GroupBlockRig& r)
{
    std::vector<const OM_Axis*> v;
    for (int i = 0; i < r.N(); ++i)
        v.push_back(r.Axis(i));
    return v;
}

int AxisErrors(const GroupBlockRig& r)
{
    int n = 0;
    for (int i = 0; i < r.N(); ++i)
        n += XIsError(static_cast<XSHORT>(r.Axis(i)->StL(Ax::ST_ERR))) ? 1 : 0;
    return n;
}

// Axes whose application limits are their system limits, acceleration and deceleration apart.
AxisParams EqualLimits(double v, double a, double d, double j)
{
    AxisParams p;
    p.vSys = p.vAppl = v;
    p.aSys = p.aAppl = a;
    p.dSys = p.dAppl = d;
    p.jerk = j;
    p.minPos = -1000, p.maxPos = 1000, p.swNeg = -500, p.swPos = 500;
    return p;
}

// ---- Zero-length commands -------------------------------------------------------------------

// A line to where the group stands, Aborting, then a line to {1, 0, 0} Buffered, its Execute in
// the same tick or up to four later: the first is Done without moving, the second runs to its
// target, no axis nor the group reports an error, and every row keeps the axes' limits. (Given
// two or three ticks later, after the first had ended with nothing behind it but before the
// queue moved up, the second moved up unplanned and was Done without moving.)
TEST(GroupRows, ZeroLengthLineHandsTheQueueOn)
{
    const struct Case {
        double T;
        int delay;  // ticks between both Executes
        int coord;
    } cases[] = {{0.01, 0, 2}, {0.01, 1, 2}, {0.01, 2, 2}, {0.01, 3, 2}, {0.01, 4, 2}, {0.001, 0, 2},
                 {0.001, 1, 2}, {0.001, 2, 2}, {0.001, 3, 2}, {0.01, 0, 1}, {0.001, 1, 1}, {0.001, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "T " << c.T << " delay " << c.delay << " coord " << c.coord);
        CoordRig r(3, {kLin, kLin}, false, c.T);
        for (int i = 0; i < 3; ++i)
            r.SetParams(r.Axis(i), EqualLimits(2.0, 3.0, 2.0, 0.0));
        r.SetIn(G::IN_VEL, 1.0);
        r.SetIn(G::IN_ACC, 1.5);
        for (size_t b = 0; b < 2; ++b) {
            r.Set(b, u"Velocity", 1.0);
            r.Set(b, u"Acceleration", 1.5);
            r.Set(b, u"CoordSystem", c.coord);
        }
        r.Set(0, u"BufferMode", 1);
        r.Fill(0, u"pos", {0, 0, 0});
        r.Set(1, u"BufferMode", 2);
        r.Fill(1, u"pos", {1, 0, 0});
        RowCheck rows;
        r.Exec(0, true);
        for (int k = 0; k < c.delay; ++k) {
            r.Tick();
            rows.Watch(AxesOf(r), c.T);
        }
        r.Exec(1, true);
        bool bDone0 = false;
        int k = 0;
        for (; k < static_cast<int>(4.0 / c.T) && !r.Out(1, cc::OUT_DONE); ++k) {
            r.Tick();
            rows.Watch(AxesOf(r), c.T);
            bDone0 = bDone0 || r.Out(0, cc::OUT_DONE);
            ASSERT_FALSE(r.Out(1, cc::OUT_ERROR) || r.Out(0, cc::OUT_ERROR)) << r.Token(0) << " " << r.Token(1);
        }
        EXPECT_TRUE(bDone0);
        EXPECT_TRUE(r.Out(1, cc::OUT_DONE)) << r.Token(1);
        EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
        EXPECT_EQ(AxisErrors(r), 0);
        EXPECT_NEAR(r.Pos(0), 1.0, 1e-9);
        EXPECT_NEAR(r.Pos(1), 0.0, 1e-12);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
    }
}

// A line along x (0.5 long, Velocity 1, Acceleration 1) blended by superposition into a short
// line along y (0.05, Acceleration 10): the first one's braking runs on beside it for 0.7 s.
// Behind them a third line whose plan ends within its first tick (of no length, or 2e-4 long)
// and then a quarter arc of radius 0.3 tangent to it, or a line in its place. The third plan
// ends while the group still moves (the braking beside it), so the group hands on at once: in
// the tick the queue moves up onto the third command it starts the fourth, which moves up in
// the next tick. The arc started a tick later than a line: its block constructs it only once it
// sees it in the next slot, after the group had moved the queue up. Its move blocks run after
// the group or before it. Every command Done at its target, every row consistent.
TEST(GroupRows, CommandBehindAPlanEndedWithinItsFirstTickStartsAtOnce)
{
    const struct Case {
        double len;  // of the third line
        bool bArc, bMovesFirst;
    } cases[] = {{0.0, true, false}, {2e-4, true, false}, {0.0, true, true},   {2e-4, true, true},
                 {0.0, false, false}, {2e-4, false, true}};
    const double T = 0.01, x = 0.5, y = 0.05;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "third line " << c.len << (c.bArc ? ", arc" : ", line")
                                        << (c.bMovesFirst ? ", moves first" : ""));
        CoordRig r(2, {kLin, kLin, kLin, c.bArc ? kArc : kLin}, c.bMovesFirst, T);
        for (int i = 0; i < 2; ++i)
            r.SetParams(r.Axis(i), EqualLimits(3.0, 10.0, 10.0, 0.0));
        r.SetIn(G::IN_VEL, 3.0);
        r.SetIn(G::IN_ACC, 10.0);
        for (size_t b = 0; b < 4; ++b) {
            r.Set(b, u"CoordSystem", 2);
            r.Set(b, u"Velocity", 1.0);
            r.Set(b, u"Acceleration", b == 0 ? 1.0 : 10.0);
            r.Set(b, u"BufferMode", b == 0 ? 1 : 6);
            r.Set(b, u"TransitionMode", b == 0 ? 0 : 1);
            r.Set(b, u"TransitionParameter", b == 1 ? 1.0 : 0.5);
        }
        const double yEnd = y + c.len;
        r.Fill(0, u"pos", {x, 0.0});
        r.Fill(1, u"pos", {x, y});
        r.Fill(2, u"pos", {x, yEnd});
        const std::vector<double> end{c.bArc ? x - 0.3 : x, yEnd + 0.3};
        if (c.bArc) {
            r.Set(3, u"CircMode", 2);
            r.Set(3, u"PathChoice", 2);
            r.Fill(3, u"paux", {x - 0.3, yEnd});
            r.Fill(3, u"pend", end);
        } else {
            r.Fill(3, u"pos", end);
        }
        for (size_t b = 0; b < 4; ++b)
            r.Exec(b, true);
        RowCheck rows;
        int third = -1, fourth = -1;
        const auto allDone = [&] { return r.Out(0, cc::OUT_DONE) && r.Out(3, cc::OUT_DONE); };
        for (int k = 0; k < 500 && !allDone() && !r.Out(3, cc::OUT_ERROR); ++k) {
            r.Tick();
            rows.Watch(AxesOf(r), T);
            const void* act = r.Group()->StRef(G::ST_MOVE_ACT);
            if (third < 0 && act == r.Move(2))
                third = k;
            if (fourth < 0 && act == r.Move(3))
                fourth = k;
        }
        ASSERT_GE(third, 0);
        EXPECT_EQ(fourth, third + 1);
        for (size_t b = 0; b < 4; ++b)
            EXPECT_TRUE(r.Out(b, cc::OUT_DONE)) << "command " << b << " " << r.Token(b);
        EXPECT_EQ(AxisErrors(r), 0);
        EXPECT_NEAR(r.Pos(0), end[0], 1e-6);
        EXPECT_NEAR(r.Pos(1), end[1], 1e-6);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
    }
}

// ---- Phases shorter than a tick ---------------------------------------------------------------

// Jerk-free commands whose velocity changes take less than a tick: the rows sample the
// acceleration at the tick instants, which misses such a phase. Each row of every member still
// carries the acceleration that gives its velocity change (the row check's bracket without its
// 1 % widening: the row carries the tick's mean acceleration), within the axes' limits (A != D,
// no axis jerk limit). Cases: a line so slow that it speeds up and brakes within one tick (10
// and 1 ms); two such lines at a right angle blended by superposition (TransitionMode 1); and
// a superposed junction at speed whose rest ends within the tick in which the next line
// reaches its velocity (10 and 5 ms).
TEST(GroupRows, PhasesShorterThanATickKeepTheRowsConsistent)
{
    const struct Case {
        const char* what;
        double T, vel;
        int tm;  // TransitionMode of the second line (-1: no second line)
        std::vector<double> first, second;
    } cases[] = {
        {"slow line", 0.01, 0.012, -1, {0.05, 0.02}, {}},
        {"slow line 1 ms", 0.001, 0.0011, -1, {0.004, -0.003}, {}},
        {"superposed corner", 0.01, 0.012, 1, {0.05, 0.0}, {0.05, 0.05}},
        {"rest ends as the next line reaches its speed", 0.01, 0.31, 1, {0.3, 0.0}, {0.6, 0.1}},
        {"the same at 5 ms", 0.005, 0.37, 1, {0.32, 0.0}, {0.6, 0.05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoordRig r(2, {kLin, kLin}, false, c.T);
        r.SetParams(r.Axis(0), EqualLimits(2.0, 4.0, 2.5, 0.0));
        r.SetParams(r.Axis(1), EqualLimits(2.0, 3.0, 5.0, 0.0));
        r.SetIn(G::IN_VEL, 1.0);
        r.SetIn(G::IN_ACC, 2.5);
        for (size_t b = 0; b < 2; ++b) {
            r.Set(b, u"Velocity", c.vel);
            r.Set(b, u"Acceleration", 2.5);
            r.Set(b, u"Jerk", 0.0);
            r.Set(b, u"CoordSystem", 2);
        }
        r.Set(0, u"BufferMode", 1);
        r.Fill(0, u"pos", c.first);
        const bool bTwo = c.tm >= 0;
        if (bTwo) {
            r.Set(1, u"BufferMode", 3);
            r.Set(1, u"TransitionMode", c.tm);
            r.Set(1, u"TransitionParameter", c.tm == 1 ? 1.0 : 0.2);
            r.Fill(1, u"pos", c.second);
        }
        RowCheck rows(0.0);
        r.Exec(0, true);
        const size_t last = bTwo ? 1 : 0;
        for (int k = 0; k < static_cast<int>(30.0 / c.T) && !r.Out(last, cc::OUT_DONE); ++k) {
            if (k == 1 && bTwo)
                r.Exec(1, true);
            r.Tick();
            rows.Watch(AxesOf(r), c.T);
            ASSERT_FALSE(r.Out(0, cc::OUT_ERROR) || r.Out(1, cc::OUT_ERROR)) << r.Token(0) << " " << r.Token(1);
        }
        EXPECT_TRUE(r.Out(last, cc::OUT_DONE)) << r.Token(last);
        EXPECT_EQ(AxisErrors(r), 0);
        const std::vector<double>& end = bTwo ? c.second : c.first;
        EXPECT_NEAR(r.Pos(0), end[0], 1e-9);
        EXPECT_NEAR(r.Pos(1), end[1], 1e-9);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
    }
}

// ---- Seeded blends ---------------------------------------------------------------------------

// One seeded episode: a group of two or three axes (tick 0.5 to 10 ms, every axis with its own
// velocity, acceleration, a different deceleration and a jerk limit or none, application limits
// equal to the system limits) runs a queue of lines and arcs in machine coordinates, each with
// a blending BufferMode (3 to 6, now and then a buffered one), TransitionMode 1, 3 or 4 and its
// parameter, velocity, acceleration and jerk within the axes' limits. The commands are handed
// to the group as soon as its after-next slot is free, as a program would.
struct BlendEpisode {
    int axisErrors = 0, failed = 0, done = 0, commands = 0;
    int unfinished = 0;    // commands neither Done nor failed (or never issued) within the bound
    double elapsed = 0.0;  // time from the first Execute until every command had ended
    double bound = 0.0;    // the time the commands' own lengths and limits justify
    double path = 0.0;     // length of the path the group's position coordinates travelled
    double length = 0.0;   // sum of the commands' lengths
    double posTol = 0.0;   // the planner's position tolerance, 1e-6 x 1000 x T x Velocity
    RowCheck rows;
};

// Limits along a path: the command's velocity, acceleration and jerk (0: none), and for an arc
// of radius r the axes' smallest acceleration and jerk limits aAx, jAx (0: none).
struct PathLimits {
    double v, a, j;
};

// An upper bound on the time a command of path length L takes from rest to rest: a profile
// that reaches its velocity takes L / v + v / a + a / j, one that does not reaches at most
// the peak v' < v it can within L, taking 2 v' / a + 2 a / j, and one that does not reach its
// acceleration takes at most 4 a / j.
double RestToRestBound(double L, const PathLimits& p)
{
    return L / p.v + 2.0 * p.v / p.a + (p.j > 0.0 ? 4.0 * p.a / p.j : 0.0);
}

// What an arc of radius r makes of a command's limits on axes whose smallest acceleration
// (both ways) is aAx and smallest jerk jAx (0: none): its top speed keeps the normal
// acceleration within aAx and the turning jerk within half of jAx; its acceleration and jerk
// are scaled by the largest f <= 1 that keeps the axes' jerk on the arc within jAx; where the
// path and the normal acceleration together can exceed aAx the path jerk is at most
// aAx^2 / (2 vTop).
PathLimits ArcLimits(const PathLimits& cmd, double r, double aAx, double jAx)
{
    PathLimits p = cmd;
    p.v = std::min(p.v, std::sqrt(aAx * r));
    if (jAx > 0.0)
        p.v = std::min(p.v, std::cbrt(jAx * r * r / 2.0));
    if (jAx > 0.0) {
        const double turn = p.v * p.v * p.v / (r * r);
        auto fits = [&](double f) {
            const double a = p.j > 0.0 ? std::min(f * p.a, std::sqrt(f * p.j * p.v)) : f * p.a;
            return std::hypot(f * p.j + turn, 3.0 * p.v * a / r) <= jAx;
        };
        double lo = 0.0, hi = 1.0;
        if (!fits(1.0) && turn < jAx) {
            for (int k = 0; k < 60; ++k)
                (fits(0.5 * (lo + hi)) ? lo : hi) = 0.5 * (lo + hi);
            p.a *= lo;
            p.j *= lo;
        }
    }
    if (std::hypot(p.a, p.v * p.v / r) > aAx) {
        const double cap = aAx * aAx / (2.0 * p.v);
        p.j = p.j > 0.0 ? std::min(p.j, cap) : cap;
    }
    return p;
}

BlendEpisode RunBlendEpisode(uint32_t seed)
{
    std::mt19937 rng(seed);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto I = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static constexpr double kPeriods[] = {0.0005, 0.001, 0.002, 0.005, 0.01};
    const double T = kPeriods[I(0, 4)];
    const int n = I(2, 3);
    // Three line blocks and two arc blocks, used in turn.
    CoordRig r(n, {kLin, kLin, kLin, kArc, kArc}, false, T);
    double vMin = 1e9, aMin = 1e9, jMin = 1e9;
    bool bJerk = I(0, 2) != 0;
    for (int i = 0; i < n; ++i) {
        const double v = U(1.0, 3.0), a = U(2.0, 10.0), d = a * U(0.4, 2.5), j = bJerk ? U(20.0, 400.0) : 0.0;
        r.SetParams(r.Axis(i), EqualLimits(v, a, d, j));
        if (std::getenv("ORV_GROUP_ROWS_TRACE") != nullptr)
            std::printf("axis %d v %g a %g d %g j %g\n", i, v, a, d, j);
        vMin = std::min(vMin, v);
        aMin = std::min({aMin, a, d});
        jMin = std::min(jMin, j);
    }
    r.SetIn(G::IN_POS, std::min(n, 3));
    r.SetIn(G::IN_VEL, vMin);
    r.SetIn(G::IN_ACC, aMin);
    r.SetIn(G::IN_JERK, bJerk ? jMin : 0.0);
    const int nCmd = T < 0.0019 ? 3 : 7;
    BlendEpisode e;
    e.commands = nCmd;
    e.posTol = 1e-3 * T * vMin;
    std::vector<double> at(static_cast<size_t>(n), 0.0);
    int nextLin = 0, nextArc = 3, issued = 0;
    int busyBlock = -1;  // the block of the command issued last, until it has its slot
    // The episode may take as long as its commands one after the other from rest to rest, each
    // with a few ticks to be handed over and a corner segment's time; a command still running
    // beyond that is stuck. (Blending only shortens a junction: a command blended into by
    // superposition waits at most until the rest of the one before has ended.)
    double bound = 0.0;
    double lastLength = 0.0, lastV = vMin;
    constexpr double kMaxEpisode = 600.0;
    std::vector<bool> running(5, false);
    int k = 0;
    for (;; ++k) {
        // Blocks that ended drop Execute.
        for (size_t b = 0; b < 5; ++b)
            if (running[b] && !r.Out(b, cc::OUT_BUSY)) {
                if (r.Out(b, cc::OUT_DONE))
                    ++e.done;
                else
                    ++e.failed;
                running[b] = false;
                r.Exec(b, false);
            }
        const G* g = r.Group();
        if (busyBlock >= 0) {
            const void* mb = r.Move(static_cast<size_t>(busyBlock));
            if (g->StRef(G::ST_MOVE_ACT) == mb || g->StRef(G::ST_MOVE_NEXT) == mb || g->StRef(G::ST_MOVE_NN) == mb ||
                g->StRef(G::ST_MOVE_ACT_SI) == mb || !running[static_cast<size_t>(busyBlock)])
                busyBlock = -1;
        }
        if (issued < nCmd && busyBlock < 0 && g->StRef(G::ST_MOVE_NN) == nullptr) {
            const bool bArc = I(0, 2) == 0;
            int b = bArc ? nextArc : nextLin;
            if (!running[static_cast<size_t>(b)] && r.Xcmd(static_cast<size_t>(b)) == 0 &&
                !r.Out(static_cast<size_t>(b), cc::OUT_DONE)) {
                const auto bs = static_cast<size_t>(b);
                std::vector<double> tgt = at;
                double length = 0.0, radius = 0.0;
                if (bArc) {
                    // Centre beside the start, turning by up to 3/4 of a turn in the XY plane.
                    const double rad = U(0.05, 0.6), phi = U(0.0, 2.0 * M_PI), thDraw = U(0.3, 4.7);
                    // In space an end on the start's diameter within the position tolerance
                    // (1e-6 x 1000 x T x Velocity; the start itself may lie that far off) leaves
                    // the arc no plane and is refused (-702): such a turn is drawn further (seed
                    // 9113302 drew an end 8.3e-7 off it, T 5 ms, Velocity 1.21).
                    const double offTol = 3.0 * 1e-3 * T * vMin;
                    const double th =
                        n > 2 && rad * std::fabs(std::sin(thDraw)) < offTol ? thDraw + 2e-3 : thDraw;
                    const double cx = at[0] + rad * std::cos(phi), cy = at[1] + rad * std::sin(phi);
                    const int dir = I(1, 2);
                    const double a0 = phi + M_PI, a1 = dir == 1 ? a0 - th : a0 + th;
                    tgt[0] = cx + rad * std::cos(a1);
                    tgt[1] = cy + rad * std::sin(a1);
                    r.Set(bs, u"CircMode", 2);
                    r.Set(bs, u"PathChoice", dir);
                    std::vector<double> aux(at.size(), 0.0);
                    aux[0] = cx, aux[1] = cy;
                    if (n > 2)
                        aux[2] = at[2];
                    r.Fill(bs, u"paux", aux);
                    // In the plane (two coordinates) PathChoice 1 turns clockwise and 2
                    // counterclockwise, as drawn. In space the sense is taken about the normal
                    // (start - centre) x (end - centre), which points along the shorter way
                    // round: PathChoice 1 turns the shorter way, 2 the longer.
                    const double shorter = th <= M_PI ? th : 2.0 * M_PI - th;
                    const double turn = n == 2 ? th : dir == 1 ? shorter : 2.0 * M_PI - shorter;
                    radius = rad;
                    length = rad * turn;
                    if (std::getenv("ORV_GROUP_ROWS_TRACE") != nullptr)
                        std::printf("  centre %.9f %.9f turn %.6f dir %d: turns %.6f, length %.6f\n", cx, cy, th, dir,
                                    turn, length);
                    r.Fill(bs, u"pend", tgt);
                    nextArc = nextArc == 3 ? 4 : 3;
                } else {
                    for (int i = 0; i < n; ++i)
                        tgt[static_cast<size_t>(i)] += I(0, 3) == 0 ? 0.0 : U(-0.6, 0.6);
                    for (int i = 0; i < n; ++i)
                        length += (tgt[static_cast<size_t>(i)] - at[static_cast<size_t>(i)]) *
                                  (tgt[static_cast<size_t>(i)] - at[static_cast<size_t>(i)]);
                    length = std::sqrt(length);
                    r.Fill(bs, u"pos", tgt);
                    nextLin = (nextLin + 1) % 3;
                }
                r.Set(bs, u"CoordSystem", 2);
                PathLimits cmd{};
                cmd.v = vMin * U(0.2, 1.0);
                cmd.a = aMin * U(0.3, 1.0);
                cmd.j = bJerk ? jMin * U(0.3, 1.0) : 0.0;
                r.Set(bs, u"Velocity", cmd.v);
                r.Set(bs, u"Acceleration", cmd.a);
                r.Set(bs, u"Jerk", cmd.j);
                r.Set(bs, u"BufferMode", I(0, 9) == 0 ? 2 : I(3, 6));
                static constexpr int kTm[] = {1, 3, 4};
                const int tm = kTm[I(0, 2)];
                r.Set(bs, u"TransitionMode", tm);
                r.Set(bs, u"TransitionParameter", tm == 1 ? U(0.05, 1.0) : U(0.01, 0.3));
                // A corner segment between this command and the one before, of legs L1 no
                // longer than the shorter command, lasts 2 L1 / v. Its speed v is the blend
                // velocity (at least the slower command's) or the highest that keeps its
                // acceleration 3 v^2 |e + f| / (4 l) within aMin and its jerk
                // 1.5 v^3 |e + f| / l^2 within jMin (|e + f| <= 2, l = L1 - 2 v T): then
                // 2 L1 / v <= 3 v / aMin + 2 sqrt(3 v / jMin) + 4 T.
                const double corner =
                    tm == 1 ? 0.0
                            : 2.0 * std::min(length, lastLength) / std::min(cmd.v, lastV) + 3.0 * vMin / aMin +
                                  (bJerk ? 2.0 * std::sqrt(3.0 * vMin / jMin) : 0.0) + 4.0 * T;
                e.length += length;
                bound += RestToRestBound(length, bArc ? ArcLimits(cmd, radius, aMin, jMin) : cmd) + corner + 4.0 * T;
                lastLength = length;
                lastV = cmd.v;
                r.Exec(bs, true);
                running[bs] = true;
                if (std::getenv("ORV_GROUP_ROWS_TRACE") != nullptr)
                    std::printf("issue %d block %d T %g bm %g tm %d tp %.9g v %g a %g j %g\n", issued, b, T,
                                XInDouble(r.Move(bs), r.In(bs, u"BufferMode")), tm,
                                XInDouble(r.Move(bs), r.In(bs, u"TransitionParameter")),
                                XInDouble(r.Move(bs), r.In(bs, u"Velocity")),
                                XInDouble(r.Move(bs), r.In(bs, u"Acceleration")),
                                XInDouble(r.Move(bs), r.In(bs, u"Jerk")));
                if (std::getenv("ORV_GROUP_ROWS_TRACE") != nullptr)
                    std::printf("  target %.6f %.6f %.6f from %.6f %.6f %.6f\n", tgt[0], tgt[1], n > 2 ? tgt[2] : 0.0,
                                at[0], at[1], n > 2 ? at[2] : 0.0);
                busyBlock = b;
                at = tgt;
                ++issued;
            }
        }
        std::vector<double> before(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            before[static_cast<size_t>(i)] = r.Pos(i);
        r.Tick();
        e.rows.Watch(AxesOf(r), T);
        double step = 0.0;
        for (int i = 0; i < n; ++i)
            step += (r.Pos(i) - before[static_cast<size_t>(i)]) * (r.Pos(i) - before[static_cast<size_t>(i)]);
        e.path += std::sqrt(step);
        if (std::getenv("ORV_GROUP_ROWS_TRACE") != nullptr) {
            const G* gg = r.Group();
            std::printf("k %d t1 %d cs 0x%X csi 0x%X act 0x%X next 0x%X nn 0x%X err %d |", k, gg->StL(G::ST_T1),
                        gg->StL(G::ST_CMD_STATE), gg->StL(G::ST_CMD_STATE_SI), gg->StL(G::ST_CMD_ACT),
                        gg->StL(G::ST_CMD_NEXT), gg->StL(G::ST_CMD_NN), gg->StL(G::ST_ERR));
            for (int i = 0; i < n; ++i)
                std::printf(" %.6f %.6f %.4f e%d |", r.Pos(i), r.Vel(i), XOutDouble(r.Axis(i), Ax::OUT_ACC),
                            r.Axis(i)->StL(Ax::ST_ERR));
            for (size_t b = 0; b < 5; ++b)
                std::printf(" %s", r.Token(b).c_str());
            std::printf("\n");
            if (std::getenv("ORV_GROUP_ROWS_ROWS") != nullptr) {
                const double* sva = gg->Arr(G::ARR_SVA);
                const double* si = gg->Arr(G::ARR_SVA_SI);
                for (int blk = 0; blk < 3; ++blk) {
                    std::printf("   sva%d:", blk);
                    for (int q = 0; q < 3 * n; ++q)
                        std::printf(" %.6f", sva[blk * 4 * n + q]);
                    std::printf("   si%d:", blk);
                    for (int q = 0; q < 3 * n; ++q)
                        std::printf(" %.6f", si[blk * 4 * n + q]);
                    std::printf("\n");
                }
            }
        }
        if (issued == nCmd && std::none_of(running.begin(), running.end(), [](bool x) { return x; }))
            break;
        if ((k + 1) * T > std::min(bound, kMaxEpisode)) {
            e.unfinished = nCmd - issued + static_cast<int>(std::count(running.begin(), running.end(), true));
            break;
        }
    }
    e.elapsed = (k + 1) * T;
    e.bound = bound;
    e.axisErrors = AxisErrors(r);
    return e;
}

// Seeded blend sequences: no axis error, and every row of every member keeps the axes' limits
// and agrees with its own acceleration; every command Done within the time its length and
// limits give; the path no longer than the commands' lengths. ORV_GROUP_ROWS_SEEDS=n runs n
// seeds from ORV_GROUP_ROWS_FROM (default 1), ORV_GROUP_ROWS_SEED one seed (with
// ORV_GROUP_ROWS_TRACE its ticks; ORV_GROUP_ROWS_TIMES each seed's time, bound and path),
// outside CI.
TEST(GroupRows, SeededBlendsKeepEveryRowConsistent)
{
    // Seeds 21, 27 and 37 each broke a row before (a held start with its acceleration, a start
    // behind a running rest, a kink passed straight on); in seed 75 a circle queued behind a
    // line entered through a corner started from the corner's end (-702); in seeds 137, 150,
    // 237 and 320 a jerk-free phase shorter than a tick fell between two rows (a command
    // started on top of a rest, a rest that ended within a tick, a line's short braking into a
    // corner segment). In seeds 560 and 911 the line after a corner segment could not blend
    // into the next one and its fallback (the next one buffered) planned the next command
    // from the segment's end in its place (-712). In seed 710 a reversal blended by
    // superposition started while the rest braked within its last tick, beyond the axis's
    // deceleration over that tick (-712); in seed 951 a line still cruising in the
    // superimposed slot and the next one added up beyond an axis's velocity (-711). In seeds
    // 500, 688 and 993 a command blended into by superposition could not reach the blend
    // velocity of the one behind it and failed (-702) without the buffered fallback. In seeds
    // 1011, 720328 and 740053 a line blended into by superposition beside an arc's long rest
    // passed into the line queued behind it through a corner before the rest had ended: the
    // corner segment and the next line ran beside the rest unchecked, beyond an axis's
    // deceleration (-712). In seed 6000729 two arcs were queued behind a line of no length that
    // had already ended: the first moved up unplanned, was taken as ended, and the second was
    // planned from its start (-702; ZeroLengthLineHandsTheQueueOn). Seed 6000723 runs a
    // three-axis arc the longer way round (PathChoice 2 about the normal the centre gives), 5.48
    // rad in 9 s: long, not stuck, and within the time its length and limits give. In seed
    // 6000915 a line too short to reach its blend velocity backed away from its target for a
    // run-up (a path 1.39 times the commands' lengths; JunctionsFromSeededSequencesFinish); in
    // seed 7100688 a line entered straight on at speed, too short to brake to the speed of the
    // near reversal behind it, ran past its end and came back (1.09 times). In seeds 9012812
    // and 9019144 a line moved up from the queue and was blended into the next one by
    // superposition before its block had seen it active; the block took itself for displaced
    // and ended with -722 while its motion ran out to its target. In seed 9069505 an arc given
    // to a group whose queue had emptied started at once beside a line's remainder braking at
    // its own acceleration, and the sum sped an axis up beyond its A where its velocity turned
    // (-712). In seeds 9075342 and 9080799 a line was entered above its own velocity (a blend
    // velocity of the previous line, short of room to come down to its own) or had to end above
    // it (too short to hold it before the last rise): the one braked to its velocity at once and
    // turned back, the other backed away for a run-up (paths 1.039 and 1.033 times the lengths).
    // In seed 9531772 a line entered below its velocity had to end above it, at the highest
    // speed whose change took exactly its length: its plan missed the hold of no length at its
    // velocity by rounding and backed away for a run-up (1.187 times); it now plans that hold
    // forward, the line aiming its end speed at the whole length.
    // Seed 9402232 ends its last line 3.5e-6 past the target, within the planner's position
    // tolerance, which the bound on the path now allows each command.
    // In seeds 9989705 and 10009765 a line between two blends kept a piece shorter than a tick:
    // its plan ended in the tick the queue moved up onto it, the corner behind it started a
    // tick late, and the axes stood a tick at 0.26 (0.77) with their velocity rows unchanged.
    // In seed 10253466 an axis's velocity passed through 0 under an acceleration of 0.0096 (T 0.5
    // ms), two rows within its velocity tolerance of 0: the axis snapped both to 0 with their
    // accelerations kept and refused the second (-712; AxisBlock.VelocityPassingSlowlyThroughZeroIsKept).
    std::vector<int> seedList{1,      2,      3,       4,       5,       6,       21,      27,  37,
                              75,     137,    150,     237,     320,     500,     560,     688, 710,
                              911,    951,    993,     1011,    720328,  740053,  6000723, 6000729,
                              6000915, 7100688, 9012812, 9019144, 9069505, 9075342, 9080799, 9402232,
                              9531772, 9989705, 10009765, 10253466};
    if (const char* s = std::getenv("ORV_GROUP_ROWS_SEEDS")) {
        const char* from = std::getenv("ORV_GROUP_ROWS_FROM");
        const int first = from != nullptr ? std::atoi(from) : 1;
        seedList.clear();
        for (int k = 0; k < std::atoi(s); ++k)
            seedList.push_back(first + k);
    }
    if (const char* s = std::getenv("ORV_GROUP_ROWS_SEED"))
        seedList = {std::atoi(s)};
    const int seeds = static_cast<int>(seedList.size());
    RowCheck::Worst worst;
    int axisErrors = 0, breaches = 0, failed = 0, done = 0, commands = 0, unfinished = 0;
    double worstTime = 0.0, worstPath = 0.0;
    for (int seed : seedList) {
        const BlendEpisode e = RunBlendEpisode(static_cast<uint32_t>(seed));
        EXPECT_EQ(e.axisErrors, 0) << "seed " << seed;
        EXPECT_EQ(e.rows.worst.breaches, 0) << "seed " << seed << ": " << e.rows.worst.first;
        EXPECT_EQ(e.failed, 0) << "seed " << seed;
        EXPECT_EQ(e.unfinished, 0) << "seed " << seed << ": still running after " << e.elapsed << " s";
        EXPECT_EQ(e.done + e.failed + e.unfinished, e.commands) << "seed " << seed;
        // A command ends within the planner's position tolerance of its target, beyond it on a
        // line (seed 9402232 ended 3.5e-6 past its last target, 0.19 of the tolerance).
        EXPECT_LE(e.path, e.length * (1.0 + 1e-9) + e.commands * e.posTol) << "seed " << seed;
        worstPath = std::max(worstPath, e.path / e.length);
        unfinished += e.unfinished;
        if (std::getenv("ORV_GROUP_ROWS_TIMES") != nullptr)
            std::printf("seed %d: %d commands in %.4f s, bound %.4f s, path %.6f of %.6f\n", seed, e.commands,
                        e.elapsed, e.bound, e.path, e.length);
        worstTime = std::max(worstTime, e.elapsed / e.bound);
        axisErrors += e.axisErrors;
        breaches += e.rows.worst.breaches;
        failed += e.failed;
        done += e.done;
        commands += e.commands;
        worst.dv = std::max(worst.dv, e.rows.worst.dv);
        worst.consist = std::max(worst.consist, e.rows.worst.consist);
    }
    std::printf("seeded blends: %d seeds, %d commands, %d done, %d failed, %d unfinished, %d axis errors, "
                "%d row breaches, worst |dv|/(A T) %.4f, worst inconsistency %.4f, worst time / bound %.4f, "
                "worst path / length %.6f\n",
                seeds, commands, done, failed, unfinished, axisErrors, breaches, worst.dv, worst.consist, worstTime,
                worstPath);
}

// ---- Junctions taken from seeded sequences ---------------------------------------------------

// Queues of lines, each handed to the group as soon as its after-next slot is free, from the
// seeded sequences that stopped an axis or failed a command (trimmed to the lines that show
// it): every line Done at its target, no axis error, every row within the limits and
// consistent. Cases: a corner segment into a short line that cannot blend into the next one
// (its fallback planned the next line from the segment's end: -712); a reversal blended by
// superposition whose rest ends within a tick as the new line starts (-712); a line entered
// from a corner above its own speed, blended by superposition while still cruising, beside
// the next line (-711); a line started by superposition that cannot reach the blend velocity
// of the one behind it (-702).
TEST(GroupRows, JunctionsFromSeededSequencesFinish)
{
    struct Line {
        std::vector<double> target;
        double v, a, j;
        int bm, tm;
        double tp;
    };
    const struct Case {
        const char* what;
        double T;
        std::vector<std::array<double, 4>> axes;  // v, a, d, j
        std::vector<Line> lines;
    } cases[] = {
        {"corner into a line that cannot blend on (seed 560)",
         0.01,
         {{1.42315, 5.3559, 5.12235, 0}, {1.1564, 5.63806, 13.6261, 0}},
         {{{-0.196131, -0.505812}, 0.428076, 2.95144, 0, 4, 4, 0.15643187},
          {{-0.196131, -0.316117}, 0.998293, 5.11966, 0, 3, 3, 0.108235705},
          {{0.3641, -0.004532}, 1.07245, 4.53387, 0, 4, 3, 0.0686273985}}},
        {"reversal by superposition, rest ending within a tick (seed 710)",
         0.01,
         {{2.24895, 2.07058, 2.23002, 224.7}, {2.1016, 9.4812, 23.4696, 360.384}},
         {{{0.238564, 0.0}, 1.27888, 2.04828, 193.494, 4, 3, 0.190991819},
          {{-0.004699, 0.0}, 0.807027, 1.2436, 169.301, 4, 1, 0.931638972}}},
        {"superposition beside a line still cruising (seed 951)",
         0.002,
         {{1.04814, 8.04362, 14.3139, 0}, {1.60394, 3.63321, 5.76462, 0}},
         {{{0.445171, 0.0}, 0.929289, 3.24773, 0, 5, 3, 0.193611794},
          {{0.494748, 0.366105}, 0.814262, 1.56945, 0, 4, 3, 0.0678539789},
          {{1.017858, 0.366105}, 0.36977, 3.2258, 0, 4, 3, 0.10759011},
          {{1.595256, -0.103199}, 1.03714, 1.7869, 0, 6, 1, 0.977238105}}},
        {"superposed start short of the next blend (seed 993)",
         0.001,
         {{1.92417, 3.07118, 3.4329, 0}, {1.83839, 7.14251, 16.7954, 0}, {1.93722, 9.39207, 5.82627, 0}},
         {{{0.0, -0.486632, 0.179716}, 0.740668, 2.07179, 0, 3, 3, 0.189864182},
          {{-0.179624, -1.013473, 0.179716}, 0.739697, 1.37052, 0, 5, 1, 0.440988547},
          {{-0.179624, -1.013473, -0.391207}, 1.12766, 1.71954, 0, 5, 4, 0.0980839504}}},
        {"line too short to reach its blend velocity (seed 6000915)",
         0.001,
         {{2.71776, 3.34506, 1.91233, 270.336}, {2.59954, 5.18597, 5.73934, 111.928}},
         {{{-0.445115, 0.0}, 2.51896, 0.677073, 89.1669, 6, 3, 0.132184681},
          {{-1.040082, 0.578023}, 2.32208, 0.878357, 56.8428, 4, 3, 0.210266973},
          {{-1.149564, 0.464529}, 2.53032, 1.04782, 108.531, 6, 3, 0.226352874}}},
        {"straight on, too short to brake to the next blend velocity",
         0.01,
         {{3.0, 10.0, 10.0, 0}, {3.0, 10.0, 10.0, 0}},
         {{{4.0, 0.0}, 1.0, 1.0, 1.0, 1, 0, 0.0},
          {{5.04, 0.0}, 1.0, 1.0, 1.0, 5, 3, 0.1},
          {{8.0, 0.0}, 0.5, 1.0, 1.0, 6, 3, 0.1}}},
        {"straight on onto the last line, long enough to stop only from its own start",
         0.01,
         {{3.0, 10.0, 10.0, 0}, {3.0, 10.0, 10.0, 0}},
         {{{4.0, 0.0}, 1.0, 1.0, 1.0, 1, 0, 0.0},
          {{5.005, 0.0}, 1.0, 1.0, 1.0, 5, 3, 0.1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.axes.size());
        CoordRig r(n, {kLin, kLin, kLin}, false, c.T);
        double vMin = 1e9, aMin = 1e9, jMin = 1e9;
        for (int i = 0; i < n; ++i) {
            const auto& ax = c.axes[static_cast<size_t>(i)];
            r.SetParams(r.Axis(i), EqualLimits(ax[0], ax[1], ax[2], ax[3]));
            vMin = std::min(vMin, ax[0]);
            aMin = std::min({aMin, ax[1], ax[2]});
            jMin = std::min(jMin, ax[3]);
        }
        r.SetIn(G::IN_POS, n);
        r.SetIn(G::IN_VEL, vMin);
        r.SetIn(G::IN_ACC, aMin);
        r.SetIn(G::IN_JERK, jMin);
        RowCheck rows;
        std::vector<bool> running(3, false);
        int issued = 0, done = 0, failed = 0, busy = -1;
        const int nLines = static_cast<int>(c.lines.size());
        // The path the group travels is no longer than its lines one after the other: corners
        // and blends only cut it short.
        double length = 0.0, path = 0.0;
        for (int l = 0; l < nLines; ++l) {
            double ll = 0.0;
            for (int i = 0; i < n; ++i) {
                const auto ii = static_cast<size_t>(i);
                const double from = l == 0 ? 0.0 : c.lines[static_cast<size_t>(l - 1)].target[ii];
                const double to = c.lines[static_cast<size_t>(l)].target[ii];
                ll += (to - from) * (to - from);
            }
            length += std::sqrt(ll);
        }
        for (int k = 0; k < static_cast<int>(20.0 / c.T); ++k) {
            for (size_t b = 0; b < 3; ++b)
                if (running[b] && !r.Out(b, cc::OUT_BUSY)) {
                    (r.Out(b, cc::OUT_DONE) ? done : failed) += 1;
                    running[b] = false;
                    r.Exec(b, false);
                }
            const G* g = r.Group();
            if (busy >= 0) {
                const void* mb = r.Move(static_cast<size_t>(busy));
                if (g->StRef(G::ST_MOVE_ACT) == mb || g->StRef(G::ST_MOVE_NEXT) == mb ||
                    g->StRef(G::ST_MOVE_NN) == mb || g->StRef(G::ST_MOVE_ACT_SI) == mb ||
                    !running[static_cast<size_t>(busy)])
                    busy = -1;
            }
            const auto b = static_cast<size_t>(issued % 3);
            if (issued < nLines && busy < 0 && g->StRef(G::ST_MOVE_NN) == nullptr && !running[b] &&
                !r.Out(b, cc::OUT_DONE)) {
                const Line& l = c.lines[static_cast<size_t>(issued)];
                r.Fill(b, u"pos", l.target);
                r.Set(b, u"CoordSystem", 2);
                r.Set(b, u"Velocity", l.v);
                r.Set(b, u"Acceleration", l.a);
                r.Set(b, u"Jerk", l.j);
                r.Set(b, u"BufferMode", l.bm);
                r.Set(b, u"TransitionMode", l.tm);
                r.Set(b, u"TransitionParameter", l.tp);
                r.Exec(b, true);
                running[b] = true;
                busy = static_cast<int>(b);
                ++issued;
            }
            std::vector<double> before(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                before[static_cast<size_t>(i)] = r.Pos(i);
            r.Tick();
            rows.Watch(AxesOf(r), c.T);
            double step = 0.0;
            for (int i = 0; i < n; ++i)
                step += (r.Pos(i) - before[static_cast<size_t>(i)]) * (r.Pos(i) - before[static_cast<size_t>(i)]);
            path += std::sqrt(step);
            if (issued == nLines && std::none_of(running.begin(), running.end(), [](bool x) { return x; }))
                break;
        }
        EXPECT_LE(path, length * (1.0 + 1e-9));
        EXPECT_EQ(done, nLines);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(AxisErrors(r), 0);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(r.Pos(i), c.lines.back().target[static_cast<size_t>(i)], 1e-9) << "axis " << i;
    }
}

// A relative line queued behind an absolute one counts from that line's target, whatever the
// junction: at rest (TransitionMode 0), by superposition (1) or through a corner segment (3,
// 4). Behind a corner segment it went to its relative target taken as absolute ({0, 1}).
TEST(GroupRows, RelativeLineBehindAJunctionEndsOnItsTarget)
{
    for (int tm : {0, 1, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "TransitionMode " << tm);
        CoordRig r(2, {kLin, u"MCP_MoveLinearRelative"}, false, 0.01);
        r.SetParams(r.Axis(0), EqualLimits(2.0, 4.0, 3.0, 0.0));
        r.SetParams(r.Axis(1), EqualLimits(2.0, 3.0, 5.0, 0.0));
        r.SetIn(G::IN_VEL, 1.0);
        r.SetIn(G::IN_ACC, 2.0);
        for (size_t b = 0; b < 2; ++b) {
            r.Set(b, u"Velocity", 0.5);
            r.Set(b, u"Acceleration", 2.0);
            r.Set(b, u"CoordSystem", 2);
            r.Set(b, u"BufferMode", b == 0 ? 1 : 3);
            r.Set(b, u"TransitionMode", b == 0 ? 0 : tm);
            r.Set(b, u"TransitionParameter", 0.1);
        }
        r.Fill(0, u"pos", {1.0, 0.0});
        r.Fill(1, u"pos", {-0.25, 0.75});
        r.Exec(0, true);
        r.Exec(1, true);
        RowCheck rows;
        for (int k = 0; k < 1000 && !r.Out(1, cc::OUT_DONE) && !r.Out(1, cc::OUT_ERROR); ++k) {
            r.Tick();
            rows.Watch(AxesOf(r), 0.01);
        }
        EXPECT_TRUE(r.Out(1, cc::OUT_DONE)) << r.Token(1);
        EXPECT_EQ(AxisErrors(r), 0);
        EXPECT_NEAR(r.Pos(0), 0.75, 1e-9);
        EXPECT_NEAR(r.Pos(1), 0.75, 1e-9);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
    }
}

// ---- Aborts ----------------------------------------------------------------------------------

// An abort hands the old motion's braking to the superimposed slot and starts the new command
// from rest at once: both accelerate the axes at the same time. A line at cruise speed along x
// aborted by one straight back (both with acceleration A, no jerk) brakes with A and starts
// back with A: the axis sees 2 A. Seeded aborts (random directions, speeds, accelerations,
// jerk or none, at random ticks) never exceed twice the larger of both commands'
// acceleration; this is what the members' system limits must allow.
TEST(GroupRows, AbortAddsTheBrakingRemainderToTheNewCommand)
{
    auto peakRatio = [](uint32_t seed, bool bReverse) {
        std::mt19937 rng(seed);
        auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        const double T = 0.005;
        CoordRig r(2, {kLin, kLin}, false, T);
        for (int i = 0; i < 2; ++i)
            r.SetParams(r.Axis(i), EqualLimits(4.0, 20.0, 20.0, 0.0));
        r.SetIn(G::IN_ACC, 4.0);
        const double v1 = bReverse ? 1.0 : U(0.3, 1.0), a1 = bReverse ? 2.0 : U(0.5, 4.0);
        const double v2 = bReverse ? 1.0 : U(0.3, 1.0), a2 = bReverse ? 2.0 : U(0.5, 4.0);
        const bool bJerk = !bReverse && U(0.0, 1.0) < 0.5;
        r.Set(0, u"Velocity", v1), r.Set(0, u"Acceleration", a1), r.Set(0, u"Jerk", bJerk ? U(10.0, 80.0) : 0.0);
        r.Set(1, u"Velocity", v2), r.Set(1, u"Acceleration", a2), r.Set(1, u"Jerk", bJerk ? U(10.0, 80.0) : 0.0);
        for (size_t b = 0; b < 2; ++b) {
            r.Set(b, u"CoordSystem", 2);
            r.Set(b, u"BufferMode", 1);
        }
        r.Fill(0, u"pos", {3.0, 0.0});
        if (bReverse)
            r.Fill(1, u"pos", {-1.0, 0.0});
        else
            r.Fill(1, u"pos", {U(-1.0, 1.0), U(-1.0, 1.0)});
        r.Exec(0, true);
        const int at = bReverse ? 160 : static_cast<int>(U(8.0, 200.0));
        double peak = 0.0;
        for (int k = 0; k < 2000 && !r.Out(1, cc::OUT_DONE); ++k) {
            if (k == at)
                r.Exec(1, true);
            r.Tick();
            for (int i = 0; i < 2; ++i)
                peak = std::max(peak, std::fabs(XOutDouble(r.Axis(i), Ax::OUT_ACC)));
        }
        EXPECT_TRUE(r.Out(1, cc::OUT_DONE)) << r.Token(1);
        EXPECT_EQ(AxisErrors(r), 0);
        return peak / std::max(a1, a2);
    };
    EXPECT_NEAR(peakRatio(0, true), 2.0, 1e-6);
    double worst = 0.0;
    for (uint32_t seed = 1; seed <= 24; ++seed)
        worst = std::max(worst, peakRatio(seed, false));
    std::printf("aborts: peak axis acceleration / command acceleration %.4f\n", worst);
    EXPECT_LE(worst, 2.0 * kMcLimitTol);
}

// Two axes limited to V (A and D 10, no jerk) under a group at V and A; command 0 a line from
// the origin to (3, 0), command 1 an aborting line to the target, both at V and A without jerk.
void SetUpLineAndItsAbort(CoordRig& r, double V, double A, std::array<double, 2> target)
{
    for (int i = 0; i < 2; ++i)
        r.SetParams(r.Axis(i), EqualLimits(V, 10.0, 10.0, 0.0));
    r.SetIn(G::IN_VEL, V);
    r.SetIn(G::IN_ACC, A);
    for (size_t b = 0; b < 2; ++b) {
        r.Set(b, u"CoordSystem", 2);
        r.Set(b, u"BufferMode", 1);
        r.Set(b, u"Velocity", V);
        r.Set(b, u"Acceleration", A);
        r.Set(b, u"Jerk", 0.0);
    }
    r.Fill(0, u"pos", {3.0, 0.0});
    r.Fill(1, u"pos", {target[0], target[1]});
}

// The remainder of an abort comes back to the abort point at up to the aborting command's
// velocity while the new command runs at its own: where the way back runs along the new command
// both add on the axes. A line along x at the axes' velocity limit aborted by one straight back
// at that velocity gave rows up to 1.7 V (-711, the group in ErrorStop); the new command now
// waits at its start until the sum keeps the limit. Aborted by a line along y instead, nothing
// adds on an axis and the new command starts in the tick after the abort, as before. At 0.5 ms
// the remainder outlasts the ticks the start check looks ahead, which bounds the rest.
TEST(GroupRows, AbortWaitsWhileTheRemaindersWayBackWouldAddBeyondAnAxisVelocity)
{
    const struct {
        const char* name;
        double T;
        std::array<double, 2> target;
        bool bWaits;
    } cases[] = {{"straight back", 0.005, {-1.0, 0.0}, true},
                 {"across", 0.005, {0.55, 1.0}, false},
                 {"straight back", 0.0005, {-1.0, 0.0}, true},
                 {"across", 0.0005, {0.55, 1.0}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", T " << c.T);
        const double T = c.T, V = 1.0, A = 2.0;
        CoordRig r(2, {kLin, kLin}, false, T);
        SetUpLineAndItsAbort(r, V, A, c.target);
        r.Exec(0, true);
        // At 0.8 s the first line cruises at V (from 0.5 s on), at x 0.55.
        const int at = static_cast<int>(std::lround(0.8 / T));
        RowCheck rows;
        double peak = 0.0;
        int firstY = -1, k = 0;
        for (; k < at + static_cast<int>(10.0 / T) && !r.Out(1, cc::OUT_DONE) && AxisErrors(r) == 0; ++k) {
            if (k == at)
                r.Exec(1, true);
            r.Tick();
            rows.Watch(AxesOf(r), T);
            for (int i = 0; i < 2; ++i)
                peak = std::max(peak, std::fabs(XOutDouble(r.Axis(i), Ax::OUT_VEL)));
            if (firstY < 0 && std::fabs(XOutDouble(r.Axis(1), Ax::OUT_VEL)) > 0.0)
                firstY = k;
        }
        std::printf("abort %s, T %g: done %.4f s after it, peak |v| / V %.6f\n", c.name, T, (k - at) * T, peak / V);
        EXPECT_EQ(AxisErrors(r), 0);
        EXPECT_TRUE(r.Out(1, cc::OUT_DONE)) << r.Token(1);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
        EXPECT_LE(peak, V * kMcLimitTol);
        EXPECT_NEAR(r.Pos(0), c.target[0], 1e-9);
        EXPECT_NEAR(r.Pos(1), c.target[1], 1e-9);
        if (!c.bWaits) {
            EXPECT_EQ(firstY, at + 1);
        }
    }
}

// While an aborting command waits at its start (above), an override change plans it again and
// it goes on waiting; a stop request brakes the remainder and ends the wait: neither lets the
// velocities add beyond the axes' limit.
TEST(GroupRows, OverrideOrStopWhileAnAbortingCommandWaitsKeepTheAxisVelocity)
{
    for (const bool bStop : {false, true}) {
        SCOPED_TRACE(bStop ? "stop" : "override");
        const double T = 0.005, V = 1.0, A = 2.0;
        CoordRig r(2, {kLin, kLin}, false, T);
        SetUpLineAndItsAbort(r, V, A, {-1.0, 0.0});
        r.Exec(0, true);
        G* g = r.Group();
        RowCheck rows;
        double peak = 0.0;
        bool bWaited = false;
        double abortAt = 0.0;
        int k = 0;
        for (; k < 2000 && (bStop || !r.Out(1, cc::OUT_DONE)) && AxisErrors(r) == 0; ++k) {
            if (k == 160)
                r.Exec(1, true);
            if (k == 200) {
                bWaited = g->Flag(MCF_ABORT_HELD);
                if (bStop) {
                    g->SetFlags(MCF_STOP);
                } else {
                    g->SetSt(G::ST_VMUL, 0.8);
                    g->SetFlags(MCF_OVERRIDE);
                }
            }
            r.Tick();
            if (k == 160)
                abortAt = r.Pos(0);
            rows.Watch(AxesOf(r), T);
            for (int i = 0; i < 2; ++i)
                peak = std::max(peak, std::fabs(XOutDouble(r.Axis(i), Ax::OUT_VEL)));
        }
        EXPECT_TRUE(bWaited);
        EXPECT_EQ(AxisErrors(r), 0);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
        EXPECT_LE(peak, V * kMcLimitTol);
        EXPECT_FALSE(g->Flag(MCF_ABORT_HELD));
        // Stopped, the group ends at rest where the remainder brought it back: the abort point.
        if (bStop)
            EXPECT_EQ(XOutDouble(r.Axis(0), Ax::OUT_VEL), 0.0);
        else
            EXPECT_TRUE(r.Out(1, cc::OUT_DONE)) << r.Token(1);
        EXPECT_NEAR(r.Pos(0), bStop ? abortAt : -1.0, 1e-9);
    }
}


// A line speeding up into a corner whose override cuts its acceleration or jerk may be left
// unable to stop on its target, and to reach the corner's speed within its length: it passes
// into the corner at the highest speed it still reaches. Given the corner's speed, out of
// reach, the planner ran past the transition point and came back (the path 10.0 where the
// lines are 5.5 long).
TEST(GroupRows, OverrideCutWhileSpeedingUpIntoACornerKeepsThePath)
{
    const struct Case {
        int at;  // tick of the override
        double aMul, jMul;
    } cases[] = {{100, 0.5, 1.0}, {140, 0.3, 1.0}, {140, 0.5, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "override at tick " << c.at << ", acceleration " << c.aMul << ", jerk "
                                        << c.jMul);
        const double T = 0.01;
        CoordRig r(2, {kLin, kLin}, false, T);
        for (int i = 0; i < 2; ++i)
            r.SetParams(r.Axis(i), EqualLimits(3.0, 10.0, 10.0, 0.0));
        r.SetIn(G::IN_POS, 2);
        r.SetIn(G::IN_VEL, 3.0);
        r.SetIn(G::IN_ACC, 10.0);
        r.SetIn(G::IN_JERK, 0.0);
        const std::vector<double> targets[2] = {{1.5, 0.0}, {1.5, 4.0}};
        for (size_t b = 0; b < 2; ++b) {
            r.Fill(b, u"pos", targets[b]);
            r.Set(b, u"CoordSystem", 2);
            r.Set(b, u"Velocity", 2.0);
            r.Set(b, u"Acceleration", 1.0);
            r.Set(b, u"Jerk", 1.0);
            r.Set(b, u"BufferMode", b == 0 ? 1 : 4);
            r.Set(b, u"TransitionMode", b == 0 ? 0 : 3);
            r.Set(b, u"TransitionParameter", 0.2);
        }
        r.Exec(0, true);
        r.Exec(1, true);
        RowCheck rows;
        double path = 0.0;
        for (int k = 0; k < 3000 && !r.Out(1, cc::OUT_DONE) && !r.Out(1, cc::OUT_ERROR); ++k) {
            if (k == c.at) {
                r.Group()->SetSt(G::ST_AMUL, c.aMul);
                r.Group()->SetSt(G::ST_JMUL, c.jMul);
                r.Group()->SetFlags(MCF_OVERRIDE);
            }
            const double x = r.Pos(0), y = r.Pos(1);
            r.Tick();
            path += std::hypot(r.Pos(0) - x, r.Pos(1) - y);
            rows.Watch(AxesOf(r), T);
        }
        EXPECT_TRUE(r.Out(0, cc::OUT_DONE)) << r.Token(0);
        EXPECT_TRUE(r.Out(1, cc::OUT_DONE)) << r.Token(1);
        EXPECT_EQ(AxisErrors(r), 0);
        EXPECT_EQ(rows.worst.breaches, 0) << rows.worst.first;
        EXPECT_LE(path, 5.5 * (1.0 + 1e-9));
        EXPECT_NEAR(r.Pos(0), 1.5, 1e-9);
        EXPECT_NEAR(r.Pos(1), 4.0, 1e-9);
    }
}

}  // namespace
