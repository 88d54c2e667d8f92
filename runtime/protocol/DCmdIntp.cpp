// Command interpreter base, the server's interpreter, its gates and dispatch table.
#include "protocol/DCmdIntp.h"
#include "protocol/DSideHold.h"

#include <algorithm>
#include <new>

#include "crypto/AES.h"
#include "crypto/RSA.h"
#include "items/DBrowser.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DCmdGenerator.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintTrace = 0x800;
constexpr XLONG kLockMs = 1;

constexpr XBYTE kSession = XDG_PASS_CIPHER | XDG_PASS_LOGIN | XDG_PASS_KEY_AGE;

#define ROW(code, pass, rights, fn, name) {code, pass, rights, fn, u##name}
const DCmdRow s_aRows[] = {
    ROW(1, XDG_PASS_CIPHER | XDG_PASS_LOGIN, 0, &DCmdInterpreter::IntpInit, "IntpInit"),
    ROW(2, kSession | XDG_PASS_CHANGE | XDG_PASS_REFUSED, 0, &DCmdInterpreter::IntpExit, "IntpExit"),
    ROW(3, 0, 0, &DCmdInterpreter::IntpIdle, "IntpIdle"),
    ROW(7, kSession, 0, &DCmdInterpreter::IntpCryptKey, "IntpCryptKey"),
    ROW(8, XDG_PASS_LOGIN, 0, &DCmdInterpreter::IntpLogin, "IntpLogin"),
    ROW(17, 0, 0, &DCmdInterpreter::IntpGetVersion, "IntpGetVersion"),
    ROW(18, 0, 0x10, &DCmdInterpreter::IntpGetRegistry, "IntpGetRegistry"),
    ROW(19, 0, 0xE0, &DCmdInterpreter::IntpNamesToIDs, "IntpNamesToIDs"),
    ROW(20, 0, 0xE0, &DCmdInterpreter::IntpIDsToNames, "IntpIDsToNames"),
    ROW(21, 0, 0xE0, &DCmdInterpreter::IntpBrowseSymbol, "IntpBrowseSymbol"),
    ROW(22, 0, 0xE0, &DCmdInterpreter::IntpGetRegistry, "IntpFindSymbol"),
    ROW(33, 0, 0x20, &DCmdInterpreter::IntpGetFlags, "IntpGetFlags"),
    ROW(34, 0, 0x80, &DCmdInterpreter::IntpSetFlags, "IntpSetFlags"),
    ROW(35, 0, 0x20, &DCmdInterpreter::IntpGetValue, "IntpGetValue"),
    ROW(36, 0, 0xC0, &DCmdInterpreter::IntpSetValue, "IntpSetValue"),
    ROW(37, 0, 0x20, &DCmdInterpreter::IntpGetArray, "IntpGetArray"),
    ROW(38, 0, 0xC0, &DCmdInterpreter::IntpSetArray, "IntpSetArray"),
    ROW(49, 0, 0x20, &DCmdInterpreter::IntpReadGroup, "IntpReadGroup"),
    ROW(50, 0, 0xC0, &DCmdInterpreter::IntpWriteGroup, "IntpWriteGroup"),
    ROW(51, 0, 0xE0, &DCmdInterpreter::IntpAddGroup, "IntpAddGroup"),
    ROW(52, 0, 0, &DCmdInterpreter::IntpRemoveGroup, "IntpRemoveGroup"),
    ROW(53, 0, 0x20, &DCmdInterpreter::IntpRefreshGroup, "IntpRefreshGroup"),
    ROW(65, 0, 0x21, &DCmdInterpreter::IntpGetIODrvCfg, "IntpGetIODrvCfg"),
    ROW(66, 0, 0x21, &DCmdInterpreter::IntpGetIODrvDgn, "IntpGetIODrvDgn"),
    ROW(67, 0, 0x21, &DCmdInterpreter::IntpGetSeqCfg, "IntpGetSeqCfg"),
    ROW(68, 0, 0x21, &DCmdInterpreter::IntpGetSeqDgn, "IntpGetSeqDgn"),
    ROW(69, 0, 0x21, &DCmdInterpreter::IntpGetTaskCfg, "IntpGetTaskCfg"),
    ROW(70, 0, 0x21, &DCmdInterpreter::IntpGetTaskDgn, "IntpGetTaskDgn"),
    ROW(71, 0, 0x21, &DCmdInterpreter::IntpGetQTaskCfg, "IntpGetQTaskCfg"),
    ROW(72, 0, 0x21, &DCmdInterpreter::IntpGetQTaskDgn, "IntpGetQTaskDgn"),
    ROW(73, 0, 0x21, &DCmdInterpreter::IntpGetLevelCfg, "IntpGetLevelCfg"),
    ROW(74, 0, 0x21, &DCmdInterpreter::IntpGetLevelDgn, "IntpGetLevelDgn"),
    ROW(75, 0, 0x21, &DCmdInterpreter::IntpGetExecCfg, "IntpGetExecCfg"),
    ROW(76, 0, 0x21, &DCmdInterpreter::IntpGetExecDgn, "IntpGetExecDgn"),
    ROW(77, 0, 0x20, &DCmdInterpreter::IntpGetBlock, "IntpGetBlock"),
    ROW(81, 0, 0x101, &DCmdInterpreter::IntpGetArcCfg, "IntpGetArcCfg"),
    ROW(82, 0, 0x100, &DCmdInterpreter::IntpArcReadFirst, "IntpArcReadFirst"),
    ROW(83, 0, 0x100, &DCmdInterpreter::IntpArcReadNext, "IntpArcReadNext"),
    ROW(84, 0, 0x100, &DCmdInterpreter::IntpArcRead, "IntpArcRead"),
    ROW(85, 0, 0x20, &DCmdInterpreter::IntpGetTrndCfg, "IntpGetTrndCfg"),
    ROW(86, 0, 0x20, &DCmdInterpreter::IntpTrndRead, "IntpTrndRead"),
    ROW(87, 0, 0x200, &DCmdInterpreter::IntpArcWriteStringAlarm, "IntpArcWriteStringAlarm"),
    ROW(88, 0, 0x20, &DCmdInterpreter::IntpGetPrintFlags, "IntpGetPrintFlags"),
    ROW(89, 0, 0x20, &DCmdInterpreter::IntpSetPrintFlags, "IntpSetPrintFlags"),
    ROW(90, 0, 0x200, &DCmdInterpreter::IntpArcWriteAckn, "IntpArcWriteAckn"),
    ROW(0x3FF0, 0, 0x1, &DCmdInterpreter::IntpRunExec, "IntpRunExec"),
    ROW(0x3FF1, 0, 0x1, &DCmdInterpreter::IntpPauseExec, "IntpPauseExec"),
    ROW(0x3FF2, 0, 0x1, &DCmdInterpreter::IntpSwapExecs, "IntpSwapExecs"),
    ROW(0x3FF3, 0, 0x8, &DCmdInterpreter::IntpDownload, "IntpDownload"),
    ROW(0x3FF6, 0, 0x10, &DCmdInterpreter::IntpUpload, "IntpUpload"),
    ROW(0x3FF9, 0, 0, &DCmdInterpreter::IntpGetIOCtlStatus, "IntpGetIOCtlStatus"),
    ROW(0x3FFA, 0, 0x1, &DCmdInterpreter::IntpRegisterModules, "IntpRegisterModules"),
    ROW(0x3FFB, 0, 0x1, &DCmdInterpreter::IntpRebootPlatform, "IntpRebootPlatform"),
    ROW(0x3FFC, 0, 0x1, &DCmdInterpreter::IntpLoadAltExec, "IntpLoadAltExec"),
};
#undef ROW

