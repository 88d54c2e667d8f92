// ModbusIo: the common base of the four Modbus drivers (serial and TCP, master and slave).
//
// A driver is its configuration (XLoad/XSave), its item table with one slice of the value
// table per item, for Modbus TCP its connection table, and the link it speaks over (MbLink,
// which owns the frame buffer); a role, master (MbMaster) or slave (MbSlave), builds on it.
// The task threads reach the items through ReadInputs and WriteOutputs; the driver thread
// exchanges them with the line. Both work under the driver lock, which the driver thread
// releases around every exchange, so a task thread never waits for a line time-out.
#pragma once

#include <atomic>

#include "executive/XIODriver.h"
#include "platform/OSSerial.h"
#include "platform/OSSync.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"
#include "MbCoding.h"
#include "MbLink.h"
#include "MbPdu.h"

// One item: a run of registers or bits of one slave.
struct MbItem {
    XCHAR* pszName;       // never null or empty for a loaded item
    XSHORT nStation;      // serial: slave address 0..255 (0 broadcast); TCP master: connection index
    XWORD wAddress;       // first register or bit
    XDWORD dwFlags;       // MBI_...
    XLONG lPeriod;        // ms between transactions; 0 or less: every cycle
    XSHORT nCount;        // registers or bits
    XSHORT nValues;       // MbItemValueCount of flags and count
    _XAV* pValues;        // the item's slice of the value table
    MbItem* pActive;      // passive item: the item whose values it shows
    double dLastTime;     // CurrentTime of the last request, response or access
    XSHORT nLastResult;   // 1 read under way, 2 write under way, -103 after Open, else the result
};

// One TCP connection of a master, or one client of the TCP slave.
struct MbConnection {
    static constexpr int MAX_SLOTS = 16;
    XDWORD dwAddress;     // IPv4, first octet in the most significant byte; 0 not configured
    XWORD wPort;
    XWORD wSlots;         // transaction slots 1..16
    XSHORT nUnitId;
    XLONG lState;         // 0 connected, -1/-2 awaiting, 1 connecting, 2 to connect, 3+ ms to wait
    XLONG lRotation;      // table index of the item last sent, -1 to start again
    int nSocket;          // -1 when closed
    MbItem* apSlots[MAX_SLOTS];
};

// The role of a driver class: a master polls devices, a slave answers masters. The class
// pairs it with the link it speaks over (MbLink: an RTU serial line, or Modbus TCP).
enum class MbRole { None, Master, Slave };

// Driver status word (XIODriver's current status).
enum : XDWORD {
    MBS_OK = 0,
    MBS_BAD_ADDRESS = 1,
    MBS_BAD_SUBCHANNEL = 2,
    MBS_NOT_READABLE = 3,
    MBS_NOT_WRITABLE = 4,
    MBS_FAILED = 5,
    MBS_OPENING = 7,
    MBS_CLOSED = 8,
};

// Driver flags word.
enum : XWORD {
    MBD_SLAVE = 0x4,
    MBD_TCP = 0x8,
};

// Print masks.
enum : XDWORD {
    MBP_ERROR = 0x100000,
    MBP_INFO = 0x200000,
    MBP_OPEN = 0x400000,
    MBP_FRAME = 0x800000,
    MBP_READ = 0x1000000,
    MBP_WRITE = 0x2000000,
};

// Configuration limits beyond the protocol's.
constexpr XLONG MB_MAX_ITEMS = 0xFF00;       // item indexes 0..0xFEFF
constexpr XLONG MB_MAX_VALUES = 4 * 65536;   // every address of the four tables once
constexpr XLONG MB_MAX_CONNECTIONS = 0x7FFF; // stations index them

class ModbusIo : public XIODriver {
public:
    ModbusIo();
    ~ModbusIo() override;

