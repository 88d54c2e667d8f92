// File archive: day files under the archive path, flush, limits, deletion and file readers.
#include "archives/AFileArc.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "archives/ACore.h"
#include "executive/XCore.h"
#include "platform/GBufferedFile.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "streams/XBigEndian.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

constexpr XDWORD kPrintError = 0x10000;
constexpr XDWORD kPrintWarning = 0x20000;

bool DirExists(const XCHAR* sPath)
{
    OSDirInfo d;
    return d.Open(sPath) && d.IsDirectory();
}

// Creates a directory that does not exist and makes its entry durable.
bool MakeDurableDir(const XCHAR* sPath)
{
    if (DirExists(sPath))
        return true;
    if (!OSDirInfo::MakeDir(sPath, true))
        return false;
    OSDirInfo::SyncParentDir(sPath);
    return true;
}

// Size of the whole entries at the start of a day file (a flush cut short by a power loss can
// leave part of an entry at its end); -1 when the file cannot be read.
XLARGE WholeEntriesSize(const XCHAR* sPath)
{
    // Walks the file entry by entry, reading at most 12 bytes at each position, enough for
    // AEntrySize to give the length. With entries of 40 and 40 bytes and a third of 32 in a
    // 100-byte file, 80 + 32 passes the end, so the result is 80. A failed seek or read gives -1
    // instead, so that a read error is not taken for a torn entry.
    GBufferedFile f;
    if (!f.Open(sPath, OS_FILE_READ, OS_OPEN_EXISTING))
        return -1;
    const XLARGE llSize = f.GetFileSize();
    XLARGE llPos = 0;
    while (llPos < llSize) {
        XBYTE a[12];
        const XLONG nWant = llSize - llPos < 12 ? static_cast<XLONG>(llSize - llPos) : 12;
        XLONG nRead = 0;
        if (!f.Seek(llPos, nullptr, OS_SEEK_BEGIN) || !f.Read(a, nWant, &nRead) || nRead != nWant)
            return -1;
        XLONG lSize = 0;
        if (AEntrySize(a, nRead, &lSize) != XR_OK || llPos + lSize > llSize)
            break;
        llPos += lSize;
    }
    return llPos;
}

// Cuts a day file back to its whole entries; false when that failed.
bool CutTornEntry(const XCHAR* sPath, XLARGE llKeep)
{
    // Loads the first llKeep bytes into memory and swaps them in through OSAtomicReplace, so the
    // old file is not shortened in place. The read handle is closed before the replacement. With
    // llKeep 0 nothing is read and the file becomes empty.
    OSFile f;
    if (!f.Open(sPath, OS_FILE_READ, OS_OPEN_EXISTING))
        return false;
    std::vector<XBYTE> data(static_cast<size_t>(llKeep));
    XLONG nRead = 0;
    const bool bRead = llKeep == 0 || (f.Read(data.data(), static_cast<XLONG>(llKeep), &nRead) && nRead == llKeep);
    f.Close();
    return bRead && OSAtomicReplace(sPath, data.data(), llKeep);
}

}  // namespace

AFileArc::AFileArc(ACore* pCore, XSHORT nIndex, XLONG lBufSize, XLONG lMarkSlots, XLARGE llDayLimit,
                   XDOUBLE dPeriod)
    : ARamArc(pCore, nIndex, lBufSize, lMarkSlots), m_lFlushCounter(0), m_llDayLimit(llDayLimit),
      m_ullDiskSize(0), m_wFileFirstDate(0), m_wFileLastDate(0), m_lHeadPos(0), m_bLimitReached(0), m_wOpenDay(0)
{
    // Rounds to whole flush requests: 2.4 gives 2 and 2.5 gives 3. The negated test also sends
    // NaN, zero and negative periods to 1, and the upper bound is applied before the cast because
    // converting a larger double to XLONG is undefined.
    const double d = std::floor(dPeriod + 0.5);
    m_lFlushPeriod = !(d >= 1.0) ? 1 : (d > 2147483647.0 ? 2147483647 : static_cast<XLONG>(d));
    PrepareNextFlush();
    // Widened before the multiplication, since 366 slots of 10000000 bytes already pass the 32-bit
    // range.
    m_llTotalLimit = static_cast<XLARGE>(lMarkSlots) * llDayLimit;
}

