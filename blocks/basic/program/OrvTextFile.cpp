// The text data file of the programmable block (see OrvTextFile.h).
#include "OrvTextFile.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/XResult.h"

namespace {

constexpr XLONG kLineMax = 256;  // bytes of a number line that are read
constexpr int kRecord = 30;      // bytes of a written record
constexpr int kTextEnd = 28;     // the record's line end starts here

// The file read byte by byte through a buffer of nPiece bytes, with its offsets; it ends at
// offset llMax (bBeyond set when the file goes on there).
class Bytes {
public:
    Bytes(OSFile& f, XLONG nPiece, XLARGE llMax)
        : m_f(f), m_nPiece(std::clamp<XLONG>(nPiece, 1, kOrvTextPieceMax)), m_llMax(llMax)
    {
    }
    // Starts at the current position of the file; false when it cannot be told.
    bool Start()
    {
        XLARGE pos = 0;
        if (!m_f.Seek(0, &pos, OS_SEEK_CURRENT))
            return false;
        m_base = pos;
        m_len = m_i = 0;
        return true;
    }
    // The next byte, -1 at the end (or on a read error: *pbError set).
    int Next()
    {
        const int c = Peek();
        if (c >= 0)
            ++m_i;
        return c;
    }
    int Peek()
    {
        if (m_i == m_len) {
            m_base += m_len;
            m_len = m_i = 0;
            const XLONG nWant = static_cast<XLONG>(std::clamp<XLARGE>(m_llMax - m_base, 0, m_nPiece));
            XLONG n = 0;
            if (nWant == 0) {
                bBeyond = bBeyond || m_f.GetFileSize() > m_base;
                return -1;
            }
            if (!m_f.Read(m_buf, nWant, &n)) {
                bError = true;
                return -1;
            }
            m_len = n;
            if (n <= 0)
                return -1;
        }
        return m_buf[m_i];
    }
    // Passes the bytes up to the next line-end character and takes it: that character, or -1
    // at the end.
    int NextEnd()
    {
        while (Peek() >= 0) {
            const XBYTE* p = m_buf + m_i;
            const XBYTE* const e = m_buf + m_len;
            while (p < e && *p != '\r' && *p != '\n')
                ++p;
            m_i = static_cast<XLONG>(p - m_buf);
            if (p < e) {
                ++m_i;
                return *p;
            }
        }
        return -1;
    }
    // Offset of the next byte.
    XLARGE Offset() const { return m_base + m_i; }
    bool bError = false;
    bool bBeyond = false;

private:
    OSFile& m_f;
    XLONG m_nPiece;
    XLARGE m_llMax;
    XBYTE m_buf[kOrvTextPieceMax];
    XLARGE m_base = 0;
    XLONG m_len = 0;
    XLONG m_i = 0;
};

bool IsEnd(int c) { return c == '\r' || c == '\n'; }

// After a line-end character c: consumes its partner (CR LF, LF CR); the line end's bytes.
int TakeEnd(Bytes& b, int c, char* end)
{
    end[0] = static_cast<char>(c);
    const int d = b.Peek();
    if (IsEnd(d) && d != c) {
        b.Next();
        end[1] = static_cast<char>(d);
        return 2;
    }
    return 1;
}

// Skips one line; false at the end of the file before any byte of it. *pnEnd: bytes of its
// line end (0 for a last line without one), their characters in end.
bool SkipLine(Bytes& b, int* pnEnd, char* end)
{
    int c = b.Next();
    if (c < 0)
        return false;
    if (!IsEnd(c))
        c = b.NextEnd();
    *pnEnd = c < 0 ? 0 : TakeEnd(b, c, end);
    return true;
}

double ValueOf(const char* p, const char* e)
{
    if (p == e || *p == '#' || *p == '%' || *p == ';')
        return 0.0;
    if (e - p >= 2 && p[0] == '0' && p[1] == 'x') {
        // hexadecimal digits up to the first other character, kept to 32 bits
        uint32_t u = 0;
        for (const char* q = p + 2; q < e; ++q) {
            const char c = *q;
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                break;
            u = (u << 4) | static_cast<uint32_t>(d);
        }
        return static_cast<double>(static_cast<int32_t>(u));
    }
    if (*p == '+')
        ++p;
    double d = 0.0;
    if (std::from_chars(p, e, d).ec != std::errc())
        return 0.0;
    return d;
}

// Positions the file for element index: true and *pnLine the lines to skip from there.
bool StartAt(OSFile& f, XLONG index, XLONG* pnLine)
{
    if (index >= 0) {
        *pnLine = index;
        return f.Seek(0, nullptr, OS_SEEK_BEGIN);
    }
    *pnLine = -(index + 1);
    return true;
}

bool WriteAll(OSFile& f, const void* p, XLONG n)
{
    XLONG w = 0;
    return f.Write(p, n, &w) && w == n;
}

}  // namespace