DCmdInterpreter::PFN_CLOCK s_pfnClock = nullptr;

XDWORD AuthMode() { return g_pAuth != nullptr ? g_pAuth->GetMode() : XAUTH_DEFAULT_MODE; }

}  // namespace

// ---- DCmdIntpBase -----------------------------------------------------------------------

DCmdIntpBase::DCmdIntpBase(XSHORT nClientType, XSHORT nConnection)
    : m_nClientType(nClientType), m_nConnection(nConnection)
{
    m_bConstructed = AllocStream(kDefaultStreamSize);
    if (m_bConstructed) {
        m_pBrowser = new (std::nothrow) DBrowser(256);
        if (m_pBrowser != nullptr && !m_pBrowser->IsConstructedOK()) {
            delete m_pBrowser;
            m_pBrowser = nullptr;
        }
        m_bConstructed = m_pBrowser != nullptr;
    }
}

DCmdIntpBase::~DCmdIntpBase()
{
    delete m_pStream;
    delete m_pBrowser;
    m_DnUpLd.FreeStrings();
}

bool DCmdIntpBase::AllocStream(XLONG lSize)
{
    DXdgStream* pNew = new (std::nothrow) DFileStream(nullptr, lSize, m_nConnection);
    if (pNew == nullptr) return false;
    if (pNew->GetStreamSize() != lSize) {
        delete pNew;
        return false;
    }
    DXdgProtocol* pSrc = m_pCmdGen != nullptr ? m_pCmdGen->GetCmdSrcProtocol() : nullptr;
    pNew->SetCmdSrcProtocol(pSrc);
    pNew->SetCmdDestProtocol(m_pDestProtocol);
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
    m_pCmdGen = pGen;
    if (m_pStream != nullptr)
        m_pStream->SetCmdSrcProtocol(pGen != nullptr ? pGen->GetCmdSrcProtocol() : nullptr);
}

