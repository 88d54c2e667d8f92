// The server executables as processes: each serves until SIGTERM and then exits cleanly (the
// gateway with its target unreachable, so its reconnection is pausing when the signal comes).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int ExitStatus(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1000;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
}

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
            pid_t p = Spawn({c.program, opt});
            ASSERT_GT(p, 0);
            ASSERT_EQ(ExitStatus(p), 0);
        }
        pid_t pid = Spawn({c.program});
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!BlocksSigterm(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(BlocksSigterm(pid));
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        EXPECT_EQ(ExitStatus(pid), 0);
    }
}

}  // namespace
