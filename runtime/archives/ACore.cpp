// Archive core: table, configuration stream, allocation and take-over, writers, flush thread.
#include "archives/ACore.h"

#include <cstring>
#include <memory>
#include <new>

#include "archives/AFileArc.h"
#include "archives/ARamArc.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "streams/XAnyVar.h"
#include "streams/XBigEndian.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

// Keeps a table of archive records, builds a RAM or file archive for each and writes time-stamped
// items to the archives chosen by a bit mask. SetArcCount and AddArchive fill the table, also on
// behalf of XLoad. ACoreInit then takes over matching archives from the core of g_pAltExec,
// allocates the rest, adds up the day files on disk and starts the flush thread. The alarm and
// group writers end in WriteEntry, which adds a date mark when the day changes. The thread sleeps
// on m_FlushEvent and shares the write lock with the writers. The executive calls in through
// kSeam.
constexpr XDWORD kPrintError = 0x10000;
constexpr XDWORD kPrintWarning = 0x20000;
constexpr XDWORD kPrintInfo = 0x40000;
constexpr XSHORT kFlushPriority = 17;
constexpr XLONG kFlushStack = 64000;
constexpr XLONG kExitWaitMs = 1000;

// Holds the core's write lock for a scope when asked to.
class WriteHold {
public:
    WriteHold(ACore* p, bool bTake) : m_p(bTake ? p : nullptr)
    {
        if (m_p != nullptr)
            m_p->WriteLock();
    }
    ~WriteHold()
    {
        if (m_p != nullptr)
            m_p->WriteUnlock();
    }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

private:
    ACore* m_p;
};

// Bytes 0 to 5 stay zero here and get the time of day in WriteAlarm. Byte 6 packs the subtype into
// the top three bits above the type: bSub 2 adds 0x40, and values larger than 7 lose their upper
// bits.
void FillHead(_ALC* pRec, XBYTE bType, XBYTE bSub, XBYTE bLevel, XWORD wID)
{
    memset(pRec, 0, sizeof(*pRec));
    pRec->aHead[6] = static_cast<XBYTE>((bSub << 5) | (bType & ATYPE_MASK));
    pRec->aHead[7] = bLevel;
    xbe::Put16(pRec->aHead + 8, wID);
}

// Stores v with its bytes reversed, which turns the memory order of a little-endian host into the
// archive's big-endian order: a 32-bit 1 becomes 00 00 00 01. Shorter values leave the tail of
// aValue at the zeros from FillHead.
template <typename T>
void PutValue(_ALC* pRec, T v)
{
    XBYTE a[sizeof(T)];
    memcpy(a, &v, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i)
        pRec->aValue[i] = a[sizeof(T) - 1 - i];
}

// ---- Services for the executive ----

void SeamSetExecPtr(ACore* p, XExecutive* pExec) { p->SetExecPtr(pExec); }
XSHORT SeamInit(ACore* p, XBYTE bFlag) { return p->ACoreInit(bFlag); }
XSHORT SeamExit(ACore* p) { return p->ACoreExit(); }
XSHORT SeamWriteSystemAlarm(ACore* p, XSHORT nKind, XSHORT nCode, _GTS* pts)
{
    return p->WriteSystemAlarm(static_cast<XBYTE>(nKind), static_cast<XBYTE>(nCode), pts);
}
void SeamPrepareNextFlush(ACore* p) { p->PrepareNextFlush(); }
// The thread is stopped first because it uses the archives, which are then flushed and freed; the
// destructor releases only the records and would not delete them.
void SeamDelete(ACore* p)
{
    // Archives still held (never taken over and never freed) go with their core.
    p->ACoreExit();
    p->FreeArchives();
    delete p;
}

GObject* SeamObject(ACore* p) { return p; }
ACore* SeamFromObject(GObject* p) { return dynamic_cast<ACore*>(p); }

constexpr XArcCoreSeam kSeam = {&SeamSetExecPtr,       &SeamInit,   &SeamExit,   &SeamWriteSystemAlarm,
                                &SeamPrepareNextFlush, &SeamDelete, &SeamObject, &SeamFromObject};

}  // namespace

