// Modbus RTU over a serial line: opening the port, line time-outs from the baud rate,
// sending and receiving frames with the RTU check, and opening the two serial classes.
#include <cstring>

#include "MbDrivers.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"

void MbHexText(const XBYTE* p, XLONG n, XCHAR* s, size_t cap)
{
    static const char kHex[] = "0123456789ABCDEF";
    size_t k = 0;
    for (XLONG i = 0; i < n && i < 256 && k + 4 < cap; ++i) {
        s[k++] = u',';
        s[k++] = static_cast<XCHAR>(kHex[p[i] >> 4]);
        s[k++] = static_cast<XCHAR>(kHex[p[i] & 15]);
    }
    s[k] = 0;
}

// ---- The line -----------------------------------------------------------------------------

void MbRtuLink::ApplyTimeouts()
{
    OSSerialTimeouts t{};
    t.dwReadInterval = static_cast<XDWORD>(m_nInterChar);
    t.dwReadPerByte = static_cast<XDWORD>(11000 / m_lBaud + 1);
    t.dwReadConstant = m_lTimeout > 0 ? static_cast<XDWORD>(m_lTimeout) : 0;
    t.dwWritePerByte = static_cast<XDWORD>(22000 / m_lBaud + m_nInterChar);
    t.dwWriteConstant = 0;
    m_Port.SetTimeouts(t);
}

void MbRtuLink::SetResponseTimeout(XLONG lMs)
{
    m_lTimeout = lMs;
    if (m_Port.IsOpen())
        ApplyTimeouts();
}

XSHORT MbRtuLink::Open(const XCHAR* pszPort, XLONG lBaud, XSHORT nSerial, XSHORT* pnInterChar, XLONG lTimeout)
{
    const XSHORT nMin = static_cast<XSHORT>(38500 / lBaud + 1);
    if (*pnInterChar < nMin)
        *pnInterChar = nMin;
    m_lBaud = lBaud;
    m_nInterChar = *pnInterChar;
    m_lTimeout = lTimeout;
    ApplyTimeouts();
    int e = m_Port.Open(pszPort);
    if (e != 0) {
        XDPRINT(MBP_ERROR, u"MODBUSIO: CreateFile error %i \n", e);
        return XR_FILE_OPEN;
    }
    const XSHORT nParity = nSerial & 7;
    e = m_Port.Configure(static_cast<XDWORD>(lBaud), nParity <= 4 ? static_cast<OSParity>(nParity) : OS_PARITY_KEEP,
                         (nSerial & 8) != 0);
    if (e != 0) {
        XDPRINT(MBP_ERROR, u"MODBUSIO: SetCommState error%i\n", e);
        return XR_FILE_OPEN;
    }
    m_Port.FlushInput();
    return XR_OK;
}

XSHORT MbRtuLink::Send(XSHORT nStation, XWORD nLen)
{
    if (nLen > MB_PDU_SIZE)
        return XR_FILE_WRITE;
    XBYTE* pFrame = m_abFrame + 6;
    pFrame[0] = static_cast<XBYTE>(nStation);
    if (m_bSlave) {
        if (nStation == 0)
            return XR_FALSE;
    } else {
        OSTask::Sleep(static_cast<XDWORD>(m_nInterChar));
    }
    const XWORD wCrc = Crc16Buf(pFrame, static_cast<size_t>(nLen) + 1);
    pFrame[nLen + 1] = static_cast<XBYTE>(wCrc);
    pFrame[nLen + 2] = static_cast<XBYTE>(wCrc >> 8);
    const XLONG n = static_cast<XLONG>(nLen) + 3;
    const XLONG w = m_Port.Write(pFrame, n);
    if (w != n)
        return XR_FILE_WRITE;
    if (XPrintEnabled(MBP_FRAME)) {
        XCHAR s[3 * 260 + 1];
        MbHexText(pFrame, n, s, sizeof s / sizeof s[0]);
        dPrint(MBP_FRAME, u"MODBUSIO: sent %i bytes(%s)\n", n, s);
    }
    return XR_OK;
}

