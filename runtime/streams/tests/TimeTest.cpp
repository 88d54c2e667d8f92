// Time stamps, calendar, text forms, parsers and the device description.
#include "streams/XTime.h"

#include "platform/XResult.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// Checks calendar arithmetic, 64-bit time stamps, their text forms and the parsers against
// std::chrono, fixed answers and round trips. A stamp counts nanoseconds from this origin,
// 2000-01-01, and day numbers count from the same date. Dates pass between the groups in the
// broken-down form _OSDT: stamps are decoded into it, printed from it and parsed back through it.
// The accepted ranges differ: the calendar and stamp checks allow 2001 to 2399, the date parser
// only 2001 to 2100. The last test covers the device description and the performance counter.
constexpr sys_days kOrigin = sys_days{year{2000} / January / 1};

// Each unit is cut to one char, which is exact only for ASCII; the printed forms compared here are
// ASCII.
std::string Narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

// Widens byte by byte without decoding, so the parser tables must stay ASCII.
std::u16string Wide(const char* s)
{
    std::u16string r;
    for (; *s; ++s) r.push_back(static_cast<char16_t>(*s));
    return r;
}

// Takes int and casts, since brace initialization would refuse to narrow the table values. Nothing
// is checked, so zero dates for differences and times alone can be built too.
_OSDT Dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, XDWORD ns = 0)
{
    return _OSDT{static_cast<XWORD>(y), static_cast<XWORD>(mo), static_cast<XWORD>(d),
                 static_cast<XWORD>(h), static_cast<XWORD>(mi), static_cast<XWORD>(s), ns};
}

// Uses EXPECT for each field, so one run reports every field that differs.
void ExpectDt(const _OSDT& a, const _OSDT& b)
{
    EXPECT_EQ(a.wYear, b.wYear);
    EXPECT_EQ(a.wMonth, b.wMonth);
    EXPECT_EQ(a.wDay, b.wDay);
    EXPECT_EQ(a.wHour, b.wHour);
    EXPECT_EQ(a.wMinute, b.wMinute);
    EXPECT_EQ(a.wSecond, b.wSecond);
    EXPECT_EQ(a.dwNanoSec, b.dwNanoSec);
}

// ================================ calendar ================================

// Every day of the 400-year cycle 2000..2399 against std::chrono, both directions.
TEST(Calendar, FourHundredYearsAgreeWithChrono)
{
    // 400 years have 400 * 365 + 97 = 146097 days, numbered 0 to 146096. ASSERT stops at the first
    // wrong day instead of repeating the failure for the rest.
    for (XLONG n = 0; n <= 146096; ++n) {
        year_month_day ymd{kOrigin + days{n}};
        XWORD y = 0, m = 0, d = 0;
        SetDaysFromOrigin(n, &y, &m, &d);
        ASSERT_EQ(y, static_cast<int>(ymd.year())) << "day " << n;
        ASSERT_EQ(m, static_cast<unsigned>(ymd.month())) << "day " << n;
        ASSERT_EQ(d, static_cast<unsigned>(ymd.day())) << "day " << n;
        ASSERT_EQ(GetDaysFromOrigin(y, m, d), n);
        // The weekday follows ISO: Monday is 1 and Sunday 7.
        ASSERT_EQ(GetDayOfWeek(y, m, d), weekday{ymd}.iso_encoding()) << "day " << n;
        // The origin year converts correctly but is not accepted as a valid date.
        ASSERT_EQ(IsDateOK(y, m, d), y != 2000) << "day " << n;
    }
    XWORD y = 0, m = 0, d = 0;
    SetDaysFromOrigin(146096, &y, &m, &d);
    EXPECT_EQ(y, 2399);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 31);
}

// The closed-form day arithmetic holds far outside the table range, before the origin too.
TEST(Calendar, AnyDayNumberRoundTrips)
{
    // The fixed seed draws the same generator sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(20140712);
    std::uniform_int_distribution<XLARGE> wide(-(1LL << 40), 1LL << 40);
    // std::chrono::year holds only about -32767 to 32767, so the comparison stays within 32000
    // years either side; days beyond it are checked by the round trip alone.
    const XLARGE kChronoMin = (sys_days{year{-32000} / 1 / 1} - kOrigin).count();
    const XLARGE kChronoMax = (sys_days{year{32000} / 12 / 31} - kOrigin).count();
    // The fixed days aim at leap-day edges: -730426 is February 29 of year 0 and -730425 the March
    // 1 after it, while 146097 * 3 + 59 is 3200-02-29.
    std::vector<XLARGE> aDays = {-1, -2, -59, -60, -366, -730425, -730426, -146097, 146097, 146097 * 3 + 59,
                                 kChronoMin, kChronoMax, -(1LL << 40), 1LL << 40};
    for (int i = 0; i < 200000; ++i) aDays.push_back(wide(rng));
    // Steps of a week cover roughly 2190 years on both sides of the origin, much denser than the
    // random draws.
    for (XLARGE n = -800000; n < 800000; n += 7) aDays.push_back(n);
    for (XLARGE n : aDays) {
        XLARGE y = 0;
        XDWORD m = 0, d = 0;
        XCivilFromDays(n, &y, &m, &d);
        ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31) << n;
        // The way back must give the same number even where chrono has no answer.
        ASSERT_EQ(XDaysFromCivil(y, m, d), n);
        if (n >= kChronoMin && n <= kChronoMax) {
            year_month_day ymd{kOrigin + days{n}};
            ASSERT_EQ(y, static_cast<int>(ymd.year())) << n;
            ASSERT_EQ(m, static_cast<unsigned>(ymd.month())) << n;
            ASSERT_EQ(d, static_cast<unsigned>(ymd.day())) << n;
        }
    }
}

