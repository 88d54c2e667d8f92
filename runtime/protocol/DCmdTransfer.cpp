// Handlers of the download and upload commands, the transfer phase that follows their reply,
// and the client side's transfers through a relay.
#include <new>

#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "items/DBrowser.h"
#include "platform/XPrint.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DFileStream.h"
#include "users/GAuth.h"
#include "users/XAuthFile.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintInfo = 0x400;

DFileStream* FileStm(DXdgStream* s) { return static_cast<DFileStream*>(s); }

// The users file (passwords, keys, rights) is uploaded to and downloaded from a logged-in user
// who holds every right (an administrator), and only in a session with a cipher: the tools that
// manage users read and replace it so. Anyone else gets -118: a replaced users file would hand
// its sender every right at the next start. While no users file is in force (the users object
// demands no login), every client may already do everything, and the first users file is
// downloaded by any client, in whatever session it could open (a cipher needs a key, which
// only a users file brings).
bool MayTransferUsersFile(const GUser* pUser, DXdgStream* pStream, bool bDownload)
{
    constexpr XDWORD kEveryRight = XRIGHT_EXEC_CONTROL | XRIGHT_DOWNLOAD | XRIGHT_UPLOAD | XRIGHT_READ |
                                   XRIGHT_WRITE | XRIGHT_WRITE_FLAGS | XRIGHT_ARC_READ | XRIGHT_ARC_WRITE;
    if (bDownload && (g_pAuth == nullptr || (g_pAuth->GetMode() & XAUTH_MODE_LOGIN) == 0))
        return true;
    return pUser != nullptr && (pUser->GetRights() & kEveryRight) == kEveryRight &&
           pStream->GetCryptObject() != nullptr;
}

// A users file from a client replaces the file in force only when the reader of a start
// takes it whole: one that would not load would lock every user out at the next start.
XSHORT CheckUsersFile(OSFile* pFile)
{
    constexpr XLONG kReadStream = 10240;  // the stream a start reads the users file through
    GAuth auth;
    return ReadAuthFromOpenFile(pFile, kReadStream, &auth, nullptr);
}

}  // namespace

// ---- Client side ------------------------------------------------------------------------

XSHORT DCmdIntpBase::DownloadToServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize)
{
    *pnResult = XR_ASSERTION;
    if (m_pStream == nullptr) return XR_ASSERTION;
    return FileStm(m_pStream)->DownloadToServer(pnResult, p, plSize);
}

XSHORT DCmdIntpBase::UploadFromServer(XSHORT* pnResult, DDnUpLdData* p, XLONG* plSize)
{
    *pnResult = XR_ASSERTION;
    if (m_pStream == nullptr) return XR_ASSERTION;
    return FileStm(m_pStream)->UploadFromServer(pnResult, p, plSize);
}

void DCmdIntpBase::SetDnUpLoadCallback(PFN_DNUPLOAD_PROGRESS pfn)
{
    if (m_pStream != nullptr) FileStm(m_pStream)->SetDnUpLoadCallback(pfn);
}

void DCmdIntpBase::ResetDnUpLoadCallback()
{
    if (m_pStream != nullptr) FileStm(m_pStream)->ResetDnUpLoadCallback();
}

void DCmdIntpBase::FreeDnUpload()
{
    m_nPendingTransfer = 0;
    m_DnUpLd.FreeStrings();
}

// ---- Transfer phase ---------------------------------------------------------------------

