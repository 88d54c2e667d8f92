// Client methods for names, browsing, flags, values, arrays and groups.
#include <algorithm>
#include <new>
#include <vector>

#include "streams/XArrVar.h"
#include "blocks/XPins.h"
#include "items/DNamesAndIDs.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"

namespace {

constexpr XLONG kLockMs = 1;
// Room the runtime keeps in its stream beside the elements of an array reply.
constexpr XLONG kArrayReserve = 128;
// The largest element of an array (an any-value).
constexpr XLONG kMaxElemSize = 12;

// A time stamp of a reply, into *pTime when the caller asked for it (pTime may be null).
XLONG LoadStamp(GMemStream* s, _GTS* pTime)
{
    // The stamp is read even when nobody wants it, because its bytes count towards the reply size
    // that Exchange compares.
    _GTS ts = 0;
    return DLoad_XTSTAMP(s, pTime != nullptr ? pTime : &ts);
}

// Turns a value into an error value that carries nCode. The old content is cleared first, while
// its own type is still in place.
void SetErrorValue(_XAV* p, XSHORT nCode)
{
    ClearAnyVar(p);
    p->avi = XAviOfType(XAV_ERROR);
    XAVSetError(p, nCode);
}

// One exchange: the request (lSize bytes, written by write), then, when the runtime's result
// is not a failure, the reply read by read(stream, reply size). A reply whose size differs
// from what read took is dropped: -101. The stream's failure is returned with result -101.
template <class W, class R>
XSHORT Exchange(DCmdGenerator* g, XSHORT* pnResult, XWORD wCode, XLONG lSize, W write, R read)
{
    *pnResult = XR_ASSERTION;
    DXdgStream* s = g->GetStream();
    // Whatever an earlier command left in the stream is dropped, so the header is the first thing
    // in it.
    s->Reset(kLockMs);
    if (!s->WrLock(kLockMs)) return XR_OS_ERROR;
    _XDGCH h{wCode, 0, lSize};
    s->Write_CMD_HDR(&h);
    const XLONG w = write(s);
    s->WrUnlock();
    if (XIsError(s->GetErrorCode())) return s->GetErrorCode();
    // The header has already announced lSize bytes. A body of another length, or a negative code
    // from write, must not be sent, so the stream is emptied again.
    if (w != lSize) {
        s->Reset(kLockMs);
        return XR_ASSERTION;
    }
    XSHORT r = g->Command(pnResult);
    // XR_FALSE is no error and passes on to the reader, which may find *pnResult already set and
    // use it to decide what the reply holds.
    if (XIsError(r) || XIsError(*pnResult)) return r;
    _XDGCH rep;
    g->GetRepHdr(&rep);
    const XLONG lReply = std::max<XLONG>(rep.lSize, 0);
    if (!s->RdLock(kLockMs)) return XR_OS_ERROR;
    XLONG n = read(s, lReply);
    // Unread bytes are skipped so that they do not stay in the stream. The mismatch is still
    // reported below, because n keeps its value.
    if (!XIsError(s->GetErrorCode()) && n >= 0 && n < lReply) s->ReadDummy(lReply - n);
    s->RdUnlock();
    // A stream error comes before the size check: after a broken read the byte count means little.
    // An error already reported by the runtime is kept in *pnResult.
    if (XIsError(s->GetErrorCode())) {
        if (!XIsError(*pnResult)) *pnResult = XR_ASSERTION;
        return s->GetErrorCode();
    }
    // By now read has run, so the caller's output arguments may have changed although the call
    // fails.
    if (n < 0 || n != lReply) {
        if (!XIsError(*pnResult)) *pnResult = XR_ASSERTION;
        return n < 0 ? static_cast<XSHORT>(n) : XSHORT(XR_ASSERTION);
    }
    return r;
}

// For commands whose reply has no body. It takes 0 bytes, so a reply that does carry data is
// skipped and refused by Exchange.
XLONG NoReply(GMemStream*, XLONG) { return 0; }

// XS n, then n pairs (XS index, XS code) given to put(index, code); indexes outside
// 0..nCount-1 make the reply malformed (-101).
template <class P>
XLONG ReadErrorList(GMemStream* s, XSHORT nCount, P put)
{
    // Returns the bytes taken, 2 + 4 * nErr: two errors make 10 bytes. If the count itself cannot
    // be read it stays 0, the loop is skipped, and Exchange reports the stream's error.
    XSHORT nErr = 0;
    XLONG n = s->ReadXS(&nErr);
    if (nErr < 0 || nErr > nCount) return XR_ASSERTION;
    for (XSHORT i = 0; i < nErr; ++i) {
        XSHORT nIdx = 0, nCode = 0;
        n += s->ReadXS(&nIdx);
        n += s->ReadXS(&nCode);
        if (XIsError(s->GetErrorCode())) return s->GetErrorCode();
        // The index is checked before put is called, because the callers use it directly as an
        // index into their arrays.
        if (nIdx < 0 || nIdx >= nCount) return XR_ASSERTION;
        put(nIdx, nCode);
    }
    return n;
}

}  // namespace

