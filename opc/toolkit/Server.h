// The server object a data-access client creates: its groups, status, error texts and
// locales (Server.cpp), browsing, item properties and item I/O by item ID
// (ServerBrowse.cpp), and its update thread with the transaction queue and the stale-item
// set (ServerQueue.cpp).
//
// Locks, outermost first: the group-list lock, a group's lock, the queue lock (see
// LockOrder.h). Callbacks and back-end calls are made without the queue lock.
#pragma once

#include <condition_variable>
#include <list>
#include <set>
#include <thread>
#include <vector>

#include "toolkit/Group.h"

class COPCServer;

// Process-wide services of a server object, on top of what its groups use.
class ServerEnv : public GroupEnv {
public:
    // The OPC server state GetStatus reports.
    virtual DWORD ServerState() { return OPC_STATUS_RUNNING; }
    // How old (ms) a cached value read through the item-property calls may be.
    virtual double AcceptableDelayMs() { return 200.0; }
    // The local time zone's bias in minutes (UTC = local + bias).
    virtual LONG TimeZoneBias();
    // The server joins and leaves the process's server list.
    virtual void JoinServer(COPCServer*) {}
    virtual void LeaveServer(COPCServer*) {}
    // Whether a new server runs its own update thread (tests drive RunRound instead).
    virtual bool RunUpdateThread() { return true; }
    // The update thread of a server whose last reference went on that thread: it runs on for a
    // moment after the object is gone. The environment joins it before the code it runs may go
    // (an in-process server's library); by default it is left to end by itself.
    virtual void AdoptEndedThread(std::thread t) { t.detach(); }
    // Shows an error to the operator (message box of the platform: here stderr).
    virtual void MessageBox(const char* sText, const char* sCaption);
};

