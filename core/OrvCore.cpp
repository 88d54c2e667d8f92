// OrvCore: the runtime executable. Sets the runtime's paths and print flags from its
// command line and its key in the settings store, starts the runtime library, loads the
// users file and the configuration, flushes the archives once a second until SIGINT or
// SIGTERM asks it to stop, then stops the runtime in order and exits.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "OrvCoreArgs.h"
#include "OrvCoreCrash.h"
#include "OrvCoreLife.h"
#include "OrvCoreRun.h"
#include "OrvCoreSettings.h"
#include "OrvMessageBox.h"
#include "platform/XPrint.h"
#include "streams/XStrings.h"

namespace {

constexpr int kExitError = -1;

int ShowHelp(bool bError)
{
    OrvMessageBox("OrvCore Help", OrvCoreHelpText(bError), bError ? OrvBoxIcon::Exclamation : OrvBoxIcon::Information);
    return kExitError;
}

// The executable's own path, or false when it cannot be read or does not fit.
bool GetOwnPath(XCHAR* sOut)
{
    char sBuf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", sBuf, sizeof(sBuf) - 1);
    if (n <= 0)
        return false;
    sBuf[n] = 0;
    return OrvFromUtf8(sBuf, sOut, ORV_PATH_SIZE);
}

}  // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken from a signalfd by the run loop. They are blocked
    // before any thread of the runtime exists, so every thread inherits the mask.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    int nQuitFd = signalfd(-1, &quitSignals, SFD_CLOEXEC);

    OrvCoreRuntime& rt = OrvCoreSystemRuntime();
    OrvCorePaths paths;
    if (!GetOwnPath(paths.sOrvCorePath)) {
        OrvMessageBox("OrvCore", "The executable's path cannot be read or is too long.", OrvBoxIcon::Exclamation);
        return kExitError;
    }
    LoadPrintFlags();

    OrvCoreArgs args = ParseOrvCoreArgs(argc, argv, paths.sOrvCorePath, GetPrintFlags());
    switch (args.nAction) {
    case OrvCoreAction::Help:
        return ShowHelp(false);
    case OrvCoreAction::CmdLineError:
        return ShowHelp(true);
    case OrvCoreAction::Version:
        OrvMessageBox("OrvCore", OrvCoreVersionText(ORVCORE_VERSION), OrvBoxIcon::Information);
        return 0;
    case OrvCoreAction::Run:
        break;
    }
    if (!args.aRegister.empty()) {
        // There is no COM here: nothing to register, and the core is not started.
        for (OrvCoreRegistration n : args.aRegister)
            OrvMessageBox("OrvCore",
                          n == OrvCoreRegistration::RegServer
                              ? "-RegServer: COM registration is not supported on this platform."
                              : "-UnregServer: COM registration is not supported on this platform.",
                          OrvBoxIcon::Exclamation);
        return XR_NOT_IMPLEMENTED;
    }
    if (nQuitFd < 0) {
        perror("OrvCore: signalfd");
        return kExitError;
    }
    SetPrintFlags(args.dwPrintFlags);

    xstrcpy(paths.sCfgFilePath, ORV_PATH_SIZE, args.bCfgNamed ? args.sCfgFilePath : u"exec.orv");
    xstrcpy(paths.sArcPath, ORV_PATH_SIZE, args.sArcPath);
    xstrcpy(paths.sDataPath, ORV_PATH_SIZE, args.sDataPath);
    xstrcpy(paths.sHmiPath, ORV_PATH_SIZE, args.sHmiPath);
    if (xstrcpy(paths.sAuthFilePath, ORV_PATH_SIZE, rt.InitialAuthFilePath()) < 0 ||
        !OrvCoreSettingsStep(args, paths))
        return ShowHelp(true);  // a derived path would not fit its buffer
    rt.SetPaths(paths, args);

    if (!StartCore(rt, paths)) {
        // ExitCore ends only the steps a failed InitCore completed.
        rt.ExitCore();
        close(nQuitFd);
        return 1;
    }

    InstallOrvCrashHandlers();
    try {
        RunCoreLoop(rt, nQuitFd);
        StopCore(rt);
    } catch (...) {
        OrvTerminateOnException(ORV_CPP_EXCEPTION_CODE);
    }
    RemoveOrvCrashHandlers();
    rt.ExitCore();
    close(nQuitFd);
    return 0;
}
