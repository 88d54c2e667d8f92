/*
 * Implements the group, status, locale and error-text calls of the server object, with its start
 * and shutdown. AddGroup names, sets up and lists a group, then gives it a timer; RemoveGroup
 * marks it deleted, cancels its transactions and gives back the list's reference, while the object
 * may live on with a client. Lookups take a reference under the list lock, so that the group can
 * be used after the lock is let go. Shutdown first ends the update thread, then lets go of the
 * groups, and last empties the queue and the stale set.
 */
#include "toolkit/ToolkitThread.h"
#include "toolkit/Server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

template <class T>
T* TaskArray(DWORD n)
{
    // At least one element is allocated, so null means out of memory even for n = 0. The memory
    // belongs to the caller, who frees it with CoTaskMemFree.
    auto* p = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * (n == 0 ? 1 : n)));
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * n);
    return p;
}

struct ErrorText {
    uint32_t code;
    const char* en;
    const char* cz;
};

// Searched from the top by exact code. The texts are plain ASCII, which is what lets Widen convert
// them byte by byte, and each ends in a newline that reaches the client with it.
constexpr ErrorText kErrors[] = {
    {0x00000000, "S_OK: No error - everything OK\n", "S_OK: Funkce probehla uspesne\n"},
    {0x00000001, "S_FALSE: Function succeded but some value are bad\n", "S_FALSE: Funkce uspesna, ale nektere hodnoty spatne\n"},
    {0x0004000D, "OPC_S_UNSUPPORTEDRATE: The server does not support the requested data rate but will use the closest available rate\n",
     "OPC_S_UNSUPPORTEDRATE: Server nepodporuje pozadovanou periodu, ale pouzije nejblizsi moznou\n"},
    {0x0004000E, "OPC_S_CLAMP: A value passed to WRITE was accepted but the output was clamped\n",
     "OPC_S_CLAMP: Hodnota pro ZAPIS byla akceptovana, ale vystup je blokovan\n"},
    {0x0004000F, "OPC_S_INUSE: The operation cannot be completed because the object still has references that exist\n",
     "OPC_S_INUSE: Operace nemuze byt dokoncena, protoze na objekt je dosud pouzivan\n"},
    {0x00040404, "OPC_S_DATAQUEUEOVERFLOW: Data Queue Overflow - Some value transitions were lost\n",
     "OPC_S_DATAQUEUEOVERFLOW: preteceni datove fronty - nektere hodnoty byly ztraceny\n"},
    {0x80004002, "E_NOINTERFACE: Interface isn't supported.\n", "E_NOINTERFACE: Nepodporovany interface.\n"},
    {0x80004005, "E_FAIL: Unspecified error\n", "E_FAIL: Blize neurcena chyba\n"},
    {0x8007000E, "E_OUTOFMEMORY: Not enough memory to complete operation\n", "E_OUTOFMEMORY: Neni dost pameti na provedeni operace\n"},
    {0x80070057, "E_INVALIDARG: At least one of argument is invalid\n", "E_INVALIDARG: Spatny parametr funkce\n"},
    {0xC0040001, "OPC_E_INVALIDHANDLE: The value of the handle is invalid\n", "OPC_E_INVALIDHANDLE: Neplatny kratky identifikator promenne\n"},
    {0xC0040004, "OPC_E_BADTYPE: The server cannot convert the data between the requested data type and the canonical data type\n",
     "OPC_E_BADTYPE: Server nemuze prevezt hodnotu z originalniho typu do pozadovaneho\n"},
    {0xC0040005, "OPC_E_PUBLIC: The requested operation cannot be done on a public group\n",
     "OPC_E_PUBLIC: Pozadovana operace nemuze byt provedena pro verejnou skupinu\n"},
    {0xC0040006, "OPC_E_BADRIGHTS: The Items AccessRights do not allow the operation\n",
     "OPC_E_BADRIGHTS: Pristupova prava promenne neumoznuji operaci\n"},
    {0xC0040007, "OPC_E_UNKNOWNITEMID: The item is no longer available in the server address space\n",
     "OPC_E_UNKNOWNITEMID: Promenna neni v databazi promennych serveru\n"},
    {0xC0040008, "OPC_E_INVALIDITEMID: The item definition doesn't conform to the server's syntax\n",
     "OPC_E_INVALIDITEMID: Identifikator promenne neodpovida syntaxi pozadovane serverem\n"},
    {0xC0040009, "OPC_E_INVALIDFILTER: The filter string was not valid\n", "OPC_E_INVALIDFILTER: Neplatny text pro filtraci promennych\n"},
    {0xC004000A, "OPC_E_UNKNOWNPATH: The item's access path is not known to the server\n", "OPC_E_UNKNOWNPATH: Cesta k promenne neni serveru znama\n"},
    {0xC004000B, "OPC_E_RANGE: The value was out of range\n", "OPC_E_RANGE: Hodnota je mimo rozsah\n"},
    {0xC004000C, "OPC_E_DUPLICATENAME: Duplicate name not allowed\n", "OPC_E_DUPLICATENAME: Jmeno jiz existuje a nemuze byt pouzito\n"},
    {0xC0040010, "OPC_E_INVALIDCONFIGFILE: The server's configuration file is an invalid format\n",
     "OPC_E_INVALIDCONFIGFILE: Konfiguracni soubor serveru ma neodpovida pozadovanemu formatu\n"},
    {0xC0040011, "OPC_E_NOTFOUND: The server could not locate the requested object\n", "OPC_E_NOTFOUND: Server nemuze najit pozadovany objekt\n"},
    {0xC0040203, "OPC_E_INVALID_PID: The server does not recognise the passed property ID\n",
     "OPC_E_INVALID_PID: Server nezna pozadovany identifikator vlastnosti\n"},
    {0xC0040400, "OPC_E_DEADBANDNOTSET: The item deadband has not been set for this item\n",
     "OPC_E_DEADBANDNOTSET: Pasmo necitlivosti nebylo nastaveno pro tuto promennou\n"},
    {0xC0040401, "OPC_E_DEADBANDNOTSUPPORTED: The item does not support deadband\n",
     "OPC_E_DEADBANDNOTSUPPORTED: Promenna nepodporuje pasmo necitlivosti\n"},
    {0xC0040402, "OPC_E_NOBUFFERING: The server does not support buffering of data items that are collected at a faster rate than the group update rate\n",
     "OPC_E_NOBUFFERING: Server nepodporuje ukladani dat, ktera jsou ctena casteji nez obnovovaci perioda skupiny\n"},
    {0xC0040403, "OPC_E_INVALIDCONTINUATIONPOINT: The continuation point is not valid\n", "OPC_E_INVALIDCONTINUATIONPOINT: Pokracovaci bod je neplatny\n"},
    {0xC0040405, "OPC_E_RATENOTSET: Server does not support requested rate\n", "OPC_E_RATENOTSET: Server nepodporuje pozadovanou periodu\n"},
    {0xC0040406, "OPC_E_NOTSUPPORTED: The server does not support writing of quality and/or timestamp\n",
     "OPC_E_NOTSUPPORTED: Server nepodporuje zapis kvality a/nebo casove znacky\n"},
};

