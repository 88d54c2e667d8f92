// System actions: reboot(2), clock_settime(CLOCK_REALTIME) and sync(2), behind a switch that
// is off unless the runtime's start-up turns it on.
#include "platform/OSSystemControl.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/XResult.h"

namespace {

// Reboot, power-off, clock setting and flushing go through a table of function pointers that
// OSSetSystemActions can replace. The first three return XR_NOT_IMPLEMENTED while the switch is
// off, as it is at start, or when their entry is null; flushing ignores the switch. Each call
// copies the table under s_Lock and runs the action after releasing it, so a slow action does not
// block a table change, but may still be running after one.
XRESULT SystemReboot()
{
    // reboot(2) does not write out cached file data, so this must come first.
    sync();
    return reboot(RB_AUTOBOOT) == 0 ? XR_OK : XR_OS_ERROR;
}

XRESULT SystemPowerOff()
{
    sync();
    return reboot(RB_POWER_OFF) == 0 ? XR_OK : XR_OS_ERROR;
}

XRESULT SystemSetTime(XLARGE llUnixNs)
{
    XLARGE sec = llUnixNs / 1000000000LL;
    XLARGE ns = llUnixNs % 1000000000LL;
    // Division rounds towards zero, but clock_settime refuses negative nanoseconds: -1 becomes -1
    // s and 999999999 ns.
    if (ns < 0) {
        ns += 1000000000LL;
        --sec;
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(ns);
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? XR_OK : XR_OS_ERROR;
}

void SystemFlush() { sync(); }

constexpr OSSystemActions kSystemActions = {&SystemReboot, &SystemPowerOff, &SystemSetTime,
                                            &SystemFlush};

std::atomic<XBOOL> s_bAllowed{0};
std::mutex s_Lock;  // guards s_Actions
OSSystemActions s_Actions = kSystemActions;

OSSystemActions Actions()
{
    std::lock_guard<std::mutex> g(s_Lock);
    return s_Actions;
}

}  // namespace

void OSAllowSystemControl(XBOOL bAllow) { s_bAllowed.store(bAllow ? 1 : 0); }

XBOOL OSSystemControlAllowed() { return s_bAllowed.load(); }

void OSSetSystemActions(const OSSystemActions* pNew, OSSystemActions* pOld)
{
    std::lock_guard<std::mutex> g(s_Lock);
    // The old table is handed out under the same lock as the change, so the caller can put back
    // exactly what it replaced.
    if (pOld != nullptr)
        *pOld = s_Actions;
    s_Actions = pNew != nullptr ? *pNew : kSystemActions;
}

XRESULT OSReboot()
{
    if (!s_bAllowed.load())
        return XR_NOT_IMPLEMENTED;
    const OSSystemActions a = Actions();
    return a.pfnReboot != nullptr ? a.pfnReboot() : XR_NOT_IMPLEMENTED;
}

XRESULT OSPowerOff()
{
    if (!s_bAllowed.load())
        return XR_NOT_IMPLEMENTED;
    const OSSystemActions a = Actions();
    return a.pfnPowerOff != nullptr ? a.pfnPowerOff() : XR_NOT_IMPLEMENTED;
}

XRESULT OSSetSystemTime(XLARGE llUnixNs)
{
    if (!s_bAllowed.load())
        return XR_NOT_IMPLEMENTED;
    const OSSystemActions a = Actions();
    return a.pfnSetSystemTime != nullptr ? a.pfnSetSystemTime(llUnixNs) : XR_NOT_IMPLEMENTED;
}

void OSFlushFileSystems()
{
    const OSSystemActions a = Actions();
    if (a.pfnFlushFileSystems != nullptr)
        a.pfnFlushFileSystems();
}
