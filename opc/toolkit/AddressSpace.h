// The address space: the toolkit's table of item definitions, every item a client can
// browse, add, read or write, with its back-end address, canonical type, rights, scan rate,
// cached value and extra properties.
//
// Definitions are kept in item-ID order (UTF-16 code units). Every operation holds the
// table's re-entrant lock for its whole run; a definition pointer stays valid while its
// holder keeps a reference (FindItemDef, AddRefItemDef, ReleaseItemDef).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/OpcDa.h"
#include "toolkit/IODriver.h"

// Flags of a definition: access rights and marks.
enum : DWORD {
    ITEMDEF_READABLE = 0x1,
    ITEMDEF_WRITABLE = 0x2,
    ITEMDEF_MARKED = 0x100,    // marked for sweeping
    ITEMDEF_STALE = 0x200,     // gone from the device while referenced: not found, reads bad
    ITEMDEF_USED = 0x400,      // found by a lookup since it was added
    ITEMDEF_ONDEMAND = 0x800,  // made on demand: erased with its last reference
};

// Item property ids the table computes.
enum : DWORD {
    ITEMPROP_NAME = 0,
    ITEMPROP_TYPE = 1,
    ITEMPROP_VALUE = 2,
    ITEMPROP_QUALITY = 3,
    ITEMPROP_TIMESTAMP = 4,
    ITEMPROP_RIGHTS = 5,
    ITEMPROP_SCANRATE = 6,
    ITEMPROP_FIRST_FREE = 100,  // ids from here up may be added by setting them
};

// Browse types of BrowseItems.
enum : DWORD { BROWSE_BRANCHES = 1, BROWSE_LEAVES = 2, BROWSE_FLAT = 3 };

struct ItemDef {
    ItemDef();
    ~ItemDef();
    ItemDef(const ItemDef&) = delete;
    ItemDef& operator=(const ItemDef&) = delete;

    std::u16string sName;    // the item ID
    ItemAddress address;     // the back end's address
    VARIANT value;           // cached value; its type is the canonical type
    WORD wQuality = 0;       // quality of the cached value
    uint32_t nRefs = 0;      // holders of the definition
    FILETIME ftTimeStamp{};  // time of the cached value (UTC)
    DWORD dwFlags = 0;
    DWORD dwScanRate = 0;    // ms
    std::map<DWORD, VARIANT> properties;  // extra properties by id (values owned)
};

class AddressSpace {
public:
    AddressSpace() = default;
    ~AddressSpace();
    AddressSpace(const AddressSpace&) = delete;
    AddressSpace& operator=(const AddressSpace&) = delete;

    // The back end asked to create definitions on demand (may be null).
    void SetDriver(IODriver* pDriver);
    // The table's lock, for callers that hold it across several calls.
    std::recursive_mutex& GetLock() { return m_lock; }

    // Erases every definition. One that is still referenced is made stale instead and goes
    // with its last reference, so no holder is left with a dangling pointer.
    void ClearItemDefs();
    // S_OK; S_FALSE when bReplace replaced an existing one (new address, flags, scan rate,
    // quality 0, empty value of the type); OPC_E_DUPLICATENAME without bReplace; the
    // conversion's error when the canonical type has no value.
    HRESULT AddItemDef(LPCWSTR sName, const ItemAddress& addr, VARTYPE vtCanonical, DWORD dwFlags, DWORD dwScanRate,
                       bool bReplace);
    // Finds a definition (not a stale one); when there is none and creation is allowed,
    // asks the back end to create it and looks again. On success sets ITEMDEF_USED, copies
    // the address (when pAddr), and hands out the pointer with one reference (when ppDef).
    HRESULT FindItemDef(LPCWSTR sItemID, ItemAddress* pAddr, ItemDef** ppDef, bool bNoCreate);
    void AddRefItemDef(ItemDef* pDef);
    // One reference less; at 0 a stale or on-demand definition is erased.
    void ReleaseItemDef(ItemDef* pDef);
    HRESULT GetItemDefAddress(const ItemDef* pDef, ItemAddress* pAddr);

