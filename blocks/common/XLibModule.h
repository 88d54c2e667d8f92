// The module routine every block library exports: its version record against the runtime's.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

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
