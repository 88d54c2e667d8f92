// The one place where OrvCore calls into the runtime library's start-up, executives,
// users and archives.
#include <cstdio>

#include "OrvCoreLife.h"
#include "OrvCoreRun.h"
#include "archives/ACore.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "platform/OSProcess.h"
#include "platform/XPrint.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"
#include "users/GAuth.h"
#include "users/XAuthFile.h"

namespace {

// Reports a missing layer of the library once.
void ReportMissing(bool& bReported, const char* sLayer)
{
    if (bReported)
        return;
    bReported = true;
    fprintf(stderr, "OrvCore: %s not available\n", sLayer);
    fflush(stderr);
}

// Size of the stream through which the users and configuration files are read.
constexpr XLONG kFileStreamSize = 10240;

bool s_bUsersReported = false;

static_assert(ORV_PATH_SIZE == XCORE_PATH_SIZE, "OrvCore's paths are the runtime's path globals");
static_assert(ORV_NC_DIRS == XCORE_NC_DIRS, "-N fills the runtime's table of NC program directories");

class SystemRuntime final : public OrvCoreRuntime {
public:
    const XCHAR* InitialAuthFilePath() override { return g_sAuthFilePath; }

    void SetPaths(const OrvCorePaths& paths, const OrvCoreArgs& args) override
    {
        xstrcpy(g_sOrvCorePath, XCORE_PATH_SIZE, paths.sOrvCorePath);
        xstrcpy(g_sCfgFilePath, XCORE_PATH_SIZE, paths.sCfgFilePath);
        xstrcpy(g_sCfgPath, XCORE_PATH_SIZE, paths.sCfgPath);
        xstrcpy(g_sArcPath, XCORE_PATH_SIZE, paths.sArcPath);
        xstrcpy(g_sDataPath, XCORE_PATH_SIZE, paths.sDataPath);
        xstrcpy(g_sHmiPath, XCORE_PATH_SIZE, paths.sHmiPath);
        xstrcpy(g_sAuthFilePath, XCORE_PATH_SIZE, paths.sAuthFilePath);
        if (args.bTcpPort)
            g_wTcpPort = args.wTcpPort;
        OSAllowExternalPrograms(args.sProgPath[0] != 0 ? args.sProgPath : nullptr);
        ApplySystemControlOption(args);
        for (int i = 0; i < XCORE_NC_DIRS; ++i)
            xstrcpy(g_sNcDirs[i], XCORE_PATH_SIZE, i < args.nNcDirs ? args.aNcDirs[i] : u"");
        if (args.bLogFile)
            xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, args.sLogFileName);
        // Device-root names ("\logfile.txt") resolve against the configuration directory.
        SetLogBaseDir(paths.sCfgPath);
    }

    bool InitCore(const std::function<void()>& fnUsersStep) override
    {
        const XCoreUsersStep pfnStep = [](void* pStep) { (*static_cast<const std::function<void()>*>(pStep))(); };
        return ::InitCoreWithUsers(1, pfnStep, const_cast<std::function<void()>*>(&fnUsersStep)) != 0;
    }

    bool ExitCore() override { return ::ExitCore(1) != 0; }

    XRESULT ReadAuthFromFile(const XCHAR* sPath) override
    {
        return ::ReadAuthFromFile(sPath, kFileStreamSize, g_pAuth, nullptr);
    }

    void LockOutAllUsers() override
    {
        // Called before any server starts. A login is demanded, and with no session
        // cipher, no key exchange and no plain sessions allowed, no client gets past init,
        // so no login can ever succeed, whatever users a half-read file left behind.
        if (g_pAuth == nullptr) {
            ReportMissing(s_bUsersReported, "users object (g_pAuth)");
            return;
        }
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_MODE_LOGIN);
    }

    void LockExecChanges() override { ::LockExecChanges(); }
    void UnlockExecChanges() override { ::UnlockExecChanges(); }

    XRESULT ReadConfigFromFile(const XCHAR* sPath) override
    {
        return ::ReadConfigFromFile(sPath, kFileStreamSize, &g_pAltExec, 0, nullptr);
    }

    XRESULT SwapExecs() override { return ::SwapExecs(); }

    void ReallocActExec() override { ::ReallocActExec(0); }

    void ReallocAltExec(bool bNotify) override { ::ReallocAltExec(0, bNotify ? 1 : 0); }

    void FlushArchives() override
    {
        // A client's swap or download may replace the active executive meanwhile.
        XExecsHold hold;
        if (g_pActExec != nullptr && g_pActExec->GetArcCore() != nullptr)
            g_pActExec->GetArcCore()->Flush();
    }

    bool FreeAltArchives() override
    {
        if (g_pAltExec == nullptr)
            return false;
        if (g_pAltExec->GetArcCore() != nullptr)
            g_pAltExec->GetArcCore()->FreeArchives();
        return true;
    }

    void MainDPrint() override { ::MainDPrint(); }
};

}  // namespace

OrvCoreRuntime& OrvCoreSystemRuntime()
{
    static SystemRuntime s_Runtime;
    return s_Runtime;
}
