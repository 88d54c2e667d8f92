// The WinCon driver's log files, compared byte for byte (time stamps from the backplane's
// fixed clock, or matched by pattern where the real clock is used).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "WinconTestKit.h"

using namespace wctest;

namespace {

const std::u16string kStamp = u"2026-01-02 03:04:05.006 ";
const std::u16string kOpened = u"<<< WinconIo Opened\r\n";

// The bytes of a file; empty when it does not exist (*pbExists tells).
std::vector<uint8_t> FileBytes(const std::string& sPath, bool* pbExists = nullptr)
{
    std::vector<uint8_t> b;
    FILE* f = fopen(sPath.c_str(), "rb");
    if (pbExists != nullptr)
        *pbExists = f != nullptr;
    if (f == nullptr)
        return b;
    uint8_t buf[8192];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    fclose(f);
    return b;
}
// UTF-16LE bytes of a text, with or without the byte-order mark.
std::vector<uint8_t> Utf16(const std::u16string& s, bool bBom = true)
{
    std::vector<uint8_t> b;
    if (bBom)
        b = {0xFF, 0xFE};
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}
void PutFile(const std::string& sPath, const std::vector<uint8_t>& b)
{
    FILE* f = fopen(sPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) {
        ASSERT_EQ(fwrite(b.data(), 1, b.size(), f), b.size());
    }
    fclose(f);
}

class WinconLogTest : public WinconFixture {
protected:
    std::string LogPath() const { return m_sDir + "/WcnWDlog.txt"; }
    std::string BackupPath() const { return m_sDir + "/WcnWD~lo.txt"; }
};

TEST_F(WinconLogTest, FirstLineCreatesTheLogWithTheMarkAndNoBackup)
{
    ASSERT_EQ(Open(), XR_OK);
    EXPECT_EQ(FileBytes(LogPath()), Utf16(kStamp + kOpened));
    bool bBackup = true;
    FileBytes(BackupPath(), &bBackup);
    EXPECT_FALSE(bBackup);
    // Close: the previous log becomes the backup.
    m_Drv.Close();
    m_bOpen = false;
    EXPECT_EQ(FileBytes(BackupPath()), Utf16(kStamp + kOpened));
    EXPECT_EQ(FileBytes(LogPath()), Utf16(kStamp + kOpened + kStamp + u">>> WinconIo Closed\r\n"));
}

TEST_F(WinconLogTest, RealTimeStampsHaveTheirFormat)
{
    WinconSimHal hal;  // its clock is the system's UTC time
    m_Drv.SetHal(&hal);
    ASSERT_EQ(Open(), XR_OK);
    m_Drv.Close();  // while its backplane exists
    m_bOpen = false;
    m_Drv.SetHal(&m_Hal);
    const std::vector<uint8_t> b = FileBytes(LogPath());
    ASSERT_GE(b.size(), 2u);
    std::string s;
    for (size_t i = 2; i + 1 < b.size(); i += 2)
        s += static_cast<char>(b[i]);
    EXPECT_TRUE(std::regex_match(s, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} <<< WinconIo Opened\r\n)"
                                                   R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} >>> WinconIo Closed\r\n)")))
        << s;
}

TEST_F(WinconLogTest, WatchdogResetIsNotedAndCleared)
{
    m_Hal.SetWatchdogReset(true);
    ASSERT_EQ(Open(), XR_OK);
    EXPECT_EQ(FileBytes(LogPath()), Utf16(kStamp + u"<<< WinconIo Opened, reset by Watch dog timer\r\n"));
    EXPECT_EQ(m_Hal.Calls("ClearWDTSWEven").size(), 1u);
    EXPECT_EQ(m_Hal.WatchDogSWEven(), 0);
}

TEST_F(WinconLogTest, AFullLogDropsWholeLinesFromTheFront)
{
    // 10238 characters: 102 lines of 99 characters + LF, then 38 more.
    std::u16string old;
    for (int i = 0; i < 102; ++i)
        old += std::u16string(99, static_cast<char16_t>(u'a' + i % 26)) + u"\n";
    old += std::u16string(37, u'z') + u"\n";
    ASSERT_EQ(old.size(), 10238u);
    PutFile(LogPath(), Utf16(old));
    ASSERT_EQ(m_Drv.WriteWatchdogLog(kOpened.c_str()), XR_OK);
    // The new line (45 characters) needs the first line to go: 10138 + 45 < 10239.
    std::u16string expected = old.substr(100) + kStamp + kOpened;
    EXPECT_EQ(FileBytes(LogPath()), Utf16(expected));
    EXPECT_LE(expected.size(), 10238u);
    // The reader keeps at most 10239 characters, the mark included: a full log loses its first
    // line on reading already, so the backup starts at the second.
    EXPECT_EQ(FileBytes(BackupPath()), Utf16(old.substr(100)));
}

