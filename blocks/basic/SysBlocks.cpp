// System blocks DATETIME and OSCALL: the cycle (pins and class constants are in the header).
#include "SysBlocks.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "blocks/XBlockDefCycle.h"
#include "executive/XExecutive.h"
#include "platform/OSSystemControl.h"
#include "platform/OSWallClock.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "streams/XTime.h"

// Runs the cycle of two system blocks. On a rising edge or when a countdown reaches zero,
// DATETIME's Step calls SetTime and then GetTime, so a get in the same step sees a clock that was
// just set. Both bring their chosen source to one form, a 64-bit count of nanoseconds since
// 2000-01-01 UTC, which SetTime compares with the two clocks and GetTime breaks into outputs. Edge
// memory and countdowns live in the block states, so a cold Start has to set them before the first
// Step. OSCALL turns an edge into an operating-system action and reports the result on its pins.
template class XBlockDef<DATETIME>;
template class XBlockDef<OSCALL>;

namespace {

constexpr XLARGE kNsPerSec = 1000000000LL;
// A time to set must lie more than two days after the origin.
constexpr XLARGE kMinValidTime = 2 * GTS_DAY;
// Unix time of the origin 2000-01-01 00:00:00 UTC, in seconds.
constexpr XLARGE kUnixOfOrigin = 946684800LL;

// A pin as a 64-bit integer: a Large as it stands, any other type through its double.
XLARGE PinLarge(const _XAV* p)
{
    // A double has 53 significant bits: near 8e17 ns (about 25 years) its values lie 128 ns apart,
    // so a Large is read directly to keep its last digits.
    if (XAVType(p) == XAV_LARGE)
        return XAVGetLarge(p);
    const double v = GetDoubleFromAnyVar(p);
    // A NaN is the one value unequal to itself. It becomes 0, since converting it to an integer is
    // undefined.
    if (!(v == v))
        return 0;
    // The literal rounds to 2^63, one more than INT64_MAX, so the comparison must include equality
    // to keep 2^63 out of the cast.
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<XLARGE>(v);
}

void SetPinLarge(_XAV* p, XLARGE v)
{
    if (XAVType(p) == XAV_LARGE)
        p->av.xLarge = v;
    else
        XDouble2AnyVar(p, static_cast<double>(v));
}

// Time stamp of a calendar date and time (a year before 2000 gives day -1).
XLARGE StampOf(XWORD y, XWORD mo, XWORD d, XWORD h, XWORD mi, XWORD s, XDWORD ns)
{
    return static_cast<XLARGE>(GetDaysFromOrigin(y, mo, d)) * GTS_DAY +
           static_cast<XLARGE>(GetNanoSecOfDay(h, mi, s, ns));
}

XLARGE StampOf(const OSWallTime& t, XLARGE llExtraNs = 0)
{
    // 999 ms give 999000000 ns, which still fits the 32-bit product.
    return StampOf(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                   static_cast<XDWORD>(t.wMilliseconds) * 1000000u) +
           llExtraNs;
}

// The operating system's UTC time with millisecond resolution.
XLARGE OsTime()
{
    OSWallTime t{};
    OSGetWallTime(&t, 1);
    return StampOf(t);
}

// The operating system's UTC time minus its local time in whole seconds (negative east of
// Greenwich). The two readings are rounded to whole minutes, so a second that turns
// between them does not count.
XLARGE ZoneOffset()
{
    OSWallTime u{}, l{};
    OSGetWallTime(&u, 1);
    OSGetWallTime(&l, 0);
    const XLARGE diff = (StampOf(u) - StampOf(l)) / kNsPerSec;
    // Half a minute is added to the magnitude before dividing, so both signs round alike. Two
    // hours east with the second turning between the readings: diff is -7201, (7201 + 30) / 60 is
    // 120, and the result is -7200.
    const XLARGE r = diff >= 0 ? (diff + 30) / 60 : -((-diff + 30) / 60);
    return r * 60;
}

XLARGE RuntimeTime()
{
    _GTS t = 0;
    MakeTimeStamp(&t);
    return t;
}

// Steps until the next periodic action: -1 when not periodic, at least 1 otherwise.
XLONG PeriodSteps(double dPer, double dT)
{
    // The negated test also sends a NaN period to -1.
    if (!(dPer > 0.0))
        return -1;
    if (dPer < dT)
        return 1;
    return XStepsN(dPer / dT);
}

}  // namespace

