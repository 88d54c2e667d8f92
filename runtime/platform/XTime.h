// Time stamps, calendar and the device description.
//
// A time stamp _GTS counts nanoseconds since 2000-01-01 00:00:00 (UTC of the runtime's clock).
// _OSDT is its broken-down form. The calendar is the proleptic Gregorian one; the conversions
// use closed-form day arithmetic, so every day number has a defined date and no table is indexed.
// All functions are reentrant; the device description is written once at start-up.
#pragma once

#include "platform/XTypes.h"

// Time stamp: signed 64-bit nanoseconds since 2000-01-01 00:00:00. Decoding reads it as
// unsigned, so the decodable range is 2000-01-01 up to about 2584.
typedef XLARGE _GTS;

// Broken-down time. For a time difference wDay holds whole days and wYear, wMonth are unused.
struct _OSDT {
    XWORD wYear;
    XWORD wMonth;      // 1..12
    XWORD wDay;
    XWORD wHour;
    XWORD wMinute;
    XWORD wSecond;
    XDWORD dwNanoSec;  // 0..999,999,999
};
static_assert(sizeof(_OSDT) == 16);

// Lengths of calendar units in nanoseconds.
constexpr XLARGE GTS_DAY = 86400000000000LL;
constexpr XLARGE GTS_HOUR = 3600000000000LL;
constexpr XLARGE GTS_MINUTE = 60000000000LL;
constexpr XLARGE GTS_SECOND = 1000000000LL;

// Flags of the to-text functions.
constexpr XWORD XTSF_DECIMALS = 0x000F;    // decimals of the seconds, 0..9 (above 9 counts as 9)
constexpr XWORD XTSF_TIME_FIRST = 0x0010;  // date-time texts: time, blank, date
constexpr XWORD XTSF_TIME_SEP = 0x0060;    // index of the time separator (0 ":")
constexpr XWORD XTSF_NO_TIME = 0x0080;     // no time part
constexpr XWORD XTSF_DATE_SEP = 0x0700;    // index of the date separator (0 "-", 1 "/", 2 "D")
constexpr XWORD XTSF_NO_DATE = 0x0800;     // no date part
constexpr int XTSF_TIME_SEP_SHIFT = 5;
constexpr int XTSF_DATE_SEP_SHIFT = 8;

// Proleptic Gregorian day number (days since 2000-01-01, negative before) of a civil date.
// Linear in d, so d = 0 or d beyond the month's end count on from the month's first day.
// Valid for any year and day whose day number fits comfortably in 62 bits.
constexpr XLARGE XDaysFromCivil(XLARGE y, XDWORD m, XLARGE d)
{
    y -= (m <= 2) ? 1 : 0;
    const XLARGE era = (y >= 0 ? y : y - 399) / 400;
    const XLARGE yoe = y - era * 400;                                         // 0..399
    const XLARGE doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;               // from March 1
    const XLARGE doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                 // 0..146096
    return era * 146097 + doe + d - 1 - 730425;  // 730425: day of 2000-01-01 counted from 0000-03-01
}

// Inverse of XDaysFromCivil for any day number (|days| below 2^61): year, month 1..12, day.
constexpr void XCivilFromDays(XLARGE days, XLARGE* pYear, XDWORD* pMonth, XDWORD* pDay)
{
    const XLARGE z = days + 730425;
    const XLARGE era = (z >= 0 ? z : z - 146096) / 146097;
    const XLARGE doe = z - era * 146097;                                      // 0..146096
    const XLARGE yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // 0..399
    const XLARGE doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // 0..365
    const XLARGE mp = (5 * doy + 2) / 153;                                    // 0..11 from March
    const XDWORD m = static_cast<XDWORD>(mp < 10 ? mp + 3 : mp - 9);
    *pDay = static_cast<XDWORD>(doy - (153 * mp + 2) / 5 + 1);
    *pMonth = m;
    *pYear = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// Device description: one record per process, filled by InitXVersion, sent to clients as is.
struct _XDD {
    XSHORT nRecordVersion;   // 1
    XSHORT nOSVersion;       // platform version index; -1 when unknown (always on Linux)
    XSHORT nDeviceType;      // 1
    XWORD wDeviceFlags;      // 0x1005
    XLARGE llPerfFrequency;  // counts per second of the performance counter; 0 before InitXVersion
    XLARGE llMinTickBase;    // 1,000,000 ns: shortest tick base
    XLARGE llMaxTickBase;    // 4,294,967,295,000,000 ns: the tick period is a 32-bit ms count
    XLARGE llTickResolution; // 1,000,000 ns
};
static_assert(sizeof(_XDD) == 40);

extern "C" {

// ---- time stamps ----

// The current time of the runtime's clock.
ORV_API void MakeTimeStamp(_GTS* pts);
// Time stamp of a broken-down date and time (year below 2000 counts as day -1).
ORV_API void CodeTimeStamp(_GTS* pts, const _OSDT* pdt);
// Broken-down date and time of a stamp, read as unsigned.
ORV_API void DecodeTimeStamp(_OSDT* pdt, const _GTS* pts);
// Days (saturated at 65535), hours, minutes, seconds and ns of a difference; year, month untouched.
ORV_API void DecodeTimeStampDiff(_OSDT* pdt, const _GTS* pts);
// True when the stamp's date is valid (IsDateOK); stamps within the year 2000 are not.
ORV_API bool ValidTimeStamp(const _GTS* pts);
// 0 when equal, XR_FIRST_GREATER (-2) when a is later, XR_SECOND_GREATER (-3) when b is.
ORV_API XRESULT TimeStampCompare(const _GTS* pa, const _GTS* pb);

// ---- text forms ----
// Each writes at most nCap - 1 characters and a terminator into buf and returns the number of
// characters written (the full length whenever buf holds the text the flags select).

// "yyyy-mm-dd" with the flags' date separator; nothing with XTSF_NO_DATE.
ORV_API XLONG DateToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags);
// "hh:mm:ss" plus the flags' decimals (truncated, never rounded); nothing with XTSF_NO_TIME.
ORV_API XLONG TimeToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags);
// Date, blank, time (time, blank, date with XTSF_TIME_FIRST); the blank always.
ORV_API XLONG DateTimeToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags);
// Day count and the date separator, a blank, then the time.
ORV_API XLONG DateTimeDiffToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags);
// DateTimeToString of a decoded stamp.
ORV_API XLONG TimeStampToString(XCHAR* buf, XLONG nCap, const _GTS* pts, XWORD wFlags);
// DateTimeDiffToString of a decoded difference.
ORV_API XLONG TimeStampDiffToString(XCHAR* buf, XLONG nCap, const _GTS* pts, XWORD wFlags);

