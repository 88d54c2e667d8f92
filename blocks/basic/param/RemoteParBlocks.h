// Remote parameter access blocks of the PARAM group: SETPB, SETPI, SETPR write a Boolean,
// integer or real value into a pin of another block named by the connection string sc
// ("Task.Sub.Block:pin", ".Block:pin" relative to the block's own sequence, "/" or "\" first
// dropped, "~" for the alternate executive, "&driver" for a driver's task); GETPB, GETPI,
// GETPR read one; SETPA copies an array into another block's array and GETPA reads one.
// Every access goes through the block's own browser under the lock of the task that owns the
// target (1000 ms); a target is looked up again when the executive it was found in has been
// replaced, so a download never leaves the block with pointers into freed memory.
#pragma once

#include "common/XArrPins.h"
#include "../BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"
#include "items/DBrowser.h"

// The common part of the eight blocks: parsing sc, the lookup and the accesses.
class XRemoteParBlock : public XBlock {
public:
    static constexpr XSHORT kPathSize = 256;  // characters with the terminator

    XRemoteParBlock();
    ~XRemoteParBlock() override;

    // Looks up the target named by the block path and the item name: the item kind, or -106
    // (not found, wrong kind for bArray, a joined text over 255 characters).
    XSHORT FindTarget(bool bArray);
    // 0 on success, 1 on failure.
    XSHORT SetParValue(_XAV* pValue);
    XSHORT GetParValue(_XAV* pValue);
    XSHORT SetParArray(_XABV* pSrc, bool bSetSize);
    XSHORT GetParArray(_XABV* pDst);
    // The target array itself for GETPA's normal mode: null unless the lookup found a whole
    // array of the block's own executive.
    _XABV* TargetArray();

    const XCHAR* GetBlockPathText() const { return m_sBlockPath; }
    const XCHAR* GetParName() const { return m_sParName; }
    XWORD GetTargetTaskID() const { return m_wTaskID; }

protected:
    // Parses sc (input nSc) into the block path and the item name, sets E0 (state nE0) for a
    // text that cannot be parsed, then looks the target up. Always 0.
    XSHORT ParseTarget(XSHORT nSc, XSHORT nE0, bool bArray);

private:
    enum class Dir { Set, Get };
    // The pointers are usable for an access now: they reach the block's own executive or the
    // alternate one they were found in; otherwise the target is looked up once more.
    bool Revalidate();
    // The array copy of both directions, under the target task's lock.
    XSHORT CopyArray(Dir dir, _XABV* pOther, bool bSetSize);

    DBrowser m_Browser;
    XCHAR m_sBlockPath[kPathSize];
    XCHAR m_sParName[kPathSize];
    DItemPtrs m_ItemPtrs;
    XWORD m_wTaskID;
    XSHORT m_nKind = -1;
    bool m_bArray = false;
};

