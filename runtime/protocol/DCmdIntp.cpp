// Command interpreter base, the server's interpreter, its gates and dispatch table.
#include "protocol/DCmdIntp.h"
#include "protocol/DSideHold.h"

#include <algorithm>
#include <new>

#include "crypto/AES.h"
#include "crypto/RSA.h"
#include "executive/XCore.h"
#include "items/DBrowser.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DCmdGenerator.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintWarn = 0x200;
constexpr XDWORD kPrintTrace = 0x800;
// Milliseconds a stream side's lock is waited for. A side that stays busy longer makes the caller
// give up, mostly with XR_OS_ERROR, instead of blocking the connection.
constexpr XLONG kLockMs = 1;

// One wait shared by the interpreters of the whole process, hence atomic: SetChangeWait may
// replace it while another connection is in TakeChangeLock, which reads it once per attempt.
std::atomic<XLONG> s_lChangeWaitMs{2000};

// Exit and key exchange carry these three bits together: without them a client with no cipher, no
// login or an outdated key could neither install a new key nor leave.
constexpr XBYTE kSession = XDG_PASS_CIPHER | XDG_PASS_LOGIN | XDG_PASS_KEY_AGE;

// Rights: F checked by the dispatcher before the request is read, A by the handler after it
// (a malformed request is then reported first).
constexpr XBYTE F = XDG_CHECK_FIRST;
constexpr XBYTE A = XDG_CHECK_AFTER_READ;

