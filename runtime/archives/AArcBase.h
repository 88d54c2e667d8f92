// Archive storage: the abstract base of the RAM, file and log archives, and the readers that
// every archive shares (item readers, raw-data readers, time seek).
//
// Two locks protect an archive: the core's write lock serialises writers and the flush; the
// archive's variable lock (recursive) guards positions, dates and content against readers.
// Where both are needed the write lock is taken first. Readers take only the variable lock.
#pragma once

#include "archives/AItems.h"
#include "archives/AReadState.h"
#include "platform/OSSync.h"

class ACore;
class GMemStream;
class OSFile;

// Largest chunk of a read to a stream.
constexpr XLONG AREAD_CHUNK = 4096;

class ORV_API AArcBase {
public:
    AArcBase(ACore* pCore, XSHORT nIndex, XLONG lBufSize, XLONG lMarkSlots);
    virtual ~AArcBase();
    AArcBase(const AArcBase&) = delete;
    AArcBase& operator=(const AArcBase&) = delete;

    // Storage positions and dates (byte offsets into the ring or the day file).
    virtual XLONG GetSeqReadTailPos() = 0;
    virtual XLONG GetSeqReadHeadPos() = 0;
    virtual XWORD GetSeqReadLastDate() = 0;
    virtual XWORD GetSeqReadFirstDate() = 0;
    virtual XWORD GetWriteLastDate() = 0;
    virtual XWORD GetWriteFirstDate() = 0;
    // Appends an item of lSize bytes or, with a negative size, a date mark built from the
    // _GTS that pData points to. bLock: take the variable lock around control-block updates.
    virtual XRESULT Write(const void* pData, XLONG lSize, XBYTE bLock) = 0;
    // Reads n bytes at *plPos (of the day's file for a file archive) and advances it.
    virtual XRESULT ReadFrom(XWORD wDate, XLONG* plPos, OSFile* pFile, void* pBuf, XLONG n) = 0;
    virtual XRESULT SkipFrom(XLONG* plPos, OSFile* pFile, XLONG n) = 0;
    virtual void ClearArchive() = 0;
    // True when the data at the cursor has been overwritten or deleted.
    virtual bool SeekUnderflowed(AReadState* pRS) = 0;
    virtual void UpdateSeqReadStruct(AReadState* pRS, XWORD wDate, XLONG lPos) = 0;
    virtual XRESULT FindTimePos(AReadState* pRS, _GTS ts) = 0;
    virtual XRESULT OpenArc(AReadState* pRS) = 0;
    virtual XRESULT OpenArc(XWORD* pwDate, XLONG* plPos, OSFile* pFile) = 0;
    virtual void CloseArc(AReadState* pRS) = 0;
    virtual void CloseArc(OSFile* pFile) = 0;
    virtual XRESULT FlushArc(XBYTE bFinal) = 0;

    XRESULT ConstructorResult() const { return m_nResult; }
    void SetArcCore(ACore* pCore) { m_pCore = pCore; }
    // The archive's index in its (new) core.
    void SetIndex(XSHORT nIndex) { m_nIndex = nIndex; }
    ACore* GetArcCore() const { return m_pCore; }
    XSHORT GetIndex() const { return m_nIndex; }
    XLONG GetBufSize() const { return m_lBufSize; }
    XLONG GetMarkSlots() const { return m_lMarkSlots; }
    _GTS GetLastWriteStamp() const { return m_tsLastWrite; }
    void SetLastWriteStamp(_GTS ts) { m_tsLastWrite = ts; }

    void VarLock();
    void VarUnlock();
    bool IsVarLocked() const { return m_bVarLocked != 0; }

    // ---- Readers: each holds the variable lock for its run.
    // First item from the cursor's time interval start (0 oldest, ATS_NEWEST: -10 and the
    // cursor at the head), decoded into *pItem; the next item after the cursor.
    XRESULT ReadFirstItem(AReadState* pRS, _ACI* pItem);
    XRESULT ReadNextItem(AReadState* pRS, _ACI* pItem);
    // Raw item bytes into pBuf: *plLen carries the capacity in and the bytes delivered out.
    XRESULT ReadFirstData(AReadState* pRS, XBYTE* pBuf, XLONG* plLen);
    XRESULT ReadNextData(AReadState* pRS, XBYTE* pBuf, XLONG* plLen);
    // Raw item bytes into a stream (under its write lock), in chunks of at most 4096 bytes:
    // *plLen carries the most bytes to write in (bounded by the stream's free space) and the
    // bytes written out.
    XRESULT ReadFirstDataToStream(AReadState* pRS, GMemStream* pStream, XLONG* plLen);
    XRESULT ReadNextDataToStream(AReadState* pRS, GMemStream* pStream, XLONG* plLen);

protected:
    bool NoMoreItems(XWORD wDate, XLONG lPos);
    XRESULT ReadAnyItem(XWORD* pwDate, XLONG* plPos, OSFile* pFile, _ACI* pItem, XLONG* plSize);
    XRESULT ReadItem(AReadState* pRS, _ACI* pItem);
    XRESULT ReadData(AReadState* pRS, XBYTE* pBuf, XLONG* plLen, XBYTE bFirst);
    XRESULT ReadDataToStream(AReadState* pRS, GMemStream* pStream, XLONG* plLen, XBYTE bFirst);
    XRESULT SeekTimePos(AReadState* pRS, _GTS ts);
    // Positions a first read; 1 or 2 is the leading-mark mode of the raw reader, or a result.
    XRESULT PositionFirst(AReadState* pRS, XBYTE* pbFirst);

    ACore* m_pCore;
    XRESULT m_nResult;
    XSHORT m_nIndex;
    OSMutex m_VarLock;
    XBYTE m_bVarLocked;
    XLONG m_lBufSize;
    XLONG m_lMarkSlots;
    _GTS m_tsLastWrite;
};

// Holds an archive's variable lock for a scope.
class AVarHold {
public:
    explicit AVarHold(AArcBase* p, bool bTake = true) : m_p(bTake ? p : nullptr)
    {
        if (m_p != nullptr)
            m_p->VarLock();
    }
    ~AVarHold()
    {
        if (m_p != nullptr)
            m_p->VarUnlock();
    }
    AVarHold(const AVarHold&) = delete;
    AVarHold& operator=(const AVarHold&) = delete;

private:
    AArcBase* m_p;
};

extern "C" {
// Parsing raw archive data (no archive needed): *plLen carries the data's length in and the
// bytes consumed out. The first call starts at position 0; each returns the next item (date
// marks only set the cursor's day): 0, -10 at the end of the data or at a byte 0xFF, -606
// for damaged data or an entry that runs past the end, -100 without memory.
ORV_API XRESULT ReadFirstItemFromData(const XBYTE* pData, XLONG* plLen, AReadState* pRS, _ACI* pItem);
ORV_API XRESULT ReadNextItemFromData(const XBYTE* pData, XLONG* plLen, AReadState* pRS, _ACI* pItem);
}