const _XCR ACore::s_ACoreRgs = {
    u"ArcCore", _XCLSID{0x34E2C3AA, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &ACore::NewInstance};

GObject* ACore::NewInstance() { return new (std::nothrow) ACore(); }

XSHORT ACore::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_ACoreRgs); }

XSHORT ACore::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_ACoreRgs.ClassID); }

bool InitACore(GRegistry* pRegistry)
{
    const XSHORT r = ACore::RegisterClassW(pRegistry);
    XSetArcCoreSeam(&kSeam);
    return r >= 0;
}

bool ExitACore(GRegistry*)
{
    XSetArcCoreSeam(nullptr);
    return true;
}

// The event resets itself after one wait and stays set until then, so a request made while the
// thread is flushing is not lost.
ACore::ACore()
    : m_bWriteLocked(0), m_nArcCount(0), m_nFileArcCount(0), m_pRecords(nullptr), m_nCursor(0), m_aFileArcs{},
      m_FlushEvent(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED), m_pExec(nullptr)
{
}

// Waits without limit, since the thread still uses the members that are about to go. The stop
// request comes before the event so that the woken thread sees it.
ACore::~ACore()
{
    if (TaskValid()) {
        TerminateTask();
        m_FlushEvent.Set();
        WaitForTask(OS_INFINITE);
    }
    FreeRecords();
}

void ACore::FreeRecords()
{
    if (m_pRecords != nullptr) {
        for (XSHORT i = 0; i < m_nArcCount; ++i)
            deletestr(m_pRecords[i].pszName);
    }
    delete[] m_pRecords;
    m_pRecords = nullptr;
    m_nArcCount = 0;
    m_nCursor = 0;
}

// Accepts 1 to AARC_NAME_MAX ASCII letters, digits, '_' and '-'. Dots and path separators are thus
// refused, so a name cannot lead into another directory or be mistaken for an extension.
bool ACore::IsPlainArcName(const XCHAR* s)
{
    if (s == nullptr || s[0] == 0)
        return false;
    XLONG n = 0;
    for (; s[n] != 0; ++n) {
        const XCHAR c = s[n];
        const bool bOk = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                         c == u'_' || c == u'-';
        if (!bOk || n >= AARC_NAME_MAX)
            return false;
    }
    return true;
}

// Starts a new, zeroed table. The count is checked first, so a bad one leaves the old table as it
// was; after a failed allocation the core has no records.
bool ACore::SetArcCount(XSHORT n)
{
    if (n < 1 || n > ACORE_MAX_ARCS)
        return false;
    FreeRecords();
    m_pRecords = new (std::nothrow) _ACP[static_cast<size_t>(n)]();
    if (m_pRecords == nullptr)
        return false;
    m_nArcCount = n;
    m_nCursor = 0;
    return true;
}

// Fills the next free record. The cursor moves on as the last step, so a failed copy of the name
// leaves the slot free for another try.
bool ACore::AddArchive(const XCHAR* sName, XSHORT nType, XLONG lBufSize, XLONG lMarkSlots, XLARGE llDayLimit,
                       XDOUBLE dPeriod)
{
    if (m_pRecords == nullptr || m_nCursor >= m_nArcCount || sName == nullptr)
        return false;
    _ACP& r = m_pRecords[m_nCursor];
    r.pszName = newstr(sName);
    if (r.pszName == nullptr)
        return false;
    r.nType = nType;
    r.lBufSize = lBufSize;
    r.lMarkSlots = lMarkSlots;
    r.llDayLimit = llDayLimit;
    r.dPeriod = dPeriod;
    r.pArchive = nullptr;
    ++m_nCursor;
    return true;
}