// The same list is request and result: its names go out and the identifiers in the reply are
// loaded back into it.
XSHORT DCmdGenerator::NamesToIDs(XSHORT* pnResult, DNamesAndIDs* pList)
{
    return Exchange(
        this, pnResult, XDG_CMD_NAMES_TO_IDS, pList->DGetStreamSize(m_pStream, DNI_NAMES),
        [&](GMemStream* s) { return pList->DSave(s, DNI_NAMES); },
        [&](GMemStream* s, XLONG) { return pList->DLoad(s, DNI_IDS, 0); });
}

XSHORT DCmdGenerator::IDsToNames(XSHORT* pnResult, DNamesAndIDs* pList)
{
    return Exchange(
        this, pnResult, XDG_CMD_IDS_TO_NAMES, pList->DGetStreamSize(m_pStream, DNI_IDS),
        [&](GMemStream* s) { return pList->DSave(s, DNI_IDS); },
        [&](GMemStream* s, XLONG) { return pList->DLoad(s, DNI_NAMES, 0); });
}

XSHORT DCmdGenerator::BrowseSymbol(XSHORT* pnResult, const DItemID& parent, XSHORT* pnPosition, XSHORT nCount,
                                   DNamesAndIDs* pList)
{
    // A negative position or count is refused before anything is sent.
    if (*pnPosition < 0 || nCount < 0) {
        *pnResult = XR_ASSERTION;
        return XR_INVALID_PARAM;
    }
    // The 4 bytes beside the identifier are the position and the count, 2 bytes each.
    return Exchange(
        this, pnResult, XDG_CMD_BROWSE_SYMBOL, 4 + parent.GetStreamSize(),
        [&](GMemStream* s) {
            const _QBS q{*pnPosition, nCount, parent};
            return DSave_CMD_BROWSE_SYMBOL(s, &q);
        },
        [&](GMemStream* s, XLONG) {
            // *pnPosition is both input and output: the position in the reply replaces the one
            // that was sent, ready for a following call.
            XLONG n = s->ReadXS(pnPosition);
            const XLONG m = pList->DLoad(s, DNI_BOTH, 1);
            // A negative m is an error code and must be returned alone; added to n it could look
            // like a byte count.
            return m < 0 ? m : n + m;
        });
}

XSHORT DCmdGenerator::GetFlags(XSHORT* pnResult, const DItemID& id, _RGF* pFlags)
{
    return Exchange(
        this, pnResult, XDG_CMD_GET_FLAGS, id.GetStreamSize(), [&](GMemStream* s) { return id.DSave(s); },
        [&](GMemStream* s, XLONG) { return DLoad_RPL_GET_FLAGS(s, pFlags); });
}

XSHORT DCmdGenerator::SetFlags(XSHORT* pnResult, const DItemID& id, XWORD wMask, XWORD wValue, _GTS* pTime)
{
    // The 4 extra bytes are the mask and the value, 2 bytes each.
    return Exchange(
        this, pnResult, XDG_CMD_SET_FLAGS, id.GetStreamSize() + 4,
        [&](GMemStream* s) {
            const _QSF q{id, wMask, wValue};
            return DSave_CMD_SET_FLAGS(s, &q);
        },
        [&](GMemStream* s, XLONG) { return LoadStamp(s, pTime); });
}

XSHORT DCmdGenerator::GetValue(XSHORT* pnResult, const DItemID& id, _RGV* pValue)
{
    // The old value is cleared before the exchange, so a failed call does not leave it behind as
    // if it were current.
    ClearAnyVar(&pValue->Value);
    return Exchange(
        this, pnResult, XDG_CMD_GET_VALUE, id.GetStreamSize(), [&](GMemStream* s) { return id.DSave(s); },
        [&](GMemStream* s, XLONG) { return DLoad_RPL_GET_VALUE(s, pValue); });
}

