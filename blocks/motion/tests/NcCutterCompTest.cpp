// Cutter-radius compensation on the record stream: the corner cases as a table of records (each
// row also run mirrored in X, where G41 and G42 and the arc senses swap), and seeded polygons,
// convex and concave, in both senses and on both sides, whose tool-centre path keeps the tool
// radius from the contour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nc/McNcCutterComp.h"

namespace {

using F = NcRecord::Field;

struct Host : NcCompHost {
    double radius[50] = {};
    std::vector<std::pair<uint32_t, std::string>> msgs;
    int errCode = 0;
    int stops = 0;

    Host() { std::fill(std::begin(radius), std::end(radius), 1.0); }
    double CutterRadius(int32_t d) override { return radius[d - 1]; }
    void Message(uint32_t mask, const std::string& text) override { msgs.emplace_back(mask, text); }
    void SetErrCode(int code) override { errCode = code; }
    void RequestStop() override { ++stops; }
};

// A record: kind, end point, compensation (0 off, 1 G41, 2 G42), arc centre, N word.
NcRecord Rec(double kind, double x, double y, double comp = 1, double cx = 0, double cy = 0, double z = 0,
             double line = 7)
{
    NcRecord r;
    r.v[F::Kind] = kind;
    r.v[F::Units] = 0;
    r.v[F::Absolute] = 1;
    r.v[F::X] = x, r.v[F::Y] = y, r.v[F::Z] = z;
    r.v[F::A] = 1, r.v[F::B] = 2, r.v[F::C] = 3;
    r.v[F::CX] = cx, r.v[F::CY] = cy, r.v[F::CZ] = z;
    r.v[F::Feed] = 10, r.v[F::Spindle] = 500, r.v[F::Tool] = 4, r.v[F::Line] = line;
    r.v[F::WorkOffset] = 1, r.v[F::DwellCount] = 0, r.v[F::ToolMode] = 1, r.v[F::H] = 2;
    r.v[F::CutterMode] = comp;
    r.v[F::D] = 1;
    return r;
}

// The record mirrored in X: x and the centre's x negated, the arc sense and the side swapped.
NcRecord Mirror(NcRecord r)
{
    r.v[F::X] = -r.v[F::X];
    r.v[F::CX] = -r.v[F::CX];
    if (r.v[F::Kind] == 4 || r.v[F::Kind] == 5)
        r.v[F::Kind] = 9 - r.v[F::Kind];
    if (r.v[F::CutterMode] != 0)
        r.v[F::CutterMode] = 3 - r.v[F::CutterMode];
    return r;
}

struct Out {
    int res = 0;
    double x = 0, y = 0;
    NcRecord extra;
};

Out Run(Host& h, const NcRecord& prev, const NcRecord& cur, const std::optional<NcRecord>& next)
{
    Out o;
    o.x = cur.v[F::X];
    o.y = cur.v[F::Y];
    o.res = NcCutterComp(h, prev, cur, next ? &*next : nullptr, o.x, o.y, o.extra);
    return o;
}

struct Case {
    const char* name;
    NcRecord prev, cur;
    std::optional<NcRecord> next;
    double radius;
    int res;
    double x, y;         // the current record's end
    double ek, ex, ey;   // the extra record: kind and end (its centre is the programmed corner)
    int errCode, stops;
    const char* msg;     // a message that must appear, or null
};

const double kRt35 = std::sqrt(35.0);
const double kArcArcY = -5 + std::sqrt(26 + 10 * std::sqrt(2.0));

const Case kCases[] = {
    {"compensation off", Rec(3, 0, 0, 0), Rec(3, 10, 0, 0), Rec(3, 10, 10), 1, 0, 10, 0, 0, 0, 0, 0, 0, nullptr},
    {"lead-in too short", Rec(3, 0, 0, 0), Rec(3, 0.5, 0), Rec(3, 10, 0), 1, -1000, 0.5, 0, 0, 0, 0, -1000, 1,
     "G-CODE: (#-1000) Cutter radius interference! Incorrect lead-in motion. (N7)\n"},
    {"lead-in of the radius", Rec(3, 0, -1, 0), Rec(3, 0, 0), Rec(3, 10, 0), 1, 0, 0, 1, 0, 0, 0, 1000, 0,
     "G-CODE WARNING: (#1000) Possisble cutter radius interference! No real lead-in motion found. (N7)\n"},
    {"lead-in onto a line", Rec(2, 0, -5, 0), Rec(3, 0, 0), Rec(3, 10, 0), 1, 0, 0, 1, 0, 0, 0, 0, 0, nullptr},
    {"lead-in at a slant", Rec(2, -5, -5, 0), Rec(3, 0, 0), Rec(3, 0, 10), 1, 0, -1, -1, 0, 0, 0, 0, 0, nullptr},
    {"inside corner", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, 10), 1, 0, 9, 1, 0, 0, 0, 0, 0, nullptr},
    {"inside corner, radius 2", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, 10), 2, 0, 8, 2, 0, 0, 0, 0, 0, nullptr},
    {"outside corner", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, -10), 1, 2, 10, 1, 4, 11, 0, 0, 0, nullptr},
    {"G42 inside corner", Rec(3, 0, 0, 2), Rec(3, 10, 0, 2), Rec(3, 10, -10, 2), 1, 0, 9, -1, 0, 0, 0, 0, 0,
     nullptr},
    {"G42 outside corner", Rec(3, 0, 0, 2), Rec(3, 10, 0, 2), Rec(3, 10, 10, 2), 1, 2, 10, -1, 5, 11, 0, 0, 0,
     nullptr},
    {"collinear", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 20, 0), 1, 0, 10, 1, 0, 0, 0, 0, 0, nullptr},
    {"collinear at a slant", Rec(3, 1, 2), Rec(3, 4, 6), Rec(2, 10, 14), 1, 0, 3.2, 6.6, 0, 0, 0, 0, 0, nullptr},
    {"reversal: half circle", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 0, 0), 1, 2, 10, 1, 4, 10, -1, 0, 0, nullptr},
    {"last element", Rec(3, 0, 0), Rec(3, 10, 0), std::nullopt, 1, 0, 10, 1, 0, 0, 0, 0, 0, nullptr},
    {"last before G40", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 20, 5, 0), 1, 0, 10, 1, 0, 0, 0, 0, 0, nullptr},
    {"next is a Z plunge", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, 0, 1, 0, 0, -3), 1, 0, 10, 1, 0, 0, 0, 0, 0,
     nullptr},
    {"next is a dwell", Rec(3, 0, 0), Rec(3, 10, 0), Rec(1, 10, 0), 1, 0, 10, 1, 0, 0, 0, 0, 0, nullptr},
    {"next is a full circle", Rec(3, 0, 0), Rec(3, 10, 0), Rec(5, 10, 0, 1, 10, 5), 1, 0, 10, 1, 0, 0, 0, 0, 0,
     nullptr},
    {"next line of no length", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, 0, 1, 0, 0, 0, 9), 1, -1000, 10, 0, 0, 0,
     0, -1000, 1, "(#-1000) Cutter radius compensation impossible! (N9)"},
    {"next arc shrinks to nothing", Rec(3, 0, 0), Rec(3, 10, 0), Rec(5, 10, 1, 1, 10, 0.5, 0, 9), 1, -1000, 10, 0,
     0, 0, 0, -1000, 1,
     "G-CODE: (#-1000) Cutter radius interference! Tool radius is larger then internal corner radius! (N9)\n"},
    {"current arc shrinks to nothing", Rec(3, 0, 0), Rec(5, 1, 0, 1, 0.5, 0), Rec(3, 1, 10), 1, -1000, 1, 0, 0,
     0, 0, -1000, 1, "Tool radius is larger then internal corner radius! (N7)"},
    {"negative radius", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, 10), -1, -1000, 10, 0, 0, 0, 0, -1000, 1,
     "Cutter radius compensation impossible!"},
    {"coordinates beyond the arithmetic", Rec(3, 0, 0), Rec(3, 1e200, 0), Rec(4, 2e200, 0, 1, 1.5e200, 0), 1,
     -1000, 1e200, 0, 0, 0, 0, -1000, 1, "Cutter radius compensation impossible! (N7)"},
    {"parallel lead-in: a line on", Rec(3, 0, 0, 0), Rec(3, 10, 0), Rec(3, 20, 0), 1, 2, 10, 0, 3, 10, 1, 0, 0,
     nullptr},
    {"rapid parallel lead-in", Rec(3, 0, 0, 0), Rec(2, 10, 0), Rec(3, 20, 0), 1, 2, 10, 0, 2, 10, 1, 0, 0,
     nullptr},
    {"line then arc, inside", Rec(3, 0, 0), Rec(3, 10, 0), Rec(4, 20, 0, 1, 15, 0), 1, 0, 15 - kRt35, 1, 0, 0, 0,
     0, 0, nullptr},
    {"line then arc, outside", Rec(3, 0, 0), Rec(3, 10, 0), Rec(5, 20, 0, 1, 15, 0), 1, 2, 10, 1, 4, 11, 0, 0, 0,
     nullptr},
    {"arc then line, tangent", Rec(3, 0, 0), Rec(4, 10, 0, 1, 5, 0), Rec(3, 10, -10), 1, 0, 11, 0, 0, 0, 0, 0, 0,
     nullptr},
    {"arc then arc, tangent", Rec(3, 0, 0), Rec(4, 10, 0, 1, 5, 0), Rec(5, 20, 0, 1, 15, 0), 1, 0, 11, 0, 0, 0, 0,
     0, 0, nullptr},
    {"arc then arc, one circle", Rec(3, 0, 0), Rec(4, 10, 0, 1, 5, 0), Rec(4, 0, 0, 1, 5, 0), 1, 0, 11, 0, 0, 0,
     0, 0, 0, nullptr},
    {"arc then arc, crossing", Rec(3, 0, 0), Rec(4, 10, 0, 1, 5, -5), Rec(4, 20, 0, 1, 15, -5), 1, 0, 10,
     kArcArcY, 0, 0, 0, 0, 0, nullptr},
};

