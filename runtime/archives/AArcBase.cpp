// Archive base: locks and the readers every archive shares.
#include "archives/AArcBase.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/XResult.h"
#include "streams/GMemStream.h"
#include "streams/XBigEndian.h"

namespace {

// Stack room of an entry being decoded; longer text items go to the heap.
constexpr XLONG kLocalEntry = 256;

}  // namespace

// Reads archive entries through a cursor (AReadState), either decoded one at a time or as raw
// bytes into a buffer or stream. The public readers take the variable lock, then position the
// cursor with PositionFirst or check it with SeekUnderflowed, and pass on to ReadItem or ReadData.
// These loop over the storage through virtual calls, so the same code serves a ring and day files.
// Items store just a time of day; the day comes from the date marks between them, so a cursor's
// day and position must move together. The last functions parse a plain buffer.
AArcBase::AArcBase(ACore* pCore, XSHORT nIndex, XLONG lBufSize, XLONG lMarkSlots)
    : m_pCore(pCore), m_nResult(XR_OK), m_nIndex(nIndex), m_bVarLocked(0), m_lBufSize(lBufSize),
      m_lMarkSlots(lMarkSlots), m_tsLastWrite(0)
{
}

AArcBase::~AArcBase() = default;

void AArcBase::VarLock()
{
    m_VarLock.Take(OS_INFINITE);
    m_bVarLocked = 1;
}

void AArcBase::VarUnlock()
{
    m_bVarLocked = 0;
    m_VarLock.Give();
}

// True when the archive is empty (head equals tail) or the cursor stands at the head on the day
// last written. The day is compared too because the same offset can occur in an earlier day's
// file.
bool AArcBase::NoMoreItems(XWORD wDate, XLONG lPos)
{
    if (GetSeqReadHeadPos() == GetSeqReadTailPos())
        return true;
    return wDate == GetWriteLastDate() && lPos == GetSeqReadHeadPos();
}

// Reads one entry in stages, as its full size is known only from its first 8 bytes, or 12 for
// text. The new day, position and size are handed out only on success.
XRESULT AArcBase::ReadAnyItem(XWORD* pwDate, XLONG* plPos, OSFile* pFile, _ACI* pItem, XLONG* plSize)
{
    // The item is cleared on every way out: by the decoder when it is read, else here.
    if (NoMoreItems(*pwDate, *plPos)) {
        memset(pItem, 0, sizeof(*pItem));
        return XR_NO_MORE_ITEMS;
    }
    XRESULT r = OpenArc(pwDate, plPos, pFile);
    if (XIsError(r) || r == XR_NO_MORE_ITEMS) {
        memset(pItem, 0, sizeof(*pItem));
        CloseArc(pFile);
        return r;
    }
    XBYTE aLocal[kLocalEntry];
    XLONG lPos = *plPos;
    XLONG nHave = ASYSTEM_ITEM_SIZE;
    XLONG lSize = 0;
    // The 8 bytes that give every item's size in one read; a date mark (6 bytes) is read
    // alone.
    r = ReadFrom(*pwDate, &lPos, pFile, aLocal, ASYSTEM_ITEM_SIZE);
    if ((r == XR_OK && (aLocal[0] & AMARK_BIT)) || r == XR_INVALID_PARAM) {
        // Read again from the start so that the archive steps its own position (a ring wraps).
        lPos = *plPos;
        nHave = ADATE_MARK_SIZE;
        r = ReadFrom(*pwDate, &lPos, pFile, aLocal, ADATE_MARK_SIZE);
        if (r == XR_OK && !(aLocal[0] & AMARK_BIT))
            r = ReadFrom(*pwDate, &lPos, pFile, aLocal + nHave, 2);
    }
    if (r == XR_OK && !(aLocal[0] & AMARK_BIT)) {
        nHave = ASYSTEM_ITEM_SIZE;
        // A text item's length lies beyond the first 8 bytes, so 4 more are needed before
        // AEntrySize can work.
        if ((aLocal[6] & ATYPE_MASK) == ATYPE_TEXT) {
            r = ReadFrom(*pwDate, &lPos, pFile, aLocal + nHave, 4);
            nHave += 4;
        }
    }
    if (r == XR_OK)
        r = AEntrySize(aLocal, nHave, &lSize);
    std::unique_ptr<XBYTE[]> pHeap;
    XBYTE* pEntry = aLocal;
    // A 300-byte text item does not fit the 256 local bytes: the 12 bytes read so far are copied
    // to the heap and the other 288 are read behind them.
    if (r == XR_OK && lSize > kLocalEntry) {
        pHeap.reset(new (std::nothrow) XBYTE[static_cast<size_t>(lSize)]);
        if (!pHeap)
            r = XR_NO_MEMORY;
        else {
            memcpy(pHeap.get(), aLocal, static_cast<size_t>(nHave));
            pEntry = pHeap.get();
        }
    }
    if (r == XR_OK && lSize > nHave)
        r = ReadFrom(*pwDate, &lPos, pFile, pEntry + nHave, lSize - nHave);
    XWORD wDay = *pwDate;
    if (r == XR_OK)
        r = ADecodeEntry(pEntry, lSize, pItem, &wDay);
    else
        memset(pItem, 0, sizeof(*pItem));
    if (r != XR_OK) {
        CloseArc(pFile);
        return r;
    }
    *pwDate = wDay;
    *plPos = lPos;
    *plSize = lSize;
    return XR_OK;
}

