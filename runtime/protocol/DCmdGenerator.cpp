// The client library of the diagnostic protocol: command generator and its session commands.
#include "protocol/DCmdGenerator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/AES.h"
#include "crypto/RSA.h"
#include "crypto/XRandom.h"
#include "items/DItemID.h"
#include "protocol/DCmdIntp.h"
#include "users/GUser.h"

namespace {

// Wait limit handed to Reset, RdLock and WrLock throughout; a lock that is not obtained ends the
// method with XR_OS_ERROR.
constexpr XLONG kLockMs = 1;

// Maps a key exchange code to the key size given to RSA, for example 14 to 128. Zero means the
// code has no RSA exchange: Init then skips any reply payload, and SetCryptKey refuses to run.
int ModulusOf(XDWORD dwKeyX) { return dwKeyX == 13 ? 64 : dwKeyX == 14 ? 128 : dwKeyX == 15 ? 256 : 0; }

}  // namespace

// Nothing is thrown when an allocation here fails; m_bConstructed turns false instead. Check
// IsConstructedOK before issuing commands, because the command methods use m_pStream directly.
DCmdGenerator::DCmdGenerator(DCmdIntpBase* pIntp, DXdgProtocol* pProtocol)
    : DCmdGenBase(pIntp, pProtocol)
{
    // The base class has already set m_bConstructed to false for a null transport, so it is set
    // again from the result of this allocation.
    if (m_pProtocol == nullptr) {
        m_pProtocol = new (std::nothrow) DCopyProtocol(this);
        m_bConstructed = m_pProtocol != nullptr;
    }
    if (m_bConstructed) {
        m_pStream = new (std::nothrow) DXdgStream(nullptr, kStreamSize, -1);
        // The stream object can exist without having the requested size; that counts as a failed
        // construction too.
        if (m_pStream != nullptr && m_pStream->GetStreamSize() != kStreamSize) {
            delete m_pStream;
            m_pStream = nullptr;
        }
        m_bConstructed = m_pStream != nullptr;
    }
}

// The base destructor frees the transport afterwards. The interpreter and the client key are not
// deleted, so they stay with the caller.
DCmdGenerator::~DCmdGenerator()
{
    delete m_pStream;
    delete m_pServerKey;
}

// Expects a complete command in m_pStream. The interpreter carries it out and brings the reply
// back; only the reply header is consumed here, so the payload of m_RepHdr.lSize bytes is next to
// be read by the calling method. The return value tells about the exchange, *pnResult about the
// command, so callers test both.
XSHORT DCmdGenerator::Command(XSHORT* pnResult)
{
    *pnResult = XR_ASSERTION;
    if (m_pIntp == nullptr || m_pStream == nullptr) return XR_ASSERTION;
    XSHORT nCmd = 0;
    XSHORT r = m_pIntp->WaitForCommand(&nCmd);
    if (XIsError(r)) return r;
    if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
    XLONG n = m_pStream->Read_CMD_HDR(&m_RepHdr);
    m_pStream->RdUnlock();
    // A short header counts as underflow, but a negative count is itself an error code and
    // replaces it.
    XSHORT nRes = n == XDG_HDR_SIZE ? XSHORT(0) : XSHORT(XR_STREAM_UNDERFLOW);
    if (n < 0) nRes = static_cast<XSHORT>(n);
    *pnResult = XIsError(nRes) ? XSHORT(XR_ASSERTION) : m_RepHdr.nInfo;
    return nRes;
}

XLONG DCmdGenerator::GetReplyRoom() const
{
    // A ring of n bytes holds n - 1.
    XLONG l = m_pStream != nullptr ? m_pStream->GetStreamSize() - 1 - XDG_HDR_SIZE : 0;
    const DXdgStream* pRelay = m_pIntp != nullptr ? m_pIntp->GetStream() : nullptr;
    // The smaller limit wins: a relay stream of 4096 bytes, for instance, allows at most 4095.
    // Without an interpreter or relay stream only the generator stream counts.
    if (pRelay != nullptr) l = std::min(l, pRelay->GetStreamSize() - 1);
    return std::max<XLONG>(l, 0);
}

// Appends at the current position, so the caller resets the stream first.
XSHORT DCmdGenerator::WriteCmdHdr(XWORD wCode, XDWORD dwSize)
{
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    _XDGCH h{wCode, 0, static_cast<XLONG>(dwSize)};
    XLONG n = m_pStream->Write_CMD_HDR(&h);
    m_pStream->WrUnlock();
    return n == XDG_HDR_SIZE ? XSHORT(0) : XSHORT(XR_STREAM_OVERFLOW);
}

