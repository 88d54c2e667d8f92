// TCP transport, server and client relay of the diagnostic protocol.
#include "protocol/DTcp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <new>
#include <vector>

#include "platform/OSSocket.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "protocol/DCliTbl.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintWarn = 0x200;
constexpr XDWORD kPrintInfo = 0x400;
constexpr XDWORD kPrintTrace = 0x800;
constexpr XLONG kStack = 64000;
constexpr XSHORT kListenPrior = 12;
constexpr XSHORT kWorkPrior = 15;
// The kernel's queue of connections not yet accepted, as deep as the kernel allows by default
// (net.core.somaxconn caps it): the listen task empties it every turn, and thousands of peers
// that reconnect at once must not overflow it, else a client's connect is dropped and waits a
// second for its retransmission instead of its turn in the queue.
constexpr int kBacklog = 4096;
constexpr XLONG kPoolSliceMs = 50;
constexpr int kAcceptsPerTurn = 64;

std::atomic<XLONG> s_lOpenLimitMs{10000};

// The listen task "TcpListen". It accepts every connection at once into the pre-session
// pool, where a connection waits without a slot of the client table and without a task of its
// own until its first bytes arrive; only then does it take a slot (DCliTbl::NewClient) and
// its work task reads its init. A connection that says nothing therefore never competes with
// a login for a slot. The pool is bounded: one that stays silent for the start limit (or the
// open limit, if shorter) is closed, and when the pool or a peer's share of it is full, a
// newcomer takes the place of the oldest silent connection of that peer (or of the peer with
// the most in the pool), as SSH daemons drop connections early under a flood of them; one of
// those that has spoken meanwhile takes its slot instead of being dropped.
class DTcpListenServer : public OSTask {
public:
    explicit DTcpListenServer(XWORD wPort) : m_wPort(wPort) {}
    ~DTcpListenServer() override
    {
        ClosePool();
        CloseSocket();
    }

    // Creates, binds and listens on the socket: 0 or 3.
    int Open();
    void StopListening()
    {
        TerminateTask();
        int fd = m_fd.load();
        if (fd >= 0) OSSockShutdown(fd);
        WaitForTask(-1);
        ClosePool();
        CloseSocket();
    }
    XWORD GetPort() const { return m_wBound.load(); }
    XLONG PoolCount() const { return m_nPool.load(); }

protected:
    XDWORD TaskMain(void*) override;

private:
    struct Pending {
        int fd;
        XDWORD dwAddr;
        XWORD wPort;
        double dAccept;  // CurrentTime of the accept
    };
    void CloseSocket()
    {
        int fd = m_fd.exchange(-1);
        if (fd >= 0) OSSockClose(fd);
        if (m_nSet >= 0) OSSockClose(m_nSet);
        m_nSet = -1;
    }
    void ClosePool()
    {
        while (!m_aPool.empty())
            Drop(m_aPool.size() - 1, nullptr);
    }
    // Takes the entry out of the pool; closes its socket unless it is handed on (pfd).
    void Drop(size_t i, int* pfd);
    void Admit(int fd, XDWORD dwAddr, XWORD wPort);
    // The entry has spoken (or closed): it takes a slot and its work task.
    void Promote(size_t i);
    void Expire();

    XWORD m_wPort;
    std::atomic<XWORD> m_wBound{0};
    std::atomic<int> m_fd{-1};
    int m_nSet = -1;
    std::vector<Pending> m_aPool;  // in the order of acceptance
    std::atomic<XLONG> m_nPool{0};
    bool m_bFullLogged = false;
};

DTcpListenServer* s_pListen = nullptr;
std::atomic<XLONG> s_lStartLimitMs{DTCP_START_LIMIT_MS};