std::u16string Widen(const char* s)
{
    std::u16string r;
    while (*s != 0) r.push_back(static_cast<unsigned char>(*s++));
    return r;
}

// The number "G%i" reads from a group name (sign, hex and octal as scanf takes them).
bool GroupNumber(const std::u16string& sName, DWORD* pn)
{
    if (sName.size() < 2 || sName[0] != u'G') return false;
    std::string s;
    // Copying stops at the first non-ASCII character, and at most 39 characters after the G are
    // looked at.
    for (size_t i = 1; i < sName.size() && i < 40 && sName[i] < 0x80; ++i) s.push_back(static_cast<char>(sName[i]));
    char* pEnd = nullptr;
    // Base 0 goes by the prefix: "G12" gives 12, "G010" gives 8 and "G0x1F" gives 31. Text after
    // the digits is ignored; a name such as "Gauge" has no digits there and is refused below.
    long long v = std::strtoll(s.c_str(), &pEnd, 0);
    if (pEnd == s.c_str()) return false;
    *pn = static_cast<DWORD>(v);
    return true;
}

}  // namespace

std::u16string ToolkitErrorText(HRESULT hr, LCID lcid)
{
    // Error codes have the top bit set and are negative as HRESULT, so both sides are compared
    // unsigned.
    for (const ErrorText& e : kErrors)
        if (static_cast<uint32_t>(hr) == e.code) return Widen(lcid == 1029 ? e.cz : e.en);
    char buf[64];
    std::snprintf(buf, sizeof buf, lcid == 1029 ? "Neznamy chybovy kod: 0x%X\n" : "Unknown error code: 0x%X\n",
                  static_cast<unsigned>(hr));
    return Widen(buf);
}