XSHORT DCmdIntpBase::InitStream(XLONG lSize)
{
    XDPRINT(kPrintTrace, u"DCmdIntpBase::InitStream()\n");
    if (m_bInitialized) return XR_COMM_INITIALIZED;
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
    if (!AllocStream(kDefaultStreamSize)) return XR_NO_MEMORY;
    m_bInitialized = false;
    return 0;
}

XSHORT DCmdIntpBase::RelayInit()
{
    _XDGCH hdr;
    m_pStream->GetCmdHdr(&hdr);
    const XLONG lSize = hdr.lSize > 0 ? hdr.lSize : 0;
    if (lSize < XDG_INIT_SIZE || lSize > 2048) return XR_ASSERTION;
    XBYTE buf[2048];
    if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
    XLONG n = m_pStream->Read(buf, lSize);
    m_pStream->RdUnlock();
    if (n != lSize) return XR_ASSERTION;
    // A new session: the relay's previous stream size and session end here.
    if (m_bInitialized) ExitStream();
    const XDWORD dwSize = (static_cast<XDWORD>(buf[4]) << 24) | (static_cast<XDWORD>(buf[5]) << 16) |
                          (static_cast<XDWORD>(buf[6]) << 8) | buf[7];
    XSHORT r = InitStream(static_cast<XLONG>(dwSize > 0x7FFFFFFF ? 0x7FFFFFFF : dwSize));
    if (XIsError(r)) return r;
    m_pStream->SetCmdDestProtocol(m_pDestProtocol);
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    n = m_pStream->Write(buf, lSize);
    m_pStream->WrUnlock();
    m_pStream->SetCmdHdr(&hdr);
    return n == lSize ? XSHORT(0) : XSHORT(XR_STREAM_OVERFLOW);
}

