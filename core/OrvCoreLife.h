// Start, run and stop of the runtime by OrvCore.
//
// The runtime library is reached only through OrvCoreRuntime, so that the order of the
// calls and the decisions between them (users file, configuration, swap, shut-down) are
// the same against the real library (OrvCoreRun.cpp) and against a test's recorder.
#pragma once

#include <functional>

#include "OrvCoreArgs.h"
#include "platform/XResult.h"
#include "startup/XStartup.h"

// The runtime services OrvCore calls, in the words of the runtime library.
class OrvCoreRuntime {
public:
    virtual ~OrvCoreRuntime() = default;
    // The users file name the library starts with ("auth.orw").
    virtual const XCHAR* InitialAuthFilePath() = 0;
    // Hands the paths, the log file and the TCP port to the library (before InitCore).
    virtual void SetPaths(const OrvCorePaths& paths, const OrvCoreArgs& args) = 0;
    // InitCore(1): true when the library came up. fnUsersStep runs inside it once the users
    // object exists and before any protocol server accepts a client (not at all when the
    // library fails before that point).
    virtual bool InitCore(const std::function<void()>& fnUsersStep) = 0;
    // ExitCore(1).
    virtual bool ExitCore() = 0;
    // ReadAuthFromFile(path, 10240, g_pAuth, null).
    virtual XRESULT ReadAuthFromFile(const XCHAR* sPath) = 0;
    // Makes the users object refuse every login (the users file exists but is unusable).
    virtual void LockOutAllUsers() = 0;
    // LockExecChanges / UnlockExecChanges: the start-up's read and swap of the configuration
    // are one change, which a client's swap, load or download cannot come between.
    virtual void LockExecChanges() = 0;
    virtual void UnlockExecChanges() = 0;
    // ReadConfigFromFile(path, 10240, &g_pAltExec, 0, null).
    virtual XRESULT ReadConfigFromFile(const XCHAR* sPath) = 0;
    // SwapExecs.
    virtual XRESULT SwapExecs() = 0;
    // ReallocActExec(0).
    virtual void ReallocActExec() = 0;
    // ReallocAltExec(0, notify).
    virtual void ReallocAltExec(bool bNotify) = 0;
    // ACore::Flush of the active executive's archive core, when both exist.
    virtual void FlushArchives() = 0;
    // True when an alternate executive exists; ACore::FreeArchives of its archive core first.
    virtual bool FreeAltArchives() = 0;
    // MainDPrint.
    virtual void MainDPrint() = 0;
};

// What becomes of the users object after the users file was read.
enum class OrvUsersPolicy {
    Loaded,      // the file was read: its users and mode hold
    OpenAccess,  // there is no users file: no login is demanded
    DenyAll,     // the file exists but cannot be read or parsed: every login is refused
};

// The decision on the users file: read (result -99 or above), missing, or unusable.
// A file that exists but fails never leaves the device open.
OrvUsersPolicy DecideUsersPolicy(XRESULT nReadResult, bool bFileExists);

// True unless the path certainly has no directory entry (lstat fails with ENOENT or
// ENOTDIR): a file that cannot be examined counts as present, and so does a symbolic link
// whose target is missing or unreadable.
bool OrvFileMayExist(const XCHAR* sPath);

// Loads the users file and applies the users policy, with its messages.
OrvUsersPolicy LoadUsersFile(OrvCoreRuntime& rt, const XCHAR* sAuthFilePath);

// How a start ended.
enum class OrvStartResult {
    Started,     // the configuration (or an empty executive) runs
    InitFailed,  // InitCore failed: nothing else was started
    Stopped,     // a stop was requested after InitCore: no configuration was swapped in
};

// InitCore(1) with the users file read and applied inside it, before the protocol servers
// start; then the configuration file and its swap. InitFailed (after
// "Core Initialization Error!") when InitCore failed. fnStopRequested, when given, is asked
// after each step from InitCore on; once it answers true the start-up ends there (a
// configuration read meanwhile is dropped) with Stopped, and the caller stops the core.
OrvStartResult StartCore(OrvCoreRuntime& rt, const OrvCorePaths& paths,
                         const std::function<bool()>& fnStopRequested = {});

// How an OrvCore process ends.
enum class OrvCoreOutcome {
    Stopped,           // the runtime ran, or its start-up was cut short, and stopped in order
    Version,           // -V showed the version
    Help,              // -H showed the help
    CmdLineError,      // a command-line error (or a derived path too long) showed the help
    NotSupported,      // -RegServer / -UnregServer: no COM here
    EnvironmentError,  // the executable's path or the stop signals are not usable
    AlreadyRunning,    // another OrvCore process holds this settings store
    StartFailed,       // the runtime library did not start (InitCore failed)
};

// The process exit code of an outcome (the OS keeps its low 8 bits: -1 is seen as 255).
int OrvCoreExitCode(OrvCoreOutcome nOutcome);

// Opens the gate of reboot, power-off and setting the clock when -S was given, shuts it
// otherwise, and logs which (print flag 0x40).
void ApplySystemControlOption(const OrvCoreArgs& args);

// Removes stale "ORV<n>.TMP" files (left by a process killed during a save on a file system
// without unnamed files) from the configuration file's and the users file's directories.
void RemoveStaleTemporaries(const OrvCorePaths& paths);

// Stops the configuration and frees the executives.
void StopCore(OrvCoreRuntime& rt);

// Waits, flushing the archives and calling MainDPrint every nPeriodMs milliseconds (at
// absolute deadlines of the monotonic clock), until nQuitFd becomes readable (a
// signalfd of SIGINT and SIGTERM, or any descriptor in tests); drains one record of it.
void RunCoreLoop(OrvCoreRuntime& rt, int nQuitFd, int nPeriodMs = 1000);