AFileArc::~AFileArc() { m_File.Close(); }

const XCHAR* AFileArc::GetArcName() const
{
    // The name stays in the core's record and is looked up at each call; without a core or a
    // matching record the result is an empty string, not null.
    if (m_pCore == nullptr || m_nIndex < 0 || m_nIndex >= m_pCore->GetArcCount())
        return u"";
    const XCHAR* s = m_pCore->GetArchive(m_nIndex)->pszName;
    return s != nullptr ? s : u"";
}

XCHAR* AFileArc::AssembleYearDirectory(XCHAR* sBuf, XLONG nSize, XWORD wYear)
{
    xsnprintf(sBuf, static_cast<size_t>(nSize), u"%s%c%d", g_sArcPath, u'/', static_cast<int>(wYear));
    return sBuf;
}

XCHAR* AFileArc::AssembleMonthDirectory(XCHAR* sBuf, XLONG nSize, const XCHAR* sYearDir, XWORD wYear, XWORD wMonth)
{
    xsnprintf(sBuf, static_cast<size_t>(nSize), u"%s%c%d-%02d", sYearDir, u'/', static_cast<int>(wYear),
              static_cast<int>(wMonth));
    return sBuf;
}

XCHAR* AFileArc::AssembleArchiveFileName(XCHAR* sBuf, XLONG nSize, const XCHAR* sMonthDir, XWORD wYear,
                                         XWORD wMonth, XWORD wDay)
{
    xsnprintf(sBuf, static_cast<size_t>(nSize), u"%s%c%d-%02d-%02d_%s%s", sMonthDir, u'/', static_cast<int>(wYear),
              static_cast<int>(wMonth), static_cast<int>(wDay), GetArcName(), AFILE_EXT);
    return sBuf;
}

// Turns a day number into the full path, such as <archive path>/2024/2024-03/2024-03-07_NAME plus
// AFILE_EXT. Readers and deletion build their paths here, while OpenDayFile calls the same three
// helpers itself because it needs the directories too; both must give the same path.
XCHAR* AFileArc::AssembleDayFile(XCHAR* sBuf, XLONG nSize, XWORD wDayNum)
{
    XWORD y, m, d;
    SetDaysFromOrigin(wDayNum, &y, &m, &d);
    XCHAR sYear[AFILE_PATH_SIZE], sMonth[AFILE_PATH_SIZE];
    AssembleYearDirectory(sYear, AFILE_PATH_SIZE, y);
    AssembleMonthDirectory(sMonth, AFILE_PATH_SIZE, sYear, y, m);
    return AssembleArchiveFileName(sBuf, nSize, sMonth, y, m, d);
}

void AFileArc::ZeroDiskArchiveSize()
{
    // Day 0 stands for "no file", which AddDiskArchiveSize and the readers test for.
    m_ullDiskSize = 0;
    m_wFileFirstDate = m_wFileLastDate = 0;
    m_lHeadPos = 0;
    m_bLimitReached = 0;
}

void AFileArc::AddDiskArchiveSize(XWORD wDay, uint64_t ullSize)
{
    // Days may arrive in any order. After day 100 with 500 bytes, day 98 moves the first date and
    // leaves m_lHeadPos at 500, while day 103 becomes the last date and sets m_lHeadPos to its own
    // size, because appending goes on in the newest file.
    m_ullDiskSize += ullSize;
    if (m_wFileFirstDate == 0) {
        m_wFileFirstDate = m_wFileLastDate = wDay;
        m_lHeadPos = static_cast<XLONG>(ullSize);
    } else if (wDay < m_wFileFirstDate) {
        m_wFileFirstDate = wDay;
    } else if (wDay > m_wFileLastDate) {
        m_wFileLastDate = wDay;
        m_lHeadPos = static_cast<XLONG>(ullSize);
    }
}

