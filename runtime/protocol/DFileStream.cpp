// The transfer descriptor, and the file side of the protocol stream: pumping a file into and
// out of the ring, the pre and post hooks of a transfer.
#include "protocol/DFileStream.h"

#include <algorithm>
#include <new>

#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "platform/XStrings.h"
#include "streams/XTime.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintInfo = 0x400;
constexpr XDWORD kPrintTrace = 0x800;
// PumpWait sleeps at most this long between checks, so it notices a stall even when nobody signals
// the caller's event.
constexpr XLONG kPollMs = 100;

// One limit shared by every stream of the process; it is atomic because PumpWait reads it while
// another thread may change it.
std::atomic<XLONG> s_lStallMs{100000};

// Tells whether the sender reads a local file: a configuration download without an executive to
// serialise, a client's file download, or the runtime's side of a file upload. PreSendFile looks
// up time and size for these kinds and no others.
bool IsFileSend(const DDnUpLdData* p)
{
    return (p->nKind == XDNUP_DOWNLOAD_CONFIG && p->ppExec == nullptr) || p->nKind == XDNUP_DOWNLOAD_FILE ||
           p->nKind == (XDNUP_UPLOAD_FILE | XDNUP_SERVER);
}

}  // namespace

// Zero and negative limits become 1 ms, so SetStallLimit(0) stores 1. PumpWait loads the limit on
// every pass, so a change also reaches waits that are already running.
XLONG DFileStream::SetStallLimit(XLONG lMs) { return s_lStallMs.exchange(lMs > 0 ? lMs : 1); }
XLONG DFileStream::GetStallLimit() { return s_lStallMs.load(); }

// ---- DDnUpLdData ------------------------------------------------------------------------

XLONG DDnUpLdData::DSave(GMemStream* s) const
{
    XLONG n = s->WriteXS(&nKind);
    // Without time storage a zero stamp still goes out, which keeps the layout fixed. StreamToFile
    // takes a zero stamp as no time given.
    _GTS ts = pFileTime != nullptr ? *pFileTime : 0;
    switch (nKind) {
    case XDNUP_DOWNLOAD_CONFIG:
        n += s->WriteXL(&lChunkSize);
        n += s->WriteXW(&wFlags);
        break;
    case XDNUP_UPLOAD_CONFIG:
        n += s->WriteXL(&lChunkSize);
        break;
    case XDNUP_DOWNLOAD_FILE:
    case XDNUP_DOWNLOAD_DIR:
        n += s->WriteXL(&lChunkSize);
        n += s->WriteXW(&wFlags);
        n += s->WriteShortString(sRemoteName);
        n += DSave_XTSTAMP(s, &ts);
        n += s->WriteXL(&lFileSize);
        break;
    case XDNUP_UPLOAD_FILE:
    case XDNUP_UPLOAD_DIR:
        n += s->WriteXL(&lChunkSize);
        n += s->WriteXW(&wFlags);
        n += s->WriteShortString(sRemoteName);
        break;
    case XDNUP_DOWNLOAD_IOCTL:
        n += s->WriteXL(&lChunkSize);
        n += ItemID.DSave(s);
        n += s->WriteXDW(&dwCtlCode);
        n += s->WriteXL(&lInSize);
        n += s->WriteXL(&lOutSize);
        break;
    case XDNUP_UPLOAD_IOCTL:
        n += s->WriteXL(&lChunkSize);
        n += ItemID.DSave(s);
        n += s->WriteXDW(&dwCtlCode);
        break;
    // With the server bit the descriptor is the runtime's answer: it carries just what the client
    // could not know, here the time and size of the file.
    case XDNUP_UPLOAD_FILE | XDNUP_SERVER:
    case XDNUP_UPLOAD_DIR | XDNUP_SERVER:
        n += DSave_XTSTAMP(s, &ts);
        n += s->WriteXL(&lFileSize);
        break;
    case XDNUP_UPLOAD_IOCTL | XDNUP_SERVER:
        n += s->WriteXL(&lOutSize);
        break;
    default:
        break;
    }
    return s->Return(n);
}

