// Command interpreters: the base shared by the server's interpreter and the client relays,
// and the server's DCmdInterpreter with its session gates and its dispatch table.
#pragma once

#include <atomic>

#include "platform/OSSync.h"
#include "protocol/DFileStream.h"
#include "protocol/DSideHold.h"
#include "protocol/DXdgStream.h"
#include "users/GLoginGuard.h"
#include "users/GUser.h"

class DBrowser;
class DCmdGenBase;
class DGroup;
class DItemID;
class DItemPtrs;
class GUser;
class RSA;

class ORV_API DCmdIntpBase {
public:
    DCmdIntpBase(XSHORT nClientType, XSHORT nConnection);
    virtual ~DCmdIntpBase();
    DCmdIntpBase(const DCmdIntpBase&) = delete;
    DCmdIntpBase& operator=(const DCmdIntpBase&) = delete;

    // Serves the command in the stream: its result (set as the reply's result when it is
    // an error); -5 when the handler sent the reply itself.
    virtual XSHORT InterpretCommand() = 0;
    virtual bool SetWorkTaskPriority(XWORD wPriorIndex) = 0;
    virtual XSHORT OnDnUploadFinished() = 0;

    bool IsConstructedOK() const { return m_bConstructed; }
    bool IsInitialized() const { return m_bInitialized; }
    XSHORT GetClientType() const { return m_nClientType; }
    DXdgStream* GetStream() const { return m_pStream; }
    // The connection's browser (256-character work buffer): items are found and read here.
    DBrowser* GetBrowser() const { return m_pBrowser; }
    XSHORT GetChangingResult() const { return m_nChangeResult.load(); }

    // Makes the connection object's transport the stream's source transport.
    void SetCmdGenerator(DCmdGenBase* pGen);
    // Sizes the stream for the connection: 0; -401 when already done; -106 for a size
    // outside the accepted range; -100 without memory (the old stream is kept).
    XSHORT InitStream(XLONG lSize);
    // Back to the default stream: 0, -403 when not initialised, -100 without memory.
    XSHORT ExitStream();
    // Empties the stream.
    void ReInit();
    // Configuration-change notice: stored under the interpreter lock, so it waits for the
    // command in progress (whose reads of the executives are thereby ordered before the
    // change) and takes effect at the next one. See the lock order in executive/XCore.h.
    // The notice that the executive is being terminated (-411) also ends a transfer of the
    // connection under way: its transport is shut down, so that the transfer fails at once,
    // as when the connection drops, and gives the executives' change lock back.
    void ChangingConfig(XSHORT nCode);

    // How long a client's change of the executives (swap, load, download, upload) waits for
    // the executives' change lock, which another change (a transfer, to its end) may hold:
    // milliseconds, at least 1, 2000 at start. A change that does not get it by then is
    // answered -116 (a configuration change is under way). Returns the previous wait.
    static XLONG SetChangeWait(XLONG lMs);
    static XLONG GetChangeWait();

    // One exchange: receive a command, interpret it, send the reply. The transport's or
    // stream's failure; or, for a command whose result is a stream or communication failure
    // (-300..-499 other than -307), that result. *pnCmdResult receives the command's result.
    XSHORT WaitForCommand(XSHORT* pnCmdResult);