// Returns the next item that passes the cursor's filters. Date marks and rejected items are
// stepped over in the loop, and the cursor is moved past an entry before it is tested, so a
// rejected item is not read twice.
XRESULT AArcBase::ReadItem(AReadState* pRS, _ACI* pItem)
{
    _GTS tsFrom, tsTo;
    pRS->GetTimeInterval(&tsFrom, &tsTo);
    const bool bTime = pRS->IsTimeFiltered() && AReadState::IsRealTime(tsTo);
    const bool bFilters = (pRS->GetFlags() & (ARS_TIME | ARS_CODE | ARS_LEVEL | ARS_ID)) != 0;
    for (;;) {
        XWORD wDay = pRS->GetRSDate();
        XLONG lPos = pRS->GetRSBuffPos();
        XLONG lSize = 0;
        // The day file stays open from item to item while it is the cursor's day.
        GBufferedFile* pFile = pRS->GetArcFilePtr();
        if (pFile->IsOpened() && pRS->GetArcFileDay() != wDay)
            CloseArc(pFile);
        // A date mark is told apart by its stored first byte; read it before decoding.
        const XRESULT r = ReadAnyItem(&wDay, &lPos, pFile, pItem, &lSize);
        if (r != XR_OK)
            return r;
        pRS->SetArcFileDay(wDay);
        if (lSize == ADATE_MARK_SIZE && pItem->bKind == 0) {
            UpdateSeqReadStruct(pRS, wDay, lPos);
            continue;
        }
        UpdateSeqReadStruct(pRS, wDay, lPos);
        if (!bFilters)
            return XR_OK;
        // The time of day is split into 16 high and 32 low bits: wTimeHi 1 and dwTimeLo 5 give
        // 4294967301, which is added to the start of the day.
        const _GTS tsItem = static_cast<_GTS>(wDay) * GTS_DAY +
                            static_cast<_GTS>((static_cast<uint64_t>(pItem->wTimeHi) << 32) | pItem->dwTimeLo);
        // An item later than the limit ends the read instead of being skipped, which relies on
        // entries lying in time order.
        if (bTime && tsItem > tsTo) {
            AClearAlarmItem(pItem);
            return XR_NO_MORE_ITEMS;
        }
        if (pRS->Passes(pItem->bKind, pItem->bLevel, pItem->wID, true))
            return XR_OK;
        AClearAlarmItem(pItem);
    }
}

