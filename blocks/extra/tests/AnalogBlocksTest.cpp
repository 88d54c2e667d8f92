// ASW and AVS.
#include <cmath>

#include "ExtraHarness.h"

using namespace extratest;

// ---- AVS ------------------------------------------------------------------------------------

namespace {

// Analytic position, velocity and acceleration of a profile at time t.
struct Kin {
    // The order a, v, s matters: Analytic fills the struct by position in its return statements.
    double a, v, s;
};
// Serves as the independent reference for the block's samples. F is the time spent at vm: the
// distance left after both ramps, divided by vm. For am 2, dm 0.5, vm 1, sm 3 it is 3 - 2.5 / 2 =
// 1.75, so t1 = 0.5, t2 = 2.25 and t3 = 4.25. With F at or below 0 the ramps meet before a
// constant phase can exist.
Kin Analytic(double am, double dm, double vm, double sm, double t)
{
    const double F = sm / vm - vm * (1 / am + 1 / dm) / 2;
    double t1, t2, t3, vp;
    if (F > 0) {
        t1 = vm / am, t2 = t1 + F, t3 = t2 + vm / dm, vp = vm;
    } else {
        // The peak speed am t1 follows from both ramps together covering sm: am t1² / 2 (1 + am /
        // dm) = sm. For am = dm = sm = 1 this gives t1 = 1 and t3 = 2.
        t1 = t2 = std::sqrt(2 * sm / (am * (1 + am / dm))), t3 = t2 + am * t1 / dm, vp = am * t1;
    }
    if (t >= t3)
        return {0, 0, sm};
    if (t < t1)
        return {am, am * t, am * t * t / 2};
    // Reached for the trapezoid alone, since the triangle has t1 = t2; that is why vm can stand
    // here instead of vp.
    if (t < t2)
        return {0, vm, am * t1 * t1 / 2 + vm * (t - t1)};
    // The position is counted back from the target, so it runs into sm as t nears t3.
    return {-dm, vp - dm * (t - t2), sm - dm * (t3 - t) * (t3 - t) / 2};
}

// Writes the pins only; the limits count for the block at a step that takes SET.
void Profile(ExtraRig& r, double am, double dm, double vm, double sm)
{
    r.Set(u"am", am);
    r.Set(u"dm", dm);
    r.Set(u"vm", vm);
    r.Set(u"sm", sm);
}

}  // namespace

