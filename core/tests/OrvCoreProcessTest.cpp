// The real OrvCore executable against a settings store of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "OrvCoreSettings.h"
#include "OrvProcess.h"
#include "platform/OSSocket.h"
#include "platform/XStrings.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DFileStream.h"
#include "protocol/DMmf.h"
#include "protocol/DTcp.h"
#include "users/GAuth.h"
#include "users/XAuthFile.h"

using orvtest::Child;
using orvtest::ExitCode;
using orvtest::QueryString;

namespace {

// Console output, errors, users-file warnings and progress.
constexpr const char* kPrintFlags = "-M40000070";
// The line of the start that names the configuration file, read or not.
constexpr const char* kReady = "ORV configuration file \"";
// The last line of the start: the runtime runs (print flag 0x40).
constexpr const char* kRunning = "ORV runtime running; Ctrl-C (SIGINT) or SIGTERM stops it\n";
// Generous guard against a child that never ends (a failed test, not a speed limit).
constexpr int kGuardMs = 60000;

class OrvCoreProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sDir = orvtest::MakeTempDir();
        ASSERT_FALSE(m_sDir.empty());
        m_sStore = m_sDir + "/store";
        ASSERT_EQ(mkdir(m_sStore.c_str(), 0700), 0);
        setenv("ORV_SETTINGS_DIR", m_sStore.c_str(), 1);
        char sReal[PATH_MAX];
        ASSERT_NE(realpath(ORVCORE_EXE, sReal), nullptr);
        m_sExe = sReal;
        m_sExeDir = m_sExe.substr(0, m_sExe.rfind('/'));
    }
    void TearDown() override { unsetenv("ORV_SETTINGS_DIR"); }

    std::vector<std::string> Env() const { return {"ORV_SETTINGS_DIR=" + m_sStore}; }

    // Starts OrvCore, waits until it runs, stops it with a signal and checks
    // the orderly stop; returns its stdout.
    // -T0 is added: no test listens on the protocol's default port.
    std::string RunAndStop(std::vector<std::string> aArgs, int nSignal = SIGTERM)
    {
        aArgs.push_back("-T0");
        Child c;
        EXPECT_TRUE(c.Start(m_sExe, aArgs, Env()));
        bool bReady = c.WaitForOutput(kRunning);
        EXPECT_TRUE(bReady) << c.sOut << c.sErr;
        c.proc.Signal(nSignal);
        int nStatus = c.Finish();
        EXPECT_TRUE(WIFEXITED(nStatus)) << nStatus;
        EXPECT_EQ(ExitCode(nStatus), 0) << c.sErr;
        return c.sOut;
    }

    // A client of the runtime on nPort with its session opened (crypt flags dwCrypt); every
    // wait for the runtime is bounded by the guard.
    static void OpenSession(DTcpClient& relay, DCmdGenerator& gen, int nPort, XDWORD dwCrypt = 0)
    {
        relay.SetCmdGenerator(&gen);
        ASSERT_EQ(relay.StartClient(OSSOCK_LOOPBACK, static_cast<XWORD>(nPort)), 0);
        relay.GetTcpProtocol()->SetWaitLimit(kGuardMs);
        XSHORT n = 1;
        ASSERT_EQ(gen.Init(&n, 3, 15, 16384, dwCrypt, 0, nullptr), 0);
        ASSERT_EQ(n, 0);
    }

    std::string m_sDir, m_sStore, m_sExe, m_sExeDir;
};

TEST_F(OrvCoreProcess, FirstRunFillsAFreshStore)
{
    std::string sOut = RunAndStop({kPrintFlags});
    EXPECT_EQ(QueryString(ORVCORE_KEY, u"FullPath"), m_sExe);
    EXPECT_EQ(QueryString(ORVCORE_KEY, u"DefaultCfg"), m_sExeDir + "/exec.orv");
    EXPECT_EQ(QueryString(ORVCORE_KEY, u"CmdLine"), "");
    EXPECT_NE(sOut.find("Configuration path is: '" + m_sExeDir + "'\n"), std::string::npos) << sOut;
    EXPECT_NE(sOut.find(kReady + m_sExeDir + "/exec.orv\""), std::string::npos) << sOut;
}