// The commands leave most stream calls unchecked and rely on the stream's error code, which is
// read here. A success result is turned into XR_ASSERTION when the exchange failed, while an error
// reported by the runtime is kept.
XSHORT DCmdGenerator::Finish(XSHORT* pnResult, XSHORT nRes)
{
    const XERROR e = m_pStream->GetErrorCode();
    if (XIsError(e)) {
        if (!XIsError(*pnResult)) *pnResult = XR_ASSERTION;
        return e;
    }
    if (XIsError(nRes) && !XIsError(*pnResult)) *pnResult = XR_ASSERTION;
    return nRes;
}

XSHORT DCmdGenerator::Simple(XSHORT* pnResult, XWORD wCode)
{
    *pnResult = XR_ASSERTION;
    // Drops whatever an earlier, possibly aborted, exchange left in the stream, which would
    // otherwise be taken for part of this one.
    m_pStream->Reset(kLockMs);
    XSHORT r = WriteCmdHdr(wCode, 0);
    if (XIsError(r)) return r;
    r = Command(pnResult);
    if (XIsError(r) || XIsError(*pnResult)) return r;
    // An unexpected payload is read and discarded rather than treated as an error.
    if (m_RepHdr.lSize > 0) {
        if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
        m_pStream->ReadDummy(m_RepHdr.lSize);
        m_pStream->RdUnlock();
    }
    return Finish(pnResult, r);
}

// Opens a session: sends the client's parameters and optional key, then keeps the server key from
// the reply for SetCryptKey. pClientKey is stored without being copied or owned, so it must
// outlive its use by SetCryptKey.
XSHORT DCmdGenerator::Init(XSHORT* pnResult, XSHORT nClientType, XSHORT nPriorIndex, XLONG lStreamSize,
                           XDWORD dwCryptFlags, XDWORD dwKeyTimeLimit, DBlockCipher* pClientKey)
{
    *pnResult = XR_ASSERTION;
    _CI ci{static_cast<XWORD>(nClientType), static_cast<XWORD>(nPriorIndex),
           static_cast<XDWORD>(lStreamSize), dwCryptFlags, dwKeyTimeLimit};
    m_pStream->Reset(kLockMs);
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    // The size and the XSave below take the same flag, so the length in the header matches the
    // bytes written.
    const XLONG lKey = pClientKey != nullptr ? pClientKey->GetStreamSize(true) : 0;
    _XDGCH h{XDG_CMD_INIT, 0, XDG_INIT_SIZE + lKey};
    m_pStream->Write_CMD_HDR(&h);
    m_pStream->Write_CMD_INIT(&ci);
    if (pClientKey != nullptr) pClientKey->XSave(m_pStream, true);
    m_pStream->WrUnlock();
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();

    // State of the previous session goes before the exchange: the old server key is freed and the
    // relay's cipher removed, so that the init command does not travel under an old session key.
    delete m_pServerKey;
    m_pServerKey = nullptr;
    m_dwCryptFlags = dwCryptFlags;
    m_pClientKey = pClientKey;
    if (m_pIntp->GetStream() != nullptr) m_pIntp->GetStream()->SetCryptObject(nullptr, 0);
    m_pIntp->ReInit();

    XSHORT r = Command(pnResult);
    if (XIsError(r) || XIsError(*pnResult) || m_RepHdr.lSize <= 0) return r;
    const int nMod = ModulusOf(XdgKeyXCode(dwCryptFlags));
    if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
    if (nMod != 0) {
        m_pServerKey = new (std::nothrow) RSA(nMod, static_cast<int>(XdgKeyXCode(dwCryptFlags)));
        if (m_pServerKey == nullptr) {
            m_pStream->RdUnlock();
            *pnResult = XR_ASSERTION;
            return XR_NO_MEMORY;
        }
        XSHORT n = m_pServerKey->XLoad(m_pStream);
        // The key must load completely and account for the whole payload. Otherwise it is deleted,
        // so m_pServerKey is either null or a fully loaded key.
        if (n != m_pServerKey->GetStreamSize(true) || n != m_RepHdr.lSize) {
            m_pStream->RdUnlock();
            delete m_pServerKey;
            m_pServerKey = nullptr;
            *pnResult = XR_ASSERTION;
            return XR_ASSERTION;
        }
    } else {
        m_pStream->ReadDummy(m_RepHdr.lSize);
    }
    m_pStream->RdUnlock();
    return Finish(pnResult, r);
}

XSHORT DCmdGenerator::Exit(XSHORT* pnResult)
{
    XSHORT r = Simple(pnResult, XDG_CMD_EXIT);
    // Done after the exchange, so the exit command still uses the session's cipher, and done even
    // when that exchange failed.
    if (m_pIntp->GetStream() != nullptr) m_pIntp->GetStream()->SetCryptObject(nullptr, 0);
    delete m_pServerKey;
    m_pServerKey = nullptr;
    return r;
}

