// OrvInit: its command line, its script path, and the real launcher started from a copy
// in a temporary directory beside a script of the test's own.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <time.h>

#include <string>
#include <vector>

#include "OrvInitArgs.h"
#include "OrvProcess.h"

using orvtest::ExitCode;

namespace {

OrvInitCommand Parse(std::vector<std::string> aTokens)
{
    std::vector<const char*> argv{"OrvInit"};
    for (const std::string& s : aTokens)
        argv.push_back(s.c_str());
    return ParseOrvInitArgs(static_cast<int>(argv.size()), argv.data());
}

TEST(OrvInitArgs, Table)
{
    struct Case {
        const char* sName;
        std::vector<std::string> aTokens;
        bool bSetDelay, bUsage, bStore;
        XDWORD dwDelay;
    } aCases[] = {
        {"no arguments", {}, false, false, false, 0},
        {"upper-case W", {"-W2000"}, true, false, true, 2000},
        {"lower-case w", {"-w2000"}, true, false, true, 2000},
        {"blank before the number", {"-W", "2000"}, true, false, true, 2000},
        {"hexadecimal", {"-W0x10"}, true, false, true, 16},
        {"octal", {"-W010"}, true, false, true, 8},
        {"zero", {"-W0"}, true, false, true, 0},
        {"largest", {"-W2147483647"}, true, false, true, 2147483647},
        {"number then text: usage, still stored", {"-W2000ms"}, true, true, true, 2000},
        {"number then a blank", {"-W2000", ""}, true, true, true, 2000},
        {"no number", {"-W"}, true, true, false, 0},
        {"letters", {"-Wabc"}, true, true, false, 0},
        {"negative", {"-W-5"}, true, true, false, 0},
        {"too large", {"-W2147483648"}, true, true, false, 0},
        {"slash is no option here", {"/W2000"}, false, false, false, 0},
        {"other option", {"-X"}, false, false, false, 0},
        {"other text", {"W2000"}, false, false, false, 0},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.sName);
        OrvInitCommand cmd = Parse(c.aTokens);
        EXPECT_EQ(cmd.bSetDelay, c.bSetDelay);
        EXPECT_EQ(cmd.bUsage, c.bUsage);
        EXPECT_EQ(cmd.bStore, c.bStore);
        EXPECT_EQ(cmd.dwDelay, c.dwDelay);
    }
}

TEST(OrvInitArgs, ScriptPath)
{
    struct Case {
        const char* sExe;
        const char* sWant;  // null: no script
    } aCases[] = {
        {"/opt/orv/OrvInit", "/opt/orv/OrvInit.sh"},
        {"/opt/orv/OrvInit.exe", "/opt/orv/OrvInit.sh"},
        {"/opt/orv/Orv.Init.bin", "/opt/orv/Orv.sh"},
        {"/opt/orv.d/OrvInit", "/opt/orv.d/OrvInit.sh"},  // a dot in a directory does not count
        {"OrvInit", "OrvInit.sh"},
        {"/opt/orv/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.sExe);
        std::string sScript;
        EXPECT_EQ(OrvInitScriptPath(c.sExe, sScript), c.sWant != nullptr);
        if (c.sWant != nullptr) {
            EXPECT_EQ(sScript, c.sWant);
        }
    }
}

int64_t RealtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A copy of OrvInit in a directory whose name the shell would interpret, with its script
// beside it. The test process is a child subreaper: a script that OrvInit started
// becomes the test's child when OrvInit exits, so the test can wait for it and can tell
// that none was started.
class OrvInitProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        std::string sTmp = orvtest::MakeTempDir();
        ASSERT_FALSE(sTmp.empty());
        m_sStore = sTmp + "/store";
        ASSERT_EQ(mkdir(m_sStore.c_str(), 0700), 0);
        setenv("ORV_SETTINGS_DIR", m_sStore.c_str(), 1);
        m_sDir = sTmp + "/bin $(touch pwned);x";
        ASSERT_EQ(mkdir(m_sDir.c_str(), 0700), 0);
        m_sExe = m_sDir + "/OrvInit";
        ASSERT_TRUE(orvtest::WriteFile(m_sExe, orvtest::ReadFile(ORVINIT_EXE), 0755));
        m_sMark = sTmp + "/ran";
        ASSERT_TRUE(orvtest::WriteFile(m_sDir + "/OrvInit.sh", "date +%s%N > '" + m_sMark + "'\n"));
    }
    void TearDown() override
    {
        unsetenv("ORV_SETTINGS_DIR");
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    orvtest::RunResult RunInit(const std::vector<std::string>& aArgs)
    {
        // The copy finds the runtime library beside the original.
        return orvtest::Run(m_sExe, aArgs,
                            {"ORV_SETTINGS_DIR=" + m_sStore, std::string("LD_LIBRARY_PATH=") + ORV_BIN_DIR});
    }

    // Waits for the script OrvInit left behind; false when it started none.
    bool WaitForScript()
    {
        int nStatus = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &nStatus, 0)) < 0 && errno == EINTR) {
        }
        return pid > 0 && ExitCode(nStatus) == 0;
    }

    XDWORD StoredWait(XLONG* pnResult)
    {
        XDWORD dw = 0;
        *pnResult = OSRegQueryDWord(OS_HKLM, ORVINIT_KEY, ORVINIT_WAIT, &dw);
        return dw;
    }

    std::string m_sStore, m_sDir, m_sExe, m_sMark;
};

