// The executive: tables, building, start and stop, the timer procedure and the quick task.
#include "executive/XExecutive.h"

#include <new>

#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "platform/XStrings.h"

XExecutive* g_pActExec = nullptr;
XExecutive* g_pAltExec = nullptr;

namespace {

// IDs built here differ only in their first field, so dwData1 alone has to keep two classes apart.
constexpr _XCLSID SystemClsid(XDWORD dwData1)
{
    return _XCLSID{dwData1, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

constexpr XLONG kQuickStack = 64000;
// Stored by MarkDownloadEnd in place of a time when the download failed.
constexpr _GTS kFailedDownload = static_cast<_GTS>(0x8FFFFFFFFFFFFFFFULL);

// Function table through which the executive reaches its archive core, whose class it does not
// know here. An entry may be null, so each call tests its pointer first.
XArcCoreSeam g_ArcSeam = {};

// Serial numbers of executives (0 is never given).
XDWORD NextExecSerial()
{
    // The first executive gets 1. When the counter wraps, fetch_add returns 0xFFFFFFFF, the sum is
    // 0, and a second draw gives 1 instead.
    static std::atomic<XDWORD> s_dwNext{0};
    XDWORD dw = s_dwNext.fetch_add(1, std::memory_order_relaxed) + 1;
    return dw != 0 ? dw : s_dwNext.fetch_add(1, std::memory_order_relaxed) + 1;
}
// One pointer per thread, so a load on one thread does not see the executive being loaded on
// another.
thread_local XExecutive* t_pLoadingExec = nullptr;

// Replaces a table that holds no entry yet by an empty one of n entries (one spare, zeroed);
// refused once an entry was added, so no entry can be lost.
template <typename T>
XBOOL ReallocTable(T*& pTable, XSHORT& nCount, XSHORT& nLast, XSHORT n, XSHORT nMax)
{
    // nLast is the index of the last entry added, -1 for none. With n = 3 the new table has 4
    // zeroed entries and nCount becomes 3. The old table is deleted only after the new one exists,
    // so a failed allocation changes nothing.
    if (n < 0 || n > nMax || nLast >= 0)
        return 0;
    T* p = new (std::nothrow) T[n + 1]();
    if (p == nullptr)
        return 0;
    delete[] pTable;
    pTable = p;
    nCount = n;
    nLast = -1;
    return 1;
}

}  // namespace

// The table is copied, so pSeam need not outlive the call. Null puts back the empty table: archive
// calls are then skipped and the start, stop and download marks take their time from
// MakeTimeStamp.
void XSetArcCoreSeam(const XArcCoreSeam* pSeam) { g_ArcSeam = pSeam != nullptr ? *pSeam : XArcCoreSeam{}; }

// Gives the core as a streamable object, or null when there is no core or no conversion is
// installed; ArcCoreFromObject is the way back.
GObject* XExecutive::ArcCoreObject(ACore* pCore)
{
    return pCore != nullptr && g_ArcSeam.pfnObject != nullptr ? g_ArcSeam.pfnObject(pCore) : nullptr;
}

ACore* XExecutive::ArcCoreFromObject(GObject* pObj)
{
    return pObj != nullptr && g_ArcSeam.pfnFromObject != nullptr ? g_ArcSeam.pfnFromObject(pObj) : nullptr;
}

XBYTE XExecutive::s_bClientExit = 0;

void XExecutive::SetLoadingExec(XExecutive* pExec) { t_pLoadingExec = pExec; }
XExecutive* XExecutive::GetLoadingExec() { return t_pLoadingExec; }

const _XCR XExecutive::s_XExecutiveRgs = {u"Executive", SystemClsid(0x34E2C3A5), -1, 0,
                                          &XExecutive::NewInstance};

GObject* XExecutive::NewInstance() { return new (std::nothrow) XExecutive(); }

XSHORT XExecutive::RegisterClassW(GRegistry* pRegistry)
{
    return pRegistry->RegisterClassW(&s_XExecutiveRgs);
}

// A new executive is stopped and carries the running target's device code. A base tick of -1 means
// it asks for none of its own, so StartParts leaves the timer's base alone; -1 as the last index
// or as the archive ID count means nothing is there yet.
XExecutive::XExecutive()
    : m_nStatus(0), m_dwSerial(NextExecSerial()), m_tsCompilation(0), m_tsDownload(0), m_tsStop(0), m_tsStart(0),
      m_llUsedMem(0), m_llPeakMem(0), m_nDeviceCode(g_xvRuntime.nTarget), m_llBaseTick(-1),
      m_nModCount(0), m_pModules(nullptr), m_nLastModule(-1), m_nDrvCount(0),
      m_pDrivers(nullptr), m_nLastDriver(-1), m_pArcCore(nullptr), m_nArcIDCount(-1),
      m_pArcIDs(nullptr), m_nStoredArcIDCount(0), m_pQuickTask(nullptr), m_nQuickPriority(2),
      m_lQuickFactor(1), m_lQuickCounter(0), m_QuickEvent(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED),
      m_nTaskCount(0), m_ppTasks(nullptr), m_nLastTask(-1), m_nLevelCount(0),
      m_ppLevels(nullptr), m_nLastLevel(-1), m_nOwedTicks(0), m_bDelivering(false)
{
}

// The quick thread is stopped even when the status is 0, because PrepareThreads makes it before
// the start and HaltUnclocked leaves it unjoined. It must be gone before FreeMemory deletes the
// task it runs.
XExecutive::~XExecutive()
{
    if (GetStatus() != 0)
        ExecExit();
    StopQuickThread();
    FreeMemory();
}

XSHORT XExecutive::FindClass(GRegistry* pRegistry)
{
    return pRegistry->FindClassByClsid(&s_XExecutiveRgs.ClassID);
}
XLONG XExecutive::GetHelpRes() { return 37235; }
const XCHAR* XExecutive::GetLibraryName() { return u"SYSTEM"; }

// ---- Building ---------------------------------------------------------------------------

XBOOL XExecutive::SetModuleCount(XSHORT n)
{
    // Unlike the other tables this one may be replaced after entries were added: their names are
    // released and the list starts empty. The new table is allocated first, so a failure keeps the
    // old list.
    if (n < 0)
        return 0;
    _XMRF* p = new (std::nothrow) _XMRF[n + 1]();
    if (p == nullptr)
        return 0;
    for (XSHORT i = 0; i <= m_nLastModule; ++i)
        deletestr(m_pModules[i].pszName);
    delete[] m_pModules;
    m_pModules = p;
    m_nModCount = n;
    m_nLastModule = -1;
    return 1;
}

// Appends a module and returns its index. The reference stays -1 until LoadModule succeeds.
XSHORT XExecutive::AddModule(const XCHAR* pszName)
{
    XSHORT i = static_cast<XSHORT>(m_nLastModule + 1);
    if (m_pModules == nullptr || i >= m_nModCount)
        return XR_RANGE_CHECK;
    XCHAR* p = newstr(pszName != nullptr ? pszName : u"");
    if (p == nullptr)
        return XR_NO_MEMORY;
    m_pModules[i].pszName = p;
    m_pModules[i].nModRef = -1;
    // Moved on only once the name is held, so a failed copy leaves the list as it was.
    m_nLastModule = i;
    return i;
}

XSHORT XExecutive::RemoveModule(const XCHAR* pszName)
{
    if (pszName == nullptr || m_pModules == nullptr)
        return XR_UNKNOWN_CLASS;
    for (XSHORT i = 0; i <= m_nLastModule; ++i) {
        if (m_pModules[i].pszName != nullptr && xstrcmp(m_pModules[i].pszName, pszName) == 0) {
            deletestr(m_pModules[i].pszName);
            // Closes the gap so that entries stay contiguous and in order. Removing the first of
            // A, B, C leaves B, C with a last index of 1 and a count of 2; indexes behind the
            // removed module go down by one.
            for (XSHORT j = i; j < m_nLastModule; ++j)
                m_pModules[j] = m_pModules[j + 1];
            // After the shift this slot still holds the pointer now owned by the slot before it,
            // or the name just released; clearing it leaves one owner for each name.
            m_pModules[m_nLastModule] = _XMRF{nullptr, -1};
            --m_nLastModule;
            --m_nModCount;
            return XR_OK;
        }
    }
    return XR_UNKNOWN_CLASS;
}

XSHORT XExecutive::LoadModule(XSHORT i)
{
    if (m_pModules == nullptr || i < 0 || i > m_nLastModule || m_pModules[i].pszName == nullptr)
        return XR_RANGE_CHECK;
    const XCHAR* pszName = m_pModules[i].pszName;
    XLONG n = xstrlen(pszName);
    // Room for the name, the two characters of the suffix and the terminator: a name of 5
    // characters takes 8.
    XCHAR* pszFile = allocstr(n + 3);
    if (pszFile == nullptr)
        return XR_NO_MEMORY;
    pszFile[0] = 0;
    xstrcat(pszFile, static_cast<size_t>(n + 3), pszName);
    xstrcat(pszFile, static_cast<size_t>(n + 3), u"_T");
    XSHORT r = g_Registry.LoadAndRegisterModule(pszName, pszFile, 0);
    deletestr(pszFile);
    if (XIsError(r))
        return r;
    // Reached only after a successful registration, so a module that failed to load keeps the
    // reference it had.
    m_pModules[i].nModRef = r;
    return XR_OK;
}

const XCHAR* XExecutive::GetModuleName(XSHORT i) const
{
    return (m_pModules != nullptr && i >= 0 && i <= m_nLastModule) ? m_pModules[i].pszName : nullptr;
}

// Two negative answers differ: XR_RANGE_CHECK means there is no such entry, -1 that the module is
// listed but not loaded.
XSHORT XExecutive::GetModuleRef(XSHORT i) const
{
    return (m_pModules != nullptr && i >= 0 && i <= m_nLastModule) ? m_pModules[i].nModRef
                                                                   : static_cast<XSHORT>(XR_RANGE_CHECK);
}

XBOOL XExecutive::SetIODriverCount(XSHORT n)
{
    return ReallocTable(m_pDrivers, m_nDrvCount, m_nLastDriver, n, XMAX_IODRIVERS);
}

// Fills the next entry of the driver table; the driver object itself is attached later by
// SetIODriver. Returns the entry's index or an error.
XSHORT XExecutive::AddIODriver(XDWORD dwTickFactor, XLONG lStackSize, XSHORT nPriority,
                               const XCHAR* pszName1, const XCHAR* pszPrefix, const XCHAR* pszName3)
{
    XSHORT i = static_cast<XSHORT>(m_nLastDriver + 1);
    if (m_pDrivers == nullptr || i >= m_nDrvCount)
        return XR_RANGE_CHECK;
    if (dwTickFactor == 0 || nPriority < 0 || nPriority >= OS_PRIOR_COUNT)
        return XR_INVALID_FORMAT;
    // Drops everything up to the first slash: "A/B/C" is stored as "B/C", and a name without a
    // slash is stored whole.
    if (pszName1 != nullptr) {
        for (const XCHAR* p = pszName1; *p != 0; ++p) {
            if (*p == u'/') {
                pszName1 = p + 1;
                break;
            }
        }
    }
    _XIODP& d = m_pDrivers[i];
    d = _XIODP{};
    d.dwTickFactor = dwTickFactor;
    d.lStackSize = lStackSize;
    d.nPriority = nPriority;
    d.pszName1 = newstr(pszName1 != nullptr ? pszName1 : u"");
    d.pszPrefix = newstr(pszPrefix != nullptr ? pszPrefix : u"");
    d.pszName3 = pszName3 != nullptr ? newstr(pszName3) : nullptr;
    // The entry takes the base tick held at this moment, so m_llBaseTick has to be set before the
    // drivers are added.
    d.llBaseTick = m_llBaseTick;
    // The entry counts from here on, even if one of its names could not be copied; FreeMemory then
    // releases the names that were.
    m_nLastDriver = i;
    if (d.pszName1 == nullptr || d.pszPrefix == nullptr || (pszName3 != nullptr && d.pszName3 == nullptr))
        return XR_NO_MEMORY;
    return i;
}

// Attaches the driver to an entry made by AddIODriver. The executive owns it from then on, and
// FreeMemory deletes it together with its tasks.
XSHORT XExecutive::SetIODriver(XSHORT i, XIODriver* pDriver)
{
    _XIODP* p = GetIODriver(i);
    if (p == nullptr)
        return XR_RANGE_CHECK;
    p->pDriver = pDriver;
    if (pDriver != nullptr)
        pDriver->SetExecPtr(this);
    return XR_OK;
}

const XCHAR* XExecutive::GetIODriverPrefix(XSHORT i) const
{
    _XIODP* p = GetIODriver(i);
    return p != nullptr ? p->pszPrefix : nullptr;
}

XBOOL XExecutive::SetIOTaskCount(XSHORT nDriver, XSHORT n)
{
    _XIODP* p = GetIODriver(nDriver);
    if (p == nullptr || p->pDriver == nullptr)
        return 0;
    return p->pDriver->SetIOTaskCount(n);
}

// The driver must be attached and its task table sized before this call. For a null task the
// driver's own result is returned; for a real one the result is that of SetSequenceOwner, not the
// task's index.
XSHORT XExecutive::AddIOTask(XSHORT nDriver, XIODrvTask* pTask)
{
    _XIODP* p = GetIODriver(nDriver);
    if (p == nullptr)
        return XR_RANGE_CHECK;
    if (p->pDriver == nullptr)
        return XR_INVALID_CONTEXT;
    XSHORT r = p->pDriver->AddIOTask(pTask);
    if (XIsError(r) || pTask == nullptr)
        return r;
    pTask->SetExecPtr(this);
    // r is the index the driver gave the task, which the task keeps together with its owner.
    pTask->SetOwnerIODrvAndIndex(p->pDriver, r);
    return pTask->SetSequenceOwner();
}

XSHORT XExecutive::GetIOTaskCount(XSHORT nDriver) const
{
    _XIODP* p = GetIODriver(nDriver);
    return (p != nullptr && p->pDriver != nullptr) ? p->pDriver->GetIOTaskCount() : 0;
}

XIODrvTask* XExecutive::GetIOTask(XSHORT nDriver, XSHORT nTask) const
{
    _XIODP* p = GetIODriver(nDriver);
    return (p != nullptr && p->pDriver != nullptr) ? p->pDriver->GetIOTask(nTask) : nullptr;
}

XBOOL XExecutive::SetLevelCount(XSHORT n)
{
    return ReallocTable(m_ppLevels, m_nLevelCount, m_nLastLevel, n, INT16_MAX);
}

XBOOL XExecutive::SetTaskCount(XSHORT n)
{
    return ReallocTable(m_ppTasks, m_nTaskCount, m_nLastTask, n, XMAX_EXEC_TASKS);
}

// A null level still takes its index, so later levels keep their numbers; the loops over levels
// skip such entries.
XSHORT XExecutive::AddExecLevel(XLevel* pLevel)
{
    XSHORT i = static_cast<XSHORT>(m_nLastLevel + 1);
    if (m_ppLevels == nullptr || i >= m_nLevelCount)
        return XR_RANGE_CHECK;
    m_ppLevels[i] = pLevel;
    m_nLastLevel = i;
    if (pLevel != nullptr)
        pLevel->SetExecPtr(this);
    return i;
}

// Tasks are numbered in the order they are added, and inputs and level entries name them by that
// number. A null task takes a number as well.
XSHORT XExecutive::AddExecTask(XTask* pTask)
{
    XSHORT i = static_cast<XSHORT>(m_nLastTask + 1);
    if (m_ppTasks == nullptr || i >= m_nTaskCount)
        return XR_RANGE_CHECK;
    m_ppTasks[i] = pTask;
    m_nLastTask = i;
    if (pTask != nullptr) {
        pTask->SetExecPtr(this);
        // Bound to itself without a level until a level takes it.
        if (pTask->GetLevel() == nullptr)
            pTask->SetTaskOwners(pTask, nullptr);
    }
    return i;
}

XSHORT XExecutive::AddQuickTask(XQuickTask* pTask)
{
    m_pQuickTask = pTask;
    if (pTask == nullptr)
        return XR_OK;
    pTask->SetExecPtr(this);
    // A factor outside 1 to 0x7FFFFFFF does not fit the signed counter as a usable divisor and is
    // taken as 1, a run on every tick.
    m_lQuickFactor = pTask->GetExecFactor() > 0 && pTask->GetExecFactor() <= 0x7FFFFFFF
                         ? static_cast<XLONG>(pTask->GetExecFactor())
                         : 1;
    // One step before the wrap, so the first tick that finds the task enabled dispatches it.
    m_lQuickCounter = m_lQuickFactor - 1;
    return pTask->SetSequenceOwner();
}

// The executive owns the core from here on; FreeMemory hands it to the installed delete function.
void XExecutive::AddArcCore(ACore* pCore)
{
    m_pArcCore = pCore;
    if (pCore != nullptr && g_ArcSeam.pfnSetExecPtr != nullptr)
        g_ArcSeam.pfnSetExecPtr(pCore, this);
}

XSequence* XExecutive::GetAnyTask(XSHORT nNumber) const
{
    // Within the I/O range the low byte holds two indexes: bits 4 to 7 the driver, bits 0 to 3 the
    // task. A number whose low byte is 0x23 names task 3 of driver 2, so 16 drivers with 16 tasks
    // each can be named.
    if (nNumber >= XTASK_IO_FIRST && nNumber <= XTASK_IO_LAST)
        return GetIOTask(static_cast<XSHORT>((nNumber >> 4) & 0xF), static_cast<XSHORT>(nNumber & 0xF));
    if (nNumber == XTASK_QUICK)
        return m_pQuickTask;
    return GetTask(nNumber);
}

namespace {

// Every own input of a task names an existing task and one of its outputs.
XSHORT CheckTaskInputs(const XExecutive* pExec, XSequence* pTask)
{
    // An empty slot has no inputs to check and passes.
    if (pTask == nullptr)
        return XR_OK;
    XSHORT nOwn = pTask->GetExtraInCount();
    for (XSHORT i = 0; i < nOwn; ++i) {
        const _XIV* pIn = pTask->GetInAddr(i);
        if (pIn->nSrcBlock == XIV_NOT_CONNECTED)
            continue;
        XSequence* pSrc = pExec->GetAnyTask(pIn->nSrcBlock);
        // A source with 4 outputs accepts the indexes 0 to 3. Once this has passed, an input's
        // block and index can be followed without naming an output that does not exist.
        if (pSrc == nullptr || pIn->nSrcIndex < 0 || pIn->nSrcIndex >= pSrc->GetOutCount())
            return XR_INPUT_CONNECTION;
    }
    return XR_OK;
}

}  // namespace

// Meant for a fully built executive, since inputs may name tasks added later than their own. Stops
// at the first fault: XR_INPUT_CONNECTION for an input without a valid source, XR_INVALID_FORMAT
// for a level entry that names no task.
XSHORT XExecutive::CheckConfiguration()
{
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        if (XSHORT r = CheckTaskInputs(this, GetTask(i)); r != XR_OK)
            return r;
    }
    if (XSHORT r = CheckTaskInputs(this, m_pQuickTask); r != XR_OK)
        return r;
    for (XSHORT d = 0; d < m_nDrvCount; ++d) {
        for (XSHORT t = 0; t < GetIOTaskCount(d); ++t) {
            if (XSHORT r = CheckTaskInputs(this, GetIOTask(d, t)); r != XR_OK)
                return r;
        }
    }
    for (XSHORT l = 0; l < m_nLevelCount; ++l) {
        XLevel* pLevel = GetLevel(l);
        if (pLevel == nullptr)
            continue;
        for (XSHORT e = 0; e < pLevel->GetTaskCount(); ++e) {
            const _XLTE* pEntry = pLevel->GetTaskEntry(e);
            if (GetTask(pEntry->nTaskIndex) == nullptr)
                return XR_INVALID_FORMAT;
        }
    }
    return XR_OK;
}

// ---- Running ----------------------------------------------------------------------------

void XExecutive::ExecInit(XBYTE bFlag)
{
    // Everything is initialised before the timer is given this executive as its client, so the
    // first tick finds drivers open and tasks ready.
    StartParts(bFlag);
    SetXTimerClient(this);
    StartXTimer();
    if (g_wXTimerRunning.load(std::memory_order_acquire) == 0)
        XDPRINT(0x10, u"%s", u"Executive: unable to start TIMER\n");
    // Set last, and also when the timer did not start; that failure is only printed.
    m_nStatus.store(1, std::memory_order_release);
}

void XExecutive::PrepareQuickThread()
{
    // A thread that exists is kept, so StartParts may call this again after PrepareThreads.
    if (TaskValid())
        return;
    // A wake left over from the last stop would end the new thread before the timer runs.
    m_QuickEvent.Reset();
    // HaltUnclocked may have closed the gate in an earlier run. Were it still closed, the new
    // thread would leave TaskMain at its first wake.
    m_QuickGate.Reopen();
    if (!CreateTask(u"Quick", m_nQuickPriority, kQuickStack, 1, nullptr))
        XDPRINT(0x10, u"%s", u"Executive: unable to create the quick task\n");
}

// Makes the threads ahead of StartUnclocked, so that a swap on the running timer does this work
// while the old executive still runs. No task is initialised here.
void XExecutive::PrepareThreads()
{
    if (m_pQuickTask != nullptr)
        PrepareQuickThread();
    for (XSHORT i = 0; i < m_nLevelCount; ++i) {
        if (m_ppLevels[i] != nullptr)
            m_ppLevels[i]->PrepareThread(i);
    }
}

// The start without the timer calls of ExecInit, for a swap on the running timer; the caller makes
// this executive the timer's client afterwards.
void XExecutive::StartUnclocked(XBYTE bFlag)
{
    StartParts(bFlag);
    m_nStatus.store(1, std::memory_order_release);
}

// Common part of both starts. The order matters: drivers, archive core, quick task, tasks and
// finally levels, so that each finds what it builds on initialised. StopParts goes the other way
// and closes the drivers last.
void XExecutive::StartParts(XBYTE bFlag)
{
    XSetTaskStop(false);  // the tasks' code may sleep again
    // The quick task is dispatched every execution-factor ticks, the period it reports.
    if (m_pQuickTask != nullptr && m_pQuickTask->GetExecFactor() > 0 &&
        m_pQuickTask->GetExecFactor() <= 0x7FFFFFFF)
        m_lQuickFactor = static_cast<XLONG>(m_pQuickTask->GetExecFactor());
    if (m_lQuickFactor < 1)
        m_lQuickFactor = 1;
    // Set again at every start, so a restart does not go on from the count of the last run.
    m_lQuickCounter = m_lQuickFactor - 1;
    for (XSHORT i = 0; i < m_nDrvCount; ++i) {
        if (m_pDrivers[i].pDriver != nullptr)
            m_pDrivers[i].pDriver->Open(&m_pDrivers[i], bFlag);
    }
    if (m_pArcCore != nullptr && g_ArcSeam.pfnInit != nullptr)
        g_ArcSeam.pfnInit(m_pArcCore, bFlag);
    // In ExecInit this comes while the timer is stopped. A swap on the running timer is chosen
    // only when this base equals the current one or none is asked for, so the call then changes
    // nothing.
    if (m_llBaseTick > 0)
        SetNanoSecTickBase(m_llBaseTick);
    if (m_pQuickTask != nullptr) {
        // A dispatch that the last stop interrupted is not pending any more.
        m_pQuickTask->RemoveRTFlags(XRTF_RUNNING | XRTF_IN_WINDOW);
        m_pQuickTask->Init(bFlag);
        PrepareQuickThread();
    }
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        XTask* pTask = GetTask(i);
        if (pTask == nullptr)
            continue;
        // A task no level has taken is its own owner, as in AddExecTask.
        if (pTask->GetOwnerTask() == nullptr)
            pTask->SetTaskOwners(pTask, nullptr);
        pTask->Init(bFlag);
    }
    // Levels come last because their entries name the tasks initialised above.
    for (XSHORT i = 0; i < m_nLevelCount; ++i) {
        if (m_ppLevels[i] != nullptr)
            m_ppLevels[i]->LevelInit(bFlag, i);
    }
}

