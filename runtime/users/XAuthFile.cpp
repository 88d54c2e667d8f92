#include "users/XAuthFile.h"

#include <algorithm>
#include <new>

#include "crypto/DBlockCipher.h"
#include "platform/OSFile.h"
#include "platform/OSPath.h"
#include "platform/XPrint.h"
#include "streams/GMemStream.h"
#include "users/GAuth.h"

namespace {

// Print mask of the users file's messages.
constexpr XDWORD kPrintFile = 0x800;

// A typed stream whose ring is pumped to or from an open file: while reading, a reader that
// runs short refills the ring from the file; while writing, a writer that finds the ring
// full, and every release of the writer side, drains it into the file. A file stream of the
// protocol layer can take its place once it exists.
class DAuthFilePump : public GMemStream {
public:
    DAuthFilePump(XBYTE* pBuffer, XLONG lSize, OSFile* pFile, bool bWrite)
        : GMemStream(pBuffer, lSize), m_pFile(pFile), m_bWrite(bWrite)
    {
    }

    bool OnWrOverflow(XLONG lLen) override { return m_bWrite && Drain() && GetFreeStreamSpace() >= lLen; }
    bool OnWrUnlocked() override { return !m_bWrite || Drain(); }
    bool OnRdUnderflow(XLONG lLen) override { return !m_bWrite && Fill() && GetUsedStreamSpace() >= lLen; }

    // Writes every buffered byte to the file; false (error -310 stored) when the file
    // refused, or when the stream holds an error already.
    bool Drain()
    {
        if (GetErrorCode() != 0 || m_pBufStart == nullptr) return false;
        for (XLONG lUsed = GetUsedStreamSpace(); lUsed > 0; lUsed = GetUsedStreamSpace()) {
            const XLONG lTail = GetTailPos();
            const XLONG lChunk = std::min(lUsed, m_lSize - lTail);
            XLONG lDone = 0;
            if (!m_pFile->Write(m_pBufStart + lTail, lChunk, &lDone) || lDone != lChunk) {
                XDPRINT(0x100, u"%s", u"DFileStream::WriteDataToFile() - File write error!\n");
                StoreError(XR_FILE_WRITE);
                return false;
            }
            AdvanceTail(lChunk);
        }
        return true;
    }

    // Fills the ring's free space from the file until it is full or the file has ended;
    // false (error -309 stored) when the file could not be read.
    bool Fill()
    {
        if (m_pBufStart == nullptr) return false;
        for (XLONG lFree = GetFreeStreamSpace(); lFree > 0 && !m_bEnd; lFree = GetFreeStreamSpace()) {
            const XLONG lHead = GetHeadPos();
            const XLONG lChunk = std::min(lFree, m_lSize - lHead);
            XLONG lDone = 0;
            if (!m_pFile->Read(m_pBufStart + lHead, lChunk, &lDone)) {
                XDPRINT(0x100, u"%s", u"DFileStream::ReadDataFromFile() - File read error!\n");
                StoreError(XR_FILE_READ);
                return false;
            }
            if (lDone < lChunk) m_bEnd = true;
            AdvanceHead(lDone);
        }
        return true;
    }

private:
    OSFile* m_pFile;
    bool m_bWrite;
    bool m_bEnd = false;  // the file has no more bytes
};

// The ring's memory: zeroed, and overwritten before it is freed, since passwords and private
// keys pass through it.
class RingBuffer {
public:
    explicit RingBuffer(XLONG lSize)
        : m_lSize(lSize), m_p(lSize > 0 ? new (std::nothrow) XBYTE[static_cast<size_t>(lSize)]() : nullptr)
    {
    }
    ~RingBuffer()
    {
        if (m_p != nullptr) {
            XWipe(m_p, static_cast<size_t>(m_lSize));
            delete[] m_p;
        }
    }
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;
    // False when a positive size could not be allocated.
    bool Ok() const { return m_lSize <= 0 || m_p != nullptr; }
    XBYTE* Get() const { return m_p; }

private:
    XLONG m_lSize;
    XBYTE* m_p;
};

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
    if (nSep >= nCap) return false;
    for (XLONG i = 0; i < nSep; ++i) sDir[i] = sPath[i];
    sDir[nSep] = 0;
    return true;
}

}  // namespace

XSHORT ReadAuthFromFile(const XCHAR* sFileName, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes)
{
    if (sFileName == nullptr || sFileName[0] == 0) {
        XDPRINT(kPrintFile, u"%s", u"ReadAuthFromFile: Invalid file name!\n");
        return XR_FILE_OPEN;
    }
    if (plBytes != nullptr) *plBytes = 0;
    if (pAuth == nullptr) return XR_INVALID_PARAM;
    RingBuffer ring(lStreamSize);
    if (!ring.Ok()) return XR_NO_MEMORY;
    OSFile file;
    if (!file.Open(sFileName, OS_FILE_READ, OS_OPEN_EXISTING)) {
        XDPRINT(kPrintFile, u"ReadAuthFromFile: file open error! (%s)\n", sFileName);
        return XR_FILE_OPEN;
    }
    DAuthFilePump stream(ring.Get(), lStreamSize, &file, false);
    if (!stream.RdLock(1)) {
        file.Close();
        return XR_OS_ERROR;
    }
    const XLONG lResult = pAuth->XLoad(&stream);
    stream.RdUnlock();
    file.Close();
    if (XIsError(lResult)) {
        XDPRINT(kPrintFile, u"ReadAuthFromFile: %s!\n", GetXdgErrorString(static_cast<XRESULT>(lResult)));
        return static_cast<XSHORT>(lResult);
    }
    if (plBytes != nullptr) *plBytes = lResult;
    return XR_OK;
}

XSHORT WriteAuthToFile(const XCHAR* sFileName, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes)
{
    if (plBytes != nullptr) *plBytes = 0;
    if (pAuth == nullptr) return XR_INVALID_PARAM;
    RingBuffer ring(lStreamSize);
    if (!ring.Ok()) return XR_NO_MEMORY;

    // The new contents go to a temporary file beside the target (created exclusively,
    // owner-only), which replaces the target only once it is complete and on storage.
    XCHAR sDir[OS_PATH_SIZE];
    OSFile temp;
    if (sFileName == nullptr || sFileName[0] == 0 || !DirectoryOf(sFileName, sDir, OS_PATH_SIZE) ||
        !temp.CreateTemporary(sDir, OS_FILE_WRITE, true)) {
        XDPRINT(kPrintFile, u"%s", u"WriteAuthToFile: file open error!\n");
        return XR_FILE_OPEN;
    }
    DAuthFilePump stream(ring.Get(), lStreamSize, &temp, true);
    if (!stream.WrLock(1)) {
        temp.Close();
        temp.Delete();
        return XR_OS_ERROR;
    }
    XLONG lResult = pAuth->XSave(&stream);
    stream.WrUnlock();
    if (!XIsError(lResult) && !stream.Drain()) lResult = XR_FILE_WRITE;
    bool bOk = !XIsError(lResult) && temp.Flush();
    temp.Close();
    bOk = bOk && temp.RenameTo(sFileName);
    if (!bOk) {
        temp.Delete();
        XDPRINT(kPrintFile, u"WriteAuthToFile: %s!\n",
                GetXdgErrorString(static_cast<XRESULT>(XIsError(lResult) ? lResult : XR_FILE_WRITE)));
        return XR_FILE_WRITE;
    }
    if (sDir[0] != 0)
        OSDirInfo::SyncDir(sDir);
    else
        OSDirInfo::SyncDir(u".");
    if (plBytes != nullptr) *plBytes = lResult;
    return XR_OK;
}
