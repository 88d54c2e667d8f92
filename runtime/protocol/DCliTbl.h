// The client table: the runtime's diagnostic connections (at most eight), the "ClientWatch"
// task that deletes ended ones, the configuration-change notices, and the start and end of
// the communication layer.
#pragma once

#include <atomic>

#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "platform/XTypes.h"

class DCmdIntpBase;
class DCmdGenBase;

class ORV_API DCliTbl : public OSTask {
public:
    static constexpr XSHORT MAX_CLIENTS = 8;

    DCliTbl();
    ~DCliTbl() override;

    // Connections from one peer address that may wait to open their session at a time.
    static constexpr XSHORT MAX_WAITING_PER_PEER = 2;

    // Takes the lowest free slot for a client of the type (3 TCP, from the peer address
    // dwPeerAddr): its index, -406 when the table is full, -411 once the executive is being
    // terminated, -100 without memory. A slot whose connection is still being deleted is not
    // free: a shared-memory channel is named after its slot and exists until then.
    // A TCP connection that has not opened its session waits for it (see DTcpServer). An
    // address may have MAX_WAITING_PER_PEER such connections (that have not ended): a new TCP
    // client of an address that has them takes the place of the one of them that
    // ClosesBefore the others, when that one ClosesBefore the newcomer too, and is refused
    // with -406 otherwise. When no slot is free, a connection that has ended (its peer closed
    // it: its slot would be freed by the watch task soon) is deleted to make room, else the
    // waiting connection that ClosesBefore every other (the oldest of those that rank alike),
    // when it ClosesBefore the newcomer; otherwise (or none waits) -406. A connection closed
    // for a newcomer of another address counts against its own (ClosedWithoutSession).
    // The slot is returned starting: until its creator calls Started (once its work task runs,
    // or before it deletes the slot itself on a failure), no other thread deletes it, counts it
    // as waiting or takes it as ended, so that no one frees a client its creator still sets up.
    XSHORT NewClient(XSHORT nClientType, XDWORD dwPeerAddr = 0);
    void Started(XSHORT nSlot);

    // A connection that the runtime has waited this long for its next bytes, before its
    // session opened, stalls.
    static constexpr XLONG STALL_MS = 1000;
    // What decides which TCP connection waiting for its session a full table closes first.
    // A newcomer ranks as a connection of its address that has guessed nothing and does not
    // stall.
    struct WaitRank {
        XLONG nGuesses = 0;      // its own failed logins, one more once a login of it was held back
                                 // (DCmdInterpreter::Guesses)
        XLONG nFailures = 0;     // failed logins of its peer address in their present burst
        XLONG nCrowd = 0;        // connections of its peer address waiting for their session
        XLONG nClosed = 0;       // connections of its address closed without a session lately
        bool bStalled = false;   // the runtime has waited STALL_MS or longer for its next bytes
        bool bAnswered = false;  // a command of it has been answered (its init, at least)
        double dQuietMs = 0;     // how long the runtime has waited for its next bytes
    };
    // A connection ranked a is closed before one ranked b: it has guessed more; as much, and
    // its address has more failed logins; as many, and more connections waiting; as many, and
    // more connections closed without a session; as many, and it stalls where b does not; both
    // stall, and it has had no command answered where b has; as that too, and it has been
    // quiet longer. Guessers thus go before an owner, also on his own address, a crowded
    // address before a lone operator, and peers that stall before one that answers at once;
    // two that do not stall rank alike, so a client that logs in within milliseconds of its
    // init is never closed for a newcomer that is like it.
    static bool ClosesBefore(const WaitRank& a, const WaitRank& b);
    // Counts a connection of the slot closed before its session opened (its open limit
    // passed) against its address: the count ranks its address's connections (WaitRank::
    // nClosed) and is forgotten once CLOSED_QUIET_MS pass without another.
    void ClosedWithoutSession(XSHORT nSlot);
    static constexpr XLONG CLOSED_QUIET_MS = 60000;
    static constexpr int CLOSED_RECORDS = 256;
    // Forgets the connections closed without a session (tests).
    void ForgetClosed();
    // Connections of the address waiting for their session, those that stall with bStalling
    // (tests).
    XLONG WaitingOf(XDWORD dwAddr, bool bStalling);
    // Deletes a used slot that is marked (or with bForce): its index, or -1.
    XSHORT DeleteClient(XSHORT nSlot, bool bForce);
    // Called by DeleteClient with the slot once it is taken out of the table, before its
    // connection is deleted (null: nothing); tests install one. Returns the previous hook.
    typedef void (*PFN_CLIENT_DELETING)(XSHORT nSlot);
    static PFN_CLIENT_DELETING SetClientDeletingHook(PFN_CLIENT_DELETING pfn);
    bool MarkDeleteClient(XSHORT nSlot);
    DCmdGenBase* GetClient(XSHORT nSlot);
    XSHORT GetClientType(XSHORT nSlot);
    // Number of slots in use (a slot whose connection is being deleted counts).
    XSHORT GetClientCount();
    // Configuration-change notice (-116, -410, -411, -412; others are passed on as they are).
    void ChangingConfig(XSHORT nCode);
    bool CreateClientWatchTask();

