// Alarm blocks of the archive group: ALB and ALBI watch a Boolean value, ALN and ALNI a number
// against two pairs of limits with a hysteresis for leaving an alarm.
//
// Every block keeps its alarms in one 16-bit state word xals: the low byte holds the active
// alarms, the high byte, for each active alarm of level 1..127, the mark that its end is still
// to be written. Events go to the archives of the mask arc through the archive core of the
// active executive, asked anew for every write; without a core the state is kept and nothing
// is written (an end passed meanwhile is not written later).
#pragma once

#include "../BasicLib.h"
#include "archives/XArcBlock.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

class ACore;

namespace arcpins {
constexpr _XAV XAVDefByte(XBYTE v)
{
    _XAV a = XAVDef(XAviOfType(XAV_BYTE));
    a.av.xByte = v;
    return a;
}
constexpr _XAV XAVDefWord(XWORD v)
{
    _XAV a = XAVDef(XAviOfType(XAV_WORD));
    a.av.xWord = v;
    return a;
}
// Accepts only a Word source.
constexpr XWORD XTM_WORD_ONLY = 1u << XAV_WORD;
// Descriptor flag the tools read for the item identifier.
constexpr XWORD XIF_ARC_ID = 0x1000;

// The archive mask and the item identifier, shared by every class of the group.
constexpr _XII kArc =
    XInPin(u"arc", XIF_PARAM | XIF_BITSET, XTM_WORD_ONLY, XAVDefWord(0), 37549);
constexpr _XII kId = XInPin(u"id", XIF_PARAM | XIF_ARC_ID, XTM_INTEGER, XAVDefWord(1), 37547);
// Type of the value recorded (value list 37044).
constexpr _XII kAcls(XLONG lHelp)
{
    return XInPinR(u"acls", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 2, 8, XAVDefByte(8),
                   XEnumHelp(static_cast<XWORD>(lHelp), 37044));
}
constexpr _XOI kXals = XOutPin(u"xals", XAVDefWord(0));

// The archive core of the active executive, or null.
ACore* ActiveArcCore();
// v converted to the archive value type nType (1..11 but 9; other codes record a Double).
_XAV ArcValue(double v, XLONG nType);
}  // namespace arcpins

namespace alarmpins {
constexpr auto kBoolHead = XIns(XInPin(u"U", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37486));
constexpr _XII kMen(XWORD wFlags, XLONG lDefault)
{
    return XInPinR(u"men", wFlags | XIF_ENUM, XTM_INTEGER, 0, 3, XAVDefLong(lDefault),
                   XEnumHelp(37548, 37051));
}
constexpr auto kBoolTail =
    XIns(arcpins::kArc, arcpins::kId,
         XInPinR(u"lvl", XIF_PARAM, XTM_INTEGER, 1, 255, arcpins::XAVDefByte(1), 37550),
         XInPin(u"Desc", XIF_PARAM, XTM_STRING, XAVDefText(u"Alarm Description"), 37567));
constexpr _XOI kIac(XWORD wList) { return XOutPin(u"iac", XAVDefLong(0), 0, XEnumHelp(37552, wList)); }
constexpr _XII kLimit(const XCHAR* pszName, XWORD wFlags, double dDefault, XLONG lHelp)
{
    return XInPin(pszName, wFlags, XTM_NUMERIC, XAVDefDouble(dDefault), lHelp);
}
template <XWORD F>
constexpr auto NumIns(double hys, double hh, double h, double l, double ll)
{
    return XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37472),
        XInPinR(u"hys", F, XTM_NUMERIC, 1e-10, 1e10, XAVDefDouble(hys), 37555),
        kLimit(u"hh", F, hh, 37556), kLimit(u"h", F, h, 37557), kLimit(u"l", F, l, 37558),
        kLimit(u"ll", F, ll, 37559), arcpins::kAcls(37560), arcpins::kArc, arcpins::kId,
        XInPinR(u"lvl1", XIF_PARAM, XTM_INTEGER, 1, 255, arcpins::XAVDefByte(1), 37561),
        XInPinR(u"lvl2", XIF_PARAM, XTM_INTEGER, 1, 255, arcpins::XAVDefByte(10), 37562),
        XInPin(u"Desc", XIF_PARAM, XTM_STRING, XAVDefText(u"Alarm Description"), 37567));
}
}  // namespace alarmpins