// Mirrors DSave case by case. The sender's remote name arrives here as the local name, since it
// names a file on this end.
XLONG DDnUpLdData::DLoad(GMemStream* s)
{
    XLONG n = s->ReadXS(&nKind);
    _GTS ts = 0;
    bool bNul = false;  // a name that holds a NUL is refused (-106), whatever the file kind
    // Frees the name of an earlier load first, and clears the pointer so that a read that yields
    // no name cannot leave it pointing at freed memory.
    auto readName = [&]() {
        deletestr(sLocalName);
        sLocalName = nullptr;
        n += s->ReadShortName(&sLocalName, &bNul);
    };
    // The stamp is read from the stream even when the descriptor has no storage for it, so that
    // the fields after it stay in step.
    auto storeTime = [&]() {
        if (pFileTime != nullptr) *pFileTime = ts;
    };
    switch (nKind) {
    case XDNUP_DOWNLOAD_CONFIG:
        n += s->ReadXL(&lChunkSize);
        n += s->ReadXW(&wFlags);
        break;
    case XDNUP_UPLOAD_CONFIG:
        n += s->ReadXL(&lChunkSize);
        break;
    case XDNUP_DOWNLOAD_FILE:
    case XDNUP_DOWNLOAD_DIR:
        n += s->ReadXL(&lChunkSize);
        n += s->ReadXW(&wFlags);
        readName();
        n += DLoad_XTSTAMP(s, &ts);
        storeTime();
        n += s->ReadXL(&lFileSize);
        break;
    case XDNUP_UPLOAD_FILE:
    case XDNUP_UPLOAD_DIR:
        n += s->ReadXL(&lChunkSize);
        n += s->ReadXW(&wFlags);
        readName();
        break;
    case XDNUP_DOWNLOAD_IOCTL:
        n += s->ReadXL(&lChunkSize);
        n += ItemID.DLoad(s);
        n += s->ReadXDW(&dwCtlCode);
        n += s->ReadXL(&lInSize);
        n += s->ReadXL(&lOutSize);
        break;
    case XDNUP_UPLOAD_IOCTL:
        n += s->ReadXL(&lChunkSize);
        n += ItemID.DLoad(s);
        n += s->ReadXDW(&dwCtlCode);
        break;
    case XDNUP_UPLOAD_FILE | XDNUP_SERVER:
    case XDNUP_UPLOAD_DIR | XDNUP_SERVER:
        n += DLoad_XTSTAMP(s, &ts);
        storeTime();
        n += s->ReadXL(&lFileSize);
        break;
    case XDNUP_UPLOAD_IOCTL | XDNUP_SERVER:
        n += s->ReadXL(&lOutSize);
        break;
    default:
        break;
    }
    const XLONG r = s->Return(n);
    // A stream error takes precedence; the refused name is reported only when the read itself
    // succeeded.
    return XIsError(r) || !bNul ? r : XLONG(XR_INVALID_PARAM);
}

// Clearing the pointers keeps a second call, or a later DLoad that frees the old local name, from
// releasing the same memory twice. The base directory, time storage and data buffer are not owned
// and stay untouched.
void DDnUpLdData::FreeStrings()
{
    deletestr(sLocalName);
    deletestr(sRemoteName);
    deletestr(sWorkPath);
    sLocalName = nullptr;
    sRemoteName = nullptr;
    sWorkPath = nullptr;
}

// ---- DFileStream: file side -------------------------------------------------------------

DFileStream::DFileStream(void* pBuffer, XLONG lSize, XSHORT nConnection)
    : DXdgStream(pBuffer, lSize, nConnection)
{
}

