// Execution levels: task entries, the cycle on the timer thread and the level thread.
#include "executive/XLevel.h"

#include <new>

#include "executive/XExecutive.h"
#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

namespace {

// Shares a repeating cycle of base ticks among an ordered list of tasks, with the decisions on the
// timer thread and the work on one level thread. The entries are filled by SetTaskCount and
// AddTask, or by XLoad followed by UpdateTaskTimingParams; LevelInit then resets the cycle and
// starts the thread. LevelTimerProc picks the task at the cursor, raises its flags and sets the
// event, and RunDispatched runs it and lowers XRTF_RUNNING. While the level runs, only the timer
// side moves the cursor, so both threads agree on the current task.
constexpr _XCLSID SystemClsid(XDWORD dwData1)
{
    return _XCLSID{dwData1, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

constexpr XLONG kMinLevelStack = 64000;

}  // namespace

const _XCR XLevel::s_XLevelRgs = {u"ExecLevel", SystemClsid(0x34E2C3A4), -1, 0, &XLevel::NewInstance};
XWORD XLevel::s_wXLevelFlags = 0;

GObject* XLevel::NewInstance() { return new (std::nothrow) XLevel(); }

XSHORT XLevel::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_XLevelRgs); }

XLevel::XLevel()
    : m_nTaskCount(0), m_pEntries(nullptr), m_nCursor(0), m_dwLevelTick(0xFFFFFFFFu),
      m_Event(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED), m_nPriority(-1), m_dwTicksPerBase(0xFFFFFFFFu),
      m_dTimeBase(-1.0), m_pExec(nullptr), m_llLevelStart(0), m_llCycleCount(0), m_llLastCycle(0),
      m_llMinCycle(XDGN_MIN_INIT), m_llMaxCycle(0), m_llTotalCycle(0)
{
}

XLevel::~XLevel()
{
    StopThread();
    delete[] m_pEntries;
}

XSHORT XLevel::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_XLevelRgs.ClassID); }
XLONG XLevel::GetHelpRes() { return -1; }
const XCHAR* XLevel::GetLibraryName() { return u"SYSTEM"; }
XWORD XLevel::GetClassFlags() { return s_wXLevelFlags; }

// ---- Stream form ------------------------------------------------------------------------

XLONG XLevel::XSave(GMemStream* pStream)
{
    // What XLoad refuses is not written.
    bool bValid = m_nPriority >= 0 && m_nPriority < OS_PRIOR_COUNT && m_dwTicksPerBase != 0 && m_nTaskCount >= 0 &&
                  m_nTaskCount <= XMAX_EXEC_TASKS && (m_nTaskCount == 0 || m_pEntries != nullptr);
    for (XSHORT i = 0; bValid && i < m_nTaskCount; ++i)
        bValid = m_pEntries[i].nTaskIndex >= 0 && m_pEntries[i].nTaskIndex < XMAX_EXEC_TASKS;
    if (!bValid) {
        // An error already on the stream is kept, so the caller sees the first cause.
        if (!XIsError(pStream->GetErrorCode()))
            pStream->SetErrorCode(XR_INVALID_FORMAT);
        return pStream->GetErrorCode();
    }
    XLONG n = XRTObject::XSave(pStream);
    if (n < 0)
        return n;
    n += pStream->WriteXS(&m_nPriority);
    n += pStream->WriteXDW(&m_dwTicksPerBase);
    n += pStream->WriteXD(&m_dTimeBase);
    n += pStream->WriteXS(&m_nTaskCount);
    for (XSHORT i = 0; i < m_nTaskCount; ++i)
        n += pStream->WriteXS(&m_pEntries[i].nTaskIndex);
    return pStream->Return(n);
}

