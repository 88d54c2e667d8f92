// Cam tables and the cam arithmetic: known answers of the default table, periodic wrapping,
// scipy's Hermite spline over seeded point tables, the table check as one table of cases, the
// ramp-in identities over seeded gaps and the connection test at its bound.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "laws/McCam.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"

namespace {

struct CamRefPoint {
    double x, s, v, a;
};
struct CamRefTable {
    XLONG alg, n;
    const double* m;
    XLONG mCount;
    const double* s;
    XLONG sCount;
    const CamRefPoint* pts;
    int nPts;
};
#include "CamHermiteRef.inc"

// A table over vectors the test owns.
struct Table {
    std::vector<double> m, s;
    XLONG alg = 2, n = 3;
    bool periodic = false;
    McCamTable View() const
    {
        return McCamTableOf(alg, n, periodic, m.data(), static_cast<XLONG>(m.size()), s.data(),
                            static_cast<XLONG>(s.size()));
    }
};

// The table of a cam block as it comes: three equal segments over 0..30 through 0, 100, 100, 0.
Table Default(bool periodic = false) { return Table{{0, 30}, {0, 100, 100, 0}, 2, 3, periodic}; }

// Collects the messages printed while it lives, with their masks.
class Messages {
public:
    Messages()
    {
        s_pThis = this;
        m_dwOld = GetPrintFlags();
        SetPrintFlags((m_dwOld | 0xF000) & ~XPF_NO_LOG_ARCHIVE & ~XPF_CONSOLE);
        m_pfnOld = SetLogArchiveWriter(&Write);
    }
    ~Messages()
    {
        SetLogArchiveWriter(m_pfnOld);
        SetPrintFlags(m_dwOld);
        s_pThis = nullptr;
    }
    // The mask of the first message that contains text, 0 when none does.
    XDWORD Find(const std::u16string& text) const
    {
        std::lock_guard<std::mutex> g(m_mx);
        for (const auto& [mask, line] : m_lines)
            if (line.find(text) != std::u16string::npos)
                return mask;
        return 0;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> g(m_mx);
        return m_lines.size();
    }

private:
    static void Write(XDWORD mask, const XCHAR* text)
    {
        if (s_pThis != nullptr) {
            std::lock_guard<std::mutex> g(s_pThis->m_mx);
            s_pThis->m_lines.emplace_back(mask, text);
        }
    }
    static inline Messages* s_pThis = nullptr;
    mutable std::mutex m_mx;
    std::vector<std::pair<XDWORD, std::u16string>> m_lines;
    XDWORD m_dwOld;
    XLogArchiveWriter m_pfnOld;
};

McCamPoint Eval(const Table& t, double x, XSHORT expect = XR_OK)
{
    McCamPoint p{-7.0, -7.0, -7.0};
    EXPECT_EQ(McCamEvaluate(t.View(), x, &p), expect) << "x " << x;
    return p;
}

TEST(CamEvaluate, DefaultTableKnownAnswers)
{
    const struct {
        double x, s, v, a;
    } rows[] = {
        {15, 112.5, 0, -1},  // between the two equal points the curve overshoots
        {5, 56.25, 11.25, -0.5},
        {10, 100, 5, -1},  // an inner knot of an equidistant table: the segment on its right
        {0, 0, 10, 1},
        {30, 0, -10, 1},  // the end: last segment at t = 1
    };
    for (const auto& r : rows) {
        const McCamPoint p = Eval(Default(), r.x);
        EXPECT_NEAR(p.s, r.s, 1e-12) << r.x;
        EXPECT_NEAR(p.v, r.v, 1e-12) << r.x;
        EXPECT_NEAR(p.a, r.a, 1e-12) << r.x;
    }
    // The same points with free knots: an inner knot belongs to the segment on its left.
    const Table knots{{0, 10, 20, 30}, {0, 100, 100, 0}, 1, 3, false};
    const McCamPoint p = Eval(knots, 10);
    EXPECT_NEAR(p.s, 100, 1e-12);
    EXPECT_NEAR(p.v, 5, 1e-12);
    EXPECT_NEAR(p.a, -2, 1e-12);
    const McCamPoint q = Eval(knots, 15);
    EXPECT_NEAR(q.s, 112.5, 1e-12);
}

TEST(CamEvaluate, PeriodicWrapsAndNonPeriodicEnds)
{
    const struct {
        double x, at;
    } wraps[] = {{37.5, 7.5}, {-7.5, 22.5}, {60, 0}, {-30, 30}, {30.0 * 1e6 + 12.0, 12.0}};
    for (const auto& w : wraps) {
        const McCamPoint p = Eval(Default(true), w.x), q = Eval(Default(true), w.at);
        EXPECT_NEAR(p.s, q.s, 1e-6) << w.x;
        EXPECT_NEAR(p.v, q.v, 1e-6) << w.x;
        EXPECT_NEAR(p.a, q.a, 1e-9) << w.x;
    }
    // Within 1e-6 of the length at an end: the end itself; beyond: out of range, untouched.
    const double e = 1e-6 * 30;
    EXPECT_DOUBLE_EQ(Eval(Default(), 30 + 0.5 * e).v, -10);
    EXPECT_DOUBLE_EQ(Eval(Default(), -0.5 * e).v, 10);
    const McCamPoint out = Eval(Default(), -2 * e, XR_MC_OUT_OF_RANGE);
    EXPECT_EQ(out.s, -7.0);
    Eval(Default(), 31, XR_MC_OUT_OF_RANGE);
}

TEST(CamEvaluate, RefusedTablesAndPoints)
{
    Table shortS = Default();
    shortS.s.pop_back();  // shortened after its check
    Table shortM = Table{{0, 10, 20}, {0, 1, 2, 3}, 1, 3, false};
    Table shortSpline = Table{{0, 10}, std::vector<double>(11, 0.0), 4, 2, false};
    Table flatKnots = Table{{0, 10, 10, 30}, {0, 1, 2, 3}, 1, 3, false};  // knots changed after the check
    Table noRange = Table{{5, 5}, {0, 1, 2, 3}, 2, 3, false};
    Table noSeg = Default();
    noSeg.n = 0;
    Table badAlg = Table{{0, 10, 20, 30}, {0, 1, 2, 3}, 9, 3, false};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        const Table& t;
        double x;
        XSHORT expect;
    } rows[] = {
        {"segment count 0", noSeg, 5, XR_MC_INVALID_PARAM},
        {"range not increasing", noRange, 5, XR_MC_INVALID_PARAM},
        {"unknown kind", badAlg, 5, XR_MC_FAILURE},
        {"slave values shortened", shortS, 5, XR_RANGE_CHECK},
        {"knots shortened", shortM, 5, XR_RANGE_CHECK},
        {"spline coefficients shortened", shortSpline, 5, XR_RANGE_CHECK},
        {"knots no longer increasing", flatKnots, 15, XR_MC_INVALID_PARAM},
        {"not a number", Default(true), nan, XR_MC_OUT_OF_RANGE},
        {"infinite", Default(true), std::numeric_limits<double>::infinity(), XR_MC_OUT_OF_RANGE},
    };
    for (const auto& r : rows) {
        McCamPoint p{-7.0, -7.0, -7.0};
        EXPECT_EQ(McCamEvaluate(r.t.View(), r.x, &p), r.expect) << r.what;
        EXPECT_EQ(p.s, -7.0) << r.what;
    }
    // The kind's message goes out only under its own mask.
    Messages msgs;
    McCamPoint p;
    EXPECT_EQ(McCamEvaluate(badAlg.View(), 5, &p), XR_MC_FAILURE);
    EXPECT_EQ(msgs.Find(u"Neplatny algoritmus vacky: 9!"), 0x8000u);
}