// Removes day files from the oldest on until the total leaves room for one more full day. With 3
// slots of 100 bytes the limit is 300: at 250 bytes on disk 250 + 100 is too much, and deleting an
// 80-byte day gives 170 + 100, which fits. The result is true when a deletion pass made the room,
// and false also when nothing had to go.
bool AFileArc::DeleteOldiestArchiveFiles()
{
    if (m_llTotalLimit <= 0 || m_wFileFirstDate == 0)
        return false;
    auto over = [&] { return m_ullDiskSize + static_cast<uint64_t>(m_llDayLimit) > static_cast<uint64_t>(m_llTotalLimit); };
    for (XLONG nPass = 0; nPass < m_lMarkSlots && over(); ++nPass) {
        if (m_wFileFirstDate >= m_wFileLastDate)
            break;  // the newest day stays
        XCHAR sPath[AFILE_PATH_SIZE];
        OSFile f(AssembleDayFile(sPath, AFILE_PATH_SIZE, m_wFileFirstDate));
        XLONG lSize = 0;
        if (f.Exists() && OSGetFileSize(sPath, &lSize)) {
            // The counter is unsigned, so it is held at 0 rather than wrapping to a huge total if
            // the file is larger than the amount counted.
            m_ullDiskSize = m_ullDiskSize > static_cast<uint64_t>(lSize) ? m_ullDiskSize - static_cast<uint64_t>(lSize) : 0;
            f.Delete();
        }
        // The date moves on even when that day has no file, so gaps between the days use up a pass
        // but do not stop the loop.
        ++m_wFileFirstDate;
        if (!over())
            return true;
    }
    return false;
}

// Makes the day's file ready for appending: creates the directories, cuts off a torn end, opens
// the file, then takes m_lHeadPos, the limit flag and m_wOpenDay from it. FlushArc relies on these
// three being set together with the open file.
XRESULT AFileArc::OpenDayFile(XWORD wDay)
{
    XWORD y, m, d;
    SetDaysFromOrigin(wDay, &y, &m, &d);
    XCHAR sYear[AFILE_PATH_SIZE], sMonth[AFILE_PATH_SIZE], sPath[AFILE_PATH_SIZE];
    AssembleYearDirectory(sYear, AFILE_PATH_SIZE, y);
    AssembleMonthDirectory(sMonth, AFILE_PATH_SIZE, sYear, y, m);
    AssembleArchiveFileName(sPath, AFILE_PATH_SIZE, sMonth, y, m, d);
    // Goes from the outermost directory inwards, since each one is the parent of the next.
    if (!MakeDurableDir(g_sArcPath) || !MakeDurableDir(sYear) || !MakeDurableDir(sMonth)) {
        XDPRINT(kPrintError, u"AFileArc::Flush() cannot create the directory of the '%s' file\n", sPath);
        return XR_FILE_WRITE;
    }
    // Must be asked before the open below; afterwards a file just created could not be told from
    // an old one, and its directory entry would not be synced.
    const bool bExisted = OSFile(sPath).Exists();
    if (bExisted) {
        XLONG lSize = 0;
        const XLARGE llWhole = WholeEntriesSize(sPath);
        // An unreadable file (-1) is left as it is. A 1000-byte file with whole entries up to 980
        // loses 20 bytes, and the disk total drops by the same 20.
        if (llWhole >= 0 && OSGetFileSize(sPath, &lSize) && llWhole < lSize) {
            XDPRINT(kPrintWarning, u"AFileArc::Flush() the '%s' file ends in a partial entry; %i bytes cut off\n",
                    sPath, static_cast<int>(lSize - llWhole));
            if (!CutTornEntry(sPath, llWhole))
                return XR_FILE_WRITE;
            m_ullDiskSize = m_ullDiskSize > static_cast<uint64_t>(lSize - llWhole)
                                ? m_ullDiskSize - static_cast<uint64_t>(lSize - llWhole)
                                : 0;
        }
    }
    if (!m_File.Open(sPath, OS_FILE_READWRITE, OS_OPEN_APPEND)) {
        XDPRINT(kPrintError, u"AFileArc::Flush() cannot open the '%s' file\n", sPath);
        return XR_FILE_WRITE;
    }
    if (!bExisted)
        OSDirInfo::SyncParentDir(sPath);
    const XLARGE llSize = m_File.GetFileSize();
    m_lHeadPos = llSize > 0 ? static_cast<XLONG>(llSize) : 0;
    // A day that is already full when its file is reopened goes straight to the dropping branch of
    // FlushArc.
    m_bLimitReached = llSize >= m_llDayLimit ? 1 : 0;
    m_wOpenDay = wDay;
    return XR_OK;
}