// The u## paste turns the plain name into a char16_t literal for the trace, so each row can be
// written with an ordinary string.
#define ROW(code, pass, check, rights, fn, name) {code, pass, check, rights, fn, u##name}
// Rows must stay in ascending order of code, because FindRow searches by halves and a misplaced
// row could be missed. A pass value of 0 means that the command needs every gate open. Two codes
// may share a handler under different rights, as IntpGetRegistry does: one row asks for the upload
// right, the other for any of the item rights.
const DCmdRow s_aRows[] = {
    ROW(XDG_CMD_INIT, XDG_PASS_CIPHER | XDG_PASS_LOGIN, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpInit, "IntpInit"),
    ROW(XDG_CMD_EXIT, kSession | XDG_PASS_CHANGE | XDG_PASS_REFUSED, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpExit,
        "IntpExit"),
    ROW(XDG_CMD_IDLE, 0, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpIdle, "IntpIdle"),
    ROW(XDG_CMD_CRYPT_KEY, kSession, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpCryptKey, "IntpCryptKey"),
    ROW(XDG_CMD_LOGIN, XDG_PASS_LOGIN, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpLogin, "IntpLogin"),
    ROW(XDG_CMD_GET_VERSION, 0, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpGetVersion, "IntpGetVersion"),
    ROW(XDG_CMD_GET_REGISTRY, 0, F, XDG_RIGHTS_UPLOAD, &DCmdInterpreter::IntpGetRegistry, "IntpGetRegistry"),
    ROW(XDG_CMD_NAMES_TO_IDS, 0, F, XDG_RIGHTS_ITEMS, &DCmdInterpreter::IntpNamesToIDs, "IntpNamesToIDs"),
    ROW(XDG_CMD_IDS_TO_NAMES, 0, A, XDG_RIGHTS_ITEMS, &DCmdInterpreter::IntpIDsToNames, "IntpIDsToNames"),
    ROW(XDG_CMD_BROWSE_SYMBOL, 0, A, XDG_RIGHTS_ITEMS, &DCmdInterpreter::IntpBrowseSymbol, "IntpBrowseSymbol"),
    ROW(XDG_CMD_FIND_SYMBOL, 0, F, XDG_RIGHTS_ITEMS, &DCmdInterpreter::IntpGetRegistry, "IntpFindSymbol"),
    ROW(XDG_CMD_GET_FLAGS, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpGetFlags, "IntpGetFlags"),
    ROW(XDG_CMD_SET_FLAGS, 0, F, XDG_RIGHTS_FLAGS, &DCmdInterpreter::IntpSetFlags, "IntpSetFlags"),
    ROW(XDG_CMD_GET_VALUE, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpGetValue, "IntpGetValue"),
    ROW(XDG_CMD_SET_VALUE, 0, A, XDG_RIGHTS_WRITE, &DCmdInterpreter::IntpSetValue, "IntpSetValue"),
    ROW(XDG_CMD_GET_ARRAY, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpGetArray, "IntpGetArray"),
    ROW(XDG_CMD_SET_ARRAY, 0, F, XDG_RIGHTS_WRITE, &DCmdInterpreter::IntpSetArray, "IntpSetArray"),
    ROW(XDG_CMD_READ_GROUP, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpReadGroup, "IntpReadGroup"),
    ROW(XDG_CMD_WRITE_GROUP, 0, A, XDG_RIGHTS_WRITE, &DCmdInterpreter::IntpWriteGroup, "IntpWriteGroup"),
    ROW(XDG_CMD_ADD_GROUP, 0, A, XDG_RIGHTS_ITEMS, &DCmdInterpreter::IntpAddGroup, "IntpAddGroup"),
    ROW(XDG_CMD_REMOVE_GROUP, 0, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpRemoveGroup, "IntpRemoveGroup"),
    ROW(XDG_CMD_REFRESH_GROUP, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpRefreshGroup, "IntpRefreshGroup"),
    ROW(XDG_CMD_GET_IODRV_CFG, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetIODrvCfg, "IntpGetIODrvCfg"),
    ROW(XDG_CMD_GET_IODRV_DGN, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetIODrvDgn, "IntpGetIODrvDgn"),
    ROW(XDG_CMD_GET_SEQ_CFG, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetSeqCfg, "IntpGetSeqCfg"),
    ROW(XDG_CMD_GET_SEQ_DGN, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetSeqDgn, "IntpGetSeqDgn"),
    ROW(XDG_CMD_GET_TASK_CFG, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetTaskCfg, "IntpGetTaskCfg"),
    ROW(XDG_CMD_GET_TASK_DGN, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetTaskDgn, "IntpGetTaskDgn"),
    ROW(XDG_CMD_GET_QTASK_CFG, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetQTaskCfg, "IntpGetQTaskCfg"),
    ROW(XDG_CMD_GET_QTASK_DGN, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetQTaskDgn, "IntpGetQTaskDgn"),
    ROW(XDG_CMD_GET_LEVEL_CFG, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetLevelCfg, "IntpGetLevelCfg"),
    ROW(XDG_CMD_GET_LEVEL_DGN, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetLevelDgn, "IntpGetLevelDgn"),
    ROW(XDG_CMD_GET_EXEC_CFG, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetExecCfg, "IntpGetExecCfg"),
    ROW(XDG_CMD_GET_EXEC_DGN, 0, A, XDG_RIGHTS_RECORDS, &DCmdInterpreter::IntpGetExecDgn, "IntpGetExecDgn"),
    ROW(XDG_CMD_GET_BLOCK, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpGetBlock, "IntpGetBlock"),
    ROW(XDG_CMD_GET_ARC_CFG, 0, A, XDG_RIGHTS_ARC_CFG, &DCmdInterpreter::IntpGetArcCfg, "IntpGetArcCfg"),
    ROW(XDG_CMD_ARC_READ_FIRST, 0, A, XDG_RIGHTS_ARC_READ, &DCmdInterpreter::IntpArcReadFirst, "IntpArcReadFirst"),
    ROW(XDG_CMD_ARC_READ_NEXT, 0, A, XDG_RIGHTS_ARC_READ, &DCmdInterpreter::IntpArcReadNext, "IntpArcReadNext"),
    ROW(XDG_CMD_ARC_READ, 0, A, XDG_RIGHTS_ARC_READ, &DCmdInterpreter::IntpArcRead, "IntpArcRead"),
    ROW(XDG_CMD_GET_TRND_CFG, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpGetTrndCfg, "IntpGetTrndCfg"),
    ROW(XDG_CMD_TRND_READ, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpTrndRead, "IntpTrndRead"),
    ROW(XDG_CMD_ARC_WRITE_STRING_ALARM, 0, A, XDG_RIGHTS_ARC_WRITE, &DCmdInterpreter::IntpArcWriteStringAlarm,
        "IntpArcWriteStringAlarm"),
    ROW(XDG_CMD_GET_PRINT_FLAGS, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpGetPrintFlags, "IntpGetPrintFlags"),
    ROW(XDG_CMD_SET_PRINT_FLAGS, 0, A, XDG_RIGHTS_READ, &DCmdInterpreter::IntpSetPrintFlags, "IntpSetPrintFlags"),
    ROW(XDG_CMD_ARC_WRITE_ACKN, 0, A, XDG_RIGHTS_ARC_WRITE, &DCmdInterpreter::IntpArcWriteAckn, "IntpArcWriteAckn"),
    ROW(XDG_CMD_RUN_EXEC, 0, A, XDG_RIGHTS_CONTROL, &DCmdInterpreter::IntpRunExec, "IntpRunExec"),
    ROW(XDG_CMD_PAUSE_EXEC, 0, A, XDG_RIGHTS_CONTROL, &DCmdInterpreter::IntpPauseExec, "IntpPauseExec"),
    ROW(XDG_CMD_SWAP_EXECS, 0, A, XDG_RIGHTS_CONTROL, &DCmdInterpreter::IntpSwapExecs, "IntpSwapExecs"),
    ROW(XDG_CMD_DOWNLOAD, 0, F, XDG_RIGHTS_DOWNLOAD, &DCmdInterpreter::IntpDownload, "IntpDownload"),
    ROW(XDG_CMD_UPLOAD, 0, F, XDG_RIGHTS_UPLOAD, &DCmdInterpreter::IntpUpload, "IntpUpload"),
    ROW(XDG_CMD_GET_IOCTL_STATUS, 0, F, XDG_RIGHTS_NONE, &DCmdInterpreter::IntpGetIOCtlStatus, "IntpGetIOCtlStatus"),
    ROW(XDG_CMD_REGISTER_MODULES, 0, A, XDG_RIGHTS_CONTROL, &DCmdInterpreter::IntpRegisterModules,
        "IntpRegisterModules"),
    ROW(XDG_CMD_REBOOT_PLATFORM, 0, A, XDG_RIGHTS_CONTROL, &DCmdInterpreter::IntpRebootPlatform,
        "IntpRebootPlatform"),
    ROW(XDG_CMD_LOAD_ALT_EXEC, 0, A, XDG_RIGHTS_CONTROL, &DCmdInterpreter::IntpLoadAltExec, "IntpLoadAltExec"),
};
#undef ROW