    // Transfers.
    // Client side: a download or upload through this relay's stream (see DFileStream).
    XSHORT DownloadToServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize);
    XSHORT UploadFromServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize);
    void SetDnUpLoadCallback(PFN_DNUPLOAD_PROGRESS pfn);
    void ResetDnUpLoadCallback();
    // Clears the pending transfer and frees the descriptor's strings.
    void FreeDnUpload();
    XSHORT GetPendingTransfer() const { return m_nPendingTransfer; }

    // Helpers of the handlers.
    // Ends a handler that wrote lBytes of reply: the stream's error when it holds one, else
    // the reply's data size is set and nResult returned.
    XSHORT ReplyDone(XLONG lBytes, XSHORT nResult)
    {
        if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
        m_pStream->SetRepDataSize(lBytes);
        return nResult;
    }
    // The prologue of a handler: fnLoad(stream) reads the request under the stream's read
    // lock and *pn receives what it returned (the bytes it took). 0, or -111 when the lock is
    // not had.
    template <typename F>
    XSHORT ReadRequest(XLONG* pn, F fnLoad)
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        *pn = fnLoad(m_pStream);
        return 0;
    }
    // The reply of a handler: fnSave(stream) writes it under the stream's write lock and
    // returns the bytes it wrote; then as ReplyDone. -111 when the lock is not had.
    template <typename F>
    XSHORT WriteReply(XSHORT nResult, F fnSave)
    {
        DSideHold hold(m_pStream, true);
        if (!hold.Held()) return XR_OS_ERROR;
        return ReplyDone(fnSave(m_pStream), nResult);
    }

    static constexpr XLONG kDefaultStreamSize = 16384;
    // Stream sizes a client may ask for.
    static constexpr XLONG kMinStreamSize = 1024;
    static constexpr XLONG kMaxStreamSize = 16 * 1024 * 1024;

protected:
    // Replaces the stream by a new one of lSize bytes, carrying over its transports, headers
    // and session; false (the old one kept) when it cannot be made.
    bool AllocStream(XLONG lSize);
    // A relay's side of the init command held in the stream: sizes the relay's stream as the
    // init record asks (a previous session ends) and puts the command back, to go to the
    // runtime through the relay's own transport. 0, or the failure.
    XSHORT RelayInit();
    // A relay's side of a finished exit: back to the default stream, carrying the reply over
    // so that the generator reads it from there. 0, or the failure.
    XSHORT RelayExit();

    // Releases the interpreter lock for the scope of a handler and takes it again at its end:
    // a handler that takes the executives' change lock, or waits long, holds none meanwhile
    // (a change notice takes every interpreter lock while the change lock is held).
    class Unlocked {
    public:
        explicit Unlocked(OSMutex& m) : m_m(m), m_bGiven(m.Give()) {}
        ~Unlocked()
        {
            if (m_bGiven) m_m.Take();
        }
        Unlocked(const Unlocked&) = delete;
        Unlocked& operator=(const Unlocked&) = delete;

    private:
        OSMutex& m_m;
        bool m_bGiven;
    };

    // The executives' change lock for a client's change, within the change wait: 0, or the
    // result the change is answered with (the change result stored, else -116). A transfer
    // (bTransfer) holds it until GiveChangeLock; the notice -411 ends the transfer meanwhile.
    XSHORT TakeChangeLock(bool bTransfer);
    void GiveChangeLock();
    // The change lock for a handler's scope.
    class ChangeHold {
    public:
        explicit ChangeHold(DCmdIntpBase* p) : m_p(p), m_nResult(p->TakeChangeLock(false)) {}
        ~ChangeHold()
        {
            if (m_nResult == 0) m_p->GiveChangeLock();
        }
        XSHORT Result() const { return m_nResult; }
        ChangeHold(const ChangeHold&) = delete;
        ChangeHold& operator=(const ChangeHold&) = delete;

    private:
        DCmdIntpBase* m_p;
        XSHORT m_nResult;
    };

    // Held while a command is interpreted (and by a change notice while it stores its code);
    // after the client table's lock and before the executives' lock (executive/XCore.h).
    OSMutex m_Lock;
    DCmdGenBase* m_pCmdGen = nullptr;
    DXdgProtocol* m_pDestProtocol = nullptr;  // a relay's own transport to the runtime
    bool m_bInitialized = false;
    XSHORT m_nClientType;
    XSHORT m_nConnection;
    DXdgStream* m_pStream = nullptr;
    DBrowser* m_pBrowser = nullptr;
    std::atomic<XSHORT> m_nChangeResult{0};
    // A transfer of this connection holds the executives' change lock. It and the change
    // result are sequentially consistent: a transfer taken as the notice -411 is stored
    // either sees the notice or is seen by it.
    std::atomic<bool> m_bTransferChange{false};
    bool m_bConstructed = false;

    // Executive control, driver status, modules, reboot.
    XSHORT m_nDrvTransfer = 0;  // 7 while a driver-control download awaits its status query

    // Transfers.
    // Runs the transfer that the last command accepted, once its reply went out (r: the
    // result of sending it), and answers the transfer's end command: the send's result;
    // *pnCmdResult the transfer's.
    XSHORT RunTransfer(XSHORT r, XSHORT* pnCmdResult);
    DDnUpLdData m_DnUpLd;        // the current download or upload
    _GTS m_tsDnUpLdFile = 0;     // its file's time stamp
    XSHORT m_nPendingTransfer = 0;  // server kind accepted, 0 when none
};

