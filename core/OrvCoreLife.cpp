// Start, run and stop of the runtime by OrvCore.
#include "OrvCoreLife.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/OSFile.h"
#include "platform/OSSystemControl.h"
#include "platform/XPrint.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"

namespace {

int64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

OrvUsersPolicy DecideUsersPolicy(XRESULT nReadResult, bool bFileExists)
{
    if (!XIsError(nReadResult))
        return OrvUsersPolicy::Loaded;
    return bFileExists ? OrvUsersPolicy::DenyAll : OrvUsersPolicy::OpenAccess;
}

bool OrvFileMayExist(const XCHAR* sPath)
{
    std::string sUtf8 = OrvToUtf8(sPath);
    for (char& c : sUtf8)
        if (c == '\\')
            c = '/';
    // lstat: a link whose target is missing is a users file that cannot be read, never
    // "no users file" (that would open the device to anyone).
    struct stat st {};
    if (lstat(sUtf8.c_str(), &st) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}

OrvUsersPolicy LoadUsersFile(OrvCoreRuntime& rt, const XCHAR* sAuthFilePath)
{
    XRESULT nResult = rt.ReadAuthFromFile(sAuthFilePath);
    OrvUsersPolicy nPolicy = DecideUsersPolicy(nResult, XIsError(nResult) && OrvFileMayExist(sAuthFilePath));
    switch (nPolicy) {
    case OrvUsersPolicy::Loaded:
        XDPRINT(0x40, u"Authentication file \"%s\" read successfully\n", sAuthFilePath);
        break;
    case OrvUsersPolicy::OpenAccess:
        XDPRINT(0x20, u"Authentication module: %s (file: %s)\n", GetXdgErrorString(nResult), sAuthFilePath);
        XDPRINT(0x20, u"TARGET DEVICE CAN BE ACCESSED BY ANYONE!\n");
        break;
    case OrvUsersPolicy::DenyAll:
        rt.LockOutAllUsers();
        XDPRINT(0x30, u"Authentication module: %s (file: %s)\n", GetXdgErrorString(nResult), sAuthFilePath);
        XDPRINT(0x30, u"USERS FILE UNUSABLE: EVERY LOGIN IS REFUSED!\n");
        break;
    }
    return nPolicy;
}

OrvStartResult StartCore(OrvCoreRuntime& rt, const OrvCorePaths& paths, const std::function<bool()>& fnStopRequested)
{
    auto stopRequested = [&]() {
        if (!fnStopRequested || !fnStopRequested())
            return false;
        XDPRINT(0x20, u"%s", u"Start-up ended by a stop signal\n");
        return true;
    };
    // The users file is in force before the first client is accepted: no client meets the
    // default users object (no login) or one being filled. A stop request does not skip it.
    if (!rt.InitCore([&] { LoadUsersFile(rt, paths.sAuthFilePath); })) {
        XDPRINT(0x10, u"Core Initialization Error!\n");
        return OrvStartResult::InitFailed;
    }
    if (stopRequested())
        return OrvStartResult::Stopped;
    // The protocol servers run already: a client's change waits until this one is made.
    rt.LockExecChanges();
    XRESULT nResult = rt.ReadConfigFromFile(paths.sCfgFilePath);
    if (stopRequested()) {
        rt.ReallocAltExec(false);  // whatever was read is not started
        rt.UnlockExecChanges();
        return OrvStartResult::Stopped;
    }
    if (!XIsError(nResult)) {
        XDPRINT(0x40, u"ORV configuration file \"%s\" read successfully\n", paths.sCfgFilePath);
        if (XIsError(rt.SwapExecs())) {
            XDPRINT(0x10, u"SwapExecs of ORV configuration failed\n");
            rt.ReallocActExec();
        }
    } else {
        XDPRINT(0x10, u"ORV configuration file \"%s\" reading error!\n", paths.sCfgFilePath);
        rt.ReallocAltExec(false);
    }
    rt.UnlockExecChanges();
    return OrvStartResult::Started;
}

int OrvCoreExitCode(OrvCoreOutcome nOutcome)
{
    switch (nOutcome) {
    case OrvCoreOutcome::Stopped:
    case OrvCoreOutcome::Version:
        return 0;
    case OrvCoreOutcome::Help:
    case OrvCoreOutcome::CmdLineError:
    case OrvCoreOutcome::EnvironmentError:
        return -1;
    case OrvCoreOutcome::NotSupported:
        return XR_NOT_IMPLEMENTED;
    case OrvCoreOutcome::AlreadyRunning:
    case OrvCoreOutcome::StartFailed:
        return 1;
    }
    return -1;
}

void RemoveStaleTemporaries(const OrvCorePaths& paths)
{
    XCHAR sUsersDir[ORV_PATH_SIZE];
    xstrcpy(sUsersDir, ORV_PATH_SIZE, paths.sAuthFilePath);
    const int nSep = LastOrvSeparator(sUsersDir);
    if (nSep >= 0)
        sUsersDir[nSep == 0 ? 1 : nSep] = 0;
    else
        sUsersDir[0] = 0;
    const XCHAR* aDirs[2] = {paths.sCfgPath, sUsersDir};
    for (int i = 0; i < 2; ++i) {
        if (i == 1 && xstrcmp(aDirs[0], aDirs[1]) == 0)
            break;
        const XLONG n = OSRemoveStaleTemporaries(aDirs[i]);
        if (n > 0)
            XDPRINT(0x20, u"Removed %i stale temporary file(s) from '%s'\n", n, aDirs[i]);
    }
}

void StopCore(OrvCoreRuntime& rt)
{
    rt.ReallocAltExec(true);
    rt.SwapExecs();
    if (rt.FreeAltArchives())
        rt.ReallocAltExec(false);
}

void RunCoreLoop(OrvCoreRuntime& rt, int nQuitFd, int nPeriodMs)
{
    int64_t nNext = MonotonicMs() + nPeriodMs;
    for (;;) {
        // The quit request is looked at before every tick, also when ticks are overdue, so
        // no tick runs after a request that was already there.
        const int64_t nWait = nNext - MonotonicMs();
        pollfd pfd{nQuitFd, POLLIN, 0};
        int n = poll(&pfd, 1, nWait > 0 ? static_cast<int>(nWait) : 0);
        if (n < 0 && errno != EINTR)
            return;  // the quit descriptor is unusable: end the run rather than spin
        if (n > 0) {
            char aRecord[128];
            ssize_t nRead = read(nQuitFd, aRecord, sizeof(aRecord));
            (void)nRead;
            return;
        }
        const int64_t nNow = MonotonicMs();
        if (nNow >= nNext) {
            rt.FlushArchives();
            rt.MainDPrint();
            nNext += nPeriodMs;
            // After a long stall the next wake is a whole period away, not a burst of ticks.
            if (nNext <= nNow)
                nNext = nNow + nPeriodMs;
        }
    }
}

void ApplySystemControlOption(const OrvCoreArgs& args)
{
    OSAllowSystemControl(args.bSystemControl ? 1 : 0);
    XDPRINT(0x40, u"%s", args.bSystemControl ? u"ORV system control allowed (-S): reboot, power-off, setting the clock\n"
                                             : u"ORV system control refused: reboot, power-off and setting the clock need -S\n");
}