    // Called by NewClient after its first look at the terminating mark and before it takes
    // the table lock, with the client type (null: nothing); tests hold a connecting client
    // there. Returns the previous hook.
    typedef void (*PFN_NEW_CLIENT)(XSHORT nClientType);
    static PFN_NEW_CLIENT SetNewClientHook(PFN_NEW_CLIENT pfn);

protected:
    XDWORD TaskMain(void* pArg) override;

private:
    struct Slot {
        DCmdIntpBase* pIntp = nullptr;
        DCmdGenBase* pGen = nullptr;
        XSHORT nType = 0;
        bool bDelete = false;
        bool bStarting = false;  // its creator is still starting it (NewClient, Started)
        XDWORD dwAddr = 0;   // a TCP client's peer address
        XDWORD dwOrder = 0;  // when it was taken: the count of slots taken before
    };
    void Notice(XSHORT nCode);
    // Under the lock. The slot in use holds a TCP connection that has not opened its session
    // (also one that has ended without: marked for deletion).
    bool Waiting(XSHORT i) const;
    // Under the lock. The slot in use holds a connection that has ended: marked for
    // deletion, or a TCP connection that its peer has closed.
    bool Ended(XSHORT i) const;
    XSHORT FreeSlot() const;
    // Under the lock. Connections of the address waiting for their session that have not
    // ended.
    XLONG CrowdOf(XDWORD dwAddr) const;
    // Under the lock. Its connections closed without a session in their present burst.
    XLONG ClosedOf(XDWORD dwAddr) const;
    // Under the lock. The rank of the waiting connection in slot i, beside a newcomer from
    // dwNewAddr (bNew: one comes).
    WaitRank RankOf(XSHORT i, bool bNew, XDWORD dwNewAddr) const;
    // Under the lock. The waiting connection to close first for a TCP newcomer from the
    // address (ClosesBefore, then the oldest), of that address alone with bOwn, or -1;
    // *pbRefuse: the newcomer does not rank above it (null: a shared-memory newcomer, which
    // goes ahead of every waiting TCP connection).
    XSHORT Victim(bool bOwn, XDWORD dwNewAddr, bool* pbRefuse) const;
    // Under the lock. Counts a connection of the address closed without a session.
    void CountClosed(XDWORD dwAddr);

    // Before every interpreter's lock and the executives' lock (executive/XCore.h); a swap
    // holds it from its notice -116 to its notice -410.
    OSMutex m_Lock;
    XDWORD m_dwMask = 0;
    XDWORD m_dwDeleting = 0;  // slots out of the table whose connection is being deleted
    std::atomic<bool> m_bTerminating{false};
    Slot m_aSlot[MAX_CLIENTS];
    OSEvent m_Wake;
    XLONG m_nNoticeHolds = 0;  // holds of m_Lock taken by notices (the notifying thread's)
    XDWORD m_dwTaken = 0;      // slots taken so far
    struct Closed {
        XDWORD dwAddr = 0;
        bool bUsed = false;
        XLONG n = 0;
        double dLast = 0;  // CurrentTime of the last one
    };
    Closed m_aClosed[CLOSED_RECORDS];
};

extern "C" {
ORV_API extern DCliTbl* g_pCliTbl;
ORV_API XBOOL InitDCliTbl(void);
ORV_API XBOOL ExitDCliTbl(void);
// Start and end of the communication layer (nothing with bFlag 0): the client table, the
// interpreter module and, when g_wTcpPort is not 0, the TCP server.
ORV_API bool InitDCore(XBYTE bFlag);
ORV_API bool ExitDCore(XBYTE bFlag);
}
