// The test programs' guard of a forked child: a child still running when the guard goes out
// of scope is killed and reaped, one reaped by Wait is let go, and the kernel kills the child
// when the process that forked it ends without running the guard.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildGuard.h"

namespace {

TEST(ChildGuard, KillsAndReapsOnLeavingItsScope)
{
    pid_t pid;
    {
        plat_test::ChildGuard child;
        pid = child.Fork();
        ASSERT_GT(pid, 0);
        if (pid == 0)
            for (;;)
                pause();
        EXPECT_EQ(child.Pid(), pid);
        int st = 0;
        EXPECT_EQ(child.Wait(&st, WNOHANG), 0);  // still running: still held
        EXPECT_EQ(child.Pid(), pid);
    }
    // Reaped: no longer a child of this process.
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildGuard, WaitGivesTheStatusAndLetsTheChildGo)
{
    plat_test::ChildGuard child;
    const pid_t pid = child.Fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(3);
    int st = 0;
    ASSERT_EQ(child.Wait(&st), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3);
    EXPECT_EQ(child.Pid(), -1);
    EXPECT_EQ(child.Wait(&st), -1);
    EXPECT_EQ(child.Signal(SIGKILL), -1);  // nothing to signal
}

// A middle process forks a child through the guard and ends with _exit (no destructor runs):
// the kernel kills the child. This process takes in the orphan as its subreaper and reaps it.
// The child holds the write end of a pipe, which ends when it dies; a child still alive after
// a generous guard time (against a hang, not a measure of speed) is killed here and fails.
TEST(ChildGuard, ChildDiesWithTheProcessThatForkedIt)
{
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2], life[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(life), 0);
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        close(fds[0]);
        close(life[0]);
        int ready[2];
        if (pipe(ready) != 0)
            _exit(1);
        plat_test::ChildGuard child;
        if (child.Fork() == 0) {
            // Set up to die with the middle process: its pid to the test, then wait.
            const pid_t self = getpid();
            (void)!write(fds[1], &self, sizeof self);
            (void)!write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        char r;
        _exit(read(ready[0], &r, 1) == 1 ? 0 : 1);
    }
    close(fds[1]);
    close(life[1]);
    pid_t pid = -1;
    const ssize_t n = read(fds[0], &pid, sizeof pid);
    close(fds[0]);
    int st = 0;
    EXPECT_EQ(waitpid(middle, &st, 0), middle);
    pollfd pfd = {life[0], POLLIN, 0};
    const int nReady = poll(&pfd, 1, 60000);
    char c;
    const ssize_t nEnd = nReady == 1 ? read(life[0], &c, 1) : -1;
    close(life[0]);
    if (n == static_cast<ssize_t>(sizeof pid) && pid > 0) {
        if (nEnd != 0)
            kill(pid, SIGKILL);
        EXPECT_EQ(waitpid(pid, &st, 0), pid);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof pid));
    EXPECT_EQ(nEnd, 0) << "the child outlived the process that forked it";
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

}  // namespace