XLONG XLevel::XLoad(GMemStream* pStream)
{
    XLONG n = XRTObject::XLoad(pStream);
    if (n < 0)
        return n;
    XSHORT nPrior = 0, nCount = 0;
    XDWORD dwTicks = 0;
    double dBase = 0;
    n += pStream->ReadXS(&nPrior);
    n += pStream->ReadXDW(&dwTicks);
    n += pStream->ReadXD(&dBase);
    n += pStream->ReadXS(&nCount);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    auto refuse = [pStream](XSHORT nCode) -> XLONG {
        if (!XIsError(pStream->GetErrorCode()))
            pStream->SetErrorCode(nCode);
        return pStream->GetErrorCode();
    };
    // Checked before any member changes, so a refusal here leaves the level's own fields as they
    // were; a later failure can leave the entries partly loaded.
    if (nPrior < 0 || nPrior >= OS_PRIOR_COUNT || dwTicks == 0 || nCount < 0 ||
        nCount > XMAX_EXEC_TASKS)
        return refuse(XR_INVALID_FORMAT);
    m_nPriority = nPrior;
    m_dwTicksPerBase = dwTicks;
    m_dTimeBase = dBase;
    if (!SetTaskCount(nCount))
        return refuse(XR_NO_MEMORY);
    for (XSHORT i = 0; i < nCount; ++i) {
        XSHORT nIndex = -1;
        n += pStream->ReadXS(&nIndex);
        if (XIsError(pStream->GetErrorCode()))
            return pStream->GetErrorCode();
        if (nIndex < 0 || nIndex >= XMAX_EXEC_TASKS)
            return refuse(XR_INVALID_FORMAT);
        // Only the index comes from the stream. Factor and window stay 0 and the task null until
        // UpdateTaskTimingParams fetches them from the executive's tasks.
        m_pEntries[i] = _XLTE{nIndex, 0, 0, 0, 0, nullptr};
    }
    return pStream->Return(n);
}

// ---- Entries ----------------------------------------------------------------------------

void XLevel::SetLevelParams(XSHORT nPriority, XDWORD dwTicksPerBase)
{
    m_nPriority = nPriority;
    m_dwTicksPerBase = dwTicksPerBase;
    const XLARGE llTick = m_pExec != nullptr ? m_pExec->GetTickNanoSecSize() : -1;
    // In seconds: a base tick of 1000000 ns and 10 ticks give 0.01. Without an executive the tick
    // is -1 and the time base comes out negative.
    m_dTimeBase = static_cast<double>(llTick) * 1e-9 * dwTicksPerBase;
}

XBOOL XLevel::SetTaskCount(XSHORT n)
{
    if (n < 0)
        return 0;
    // One entry more than asked for, so that even a level of 0 tasks has a table and AddTask can
    // tell "full" from "never allocated". On failure the old table stays.
    _XLTE* p = new (std::nothrow) _XLTE[n + 1]();
    if (p == nullptr)
        return 0;
    delete[] m_pEntries;
    m_pEntries = p;
    m_nTaskCount = n;
    m_nCursor.store(0, std::memory_order_relaxed);
    return 1;
}

XSHORT XLevel::AddTask(XSHORT nTaskIndex)
{
    if (m_pEntries == nullptr)
        return XR_INVALID_CONTEXT;
    const XLONG nPos = m_nCursor.load(std::memory_order_relaxed);
    if (nPos >= m_nTaskCount)
        return XR_RANGE_CHECK;
    XTask* pTask = m_pExec != nullptr ? m_pExec->GetTask(nTaskIndex) : nullptr;
    if (pTask == nullptr)
        return XR_INVALID_FORMAT;
    _XLTE& e = m_pEntries[nPos];
    e.pTask = pTask;
    e.nTaskIndex = nTaskIndex;
    pTask->GetTimingParams(&e.dwFactor, &e.dwStartTick, &e.dwStopTick);
    // The factor is a divisor in the cycle count, so 0 is refused. The task index stays in the
    // entry, and UpdateTaskTimingParams can try it again.
    if (e.dwFactor == 0) {
        e.pTask = nullptr;
        return XR_INVALID_FORMAT;
    }
    e.dwCountdown = e.dwFactor - 1;
    pTask->SetTaskOwners(pTask, this);
    m_nCursor.store(nPos + 1, std::memory_order_relaxed);
    return static_cast<XSHORT>(nPos);
}

XSHORT XLevel::UpdateTaskTimingParams()
{
    // The cursor serves as the fill position here, so this must not run while LevelTimerProc is
    // serving the level.
    m_nCursor.store(0, std::memory_order_relaxed);
    XSHORT nRes = XR_OK;
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        XSHORT r = AddTask(m_pEntries[i].nTaskIndex);
        if (r < 0) {
            if (nRes == XR_OK)
                nRes = r;
            // Keep the entry unfilled and go on with the next one.
            m_nCursor.store(i + 1, std::memory_order_relaxed);
        }
    }
    return nRes;
}

XSHORT XLevel::FindTask(XSHORT nTaskIndex) const
{
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        if (m_pEntries[i].nTaskIndex == nTaskIndex)
            return i;
    }
    return XR_SYMBOL_NOT_FOUND;
}

XLONG XLevel::GetStackSize() const
{
    XLONG lStack = kMinLevelStack;
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        if (m_pEntries[i].pTask != nullptr && m_pEntries[i].pTask->GetStackSize() > lStack)
            lStack = m_pEntries[i].pTask->GetStackSize();
    }
    return lStack;
}