// Null selects CurrentTime. A replacement must count in milliseconds too, since Now feeds the
// key-age test in Gate.
DCmdInterpreter::PFN_CLOCK s_pfnClock = nullptr;

// While no authentication object exists the default mode applies, so the gates and the rights
// checks have a mode to go by at any time.
XDWORD AuthMode() { return g_pAuth != nullptr ? g_pAuth->GetMode() : XAUTH_DEFAULT_MODE; }

}  // namespace

// ---- DCmdIntpBase -----------------------------------------------------------------------

DCmdIntpBase::DCmdIntpBase(XSHORT nClientType, XSHORT nConnection)
    : m_nClientType(nClientType), m_nConnection(nConnection)
{
    // No generator is known yet, so this first stream has no source transport until
    // SetCmdGenerator supplies one.
    m_bConstructed = AllocStream(kDefaultStreamSize);
    if (m_bConstructed) {
        m_pBrowser = new (std::nothrow) DBrowser(256);
        // An object that was allocated but failed inside its own constructor is dropped, so that a
        // non-null m_pBrowser means a usable one.
        if (m_pBrowser != nullptr && !m_pBrowser->IsConstructedOK()) {
            delete m_pBrowser;
            m_pBrowser = nullptr;
        }
        m_bConstructed = m_pBrowser != nullptr;
    }
}