// Sets the cursor for a first read. Mode 1 means it starts at the oldest entry and mode 2 that it
// was found by time; ReadData uses the mode to choose the day of the date mark it puts in front.
XRESULT AArcBase::PositionFirst(AReadState* pRS, XBYTE* pbFirst)
{
    _GTS tsFrom, tsTo;
    pRS->GetTimeInterval(&tsFrom, &tsTo);
    if (tsFrom == ATS_OLDEST) {
        UpdateSeqReadStruct(pRS, GetSeqReadFirstDate(), GetSeqReadTailPos());
        *pbFirst = 1;
        return XR_OK;
    }
    if (tsFrom == ATS_NEWEST) {
        UpdateSeqReadStruct(pRS, GetSeqReadLastDate(), GetSeqReadHeadPos());
        return XR_NO_MORE_ITEMS;
    }
    *pbFirst = 2;
    return FindTimePos(pRS, tsFrom);
}

XRESULT AArcBase::ReadFirstItem(AReadState* pRS, _ACI* pItem)
{
    AVarHold hold(this);
    XBYTE bFirst = 0;
    const XRESULT r = PositionFirst(pRS, &bFirst);
    if (r != XR_OK) {
        memset(pItem, 0, sizeof(*pItem));
        return r;
    }
    return ReadItem(pRS, pItem);  // clears the item itself
}

XRESULT AArcBase::ReadNextItem(AReadState* pRS, _ACI* pItem)
{
    AVarHold hold(this);
    // The lock is not held between calls, so writers may have overwritten the cursor's place since
    // the last read; this must be checked before anything is read there.
    if (SeekUnderflowed(pRS)) {
        memset(pItem, 0, sizeof(*pItem));
        return XR_ARC_SEEK_UNDERFLOW;
    }
    return ReadItem(pRS, pItem);
}