TEST_F(WinconLogTest, ATextWithoutLineFeedsLoses129CharactersPerStep)
{
    const std::u16string old(10200, u'x');
    PutFile(LogPath(), Utf16(old));
    ASSERT_EQ(m_Drv.WriteWatchdogLog(kOpened.c_str()), XR_OK);
    // 10200 + 45 >= 10239: one step of 129 leaves 10071.
    EXPECT_EQ(FileBytes(LogPath()), Utf16(std::u16string(10071, u'x') + kStamp + kOpened));
}

TEST_F(WinconLogTest, ALogWithoutTheMarkIsRewrittenWithIt)
{
    const std::u16string old = u"written by another tool\r\n";
    PutFile(LogPath(), Utf16(old, false));
    ASSERT_EQ(m_Drv.WriteWatchdogLog(kOpened.c_str()), XR_OK);
    EXPECT_EQ(FileBytes(LogPath()), Utf16(old + kStamp + kOpened));
    EXPECT_EQ(FileBytes(BackupPath()), Utf16(old));
}

TEST_F(WinconLogTest, AMissingLogIsRepairedFromItsBackup)
{
    const std::u16string backup = u"earlier line\r\n";
    PutFile(BackupPath(), Utf16(backup));
    EXPECT_EQ(m_Drv.WriteWatchdogLog(kOpened.c_str()), XR_DRIVER_WARNING);
    EXPECT_EQ(FileBytes(LogPath()), Utf16(backup + kStamp + kOpened));
    EXPECT_EQ(FileBytes(BackupPath()), Utf16(backup));  // left as it was
}

TEST_F(WinconLogTest, FileTroubleSetsTheStatus)
{
    // The error detail is above every log status, so the status is kept as the writer set it.
    ASSERT_EQ(Open(), XR_OK);
    _XAV v = Double(30.0), e{};
    m_Drv.Slot(0).nCode = 24;
    EXPECT_EQ(Write(Addr(0, 0, 2, 0, 0), &v, &e, 1), XR_DRIVER_WARNING);  // a clamp: detail 1280
    // The log is a directory: it cannot be read nor written; the backup is missing.
    ASSERT_EQ(remove(LogPath().c_str()), 0);
    ASSERT_EQ(mkdir(LogPath().c_str(), 0700), 0);
    EXPECT_EQ(m_Drv.WriteWatchdogLog(u"x\n"), XR_DRIVER_WARNING);
    EXPECT_EQ(m_Drv.GetWatchdogStatus(), 4u);
    EXPECT_EQ(m_Drv.GetErrorDetail(), 4u);
    EXPECT_EQ(m_Drv.Main(), XR_OK);  // no COM port: the status does not reach Main's result
    rmdir(LogPath().c_str());
}

TEST(WinconLogText, DropFirstLine)
{
    struct Case {
        std::u16string in, out;
    };
    const std::vector<Case> cases = {
        {u"ab\ncd\n", u"cd\n"},
        {u"\n", u""},
        {std::u16string(100, u'x'), u""},                           // below 128: emptied
        {std::u16string(127, u'x'), u""},
        {std::u16string(128, u'x'), u""},                           // never more than it holds
        {std::u16string(129, u'x'), u""},
        {std::u16string(200, u'x'), std::u16string(71, u'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.size());
        std::vector<XCHAR> buf(c.in.begin(), c.in.end());
        buf.push_back(0);
        const XLONG n = WinconIo::DropFirstLine(buf.data(), static_cast<XLONG>(c.in.size()));
        EXPECT_EQ(n, static_cast<XLONG>(c.out.size()));
        EXPECT_EQ(std::u16string(buf.data()), c.out);
    }
}

TEST_F(WinconLogTest, ReadingALongFileKeepsItsTailAtALineBoundary)
{
    std::u16string text;
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(1000 + i);
        text += u"line " + std::u16string(n.begin(), n.end()) + std::u16string(50, u'.') + u"\n";  // 60 characters
    }
    PutFile(LogPath(), Utf16(text));
    const std::string sPath = LogPath();
    const std::u16string path(sPath.begin(), sPath.end());
    std::vector<XCHAR> buf(WinconIo::LOG_BUFFER);
    const XLONG n = WinconIo::ReadLogFile(path.c_str(), buf.data());
    ASSERT_GT(n, 0);
    EXPECT_LE(n, WinconIo::LOG_MAX);
    EXPECT_EQ(n % 60, 0);
    EXPECT_EQ(std::u16string(buf.data(), static_cast<size_t>(n)), text.substr(text.size() - static_cast<size_t>(n)));
    const std::u16string missing = path + u".none";
    EXPECT_EQ(WinconIo::ReadLogFile(missing.c_str(), buf.data()), XR_FILE_OPEN);
}

}  // namespace
