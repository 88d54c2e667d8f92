// Wall clock of the operating system: the current calendar time, local or UTC.
//
// Blocks that show the date and time of day read it here, never the runtime's own tick clock.
// Its source is the system's real-time clock; tests put a fixed clock in its place. The local
// time follows the process's time zone (TZ).
#pragma once

#include "platform/XTypes.h"

// Broken-down calendar time, as the platform's system-time record gives it.
struct OSWallTime {
    XWORD wYear;          // e.g. 2014
    XWORD wMonth;         // 1..12
    XWORD wDayOfWeek;     // 0 Sunday .. 6 Saturday
    XWORD wDay;           // 1..31
    XWORD wHour;          // 0..23
    XWORD wMinute;        // 0..59
    XWORD wSecond;        // 0..59 (60 on a leap second where the system reports one)
    XWORD wMilliseconds;  // 0..999
};

// Source of the wall clock: nanoseconds since 1970-01-01 00:00:00 UTC.
typedef XLARGE (*PFN_OSWALLCLOCK)();

extern "C" {
// The current time, as UTC when bUtc is true, else in the local time zone. Thread-safe.
ORV_API void OSGetWallTime(OSWallTime* pTime, XBOOL bUtc);
// Replaces the clock's source (null restores the system's clock); returns the previous one.
ORV_API PFN_OSWALLCLOCK OSSetWallClockSource(PFN_OSWALLCLOCK pfnSource);
}