// Packs as many whole entries as fit into pBuf. An entry counts only once lOut grows, and the
// cursor moves only through UpdateSeqReadStruct, so one that does not fit is left out of the
// length and read again by the next call. The caller must hold the variable lock.
XRESULT AArcBase::ReadData(AReadState* pRS, XBYTE* pBuf, XLONG* plLen, XBYTE bFirst)
{
    const XLONG lCap = *plLen;
    XLONG lOut = 0;
    *plLen = 0;
    _GTS tsFrom, tsTo;
    pRS->GetTimeInterval(&tsFrom, &tsTo);
    const bool bTime = pRS->IsTimeFiltered() && AReadState::IsRealTime(tsTo);
    if (NoMoreItems(pRS->GetRSDate(), pRS->GetRSBuffPos())) {
        if (lCap > 0)
            pBuf[0] = 0xFF;
        return XR_NO_MORE_ITEMS;
    }
    OSFile* pFile = pRS->GetArcFilePtr();
    XRESULT r = XR_OK;
    for (;;) {
        r = OpenArc(pRS);
        if (XIsError(r)) {
            CloseArc(pRS);
            return r;
        }
        if (r == XR_NO_MORE_ITEMS)
            break;
        if (NoMoreItems(pRS->GetRSDate(), pRS->GetRSBuffPos())) {
            r = XR_NO_MORE_ITEMS;
            break;
        }
        XLONG lRoom = lCap - lOut;
        if (lRoom < ADATE_MARK_SIZE)
            break;
        XWORD wDay = pRS->GetRSDate();
        XLONG lPos = pRS->GetRSBuffPos();
        XBYTE* p = pBuf + lOut;
        r = ReadFrom(wDay, &lPos, pFile, p, ADATE_MARK_SIZE);
        if (r != XR_OK)
            break;
        // The mark stays in the output and sets the day for what follows, so no mark has to be
        // made up in front any more.
        if (p[0] & AMARK_BIT) {
            wDay = xbe::Get16(p + 4);
            lOut += ADATE_MARK_SIZE;
            UpdateSeqReadStruct(pRS, wDay, lPos);
            bFirst = 0;
            continue;
        }
        if (bTime) {
            const _GTS ts = static_cast<_GTS>(wDay) * GTS_DAY + static_cast<_GTS>(AItemTimeOfDay(p));
            if (ts > tsTo) {
                r = XR_NO_MORE_ITEMS;
                break;
            }
        }
        XLONG lMark = 0;
        // The first item needs a date mark in front, or a parser could not tell its day. Its 6
        // bytes read so far are shifted up and a mark is built in the gap: with 100 bytes of room,
        // the mark takes 6 and 94 remain for the item.
        if (bFirst != 0) {
            if (lRoom < 2 * ADATE_MARK_SIZE)
                break;
            memmove(p + ADATE_MARK_SIZE, p, ADATE_MARK_SIZE);
            p[0] = AMARK_BIT;
            p[1] = p[2] = p[3] = 0;
            xbe::Put16(p + 4, bFirst == 1 ? GetSeqReadFirstDate() : wDay);
            lMark = ADATE_MARK_SIZE;
            p += ADATE_MARK_SIZE;
            lRoom -= ADATE_MARK_SIZE;
        }
        // The rest of the entry, as far as the room allows; a partial entry is not kept.
        if (lRoom < ASYSTEM_ITEM_SIZE)
            break;
        r = ReadFrom(wDay, &lPos, pFile, p + ADATE_MARK_SIZE, 2);
        if (r != XR_OK)
            break;
        const XBYTE bType = p[6] & ATYPE_MASK;
        if (!AValidItemCode(bType)) {
            CloseArc(pRS);
            *plLen = lOut;
            return XR_ARC_INTEGRITY;
        }
        XLONG nHave = ASYSTEM_ITEM_SIZE;
        if (bType == ATYPE_TEXT) {
            if (lRoom < 12)
                break;
            r = ReadFrom(wDay, &lPos, pFile, p + nHave, 4);
            if (r != XR_OK)
                break;
            nHave = 12;
        }
        XLONG lSize = 0;
        if (AEntrySize(p, nHave, &lSize) != XR_OK) {
            CloseArc(pRS);
            *plLen = lOut;
            return XR_ARC_INTEGRITY;
        }
        if (lSize > lRoom)
            break;
        if (lSize > nHave) {
            r = ReadFrom(wDay, &lPos, pFile, p + nHave, lSize - nHave);
            if (r != XR_OK)
                break;
        }
        UpdateSeqReadStruct(pRS, wDay, lPos);
        // A system item ends after 8 bytes and has no ID to read. An excluded item leaves lOut and
        // bFirst alone, so the next entry overwrites it and still gets its leading mark.
        if (!pRS->PassesRaw(p[6], p[7], bType == ATYPE_SYSTEM ? 0 : xbe::Get16(p + 8)))
            continue;  // excluded: taken back out of the output
        lOut += lMark + lSize;
        bFirst = 0;
    }
    *plLen = lOut;
    // The day file stays open for the next read of this cursor, unless the read failed.
    if (XIsError(r))
        CloseArc(pRS);
    if (lOut == 0 && lCap > 0 && r == XR_NO_MORE_ITEMS)
        pBuf[0] = 0xFF;
    return r == XR_FALSE ? static_cast<XRESULT>(XR_OK) : r;
}

XRESULT AArcBase::ReadFirstData(AReadState* pRS, XBYTE* pBuf, XLONG* plLen)
{
    AVarHold hold(this);
    XBYTE bFirst = 0;
    const XRESULT r = PositionFirst(pRS, &bFirst);
    if (r != XR_OK) {
        if (*plLen > 0)
            pBuf[0] = 0xFF;
        *plLen = 0;
        return r;
    }
    return ReadData(pRS, pBuf, plLen, bFirst);
}

