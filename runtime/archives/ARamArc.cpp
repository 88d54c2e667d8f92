// RAM archive: ring buffer of whole items with an index of date marks.
#include "archives/ARamArc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "archives/ACore.h"
#include "platform/XResult.h"
#include "streams/XBigEndian.h"

// Keeps archive entries in a circular byte buffer and drops the oldest ones when a new entry needs
// room. Write frees space through WipeOldestItem, copies the bytes in at the head and then moves
// the head past them; a date mark also gets a slot in a second ring of positions. FindTimePos
// searches that index by day and leaves the fine search to SeekTimePos. Readers hold a position
// plus a count of tail wraps, which SeekUnderflowed compares with the tail to tell whether their
// data has been dropped. Where there is a core, its write lock must be held before Write is
// called.
ARamArc::ARamArc(ACore* pCore, XSHORT nIndex, XLONG lBufSize, XLONG lMarkSlots)
    : AArcBase(pCore, nIndex, lBufSize, lMarkSlots), m_pRing(nullptr), m_plMarks(nullptr), m_lHead(0),
      m_lTail(0), m_lNextMark(0), m_lOldestMark(0), m_nTailWraps(0), m_wFirstDate(0), m_wLastDate(0)
{
    if (lBufSize < 2 || lMarkSlots < 1) {
        m_nResult = XR_INVALID_PARAM;
        return;
    }
    m_pRing = new (std::nothrow) XBYTE[static_cast<size_t>(lBufSize)];
    m_plMarks = new (std::nothrow) XLONG[static_cast<size_t>(lMarkSlots)];
    if (m_pRing == nullptr || m_plMarks == nullptr) {
        delete[] m_pRing;
        delete[] m_plMarks;
        m_pRing = nullptr;
        m_plMarks = nullptr;
        m_nResult = XR_NO_MEMORY;
        return;
    }
    ClearArchive();
}

ARamArc::~ARamArc()
{
    delete[] m_pRing;
    delete[] m_plMarks;
}

XLONG ARamArc::GetUsedBuffSpace() const
{
    // Equal positions mean an empty ring. With 100 bytes, tail 80 and head 20, the used part is
    // 100 - 80 + 20 = 40.
    return m_lHead >= m_lTail ? m_lHead - m_lTail : m_lBufSize - m_lTail + m_lHead;
}

XLONG ARamArc::GetFreeBuffSpace(XBYTE bLock)
{
    AVarHold hold(this, bLock != 0);
    if (m_pRing == nullptr)
        return 0;
    // A completely full ring would have head equal to tail and look empty, hence the byte held
    // back: 40 used of 100 leaves 59.
    return m_lBufSize - GetUsedBuffSpace() - 1;
}

XLONG ARamArc::GetIndexedMarks() const
{
    if (m_plMarks == nullptr)
        return 0;
    // Next equal to oldest means no marks, so at most m_lMarkSlots - 1 are indexed. With 8 slots,
    // next 1 and oldest 6 give 3.
    return (m_lNextMark - m_lOldestMark + m_lMarkSlots) % m_lMarkSlots;
}

void ARamArc::CopyOut(XLONG lPos, void* pBuf, XLONG n) const
{
    XBYTE* p = static_cast<XBYTE*>(pBuf);
    const XLONG n1 = n < m_lBufSize - lPos ? n : m_lBufSize - lPos;
    memcpy(p, m_pRing + lPos, static_cast<size_t>(n1));
    if (n1 < n)
        memcpy(p + n1, m_pRing, static_cast<size_t>(n - n1));
}

XWORD ARamArc::GetMarkDay(XLONG lPos) const
{
    XBYTE a[ADATE_MARK_SIZE];
    CopyOut(lPos, a, ADATE_MARK_SIZE);
    return xbe::Get16(a + 4);
}

void ARamArc::AdvanceTail(XLONG n)
{
    m_lTail += n;
    if (m_lTail >= m_lBufSize) {
        m_lTail -= m_lBufSize;
        m_nTailWraps = static_cast<XSHORT>(static_cast<XWORD>(m_nTailWraps) + 1);
    }
}

XLONG ARamArc::TailEntrySize() const
{
    XBYTE a[AMAX_ENTRY_HEAD];
    const XLONG nUsed = GetUsedBuffSpace();
    const XLONG n = nUsed < AMAX_ENTRY_HEAD ? nUsed : AMAX_ENTRY_HEAD;
    // The entry's first bytes are made contiguous for AEntrySize and cut to what is held. A size
    // larger than the held data counts as damage.
    CopyOut(m_lTail, a, n);
    XLONG lSize = 0;
    if (AEntrySize(a, n, &lSize) != XR_OK || lSize > nUsed)
        return 0;
    return lSize;
}

