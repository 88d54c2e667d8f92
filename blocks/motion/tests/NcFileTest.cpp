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
    TrapDir::Write(dir.Data("progs/0001.nc"), "N10 G00 X1\r\nM98 P2\nN30 X3");
    TrapDir::Write(dir.Data("progs/0012.nc"), std::string(300, 'X') + "\nG01\n" + std::string("\0\x01\xff\n", 4));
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
    TrapDir::Write(dir.Data("progs/0001.nc"), "G00 X1\n");
    TrapDir::Write(dir.Outside("0001.nc"), "G00 X666\n");
    dir.PlantFileLink("progs/0002.nc");
    dir.PlantHardLink("progs/0004.nc");
    struct Case {
        const char16_t* base;
        int32_t prg;
        int64_t pos;
        int code;
    } const cases[] = {
        {u"progs", 1, 0, 0},
        {u"progs", 3, 0, kNcOpenFailed},      // no such program
        {u"progs", 2, 0, kNcOpenFailed},      // a link to a file outside
        {u"progs", 4, 0, kNcOpenFailed},      // a hard link to it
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
    std::filesystem::remove(dir.Outside("0001.nc"));
    dir.ExpectUntouched();
}

}  // namespace

namespace {

// A reader whose sinks keep the records' X and the messages.
struct Reader : NcReader {
    std::vector<double> xs;
    std::vector<std::string> msgs;
    void Message(uint32_t, const std::string& t) override { msgs.push_back(t); }
    void PushRecord(const NcRecord& r) override { xs.push_back(r.v[NcRecord::X]); }
    void PushMCode(double) override {}
    double Period() override { return 0.01; }
    // Cycles of nBudget lines until the program ends or a cycle ends on an error (at most 1000).
    int RunAll(int nBudget, int* pnCycles = nullptr)
    {
        int r = 0, n = 0;
        while (file.IsOpen() && parser.errCode > -100 && n < 1000) {
            ++n;
            if ((r = ReadLines(nBudget, false, [] { return true; })) != 0)
                break;
        }
        if (pnCycles != nullptr)
            *pnCycles = n;
        return r;
    }
};

TEST(NcReader, ProgramsFromFiles)
{
    TrapDir dir("G00 X666\n");
    std::filesystem::create_directory(dir.Data("nc"));
    TrapDir::Write(dir.Data("nc/0001.nc"), "G00 X1\nM98 P2\nG00 X5\n");
    TrapDir::Write(dir.Data("nc/0002.nc"), "G00 X2\nM98 P3\nG00 X4\nM99\n");
    TrapDir::Write(dir.Data("nc/0003.nc"), "G00 X3\nM99\nG00 X666\n");
    TrapDir::Write(dir.Data("nc/0005.nc"), "M98 P5\n");
    TrapDir::Write(dir.Data("nc/0006.nc"), "G00 X1\n" + std::string(300, ' ') + "X2\nG00 X3\n");
    TrapDir::Write(dir.Data("nc/0007.nc"), "G00 X1\nM98 P9\nG00 X2\n");
    std::string comments;
    for (int i = 0; i < 1000; ++i)
        comments += "(only a comment)\n";
    TrapDir::Write(dir.Data("nc/0008.nc"), comments + "G00 X8\n");

    struct Case {
        int32_t main;
        int budget;
        std::vector<double> xs;  // end points in order
        int err;                 // errCode at the end
        int cycles;              // cycles until the end, or 0 when not checked
    } const cases[] = {
        {1, 5, {1, 2, 3, 4, 5}, 0, 0},      // two deep and back
        {1, 1, {1, 2, 3, 4, 5}, 0, 0},
        {5, 50, {}, kNcTooDeep, 0},         // calls itself
        {6, 5, {1}, -103, 0},               // an over-long line ends the program
        {7, 5, {1}, kNcOpenFailed, 0},      // calls a missing program
        {8, 100, {8}, 0, 11},               // a line budget per cycle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.main);
        Reader rd;
        ASSERT_EQ(rd.Start(u"nc", c.main), 0);
        int n = 0;
        rd.RunAll(c.budget, &n);
        EXPECT_EQ(rd.xs, c.xs);
        EXPECT_EQ(rd.parser.errCode, c.err);
        if (c.cycles != 0) {
            EXPECT_EQ(n, c.cycles);
        }
    }
    Reader none;
    EXPECT_EQ(none.Start(u"nc", 4), kNcOpenFailed);
    EXPECT_EQ(none.parser.errCode, kNcOpenFailed);
    dir.ExpectUntouched();
}

// The base directory goes by the runtime's one rule for names from clients, the rule of the
// HMI transfers: a refused name opens nothing, also where a directory of that name holds the
// program.
TEST(NcFile, OneNameRuleForTheBaseDirectory)
{
    TrapDir dir("G00 X666\n");
    NcProgramFile f;
    for (const clientnames::Name& c : clientnames::kNames) {
        const std::string name = clientnames::Narrow(c.name);
        SCOPED_TRACE(name);
        if (c.plant || c.accepted) {
            std::filesystem::create_directories(dir.Data(name));
            TrapDir::Write(dir.Data(name) + "/0001.nc", "G00 X1\n");
        }
        f.SetBaseDir(c.name);
        EXPECT_EQ(f.Open(1, 0), c.accepted ? 0 : kNcOpenFailed);
        f.Close();
    }
    dir.ExpectUntouched();
}

}  // namespace
