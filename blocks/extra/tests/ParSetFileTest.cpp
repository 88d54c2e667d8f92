// The parameter-set file: field reader, cell checks, and the load and save of a set against
// pins kept in a table, with the file of three sets, one single list, one empty list and one
// list of three items, byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "ParSetFile.h"

namespace {

// Pins of a table: value[(set, list)]; Set and Get give code[(set, list)] when there is one.
struct TablePins : ParSetPins {
    std::map<std::pair<int, int>, double> value;
    std::map<std::pair<int, int>, int> code;
    std::map<int, double> y;
    int Set(int ips, int i, double v) override
    {
        if (auto c = code.find({ips, i}); c != code.end())
            return c->second;
        value[{ips, i}] = v;
        return 0;
    }
    int Get(int ips, int i, double* pv) override
    {
        if (auto c = code.find({ips, i}); c != code.end())
            return c->second;
        *pv = value[{ips, i}];
        return 0;
    }
    void Output(int i, double v) override { y[i] = v; }
};

// List 0 single "PID1:k", list 1 not connected, list 2 "A:x, B:x, C:x"; three sets.
void ExampleLists(ParSetList* l)
{
    l[0].bConnected = l[0].bSingle = true;
    l[2].bConnected = true;
    for (int k = 0; k < 3; ++k) {
        l[0].aName[k] = u"PID1:k";
        l[2].aName[k] = std::u16string(1, static_cast<char16_t>(u'A' + k)) + u":x";
    }
}

const std::string kExample =
    "\"PID1:k\"    ,\"PID1:k\"    ,\"PID1:k\"    \r\n"
    "            ,         2.5,            \r\n"
    "\r\n"
    "\r\n"
    "\"A:x\"       ,\"B:x\"       ,\"C:x\"       \r\n"
    "    0.333333,          -4,      1.5e20\r\n";

std::string Lf(std::string s)
{
    for (size_t p; (p = s.find("\r\n")) != std::string::npos;)
        s.erase(p, 1);
    return s;
}

}  // namespace

TEST(ParSetFile, ReaderFieldsAndLines)
{
    const std::string text = "a, b\r\n\r\nlast,\nno end";
    ParSetReader r(text.data(), text.size());
    std::u16string f;
    const std::pair<int, std::u16string> fields[] = {
        {0, u"a"}, {-1, u" b"}, {-1, u""}, {0, u"last"}, {-1, u""}, {0, u"no end"}, {PARSET_EOF, u""}};
    for (const auto& [code, field] : fields) {
        EXPECT_EQ(r.ReadField(f), code);
        EXPECT_EQ(f, field);
    }
    ParSetReader s(text.data(), text.size());
    EXPECT_EQ(s.SkipLine(), 0);
    EXPECT_EQ(s.SkipLine(), 0);
    EXPECT_EQ(s.SkipLine(), 0);
    EXPECT_EQ(s.SkipLine(), PARSET_EOF);  // a last line without its LF
    ParSetReader none(nullptr, 99);
    EXPECT_EQ(none.ReadField(f), PARSET_EOF);
    // A field is cut to 255 characters.
    const std::string longField(300, 'x');
    ParSetReader l(longField.data(), longField.size());
    EXPECT_EQ(l.ReadField(f), 0);
    EXPECT_EQ(f.size(), 255u);
}

