// Constant blocks: put a configured value on their output at every step.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// CNB: Boolean constant; Y := YCN.
class CNB : public XBlockDef<CNB> {
public:
    static constexpr auto kIn = XIns(XInPin(u"YCN", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)));
    static constexpr auto kOut = XOuts(XOutPin(u"Y", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"CNB", XLibClsid(0x404), 37212, kLibMath, 0};
    static constexpr XSHORT IN_YCN = XPin(kIn, u"YCN");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");

    XSHORT Step();
};

// CNI: 32-bit integer constant; iy := icn.
class CNI : public XBlockDef<CNI> {
public:
    static constexpr auto kIn = XIns(XInPin(u"icn", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)));
    static constexpr auto kOut = XOuts(XOutPin(u"iy", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"CNI", XLibClsid(0x405), 37215, kLibMath, 0};
    static constexpr XSHORT IN_ICN = XPin(kIn, u"icn");
    static constexpr XSHORT OUT_IY = XPin(kOut, u"iy");

    XSHORT Step();
};

// CNE: the number of an option chosen from a list; iy := the leading number of the
// option text yenum (pupstr, the list, is for the tools only).
class CNE : public XBlockDef<CNE> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"yenum", XIF_WATCHED_PARAM | XIF_ENUM, XTM_STRING, XAVDefText(u"1: option A"),
               XEnumHelp(XHELP_NONE, XHELP_NONE)),
        XInPin(u"pupstr", XIF_PARAM, XTM_STRING,
               XAVDefText(u"1: option A|2: option B|3: option C")));
    static constexpr auto kOut = XOuts(XOutPin(u"iy", XAVDefLong(0), XIF_ENUM | XIF_TOOLS_MARK));
    static constexpr auto kStat = XOuts(XOutPin(u"ycn", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"CNE", XLibClsid(0x41A), 37214, kLibMath, 0x8000};
    static constexpr XSHORT IN_YENUM = XPin(kIn, u"yenum"), IN_PUPSTR = XPin(kIn, u"pupstr");
    static constexpr XSHORT OUT_IY = XPin(kOut, u"iy");
    static constexpr XSHORT STAT_YCN = XPin(kStat, u"ycn");

    XSHORT Step();
    // ycn := the leading decimal number of yenum; 0 when the text begins with no number,
    // is null or holds a number outside the 32-bit range. Returns 0.
    XSHORT OnParamChange() override;
};

// CNR: floating-point constant; y := ycn.
class CNR : public XBlockDef<CNR> {
public:
    static constexpr auto kIn = XIns(XInPin(u"ycn", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"CNR", XLibClsid(0x406), 37216, kLibMath, 0};
    static constexpr XSHORT IN_YCN = XPin(kIn, u"ycn");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};
