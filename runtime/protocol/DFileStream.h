// Transfers of the diagnostic protocol: the transfer descriptor and the stream that moves
// configurations and files between a client and the runtime in chunks.
//
// A download or upload is one opening command carrying a DDnUpLdData, any number of
// continuation commands that carry the data in chunks, and a closing command. On each end two
// threads share the connection's DFileStream as a pipe: the thread that asked for the transfer
// produces or consumes the data (a configuration serialised or read with the class registry,
// or a file), and the stream's own transfer task ("tskDL" / "tskUL") exchanges the
// continuation commands. Flow control is the ring itself: a writer that finds it full and a
// reader that finds it short wait for the other side, which signals every step it makes.
//
// Files pass through the ring by the stream's file hooks: the task's receives drain the ring
// into the file, its sends refill it from the file. A received file is written beside its
// target and replaces it only once the whole transfer succeeded.
#pragma once

#include <atomic>
#include <vector>

#include "items/DItemID.h"
#include "platform/OSFile.h"
#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "protocol/DXdgStream.h"
#include "streams/GFilePump.h"

class XExecutive;
class XIODriver;

// Transfer kinds: what a client asks for (1-8); the runtime works with the kind | 0x10.
enum : XSHORT {
    XDNUP_DOWNLOAD_CONFIG = 1,
    XDNUP_UPLOAD_CONFIG = 2,
    XDNUP_DOWNLOAD_FILE = 3,
    XDNUP_UPLOAD_FILE = 4,
    XDNUP_DOWNLOAD_DIR = 5,
    XDNUP_UPLOAD_DIR = 6,
    XDNUP_DOWNLOAD_IOCTL = 7,
    XDNUP_UPLOAD_IOCTL = 8,
    XDNUP_SERVER = 0x10,
};
// Transfer modes besides the kinds: the producer of a client download (9) or the producer of
// either side (10) has finished.
constexpr XSHORT XDNUP_MODE_PRODUCED = 9;
constexpr XSHORT XDNUP_MODE_FINISHED = 10;

// Flags of a configuration download, and the file kinds of a file transfer.
constexpr XWORD XDNUP_FLAG_SAVE = 0x0001;
constexpr XWORD XDNUP_FLAG_SWAP = 0x0002;
constexpr XWORD XDNUP_FILE_KIND_MASK = 0xF000;
constexpr XWORD XDNUP_FILE_HMI = 0x2000;
constexpr XWORD XDNUP_FILE_AUTH = 0x3000;

// The transfer descriptor: what is transferred, in which chunks, from or to which name. The
// owner frees the three strings (FreeStrings); copying copies the pointers.
class ORV_API DDnUpLdData {
public:
    DDnUpLdData() = default;

    // Wire form (big-endian): XS kind, then by kind the chunk size, flags, name, file time
    // and size, or the driver-control fields. DSave writes the remote name; DLoad reads the
    // name into a new local name. The bytes moved, or the stream's error; DLoad gives -106 for
    // a name that holds a NUL (the descriptor is read whole, the name left none).
    XLONG DSave(GMemStream* pStream) const;
    XLONG DLoad(GMemStream* pStream);
    // Frees the local and remote names and the working path.
    void FreeStrings();

    XSHORT nKind = 0;
    XLONG lChunkSize = 0;
    XWORD wFlags = 0;
    XExecutive** ppExec = nullptr;  // a configuration transfer reads into / writes from *ppExec
    XCHAR* sLocalName = nullptr;    // owned
    XCHAR* sRemoteName = nullptr;   // owned
    XCHAR* sWorkPath = nullptr;     // owned; set by the pre hooks, freed by the post hooks
    // Not owned. When set, the local name is relative to this directory and a transfer
    // never leaves it: no symbolic link on the way or at the end is followed.
    const XCHAR* sBaseDir = nullptr;
    _GTS* pFileTime = nullptr;      // storage of the file's time stamp (not owned)
    XLONG lFileSize = 0;
    DItemID ItemID;
    XDWORD dwCtlCode = 0;
    XLONG lInSize = 0;
    XLONG lOutSize = 0;
    XIODriver* pDriver = nullptr;   // not owned
    XBYTE* pData = nullptr;         // client's driver-control buffer (not owned)
    // When set, a file downloaded from a client replaces its target only when this check of
    // the whole file (open for reading) gives no error; its error is the transfer's result.
    XSHORT (*pfnCheckFile)(OSFile* pFile) = nullptr;
};

