// Tests of dPrint and the print flags: routing, the message cut, the log file, the
// console, the log-archive hook, the flags in the settings store and the log-file
// registry helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/OSFile.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/OSSettings.h"
#include "platform/XStrings.h"

namespace {

// The log file name the library starts with, read before any test changes it.
const std::u16string g_sInitialLogFileName = g_sLogFileName;

std::string MakeTempDir(const char* sTag)
{
    const char* sRoot = getenv("ORV_TEST_TMP");
    std::string sBase = sRoot != nullptr && sRoot[0] != 0 ? sRoot : "/tmp";
    mkdir(sBase.c_str(), 0755);
    std::string sTemplate = sBase + "/" + sTag + "XXXXXX";
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back(0);
    const char* p = mkdtemp(buf.data());
    return p != nullptr ? std::string(p) : std::string();
}

std::u16string Wide(const std::string& s)
{
    std::vector<XCHAR> buf(s.size() + 1);
    XUtf8ToUtf16(s.c_str(), buf.data(), buf.size());
    return std::u16string(buf.data());
}

std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The settings store is pointed at a fresh temporary directory for the whole program.
class SettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_sDir = MakeTempDir("settings");
        ASSERT_FALSE(m_sDir.empty());
        setenv("ORV_SETTINGS_DIR", m_sDir.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_sDir, ec);
    }

private:
    std::string m_sDir;
};
[[maybe_unused]] ::testing::Environment* const s_pEnv =
    ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// Collects what the log-archive hook receives.
struct ArchiveRecord {
    XDWORD dwMask;
    std::u16string sText;
};
std::mutex s_archiveLock;
std::vector<ArchiveRecord> s_archive;

void ArchiveWriter(XDWORD dwMask, const XCHAR* sText)
{
    std::lock_guard<std::mutex> guard(s_archiveLock);
    s_archive.push_back({dwMask, sText});
}

std::vector<ArchiveRecord> TakeArchive()
{
    std::lock_guard<std::mutex> guard(s_archiveLock);
    std::vector<ArchiveRecord> v;
    v.swap(s_archive);
    return v;
}

// Redirects a standard stream's descriptor into a pipe while it lives; Stop returns what
// was written. Messages in these tests stay far below the pipe's capacity.
class StreamCapture {
public:
    StreamCapture(FILE* pStream, int fd) : m_pStream(pStream), m_fd(fd)
    {
        fflush(m_pStream);
        if (pipe(m_aPipe) != 0)
            return;
        m_fdSaved = dup(m_fd);
        dup2(m_aPipe[1], m_fd);
    }
    ~StreamCapture() { Stop(); }

    std::string Stop()
    {
        if (m_fdSaved < 0)
            return m_sText;
        fflush(m_pStream);
        dup2(m_fdSaved, m_fd);
        close(m_fdSaved);
        m_fdSaved = -1;
        close(m_aPipe[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(m_aPipe[0], buf, sizeof(buf))) > 0)
            m_sText.append(buf, static_cast<size_t>(n));
        close(m_aPipe[0]);
        return m_sText;
    }

private:
    FILE* m_pStream;
    int m_fd;
    int m_aPipe[2] = {-1, -1};
    int m_fdSaved = -1;
    std::string m_sText;
};

const std::string kBanner = "\n*****************************************************\n";

