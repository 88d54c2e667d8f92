/*
 * Turns one line of NC text into updates of the modal state st, M codes for the host and at most
 * one motion record. ParseLine cleans the text into m_line, then Words scans that whole string
 * once per letter group, so the order of words in the line hardly matters but the order of the
 * scans does. A scan that needs a record sets m_bRecord, and PushRecord then copies st into it. A
 * nonzero return ends the line at once; some errors only set errCode and let the rest of the line
 * run, so callers need both. Nothing here but Reset clears errCode.
 */
#include "McNcParse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const char kUnknownWord[] =
    "G-CODE: Syntax error! Unknow sequence of characters. Missing or corrupted word meaning part.\n";
const char kUnknown[] = "G-CODE: Syntax error! Unknow sequence of characters. Missing or corrupted meaning part.\n";

// The text is cut at 511 characters, so a long NC block quoted in a message cannot overrun the
// buffer. Program text belongs in args and not in fmt, where a % in it would be taken as a
// conversion.
std::string Format(const char* fmt, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

std::string OnlyOne(char c, bool bNewLine)
{
    return std::string("G-CODE: Only one ") + c + " function in NC block is allowed!" + (bNewLine ? "\n" : "");
}

}  // namespace

std::string_view NcTrimBlank(std::string_view s)
{
    // Without the cast, bytes above 127 would be negative where char is signed and would be
    // trimmed as blanks.
    while (!s.empty() && static_cast<unsigned char>(s.front()) < 33)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) < 33)
        s.remove_suffix(1);
    return s;
}

void NcParser::Reset()
{
    st = NcModal{};
    errCode = 0;
    m_bRecord = false;
    m_nDwell = 0;
}

void NcParser::Fail(uint32_t mask, const std::string& text)
{
    m_host.Message(mask, text);
}

// Numbers are read right behind their letter (blanks between are allowed) in the C locale's
// form; a number outside the range of its type or not finite counts as unreadable.
int NcParser::ReadIntAt(size_t pos, int32_t& n) const
{
    const char* p = m_line.c_str() + pos;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old ERANGE
    // would reject a good number. The INT32 bounds below matter where long is wider than 32 bits.
    // On failure n keeps its value.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return kNcSyntax;
    n = static_cast<int32_t>(v);
    return 0;
}

int NcParser::ReadDoubleAt(size_t pos, double& d) const
{
    const char* p = m_line.c_str() + pos;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(p, &end);
    if (end == p || errno == ERANGE || !std::isfinite(v))
        return kNcSyntax;
    d = v;
    return 0;
}

// Returns 0 with the number in n, -1 when the letter is absent, or kNcSyntax once the error has
// been reported. On -1 n is untouched, which lets callers pass a modal value such as st.d and keep
// the number in force.
int NcParser::ReadIntWord(char cLetter, int32_t& n)
{
    bool bRead = false;
    for (size_t pos = m_line.find(cLetter); pos != std::string::npos; pos = m_line.find(cLetter, pos + 1)) {
        if (ReadIntAt(pos + 1, n) != 0) {
            Fail(kNcMsgError | kNcMsgNoLine, kUnknown);
            errCode = kNcSyntax;
            return kNcSyntax;
        }
        // Tested after the read, so on a repeated letter n already holds the second number when
        // the error is returned.
        if (bRead) {
            Fail(kNcMsgError, Format("G-CODE: Only one %c function in NC block is allowed!", cLetter));
            errCode = kNcSyntax;
            return kNcSyntax;
        }
        bRead = true;
    }
    return bRead ? 0 : -1;
}

