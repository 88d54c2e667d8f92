// The back end of the data-access server toolkit: the one object through which the toolkit
// reaches the process (g_pDriver), the record in which values travel between them, and the
// group events the toolkit reports.
#pragma once

#include <mutex>

#include "com/ComVariant.h"

class COPCGroupImpl;

// The gateway's address of a runtime item, 20 bytes. The item-definition file stores these
// bytes in the order below, little-endian (ToBytes/FromBytes); bytes 0-15 are the runtime's
// item identifier.
struct ItemAddress {
    uint16_t wTask = 0;          // task word of the item identifier
    int16_t nBlock = 0;          // block
    uint16_t wItem = 0;          // item word (value type in bits 12-15)
    uint16_t wPad1 = 0;          // not interpreted, written as 0
    int32_t lArrIndex = kArrNone;      // array index
    int32_t lArrIndexLast = kArrNone;  // last array index
    uint16_t wTarget = 0;        // which target of the multi-target back end owns the item
    uint16_t wPad2 = 0;          // not interpreted, written as 0

    static constexpr int32_t kArrNone = INT32_MIN;  // 0x80000000: no index
    static constexpr size_t kSize = 20;

    // The 20 bytes of the stored form.
    void ToBytes(uint8_t out[kSize]) const;
    static ItemAddress FromBytes(const uint8_t in[kSize]);
};
static_assert(sizeof(ItemAddress) == ItemAddress::kSize);

// One item of a read or a write.
struct IOITEM {
    VARIANT value;        // on a write the client's value, on a read filled by the back end
    FILETIME ftTimeStamp; // UTC time of the value
    WORD wQuality;        // 0xC0 good, 0x40 uncertain, 0 bad
    WORD wReserved;
    ItemAddress address;  // copied from the item definition; the back end never changes it
};

// Group events passed to IODriver::OnGroupEvent.
enum : DWORD {
    IOEVT_ADDGROUP = 1,
    IOEVT_REMOVEGROUP = 2,
    IOEVT_GROUPSTATE = 4,
    IOEVT_ADDITEMS = 16,
    IOEVT_REMOVEITEMS = 32,
    IOEVT_ACTIVESTATE = 64,
};

class IODriver {
public:
    IODriver() = default;
    virtual ~IODriver() = default;
    IODriver(const IODriver&) = delete;
    IODriver& operator=(const IODriver&) = delete;

    // Writes each item's value to the device and sets its quality (0xC0 written, 0 failed).
    // Returns the number of leading items handled; below 1 nothing was written.
    virtual LONG Write(LONG nCount, IOITEM* pItems) { return 0; }
    // Fills value, time stamp and quality of each item; returns the number of leading items
    // handled, below 1 nothing was read.
    virtual LONG Read(LONG nCount, IOITEM* pItems) { return 0; }
    // Connects to the device(s) named by sTargetName; with bits 0-2 of dwConfigFlags 0 it
    // also fills the address space.
    virtual HRESULT Open(LPCWSTR sTargetName, DWORD dwConfigFlags) { return S_OK; }
    // Housekeeping, about every 10 s from the refresh timer.
    virtual void Idle() {}
    // Creates on demand a definition the address space lacks (called holding its lock).
    virtual HRESULT CreateItem(LPCWSTR sItemID) { return E_FAIL; }
    // Group and item management happened (IOEVT_...).
    virtual void OnGroupEvent(COPCGroupImpl* pGroup, DWORD dwCode) {}
    // Offered a queued max-age read or a periodic refresh first: pItems holds one blank item
    // per item of the transaction. A result below 0 declines (the toolkit then serves it).
    virtual HRESULT CacheRead(COPCGroupImpl* pGroup, LONG nCount, IOITEM* pItems) { return -1; }

protected:
    // Guards the back end's own state (re-entrant).
    std::recursive_mutex m_lock;
};
