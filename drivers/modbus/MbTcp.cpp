// Modbus TCP: the link's MBAP framing and sockets, and the master's connections and
// transaction slots.
#include <cstring>

#include "MbDrivers.h"
#include "platform/OSSocket.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"

namespace {

// Transaction number of requests sent while no current item is set, such as the initial writes in
// Open. It has to stay above any slot count, so that Main cannot take it for a slot index.
constexpr XWORD kOutsideSlots = 0x7F7E;
// Largest PDU a Modbus TCP frame carries (the MBAP length counts the unit identifier too).
constexpr XWORD kMaxTcpPdu = 253;

// The connection state is read by the task threads (driver channel 0xFF00 + k) while the
// driver thread changes it: stored atomically.
void StoreState(MbConnection* c, XLONG l) { __atomic_store_n(&c->lState, l, __ATOMIC_RELAXED); }

// Whole milliseconds since dStart, the fraction cut off: 0.0129 s gives 12.
XLONG MsSince(double dStart) { return static_cast<XLONG>(ElapsedTime(dStart) * 1000.0); }

}  // namespace

// ---- The link ----------------------------------------------------------------------------

void MbTcpLink::SetRequestHeader(XWORD wTransaction, XBYTE nUnit)
{
    // The slot index travels low byte first; a device echoes the two bytes.
    m_abFrame[0] = static_cast<XBYTE>(wTransaction);
    m_abFrame[1] = static_cast<XBYTE>(wTransaction >> 8);
    // A protocol identifier of zero marks Modbus. Bytes 4 and 5, the length, are left to Send,
    // which knows the size of the PDU.
    m_abFrame[2] = 0;
    m_abFrame[3] = 0;
    m_abFrame[6] = nUnit;
}

// Sends the PDU already placed behind the header in m_abFrame. XR_FALSE means that not a byte went
// out and the connection is intact, so the request can be tried again later. XR_INPUT_ERROR leaves
// the socket open but puts the connection into its waiting time. After XR_SOCKET from the send
// loop the connection has been dropped.
XSHORT MbTcpLink::Send(XSHORT nStation, XWORD nLen)
{
    MbConnection* c = m_pOwner->GetConnection(nStation);
    if (c == nullptr || c->nSocket < 0 || nLen > kMaxTcpPdu)
        return XR_SOCKET;
    // The length counts the unit identifier and the PDU, high byte first: a 5-byte PDU gives 00
    // 06, and 12 bytes go out in total with the 7-byte header.
    m_abFrame[4] = static_cast<XBYTE>((nLen + 1) >> 8);
    m_abFrame[5] = static_cast<XBYTE>(nLen + 1);
    const XLONG n = 7 + static_cast<XLONG>(nLen);
    XLONG lSent = 0;
    const double dStart = CurrentTime();
    while (lSent < n) {
        const XLONG r = OSSockSend(c->nSocket, m_abFrame + lSent, n - lSent);
        if (r > 0) {
            lSent += r;
            continue;
        }
        if (m_bSlave) {
            // A client that does not take its answers is dropped rather than waited for.
            XDPRINT(MBP_ERROR, u"MODBUS: socket send error (idx=%i,code=%i)\n", nStation, r);
            m_pOwner->Disconnect(c);
            return XR_SOCKET;
        }
        // Giving up is possible here because the peer has seen nothing of the frame. Once a part
        // is sent, the loop must finish it or drop the connection.
        if (r == OSSOCK_WOULDBLOCK && lSent == 0)
            return XR_FALSE;
        if (r == OSSOCK_WOULDBLOCK && MsSince(dStart) < m_pOwner->GetResponseTimeout()) {
            // The rest of a frame must follow, or the peer's stream is out of step.
            OSSockWaitWritable(c->nSocket, m_pOwner->GetResponseTimeout() / 10 + 1);
            continue;
        }
        if (r == 0 && lSent == 0) {
            XDPRINT(MBP_ERROR, u"MODBUS: socket will be reset (idx=%i)\n", nStation);
            StoreState(c, m_pOwner->DeadWait());
            return XR_INPUT_ERROR;
        }
        XDPRINT(MBP_ERROR, u"MODBUS: socket send error (idx=%i,code=%i)\n", nStation, r);
        m_pOwner->Disconnect(c);
        return XR_SOCKET;
    }
    if (XPrintEnabled(MBP_FRAME)) {
        XCHAR s[3 * 260 + 1];
        MbHexText(m_abFrame + 7, nLen, s, sizeof s / sizeof s[0]);
        dPrint(MBP_FRAME, u"MODBUSIO:sent %i bytes(TransID=0x%04X,ProtID=0x%04X,SlaveID=0x%02X,data=%s)\n", n,
               m_abFrame[0] | (m_abFrame[1] << 8), (m_abFrame[2] << 8) | m_abFrame[3], m_abFrame[6], s);
    }
    return XR_OK;
}

