#include "users/GUser.h"

#include <new>

#include "crypto/RSA.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

// Code units every password comparison walks through, whatever the passwords' lengths, so
// that its time tells nothing about where two passwords differ or how long they are.
constexpr XLONG kPasswordCompareUnits = 256;

// Equality of two terminated texts in a time that depends on neither text up to
// kPasswordCompareUnits units. Once a text has ended its pointer stays on its terminator.
bool ConstantTimeEqual(const XCHAR* a, const XCHAR* b)
{
    XDWORD dwDiff = 0;
    XDWORD dwOpen = 1;  // 1 while either text has units left
    for (XLONG i = 0; i < kPasswordCompareUnits || dwOpen != 0; ++i) {
        const XDWORD ua = *a;
        const XDWORD ub = *b;
        dwDiff |= ua ^ ub;
        const XDWORD dwMoreA = (ua | (0u - ua)) >> 31;  // 1 when ua != 0 (ua < 2^16)
        const XDWORD dwMoreB = (ub | (0u - ub)) >> 31;
        a += dwMoreA;
        b += dwMoreB;
        dwOpen = dwMoreA | dwMoreB;
    }
    return dwDiff == 0;
}

}  // namespace

GUser::GUser(const XCHAR* sName) : m_sName(nullptr), m_sPassword(nullptr), m_dwRights(0), m_pKey(nullptr)
{
    if (sName != nullptr && sName[0] != 0) m_sName = newstr(sName);
}

GUser::GUser(const GUser& other)
    : m_sName(newstr(other.m_sName)), m_sPassword(newstr(other.m_sPassword)), m_dwRights(other.m_dwRights),
      m_pKey(nullptr)
{
}

GUser::~GUser()
{
    deletestr(m_sName);
    FreePassword();
    delete m_pKey;
}

void GUser::FreePassword()
{
    if (m_sPassword != nullptr) {
        XWipe(m_sPassword, sizeof(XCHAR) * static_cast<size_t>(xstrlen(m_sPassword)));
        deletestr(m_sPassword);
        m_sPassword = nullptr;
    }
}

XSHORT GUser::SetUserName(const XCHAR* sName)
{
    deletestr(m_sName);
    m_sName = newstr(sName);
    return (sName != nullptr && m_sName == nullptr) ? XR_NO_MEMORY : XR_OK;
}

XSHORT GUser::SetPassword(const XCHAR* sPassword)
{
    FreePassword();
    m_sPassword = newstr(sPassword);
    return (sPassword != nullptr && m_sPassword == nullptr) ? XR_NO_MEMORY : XR_OK;
}

bool GUser::NamesEqual(const XCHAR* s1, const XCHAR* s2)
{
    if (s1 == nullptr || s2 == nullptr) return false;
    while (*s1 != 0 && *s1 == *s2) {
        ++s1;
        ++s2;
    }
    return *s1 == *s2;
}

bool GUser::PasswordMatch(const GUser* pOther) const
{
    if (pOther == nullptr || !NamesEqual(m_sName, pOther->m_sName)) return false;
    if (((m_dwRights | pOther->m_dwRights) & XRIGHT_NO_PASSWORD) != 0) return false;
    if (m_sPassword == nullptr || pOther->m_sPassword == nullptr)
        return m_sPassword == nullptr && pOther->m_sPassword == nullptr;
    return ConstantTimeEqual(m_sPassword, pOther->m_sPassword);
}

XLONG GUser::GetStreamSize(bool bLoginForm) const
{
    // An absent password travels as the empty text: two bytes either way.
    XLONG lSize = GMemStream::GetShortStringSize(m_sName) + GMemStream::GetShortStringSize(m_sPassword);
    if (!bLoginForm) {
        lSize += 4;
        if ((m_dwRights & XRIGHT_HAS_KEY) != 0 && m_pKey != nullptr) lSize += m_pKey->GetStreamSize(true);
    }
    return lSize;
}

XLONG GUser::XSave(GMemStream* pStream, bool bLoginForm)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    XLONG lCount = pStream->WriteShortString(m_sName);
    lCount += pStream->WriteShortString(m_sPassword != nullptr ? m_sPassword : u"");
    if (!bLoginForm) {
        if (m_pKey == nullptr) m_dwRights &= ~XRIGHT_HAS_KEY;
        lCount += pStream->WriteXDW(&m_dwRights);
        if ((m_dwRights & XRIGHT_HAS_KEY) != 0) {
            const XSHORT nKey = m_pKey->XSave(pStream, true);
            if (nKey < 0) return XIsError(pStream->GetErrorCode()) ? pStream->GetErrorCode() : nKey;
            lCount += nKey;
        }
    }
    return pStream->Return(lCount);
}

XLONG GUser::XLoad(GMemStream* pStream, bool bLoginForm)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    XCHAR* sName = nullptr;
    XCHAR* sPassword = nullptr;
    // The user name of a login is a name from a client: one that holds a NUL is refused (-106)
    // instead of being taken for the name before it.
    bool bNul = false;
    XLONG lCount = bLoginForm ? pStream->ReadShortName(&sName, &bNul) : pStream->ReadShortString(&sName);
    lCount += pStream->ReadShortString(&sPassword);
    deletestr(m_sName);
    m_sName = sName;
    FreePassword();
    m_sPassword = sPassword;
    if (XIsError(pStream->GetErrorCode()) || bLoginForm) {
        const XLONG r = pStream->Return(lCount);
        return XIsError(r) || !bNul ? r : XLONG(XR_INVALID_PARAM);
    }

    XDWORD dwRights = 0;
    lCount += pStream->ReadXDW(&dwRights);
    if (XIsError(pStream->GetErrorCode())) return pStream->GetErrorCode();
    m_dwRights = dwRights;
    delete m_pKey;
    m_pKey = nullptr;
    if ((dwRights & XRIGHT_HAS_KEY) != 0) {
        m_pKey = new (std::nothrow) RSA(USER_KEY_MODULUS, USER_KEY_TYPE);
        if (m_pKey == nullptr) {
            m_dwRights &= ~XRIGHT_HAS_KEY;
            pStream->SetErrorCode(XR_NO_MEMORY);
            return XR_NO_MEMORY;
        }
        const XSHORT nKey = m_pKey->XLoad(pStream);
        XLONG lResult = nKey;
        if (nKey >= 0 && XIsError(pStream->GetErrorCode())) lResult = pStream->GetErrorCode();
        // Only a public key of exactly the user key's size and type is a user key.
        else if (nKey >= 0 && (nKey != m_pKey->GetStreamSize(true) ||
                               m_pKey->GetCipherType() != (USER_KEY_TYPE | XCIPHER_PUBLIC_ONLY)))
            lResult = XR_INVALID_FORMAT;
        if (lResult < 0) {
            delete m_pKey;
            m_pKey = nullptr;
            m_dwRights &= ~XRIGHT_HAS_KEY;
            return lResult;
        }
        lCount += nKey;
    }
    return pStream->Return(lCount);
}