class COPCServer : public ComObject<COPCServer, IOPCServer, IOPCCommon, IOPCItemProperties,
                                    IOPCBrowseServerAddressSpace, IOPCBrowse, IOPCItemIO, IConnectionPointContainer>,
                   public IGroupOwner {
public:
    explicit COPCServer(ServerEnv* pEnv);

    // ---- IOPCServer ----
    HRESULT AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                     LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD dwLCID, OPCHANDLE* phServerGroup,
                     DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override;
    HRESULT GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT GetStatus(OPCSERVERSTATUS** ppServerStatus) override;
    HRESULT RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override;
    HRESULT CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) override;

    // ---- IOPCCommon ----
    HRESULT SetLocaleID(LCID dwLcid) override;
    HRESULT GetLocaleID(LCID* pdwLcid) override;
    HRESULT QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) override;
    HRESULT GetErrorString(HRESULT dwError, LPWSTR* ppString) override;
    HRESULT SetClientName(LPCWSTR szName) override;

    // ---- IOPCItemProperties ----
    HRESULT QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs, LPWSTR** ppDescriptions,
                                     VARTYPE** ppvtDataTypes) override;
    HRESULT GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, VARIANT** ppvData,
                              HRESULT** ppErrors) override;
    HRESULT LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, LPWSTR** ppszNewItemIDs,
                          HRESULT** ppErrors) override;

    // ---- IOPCBrowseServerAddressSpace ----
    HRESULT QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override;
    HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
    HRESULT BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria, VARTYPE vtDataTypeFilter,
                             DWORD dwAccessRightsFilter, LPENUMSTRING* ppIEnumString) override;
    HRESULT GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) override;
    HRESULT BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) override;

    // ---- IOPCBrowse ----
    HRESULT GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues, DWORD dwPropertyCount,
                          DWORD* pdwPropertyIDs, OPCITEMPROPERTIES** ppItemProperties) override;
    HRESULT Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned,
                   OPCBROWSEFILTER dwBrowseFilter, LPWSTR szElementNameFilter, LPWSTR szVendorFilter,
                   BOOL bReturnAllProperties, BOOL bReturnPropertyValues, DWORD dwPropertyCount,
                   DWORD* pdwPropertyIDs, BOOL* pbMoreElements, DWORD* pdwCount,
                   OPCBROWSEELEMENT** ppBrowseElements) override;

    // ---- IOPCItemIO ----
    HRESULT Read(DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues, WORD** ppwQualities,
                 FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
    HRESULT WriteVQT(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors) override;

    // ---- IConnectionPointContainer (one point, for IOPCShutdown) ----
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // ---- IGroupOwner ----
    ULONG OwnerAddRef() override { return AddRef(); }
    ULONG OwnerRelease() override { return Release(); }
    HRESULT CheckGroupName(COPCGroupImpl* pGroup, LPCWSTR sName) override;
    HRESULT AssignGroupName(COPCGroupImpl* pGroup, LPCWSTR sName) override;
    void AttachGroup(COPCGroupImpl* pGroup) override;
    void DetachGroup(COPCGroupImpl* pGroup) override;
    DWORD QueueTransaction(const COPCTransaction& t) override;
    HRESULT CancelTransaction(DWORD dwCancelID) override;
    void ScheduleItemRefresh(ItemDef* pDef) override;
    void TouchLastUpdate() override;

    // ---- queue and update thread ----
    // Under the queue lock: marks the group's transaction that is being executed cancelled and
    // drops its others. True when the one being executed belongs to the group.
    bool CancelGroup(COPCGroupImpl* pGroup);
    // Reads up to 100 stale definitions from the back end into the cache.
    void RefreshStaleItems();
    // One round of the update thread: stale items, then every queued transaction. False
    // when the server object went away during the round (its last reference was released).
    bool RunRound();
    size_t QueueLength();
    size_t StaleCount();
    bool HasUpdateThread() const { return m_thread.joinable(); }
    // Ends the update thread and lets go of every group (each marked deleted and detached;
    // a client still holding one gets E_FAIL from it). Runs at the final release and when
    // the toolkit stops while clients still hold the server.
    void Shutdown();

    static constexpr size_t kStaleBatch = 100;
    static constexpr size_t kStaleEvery = 31;

protected:
    void FinalRelease() override;

private:
    void ThreadMain();
    // Runs the head transaction, which stays at the head until done.
    enum class RunResult { Empty, Done, Gone };
    RunResult RunOne();
    // A group of the private list by handle (under the list lock), or null.
    COPCGroupImpl* FindGroup(OPCHANDLE h);
    // A reference on a group of the list, none once its last one is gone (m_listLock held).
    static bool TakeListed(COPCGroupImpl* p, ComPtr<COPCGroupImpl>* pOut);
    // The position joined with a name: "." below a branch, ":" below an item definition.
    std::u16string JoinPosition(const std::u16string& sPos, const std::u16string& sName);
    HRESULT FillProperties(const std::u16string& sItemID, bool bAll, DWORD dwCount, const DWORD* pIds,
                           bool bValues, OPCITEMPROPERTIES* pOut);

    ServerEnv* m_pEnv;
    ConnectionPoint m_cpShutdown;

    RankedMutex m_listLock{LockRank::GroupList};
    LCID m_lcid = 1033;
    std::u16string m_sClientName;
    bool m_bClientNamed = false;
    FILETIME m_ftStart{};
    std::mutex m_timeLock;  // the last update time (set by groups under their own lock)
    FILETIME m_ftLastUpdate{};
    std::vector<COPCGroupImpl*> m_groups;  // one reference each
    OPCHANDLE m_hNextGroup = 1;

    std::mutex m_browseLock;  // the browse position (clients may call from several threads)
    std::u16string m_sBrowsePos;

    RankedMutex m_queueLock{LockRank::Queue};
    std::list<COPCTransaction> m_queue;
    std::set<ItemDef*> m_stale;  // one reference each
    bool m_bRunning = false;
    bool m_bExecuting = false;  // the head of the queue is being executed
    // The group of the transaction just taken off the queue, until the thread has let go of
    // the queue's reference on it (and of its own on this server).
    COPCGroupImpl* m_pFinishing = nullptr;
    std::condition_variable_any m_wake;  // the thread's pause ends early on stop
    std::condition_variable_any m_done;  // a transaction was completed
    std::thread m_thread;
};

// The error text of a code in a locale (1029 Czech, English otherwise); an unknown code
// gives "Unknown error code: 0x%X\n".
std::u16string ToolkitErrorText(HRESULT hr, LCID lcid);
// The description of a property id.
const char16_t* PropertyDescription(DWORD dwId);