void Check(const Case& c, bool bMirror)
{
    const double m = bMirror ? -1 : 1;
    Host h;
    h.radius[0] = c.radius;
    std::optional<NcRecord> next = c.next;
    if (bMirror && next)
        next = Mirror(*next);
    const Out o = bMirror ? Run(h, Mirror(c.prev), Mirror(c.cur), next) : Run(h, c.prev, c.cur, next);
    EXPECT_EQ(o.res, c.res);
    EXPECT_NEAR(o.x, m * c.x, 1e-9);
    EXPECT_NEAR(o.y, c.y, 1e-9);
    EXPECT_EQ(h.errCode, c.errCode);
    EXPECT_EQ(h.stops, c.stops);
    if (c.msg != nullptr) {
        ASSERT_FALSE(h.msgs.empty());
        EXPECT_NE(h.msgs.back().second.find(c.msg), std::string::npos) << h.msgs.back().second;
        EXPECT_EQ(h.msgs.back().first, c.errCode < 0 ? 0x1000u : 0x2000u);
    } else {
        EXPECT_TRUE(h.msgs.empty()) << h.msgs.front().second;
    }
    if (c.res != kNcCompExtra)
        return;
    const double* e = o.extra.v;
    const double* cur = c.cur.v;
    const double kind = bMirror && c.ek >= 4 ? 9 - c.ek : c.ek;
    EXPECT_EQ(e[F::Kind], kind);
    EXPECT_NEAR(e[F::X], m * c.ex, 1e-9);
    EXPECT_NEAR(e[F::Y], c.ey, 1e-9);
    EXPECT_EQ(e[F::CX], m * cur[F::X]);
    EXPECT_EQ(e[F::CY], cur[F::Y]);
    EXPECT_EQ(e[F::Z], cur[F::Z]);
    EXPECT_EQ(e[F::CZ], cur[F::Z]);
    for (int i : {F::Units, F::Absolute, F::A, F::B, F::C, F::Feed, F::Spindle, F::Tool, F::Line, F::WorkOffset,
                  F::DwellCount, F::ToolMode})
        EXPECT_EQ(e[i], cur[i]) << "field " << i;
    for (int i : {F::H, F::CutterMode, F::D})
        EXPECT_EQ(e[i], 0.0) << "field " << i;
}