// A table prepared once and evaluated at many coordinates (as a cam-in's tick) gives what the
// one-pass evaluation gives, to the bit and with the same code, for every kind, the refused
// tables and coordinates outside, at ends, wrapped and not numbers; so does an evaluation that
// keeps its segment in a memo from one coordinate to the next, also after any slave value was
// changed in place.
TEST(CamEvaluate, PreparedEqualsOnePass)
{
    Table points = Table{{0, 7, 8, 20, 30}, {0, 5, -3, 2, 1}, 1, 4, true};
    Table spline{{0, 2, 6}, {1, 2, 3, 4, 5, 6, 21, 0, 0, 0, 0, 1}, 3, 2, false};
    Table eqSpline = spline;
    eqSpline.alg = 4;
    eqSpline.m = {0, 8};
    Table shortS = Default();
    shortS.s.pop_back();
    Table noSeg = Default();
    noSeg.n = 0;
    const Table tables[] = {Default(),  Default(true), points,   spline, eqSpline,
                            shortS,     noSeg,         Table{{5, 5}, {0, 1, 2, 3}, 2, 3, false},
                            Table{{0, 10, 20, 30}, {0, 1, 2, 3}, 9, 3, false},
                            Table{{0, 10, 10, 30}, {0, 1, 2, 3}, 1, 3, false}};
    const double e = 1e-6 * 30, nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> xs = {0, 30, -0.5 * e, 30 + 0.5 * e, -2 * e, 31, -7.5, 37.5, 3e7 + 12, nan,
                              std::numeric_limits<double>::infinity(), 4, 6, 8, 10, 15, 29.999};
    for (int k = 0; k <= 300; ++k)
        xs.push_back(-1.0 + 0.1037 * k);
    Messages msgs;  // the kind's message, printed by both
    for (Table tab : tables) {
        const McCamTable t = tab.View();
        McCamPrep prep;
        prep.t = t;
        McCamPrepare(&prep);
        EXPECT_TRUE(McCamPrepHolds(prep, t));
        McCamSegMemo memo, posMemo;  // kept from one coordinate to the next
        for (double x : xs) {
            McCamPoint p{-7.0, -7.0, -7.0}, q{-7.0, -7.0, -7.0}, m{-7.0, -7.0, -7.0};
            const XSHORT r = McCamEvaluate(t, x, &p);
            ASSERT_EQ(McCamEvaluateAt(prep, x, &q), r) << "alg " << t.alg << " x " << x;
            EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << "alg " << t.alg << " x " << x;
            ASSERT_EQ(McCamEvaluateAt(prep, x, &m, &memo), r) << "alg " << t.alg << " x " << x;
            EXPECT_EQ(std::memcmp(&p, &m, sizeof p), 0) << "alg " << t.alg << " x " << x;
            // The position alone, with a memo of its own and through the other one.
            for (McCamSegMemo* pm : {&posMemo, &memo}) {
                McCamPoint o{-7.0, -7.0, -7.0};
                ASSERT_EQ(McCamEvaluateAt(prep, x, &o, pm, true), r) << "alg " << t.alg << " x " << x;
                const McCamPoint want{r == XR_OK ? p.s : -7.0, -7.0, -7.0};
                EXPECT_EQ(std::memcmp(&want, &o, sizeof o), 0) << "alg " << t.alg << " x " << x;
            }
            if (r != XR_OK)
                continue;
            // Any slave value changed in place (the table's own arrays, which the preparation
            // and the memo point into) is seen at once by the memo's next point.
            for (XLONG j = 0; j < t.sCount; ++j) {
                const double old = tab.s[static_cast<size_t>(j)];
                tab.s[static_cast<size_t>(j)] = old + 1.0;
                McCamPoint f{-7.0, -7.0, -7.0}, g{-7.0, -7.0, -7.0}, o{-7.0, -7.0, -7.0};
                ASSERT_EQ(McCamEvaluate(t, x, &f), XR_OK);
                ASSERT_EQ(McCamEvaluateAt(prep, x, &g, &memo), XR_OK);
                EXPECT_EQ(std::memcmp(&f, &g, sizeof f), 0) << "alg " << t.alg << " x " << x << " S[" << j << "]";
                ASSERT_EQ(McCamEvaluateAt(prep, x, &o, &posMemo, true), XR_OK);
                EXPECT_EQ(std::bit_cast<uint64_t>(f.s), std::bit_cast<uint64_t>(o.s)) << "alg " << t.alg << " x " << x;
                tab.s[static_cast<size_t>(j)] = old;
            }
        }
    }
    // What the preparation holds on: the description and the range's ends.
    Table d = Default();
    McCamPrep prep;
    prep.t = d.View();
    McCamPrepare(&prep);
    d.m[1] = 31;
    EXPECT_FALSE(McCamPrepHolds(prep, d.View()));
    d.m[1] = 30;
    d.s[2] = 7;  // values between the ends: the segment memo's to see
    EXPECT_TRUE(McCamPrepHolds(prep, d.View()));
    d.n = 2;
    EXPECT_FALSE(McCamPrepHolds(prep, d.View()));
}

