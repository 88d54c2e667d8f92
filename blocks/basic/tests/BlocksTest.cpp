// Blocks of the basic library, run through the registry's factories: constants,
// arithmetic, expressions and the executive-structure pseudo-blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BasicHarness.h"
#include "blocks/XPins.h"
#include "platform/XResult.h"

using namespace basictest;

namespace {

// Runs single blocks in a Rig and checks what they put out. Table tests hand Case rows to
// RunCases, which builds a new Rig per row, sets inputs, calls Init and one Main, and compares the
// listed outputs. Sequence tests keep one Rig over several Main calls, because they check what
// carries over between steps: states, kept outputs, changed parameters and connected sources. The
// library has to be loaded before a block can be made, so the Blocks fixture does that ahead of
// each test body. Expected values are exact, without a tolerance, down to NaN and the sign of
// zero.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One pin and its value. A double serves booleans (0 or 1), 32-bit integers and reals alike, since
// it holds each 32-bit integer exactly.
struct PinVal {
    // Points at a string literal and is not owned; the tables rely on literals living as long as
    // the program.
    const XCHAR* name;
    double v;
};

// One step of a block: inputs set before Init, outputs expected after the first Main.
struct Case {
    // Class name as the library registers it; it also opens the trace text of a failing row.
    const XCHAR* cls;
    // Inputs left out keep the defaults of the class, so an empty list tests the defaults
    // themselves.
    std::vector<PinVal> in;
    // Only the outputs named here are compared; a row for DIV that leaves out E says nothing about
    // E.
    std::vector<PinVal> out;
};

// Equal as IEEE values: NaN matches NaN, and zeros must agree in sign.
::testing::AssertionResult Same(double actual, double expected)
{
    // The conditional binds last: a NaN expectation asks only whether actual is NaN, otherwise
    // both the value and the sign bit must agree. The sign test is needed because -0.0 == 0.0 is
    // true in IEEE arithmetic, so == alone would accept 0.0 where a row expects -0.0. A NaN result
    // against a number fails at the ==.
    if (std::isnan(expected) ? std::isnan(actual)
                             : actual == expected && std::signbit(actual) == std::signbit(expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " expected " << expected;
}

// Builds the trace text of a row, such as "GAIN u=3.000000 k=-2.000000". std::to_string prints six
// decimals, so a tiny value like 1e-9 would show as 0.000000 although the block received it in
// full.
std::string Describe(const Case& c)
{
    // The rows of a table share the same assertion lines, so class and inputs are what tells a
    // failing row from its neighbours.
    std::string s = N(c.cls);
    for (const PinVal& p : c.in)
        s += " " + N(p.name) + "=" + std::to_string(p.v);
    return s;
}

// Runs rows independently of each other. The ASSERT checks return from this helper only: a failed
// Init or Main skips the remaining rows of the table, while the test that called it goes on. A
// wrong output is an EXPECT, so the other outputs and rows are still checked.
void RunCases(const std::vector<Case>& cases)
{
    // Repeats the load that the fixture has done, so loading again in the same process must also
    // give a result that is not negative.
    ASSERT_GE(LoadBasicLib(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c));
        // A new block for each row: a state or output left by one row cannot reach the next.
        Rig r(c.cls);
        // Stops at a class that could not be made, before its pins are looked up.
        ASSERT_NE(r.Block(), nullptr);
        // Inputs go in before Init because some blocks derive states there: CNE takes the number
        // out of its text in Init, and LIN has its k and q ready after it.
        for (const PinVal& p : c.in)
            XDouble2AnyVar(r.In(p.name), p.v);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        // Outputs are read back as doubles whatever their own type, so a true boolean output is
        // compared with 1 and an integer output with its value.
        for (const PinVal& p : c.out)
            EXPECT_TRUE(Same(GetDoubleFromAnyVar(r.Out(p.name)), p.v)) << N(p.name);
    }
}

// Fixture for the tests that take a block by name from the loaded library. It holds no members, so
// tests share nothing but the library itself.
class Blocks : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to ask an
    // unloaded library for a block.
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

}  // namespace

// ---- Constants --------------------------------------------------------------------------------

TEST_F(Blocks, ConstantsPutTheirDefaultsOutFromTheFirstStep)
{
    // The first four rows set nothing and see the default of each class. The others show that the
    // configured value passes unchanged through the block: the smallest 32-bit integer, negative
    // zero and NaN.
    RunCases({
        {u"CNB", {}, {{u"Y", 1}}},
        {u"CNI", {}, {{u"iy", 1}}},
        {u"CNR", {}, {{u"y", 1.0}}},
        {u"CNE", {}, {{u"iy", 1}}},
        {u"CNB", {{u"YCN", 0}}, {{u"Y", 0}}},
        {u"CNI", {{u"icn", -2147483648.0}}, {{u"iy", -2147483648.0}}},
        {u"CNR", {{u"ycn", -0.0}}, {{u"y", -0.0}}},
        {u"CNR", {{u"ycn", kNaN}}, {{u"y", kNaN}}},
    });
}

TEST_F(Blocks, CneTakesTheLeadingNumberOfItsOption)
{
    // The number may follow blanks, tabs or line ends and may carry a sign, but the sign must
    // touch the digits: "- 5" gives 0. Text after the digits is ignored. A number outside 32 bits
    // gives 0 and is not clamped: 2147483647 is taken, 2147483648 becomes 0. The minimum is
    // spelled -2147483647 - 1 because 2147483648 on its own does not fit a 32-bit int. A null text
    // counts as an empty one.
    struct TextCase {
        const XCHAR* text;
        XLONG expected;
    } cases[] = {
        {u"2: option B", 2},       {u"  -7", -7},         {u"  -7: minus seven", -7},
        {u"\t\n3x", 3},            {u"+5: five", 5},       {u"option A", 0},
        {u"", 0},                  {nullptr, 0},           {u"- 5", 0},
        {u"-", 0},                 {u"2147483647", 2147483647},
        {u"-2147483648: min", -2147483647 - 1},
        {u"2147483648", 0},        {u"-2147483649", 0},    {u"99999999999999999999: big", 0},
        {u"007", 7},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(N(c.text));
        // Each text gets its own block, so a 0 is the result of this text and not a leftover.
        Rig r(u"CNE");
        // Before Init: the configuration's value.
        AssignAnyVarString(r.In(u"yenum"), c.text);
        // The number is already in the state ycn after Init; the check that follows it comes
        // before Main on purpose.
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(XAVGetLong(r.Stat(u"ycn")), c.expected);
        ASSERT_EQ(r->Main(), XR_OK);
        // Main puts out the same number that Init left in ycn.
        EXPECT_EQ(XAVGetLong(r.Out(u"iy")), c.expected);
    }
}

TEST_F(Blocks, CneFollowsAChangedOptionInTheSameStep)
{
    // No text is set here, so the first step shows the default option, which begins with 1.
    Rig r(u"CNE");
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetLong(r.Out(u"iy")), 1);
    // The text changes between two steps without another Init, so Main itself has to parse it
    // again. The 3 is expected from the very next step, not one step later.
    r.WriteText(u"yenum", u"3: option C");
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetLong(r.Out(u"iy")), 3);
    // The step that took the new text must also leave the written flag cleared.
    EXPECT_FALSE(r.In(u"yenum")->avi & XAVI_WRITTEN);
    // The option list is for the tools: changing it changes nothing.
    r.WriteText(u"pupstr", u"7: seven|8: eight");
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetLong(r.Out(u"iy")), 3);
    // A new text without a number gives 0.
    r.WriteText(u"yenum", u"none");
    // The output was 3 before this step, so a 0 proves that the text was parsed again and the old
    // number was not simply kept.
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetLong(r.Out(u"iy")), 0);
}