// Each test gets its own log directory as the base of "\logfile.txt", the archive hook
// installed, and the print flags, log-file name and hook restored afterwards.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dwSavedFlags = GetPrintFlags();
        m_sDir = MakeTempDir("log");
        ASSERT_FALSE(m_sDir.empty());
        SetLogBaseDir(Wide(m_sDir).c_str());
        xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, u"\\logfile.txt");
        m_sLogPath = m_sDir + "/logfile.txt";
        SetLogArchiveWriter(ArchiveWriter);
        TakeArchive();
    }

    void TearDown() override
    {
        CloseLog();
        SetLogArchiveWriter(nullptr);
        TakeArchive();
        SetPrintFlags(m_dwSavedFlags);
        xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, g_sInitialLogFileName.c_str());
        SetLogBaseDir(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_sDir, ec);
    }

    // Opens the log file (with flag 0x20000000 only), then drops the banner's archive record.
    void OpenLog()
    {
        SetPrintFlags(XPF_LOG_FILE);
        ASSERT_TRUE(InitDPrint());
        TakeArchive();
    }

    void CloseLog()
    {
        SetPrintFlags(XPF_LOG_FILE);
        ExitDPrint();
    }

    // The log file's text after the start-of-run banner.
    std::string LogBody()
    {
        std::string s = ReadFile(m_sLogPath);
        size_t n = s.find(kBanner);
        return n == std::string::npos ? s : s.substr(n + kBanner.size());
    }

    XDWORD m_dwSavedFlags = 0;
    std::string m_sDir;
    std::string m_sLogPath;
};

TEST_F(LogTest, InitialValuesOfTheExports)
{
    EXPECT_EQ(g_sInitialLogFileName, u"\\logfile.txt");
    EXPECT_EQ(g_fLogFile, 0);
    EXPECT_EQ(g_hLogFile, -1);
    EXPECT_TRUE(MainDPrint());
    EXPECT_EQ(LogFileOpen(), 1);
    EXPECT_EQ(LogFileClose(), 0);
    SetPrintFlags(0x12345678);
    EXPECT_EQ(GetPrintFlags(), 0x12345678u);
    EXPECT_EQ(g_dwPrintFlags.load(), 0x12345678u);
    EXPECT_TRUE(XPrintEnabled(0x8));
    EXPECT_FALSE(XPrintEnabled(0x80000001));
}

// Where one message goes for each combination of flags and mask.
struct RouteCase {
    XDWORD dwFlags;
    XDWORD dwMask;
    bool bFile;
    bool bConsole;
    bool bArchive;
};

TEST_F(LogTest, RoutingByFlagsAndMask)
{
    const RouteCase aCases[] = {
        {0, 0x10, false, false, false},                       // flags 0: nothing anywhere
        {0, 0xFFFFFFFF, false, false, false},
        {XPF_CONSOLE, 0x10, false, true, true},               // console and archive
        {XPF_CONSOLE | XPF_NO_LOG_ARCHIVE, 0x10, false, true, false},
        {XPF_CONSOLE, 0x10 | XPF_NO_LOG_ARCHIVE, false, true, false},
        {XPF_LOG_FILE, 0x10, true, false, true},              // file only, and archive
        {XPF_LOG_FILE | XPF_NO_LOG_ARCHIVE, 0x10, true, false, false},
        {XPF_LOG_FILE | XPF_CONSOLE, 0x800, true, true, true},
        {0x333330, 0x10, false, false, true},                 // no routing bit: archive only
        {0x333330, 0x1, false, false, true},                  // dPrint does not test the mask
        {XPF_DEFAULT, 0x10, false, true, true},               // initial flags: the console too
    };
    int i = 0;
    for (const RouteCase& c : aCases) {
        SCOPED_TRACE(testing::Message() << "case " << i << " flags 0x" << std::hex << c.dwFlags
                                        << " mask 0x" << c.dwMask);
        OpenLog();
        size_t nBefore = LogBody().size();
        SetPrintFlags(c.dwFlags);
        StreamCapture capture(stdout, STDOUT_FILENO);
        dPrint(c.dwMask, u"route %d\n", i);
        std::string sConsole = capture.Stop();
        std::vector<ArchiveRecord> archive = TakeArchive();
        CloseLog();

        std::string sExpected = "route " + std::to_string(i) + "\n";
        EXPECT_EQ(LogBody().substr(nBefore), c.bFile ? sExpected : "");
        EXPECT_EQ(sConsole, c.bConsole ? sExpected : "");
        if (c.bArchive) {
            ASSERT_EQ(archive.size(), 1u);
            EXPECT_EQ(archive[0].dwMask, c.dwMask);
            EXPECT_EQ(archive[0].sText, Wide(sExpected));
        } else {
            EXPECT_TRUE(archive.empty());
        }
        ++i;
    }
}

