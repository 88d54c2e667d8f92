// Helpers of the executables' tests: temporary directories, the settings store of a test,
// and child processes whose output is read through pipes (no sleeps: a test waits for a
// line, for end of file or for the child's exit).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../runtime/platform/tests/AwaitState.h"
#include "../../runtime/platform/tests/ChildGuard.h"
#include "../../runtime/platform/tests/FreeServerPort.h"
#include "platform/OSSettings.h"
#include "platform/OSSocket.h"
#include "platform/XStrings.h"

extern char** environ;

namespace orvtest {

// A fresh directory under $ORV_TEST_TMP (or /tmp); empty on failure.
inline std::string MakeTempDir()
{
    const char* sRoot = getenv("ORV_TEST_TMP");
    std::string sBase = sRoot != nullptr && *sRoot != 0 ? sRoot : "/tmp";
    mkdir(sBase.c_str(), 0700);
    std::string sTemplate = sBase + "/core-XXXXXX";
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back(0);
    const char* p = mkdtemp(buf.data());
    return p != nullptr ? std::string(p) : std::string();
}

inline std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool WriteFile(const std::string& sPath, const std::string& sText, mode_t nMode = 0644)
{
    {
        std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << sText;
    }
    return chmod(sPath.c_str(), nMode) == 0;
}

// UTF-8 of a UTF-16 text (ASCII paths in the tests).
inline std::string Narrow(const std::u16string& s)
{
    std::string r;
    for (char16_t c : s)
        r += static_cast<char>(c);
    return r;
}

inline std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A string value of the store, or "<missing>".
inline std::string QueryString(const char16_t* sKey, const char16_t* sName)
{
    char16_t sBuf[1024];
    if (OSRegQueryString(OS_HKLM, sKey, sName, sBuf, 1024, nullptr) != OS_REG_OK)
        return "<missing>";
    return Narrow(sBuf);
}

// A running child with its stdout and stderr on pipes. It never outlives its test
// (plat_test::ChildGuard).
struct Child {
    plat_test::ChildGuard proc;
    int nOut = -1;
    int nErr = -1;
    std::string sOut;  // stdout read so far
    std::string sErr;  // stderr read so far

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t Pid() const { return proc.Pid(); }
    ~Child()
    {
        proc.Kill(SIGKILL);
        if (nOut >= 0)
            close(nOut);
        if (nErr >= 0)
            close(nErr);
    }

    // Starts sExe with the arguments and the test's environment plus aEnv ("NAME=VALUE").
    // aBlocked signals start blocked in the child, so that one sent at once stays pending
    // until the child reads it.
    bool Start(const std::string& sExe, const std::vector<std::string>& aArgs,
               const std::vector<std::string>& aEnv = {}, const std::vector<int>& aBlocked = {})
    {
        // Everything the child needs is prepared before fork: other threads may hold the
        // allocator's lock at that moment.
        int aOut[2], aErr[2];
        if (pipe2(aOut, O_CLOEXEC) != 0 || pipe2(aErr, O_CLOEXEC) != 0)
            return false;
        std::vector<std::string> argv{sExe};
        argv.insert(argv.end(), aArgs.begin(), aArgs.end());
        std::vector<char*> pArgv;
        for (std::string& s : argv)
            pArgv.push_back(s.data());
        pArgv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string s = *e;
            bool bReplaced = false;
            for (const std::string& x : aEnv)
                bReplaced = bReplaced || s.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!bReplaced)
                env.push_back(s);
        }
        env.insert(env.end(), aEnv.begin(), aEnv.end());
        std::vector<char*> pEnv;
        for (std::string& s : env)
            pEnv.push_back(s.data());
        pEnv.push_back(nullptr);
        sigset_t mask, old;
        sigemptyset(&mask);
        for (int n : aBlocked)
            sigaddset(&mask, n);
        // The blocked signals are blocked from fork on, and Start returns once the program
        // runs (the exec closes aExec), so that a signal sent right after Start waits for it.
        int aExec[2];
        if (pipe2(aExec, O_CLOEXEC) != 0)
            return false;
        pthread_sigmask(SIG_BLOCK, &mask, &old);
        const pid_t nPid = proc.Fork();
        if (nPid == 0) {
            // Only async-signal-safe calls between fork and exec.
            dup2(aOut[1], 1);
            dup2(aErr[1], 2);
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            execve(sExe.c_str(), pArgv.data(), pEnv.data());
            const int nErrno = errno;
            (void)!write(aExec[1], &nErrno, sizeof nErrno);
            _exit(127);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        close(aExec[1]);
        int nExecErrno = 0;
        ssize_t nGot = 0;
        while ((nGot = read(aExec[0], &nExecErrno, sizeof nExecErrno)) < 0 && errno == EINTR) {
        }
        close(aExec[0]);
        close(aOut[1]);
        close(aErr[1]);
        nOut = aOut[0];
        nErr = aErr[0];
        return nPid > 0 && nGot == 0;
    }

