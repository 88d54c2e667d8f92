// OrvInit: the start-up launcher. Waits the delay stored in the settings store, then
// starts the shell script that bears its own name with /bin/sh and exits at once.
// "OrvInit -W<msec>" only stores a new delay.
#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "OrvInitArgs.h"
#include "OrvMessageBox.h"
#include "platform/OSSettings.h"

extern char** environ;

namespace {

constexpr const char* kShell = "/bin/sh";

void SleepMs(XDWORD dwMs)
{
    timespec ts{static_cast<time_t>(dwMs / 1000), static_cast<long>(dwMs % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    char sBuf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", sBuf, sizeof(sBuf) - 1);
    std::string sScript;
    if (n <= 0 || !OrvInitScriptPath(std::string(sBuf, static_cast<size_t>(n)), sScript)) {
        OrvMessageBox("ORV Init Failure", "Unexpected module name!", OrvBoxIcon::Exclamation);
        return -1;
    }

    OrvInitCommand cmd = ParseOrvInitArgs(argc, argv);
    if (cmd.bSetDelay) {
        if (cmd.bUsage)
            OrvMessageBox("OrvInit", ORVINIT_USAGE, OrvBoxIcon::Exclamation);
        if (!cmd.bStore)
            return -1;
        if (OSRegCreateKey(OS_HKLM, ORVINIT_KEY) != OS_REG_OK ||
            OSRegSetDWord(OS_HKLM, ORVINIT_KEY, ORVINIT_WAIT, cmd.dwDelay) != OS_REG_OK) {
            OrvMessageBox("OrvInit", "Registry key error!", OrvBoxIcon::Exclamation);
            return -1;
        }
        return 0;
    }

    XDWORD dwWait = 0;
    if (OSRegQueryDWord(OS_HKLM, ORVINIT_KEY, ORVINIT_WAIT, &dwWait) == OS_REG_OK)
        SleepMs(dwWait);

    // The script's path is one argument of the shell: nothing in it is interpreted.
    char sArg0[] = "sh";
    char* aArgs[] = {sArg0, sScript.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kShell, nullptr, nullptr, aArgs, environ) != 0) {
        OrvMessageBox("ORV Init Failure", std::string("Create process '") + kShell + "' failed!",
                      OrvBoxIcon::Exclamation);
        return -2;
    }
    return 0;
}
