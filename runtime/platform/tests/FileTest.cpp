// Files, directories, file times, libraries and the buffered file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformTestUtil.h"
#include "platform/GBufferedFile.h"
#include "platform/OSFile.h"
#include "platform/OSLog.h"
#include "platform/XStrings.h"
#include "streams/XTime.h"

namespace {

using plat_test::MakeTempDir;
using plat_test::Narrow;
using plat_test::Wide;

// Reads the whole file with a standard stream, so that checks do not depend on the classes under
// test. A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the file or replaces its content. The stream closes on return, so the bytes are in the
// file before the next call looks at it.
void WriteFile(const std::string& sPath, const std::string& sData)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sData;
}

// The entries of a directory (without "." and "..").
std::set<std::string> Names(const std::string& sDir)
{
    // A set makes the comparison independent of the order in which readdir gives the entries. A
    // directory that cannot be opened gives an empty set.
    std::set<std::string> aNames;
    if (DIR* d = opendir(sDir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                aNames.insert(e->d_name);
        }
        closedir(d);
    }
    return aNames;
}

// lstat looks at the name itself: a symbolic link counts as existing even when its target is
// missing. The tests on links need this, since stat would report on the target instead.
bool PathExists(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0;
}

// Each test gets its own directory.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running. With an empty m_sDir, Path("x")
        // would be "/x", and the tests would work in the root directory.
        m_sDir = MakeTempDir("plat_file");
        ASSERT_FALSE(m_sDir.empty());
    }
    std::string Path(const std::string& sName) const { return m_sDir + "/" + sName; }
    // Returns a temporary: WPath(...).c_str() is valid only until the end of the full expression,
    // so a test that needs the pointer for longer keeps the string in a variable.
    std::u16string WPath(const std::string& sName) const { return Wide(Path(sName)); }
    std::string m_sDir;
};

// Collects the platform layer's messages of the masks it listens to.
class LogCapture {
public:
    // The hook is a plain function without an object, so the mask and the lines are static and
    // shared by all captures. Only one capture should live at a time: a second one would clear the
    // first one's lines and replace its mask. Both are set up before the hook is installed, so
    // that the first message already meets the new state.
    explicit LogCapture(XDWORD dwMask)
    {
        s_dwMask = dwMask;
        s_aLines.clear();
        m_pfnOld = OSSetLogHook(&Receive);
    }
    // Puts back the hook that was installed before, so that later tests do not report into this
    // capture.
    ~LogCapture() { OSSetLogHook(m_pfnOld); }
    // Holds the mask of each accepted message in order of arrival. The text is not kept, so tests
    // can count messages but not read them.
    static std::vector<XDWORD> s_aLines;

private:
    static void Receive(XDWORD dwMask, const XCHAR*, va_list)
    {
        // One shared bit is enough: a message is recorded when its mask overlaps the mask listened
        // to.
        if ((dwMask & s_dwMask) != 0) s_aLines.push_back(dwMask);
    }
    static XDWORD s_dwMask;
    OSLogProc m_pfnOld;
};
std::vector<XDWORD> LogCapture::s_aLines;
XDWORD LogCapture::s_dwMask = 0;

// ---- OSFile ----

TEST_F(FileFixture, OpenModesOnMissingAndExistingFiles)
{
    // One open mode tried on a missing or an existing file of 100 bytes. A size of -1 means that
    // no file is there afterwards; a position of -1 stands in rows that do not open and is not
    // checked. The sizes tell truncation from refusal: mode 0 leaves an existing file with 0
    // bytes, while mode 1 fails and leaves all 100.
    struct Row {
        OSFileOpenMode nMode;
        bool bExisting;
        bool bOpens;
        XLARGE nSize;  // size after opening
        XLARGE nPos;   // position after opening
    };
    const Row aRows[] = {
        {0, false, true, 0, 0},  {0, true, true, 0, 0},     {1, false, true, 0, 0}, {1, true, false, 100, -1},
        {2, false, true, 0, 0},  {2, true, true, 100, 0},   {3, false, false, -1, -1}, {3, true, true, 100, 0},
        {4, false, true, 0, 0},  {4, true, true, 0, 0},     {5, false, false, -1, -1}, {5, true, true, 0, 0},
        {6, false, true, 0, 0},  {6, true, true, 100, 100}, {7, false, false, -1, -1}, {7, true, true, 100, 100},
        {8, false, false, -1, -1}, {8, true, false, 100, -1}, {-1, true, false, 100, -1},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE("mode " + std::to_string(r.nMode) + (r.bExisting ? " existing" : " missing"));
        std::string sPath = Path("m.bin");
        // The rows share one path, so what the row before left must go first; otherwise a
        // "missing" row would find a file.
        unlink(sPath.c_str());
        if (r.bExisting) WriteFile(sPath, std::string(100, 'x'));
        OSFile f(Wide(sPath).c_str());
        EXPECT_EQ(f.Open(OS_FILE_READWRITE, r.nMode), r.bOpens);
        EXPECT_EQ(f.IsOpened(), r.bOpens);
        struct stat st;
        // The size is taken from the file system while the file is still open, so it shows what
        // opening alone did.
        XLARGE nSize = stat(sPath.c_str(), &st) == 0 ? st.st_size : -1;
        EXPECT_EQ(nSize, r.nSize);
        if (r.bOpens) {
            // No row expects -2, so a Seek that succeeds without storing the position is noticed.
            // Moving by 0 from the current position asks for the position without changing it; the
            // append modes 6 and 7 start at 100.
            XLARGE nPos = -2;
            EXPECT_TRUE(f.Seek(0, &nPos, OS_SEEK_CURRENT));
            EXPECT_EQ(nPos, r.nPos);
            EXPECT_EQ(f.GetFileSize(), r.nSize);
        }
    }
}

TEST_F(FileFixture, ReadWriteSeekAndCounts)
{
    OSFile f;
    EXPECT_EQ(f.GetFileSize(), -1);  // closed
    // Starts at -1 to show that even the failed write on a closed file sets the count to 0.
    XLONG n = -1;
    EXPECT_FALSE(f.Write("ab", 2, &n));
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(f.Open(WPath("rw.bin").c_str(), OS_FILE_READWRITE, OS_CREATE_ALWAYS));
    EXPECT_TRUE(f.Write("hello world", 11, &n));
    EXPECT_EQ(n, 11);
    XLARGE nPos = 0;
    // The file has 11 bytes, so 5 back from the end is position 6, where "world" begins. The
    // following read asks for 16 bytes and gets those 5.
    EXPECT_TRUE(f.Seek(-5, &nPos, OS_SEEK_END));
    EXPECT_EQ(nPos, 6);
    char aBuf[16] = {};
    EXPECT_TRUE(f.Read(aBuf, 16, &n));  // a short read at the end is no error
    EXPECT_EQ(n, 5);
    EXPECT_EQ(std::string(aBuf, 5), "world");
    // At the end a read still succeeds and gives a count of 0, so a caller has to recognise the
    // end by the count and not by the result.
    EXPECT_TRUE(f.Read(aBuf, 4, &n));
    EXPECT_EQ(n, 0);
    // The position is 11 here, so going back 100 would give -89, which is refused. The next two
    // calls fail for an origin that does not exist and for a negative length.
    EXPECT_FALSE(f.Seek(-100, &nPos, OS_SEEK_CURRENT));
    EXPECT_FALSE(f.Seek(0, &nPos, 3));
    EXPECT_FALSE(f.Write("x", -1, &n));
    EXPECT_TRUE(f.IsOpened());  // failed calls leave it open
    EXPECT_TRUE(f.Flush());
    f.Close();
    EXPECT_FALSE(f.IsOpened());
    EXPECT_FALSE(f.Flush());
}