LONG ServerEnv::TimeZoneBias()
{
    time_t t = time(nullptr);
    struct tm lt;
    if (localtime_r(&t, &lt) == nullptr) return 0;
    // UTC = local + bias; tm_gmtoff is local - UTC in seconds (daylight saving included,
    // which the bias leaves out).
    long off = lt.tm_gmtoff - (lt.tm_isdst > 0 ? 3600 : 0);
    // One hour east of UTC in summer time, tm_gmtoff is 7200; less the 3600 of daylight saving it
    // leaves 3600, and the bias is -60.
    return static_cast<LONG>(-off / 60);
}

void ServerEnv::MessageBox(const char* sText, const char* sCaption) { std::fprintf(stderr, "%s: %s\n", sCaption, sText); }

COPCServer::COPCServer(ServerEnv* pEnv) : m_pEnv(pEnv), m_cpShutdown(this, this, IID_IOPCShutdown)
{
    pEnv->Now(&m_ftStart);
    // Until TouchLastUpdate is first called, GetStatus reports the start time as the last update.
    m_ftLastUpdate = m_ftStart;
    m_pEnv->JoinServer(this);
    if (m_pEnv->RunUpdateThread()) {
        // Set before the thread exists, so no queue lock is needed: starting a thread makes the
        // writes before it visible to that thread.
        m_bRunning = true;
        try {
            m_thread = std::thread([this] {
                MarkToolkitThread();
                ThreadMain();
            });
        } catch (...) {
            m_bRunning = false;  // lives on without an update thread
        }
    }
}

void COPCServer::FinalRelease()
{
    // Done while the server is still in the environment's list, which it leaves only after it has
    // let go of its thread and groups.
    Shutdown();
    m_pEnv->LeaveServer(this);
}

// May run twice, when the toolkit stops and again at the final release; the second call finds no
// joinable thread and only what was added in between.
void COPCServer::Shutdown()
{
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        m_bRunning = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        // The last reference may go on the update thread itself (a transaction's group
        // holding the server): that thread cannot wait for itself, it ends after this round
        // and the environment joins it.
        if (m_thread.get_id() == std::this_thread::get_id()) m_pEnv->AdoptEndedThread(std::move(m_thread));
        else m_thread.join();
    }
    // The list's groups; a group removed without force while its client holds it stays out of
    // this (the list holds no reference on it any more; it detaches itself when it goes).
    std::vector<COPCGroupImpl*> groups;
    {
        // The local vector takes over the list's reference on each group it copies, and the loop
        // below gives it back. Off the list, these groups can no longer be found by name or handle
        // while they are being detached.
        std::lock_guard<RankedMutex> g(m_listLock);
        for (COPCGroupImpl* p : m_groups)
            if ((p->GetFlags() & GROUP_DELETED) == 0) groups.push_back(p);
        std::erase_if(m_groups, [](COPCGroupImpl* p) { return (p->GetFlags() & GROUP_DELETED) == 0; });
    }
    for (COPCGroupImpl* pGroup : groups) {
        CancelGroup(pGroup);
        {
            std::lock_guard<RankedMutex> g(pGroup->GroupLock());
            pGroup->SetFlags(GROUP_DELETED, 0);
        }
        // Comes after the group lock is let go and before Release, which may be the last one and
        // end the group.
        pGroup->DetachOwner();
        pGroup->Release();
    }
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        // Each queued transaction holds a reference on its group, which clearing the list alone
        // would leak.
        for (COPCTransaction& t : m_queue) t.pGroup->Release();
        m_queue.clear();
        for (ItemDef* pDef : m_stale) m_pEnv->Space()->ReleaseItemDef(pDef);
        m_stale.clear();
    }
}

