// File archive: a RAM ring that the archive core's flushing thread moves into one file per
// day, <archive path>/YYYY/YYYY-MM/YYYY-MM-DD_<name>.ora. A day file is the item stream of its
// day, appended in the order written and made durable (file and directory) at every flush. A
// day file that ends in a partial entry (a flush cut short by a power loss) is cut back to its
// whole entries before anything is appended to it.
// The archive keeps at most mark-slots days, each file at most the day limit, and deletes the
// oldest day files when a new day would exceed mark slots x day limit.
#pragma once

#include "archives/ARamArc.h"
#include "platform/OSFile.h"

// Extension of day files.
constexpr const XCHAR* AFILE_EXT = u".ora";
// Capacity of archive paths in UTF-16 units.
constexpr XLONG AFILE_PATH_SIZE = 256;

class ORV_API AFileArc : public ARamArc {
public:
    AFileArc(ACore* pCore, XSHORT nIndex, XLONG lBufSize, XLONG lMarkSlots, XLARGE llDayLimit, XDOUBLE dPeriod);
    ~AFileArc() override;

    // Sequential reading runs over the day files: position 0 of the first day to the head
    // position (the size of the newest file). The write dates are the ring's.
    XLONG GetSeqReadTailPos() override { return 0; }
    XLONG GetSeqReadHeadPos() override { return m_lHeadPos; }
    XWORD GetSeqReadLastDate() override { return m_wFileLastDate; }
    XWORD GetSeqReadFirstDate() override { return m_wFileFirstDate; }
    XRESULT ReadFrom(XWORD wDate, XLONG* plPos, OSFile* pFile, void* pBuf, XLONG n) override;
    XRESULT SkipFrom(XLONG* plPos, OSFile* pFile, XLONG n) override;
    bool SeekUnderflowed(AReadState* pRS) override;
    void UpdateSeqReadStruct(AReadState* pRS, XWORD wDate, XLONG lPos) override;
    XRESULT FindTimePos(AReadState* pRS, _GTS ts) override;
    XRESULT OpenArc(AReadState* pRS) override;
    XRESULT OpenArc(XWORD* pwDate, XLONG* plPos, OSFile* pFile) override;
    void CloseArc(AReadState* pRS) override;
    void CloseArc(OSFile* pFile) override;
    // Moves the ring's oldest day (or the part of it that is due) to its day file: 0 when
    // data was written, -1 when nothing was due, else an error (data stays in the ring).
    XRESULT FlushArc(XBYTE bFinal) override;
    // A full ring is emptied whole; one archive event (buffer overflow) is written; -300.
    XRESULT WipeOldestItem(XBYTE bLock) override;

    // The next flush request flushes.
    void PrepareNextFlush() { m_lFlushCounter = m_lFlushPeriod - 1; }
    XLONG GetFlushPeriod() const { return m_lFlushPeriod; }
    XLARGE GetDayLimit() const { return m_llDayLimit; }
    XLARGE GetTotalLimit() const { return m_llTotalLimit; }
    uint64_t GetDiskSize() const { return m_ullDiskSize; }
    bool IsLimitReached() const { return m_bLimitReached != 0; }

    // Path forms: "<path>/<year>", "<year dir>/<year>-<mm>", "<month dir>/<yyyy>-<mm>-<dd>_<name>.ora".
    static XCHAR* AssembleYearDirectory(XCHAR* sBuf, XLONG nSize, XWORD wYear);
    static XCHAR* AssembleMonthDirectory(XCHAR* sBuf, XLONG nSize, const XCHAR* sYearDir, XWORD wYear, XWORD wMonth);
    // The day file of a day number.
    XCHAR* AssembleDayFile(XCHAR* sBuf, XLONG nSize, XWORD wDay);

    // Start-up scan helpers (ACore::CalculateFileArchiveSizes).
    void ZeroDiskArchiveSize();
    void AddDiskArchiveSize(XWORD wDay, uint64_t ullSize);
    const XCHAR* GetArcName() const;

protected:
    XCHAR* AssembleArchiveFileName(XCHAR* sBuf, XLONG nSize, const XCHAR* sMonthDir, XWORD wYear, XWORD wMonth,
                                   XWORD wDay);
    bool DeleteOldiestArchiveFiles();
    // Opens (creating directories and file) the day file of wDay for appending; a torn last
    // entry left by an interrupted flush is cut off first.
    XRESULT OpenDayFile(XWORD wDay);
    // Writes n bytes of the ring at lPos (wrapping) to the day file.
    XRESULT WriteSegment(XLONG lPos, XLONG n);

    XLONG m_lFlushPeriod;
    XLONG m_lFlushCounter;
    XLARGE m_llDayLimit;
    XLARGE m_llTotalLimit;
    uint64_t m_ullDiskSize;
    XWORD m_wFileFirstDate;
    XWORD m_wFileLastDate;
    XLONG m_lHeadPos;
    XBYTE m_bLimitReached;
    XWORD m_wOpenDay;  // day of the open day file (0 none)
    OSFile m_File;
};