    // The base record: never registered.
    static const _XCR s_Rgs;
    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"DRIVER"; }
    XWORD GetClassFlags() override { return XCF_IO_DRIVER; }

    // The configuration: one layout for all classes. XLoad refuses (-311) what the driver
    // cannot serve safely.
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    XLARGE GetTickNanoSecSize(XSHORT nTask) override;

    // Values of items and driver channels for the I/O blocks (task threads).
    XSHORT ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount) override;
    XSHORT WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho, XSHORT nCount) override;

    // The first item after pAfter (null: from the first) whose table and range cover the
    // address; null when none, or when a multi-register item covers it off a value boundary.
    MbItem* SearchItem(XDWORD dwTable, XWORD wAddress, MbItem* pAfter);
    // Links every passive item to its active item (masters' Open).
    void ResolvePassiveItems();
    // Moves n values between a passive item's view and its active item: n, or 0 when the
    // passive item does not lie inside its active item.
    XSHORT ReadPassiveValues(MbItem* pItem, _XAV** ppValues, XSHORT n);
    XSHORT WritePassiveValues(MbItem* pItem, _XAV** ppValues, XSHORT n);

    // ---- Line ------------------------------------------------------------------------
    // Stops the driver thread, then releases the link.
    XSHORT Close() override;
    // One frame to a station (serial: slave address; TCP: connection index) through the
    // link; a PDU outside the link's PDU area is copied there first. 0, -1 (nothing sent: a
    // slave's broadcast, or a socket that would block), or an error.
    virtual XSHORT SendFrame(XSHORT nStation, XBYTE* pPdu, XWORD nLen);
    // One frame from a station into pPdu; *pnLen gives the most bytes to read and returns
    // the PDU length. 0, -1 (broadcast frame), -103 (another slave's frame) or an error.
    virtual XSHORT ReceiveFrame(XSHORT nStation, XBYTE* pPdu, XWORD* pnLen);
    // Master handlers (slots 19-22); the base has none.
    virtual void WriteRequest(MbItem* pItem, XWORD* pWords) {}
    virtual void WriteResponse(MbItem* pItem) {}
    // Changes the response time-out (and, on a serial line, its read time-outs).
    void SetResponseTimeout(XLONG lMs);
    // An output item whose values the device should hold: configured ones, or ones an output
    // block has set (a value with a quality). Written again after a reconnect or a revival.
    static bool HasOutputValues(const MbItem* pItem);
    // Drops what the line has received and not yet read.
    void FlushInput() { m_pLink->Flush(); }
    MbLink* GetLink() { return m_pLink; }
    XBYTE* GetPdu() { return m_pLink->Pdu(); }
    // Closes a TCP connection: its outstanding transactions fail, the good values of the
    // items of its station turn uncertain, and it waits the dead-slave time before a connect.
    virtual void Disconnect(MbConnection* pConn);
    XLONG ConnIndex(const MbConnection* pConn) const { return static_cast<XLONG>(pConn - m_pConns); }
    XLONG DeadWait() const { return m_lDeadTime + 2 > 3 ? m_lDeadTime + 2 : 3; }

    // ---- Access for the transports and tests ----------------------------------------
    MbRole GetRole() const { return m_Role; }
    XLONG GetItemCount() const { return m_lItemCount; }
    MbItem* GetItem(XLONG i) { return (i >= 0 && i < m_lItemCount) ? &m_pItems[i] : nullptr; }
    XLONG GetConnectionCount() const { return m_lConnCount; }
    MbConnection* GetConnection(XLONG i) { return (i >= 0 && i < m_lConnCount) ? &m_pConns[i] : nullptr; }
    XLONG GetValueCount() const { return m_lValueCount; }
    const XCHAR* GetPortName() const { return m_pszPort; }
    XLONG GetBaudRate() const { return m_lBaud; }
    XSHORT GetSerialSettings() const { return m_nSerial; }
    XSHORT GetInterCharTime() const { return m_nInterChar; }
    XLONG GetResponseTimeout() const { return m_lTimeout; }
    XLONG GetDeadTime() const { return m_lDeadTime; }
    XWORD GetDriverFlags() const { return m_wDrvFlags; }
    XWORD GetTcpPort() const { return m_wTcpPort; }
    XDWORD GetLocalAddress() const { return m_dwLocalAddr; }
    OSMutex& GetMbLock() { return m_MbLock; }
    XLONG GetIncompleteCount() const { return m_lIncomplete.load(); }
    XLONG GetReceiveErrorCount() const { return m_lRecvErrors.load(); }
    XLONG GetProtocolErrorCount() const { return m_lProtoErrors.load(); }

protected:
    // The serial classes' Open up to the port: 0 with the driver lock held, or an error.
    XSHORT OpenRtu(MbRtuLink* pLink, bool bSlave);
    // The end of every Open: status word 0, the trace, the base Open (the driver thread).
    XSHORT OpenDone(_XIODP* pPar, XBYTE bFlag);
    // Frees every table (the destructor, and XLoad before it reads).
    void ReleaseTables();
    // Sets the status word for ReadInputs: only while it is below 7.
    void SetReadStatus(XDWORD dw);
    // Slave alive (serial master) or connection up (TCP master) for driver channel k; false
    // with -109 for a class or channel that does not have it.
    virtual XSHORT DriverChannelAlive(XLONG k, bool* pbAlive);
    void ClearCounts();

    XSHORT ReadBitsView(MbItem* pItem, _XAV** ppValues, XSHORT n);
    XSHORT WriteBitsView(MbItem* pItem, _XAV** ppValues, _XAV** ppEcho, XSHORT n);
    // Values D of an item as its bits views see them: its own, or the active item's from
    // the passive item's place, with how many there are from there.
    _XAV* ViewValues(MbItem* pItem, XSHORT* pnAvail);

    // A TCP master's stations index its connection table; the others' are slave addresses.
    virtual bool StationsAreConnections() const { return false; }

    MbRole m_Role;
    MbLink* m_pLink;  // the link of the class, a member of the class
    XLONG m_lItemCount;
    XCHAR* m_pszPort;
    XLONG m_lBaud;
    XSHORT m_nSerial;
    XSHORT m_nInterChar;
    XLONG m_lTimeout;
    XLONG m_lDeadTime;
    XWORD m_wDrvFlags;
    XWORD m_wTcpPort;
    XDWORD m_dwLocalAddr;
    XLONG m_lConnCount;
    MbConnection* m_pConns;
    MbItem* m_pItems;
    XLONG m_lConnCap;
    XLONG m_lValueCount;  // as configured (XSave writes it back)
    _XAV* m_pValues;      // the values the items need
    XLONG m_lValueAlloc;  // values in m_pValues
    XLONG m_lItemCap;
    XLONG m_lTableLoads = 0;  // counts the releases of the tables (a load starts with one)
    OSMutex m_MbLock;
    std::atomic<XLONG> m_lRecvErrors;
    std::atomic<XLONG> m_lIncomplete;
    std::atomic<XLONG> m_lProtoErrors;
};