// ---- groups --------------------------------------------------------------------------------------

// A reference on a group of the list (m_listLock held). A group removed without the list's
// reference stays listed until it is destroyed: between its last Release and its leaving the
// list (its FinalRelease waits for m_listLock) it is no longer there to take.
bool COPCServer::TakeListed(COPCGroupImpl* p, ComPtr<COPCGroupImpl>* pOut)
{
    if (!p->InternalTryAddRef()) return false;
    pOut->Attach(p);
    return true;
}

// The caller holds m_listLock. Groups marked deleted are found too, as long as they are listed:
// this keeps AttachGroup from giving out their handles again, and it is why RemoveGroup tests the
// flag itself.
COPCGroupImpl* COPCServer::FindGroup(OPCHANDLE h)
{
    for (COPCGroupImpl* p : m_groups)
        if (p->GetServerHandle() == h) return p;
    return nullptr;
}

// Compares with every listed group, the asking one and those marked deleted included, and only
// tests: the name is neither set nor reserved.
HRESULT COPCServer::CheckGroupName(COPCGroupImpl* pGroup, LPCWSTR sName)
{
    std::lock_guard<RankedMutex> g(m_listLock);
    for (COPCGroupImpl* p : m_groups)
        if (p->GetName() == sName) return OPC_E_DUPLICATENAME;
    return S_OK;
}

HRESULT COPCServer::AssignGroupName(COPCGroupImpl* pGroup, LPCWSTR sName)
{
    if (sName[0] != 0) {
        // Test and change happen under one hold of the list lock, so two listed groups cannot both
        // take the name. The group itself and groups marked deleted do not block it.
        std::lock_guard<RankedMutex> g(m_listLock);
        for (COPCGroupImpl* p : m_groups)
            if (p != pGroup && (p->GetFlags() & GROUP_DELETED) == 0 && p->GetName() == sName)
                return OPC_E_DUPLICATENAME;
        pGroup->SetNameRaw(sName);
        return S_OK;
    }
    // An empty name asks for a made-up one, the highest number in use plus one: "G2", "Pump" and
    // "G7" give "G8", and without a numbered name it is "G1". Groups marked deleted count here.
    DWORD nMax = 0;
    {
        std::lock_guard<RankedMutex> g(m_listLock);
        for (COPCGroupImpl* p : m_groups) {
            DWORD n = 0;
            if (GroupNumber(p->GetName(), &n) && n > nMax) nMax = n;
        }
    }
    // No public groups exist: the toolkit never makes one.
    std::u16string s = u"G" + Widen(std::to_string(static_cast<int32_t>(nMax + 1)).c_str());
    pGroup->SetNameRaw(s.c_str());
    return S_OK;
}

void COPCServer::AttachGroup(COPCGroupImpl* pGroup)
{
    std::lock_guard<RankedMutex> g(m_listLock);
    // This is the list's own reference, given back by RemoveGroup or Shutdown.
    pGroup->AddRef();
    // A group that already has a handle keeps it. The search passes over 0, which stands for no
    // handle, and handles still listed, so it also holds after the counter wraps.
    if (pGroup->GetServerHandle() == 0) {
        while (m_hNextGroup == 0 || FindGroup(m_hNextGroup) != nullptr) ++m_hNextGroup;
        // The counter moves on past the handle given, so the handle of a group that is gone does
        // not come back until the counter has wrapped.
        OPCHANDLE h = m_hNextGroup++;
        std::lock_guard<RankedMutex> gg(pGroup->GroupLock());
        pGroup->SetServerHandle(h);
    }
    m_groups.push_back(pGroup);
}

// Takes the pointer out of the list and releases nothing: the list's reference is left for the
// caller to settle. A group that is not listed is passed over.
void COPCServer::DetachGroup(COPCGroupImpl* pGroup)
{
    std::lock_guard<RankedMutex> g(m_listLock);
    for (auto it = m_groups.begin(); it != m_groups.end(); ++it)
        if (*it == pGroup) {
            m_groups.erase(it);
            return;
        }
}

