// I/O driver base: open and close, the driver thread, tick counting, status and diagnostics.
#include "executive/XIODriver.h"

#include <new>

#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"

// Runs a driver's cycle at a multiple of the base tick, normally on a thread of its own. Open
// resets the state, initialises the driver tasks and starts the thread. OnTick counts ticks,
// raises XRTF_RUNNING and sets the event; TaskMain wakes and has RunCycle call Main, record status
// and timing and lower the flag, which permits the next dispatch. Close joins the thread before it
// ends the driver tasks. The run flag, the event and the RT flags link the ticking side to the
// thread, and m_Lock guards the recording of results.
XIODriver::XIODriver()
    : m_pPar(nullptr), m_dwTickCounter(0xFFFFFFFFu), m_bRun(0), m_dwCurStatus(0),
      m_dwResetStatus(0), m_nSpare(0), m_Event(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED),
      m_nDgnStatus(0), m_dwDrvStatus(0), m_llRunCount(0), m_llStartCount(0), m_llEndCount(0),
      m_llLastRun(0), m_llMinRun(XDGN_MIN_INIT), m_llMaxRun(0), m_llTotalRun(0),
      m_llTickCount(0), m_llLatency(0), m_llMaxLatency(0), m_llTickToEnd(0),
      m_llMaxTickToEnd(0), m_pExec(nullptr), m_nTaskCount(0), m_ppTasks(nullptr),
      m_nLastTask(-1), m_bManual(false)
{
}

XIODriver::~XIODriver()
{
    if (TaskValid())
        ExitOSTask();
    delete[] m_ppTasks;
}

// ---- Contract defaults ------------------------------------------------------------------

XLONG XIODriver::XSave(GMemStream*) { return XR_ASSERTION; }
XLONG XIODriver::XLoad(GMemStream*) { return XR_ASSERTION; }
XLARGE XIODriver::GetTickNanoSecSize(XSHORT) { return XR_INVALID_PARAM; }
XSHORT XIODriver::Main() { return XR_ASSERTION; }
XSHORT XIODriver::SetPeriod(XLONG, XDWORD, double) { return XR_OK; }
XSHORT XIODriver::IOControl(XDWORD, void*, XLONG, void*, XLONG*) { return XR_NOT_IMPLEMENTED; }
XLONG XIODriver::IOCtlSave(GMemStream*, XDWORD, void*, XLONG) { return XR_NOT_IMPLEMENTED; }
XLONG XIODriver::IOCtlLoad(GMemStream*, XDWORD, void*, XLONG) { return XR_NOT_IMPLEMENTED; }

// ---- Open and close ---------------------------------------------------------------------

XSHORT XIODriver::Open(_XIODP* pPar, XBYTE bFlag)
{
    m_pPar = pPar;
    m_nDgnStatus = 0;
    const XDWORD dwFactor = (pPar != nullptr && pPar->dwTickFactor > 0) ? pPar->dwTickFactor : 1;
    // One below the factor, so the first enabled tick dispatches: with factor 5 the counter goes
    // from 4 to 5, restarts at 0, and the next dispatch comes 5 ticks later.
    m_dwTickCounter = dwFactor - 1;
    m_dwCurStatus = m_dwResetStatus;
    m_dwDrvStatus = 0;
    ResetDgnData();
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        XIODrvTask* pTask = m_ppTasks[i];
        if (pTask == nullptr)
            continue;
        // The first failure ends Open before the run flag is set or a thread exists; a later Close
        // still calls Exit on every stored task.
        XSHORT r = pTask->Init(bFlag);
        if (XIsError(r))
            return r;
    }
    if (GetClassFlags() & XCF_PASSIVE)
        return XR_OK;
    if (m_bManual) {
        m_bRun.store(1, std::memory_order_release);
        return XR_OK;
    }
    return InitOSTask();
}

