// Client table and the communication layer's start and end.
#include "protocol/DCliTbl.h"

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

bool DCliTbl::ClosesBefore(const WaitRank& a, const WaitRank& b)
{
    if (a.nGuesses != b.nGuesses) return a.nGuesses > b.nGuesses;
    if (a.nFailures != b.nFailures) return a.nFailures > b.nFailures;
    if (a.nCrowd != b.nCrowd) return a.nCrowd > b.nCrowd;
    if (a.nClosed != b.nClosed) return a.nClosed > b.nClosed;
    if (a.bStalled != b.bStalled) return a.bStalled;
    if (!a.bStalled) return false;
    if (a.bAnswered != b.bAnswered) return !a.bAnswered;
    return a.dQuietMs > b.dQuietMs;
}

namespace {

XLONG FailuresOf(XDWORD dwAddr)
{
    char sAddr[16] = {};
    OSSockAddrText(dwAddr, sAddr);
    return DCmdInterpreter::AddrLoginFailures(sAddr);
}

}  // namespace

XLONG DCliTbl::CrowdOf(XDWORD dwAddr) const
{
    XLONG n = 0;
    for (XSHORT k = 0; k < MAX_CLIENTS; ++k)
        if (Waiting(k) && !Ended(k) && m_aSlot[k].dwAddr == dwAddr) ++n;
    return n;
}

XLONG DCliTbl::ClosedOf(XDWORD dwAddr) const
{
    for (const Closed& c : m_aClosed)
        if (c.bUsed && c.dwAddr == dwAddr) return ElapsedTime(c.dLast) * 1000.0 < CLOSED_QUIET_MS ? c.n : 0;
    return 0;
}

void DCliTbl::CountClosed(XDWORD dwAddr)
{
    // Its own record, else a free one, else the one quiet longest.
    Closed* pTake = nullptr;
    for (Closed& c : m_aClosed)
        if (c.bUsed && c.dwAddr == dwAddr) pTake = &c;
    const double dNow = CurrentTime();
    if (pTake != nullptr && ElapsedTime(pTake->dLast) * 1000.0 >= CLOSED_QUIET_MS) pTake->n = 0;
    for (Closed& c : m_aClosed) {
        if (pTake != nullptr) break;
        if (!c.bUsed) pTake = &c;
    }
    if (pTake == nullptr) {
        pTake = &m_aClosed[0];
        for (Closed& c : m_aClosed)
            if (ElapsedTime(c.dLast) > ElapsedTime(pTake->dLast)) pTake = &c;
    }
    if (!pTake->bUsed || pTake->dwAddr != dwAddr) *pTake = Closed{dwAddr, true, 0, dNow};
    if (pTake->n < 0x7FFFFFFF) ++pTake->n;
    pTake->dLast = dNow;
}

void DCliTbl::ClosedWithoutSession(XSHORT nSlot)
{
    if (nSlot < 0 || nSlot >= MAX_CLIENTS) return;
    m_Lock.Take();
    if ((m_dwMask & (1u << nSlot)) != 0 && m_aSlot[nSlot].nType == XDG_CLIENT_TCP) CountClosed(m_aSlot[nSlot].dwAddr);
    m_Lock.Give();
}

void DCliTbl::ForgetClosed()
{
    m_Lock.Take();
    for (Closed& c : m_aClosed)
        c = Closed{};
    m_Lock.Give();
}

XLONG DCliTbl::WaitingOf(XDWORD dwAddr, bool bStalling)
{
    XLONG n = 0;
    m_Lock.Take();
    for (XSHORT k = 0; k < MAX_CLIENTS; ++k)
        if (Waiting(k) && !Ended(k) && m_aSlot[k].dwAddr == dwAddr &&
            (!bStalling || static_cast<const DTcpServer*>(m_aSlot[k].pGen)->QuietMs() >= STALL_MS))
            ++n;
    m_Lock.Give();
    return n;
}

DCliTbl::WaitRank DCliTbl::RankOf(XSHORT i, bool bNew, XDWORD dwNewAddr) const
{
    WaitRank w;
    const XDWORD dwAddr = m_aSlot[i].dwAddr;
    const DTcpServer* pTcp = static_cast<const DTcpServer*>(m_aSlot[i].pGen);
    const DCmdInterpreter* pIntp = dynamic_cast<const DCmdInterpreter*>(m_aSlot[i].pIntp);
    w.nGuesses = pIntp != nullptr ? pIntp->Guesses() : 0;
    w.nFailures = FailuresOf(dwAddr);
    w.nCrowd = CrowdOf(dwAddr) + (bNew && dwAddr == dwNewAddr ? 1 : 0);
    w.nClosed = ClosedOf(dwAddr);
    w.dQuietMs = pTcp->QuietMs();
    w.bStalled = w.dQuietMs >= STALL_MS;
    w.bAnswered = pTcp->Answered();
    return w;
}