HRESULT COPCServer::AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate, OPCHANDLE hClientGroup,
                             LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD dwLCID, OPCHANDLE* phServerGroup,
                             DWORD* pRevisedUpdateRate, REFIID riid, LPUNKNOWN* ppUnk)
{
    // These four pointers are required; pTimeBias and pPercentDeadband may be null and then get
    // their defaults below.
    if (phServerGroup == nullptr || pRevisedUpdateRate == nullptr || szName == nullptr || ppUnk == nullptr)
        return E_INVALIDARG;
    *ppUnk = nullptr;
    ComPtr<COPCGroupImpl> group = ComCreate<COPCGroupImpl>(m_pEnv, this);
    if (!group) return E_OUTOFMEMORY;
    HRESULT hr = AssignGroupName(group.Get(), szName);
    if (FAILED(hr)) return hr;
    HRESULT hrRate = S_OK;
    DWORD dwRate = dwRequestedUpdateRate;
    // With a minimum of 100 ms, a request for 10 or for 0 becomes 100 and the call returns
    // OPC_S_UNSUPPORTEDRATE, which is a success code: the client has its group and reads the real
    // rate from pRevisedUpdateRate.
    if (dwRate < m_pEnv->MinRefresh()) {
        dwRate = m_pEnv->MinRefresh();
        hrRate = OPC_S_UNSUPPORTEDRATE;
    }
    LONG lBias = pTimeBias != nullptr ? *pTimeBias : m_pEnv->TimeZoneBias();
    FLOAT fDeadband = pPercentDeadband != nullptr ? *pPercentDeadband : 0.0f;
    group->InitState(nullptr, dwRate, bActive != FALSE, hClientGroup, 0, lBias, fDeadband, dwLCID);
    group->SetFlags(GROUP_ENABLED, 0);
    *pRevisedUpdateRate = dwRate;
    // Asked for before the group is listed: when the interface is missing, the group goes with its
    // ComPtr and there is no list entry or timer to undo.
    hr = group->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
    if (FAILED(hr)) return E_NOINTERFACE;
    AttachGroup(group.Get());
    *phServerGroup = group->GetServerHandle();
    group->SetTimerHandle(m_pEnv->SetTimer(group.Get(), dwRate));
    {
        std::lock_guard<RankedMutex> g(group->GroupLock());
        m_pEnv->OnGroupEvent(group.Get(), IOEVT_ADDGROUP);
    }
    return hrRate;
}

