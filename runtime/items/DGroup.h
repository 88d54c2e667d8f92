// Item groups: a client's set of resolved items with one value each, read or written in one
// pass that changes item locks as seldom as possible.
//
// A group belongs to the one interpreter thread that owns it. Its items keep the pointers they
// were resolved to; items of the alternate executive are checked against the executive they
// were resolved in on every pass, so they give -211 once that executive is gone.
#pragma once

#include "items/DBrowser.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"
#include "streams/XTime.h"

class DNamesAndIDs;
class GMemStream;

// One item: pointers, kind word (kind or resolution code, or-ed with 0x4000 when the server
// lets clients write the item), value.
struct _DGI {
    DItemPtrs Ptrs;
    XSHORT nKind;
    _XAV Value;
};

class ORV_API DGroup {
public:
    // A group of nCount items (all zeroed) that resolves and reads through the browser.
    DGroup(DBrowser* pBrowser, XSHORT nGroupID, XSHORT nCount);
    ~DGroup();
    DGroup(const DGroup&) = delete;
    DGroup& operator=(const DGroup&) = delete;
    bool IsConstructedOK() const { return m_pItems != nullptr; }

    DGroup* GetNextGroup() const { return m_pNext; }
    void SetNextGroup(DGroup* p) { m_pNext = p; }
    XSHORT GetGroupID() const { return m_nGroupID; }
    XSHORT GetItemCount() const { return m_nCount; }
    const _DGI* GetItem(XSHORT i) const { return (i >= 0 && i < m_nCount) ? m_pItems + i : nullptr; }
    // Kind of item i without the read/write bit.
    XSHORT GetItemKind(XSHORT i) const;
    _GTS GetRequestTStamp() const { return m_tsRequest; }
    _GTS GetValuesTStamp() const { return m_tsValues; }
    // Item locks the last pass took (a lock is kept across consecutive items of one owner).
    XSHORT GetLockTakes() const { return m_nLockTakes; }

    // Resolves the identifier into the next item: the resolution's result (-101 when the
    // group is full). The value becomes Error(-216) when resolved, else Error(code).
    XSHORT AddItem(const DItemID* pID);
    // Adds the list's entries, as many as the group holds: 0, -1 some bad, -106 all bad.
    XSHORT AddAllItems(DNamesAndIDs* pList);
    // Marks item i failed with a code below -99 (its value becomes Error(code)): a pass
    // skips it and the error list reports it.
    void SetItemError(XSHORT i, XSHORT nCode);
    // Keeps only the items that resolved to a kind above 0: 0, or -1 when none remains.
    XSHORT RemoveBadItems();
    // Reads (or writes) every item: 0 all succeeded, -1 some failed, -102 none succeeded and
    // a lock was not obtained, -106 none succeeded otherwise. A failed item's value becomes
    // Error(code).
    XSHORT ReadOrWriteValues(XBYTE bWrite);

    // Stream pieces (each takes the stream's side lock, 1 ms; 0 when it cannot be had): the
    // bytes moved or the stream's error code.
    XLONG DSaveTStamps(GMemStream* pStream);
    XLONG DSaveValues(GMemStream* pStream);
    // i16 count, then that many values into the items in order; a count that differs from
    // the item count is refused (-101: the values are read and dropped, no item changes).
    XLONG DLoadValues(GMemStream* pStream);
    XLONG DSaveErrors(GMemStream* pStream);

private:
    DBrowser* m_pBrowser;
    DGroup* m_pNext;
    _DGI* m_pItems;
    XSHORT m_nGroupID;
    XSHORT m_nLast;
    XSHORT m_nCount;
    _GTS m_tsRequest;
    _GTS m_tsValues;
    XSHORT m_nLockTakes;
};

extern "C" {

// Start-up and shut-down hooks of the groups: do nothing, give true.
ORV_API XBOOL InitDGroup();
ORV_API XBOOL ExitDGroup();

}  // extern "C"
