// The settings store: typed values, escaping, atomic replacement, other processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PlatformTestUtil.h"
#include "platform/OSSettings.h"
#include "platform/XResult.h"

namespace {

using plat_test::MakeTempDir;

// Drives the settings store through its OSReg calls and compares the results with the text files
// behind them. The fixture gives each test an empty directory through ORV_SETTINGS_DIR, where the
// hives appear as HKLM.txt and HKCU.txt. Tests either write through the store and inspect the
// file, or plant a file by hand and query it, so both directions of the format are pinned. The
// later tests add threads, child processes, locks and file permissions. This long key, with blanks
// and several levels, is the usual place for values.
constexpr const XCHAR* kKey = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\OrvCore";

// Reads past the store, straight from disk. A missing file gives an empty string just as an empty
// file does, and binary mode keeps the line ends as they are.
std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& sPath, const std::string& sData)
{
    // The old content is dropped and the file is rewritten in place. The stream closes when the
    // function returns, so the data is in the file before the next store call.
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sData;
}

// Asks twice: first without a buffer to learn the length, then with one that fits. An empty result
// can mean an empty value or a failure, so callers tell them apart by *pnRes.
std::u16string QueryString(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, XLONG* pnRes)
{
    XLONG nLen = 0;
    *pnRes = OSRegQueryString(nHive, sKey, sName, nullptr, 0, &nLen);
    // More data is the expected answer here, even for an empty value, because the terminator has
    // no room either. Any other code is handed on as it is.
    if (*pnRes != OS_REG_MORE_DATA) return u"";
    // The length does not count the terminator, hence the extra element: "hello" reports 5 and
    // needs 6.
    std::vector<XCHAR> buf(static_cast<size_t>(nLen) + 1);
    *pnRes = OSRegQueryString(nHive, sKey, sName, buf.data(), nLen + 1, nullptr);
    return std::u16string(buf.data(), static_cast<size_t>(nLen));
}

// Points the store at a fresh directory for each test.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sDir = MakeTempDir("plat_settings");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its own directory.
        ASSERT_FALSE(m_sDir.empty());
        // The last argument 1 overwrites the directory left by the test before.
        setenv("ORV_SETTINGS_DIR", m_sDir.c_str(), 1);
    }
    // Holds no slash at the end, so tests append names such as "/HKLM.txt".
    std::string m_sDir;
};

TEST_F(SettingsFixture, HonoursTheDirectoryAndWritesReadableText)
{
    // The number is written as eight hex digits, so 0x333330 must appear as 0x00333330 below.
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"PrintFlags", 0x333330), OS_REG_OK);
    // The slash in the key is stored as a backslash, and the single backslash in the value is
    // doubled in the file as an escape.
    ASSERT_EQ(OSRegSetString(OS_HKCU, u"Software/Test", u"LogFileName", u"\\logfile.txt"), OS_REG_OK);
    std::string sLm = ReadFile(m_sDir + "/HKLM.txt");
    EXPECT_NE(sLm.find("[SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\OrvCore]\nPrintFlags=dword:0x00333330\n"),
              std::string::npos)
        << sLm;
    std::string sCu = ReadFile(m_sDir + "/HKCU.txt");
    EXPECT_NE(sCu.find("[Software\\Test]\nLogFileName=sz:\\\\logfile.txt\n"), std::string::npos) << sCu;
    XDWORD dw = 0;
    EXPECT_EQ(OSRegQueryDWord(OS_HKCU, kKey, u"PrintFlags", &dw), OS_REG_NOT_FOUND);  // hives are apart
}