// ---- DATETIME -------------------------------------------------------------------------------

XSHORT DATETIME::Start(XBYTE bWarm)
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // A warm start keeps the stored levels and the countdowns, so periodic actions go on from
    // where they were.
    if (bWarm)
        return XR_OK;
    XSetPinBool(GetStatAddr(STAT_XSET), false);
    XSetPinBool(GetStatAddr(STAT_XGET), false);
    // The first periodic set waits a full period, while the get countdown below starts at 0 and
    // fires in the first Step.
    XSetStatLong(this, STAT_ISETTICK, PeriodSteps(XInDouble(this, IN_SETPER), T));
    XSetStatLong(this, STAT_IGETTICK, XInDouble(this, IN_GETPER) > 0.0 ? 0 : -1);
    return XR_OK;
}

void DATETIME::SetTime()
{
    const XLARGE R = RuntimeTime();
    const XLARGE O = OsTime();
    // Adding UTC minus local time turns a local calendar entry into UTC: 14:00 two hours east has
    // Z = -7200 and becomes 12:00.
    const XLARGE Z = XInLong(this, IN_TZ) == 1 ? ZoneOffset() : 0;
    XLARGE Tm = 0;
    switch (XInLong(this, IN_ISETMODE)) {
    case 1: Tm = O; break;
    case 2:
        Tm = StampOf(static_cast<XWORD>(XInLong(this, IN_UYEAR)),
                     static_cast<XWORD>(XInLong(this, IN_UMONTH)),
                     static_cast<XWORD>(XInLong(this, IN_UDAY)),
                     static_cast<XWORD>(XInLong(this, IN_UHOUR)),
                     static_cast<XWORD>(XInLong(this, IN_UMIN)),
                     static_cast<XWORD>(XInLong(this, IN_USEC)),
                     static_cast<XDWORD>(PinLarge(&GetInAddr(IN_UNSEC)->xav))) +
             Z * kNsPerSec;
        break;
    case 3: Tm = PinLarge(&GetInAddr(IN_UNSEC)->xav); break;
    case 4:
        // If either condition fails, Tm stays 0 and the validity check below rejects it.
        if (GetNanoSecTickBase() >= kNsPerSec && XInDouble(this, IN_SETTOL) > 2.0)
            Tm = static_cast<XLARGE>(XInLong(this, IN_USEC)) * kNsPerSec;
        break;
    case 5:
        // Here unsec is an offset to the runtime clock, and a negative one moves it back. The
        // unsigned sum wraps instead of overflowing, and a wrapped, negative result fails the
        // check below.
        Tm = static_cast<XLARGE>(static_cast<uint64_t>(R) +
                                 static_cast<uint64_t>(PinLarge(&GetInAddr(IN_UNSEC)->xav)));
        break;
    default: break;
    }
    // Leaves before either clock is touched. An unknown mode ends here too, with Tm still 0.
    if (Tm <= kMinValidTime) {
        if (XPrintEnabled(0x1000))
            dPrint(0x1000, u"SetTime failed - invalid time\n");
        return;
    }
    const double dTolNs = XInDouble(this, IN_SETTOL) * 1e9;
    // Distances in double: two valid stamps never overflow it, and a NaN tolerance jumps.
    const double dRuntimeDist = std::fabs(static_cast<double>(Tm) - static_cast<double>(R));
    // With settol 1.0, a target 3 s away makes the clock jump, while one 0.4 s ahead is passed on
    // as a shift of +400000000 ns.
    if (!(dRuntimeDist <= dTolNs)) {
        SetCurrentTick(Tm);
        if (g_pActExec != nullptr)
            g_pActExec->WriteSystemAlarm(1, 7, nullptr);
        if (XPrintEnabled(0x4000))
            dPrint(0x4000, u"SetOrvTime \n");
    } else {
        SetTimeShift(Tm - R);
        if (XPrintEnabled(0x4000))
            dPrint(0x4000, u"SetTimeShift %ius\n", static_cast<int>((Tm - R) / 1000));
    }
    const double dOsDist = std::fabs(static_cast<double>(Tm) - static_cast<double>(O));
    // The system clock is judged on its own distance. In mode 1 Tm equals O, so with a tolerance
    // of zero or more it is not written.
    if (!(dOsDist <= dTolNs)) {
        // Whole milliseconds, as the system's calendar record carries them.
        const XLARGE llMs = Tm / 1000000;
        // Adding the origin's Unix time moves the count from 2000 to 1970. A failure here is just
        // printed; the change to the runtime clock stays.
        const XRESULT r = OSSetSystemTime((llMs + kUnixOfOrigin * 1000) * 1000000);
        if (r != XR_OK) {
            if (XPrintEnabled(0x1000))
                dPrint(0x1000, u"SetSystemTime failed (code=%i)\n", static_cast<int>(r));
        } else if (XPrintEnabled(0x4000)) {
            dPrint(0x4000, u"SetSystemTime OK\n");
        }
    }
}

