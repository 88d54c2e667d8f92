// The server executables as processes: each serves until SIGTERM and then exits cleanly (the
// gateway with its target unreachable, so its reconnection is pausing when the signal comes).
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../runtime/platform/tests/ChildGuard.h"

namespace {

// A server process that never outlives its test (plat_test::ChildGuard).
class Server {
public:

    bool Start(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = m_child.Fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid > 0;
    }
    pid_t Pid() const { return m_child.Pid(); }

    // The exit code (minus the signal when one ended it) once the process ended; a process
    // still running after nGuardMs (a guard against a hang, not a measure of speed) is
    // killed and -1000 returned.
    int ExitStatus(int nGuardMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nGuardMs);
        int st = 0;
        for (;;) {
            const pid_t r = m_child.Wait(&st, WNOHANG);
            if (r > 0) break;
            if (r < 0 || std::chrono::steady_clock::now() >= deadline) {
                m_child.Kill(SIGKILL);
                return -1000;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }

private:
    plat_test::ChildGuard m_child;
};

// True once the process's main thread blocks SIGTERM: from then on the signal waits for the
// server's own handling (it blocks the signal before it starts serving).
bool BlocksSigterm(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
    return false;
}

constexpr int kGuardMs = 120000;

TEST(ServerProcess, ServesUntilSigtermAndExitsCleanly)
{
    char sDir[] = "/tmp/orv_srvproc_XXXXXX";
    ASSERT_NE(mkdtemp(sDir), nullptr);
    setenv("ORV_SETTINGS_DIR", sDir, 1);
    struct Case {
        const char* program;
        std::vector<std::string> setup;  // options run first (they store settings and end)
    };
    const Case cases[] = {
        {SAMPLESRV, {}},
        {GATEWAYSRV, {"-T=127.0.0.1:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        for (const std::string& opt : c.setup) {
            Server p;
            ASSERT_TRUE(p.Start({c.program, opt}));
            ASSERT_EQ(p.ExitStatus(kGuardMs), 0);
        }
        Server srv;
        ASSERT_TRUE(srv.Start({c.program}));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGuardMs);
        while (!BlocksSigterm(srv.Pid()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(BlocksSigterm(srv.Pid()));
        ASSERT_EQ(kill(srv.Pid(), SIGTERM), 0);
        EXPECT_EQ(srv.ExitStatus(kGuardMs), 0);
    }
}

}  // namespace