// ---- parsers: 0 or XR_INVALID_PARAM (-106); fields not yet stored are left as they were ----

// Year, month, day from "y-m-d", "y/m/d" or "yDmDd" (two-digit years + 2000; 2001..2100);
// a text that does not begin with a number gives today's local date.
ORV_API XRESULT StringToDate(_OSDT* pdt, const XCHAR* text);
// Hour, minute, second and up to 9 decimals from "h:m:s.f"; missing fields are 0.
ORV_API XRESULT StringToTime(_OSDT* pdt, const XCHAR* text);
// Clears *pdt, then reads a date and/or a time separated by a blank (first 31 characters).
ORV_API XRESULT StringToDateTime(_OSDT* pdt, const XCHAR* text);
// StringToDateTime, then coded to a stamp; an error leaves *pts untouched. A time without a
// date gives the nanoseconds of that time of day.
ORV_API XRESULT StringToTimeStamp(_GTS* pts, const XCHAR* text);

// ---- calendar ----

// Divisible by 4 and not by 100, or by 400.
ORV_API bool IsLeapYear(XWORD wYear);
// 2000 < year < 2400 with a month 1..12 and a day within that month.
ORV_API bool IsDateOK(XWORD wYear, XWORD wMonth, XWORD wDay);
// 00:00:00.000 to 23:59:59.999, or exactly 24:00:00.000.
ORV_API bool IsTimeOK(XWORD wHour, XWORD wMinute, XWORD wSecond, XWORD wMilliSec);
// ((hour * 60 + minute) * 60 + second) * 1e9 + ns.
ORV_API uint64_t GetNanoSecOfDay(XWORD wHour, XWORD wMinute, XWORD wSecond, XDWORD dwNanoSec);
// Day number since 2000-01-01 (which is 0); -1 for a year below 2000 or a month outside 1..12.
ORV_API XLONG GetDaysFromOrigin(XWORD wYear, XWORD wMonth, XWORD wDay);
// Date of a day number; before 0000-01-01 or after 65535-12-31 the nearer of the two is stored.
ORV_API void SetDaysFromOrigin(XLONG nDays, XWORD* pwYear, XWORD* pwMonth, XWORD* pwDay);
// 1 Monday .. 7 Sunday.
ORV_API XWORD GetDayOfWeek(XWORD wYear, XWORD wMonth, XWORD wDay);
// 2000, the year of day 0.
ORV_API XWORD GetOriginYear();
// 2399, the last year IsDateOK accepts.
ORV_API XWORD GetMaxYear();

// ---- device description ----

// Reads the platform version (uname) and the performance counter's frequency into the device
// description; true when both were available.
ORV_API bool InitXVersion();
// The process's device description record.
ORV_API _XDD* GetDeviceDescr();
// Kernel version major.minor read by InitXVersion (0.0 before); for the start-up report.
ORV_API void GetPlatformVersion(XLONG* pnMajor, XLONG* pnMinor);
// The performance counter: CLOCK_MONOTONIC in ns (frequency 1e9, see _XDD).
ORV_API XLARGE GetPerformanceCounter();

}  // extern "C"