// The start logs whether reboot, power-off and setting the clock are allowed: only with -S.
TEST_F(OrvCoreProcess, OptionSIsLoggedAtStart)
{
    const std::string sRefused = "ORV system control refused: reboot, power-off and setting the clock need -S\n";
    const std::string sAllowed = "ORV system control allowed (-S): reboot, power-off, setting the clock\n";
    std::string sOut = RunAndStop({kPrintFlags});
    EXPECT_NE(sOut.find(sRefused), std::string::npos) << sOut;
    EXPECT_EQ(sOut.find(sAllowed), std::string::npos) << sOut;
    sOut = RunAndStop({kPrintFlags, "-S"});
    EXPECT_NE(sOut.find(sAllowed), std::string::npos) << sOut;
    EXPECT_EQ(sOut.find(sRefused), std::string::npos) << sOut;
}

TEST_F(OrvCoreProcess, SecondRunLoadsDefaultCfgAndWritesNothing)
{
    RunAndStop({kPrintFlags});
    // The second run takes its print flags from the store, so it needs no argument.
    const std::string sCfg = m_sDir + "/plant/line1.orv";
    ASSERT_EQ(OSRegSetString(OS_HKLM, ORVCORE_KEY, u"DefaultCfg", orvtest::Wide(sCfg).c_str()), OS_REG_OK);
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, ORVCORE_KEY, u"PrintFlags", 0x40000070), OS_REG_OK);
    const std::string sHive = m_sStore + "/HKLM.txt";
    const std::string sBefore = orvtest::ReadFile(sHive);
    struct stat stBefore {};
    ASSERT_EQ(stat(sHive.c_str(), &stBefore), 0);

    std::string sOut = RunAndStop({});
    EXPECT_NE(sOut.find(kReady + sCfg + "\""), std::string::npos) << sOut;
    EXPECT_NE(sOut.find("Configuration path is: '" + m_sDir + "/plant'\n"), std::string::npos) << sOut;
    struct stat stAfter {};
    ASSERT_EQ(stat(sHive.c_str(), &stAfter), 0);
    EXPECT_EQ(orvtest::ReadFile(sHive), sBefore);
    EXPECT_EQ(stAfter.st_ino, stBefore.st_ino);  // an atomic rewrite would replace the file
}

TEST_F(OrvCoreProcess, OptionCReplacesDefaultCfg)
{
    RunAndStop({kPrintFlags});
    // A named configuration without -C is used but not stored.
    std::string sOut = RunAndStop({kPrintFlags, m_sDir + "/once"});
    EXPECT_NE(sOut.find(kReady + m_sDir + "/once.orv\""), std::string::npos) << sOut;
    EXPECT_EQ(QueryString(ORVCORE_KEY, u"DefaultCfg"), m_sExeDir + "/exec.orv");
    // With -C it replaces DefaultCfg.
    RunAndStop({kPrintFlags, "-C", m_sDir + "/kept"});
    EXPECT_EQ(QueryString(ORVCORE_KEY, u"DefaultCfg"), m_sDir + "/kept.orv");
}

// Every stop signal of a terminal or a service manager stops the runtime in order (exit 0
// after ExitCore), none kills it.
TEST_F(OrvCoreProcess, StopSignalsStopInOrder)
{
    for (int nSignal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(nSignal));
        std::string sOut = RunAndStop({kPrintFlags}, nSignal);
        EXPECT_NE(sOut.find(kRunning), std::string::npos) << sOut;
    }
}

// A console reader that goes away (`OrvCore | head`) does not kill the runtime: its later
// messages are lost, the stop is still in order.
TEST_F(OrvCoreProcess, ConsoleReaderGoneDoesNotKill)
{
    Child c;
    ASSERT_TRUE(c.Start(m_sExe, {"-M40000070", "-T0"}, Env()));
    ASSERT_TRUE(c.WaitForOutput(kRunning)) << c.sOut << c.sErr;
    close(c.nOut);  // the stop below prints "Swapping configurations" (0x20) into the closed pipe
    c.nOut = -1;
    c.proc.Signal(SIGTERM);
    int nStatus = c.FinishWithin(kGuardMs);
    EXPECT_TRUE(WIFEXITED(nStatus)) << (WIFSIGNALED(nStatus) ? strsignal(WTERMSIG(nStatus)) : "") << c.sErr;
    EXPECT_EQ(ExitCode(nStatus), 0) << c.sErr;
}

