#include "users/GLoginGuard.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace {

// The key of a name or an address: at most kKeyChars code units, null as empty.
template <typename C>
void MakeKey(char16_t* pKey, const C* s)
{
    int i = 0;
    for (; s != nullptr && s[i] != 0 && i < GLoginGuard::kKeyChars; ++i)
        pKey[i] = static_cast<char16_t>(static_cast<std::make_unsigned_t<C>>(s[i]));
    pKey[i] = 0;
}

bool SameKey(const char16_t* a, const char16_t* b)
{
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

}  // namespace

XLONG GLoginGuard::Doubled(XLONG lFirst, XLONG nFailures)
{
    XLONG lMs = lFirst;
    for (XLONG i = 1; i < nFailures && lMs < kMaxDelayMs; ++i)
        lMs *= 2;
    return std::min(lMs, kMaxDelayMs);
}

// Quiet: unused, or no failure for kQuietMs (a time before the last failure can only come
// from a wrap of the counter long after it).
bool GLoginGuard::Quiet(const Entry& e, uint32_t dwNow)
{
    const int32_t lSince = static_cast<int32_t>(dwNow - e.dwLast);
    return !e.bUsed || lSince >= kQuietMs || lSince < 0;
}

XLONG GLoginGuard::TurnIn(const Entry* e, uint32_t dwNow)
{
    if (e == nullptr || Quiet(*e, dwNow)) return 0;
    const int32_t lLeft = static_cast<int32_t>(e->dwNext - dwNow);
    return std::clamp<XLONG>(lLeft, 0, kMaxDelayMs);
}

XLONG GLoginGuard::UserTurnIn(const Entry* e, XLONG nAddrFailures, uint32_t dwNow)
{
    if (e == nullptr || Quiet(*e, dwNow)) return 0;
    const XLONG n = std::min(e->nFailures, nAddrFailures < 0x7FFFFFFF ? nAddrFailures + 1 : nAddrFailures);
    const int32_t lLeft = static_cast<int32_t>(e->dwLast + static_cast<uint32_t>(UserDelayMs(n)) - dwNow);
    return std::clamp<XLONG>(lLeft, 0, kMaxDelayMs);
}

bool GLoginGuard::CountFailure(Entry* e, uint32_t dwNow, XLONG (*pfnDelay)(XLONG))
{
    const bool bBurst = Quiet(*e, dwNow);
    if (bBurst) e->nFailures = 0;
    e->bUsed = true;
    if (e->nFailures < 0x7FFFFFFF) ++e->nFailures;
    e->dwLast = dwNow;
    e->dwNext = dwNow + static_cast<uint32_t>(pfnDelay(e->nFailures));
    return bBurst;
}

GLoginGuard::Entry* GLoginGuard::Table::Find(const char16_t* sKey)
{
    for (Entry& e : aEntries)
        if (e.bUsed && SameKey(e.aKey, sKey)) return &e;
    return nullptr;
}

const GLoginGuard::Entry* GLoginGuard::Table::Find(const char16_t* sKey) const
{
    for (const Entry& e : aEntries)
        if (e.bUsed && SameKey(e.aKey, sKey)) return &e;
    return nullptr;
}

const GLoginGuard::Entry* GLoginGuard::Table::Gate(const char16_t* sKey, uint32_t dwNow)
{
    const Entry* pOwn = Find(sKey);
    if (pOwn != nullptr) return pOwn;
    // Without a record of its own, a key waits with the newcomers while they are in a burst.
    return Quiet(overflow, dwNow) ? nullptr : &overflow;
}

GLoginGuard::Entry* GLoginGuard::Table::ForFailure(const char16_t* sKey, uint32_t dwNow)
{
    if (Entry* e = Find(sKey)) return e;
    // A free entry, else the one quiet longest, else the overflow.
    Entry* pTake = nullptr;
    uint32_t dwQuietest = 0;
    for (Entry& e : aEntries) {
        if (!e.bUsed) {
            pTake = &e;
            break;
        }
        if (Quiet(e, dwNow) && (pTake == nullptr || dwNow - e.dwLast > dwQuietest)) {
            pTake = &e;
            dwQuietest = dwNow - e.dwLast;
        }
    }
    if (pTake == nullptr) return &overflow;
    *pTake = Entry{};
    std::copy(sKey, sKey + kKeyChars + 1, pTake->aKey);
    return pTake;
}

int GLoginGuard::Table::Used() const
{
    return static_cast<int>(std::count_if(std::begin(aEntries), std::end(aEntries), [](const Entry& e) { return e.bUsed; }));
}

