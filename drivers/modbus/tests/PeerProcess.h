// Peers of the transport tests: a child process started with its output on a pipe, read
// line by line with a bounded wait for readiness, and stopped by its pid; and a socat pty
// pair (a virtual null-modem cable). A peer never outlives its test: the destructor stops
// and reaps it, and the kernel kills it when the test program ends in any other way (a
// crash, a time-out's kill), so that no peer keeps the test runner's output open.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../../runtime/platform/tests/ChildGuard.h"

namespace mbtest {

// The wait for a peer process's first line (socat's ptys, a peer's READY): a guard against a
// peer that never starts, not a measure of speed. Starting a process on a loaded machine
// took over 3 s.
constexpr int kStartGuardMs = 30000;

class Process {
public:
    ~Process() { Stop(); }

    // Starts argv[0] (searched in PATH) with stdout, and stderr when bStderr, on a pipe.
    bool Start(const std::vector<std::string>& argv, bool bStderr = false)
    {
        // Everything the child needs is prepared before fork: other threads may hold the
        // allocator's lock at that moment.
        std::vector<char*> a;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        int fd[2];
        if (pipe2(fd, O_CLOEXEC) != 0)
            return false;
        const pid_t pid = m_child.Fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            dup2(fd[1], 1);
            if (bStderr)
                dup2(fd[1], 2);
            execvp(a[0], a.data());
            _exit(127);
        }
        close(fd[1]);
        m_fd = fd[0];
        return pid > 0;
    }

    // The next line (without its end), waiting at most nMs for it to be complete.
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
            char b[4096];
            const ssize_t n = read(m_fd, b, sizeof b);
            if (n <= 0) {
                close(m_fd);
                m_fd = -1;
                continue;
            }
            m_buf.append(b, static_cast<size_t>(n));
        }
    }

    // Reads lines until one starts with the prefix.
    bool WaitFor(const std::string& prefix, std::string* pLine, int nMs)
    {
        std::string s;
        const int64_t llEnd = NowMs() + nMs;
        while (ReadLine(&s, static_cast<int>(std::max<int64_t>(0, llEnd - NowMs())))) {
            if (s.compare(0, prefix.size(), prefix) == 0) {
                if (pLine != nullptr)
                    *pLine = s;
                return true;
            }
        }
        return false;
    }

    // Ends the child: SIGTERM, and SIGKILL when it has not ended after a generous guard
    // time (a guard against a peer that ignores the signal, not a measure of speed).
    void Stop()
    {
        if (m_child.Pid() > 0) {
            m_child.Signal(SIGTERM);
            const int64_t llEnd = NowMs() + 20000;
            while (m_child.Wait(nullptr, WNOHANG) == 0) {
                if (NowMs() >= llEnd) {
                    m_child.Kill(SIGKILL);
                    break;
                }
                usleep(2000);
            }
        }
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
        m_buf.clear();
    }
    // Waits for the child to end by itself: its exit status, or -1.
    int Wait()
    {
        int st = 0;
        if (m_child.Wait(&st) <= 0)
            return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    pid_t Pid() const { return m_child.Pid(); }

    static int64_t NowMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

private:
    plat_test::ChildGuard m_child;
    int m_fd = -1;
    std::string m_buf;
};

// Two pseudo terminals joined by socat: what is written to one is read from the other.
class PtyPair {
public:
    bool Start()
    {
        if (!m_socat.Start({"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"}, true))
            return false;
        std::string s;
        while (m_socat.ReadLine(&s, kStartGuardMs)) {
            const size_t p = s.find("PTY is ");
            if (p != std::string::npos)
                (m_a.empty() ? m_a : m_b) = s.substr(p + 7);
            if (s.find("starting data transfer loop") != std::string::npos)
                return !m_a.empty() && !m_b.empty();
        }
        return false;
    }
    const std::string& A() const { return m_a; }
    const std::string& B() const { return m_b; }

private:
    Process m_socat;
    std::string m_a, m_b;
};

}  // namespace mbtest