XSHORT DCmdIntpBase::RunTransfer(XSHORT r, XSHORT* pnCmdResult)
{
    const XSHORT nKind = m_nPendingTransfer;
    if (XIsError(r)) {
        // The reply that accepted the transfer did not go out: the transfer does not run.
        m_nDrvTransfer = 0;
        FreeDnUpload();
        GiveChangeLock();
        return r;
    }
    DFileStream* s = FileStm(m_pStream);
    // A client that stalls ends the transfer after the stall limit: no wait for it, the
    // transfer's last answer included, lasts longer.
    DXdgProtocol* pClient = m_pStream->GetCmdSrcProtocol();
    if (pClient != nullptr) pClient->SetWaitLimit(DFileStream::GetStallLimit());
    XSHORT nPrior = 0;
    OSTask* pTask = dynamic_cast<OSTask*>(m_pCmdGen);
    if (pTask != nullptr && pTask->GetPriority(&nPrior)) s->SetTransferPriority(nPrior);
    const bool bDownload = (nKind & 1) != 0;
    XLONG lSize = 0;
    XSHORT t = bDownload ? s->DownloadFromClient(&m_DnUpLd, &lSize) : s->UploadToClient(&m_DnUpLd, &lSize);
    if (!XIsError(t) && !XIsError(lSize)) {
        if (bDownload)
            XDPRINT(kPrintInfo, u"Download succeeded, %i bytes received.\n", lSize);
        else
            XDPRINT(kPrintInfo, u"Upload succeeded, %i bytes sent.\n", lSize);
        if (!bDownload) m_nDrvTransfer = 0;
    } else {
        if (bDownload)
            t = XIsError(lSize) ? static_cast<XSHORT>(lSize) : t;
        else
            t = XIsError(t) ? t : static_cast<XSHORT>(lSize);
        XDPRINT(kPrintErr, bDownload ? u"Download failed: %s\n" : u"Upload failed: %s\n", GetXdgErrorString(t));
        m_nDrvTransfer = 0;
    }
    if (XIsError(t)) {
        // A configuration that did not arrive whole is not kept as the alternate one.
        if (nKind == (XDNUP_DOWNLOAD_CONFIG | XDNUP_SERVER)) ReallocAltExec(0, 0);
        m_DnUpLd.FreeStrings();
        GiveChangeLock();
    } else {
        const XSHORT f = OnDnUploadFinished();
        if (XIsError(f) || (t == 0 && f != 0)) t = f;
    }
    // This answers the transfer's end command, which the transfer task left unanswered.
    m_pStream->SetRepDataSize(0);
    m_pStream->SetRepError(t);
    const XSHORT rs = m_pStream->SendReply();
    if (pClient != nullptr) pClient->SetWaitLimit(0);
    m_nPendingTransfer = 0;
    *pnCmdResult = t;
    return rs;
}

// ---- Handlers ---------------------------------------------------------------------------

XSHORT DCmdInterpreter::PathToTargetPath()
{
    XCHAR sPath[OS_PATH_SIZE];
    const XCHAR* sBase = nullptr;
    switch (m_DnUpLd.wFlags & XDNUP_FILE_KIND_MASK) {
    case XDNUP_FILE_HMI: {
        // The name stays relative: the transfer resolves it inside the HMI directory, follows
        // no link there and never reaches the runtime's own files.
        if (g_sHmiPath[0] == 0 || !OSClientFileName(m_DnUpLd.sLocalName, sPath, OS_PATH_SIZE))
            return XR_INVALID_PARAM;
        if (OSIsOwnFileBeneath(g_sHmiPath, sPath)) {
            XDPRINT(kPrintErr, u"HMI file '%s' refused: a file of the runtime itself.\n", sPath);
            return XR_ACCESS_DENIED;
        }
        sBase = g_sHmiPath;
        break;
    }
    case XDNUP_FILE_AUTH:
        if (g_sAuthFilePath[0] == 0) return XR_INVALID_PARAM;
        xstrcpy(sPath, OS_PATH_SIZE, g_sAuthFilePath);
        break;
    default:
        return XR_INVALID_PARAM;
    }
    XCHAR* sNew = newstr(sPath);
    if (sNew == nullptr) return XR_NO_MEMORY;
    deletestr(m_DnUpLd.sLocalName);
    m_DnUpLd.sLocalName = sNew;
    m_DnUpLd.sBaseDir = sBase;
    return 0;
}

XSHORT DCmdInterpreter::ReadDnUpLd()
{
    // The output size of a driver-control download stays for the upload that fetches it.
    const XLONG lOutSize = m_DnUpLd.lOutSize;
    m_DnUpLd.FreeStrings();
    m_DnUpLd = DDnUpLdData();
    m_DnUpLd.lOutSize = lOutSize;
    m_DnUpLd.pFileTime = &m_tsDnUpLdFile;
    m_tsDnUpLdFile = 0;
    XLONG n = 0;
    if (ReadRequest(&n, [&](DXdgStream* s) { return m_DnUpLd.DLoad(s); }) != 0) return XR_OS_ERROR;
    m_lDataSize = 0;
    XSHORT r = 0;
    if (XIsError(n))
        r = static_cast<XSHORT>(n);
    else if (n != m_pStream->GetCmdDataSize())
        r = XR_ASSERTION;
    else if (m_nPendingTransfer != 0 || m_nDrvTransfer != 0)
        r = XR_UNEXPECTED_COMMAND;
    else if (m_DnUpLd.lChunkSize < 1 || m_DnUpLd.lChunkSize >= m_pStream->GetStreamSize() / 2 - 256)
        r = XR_RANGE_CHECK;  // a chunk must fit half the stream with room for its header
    if (XIsError(r)) m_DnUpLd.FreeStrings();
    return r;
}

