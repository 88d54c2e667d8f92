// Harness of the extra library's tests: the library loaded as a plug-in into the runtime's
// registry, with the block libraries' shared harness (LibHarness.h).
#pragma once

#include "LibHarness.h"
#include "common/XLibPins.h"
#include "registry/GRegistry.h"

namespace extratest {

using namespace libtest;

// Loads ExtraLib_T into g_Registry once (the module then stays registered): the module index.
inline XSHORT LoadExtraLib()
{
    static XSHORT s_nModule = [] {
        SetPluginDirectory(nullptr);
        return g_Registry.LoadAndRegisterModule(u"ExtraLib", u"ExtraLib_T", 0);
    }();
    return s_nModule;
}

// A rig of an extra-library class, run with period T.
struct ExtraRig : Rig {
    explicit ExtraRig(const XCHAR* pszClass, double T = 0.1) : Rig((LoadExtraLib(), pszClass))
    {
        SetPeriod(T);
    }
    double D(const XCHAR* pszOut) const { return XPinDouble(Out(pszOut)); }
    XLONG L(const XCHAR* pszOut) const { return XPinLong(Out(pszOut)); }
    double SD(const XCHAR* pszStat) const { return XPinDouble(Stat(pszStat)); }
    XLONG SL(const XCHAR* pszStat) const { return XPinLong(Stat(pszStat)); }
    void Set(const XCHAR* pszIn, double v) const { XDouble2AnyVar(In(pszIn), v); }
};

}  // namespace extratest
