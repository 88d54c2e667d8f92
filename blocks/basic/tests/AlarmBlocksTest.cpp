// Alarm blocks ALB, ALBI, ALN and ALNI: sequences of input values as tables, each step with the
// state word, the outputs and the exact events (code, level, id, value type and value, in
// order) read back from a RAM archive of the active executive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ArcRig.h"
#include "BasicHarness.h"
#include "archives/ACore.h"
#include "archives/AItems.h"
#include "archives/AReadState.h"
#include "common/XLibPins.h"
#include "executive/XExecutive.h"
#include "platform/XResult.h"

using namespace basictest;
using namespace arcrig;

namespace {

// Drives the alarm blocks through input sequences and checks three views of each Main together:
// the state word xals, the output iac and the events read back from the archive. Boolean sequences
// and one long numeric one go through RunSteps, which does a cold Init and then, per step, sets
// the input, runs Main and compares. The other tests call Init and Main themselves because they
// change parameters, archive cores or the kind of Init midway. Expectations depend on the steps
// before them, since the blocks carry their alarm state from one Main to the next.
class AlarmBlocks : public ::testing::Test {
protected:
    // Rigs are made by class name, so the library has to be loaded first. A fatal failure here
    // makes gtest skip the test body. It runs before each test, so a repeated load must also
    // return a non-negative result.
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

// One Main: the input value, then what the block shows and writes.
struct Step {
    double u;
    // The low byte of xals holds the active alarms: 1 low, 2 high, 4 second low, 8 second high.
    // The high byte repeats those bits for alarms whose end is to be recorded, so 0x0202 is a high
    // alarm with an end event and 0x0002 one without. With valid limits iac equals the low byte;
    // invalid limits give -1.
    int xals, iac;
    // Compared as a whole vector, so a missing, additional or reordered event fails the step.
    std::vector<Event> events;
};

void Set(Rig& r, const XCHAR* pin, double v) { XDouble2AnyVar(r.In(pin), v); }

// Parameters must be set before the call; they survive the cold Init, and only the input changes
// from step to step. With a null pArc the events column is ignored. The ASSERTs leave this
// function only, so a caller looping over cases goes on with its next case.
void RunSteps(Rig& r, ArcExec* pArc, const XCHAR* pszInput, const std::vector<Step>& steps)
{
    ASSERT_EQ(r->Init(0), XR_OK);
    for (size_t k = 0; k < steps.size(); ++k) {
        const Step& s = steps[k];
        Set(r, pszInput, s.u);
        ASSERT_EQ(r->Main(), XR_OK);
        SCOPED_TRACE("step " + std::to_string(k) + " u=" + std::to_string(s.u));
        EXPECT_EQ(XPinLong(r.Stat(u"xals")), s.xals);
        EXPECT_EQ(XPinLong(r.Out(u"iac")), s.iac);
        if (pArc != nullptr) {
            // Take must run in each step, even where no event is expected: it hands over what was
            // written since the last call, which is why a repeated input can expect an empty list.
            EXPECT_EQ(pArc->Take(), s.events);
        }
    }
}

constexpr double kNoValue = 0.0;
// Level 0 marks the end of an alarm; a begin carries the configured level. Code 0 is the low alarm
// and 1 the high one. The default id must match the value the tests write to the id pin.
Event B(int code, int level, int id = 7) { return {code, ATYPE_BOOL, level, id, kNoValue}; }
// Codes run from the lowest limit to the highest: 0 second low, 1 low, 2 high, 3 second high. The
// value is the input of the step that caused the event, also for an end.
Event D(int code, int level, double v, int id = 7) { return {code, ATYPE_DOUBLE, level, id, v}; }

}  // namespace

// In men bit 1 enables the low alarm and bit 2 the high one. The tables pin the level boundary: up
// to 127 an alarm sets its bit in both bytes of xals and its end is written, from 128 only the low
// byte is set and the alarm ends silently. When U changes with both enabled, the old alarm's end
// precedes the new one's begin, as in B(0, 0), B(1, 1).
TEST_F(AlarmBlocks, BooleanSequencesWriteBeginAndEndEvents)
{
    struct Case {
        const char* name;
        int men, lvl;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"both enabled, level 1: end before begin", 3, 1,
         {{0, 0x0101, 1, {B(0, 1)}},
          {0, 0x0101, 1, {}},
          {1, 0x0202, 2, {B(0, 0), B(1, 1)}},
          {1, 0x0202, 2, {}},
          {0, 0x0101, 1, {B(1, 0), B(0, 1)}}}},
        {"level 200: begin events only", 3, 200,
         {{0, 0x0001, 1, {B(0, 200)}}, {1, 0x0002, 2, {B(1, 200)}}, {0, 0x0001, 1, {B(0, 200)}}}},
        {"level 127 still records ends", 3, 127,
         {{1, 0x0202, 2, {B(1, 127)}}, {0, 0x0101, 1, {B(1, 0), B(0, 127)}}}},
        {"level 128 records no ends", 2, 128,
         {{1, 0x0002, 2, {B(1, 128)}}, {0, 0x0000, 0, {}}}},
        {"alarms disabled", 0, 1, {{0, 0, 0, {}}, {1, 0, 0, {}}, {0, 0, 0, {}}}},
        {"high only: its end is written when U falls", 2, 5,
         {{0, 0, 0, {}}, {1, 0x0202, 2, {B(1, 5)}}, {0, 0, 0, {B(1, 0)}}}},
        {"low only", 1, 5, {{1, 0, 0, {}}, {0, 0x0101, 1, {B(0, 5)}}, {1, 0, 0, {B(0, 0)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArcExec arc;
        Rig r(u"ALB");
        ASSERT_NE(r.Block(), nullptr);
        Set(r, u"men", c.men);
        Set(r, u"lvl", c.lvl);
        // The arc input is a bit mask, so 1 selects archive 0.
        XAVSetWord(r.In(u"arc"), 1);
        Set(r, u"id", 7);
        RunSteps(r, &arc, u"U", c.steps);
    }
}

// The sequence runs on one block, so each row starts from the state left by the row before. Only
// the outputs are checked here, not the events.
TEST_F(AlarmBlocks, BooleanIndicatorsFollowTheirAlarms)
{
    ArcExec arc;
    Rig r(u"ALBI");
    ASSERT_NE(r.Block(), nullptr);
    ASSERT_EQ(r->Init(0), XR_OK);
    XAVSetWord(r.In(u"arc"), 1);
    Set(r, u"id", 7);
    // men 0 by default: nothing is raised.
    struct Row {
        double men, u;
        bool ha, la;
        int iac;
    };
    // Row {1, 1} withdraws the enable of the high alarm while U is still 1: the standing alarm
    // stays, with HA true and iac 2. It gives way in the next row, when U falls and the low alarm
    // takes over.
    const Row rows[] = {{0, 1, false, false, 0}, {0, 0, false, false, 0}, {3, 0, false, true, 1},
                        {3, 1, true, false, 2},  {3, 1, true, false, 2},  {1, 1, true, false, 2},
                        {1, 0, false, true, 1}};
    for (const Row& w : rows) {
        Set(r, u"men", w.men);
        Set(r, u"U", w.u);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(XPinBool(r.Out(u"HA")), w.ha) << w.men << " " << w.u;
        EXPECT_EQ(XPinBool(r.Out(u"LA")), w.la) << w.men << " " << w.u;
        EXPECT_EQ(XPinLong(r.Out(u"iac")), w.iac) << w.men << " " << w.u;
    }
}

// Limits are strict on both sides: the high alarm begins above 100 and ends below 100 - 1 = 99, so
// 99 itself keeps it. The second high likewise survives 999.5 and ends at 998, below 999. The
// event order matters: ends come before the begins of the opposite side, begins go from the inner
// limit to the outer, ends from the outer to the inner.
TEST_F(AlarmBlocks, NumericSequencesWithHysteresisAndSecondLimits)
{
    // Defaults: hys 1, hh 1000, h 100, l -100, ll -1000, lvl1 1, lvl2 10, acls 8 (Double).
    const std::vector<Step> steps = {
        {0, 0, 0, {}},
        {100, 0, 0, {}},                              // exactly h raises nothing
        {100.5, 0x0202, 2, {D(2, 1, 100.5)}},
        {99, 0x0202, 2, {}},                          // exactly h - hys ends nothing
        {98.9, 0, 0, {D(2, 0, 98.9)}},
        {2000, 0x0A0A, 10, {D(2, 1, 2000), D(3, 10, 2000)}},
        {999.5, 0x0A0A, 10, {}},
        {998, 0x0202, 2, {D(3, 0, 998)}},
        {-2000, 0x0505, 5, {D(2, 0, -2000), D(1, 1, -2000), D(0, 10, -2000)}},
        {-500, 0x0101, 1, {D(0, 0, -500)}},
        {2000, 0x0A0A, 10, {D(1, 0, 2000), D(2, 1, 2000), D(3, 10, 2000)}},
        {0, 0, 0, {D(3, 0, 0), D(2, 0, 0)}},          // both highs end: second high first
        {-1500, 0x0505, 5, {D(1, 1, -1500), D(0, 10, -1500)}},
        {0, 0, 0, {D(0, 0, 0), D(1, 0, 0)}},          // second low ends before low
    };
    ArcExec arc;
    Rig r(u"ALN");
    ASSERT_NE(r.Block(), nullptr);
    XAVSetWord(r.In(u"arc"), 1);
    Set(r, u"id", 7);
    RunSteps(r, &arc, u"u", steps);
}

// Each case changes a few defaults before Init. The invalid ones use inputs of 500 or -500, which
// would raise an alarm with the default limits, so an unchanged xals shows that evaluation was
// skipped. Limits that are merely equal count as invalid, and Main still returns XR_OK; the
// problem shows in iac as -1.
TEST_F(AlarmBlocks, NumericLevelsValueTypesAndInvalidLimits)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const XCHAR*, double>> params;
        std::vector<Step> steps;
    };
    // Like D but with a chosen value type, which follows acls. The value is what is left after
    // conversion to that type: for the Byte class 300 becomes 255 and -150 becomes 0.
    auto V = [](int code, int level, int type, double v) { return Event{code, type, level, 7, v}; };
    const std::vector<Case> cases = {
        {"lvl1 200 and lvl2 128: no end events",
         {{u"lvl1", 200}, {u"lvl2", 128}},
         {{150, 0x0002, 2, {D(2, 200, 150)}},
          {1500, 0x000A, 10, {D(3, 128, 1500)}},
          {0, 0, 0, {}}}},
        {"lvl2 0: outer limits ignored, even out of order",
         {{u"lvl2", 0}, {u"hh", -5000}, {u"ll", 5000}},
         {{2000, 0x0202, 2, {D(2, 1, 2000)}}, {-2000, 0x0101, 1, {D(2, 0, -2000), D(1, 1, -2000)}}}},
        {"Byte class saturates", {{u"acls", 2}},
         {{300, 0x0202, 2, {V(2, 1, ATYPE_BYTE, 255)}}, {-150, 0x0101, 1, {V(2, 0, ATYPE_BYTE, 0), V(1, 1, ATYPE_BYTE, 0)}}}},
        {"Short class", {{u"acls", 3}}, {{-120, 0x0101, 1, {V(1, 1, ATYPE_SHORT, -120)}}}},
        {"Float class", {{u"acls", 7}}, {{100.25, 0x0202, 2, {V(2, 1, ATYPE_FLOAT, 100.25)}}}},
        {"l not below h: invalid, state kept",
         {{u"l", 100}},
         {{500, 0, -1, {}}, {-500, 0, -1, {}}}},
        {"negative hysteresis", {{u"hys", -1}}, {{500, 0, -1, {}}}},
        {"NaN limit", {{u"h", NAN}}, {{500, 0, -1, {}}}},
        {"hh not above h", {{u"hh", 100}}, {{500, 0, -1, {}}}},
        {"ll not below l", {{u"ll", -100}}, {{-500, 0, -1, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArcExec arc;
        Rig r(u"ALN");
        ASSERT_NE(r.Block(), nullptr);
        XAVSetWord(r.In(u"arc"), 1);
        Set(r, u"id", 7);
        for (const auto& [pin, v] : c.params)
            Set(r, pin, v);
        RunSteps(r, &arc, u"u", c.steps);
    }
}

// Uses limits of 5 and 10 either side of zero with hysteresis 1, first rejecting the unset limits,
// then walking through all four alarms.
TEST_F(AlarmBlocks, NumericIndicatorsAndErrorFlag)
{
    ArcExec arc;
    Rig r(u"ALNI");
    ASSERT_NE(r.Block(), nullptr);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);  // limits all 0.0 before they are set: invalid
    EXPECT_EQ(XPinLong(r.Out(u"iac")), -1);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    for (auto [pin, v] : {std::pair{u"hys", 1.0}, {u"hh", 10.0}, {u"h", 5.0}, {u"l", -5.0}, {u"ll", -10.0}})
        Set(r, pin, v);
    struct Row {
        double u;
        int iac;
        bool hha, ha, la, lla;
    };
    // The value 9.5 keeps HHA because it is not below 10 - 1 = 9, while 8 ends it and leaves HA.
    // On the low side -4.5 is above -10 + 1 = -9, so LLA ends, but not above -5 + 1 = -4, so LA
    // stays until -3.
    const Row rows[] = {{0, 0, false, false, false, false},  {6, 2, false, true, false, false},
                        {11, 10, true, true, false, false},  {9.5, 10, true, true, false, false},
                        {8, 2, false, true, false, false},   {-11, 5, false, false, true, true},
                        {-4.5, 1, false, false, true, false}, {-3, 0, false, false, false, false}};
    for (const Row& w : rows) {
        Set(r, u"u", w.u);
        ASSERT_EQ(r->Main(), XR_OK);
        SCOPED_TRACE(w.u);
        EXPECT_FALSE(XPinBool(r.Out(u"E")));
        EXPECT_EQ(XPinLong(r.Out(u"iac")), w.iac);
        EXPECT_EQ(XPinBool(r.Out(u"HHA")), w.hha);
        EXPECT_EQ(XPinBool(r.Out(u"HA")), w.ha);
        EXPECT_EQ(XPinBool(r.Out(u"LA")), w.la);
        EXPECT_EQ(XPinBool(r.Out(u"LLA")), w.lla);
    }
    // Invalid limits while an alarm is active: E, iac -1, indicators and state kept.
    Set(r, u"u", 7);
    ASSERT_EQ(r->Main(), XR_OK);
    // Now l = 6 lies above h = 5. The high alarm raised by u = 7 must survive in both HA and xals,
    // although iac no longer shows it.
    Set(r, u"l", 6);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(XPinLong(r.Out(u"iac")), -1);
    EXPECT_TRUE(XPinBool(r.Out(u"HA")));
    EXPECT_EQ(XPinLong(r.Stat(u"xals")), 0x0202);
}

// The state word must advance the same way with or without an active core, since it decides which
// ends are written later.
TEST_F(AlarmBlocks, WithoutArchiveCoreTheStateIsKeptAndNoEndIsWrittenLater)
{
    Rig r(u"ALN");
    ASSERT_NE(r.Block(), nullptr);
    XAVSetWord(r.In(u"arc"), 1);
    Set(r, u"id", 7);
    // Precondition for the first part: an active executive here would receive the events and the
    // block would not run without a core.
    ASSERT_EQ(g_pActExec, nullptr);
    RunSteps(r, nullptr, u"u", {{150, 0x0202, 2, {}}, {2000, 0x0A0A, 10, {}}});
    {
        // A core appears while both highs stand: their ends are written when they pass.
        ArcExec arc;
        Set(r, u"u", 0);
        ASSERT_EQ(r->Main(), XR_OK);
        // The high byte of xals was set although the begins went nowhere, so this core receives
        // two ends without their begins.
        EXPECT_EQ(arc.Take(), (std::vector<Event>{D(3, 0, 0), D(2, 0, 0)}));
        Set(r, u"u", 150);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(arc.Take(), (std::vector<Event>{D(2, 1, 150)}));
    }
    // The high alarm ends while there is no core: nothing is kept back for a later core.
    Set(r, u"u", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XPinLong(r.Stat(u"xals")), 0);
    ArcExec arc;
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(arc.Take().empty());
    // Warm Init keeps the state; cold Init clears it, so a standing alarm is raised again.
    Set(r, u"u", 150);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(arc.Take(), (std::vector<Event>{D(2, 1, 150)}));
    // Init(1) is the warm start. The alarm still stands in xals, so the next Main sees no change
    // and writes nothing.
    ASSERT_EQ(r->Init(1), XR_OK);
    EXPECT_EQ(XPinLong(r.Stat(u"xals")), 0x0202);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(arc.Take().empty());
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    // Only a begin is expected: the cold Init clears the state without writing an end for the
    // alarm that was standing.
    EXPECT_EQ(arc.Take(), (std::vector<Event>{D(2, 1, 150)}));
}

// The iac check at the end is what gives the empty event list its meaning: the alarm was raised,
// and only the mask kept it out of the archive.
TEST_F(AlarmBlocks, ArchiveMaskSelectsTheArchivesWritten)
{
    ArcExec arc;
    Rig r(u"ALB");
    ASSERT_NE(r.Block(), nullptr);
    Set(r, u"id", 7);
    ASSERT_EQ(r->Init(0), XR_OK);
    XAVSetWord(r.In(u"arc"), 2);  // archive 1 only: the core has none, nothing is written
    Set(r, u"U", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(arc.Take().empty());
    EXPECT_EQ(XPinLong(r.Out(u"iac")), 2);
}