// ---- Arithmetic -------------------------------------------------------------------------------

TEST_F(Blocks, RtoiRoundsHalfAwayFromZeroAndSaturates)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The rows near the limits separate
    // rounding from clamping: 2147483646.5 still rounds to 2147483647, 2147483646.4 stays one
    // lower, and 1e12 is clamped. NaN gives 0. The row for -0.0 expects a plain 0, since an
    // integer output has no negative zero and Same would notice the sign.
    struct R {
        double r;
        double i;
    } cases[] = {
        {2.5, 3},           {-2.5, -3},          {0.49, 0},          {-0.5, -1},
        {-0.0, 0},          {0.5, 1},            {2147483646.5, 2147483647},
        {2147483646.4, 2147483646}, {1e12, 2147483647}, {-2147483647.5, -2147483648.0},
        {-2147483647.4, -2147483647}, {-1e12, -2147483648.0}, {kInf, 2147483647},
        {-kInf, -2147483648.0}, {kNaN, 0},
    };
    // The pairs are turned into Case rows, so RunCases gives each one its own block and its own
    // trace text.
    std::vector<Case> table;
    for (const R& c : cases)
        table.push_back({u"RTOI", {{u"r", c.r}}, {{u"i", c.i}}});
    RunCases(table);
}

TEST_F(Blocks, ArithmeticFollowsIeee)
{
    // Rows with one input left out use its default: GAIN with only u has k = 1. The special values
    // follow double arithmetic: infinity times 0 and infinity minus infinity give NaN, 1e308 +
    // 1e308 and the square of 1e200 exceed the largest double and give infinity. The zero rows fix
    // the sign: -0.0 + -0.0 stays -0.0, 0.0 - 0.0 is +0.0, and the square of -0.0 is +0.0.
    RunCases({
        {u"GAIN", {{u"u", 5}}, {{u"y", 5}}},
        {u"GAIN", {{u"u", 3}, {u"k", -2}}, {{u"y", -6}}},
        {u"GAIN", {{u"u", kInf}, {u"k", 0}}, {{u"y", kNaN}}},
        {u"GAIN", {{u"u", -0.0}}, {{u"y", -0.0}}},
        {u"ADD", {{u"u1", 1}, {u"u2", 2}}, {{u"y", 3}}},
        {u"ADD", {{u"u1", kInf}, {u"u2", -kInf}}, {{u"y", kNaN}}},
        {u"ADD", {{u"u1", -0.0}, {u"u2", -0.0}}, {{u"y", -0.0}}},
        {u"ADD", {{u"u1", 1e308}, {u"u2", 1e308}}, {{u"y", kInf}}},
        {u"SUB", {{u"u1", 1}, {u"u2", 3}}, {{u"y", -2}}},
        {u"SUB", {{u"u1", kInf}, {u"u2", kInf}}, {{u"y", kNaN}}},
        {u"SUB", {{u"u1", 0.0}, {u"u2", 0.0}}, {{u"y", 0.0}}},
        {u"MUL", {{u"u1", 3}, {u"u2", 4}}, {{u"y", 12}}},
        {u"MUL", {{u"u1", 0}, {u"u2", kInf}}, {{u"y", kNaN}}},
        {u"MUL", {{u"u1", -0.0}, {u"u2", 5}}, {{u"y", -0.0}}},
        {u"SQR", {{u"u", -3}}, {{u"y", 9}}},
        {u"SQR", {{u"u", -0.0}}, {{u"y", 0.0}}},
        {u"SQR", {{u"u", 1e200}}, {{u"y", kInf}}},
        {u"SQR", {{u"u", kNaN}}, {{u"y", kNaN}}},
    });
}