class DCmdInterpreter;

// Rights masks of the dispatch table: a user needs one bit of the mask (only while the mode
// demands a login).
constexpr XDWORD XDG_RIGHTS_NONE = 0;
constexpr XDWORD XDG_RIGHTS_CONTROL = XRIGHT_EXEC_CONTROL;
constexpr XDWORD XDG_RIGHTS_DOWNLOAD = XRIGHT_DOWNLOAD;
constexpr XDWORD XDG_RIGHTS_UPLOAD = XRIGHT_UPLOAD;  // also the registry
constexpr XDWORD XDG_RIGHTS_READ = XRIGHT_READ;
constexpr XDWORD XDG_RIGHTS_WRITE = XRIGHT_WRITE | XRIGHT_WRITE_FLAGS;
constexpr XDWORD XDG_RIGHTS_FLAGS = XRIGHT_WRITE_FLAGS;
constexpr XDWORD XDG_RIGHTS_ITEMS = XRIGHT_READ | XRIGHT_WRITE | XRIGHT_WRITE_FLAGS;  // names and browsing
constexpr XDWORD XDG_RIGHTS_RECORDS = XRIGHT_EXEC_CONTROL | XRIGHT_READ;  // configuration, diagnostics
constexpr XDWORD XDG_RIGHTS_ARC_CFG = XRIGHT_EXEC_CONTROL | XRIGHT_ARC_READ;
constexpr XDWORD XDG_RIGHTS_ARC_READ = XRIGHT_ARC_READ;
constexpr XDWORD XDG_RIGHTS_ARC_WRITE = XRIGHT_ARC_WRITE;

// Who checks a row's rights.
constexpr XBYTE XDG_CHECK_FIRST = 0;  // the dispatcher, before the request is read
// The handler, once it has read its request (DCmdInterpreter::CheckRights): a malformed
// request is reported before a refused one.
constexpr XBYTE XDG_CHECK_AFTER_READ = 1;

// One row of the dispatch table: the command code, the session gates it passes without a
// cipher, login or fresh key, the rights it needs and who checks them, and its handler (null:
// not served here). The rights are checked nowhere else.
struct DCmdRow {
    XWORD wCode;
    XBYTE bPass;       // XDG_PASS_* bits
    XBYTE bCheck;      // XDG_CHECK_*
    XDWORD dwRights;   // XDG_RIGHTS_*
    XSHORT (DCmdInterpreter::*pfnHandler)(const DCmdRow&);
    const XCHAR* sName;
};

// Gates a command passes although the session is not (yet) secured, logged in or fresh.
constexpr XBYTE XDG_PASS_CIPHER = 0x1;   // init, exit, key exchange
constexpr XBYTE XDG_PASS_LOGIN = 0x2;    // init, exit, key exchange, login
constexpr XBYTE XDG_PASS_KEY_AGE = 0x4;  // exit, key exchange
constexpr XBYTE XDG_PASS_CHANGE = 0x8;   // exit
constexpr XBYTE XDG_PASS_REFUSED = 0x10; // exit, after init was refused by the mode