// A message longer than the 512-unit buffer is cut to 511 units (never half a surrogate
// pair) and still printed.
TEST_F(LogTest, LongMessageIsCutAndPrinted)
{
    struct CutCase {
        std::u16string sIn;
        std::u16string sOut;
    };
    const std::u16string sPair = u"\U0001F600";
    const CutCase aCases[] = {
        {std::u16string(600, u'A'), std::u16string(511, u'A')},
        {std::u16string(511, u'B'), std::u16string(511, u'B')},
        {std::u16string(510, u'C') + sPair, std::u16string(510, u'C')},
        {std::u16string(509, u'D') + sPair + u"E", std::u16string(509, u'D') + sPair},
    };
    for (const CutCase& c : aCases) {
        OpenLog();
        size_t nBefore = LogBody().size();
        SetPrintFlags(XPF_LOG_FILE | XPF_CONSOLE);
        StreamCapture capture(stdout, STDOUT_FILENO);
        dPrint(0x10, u"%s", c.sIn.c_str());
        std::string sConsole = capture.Stop();
        std::vector<ArchiveRecord> archive = TakeArchive();
        CloseLog();

        char sExpected[2048];
        ASSERT_GE(XUtf16ToUtf8(c.sOut.c_str(), sExpected, sizeof(sExpected)), 0);
        EXPECT_EQ(LogBody().substr(nBefore), sExpected);
        EXPECT_EQ(sConsole, sExpected);
        ASSERT_EQ(archive.size(), 1u);
        EXPECT_EQ(archive[0].sText, c.sOut);
    }
}

TEST_F(LogTest, SurrogatePairsReachTheLogFileAsUtf8)
{
    OpenLog();
    dPrint(0x10, u"x\U0001F600y %s\n", u"\u00E9\U00010348");
    xTrace(u"t\U0001F600\n");
    CloseLog();
    EXPECT_EQ(LogBody(), "x\xF0\x9F\x98\x80y \xC3\xA9\xF0\x90\x8D\x88\nt\xF0\x9F\x98\x80\n");
}

TEST_F(LogTest, InitDPrintAppendsToAnExistingFileAfterTheBanner)
{
    {
        std::ofstream out(m_sLogPath, std::ios::binary);
        out << "previous run\n";
    }
    OpenLog();
    dPrint(0x10, u"next run\n");
    CloseLog();
    EXPECT_EQ(ReadFile(m_sLogPath), "previous run\n" + kBanner + "next run\n");
}

TEST_F(LogTest, LogFileLifecycle)
{
    // Flag clear: InitDPrint succeeds and opens nothing.
    SetPrintFlags(XPF_CONSOLE);
    EXPECT_TRUE(InitDPrint());
    EXPECT_FALSE(OSFile(Wide(m_sLogPath).c_str()).Exists());

    // A file that cannot be opened makes InitDPrint fail; dPrint then writes no file.
    xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, u"\\missing\\dir\\log.txt");
    SetPrintFlags(XPF_LOG_FILE);
    EXPECT_FALSE(InitDPrint());
    dPrint(0x10, u"dropped\n");

    // Device-root names accept '/' too; after ExitDPrint nothing more is written.
    xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, u"\\sub/log.txt");
    ASSERT_EQ(mkdir((m_sDir + "/sub").c_str(), 0755), 0);
    EXPECT_TRUE(InitDPrint());
    dPrint(0x10, u"one\n");
    EXPECT_TRUE(ExitDPrint());
    dPrint(0x10, u"two\n");
    EXPECT_EQ(ReadFile(m_sDir + "/sub/log.txt"), kBanner + "one\n");

    // A path that does not start with '\' is used as given.
    std::string sAbsolute = m_sDir + "/abs.txt";
    xstrcpy(g_sLogFileName, XLOG_FILE_NAME_SIZE, Wide(sAbsolute).c_str());
    EXPECT_TRUE(InitDPrint());
    EXPECT_TRUE(ExitDPrint());
    EXPECT_EQ(ReadFile(sAbsolute), kBanner);
}

