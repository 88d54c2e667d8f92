/*
 * Keeps a table of users, a table of RSA private keys and one fixed AES key, and writes or
 * restores them together as one stream record. Slots in both tables are free when null, and
 * searches, inserts and deletes rely on that. XLoad reads fields in the order XSave writes them,
 * so a change to one needs the same change in the other. The single instance hangs on g_pAuth,
 * which InitGAuth must fill before use and ExitGAuth clears.
 */
#include "users/GAuth.h"

#include <new>

#include "crypto/AES.h"
#include "crypto/RSA.h"
#include "platform/XPrint.h"
#include "streams/GMemStream.h"

GAuth* g_pAuth = nullptr;

namespace {

// Print masks of the users object's messages.
constexpr XDWORD kPrintTrace = 0x80;
constexpr XDWORD kPrintVersion = 0x10;

// Key length of the fixed key object by its type byte (0 when the type has no fixed key).
XLONG FixKeyLength(XBYTE bType)
{
    return bType == XCIPHER_AES ? 16 : bType == XCIPHER_AES_FIX ? 32 : 0;
}

// Modulus size of an RSA private key by its key type (0 for any other type).
int ModulusSize(XWORD wType)
{
    switch (wType) {
    case XCIPHER_RSA_64: return 64;
    case XCIPHER_RSA_128: return 128;
    case XCIPHER_RSA_256: return 256;
    default: return 0;
    }
}

// Result of a nested key load: its byte count, or the stream's error, or the key's own error;
// -311 when the record was not exactly nExpected bytes or left another type code than wType.
XLONG CheckKeyLoad(GMemStream* pStream, XSHORT nResult, DBlockCipher* pKey, XSHORT nExpected, XWORD wType)
{
    // The stream's error goes first, since a failed read can also show up as a wrong count and
    // would hide the real cause.
    if (XIsError(pStream->GetErrorCode())) return pStream->GetErrorCode();
    if (nResult < 0) return nResult;
    if (nResult != nExpected || pKey->GetCipherType() != wType) return XR_INVALID_FORMAT;
    return nResult;
}

}  // namespace

GAuth::GAuth() : m_nUserCount(0), m_pFixKey(nullptr), m_dwMode(XAUTH_DEFAULT_MODE)
{
    for (auto& p : m_apPrivateKey) p = nullptr;
    for (auto& p : m_apUser) p = nullptr;
    // A constructor returns no status, so a failed allocation just leaves m_pFixKey null.
    // InitGAuth tests for that.
    m_pFixKey = new (std::nothrow) AES(32, XCIPHER_AES_FIX);
}

GAuth::~GAuth()
{
    DeleteKeysAndUsers();
    delete m_pFixKey;
    m_pFixKey = nullptr;
    m_dwMode = 0;
}

void GAuth::DeleteKeysAndUsers()
{
    for (int i = KEY_SLOTS - 1; i >= 0; --i) {
        delete m_apPrivateKey[i];
        m_apPrivateKey[i] = nullptr;
    }
    for (auto& p : m_apUser) {
        delete p;
        p = nullptr;
    }
    m_nUserCount = 0;
}

DBlockCipher* GAuth::GetPrivateKey(XWORD wType)
{
    for (auto* p : m_apPrivateKey)
        if (p != nullptr && p->GetCipherType() == wType) return p;
    return nullptr;
}

// Holds at most one key per type: an existing key of this type is regenerated in place, otherwise
// a new one takes the highest free slot. The key is stored before it is generated, so it stays in
// the table even when GenerateKey returns an error.
XSHORT GAuth::CreatePrivateKey(XWORD wType)
{
    for (int i = KEY_SLOTS - 1; i >= 0; --i)
        if (m_apPrivateKey[i] != nullptr && m_apPrivateKey[i]->GetCipherType() == wType)
            return m_apPrivateKey[i]->GenerateKey();
    int nSlot = KEY_SLOTS - 1;
    while (nSlot >= 0 && m_apPrivateKey[nSlot] != nullptr) --nSlot;
    // Tested before the type, so a full table gives XR_RANGE_CHECK even for an unsupported type.
    if (nSlot < 0) return XR_RANGE_CHECK;
    const int nModulus = ModulusSize(wType);
    if (nModulus == 0) return XR_INVALID_PARAM;
    RSA* pKey = new (std::nothrow) RSA(nModulus, wType);
    if (pKey == nullptr) return XR_NO_MEMORY;
    m_apPrivateKey[nSlot] = pKey;
    return pKey->GenerateKey();
}

