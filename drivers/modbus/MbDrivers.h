// The four Modbus driver classes, each a role paired with a link: serial master MbmDrv and
// TCP master MtmDrv (role MbMaster), serial slave MbsDrv and TCP slave MtsDrv (role
// MbSlave). Their class records are what the plug-in registers.
#pragma once

#include <vector>

#include "ModbusIo.h"

// Class identifiers {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}.
constexpr _XCLSID MbClsid(XDWORD dwId)
{
    return {0x34E2C000u | dwId, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Class flags of the four registered classes.
constexpr XWORD MB_CLASS_FLAGS = XCF_IO_DRIVER | XCF_DRV_THREAD;

// The master role: builds requests for items and takes their responses, over any link.
class MbMaster : public ModbusIo {
public:
    MbMaster();
    XWORD GetClassFlags() override { return MB_CLASS_FLAGS; }

    // Request and response handlers (slots 19-22).
    void WriteRequest(MbItem* pItem, XWORD* pWords) override;
    void WriteResponse(MbItem* pItem) override;
    virtual void ReadRequest(MbItem* pItem);
    virtual void ReadResponse(MbItem* pItem);

protected:
    // Function that reads or writes the item (0: none); a read with function 23 names the
    // item whose values travel with it.
    XBYTE ReadFunction(MbItem* pItem, MbItem** ppPair);
    XBYTE WriteFunction(const MbItem* pItem) const;
    // Receives and parses the response to the item's request: the transaction result.
    XSHORT ReceiveResponse(MbItem* pItem, XBYTE nFunc, XWORD nCount, XWORD* pWords, XBYTE* pnExc);
    void MarkStationValues(XSHORT nStation, XBYTE nFrom, XBYTE nTo);

    double m_dCountdown;      // CurrentTime of the last dead-slave countdown (TCP: housekeeping)
    // PDU length of the response to the last request sent; 0 when it could not be sent.
    XLONG m_lExpectedLength;
};

// The slave role: answers request PDUs from the item table, over any link.
class MbSlave : public ModbusIo {
public:
    MbSlave();
    XWORD GetClassFlags() override { return MB_CLASS_FLAGS; }
    // Answers one request PDU in place from the item table.
    void ProcessRequest(XBYTE* pPdu, XWORD* pnLen, XBYTE nStation);

protected:
    // Exceptions of ProcessRequest's register writes (function 16 and the write part of 23):
    // checked for the whole request first (bApply false), then applied.
    XBYTE ServeWriteRegisters(XWORD wAddr, XWORD nCount, const XWORD* pWords, double dNow, bool bApply);
    XBYTE ServeReadRegisters(XWORD wAddr, XWORD nCount, XWORD* pReply, double dNow);
    // What SearchItem's walk from the first item finds: the first item in table order that
    // covers the address and whose flags hold dwNeed, unless an item before it covers the
    // address off a value boundary. Through the address index, so a request costs the same
    // whatever the size of the item table.
    MbItem* SearchServed(XDWORD dwTable, XLONG lAddress, XDWORD dwNeed);

private:
    // One item in the address index: its range [lStart, lEnd) and the largest end of the
    // items of its table up to it in the index's order.
    struct IndexEntry {
        XDWORD dwTable;
        XLONG lStart;
        XLONG lEnd;
        XLONG lMaxEnd;
        XLONG lItem;
    };
    // Items sorted by table and first address; built at the first search after a load.
    void BuildIndex();

    std::vector<IndexEntry> m_vIndex;
    XLONG m_lIndexed = -1;  // m_lTableLoads when the index was built, -1 never
};

// Serial master (RTU).
class MbmDrv : public MbMaster {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MbmDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;

    // Dead-slave entry of a slave address: 0 answers, 1 to be tried, 2+ seconds skipped.
    XSHORT GetDeadEntry(XLONG lStation) const { return (lStation >= 0 && lStation < 256) ? m_anDead[lStation] : 0; }

    // Opens the line, resolves passive items and writes the configured values.
    XSHORT Open(_XIODP* pPar, XBYTE bFlag) override;
    // One polling cycle of the serial master.
    XSHORT Main() override;

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;

    XSHORT m_anDead[256];
    MbRtuLink m_Rtu;
};

// Serial slave (RTU).
class MbsDrv : public MbSlave {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MbsDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;
    XSHORT Open(_XIODP* pPar, XBYTE bFlag) override;
    // Serves the requests of one cycle until the line falls silent.
    XSHORT Main() override;
    // Bytes of the frames the slave is done with (answered where due) since the driver was
    // made: the next byte on the line starts a new frame once the count covers all sent.
    uint64_t GetReceivedByteCount() const { return m_qwRxBytes.load(std::memory_order_acquire); }

private:
    MbRtuLink m_Rtu;
    std::atomic<uint64_t> m_qwRxBytes{0};
};

// TCP master.
class MtmDrv : public MbMaster {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MtmDrv();
    ~MtmDrv() override;
    XSHORT FindClass(GRegistry* pRegistry) override;

    XSHORT Open(_XIODP* pPar, XBYTE bFlag) override;
    XSHORT Main() override;
    // Puts the request of the current item into a free transaction slot of the connection.
    XSHORT SendFrame(XSHORT nStation, XBYTE* pPdu, XWORD nLen) override;
    XSHORT Connect(MbConnection* pConn, bool bWait);

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;
    bool StationsAreConnections() const override { return true; }

    MbItem* m_pCurItem;  // the item SendFrame is sending, null outside the slots
    MbTcpLink m_Tcp;
};

// TCP slave. A thread of its own serves the clients: every complete request is answered
// as it arrives, from the item values under the driver lock; the driver cycle only marks
// what remote masters wrote as uncertain while no client is connected.
class MtsDrv : public MbSlave {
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
    // Also frees the client's record for the next accept.
    void Disconnect(MbConnection* pConn) override;

    int m_nListen;  // listening socket, -1 when closed
    int m_nSet = -1;  // the listening socket (token -1) and every client's (its index)
    Client m_aClients[CLIENTS];
    std::atomic<XLONG> m_lClients;
    std::atomic<uint64_t> m_qwRxBytes{0};
    Server* m_pServer;
    MbTcpLink m_Tcp;
};