TEST_F(SettingsFixture, DefaultDirectoryWithoutTheVariable)
{
    // Needs no undoing, since SetUp sets the variable again for the next test.
    unsetenv("ORV_SETTINGS_DIR");
    const char* sOldXdg = getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string sSavedXdg = sOldXdg != nullptr ? sOldXdg : "";
    setenv("XDG_CONFIG_HOME", m_sDir.c_str(), 1);
    EXPECT_EQ(OSRegSetDWord(OS_HKCU, u"K", u"V", 1), OS_REG_OK);
    struct stat st;
    // The temporary directory was empty, so finding the file also shows that the store created the
    // orv directory.
    EXPECT_EQ(stat((m_sDir + "/orv/HKCU.txt").c_str(), &st), 0);
    // A variable that was not set is removed again rather than left as an empty one.
    if (sOldXdg != nullptr)
        setenv("XDG_CONFIG_HOME", sSavedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST_F(SettingsFixture, MissingAndWrongTypeAreTold)
{
    // Text that looks like a number stays text: a number query is refused instead of converting
    // it.
    ASSERT_EQ(OSRegSetString(OS_HKLM, kKey, u"PrintFlags", u"0x333330"), OS_REG_OK);
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"Number", 5), OS_REG_OK);
    XDWORD dw = 77;
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"PrintFlags", &dw), OS_REG_WRONG_TYPE);
    EXPECT_EQ(dw, 77u);  // untouched
    XCHAR aBuf[16];
    EXPECT_EQ(OSRegQueryString(OS_HKLM, kKey, u"Number", aBuf, 16, nullptr), OS_REG_WRONG_TYPE);
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"Missing", &dw), OS_REG_NOT_FOUND);
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, u"SOFTWARE\\Nobody", u"PrintFlags", &dw), OS_REG_NOT_FOUND);
    // The three calls with bad arguments are a null result pointer, a hive number that does not
    // exist and a null key.
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"PrintFlags", nullptr), OS_REG_INVALID_PARAM);
    EXPECT_EQ(OSRegQueryDWord(7, kKey, u"PrintFlags", &dw), OS_REG_INVALID_PARAM);
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, nullptr, u"PrintFlags", &dw), OS_REG_INVALID_PARAM);

    // Only denied access keeps a code of its own, -113. The other failures listed, including a
    // buffer that is too small, become -111.
    const struct {
        XLONG nResult;
        XRESULT nCode;
    } aRows[] = {{OS_REG_OK, 0},           {OS_REG_ACCESS_DENIED, -113}, {OS_REG_WRONG_TYPE, -111},
                 {OS_REG_NOT_FOUND, -111}, {OS_REG_IO_ERROR, -111},      {OS_REG_MORE_DATA, -111}};
    for (const auto& r : aRows) EXPECT_EQ(OSRegResultToXResult(r.nResult), r.nCode) << r.nResult;
}

TEST_F(SettingsFixture, ValuesRoundTripWhateverTheyHold)
{
    // Each text attacks one part of the line format: escapes, line ends, comment and section
    // signs, outer blanks, characters beyond 16 bits, or length. Lone surrogates are not valid
    // Unicode and must still come back unchanged.
    const std::u16string aTexts[] = {
        u"",
        u"plain",
        u"back\\slash\\\\double\\",
        u"line\nfeed\r\nand\rreturn\n",
        u"name=value [section] # not a comment ; nor this",
        u"\\n is not a line feed, \\u0041 not an A",
        u" leading and trailing blanks ",
        u"umlaut \u00E4\u00F6\u00FC, euro \u20AC, CJK \u4E00, emoji \U0001F600",
        std::u16string(u"lone \xD800 high and \xDC00 low surrogates"),
        std::u16string(4000, u'x'),
    };
    // These signs would be read as syntax if they were written bare at the start of a line or
    // before the equals sign.
    const std::u16string aNames[] = {u"", u"Plain", u"with=equals", u"[bracket", u"#hash", u";semi", u"back\\slash",
                                     u"new\nline", u"\u00C4rger"};
    int i = 0;
    for (const std::u16string& sName : aNames) {
        for (const std::u16string& sText : aTexts) {
            // The added letter keeps the names apart. Each name meets ten texts and so takes ten
            // successive letters, for example K to T for "Plain", which cannot repeat within 26.
            std::u16string sUnique = sName + std::u16string(1, static_cast<char16_t>(u'A' + i++ % 26));
            ASSERT_EQ(OSRegSetString(OS_HKCU, u"RoundTrip", sUnique.c_str(), sText.c_str()), OS_REG_OK);
        }
    }
    // Starting again at 0 rebuilds the same names. Reading only after all 90 writes also shows
    // that later writes did not harm earlier values.
    i = 0;
    for (const std::u16string& sName : aNames) {
        for (const std::u16string& sText : aTexts) {
            std::u16string sUnique = sName + std::u16string(1, static_cast<char16_t>(u'A' + i++ % 26));
            XLONG nRes = -1;
            EXPECT_EQ(QueryString(OS_HKCU, u"RoundTrip", sUnique.c_str(), &nRes), sText);
            // Needed beside the text check, because a failed query also yields an empty string and
            // would match the empty row.
            EXPECT_EQ(nRes, OS_REG_OK);
        }
    }
    // The values from 0x80000000 up have the top bit set and would break in a signed conversion.
    const XDWORD aNumbers[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x333330};
    for (XDWORD dw : aNumbers) {
        ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"N", dw), OS_REG_OK);
        XDWORD back = 0;
        EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"N", &back), OS_REG_OK);
        EXPECT_EQ(back, dw);
    }
}

