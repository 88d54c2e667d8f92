// Array variables: ring and plain access to the data of an array pin.
#include "streams/XArrVar.h"

#include <cstring>

#include "platform/XStrings.h"

namespace {

// True when the header describes its data for positions counted in units of nUnit bytes:
// data present, byte size a positive multiple of the unit, each position -1 or a unit
// boundary inside the data.
bool RingOk(const _XABV* p, XLONG nUnit)
{
    if (p->pData == nullptr || nUnit <= 0 || p->lByteSize <= 0 || p->lByteSize % nUnit != 0)
        return false;
    auto posOk = [&](XLONG x) { return x == -1 || (x >= 0 && x < p->lByteSize && x % nUnit == 0); };
    return posOk(p->lHead) && posOk(p->lTail);
}

bool IsEmpty(const _XABV* p) { return p->lHead < 0 || p->lTail < 0; }

// Units present between lTail and lHead in a ring of nSize units (all of them when equal).
XLONG Present(XLONG lHead, XLONG lTail, XLONG nSize)
{
    if (lHead < 0 || lTail < 0) return 0;
    if (lHead == lTail) return nSize;
    return lHead > lTail ? lHead - lTail : lHead + nSize - lTail;
}

// Marks the buffer full after a push that brought lHead onto lTail; stops it when asked.
void MarkFullIfMet(_XABV* p)
{
    if (p->lHead != p->lTail) return;
    p->avi |= XAE_FULL;
    if (p->avi & XAE_STOP_FULL) p->avi = static_cast<XWORD>(p->avi & ~XAE_ACTIVE);
}

// Width of an element value that XArrGetItem/XArrSetItem move; 0 for other types.
int ValueWidth(XSHORT nType)
{
    switch (nType) {
    case XAV_BOOL:
    case XAV_BYTE: return 1;
    case XAV_SHORT:
    case XAV_WORD: return 2;
    case XAV_LONG:
    case XAV_DWORD:
    case XAV_FLOAT: return 4;
    case XAV_DOUBLE:
    case XAV_TIME:
    case XAV_LARGE: return 8;
    default: return 0;
    }
}

// Characters of a character ring are read and written by memcpy: the data need not be
// aligned for char16_t.
XCHAR GetChar(const _XABV* p, XLONG i)
{
    XCHAR c;
    std::memcpy(&c, p->pData + 2 * i, sizeof c);
    return c;
}

void SetChar(_XABV* p, XLONG i, XCHAR c) { std::memcpy(p->pData + 2 * i, &c, sizeof c); }

// Character capacity of a character ring, or 0 when the header does not describe one.
XLONG CharRing(const _XABV* p)
{
    if (p->pData == nullptr || p->lByteSize < 2) return 0;
    XLONG nCap = p->lByteSize / 2;
    auto posOk = [&](XLONG x) { return x == -1 || (x >= 0 && x < nCap); };
    return (posOk(p->lHead) && posOk(p->lTail)) ? nCap : 0;
}

// Byte offset of element i checked against the data; -1 when the index or the header is bad.
XLONG CheckedOffset(const _XABV* p, XLONG i, int nWidth)
{
    XLONG nRes = (p->wFlags & XAF_RING) ? XArrCheckItem(p, i) : (i >= 0 && i < XArrCapacity(p) ? 0 : -1);
    if (nRes != 0) return -1;
    int64_t off = (p->wFlags & XAF_RING) ? XArrItemAddr(p, i) - p->pData
                                          : static_cast<int64_t>(i) * p->nElemSize;
    if (p->pData == nullptr || p->nElemSize < nWidth || off < 0 || off + nWidth > p->lByteSize)
        return -1;
    return static_cast<XLONG>(off);
}

}  // namespace

