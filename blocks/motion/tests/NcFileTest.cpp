// Program files of the NC program block: names below the data directory and below the
// directories OrvCore allows, lines with their read positions, over-long lines read in bounded
// pieces, and the names that must never open.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DataDirTraps.h"
#include "gcode/McNcFile.h"

namespace {

using datatraps::TrapDir;

std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// A file of text followed by zero bytes up to nSize (a sparse file: its one line never ends).
void WriteSparse(const std::string& path, const std::string& text, off_t nSize)
{
    TrapDir::Write(path, text);
    ASSERT_EQ(truncate(path.c_str(), nSize), 0);
}

// The directories NC programs may come from besides the data directory, for one test.
class NcDirs {
public:
    explicit NcDirs(const std::vector<std::string>& dirs)
    {
        std::memcpy(m_saved, g_sNcDirs, sizeof m_saved);
        std::memset(g_sNcDirs, 0, sizeof g_sNcDirs);
        int i = 0;
        for (const std::string& d : dirs)
            xstrcpy(g_sNcDirs[i++], XCORE_PATH_SIZE, Wide(d).c_str());
    }
    ~NcDirs() { std::memcpy(g_sNcDirs, m_saved, sizeof m_saved); }
    NcDirs(const NcDirs&) = delete;
    NcDirs& operator=(const NcDirs&) = delete;

private:
    XCHAR m_saved[XCORE_NC_DIRS][XCORE_PATH_SIZE];
};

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
    EXPECT_EQ(line, "N10 G00 X1");  // CR LF is the line's end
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

// A line of 253 characters is the longest kept; one of 254 is refused, with or without its end
// (LF or CR LF, which is no part of the line), and reading goes on with the next line.
TEST(NcFile, LineLengthBoundary)
{
    TrapDir dir("G00 X666\n");
    const struct Case {
        size_t n;
        const char* end;
        int code;
    } cases[] = {
        {252, "\n", 1}, {253, "\n", 1}, {254, "\n", -103}, {255, "\n", -103},
        {252, "\r\n", 1}, {253, "\r\n", 1}, {254, "\r\n", -103}, {253, "\rX\n", -103},
        {253, "", 1},    {254, "", -103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + (*c.end != 0 ? " with " + std::to_string(std::strlen(c.end)) + " bytes behind"
                                                        : std::string(" at the end of the file")));
        const std::string text = "X" + std::string(c.n - 1, '1');
        TrapDir::Write(dir.Data("0001.nc"), text + c.end + (*c.end != 0 ? "G01\n" : ""));
        NcProgramFile f;
        ASSERT_EQ(f.Open(1, 0), 0);
        std::string line;
        EXPECT_EQ(f.ReadLine(line), c.code);
        EXPECT_EQ(line, text.substr(0, NcProgramFile::kMaxLine));
        if (*c.end != 0) {
            EXPECT_EQ(f.ReadLine(line), 1);
            EXPECT_EQ(line, "G01");
        }
        EXPECT_EQ(f.ReadLine(line), 0);
    }
}

// A line without an end is refused as soon as it proves too long, and the calls after that
// pass over it a piece at a time: no call reads more than two pieces of 254 bytes.
TEST(NcFile, OverlongLineIsReadInPieces)
{
    TrapDir dir("G00 X666\n");
    WriteSparse(dir.Data("0001.nc"), "G00 X1\n", 64 << 20);
    NcProgramFile f;
    ASSERT_EQ(f.Open(1, 0), 0);
    std::string line;
    EXPECT_EQ(f.ReadLine(line), 1);
    EXPECT_EQ(line, "G00 X1");
    uint64_t n0 = f.BytesRead();
    EXPECT_EQ(f.ReadLine(line), -103);
    EXPECT_EQ(f.BytesRead() - n0, NcProgramFile::kMaxLine + 1);
    for (int k = 0; k < 100; ++k) {
        n0 = f.BytesRead();
        ASSERT_EQ(f.ReadLine(line), NcProgramFile::kPassedOver);
        ASSERT_LE(f.BytesRead() - n0, 2 * (NcProgramFile::kMaxLine + 1));
    }
    // Its end, however far, brings the next line back.
    TrapDir::Write(dir.Data("0002.nc"), std::string(2000, 'X') + "\nG01\n");
    ASSERT_EQ(f.Open(2, 0), 0);
    EXPECT_EQ(f.ReadLine(line), -103);
    int pieces = 0;
    int r = 0;
    while ((r = f.ReadLine(line)) == NcProgramFile::kPassedOver)
        ++pieces;
    EXPECT_EQ(pieces, 6);  // 1746 bytes of the line, 254 a call
    EXPECT_EQ(r, 1);
    EXPECT_EQ(line, "G01");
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

// An absolute BaseDir opens only below a directory that OrvCore's -N named, resolved there as
// a name below the data directory is; without the option it is refused as before.
TEST(NcFile, AbsoluteBaseDirBelowAllowedDirectories)
{
    TrapDir dir("G00 X666\n");
    // Beside the data directory.
    const std::string root = std::filesystem::path(dir.Data("")).parent_path().parent_path().string();
    const std::string nc = root + "/nc", other = root + "/other";
    std::filesystem::create_directories(nc + "/sub");
    TrapDir::Write(nc + "/0001.nc", "G00 X1\n");
    TrapDir::Write(nc + "/sub/0001.nc", "G00 X2\n");
    TrapDir::Write(nc + "/exec.orv", "own\n");
    std::filesystem::create_symlink(dir.Outside("secret"), nc + "/0003.nc");
    std::filesystem::create_symlink(dir.Data(""), nc + "/ldata");
    std::filesystem::create_directories(other);
    TrapDir::Write(other + "/0001.nc", "G00 X666\n");
    struct Case {
        std::string base;
        int32_t prg;
        int code;
    } const cases[] = {
        {nc, 1, 0},
        {nc + "/", 1, kNcOpenFailed},        // an empty component, as below the data directory
        {nc + "/sub", 1, 0},
        {nc + "\\sub", 1, 0},
        {nc + "/./sub", 1, 0},
        {nc + "/sub/..", 1, kNcOpenFailed},  // a step out
        {nc + "/../other", 1, kNcOpenFailed},
        {other, 1, kNcOpenFailed},           // not below an allowed directory
        {nc + "x", 1, kNcOpenFailed},        // a sibling that shares its start
        {nc, 3, kNcOpenFailed},              // a link
        {nc + "/ldata", 1, kNcOpenFailed},   // a linked directory
        {nc, 2, kNcOpenFailed},              // no such program
        {"C:" + nc, 1, kNcOpenFailed},       // a drive
    };
    NcProgramFile f;
    std::string line;
    for (const bool bAllowed : {false, true}) {
        const NcDirs dirs(bAllowed ? std::vector<std::string>{"/nowhere", nc + "//"} : std::vector<std::string>{});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.base + (bAllowed ? " allowed" : " without the option"));
            f.SetBaseDir(Wide(c.base));
            const int want = bAllowed ? c.code : kNcOpenFailed;
            EXPECT_EQ(f.Open(c.prg, 0), want);
            if (want == 0) {
                EXPECT_EQ(f.ReadLine(line), 1);
                EXPECT_EQ(line, c.base.find("sub") != std::string::npos ? "G00 X2" : "G00 X1");
            }
            f.Close();
        }
    }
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
    // Cycles of nBudget lines and nBytes bytes until the program ends or a cycle ends on an
    // error (at most 1000); the most bytes one cycle read.
    int RunAll(int nBudget, int* pnCycles = nullptr, uint64_t nBytes = 1 << 20, uint64_t* pnMost = nullptr)
    {
        int r = 0, n = 0;
        uint64_t most = 0;
        while (file.IsOpen() && parser.errCode > -100 && n < 1000) {
            ++n;
            const uint64_t n0 = file.BytesRead();
            r = ReadLines(nBudget, nBytes, false, [] { return true; });
            most = std::max(most, file.BytesRead() - n0);
            if (r != 0)
                break;
        }
        if (pnCycles != nullptr)
            *pnCycles = n;
        if (pnMost != nullptr)
            *pnMost = most;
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

// A cycle reads at most its budget of bytes (and the line under way) and the next one goes on
// there: a program of long comment lines ends as it would in one go, and a line that never ends
// ends the program with -103 in the first cycle, its file closed.
TEST(NcReader, ByteBudgetPerCycle)
{
    TrapDir dir("G00 X666\n");
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "(" + std::string(240, 'c') + ")\nG00 X" + std::to_string(i + 1) + "\n";
    TrapDir::Write(dir.Data("0001.nc"), text);
    WriteSparse(dir.Data("0002.nc"), "G00 X1\nG00 X2\n", off_t(1) << 33);  // 8 GiB, one line without an end
    constexpr uint64_t kBytes = 4096, kPiece = NcProgramFile::kMaxLine + 1;
    {
        Reader rd;
        ASSERT_EQ(rd.Start(u"", 1), 0);
        int cycles = 0;
        uint64_t most = 0;
        EXPECT_EQ(rd.RunAll(64, &cycles, kBytes, &most), 0);
        EXPECT_EQ(rd.xs.size(), 200u);
        EXPECT_EQ(rd.xs.back(), 200);
        EXPECT_EQ(rd.parser.errCode, 0);
        EXPECT_LE(most, kBytes + 2 * kPiece);
        EXPECT_GE(cycles, static_cast<int>(text.size() / (kBytes + 2 * kPiece)));
    }
    {
        Reader rd;
        ASSERT_EQ(rd.Start(u"", 2), 0);
        int cycles = 0;
        uint64_t most = 0;
        EXPECT_EQ(rd.RunAll(64, &cycles, kBytes, &most), -103);
        EXPECT_EQ(cycles, 1);
        EXPECT_LE(most, kBytes + 2 * kPiece);
        EXPECT_EQ(rd.xs, (std::vector<double>{1, 2}));
        EXPECT_EQ(rd.parser.errCode, -103);
        EXPECT_FALSE(rd.file.IsOpen());
    }
    dir.ExpectUntouched();
}

// Every program file that cannot be opened, the main program, a subprogram or a caller to
// return to, is reported with its whole path.
TEST(NcReader, FilesNotFoundAreReportedWithTheirWholePath)
{
    TrapDir dir("G00 X666\n");
    std::filesystem::create_directory(dir.Data("nc"));
    TrapDir::Write(dir.Data("nc/0001.nc"), "N10 G00 X1\nN20 M98 P42\nN30 X2\n");
    TrapDir::Write(dir.Data("nc/0002.nc"), "M98 P3\nX2\n");
    TrapDir::Write(dir.Data("nc/0003.nc"), "X3\nM99\n");
    const std::string missing = "G-CODE: source file '" + dir.Data("nc/");
    {
        Reader rd;
        EXPECT_EQ(rd.Start(u"nc", 7), kNcOpenFailed);
        EXPECT_EQ(rd.msgs, std::vector<std::string>{missing + "0007.nc' not found\n"});
    }
    {
        Reader rd;
        ASSERT_EQ(rd.Start(u"nc", 1), 0);
        rd.RunAll(64);
        EXPECT_EQ(rd.parser.errCode, kNcOpenFailed);
        EXPECT_EQ(rd.xs, std::vector<double>{1});
        EXPECT_EQ(rd.msgs, std::vector<std::string>{missing + "0042.nc' not found\n"});
        EXPECT_FALSE(rd.file.IsOpen());
    }
    {
        // The caller is gone when the subprogram returns.
        Reader rd;
        ASSERT_EQ(rd.Start(u"nc", 2), 0);
        rd.ReadLines(1, 1 << 20, false, [] { return true; });  // the call
        std::filesystem::remove(dir.Data("nc/0002.nc"));
        rd.RunAll(64);
        EXPECT_EQ(rd.parser.errCode, kNcOpenFailed);
        EXPECT_EQ(rd.msgs, std::vector<std::string>{missing + "0002.nc' not found\n"});
    }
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