XSHORT DCmdInterpreter::FindTransferDriver()
{
    DBrowser browser(256);
    DItemPtrs ptrs;
    const XSHORT k = browser.FindItemPtrs(&m_DnUpLd.ItemID, &ptrs);
    if (XIsError(k)) return k;
    const _XIODP* pPar = static_cast<const _XIODP*>(ptrs.GetData());
    if (k != DIK_IODRV || pPar == nullptr || pPar->pDriver == nullptr) return XR_INVALID_OBJECT_TYPE;
    m_DnUpLd.pDriver = pPar->pDriver;
    return 0;
}

XSHORT DCmdInterpreter::IntpDownload(const DCmdRow&)
{
    Unlocked unlocked(m_Lock);
    XSHORT r = ReadDnUpLd();
    if (XIsError(r)) return r;
    // The change lock stays taken until the transfer ends; the executives' lock only while
    // they are looked at here (the transfer waits for the client without it). A change of
    // another client under way answers -116 after the change wait.
    r = TakeChangeLock(true);
    if (r != 0) {
        m_DnUpLd.FreeStrings();
        return r;
    }
    XExecsHold hold;
    r = GetChangingResult();
    if (r == 0) {
        switch (m_DnUpLd.nKind) {
        case XDNUP_DOWNLOAD_CONFIG:
            if (g_pActExec != nullptr) g_pActExec->MarkDownloadBegin();
            ReallocAltExec(0, 0);
            // The transfer reads into a new executive of its own, which becomes the
            // alternate one only once it is complete.
            m_DnUpLd.ppExec = &g_pAltExec;
            break;
        case XDNUP_DOWNLOAD_FILE: {
            const bool bUsers = (m_DnUpLd.wFlags & XDNUP_FILE_KIND_MASK) == XDNUP_FILE_AUTH;
            if (bUsers && !MayTransferUsersFile(m_pUser, m_pStream, true)) {
                XDPRINT(kPrintErr, u"%s",
                        u"Download of the users file refused: only from an administrator in an encrypted session.\n");
                r = XR_ACCESS_DENIED;
                break;
            }
            r = PathToTargetPath();
            if (r != 0) break;
            if (bUsers) m_DnUpLd.pfnCheckFile = &CheckUsersFile;
            // The target stays untouched until the transfer succeeded: only check that a new
            // file can be made beside it.
            GFileReplacement probe;
            const bool bMade = m_DnUpLd.sBaseDir != nullptr ? probe.BeginBeneath(m_DnUpLd.sBaseDir, m_DnUpLd.sLocalName)
                                                            : probe.Begin(m_DnUpLd.sLocalName);
            if (!bMade) {
                XDPRINT(kPrintErr, u"IntpDownload(): Cannot create the file '%s'!\n", m_DnUpLd.sLocalName);
                r = XR_FILE_OPEN;
            }
            break;
        }
        case XDNUP_DOWNLOAD_DIR:
            r = XR_NOT_IMPLEMENTED;
            break;
        case XDNUP_DOWNLOAD_IOCTL:
            r = FindTransferDriver();
            if (r == 0) m_nDrvTransfer = XDNUP_DOWNLOAD_IOCTL;
            break;
        default:
            XDPRINT(kPrintErr, u"DCmdInterpreter::IntpDownload() - unknown nDnUpCode = %i\n", m_DnUpLd.nKind);
            r = XR_NOT_IMPLEMENTED;
            break;
        }
    }
    if (XIsError(r) || r != 0) {
        m_DnUpLd.FreeStrings();
        GiveChangeLock();
        return r;
    }
    m_DnUpLd.nKind = static_cast<XSHORT>(m_DnUpLd.nKind | XDNUP_SERVER);
    m_nPendingTransfer = m_DnUpLd.nKind;
    return 0;
}

