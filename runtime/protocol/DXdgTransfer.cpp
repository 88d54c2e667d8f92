// Transfer tasks of the protocol stream: downloads and uploads in chunks, on the client and
// on the server, with the ring as the pipe between the producer or consumer and the task.
#include <algorithm>
#include <vector>

#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "executive/XTask.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DFileStream.h"
#include "registry/GRegistry.h"

namespace {

// Print classes given to XDPRINT: failures go out under the first, the trace of each task's
// progress under the second.
constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintTrace = 0x800;
// Longest sleep on an event before the flags and the ring are looked at again, so a wake-up that
// was missed costs at most 100 ms.
constexpr XLONG kPollMs = 100;
constexpr XLONG kLockMs = 1;
// Wait for one task's run lock in SnapshotLocked. It applies to each lock in turn, so ten busy
// tasks can hold the snapshot up for nearly ten seconds.
constexpr XLONG kTaskLockMs = 1000;
// Largest configuration a transfer gathers in memory before it parses it.
constexpr size_t kMaxConfigBytes = size_t(64) << 20;

// StartTransferTask stores one of these in m_nTask before it creates the task, and TaskMain picks
// the procedure by it.
enum : int { kTaskDlToServer = 1, kTaskUlFromServer = 2, kTaskUlToClient = 3, kTaskDlFromClient = 4 };

// Modes in which the thread that asked for the transfer produces the data (the task sends).
bool ProducerMode(XSHORT m)
{
    // The mode is normally the descriptor's kind, stored by the four transfer methods. On the
    // client the producing kinds are odd, on the server they are even, because a download is
    // produced by the client and an upload by the server.
    return m == 1 || m == 3 || m == 5 || m == 7 || m == 18 || m == 20 || m == 22 || m == 24;
}
// Modes in which it consumes the data (the task receives).
bool ConsumerMode(XSHORT m)
{
    return m == 2 || m == 4 || m == 6 || m == 8 || m == 17 || m == 19 || m == 21 || m == 23;
}

// Tells whether a client transfer runs through a local file. The server bit is masked off first. A
// configuration kind counts as a file only without the server bit and without an executive object;
// with an object it is serialised or parsed in memory instead.
bool IsFileKind(XSHORT k, bool bObject)
{
    const XSHORT c = static_cast<XSHORT>(k & ~XDNUP_SERVER);
    if (c == XDNUP_DOWNLOAD_CONFIG || c == XDNUP_UPLOAD_CONFIG) return (k & XDNUP_SERVER) == 0 && !bObject;
    return c >= XDNUP_DOWNLOAD_FILE && c <= XDNUP_UPLOAD_DIR;
}

// Stores pNew in *pp and deletes what was there; one of the runtime's two executives only
// under the executives' lock (a client's own pointer takes no lock).
void StoreExec(XExecutive** pp, XExecutive* pNew)
{
    // Only the swap of the pointer happens under the lock. The old executive is deleted after the
    // unlock, so its destructor does not hold up other users of the executives.
    const bool bGlobal = pp == &g_pActExec || pp == &g_pAltExec;
    if (bGlobal) LockExecs();
    XExecutive* pOld = *pp;
    *pp = pNew;
    if (bGlobal) UnlockExecs();
    // Storing the pointer that is already there must not delete the object that stays in use.
    if (pOld != pNew) delete pOld;
}

// A configuration's bytes in memory: a client serialises or parses its configuration under
// the registry lock apart from the transfer, so that the lock is never held while the
// network moves the bytes (a runtime in the same process needs it for its side).
class GByteSink : public GMemStream {
public:
    GByteSink() : GMemStream(nullptr, kPiece) {}
    // Makes room by moving the whole ring into m_Bytes. With 4000 bytes in the ring a write of 200
    // does not fit; after the drain 4095 bytes are free and it does. A single request above 4095
    // bytes fails even with an empty ring, as one byte of the ring stays unused.
    bool OnWrOverflow(XLONG lLen) override
    {
        Drain();
        return GetFreeStreamSpace() >= lLen;
    }
    // Overflow alone does not bring the tail of the data across. Whoever serialises into the sink
    // has to call this once more after the last write, before taking m_Bytes, or up to 4095 bytes
    // are left behind in the ring.
    void Drain()
    {
        XBYTE b[kPiece];
        for (XLONG n = GetUsedStreamSpace(); n > 0; n = GetUsedStreamSpace()) {
            const XLONG k = std::min<XLONG>(n, kPiece);
            Read(b, k);
            m_Bytes.insert(m_Bytes.end(), b, b + k);
        }
    }
    std::vector<XBYTE> m_Bytes;
    static constexpr XLONG kPiece = 4096;
};

class GByteSource : public GMemStream {
public:
    // Keeps a reference only: the vector must outlive the source and must not change while it is
    // read.
    explicit GByteSource(const std::vector<XBYTE>& v) : GMemStream(nullptr, kPiece), m_v(v) {}
    // Fills the ring from the vector as far as both allow. For 10000 bytes the first call on an
    // empty ring loads 4095 and moves m_nPos there. Once the vector is used up the call fails when
    // the ring holds less than was asked for, which ends a parse of truncated data.
    bool OnRdUnderflow(XLONG lLen) override
    {
        for (XLONG f = GetFreeStreamSpace(); f > 0 && m_nPos < m_v.size(); f = GetFreeStreamSpace()) {
            // The piece is cut to the free space, so this write cannot overflow the ring.
            const XLONG k = static_cast<XLONG>(std::min<size_t>(static_cast<size_t>(f), m_v.size() - m_nPos));
            Write(m_v.data() + m_nPos, k);
            m_nPos += static_cast<size_t>(k);
        }
        return GetUsedStreamSpace() >= lLen;
    }
    static constexpr XLONG kPiece = 4096;

private:
    const std::vector<XBYTE>& m_v;
    size_t m_nPos = 0;
};

}  // namespace

// ---- Flow control -----------------------------------------------------------------------

void DFileStream::SignalOther()
{
    // The task and the thread that asked for the transfer each sleep on an event of their own. The
    // calling thread decides which of the two is woken.
    if (InTask())
        m_CallerEvent.Set();
    else
        m_WorkerEvent.Set();
}

