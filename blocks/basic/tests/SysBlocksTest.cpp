// DATETIME and OSCALL on fake clocks and fake system actions: the runtime's clock is the
// manual clock (XTimerStep), the operating system's wall clock a fixed source, and reboot,
// power-off and setting the system clock go to recording fakes, never to the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "BasicHarness.h"
#include "StepHarness.h"
#include "common/XLibPins.h"
#include "platform/OSSystemControl.h"
#include "platform/OSWallClock.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"
#include "streams/XTime.h"

using namespace basictest;

namespace {

constexpr XLARGE kSec = 1000000000LL;
constexpr XLARGE kUnixOfOrigin = 946684800LL;

XLARGE Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, XLARGE ns = 0)
{
    return static_cast<XLARGE>(GetDaysFromOrigin(static_cast<XWORD>(y), static_cast<XWORD>(mo),
                                                 static_cast<XWORD>(d))) * GTS_DAY +
           ((h * 60LL + mi) * 60 + s) * kSec + ns;
}

// The fakes' records.
XLARGE g_llWallUnixNs = 0;
std::vector<XLARGE> g_SetTimes;
int g_nReboots = 0;
int g_nPowerOffs = 0;
int g_nFlushes = 0;
XRESULT g_nPowerOffResult = XR_OK;

XLARGE FakeWall() { return g_llWallUnixNs; }
XRESULT FakeReboot()
{
    ++g_nReboots;
    return XR_OS_ERROR;  // a reboot that returns has failed
}
XRESULT FakePowerOff()
{
    ++g_nPowerOffs;
    return g_nPowerOffResult;
}
XRESULT FakeSetTime(XLARGE ns)
{
    g_SetTimes.push_back(ns);
    return XR_OK;
}
void FakeFlush() { ++g_nFlushes; }

class SysBlocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadBasicLib();
        g_SetTimes.clear();
        g_nReboots = g_nPowerOffs = g_nFlushes = 0;
        g_nPowerOffResult = XR_OK;
        const OSSystemActions fakes = {&FakeReboot, &FakePowerOff, &FakeSetTime, &FakeFlush};
        OSSetSystemActions(&fakes, nullptr);
        OSAllowSystemControl(0);
        const char* tz = std::getenv("TZ");
        m_bHadTz = tz != nullptr;
        if (tz != nullptr)
            m_sTz = tz;
        SetZone("UTC0");
        SetWall(Stamp(2014, 7, 12, 10, 0, 0));
        OSSetWallClockSource(&FakeWall);
        Jump(Stamp(2014, 7, 12, 10, 0, 0));
    }
    void TearDown() override
    {
        OSSetWallClockSource(nullptr);
        OSSetSystemActions(nullptr, nullptr);
        OSAllowSystemControl(0);
        if (m_bHadTz)
            setenv("TZ", m_sTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static void SetZone(const char* tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }
    static void SetWall(XLARGE gts) { g_llWallUnixNs = gts + kUnixOfOrigin * kSec; }
    // Moves the runtime's clock to t (plus the one advance that takes the request).
    static void Jump(XLARGE t)
    {
        XTimerStep();  // takes a request an earlier test left pending
        SetCurrentTick(t - GetNanoSecTickBase());
        XTimerStep();
        ASSERT_EQ(GetCurrentTick(), t);
    }

    std::unique_ptr<Rig> Make(const XCHAR* cls, const char* params = "")
    {
        auto r = std::make_unique<Rig>(cls);
        EXPECT_NE(r->Block(), nullptr);
        r->SetPeriod(0.1);
        SetPins(r->Block(), params);
        EXPECT_EQ((*r)->Init(0), XR_OK);
        return r;
    }
    static void SetLarge(Rig& r, XLARGE v) { r.In(u"unsec")->av.xLarge = v; }

private:
    bool m_bHadTz = false;
    std::string m_sTz;
};

// ---- DATETIME: getting ------------------------------------------------------------------------

struct DateCase {
    int y, mo, d, h, mi, s;
    XLARGE ns;
    int fdow;
    int dow, woy;
};

// 2000-01-01 is a Saturday (day 6, or 7 with the week from Sunday) in week 1; the week
// count steps on the weekday January 1 fell on.
TEST_F(SysBlocks, DateTimeBreaksStampsIntoCalendarOutputs)
{
    auto r = Make(u"DATETIME", "igetmode=3 tz=2");
    const DateCase cases[] = {
        {2000, 1, 1, 0, 0, 0, 0, 0, 6, 1},         {2000, 1, 1, 0, 0, 0, 0, 1, 7, 1},
        {2000, 1, 2, 23, 59, 59, 0, 0, 7, 1},      {2000, 1, 2, 12, 0, 0, 0, 1, 1, 2},
        {2000, 1, 3, 0, 0, 0, 0, 0, 1, 2},         {2000, 1, 10, 0, 0, 0, 0, 0, 1, 3},
        {2014, 7, 12, 12, 34, 56, 789000000, 0, 6, 28},
        {2014, 7, 12, 12, 34, 56, 789000000, 1, 7, 28},
        {2024, 2, 29, 1, 2, 3, 4, 0, 4, 9},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
        const XLARGE t = Stamp(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns);
        SetLarge(*r, t);
        XSetPinBool(r->In(u"FDOW"), c.fdow != 0);
        ASSERT_EQ((*r)->Main(), XR_OK);
        char buf[512];
        std::snprintf(buf, sizeof(buf),
                      "yyear=%d ymonth=%d yday=%d yhour=%d ymin=%d ysec=%d ynsec=%lld ydow=%d ywoy=%d "
                      "tday=%lld tsec=%lld dsec=%d",
                      c.y, c.mo, c.d, c.h, c.mi, c.s, static_cast<long long>(c.ns), c.dow, c.woy,
                      static_cast<long long>(t / GTS_DAY), static_cast<long long>(t / kSec),
                      c.h * 3600 + c.mi * 60 + c.s);
        ExpectPins(r->Block(), buf);
        const XLARGE tnsec = r->Out(u"tnsec")->av.xLarge;
        EXPECT_EQ(tnsec, t);
    }
}

TEST_F(SysBlocks, DateTimeGetSourcesAndLocalTime)
{
    // The defaults: the runtime's clock in local time, every step.
    auto r = Make(u"DATETIME");
    RunSteps(r->Block(), {{"", "yyear=2014 ymonth=7 yday=12 yhour=10 ymin=0 iGetTick=0"}});
    XTimerStep();
    XTimerStep();
    RunSteps(r->Block(), {{"", "yhour=10 ynsec=2000000 iGetTick=0"}});

    // Local time 9 h east of Greenwich: UTC midnight shows as 09:00.
    SetZone("JST-9");
    RunSteps(r->Block(), {{"igetmode=3", "yyear=2000 yday=1 yhour=9 dsec=32400"},
                          {"igetmode=2 uyear=2001 umonth=2 uday=3 uhour=4 umin=5 usec=6",
                           "yyear=2001 ymonth=2 yday=3 yhour=4 ymin=5 ysec=6"},
                          {"igetmode=1", "yyear=2014 yhour=19"},
                          {"tz=2", "yhour=10"},
                          {"igetmode=4 usec=90061", "yday=2 yhour=1 ymin=1 ysec=1"},
                          {"igetmode=5 uday=366", "yyear=2001 ymonth=1 yday=1 tday=366"},
                          {"igetmode=9", "yyear=2000 yday=1 tsec=0"}});
}

// GET as a trigger: getper 0 gets only on rising edges.
TEST_F(SysBlocks, DateTimeGetOnRisingEdges)
{
    auto r = Make(u"DATETIME", "getper=0 igetmode=4 tz=2");
    RunSteps(r->Block(), {{"usec=100", "yyear=0 iGetTick=-1"},
                          {"GET=1", "ysec=40 ymin=1"},
                          {"usec=200", "ysec=40"},
                          {"GET=0", "ysec=40"},
                          {"GET=1", "ysec=20 ymin=3"}});
}

// ---- DATETIME: setting ------------------------------------------------------------------------

TEST_F(SysBlocks, DateTimeShiftsWithinToleranceAndJumpsBeyond)
{
    const XLARGE base = GetNanoSecTickBase();
    auto r = Make(u"DATETIME", "isetmode=5 settol=0.001 tz=2");
    // 0.5 ms ahead: within the tolerance, a shift of tenths of a tick.
    SetLarge(*r, 500000);
    XLARGE R = GetCurrentTick();
    RunSteps(r->Block(), {{"SET=1", ""}});
    for (int k = 0; k < 10; ++k)
        XTimerStep();
    EXPECT_EQ(GetCurrentTick(), R + 10 * base + 500000);
    // Held high: nothing more.
    R = GetCurrentTick();
    RunSteps(r->Block(), {{"", ""}});
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), R + base);
    // 5 s ahead: beyond it, a jump.
    SetLarge(*r, 5 * kSec);
    R = GetCurrentTick();
    RunSteps(r->Block(), {{"SET=0", ""}, {"SET=1", ""}});
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), R + 5 * kSec + base);
    // The system clock (far behind the new time) is refused without the start option.
    EXPECT_TRUE(g_SetTimes.empty());
}

