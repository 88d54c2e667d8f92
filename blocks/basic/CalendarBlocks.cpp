// Calendar blocks DATE_ and TIME: the cycle (pins and class constants are in the header).
//
// tz is a parameter that cannot be connected, so Main reads its stored value without an
// input refresh; 1 is local time, every other value UTC.
#include "GenBlocks.h"
#include "platform/OSWallClock.h"

namespace {

OSWallTime WallTime(XBlock* b, XSHORT nTz)
{
    OSWallTime t{};
    OSGetWallTime(&t, XInLong(b, nTz) == 1 ? 0 : 1);
    return t;
}

}  // namespace

XSHORT DATE_::Main()
{
    const OSWallTime t = WallTime(this, IN_TZ);
    XSetPinLong(GetOutAddr(OUT_YEAR), t.wYear);
    XSetPinLong(GetOutAddr(OUT_MONTH), t.wMonth);
    XSetPinLong(GetOutAddr(OUT_DAY), t.wDay);
    XSetPinLong(GetOutAddr(OUT_DOW), t.wDayOfWeek);
    return XR_OK;
}

XSHORT TIME::Main()
{
    const OSWallTime t = WallTime(this, IN_TZ);
    XSetPinLong(GetOutAddr(OUT_HOUR), t.wHour);
    XSetPinLong(GetOutAddr(OUT_MIN), t.wMinute);
    XSetPinLong(GetOutAddr(OUT_SEC), t.wSecond);
    return XR_OK;
}