// A stop signal while the start-up waits on a file that never answers ends the start-up in
// order: no configuration runs, exit 0.
TEST_F(OrvCoreProcess, StopSignalEndsABlockedStartUp)
{
    // The configuration is a FIFO without a writer: opening it blocks.
    const std::string sCfg = m_sDir + "/blocked.orv";
    ASSERT_EQ(mkfifo(sCfg.c_str(), 0600), 0);
    Child c;
    ASSERT_TRUE(c.Start(m_sExe, {kPrintFlags, "-T0", sCfg}, Env()));
    // The users file is the step before the configuration.
    ASSERT_TRUE(c.WaitForOutput("TARGET DEVICE CAN BE ACCESSED BY ANYONE!\n")) << c.sOut << c.sErr;
    c.proc.Signal(SIGTERM);
    int nStatus = c.FinishWithin(kGuardMs);
    EXPECT_EQ(ExitCode(nStatus), 0) << c.sOut << c.sErr;
    EXPECT_NE(c.sOut.find("Start-up ended by a stop signal\n"), std::string::npos) << c.sOut;
    EXPECT_EQ(c.sOut.find(kRunning), std::string::npos) << c.sOut;
}

// The same for the settings store, before the runtime library has started: a hive file that
// never answers, and a hive lock that another process holds.
TEST_F(OrvCoreProcess, StopSignalEndsAStartUpBlockedOnSettings)
{
    for (bool bFifo : {true, false}) {
        SCOPED_TRACE(bFifo ? "hive file is a FIFO" : "hive lock held");
        const std::string sStore = m_sDir + (bFifo ? "/fifo-store" : "/locked-store");
        ASSERT_EQ(mkdir(sStore.c_str(), 0700), 0);
        int fdLock = -1;
        if (bFifo) {
            ASSERT_EQ(mkfifo((sStore + "/HKLM.txt").c_str(), 0600), 0);
        } else {
            fdLock = open((sStore + "/HKLM.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(fdLock, 0);
            ASSERT_EQ(flock(fdLock, LOCK_EX), 0);
        }
        // SIGTERM is sent at once and stays pending until OrvCore takes its signals.
        Child c;
        ASSERT_TRUE(c.Start(m_sExe, {kPrintFlags, "-T0", m_sDir + "/exec.orv"}, {"ORV_SETTINGS_DIR=" + sStore}, {SIGTERM}));
        c.proc.Signal(SIGTERM);
        int nStatus = c.FinishWithin(kGuardMs);
        EXPECT_EQ(ExitCode(nStatus), 0) << c.sOut << c.sErr;
        EXPECT_EQ(c.sOut.find(kRunning), std::string::npos) << c.sOut;
        if (fdLock >= 0)
            close(fdLock);
    }
}

// One runtime per settings store: a second OrvCore refuses to start (exit 1) while the
// first runs, and starts once the first is gone, also after a kill -9.
TEST_F(OrvCoreProcess, SecondInstanceRefusesToStart)
{
    Child first;
    ASSERT_TRUE(first.Start(m_sExe, {kPrintFlags, "-T0"}, Env()));
    ASSERT_TRUE(first.WaitForOutput(kRunning)) << first.sOut << first.sErr;

    Child second;
    ASSERT_TRUE(second.Start(m_sExe, {kPrintFlags, "-T0"}, Env()));
    const int nStatus = second.FinishWithin(kGuardMs);
    EXPECT_EQ(ExitCode(nStatus), 1) << second.sOut << second.sErr;
    EXPECT_NE(second.sErr.find("Another OrvCore (process " + std::to_string(first.Pid()) +
                               ") runs on this settings store; this one does not start."),
              std::string::npos)
        << second.sErr;
    EXPECT_EQ(second.sOut.find(kRunning), std::string::npos) << second.sOut;

    // Killed: its shared-memory channel is left behind, and a start right after it removes
    // the channel and runs.
    first.proc.Signal(SIGKILL);
    first.Finish();
    RunAndStop({kPrintFlags});
}

// A start that fails (here: the log file cannot be opened, so InitCore fails) ends with
// exit code 1, never 0; the error names the step that failed.
TEST_F(OrvCoreProcess, FailedStartExitsWithOne)
{
    orvtest::RunResult r =
        orvtest::Run(m_sExe, {"-M40000010", "-T0", "-L" + m_sDir + "/no-such-dir/log.txt", m_sDir + "/exec.orv"}, Env());
    EXPECT_EQ(ExitCode(r.nStatus), 1) << r.sOut << r.sErr;
    EXPECT_NE(r.sOut.find("InitCore: InitDPrint failed\nCore Initialization Error!\n"), std::string::npos) << r.sOut;
}

// Without -M and stored flags the initial flags put errors and warnings on the console:
// a missing configuration is not started silently.
TEST_F(OrvCoreProcess, InitialFlagsReportErrorsOnTheConsole)
{
    const std::string sCfg = m_sDir + "/missing.orv";
    Child c;
    ASSERT_TRUE(c.Start(m_sExe, {"-T0", sCfg}, Env()));
    const std::string sLine = "ORV configuration file \"" + sCfg + "\" reading error!\n";
    bool bSeen = c.WaitForOutput(sLine, kGuardMs);
    EXPECT_TRUE(bSeen) << c.sOut << c.sErr;
    c.proc.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(c.FinishWithin(kGuardMs)), 0) << c.sErr;
    EXPECT_NE(c.sOut.find("TARGET DEVICE CAN BE ACCESSED BY ANYONE!\n"), std::string::npos) << c.sOut;
}

TEST_F(OrvCoreProcess, UsersFileMissingOrUnusable)
{
    const std::string sCfg = m_sDir + "/exec.orv";
    std::string sMissing = RunAndStop({kPrintFlags, sCfg});
    EXPECT_NE(sMissing.find("Authentication module: "), std::string::npos) << sMissing;
    EXPECT_NE(sMissing.find("(file: " + m_sDir + "/auth.orw)\nTARGET DEVICE CAN BE ACCESSED BY ANYONE!\n"),
              std::string::npos)
        << sMissing;

    // A users file that cannot be used never opens the device; the configuration still loads.
    ASSERT_TRUE(orvtest::WriteFile(m_sDir + "/auth.orw", "not a users file"));
    std::string sBad = RunAndStop({kPrintFlags, sCfg});
    EXPECT_EQ(sBad.find("ACCESSED BY ANYONE"), std::string::npos) << sBad;
    EXPECT_NE(sBad.find("USERS FILE UNUSABLE: EVERY LOGIN IS REFUSED!\n"), std::string::npos) << sBad;
    EXPECT_NE(sBad.find(kReady + sCfg + "\""), std::string::npos) << sBad;
}

TEST_F(OrvCoreProcess, OptionTOpensTheProtocolPort)
{
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    // No configuration to swap in: a client that meets a swap in progress is told -116.
    Child c;
    ASSERT_TRUE(c.Start(m_sExe, {kPrintFlags, "-T" + std::to_string(nPort), m_sDir + "/none.orv"}, Env()));
    ASSERT_TRUE(c.WaitForOutput(kReady) && c.WaitForOutput("\n")) << c.sOut << c.sErr;
    {
        DTcpClient relay;
        DCmdGenerator gen(&relay);
        relay.SetCmdGenerator(&gen);
        ASSERT_EQ(relay.StartClient(OSSOCK_LOOPBACK, static_cast<XWORD>(nPort)), 0);
        XSHORT n = 1;
        ASSERT_EQ(gen.Init(&n, 3, 15, 16384, 0, 0, nullptr), 0);
        EXPECT_EQ(n, 0);
        _XV v{};
        ASSERT_EQ(gen.GetVersion(&n, DItemID(), &v, nullptr), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(v.nMajor, 2);
        EXPECT_EQ(v.nMinor, 10);
        gen.Exit(&n);
        EXPECT_EQ(n, XR_COMM_FINISHED);
    }
    c.proc.Signal(SIGTERM);
    int nStatus = c.Finish();
    EXPECT_EQ(ExitCode(nStatus), 0) << c.sErr;
}

// When another program holds the diagnostic port, OrvCore runs on without TCP service: it says
// so on the console (communication errors, print flag 0x100: "TCP server: bind failed!
// err=98"), shared memory still serves its clients, and a stop signal stops it in order.
TEST_F(OrvCoreProcess, ThePortTakenLeavesTheRuntimeRunningWithoutTcp)
{
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    const int fd = OSSockTcp();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(OSSockBind(fd, 0, static_cast<XWORD>(nPort)), 0);
    ASSERT_EQ(OSSockListen(fd, 1), 0);
    Child c;
    ASSERT_TRUE(c.Start(m_sExe, {"-M40000170", "-T" + std::to_string(nPort), m_sDir + "/exec.orv"}, Env()));
    EXPECT_TRUE(c.WaitForOutput(kRunning)) << c.sOut << c.sErr;
    EXPECT_NE(c.sOut.find("TCP server: bind failed! err=98\n"), std::string::npos) << c.sOut;
    {
        DMmfClient relay;
        DCmdGenerator gen(&relay);
        relay.SetCmdGenerator(&gen);
        ASSERT_EQ(relay.StartClient(), 0);
        XSHORT n = 1;
        ASSERT_EQ(gen.Init(&n, XDG_CLIENT_MMF, 14, 16384, 0, 0, nullptr), 0);
        EXPECT_EQ(n, 0);
        _XV v{};
        ASSERT_EQ(gen.GetVersion(&n, DItemID(), &v, nullptr), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(v.nMajor, 2);
        gen.Exit(&n);
        relay.StopClient();
    }
    OSSockClose(fd);
    c.proc.Signal(SIGTERM);
    const int nStatus = c.Finish();
    EXPECT_TRUE(WIFEXITED(nStatus)) << nStatus;
    EXPECT_EQ(ExitCode(nStatus), 0) << c.sErr;
}

// A stop signal ends a transfer whose client has fallen silent, as a dropped connection
// would: OrvCore stops in order (the transfer's stall limit is 100 s), and the HMI file that
// the download was to replace stays as it was, with nothing written beside it.
TEST_F(OrvCoreProcess, StopSignalEndsAStalledTransfer)
{
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    const std::string sHmi = m_sDir + "/hmi";
    ASSERT_EQ(mkdir(sHmi.c_str(), 0700), 0);
    ASSERT_TRUE(orvtest::WriteFile(sHmi + "/panel.bin", "old panel"));
    Child c;
    ASSERT_TRUE(
        c.Start(m_sExe, {kPrintFlags, "-T" + std::to_string(nPort), "-W" + sHmi, m_sDir + "/none.orv"}, Env()));
    ASSERT_TRUE(c.WaitForOutput(kRunning)) << c.sOut << c.sErr;
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    ASSERT_NO_FATAL_FAILURE(OpenSession(relay, gen, nPort));
    XSHORT n = 1;
    // The download of panel.bin (1000 bytes in chunks of 100), its first chunk, then silence.
    DDnUpLdData d;
    d.nKind = XDNUP_DOWNLOAD_FILE;
    d.lChunkSize = 100;
    d.wFlags = XDNUP_FILE_HMI;
    d.sRemoteName = newstr(u"panel.bin");
    d.lFileSize = 1000;
    _GTS ts = 0;
    d.pFileTime = &ts;
    GMemStream desc(nullptr, 1024);
    const XLONG lDesc = d.DSave(&desc);
    d.FreeStrings();
    ASSERT_GT(lDesc, 0);
    std::vector<XBYTE> aDesc(static_cast<size_t>(lDesc));
    desc.Read(aDesc.data(), lDesc);
    const std::pair<XWORD, std::vector<XBYTE>> aSteps[] = {{XDG_CMD_DOWNLOAD, aDesc},
                                                           {XDG_CMD_CONTINUE_4, std::vector<XBYTE>(100, 0xAB)}};
    for (const auto& [wCode, aData] : aSteps) {
        DXdgStream* s = gen.GetStream();
        s->Reset(1);
        ASSERT_TRUE(s->WrLock(1));
        _XDGCH h{wCode, 0, static_cast<XLONG>(aData.size())};
        s->Write_CMD_HDR(&h);
        s->Write(aData.data(), static_cast<XLONG>(aData.size()));
        s->WrUnlock();
        n = 1;
        ASSERT_EQ(gen.Command(&n), 0) << wCode;
        ASSERT_EQ(n, 0) << wCode;
    }
    c.proc.Signal(SIGTERM);
    const int nStatus = c.FinishWithin(kGuardMs);
    EXPECT_TRUE(WIFEXITED(nStatus)) << nStatus;
    EXPECT_EQ(ExitCode(nStatus), 0) << c.sOut << c.sErr;
    relay.StopClient();
    EXPECT_EQ(orvtest::ReadFile(sHmi + "/panel.bin"), "old panel");
    std::vector<std::string> aNames;
    if (DIR* pDir = opendir(sHmi.c_str())) {
        while (const dirent* e = readdir(pDir))
            if (e->d_name[0] != '.')
                aNames.push_back(e->d_name);
        closedir(pDir);
    }
    EXPECT_EQ(aNames, std::vector<std::string>{"panel.bin"});
}

// Damaged users files downloaded into a running OrvCore change nothing of its next start on
// the same folder: each is refused, and the start after finds the users file as it was -
// none (the device open to anyone, as before) or the administrator's file, with which he logs
// in again and reads.
TEST_F(OrvCoreProcess, RefusedUsersFilesLeaveTheNextStartAsItWas)
{
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    const std::string sAuth = m_sDir + "/auth.orw";
    const std::string sGood = m_sDir + "/good.orw";
    {
        // An administrator and the key of the session cipher (key exchange 14).
        GAuth auth;
        ASSERT_EQ(auth.CreatePrivateKey(14), 0);
        GUser u(u"admin");
        u.SetPassword(u"pw");
        u.AddRights(XRIGHT_EXEC_CONTROL | XRIGHT_DOWNLOAD | XRIGHT_UPLOAD | XRIGHT_READ | XRIGHT_WRITE |
                    XRIGHT_WRITE_FLAGS | XRIGHT_ARC_READ | XRIGHT_ARC_WRITE);
        ASSERT_EQ(auth.AddUser(&u), 0);
        ASSERT_EQ(WriteAuthToFile(orvtest::Wide(sGood).c_str(), 10240, &auth, nullptr), 0);
    }
    const std::string sGoodBytes = orvtest::ReadFile(sGood);
    ASSERT_GT(sGoodBytes.size(), 64u);
    std::string sFlipped = sGoodBytes;
    sFlipped[3] = static_cast<char>(sFlipped[3] ^ 1);  // another minor version
    const std::pair<const char*, std::string> aDamaged[] = {
        {"empty", ""},
        {"cut in half", sGoodBytes.substr(0, sGoodBytes.size() / 2)},
        {"version bit flipped", sFlipped},
        {"random bytes", std::string("\x5e\xa1\x07\xff\x00\x13\x99\x42\x8c", 9)},
    };
    const std::string sCfg = m_sDir + "/none.orv";
    const std::vector<std::string> aArgs{kPrintFlags, "-T" + std::to_string(nPort), sCfg};
    // A session as a user-management tool opens it: with the administrator logged in over a
    // cipher when a users file is in force. *pn: the result of the download of *psFile as the
    // users file, or without a file, of a read of the runtime's version.
    auto session = [&](bool bInForce, const std::string* psFile, XSHORT* pn) {
        DTcpClient relay;
        DCmdGenerator gen(&relay);
        ASSERT_NO_FATAL_FAILURE(OpenSession(relay, gen, nPort, bInForce ? 0x0E01 : 0));
        XSHORT n = 1;
        if (bInForce) {
            ASSERT_EQ(gen.SetCryptKey(&n), 0);
            ASSERT_EQ(n, 0);
            ASSERT_EQ(gen.Login(&n, u"admin", u"pw"), 0);
            ASSERT_EQ(n, 0);
        }
        if (psFile != nullptr) {
            ASSERT_TRUE(orvtest::WriteFile(m_sDir + "/sent.orw", *psFile));
            DDnUpLdData d;
            d.nKind = XDNUP_DOWNLOAD_FILE;
            d.lChunkSize = 100;
            d.wFlags = XDNUP_FILE_AUTH;
            d.sRemoteName = newstr(u"auth.orw");
            d.sLocalName = newstr(orvtest::Wide(m_sDir + "/sent.orw").c_str());
            _GTS ts = 0;
            d.pFileTime = &ts;
            ASSERT_EQ(gen.DownloadToServer(pn, &d), 0);
            d.FreeStrings();
        } else {
            _XV v{};
            ASSERT_EQ(gen.GetVersion(pn, DItemID(), &v, nullptr), 0);
        }
        gen.Exit(&n);
        relay.StopClient();
    };
    for (bool bInForce : {false, true}) {
        SCOPED_TRACE(bInForce ? "a users file in force" : "no users file");
        std::remove(sAuth.c_str());
        if (bInForce)
            ASSERT_TRUE(orvtest::WriteFile(sAuth, sGoodBytes, 0600));
        const char* sExpected = bInForce ? "read successfully" : "TARGET DEVICE CAN BE ACCESSED BY ANYONE!\n";
        {
            Child c;
            ASSERT_TRUE(c.Start(m_sExe, aArgs, Env()));
            ASSERT_TRUE(c.WaitForOutput(kRunning, kGuardMs)) << c.sOut << c.sErr;
            EXPECT_NE(c.sOut.find(sExpected), std::string::npos) << c.sOut;
            for (const auto& [sWhat, sBytes] : aDamaged) {
                XSHORT n = 0;
                session(bInForce, &sBytes, &n);
                EXPECT_TRUE(XIsError(n)) << sWhat << ": " << n;
            }
            c.proc.Signal(SIGTERM);
            EXPECT_EQ(ExitCode(c.FinishWithin(kGuardMs)), 0) << c.sErr;
        }
        struct stat st {};
        if (bInForce)
            EXPECT_EQ(orvtest::ReadFile(sAuth), sGoodBytes);
        else
            EXPECT_NE(lstat(sAuth.c_str(), &st), 0) << "a refused file was put in place of none";
        // The next start on the same folder: as before, and a user gets in and reads.
        Child c;
        ASSERT_TRUE(c.Start(m_sExe, aArgs, Env()));
        ASSERT_TRUE(c.WaitForOutput(kRunning, kGuardMs)) << c.sOut << c.sErr;
        EXPECT_NE(c.sOut.find(sExpected), std::string::npos) << c.sOut;
        EXPECT_EQ(c.sOut.find("UNUSABLE"), std::string::npos) << c.sOut;
        XSHORT n = 1;
        session(bInForce, nullptr, &n);
        EXPECT_EQ(n, 0);
        c.proc.Signal(SIGTERM);
        EXPECT_EQ(ExitCode(c.FinishWithin(kGuardMs)), 0) << c.sErr;
    }
}

// No client is served before the users file is in force. The test holds a write lease on
// the users file: OrvCore's open of it waits until the test lets go (or, at the latest, until
// the kernel's lease-break time, 45 s by default, has passed), and the kernel tells this thread
// that the open has begun. At that moment nothing may serve the protocol: the TCP port refuses
// a connection and no shared-memory channel answers. Once the file is read, the first client
// meets its rules: nothing without a login.
TEST_F(OrvCoreProcess, NoClientIsServedBeforeTheUsersFileIsRead)
{
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    const std::string sAuth = m_sDir + "/auth.orw";
    {
        GAuth auth;
        GUser u(u"operator");
        u.SetPassword(u"pw");
        u.AddRights(XRIGHT_READ);
        ASSERT_EQ(auth.AddUser(&u), 0);
        ASSERT_EQ(WriteAuthToFile(orvtest::Wide(sAuth).c_str(), 10240, &auth, nullptr), 0);
    }
    // The lease's break comes as kSignal to this thread alone, blocked here and taken by
    // sigtimedwait; the lease and the mask are given back however the test ends.
    const int kSignal = SIGRTMIN + 3;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, kSignal);
    struct Lease {
        int fd = -1;
        sigset_t old{};
        ~Lease()
        {
            if (fd >= 0) {
                fcntl(fd, F_SETLEASE, F_UNLCK);
                close(fd);
            }
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
    } lease;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &lease.old), 0);
    lease.fd = open(sAuth.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lease.fd, 0);
    ASSERT_EQ(fcntl(lease.fd, F_SETSIG, kSignal), 0);
    if (fcntl(lease.fd, F_SETLEASE, F_WRLCK) != 0 && errno == EINVAL)
        GTEST_SKIP() << "file leases are off or not supported where ORV_TEST_TMP lies";
    ASSERT_EQ(fcntl(lease.fd, F_GETLEASE), F_WRLCK) << strerror(errno);
    const f_owner_ex owner{F_OWNER_TID, gettid()};
    ASSERT_EQ(fcntl(lease.fd, F_SETOWN_EX, &owner), 0);

    Child c;
    ASSERT_TRUE(c.Start(m_sExe, {kPrintFlags, "-T" + std::to_string(nPort), m_sDir + "/none.orv"}, Env()));
    const timespec guard{kGuardMs / 1000, 0};
    ASSERT_EQ(sigtimedwait(&set, nullptr, &guard), kSignal) << "the users file was never opened\n" << c.sOut << c.sErr;

    // OrvCore is inside the open of its users file.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int nConnect = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int nErrno = errno;
    close(fd);
    EXPECT_TRUE(nConnect == -1 && nErrno == ECONNREFUSED)
        << (nConnect == 0 ? "the TCP port accepted a client before the users file was read" : strerror(nErrno));
    {
        DMmfClient relay;
        EXPECT_TRUE(XIsError(relay.StartClient())) << "a shared-memory channel answered before the users file was read";
        relay.StopClient();
    }

    ASSERT_EQ(fcntl(lease.fd, F_SETLEASE, F_UNLCK), 0);
    ASSERT_TRUE(c.WaitForOutput(kRunning, kGuardMs)) << c.sOut << c.sErr;
    EXPECT_NE(c.sOut.find("Authentication file \"" + sAuth + "\" read successfully\n"), std::string::npos) << c.sOut;
    {
        DTcpClient relay;
        DCmdGenerator gen(&relay);
        ASSERT_NO_FATAL_FAILURE(OpenSession(relay, gen, nPort));
        XSHORT n = 1;
        _XV v{};
        ASSERT_EQ(gen.GetVersion(&n, DItemID(), &v, nullptr), 0);
        EXPECT_EQ(n, XR_INVALID_CONTEXT);
        ASSERT_EQ(gen.Login(&n, u"operator", u"pw"), 0);
        EXPECT_EQ(n, 0);
        ASSERT_EQ(gen.GetVersion(&n, DItemID(), &v, nullptr), 0);
        EXPECT_EQ(n, 0);
        gen.Exit(&n);
        relay.StopClient();
    }
    c.proc.Signal(SIGTERM);
    EXPECT_EQ(ExitCode(c.FinishWithin(kGuardMs)), 0) << c.sErr;
}

// A port handed out for a runtime stays reserved against every other program (another open
// of its lock file cannot lock it), so that test programs run side by side never share one.
TEST(FreeServerPort, ReservesThePortAgainstOtherPrograms)
{
    const int nPort = orvtest::FreeServerPort();
    ASSERT_GT(nPort, 0);
    const int fd = open(("/tmp/orv-test-ports/" + std::to_string(nPort)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);
}

TEST_F(OrvCoreProcess, BoxesAndExitCodes)
{
    struct Case {
        const char* sName;
        std::vector<std::string> aArgs;
        int nExit;
        const char* sOut;  // expected at the start of stdout ("" for none)
        const char* sErr;  // expected in stderr ("" for none)
    } aCases[] = {
        {"help", {"-H"}, 255, "OrvCore Help\nOrvCore [-H|V|C|F|A|B|L|M]", ""},
        {"version", {"-V"}, 0, "OrvCore\nVersion 2.10.3\nRevision 4382\nDate 2014-07-12\n", ""},
        {"command-line error", {"-A"}, 255, "", "OrvCore Help\nCommand line error!\nOrvCore [-H|V|C|F|A|B|L|M]"},
        {"path too long", {"-B/" + std::string(255, 'p')}, 255, "", "Command line error!\n"},
        {"registration", {"-RegServer"}, 151, "", "-RegServer: COM registration is not supported on this platform."},
        {"unregistration", {"-unregserver"}, 151, "", "-UnregServer: COM registration is not supported"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        orvtest::RunResult r = orvtest::Run(m_sExe, c.aArgs, Env());
        EXPECT_EQ(ExitCode(r.nStatus), c.nExit) << r.sErr;
        if (*c.sOut != 0) {
            EXPECT_EQ(r.sOut.rfind(c.sOut, 0), 0u) << r.sOut;
        } else {
            EXPECT_EQ(r.sOut, "");
        }
        if (*c.sErr != 0) {
            EXPECT_NE(r.sErr.find(c.sErr), std::string::npos) << r.sErr;
        }
    }
    // None of them started the core or touched the key.
    EXPECT_EQ(QueryString(ORVCORE_KEY, u"FullPath"), "<missing>");
}

}  // namespace