XSHORT DCmdInterpreter::IntpUpload(const DCmdRow&)
{
    Unlocked unlocked(m_Lock);
    XSHORT r = ReadDnUpLd();
    if (r == XR_UNEXPECTED_COMMAND) m_nDrvTransfer = 0;
    if (XIsError(r)) return r;
    // As in the download: the change lock until the transfer ends.
    r = TakeChangeLock(true);
    if (r != 0) {
        m_DnUpLd.FreeStrings();
        return r;
    }
    XExecsHold hold;
    r = GetChangingResult();
    const XSHORT nKind = static_cast<XSHORT>(m_DnUpLd.nKind | XDNUP_SERVER);
    if (r == 0 && (nKind < (XDNUP_UPLOAD_CONFIG | XDNUP_SERVER) || nKind > (XDNUP_UPLOAD_IOCTL | XDNUP_SERVER)))
        r = XR_NOT_IMPLEMENTED;
    if (r == 0) {
        m_DnUpLd.nKind = nKind;
        switch (nKind) {
        case XDNUP_UPLOAD_CONFIG | XDNUP_SERVER:
            m_DnUpLd.ppExec = &g_pActExec;
            break;
        case XDNUP_UPLOAD_FILE | XDNUP_SERVER:
        case XDNUP_UPLOAD_DIR | XDNUP_SERVER: {
            const bool bUsers = (m_DnUpLd.wFlags & XDNUP_FILE_KIND_MASK) == XDNUP_FILE_AUTH;
            if (bUsers && !MayTransferUsersFile(m_pUser, m_pStream, false)) {
                // The users file holds passwords and private keys.
                XDPRINT(kPrintErr, u"%s",
                        u"Upload of the users file refused: only to an administrator in an encrypted session.\n");
                r = XR_ACCESS_DENIED;
                break;
            }
            r = PathToTargetPath();
            if (r != 0) break;
            if (nKind == (XDNUP_UPLOAD_DIR | XDNUP_SERVER)) break;  // the file hook refuses it
            // The reply carries the file's real time and size.
            _OSDT dt{};
            XLONG lSize = 0;
            if (!DFileStream::GetFileTimeAndSize(m_DnUpLd.sBaseDir, m_DnUpLd.sLocalName, &dt, &lSize)) {
                r = XR_FILE_OPEN;
                break;
            }
            CodeTimeStamp(&m_tsDnUpLdFile, &dt);
            m_DnUpLd.lFileSize = lSize;
            break;
        }
        case XDNUP_UPLOAD_IOCTL | XDNUP_SERVER:
            r = FindTransferDriver();
            break;
        default:
            r = XR_NOT_IMPLEMENTED;
            break;
        }
    }
    if (r == 0) {
        XLONG n = 0;
        r = WriteReply(0, [&](DXdgStream* s) { return n = m_DnUpLd.DSave(s); });
        if (r == 0 && XIsError(n)) r = static_cast<XSHORT>(n);
    }
    if (r != 0) {
        m_DnUpLd.FreeStrings();
        GiveChangeLock();
        return r;
    }
    m_nPendingTransfer = nKind;
    return 0;
}

XSHORT DCmdInterpreter::OnDnUploadFinished()
{
    XSHORT r = 0;
    const XSHORT nKind = m_DnUpLd.nKind;
    if (nKind == (XDNUP_DOWNLOAD_CONFIG | XDNUP_SERVER)) {
        {
            XExecsHold hold;
            if (g_pAltExec != nullptr) g_pAltExec->MarkDownloadEnd(0);
            if ((m_DnUpLd.wFlags & XDNUP_FLAG_SAVE) != 0)
                r = g_pAltExec != nullptr ? g_pAltExec->AutoSave() : XSHORT(XR_ASSERTION);
        }
        // The swap takes the executives' lock itself, after its notice.
        if (r == 0 && (m_DnUpLd.wFlags & XDNUP_FLAG_SWAP) != 0) r = SwapExecs();
        // The archive read cursors are made anew for what is active now.
        if (!XIsError(r) && !ReallocateArcReadStates()) r = XR_NO_MEMORY;
    } else if (nKind >= (XDNUP_UPLOAD_CONFIG | XDNUP_SERVER) && nKind <= (XDNUP_UPLOAD_IOCTL | XDNUP_SERVER)) {
        r = m_pStream->GetErrorCode();
    }
    m_DnUpLd.FreeStrings();
    GiveChangeLock();
    return r;
}