XRESULT ARamArc::Write(const void* pData, XLONG lSize, XBYTE bLock)
{
    if ((m_pCore != nullptr && !m_pCore->IsWriteLocked()) || m_pRing == nullptr || pData == nullptr)
        return XR_INVALID_PARAM;
    const bool bMark = lSize < 0;
    const XLONG n = bMark ? ADATE_MARK_SIZE : lSize;
    if (n <= 0 || n >= m_lBufSize)
        return XR_INVALID_PARAM;
    XBYTE aMark[ADATE_MARK_SIZE];
    const XBYTE* pSrc = static_cast<const XBYTE*>(pData);
    XWORD wDay = 0;
    if (bMark) {
        _GTS ts;
        memcpy(&ts, pData, sizeof(ts));
        AMakeDateMark(aMark, ts);
        wDay = ATimeStampDay(ts);
        pSrc = aMark;
    }

    // Room for the whole entry before its first byte. Each pass drops at least one entry,
    // so the ring is empty (and n fits) after at most as many passes as it has bytes.
    m_lPendingSize = n;
    for (XLONG nPass = 0; GetFreeBuffSpace(bLock) < n; ++nPass) {
        if (nPass > m_lBufSize)
            return XR_ARC_INTEGRITY;
        WipeOldestItem(bLock);
    }

    // The bytes go into free space before the head moves: a reader never sees half an entry.
    const XLONG n1 = n < m_lBufSize - m_lHead ? n : m_lBufSize - m_lHead;
    // With 100 bytes, head 95 and n 12, five bytes go to 95 and seven to 0; the head ends at 7.
    memcpy(m_pRing + m_lHead, pSrc, static_cast<size_t>(n1));
    if (n1 < n)
        memcpy(m_pRing, pSrc + n1, static_cast<size_t>(n - n1));

    AVarHold hold(this, bLock != 0);
    if (bMark) {
        m_wLastDate = wDay;
        if (m_wFirstDate == 0)
            m_wFirstDate = wDay;
        const XLONG lNext = NextEntry(m_lNextMark);
        if (lNext == m_lOldestMark)
            m_lOldestMark = NextEntry(m_lOldestMark);  // index full: its oldest entry goes
        m_plMarks[m_lNextMark] = m_lHead;
        m_lNextMark = lNext;
    }
    m_lHead += n;
    if (m_lHead >= m_lBufSize)
        m_lHead -= m_lBufSize;
    return XR_OK;
}

XRESULT ARamArc::WipeOldestItem(XBYTE bLock)
{
    AVarHold hold(this, bLock != 0);
    if (m_pRing == nullptr || m_lHead == m_lTail)
        return 0;
    const XLONG lSize = TailEntrySize();
    if (lSize <= 0) {
        // Damaged data cannot be stepped over: everything held goes.
        const XLONG nUsed = GetUsedBuffSpace();
        AdvanceTail(nUsed);
        m_lOldestMark = m_lNextMark;
        return static_cast<XRESULT>(nUsed > 32767 ? 32767 : nUsed);
    }
    XBYTE b0 = m_pRing[m_lTail];
    if (b0 & AMARK_BIT) {
        // The items after this mark belong to its day, so the mark being dropped sets the first
        // date. It must be read before the tail moves.
        m_wFirstDate = GetMarkDay(m_lTail);
        // A full index may have given up this mark already, so its oldest slot is released only if
        // it points here.
        if (m_lOldestMark != m_lNextMark && m_plMarks[m_lOldestMark] == m_lTail) {
            m_lOldestMark = NextEntry(m_lOldestMark);
            if (m_lOldestMark == m_lNextMark)
                m_plMarks[m_lNextMark] = -1;
        }
    }
    AdvanceTail(lSize);
    // Only the reported size is capped: an entry of 40000 bytes returns 32767, yet the tail moves
    // by 40000.
    return static_cast<XRESULT>(lSize > 32767 ? 32767 : lSize);
}

