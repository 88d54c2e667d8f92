// NC line interpretation: lines -> (modal state, records, M codes, message, code), as tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nc/McNcParse.h"

namespace {

// A host that keeps what the parser hands out; programs 1..9 exist, the return stack holds
// kDepth calls.
struct Host : NcParseHost {
    static constexpr int kDepth = 4;
    std::vector<NcRecord> recs;
    std::vector<double> m;
    std::vector<std::string> msgs;
    std::vector<int> stack;
    std::vector<int> opened;
    double period = 0.01;

    void Message(uint32_t, const std::string& text) override { msgs.push_back(text); }
    void PushRecord(const NcRecord& r) override { recs.push_back(r); }
    void PushMCode(double v) override { m.push_back(v); }
    double Period() override { return period; }
    bool PushReturn(int32_t) override
    {
        if (static_cast<int>(stack.size()) >= kDepth)
            return false;
        stack.push_back(opened.empty() ? 0 : opened.back());
        return true;
    }
    bool PopReturn(int& nOpen) override
    {
        if (stack.empty())
            return false;
        opened.push_back(stack.back());
        stack.pop_back();
        nOpen = 0;
        return true;
    }
    int OpenProgram(int32_t n) override
    {
        opened.push_back(n);
        return n >= 1 && n <= 9 ? 0 : -307;
    }
    bool Said(const char* s) const
    {
        for (const auto& t : msgs)
            if (t.find(s) != std::string::npos)
                return true;
        return false;
    }
};

struct Prog {
    Host host;
    NcParser p{host};
    int last = 0;
    explicit Prog(const std::vector<std::string>& lines, bool bSkip = false, double period = 0.01)
    {
        host.period = period;
        for (const auto& l : lines)
            last = p.ParseLine(l, bSkip);
    }
};

// Lines with one resulting record (or none) and the fields that matter.
struct RecCase {
    std::vector<std::string> lines;
    bool bSkip;
    int code;         // result of the last line
    size_t nRecs;     // records pushed
    int kind;         // of the last record
    double x, y, z;   // end point of the last record
    double cx, cy;    // centre of the last record
    double feed;      // of the last record
    const char* msg;  // a message that must appear, or null
};

TEST(NcParse, LinesToRecords)
{
    const RecCase cases[] = {
        {{"N10 G01 X10 F120 (cut)"}, false, 0, 1, 3, 10, 0, 0, 0, 0, 2, nullptr},
        {{"n10 g01 x10 f120"}, false, 0, 1, 3, 10, 0, 0, 0, 0, 2, nullptr},
        {{"/N20 G00 X0"}, true, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
        {{"/N20 G00 X7"}, false, 0, 1, 2, 7, 0, 0, 0, 0, 0, nullptr},
        {{"G00 X1 /X9"}, true, 0, 1, 2, 1, 0, 0, 0, 0, 0, nullptr},
        {{"G00 X10"}, false, 0, 1, 2, 10, 0, 0, 0, 0, 0, nullptr},
        {{"G20 X1 F60"}, false, 0, 1, 2, 25.4, 0, 0, 0, 0, 25.4, nullptr},
        {{"G20 G01 X1 F60"}, false, 0, 1, 3, 25.4, 0, 0, 0, 0, 25.4, nullptr},
        {{"G20 G01 X1 F60", "X2"}, false, 0, 2, 3, 50.8, 0, 0, 0, 0, 25.4, nullptr},
        {{"G91 G00 X5", "G91 G00 X5"}, false, 0, 2, 2, 10, 0, 0, 0, 0, 0, nullptr},
        {{"G02 X10 Y0 I5 J0 F60"}, false, 0, 1, 4, 10, 0, 0, 5, 0, 1, nullptr},
        {{"G91 G00 X2", "G02 X10 Y0 I5 J0 F60"}, false, 0, 2, 4, 12, 0, 0, 7, 0, 1, nullptr},
        {{"G00 X1 Y2", "G03 X1Y4J1F6"}, false, 0, 2, 5, 1, 4, 0, 1, 3, 0.1, nullptr},
        {{"G01 G00 X1"}, false, 0, 1, 2, 1, 0, 0, 0, 0, 0, "more than one G instruction"},
        {{"G41 D1 G43 H1"}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, "more than one G instruction"},
        {{"G00 A90 B1 C-2"}, false, 0, 1, 2, 0, 0, 0, 0, 0, 0, nullptr},
        {{"G04 P10"}, false, 0, 1, 1, 0, 0, 0, 0, 0, 0, "Minimal time delay is 30.000000ms"},
        {{"G04 P20"}, false, 0, 1, 1, 0, 0, 0, 0, 0, 0, "Minimal time delay is 30.000000ms"},
        {{"G04 P45"}, false, 0, 1, 1, 0, 0, 0, 0, 0, 0, "rounded to (50ms)"},
        {{"G00 X3", "G04 P40", "X4"}, false, 0, 3, 2, 4, 0, 0, 0, 0, 0, nullptr},
        {{"G49 H3"}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Possibly inconsistent"},
        {{"M17"}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, "Unexpected M-command (code 17)"},
        {{"(only a comment)"}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        Prog r(c.lines, c.bSkip);
        EXPECT_EQ(r.last, c.code);
        EXPECT_EQ(r.p.errCode, 0);
        ASSERT_EQ(r.host.recs.size(), c.nRecs);
        if (c.nRecs > 0) {
            const double* v = r.host.recs.back().v;
            EXPECT_EQ(v[NcRecord::Kind], c.kind);
            EXPECT_DOUBLE_EQ(v[NcRecord::X], c.x);
            EXPECT_DOUBLE_EQ(v[NcRecord::Y], c.y);
            EXPECT_DOUBLE_EQ(v[NcRecord::Z], c.z);
            EXPECT_DOUBLE_EQ(v[NcRecord::Feed], c.feed);
            if (c.kind == 4 || c.kind == 5) {
                EXPECT_DOUBLE_EQ(v[NcRecord::CX], c.cx);
                EXPECT_DOUBLE_EQ(v[NcRecord::CY], c.cy);
            }
        }
        if (c.msg != nullptr) {
            EXPECT_TRUE(r.host.Said(c.msg)) << (r.host.msgs.empty() ? "" : r.host.msgs.back());
        } else {
            EXPECT_TRUE(r.host.msgs.empty()) << r.host.msgs.front();
        }
    }
}

// The modal state and the record fields that a line leaves behind.
TEST(NcParse, ModalStateAndRecordFields)
{
    Prog a({"N7 G55 G43 H2 G00 X1 Z2 A90 S1200 T4"});
    ASSERT_EQ(a.host.recs.size(), 1u);
    const double* v = a.host.recs[0].v;
    EXPECT_EQ(v[NcRecord::WorkOffset], 1);
    EXPECT_EQ(v[NcRecord::ToolMode], 1);
    EXPECT_EQ(v[NcRecord::H], 2);
    EXPECT_EQ(v[NcRecord::Line], 7);
    EXPECT_EQ(v[NcRecord::Spindle], 1200);
    EXPECT_EQ(v[NcRecord::Tool], 4);
    EXPECT_EQ(v[NcRecord::A], 90);
    EXPECT_EQ(v[NcRecord::Absolute], 1);

    // Dwells of 10, 20 and 45 ms at a 10 ms period: 3, 3 and 5 cycles (below 3 periods raised to
    // 3), counts 1, 1 and 3; the motion mode before the dwell stays in force.
    Prog d({"G01 F60", "G04 P10", "G04 P20", "G04 P45", "X1"});
    ASSERT_EQ(d.host.recs.size(), 4u);
    EXPECT_EQ(d.host.recs[0].v[NcRecord::DwellCount], 1);
    EXPECT_EQ(d.host.recs[1].v[NcRecord::DwellCount], 1);
    EXPECT_EQ(d.host.recs[2].v[NcRecord::DwellCount], 3);
    EXPECT_EQ(d.host.recs[3].v[NcRecord::Kind], 3);
    EXPECT_EQ(d.host.recs[3].v[NcRecord::DwellCount], 0);

    // G42 without D keeps the D of an earlier G41.
    Prog k({"G41 D3", "G42 X10 F60"});
    ASSERT_EQ(k.host.recs.size(), 1u);
    EXPECT_EQ(k.host.recs[0].v[NcRecord::CutterMode], 2);
    EXPECT_EQ(k.host.recs[0].v[NcRecord::D], 3);
    EXPECT_EQ(k.p.st.d, 3);

    // I, J, K alone leave nothing; G00..G03 alone only change the mode.
    Prog m({"G02", "I5 J5"});
    EXPECT_TRUE(m.host.recs.empty());
    EXPECT_EQ(m.p.st.moveType, 4);
}

// M codes: the pre-motion codes, the group end of a record, the post codes.
TEST(NcParse, MCodeGroups)
{
    struct Case {
        std::vector<std::string> lines;
        std::vector<double> m;
    };
    const Case cases[] = {
        {{"M03 S1000 G01 X10 F100"}, {3, -1, 3}},
        {{"G01 X20 M05 F1"}, {-1, 5}},
        {{"M08", "G00 X1 M09"}, {8, 8, -1, 9}},
        {{"M30"}, {30}},
        {{"M4 M7"}, {4, 4, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.back());
        Prog r(c.lines);
        EXPECT_EQ(r.last, 0);
        EXPECT_EQ(r.host.m, c.m);
    }
}

// Subprogram calls and returns: last in first out; an empty stack and a too deep nesting end
// the program.
TEST(NcParse, SubprogramCalls)
{
    Prog two({"M98 P1", "M98 P2", "M99", "M99"});
    EXPECT_EQ(two.last, 0);
    EXPECT_EQ(two.p.errCode, 0);
    EXPECT_EQ(two.host.opened, (std::vector<int>{1, 2, 1, 0}));
    EXPECT_TRUE(two.host.stack.empty());

    Prog self({"M98 P3", "M98 P3", "M98 P3", "M98 P3", "M98 P3"});
    EXPECT_EQ(self.p.errCode, kNcTooDeep);
    EXPECT_TRUE(self.host.Said("nested too deep"));

    Prog missing({"M98 P77"});
    EXPECT_EQ(missing.p.errCode, -307);
}

// Malformed lines: the code that ends the cycle (or 0 when the line goes on), the error kept,
// a message; never a crash.
TEST(NcParse, MalformedLines)
{
    struct Case {
        std::string line;
        double period;
        int code;     // result of the line
        int err;      // errCode afterwards
        const char* msg;
    };
    const Case cases[] = {
        {"N10 (cut", 0.01, -103, -103, "Missing ')'"},
        {"N10 G01 X10)", 0.01, -103, -103, "Missing '('"},
        {"X", 0.01, -103, -103, "Not enough characters"},
        {"G01 X10", 0.01, -103, -103, "Feed rate (F) is not defined"},
        {"G41 X10", 0.01, -103, -103, "(#-103)"},
        {"G43 H0", 0.01, -103, -103, "tool length offset must be in range"},
        {"G43 H51", 0.01, -103, -103, "tool length offset must be in range"},
        {"G41 D51", 0.01, -103, -103, "cutter radius offset must be in range"},
        {"G17", 0.01, -105, -105, "Preparatory command 'G17' is not supported"},
        {"GX", 0.01, -103, -103, "Missing or corrupted word meaning part"},
        {"G99999999999", 0.01, -103, -103, "Missing or corrupted word meaning part"},
        {"G00 X1E400", 0.01, -103, -103, "Missing or corrupted meaning part"},
        {"G00 XNAN", 0.01, -103, -103, "Missing or corrupted meaning part"},
        {"G00 X-INF", 0.01, -103, -103, "Missing or corrupted meaning part"},
        {"G20 G00 X1E308", 0.01, -103, -103, "Missing or corrupted meaning part"},
        {"G00 X1 X2", 0.01, -103, -103, "Only one X function"},
        {"G00 I1 I2", 0.01, -103, -103, "Only one I function"},
        {"F-1", 0.01, -103, -103, "Missing or corrupted word meaning part"},
        {"F1E308", 0.01, 0, 0, nullptr},
        {"S1 S2", 0.01, -103, -103, "Only one S function"},
        {"X10 N5", 0.01, -103, -103, "Line number have to be first"},
        {"N5 N6 X1", 0.01, -103, -103, "Only one N function"},
        {"M99", 0.01, -103, -103, "Missing subprogram calling word M98"},
        {"MQ", 0.01, -103, -103, "Missing or corrupted word meaning part"},
        {"G04", 0.01, 0, -103, "Dwell without its time"},
        {"G04 P5 P6", 0.01, 0, -103, "Only one P function"},
        {"M98", 0.01, 0, -103, "Subprogram call without its number"},
        {"G04 P100", 0.0, -114, -114, nullptr},
        {"G04 P2147483647", 0.01, 0, 0, "rounded"},
        {std::string("G00 X1\0Y2", 9), 0.01, 0, 0, nullptr},
        {"\x01\xff\x80G\x7f\x80", 0.01, -103, -103, nullptr},
        {"\xc3\xa9\xc3\xa9", 0.01, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Prog r({c.line}, false, c.period);
        EXPECT_EQ(r.last, c.code);
        EXPECT_EQ(r.p.errCode, c.err);
        if (c.msg != nullptr) {
            EXPECT_TRUE(r.host.Said(c.msg)) << (r.host.msgs.empty() ? "" : r.host.msgs.back());
        }
    }
    // A failed line leaves the motion mode a dwell found, not the dwell's marker.
    Prog d({"G01 G04 P40 X1 X2"}, false, 0.01);
    EXPECT_EQ(d.last, -103);
    EXPECT_EQ(d.p.st.moveType, 3);
}

}  // namespace
