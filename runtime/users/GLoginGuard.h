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
// A name without failures in its present burst waits for no turn at all, neither its own nor
// its address's: guessers of other names on its owner's address (one NAT), or of names that do
// not exist, hold him back in nothing. An address spreading guesses over many names thus gets
// one untimed guess of each (the first of its burst); from then on the name waits its turns.
//
// A name that has logged in from an address is trusted there (the owner's own machine): an
// attempt of that name from that address does not wait for the name's turn, only for the
// address's once the name has failed. Each name keeps its own trusted addresses, the one it
// logged in from longest ago giving way to a new one, so that another account's logins never
// push a name's addresses out; the names themselves give way in the same order, and there are
// twice as many places as a users file has users.
//
// Records live in bounded tables: names in the users file, names not in it, peer addresses.
// A name in the users file never shares a record with one that is not. A new record takes a
// free entry or the one quiet longest; when every entry is in a burst, a newcomer to the
// names-in-the-file or the address table shares one overflow record with every other
// newcomer, so that filling those tables never lifts a limit (it only merges newcomers into
// one turn). A newcomer among the names not in the file (which never match) takes the place
// of the one that failed longest ago instead, so that a shared turn never tells a guesser
// that a name is not in the file. The names-in-the-file table has twice as many entries as a
// users file has users, so only a change of the file can make it overflow.
//
// Times are values of the runtime's 32-bit millisecond counter (CurrentTime, or a manual clock
// in tests), compared as differences, so that a wrap of the counter does no harm. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/XTypes.h"
#include "users/GAuth.h"

class ORV_API GLoginGuard {
public:
    static constexpr XLONG kConnFirstMs = 500;   // first failure of a connection
    static constexpr XLONG kUserFirstMs = 1000;  // first failure of a user name: one guess a second
    static constexpr XLONG kAddrFirstMs = 500;   // first failure from a peer address
    static constexpr XLONG kMaxDelayMs = 8000;   // each delay doubles with the failures up to this
    static constexpr XLONG kQuietMs = 60000;     // failures are forgotten after this quiet while
    static constexpr int kTableSize = 256;       // records of addresses, and of names not in the users file
    static constexpr int kKnownNames = 2 * GAuth::MAX_USERS;    // records of names in the users file
    static constexpr int kKeyChars = 64;         // longer keys share the record of their prefix
    static constexpr int kTrustedNames = 2 * GAuth::MAX_USERS;  // names with trusted addresses
    static constexpr int kTrustedAddrs = 8;      // trusted addresses of one name

    struct Result {
        XLONG lWaitMs = 0;         // > 0: the turn has not come; nothing was evaluated
        bool bMatch = false;       // evaluated and accepted
        XLONG lDelayMs = 0;        // evaluated and failed: the answer's delay
        XLONG nUserFailures = 0;   // failures of the user's burst, this one included
        XLONG nAddrFailures = 0;   // failures of the address's burst, this one included
        bool bUserBurst = false;   // this failure started a burst of the user
        bool bAddrBurst = false;   // this failure started a burst of the address
    };

    GLoginGuard() = default;
    GLoginGuard(const GLoginGuard&) = delete;
    GLoginGuard& operator=(const GLoginGuard&) = delete;

    // One login attempt of user sUser (bKnown: a name in the users file) from peer address
    // sAddr (either may be null or empty) at dwNow, on a connection with nConnFailures failed
    // logins before it. When the user's and the address's turns have come, check (the
    // password check) runs under the guard's lock and its outcome is recorded; otherwise
    // lWaitMs tells how long the turn is still away.
    Result Attempt(const XCHAR* sUser, bool bKnown, const char* sAddr, uint32_t dwNow, XLONG nConnFailures,
                   const std::function<bool()>& check);
    // Forgets every record.
    void Clear();
    // Failures of the address's burst at dwNow (0: none, or forgotten).
    XLONG AddrFailures(const char* sAddr, uint32_t dwNow) const;
    // The name has logged in from the address.
    bool Trusted(const XCHAR* sUser, const char* sAddr) const;
    // Records in use, overflow not counted: of names in the users file (bKnown) or not in it,
    // of addresses.
    int UserRecords(bool bKnown) const;
    int AddrRecords() const;
    // Trusted name/address pairs; names with trusted addresses.
    int TrustedPairs() const;
    int TrustedNames() const;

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
    // A table of records; a newcomer to a full one whose entries are all in a burst shares the
    // overflow record, or with bEvictInBurst takes the place of the one that failed longest ago.
    struct Table {
        Entry* pEntries;
        int nSize;
        bool bEvictInBurst;
        Entry overflow;  // shared by newcomers while every entry is in a burst
        // The record whose turn an attempt of key waits for (null: none).
        const Entry* Gate(const char16_t* sKey, uint32_t dwNow) const;
        // The record a failure of key counts in: its own, a new one, or the overflow.
        Entry* ForFailure(const char16_t* sKey, uint32_t dwNow);
        Entry* Find(const char16_t* sKey) const;
        int Used() const;
        void Clear();
    };

    static XLONG Doubled(XLONG lFirst, XLONG nFailures);
    static bool Quiet(const Entry& e, uint32_t dwNow);
    static XLONG TurnIn(const Entry* e, uint32_t dwNow);
    // The user's turn for an attempt from an address with nAddrFailures failures.
    static XLONG UserTurnIn(const Entry* e, XLONG nAddrFailures, uint32_t dwNow);
    // Counts a failure in e; true when it starts a burst.
    static bool CountFailure(Entry* e, uint32_t dwNow, XLONG (*pfnDelay)(XLONG));

    // A name's trusted addresses; stamps are the count of logins recorded before the last one.
    struct TrustedAddr {
        char16_t aAddr[kKeyChars + 1] = {};
        bool bUsed = false;
        uint32_t dwStamp = 0;
    };
    struct TrustedName {
        char16_t aUser[kKeyChars + 1] = {};
        bool bUsed = false;
        uint32_t dwStamp = 0;
        TrustedAddr aAddrs[kTrustedAddrs];
    };
    const TrustedName* FindName(const char16_t* sUser) const;
    bool IsTrusted(const char16_t* sUser, const char16_t* sAddr) const;
    void Trust(const char16_t* sUser, const char16_t* sAddr);

    mutable std::mutex m_Lock;
    Entry m_aKnown[kKnownNames];
    Entry m_aUnknown[kTableSize];
    Entry m_aAddrs[kTableSize];
    Table m_Known{m_aKnown, kKnownNames, false, {}};
    Table m_Unknown{m_aUnknown, kTableSize, true, {}};
    Table m_Addrs{m_aAddrs, kTableSize, false, {}};
    TrustedName m_aTrusted[kTrustedNames];
    uint32_t m_dwLogins = 0;  // logins recorded so far
};