int DTcpListenServer::Open()
{
    char sHost[80] = {};
    int e = OSSockHostName(sHost, sizeof sHost);
    if (e != 0) {
        XDPRINT(kPrintErr, u"StartTcpServer: gethostname() failed! err=%i\n", -e);
        return 3;
    }
    XDPRINT(kPrintInfo, u"Host name is: %S\n", sHost);
    int fd = OSSockTcp();
    XDPRINT(kPrintTrace, u"TCP server: socket() g_svrSocket = %i\n", fd);
    if (fd < 0) {
        XDPRINT(kPrintErr, u"TCP server: socket() failed! err=%i\n", -fd);
        return 3;
    }
    if ((e = OSSockSetNoDelay(fd)) != 0) {
        XDPRINT(kPrintErr, u"TCP server: setsockopt() for TCP_NODELAY failed! err=%i\n", -e);
        OSSockClose(fd);
        return 3;
    }
    OSSockSetReuseAddr(fd);
    if ((e = OSSockBind(fd, 0, m_wPort)) != 0) {
        XDPRINT(kPrintErr, u"TCP server: bind failed! err=%i\n", -e);
        OSSockClose(fd);
        return 3;
    }
    XDPRINT(kPrintTrace, u"TCP server: Registering as multipoint connection\n");
    if ((e = OSSockListen(fd, kBacklog)) != 0) {
        XDPRINT(kPrintErr, u"TCP server: listen failed! err=%i\n", -e);
        OSSockClose(fd);
        return 3;
    }
    // Accepts are taken as they come, in turns with the pool's sockets.
    m_nSet = OSSockSetCreate();
    if (m_nSet < 0 || OSSockSetNonBlocking(fd) != 0 || OSSockSetAdd(m_nSet, fd, -1) != 0) {
        XDPRINT(kPrintErr, u"TCP server: socket set failed!\n");
        if (m_nSet >= 0) OSSockClose(m_nSet);
        m_nSet = -1;
        OSSockClose(fd);
        return 3;
    }
    int port = OSSockLocalPort(fd);
    m_wBound.store(port > 0 ? static_cast<XWORD>(port) : m_wPort);
    m_fd.store(fd);
    XDPRINT(kPrintInfo, u"TCP server is waiting for clients\n");
    return 0;
}

void DTcpListenServer::Drop(size_t i, int* pfd)
{
    const int fd = m_aPool[i].fd;
    if (m_nSet >= 0) OSSockSetRemove(m_nSet, fd);
    if (pfd != nullptr) {
        *pfd = fd;
    } else {
        OSSockShutdown(fd);
        OSSockClose(fd);
    }
    m_aPool.erase(m_aPool.begin() + static_cast<std::ptrdiff_t>(i));
    m_nPool.store(static_cast<XLONG>(m_aPool.size()));
}

void DTcpListenServer::Admit(int fd, XDWORD dwAddr, XWORD wPort)
{
    // Room first: the peer's oldest when its share is full, else, when the pool is full, the
    // oldest of the peer that has the most in it.
    XLONG nPeer = 0;
    for (const Pending& p : m_aPool)
        if (p.dwAddr == dwAddr) ++nPeer;
    XDWORD dwVictim = 0;
    bool bMakeRoom = false;
    if (nPeer >= DTCP_PRESESSION_PER_PEER) {
        dwVictim = dwAddr;
        bMakeRoom = true;
    } else if (static_cast<XLONG>(m_aPool.size()) >= DTCP_PRESESSION_MAX) {
        XLONG nMost = 0;
        for (const Pending& p : m_aPool) {
            XLONG n = 0;
            for (const Pending& q : m_aPool)
                if (q.dwAddr == p.dwAddr) ++n;
            if (n > nMost) {
                nMost = n;
                dwVictim = p.dwAddr;
            }
        }
        bMakeRoom = true;
    }
    if (bMakeRoom) {
        if (!m_bFullLogged) {
            char sAddr[16];
            OSSockAddrText(dwVictim, sAddr);
            XDPRINT(kPrintWarn, u"TCP server: connections without a word full (%i), those of %hs dropped first\n",
                    static_cast<int>(m_aPool.size()), sAddr);
            m_bFullLogged = true;
        }
        // One whose first bytes have arrived since the last look is not silent: it leaves
        // for its slot instead, so that a client that spoke at once is never dropped for the
        // silent connections accepted after it.
        for (size_t i = 0; i < m_aPool.size(); ++i)
            if (m_aPool[i].dwAddr == dwVictim) {
                const int fdOld = m_aPool[i].fd;
                if (OSSockWaitReadable(fdOld, 0) > 0 && OSSockPeerClosed(fdOld) == 0)
                    Promote(i);
                else
                    Drop(i, nullptr);
                break;
            }
    } else if (m_aPool.size() < static_cast<size_t>(DTCP_PRESESSION_MAX) / 2) {
        m_bFullLogged = false;
    }
    if (OSSockSetAdd(m_nSet, fd, fd) != 0) {
        OSSockClose(fd);
        return;
    }
    m_aPool.push_back(Pending{fd, dwAddr, wPort, CurrentTime()});
    m_nPool.store(static_cast<XLONG>(m_aPool.size()));
}

