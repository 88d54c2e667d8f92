// Client table and the communication layer's start and end.
#include "protocol/DCliTbl.h"

#include <algorithm>
#include <new>

#include "executive/XCore.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DMmf.h"
#include "protocol/DTcp.h"

DCliTbl* g_pCliTbl = nullptr;

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintWarn = 0x200;
constexpr XDWORD kPrintInfo = 0x400;
constexpr XDWORD kPrintTrace = 0x800;
constexpr XLONG kWatchMs = 1000;

std::atomic<DCliTbl::PFN_CLIENT_DELETING> s_pfnDeleting{nullptr};
std::atomic<DCliTbl::PFN_NEW_CLIENT> s_pfnNewClient{nullptr};

void ConfigNotice(XSHORT nCode)
{
    if (g_pCliTbl != nullptr) g_pCliTbl->ChangingConfig(nCode);
}

}  // namespace

DCliTbl::DCliTbl() : m_Wake(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED) {}

DCliTbl::~DCliTbl()
{
    TerminateTask();
    m_Wake.Set();
    // A swap's notice -116 without its -410 leaves the table locked by this thread; the
    // watch thread may be waiting for that lock, so it is given back before the wait.
    while (m_nNoticeHolds > 0) {
        --m_nNoticeHolds;
        m_Lock.Give();
    }
    if (TaskValid()) WaitForTask(-1);
    XDPRINT(kPrintTrace, u"DCliTbl::ClientWatch() thread finished\n");
    // The servers, which start clients, have ended before the table.
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i) {
        Started(i);
        DeleteClient(i, true);
    }
}

bool DCliTbl::Waiting(XSHORT i) const
{
    if ((m_dwMask & (1u << i)) == 0 || m_aSlot[i].bStarting || m_aSlot[i].nType != XDG_CLIENT_TCP) return false;
    const DTcpServer* pTcp = static_cast<const DTcpServer*>(m_aSlot[i].pGen);
    return pTcp != nullptr && pTcp->AwaitsSession();
}

bool DCliTbl::Ended(XSHORT i) const
{
    if ((m_dwMask & (1u << i)) == 0 || m_aSlot[i].bStarting) return false;
    if (m_aSlot[i].bDelete) return true;
    if (m_aSlot[i].nType != XDG_CLIENT_TCP) return false;
    const DTcpServer* pTcp = static_cast<const DTcpServer*>(m_aSlot[i].pGen);
    return pTcp != nullptr && pTcp->Ended();
}

XSHORT DCliTbl::FreeSlot() const
{
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i)
        if (((m_dwMask | m_dwDeleting) & (1u << i)) == 0) return i;
    return -1;
}

XLONG DCliTbl::CrowdOf(XDWORD dwAddr) const
{
    XLONG n = 0;
    for (XSHORT k = 0; k < MAX_CLIENTS; ++k)
        if (Waiting(k) && !Ended(k) && m_aSlot[k].dwAddr == dwAddr) ++n;
    return n;
}

XSHORT DCliTbl::FirstWaitingOf(XDWORD dwAddr) const
{
    XSHORT nFirst = -1;
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i)
        if (Waiting(i) && !Ended(i) && m_aSlot[i].dwAddr == dwAddr && (nFirst < 0 || AcceptedBefore(i, nFirst)))
            nFirst = i;
    return nFirst;
}

bool DCliTbl::AcceptedBefore(XSHORT i, XSHORT j) const
{
    // Waits are measured (the clock's counter may wrap); accepts at one moment are told apart
    // by the order the slots were taken, compared as a distance for the same reason.
    const double di = ElapsedTime(m_aSlot[i].dAccept), dj = ElapsedTime(m_aSlot[j].dAccept);
    return di > dj || (di == dj && static_cast<XLONG>(m_aSlot[i].dwOrder - m_aSlot[j].dwOrder) < 0);
}

