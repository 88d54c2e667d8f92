// The runtime's paths, the executives' lock and the operations on the active and the alternate
// executive.
#include "executive/XCore.h"

#include <atomic>
#include <new>

#include "executive/XLevel.h"
#include "platform/OSFile.h"
#include "platform/OSSync.h"
#include "platform/XFormat.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "streams/GMemStream.h"

XCHAR g_sDataPath[XCORE_PATH_SIZE] = {};
XCHAR g_sHmiPath[XCORE_PATH_SIZE] = {};
XCHAR g_sArcPath[XCORE_PATH_SIZE] = {};
XCHAR g_sCfgPath[XCORE_PATH_SIZE] = {};
XCHAR g_sOrvCorePath[XCORE_PATH_SIZE] = {};
XCHAR g_sCfgFilePath[XCORE_PATH_SIZE] = u"exec.orv";
XCHAR g_sAuthFilePath[XCORE_PATH_SIZE] = u"auth.orw";
XWORD g_wTcpPort = 43981;
XCHAR g_sNcDirs[XCORE_NC_DIRS][XCORE_PATH_SIZE] = {};

namespace {

constexpr XDWORD kPrintInfo = 0x40;
constexpr XDWORD kPrintSwap = 0x20;

OSMutex* s_pExecLock = nullptr;
OSMutex* s_pChangeLock = nullptr;
std::atomic<PFN_XCONFIGNOTICE> s_pfnNotice{nullptr};

// The users file, the configuration file and the executable are the runtime's own files:
// no name a client gives reaches them (platform/OSFile.h).
[[maybe_unused]] const bool s_bOwnPathsAdded = [] {
    OSAddOwnPath(g_sAuthFilePath);
    OSAddOwnPath(g_sCfgFilePath);
    OSAddOwnPath(g_sOrvCorePath);
    return true;
}();

void Notice(XSHORT nCode)
{
    PFN_XCONFIGNOTICE pfn = s_pfnNotice.load(std::memory_order_acquire);
    if (pfn != nullptr)
        pfn(nCode);
}

}  // namespace

// ---- Executive layer --------------------------------------------------------------------

XBOOL InitXExecutive(GRegistry* pRegistry)
{
    const XSHORT rLevel = XLevel::RegisterClassW(pRegistry);
    const XSHORT rExec = XExecutive::RegisterClassW(pRegistry);
    if (s_pExecLock == nullptr)
        s_pExecLock = new (std::nothrow) OSMutex();
    if (s_pChangeLock == nullptr)
        s_pChangeLock = new (std::nothrow) OSMutex();
    GMemStream::SetExecutiveFactory(&XExecutive::NewInstance);
    return (rLevel >= 0 && rExec >= 0 && s_pExecLock != nullptr && s_pChangeLock != nullptr) ? 1 : 0;
}

XBOOL ExitXExecutive(GRegistry*)
{
    GMemStream::SetExecutiveFactory(nullptr);
    delete s_pExecLock;
    s_pExecLock = nullptr;
    delete s_pChangeLock;
    s_pChangeLock = nullptr;
    return 1;
}

void LockExecs()
{
    if (s_pExecLock != nullptr)
        s_pExecLock->Take(OS_INFINITE);
}

XBOOL TryLockExecs(XLONG lTimeout)
{
    return (s_pExecLock == nullptr || s_pExecLock->Take(lTimeout)) ? 1 : 0;
}

void UnlockExecs()
{
    if (s_pExecLock != nullptr)
        s_pExecLock->Give();
}

void LockExecChanges()
{
    if (s_pChangeLock != nullptr)
        s_pChangeLock->Take(OS_INFINITE);
}

XBOOL TryLockExecChanges(XLONG lTimeout)
{
    return (s_pChangeLock == nullptr || s_pChangeLock->Take(lTimeout)) ? 1 : 0;
}

void UnlockExecChanges()
{
    if (s_pChangeLock != nullptr)
        s_pChangeLock->Give();
}

namespace {

// Timer client while a swap changes executives on the running timer: it only counts the
// ticks that come meanwhile, so the new executive can be given them when it takes over.
class SwapHold final : public XTimerClient {
public:
    void XTimerProc() override { m_nHeld.fetch_add(1, std::memory_order_relaxed); }
    XLONG Take() { return m_nHeld.exchange(0, std::memory_order_acq_rel); }

private:
    std::atomic<XLONG> m_nHeld{0};
};

SwapHold s_SwapHold;

// A running executive can give way to the next one without stopping the timer when both
// count the same base tick (the timer's base can change only while it is stopped).
bool SwapsOnRunningTimer(XExecutive* pOld, XExecutive* pNew)
{
    if (pOld == nullptr || pNew == nullptr || pOld == pNew || pOld->GetStatus() != 1 || pNew->GetStatus() != 0)
        return false;
    if (g_wXTimerRunning.load(std::memory_order_acquire) == 0)
        return false;
    const XLARGE llBase = pNew->GetTickNanoSecSize();
    return llBase <= 0 || llBase == GetNanoSecTickBase();
}

// The swap of a running executive for the next one on the running timer, so that the tick
// after the old executive's last goes to the new one. The new executive's threads are made
// while the old one still runs. Between two ticks the timer is taken from the old executive;
// it is then stopped without waiting for its threads (they are halted: a task in progress
// ends, then none runs), its tasks, archive core and drivers are ended (every device is given
// up before the new executive opens it), and the new one is started in the usual order.
// Ticks that come meanwhile are held and delivered to the new executive when it takes over
// the timer, so none is lost. The old threads are joined after that.
void SwapRunning(XExecutive* pOld, XExecutive* pNew)
{
    pNew->PrepareThreads();
    pOld->MarkStopExec();
    s_SwapHold.Take();
    ExchangeXTimerClient(&s_SwapHold);
    pOld->HaltUnclocked();
    pOld->MarkSwapExecs();
    g_pActExec = pNew;
    g_pAltExec = pOld;
    pNew->StartUnclocked(1);
    ExchangeXTimerClient(pNew);
    pNew->DeliverTicks(s_SwapHold.Take());
    pOld->JoinThreads();
    pNew->MarkStartExec();
}

XBOOL Realloc(XExecutive** ppExec, XBYTE bCreate)
{
    delete *ppExec;
    *ppExec = nullptr;
    if (bCreate != 0)
        *ppExec = new (std::nothrow) XExecutive();
    return *ppExec != nullptr ? 1 : 0;
}

}  // namespace

