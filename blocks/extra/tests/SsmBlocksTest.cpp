// State-space model blocks CSSM and DSSM: the analytic first-order step response, the
// default models against each other, the dimension checks of the model build, reset, hold and
// the direct term.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ExtraHarness.h"
#include "common/XArrValue.h"
#include "platform/XResult.h"

using namespace extratest;

namespace {

// A matrix text of r x c elements, all v.
std::string Filled(int r, int c, double v = 0.0)
{
    std::string s = "[";
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j)
            s += std::to_string(v) + (j + 1 < c ? " " : "");
        s += i + 1 < r ? "; " : "]";
    }
    return s;
}

// A model block of period T with its default model.
struct Model : ExtraRig {
    explicit Model(const XCHAR* pszClass, double T = 0.1) : ExtraRig(pszClass, T)
    {
        AllocateArrays();
        FillDefaults(Block());
    }
    void Matrix(const XCHAR* pszArr, const std::string& text) const { FillMatrix(Arr(pszArr), text.c_str()); }
};

// x' = (u - x) / tau, y = x: y at step k (u = 1 from step 1 on) is 1 - exp(-(k - 1) T / tau),
// for every order and accuracy (an eps finer than the conversion can reach counts as its own).
TEST(Ssm, FirstOrderStepResponse)
{
    constexpr double T = 0.1, tau = 0.5;
    for (int is : {0, 1, 2, 3, 4}) {
        for (double eps : {1e-15, 1e-30, 1e-100, 0.0}) {
            SCOPED_TRACE(testing::Message() << "is " << is << " eps " << eps);
            Model r(u"CSSM", T);
            r.Matrix(u"Ac", "[-2]");
            r.Matrix(u"Bc", "[2]");
            r.Matrix(u"Cc", "[1]");
            r.Matrix(u"x0", "[0]");
            r.Set(u"is", is);
            r.Set(u"eps", eps);
            ASSERT_EQ(r->Init(0), XR_OK);
            EXPECT_EQ(r.SL(u"inx"), 1);
            r.Set(u"u1", 1.0);
            for (int k = 1; k <= 40; ++k) {
                ASSERT_EQ(r->Main(), XR_OK);
                EXPECT_NEAR(r.D(u"y1"), 1.0 - std::exp(-(k - 1) * T / tau), is == 1 ? 1e-10 : 1e-13) << k;
            }
            EXPECT_EQ(r.L(u"iE"), 0);
        }
    }
}

// The default continuous model at a period of 1 s is the default discrete model (to nine
// decimals): both blocks give the same outputs.
TEST(Ssm, DefaultModelsAgree)
{
    Model c(u"CSSM", 1.0), d(u"DSSM", 1.0);
    ASSERT_EQ(c->Init(0), XR_OK);
    ASSERT_EQ(d->Init(0), XR_OK);
    for (int k = 0; k < 30; ++k) {
        ASSERT_EQ(c->Main(), XR_OK);
        ASSERT_EQ(d->Main(), XR_OK);
        EXPECT_NEAR(c.D(u"y1"), d.D(u"y1"), 1e-8) << k;
        c.Set(u"u1", std::sin(0.3 * k));
        d.Set(u"u1", std::sin(0.3 * k));
    }
    EXPECT_NE(c.D(u"y1"), 0.0);
}