XSHORT DCmdGenerator::SetValue(XSHORT* pnResult, const DItemID& id, const _XAV* pValue, _GTS* pTime)
{
    return Exchange(
        this, pnResult, XDG_CMD_SET_VALUE, id.GetStreamSize() + StreamSizeOfAnyVar(pValue),
        [&](GMemStream* s) {
            const _QSV q{id, *pValue};
            return DSave_CMD_SET_VALUE(s, &q);
        },
        [&](GMemStream* s, XLONG) { return LoadStamp(s, pTime); });
}

// Narrows an array request to what this generator's stream can hold when the relay's stream is
// larger. Returns false only if the probing request failed, with its codes in *pr and *pnResult.
// *pbCut tells that *pSent covers fewer elements than id.
bool DCmdGenerator::FitArrayRequest(XSHORT* pnResult, const DItemID& id, DItemID* pSent, bool* pbCut, XSHORT* pr)
{
    *pSent = id;
    *pbCut = false;
    *pr = 0;
    const DXdgStream* pRelay = m_pIntp != nullptr ? m_pIntp->GetStream() : nullptr;
    // With no relay, or one whose stream is no larger than this one, the request goes out
    // unchanged.
    if (pRelay == nullptr || pRelay->GetStreamSize() <= m_pStream->GetStreamSize()) return true;
    const bool bRange = id.IsArrSubArray();
    const XLONG lFirst = bRange ? id.GetArrIndexID() : 0;
    // Computed in 64 bits, since last - first + 1 can exceed 32 bits. For a whole array the length
    // is not yet known, hence -1.
    const int64_t nWant = bRange ? static_cast<int64_t>(id.GetArrIndexLastID()) - lFirst + 1 : -1;
    const XLONG lRoom = m_pStream->GetStreamSize() - kArrayReserve;
    // A range that fits even with the largest element needs no probe: 10 elements take at most 10
    // * 12 = 120 bytes.
    if (bRange && nWant * kMaxElemSize <= lRoom) return true;
    // The element size and the array's count, from a request of the first element.
    DItemID first = id;
    // GetArray calls this method again for the probe. The recursion ends there because a range of
    // one element needs 12 bytes, which pass the test above when the stream has at least 140
    // bytes.
    first.SetArrSubArray(lFirst, lFirst);
    _XABV one{};
    _RGA head{};
    *pr = GetArray(pnResult, first, &one, &head);
    // The probe started with a null pData, so GetArray allocated the buffer and it has to be
    // released here. After a failure the pointer is null again, which delete[] accepts.
    delete[] one.pData;
    if (XIsError(*pr) || XIsError(*pnResult)) return false;
    *pr = 0;
    // With a stream of 1000 bytes and 8-byte elements, lRoom is 872 and nFit is 872 / 8 + 1 = 110
    // elements, or 880 bytes. GetArray's limit lMost gives the same 880, so the two must be
    // changed together.
    const int64_t nFit = lRoom / one.nElemSize + 1;
    if ((bRange ? nWant : static_cast<int64_t>(head.lCount) - lFirst) <= nFit) return true;
    // The last index is inclusive: from element 20 with nFit = 110 the range sent is 20..129.
    pSent->SetArrSubArray(lFirst, static_cast<XLONG>(lFirst + nFit - 1));
    *pbCut = true;
    return true;
}

