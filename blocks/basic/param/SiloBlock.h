// SILO keeps one real value in a small text file in the runtime's data directory, so that it
// survives a restart: it loads the value after a cold start and when asked to, and saves its
// input when asked to, once per rising edge or on every tick (CSF, CLF).
//
// The file name comes from a parameter that clients can write: it must be a relative name of
// plain components ("/" or "\" between them, no "..", no drive, no leading separator), joined
// under the data directory within 255 characters and resolved there without following links;
// any other name, and a name of the runtime's own files, is refused (E, iE -106) and nothing is
// opened (common/XDataPath.h). A save replaces the file in one step (a temporary file flushed
// to storage and renamed over the old one), so a crash or power cut during it leaves the old
// value.
#pragma once

#include "../BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

class SILO : public XBlockDef<SILO> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37510),
             XInPin(u"SAVE", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38264),
             XInPin(u"LOAD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38265),
             XInPin(u"fname", XIF_PARAM, XTM_STRING, XAVDef(XAviOfType(XAV_STRING)), 37834),
             XInPin(u"CSF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 38266),
             XInPin(u"CLF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 38267),
             XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 37680));
    static constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0), 0, 37481), XOutPin(u"E", XAVDefBool(0), 0, 37512),
                                       XOutPin(u"iE", XAVDefLong(0), 0, 37514));
    static constexpr auto kStat = XOuts(XOutPin(u"status", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"SILO", XLibClsid(0x647), 37435, kLibParam, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_SAVE = XPin(kIn, u"SAVE"), IN_LOAD = XPin(kIn, u"LOAD"),
                            IN_FNAME = XPin(kIn, u"fname"), IN_CSF = XPin(kIn, u"CSF"),
                            IN_CLF = XPin(kIn, u"CLF"), IN_YERR = XPin(kIn, u"yerr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E"), OUT_IE = XPin(kOut, u"iE"),
                            STAT_STATUS = XPin(kStat, u"status");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    // 0, or the code for iE: the operating system's error, -106 for a refused name.
    XLONG Load(const XCHAR* pszName, double* pValue, bool* pbScanned);
    XLONG Save(const XCHAR* pszName, double v);
};