namespace rparpins {
constexpr _XII kSc = XInPin(u"sc", XIF_WATCHED_PARAM, XTM_STRING, XAVDefText(nullptr), 37698);
constexpr _XII kSet = XInPin(u"SET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37706);
constexpr _XII kSetf = XInPin(u"SETF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 37701);
constexpr _XII kGet = XInPin(u"GET", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37699);
constexpr _XII kGetf = XInPin(u"GETF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 37700);
constexpr _XOI kE = XOutPin(u"E", XAVDefBool(0), 0, 37512);
constexpr _XOI kSet0 = XOutPin(u"SET0", XAVDefBool(0));
constexpr _XOI kGet0 = XOutPin(u"GET0", XAVDefBool(0));
constexpr _XOI kE0 = XOutPin(u"E0", XAVDefBool(0));
constexpr _XOI kIcycle = XOutPin(u"icycle", XAVDefLong(0));
constexpr _XOI kArrRefOut = XOutPin(u"arrRef", XAVDef(XAviOfType(XAV_REFERENCE)), 0, 37832);
}  // namespace rparpins

// The scalar writers: pins value, SET, sc, SETF; outputs value, E; states value0, SET0, E0,
// icycle. V: the value's type (XAV_BOOL, XAV_LONG, XAV_DOUBLE).
template <class C>
class XSetParBlock : public XBlockDef<C, XRemoteParBlock> {
public:
    static constexpr XSHORT IN_VAL = 0, IN_SET = 1, IN_SC = 2, IN_SETF = 3;
    static constexpr XSHORT OUT_VAL = 0, OUT_E = 1;
    static constexpr XSHORT ST_VAL0 = 0, ST_SET0 = 1, ST_E0 = 2, ST_ICYCLE = 3;
    XSHORT OnParamChange() override { return this->ParseTarget(IN_SC, ST_E0, false); }
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// The scalar readers: pins GET, sc, GETF; outputs value, E; states GET0, E0, icycle.
template <class C>
class XGetParBlock : public XBlockDef<C, XRemoteParBlock> {
public:
    static constexpr XSHORT IN_GET = 0, IN_SC = 1, IN_GETF = 2;
    static constexpr XSHORT OUT_VAL = 0, OUT_E = 1;
    static constexpr XSHORT ST_GET0 = 0, ST_E0 = 1, ST_ICYCLE = 2;
    XSHORT OnParamChange() override { return this->ParseTarget(IN_SC, ST_E0, false); }
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

class SETPB : public XSetParBlock<SETPB> {
public:
    static constexpr auto kIn = XIns(XInPinR(u"P", XIF_SIGNAL, XTM_INTEGER, 0, 1, XAVDefBool(0), 37705),
                                     rparpins::kSet, rparpins::kSc, rparpins::kSetf);
    static constexpr auto kOut = XOuts(XOutPin(u"Y", XAVDefBool(0), 0, 37702), rparpins::kE);
    static constexpr auto kStat = XOuts(XOutPin(u"P0", XAVDefBool(0)), rparpins::kSet0, rparpins::kE0,
                                        rparpins::kIcycle);
    static constexpr XClassDef kDef = {u"SETPB", XLibClsid(0x63D), 37428, kLibParam, 0};
    static constexpr XSHORT kType = XAV_BOOL;
};

class SETPI : public XSetParBlock<SETPI> {
public:
    static constexpr auto kIn = XIns(XInPin(u"ip", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 37705),
                                     rparpins::kSet, rparpins::kSc, rparpins::kSetf);
    static constexpr auto kOut = XOuts(XOutPin(u"k", XAVDefLong(0), 0, 37702), rparpins::kE);
    static constexpr auto kStat = XOuts(XOutPin(u"ip0", XAVDefLong(0)), rparpins::kSet0, rparpins::kE0,
                                        rparpins::kIcycle);
    static constexpr XClassDef kDef = {u"SETPI", XLibClsid(0x63E), 37429, kLibParam, 0};
    static constexpr XSHORT kType = XAV_LONG;
};

class SETPR : public XSetParBlock<SETPR> {
public:
    static constexpr auto kIn = XIns(XInPin(u"p", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37705),
                                     rparpins::kSet, rparpins::kSc, rparpins::kSetf);
    static constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0), 0, 37702), rparpins::kE);
    static constexpr auto kStat = XOuts(XOutPin(u"p0", XAVDefDouble(0.0)), rparpins::kSet0, rparpins::kE0,
                                        rparpins::kIcycle);
    static constexpr XClassDef kDef = {u"SETPR", XLibClsid(0x63F), 37430, kLibParam, 0};
    static constexpr XSHORT kType = XAV_DOUBLE;
};

class GETPB : public XGetParBlock<GETPB> {
public:
    static constexpr auto kIn = XIns(rparpins::kGet, rparpins::kSc, rparpins::kGetf);
    static constexpr auto kOut = XOuts(XOutPin(u"Y", XAVDefBool(0), 0, 37702), rparpins::kE);
    static constexpr auto kStat = XOuts(rparpins::kGet0, rparpins::kE0, rparpins::kIcycle);
    static constexpr XClassDef kDef = {u"GETPB", XLibClsid(0x640), 37243, kLibParam, 0};
    static constexpr XSHORT kType = XAV_BOOL;
};

class GETPI : public XGetParBlock<GETPI> {
public:
    static constexpr auto kIn = XIns(rparpins::kGet, rparpins::kSc, rparpins::kGetf);
    static constexpr auto kOut = XOuts(XOutPin(u"k", XAVDefLong(0), 0, 37702), rparpins::kE);
    static constexpr auto kStat = XOuts(rparpins::kGet0, rparpins::kE0, rparpins::kIcycle);
    static constexpr XClassDef kDef = {u"GETPI", XLibClsid(0x641), 37244, kLibParam, 0};
    static constexpr XSHORT kType = XAV_LONG;
};

class GETPR : public XGetParBlock<GETPR> {
public:
    static constexpr auto kIn = XIns(rparpins::kGet, rparpins::kSc, rparpins::kGetf);
    static constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0), 0, 37702), rparpins::kE);
    static constexpr auto kStat = XOuts(rparpins::kGet0, rparpins::kE0, rparpins::kIcycle);
    static constexpr XClassDef kDef = {u"GETPR", XLibClsid(0x642), 37245, kLibParam, 0};
    static constexpr XSHORT kType = XAV_DOUBLE;
};