void DATETIME::GetTime()
{
    const XLARGE Z = XInLong(this, IN_TZ) == 1 ? ZoneOffset() : 0;
    XLARGE Tm = 0;
    switch (XInLong(this, IN_IGETMODE)) {
    case 1: Tm = OsTime(); break;
    case 2:
        Tm = StampOf(static_cast<XWORD>(XInLong(this, IN_UYEAR)),
                     static_cast<XWORD>(XInLong(this, IN_UMONTH)),
                     static_cast<XWORD>(XInLong(this, IN_UDAY)),
                     static_cast<XWORD>(XInLong(this, IN_UHOUR)),
                     static_cast<XWORD>(XInLong(this, IN_UMIN)),
                     static_cast<XWORD>(XInLong(this, IN_USEC)),
                     static_cast<XDWORD>(PinLarge(&GetInAddr(IN_UNSEC)->xav))) +
             Z * kNsPerSec;
        break;
    case 3: Tm = PinLarge(&GetInAddr(IN_UNSEC)->xav); break;
    case 4: Tm = static_cast<XLARGE>(XInLong(this, IN_USEC)) * kNsPerSec; break;
    case 5: Tm = static_cast<XLARGE>(XInLong(this, IN_UDAY)) * GTS_DAY; break;
    case 6: Tm = RuntimeTime(); break;
    default: break;
    }
    // Subtracting Z turns UTC into local time. In mode 2 this cancels the Z added above, so the
    // entered calendar fields come back unshifted. All outputs below derive from the shifted Tm.
    if (Z != 0)
        Tm = static_cast<XLARGE>(static_cast<uint64_t>(Tm) -
                                 static_cast<uint64_t>(Z * kNsPerSec));
    _OSDT dt{};
    DecodeTimeStamp(&dt, &Tm);
    XSetPinLong(GetOutAddr(OUT_YYEAR), dt.wYear);
    XSetPinLong(GetOutAddr(OUT_YMONTH), dt.wMonth);
    XSetPinLong(GetOutAddr(OUT_YDAY), dt.wDay);
    XSetPinLong(GetOutAddr(OUT_YHOUR), dt.wHour);
    XSetPinLong(GetOutAddr(OUT_YMIN), dt.wMinute);
    XSetPinLong(GetOutAddr(OUT_YSEC), dt.wSecond);
    XSetPinLong(GetOutAddr(OUT_YNSEC), static_cast<XLONG>(dt.dwNanoSec));
    XLONG d = GetDayOfWeek(dt.wYear, dt.wMonth, dt.wDay);
    XLONG j = GetDayOfWeek(dt.wYear, 1, 1);
    // Moves the numbering on by one day, 7 to 1 and 1 to 2. Both d and j must move together, as
    // the week number compares them.
    if (XInBool(this, IN_FDOW)) {
        d = d % 7 + 1;
        j = j % 7 + 1;
    }
    XSetPinLong(GetOutAddr(OUT_YDOW), d);
    const XLONG days = GetDaysFromOrigin(dt.wYear, dt.wMonth, dt.wDay) -
                       GetDaysFromOrigin(dt.wYear, 1, 1);
    // Week 1 is the one holding January 1, unlike ISO weeks. If January 1 is weekday 5, January 4
    // is weekday 1: 3 / 7 is 0 and 1 < 5, so it falls in week 2.
    XSetPinLong(GetOutAddr(OUT_YWOY), days / 7 + (d < j ? 2 : 1));
    // Keeps the low 16 bits as a signed number, so the day count runs to 32767 and then turns
    // negative.
    XSetPinLong(GetOutAddr(OUT_TDAY), static_cast<XSHORT>(static_cast<uint16_t>(Tm / GTS_DAY)));
    XSetPinLong(GetOutAddr(OUT_TSEC),
                static_cast<XLONG>(static_cast<uint32_t>(Tm / kNsPerSec)));
    SetPinLarge(GetOutAddr(OUT_TNSEC), Tm);
    XSetPinLong(GetOutAddr(OUT_DSEC), dt.wHour * 3600 + dt.wMinute * 60 + dt.wSecond);
}

