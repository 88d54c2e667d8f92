// OrvCore's settings-store step and path derivation.
#include "OrvCoreSettings.h"

#include <unistd.h>

#include <climits>

#include "platform/OSSettings.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"

namespace {

// Settles the executable's path and the configuration file between the command line and the
// settings store, then derives the runtime's paths from them. Reading only gathers flags; the
// values are written afterwards, once a computed default is known to fit its buffer.
constexpr const XCHAR* kFullPath = u"FullPath";
constexpr const XCHAR* kDefaultCfg = u"DefaultCfg";
constexpr const XCHAR* kCmdLine = u"CmdLine";

// Reads a string value into a path buffer; false when it is missing, of another type
// or too long (the buffer is then unchanged).
bool QueryPath(const XCHAR* sName, XCHAR* sOut)
{
    // Read into a local buffer first, so a failed query leaves the caller's path as it was.
    XCHAR sBuf[ORV_PATH_SIZE];
    if (OSRegQueryString(OS_HKLM, ORVCORE_KEY, sName, sBuf, ORV_PATH_SIZE, nullptr) != OS_REG_OK)
        return false;
    xstrcpy(sOut, ORV_PATH_SIZE, sBuf);
    return true;
}

}  // namespace

int LoadRegistrySettings(const OrvCoreArgs& args, OrvCorePaths& paths)
{
    bool bExisted = OSRegOpenKey(OS_HKLM, ORVCORE_KEY) == OS_REG_OK;
    if (!bExisted && OSRegCreateKey(OS_HKLM, ORVCORE_KEY) != OS_REG_OK) {
        XDPRINT(0x1, u"Registry key error!\n");
        return -1;
    }
    bool bWriteFullPath = false;
    bool bWriteCfg = false;
    bool bComputeCfg = false;
    if (bExisted) {
        if (!QueryPath(kFullPath, paths.sOrvCorePath))
            bWriteFullPath = true;
        if (!args.bCfgNamed && !QueryPath(kDefaultCfg, paths.sCfgFilePath))
            bComputeCfg = bWriteCfg = true;
    } else {
        // A new key stores a configuration named on the command line as the default; only without
        // one is the default computed.
        bWriteFullPath = bWriteCfg = true;
        bComputeCfg = !args.bCfgNamed;
    }
    // Must follow the FullPath query, since the default is built from the stored executable path
    // when there is one.
    if (bComputeCfg && !DefaultCfgFilePath(paths.sOrvCorePath, paths.sCfgFilePath))
        return -2;
    if (bWriteCfg || args.bStoreCfg)
        OSRegSetString(OS_HKLM, ORVCORE_KEY, kDefaultCfg, paths.sCfgFilePath);
    if (bWriteFullPath) {
        OSRegSetString(OS_HKLM, ORVCORE_KEY, kFullPath, paths.sOrvCorePath);
        OSRegSetString(OS_HKLM, ORVCORE_KEY, kCmdLine, u"");
    }
    return 0;
}

bool OrvCoreSettingsStep(const OrvCoreArgs& args, OrvCorePaths& paths)
{
    // A result of -1 does not end the step: the paths still hold the caller's values and can be
    // derived.
    if (LoadRegistrySettings(args, paths) == -2)
        return false;
    char sCwd[PATH_MAX];
    XCHAR sCurrentDir[ORV_PATH_SIZE] = u".";
    if (getcwd(sCwd, sizeof(sCwd)) != nullptr && !OrvFromUtf8(sCwd, sCurrentDir, ORV_PATH_SIZE))
        return false;
    if (!DeriveOrvCorePaths(paths, sCurrentDir))
        return false;
    XDPRINT(0x40, u"Configuration path is: '%s'\n", paths.sCfgPath);
    return true;
}