HRESULT COPCServer::GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk)
{
    if (szName == nullptr || ppUnk == nullptr) return E_INVALIDARG;
    *ppUnk = nullptr;
    // The reference taken under the list lock keeps the group alive for the QueryInterface made
    // after the lock is let go.
    ComPtr<COPCGroupImpl> found;
    {
        std::lock_guard<RankedMutex> g(m_listLock);
        for (COPCGroupImpl* p : m_groups)
            if ((p->GetFlags() & GROUP_DELETED) == 0 && p->GetName() == szName && TakeListed(p, &found))
                break;
    }
    if (!found) return E_INVALIDARG;
    return found->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

HRESULT COPCServer::RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce)
{
    ComPtr<COPCGroupImpl> group;
    {
        std::lock_guard<RankedMutex> g(m_listLock);
        COPCGroupImpl* p = FindGroup(hServerGroup);
        if (p == nullptr || !TakeListed(p, &group)) return E_INVALIDARG;
        std::lock_guard<RankedMutex> gg(group->GroupLock());
        m_pEnv->OnGroupEvent(group.Get(), IOEVT_REMOVEGROUP);
    }
    {
        std::lock_guard<RankedMutex> gg(group->GroupLock());
        // Test and mark happen under one hold of the group lock, so of two calls for the same
        // handle only one goes on and the list's reference is given back once. The other gets
        // E_FAIL while the group is still listed, and E_INVALIDARG when it no longer is.
        if ((group->GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
        group->KillGroupTimer();
        group->SetFlags(GROUP_DELETED, 0);
        CancelGroup(group.Get());
    }
    if (bForce) {
        // Waits until the update thread is done with a transaction of this group, its reference
        // on the group given back (no group lock held: the thread needs it).
        auto finished = [&] {
            // CancelGroup drops the group's waiting transactions, so only the one in execution, at
            // the head of the queue, can remain. m_pFinishing covers the moment after it has left
            // the queue.
            return (m_queue.empty() || m_queue.front().pGroup != group.Get()) && m_pFinishing != group.Get();
        };
        // Asked again after each wait, as another transaction of the group may have come to the
        // head meanwhile. Without an update thread the loop ends at once.
        while (CancelGroup(group.Get()) && HasUpdateThread()) {
            std::unique_lock<RankedMutex> q(m_queueLock);
            m_done.wait(q, finished);
        }
        // A transaction taken off the queue before CancelGroup looked may still hold the group.
        std::unique_lock<RankedMutex> q(m_queueLock);
        m_done.wait(q, finished);
    }
    // The list's reference: released here; the group leaves the list when it is destroyed.
    COPCGroupImpl* pRaw = group.Get();
    bool bInUse = false;
    {
        // Our own ComPtr plus the list's reference: more means a client still holds it.
        ULONG n = pRaw->AddRef();
        pRaw->Release();
        // The 3 are our ComPtr, the list's reference and the AddRef just made, which n still
        // counts. One interface held by a client makes n 4 and the group in use.
        bInUse = n > 3;
    }
    if (!bForce) {
        // Our reference goes first: the list's keeps pRaw valid up to the Release that follows,
        // after which pRaw must not be used.
        group.Reset();
        pRaw->Release();
        return bInUse ? OPC_S_INUSE : S_OK;
    }
    // A client keeps the object alive, so it is cut loose now instead of at its end: it leaves the
    // list and its owner, and its handle and name are no longer found here.
    if (bInUse) {
        DetachGroup(pRaw);
        pRaw->DetachOwner();
    }
    group.Reset();
    pRaw->Release();
    return S_OK;
}

HRESULT COPCServer::GetStatus(OPCSERVERSTATUS** ppServerStatus)
{
    if (ppServerStatus == nullptr) return E_INVALIDARG;
    *ppServerStatus = nullptr;
    auto* p = TaskArray<OPCSERVERSTATUS>(1);
    LPWSTR sVendor = CoTaskMemStrDup(u"Orv OPC Server Toolkit v 3.0");
    // Both allocations are made before either is tested, so one branch frees whichever succeeded;
    // CoTaskMemFree ignores null.
    if (p == nullptr || sVendor == nullptr) {
        CoTaskMemFree(p);
        CoTaskMemFree(sVendor);
        return E_OUTOFMEMORY;
    }
    {
        std::lock_guard<RankedMutex> g(m_listLock);
        p->ftStartTime = m_ftStart;
        m_pEnv->Now(&p->ftCurrentTime);
        std::lock_guard<std::mutex> t(m_timeLock);
        p->ftLastUpdateTime = m_ftLastUpdate;
        p->dwServerState = static_cast<OPCSERVERSTATE>(m_pEnv->ServerState());
        // Counts the list as it stands: a group removed without force is included until its last
        // reference goes.
        p->dwGroupCount = static_cast<DWORD>(m_groups.size());
    }
    p->dwBandWidth = 0xFFFFFFFF;
    p->wMajorVersion = 2;
    p->wMinorVersion = 10;
    p->wBuildNumber = 4382;
    p->szVendorInfo = sVendor;
    *ppServerStatus = p;
    return S_OK;
}

HRESULT COPCServer::GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString)
{
    if (ppString == nullptr) return E_INVALIDARG;
    // The platform has no message table of its own here: the toolkit's texts serve.
    std::u16string s = ToolkitErrorText(dwError, dwLocale);
    if (s.size() > 1023) s.resize(1023);
    *ppString = CoTaskMemStrDup(s.c_str());
    // An unknown code is no failure: it returns S_OK with the "Unknown error code" text. Only a
    // failed copy gives an error.
    return *ppString != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT COPCServer::CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk)
{
    if (ppUnk == nullptr) return E_INVALIDARG;
    *ppUnk = nullptr;
    if (riid != IID_IEnumString && riid != IID_IEnumUnknown) return E_NOINTERFACE;
    // These references let the names be read and the enumerator be built after the list lock is
    // let go.
    std::vector<ComPtr<COPCGroupImpl>> groups;
    // The connection scopes are handled like the plain ones. A scope of public groups only
    // collects nothing and ends in S_FALSE with a null pointer.
    if (dwScope == OPC_ENUM_PRIVATE || dwScope == OPC_ENUM_PRIVATE_CONNECTIONS || dwScope == OPC_ENUM_ALL ||
        dwScope == OPC_ENUM_ALL_CONNECTIONS) {
        std::lock_guard<RankedMutex> g(m_listLock);
        for (COPCGroupImpl* p : m_groups) {
            ComPtr<COPCGroupImpl> group;
            if ((p->GetFlags() & GROUP_DELETED) == 0 && TakeListed(p, &group)) groups.push_back(std::move(group));
        }
    }
    if (groups.empty()) return S_FALSE;
    if (riid == IID_IEnumString) {
        // The enumerator gets the names as they are now; a later rename or removal does not change
        // what it returns.
        std::vector<std::u16string> names;
        for (auto& p : groups) names.push_back(p->GetName());
        return ComEnum<IEnumString, EnumStringPolicy>::Create(std::move(names), reinterpret_cast<IEnumString**>(ppUnk));
    }
    // Here the enumerator holds references on the groups themselves, so a group may outlive its
    // removal through it.
    std::vector<ComPtr<IUnknown>> unks;
    for (auto& p : groups) unks.emplace_back(p->GetUnknown());
    return ComEnum<IEnumUnknown, EnumInterfacePolicy<IUnknown>>::Create(std::move(unks),
                                                                       reinterpret_cast<IEnumUnknown**>(ppUnk));
}

// ---- IOPCCommon ----------------------------------------------------------------------------------

HRESULT COPCServer::SetLocaleID(LCID dwLcid)
{
    // 2048 is accepted although QueryAvailableLocaleIDs does not list it; its error texts come out
    // in English, as for anything but 1029.
    if (dwLcid != 1033 && dwLcid != 1029 && dwLcid != 2048) return E_INVALIDARG;
    std::lock_guard<RankedMutex> g(m_listLock);
    m_lcid = dwLcid;
    return S_OK;
}

HRESULT COPCServer::GetLocaleID(LCID* pdwLcid)
{
    if (pdwLcid == nullptr) return E_INVALIDARG;
    std::lock_guard<RankedMutex> g(m_listLock);
    *pdwLcid = m_lcid;
    return S_OK;
}

HRESULT COPCServer::QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid)
{
    if (pdwCount == nullptr || pdwLcid == nullptr) return E_INVALIDARG;
    *pdwCount = 0;
    *pdwLcid = TaskArray<LCID>(2);
    // The count is still 0 at this point, so a failed allocation leaves the client with an empty
    // result and nothing to free.
    if (*pdwLcid == nullptr) return E_OUTOFMEMORY;
    (*pdwLcid)[0] = 1033;
    (*pdwLcid)[1] = 1029;
    *pdwCount = 2;
    return S_OK;
}

