// ZV4IS, the zero-vibration input shaper: the output is a weighted sum of the input and three
// delayed copies of it (up to four impulses), so that a lightly damped mode of natural
// frequency omega and damping xi is excited as little as possible. The impulse ratios and
// spacing come from one of ten standard shapers (ipar 1, istype: ZV, ZVD, ZVDD, MISZV, three
// extra-insensitive and three two-hump extra-insensitive shapers) or from a complete
// parametrisation (ipar 2: p_alpha, p_a2, p_a3). Delays that are not whole periods are read
// by linear interpolation between two samples of the input history, the ring B.
//
// A design whose delays are not finite and non-negative or whose oldest tap would lie beyond
// the ring, or whose amplitudes are not finite, sets PAR_ERR: E is set and y held while the
// history goes on being fed, so that the block recovers with the next usable design. No tap
// ever reads outside the ring.
#pragma once

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XLibPins.h"

class ZV4IS : public XBlockDef<ZV4IS> {
public:
    static constexpr XLONG kRing = 10002;  // values of the history

    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37676),
        XInPin(u"omega", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0), 37524),
        XInPin(u"xi", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 37525),
        XInPinR(u"ipar", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1),
                XEnumHelp(38177, 37085)),
        XInPinR(u"istype", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 10, XAVDefLong(2),
                XEnumHelp(38178, 37084)),
        XInPin(u"p_alpha", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.2), 38179),
        XInPin(u"p_a2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.5), 38180),
        XInPin(u"p_a3", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.5), 38181));
    static constexpr auto kOut =
        XOuts(XOutPin(u"y", XAVDefDouble(0.0), 0, 37677), XOutPin(u"E", XAVDefBool(0), 0, 37512));
    static constexpr auto kStat = XOuts(
        XOutPin(u"aaa1", XAVDefDouble(0.0)), XOutPin(u"aaa2", XAVDefDouble(0.0)),
        XOutPin(u"aaa3", XAVDefDouble(0.0)), XOutPin(u"aaa4", XAVDefDouble(0.0)),
        XOutPin(u"d2", XAVDefDouble(0.0)), XOutPin(u"d3", XAVDefDouble(0.0)),
        XOutPin(u"d4", XAVDefDouble(0.0)), XOutPin(u"PAR_ERR", XAVDefBool(0)),
        XOutPin(u"n2", XAVDefLong(0)), XOutPin(u"n3", XAVDefLong(0)), XOutPin(u"n4", XAVDefLong(0)));
    static constexpr auto kArr = XArrs(XArrPin(u"B", XAF_RING | 0x0400, XAV_DOUBLE, kRing));
    static constexpr XClassDef kDef = {u"ZV4IS", XLibClsid(0x44A), 37462, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_OMEGA = XPin(kIn, u"omega"),
                            IN_XI = XPin(kIn, u"xi"), IN_IPAR = XPin(kIn, u"ipar"),
                            IN_ISTYPE = XPin(kIn, u"istype"), IN_P_ALPHA = XPin(kIn, u"p_alpha"),
                            IN_P_A2 = XPin(kIn, u"p_a2"), IN_P_A3 = XPin(kIn, u"p_a3");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E");
    // Amplitudes aaa1..aaa4, then the fractions d2..d4; the whole parts n2..n4.
    static constexpr XSHORT STAT_AAA1 = XPinRun(kStat, u"aaa", 1, 4);
    static constexpr XSHORT STAT_D2 = XPinRun(kStat, u"d", 2, 3);
    static constexpr XSHORT STAT_N2 = XPinRun(kStat, u"n", 2, 3);
    static constexpr XSHORT STAT_PAR_ERR = XPin(kStat, u"PAR_ERR");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // Unless warm, empties the history before the inputs are taken.
    XSHORT Init(XBYTE bWarm) override;
    // The design: 0, -114 without a period, -213 when B is not a Double ring with data.
    XSHORT OnParamChange() override;
    // Unless warm: n4 + 2 zeros in the history (at most its capacity), y = 0.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