void DTcpListenServer::Promote(size_t i)
{
    const Pending p = m_aPool[i];
    int fd = -1;
    Drop(i, &fd);
    XSHORT nSlot = g_pCliTbl != nullptr ? g_pCliTbl->NewClient(XDG_CLIENT_TCP, p.dwAddr, p.dAccept) : XSHORT(XR_NO_MEMORY);
    XDPRINT(kPrintTrace, u"Added new TCP client number %i\n", nSlot);
    if (XIsError(nSlot)) {
        OSSockClose(fd);
        return;
    }
    DTcpServer* pSrv = static_cast<DTcpServer*>(g_pCliTbl->GetClient(nSlot));
    const bool bRuns = pSrv != nullptr && pSrv->CreateWorkTask(fd, p.dwAddr, p.wPort, p.dAccept);
    g_pCliTbl->Started(nSlot);
    if (!bRuns) {
        XDPRINT(kPrintErr, u"TCP server: creating work task failed\n");
        if (pSrv == nullptr) OSSockClose(fd);
        g_pCliTbl->DeleteClient(nSlot, true);
    }
}

void DTcpListenServer::Expire()
{
    const double dLimit = std::min(s_lStartLimitMs.load(), s_lOpenLimitMs.load());
    for (size_t i = 0; i < m_aPool.size();) {
        if (ElapsedTime(m_aPool[i].dAccept) * 1000.0 >= dLimit) {
            char sAddr[16];
            OSSockAddrText(m_aPool[i].dwAddr, sAddr);
            XDPRINT(kPrintTrace, u"TCP server: connection from %hs said nothing in time: closed\n", sAddr);
            Drop(i, nullptr);
        } else {
            ++i;
        }
    }
}

XDWORD DTcpListenServer::TaskMain(void*)
{
    const int fd = m_fd.load();
    XLONG aTokens[64];
    for (;;) {
        if (TaskTerminated()) return 0;
        const int n = OSSockSetWait(m_nSet, aTokens, 64, kPoolSliceMs);
        if (TaskTerminated()) return 0;
        if (n < 0) {
            XDPRINT(kPrintErr, u"TCP server: wait failed! err=%i\n", -n);
            return 3;
        }
        // Those that have spoken first: a client that sends its init at once goes ahead of
        // the connections accepted with it.
        bool bListen = false;
        for (int k = 0; k < n; ++k) {
            if (aTokens[k] < 0) {
                bListen = true;
                continue;
            }
            for (size_t i = 0; i < m_aPool.size(); ++i)
                if (m_aPool[i].fd == aTokens[k]) {
                    Promote(i);
                    break;
                }
        }
        for (int k = 0; bListen && k < kAcceptsPerTurn; ++k) {
            XDWORD dwAddr = 0;
            XWORD wPort = 0;
            int s = OSSockAcceptPeer(fd, &dwAddr, &wPort);
            if (s == OSSOCK_WOULDBLOCK) break;
            if (s < 0) {
                if (TaskTerminated()) return 0;
                if (s == -EMFILE || s == -ENFILE || s == -ENOBUFS || s == -ENOMEM || s == -ECONNABORTED) break;
                XDPRINT(kPrintErr, u"TCP server: accept failed! err=%i\n", -s);
                return 3;
            }
            int e = OSSockSetNoDelay(s);
            if (e != 0)
                XDPRINT(0x300, u"TCP server: setsockopt() for TCP_NODELAY on snew failed but ignored! err=%i\n", -e);
            char sAddr[16];
            OSSockAddrText(dwAddr, sAddr);
            XDPRINT(kPrintTrace, u"TCP server: Connection request from: %hs\n", sAddr);
            Admit(s, dwAddr, wPort);
        }
        Expire();
    }
}

}  // namespace

