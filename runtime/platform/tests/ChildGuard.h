// A forked child process that never outlives its test, shared by the test programs that fork
// (they cannot include one another's test files). The guard kills (SIGKILL) and reaps a child
// not yet reaped when it goes out of scope, so that a failing assertion or an early return
// leaves no process behind; the kernel kills the child when the test program ends in any other
// way (a crash, a time-out's kill), so that no child keeps the test runner's output open.
#pragma once

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plat_test {

class ChildGuard {
public:
    ChildGuard() = default;
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() { Kill(SIGKILL); }

    // fork(). In the child (0) the kernel sends SIGKILL when the test program ends, and the
    // child ends at once (_exit(127)) when the program ended before that was set. In the
    // parent the child's pid, which the guard now holds, or -1. Only async-signal-safe calls
    // run in the child here: another thread may hold the allocator's lock at fork.
    pid_t Fork()
    {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(127);
        }
        return m_pid;
    }

    // The child held, or -1.
    pid_t Pid() const { return m_pid > 0 ? m_pid : -1; }

    // Sends nSig to the child held (kill's result; -1 without a child).
    int Signal(int nSig) const { return m_pid > 0 ? kill(m_pid, nSig) : -1; }

    // waitpid on the child held (retried when a signal interrupts it), the status in
    // *pStatus when not null. Unless it returns 0 (WNOHANG and the child still runs), the
    // guard lets the child go: it was reaped, or it is no child to reap. -1 without a child.
    pid_t Wait(int* pStatus, int nOptions = 0)
    {
        if (m_pid <= 0)
            return -1;
        pid_t r;
        while ((r = waitpid(m_pid, pStatus, nOptions)) < 0 && errno == EINTR) {
        }
        if (r != 0)
            m_pid = -1;
        return r;
    }

    // Sends nSig to the child held and reaps it.
    void Kill(int nSig)
    {
        if (m_pid > 0) {
            kill(m_pid, nSig);
            Wait(nullptr);
        }
    }

private:
    pid_t m_pid = -1;
};

}  // namespace plat_test