DFileStream::~DFileStream()
{
    // The transfer task uses the files and work buffers, so it has to end before they are
    // released. Aborting the new file means that one not committed through CloseFile does not
    // replace its target.
    if (TaskValid()) WaitForTask(-1);
    m_NewFile.Abort();
    m_File.Close();
    deletestr(m_sFileName);
    delete[] m_pBuf1;
    delete[] m_pBuf2;
}

// Clears what the last transfer left, keeps a copy of the name, then opens by mode; a mode other
// than 1 or 2 opens nothing and gives false.
bool DFileStream::OpenFile(const XCHAR* sName, XSHORT nMode)
{
    m_lCount.store(0);
    // A flag left true by an earlier transfer would let CloseFile put an incomplete file in place
    // of its target.
    m_bComplete.store(false);
    m_nFileMode.store(0);
    deletestr(m_sFileName);
    m_sFileName = newstr(sName);
    if (m_sFileName == nullptr) {
        StoreError(XR_FILE_OPEN);
        return false;
    }
    bool bOpen = false;
    if (nMode == 1)
        bOpen = m_sBaseDir != nullptr ? m_NewFile.BeginBeneath(m_sBaseDir, sName) : m_NewFile.Begin(sName);
    else if (nMode == 2 && m_sBaseDir != nullptr)
        bOpen = m_File.OpenBeneath(m_sBaseDir, sName, OS_FILE_READ, OS_OPEN_EXISTING);
    else if (nMode == 2)
        bOpen = m_File.Open(sName, OS_FILE_READ, OS_OPEN_EXISTING);
    // The mode is published last and with release order, so a thread that loads it with acquire
    // and sees 1 or 2 also sees the opened file.
    if (bOpen) m_nFileMode.store(nMode, std::memory_order_release);
    return bOpen;
}

bool DFileStream::CloseFile()
{
    // Taking the mode with an exchange leaves 0 behind, so a repeated call cannot commit or abort
    // the written file again.
    const XSHORT nMode = m_nFileMode.exchange(0);
    if (nMode == 1 || nMode == 3) {
        // Dropping an incomplete file counts as a successful close; false is kept for a Commit
        // that fails.
        if (!m_bComplete.load() || Failed()) {
            m_NewFile.Abort();
            return true;
        }
        return m_NewFile.Commit();
    }
    m_File.Close();
    return true;
}

XLONG DFileStream::GetOpenFileSize()
{
    const XSHORT nMode = m_nFileMode.load();
    XLONG l = 0;
    // Mode -1 means the end was reached, but the file is still open, so its size can be asked like
    // in mode 2.
    if (nMode == 2 || nMode == -1) return OSGetFileSize(m_File, &l) ? l : XSHORT(XR_OS_ERROR);
    if (nMode == 1 || nMode == 3) return OSGetFileSize(*m_NewFile.File(), &l) ? l : XSHORT(XR_OS_ERROR);
    return XR_OS_ERROR;
}

// Moves everything the ring holds into the new file under the read lock. After FileWriteEnd (mode
// 3) or with an empty ring there is nothing to do, and that counts as success.
bool DFileStream::WriteDataToFile()
{
    if (GetErrorCode() != 0) return false;
    if (m_nFileMode.load() == 3) return true;
    if (GetUsedStreamSpace() == 0) return true;
    if (!RdLock(-1)) return false;
    XLONG lDone = 0;
    bool bOk = true;
    // The ring may wrap, so each pass writes one contiguous piece. In a ring of 1000 with the tail
    // at 900 and 300 bytes used, the first pass writes 100 bytes up to the end and the second 200
    // from the start.
    for (XLONG lUsed = GetUsedStreamSpace(); lUsed > 0 && bOk; lUsed = GetUsedStreamSpace()) {
        const XLONG lTail = GetTailPos();
        const XLONG lChunk = std::min(lUsed, m_lSize - lTail);
        XLONG lWritten = 0;
        // A partial write is a failure; the tail moves only past a piece that was written whole.
        bOk = m_NewFile.File()->Write(m_pBufStart + lTail, lChunk, &lWritten) && lWritten == lChunk;
        if (bOk) {
            AdvanceTail(lChunk);
            lDone += lChunk;
        }
    }
    if (bOk) {
        // PumpWait watches this counter as the sign of progress, so it grows only with bytes that
        // reached the file.
        m_lCount.fetch_add(lDone);
        XDPRINT(kPrintInfo, u"DFileStream::WriteDataToFile() - %i bytes written\n", lDone);
    } else {
        StoreError(XR_FILE_WRITE);
        XDPRINT(kPrintErr, u"%s", u"DFileStream::WriteDataToFile() - File write error!\n");
    }
    // The reader side's release wakes a producer that waits for room.
    RdUnlock();
    return bOk;
}