class AArcBase;
class AReadState;

class ORV_API DCmdInterpreter : public DCmdIntpBase {
public:
    DCmdInterpreter(XSHORT nClientType, XSHORT nConnection);
    ~DCmdInterpreter() override;

    XSHORT InterpretCommand() override;
    bool SetWorkTaskPriority(XWORD) override { return true; }

    // True when no login is demanded, or the logged-in user has a right of the mask.
    bool Authorised(XDWORD dwMask) const;
    // The session was open when the last command had been interpreted: initialised as the
    // mode allows and, where the mode demands a login, logged in.
    bool SessionOpen() const { return m_bSessionOpen.load(std::memory_order_acquire); }
    // The rights of a row whose handler checks them itself, once its request is read: 0,
    // or -118.
    XSHORT CheckRights(const DCmdRow& row) const
    {
        return row.dwRights == XDG_RIGHTS_NONE || Authorised(row.dwRights) ? XSHORT(0) : XSHORT(XR_ACCESS_DENIED);
    }
    // The checks that follow a request read by the prologue, in this order: the stream's
    // error; -101 when the bytes read (n) differ from the command's data size; the row's
    // rights (-118).
    XSHORT CheckRequest(XLONG n, const DCmdRow& row) const
    {
        if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
        if (n != m_lDataSize) return XR_ASSERTION;
        return CheckRights(row);
    }
    // The checks of a request that carries nothing: -101 with a payload, then as
    // CheckRequest.
    XSHORT CheckEmptyRequest(const DCmdRow& row) const
    {
        return m_lDataSize != 0 ? XSHORT(XR_ASSERTION) : CheckRequest(0, row);
    }
    XDWORD GetCryptFlags() const { return m_dwCryptFlags; }
    XDWORD GetKeyTimeLimit() const { return m_dwKeyTimeLimit; }
    const GUser* GetUser() const { return m_pUser; }

    // The dispatch table, sorted by code, and its row for a code (null: none).
    static const DCmdRow* FindRow(XWORD wCode);
    static const DCmdRow* GetTable(int* pnRows);

    // Clock of the key-age gate (milliseconds, as CurrentTime); tests install a manual one.
    typedef double (*PFN_CLOCK)();
    static PFN_CLOCK SetClock(PFN_CLOCK pfn);
    // The connection's own part of the delay before the answer to its nth failed login (n
    // from 1): 500 ms, doubling up to 8000 ms. The answer waits the largest of it and the
    // delays of the user name and of the peer address (GLoginGuard).
    static XLONG LoginDelayMs(XLONG nFailures);
    // Called in place of each wait of a login (null: the wait): the delay of a failure's
    // answer, and each slice of the wait for a login's turn. Tests install one (moving a
    // manual clock, SetClock, by it). Returns the previous hook.
    typedef void (*PFN_LOGIN_DELAY)(XLONG lMs);
    static PFN_LOGIN_DELAY SetLoginDelayHook(PFN_LOGIN_DELAY pfn);
    // Forgets the failed logins counted per user name and per peer address (tests).
    static void ResetLoginGuard();
    // Failed logins of the peer address (dotted text) in its present burst (0: none).
    static XLONG AddrLoginFailures(const char* sAddr);