// Ends the thread and waits for it without a time limit; nothing when there is none. A run in
// progress finishes first.
void XExecutive::StopQuickThread()
{
    if (!TaskValid())
        return;
    // The request must precede the wake. The other way round, the thread could use up the
    // auto-reset event, see no request and wait again, and the join below would not return.
    TerminateTask();
    m_QuickEvent.Set();
    WaitForTask(OS_INFINITE);
}

void XExecutive::ExecExit()
{
    // With the timer stopped first, no new tick dispatches a task while the parts are taken down.
    StopXTimer();
    // The timer no longer calls this executive.
    XTimerClient* pPrev = SetXTimerClient(nullptr);
    // Another client held the timer, so it is put back: an executive removes only itself.
    if (pPrev != this)
        SetXTimerClient(pPrev);
    StopUnclocked();
}

void XExecutive::StopUnclocked() { StopParts(true); }

// Leaves the threads in existence but without work; JoinThreads has to follow to end them.
void XExecutive::HaltUnclocked() { StopParts(false); }

// Second half of a stop begun by HaltUnclocked. A swap calls it after the new executive has taken
// over the timer, so waiting for the old threads delays no tick.
void XExecutive::JoinThreads()
{
    for (XSHORT i = 0; i < m_nLevelCount; ++i) {
        if (m_ppLevels[i] != nullptr)
            m_ppLevels[i]->LevelExit();
    }
    StopQuickThread();
}