TEST(ParSetFile, CellChecks)
{
    struct {
        const char16_t* text;
        bool name;      // passes the name check
        int strip;      // ParSetStripQuotes
        bool number;    // a value
        bool blank;
    } cases[] = {
        {u"\"A:x\"", true, 0, false, false},
        {u"  \"A:x\"   \t", true, 0, false, false},
        {u"\"A: x\"", false, 0, false, false},
        {u"A:x\"", true, 4, false, false},
        {u"\"", true, 4, false, false},
        {u"", false, 4, false, true},
        {u"   ", false, 0, false, true},
        {u"  -1.25e3", true, 0, true, false},
        {u"2.5 ", true, 0, false, false},
        {u"2,5", true, 0, false, false},
        {u"abc", true, 0, false, false},
        {u"nan", true, 0, false, false},
        {u"1e400", true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).c_str());
        const std::u16string s(c.text);
        EXPECT_EQ(ParSetNameOk(s), c.name);
        std::u16string d;
        EXPECT_EQ(ParSetStripQuotes(s, d), c.strip);
        double v = 0;
        EXPECT_EQ(ParSetNumber(s, &v), c.number);
        EXPECT_EQ(ParSetBlank(s), c.blank);
    }
    std::u16string d;
    ASSERT_EQ(ParSetStripQuotes(u" \"PID1:k\"  ", d), 0);
    EXPECT_EQ(d, u"PID1:k");
    double v = 0;
    ASSERT_TRUE(ParSetNumber(u"   -1.25e3", &v));
    EXPECT_EQ(v, -1250.0);
}

TEST(ParSetFile, SaveOfTheExampleByteForByte)
{
    ParSetList lists[3];
    ExampleLists(lists);
    TablePins pins;
    pins.value[{1, 0}] = 2.5;
    pins.value[{0, 2}] = 1.0 / 3.0;
    pins.value[{1, 2}] = -4.0;
    pins.value[{2, 2}] = 1.5e20;
    ParSetReader none(nullptr, 0);
    std::string out;
    // No backup: every read of it meets the end of the file.
    EXPECT_EQ(ParSetSave(none, lists, 3, 3, 1, 6, 12, pins, out), PARSET_EOF);
    EXPECT_EQ(out, kExample);
    EXPECT_EQ(pins.y[0], 2.5);
    EXPECT_EQ(pins.y[2], -4.0);

    // Without a column width nothing is filled.
    ParSetReader none2(nullptr, 0);
    out.clear();
    ParSetSave(none2, lists, 3, 3, 1, 6, 0, pins, out);
    EXPECT_EQ(out, "\"PID1:k\",\"PID1:k\",\"PID1:k\"\r\n,2.5,\r\n\r\n\r\n\"A:x\",\"B:x\",\"C:x\"\r\n0.333333,-4,1.5e20\r\n");
}

// A single list keeps the other sets' values from the backup while it names the same pin.
TEST(ParSetFile, SaveCarriesSingleListColumnsFromTheBackup)
{
    ParSetList lists[3];
    ExampleLists(lists);
    TablePins pins;
    pins.value[{0, 0}] = 7.0;
    std::string backup = kExample;
    ParSetReader b(backup.data(), backup.size());
    std::string out;
    EXPECT_EQ(ParSetSave(b, lists, 3, 3, 0, 6, 12, pins, out), 0);
    const size_t nList2 = kExample.find("\"A:x\"");
    EXPECT_EQ(out.substr(0, nList2), kExample.substr(0, kExample.find("\r\n") + 2) + "           7,         2.5,            \r\n\r\n\r\n");

    // A stored name that differs: warning 6, the other columns of the single list stay empty.
    lists[0].aName[0] = lists[0].aName[1] = lists[0].aName[2] = u"PID2:k";
    ParSetReader b2(backup.data(), backup.size());
    out.clear();
    EXPECT_EQ(ParSetSave(b2, lists, 3, 3, 0, 6, 12, pins, out), PARSET_NAME_DIFFERS);
    EXPECT_NE(out.find("           7,            ,            \r\n"), std::string::npos);

    // A backup value that is no number stops the save.
    std::string bad = kExample;
    bad.replace(bad.find("2.5"), 3, "2x5");
    ParSetReader b3(bad.data(), bad.size());
    out.clear();
    EXPECT_EQ(ParSetSave(b3, lists, 3, 3, 0, 6, 12, pins, out), PARSET_FORMAT);
    // A pin that cannot be read stops it too.
    pins.code[{1, 2}] = PARSET_GET_UNRESOLVED;
    ParSetReader b4(backup.data(), backup.size());
    out.clear();
    EXPECT_EQ(ParSetSave(b4, lists, 3, 3, 0, 6, 12, pins, out), PARSET_GET_UNRESOLVED);
}