XSHORT DATETIME::Step()
{
    const bool bSet = XInBool(this, IN_SET);
    const bool bGet = XInBool(this, IN_GET);
    XLONG nSetTick = XStatLong(this, STAT_ISETTICK);
    XLONG nGetTick = XStatLong(this, STAT_IGETTICK);
    if ((bSet && !XPinBool(GetStatAddr(STAT_XSET))) || nSetTick == 0) {
        SetTime();
        const double dPer = XInDouble(this, IN_SETPER);
        // An edge also restarts the period. With a period of zero or less the countdown is not
        // reloaded, so a 0 drops to -1 below and periodic setting stops.
        if (dPer > 0.0) {
            const double T = GetPeriod();
            if (!(T > 0.0))
                return XR_NO_PERIOD;
            nSetTick = PeriodSteps(dPer, T);
        }
    }
    if ((bGet && !XPinBool(GetStatAddr(STAT_XGET))) || nGetTick == 0) {
        GetTime();
        const double dPer = XInDouble(this, IN_GETPER);
        if (dPer > 0.0) {
            const double T = GetPeriod();
            if (!(T > 0.0))
                return XR_NO_PERIOD;
            nGetTick = PeriodSteps(dPer, T);
        }
    }
    XSetPinBool(GetStatAddr(STAT_XSET), bSet);
    XSetPinBool(GetStatAddr(STAT_XGET), bGet);
    // Counting down in the reloading step too makes the spacing exact: 5 is stored as 4 and
    // reaches 0 five steps later. A -1 stays as it is.
    XSetStatLong(this, STAT_ISETTICK, nSetTick >= 0 ? nSetTick - 1 : nSetTick);
    XSetStatLong(this, STAT_IGETTICK, nGetTick >= 0 ? nGetTick - 1 : nGetTick);
    return XR_OK;
}

// ---- OSCALL ---------------------------------------------------------------------------------

XSHORT OSCALL::Start(XBYTE bWarm)
{
    // After a cold start, a TRG that is already true in the first Step counts as a rising edge.
    if (!bWarm)
        XSetPinBool(GetStatAddr(STAT_TRG0), false);
    return XR_OK;
}

XSHORT OSCALL::Step()
{
    const bool bTrg = XInBool(this, IN_TRG);
    XRESULT r = XR_OK;
    if (bTrg && !XPinBool(GetStatAddr(STAT_TRG0))) {
        switch (XInLong(this, IN_ACTION)) {
        case 1:
            // Returns only when the reboot was refused or failed.
            if (OSReboot() != XR_OK)
                r = XR_OS_ERROR;
            break;
        case 2:
        case 3:
            if (OSPowerOff() != XR_OK)
                r = XR_OS_ERROR;
            break;
        // The flush result is not looked at, so this action reports success.
        case 4: OSFlushFileSystems(); break;
        // The pin's range admits actions up to 8, so 5 to 8 end here.
        default: r = XR_NOT_IMPLEMENTED; break;
        }
    }
    XSetPinBool(GetOutAddr(OUT_E), r != XR_OK);
    XSetPinLong(GetOutAddr(OUT_IE), r);
    XSetPinBool(GetStatAddr(STAT_TRG0), bTrg);
    // A failed action shows on E and iE; Step itself still returns XR_OK.
    return XR_OK;
}