// One case per G word of the word table, in the table's order, so that each can be checked against it.
int NcParser::GWords()
{
    enum { Motion, Dwell, Units, Distance, Comp, Work, Groups };
    int count[Groups] = {};
    // Words take effect from left to right as they are found, so of two words setting the same
    // value the last one wins; the count per group only feeds the warning at the end.
    for (size_t pos = m_line.find('G'); pos != std::string::npos; pos = m_line.find('G', pos + 1)) {
        int32_t g = 0;
        if (ReadIntAt(pos + 1, g) != 0) {
            Fail(kNcMsgError, kUnknownWord);
            errCode = kNcSyntax;
            return kNcSyntax;
        }
        switch (g) {
        case 0: case 1: case 2: case 3:
            // G0 to G3 become the record kinds 2 to 5; G1, for instance, is kind 3.
            st.moveType = g + 2;
            ++count[Motion];
            break;
        case 4: {
            ++count[Dwell];
            int32_t p = 0;
            const int r = ReadIntWord('P', p);
            // Only errCode carries this error: the case is left without a record being asked for,
            // and the remaining words are still read.
            if (r == -1) {  // a dwell needs its period
                Fail(kNcMsgError, Format("G-CODE: Dwell without its time (P) in NC block '%s'.\n", m_raw.c_str()));
                errCode = kNcSyntax;
            }
            if (r != 0)
                break;
            const double t = m_host.Period();
            // Written as a negation so that a NaN period is refused as well as zero or a negative
            // one; the divisions by tms below rely on it.
            if (!(t > 0)) {
                errCode = kNcNoPeriod;
                return kNcNoPeriod;
            }
            // The period comes in seconds while P counts milliseconds.
            const double tms = 1000.0 * t;
            if (p < 3 * tms) {
                Fail(kNcMsgWarning,
                     Format("G-CODE: Warning! Specified time duration (%dms) for DWELL command is too small. "
                            "Minimal time delay is %fms.\n", p, 3 * tms));
                p = static_cast<int32_t>(3 * tms);
            }
            // Rounds to the nearest whole number of periods. With a period of 0.004 s, tms is 4
            // and P50 gives q = 52 / 4 = 13, so n = 13; as 50 / 4 is 12.5, the warning names 52
            // ms, and the stored count is 11.
            const double q = (p + tms / 2) / tms;
            // Converting a double beyond the int32_t range is undefined, so very short periods are
            // capped here first.
            const int32_t n = q < INT32_MAX ? static_cast<int32_t>(q) : INT32_MAX;
            if (p / tms != n)
                Fail(kNcMsgWarning,
                     Format("G-CODE: Warning! Specified time delay (%dms) can not be achived preciseley. "
                            "Period value will be rounded to (%lldms)!\n", p, static_cast<long long>(n * tms)));
            m_nDwell = n - 2;
            // Adding 10 marks the dwell while keeping the motion mode recoverable: under G1 the
            // type goes from 3 to 13, and ParseLine takes it back to 3. The test keeps a second G4
            // in the line from adding 10 twice.
            if (st.moveType < 10)
                st.moveType += 10;
            m_bRecord = true;
            break;
        }
        case 20: case 70: st.units = 1; ++count[Units]; break;
        case 21: case 71: st.units = 0; ++count[Units]; break;
        case 40: st.cutterMode = 0; ++count[Comp]; break;
        case 41: case 42: {
            ++count[Comp];
            st.cutterMode = g - 40;
            const int r = ReadIntWord('D', st.d);
            // G41 insists on a D word in its own line. G42 without one goes on with the D in
            // force, which the range check below then tests.
            if (g == 41 && r == -1) {
                Fail(kNcMsgError | kNcMsgNoLine,
                     Format("G-CODE: (#%i) Syntax error! Unknow sequence of characters. Missing or corrupted "
                            "meaning part.\n", kNcSyntax));
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            if (st.d < 1 || st.d > 50) {
                Fail(kNcMsgError, Format("Syntax error! Defined cutter radius offset must be in range <1 to 50>. "
                                         "NC block: \"%s\".\n", m_raw.c_str()));
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            break;
        }
        case 43: case 44:
            ++count[Comp];
            st.toolMode = g - 42;
            // Without an H word the number in force stays in st.h, and the range check applies to
            // that.
            ReadIntWord('H', st.h);
            if (st.h < 1 || st.h > 50) {
                Fail(kNcMsgError, Format("Syntax error! Defined tool length offset must be in range <1 to 50>. "
                                         "NC block: \"%s\".\n", m_raw.c_str()));
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            break;
        case 49:
            ++count[Comp];
            st.toolMode = 0;
            ReadIntWord('H', st.h);
            if (st.h != 0)
                Fail(kNcMsgWarning,
                     Format("G-CODE: Warning! Possibly inconsistent program block detected \"%s\"!\n", m_raw.c_str()));
            break;
        case 54: case 55: case 56: case 57: case 58: case 59:
            st.workOffset = g - 54;
            ++count[Work];
            break;
        case 90: case 91:
            st.absolute = g == 90 ? 1 : 0;
            ++count[Distance];
            break;
        default:
            Fail(kNcMsgError, Format("G-CODE: Preparatory command 'G%d' is not supported.\n", g));
            errCode = kNcUnsupported;
            return kNcUnsupported;
        }
    }
    // Repeats within a group are only warned about, once per line. G43, G44 and G49 share a
    // counter with G40 to G42, so G41 and G43 in one line bring the warning although both take
    // effect.
    for (int c : count)
        if (c > 1) {
            Fail(kNcMsgWarning, "G-CODE: Warning - more than one G instruction from same instruction group were found!\n");
            break;
        }
    return 0;
}

// The words of letters (one each) onto coord[]: axis words set the record flag and follow the
// distance mode; the arc centre words are always relative to the start point.
int NcParser::DoubleWords(const char* letters, double* coord, bool bUnits, bool bAxis)
{
    // The position of a letter in letters is its index in coord, so the two must be in the same
    // order.
    for (int w = 0; letters[w] != 0; ++w) {
        const char c = letters[w];
        bool bRead = false;
        for (size_t pos = m_line.find(c); pos != std::string::npos; pos = m_line.find(c, pos + 1)) {
            if (bRead) {
                Fail(kNcMsgError, OnlyOne(c, !bAxis));
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            double v = 0;
            if (ReadDoubleAt(pos + 1, v) != 0) {
                Fail(kNcMsgError | kNcMsgNoLine, kUnknown);
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            // Coordinates are kept in millimetres whatever the units in force, so only the number
            // just read is scaled, before it is added to the old value.
            if (bUnits && st.units == 1)
                v *= 25.4;
            // coord[w] still holds the start value here. With X at 10, G20 G91 X2 gives 10 + 50.8
            // = 60.8, while G20 G90 X2 gives 50.8.
            const double r = bAxis && st.absolute == 1 ? v : coord[w] + v;
            // Two finite numbers can still overflow when scaled or added. The test comes before
            // the store, so coord[w] keeps its old value on failure.
            if (!std::isfinite(r)) {
                Fail(kNcMsgError | kNcMsgNoLine, kUnknown);
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            coord[w] = r;
            bRead = true;
            if (bAxis)
                m_bRecord = true;
        }
    }
    return 0;
}

// Goes over the line twice so that M3, M4 and M8 reach the host ahead of the -1 that stands for
// the line's motion. The second pass hands on all supported codes, those three included: X10 M8 M5
// pushes 8, -1, 8, 5.
int NcParser::MWords()
{
    for (int pass = 0; pass < 2; ++pass) {
        // Relies on the axis words and G4 having been read already, since they set m_bRecord. A
        // line without a record gets no -1.
        if (pass == 1 && m_bRecord)
            m_host.PushMCode(-1.0);
        for (size_t pos = m_line.find('M'); pos != std::string::npos; pos = m_line.find('M', pos + 1)) {
            int32_t m = 0;
            if (ReadIntAt(pos + 1, m) != 0) {
                Fail(kNcMsgError | kNcMsgNoLine, kUnknownWord);
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            if (pass == 0) {
                if (m == 3 || m == 4 || m == 8)
                    m_host.PushMCode(m);
                continue;
            }
            if ((m >= 0 && m <= 9) || m == 30) {
                m_host.PushMCode(m);
            } else if (m == 98) {
                int32_t p = 0;
                const int r = ReadIntWord('P', p);
                if (r == -1) {  // a call needs its program number
                    Fail(kNcMsgError, Format("G-CODE: Subprogram call without its number (P) in NC block '%s'.\n",
                                             m_raw.c_str()));
                    errCode = kNcSyntax;
                }
                // Covers a missing P and an unreadable or repeated one, which ReadIntWord has
                // already reported. The call is dropped, but the other M words and the line's
                // record still go ahead.
                if (r != 0)
                    continue;
                // The return entry is made before the program is opened, so a call refused for its
                // depth opens nothing.
                if (!m_host.PushReturn(p)) {
                    Fail(kNcMsgError, Format("G-CODE: Subprogram calls nested too deep in NC block '%s'.\n",
                                             m_raw.c_str()));
                    errCode = kNcTooDeep;
                    continue;
                }
                const int e = m_host.OpenProgram(p);
                if (e < 0)
                    errCode = e;
            } else if (m == 99) {
                int e = 0;
                // A false result means there was no call to return from. A return that was found
                // but failed comes back as a negative e instead and does not end the line.
                if (!m_host.PopReturn(e)) {
                    Fail(kNcMsgError | kNcMsgNoLine, "G-CODE: Syntax error! Missing subprogram calling word M98 P**** .\n");
                    errCode = kNcSyntax;
                    return kNcSyntax;
                }
                if (e < 0)
                    errCode = e;
            } else {
                // An unknown M code is reported but sets no errCode, and the scan goes on.
                Fail(kNcMsgError | kNcMsgNoLine, Format("G-CODE: Unexpected M-command (code %i)\n", m));
            }
        }
    }
    return 0;
}

int NcParser::TailWords()
{
    const char letters[] = "SFTN";
    for (char c : letters) {
        // The range-for over the array also visits the terminating zero, which must not be
        // searched for as a letter.
        if (c == 0)
            break;
        bool bRead = false;
        for (size_t pos = m_line.find(c); pos != std::string::npos; pos = m_line.find(c, pos + 1)) {
            if (bRead) {
                Fail(kNcMsgError, OnlyOne(c, true));
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            bRead = true;
            int32_t n = 0;
            double f = 0;
            // The conditional covers both tests of F: unreadable or negative fails. S, T and N are
            // read as integers and may be negative.
            if (c == 'F' ? ReadDoubleAt(pos + 1, f) != 0 || f < 0 : ReadIntAt(pos + 1, n) != 0) {
                Fail(kNcMsgError | kNcMsgNoLine, c == 'F' ? kUnknownWord : kUnknown);
                errCode = kNcSyntax;
                return kNcSyntax;
            }
            if (c == 'S') {
                st.spindle = n;
            } else if (c == 'F') {
                // Feed is stored in millimetres per second. F600 in metric units becomes 10; under
                // G20, F60 becomes 60 * 25.4 / 60 = 25.4.
                st.feed = (st.units == 1 ? f * 25.4 : f) / 60.0;
                if (!std::isfinite(st.feed)) {
                    // A zero feed counts as undefined, so PushRecord refuses later feed moves
                    // until a valid F is read.
                    st.feed = 0;
                    Fail(kNcMsgError | kNcMsgNoLine, kUnknownWord);
                    errCode = kNcSyntax;
                    return kNcSyntax;
                }
            } else if (c == 'T') {
                st.tool = n;
            } else {
                // Position 0 is the first character after CleanLine has removed comments, a slash
                // and the blanks around them, so "/N10" and "(text) N10" both pass.
                if (pos != 0) {
                    Fail(kNcMsgError, "G-CODE: Line number have to be first word in program block!\n");
                    errCode = kNcSyntax;
                    return kNcSyntax;
                }
                st.line = n;
            }
        }
    }
    return 0;
}

int NcParser::ParseLine(std::string_view sLine, bool bBlockSkip)
{
    const int r = ParseBody(sLine, bBlockSkip);
    if (st.moveType >= 10)  // a dwell leaves the motion mode in force, whatever ended the line
        st.moveType -= 10;
    return r;
}

int NcParser::ParseBody(std::string_view sLine, bool bBlockSkip)
{
    if (const int r = CleanLine(sLine, bBlockSkip); r != 0)
        return r;
    // A blank line, or one holding only a comment, is valid and changes nothing in the modal
    // state.
    if (m_line.empty())
        return 0;
    // Both belong to a single line; left over from a line that failed midway, they would make a
    // record for one that has no motion.
    m_bRecord = false;
    m_nDwell = 0;
    if (const int r = Words(); r != 0)
        return r;
    if (m_bRecord)
        return PushRecord();
    return 0;
}

int NcParser::CleanLine(std::string_view sLine, bool bBlockSkip)
{
    // A line is text: it ends at a zero byte.
    sLine = sLine.substr(0, sLine.find('\0'));
    sLine = NcTrimBlank(sLine);
    // m_raw keeps the comments and the case as written, for quoting in messages; the scans work on
    // m_line alone.
    m_raw.assign(sLine);
    m_line = m_raw;

    // A comment ends at the first closing bracket, so comments do not nest: "(a(b)c)" leaves "c)",
    // which the check for a stray ')' then rejects.
    for (size_t open = m_line.find('('); open != std::string::npos; open = m_line.find('(')) {
        const size_t close = m_line.find(')', open);
        if (close == std::string::npos) {
            Fail(kNcMsgError, Format("Syntax error! Missing ')' in NC block '%s' \n", m_raw.c_str()));
            errCode = kNcSyntax;
            return kNcSyntax;
        }
        m_line.erase(open, close - open + 1);
    }
    if (m_line.find(')') != std::string::npos) {
        Fail(kNcMsgError, Format("Syntax error! Missing '(' in NC block '%s' \n", m_raw.c_str()));
        errCode = kNcSyntax;
        return kNcSyntax;
    }
    // Comments are gone by now, so a slash inside one has no effect. With block skip on, "G1 X5 /
    // Y7" keeps only "G1 X5"; with it off, just the slash goes and Y7 counts.
    if (const size_t slash = m_line.find('/'); slash != std::string::npos) {
        if (bBlockSkip)
            m_line.erase(slash);
        else
            m_line.erase(slash, 1);
    }
    // Removing comments or the slash can expose new blanks at the ends, which would spoil the
    // length test below and the rule that N comes first.
    m_line = std::string(NcTrimBlank(m_line));
    // The scans look for capital letters only, so this has to come before them.
    for (char& c : m_line)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (m_line.size() == 1) {
        Fail(kNcMsgError,
             Format("G-CODE: Syntax error! Not enough characters in word '%s'! \n", m_raw.c_str()));
        errCode = kNcSyntax;
        return kNcSyntax;
    }
    return 0;
}

int NcParser::Words()
{
    // G words go first because units, distance mode and motion type apply to the whole line: in
    // "X1 G20" the X is already read in inches.
    int r = GWords();
    if (r != 0)
        return r;
    // The arc centre is start point plus I, J, K, so it has to be worked out while st.x, st.y and
    // st.z still hold the previous end point. From X10, "G2 X30 I10" gives a centre at 20; after
    // the axis words it would be 40. Without these words the centre equals the start.
    double ijk[3] = {st.x, st.y, st.z};
    r = DoubleWords("IJK", ijk, true, false);
    st.i = ijk[0], st.j = ijk[1], st.k = ijk[2];
    if (r != 0)
        return r;
    double xyz[3] = {st.x, st.y, st.z};
    r = DoubleWords("XYZ", xyz, true, true);
    st.x = xyz[0], st.y = xyz[1], st.z = xyz[2];
    if (r != 0)
        return r;
    // Rotary words follow the distance mode like X, Y, Z but are not scaled under inch units.
    double abc[3] = {st.a, st.b, st.c};
    r = DoubleWords("ABC", abc, false, true);
    st.a = abc[0], st.b = abc[1], st.c = abc[2];
    if (r != 0)
        return r;
    if ((r = MWords()) != 0 || (r = TailWords()) != 0)
        return r;
    return 0;
}

int NcParser::PushRecord()
{
    const bool bDwell = st.moveType >= 10;
    // Only kinds 3 to 5 (G1 to G3) need a feed; rapid moves and dwells pass without one.
    if (!bDwell && st.feed == 0 && st.moveType >= 3 && st.moveType <= 5) {
        Fail(kNcMsgError, "G-CODE: Syntax error! Feed rate (F) is not defined!\n");
        errCode = kNcSyntax;
        return kNcSyntax;
    }
    NcRecord rec;
    double* v = rec.v;
    // The added 10 stays internal to the parser: each dwell is handed on as kind 1, whatever
    // motion mode lies beneath it.
    v[NcRecord::Kind] = bDwell ? 1 : st.moveType;
    v[NcRecord::Units] = st.units;
    v[NcRecord::Absolute] = st.absolute;
    v[NcRecord::X] = st.x, v[NcRecord::Y] = st.y, v[NcRecord::Z] = st.z;
    v[NcRecord::A] = st.a, v[NcRecord::B] = st.b, v[NcRecord::C] = st.c;
    v[NcRecord::CX] = st.i, v[NcRecord::CY] = st.j, v[NcRecord::CZ] = st.k;
    v[NcRecord::Feed] = st.feed;
    v[NcRecord::Spindle] = st.spindle;
    v[NcRecord::Tool] = st.tool;
    v[NcRecord::Line] = st.line;
    v[NcRecord::WorkOffset] = st.workOffset;
    v[NcRecord::DwellCount] = bDwell ? m_nDwell : 0;
    v[NcRecord::ToolMode] = st.toolMode;
    v[NcRecord::H] = st.h;
    // Side and D number go into every record because the compensation keeps no state and looks
    // ahead over records whose modes may differ.
    v[NcRecord::CutterMode] = st.cutterMode;
    v[NcRecord::D] = st.d;
    m_host.PushRecord(rec);
    m_bRecord = false;
    m_nDwell = 0;
    return 0;
}