XRESULT AFileArc::WriteSegment(XLONG lPos, XLONG n)
{
    // Splits the segment where the ring ends. With a ring of 1000 bytes, lPos 900 and n 250, the
    // first piece is 100 bytes from 900 and the second 150 bytes from 0; without a wrap the second
    // piece is empty and skipped.
    const XLONG n1 = n < m_lBufSize - lPos ? n : m_lBufSize - lPos;
    XLONG aPiece[2] = {n1, n - n1};
    XLONG aFrom[2] = {lPos, 0};
    for (int i = 0; i < 2; ++i) {
        if (aPiece[i] == 0)
            continue;
        XLONG nWritten = 0;
        if (!m_File.Write(m_pRing + aFrom[i], aPiece[i], &nWritten) || nWritten != aPiece[i]) {
            XDPRINT(kPrintError,
                    u"AFileArc::Flush() error writing to the '%s' file. Number of bytes to write = %i, Number "
                    u"of written bytes = %i\n",
                    m_File.GetPathName(), aPiece[i], nWritten);
            // The next attempt overwrites whatever part of the segment reached the file.
            m_File.Seek(m_lHeadPos, nullptr, OS_SEEK_BEGIN);
            return XR_FILE_WRITE;
        }
    }
    return XR_OK;
}

// Moves at most one day's data per call from the ring's tail to its day file. It picks the file,
// measures the segment, writes it, updates the disk totals and only then releases the ring bytes.
// A failed open or write returns before the tail moves, so the data stays in the ring for a later
// call.
XRESULT AFileArc::FlushArc(XBYTE bFinal)
{
    // With a period of 5 and the counter at 0, four calls return XR_FALSE and the fifth flushes;
    // bFinal skips the wait.
    if (++m_lFlushCounter < m_lFlushPeriod && bFinal == 0)
        return XR_FALSE;
    m_lFlushCounter = 0;
    // Held until the end, because the tail, the mark index and the file dates change together
    // below.
    AVarHold hold(this);
    if (m_pRing == nullptr || m_lHead == m_lTail)
        return XR_FALSE;
    const XLONG lUsed = GetUsedBuffSpace();
    if (lUsed < ADATE_MARK_SIZE)
        return XR_INVALID_PARAM;

    // A date mark at the tail starts a day: its data goes into the file of the mark's day.
    const bool bMarkAtTail = (m_pRing[m_lTail] & AMARK_BIT) != 0;
    if (bMarkAtTail) {
        const XWORD wDay = GetMarkDay(m_lTail);
        m_wFirstDate = wDay;
        m_File.Close();
        m_wOpenDay = 0;
        // Kept so that a failed open can undo the early change of the last date. That change has
        // to come before the deletion, which spares the newest day: otherwise the previous day
        // would be the one spared.
        const XWORD wLastBefore = m_wFileLastDate;
        if (m_wFileFirstDate != 0 && wDay > m_wFileLastDate)
            m_wFileLastDate = wDay;  // the new day is the newest; older days may go
        DeleteOldiestArchiveFiles();
        const bool bFirstFile = m_wFileFirstDate == 0;
        if (bFirstFile)
            m_wFileFirstDate = m_wFileLastDate = wDay;
        const XRESULT r = OpenDayFile(wDay);
        if (r != XR_OK) {
            // No file of that day exists yet: readers must not look for one.
            m_wFileLastDate = wLastBefore;
            if (bFirstFile)
                m_wFileFirstDate = 0;
            // The mark is still at the tail, so the next due flush repeats the whole change of
            // day.
            return r;
        }
    } else if (!m_File.IsOpened()) {
        // Data without a leading mark continues a day already begun; m_wLastDate serves when no
        // first date is known.
        const XRESULT r = OpenDayFile(m_wFirstDate != 0 ? m_wFirstDate : m_wLastDate);
        if (r != XR_OK)
            return r;
    }

    // The segment: from the tail up to the next date mark, or to the head.
    XLONG lSeg = 0;
    {
        XLONG lPos = m_lTail;
        bool bFirst = true;
        while (lSeg < lUsed) {
            XBYTE a[AMAX_ENTRY_HEAD];
            const XLONG nLeft = lUsed - lSeg;
            const XLONG nHead = nLeft < AMAX_ENTRY_HEAD ? nLeft : AMAX_ENTRY_HEAD;
            CopyOut(lPos, a, nHead);
            // The leading mark belongs to this segment and bFirst lets it pass. The next mark ends
            // the segment and will be at the tail on a later call, which then changes files.
            if ((a[0] & AMARK_BIT) && !bFirst)
                break;
            XLONG lSize = 0;
            if (AEntrySize(a, nHead, &lSize) != XR_OK || lSize > nLeft) {
                lSeg = lUsed;  // damaged data: the rest goes as it is
                break;
            }
            bFirst = false;
            lSeg += lSize;
            lPos = (lPos + lSize) % m_lBufSize;
        }
    }

    XRESULT r = XR_OK;
    XLONG lWritten = 0;
    if (m_bLimitReached) {
        // The tail still advances at the end, so a full day does not block the ring.
        r = XR_ARC_FILE_SIZE;  // the day is full: its further data is dropped
    } else if (static_cast<XLARGE>(m_lHeadPos) + lSeg < m_llDayLimit) {
        // The comparison is strict: with a limit of 1000 and 900 bytes in the file, a segment of
        // 99 is written and one of 100 is not.
        r = WriteSegment(m_lTail, lSeg);
        if (r != XR_OK)
            return r;
        lWritten = lSeg;
    } else {
        // The segment is not written in part: a system item takes its place if that still fits
        // below the limit, and later data of the day is dropped. This call still returns XR_OK;
        // the following ones for the same day return XR_ARC_FILE_SIZE.
        m_bLimitReached = 1;
        if (static_cast<XLARGE>(m_lHeadPos) + ASYSTEM_ITEM_SIZE < m_llDayLimit) {
            XBYTE a[ASYSTEM_ITEM_SIZE];
            _GTS ts;
            AMakeTimeStamp(&ts);
            APutTimeOfDay(a, ts);
            a[6] = static_cast<XBYTE>(ASYS_ARC << 5);
            a[7] = AARC_LIMIT_EXCEEDED;
            XLONG nWritten = 0;
            if (!m_File.Write(a, ASYSTEM_ITEM_SIZE, &nWritten) || nWritten != ASYSTEM_ITEM_SIZE) {
                XDPRINT(kPrintError,
                        u"AFileArc::Flush() error writing ALL_LIMIT_EXCEEDED to the '%s' file. Number of bytes to "
                        u"write = %i, Number of written bytes = %i\n",
                        m_File.GetPathName(), ASYSTEM_ITEM_SIZE, nWritten);
                m_File.Seek(m_lHeadPos, nullptr, OS_SEEK_BEGIN);
                return XR_FILE_WRITE;
            }
            lWritten = ASYSTEM_ITEM_SIZE;
        }
    }
    if (lWritten > 0) {
        m_File.Flush();
        const XLARGE llSize = m_File.GetFileSize();
        // Uses the real file size, and falls back to the sum when the size is not available.
        m_lHeadPos = llSize > 0 ? static_cast<XLONG>(llSize) : m_lHeadPos + lWritten;
        m_ullDiskSize += static_cast<uint64_t>(lWritten);
        // The range grows in both directions, since a clock set back can open a day older than the
        // first one.
        if (m_wOpenDay > m_wFileLastDate)
            m_wFileLastDate = m_wOpenDay;
        if (m_wFileFirstDate == 0 || m_wOpenDay < m_wFileFirstDate)
            m_wFileFirstDate = m_wOpenDay;
    }
    // The segment leaves the ring; so does the index entry of a mark at its start.
    if (bMarkAtTail && m_lOldestMark != m_lNextMark && m_plMarks[m_lOldestMark] == m_lTail) {
        // Must run before AdvanceTail, because the entry is recognised by its position being the
        // tail. Equal oldest and next indexes mean an empty index, whose slot then holds -1.
        m_lOldestMark = NextEntry(m_lOldestMark);
        if (m_lOldestMark == m_lNextMark)
            m_plMarks[m_lNextMark] = -1;
    }
    AdvanceTail(lSeg);
    return r;
}