TEST_F(FileFixture, SeekBeyondFourGigabytes)
{
    OSFile f;
    ASSERT_TRUE(f.Open(WPath("big.bin").c_str(), OS_FILE_READWRITE, OS_CREATE_ALWAYS));
    XLARGE nPos = 0;
    // The target is 4294967296, one more than 32 bits can hold. The single byte written there
    // makes the size 4294967297; a position cut to 32 bits would put the byte at 0 and give a size
    // of 1.
    ASSERT_TRUE(f.Seek(0x100000000LL, &nPos, OS_SEEK_BEGIN));
    ASSERT_TRUE(f.Write("z", 1, nullptr));  // sparse file of 4 GiB + 1
    EXPECT_EQ(f.GetFileSize(), 0x100000001LL);
    // As a signed 32-bit number this position would be -1, so the check shows that it passes
    // through Seek and back in full width.
    EXPECT_TRUE(f.Seek(0xFFFFFFFFLL, &nPos, OS_SEEK_BEGIN));
    EXPECT_EQ(nPos, 0xFFFFFFFFLL);
    XLONG nLow = 0;
    EXPECT_TRUE(OSGetFileSize(f, &nLow));
    EXPECT_EQ(nLow, 1);  // the low 32 bits
}

TEST(OSFilePathTest, PathParts)
{
    // A path with the capacity of the receiving buffer in UTF-16 units, terminator included.
    // "\Storage\Data" has 13 units, so GetDir fails with a capacity of 13 and succeeds with 14.
    // Either kind of slash separates, and a path without one has an empty directory part.
    struct Row {
        const char16_t* sPath;
        XLONG nCap;
        bool bDirOk;
        const char16_t* sDir;
        bool bNameOk;
        const char16_t* sName;
    };
    const Row aRows[] = {
        {u"\\Storage\\Data\\file.txt", 64, true, u"\\Storage\\Data", true, u"file.txt"},
        {u"/Storage/Data/file.txt", 64, true, u"/Storage/Data", true, u"file.txt"},
        {u"/Storage\\Data/file.txt", 64, true, u"/Storage\\Data", true, u"file.txt"},
        {u"file.txt", 64, true, u"", true, u"file.txt"},
        {u"\\Storage\\Data\\x", 13, false, u"", true, u"x"},
        {u"\\Storage\\Data\\x", 14, true, u"\\Storage\\Data", true, u"x"},
        {u"/dir/name", 4, false, u"", false, u""},
        {u"/dir/name", 5, true, u"/dir", true, u"name"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(Narrow(r.sPath) + " cap " + std::to_string(r.nCap));
        OSFile f(r.sPath);
        // The buffer has exactly nCap units and starts without a terminator, so its text may be
        // read only after a call that succeeded and terminated it.
        std::vector<XCHAR> buf(static_cast<size_t>(r.nCap), u'?');
        EXPECT_EQ(f.GetDir(buf.data(), r.nCap), r.bDirOk);
        if (r.bDirOk) {
            EXPECT_EQ(std::u16string(buf.data()), r.sDir);
        }
        EXPECT_EQ(f.GetName(buf.data(), r.nCap), r.bNameOk);
        if (r.bNameOk) {
            EXPECT_EQ(std::u16string(buf.data()), r.sName);
        }
        // The comparison is strict because the terminator needs a unit too. Each part is judged by
        // its own length: with a capacity of 14 the directory of "\Storage\Data\x" fits, but the
        // full path of 15 units does not.
        bool bFullOk = xstrlen(r.sPath) < r.nCap;
        EXPECT_EQ(f.GetFullPath(buf.data(), r.nCap), bFullOk);
        if (bFullOk) {
            EXPECT_EQ(std::u16string(buf.data()), r.sPath);
        }
    }
    EXPECT_EQ(std::u16string(OSFile::PathSeparator()), u"/");
    EXPECT_EQ(OSFile::PathSeparatorChar(), u'/');

    // After the refusal the object holds an empty path, so the Open without a path argument has
    // nothing to open and fails as well.
    std::u16string sTooLong(300, u'a');
    OSFile f;
    EXPECT_FALSE(f.SetPathName(sTooLong.c_str()));  // refused, never cut to another file's name
    EXPECT_EQ(f.GetPathName()[0], 0);
    EXPECT_FALSE(f.Open(OS_FILE_READ, OS_OPEN_EXISTING));
}

TEST_F(FileFixture, TextCharacters)
{
    OSFile f;
    ASSERT_TRUE(f.Open(WPath("t.txt").c_str(), OS_FILE_READWRITE, OS_CREATE_ALWAYS));
    for (XCHAR c : std::u16string(u"a\n\u20AC\u00E9\u4E00")) ASSERT_TRUE(f.PutChar(c));
    f.Close();
    // Each character becomes one byte as in Windows-1252, except that a newline becomes CR LF:
    // U+20AC gives 0x80 and U+00E9 gives 0xE9. U+4E00 has no byte there and is replaced by an
    // underscore.
    EXPECT_EQ(ReadFile(Path("t.txt")), std::string("a\r\n\x80\xE9_"));

    // Open without a path uses the one kept from the first Open. Reading drops each CR, also the
    // lone one after x, and turns 0x80 back into U+20AC. The byte 0x81 has no character in
    // Windows-1252 and comes back as its own value. The end gives -1, and again on the next call.
    WriteFile(Path("t.txt"), std::string("\r\nx\r\x80\x81", 6));
    ASSERT_TRUE(f.Open(OS_FILE_READ, OS_OPEN_EXISTING));
    const XLONG aExpected[] = {u'\n', u'x', 0x20AC, 0x81, -1, -1};
    for (XLONG n : aExpected) EXPECT_EQ(f.GetChar(), n);
}

// RenameTo moves the file but leaves the object's path alone. Afterwards f still names a.txt,
// which is gone, so Exists turns false although the content lives on in b.txt.
TEST_F(FileFixture, ExistsDeleteRename)
{
    OSFile f(WPath("a.txt").c_str());
    EXPECT_FALSE(f.Exists());
    EXPECT_FALSE(f.Delete());
    WriteFile(Path("a.txt"), "A");
    WriteFile(Path("b.txt"), "B");
    EXPECT_TRUE(f.Exists());
    EXPECT_TRUE(f.RenameTo(WPath("b.txt").c_str()));  // replaces b.txt
    EXPECT_EQ(std::u16string(f.GetPathName()), WPath("a.txt"));  // keeps the old path
    EXPECT_FALSE(f.Exists());
    EXPECT_EQ(ReadFile(Path("b.txt")), "A");
    OSFile dir(Wide(m_sDir).c_str());
    EXPECT_FALSE(dir.Exists());  // a directory is not a file
    OSFile b(WPath("b.txt").c_str());
    EXPECT_TRUE(b.Delete());
    EXPECT_FALSE(PathExists(Path("b.txt")));
}

TEST_F(FileFixture, TemporaryFilesAreNewPrivateAndNamedOrv)
{
    std::set<std::string> aNames;
    for (int i = 0; i < 3; ++i) {
        OSFile f;
        // The last argument decides whether the file stays open. In the third round it does not,
        // but the empty file must still exist, since its presence is what reserves the name.
        ASSERT_TRUE(f.CreateTemporary(Wide(m_sDir).c_str(), OS_FILE_READWRITE, i != 2));
        EXPECT_EQ(f.IsOpened(), i != 2);
        std::string sPath = Narrow(f.GetPathName());
        std::string sName = sPath.substr(sPath.rfind('/') + 1);
        EXPECT_EQ(sPath.substr(0, m_sDir.size() + 1), m_sDir + "/");
        // "ORV" and ".TMP" make 7 characters, so a longer name has at least one character between
        // them.
        ASSERT_GT(sName.size(), 7u);
        EXPECT_EQ(sName.substr(0, 3), "ORV");
        EXPECT_EQ(sName.substr(sName.size() - 4), ".TMP");
        // From index 3 on, the first character that is no digit must be the dot of ".TMP". For
        // "ORV12.TMP" that is index 5, which is the length 9 less 4.
        EXPECT_EQ(sName.find_first_not_of("0123456789", 3), sName.size() - 4);
        struct stat st;
        ASSERT_EQ(stat(sPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        aNames.insert(sName);
    }
    EXPECT_EQ(aNames.size(), 3u);
}

TEST_F(FileFixture, TemporaryFileNeverOpensAnExistingName)
{
    // Every candidate name exists as a link to one victim file: creation must fail
    // without touching the victim (O_EXCL | O_NOFOLLOW).
    std::string sVictim = Path("victim");
    WriteFile(sVictim, "keep");
    // Sets the mode outright, because the one WriteFile gives depends on the umask. It differs
    // from the 0600 of temporary files, so a creation that went through a link and changed the
    // mode would show.
    ASSERT_EQ(chmod(sVictim.c_str(), 0644), 0);
    std::string sTmp = Path("tmp");
    ASSERT_EQ(mkdir(sTmp.c_str(), 0700), 0);
    // The links take every number from 1 to 65535, so no free name of the form "ORV<n>.TMP" in
    // that range is left to fall back on.
    for (int n = 1; n <= 65535; ++n)
        ASSERT_EQ(symlink(sVictim.c_str(), (sTmp + "/ORV" + std::to_string(n) + ".TMP").c_str()), 0);
    OSFile f;
    EXPECT_FALSE(f.CreateTemporary(Wide(sTmp).c_str(), OS_FILE_READWRITE, true));
    EXPECT_FALSE(f.IsOpened());
    EXPECT_EQ(ReadFile(sVictim), "keep");
    struct stat st;
    ASSERT_EQ(stat(sVictim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // mode untouched
    // Clears the links away before the fixture's directory is left behind; the victim they point
    // to has to survive this too.
    OSDirInfo::RemoveDir(Wide(sTmp).c_str(), true, false);
    EXPECT_EQ(ReadFile(sVictim), "keep");
}

// An unnamed file shows nothing in its directory until it is published, then replaces the
// target in one step and stays open.
TEST_F(FileFixture, UnnamedFileAppearsOnlyWhenPublished)
{
    WriteFile(Path("target"), "old");
    OSFile f;
    if (!f.CreateUnnamed(Wide(m_sDir).c_str()))
        GTEST_SKIP() << "the file system has no unnamed files";
    ASSERT_TRUE(f.Write("new data", 8, nullptr));
    EXPECT_EQ(Names(m_sDir), std::set<std::string>({"target"}));
    // The content is flushed before the file gets its name. Keep this order: once published, the
    // name replaces the old target at once.
    ASSERT_TRUE(f.Flush());
    ASSERT_TRUE(f.PublishAs(Wide(m_sDir).c_str(), WPath("target").c_str()));
    EXPECT_TRUE(f.IsOpened());
    // Publishing gives the object the target's path, which it did not have while the file was
    // unnamed.
    EXPECT_EQ(Narrow(f.GetPathName()), Path("target"));
    f.Close();
    EXPECT_EQ(ReadFile(Path("target")), "new data");
    struct stat st {};
    ASSERT_EQ(stat(Path("target").c_str(), &st), 0);
    // The file comes with its own mode of 0600, whatever mode the umask gave the old target.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Names(m_sDir), std::set<std::string>({"target"}));
    // A file that was never opened has nothing to publish.
    OSFile closed;
    EXPECT_FALSE(closed.PublishAs(Wide(m_sDir).c_str(), WPath("other").c_str()));
}

// Only the runtime's own stale temporary files go: "ORV<n>.TMP" regular files, n 1..65535.
TEST_F(FileFixture, StaleTemporaryFilesAreRemoved)
{
    // Both ends of the number range and one value inside it.
    for (const char* s : {"ORV1.TMP", "ORV65535.TMP", "ORV42.TMP"})
        WriteFile(Path(s), "partial");
    // Each name misses the pattern in one respect: 0 and 65536 lie outside the range, 01 has a
    // leading zero, and the others have a lower-case ending, something in front, something behind,
    // no number or another form altogether.
    const std::vector<std::string> aKept = {"ORV0.TMP", "ORV65536.TMP", "ORV01.TMP", "ORV7.tmp", "XORV7.TMP",
                                            "ORV7.TMP.bak", "ORV.TMP", "keep.txt"};
    for (const std::string& s : aKept)
        WriteFile(Path(s), "other");
    WriteFile(Path("victim"), "keep");
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("ORV9.TMP").c_str()), 0);  // a link is not ours
    ASSERT_EQ(mkdir(Path("ORV8.TMP").c_str(), 0700), 0);                      // nor a directory
    // The result is the number of files removed. It differs from the -1 for a directory that
    // cannot be read, which is checked at the end; 0 would mean that nothing stale was found.
    EXPECT_EQ(OSRemoveStaleTemporaries(Wide(m_sDir).c_str()), 3);
    for (const char* s : {"ORV1.TMP", "ORV65535.TMP", "ORV42.TMP"})
        EXPECT_FALSE(PathExists(Path(s))) << s;
    for (const std::string& s : aKept)
        EXPECT_TRUE(PathExists(Path(s))) << s;
    EXPECT_TRUE(PathExists(Path("ORV9.TMP")));
    EXPECT_TRUE(PathExists(Path("ORV8.TMP")));
    EXPECT_EQ(ReadFile(Path("victim")), "keep");
    EXPECT_EQ(OSRemoveStaleTemporaries(WPath("missing").c_str()), -1);
}

TEST_F(FileFixture, TemporaryFileInTheTemporaryDirectory)
{
    const char* sOld = getenv("TMPDIR");
    // Copies the value, because the setenv below may make the pointer from getenv invalid.
    // Afterwards sOld only tells whether the variable was set at all, so that an unset one is
    // unset again and not left empty.
    std::string sSaved = sOld != nullptr ? sOld : "";
    setenv("TMPDIR", m_sDir.c_str(), 1);
    OSFile f;
    // The checks up to the restoring of TMPDIR are EXPECT and not ASSERT: an early return would
    // leave the changed variable to the tests that follow.
    EXPECT_TRUE(f.CreateTemporary(OS_FILE_WRITE, true));
    EXPECT_EQ(Narrow(f.GetPathName()).substr(0, m_sDir.size()), m_sDir);
    // A slash and 250 letters make 251 units, above the limit of 242 that still leaves room for a
    // file name.
    setenv("TMPDIR", ("/" + std::string(250, 'd')).c_str(), 1);
    OSFile g;
    EXPECT_FALSE(g.CreateTemporary(OS_FILE_WRITE, true));  // 243 units or more: refused
    if (sOld != nullptr)
        setenv("TMPDIR", sSaved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// ---- Directories ----

TEST_F(FileFixture, MakeDir)
{
    // Listens to messages with bit 0x1 for the rest of the test. The count of lines below is
    // therefore the total since this point, and the single line belongs to the one refused call
    // before it.
    LogCapture log(0x1);
    std::u16string sDir = WPath("d");
    EXPECT_TRUE(OSDirInfo::MakeDir(sDir.c_str(), false));
    EXPECT_TRUE(OSDirInfo::MakeDir(sDir.c_str(), true));
    EXPECT_TRUE(LogCapture::s_aLines.empty());  // an accepted existing directory prints nothing
    EXPECT_FALSE(OSDirInfo::MakeDir(sDir.c_str(), false));
    EXPECT_EQ(LogCapture::s_aLines.size(), 1u);
    WriteFile(Path("file"), "f");
    EXPECT_FALSE(OSDirInfo::MakeDir(WPath("file").c_str(), true));  // a file is no directory
    // Only the last directory of a path is created; a missing parent makes the call fail.
    EXPECT_FALSE(OSDirInfo::MakeDir(WPath("missing/sub").c_str(), true));
}

TEST_F(FileFixture, RemoveDirRecursiveAndKeep)
{
    // The round without keeping comes first and removes the directory, so that mkdir can create
    // the same path again in the second round.
    for (bool bKeep : {false, true}) {
        SCOPED_TRACE(bKeep ? "keep" : "remove");
        std::string sTop = Path("top");
        ASSERT_EQ(mkdir(sTop.c_str(), 0755), 0);
        WriteFile(sTop + "/file.txt", "1");
        ASSERT_EQ(mkdir((sTop + "/sub").c_str(), 0755), 0);
        WriteFile(sTop + "/sub/inner.txt", "2");
        // Without the recursive flag a directory with content is refused, and the content must
        // stay for the recursive call that follows.
        EXPECT_FALSE(OSDirInfo::RemoveDir(Wide(sTop).c_str(), false, false));  // not empty
        EXPECT_TRUE(OSDirInfo::RemoveDir(Wide(sTop).c_str(), true, bKeep));
        EXPECT_FALSE(PathExists(sTop + "/file.txt"));
        EXPECT_FALSE(PathExists(sTop + "/sub"));
        EXPECT_EQ(PathExists(sTop), bKeep);
        if (bKeep) {
            // Plain removal works only on an empty directory, so this also proves that the
            // recursive call emptied the one it kept.
            EXPECT_TRUE(OSDirInfo::RemoveDir(Wide(sTop).c_str(), false, false));
        }
    }
    EXPECT_FALSE(OSDirInfo::RemoveDir(WPath("none").c_str(), true, false));
    EXPECT_FALSE(OSDirInfo::RemoveDir(WPath("none").c_str(), false, false));
}

TEST_F(FileFixture, RemoveDirNeverFollowsSymbolicLinks)
{
    std::string sOutside = Path("outside");
    ASSERT_EQ(mkdir(sOutside.c_str(), 0755), 0);
    WriteFile(sOutside + "/precious.txt", "p");
    WriteFile(Path("lonely.txt"), "l");
    std::string sTop = Path("top");
    ASSERT_EQ(mkdir(sTop.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((sTop + "/deep").c_str(), 0755), 0);
    // The links cover a directory, the same directory from one level deeper, a file and a target
    // that does not exist. The links themselves have to be deleted, as otherwise top would not be
    // empty and could not go, but nothing behind them may be touched.
    ASSERT_EQ(symlink(sOutside.c_str(), (sTop + "/link").c_str()), 0);
    ASSERT_EQ(symlink(sOutside.c_str(), (sTop + "/deep/link").c_str()), 0);
    ASSERT_EQ(symlink(Path("lonely.txt").c_str(), (sTop + "/filelink").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (sTop + "/dangling").c_str()), 0);

    EXPECT_TRUE(OSDirInfo::RemoveDir(Wide(sTop).c_str(), true, false));
    EXPECT_FALSE(PathExists(sTop));
    EXPECT_EQ(ReadFile(sOutside + "/precious.txt"), "p");
    EXPECT_EQ(ReadFile(Path("lonely.txt")), "l");

    // A link given as the directory itself is not entered either.
    ASSERT_EQ(symlink(sOutside.c_str(), Path("dirlink").c_str()), 0);
    EXPECT_FALSE(OSDirInfo::RemoveDir(WPath("dirlink").c_str(), true, false));
    EXPECT_EQ(ReadFile(sOutside + "/precious.txt"), "p");
}

// The runtime's own files and directories are refused wherever a client's name meets them: as
// the leaf, as a directory on the way, and the settings store's directory also as the base. A
// registered path is read at every check, so a path set later counts at once.
TEST_F(FileFixture, OwnFilesAreRefusedOnTheWayAndAtTheEnd)
{
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("sub/pack.orv").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("settings").c_str(), 0700), 0);
    WriteFile(Path("sub/users.dat"), "u");
    WriteFile(Path("settings/HKLM.txt"), "s");
    const char* sOldSettings = getenv("ORV_SETTINGS_DIR");
    const std::string sSavedSettings = sOldSettings != nullptr ? sOldSettings : "";
    setenv("ORV_SETTINGS_DIR", Path("settings").c_str(), 1);
    // Static because the registration keeps the address and not a copy: text written into the
    // buffer later changes the answer. The buffer must therefore outlive the test. It is empty
    // when registered, so it matches nothing at first.
    static XCHAR s_sUsers[OS_PATH_SIZE] = {};
    OSAddOwnPath(s_sUsers);
    struct Case {
        const char* sBase;  // under the test's directory ("": the directory itself)
        const char* sRel;
        bool bOwn;
    };
    const Case aCases[] = {
        {"", "sub/users.dat", false},          // not registered yet
        {"", "sub/pack.orv/x.txt", true},      // a directory on the way with an own name
        {"", "sub/PACK.ORV", true},            // the same as the leaf, in another case
        {"", "settings/HKLM.txt", true},       // the settings store's directory on the way
        {"settings", "HKLM.txt", true},        // ... and as the base
        {"", "sub/missing/x.orv", false},      // stops at the missing directory first
        {"", "sub/plain.txt", false},
    };
    for (const Case& k : aCases) {
        const std::u16string sBase = Wide(k.sBase[0] != 0 ? Path(k.sBase) : m_sDir);
        EXPECT_EQ(OSIsOwnFileBeneath(sBase.c_str(), Wide(k.sRel).c_str()), k.bOwn) << k.sBase << " " << k.sRel;
        OSFile f;
        // Only refusals are checked by opening. A name that is not the runtime's own may still
        // fail to open for another reason, as sub/plain.txt would, because that file is never
        // created.
        if (k.bOwn) {
            EXPECT_FALSE(f.OpenBeneath(sBase.c_str(), Wide(k.sRel).c_str(), OS_FILE_READ, OS_OPEN_EXISTING)) << k.sRel;
        }
    }
    xstrcpy(s_sUsers, OS_PATH_SIZE, WPath("sub/users.dat").c_str());
    EXPECT_TRUE(OSIsOwnFileBeneath(Wide(m_sDir).c_str(), u"sub/users.dat"));
    OSFile f;
    EXPECT_FALSE(f.OpenBeneath(Wide(m_sDir).c_str(), u"sub/users.dat", OS_FILE_READ, OS_OPEN_EXISTING));
    // Emptying the buffer withdraws the path: the same file opens again, and the entry that stays
    // registered refuses nothing in later tests.
    s_sUsers[0] = 0;
    EXPECT_TRUE(f.OpenBeneath(Wide(m_sDir).c_str(), u"sub/users.dat", OS_FILE_READ, OS_OPEN_EXISTING));
    if (sOldSettings != nullptr)
        setenv("ORV_SETTINGS_DIR", sSavedSettings.c_str(), 1);
    else
        unsetenv("ORV_SETTINGS_DIR");
}

// A regular file with more than one link is refused in every mode, as a symbolic link is: its
// other name may lie outside the directory. A truncating mode leaves it as it was; once the
// other name is gone the file opens again.
TEST_F(FileFixture, HardLinkedFilesAreNeverOpenedBeneath)
{
    ASSERT_EQ(mkdir(Path("inside").c_str(), 0700), 0);
    WriteFile(Path("outside.txt"), "secret");
    ASSERT_EQ(link(Path("outside.txt").c_str(), Path("inside/hard.txt").c_str()), 0);
    const std::u16string sBase = WPath("inside");
    // Counts through the open modes as integers, so the constants between these two have to stay
    // consecutive for every mode to be tried.
    for (OSFileOpenMode nMode = OS_CREATE_ALWAYS; nMode <= OS_OPEN_APPEND_EXISTING; ++nMode) {
        for (OSFileReadWriteMode nRW : {OS_FILE_READ, OS_FILE_WRITE, OS_FILE_READWRITE}) {
            SCOPED_TRACE(std::to_string(nMode) + " " + std::to_string(nRW));
            OSFile f;
            EXPECT_FALSE(f.OpenBeneath(sBase.c_str(), u"hard.txt", nRW, nMode));
            EXPECT_FALSE(f.IsOpened());
            EXPECT_EQ(ReadFile(Path("outside.txt")), "secret");
        }
    }
    ASSERT_EQ(unlink(Path("outside.txt").c_str()), 0);
    OSFile f;
    EXPECT_TRUE(f.OpenBeneath(sBase.c_str(), u"hard.txt", OS_FILE_READ, OS_OPEN_EXISTING));
}

// The one rule for names from clients and the form OSClientFileName gives an accepted name.
TEST(OSFileNameTest, ClientFileNames)
{
    // A case gives the name, whether only one component is allowed, and the expected relative
    // form. Accepted names come back with "/" as the separator and without "." components. With
    // bOneComponent any separator refuses the name, so even "./a.txt" fails, although it would
    // shrink to a single component.
    struct Case {
        const char16_t* sName;
        bool bOneComponent;
        const char16_t* sRel;  // null: refused
    };
    const Case aCases[] = {
        {u"a.txt", false, u"a.txt"},
        {u"sub\\a.txt", false, u"sub/a.txt"},
        {u"./sub/./a.txt", false, u"sub/a.txt"},
        {u".hidden", false, u".hidden"},
        {u"a b", false, u"a b"},
        {u"sub/a.txt", true, nullptr},
        {u"./a.txt", true, nullptr},
        {u"a.txt.", false, nullptr},
        {u"a.txt ", false, nullptr},
        {u"dir./a.txt", false, nullptr},
        {u"dir /a.txt", false, nullptr},
        {u"a\x7f" u"b", false, nullptr},
        {u"a\x1f" u"b", false, nullptr},
        {u"C:a.txt", false, nullptr},
        {u"..", false, nullptr},
        {u"a/../b", false, nullptr},
        {u".", false, nullptr},
        {u"/a", false, nullptr},
        {u"a//b", false, nullptr},
        {u"", false, nullptr},
    };
    for (const Case& k : aCases) {
        SCOPED_TRACE(Narrow(k.sName));
        XCHAR sRel[OS_PATH_SIZE];
        EXPECT_EQ(OSClientFileName(k.sName, sRel, OS_PATH_SIZE, k.bOneComponent), k.sRel != nullptr);
        // sRel starts uninitialised, so a refusal must leave it as a terminated empty text for
        // this comparison to be defined.
        EXPECT_EQ(std::u16string(sRel), k.sRel != nullptr ? k.sRel : u"");
    }
    // A name that does not fit is refused, never cut.
    XCHAR sSmall[6];
    // Six units hold five characters and the terminator: "abcde" fits and "abcdef" does not.
    EXPECT_FALSE(OSClientFileName(u"abcdef", sSmall, 6));
    EXPECT_TRUE(OSClientFileName(u"abcde", sSmall, 6));
}

TEST_F(FileFixture, DirectoryListing)
{
    WriteFile(Path("a.txt"), "12345");
    WriteFile(Path(".hidden"), "");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Path("sub").c_str(), Path("ln").c_str()), 0);
    OSDirInfo di;
    EXPECT_FALSE(di.Next());  // no listing yet
    ASSERT_TRUE(di.Open(Wide(m_sDir).c_str()));
    // Before First is called, the object describes the opened directory itself.
    EXPECT_TRUE(di.IsDirectory());
    std::set<std::string> aSeen;
    // First starts the listing and Next goes on until it returns false; the getters then describe
    // the entry reached last.
    for (bool b = di.First(); b; b = di.Next()) {
        std::string sName = Narrow(di.GetName());
        aSeen.insert(sName);
        if (sName == "a.txt") {
            EXPECT_TRUE(di.IsFile());
            EXPECT_EQ(di.GetSize(), 5u);
        } else if (sName == "sub") {
            EXPECT_TRUE(di.IsDirectory());
        } else if (sName == "ln") {
            EXPECT_TRUE(di.IsFile());  // the link itself, not followed
            EXPECT_TRUE(di.IsSymLink());
        } else if (sName == ".hidden") {
            EXPECT_TRUE(di.IsHidden());
        }
    }
    // The comparison is exact, so it also shows that "." and ".." are not listed.
    EXPECT_EQ(aSeen, (std::set<std::string>{"a.txt", ".hidden", "sub", "ln"}));
    di.Close();
    OSDirInfo none;
    EXPECT_FALSE(none.Open(WPath("missing").c_str()));
    OSDirInfo empty;
    ASSERT_TRUE(empty.Open(WPath("sub").c_str()));
    // An empty directory opens normally but has no first entry, so this loop form needs no special
    // case for it.
    EXPECT_FALSE(empty.First());
}

TEST_F(FileFixture, SyncDirectories)
{
    EXPECT_TRUE(OSDirInfo::SyncDir(Wide(m_sDir).c_str()));
    EXPECT_FALSE(OSDirInfo::SyncDir(WPath("missing").c_str()));
    std::u16string sFile = WPath("x.txt");
    // x.txt does not exist; only the directory part of the path has to.
    EXPECT_TRUE(OSDirInfo::SyncParentDir(sFile.c_str()));
    EXPECT_EQ(sFile, WPath("x.txt"));  // the caller's text is not changed
    // Such a name has no directory part to cut off and must still succeed.
    EXPECT_TRUE(OSDirInfo::SyncParentDir(u"name-without-separator"));
}

// ---- Atomic replacement ----

TEST_F(FileFixture, AtomicReplaceKeepsModeAndLeavesNoTemporary)
{
    std::string sPath = Path("cfg.bin");
    ASSERT_TRUE(OSAtomicReplace(Wide(sPath).c_str(), "first", 5));
    struct stat st;
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 0640 differs from the 0600 of a newly created file, so the second replacement shows whether
    // the old file's mode was carried over.
    ASSERT_EQ(chmod(sPath.c_str(), 0640), 0);
    ASSERT_TRUE(OSAtomicReplace(Wide(sPath).c_str(), "second!", 7));
    EXPECT_EQ(ReadFile(sPath), "second!");
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    OSDirInfo di;
    ASSERT_TRUE(di.Open(Wide(m_sDir).c_str()));
    int nEntries = 0;
    for (bool b = di.First(); b; b = di.Next()) ++nEntries;
    // One entry means that only cfg.bin is left after two replacements.
    EXPECT_EQ(nEntries, 1);
    EXPECT_FALSE(OSAtomicReplace(WPath("missing/x").c_str(), "x", 1));
    EXPECT_FALSE(OSAtomicReplace(Wide(sPath).c_str(), "x", -1));
}

// ---- File times and sizes ----

TEST_F(FileFixture, FileTimes)
{
    std::string sPath = Path("t.bin");
    WriteFile(sPath, "123");
    std::u16string wPath = Wide(sPath);
    // A date with the expected result and the nanoseconds read back. Times are rounded to whole
    // milliseconds: 999400000 ns becomes 999 ms, while 999600000 ns would become 1000 ms and is
    // refused instead of carried into the next second. Dates that do not exist are refused as
    // well, such as 29 February 2023 or hour 24.
    struct Row {
        _OSDT dt;
        bool bOk;
        XDWORD dwNanoBack;  // nanoseconds read back
    };
    const Row aRows[] = {
        {{2014, 7, 12, 13, 41, 54, 123000000}, true, 123000000},
        {{2014, 7, 12, 13, 41, 54, 999400000}, true, 999000000},
        {{2014, 7, 12, 13, 41, 54, 999600000}, false, 0},  // rounds to 1000 ms
        {{2024, 2, 29, 23, 59, 59, 0}, true, 0},
        {{2023, 2, 29, 0, 0, 0, 0}, false, 0},
        {{2014, 13, 1, 0, 0, 0, 0}, false, 0},
        {{2014, 7, 12, 24, 0, 0, 0}, false, 0},
        {{2014, 7, 0, 0, 0, 0, 0}, false, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(std::to_string(r.dt.wYear) + "-" + std::to_string(r.dt.wMonth) + "-" +
                     std::to_string(r.dt.wDay) + " ns " + std::to_string(r.dt.dwNanoSec));
        EXPECT_EQ(OSSetFileTime(wPath.c_str(), &r.dt), r.bOk);
        if (!r.bOk) continue;
        _OSDT back{};
        ASSERT_TRUE(OSGetFileTime(wPath.c_str(), &back));
        EXPECT_EQ(back.wYear, r.dt.wYear);
        EXPECT_EQ(back.wMonth, r.dt.wMonth);
        EXPECT_EQ(back.wDay, r.dt.wDay);
        EXPECT_EQ(back.wHour, r.dt.wHour);
        EXPECT_EQ(back.wMinute, r.dt.wMinute);
        EXPECT_EQ(back.wSecond, r.dt.wSecond);
        EXPECT_EQ(back.dwNanoSec, r.dwNanoBack);
    }
    // 2014-07-12 13:41:54 UTC is 1405172514 s after 1970.
    struct stat st;
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    // The four refused rows after the leap day must not have changed the time, or this value would
    // differ.
    EXPECT_EQ(st.st_mtim.tv_sec, 1709251199);  // the last row that succeeded: 2024-02-29 23:59:59
    _OSDT dt{2014, 7, 12, 13, 41, 54, 0};
    OSFile f(wPath.c_str());
    ASSERT_TRUE(f.Open(OS_FILE_READWRITE, OS_OPEN_EXISTING));
    // From here on the overloads taking an open file are used; they have to agree with the ones
    // taking a path.
    ASSERT_TRUE(OSSetFileTime(f, &dt));
    ASSERT_EQ(stat(sPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1405172514);
    _OSDT back{};
    EXPECT_TRUE(OSGetFileTime(f, &back));
    EXPECT_EQ(back.wHour, 13);
    XLONG nSize = 0;
    EXPECT_TRUE(OSGetFileSize(wPath.c_str(), &nSize));
    EXPECT_EQ(nSize, 3);
    EXPECT_FALSE(OSGetFileSize(WPath("missing").c_str(), &nSize));
    EXPECT_FALSE(OSGetFileTime(WPath("missing").c_str(), &back));
    EXPECT_FALSE(OSSetFileTime(WPath("missing").c_str(), &dt));
}

// ---- Libraries and memory ----

TEST(OSLibraryTest, LoadLookUpFree)
{
    // Starts at -1 so that the check for 0 proves that success stores a code too.
    XLONG nErr = -1;
    void* h = OSLoadLibrary(u"libm.so.6", 0, &nErr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(nErr, 0);
    using CosFn = double (*)(double);
    // The address looked up carries no type, so the cast has to name the exact signature of cos; a
    // call through a different one would be undefined.
    auto pfnCos = reinterpret_cast<CosFn>(OSGetProcAddress(h, u"cos"));
    ASSERT_NE(pfnCos, nullptr);
    EXPECT_EQ(pfnCos(0.0), 1.0);
    EXPECT_EQ(OSGetProcAddress(h, u"no_such_function_here"), nullptr);
    EXPECT_TRUE(OSFreeLibrary(h));

    EXPECT_EQ(OSLoadLibrary(u"/nonexistent/libnothing.so", 0, &nErr), nullptr);
    EXPECT_NE(nErr, 0);
    // Neither a null name nor a null error pointer may crash the call.
    EXPECT_EQ(OSLoadLibrary(nullptr, 0, nullptr), nullptr);
    EXPECT_FALSE(OSFreeLibrary(nullptr));

    void* p = newPerm(100);
    ASSERT_NE(p, nullptr);
    deletePerm(p);
}

// ---- Buffered file ----

std::string Pattern(size_t n)
{
    // Repeats the 23 letters A to W. As 23 does not divide the buffer size of 4096 (the remainder
    // is 2), data shifted by a whole buffer would not match its expected place.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
    return s;
}

// Asks the descriptor for its position without moving it. This is where the system stands, which
// buffering lets differ from the logical position that Seek reports.
off_t PlatformPosition(const OSFile& f)
{
    return lseek(f.GetHandle(), 0, SEEK_CUR);
}

TEST_F(FileFixture, BufferedSmallWritesGoOutInWholeBuffers)
{
    std::string sPath = Path("w.bin");
    GBufferedFile f;
    ASSERT_TRUE(f.Open(Wide(sPath).c_str(), OS_FILE_READWRITE, OS_CREATE_ALWAYS));
    std::string sData = Pattern(10000);
    for (int i = 0; i < 100; ++i) {
        XLONG n = 0;
        ASSERT_TRUE(f.Write(sData.data() + i * 100, 100, &n));
        ASSERT_EQ(n, 100);
    }
    // ReadFile opens the file separately and sees only what has left the buffer. Of the 10000
    // bytes, 1808 are still pending. 4096 is no multiple of 100, so a write that crosses the end
    // of the buffer is split between two buffers.
    EXPECT_EQ(ReadFile(sPath).size(), 8192u);  // two writes of 4096, the rest pending
    EXPECT_TRUE(f.Flush());
    EXPECT_EQ(ReadFile(sPath), sData);
    XLONG n = 0;
    ASSERT_TRUE(f.Write(sData.data(), 3000, &n));  // fits the empty buffer
    EXPECT_EQ(n, 3000);
    // The size is unchanged, since the 3000 bytes are only in the buffer.
    EXPECT_EQ(ReadFile(sPath).size(), 10000u);
    ASSERT_TRUE(f.Write(sData.data(), 5000, &n));  // 2048 and more that do not fit: pending bytes, then direct
    EXPECT_EQ(n, 5000);
    // 10000 and the 3000 pending and the new 5000 make 18000, so nothing is held back after the
    // large write.
    EXPECT_EQ(ReadFile(sPath).size(), 18000u);
    ASSERT_TRUE(f.Write("tail", 4, &n));
    f.Close();  // writes pending bytes
    EXPECT_EQ(ReadFile(sPath), sData + sData.substr(0, 3000) + sData.substr(0, 5000) + "tail");
}

TEST_F(FileFixture, BufferedShortReadsAtTheEnd)
{
    std::string sPath = Path("r.bin");
    std::string sData = Pattern(25);
    WriteFile(sPath, sData);
    for (bool bWithCount : {true, false}) {
        SCOPED_TRACE(bWithCount ? "with count" : "without count");
        GBufferedFile f;
        ASSERT_TRUE(f.Open(Wide(sPath).c_str(), OS_FILE_READ, OS_OPEN_EXISTING));
        char aBuf[10];
        XLONG n = 0;
        const XLONG aCounts[] = {10, 10, 5};
        for (int i = 0; i < 3; ++i) {
            bool bOk = f.Read(aBuf, 10, bWithCount ? &n : nullptr);
            // The third read finds only 5 of the 10 bytes. With a count that is a success, as the
            // caller can see it; without one it must fail, because nothing else would tell the
            // caller that the data is short.
            EXPECT_EQ(bOk, i < 2 || bWithCount);
            if (bWithCount) {
                EXPECT_EQ(n, aCounts[i]);
                EXPECT_EQ(std::string(aBuf, static_cast<size_t>(n)), sData.substr(static_cast<size_t>(i) * 10, static_cast<size_t>(n)));
            }
        }
    }
}

TEST_F(FileFixture, BufferedReadsAcrossTheBufferKeepOrder)
{
    std::string sPath = Path("r.bin");
    std::string sData = Pattern(20000);
    WriteFile(sPath, sData);
    GBufferedFile f;
    ASSERT_TRUE(f.Open(Wide(sPath).c_str(), OS_FILE_READ, OS_OPEN_EXISTING));
    std::vector<char> buf(8000);
    XLONG n = 0;
    size_t nAt = 0;
    // 10 then 4090 (more than is left in the buffer), then 6000 (more than a buffer holds).
    for (XLONG nAsk : {10, 4090, 6000, 100}) {
        ASSERT_TRUE(f.Read(buf.data(), nAsk, &n));
        ASSERT_EQ(n, nAsk);
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), sData.substr(nAt, static_cast<size_t>(n))) << nAsk;
        nAt += static_cast<size_t>(n);
    }
    XLARGE nPos = 0;
    ASSERT_TRUE(f.Seek(0, &nPos, OS_SEEK_CURRENT));
    // The logical position is 10200, however far the buffer has read ahead.
    EXPECT_EQ(nPos, static_cast<XLARGE>(nAt));
}

TEST_F(FileFixture, BufferedSeekInsideTheReadBuffer)
{
    std::string sPath = Path("s.bin");
    std::string sData = Pattern(10000);
    WriteFile(sPath, sData);
    GBufferedFile f;
    ASSERT_TRUE(f.Open(Wide(sPath).c_str(), OS_FILE_READ, OS_OPEN_EXISTING));
    char aBuf[10];
    ASSERT_TRUE(f.Read(aBuf, 10, nullptr));
    off_t nPlatform = PlatformPosition(f);
    // Asking for 10 bytes fetched a whole buffer. From here on a change of this position shows
    // that a seek went to the system.
    EXPECT_EQ(nPlatform, 4096);
    XLARGE nPos = 0;
    EXPECT_TRUE(f.Seek(-5, &nPos, OS_SEEK_CURRENT));
    EXPECT_EQ(nPos, 5);
    EXPECT_EQ(PlatformPosition(f), nPlatform);  // served inside the buffer
    // Position 4000 and the 10 bytes read there lie within the buffered range of 0 to 4095, so
    // moving the logical position is enough.
    EXPECT_TRUE(f.Seek(4000, &nPos, OS_SEEK_BEGIN));
    EXPECT_EQ(nPos, 4000);
    EXPECT_EQ(PlatformPosition(f), nPlatform);
    ASSERT_TRUE(f.Read(aBuf, 10, nullptr));
    EXPECT_EQ(std::string(aBuf, 10), sData.substr(4000, 10));
    EXPECT_TRUE(f.Seek(9000, &nPos, OS_SEEK_BEGIN));  // outside: the platform moves
    EXPECT_EQ(nPos, 9000);
    ASSERT_TRUE(f.Read(aBuf, 10, nullptr));
    EXPECT_EQ(std::string(aBuf, 10), sData.substr(9000, 10));
    EXPECT_TRUE(f.Seek(-10, &nPos, OS_SEEK_END));
    EXPECT_EQ(nPos, 9990);
    EXPECT_EQ(f.GetFileSize(), 10000);
}

TEST_F(FileFixture, BufferedWriteAfterReadLandsAtTheLogicalPosition)
{
    std::string sPath = Path("f1.bin");
    std::string sData(100, 'a');
    WriteFile(sPath, sData);
    GBufferedFile f;
    ASSERT_TRUE(f.Open(Wide(sPath).c_str(), OS_FILE_READWRITE, OS_OPEN_EXISTING));
    char aBuf[10];
    ASSERT_TRUE(f.Read(aBuf, 10, nullptr));
    XLONG n = 0;
    // The first read took the whole file of 100 bytes into the buffer, so the system stands at 100
    // while the logical position is 10. The write must go to 10; without moving back first it
    // would append and give 105 bytes.
    ASSERT_TRUE(f.Write("XXXXX", 5, &n));
    EXPECT_EQ(n, 5);
    ASSERT_TRUE(f.Read(aBuf, 5, nullptr));  // reading on sees the bytes after them
    EXPECT_EQ(std::string(aBuf, 5), "aaaaa");
    f.Close();
    std::string sExpected = sData;
    sExpected.replace(10, 5, "XXXXX");
    EXPECT_EQ(ReadFile(sPath), sExpected);
}

TEST_F(FileFixture, BufferedReadAfterWriteSeesTheBytes)
{
    GBufferedFile f;
    ASSERT_TRUE(f.Open(WPath("rw.bin").c_str(), OS_FILE_READWRITE, OS_CREATE_ALWAYS));
    ASSERT_TRUE(f.Write("0123456789", 10, nullptr));
    XLARGE nPos = 0;
    // The ten bytes are fewer than a buffer and may still be pending, yet the seek, the read and
    // the size must all take them into account.
    ASSERT_TRUE(f.Seek(2, &nPos, OS_SEEK_BEGIN));
    EXPECT_EQ(nPos, 2);
    char aBuf[4];
    XLONG n = 0;
    ASSERT_TRUE(f.Read(aBuf, 4, &n));
    EXPECT_EQ(std::string(aBuf, 4), "2345");
    EXPECT_EQ(f.GetFileSize(), 10);
}

TEST_F(FileFixture, OpenExSearchList)
{
    ASSERT_EQ(mkdir(Path("A").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("B").c_str(), 0755), 0);
    WriteFile(Path("B/f.txt"), "in B");
    WriteFile(Path("B/g.dat"), "g");
    // Directories are separated by semicolons. The second ends in a slash and the first does not;
    // the paths found must have exactly one separator either way.
    std::u16string sList = WPath("A") + u";" + WPath("B") + u"/";
    struct Row {
        const char16_t* sName;
        const char16_t* sExt;
        bool bOk;
        std::string sFound;
    };
    const Row aRows[] = {
        {u"f", u".txt", true, Path("B/f.txt")},
        {u"\\f", u".txt", true, Path("B/f.txt")},  // one leading separator dropped
        {u"g.dat", u".txt", true, Path("B/g.dat")},  // has an extension already
        {u"f", nullptr, false, ""},
        {u"h", u".txt", false, ""},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(Narrow(r.sName));
        GBufferedFile f;
        // On success OpenEx hands over a text that the caller has to release with deletestr; on
        // failure the pointer stays null, and deletestr is called on it all the same.
        XCHAR* sFound = nullptr;
        EXPECT_EQ(f.OpenEx(sList.c_str(), r.sName, r.sExt, OS_FILE_READ, OS_OPEN_EXISTING, &sFound), r.bOk);
        if (r.bOk) {
            ASSERT_NE(sFound, nullptr);
            EXPECT_EQ(Narrow(sFound), r.sFound);
        } else {
            EXPECT_EQ(sFound, nullptr);
        }
        deletestr(sFound);
    }
    // B/f.txt still exists, so the result shows that the order of the list decides.
    WriteFile(Path("A/f.txt"), "in A");  // the first directory wins
    GBufferedFile f;
    ASSERT_TRUE(f.OpenEx(sList.c_str(), u"f", u".txt", OS_FILE_READ, OS_OPEN_EXISTING, nullptr));
    EXPECT_EQ(Narrow(f.GetPathName()), Path("A/f.txt"));
    GBufferedFile g;  // without a list the name is the path, absolute as given
    ASSERT_TRUE(g.OpenEx(nullptr, WPath("B/f").c_str(), u".txt", OS_FILE_READ, OS_OPEN_EXISTING, nullptr));
    EXPECT_EQ(Narrow(g.GetPathName()), Path("B/f.txt"));
    std::u16string sTooLong(300, u'x');
    GBufferedFile h;
    // The name does not fit and is refused, rather than shortened to the name of a different file.
    EXPECT_FALSE(h.OpenEx(sList.c_str(), sTooLong.c_str(), nullptr, OS_FILE_READ, OS_OPEN_ALWAYS, nullptr));
}

}  // namespace
