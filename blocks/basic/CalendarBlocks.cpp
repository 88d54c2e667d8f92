// Calendar blocks DATE_ and TIME: class constants and cycle.
//
// tz is a parameter that cannot be connected, so Main reads its stored value without an
// input refresh; 1 is local time, every other value UTC.
#include "BasicLib.h"
#include "GenBlocks.h"
#include "common/XLibPins.h"
#include "platform/OSWallClock.h"

namespace {

OSWallTime WallTime(XBlock* b, XSHORT nTz)
{
    OSWallTime t{};
    OSGetWallTime(&t, XInLong(b, nTz) == 1 ? 0 : 1);
    return t;
}

}  // namespace

const _XII DATE_::s_aDATE_InInit[] = {
    XInPinR(u"tz", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)),
};
const _XOI DATE_::s_aDATE_OutInit[] = {
    XOutPin(u"year", XAVDefLong(0)),
    XOutPin(u"month", XAVDefLong(0)),
    XOutPin(u"day", XAVDefLong(0)),
    XOutPin(u"dow", XAVDefLong(0)),
};
XBLOCK_DEFINE(DATE_, u"DATE_", XLibClsid(0x505), 37220, kLibGen, 0, In, Out);

XSHORT DATE_::Main()
{
    const OSWallTime t = WallTime(this, IN_TZ);
    XSetPinLong(GetOutAddr(OUT_YEAR), t.wYear);
    XSetPinLong(GetOutAddr(OUT_MONTH), t.wMonth);
    XSetPinLong(GetOutAddr(OUT_DAY), t.wDay);
    XSetPinLong(GetOutAddr(OUT_DOW), t.wDayOfWeek);
    return XR_OK;
}

const _XII TIME::s_aTIMEInInit[] = {
    XInPinR(u"tz", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)),
};
const _XOI TIME::s_aTIMEOutInit[] = {
    XOutPin(u"hour", XAVDefLong(0)),
    XOutPin(u"min", XAVDefLong(0)),
    XOutPin(u"sec", XAVDefLong(0)),
};
XBLOCK_DEFINE(TIME, u"TIME", XLibClsid(0x506), 37453, kLibGen, 0, In, Out);

XSHORT TIME::Main()
{
    const OSWallTime t = WallTime(this, IN_TZ);
    XSetPinLong(GetOutAddr(OUT_HOUR), t.wHour);
    XSetPinLong(GetOutAddr(OUT_MIN), t.wMinute);
    XSetPinLong(GetOutAddr(OUT_SEC), t.wSecond);
    return XR_OK;
}
