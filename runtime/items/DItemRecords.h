// Configuration and diagnostic records that the browser fills for clients.
//
// The records hold the fields of the protocol's replies in their wire order; their stream
// forms belong to the protocol layer.
#pragma once

#include "platform/XTypes.h"
#include "streams/XTime.h"

struct _RTGC;  // trend configuration (filled by a trend block)
struct _DTRS;  // trend read state

// I/O driver configuration. The four strings are new copies (newstr) that the caller frees
// with deletestr (DClearIODrvCfg).
struct _RGDC {
    XWORD wClassFlags;
    XDOUBLE dPeriod;
    XLARGE llBaseTick;
    XLONG lStackSize;
    XDWORD dwTickFactor;
    XSHORT nPriority;
    XSHORT nTaskCount;
    XCHAR* pszModule;
    XCHAR* pszName1;
    XCHAR* pszPrefix;
    XCHAR* pszName3;
};

// I/O driver diagnostics.
struct _RGDD {
    XWORD wRTFlags;
    XSHORT nDgnStatus;
    XLONG lDrvStatus;
    XLARGE llRunCount, llLast, llMin, llMax, llSum;
    XLARGE llStartDelay, llEndDelay, llMaxStartDelay, llMaxEndDelay;
};

// Sequence configuration and diagnostics.
struct _RGSC {
    XDOUBLE dPeriod;
    XLARGE llBaseTick;
    XSHORT nBlkCount;
};
struct _RGSD {
    XWORD wRTFlags;
    XSHORT nErrBlk;
    XSHORT nErrCode;
    XLARGE llRunCount, llLast, llMin, llMax, llSum;
};

// Level task configuration and diagnostics.
struct _RGTC {
    XDOUBLE dPeriod;
    XLARGE llBaseTick;
    XSHORT nBlkCount;
    XLONG lStackSize;
    XDWORD dwTickFactor;
    XDWORD dwStart;
    XDWORD dwStop;
};
struct _RGTD {
    _RGSD seq;
    XLARGE llStartDelay, llEndDelay, llOverrun;
    XLARGE llMaxStartDelay, llMaxEndDelay, llMaxOverrun;
};

// Quick task (or driver task) configuration and diagnostics.
struct _RGQTC {
    XDOUBLE dPeriod;
    XLARGE llBaseTick;
    XSHORT nBlkCount;
    XLONG lStackSize;
    XDWORD dwTickFactor;
    XSHORT nPriority;
};
struct _RGQTD {
    _RGSD seq;
    XLARGE llCollisions;
};

// Level configuration and diagnostics.
struct _RGLC {
    XDOUBLE dTimeBase;
    XLARGE llBaseTick;
    XSHORT nTaskCount;
    XDWORD dwTicksPerBase;
    XSHORT nPriority;
};
struct _RGLD {
    XWORD wRTFlags;
    XLARGE llRunCount, llLast, llMin, llMax, llSum;
};

// Executive configuration and diagnostics.
struct _RGEC {
    XLARGE llBaseTick;
    XSHORT nModules, nDrivers, nArchives, nQuickTasks, nTasks, nLevels;
    _GTS tsCompilation;
    _GTS tsDownload;
};
struct _RGED {
    _GTS tsStop;
    _GTS tsStart;
    _GTS tsNow;
    XLARGE llUsedMem;
    XLARGE llPeakMem;
};

// Archive configuration.
struct _RGAC {
    XSHORT nType;
    XLONG lBufSize;
    XLONG lIndexSize;
    XLARGE llFileParam;
    XDOUBLE dFileParam;
};

extern "C" {

// Frees the four strings of a driver configuration and nulls them.
ORV_API void DClearIODrvCfg(_RGDC* pCfg);

}  // extern "C"
