// WinconIo_T: the plug-in entry points of the WinCon driver.
//
// The runtime loads the library under the module name "WinconIo" when a configuration names
// it; RegisterModule registers the one driver class WinconIo.
#include "WinconIo.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define WINCONIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's version record: 2.10.0, build 3639, 2013-12-06, target device 3.
const _XV s_xvWinconIo = {2, 10, 0, 3639, 2013, 12, 6, 3};

}  // namespace

// Fills *pOut with the library's version record and tells whether it fits the runtime's
// record: -104 for another target device or major version, -1 (accepted) for another minor
// version, else 0.
WINCONIO_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    if (pOut != nullptr)
        *pOut = s_xvWinconIo;
    if (pRuntime == nullptr)
        return XR_INVALID_VERSION;
    if (pRuntime->nTarget != s_xvWinconIo.nTarget || pRuntime->nMajor != s_xvWinconIo.nMajor)
        return XR_INVALID_VERSION;
    if (pRuntime->nMinor != s_xvWinconIo.nMinor)
        return XR_FALSE;
    return XR_OK;
}

// Registers WinconIo: the registration's result when it is negative (-201, -202), else 0.
WINCONIO_EXPORT XSHORT RegisterModule(GRegistry* pRegistry)
{
    if (pRegistry == nullptr)
        return XR_INIT_FAILED;
    const XSHORT r = WinconIo::RegisterClassW(pRegistry);
    return r < 0 ? r : static_cast<XSHORT>(XR_OK);
}