// Progress of a client transfer: kind 1 with the file's size when it starts, kind 2 with the
// size of every chunk.
typedef void (*PFN_DNUPLOAD_PROGRESS)(int nKind, XLONG lCount);

class ORV_API DFileStream : public DXdgStream, public OSTask {
public:
    DFileStream(void* pBuffer, XLONG lSize, XSHORT nConnection);
    ~DFileStream() override;

    // ---- File side ----------------------------------------------------------------------
    // Mode 1 writes the file (a new file beside the target, put in its place by CloseFile
    // after a complete transfer), mode 2 reads it; inside the transfer's base directory
    // when it has one. True when open.
    bool OpenFile(const XCHAR* sName, XSHORT nMode);
    // Time and size of the file sName, inside sBase when given (see DDnUpLdData::sBaseDir).
    static bool GetFileTimeAndSize(const XCHAR* sBase, const XCHAR* sName, _OSDT* pdt, XLONG* plSize);
    // Closes the file; a written one replaces its target when the data arrived whole and no
    // error is stored, else it is dropped. False when the replacement failed.
    bool CloseFile();
    XLONG GetOpenFileSize();
    const XCHAR* GetFileName() const { return m_sFileName; }
    XSHORT GetFileMode() const { return m_nFileMode.load(std::memory_order_acquire); }

    bool OnWrUnlocked() override;
    bool OnRdUnlocked() override;
    bool OnWrOverflow(XLONG lLen) override;
    bool OnRdUnderflow(XLONG lLen) override;

    // Steps 1 open, 2 pump, 3 close. FileToStream: the file's size (step 1), the bytes
    // moved, or a failure. StreamToFile step 2 sets the file's time to *pts when given.
    XLONG FileToStream(XSHORT nStep, const XCHAR* sName);
    XLONG StreamToFile(XSHORT nStep, const XCHAR* sName, const _GTS* pts);
    // No more data go into the file.
    void FileWriteEnd();
    void DirWriteEnd() { FileWriteEnd(); }
    XSHORT PreSendFile(DDnUpLdData* p);
    XSHORT PostSendFile(DDnUpLdData* p);
    XSHORT PreRecvFile(DDnUpLdData* p);
    XSHORT PostRecvFile(DDnUpLdData* p);

    // ---- Transfers ----------------------------------------------------------------------
    // Client side: the result code receives the runtime's result (-101 when the exchange
    // failed locally); the return value is the local outcome; *plSize the bytes produced or
    // consumed.
    XSHORT DownloadToServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize);
    XSHORT UploadFromServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize);
    // Server side, after the opening command was answered: the transfer's result.
    XSHORT DownloadFromClient(DDnUpLdData* p, XLONG* plSize);
    XSHORT UploadToClient(DDnUpLdData* p, XLONG* plSize);

    XSHORT GetTransferMode() const { return m_nMode.load(std::memory_order_acquire); }
    // Priority index of the transfer tasks: that of the thread that runs the connection.
    void SetTransferPriority(XSHORT nPriorIndex) { m_nTaskPrior = nPriorIndex; }
    void SetDnUpLoadCallback(PFN_DNUPLOAD_PROGRESS pfn) { m_pfnProgress = pfn; }
    void ResetDnUpLoadCallback() { m_pfnProgress = nullptr; }
    // Keeps a buffer of at least lWanted bytes (see the driver-control transfers).
    static bool ReallocBuff(XBYTE** ppBuf, XLONG* plSize, XLONG lWanted);

    // Transfer task stack.
    static constexpr XLONG kTaskStack = 64000;
    // How long a transfer may make no progress (ms; 100000 at start): a transfer whose peer
    // or other side moves nothing for that long fails with -407. Returns the previous limit.
    static XLONG SetStallLimit(XLONG lMs);
    static XLONG GetStallLimit();

protected:
    XDWORD TaskMain(void* pArg) override;

