// Conversion of phase lists into breakpoint lists.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "planner/McPlanner.h"

namespace {

// Checks mcSegListToTimes, which rewrites a list of phases (duration, value) in place as
// breakpoints (time, value). Make copies each table row into a fixed-size list, which is converted
// and compared with the expected points. A second test covers the capacity limit.
struct SegCase {
    const char* name;
    std::vector<McSeg> in;
    double endValue;
    int integrate;
    std::vector<McSeg> out;
};

McSegList Make(const std::vector<McSeg>& v)
{
    McSegList l{};
    for (const McSeg& s : v)
        l.seg[l.count++] = s;
    return l;
}

TEST(SegListToTimes, KnownLists)
{
    const SegCase cases[] = {
        {"empty jerk form", {}, 2.5, 1, {{0, 2.5}}},
        {"empty acceleration form", {}, 2.5, 0, {{0, 0}}},
        {"jerk phases", {{0.1, 10}, {0.2, 0}, {0.1, -10}}, 0, 1, {{0, 0}, {0.1, 1}, {0.3, 1}, {0.4, 0}}},
        {"acceleration phases", {{0.5, 2}, {0.5, -2}}, 0, 0,
         {{0, 2}, {0.5, 2}, {0.5, -2}, {1.0, -2}, {1.0, 0}}},
        // The start acceleration comes out of the end value and the jerks.
        {"jerk phases to a non-zero end", {{0.2, -5}, {0.3, 0}}, 1.0, 1, {{0, 2}, {0.2, 1}, {0.5, 1}}},
    };
    for (const SegCase& c : cases) {
        SCOPED_TRACE(c.name);
        McSegList l = Make(c.in);
        // No expected list contains 123.0, so a result that took up this argument would fail.
        mcSegListToTimes(&l, 123.0, c.endValue, c.integrate);
        // A wrong count ends the test here, because the loop could otherwise index past c.out.
        ASSERT_EQ(l.count, static_cast<int>(c.out.size()));
        for (int k = 0; k < l.count; ++k) {
            EXPECT_NEAR(l.seg[k].t, c.out[k].t, 1e-12) << k;
            EXPECT_NEAR(l.seg[k].val, c.out[k].val, 1e-12) << k;
        }
    }
}

// A list whose converted form would not fit the 16 entries is left as it is.
TEST(SegListToTimes, TooLongForItsFormIsLeftUnchanged)
{
    // The acceleration form takes 2n + 1 points and the jerk form n + 1, so both rows would need
    // 17.
    for (const auto& [n, integrate] : {std::pair{8, 0}, std::pair{16, 1}}) {
        McSegList l{};
        for (int k = 0; k < n; ++k)
            l.seg[l.count++] = McSeg{0.1, 1.0};
        const McSegList before = l;
        mcSegListToTimes(&l, 0.0, 0.0, integrate);
        EXPECT_EQ(0, memcmp(&before, &l, sizeof l)) << n;
    }
    McSegList l{};
    for (int k = 0; k < 7; ++k)
        l.seg[l.count++] = McSeg{0.1, 1.0};
    // Seven phases are the most that fit: 2 * 7 + 1 = 15 points, the last at 7 * 0.1 = 0.7.
    mcSegListToTimes(&l, 0.0, 0.0, 0);
    EXPECT_EQ(l.count, 15);
    EXPECT_NEAR(l.seg[14].t, 0.7, 1e-12);
}

}  // namespace