XSHORT DCliTbl::Victim(bool bOwn, XDWORD dwNewAddr, bool* pbRefuse) const
{
    const bool bNew = pbRefuse != nullptr;
    XSHORT nVictim = -1;
    WaitRank victim;
    for (XSHORT i = 0; i < MAX_CLIENTS; ++i) {
        if (!Waiting(i)) continue;
        if (bOwn && (m_aSlot[i].dwAddr != dwNewAddr || Ended(i))) continue;
        const WaitRank w = RankOf(i, bNew, dwNewAddr);
        // Orders of acceptance are compared as distances, so that the count may wrap.
        if (nVictim < 0 || ClosesBefore(w, victim) ||
            (!ClosesBefore(victim, w) && static_cast<XLONG>(m_aSlot[i].dwOrder - m_aSlot[nVictim].dwOrder) < 0)) {
            nVictim = i;
            victim = w;
        }
    }
    if (nVictim >= 0 && bNew) {
        WaitRank n;
        n.nFailures = FailuresOf(dwNewAddr);
        n.nCrowd = CrowdOf(dwNewAddr) + 1;
        n.nClosed = ClosedOf(dwNewAddr);
        *pbRefuse = !ClosesBefore(victim, n);
    }
    return nVictim;
}

XSHORT DCliTbl::NewClient(XSHORT nClientType, XDWORD dwPeerAddr)
{
    if (m_bTerminating.load()) return XR_EXEC_TERMINATING;
    if (PFN_NEW_CLIENT pfn = s_pfnNewClient.load()) pfn(nClientType);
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
    // longer waiting, and the table is looked at again). One closed for another address's
    // newcomer counts against its address.
    auto evict = [&](XSHORT nOld, bool bCount) {
        if (!static_cast<DTcpServer*>(m_aSlot[nOld].pGen)->ClaimForEviction()) return false;
        char sOld[16] = {};
        OSSockAddrText(m_aSlot[nOld].dwAddr, sOld);
        if (bCount)
            XDPRINT(kPrintWarn, u"DCliTbl::NewClient() - table full: connection #%i from %hs, without a session, closed\n",
                    nOld, sOld);
        else
            XDPRINT(kPrintWarn, u"DCliTbl::NewClient() - connection #%i from %hs, without a session, closed for a newcomer "
                    u"of its address\n", nOld, sOld);
        if (bCount) CountClosed(m_aSlot[nOld].dwAddr);
        m_Lock.Give();
        DeleteClient(nOld, true);
        m_Lock.Take();
        return true;
    };
    // One peer address cannot keep more slots with connections that have not opened their
    // session: a newcomer of an address that has its share takes the place of the one of them
    // that ranks lowest, if that one ranks below it. Those its peer has closed already do not
    // count: a client that reconnects at once is not refused for connections its work task
    // has not yet seen end.
    while (bTcp && CrowdOf(dwPeerAddr) >= MAX_WAITING_PER_PEER) {
        bool bRefuse = true;
        const XSHORT nOld = Victim(true, dwPeerAddr, &bRefuse);
        if (nOld < 0 || bRefuse) {
            XDPRINT(kPrintWarn,
                    u"DCliTbl::NewClient() - %hs has %i connections without a session, none ranked below it: refused\n",
                    sAddr, static_cast<int>(CrowdOf(dwPeerAddr)));
            return leave(XR_TOO_MANY_CLIENTS);
        }
        if (evict(nOld, false) && m_bTerminating.load()) return leave(XR_EXEC_TERMINATING);
    }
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
    // A full table makes room by closing the waiting connection that ranks lowest, if it
    // ranks below the newcomer (a shared-memory client, local, always goes ahead); the watch
    // task may be deleting that one already, so the table is looked at again.
    while (nSlot < 0) {
        bool bRefuse = false;
        const XSHORT nOld = Victim(false, dwPeerAddr, bTcp ? &bRefuse : nullptr);
        if (nOld < 0) break;
        if (bRefuse) {
            XDPRINT(kPrintWarn, u"DCliTbl::NewClient() - table full: %hs ranks below every connection waiting for its "
                    u"session: refused\n", sAddr);
            return leave(XR_TOO_MANY_CLIENTS);
        }
        if (!evict(nOld, m_aSlot[nOld].dwAddr != dwPeerAddr || !bTcp)) continue;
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
    m_aSlot[nSlot] = Slot{pIntp, pGen, nClientType, false, true, bTcp ? dwPeerAddr : 0, m_dwTaken++};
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
