// Offset geometry of the cutter-radius compensation: one table of known answers per operation,
// and the crossing of two lines checked against both lines over seeded pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "nc/McNcOffset.h"

namespace {

constexpr double kEps = 1e-12;
const NcPoint kUnwritten{-777, -777, -777};

void ExpectPoint(const NcPoint& p, double x, double y)
{
    EXPECT_NEAR(p.x, x, kEps);
    EXPECT_NEAR(p.y, y, kEps);
}

// An offset path: x and y within rounding, z carried exactly.
void ExpectPath(const NcPoint& os, const NcPoint& oe, const NcPoint& s, const NcPoint& e)
{
    ExpectPoint(os, s.x, s.y);
    ExpectPoint(oe, e.x, e.y);
    EXPECT_EQ(os.z, s.z);
    EXPECT_EQ(oe.z, e.z);
}

TEST(NcOffset, TurnSide)
{
    struct Case {
        double k;  // cross product of (1,0) and p
        int32_t side;
    };
    const Case cases[] = {{4e-7, 0}, {-4e-7, 0}, {0, 0}, {6e-7, -1}, {-6e-7, 1}, {3, -1}, {-3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(NcTurnSide({0, 0, 0}, {1, 0, 0}, {0.5, c.k, 9}), c.side);
        // The same cross product from a line of length 2 that runs the other way.
        EXPECT_EQ(NcTurnSide({5, 5, 0}, {3, 5, 0}, {4, 5 - c.k / 2, 0}), c.side);
    }
}

TEST(NcOffset, OffsetLine)
{
    struct Case {
        int32_t side;
        double r;
        NcPoint s, e;
        int32_t res;
        NcPoint os, oe;  // kUnwritten: nothing written
    };
    const Case cases[] = {
        {1, 1, {0, 0, 0}, {10, 0, 2}, 0, {0, 1, 0}, {10, 1, 2}},
        {2, 1, {0, 0, 0}, {10, 0, 2}, 0, {0, -1, 0}, {10, -1, 2}},
        {1, 1, {0, 0, 0}, {0, 10, 0}, 0, {-1, 0, 0}, {-1, 10, 0}},
        {1, 1, {0, 0, 0}, {0, -10, 0}, 0, {1, 0, 0}, {1, -10, 0}},
        {1, 1, {10, 0, 0}, {0, 0, 0}, 0, {10, -1, 0}, {0, -1, 0}},
        {2, 2, {1, 1, 0}, {4, 5, 0}, 0, {2.6, -0.2, 0}, {5.6, 3.8, 0}},
        // A pure Z move passes unchanged; a move of no length and an unknown side write nothing.
        {1, 1, {3, 4, 0}, {3, 4, -5}, 0, {3, 4, 0}, {3, 4, -5}},
        {1, 1, {3, 4, 1}, {3, 4, 1}, -1, kUnwritten, kUnwritten},
        {0, 1, {0, 0, 0}, {10, 0, 0}, 0, kUnwritten, kUnwritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << " (" << c.s.x << "," << c.s.y << ")->(" << c.e.x
                                        << "," << c.e.y << ")");
        NcPoint os = kUnwritten, oe = kUnwritten;
        EXPECT_EQ(NcOffsetLine(c.side, c.r, c.s, c.e, os, oe), c.res);
        ExpectPath(os, oe, c.os, c.oe);
    }
}

TEST(NcOffset, OffsetArc)
{
    struct Case {
        int32_t kind, side;
        double r;
        NcPoint s, e, m;
        int32_t res;
        NcPoint os, oe;
    };
    const Case cases[] = {
        // Clockwise (10,0) -> (0,-10) around the origin: outside on the left, inside on the right.
        {4, 1, 1, {10, 0, 1}, {0, -10, 2}, {0, 0, 0}, 0, {11, 0, 1}, {0, -11, 2}},
        {4, 2, 1, {10, 0, 1}, {0, -10, 2}, {0, 0, 0}, 0, {9, 0, 1}, {0, -9, 2}},
        {4, 2, 10, {10, 0, 1}, {0, -10, 2}, {0, 0, 0}, -1, kUnwritten, kUnwritten},
        {4, 2, 9.5, {10, 0, 1}, {0, -10, 2}, {0, 0, 0}, 0, {0.5, 0, 1}, {0, -0.5, 2}},
        // Counter-clockwise: the other way round; a centre off the origin.
        {5, 1, 1, {13, 5, 0}, {10, 8, 0}, {10, 5, 0}, 0, {12, 5, 0}, {10, 7, 0}},
        {5, 2, 1, {13, 5, 0}, {10, 8, 0}, {10, 5, 0}, 0, {14, 5, 0}, {10, 9, 0}},
        // The centre on the start or the end; a kind that is no arc.
        {4, 1, 1, {10, 0, 0}, {0, -10, 0}, {10, 0, 0}, -1, kUnwritten, kUnwritten},
        {5, 1, 1, {10, 0, 0}, {0, -10, 0}, {0, -10, 0}, -1, kUnwritten, kUnwritten},
        {3, 1, 1, {10, 0, 0}, {0, -10, 0}, {0, 0, 0}, 0, kUnwritten, kUnwritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " side " << c.side << " r " << c.r);
        NcPoint os = kUnwritten, oe = kUnwritten;
        EXPECT_EQ(NcOffsetArc(c.kind, c.side, c.r, c.s, c.e, c.m, os, oe), c.res);
        ExpectPath(os, oe, c.os, c.oe);
    }
}

TEST(NcOffset, CornerLineLine)
{
    struct Case {
        NcPoint b0, b1, c0, c1;
        bool bRange;
        int32_t res;
        NcPoint out;
    };
    const Case cases[] = {
        {{0, 1, 0}, {10, 1, 0}, {9, 0, 0}, {9, 10, 0}, true, 0, {9, 1, 0}},         // inside corner
        {{0, 1, 0}, {10, 1, 0}, {11, 0, 0}, {11, -10, 0}, true, 3, kUnwritten},     // outside corner
        {{0, 1, 0}, {10, 1, 0}, {11, 0, 0}, {11, -10, 0}, false, 0, {11, 1, 0}},    // the same, no range check
        {{0, 1, 0}, {10, 1, 0}, {12, 0, 0}, {12, 10, 0}, true, 3, kUnwritten},      // crossing beyond the end
        {{0, 1, 0}, {10, 1, 0}, {10, 1, 0}, {20, 1, 0}, true, 4, kUnwritten},       // straight on
        {{-1, 0, 0}, {-1, 10, 0}, {-1, 10, 0}, {-1, 20, 0}, true, 4, kUnwritten},
        {{0.2, 2.6, 0}, {3.2, 6.6, 0}, {3.2, 6.6, 0}, {9.2, 14.6, 0}, true, 4, kUnwritten},  // within rounding
        {{0, 1, 0}, {10, 1, 0}, {10, -1, 0}, {0, -1, 0}, true, 1, kUnwritten},      // reversal
        {{0, 0, 0}, {10, 0, 0}, {5, 0, 0}, {15, 0, 0}, false, 2, kUnwritten},       // overlap
        {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 0, -3}, true, 1001, {0, 0, 0}},    // next: pure Z
        {{0, 0, 0}, {0, 0, 2}, {0, 0, 2}, {10, 0, 2}, true, 1001, {0, 0, 0}},       // first: pure Z
        {{0, 0, 0}, {0, 0, 2}, {0, 0, 2}, {0, 0, 5}, true, -1, kUnwritten},         // both pure Z
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.c0.x << "," << c.c0.y << ")->(" << c.c1.x << "," << c.c1.y
                                        << ") range " << c.bRange);
        NcPoint out = kUnwritten;
        EXPECT_EQ(NcCornerLineLine(c.b0, c.b1, c.c0, c.c1, out, c.bRange), c.res);
        ExpectPoint(out, c.out.x, c.out.y);
        EXPECT_EQ(out.z, -777);
    }
}

