// The OPC group: its state and its items (each bound to one definition of the address
// space), item management, deadbands and the item enumerator.
//
// What a group needs of the rest of the toolkit comes through two seams: GroupEnv (the
// address space, the back end's group events, the refresh timer, the tick, the settings
// MinRefresh and InitCallbackDelay, and the group's own refresh) and IGroupOwner (the server
// that keeps the group in its list and names it).
//
// Server handles of groups' items are numbers from a 32-bit counter of the group (never 0,
// never one in use), not addresses: every handle from a client is looked up before use.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "com/OpcDa.h"
#include "toolkit/AddressSpace.h"
#include "toolkit/LockOrder.h"
#include "toolkit/Transaction.h"

class COPCGroupImpl;

// Process-wide services a group uses.
class GroupEnv {
public:
    virtual ~GroupEnv() = default;
    virtual AddressSpace* Space() = 0;
    // IODriver::OnGroupEvent of the back end (sent holding the group lock).
    virtual void OnGroupEvent(COPCGroupImpl* pGroup, DWORD dwCode) = 0;
    // The group's entry in the refresh timer, at its update rate; KillTimer(null) does nothing.
    virtual void* SetTimer(COPCGroupImpl* pGroup, DWORD dwRate) = 0;
    virtual void KillTimer(void* hTimer) = 0;
    // The millisecond tick (32 bits, wraps).
    virtual uint32_t Tick() = 0;
    virtual DWORD MinRefresh() = 0;
    virtual DWORD InitCallbackDelay() = 0;
    // The group's refresh of its active items with a maximum age and no transaction id;
    // it fails (quietly) when the group is inactive.
    virtual HRESULT Refresh(COPCGroupImpl* pGroup, DWORD dwMaxAge) = 0;
    // The back end reads and writes go to (null: none, every device access fails).
    virtual IODriver* Driver() { return nullptr; }
    // The current system time (UTC).
    virtual void Now(FILETIME* pft) { CoFileTimeNow(pft); }
};

// The server that owns a group.
class IGroupOwner {
public:
    virtual ~IGroupOwner() = default;
    virtual ULONG OwnerAddRef() = 0;
    virtual ULONG OwnerRelease() = 0;
    // OPC_E_DUPLICATENAME when a group of the owner's private list (deleted ones and pGroup
    // itself included) has the name, else S_OK.
    virtual HRESULT CheckGroupName(COPCGroupImpl* pGroup, LPCWSTR sName) = 0;
    // Gives a new group its name: the given one when no live group has it (else
    // OPC_E_DUPLICATENAME), a generated "G<n>" for an empty one.
    virtual HRESULT AssignGroupName(COPCGroupImpl* pGroup, LPCWSTR sName) = 0;
    // Appends the group to the private list, which takes a reference on it.
    virtual void AttachGroup(COPCGroupImpl* pGroup) = 0;
    // Removes the group from the list (from the group's end; no reference is released).
    virtual void DetachGroup(COPCGroupImpl* pGroup) = 0;
    // Queues a transaction for the update thread (taking a reference on its group) and
    // returns its cancel id; 0 when the owner runs no queue.
    virtual DWORD QueueTransaction(const COPCTransaction& t) { return 0; }
    // Marks the queued transaction with the cancel id cancelled; E_FAIL when none has it.
    virtual HRESULT CancelTransaction(DWORD dwCancelID) { return E_FAIL; }
    // Hands a definition whose cached value is too old to the update thread for a re-read.
    virtual void ScheduleItemRefresh(ItemDef* pDef) {}
    // The owner's last update time becomes now.
    virtual void TouchLastUpdate() {}
};

// Group flags.
enum : DWORD {
    GROUP_ACTIVE = 0x1,
    GROUP_DELETED = 0x2,
    GROUP_PUBLIC = 0x4,
    GROUP_ENABLED = 0x8,
    GROUP_REFRESHING = 0x100,
    GROUP_CONNECTED = 0x200,
};

// One item of a group.
struct COPCItem {
    COPCItem() { VariantInit(&value); }
    ~COPCItem() { VariantClear(&value); }
    COPCItem(const COPCItem&) = delete;
    COPCItem& operator=(const COPCItem&) = delete;

    static constexpr DWORD kActive = 0x10000;
    static constexpr float kDeadbandNone = -1.0f;     // at creation
    static constexpr float kDeadbandCleared = -2.0f;  // after ClearItemDeadband