TEST_F(SettingsFixture, StringBufferTooSmall)
{
    ASSERT_EQ(OSRegSetString(OS_HKCU, u"K", u"S", u"hello"), OS_REG_OK);
    // Five elements hold the letters of "hello" but not its terminator, so this is the largest
    // size that must still fail.
    XCHAR aBuf[5] = {u'?', u'?', u'?', u'?', u'?'};
    XLONG nLen = 0;
    EXPECT_EQ(OSRegQueryString(OS_HKCU, u"K", u"S", aBuf, 5, &nLen), OS_REG_MORE_DATA);
    EXPECT_EQ(nLen, 5);
    // On failure the buffer becomes an empty string, not a cut one, so the caller finds it
    // terminated.
    EXPECT_EQ(aBuf[0], 0);
    XCHAR aBig[6];
    EXPECT_EQ(OSRegQueryString(OS_HKCU, u"K", u"S", aBig, 6, &nLen), OS_REG_OK);
    EXPECT_EQ(std::u16string(aBig), u"hello");
}

TEST_F(SettingsFixture, KeysAndNamesIgnoreCaseAndSeparatorKind)
{
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, u"Software\\Orv\\Core", u"Value", 3), OS_REG_OK);
    XDWORD dw = 0;
    // Slashes at the start, at the end and doubled ones are ignored, and case does not matter.
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, u"/SOFTWARE//orv/CORE/", u"VALUE", &dw), OS_REG_OK);
    EXPECT_EQ(dw, 3u);
    // The value changes from 3 to 4, but the file keeps the spelling of key and name from the
    // first write, as the text check shows.
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, u"software\\ORV\\core", u"value", 4), OS_REG_OK);  // the same value
    std::string sText = ReadFile(m_sDir + "/HKLM.txt");
    EXPECT_NE(sText.find("[Software\\Orv\\Core]\nValue=dword:0x00000004\n"), std::string::npos) << sText;
}

TEST_F(SettingsFixture, KeysCreateOpenDelete)
{
    EXPECT_EQ(OSRegOpenKey(OS_HKLM, kKey), OS_REG_NOT_FOUND);
    EXPECT_EQ(OSRegOpenKey(OS_HKLM, u""), OS_REG_OK);  // the hive itself
    ASSERT_EQ(OSRegCreateKey(OS_HKLM, kKey), OS_REG_OK);
    EXPECT_EQ(OSRegOpenKey(OS_HKLM, kKey), OS_REG_OK);
    // This key was never created itself; it exists because a key lies below it.
    EXPECT_EQ(OSRegOpenKey(OS_HKLM, u"SOFTWARE\\Orv Controls"), OS_REG_OK);  // a key above it
    // Key paths are matched by whole parts, so "Orv" does not match "Orv Controls".
    EXPECT_EQ(OSRegOpenKey(OS_HKLM, u"SOFTWARE\\Orv"), OS_REG_NOT_FOUND);     // a prefix is no key
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"A", 1), OS_REG_OK);
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, u"SOFTWARE\\Other", u"B", 2), OS_REG_OK);
    EXPECT_EQ(OSRegDeleteValue(OS_HKLM, kKey, u"A"), OS_REG_OK);
    EXPECT_EQ(OSRegDeleteValue(OS_HKLM, kKey, u"A"), OS_REG_NOT_FOUND);
    EXPECT_EQ(OSRegOpenKey(OS_HKLM, kKey), OS_REG_OK);  // the key stays without values
    EXPECT_EQ(OSRegDeleteKey(OS_HKLM, u"SOFTWARE\\Orv Controls"), OS_REG_OK);  // with the keys below
    EXPECT_EQ(OSRegOpenKey(OS_HKLM, kKey), OS_REG_NOT_FOUND);
    EXPECT_EQ(OSRegDeleteKey(OS_HKLM, u"SOFTWARE\\Orv Controls"), OS_REG_NOT_FOUND);
    // The empty key names the hive itself, which can be opened but not deleted.
    EXPECT_EQ(OSRegDeleteKey(OS_HKLM, u""), OS_REG_INVALID_PARAM);
    XDWORD dw = 0;
    // The key beside the deleted one must keep its value.
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, u"SOFTWARE\\Other", u"B", &dw), OS_REG_OK);
    // A line feed is refused in a key, although the round trip test shows that a value name may
    // hold one.
    EXPECT_EQ(OSRegCreateKey(OS_HKLM, u"Bad\nKey"), OS_REG_INVALID_PARAM);
}