XSHORT DCliTbl::MakeRoomFor(bool bTcp, XDWORD dwAddr, bool bOver) const
{
    // A connection that has ended since the table was looked at holds its slot for nothing.
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i)
        if (Waiting(i) && Ended(i)) return i;
    // Of the addresses that may lose one, that with the most waiting; of those, the
    // connection accepted first.
    XSHORT nOld = -1;
    XLONG nMost = 0;
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i) {
        if (!Waiting(i) || Ended(i)) continue;
        if (bOver && UnopenedNow(m_aSlot[i].dwAddr) < UNOPENED_BURST) continue;
        const XLONG n = CrowdOf(m_aSlot[i].dwAddr);
        if (n > nMost || (n == nMost && nOld >= 0 && AcceptedBefore(i, nOld))) {
            nOld = i;
            nMost = n;
        }
    }
    // The newcomer's own address holds as many: it gives up its own.
    const XLONG nOwn = bTcp ? CrowdOf(dwAddr) : 0;
    if (nOld >= 0 && nOwn >= nMost) return FirstWaitingOf(dwAddr);
    return nOld;
}

double DCliTbl::Unopened::Now() const
{
    return bUsed ? std::max(0.0, dCount - ElapsedTime(dLast) * 1000.0 / UNOPENED_INTERVAL_MS) : 0.0;
}

double DCliTbl::UnopenedNow(XDWORD dwAddr) const
{
    for (const Unopened& u : m_aUnopened)
        if (u.bUsed && u.dwAddr == dwAddr) return u.Now();
    return 0;
}

void DCliTbl::CountUnopened(XDWORD dwAddr)
{
    // Its own record, else the one that counts least now (a free one counts nothing).
    Unopened* pTake = nullptr;
    for (Unopened& u : m_aUnopened)
        if (u.bUsed && u.dwAddr == dwAddr) pTake = &u;
    if (pTake == nullptr) {
        double dLeast = 0;
        for (Unopened& u : m_aUnopened) {
            const double d = u.bUsed ? u.Now() : -1.0;
            if (pTake == nullptr || d < dLeast) {
                pTake = &u;
                dLeast = d;
            }
        }
        *pTake = Unopened{dwAddr, true, 0, CurrentTime()};
    }
    pTake->dCount = pTake->Now() + 1;
    pTake->dLast = CurrentTime();
}

double DCliTbl::UnopenedOf(XDWORD dwAddr)
{
    m_Lock.Take();
    const double d = UnopenedNow(dwAddr);
    m_Lock.Give();
    return d;
}

void DCliTbl::ForgetUnopened()
{
    m_Lock.Take();
    for (Unopened& u : m_aUnopened)
        u = Unopened{};
    m_Lock.Give();
}

XLONG DCliTbl::WaitingOf(XDWORD dwAddr)
{
    m_Lock.Take();
    const XLONG n = CrowdOf(dwAddr);
    m_Lock.Give();
    return n;
}