// Reads exactly n bytes, and n must be at least 1, as a receive result of 0 is taken for a closed
// connection. With bMustComplete false, XR_FALSE says that nothing has arrived yet; once a first
// byte is in, the rest is waited for. The receive failures drop the connection before returning.
XSHORT MbTcpLink::ReceiveExact(MbConnection* c, XBYTE* pBuf, XLONG n, bool bMustComplete)
{
    if (c->nSocket < 0 || c->lState >= 1)
        return XR_SOCKET;
    const XLONG idx = m_pOwner->ConnIndex(c);
    XLONG got = 0;
    const double dStart = CurrentTime();
    for (;;) {
        const XLONG r = OSSockRecv(c->nSocket, pBuf + got, n - got);
        if (r > 0) {
            got += r;
            if (got == n) {
                // Complete data proves the peer alive, so the count of silent periods that Main
                // keeps as a negative state starts again from 0.
                StoreState(c, 0);
                return XR_OK;
            }
            continue;
        }
        if (r == 0) {
            XDPRINT(MBP_ERROR, u"MODBUS: socket was closed (idx=%i, code=%i)\n", idx, 0);
            m_pOwner->Disconnect(c);
            return XR_INVALID_FORMAT;
        }
        if (r == OSSOCK_WOULDBLOCK) {
            if (got == 0 && !bMustComplete)
                return XR_FALSE;
            // The time runs from the start of this call and not from the last byte, so a peer
            // sending single bytes cannot stretch the wait beyond the response time-out.
            const XLONG lLeft = m_pOwner->GetResponseTimeout() - MsSince(dStart);
            if (lLeft > 0 && OSSockWaitReadable(c->nSocket, lLeft) >= 0)
                continue;
            // The rest did not come: the stream is out of step, so the connection goes.
            m_pOwner->Disconnect(c);
            return XR_INVALID_FORMAT;
        }
        XDPRINT(MBP_ERROR, u"MODBUS: socket recieve error (idx=%i, code=%i)\n", idx, r);
        OSSockShutdown(c->nSocket);
        m_pOwner->Disconnect(c);
        return XR_SOCKET;
    }
}

// Reads the body of a frame whose 7-byte header already stands in m_abFrame, and takes the size
// from there. The connection is dropped if the header is not acceptable.
XSHORT MbTcpLink::Receive(XSHORT nStation, XWORD* pnLen)
{
    MbConnection* c = m_pOwner->GetConnection(nStation);
    if (c == nullptr)
        return XR_SOCKET;
    const XWORD wLen = static_cast<XWORD>((m_abFrame[4] << 8) | m_abFrame[5]);
    const XWORD wProt = static_cast<XWORD>((m_abFrame[2] << 8) | m_abFrame[3]);
    // A length the protocol does not allow, or another protocol, leaves the stream out of
    // step: the connection is dropped.
    if (wLen < 2 || wLen > kMaxTcpPdu + 1 || wProt != 0) {
        m_pOwner->Disconnect(c);
        return XR_INVALID_PARAM;
    }
    // Takes off the unit identifier, which came with the header: length 6 means 5 bytes still to
    // read. The check above leaves at least 1, as ReceiveExact needs. The read must complete,
    // since the header is already consumed.
    const XWORD nPdu = static_cast<XWORD>(wLen - 1);
    const XSHORT r = ReceiveExact(c, Pdu(), nPdu, true);
    if (r != XR_OK)
        return r;
    *pnLen = nPdu;
    if (XPrintEnabled(MBP_FRAME)) {
        XCHAR s[3 * 260 + 1];
        MbHexText(Pdu(), nPdu, s, sizeof s / sizeof s[0]);
        dPrint(MBP_FRAME, u"MODBUSIO:receive %i bytes(TransID=0x%04X,ProtID=0x%04X,SlaveID=0x%02X,data=%s)\n", nPdu,
               m_abFrame[0] | (m_abFrame[1] << 8), wProt, m_abFrame[6], s);
    }
    return XR_OK;
}

