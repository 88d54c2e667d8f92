// Buffered file over OSFile.
#include "platform/GBufferedFile.h"

#include <string.h>

#include "platform/OSPath.h"
#include "platform/XStrings.h"

// Puts one memory buffer between short transfers and the descriptor calls of OSFile, so that a run
// of small reads or writes becomes few system calls. The array holds either unwritten or
// read-ahead bytes, and m_nBufFill tells which: zero means write state, anything else read state.
// Write leaves the read state by seeking back to where the reader stands; Read and Seek leave the
// write state through WritePending. Both compute the logical position as m_nBufBase + m_nBufPos,
// so code that empties or shifts the buffer must adjust m_nBufBase too. OpenEx sits on top and
// calls Open for one candidate path after another.
GBufferedFile::GBufferedFile() : m_nBufPos(0), m_nBufFill(0), m_nFileSize(-1), m_nBufBase(-1) {}

GBufferedFile::~GBufferedFile()
{
    // ~OSFile merely closes the descriptor and knows nothing of m_aBuffer, so pending bytes have
    // to go out before it runs.
    Close();
}

bool GBufferedFile::Open(OSFileReadWriteMode nRW, OSFileOpenMode nMode)
{
    // Pending bytes belong to the previous file and must leave through its descriptor before the
    // counters below are reset.
    if (IsOpened()) Close();
    m_nFileSize = -1;
    m_nBufPos = 0;
    m_nBufFill = 0;
    m_nBufBase = 0;
    return OSFile::Open(nRW, nMode);
}

void GBufferedFile::Close()
{
    if (IsOpened() && m_nBufFill == 0 && m_nBufPos > 0) WritePending();
    OSFile::Close();
    m_nBufPos = 0;
    m_nBufFill = 0;
    m_nBufBase = -1;
}

bool GBufferedFile::WritePending()
{
    if (m_nBufFill != 0 || m_nBufPos == 0) return true;
    XLONG nWritten = 0;
    bool bOk = OSFile::Write(m_aBuffer, m_nBufPos, &nWritten) && nWritten == m_nBufPos;
    if (nWritten > 0) {
        // A partial write keeps its unsent tail at the front for the next attempt: with 1000
        // pending and 600 written, the base moves on by 600 and the last 400 bytes slide to offset
        // 0.
        m_nBufBase += nWritten;
        m_nBufPos -= nWritten;
        if (m_nBufPos > 0) memmove(m_aBuffer, m_aBuffer + nWritten, static_cast<size_t>(m_nBufPos));
    }
    return bOk;
}

bool GBufferedFile::Write(const void* pData, XLONG nSize, XLONG* pnWritten)
{
    if (pnWritten != nullptr) *pnWritten = 0;
    if (!IsOpened() || nSize < 0 || (pData == nullptr && nSize > 0)) return OSFile::Write(pData, nSize, pnWritten);
    if (m_nBufFill != 0) {
        // Read state: put the platform position at the logical one and drop the read
        // buffer, so the bytes are written where the reader stands.
        XLARGE nPos = -1;
        // With base 0, fill 4096 and position 100 the descriptor stands at 4096; this brings it
        // back to 100. If it fails, the read buffer stays as it was.
        if (!OSFile::Seek(m_nBufBase + m_nBufPos, &nPos, OS_SEEK_BEGIN)) return false;
        m_nBufBase = nPos;
        m_nBufPos = 0;
        m_nBufFill = 0;
    }
    const XBYTE* p = static_cast<const XBYTE*>(pData);
    // Tested before DIRECT_SIZE, so 3000 bytes into an empty buffer are still buffered. The strict
    // comparison means the buffer is not left full, and nFirst below is at least 1.
    if (m_nBufPos + nSize < BUFFER_SIZE) {
        memcpy(m_aBuffer + m_nBufPos, p, static_cast<size_t>(nSize));
        m_nBufPos += nSize;
        if (pnWritten != nullptr) *pnWritten = nSize;
        return true;
    }
    if (nSize < DIRECT_SIZE) {
        // Fill the buffer, write it whole, keep the rest.
        XLONG nOld = m_nBufPos;
        // 3000 pending and 1500 new bytes: 1096 complete the block of 4096, and the other 404
        // start the next one.
        XLONG nFirst = BUFFER_SIZE - nOld;
        memcpy(m_aBuffer + nOld, p, static_cast<size_t>(nFirst));
        XLONG nWritten = 0;
        bool bOk = OSFile::Write(m_aBuffer, BUFFER_SIZE, &nWritten) && nWritten == BUFFER_SIZE;
        if (!bOk) {
            // Keep only the old pending bytes that did not reach the file; the caller's
            // bytes count as written as far as they reached it.
            XLONG nOldLeft = nWritten < nOld ? nOld - nWritten : 0;
            if (nWritten > 0 && nOldLeft > 0) memmove(m_aBuffer, m_aBuffer + nWritten, static_cast<size_t>(nOldLeft));
            m_nBufBase += nWritten;
            m_nBufPos = nOldLeft;
            // With 3000 old bytes, 3500 written report 500 of the caller's; 1000 written report 0
            // and leave 2000 old bytes pending.
            if (pnWritten != nullptr) *pnWritten = nWritten > nOld ? nWritten - nOld : 0;
            return false;
        }
        m_nBufBase += BUFFER_SIZE;
        m_nBufPos = nSize - nFirst;
        memcpy(m_aBuffer, p + nFirst, static_cast<size_t>(m_nBufPos));
        if (pnWritten != nullptr) *pnWritten = nSize;
        return true;
    }
    // Large transfer: pending bytes first, then the data directly.
    if (!WritePending()) return false;
    XLONG nWritten = 0;
    bool bOk = OSFile::Write(p, nSize, &nWritten);
    // Advanced on failure too, because the descriptor has moved by whatever was written.
    m_nBufBase += nWritten;
    if (pnWritten != nullptr) *pnWritten = nWritten;
    return bOk;
}