TEST_F(LogTest, XTraceGoesToStderrAndTheOpenLogFile)
{
    OpenLog();
    SetPrintFlags(XPF_LOG_FILE);
    StreamCapture capture(stderr, STDERR_FILENO);
    xTrace(u"trace %d %hs\n", 7, "x");
    std::string sErr = capture.Stop();
    EXPECT_TRUE(TakeArchive().empty());
    CloseLog();
    EXPECT_EQ(sErr, "trace 7 x\n");
    EXPECT_EQ(LogBody(), "trace 7 x\n");
}

// Messages of many threads never mix: every line of the file is one whole message and
// each thread's messages keep their order.
TEST_F(LogTest, ConcurrentMessagesStayWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kMessages = 1000;
    OpenLog();
    SetLogArchiveWriter(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                dPrint(0x10, u"thread %d message %04d %s|\n", t, i,
                       u"-------------------------------------------------------------");
        });
    }
    for (std::thread& th : threads)
        th.join();
    CloseLog();

    std::istringstream in(LogBody());
    std::string sLine;
    int aNext[kThreads] = {};
    int nLines = 0;
    while (std::getline(in, sLine)) {
        int t = -1, i = -1, nEnd = 0;
        ASSERT_EQ(sscanf(sLine.c_str(), "thread %d message %d %*[-]|%n", &t, &i, &nEnd), 2) << sLine;
        ASSERT_EQ(static_cast<size_t>(nEnd), sLine.size()) << sLine;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, aNext[t]) << sLine;
        aNext[t] = i + 1;
        ++nLines;
    }
    EXPECT_EQ(nLines, kThreads * kMessages);
}

// A message that the archive writer prints itself reaches the file but not the writer.
TEST_F(LogTest, ArchiveWriterThatPrintsDoesNotRecurse)
{
    static int s_nCalls = 0;
    s_nCalls = 0;
    OpenLog();
    SetLogArchiveWriter([](XDWORD, const XCHAR*) {
        ++s_nCalls;
        dPrint(0x10, u"from writer\n");
    });
    dPrint(0x10, u"outer\n");
    SetLogArchiveWriter(ArchiveWriter);
    CloseLog();
    EXPECT_EQ(s_nCalls, 1);
    EXPECT_EQ(LogBody(), "outer\nfrom writer\n");
}

TEST_F(LogTest, PlatformMessagesArePrintedWhenTheirMaskIsEnabled)
{
    OSFile file;
    SetPrintFlags(XPF_CONSOLE | XPF_NO_LOG_ARCHIVE | 0x7);
    StreamCapture quiet(stdout, STDOUT_FILENO);
    EXPECT_FALSE(file.Open(u"/nonexistent-dir/x.txt", OS_FILE_READ, OS_OPEN_EXISTING));
    EXPECT_EQ(quiet.Stop(), "");

    SetPrintFlags(XPF_CONSOLE | XPF_NO_LOG_ARCHIVE | 0x8);
    StreamCapture loud(stdout, STDOUT_FILENO);
    EXPECT_FALSE(file.Open(u"/nonexistent-dir/x.txt", OS_FILE_READ, OS_OPEN_EXISTING));
    EXPECT_NE(loud.Stop(), "");
}

// ---- print flags in the settings store ------------------------------------------------

constexpr const XCHAR* kOrvCoreKey = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\OrvCore";

class PrintFlagsStoreTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        OSRegDeleteKey(OS_HKLM, u"SOFTWARE");
    }
};

TEST_F(PrintFlagsStoreTest, SaveAndLoadRoundTrip)
{
    SetPrintFlags(0x10000123);
    ASSERT_EQ(SavePrintFlags(), XR_OK);
    XDWORD dwStored = 0;
    ASSERT_EQ(OSRegQueryDWord(OS_HKLM, kOrvCoreKey, u"PrintFlags", &dwStored), OS_REG_OK);
    EXPECT_EQ(dwStored, 0x10000123u);
    SetPrintFlags(0);
    EXPECT_EQ(LoadPrintFlags(), XR_OK);
    EXPECT_EQ(GetPrintFlags(), 0x10000123u);
}