TEST_F(Blocks, AddoctNegatesTheSummandsOfItsMask)
{
    // The summands are distinct powers of two, so each mask gives a different sum and a wrongly
    // negated input can be read off the result. Without negation they add up to 255.
    const std::vector<PinVal> u = {{u"u1", 1},  {u"u2", 2},  {u"u3", 4},  {u"u4", 8},
                                   {u"u5", 16}, {u"u6", 32}, {u"u7", 64}, {u"u8", 128}};
    // Bit 0 of nl negates u1, bit 7 negates u8, and higher bits are ignored, so y = 255 - 2 * (nl
    // & 255). For nl = 15 that is 255 - 30 = 225, written here as -15 + 240; for 0x101 only bit 0
    // counts and y = 253. With nl = -1 the low eight bits are set and y = -255.
    struct M {
        double nl;
        double y;
    } cases[] = {{0, 255}, {15, -15 + 240}, {256, 255}, {255, -255}, {-1, -255}, {128, -1},
                 {0x101, 253}};
    std::vector<Case> table;
    for (const M& m : cases) {
        // Copies the common inputs so that each row can add its own nl.
        std::vector<PinVal> in = u;
        in.push_back({u"nl", m.nl});
        table.push_back({u"ADDOCT", in, {{u"y", m.y}}});
    }
    // The other summands stay at their default 0 here; one NaN is enough to make the sum NaN.
    table.push_back({u"ADDOCT", {{u"u3", kNaN}}, {{u"y", kNaN}}});
    RunCases(table);
}