XRESULT AArcBase::ReadNextData(AReadState* pRS, XBYTE* pBuf, XLONG* plLen)
{
    AVarHold hold(this);
    if (SeekUnderflowed(pRS)) {
        *plLen = 0;
        return XR_ARC_SEEK_UNDERFLOW;
    }
    return ReadData(pRS, pBuf, plLen, 0);
}

// Moves data through a local chunk, with the variable lock already held by the caller. Chunks may
// come back shorter than offered: with a limit of 5000, a first chunk of 4090 bytes leaves 910 for
// the next.
XRESULT AArcBase::ReadDataToStream(AReadState* pRS, GMemStream* pStream, XLONG* plLen, XBYTE bFirst)
{
    const XLONG lCap = *plLen;
    *plLen = 0;
    if (!pStream->WrLock(1))
        return XR_OS_ERROR;
    XBYTE aChunk[AREAD_CHUNK];
    XLONG lTotal = 0;
    XRESULT r = XR_OK;
    for (;;) {
        XLONG lRoom = std::min(lCap - lTotal, pStream->GetFreeStreamSpace());
        if (lRoom <= 0)
            break;
        XLONG lLen = lRoom < AREAD_CHUNK ? lRoom : AREAD_CHUNK;
        r = ReadData(pRS, aChunk, &lLen, bFirst);
        bFirst = 0;
        if (lLen > 0) {
            if (pStream->Write(aChunk, lLen) != lLen) {
                r = pStream->GetErrorCode();
                break;
            }
            lTotal += lLen;
        }
        // An empty chunk without an error means the next entry does not fit; going on would loop
        // forever.
        if (XIsError(r) || r == XR_NO_MORE_ITEMS || lLen == 0)
            break;
    }
    pStream->WrUnlock();
    *plLen = lTotal;
    return r;
}

XRESULT AArcBase::ReadFirstDataToStream(AReadState* pRS, GMemStream* pStream, XLONG* plLen)
{
    AVarHold hold(this);
    const XLONG lCap = *plLen;
    *plLen = 0;
    XBYTE bFirst = 0;
    const XRESULT r = PositionFirst(pRS, &bFirst);
    if (r != XR_OK)
        return r;
    *plLen = lCap;
    return ReadDataToStream(pRS, pStream, plLen, bFirst);
}

XRESULT AArcBase::ReadNextDataToStream(AReadState* pRS, GMemStream* pStream, XLONG* plLen)
{
    AVarHold hold(this);
    const XLONG lCap = *plLen;
    *plLen = 0;
    if (SeekUnderflowed(pRS))
        return XR_ARC_SEEK_UNDERFLOW;
    *plLen = lCap;
    return ReadDataToStream(pRS, pStream, plLen, 0);
}