TEST_F(OrvInitProcess, DelayOptionStoresAndRunsNothing)
{
    for (const char* sArg : {"-W2000", "-w2000"}) {
        SCOPED_TRACE(sArg);
        OSRegDeleteValue(OS_HKLM, ORVINIT_KEY, ORVINIT_WAIT);
        orvtest::RunResult r = RunInit({sArg});
        EXPECT_EQ(ExitCode(r.nStatus), 0) << r.sErr;
        XLONG nResult = 0;
        EXPECT_EQ(StoredWait(&nResult), 2000u);
        EXPECT_EQ(nResult, OS_REG_OK);
        EXPECT_FALSE(WaitForScript());
    }
}

TEST_F(OrvInitProcess, DelayOptionWithoutNumberShowsUsageAndStoresNothing)
{
    orvtest::RunResult r = RunInit({"-W"});
    EXPECT_EQ(ExitCode(r.nStatus), 255);
    EXPECT_EQ(r.sErr, std::string("OrvInit\n") + ORVINIT_USAGE + "\n");
    XLONG nResult = 0;
    StoredWait(&nResult);
    EXPECT_EQ(nResult, OS_REG_NOT_FOUND);
    EXPECT_FALSE(WaitForScript());
}

TEST_F(OrvInitProcess, ScriptStartsAtOnceWithoutDelay)
{
    orvtest::RunResult r = RunInit({});
    EXPECT_EQ(ExitCode(r.nStatus), 0) << r.sErr;
    ASSERT_TRUE(WaitForScript());
    EXPECT_FALSE(orvtest::ReadFile(m_sMark).empty());
    // The directory's name reached the shell as data, not as a command.
    EXPECT_EQ(access((m_sDir + "/../pwned").c_str(), F_OK), -1);
    EXPECT_EQ(access("pwned", F_OK), -1);
}

TEST_F(OrvInitProcess, StoredDelayPrecedesTheScript)
{
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, ORVINIT_KEY, ORVINIT_WAIT, 300), OS_REG_OK);
    int64_t nStart = RealtimeNs();
    orvtest::RunResult r = RunInit({});
    EXPECT_EQ(ExitCode(r.nStatus), 0) << r.sErr;
    ASSERT_TRUE(WaitForScript());
    int64_t nRan = std::stoll(orvtest::ReadFile(m_sMark));
    EXPECT_GE(nRan - nStart, 300LL * 1000000);  // a lower bound only
}

}  // namespace