// Discards everything in the ring, not one item, by setting the tail to the head, and clears the
// dates and the mark index with it. It returns XR_STREAM_OVERFLOW even when the overflow event was
// stored, so the caller learns that data was lost.
XRESULT AFileArc::WipeOldestItem(XBYTE bLock)
{
    {
        if (bLock)
            XDPRINT(kPrintError, u"AFileArc::WipeOldestItem(): Memory buffer of the %i-th archive overflowed.\n",
                    static_cast<int>(m_nIndex));
        AVarHold hold(this, bLock != 0);
        m_wFirstDate = m_wLastDate = 0;
        m_lOldestMark = m_lNextMark;
        if (m_plMarks != nullptr)
            m_plMarks[m_lNextMark] = -1;
        // A head below the tail means the data runs past the ring's end, so the jump of the tail
        // counts as one wrap. The addition goes through XWORD to count modulo 65536.
        if (m_lHead < m_lTail)
            m_nTailWraps = static_cast<XSHORT>(static_cast<XWORD>(m_nTailWraps) + 1);
        m_lTail = m_lHead;
    }
    // The overflow event goes in first when the entry that asked for room still fits after it.
    if (m_pCore != nullptr && m_lPendingSize + ADATE_MARK_SIZE + ASYSTEM_ITEM_SIZE <= m_lBufSize - 1) {
        // WriteAlarm below goes through this same archive and may change m_lPendingSize; the saved
        // value is put back so that the waiting entry keeps its size. The check above left room
        // for a date mark, the event and that entry, with one byte free because equal head and
        // tail mean empty.
        const XLONG lPending = m_lPendingSize;
        _ALC rec = {};
        rec.aHead[6] = static_cast<XBYTE>(ASYS_ARC << 5);
        rec.aHead[7] = AARC_BUFFER_OVERFLOW;
        m_pCore->WriteAlarm(static_cast<XWORD>(1u << m_nIndex), &rec, nullptr, 0);
        m_lPendingSize = lPending;
    }
    return XR_STREAM_OVERFLOW;
}

