// Modbus TCP slave: a listening socket and up to 20 clients, each with its own receive
// buffer, served by a thread of the driver as their requests complete.
#include <cstring>
#include <new>

#include "MbDrivers.h"
#include "platform/OSSocket.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"

namespace {

// Longest wait of the serving thread: bounds how late a stop request or a stale client is
// seen.
constexpr XLONG kWaitMs = 20;

// Milliseconds from dFrom to dTo, values of CurrentTime (a wrap of its counter included).
XLONG MsBetween(double dFrom, double dTo) { return static_cast<XLONG>(XTimerElapsedSeconds(dTo, dFrom) * 1000.0); }

}  // namespace

// The thread that runs MtsDrv::Serve. It keeps a plain pointer to its driver, so the driver has to
// end it through StopServer before it goes away.
class MtsDrv::Server : public OSTask {
public:
    explicit Server(MtsDrv* pDrv) : m_pDrv(pDrv) {}

protected:
    XDWORD TaskMain(void*) override
    {
        m_pDrv->Serve(this);
        return 0;
    }

private:
    MtsDrv* m_pDrv;
};

// The serving thread is ended first, since it uses the listening socket and the socket set that
// are closed below.
MtsDrv::~MtsDrv()
{
    StopServer();
    if (TaskValid())
        XIODriver::Close();
    if (m_nListen >= 0)
        OSSockClose(m_nListen);
    OSSockClose(m_nSet);
}

// Asks the socket rather than the configuration, so the port the system chose is returned if the
// configured one is 0. Gives -1 while there is no listening socket.
int MtsDrv::GetListenPort() const { return m_nListen >= 0 ? OSSockLocalPort(m_nListen) : -1; }

// Stops a running server, prepares the new socket, set, client table and thread object in local
// variables, and puts them into the members once all of them exist. A failure before that point
// releases just the new ones. The thread starts after the swap, so it finds a complete table.
XSHORT MtsDrv::Open(_XIODP* pPar, XBYTE bFlag)
{
    SetCurrentStatus(MBS_OPENING);
    ClearCounts();
    StopServer();
    if (m_lItemCount < 1)
        return XR_INVALID_FORMAT;
    const int fd = OSSockTcp();
    if (fd < 0) {
        XDPRINT(MBP_ERROR, u"XMbsDrv: Socket error %i ", fd);
        return XR_SOCKET;
    }
    int e = OSSockSetNoDelay(fd);
    if (e != 0)
        XDPRINT(MBP_INFO, u"MODBUS slave Open: set no-delay failed %i", e);
    if ((e = OSSockSetNonBlocking(fd)) != 0) {
        XDPRINT(MBP_ERROR, u"MODBUS slave Open: set non-blocking failed %i\n", e);
        OSSockClose(fd);
        return XR_SOCKET;
    }
    // Has to precede the bind: it lets the port be bound again while connections of an earlier run
    // are still fading out. A failure is just logged.
    if ((e = OSSockSetReuseAddr(fd)) != 0)
        XDPRINT(MBP_INFO, u"MODBUS: set socket option (SO_REUSEADDR) failed %i\n", e);
    if ((e = OSSockBind(fd, m_dwLocalAddr, m_wTcpPort)) != 0) {
        XDPRINT(MBP_ERROR, u"MODBUS slave Open: bind socket error %i(0x%X)\n", e, e);
        OSSockClose(fd);
        return XR_SOCKET;
    }
    if ((e = OSSockListen(fd, 3)) != 0) {
        XDPRINT(MBP_ERROR, u"MODBUS slave Open: listen socket error %i\n", e);
        OSSockClose(fd);
        return XR_SOCKET;
    }
    const int nSet = OSSockSetCreate();
    // The key -1 stands for the listening socket; clients are added under their table index, and
    // Serve tells the two apart by the sign.
    if ((e = nSet < 0 ? nSet : OSSockSetAdd(nSet, fd, -1)) != 0) {
        XDPRINT(MBP_ERROR, u"MODBUS slave Open: socket set error %i\n", e);
        OSSockClose(nSet);
        OSSockClose(fd);
        return XR_SOCKET;
    }
    MbConnection* p = new (std::nothrow) MbConnection[CLIENTS]();
    Server* pServer = new (std::nothrow) Server(this);
    if (p == nullptr || pServer == nullptr) {
        delete[] p;
        delete pServer;
        OSSockClose(nSet);
        OSSockClose(fd);
        return XR_NO_MEMORY;
    }
    m_MbLock.Take();
    if (m_nListen >= 0)
        OSSockClose(m_nListen);
    m_nListen = fd;
    OSSockClose(m_nSet);
    m_nSet = nSet;
    delete[] m_pConns;
    m_pConns = p;
    for (XLONG i = 0; i < CLIENTS; ++i) {
        m_pConns[i].nSocket = -1;
        m_pConns[i].lRotation = -1;
        m_aClients[i] = Client{};
    }
    m_lConnCount = m_lConnCap = CLIENTS;
    m_lClients = 0;
    m_MbLock.Give();
    SetCurrentStatus(MBS_OK);
    // A priority that is missing or out of range is replaced by 16, and a stack size that is not
    // positive by 0.
    const XSHORT nPrior = pPar != nullptr && pPar->nPriority >= 0 && pPar->nPriority < OS_PRIOR_COUNT ? pPar->nPriority : 16;
    const XLONG lStack = pPar != nullptr && pPar->lStackSize > 0 ? pPar->lStackSize : 0;
    m_pServer = pServer;
    if (!m_pServer->CreateTask(u"MbTcpSlave", nPrior, lStack, 0, nullptr)) {
        StopServer();
        SetCurrentStatus(MBS_OPENING);
        return XR_TASK_CREATION;
    }
    XDPRINT(MBP_OPEN, u"%s", u"MODBUSIO: Open OK\n");
    const XSHORT r = XIODriver::Open(pPar, bFlag);
    if (XIsError(r))
        StopServer();
    return r;
}

