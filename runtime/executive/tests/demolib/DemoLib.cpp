// DemoLib_T: the plug-in of demonstration and test configurations. It registers the example
// block GAIN (y = k * u) and the driver DemoDrv; a configuration names "DemoLib" as an
// external module, so the runtime loads it while it reads the configuration.
#include "../../../blocks/tests/ExampleBlock.h"
#include "DemoDriver.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define DEMOLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const _XV s_xvDemoLib = {2, 10, 3, 1, 2014, 7, 12, 3};

}  // namespace

DEMOLIB_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    *pOut = s_xvDemoLib;
    if (pRuntime->nTarget != s_xvDemoLib.nTarget || pRuntime->nMajor != s_xvDemoLib.nMajor ||
        pRuntime->nMinor != s_xvDemoLib.nMinor)
        return XR_INVALID_VERSION;
    return XR_OK;
}

DEMOLIB_EXPORT XSHORT RegisterModule(GRegistry* pRegistry)
{
    const XSHORT r1 = BGain::RegisterClassW(pRegistry);
    const XSHORT r2 = DDemoDriver::RegisterClassW(pRegistry);
    if (r1 < 0)
        return r1;
    return r2 < 0 ? r2 : static_cast<XSHORT>(XR_OK);
}