TEST(CamEvaluate, SplineSegments)
{
    // Two quintic segments over free knots 0, 2, 6: s = 1 + 2t + 3t^2 + 4t^3 + 5t^4 + 6t^5, then
    // the polynomial 21 + t^5.
    const Table spline{{0, 2, 6}, {1, 2, 3, 4, 5, 6, 21, 0, 0, 0, 0, 1}, 3, 2, false};
    const McCamPoint k = Eval(spline, 2);  // a knot: the left segment at t = 1
    EXPECT_DOUBLE_EQ(k.s, 21);
    EXPECT_DOUBLE_EQ(k.v, (2 + 6 + 12 + 20 + 30) / 2.0);
    EXPECT_DOUBLE_EQ(k.a, (6 + 24 + 60 + 120) / 4.0);
    const McCamPoint q = Eval(spline, 4);  // t = 0.5 of the second, h = 4
    EXPECT_DOUBLE_EQ(q.s, 21 + std::pow(0.5, 5));
    EXPECT_DOUBLE_EQ(q.v, 5 * std::pow(0.5, 4) / 4);
    EXPECT_DOUBLE_EQ(q.a, 20 * std::pow(0.5, 3) / 16);
    // Equidistant: the same coefficients over 0..8, h = 4; an inner knot starts the right one.
    Table eq = spline;
    eq.alg = 4;
    eq.m = {0, 8};
    EXPECT_DOUBLE_EQ(Eval(eq, 4).s, 21);
    EXPECT_DOUBLE_EQ(Eval(eq, 4).v, 0);
    EXPECT_DOUBLE_EQ(Eval(eq, 6).s, 21 + std::pow(0.5, 5));
}

