// Selectors SEL, SELQUAD, SELOCT, SELHEXD, SELU and switches SWU, SSW, SWR.
#include <gtest/gtest.h>

#include <string>

#include "AnalogHarness.h"

using namespace analogtest;

namespace {

// Signal input i of a selector holds 10 + i, so the output names the input selected.
std::vector<PinVal> Signals(const Rig& r, int n, int first)
{
    static const XCHAR* const kNames[] = {u"u0", u"u1",  u"u2",  u"u3",  u"u4",  u"u5",
                                          u"u6", u"u7",  u"u8",  u"u9",  u"u10", u"u11",
                                          u"u12", u"u13", u"u14", u"u15", u"u16"};
    std::vector<PinVal> v;
    for (int i = 0; i < n; ++i)
        v.push_back({kNames[first + i], 10.0 + i});
    Set(r, v);
    return v;
}

}  // namespace

TEST(AnalogSelect, ByIndexAndByBits)
{
    struct Row {
        const XCHAR* cls;
        int n;
        int first;  // number of the first signal input (u0 or u1)
        std::vector<PinVal> sel;
        double y;   // 0: unchanged from the previous step
        XSHORT res;
    };
    const Row rows[] = {
        // SEL: SW1 weighs 2, SW2 1.
        {u"SEL", 4, 1, {{u"BINF", 1}}, 10, XR_OK},
        {u"SEL", 4, 1, {{u"BINF", 1}, {u"SW2", 1}}, 11, XR_OK},
        {u"SEL", 4, 1, {{u"BINF", 1}, {u"SW1", 1}}, 12, XR_OK},
        {u"SEL", 4, 1, {{u"BINF", 1}, {u"SW1", 1}, {u"SW2", 1}}, 13, XR_OK},
        {u"SEL", 4, 1, {{u"iSW", 2}}, 12, XR_OK},
        {u"SEL", 4, 1, {{u"iSW", 7}}, 0, XR_OK},
        {u"SEL", 4, 1, {{u"iSW", 7}, {u"BINF", 1}}, 10, XR_OK},  // bits rule, iSW ignored
        // SELQUAD: SW0 weighs 1, SW1 2.
        {u"SELQUAD", 4, 0, {{u"BINF", 1}, {u"SW0", 1}}, 11, XR_OK},
        {u"SELQUAD", 4, 0, {{u"BINF", 1}, {u"SW1", 1}}, 12, XR_OK},
        {u"SELQUAD", 4, 0, {{u"iSW", 3}}, 13, XR_OK},
        {u"SELQUAD", 4, 0, {{u"iSW", 4}}, 0, XR_FALSE},
        {u"SELOCT", 8, 0, {{u"BINF", 1}, {u"SW0", 1}, {u"SW2", 1}}, 15, XR_OK},
        {u"SELOCT", 8, 0, {{u"iSW", 7}}, 17, XR_OK},
        {u"SELOCT", 8, 0, {{u"iSW", -1}}, 0, XR_FALSE},
        {u"SELHEXD", 16, 0, {{u"iSW", 15}}, 25, XR_OK},
        {u"SELHEXD", 16, 0, {{u"iSW", 16}}, 0, XR_FALSE},
        {u"SELHEXD", 16, 0, {{u"iSW", -1}}, 0, XR_FALSE},
        {u"SELHEXD", 16, 0, {{u"BINF", 1}, {u"SW3", 1}, {u"SW1", 1}, {u"SW0", 1}}, 21, XR_OK},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(N(c.cls) + " " + std::to_string(c.y));
        auto r = Started(c.cls, 0.1);
        Signals(*r, c.n, c.first);
        // A first step on input 0 (index 0, no bits) gives y = 10; the case then either
        // selects another input or keeps it.
        ASSERT_EQ((*r)->Main(), XR_OK);
        ASSERT_EQ(Pin(*r, u"y"), 10.0);
        RunSteps(*r, {{c.sel, {{u"y", c.y == 0 ? 10.0 : c.y}}, c.res}});
    }
}