// ---- DTcpProtocol -----------------------------------------------------------------------

DTcpProtocol::~DTcpProtocol()
{
    int fd = m_fd.exchange(-1);
    if (fd >= 0) OSSockClose(fd);
}

void DTcpProtocol::InitTcpProtocol(int fd, XDWORD dwAddr, XWORD wPort)
{
    OSSockAddrText(dwAddr, m_sAddr);
    m_wPort = wPort;
    m_lInPos = 0;
    m_lInEnd = 0;
    m_fd.store(fd);
}

XLONG DTcpProtocol::Close()
{
    m_Lock.Take();
    int fd = m_fd.exchange(-1);
    m_Lock.Give();
    if (fd < 0) {
        XDPRINT(kPrintTrace, u"Closing invalid socket\n");
        return -1;
    }
    OSSockShutdown(fd);
    OSSockClose(fd);
    const XLONG r = 0;
    XDPRINT(kPrintTrace, u"Socket closed nRet=%i\n", r);
    return r;
}

XLONG DTcpProtocol::Shutdown()
{
    m_Lock.Take();
    int fd = m_fd.load();
    XLONG r = -1;
    if (fd >= 0) {
        XDPRINT(kPrintTrace, u"DTcpProtocol::Shutdown: socket shutdown\n");
        OSSockShutdown(fd);
        r = 0;
    }
    m_Lock.Give();
    return r;
}

void DTcpProtocol::GetPeerText(char* sBuf, XLONG nSize) const
{
    if (nSize > 0) std::snprintf(sBuf, static_cast<size_t>(nSize), "%s:%u", m_sAddr, static_cast<unsigned>(m_wPort));
}

bool DTcpProtocol::PeerGone() const
{
    // Under the lock: the descriptor is not closed, nor its number reused, while it is looked at.
    m_Lock.Take();
    const int fd = m_fd.load();
    const bool b = fd < 0 || OSSockPeerClosed(fd) == 1;
    m_Lock.Give();
    return b;
}

void DTcpProtocol::StartOpenLimit(double dStart)
{
    m_dOpenStart.store(dStart);
    m_bOpenPending.store(true);
}

bool DTcpProtocol::Bounded() const { return m_lWaitLimit.load() > 0 || m_bOpenPending.load(); }

bool DTcpProtocol::AwaitSocket(int fd, bool bSend) const
{
    auto ready = [&](XLONG lMs) { return (bSend ? OSSockWaitWritable(fd, lMs) : OSSockWaitReadable(fd, lMs)) != 0; };
    const double dStart = CurrentTime();
    for (;;) {
        // The bounds are looked at again every slice, so that a change of a limit, and the
        // runtime's clock, apply to a wait in progress.
        bool bBound = false;
        double dLeft = 0;
        const XLONG lLimit = m_lWaitLimit.load();
        if (lLimit > 0) {
            bBound = true;
            dLeft = lLimit - ElapsedTime(dStart) * 1000.0;
        }
        if (m_bOpenPending.load()) {
            const double d = s_lOpenLimitMs.load() - ElapsedTime(m_dOpenStart.load()) * 1000.0;
            dLeft = bBound ? std::min(dLeft, d) : d;
            bBound = true;
        }
        if (!bBound) return ready(-1);
        if (dLeft <= 0) return ready(0);  // what is there already is still taken
        if (ready(static_cast<XLONG>(std::min<double>(std::ceil(dLeft), kSliceMs)))) return true;
    }
}

