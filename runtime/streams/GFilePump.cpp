/*
 * Streams files through a small ring and swaps a finished file into the place of an old one. A
 * GFilePumpStream works in one direction: the ring's hooks call Drain when it writes and Fill when
 * it reads, and both move contiguous stretches between the ring and the OSFile. A GFileReplacement
 * goes from Begin or BeginBeneath through writes to File() to Commit or Abort. m_bActive marks the
 * span in which m_Temp and m_Dir are held, and whatever ends that span closes both.
 */
#include "streams/GFilePump.h"

#include <algorithm>
#include <new>

#include "platform/OSPath.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"

// ---- GFilePumpStream --------------------------------------------------------------------

GFilePumpStream::GFilePumpStream(XBYTE* pBuffer, XLONG lSize, OSFile* pFile, bool bWrite)
    : GMemStream(pBuffer, lSize), m_pFile(pFile), m_bWrite(bWrite)
{
}

bool GFilePumpStream::OnWrOverflow(XLONG lLen) { return m_bWrite && Drain() && GetFreeStreamSpace() >= lLen; }

// WrUnlock calls this on nested releases too while no error is stored, so buffered bytes reach the
// file before the last release. A reading stream has nothing to send and reports success.
bool GFilePumpStream::OnWrUnlocked() { return !m_bWrite || Drain(); }

// At the end of the file Fill still succeeds; it is the space check that fails, and Read then
// stores the underflow.
bool GFilePumpStream::OnRdUnderflow(XLONG lLen) { return !m_bWrite && Fill() && GetUsedStreamSpace() >= lLen; }

bool GFilePumpStream::Drain()
{
    if (GetErrorCode() != 0 || m_pBufStart == nullptr || m_pFile == nullptr)
        return false;
    // A wrapped ring needs two writes: with size 100, tail 90 and 30 bytes used, the first pass
    // writes 10 bytes up to the buffer's end and the second writes 20 from its start.
    for (XLONG lUsed = GetUsedStreamSpace(); lUsed > 0; lUsed = GetUsedStreamSpace()) {
        const XLONG lTail = GetTailPos();
        const XLONG lChunk = std::min(lUsed, m_lSize - lTail);
        XLONG lDone = 0;
        if (!m_pFile->Write(m_pBufStart + lTail, lChunk, &lDone) || lDone != lChunk) {
            XDPRINT(0x100, u"%s", u"DFileStream::WriteDataToFile() - File write error!\n");
            StoreError(XR_FILE_WRITE);
            return false;
        }
        // The tail moves only after the whole chunk was accepted, so a refused chunk stays in the
        // ring.
        AdvanceTail(lChunk);
    }
    return true;
}

bool GFilePumpStream::Fill()
{
    if (m_pBufStart == nullptr || m_pFile == nullptr)
        return false;
    for (XLONG lFree = GetFreeStreamSpace(); lFree > 0 && !m_bEnd; lFree = GetFreeStreamSpace()) {
        const XLONG lHead = GetHeadPos();
        const XLONG lChunk = std::min(lFree, m_lSize - lHead);
        XLONG lDone = 0;
        if (!m_pFile->Read(m_pBufStart + lHead, lChunk, &lDone) || lDone < 0 || lDone > lChunk) {
            XDPRINT(0x100, u"%s", u"DFileStream::ReadDataFromFile() - File read error!\n");
            StoreError(XR_FILE_READ);
            return false;
        }
        // A short read counts as the end of the file and stops later Fill calls from reading
        // again; the bytes it did bring are still published below.
        if (lDone < lChunk)
            m_bEnd = true;
        AdvanceHead(lDone);
    }
    return true;
}

// ---- GWipedBuffer -----------------------------------------------------------------------

GWipedBuffer::GWipedBuffer(XLONG lSize)
    : m_lSize(lSize), m_p(lSize > 0 ? new (std::nothrow) XBYTE[static_cast<size_t>(lSize)]() : nullptr)
{
}

GWipedBuffer::~GWipedBuffer()
{
    if (m_p == nullptr)
        return;
    // Writing through a volatile pointer keeps the compiler from dropping the stores as dead just
    // before the delete.
    volatile XBYTE* p = m_p;
    for (XLONG i = 0; i < m_lSize; ++i)
        p[i] = 0;
    delete[] m_p;
}

// ---- GFileReplacement -------------------------------------------------------------------

namespace {

// Directory part of a path (before its last separator; "" for none, "/" for the root) into
// sDir; false when it does not fit.
bool DirectoryOf(const XCHAR* sPath, XCHAR* sDir, XLONG nCap)
{
    const XLONG nSep = OSLastSeparator(sPath);
    if (nSep < 0) {
        sDir[0] = 0;
        return true;
    }
    if (nSep == 0) {
        sDir[0] = u'/';
        sDir[1] = 0;
        return true;
    }
    if (nSep >= nCap)
        return false;
    for (XLONG i = 0; i < nSep; ++i)
        sDir[i] = sPath[i];
    sDir[nSep] = 0;
    return true;
}

}  // namespace

GFileReplacement::~GFileReplacement()
{
    if (m_bActive)
        Abort();
}

bool GFileReplacement::Begin(const XCHAR* sPath)
{
    if (m_bActive)
        Abort();
    XCHAR sDir[OS_PATH_SIZE];
    if (sPath == nullptr || sPath[0] == 0 || xstrlen(sPath) >= OS_PATH_SIZE || !DirectoryOf(sPath, sDir, OS_PATH_SIZE))
        return false;
    // The name is what follows the last separator; a path that ends in a separator leaves it empty
    // and is refused.
    if (xstrcpy(m_sName, OS_PATH_SIZE, sPath + (OSLastSeparator(sPath) + 1)) < 0 || m_sName[0] == 0 ||
        !m_Dir.Open(sDir))
        return false;
    return Start();
}

bool GFileReplacement::BeginBeneath(const XCHAR* sBase, const XCHAR* sRel)
{
    if (m_bActive)
        Abort();
    if (!m_Dir.OpenBeneath(sBase, sRel, m_sName, OS_PATH_SIZE))
        return false;
    return Start();
}

bool GFileReplacement::Start()
{
    // An unnamed file leaves nothing behind when the process dies before the commit; a
    // named "ORV<n>.TMP" is the fallback where the file system has no unnamed files.
    m_bUnnamed = m_Temp.CreateUnnamed(m_Dir);
    if (!m_bUnnamed && !m_Temp.CreateTemporary(m_Dir, OS_FILE_READWRITE, true)) {
        m_Dir.Close();
        return false;
    }
    m_bActive = true;
    return true;
}

bool GFileReplacement::Commit()
{
    if (!m_bActive)
        return false;
    // The contents are flushed before the name is given, so the target's name never refers to data
    // that failed to reach storage.
    const bool bFlushed = m_Temp.Flush();
    if (m_bUnnamed) {
        const bool bPublished = bFlushed && m_Temp.PublishAs(m_Dir, m_sName);
        m_Temp.Close();
        m_bActive = false;
        if (bPublished)
            m_Dir.Sync();
        m_Dir.Close();
        return bPublished;
    }
    m_Temp.Close();
    if (!bFlushed || !m_Temp.RenameTo(m_Dir, m_sName)) {
        Abort();
        return false;
    }
    m_bActive = false;
    m_Dir.Sync();
    m_Dir.Close();
    return true;
}

void GFileReplacement::Abort()
{
    if (!m_bActive)
        return;
    m_Temp.Close();
    if (!m_bUnnamed)
        m_Temp.Delete(m_Dir);
    m_Dir.Close();
    m_bActive = false;
}
