// OrvCore's start, stop, run loop, users-file decision and crash report, against a
// recording stand-in of the runtime library.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OrvCoreCrash.h"
#include "OrvCoreLife.h"
#include "OrvProcess.h"
#include "platform/OSSystemControl.h"
#include "platform/XResult.h"
#include "platform/XPrint.h"
#include "startup/XStartup.h"

namespace {

// Records every call; results are set by the test.
class FakeRuntime : public OrvCoreRuntime {
public:
    bool bInitOk = true;
    XRESULT nAuthResult = 0;
    XRESULT nConfigResult = 0;
    XRESULT nSwapResult = 0;
    bool bAltExists = false;
    int nQuitAfterTicks = -1;  // the tick that writes to nQuitWriteFd
    int nQuitWriteFd = -1;
    int nTicks = 0;
    int nPrints = 0;
    std::vector<std::string> aCalls;

    const XCHAR* InitialAuthFilePath() override { return u"auth.orw"; }
    void SetPaths(const OrvCorePaths&, const OrvCoreArgs&) override { aCalls.push_back("SetPaths"); }
    bool InitCore(const std::function<void()>& fnUsersStep) override
    {
        aCalls.push_back("InitCore");
        if (bInitOk)
            fnUsersStep();
        return bInitOk;
    }
    bool ExitCore() override
    {
        aCalls.push_back("ExitCore");
        return true;
    }
    XRESULT ReadAuthFromFile(const XCHAR*) override
    {
        aCalls.push_back("ReadAuth");
        return nAuthResult;
    }
    void LockOutAllUsers() override { aCalls.push_back("LockOut"); }
    void LockExecChanges() override { aCalls.push_back("LockChanges"); }
    void UnlockExecChanges() override { aCalls.push_back("UnlockChanges"); }
    XRESULT ReadConfigFromFile(const XCHAR*) override
    {
        aCalls.push_back("ReadConfig");
        return nConfigResult;
    }
    XRESULT SwapExecs() override
    {
        aCalls.push_back("Swap");
        return nSwapResult;
    }
    void ReallocActExec() override { aCalls.push_back("ReallocAct"); }
    void ReallocAltExec(bool bNotify) override { aCalls.push_back(bNotify ? "ReallocAlt(notify)" : "ReallocAlt"); }
    void FlushArchives() override
    {
        if (++nTicks == nQuitAfterTicks) {
            char c = 'q';
            ASSERT_EQ(write(nQuitWriteFd, &c, 1), 1);
        }
    }
    bool FreeAltArchives() override
    {
        aCalls.push_back("FreeAltArchives");
        return bAltExists;
    }
    void MainDPrint() override { ++nPrints; }
};

using Calls = std::vector<std::string>;

OrvCorePaths TestPaths(const std::string& sDir)
{
    OrvCorePaths p;
    xstrcpy(p.sCfgFilePath, ORV_PATH_SIZE, orvtest::Wide(sDir + "/exec.orv").c_str());
    xstrcpy(p.sAuthFilePath, ORV_PATH_SIZE, orvtest::Wide(sDir + "/auth.orw").c_str());
    return p;
}

TEST(OrvCoreLife, FailedInitCoreStartsNothingElse)
{
    FakeRuntime rt;
    rt.bInitOk = false;
    EXPECT_EQ(StartCore(rt, TestPaths("/nonexistent")), OrvStartResult::InitFailed);
    EXPECT_EQ(rt.aCalls, Calls({"InitCore"}));
}

// The configuration is read and swapped in as one change: a client's swap, load or download
// waits until the start-up has made it.
TEST(OrvCoreLife, StartSequences)
{
    struct Case {
        const char* sName;
        XRESULT nConfig, nSwap;
        Calls aWant;
    } aCases[] = {
        {"configuration read and swapped in", 0, 0, {"InitCore", "ReadAuth", "LockChanges", "ReadConfig", "Swap", "UnlockChanges"}},
        {"configuration not read: no alternate kept", -307, 0, {"InitCore", "ReadAuth", "LockChanges", "ReadConfig", "ReallocAlt", "UnlockChanges"}},
        {"swap failed: no active kept", 0, -309, {"InitCore", "ReadAuth", "LockChanges", "ReadConfig", "Swap", "ReallocAct", "UnlockChanges"}},
        // SwapExecs reports "nothing became active" with -1, which is not an error code.
        {"swap without a new active", 0, -1, {"InitCore", "ReadAuth", "LockChanges", "ReadConfig", "Swap", "UnlockChanges"}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        FakeRuntime rt;
        rt.nConfigResult = c.nConfig;
        rt.nSwapResult = c.nSwap;
        EXPECT_EQ(StartCore(rt, TestPaths("/nonexistent")), OrvStartResult::Started);
        EXPECT_EQ(rt.aCalls, c.aWant);
    }
}

// A stop requested during the start-up ends it after the current step; a configuration
// read meanwhile is dropped, never swapped in. The users file is read inside InitCore
// whatever is asked meanwhile: the servers that InitCore starts never meet the default users.
TEST(OrvCoreLife, StopRequestEndsStartUpAfterTheCurrentStep)
{
    struct Case {
        int nStopAfterAsks;  // the stop check answers true from this call on (1 = first)
        Calls aWant;
    } aCases[] = {
        {1, {"InitCore", "ReadAuth"}},
        {2, {"InitCore", "ReadAuth", "LockChanges", "ReadConfig", "ReallocAlt", "UnlockChanges"}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nStopAfterAsks);
        FakeRuntime rt;
        int nAsks = 0;
        EXPECT_EQ(StartCore(rt, TestPaths("/nonexistent"), [&] { return ++nAsks >= c.nStopAfterAsks; }),
                  OrvStartResult::Stopped);
        EXPECT_EQ(rt.aCalls, c.aWant);
    }
    FakeRuntime never;
    EXPECT_EQ(StartCore(never, TestPaths("/nonexistent"), [] { return false; }), OrvStartResult::Started);
    FakeRuntime failed;
    failed.bInitOk = false;
    EXPECT_EQ(StartCore(failed, TestPaths("/nonexistent"), [] { return true; }), OrvStartResult::InitFailed);
}

// A supervisor tells a failed start from a stop by the exit code alone.
TEST(OrvCoreLife, ExitCodes)
{
    struct Case {
        OrvCoreOutcome nOutcome;
        int nCode;
    } aCases[] = {
        {OrvCoreOutcome::Stopped, 0},         {OrvCoreOutcome::Version, 0},
        {OrvCoreOutcome::Help, -1},           {OrvCoreOutcome::CmdLineError, -1},
        {OrvCoreOutcome::NotSupported, -105}, {OrvCoreOutcome::EnvironmentError, -1},
        {OrvCoreOutcome::AlreadyRunning, 1},  {OrvCoreOutcome::StartFailed, 1},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(static_cast<int>(c.nOutcome));
        EXPECT_EQ(OrvCoreExitCode(c.nOutcome), c.nCode);
    }
}

TEST(OrvCoreLife, StopSequences)
{
    FakeRuntime withAlt;
    withAlt.bAltExists = true;
    StopCore(withAlt);
    EXPECT_EQ(withAlt.aCalls, Calls({"ReallocAlt(notify)", "Swap", "FreeAltArchives", "ReallocAlt"}));

    FakeRuntime withoutAlt;
    StopCore(withoutAlt);
    EXPECT_EQ(withoutAlt.aCalls, Calls({"ReallocAlt(notify)", "Swap", "FreeAltArchives"}));
}

TEST(OrvCoreLife, UsersPolicy)
{
    struct Case {
        XRESULT nResult;
        bool bExists;
        OrvUsersPolicy nWant;
    } aCases[] = {
        {0, true, OrvUsersPolicy::Loaded},
        {-4, true, OrvUsersPolicy::Loaded},  // a warning is a success
        {-307, false, OrvUsersPolicy::OpenAccess},
        {-307, true, OrvUsersPolicy::DenyAll},  // present but cannot be opened
        {-309, true, OrvUsersPolicy::DenyAll},
        {-104, true, OrvUsersPolicy::DenyAll},
        {-111, true, OrvUsersPolicy::DenyAll},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nResult);
        EXPECT_EQ(DecideUsersPolicy(c.nResult, c.bExists), c.nWant);
    }
}

TEST(OrvCoreLife, UsersFileOnDisk)
{
    std::string sDir = orvtest::MakeTempDir();
    ASSERT_FALSE(sDir.empty());
    OrvCorePaths p = TestPaths(sDir);

    // Missing: open access, the users object is left alone.
    FakeRuntime missing;
    missing.nAuthResult = -307;
    EXPECT_EQ(LoadUsersFile(missing, p.sAuthFilePath), OrvUsersPolicy::OpenAccess);
    EXPECT_EQ(missing.aCalls, Calls({"ReadAuth"}));

    // Present but unreadable or corrupt: every login refused, the start goes on.
    ASSERT_TRUE(orvtest::WriteFile(sDir + "/auth.orw", "garbage"));
    FakeRuntime corrupt;
    corrupt.nAuthResult = -309;
    EXPECT_EQ(StartCore(corrupt, p), OrvStartResult::Started);
    EXPECT_EQ(corrupt.aCalls, Calls({"InitCore", "ReadAuth", "LockOut", "LockChanges", "ReadConfig", "Swap", "UnlockChanges"}));

    // A missing directory on the way is "missing" too.
    EXPECT_FALSE(OrvFileMayExist(orvtest::Wide(sDir + "/auth.orw/sub").c_str()));
    EXPECT_FALSE(OrvFileMayExist(orvtest::Wide(sDir + "/none/auth.orw").c_str()));
    EXPECT_TRUE(OrvFileMayExist(orvtest::Wide(sDir + "/auth.orw").c_str()));

    // A link is a directory entry: whether its target is missing or not, the file counts as
    // present and unusable, never as "no users file".
    ASSERT_EQ(symlink((sDir + "/gone.orw").c_str(), (sDir + "/dangling.orw").c_str()), 0);
    ASSERT_EQ(symlink((sDir + "/loop.orw").c_str(), (sDir + "/loop.orw").c_str()), 0);
    EXPECT_TRUE(OrvFileMayExist(orvtest::Wide(sDir + "/dangling.orw").c_str()));
    EXPECT_TRUE(OrvFileMayExist(orvtest::Wide(sDir + "/loop.orw").c_str()));
    FakeRuntime dangling;
    dangling.nAuthResult = -307;
    EXPECT_EQ(LoadUsersFile(dangling, orvtest::Wide(sDir + "/dangling.orw").c_str()), OrvUsersPolicy::DenyAll);
    EXPECT_EQ(dangling.aCalls, Calls({"ReadAuth", "LockOut"}));
}

TEST(OrvCoreLife, LoopTicksUntilQuitRequest)
{
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    FakeRuntime rt;
    rt.nQuitAfterTicks = 3;
    rt.nQuitWriteFd = aPipe[1];
    RunCoreLoop(rt, aPipe[0], 1);
    EXPECT_EQ(rt.nTicks, 3);
    EXPECT_EQ(rt.nPrints, 3);
    close(aPipe[0]);
    close(aPipe[1]);
}

TEST(OrvCoreLife, PendingQuitRequestEndsLoopAtOnce)
{
    int aPipe[2];
    ASSERT_EQ(pipe(aPipe), 0);
    ASSERT_EQ(write(aPipe[1], "q", 1), 1);
    FakeRuntime rt;
    RunCoreLoop(rt, aPipe[0], 1000000);
    EXPECT_EQ(rt.nTicks, 0);
    close(aPipe[0]);
    close(aPipe[1]);
}

TEST(OrvCoreCrash, ExceptionCodes)
{
    struct Case {
        int nSignal, nCode;
        uint32_t dwWant;
    } aCases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005}, {SIGSEGV, SEGV_ACCERR, 0xC0000005}, {SIGBUS, BUS_ADRALN, 0x80000002},
        {SIGBUS, BUS_ADRERR, 0xC0000006},   {SIGFPE, FPE_INTDIV, 0xC0000094},   {SIGFPE, FPE_INTOVF, 0xC0000095},
        {SIGFPE, FPE_FLTDIV, 0xC000008E},   {SIGFPE, FPE_FLTINV, 0xC0000090},   {SIGILL, ILL_ILLOPC, 0xC000001D},
        {SIGILL, ILL_PRVOPC, 0xC0000096},   {SIGTERM, 0, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nSignal);
        EXPECT_EQ(OrvExceptionCode(c.nSignal, c.nCode), c.dwWant);
    }
}

