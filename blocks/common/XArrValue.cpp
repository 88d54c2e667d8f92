// Array-value helpers of the block libraries.
#include "common/XArrValue.h"

#include <cstring>

namespace {

// The any-value types that an element type word names (bits 15 to 12 only).
constexpr XWORD kElemTypeMask = 0xF000;

inline XBYTE* ItemAt(const _XABV* pArr, XLONG lOffset) { return pArr->pData + lOffset; }

// True when the elements are numbers (Bool to Error) of at most 8 bytes: only those pass
// through a double. Other element types (texts, references, any-values) would make the
// conversion follow a pointer read from the data, or overrun the 8-byte value.
inline bool IsNumericRing(const _XABV* pArr)
{
    const XSHORT nType = XAviType(pArr->avi);
    return nType >= XAV_BOOL && nType <= XAV_ERROR && pArr->nElemSize > 0 &&
           pArr->nElemSize <= static_cast<XSHORT>(sizeof(XAVValue));
}

}  // namespace

void* XArrItem(const _XABV* pArr, XLONG i)
{
    return ItemAt(pArr, i * static_cast<XLONG>(pArr->nElemSize));
}

double* XArrItemD(const _XABV* pArr, XLONG i) { return static_cast<double*>(XArrItem(pArr, i)); }
XBYTE* XArrItemByte(const _XABV* pArr, XLONG i) { return static_cast<XBYTE*>(XArrItem(pArr, i)); }
XSHORT* XArrItemShort(const _XABV* pArr, XLONG i)
{
    return static_cast<XSHORT*>(XArrItem(pArr, i));
}
XBOOL* XArrItemBool(const _XABV* pArr, XLONG i) { return static_cast<XBOOL*>(XArrItem(pArr, i)); }
void** XArrItemRef(const _XABV* pArr, XLONG i) { return static_cast<void**>(XArrItem(pArr, i)); }

void* XBufItem(const _XABV* pArr, XLONG i)
{
    XLONG lOffset = i * static_cast<XLONG>(pArr->nElemSize);
    if (i < 0) {
        lOffset += pArr->lHead;
        if (lOffset < 0)
            lOffset += pArr->lByteSize;
    } else {
        lOffset += pArr->lTail;
        if (lOffset >= pArr->lByteSize)
            lOffset -= pArr->lByteSize;
    }
    return ItemAt(pArr, lOffset);
}

double* XBufItemD(const _XABV* pArr, XLONG i) { return static_cast<double*>(XBufItem(pArr, i)); }

XSHORT XPushDouble(_XABV* pArr, double v)
{
    if (!IsNumericRing(pArr))
        return XR_INVALID_VAR_TYPE;
    _XAV tmp{};
    tmp.avi = static_cast<XWORD>(pArr->avi & kElemTypeMask);
    XSHORT r = XDouble2AnyVar(&tmp, v);
    // The element is the first element-size bytes of the value (little-endian memory:
    // the low bytes of an integer).
    XBYTE aValue[sizeof(tmp.av)];
    std::memcpy(aValue, &tmp.av, sizeof(aValue));
    XPushBuff(pArr, aValue);
    return r;
}

XSHORT XPopDouble(_XABV* pArr, double* pOut)
{
    if (!IsNumericRing(pArr)) {
        XPopBuff(pArr, nullptr);
        *pOut = 0.0;
        return XR_INVALID_VAR_TYPE;
    }
    _XAV elem{};
    elem.avi = static_cast<XWORD>(pArr->avi & kElemTypeMask);
    _XAV dbl{};
    dbl.avi = XAviOfType(XAV_DOUBLE);
    XBYTE aValue[sizeof(elem.av)] = {};
    XPopBuff(pArr, aValue);
    std::memcpy(&elem.av, aValue, sizeof(aValue));
    XSHORT r = AnyVar2AnyVar(&dbl, &elem);
    *pOut = XAVGetDouble(&dbl);
    return r;
}

void XBufReset(_XABV* pArr)
{
    pArr->avi = static_cast<XWORD>(pArr->avi & ~XAE_FULL);
    pArr->lHead = -1;
    pArr->lTail = -1;
    ++pArr->wTailCnt;
}

void ZeroAnyVar(_XAV* pAV) { *pAV = _XAV{}; }
