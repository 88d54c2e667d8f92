#include "gcode/McNcFile.h"

#include <cstdio>

#include "common/XDataPath.h"

int NcProgramFile::Open(int32_t nPrg, int64_t nPos)
{
    Close();
    char name[16];
    std::snprintf(name, sizeof name, "%04d.nc", static_cast<int>(nPrg));
    std::u16string path = m_dir;
    if (!path.empty())
        path += u'/';
    for (const char* p = name; *p != 0; ++p)
        path += static_cast<char16_t>(*p);
    std::u16string rel;
    if (!XDataFileName(path.c_str(), rel) || !XOpenDataFile(m_f, rel.c_str(), OS_FILE_READ, OS_OPEN_EXISTING))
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

void NcProgramFile::Close()
{
    if (m_f.IsOpened())
        m_f.Close();
    m_nBuf = m_iBuf = 0;
}

int NcProgramFile::ReadLine(std::string& line)
{
    line.clear();
    bool bAny = false, bLong = false;
    for (;;) {
        if (m_iBuf == m_nBuf) {
            XLONG n = 0;
            if (!m_f.IsOpened() || !m_f.Read(m_buf, sizeof m_buf, &n) || n <= 0)
                break;
            m_nBuf = static_cast<size_t>(n);
            m_iBuf = 0;
        }
        const char c = m_buf[m_iBuf++];
        ++m_nPos;
        bAny = true;
        if (c == '\n')
            break;
        if (line.size() < kMaxLine)
            line += c;
        else
            bLong = true;
    }
    if (bLong)
        return -103;
    return bAny ? 1 : 0;
}

int NcReader::Start(const std::u16string& baseDir, int32_t nMain)
{
    parser.Reset();
    m_calls.clear();
    file.SetBaseDir(baseDir);
    const int e = file.Open(nMain, 0);
    if (e < 0)
        parser.errCode = e;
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
    nOpen = file.Open(nPrg, nPos);
    return true;
}

int NcReader::OpenProgram(int32_t nPrg)
{
    return file.Open(nPrg, 0);
}
