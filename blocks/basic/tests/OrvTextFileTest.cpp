// The programmable block's text data file, read and written on real files, each case also
// with tiny read pieces so that line ends fall across piece boundaries; written files are
// compared byte for byte with the expected ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ArcTestKit.h"
#include "platform/XResult.h"
#include "program/OrvTextFile.h"

namespace {

class OrvText : public ::testing::Test {
protected:
    void SetUp() override { dir = arctest::MakeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Opens a file holding bytes, for reading and writing.
    void Open(OSFile& f, const std::string& bytes)
    {
        const std::string path = dir + "/t.txt";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_TRUE(f.SetPathName(arctest::U16(path).c_str()));
        ASSERT_TRUE(f.Open(OS_FILE_READWRITE, OS_OPEN_ALWAYS));
    }
    std::string Bytes()
    {
        std::ifstream f(dir + "/t.txt", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::string dir;
};

// A record: the text, spaces up to byte 27, the line end in bytes 28 and 29.
std::string Record(const std::string& text, const std::string& end = " \n")
{
    std::string r = text;
    r.resize(28, ' ');
    return r + end;
}

// n copies of a filler record.
std::string Fillers(int n, const std::string& end = " \n")
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += Record("0", end);
    return r;
}

const XLONG kPieces[] = {1, 2, 3, 256};

// Element index of the file, which the reader must be able to tell.
double Num(OSFile& f, XLONG index, XLONG piece = kOrvTextPieceMax, XLARGE max = kOrvTextFileMax)
{
    double d = -1.0;
    EXPECT_EQ(OrvReadTextNumber(f, index, &d, piece, max), XR_OK) << "index " << index;
    return d;
}

TEST_F(OrvText, ReadsLinesByIndex)
{
    const std::string file = "1.5\n# note\n\n0x10\r\n7";
    const double expect[] = {1.5, 0.0, 0.0, 16.0, 7.0, 0.0, 0.0};
    for (XLONG piece : kPieces) {
        SCOPED_TRACE(piece);
        OSFile f;
        Open(f, file);
        for (XLONG i = 0; i < 7; ++i)
            EXPECT_EQ(Num(f, i, piece), expect[i]) << i;
        // Negative indexes count from the position the last read left.
        EXPECT_EQ(Num(f, 0, piece), 1.5);
        EXPECT_EQ(Num(f, -1, piece), 0.0);   // the comment
        EXPECT_EQ(Num(f, -1, piece), 0.0);   // the empty line
        EXPECT_EQ(Num(f, -1, piece), 16.0);
        EXPECT_EQ(Num(f, -2, piece), 0.0);   // past the end
    }
}

TEST_F(OrvText, LineEndsAndValues)
{
    struct Row {
        const char* file;
        XLONG index;
        double value;
    };
    const Row rows[] = {
        {"1\r\n2", 1, 2},        {"1\n\r2", 1, 2},       {"1\r\r2", 2, 2},      {"1\n\n2", 1, 0},
        {"1\r2", 1, 2},          {"  \t-3.25e1x\n", 0, -32.5}, {"%c\n5", 1, 5},   {";c\n5", 0, 0},
        {"0xFFFFFFFF\n", 0, -1}, {"0X10\n", 0, 0},       {"abc\n", 0, 0},       {"+4\n", 0, 4},
        {"\n\n\n9", 3, 9},       {"9\r\n", 1, 0},
    };
    for (const Row& r : rows) {
        for (XLONG piece : kPieces) {
            SCOPED_TRACE(std::string(r.file) + " piece " + std::to_string(piece));
            OSFile f;
            Open(f, r.file);
            EXPECT_EQ(Num(f, r.index, piece), r.value);
        }
    }
}

TEST_F(OrvText, WritesInPlaceAsRecordsAndAppends)
{
    struct Row {
        const char* name;
        std::string before;
        XLONG index;
        double value;
        std::string after;
    };
    const Row rows[] = {
        {"over a long enough line", "12345\n", 0, 2, "2 345\n"},
        {"a record in place, the rest shifted", "1\n9\n", 0, 2.5, Record("2.5 ") + "9\n"},
        {"a record for the last line", "1\n9\n", 1, 2.5, "1\n" + Record("2.5 ")},
        {"fillers after a line with its end", "1\n", 3, 7, "1\n" + Record("0") + Record("0") + Record("7 ")},
        {"fillers after a line without one", "1", 3, 7, "1 \n" + Record("0") + Record("0") + Record("7 ")},
        {"fillers over several writes", "1\n", 300, 7, "1\n" + Fillers(299) + Record("7 ")},
        {"into an empty file", "", 0, -0.125, Record("-0.125 ")},
        {"the line end passed last", "1\r\n", 1, 3, "1\r\n" + Record("3 ", "\r\n")},
        {"a single CR passed", "1\r", 2, 3, "1\r" + Record("0", " \r") + Record("3 ", " \r")},
        {"sixteen digits", "0\n", 0, 1.0 / 3, Record("0.3333333333333333 ")},
    };
    for (const Row& r : rows) {
        for (XLONG piece : kPieces) {
            SCOPED_TRACE(std::string(r.name) + " piece " + std::to_string(piece));
            {
                OSFile f;
                Open(f, r.before);
                EXPECT_EQ(OrvWriteTextNumber(f, r.index, r.value, piece), XR_OK);
                EXPECT_EQ(Num(f, r.index, piece), r.value) << "read back";
            }
            EXPECT_EQ(Bytes(), r.after);
        }
    }
}

TEST_F(OrvText, ShiftsALongRestInPieces)
{
    std::string rest;
    for (int i = 0; i < 300; ++i)
        rest += std::to_string(i) + "\n";
    for (XLONG piece : {7, 1024}) {
        OSFile f;
        Open(f, "1\n" + rest);
        EXPECT_EQ(OrvWriteTextNumber(f, 0, 1.25, piece), XR_OK);
        EXPECT_EQ(Num(f, -1, piece), 0.0) << "positioned after the record";
        f.Close();
        EXPECT_EQ(Bytes(), Record("1.25 ") + rest);
    }
}

// No access reaches beyond the file's maximum: a write that would make the file longer than
// that, or that finds it longer already, writes nothing (-310); a read ends the file there.
TEST_F(OrvText, AccessesStayWithinTheMaximum)
{
    const std::string line69 = std::string(69, '#') + "\n";  // a comment line of 70 bytes
    struct Row {
        const char* name;
        std::string before;
        XLONG index;
        XLARGE max;
        XSHORT result;
        std::string after;
    };
    const Row rows[] = {
        {"appended up to the maximum", line69, 1, 100, XR_OK, line69 + Record("7 ")},
        {"one byte beyond it", "#" + line69, 1, 100, XR_FILE_WRITE, "#" + line69},
        {"fillers up to the maximum", "1\n", 3, 92, XR_OK, "1\n" + Fillers(2) + Record("7 ")},
        {"fillers one byte beyond it", "1\n", 3, 91, XR_FILE_WRITE, "1\n"},
        {"the last line's end counted", "1", 3, 93, XR_OK, "1 \n" + Fillers(2) + Record("7 ")},
        {"the last line's end one byte beyond it", "1", 3, 92, XR_FILE_WRITE, "1"},
        {"a far index", "1\n", 0x7FFFFFFF, 100, XR_FILE_WRITE, "1\n"},
        {"a record in place, the rest shifted", "1\n9\n", 0, 32, XR_OK, Record("7 ") + "9\n"},
        {"the shift one byte beyond it", "1\n9\n", 0, 31, XR_FILE_WRITE, "1\n9\n"},
        {"the last line replaced beyond it", "1\n9\n", 1, 31, XR_FILE_WRITE, "1\n9\n"},
        {"over a line within a longer file", "12345\n", 0, 5, XR_FILE_WRITE, "12345\n"},
        {"over a line at the maximum", "12345\n", 0, 6, XR_OK, "7 345\n"},
    };
    for (const Row& r : rows) {
        for (XLONG piece : kPieces) {
            SCOPED_TRACE(std::string(r.name) + " piece " + std::to_string(piece));
            {
                OSFile f;
                Open(f, r.before);
                EXPECT_EQ(OrvWriteTextNumber(f, r.index, 7, piece, r.max), r.result);
            }
            EXPECT_EQ(Bytes(), r.after);
        }
    }
    // Reads: a line that ends within the maximum is read; one that starts at it or crosses it,
    // while the file goes on, is not known and reported (-309), never cut or read as 0.0.
    const std::string file = line69 + "1234\n5\n";  // the second line at 70, the third at 75
    struct ReadRow {
        XLONG index;
        XLARGE max;
        XSHORT result;
        double value;
    };
    const ReadRow reads[] = {
        {1, 75, XR_OK, 1234},         {2, 75, XR_FILE_READ, 0}, {2, 76, XR_FILE_READ, 0},
        {1, 72, XR_FILE_READ, 0},     {1, 70, XR_FILE_READ, 0}, {-1, 75, XR_FILE_READ, 0},
        {2, 77, XR_OK, 5},            {3, 77, XR_OK, 0},        {0, 69, XR_OK, 0},
    };
    for (const ReadRow& r : reads) {
        for (XLONG piece : kPieces) {
            SCOPED_TRACE("index " + std::to_string(r.index) + " max " + std::to_string(r.max) + " piece " +
                         std::to_string(piece));
            OSFile f;
            Open(f, file);
            if (r.index < 0) {
                ASSERT_EQ(Num(f, 1, piece, r.max), 1234);
            }
            double d = -1.0;
            EXPECT_EQ(OrvReadTextNumber(f, r.index, &d, piece, r.max), r.result);
            EXPECT_EQ(d, r.value);
        }
    }
}

// The block's maximum: 8 738 records fit into 256 KiB, one more does not. In a file that goes
// on beyond it (262 152 bytes), the line that crosses it and the one behind it are reported,
// not read as 1234 and 0, and a write anywhere is refused.
TEST_F(OrvText, MaximumOfTheBlocksFiles)
{
    OSFile f;
    Open(f, "");
    EXPECT_EQ(OrvWriteTextNumber(f, 8738, 1.5), XR_FILE_WRITE);
    EXPECT_EQ(f.GetFileSize(), 0);
    EXPECT_EQ(OrvWriteTextNumber(f, 8737, 1.5), XR_OK);
    EXPECT_EQ(f.GetFileSize(), 8738 * 30);
    EXPECT_EQ(Num(f, 8737), 1.5);
    EXPECT_EQ(OrvWriteTextNumber(f, 8738, 2.5), XR_FILE_WRITE);
    EXPECT_EQ(f.GetFileSize(), 8738 * 30);
    EXPECT_EQ(kOrvTextFileMax, 1 << 18);
    f.Close();

    const std::string big = Fillers(8737) + Record("-7.25 ") + "123456.5\n42\n";
    ASSERT_EQ(big.size(), 262152u);
    OSFile g;
    Open(g, big);
    EXPECT_EQ(Num(g, 8737), -7.25);
    for (XLONG index : {8738, 8739, 8740}) {
        double d = -1.0;
        EXPECT_EQ(OrvReadTextNumber(g, index, &d), XR_FILE_READ) << index;
        EXPECT_EQ(d, 0.0);
    }
    EXPECT_EQ(Num(g, 8737), -7.25);
    double d = -1.0;
    EXPECT_EQ(OrvReadTextNumber(g, -1, &d), XR_FILE_READ) << "the line after 8737";
    EXPECT_EQ(OrvWriteTextNumber(g, 0, 1.0), XR_FILE_WRITE);
    g.Close();
    EXPECT_EQ(Bytes(), big);
}

}  // namespace