// Reads an array or a range of it. With a null pArr->pData the buffer is allocated here and
// belongs to the caller, who frees it with delete[]; otherwise the caller's buffer is filled and
// kept. A return of XR_FALSE means that fewer bytes came than were asked for or than the buffer
// holds, and pArr->lHead tells how many are valid.
XSHORT DCmdGenerator::GetArray(XSHORT* pnResult, const DItemID& id, _XABV* pArr, _RGA* pHead)
{
    *pnResult = XR_ASSERTION;
    const bool bRange = id.IsArrSubArray();
    const int64_t nRange = bRange ? static_cast<int64_t>(id.GetArrIndexLastID()) - id.GetArrIndexID() + 1 : 0;
    if (bRange && nRange <= 0) return XR_INVALID_PARAM;
    const bool bOwn = pArr->pData == nullptr;
    if (!bOwn && (pArr->lByteSize < (bRange ? nRange : m_pStream->GetStreamSize()))) return XR_INVALID_PARAM;
    DItemID sent;
    bool bCut = false;
    XSHORT r = 0;
    if (!FitArrayRequest(pnResult, id, &sent, &bCut, &r)) {
        pArr->lHead = 0;
        return r;
    }
    // The shortening is remembered apart from the result of the exchange, which would otherwise
    // return 0 for it.
    XSHORT nRes = bCut ? XSHORT(XR_FALSE) : XSHORT(0);
    XBYTE* pNew = nullptr;
    auto read = [&](GMemStream* s, XLONG) -> XLONG {
        _RGA head{};
        XLONG n = DLoad_RPL_GET_ARRAY(s, &head);
        // Without a complete head neither the element type nor the count can be relied on, so
        // nothing is allocated from it.
        if (n != RPL_GET_ARRAY_SIZE) return XR_ASSERTION;
        const XSHORT nElem = SizeOfAnyVar(XAviType(head.wAvi));
        if (nElem <= 0) return XR_ASSERTION;
        if (pHead != nullptr) *pHead = head;
        pArr->avi = head.wAvi;
        pArr->nRows = head.nAux;
        pArr->nElemSize = nElem;
        pArr->wFlags = XAF_STORED;
        if (bOwn) {
            // A range is sized by what the caller asked for, not by a shortened request; a whole
            // array is sized by the count in the head, with a negative count taken as 0.
            int64_t lBytes = nElem * (bRange ? nRange : static_cast<int64_t>(std::max<XLONG>(head.lCount, 0)));
            const int64_t lMost = m_pStream->GetStreamSize() - kArrayReserve + nElem;
            // A whole array is limited to what one stream can carry: with 1000 bytes and 8-byte
            // elements, 1000 - 128 + 8 = 880 bytes. The caller learns of the cut through XR_FALSE.
            if (!bRange && lBytes > lMost) {
                lBytes = lMost;
                nRes = XR_FALSE;
            }
            // At least one byte is allocated, so an empty array still gets a non-null pointer
            // while lByteSize stays 0. The trailing parentheses zero the buffer, so a part that no
            // data reaches has defined contents.
            pNew = new (std::nothrow) XBYTE[static_cast<size_t>(std::max<int64_t>(lBytes, 1))]();
            if (pNew == nullptr) return XR_NO_MEMORY;
            pArr->pData = pNew;
            pArr->lByteSize = static_cast<XLONG>(lBytes);
        }
        pArr->lTail = 0;
        // The whole buffer is offered to the reader as the room to fill; lHead is brought down to
        // the real size afterwards.
        pArr->lHead = pArr->lByteSize;
        // A count beyond the buffer is refused by the reader (-311) before anything is copied.
        const XLONG m = s->ReadXARRData(pArr, 0);
        // The data is preceded by a 4-byte count, so fewer than 4 bytes cannot be a valid block.
        if (m < 4) {
            pArr->lHead = 0;
            return m < 0 ? m : XLONG(XR_ASSERTION);
        }
        // For m = 404 the data is 400 bytes; if the buffer holds 800, lHead becomes 400 and the
        // call returns XR_FALSE.
        if (m - 4 < pArr->lHead) {
            pArr->lHead = m - 4;
            nRes = XR_FALSE;
        }
        return n + m;
    };
    r = Exchange(
        this, pnResult, XDG_CMD_GET_ARRAY, sent.GetStreamSize(), [&](GMemStream* s) { return sent.DSave(s); }, read);
    // A buffer allocated here is released and the pointer set back to null, so the caller neither
    // leaks nor frees it twice. A buffer of the caller's stays with its size unchanged, marked
    // empty by lHead = 0.
    if (r != 0 || XIsError(*pnResult)) {
        if (bOwn && pNew != nullptr) {
            delete[] pNew;
            pArr->pData = nullptr;
            pArr->lByteSize = 0;
        }
        pArr->lHead = 0;
        return r;
    }
    return nRes;
}