    DWORD dwKind = ITEMPROP_VALUE;  // the property the item stands for (2: the value)
    ItemAddress address;
    DWORD dwFlags = 0;              // low 16 bits access rights, kActive
    uint32_t nDueTick = 0;          // earliest next data-change callback
    VARTYPE vtRequested = VT_EMPTY;
    VARIANT value;                  // last value read or delivered
    WORD wQuality = 0;
    float fDeadband = kDeadbandNone;
    OPCHANDLE hClient = 0;
    OPCHANDLE hServer = 0;
    ItemDef* pDef = nullptr;        // one reference held
};

// The group's connection point for IOPCDataCallback: tells the group when a sink comes or goes.
class GroupDataPoint : public ConnectionPoint {
public:
    explicit GroupDataPoint(COPCGroupImpl* pGroup);
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;

private:
    COPCGroupImpl* m_pGroup;
};

class COPCGroupImpl : public ComObject<COPCGroupImpl, IOPCItemMgt, IOPCGroupStateMgt2, IOPCItemDeadbandMgmt,
                                       IConnectionPointContainer, IOPCSyncIO2, IOPCAsyncIO3> {
public:
    COPCGroupImpl(GroupEnv* pEnv, IGroupOwner* pOwner);

    // ---- IOPCGroupStateMgt2 ----
    HRESULT GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias, FLOAT* pPercentDeadband,
                     DWORD* pLCID, OPCHANDLE* phClientGroup, OPCHANDLE* phServerGroup) override;
    HRESULT SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive, LONG* pTimeBias,
                     FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup) override;
    HRESULT SetName(LPCWSTR szName) override;
    HRESULT CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT SetKeepAlive(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) override;
    HRESULT GetKeepAlive(DWORD* pdwKeepAliveTime) override;

    // ---- IOPCItemMgt ----
    HRESULT AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors) override;
    HRESULT ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate, OPCITEMRESULT** ppValidationResults,
                          HRESULT** ppErrors) override;
    HRESULT RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
    HRESULT SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors) override;
    HRESULT SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors) override;
    HRESULT SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes, HRESULT** ppErrors) override;
    HRESULT CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) override;

    // ---- IOPCItemDeadbandMgmt ----
    HRESULT SetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband, HRESULT** ppErrors) override;
    HRESULT GetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband, HRESULT** ppErrors) override;
    HRESULT ClearItemDeadband(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;

    // ---- IConnectionPointContainer (one point, for IOPCDataCallback) ----
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // ---- IOPCSyncIO2 ----
    HRESULT Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                 HRESULT** ppErrors) override;
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors) override;
    HRESULT ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues,
                       WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
    HRESULT WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) override;

    // ---- IOPCAsyncIO3 ----
    HRESULT Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                 HRESULT** ppErrors) override;
    HRESULT Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                  DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override;
    HRESULT Cancel2(DWORD dwCancelID) override;
    HRESULT SetEnable(BOOL bEnable) override;
    HRESULT GetEnable(BOOL* pbEnable) override;
    HRESULT ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, DWORD dwTransactionID,
                       DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, DWORD dwTransactionID,
                     DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) override;

    // ---- for the server and the toolkit ----
    RankedMutex& GroupLock() { return m_lock; }
    // Executes a queued transaction and makes its callback (the update thread, no lock held).
    // dwFlags: the transaction's flags as read under the queue lock (a cancel may set a bit
    // of t.dwFlags meanwhile, so t.dwFlags is not read here).
    void ExecuteTransaction(const COPCTransaction& t, DWORD dwFlags);
    // OnCancelComplete to every sink; the last sink's result (S_FALSE without sinks).
    HRESULT FireOnCancelComplete(DWORD dwTransactionID);
    // Sink connected or disconnected (from the connection point; OnAdvised under the group
    // lock, which the connection point holds while it adds the sink; OnUnadvised after the
    // sink is gone, bLast when no sink is left).
    void OnAdvised(DWORD dwCookie);
    void OnUnadvised(DWORD dwCookie, bool bLast);
    // The update thread has executed or cancelled a refresh of this group: clears the
    // refresh-queued mark and queues the refresh a client is still owed.
    void RefreshDone();
    // Sets the state a server gives a new group (under the group lock).
    void InitState(LPCWSTR sName, DWORD dwRate, bool bActive, OPCHANDLE hClientGroup, OPCHANDLE hServerGroup,
                   LONG lTimeBias, FLOAT fDeadband, LCID lcid);
    void SetNameRaw(LPCWSTR sName);
    std::u16string GetName();
    DWORD GetFlags();
    void SetFlags(DWORD dwSet, DWORD dwClear);
    DWORD GetUpdateRate();
    OPCHANDLE GetServerHandle();
    void SetTimerHandle(void* h);
    // Removes the group's refresh-timer entry.
    void KillGroupTimer();
    void SetServerHandle(OPCHANDLE h);
    // The item of a server handle (under the group lock), or null.
    COPCItem* FindItem(OPCHANDLE h);
    size_t ItemCount();
    // Called when the owner goes: the group stays alive for its clients without it.
    void DetachOwner();

