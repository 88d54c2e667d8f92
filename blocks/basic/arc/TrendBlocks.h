// Trend blocks of the archive group: TRND samples up to four scalar signals, each with its own
// processing over pfac executions, TRNDV up to 64 elements of one vector as they are. Samples
// go into rings in the block's own array pins (one value ring per signal, or one ring of n
// values per sample, and the ring BTS of 8-byte big-endian time stamps); every afac-th sample
// is also written to the archives as one group.
//
// Diagnostic clients read the rings from their own threads through GetCfg and
// ReadDataToStream. The task lock of the block's task guards the rings: the task holds it
// while its sequence runs, a reset by R1 and every read-out take it with a time-out.
//
// The configuration sizes the rings from n, l and btype. Init and every Main and read-out check
// that the rings match that geometry (element type and size, byte sizes, positions on sample
// boundaries and in step with BTS) and refuse a block whose rings do not, so that no push or
// read leaves a ring's data.
#pragma once

#include "common/XArrPins.h"
#include "AlarmBlocks.h"

namespace trendpins {
// A ring buffer array of type nType, nSize bytes per element, lBytes bytes, empty.
constexpr _XABI RingPin(const XCHAR* pszName, XSHORT nType, XSHORT nSize, XLONG lBytes)
{
    _XABV img{};
    img.wFlags = 0x0600;
    img.avi = static_cast<XWORD>(XAviOfType(nType) | XAE_ACTIVE);
    img.nElemSize = nSize;
    img.nRows = 1;
    img.lByteSize = lBytes;
    img.lHead = -1;
    img.lTail = -1;
    return _XABI{pszName, -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, img}, nullptr};
}
// Parameters fixed at Init (the geometry of the rings).
constexpr XWORD XIF_GEOMETRY = XIF_PARAM | XIF_INIT_ONLY;
constexpr _XII kN(XLONG lMax, XLONG lDefault)
{
    return XInPinR(u"n", XIF_GEOMETRY, XTM_INTEGER, 1, lMax, XAVDefLong(lDefault), 38073);
}
constexpr _XII kL(XLONG lMin, XLONG lDefault)
{
    return XInPinR(u"l", XIF_GEOMETRY, XTM_INTEGER, lMin, 268435455, XAVDefLong(lDefault), 38074);
}
constexpr auto kTail = XIns(
    XInPinR(u"btype", XIF_GEOMETRY | XIF_ENUM, XTM_INTEGER, 1, 8, XAVDefLong(8), XEnumHelp(38075, 37044)));
constexpr _XII kPtype(const XCHAR* pszName)
{
    return XInPinR(pszName, XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 7, XAVDefLong(1), XEnumHelp(37565, 37046));
}
constexpr auto kFactors =
    XIns(XInPinR(u"pfac", XIF_PARAM, XTM_INTEGER, 1, 1000000, XAVDefLong(1), 37566),
         XInPinR(u"afac", XIF_PARAM, XTM_INTEGER, 0, 1000000, XAVDefLong(0), 38076), arcpins::kArc,
         arcpins::kId, XInPin(u"Title", XIF_PARAM, XTM_STRING, XAVDefText(u"Trend Title"), 38077));
constexpr _XOI kStatD(const XCHAR* pszName) { return XOutPin(pszName, XAVDefDouble(0.0)); }
constexpr auto kCounters = XOuts(XOutPin(u"pcnt", XAVDefLong(0)), XOutPin(u"acnt", XAVDefLong(0)));
constexpr XWORD kTrendFlags = XCF_ARCHIVE | XCF_TREND;
}  // namespace trendpins