void XExecutive::StopParts(bool bJoin)
{
    // The status drops first, so from here on the executive reads as stopped while its parts are
    // still ending.
    m_nStatus.store(0, std::memory_order_release);
    // A task sleeping in its blocks' code wakes now, so its thread ends within its run's
    // remaining work; the exit routines that follow do not sleep either.
    XSetTaskStop(true);
    // With bJoin each level's thread is ended; without it the level is only halted. Either way no
    // task may run once this and the quick task's step are done, because the exit routines below
    // work on the same tasks.
    for (XSHORT i = 0; i < m_nLevelCount; ++i) {
        if (m_ppLevels[i] == nullptr)
            continue;
        if (bJoin)
            m_ppLevels[i]->LevelExit();
        else
            m_ppLevels[i]->LevelHalt();
    }
    if (m_pQuickTask != nullptr) {
        if (bJoin)
            StopQuickThread();
        else
            m_QuickGate.Halt();
    }
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        if (GetTask(i) != nullptr)
            GetTask(i)->Exit();
    }
    if (m_pQuickTask != nullptr)
        m_pQuickTask->Exit();
    if (m_pArcCore != nullptr && g_ArcSeam.pfnExit != nullptr)
        g_ArcSeam.pfnExit(m_pArcCore);
    // Closed after the tasks and the archive core have exited, so their exit routines still find
    // the drivers open.
    for (XSHORT i = 0; i < m_nDrvCount; ++i) {
        if (m_pDrivers[i].pDriver != nullptr)
            m_pDrivers[i].pDriver->Close();
    }
}

