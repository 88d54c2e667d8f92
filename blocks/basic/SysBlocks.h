// System blocks of the EXEC group: DATETIME (get, set and convert time) and OSCALL
// (operating-system actions).
//
// Both reach beyond the configuration only through the runtime's platform hooks: the
// operating system's clock, reboot and power-off are refused unless the runtime was started
// with the option that allows them (platform/OSSystemControl.h).
#pragma once

#include "blocks/XBlockClass.h"

// DATETIME: on a rising edge of GET (or every getper seconds) breaks a time from one of six
// sources into date and time outputs; on a rising edge of SET (or every setper seconds) sets
// the runtime's clock (a jump beyond settol, else a gradual shift) and the operating
// system's clock from one of five sources.
class DATETIME : public XBlockClass<DATETIME> {
public:
    enum : XSHORT {
        IN_UYEAR, IN_UMONTH, IN_UDAY, IN_UHOUR, IN_UMIN, IN_USEC, IN_UNSEC, IN_SET, IN_GET,
        IN_ISETMODE, IN_IGETMODE, IN_SETTOL, IN_SETPER, IN_GETPER, IN_FDOW, IN_TZ
    };
    enum : XSHORT {
        OUT_YYEAR, OUT_YMONTH, OUT_YDAY, OUT_YHOUR, OUT_YMIN, OUT_YSEC, OUT_YNSEC, OUT_YDOW,
        OUT_YWOY, OUT_TDAY, OUT_TSEC, OUT_TNSEC, OUT_DSEC
    };
    enum : XSHORT { STAT_XSET, STAT_XGET, STAT_ISETTICK, STAT_IGETTICK };
    XBLOCK_CLASS(DATETIME, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;

private:
    void SetTime();
    void GetTime();
};

// OSCALL: on a rising edge of TRG: 1 reboot, 2 and 3 power off, 4 flush file-system buffers;
// E and iE report the result for that one step (-111 refused or failed, -105 not available).
class OSCALL : public XBlockClass<OSCALL> {
public:
    enum : XSHORT { IN_TRG, IN_ACTION };
    enum : XSHORT { OUT_E, OUT_IE };
    enum : XSHORT { STAT_TRG0 };
    XBLOCK_CLASS(OSCALL, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