TEST(NcCutterComp, Corners)
{
    for (const Case& c : kCases) {
        for (bool bMirror : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bMirror ? " (mirrored)" : ""));
            Check(c, bMirror);
        }
    }
}

// The look-ahead of a compensated record passes over dwells and pure Z moves, and stops at a
// move in XY, at a full circle or at compensation off.
TEST(NcCutterComp, LookAhead)
{
    struct LaCase {
        NcRecord rec;
        bool bStop;
    };
    const LaCase cases[] = {
        {Rec(3, 10, 5), true},  {Rec(3, 3, 0), true},  {Rec(5, 0, 9, 1, 0, 4), true}, {Rec(1, 10, 0), false},
        {Rec(1, 10, 5), false}, {Rec(3, 10, 0, 1, 0, 0, -5), false},   {Rec(4, 10, 0, 1, 5, 0), true},
        {Rec(4, 10, 0, 1, 10, 0), false},
        {Rec(1, 10, 0, 0), true}, {Rec(3, 10, 0, 0, 0, 0, -5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.rec.v[F::Kind] << " to (" << c.rec.v[F::X] << ","
                                        << c.rec.v[F::Y] << "," << c.rec.v[F::Z] << ") comp "
                                        << c.rec.v[F::CutterMode]);
        EXPECT_EQ(NcIsCompLookAhead(c.rec, 10, 0), c.bStop);
    }
}

// The tool-centre path of a program: every record's compensated end, followed by the extra
// record that comes with it; arcs keep their centre.
struct Step {
    NcPoint end, centre;
    double kind;
};

std::vector<Step> Compensate(const std::vector<NcRecord>& recs, double radius, std::vector<size_t>& at)
{
    Host h;
    h.radius[0] = radius;
    std::vector<Step> path{{{recs[0].v[F::X], recs[0].v[F::Y], 0}, {}, recs[0].v[F::Kind]}};
    at.assign(1, 0);
    for (size_t i = 1; i < recs.size(); ++i) {
        const NcRecord& cur = recs[i];
        double x = cur.v[F::X], y = cur.v[F::Y];
        NcRecord extra;
        const int res = NcCutterComp(h, recs[i - 1], cur, i + 1 < recs.size() ? &recs[i + 1] : nullptr, x, y, extra);
        EXPECT_GE(res, 0) << "record " << i;
        path.push_back({{x, y, 0}, {cur.v[F::CX], cur.v[F::CY], 0}, cur.v[F::Kind]});
        at.push_back(path.size() - 1);
        if (res == kNcCompExtra)
            path.push_back({{extra.v[F::X], extra.v[F::Y], 0}, {extra.v[F::CX], extra.v[F::CY], 0}, extra.v[F::Kind]});
    }
    EXPECT_EQ(h.errCode, 0);
    return path;
}

double SegDist(const NcPoint& q, const NcPoint& a, const NcPoint& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double t = std::fmax(0, std::fmin(1, ((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy)));
    return std::hypot(q.x - a.x - t * dx, q.y - a.y - t * dy);
}

double ContourDist(const NcPoint& q, const std::vector<NcPoint>& poly)
{
    double d = INFINITY;
    for (size_t i = 0; i < poly.size(); ++i)
        d = std::fmin(d, SegDist(q, poly[i], poly[(i + 1) % poly.size()]));
    return d;
}

bool Inside(const NcPoint& q, const std::vector<NcPoint>& poly)
{
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const NcPoint &a = poly[i], &b = poly[j];
        if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x)
            in = !in;
    }
    return in;
}

