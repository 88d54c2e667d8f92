// ModbusIo_T: the plug-in entry points. The runtime loads the library under the module
// name "ModbusIo", checks GetModuleVersion and lets RegisterModule register the four
// driver classes. Only these two functions are exported.
#include "MbDrivers.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define MODBUSIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// 2.10.3.4382, 2014-07-12, target device 3.
const _XV s_xvModbusIo = {2, 10, 3, 4382, 2014, 7, 12, 3};
}  // namespace

MODBUSIO_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    if (pOut == nullptr || pRuntime == nullptr)
        return XR_ASSERTION;
    *pOut = s_xvModbusIo;
    if (pRuntime->nTarget != s_xvModbusIo.nTarget || pRuntime->nMajor != s_xvModbusIo.nMajor)
        return XR_INVALID_VERSION;
    if (pRuntime->nMinor != s_xvModbusIo.nMinor)
        return XR_FALSE;
    return XR_OK;
}

MODBUSIO_EXPORT XSHORT RegisterModule(GRegistry* pRegistry)
{
    static XSHORT (*const s_aClasses[])(GRegistry*) = {
        &MbmDrv::RegisterClassW, &MbsDrv::RegisterClassW, &MtmDrv::RegisterClassW, &MtsDrv::RegisterClassW,
    };
    for (auto pfn : s_aClasses) {
        const XSHORT r = pfn(pRegistry);
        if (r < 0)
            return r;
    }
    return XR_OK;
}