// ---- Reading the day files ----------------------------------------------------------------

void AFileArc::UpdateSeqReadStruct(AReadState* pRS, XWORD wDate, XLONG lPos)
{
    pRS->SetRSDate(wDate);
    pRS->SetRSBuffPos(lPos);
}

bool AFileArc::SeekUnderflowed(AReadState* pRS)
{
    // A cursor without a day starts at the oldest file and has not underflowed. Any other day
    // before the first file means that the cursor's data has been deleted.
    if (pRS->GetRSDate() == 0 && m_wFileFirstDate != 0) {
        pRS->SetRSDate(m_wFileFirstDate);
        return false;
    }
    return pRS->GetRSDate() < m_wFileFirstDate;
}

// Finds the first day file, from *pwDate on, with data beyond the position, and writes day and
// position back. With the cursor at the end of day 100, no file for 101 and data in 102, the
// result is day 102 at position 0. XR_FALSE means that the open file still has unread bytes.
XRESULT AFileArc::OpenArc(XWORD* pwDate, XLONG* plPos, OSFile* pFile)
{
    XWORD wDay = *pwDate;
    XLONG lPos = *plPos;
    if (pFile->IsOpened()) {
        if (lPos < pFile->GetFileSize())
            return XR_FALSE;
        // At the end of the day file as it was when opened: a flush may have appended to it
        // since, so the day is opened again before the next one is looked for.
        pFile->Close();
    }
    bool bOpened = false;
    for (; wDay != 0 && wDay <= m_wFileLastDate; ++wDay) {
        if (wDay != *pwDate)
            lPos = 0;
        XCHAR sPath[AFILE_PATH_SIZE];
        bOpened = pFile->Open(AssembleDayFile(sPath, AFILE_PATH_SIZE, wDay), OS_FILE_READ, OS_OPEN_EXISTING);
        if (bOpened && pFile->GetFileSize() > lPos) {
            pFile->Seek(lPos, nullptr, OS_SEEK_BEGIN);
            *pwDate = wDay;
            *plPos = lPos;
            return XR_OK;
        }
        // Leaves before the increment would turn the day into 0, so the code below still sees the
        // last day.
        if (wDay == 0xFFFF)
            break;
        // The newest file stays open even with nothing left to read, so the cursor waits at its
        // end for later flushes.
        if (bOpened && wDay < m_wFileLastDate)
            pFile->Close();
    }
    if (bOpened) {
        *pwDate = static_cast<XWORD>(wDay > m_wFileLastDate ? m_wFileLastDate : wDay);
        *plPos = lPos;
        return XR_OK;
    }
    // No file could be opened; the ring's last date tells a day the archive still knows from one
    // past its end.
    return m_wLastDate >= wDay ? XR_FILE_OPEN : XR_NO_MORE_ITEMS;
}