// Writes the configuration, not the archives' contents. XLoad reads the fields back in this same
// order and width, so both must change together.
XLONG ACore::XSave(GMemStream* pStream)
{
    XLONG n = pStream->WriteXS(&m_nArcCount);
    for (XSHORT i = 0; i < m_nArcCount; ++i) {
        const _ACP& r = m_pRecords[i];
        n += pStream->WriteShortString(r.pszName);
        n += pStream->WriteXS(&r.nType);
        n += pStream->WriteXL(&r.lBufSize);
        n += pStream->WriteXL(&r.lMarkSlots);
        n += pStream->WriteXLG(&r.llDayLimit);
        n += pStream->WriteXD(&r.dPeriod);
    }
    return pStream->Return(n);
}

XLONG ACore::XLoad(GMemStream* pStream)
{
    XSHORT nCount = 0;
    XLONG n = pStream->ReadXS(&nCount);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    if (!SetArcCount(nCount)) {
        // The records cannot be skipped without their count: the rest of the stream is refused.
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return 0;
    }
    for (XSHORT i = 0; i < nCount; ++i) {
        XCHAR* sName = nullptr;
        XSHORT nType = 0;
        XLONG lBuf = 0, lSlots = 0;
        XLARGE llLimit = 0;
        XDOUBLE dPeriod = 0;
        n += pStream->ReadShortString(&sName);
        n += pStream->ReadXS(&nType);
        n += pStream->ReadXL(&lBuf);
        n += pStream->ReadXL(&lSlots);
        n += pStream->ReadXLG(&llLimit);
        n += pStream->ReadXD(&dPeriod);
        if (XIsError(pStream->GetErrorCode())) {
            deletestr(sName);
            return pStream->GetErrorCode();
        }
        // The name becomes part of file names: only plain names are accepted.
        if (!IsPlainArcName(sName)) {
            deletestr(sName);
            pStream->SetErrorCode(XR_INVALID_FORMAT);
            return XR_INVALID_FORMAT;
        }
        // AddArchive copies the name, so the loaded one is freed either way. The table has room
        // for nCount records and the name is not null here, so a refusal can only mean that memory
        // ran out.
        const bool bAdded = AddArchive(sName, nType, lBuf, lSlots, llLimit, dPeriod);
        deletestr(sName);
        if (!bAdded) {
            pStream->SetErrorCode(XR_NO_MEMORY);
            return XR_NO_MEMORY;
        }
    }
    return pStream->Return(n);
}

// Finds the record with the same configuration in every field, with the name compared by case. A
// change of one parameter, such as the buffer size, gives null, and ACoreInit then builds a new
// archive instead of taking over the old one.
_ACP* ACore::FindArchive(const _ACP* p)
{
    for (XSHORT i = 0; i < m_nArcCount; ++i) {
        _ACP& r = m_pRecords[i];
        if (r.pszName != nullptr && p->pszName != nullptr && xstrcmp(r.pszName, p->pszName) == 0 &&
            r.nType == p->nType && r.lBufSize == p->lBufSize && r.lMarkSlots == p->lMarkSlots &&
            r.llDayLimit == p->llDayLimit && r.dPeriod == p->dPeriod)
            return &r;
    }
    return nullptr;
}

// Hands ownership to the caller. The record is emptied so that a later FreeArchives of this core
// does not delete an archive that now belongs to another.
AArcBase* ACore::RemoveArchive(_ACP* pRec, ACore* pNewCore)
{
    AArcBase* p = pRec->pArchive;
    pRec->pArchive = nullptr;
    if (p != nullptr)
        p->SetArcCore(pNewCore);
    return p;
}

