// RAM archive: the item stream in a ring buffer. When the ring is full the oldest whole items
// are dropped, so a write that fits the ring never fails for lack of room. A ring of entries
// indexes the positions of the date marks so that readers find a day by binary search.
#pragma once

#include "archives/AArcBase.h"
#include "platform/XResult.h"

class ORV_API ARamArc : public AArcBase {
public:
    // An empty ring of lBufSize bytes (at least 2) with lMarkSlots index entries (at least
    // 1). Constructor result -100 without memory, -106 for sizes out of range; the object
    // then holds no ring and its writes return -106.
    ARamArc(ACore* pCore, XSHORT nIndex, XLONG lBufSize, XLONG lMarkSlots);
    ~ARamArc() override;

    XLONG GetSeqReadTailPos() override { return m_lTail; }
    XLONG GetSeqReadHeadPos() override { return m_lHead; }
    XWORD GetSeqReadLastDate() override { return m_wLastDate; }
    XWORD GetSeqReadFirstDate() override { return m_wFirstDate; }
    XWORD GetWriteLastDate() override { return m_wLastDate; }
    XWORD GetWriteFirstDate() override { return m_wFirstDate; }
    XRESULT Write(const void* pData, XLONG lSize, XBYTE bLock) override;
    XRESULT ReadFrom(XWORD wDate, XLONG* plPos, OSFile* pFile, void* pBuf, XLONG n) override;
    XRESULT SkipFrom(XLONG* plPos, OSFile* pFile, XLONG n) override;
    void ClearArchive() override;
    bool SeekUnderflowed(AReadState* pRS) override;
    void UpdateSeqReadStruct(AReadState* pRS, XWORD wDate, XLONG lPos) override;
    XRESULT FindTimePos(AReadState* pRS, _GTS ts) override;
    XRESULT OpenArc(AReadState*) override { return XR_OK; }
    XRESULT OpenArc(XWORD*, XLONG*, OSFile*) override { return XR_OK; }
    void CloseArc(AReadState*) override {}
    void CloseArc(OSFile*) override {}
    XRESULT FlushArc(XBYTE) override;
    // Drops the oldest item or mark; its size.
    virtual XRESULT WipeOldestItem(XBYTE bLock);

    // Bytes held and free (one byte always stays free).
    XLONG GetUsedBuffSpace() const;
    XLONG GetFreeBuffSpace(XBYTE bLock);
    XSHORT GetTailWraps() const { return m_nTailWraps; }
    // Number of indexed date marks.
    XLONG GetIndexedMarks() const;

protected:
    // Copies n bytes from the ring at lPos (wrapping) into pBuf.
    void CopyOut(XLONG lPos, void* pBuf, XLONG n) const;
    // Day of the mark at a ring position.
    XWORD GetMarkDay(XLONG lPos) const;
    XWORD GetIndDate(XLONG lEntry) const { return GetMarkDay(m_plMarks[lEntry]); }
    XLONG NextEntry(XLONG e) const { return e + 1 >= m_lMarkSlots ? 0 : e + 1; }
    // Moves the tail by n bytes, counting a wrap.
    void AdvanceTail(XLONG n);
    // Size of the entry at the tail; 0 for damaged data.
    XLONG TailEntrySize() const;

    XBYTE* m_pRing;
    XLONG* m_plMarks;   // ring positions of indexed marks (-1 none)
    XLONG m_lHead;
    XLONG m_lTail;
    XLONG m_lNextMark;
    XLONG m_lOldestMark;
    XSHORT m_nTailWraps;
    XWORD m_wFirstDate;
    XWORD m_wLastDate;
    XLONG m_lPendingSize = 0;  // size of the entry a write is making room for
};