// Models that do not fit are refused with -213 at Init; every Main then reports it on iE and
// as its result.
TEST(Ssm, DimensionChecks)
{
    const struct {
        const char* what;
        const XCHAR* arr;
        std::string text;
        bool ud;
        bool ok;
    } cases[] = {
        {"A not square", u"Ad", "[1 2 3; 4 5 6]", false, false},
        {"B rows", u"Bd", "[1; 2]", false, false},
        {"B 17 columns", u"Bd", Filled(3, 17), false, false},
        {"C columns", u"Cd", "[1 2]", false, false},
        {"C 17 rows", u"Cd", Filled(17, 3), false, false},
        {"D not p x m", u"Dd", "[1; 2]", true, false},
        {"D not p x m, not used", u"Dd", "[1; 2]", false, true},
        {"x0 rows", u"x0", "[0; 0]", false, false},
        {"2 inputs, 2 outputs", u"Bd", "[1 0; 0 1; 1 1]", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Model r(u"DSSM");
        r.Matrix(c.arr, c.text);
        r.Set(u"UD", c.ud);
        const XSHORT want = c.ok ? XR_OK : XR_RANGE_CHECK;
        EXPECT_EQ(r->Init(0), want);
        EXPECT_EQ(r->Main(), want);
        EXPECT_EQ(r.L(u"iE"), want);
        EXPECT_EQ(r.SL(u"iErr"), want);
    }
    {
        // Order 33: above the limit (A made large enough to hold it).
        Model r(u"DSSM");
        r.ResizeArray(0, 33 * 33 * 8);
        r.Matrix(u"Ad", Filled(33, 33));
        EXPECT_EQ(r->Init(0), XR_RANGE_CHECK);
    }
    {
        // Order 32 with 16 inputs and 16 outputs fits the checks but not the work vector s
        // (96 values for its 68).
        Model r(u"DSSM");
        r.Matrix(u"Ad", Filled(32, 32));
        r.Matrix(u"Bd", Filled(32, 16));
        r.Matrix(u"Cd", Filled(16, 32));
        r.Matrix(u"x0", Filled(32, 1));
        EXPECT_EQ(r->Init(0), XR_RANGE_CHECK);
        r.ResizeArray(5, 96 * 8);
        EXPECT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r->Main(), XR_OK);
    }
    {
        // A matrix without rows.
        Model r(u"CSSM");
        r.Arr(u"Cc")->nRows = 0;
        EXPECT_EQ(r->Init(0), XR_RANGE_CHECK);
    }
    {
        Model r(u"CSSM", 0.0);
        EXPECT_EQ(r->Init(0), XR_NO_PERIOD);
    }
}

TEST(Ssm, ResetHoldAndDirectTerm)
{
    Model r(u"DSSM");
    r.Matrix(u"Ad", "[0.5]");
    r.Matrix(u"Bd", "[1]");
    r.Matrix(u"Cd", "[1]");
    r.Matrix(u"Dd", "[2]");
    r.Matrix(u"x0", "[4]");
    r.Set(u"UD", 1);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"u1", 1.0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y1"), 4.0 + 2.0);  // y = C x0 + D u; x = 0.5 * 4 + 1 = 3
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y1"), 3.0 + 2.0);  // x = 2.5
    // Hold: state and outputs frozen, the inputs not read.
    r.Set(u"HLD", 1);
    r.Set(u"u1", 100.0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y1"), 5.0);
    r.Set(u"HLD", 0);
    r.Set(u"u1", 1.0);
    // Reset held for several steps: x0 loaded on the first, y unchanged; then on from x0.
    r.Set(u"R1", 1);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.D(u"y1"), 5.0);
    }
    r.Set(u"R1", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y1"), 4.0 + 2.0);
    // D switched off.
    r.Set(u"UD", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y1"), 3.0);
}

}  // namespace

namespace {

// x' = (u(t - del) - x) / tau, y = x, with u = 1 from the first step (t = 0) on: the output of
// step j (t = (j - 1) T) is 1 - exp(-(t - del) / tau) once t >= del, else 0. The continuous
// form discretises the delay exactly; the discrete form rounds it to whole periods.
TEST(Ssm, DelayedFirstOrderStepResponse)
{
    constexpr double T = 0.1, tau = 0.5;
    const double a = std::exp(-T / tau);
    const struct {
        const XCHAR* cls;
        double del;      // seconds
        double applied;  // the delay the model applies
        XLONG d;         // idel
    } cases[] = {
        {u"CDELSSM", 0.0, 0.0, 1},         {u"CDELSSM", 0.25 * T, 0.25 * T, 1},
        {u"CDELSSM", 2.5 * T, 2.5 * T, 3}, {u"CDELSSM", 3.7 * T, 3.7 * T, 4},
        {u"DDELSSM", 0.4 * T, 0.0, 0},     {u"DDELSSM", 0.5 * T, T, 1},
        {u"DDELSSM", 2.5 * T, 3 * T, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.del / T);
        const bool bCont = c.cls[0] == u'C';
        Model r(c.cls, T);
        r.Matrix(bCont ? u"Ac" : u"Ad", bCont ? "[-2]" : "[" + std::to_string(a) + "]");
        r.Matrix(bCont ? u"Bc" : u"Bd", bCont ? "[2]" : "[" + std::to_string(1 - a) + "]");
        r.Matrix(bCont ? u"Cc" : u"Cd", "[1]");
        r.Matrix(u"x0", "[0]");
        r.Set(u"del", c.del);
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r.SL(u"idel"), c.d);
        r.Set(u"u1", 1.0);
        for (int j = 1; j <= 30; ++j) {
            ASSERT_EQ(r->Main(), XR_OK);
            const double t = (j - 1) * T;
            const double want = t + 1e-12 >= c.applied ? 1.0 - std::exp(-(t - c.applied) / tau) : 0.0;
            EXPECT_NEAR(r.D(u"y1"), want, bCont ? 1e-12 : 1e-6) << j;  // the discrete model's text: 6 decimals
        }
    }
}

