// Array variables in a typed stream: the 22-byte header and the element data.
//
// The data of an array is addressed as a ring of lByteSize bytes: a range that passes the
// end of the data continues at its start. Elements travel by their type: raw bytes for
// Bool, Byte and code 0; 2, 4 or 8-byte big-endian numbers; whole any-values for code 15;
// nothing for Large, String, Reference and code 14 (only their count is written).
#include <algorithm>
#include <cstring>

#include "platform/XStrings.h"
#include "streams/GMemStream.h"
#include "streams/XArrVar.h"
#include "streams/XBigEndian.h"

namespace {

// How the elements of a type code travel.
enum class ElemForm { Raw, Swap, AnyVar, None };

struct ElemRule {
    ElemForm form;
    XSHORT width;  // bytes per element in memory and on the wire (0: any size >= 1)
};

ElemRule RuleOf(XSHORT nType)
{
    switch (nType) {
    case XAV_EMPTY:
    case XAV_BOOL:
    case XAV_BYTE:
        return {ElemForm::Raw, 0};
    case XAV_SHORT:
    case XAV_WORD:
    case XAV_ERROR:
        return {ElemForm::Swap, 2};
    case XAV_LONG:
    case XAV_DWORD:
    case XAV_FLOAT:
        return {ElemForm::Swap, 4};
    case XAV_DOUBLE:
    case XAV_TIME:
        return {ElemForm::Swap, 8};
    case XAV_LARGE:
        return {ElemForm::None, 8};
    case XAV_ANYVAR:
        return {ElemForm::AnyVar, static_cast<XSHORT>(sizeof(_XAV))};
    default:  // String, Reference, 14
        return {ElemForm::None, 0};
    }
}

// Field access in one place, so that the header layout can change without touching the
// coding below.
inline XSHORT ElemType(const _XABV* p) { return static_cast<XSHORT>(p->avi >> 12); }
inline XBYTE* Data(const _XABV* p) { return p->pData; }

// Element data moves through a scratch buffer in pieces of this many bytes.
constexpr XLONG kChunk = 240;  // a multiple of 2, 4, 8 and 12

// Copies n bytes between the ring of the array (from byte offset off) and a flat buffer.
void RingToFlat(const _XABV* p, XLONG off, XBYTE* dst, XLONG n)
{
    XLONG first = std::min(n, p->lByteSize - off);
    std::memcpy(dst, Data(p) + off, static_cast<size_t>(first));
    if (n > first)
        std::memcpy(dst + first, Data(p), static_cast<size_t>(n - first));
}

void FlatToRing(_XABV* p, XLONG off, const XBYTE* src, XLONG n)
{
    XLONG first = std::min(n, p->lByteSize - off);
    std::memcpy(Data(p) + off, src, static_cast<size_t>(first));
    if (n > first)
        std::memcpy(Data(p), src + first, static_cast<size_t>(n - first));
}

// Turns w-byte host values into big-endian (or back: the operation is its own inverse).
void SwapElements(XBYTE* b, XLONG n, XSHORT w)
{
    for (XLONG i = 0; i + w <= n; i += w)
        std::reverse(b + i, b + i + w);
}

// True when the host stores numbers least significant byte first.
inline bool HostIsLittle()
{
    const uint16_t one = 1;
    XBYTE b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// A data range the array can serve: offset inside the data and on an element boundary,
// count not above it, whole elements (in a data size of whole elements) for the types that
// travel element by element.
bool RangeFits(const _XABV* p, XLONG lOffset, XLONG lCount)
{
    if (lCount < 0)
        return false;
    if (lCount == 0)
        return true;
    if (!p->pData || p->lByteSize <= 0 || lOffset < 0 || lOffset >= p->lByteSize ||
        lCount > p->lByteSize)
        return false;
    // The offset (a client's value) must start an element: an element written from the
    // middle of another would split values, and for any-value elements a text pointer.
    if (p->nElemSize > 0 && lOffset % p->nElemSize != 0)
        return false;
    ElemRule rule = RuleOf(ElemType(p));
    if (rule.form == ElemForm::Swap || rule.form == ElemForm::AnyVar)
        return p->nElemSize == rule.width && lCount % rule.width == 0 && p->lByteSize % rule.width == 0;
    return true;
}

}  // namespace

// ---- Header -----------------------------------------------------------------------------

XLONG GMemStream::WriteXARR(const _XABV* p)
{
    const XSHORT es = p->nElemSize;
    auto inElements = [es](XLONG lBytes) -> XLONG {
        if (lBytes < 0)
            return -1;
        return es > 0 ? lBytes / es : 0;
    };
    XWORD wFlags = p->wFlags;
    XWORD wAvi = p->avi;
    XWORD wCnt = p->wTailCnt;
    XSHORT nSize = es;
    XSHORT nRows = p->nRows;
    XLONG lCap = es > 0 && p->lByteSize > 0 ? p->lByteSize / es : 0;
    XLONG lHead = inElements(p->lHead);
    XLONG lTail = inElements(p->lTail);
    XLONG n = WriteXW(&wFlags);
    n += WriteXW(&wAvi);
    n += WriteXW(&wCnt);
    n += WriteXS(&nSize);
    n += WriteXS(&nRows);
    n += WriteXL(&lCap);
    n += WriteXL(&lHead);
    n += WriteXL(&lTail);
    return Return(n);
}

XLONG GMemStream::ReadXARR(_XABV* p)
{
    XWORD wFlags, wAvi, wCnt;
    XSHORT nSize, nRows;
    XLONG lCap, lHead, lTail;
    XLONG n = ReadXW(&wFlags);
    n += ReadXW(&wAvi);
    n += ReadXW(&wCnt);
    n += ReadXS(&nSize);
    n += ReadXS(&nRows);
    n += ReadXL(&lCap);
    n += ReadXL(&lHead);
    n += ReadXL(&lTail);
    if (n != 22)
        return Return(n);

    const XSHORT nType = static_cast<XSHORT>(wAvi >> 12);
    const ElemRule rule = RuleOf(nType);
    if (nType == XAV_ANYVAR)
        nSize = rule.width;  // whole any-values: the in-memory size, whatever the stream says

    // The header must describe memory the array can really address.
    bool bOk = nSize >= 0 && lCap >= 0;
    if (bOk && lCap > 0) {
        bOk = nSize >= 1 && (rule.width == 0 || nSize == rule.width) &&
              static_cast<int64_t>(nSize) * lCap <= 0x7FFFFFFF;
    }
    // Positions: -1 (empty) or inside the data; the head may stand at the end only for a
    // plain array filled from its start (a full vector, also with the buffer bit: push and
    // pop refuse such a header), never for a ring or a buffer whose tail has moved.
    const bool bRing = (wFlags & XAF_RING) || ((wAvi & XAE_ACTIVE) && lTail != 0);
    if (bOk)
        bOk = lHead >= -1 && lHead <= lCap && !(bRing && lCap > 0 && lHead == lCap);
    if (bOk)
        bOk = lTail >= -1 && (lTail < lCap || lTail == 0);
    if (!bOk)
        return StoreFormatError(XR_INVALID_FORMAT);

    p->wFlags = wFlags;
    p->avi = wAvi;
    p->wTailCnt = wCnt;
    p->nElemSize = nSize;
    p->nRows = nRows;
    p->lByteSize = nSize * lCap;
    p->lHead = lHead < 0 ? -1 : lHead * nSize;
    p->lTail = lTail < 0 ? -1 : lTail * nSize;
    return Return(n);
}

// ---- Data -------------------------------------------------------------------------------

XLONG GMemStream::WriteXARRData(const _XABV* p, XLONG lFrom, XLONG lTo)
{
    if (lFrom < 0)
        lFrom = p->lTail;
    if (lTo < 0)
        lTo = p->lHead;
    XLONG lBytes = 0;
    // A negative head or tail marks an empty buffer: only the count 0 is written.
    if (lTo >= 0 && lFrom >= 0 && p->lByteSize > 0) {
        if (lFrom >= p->lByteSize || lTo > p->lByteSize)
            return StoreFormatError(XR_INVALID_PARAM);
        lBytes = lFrom < lTo ? lTo - lFrom : lTo + p->lByteSize - lFrom;
    }
    XLONG lCount = p->nElemSize > 0 ? lBytes / p->nElemSize : 0;
    XLONG n = WriteXL(&lCount);
    if (lCount > 0) {
        XLONG r = WriteDataPart(p, lFrom, lCount * p->nElemSize);
        if (r < 0)
            return r;
        n += r;
    }
    return Return(n);
}

XLONG GMemStream::ReadXARRData(_XABV* p, XLONG lFrom, XLONG)
{
    XLONG lCount = 0;
    XLONG n = ReadXL(&lCount);
    if (n != 4)
        return Return(n);
    const int64_t bytes = static_cast<int64_t>(lCount) * p->nElemSize;
    if (lCount < 0 || (lCount > 0 && p->nElemSize <= 0) || bytes > p->lByteSize)
        return StoreFormatError(XR_INVALID_FORMAT);
    if (bytes > 0) {
        if (lFrom < 0)
            lFrom = p->lTail;
        XLONG r = ReadDataPart(p, lFrom, static_cast<XLONG>(bytes));
        if (r < 0)
            return r;
        n += r;
    }
    return Return(n);
}

XLONG GMemStream::WriteXARRDataPart(const _XABV* p, XLONG lOffset, XLONG lCount)
{
    return Return(WriteDataPart(p, lOffset, lCount));
}

XLONG GMemStream::ReadXARRDataPart(_XABV* p, XLONG lOffset, XLONG lCount)
{
    return Return(ReadDataPart(p, lOffset, lCount));
}

XLONG GMemStream::WriteDataPart(const _XABV* p, XLONG lOffset, XLONG lCount)
{
    if (!RangeFits(p, lOffset, lCount))
        return StoreFormatError(XR_INVALID_PARAM);
    const ElemRule rule = RuleOf(ElemType(p));
    if (lCount == 0 || rule.form == ElemForm::None)
        return 0;
    XBYTE buf[kChunk];
    XLONG done = 0;
    XLONG lWritten = 0;
    while (done < lCount) {
        XLONG k = std::min(lCount - done, kChunk);
        XLONG off = static_cast<XLONG>((static_cast<int64_t>(lOffset) + done) % p->lByteSize);
        RingToFlat(p, off, buf, k);
        if (rule.form == ElemForm::AnyVar) {
            for (XLONG i = 0; i < k; i += rule.width) {
                _XAV av;
                std::memcpy(&av, buf + i, sizeof(av));
                XLONG r = WriteXAV(&av);
                if (r < 0)
                    return r;
                lWritten += r;
            }
        } else {
            if (rule.form == ElemForm::Swap && HostIsLittle())
                SwapElements(buf, k, rule.width);
            if (!WriteBytes(buf, k))
                return lWritten;
            lWritten += k;
        }
        done += k;
    }
    return lWritten;
}

XLONG GMemStream::ReadDataPart(_XABV* p, XLONG lOffset, XLONG lCount)
{
    if (!RangeFits(p, lOffset, lCount))
        return StoreFormatError(XR_INVALID_FORMAT);
    const ElemRule rule = RuleOf(ElemType(p));
    if (lCount == 0 || rule.form == ElemForm::None)
        return 0;
    XBYTE buf[kChunk];
    XLONG done = 0;
    XLONG lRead = 0;
    while (done < lCount) {
        XLONG k = std::min(lCount - done, kChunk);
        XLONG off = static_cast<XLONG>((static_cast<int64_t>(lOffset) + done) % p->lByteSize);
        if (rule.form == ElemForm::AnyVar) {
            for (XLONG i = 0; i < k; i += rule.width) {
                _XAV av{};
                XLONG r = ReadXAV(&av);
                if (r < 0) {
                    // Texts of the elements read in this piece have no owner yet.
                    for (XLONG j = 0; j < i; j += rule.width) {
                        _XAV done_av;
                        std::memcpy(&done_av, buf + j, sizeof(done_av));
                        if (XAVType(&done_av) == XAV_STRING)
                            deletestr(XAVGetString(&done_av));
                    }
                    return r;
                }
                lRead += r;
                std::memcpy(buf + i, &av, sizeof(av));
            }
        } else {
            if (!ReadBytes(buf, k))
                return lRead;
            if (rule.form == ElemForm::Swap && HostIsLittle())
                SwapElements(buf, k, rule.width);
            lRead += k;
        }
        FlatToRing(p, off, buf, k);
        done += k;
    }
    return lRead;
}
