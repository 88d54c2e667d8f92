// Start, run and stop of the runtime by OrvCore.
#include "OrvCoreLife.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/XPrint.h"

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
    struct stat st {};
    if (stat(sUtf8.c_str(), &st) == 0)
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

bool StartCore(OrvCoreRuntime& rt, const OrvCorePaths& paths)
{
    if (!rt.InitCore()) {
        XDPRINT(0x10, u"Core Initialization Error!\n");
        return false;
    }
    LoadUsersFile(rt, paths.sAuthFilePath);
    XRESULT nResult = rt.ReadConfigFromFile(paths.sCfgFilePath);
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
    return true;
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