XSHORT DCliTbl::NewClient(XSHORT nClientType, XDWORD dwPeerAddr, double dAccept)
{
    if (m_bTerminating.load()) return XR_EXEC_TERMINATING;
    if (PFN_NEW_CLIENT pfn = s_pfnNewClient.load()) pfn(nClientType);
    if (dAccept < 0) dAccept = CurrentTime();
    // The table lock alone (the new interpreter takes the executives' lock after it to size
    // its archive cursors): a swap holds it from its first notice to its last, so a client
    // that connects meanwhile starts with the new configuration.
    m_Lock.Take();
    auto leave = [&](XSHORT r) {
        m_Lock.Give();
        return r;
    };
    if (m_bTerminating.load()) return leave(XR_EXEC_TERMINATING);
    const bool bTcp = nClientType == XDG_CLIENT_TCP;
    char sAddr[16] = {};
    if (bTcp) OSSockAddrText(dwPeerAddr, sAddr);
    // Closes the waiting connection of slot nOld for the newcomer: false when its session
    // opened meanwhile (the claim decides; a connection whose session opened first is no
    // longer waiting, and the table is looked at again). DeleteClient counts it against its
    // address.
    auto evict = [&](XSHORT nOld) {
        if (!static_cast<DTcpServer*>(m_aSlot[nOld].pGen)->ClaimForEviction()) return false;
        char sOld[16] = {};
        OSSockAddrText(m_aSlot[nOld].dwAddr, sOld);
        XDPRINT(kPrintWarn, u"DCliTbl::NewClient() - connection #%i from %hs, without a session, closed for a newcomer "
                u"from %hs\n", nOld, sOld, bTcp ? sAddr : "this machine");
        m_Lock.Give();
        DeleteClient(nOld, true);
        m_Lock.Take();
        return true;
    };
    // One peer address cannot keep more slots with connections that have not opened their
    // session: its newcomer takes the place of the one of them accepted first. Those its peer
    // has closed already do not count: a client that reconnects at once is not refused for
    // connections its work task has not yet seen end.
    while (bTcp && CrowdOf(dwPeerAddr) >= MAX_WAITING_PER_PEER)
        if (evict(FirstWaitingOf(dwPeerAddr)) && m_bTerminating.load()) return leave(XR_EXEC_TERMINATING);
    XSHORT nSlot = FreeSlot();
    // A full table takes first the slot of a connection that has ended, as the watch task
    // would a moment later.
    for (XSHORT i = 0; nSlot < 0 && i < MAX_CLIENTS; ++i) {
        if (!Ended(i)) continue;
        m_Lock.Give();
        DeleteClient(i, true);
        m_Lock.Take();
        if (m_bTerminating.load()) return leave(XR_EXEC_TERMINATING);
        nSlot = FreeSlot();
    }
    // A full table makes room by closing the first accepted waiting connection of the address
    // that holds the most, or the newcomer's own when its address holds as many: however the
    // peers' connections come and go, and however slowly their threads run, a client waiting
    // between his init and his login loses his place only when every address holds at most
    // one. An address that has had too many connections end without a session closes only a
    // connection of an address like it. The watch task may be deleting that one already, so
    // the table is looked at again.
    while (nSlot < 0) {
        const bool bOver = bTcp && UnopenedNow(dwPeerAddr) >= UNOPENED_BURST;
        const XSHORT nOld = MakeRoomFor(bTcp, dwPeerAddr, bOver);
        if (nOld < 0 && bOver) {
            XDPRINT(kPrintWarn, u"DCliTbl::NewClient() - table full: too many connections from %hs ended without a "
                    u"session of late, and none of another such address waits: refused\n", sAddr);
            return leave(XR_TOO_MANY_CLIENTS);
        }
        if (nOld < 0) break;
        if (!evict(nOld)) continue;
        if (m_bTerminating.load()) return leave(XR_EXEC_TERMINATING);
        nSlot = FreeSlot();
    }
    if (nSlot < 0) {
        XDPRINT(kPrintWarn, u"DCliTbl::NewClient(%i) - too many clients!\n", MAX_CLIENTS);
        return leave(XR_TOO_MANY_CLIENTS);
    }
    DCmdInterpreter* pIntp = new (std::nothrow) DCmdInterpreter(nClientType, nSlot);
    if (pIntp == nullptr) {
        XDPRINT(kPrintErr, u"DCliTbl::NewClient(%i) - not enough memory for cmd interpreter!\n", nSlot);
        return leave(XR_NO_MEMORY);
    }
    if (!pIntp->IsConstructedOK()) {
        XDPRINT(kPrintErr, u"DCliTbl::NewClient(%i) - cmd interpreter construction failed!\n", nSlot);
        delete pIntp;
        return leave(XR_NO_MEMORY);
    }
    DCmdGenBase* pGen = nullptr;
    if (nClientType == XDG_CLIENT_TCP) pGen = new (std::nothrow) DTcpServer(pIntp, nSlot);
    if (nClientType == XDG_CLIENT_MMF) pGen = new (std::nothrow) DMmfServer(pIntp, nSlot);
    if (pGen != nullptr && !pGen->IsConstructedOK()) {
        XDPRINT(kPrintInfo, u"DCliTbl::NewClient(%i) pGen is not constructed O.K.!\n", nClientType);
        delete pGen;
        pGen = nullptr;
    }
    if (pGen == nullptr) {
        delete pIntp;
        XDPRINT(kPrintErr, u"DCliTbl::NewClient(%i) - not enough memory for cmd generator!\n", nSlot);
        return leave(XR_NO_MEMORY);
    }
    m_aSlot[nSlot] = Slot{pIntp, pGen, nClientType, false, true, bTcp ? dwPeerAddr : 0, dAccept, m_dwTaken++};
    m_dwMask |= 1u << nSlot;
    pIntp->SetCmdGenerator(pGen);
    leave(0);
    XDPRINT(kPrintTrace, u"Added new client type #%i number #%i\n", nClientType, nSlot);
    return nSlot;
}