TEST_F(Blocks, UndefinedResultsGiveYerrAndE)
{
    // Only a zero divisor of either sign, or a root of a number below zero, raises E and puts yerr
    // out; without a yerr in the row its default 1 appears. NaN and infinity are not errors: 1 /
    // NaN gives NaN with E = 0, and -1 / infinity gives -0.0. The root of -0.0 is -0.0 without an
    // error, as it is not below zero. ABS_ has no E; its sgn is 0 for either zero and 1 for NaN.
    RunCases({
        {u"DIV", {{u"u1", 6}, {u"u2", 3}}, {{u"y", 2}, {u"E", 0}}},
        {u"DIV", {{u"u1", 6}, {u"u2", -4}, {u"yerr", -7}}, {{u"y", -1.5}, {u"E", 0}}},  // a negative divisor divides
        {u"DIV", {{u"u1", 1}, {u"u2", 0.0}}, {{u"y", 1}, {u"E", 1}}},
        {u"DIV", {{u"u1", 1}, {u"u2", -0.0}}, {{u"y", 1}, {u"E", 1}}},
        {u"DIV", {{u"u1", 0}, {u"u2", 0}, {u"yerr", -7}}, {{u"y", -7}, {u"E", 1}}},
        {u"DIV", {{u"u1", 1}, {u"u2", kNaN}}, {{u"y", kNaN}, {u"E", 0}}},
        {u"DIV", {{u"u1", kInf}, {u"u2", kInf}}, {{u"y", kNaN}, {u"E", 0}}},
        {u"DIV", {{u"u1", -1}, {u"u2", kInf}}, {{u"y", -0.0}, {u"E", 0}}},
        {u"REC", {{u"u", 4}}, {{u"y", 0.25}, {u"E", 0}}},
        {u"REC", {{u"u", 0.0}}, {{u"y", 1}, {u"E", 1}}},
        {u"REC", {{u"u", -0.0}, {u"yerr", kInf}}, {{u"y", kInf}, {u"E", 1}}},
        {u"REC", {{u"u", kNaN}}, {{u"y", kNaN}, {u"E", 0}}},
        {u"REC", {{u"u", -kInf}}, {{u"y", -0.0}, {u"E", 0}}},
        {u"SQRT_", {{u"u", 4}}, {{u"y", 2}, {u"E", 0}}},
        {u"SQRT_", {{u"u", -1}}, {{u"y", 1}, {u"E", 1}}},
        {u"SQRT_", {{u"u", -0.0}}, {{u"y", -0.0}, {u"E", 0}}},
        {u"SQRT_", {{u"u", kNaN}}, {{u"y", kNaN}, {u"E", 0}}},
        {u"SQRT_", {{u"u", -kInf}, {u"yerr", 3}}, {{u"y", 3}, {u"E", 1}}},
        {u"SQRT_", {{u"u", kInf}}, {{u"y", kInf}, {u"E", 0}}},
        {u"ABS_", {{u"u", -3}}, {{u"y", 3}, {u"sgn", -1}}},
        {u"ABS_", {{u"u", -0.0}}, {{u"y", 0.0}, {u"sgn", 0}}},
        {u"ABS_", {{u"u", 2}}, {{u"y", 2}, {u"sgn", 1}}},
        {u"ABS_", {{u"u", kNaN}}, {{u"y", kNaN}, {u"sgn", 1}}},
        {u"ABS_", {{u"u", -kInf}}, {{u"y", kInf}, {u"sgn", -1}}},
    });
}

TEST_F(Blocks, ErrorOutputReturnsToFalseWithAUsableInput)
{
    // One block driven through an undefined and then a defined result. EMD divides by (c*u3 + c0)
    // * (d*u4 + d0), and u4 is 0 by default, so without the extra input its divisor would stay 0
    // even with the good u3.
    struct Seq {
        const XCHAR* cls;
        const XCHAR* in;
        double bad;
        double good;
        const XCHAR* other;  // an input set to 1.0 first, or null
    } cases[] = {{u"DIV", u"u2", 0.0, 2.0, nullptr}, {u"REC", u"u", -0.0, 2.0, nullptr},
                 {u"SQRT_", u"u", -1.0, 4.0, nullptr}, {u"EMD", u"u3", 0.0, 1.0, u"u4"}};
    for (const Seq& c : cases) {
        SCOPED_TRACE(N(c.cls));
        Rig r(c.cls);
        // Set before the first step and left alone, so that only the input under test decides
        // between error and result.
        if (c.other != nullptr)
            XDouble2AnyVar(r.In(c.other), 1.0);
        ASSERT_EQ(r->Init(0), XR_OK);
        // The input changes after Init, so the error has to be found in Main.
        XDouble2AnyVar(r.In(c.in), c.bad);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(XAVGetBool(r.Out(u"E")), 1);
        // There is no Init between the two steps: Main must write E in the good case as well, or
        // the 1 of the step before would remain.
        XDouble2AnyVar(r.In(c.in), c.good);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(XAVGetBool(r.Out(u"E")), 0);
    }
}