// With del = 0 the continuous form is CSSM; two inputs keep their order through the ring; a
// reset refills the ring with zeros; delays that cannot be represented are refused.
TEST(Ssm, DelayedFormsKeepTheScheme)
{
    {
        Model c(u"CSSM", 0.5), d(u"CDELSSM", 0.5);
        ASSERT_EQ(c->Init(0), XR_OK);
        ASSERT_EQ(d->Init(0), XR_OK);
        for (int k = 0; k < 20; ++k) {
            c.Set(u"u1", std::cos(0.7 * k));
            d.Set(u"u1", std::cos(0.7 * k));
            ASSERT_EQ(c->Main(), XR_OK);
            ASSERT_EQ(d->Main(), XR_OK);
            EXPECT_NEAR(c.D(u"y1"), d.D(u"y1"), 1e-12) << k;
        }
    }
    {
        // x(k+1) = x(k) + u(k - 2): two integrators, u1 = 1 and u2 = 2.
        Model r(u"DDELSSM", 0.1);
        r.Matrix(u"Ad", "[1 0; 0 1]");
        r.Matrix(u"Bd", "[1 0; 0 1]");
        r.Matrix(u"Cd", "[1 0; 0 1]");
        r.Matrix(u"x0", "[0; 0]");
        r.Set(u"del", 0.2);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"u1", 1.0);
        r.Set(u"u2", 2.0);
        const double y1[6] = {0, 0, 0, 1, 2, 3};
        for (int k = 0; k < 6; ++k) {
            ASSERT_EQ(r->Main(), XR_OK);
            EXPECT_EQ(r.D(u"y1"), y1[k]) << k;
            EXPECT_EQ(r.D(u"y2"), 2 * y1[k]) << k;
        }
        // Reset: x0 and an empty history; the delayed input is 0 for the next 2 steps.
        r.Set(u"R1", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        r.Set(u"R1", 0);
        const double after[4] = {0, 0, 0, 1};
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(r->Main(), XR_OK);
            EXPECT_EQ(r.D(u"y1"), after[k]) << k;
        }
        // Hold neither pushes nor pops.
        r.Set(u"HLD", 1);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(r->Main(), XR_OK);
        r.Set(u"HLD", 0);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.D(u"y1"), 2.0);
    }
    for (double del : {-0.1, double(NAN), 2000.0 /* 20000 periods: beyond the ring */}) {
        SCOPED_TRACE(del);
        for (const XCHAR* cls : {u"CDELSSM", u"DDELSSM"}) {
            Model r(cls, 0.1);
            r.Set(u"del", del);
            EXPECT_EQ(r->Init(0), XR_RANGE_CHECK);
            EXPECT_EQ(r->Main(), XR_RANGE_CHECK);
        }
    }
}

// The ring B holds 16000 values, and a step needs d + 1 input vectors: with one input the
// longest delay is 15999 periods. Delays beyond it are refused at once, however far beyond
// (the count is compared before it becomes a Long, so 2^31 periods or 1e300 s cannot
// saturate into a delay that passes or that fills the ring for half a minute).
TEST(Ssm, DelaysBeyondTheRingAreRefused)
{
    constexpr double T = 0.1;
    const struct {
        const XCHAR* cls;
        double del;
        XLONG d;  // 0: refused
    } cases[] = {
        {u"CDELSSM", 15998.5 * T, 15999}, {u"CDELSSM", 15999.5 * T, 0},
        {u"DDELSSM", 15998.9 * T, 15999}, {u"DDELSSM", 15999.6 * T, 0},
        {u"CDELSSM", 2147483646.0 * T, 0}, {u"DDELSSM", 2147483646.0 * T, 0},
        {u"CDELSSM", 2147483648.0 * T, 0}, {u"DDELSSM", 2147483648.0 * T, 0},
        {u"CDELSSM", 1e300, 0},           {u"DDELSSM", 1e300, 0},
        {u"CDELSSM", 1e308, 0},           {u"DDELSSM", 1e308, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.del / T) + (c.cls[0] == u'C' ? " C" : " D"));
        Model r(c.cls, T);
        r.Set(u"del", c.del);
        const XSHORT want = c.d != 0 ? XR_OK : XR_RANGE_CHECK;
        ASSERT_EQ(r->Init(0), want);
        EXPECT_EQ(r->Main(), want);
        EXPECT_EQ(r.L(u"iE"), want);
        if (c.d != 0) {
            EXPECT_EQ(r.SL(u"idel"), c.d);
            EXPECT_TRUE(std::isfinite(r.D(u"y1")));
        }
    }
}

