/*
 * Decides whether a password check may run now, runs it, and books the outcome. Attempt turns name
 * and address into fixed-size keys, asks the tables' gates how long to wait, then either returns
 * that wait or calls the check; a failure goes through ForFailure and CountFailure, a match
 * through Trust. The tables and the trusted names share one mutex, which the public methods
 * working on them take; the private helpers expect it to be held. Records expire by comparison
 * with the caller's clock, so no timer or clean-up pass is needed.
 */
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
    // The detour through the unsigned type keeps a char above 0x7F from being sign-extended: byte
    // 0xE9 becomes 0x00E9, not 0xFFE9. The index stops at 64 at most, which leaves the last of the
    // 65 units for the terminator.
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
    // Stopping at the cap keeps a huge count from overflowing or looping long. From 500 the delays
    // run 500, 1000, 2000, 4000, 8000 and then stay; from 1000 the cap is reached at the fourth
    // failure.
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
    // Read as signed, a turn already past is negative and clamps to 0: next turn 5000 at time 5600
    // gives -600, so no wait.
    const int32_t lLeft = static_cast<int32_t>(e->dwNext - dwNow);
    return std::clamp<XLONG>(lLeft, 0, kMaxDelayMs);
}

XLONG GLoginGuard::UserTurnIn(const Entry* e, XLONG nAddrFailures, uint32_t dwNow)
{
    if (e == nullptr || Quiet(*e, dwNow)) return 0;
    // With 5 failures of the name, an address without failures gets n = 1 and a turn 1000 ms after
    // the last one; an address with 3 failures gets n = 4 and 8000 ms. The turn is recomputed from
    // dwLast because dwNext holds the full delay.
    const XLONG n = std::min(e->nFailures, nAddrFailures < 0x7FFFFFFF ? nAddrFailures + 1 : nAddrFailures);
    const int32_t lLeft = static_cast<int32_t>(e->dwLast + static_cast<uint32_t>(UserDelayMs(n)) - dwNow);
    return std::clamp<XLONG>(lLeft, 0, kMaxDelayMs);
}

bool GLoginGuard::CountFailure(Entry* e, uint32_t dwNow, XLONG (*pfnDelay)(XLONG))
{
    // Must be evaluated before dwLast is overwritten, since afterwards the record would look as if
    // it were in a burst.
    const bool bBurst = Quiet(*e, dwNow);
    if (bBurst) e->nFailures = 0;
    e->bUsed = true;
    if (e->nFailures < 0x7FFFFFFF) ++e->nFailures;
    e->dwLast = dwNow;
    e->dwNext = dwNow + static_cast<uint32_t>(pfnDelay(e->nFailures));
    return bBurst;
}

GLoginGuard::Entry* GLoginGuard::Table::Find(const char16_t* sKey) const
{
    for (int i = 0; i < nSize; ++i)
        if (pEntries[i].bUsed && SameKey(pEntries[i].aKey, sKey)) return &pEntries[i];
    return nullptr;
}

const GLoginGuard::Entry* GLoginGuard::Table::Gate(const char16_t* sKey, uint32_t dwNow) const
{
    // A key's own record wins even when it is quiet, so a known key is not held back by the
    // overflow's burst.
    const Entry* pOwn = Find(sKey);
    if (pOwn != nullptr) return pOwn;
    // Without a record of its own, a key waits with the newcomers while they are in a burst.
    return Quiet(overflow, dwNow) ? nullptr : &overflow;
}

GLoginGuard::Entry* GLoginGuard::Table::ForFailure(const char16_t* sKey, uint32_t dwNow)
{
    if (Entry* e = Find(sKey)) return e;
    // A free entry, else the one quiet longest (with bEvictInBurst: the one that failed
    // longest ago), else the overflow.
    Entry* pTake = nullptr;
    uint32_t dwQuietest = 0;
    for (int i = 0; i < nSize; ++i) {
        Entry& e = pEntries[i];
        if (!e.bUsed) {
            pTake = &e;
            break;
        }
        // The null test lets the first candidate in even at distance 0; after that a strictly
        // greater distance is needed, so the lower index wins a tie.
        if ((bEvictInBurst || Quiet(e, dwNow)) && (pTake == nullptr || dwNow - e.dwLast > dwQuietest)) {
            pTake = &e;
            dwQuietest = dwNow - e.dwLast;
        }
    }
    if (pTake == nullptr) return &overflow;
    *pTake = Entry{};
    // The entry stays unused until CountFailure marks it, so the caller must count the failure
    // under the same lock. Being unused it also reads as quiet, which makes that failure the start
    // of a burst.
    std::copy(sKey, sKey + kKeyChars + 1, pTake->aKey);
    return pTake;
}