protected:
    void FinalRelease() override;

private:
    HRESULT CheckAddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppResults, HRESULT** ppErrors,
                          bool bBlobUpdate, bool bAdd);
    // The common frame of the per-handle calls: checks, the error array, fn(item, i) per
    // found item under the group lock; unknown handles give OPC_E_INVALIDHANDLE.
    template <class F>
    HRESULT ForHandles(DWORD dwCount, const OPCHANDLE* phServer, HRESULT** ppErrors, F fn);
    OPCHANDLE NewHandle();

    // Reads and writes (in GroupIO.cpp).
    enum class Need { Read, Write };
    // The item of a client's handle with the rights checked; null with the error otherwise.
    COPCItem* CheckItem(OPCHANDLE h, Need need, HRESULT* pErr);
    IGroupOwner* Owner() { return m_pOwner; }
    HRESULT DeviceSyncRead(DWORD dwCount, const OPCHANDLE* phServer, OPCITEMSTATE* pStates, HRESULT* pErrors);
    HRESULT CacheSyncRead(DWORD dwCount, const OPCHANDLE* phServer, OPCITEMSTATE* pStates, HRESULT* pErrors);
    HRESULT SyncWrite(DWORD dwCount, const OPCHANDLE* phServer, const VARIANT* pValues, const OPCITEMVQT* pVQT,
                      HRESULT** ppErrors);
    // The answer to an asynchronous call that lacks its values.
    HRESULT RefuseAsync(DWORD* pdwCancelID, HRESULT** ppErrors);
    // Checks the entries of an asynchronous request and queues what passed.
    HRESULT QueueAsync(DWORD dwFlags, DWORD dwCount, const OPCHANDLE* phServer, const VARIANT* pValues,
                       const OPCITEMVQT* pVQT, const DWORD* pdwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID,
                       HRESULT** ppErrors);
    // The deadband of an item as a fraction.
    double Deadband(const COPCItem* pItem) const;
    bool KeepAliveDue(uint32_t nTick);
    // The device refresh a client gets when it connects a sink or enables callbacks: queued
    // now, or owed when a refresh of the group is already queued or running.
    void RefreshForClient();
    // One callback of a transaction to every sink (arrays of n entries).
    struct Delivery;
    void Callback(const COPCTransaction& t, DWORD dwFlags, Delivery& d);
    GroupEnv* m_pEnv;
    IGroupOwner* m_pOwner;  // one reference held while set
    RankedMutex m_lock{LockRank::Group};
    std::u16string m_sName;
    DWORD m_dwFlags = 0;
    DWORD m_dwUpdateRate = 0;
    DWORD m_dwKeepAlive = 0;
    uint32_t m_nLastCallbackTick = 0;
    OPCHANDLE m_hClientGroup = 0;
    OPCHANDLE m_hServerGroup = 0;
    LONG m_lTimeBias = 0;
    FLOAT m_fDeadband = 0;
    LCID m_lcid = 0;
    std::map<OPCHANDLE, std::unique_ptr<COPCItem>> m_items;
    OPCHANDLE m_hNextItem = 1;
    void* m_hTimer = nullptr;
    // A client connected a sink or enabled callbacks while a refresh was in flight, and no
    // device refresh that took the sinks after that has called them back: RefreshDone queues
    // one.
    bool m_bRefreshOwed = false;
    // Client refreshes asked for (RefreshForClient calls): a device refresh settles the owed
    // one only when none came after it took its sinks.
    uint32_t m_nClientRefreshes = 0;
    // Cookies of the sinks advised while a refresh was in flight that no device refresh has
    // called back yet: their first data change is the full refresh owed to them, so the
    // internal refreshes before it leave them out (else a periodic refresh in flight gives
    // them the changed values, and the owed refresh the same values again).
    std::set<DWORD> m_pendingSinks;
    GroupDataPoint m_cpData;
};

// Reads the property syntax of an item ID: "<base>:property<n>" with a base of at most 1023
// characters. True with the base and the property id.
bool ParsePropertyItemID(const std::u16string& sID, std::u16string* pBase, DWORD* pdwId);