TEST(Avs, TrapezoidAndTriangleFollowTheClosedForm)
{
    struct Case {
        double am, dm, vm, sm, T;
        XLONG typ;
        double t1, t2, t3;
    } cases[] = {
        {1, 1, 1, 2, 0.1, 1, 1, 2, 3},      // F = 1: trapezoid
        {1, 1, 10, 1, 0.1, 2, 1, 1, 2},     // F < 0: triangle
        {2, 0.5, 1, 3, 0.05, 1, 0.5, 2.25, 4.25},
        {1, 1, 1, 1, 0.1, 2, 1, 1, 2},      // F = 0: the triangle, same times as the trapezoid
        {1, 1, 1, 2, 0.7, 1, 1, 2, 3},      // a period that does not divide t3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sm);
        ExtraRig r(u"AVS", c.T);
        ASSERT_EQ(r->Init(0), XR_OK);
        Profile(r, c.am, c.dm, c.vm, c.sm);
        // START is still 0, so this step plans the profile without moving and the planned times
        // can be checked first.
        r.Set(u"SET", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(XPinBool(r.Out(u"RDY")));
        EXPECT_EQ(r.SL(u"typtra"), c.typ);
        EXPECT_NEAR(r.SD(u"t1"), c.t1, 1e-12);
        EXPECT_NEAR(r.SD(u"t2"), c.t2, 1e-12);
        EXPECT_NEAR(r.SD(u"t3"), c.t3, 1e-12);
        // SET stays at 1 from here on, so the limits of 100 written next would show up in the
        // samples if the level of SET, not its edge, planned a profile.
        r.Set(u"START", 1);
        // Limits changed after SET have no effect.
        Profile(r, 100, 100, 100, 100);
        int steps = 0;
        do {
            ASSERT_EQ(r->Main(), XR_OK);
            ++steps;
            // The last step may overshoot t3 and is held there: with T = 0.7 and t3 = 3 the fifth
            // step would be at 3.5 but counts as 3.
            const double t = std::min(c.T * steps, c.t3);
            const Kin k = Analytic(c.am, c.dm, c.vm, c.sm, t);
            ASSERT_NEAR(r.D(u"tt"), t, 1e-12) << steps;
            ASSERT_NEAR(r.D(u"s"), k.s, 1e-9) << steps;
            ASSERT_NEAR(r.D(u"v"), k.v, 1e-9) << steps;
            ASSERT_NEAR(r.D(u"a"), k.a, 1e-12) << steps;
            ASSERT_LE(r.D(u"v"), c.vm + 1e-12);
            // Ends the test if BSY never falls.
            ASSERT_LT(steps, 10000);
        } while (XPinBool(r.Out(u"BSY")));
        // The 1e-9 keeps a quotient that rounding left just above a whole number from adding a
        // step; 3 / 0.7 = 4.29 gives 5.
        EXPECT_EQ(steps, static_cast<int>(std::ceil(c.t3 / c.T - 1e-9)));
        EXPECT_EQ(r.D(u"s"), c.sm);  // the last sample is exactly the target
        EXPECT_EQ(r.D(u"v"), 0.0);
        EXPECT_EQ(r.D(u"tt"), c.t3);
        // It stays ready; a new START edge runs the same profile again.
        r.Set(u"START", 0);
        // This step must see START at 0, or the next 1 would be no new edge.
        ASSERT_EQ(r->Main(), XR_OK);
        r.Set(u"START", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(XPinBool(r.Out(u"BSY")) || c.T >= c.t3);
        EXPECT_NEAR(r.D(u"s"), Analytic(c.am, c.dm, c.vm, c.sm, c.T).s, 1e-12);
    }
}

TEST(Avs, AnalyticPointOfTheTrapezoid)
{
    ExtraRig r(u"AVS", 0.5);
    ASSERT_EQ(r->Init(0), XR_OK);
    Profile(r, 1, 1, 1, 2);
    r.Set(u"SET", 1);
    r.Set(u"START", 1);  // both at one step: the run starts at once with t = T
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"tt"), 0.5);
    ASSERT_EQ(r->Main(), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    // 1.5 lies in the constant phase from 1 to 2: s = 0.5 from the ramp + 0.5 at speed 1. These
    // times and values are exact in binary, hence the exact comparisons.
    EXPECT_EQ(r.D(u"tt"), 1.5);
    EXPECT_EQ(r.D(u"a"), 0.0);
    EXPECT_EQ(r.D(u"v"), 1.0);
    EXPECT_EQ(r.D(u"s"), 1.0);
}

TEST(Avs, RefusedLimitsAndMissingPeriod)
{
    const double inf = INFINITY, nan = NAN;
    struct Case {
        double am, dm, vm, sm;
    } cases[] = {
        {0, 1, 1, 1}, {1, -1, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, -2},
        {nan, 1, 1, 1}, {1, 1, 1, inf},   // not numbers: no profile
        {1, 1, 1e-300, 1e300},            // times beyond the doubles: no profile
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sm);
        ExtraRig r(u"AVS");
        ASSERT_EQ(r->Init(0), XR_OK);
        Profile(r, c.am, c.dm, c.vm, c.sm);
        r.Set(u"SET", 1);
        r.Set(u"START", 1);
        // A refused profile is no error of Main; it shows in RDY and BSY staying false.
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_FALSE(XPinBool(r.Out(u"RDY")));
        EXPECT_FALSE(XPinBool(r.Out(u"BSY")));
        EXPECT_EQ(r.D(u"s"), 0.0);
    }
    // Without a period Init still succeeds and Main reports it. SETLST stays false, so the failed
    // step has not recorded SET.
    ExtraRig r(u"AVS", 0.0);
    ASSERT_EQ(r->Init(0), XR_OK);
    Profile(r, 1, 1, 1, 1);
    r.Set(u"SET", 1);
    EXPECT_EQ(r->Main(), XR_NO_PERIOD);
    EXPECT_FALSE(XPinBool(r.Stat(u"SETLST")));
    EXPECT_FALSE(XPinBool(r.Out(u"RDY")));
}

