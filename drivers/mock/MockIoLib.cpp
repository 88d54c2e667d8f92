// MockIo_T: the plug-in entry points of the simulation driver.
//
// The runtime loads the library under the module name "MockIo" when a configuration names
// it; RegisterModule registers the one driver class MockIo.
#include "MockIo.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define MOCKIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's version record: 2.10.3, build 4382, 2014-07-12, target device 3.
const _XV s_xvMockIo = {2, 10, 3, 4382, 2014, 7, 12, 3};

}  // namespace

// Fills *pOut with the library's version record and tells whether it fits the runtime's
// record: -104 for another target device or major version, -1 (accepted) for another minor
// version, else 0.
MOCKIO_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    if (pOut != nullptr)
        *pOut = s_xvMockIo;
    if (pRuntime == nullptr)
        return XR_INVALID_VERSION;
    if (pRuntime->nTarget != s_xvMockIo.nTarget || pRuntime->nMajor != s_xvMockIo.nMajor)
        return XR_INVALID_VERSION;
    if (pRuntime->nMinor != s_xvMockIo.nMinor)
        return XR_FALSE;
    return XR_OK;
}

// Registers MockIo: the registration's result when it is negative (-201, -202), else 0.
MOCKIO_EXPORT XSHORT RegisterModule(GRegistry* pRegistry)
{
    if (pRegistry == nullptr)
        return XR_INIT_FAILED;
    const XSHORT r = MockIo::RegisterClassW(pRegistry);
    return r < 0 ? r : static_cast<XSHORT>(XR_OK);
}
