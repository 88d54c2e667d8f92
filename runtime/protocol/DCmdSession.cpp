// Session handlers of the interpreter: init, exit, idle, key exchange, login, version,
// registry placeholder and print flags.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "crypto/AES.h"
#include "crypto/RSA.h"
#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "items/DBrowser.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "registry/GRegistry.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace {

// Longest init payload after the record: the public form of the largest RSA key.
constexpr XLONG kMaxInitExtra = 1024;
constexpr XDWORD kPrintWarn = 0x200;
// Waits of a login (its answer's delay, its turn) look every kLoginSliceMs whether the
// connection is being ended, and whether the turn has come. A login waits at most
// kLoginTurnMaxMs for its turn; one that has not come by then is answered -102, untried.
constexpr XLONG kLoginSliceMs = 50;
constexpr XLONG kLoginTurnMaxMs = GLoginGuard::kMaxDelayMs;
// Characters of a user name that a log line shows.
constexpr int kLoggedName = 64;

std::atomic<DCmdInterpreter::PFN_LOGIN_DELAY> s_pfnLoginDelay{nullptr};

// Failed logins of every connection, per user name and per peer address.
GLoginGuard& LoginGuard()
{
    static GLoginGuard s_guard;
    return s_guard;
}

XDWORD AuthMode() { return g_pAuth != nullptr ? g_pAuth->GetMode() : XAUTH_DEFAULT_MODE; }

DBlockCipher* PrivateKey(XDWORD dwKeyX)
{
    return g_pAuth != nullptr ? g_pAuth->GetPrivateKey(static_cast<XWORD>(dwKeyX)) : nullptr;
}

int ModulusOf(XDWORD dwKeyX) { return dwKeyX == 13 ? 64 : dwKeyX == 14 ? 128 : dwKeyX == 15 ? 256 : 0; }
int KeyLengthOf(XDWORD dwCipher) { return dwCipher == 1 ? 16 : dwCipher == 2 ? 32 : 0; }

// The mode allows what the init record asks for, and the session key fits the RSA block.
bool ModeAllows(XDWORD dwMode, const _CI& ci)
{
    const XDWORD c = XdgCipherCode(ci.dwCryptFlags);
    const XDWORD k = XdgKeyXCode(ci.dwCryptFlags);
    if (c >= 32 || (dwMode & (1u << c)) == 0) return false;
    if (k >= 32 || (dwMode & (1u << k)) == 0) return false;
    if ((dwMode & XAUTH_MODE_KEY_LIMIT) != 0 && ci.dwKeyTimeLimit == 0) return false;
    if ((dwMode & XAUTH_MODE_KEY_600S) != 0 && ci.dwKeyTimeLimit > 600) return false;
    const int nKey = KeyLengthOf(c);
    const int nMod = ModulusOf(k);
    if (nKey != 0 && nMod != 0 && nKey + 4 > nMod / 2) return false;
    return true;
}

}  // namespace

