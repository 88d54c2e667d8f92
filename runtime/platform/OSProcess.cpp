// External programs on posix_spawn.
#include "platform/OSProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/XResult.h"
#include "platform/XUtfCodec.h"

namespace {

std::mutex s_Lock;      // guards s_sDir
std::u16string s_sDir;  // empty: programs refused

std::string Utf8(const XCHAR* s)
{
    std::string r;
    while (s != nullptr && *s != 0) {
        char b[4];
        r.append(b, static_cast<size_t>(xutf::EncodeUtf8(xutf::DecodeUtf16(s), b)));
    }
    return r;
}

// Exit codes stay 0..255 and a death by signal goes below -1, so the two cannot clash: exit(3)
// gives 3, signal 9 gives -10.
XLONG ExitOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -1 - WTERMSIG(status);
    return -1;
}

// Accepts a single path component only, so that directory plus name cannot lead out of the allowed
// directory.
bool PlainName(const std::u16string& s)
{
    return !s.empty() && s != u"." && s != u".." && s.find_first_of(u"/\\") == std::u16string::npos &&
           s.find(u'\0') == std::u16string::npos;
}

}  // namespace

void OSAllowExternalPrograms(const XCHAR* sDir)
{
    std::lock_guard<std::mutex> g(s_Lock);
    // A null or empty directory turns external programs off again.
    s_sDir = sDir != nullptr ? sDir : u"";
}

XBOOL OSExternalProgramDir(XCHAR* sBuf, XLONG nCap)
{
    std::lock_guard<std::mutex> g(s_Lock);
    // nCap counts the terminator as well: a directory of 10 characters needs 11.
    if (s_sDir.empty() || sBuf == nullptr || static_cast<XLONG>(s_sDir.size()) >= nCap)
        return 0;
    s_sDir.copy(sBuf, s_sDir.size());
    sBuf[s_sDir.size()] = 0;
    return 1;
}

XRESULT OSProcessStart(const XCHAR* sName, const XCHAR* const* aArgs, XLONG nArgs, const XCHAR* sCwd, XLONG* plPid,
                       XLONG* pnErrno)
{
    if (pnErrno != nullptr)
        *pnErrno = 0;
    std::u16string dir;
    {
        // Copied under the lock so that the slow start below runs without it.
        std::lock_guard<std::mutex> g(s_Lock);
        dir = s_sDir;
    }
    if (dir.empty())
        return XR_NOT_IMPLEMENTED;
    // aArgs[0] becomes the program's argv[0], hence at least one argument.
    if (sName == nullptr || !PlainName(sName) || nArgs < 1 || nArgs > 255)
        return XR_INVALID_PARAM;
    if (dir.back() != u'/')
        dir += u'/';
    const std::string path = Utf8((dir + sName).c_str());
    std::vector<std::string> args;
    for (XLONG i = 0; i < nArgs; ++i)
        args.push_back(Utf8(aArgs[i]));
    // argv points into the strings of args, so it is built only once args is complete; a later
    // push_back could move them.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string envPath = "PATH=/usr/local/bin:/usr/bin:/bin", envLang = "LANG=C";
    // The program sees just these two variables, none of the caller's environment.
    char* envp[] = {envPath.data(), envLang.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&at);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Descriptors 1 and 2 stay inherited; those from 3 up are closed.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    const std::string cwd = Utf8(sCwd);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would survive the exec, so both are reset; a blocked SIGTERM
    // would defeat the polite stop.
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    // Group 0 makes the child's pid its group id, which OSProcessStop relies on when it signals
    // -lPid.
    posix_spawnattr_setpgroup(&at, 0);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno.
    const int r = posix_spawn(&pid, path.c_str(), &fa, &at, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (r != 0) {
        if (pnErrno != nullptr)
            *pnErrno = r;
        return XR_OS_ERROR;
    }
    *plPid = pid;
    return XR_OK;
}

// Returns 0 while the program runs and 1 once it has ended, with *plExit set. That call also reaps
// it, so the pid must not be used afterwards.
XLONG OSProcessPoll(XLONG lPid, XLONG* plExit)
{
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(lPid), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    if (r < 0)
        return XR_OS_ERROR;
    *plExit = ExitOf(status);
    return 1;
}

XLONG OSProcessStop(XLONG lPid, XLONG lGraceMs, XLONG* plExit)
{
    // Zero would signal the caller's own group.
    if (lPid <= 0)
        return XR_OS_ERROR;
    // The process leads its group (it was started in a group of its own): the group is ended
    // with it, so helpers the program started do not outlive it.
    kill(-static_cast<pid_t>(lPid), SIGTERM);
    const timespec step = {0, 5000000};  // 5 ms
    // Counts 5 ms steps, not the clock: a grace of 12 polls at 0, 5 and 10. With a grace of 0,
    // SIGKILL follows at once.
    for (XLONG waited = 0; waited < lGraceMs; waited += 5) {
        const XLONG r = OSProcessPoll(lPid, plExit);
        if (r != 0) {
            kill(-static_cast<pid_t>(lPid), SIGKILL);  // the rest of the group
            return r;
        }
        nanosleep(&step, nullptr);
    }
    kill(-static_cast<pid_t>(lPid), SIGKILL);
    int status = 0;
    pid_t r;
    do {
        // May block without a limit of its own, since SIGKILL cannot be caught or ignored.
        r = waitpid(static_cast<pid_t>(lPid), &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return XR_OS_ERROR;
    *plExit = ExitOf(status);
    return 1;
}