XLONG DTcpProtocol::RecvSome(int fd, XBYTE* p, XLONG n)
{
    XLONG r = 0;
    for (;;) {
        if (!Bounded()) {
            r = OSSockRecvWait(fd, p, n);
            break;
        }
        if (!AwaitSocket(fd, false)) {
            r = kTimedOut;
            break;
        }
        r = OSSockRecv(fd, p, n);
        if (r != OSSOCK_WOULDBLOCK) break;
    }
    return r;
}

XLONG DTcpProtocol::SendSome(int fd, const XBYTE* p, XLONG n)
{
    XLONG r = 0;
    for (;;) {
        if (!Bounded()) {
            r = OSSockSendWait(fd, p, n);
            break;
        }
        r = OSSockSend(fd, p, n);
        if (r != OSSOCK_WOULDBLOCK) break;
        if (!AwaitSocket(fd, true)) return kTimedOut;
    }
    return r;
}

XLONG DTcpProtocol::Failure(XLONG r)
{
    if (r == kTimedOut) {
        XDPRINT(kPrintTrace, u"Error from: %hs, Port: %u timed out\n", m_sAddr, m_wPort);
        return XR_COMM_TIMEOUT;
    }
    if (r == 0) {
        XDPRINT(kPrintErr, u"Error from: %hs, Port: %u was unexpectedly closed\n", m_sAddr, m_wPort);
        return XR_COMM_CLOSED;
    }
    XDPRINT(kPrintTrace, u"Error from: %hs, Port: %u reported socket error\n", m_sAddr, m_wPort);
    return XR_SOCKET;
}

XLONG DTcpProtocol::Receive(void* pBuf, XLONG lLen)
{
    const int fd = m_fd.load();
    if (fd < 0) return XR_COMM_CLOSED;
    XBYTE* p = static_cast<XBYTE*>(pBuf);
    XLONG done = 0;
    while (done < lLen) {
        if (m_lInPos < m_lInEnd) {
            const XLONG k = std::min(lLen - done, m_lInEnd - m_lInPos);
            std::memcpy(p + done, m_aIn + m_lInPos, static_cast<size_t>(k));
            m_lInPos += k;
            done += k;
            continue;
        }
        if (lLen - done >= kInSize) {
            // A large remainder goes straight to the caller.
            const XLONG r = RecvSome(fd, p + done, lLen - done);
            if (r <= 0) return Failure(r);
            done += r;
            continue;
        }
        const XLONG r = RecvSome(fd, m_aIn, kInSize);
        if (r <= 0) return Failure(r);
        m_lInPos = 0;
        m_lInEnd = r;
    }
    return done;
}

XLONG DTcpProtocol::Send(const void* pBuf, XLONG lLen)
{
    const int fd = m_fd.load();
    if (fd < 0) return XR_COMM_CLOSED;
    const XBYTE* p = static_cast<const XBYTE*>(pBuf);
    XLONG done = 0;
    while (done < lLen) {
        XLONG r = SendSome(fd, p + done, lLen - done);
        if (r <= 0) return Failure(r < 0 ? r : -1);
        done += r;
    }
    return done;
}

// ---- DTcpServer -------------------------------------------------------------------------

DTcpServer::DTcpServer(DCmdIntpBase* pIntp, XSHORT nCliIndex)
    : DCmdGenBase(pIntp, new (std::nothrow) DTcpProtocol()), m_nCliIndex(nCliIndex)
{
}