// Quiet records still count here: they keep their entry until a newcomer takes it or the table is
// cleared.
int GLoginGuard::Table::Used() const
{
    return static_cast<int>(std::count_if(pEntries, pEntries + nSize, [](const Entry& e) { return e.bUsed; }));
}

void GLoginGuard::Table::Clear()
{
    std::fill(pEntries, pEntries + nSize, Entry{});
    overflow = Entry{};
}

GLoginGuard::Result GLoginGuard::Attempt(const XCHAR* sUser, bool bKnown, const char* sAddr, uint32_t dwNow,
                                         XLONG nConnFailures, const std::function<bool()>& check)
{
    char16_t aUser[kKeyChars + 1];
    char16_t aAddr[kKeyChars + 1];
    MakeKey(aUser, sUser);
    MakeKey(aAddr, sAddr);
    Table& names = bKnown ? m_Known : m_Unknown;
    Result res;
    std::lock_guard<std::mutex> g(m_Lock);
    const Entry* pAddrGate = m_Addrs.Gate(aAddr, dwNow);
    const Entry* pUserGate = names.Gate(aUser, dwNow);
    if (pUserGate != nullptr && !Quiet(*pUserGate, dwNow)) {
        // The name has failed: from an address it is trusted on it waits for the address's
        // turn alone, elsewhere for the name's too.
        if (IsTrusted(aUser, aAddr)) {
            res.lWaitMs = TurnIn(pAddrGate, dwNow);
        } else {
            // A quiet address counts as having no failures, since its old count stays in the
            // record until its next failure resets it.
            const XLONG nAddr = pAddrGate != nullptr && !Quiet(*pAddrGate, dwNow) ? pAddrGate->nFailures : 0;
            res.lWaitMs = std::max(UserTurnIn(pUserGate, nAddr, dwNow), TurnIn(pAddrGate, dwNow));
        }
    }
    if (res.lWaitMs > 0) return res;
    // The mutex is not recursive, so the check must not call back into this guard's locking
    // methods. If it throws, the lock is released and nothing is recorded.
    res.bMatch = check();
    if (res.bMatch) {
        // A match leaves the failure records untouched; the name's burst ends by quiet time, not
        // by a successful login.
        Trust(aUser, aAddr);
        return res;
    }
    Entry* pUser = names.ForFailure(aUser, dwNow);
    Entry* pAddr = m_Addrs.ForFailure(aAddr, dwNow);
    res.bUserBurst = CountFailure(pUser, dwNow, &UserDelayMs);
    res.bAddrBurst = CountFailure(pAddr, dwNow, &AddrDelayMs);
    res.nUserFailures = pUser->nFailures;
    res.nAddrFailures = pAddr->nFailures;
    const XLONG nConn = nConnFailures < 0x7FFFFFFF ? nConnFailures + 1 : nConnFailures;
    // For example, a connection's third failure that is the name's first and the address's second
    // gives the largest of 2000, 1000 and 1000 ms, so 2000.
    res.lDelayMs = std::max({ConnDelayMs(nConn), UserDelayMs(pUser->nFailures), AddrDelayMs(pAddr->nFailures)});
    return res;
}

const GLoginGuard::TrustedName* GLoginGuard::FindName(const char16_t* sUser) const
{
    for (const TrustedName& n : m_aTrusted)
        if (n.bUsed && SameKey(n.aUser, sUser)) return &n;
    return nullptr;
}