// The work of one tick: drivers first, then the quick task's dispatch, then the levels. The quick
// task is only woken here and runs in its own thread.
void XExecutive::ExecTimerProc()
{
    for (XSHORT i = 0; i < m_nDrvCount; ++i) {
        XIODriver* pDrv = m_pDrivers[i].pDriver;
        // Passive drivers get no tick.
        if (pDrv != nullptr && (pDrv->GetClassFlags() & XCF_PASSIVE) == 0)
            pDrv->OnTick();
    }
    if (m_pQuickTask != nullptr) {
        const XWORD f = m_pQuickTask->GetRTFlags();
        bool bDue = false;
        // The last dispatch has not finished: the tick is counted as a collision and no second run
        // is queued.
        if (f & XRTF_RUNNING) {
            m_pQuickTask->IncCollisionsCount();
        } else if (f & XRTF_ENABLED) {
            // With a factor of 3 the counter starts at 2 and goes 0, 1, 2, 0, so the task is due
            // on ticks 1, 4 and 7 when no run overlaps a tick.
            m_lQuickCounter = (m_lQuickCounter + 1) % m_lQuickFactor;
            bDue = m_lQuickCounter == 0;
        } else {
            // A disabled task can still be asked for a single run; RunQuickTask clears the
            // request.
            bDue = (f & XRTF_RUN_ONCE) != 0;
        }
        if (bDue) {
            // Marked before the wake. Otherwise a fast run could clear the flag before it was set
            // here, and the task would look busy from then on.
            m_pQuickTask->AddRTFlags(XRTF_RUNNING);
            m_QuickEvent.Set();
        }
    }
    for (XSHORT i = 0; i < m_nLevelCount; ++i) {
        if (m_ppLevels[i] != nullptr)
            m_ppLevels[i]->LevelTimerProc();
    }
}