XRESULT AFileArc::OpenArc(AReadState* pRS)
{
    XWORD wDay = pRS->GetRSDate();
    XLONG lPos = pRS->GetRSBuffPos();
    GBufferedFile* pFile = pRS->GetArcFilePtr();
    // The file kept open from an earlier read serves only while it is the cursor's day.
    if (pFile->IsOpened() && pRS->GetArcFileDay() != wDay)
        pFile->Close();
    const XRESULT r = OpenArc(&wDay, &lPos, pFile);
    if (wDay != pRS->GetRSDate() || lPos != pRS->GetRSBuffPos())
        UpdateSeqReadStruct(pRS, wDay, lPos);
    // Day 0 records that no file is open; otherwise the next call compares this day with the
    // cursor to decide whether the file can be reused.
    pRS->SetArcFileDay(pFile->IsOpened() ? wDay : 0);
    return r;
}

void AFileArc::CloseArc(AReadState* pRS) { pRS->GetArcFilePtr()->Close(); }

void AFileArc::CloseArc(OSFile* pFile) { pFile->Close(); }

// Reads exactly n bytes or fails, and moves *plPos on success only. In a 500-byte file, position
// 500 with n 20 gives XR_NO_MORE_ITEMS, while 490 with n 20 gives XR_INVALID_PARAM because the
// item would be cut off.
XRESULT AFileArc::ReadFrom(XWORD, XLONG* plPos, OSFile* pFile, void* pBuf, XLONG n)
{
    const XLONG lPos = *plPos;
    if (lPos < 0 || n < 0 || !pFile->IsOpened())
        return XR_INVALID_PARAM;
    const XLARGE llSize = pFile->GetFileSize();
    if (llSize < static_cast<XLARGE>(lPos) + n)
        return llSize == lPos ? XR_NO_MORE_ITEMS : XR_INVALID_PARAM;
    XLONG nRead = 0;
    if (!pFile->Seek(lPos, nullptr, OS_SEEK_BEGIN) || !pFile->Read(pBuf, n, &nRead) || nRead != n)
        return XR_FILE_READ;
    *plPos = lPos + n;
    return XR_OK;
}

XRESULT AFileArc::SkipFrom(XLONG* plPos, OSFile* pFile, XLONG n)
{
    if (*plPos < 0 || n < 0 || !pFile->IsOpened())
        return XR_INVALID_PARAM;
    // Landing exactly on the end is allowed. Unlike ReadFrom, any skip beyond it counts as no more
    // items.
    if (static_cast<XLARGE>(*plPos) + n > pFile->GetFileSize())
        return XR_NO_MORE_ITEMS;
    if (!pFile->Seek(*plPos + n, nullptr, OS_SEEK_BEGIN))
        return XR_FILE_READ;
    *plPos += n;
    return XR_OK;
}

// Places the cursor for a time stamp. A day after the last file is refused, and a day before the
// first gives the start of the oldest file without a search. Otherwise the day is opened, or the
// next one with data, and SeekTimePos refines the position.
XRESULT AFileArc::FindTimePos(AReadState* pRS, _GTS ts)
{
    const XWORD wDay = ATimeStampDay(ts);
    if (wDay > m_wFileLastDate)
        return XR_INVALID_PARAM;
    if (wDay < m_wFileFirstDate) {
        UpdateSeqReadStruct(pRS, m_wFileFirstDate, 0);
        return XR_OK;
    }
    UpdateSeqReadStruct(pRS, wDay, 0);
    XRESULT r = OpenArc(pRS);
    if (XIsError(r))
        return r;
    r = SeekTimePos(pRS, ts);
    OSFile* pFile = pRS->GetArcFilePtr();
    // The search may leave the file pointer elsewhere, so it is set back to the cursor's position.
    if (pFile->IsOpened())
        pFile->Seek(pRS->GetRSBuffPos(), nullptr, OS_SEEK_BEGIN);
    return r;
}