DTcpServer::~DTcpServer()
{
    if (m_pProtocol != nullptr) GetTcpProtocol()->Shutdown();
    if (TaskValid() || TaskStateTerminated()) {
        TerminateTask();
        WaitForTask(-1);  // the shut-down socket ends the loop
    }
    if (m_pProtocol != nullptr) m_pProtocol->Close();
}

bool DTcpServer::CreateWorkTask(int fd, XDWORD dwAddr, XWORD wPort, double dAccept)
{
    GetTcpProtocol()->InitTcpProtocol(fd, dwAddr, wPort);
    GetTcpProtocol()->StartOpenLimit(dAccept);
    FormatTaskName(u"TcpSrvWork", m_nCliIndex);
    return CreateTask(nullptr, kWorkPrior, kStack, 0, nullptr);
}

bool DTcpServer::SetWorkTaskPriority(XWORD wPriorIndex)
{
    return SetPriority(static_cast<XSHORT>(wPriorIndex));
}

bool DTcpServer::SessionOpen() const
{
    const DCmdInterpreter* p = dynamic_cast<const DCmdInterpreter*>(m_pIntp);
    return p != nullptr ? p->SessionOpen() : m_pIntp->IsInitialized();
}

bool DTcpServer::AwaitsSession() const
{
    return m_nClaim.load(std::memory_order_acquire) != kOpen && !m_bSessionOpened.load(std::memory_order_acquire) &&
           !SessionOpen();
}

bool DTcpServer::ClaimForEviction()
{
    int n = kAwaiting;
    return m_nClaim.compare_exchange_strong(n, kEvicted, std::memory_order_acq_rel) || n == kEvicted;
}

bool DTcpServer::ClaimSession()
{
    int n = kAwaiting;
    return m_nClaim.compare_exchange_strong(n, kOpen, std::memory_order_acq_rel) || n == kOpen;
}

bool DTcpServer::Ended() const
{
    return GetLoopResult() != 0 || (m_pProtocol != nullptr && GetTcpProtocol()->PeerGone());
}

XDWORD DTcpServer::TaskMain(void*)
{
    DTcpProtocol* pTcp = GetTcpProtocol();
    XDPRINT(kPrintInfo, u"TCP server: connection from: %hs, port: %u\n", pTcp->GetAddr(), pTcp->GetPort());
    XSHORT r = 0;
    XSHORT nCmd = 0;
    do {
        r = m_pIntp->WaitForCommand(&nCmd);
        // A session once open may stay idle: its waits are no longer bounded.
        if (pTcp->OpenLimitPending() && SessionOpen()) {
            pTcp->EndOpenLimit();
            m_bSessionOpened.store(true, std::memory_order_release);
        }
    } while (!XIsError(r) && !TaskTerminated());
    if (r == XR_COMM_TIMEOUT && pTcp->OpenLimitPending())
        XDPRINT(kPrintWarn, u"TCP server: connection from: %hs, port: %u did not open a session in time: closed\n",
                pTcp->GetAddr(), pTcp->GetPort());
    XDPRINT(r == XR_COMM_FINISHED ? kPrintInfo : 0x500, u"TCP server result: %s\n", GetXdgErrorString(r));
    m_pProtocol->Close();
    m_nLoopResult.store(r, std::memory_order_release);
    if (g_pCliTbl != nullptr) g_pCliTbl->MarkDeleteClient(m_nCliIndex);
    return static_cast<XDWORD>(static_cast<XLONG>(r));
}

// ---- DTcpClient -------------------------------------------------------------------------

DTcpClient::DTcpClient() : DCmdIntpBase(XDG_CLIENT_TCP, 0), m_pTcp(new (std::nothrow) DTcpProtocol())
{
    m_pDestProtocol = m_pTcp;
    if (m_pTcp == nullptr) m_bConstructed = false;
    if (m_pStream != nullptr) m_pStream->SetCmdDestProtocol(m_pTcp);
}

DTcpClient::~DTcpClient()
{
    delete m_pStream;
    m_pStream = nullptr;
    delete m_pTcp;
}