// The result fields are 16 bits wide, so day numbers outside years 0 to 65535 are clamped to the
// first or last date rather than wrapped. Day -36524 is 1900-01-01: a century of 36500 days plus
// 24 leap days, because 1900 has none.
TEST(Calendar, SetDaysFromOriginBeyondSixteenBitYears)
{
    struct Case { XLONG n; int y, m, d; };
    const Case aCases[] = {
        {-1, 1999, 12, 31},
        {-36524, 1900, 1, 1},
        {static_cast<XLONG>(XDaysFromCivil(0, 1, 1)), 0, 1, 1},
        {INT32_MIN, 0, 1, 1},                      // before year 0: the first representable date
        {static_cast<XLONG>(XDaysFromCivil(65535, 12, 31)), 65535, 12, 31},
        {INT32_MAX, 65535, 12, 31},                // beyond a 16-bit year: the last one
        {213503, 2584, 7, 20},                     // the last day an unsigned stamp reaches
    };
    for (const Case& c : aCases) {
        XWORD y = 0, m = 0, d = 0;
        SetDaysFromOrigin(c.n, &y, &m, &d);
        EXPECT_EQ(y, c.y) << c.n;
        EXPECT_EQ(m, c.m) << c.n;
        EXPECT_EQ(d, c.d) << c.n;
    }
}

