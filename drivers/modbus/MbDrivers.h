// The four Modbus driver classes: serial master MbmDrv, serial slave MbsDrv, TCP master
// MtmDrv and TCP slave MtsDrv. Their class records are what the plug-in registers.
#pragma once

#include "ModbusIo.h"

// Class identifiers {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}.
constexpr _XCLSID MbClsid(XDWORD dwId)
{
    return {0x34E2C000u | dwId, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Class flags of the four registered classes.
constexpr XWORD MB_CLASS_FLAGS = XCF_IO_DRIVER | XCF_DRV_THREAD;

// Serial master (RTU).
class MbmDrv : public ModbusIo {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MbmDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;
    XWORD GetClassFlags() override { return MB_CLASS_FLAGS; }

    // Dead-slave entry of a slave address: 0 answers, 1 to be tried, 2+ seconds skipped.
    XSHORT GetDeadEntry(XLONG lStation) const { return (lStation >= 0 && lStation < 256) ? m_anDead[lStation] : 0; }

    // One polling cycle of the serial master.
    XSHORT Main() override;
    // Request and response handlers (both masters).
    void WriteRequest(MbItem* pItem, XWORD* pWords) override;
    void WriteResponse(MbItem* pItem) override;
    virtual void ReadRequest(MbItem* pItem);
    virtual void ReadResponse(MbItem* pItem);

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;
    // Function that reads or writes the item (0: none); a read with function 23 names the
    // item whose values travel with it.
    XBYTE ReadFunction(MbItem* pItem, MbItem** ppPair);
    XBYTE WriteFunction(const MbItem* pItem) const;
    // Receives and parses the response to the item's request: the transaction result.
    XSHORT ReceiveResponse(MbItem* pItem, XBYTE nFunc, XWORD nCount, XWORD* pWords, XBYTE* pnExc);
    void MarkStationValues(XSHORT nStation, XBYTE nFrom, XBYTE nTo);

    XSHORT m_anDead[256];
    double m_dCountdown;      // CurrentTime of the last dead-slave countdown (TCP: housekeeping)
    XLONG m_lExpectedLength;  // PDU length of the response to the last request sent
};

// Serial slave (RTU).
class MbsDrv : public ModbusIo {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MbsDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;
    XWORD GetClassFlags() override { return MB_CLASS_FLAGS; }
    // Serves the requests of one cycle until the line falls silent.
    XSHORT Main() override;
};

// TCP master.
class MtmDrv : public MbmDrv {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MtmDrv();
    ~MtmDrv() override;
    XSHORT FindClass(GRegistry* pRegistry) override;

    XSHORT Open(_XIODP* pPar, XBYTE bFlag) override;
    XSHORT Close() override;
    XSHORT Main() override;
    XSHORT SendFrame(XSHORT nStation, XBYTE* pPdu, XWORD nLen) override;
    XSHORT ReceiveFrame(XSHORT nStation, XBYTE* pPdu, XWORD* pnLen) override;
    // n bytes from the connection: 0, -1 nothing there (only when bMustComplete is false),
    // -311 the peer closed or the rest did not come within the response time-out (the
    // connection is dropped), -400 no socket or a socket error.
    XSHORT ReceiveExact(MbConnection* pConn, XBYTE* pBuf, XLONG n, bool bMustComplete);
    XSHORT Connect(MbConnection* pConn, bool bWait);
    void Disconnect(MbConnection* pConn);

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;
    XLONG ConnIndex(const MbConnection* pConn) const { return static_cast<XLONG>(pConn - m_pConns); }
    XLONG DeadWait() const;

    MbItem* m_pCurItem;  // the item SendFrame is sending, null outside the slots
};

// TCP slave. A thread of its own serves the clients: every complete request is answered
// as it arrives, from the item values under the driver lock; the driver cycle only marks
// what remote masters wrote as uncertain while no client is connected.
class MtsDrv : public MtmDrv {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MtsDrv();
    ~MtsDrv() override;
    XSHORT FindClass(GRegistry* pRegistry) override;

    XSHORT Open(_XIODP* pPar, XBYTE bFlag) override;
    XSHORT Close() override;
    XSHORT Main() override;
    // The port the slave listens on (the configured one, or the one the system chose for 0).
    int GetListenPort() const;
    XLONG GetClientCount() const { return m_lClients.load(std::memory_order_acquire); }
    // Bytes the serving thread has taken from its clients' sockets since the driver was made.
    uint64_t GetReceivedByteCount() const { return m_qwRxBytes.load(std::memory_order_acquire); }

    static constexpr XLONG CLIENTS = 20;
    // A client that sends nothing for this long is closed.
    static constexpr XLONG IDLE_MS = 60000;

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;

private:
    class Server;
    // Receive state of one client: the bytes of the frames not yet served.
    struct Client {
        XBYTE abRx[7 + 253];
        XLONG lFill;
        double dLastByte;    // CurrentTime of the accept or the last byte
        double dFrameStart;  // CurrentTime of the first byte of the incomplete frame
    };

    // The serving thread's loop, until pTask is asked to stop.
    void Serve(Server* pTask);
    void AcceptClient(double dNow);
    void ReadClient(XLONG i, double dNow);
    // Answers the complete frames in the client's buffer: false when the client was dropped.
    bool ServeFrames(XLONG i, double dNow);
    // Drops clients whose frame stalled beyond the response time-out or that stayed idle.
    void CloseStale(double dNow);
    void DropClient(XLONG i);
    void StopServer();

    int m_nListen;  // listening socket, -1 when closed
    Client m_aClients[CLIENTS];
    std::atomic<XLONG> m_lClients;
    std::atomic<uint64_t> m_qwRxBytes{0};
    Server* m_pServer;
};