// Blocks until the ring has lLen bytes free (bWrite) or filled, and serves both threads. It gives
// up when the transfer failed, when the other side has ended, or when the stall limit has passed.
bool DFileStream::WaitForRoom(bool bWrite, XLONG lLen)
{
    // More than the ring can ever hold (a peer's length word, say) never comes: fail at once
    // instead of waiting out the stall limit.
    if (lLen > m_lSize - 1) return false;
    const bool bTask = InTask();
    OSEvent& ev = bTask ? m_WorkerEvent : m_CallerEvent;
    const double dStart = CurrentTime();
    for (;;) {
        if (Failed()) return false;
        const XLONG lHave = bWrite ? GetFreeStreamSpace() : GetUsedStreamSpace();
        // Tested before the other side's done flag, so bytes already in the ring satisfy a read
        // even when their producer has ended.
        if (lHave >= lLen) return true;
        if (bTask ? m_bCallerDone.load() : m_bTaskDone.load()) return false;
        // The other side may be asleep on its own event, and only its work can change the ring, so
        // it is woken before each sleep here.
        SignalOther();
        ev.Wait(kPollMs);
        // ElapsedTime counts seconds and the limit milliseconds. dStart is not renewed in the
        // loop, so the limit covers the whole wait for this request, even while the ring fills or
        // empties slowly.
        if (ElapsedTime(dStart) * 1000.0 >= GetStallLimit()) {
            XDPRINT(kPrintErr, u"%s",
                    bWrite ? u"DXdgStream::OnWrOverflow() - Timeout!\n" : u"DXdgStream::OnRdUnderflow() - Timeout!\n");
            return false;
        }
    }
}

// After a write: with a file open for writing the ring is passed on to it at once, and in a
// transfer the thread that takes the data is woken.
bool DFileStream::OnWrUnlocked()
{
    if (GetErrorCode() != 0) return false;
    const XSHORT f = ActiveFileMode();
    bool r = true;
    if (f == 1 || f == 3) r = WriteDataToFile();
    const XSHORT m = m_nMode.load(std::memory_order_acquire);
    // Once the caller has finished, the task is woken whatever the ring holds. The last piece is
    // often below the threshold and would otherwise lie there until the next poll.
    if (m == XDNUP_MODE_PRODUCED || m == XDNUP_MODE_FINISHED) {
        m_WorkerEvent.Set();
    } else if (ProducerMode(m)) {
        // The task sends whole chunks until the end, so waking it earlier is useless: with a
        // threshold of 1000, a ring holding 900 bytes does not wake it and one holding 1000 does.
        if (GetUsedStreamSpace() >= m_lThreshold) m_WorkerEvent.Set();
    } else if (ConsumerMode(m)) {
        m_CallerEvent.Set();  // new data for the consumer
    }
    return r;
}

// The counterpart after a read: a file being read refills the ring, and in a transfer the thread
// that fills the ring learns that there is room again.
bool DFileStream::OnRdUnlocked()
{
    const XSHORT f = ActiveFileMode();
    bool r = true;
    if (f == 2 || f == -1) r = ReadDataFromFile();
    const XSHORT m = m_nMode.load(std::memory_order_acquire);
    if (ProducerMode(m))
        m_CallerEvent.Set();  // room for the producer
    else if (ConsumerMode(m))
        m_WorkerEvent.Set();  // room for what the task receives
    return r;
}

// An active file makes room by taking the ring's data, a transfer waits for the other thread, and
// outside both the overflow is final, as nobody would empty the ring.
bool DFileStream::OnWrOverflow(XLONG lLen)
{
    if (GetErrorCode() != 0) return false;
    const XSHORT f = ActiveFileMode();
    if (f == 1 || f == 3) return WriteDataToFile() && GetFreeStreamSpace() >= lLen;
    const XSHORT m = m_nMode.load(std::memory_order_acquire);
    if (!ProducerMode(m) && !ConsumerMode(m)) return false;
    return WaitForRoom(true, lLen);
}

bool DFileStream::OnRdUnderflow(XLONG lLen)
{
    if (GetErrorCode() != 0) return false;
    const XSHORT f = ActiveFileMode();
    if (f == 2 || f == -1) return ReadDataFromFile() && GetUsedStreamSpace() >= lLen;
    const XSHORT m = m_nMode.load(std::memory_order_acquire);
    // Reads in modes 6 and 22 do not wait although both are transfer modes: asking for more than
    // the ring holds fails at once.
    if (m == 6 || m == 22 || (!ProducerMode(m) && !ConsumerMode(m))) return false;
    return WaitForRoom(false, lLen);
}

// ---- Tasks ------------------------------------------------------------------------------

XSHORT DFileStream::StartTransferTask(int nTask, const XCHAR* sPrefix)
{
    // The stream is its own task object and runs one task at a time, so an earlier one must have
    // ended before its fields are set anew.
    if (TaskValid()) WaitForTask(-1);
    m_nTask = nTask;
    // Cleared before the task exists. A short task may end before CreateTask returns, and clearing
    // the flag afterwards would wipe out its end mark.
    m_bTaskDone.store(false);
    FormatTaskName(sPrefix, GetConnection());
    if (!CreateTask(nullptr, m_nTaskPrior, kTaskStack, 0, nullptr)) {
        // No task will set the flag now, so it is put back; a later wait for the other side then
        // ends at once instead of running into the stall limit.
        m_bTaskDone.store(true);
        return XR_TASK_CREATION;
    }
    return 0;
}

XDWORD DFileStream::TaskMain(void*)
{
    XSHORT r = 0;
    switch (m_nTask) {
    case kTaskDlToServer: r = DownloadToServerTaskProc(); break;
    case kTaskUlFromServer: r = UploadFromServerTaskProc(); break;
    case kTaskUlToClient: r = UploadToClientTaskProc(); break;
    case kTaskDlFromClient: r = DownloadFromClientTaskProc(); break;
    default: break;
    }
    // The flag is set before the event, so that the caller finds it when it wakes.
    m_bTaskDone.store(true);
    m_CallerEvent.Set();
    // Widened as a signed number first, so that a negative result code keeps its sign in the exit
    // value.
    return static_cast<XDWORD>(static_cast<XLONG>(r));
}

// The payload of a continuation is added to what the ring still holds; emptying the ring here
// would lose bytes that the consumer has not taken yet.
XSHORT DFileStream::ReceiveTransferCommand() { return ReceiveCommand(true); }

// For a server transfer that is refused before its task runs: the peer's next command is read, so
// that the refusal can go out as the reply to it. With an error stored on the stream nothing more
// is read.
void DFileStream::TakeNextCommand()
{
    if (!XIsError(GetErrorCode())) ReceiveCommand();
}