XSHORT MbRtuLink::Receive(XSHORT nStation, XWORD* pnLen)
{
    XBYTE* pAddr = m_abFrame + 6;
    XBYTE* pBuf = pAddr + 1;
    // The PDU area and the two check bytes behind it.
    const XLONG lMax = *pnLen < MB_PDU_SIZE + 2 ? *pnLen : MB_PDU_SIZE + 2;
    XLONG r = m_Port.Read(pAddr, 1);
    if (r > 0)
        ++m_qwTaken;
    if (r <= 0) {
        XDPRINT(MBP_FRAME, u"MODBUSIO: COM read 1st byte failed (errno=%i)\n", r < 0 ? -r : 0);
        return XR_FILE_READ;
    }
    XLONG got = 0;
    XSHORT res = MB_BAD_CHECK;
    // Each further read ends at the silence of the interval time-out, counted from its
    // start: a frame ends at the silence, whatever came before it.
    while (got < lMax) {
        r = m_Port.ReadMore(pBuf + got, lMax - got);
        if (r <= 0) {
            XDPRINT(MBP_FRAME, u"MODBUSIO: COM read failed (errno=%i)\n", r < 0 ? -r : 0);
            res = got > 0 ? XR_INVALID_FORMAT : XR_FILE_READ;
            break;
        }
        got += r;
        m_qwTaken += static_cast<uint64_t>(r);
        // The shortest frame (a report-slave-id request) has 3 bytes after the address.
        if (got >= 3 && Crc16Buf(pAddr, static_cast<size_t>(got) + 1) == 0) {
            // A slave takes its own frames and broadcasts; a master only the answer of the
            // station it asked: a frame with address 0 is another master's broadcast
            // request, never an answer.
            const bool bBroadcast = *pAddr == 0 && m_bSlave;
            if (*pAddr != static_cast<XBYTE>(nStation) && !bBroadcast) {
                m_Port.FlushInput();
                res = XR_INPUT_ERROR;
            } else {
                *pnLen = static_cast<XWORD>(got - 2);
                res = *pAddr == 0 ? XR_FALSE : XR_OK;
            }
            break;
        }
    }
    if (res == MB_BAD_CHECK)
        XDPRINT(MBP_OPEN, u"MODBUSIO: tty CRC failed (crc=0x%X, cnt=%i)\n",
                Crc16Buf(pAddr, static_cast<size_t>(got) + 1), got);
    if (XPrintEnabled(MBP_FRAME)) {
        XCHAR s[3 * 260 + 1];
        MbHexText(pBuf, got, s, sizeof s / sizeof s[0]);
        dPrint(MBP_FRAME, u"MODBUSIO:res=%i, received %i bytes(%02X%s)\n", res, got + 1, *pAddr, s);
    }
    return res;
}

// ---- Opening the serial classes --------------------------------------------------------

XSHORT ModbusIo::OpenRtu(MbRtuLink* pLink, bool bSlave)
{
    SetCurrentStatus(MBS_OPENING);
    ClearCounts();
    // The flags word must name the class's own role.
    if (((m_wDrvFlags & MBD_SLAVE) != 0) != bSlave)
        return XR_INVALID_FORMAT;
    // A slave answers to the station of its first item: without items it has no address.
    // A baud rate of 0 or less gives no line time-outs.
    if ((bSlave && m_lItemCount < 1) || m_lBaud <= 0)
        return XR_INVALID_FORMAT;
    m_MbLock.Take();
    const XSHORT r = pLink->Open(m_pszPort, m_lBaud, m_nSerial, &m_nInterChar, m_lTimeout);
    if (r != XR_OK)
        m_MbLock.Give();
    return r;
}

XSHORT ModbusIo::OpenDone(_XIODP* pPar, XBYTE bFlag)
{
    SetCurrentStatus(MBS_OK);
    XDPRINT(MBP_OPEN, u"%s", u"MODBUSIO: Open OK\n");
    return XIODriver::Open(pPar, bFlag);
}

XSHORT MbsDrv::Open(_XIODP* pPar, XBYTE bFlag)
{
    const XSHORT r = OpenRtu(&m_Rtu, true);
    if (r != XR_OK)
        return r;
    m_MbLock.Give();
    return OpenDone(pPar, bFlag);
}

XSHORT MbmDrv::Open(_XIODP* pPar, XBYTE bFlag)
{
    const XSHORT r = OpenRtu(&m_Rtu, false);
    if (r != XR_OK)
        return r;
    ResolvePassiveItems();
    const double dNow = CurrentTime();
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem* it = &m_pItems[i];
        it->dLastTime = dNow;
        it->nLastResult = XR_INPUT_ERROR;
        if ((it->dwFlags & (MBI_VALUES | MBI_OUTPUT)) != (MBI_VALUES | MBI_OUTPUT))
            continue;
        if (it->dwFlags & MBI_PENDING) {
            // Written at once; the lock is not held across the exchange.
            m_MbLock.Give();
            WriteRequest(it, nullptr);
            if (it->nStation != 0)
                WriteResponse(it);
            m_MbLock.Take();
        } else {
            it->dwFlags |= MBI_PENDING;
        }
    }
    m_MbLock.Give();
    return OpenDone(pPar, bFlag);
}