TEST(CamEvaluate, PointTablesEqualScipyHermite)
{
    for (const CamRefTable& r : kCamRefTables) {
        Table t{std::vector<double>(r.m, r.m + r.mCount), std::vector<double>(r.s, r.s + r.sCount), r.alg,
                r.n, false};
        double scale = 0;
        for (double v : t.s)
            scale = std::max(scale, std::fabs(v));
        for (int i = 0; i < r.nPts; ++i) {
            const CamRefPoint& g = r.pts[i];
            const McCamPoint p = Eval(t, g.x);
            EXPECT_NEAR(p.s, g.s, 1e-12 * scale) << "alg " << r.alg << " x " << g.x;
            EXPECT_NEAR(p.v, g.v, 1e-10 * (1 + std::fabs(g.v))) << "alg " << r.alg << " x " << g.x;
            EXPECT_NEAR(p.a, g.a, 1e-9 * (1 + std::fabs(g.a))) << "alg " << r.alg << " x " << g.x;
        }
    }
}

TEST(CamValidate, CasesAndMessages)
{
    // Spline rows: two segments over knots 0, 1, 2. Joined in position, velocity and
    // acceleration: s = t^2 then 1 + 2t + t^2 (the same parabola x^2).
    const std::vector<double> smooth = {0, 0, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0};
    std::vector<double> accStep = smooth;
    accStep[8] = 0.5, accStep[9] = 0.0, accStep[10] = 0.0;  // 1 + 2t + 0.5t^2: velocity joins
    std::vector<double> posStep = smooth;
    posStep[6] = 1.5;
    std::vector<double> velStep = smooth;
    velStep[7] = 3, velStep[8] = 0;
    // A periodic spline that returns to its start value with another slope: 0 -> 1 -> 0.
    const std::vector<double> cycleVel = {0, 0, 3, -2, 0, 0, 1, 0, -2, 1, 0, 0};
    const struct {
        const char* what;
        Table t;
        XSHORT expect;
        const char16_t* msg;  // a message that must go out (null: none needed)
        XDWORD mask;
    } rows[] = {
        {"default, not periodic", Default(false), XR_OK, nullptr, 0},
        {"default, periodic: the end slopes differ", Default(true), XR_MC_INVALID_PARAM,
         u"step in velocity (interval=cycle, vel1=10.000000, vel2=-10.000000)", 0x1000},
        {"one segment", Table{{0, 30}, {0, 100}, 2, 1, false}, XR_INVALID_PARAM, nullptr, 0},
        {"kind 0", Table{{0, 30}, {0, 100, 100, 0}, 0, 3, false}, XR_INVALID_PARAM, nullptr, 0},
        {"kind 5", Table{{0, 30}, {0, 100, 100, 0}, 5, 3, false}, XR_INVALID_PARAM, nullptr, 0},
        {"master range decreasing", Table{{30, 0}, {0, 100, 100, 0}, 2, 3, false}, XR_INVALID_PARAM, nullptr, 0},
        {"one master value", Table{{0}, {0, 100, 100, 0}, 2, 3, false}, XR_INVALID_PARAM, nullptr, 0},
        {"repeated knot", Table{{0, 10, 10, 20}, {0, 1, 2, 3}, 1, 3, false}, XR_INVALID_PARAM,
         u"invalid mValues array (mValues[1]=10.000000, mValues[2]=10.000000)", 0x1000},
        {"slave values short", Table{{0, 30}, {0, 100, 0}, 2, 3, false}, XR_RANGE_CHECK,
         u"invalid sValues array (size=3, expected=4)", 0x1000},
        {"spline coefficients short", Table{{0, 1, 2}, std::vector<double>(11, 0.0), 3, 2, false}, XR_RANGE_CHECK,
         u"invalid sValues array (size=11, expected=12)", 0x1000},
        {"equidistant with three master values", Table{{0, 30, 60}, {0, 100, 100, 0}, 2, 3, false}, XR_RANGE_CHECK,
         u"invalid mValues array (size=3, expected=2)", 0x1000},
        {"knots short", Table{{0, 10, 20}, {0, 1, 2, 3}, 1, 3, false}, XR_RANGE_CHECK,
         u"invalid mValues array (size=3, expected=4)", 0x1000},
        {"periodic point table closed", Table{{0, 30}, {0, 100, -100, 0}, 2, 3, true}, XR_OK, nullptr, 0},
        {"periodic point table open", Table{{0, 30}, {0, 100, -100, 10}, 2, 3, true}, XR_MC_INVALID_PARAM,
         u"step in position (interval=cycle, pos1=0.000000, pos2=10.000000)", 0x1000},
        {"smooth spline", Table{{0, 1, 2}, smooth, 3, 2, false}, XR_OK, nullptr, 0},
        {"spline with a step in acceleration", Table{{0, 1, 2}, accStep, 3, 2, false}, XR_FALSE,
         u"step in acceleration (interval=0, acc1=2.000000, acc2=1.000000)", 0x2000},
        {"spline with a step in position", Table{{0, 1, 2}, posStep, 3, 2, false}, XR_MC_INVALID_PARAM,
         u"step in position (interval=0, pos1=1.000000, pos2=1.500000)", 0x1000},
        {"spline with a step in velocity", Table{{0, 1, 2}, velStep, 3, 2, false}, XR_MC_INVALID_PARAM,
         u"step in velocity (interval=0, vel1=2.000000, vel2=3.000000)", 0x1000},
        {"equidistant spline with a step in velocity", Table{{0, 2}, velStep, 4, 2, false}, XR_MC_INVALID_PARAM,
         u"step in velocity (interval=0", 0x1000},
        {"periodic spline, slope differs over the cycle", Table{{0, 1, 2}, cycleVel, 3, 2, true},
         XR_MC_INVALID_PARAM, u"step in velocity (interval=cycle, vel1=-1.000000, vel2=0.000000)", 0x1000},
    };
    for (const auto& r : rows) {
        Messages msgs;
        EXPECT_EQ(McCamValidate(r.t.View(), true), r.expect) << r.what;
        if (r.msg != nullptr) {
            EXPECT_EQ(msgs.Find(r.msg), r.mask) << r.what;
        } else if (r.expect == XR_INVALID_PARAM || r.expect == XR_OK) {
            EXPECT_EQ(msgs.Count(), 0u) << r.what;
        }
    }
    // The acceleration warning is printed only when asked for.
    Messages msgs;
    EXPECT_EQ(McCamValidate(Table{{0, 1, 2}, accStep, 3, 2, false}.View(), false), XR_FALSE);
    EXPECT_EQ(msgs.Count(), 0u);
}