DCmdIntpBase::~DCmdIntpBase()
{
    // Deleting null does nothing, so this also serves an object whose construction stopped
    // halfway.
    delete m_pStream;
    delete m_pBrowser;
    m_DnUpLd.FreeStrings();
}

// Builds the new stream completely before touching the old one, so a failure leaves the connection
// as it was. Only transports and headers are copied, not buffered payload: RelayInit and RelayExit
// therefore read the payload out first and write it back afterwards.
bool DCmdIntpBase::AllocStream(XLONG lSize)
{
    DXdgStream* pNew = new (std::nothrow) DFileStream(nullptr, lSize, m_nConnection);
    if (pNew == nullptr) return false;
    // A size other than the requested one counts as a failed allocation, even though the object
    // itself exists.
    if (pNew->GetStreamSize() != lSize) {
        delete pNew;
        return false;
    }
    DXdgProtocol* pSrc = m_pCmdGen != nullptr ? m_pCmdGen->GetCmdSrcProtocol() : nullptr;
    pNew->SetCmdSrcProtocol(pSrc);
    pNew->SetCmdDestProtocol(m_pDestProtocol);
    // A resize can happen while a command is being served, so both headers move along; otherwise
    // the code and size of the command, and the reply prepared so far, would be lost.
    if (m_pStream != nullptr) {
        _XDGCH h;
        m_pStream->GetCmdHdr(&h);
        pNew->SetCmdHdr(&h);
        m_pStream->GetRepHdr(&h);
        pNew->SetRepHdr(&h);
    }
    delete m_pStream;
    m_pStream = pNew;
    return true;
}

void DCmdIntpBase::SetCmdGenerator(DCmdGenBase* pGen)
{
    XDPRINT(kPrintTrace, u"DCmdIntpBase::SetCmdGenerator()\n");
    // The pointer is kept as well as applied, because AllocStream asks it again for the source
    // transport each time the stream is replaced.
    m_pCmdGen = pGen;
    if (m_pStream != nullptr)
        m_pStream->SetCmdSrcProtocol(pGen != nullptr ? pGen->GetCmdSrcProtocol() : nullptr);
}

XSHORT DCmdIntpBase::InitStream(XLONG lSize)
{
    XDPRINT(kPrintTrace, u"DCmdIntpBase::InitStream()\n");
    // A second initialisation is refused instead of resizing the stream; a caller that wants a new
    // size goes through ExitStream first, as RelayInit does.
    if (m_bInitialized) return XR_COMM_INITIALIZED;
    // Both limits are accepted values: 1024 and 16777216 pass, 1023 and 16777217 do not.
    if (lSize < kMinStreamSize || lSize > kMaxStreamSize) return XR_INVALID_PARAM;
    if (!AllocStream(lSize)) {
        XDPRINT(kPrintErr, u"Sync stream allocation failure !\n");
        return XR_NO_MEMORY;
    }
    m_bInitialized = true;
    XDPRINT(kPrintTrace, u"Sync stream allocated: %8x, size: %i\n", 0, lSize);
    return 0;
}

XSHORT DCmdIntpBase::ExitStream()
{
    XDPRINT(kPrintTrace, u"DCmdIntpBase::ExitStream()\n");
    if (!m_bInitialized) return XR_COMM_CLOSED;
    // The flag is cleared only once the default stream is in place. If memory is short, the
    // session stays initialised with its present stream, and the call can be repeated.
    if (!AllocStream(kDefaultStreamSize)) return XR_NO_MEMORY;
    m_bInitialized = false;
    return 0;
}