// A crash signal is reported with its exception code and ends the process with it.
TEST(OrvCoreCrashDeathTest, SignalIsReportedAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int nSignal;
        int nExit;
        const char* sMessage;
    } aCases[] = {
        {SIGSEGV, 0x05, "in except\nORV exception: 0xc0000005, Program terminated.\n"},
        {SIGFPE, 0x94, "in except\nORV exception: 0xc0000094, Program terminated.\n"},
        {SIGILL, 0x1D, "in except\nORV exception: 0xc000001d, Program terminated.\n"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nSignal);
        EXPECT_EXIT(
            {
                SetPrintFlags(0x10);
                InstallOrvCrashHandlers();
                raise(c.nSignal);
            },
            ::testing::ExitedWithCode(c.nExit), c.sMessage);
    }
    // Without print flag 0x10 only the debugger line is written.
    EXPECT_EXIT(
        {
            SetPrintFlags(0x20);
            InstallOrvCrashHandlers();
            raise(SIGSEGV);
        },
        ::testing::ExitedWithCode(5), "^in except\n$");
}

TEST(OrvCoreCrashDeathTest, EscapedExceptionIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetPrintFlags(0x10);
            OrvTerminateOnException(ORV_CPP_EXCEPTION_CODE);
        },
        ::testing::ExitedWithCode(0x63), "in except");
}