// The client's sending task. It cuts what the producer puts into the ring into chunks and sends
// each as a continuation, waiting for the reply before the next. With a threshold of 1000 and 2500
// bytes it sends 1000, 1000 and 500; with 2000 bytes it sends 1000, 1000 and an empty chunk.
XSHORT DFileStream::DownloadToServerTaskProc()
{
    XDPRINT(kPrintTrace, u"%s", u"DownloadToServerTaskProc() - work task started\n");
    // DownloadToServer holds this mutex until it has stored the mode, so the task cannot look at
    // the mode too early.
    m_TransferMutex.Take();
    XLONG lChunk = m_lThreshold;
    XSHORT nCounter = 0;
    bool bEnd = false;
    while (!bEnd) {
        // Read once, before the ring is looked at. The caller stores this mode after its last
        // write, so when it is seen here the ring already holds all that remains, and a chunk
        // below the threshold can be taken for the last.
        const bool bLast = m_nMode.load() == XDNUP_MODE_PRODUCED;
        if (!bLast) m_WorkerEvent.Wait(kPollMs);
        while (!bEnd && (bLast || GetUsedStreamSpace() >= m_lThreshold)) {
            if (GetErrorCode() != 0) {
                bEnd = true;
                break;
            }
            const XLONG lUsed = GetUsedStreamSpace();
            lChunk = std::min(lChunk, lUsed);
            // The header is kept apart from the ring, and SendCommand takes the payload of lChunk
            // bytes out of the ring.
            _XDGCH h{XDG_CMD_CONTINUE_4, nCounter, lChunk};
            SetCmdHdr(&h);
            XSHORT r = SendCommand();
            if (!XIsError(r)) r = ReceiveReply();
            XDPRINT(kPrintTrace,
                    u"Download Cont Command #%i, nRes=%i, nBytes = %i, Head = %i, Tail = %i, Result: %s, bFinished = %i\n",
                    nCounter, r, lChunk, GetHeadPos(), GetTailPos(), GetXdgErrorString(GetRepError()), bLast ? 1 : 0);
            if (XIsError(r)) {
                // A broken exchange becomes an error of the stream. A refusal by the runtime,
                // below, is left in the reply header instead, where DownloadToServer finds it
                // after the task has ended.
                StoreError(XR_STREAM_DOWNLOAD);
                bEnd = true;
                break;
            }
            Progress(2, lChunk);
            if (XIsError(GetRepError())) {
                bEnd = true;
                break;
            }
            ++nCounter;
            // A chunk shorter than the threshold is the last one (an empty one when the
            // data were an exact multiple of it).
            if (bLast && lChunk < m_lThreshold) bEnd = true;
        }
        if (Failed()) bEnd = true;
    }
    m_TransferMutex.Give();
    return GetErrorCode();
}

// The client's receiving task. It asks for one chunk after another, and each reply's payload lands
// in the ring for the consumer. It ends with the server's end mark, with a refusal or with a
// failure.
XSHORT DFileStream::UploadFromServerTaskProc()
{
    XDPRINT(kPrintTrace, u"%s", u"UploadFromServerTaskProc() - work task started\n");
    m_TransferMutex.Take();
    // Taken from the descriptor because m_nMode is overwritten with the finished mode, here or by
    // the caller, before the kind is needed at the end.
    const XSHORT nKind = m_pDesc != nullptr ? m_pDesc->nKind : 0;
    XSHORT nCounter = 0;
    for (;;) {
        if (Failed()) break;
        // A reply's payload goes straight into the ring, and one that does not fit is dropped with
        // -300. So half the ring must be free before the next chunk is asked for: 16384 bytes of a
        // ring of 32768. This suffices for chunks of at most half the ring.
        if (GetFreeStreamSpace() < m_lSize / 2) {
            // The consumer has not taken enough yet: its reads wake this task.
            m_WorkerEvent.Wait(kPollMs);
            continue;
        }
        _XDGCH h{XDG_CMD_CONTINUE_7, nCounter, 0};
        SetCmdHdr(&h);
        XSHORT r = SendCommand();
        if (!XIsError(r)) r = ReceiveReply();
        XDPRINT(kPrintTrace, u"Upload Cont Command #%i, nRes=%i, nBytes = %i, Head = %i, Tail = %i, Result: %s\n",
                nCounter, r, GetRepDataSize(), GetHeadPos(), GetTailPos(), GetXdgErrorString(GetRepError()));
        if (XIsError(r)) {
            StoreError(XR_STREAM_UPLOAD);
            break;
        }
        Progress(2, GetRepDataSize());
        const XSHORT e = GetRepError();
        if (XIsError(e)) break;
        // The end mark comes in the same reply as the last bytes, which are in the ring by now.
        // The complete flag is set before the mode, so whoever sees the finished mode also finds
        // the flag.
        if (e == XR_NO_MORE_ITEMS) {
            m_bComplete.store(true);
            m_nMode.store(XDNUP_MODE_FINISHED);
            break;
        }
        ++nCounter;
    }
    m_TransferMutex.Give();
    if (nKind == XDNUP_UPLOAD_FILE || (nKind == XDNUP_UPLOAD_CONFIG && m_pDesc->ppExec == nullptr)) FileWriteEnd();
    if (nKind == XDNUP_UPLOAD_DIR) DirWriteEnd();
    XDPRINT(kPrintTrace, u"%s", u"UploadFromServerTaskProc() - work task finished\n");
    return GetErrorCode();
}

// The server's sending task. The client sets the pace: each of its continuations is answered with
// up to one threshold of bytes from the ring. With 2500 bytes and a threshold of 1000 the replies
// carry 1000, 1000 and 500, the last with the end mark.
XSHORT DFileStream::UploadToClientTaskProc()
{
    XLONG lChunk = m_lThreshold;
    XSHORT nCounter = 0;
    bool bEnd = false;
    while (!bEnd) {
        // Read before the ring, as in the download: the producer stores this mode after its last
        // byte, so from then on what the ring holds is the whole rest.
        const bool bLast = m_nMode.load() == XDNUP_MODE_FINISHED;
        if (!bLast) m_WorkerEvent.Wait(kPollMs);
        // After a failure the client's next continuation is still taken: the transfer's
        // reply answers it.
        while (!bEnd && (bLast || Failed() || GetUsedStreamSpace() >= m_lThreshold)) {
            XSHORT r = ReceiveTransferCommand();
            if (!XIsError(r) && GetCmdCode() != XDG_CMD_CONTINUE_7) {
                // Left unanswered here: the transfer's reply carries the refusal.
                SetTransferResult(XR_UNEXPECTED_COMMAND);
                bEnd = true;
                break;
            }
            if (!XIsError(r)) {
                const XLONG lUsed = GetUsedStreamSpace();
                lChunk = std::min(lChunk, lUsed);
                SetRepDataSize(lChunk > 0 ? lChunk : 0);
                // Last chunk: the producer has finished and this reply empties the ring. If all
                // bytes went out before the finished mode was seen, the mark travels in an empty
                // reply.
                if (bLast && lUsed - lChunk == 0) {
                    SetRepError(XR_NO_MORE_ITEMS);
                    bEnd = true;
                }
                // Checked after the command was taken and before it is answered. The command stays
                // open, and the transfer's result goes out as its reply.
                if (Failed()) {
                    bEnd = true;
                    break;
                }
                r = SendReply();
            }
            XDPRINT(kPrintTrace, u"UploadToClientTaskProc: CmdCode = 0x%04x, Info = %i, DataSize = %i, Head = %i, Tail = %i\n",
                    GetCmdCode(), GetCmdInfo(), GetCmdDataSize(), GetHeadPos(), GetTailPos());
            if (XIsError(r)) {
                XDPRINT(kPrintTrace, u"DownloadFromClientTaskProc Error: %s\n", GetXdgErrorString(r));
                StoreError(XR_STREAM_UPLOAD);
                bEnd = true;
                break;
            }
            ++nCounter;
        }
        if (bLast) bEnd = true;
    }
    return GetErrorCode();
}