void DCliTbl::Started(XSHORT nSlot)
{
    if (nSlot < 0 || nSlot >= MAX_CLIENTS) return;
    m_Lock.Take();
    m_aSlot[nSlot].bStarting = false;
    m_Lock.Give();
}

XSHORT DCliTbl::DeleteClient(XSHORT nSlot, bool bForce)
{
    if (nSlot < 0 || nSlot >= MAX_CLIENTS) return -1;
    m_Lock.Take();
    if ((m_dwMask & (1u << nSlot)) == 0 || m_aSlot[nSlot].bStarting || !(m_aSlot[nSlot].bDelete || bForce)) {
        m_Lock.Give();
        return -1;
    }
    Slot s = m_aSlot[nSlot];
    // A TCP connection that never opened its session counts against its address.
    if (s.nType == XDG_CLIENT_TCP && s.pGen != nullptr && static_cast<const DTcpServer*>(s.pGen)->AwaitsSession())
        CountUnopened(s.dwAddr);
    m_aSlot[nSlot] = Slot{};
    m_dwMask &= ~(1u << nSlot);
    // Not handed out again before its connection is gone: a new shared-memory channel of the
    // slot could not be created while the old one exists.
    m_dwDeleting |= 1u << nSlot;
    m_Lock.Give();
    if (const PFN_CLIENT_DELETING pfn = s_pfnDeleting.load()) pfn(nSlot);
    if (s.pGen != nullptr && s.pGen->GetCmdSrcProtocol() != nullptr) {
        DTcpServer* pTcp = dynamic_cast<DTcpServer*>(s.pGen);
        if (pTcp != nullptr) pTcp->GetTcpProtocol()->Shutdown();
    }
    delete s.pGen;  // waits for the work task, whose socket is shut down
    delete s.pIntp;
    m_Lock.Take();
    m_dwDeleting &= ~(1u << nSlot);
    m_Lock.Give();
    XDPRINT(kPrintTrace, u"DCliTbl::DeleteClient(), delete: pCmdGen = 0x%08x, pCmdIntp = 0x%08x\n", 0, 0);
    return nSlot;
}

DCliTbl::PFN_CLIENT_DELETING DCliTbl::SetClientDeletingHook(PFN_CLIENT_DELETING pfn)
{
    return s_pfnDeleting.exchange(pfn);
}

bool DCliTbl::MarkDeleteClient(XSHORT nSlot)
{
    if (nSlot < 0 || nSlot >= MAX_CLIENTS) return false;
    m_Lock.Take();
    bool b = (m_dwMask & (1u << nSlot)) != 0;
    if (b) m_aSlot[nSlot].bDelete = true;
    m_Lock.Give();
    if (b) m_Wake.Set();  // the watch deletes it now rather than at its next round
    return b;
}

DCmdGenBase* DCliTbl::GetClient(XSHORT nSlot)
{
    if (nSlot < 0 || nSlot >= MAX_CLIENTS) return nullptr;
    m_Lock.Take();
    DCmdGenBase* p = m_aSlot[nSlot].pGen;
    m_Lock.Give();
    return p;
}

XSHORT DCliTbl::GetClientType(XSHORT nSlot)
{
    if (nSlot < 0 || nSlot >= MAX_CLIENTS) return 0;
    m_Lock.Take();
    XSHORT n = m_aSlot[nSlot].nType;
    m_Lock.Give();
    return n;
}