// Runs n ticks, and those others have left, on one thread at a time. If one thread is working off
// 2 ticks and another brings 3, the second adds them and returns, and the first runs them in its
// next round. With n = 0 it only works off what is owed.
void XExecutive::DeliverTicks(XLONG n)
{
    if (n > 0)
        m_nOwedTicks.fetch_add(n, std::memory_order_seq_cst);
    // Sequentially consistent: a tick added while the delivering thread lets go is either
    // seen by that thread's last look or finds the flag free.
    while (m_nOwedTicks.load(std::memory_order_seq_cst) > 0) {
        if (m_bDelivering.exchange(true, std::memory_order_seq_cst))
            return;
        // Takes all owed ticks at once; those that arrive during the loop stay in the counter for
        // the next round.
        for (XLONG k = m_nOwedTicks.exchange(0, std::memory_order_seq_cst); k > 0; --k)
            ExecTimerProc();
        m_bDelivering.store(false, std::memory_order_seq_cst);
    }
}

void XExecutive::RunQuickTask()
{
    if (m_pQuickTask == nullptr)
        return;
    // Looked at again because the task may have been disabled between the dispatch and this point.
    if (m_pQuickTask->GetRTFlags() & (XRTF_ENABLED | XRTF_RUN_ONCE))
        m_pQuickTask->Main();
    // Cleared even when Main was skipped; a flag left set would turn every later tick into a
    // collision.
    m_pQuickTask->RemoveRTFlags(XRTF_RUNNING | XRTF_RUN_ONCE);
}

