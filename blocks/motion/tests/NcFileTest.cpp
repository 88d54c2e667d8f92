// Program files of the NC program block: names below the data directory, lines with their read
// positions, over-long lines, and the names that must never open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "DataDirTraps.h"
#include "gcode/McNcFile.h"

namespace {

using datatraps::TrapDir;

TEST(NcFile, LinesAndPositions)
{
    TrapDir dir("G00 X666\n");
    std::filesystem::create_directory(dir.Data("progs"));
    TrapDir::Write(dir.Data("progs/0001"), "N10 G00 X1\r\nM98 P2\nN30 X3");
    TrapDir::Write(dir.Data("progs/0012"), std::string(300, 'X') + "\nG01\n" + std::string("\0\x01\xff\n", 4));
    NcProgramFile f;
    f.SetBaseDir(u"progs");
    ASSERT_EQ(f.Open(1, 0), 0);
    std::string line;
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "N10 G00 X1\r");
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "M98 P2");
    const int64_t back = f.Pos();
    EXPECT_EQ(back, 19);
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "N30 X3");  // the last line needs no end
    EXPECT_EQ(f.ReadLine(line), 0);

    // A return reopens the caller behind the calling line.
    ASSERT_EQ(f.Open(1, back), 0);
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "N30 X3");

    // An over-long line is one error, never pieces executed as lines of their own.
    ASSERT_EQ(f.Open(12, 0), 0);
    EXPECT_EQ(f.ReadLine(line), -103);
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "G01");
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, std::string("\0\x01\xff", 3));
    EXPECT_EQ(f.ReadLine(line), 0);
    dir.ExpectUntouched();
}

TEST(NcFile, NamesThatNeverOpen)
{
    TrapDir dir("G00 X666\n");
    std::filesystem::create_directory(dir.Data("progs"));
    TrapDir::Write(dir.Data("progs/0001"), "G00 X1\n");
    TrapDir::Write(dir.Outside("0001"), "G00 X666\n");
    dir.PlantFileLink("progs/0002");
    struct Case {
        const char16_t* base;
        int32_t prg;
        int64_t pos;
        int code;
    } const cases[] = {
        {u"progs", 1, 0, 0},
        {u"progs", 3, 0, kNcOpenFailed},      // no such program
        {u"progs", 2, 0, kNcOpenFailed},      // a link to a file outside
        {u"ldir", 1, 0, kNcOpenFailed},       // a linked directory outside
        {u"..", 1, 0, kNcOpenFailed},         // a step out
        {u"progs/../..", 1, 0, kNcOpenFailed},
        {u"/tmp", 1, 0, kNcOpenFailed},       // absolute
        {u"C:progs", 1, 0, kNcOpenFailed},    // a drive
        {u"progs", 1, -1, kNcSeekFailed},
        {u"progs", -1, 0, kNcOpenFailed},
    };
    NcProgramFile f;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base, c.base + std::char_traits<char16_t>::length(c.base)));
        f.SetBaseDir(c.base);
        EXPECT_EQ(f.Open(c.prg, c.pos), c.code);
        EXPECT_EQ(f.IsOpen(), c.code == 0);
        f.Close();
    }
    std::filesystem::remove(dir.Outside("0001"));
    dir.ExpectUntouched();
}

}  // namespace