XSHORT DCmdIntpBase::RelayInit()
{
    _XDGCH hdr;
    m_pStream->GetCmdHdr(&hdr);
    // A negative size in the header is taken as 0 before the range test. The upper limit of that
    // test is the size of buf below.
    const XLONG lSize = hdr.lSize > 0 ? hdr.lSize : 0;
    if (lSize < XDG_INIT_SIZE || lSize > 2048) return XR_ASSERTION;
    XBYTE buf[2048];
    // The record has to leave the stream before the resize, which discards the old buffer together
    // with its contents.
    if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
    XLONG n = m_pStream->Read(buf, lSize);
    m_pStream->RdUnlock();
    if (n != lSize) return XR_ASSERTION;
    // A new session: the relay's previous stream size and session end here.
    if (m_bInitialized) ExitStream();
    // The requested size is stored most significant byte first at offset 4: bytes 00 00 40 00 give
    // 0x4000, that is 16384.
    const XDWORD dwSize = (static_cast<XDWORD>(buf[4]) << 24) | (static_cast<XDWORD>(buf[5]) << 16) |
                          (static_cast<XDWORD>(buf[6]) << 8) | buf[7];
    // Capping keeps a value with its top bit set from turning negative in the cast: 0x80000000
    // becomes 0x7FFFFFFF, which InitStream then refuses as too large.
    XSHORT r = InitStream(static_cast<XLONG>(dwSize > 0x7FFFFFFF ? 0x7FFFFFFF : dwSize));
    if (XIsError(r)) return r;
    m_pStream->SetCmdDestProtocol(m_pDestProtocol);
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    n = m_pStream->Write(buf, lSize);
    m_pStream->WrUnlock();
    m_pStream->SetCmdHdr(&hdr);
    // A short write means that the new stream could not hold the whole init record.
    return n == lSize ? XSHORT(0) : XSHORT(XR_STREAM_OVERFLOW);
}

XSHORT DCmdIntpBase::RelayExit()
{
    _XDGCH rep;
    m_pStream->GetRepHdr(&rep);
    XBYTE buf[2048];
    XLONG n = 0;
    // A reply that is empty, larger than buf or not readable in time leaves n at 0: the header is
    // then carried over without payload.
    if (rep.lSize > 0 && rep.lSize <= 2048 && m_pStream->RdLock(kLockMs)) {
        n = m_pStream->Read(buf, rep.lSize);
        m_pStream->RdUnlock();
    }
    XSHORT e = ExitStream();
    if (XIsError(e)) return e;
    m_pStream->SetRepHdr(&rep);
    if (n > 0 && m_pStream->WrLock(kLockMs)) {
        m_pStream->Write(buf, n);
        m_pStream->WrUnlock();
    }
    return 0;
}

void DCmdIntpBase::ChangingConfig(XSHORT nCode)
{
    m_Lock.Take();
    // The code stays until another notice replaces it. While it is not zero, Gate answers commands
    // other than exit with it; storing 0 lets them through again.
    m_nChangeResult.store(nCode);
    m_Lock.Give();
    // A transfer waits for its client without the interpreter lock and holds the change lock,
    // which the runtime's end takes after this notice: it is ended rather than waited for.
    // The client table calls this under its lock, while the connection object exists.
    if (nCode == XR_EXEC_TERMINATING && m_bTransferChange.load() && m_pCmdGen != nullptr) {
        DXdgProtocol* pClient = m_pCmdGen->GetCmdSrcProtocol();
        if (pClient != nullptr) {
            XDPRINT(kPrintWarn, u"%s", u"Transfer aborted: the executive is being terminated\n");
            pClient->Shutdown();
        }
    }
}

XLONG DCmdIntpBase::SetChangeWait(XLONG lMs) { return s_lChangeWaitMs.exchange(lMs > 0 ? lMs : 1); }

XLONG DCmdIntpBase::GetChangeWait() { return s_lChangeWaitMs.load(); }

XSHORT DCmdIntpBase::TakeChangeLock(bool bTransfer)
{
    if (!TryLockExecChanges(s_lChangeWaitMs.load())) {
        // Another client's change holds it (a transfer may hold it up to its stall limit).
        const XSHORT nChange = GetChangingResult();
        // A stored change code is preferred because it tells the client the actual reason, for
        // instance -411 when the executive is terminating; XR_CONFIG_CHANGING is the general
        // answer when no notice has arrived.
        return nChange != 0 ? nChange : XSHORT(XR_CONFIG_CHANGING);
    }
    // Raised only once the lock is held, so that ChangingConfig does not shut down a connection
    // that is merely waiting for its turn.
    if (bTransfer) m_bTransferChange.store(true);
    return 0;
}