// Opens the socket if there is none and starts the connection. With bWait it waits up to the
// response time-out for the outcome; without it, state 1 is left for Main to follow up. On failure
// the socket stays in c->nSocket, and MtmDrv::Connect closes it through Disconnect.
XSHORT MbTcpLink::Connect(MbConnection* c, bool bWait, XDWORD dwLocalAddr)
{
    if (c->nSocket < 0) {
        const int fd = OSSockTcp();
        if (fd < 0) {
            XDPRINT(MBP_ERROR, u"XMbmTcpDrv: Socket error %i\n", fd);
            return XR_SOCKET;
        }
        c->nSocket = fd;
        int e = OSSockSetNoDelay(fd);
        if (e != 0)
            XDPRINT(MBP_INFO, u"MODBUS master Connect: set no-delay failed %i(0x%X)\n", e, e);
        // Must come before the connect, which would otherwise block the thread instead of
        // reporting that it is in progress.
        if ((e = OSSockSetNonBlocking(fd)) != 0) {
            XDPRINT(MBP_ERROR, u"MODBUS master Connect: set non-blocking failed %i(0x%X)\n", e, e);
            return XR_SOCKET;
        }
        // Fixes the local address; port 0 lets the system choose the port.
        if ((e = OSSockBind(fd, dwLocalAddr, 0)) != 0) {
            XDPRINT(MBP_ERROR, u"MODBUS master Connect: bind socket error %i\n", e);
            return XR_SOCKET;
        }
    }
    const int r = OSSockConnect(c->nSocket, c->dwAddress, c->wPort);
    if (r == 0 || r == OSSOCK_ISCONN) {
        StoreState(c, 0);
    } else if (r == OSSOCK_INPROGRESS && !bWait) {
        StoreState(c, 1);
    } else if (r == OSSOCK_INPROGRESS) {
        // A socket also becomes writable when its connect has failed, so the result has to be
        // asked for as well.
        if (OSSockWaitWritable(c->nSocket, m_pOwner->GetResponseTimeout()) != 1 ||
            OSSockConnectResult(c->nSocket) != 0) {
            XDPRINT(MBP_ERROR, u"%s", u"MODBUS master Connect: connect socket error/timeout\n ");
            return XR_FALSE;
        }
        StoreState(c, 0);
    } else {
        XDPRINT(MBP_ERROR, u"MODBUS master: connect socket error %i(0x%X)\n", r, r);
        return XR_FALSE;
    }
    return XR_OK;
}

void MbTcpLink::Close()
{
    for (XLONG i = 0; i < m_pOwner->GetConnectionCount(); ++i) {
        MbConnection* c = m_pOwner->GetConnection(i);
        if (c->nSocket >= 0)
            m_pOwner->Disconnect(c);
    }
}

// Drops a connection and undoes what depended on it: the waiting items are released with XR_FALSE,
// good values of the station are marked MBQ_CHANGED, and the state is set to the waiting time
// before the next attempt. It takes m_MbLock itself; MtmDrv calls it with the lock released.
void ModbusIo::Disconnect(MbConnection* c)
{
    const XLONG idx = ConnIndex(c);
    m_MbLock.Take();
    // Taken by reference, so that the assignment empties the slot in the table and not a copy.
    for (MbItem*& p : c->apSlots) {
        if (p != nullptr) {
            p->nLastResult = XR_FALSE;
            p->dwFlags &= ~MBI_WAITING;
            p = nullptr;
        }
    }
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem* it = &m_pItems[i];
        if (it->nStation != idx)
            continue;
        for (XSHORT v = 0; v < it->nValues; ++v)
            if (XAVQuality(&it->pValues[v]) >= MBQ_GOOD)
                XAVSetQuality(&it->pValues[v], MBQ_CHANGED);
    }
    if (c->nSocket >= 0)
        OSSockClose(c->nSocket);
    c->nSocket = -1;
    StoreState(c, DeadWait());
    m_MbLock.Give();
    XDPRINT(MBP_OPEN, u"MODBUS Disconnect: client %i\n", idx);
}