XSHORT XIODriver::InitOSTask()
{
    XCHAR sName[OS_TASK_NAME_SIZE];
    sName[0] = 0;
    xstrcat(sName, OS_TASK_NAME_SIZE, u"tsk");
    if (m_pPar != nullptr && m_pPar->pszPrefix != nullptr)
        xstrcat(sName, OS_TASK_NAME_SIZE, m_pPar->pszPrefix);
    // Set before the thread exists, because TaskMain leaves its loop at once when it finds 0.
    m_bRun.store(1, std::memory_order_release);
    const XSHORT nPrior = m_pPar != nullptr ? m_pPar->nPriority : -1;
    const XLONG lStack = m_pPar != nullptr ? m_pPar->lStackSize : 0;
    // A dispatch that the last stop interrupted is not pending any more. Cleared before the
    // thread exists: a tick may dispatch the first cycle before the thread first runs.
    RemoveRTFlags(XRTF_RUNNING | XRTF_RUN_ONCE);
    m_Lock.Take();
    bool bOk = CreateTask(sName, nPrior, lStack, (GetClassFlags() & XCF_DRV_THREAD) ? 1 : 0, nullptr);
    m_Lock.Give();
    if (!bOk) {
        m_bRun.store(0, std::memory_order_release);
        return XR_TASK_CREATION;
    }
    return XR_OK;
}

XSHORT XIODriver::ExitOSTask()
{
    // The flag must fall before the event is set. In the other order the thread could use up the
    // wake, still read 1 and wait again, while WaitForTask here waits without limit. A Main in
    // progress is left to finish.
    m_bRun.store(0, std::memory_order_release);
    m_Event.Set();
    if (!WaitForTask(OS_INFINITE))
        return XR_OK;
    return static_cast<XSHORT>(GetRetCode());
}

XSHORT XIODriver::Close()
{
    XSHORT r = XR_OK;
    if ((GetClassFlags() & XCF_PASSIVE) == 0) {
        if (m_bManual)
            m_bRun.store(0, std::memory_order_release);
        else
            r = ExitOSTask();
    }
    m_pPar = nullptr;
    // Every driver task is ended, whatever the thread's exit code (the driver status, which
    // may look like an error code) or an earlier task's Exit gave; the first error stays.
    for (XSHORT i = 0; i < m_nTaskCount; ++i) {
        if (m_ppTasks[i] == nullptr)
            continue;
        const XSHORT rTask = m_ppTasks[i]->Exit();
        if (!XIsError(r))
            r = rTask;
    }
    return r;
}

// ---- Tasks ------------------------------------------------------------------------------

XBOOL XIODriver::SetIOTaskCount(XSHORT n)
{
    if (n < 0 || n > XMAX_IOTASKS)
        return 0;
    // The old table goes first and the count drops to 0, so a failed allocation leaves an empty
    // table, not a dangling one.
    delete[] m_ppTasks;
    m_ppTasks = nullptr;
    m_nTaskCount = 0;
    m_nLastTask = -1;
    if (n == 0)
        return 1;
    m_ppTasks = new (std::nothrow) XIODrvTask*[n]();
    if (m_ppTasks == nullptr)
        return 0;
    m_nTaskCount = n;
    return 1;
}

XSHORT XIODriver::AddIOTask(XIODrvTask* pTask)
{
    XSHORT i = static_cast<XSHORT>(m_nLastTask + 1);
    if (i >= m_nTaskCount || m_ppTasks == nullptr)
        return XR_RANGE_CHECK;
    m_ppTasks[i] = pTask;
    m_nLastTask = i;
    return i;
}

// ---- Run loop ---------------------------------------------------------------------------

void XIODriver::OnTick()
{
    if (!TaskValid() && !(m_bManual && m_bRun.load(std::memory_order_acquire)))
        return;
    const XWORD f = GetRTFlags();
    if (f & XRTF_ENABLED) {
        ++m_dwTickCounter;
        const XDWORD dwFactor = (m_pPar != nullptr && m_pPar->dwTickFactor > 0) ? m_pPar->dwTickFactor : 1;
        // Ticks are counted during a run too, so an overrun is followed by a dispatch on the first
        // tick after it ends. With factor 4 and a run of 6 ticks, the 7th tick dispatches; the
        // missed cycle is not made up.
        if ((f & XRTF_RUNNING) || m_dwTickCounter < dwFactor)
            return;
        m_dwTickCounter = 0;
    } else if (!((f & XRTF_RUN_ONCE) && !(f & XRTF_RUNNING))) {
        return;
    }
    if (f & XRTF_DGN_ON)
        m_llTickCount.store(XExecCounter(), std::memory_order_relaxed);
    // Raised before the event is set: otherwise the thread could finish its cycle and clear the
    // flag first, and the late flag would block every further dispatch.
    AddRTFlags(XRTF_RUNNING);
    m_Event.Set();
}

