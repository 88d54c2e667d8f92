// Vector blocks: the cycle (pins and class constants are in the header).
#include "VectorBlocks.h"

#include <cstdint>
#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"

template class XBlockDef<RTOV>;
template class XBlockDef<VTOR>;
template class XBlockDef<SWVMR>;

namespace {

using vec::kMaxItems;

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
    const _XABV* pVec = XInRef(b, nIn);
    return pVec != nullptr ? CheckVector(pVec) : static_cast<XSHORT>(XR_OK);
}

}  // namespace

// ---- RTOV -------------------------------------------------------------------------------------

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

XSHORT RTOV::Step()
{
    _XABV* pVec = XInRef(this, IN_UVEC);
    const XSHORT r = pVec != nullptr ? CheckVector(pVec)
                                     : XArrCheckGeometry(pVec = GetArrAddr(ARR_XVEC), XAV_DOUBLE, 1);
    if (r != XR_OK)
        return r;
    XSetOutRef(this, OUT_YVEC, pVec);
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
                    XInDouble(this, static_cast<XSHORT>(IN_U1 + i)));
    }
    return XR_OK;
}

// ---- VTOR -------------------------------------------------------------------------------------

XSHORT VTOR::Start(XBYTE) { return CheckRef(this, IN_UVEC); }

XSHORT VTOR::Step()
{
    if (XSHORT r = CheckRef(this, IN_UVEC); r != XR_OK)
        return r;
    const _XABV* pVec = XInRef(this, IN_UVEC);
    const XLONG k = Items(this, IN_N);
    const int64_t offset = XInLong(this, IN_OFFSET);
    const XLONG len = pVec != nullptr ? Length(pVec) : -1;
    for (XLONG i = k - 1; i >= 0; --i) {
        const int64_t idx = offset + i;
        const double y = idx >= 0 && idx < len ? GetElem(pVec, static_cast<XLONG>(idx)) : 0.0;
        XSetOutDouble(this, static_cast<XSHORT>(OUT_Y1 + i), y);
    }
    return XR_OK;
}

// ---- SWVMR ------------------------------------------------------------------------------------

XSHORT SWVMR::Step()
{
    const XLONG sw = XInLong(this, IN_ISW);
    _XABV* pRef = sw >= 0 && sw < kMaxItems
                      ? XInRef(this, static_cast<XSHORT>(IN_UREF0 + sw))
                      : nullptr;
    XSetOutRef(this, OUT_YREF, pRef);
    return XR_OK;
}