// ---- The master ----------------------------------------------------------------------------

XSHORT MtmDrv::SendFrame(XSHORT nStation, XBYTE* pPdu, XWORD nLen)
{
    MbConnection* c = GetConnection(nStation);
    if (c == nullptr)
        return XR_SOCKET;
    // The index of the free slot doubles as the transaction number, so Main finds the item of a
    // response by direct lookup. Without a current item the frame goes out under kOutsideSlots.
    XLONG lSlot = -1;
    XWORD wId = kOutsideSlots;
    if (m_pCurItem != nullptr) {
        for (XLONG s = 0; s < c->wSlots && lSlot < 0; ++s)
            if (c->apSlots[s] == nullptr)
                lSlot = s;
        if (lSlot < 0)
            return XR_FALSE;
        wId = static_cast<XWORD>(lSlot);
    }
    m_Tcp.SetRequestHeader(wId, static_cast<XBYTE>(c->nUnitId));
    const XSHORT r = ModbusIo::SendFrame(nStation, pPdu, nLen);
    // The slot is taken after the send has succeeded; a frame that did not go out leaves it free
    // for the next try.
    if (r == XR_OK && lSlot >= 0)
        c->apSlots[lSlot] = m_pCurItem;
    return r;
}

// Connects and, on success, marks the station's items that have output values as pending, so that
// Main writes them again. With bWait false the connection may still be in progress at that point;
// the marks then wait until Main sees the state fall below 1.
XSHORT MtmDrv::Connect(MbConnection* c, bool bWait)
{
    if (c->dwAddress == 0)
        return XR_INVALID_PARAM;
    c->lRotation = -1;
    const XSHORT r = m_Tcp.Connect(c, bWait, m_dwLocalAddr);
    if (r != XR_OK) {
        Disconnect(c);
        return r;
    }
    m_MbLock.Take();
    const XLONG idx = ConnIndex(c);
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem* it = &m_pItems[i];
        if (it->nStation == idx && HasOutputValues(it))  // a device that restarted holds its defaults
            it->dwFlags |= MBI_PENDING;
    }
    m_MbLock.Give();
    return XR_OK;
}

// Closes the driver before the sockets its cycle works on. The sockets are closed directly rather
// than through Disconnect, as there is no need to update items any more.
MtmDrv::~MtmDrv()
{
    if (TaskValid())
        XIODriver::Close();
    for (XLONG i = 0; i < m_lConnCount; ++i)
        if (m_pConns[i].nSocket >= 0)
            OSSockClose(m_pConns[i].nSocket);
}