// TRND: up to four signals u1..u4, each processed over pfac executions (store, minimum,
// maximum, sum, average, standard deviation, variance) into its ring B1..B4.
class TRND : public XBlockDef<TRND, XArcBlock> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37473),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37474),
        XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37475),
        XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37476),
        XInPin(u"RUN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37515),
        XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37516), trendpins::kN(4, 1),
        trendpins::kL(0, 100), trendpins::kTail, trendpins::kPtype(u"ptype1"),
        trendpins::kPtype(u"ptype2"), trendpins::kPtype(u"ptype3"), trendpins::kPtype(u"ptype4"),
        trendpins::kFactors);
    static constexpr auto kOut = XOuts(
        XOutPin(u"y1", XAVDefDouble(0.0), 0, 37482), XOutPin(u"y2", XAVDefDouble(0.0), 0, 37483),
        XOutPin(u"y3", XAVDefDouble(0.0), 0, 37484), XOutPin(u"y4", XAVDefDouble(0.0), 0, 37485),
        XOutPin(u"iE", XAVDefLong(0), 0, 38078));
    static constexpr auto kStat =
        XOuts(trendpins::kStatD(u"xa1"), trendpins::kStatD(u"xa2"), trendpins::kStatD(u"xa3"),
              trendpins::kStatD(u"xa4"), trendpins::kStatD(u"xb1"), trendpins::kStatD(u"xb2"),
              trendpins::kStatD(u"xb3"), trendpins::kStatD(u"xb4"), trendpins::kCounters);
    static constexpr auto kArr =
        XArrs(trendpins::RingPin(u"B1", XAV_DOUBLE, 8, 800), trendpins::RingPin(u"B2", XAV_DOUBLE, 8, 800),
              trendpins::RingPin(u"B3", XAV_DOUBLE, 8, 800), trendpins::RingPin(u"B4", XAV_DOUBLE, 8, 800),
              trendpins::RingPin(u"BTS", 0, 1, 800));
    static constexpr XClassDef kDef = {u"TRND", XLibClsid(0x4D0), 37456, kLibArc, trendpins::kTrendFlags};
    static constexpr XSHORT IN_U1 = XPinRun(kIn, u"u", 1, 4), IN_RUN = XPin(kIn, u"RUN"),
                            IN_R1 = XPin(kIn, u"R1"), IN_N = XPin(kIn, u"n"), IN_L = XPin(kIn, u"l"),
                            IN_BTYPE = XPin(kIn, u"btype"), IN_PTYPE1 = XPinRun(kIn, u"ptype", 1, 4),
                            IN_PFAC = XPin(kIn, u"pfac"), IN_AFAC = XPin(kIn, u"afac"),
                            IN_ARC = XPin(kIn, u"arc"), IN_ID = XPin(kIn, u"id"),
                            IN_TITLE = XPin(kIn, u"Title");
    static constexpr XSHORT OUT_Y1 = XPinRun(kOut, u"y", 1, 4), OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_XA1 = XPinRun(kStat, u"xa", 1, 4), STAT_XB1 = XPinRun(kStat, u"xb", 1, 4),
                            STAT_PCNT = XPin(kStat, u"pcnt"), STAT_ACNT = XPin(kStat, u"acnt");
    static constexpr XSHORT ARR_B1 = XPinRun(kArr, u"B", 1, 4), ARR_BTS = XPin(kArr, u"BTS");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
    XRESULT GetCfg(_RTGC* pCfg) override;
    XRESULT ReadDataToStream(_DTRS* pReader, GMemStream* pStream, XLONG* plLen) override;

    // 0 when the rings match n, l and btype; -106 for a geometry parameter out of its range,
    // -209 for a ring of another element type or size, -213 otherwise.
    XSHORT CheckRings();

private:
    void Reset();
};

// TRNDV: the first n elements of the vector uVec refers to, every pfac-th execution, into the
// ring Bval (n values per sample).
class TRNDV : public XBlockDef<TRNDV, XArcBlock> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"HLD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37652),
             XInPin(u"uVec", XIF_CONNECTABLE, XTM_REFERENCE, XAVDef(XAviOfType(XAV_REFERENCE))),
             trendpins::kN(64, 8), trendpins::kL(2, 1000), trendpins::kTail,
             trendpins::kFactors);
    static constexpr auto kOut = XOuts(XOutPin(u"iE", XAVDef(XAviOfType(XAV_ERROR)), 0, 37513));
    static constexpr auto kStat = trendpins::kCounters;
    static constexpr auto kArr =
        XArrs(trendpins::RingPin(u"Bval", XAV_DOUBLE, 8, 8000), trendpins::RingPin(u"BTS", 0, 1, 8000));
    static constexpr XClassDef kDef = {u"TRNDV", XLibClsid(0x4D3), 37456, kLibArc, trendpins::kTrendFlags};
    static constexpr XSHORT IN_HLD = XPin(kIn, u"HLD"), IN_UVEC = XPin(kIn, u"uVec"),
                            IN_N = XPin(kIn, u"n"), IN_L = XPin(kIn, u"l"),
                            IN_BTYPE = XPin(kIn, u"btype"), IN_PFAC = XPin(kIn, u"pfac"),
                            IN_AFAC = XPin(kIn, u"afac"), IN_ARC = XPin(kIn, u"arc"),
                            IN_ID = XPin(kIn, u"id"), IN_TITLE = XPin(kIn, u"Title");
    static constexpr XSHORT OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_PCNT = XPin(kStat, u"pcnt"), STAT_ACNT = XPin(kStat, u"acnt");
    static constexpr XSHORT ARR_BVAL = XPin(kArr, u"Bval"), ARR_BTS = XPin(kArr, u"BTS");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
    XRESULT GetCfg(_RTGC* pCfg) override;
    XRESULT ReadDataToStream(_DTRS* pReader, GMemStream* pStream, XLONG* plLen) override;

    // As TRND::CheckRings for Bval (n x l values) and BTS.
    XSHORT CheckRings();
};
