// ACD records one signal into the archives in compressed form: a new record only when the
// signal leaves a band around the last stored value (a dead band of width delta, or with TR a
// band of slopes that narrows as samples arrive), never sooner than tmin and never later than
// tmax after the previous record. AFLUSH asks the archive core to write the archives of its
// mask to their files at the core's next flushing pass, once per rising edge of FLUSH.
#pragma once

#include "AlarmBlocks.h"

class ACD : public XBlockDef<ACD, XArcBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38065),
        XInPinR(u"delta", XIF_SIGNAL, XTM_NUMERIC, 0.0, 1e10, XAVDefDouble(0.0), 38066),
        arcpins::kAcls(38067), arcpins::kArc, arcpins::kId,
        XInPinR(u"tmin", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.001, 1e6, XAVDefDouble(1.0), 38068),
        XInPinR(u"tmax", XIF_WATCHED_PARAM, XTM_NUMERIC, 1.0, 1e6, XAVDefDouble(1000.0), 38069),
        XInPin(u"TR", XIF_PARAM, XTM_INTEGER, XAVDefBool(1), 38070),
        XInPin(u"Desc", XIF_PARAM, XTM_STRING, XAVDefText(u"Value Description"), 37551));
    static constexpr auto kOut =
        XOuts(XOutPin(u"y", XAVDefDouble(0.0), 0, 38071), XOutPin(u"E", XAVDefBool(0), 0, 37512));
    static constexpr auto kStat =
        XOuts(XOutPin(u"u0", XAVDefDouble(0.0)), XOutPin(u"ul", XAVDefDouble(0.0)),
              XOutPin(u"amin", XAVDefDouble(0.0)), XOutPin(u"amax", XAVDefDouble(0.0)),
              XOutPin(u"kmin", XAVDefDouble(0.0)), XOutPin(u"kmax", XAVDefDouble(0.0)),
              XOutPin(u"k", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"ACD", XLibClsid(0x4D1), 37185, kLibArc, XCF_ARCHIVE};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_DELTA = XPin(kIn, u"delta"),
                            IN_ACLS = XPin(kIn, u"acls"), IN_ARC = XPin(kIn, u"arc"),
                            IN_ID = XPin(kIn, u"id"), IN_TMIN = XPin(kIn, u"tmin"),
                            IN_TMAX = XPin(kIn, u"tmax"), IN_TR = XPin(kIn, u"TR");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"u0"), STAT_UL = XPin(kStat, u"ul"),
                            STAT_AMIN = XPin(kStat, u"amin"), STAT_AMAX = XPin(kStat, u"amax"),
                            STAT_KMIN = XPin(kStat, u"kmin"), STAT_KMAX = XPin(kStat, u"kmax"),
                            STAT_K = XPin(kStat, u"k");

    // kmin and kmax from tmin and tmax in executions of the task's period; -114 without one.
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

class AFLUSH : public XBlockDef<AFLUSH> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"FLUSH", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38072), arcpins::kArc);
    static constexpr auto kStat = XOuts(XOutPin(u"FLUSH0", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"AFLUSH", XLibClsid(0x4D2), 37188, kLibArc, 0};
    static constexpr XSHORT IN_FLUSH = XPin(kIn, u"FLUSH"), IN_ARC = XPin(kIn, u"arc"),
                            STAT_FLUSH0 = XPin(kStat, u"FLUSH0");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
