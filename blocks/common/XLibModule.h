// The module routines every block library exports: its version record against the runtime's,
// and the registration of its groups.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

#include <cstddef>

class GRegistry;

// Fills *pOut with the library's record xvLib and tells whether the library fits the
// runtime's record *pRuntime: -104 for another target device or major version (or no
// record), -1 (a warning: accepted) for another minor version, else 0. Release, build and
// date are not compared.
inline XSHORT XLibModuleVersion(const _XV& xvLib, _XV* pOut, const _XV* pRuntime)
{
    if (pOut != nullptr)
        *pOut = xvLib;
    if (pRuntime == nullptr)
        return XR_INVALID_VERSION;
    if (pRuntime->nTarget != xvLib.nTarget || pRuntime->nMajor != xvLib.nMajor)
        return XR_INVALID_VERSION;
    if (pRuntime->nMinor != xvLib.nMinor)
        return XR_FALSE;
    return XR_OK;
}

// Registers a library's groups in order and stops at the first that does not register
// completely: -115 then (the groups after it are not called; the runtime removes the module
// with every class it registered), else 0.
template <size_t N>
XSHORT XLibRegisterGroups(GRegistry* pRegistry, XBOOL (*const (&groups)[N])(GRegistry*))
{
    if (pRegistry == nullptr)
        return XR_INIT_FAILED;
    for (auto pfnGroup : groups)
        if (!pfnGroup(pRegistry))
            return XR_INIT_FAILED;
    return XR_OK;
}