TEST_F(Blocks, DifOutputsTheChangeSinceThePreviousStep)
{
    Rig r(u"DIF_");
    // Puts a leftover in the state first, so that the 0 checked after Init(0) is known to come
    // from Init.
    XDouble2AnyVar(r.Stat(u"u0"), 5.0);
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(XAVGetDouble(r.Stat(u"u0")), 0.0);
    // Each output is the input less the one before it, starting from the cleared state: 3 - 0, 5 -
    // 3, 4 - 5, infinity - 4, and at last infinity - infinity, which is NaN.
    const double u[] = {3.0, 5.0, 4.0, kInf, kInf};
    const double y[] = {3.0, 2.0, -1.0, kInf, kNaN};
    for (size_t k = 0; k < std::size(u); ++k) {
        XDouble2AnyVar(r.In(u"u"), u[k]);
        ASSERT_EQ(r->Main(), XR_OK);
        // Compared through Same because NaN is not equal to itself, so EXPECT_EQ could not pass on
        // the last step.
        EXPECT_TRUE(Same(XAVGetDouble(r.Out(u"y")), y[k])) << k;
    }
    // A warm Init keeps the previous input.
    XDouble2AnyVar(r.Stat(u"u0"), 10.0);
    // The loop left infinity in u0, so 10 is put there first. With it kept, the next step gives 4
    // - 10 = -6; a cleared state would give 4.
    ASSERT_EQ(r->Init(1), XR_OK);
    XDouble2AnyVar(r.In(u"u"), 4.0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetDouble(r.Out(u"y")), -6.0);
}

// ---- Expressions ------------------------------------------------------------------------------

TEST_F(Blocks, ExpressionsEvaluateTheirFormulas)
{
    // EAS is a*u1 + b*u2 + c*u3 + d*u4 + y0, so the second row is 2 + 3 + 4 + 5 + 0.5. EMD is
    // (a*u1 + a0) * (b*u2 + b0) divided by (c*u3 + c0) * (d*u4 + d0); with u3 = 1 and c0 = -1 the
    // divisor is 0 though no input u3 is. POL sums ai * u^i; only a1 is 1 by default, so it then
    // passes u through. LIN through (0, 1) and (2, 5) is 2*u + 1, also beyond the two points;
    // points with equal u give y = u.
    RunCases({
        {u"EAS", {{u"u1", 1}, {u"u2", 2}, {u"u3", 3}, {u"u4", 4}}, {{u"y", 10}}},
        {u"EAS",
         {{u"u1", 1}, {u"u2", 1}, {u"u3", 1}, {u"u4", 1}, {u"a", 2}, {u"b", 3}, {u"c", 4},
          {u"d", 5}, {u"y0", 0.5}},
         {{u"y", 14.5}}},
        // Left to right: (1e308 + 1e308) overflows before -1e308 is added.
        {u"EAS", {{u"u1", 1e308}, {u"u2", 1e308}, {u"u3", -1e308}}, {{u"y", kInf}}},
        {u"EAS", {{u"u4", kInf}, {u"d", 0}}, {{u"y", kNaN}}},
        {u"EMD", {{u"u1", 2}, {u"u2", 3}, {u"u3", 4}, {u"u4", 0.5}}, {{u"y", 3}, {u"E", 0}}},
        {u"EMD", {{u"u1", 2}, {u"u2", 3}, {u"u3", 0}, {u"u4", 1}}, {{u"y", 1}, {u"E", 1}}},
        {u"EMD", {{u"u3", -0.0}, {u"u4", 1}, {u"yerr", -2}}, {{u"y", -2}, {u"E", 1}}},
        {u"EMD",
         {{u"u1", 1}, {u"u2", 1}, {u"u3", 1}, {u"u4", 0}, {u"a0", 1}, {u"b", 2}, {u"c0", -1},
          {u"d0", 1}},
         {{u"y", 1}, {u"E", 1}}},
        {u"EMD",
         {{u"u1", 1}, {u"u2", 1}, {u"u3", 2}, {u"u4", 0}, {u"a0", 1}, {u"b", 2}, {u"c0", -1},
          {u"d0", 1}},
         {{u"y", 4}, {u"E", 0}}},
        {u"EMD", {{u"u1", 1}, {u"u2", 1}, {u"u3", 1}, {u"u4", kNaN}}, {{u"y", kNaN}, {u"E", 0}}},
        {u"POL", {{u"u", 3}}, {{u"y", 3}}},
        {u"POL", {{u"u", 2}, {u"a1", 0}, {u"a8", 1}}, {{u"y", 256}}},
        {u"POL",
         {{u"u", 2}, {u"a0", 1}, {u"a1", 2}, {u"a2", 3}, {u"a3", 4}, {u"a4", 5}, {u"a5", 6},
          {u"a6", 7}, {u"a7", 8}, {u"a8", 9}},
         {{u"y", 4097}}},
        {u"POL", {{u"u", kInf}, {u"a1", 0}, {u"a2", 1}}, {{u"y", kNaN}}},  // inf*0 in Horner
        {u"LIN", {{u"u", 7.5}}, {{u"y", 7.5}}},
        {u"LIN", {{u"u", 3}, {u"u1", 0}, {u"y1", 1}, {u"u2", 2}, {u"y2", 5}}, {{u"y", 7}}},
        {u"LIN", {{u"u", -1}, {u"u1", 0}, {u"y1", 1}, {u"u2", 2}, {u"y2", 5}}, {{u"y", -1}}},
        {u"LIN", {{u"u", 3}, {u"u1", 2}, {u"y1", 4}, {u"u2", 2}, {u"y2", 9}}, {{u"y", 3}}},
    });
}