void DCmdIntpBase::GiveChangeLock()
{
    // Lowered while the lock is still held. In the reverse order another change could take the
    // lock and send the terminating notice in between, and a connection whose transfer is already
    // over would be shut down.
    m_bTransferChange.store(false);
    UnlockExecChanges();
}

void DCmdIntpBase::ReInit()
{
    if (m_pStream != nullptr) m_pStream->Reset(kLockMs);
}

// Two results run side by side: r tells how the exchange itself went, nCmd how the command went.
// An ordinary command error travels in the reply and leaves r untouched.
XSHORT DCmdIntpBase::WaitForCommand(XSHORT* pnCmdResult)
{
    XDPRINT(kPrintTrace, u"Waiting for command ...\n");
    XSHORT nCmd = 0;
    XSHORT r = m_pStream->ReceiveCommand();
    if (!XIsError(r)) {
        nCmd = InterpretCommand();
        // DCmdInterpreter has already set its error in the reply; doing it here covers any other
        // implementation of InterpretCommand.
        if (XIsError(nCmd)) m_pStream->SetRepError(nCmd);
        // The handler of such a command has sent its reply itself, and a second one would be taken
        // for the answer to the client's next command. r then keeps the successful result of the
        // receive.
        if (nCmd != XR_NO_TRANSACTION) r = m_pStream->SendReply();
        // The transfer starts after the reply that accepts it. It is given r, so it knows whether
        // that reply went out.
        if (m_nPendingTransfer != 0) r = RunTransfer(r, &nCmd);
    } else if (m_pStream->CmdHdrReceived() && r > -400 && r != XR_STREAM_RECEIVE &&
               r != XR_STREAM_SEND) {
        // The header arrived but the command could not be taken (no room, bad format):
        // the client still gets a reply that carries the failure.
        nCmd = r;
        // The outcome of this send is dropped: r keeps the receive failure, which is what the
        // caller gets.
        m_pStream->SendReply();
    }
    if (pnCmdResult != nullptr) *pnCmdResult = nCmd;
    // Stream and communication failures of the command become the result of the exchange although
    // the reply went out. A result of -310 is returned as such, while -118 or -307 reaches the
    // caller only through pnCmdResult.
    if (!XIsError(r) && ((nCmd <= -300 && nCmd >= -399 && nCmd != XR_FILE_OPEN) ||
                         (nCmd <= -400 && nCmd >= -499)))
        return nCmd;
    return r;
}

// ---- DCmdInterpreter --------------------------------------------------------------------

DCmdInterpreter::DCmdInterpreter(XSHORT nClientType, XSHORT nConnection)
    : DCmdIntpBase(nClientType, nConnection)
{
    // Cursors are made only on a sound base, and their failure also makes IsConstructedOK return
    // false.
    if (m_bConstructed) m_bConstructed = ReallocateArcReadStates();
}

DCmdInterpreter::~DCmdInterpreter()
{
    // The base destructor runs after this body, so the stream and the browser still exist while
    // groups, user and cursors are released.
    FreeGroups();
    Logout();
    delete m_pClientKey;
    FreeArcReadStates();
}

DCmdInterpreter::PFN_CLOCK DCmdInterpreter::SetClock(PFN_CLOCK pfn)
{
    PFN_CLOCK old = s_pfnClock;
    s_pfnClock = pfn;
    return old;
}

double DCmdInterpreter::Now() { return s_pfnClock != nullptr ? s_pfnClock() : CurrentTime(); }

const DCmdRow* DCmdInterpreter::GetTable(int* pnRows)
{
    *pnRows = static_cast<int>(sizeof s_aRows / sizeof s_aRows[0]);
    return s_aRows;
}