// Writes the elements of the range in id from a linear buffer that starts at 0. bPosition also
// sends the row count and the end position of the written part; without it both are sent as -1.
XSHORT DCmdGenerator::SetArray(XSHORT* pnResult, const DItemID& id, const _XABV* pArr, _GTS* pTime, bool bPosition)
{
    *pnResult = XR_ASSERTION;
    const int64_t nCount = static_cast<int64_t>(id.GetArrIndexLastID()) - id.GetArrIndexID() + 1;
    // The buffer must hold exactly the range, in the item's own type: 10 elements of 4 bytes
    // require lHead = 40. The product is formed in 64 bits, so a huge range cannot wrap round to a
    // matching size.
    if (!id.IsArrSubArray() || nCount <= 0 || pArr->nElemSize <= 0 || pArr->lTail != 0 ||
        XAviType(pArr->avi) != id.GetItemType() ||
        pArr->lHead != pArr->nElemSize * nCount)
        return XR_INVALID_PARAM;
    const XLONG lElems = pArr->lHead;
    const XSHORT nAux = bPosition ? pArr->nRows : XSHORT(-1);
    // The position is the byte offset just behind the last element written: for last index 9 and
    // 4-byte elements, 4 * (9 + 1) = 40.
    const XLONG lPos = bPosition ? static_cast<XLONG>(pArr->nElemSize * (static_cast<int64_t>(id.GetArrIndexLastID()) + 1))
                                 : XLONG(-1);
    // The 10 bytes are nAux (2), lPos (4) and the count in front of the elements (4).
    return Exchange(
        this, pnResult, XDG_CMD_SET_ARRAY, id.GetStreamSize() + lElems + 10,
        [&](GMemStream* s) {
            const _QSA q{id, nAux, lPos};
            const XLONG n = DSave_CMD_SET_ARRAY(s, &q);
            const XLONG m = s->WriteXARRData(pArr, 0, lElems);
            // A short write of the elements becomes -101, which differs from the announced size,
            // so Exchange drops the request.
            return m == lElems + 4 ? n + m : XLONG(XR_ASSERTION);
        },
        [&](GMemStream* s, XLONG) { return LoadStamp(s, pTime); });
}

XSHORT DCmdGenerator::ReadGroup(XSHORT* pnResult, DNamesAndIDs* pList, _XAV* pValues, _GTS* pRequest,
                                _GTS* pValuesTime)
{
    // The identifiers form of the list, coded here and written at once (this is the command
    // a client polls with).
    const XSHORT nItems = pList->GetSymbolCount();
    // Room for the 2-byte count and the longest form of each identifier. The loop below writes
    // without a bounds check, so the list must not yield more items than GetSymbolCount reports.
    std::vector<XBYTE> req(2 + DItemID::kMaxStreamSize * static_cast<size_t>(std::max<XSHORT>(nItems, 0)));
    // The count goes out high byte first: 300 becomes 1 and 44.
    req[0] = static_cast<XBYTE>(static_cast<XWORD>(nItems) >> 8);
    req[1] = static_cast<XBYTE>(nItems);
    XLONG lReq = 2;
    _DNTII* e = nullptr;
    for (XSHORT r = pList->GetFirstItem(&e); r == XR_OK && e != nullptr; r = pList->GetNextItem(&e))
        lReq += e->ID.ToBytes(req.data() + lReq);
    return Exchange(
        this, pnResult, XDG_CMD_READ_GROUP, lReq, [&](GMemStream* s) { return s->Write(req.data(), lReq); },
        [&](GMemStream* s, XLONG) -> XLONG {
            XLONG n = LoadStamp(s, pRequest);
            n += LoadStamp(s, pValuesTime);
            XSHORT nCount = 0;
            n += s->ReadXS(&nCount);
            // pValues has room for the items of the list, so a reply with another count is refused
            // before a value is stored.
            if (nCount != nItems) return XR_ASSERTION;
            for (XSHORT i = 0; i < nCount; ++i) {
                ClearAnyVar(&pValues[i]);
                n += s->ReadXAV(&pValues[i]);
            }
            return n;
        });
}