TEST_F(Blocks, LinTakesANewPointInTheStepItIsSeen)
{
    // The states k and q hold slope and offset of the line. This test changes points while the
    // block runs and checks that they are worked out again in time.
    Rig r(u"LIN");
    ASSERT_EQ(r->Init(0), XR_OK);
    // The default points (0, 0) and (1, 1) give slope 1 and offset 0, ready after Init before any
    // step.
    EXPECT_EQ(XAVGetDouble(r.Stat(u"k")), 1.0);
    EXPECT_EQ(XAVGetDouble(r.Stat(u"q")), 0.0);
    XDouble2AnyVar(r.In(u"u"), 1.0);
    // Written after Init, so the slope of 1 is out of date and Main has to replace it before
    // computing y.
    r.Write(u"y2", 9.0);  // line through (0, 0) and (1, 9)
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetDouble(r.Out(u"y")), 9.0);
    EXPECT_EQ(XAVGetDouble(r.Stat(u"k")), 9.0);
    // With equal u coordinates there is no slope to divide out, so the block falls back to y = u,
    // which is 1 here. The old slope would still give 9.
    r.Write(u"u2", 0.0);  // both points at u = 0: the identity line
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetDouble(r.Out(u"y")), 1.0);
    // A watched parameter fed by a connection: the change is seen at the refresh.
    r.Connect(u"u2", 0);
    // The slope becomes 9 / 2 = 4.5 and u is still 1. The value arrives through the source and not
    // through Write, so the block must notice the change when it refreshes its inputs.
    XDouble2AnyVar(r.Source(0), 2.0);  // line through (0, 0) and (2, 9)
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetDouble(r.Out(u"y")), 4.5);
}

TEST_F(Blocks, RelComparesByItsSelector)
{
    // Columns in order of irel: equal, not equal, less, greater, less or equal, greater or equal.
    // Zeros of different sign are equal. With a NaN on either side only "not equal" holds, even
    // for NaN against NaN, so "less or equal" cannot be computed as "not greater".
    struct R {
        double u1, u2;
        bool y[6];  // irel 1 to 6
    } cases[] = {
        {1, 2, {false, true, true, false, true, false}},
        {2, 1, {false, true, false, true, false, true}},
        {3, 3, {true, false, false, false, true, true}},
        {-0.0, 0.0, {true, false, false, false, true, true}},
        {kNaN, 1, {false, true, false, false, false, false}},
        {kNaN, kNaN, {false, true, false, false, false, false}},
        {-kInf, kInf, {false, true, true, false, true, false}},
    };
    std::vector<Case> table;
    // Seven pairs times six relations make 42 rows. irel counts from 1 while the array counts from
    // 0, hence the index irel - 1.
    for (const R& c : cases)
        for (int irel = 1; irel <= 6; ++irel)
            table.push_back({u"REL",
                             {{u"u1", c.u1}, {u"u2", c.u2}, {u"irel", double(irel)}},
                             {{u"Y", c.y[irel - 1] ? 1.0 : 0.0}}});
    RunCases(table);
}

TEST_F(Blocks, RelKeepsItsOutputForAnUnknownRelation)
{
    // The values just outside 1 to 6 on both sides, and a negative one.
    for (double irel : {0.0, 7.0, -1.0}) {
        Rig r(u"REL");
        XDouble2AnyVar(r.In(u"u1"), 1.0);
        XDouble2AnyVar(r.In(u"u2"), 1.0);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        // The output has to be 1 before the selector goes wrong; a kept 0 could not be told from a
        // 0 written by default.
        ASSERT_EQ(XAVGetBool(r.Out(u"Y")), 1);  // irel 1: equal
        XDouble2AnyVar(r.In(u"irel"), irel);
        // Makes the inputs unequal as well, so that going on with relation 1 would give 0. Only an
        // untouched output stays 1, and Main still reports XR_OK.
        XDouble2AnyVar(r.In(u"u2"), 2.0);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(XAVGetBool(r.Out(u"Y")), 1) << irel;
    }
}

