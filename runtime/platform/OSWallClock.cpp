// Wall clock: CLOCK_REALTIME, or a source installed by a test, broken down with the C library.
#include "platform/OSWallClock.h"

#include <atomic>
#include <ctime>

namespace {

XLARGE SystemWallClock()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<XLARGE>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Holds no null: OSSetWallClockSource puts SystemWallClock in its place, so OSGetWallTime calls it
// unchecked.
std::atomic<PFN_OSWALLCLOCK> s_pfnWallClock{&SystemWallClock};

}  // namespace

void OSGetWallTime(OSWallTime* pTime, XBOOL bUtc)
{
    if (pTime == nullptr)
        return;
    // The source is asked once, so seconds and milliseconds belong to the same instant.
    const XLARGE ns = s_pfnWallClock.load(std::memory_order_acquire)();
    // Floor division, so times before 1970 break down correctly too.
    XLARGE sec = ns / 1000000000LL;
    XLARGE rem = ns % 1000000000LL;
    // Division truncates toward zero: ns = -1 gives sec 0 and rem -1, corrected to sec -1 and rem
    // 999999999, the last millisecond of 1969 in UTC.
    if (rem < 0) {
        rem += 1000000000LL;
        --sec;
    }
    const time_t t = static_cast<time_t>(sec);
    tm parts{};
    const bool ok = bUtc ? gmtime_r(&t, &parts) != nullptr : localtime_r(&t, &parts) != nullptr;
    if (!ok) {
        *pTime = OSWallTime{};
        return;
    }
    // tm counts years from 1900 and months from 0: 114 and 0 become 2014 and 1.
    pTime->wYear = static_cast<XWORD>(parts.tm_year + 1900);
    pTime->wMonth = static_cast<XWORD>(parts.tm_mon + 1);
    pTime->wDayOfWeek = static_cast<XWORD>(parts.tm_wday);
    pTime->wDay = static_cast<XWORD>(parts.tm_mday);
    pTime->wHour = static_cast<XWORD>(parts.tm_hour);
    pTime->wMinute = static_cast<XWORD>(parts.tm_min);
    pTime->wSecond = static_cast<XWORD>(parts.tm_sec);
    pTime->wMilliseconds = static_cast<XWORD>(rem / 1000000);
}

PFN_OSWALLCLOCK OSSetWallClockSource(PFN_OSWALLCLOCK pfnSource)
{
    // Swapping in one atomic step hands back exactly the source that was replaced, ready to be
    // restored.
    return s_pfnWallClock.exchange(pfnSource != nullptr ? pfnSource : &SystemWallClock,
                                   std::memory_order_acq_rel);
}