// pValues is input and output: when the runtime reports XR_FALSE, the values of the items that
// failed are overwritten with error values and the others stay as they were sent.
XSHORT DCmdGenerator::WriteGroup(XSHORT* pnResult, DNamesAndIDs* pList, _XAV* pValues, _GTS* pRequest,
                                 _GTS* pValuesTime)
{
    const XSHORT nItems = pList->GetSymbolCount();
    // The 2 extra bytes are the count written between the identifiers and the values.
    XLONG lSize = pList->DGetStreamSize(m_pStream, DNI_IDS) + 2;
    for (XSHORT i = 0; i < nItems; ++i)
        lSize += StreamSizeOfAnyVar(&pValues[i]);
    return Exchange(
        this, pnResult, XDG_CMD_WRITE_GROUP, lSize,
        [&](GMemStream* s) {
            XLONG n = pList->DSave(s, DNI_IDS);
            n += s->WriteXS(&nItems);
            for (XSHORT i = 0; i < nItems; ++i)
                n += s->WriteXAV(&pValues[i]);
            return n;
        },
        [&](GMemStream* s, XLONG) -> XLONG {
            XLONG n = LoadStamp(s, pRequest);
            n += LoadStamp(s, pValuesTime);
            // The list of errors is present only with the result XR_FALSE; reading it after a full
            // success would run past the reply.
            if (*pnResult != XR_FALSE) return n;
            const XLONG m = ReadErrorList(s, nItems, [&](XSHORT i, XSHORT c) { SetErrorValue(&pValues[i], c); });
            return m < 0 ? m : n + m;
        });
}

// Registers the items as a group and returns its handle in *pnHandle. pnCodes, which may be null,
// is written only when the result is XR_FALSE; it then needs room for every item of the list.
XSHORT DCmdGenerator::AddGroup(XSHORT* pnResult, DNamesAndIDs* pList, XSHORT* pnHandle, XSHORT* pnCodes)
{
    const XSHORT nItems = pList->GetSymbolCount();
    return Exchange(
        this, pnResult, XDG_CMD_ADD_GROUP, pList->DGetStreamSize(m_pStream, DNI_IDS),
        [&](GMemStream* s) { return pList->DSave(s, DNI_IDS); },
        [&](GMemStream* s, XLONG) -> XLONG {
            XLONG n = s->ReadXS(pnHandle);
            if (*pnResult != XR_FALSE) return n;
            // The reply names just the failed items, so the rest are set to 0 first.
            if (pnCodes != nullptr) std::fill(pnCodes, pnCodes + nItems, XSHORT(0));
            const XLONG m = ReadErrorList(s, nItems, [&](XSHORT i, XSHORT c) {
                // The list is read through even without pnCodes, so that the byte count matches
                // the reply.
                if (pnCodes != nullptr) pnCodes[i] = c;
            });
            return m < 0 ? m : n + m;
        });
}

XSHORT DCmdGenerator::RemoveGroup(XSHORT* pnResult, XSHORT nHandle)
{
    return Exchange(
        this, pnResult, XDG_CMD_REMOVE_GROUP, 2, [&](GMemStream* s) { return s->WriteXS(&nHandle); }, NoReply);
}

// On entry *pnCount is the number of values pValues can hold, on return the number the group has.
// It can come back larger than the capacity; only the values up to the old *pnCount were stored.
XSHORT DCmdGenerator::RefreshGroup(XSHORT* pnResult, XSHORT nHandle, XSHORT* pnCount, _XAV* pValues,
                                   _GTS* pRequest, _GTS* pValuesTime)
{
    const XSHORT nCap = std::max<XSHORT>(*pnCount, 0);
    return Exchange(
        this, pnResult, XDG_CMD_REFRESH_GROUP, 2, [&](GMemStream* s) { return s->WriteXS(&nHandle); },
        [&](GMemStream* s, XLONG) -> XLONG {
            XLONG n = LoadStamp(s, pRequest);
            n += LoadStamp(s, pValuesTime);
            XSHORT nCount = 0;
            n += s->ReadXS(&nCount);
            if (nCount < 0) return XR_ASSERTION;
            // The count comes from the reply, so the loop also stops at a stream error instead of
            // going on through thousands of empty reads.
            for (XSHORT i = 0; i < nCount && !XIsError(s->GetErrorCode()); ++i) {
                if (i < nCap) {
                    ClearAnyVar(&pValues[i]);
                    n += s->ReadXAV(&pValues[i]);
                } else {
                    // Values beyond the capacity are read into a temporary and cleared: their
                    // sizes vary, so they must be decoded to reach the end of the reply.
                    _XAV v{};
                    n += s->ReadXAV(&v);
                    ClearAnyVar(&v);
                }
            }
            *pnCount = nCount;
            return n;
        });
}