TEST_F(SettingsFixture, EveryCallReadsTheFileAfresh)
{
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"A", 1), OS_REG_OK);
    std::string sFile = m_sDir + "/HKLM.txt";
    // The added line falls under kKey because that is the only section in the file. It also uses a
    // decimal number, which the store reads although it writes hex itself.
    WriteFile(sFile, ReadFile(sFile) + "Edited=dword:42\n");  // as another program would
    XDWORD dw = 0;
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"Edited", &dw), OS_REG_OK);
    EXPECT_EQ(dw, 42u);
}

TEST_F(SettingsFixture, InterruptedWriteLeavesTheOldFile)
{
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"A", 1), OS_REG_OK);
    std::string sFile = m_sDir + "/HKLM.txt";
    // The temporary file planted next names the same key with A cut short, so a store that picked
    // it up would lose the value 1.
    std::string sBefore = ReadFile(sFile);
    // A writer that died before its rename leaves its temporary file behind.
    WriteFile(m_sDir + "/.HKLM.txt.tmpQ1w2E3", "[SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\OrvCore]\nA=dword:");
    EXPECT_EQ(ReadFile(sFile), sBefore);
    XDWORD dw = 0;
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"A", &dw), OS_REG_OK);
    EXPECT_EQ(dw, 1u);
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"B", 2), OS_REG_OK);  // later writes go on
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"A", &dw), OS_REG_OK);
    EXPECT_EQ(dw, 1u);
}

// A store of 200 000 values in one key and 20 000 more keys (one section and one value
// repeated in other case) reads in time linear in its size: a linear search per line would
// take hours under ASan.
TEST_F(SettingsFixture, LargeStoreParsesInLinearTime)
{
    std::string sText;
    // A value line takes at most 25 bytes and a key with its value at most 36, under 6 million in
    // all, so the string does not have to grow.
    sText.reserve(8 * 1024 * 1024);
    sText += "[Plant\\Big]\n";
    for (int v = 0; v < 200000; ++v)
        sText += "Value" + std::to_string(v) + "=dword:" + std::to_string(v) + "\n";
    for (int k = 0; k < 20000; ++k)
        sText += "[Plant\\Key" + std::to_string(k) + "]\nValue0=dword:" + std::to_string(k) + "\n";
    // A repeated section joins the first one, and the later line wins even with another type:
    // Value7 was the number 7 and becomes text.
    sText += "[PLANT\\big]\nVALUE7=sz:again\n";  // the same key and value in other case
    WriteFile(m_sDir + "/HKLM.txt", sText);
    XDWORD dw = 0;
    // This is the last value of the big key, and the next query takes the last numbered key. No
    // time is asserted; a slow parser would show only as a very long run.
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, u"Plant\\Big", u"Value199999", &dw), OS_REG_OK);
    EXPECT_EQ(dw, 199999u);
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, u"Plant\\Key19999", u"Value0", &dw), OS_REG_OK);
    EXPECT_EQ(dw, 19999u);
    XLONG nRes = 0;
    EXPECT_EQ(QueryString(OS_HKLM, u"plant\\BIG", u"value7", &nRes), u"again");
    EXPECT_EQ(nRes, OS_REG_OK);
}

