// Interpretation of one line of an NC program for the NC program block (OM_Gcode): cleaning
// (comments, block skip, blanks, case), the address words in their fixed order (G; I, J, K;
// X, Y, Z; A, B, C; M twice; S, F, T, N), the modal state, the M-code groups and at most one
// motion or dwell record per line.
//
// The parser is pure: it works on its modal state and hands records, M codes, messages and
// subprogram calls to its host, so it is tested and fuzzed without a block or a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One NC block that moves or dwells: the 22 values a record queue holds, in this order.
struct NcRecord {
    enum Field {
        Kind, Units, Absolute, X, Y, Z, A, B, C, CX, CY, CZ, Feed, Spindle, Tool, Line, WorkOffset,
        DwellCount, ToolMode, H, CutterMode, D, Count
    };
    double v[Count] = {};
};

// Modal state of a program: survives from line to line until the next start.
struct NcModal {
    double x = 0, y = 0, z = 0, a = 0, b = 0, c = 0;  // programmed position (mm, absolute)
    double i = 0, j = 0, k = 0;                       // arc centre of the last line
    double spindle = 0;                               // last S
    double feed = 0;                                  // last F per second, mm
    int32_t moveType = 2;                             // 2 G00, 3 G01, 4 G02, 5 G03
    int32_t units = 0;                                // 0 mm, 1 inch
    int32_t absolute = 1;                             // 1 G90, 0 G91
    int32_t line = -1;                                // last N, -1 before the first
    int32_t workOffset = 0;                           // 0..5 for G54..G59
    int32_t toolMode = 0, h = 0;                      // G49/G43/G44 and H
    int32_t cutterMode = 0, d = 0;                    // G40/G41/G42 and D
    int32_t tool = 0;                                 // last T
};

// Masks of the messages: errors and warnings; 0x8000 marks the messages that name no line.
enum : uint32_t { kNcMsgError = 0x1000, kNcMsgWarning = 0x2000, kNcMsgNoLine = 0x8000 };

// Error codes of a line.
enum : int {
    kNcSyntax = -103,       // every syntax error, an unreadable or out-of-range number, a missing P
    kNcUnsupported = -105,  // a G code the interpreter does not know
    kNcNoPeriod = -114,     // a dwell in a block without a period
    kNcTooDeep = -213,      // subprogram calls nested deeper than the return stack
};

// What the parser needs of the block that runs it.
class NcParseHost {
public:
    virtual ~NcParseHost() = default;
    virtual void Message(uint32_t mask, const std::string& text) = 0;
    virtual void PushRecord(const NcRecord& r) = 0;
    virtual void PushMCode(double m) = 0;
    // The block period in seconds (a dwell needs it above 0).
    virtual double Period() = 0;
    // M98: saves the caller (program number and read position behind this line); false when the
    // return stack is full.
    virtual bool PushReturn(int32_t nPrg) = 0;
    // M99: takes the newest saved caller back and reopens it there; false when none is saved.
    // A failed reopen is reported through the result of OpenProgram.
    virtual bool PopReturn(int& nOpen) = 0;
    // Opens program nPrg from its beginning: 0, or the error code of the open (-307, -308).
    virtual int OpenProgram(int32_t nPrg) = 0;
};

class NcParser {
public:
    NcModal st;
    int errCode = 0;  // first error kept until the next start: below -99 ends the program

    explicit NcParser(NcParseHost& host) : m_host(host) {}

    // Back to the state of a start.
    void Reset();

    // One line (already read; its ends are trimmed here): 0, or the code that ends the cycle.
    // bBlockSkip drops the text from a '/' to the end of the line.
    int ParseLine(std::string_view sLine, bool bBlockSkip);

private:
    NcParseHost& m_host;
    std::string m_raw;    // the line as read, for the messages that quote it
    std::string m_line;   // the cleaned line
    bool m_bRecord = false;
    int m_nDwell = 0;

    int ParseBody(std::string_view sLine, bool bBlockSkip);
    // ParseBody's steps: the cleaned line in m_line (comments, block skip, blanks removed,
    // upper case), the words of the line in their order, and the record of a line that moves.
    int CleanLine(std::string_view sLine, bool bBlockSkip);
    int Words();
    int PushRecord();
    void Fail(uint32_t mask, const std::string& text);
    int ReadIntWord(char cLetter, int32_t& n);
    int ReadIntAt(size_t pos, int32_t& n) const;
    int ReadDoubleAt(size_t pos, double& d) const;
    int GWords();
    int DoubleWords(const char* letters, double* coord, bool bUnits, bool bAxis);
    int MWords();
    int TailWords();
};

// Trims the characters below 33 from both ends.
std::string_view NcTrimBlank(std::string_view s);