XSHORT OrvReadTextNumber(OSFile& f, XLONG index, double* pd, XLONG nPiece, XLARGE llMax)
{
    *pd = 0.0;
    XLONG nSkip = 0;
    if (!StartAt(f, index, &nSkip))
        return XR_OS_ERROR;
    Bytes b(f, nPiece, llMax);
    if (!b.Start())
        return XR_OS_ERROR;
    // The end of the bytes that may be read, where the file goes on, ends no line: what the
    // element holds is not known.
    auto unknown = [&b](int c) { return b.bError || (c < 0 && b.bBeyond); };
    char end[2];
    int nEnd = 0;
    for (XLONG i = 0; i < nSkip; ++i)
        if (!SkipLine(b, &nEnd, end))
            return unknown(-1) ? XR_FILE_READ : XR_OK;
    int c = b.Next();
    if (c < 0)
        return unknown(c) ? XR_FILE_READ : XR_OK;
    while (c >= 1 && c <= 32 && !IsEnd(c))
        c = b.Next();
    char text[kLineMax];
    XLONG n = 0;
    while (c >= 0 && !IsEnd(c) && n < kLineMax) {
        text[n++] = static_cast<char>(c);
        if (n < kLineMax)
            c = b.Next();
    }
    // A comment line reads 0.0 wherever it ends; a number line is read only up to its end.
    const bool bMarked = n > 0 && (text[0] == '#' || text[0] == '%' || text[0] == ';');
    if (n < kLineMax && !bMarked && unknown(c))
        return XR_FILE_READ;
    if (n < kLineMax && IsEnd(c))
        TakeEnd(b, c, end);
    // A comment line is skipped to its end; a number line longer than the text taken stays
    // positioned directly after it.
    const bool bComment = n == 0 || bMarked;
    if (bComment && n == kLineMax) {
        int d = b.Next();
        while (d >= 0 && !IsEnd(d))
            d = b.Next();
        if (d >= 0)
            TakeEnd(b, d, end);
    }
    if (b.bError)
        return XR_FILE_READ;
    f.Seek(b.Offset(), nullptr, OS_SEEK_BEGIN);
    *pd = ValueOf(text, text + n);
    return XR_OK;
}

