// Vector blocks: class constants and cycle.
#include "VectorBlocks.h"

#include <cstdint>
#include <cstring>

#include "ArrPins.h"
#include "BasicLib.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"

namespace {

#define REF_IN(name) XInPin(name, XIF_CONNECTABLE, XTM_REFERENCE, XAVDef(XAviOfType(XAV_REFERENCE)))
#define REF_OUT(name) XOutPin(name, XAVDef(XAviOfType(XAV_REFERENCE)))
#define U_IN(name) XInPin(name, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0))
#define Y_OUT(name) XOutPin(name, XAVDefDouble(0.0))
#define N_IN XInPinR(u"n", XIF_PARAM, XTM_INTEGER, 1, 8, XAVDefLong(8))
#define OFFSET_IN XInPin(u"offset", XIF_PARAM, XTM_INTEGER, XAVDefLong(0))

// Inputs written into or outputs read from a vector at most; references switched.
constexpr XLONG kMaxItems = 8;

// The array a reference pin holds; null for a null reference or a pin of another type.
inline _XABV* RefOf(const _XAV* p)
{
    return XAVType(p) == XAV_REFERENCE ? static_cast<_XABV*>(XAVGetRef(p)) : nullptr;
}
// Stores a reference in a reference pin (a pin configured with another type is left alone).
inline void SetRef(_XAV* p, _XABV* pArr)
{
    if (XAVType(p) == XAV_REFERENCE)
        XAVSetRef(p, pArr);
}

// A vector holds Double elements and has data: 0, -209 or -213.
inline XSHORT CheckVector(const _XABV* pVec) { return XArrCheckGeometry(pVec, XAV_DOUBLE, 0); }
// Capacity of a checked vector in elements.
inline XLONG Capacity(const _XABV* pVec) { return pVec->lByteSize / pVec->nElemSize; }
// Length of a checked vector in elements (never beyond the capacity), -1 when it has none.
inline XLONG Length(const _XABV* pVec)
{
    if (pVec->lTail != 0)
        return -1;
    const XLONG l = pVec->lHead / pVec->nElemSize;
    return l > Capacity(pVec) ? Capacity(pVec) : l;
}
inline void SetLength(_XABV* pVec, XLONG lCount)
{
    pVec->lTail = 0;
    pVec->lHead = lCount * pVec->nElemSize;
}
// Element i (0 <= i < capacity) of a checked vector; the data may lie on any boundary.
inline double GetElem(const _XABV* pVec, XLONG i)
{
    double v;
    std::memcpy(&v, XArrItem(pVec, i), sizeof(v));
    return v;
}
inline void SetElem(const _XABV* pVec, XLONG i, double v)
{
    std::memcpy(XArrItem(pVec, i), &v, sizeof(v));
}
// The count of items n, at most 8.
inline XLONG Items(const XBlock* b, XSHORT nIn)
{
    const XLONG n = XInLong(b, nIn);
    return n > kMaxItems ? kMaxItems : n;
}
// The referenced vector of an input checked: 0 also when the input holds no reference.
inline XSHORT CheckRef(const XBlock* b, XSHORT nIn)
{
    const _XABV* pVec = RefOf(&b->GetInAddr(nIn)->xav);
    return pVec != nullptr ? CheckVector(pVec) : static_cast<XSHORT>(XR_OK);
}

}  // namespace

// ---- RTOV -------------------------------------------------------------------------------------

const _XII RTOV::s_aRTOVInInit[] = {
    REF_IN(u"uVec"), U_IN(u"u1"), U_IN(u"u2"), U_IN(u"u3"), U_IN(u"u4"), U_IN(u"u5"),
    U_IN(u"u6"),     U_IN(u"u7"), U_IN(u"u8"),
    XInPin(u"capacity", XIF_PARAM | XIF_INIT_ONLY, XTM_INTEGER, XAVDefLong(8)),
    OFFSET_IN, N_IN,
};
const _XOI RTOV::s_aRTOVOutInit[] = {REF_OUT(u"yVec")};
const _XABI RTOV::s_aRTOVArrInit[] = {XArrPin(u"xVec", 0, XAV_DOUBLE, kMaxItems)};
XBLOCK_DEFINE(RTOV, u"RTOV", XLibClsid(0x5D1), 37415, kLibMatrix, 0, In, Out, Arr);