XSHORT DTcpClient::StartClient(XDWORD dwAddr, XWORD wPort)
{
    m_dwAddr = dwAddr;
    m_wPort = wPort;
    if (OSSockHostName(m_sHostName, sizeof m_sHostName) == 0)
        XDPRINT(kPrintInfo, u"Host name is: %S\n", m_sHostName);
    int fd = OSSockTcp();
    if (fd < 0) {
        XDPRINT(kPrintErr, u"DTcpClient::StartClient(): socket() failed!\n");
        return XR_SOCKET;
    }
    if (OSSockSetNoDelay(fd) != 0) {
        XDPRINT(kPrintErr, u"DTcpClient::StartClient(): setsockopt() failed!\n");
        OSSockClose(fd);
        return XR_SOCKET;
    }
    if (OSSockBind(fd, 0, 0) != 0) {
        XDPRINT(kPrintErr, u"DTcpClient::StartClient(): bind() failed!\n");
        OSSockClose(fd);
        return XR_SOCKET;
    }
    int e = OSSockConnect(fd, dwAddr, wPort);
    if (e != 0) {
        XDPRINT(kPrintErr, u"DTcpClient::StartClient(): connect() failed (errno=%i)!\n", -e);
        OSSockClose(fd);
        return XR_SOCKET;
    }
    m_pTcp->InitTcpProtocol(fd, dwAddr, wPort);
    return 0;
}

void DTcpClient::StopClient() { m_pTcp->ExitTcpProtocol(); }

XSHORT DTcpClient::TcpInit() { return RelayInit(); }

XSHORT DTcpClient::InterpretCommand()
{
    XSHORT r = 0;
    const XWORD wCode = m_pStream->GetCmdCode();
    if (wCode == XDG_CMD_INIT) {
        r = TcpInit();
        if (XIsError(r)) return r;
    }
    r = m_pStream->SendCommand();
    if (!XIsError(r)) r = m_pStream->ReceiveReply();
    if (!XIsError(r)) {
        const XSHORT e = m_pStream->GetRepError();
        if (e <= -300 && e >= -499) r = e;
    }
    if (wCode == XDG_CMD_EXIT && (!XIsError(r) || r == XR_COMM_FINISHED)) {
        // The reply goes back to the generator from the default stream.
        return RelayExit();
    }
    return r;
}

// ---- Module start and end ---------------------------------------------------------------

XBOOL InitDTcpSvr(XWORD wPort)
{
    if (s_pListen != nullptr) return 1;
    DTcpListenServer* p = new (std::nothrow) DTcpListenServer(wPort);
    if (p == nullptr) {
        XDPRINT(kPrintErr, u"Not enough memory for TCP Listen Server creation!!!\n");
        return 0;
    }
    // A socket that cannot be set up is logged; the runtime runs on without TCP service.
    if (p->Open() != 0) {
        delete p;
        return 1;
    }
    if (!p->CreateTask(u"TcpListen", kListenPrior, kStack, 0, nullptr)) {
        delete p;
        return 0;
    }
    s_pListen = p;
    return 1;
}

XBOOL ExitDTcpSvr(void)
{
    if (s_pListen != nullptr) {
        s_pListen->StopListening();
        delete s_pListen;
        s_pListen = nullptr;
    }
    return 1;
}

XWORD GetDTcpSvrPort(void) { return s_pListen != nullptr ? s_pListen->GetPort() : 0; }

XLONG SetDTcpOpenLimit(XLONG lMs) { return s_lOpenLimitMs.exchange(lMs > 0 ? lMs : 1); }

XLONG SetDTcpStartLimit(XLONG lMs) { return s_lStartLimitMs.exchange(lMs > 0 ? lMs : 1); }

XLONG GetDTcpPreSessionCount(void) { return s_pListen != nullptr ? s_pListen->PoolCount() : 0; }

XBOOL InitDTcpCli(void) { return 1; }
XBOOL ExitDTcpCli(void) { return 1; }