TEST(CamInArithmetic, StartReferencesCommandAndCycles)
{
    // Master at 250, slave at 40, offsets 10 and 5.
    const struct {
        XLONG sm;
        bool ok;
        double xsm, xss;
    } rows[] = {{1, true, 260, 5}, {2, true, 10, 45}, {3, true, 260, 45}, {4, true, 10, 5},
                {0, false, -1, -1}, {5, false, -1, -1}};
    for (const auto& r : rows) {
        double xsm = -1, xss = -1;
        EXPECT_EQ(McCamStartRefs(r.sm, 250, 40, 10, 5, &xsm, &xss), r.ok) << r.sm;
        EXPECT_EQ(xsm, r.xsm) << r.sm;
        EXPECT_EQ(xss, r.xss) << r.sm;
    }
    // Master scaling 2 halves the slope in time: a master at 10 over a table of slope 1 gives 5 SS.
    const McCamCmd c = McCamCommand(McCamPoint{3, 1, 0}, 2.0, 2.0, 5.0, 10.0, 0.0);
    EXPECT_DOUBLE_EQ(c.s, 11);
    EXPECT_DOUBLE_EQ(c.v, 10);
    const McCamCmd d = McCamCommand(McCamPoint{0, 2, 4}, 3.0, 2.0, 0.0, 10.0, 1.0);
    EXPECT_DOUBLE_EQ(d.a, 1.5 * (2.0 * 100 + 2));
    // Cycles of a table of length 30 from 0: truncation toward zero.
    const struct {
        double x;
        XLONG n;
    } cycles[] = {{29, 0}, {31, 1}, {1, 0}, {-1, 0}, {-29, 0}, {-31, -1}, {61, 2},
                  {std::numeric_limits<double>::quiet_NaN(), 0}, {1e300, std::numeric_limits<XLONG>::max()}};
    for (const auto& r : cycles)
        EXPECT_EQ(McCamCycle(r.x, 0, 30), r.n) << r.x;
}

// Q(tau) and its first two derivatives by tau.
struct Q3 {
    double q, dq, ddq;
};
Q3 Poly(const McRampIn& q, double tau)
{
    Q3 r{0, 0, 0};
    for (int k = 0; k <= 5; ++k) {
        r.q += q.r[k] * std::pow(tau, k);
        if (k >= 1)
            r.dq += k * q.r[k] * std::pow(tau, k - 1);
        if (k >= 2)
            r.ddq += k * (k - 1) * q.r[k] * std::pow(tau, k - 2);
    }
    return r;
}