XSHORT RTOV::Init(XBYTE bWarm)
{
    _XABV* pOwn = GetArrAddr(ARR_XVEC);
    XSHORT r = XArrCheckGeometry(pOwn, XAV_DOUBLE, 1);
    if (r != XR_OK)
        return r;
    if (!bWarm) {
        std::memset(pOwn->pData, 0, static_cast<size_t>(pOwn->lByteSize));
        SetLength(pOwn, 1);
    }
    r = InitInputs();
    return r != XR_OK ? r : CheckRef(this, IN_UVEC);
}

XSHORT RTOV::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XABV* pVec = RefOf(&GetInAddr(IN_UVEC)->xav);
    const XSHORT r = pVec != nullptr ? CheckVector(pVec)
                                     : XArrCheckGeometry(pVec = GetArrAddr(ARR_XVEC), XAV_DOUBLE, 1);
    if (r != XR_OK)
        return r;
    SetRef(GetOutAddr(OUT_YVEC), pVec);
    const XLONG k = Items(this, IN_N);
    const int64_t offset = XInLong(this, IN_OFFSET);
    const XLONG cap = Capacity(pVec);
    if (cap < offset + k)
        SetLength(pVec, cap);
    else if (Length(pVec) < offset + k)
        SetLength(pVec, static_cast<XLONG>(offset + k));
    for (XLONG i = k - 1; i >= 0 && offset + i >= 0; --i) {
        if (offset + i < cap)
            SetElem(pVec, static_cast<XLONG>(offset + i),
                    XPinDouble(&GetInAddr(static_cast<XSHORT>(IN_U1 + i))->xav));
    }
    return XR_OK;
}

// ---- VTOR -------------------------------------------------------------------------------------

const _XII VTOR::s_aVTORInInit[] = {REF_IN(u"uVec"), N_IN, OFFSET_IN};
const _XOI VTOR::s_aVTOROutInit[] = {
    Y_OUT(u"y1"), Y_OUT(u"y2"), Y_OUT(u"y3"), Y_OUT(u"y4"),
    Y_OUT(u"y5"), Y_OUT(u"y6"), Y_OUT(u"y7"), Y_OUT(u"y8"),
};
XBLOCK_DEFINE(VTOR, u"VTOR", XLibClsid(0x5D2), 37461, kLibMatrix, 0, In, Out);

XSHORT VTOR::Init(XBYTE)
{
    const XSHORT r = InitInputs();
    return r != XR_OK ? r : CheckRef(this, IN_UVEC);
}

XSHORT VTOR::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    if (XSHORT r = CheckRef(this, IN_UVEC); r != XR_OK)
        return r;
    const _XABV* pVec = RefOf(&GetInAddr(IN_UVEC)->xav);
    const XLONG k = Items(this, IN_N);
    const int64_t offset = XInLong(this, IN_OFFSET);
    const XLONG len = pVec != nullptr ? Length(pVec) : -1;
    for (XLONG i = k - 1; i >= 0; --i) {
        const int64_t idx = offset + i;
        const double y = idx >= 0 && idx < len ? GetElem(pVec, static_cast<XLONG>(idx)) : 0.0;
        XSetPinDouble(GetOutAddr(static_cast<XSHORT>(OUT_Y1 + i)), y);
    }
    return XR_OK;
}

// ---- SWVMR ------------------------------------------------------------------------------------

const _XII SWVMR::s_aSWVMRInInit[] = {
    REF_IN(u"uRef0"), REF_IN(u"uRef1"), REF_IN(u"uRef2"), REF_IN(u"uRef3"),
    REF_IN(u"uRef4"), REF_IN(u"uRef5"), REF_IN(u"uRef6"), REF_IN(u"uRef7"),
    XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
};
const _XOI SWVMR::s_aSWVMROutInit[] = {REF_OUT(u"yRef")};
XBLOCK_DEFINE(SWVMR, u"SWVMR", XLibClsid(0x5A1), 37451, kLibMatrix, 0, In, Out);

XSHORT SWVMR::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const XLONG sw = XInLong(this, IN_ISW);
    _XABV* pRef = sw >= 0 && sw < kMaxItems
                      ? RefOf(&GetInAddr(static_cast<XSHORT>(IN_UREF0 + sw))->xav)
                      : nullptr;
    SetRef(GetOutAddr(OUT_YREF), pRef);
    return XR_OK;
}