TEST(AnalogSelect, SeluFlagsTheInputsNotSelected)
{
    auto r = Started(u"SELU", 0.1);
    Signals(*r, 4, 1);
    RunSteps(*r, {{{{u"iSW", 2}}, {{u"y", 12}, {u"U1", 1}, {u"U2", 1}, {u"U3", 0}, {u"U4", 1}}},
                  {{{u"iSW", 7}}, {{u"y", 12}, {u"U1", 1}, {u"U2", 1}, {u"U3", 1}, {u"U4", 1}}},
                  {{{u"BINF", 1}, {u"SW1", 1}, {u"SW2", 1}},
                   {{u"y", 13}, {u"U3", 1}, {u"U4", 0}}}});
    // Init resets nothing: a cold Init keeps y.
    EXPECT_EQ((*r)->Init(0), XR_OK);
    EXPECT_EQ(Pin(*r, u"y"), 13.0);
}

TEST(AnalogSelect, Switches)
{
    auto u = Started(u"SWU", 0.1, {{u"uc", 1}, {u"uo", 2}});
    RunSteps(*u, {{{}, {{u"y", 1}}},
                  {{{u"OR3", 1}}, {{u"y", 2}}},
                  {{{u"OR3", 0}, {u"OR4", 1}}, {{u"y", 2}}},
                  {{{u"OR4", 0}}, {{u"y", 1}}}});
    auto s = Prepared(u"SSW", 0.1, {{u"u1", 1}, {u"u2", 2}});
    XDouble2AnyVar(s->Out(u"y"), 5);
    ASSERT_EQ((*s)->Init(0), XR_OK);
    EXPECT_EQ(Pin(*s, u"y"), 0.0);  // 0 until the first step
    RunSteps(*s, {{{}, {{u"y", 1}}}, {{{u"SW", 1}}, {{u"y", 2}}}});
}

TEST(AnalogSwr, RampAfterASwitch)
{
    // T 0.1, t2 1: 0.1 per step, 0.9999999999999999 in the tenth, exactly 1 in the
    // eleventh; then u2 is followed directly, also through jumps.
    auto r = Started(u"SWR", 0.1, {{u"u2", 1}});
    RunSteps(*r, {{{}, {{u"y", 0}}}});
    XDouble2AnyVar(r->In(u"SW"), 1);
    double y = 0;
    for (int k = 1; k <= 10; ++k) {
        y += 0.1;
        ASSERT_EQ((*r)->Main(), XR_OK);
        EXPECT_EQ(Pin(*r, u"y"), y) << k;
    }
    EXPECT_EQ(y, 0.9999999999999999);
    RunSteps(*r, {{{}, {{u"y", 1}, {u"SWF", 0}}}, {{{u"u2", 7}}, {{u"y", 7}}}});

    // Switching back during a ramp turns from the value reached, at that direction's rate.
    auto b = Started(u"SWR", 0.1, {{u"u2", 1}, {u"t1", 0.5}});
    RunSteps(*b, {{{{u"SW", 1}}, {{u"y", 0.1}}},
                  {{}, {{u"y", 0.2}}},
                  {{{u"SW", 0}}, {{u"y", 0.0}}},
                  {{{u"u1", -1}}, {{u"y", -0.2}}}},
             1e-12);

    RunSteps(*Started(u"SWR", 0.1, {{u"u2", 5}, {u"t2", 0}}), {{{{u"SW", 1}}, {{u"y", 5}}}});
    // After Init with y0 5: SW false jumps to u1, SW true ramps from 5 towards u2.
    RunSteps(*Started(u"SWR", 0.1, {{u"y0", 5}, {u"u1", 2}}), {{{}, {{u"y", 2}}}});
    RunSteps(*Started(u"SWR", 0.1, {{u"y0", 5}, {u"SW", 1}}), {{{}, {{u"y", 4.9}}}}, 1e-12);
    Started(u"SWR", 0.0, {}, XR_NO_PERIOD);
}
