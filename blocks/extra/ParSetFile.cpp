// The parameter-set file.
#include "ParSetFile.h"

#include <cfloat>
#include <cmath>

#include "streams/XNumText.h"

namespace {

// The range from tab to CR takes in LF, vertical tab and form feed, so a CR left inside a field
// counts as white space.
bool IsSpace(XCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// ISO 8859-1 text of a cell; a character beyond it becomes '_'.
void Append(std::string& out, const std::u16string& s)
{
    for (XCHAR c : s)
        out += c < 256 ? static_cast<char>(c) : '_';
}

std::u16string NumberText(double v, int nDigits)
{
    XCHAR buf[64];
    strdoubleprec(buf, 64, v, nDigits);
    return std::u16string(buf);
}

// A cell filled up to nWidth characters: names on the right, numbers on the left.
void PutCell(std::string& out, const std::u16string& text, int nWidth, bool bLeftAlign, bool bLast)
{
    // Text wider than the column is never cut; it just gets no padding. With width 8, the number
    // 2.5 becomes five blanks and 2.5, and the name "a:b" with its quotes is followed by three
    // blanks.
    const int nPad = nWidth > static_cast<int>(text.size()) ? nWidth - static_cast<int>(text.size()) : 0;
    if (!bLeftAlign)
        out.append(static_cast<size_t>(nPad), ' ');
    Append(out, text);
    if (bLeftAlign)
        out.append(static_cast<size_t>(nPad), ' ');
    out += bLast ? "\r\n" : ",";
}

}  // namespace

// Finds the separator first, then copies, so the position moves past the whole cell even when the
// text is cut. For 1,2 CR LF the first call gives 1 and returns 0; the second gives 2, returns -1
// and already stands on the next line.
int ParSetReader::ReadField(std::u16string& field)
{
    field.clear();
    if (m_pos >= m_n)
        return PARSET_EOF;
    size_t end = m_pos;
    while (end < m_n && m_p[end] != ',' && m_p[end] != '\n')
        ++end;
    int r = 0;
    size_t stop = end;
    if (end < m_n && m_p[end] == '\n') {
        r = -1;
        if (stop > m_pos && m_p[stop - 1] == '\r')
            --stop;
    }
    // The cast through unsigned char keeps bytes from 0x80 up as the characters 128 to 255; a
    // signed char would be extended to a wrong code.
    for (size_t i = m_pos; i < stop && field.size() < kParSetCell; ++i)
        field += static_cast<XCHAR>(static_cast<unsigned char>(m_p[i]));
    m_pos = end < m_n ? end + 1 : m_n;
    return r;
}

int ParSetReader::SkipLine()
{
    while (m_pos < m_n && m_p[m_pos] != '\n')
        ++m_pos;
    if (m_pos >= m_n)
        return PARSET_EOF;
    ++m_pos;
    return 0;
}

bool ParSetNameOk(const std::u16string& f)
{
    size_t i = 0;
    while (i < f.size() && IsSpace(f[i]))
        ++i;
    if (i == f.size())
        return false;
    while (i < f.size() && f[i] != u' ' && f[i] != u'\t')
        ++i;
    while (i < f.size() && (f[i] == u' ' || f[i] == u'\t'))
        ++i;
    return i == f.size();
}

int ParSetStripQuotes(const std::u16string& src, std::u16string& dst)
{
    if (src.empty())
        return PARSET_FORMAT;
    // The name check let blanks and tabs through around the name.
    size_t a = 0, b = src.size();
    while (a < b && IsSpace(src[a]))
        ++a;
    while (b > a && (src[b - 1] == u' ' || src[b - 1] == u'\t'))
        --b;
    std::u16string s = src.substr(a, b - a);
    // Only a closing quote starts the removal, so a text without one is kept as it stands, and dst
    // is left untouched on failure.
    if (!s.empty() && s.back() == u'"') {
        // A lone quote is both first and last character; the size test keeps it from passing as a
        // pair.
        if (s.size() < 2 || s.front() != u'"')
            return PARSET_FORMAT;
        s = s.substr(1, s.size() - 2);
    }
    dst = s;
    return 0;
}

bool ParSetBlank(const std::u16string& f)
{
    for (XCHAR c : f)
        if (!IsSpace(c))
            return false;
    return true;
}

bool ParSetNumber(const std::u16string& f, double* pValue)
{
    size_t i = 0;
    while (i < f.size() && IsSpace(f[i]))
        ++i;
    if (i == f.size())
        return false;
    const std::u16string s = f.substr(i);
    double v = 0.0;
    if (valdouble(&v, s.c_str(), -DBL_MAX, DBL_MAX) != XVAL_IN_RANGE || !std::isfinite(v))
        return false;
    *pValue = v;
    return true;
}

// Pins are written while the file is being read, so a code that stops the load at a later list
// leaves the earlier lists already set.
int ParSetLoad(ParSetReader& file, const ParSetList* pLists, int nLists, int ips, ParSetPins& pins)
{
    int nWarning = 0, nLastLookup = 0;
    std::u16string field, name;
    for (int i = 0; i < nLists; ++i) {
        const ParSetList& l = pLists[i];
        if (!l.bConnected) {
            file.SkipLine();
            file.SkipLine();
            continue;
        }
        const int r = l.aLookup[ips];
        nLastLookup = r;
        // The item has no usable pin, but its two lines must still be consumed to keep the reader
        // in step with the list index.
        if (r != 0) {
            file.SkipLine();
            file.SkipLine();
            if (r > 0 && nWarning == 0)
                nWarning = r;
            continue;
        }
        // Names line: fields 0 .. ips, the last compared with the list's item.
        int rr = 0;
        for (int k = 0; k <= ips; ++k) {
            rr = file.ReadField(field);
            if (rr > 0)
                return rr;
            // The line ended before the wanted column: with ips 2 and two cells in the line, the
            // field at k = 1 returns -1 and the load stops with 5.
            if (rr == -1 && k < ips)
                return PARSET_NO_COLUMN;
            if (!ParSetNameOk(field))
                return PARSET_FORMAT;
        }
        if (ParSetStripQuotes(field, name) != 0)
            return PARSET_FORMAT;
        if (name != l.aName[ips] && nWarning == 0)
            nWarning = PARSET_NAME_DIFFERS;
        // After -1 the reader is already at the values line, and skipping here would lose it.
        if (rr == 0)
            file.SkipLine();
        // Values line: fields 0 .. ips, the last one the value.
        double v = 0.0;
        for (int k = 0; k <= ips; ++k) {
            rr = file.ReadField(field);
            if (rr > 0)
                return rr;
            if (rr == -1 && k < ips)
                return PARSET_NO_COLUMN;
            double x;
            const bool bNumber = ParSetNumber(field, &x);
            // Cells before the wanted one may be blank, as the save leaves them for sets without a
            // stored value; the wanted one must hold a number.
            if (k == ips ? !bNumber : (!ParSetBlank(field) && !bNumber))
                return PARSET_FORMAT;
            if (k == ips)
                v = x;
        }
        if (rr == 0)
            file.SkipLine();
        const int rs = pins.Set(ips, i, v);
        if (rs == 0)
            pins.Output(i, v);
        else if (rs > 0)
            return rs;
        nLastLookup = 0;
    }
    // This goes ahead of an earlier warning: a differing name in list 0 (6) and a lookup code 10
    // in the last connected list give 10. A list that was processed to its end clears it.
    if (nLastLookup > 0)
        return nLastLookup;
    return nWarning;
}

int ParSetSave(ParSetReader& backup, const ParSetList* pLists, int nLists, int nps, int ips, int nDigits,
               int nColWidth, ParSetPins& pins, std::string& out)
{
    int nWarning = 0;
    double value = 0.0;  // the last value read or parsed (kept when a pin read fails)
    std::u16string field, stored;
    // A field of the backup's current line; false when the line has ended (end of file
    // included), with a stopping code in *pStop.
    bool bLineEnded = false;
    // A missing cell is no reason to stop: false with *pStop still 0 lets the caller write its
    // column without backup data, which is how a save without a backup runs through.
    auto readBackup = [&](int* pStop) -> bool {
        if (bLineEnded)
            return false;
        const int rr = backup.ReadField(field);
        if (rr == PARSET_EOF) {
            if (nWarning == 0)
                nWarning = PARSET_EOF;
            bLineEnded = true;
            return false;
        }
        if (rr > 0) {
            *pStop = rr;
            return false;
        }
        // The field that ends the line is still valid; only the calls after it return false, so
        // they cannot read into the next line.
        if (rr == -1)
            bLineEnded = true;
        return true;
    };
    for (int i = 0; i < nLists; ++i) {
        const ParSetList& l = pLists[i];
        if (!l.bConnected) {
            backup.SkipLine();
            backup.SkipLine();
            out += "\r\n\r\n";
            continue;
        }
        // Filled from the names line and used on the values line: column k's old number may be
        // kept only if its stored name is the current one.
        bool aMatched[kParSetSets] = {};
        bLineEnded = false;
        for (int k = 0; k < nps; ++k) {
            // A single list repeats the item of set ips in every column.
            const std::u16string& name = l.aName[l.bSingle ? ips : k];
            int nStop = 0;
            if (readBackup(&nStop)) {
                if (!ParSetNameOk(field) || ParSetStripQuotes(field, stored) != 0)
                    return PARSET_FORMAT;
                if (stored == name)
                    aMatched[k] = true;
                else if (nWarning == 0)
                    nWarning = PARSET_NAME_DIFFERS;
            } else if (nStop != 0) {
                return nStop;
            }
            PutCell(out, u"\"" + name + u"\"", nColWidth, true, k == nps - 1);
        }
        // Drops backup columns beyond nps, so that the next read starts at the values line.
        if (!bLineEnded)
            backup.SkipLine();
        bLineEnded = false;
        for (int k = 0; k < nps; ++k) {
            std::u16string cell;
            int nStop = 0;
            bool bStored = false;
            double stored_v = 0.0;
            if (readBackup(&nStop)) {
                // The backup's values are checked for every list, even where the pins supply the
                // new ones, so stray text there stops the save with 4.
                if (ParSetNumber(field, &stored_v))
                    bStored = true;
                else if (!ParSetBlank(field))
                    return PARSET_FORMAT;
            } else if (nStop != 0) {
                return nStop;
            }
            if (l.bSingle && k != ips) {
                // Without a matching name and a stored number the cell stays blank, and a later
                // load of that set stops with 4.
                if (aMatched[k] && bStored) {
                    value = stored_v;
                    cell = NumberText(value, nDigits);
                }
            } else {
                const int r = pins.Get(k, i, &value);
                if (r > 0)
                    return r;
                cell = NumberText(value, nDigits);
                if (k == ips)
                    pins.Output(i, value);
            }
            PutCell(out, cell, nColWidth, false, k == nps - 1);
        }
        if (!bLineEnded)
            backup.SkipLine();
    }
    return nWarning;
}
