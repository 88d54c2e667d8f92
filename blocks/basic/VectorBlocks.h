// Vector blocks: vectors of doubles passed by reference between the blocks of a task.
//
// A reference pin (type code 13) holds a pointer to another block's array; connected blocks
// share that array. A vector is such an array used as a plain array: lTail 0 and lHead its
// length in bytes (an array whose lTail is not 0 has no length). Every referenced array is
// checked to be a vector of doubles before it is touched (-209 or -213 otherwise).
#pragma once

#include "common/XArrPins.h"
#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the vector blocks share.
namespace vec {
// Inputs written into or outputs read from a vector at most; references switched.
constexpr XLONG kMaxItems = 8;
constexpr _XII RefIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_CONNECTABLE, XTM_REFERENCE, XAVDef(XAviOfType(XAV_REFERENCE)));
}
constexpr _XOI RefOut(const XCHAR* pszName)
{
    return XOutPin(pszName, XAVDef(XAviOfType(XAV_REFERENCE)));
}
constexpr _XII UIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0));
}
constexpr _XOI YOut(const XCHAR* pszName) { return XOutPin(pszName, XAVDefDouble(0.0)); }
constexpr _XII kN = XInPinR(u"n", XIF_PARAM, XTM_INTEGER, 1, 8, XAVDefLong(8));
constexpr _XII kOffset = XInPin(u"offset", XIF_PARAM, XTM_INTEGER, XAVDefLong(0));
}  // namespace vec

// RTOV: writes u1..un (n at most 8) from element offset on into the vector that uVec
// references, or into its own xVec when uVec holds none, lengthens the vector up to its
// capacity to hold them, and outputs a reference to it on yVec. Elements before 0 or beyond
// the capacity are skipped.
class RTOV : public XBlockDef<RTOV> {
public:
    static constexpr auto kIn =
        XIns(vec::RefIn(u"uVec"), vec::UIn(u"u1"), vec::UIn(u"u2"), vec::UIn(u"u3"),
             vec::UIn(u"u4"), vec::UIn(u"u5"), vec::UIn(u"u6"), vec::UIn(u"u7"), vec::UIn(u"u8"),
             XInPin(u"capacity", XIF_PARAM | XIF_INIT_ONLY, XTM_INTEGER, XAVDefLong(8)),
             vec::kOffset, vec::kN);
    static constexpr auto kOut = XOuts(vec::RefOut(u"yVec"));
    static constexpr auto kArr = XArrs(XArrPin(u"xVec", 0, XAV_DOUBLE, vec::kMaxItems));
    static constexpr XClassDef kDef = {u"RTOV", XLibClsid(0x5D1), 37415, kLibMatrix, 0};
    static constexpr XSHORT IN_UVEC = XPin(kIn, u"uVec"), IN_U1 = XPinRun(kIn, u"u", 1, 8),
                            IN_OFFSET = XPin(kIn, u"offset"), IN_N = XPin(kIn, u"n");
    static constexpr XSHORT OUT_YVEC = XPin(kOut, u"yVec");
    static constexpr XSHORT ARR_XVEC = XPin(kArr, u"xVec");

    // xVec must be a vector of doubles with room for one (checked before the inputs); unless
    // warm it is zeroed and given the length one.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// VTOR: y1..yn (n at most 8) := the elements from offset on of the vector that uVec
// references; 0.0 for elements outside its length, or all of them without a vector. The
// outputs after yn keep their values.
class VTOR : public XBlockDef<VTOR> {
public:
    static constexpr auto kIn = XIns(vec::RefIn(u"uVec"), vec::kN, vec::kOffset);
    static constexpr auto kOut =
        XOuts(vec::YOut(u"y1"), vec::YOut(u"y2"), vec::YOut(u"y3"), vec::YOut(u"y4"),
              vec::YOut(u"y5"), vec::YOut(u"y6"), vec::YOut(u"y7"), vec::YOut(u"y8"));
    static constexpr XClassDef kDef = {u"VTOR", XLibClsid(0x5D2), 37461, kLibMatrix, 0};
    static constexpr XSHORT IN_UVEC = XPin(kIn, u"uVec"), IN_N = XPin(kIn, u"n"),
                            IN_OFFSET = XPin(kIn, u"offset");
    static constexpr XSHORT OUT_Y1 = XPinRun(kOut, u"y", 1, 8);

    // The vector uVec references, if any, is checked.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SWVMR: yRef := uRef(iSW) for iSW 0..7, else a null reference.
class SWVMR : public XBlockDef<SWVMR> {
public:
    static constexpr auto kIn =
        XIns(vec::RefIn(u"uRef0"), vec::RefIn(u"uRef1"), vec::RefIn(u"uRef2"),
             vec::RefIn(u"uRef3"), vec::RefIn(u"uRef4"), vec::RefIn(u"uRef5"),
             vec::RefIn(u"uRef6"), vec::RefIn(u"uRef7"),
             XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)));
    static constexpr auto kOut = XOuts(vec::RefOut(u"yRef"));
    static constexpr XClassDef kDef = {u"SWVMR", XLibClsid(0x5A1), 37451, kLibMatrix, 0};
    static constexpr XSHORT IN_UREF0 = XPinRun(kIn, u"uRef", 0, 8), IN_ISW = XPin(kIn, u"iSW");
    static constexpr XSHORT OUT_YREF = XPin(kOut, u"yRef");

    XSHORT Step();
};