private:
    XSHORT StartTransferTask(int nTask, const XCHAR* sPrefix);
    XSHORT DownloadToServerTaskProc();
    XSHORT UploadFromServerTaskProc();
    XSHORT UploadToClientTaskProc();
    XSHORT DownloadFromClientTaskProc();

    bool WriteDataToFile();
    bool ReadDataFromFile();
    // Waits until lLen bytes are free (bWrite) or readable: false on an error, when the other
    // side has finished, or after the stall limit without progress.
    bool WaitForRoom(bool bWrite, XLONG lLen);
    // The file mode while a transfer runs; 0 outside one (the opening exchange of a
    // transfer passes through the ring without touching its file).
    XSHORT ActiveFileMode() const
    {
        return m_nMode.load(std::memory_order_acquire) != 0 ? m_nFileMode.load(std::memory_order_acquire)
                                                             : XSHORT(0);
    }
    bool InTask() const { return SameTask(OSTask::CurrentThreadId()); }
    // Wakes the other side of the pipe.
    void SignalOther();
    // A receive of the next transfer command that keeps what the ring holds.
    XSHORT ReceiveTransferCommand();
    // A transfer that fails before its task runs still takes the client's next command, so
    // that the transfer's reply answers it.
    void TakeNextCommand();
    void Progress(int nKind, XLONG lCount)
    {
        if (m_pfnProgress != nullptr) m_pfnProgress(nKind, lCount);
    }
    bool Failed() const
    {
        return XIsError(GetErrorCode()) || XIsError(m_nTransferResult.load(std::memory_order_acquire));
    }
    // Keeps the first failure of the producer or consumer.
    void SetTransferResult(XSHORT n)
    {
        XSHORT z = 0;
        m_nTransferResult.compare_exchange_strong(z, n, std::memory_order_acq_rel);
    }
    // Waits until the file side has left mode nMode or the transfer failed or stalled.
    XLONG PumpWait(XSHORT nMode, const XCHAR* sTimeout);
    // A configuration into or out of the ring. Either side serialises (before the transfer:
    // pBytes) or parses (after it) in memory, never holding the registry lock while the
    // network moves data; without pBytes the producer serialises into the ring under it.
    XSHORT ProduceConfig(DDnUpLdData* p, XLONG* plBytes, const std::vector<XBYTE>* pBytes);
    XSHORT ConsumeConfig(DDnUpLdData* p, XLONG* plBytes);
    // The runtime's configuration to upload, saved into memory under the executives' lock
    // while every one of its tasks is held (a running task writes its pins): 0, -102 when a
    // task's run lock was not obtained within 1000 ms, or the save's failure.
    XSHORT SnapshotConfig(DDnUpLdData* p, std::vector<XBYTE>* pBytes);
    XSHORT SnapshotLocked(DDnUpLdData* p, std::vector<XBYTE>* pBytes);

    // File side.
    OSFile m_File;                 // a file being read
    GFileReplacement m_NewFile;    // a file being written
    XCHAR* m_sFileName = nullptr;
    const XCHAR* m_sBaseDir = nullptr;  // of the running transfer (set by the pre hooks)
    std::atomic<XSHORT> m_nFileMode{0};  // 0, 1 write, 2 read, 3 writing ended, -1 end of file
    std::atomic<XLONG> m_lCount{0};
    std::atomic<bool> m_bComplete{false};  // the transfer delivered all data (written files)

    // Transfer side.
    std::atomic<XSHORT> m_nMode{0};
    std::atomic<XSHORT> m_nTransferResult{0};
    std::atomic<bool> m_bTaskDone{true};
    std::atomic<bool> m_bCallerDone{false};
    int m_nTask = 0;
    XSHORT m_nTaskPrior = 15;
    XLONG m_lThreshold = -1;
    DDnUpLdData* m_pDesc = nullptr;
    OSEvent m_WorkerEvent;   // wakes the transfer task
    OSEvent m_CallerEvent;   // wakes the producer or consumer
    OSMutex m_TransferMutex;
    PFN_DNUPLOAD_PROGRESS m_pfnProgress = nullptr;
    XBYTE* m_pBuf1 = nullptr;  // driver-control work buffers
    XLONG m_lBuf1 = 0;
    XBYTE* m_pBuf2 = nullptr;
    XLONG m_lBuf2 = 0;
};