    // Reads both pipes until stdout holds sNeedle (true) or both reach end of file (false);
    // with nGuardMs >= 0 also false once that time has passed without it (a guard against a
    // child that stays silent, not a measure of speed; by default the shared guard of waits
    // on state).
    bool WaitForOutput(const std::string& sNeedle,
                       int nGuardMs = static_cast<int>(std::chrono::milliseconds(kStateGuard).count()))
    {
        const int64_t nEnd = NowMs() + nGuardMs;
        while (sOut.find(sNeedle) == std::string::npos) {
            const int64_t nLeft = nEnd - NowMs();
            if (nGuardMs >= 0 && nLeft <= 0)
                return false;
            if (!Pump(nGuardMs >= 0 ? static_cast<int>(nLeft) : -1))
                return sOut.find(sNeedle) != std::string::npos;
        }
        return true;
    }

    static int64_t NowMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    // Reads until both pipes end, then waits for the child; its wait status.
    int Finish()
    {
        while (Pump()) {
        }
        int nStatus = 0;
        proc.Wait(&nStatus);
        if (nOut >= 0)
            close(nOut);
        if (nErr >= 0)
            close(nErr);
        nOut = nErr = -1;
        return nStatus;
    }

    // As Finish, but a child that has not closed its pipes after nGuardMs is killed
    // (SIGKILL) and the result is -1: a guard against a test hanging on a child that never
    // ends, not a measure of speed (pass a generous time).
    int FinishWithin(int nGuardMs)
    {
        const int64_t nEnd = NowMs() + nGuardMs;
        bool bKilled = false;
        for (;;) {
            const int64_t nLeft = nEnd - NowMs();
            if (nLeft <= 0 && !bKilled) {
                proc.Signal(SIGKILL);
                bKilled = true;
            }
            if (!Pump(bKilled ? -1 : static_cast<int>(nLeft)))
                break;
        }
        const int nStatus = Finish();
        return bKilled ? -1 : nStatus;
    }

    // One read from whichever pipe has data (waiting at most nWaitMs, -1 without limit);
    // false when both have ended.
    bool Pump(int nWaitMs = -1)
    {
        pollfd aFds[2] = {{nOut, POLLIN, 0}, {nErr, POLLIN, 0}};
        int nOpen = (nOut >= 0) + (nErr >= 0);
        if (nOpen == 0)
            return false;
        if (poll(aFds, 2, nWaitMs) < 0)
            return errno == EINTR;
        for (int i = 0; i < 2; ++i) {
            if (aFds[i].fd < 0 || aFds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(aFds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                (i == 0 ? sOut : sErr).append(buf, static_cast<size_t>(n));
            } else {
                close(aFds[i].fd);
                (i == 0 ? nOut : nErr) = -1;
            }
        }
        return true;
    }
};

// Runs a program to its end; the wait status, stdout and stderr.
struct RunResult {
    int nStatus;
    std::string sOut;
    std::string sErr;
};

inline RunResult Run(const std::string& sExe, const std::vector<std::string>& aArgs,
                     const std::vector<std::string>& aEnv = {})
{
    Child c;
    if (!c.Start(sExe, aArgs, aEnv))
        return {-1, "", "spawn failed"};
    int nStatus = c.Finish();
    return {nStatus, c.sOut, c.sErr};
}

// The exit code of a wait status, -1 when the child did not exit normally.
inline int ExitCode(int nStatus)
{
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

}  // namespace orvtest