// The result -1 has two meanings: an argument outside the range, or day 0 of January 2000, which
// is plain arithmetic. A caller cannot tell them apart. For 2014-07-12, 14 years with 4 leap days
// give 5114, and the 192 days since January 1 make 5306.
TEST(Calendar, GetDaysFromOrigin)
{
    struct Case { int y, m, d; XLONG n; };
    const Case aCases[] = {
        {2000, 1, 1, 0},
        {2000, 12, 31, 365},
        {2001, 1, 1, 366},
        {2014, 7, 12, 5306},
        {2100, 3, 1, 36584},   // 2100-02-29 does not exist
        {2399, 12, 31, 146096},
        {2400, 1, 1, 146097},
        {2400, 3, 1, 146097 + 60},   // 2400 is a leap year again
        {2000, 1, 0, -1},            // day 0 counts back one day, as d - 1 does
        {1999, 12, 31, -1},          // years before the origin
        {0, 0, 0, -1},
        {2014, 0, 1, -1},            // months outside 1..12
        {2014, 13, 1, -1},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(GetDaysFromOrigin(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
}

// Checks the predicate and the day arithmetic against the same table, so the two leap rules cannot
// drift apart. 1900 shows that this also holds before the origin.
TEST(Calendar, LeapYears)
{
    struct Case { int y; bool bLeap; };
    const Case aCases[] = {{2000, true}, {2004, true}, {2001, false}, {2100, false},
                           {2200, false}, {2300, false}, {2400, true}, {1900, false}};
    for (const Case& c : aCases) {
        EXPECT_EQ(IsLeapYear(c.y), c.bLeap) << c.y;
        // The day after February 28 is February 29 only in a leap year.
        XLONG n = static_cast<XLONG>(XDaysFromCivil(c.y, 2, 28)) + 1;
        XLARGE y = 0;
        XDWORD m = 0, d = 0;
        XCivilFromDays(n, &y, &m, &d);
        EXPECT_EQ(m, c.bLeap ? 2u : 3u) << c.y;
        EXPECT_EQ(d, c.bLeap ? 29u : 1u) << c.y;
    }
}

// A valid date needs a real day in a year from 2001 to 2399; the rows lie on both sides of each
// limit.
TEST(Calendar, IsDateOK)
{
    struct Case { int y, m, d; bool bOK; };
    const Case aCases[] = {
        {2100, 2, 29, false}, {2004, 2, 29, true}, {2000, 1, 1, false}, {2001, 1, 1, true},
        {2399, 12, 31, true}, {2400, 1, 1, false}, {2014, 0, 1, false}, {2014, 13, 1, false},
        {2014, 4, 31, false}, {2014, 4, 30, true}, {2014, 1, 0, false}, {2003, 2, 29, false},
    };
    for (const Case& c : aCases) EXPECT_EQ(IsDateOK(c.y, c.m, c.d), c.bOK) << c.y << "-" << c.m << "-" << c.d;
}

// 24:00:00.000 is accepted as the end of a day, but no other time with hour 24. The fourth value
// is milliseconds, 0 to 999.
TEST(Calendar, IsTimeOK)
{
    struct Case { int h, m, s, ms; bool bOK; };
    const Case aCases[] = {
        {24, 0, 0, 0, true}, {24, 0, 0, 1, false}, {24, 1, 0, 0, false}, {23, 59, 59, 999, true},
        {0, 0, 0, 0, true}, {23, 60, 0, 0, false}, {23, 0, 60, 0, false}, {23, 0, 0, 1000, false},
        {25, 0, 0, 0, false},
    };
    for (const Case& c : aCases) EXPECT_EQ(IsTimeOK(c.h, c.m, c.s, c.ms), c.bOK) << c.h << ":" << c.m << ":" << c.s;
}

TEST(Calendar, DayOfWeekAndLimits)
{
    EXPECT_EQ(GetDayOfWeek(2014, 7, 12), 6);    // Saturday
    EXPECT_EQ(GetDayOfWeek(2399, 12, 31), 5);   // Friday; day number above 65535
    EXPECT_EQ(GetDayOfWeek(2000, 1, 1), 6);
    EXPECT_EQ(GetDayOfWeek(2000, 1, 3), 1);     // Monday
    EXPECT_EQ(GetOriginYear(), 2000);
    EXPECT_EQ(GetMaxYear(), 2399);
    // The last nanosecond of a day is 86400 * 1000000000 - 1.
    EXPECT_EQ(GetNanoSecOfDay(23, 59, 59, 999999999), 86399999999999ULL);
    // Fields are multiplied without a range check, and the arithmetic must be 64 bits wide: the
    // largest fields give about 240 million seconds, far more nanoseconds than 32 bits hold.
    EXPECT_EQ(GetNanoSecOfDay(65535, 65535, 65535, 0xFFFFFFFFu),
              ((65535ULL * 60 + 65535) * 60 + 65535) * 1000000000ULL + 0xFFFFFFFFULL);
}

// ================================ time stamps ================================

// Known answers, checked in both directions.
TEST(TimeStamp, CodeAndDecodeKnownAnswers)
{
    // A stamp is the day number times a day plus the time of day: 5306 days are 458438400 s,
    // 13:41:54 adds 49314 s, and together that is 458487714 s. The last row is the largest
    // unsigned value, 213503 whole days and 84873.709551615 s, which reads as 23:34:33.
    struct Case { _OSDT dt; _GTS ts; };
    const Case aCases[] = {
        {Dt(2000, 1, 1), 0},
        {Dt(2014, 7, 12, 13, 41, 54), 458487714000000000LL},
        {Dt(2000, 1, 1, 23, 59, 59, 999999999), 86399999999999LL},
        {Dt(2000, 12, 31, 1, 0, 0), 365 * GTS_DAY + GTS_HOUR},
        {Dt(2292, 4, 10, 23, 47, 16, 854775807), INT64_MAX},
        // Past 2292-04-10 the stamp wraps into the negative half; decoding reads it as unsigned.
        {Dt(2292, 4, 10, 23, 47, 16, 854775808), INT64_MIN},
        {Dt(2399, 12, 31, 23, 59, 59, 999999999),
         static_cast<_GTS>(146097ULL * GTS_DAY - 1)},
        {Dt(2584, 7, 20, 23, 34, 33, 709551615), -1},
    };
    for (const Case& c : aCases) {
        _GTS ts = 12345;
        CodeTimeStamp(&ts, &c.dt);
        EXPECT_EQ(ts, c.ts);
        // Starts with ones in all fields, so a field that decoding leaves unwritten shows up in
        // the comparison.
        _OSDT dt = Dt(1, 1, 1, 1, 1, 1, 1);
        DecodeTimeStamp(&dt, &c.ts);
        ExpectDt(dt, c.dt);
    }
}

// Every 64-bit pattern decodes to a date that codes back to the same pattern.
TEST(TimeStamp, RandomStampsRoundTrip)
{
    std::mt19937_64 rng(42);
    for (int i = 0; i < 200000; ++i) {
        // Half of the patterns are negative as signed numbers, so the dates past 2292 are tested
        // as often as the earlier ones.
        _GTS ts = static_cast<_GTS>(rng());
        _OSDT dt{};
        DecodeTimeStamp(&dt, &ts);
        // The time fields must be normalized; otherwise coding could still return the same stamp
        // from, say, hour 24 of the day before.
        ASSERT_LE(dt.wHour, 23);
        ASSERT_LE(dt.dwNanoSec, 999999999u);
        _GTS back = 0;
        CodeTimeStamp(&back, &dt);
        ASSERT_EQ(back, ts) << "seed 42, draw " << i;
    }
}

TEST(TimeStamp, DecodeDiff)
{
    _GTS ts = 3 * GTS_DAY + 4 * GTS_HOUR + 5 * GTS_MINUTE + 6 * GTS_SECOND + 700000000;
    // Year 1234 and month 5 are markers: a difference has no calendar date, so only the day and
    // the time fields may change.
    _OSDT dt = Dt(1234, 5, 0);
    DecodeTimeStampDiff(&dt, &ts);
    ExpectDt(dt, Dt(1234, 5, 3, 4, 5, 6, 700000000));   // year and month untouched

    // Day counts beyond the 16-bit field saturate instead of wrapping.
    ts = 70000 * GTS_DAY + GTS_SECOND;
    DecodeTimeStampDiff(&dt, &ts);
    EXPECT_EQ(dt.wDay, 65535);
    // Only the day saturates; the rest of the time is still decoded.
    EXPECT_EQ(dt.wSecond, 1);
}

// Validity reads the stamp as unsigned, from 366 days (the length of 2000) up to but not including
// 146097 days. That is why a wrapped, negative stamp in 2399 is valid, while -1, the largest
// unsigned value, is not.
TEST(TimeStamp, ValidAndCompare)
{
    struct Case { _GTS ts; bool bValid; };
    const Case aCases[] = {
        {0, false},
        {366 * GTS_DAY - 1, false},   // last nanosecond of 2000
        {366 * GTS_DAY, true},        // 2001-01-01
        {458487714000000000LL, true},             // 2014-07-12
        {static_cast<_GTS>(146097ULL * GTS_DAY - 1), true},   // 2399-12-31, a wrapped stamp
        {static_cast<_GTS>(146097ULL * GTS_DAY), false},      // 2400-01-01
        {-1, false},
    };
    for (const Case& c : aCases) EXPECT_EQ(ValidTimeStamp(&c.ts), c.bValid) << c.ts;

    // Comparison is signed, unlike the validity check: a stamp past 2292-04-10 is negative and
    // sorts before earlier ones.
    struct Cmp { _GTS a, b; XRESULT r; };
    const Cmp aCmp[] = {{5, 5, XR_OK}, {6, 5, XR_FIRST_GREATER}, {5, 6, XR_SECOND_GREATER},
                        {-1, 0, XR_SECOND_GREATER}, {INT64_MAX, INT64_MIN, XR_FIRST_GREATER}};
    for (const Cmp& c : aCmp) EXPECT_EQ(TimeStampCompare(&c.a, &c.b), c.r) << c.a << " " << c.b;
}

TEST(TimeStamp, MakeTimeStampIsAValidCurrentDate)
{
    _GTS ts = 0;
    MakeTimeStamp(&ts);
    EXPECT_TRUE(ValidTimeStamp(&ts));
    _OSDT dt{};
    DecodeTimeStamp(&dt, &ts);
    // Depends on the system clock: a machine set to a year before 2024 fails here.
    EXPECT_GE(dt.wYear, 2024);
}

// ================================ text forms ================================

std::string Call(XLONG (*fn)(XCHAR*, XLONG, const _OSDT*, XWORD), const _OSDT& dt, XWORD wFlags, XLONG* pn)
{
    XCHAR buf[64];
    // The fill makes a missing terminator visible as '#' behind the text.
    for (XCHAR& c : buf) c = u'#';
    *pn = fn(buf, 64, &dt, wFlags);
    return Narrow(std::u16string(buf));
}

TEST(TextForms, Table)
{
    using Fn = XLONG (*)(XCHAR*, XLONG, const _OSDT*, XWORD);
    struct Case { Fn fn; _OSDT dt; XWORD wFlags; const char* text; };
    // As the rows show, the low four flag bits give the decimals, 0x10 puts the time first, 0x80
    // drops the time and 0x800 the date, and 0x700 selects the date separator. So 0x13 prints the
    // time with three decimals, then the date. The blank between the parts stays even when one or
    // both are dropped.
    const _OSDT t1 = Dt(2014, 7, 12, 13, 41, 54, 123456789);
    const Case aCases[] = {
        {DateToString, t1, 0, "2014-07-12"},
        {DateToString, t1, 0x100, "2014/07/12"},
        {DateToString, t1, 0x200, "2014D07D12"},
        {DateToString, t1, 0x700, "2014-07-12"},    // unknown separator index: the first one
        {DateToString, t1, 0x800, ""},
        {DateToString, Dt(999, 1, 2), 0, " 999-01-02"},
        {TimeToString, Dt(0, 0, 0, 13, 5, 7, 250000000), 3, "13:05:07.250"},
        {TimeToString, t1, 0, "13:41:54"},
        {TimeToString, t1, 1, "13:41:54.1"},
        {TimeToString, t1, 9, "13:41:54.123456789"},
        {TimeToString, t1, 15, "13:41:54.123456789"},   // above 9 counts as 9
        {TimeToString, t1, 0x80, ""},
        {TimeToString, t1, 0x60, "13:41:54"},            // unknown time separator index
        {TimeToString, Dt(0, 0, 0, 1, 2, 3, 5), 9, "01:02:03.000000005"},
        {DateTimeToString, t1, 0x100, "2014/07/12 13:41:54"},
        {DateTimeToString, t1, 0x13, "13:41:54.123 2014-07-12"},
        {DateTimeToString, t1, 0x800, " 13:41:54"},
        {DateTimeToString, t1, 0x80, "2014-07-12 "},
        {DateTimeToString, t1, 0x880, " "},
        {DateTimeDiffToString, Dt(0, 0, 3, 4, 5, 6, 700000000), 0x201, "3D 04:05:06.7"},
        {DateTimeDiffToString, Dt(0, 0, 0, 0, 0, 0, 0), 0x200, "0D 00:00:00"},
    };
    for (const Case& c : aCases) {
        // Starts at -1, which no text length equals, so the count must really come from the call.
        XLONG n = -1;
        std::string s = Call(c.fn, c.dt, c.wFlags, &n);
        EXPECT_EQ(s, c.text) << "flags 0x" << std::hex << c.wFlags;
        EXPECT_EQ(n, static_cast<XLONG>(s.size())) << c.text;
    }
}

// The fraction is truncated from the integer nanoseconds: no second 60 at any precision.
TEST(TextForms, NeverPrintsSecondSixty)
{
    const _OSDT dt = Dt(2014, 12, 31, 23, 59, 59, 999999999);
    const char* aExpected[] = {"23:59:59", "23:59:59.9", "23:59:59.99", "23:59:59.999", "23:59:59.9999",
                               "23:59:59.99999", "23:59:59.999999", "23:59:59.9999999",
                               "23:59:59.99999999", "23:59:59.999999999"};
    for (int d = 0; d <= 9; ++d) {
        XLONG n = 0;
        EXPECT_EQ(Call(TimeToString, dt, static_cast<XWORD>(d), &n), aExpected[d]);
        // Eight characters without a fraction; otherwise a point and d digits are added, so d = 3
        // gives 12.
        EXPECT_EQ(n, d == 0 ? 8 : d + 9);
    }
    // Rounding to three decimals would give 1000 milliseconds and a carry; truncation keeps .999.
    _OSDT dt2 = Dt(0, 0, 0, 23, 59, 59, 999600000);
    XLONG n = 0;
    EXPECT_EQ(Call(TimeToString, dt2, 3, &n), "23:59:59.999");
}

TEST(TextForms, TimeStampForms)
{
    // The longest date and time has 10 + 1 + 8 + 1 + 9 = 29 characters, so 30 units hold it with
    // its terminator.
    XCHAR buf[30];
    // 5000000 ns are 5 ms, printed as .005 with its leading zeros.
    _GTS ts = 458487714000000000LL + 5000000;
    EXPECT_EQ(TimeStampToString(buf, 30, &ts, 3), 23);
    EXPECT_EQ(Narrow(buf), "2014-07-12 13:41:54.005");
    _GTS diff = 2 * GTS_DAY + 3 * GTS_HOUR + 15 * GTS_SECOND;
    EXPECT_EQ(TimeStampDiffToString(buf, 30, &diff, 0x200), 11);
    EXPECT_EQ(Narrow(buf), "2D 03:00:15");
}

// A short buffer gets what fits and a terminator; never more.
TEST(TextForms, CapacityIsHonoured)
{
    const _OSDT dt = Dt(2014, 7, 12, 13, 41, 54, 123456789);
    struct Case { XLONG nCap; const char* text; };
    // The capacity includes the terminator, so 5 units hold "2014". The returned count is what was
    // stored, not what the full text would need.
    const Case aCases[] = {{1, ""}, {5, "2014"}, {11, "2014-07-12"}, {30, "2014-07-12 13:41:54.123456789"}};
    for (const Case& c : aCases) {
        // Four extra units lie behind the stated capacity; the first one serves as the guard
        // checked below.
        std::vector<XCHAR> buf(static_cast<size_t>(c.nCap) + 4, u'#');
        XLONG n = DateTimeToString(buf.data(), c.nCap, &dt, 9);
        EXPECT_EQ(n, static_cast<XLONG>(std::string(c.text).size()));
        EXPECT_EQ(Narrow(std::u16string(buf.data())), c.text);
        EXPECT_EQ(buf[static_cast<size_t>(c.nCap)], u'#');   // nothing beyond the capacity
    }
    XCHAR one = u'#';
    // With capacity 0 or no buffer the call returns 0 and writes nothing, not even a terminator.
    EXPECT_EQ(DateTimeToString(&one, 0, &dt, 0), 0);
    EXPECT_EQ(one, u'#');
    EXPECT_EQ(DateTimeToString(nullptr, 30, &dt, 0), 0);
}

// ================================ parsers ================================

constexpr XWORD kUnset = 0xAAAA;

// The marker 0xAAAA is 43690, outside the range of every parsed field, so a field that still holds
// it was not written.
_OSDT Unset()
{
    return _OSDT{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, 0xAAAAAAAAu};
}

// The order is year, month, day, with the same separator in both places; two-digit years count
// from 2000. Text after a complete date is ignored. Numbers are checked before they are stored in
// 16 bits, since 65548 would otherwise shrink to day 12.
TEST(Parsers, StringToDate)
{
    struct Case { const char* text; XRESULT r; int y, m, d; };
    const Case aCases[] = {
        {"14-7-12", XR_OK, 2014, 7, 12},
        {"2014/07/12", XR_OK, 2014, 7, 12},
        {"2014D07D12", XR_OK, 2014, 7, 12},
        {" 2014-07-12 trailing", XR_OK, 2014, 7, 12},
        {"2100-12-31", XR_OK, 2100, 12, 31},
        {"12/07/2014", XR_INVALID_PARAM, 0, 0, 0},
        {"2000-01-01", XR_INVALID_PARAM, 0, 0, 0},   // the origin year is not a valid date
        {"2101-01-01", XR_INVALID_PARAM, 0, 0, 0},
        {"2100-02-29", XR_INVALID_PARAM, 0, 0, 0},
        {"2014-07", XR_INVALID_PARAM, 0, 0, 0},
        {"2014-07/12", XR_INVALID_PARAM, 0, 0, 0},
        {"2014-65543-12", XR_INVALID_PARAM, 0, 0, 0},  // would narrow to month 7
        {"2014-07-65548", XR_INVALID_PARAM, 0, 0, 0},
        {"2014--7-12", XR_INVALID_PARAM, 0, 0, 0},
        {"99999999999-07-12", XR_INVALID_PARAM, 0, 0, 0},
    };
    for (const Case& c : aCases) {
        _OSDT dt = Unset();
        std::u16string w = Wide(c.text);
        EXPECT_EQ(StringToDate(&dt, w.c_str()), c.r) << c.text;
        if (c.r == XR_OK) {
            EXPECT_EQ(dt.wYear, c.y) << c.text;
            EXPECT_EQ(dt.wMonth, c.m) << c.text;
            EXPECT_EQ(dt.wDay, c.d) << c.text;
        } else {
            // A refused text leaves the output as it was, so a caller keeps its earlier date.
            EXPECT_EQ(dt.wYear, kUnset) << c.text;
            EXPECT_EQ(dt.wMonth, kUnset) << c.text;
            EXPECT_EQ(dt.wDay, kUnset) << c.text;
        }
        // The date parser leaves the time fields alone, also on success.
        EXPECT_EQ(dt.wHour, kUnset);
    }
    EXPECT_EQ(StringToDate(nullptr, u"2014-07-12"), XR_INVALID_PARAM);
    _OSDT dt = Unset();
    EXPECT_EQ(StringToDate(&dt, nullptr), XR_INVALID_PARAM);
}

// A text that does not begin with a number gives today's local date.
TEST(Parsers, StringToDateOfNoNumberIsToday)
{
    for (const char16_t* text : {u"", u"   ", u"today", u"-x"}) {
        // Local time is taken before and after the call, and either date is accepted, so a run
        // across midnight does not fail.
        time_t t0 = time(nullptr);
        _OSDT dt = Unset();
        EXPECT_EQ(StringToDate(&dt, text), XR_OK);
        time_t t1 = time(nullptr);
        tm a{}, b{};
        localtime_r(&t0, &a);
        localtime_r(&t1, &b);
        // In tm, years count from 1900 and months from 0, hence the corrections.
        bool bA = dt.wYear == a.tm_year + 1900 && dt.wMonth == a.tm_mon + 1 && dt.wDay == a.tm_mday;
        bool bB = dt.wYear == b.tm_year + 1900 && dt.wMonth == b.tm_mon + 1 && dt.wDay == b.tm_mday;
        EXPECT_TRUE(bA || bB) << dt.wYear << "-" << dt.wMonth << "-" << dt.wDay;
        EXPECT_EQ(dt.wHour, kUnset);
    }
}

// Missing parts are 0, and a text that does not begin with a number is midnight. The fraction
// needs seconds before it and one to nine digits, filled up on the right: .25 is 250000000 ns.
// Hour 24 is refused here, although IsTimeOK accepts it as the end of a day.
TEST(Parsers, StringToTime)
{
    struct Case { const char* text; XRESULT r; int h, m, s; XDWORD ns; };
    const Case aCases[] = {
        {"12:30", XR_OK, 12, 30, 0, 0},
        {"12:30:15.25", XR_OK, 12, 30, 15, 250000000},
        {"12:30:15.123456789", XR_OK, 12, 30, 15, 123456789},
        {"12:30:15.000000001", XR_OK, 12, 30, 15, 1},
        {"23:59:59", XR_OK, 23, 59, 59, 0},
        {"7", XR_OK, 7, 0, 0, 0},
        {"", XR_OK, 0, 0, 0, 0},
        {"abc", XR_OK, 0, 0, 0, 0},
        {"12:30:15.1234567890", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"12:30.5", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"12:30:15.", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"12:30:15.-5", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"12:30:15.x", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"24:00:00", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"12:60", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"12:00:60", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"-1:00", XR_INVALID_PARAM, 0, 0, 0, 0},
        {"65548:00", XR_INVALID_PARAM, 0, 0, 0, 0},   // would narrow to hour 12
    };
    for (const Case& c : aCases) {
        _OSDT dt = Unset();
        std::u16string w = Wide(c.text);
        EXPECT_EQ(StringToTime(&dt, w.c_str()), c.r) << c.text;
        if (c.r == XR_OK) {
            // Only the time fields may change; the date keeps its markers.
            ExpectDt(dt, _OSDT{kUnset, kUnset, kUnset, static_cast<XWORD>(c.h), static_cast<XWORD>(c.m),
                               static_cast<XWORD>(c.s), c.ns});
        } else {
            ExpectDt(dt, Unset());
        }
    }
}

// Unlike the two single parsers, this one writes the output on failure too: a bad time leaves the
// date with time zero, and a bad date leaves all zero. A caller must check the result before using
// the fields. A time alone gives a zero date.
TEST(Parsers, StringToDateTime)
{
    struct Case { const char* text; XRESULT r; _OSDT dt; };
    const Case aCases[] = {
        {"  2014-07-12 13:41:54.5", XR_OK, Dt(2014, 7, 12, 13, 41, 54, 500000000)},
        {"\t\n2014/07/12 13:41", XR_OK, Dt(2014, 7, 12, 13, 41, 0)},
        {"2014-07-12", XR_OK, Dt(2014, 7, 12)},
        {"13:41:54", XR_OK, Dt(0, 0, 0, 13, 41, 54)},
        {"13:41:54 ", XR_OK, Dt(0, 0, 0, 13, 41, 54)},   // a trailing blank is no time part
        {"2014-07-12 25:00", XR_INVALID_PARAM, Dt(2014, 7, 12)},   // the date stays stored
        {"2014-07-32 10:00", XR_INVALID_PARAM, Dt(0, 0, 0)},
        // Only the first 31 characters count: the fraction's tenth digit is cut off.
        {"  2014-07-12 13:41:54.1234567890", XR_OK, Dt(2014, 7, 12, 13, 41, 54, 123456789)},
    };
    for (const Case& c : aCases) {
        _OSDT dt = Unset();
        std::u16string w = Wide(c.text);
        EXPECT_EQ(StringToDateTime(&dt, w.c_str()), c.r) << c.text;
        ExpectDt(dt, c.dt);
    }
}

// Long texts are read within their terminator only (ASan checks the heap copy).
TEST(Parsers, LongTextsStayInBounds)
{
    // Lengths 30, 31 and 32 surround the limit of 31 characters that the combined parser reads.
    for (size_t n : {0u, 1u, 30u, 31u, 32u, 200u}) {
        for (char16_t fill : {u'1', u' ', u'.', u':', u'-'}) {
            // The heap block ends right at the terminator, so reading one unit further leaves the
            // allocation. The results do not matter here, only the memory accesses.
            std::vector<XCHAR> v(n + 1, fill);
            v[n] = 0;
            _OSDT dt{};
            _GTS ts = 0;
            StringToDate(&dt, v.data());
            StringToTime(&dt, v.data());
            StringToDateTime(&dt, v.data());
            StringToTimeStamp(&ts, v.data());
        }
    }
}

TEST(Parsers, StringToTimeStamp)
{
    _GTS ts = 777;
    EXPECT_EQ(StringToTimeStamp(&ts, u"2014-07-12 13:41:54"), XR_OK);
    EXPECT_EQ(ts, 458487714000000000LL);

    ts = 777;
    // Three blanks and the 20 characters up to the point leave room for eight of the ten decimals
    // within the limit of 31, so the fraction reads as 123456780.
    EXPECT_EQ(StringToTimeStamp(&ts, u"   2014-07-12 13:41:54.1234567890"), XR_OK);   // cut at 31
    EXPECT_EQ(ts, 458487714123456780LL);

    ts = 777;
    EXPECT_EQ(StringToTimeStamp(&ts, u"2014-13-12 13:41:54"), XR_INVALID_PARAM);
    // The stamp is written only after the whole text was accepted, even though StringToDateTime
    // may have filled in part of its result.
    EXPECT_EQ(ts, 777);
    EXPECT_EQ(StringToTimeStamp(&ts, u"2014-07-12 13:61"), XR_INVALID_PARAM);
    EXPECT_EQ(ts, 777);

    // A time without a date: the nanoseconds of that time of day.
    EXPECT_EQ(StringToTimeStamp(&ts, u"01:00:00.5"), XR_OK);
    EXPECT_EQ(ts, GTS_HOUR + 500000000);
    // One hour after the origin lies in 2000, before the first valid stamp, although parsing
    // succeeded. XR_OK therefore does not mean a valid date.
    EXPECT_FALSE(ValidTimeStamp(&ts));
}

// Text form and parser agree: seeded stamps in the parsable years print and read back.
TEST(Parsers, TextRoundTrip)
{
    // These are the first and last dates that StringToDate accepts; stamps outside them would
    // print but not read back.
    const XLARGE kFirst = XDaysFromCivil(2001, 1, 1);
    const XLARGE kLast = XDaysFromCivil(2100, 12, 31);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<XLARGE> day(kFirst, kLast);
    std::uniform_int_distribution<XLARGE> ns(0, GTS_DAY - 1);
    for (int i = 0; i < 20000; ++i) {
        // The last day is number 36889, about 3.19e18 ns, so the product fits in a signed 64-bit
        // stamp.
        const _GTS ts = day(rng) * GTS_DAY + ns(rng);
        // Nine decimals with each of the three date separators: '-', '/' and 'D'.
        for (XWORD wFlags : {XWORD(9), XWORD(0x109), XWORD(0x209)}) {
            XCHAR buf[40];
            // 29 characters stay below the parser's limit of 31, so no decimal is lost on the way
            // back.
            ASSERT_EQ(TimeStampToString(buf, 40, &ts, wFlags), 29);
            _GTS back = 0;
            ASSERT_EQ(StringToTimeStamp(&back, buf), XR_OK) << Narrow(buf);
            ASSERT_EQ(back, ts) << Narrow(buf) << " seed 7, draw " << i;
        }
        // Fewer decimals read back as the truncated stamp.
        XCHAR buf[40];
        TimeStampToString(buf, 40, &ts, 3);
        _GTS back = 0;
        ASSERT_EQ(StringToTimeStamp(&back, buf), XR_OK);
        // Three decimals end at the millisecond, so the remainder below 1000000 ns is gone.
        ASSERT_EQ(back, ts - ts % 1000000);
    }
}

// ================================ device description ================================

TEST(DeviceDescr, LayoutValuesAndInit)
{
    // Offsets are checked at compile time, so moving or resizing a field stops the build instead
    // of silently changing the record's layout.
    static_assert(offsetof(_XDD, nOSVersion) == 2);
    static_assert(offsetof(_XDD, wDeviceFlags) == 6);
    static_assert(offsetof(_XDD, llPerfFrequency) == 8);
    static_assert(offsetof(_XDD, llTickResolution) == 32);
    _XDD* p = GetDeviceDescr();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->nOSVersion, -1);

    ASSERT_TRUE(InitXVersion());
    // Initialization fills the record in place, so a pointer taken earlier stays usable.
    EXPECT_EQ(GetDeviceDescr(), p);
    EXPECT_EQ(p->nRecordVersion, 1);
    EXPECT_EQ(p->nOSVersion, -1);
    EXPECT_EQ(p->nDeviceType, 1);
    EXPECT_EQ(p->wDeviceFlags, 0x1005);
    EXPECT_EQ(p->llPerfFrequency, 1000000000LL);
    EXPECT_EQ(p->llMinTickBase, 1000000LL);
    // 4294967295 times the smallest tick base: at 1000000000 counts per second the base is one
    // millisecond, and the factor is the largest unsigned 32-bit number.
    EXPECT_EQ(p->llMaxTickBase, 4294967295000000LL);
    EXPECT_EQ(p->llTickResolution, 1000000LL);

    // Both start values fail the checks below, so a call that leaves either one unwritten is
    // noticed.
    XLONG nMajor = 0, nMinor = -1;
    GetPlatformVersion(&nMajor, &nMinor);
    EXPECT_GE(nMajor, 2);
    EXPECT_GE(nMinor, 0);

    XLARGE a = GetPerformanceCounter();
    XLARGE b = GetPerformanceCounter();
    EXPECT_GT(a, 0);
    // Two readings may be equal when the clock has not advanced between them, but the second must
    // not be lower.
    EXPECT_LE(a, b);
}

}  // namespace