// Asks the thread to end, waits until it has, and then deletes it. The thread notices the request
// after its current wait of at most kWaitMs and the work of that pass. It must not be called by
// the thread itself, nor with m_MbLock held, since the thread may need the lock to finish its
// pass.
void MtsDrv::StopServer()
{
    if (m_pServer == nullptr)
        return;
    m_pServer->TerminateTask();
    m_pServer->WaitForTask(-1);
    delete m_pServer;
    m_pServer = nullptr;
}

// With the serving thread gone, the sockets can be closed without it using them. The client table
// itself is kept with its entries marked unused, and Open replaces it.
XSHORT MtsDrv::Close()
{
    StopServer();
    const XSHORT r = XIODriver::Close();
    m_MbLock.Take();
    SetCurrentStatus(MBS_CLOSED);
    if (m_nListen >= 0)
        OSSockClose(m_nListen);
    m_nListen = -1;
    OSSockClose(m_nSet);
    m_nSet = -1;
    for (XLONG i = 0; i < m_lConnCount; ++i) {
        if (m_pConns[i].nSocket >= 0)
            OSSockClose(m_pConns[i].nSocket);
        m_pConns[i].nSocket = -1;
    }
    m_lClients = 0;
    m_MbLock.Give();
    return r;
}

// Serves no requests, as that is the thread's work. While no client is connected it marks the good
// values of the MBI_INPUT items as MBQ_CHANGED, because nobody is left to refresh them.
XSHORT MtsDrv::Main()
{
    if (GetCurrentStatus() >= MBS_OPENING || m_nListen < 0)
        return XR_ASSERTION;
    if (m_lClients.load(std::memory_order_acquire) == 0) {
        m_MbLock.Take();
        for (XLONG i = 0; i < m_lItemCount; ++i) {
            MbItem* it = &m_pItems[i];
            if (!(it->dwFlags & MBI_INPUT))
                continue;
            for (XSHORT v = 0; v < it->nValues; ++v)
                if (XAVQuality(&it->pValues[v]) >= MBQ_GOOD)
                    XAVSetQuality(&it->pValues[v], MBQ_CHANGED);
        }
        m_MbLock.Give();
    }
    return XR_OK;
}

// ---- The serving thread -----------------------------------------------------------------

