// The extended automaton EATMT: the worked examples of its default table, chained
// transitions, negated and out-of-range conditions, set, reset, hold, time in state and
// time-outs, and tables from a configuration that it must not trust.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "ExtraHarness.h"
#include "common/XArrValue.h"
#include "platform/XResult.h"

using namespace extratest;

namespace {

constexpr double T = 0.5;

// An EATMT in a task of period T with its arrays filled from the class's default contents,
// after a cold Init.
struct Eatmt {
    ExtraRig r{u"EATMT", T};

    Eatmt()
    {
        r.AllocateArrays();
        FillDefaults(r.Block());
        EXPECT_EQ(r->Init(0), XR_OK);
    }
    _XABV* Table() const { return r.Arr(u"STT"); }
    // Replaces the transition table by rows of (state, condition, next state), stored
    // column by column for ntr = the number of rows.
    void SetTable(const std::vector<std::array<int, 3>>& rows) const
    {
        const XLONG n = static_cast<XLONG>(rows.size());
        for (XLONG i = 0; i < n; ++i)
            for (XLONG k = 0; k < 3; ++k)
                *XArrItemShort(Table(), i + k * n) = static_cast<XSHORT>(rows[i][k]);
        r.Set(u"ntr", n);
    }
    // Condition words c0..c15.
    void Cond(int word, XLONG bits) const
    {
        const XCHAR name[] = {u'c', static_cast<XCHAR>(word < 10 ? u'0' + word : u'1'),
                              static_cast<XCHAR>(word < 10 ? 0 : u'0' + word - 10), 0};
        XLong2AnyVar(r.In(name), bits);
    }
    XSHORT Step() const { return r->Main(); }
    XLONG State() const { return r.L(u"ksa"); }
    // The indicator words: only bit s mod 16 of q(s div 16) set.
    void ExpectShown(XLONG s) const
    {
        for (int i = 0; i < 16; ++i) {
            const XCHAR name[] = {u'q', static_cast<XCHAR>(i < 10 ? u'0' + i : u'1'),
                                  static_cast<XCHAR>(i < 10 ? 0 : u'0' + i - 10), 0};
            EXPECT_EQ(r.L(name), i == s / 16 ? XLONG{1} << (s % 16) : 0) << "q" << i;
        }
        EXPECT_EQ(r.L(u"ksa"), s);
        EXPECT_EQ(r.SL(u"kstate"), s);
    }
};

TEST(Eatmt, DefaultTableStepsThroughItsStates)
{
    Eatmt a;
    a.Cond(0, 1);  // condition 0 in state 0: the first step shows state 0 and moves on
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(1);
    EXPECT_EQ(a.r.L(u"q0"), 2);
    a.Cond(0, 2);
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(2);
    // A transition restarts the time: T at the end of the same step.
    EXPECT_EQ(a.r.D(u"tstep"), T);
}

TEST(Eatmt, ChainedTransitionsInOneStep)
{
    const struct {
        bool more;
        XLONG c0;
        XLONG state;
    } cases[] = {
        {true, 0x0007, 3},   // 0 -> 1 -> 2 -> 3
        {false, 0x0007, 1},  // one transition per step
        {true, 0x000F, 0},   // on through row 3 back to state 0, never to an earlier row
        {true, 0x000E, 0},   // condition 0 clear: no row fires from state 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c0 * 2 + c.more);
        Eatmt a;
        a.r.Set(u"morestps", c.more);
        a.Cond(0, c.c0);
        ASSERT_EQ(a.Step(), XR_OK);
        a.ExpectShown(c.state);
    }
}

// Which conditions fire: c (0..255) while its bit is set, 1000 + c while it is clear, any
// other value never.
TEST(Eatmt, ConditionNumbers)
{
    const struct {
        int cond;
        int word;
        XLONG bits;
        bool fires;
    } cases[] = {
        {0, 0, 1, true},          {0, 0, 0, false},        {17, 1, 2, true},
        {17, 1, ~2, false},       {255, 15, 0x8000, true}, {255, 15, 0x7FFF, false},
        {1000, 0, 0, true},       {1000, 0, 1, false},     {1000, 0, ~1, true},
        {1255, 15, 0, true},      {1255, 15, 0x8000, false},
        {256, 0, -1, false},      {999, 0, -1, false},     {1256, 0, 0, false},
        {-1, 0, -1, false},       {-1000, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cond);
        SCOPED_TRACE(c.bits);
        Eatmt a;
        a.SetTable({{0, c.cond, 200}});
        for (int w = 0; w < 16; ++w)
            a.Cond(w, w == c.word ? c.bits : (c.cond >= 1000 ? -1 : 0));
        ASSERT_EQ(a.Step(), XR_OK);
        a.ExpectShown(c.fires ? 200 : 0);
    }
}

TEST(Eatmt, ForcedTransitionResetAndHold)
{
    Eatmt a;
    ASSERT_EQ(a.Step(), XR_OK);
    a.r.Set(u"ns0", 37);
    a.r.Set(u"SET", 1);
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(37);  // q2 = 1 << 5
    EXPECT_EQ(a.r.L(u"q2"), 32);
    EXPECT_EQ(a.r.D(u"tstep"), T);
    // SET held at 1 forces nothing more: the time goes on.
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(37);
    EXPECT_EQ(a.r.D(u"tstep"), 2 * T);
    // Hold: nothing changes, the time stands still.
    a.r.Set(u"HLD", 1);
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(37);
    EXPECT_EQ(a.r.D(u"tstep"), 2 * T);
    a.r.Set(u"HLD", 0);
    // A forced target outside 0..255 keeps the state and restarts its time.
    a.r.Set(u"SET", 0);
    ASSERT_EQ(a.Step(), XR_OK);
    a.r.Set(u"ns0", 256);
    a.r.Set(u"SET", 1);
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(37);
    EXPECT_EQ(a.r.D(u"tstep"), T);
    // Reset wins over a rising SET in the same step: state 0, no time, TOUT unchanged.
    a.r.Set(u"SET", 0);
    ASSERT_EQ(a.Step(), XR_OK);
    a.r.Set(u"ns0", 3);
    a.r.Set(u"SET", 1);
    a.r.Set(u"R1", 1);
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(0);
    EXPECT_EQ(a.r.D(u"tstep"), 0.0);
    // A cold Init returns to state 0; a warm one keeps the state.
    a.r.Set(u"R1", 0);
    a.r.Set(u"SET", 0);
    a.r.Set(u"ns0", 5);
    ASSERT_EQ(a.Step(), XR_OK);
    a.r.Set(u"SET", 1);
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(5);
    ASSERT_EQ(a.r->Init(1), XR_OK);
    EXPECT_EQ(a.r.SL(u"kstate"), 5);
    ASSERT_EQ(a.r->Init(0), XR_OK);
    EXPECT_EQ(a.r.SL(u"kstate"), 0);
    EXPECT_EQ(a.r.SL(u"is"), 0);
}

TEST(Eatmt, TimeOutsAndTimeLimit)
{
    Eatmt a;
    a.r.Set(u"ns0", 2);
    a.r.Set(u"SET", 1);
    ASSERT_EQ(a.Step(), XR_OK);  // state 2 (time-out 3 s), tk = T
    for (int k = 2; k <= 7; ++k) {
        ASSERT_EQ(a.Step(), XR_OK);
        EXPECT_EQ(a.r.L(u"TOUT"), k * T > 3.0 ? 1 : 0) << k;
    }
    EXPECT_EQ(a.r.L(u"TOUT"), 1);
    a.Cond(0, 4);  // condition 2: on to state 3, TOUT clears
    ASSERT_EQ(a.Step(), XR_OK);
    a.ExpectShown(3);
    EXPECT_EQ(a.r.L(u"TOUT"), 0);
    // A state without time-out (0) never raises TOUT; the time stops at 1000000 s.
    *XArrItemD(a.r.Arr(u"touts"), 3) = 0.0;
    XDouble2AnyVar(a.r.Stat(u"tk"), 999999.8);
    a.Cond(0, 0);
    ASSERT_EQ(a.Step(), XR_OK);
    EXPECT_EQ(a.r.D(u"tstep"), 1000000.0);
    ASSERT_EQ(a.Step(), XR_OK);
    EXPECT_EQ(a.r.D(u"tstep"), 1000000.0);
    EXPECT_EQ(a.r.L(u"TOUT"), 0);
}

// Rows that lead outside 0..255 are never taken (the scan goes on with the next rows), and
// only the rows the table holds are read, whatever ntr says.
TEST(Eatmt, TablesItMustNotTrust)
{
    {
        Eatmt a;
        a.r.Set(u"morestps", 1);
        a.SetTable({{0, 0, 256}, {0, 0, -1}, {0, 0, 300}, {0, 0, 255}, {255, 0, 16}});
        a.Cond(0, 1);
        ASSERT_EQ(a.Step(), XR_OK);
        a.ExpectShown(16);  // 0 -> 255 -> 16
        EXPECT_EQ(a.r.L(u"q15"), 0);
    }
    {
        // A table of 2 rows (12 bytes) with ntr 1024: the 2 rows, stored for 2 rows.
        Eatmt a;
        a.r.ResizeArray(0, 12);
        const XSHORT rows[6] = {0, 1, 0, 0, 7, 9};
        for (XLONG i = 0; i < 6; ++i)
            *XArrItemShort(a.Table(), i) = rows[i];
        a.r.Set(u"ntr", 1024);
        ASSERT_EQ(a.r->Init(0), XR_OK);
        a.Cond(0, 1);
        ASSERT_EQ(a.Step(), XR_OK);
        a.ExpectShown(7);
    }
    {
        // Time-outs beyond the elements touts holds: none.
        Eatmt a;
        a.r.ResizeArray(1, 16);
        *XArrItemD(a.r.Arr(u"touts"), 0) = 0.1;
        a.r.Set(u"ns0", 100);
        ASSERT_EQ(a.Step(), XR_OK);
        EXPECT_EQ(a.r.L(u"TOUT"), 1);  // state 0 after 0.5 s
        a.r.Set(u"SET", 1);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(a.Step(), XR_OK);
        a.ExpectShown(100);
        EXPECT_EQ(a.r.L(u"TOUT"), 0);
    }
}

TEST(Eatmt, RefusedConfigurations)
{
    {
        Eatmt a;
        a.r.SetPeriod(0.0);
        XDouble2AnyVar(a.r.Stat(u"tk"), 1.0);
        EXPECT_EQ(a.Step(), XR_NO_PERIOD);
        EXPECT_EQ(a.r.SD(u"tk"), 1.0);
    }
    {
        // A table of another element type, or without data.
        Eatmt a;
        a.Table()->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | XAE_ACTIVE);
        a.Table()->nElemSize = 8;
        EXPECT_EQ(a.r->Init(0), XR_INVALID_VAR_TYPE);
        EXPECT_EQ(a.Step(), XR_INVALID_VAR_TYPE);
    }
    {
        Eatmt a;
        a.r.Arr(u"touts")->pData = nullptr;
        EXPECT_EQ(a.r->Init(0), XR_RANGE_CHECK);
        EXPECT_EQ(a.Step(), XR_RANGE_CHECK);
    }
}

}  // namespace
