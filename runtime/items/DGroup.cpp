// Item groups.
#include "items/DGroup.h"

#include <new>

#include "blocks/XPins.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSync.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

namespace {

// Side lock of a stream for the life of the holder.
constexpr XLONG kStreamLockMs = 1;

// The lock may fail to be taken, so users must test Held() before touching the stream. The
// destructor gives back only what was taken, on whichever return path is used.
class StreamSide {
public:
    StreamSide(GMemStream* s, bool bReader) : m_pStream(s), m_bReader(bReader)
    {
        m_bHeld = bReader ? s->RdLock(kStreamLockMs) : s->WrLock(kStreamLockMs);
    }
    ~StreamSide()
    {
        if (m_bHeld)
            m_bReader ? m_pStream->RdUnlock() : m_pStream->WrUnlock();
    }
    bool Held() const { return m_bHeld; }

private:
    GMemStream* m_pStream;
    bool m_bReader;
    bool m_bHeld;
};

void SetErrorValue(_XAV* p, XSHORT nCode)
{
    // The old value may own text, so it is released before its type is overwritten.
    ClearAnyVar(p);
    p->avi = XAviOfType(XAV_ERROR);
    XAVSetError(p, nCode);
}

bool IsErrorValue(const _XAV* p, XSHORT* pnCode)
{
    if (XAVType(p) != XAV_ERROR)
        return false;
    *pnCode = XAVGetError(p);
    return true;
}

}  // namespace

XBOOL InitDGroup() { return 1; }
XBOOL ExitDGroup() { return 1; }

DGroup::DGroup(DBrowser* pBrowser, XSHORT nGroupID, XSHORT nCount)
    : m_pBrowser(pBrowser), m_pNext(nullptr), m_pItems(nullptr), m_nGroupID(nGroupID), m_nLast(-1), m_nCount(0),
      m_tsRequest(0), m_tsValues(0), m_nLockTakes(0)
{
    if (nCount >= 0) {
        // The trailing () zeroes the items, so clearing a value that was never set is harmless.
        // After a negative count or a failed allocation m_nCount stays 0: the loops do nothing and
        // AddItem refuses.
        m_pItems = new (std::nothrow) _DGI[static_cast<size_t>(nCount) + 1]();
        if (m_pItems != nullptr)
            m_nCount = nCount;
    }
}

DGroup::~DGroup()
{
    if (m_pItems != nullptr) {
        for (XSHORT i = 0; i < m_nCount; ++i)
            ClearAnyVar(&m_pItems[i].Value);
        delete[] m_pItems;
    }
}

XSHORT DGroup::GetItemKind(XSHORT i) const
{
    const _DGI* p = GetItem(i);
    if (p == nullptr)
        return XR_RANGE_CHECK;
    // A negative kind is an error code and is returned whole, since masking out the flag could
    // change it.
    return p->nKind < 0 ? p->nKind : static_cast<XSHORT>(p->nKind & ~DIDT_READWRITE);
}

XSHORT DGroup::AddItem(const DItemID* pID)
{
    if (m_pItems == nullptr || m_nLast + 1 >= m_nCount)
        return XR_ASSERTION;
    // The slot is used up even if the lookup fails, so item numbers keep matching the order of the
    // AddItem calls.
    _DGI& item = m_pItems[++m_nLast];
    DExecGuard guard;  // the item is inspected after it is resolved
    const XSHORT r = guard.Take(pID->IsAlternative() != 0) ? m_pBrowser->FindItemPtrs(pID, &item.Ptrs)
                                                           : static_cast<XSHORT>(XR_TIMEOUT);
    item.nKind = r;
    if (r >= 0 && DBrowser::IsItemWritable(&item.Ptrs, r, pID->GetItemID()))
        item.nKind = static_cast<XSHORT>(r | DIDT_READWRITE);
    // A resolved item holds XR_DATA_NOT_READY until its first read or write; DSaveErrors does not
    // report that code.
    SetErrorValue(&item.Value, r <= 0 ? r : static_cast<XSHORT>(XR_DATA_NOT_READY));
    return r;
}

XSHORT DGroup::AddAllItems(DNamesAndIDs* pList)
{
    XSHORT nBad = 0, nAll = 0;
    _DNTII* e = nullptr;
    for (XSHORT r = pList->GetFirstItem(&e); r == XR_OK && e != nullptr && nAll < m_nCount; r = pList->GetNextItem(&e)) {
        // AddItem runs first, so an identifier that is itself in error still takes its slot. Of
        // three items, one bad gives XR_FALSE and three bad give XR_INVALID_PARAM.
        const XSHORT a = AddItem(&e->ID);
        if (a < 0 || e->ID.IsError())
            ++nBad;
        ++nAll;
    }
    if (nAll == 0 || nBad == nAll)
        return XR_INVALID_PARAM;
    return nBad > 0 ? static_cast<XSHORT>(XR_FALSE) : static_cast<XSHORT>(XR_OK);
}