    // Handlers.
    XSHORT IntpInit(const DCmdRow& row);
    XSHORT IntpExit(const DCmdRow& row);
    XSHORT IntpIdle(const DCmdRow& row);
    XSHORT IntpCryptKey(const DCmdRow& row);
    XSHORT IntpLogin(const DCmdRow& row);
    XSHORT IntpGetVersion(const DCmdRow& row);
    XSHORT IntpGetRegistry(const DCmdRow& row);
    XSHORT IntpGetPrintFlags(const DCmdRow& row);
    XSHORT IntpSetPrintFlags(const DCmdRow& row);
    // Executive control, driver status, modules, reboot.
    XSHORT IntpRunExec(const DCmdRow& row);
    XSHORT IntpPauseExec(const DCmdRow& row);
    XSHORT IntpSwapExecs(const DCmdRow& row);
    XSHORT IntpLoadAltExec(const DCmdRow& row);
    XSHORT IntpGetIOCtlStatus(const DCmdRow& row);
    XSHORT IntpRegisterModules(const DCmdRow& row);
    XSHORT IntpRebootPlatform(const DCmdRow& row);

    // Names, values, arrays and groups.
    XSHORT IntpNamesToIDs(const DCmdRow& row);
    XSHORT IntpIDsToNames(const DCmdRow& row);
    XSHORT IntpBrowseSymbol(const DCmdRow& row);
    XSHORT IntpGetFlags(const DCmdRow& row);
    XSHORT IntpSetFlags(const DCmdRow& row);
    XSHORT IntpGetValue(const DCmdRow& row);
    XSHORT IntpSetValue(const DCmdRow& row);
    XSHORT IntpGetArray(const DCmdRow& row);
    XSHORT IntpSetArray(const DCmdRow& row);
    XSHORT IntpReadGroup(const DCmdRow& row);
    XSHORT IntpWriteGroup(const DCmdRow& row);
    XSHORT IntpAddGroup(const DCmdRow& row);
    XSHORT IntpRemoveGroup(const DCmdRow& row);
    XSHORT IntpRefreshGroup(const DCmdRow& row);
    // Reads an item identifier under the read lock: 0, -111, the stream's error, or -101
    // when the bytes read differ from the identifier's stream size.
    XSHORT ReadItemID(DItemID* pID);
    // The group of a handle (null when none) and the group before it in the list.
    DGroup* FindGroup(XSHORT nHandle, DGroup** ppPrev) const;

    // Configuration, diagnostics, archives and trends.
    XSHORT IntpGetIODrvCfg(const DCmdRow& row);
    XSHORT IntpGetIODrvDgn(const DCmdRow& row);
    XSHORT IntpGetSeqCfg(const DCmdRow& row);
    XSHORT IntpGetSeqDgn(const DCmdRow& row);
    XSHORT IntpGetTaskCfg(const DCmdRow& row);
    XSHORT IntpGetTaskDgn(const DCmdRow& row);
    XSHORT IntpGetQTaskCfg(const DCmdRow& row);
    XSHORT IntpGetQTaskDgn(const DCmdRow& row);
    XSHORT IntpGetLevelCfg(const DCmdRow& row);
    XSHORT IntpGetLevelDgn(const DCmdRow& row);
    XSHORT IntpGetExecCfg(const DCmdRow& row);
    XSHORT IntpGetExecDgn(const DCmdRow& row);
    XSHORT IntpGetBlock(const DCmdRow& row);
    XSHORT IntpGetArcCfg(const DCmdRow& row);
    XSHORT IntpArcReadFirst(const DCmdRow& row);
    XSHORT IntpArcReadNext(const DCmdRow& row);
    XSHORT IntpArcRead(const DCmdRow& row);
    XSHORT IntpGetTrndCfg(const DCmdRow& row);
    XSHORT IntpTrndRead(const DCmdRow& row);
    XSHORT IntpArcWriteStringAlarm(const DCmdRow& row);
    XSHORT IntpArcWriteAckn(const DCmdRow& row);
    // Makes the archive read cursors anew, all not valid: element 0 for the system log
    // archive, element i + 1 for archive i of the active executive's archive core. Called at
    // construction and whenever the archives may have changed (after a swap or a download).
    // False without memory (the old cursors are kept).
    bool ReallocateArcReadStates();
    // Archives the cursors were made for.
    XSHORT GetArcCount() const { return m_nArcCount; }