XSHORT DCmdInterpreter::IntpInit(const DCmdRow&)
{
    if (m_lDataSize < XDG_INIT_SIZE) return XR_ASSERTION;
    _CI ci{};
    XBYTE aExtra[kMaxInitExtra];
    XLONG lExtra = m_lDataSize - XDG_INIT_SIZE;
    XLONG n = 0;
    XSHORT nRes = ReadRequest(&n, [&](DXdgStream* s) -> XLONG {
        if (s->Read_CMD_INIT(&ci) != XDG_INIT_SIZE) return XR_ASSERTION;
        if (lExtra > kMaxInitExtra) {
            s->ReadDummy(lExtra);
            lExtra = 0;
        } else if (lExtra > 0 && s->Read(aExtra, lExtra) != lExtra) {
            return XR_ASSERTION;
        }
        return 0;
    });
    if (nRes != 0) return nRes;
    if (n != 0) return XR_ASSERTION;
    delete m_pClientKey;
    m_pClientKey = nullptr;
    const int nMod = ModulusOf(XdgKeyXCode(ci.dwCryptFlags));
    if (lExtra > 0 && nMod != 0) {
        m_pClientKey = new (std::nothrow) RSA(nMod, XCIPHER_RSA_64);
        GMemStream ks(nullptr, lExtra + 1);
        if (m_pClientKey != nullptr && ks.Write(aExtra, lExtra) == lExtra) {
            m_pClientKey->SetReversed(1);
            m_pClientKey->XLoad(&ks);
        }
    }

    if (ci.wPriorIndex <= 31 && static_cast<XSHORT>(ci.wClientType) == m_nClientType) {
        nRes = InitStream(static_cast<XLONG>(std::min<XDWORD>(ci.dwStreamSize, 0x7FFFFFFF)));
        if (nRes == 0 && m_pCmdGen != nullptr) m_pCmdGen->SetWorkTaskPriority(ci.wPriorIndex);
    } else {
        nRes = XR_INVALID_PARAM;
    }
    if (nRes == XR_COMM_INITIALIZED) return nRes;

    if (!ModeAllows(AuthMode(), ci)) {
        // Nothing of the refused request is kept; the connection may only exit.
        m_dwCryptFlags = 0;
        m_bModeRefused = true;
        return XR_ACCESS_DENIED;
    }
    m_dwCryptFlags = ci.dwCryptFlags;
    m_dwKeyTimeLimit = ci.dwKeyTimeLimit;
    if (XIsError(nRes)) return nRes;

    DBlockCipher* pKey = PrivateKey(XdgKeyXCode(ci.dwCryptFlags));
    if (pKey == nullptr || ci.dwCryptFlags == 0) return nRes;
    XSHORT nSaved = 0;
    nRes = WriteReply(0, [&](DXdgStream* s) -> XLONG {
        nSaved = pKey->XSave(s, true);
        return nSaved;
    });
    return XIsError(nSaved) ? nSaved : nRes;
}

XSHORT DCmdInterpreter::IntpExit(const DCmdRow&)
{
    return m_lDataSize == 0 ? XSHORT(XR_COMM_FINISHED) : XSHORT(XR_ASSERTION);
}

XSHORT DCmdInterpreter::IntpIdle(const DCmdRow&) { return m_lDataSize == 0 ? XSHORT(0) : XSHORT(XR_ASSERTION); }