XSHORT OrvWriteTextNumber(OSFile& f, XLONG index, double value, XLONG nPiece, XLARGE llMax)
{
    char text[kRecord];
    auto r = std::to_chars(text, text + kTextEnd - 1, value, std::chars_format::general, 16);
    *r.ptr++ = ' ';
    const XLONG nText = static_cast<XLONG>(r.ptr - text);
    XLONG nSkip = 0;
    if (!StartAt(f, index, &nSkip))
        return XR_OK;
    // A file beyond the maximum is left as it is; below it, the walk and the shift stay
    // within the maximum, and so does the file.
    const XLARGE size = f.GetFileSize();
    if (size < 0 || size > llMax)
        return XR_FILE_WRITE;
    Bytes b(f, nPiece, llMax);
    if (!b.Start())
        return XR_OS_ERROR;
    // The line end of the last line passed: a space and LF until one is passed.
    char end[2] = {' ', '\n'};
    char passed[2] = {' ', '\n'};
    int nEnd = 0;
    XLONG nLines = 0;
    bool bOpenLast = false;  // the file ends in a line without a line end
    for (; nLines < nSkip; ++nLines) {
        if (!SkipLine(b, &nEnd, end))
            break;
        if (nEnd == 0) {
            bOpenLast = true;
            ++nLines;
            break;
        }
        passed[0] = nEnd == 2 ? end[0] : ' ';
        passed[1] = nEnd == 2 ? end[1] : end[0];
    }
    if (b.bError)
        return XR_FILE_READ;
    auto record = [&](char* rec, const char* t, XLONG n) {
        std::memset(rec, ' ', kRecord);
        std::memcpy(rec, t, static_cast<size_t>(n));
        rec[kTextEnd] = passed[0];
        rec[kTextEnd + 1] = passed[1];
    };
    char rec[kRecord];
    const XLARGE lineStart = b.Offset();
    if (nLines < nSkip || b.Peek() < 0) {
        // Fewer lines than needed: complete the last line, fillers, then the value's record.
        const XLARGE grown = size + (bOpenLast ? 2 : 0) + (static_cast<XLARGE>(nSkip) - nLines + 1) * kRecord;
        if (grown > llMax)
            return XR_FILE_WRITE;
        if (!f.Seek(0, nullptr, OS_SEEK_END))
            return XR_OS_ERROR;
        if (bOpenLast && !WriteAll(f, passed, 2))
            return XR_FILE_WRITE;
        // The fillers go out up to kFillers records per write: a far index is one write per
        // few kilobytes, not one per line.
        constexpr XLONG kFillers = 128;
        char fillers[kFillers * kRecord];
        record(fillers, "0", 1);
        for (XLONG i = 1; i < kFillers; ++i)
            std::memcpy(fillers + i * kRecord, fillers, kRecord);
        while (nLines < nSkip) {
            const XLONG n = std::min<XLONG>(kFillers, nSkip - nLines);
            if (!WriteAll(f, fillers, n * kRecord))
                return XR_FILE_WRITE;
            nLines += n;
        }
        record(rec, text, nText);
        return WriteAll(f, rec, kRecord) ? XR_OK : XR_FILE_WRITE;
    }
    // The requested line exists: its length with its line end.
    int nLastEnd = 0;
    SkipLine(b, &nLastEnd, end);
    if (b.bError)
        return XR_FILE_READ;
    const XLARGE lineEnd = b.Offset();
    const XLARGE oldLen = lineEnd - lineStart;
    const bool bMore = b.Peek() >= 0;
    if (!f.Seek(lineStart, nullptr, OS_SEEK_BEGIN))
        return XR_OS_ERROR;
    if (oldLen >= nText + 2) {
        if (!WriteAll(f, text, nText))
            return XR_FILE_WRITE;
        return f.Seek(lineEnd, nullptr, OS_SEEK_BEGIN) ? XR_OK : XR_OS_ERROR;
    }
    // The record in place of the line: the file grows by what the line lacks of a record.
    if (size + kRecord - oldLen > llMax)
        return XR_FILE_WRITE;
    record(rec, text, nText);
    if (bMore) {
        // Shift the rest toward the end by the record's extra length, last piece first.
        const XLARGE delta = kRecord - oldLen;
        XBYTE piece[kOrvTextPieceMax];
        const XLONG nStep = std::clamp<XLONG>(nPiece, 1, kOrvTextPieceMax);
        for (XLARGE pos = size; pos > lineEnd;) {
            const XLONG n = static_cast<XLONG>(std::min<XLARGE>(nStep, pos - lineEnd));
            pos -= n;
            XLONG got = 0;
            if (!f.Seek(pos, nullptr, OS_SEEK_BEGIN))
                return XR_OS_ERROR;
            if (!f.Read(piece, n, &got) || got != n)
                return XR_FILE_READ;
            if (!f.Seek(pos + delta, nullptr, OS_SEEK_BEGIN))
                return XR_OS_ERROR;
            if (!WriteAll(f, piece, n))
                return XR_FILE_WRITE;
        }
        if (!f.Seek(lineStart, nullptr, OS_SEEK_BEGIN))
            return XR_OS_ERROR;
    }
    return WriteAll(f, rec, kRecord) ? XR_OK : XR_FILE_WRITE;
}