// ---- Pins and the input update ----------------------------------------------------------------

TEST_F(Blocks, ConnectedInputsAreConvertedToTheirOwnType)
{
    Rig r(u"GAIN");
    // The number joins the pin to the source of the same number, which the test fills directly.
    r.Connect(u"u", 3);
    *r.Source(3) = XAVDefLong(-7);
    // The gain of 0.5 makes the result -3.5, which shows that the integer -7 was converted to a
    // double and multiplied as one.
    XDouble2AnyVar(r.In(u"k"), 0.5);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XAVGetDouble(r.Out(u"y")), -3.5);
    // The refresh converts the value into the pin's type; it must not copy the type of the source
    // along with it.
    EXPECT_EQ(XAVType(r.In(u"u")), XAV_DOUBLE);
}

// Only the value field of an output changes: its type word and quality stay as configured,
// and a configured type other than the default is written in its own width.
TEST_F(Blocks, OutputsKeepTheirTypeWordAndQuality)
{
    Rig r(u"DIV");
    _XAV* y = r.Out(u"y");
    // Extra bits are set beside the type, so a step that rewrote the whole word would be noticed.
    y->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | 0x12);
    _XAV* e = r.Out(u"E");
    *e = XAVDef(static_cast<XWORD>(XAviOfType(XAV_LONG) | 0x34));
    // A value no step would give, so that the 1 read at the end is known to be written by Main.
    XAVSetLong(e, 77);
    // Leaves u2 at its default 0, so the division is undefined: y becomes the default yerr of 1
    // and E becomes 1, and both outputs are written in one step.
    XDouble2AnyVar(r.In(u"u1"), 1.0);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(y->avi, XAviOfType(XAV_DOUBLE) | 0x12);
    EXPECT_EQ(XAVGetDouble(y), 1.0);
    EXPECT_EQ(e->avi, XAviOfType(XAV_LONG) | 0x34);
    // E is a boolean by default but was configured as a 32-bit integer, and it is written and read
    // as one.
    EXPECT_EQ(XAVGetLong(e), 1);
}