bool GBufferedFile::Read(void* pData, XLONG nSize, XLONG* pnRead)
{
    if (pnRead != nullptr) *pnRead = 0;
    if (!IsOpened() || nSize < 0 || (pData == nullptr && nSize > 0)) return OSFile::Read(pData, nSize, pnRead);
    // Pending bytes go out first, so that the read starts behind them and can fill the buffer from
    // offset 0.
    if (m_nBufFill == 0 && m_nBufPos > 0) {
        if (!WritePending()) return false;
    }
    XBYTE* p = static_cast<XBYTE*>(pData);
    if (m_nBufFill == 0 && nSize >= DIRECT_SIZE) {
        XLONG nRead = 0;
        bool bOk = OSFile::Read(p, nSize, &nRead);
        m_nBufBase += nRead;
        if (pnRead != nullptr) *pnRead = nRead;
        return bOk;
    }
    if (nSize > BUFFER_SIZE) {
        // More than the buffer holds: the unread bytes, then the rest directly.
        XLONG nHave = m_nBufFill - m_nBufPos;
        // An empty buffer was handled above, so this is the read state. With fill 4096, position
        // 4000 and a request of 5000, 96 bytes come from the buffer and 4904 from the file.
        memcpy(p, m_aBuffer + m_nBufPos, static_cast<size_t>(nHave));
        m_nBufBase += m_nBufFill;
        m_nBufPos = 0;
        m_nBufFill = 0;
        XLONG nRead = 0;
        bool bOk = OSFile::Read(p + nHave, nSize - nHave, &nRead);
        m_nBufBase += nRead;
        if (pnRead != nullptr) *pnRead = nHave + nRead;
        if (!bOk) return false;
        return nHave + nRead == nSize || pnRead != nullptr;
    }
    if (m_nBufFill < m_nBufPos + nSize) {
        // Unread bytes slide to the front to make room: at position 4000 of 4096 a request for 200
        // moves 96 bytes, advances the base by 4000 and reads up to 4000 more behind them.
        if (m_nBufPos > 0) {
            memmove(m_aBuffer, m_aBuffer + m_nBufPos, static_cast<size_t>(m_nBufFill - m_nBufPos));
            m_nBufBase += m_nBufPos;
            m_nBufFill -= m_nBufPos;
            m_nBufPos = 0;
        }
        XLONG nRead = 0;
        bool bOk = OSFile::Read(m_aBuffer + m_nBufFill, BUFFER_SIZE - m_nBufFill, &nRead);
        // Counted before the error check, so that base + fill still matches the descriptor after a
        // partly failed read.
        m_nBufFill += nRead;
        if (!bOk) return false;
    }
    if (nSize <= m_nBufFill - m_nBufPos) {
        memcpy(p, m_aBuffer + m_nBufPos, static_cast<size_t>(nSize));
        m_nBufPos += nSize;
        if (pnRead != nullptr) *pnRead = nSize;
        return true;
    }
    // End of the file: what is there.
    XLONG nHave = m_nBufFill - m_nBufPos;
    memcpy(p, m_aBuffer + m_nBufPos, static_cast<size_t>(nHave));
    m_nBufBase += m_nBufFill;
    m_nBufPos = 0;
    m_nBufFill = 0;
    if (pnRead != nullptr) *pnRead = nHave;
    return pnRead != nullptr;
}

bool GBufferedFile::Flush()
{
    if (m_nBufFill != 0) return true;
    if (!WritePending()) return false;
    return OSFile::Flush();
}