// Scans forward from the cursor to the first item at or after ts, so the cursor must start at or
// before the wanted place. The caller must hold the variable lock exactly once: it is released
// between items, and as it is recursive, a second hold would keep the others out.
XRESULT AArcBase::SeekTimePos(AReadState* pRS, _GTS ts)
{
    const XWORD wDay = ATimeStampDay(ts);
    const uint64_t tod = ATimeStampTimeOfDay(ts);
    OSFile* pFile = pRS->GetArcFilePtr();
    for (;;) {
        XWORD wCur = pRS->GetRSDate();
        XLONG lPos = pRS->GetRSBuffPos();
        const XLONG lStart = lPos;
        XBYTE a[12];
        XRESULT r = ReadFrom(wCur, &lPos, pFile, a, ADATE_MARK_SIZE);
        if (r == XR_NO_MORE_ITEMS)
            return XR_INVALID_PARAM;
        if (r != XR_OK) {
            CloseArc(pFile);
            return r;
        }
        if (a[0] & AMARK_BIT) {
            UpdateSeqReadStruct(pRS, xbe::Get16(a + 4), lPos);
            continue;
        }
        // For day 100 at 10:00, an item of day 100 at 09:59 is passed over, while an item of day
        // 101 matches whatever its time.
        if (wCur > wDay || (wCur == wDay && AItemTimeOfDay(a) >= tod)) {
            UpdateSeqReadStruct(pRS, wCur, lStart);
            return XR_OK;
        }
        r = ReadFrom(wCur, &lPos, pFile, a + ADATE_MARK_SIZE, 2);
        XLONG nHave = ASYSTEM_ITEM_SIZE;
        if (r == XR_OK && !AValidItemCode(a[6] & ATYPE_MASK))
            return XR_ARC_INTEGRITY;
        if (r == XR_OK && (a[6] & ATYPE_MASK) == ATYPE_TEXT) {
            r = ReadFrom(wCur, &lPos, pFile, a + nHave, 4);
            nHave = 12;
        }
        XLONG lSize = 0;
        if (r == XR_OK)
            r = AEntrySize(a, nHave, &lSize);
        if (r == XR_OK && lSize > nHave)
            r = SkipFrom(&lPos, pFile, lSize - nHave);
        if (r != XR_OK) {
            CloseArc(pFile);
            return r == XR_NO_MORE_ITEMS ? static_cast<XRESULT>(XR_INVALID_PARAM) : r;
        }
        // Stored before the lock is released: SeekUnderflowed judges this position afterwards, and
        // the next round loads it again.
        UpdateSeqReadStruct(pRS, wCur, lPos);
        // Writers and the flush may proceed during a long scan.
        VarUnlock();
        VarLock();
        if (SeekUnderflowed(pRS))
            return XR_ARC_SEEK_UNDERFLOW;
    }
}

namespace {

// Parses the next item at the cursor's buffer position. Marks before it set the cursor's day and
// count as consumed: a 6-byte mark and an 8-byte system item give 14.
XRESULT ReadItemFromData(const XBYTE* pData, XLONG* plLen, AReadState* pRS, _ACI* pItem)
{
    memset(pItem, 0, sizeof(*pItem));
    const XLONG lLen = *plLen;
    XLONG lPos = pRS->GetRSBuffPos();
    const XLONG lStart = lPos;
    *plLen = 0;
    if ((pData == nullptr && lLen > 0) || lPos < 0 || lPos > lLen)
        return XR_ARC_INTEGRITY;
    for (;;) {
        if (lPos == lLen || pData[lPos] == 0xFF)
            return XR_NO_MORE_ITEMS;
        XLONG lSize = 0;
        XRESULT r = AEntrySize(pData + lPos, lLen - lPos, &lSize);
        if (r != XR_OK || lSize > lLen - lPos)
            return XR_ARC_INTEGRITY;  // damaged, or an entry that runs past the data
        XWORD wDay = pRS->GetRSDate();
        r = ADecodeEntry(pData + lPos, lSize, pItem, &wDay);
        if (r != XR_OK)
            return r;
        lPos += lSize;
        if (pData[lPos - lSize] & AMARK_BIT) {
            pRS->SetRSDate(wDay);
            memset(pItem, 0, sizeof(*pItem));
            continue;
        }
        pRS->SetRSBuffPos(lPos);
        *plLen = lPos - lStart;
        return XR_OK;
    }
}

}  // namespace

XRESULT ReadFirstItemFromData(const XBYTE* pData, XLONG* plLen, AReadState* pRS, _ACI* pItem)
{
    // The day is left as it is; data without a leading date mark is decoded with the day already
    // in the cursor.
    pRS->SetRSBuffPos(0);
    return ReadItemFromData(pData, plLen, pRS, pItem);
}

XRESULT ReadNextItemFromData(const XBYTE* pData, XLONG* plLen, AReadState* pRS, _ACI* pItem)
{
    return ReadItemFromData(pData, plLen, pRS, pItem);
}
