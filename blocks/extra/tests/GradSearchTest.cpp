// GRADS against a process that is a known function of its x.
#include <cmath>

#include "ExtraHarness.h"

using namespace extratest;

namespace {

// Runs the block with f = fn(x) read back from its own output at every step.
template <class Fn>
int RunSearch(ExtraRig& r, Fn fn, int nMax)
{
    int steps = 0;
    while (steps < nMax) {
        r.Set(u"f", fn(r.D(u"x")));
        EXPECT_EQ(r->Main(), XR_OK);
        ++steps;
        if (!XPinBool(r.Out(u"BSY")) && steps > 1)
            break;
    }
    return steps;
}

}  // namespace

TEST(Grads, ReachesTheMinimumOfAParabolaWithinItsIterations)
{
    ExtraRig r(u"GRADS");
    r.Set(u"n", 3);
    r.Set(u"itermax", 20);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);  // first step after Init: x = x0 = 0
    r.Set(u"START", 1);
    auto f = [](double x) { return (x - 3) * (x - 3); };
    const int steps = RunSearch(r, f, 1000);
    // Phases 0 and 1 take n periods each, each of the 20 moves n more, and the evaluation
    // after the last move ends the search.
    EXPECT_EQ(steps, 3 + 3 + 20 * 3 + 1);
    EXPECT_FALSE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(r.L(u"iter"), 20);
    EXPECT_NEAR(r.D(u"x"), 3.0, 0.02);  // x ends on the best point seen
    EXPECT_EQ(r.D(u"x"), r.D(u"xopt"));
    EXPECT_DOUBLE_EQ(r.D(u"fopt"), f(r.D(u"xopt")));
}

TEST(Grads, StepLimits)
{
    // One move from x0 = 5 with d0 = 0.1 on f = g·x: the gradient is g, the step -gamma·g
    // limited by dmin and dmax (first match).
    struct Case {
        double g, dx;
    } cases[] = {{0, -0.01}, {1, -0.3}, {10, -1}, {-10, 1}, {-0.01, 0.01}, {0.01, -0.01},
                 {-1, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.g);
        ExtraRig r(u"GRADS");
        r.Set(u"n", 1);
        r.Set(u"x0", 5);
        r.Set(u"d0", 0.1);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"START", 1);
        auto f = [&](double x) { return c.g * x; };
        for (int i = 0; i < 3; ++i) {
            r.Set(u"f", f(r.D(u"x")));
            ASSERT_EQ(r->Main(), XR_OK);
        }
        EXPECT_NEAR(r.SD(u"dx"), c.dx, 1e-12);
        EXPECT_NEAR(r.D(u"x"), 5.1 + c.dx, 1e-12);
    }
}

TEST(Grads, BoundsAndStartErrors)
{
    {   // x0 + d0 outside (xmin, xmax): no search
        ExtraRig r(u"GRADS");
        r.Set(u"x0", 9.96);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"START", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(XPinBool(r.Out(u"E")));
        EXPECT_EQ(r.L(u"iE"), 1);
        EXPECT_FALSE(XPinBool(r.Out(u"BSY")));
    }
    {   // f falling toward xmax: the search stops clamped at the bound
        ExtraRig r(u"GRADS");
        r.Set(u"n", 1);
        r.Set(u"x0", 9);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"START", 1);
        RunSearch(r, [](double x) { return -x; }, 100);
        EXPECT_TRUE(XPinBool(r.Out(u"E")));
        EXPECT_EQ(r.L(u"iE"), 2);
        EXPECT_EQ(r.D(u"x"), 10.0);
    }
}

TEST(Grads, NonFiniteStepHoldsXAndEndsTheSearch)
{
    ExtraRig r(u"GRADS");
    r.Set(u"n", 1);
    r.Set(u"x0", 2);
    r.Set(u"d0", 0);  // two equal points: 0/0
    r.Set(u"xmin", -1);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"START", 1);
    for (int i = 0; i < 3; ++i) {
        r.Set(u"f", 4.0);
        ASSERT_EQ(r->Main(), XR_OK);
    }
    EXPECT_EQ(r.D(u"x"), 2.0);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(r.L(u"iE"), 3);
    EXPECT_FALSE(XPinBool(r.Out(u"BSY")));
}

TEST(Grads, BreakFreezesAndStartNeedsANewEdge)
{
    ExtraRig r(u"GRADS");
    r.Set(u"n", 5);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"START", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    r.Set(u"BRK", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    const XLONG k = r.SL(u"k");
    r.Set(u"BRK", 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.SL(u"k"), k);  // frozen, not resumed
    EXPECT_TRUE(XPinBool(r.Out(u"BSY")));  // BRK leaves BSY as it was
    ASSERT_EQ(r->Main(), XR_OK);             // START still high: no new search
    EXPECT_EQ(r.SL(u"k"), k);
    r.Set(u"START", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    r.Set(u"START", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.SL(u"k"), 2);
}

// An iteration period below 1 period can never be counted to: a start is refused and a search
// running when n drops below 1 ends, both with E and iE -213. An n lowered below the count of
// the running phase ends that phase at the next step.
TEST(Grads, IterationPeriodBelowOneIsRefused)
{
    for (XLONG n : {0, -1, -2147483647 - 1}) {
        SCOPED_TRACE(n);
        ExtraRig r(u"GRADS");
        r.Set(u"n", n);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"START", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(XPinBool(r.Out(u"E")));
        EXPECT_EQ(r.L(u"iE"), XR_RANGE_CHECK);
        EXPECT_FALSE(XPinBool(r.Out(u"BSY")));
        EXPECT_TRUE(XPinBool(r.Stat(u"WAIT")));

        ExtraRig s(u"GRADS");
        s.Set(u"n", 5);
        ASSERT_EQ(s->Init(0), XR_OK);
        s.Set(u"START", 1);
        ASSERT_EQ(s->Main(), XR_OK);
        ASSERT_TRUE(XPinBool(s.Out(u"BSY")));
        s.Set(u"n", n);
        ASSERT_EQ(s->Main(), XR_OK);
        EXPECT_TRUE(XPinBool(s.Out(u"E")));
        EXPECT_EQ(s.L(u"iE"), XR_RANGE_CHECK);
        EXPECT_FALSE(XPinBool(s.Out(u"BSY")));
    }
    // n from 100 to 3 while phase 0 has counted 10 periods: the search goes on and ends.
    ExtraRig r(u"GRADS");
    r.Set(u"n", 100);
    r.Set(u"itermax", 2);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"START", 1);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(r->Main(), XR_OK);
    r.Set(u"n", 3);
    EXPECT_LT(RunSearch(r, [](double x) { return (x - 3) * (x - 3); }, 1000), 1000);
    EXPECT_FALSE(XPinBool(r.Out(u"BSY")));
    EXPECT_FALSE(XPinBool(r.Out(u"E")));
}
