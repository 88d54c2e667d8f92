// The one place where OrvCore calls into the runtime library's start-up, executives,
// users and archives.
//
// STAND-INS: the start-up layer (InitCore, ExitCore, SwapExecs, ReallocActExec,
// ReallocAltExec, ReadConfigFromFile, the path globals, g_wTcpPort) and the archive
// core's ACore::Flush and ACore::FreeArchives are not in the library yet. Until they are,
// the functions marked "stand-in" below report "<layer> not available" on stderr (once
// per layer) and let the program go on; none of them pretends that the layer did its work. Replace each stand-in by the library's call
// when its layer lands; nothing outside this file changes.
#include <cstdio>

#include "OrvCoreLife.h"
#include "OrvCoreRun.h"
#include "executive/XExecutive.h"
#include "platform/XPrint.h"
#include "streams/XStrings.h"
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

bool s_bStartupReported = false;
bool s_bUsersReported = false;
bool s_bConfigReported = false;
bool s_bArchivesReported = false;
bool s_bReallocReported = false;

// Stand-in of the runtime's path globals (g_sOrvCorePath ... g_sAuthFilePath) and
// g_wTcpPort: kept here until the start-up layer exports them.
OrvCorePaths s_StandInPaths;
XWORD s_wStandInTcpPort = 43981;

class SystemRuntime final : public OrvCoreRuntime {
public:
    const XCHAR* InitialAuthFilePath() override
    {
        return u"auth.orw";  // stand-in: the initial value of g_sAuthFilePath
    }

    void SetPaths(const OrvCorePaths& paths, const OrvCoreArgs& args) override
    {
        s_StandInPaths = paths;  // stand-in: the path globals of the start-up layer
        if (args.bTcpPort)
            s_wStandInTcpPort = args.wTcpPort;  // stand-in: g_wTcpPort
        if (args.bLogFile)
            xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, args.sLogFileName);
        // Device-root names ("\logfile.txt") resolve against the configuration directory.
        SetLogBaseDir(paths.sCfgPath);
    }

    bool InitCore() override
    {
        // stand-in: InitCore(1)
        ReportMissing(s_bStartupReported, "core start-up layer (InitCore)");
        return true;
    }

    bool ExitCore() override
    {
        return true;  // stand-in: ExitCore(1); InitCore has already reported the layer missing
    }

    XRESULT ReadAuthFromFile(const XCHAR* sPath) override
    {
        return ::ReadAuthFromFile(sPath, kFileStreamSize, g_pAuth, nullptr);
    }

    void LockOutAllUsers() override
    {
        // The users object stays in place (server threads may hold it): a login is
        // demanded, and with no session cipher, no key exchange and no plain sessions
        // allowed, no client gets past init, so no login can ever succeed, whatever
        // users a half-read file left behind.
        if (g_pAuth == nullptr) {
            ReportMissing(s_bUsersReported, "users object (g_pAuth)");
            return;
        }
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_MODE_LOGIN);
    }

    XRESULT ReadConfigFromFile(const XCHAR*) override
    {
        // stand-in: ReadConfigFromFile(path, 10240, &g_pAltExec, 0, nullptr)
        ReportMissing(s_bConfigReported, "configuration layer (ReadConfigFromFile)");
        return XR_NOT_IMPLEMENTED;
    }

    XRESULT SwapExecs() override
    {
        // stand-in: SwapExecs
        if (g_pActExec != nullptr || g_pAltExec != nullptr)
            ReportMissing(s_bReallocReported, "executive layer (SwapExecs)");
        return XR_FALSE;
    }

    void ReallocActExec() override
    {
        // stand-in: ReallocActExec(0)
        if (g_pActExec != nullptr)
            ReportMissing(s_bReallocReported, "executive layer (ReallocActExec)");
    }

    void ReallocAltExec(bool) override
    {
        // stand-in: ReallocAltExec(0, notify)
        if (g_pAltExec != nullptr)
            ReportMissing(s_bReallocReported, "executive layer (ReallocAltExec)");
    }
    void FlushArchives() override
    {
        if (g_pActExec != nullptr && g_pActExec->GetArcCore() != nullptr)
            ReportMissing(s_bArchivesReported, "archive core (ACore::Flush)");  // stand-in: ACore::Flush
    }

    bool FreeAltArchives() override
    {
        if (g_pAltExec == nullptr)
            return false;
        if (g_pAltExec->GetArcCore() != nullptr)
            ReportMissing(s_bArchivesReported, "archive core (ACore::FreeArchives)");  // stand-in: FreeArchives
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