// Takes no lock itself because Attempt calls it with the mutex held; outside callers go through
// Trusted.
bool GLoginGuard::IsTrusted(const char16_t* sUser, const char16_t* sAddr) const
{
    const TrustedName* pName = FindName(sUser);
    if (pName == nullptr) return false;
    for (const TrustedAddr& a : pName->aAddrs)
        if (a.bUsed && SameKey(a.aAddr, sAddr)) return true;
    return false;
}

namespace {

// The place for key in places of a bounded set (its own, a free one, else the one whose stamp
// is oldest, stamps compared as distances from dwNow), emptied unless it is key's own; the
// caller stamps it.
template <typename T, size_t N, typename KeyOf>
T& PlaceFor(T (&places)[N], const char16_t* sKey, uint32_t dwNow, KeyOf keyOf)
{
    T* pFree = nullptr;
    T* pOldest = &places[0];
    for (T& p : places) {
        if (p.bUsed && SameKey(keyOf(p), sKey)) return p;
        if (!p.bUsed && pFree == nullptr) pFree = &p;
        // Here dwNow is a login number, not a time. At login 10, stamps 3 and 7 lie 7 and 3 back,
        // so the place stamped 3 gives way. The result matters just when no place is free.
        if (dwNow - p.dwStamp > dwNow - pOldest->dwStamp) pOldest = &p;
    }
    T& take = pFree != nullptr ? *pFree : *pOldest;
    // For a name this also empties its address list, so a newcomer does not inherit the trusted
    // addresses of the name it displaces.
    take = T{};
    std::copy(sKey, sKey + GLoginGuard::kKeyChars + 1, keyOf(take));
    take.bUsed = true;
    return take;
}

}  // namespace

void GLoginGuard::Trust(const char16_t* sUser, const char16_t* sAddr)
{
    const uint32_t dwStamp = m_dwLogins++;
    TrustedName& name = PlaceFor(m_aTrusted, sUser, dwStamp, [](auto& n) { return n.aUser; });
    // A repeated login renews both stamps, which moves the name and the address to the back of the
    // order in which places are given up.
    name.dwStamp = dwStamp;
    PlaceFor(name.aAddrs, sAddr, dwStamp, [](auto& a) { return a.aAddr; }).dwStamp = dwStamp;
}

void GLoginGuard::Clear()
{
    std::lock_guard<std::mutex> g(m_Lock);
    for (Table* t : {&m_Known, &m_Unknown, &m_Addrs})
        t->Clear();
    for (TrustedName& n : m_aTrusted)
        n = TrustedName{};
    m_dwLogins = 0;
}

bool GLoginGuard::Trusted(const XCHAR* sUser, const char* sAddr) const
{
    char16_t aUser[kKeyChars + 1];
    char16_t aAddr[kKeyChars + 1];
    MakeKey(aUser, sUser);
    MakeKey(aAddr, sAddr);
    std::lock_guard<std::mutex> g(m_Lock);
    return IsTrusted(aUser, aAddr);
}

int GLoginGuard::TrustedPairs() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    int n = 0;
    for (const TrustedName& name : m_aTrusted)
        if (name.bUsed)
            n += static_cast<int>(std::count_if(std::begin(name.aAddrs), std::end(name.aAddrs),
                                                [](const TrustedAddr& a) { return a.bUsed; }));
    return n;
}

int GLoginGuard::TrustedNames() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return static_cast<int>(std::count_if(std::begin(m_aTrusted), std::end(m_aTrusted), [](const TrustedName& n) { return n.bUsed; }));
}

XLONG GLoginGuard::AddrFailures(const char* sAddr, uint32_t dwNow) const
{
    char16_t aAddr[kKeyChars + 1];
    MakeKey(aAddr, sAddr);
    std::lock_guard<std::mutex> g(m_Lock);
    // Find looks at the address's own record alone, so failures counted in the overflow record do
    // not show up here.
    const Entry* e = m_Addrs.Find(aAddr);
    return e != nullptr && !Quiet(*e, dwNow) ? e->nFailures : 0;
}

int GLoginGuard::UserRecords(bool bKnown) const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return (bKnown ? m_Known : m_Unknown).Used();
}

int GLoginGuard::AddrRecords() const
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Addrs.Used();
}