XSHORT DCmdInterpreter::IntpCryptKey(const DCmdRow&)
{
    const XDWORD dwKeyX = XdgKeyXCode(m_dwCryptFlags);
    DBlockCipher* pPriv = PrivateKey(dwKeyX);
    if (pPriv == nullptr) return XR_ASSERTION;
    const int n = pPriv->GetBlockSize(0);
    const int p = pPriv->GetBlockSize(1);
    const bool bDouble = (m_dwCryptFlags & XDG_CRYPT_DOUBLE) != 0;
    const int nBlock = bDouble ? 2 * n : n;
    XBYTE K[2 * RSA::kMaxKeyBytes] = {};
    XBYTE V[2 * RSA::kMaxKeyBytes] = {};
    XBYTE T[2 * RSA::kMaxKeyBytes] = {};
    if (n <= 0 || n > RSA::kMaxKeyBytes || m_lDataSize != 2 * nBlock) return XR_ASSERTION;
    XLONG lRead = 0;
    const XSHORT nLock = ReadRequest(&lRead, [&](DXdgStream* s) {
        const XLONG k = s->Read(K, nBlock);
        return k + s->Read(V, nBlock);
    });
    if (nLock != 0) return nLock;
    if (lRead != m_lDataSize) return XR_ASSERTION;
    if (ModulusOf(dwKeyX) == 0) return XR_ASSERTION;

    auto fail = [&](XSHORT r) {
        XWipe(K, sizeof K);
        XWipe(V, sizeof V);
        XWipe(T, sizeof T);
        return r;
    };
    // Opens one (or, for the double exchange, two) RSA blocks of B in place.
    auto open = [&](XBYTE* B) -> XSHORT {
        std::memset(T, 0, sizeof T);
        XSHORT r = pPriv->Decrypt(B, T);
        if (r < 0) return r;
        if (bDouble) {
            r = pPriv->Decrypt(B + n, T + p);
            if (r < 0) return r;
            // The client's key must have the server key's modulus size.
            if (m_pClientKey == nullptr || std::max(m_pClientKey->GetBlockSize(0), m_pClientKey->GetBlockSize(1)) != n)
                return XR_ASSERTION;
            std::memset(B, 0, 2 * RSA::kMaxKeyBytes);
            r = m_pClientKey->Encrypt(T, B);
            return r < 0 ? r : XSHORT(0);
        }
        std::memset(B, 0, 2 * RSA::kMaxKeyBytes);
        std::memcpy(B, T, static_cast<size_t>(p));
        return 0;
    };
    XSHORT r = open(K);
    if (r == 0) r = open(V);
    if (r != 0) return fail(r);
    const int nPlain = p;

    const int nKeyLen = KeyLengthOf(XdgCipherCode(m_dwCryptFlags));
    DBlockCipher* pOld = m_pStream->GetCryptObject();
    if (nKeyLen == 0 || nKeyLen + 4 > nPlain) return fail(XR_ASSERTION);
    AES* pNew = nullptr;
    if (pOld == nullptr) {
        pNew = new (std::nothrow) AES(nKeyLen, XCIPHER_AES);
        if (pNew == nullptr) return fail(XR_NO_MEMORY);
    }
    DBlockCipher* pCipher = pOld != nullptr ? pOld : pNew;
    const int nForm = pCipher->GetStreamSize(false);
    for (int i = 16; i < nPlain; ++i)
        if (V[i] != 0) r = XR_INVALID_FORMAT;
    for (int i = nForm; i < nPlain; ++i)
        if (K[i] != 0) r = XR_INVALID_FORMAT;
    if (r != 0) {
        delete pNew;
        return fail(r);
    }

    m_pStream->SetRepError(0);
    m_pStream->SetRepDataSize(0);
    const XSHORT nSent = m_pStream->SendReply();
    if (pNew != nullptr) m_pStream->SetCryptObject(pNew, 1);
    if (nSent == 0) {
        GMemStream ks(nullptr, nForm + 1);
        ks.Write(K, nForm);
        if (pCipher->XLoad(&ks) == nForm) {
            m_pStream->SetIV(V, 16);
            m_dKeyTime = Now();
            m_bKeyTime = true;
        }
    }
    fail(0);
    return XR_NO_TRANSACTION;
}

XSHORT DCmdInterpreter::IntpLogin(const DCmdRow&)
{
    GUser login(nullptr);
    XLONG n = 0;
    const XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return login.XLoad(s, true); });
    if (r != 0) return r;
    if (n < 0) return static_cast<XSHORT>(n);
    if (n != m_lDataSize) return XR_ASSERTION;
    Logout();
    // The peer as log lines name it, and its address alone (without the port) as the key of
    // its failures.
    char sPeer[64] = "?";
    const DXdgProtocol* pPeer = m_pCmdGen != nullptr ? m_pCmdGen->GetCmdSrcProtocol() : nullptr;
    if (pPeer != nullptr) pPeer->GetPeerText(sPeer, sizeof sPeer);
    char sAddr[sizeof sPeer];
    std::memcpy(sAddr, sPeer, sizeof sAddr);
    if (pPeer != nullptr && pPeer->GetProtocolType() == 3) {
        if (char* pColon = std::strrchr(sAddr, ':')) *pColon = 0;
    }
    const auto check = [&]() {
        GUser* pFound = g_pAuth != nullptr ? g_pAuth->GetUser(login.GetName(), true) : nullptr;
        const bool bMatch = pFound != nullptr && pFound->PasswordMatch(&login);
        // The session keeps a copy of its user: a change of the users object never leaves it
        // pointing at a user that is gone.
        if (bMatch) m_pUser = new (std::nothrow) GUser(*pFound);
        if (pFound != nullptr && (pFound->GetRights() & XRIGHT_TEMPORARY) != 0) delete pFound;
        return bMatch;
    };
    // Names in the users file are throttled apart from names that are not.
    const bool bKnown = g_pAuth != nullptr && g_pAuth->GetUser(login.GetName(), false) != nullptr;
    // The attempt waits for the turn of its user name and of its address, without the lock.
    GLoginGuard::Result res;
    for (XLONG lWaited = 0;; lWaited += kLoginSliceMs) {
        res = LoginGuard().Attempt(login.GetName(), bKnown, sAddr, XTimerMsCounter(Now()), m_nLoginFailures,
                                   check);
        if (res.lWaitMs == 0) break;
        if (lWaited >= kLoginTurnMaxMs || !LoginWait(std::min(res.lWaitMs, kLoginSliceMs))) return XR_TIMEOUT;
    }
    if (res.bMatch) return m_pUser != nullptr ? XSHORT(0) : XSHORT(XR_NO_MEMORY);
    FailedLogin(login.GetName(), sPeer, sAddr, res);
    return XR_ACCESS_DENIED;
}