// Builds the archives that are still missing and rebuilds m_aFileArcs, the table indices of the
// file archives. A failed archive makes the result false but the others are still built; an
// unknown type stops the loop at once.
bool ACore::AllocateArchives()
{
    m_nFileArcCount = 0;
    bool bOk = true;
    for (XSHORT i = 0; i < m_nArcCount; ++i) {
        _ACP& r = m_pRecords[i];
        if (r.pArchive != nullptr) {
            if (r.nType == AARC_TYPE_FILE)
                m_aFileArcs[m_nFileArcCount++] = static_cast<XBYTE>(i);
            continue;
        }
        if (r.nType == AARC_TYPE_RAM) {
            r.pArchive = new (std::nothrow) ARamArc(this, i, r.lBufSize, r.lMarkSlots);
        } else if (r.nType == AARC_TYPE_FILE) {
            r.pArchive = new (std::nothrow) AFileArc(this, i, r.lBufSize, r.lMarkSlots, r.llDayLimit, r.dPeriod);
            // Entered before the constructor result is known. On failure the count is lowered
            // again, which removes this entry because it is the last.
            if (r.pArchive != nullptr)
                m_aFileArcs[m_nFileArcCount++] = static_cast<XBYTE>(i);
        } else {
            return false;
        }
        if (r.pArchive == nullptr) {
            XDPRINT(kPrintError, u"Not enough memory to allocate archive '%s'\n", r.pszName);
            bOk = false;
            continue;
        }
        const XRESULT nRes = r.pArchive->ConstructorResult();
        XDPRINT(kPrintInfo, u"Constructor result of archive '%s':  %s\n", r.pszName, GetXdgErrorString(nRes));
        if (nRes != XR_OK) {
            // An archive that could not be built stays null: writers skip it.
            if (r.nType == AARC_TYPE_FILE)
                --m_nFileArcCount;
            delete r.pArchive;
            r.pArchive = nullptr;
            bOk = false;
        }
    }
    return bOk;
}

void ACore::FreeArchives()
{
    for (XSHORT i = 0; i < m_nArcCount; ++i) {
        AArcBase* p = m_pRecords[i].pArchive;
        if (p == nullptr)
            continue;
        // What was written after the flushing thread's last pass (the swap event of a
        // stopping executive) still reaches the disk.
        if (m_pRecords[i].nType == AARC_TYPE_FILE) {
            WriteLock();
            p->FlushArc(1);
            WriteUnlock();
        }
        delete p;
        m_pRecords[i].pArchive = nullptr;
    }
    m_nFileArcCount = 0;
}

// Adds up the sizes of the day files on disk for each file archive by walking the year, month and
// file levels. The totals are zeroed first, so a repeated call does not count twice.
void ACore::CalculateFileArchiveSizes()
{
    for (XSHORT i = 0; i < m_nFileArcCount; ++i) {
        AFileArc* p = static_cast<AFileArc*>(m_pRecords[m_aFileArcs[i]].pArchive);
        if (p != nullptr)
            p->ZeroDiskArchiveSize();
    }
    if (m_nFileArcCount == 0)
        return;
    OSDirInfo root;
    if (!root.Open(g_sArcPath) || !root.IsDirectory()) {
        if (OSDirInfo::MakeDir(g_sArcPath, true))
            OSDirInfo::SyncParentDir(g_sArcPath);
        return;
    }
    const XWORD wMinYear = GetOriginYear(), wMaxYear = GetMaxYear();
    auto inRange = [&](XWORD y) { return y >= wMinYear && y <= wMaxYear; };
    if (!root.First())
        return;
    do {
        XWORD wYear = 0;
        XCHAR c = 0;
        // The trailing %c catches extra characters: "2024" converts one value and is taken,
        // "2024x" converts two and is not.
        if (!root.IsDirectory() || xsscanf(root.GetName(), u"%hu%c", &wYear, &c) != 1 || !inRange(wYear))
            continue;
        XCHAR sYear[AFILE_PATH_SIZE];
        AFileArc::AssembleYearDirectory(sYear, AFILE_PATH_SIZE, wYear);
        OSDirInfo yd;
        if (!yd.Open(sYear) || !yd.First())
            continue;
        do {
            XWORD y = 0, m = 0;
            if (!yd.IsDirectory() || xsscanf(yd.GetName(), u"%hu-%hu%c", &y, &m, &c) != 2 || !inRange(y) || m < 1 ||
                m > 12)
                continue;
            XCHAR sMonth[AFILE_PATH_SIZE];
            xsnprintf(sMonth, AFILE_PATH_SIZE, u"%s%c%s", sYear, u'/', yd.GetName());
            OSDirInfo md;
            if (!md.Open(sMonth) || !md.First())
                continue;
            do {
                XWORD fy = 0, fm = 0, fd = 0;
                XCHAR sName[OS_DIR_NAME_SIZE] = {};
                // For 2024-05-17_Main plus extension, the three numbers and the rest make four
                // values; sName then holds Main with the extension, which is cut off below after
                // it has matched.
                if (md.IsDirectory() || xsscanf(md.GetName(), u"%hu-%hu-%hu_%s", &fy, &fm, &fd, sName,
                                                            static_cast<unsigned>(OS_DIR_NAME_SIZE)) != 4)
                    continue;
                XLONG nDot = -1;
                for (XLONG k = 0; sName[k] != 0; ++k)
                    if (sName[k] == u'.')
                        nDot = k;
                if (nDot < 0 || xstricmp(sName + nDot, AFILE_EXT) != 0)
                    continue;
                sName[nDot] = 0;
                if (!inRange(fy) || fm < 1 || fm > 12)
                    continue;
                // The day number is narrowed to an XWORD below, and WriteEntry treats day 0 as no
                // day, so values outside 1 to 65535 are skipped.
                const XLONG lDay = GetDaysFromOrigin(fy, fm, fd);
                if (lDay <= 0 || lDay > 0xFFFF)
                    continue;
                for (XSHORT i = 0; i < m_nFileArcCount; ++i) {
                    _ACP& r = m_pRecords[m_aFileArcs[i]];
                    if (r.pArchive != nullptr && xstricmp(r.pszName, sName) == 0)
                        static_cast<AFileArc*>(r.pArchive)->AddDiskArchiveSize(static_cast<XWORD>(lDay), md.GetSize());
                }
            } while (md.Next());
        } while (yd.Next());
    } while (root.Next());
}

