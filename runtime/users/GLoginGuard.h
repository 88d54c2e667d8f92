// Throttle of password guessing: failed logins counted per connection, per user name and per
// peer address.
//
// A failed login makes the next attempt on the same user name, and the next from the same
// peer address, wait their turn: the user's turn comes UserDelayMs(n) after its nth failure,
// the address's AddrDelayMs(n) after its nth. For an attempt from an address with k failures
// of its own, though, the user's turn comes UserDelayMs(min(n, k + 1)) after the user's last
// failure: guessers whose failures drive the user's delay up slow down themselves, not the
// owner typing the right password on an address of his own, who waits UserDelayMs(1) at most.
// Every attempt on a user waits at least UserDelayMs(1) after its last failure, so that a user
// gets at most one guess a second from any number of connections and addresses.
// An attempt whose turn has not come is not evaluated at all, so that reconnecting gains
// nothing; the password check itself runs under
// the guard's lock, so that concurrent attempts on one user from any number of connections
// and addresses are evaluated one at a time, at most one per UserDelayMs(1) while they fail.
// A failure's answer waits the largest of the connection's, the user's and the address's
// delays. The counts are forgotten once kQuietMs passed without a failure; the first failure
// after that starts a burst, which the caller logs once.
//
// A name that has logged in from an address is trusted there (the owner's own machine): an
// attempt of that name from that address does not wait for the name's turn, and while the
// name has no failures in its burst not for the address's either, so that guessers of the
// name elsewhere, or of other names on his address (one NAT), do not hold its owner back.
// Guesses of a trusted name from its address still wait for the address's turn once the name
// has failed. The pairs live in a bounded table, the one that logged in longest ago giving
// way to a new one.
//
// Records live in two bounded tables (user names, peer addresses). A new record takes a free
// entry or the one quiet longest; when every entry is in a burst, the newcomer shares one
// overflow record with every other newcomer, so that filling the table never lifts a limit
// (it only merges newcomers into one turn).
//
// Times are values of the runtime's 32-bit millisecond counter (CurrentTime, or a manual clock
// in tests), compared as differences, so that a wrap of the counter does no harm. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/XTypes.h"

class ORV_API GLoginGuard {
public:
    static constexpr XLONG kConnFirstMs = 500;   // first failure of a connection
    static constexpr XLONG kUserFirstMs = 1000;  // first failure of a user name: one guess a second
    static constexpr XLONG kAddrFirstMs = 500;   // first failure from a peer address
    static constexpr XLONG kMaxDelayMs = 8000;   // each delay doubles with the failures up to this
    static constexpr XLONG kQuietMs = 60000;     // failures are forgotten after this quiet while
    static constexpr int kTableSize = 256;       // records per table
    static constexpr int kKeyChars = 64;         // longer keys share the record of their prefix
    static constexpr int kTrustedPairs = 256;    // names trusted on addresses

    struct Result {
        XLONG lWaitMs = 0;         // > 0: the turn has not come; nothing was evaluated
        bool bMatch = false;       // evaluated and accepted
        XLONG lDelayMs = 0;        // evaluated and failed: the answer's delay
        XLONG nUserFailures = 0;   // failures of the user's burst, this one included
        XLONG nAddrFailures = 0;   // failures of the address's burst, this one included
        bool bUserBurst = false;   // this failure started a burst of the user
        bool bAddrBurst = false;   // this failure started a burst of the address
        // The attempt waits for the turn of a name that has failed in its present burst, from
        // an address where that name is not trusted: a guess, or an owner not yet known there.
        bool bHeldBack = false;
    };

    GLoginGuard() = default;
    GLoginGuard(const GLoginGuard&) = delete;
    GLoginGuard& operator=(const GLoginGuard&) = delete;

    // One login attempt of user sUser from peer address sAddr (either may be null or empty) at
    // dwNow, on a connection with nConnFailures failed logins before it. When the user's and
    // the address's turns have come, check (the password check) runs under the guard's lock
    // and its outcome is recorded; otherwise lWaitMs tells how long the turn is still away.
    Result Attempt(const XCHAR* sUser, const char* sAddr, uint32_t dwNow, XLONG nConnFailures,
                   const std::function<bool()>& check);
    // Forgets every record.
    void Clear();
    // Failures of the address's burst at dwNow (0: none, or forgotten).
    XLONG AddrFailures(const char* sAddr, uint32_t dwNow) const;
    // The name has logged in from the address.
    bool Trusted(const XCHAR* sUser, const char* sAddr) const;
    // Records in use, overflow not counted.
    int UserRecords() const;
    int AddrRecords() const;
    int TrustedPairs() const;

    // Delay after the nth failure (n from 1) of a connection, user name or peer address.
    static XLONG ConnDelayMs(XLONG nFailures) { return Doubled(kConnFirstMs, nFailures); }
    static XLONG UserDelayMs(XLONG nFailures) { return Doubled(kUserFirstMs, nFailures); }
    static XLONG AddrDelayMs(XLONG nFailures) { return Doubled(kAddrFirstMs, nFailures); }

private:
    struct Entry {
        char16_t aKey[kKeyChars + 1] = {};
        bool bUsed = false;
        XLONG nFailures = 0;
        uint32_t dwLast = 0;  // last failure
        uint32_t dwNext = 0;  // the turn of the next attempt
    };
    struct Table {
        Entry aEntries[kTableSize];
        Entry overflow;  // shared by newcomers while every entry is in a burst
        // The record whose turn an attempt of key waits for (null: none).
        const Entry* Gate(const char16_t* sKey, uint32_t dwNow);
        // The record a failure of key counts in: its own, a new one, or the overflow.
        Entry* ForFailure(const char16_t* sKey, uint32_t dwNow);
        Entry* Find(const char16_t* sKey);
        const Entry* Find(const char16_t* sKey) const;
        int Used() const;
    };

    static XLONG Doubled(XLONG lFirst, XLONG nFailures);
    static bool Quiet(const Entry& e, uint32_t dwNow);
    static XLONG TurnIn(const Entry* e, uint32_t dwNow);
    // The user's turn for an attempt from an address with nAddrFailures failures.
    static XLONG UserTurnIn(const Entry* e, XLONG nAddrFailures, uint32_t dwNow);
    // Counts a failure in e; true when it starts a burst.
    static bool CountFailure(Entry* e, uint32_t dwNow, XLONG (*pfnDelay)(XLONG));

    struct Pair {
        char16_t aUser[kKeyChars + 1] = {};
        char16_t aAddr[kKeyChars + 1] = {};
        bool bUsed = false;
        uint32_t dwStamp = 0;  // the count of logins recorded before its last one
    };
    // The place of the trusted pair (sUser, sAddr) in m_aPairs, or -1.
    int FindPair(const char16_t* sUser, const char16_t* sAddr) const;
    void Trust(const char16_t* sUser, const char16_t* sAddr);

    mutable std::mutex m_Lock;
    Table m_Users;
    Table m_Addrs;
    Pair m_aPairs[kTrustedPairs];
    uint32_t m_dwLogins = 0;  // logins recorded so far
};