// The server's receiving task. Each continuation 4 brings a chunk into the ring and is
// acknowledged here. Continuation 5 ends the data and is left unanswered, since its reply has to
// carry the result of the whole transfer.
XSHORT DFileStream::DownloadFromClientTaskProc()
{
    const XSHORT nKind = m_pDesc != nullptr ? m_pDesc->nKind : 0;
    for (;;) {
        XSHORT r = ReceiveTransferCommand();
        const XWORD wCode = GetCmdCode();
        if (!XIsError(r)) {
            if (wCode != XDG_CMD_CONTINUE_4 && wCode != XDG_CMD_CONTINUE_5) {
                SetRepError(XR_UNEXPECTED_COMMAND);
                SetTransferResult(XR_UNEXPECTED_COMMAND);
            }
            XDPRINT(kPrintTrace, u"DownloadFromClientTaskProc: CmdCode = 0x%04x, Info = %i, DataSize = %i, Head = %i, Tail = %i\n",
                    wCode, GetCmdInfo(), GetCmdDataSize(), GetHeadPos(), GetTailPos());
            // Only this command proves that the client sent everything. The flag decides later
            // whether a file is checked and whether the download counts as whole.
            if (wCode == XDG_CMD_CONTINUE_5 && !Failed()) m_bComplete.store(true);
        } else if (GetErrorCode() == 0) {
            XDPRINT(kPrintErr, u"DownloadFromClientTaskProc Error: %s\n", GetXdgErrorString(r));
            // Stored only when the stream has no error yet, so that the first and more exact cause
            // is kept.
            StoreError(XR_STREAM_DOWNLOAD);
        } else {
            XDPRINT(kPrintErr, u"DownloadFromClientTaskProc Error: %s\n", GetXdgErrorString(GetErrorCode()));
        }
        // Leaves without a reply on the closing command, on a foreign one and after a failure on
        // the consumer's side. Only a data chunk that was taken in good order is acknowledged
        // below.
        if (XIsError(r) || Failed() || wCode != XDG_CMD_CONTINUE_4) break;
        r = SendReply();
        if (XIsError(r)) {
            StoreError(XR_STREAM_DOWNLOAD);
            break;
        }
    }
    if (nKind == (XDNUP_DOWNLOAD_FILE | XDNUP_SERVER)) FileWriteEnd();
    if (nKind == (XDNUP_DOWNLOAD_DIR | XDNUP_SERVER)) DirWriteEnd();
    return GetErrorCode();
}

// ---- Producers and consumers of configurations -----------------------------------------

XSHORT DFileStream::ProduceConfig(DDnUpLdData* p, XLONG* plBytes, const std::vector<XBYTE>* pBytes)
{
    *plBytes = 0;
    // Bytes serialised beforehand only have to pass through the ring. The write waits there
    // whenever the task has not yet sent enough, and no registry lock is held meanwhile.
    if (pBytes != nullptr) {
        if (!WrLock(-1)) return XR_OS_ERROR;
        const bool bOk = WriteBytes(pBytes->data(), static_cast<XLONG>(pBytes->size()));
        WrUnlock();
        // A failed write without a stored error still has to be reported as a failure, here as an
        // overflow.
        if (!bOk) return GetErrorCode() != 0 ? GetErrorCode() : XSHORT(XR_STREAM_OVERFLOW);
        *plBytes = static_cast<XLONG>(pBytes->size());
        return 0;
    }
    if (p->ppExec == nullptr || *p->ppExec == nullptr) return XR_ASSERTION;
    g_Registry.Lock();
    const XLONG n = WriteXObj(&g_Registry, *p->ppExec, true);
    g_Registry.Unlock();
    *plBytes = n;
    return XIsError(n) ? static_cast<XSHORT>(n) : XSHORT(0);
}

// Serialises the executive into memory. The locks are taken in the order executives, run locks of
// the tasks, registry, and all are free again before the bytes go to the network.
XSHORT DFileStream::SnapshotConfig(DDnUpLdData* p, std::vector<XBYTE>* pBytes)
{
    // One of the runtime's executives stays as it is while it is saved.
    const bool bGlobal = p->ppExec == &g_pActExec || p->ppExec == &g_pAltExec;
    if (bGlobal) LockExecs();
    const XSHORT r = SnapshotLocked(p, pBytes);
    if (bGlobal) UnlockExecs();
    return r;
}

XSHORT DFileStream::SnapshotLocked(DDnUpLdData* p, std::vector<XBYTE>* pBytes)
{
    XExecutive* pExec = p->ppExec != nullptr ? *p->ppExec : nullptr;
    if (pExec == nullptr) return XR_ASSERTION;
    // The run locks of every task, so that no task writes a pin while it is saved.
    std::vector<OSMutex*> locks;
    // The quick task, the cyclic tasks and the I/O tasks of each driver are gathered first; empty
    // slots are skipped.
    if (pExec->GetQuickTask() != nullptr) locks.push_back(&pExec->GetQuickTask()->GetRunLock());
    for (XSHORT i = 0; i < pExec->GetTaskCount(); ++i)
        if (pExec->GetTask(i) != nullptr) locks.push_back(&pExec->GetTask(i)->GetRunLock());
    for (XSHORT d = 0; d < pExec->GetIODriverCount(); ++d)
        for (XSHORT t = 0; t < pExec->GetIOTaskCount(d); ++t)
            if (pExec->GetIOTask(d, t) != nullptr) locks.push_back(&pExec->GetIOTask(d, t)->GetRunLock());
    // Counts the locks actually held. The loop stops at the first one that cannot be had: if the
    // third of five times out, nTaken is 2, nothing is serialised, the result stays XR_TIMEOUT and
    // exactly these two are given back, in reverse order.
    size_t nTaken = 0;
    while (nTaken < locks.size() && locks[nTaken]->Take(kTaskLockMs))
        ++nTaken;
    XLONG n = XR_TIMEOUT;
    GByteSink sink;
    if (nTaken == locks.size()) {
        g_Registry.Lock();
        n = sink.WriteXObj(&g_Registry, pExec, true);
        g_Registry.Unlock();
    }
    while (nTaken > 0)
        locks[--nTaken]->Give();
    if (XIsError(n)) return static_cast<XSHORT>(n);
    // Brings the tail that is still in the ring into m_Bytes before the vector is handed over.
    sink.Drain();
    pBytes->swap(sink.m_Bytes);
    return 0;
}