// Stores a copy, so the caller keeps ownership of pUser. Names are not compared with those in the
// table; with duplicates, GetUser and DeleteUser act on the one in the lowest slot.
XSHORT GAuth::AddUser(const GUser* pUser)
{
    if (pUser == nullptr) return XR_INVALID_PARAM;
    int nSlot = 0;
    while (nSlot < MAX_USERS && m_apUser[nSlot] != nullptr) ++nSlot;
    if (nSlot == MAX_USERS) return XR_NO_MEMORY;
    GUser* pCopy = new (std::nothrow) GUser(*pUser);
    if (pCopy == nullptr) return XR_NO_MEMORY;
    // A copy whose strings could not be made is no copy.
    if ((pUser->m_sName != nullptr && pCopy->m_sName == nullptr) ||
        (pUser->m_sPassword != nullptr && pCopy->m_sPassword == nullptr)) {
        delete pCopy;
        return XR_NO_MEMORY;
    }
    m_apUser[nSlot] = pCopy;
    // The first user switches login mode on, and DeleteUser switches it off again with the last
    // one.
    if (m_nUserCount == 0) m_dwMode |= XAUTH_MODE_LOGIN;
    ++m_nUserCount;
    return XR_OK;
}

XSHORT GAuth::DeleteUser(const XCHAR* sName)
{
    for (auto& p : m_apUser) {
        if (p != nullptr && GUser::NamesEqual(p->GetName(), sName)) {
            delete p;
            p = nullptr;
            if (--m_nUserCount <= 0) {
                m_nUserCount = 0;
                m_dwMode &= ~XAUTH_MODE_LOGIN;
            }
            return XR_OK;
        }
    }
    return XR_INVALID_PARAM;
}

// A user found in the table stays owned by the table. One created here is not entered in it, so
// DeleteKeysAndUsers will not free it and m_nUserCount does not change. A null result means no
// match with creation not allowed, or no memory.
GUser* GAuth::GetUser(const XCHAR* sName, bool bCreate)
{
    for (auto* p : m_apUser)
        if (p != nullptr && GUser::NamesEqual(p->GetName(), sName)) return p;
    if (!bCreate || (m_dwMode & XAUTH_MODE_TEMP_USERS) == 0) return nullptr;
    GUser* pTemp = new (std::nothrow) GUser(sName);
    if (pTemp != nullptr) pTemp->AddRights(XRIGHT_NO_PASSWORD | XRIGHT_TEMPORARY);
    return pTemp;
}

XLONG GAuth::XSave(GMemStream* pStream)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    XDPRINT(kPrintTrace, u"%s", u"GAuth::XSave\n");
    XLONG lCount = 0;
    const XSHORT aVersion[8] = {g_xvRuntime.nMajor, g_xvRuntime.nMinor, g_xvRuntime.nRelease,
                                g_xvRuntime.nBuild, g_xvRuntime.nYear,  g_xvRuntime.nMonth,
                                g_xvRuntime.nDay,   g_xvRuntime.nTarget};
    for (const XSHORT& n : aVersion) lCount += pStream->WriteXS(&n);
    lCount += pStream->WriteXDW(&m_dwMode);
    // The first byte is the key type, with 0 meaning that no fixed key record follows.
    const XBYTE aFixType[4] = {
        static_cast<XBYTE>(m_pFixKey != nullptr ? (m_pFixKey->GetCipherType() & 0xFF) : 0), 0, 0, 0};
    lCount += pStream->Write(aFixType, 4);
    // One byte per slot, slot 0 lowest: a key in slot 2 has its type in bits 16 to 23. A zero byte
    // marks an empty slot, which has no record below.
    XDWORD dwTypes = 0;
    for (int i = 0; i < KEY_SLOTS; ++i)
        if (m_apPrivateKey[i] != nullptr)
            dwTypes |= static_cast<XDWORD>(m_apPrivateKey[i]->GetCipherType() & RSA::kKeyTypeMask) << (8 * i);
    lCount += pStream->WriteXDW(&dwTypes);

    if (m_pFixKey != nullptr) {
        const XSHORT n = m_pFixKey->XSave(pStream, false);
        if (n < 0) return XIsError(pStream->GetErrorCode()) ? pStream->GetErrorCode() : n;
        lCount += n;
    }
    for (auto* pKey : m_apPrivateKey) {
        if (pKey == nullptr) continue;
        const XSHORT n = pKey->XSave(pStream, false);
        if (n < 0) return XIsError(pStream->GetErrorCode()) ? pStream->GetErrorCode() : n;
        lCount += n;
    }

    // XLoad reads exactly this many user records, so m_nUserCount must equal the number of
    // occupied slots.
    lCount += pStream->WriteXS(&m_nUserCount);
    for (auto* pUser : m_apUser) {
        if (pUser == nullptr) continue;
        const XLONG n = pUser->XSave(pStream, false);
        if (n < 0) return n;
        lCount += n;
    }
    return pStream->Return(lCount);
}

