// A plug-in for the registry tests, built several times with different settings:
//   PLUGIN_MAJOR, PLUGIN_MINOR  its version record's major and minor numbers
//   PLUGIN_CLSID_BASE           first part of its first class identifier (two classes)
//   PLUGIN_MODE                 0 registers its classes; 1 registers two classes and then
//                               fails; 2 exports no RegisterModule
// Only the plug-in entry points are exported.
#include <new>

#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const _XV s_xvPlugin = {PLUGIN_MAJOR, PLUGIN_MINOR, 1, 1, 2014, 7, 12, 3};

template <int N>
class TPluginObject : public GObject {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance() { return new (std::nothrow) TPluginObject; }
    XSHORT FindClass(GRegistry* pRegistry) override
    {
        return pRegistry->FindClassByClsid(&s_Rgs.ClassID);
    }
    XLONG GetHelpRes() override { return 0; }
    const XCHAR* GetLibraryName() override { return u"TESTLIB"; }
    XLONG XSave(GMemStream*) override { return 0; }
    XLONG XLoad(GMemStream*) override { return 0; }
};

template <int N>
const _XCR TPluginObject<N>::s_Rgs = {
    N == 0 ? u"PlugA" : u"PlugB",
    {PLUGIN_CLSID_BASE + N, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
    -1,
    0,
    &TPluginObject<N>::NewInstance};

}  // namespace

PLUGIN_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    *pOut = s_xvPlugin;
    if (pRuntime->nTarget != s_xvPlugin.nTarget || pRuntime->nMajor != s_xvPlugin.nMajor)
        return XR_INVALID_VERSION;
    if (pRuntime->nMinor != s_xvPlugin.nMinor)
        return XR_FALSE;
    return XR_OK;
}

#if PLUGIN_MODE != 2
PLUGIN_EXPORT XSHORT RegisterModule(GRegistry* pRegistry)
{
    XSHORT r = pRegistry->RegisterClassW(&TPluginObject<0>::s_Rgs);
    if (r < 0)
        return r;
    r = pRegistry->RegisterClassW(&TPluginObject<1>::s_Rgs);
    if (r < 0)
        return r;
#if PLUGIN_MODE == 1
    // A third class that collides with the first one.
    r = pRegistry->RegisterClassW(&TPluginObject<0>::s_Rgs);
    if (r < 0)
        return XR_INIT_FAILED;
#endif
    return XR_OK;
}
#endif
