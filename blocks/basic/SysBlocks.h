// System blocks of the EXEC group: DATETIME (get, set and convert time) and OSCALL
// (operating-system actions).
//
// Both reach beyond the configuration only through the runtime's platform hooks: the
// operating system's clock, reboot and power-off are refused unless the runtime was started
// with the option that allows them (platform/OSSystemControl.h).
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// DATETIME: on a rising edge of GET (or every getper seconds) breaks a time from one of six
// sources into date and time outputs; on a rising edge of SET (or every setper seconds) sets
// the runtime's clock (a jump beyond settol, else a gradual shift) and the operating
// system's clock from one of five sources.
class DATETIME : public XBlockDef<DATETIME> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"uyear", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"umonth", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"uday", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"uhour", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"umin", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"usec", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"unsec", XIF_SIGNAL, XTM_NUMERIC, XAVDefLarge(0)),
        XInPin(u"SET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"GET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"isetmode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 5, XAVDefLong(1),
            XEnumHelp(XHELP_NONE, XHELP_NONE)),
        XInPinR(u"igetmode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(6),
            XEnumHelp(XHELP_NONE, XHELP_NONE)),
        XInPin(u"settol", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"setper", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"getper", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.001)),
        XInPin(u"FDOW", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"tz", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1),
            XEnumHelp(XHELP_NONE, XHELP_NONE)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"yyear", XAVDefLong(0)),
        XOutPin(u"ymonth", XAVDefLong(0)),
        XOutPin(u"yday", XAVDefLong(0)),
        XOutPin(u"yhour", XAVDefLong(0)),
        XOutPin(u"ymin", XAVDefLong(0)),
        XOutPin(u"ysec", XAVDefLong(0)),
        XOutPin(u"ynsec", XAVDefLong(0)),
        XOutPin(u"ydow", XAVDefLong(0)),
        XOutPin(u"ywoy", XAVDefLong(0)),
        XOutPin(u"tday", XAVDefLong(0)),
        XOutPin(u"tsec", XAVDefLong(0)),
        XOutPin(u"tnsec", XAVDefLarge(0)),
        XOutPin(u"dsec", XAVDefLong(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"XSET", XAVDefBool(0)),
        XOutPin(u"XGET", XAVDefBool(0)),
        XOutPin(u"iSetTick", XAVDefLong(0)),
        XOutPin(u"iGetTick", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"DATETIME", XLibClsid(0x3C5), 37221, kLibExec, 0};
    static constexpr XSHORT IN_UYEAR = XPin(kIn, u"uyear");
    static constexpr XSHORT IN_UMONTH = XPin(kIn, u"umonth");
    static constexpr XSHORT IN_UDAY = XPin(kIn, u"uday");
    static constexpr XSHORT IN_UHOUR = XPin(kIn, u"uhour");
    static constexpr XSHORT IN_UMIN = XPin(kIn, u"umin");
    static constexpr XSHORT IN_USEC = XPin(kIn, u"usec");
    static constexpr XSHORT IN_UNSEC = XPin(kIn, u"unsec");
    static constexpr XSHORT IN_SET = XPin(kIn, u"SET");
    static constexpr XSHORT IN_GET = XPin(kIn, u"GET");
    static constexpr XSHORT IN_ISETMODE = XPin(kIn, u"isetmode");
    static constexpr XSHORT IN_IGETMODE = XPin(kIn, u"igetmode");
    static constexpr XSHORT IN_SETTOL = XPin(kIn, u"settol");
    static constexpr XSHORT IN_SETPER = XPin(kIn, u"setper");
    static constexpr XSHORT IN_GETPER = XPin(kIn, u"getper");
    static constexpr XSHORT IN_FDOW = XPin(kIn, u"FDOW");
    static constexpr XSHORT IN_TZ = XPin(kIn, u"tz");
    static constexpr XSHORT OUT_YYEAR = XPin(kOut, u"yyear");
    static constexpr XSHORT OUT_YMONTH = XPin(kOut, u"ymonth");
    static constexpr XSHORT OUT_YDAY = XPin(kOut, u"yday");
    static constexpr XSHORT OUT_YHOUR = XPin(kOut, u"yhour");
    static constexpr XSHORT OUT_YMIN = XPin(kOut, u"ymin");
    static constexpr XSHORT OUT_YSEC = XPin(kOut, u"ysec");
    static constexpr XSHORT OUT_YNSEC = XPin(kOut, u"ynsec");
    static constexpr XSHORT OUT_YDOW = XPin(kOut, u"ydow");
    static constexpr XSHORT OUT_YWOY = XPin(kOut, u"ywoy");
    static constexpr XSHORT OUT_TDAY = XPin(kOut, u"tday");
    static constexpr XSHORT OUT_TSEC = XPin(kOut, u"tsec");
    static constexpr XSHORT OUT_TNSEC = XPin(kOut, u"tnsec");
    static constexpr XSHORT OUT_DSEC = XPin(kOut, u"dsec");
    static constexpr XSHORT STAT_XSET = XPin(kStat, u"XSET");
    static constexpr XSHORT STAT_XGET = XPin(kStat, u"XGET");
    static constexpr XSHORT STAT_ISETTICK = XPin(kStat, u"iSetTick");
    static constexpr XSHORT STAT_IGETTICK = XPin(kStat, u"iGetTick");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    void SetTime();
    void GetTime();
};

// OSCALL: on a rising edge of TRG: 1 reboot, 2 and 3 power off, 4 flush file-system buffers;
// E and iE report the result for that one step (-111 refused or failed, -105 not available).
class OSCALL : public XBlockDef<OSCALL> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"TRG", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"action", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 8, XAVDefLong(1),
            XEnumHelp(XHELP_NONE, XHELP_NONE)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"E", XAVDefBool(0)),
        XOutPin(u"iE", XAVDefLong(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"TRG0", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"OSCALL", XLibClsid(0x3C6), 37370, kLibExec, 0};
    static constexpr XSHORT IN_TRG = XPin(kIn, u"TRG");
    static constexpr XSHORT IN_ACTION = XPin(kIn, u"action");
    static constexpr XSHORT OUT_E = XPin(kOut, u"E");
    static constexpr XSHORT OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_TRG0 = XPin(kStat, u"TRG0");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