void MtsDrv::Serve(Server* pTask)
{
    // One place for each client and one for the listening socket, so a single wait can report them
    // all.
    XLONG aReady[CLIENTS + 1];
    while (!pTask->TaskTerminated()) {
        // One wait over the set: its cost does not grow with the number of clients.
        const int r = OSSockSetWait(m_nSet, aReady, CLIENTS + 1, kWaitMs);
        if (r < 0)
            OSTask::Sleep(kWaitMs);  // a failing wait does not spin
        // One time for the whole pass, so the clients are compared and aged against the same
        // moment.
        const double dNow = CurrentTime();
        bool bAccept = false;
        for (int k = 0; k < r; ++k) {
            const XLONG i = aReady[k];
            if (i < 0)
                bAccept = true;
            else if (i < CLIENTS && m_pConns[i].nSocket >= 0)  // not dropped earlier in this pass
                ReadClient(i, dNow);
        }
        // After the clients, so that no place freed in this pass is taken before its turn.
        if (bAccept)
            AcceptClient(dNow);
        // Runs also when the wait ended without an event, so silent clients are noticed although
        // they cause no wake-up.
        CloseStale(dNow);
    }
}

// Takes one waiting connection into a free place of the table; others still waiting are reported
// by a later wait. A socket that cannot be prepared is closed again and its place stays free.
void MtsDrv::AcceptClient(double dNow)
{
    XLONG lFree = -1;
    for (XLONG i = 0; i < CLIENTS && lFree < 0; ++i)
        if (m_pConns[i].nSocket < 0)
            lFree = i;
    if (lFree < 0) {
        // The table is full: the client idle longest makes room for the new one.
        lFree = 0;
        // With idle times of 300, 900 and 900 ms client 1 is chosen: the strict comparison keeps
        // the lower index on a tie.
        for (XLONG i = 1; i < CLIENTS; ++i)
            if (MsBetween(m_aClients[i].dLastByte, dNow) > MsBetween(m_aClients[lFree].dLastByte, dNow))
                lFree = i;
        XDPRINT(MBP_OPEN, u"MODBUSIO: client %i closed for a new one (idle %i ms)\n", lFree,
                MsBetween(m_aClients[lFree].dLastByte, dNow));
        DropClient(lFree);
    }
    XDWORD dwPeer = 0;
    const int fd = OSSockAccept(m_nListen, &dwPeer);
    if (fd == OSSOCK_WOULDBLOCK)
        return;
    if (fd < 0) {
        XDPRINT(MBP_ERROR, u"MODBUSIO: accept failed %i\n", fd);
        return;
    }
    if (XPrintEnabled(MBP_OPEN)) {
        char s[16];
        OSSockAddrText(dwPeer, s);
        dPrint(MBP_OPEN, u"MODBUSIO: accept client %i(IP=%hs)\n", lFree, s);
    }
    int e = OSSockSetNoDelay(fd);
    if (e != 0)
        XDPRINT(MBP_INFO, u"MODBUSIO: set no-delay failed(code=%i)\n", e);
    if ((e = OSSockSetNonBlocking(fd)) != 0) {
        XDPRINT(MBP_ERROR, u"MODBUS slave Main: set non-blocking failed %i(0x%X)\n", e, e);
        OSSockClose(fd);
        return;
    }
    if ((e = OSSockSetAdd(m_nSet, fd, lFree)) != 0) {
        XDPRINT(MBP_ERROR, u"MODBUS slave Main: socket set error %i\n", e);
        OSSockClose(fd);
        return;
    }
    // The place may have belonged to another client, so its fill level and times are reset before
    // the socket number marks it as used.
    Client& k = m_aClients[lFree];
    k.lFill = 0;
    k.dLastByte = dNow;
    k.dFrameStart = dNow;
    MbConnection* c = &m_pConns[lFree];
    m_MbLock.Take();
    c->nSocket = fd;
    __atomic_store_n(&c->lState, 0, __ATOMIC_RELAXED);
    m_MbLock.Give();
    m_lClients.fetch_add(1, std::memory_order_acq_rel);
}

// Extends the shared Disconnect with the client's bookkeeping. An entry already closed returns at
// once, so m_lClients is not lowered twice. The socket leaves the set before it is closed, while
// its number still belongs to this connection.
void MtsDrv::Disconnect(MbConnection* c)
{
    if (c->nSocket < 0)
        return;
    OSSockSetRemove(m_nSet, c->nSocket);
    ModbusIo::Disconnect(c);
    m_aClients[ConnIndex(c)].lFill = 0;
    m_lClients.fetch_sub(1, std::memory_order_acq_rel);
}

void MtsDrv::DropClient(XLONG i) { Disconnect(&m_pConns[i]); }