// Fills the free part of the ring from the file under the write lock, the counterpart of
// WriteDataToFile. Besides moving data it has to detect the end of the file, which it publishes as
// mode -1.
bool DFileStream::ReadDataFromFile()
{
    if (GetErrorCode() != 0) return false;
    if (m_nFileMode.load() == -1) return true;
    if (GetFreeStreamSpace() <= 0) return true;
    if (!WrLock(-1)) return false;
    XLONG lDone = 0;
    bool bOk = true;
    bool bEnd = false;
    for (XLONG lFree = GetFreeStreamSpace(); lFree > 0 && bOk && !bEnd; lFree = GetFreeStreamSpace()) {
        const XLONG lHead = GetHeadPos();
        const XLONG lChunk = std::min(lFree, m_lSize - lHead);
        XLONG lRead = 0;
        // The count is checked against the piece asked for before it moves the head, so the head
        // cannot pass the free space.
        bOk = m_File.Read(m_pBufStart + lHead, lChunk, &lRead) && lRead >= 0 && lRead <= lChunk;
        if (!bOk) break;
        AdvanceHead(lRead);
        lDone += lRead;
        // A short read is taken as the end of the file and stops the loop.
        if (lRead < lChunk) bEnd = true;
    }
    if (bOk && !bEnd) {
        // The ring is full: probe the file, so that its end is known without another refill.
        XBYTE b = 0;
        XLARGE pos = 0;
        XLONG lRead = 0;
        // A file of exactly the ring's size fills it without a short read; here the probe then
        // reads 0 bytes and marks the end. If a byte does come, the position goes back by one so
        // that the next refill starts with it.
        if (m_File.Read(&b, 1, &lRead) && lRead == 0)
            bEnd = true;
        else if (lRead == 1)
            bOk = m_File.Seek(-1, &pos, OS_SEEK_CURRENT);
    }
    if (bOk) {
        m_lCount.fetch_add(lDone);
        // The counter is updated before the mode, so a waiter that sees -1 also reads the full
        // byte count.
        if (bEnd) m_nFileMode.store(-1, std::memory_order_release);
        XDPRINT(kPrintTrace, u"DFileStream::ReadDataFromFile() - %i bytes read\n", lDone);
    } else {
        StoreError(XR_FILE_READ);
        XDPRINT(kPrintErr, u"%s", u"DFileStream::ReadDataFromFile() - File read error!\n");
    }
    WrUnlock();
    // Wakes PumpWait at once on the end or an error instead of leaving it to the next poll.
    if (bEnd || !bOk) m_CallerEvent.Set();
    return bOk;
}

// Waits on the calling thread while the other side moves the file. The loop ends when the mode
// leaves nMode, on a failure, or when the task is done; each change of the counter restarts the
// stall clock.
XLONG DFileStream::PumpWait(XSHORT nMode, const XCHAR* sTimeout)
{
    double dStart = CurrentTime();
    XLONG lLast = m_lCount.load();
    while (!Failed() && m_nFileMode.load(std::memory_order_acquire) == nMode) {
        if (m_lCount.load() != lLast) {
            lLast = m_lCount.load();
            dStart = CurrentTime();
        }
        if (m_bTaskDone.load()) break;  // nothing moves the file any more
        m_CallerEvent.Wait(kPollMs);
        // ElapsedTime gives seconds, the limit is in milliseconds: with 100000, a counter
        // unchanged for 100 s stores the timeout, which makes Failed() end the loop.
        if (ElapsedTime(dStart) * 1000.0 >= GetStallLimit()) {
            XDPRINT(kPrintErr, u"%s", sTimeout);
            StoreError(XR_COMM_TIMEOUT);
        }
    }
    return Return(m_lCount.load());
}

