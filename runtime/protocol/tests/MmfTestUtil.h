// Helpers of the shared-memory tests: the peer process (started by fork/exec with its
// output on a pipe, stopped by its pid), names unique to the test process, and objects planted
// under a channel's name.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../platform/tests/ChildGuard.h"
#include "platform/OSShm.h"
#include "platform/XStrings.h"

namespace mmftest {

inline std::u16string W(const std::string& s)
{
    std::vector<XCHAR> b(s.size() + 1);
    XUtf8ToUtf16(s.c_str(), b.data(), b.size());
    return std::u16string(b.data());
}

// A name no other test process uses: "<tag><pid>_".
inline std::string Unique(const char* sTag)
{
    return std::string(sTag) + std::to_string(getpid()) + "_";
}

// The platform's name of a channel, for planting objects under it.
inline std::string OsNameOf(const std::u16string& wName)
{
    XCHAR s[OSShm::MAX_NAME + 40];
    if (!OSShm::PlatformName(wName.c_str(), s, OSShm::MAX_NAME + 40)) return std::string();
    char u[4 * (OSShm::MAX_NAME + 40)];
    XUtf16ToUtf8(s, u, sizeof u);
    return u;
}

// Plants an object under the channel's name as another process would: the size of a
// channel of 64 bytes, nobody holding it, the given mode and owner (-1: this user).
inline bool Plant(const std::u16string& wName, mode_t mode, int nOwner)
{
    const std::string sOs = OsNameOf(wName);
    const int fd = shm_open(sOs.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool bOk = ftruncate(fd, 4096) == 0 && fchmod(fd, mode) == 0;
    if (bOk && nOwner >= 0) bOk = fchown(fd, static_cast<uid_t>(nOwner), static_cast<gid_t>(nOwner)) == 0;
    close(fd);
    return bOk;
}

inline int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Peer {
public:
    ~Peer() { Kill(SIGKILL); }

    bool Start(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {MMF_PEER};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> a;
        for (auto& s : all)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        int fd[2];
        if (pipe2(fd, O_CLOEXEC) != 0)
            return false;
        const pid_t pid = m_child.Fork();  // never outlives the test program
        if (pid == 0) {
            dup2(fd[1], 1);
            execv(a[0], a.data());
            _exit(127);
        }
        close(fd[1]);
        m_fd = fd[0];
        return pid > 0;
    }

    // The next output line, waiting at most nMs.
    bool ReadLine(std::string* pLine, int nMs)
    {
        const int64_t llEnd = NowMs() + nMs;
        for (;;) {
            const size_t p = m_buf.find('\n');
            if (p != std::string::npos) {
                *pLine = m_buf.substr(0, p);
                m_buf.erase(0, p + 1);
                return true;
            }
            const int64_t llLeft = llEnd - NowMs();
            if (m_fd < 0 || llLeft <= 0)
                return false;
            pollfd pfd = {m_fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(llLeft)) <= 0)
                continue;
            char b[256];
            const ssize_t n = read(m_fd, b, sizeof b);
            if (n <= 0) {
                close(m_fd);
                m_fd = -1;
                continue;
            }
            m_buf.append(b, static_cast<size_t>(n));
        }
    }

    // Exit status once the peer ended by itself, -1 otherwise.
    int Wait()
    {
        int st = 0;
        if (m_child.Wait(&st) <= 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    void Kill(int nSig)
    {
        m_child.Kill(nSig);
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

private:
    plat_test::ChildGuard m_child;
    int m_fd = -1;
    std::string m_buf;
};

}  // namespace mmftest