// Connects to the configured stations, then writes the initial values of the output items one at a
// time, each answered before the next. Items that cannot be written now are left pending for Main.
// The status stays MBS_OPENING meanwhile, and Main refuses to run in that state.
XSHORT MtmDrv::Open(_XIODP* pPar, XBYTE bFlag)
{
    SetCurrentStatus(MBS_OPENING);
    ClearCounts();
    // Connections are made without the lock held (a connect may wait the response time-out).
    for (XLONG i = 0; i < m_lConnCount; ++i) {
        MbConnection* c = &m_pConns[i];
        c->nSocket = -1;
        StoreState(c, 0);
        std::memset(c->apSlots, 0, sizeof c->apSlots);
        if (c->dwAddress != 0)
            Connect(c, true);
    }
    m_MbLock.Take();
    // Must be null for the writes below, so that SendFrame uses no transaction slot.
    m_pCurItem = nullptr;
    ResolvePassiveItems();
    const double dNow = CurrentTime();
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem* it = &m_pItems[i];
        it->nLastResult = XR_INPUT_ERROR;
        it->dLastTime = dNow;
        if ((it->dwFlags & (MBI_VALUES | MBI_OUTPUT)) != (MBI_VALUES | MBI_OUTPUT))
            continue;
        MbConnection* c = &m_pConns[it->nStation];
        if (c->nSocket < 0 || c->lState != 0) {
            it->dwFlags |= MBI_PENDING;
            continue;
        }
        // Written at once, outside the transaction slots.
        m_MbLock.Give();
        WriteRequest(it, nullptr);
        XSHORT r = XR_SOCKET;
        if (c->nSocket >= 0 && OSSockWaitReadable(c->nSocket, m_lTimeout) == 1)
            r = m_Tcp.ReceiveExact(c, m_Tcp.Header(), 7, true);
        if (r == XR_OK) {
            WriteResponse(it);
            m_MbLock.Take();
        } else {
            m_MbLock.Take();
            // No usable answer came, so the item stops waiting and is written again in the normal
            // cycle.
            it->dwFlags = (it->dwFlags & ~MBI_WAITING) | MBI_PENDING;
        }
    }
    m_MbLock.Give();
    SetCurrentStatus(MBS_OK);
    XDPRINT(MBP_OPEN, u"%s", u"MODBUSIO: Open OK\n");
    return XIODriver::Open(pPar, bFlag);
}

