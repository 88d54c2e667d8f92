// Parameter blocks of the PARAM group: PARB, PARI and PARR hold a Boolean, integer or real
// parameter, PARA an array. In remote mode (LOC false) the value comes from the block's input
// and is copied into its parameter pin, which so always holds the value last applied; in local
// mode the block outputs its parameter, which an operator changes like any other. PARI and PARR
// can limit the value to a range. The output's quality follows the value's source.
#pragma once

#include "common/XArrPins.h"
#include "../BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace parpins {
constexpr _XII kLoc = XInPin(u"LOC", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37703);
constexpr _XII kSatf = XInPin(u"SATF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 37569);
constexpr _XABI ParArray()
{
    _XABI a = XArrPin(u"apar", XAF_CLIENT_WRITE, XAV_DOUBLE, 32, u"[0.0 1.0 2.0 3.0 4.0 5.0]", 6);
    a.lHelp = 37704;
    return a;
}
}  // namespace parpins

class PARB : public XBlockDef<PARB> {
public:
    static constexpr auto kIn = XIns(XInPin(u"P", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37702), parpins::kLoc,
                                     XInPin(u"PAR", XIF_PARAM, XTM_INTEGER, XAVDefBool(1), 37704));
    static constexpr auto kOut = XOuts(XOutPin(u"Y", XAVDefBool(0), 0, 37495));
    static constexpr XClassDef kDef = {u"PARB", XLibClsid(0x63A), 37381, kLibParam, 0};
    static constexpr XSHORT IN_P = XPin(kIn, u"P"), IN_LOC = XPin(kIn, u"LOC"), IN_PAR = XPin(kIn, u"PAR"),
                            OUT_Y = XPin(kOut, u"Y");
    XSHORT Step();
};

class PARI : public XBlockDef<PARI> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"ip", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 37702), parpins::kLoc,
             XInPin(u"ipar", XIF_PARAM, XTM_INTEGER, XAVDefLong(1), 37704), parpins::kSatf,
             XInPin(u"hilim", XIF_PARAM, XTM_INTEGER, XAVDefLong(1), 37581),
             XInPin(u"lolim", XIF_PARAM, XTM_INTEGER, XAVDefLong(-1), 37582));
    static constexpr auto kOut = XOuts(XOutPin(u"k", XAVDefLong(0), 0, 37505));
    static constexpr XClassDef kDef = {u"PARI", XLibClsid(0x63B), 37382, kLibParam, 0};
    static constexpr XSHORT IN_IP = XPin(kIn, u"ip"), IN_LOC = XPin(kIn, u"LOC"), IN_IPAR = XPin(kIn, u"ipar"),
                            IN_SATF = XPin(kIn, u"SATF"), IN_HILIM = XPin(kIn, u"hilim"),
                            IN_LOLIM = XPin(kIn, u"lolim"), OUT_K = XPin(kOut, u"k");
    XSHORT Step();
};

class PARR : public XBlockDef<PARR> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"p", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37702), parpins::kLoc,
             XInPin(u"par", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0), 37704), parpins::kSatf,
             XInPin(u"hilim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0), 37581),
             XInPin(u"lolim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0), 37582));
    static constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0), 0, 37481));
    static constexpr XClassDef kDef = {u"PARR", XLibClsid(0x63C), 37383, kLibParam, 0};
    static constexpr XSHORT IN_P = XPin(kIn, u"p"), IN_LOC = XPin(kIn, u"LOC"), IN_PAR = XPin(kIn, u"par"),
                            IN_SATF = XPin(kIn, u"SATF"), IN_HILIM = XPin(kIn, u"hilim"),
                            IN_LOLIM = XPin(kIn, u"lolim"), OUT_Y = XPin(kOut, u"y");
    XSHORT Step();
};

// PARA: in remote mode copies the elements of the array uRef refers to into apar (each read by
// its own element type) and passes the reference on; in local mode outputs apar.
class PARA : public XBlockDef<PARA> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"uRef", XIF_CONNECTABLE, XTM_REFERENCE, XAVDef(XAviOfType(XAV_REFERENCE)), 37832),
             parpins::kLoc, XInPin(u"SETS", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 37707));
    static constexpr auto kOut = XOuts(XOutPin(u"yRef", XAVDef(XAviOfType(XAV_REFERENCE)), 0, 37832));
    static constexpr auto kArr = XArrs(parpins::ParArray());
    static constexpr XClassDef kDef = {u"PARA", XLibClsid(0x644), 37380, kLibParam, 0};
    static constexpr XSHORT IN_UREF = XPin(kIn, u"uRef"), IN_LOC = XPin(kIn, u"LOC"), IN_SETS = XPin(kIn, u"SETS"),
                            OUT_YREF = XPin(kOut, u"yRef"), ARR_APAR = XPin(kArr, u"apar");
    XSHORT Step();
};