// SETPA: copies the array arrRef refers to into the target array (SETS: the target's used
// length follows the copy).
class SETPA : public XBlockDef<SETPA, XRemoteParBlock> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"arrRef", XIF_CONNECTABLE, XTM_REFERENCE, XAVDef(XAviOfType(XAV_REFERENCE)), 37832),
             rparpins::kSet, rparpins::kSc, rparpins::kSetf,
             XInPin(u"SETS", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 37707));
    static constexpr auto kOut = XOuts(rparpins::kE);
    static constexpr auto kStat = XOuts(rparpins::kSet0, rparpins::kE0);
    static constexpr XClassDef kDef = {u"SETPA", XLibClsid(0x645), 37427, kLibParam, 0};
    static constexpr XSHORT IN_ARRREF = XPin(kIn, u"arrRef"), IN_SET = XPin(kIn, u"SET"), IN_SC = XPin(kIn, u"sc"),
                            IN_SETF = XPin(kIn, u"SETF"), IN_SETS = XPin(kIn, u"SETS"), OUT_E = XPin(kOut, u"E"),
                            ST_SET0 = XPin(kStat, u"SET0"), ST_E0 = XPin(kStat, u"E0");
    XSHORT OnParamChange() override { return ParseTarget(IN_SC, ST_E0, true); }
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// GETPA: in forced mode copies the target array into data on a rising GET and outputs data;
// in normal mode outputs the target array itself (a target in the alternate executive is
// copied into data every tick instead, since that executive may be replaced at any time).
class GETPA : public XBlockDef<GETPA, XRemoteParBlock> {
public:
    static constexpr auto kIn = XIns(rparpins::kGet, rparpins::kSc, rparpins::kGetf,
                                     XInPin(u"alen", XIF_PARAM | 0x1000, XTM_INTEGER, XAVDefLong(256), 38236));
    static constexpr auto kOut = XOuts(rparpins::kArrRefOut, rparpins::kE);
    static constexpr auto kStat = XOuts(rparpins::kGet0, rparpins::kE0);
    static constexpr auto kArr = XArrs(XArrPin(u"data", 0, XAV_DOUBLE, 256));
    static constexpr XClassDef kDef = {u"GETPA", XLibClsid(0x646), 37242, kLibParam, 0};
    static constexpr XSHORT IN_GET = XPin(kIn, u"GET"), IN_SC = XPin(kIn, u"sc"), IN_GETF = XPin(kIn, u"GETF"),
                            OUT_ARRREF = XPin(kOut, u"arrRef"), OUT_E = XPin(kOut, u"E"),
                            ST_GET0 = XPin(kStat, u"GET0"), ST_E0 = XPin(kStat, u"E0"), ARR_DATA = XPin(kArr, u"data");
    XSHORT OnParamChange() override { return ParseTarget(IN_SC, ST_E0, true); }
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