TEST_F(SysBlocks, DateTimeSetsTheSystemClockOnlyWhenAllowed)
{
    OSAllowSystemControl(1);
    auto r = Make(u"DATETIME", "isetmode=3 tz=2");
    const XLARGE t = Stamp(2020, 5, 6, 7, 8, 9, 123456789);
    SetLarge(*r, t);
    RunSteps(r->Block(), {{"SET=1", ""}});
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), t + GetNanoSecTickBase());
    ASSERT_EQ(g_SetTimes.size(), 1u);
    EXPECT_EQ(g_SetTimes[0], (t / 1000000) * 1000000 + kUnixOfOrigin * kSec);  // whole ms
    // Within the tolerance of the wall clock: the system clock is left alone.
    SetWall(t);
    RunSteps(r->Block(), {{"SET=0", ""}, {"SET=1", ""}});
    EXPECT_EQ(g_SetTimes.size(), 1u);
    // Setting from the system clock in local time: the wall clock is already there.
    SetZone("JST-9");
    RunSteps(r->Block(), {{"SET=0 isetmode=1 tz=1", ""}, {"SET=1", ""}});
    EXPECT_EQ(g_SetTimes.size(), 1u);
    // From the date inputs in local time: UTC is nine hours earlier.
    RunSteps(r->Block(), {{"SET=0 isetmode=2 uyear=2021 umonth=1 uday=1 uhour=9 umin=0 usec=0 unsec=0", ""},
                          {"SET=1", ""}});
    ASSERT_EQ(g_SetTimes.size(), 2u);
    EXPECT_EQ(g_SetTimes[1], Stamp(2021, 1, 1) + kUnixOfOrigin * kSec);
}

TEST_F(SysBlocks, DateTimeRefusesInvalidTimes)
{
    OSAllowSystemControl(1);
    const XLARGE base = GetNanoSecTickBase();
    auto r = Make(u"DATETIME", "isetmode=2 tz=2");
    XLARGE R = GetCurrentTick();
    // All date inputs 0: the year lies before the origin.
    RunSteps(r->Block(), {{"SET=1", ""}});
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), R + base);
    // Two days after the origin is not yet valid; unknown modes give 0.
    for (const char* in : {"isetmode=3", "isetmode=7", "isetmode=4 usec=500000"}) {
        SetLarge(*r, 2 * GTS_DAY);
        R = GetCurrentTick();
        RunSteps(r->Block(), {{"SET=0", ""}, {in, ""}, {"SET=1", ""}});
        XTimerStep();
        EXPECT_EQ(GetCurrentTick(), R + base) << in;
    }
    EXPECT_TRUE(g_SetTimes.empty());
}