XRESULT ARamArc::ReadFrom(XWORD, XLONG* plPos, OSFile*, void* pBuf, XLONG n)
{
    const XLONG lPos = *plPos;
    if (m_pRing == nullptr || n < 0 || n >= m_lBufSize || lPos < 0 || lPos >= m_lBufSize)
        return XR_INVALID_PARAM;
    // Held data is one run when the head is not below the tail, else two: tail to buffer end, then
    // 0 to head. With 100 bytes, tail 80 and head 20, reading 15 at 90 passes (105 is not above
    // 120) and leaves the position at 5.
    if (m_lHead >= m_lTail) {
        if (lPos < m_lTail || lPos + n > m_lHead)
            return lPos == m_lHead ? XR_NO_MORE_ITEMS : XR_INVALID_PARAM;
    } else if (lPos < m_lTail) {
        if (lPos + n > m_lHead)
            return lPos == m_lHead ? XR_NO_MORE_ITEMS : XR_INVALID_PARAM;
    } else if (lPos + n > m_lBufSize + m_lHead) {
        return XR_INVALID_PARAM;
    }
    CopyOut(lPos, pBuf, n);
    XLONG l = lPos + n;
    if (l >= m_lBufSize)
        l -= m_lBufSize;
    *plPos = l;
    return XR_OK;
}

XRESULT ARamArc::SkipFrom(XLONG* plPos, OSFile*, XLONG n)
{
    if (*plPos < 0 || n < 0 || n >= m_lBufSize)
        return XR_INVALID_PARAM;
    XLONG l = *plPos + n;
    if (l >= m_lBufSize)
        l -= m_lBufSize;
    *plPos = l;
    return XR_OK;
}

void ARamArc::ClearArchive()
{
    AVarHold hold(this);
    m_lHead = m_lTail = 0;
    m_lNextMark = m_lOldestMark = 0;
    if (m_plMarks != nullptr) {
        for (XLONG i = 0; i < m_lMarkSlots; ++i)
            m_plMarks[i] = -1;
    }
    m_nTailWraps = 0;
    m_wFirstDate = m_wLastDate = 0;
    m_tsLastWrite = 0;
}

void ARamArc::UpdateSeqReadStruct(AReadState* pRS, XWORD wDate, XLONG lPos)
{
    pRS->SetRSDate(wDate);
    pRS->SetRSBuffPos(lPos);
    // A position below the tail lies one lap ahead of it, so its count is one higher: with the
    // tail at 80 after 3 wraps, position 10 gets count 4.
    pRS->SetRSTailCnt(static_cast<XWORD>(m_nTailWraps + (lPos < m_lTail ? 1 : 0)));
}

bool ARamArc::SeekUnderflowed(AReadState* pRS)
{
    // The signed 16-bit difference stays right when the counter rolls over. Count 4 against 3
    // wraps gives -1, still held; once the tail has wrapped too it gives 0, and the positions
    // decide.
    const XSHORT d = static_cast<XSHORT>(static_cast<XWORD>(m_nTailWraps) - pRS->GetRSTailCnt());
    return d > 0 || (d == 0 && pRS->GetRSBuffPos() < m_lTail);
}

XRESULT ARamArc::FindTimePos(AReadState* pRS, _GTS ts)
{
    const XWORD wDay = ATimeStampDay(ts);
    if (wDay > m_wLastDate)
        return XR_INVALID_PARAM;
    UpdateSeqReadStruct(pRS, m_wFirstDate, m_lTail);
    if (wDay < m_wFirstDate)
        return XR_OK;
    if (wDay > m_wFirstDate) {
        // First indexed mark whose day is not before the requested day.
        const XLONG nCount = GetIndexedMarks();
        // The search needs the marks in day order. For days 10, 12, 15 and a request for 13, mid 1
        // (day 12) moves lo to 2, mid 2 (day 15) moves hi to 2, and the scan starts at day 15.
        XLONG lo = 0, hi = nCount;
        while (lo < hi) {
            const XLONG mid = lo + (hi - lo) / 2;
            const XWORD d = GetIndDate((m_lOldestMark + mid) % m_lMarkSlots);
            if (d == wDay) {
                lo = mid;
                break;
            }
            if (d < wDay)
                lo = mid + 1;
            else
                hi = mid;
        }
        // The oldest indexed mark may have unindexed days before it: the scan then starts at
        // the tail.
        if (lo > 0 && lo < nCount) {
            const XLONG e = (m_lOldestMark + lo) % m_lMarkSlots;
            UpdateSeqReadStruct(pRS, GetIndDate(e), m_plMarks[e]);
        }
    }
    return SeekTimePos(pRS, ts);
}

XRESULT ARamArc::FlushArc(XBYTE) { return XR_NOT_IMPLEMENTED; }
