// An asynchronous request of a group, queued on its server and executed by the server's
// update thread.
#pragma once

#include <vector>

#include "com/OpcDa.h"

class COPCGroupImpl;

// Kind bits of a transaction. Kinds in use: read 0x14, write 0x4, max-age read 0x10,
// refresh 0x30, device refresh 0x34, cache refresh 0x38.
enum : DWORD {
    TRANS_CANCELLED = 0x1,
    TRANS_DEVICE = 0x4,
    TRANS_CACHE = 0x8,
    TRANS_READ = 0x10,
    TRANS_REFRESH = 0x20,
};

// A value to write with its quality and time stamp.
struct TransValue {
    TransValue() { VariantInit(&value); }
    TransValue(const TransValue& o) : ftTimeStamp(o.ftTimeStamp), wQuality(o.wQuality)
    {
        VariantInit(&value);
        VariantCopy(&value, &o.value);
    }
    TransValue& operator=(const TransValue& o)
    {
        ftTimeStamp = o.ftTimeStamp;
        wQuality = o.wQuality;
        VariantCopy(&value, &o.value);
        return *this;
    }
    ~TransValue() { VariantClear(&value); }
    FILETIME ftTimeStamp{};
    WORD wQuality = 0;
    VARIANT value;
};

struct COPCTransaction {
    DWORD dwFlags = 0;
    COPCGroupImpl* pGroup = nullptr;  // the queue holds one reference while it is queued
    DWORD dwTransactionID = 0;        // the client's; 0 for the toolkit's own refreshes
    // Server handles of the items, in request order (refreshes: ascending). Handles rather
    // than pointers: an item removed meanwhile is simply not found at execution.
    std::vector<OPCHANDLE> items;
    std::vector<TransValue> values;  // writes only, one per item
    std::vector<DWORD> maxAges;      // max-age reads and refreshes only
    DWORD dwCancelID = 0;

    static bool IsWriteKind(DWORD dwFlags) { return (dwFlags & (TRANS_DEVICE | TRANS_READ | TRANS_REFRESH)) == TRANS_DEVICE; }
    bool IsWrite() const { return IsWriteKind(dwFlags); }
};

// The next cancel id of the process (the first is 1; 0 is never given).
DWORD NextCancelID();