// The -S gate, both ways, with a system layer that records what reaches it: without the
// option reboot, power-off and setting the clock are refused (-105) and nothing reaches the
// layer; with it each call reaches the layer and returns its result.
int s_nSysCalls = 0;
XLARGE s_llSetTime = 0;
XRESULT FakeReboot()
{
    ++s_nSysCalls;
    return XR_OS_ERROR;
}
XRESULT FakePowerOff()
{
    ++s_nSysCalls;
    return XR_OS_ERROR;
}
XRESULT FakeSetTime(XLARGE ll)
{
    ++s_nSysCalls;
    s_llSetTime = ll;
    return XR_OK;
}
void FakeFlush() {}

TEST(OrvCoreLife, SystemControlOption)
{
    const OSSystemActions fake = {&FakeReboot, &FakePowerOff, &FakeSetTime, &FakeFlush};
    OSSystemActions old{};
    OSSetSystemActions(&fake, &old);
    for (bool bAllow : {false, true, false}) {
        SCOPED_TRACE(bAllow ? "-S" : "without -S");
        OrvCoreArgs args;
        args.bSystemControl = bAllow;
        ApplySystemControlOption(args);
        EXPECT_EQ(OSSystemControlAllowed() != 0, bAllow);
        s_nSysCalls = 0;
        s_llSetTime = 0;
        const XRESULT expected = bAllow ? XR_OS_ERROR : XR_NOT_IMPLEMENTED;
        EXPECT_EQ(OSReboot(), expected);
        EXPECT_EQ(OSPowerOff(), expected);
        EXPECT_EQ(OSSetSystemTime(1234567890123456789LL), bAllow ? XR_OK : XR_NOT_IMPLEMENTED);
        EXPECT_EQ(s_nSysCalls, bAllow ? 3 : 0);
        EXPECT_EQ(s_llSetTime, bAllow ? 1234567890123456789LL : 0);
    }
    OSSetSystemActions(&old, nullptr);
    EXPECT_FALSE(OSSystemControlAllowed());
}

}  // namespace