// The steps are called in order 1, 2, 3. Step 3 is needed after a failed step 2 as well, since it
// is the one that closes the file.
XLONG DFileStream::FileToStream(XSHORT nStep, const XCHAR* sName)
{
    switch (nStep) {
    case 1: {
        if (!OpenFile(sName, 2)) return XR_FILE_OPEN;
        return GetOpenFileSize();
    }
    case 2: {
        // The caller makes the first fill itself, so the ring has data before the wait begins.
        ReadDataFromFile();
        XLONG r = PumpWait(2, u"DFileStream::FileToStream() - Timeout!\n");
        // ReadDataFromFile sets mode -1 while it still holds the write lock. Taking and releasing
        // that lock lets a refill running on another thread finish before the caller goes on to
        // close the file.
        if (WrLock(-1)) WrUnlock();
        return r;
    }
    case 3:
        CloseFile();
        return Return(m_lCount.load());
    default:
        return XR_INVALID_PARAM;
    }
}

XLONG DFileStream::StreamToFile(XSHORT nStep, const XCHAR* sName, const _GTS* pts)
{
    switch (nStep) {
    case 1:
        return OpenFile(sName, 1) ? XLONG(GetErrorCode()) : XLONG(XR_FILE_OPEN);
    case 2: {
        // Mode 1 ends when FileWriteEnd turns it into 3, which is what this wait looks for.
        XLONG r = PumpWait(1, u"DFileStream::StreamToFile() - Timeout!\n");
        // The time is set on the new file while it is still open, before step 3 puts it in place
        // of the target; mode 0 would mean it is already closed.
        if (pts != nullptr && *pts != 0 && !XIsError(r) && m_nFileMode.load() != 0) {
            _OSDT dt{};
            DecodeTimeStamp(&dt, pts);
            OSSetFileTime(*m_NewFile.File(), &dt);
        }
        return r;
    }
    case 3:
        // A failed replacement becomes a stream error, so that the step does not pass for a
        // complete transfer.
        if (!CloseFile()) StoreError(XR_FILE_WRITE);
        return Return(m_lCount.load());
    default:
        return XR_INVALID_PARAM;
    }
}

void DFileStream::FileWriteEnd()
{
    // Only a file in write mode moves to 3; the compare keeps a late call from reviving a closed
    // file (0) or disturbing one being read (2 or -1).
    XSHORT nMode = 1;
    m_nFileMode.compare_exchange_strong(nMode, 3, std::memory_order_acq_rel);
    m_CallerEvent.Set();
}

// With a base directory the file is opened beneath it, and time and size are asked of the open
// file, so both belong to the file that the lookup reached.
bool DFileStream::GetFileTimeAndSize(const XCHAR* sBase, const XCHAR* sName, _OSDT* pdt, XLONG* plSize)
{
    if (sName == nullptr) return false;
    if (sBase == nullptr) return OSGetFileTime(sName, pdt) && OSGetFileSize(sName, plSize);
    OSFile f;
    return f.OpenBeneath(sBase, sName, OS_FILE_READ, OS_OPEN_EXISTING) && OSGetFileTime(f, pdt) &&
           OSGetFileSize(f, plSize);
}