void DGroup::SetItemError(XSHORT i, XSHORT nCode)
{
    // Only negative codes are accepted, because the sign of nKind is what marks an item as failed.
    // ReadOrWriteValues then repeats the code and leaves the item's object alone.
    if (i < 0 || i >= m_nCount || nCode >= 0)
        return;
    m_pItems[i].nKind = nCode;
    SetErrorValue(&m_pItems[i].Value, nCode);
}

// Packs the good items to the front in their old order; n is the next slot to fill. With good,
// bad, good, item 2 moves to slot 1, slot 2 is emptied and the count becomes 2. Item numbers held
// by a caller may therefore change.
XSHORT DGroup::RemoveBadItems()
{
    XSHORT n = 0;
    for (XSHORT i = 0; i < m_nCount; ++i) {
        if (GetItemKind(i) > 0) {
            if (n != i) {
                ClearAnyVar(&m_pItems[n].Value);
                m_pItems[n] = m_pItems[i];
                m_pItems[i].Value = _XAV{};  // the text moved with the value
            }
            ++n;
        } else {
            ClearAnyVar(&m_pItems[i].Value);
        }
    }
    for (XSHORT i = n; i < m_nCount; ++i)
        m_pItems[i] = _DGI{};
    // The count is also the capacity, so afterwards AddItem finds no room and returns
    // XR_ASSERTION.
    m_nCount = n;
    m_nLast = static_cast<XSHORT>(n - 1);
    return n == 0 ? static_cast<XSHORT>(XR_FALSE) : static_cast<XSHORT>(XR_OK);
}

XSHORT DGroup::ReadOrWriteValues(XBYTE bWrite)
{
    MakeTimeStamp(&m_tsRequest);
    m_nLockTakes = 0;
    // Items of the alternate executive: its lock for the whole pass, before any item lock.
    DExecGuard guard;
    bool bAltLock = true;
    // One usable alternate item is enough to need the lock, which the guard keeps until the method
    // returns. If it cannot be taken, only the alternate items time out and the others are still
    // handled.
    for (XSHORT i = 0; i < m_nCount; ++i) {
        if (m_pItems[i].nKind >= 0 && m_pItems[i].Ptrs.IsAlternative()) {
            bAltLock = guard.Take(true);
            break;
        }
    }
    // The lock of the previous item is kept while the next one needs the same. Items with locks A,
    // A, B cost two takes, while A, B, A cost three.
    OSMutex* pHeld = nullptr;
    XSHORT nOk = 0, nFailed = 0;
    bool bLockFailed = false;
    for (XSHORT i = 0; i < m_nCount; ++i) {
        _DGI& item = m_pItems[i];
        if (item.nKind < 0) {
            // A value loaded for a write must not hide the failure from the error list.
            SetErrorValue(&item.Value, item.nKind);
            ++nFailed;
            continue;
        }
        const XSHORT nKind = static_cast<XSHORT>(item.nKind & ~DIDT_READWRITE);
        XSHORT r = XR_OK;
        if (item.Ptrs.GetExecutive() == nullptr)
            r = XR_INVALID_PARAM;
        else if (nKind > DIK_SPECIAL)
            r = XR_ASSERTION;
        else if (nKind <= DIK_LEVEL)
            r = XR_INVALID_OBJECT_TYPE;
        else if (item.Ptrs.IsAlternative() && !bAltLock) {
            r = XR_TIMEOUT;
            bLockFailed = true;
        } else
            r = DBrowser::CheckItemPtrs(&item.Ptrs);
        if (r == XR_OK) {
            OSMutex* pLock = m_pBrowser->GetObjSem(&item.Ptrs, nKind);
            if (pLock != pHeld) {
                if (pHeld != nullptr)
                    pHeld->Give();
                // The old lock is given up before the new one is requested, so no two item locks
                // are held together. Clearing pHeld keeps a timed-out take from leading to a
                // second Give() of the old lock.
                pHeld = nullptr;
                if (pLock != nullptr && !pLock->Take(DITEM_LOCK_TIMEOUT)) {
                    r = XR_TIMEOUT;
                    bLockFailed = true;
                } else {
                    // A null lock means there is nothing to take; the item is handled without one
                    // and is not counted.
                    pHeld = pLock;
                    m_nLockTakes = static_cast<XSHORT>(m_nLockTakes + (pLock != nullptr ? 1 : 0));
                }
            }
        }
        if (r == XR_OK) {
            if (!bWrite)
                r = m_pBrowser->GetValue(&item.Ptrs, nKind, &item.Value, &m_tsValues, 0);
            else if (item.nKind & DIDT_READWRITE)
                r = m_pBrowser->SetValue(&item.Ptrs, nKind, &item.Value, &m_tsValues, 0);
            else
                r = XR_READ_ONLY;
        }
        if (r < 0) {
            // The error replaces the value, also on a write, so a value that failed to be written
            // must be loaded again before another try.
            SetErrorValue(&item.Value, r);
            MakeTimeStamp(&m_tsValues);
            ++nFailed;
        } else {
            ++nOk;
        }
    }
    if (pHeld != nullptr)
        pHeld->Give();
    // An empty group ends here with XR_OK. If every item failed, a single lock timeout is enough
    // to make the result XR_TIMEOUT.
    if (nFailed == 0)
        return XR_OK;
    if (nOk > 0)
        return XR_FALSE;
    return bLockFailed ? static_cast<XSHORT>(XR_TIMEOUT) : static_cast<XSHORT>(XR_INVALID_PARAM);
}