void ACore::WriteLock()
{
    m_WriteLock.Take(OS_INFINITE);
    m_bWriteLocked = 1;
}

void ACore::WriteUnlock()
{
    m_bWriteLocked = 0;
    m_WriteLock.Give();
}

// Works in two parts: the archives are set up when the first record has none, and the flush thread
// is started when it is not running. A repeated call with both in place changes nothing.
XRESULT ACore::ACoreInit(XBYTE)
{
    if (m_nArcCount > 0 && m_pRecords[0].pArchive == nullptr) {
        ACore* pOld = g_pAltExec != nullptr ? g_pAltExec->GetArcCore() : nullptr;
        if (pOld != nullptr && pOld != this) {
            for (XSHORT i = 0; i < m_nArcCount; ++i) {
                _ACP* pPrev = pOld->FindArchive(&m_pRecords[i]);
                if (pPrev != nullptr && pPrev->pArchive != nullptr) {
                    AArcBase* p = pOld->RemoveArchive(pPrev, this);
                    p->SetIndex(i);  // its place here names its day files and its mask bit
                    m_pRecords[i].pArchive = p;
                }
            }
            // Flushes and deletes what was not taken over before new archives are built, so the
            // last data of an archive that comes back under the same name with other settings is
            // handed to the disk before the sizes are counted.
            pOld->FreeArchives();
        }
        AllocateArchives();
        CalculateFileArchiveSizes();
    }
    if (!TaskValid() && !CreateTask(u"ArcFlush", kFlushPriority, kFlushStack, 1, nullptr)) {
        XDPRINT(kPrintError, u"%s", u"ACore::ACoreInit(): Creation of archive flushing task failed!\n");
        return XR_TASK_CREATION;
    }
    return XR_OK;
}

// Stops the thread but keeps the archives; without a running thread it does nothing. It waits at
// most 1000 ms for the final flush, after which the task is cancelled and an error returned.
XRESULT ACore::ACoreExit()
{
    if (!TaskValid())
        return XR_OK;
    TerminateTask();
    m_FlushEvent.Set();
    if (!WaitForTask(kExitWaitMs)) {
        XDPRINT(kPrintWarning, u"%s", u"ACore::ACoreExit(): Waiting for archive flushing task failed!\n");
        CancelTask();
        return XR_TASK_CREATION;
    }
    CancelTask();
    return XR_OK;
}