bool GBufferedFile::Seek(XLARGE nOffset, XLARGE* pnPos, OSFileSeekMode nMode)
{
    if (m_nBufFill != 0) {
        if (nMode == OS_SEEK_CURRENT) {
            if (nOffset >= -static_cast<XLARGE>(m_nBufPos) && nOffset < m_nBufFill - m_nBufPos) {
                m_nBufPos += static_cast<XLONG>(nOffset);
                if (pnPos != nullptr) *pnPos = m_nBufBase + m_nBufPos;
                return true;
            }
            // Relative to the platform position, which stands fill - position further on.
            XLARGE nBack = m_nBufFill - m_nBufPos;
            if (nOffset < INT64_MIN + nBack) {
                if (pnPos != nullptr) *pnPos = -1;
                return false;
            }
            // At position 100 of 4096 with base 0, a move of 5000 becomes 1004 from the
            // descriptor's 4096, which gives 5100. The test above keeps this subtraction from
            // overflowing.
            nOffset -= nBack;
        } else if (nMode == OS_SEEK_BEGIN) {
            if (nOffset >= m_nBufBase && nOffset < m_nBufBase + m_nBufFill) {
                m_nBufPos = static_cast<XLONG>(nOffset - m_nBufBase);
                if (pnPos != nullptr) *pnPos = nOffset;
                return true;
            }
        }
    } else if (!WritePending()) {
        return false;
    }
    m_nBufPos = 0;
    m_nBufFill = 0;
    XLARGE nPos = -1;
    bool bOk = OSFile::Seek(nOffset, &nPos, nMode);
    if (bOk) {
        m_nBufBase = nPos;
    } else {
        // Keep the base at the platform's position so later transfers stay consistent.
        XLARGE nCur = -1;
        if (OSFile::Seek(0, &nCur, OS_SEEK_CURRENT)) m_nBufBase = nCur;
    }
    if (pnPos != nullptr) *pnPos = nPos;
    return bOk;
}

XLARGE GBufferedFile::GetFileSize()
{
    if (!IsOpened()) return -1;
    // A failed query leaves -1 here and is therefore repeated on the next call.
    if (m_nFileSize < 0) m_nFileSize = OSFile::GetFileSize();
    return m_nFileSize;
}

bool GBufferedFile::OpenEx(const XCHAR* sSearchList, const XCHAR* sName, const XCHAR* sDefExt,
                           OSFileReadWriteMode nRW, OSFileOpenMode nMode, XCHAR** ppsFound)
{
    if (ppsFound != nullptr) *ppsFound = nullptr;
    if (sName == nullptr) return false;
    bool bList = sSearchList != nullptr;
    // A leading separator is dropped only to join the name to a directory: without a
    // list the name is an absolute path and stays one.
    if (bList && (sName[0] == u'\\' || sName[0] == u'/')) ++sName;
    XCHAR sFile[OS_PATH_SIZE];
    if (xstrcpy(sFile, OS_PATH_SIZE, sName) < 0) return false;
    if (sDefExt != nullptr && sDefExt[0] != 0) {
        bool bDot = false;
        // The scan starts behind the last separator, so a dot in a directory name does not
        // suppress the default extension.
        for (XLONG i = OSLastSeparator(sFile) + 1; sFile[i] != 0; ++i)
            if (sFile[i] == u'.') bDot = true;
        if (!bDot && xstrcat(sFile, OS_PATH_SIZE, sDefExt) < 0) return false;
    }
    bool bOpened = false;
    if (!bList) {
        bOpened = SetPathName(sFile) && Open(nRW, nMode);
    } else {
        const XCHAR* s = sSearchList;
        for (;;) {
            const XCHAR* e = s;
            while (*e != 0 && *e != u';') ++e;
            XLONG nDir = static_cast<XLONG>(e - s);
            XCHAR sPath[OS_PATH_SIZE];
            // An entry too long for the path is skipped and the search goes on. An empty entry
            // adds no separator, so "a;;b" tries the bare name between the two directories.
            if (nDir < OS_PATH_SIZE) {
                for (XLONG i = 0; i < nDir; ++i) sPath[i] = s[i];
                sPath[nDir] = 0;
                bool bFits = true;
                if (nDir > 0 && sPath[nDir - 1] != u'\\' && sPath[nDir - 1] != u'/')
                    bFits = xstrcat(sPath, OS_PATH_SIZE, u"/") >= 0;
                // With a creating mode the first directory where creation succeeds wins, even if a
                // later one already holds the file.
                if (bFits && xstrcat(sPath, OS_PATH_SIZE, sFile) >= 0 && SetPathName(sPath) && Open(nRW, nMode)) {
                    bOpened = true;
                    break;
                }
            }
            if (*e == 0) break;
            s = e + 1;
        }
    }
    if (!bOpened) return false;
    if (ppsFound != nullptr) *ppsFound = newstr(GetPathName());
    return true;
}