// Body of the quick task's thread: one wake, one run. It ends on a stop request, a stopped timer
// or a halted gate.
XDWORD XExecutive::TaskMain(void*)
{
    while (!TaskTerminated()) {
        m_QuickEvent.Wait(OS_INFINITE);
        // Enter comes last in the test, so it is called only when the run will follow and is then
        // matched by Leave.
        if (g_wXTimerRunning.load(std::memory_order_acquire) == 0 || TaskTerminated() || !m_QuickGate.Enter())
            break;
        RunQuickTask();
        m_QuickGate.Leave();
    }
    XDPRINT(0x40, u"%s", u"Executive: QuickTask finished\n");
    return 0;
}

// ---- Marks ------------------------------------------------------------------------------

void XExecutive::MarkDownloadBegin()
{
    // The marks write alarms of kind 1 to the archive: code 1 download begun, 2 done, 3 failed, 4
    // stop, 5 start, 6 swap.
    if (m_pArcCore != nullptr && g_ArcSeam.pfnWriteSystemAlarm != nullptr)
        g_ArcSeam.pfnWriteSystemAlarm(m_pArcCore, 1, 1, nullptr);
}

void XExecutive::MarkDownloadEnd(XBYTE bFailed)
{
    _GTS t = 0;
    // The event goes to the active executive's archive, which need not be this one's: the download
    // time is kept here, the alarm there.
    ACore* pCore = g_pActExec != nullptr ? g_pActExec->m_pArcCore : nullptr;
    if (pCore != nullptr && g_ArcSeam.pfnWriteSystemAlarm != nullptr)
        g_ArcSeam.pfnWriteSystemAlarm(pCore, 1, bFailed ? 3 : 2, &t);
    else
        MakeTimeStamp(&t);
    m_tsDownload = bFailed ? kFailedDownload : t;
}

