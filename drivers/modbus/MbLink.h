// MbLink: the back end a Modbus driver speaks over, an RTU serial line or Modbus TCP. A
// driver class pairs a role (master or slave) with one link; the role builds and parses PDUs
// in the link's frame buffer, the link adds and checks the framing around them.
#pragma once

#include <cstdint>

#include "platform/OSSerial.h"
#include "platform/XTypes.h"
#include "MbPdu.h"

class ModbusIo;
struct MbConnection;

// Bytes as ",%02X" each (at most 256) for the frame traces.
void MbHexText(const XBYTE* p, XLONG n, XCHAR* s, size_t cap);

class MbLink {
public:
    virtual ~MbLink() = default;

    // The frame buffer: 7 header bytes (the Modbus TCP header; its last byte is also the RTU
    // slave address), the PDU area and 2 bytes for the RTU check.
    XBYTE* Header() { return m_abFrame; }
    XBYTE* Pdu() { return m_abFrame + 7; }

    // Sends the nLen PDU bytes in Pdu() to a station (serial: slave address; TCP: connection
    // index): 0, -1 (nothing sent: a slave's broadcast, or a socket that would block), or an
    // error.
    virtual XSHORT Send(XSHORT nStation, XWORD nLen) = 0;
    // Receives one frame from a station into Pdu(); *pnLen gives the most bytes to read and
    // returns the PDU length: 0, -1 (broadcast frame, slave side), -103 (another slave's
    // frame; on the master side also a broadcast) or an error.
    virtual XSHORT Receive(XSHORT nStation, XWORD* pnLen) = 0;
    // Drops what has been received and not yet read.
    virtual void Flush() {}
    // The response time-out changed.
    virtual void SetResponseTimeout(XLONG) {}
    // Releases the line (every connection of a TCP link).
    virtual void Close() = 0;

protected:
    XBYTE m_abFrame[7 + MB_PDU_SIZE + 2] = {};
};

// Modbus RTU over a serial port: the slave address, the PDU and the CRC-16; a frame ends at
// the line's silence.
class MbRtuLink : public MbLink {
public:
    // A slave's link sends nothing to a broadcast; a master's waits the inter-character time
    // before each frame.
    explicit MbRtuLink(bool bSlave) : m_bSlave(bSlave) {}

    // Opens and sets up the port; raises *pnInterChar to what the baud rate needs. 0, or
    // -307 after printing why.
    XSHORT Open(const XCHAR* pszPort, XLONG lBaud, XSHORT nSerial, XSHORT* pnInterChar, XLONG lTimeout);
    XSHORT Send(XSHORT nStation, XWORD nLen) override;
    XSHORT Receive(XSHORT nStation, XWORD* pnLen) override;
    void Flush() override { m_Port.FlushInput(); }
    void SetResponseTimeout(XLONG lMs) override;
    void Close() override { m_Port.Close(); }
    // Bytes the receives have taken from the line since the link was made (the thread that
    // receives reads it).
    uint64_t GetTakenByteCount() const { return m_qwTaken; }

private:
    // Line time-outs of the port from the baud rate, the inter-character time and the
    // response time-out.
    void ApplyTimeouts();

    bool m_bSlave;
    OSSerialPort m_Port;
    XLONG m_lBaud = 0;
    XSHORT m_nInterChar = 0;
    XLONG m_lTimeout = 0;
    uint64_t m_qwTaken = 0;
};

// Modbus TCP: the MBAP header and the PDU over the sockets of the driver's connection table.
// The link never waits on one connection for longer than the response time-out; a socket
// that fails or a stream that falls out of step is handed back to the driver
// (ModbusIo::Disconnect).
class MbTcpLink : public MbLink {
public:
    // A slave's link answers with the header it received and drops a client that does not
    // take a whole answer at once; a master's waits for a partial frame to go out.
    MbTcpLink(ModbusIo* pOwner, bool bSlave) : m_pOwner(pOwner), m_bSlave(bSlave) {}

    // The transaction identifier (low byte first, as the slots read it back) and unit of the
    // next request.
    void SetRequestHeader(XWORD wTransaction, XBYTE nUnit);
    XSHORT Send(XSHORT nStation, XWORD nLen) override;
    // The PDU that the header in Header() announces.
    XSHORT Receive(XSHORT nStation, XWORD* pnLen) override;
    void Close() override;

    // n bytes from the connection: 0, -1 nothing there (only when bMustComplete is false),
    // -311 the peer closed or the rest did not come within the response time-out (the
    // connection is dropped), -400 no socket or a socket error.
    XSHORT ReceiveExact(MbConnection* pConn, XBYTE* pBuf, XLONG n, bool bMustComplete);
    // A socket for the connection and its connect: 0 connected, 1 under way (bWait false),
    // or an error (the caller drops the connection).
    XSHORT Connect(MbConnection* pConn, bool bWait, XDWORD dwLocalAddr);

private:
    ModbusIo* m_pOwner;
    bool m_bSlave;
};