// A model element that is not a finite number is refused at Init like a dimension that does
// not fit: NaN or an infinity in A, B, C, x0 or (with UD) D would reach every output for good.
TEST(Ssm, NonFiniteModelElementsAreRefused)
{
    const struct {
        const XCHAR* cls;
        const XCHAR* arr;
        bool ud;
    } cases[] = {
        {u"CSSM", u"Ac", false},    {u"CSSM", u"Bc", false},    {u"CSSM", u"Cc", false},
        {u"CSSM", u"Dc", true},     {u"CSSM", u"x0", false},    {u"DSSM", u"Ad", false},
        {u"DSSM", u"Bd", false},    {u"DSSM", u"Cd", false},    {u"DSSM", u"Dd", true},
        {u"DSSM", u"x0", false},    {u"CDELSSM", u"Ac", false}, {u"CDELSSM", u"Bc", false},
        {u"CDELSSM", u"Dc", true},  {u"DDELSSM", u"Ad", false}, {u"DDELSSM", u"Cd", false},
        {u"DDELSSM", u"x0", false},
    };
    for (const auto& c : cases) {
        for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
            SCOPED_TRACE(std::string(c.cls, c.cls + 4) + " " + std::string(c.arr, c.arr + 2) + " " +
                         std::to_string(bad));
            Model r(c.cls);
            r.Set(u"UD", c.ud);
            ASSERT_EQ(r->Init(0), XR_OK);
            const _XABV* a = r.Arr(c.arr);
            XArrItemD(a, a->lHead / 8 - 1)[0] = bad;  // the last element of the matrix
            EXPECT_EQ(r->Init(0), XR_RANGE_CHECK);
            EXPECT_EQ(r->Main(), XR_RANGE_CHECK);
            EXPECT_EQ(r.L(u"iE"), XR_RANGE_CHECK);
        }
    }
    // D unused (UD 0) is not looked at.
    Model r(u"DSSM");
    XArrItemD(r.Arr(u"Dd"), 0)[0] = NAN;
    EXPECT_EQ(r->Init(0), XR_OK);
}

// A step whose inputs u1..um are not all finite numbers is not taken: y and the state (and the
// delay ring) stay as they were, iE shows -103 for that step, and the block goes on as one
// that was held for that step.
TEST(Ssm, NonFiniteInputSampleIsNotTaken)
{
    for (const XCHAR* cls : {u"CSSM", u"DSSM", u"CDELSSM", u"DDELSSM"}) {
        for (double bad : {double(NAN), double(INFINITY)}) {
            SCOPED_TRACE(std::string(cls, cls + 4) + " " + std::to_string(bad));
            Model r(cls, 0.5), ref(cls, 0.5);
            for (Model* b : {&r, &ref}) {
                b->Matrix(cls[0] == u'C' ? u"Bc" : u"Bd", "[0.5 1; 0 0.25; 0 0]");  // two inputs
                if (std::u16string(cls).find(u"DEL") != std::u16string::npos)
                    b->Set(u"del", 1.2);  // 3 (CDELSSM) or 2 (DDELSSM) periods
                ASSERT_EQ((*b)->Init(0), XR_OK);
            }
            for (int k = 1; k <= 30; ++k) {
                const double u1 = std::sin(0.4 * k), u2 = std::cos(0.3 * k);
                ref.Set(u"u1", u1);
                ref.Set(u"u2", u2);
                ref.Set(u"HLD", k == 10);
                ASSERT_EQ(ref->Main(), XR_OK);
                const double y = r.D(u"y1");
                r.Set(u"u1", u1);
                r.Set(u"u2", k == 10 ? bad : u2);
                ASSERT_EQ(r->Main(), XR_OK);
                if (k == 10) {
                    EXPECT_EQ(r.D(u"y1"), y);
                    EXPECT_EQ(r.L(u"iE"), XR_INPUT_ERROR);
                } else {
                    ASSERT_EQ(r.D(u"y1"), ref.D(u"y1")) << k;
                    EXPECT_EQ(r.L(u"iE"), 0) << k;
                }
            }
            EXPECT_NE(r.D(u"y1"), 0.0);
        }
    }
}

}  // namespace