// ---- Cycle ------------------------------------------------------------------------------

void XLevel::ResetCycle()
{
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        _XLTE& e = m_pEntries[i];
        e.dwCountdown = e.dwFactor > 0 ? e.dwFactor - 1 : 0;
        // A dispatch that a stop interrupted (the thread ends when it wakes with the timer
        // stopped) would otherwise hold the cursor on this task for good.
        if (e.pTask != nullptr)
            e.pTask->RemoveRTFlags(XRTF_RUNNING | XRTF_IN_WINDOW);
    }
    // Ticks used up and cursor at the end are the two conditions OnTestEndTick needs, so the first
    // timer call starts a cycle at once.
    m_dwLevelTick = m_dwTicksPerBase;
    m_nCursor.store(m_nTaskCount, std::memory_order_relaxed);
    m_llCycleSlept.store(0, std::memory_order_relaxed);
    m_Lock.Take();
    m_llCycleCount = -1;
    m_Lock.Give();
}

void XLevel::LevelInit(XBYTE, XSHORT nIndex)
{
    ResetCycle();
    PrepareThread(nIndex);
}

void XLevel::PrepareThread(XSHORT nIndex)
{
    if (TaskValid())
        return;
    // A wake left over from the last stop (set for a thread that had already ended) would
    // wake the new thread before the timer runs, and it would end at once.
    m_Event.Reset();
    // A gate left halted by LevelHalt would make the new thread end at its first wake.
    m_RunGate.Reopen();
    FormatTaskName(u"Level", nIndex);
    if (!CreateTask(nullptr, m_nPriority, GetStackSize(), 1, nullptr))
        XDPRINT(0x10, u"Level %i: unable to create the level thread\n", static_cast<int>(nIndex));
}

void XLevel::StopThread()
{
    if (!TaskValid())
        return;
    // The request precedes the wake, because TaskMain looks for it right after waking. A task that
    // is running finishes first.
    TerminateTask();
    m_Event.Set();
    WaitForTask(OS_INFINITE);
}

void XLevel::LevelExit() { StopThread(); }

XBOOL XLevel::OnTestEndTick()
{
    if (m_nCursor.load(std::memory_order_relaxed) < m_nTaskCount)
        return 1;
    // A new cycle needs both the entries and the ticks to be used up. With 10 ticks per base, a
    // last task whose window closes at tick 13 delays the start to that tick.
    if (m_dwLevelTick < m_dwTicksPerBase)
        return 0;
    // One reading serves as the end of this cycle and the start of the next, so no time is lost
    // between them.
    const XLARGE t = XExecCounter();
    if (GetRTFlags() & XRTF_DGN_ON) {
        m_Lock.Take();
        ++m_llCycleCount;
        m_llLastCycle = t - m_llLevelStart;
        // The first cycle after a start is not measured (its start count is not a cycle
        // start): the count leaves -1 there.
        if (m_llCycleCount > 0) {
            m_llTotalCycle += m_llLastCycle;
            if (m_llLastCycle < m_llMinCycle)
                m_llMinCycle = m_llLastCycle;
            if (m_llLastCycle > m_llMaxCycle)
                m_llMaxCycle = m_llLastCycle;
        }
        // Done after the update, so the cycle just ended is discarded too. The count restarts at
        // 0, not -1, because the start time stored below is a true cycle start and the next cycle
        // can be measured.
        if (GetRTFlags() & XRTF_DGN_RESET) {
            RemoveRTFlags(XRTF_DGN_RESET);
            m_llLevelStart = 0;
            m_llCycleCount = 0;
            m_llLastCycle = 0;
            m_llMinCycle = XDGN_MIN_INIT;
            m_llMaxCycle = 0;
            m_llTotalCycle = 0;
        }
        m_Lock.Give();
        const XLARGE t2 = XExecCounter();
        // Reports when the timer thread spent more than 10 ms here, waiting for the lock included.
        if (t2 - t > 10000000)
            XDPRINT(0x10, u"XLevel_OnTestEndTick: level diagnostic take %ims",
                    static_cast<int>((t2 - t) / 1000000));
    }
    m_llLevelStart = t;
    m_llCycleSlept.store(0, std::memory_order_relaxed);  // the level's thread has ended its runs
    XApplyDgnRequests(this);
    m_dwLevelTick = 0;
    m_nCursor.store(0, std::memory_order_relaxed);
    return 1;
}