// Failures keep the flags and are reported under mask 1.
struct LoadFailureCase {
    const char* sName;
    void (*prepare)();
    XDWORD dwFlags;
    std::string sMessage;
};

TEST_F(PrintFlagsStoreTest, LoadFailuresKeepTheFlags)
{
    const LoadFailureCase aCases[] = {
        {"wrong type", [] { OSRegSetString(OS_HKLM, kOrvCoreKey, u"PrintFlags", u"0x40000001"); },
         XPF_CONSOLE | XPF_NO_LOG_ARCHIVE | 0x1,
         "LoadPrintFlags(): Cannot read registry value 'PrintFlags'! lRes = 0.\n"},
        {"wrong type, mask 1 off", [] { OSRegSetString(OS_HKLM, kOrvCoreKey, u"PrintFlags", u"1"); },
         XPF_CONSOLE | XPF_NO_LOG_ARCHIVE | 0x2, ""},
        {"missing value", [] { OSRegSetDWord(OS_HKLM, kOrvCoreKey, u"Other", 1); },
         XPF_CONSOLE | XPF_NO_LOG_ARCHIVE | 0x1,
         "LoadPrintFlags(): Cannot read registry value 'PrintFlags'! lRes = 2.\n"},
        {"missing key", [] {}, XPF_CONSOLE | XPF_NO_LOG_ARCHIVE | 0x1,
         "LoadPrintFlags(): Cannot open registry key "
         "'SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\OrvCore'! lRes = 2.\n"},
    };
    for (const LoadFailureCase& c : aCases) {
        SCOPED_TRACE(c.sName);
        OSRegDeleteKey(OS_HKLM, u"SOFTWARE");
        c.prepare();
        SetPrintFlags(c.dwFlags);
        StreamCapture capture(stdout, STDOUT_FILENO);
        EXPECT_EQ(LoadPrintFlags(), XR_OS_ERROR);
        EXPECT_EQ(capture.Stop(), c.sMessage);
        EXPECT_EQ(GetPrintFlags(), c.dwFlags);
    }
}

// A store that may not be written gives -113 (access denied).
TEST_F(PrintFlagsStoreTest, AccessDeniedGivesMinus113)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not bind root";
    std::string sDir = getenv("ORV_SETTINGS_DIR");
    std::string sLocked = MakeTempDir("locked");
    ASSERT_EQ(chmod(sLocked.c_str(), 0500), 0);
    setenv("ORV_SETTINGS_DIR", sLocked.c_str(), 1);
    SetPrintFlags(0x40);
    XRESULT nSave = SavePrintFlags();
    setenv("ORV_SETTINGS_DIR", sDir.c_str(), 1);
    chmod(sLocked.c_str(), 0700);
    std::error_code ec;
    std::filesystem::remove_all(sLocked, ec);
    EXPECT_EQ(nSave, XR_OS_ACCESS_DENIED);
    EXPECT_EQ(GetPrintFlags(), 0x40u);
}

// ---- log-file name and flags under a caller's key -------------------------------------

constexpr const XCHAR* kLogKey = u"SOFTWARE\\Test\\Log";

class LogFileRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OSRegDeleteKey(OS_HKLM, u"SOFTWARE\\Test");
        OSRegDeleteKey(OS_HKCU, u"SOFTWARE\\Test");
    }

    static std::u16string QueryName(bool* pbOk, XLONG nSize = 64)
    {
        std::vector<XCHAR> buf(static_cast<size_t>(nSize) + 1, u'?');
        *pbOk = RegQueryLogFileName(kLogKey, buf.data(), nSize);
        return std::u16string(buf.data());
    }
};