// A source of a type the input does not accept fails the refresh: Init and Main give -103
// and leave outputs and states alone.
TEST_F(Blocks, RefusedSourceTypeGivesInputError)
{
    // A class, one of its inputs, a source value of a type that input refuses, and the output that
    // must not move.
    struct Bad {
        const XCHAR* cls;
        const XCHAR* in;
        _XAV source;
        const XCHAR* out;
    } cases[] = {
        {u"GAIN", u"u", XAVDefString(nullptr, 0), u"y"},
        {u"CNE", u"yenum", XAVDefDouble(2.0), u"iy"},
        {u"REL", u"irel", XAVDefDouble(2.0), u"Y"},  // an integer pin refuses a Double
        {u"DIF_", u"u", XAVDef(XAviOfType(XAV_REFERENCE)), u"y"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(N(c.cls));
        Rig r(c.cls);
        // One good pass first: the block is known to work before the connection is made, and the
        // output holds a proper result to compare with.
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        // Copies the whole variable, so the later comparison covers the type word along with the
        // value.
        _XAV before = *r.Out(c.out);
        r.Connect(c.in, 5);
        *r.Source(5) = c.source;
        // The block is already initialised when the bad source appears, so this is the failure
        // during running.
        EXPECT_EQ(r->Main(), XR_INPUT_ERROR);
        // Compares bytes, not values, so a change in the type word or quality would show as well
        // as one in the number.
        EXPECT_EQ(0, std::memcmp(&before, r.Out(c.out), sizeof(before)));
        // The same connection also fails a new start.
        EXPECT_EQ(r->Init(0), XR_INPUT_ERROR);
        *r.Source(5) = XAVDefDouble(0.0);  // the harness frees no text of a source
    }
}

// ---- Pseudo-blocks ----------------------------------------------------------------------------

TEST_F(Blocks, PseudoBlocksAreNeverRun)
{
    // The flags repeat the third value of these classes in the kClasses table of the conformance
    // test; a change of flags has to be made in both places.
    struct P {
        const XCHAR* cls;
        XWORD flags;
    } cases[] = {{u"EXEC", 0x0001},  {u"MODULE", 0x0001}, {u"IODRV", 0x0081},
                 {u"TIODRV", 0x0081}, {u"ARC", 0x0001},   {u"QTASK", 0x0001},
                 {u"TASK", 0x0001},  {u"IOTASK", 0x0001}, {u"LPBRK", 0x2001},
                 {u"SLEEP", 0x0001}};
    for (const P& c : cases) {
        SCOPED_TRACE(N(c.cls));
        Rig r(c.cls);
        EXPECT_EQ(r->GetClassFlags(), c.flags);
        // Tested by name in addition to the full word above, so the property stays checked even if
        // someone adapts the numbers in the table.
        EXPECT_TRUE(r->GetClassFlags() & XCF_NOT_IN_SEQUENCE);
        // These classes exist to be placed and configured. Calling one as a normal block is
        // answered with an error code by all three methods.
        EXPECT_EQ(r->Init(0), XR_NOT_IMPLEMENTED);
        EXPECT_EQ(r->Main(), XR_NOT_IMPLEMENTED);
        EXPECT_EQ(r->Exit(), XR_NOT_IMPLEMENTED);
    }
}

TEST_F(Blocks, ExecNamesItsPinsInOrder)
{
    // Made without a Rig, since only the names and counts are read and the block is never
    // initialised. The unique_ptr owns it and deletes it at the end of the test.
    std::unique_ptr<XBlock> b(NewBlock(u"EXEC"));
    ASSERT_NE(b, nullptr);
    // The position is part of the contract here: pins can be addressed by index, so swapping two
    // names would change what an index means even though each name still exists.
    const std::u16string in[] = {u"target", u"tick", u"ntick0", u"ntick1", u"ntick2",
                                 u"ntick3", u"pri0", u"pri1",   u"pri2",   u"pri3"};
    const std::u16string out[] = {u"Modules", u"Drivers", u"Archives", u"QTask",
                                  u"Level0",  u"Level1",  u"Level2",   u"Level3"};
    // Checked with ASSERT before the loops, which use the fixed counts 10 and 8 as indexes into
    // the block's pins.
    ASSERT_EQ(b->GetInCount(), 10);
    ASSERT_EQ(b->GetOutCount(), 8);
    // Both names become u16string so that the characters are compared and not the pointers.
    for (XSHORT i = 0; i < 10; ++i)
        EXPECT_EQ(std::u16string(b->GetInName(i)), in[i]);
    for (XSHORT i = 0; i < 8; ++i)
        EXPECT_EQ(std::u16string(b->GetOutName(i)), out[i]);
}

TEST_F(Blocks, StringDefaultsAreCopiedPerInstance)
{
    // Two blocks of one class live side by side, so a text shared between them would show up as
    // equal pointers.
    Rig a(u"IODRV");
    Rig b(u"IODRV");
    // Index 2 is classname, after prev and module; the next check guards this in case the order of
    // the inputs changes.
    const _XII* d = a->GetInitInAddr(2);
    ASSERT_EQ(std::u16string(d->pszName), u"classname");
    for (const XCHAR* pin : {u"classname", u"cfgname"}) {
        // The pointers must differ while the texts are the same: each instance holds a copy of its
        // own.
        EXPECT_NE(XAVGetString(a.In(pin)), XAVGetString(b.In(pin)));
        EXPECT_EQ(std::u16string(XAVGetString(a.In(pin))), std::u16string(XAVGetString(b.In(pin))));
    }
    // The copy must not be the descriptor's text either, because the descriptor serves all
    // instances of the class.
    EXPECT_NE(XAVGetString(a.In(u"classname")), d->Cfg.xDefault.xav.av.xString);
    EXPECT_EQ(std::u16string(XAVGetString(a.In(u"classname"))), u"DrvClass");
    EXPECT_EQ(std::u16string(XAVGetString(a.In(u"cfgname"))), u"iodrv.rio");
    // A null default stays null with capacity 0; no empty text is allocated for it.
    EXPECT_EQ(XAVGetString(a.In(u"module")), nullptr);
    EXPECT_EQ(a.In(u"module")->cap, 0);
    // Freeing one instance's copy leaves the descriptor and the other instance intact.
    ClearAnyVar(a.In(u"classname"));
    // Reads the default through the descriptor after one copy was cleared; had the instance held
    // that pointer itself, the text would be gone for later blocks too.
    EXPECT_EQ(std::u16string(d->Cfg.xDefault.xav.av.xString), u"DrvClass");
    EXPECT_EQ(std::u16string(XAVGetString(b.In(u"classname"))), u"DrvClass");
}