XBOOL ReallocActExec(XBYTE bCreate)
{
    XExecsHold hold;
    return Realloc(&g_pActExec, bCreate);
}

XBOOL ReallocAltExec(XBYTE bCreate, XBYTE bNotify)
{
    // The notice that the executives end waits for every client's command in progress; once
    // given, clients start no change. It comes before the change lock: a client's transfer
    // under way holds that lock while it waits for its client, and the notice ends it (as a
    // dropped connection would) instead of waiting for it. A change that is not waiting for
    // a client (a swap, or a transfer's last step) ends first, and none comes between the
    // steps of the end: every change looks at the notice under the change lock.
    if (bNotify != 0) {
        Notice(XR_EXEC_TERMINATING);
        LockExecChanges();
    }
    XBOOL r = 0;
    {
        XExecsHold hold;
        r = Realloc(&g_pAltExec, bCreate);
    }
    if (bNotify != 0)
        UnlockExecChanges();
    return r;
}

XSHORT StopActExec()
{
    XDPRINT(kPrintInfo, u"%s", u"StopActExec\n");
    XExecsHold hold;
    if (g_pActExec == nullptr || g_pActExec->GetStatus() == 0)
        return XR_FALSE;
    g_pActExec->MarkStopExec();
    g_pActExec->ExecExit();
    return XR_OK;
}

XSHORT StartActExec()
{
    XDPRINT(kPrintInfo, u"%s", u"Starting active configuration..\n");
    XExecsHold hold;
    if (g_pActExec == nullptr || g_pActExec->GetStatus() == 1)
        return XR_FALSE;
    g_pActExec->ExecInit(1);
    g_pActExec->MarkStartExec();
    return XR_OK;
}

namespace {

// SwapExecs; with bNeedAlt nothing is exchanged when there is no alternate executive, looked
// at under the same hold of the executives' lock as the exchange (OrvCore's start-up read
// replaces the alternate without the change lock): -204 then.
XSHORT Swap(bool bNeedAlt)
{
    XDPRINT(kPrintSwap, u"%s", u"Swapping configurations\n");
    // One change at a time: a client's transfer ends first.
    XExecChangeHold change;
    {
        XExecsHold hold;
        if (bNeedAlt && g_pAltExec == nullptr)
            return XR_INVALID_CONTEXT;
        if (g_pAltExec != nullptr && g_pAltExec->GetDeviceCode() != g_xvRuntime.nTarget)
            XDPRINT(kPrintSwap, u"Configuration doesn't match target platform (specified: %i, should be: %i)\n",
                    static_cast<int>(g_pAltExec->GetDeviceCode()), static_cast<int>(g_xvRuntime.nTarget));
    }
    // Outside the executives' lock: the notice waits for the clients' commands in progress,
    // which read the active executive without that lock (and may wait for it).
    Notice(XR_CONFIG_CHANGING);
    XSHORT nResult = XR_FALSE;
    {
        XExecsHold hold;
        if (bNeedAlt && g_pAltExec == nullptr) {
            nResult = XR_INVALID_CONTEXT;  // the active executive stays as it is
        } else if (SwapsOnRunningTimer(g_pActExec, g_pAltExec)) {
            SwapRunning(g_pActExec, g_pAltExec);
            nResult = XR_OK;
        } else {
            bool bWasRunning = false;
            if (g_pActExec != nullptr && g_pActExec->GetStatus() == 1) {
                g_pActExec->MarkStopExec();
                g_pActExec->ExecExit();
                bWasRunning = true;
            }
            if (g_pActExec != nullptr)
                g_pActExec->MarkSwapExecs();
            XExecutive* p = g_pActExec;
            g_pActExec = g_pAltExec;
            g_pAltExec = p;
            if (g_pActExec != nullptr) {
                g_pActExec->ExecInit(bWasRunning ? 1 : 0);
                g_pActExec->MarkStartExec();
                nResult = XR_OK;
            }
        }
    }
    Notice(XR_CONFIG_CHANGED);
    return nResult;
}

}  // namespace

XSHORT SwapExecs() { return Swap(false); }

XSHORT SwapToAltExec() { return Swap(true); }

XCHAR* GetConfigFileName(XCHAR* sBuf, XSHORT nSize, const XCHAR* sName)
{
    if (sBuf == nullptr || nSize <= 0)
        return sBuf;
    xsnprintf(sBuf, static_cast<size_t>(nSize), u"%s/%s", g_sCfgPath, sName != nullptr ? sName : u"");
    sBuf[nSize - 1] = 0;
    return sBuf;
}

PFN_XCONFIGNOTICE XSetConfigNoticeHook(PFN_XCONFIGNOTICE pfnNotice)
{
    return s_pfnNotice.exchange(pfnNotice, std::memory_order_acq_rel);
}