// The instance lock of the settings directory: held by this process (a second call is
// fine), refused while another holder has it, and noted with the holder's process id.
TEST_F(SettingsFixture, InstanceLockIsExclusiveBetweenProcesses)
{
    XLONG nHolder = -1;
    // The name becomes part of a file name, so one with a slash is refused, and so is an empty
    // one.
    EXPECT_EQ(OSRegLockInstance("bad/name", &nHolder), OS_REG_INVALID_PARAM);
    EXPECT_EQ(OSRegLockInstance("", &nHolder), OS_REG_INVALID_PARAM);
    ASSERT_EQ(OSRegLockInstance("Unit", &nHolder), OS_REG_OK);
    EXPECT_EQ(OSRegLockInstance("Unit", &nHolder), OS_REG_OK);
    struct stat st {};
    ASSERT_EQ(stat((m_sDir + "/Unit.lock").c_str(), &st), 0);
    // The mask leaves only the permission bits: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Another holder (any other open of the file, as another process makes): refused, with
    // the id that holder noted.
    int fd = open((m_sDir + "/Other.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "4242\n", 5), 5);
    // A flock lock belongs to the open file, not to the process, so this second open blocks the
    // store just as another process would.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(OSRegLockInstance("Other", &nHolder), OS_REG_LOCKED);
    // The number comes from the text in the lock file; 4242 is merely what was written there.
    EXPECT_EQ(nHolder, 4242);
    close(fd);  // released: now it can be taken
    EXPECT_EQ(OSRegLockInstance("Other", &nHolder), OS_REG_OK);
    // The old note must be gone entirely. Writing a shorter id such as 77 over "4242" without
    // cutting the file would leave a stray "2" line.
    EXPECT_EQ(ReadFile(m_sDir + "/Other.lock"), std::to_string(getpid()) + "\n");
}

TEST_F(SettingsFixture, MalformedLinesAreSkipped)
{
    // Lines before the first section belong to the hive itself. A carriage return at the line end
    // is dropped, and a lone backslash at the end is kept as text.
    WriteFile(m_sDir + "/HKLM.txt",
              "Root=dword:0x1\n"
              "# comment\n"
              "; comment\n"
              "\n"
              "[Good]\n"
              "A=dword:0x10\n"
              "B=dword:0x100000000\n"
              "C=dword:12x\n"
              "D=dword:\n"
              "E=qword:1\n"
              "no equals sign\n"
              "F=sz:text\r\n"
              "G=sz:trailing backslash \\\n"
              "[Broken\n"
              "H=dword:1\n"
              "[Good]\n"
              "I=sz:\xff\xfe bytes\n");
    struct Row {
        const XCHAR* sKey;
        const XCHAR* sName;
        XLONG nRes;
        XDWORD dw;
    };
    // B needs 33 bits, C has a letter after its digits, D has no digits and E has an unknown type.
    // H follows a header without its closing bracket and must turn up neither under Broken nor
    // under the section before it.
    const Row aDwords[] = {
        {u"", u"Root", OS_REG_OK, 1},         {u"Good", u"A", OS_REG_OK, 16}, {u"Good", u"B", OS_REG_NOT_FOUND, 0},
        {u"Good", u"C", OS_REG_NOT_FOUND, 0}, {u"Good", u"D", OS_REG_NOT_FOUND, 0},
        {u"Good", u"E", OS_REG_NOT_FOUND, 0}, {u"Broken", u"H", OS_REG_NOT_FOUND, 0},
        {u"Good", u"H", OS_REG_NOT_FOUND, 0},
    };
    for (const Row& r : aDwords) {
        // Starts at 0, the value expected for the skipped lines, so a half-parsed number would be
        // noticed.
        XDWORD dw = 0;
        EXPECT_EQ(OSRegQueryDWord(OS_HKLM, r.sKey, r.sName, &dw), r.nRes) << plat_test::Narrow(r.sName);
        EXPECT_EQ(dw, r.dw);
    }
    XLONG nRes = -1;
    EXPECT_EQ(QueryString(OS_HKLM, u"Good", u"F", &nRes), u"text");
    EXPECT_EQ(QueryString(OS_HKLM, u"Good", u"G", &nRes), u"trailing backslash \\");
    // Each byte that is not valid UTF-8 becomes one replacement character, and the rest of the
    // text survives.
    EXPECT_EQ(QueryString(OS_HKLM, u"Good", u"I", &nRes), u"\uFFFD\uFFFD bytes");
}

TEST_F(SettingsFixture, ThreadsDoNotLoseEachOthersWrites)
{
    constexpr int kThreads = 4;
    constexpr int kValues = 15;
    std::vector<std::thread> aThreads;
    for (int t = 0; t < kThreads; ++t)
        aThreads.emplace_back([t] {
            // All threads write into one key of one file. If two of them read the old content and
            // both replaced it, one value would vanish, and the check after the joins would miss
            // it.
            for (int i = 0; i < kValues; ++i) {
                std::string s = "T" + std::to_string(t) + "_" + std::to_string(i);
                std::u16string w(s.begin(), s.end());
                // The number tells thread and step, as in 314 for thread 3 and step 14, so
                // mixed-up values show as well.
                EXPECT_EQ(OSRegSetDWord(OS_HKCU, u"Shared", w.c_str(), static_cast<XDWORD>(t * 100 + i)), OS_REG_OK);
            }
        });
    for (auto& th : aThreads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kValues; ++i) {
            std::string s = "T" + std::to_string(t) + "_" + std::to_string(i);
            std::u16string w(s.begin(), s.end());
            XDWORD dw = 0;
            EXPECT_EQ(OSRegQueryDWord(OS_HKCU, u"Shared", w.c_str(), &dw), OS_REG_OK) << s;
            EXPECT_EQ(dw, static_cast<XDWORD>(t * 100 + i));
        }
}

TEST_F(SettingsFixture, OtherProcessesShareTheStore)
{
    // Two child processes write distinct values at the same time; a third process (this
    // one) reads them all back after they ended.
    constexpr int kChildren = 2;
    constexpr int kValues = 20;
    std::vector<pid_t> aPids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Test failures recorded in a child would be lost with it, so it counts them and
            // returns the count as exit status; 20 at most fits.
            int nFailures = 0;
            for (int i = 0; i < kValues; ++i) {
                std::string s = "P" + std::to_string(c) + "_" + std::to_string(i);
                std::u16string w(s.begin(), s.end());
                if (OSRegSetDWord(OS_HKLM, u"Proc", w.c_str(), static_cast<XDWORD>(i)) != OS_REG_OK) ++nFailures;
            }
            // Leaves at once, without the exit handlers and buffered output copied from the
            // parent, and without running on into the remaining tests.
            _exit(nFailures);
        }
        aPids.push_back(pid);
    }
    for (pid_t pid : aPids) {
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        // A child killed by a signal has no valid exit status, so this is checked as well.
        EXPECT_TRUE(WIFEXITED(nStatus));
        EXPECT_EQ(WEXITSTATUS(nStatus), 0);
    }
    for (int c = 0; c < kChildren; ++c)
        for (int i = 0; i < kValues; ++i) {
            std::string s = "P" + std::to_string(c) + "_" + std::to_string(i);
            std::u16string w(s.begin(), s.end());
            // 99 lies outside the written range of 0 to 19, so an untouched result cannot pass,
            // not even for the value 0.
            XDWORD dw = 99;
            EXPECT_EQ(OSRegQueryDWord(OS_HKLM, u"Proc", w.c_str(), &dw), OS_REG_OK) << s;
            EXPECT_EQ(dw, static_cast<XDWORD>(i));
        }
}

TEST_F(SettingsFixture, AccessDenied)
{
    if (geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
    ASSERT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"A", 1), OS_REG_OK);
    // The file still exists but cannot be read, which must be reported as denied and not as a
    // missing value.
    ASSERT_EQ(chmod((m_sDir + "/HKLM.txt").c_str(), 0), 0);
    XDWORD dw = 0;
    EXPECT_EQ(OSRegQueryDWord(OS_HKLM, kKey, u"A", &dw), OS_REG_ACCESS_DENIED);
    // Without write permission on the directory no file can be created or renamed in it.
    ASSERT_EQ(chmod(m_sDir.c_str(), 0500), 0);
    EXPECT_EQ(OSRegSetDWord(OS_HKLM, kKey, u"A", 2), OS_REG_ACCESS_DENIED);
    // Gives the owner write permission back, so that the directory can be cleared later.
    chmod(m_sDir.c_str(), 0700);
}

}  // namespace