// Prepares the sending end: takes a working copy of the local name and, for kinds that send a
// file, puts its time and size into the descriptor. The base directory is kept as a bare pointer,
// so its text has to outlive the transfer.
XSHORT DFileStream::PreSendFile(DDnUpLdData* p)
{
    deletestr(p->sWorkPath);
    p->sWorkPath = p->sLocalName != nullptr ? newstr(p->sLocalName) : nullptr;
    m_sBaseDir = p->sBaseDir;
    const XSHORT k = p->nKind;
    if (k == XDNUP_DOWNLOAD_DIR || k == (XDNUP_UPLOAD_DIR | XDNUP_SERVER)) return XR_NOT_IMPLEMENTED;
    if (!IsFileSend(p)) return 0;
    _OSDT dt{};
    XLONG lSize = 0;
    if (!GetFileTimeAndSize(m_sBaseDir, p->sWorkPath, &dt, &lSize)) return XR_FILE_OPEN;
    if (p->pFileTime != nullptr) CodeTimeStamp(p->pFileTime, &dt);
    p->lFileSize = lSize;
    return 0;
}

XSHORT DFileStream::PostSendFile(DDnUpLdData* p)
{
    deletestr(p->sWorkPath);
    p->sWorkPath = nullptr;
    return 0;
}

// Prepares the receiving end. Accepted are client uploads and, with the server bit, client
// downloads; directories are not implemented, and a sending kind gives the assertion error.
XSHORT DFileStream::PreRecvFile(DDnUpLdData* p)
{
    deletestr(p->sWorkPath);
    p->sWorkPath = p->sLocalName != nullptr ? newstr(p->sLocalName) : nullptr;
    m_sBaseDir = p->sBaseDir;
    switch (p->nKind) {
    case XDNUP_UPLOAD_CONFIG:
    case XDNUP_UPLOAD_FILE:
    case XDNUP_UPLOAD_IOCTL:
    case XDNUP_DOWNLOAD_CONFIG | XDNUP_SERVER:
    case XDNUP_DOWNLOAD_FILE | XDNUP_SERVER:
    case XDNUP_DOWNLOAD_IOCTL | XDNUP_SERVER:
        return 0;
    case XDNUP_UPLOAD_DIR:
    case XDNUP_DOWNLOAD_DIR | XDNUP_SERVER:
        return XR_NOT_IMPLEMENTED;
    default:
        return XR_ASSERTION;
    }
}

// Judges the kind by the same groups as PreRecvFile, but frees the working path whatever the
// result.
XSHORT DFileStream::PostRecvFile(DDnUpLdData* p)
{
    XSHORT r = 0;
    switch (p->nKind) {
    case XDNUP_UPLOAD_CONFIG:
    case XDNUP_UPLOAD_FILE:
    case XDNUP_UPLOAD_IOCTL:
    case XDNUP_DOWNLOAD_CONFIG | XDNUP_SERVER:
    case XDNUP_DOWNLOAD_FILE | XDNUP_SERVER:
    case XDNUP_DOWNLOAD_IOCTL | XDNUP_SERVER:
        break;
    case XDNUP_UPLOAD_DIR:
    case XDNUP_DOWNLOAD_DIR | XDNUP_SERVER:
        r = XR_NOT_IMPLEMENTED;
        break;
    default:
        r = XR_ASSERTION;
        break;
    }
    deletestr(p->sWorkPath);
    p->sWorkPath = nullptr;
    return r;
}

// Grows a buffer and does not shrink it: with 100 bytes held, a wish for 60 keeps it and a wish
// for 200 replaces it by a zeroed one. The old contents are not carried over.
bool DFileStream::ReallocBuff(XBYTE** ppBuf, XLONG* plSize, XLONG lWanted)
{
    if (lWanted >= 0 && lWanted <= *plSize) return true;
    // Pointer and size are reset together before the allocation, so a failure leaves an empty but
    // consistent pair.
    delete[] *ppBuf;
    *ppBuf = nullptr;
    *plSize = 0;
    if (lWanted <= 0) return false;
    *ppBuf = new (std::nothrow) XBYTE[static_cast<size_t>(lWanted)]();
    if (*ppBuf == nullptr) return false;
    *plSize = lWanted;
    return true;
}