// Gathers the whole configuration first and parses it afterwards, so the target changes only when
// a complete and valid executive has been built. The caller's old executive stays in place on each
// failure.
XSHORT DFileStream::ConsumeConfig(DDnUpLdData* p, XLONG* plBytes)
{
    *plBytes = 0;
    if (p->ppExec == nullptr) return XR_ASSERTION;
    GObject* pObj = nullptr;
    XLONG n = 0;
    // Everything the peer sends, then the configuration from memory.
    std::vector<XBYTE> v;
    XBYTE b[4096];
    double dStart = CurrentTime();
    if (!RdLock(-1)) return XR_OS_ERROR;
    for (;;) {
        const XLONG u = GetUsedStreamSpace();
        if (u > 0) {
            const XLONG k = std::min<XLONG>(u, sizeof b);
            // Tested before the read, so the vector does not grow beyond 64 MiB whatever the peer
            // sends. The failure is a transfer result, not a stream error, and can still be
            // reported over the connection.
            if (v.size() + static_cast<size_t>(k) > kMaxConfigBytes) {
                SetTransferResult(XR_STREAM_OVERFLOW);
                break;
            }
            Read(b, k);
            v.insert(v.end(), b, b + k);
            // The read lock is held through the loop, so the wake-up that follows a released read
            // lock has to be given by hand, or the task would notice the new room only at its next
            // poll.
            m_WorkerEvent.Set();
            // Restarted with each piece, so the stall limit here counts the time without data and
            // not the length of the transfer.
            dStart = CurrentTime();
            continue;
        }
        if (Failed() || m_bTaskDone.load()) break;
        m_CallerEvent.Wait(kPollMs);
        if (ElapsedTime(dStart) * 1000.0 >= GetStallLimit()) {
            StoreError(XR_COMM_TIMEOUT);
            break;
        }
    }
    // What arrived after the task's last look.
    for (XLONG u = GetUsedStreamSpace(); u > 0 && !Failed(); u = GetUsedStreamSpace()) {
        const XLONG k = std::min<XLONG>(u, sizeof b);
        if (v.size() + static_cast<size_t>(k) > kMaxConfigBytes) {
            SetTransferResult(XR_STREAM_OVERFLOW);
            break;
        }
        Read(b, k);
        v.insert(v.end(), b, b + k);
    }
    RdUnlock();
    if (Failed()) return GetErrorCode() != 0 ? GetErrorCode() : m_nTransferResult.load();
    {
        GByteSource src(v);
        g_Registry.Lock();
        g_Registry.ClearUsedFlags(0);
        n = src.ReadXObj(&g_Registry, &pObj, true);
        g_Registry.Unlock();
    }
    // The peer decides which object the bytes describe, so the type is checked before the object
    // may become an executive.
    XExecutive* pExec = dynamic_cast<XExecutive*>(pObj);
    if (!XIsError(n) && pExec == nullptr) n = XR_INVALID_FORMAT;
    *plBytes = n;
    if (XIsError(n)) {
        // Covers both a half-read object and one of the wrong type. When nothing was created the
        // pointer is null and the delete does nothing.
        delete pObj;
        return static_cast<XSHORT>(n);
    }
    // Ownership passes to *ppExec, and the executive that was there is deleted.
    StoreExec(p->ppExec, pExec);
    return 0;
}

// ---- Client side ------------------------------------------------------------------------