// Appends what has arrived to the client's buffer and serves the frames it completes. abRx needs
// room for a full frame of 260 bytes: with a full buffer the receive would ask for 0 bytes, and
// the result 0 would look like a closed connection.
void MtsDrv::ReadClient(XLONG i, double dNow)
{
    MbConnection* c = &m_pConns[i];
    Client& k = m_aClients[i];
    // One receive per wake, so that a client that floods the slave cannot starve the others.
    const XLONG r = OSSockRecv(c->nSocket, k.abRx + k.lFill, static_cast<XLONG>(sizeof k.abRx) - k.lFill);
    if (r > 0) {
        // Set for the first byte of a frame and not for later ones, so CloseStale measures how
        // long the whole frame takes.
        if (k.lFill == 0)
            k.dFrameStart = dNow;
        k.lFill += r;
        k.dLastByte = dNow;
        m_qwRxBytes.fetch_add(static_cast<uint64_t>(r), std::memory_order_acq_rel);
        ServeFrames(i, dNow);
        return;
    }
    if (r == OSSOCK_WOULDBLOCK)
        return;
    if (r == 0)
        XDPRINT(MBP_ERROR, u"MODBUS: socket was closed (idx=%i, code=%i)\n", i, 0);
    else
        XDPRINT(MBP_ERROR, u"MODBUS: socket recieve error (idx=%i, code=%i)\n", i, r);
    if (k.lFill > 0)
        ++m_lIncomplete;
    DropClient(i);
}

// Serves the complete frames in the buffer in order and keeps an unfinished rest. With 30 bytes
// and frames of 12, two are served and 6 bytes move to the front. Returns false once the client
// has been dropped; the buffer is then already empty and must not be adjusted.
bool MtsDrv::ServeFrames(XLONG i, double dNow)
{
    Client& k = m_aClients[i];
    XLONG lOff = 0;
    while (k.lFill - lOff >= 7) {
        const XBYTE* h = k.abRx + lOff;
        const XWORD wLen = static_cast<XWORD>((h[4] << 8) | h[5]);
        const XWORD wProt = static_cast<XWORD>((h[2] << 8) | h[3]);
        // A length the protocol does not allow, or another protocol, leaves the stream out
        // of step: the connection is dropped.
        if (wLen < 2 || wLen > 254 || wProt != 0) {
            ++m_lRecvErrors;
            DropClient(i);
            return false;
        }
        // The length field counts from the unit identifier on, so a frame takes 6 bytes more than
        // it says: length 6 makes 12 bytes.
        if (k.lFill - lOff < 6 + static_cast<XLONG>(wLen))
            break;
        XDPRINT(MBP_FRAME, u"%s", u"MODBUS slave Main: get request\n");
        // The answer goes out with the request's header.
        std::memcpy(m_Tcp.Header(), h, 6 + static_cast<size_t>(wLen));
        // Takes the unit identifier off the length, which leaves the size of the PDU that
        // ProcessRequest expects.
        XWORD n = static_cast<XWORD>(wLen - 1);
        ProcessRequest(m_Tcp.Pdu(), &n, h[6]);
        lOff += 6 + wLen;
        // The link drops a client that does not take its answer at once.
        if (m_Tcp.Send(static_cast<XSHORT>(i), n) != XR_OK)
            return false;
    }
    if (lOff > 0) {
        k.lFill -= lOff;
        std::memmove(k.abRx, k.abRx + lOff, static_cast<size_t>(k.lFill));
        // What remains is the beginning of another frame, whose time starts now.
        k.dFrameStart = dNow;
    }
    return true;
}

// Applies two limits: an unfinished frame gets the response time-out from its first byte, whatever
// trickles in later, and a client that sends nothing at all is closed after IDLE_MS.
void MtsDrv::CloseStale(double dNow)
{
    for (XLONG i = 0; i < CLIENTS; ++i) {
        if (m_pConns[i].nSocket < 0)
            continue;
        const Client& k = m_aClients[i];
        if (k.lFill > 0 && MsBetween(k.dFrameStart, dNow) > m_lTimeout) {
            // The rest of a frame did not come within the response time-out.
            ++m_lIncomplete;
            DropClient(i);
        } else if (MsBetween(k.dLastByte, dNow) > IDLE_MS) {
            XDPRINT(MBP_OPEN, u"MODBUSIO: client %i idle, closed\n", i);
            DropClient(i);
        }
    }
}

// This driver has no channel state to report: the flag is set to false and an error returned,
// whatever the channel.
XSHORT MtsDrv::DriverChannelAlive(XLONG, bool* pbAlive)
{
    *pbAlive = false;
    return XR_DRIVER_ERROR;
}
