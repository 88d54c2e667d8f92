// System actions that reach beyond the runtime: reboot, power-off, setting the operating
// system's clock, flushing file-system buffers.
//
// Reboot, power-off and setting the clock are refused (XR_NOT_IMPLEMENTED, -105) unless the
// runtime was started with the option that allows them (OSAllowSystemControl); a controller
// that merely loads a configuration must not be able to take its host down or move its clock.
// Flushing is always allowed. Tests replace the actions (OSSetSystemActions) and never reach
// the host.
#pragma once

#include "platform/XTypes.h"

// The actions behind the hooks: 0 or an error code (below -99).
struct OSSystemActions {
    XRESULT (*pfnReboot)();
    XRESULT (*pfnPowerOff)();
    XRESULT (*pfnSetSystemTime)(XLARGE llUnixNs);  // UTC, ns since 1970-01-01
    void (*pfnFlushFileSystems)();
};

extern "C" {
// Allows or refuses reboot, power-off and setting the clock (initially refused).
ORV_API void OSAllowSystemControl(XBOOL bAllow);
ORV_API XBOOL OSSystemControlAllowed();
// Replaces the actions (null restores the system's own); the previous set is copied to
// *pOld when it is not null.
ORV_API void OSSetSystemActions(const OSSystemActions* pNew, OSSystemActions* pOld);

// Syncs the file systems, then restarts the machine: returns only on failure (-105 refused,
// -111 the system call failed).
ORV_API XRESULT OSReboot();
// Syncs the file systems, then powers the machine off: as OSReboot.
ORV_API XRESULT OSPowerOff();
// Sets the system's UTC clock: 0, -105 refused, -111 failed (e.g. without the right to).
ORV_API XRESULT OSSetSystemTime(XLARGE llUnixNs);
// Writes every file system's buffered data to its device.
ORV_API void OSFlushFileSystems();
}