TEST(Avs, SetDuringARunStopsIt)
{
    ExtraRig r(u"AVS", 0.1);
    ASSERT_EQ(r->Init(0), XR_OK);
    Profile(r, 1, 1, 1, 2);
    r.Set(u"SET", 1);
    r.Set(u"START", 1);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_GT(r.D(u"s"), 0.0);
    // SET has to drop for one step to give a new edge; START stays at 1 throughout.
    r.Set(u"SET", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    r.Set(u"SET", 1);
    Profile(r, 0, 1, 1, 2);  // not positive: the block is left not ready
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_FALSE(XPinBool(r.Out(u"BSY")));
    EXPECT_FALSE(XPinBool(r.Out(u"RDY")));
    EXPECT_EQ(r.D(u"s"), 0.0);
    EXPECT_EQ(r.D(u"tt"), 0.0);
}

// ---- ASW ------------------------------------------------------------------------------------

namespace {

void Inputs(ExtraRig& r, double u1, double u2, double u3, double u4)
{
    r.Set(u"u1", u1);
    r.Set(u"u2", u2);
    r.Set(u"u3", u3);
    r.Set(u"u4", u4);
}

}  // namespace

// A positive iSW n selects un, a negative one pn. With p1..p4 = 1..4 and inputs 10..40, each y
// names its source.
TEST(Asw, ManualSelectionWritesBackIntoEveryInput)
{
    struct Case {
        XLONG sw;
        double y;
    } cases[] = {{1, 10}, {2, 20}, {4, 40}, {-1, 1}, {-3, 3}, {-4, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sw);
        ExtraRig r(u"ASW");
        for (int n = 1; n <= 4; ++n)
            r.Set((u"p" + std::u16string(1, static_cast<char16_t>(u'0' + n))).c_str(), n);
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r.L(u"oSW"), -1);
        EXPECT_EQ(r.D(u"y"), 1.0);
        EXPECT_EQ(XPinDouble(r.In(u"u3")), 1.0);  // Init wrote p1 into the inputs
        // Set after Init, which would overwrite them with p1.
        Inputs(r, 10, 20, 30, 40);
        r.Set(u"iSW", c.sw);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.D(u"y"), c.y);
        EXPECT_EQ(r.L(u"oSW"), c.sw);
        for (const char16_t* u : {u"u1", u"u2", u"u3", u"u4"})
            EXPECT_EQ(XPinDouble(r.In(u)), c.y);
    }
}

TEST(Asw, AutomaticSelectionTakesWhatChanged)
{
    ExtraRig r(u"ASW");
    // Set before Init, so that all inputs start at 5 and the first step finds no change.
    r.Set(u"p1", 5);
    r.Set(u"iSW", 5);  // above 4: automatic
    ASSERT_EQ(r->Init(0), XR_OK);
    // Nothing changed by more than delta: nothing written.
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.L(u"oSW"), -1);
    EXPECT_EQ(r.D(u"y"), 5.0);

    // u3 and p2 changed: the parameter wins, both states are updated.
    Inputs(r, 5, 5, 7, 5);
    r.Set(u"p2", 9);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), 9.0);
    EXPECT_EQ(r.L(u"oSW"), -2);
    // The state keeps the 7 that was read, although the input itself then receives 9.
    EXPECT_EQ(r.SD(u"xi3"), 7.0);
    EXPECT_EQ(r.SD(u"xp2"), 9.0);
    EXPECT_EQ(XPinDouble(r.In(u"u3")), 9.0);

    // Two inputs changed: the lower number wins.
    Inputs(r, 9, 12, 9, 11);
    // 0 selects automatically too. u1 still equals the 9 written back before and is not taken; of
    // u2 = 12 and u4 = 11, u2 gives y.
    r.Set(u"iSW", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), 12.0);
    EXPECT_EQ(r.L(u"oSW"), 2);
    EXPECT_EQ(r.SD(u"xi4"), 11.0);

    // A change within delta is not taken.
    r.Set(u"delta", 0.5);
    // u1 differs by 0.4, below the delta of 0.5, so the selection stays at 2.
    Inputs(r, 12.4, 12, 12, 12);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.L(u"oSW"), 2);
    EXPECT_EQ(XPinDouble(r.In(u"u1")), 12.4);  // not written back either
}

// Even a difference of 0 exceeds a delta of -1, so p1, first in rank, wins although only u1 moves.
TEST(Asw, NegativeDeltaTakesParameterOneEveryStep)
{
    ExtraRig r(u"ASW");
    r.Set(u"delta", -1);
    r.Set(u"p1", 3);
    ASSERT_EQ(r->Init(0), XR_OK);
    for (int i = 0; i < 3; ++i) {
        Inputs(r, 100 + i, 0, 0, 0);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.L(u"oSW"), -1);
        EXPECT_EQ(r.D(u"y"), 3.0);
    }
}

// Write-back into a connected input lasts until the next step: y would be 8 instead of 50 if u2
// kept the written value.
TEST(Asw, ConnectedInputsTakeTheirSourceAgain)
{
    ExtraRig r(u"ASW");
    r.Connect(u"u2", 0);
    XAVSetDouble(r.Source(0), 50.0);
    r.Set(u"iSW", 1);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"u1", 8);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XPinDouble(r.In(u"u2")), 8.0);  // written back ...
    r.Set(u"iSW", 2);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), 50.0);  // ... until the next refresh from its source
}
