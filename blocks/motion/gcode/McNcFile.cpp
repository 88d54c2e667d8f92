#include "McNcFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/XDataPath.h"
#include "executive/XCore.h"

namespace {

bool IsSep(char16_t c)
{
    return c == u'/' || c == u'\\';
}

// The components of a path ('/' or '\\' between them) after its leading separators, "."
// dropped: false for an empty component or "..".
bool Components(const std::u16string& path, std::vector<std::u16string>& out)
{
    out.clear();
    size_t i = 0;
    while (i < path.size() && IsSep(path[i]))
        ++i;
    while (i < path.size()) {
        size_t j = i;
        while (j < path.size() && !IsSep(path[j]))
            ++j;
        std::u16string part = path.substr(i, j - i);
        if (part.empty() || part == u"..")
            return false;
        if (part != u".")
            out.push_back(std::move(part));
        i = j + 1;
        if (j + 1 == path.size())
            return false;  // ends in a separator: an empty component
    }
    return true;
}

// An absolute directory dir below one of the directories that OrvCore's -N named: that
// directory into base and the program file's name below it (name appended) into rel.
bool ResolveAbsolute(const std::u16string& dir, const std::u16string& name, std::u16string& base, std::u16string& rel)
{
    std::vector<std::u16string> want, have;
    if (!Components(dir, want))
        return false;
    for (const auto& allowed : g_sNcDirs) {
        if (allowed[0] != u'/')
            continue;
        have.clear();
        // The allowed directory as OrvCore took it: separators doubled or at its end pass.
        std::u16string a(allowed);
        for (size_t i = 0; i < a.size();) {
            size_t j = a.find(u'/', i);
            if (j == std::u16string::npos)
                j = a.size();
            if (j > i && a.compare(i, j - i, u".") != 0)
                have.push_back(a.substr(i, j - i));
            i = j + 1;
        }
        if (have.size() > want.size() || !std::equal(have.begin(), have.end(), want.begin()))
            continue;
        base = a;
        rel.clear();
        for (size_t k = have.size(); k < want.size(); ++k)
            rel += want[k] + u"/";
        rel += name;
        return true;
    }
    return false;
}

}  // namespace

int NcProgramFile::Open(int32_t nPrg, int64_t nPos)
{
    Close();
    char sName[16];
    std::snprintf(sName, sizeof sName, "%04d.nc", static_cast<int>(nPrg));
    const std::u16string name(sName, sName + std::strlen(sName));
    // A directory with a drive or a leading separator is absolute; any other lies below the
    // data directory. The whole path is kept for the messages.
    const bool bDrive = m_dir.size() >= 2 && m_dir[1] == u':';
    const bool bAbsolute = bDrive || (!m_dir.empty() && IsSep(m_dir[0]));
    m_path = bAbsolute ? u"" : std::u16string(g_sDataPath);
    for (const std::u16string* part : {static_cast<const std::u16string*>(&m_dir), &name})
        if (!part->empty()) {
            if (!m_path.empty() && !IsSep(m_path.back()))
                m_path += u'/';
            m_path += *part;
        }
    bool bOpen = false;
    if (!bAbsolute) {
        std::u16string path = m_dir, rel;
        if (!path.empty())
            path += u'/';
        path += name;
        bOpen = XDataFileName(path.c_str(), rel) && XOpenDataFile(m_f, rel.c_str(), OS_FILE_READ, OS_OPEN_EXISTING);
    } else if (!bDrive) {
        // Only below a directory OrvCore allows, resolved there as below the data directory.
        std::u16string base, rel;
        bOpen = ResolveAbsolute(m_dir, name, base, rel) && OSIsPlainRelativeName(rel.c_str()) &&
                base.size() + 1 + rel.size() <= 255 && !OSIsOwnFileBeneath(base.c_str(), rel.c_str()) &&
                m_f.OpenBeneath(base.c_str(), rel.c_str(), OS_FILE_READ, OS_OPEN_EXISTING);
    }
    if (!bOpen)
        return kNcOpenFailed;
    m_nPrg = nPrg;
    XLARGE got = 0;
    if (nPos < 0 || !m_f.Seek(nPos, &got, OS_SEEK_BEGIN) || got != nPos) {
        Close();
        return kNcSeekFailed;
    }
    m_nPos = nPos;
    return 0;
}

std::string NcProgramFile::PathText() const
{
    std::string s;
    for (char16_t c : m_path)
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    return s;
}

void NcProgramFile::Close()
{
    if (m_f.IsOpened())
        m_f.Close();
    m_nBuf = m_iBuf = 0;
    m_bSkip = false;
}

int NcProgramFile::ReadLine(std::string& line)
{
    line.clear();
    // Bytes of the line under way taken by this call: a line that fits is at most kMaxLine
    // characters and its end (LF, or CR LF).
    size_t n = 0;
    while (n <= kMaxLine + 1) {
        if (m_iBuf == m_nBuf) {
            XLONG got = 0;
            if (!m_f.IsOpened() || !m_f.Read(m_buf, sizeof m_buf, &got) || got <= 0) {
                // The end of the file ends the line under way (one passed over is no line).
                const bool bLine = n > 0 && !m_bSkip;
                m_bSkip = false;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return bLine ? 1 : 0;
            }
            m_nBuf = static_cast<size_t>(got);
            m_iBuf = 0;
        }
        const char c = m_buf[m_iBuf++];
        ++m_nPos;
        ++m_nRead;
        ++n;
        if (m_bSkip) {
            if (c == '\n') {
                // The over-long line has ended: the next one starts within this call.
                m_bSkip = false;
                n = 0;
            }
            continue;
        }
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return 1;
        }
        // A CR behind the longest line may still be the start of its end.
        if (line.size() > kMaxLine || (line.size() == kMaxLine && c != '\r')) {
            line.resize(kMaxLine);
            m_bSkip = true;
            return kNcSyntax;
        }
        line += c;
    }
    return kPassedOver;
}

int NcReader::Start(const std::u16string& baseDir, int32_t nMain)
{
    parser.Reset();
    m_calls.clear();
    file.SetBaseDir(baseDir);
    const int e = Open(nMain, 0);
    if (e < 0)
        parser.errCode = e;
    return e;
}

int NcReader::Open(int32_t nPrg, int64_t nPos)
{
    const int e = file.Open(nPrg, nPos);
    if (e == kNcOpenFailed)
        Message(kNcMsgError, "G-CODE: source file '" + file.PathText() + "' not found\n");
    return e;
}

bool NcReader::PushReturn(int32_t)
{
    if (m_calls.size() >= kMaxCalls || !file.IsOpen())
        return false;
    m_calls.emplace_back(file.Program(), file.Pos());
    return true;
}

bool NcReader::PopReturn(int& nOpen)
{
    if (m_calls.empty())
        return false;
    const auto [nPrg, nPos] = m_calls.back();
    m_calls.pop_back();
    nOpen = Open(nPrg, nPos);
    return true;
}

int NcReader::OpenProgram(int32_t nPrg)
{
    return Open(nPrg, 0);
}
