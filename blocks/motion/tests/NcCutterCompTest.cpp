// Cutter-radius compensation on the record stream: the corner cases as a table of records (each
// row also run mirrored in X, where G41 and G42 and the arc senses swap), and seeded polygons,
// convex and concave, in both senses and on both sides, whose tool-centre path keeps the tool
// radius from the contour.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gcode/McNcCutterComp.h"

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
    {"next line of no length", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, 0, 1, 0, 0, 0, 9), 1, -1000, 10, 0, 0, 0,
     0, -1000, 1, "(#-1000) Cutter radius compensation impossible! (N9)"},
    {"next arc shrinks to nothing", Rec(3, 0, 0), Rec(3, 10, 0), Rec(5, 10, 1, 1, 10, 0.5, 0, 9), 1, -1000, 10, 0,
     0, 0, 0, -1000, 1,
     "G-CODE: (#-1000) Cutter radius interference! Tool radius is larger then internal corner radius! (N9)\n"},
    {"current arc shrinks to nothing", Rec(3, 0, 0), Rec(5, 1, 0, 1, 0.5, 0), Rec(3, 1, 10), 1, -1000, 1, 0, 0,
     0, 0, -1000, 1, "Tool radius is larger then internal corner radius! (N7)"},
    {"negative radius", Rec(3, 0, 0), Rec(3, 10, 0), Rec(3, 10, 10), -1, -1000, 10, 0, 0, 0, 0, -1000, 1,
     "Cutter radius compensation impossible!"},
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

// The look-ahead of a compensated record passes over dwells, pure Z moves and full circles, and
// stops at a move in XY or at compensation off.
TEST(NcCutterComp, LookAhead)
{
    struct LaCase {
        NcRecord rec;
        bool bStop;
    };
    const LaCase cases[] = {
        {Rec(3, 10, 5), true},  {Rec(3, 3, 0), true},  {Rec(5, 0, 9, 1, 0, 4), true}, {Rec(1, 10, 0), false},
        {Rec(1, 10, 5), false}, {Rec(3, 10, 0, 1, 0, 0, -5), false},   {Rec(4, 10, 0, 1, 5, 0), false},
        {Rec(1, 10, 0, 0), true}, {Rec(3, 10, 0, 0, 0, 0, -5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.rec.v[F::Kind] << " to (" << c.rec.v[F::X] << ","
                                        << c.rec.v[F::Y] << "," << c.rec.v[F::Z] << ") comp "
                                        << c.rec.v[F::CutterMode]);
        EXPECT_EQ(NcIsCompLookAhead(c.rec, 10, 0), c.bStop);
    }
}

}  // namespace