// Points along the step from a to s (a line, or an arc round s.centre in its sense).
std::vector<NcPoint> Samples(const NcPoint& a, const Step& s)
{
    std::vector<NcPoint> q;
    const int n = 64;
    if (s.kind != 4 && s.kind != 5) {
        for (int i = 0; i <= n; ++i)
            q.push_back({a.x + (s.end.x - a.x) * i / n, a.y + (s.end.y - a.y) * i / n, 0});
        return q;
    }
    const double a0 = std::atan2(a.y - s.centre.y, a.x - s.centre.x);
    double sweep = std::atan2(s.end.y - s.centre.y, s.end.x - s.centre.x) - a0;
    if (s.kind == 4)
        sweep = -sweep;
    sweep = std::fmod(sweep + 4 * M_PI, 2 * M_PI);
    const double sign = s.kind == 4 ? -1 : 1;
    const double rad = std::hypot(a.x - s.centre.x, a.y - s.centre.y);
    for (int i = 0; i <= n; ++i) {
        const double t = a0 + sign * sweep * i / n;
        q.push_back({s.centre.x + rad * std::cos(t), s.centre.y + rad * std::sin(t), 0});
    }
    return q;
}

// A random star-shaped polygon round the origin (convex: all vertices on one circle) that the
// compensation can follow without interference: edges above 4 radii, inside angles above 30
// degrees, every edge long enough for the trims of the inside corners at both its ends, and no
// two edges that do not meet closer than two radii. Counter-clockwise.
bool RandomPolygon(std::mt19937& rng, bool bConvex, double r, bool bToolInside, std::vector<NcPoint>& poly,
                   bool& bReflex)
{
    bReflex = false;
    std::uniform_real_distribution<double> u(0, 1);
    const int n = 3 + static_cast<int>(rng() % 7);
    std::vector<double> ang(n);
    for (double& a : ang)
        a = 2 * M_PI * u(rng);
    std::sort(ang.begin(), ang.end());
    poly.clear();
    for (int i = 0; i < n; ++i) {
        const double gap = (i + 1 < n ? ang[i + 1] : ang[0] + 2 * M_PI) - ang[i];
        if (gap > 0.9 * M_PI)
            return false;
        const double R = bConvex ? 40 : 40 * (0.5 + 0.5 * u(rng));
        poly.push_back({R * std::cos(ang[i]), R * std::sin(ang[i]), 0});
    }
    std::vector<double> trim(n);
    for (int i = 0; i < n; ++i) {
        const NcPoint &p = poly[(i + n - 1) % n], &v = poly[i], &q = poly[(i + 1) % n];
        const double ax = v.x - p.x, ay = v.y - p.y, bx = q.x - v.x, by = q.y - v.y;
        const double inner = M_PI - std::atan2(ax * by - ay * bx, ax * bx + ay * by);  // inside angle
        if (inner < M_PI / 6 || std::hypot(bx, by) < 4 * r)
            return false;
        bReflex = bReflex || inner > M_PI;
        const double toolAngle = bToolInside ? inner : 2 * M_PI - inner;
        trim[i] = toolAngle < M_PI ? r / std::tan(toolAngle / 2) : 0;
    }
    for (int i = 0; i < n; ++i) {
        const NcPoint &v = poly[i], &w = poly[(i + 1) % n];
        if (std::hypot(w.x - v.x, w.y - v.y) < trim[i] + trim[(i + 1) % n] + 0.1 * r)
            return false;
        for (int j = i + 2; j < n; ++j) {
            if ((j + 1) % n == i)
                continue;
            const NcPoint &c = poly[j], &d = poly[(j + 1) % n];
            const double gap = std::fmin(std::fmin(SegDist(v, c, d), SegDist(w, c, d)),
                                         std::fmin(SegDist(c, v, w), SegDist(d, v, w)));
            if (gap < 2.2 * r)
                return false;
        }
    }
    return true;
}