void XExecutive::MarkStopExec()
{
    // The archive returns the time it gave the alarm, so m_tsStop matches the record; without an
    // archive the clock is read directly.
    if (m_pArcCore != nullptr && g_ArcSeam.pfnWriteSystemAlarm != nullptr)
        g_ArcSeam.pfnWriteSystemAlarm(m_pArcCore, 1, 4, &m_tsStop);
    else
        MakeTimeStamp(&m_tsStop);
}

void XExecutive::MarkStartExec()
{
    if (m_pArcCore != nullptr && g_ArcSeam.pfnWriteSystemAlarm != nullptr) {
        g_ArcSeam.pfnWriteSystemAlarm(m_pArcCore, 1, 5, &m_tsStart);
        // Follows the start alarm and is left out when there is no archive to flush.
        if (g_ArcSeam.pfnPrepareNextFlush != nullptr)
            g_ArcSeam.pfnPrepareNextFlush(m_pArcCore);
    } else {
        MakeTimeStamp(&m_tsStart);
    }
}

XSHORT XExecutive::WriteSystemAlarm(XSHORT nKind, XSHORT nCode, _GTS* pts)
{
    // Without an archive nothing is written and *pts stays as it was.
    if (m_pArcCore == nullptr || g_ArcSeam.pfnWriteSystemAlarm == nullptr)
        return XR_FALSE;
    return g_ArcSeam.pfnWriteSystemAlarm(m_pArcCore, nKind, nCode, pts);
}

void XExecutive::MarkSwapExecs()
{
    if (m_pArcCore != nullptr && g_ArcSeam.pfnWriteSystemAlarm != nullptr)
        g_ArcSeam.pfnWriteSystemAlarm(m_pArcCore, 1, 6, nullptr);
}

// ---- Other operations -------------------------------------------------------------------

XSHORT XExecutive::GetOrvCoreMemoryInfo()
{
    m_llUsedMem = static_cast<XLARGE>(0x8000000000000001ULL);
    m_llPeakMem = static_cast<XLARGE>(0x8000000000000001ULL);
    return XR_NOT_IMPLEMENTED;
}