// Without the range check any two lines that are not parallel cross, wherever that is.
TEST(NcOffset, CornerLineLineCrossesAnywhere)
{
    std::mt19937 rng(83);
    std::uniform_real_distribution<double> u(-100, 100);
    for (int i = 0; i < 2000; ++i) {
        const NcPoint b0{u(rng), u(rng), 0}, b1{u(rng), u(rng), 0}, c0{u(rng), u(rng), 0}, c1{u(rng), u(rng), 0};
        SCOPED_TRACE(i);
        NcPoint out;
        const int32_t res = NcCornerLineLine(b0, b1, c0, c1, out, false);
        const double cross = (b1.x - b0.x) * (c1.y - c0.y) - (b1.y - b0.y) * (c1.x - c0.x);
        if (std::fabs(cross) < 1e-3)
            continue;
        ASSERT_EQ(res, 0);
        // The distance of out from either line (the cross product over the length).
        auto dist = [&](const NcPoint& a, const NcPoint& b) {
            return std::fabs((b.x - a.x) * (out.y - a.y) - (b.y - a.y) * (out.x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
        };
        const double scale = 1 + std::hypot(out.x, out.y);
        EXPECT_LT(dist(b0, b1), 1e-9 * scale);
        EXPECT_LT(dist(c0, c1), 1e-9 * scale);
    }
}

TEST(NcOffset, CornerLineArc)
{
    // The circle of radius 5 around m; the line y = 3 meets it at (-4,3) and (4,3).
    struct Case {
        NcPoint l0, l1;
        int32_t kind;
        NcPoint a0, a1;
        bool bRange;
        int32_t res;
        NcPoint out;
    };
    const Case cases[] = {
        {{-10, 3, 0}, {10, 3, 0}, 5, {5, 0, 0}, {0, 5, 0}, true, 0, {4, 3, 0}},       // ccw 0..90 degrees
        {{10, 3, 0}, {-10, 3, 0}, 5, {5, 0, 0}, {0, 5, 0}, true, 0, {4, 3, 0}},       // line towards -x
        {{-10, 3, 0}, {10, 3, 0}, 5, {4, -3, 0}, {3, 4, 0}, true, 0, {4, 3, 0}},      // span over angle 0
        {{10, 3, 0}, {-10, 3, 0}, 4, {3, 4, 0}, {4, -3, 0}, true, 0, {4, 3, 0}},      // the same clockwise
        {{-10, 3, 0}, {10, 3, 0}, 4, {-5, 0, 0}, {-3, 4, 0}, true, 0, {-4, 3, 0}},    // cw 180..127 degrees
        {{-10, 3, 0}, {10, 3, 0}, 4, {0, -5, 0}, {4, -3, 0}, true, 0, {4, 3, 0}},     // cw across angle 0 the long way
        {{-10, 3, 0}, {10, 3, 0}, 5, {0, -5, 0}, {5, 0, 0}, true, 3, kUnwritten},     // crossings off the arc
        {{-10, 3, 0}, {0, 3, 0}, 5, {5, 0, 0}, {0, 5, 0}, true, 3, kUnwritten},       // crossing off the segment
        {{-10, 3, 0}, {0, 3, 0}, 5, {5, 0, 0}, {0, 5, 0}, false, 0, {4, 3, 0}},       // ... without range check
        {{-10, 6, 0}, {10, 6, 0}, 5, {5, 0, 0}, {0, 5, 0}, true, 3, kUnwritten},      // line misses the circle
        {{1, 1, 0}, {1, 1, 5}, 5, {5, 0, 0}, {0, 5, 0}, true, -1, kUnwritten},        // line of no XY extent
        {{-10, 3, 0}, {10, 3, 0}, 3, {5, 0, 0}, {0, 5, 0}, true, 3, kUnwritten},      // no arc kind
    };
    for (const NcPoint m : {NcPoint{0, 0, 0}, NcPoint{100, -50, 7}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "(" << c.l0.x << "," << c.l0.y << ")->(" << c.l1.x << "," << c.l1.y
                                            << ") kind " << c.kind << " a0 (" << c.a0.x << "," << c.a0.y << ") m.x "
                                            << m.x);
            auto at = [&](const NcPoint& p) { return NcPoint{p.x + m.x, p.y + m.y, p.z}; };
            NcPoint out = kUnwritten;
            EXPECT_EQ(NcCornerLineArc(at(c.l0), at(c.l1), c.kind, at(c.a0), at(c.a1), m, out, c.bRange), c.res);
            if (c.res == 0)
                ExpectPoint(out, c.out.x + m.x, c.out.y + m.y);
            else
                ExpectPoint(out, kUnwritten.x, kUnwritten.y);
        }
    }
}

TEST(NcOffset, CornerArcArc)
{
    struct Case {
        NcPoint c1;
        double r1;
        NcPoint c2;
        double r2;
        NcPoint near;
        int32_t res;
        NcPoint out;
    };
    const Case cases[] = {
        {{0, 0, 0}, 5, {8, 0, 0}, 5, {4, 3.5, 0}, 0, {4, 3, 0}},
        {{0, 0, 0}, 5, {8, 0, 0}, 5, {4, -2, 0}, 0, {4, -3, 0}},
        // Mirrored in X: the mirrored crossing (the left one of c1->c2 would be (-4,-3)).
        {{0, 0, 0}, 5, {-8, 0, 0}, 5, {-4, 3.5, 0}, 0, {-4, 3, 0}},
        {{0, 0, 0}, 5, {-8, 0, 0}, 5, {-4, -2, 0}, 0, {-4, -3, 0}},
        // One circle inside the other, touching; circles touching from outside within the tolerance.
        {{0, 0, 0}, 5, {2, 0, 0}, 3, {5, 0, 0}, 0, {5, 0, 0}},
        {{0, 0, 0}, 5, {10 + 5e-7, 0, 0}, 5, {5, 0, 0}, 0, {5, 0, 0}},
        {{1, 2, 0}, 5, {1, 2, 0}, 5 + 5e-7, {0, 0, 0}, 5, kUnwritten},
        {{1, 2, 0}, 5, {1, 2, 0}, 5 + 2e-6, {0, 0, 0}, -1, kUnwritten},
        {{0, 0, 0}, 5, {10.1, 0, 0}, 5, {5, 0, 0}, -1, kUnwritten},
        {{0, 0, 0}, 5, {1, 0, 0}, 3, {5, 0, 0}, -1, kUnwritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "c2 (" << c.c2.x << "," << c.c2.y << ") r2 " << c.r2 << " near ("
                                        << c.near.x << "," << c.near.y << ")");
        NcPoint out = kUnwritten;
        EXPECT_EQ(NcCornerArcArc(c.c1, c.r1, c.c2, c.r2, c.near, out), c.res);
        EXPECT_NEAR(out.x, c.out.x, 1e-6);
        EXPECT_NEAR(out.y, c.out.y, 1e-3);  // touching circles: the height is the root of the tolerance
    }
}

}  // namespace