XSHORT DCliTbl::GetClientCount()
{
    m_Lock.Take();
    XSHORT n = 0;
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i)
        if ((m_dwMask | m_dwDeleting) & (1u << i)) ++n;
    m_Lock.Give();
    return n;
}

void DCliTbl::Notice(XSHORT nCode)
{
    if (m_bTerminating.load()) return;
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i)
        if ((m_dwMask & (1u << i)) != 0 && m_aSlot[i].pIntp != nullptr) m_aSlot[i].pIntp->ChangingConfig(nCode);
}

void DCliTbl::ChangingConfig(XSHORT nCode)
{
    XDPRINT(kPrintTrace, u"DCliTbl::ChangingConfig %i\n", nCode);
    switch (nCode) {
    case XR_CONFIG_CHANGING:
        m_Lock.Take();
        ++m_nNoticeHolds;
        Notice(nCode);
        break;
    case XR_CONFIG_CHANGED:
        m_Lock.Take();
        Notice(nCode);
        if (m_nNoticeHolds > 0) {
            --m_nNoticeHolds;
            m_Lock.Give();
        }
        m_Lock.Give();
        break;
    case XR_EXEC_TERMINATING:
        // The lock is given back: a listen task that looked at the mark just before it was
        // set waits for the lock, finds the mark and refuses its client, so the shut-down,
        // which waits for the listen tasks before it deletes the table, never waits for it.
        TerminateTask();
        m_Wake.Set();
        m_Lock.Take();
        Notice(nCode);
        m_bTerminating.store(true);
        m_Lock.Give();
        break;
    case XR_EXEC_TERMINATED:
        if (m_nNoticeHolds > 0) {
            --m_nNoticeHolds;
            m_Lock.Give();
        }
        break;
    default:
        m_Lock.Take();
        Notice(nCode);
        m_Lock.Give();
        break;
    }
}

DCliTbl::PFN_NEW_CLIENT DCliTbl::SetNewClientHook(PFN_NEW_CLIENT pfn) { return s_pfnNewClient.exchange(pfn); }

bool DCliTbl::CreateClientWatchTask() { return CreateTask(u"ClientWatch", 10, 64000, 0, nullptr); }

XDWORD DCliTbl::TaskMain(void*)
{
    while (!TaskTerminated()) {
        m_Wake.Wait(kWatchMs);
        for (XSHORT i = 0; i < MAX_CLIENTS && !TaskTerminated(); ++i)
            DeleteClient(i, false);
    }
    return 0;
}

XBOOL InitDCliTbl(void)
{
    if (g_pCliTbl != nullptr) return 1;
    DCliTbl* p = new (std::nothrow) DCliTbl();
    if (p == nullptr) return 0;
    g_pCliTbl = p;
    XSetConfigNoticeHook(&ConfigNotice);
    return p->CreateClientWatchTask() ? 1 : 0;
}

XBOOL ExitDCliTbl(void)
{
    XSetConfigNoticeHook(nullptr);
    DCliTbl* p = g_pCliTbl;
    if (p != nullptr) {
        delete p;
        g_pCliTbl = nullptr;
    }
    return 1;
}

namespace {

// Names the part of the communication layer that failed to start.
bool DCoreFailed(const XCHAR* sPart)
{
    XDPRINT(0x10, u"InitDCore: %s failed\n", sPart);
    return false;
}

}  // namespace

bool InitDCore(XBYTE bFlag)
{
    if (!bFlag) return true;
    if (!InitDCliTbl()) return DCoreFailed(u"InitDCliTbl");
    if (!InitDCmdIntp()) return DCoreFailed(u"InitDCmdIntp");
    if (g_wTcpPort != 0 && !InitDTcpSvr(g_wTcpPort)) return DCoreFailed(u"InitDTcpSvr");
    if (!InitDMmfSvr()) return DCoreFailed(u"InitDMmfSvr");
    return true;
}

bool ExitDCore(XBYTE bFlag)
{
    if (!bFlag) return true;
    if (!ExitDMmfSvr()) return false;
    if (!ExitDTcpSvr()) return false;
    if (!ExitDCmdIntp()) return false;
    return ExitDCliTbl() != 0;
}