// Seeded polygons, convex and concave, run in both senses under G41 and G42: after a lead-in to
// the first vertex the program goes round once and on over two more edges, then cancels. The
// closed loop from the first corner round to the same corner again (every corner once) keeps the tool radius from
// the contour on the side of compensation, with every vertex of it at exactly the radius; the
// same program mirrored in X gives the mirrored path.
TEST(NcCutterComp, PolygonsKeepTheRadius)
{
    const unsigned seed = 8310;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    int tested = 0, reflex = 0;
    for (int trial = 0; tested < 400 && trial < 200000; ++trial) {
        const bool bCcw = trial % 2 == 0, bG41 = trial % 4 < 2, bConvex = trial % 8 < 4;
        const bool bInside = bCcw == bG41;
        const double r = 0.5 + 2.5 * u(rng);
        std::vector<NcPoint> poly;
        bool bReflex = false;
        if (!RandomPolygon(rng, bConvex, r, bInside, poly, bReflex))
            continue;
        reflex += bReflex;
        if (!bCcw)
            std::reverse(poly.begin(), poly.end());
        ++tested;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " trial " << trial << " n " << poly.size() << " r " << r
                                        << (bCcw ? " ccw" : " cw") << (bG41 ? " G41" : " G42"));
        const size_t n = poly.size();
        const double comp = bG41 ? 1 : 2;
        const NcPoint start = bInside ? NcPoint{0, 0, 0} : NcPoint{1.5 * poly[0].x, 1.5 * poly[0].y, 0};
        std::vector<NcRecord> recs{Rec(2, start.x, start.y, 0), Rec(3, poly[0].x, poly[0].y, comp)};
        for (size_t i = 1; i <= n + 2; ++i)
            recs.push_back(Rec(3, poly[i % n].x, poly[i % n].y, comp));
        recs.push_back(Rec(3, start.x, start.y, 0));

        std::vector<size_t> at;
        const std::vector<Step> path = Compensate(recs, r, at);
        ASSERT_EQ(at.size(), recs.size());
        // The loop from behind the first corner at vertex 1 to behind the second.
        const size_t first = at[3] - 1, last = at[n + 3] - 1;
        for (size_t k = first + 1; k <= last; ++k) {
            EXPECT_NEAR(ContourDist(path[k].end, poly), r, 1e-9) << "vertex " << k;
            for (const NcPoint& q : Samples(path[k - 1].end, path[k])) {
                ASSERT_GE(ContourDist(q, poly), r - 1e-9) << "step " << k << " at (" << q.x << "," << q.y << ")";
                ASSERT_EQ(Inside(q, poly), bInside) << "step " << k;
            }
        }
        // Outside corners and only those get an arc.
        size_t arcs = 0;
        for (size_t k = first + 1; k <= last; ++k)
            arcs += path[k].kind == 4 || path[k].kind == 5;
        EXPECT_LE(arcs, n);
        if (bConvex) {
            EXPECT_EQ(arcs, bInside ? 0u : n);
        }

        std::vector<NcRecord> mirrored;
        for (const NcRecord& rec : recs)
            mirrored.push_back(Mirror(rec));
        std::vector<size_t> atM;
        const std::vector<Step> pathM = Compensate(mirrored, r, atM);
        ASSERT_EQ(pathM.size(), path.size());
        for (size_t k = 0; k < path.size(); ++k) {
            EXPECT_NEAR(pathM[k].end.x, -path[k].end.x, 1e-9) << "step " << k;
            EXPECT_NEAR(pathM[k].end.y, path[k].end.y, 1e-9) << "step " << k;
            EXPECT_EQ(pathM[k].kind, path[k].kind >= 4 ? 9 - path[k].kind : path[k].kind) << "step " << k;
        }
    }
    EXPECT_EQ(tested, 400);
    EXPECT_GT(reflex, 100);  // concave polygons in good number
}

}  // namespace