TEST(RampIn, IdentitiesForSeededGaps)
{
    std::mt19937 rng(81);
    std::uniform_real_distribution<double> gap(-50.0, 50.0), lim(0.5, 20.0), fac(0.01, 1.0);
    for (int i = 0; i < 200; ++i) {
        McRampLimits L{lim(rng), lim(rng), lim(rng), i % 2 == 0 ? 0.0 : lim(rng)};
        const double ds = gap(rng), dv = gap(rng), da = gap(rng);
        const double R = fac(rng) * L.vAppl;
        const McRampIn q = McRampInPlan(ds, dv, da, R, L);
        const double aR = std::min(L.aAppl, L.dAppl);
        // The duration: the longest of the three closing times.
        double rt = std::max(std::fabs(ds) / R, std::fabs(dv) / (aR * R / L.vAppl));
        if (L.jerk > 0)
            rt = std::max(rt, std::fabs(da) / L.jerk);
        EXPECT_DOUBLE_EQ(q.rt, rt);
        const double tol = 1e-9 * (std::fabs(ds) + std::fabs(dv) * rt + std::fabs(da) * rt * rt + 1);
        const Q3 a = Poly(q, 0), b = Poly(q, 1);
        EXPECT_NEAR(a.q, -ds, tol);
        EXPECT_NEAR(a.dq / q.rt, -dv, tol);
        EXPECT_NEAR(b.q, 0, tol);
        EXPECT_NEAR(b.dq, 0, tol);
        if (L.jerk > 0) {
            EXPECT_NEAR(a.ddq / (q.rt * q.rt), -da, tol);
            EXPECT_NEAR(b.ddq, 0, 10 * tol);
        } else {
            EXPECT_EQ(q.r[4], 0.0);
            EXPECT_EQ(q.r[5], 0.0);
        }
        // Added in time: the command's own derivatives are Q's by tau over rt.
        const double T = q.rt / 7.0;
        double s = 0, v = 0, acc = 0;
        McRampInAdd(q, 3, T, &s, &v, &acc);
        const Q3 m = Poly(q, 3.0 / 7.0);
        EXPECT_NEAR(s, m.q, tol);
        EXPECT_NEAR(v, m.dq / q.rt, tol / q.rt);
        EXPECT_NEAR(acc, m.ddq / (q.rt * q.rt), tol / (q.rt * q.rt) * 10);
    }
}

TEST(RampIn, AppliedOnlyWithinItsDuration)
{
    const McRampLimits L{1, 1, 1, 0};
    const McRampIn q = McRampInPlan(0.3, 0, 0, 1.0, L);  // rt = 0.3
    const struct {
        double n, T;
        bool added;
    } rows[] = {{1, 0.1, true}, {2, 0.1, true}, {3, 0.1, false}, {4, 0.1, false},
                {1, 0.5, false}};  // rt below one period: never applied
    for (const auto& r : rows) {
        double s = 0, v = 0, a = 0;
        McRampInAdd(q, r.n, r.T, &s, &v, &a);
        EXPECT_EQ(s != 0.0, r.added) << r.n << " " << r.T;
    }
    // No gaps: no duration, no correction.
    const McRampIn z = McRampInPlan(0, 0, 0, 1.0, McRampLimits{1, 1, 1, 5});
    EXPECT_EQ(z.rt, 0.0);
    for (double c : z.r)
        EXPECT_EQ(c, 0.0);
    // A pure acceleration gap with a jerk limit takes |da| / jerk, for either sign.
    EXPECT_DOUBLE_EQ(McRampInPlan(0, 0, 2.0, 1.0, McRampLimits{1, 1, 1, 4}).rt, 0.5);
    EXPECT_DOUBLE_EQ(McRampInPlan(0, 0, -2.0, 1.0, McRampLimits{1, 1, 1, 4}).rt, 0.5);
}

TEST(RampIn, ConnectionTestAtItsBound)
{
    const McRampLimits L{2.0, 3.0, 1.0, 0};
    const double T = 0.01;
    const double dv = L.aAppl * T, ds = L.vAppl * T;
    EXPECT_TRUE(McRampConnects(0, dv, L, T));
    EXPECT_TRUE(McRampConnects(0, -dv, L, T));
    EXPECT_TRUE(McRampConnects(ds, 0, L, T));
    EXPECT_FALSE(McRampConnects(0, std::nextafter(dv, 1.0), L, T));
    EXPECT_FALSE(McRampConnects(std::nextafter(ds, 1.0), 0, L, T));
    EXPECT_FALSE(McRampConnects(2 * ds, 0, L, T));
}