TEST(ParSetFile, LoadOfASet)
{
    ParSetList lists[3];
    ExampleLists(lists);
    for (const std::string& file : {kExample, Lf(kExample)}) {
        TablePins pins;
        ParSetReader r(file.data(), file.size());
        EXPECT_EQ(ParSetLoad(r, lists, 3, 1, pins), 0);
        EXPECT_EQ(pins.value.size(), 2u);
        EXPECT_EQ((pins.value[{1, 0}]), 2.5);
        EXPECT_EQ((pins.value[{1, 2}]), -4.0);
        EXPECT_EQ(pins.y[0], 2.5);
        EXPECT_EQ(pins.y[2], -4.0);
    }
    struct {
        const char* what;
        std::string file;
        int ips;
        int code;
        size_t written;  // pins written before the load stopped
    } cases[] = {
        {"set 2: list 0's column is empty", kExample, 2, PARSET_FORMAT, 0},
        {"set 0 of list 2 is read after list 0 fails", kExample, 0, PARSET_FORMAT, 0},
        {"a names line without the set's field", "\"PID1:k\"\r\n1,2\r\n", 1, PARSET_NO_COLUMN, 0},
        {"a value of text", "\"PID1:k\",\"PID1:k\"\r\n1,abc\r\n", 1, PARSET_FORMAT, 0},
        {"a name of two words", "\"PID1:k\",\"PID 1:k\"\r\n1,2\r\n", 1, PARSET_FORMAT, 0},
        {"the file ends before a list", "\"PID1:k\",\"PID1:k\"\r\n1,2\r\n\r\n\r\n", 1, PARSET_EOF, 1},
        {"another pin's name: warning, value written", "\"X:k\",\"X:k\",\"X:k\"\r\n1,2,3\r\n\r\n\r\n\"A:x\",\"B:x\"\r\n5,6\r\n", 1, PARSET_NAME_DIFFERS, 2},
        {"an empty file", "", 0, PARSET_EOF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TablePins pins;
        ParSetReader r(c.file.data(), c.file.size());
        EXPECT_EQ(ParSetLoad(r, lists, 3, c.ips, pins), c.code);
        EXPECT_EQ(pins.value.size(), c.written);
    }
    // A pin that cannot be written stops the load with its code; lists before it are written.
    TablePins pins;
    pins.code[{1, 2}] = PARSET_READ_ONLY;
    ParSetReader r(kExample.data(), kExample.size());
    EXPECT_EQ(ParSetLoad(r, lists, 3, 1, pins), PARSET_READ_ONLY);
    EXPECT_EQ(pins.value.size(), 1u);
    // A list item that cannot be split: its lines are passed, its code is reported.
    lists[2].aLookup[1] = PARSET_NO_COLON;
    TablePins pins2;
    ParSetReader r2(kExample.data(), kExample.size());
    EXPECT_EQ(ParSetLoad(r2, lists, 3, 1, pins2), PARSET_NO_COLON);
    EXPECT_EQ(pins2.value.size(), 1u);
}

// What a save writes, a load reads back: every set of a list of three items.
TEST(ParSetFile, SavedFileLoadsBack)
{
    ParSetList lists[3];
    ExampleLists(lists);
    TablePins src;
    const double vals[3] = {-0.000123456789, 98765.4321, 1e-30};
    for (int k = 0; k < 3; ++k)
        src.value[{k, 2}] = vals[k];
    src.value[{1, 0}] = 3.0;
    ParSetReader none(nullptr, 0);
    std::string out;
    ASSERT_EQ(ParSetSave(none, lists, 3, 3, 1, 15, 22, src, out), PARSET_EOF);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        lists[0].bConnected = k == 1;  // list 0 holds a value in column 1 only
        TablePins dst;
        ParSetReader r(out.data(), out.size());
        EXPECT_EQ(ParSetLoad(r, lists, 3, k, dst), 0);
        EXPECT_DOUBLE_EQ((dst.value[{k, 2}]), vals[k]);
    }
}