// One cycle in three steps: look after the connections, take in the responses that have arrived,
// then send the requests that are due. Responses come first, so that the slots they free can be
// used in the same cycle.
XSHORT MtmDrv::Main()
{
    const XLONG e = MsSince(m_dCountdown);
    if (GetCurrentStatus() >= MBS_OPENING)
        return XR_ASSERTION;
    if (e > m_lTimeout) {
        // Runs once per response time-out and moves each connection by its state: 0 is connected,
        // 1 connecting, 2 due for a new attempt, 3 and above the milliseconds left to wait.
        // Negative values count periods in which requests stayed unanswered.
        for (XLONG i = 0; i < m_lConnCount; ++i) {
            MbConnection* c = &m_pConns[i];
            if (c->dwAddress == 0)
                continue;
            if (c->lState == 1) {
                if (OSSockWaitWritable(c->nSocket, 0) != 1 || OSSockConnectResult(c->nSocket) != 0) {
                    Disconnect(c);
                    XDPRINT(MBP_ERROR, u"%s", u"MODBUS master: connect socket error/timeout\n");
                } else {
                    StoreState(c, 0);
                }
            } else if (c->lState == 2) {
                Connect(c, false);
            } else if (c->lState >= 3) {
                // Takes off the elapsed time but stops at 2, since lower values have other
                // meanings. With e = 1000, state 5000 becomes 4000, while 1001 is below 1002 and
                // becomes 2.
                StoreState(c, c->lState < e + 2 ? 2 : c->lState - e);
            } else {
                // Each period with an occupied slot takes one off, however many slots are
                // occupied: 0, -1, -2, and the following period drops the connection. ReceiveExact
                // resets the count whenever data comes in complete.
                if (c->lState < -1) {
                    XDPRINT(MBP_INFO, u"%s", u"MODBUS MASTER TCP main: slave dead\n");
                    Disconnect(c);
                    continue;
                }
                for (MbItem* p : c->apSlots)
                    if (p != nullptr) {
                        StoreState(c, c->lState - 1);
                        break;
                    }
            }
        }
        m_dCountdown = CurrentTime();
    }
    // Responses that have arrived.
    for (XLONG i = 0; i < m_lConnCount; ++i) {
        MbConnection* c = &m_pConns[i];
        if (c->nSocket < 0 || c->lState > 0)
            continue;
        // SendFrame fills the lowest free slot first, so an occupied last slot shows that the
        // slots had run out. The rotation mark is then kept, and the items behind it get their
        // turn before the earlier ones. Otherwise the next pass starts from the first item.
        if (c->apSlots[c->wSlots - 1] == nullptr)
            c->lRotation = -1;
        else
            XDPRINT(MBP_FRAME, u"MODBUS MASTER TCP main: full slot (slave=%i, slots=%i, item='%s')\n", i, c->wSlots,
                    c->apSlots[c->wSlots - 1]->pszName);
        XBYTE* h = m_Tcp.Header();
        while (c->nSocket >= 0 && m_Tcp.ReceiveExact(c, h, 7, false) == XR_OK) {
            const XWORD wId = static_cast<XWORD>(h[0] | (h[1] << 8));
            // A number outside the slots or of an empty slot has no item to go to. An answer
            // arriving after its item timed out ends here too if the slot has not been reused, and
            // costs the connection.
            MbItem* it = wId < c->wSlots ? c->apSlots[wId] : nullptr;
            if (it == nullptr) {
                XDPRINT(MBP_INFO, u"MODBUS MASTER TCP main: invalid response (reset connection, TransID=%i)\n", wId);
                Disconnect(c);
                break;
            }
            if (it->dwFlags & MBI_WAITING) {
                // The header gives the response's length, whatever request went out last.
                m_lExpectedLength = MB_PDU_SIZE;
                // A last result of 2 marks the outstanding request as a write; it decides how the
                // body is read.
                if (it->nLastResult == 2)
                    WriteResponse(it);
                else
                    ReadResponse(it);
            } else {
                // The item no longer waits, but the body is still read to bring the stream to the
                // next header.
                XWORD n = MB_PDU_SIZE;
                ReceiveFrame(static_cast<XSHORT>(i), GetPdu(), &n);
            }
            m_MbLock.Take();
            c->apSlots[wId] = nullptr;
            m_MbLock.Give();
            // Clears the length of the header just used: a Receive without a new header finds 0
            // and fails instead of reading a body that is not there.
            h[4] = h[5] = 0;
        }
    }
    // Requests of the items that are due.
    m_MbLock.Take();
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem* it = &m_pItems[i];
        if (it->pActive != nullptr && it->pActive != it)
            continue;
        MbConnection* c = &m_pConns[it->nStation];
        if (c->nSocket < 0 || c->lState >= 1)
            continue;
        const XLONG t = MsSince(it->dLastTime);
        if (it->lPeriod > 0 && t <= it->lPeriod)
            continue;
        // The time-out counts on top of the period, because dLastTime is where the period began:
        // with a period of 1000 ms and a time-out of 500 ms the item gives up after more than 1500
        // ms. Its slot is freed, and the period starts again from now.
        if ((it->dwFlags & MBI_WAITING) && t > (it->lPeriod > 0 ? it->lPeriod : 0) + m_lTimeout) {
            XDPRINT(MBP_ERROR, u"MODBUS MASTER TCP main: item '%s' timeouted\n", it->pszName);
            it->dwFlags &= ~MBI_WAITING;
            it->nLastResult = XR_FALSE;
            it->dLastTime = CurrentTime();
            for (MbItem*& p : c->apSlots)
                if (p == it)
                    p = nullptr;
        }
        bool bFree = false;
        for (XLONG s = 0; s < c->wSlots && !bFree; ++s)
            bFree = c->apSlots[s] == nullptr;
        if (c->lRotation >= i || (it->dwFlags & MBI_WAITING) || !bFree)
            continue;
        // A pending write goes before the read; an item with both directions is read in a later
        // pass, once nothing is pending.
        const bool bWrite = (it->dwFlags & MBI_OUTPUT) && (it->dwFlags & MBI_PENDING) && WriteFunction(it) != 0;
        if (!bWrite && !(it->dwFlags & MBI_INPUT))
            continue;
        m_pCurItem = it;
        c->lRotation = i;
        // Released for the request, because a failing send can end in Disconnect, which takes the
        // lock itself. m_pCurItem stays set meanwhile to tell SendFrame which item gets the slot.
        m_MbLock.Give();
        if (bWrite)
            WriteRequest(it, nullptr);
        else
            ReadRequest(it);
        m_MbLock.Take();
        m_pCurItem = nullptr;
    }
    m_MbLock.Give();
    return XR_OK;
}