void XIODriver::RunCycle()
{
    // Comes before the start count is taken, because the reset sets that count to 0.
    SafeTestAndDgnReset();
    if (GetRTFlags() & XRTF_DGN_ON)
        m_llStartCount = XExecCounter();
    XSHORT r = Main();
    // Main's result reaches the diagnostic status only while diagnostics are on; otherwise it is
    // dropped.
    if (GetRTFlags() & XRTF_DGN_ON) {
        m_Lock.Take();
        SetDgnStatus(r);
        PostMainDgn();
        m_Lock.Give();
    }
    XApplyDgnRequests(this);
    // Cleared last, since from here on OnTick may dispatch again and overwrite the tick time that
    // PostMainDgn has just used.
    RemoveRTFlags(XRTF_RUNNING | XRTF_RUN_ONCE);
}

XDWORD XIODriver::TaskMain(void*)
{
    // Start working only once the creation has completed.
    m_Lock.Take();
    m_Lock.Give();
    while (m_bRun.load(std::memory_order_acquire)) {
        m_Event.Wait(OS_INFINITE);
        if (!m_bRun.load(std::memory_order_acquire))
            break;
        RunCycle();
    }
    m_Lock.Take();
    XDWORD dw = m_dwDrvStatus;
    m_Lock.Give();
    return dw;
}

// ---- Status and diagnostics -------------------------------------------------------------

void XIODriver::SetDgnStatus(XSHORT s)
{
    if (XIsError(m_nDgnStatus))
        return;
    // An error stays until a reset, as tested above. Of warnings in a row the first keeps its
    // driver status: a warning at status 5 and another at 7 leave 5 on record.
    if (!(m_nDgnStatus == XR_DRIVER_WARNING && s == XR_DRIVER_WARNING))
        m_dwDrvStatus = m_dwCurStatus;
    m_nDgnStatus = s;
}

void XIODriver::SafeSetDgnStatus(XSHORT s)
{
    m_Lock.Take();
    SetDgnStatus(s);
    m_Lock.Give();
}

void XIODriver::ResetDgnStatus()
{
    m_nDgnStatus = 0;
    m_dwDrvStatus = 0;
    m_dwCurStatus = m_dwResetStatus;
}

void XIODriver::SafeResetDgnStatus()
{
    m_Lock.Take();
    ResetDgnStatus();
    m_Lock.Give();
}

void XIODriver::SafeTestAndDgnReset()
{
    if ((GetRTFlags() & XRTF_DGN_RESET) == 0)
        return;
    // Removed before the reset, so a request that arrives while it is under way stays pending for
    // the next cycle.
    RemoveRTFlags(XRTF_DGN_RESET);
    m_Lock.Take();
    ResetDgnStatus();
    ResetDgnData();
    m_Lock.Give();
}

void XIODriver::ResetDgnData()
{
    m_llRunCount = 0;
    m_llStartCount = 0;
    m_llEndCount = 0;
    m_llLastRun = 0;
    m_llMinRun = XDGN_MIN_INIT;
    m_llMaxRun = 0;
    m_llTotalRun = 0;
    // Zero also stands for "no tick recorded", which PostMainDgn tests before it computes
    // latencies.
    m_llTickCount.store(0, std::memory_order_relaxed);
    m_llLatency = 0;
    m_llMaxLatency = 0;
    m_llTickToEnd = 0;
    m_llMaxTickToEnd = 0;
}

void XIODriver::PostMainDgn()
{
    ++m_llRunCount;
    m_llEndCount = XExecCounter();
    m_llLastRun = m_llEndCount - m_llStartCount;
    m_llTotalRun += m_llLastRun;
    if (m_llLastRun < m_llMinRun)
        m_llMinRun = m_llLastRun;
    if (m_llLastRun > m_llMaxRun)
        m_llMaxRun = m_llLastRun;
    const XLARGE llTick = m_llTickCount.load(std::memory_order_relaxed);
    // With a tick at 1000, a start at 1200 and an end at 1700, the run takes 500, the latency is
    // 200 and tick to end is 700.
    if (llTick != 0) {
        m_llLatency = m_llStartCount - llTick;
        m_llTickToEnd = m_llEndCount - llTick;
        if (m_llLatency > m_llMaxLatency)
            m_llMaxLatency = m_llLatency;
        if (m_llTickToEnd > m_llMaxTickToEnd)
            m_llMaxTickToEnd = m_llTickToEnd;
    }
}