XSHORT DCmdIntpBase::RelayExit()
{
    _XDGCH rep;
    m_pStream->GetRepHdr(&rep);
    XBYTE buf[2048];
    XLONG n = 0;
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

void DCmdIntpBase::ReInit()
{
    if (m_pStream != nullptr) m_pStream->Reset(kLockMs);
}

XSHORT DCmdIntpBase::WaitForCommand(XSHORT* pnCmdResult)
{
    XDPRINT(kPrintTrace, u"Waiting for command ...\n");
    XSHORT nCmd = 0;
    XSHORT r = m_pStream->ReceiveCommand();
    if (!XIsError(r)) {
        nCmd = InterpretCommand();
        if (XIsError(nCmd)) m_pStream->SetRepError(nCmd);
        if (nCmd != XR_NO_TRANSACTION) r = m_pStream->SendReply();
        if (m_nPendingTransfer != 0) r = RunTransfer(r, &nCmd);
    } else if (m_pStream->CmdHdrReceived() && r > -400 && r != XR_STREAM_RECEIVE &&
               r != XR_STREAM_SEND) {
        // The header arrived but the command could not be taken (no room, bad format):
        // the client still gets a reply that carries the failure.
        nCmd = r;
        m_pStream->SendReply();
    }
    if (pnCmdResult != nullptr) *pnCmdResult = nCmd;
    if (!XIsError(r) && ((nCmd <= -300 && nCmd >= -399 && nCmd != XR_FILE_OPEN) ||
                         (nCmd <= -400 && nCmd >= -499)))
        return nCmd;
    return r;
}

// ---- DCmdInterpreter --------------------------------------------------------------------

DCmdInterpreter::DCmdInterpreter(XSHORT nClientType, XSHORT nConnection)
    : DCmdIntpBase(nClientType, nConnection)
{
    if (m_bConstructed) m_bConstructed = ReallocateArcReadStates();
}

DCmdInterpreter::~DCmdInterpreter()
{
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
    const DCmdRow* p = std::lower_bound(s_aRows, e, wCode,
                                        [](const DCmdRow& r, XWORD c) { return r.wCode < c; });
    return (p != e && p->wCode == wCode) ? p : nullptr;
}

bool DCmdInterpreter::Authorised(XDWORD dwMask) const
{
    if ((AuthMode() & XAUTH_MODE_LOGIN) == 0) return true;
    return m_pUser != nullptr && m_pUser->Authorised(dwMask);
}

void DCmdInterpreter::Logout()
{
    delete m_pUser;
    m_pUser = nullptr;
}

XSHORT DCmdInterpreter::Gate(const DCmdRow* pRow, XWORD wCode) const
{
    const XBYTE bPass = pRow != nullptr ? pRow->bPass : 0;
    const XSHORT nChange = GetChangingResult();
    if (nChange != 0 && wCode != XDG_CMD_EXIT) return nChange;
    if (m_bModeRefused) return (bPass & XDG_PASS_REFUSED) ? 0 : XR_INVALID_CONTEXT;
    const XDWORD dwMode = AuthMode();
    const bool bCipher = m_pStream->GetCryptObject() != nullptr;
    if (XdgCipherCode(m_dwCryptFlags) != 0 || (dwMode & XAUTH_MODE_PLAIN) == 0) {
        if (!bCipher) return (bPass & XDG_PASS_CIPHER) ? 0 : XR_INVALID_CONTEXT;
    }
    if ((dwMode & XAUTH_MODE_LOGIN) != 0 && m_pUser == nullptr)
        return (bPass & XDG_PASS_LOGIN) ? 0 : XR_INVALID_CONTEXT;
    if (bCipher && m_dwKeyTimeLimit != 0 && m_bKeyTime &&
        XTimerElapsedSeconds(Now(), m_dKeyTime) > m_dwKeyTimeLimit)
        return (bPass & XDG_PASS_KEY_AGE) ? 0 : XR_INVALID_CONTEXT;
    return 0;
}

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
    if (pRow->pfnHandler == nullptr) {
        // A command of the protocol that this runtime does not serve yet.
        XSHORT r = DiscardPayload();
        if (XIsError(r)) return r;
        if (pRow->dwRights != 0 && !Authorised(pRow->dwRights)) return XR_ACCESS_DENIED;
        return XR_NOT_IMPLEMENTED;
    }
    return (this->*(pRow->pfnHandler))();
}

XSHORT DCmdInterpreter::InterpretCommand()
{
    m_Lock.Take();
    m_lDataSize = std::max<XLONG>(m_pStream->GetCmdDataSize(), 0);
    XWORD wCode = m_pStream->GetCmdCode();
    const DCmdRow* pRow = FindRow(wCode);
    XSHORT nRes = Gate(pRow, wCode);
    if (XIsError(nRes)) {
        if (XIsError(DiscardPayload())) {
            m_Lock.Give();
            return XR_OS_ERROR;
        }
        wCode = 0;
    } else {
        nRes = Dispatch(pRow, wCode);
    }
    if (XIsError(nRes)) {
        m_pStream->Reset(kLockMs);
        m_pStream->SetRepDataSize(0);
        m_lDataSize = 0;
    }
    if (nRes != XR_NO_TRANSACTION) m_pStream->SetRepError(nRes);
    if (XIsError(nRes) && nRes != XR_COMM_FINISHED)
        XDPRINT(kPrintTrace, u"Diagnostics command 0x%04X failure: '%s'\n", wCode, GetXdgErrorString(nRes));
    // Taken before the reply goes out (a key command, which sent its own, changes nothing here).
    if (nRes != XR_NO_TRANSACTION)
        m_bSessionOpen =
            IsInitialized() && !m_bModeRefused && ((AuthMode() & XAUTH_MODE_LOGIN) == 0 || m_pUser != nullptr);
    m_Lock.Give();
    return nRes;
}

XBOOL InitDCmdIntp(void) { return 1; }
XBOOL ExitDCmdIntp(void) { return 1; }