extern "C" {

XLONG XArrCapacity(const _XABV* pArr)
{
    return (pArr->nElemSize > 0 && pArr->lByteSize > 0) ? pArr->lByteSize / pArr->nElemSize : 0;
}

XLONG XArrItemCount(const _XABV* pArr)
{
    if (pArr->lHead < 0 || pArr->nElemSize <= 0) return 0;
    XLONG n = (pArr->lHead - pArr->lTail) / pArr->nElemSize;
    if (pArr->lTail >= pArr->lHead) n += XArrCapacity(pArr);
    return n;
}

void XArrSetEmpty(_XABV* pArr)
{
    pArr->avi = static_cast<XWORD>(pArr->avi & ~XAE_FULL);
    pArr->lHead = -1;
    pArr->lTail = -1;
    ++pArr->wTailCnt;
}

XBYTE* XArrItemAddr(const _XABV* pArr, XLONG i)
{
    int64_t off;
    if (i >= 0) {
        off = static_cast<int64_t>(pArr->lTail) + static_cast<int64_t>(i) * pArr->nElemSize;
        if (off >= pArr->lByteSize) off -= pArr->lByteSize;
    } else {
        off = static_cast<int64_t>(pArr->lHead) + static_cast<int64_t>(i) * pArr->nElemSize;
        if (off < 0) off += pArr->lByteSize;
    }
    return pArr->pData + off;
}

void XPushBuff(_XABV* pArr, const void* pElem)
{
    if (!(pArr->avi & XAE_ACTIVE) || pElem == nullptr || !RingOk(pArr, pArr->nElemSize)) return;
    const XLONG nSize = pArr->nElemSize;
    if (pArr->lHead < 0) pArr->lHead = 0;
    bool bFull = pArr->lTail == pArr->lHead;
    if (pArr->lTail < 0) pArr->lTail = 0;
    std::memcpy(pArr->pData + pArr->lHead, pElem, static_cast<size_t>(nSize));
    if (bFull) {  // the oldest element was just overwritten
        pArr->lTail += nSize;
        if (pArr->lTail >= pArr->lByteSize) {
            pArr->lTail = 0;
            ++pArr->wTailCnt;
        }
    }
    pArr->lHead += nSize;
    if (pArr->lHead >= pArr->lByteSize) pArr->lHead = 0;
    MarkFullIfMet(pArr);
}

void XPopBuff(_XABV* pArr, void* pElem)
{
    if (!(pArr->avi & XAE_ACTIVE) || !RingOk(pArr, pArr->nElemSize) || IsEmpty(pArr)) return;
    const XLONG nSize = pArr->nElemSize;
    if (pElem != nullptr)
        std::memcpy(pElem, pArr->pData + pArr->lTail, static_cast<size_t>(nSize));
    pArr->lTail += nSize;
    if (pArr->lTail >= pArr->lByteSize) {
        pArr->lTail = 0;
        ++pArr->wTailCnt;
    }
    if (pArr->lTail == pArr->lHead) XArrSetEmpty(pArr);
}

void XPushXUnknown(_XABV* pArr, const void* pBytes, XLONG n)
{
    if (!(pArr->avi & XAE_ACTIVE) || pBytes == nullptr || n <= 0 || !RingOk(pArr, 1) ||
        n > pArr->lByteSize)
        return;
    const XLONG nSize = pArr->lByteSize;
    XLONG nFree = nSize - Present(pArr->lHead, pArr->lTail, nSize);
    if (pArr->lHead < 0) pArr->lHead = 0;
    if (pArr->lTail < 0) pArr->lTail = 0;
    const XBYTE* pSrc = static_cast<const XBYTE*>(pBytes);
    XLONG nFirst = nSize - pArr->lHead < n ? nSize - pArr->lHead : n;
    std::memcpy(pArr->pData + pArr->lHead, pSrc, static_cast<size_t>(nFirst));
    std::memcpy(pArr->pData, pSrc + nFirst, static_cast<size_t>(n - nFirst));
    if (n > nFree) {  // the oldest n - free bytes were overwritten
        pArr->lTail += n - nFree;
        if (pArr->lTail >= nSize) {
            pArr->lTail -= nSize;
            ++pArr->wTailCnt;
        }
    }
    pArr->lHead += n;
    if (pArr->lHead >= nSize) pArr->lHead -= nSize;
    MarkFullIfMet(pArr);
}

void XPopXUnknown(_XABV* pArr, void* pBytes, XLONG n)
{
    if (!(pArr->avi & XAE_ACTIVE) || n <= 0 || !RingOk(pArr, 1) || IsEmpty(pArr)) return;
    const XLONG nSize = pArr->lByteSize;
    if (n > Present(pArr->lHead, pArr->lTail, nSize)) return;
    if (pBytes != nullptr) {
        XBYTE* pDst = static_cast<XBYTE*>(pBytes);
        XLONG nFirst = nSize - pArr->lTail < n ? nSize - pArr->lTail : n;
        std::memcpy(pDst, pArr->pData + pArr->lTail, static_cast<size_t>(nFirst));
        std::memcpy(pDst + nFirst, pArr->pData, static_cast<size_t>(n - nFirst));
    }
    pArr->lTail += n;
    if (pArr->lTail >= nSize) {
        pArr->lTail -= nSize;
        ++pArr->wTailCnt;
    }
    if (pArr->lTail == pArr->lHead) XArrSetEmpty(pArr);
}

XCHAR* XPushString(_XABV* pArr, const XCHAR* sText)
{
    if (!(pArr->avi & XAE_ACTIVE) || sText == nullptr) return nullptr;
    const XLONG nCap = CharRing(pArr);
    const XLONG nLen = xstrlen(sText);
    if (nCap == 0 || nLen + 1 > nCap) return nullptr;
    if (pArr->lHead < 0) pArr->lHead = 0;
    bool bReached = pArr->lTail == pArr->lHead;
    if (pArr->lTail < 0) pArr->lTail = 0;
    const XLONG lOldTail = pArr->lTail;
    const XLONG lStart = pArr->lHead;
    for (XLONG k = 0; k < nLen; ++k) {
        SetChar(pArr, pArr->lHead, sText[k]);
        if (++pArr->lHead == nCap) pArr->lHead = 0;
        if (pArr->lHead == pArr->lTail) bReached = true;
    }
    // The overwritten text ended exactly where our terminator goes?
    bool bExact = bReached && GetChar(pArr, pArr->lHead) == 0;
    SetChar(pArr, pArr->lHead, 0);
    if (++pArr->lHead == nCap) pArr->lHead = 0;
    if (!bReached) return const_cast<XCHAR*>(sText);
    XLONG lTail = pArr->lHead;
    if (!bExact) {
        // Skip the rest of the partly overwritten text and its terminator; when no older
        // complete text is left, our own text is the oldest.
        lTail = lStart;
        for (XLONG k = 0; k < nCap - (nLen + 1); ++k) {
            XLONG p = (pArr->lHead + k) % nCap;
            if (GetChar(pArr, p) == 0) {
                lTail = (p + 1) % nCap;
                break;
            }
        }
    }
    XLONG nMoved = (lTail - lOldTail + nCap) % nCap;
    if (nMoved == 0) nMoved = nCap;
    if (lOldTail + nMoved >= nCap) ++pArr->wTailCnt;
    pArr->lTail = lTail;
    return const_cast<XCHAR*>(sText);
}

XCHAR* XPopString(_XABV* pArr, XCHAR* sDest, XLONG nMaxLength)
{
    if (!(pArr->avi & XAE_ACTIVE) || sDest == nullptr || nMaxLength < 0) return nullptr;
    const XLONG nCap = CharRing(pArr);
    if (nCap == 0 || IsEmpty(pArr)) {
        sDest[0] = 0;
        return nullptr;
    }
    XLONG nLimit = Present(pArr->lHead, pArr->lTail, nCap);
    if (nLimit > nMaxLength + 1) nLimit = nMaxLength + 1;
    XLONG k = 0;
    for (; k < nLimit; ++k) {
        XCHAR c = GetChar(pArr, (pArr->lTail + k) % nCap);
        sDest[k] = c;
        if (c == 0) break;
    }
    if (k == nLimit) {  // no terminator within the room (or within the ring)
        sDest[0] = 0;
        return nullptr;
    }
    pArr->lTail += k + 1;
    if (pArr->lTail >= nCap) {
        pArr->lTail -= nCap;
        ++pArr->wTailCnt;
    }
    if (pArr->lTail == pArr->lHead) XArrSetEmpty(pArr);
    return sDest;
}

XSHORT XArrCheckIndex(const _XABV* pArr, XLONG i)
{
    XLONG nCap = XArrCapacity(pArr);
    if (i >= 0 && i < nCap) return XR_OK;
    if ((pArr->wFlags & XAF_RING) && i < 0 && i >= -nCap) return XR_OK;
    return XR_RANGE_CHECK;
}

XSHORT XArrCheckItem(const _XABV* pArr, XLONG i)
{
    XLONG nCap = XArrCapacity(pArr);
    if (!(pArr->wFlags & XAF_RING)) return (i >= 0 && i < nCap) ? XR_OK : XR_RANGE_CHECK;
    if (pArr->lHead < 0 || pArr->lTail < 0) return XR_RANGE_CHECK;
    XLONG n = XArrItemCount(pArr);
    if (n > nCap) n = nCap;
    if ((i >= 0 && i < n) || (i < 0 && i >= -n)) return XR_OK;
    return XR_RANGE_CHECK;
}

XSHORT XArrGetItem(const _XABV* pArr, XLONG i, _XAV* pValue)
{
    XSHORT nType = XAviType(pArr->avi);
    int nWidth = ValueWidth(nType);
    XLONG off = CheckedOffset(pArr, i, nWidth);
    if (off < 0) return XR_RANGE_CHECK;
    if (nWidth == 0) {
        pValue->avi = 0xB0C0;
        pValue->av.xLarge = 0;
        pValue->av.xError = XR_INVALID_VAR_TYPE;
        return XR_ASSERTION;
    }
    pValue->avi = pArr->avi;
    pValue->av.xLarge = 0;
    std::memcpy(pValue->av.aBytes, pArr->pData + off, static_cast<size_t>(nWidth));
    return XR_OK;
}

XSHORT XArrSetItem(const _XAV* pValue, _XABV* pArr, XLONG i)
{
    XSHORT nType = XAviType(pArr->avi);
    int nWidth = ValueWidth(nType);
    XLONG off = CheckedOffset(pArr, i, nWidth);
    if (off < 0) return XR_RANGE_CHECK;
    if (nWidth == 0) return XR_ASSERTION;
    _XAV t;
    t.avi = pArr->avi;
    t.cap = 0;
    t.av.xLarge = 0;
    XRESULT nRes = AnyVar2AnyVar(&t, pValue);
    if (XIsError(nRes)) return nRes;
    std::memcpy(pArr->pData + off, t.av.aBytes, static_cast<size_t>(nWidth));
    return XR_OK;
}

}  // extern "C"
