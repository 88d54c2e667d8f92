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
    // How often the connections of one peer address may end without having opened their
    // session (closed for a newcomer or for the open limit, or by their peer) before the
    // address may make room in a full table only among addresses like it: UNOPENED_BURST at
    // once, then one every UNOPENED_INTERVAL_MS. UNOPENED_RECORDS addresses are remembered.
    static constexpr XLONG UNOPENED_BURST = 8;
    static constexpr XLONG UNOPENED_INTERVAL_MS = 1000;
    static constexpr int UNOPENED_RECORDS = 256;

    // Takes the lowest free slot for a client of the type (3 TCP, from the peer address
    // dwPeerAddr, accepted at dAccept on the runtime's clock CurrentTime, the present when
    // negative): its index, -406 when the table is full, -411 once the executive is being
    // terminated, -100 without memory. A slot whose connection is still being deleted is not
    // free: a shared-memory channel is named after its slot and exists until then.
    // A TCP connection that has not opened its session waits for it (see DTcpServer); what
    // makes room among those is how many of them each address holds and when they were
    // accepted, never what they do:
    // - an address that has MAX_WAITING_PER_PEER of them (that have not ended) gives up the
    //   one of them accepted first for its newcomer;
    // - when no slot is free, a connection that has ended (its peer closed it: its slot would
    //   be freed by the watch task soon) is deleted, else a newcomer takes the place of the
    //   connection accepted first of the address holding the most waiting connections, and
    //   only if its own address holds fewer; if its own holds as many, of its own accepted
    //   first. So no newcomer leaves an address with fewer waiting than it leaves its own, and
    //   an address's only waiting connection is closed only while every address holds at most
    //   one. A newcomer of an address over its allowance of connections ended without a
    //   session (UNOPENED_BURST) looks only at addresses over theirs (its own among them), and
    //   without one is refused with -406, as any newcomer is when no connection waits.
    // A shared-memory newcomer (local) counts as an address holding none. Open sessions keep
    // their slots.
    // The slot is returned starting: until its creator calls Started (once its work task runs,
    // or before it deletes the slot itself on a failure), no other thread deletes it, counts it
    // as waiting or takes it as ended, so that no one frees a client its creator still sets up.
    XSHORT NewClient(XSHORT nClientType, XDWORD dwPeerAddr = 0, double dAccept = -1);
    void Started(XSHORT nSlot);

    // The connections of the address that ended without a session, as counted against its
    // allowance now (each counts 1, one less for every UNOPENED_INTERVAL_MS since).
    double UnopenedOf(XDWORD dwAddr);
    // Forgets them for every address (tests).
    void ForgetUnopened();
    // Connections of the address waiting for their session (tests).
    XLONG WaitingOf(XDWORD dwAddr);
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
        double dAccept = 0;  // a TCP client's accept (CurrentTime)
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
    // Under the lock. The waiting connection of the address accepted first (one that has
    // ended is not its address's), or -1.
    XSHORT FirstWaitingOf(XDWORD dwAddr) const;
    // Under the lock. Slot i's connection was accepted before slot j's.
    bool AcceptedBefore(XSHORT i, XSHORT j) const;
    // Under the lock. The waiting connection a full table closes for a newcomer (of the address
    // dwAddr with bTcp, else local; limited to addresses over their allowance with bOver), or
    // -1: one that has ended (whatever bOver), else the one accepted first of the address with
    // the most waiting that have not ended, or the newcomer's own accepted first when its
    // address has as many.
    XSHORT MakeRoomFor(bool bTcp, XDWORD dwAddr, bool bOver) const;
    // Under the lock. UnopenedOf.
    double UnopenedNow(XDWORD dwAddr) const;
    // Under the lock. Counts a connection of the address that ended without a session.
    void CountUnopened(XDWORD dwAddr);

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
    struct Unopened {
        XDWORD dwAddr = 0;
        bool bUsed = false;
        double dCount = 0;  // as it was at dLast
        double dLast = 0;   // CurrentTime of the last one
        double Now() const;  // the count now (0 unused)
    };
    Unopened m_aUnopened[UNOPENED_RECORDS];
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