XSHORT DFileStream::DownloadToServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize)
{
    *pnResult = XR_ASSERTION;
    if (plSize != nullptr) *plSize = 0;
    // A chunk size of 0 must not get through: the sending task ends on a chunk shorter than the
    // threshold, and no chunk is shorter than 0.
    if (p == nullptr || p->lChunkSize < 1) return XR_INVALID_PARAM;
    m_lThreshold = p->lChunkSize;
    m_pDesc = p;
    m_nTransferResult.store(0);
    m_bCallerDone.store(false);
    m_bComplete.store(false);
    XSHORT r = PreSendFile(p);
    if (XIsError(r)) {
        PostSendFile(p);
        return r;
    }
    // A configuration is serialised before the runtime is asked.
    std::vector<XBYTE> cfg;
    const bool bConfig = p->nKind == XDNUP_DOWNLOAD_CONFIG && p->ppExec != nullptr;
    if (bConfig) {
        if (*p->ppExec == nullptr) r = XR_ASSERTION;
        GByteSink sink;
        if (r == 0) {
            g_Registry.Lock();
            const XLONG lCfg = sink.WriteXObj(&g_Registry, *p->ppExec, true);
            g_Registry.Unlock();
            if (XIsError(lCfg)) r = static_cast<XSHORT>(lCfg);
        }
        if (XIsError(r)) {
            PostSendFile(p);
            return r;
        }
        sink.Drain();
        cfg.swap(sink.m_Bytes);
    }
    Reset(kLockMs);
    if (!WrLock(kLockMs)) {
        PostSendFile(p);
        return XR_OS_ERROR;
    }
    const XLONG n = p->DSave(this);
    WrUnlock();
    // The descriptor is the command's payload and n its length. When DSave failed, n is an error
    // code and the command is not sent.
    _XDGCH h{XDG_CMD_DOWNLOAD, 0, n};
    SetCmdHdr(&h);
    r = XIsError(n) ? static_cast<XSHORT>(n) : SendCommand();
    if (!XIsError(r)) r = ReceiveReply();
    // Two results are kept apart throughout: the return value tells how the exchange went,
    // *pnResult what the runtime answered. A refusal therefore returns without an error and with
    // the runtime's code in *pnResult.
    if (XIsError(r) || XIsError(GetRepError())) {
        if (!XIsError(r)) *pnResult = GetRepError();
        Reset(kLockMs);
        PostSendFile(p);
        return r;
    }
    // From here on the ring carries the transferred data alone; a leftover of the reply would be
    // sent as the first bytes of the file.
    Reset(kLockMs);

    const bool bFile = IsFileKind(p->nKind, p->ppExec != nullptr);
    if (bFile) {
        // The calls go by step: 1 opens the file and gives its size, 2 moves the data, 3 closes.
        // Each way out after step 1 has to pass step 3.
        const XLONG lSize = FileToStream(1, p->sWorkPath);
        if (XIsError(lSize)) {
            PostSendFile(p);
            return static_cast<XSHORT>(lSize);
        }
        Progress(1, lSize);
    }

    // Holds the new task back at its first statement until the mode is set.
    m_TransferMutex.Take();
    r = StartTransferTask(kTaskDlToServer, u"tskDL");
    if (XIsError(r)) {
        m_TransferMutex.Give();
        if (bFile) FileToStream(3, nullptr);
        PostSendFile(p);
        return r;
    }
    m_WorkerEvent.Set();
    m_nMode.store(p->nKind);
    m_TransferMutex.Give();

    XSHORT nProd = 0;
    XLONG lBytes = 0;
    if (bFile) {
        lBytes = FileToStream(2, p->sWorkPath);
        if (XIsError(lBytes)) nProd = static_cast<XSHORT>(lBytes);
    } else if (p->nKind == XDNUP_DOWNLOAD_CONFIG) {
        nProd = ProduceConfig(p, &lBytes, &cfg);
    } else if (p->nKind == XDNUP_DOWNLOAD_IOCTL) {
        // Without input nothing is written, and the task then sends a single empty chunk.
        if (p->lInSize > 0) {
            if (p->pDriver == nullptr) {
                nProd = XR_ASSERTION;
            } else {
                if (WrLock(-1)) {
                    lBytes = p->pDriver->IOCtlSave(this, p->dwCtlCode, p->pData, p->lInSize);
                    WrUnlock();
                }
                if (XIsError(lBytes)) nProd = static_cast<XSHORT>(lBytes);
            }
        }
    } else {
        nProd = XR_ASSERTION;
    }
    if (!XIsError(nProd)) *pnResult = 0;
    if (plSize != nullptr) *plSize = XIsError(lBytes) ? 0 : lBytes;

    m_bCallerDone.store(true);
    // Must follow the last write: the task takes this mode as the promise that nothing more is
    // coming and sends the rest even below the threshold.
    m_nMode.store(XDNUP_MODE_PRODUCED);
    if (WrLock(-1)) WrUnlock();
    m_WorkerEvent.Set();
    // After this the ring, the headers and the transport belong to this thread alone again, which
    // the closing command below relies on.
    WaitForTask(-1);
    m_nMode.store(0);
    if (bFile) {
        const XLONG c = FileToStream(3, nullptr);
        if (XIsError(c) && !XIsError(*pnResult)) *pnResult = static_cast<XSHORT>(c);
    }
    PostSendFile(p);
    m_pDesc = nullptr;

    // The causes are ranked: first an error of the stream, then the runtime's refusal, then a
    // failure of the local producer. Continuation 5 is sent only without any of them, so partial
    // data is not declared complete.
    const XERROR e = GetErrorCode();
    if (XIsError(e)) return e;
    if (XIsError(GetRepError())) {
        *pnResult = GetRepError();
        return e;
    }
    if (XIsError(nProd)) {
        if (!XIsError(*pnResult)) *pnResult = XR_ASSERTION;
        return nProd;
    }
    if (e == 0) {
        Reset(kLockMs);
        _XDGCH hEnd{XDG_CMD_CONTINUE_5, 0, 0};
        SetCmdHdr(&hEnd);
        r = SendCommand();
        if (!XIsError(r)) r = ReceiveReply();
        // The reply to the closing command carries the server's result for the whole transfer,
        // such as a failed check of the file.
        if (!XIsError(r)) *pnResult = GetRepError();
        if (XIsError(r) && !XIsError(*pnResult)) *pnResult = XR_ASSERTION;
        return r;
    }
    if (!XIsError(*pnResult)) *pnResult = XR_ASSERTION;
    return e;
}