void XLevel::LevelTimerProc()
{
    ++m_dwLevelTick;
    if (!OnTestEndTick())
        return;
    for (;;) {
        // A level without entries only counts its cycles.
        XLONG nPos = m_nCursor.load(std::memory_order_relaxed);
        if (nPos >= m_nTaskCount)
            return;
        _XLTE& e = m_pEntries[nPos];
        if (e.pTask == nullptr) {
            // An entry that names no task is passed over.
            m_nCursor.store(nPos + 1, std::memory_order_relaxed);
            // Passing the last entry may start the next cycle within this same call. That sets the
            // level tick to 0, so the end test cannot succeed again on ticks and the loop ends.
            if (!OnTestEndTick())
                return;
            continue;
        }
        XWORD f = e.pTask->GetRTFlags();
        // The window closes only when the task has finished and its stop tick is reached. With a
        // window of 0 to 3, a task done at tick 1 holds the cursor until tick 3, when an entry
        // starting at 3 can be dispatched in the same call.
        if ((f & XRTF_IN_WINDOW) && !(f & XRTF_RUNNING) && m_dwLevelTick >= e.dwStopTick) {
            e.pTask->RemoveRTFlags(XRTF_IN_WINDOW);
            m_nCursor.store(nPos + 1, std::memory_order_relaxed);
            if (!OnTestEndTick())
                return;
            continue;
        }
        if (f & XRTF_IN_WINDOW)
            return;
        if (m_dwLevelTick < e.dwStartTick)
            return;
        if (f & XRTF_ENABLED) {
            const XDWORD dwFactor = e.dwFactor > 0 ? e.dwFactor : 1;
            // Starting from factor - 1, the first cycle gives 0 and runs: with factor 3 the count
            // goes 2, 0, 1, 2, 0, so the task runs in cycles 1 and 4.
            e.dwCountdown = (e.dwCountdown + 1) % dwFactor;
            if (e.dwCountdown != 0) {
                m_nCursor.store(nPos + 1, std::memory_order_relaxed);
                return;
            }
        } else if (!(f & XRTF_RUN_ONCE)) {
            // A disabled task is passed without counting, so its countdown goes on from the same
            // value once it is enabled.
            m_nCursor.store(nPos + 1, std::memory_order_relaxed);
            return;
        }
        // Dispatch: the cursor stays on the entry until the window closes.
        if (f & XRTF_ENABLED)
            e.pTask->SetLevelStartPCT(m_llLevelStart);
        // Both flags are raised before the wake. If the thread cleared XRTF_RUNNING first, a late
        // flag would hold the cursor on this task.
        e.pTask->AddRTFlags(XRTF_IN_WINDOW | XRTF_RUNNING);
        m_Event.Set();
        return;
    }
}

void XLevel::RunDispatched()
{
    const XLONG nPos = m_nCursor.load(std::memory_order_relaxed);
    if (nPos < 0 || nPos >= m_nTaskCount)
        return;
    XTask* pTask = m_pEntries[nPos].pTask;
    if (pTask == nullptr)
        return;
    // Tested again because the task may have been disabled since its dispatch; it is then not run,
    // but its running flag still falls so that the level can move on.
    if (pTask->GetRTFlags() & (XRTF_ENABLED | XRTF_RUN_ONCE))
        pTask->Main();
    // XRTF_IN_WINDOW is left alone: the timer thread clears it when the window closes.
    pTask->RemoveRTFlags(XRTF_RUNNING | XRTF_RUN_ONCE);
}

XDWORD XLevel::TaskMain(void*)
{
    while (!TaskTerminated()) {
        m_Event.Wait(OS_INFINITE);
        // Enter is tested last, so no exit from this line leaves the gate busy, which would keep
        // Halt spinning. Once it succeeds, Leave must follow.
        if (g_wXTimerRunning.load(std::memory_order_acquire) == 0 || TaskTerminated() || !m_RunGate.Enter())
            break;
        RunDispatched();
        m_RunGate.Leave();
        // Ends the thread without another wake when the timer stopped during the run.
        if (g_wXTimerRunning.load(std::memory_order_acquire) == 0)
            break;
    }
    XDPRINT(0x80, u"%s", u"NormalLevelProc() finished.\n");
    return 0;
}

void XLevel::ResetDgnData()
{
    // Takes no lock itself; a caller that needs readers to see the figures change together must
    // hold m_Lock.
    m_llLevelStart = 0;
    m_llCycleCount = 0;
    m_llLastCycle = 0;
    m_llMinCycle = XDGN_MIN_INIT;
    m_llMaxCycle = 0;
    m_llTotalCycle = 0;
}