    // Properties by id (see the property table in AddressSpace.cpp).
    HRESULT GetItemDefProperty(const ItemDef* pDef, DWORD dwId, VARIANT* pOut);
    HRESULT GetItemPropertyByName(LPCWSTR sItemID, DWORD dwId, VARIANT* pOut);
    HRESULT SetItemDefProperty(ItemDef* pDef, DWORD dwId, const VARIANT* pIn);
    HRESULT SetItemPropertyByName(LPCWSTR sItemID, DWORD dwId, const VARIANT* pIn);
    // Ids 1 to 6, then the extra ids ascending, in task memory owned by the caller.
    HRESULT GetItemPropertyIDs(LPCWSTR sItemID, DWORD* pdwCount, DWORD** ppIds);

    // The cached value: client handle 0, time stamp, quality (0 when stale), a copy of the
    // value (pState->vDataValue is cleared first).
    HRESULT GetItemDefValue(const ItemDef* pDef, OPCITEMSTATE* pState);
    // Stores a value read from the device. A bad value over a good or uncertain cache keeps
    // the cache (good becomes uncertain), hands it back in pState and gives S_FALSE;
    // otherwise the value is changed to the canonical type (quality 0 when that fails) and
    // the conversion's result returned.
    HRESULT SetItemDefValue(ItemDef* pDef, OPCITEMSTATE* pState);
    HRESULT SetItemValueByName(LPCWSTR sItemID, OPCITEMSTATE* pState);

    // Sets or clears ITEMDEF_MARKED on every definition whose name begins with sPrefix.
    void MarkItemDefs(LPCWSTR sPrefix, bool bSet);
    // Of the marked definitions under sPrefix: unreferenced ones are erased, referenced ones
    // made stale (and unmarked).
    void SweepItemDefs(LPCWSTR sPrefix);

    // One level of the name tree below sPosition ('.' and ':' separate names; empty for the
    // root). nMax names at most (0: no limit); *pContinuation names the definition to start
    // from and receives where to go on (empty at the end). S_OK with names; S_FALSE when
    // definitions lie below the position but none passed the filters; OPC_E_UNKNOWNITEMID
    // when none lies below it; OPC_E_INVALIDCONTINUATIONPOINT.
    HRESULT BrowseItems(LPCWSTR sPosition, DWORD dwBrowseType, LPCWSTR sFilter, VARTYPE vtFilter, DWORD dwAccess,
                        DWORD nMax, std::vector<std::u16string>* pNames, std::u16string* pContinuation);

    // Calls fn(def) for each definition in name order, holding the lock.
    template <class F>
    void ForEach(F fn)
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (auto& [name, pDef] : m_defs) fn(*pDef);
    }
    size_t Count();

private:
    ItemDef* Lookup(LPCWSTR sItemID);
    void Erase(ItemDef* pDef);

    std::recursive_mutex m_lock;
    std::map<std::u16string, std::unique_ptr<ItemDef>> m_defs;
    // Definitions cleared while still referenced: out of the table, alive for their holders.
    std::vector<std::unique_ptr<ItemDef>> m_orphans;
    IODriver* m_pDriver = nullptr;
};

// The wildcard test of browse filters: '*' any run, '?' any one character, a run of
// characters at or below the blank matches a run of such characters, others match
// themselves (upper-case forms compared when bIgnoreCase). An empty pattern matches.
bool MatchPattern(LPCWSTR sName, LPCWSTR sPattern, bool bIgnoreCase);

// The length of the target root a name starts with, or 0: a scheme without '.', ':' or '/',
// "://", an authority and the '/' after it ("opc://10_0_0_5:5000/", "opc://@/"). A target root
// is a browse position of its own, one level below the top; the names below it follow it
// without a separator, and the colon of its port separates nothing.
size_t TargetRootLength(const std::u16string& sName);

// True when task word, block, item word and target index agree (array indexes are not compared).
bool ItemIdEqual(const ItemAddress& a, const ItemAddress& b);

// FILETIME (100 ns since 1601) and OLE DATE (days since 1899-12-30).
DATE FileTimeToDate(const FILETIME& ft);
FILETIME DateToFileTime(DATE d);