XLONG DGroup::DSaveTStamps(GMemStream* pStream)
{
    StreamSide side(pStream, false);
    // Here and in the methods below, 0 means the stream's lock was not obtained and no data was
    // moved; it is not an error code.
    if (!side.Held())
        return 0;
    XLONG n = DSave_XTSTAMP(pStream, &m_tsRequest);
    if (XIsError(n))
        return n;
    const XLONG m = DSave_XTSTAMP(pStream, &m_tsValues);
    return XIsError(m) ? m : pStream->Return(n + m);
}

XLONG DGroup::DSaveValues(GMemStream* pStream)
{
    StreamSide side(pStream, false);
    if (!side.Held())
        return 0;
    XLONG n = pStream->WriteXS(&m_nCount);
    for (XSHORT i = 0; i < m_nCount; ++i)
        n += pStream->WriteXAV(&m_pItems[i].Value);
    return pStream->Return(n);
}

XLONG DGroup::DLoadValues(GMemStream* pStream)
{
    StreamSide side(pStream, true);
    if (!side.Held())
        return 0;
    XSHORT nCount = 0;
    XLONG n = pStream->ReadXS(&nCount);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    if (nCount < 0)
        return XR_INVALID_FORMAT;
    // Reading the values anyway moves the stream past them, so that what follows is read from the
    // right place.
    if (nCount != m_nCount) {
        // Not one value per item: read and drop them, change nothing.
        for (XSHORT i = 0; i < nCount && !XIsError(pStream->GetErrorCode()); ++i) {
            _XAV v{};
            pStream->ReadXAV(&v);
            ClearAnyVar(&v);
        }
        return XIsError(pStream->GetErrorCode()) ? pStream->GetErrorCode() : static_cast<XSHORT>(XR_ASSERTION);
    }
    for (XSHORT i = 0; i < nCount; ++i) {
        // Each value is released just before its replacement is read. If the stream fails partway,
        // earlier items keep their new values and later ones their old.
        ClearAnyVar(&m_pItems[i].Value);
        n += pStream->ReadXAV(&m_pItems[i].Value);
        if (XIsError(pStream->GetErrorCode()))
            return pStream->GetErrorCode();
    }
    return pStream->Return(n);
}

XLONG DGroup::DSaveErrors(GMemStream* pStream)
{
    StreamSide side(pStream, false);
    if (!side.Held())
        return 0;
    // The count goes ahead of the entries, so the items are passed over twice, and both tests must
    // stay the same. With failures at items 1 and 3 the stream gets 2, then 1 and its code, then 3
    // and its code.
    XSHORT nErrors = 0;
    XSHORT nCode = 0;
    for (XSHORT i = 0; i < m_nCount; ++i) {
        if (IsErrorValue(&m_pItems[i].Value, &nCode) && nCode != XR_DATA_NOT_READY)
            ++nErrors;
    }
    XLONG n = pStream->WriteXS(&nErrors);
    for (XSHORT i = 0; i < m_nCount; ++i) {
        if (IsErrorValue(&m_pItems[i].Value, &nCode) && nCode != XR_DATA_NOT_READY) {
            n += pStream->WriteXS(&i);
            n += pStream->WriteXS(&nCode);
        }
    }
    return pStream->Return(n);
}
