// OrvCore: the runtime executable. Sets the runtime's paths and print flags from its
// command line and its key in the settings store, starts the runtime library, loads the
// users file and the configuration, flushes the archives once a second until SIGINT,
// SIGTERM, SIGHUP or SIGQUIT asks it to stop, then stops the runtime in order and exits.
// One OrvCore runs per settings store.
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <iterator>

#include "OrvCoreArgs.h"
#include "OrvCoreCrash.h"
#include "OrvCoreLife.h"
#include "OrvCoreRun.h"
#include "OrvCoreSettings.h"
#include "OrvCoreSignals.h"
#include "OrvMessageBox.h"
#include "platform/OSFile.h"
#include "platform/OSSettings.h"
#include "platform/XPrint.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"

namespace {

int ShowHelp(bool bError)
{
    OrvMessageBox("OrvCore Help", OrvCoreHelpText(bError), bError ? OrvBoxIcon::Exclamation : OrvBoxIcon::Information);
    return OrvCoreExitCode(bError ? OrvCoreOutcome::CmdLineError : OrvCoreOutcome::Help);
}

// Name of the instance lock in the settings directory.
constexpr const char* kInstanceLock = "OrvCore";

// Takes the settings store for this process; false (with the message) when another OrvCore
// holds it. A store whose lock file cannot be used is reported and not guarded.
bool LockSettingsStore()
{
    XLONG nHolder = 0;
    const XLONG nResult = OSRegLockInstance(kInstanceLock, &nHolder);
    if (nResult == OS_REG_OK)
        return true;
    char sText[200];
    if (nResult == OS_REG_LOCKED) {
        snprintf(sText, sizeof sText,
                 "Another OrvCore (process %d) runs on this settings store; this one does not start.",
                 static_cast<int>(nHolder));
        OrvMessageBox("OrvCore", sText, OrvBoxIcon::Exclamation);
        return false;
    }
    fprintf(stderr, "OrvCore: the settings store's lock file cannot be used (%d); a second OrvCore is not detected\n",
            static_cast<int>(nResult));
    return true;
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
    // Blocks of 128 KiB or more come from the system and go back to it when freed. The C
    // library would otherwise raise that bound to the largest block freed so far (up to
    // 32 MiB): each diagnostic client's stream (1 KiB to 16 MiB, the client's choice) would
    // then come from the thread's heap and its pages stay there once freed, so that the
    // resident size grew with every new size seen (docs/performance.md, memory under
    // fuzzing).
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif

    // First, before any thread of the runtime exists, so that every thread inherits the mask.
    OrvStopSignals stop;

    OrvCoreRuntime& rt = OrvCoreSystemRuntime();
    OrvCorePaths paths;
    if (!GetOwnPath(paths.sOrvCorePath)) {
        OrvMessageBox("OrvCore", "The executable's path cannot be read or is too long.", OrvBoxIcon::Exclamation);
        return OrvCoreExitCode(OrvCoreOutcome::EnvironmentError);
    }
    if (stop.Fd() < 0) {
        perror("OrvCore: signalfd");
        return OrvCoreExitCode(OrvCoreOutcome::EnvironmentError);
    }
    // From here a stop signal ends the start-up in order, even inside a blocking file call.
    stop.BeginStartup();
    LoadPrintFlags();

    OrvCoreArgs args = ParseOrvCoreArgs(argc, argv, paths.sOrvCorePath, GetPrintFlags());
    switch (args.nAction) {
    case OrvCoreAction::Help:
        return ShowHelp(false);
    case OrvCoreAction::CmdLineError:
        return ShowHelp(true);
    case OrvCoreAction::Version:
        OrvMessageBox("OrvCore", OrvCoreVersionText(ORVCORE_VERSION), OrvBoxIcon::Information);
        return OrvCoreExitCode(OrvCoreOutcome::Version);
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
        return OrvCoreExitCode(OrvCoreOutcome::NotSupported);
    }
    SetPrintFlags(args.dwPrintFlags);
    if (stop.StopRequested())
        return OrvCoreExitCode(OrvCoreOutcome::Stopped);
    if (!LockSettingsStore())
        return OrvCoreExitCode(OrvCoreOutcome::AlreadyRunning);

    xstrcpy(paths.sCfgFilePath, ORV_PATH_SIZE, args.bCfgNamed ? args.sCfgFilePath : u"exec.orv");
    xstrcpy(paths.sArcPath, ORV_PATH_SIZE, args.sArcPath);
    xstrcpy(paths.sDataPath, ORV_PATH_SIZE, args.sDataPath);
    xstrcpy(paths.sHmiPath, ORV_PATH_SIZE, args.sHmiPath);
    if (xstrcpy(paths.sAuthFilePath, ORV_PATH_SIZE, rt.InitialAuthFilePath()) < 0 ||
        !OrvCoreSettingsStep(args, paths))
        return ShowHelp(true);  // a derived path would not fit its buffer
    if (stop.StopRequested())
        return OrvCoreExitCode(OrvCoreOutcome::Stopped);
    RemoveStaleTemporaries(paths);
    rt.SetPaths(paths, args);

    const OrvStartResult nStart = StartCore(rt, paths, [&stop] { return stop.StopRequested(); });
    stop.EndStartup();
    if (nStart == OrvStartResult::InitFailed) {
        // ExitCore ends only the steps a failed InitCore completed.
        rt.ExitCore();
        return OrvCoreExitCode(OrvCoreOutcome::StartFailed);
    }
    for (const std::string& sNote : OrvCoreOptionNotes(args)) {
        XCHAR sText[2 * ORV_PATH_SIZE];
        if (OrvFromUtf8(sNote.c_str(), sText, std::size(sText)))
            XDPRINT(0x20, u"%s", sText);
    }

    InstallOrvCrashHandlers();
    try {
        // A stop signal that the watcher took after the last step is not pending any more.
        if (nStart == OrvStartResult::Started && !stop.StopRequested()) {
            XDPRINT(0x40, u"%s", u"ORV runtime running; Ctrl-C (SIGINT) or SIGTERM stops it\n");
            RunCoreLoop(rt, stop.Fd());
        }
        StopCore(rt);
    } catch (...) {
        OrvTerminateOnException(ORV_CPP_EXCEPTION_CODE);
    }
    RemoveOrvCrashHandlers();
    rt.ExitCore();
    return OrvCoreExitCode(OrvCoreOutcome::Stopped);
}