XSHORT DFileStream::UploadFromServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize)
{
    *pnResult = XR_ASSERTION;
    if (plSize != nullptr) *plSize = 0;
    if (p == nullptr || p->lChunkSize < 1) return XR_INVALID_PARAM;
    m_lThreshold = p->lChunkSize;
    m_pDesc = p;
    m_nTransferResult.store(0);
    m_bCallerDone.store(false);
    m_bComplete.store(false);
    XSHORT r = PreRecvFile(p);
    const bool bFile = IsFileKind(p->nKind, p->ppExec != nullptr);
    // The local file opens before the runtime is asked; it replaces its target only after
    // the whole upload arrived.
    if (!XIsError(r) && bFile && XIsError(StreamToFile(1, p->sWorkPath, nullptr))) r = XR_FILE_OPEN;
    // Common way out for all failures before the task runs: it closes the local file without a
    // target name, empties the ring and returns the code it was given.
    auto refuse = [&](XSHORT n) {
        if (bFile) StreamToFile(3, nullptr, nullptr);
        Reset(kLockMs);
        PostRecvFile(p);
        m_pDesc = nullptr;
        return n;
    };
    if (XIsError(r)) return refuse(r);
    Reset(kLockMs);
    if (!WrLock(kLockMs)) return refuse(XR_OS_ERROR);
    const XLONG n = p->DSave(this);
    WrUnlock();
    _XDGCH h{XDG_CMD_UPLOAD, 0, n};
    SetCmdHdr(&h);
    r = XIsError(n) ? static_cast<XSHORT>(n) : SendCommand();
    if (!XIsError(r)) r = ReceiveReply();
    if (XIsError(r) || XIsError(GetRepError())) {
        if (!XIsError(r)) *pnResult = GetRepError();
        return refuse(r);
    }
    // The runtime's descriptor: the file's time and size, or the driver's output size.
    _GTS ts = 0;
    DDnUpLdData rep;
    rep.pFileTime = &ts;
    if (GetRepDataSize() > 0 && RdLock(kLockMs)) {
        rep.DLoad(this);
        RdUnlock();
    }
    Reset(kLockMs);
    if (rep.nKind == (XDNUP_UPLOAD_FILE | XDNUP_SERVER) || rep.nKind == (XDNUP_UPLOAD_DIR | XDNUP_SERVER)) {
        p->lFileSize = rep.lFileSize;
        if (p->pFileTime != nullptr) *p->pFileTime = ts;
    }
    // The size the runtime reports replaces the caller's and is the length that IOCtlLoad reads
    // below.
    if (rep.nKind == (XDNUP_UPLOAD_IOCTL | XDNUP_SERVER)) p->lOutSize = rep.lOutSize;
    rep.FreeStrings();

    m_TransferMutex.Take();
    r = StartTransferTask(kTaskUlFromServer, u"tskUL");
    if (XIsError(r)) {
        m_TransferMutex.Give();
        return refuse(r);
    }
    m_WorkerEvent.Set();
    // Files, directories and configurations kept as files all run in the one file mode.
    m_nMode.store(bFile ? XSHORT(XDNUP_UPLOAD_FILE) : p->nKind);
    m_TransferMutex.Give();

    XSHORT nCons = 0;
    XLONG lBytes = 0;
    if (bFile) {
        Progress(1, p->lFileSize);
        XLONG c = StreamToFile(2, p->sWorkPath, p->pFileTime);
        lBytes = c;
        // The closing step runs even when the data did not arrive, as the file must be released in
        // any case. Its error counts only when there was none before.
        const XLONG c3 = StreamToFile(3, p->sWorkPath, nullptr);
        if (!XIsError(c) && XIsError(c3)) c = c3;
        if (XIsError(c)) nCons = static_cast<XSHORT>(c);
    } else if (p->nKind == XDNUP_UPLOAD_CONFIG) {
        nCons = ConsumeConfig(p, &lBytes);
    } else if (p->nKind == XDNUP_UPLOAD_IOCTL) {
        if (p->pDriver == nullptr) {
            nCons = XR_ASSERTION;
        } else if (p->lOutSize > 0) {
            if (RdLock(-1)) {
                lBytes = p->pDriver->IOCtlLoad(this, p->dwCtlCode, p->pData, p->lOutSize);
                RdUnlock();
            }
            if (XIsError(lBytes)) nCons = static_cast<XSHORT>(lBytes);
        }
    } else {
        nCons = XR_ASSERTION;
    }
    if (!XIsError(nCons)) *pnResult = 0;
    if (plSize != nullptr) *plSize = XIsError(lBytes) ? 0 : lBytes;

    m_bCallerDone.store(true);
    m_nMode.store(XDNUP_MODE_FINISHED);
    if (RdLock(-1)) RdUnlock();
    m_WorkerEvent.Set();
    WaitForTask(-1);
    m_nMode.store(0);
    PostRecvFile(p);
    m_pDesc = nullptr;

    // Continuation 8 is sent even when the local consumer failed, because the server waits for it
    // after its last chunk. The consumer's error is returned once that exchange is done.
    const XERROR e = GetErrorCode();
    if (!XIsError(e) && !XIsError(GetRepError())) {
        Reset(kLockMs);
        _XDGCH hEnd{XDG_CMD_CONTINUE_8, 0, 0};
        SetCmdHdr(&hEnd);
        r = SendCommand();
        if (!XIsError(r)) r = ReceiveReply();
        if (!XIsError(r) && XIsError(GetRepError())) *pnResult = GetRepError();
        if (XIsError(nCons) && !XIsError(r)) r = nCons;
        if (XIsError(r) && !XIsError(*pnResult)) *pnResult = XR_ASSERTION;
        return r;
    }
    if (!XIsError(e)) {
        *pnResult = GetRepError();
        return e;
    }
    if (!XIsError(*pnResult)) *pnResult = XR_ASSERTION;
    return e;
}

// ---- Server side ------------------------------------------------------------------------

XSHORT DFileStream::DownloadFromClient(DDnUpLdData* p, XLONG* plSize)
{
    // Here the mode is set before the task is created, so the mutex that the client side uses to
    // hold its task back is not needed.
    m_nMode.store(p->nKind);
    m_nTransferResult.store(0);
    m_bCallerDone.store(false);
    m_bComplete.store(false);
    m_lThreshold = p->lChunkSize;
    m_pDesc = p;
    if (plSize != nullptr) *plSize = 0;
    XSHORT nOut = PreRecvFile(p);
    const XSHORT k = p->nKind;
    const bool bFile = k == (XDNUP_DOWNLOAD_FILE | XDNUP_SERVER) || k == (XDNUP_DOWNLOAD_DIR | XDNUP_SERVER);
    if (bFile && !XIsError(nOut)) {
        const XLONG c = StreamToFile(1, p->sWorkPath, nullptr);
        // A file that cannot be opened is the transfer's failure, not the connection's: the stream
        // stays usable, and the client gets the code as a reply.
        if (XIsError(c)) SetTransferResult(static_cast<XSHORT>(c));
    }
    // Download kinds are the odd ones. Upload kinds lie between them in the same range and are
    // sorted out by the low bit.
    if (k < (XDNUP_DOWNLOAD_CONFIG | XDNUP_SERVER) || k > (XDNUP_DOWNLOAD_IOCTL | XDNUP_SERVER) || (k & 1) == 0)
        nOut = XR_ASSERTION;
    if (XIsError(nOut) || XIsError(m_nTransferResult.load())) {
        // Back to no mode first, so that the next command is received as an ordinary one and not
        // under the transfer's flow control.
        m_nMode.store(0);
        if (bFile) StreamToFile(3, p->sWorkPath, nullptr);
        TakeNextCommand();
        const XSHORT nPost = PostRecvFile(p);
        (void)nPost;
        m_pDesc = nullptr;
        return XIsError(nOut) ? nOut : m_nTransferResult.load();
    }
    XLONG lBytes = 0;
    if (!XIsError(m_nTransferResult.load()) && !XIsError(nOut)) {
        nOut = StartTransferTask(kTaskDlFromClient, u"tskDL");
        if (!XIsError(nOut)) {
            if (bFile) {
                lBytes = StreamToFile(2, p->sWorkPath, p->pFileTime);
            } else if (k == (XDNUP_DOWNLOAD_CONFIG | XDNUP_SERVER)) {
                nOut = ConsumeConfig(p, &lBytes);
                if (XIsError(nOut)) SetTransferResult(nOut);
            } else if (k == (XDNUP_DOWNLOAD_IOCTL | XDNUP_SERVER)) {
                // A null buffer is a failure only when bytes were asked for. The second buffer
                // keeps the driver's output after this method returns, and UploadToClient sends it
                // from there.
                if (!ReallocBuff(&m_pBuf1, &m_lBuf1, p->lInSize) && p->lInSize > 0) StoreError(XR_NO_MEMORY);
                if (!ReallocBuff(&m_pBuf2, &m_lBuf2, p->lOutSize) && p->lOutSize > 0) StoreError(XR_NO_MEMORY);
                if (!Failed() && p->pDriver != nullptr) {
                    XLONG l = 0;
                    if (p->lInSize > 0 && RdLock(-1)) {
                        l = p->pDriver->IOCtlLoad(this, p->dwCtlCode, m_pBuf1, p->lInSize);
                        RdUnlock();
                    }
                    if (XIsError(l)) StoreError(static_cast<XERROR>(l));
                    XLONG lOut = p->lOutSize;
                    if (!Failed()) {
                        // The driver belongs to the active executive, which stays as it is
                        // meanwhile (its input arrived without the lock).
                        XExecsHold hold;
                        nOut = p->pDriver->IOControl(p->dwCtlCode, m_pBuf1, p->lInSize, m_pBuf2, &lOut);
                    }
                }
                lBytes = 0;
            }
            m_bCallerDone.store(true);
            // Nothing more is consumed, so a task waiting for room is woken and sees that the
            // caller is done.
            m_WorkerEvent.Set();
            WaitForTask(-1);
        }
    }
    if (bFile) {
        const XSHORT t = m_nTransferResult.load();
        if (XIsError(t)) {
            // Drops the new file and leaves the old target as it was; clearing the file mode keeps
            // later ring activity from touching the file.
            m_NewFile.Abort();
            m_nFileMode.store(0);
            nOut = t;
        } else {
            // A file that arrived whole but fails its check never replaces its target.
            const XSHORT nCheck = p->pfnCheckFile != nullptr && m_bComplete.load() && !Failed()
                                      ? p->pfnCheckFile(m_NewFile.File())
                                      : XSHORT(0);
            if (XIsError(nCheck)) {
                m_NewFile.Abort();
                m_nFileMode.store(0);
                nOut = nCheck;
            } else {
                const XLONG c = StreamToFile(3, p->sWorkPath, nullptr);
                if (XIsError(c)) nOut = static_cast<XSHORT>(c);
                else if (!XIsError(nOut)) nOut = 0;
            }
        }
    }
    const XSHORT nPost = PostRecvFile(p);
    if (!XIsError(nOut)) nOut = nPost;
    if (!XIsError(nOut) && XIsError(m_nTransferResult.load())) nOut = m_nTransferResult.load();
    // Data that stopped without continuation 5 is reported as a failed download even when no other
    // error was noted.
    if (!XIsError(nOut) && !m_bComplete.load() && !XIsError(GetErrorCode())) nOut = XR_STREAM_DOWNLOAD;
    if (plSize != nullptr) *plSize = lBytes;
    m_nMode.store(0);
    m_pDesc = nullptr;
    const XERROR e = GetErrorCode();
    return XIsError(e) ? e : nOut;
}