XDWORD ACore::TaskMain(void*)
{
    // Every wake flushes; the wake that finds the stop request runs the final flush and ends
    // the thread. ACoreExit sets the event after the stop request, so a stop that arrives
    // while the thread flushes (or before it first waits) still gets its final flush.
    for (;;) {
        m_FlushEvent.Wait(OS_INFINITE);
        const XBYTE bFinal = TaskTerminated() ? 1 : 0;
        for (XSHORT i = 0; i < m_nFileArcCount; ++i) {
            // Taken for one archive at a time so that writers can get their turn between two
            // flushes.
            WriteLock();
            AArcBase* p = m_pRecords[m_aFileArcs[i]].pArchive;
            if (p != nullptr)
                p->FlushArc(bFinal);
            WriteUnlock();
        }
        if (bFinal)
            break;
    }
    XDPRINT(kPrintInfo, u"%s", u"ACore::TaskMain() finished.\n");
    return 0;
}

void ACore::PrepareNextFlush() { PrepareNextFlush(0xFFFF); }

// Mask bits stand for places in the whole table, not in m_aFileArcs: with file archives in records
// 1 and 3, 0x0008 reaches just the one in record 3.
void ACore::PrepareNextFlush(XWORD wMask)
{
    for (XSHORT i = 0; i < m_nFileArcCount; ++i) {
        const XBYTE k = m_aFileArcs[i];
        AArcBase* p = m_pRecords[k].pArchive;
        if (p != nullptr && (wMask & (1u << k)))
            static_cast<AFileArc*>(p)->PrepareNextFlush();
    }
}

// ---- Writers ---------------------------------------------------------------------------------

XRESULT ACore::WriteEntry(AArcBase* pArc, const XBYTE* pData, XLONG lSize, _GTS ts)
{
    // An entry that can never fit is refused before its date mark.
    if (lSize >= pArc->GetBufSize())
        return XR_INVALID_PARAM;
    // A mark goes in front when the day changes or none was written yet. With last day 100 and ts
    // in day 101, the mark for 101 is written first; if that fails the item is dropped, as it
    // would be read back under the wrong day.
    if (ATimeStampDay(ts) != pArc->GetWriteLastDate() || pArc->GetWriteLastDate() == 0) {
        const XRESULT r = pArc->Write(&ts, -ADATE_MARK_SIZE, 1);
        if (r < 0)
            return r;
    }
    pArc->SetLastWriteStamp(ts);
    return pArc->Write(pData, lSize, 1);
}

// Checks the record, lays it out as stored bytes, stamps it and writes it to the archives whose
// bits are set in wMask. The first negative result stops the loop, so earlier archives may already
// hold the item. The time of day is put into pRec too. bLock is 0 for a caller that already holds
// the write lock.
XRESULT ACore::WriteAlarm(XWORD wMask, _ALC* pRec, _GTS* pts, XBYTE bLock)
{
    if (wMask == 0)
        return XR_OK;
    const XBYTE bType = pRec->aHead[6] & ATYPE_MASK;
    XLONG lSize = AGetAlarmSize(bType);
    if (bType != ATYPE_TEXT && (lSize == 0 || bType > ATYPE_TEXT) && bType != ATYPE_ACKN)
        return XR_INVALID_PARAM;
    // A text item is assembled whole, so that it is written (or dropped) as one entry.
    std::unique_ptr<XBYTE[]> pText;
    const XBYTE* pData = pRec->aHead;
    XBYTE aFixed[AITEM_HEAD_SIZE + 8];
    if (bType == ATYPE_TEXT) {
        const XLONG n = pRec->nChars;
        if (n < 0 || n > AMAX_TEXT_CHARS || (n > 0 && pRec->pText == nullptr))
            return XR_INVALID_PARAM;
        lSize = ATEXT_HEAD_SIZE + 2 * n;
        pText.reset(new (std::nothrow) XBYTE[static_cast<size_t>(lSize)]);
        if (!pText)
            return XR_NO_MEMORY;
        memcpy(pText.get(), pRec->aHead, AITEM_HEAD_SIZE);
        xbe::Put16(pText.get() + 10, static_cast<XWORD>(n));
        xbe::Put16(pText.get() + 12, static_cast<XWORD>(n + 1));
        for (XLONG i = 0; i < n; ++i)
            xbe::Put16(pText.get() + ATEXT_HEAD_SIZE + 2 * i, pRec->pText[i]);
        pData = pText.get();
    } else {
        memcpy(aFixed, pRec->aHead, AITEM_HEAD_SIZE);
        memcpy(aFixed + AITEM_HEAD_SIZE, pRec->aValue, 8);
        pData = aFixed;
    }

    // The stamp is taken inside the lock; otherwise two writers could store their items in the
    // reverse order of their times, and the readers stop at the first item past their time limit.
    WriteHold hold(this, bLock != 0);
    _GTS ts;
    AMakeTimeStamp(&ts);
    // pData points to aFixed or pText by now, so the cast writes to a local copy.
    XBYTE* pHead = const_cast<XBYTE*>(pData);
    APutTimeOfDay(pHead, ts);
    APutTimeOfDay(pRec->aHead, ts);
    XRESULT r = XR_OK;
    for (XSHORT i = 0; i < m_nArcCount && i < ACORE_MAX_ARCS; ++i) {
        AArcBase* pArc = m_pRecords[i].pArchive;
        if (!(wMask & (1u << i)) || pArc == nullptr)
            continue;
        r = WriteEntry(pArc, pData, lSize, ts);
        if (r < 0)
            break;
    }
    if (pts != nullptr)
        *pts = ts;
    return r;
}