HRESULT COPCServer::GetErrorString(HRESULT dwError, LPWSTR* ppString)
{
    // Needs no starting value, as GetLocaleID fails only on a null pointer. The list lock is let
    // go again before the text is looked up.
    LCID lcid;
    GetLocaleID(&lcid);
    return GetErrorString(dwError, lcid, ppString);
}

HRESULT COPCServer::SetClientName(LPCWSTR szName)
{
    if (szName == nullptr) return E_INVALIDARG;
    std::lock_guard<RankedMutex> g(m_listLock);
    m_sClientName = szName;
    // Kept apart from the name, so that a client which set an empty name differs from one that set
    // none.
    m_bClientNamed = true;
    return S_OK;
}

// ---- connection point ------------------------------------------------------------------------------

HRESULT COPCServer::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    return EnumConnectionPointsOf({&m_cpShutdown}, ppEnum);
}

HRESULT COPCServer::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    return FindConnectionPointOf({&m_cpShutdown}, riid, ppCP);
}

void COPCServer::TouchLastUpdate()
{
    FILETIME now;
    m_pEnv->Now(&now);
    // A lock of its own, because a group calls this under its group lock, where taking the list
    // lock would break the lock order. The clock is read before it, so it covers only the copy.
    std::lock_guard<std::mutex> g(m_timeLock);
    m_ftLastUpdate = now;
}