XSHORT DCmdGenerator::Idle(XSHORT* pnResult) { return Simple(pnResult, XDG_CMD_IDLE); }

// Creates a session key and IV, sends both encrypted with the server key, and switches the relay
// to the new cipher once the runtime has accepted them. Needs an earlier Init that stored the
// crypt flags and received a server key.
XSHORT DCmdGenerator::SetCryptKey(XSHORT* pnResult)
{
    *pnResult = XR_ASSERTION;
    const XDWORD dwCipher = XdgCipherCode(m_dwCryptFlags);
    const XDWORD dwKeyX = XdgKeyXCode(m_dwCryptFlags);
    const bool bDouble = (m_dwCryptFlags & XDG_CRYPT_DOUBLE) != 0;
    // Cipher code 1 selects a 16-byte AES key and code 2 a 32-byte one; other codes are refused
    // before anything is sent.
    if (dwCipher != 1 && dwCipher != 2) return XR_ASSERTION;
    if (ModulusOf(dwKeyX) == 0 || m_pServerKey == nullptr) return XR_ASSERTION;
    if (bDouble && m_pClientKey == nullptr) return XR_ASSERTION;

    AES* pCipher = new (std::nothrow) AES(dwCipher == 1 ? 16 : 32, XCIPHER_AES);
    if (pCipher == nullptr) return XR_ASSERTION;
    const int M = m_pServerKey->GetBlockSize(0);
    const int p = m_pServerKey->GetBlockSize(1);
    const int nForm = pCipher->GetStreamSize(false);
    if (nForm > p) {  // the key form must fit one RSA input block
        delete pCipher;
        return XR_ASSERTION;
    }
    // The zero fill matters: RSA takes whole input blocks, and the key form and the 16 IV bytes
    // may be shorter than one.
    XBYTE key[2 * RSA::kMaxKeyBytes] = {};
    XBYTE iv[RSA::kMaxKeyBytes] = {};
    XBYTE outK[2 * RSA::kMaxKeyBytes] = {};
    XBYTE outV[2 * RSA::kMaxKeyBytes] = {};
    XBYTE mid[2 * RSA::kMaxKeyBytes] = {};
    GetRandomBytes(iv, 16);
    XSHORT r = pCipher->GenerateKey();
    if (!XIsError(r)) {
        GMemStream ks(nullptr, 272);
        pCipher->XSave(&ks, false);
        if (ks.Read(key, nForm) != nForm) r = XR_ASSERTION;
    }
    // Encrypts one input block into pOut. In double mode the client key is applied first, and its
    // result, too long for one input block, is split at p: the first p bytes go to pOut, the rest
    // to pOut + M.
    auto seal = [&](const XBYTE* pIn, XBYTE* pOut) -> XSHORT {
        if (!bDouble) return m_pServerKey->Encrypt(pIn, pOut);
        // With XDG_CRYPT_DOUBLE the key passed to Init must be an RSA object, as this cast
        // assumes.
        RSA* pClient = static_cast<RSA*>(m_pClientKey);
        pClient->SetReversed(1);
        std::memset(mid, 0, sizeof mid);
        XSHORT s = pClient->Decrypt(pIn, mid);
        pClient->SetReversed(0);
        if (s < 0) return s;
        s = m_pServerKey->Encrypt(mid + p, pOut + M);
        if (s < 0) return s;
        return m_pServerKey->Encrypt(mid, pOut);
    };
    if (!XIsError(r)) {
        XSHORT s = seal(key, outK);
        if (s >= 0) s = seal(iv, outV);
        if (s < 0) r = s;
    }
    // With M = 128, key and IV take 128 bytes each, 256 in all; in double mode 256 each, 512 in
    // all.
    const XLONG nBlock = bDouble ? 2 * M : M;
    if (!XIsError(r)) {
        m_pStream->Reset(kLockMs);
        if (!m_pStream->WrLock(kLockMs)) {
            r = XR_OS_ERROR;
        } else {
            _XDGCH h{XDG_CMD_CRYPT_KEY, 0, 2 * nBlock};
            m_pStream->Write_CMD_HDR(&h);
            m_pStream->Write(outK, nBlock);
            m_pStream->Write(outV, nBlock);
            m_pStream->WrUnlock();
            r = Command(pnResult);
        }
    }
    // The plain key is no longer needed on any path; the IV is kept until the relay has received
    // it.
    XWipe(key, sizeof key);
    XWipe(mid, sizeof mid);
    if (XIsError(r) || XIsError(*pnResult)) {
        delete pCipher;
        XWipe(iv, sizeof iv);
        if (XIsError(r) && !XIsError(*pnResult)) *pnResult = XR_ASSERTION;
        return r;
    }
    if (XIsError(m_pStream->GetErrorCode())) {
        delete pCipher;
        XWipe(iv, sizeof iv);
        return Finish(pnResult, r);
    }
    // Installed only now because the command and its reply still had to pass under the previous
    // setting. pCipher is not deleted on this path, since the relay goes on using it.
    DXdgStream* pRelay = m_pIntp->GetStream();
    pRelay->SetIV(iv, 16);
    pRelay->SetCryptObject(pCipher, 0);
    XWipe(iv, sizeof iv);
    return r;
}