// Generates one writer per item type. T sets how many bytes PutValue stores, so it must match the
// value width that belongs to the type code.
#define AWRITER(name, type, T)                                                                \
    XRESULT ACore::name(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, T v, _GTS* pts)      \
    {                                                                                         \
        _ALC rec;                                                                             \
        FillHead(&rec, type, bSub, bLevel, wID);                                              \
        PutValue(&rec, v);                                                                    \
        return WriteAlarm(wMask, &rec, pts, 1);                                               \
    }

AWRITER(WriteByteAlarm, ATYPE_BYTE, XBYTE)
AWRITER(WriteShortAlarm, ATYPE_SHORT, XSHORT)
AWRITER(WriteLongAlarm, ATYPE_LONG, XLONG)
AWRITER(WriteWordAlarm, ATYPE_WORD, XWORD)
AWRITER(WriteDWordAlarm, ATYPE_DWORD, XDWORD)
AWRITER(WriteFloatAlarm, ATYPE_FLOAT, XFLOAT)
AWRITER(WriteDoubleAlarm, ATYPE_DOUBLE, XDOUBLE)
AWRITER(WriteTimeAlarm, ATYPE_TIME, XDOUBLE)
AWRITER(WriteLargeAlarm, ATYPE_LARGE, XLARGE)
AWRITER(WriteErrorAlarm, ATYPE_ERROR, XSHORT)
AWRITER(WriteAlarmAckn, ATYPE_ACKN, XLONG)

#undef AWRITER

XRESULT ACore::WriteBoolAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, _GTS* pts)
{
    _ALC rec;
    FillHead(&rec, ATYPE_BOOL, bSub, bLevel, wID);
    return WriteAlarm(wMask, &rec, pts, 1);
}

XRESULT ACore::WriteStringAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, const XCHAR* s, _GTS* pts)
{
    _ALC rec;
    FillHead(&rec, ATYPE_TEXT, bSub, bLevel, wID);
    // The text is borrowed, as WriteAlarm copies it before it returns. A null string is written as
    // empty text, and one longer than AMAX_TEXT_CHARS is refused, not cut.
    rec.pText = s;
    rec.nChars = s != nullptr ? xstrlen(s) : 0;
    return WriteAlarm(wMask, &rec, pts, 1);
}