// Mode 4 (seconds) sets only with a base tick of a second or more and a tolerance above 2 s.
TEST_F(SysBlocks, DateTimeSecondsModeNeedsCoarseTickAndTolerance)
{
    OSAllowSystemControl(1);
    auto r = Make(u"DATETIME", "isetmode=4 usec=500000 tz=2 settol=3");
    RunSteps(r->Block(), {{"SET=1", ""}});
    EXPECT_TRUE(g_SetTimes.empty());
    const XLARGE old = GetNanoSecTickBase();
    ASSERT_TRUE(SetNanoSecTickBase(kSec));
    RunSteps(r->Block(), {{"SET=0 settol=2", ""}, {"SET=1", ""}});
    EXPECT_TRUE(g_SetTimes.empty());
    RunSteps(r->Block(), {{"SET=0 settol=2.5", ""}, {"SET=1", ""}});
    XTimerStep();
    EXPECT_EQ(GetCurrentTick(), 500000 * kSec + kSec);
    ASSERT_TRUE(SetNanoSecTickBase(old));
    ASSERT_EQ(g_SetTimes.size(), 1u);
    EXPECT_EQ(g_SetTimes[0], (500000 + kUnixOfOrigin) * kSec);
}

// setper 0.3 s at T 0.1 s: a set every third step, the first after three steps.
TEST_F(SysBlocks, DateTimePeriodicSet)
{
    OSAllowSystemControl(1);
    auto r = Make(u"DATETIME", "isetmode=5 setper=0.3 getper=0 tz=2");
    ExpectPins(r->Block(), "iSetTick=3");
    SetLarge(*r, 10 * kSec);  // each set 10 s away from both clocks
    std::vector<size_t> counts;
    for (int k = 0; k < 7; ++k) {
        ASSERT_EQ((*r)->Main(), XR_OK);
        counts.push_back(g_SetTimes.size());
    }
    EXPECT_EQ(counts, (std::vector<size_t>{0, 0, 0, 1, 1, 1, 2}));
    // The period gone: a periodic reload fails with -114.
    r->SetPeriod(0.0);
    ASSERT_EQ((*r)->Main(), XR_OK);
    ASSERT_EQ((*r)->Main(), XR_OK);
    EXPECT_EQ((*r)->Main(), XR_NO_PERIOD);
    EXPECT_EQ((*r)->Init(0), XR_NO_PERIOD);
}

// ---- OSCALL -----------------------------------------------------------------------------------

TEST_F(SysBlocks, OscallRefusesRebootAndPowerOffByDefault)
{
    auto r = Make(u"OSCALL");
    RunSteps(r->Block(), {{"TRG=1", "E=1 iE=-111"},
                          {"", "E=0 iE=0"},
                          {"TRG=0 action=2", "E=0 iE=0"},
                          {"TRG=1", "E=1 iE=-111"},
                          {"TRG=0 action=3", ""},
                          {"TRG=1", "E=1 iE=-111"}});
    EXPECT_EQ(g_nReboots + g_nPowerOffs, 0);
}

TEST_F(SysBlocks, OscallActionsOnRisingEdges)
{
    OSAllowSystemControl(1);
    auto r = Make(u"OSCALL", "action=4");
    // A trigger high from the start acts in the first step, and only once.
    RunSteps(r->Block(), {{"TRG=1", "E=0 iE=0"}, {"", "E=0 iE=0"}});
    EXPECT_EQ(g_nFlushes, 1);
    RunSteps(r->Block(), {{"TRG=0 action=6", ""}, {"TRG=1", "E=1 iE=-105"}, {"", "E=0 iE=0"},
                          {"TRG=0 action=1", ""}, {"TRG=1", "E=1 iE=-111"},
                          {"TRG=0 action=2", ""}, {"TRG=1", "E=0 iE=0"}});
    EXPECT_EQ(g_nReboots, 1);
    EXPECT_EQ(g_nPowerOffs, 1);
    g_nPowerOffResult = XR_OS_ERROR;
    RunSteps(r->Block(), {{"TRG=0 action=3", ""}, {"TRG=1", "E=1 iE=-111"}});
    EXPECT_EQ(g_nPowerOffs, 2);
    for (const char* a : {"action=0", "action=5", "action=7", "action=8", "action=9"})
        RunSteps(r->Block(), {{"TRG=0", ""}, {a, ""}, {"TRG=1", "E=1 iE=-105"}});
    // A warm Init keeps TRG0: no new edge.
    EXPECT_EQ((*r)->Init(1), XR_OK);
    RunSteps(r->Block(), {{"action=4", "E=0 iE=0"}});
    EXPECT_EQ(g_nFlushes, 1);
}

}  // namespace