const DCmdRow* DCmdInterpreter::FindRow(XWORD wCode)
{
    const DCmdRow* e = s_aRows + sizeof s_aRows / sizeof s_aRows[0];
    // The search yields the first row whose code is not below wCode. For an unlisted code that is
    // the next higher row or the end, hence the equality test after it.
    const DCmdRow* p = std::lower_bound(s_aRows, e, wCode,
                                        [](const DCmdRow& r, XWORD c) { return r.wCode < c; });
    return (p != e && p->wCode == wCode) ? p : nullptr;
}

bool DCmdInterpreter::Authorised(XDWORD dwMask) const
{
    // Without a demanded login any mask is granted, even with no user; with one, a missing user is
    // granted nothing.
    if ((AuthMode() & XAUTH_MODE_LOGIN) == 0) return true;
    return m_pUser != nullptr && m_pUser->Authorised(dwMask);
}

void DCmdInterpreter::Logout()
{
    delete m_pUser;
    // Gate and Authorised read null as nobody logged in, and it makes a repeated call harmless.
    m_pUser = nullptr;
}

// Tests the gates in a fixed order and decides at the first closed one: the row's pass bit for
// that gate lets the command through at once, without a look at the later gates. An unknown code
// has no row and so no bits, and is refused there like an ordinary command.
XSHORT DCmdInterpreter::Gate(const DCmdRow* pRow, XWORD wCode) const
{
    const XBYTE bPass = pRow != nullptr ? pRow->bPass : 0;
    const XSHORT nChange = GetChangingResult();
    if (nChange != 0 && wCode != XDG_CMD_EXIT) return nChange;
    if (m_bModeRefused) return (bPass & XDG_PASS_REFUSED) ? 0 : XR_INVALID_CONTEXT;
    const XDWORD dwMode = AuthMode();
    const bool bCipher = m_pStream->GetCryptObject() != nullptr;
    // A cipher is needed when the session's flags name one or when the mode does not permit plain
    // traffic; either is enough.
    if (XdgCipherCode(m_dwCryptFlags) != 0 || (dwMode & XAUTH_MODE_PLAIN) == 0) {
        if (!bCipher) return (bPass & XDG_PASS_CIPHER) ? 0 : XR_INVALID_CONTEXT;
    }
    if ((dwMode & XAUTH_MODE_LOGIN) != 0 && m_pUser == nullptr)
        return (bPass & XDG_PASS_LOGIN) ? 0 : XR_INVALID_CONTEXT;
    // The age counts only with a cipher in use, a limit other than 0 and a key installed. The
    // comparison is strict: with a limit of 3600, a key aged exactly 3600 seconds still passes.
    if (bCipher && m_dwKeyTimeLimit != 0 && m_bKeyTime &&
        XTimerElapsedSeconds(Now(), m_dKeyTime) > m_dwKeyTimeLimit)
        return (bPass & XDG_PASS_KEY_AGE) ? 0 : XR_INVALID_CONTEXT;
    return 0;
}

// Consumes the declared payload and sets the size to 0, so that a repeated call reads nothing
// more. If the read lock is not had, payload and size stay as they are.
XSHORT DCmdInterpreter::DiscardPayload()
{
    DSideHold hold(m_pStream, false);
    if (!hold.Held()) return XR_OS_ERROR;
    if (m_lDataSize > 0) m_pStream->ReadDummy(m_lDataSize);
    m_lDataSize = 0;
    return 0;
}

XSHORT DCmdInterpreter::Dispatch(const DCmdRow* pRow, XWORD wCode)
{
    // Tested ahead of the missing row, so that these two codes are answered as unexpected rather
    // than unknown.
    if (wCode == XDG_CMD_CONTINUE_4 || wCode == XDG_CMD_CONTINUE_5) {
        XDPRINT(kPrintErr, u"Unexpected diagnostics command 0x%04X\n", wCode);
        DiscardPayload();
        return XR_UNEXPECTED_COMMAND;
    }
    if (pRow == nullptr) {
        XDPRINT(kPrintErr, u"Unknown diagnostics command 0x%04X\n", wCode);
        DiscardPayload();
        return XR_UNKNOWN_COMMAND;
    }
    XDPRINT(kPrintTrace, u"%s\n", pRow->sName);
    // A refused command's payload is not read.
    if (pRow->pfnHandler == nullptr || (pRow->bCheck == XDG_CHECK_FIRST && XIsError(CheckRights(*pRow)))) {
        const XSHORT r = DiscardPayload();
        if (XIsError(r)) return r;
        // Rights are tested again because a row without a handler also arrives here, whichever
        // check it names: a user lacking the right learns only that access is denied, not that the
        // command is unserved.
        if (XIsError(CheckRights(*pRow))) return XR_ACCESS_DENIED;
        return XR_NOT_IMPLEMENTED;  // a command of the protocol that this runtime does not serve
    }
    // The row goes along so that a handler shared by several codes can tell them apart, and one
    // that checks rights after reading can pass it to CheckRights.
    return (this->*(pRow->pfnHandler))(*pRow);
}