XLONG DCmdInterpreter::LoginDelayMs(XLONG nFailures) { return GLoginGuard::ConnDelayMs(nFailures); }

DCmdInterpreter::PFN_LOGIN_DELAY DCmdInterpreter::SetLoginDelayHook(PFN_LOGIN_DELAY pfn)
{
    return s_pfnLoginDelay.exchange(pfn);
}

void DCmdInterpreter::ResetLoginGuard() { LoginGuard().Clear(); }

XLONG DCmdInterpreter::AddrLoginFailures(const char* sAddr)
{
    return LoginGuard().AddrFailures(sAddr, XTimerMsCounter(Now()));
}

void DCmdInterpreter::FailedLogin(const XCHAR* sName, const char* sPeer, const char* sAddr,
                                  const GLoginGuard::Result& res)
{
    if (m_nLoginFailures < 0x7FFFFFFF) ++m_nLoginFailures;
    // The name comes from the client: control characters are not written to the log.
    XCHAR sShown[kLoggedName + 1] = {};
    for (int i = 0; sName != nullptr && sName[i] != 0 && i < kLoggedName; ++i)
        sShown[i] = (sName[i] < 0x20 || sName[i] == 0x7F) ? u'?' : sName[i];
    XDPRINT(kPrintWarn,
            u"Login of user '%s' from %hs failed (failure %i of the connection, %i of the user, %i of the address; "
            u"answered in %i ms)\n",
            sShown, sPeer, m_nLoginFailures, res.nUserFailures, res.nAddrFailures, res.lDelayMs);
    const XLONG lQuietS = GLoginGuard::kQuietMs / 1000;
    if (res.bUserBurst)
        XDPRINT(kPrintWarn,
                u"Throttling logins of user '%s': each attempt waits its turn, %i to %i ms after a failure, "
                u"until %i s pass without one\n",
                sShown, GLoginGuard::UserDelayMs(1), GLoginGuard::kMaxDelayMs, lQuietS);
    if (res.bAddrBurst)
        XDPRINT(kPrintWarn,
                u"Throttling logins from %hs: each attempt waits its turn, %i to %i ms after a failure, "
                u"until %i s pass without one\n",
                sAddr, GLoginGuard::AddrDelayMs(1), GLoginGuard::kMaxDelayMs, lQuietS);
    LoginWait(res.lDelayMs);
}