XRESULT ACore::WriteAnyVarAlarm(XWORD wMask, XBYTE bSub, XBYTE bLevel, XWORD wID, const _XAV* pValue, _GTS* pts)
{
    if (pValue == nullptr)
        return XR_INVALID_PARAM;
    const XSHORT nType = XAVType(pValue);
    switch (nType) {
    case ATYPE_BOOL:
        return WriteBoolAlarm(wMask, bSub, bLevel, wID, pts);
    case ATYPE_BYTE:
        return WriteByteAlarm(wMask, bSub, bLevel, wID, XAVGetByte(pValue), pts);
    case ATYPE_SHORT:
        return WriteShortAlarm(wMask, bSub, bLevel, wID, XAVGetShort(pValue), pts);
    case ATYPE_LONG:
        return WriteLongAlarm(wMask, bSub, bLevel, wID, XAVGetLong(pValue), pts);
    case ATYPE_WORD:
        return WriteWordAlarm(wMask, bSub, bLevel, wID, XAVGetWord(pValue), pts);
    case ATYPE_DWORD:
        return WriteDWordAlarm(wMask, bSub, bLevel, wID, XAVGetDWord(pValue), pts);
    case ATYPE_FLOAT:
        return WriteFloatAlarm(wMask, bSub, bLevel, wID, XAVGetFloat(pValue), pts);
    case ATYPE_DOUBLE:
        return WriteDoubleAlarm(wMask, bSub, bLevel, wID, XAVGetDouble(pValue), pts);
    case ATYPE_TIME:
        return WriteTimeAlarm(wMask, bSub, bLevel, wID, XAVGetTime(pValue), pts);
    case ATYPE_LARGE:
        return WriteLargeAlarm(wMask, bSub, bLevel, wID, XAVGetLarge(pValue), pts);
    case ATYPE_ERROR:
        return WriteErrorAlarm(wMask, bSub, bLevel, wID, XAVGetError(pValue), pts);
    case ATYPE_TEXT:
        return WriteStringAlarm(wMask, bSub, bLevel, wID, XAVGetString(pValue), pts);
    case ATYPE_SYSTEM: {
        _ALC rec;
        // A system item has no ID, so wID is replaced by 0.
        FillHead(&rec, ATYPE_SYSTEM, bSub, bLevel, 0);
        return WriteAlarm(wMask, &rec, pts, 1);
    }
    default:
        // No item type exists for references and the reserved codes: such an item would
        // make the archive unreadable.
        return XR_INVALID_PARAM;
    }
}

XRESULT ACore::WriteSystemAlarm(XBYTE bSub, XBYTE bLevel, _GTS* pts)
{
    _ALC rec;
    FillHead(&rec, ATYPE_SYSTEM, bSub, bLevel, 0);
    // All mask bits are set, so a system alarm is not limited to selected archives.
    return WriteAlarm(0xFFFF, &rec, pts, 1);
}

XRESULT ACore::WriteGroup(XWORD wMask, _AGC* pRec, _GTS* pts)
{
    if (wMask == 0)
        return XR_OK;
    const XBYTE bType = pRec->aHead[6] & ATYPE_MASK;
    // The size follows from the type and byte 7 of the head. The check after it keeps the size
    // within the value room of _AGC, as the write below reads that many bytes straight from the
    // record.
    const XLONG lSize = AGetGroupSize(bType, pRec->aHead[7]);
    if (lSize == 0 || lSize - AITEM_HEAD_SIZE > AGROUP_VALUE_SIZE)
        return XR_INVALID_PARAM;
    WriteHold hold(this, true);
    _GTS ts;
    AMakeTimeStamp(&ts);
    APutTimeOfDay(pRec->aHead, ts);
    XRESULT r = XR_OK;
    for (XSHORT i = 0; i < m_nArcCount && i < ACORE_MAX_ARCS; ++i) {
        AArcBase* pArc = m_pRecords[i].pArchive;
        if (!(wMask & (1u << i)) || pArc == nullptr)
            continue;
        // The record goes out as it lies in memory, so the caller must have put the values in
        // stored byte order.
        r = WriteEntry(pArc, reinterpret_cast<const XBYTE*>(pRec), lSize, ts);
        if (r < 0)
            break;
    }
    if (pts != nullptr)
        *pts = ts;
    return r;
}
