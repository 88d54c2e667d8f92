// Harness of the basic library's tests: the library loaded as a plug-in into the runtime's
// registry, with the block libraries' shared harness (LibHarness.h: blocks made by class name,
// a sequence that gives them pin memory, pins by name, array data).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LibHarness.h"
#include "blocks/XBlock.h"
#include "registry/GRegistry.h"

namespace basictest {

using namespace libtest;

// Loads BasicLib_T into g_Registry once (the module then stays registered): the module index.
inline XSHORT LoadBasicLib()
{
    static XSHORT s_nModule = [] {
        SetPluginDirectory(nullptr);
        return g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0);
    }();
    return s_nModule;
}

}  // namespace basictest