GLoginGuard::Result GLoginGuard::Attempt(const XCHAR* sUser, const char* sAddr, uint32_t dwNow, XLONG nConnFailures,
                                         const std::function<bool()>& check)
{
    char16_t aUser[kKeyChars + 1];
    char16_t aAddr[kKeyChars + 1];
    MakeKey(aUser, sUser);
    MakeKey(aAddr, sAddr);
    Result res;
    std::lock_guard<std::mutex> g(m_Lock);
    const Entry* pAddrGate = m_Addrs.Gate(aAddr, dwNow);
    const Entry* pUserGate = m_Users.Gate(aUser, dwNow);
    const XLONG nAddr = pAddrGate != nullptr && !Quiet(*pAddrGate, dwNow) ? pAddrGate->nFailures : 0;
    const bool bUserFailed = pUserGate != nullptr && !Quiet(*pUserGate, dwNow);
    if (FindPair(aUser, aAddr) >= 0) {
        // Its owner's own address: the name's turn is not waited for, nor the address's while
        // the name has not failed.
        res.lWaitMs = bUserFailed ? TurnIn(pAddrGate, dwNow) : 0;
    } else {
        const XLONG lUser = UserTurnIn(pUserGate, nAddr, dwNow);
        res.lWaitMs = std::max(lUser, TurnIn(pAddrGate, dwNow));
        res.bHeldBack = res.lWaitMs > 0 && bUserFailed;
    }
    if (res.lWaitMs > 0) return res;
    res.bMatch = check();
    if (res.bMatch) {
        Trust(aUser, aAddr);
        return res;
    }
    Entry* pUser = m_Users.ForFailure(aUser, dwNow);
    Entry* pAddr = m_Addrs.ForFailure(aAddr, dwNow);
    res.bUserBurst = CountFailure(pUser, dwNow, &UserDelayMs);
    res.bAddrBurst = CountFailure(pAddr, dwNow, &AddrDelayMs);
    res.nUserFailures = pUser->nFailures;
    res.nAddrFailures = pAddr->nFailures;
    const XLONG nConn = nConnFailures < 0x7FFFFFFF ? nConnFailures + 1 : nConnFailures;
    res.lDelayMs = std::max({ConnDelayMs(nConn), UserDelayMs(pUser->nFailures), AddrDelayMs(pAddr->nFailures)});
    return res;
}

int GLoginGuard::FindPair(const char16_t* sUser, const char16_t* sAddr) const
{
    for (int i = 0; i < kTrustedPairs; ++i) {
        const Pair& p = m_aPairs[i];
        if (p.bUsed && SameKey(p.aUser, sUser) && SameKey(p.aAddr, sAddr)) return i;
    }
    return -1;
}

void GLoginGuard::Trust(const char16_t* sUser, const char16_t* sAddr)
{
    const int nFound = FindPair(sUser, sAddr);
    Pair* pTake = nFound >= 0 ? &m_aPairs[nFound] : nullptr;
    // A free place, else the pair that logged in longest ago (stamps compared as distances).
    for (Pair& p : m_aPairs) {
        if (pTake != nullptr) break;
        if (!p.bUsed) pTake = &p;
    }
    if (pTake == nullptr) {
        pTake = &m_aPairs[0];
        for (Pair& p : m_aPairs)
            if (static_cast<int32_t>(p.dwStamp - pTake->dwStamp) < 0) pTake = &p;
    }
    if (!pTake->bUsed) {
        std::copy(sUser, sUser + kKeyChars + 1, pTake->aUser);
        std::copy(sAddr, sAddr + kKeyChars + 1, pTake->aAddr);
    } else if (!SameKey(pTake->aUser, sUser) || !SameKey(pTake->aAddr, sAddr)) {
        *pTake = Pair{};
        std::copy(sUser, sUser + kKeyChars + 1, pTake->aUser);
        std::copy(sAddr, sAddr + kKeyChars + 1, pTake->aAddr);
    }
    pTake->bUsed = true;
    pTake->dwStamp = m_dwLogins++;
}

void GLoginGuard::Clear()
{
    std::lock_guard<std::mutex> g(m_Lock);
    for (Table* t : {&m_Users, &m_Addrs}) {
        for (Entry& e : t->aEntries)
            e = Entry{};
        t->overflow = Entry{};
    }
    for (Pair& p : m_aPairs)
        p = Pair{};
    m_dwLogins = 0;
}

bool GLoginGuard::Trusted(const XCHAR* sUser, const char* sAddr) const
{
    char16_t aUser[kKeyChars + 1];
    char16_t aAddr[kKeyChars + 1];
    MakeKey(aUser, sUser);
    MakeKey(aAddr, sAddr);
    std::lock_guard<std::mutex> g(m_Lock);
    return FindPair(aUser, aAddr) >= 0;
}

int GLoginGuard::TrustedPairs() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return static_cast<int>(std::count_if(std::begin(m_aPairs), std::end(m_aPairs), [](const Pair& p) { return p.bUsed; }));
}

XLONG GLoginGuard::AddrFailures(const char* sAddr, uint32_t dwNow) const
{
    char16_t aAddr[kKeyChars + 1];
    MakeKey(aAddr, sAddr);
    std::lock_guard<std::mutex> g(m_Lock);
    const Entry* e = m_Addrs.Find(aAddr);
    return e != nullptr && !Quiet(*e, dwNow) ? e->nFailures : 0;
}

int GLoginGuard::UserRecords() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Users.Used();
}

int GLoginGuard::AddrRecords() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Addrs.Used();
}