// Takes one command from gate to reply result: Gate decides whether the session may send it,
// Dispatch runs it, then errors clear the reply and the session's open state is brought up to
// date. The reply itself is sent by WaitForCommand.
XSHORT DCmdInterpreter::InterpretCommand()
{
    m_Lock.Take();
    // A negative size is treated as no payload, so the handlers' comparison of bytes read with
    // m_lDataSize never meets a negative number.
    m_lDataSize = std::max<XLONG>(m_pStream->GetCmdDataSize(), 0);
    XWORD wCode = m_pStream->GetCmdCode();
    const DCmdRow* pRow = FindRow(wCode);
    XSHORT nRes = Gate(pRow, wCode);
    if (XIsError(nRes)) {
        if (XIsError(DiscardPayload())) {
            m_Lock.Give();
            return XR_OS_ERROR;
        }
        // The trace line at the end therefore shows code 0x0000 for a command stopped at a gate.
        wCode = 0;
    } else {
        nRes = Dispatch(pRow, wCode);
    }
    if (XIsError(nRes)) {
        // Whatever the handler had written before it failed is thrown away: an error reply carries
        // its result and no data.
        m_pStream->Reset(kLockMs);
        m_pStream->SetRepDataSize(0);
        m_lDataSize = 0;
    }
    // Taken before the reply goes out (a key command, which sent its own, changes nothing here).
    // The connection claims its session first: one chosen to make room for a newcomer just
    // before its session opened ends instead, so that a client never sees a session open
    // that is then closed.
    if (nRes != XR_NO_TRANSACTION) {
        bool bOpen =
            IsInitialized() && !m_bModeRefused && ((AuthMode() & XAUTH_MODE_LOGIN) == 0 || m_pUser != nullptr);
        // The claim is made only on the step from closed to open, so later commands of an open
        // session do not compete for a place again. Without a generator there is nothing to claim
        // from.
        if (bOpen && !m_bSessionOpen.load(std::memory_order_relaxed) && m_pCmdGen != nullptr &&
            !m_pCmdGen->ClaimSession()) {
            bOpen = false;
            // The command itself had succeeded, typically an init or a login. Its result and reply
            // data are replaced, so the client sees one plain refusal.
            nRes = XR_TOO_MANY_CLIENTS;
            m_pStream->Reset(kLockMs);
            m_pStream->SetRepDataSize(0);
            m_lDataSize = 0;
        }
        // Pairs with the acquire load in SessionOpen, through which the client table reads the
        // state without holding this interpreter's lock.
        m_bSessionOpen.store(bOpen, std::memory_order_release);
    }
    if (nRes != XR_NO_TRANSACTION) m_pStream->SetRepError(nRes);
    // XR_COMM_FINISHED counts as an error code but is left out of the failure trace.
    if (XIsError(nRes) && nRes != XR_COMM_FINISHED)
        XDPRINT(kPrintTrace, u"Diagnostics command 0x%04X failure: '%s'\n", wCode, GetXdgErrorString(nRes));
    m_Lock.Give();
    return nRes;
}

// This module has nothing to set up or tear down at run time, so both calls simply report success.
XBOOL InitDCmdIntp(void) { return 1; }
XBOOL ExitDCmdIntp(void) { return 1; }