// A ramp-in planned from a slave braking hard toward v = 0 onto a target holding a small velocity
// of the other sign (the chase's retry once the masters stop accelerating; D about 3 A): where
// the plan says it keeps the slave's limits, every row does, the acceleration by its regime (A
// speeding up, D slowing down). Before, the plan's acceleration limit was widened to the slave's
// own starting |a| in both regimes: it crossed v = 0 still near D and ran on beyond A (4.09
// against A 2.90 on its first row).
TEST(RampIn, PlanWithinKeepsTheAccelerationByRegime)
{
    const struct {
        double ds, dv, da, vT, R, V, A, D, J, T;  // gaps: the target's less the slave's
    } rows[] = {
        {0.0066988427492906608, 0.13052903870834573, -4.2708678860156688, 0.10518119360342654, 0.26072827937082355,
         0.58811546403867787, 2.9027594609219225, 8.7379043081159651, 233.40417163493191, 0.007},
        {0.029206552465792474, 0.24885493504814932, -7.7177039366894187, 0.13806404202435166, 0.40688827213355205,
         0.51317989002093356, 3.8440864857306507, 12.600005642534216, 269.85610106422831, 0.002},
        {0.093420038529160754, 0.57429553169395331, -5.9835764300082896, 0.49882141815149189, 0.48805417453170019,
         1.5139225703920764, 4.77592794776732, 11.876419306441983, 95.900629293625215, 0.0075},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "vS " << r.vT - r.dv << " aS " << -r.da << " A " << r.A << " D " << r.D);
        const McRampLimits L{r.V, r.A, r.D, r.J};
        const double j = 0.0;
        bool bFits = false;
        const McRampIn q = McRampInPlanWithin(r.ds, r.dv, r.da, r.vT, 0.0, r.R, L, r.T, &j, &bFits);
        if (!bFits)
            continue;  // the chase leads the slave
        for (int n = 1; n * r.T < q.rt; ++n) {
            double s = 0, v = r.vT, a = 0;
            McRampInAdd(q, n, r.T, &s, &v, &a);
            const double up = v >= 0 ? a : -a, tol = 1 + 1e-9;
            EXPECT_LE(std::fabs(v), r.V * tol) << "row " << n;
            EXPECT_LE(up, (v == 0 ? std::fmax(r.A, r.D) : r.A) * tol) << "row " << n << " v " << v << " a " << a;
            EXPECT_LE(-up, (v == 0 ? std::fmax(r.A, r.D) : r.D) * tol) << "row " << n << " v " << v << " a " << a;
        }
    }
}

}  // namespace