// ALB: low alarm while U is false, high alarm while it is true, each enabled by a bit of men.
class ALB : public XBlockDef<ALB, XArcBlock> {
public:
    static constexpr auto kIn = XIns(alarmpins::kBoolHead, alarmpins::kMen(XIF_PARAM, 3),
                                     alarmpins::kBoolTail);
    static constexpr auto kOut = XOuts(alarmpins::kIac(37052));
    static constexpr auto kStat = XOuts(arcpins::kXals);
    static constexpr XClassDef kDef = {u"ALB", XLibClsid(0x4CC), 37189, kLibArc, XCF_ARCHIVE};
    static constexpr XSHORT IN_U = XPin(kIn, u"U"), IN_MEN = XPin(kIn, u"men"),
                            IN_ARC = XPin(kIn, u"arc"), IN_ID = XPin(kIn, u"id"),
                            IN_LVL = XPin(kIn, u"lvl");
    static constexpr XSHORT OUT_IAC = XPin(kOut, u"iac"), STAT_XALS = XPin(kStat, u"xals");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// ALBI: ALB with men connectable and the alarms shown on HA and LA.
class ALBI : public XBlockDef<ALBI, XArcBlock> {
public:
    static constexpr auto kIn = XIns(alarmpins::kBoolHead, alarmpins::kMen(XIF_SIGNAL, 0),
                                     alarmpins::kBoolTail);
    static constexpr auto kOut =
        XOuts(alarmpins::kIac(37052), XOutPin(u"HA", XAVDefBool(0), 0, 37553),
              XOutPin(u"LA", XAVDefBool(0), 0, 37554));
    static constexpr auto kStat = XOuts(arcpins::kXals);
    static constexpr XClassDef kDef = {u"ALBI", XLibClsid(0x4CD), 37190, kLibArc, XCF_ARCHIVE};
    static constexpr XSHORT IN_U = XPin(kIn, u"U"), IN_MEN = XPin(kIn, u"men"),
                            IN_ARC = XPin(kIn, u"arc"), IN_ID = XPin(kIn, u"id"),
                            IN_LVL = XPin(kIn, u"lvl");
    static constexpr XSHORT OUT_IAC = XPin(kOut, u"iac"), OUT_HA = XPin(kOut, u"HA"),
                            OUT_LA = XPin(kOut, u"LA"), STAT_XALS = XPin(kStat, u"xals");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// ALN: low (l) and high (h) alarms of level lvl1, second low (ll) and high (hh) of lvl2.
class ALN : public XBlockDef<ALN, XArcBlock> {
public:
    static constexpr auto kIn =
        alarmpins::NumIns<XIF_PARAM>(1.0, 1000.0, 100.0, -100.0, -1000.0);
    static constexpr auto kOut = XOuts(alarmpins::kIac(37053));
    static constexpr auto kStat = XOuts(arcpins::kXals);
    static constexpr XClassDef kDef = {u"ALN", XLibClsid(0x4CE), 37191, kLibArc, XCF_ARCHIVE};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), OUT_IAC = XPin(kOut, u"iac"),
                            STAT_XALS = XPin(kStat, u"xals");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// ALNI: ALN with connectable limits, the error flag E and one indicator per alarm.
class ALNI : public XBlockDef<ALNI, XArcBlock> {
public:
    static constexpr auto kIn = alarmpins::NumIns<XIF_SIGNAL>(0.0, 0.0, 0.0, 0.0, 0.0);
    static constexpr auto kOut =
        XOuts(alarmpins::kIac(37053), XOutPin(u"E", XAVDefBool(0), 0, 37512),
              XOutPin(u"HHA", XAVDefBool(0), 0, 37563), XOutPin(u"HA", XAVDefBool(0), 0, 37553),
              XOutPin(u"LA", XAVDefBool(0), 0, 37554), XOutPin(u"LLA", XAVDefBool(0), 0, 37564));
    static constexpr auto kStat = XOuts(arcpins::kXals);
    static constexpr XClassDef kDef = {u"ALNI", XLibClsid(0x4CF), 37192, kLibArc, XCF_ARCHIVE};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), OUT_IAC = XPin(kOut, u"iac"),
                            OUT_E = XPin(kOut, u"E"), OUT_HHA = XPin(kOut, u"HHA"),
                            STAT_XALS = XPin(kStat, u"xals");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