// Server side of an upload: this thread produces into the ring while the task answers the client's
// requests. The client's closing command is received but not answered here, so that the returned
// result can be its reply.
XSHORT DFileStream::UploadToClient(DDnUpLdData* p, XLONG* plSize)
{
    m_nMode.store(p->nKind);
    m_nTransferResult.store(0);
    m_bCallerDone.store(false);
    m_bComplete.store(false);
    m_lThreshold = p->lChunkSize;
    m_pDesc = p;
    if (plSize != nullptr) *plSize = 0;
    XSHORT r = PreSendFile(p);
    const XSHORT k = p->nKind;
    const bool bFile = k == (XDNUP_UPLOAD_FILE | XDNUP_SERVER) || k == (XDNUP_UPLOAD_DIR | XDNUP_SERVER);
    if (!XIsError(r) && bFile) {
        const XLONG c = FileToStream(1, p->sWorkPath);
        if (XIsError(c)) r = static_cast<XSHORT>(c);
    }
    if (XIsError(r)) {
        m_nMode.store(0);
        if (bFile) FileToStream(3, nullptr);
        TakeNextCommand();
        PostSendFile(p);
        m_pDesc = nullptr;
        return r;
    }
    Reset(kLockMs);
    r = StartTransferTask(kTaskUlToClient, u"tskUL");
    XSHORT nOut = 0;
    if (XIsError(r)) {
        nOut = r;
    } else {
        m_WorkerEvent.Set();
        XLONG lBytes = 0;
        if (!XIsError(m_nTransferResult.load())) {
            if (bFile) {
                lBytes = FileToStream(2, p->sWorkPath);
            } else if (k == (XDNUP_UPLOAD_CONFIG | XDNUP_SERVER)) {
                std::vector<XBYTE> cfg;
                // The snapshot ends with all locks released, and only then do the bytes go through
                // the ring at the client's pace. A failure becomes the transfer result, which
                // makes the task stop at the client's next request.
                XSHORT n = SnapshotConfig(p, &cfg);
                if (!XIsError(n)) n = ProduceConfig(p, &lBytes, &cfg);
                if (XIsError(n)) SetTransferResult(n);
            } else if (k == (XDNUP_UPLOAD_IOCTL | XDNUP_SERVER)) {
                if (p->lOutSize > 0 && p->pDriver != nullptr) {
                    // The output was left in the second buffer by an earlier driver call, so a
                    // length above that buffer's size is refused before it is read.
                    if (p->lOutSize > m_lBuf2) {
                        StoreError(XR_ASSERTION);
                    } else if (WrLock(-1)) {
                        lBytes = p->pDriver->IOCtlSave(this, p->dwCtlCode, m_pBuf2, p->lOutSize);
                        WrUnlock();
                        if (XIsError(lBytes)) StoreError(static_cast<XERROR>(lBytes));
                    }
                }
            } else {
                SetTransferResult(XR_ASSERTION);
            }
            if (plSize != nullptr && !XIsError(lBytes)) *plSize = lBytes;
            // Follows the last write and allows the task to send a short last chunk with the end
            // mark.
            m_nMode.store(XDNUP_MODE_FINISHED);
            if (WrLock(-1)) WrUnlock();
        }
        m_bCallerDone.store(true);
        m_WorkerEvent.Set();
        WaitForTask(-1);
        nOut = m_nTransferResult.load();
    }
    if (bFile) {
        const XLONG c = FileToStream(3, nullptr);
        if (XIsError(c) && !XIsError(nOut)) nOut = static_cast<XSHORT>(c);
    }
    // Only a transfer that went well still has a command to come. After a failed one the task has
    // already taken the client's request and left it open for the result.
    if (!XIsError(GetErrorCode()) && !XIsError(nOut)) {
        const XSHORT rc = ReceiveCommand();
        if (!XIsError(rc) && GetCmdCode() != XDG_CMD_CONTINUE_8) StoreError(XR_UNEXPECTED_COMMAND);
        if (XIsError(rc)) StoreError(rc);
    }
    PostSendFile(p);
    m_nMode.store(0);
    m_pDesc = nullptr;
    const XERROR e = GetErrorCode();
    return XIsError(e) ? e : nOut;
}