// The pieces of a table along a way (McCamPieces): the quintic bend s0 x + d (x^4 / 2 - x^3 ...)
// known in closed form, then drawn tables of every kind, periodic or not, walked either way
// from drawn points: the pieces follow each other over the way (or up to a table's end, or as
// many as were asked for), each piece's slope and curvature bound is never below their largest
// magnitude on a dense scan of the piece and within 1e-3 of it, its rate's bound never below
// the scan's differences of the curvature, and a piece that begins at a knot carries the step
// of the curvature there (the curvature just either side of it). 100 seeds.
TEST(CamPieces, BoundsOverEachSegment)
{
    {
        // Slope 0.3 up to 1, 1.1 beyond 1.5: the bend's curvature 1.5 d / L at its middle, its
        // rate 6 d / L^2 at its ends (d 0.8, L 0.5).
        const double s0 = 0.3, d = 0.8, L = 0.5;
        const Table bend{{-2, 1, 1.5, 4}, {0, 3 * s0, 0, 0, 0, 0, 3 * s0, s0 * L, 0, L * d, -L * d / 2, 0,
                                           3 * s0 + L * (s0 + d / 2), 2.5 * (s0 + d), 0, 0, 0, 0}, 3, 3, false};
        McCamPrep p;
        p.t = bend.View();
        McCamPrepare(&p);
        McCamPiece out[8];
        const McCamWay w = McCamPieces(p, 0.0, 3.0, out, 8);
        ASSERT_EQ(w.err, XR_OK);
        ASSERT_EQ(w.n, 3);
        EXPECT_DOUBLE_EQ(w.covered, 3.0);
        EXPECT_FALSE(w.ends);
        EXPECT_DOUBLE_EQ(out[0].v, s0);
        EXPECT_EQ(out[0].a, 0.0);
        EXPECT_NEAR(out[1].at, 1.0, 1e-15);
        EXPECT_NEAR(out[1].v, s0 + d, 1e-12);
        EXPECT_NEAR(out[1].a, 1.5 * d / L, 1e-9);
        EXPECT_NEAR(out[1].j, 6 * d / (L * L), 1e-9);
        EXPECT_NEAR(out[1].step, 0.0, 1e-12);
        EXPECT_NEAR(out[2].len, 1.5, 1e-15);
        // Backward from 3.9 by 10: the table ends at -2.
        const McCamWay b = McCamPieces(p, 3.9, -10.0, out, 8);
        EXPECT_TRUE(b.ends);
        EXPECT_EQ(b.n, 3);
        EXPECT_NEAR(b.covered, 5.9, 1e-12);
        // No more pieces than asked for: the way stops at the knot 1.5.
        const McCamWay c = McCamPieces(p, 0.0, 3.0, out, 2);
        EXPECT_EQ(c.n, 2);
        EXPECT_FALSE(c.ends);
        EXPECT_NEAR(c.covered, 1.5, 1e-15);
    }
    const char* env = std::getenv("ORV_CAM_PIECES_SEEDS");
    const int nSeeds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 100;
    const char* firstEnv = std::getenv("ORV_CAM_PIECES_FIRST");
    const int first = firstEnv != nullptr && std::atoi(firstEnv) > 0 ? std::atoi(firstEnv) : 1;
    for (int seed = first; seed < first + nSeeds && !HasFailure(); ++seed) {
        std::mt19937 g(static_cast<unsigned>(seed));
        auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(g); };
        auto pick = [&](int k) { return std::uniform_int_distribution<int>(0, k - 1)(g); };
        Table t;
        t.alg = 1 + pick(4);
        t.n = 2 + pick(10);
        t.periodic = pick(2) == 0;
        const bool eq = t.alg == 2 || t.alg == 4, points = t.alg <= 2;
        t.m = {uni(-5, 5)};
        for (int k = 0; k < (eq ? 1 : t.n); ++k)
            t.m.push_back(t.m.back() + (eq ? uni(1, 10) : uni(0.1, 2)));
        for (int k = 0; k < (points ? t.n + 1 : 6 * t.n); ++k)
            t.s.push_back(uni(-3, 3));
        McCamPrep p;
        p.t = t.View();
        McCamPrepare(&p);
        const double x0 = t.m.front(), x1 = t.m.back(), range = x1 - x0;
        for (int k = 0; k < 8 && !HasFailure(); ++k) {
            const double u = uni(x0, x1), len = uni(0.01, 2.5) * range * (pick(2) == 0 ? 1 : -1);
            const double dir = len > 0 ? 1 : -1;
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", kind " << t.alg << ", " << t.n << " segments"
                                            << (t.periodic ? ", periodic" : "") << ", from " << u << " by " << len);
            McCamPiece out[64];
            const McCamWay w = McCamPieces(p, u, len, out, 64);
            ASSERT_EQ(w.err, XR_OK);
            ASSERT_GT(w.n, 0);
            EXPECT_TRUE(w.ends || w.n == 64 || std::fabs(w.covered - std::fabs(len)) <= 1e-12 * range);
            EXPECT_TRUE(!w.ends || !t.periodic);
            double at = 0;
            for (int i = 0; i < w.n; ++i) {
                const McCamPiece& q = out[i];
                EXPECT_NEAR(q.at, at, 1e-12 * range) << "piece " << i;
                at = q.at + q.len;
                double v = 0, a = 0, j = 0, aPrev = NAN;
                constexpr int kScan = 400;
                // The scan keeps clear of the knots at the piece's ends by more than the
                // positions' rounding (seed 52694: a piece 1.2e-7 long scanned from 1.2e-16 past
                // a knot at 4.75 sampled the segment beyond it); a piece too short for that is
                // not scanned.
                const double h = 1e-9 * q.len + 1e-13 * range, span = q.len - 2 * h;
                for (int s = 0; s <= kScan && span > 2 * h; ++s) {
                    const double e = h + span * s / kScan;
                    McCamPoint P;
                    ASSERT_EQ(McCamEvaluate(t.View(), u + dir * (q.at + e), &P), XR_OK);
                    v = std::fmax(v, std::fabs(P.v));
                    a = std::fmax(a, std::fabs(P.a));
                    if (s > 0)
                        j = std::fmax(j, std::fabs(P.a - aPrev) / (span / kScan));
                    aPrev = P.a;
                }
                const double tol = 1e-3 * (1 + v), tolA = 1e-3 * (1 + a);
                if (span > 2 * h) {
                    EXPECT_GE(q.v, v * (1 - 1e-12)) << "piece " << i;
                    EXPECT_LE(q.v, v + tol) << "piece " << i;
                    EXPECT_GE(q.a, a * (1 - 1e-12)) << "piece " << i;
                    EXPECT_LE(q.a, a + tolA) << "piece " << i;
                    // (the differences' rounding: 1e-12 of the curvature over the scan's spacing)
                    EXPECT_GE(q.j, j * (1 - 1e-6) - 1e-12 * (1 + a) * kScan / span) << "piece " << i;
                }
                // The step at a knot: the curvature just beyond it less just before it.
                if (i > 0) {
                    const double h = 1e-9 * range;
                    McCamPoint before, after;
                    ASSERT_EQ(McCamEvaluate(t.View(), u + dir * (q.at - h), &before), XR_OK);
                    ASSERT_EQ(McCamEvaluate(t.View(), u + dir * (q.at + h), &after), XR_OK);
                    // (the curvature's rate on either side moves it by up to h times it)
                    EXPECT_NEAR(q.step, std::fabs(after.a - before.a),
                                1e-6 * (1 + q.a) + 2 * h * (q.j + out[i - 1].j)) << "piece " << i;
                }
            }
            EXPECT_NEAR(at, w.covered, 1e-12 * range);
        }
    }
}