XSHORT DCmdGenerator::Login(XSHORT* pnResult, const XCHAR* sUser, const XCHAR* sPassword)
{
    *pnResult = XR_ASSERTION;
    GUser u(sUser);
    if (XIsError(u.SetPassword(sPassword))) return XR_NO_MEMORY;
    m_pStream->Reset(kLockMs);
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    _XDGCH h{XDG_CMD_LOGIN, 0, u.GetStreamSize(true)};
    m_pStream->Write_CMD_HDR(&h);
    u.XSave(m_pStream, true);
    m_pStream->WrUnlock();
    // Checked before the exchange, so a user record that was not written completely is not sent.
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    XSHORT r = Command(pnResult);
    if (XIsError(r) || XIsError(*pnResult)) return r;
    return Finish(pnResult, r);
}

XSHORT DCmdGenerator::GetVersion(XSHORT* pnResult, const DItemID& id, _XV* pVersion, _XDD* pDevDescr)
{
    *pnResult = XR_ASSERTION;
    m_pStream->Reset(kLockMs);
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    _XDGCH h{XDG_CMD_GET_VERSION, 0, id.GetStreamSize()};
    m_pStream->Write_CMD_HDR(&h);
    id.DSave(m_pStream);
    m_pStream->WrUnlock();
    XSHORT r = Command(pnResult);
    if (XIsError(r) || XIsError(*pnResult)) return r;
    const bool bRuntime = id.IsEmpty();
    // An empty identifier asks for the runtime itself, whose reply must hold both records; other
    // identifiers bring the version alone. Any other length is rejected before reading.
    if (m_RepHdr.lSize != RPL_GET_VERSION_SIZE + (bRuntime ? RPL_DEV_DESCR_SIZE : 0)) {
        *pnResult = XR_ASSERTION;
        return XR_ASSERTION;
    }
    if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
    _XV v{};
    _XDD d{};
    DLoad_RPL_GET_VERSION(m_pStream, &v);
    if (bRuntime) DLoad_RPL_DEV_DESCR(m_pStream, &d);
    m_pStream->RdUnlock();
    // Both output pointers are optional, and *pDevDescr stays untouched for a module. They are
    // filled before Finish looks at the stream's error, so use them only when the method succeeds.
    if (pVersion != nullptr) *pVersion = v;
    if (pDevDescr != nullptr && bRuntime) *pDevDescr = d;
    return Finish(pnResult, r);
}

XSHORT DCmdGenerator::GetPrintFlags(XSHORT* pnResult, XDWORD* pdwFlags)
{
    *pnResult = XR_ASSERTION;
    m_pStream->Reset(kLockMs);
    XSHORT r = WriteCmdHdr(XDG_CMD_GET_PRINT_FLAGS, 0);
    if (XIsError(r)) return r;
    r = Command(pnResult);
    if (XIsError(r) || XIsError(*pnResult)) return r;
    if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
    XDWORD dw = 0;
    m_pStream->ReadXDW(&dw);
    m_pStream->RdUnlock();
    if (pdwFlags != nullptr) *pdwFlags = dw;
    return Finish(pnResult, r);
}

XSHORT DCmdGenerator::SetPrintFlags(XSHORT* pnResult, XDWORD dwFlags, XWORD wSave)
{
    *pnResult = XR_ASSERTION;
    m_pStream->Reset(kLockMs);
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    // The payload is 6 bytes: four for the flags and two for wSave.
    _XDGCH h{XDG_CMD_SET_PRINT_FLAGS, 0, 6};
    m_pStream->Write_CMD_HDR(&h);
    const _QSPF q{dwFlags, wSave};
    DSave_CMD_SET_PRINT_FLAGS(m_pStream, &q);
    m_pStream->WrUnlock();
    XSHORT r = Command(pnResult);
    if (XIsError(r) || XIsError(*pnResult)) return r;
    return Finish(pnResult, r);
}