XLONG GAuth::XLoad(GMemStream* pStream)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    XDPRINT(kPrintTrace, u"%s", u"GAuth::XLoad\n");
    XSHORT aVersion[8] = {0};
    XLONG lCount = 0;
    for (XSHORT& n : aVersion) lCount += pStream->ReadXS(&n);
    if (XIsError(pStream->GetErrorCode())) return pStream->GetErrorCode();
    // Just the major and minor numbers must match; the other six are read to move past them.
    if (aVersion[0] != g_xvRuntime.nMajor || aVersion[1] != g_xvRuntime.nMinor) {
        XDPRINT(kPrintVersion, u"GAuth::XLoad verfile=%i.%i, verloc=%i.%i\n", static_cast<XLONG>(aVersion[0]),
                static_cast<XLONG>(aVersion[1]), static_cast<XLONG>(g_xvRuntime.nMajor),
                static_cast<XLONG>(g_xvRuntime.nMinor));
        pStream->SetErrorCode(XR_INVALID_VERSION);
        return XR_INVALID_VERSION;
    }

    // The file's users and keys replace whatever the object held.
    XDWORD dwMode = 0;
    // Read into a local so that a failure up to this point leaves the object unchanged. Once the
    // tables are emptied below, an error leaves only what was loaded so far.
    lCount += pStream->ReadXDW(&dwMode);
    if (XIsError(pStream->GetErrorCode())) return pStream->GetErrorCode();
    DeleteKeysAndUsers();
    m_dwMode = dwMode;
    XBYTE aFixType[4] = {0};
    if (pStream->Read(aFixType, 4) == 4) lCount += 4;
    XDWORD dwTypes = 0;
    lCount += pStream->ReadXDW(&dwTypes);
    if (XIsError(pStream->GetErrorCode())) return pStream->GetErrorCode();

    delete m_pFixKey;
    m_pFixKey = nullptr;
    if (aFixType[0] != 0) {
        const XLONG lKeyLength = FixKeyLength(aFixType[0]);
        if (lKeyLength == 0) return XR_INPUT_ERROR;
        AES* pFix = new (std::nothrow) AES(lKeyLength, aFixType[0]);
        if (pFix == nullptr) {
            pStream->SetErrorCode(XR_NO_MEMORY);
            return XR_NO_MEMORY;
        }
        m_pFixKey = pFix;
        const XLONG n = CheckKeyLoad(pStream, pFix->XLoad(pStream), pFix, pFix->GetStreamSize(false), aFixType[0]);
        if (n < 0) {
            delete m_pFixKey;
            m_pFixKey = nullptr;
            return n;
        }
        lCount += n;
    }

    for (int i = 0; i < KEY_SLOTS; ++i) {
        // Undoes the packing in XSave, so a key returns to the slot it was saved from: type byte 3
        // goes to slot 3.
        const XWORD wType = static_cast<XWORD>((dwTypes >> (8 * i)) & 0xFF);
        if (wType == 0) continue;
        const int nModulus = ModulusSize(wType);
        if (nModulus == 0) return XR_INPUT_ERROR;
        RSA* pKey = new (std::nothrow) RSA(nModulus, wType);
        if (pKey == nullptr) {
            pStream->SetErrorCode(XR_NO_MEMORY);
            return XR_NO_MEMORY;
        }
        const XLONG n = CheckKeyLoad(pStream, pKey->XLoad(pStream), pKey, pKey->GetStreamSize(false), wType);
        if (n < 0) {
            delete pKey;
            return n;
        }
        // Entered only after a complete load, so the error path above can delete the key without
        // leaving a dangling slot.
        m_apPrivateKey[i] = pKey;
        lCount += n;
    }

    XSHORT nUsers = 0;
    lCount += pStream->ReadXS(&nUsers);
    if (XIsError(pStream->GetErrorCode())) return pStream->GetErrorCode();
    // Checked before the loop because the count comes from the stream and indexes m_apUser.
    if (nUsers < 0 || nUsers > MAX_USERS) {
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return XR_INVALID_FORMAT;
    }
    for (int i = 0; i < nUsers; ++i) {
        GUser* pUser = new (std::nothrow) GUser(nullptr);
        if (pUser == nullptr) {
            pStream->SetErrorCode(XR_NO_MEMORY);
            return XR_NO_MEMORY;
        }
        const XLONG n = pUser->XLoad(pStream, false);
        if (n < 0) {
            delete pUser;
            return n;
        }
        // Users are packed from slot 0, unlike keys: users saved from slots 0 and 2 come back in 0
        // and 1, in the same order.
        m_apUser[i] = pUser;
        // Counted one at a time from the zero set by DeleteKeysAndUsers, so the count stays right
        // if a later record fails.
        ++m_nUserCount;
        lCount += n;
    }
    return pStream->Return(lCount);
}

// Calling it again discards the current object with its users and keys. An object without its
// fixed key counts as a failure and is dropped, so after XR_OK g_pAuth and its fixed key are both
// present.
XRESULT InitGAuth(void)
{
    delete g_pAuth;
    g_pAuth = new (std::nothrow) GAuth();
    if (g_pAuth != nullptr && g_pAuth->GetFixKey() == nullptr) {
        delete g_pAuth;
        g_pAuth = nullptr;
    }
    return g_pAuth != nullptr ? XR_OK : XR_NO_MEMORY;
}

void ExitGAuth(void)
{
    delete g_pAuth;
    g_pAuth = nullptr;
}