bool DCmdInterpreter::LoginWait(XLONG lMs)
{
    // A change of the executives, whose notice waits for the command in progress, does not
    // wait for a login's waits.
    Unlocked unlocked(m_Lock);
    const PFN_LOGIN_DELAY pfnDelay = s_pfnLoginDelay.load();
    // The connection's work task is asked to end when its slot is deleted.
    const OSTask* pTask = dynamic_cast<const OSTask*>(m_pCmdGen);
    if (pfnDelay != nullptr) {
        pfnDelay(lMs);
        return pTask == nullptr || !pTask->TaskTerminated();
    }
    for (XLONG lLeft = lMs; lLeft > 0; lLeft -= kLoginSliceMs) {
        if (pTask != nullptr && pTask->TaskTerminated()) return false;
        OSTask::Sleep(static_cast<XDWORD>(std::min(lLeft, kLoginSliceMs)));
    }
    return pTask == nullptr || !pTask->TaskTerminated();
}

XSHORT DCmdInterpreter::IntpGetVersion(const DCmdRow&)
{
    DItemID id;
    XLONG lRead = 0;
    const XSHORT r = ReadRequest(&lRead, [&](DXdgStream* s) { return id.DLoad(s); });
    if (r != 0) return r;
    if (lRead != m_lDataSize) return XR_ASSERTION;
    if (id.IsEmpty()) {
        XLONG n = 0;
        const XSHORT nRes = WriteReply(0, [&](DXdgStream* s) {
            n = DSave_RPL_GET_VERSION(s, &g_xvRuntime);
            n += DSave_RPL_DEV_DESCR(s, GetDeviceDescr());
            return n;
        });
        return nRes == 0 && n != RPL_GET_VERSION_SIZE + RPL_DEV_DESCR_SIZE ? XSHORT(XR_ASSERTION) : nRes;
    }
    // A module, or the module that registered a driver's class.
    DExecGuard guard;
    if (!guard.Take(id.IsAlternative() != 0)) return XR_TIMEOUT;
    DItemPtrs ptrs;
    const XSHORT nKind = m_pBrowser->FindItemPtrs(&id, &ptrs);
    if (nKind < 0) return nKind;
    _XV v{};
    XSHORT nModule = -1;
    g_Registry.Lock();
    if (nKind == DIK_MODULE) {
        nModule = static_cast<const _XMRF*>(ptrs.GetData())->nModRef;
    } else if (nKind == DIK_IODRV) {
        const _XIODP* p = static_cast<const _XIODP*>(ptrs.GetData());
        const XSHORT c = p->pDriver != nullptr ? p->pDriver->FindClass(&g_Registry) : XSHORT(-1);
        nModule = c >= 0 ? g_Registry.GetClassModuleIndex(c) : XSHORT(-1);
    }
    const bool bFound = nModule >= 0 && nModule < g_Registry.GetModuleCount();
    if (bFound) g_Registry.GetModuleVersion(nModule, &v);
    g_Registry.Unlock();
    if (!bFound) return XR_INVALID_OBJECT_TYPE;
    return WriteReply(0, [&](DXdgStream* s) { return DSave_RPL_GET_VERSION(s, &v); });
}

// The registry and the symbol search are not served: an authorised client gets -404 (its
// request is not read).
XSHORT DCmdInterpreter::IntpGetRegistry(const DCmdRow&) { return XR_UNKNOWN_COMMAND; }

XSHORT DCmdInterpreter::IntpGetPrintFlags(const DCmdRow& row)
{
    const XSHORT r = CheckEmptyRequest(row);
    if (r != 0) return r;
    const XDWORD dw = GetPrintFlags();
    return WriteReply(0, [&](DXdgStream* s) { return s->WriteXDW(&dw); });
}

XSHORT DCmdInterpreter::IntpSetPrintFlags(const DCmdRow& row)
{
    _QSPF q{};
    XLONG n = 0;
    XSHORT nRes = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_SET_PRINT_FLAGS(s, &q); });
    if (nRes != 0) return nRes;
    // The request's size is not checked: only what it carries.
    nRes = CheckRequest(m_lDataSize, row);
    if (nRes != 0) return nRes;
    const XDWORD dwOld = GetPrintFlags();
    SetPrintFlags(q.dwFlags);
    if (q.wSave == 0) return 0;
    XRESULT r = SavePrintFlags();
    if (XIsError(r)) {
        SetPrintFlags(dwOld);
        return r;
    }
    return 0;
}