    // Transfers.
    XSHORT IntpDownload(const DCmdRow& row);
    XSHORT IntpUpload(const DCmdRow& row);
    // Completes a transfer that succeeded: a downloaded configuration is marked, saved and
    // swapped in as its flags ask. Frees the descriptor, releases the executives' lock.
    XSHORT OnDnUploadFinished() override;
    // Replaces the descriptor's name by the target path of its file kind: a plain relative
    // name under the HMI directory, or the users file: 0. The name is kept and the result is
    // -106 for any other kind or a name that could leave the HMI directory, -118 for a name
    // of the runtime's own files (OSIsOwnFileBeneath).
    XSHORT PathToTargetPath();

private:
    XSHORT Gate(const DCmdRow* pRow, XWORD wCode) const;
    XSHORT Dispatch(const DCmdRow* pRow, XWORD wCode);
    XSHORT DiscardPayload();
    void Logout();
    // Logs a failed login (name and peer, never the password, and once per burst that the
    // user's or the address's logins are slowed) and waits its answer's delay.
    void FailedLogin(const XCHAR* sName, const char* sPeer, const char* sAddr, const GLoginGuard::Result& res);
    // Waits lMs (or calls the test hook), without the interpreter lock; false when the
    // connection is being ended.
    bool LoginWait(XLONG lMs);
    static double Now();

    // Transfers.
    // Reads the transfer descriptor of a download or upload command and checks it.
    XSHORT ReadDnUpLd();
    // Finds the I/O driver of a driver-control transfer.
    XSHORT FindTransferDriver();

    XLONG m_lDataSize = 0;
    XDWORD m_dwCryptFlags = 0;
    XDWORD m_dwKeyTimeLimit = 0;
    double m_dKeyTime = 0;
    bool m_bKeyTime = false;      // a session key was installed
    bool m_bModeRefused = false;  // init asked for what the mode forbids: only exit is served
    GUser* m_pUser = nullptr;     // owned copy of the logged-in user
    XLONG m_nLoginFailures = 0;   // failed logins of this connection
    std::atomic<bool> m_bSessionOpen{false};  // see SessionOpen; the client table reads it too
    RSA* m_pClientKey = nullptr;  // owned: the client's public key of the double exchange

    // Names, values, arrays and groups.
    // A logged-in user may write the item the pointers reach (the user's rights and the item).
    bool UserMayWrite(const DItemPtrs* pPtrs, XSHORT nKind) const;
    // The user may write every item (the write right); without it only what UserMayWrite
    // allows, once the command's own rights have passed.
    bool MayWriteEveryItem() const { return Authorised(XRIGHT_WRITE); }
    // The reply of a write: the time of the change (now); nResult, or the stream's failure.
    XSHORT ReplyTimeOfChange(XSHORT nResult);
    // Reads the XS group handle of 52 and 53: 0, or -111 / -101.
    XSHORT ReadGroupHandle(XSHORT* pnHandle);
    void FreeGroups();
    DGroup* m_pGroups = nullptr;  // the connection's groups, sorted by handle

    // Configuration, diagnostics, archives and trends.
    // Reads an item identifier that must be the whole payload, then checks the row's
    // rights: 0, -111, the stream's error, -101 or -118.
    XSHORT ReadWholeItemID(DItemID* pID, const DCmdRow& row);
    // The archive of a read request, by the selection rules shared by the three reads; the
    // caller holds the executives' lock for an archive of the active executive (iArc >= 0).
    XSHORT SelectArchive(const XCHAR* sHandler, XSHORT iArc, XLONG lRoom, AArcBase** ppArc);
    void FreeArcReadStates();
    AReadState* m_pArcReadStates = nullptr;  // archive count + 1
    XSHORT m_nArcCount = 0;
};

extern "C" {
ORV_API XBOOL InitDCmdIntp(void);
ORV_API XBOOL ExitDCmdIntp(void);
}