// Gives every task its memory, I/O tasks first and the quick task last, then makes one zeroed
// table for the archive IDs of all of them. Stops at the first failure; the tasks must have been
// added before.
XBOOL XExecutive::AllocateMemory(XBYTE bInit)
{
    XDPRINT(0x80, u"%s", u"XExecutive::AllocateMemory()\n");
    XLONG nArc = 0;
    auto alloc = [&](XSequence* pTask) -> bool {
        if (pTask == nullptr)
            return true;
        if (!pTask->AllocateMemory(bInit) || !pTask->AllocateExtraMemory())
            return false;
        // Only positive counts are added: a count below zero must not reduce the sum.
        if (pTask->GetArcIDCount() > 0)
            nArc += pTask->GetArcIDCount();
        return true;
    };
    for (XSHORT d = 0; d < m_nDrvCount; ++d) {
        for (XSHORT t = 0; t < GetIOTaskCount(d); ++t) {
            if (!alloc(GetIOTask(d, t)))
                return 0;
        }
    }
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        if (!alloc(GetTask(i)))
            return 0;
    }
    if (!alloc(m_pQuickTask))
        return 0;
    // The sum is kept as a 16-bit count; 32768 would turn negative in the cast below.
    if (nArc > 32767)
        return 0;
    delete[] m_pArcIDs;
    m_pArcIDs = new (std::nothrow) _DAII[nArc + 1]();
    if (m_pArcIDs == nullptr) {
        // The old table is gone already, so the count goes back to -1, the mark for no table.
        m_nArcIDCount = -1;
        return 0;
    }
    m_nArcIDCount = static_cast<XSHORT>(nArc);
    return 1;
}

// Separate pass for array storage, over the same tasks and in the same order as AllocateMemory.
XBOOL XExecutive::AllocateArrayMemory()
{
    XDPRINT(0x80, u"%s", u"XExecutive::AllocateArrayMemory()\n");
    auto alloc = [](XSequence* pTask) -> bool {
        XSHORT nArr = 0;
        if (pTask == nullptr)
            return true;
        // Only the array count is asked for. A task without arrays counts as a success and
        // allocates nothing.
        pTask->GetVariableCounts(nullptr, nullptr, nullptr, &nArr);
        return nArr <= 0 || pTask->AllocateArrayMemory();
    };
    for (XSHORT d = 0; d < m_nDrvCount; ++d) {
        for (XSHORT t = 0; t < GetIOTaskCount(d); ++t) {
            if (!alloc(GetIOTask(d, t)))
                return 0;
        }
    }
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        if (!alloc(GetTask(i)))
            return 0;
    }
    return alloc(m_pQuickTask) ? 1 : 0;
}

// Deletes all the executive owns and brings it back to the empty state, where the tables can be
// sized again. Its threads must have ended. Returns 1 when something was released, so a second
// call in a row gives 0.
XBOOL XExecutive::FreeMemory()
{
    bool bAny = false;
    if (m_pModules != nullptr) {
        for (XSHORT i = 0; i <= m_nLastModule; ++i)
            deletestr(m_pModules[i].pszName);
        delete[] m_pModules;
        m_pModules = nullptr;
        bAny = true;
    }
    m_nModCount = 0;
    m_nLastModule = -1;
    if (m_pDrivers != nullptr) {
        // Goes over the whole capacity, not just the entries added; unused ones are zeroed and
        // hold nothing to delete.
        for (XSHORT i = 0; i < m_nDrvCount; ++i) {
            _XIODP& d = m_pDrivers[i];
            deletestr(d.pszName1);
            deletestr(d.pszPrefix);
            deletestr(d.pszName3);
            if (d.pDriver != nullptr) {
                // The tasks are deleted while their driver still exists, since only the driver can
                // name them.
                for (XSHORT t = 0; t < d.pDriver->GetIOTaskCount(); ++t)
                    delete d.pDriver->GetIOTask(t);
                d.pDriver->SetIOTaskCount(0);
                delete d.pDriver;
            }
        }
        delete[] m_pDrivers;
        m_pDrivers = nullptr;
        bAny = true;
    }
    m_nDrvCount = 0;
    m_nLastDriver = -1;
    if (m_pArcCore != nullptr) {
        if (g_ArcSeam.pfnDelete != nullptr)
            g_ArcSeam.pfnDelete(m_pArcCore);
        m_pArcCore = nullptr;
        bAny = true;
    }
    if (m_pArcIDs != nullptr) {
        delete[] m_pArcIDs;
        m_pArcIDs = nullptr;
        bAny = true;
    }
    m_nArcIDCount = -1;
    if (m_pQuickTask != nullptr) {
        delete m_pQuickTask;
        m_pQuickTask = nullptr;
        bAny = true;
    }
    if (m_ppTasks != nullptr) {
        for (XSHORT i = 0; i < m_nTaskCount; ++i)
            delete m_ppTasks[i];
        delete[] m_ppTasks;
        m_ppTasks = nullptr;
        bAny = true;
    }
    m_nTaskCount = 0;
    // Back at -1, which ReallocTable requires before it accepts a new count.
    m_nLastTask = -1;
    if (m_ppLevels != nullptr) {
        for (XSHORT i = 0; i < m_nLevelCount; ++i)
            delete m_ppLevels[i];
        delete[] m_ppLevels;
        m_ppLevels = nullptr;
        bAny = true;
    }
    m_nLevelCount = 0;
    m_nLastLevel = -1;
    return bAny ? 1 : 0;
}