TEST_F(LogFileRegistryTest, NameInBothHivesUserReadLast)
{
    bool bOk = false;
    EXPECT_EQ(QueryName(&bOk), u"");  // neither hive: empty buffer
    EXPECT_FALSE(bOk);

    EXPECT_TRUE(RegCreateLogFileName(kLogKey, u"\\machine.txt", 1));  // both hives
    XCHAR sBuf[64];
    ASSERT_EQ(OSRegQueryString(OS_HKLM, kLogKey, u"LogFileName", sBuf, 64, nullptr), OS_REG_OK);
    EXPECT_EQ(std::u16string(sBuf), u"\\machine.txt");
    EXPECT_TRUE(RegCreateLogFileName(kLogKey, u"\\user-log-file.txt", 0));  // HKCU only
    ASSERT_EQ(OSRegQueryString(OS_HKLM, kLogKey, u"LogFileName", sBuf, 64, nullptr), OS_REG_OK);
    EXPECT_EQ(std::u16string(sBuf), u"\\machine.txt");

    EXPECT_EQ(QueryName(&bOk), u"\\user-log-file.txt");
    EXPECT_TRUE(bOk);
    // A user value too long for the buffer leaves the machine value in it.
    EXPECT_EQ(QueryName(&bOk, 18), u"\\machine.txt");
    EXPECT_TRUE(bOk);
    EXPECT_EQ(QueryName(&bOk, 19), u"\\user-log-file.txt");
    EXPECT_EQ(QueryName(&bOk, 12), u"");
    EXPECT_FALSE(bOk);

    EXPECT_TRUE(RegDeleteLogFileName(kLogKey, 0));  // HKCU only
    EXPECT_EQ(QueryName(&bOk), u"\\machine.txt");
    EXPECT_TRUE(RegDeleteLogFileName(kLogKey, 1));  // HKLM (HKCU already gone)
    EXPECT_EQ(QueryName(&bOk), u"");
    EXPECT_FALSE(bOk);
    EXPECT_FALSE(RegDeleteLogFileName(kLogKey, 1));

    // A value of another type is no name.
    OSRegSetDWord(OS_HKCU, kLogKey, u"LogFileName", 7);
    EXPECT_EQ(QueryName(&bOk), u"");
    EXPECT_FALSE(bOk);
}

TEST_F(LogFileRegistryTest, FlagsInBothHivesUserReadLast)
{
    XDWORD dwFlags = 0xDEAD;
    EXPECT_FALSE(RegQueryLogFileFlags(kLogKey, &dwFlags));
    EXPECT_EQ(dwFlags, 0xDEADu);

    EXPECT_TRUE(RegCreateLogFileFlags(kLogKey, 0x11, 1));
    EXPECT_TRUE(RegCreateLogFileFlags(kLogKey, 0x22, 0));
    XDWORD dwMachine = 0;
    ASSERT_EQ(OSRegQueryDWord(OS_HKLM, kLogKey, u"LogFileFlags", &dwMachine), OS_REG_OK);
    EXPECT_EQ(dwMachine, 0x11u);
    EXPECT_TRUE(RegQueryLogFileFlags(kLogKey, &dwFlags));
    EXPECT_EQ(dwFlags, 0x22u);

    // A user value of another type counts as a failed read: the machine value stays.
    OSRegSetString(OS_HKCU, kLogKey, u"LogFileFlags", u"0x33");
    EXPECT_TRUE(RegQueryLogFileFlags(kLogKey, &dwFlags));
    EXPECT_EQ(dwFlags, 0x11u);

    EXPECT_TRUE(RegDeleteLogFileFlags(kLogKey, 1));
    EXPECT_FALSE(RegQueryLogFileFlags(kLogKey, &dwFlags));
    EXPECT_FALSE(RegDeleteLogFileFlags(kLogKey, 1));
}

TEST_F(LogFileRegistryTest, NullArgumentsFailAtOnce)
{
    XCHAR sBuf[8];
    EXPECT_FALSE(RegQueryLogFileName(kLogKey, nullptr, 8));
    EXPECT_FALSE(RegQueryLogFileName(nullptr, sBuf, 8));
    EXPECT_FALSE(RegQueryLogFileFlags(kLogKey, nullptr));
    EXPECT_FALSE(RegCreateLogFileName(kLogKey, nullptr, 1));
    EXPECT_FALSE(RegCreateLogFileName(nullptr, u"x", 1));
    EXPECT_FALSE(RegCreateLogFileFlags(nullptr, 1, 1));
    EXPECT_FALSE(RegDeleteLogFileName(nullptr, 1));
}

}  // namespace
