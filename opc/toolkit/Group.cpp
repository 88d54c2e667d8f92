/*
 * Implements an OPC group: a named set of items with an update rate and a timer, which a client
 * fills, configures, copies and lists. m_items maps server handles to items, and each item holds
 * one reference to its ItemDef, taken when it is added or cloned and given back on removal, on
 * undo or in FinalRelease. AddItems and ValidateItems share CheckAddItems; the calls that take an
 * array of handles share ForHandles, which gives one error per handle. State is read and changed
 * under m_lock, while the owner's name, attach and detach calls run without it.
 */
#include "toolkit/Group.h"

#include <vector>

namespace {

// Highest VT bits a requested type may have (VT_CLSID + 3 in the original table).
constexpr VARTYPE kMaxRequestedVt = 75;

// Gives n zeroed elements of task memory, or null when memory is exhausted. Callers rely on the
// zeroing: an error slot starts as S_OK and a pointer member starts null, so a partly filled array
// can be freed without tracking how far it got.
template <class T>
T* TaskArray(DWORD n)
{
    // A count of 0 still allocates one element, so that null means out of memory and nothing else.
    auto* p = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * (n == 0 ? 1 : n)));
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * n);
    return p;
}

// A group's item-attribute enumerator: owns deep copies of its records.
class EnumOPCItemAttributes : public ComObject<EnumOPCItemAttributes, IEnumOPCItemAttributes> {
public:
    EnumOPCItemAttributes() = default;
    ~EnumOPCItemAttributes() override
    {
        for (OPCITEMATTRIBUTES& r : m_records) Free(&r);
    }

    // Frees what a record owns, not the record itself. The final zeroing leaves null pointers and
    // an empty variant, so a second Free of the same record does nothing.
    static void Free(OPCITEMATTRIBUTES* r)
    {
        CoTaskMemFree(r->szAccessPath);
        CoTaskMemFree(r->szItemID);
        CoTaskMemFree(r->pBlob);
        VariantClear(&r->vEUInfo);
        std::memset(static_cast<void*>(r), 0, sizeof *r);
    }
    // A deep copy of src into dst; false (dst freed) when memory is exhausted.
    static bool Copy(OPCITEMATTRIBUTES* dst, const OPCITEMATTRIBUTES& src)
    {
        *dst = src;
        // The assignment above copied src's pointers bit by bit. Each owned one has to be replaced
        // before Free may run on dst, or a failed copy would free memory that src still owns.
        dst->szAccessPath = src.szAccessPath != nullptr ? CoTaskMemStrDup(src.szAccessPath) : nullptr;
        dst->szItemID = src.szItemID != nullptr ? CoTaskMemStrDup(src.szItemID) : nullptr;
        dst->pBlob = nullptr;
        if (src.pBlob != nullptr && src.dwBlobSize > 0) {
            dst->pBlob = static_cast<BYTE*>(CoTaskMemAlloc(src.dwBlobSize));
            if (dst->pBlob != nullptr) std::memcpy(dst->pBlob, src.pBlob, src.dwBlobSize);
        }
        // VariantCopy clears its destination first. Without this reset it would release the
        // contents that dst shares with src after the plain assignment.
        VariantInit(&dst->vEUInfo);
        // A null result counts as a failure only where src had something to copy; a null string or
        // an empty blob in src is a valid record.
        bool bOk = (src.szAccessPath == nullptr || dst->szAccessPath != nullptr) &&
                   (src.szItemID == nullptr || dst->szItemID != nullptr) &&
                   (src.pBlob == nullptr || src.dwBlobSize == 0 || dst->pBlob != nullptr) &&
                   SUCCEEDED(VariantCopy(&dst->vEUInfo, &src.vEUInfo));
        if (!bOk) Free(dst);
        return bOk;
    }

    // Hands out up to celt deep copies from the current position; the caller frees the array and
    // what its records own. With 5 records, position 3 and celt 10, n is 2 and the result is S_OK
    // with *pceltFetched 2. S_FALSE comes only when nothing is handed out, at the end or for celt
    // 0.
    HRESULT Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override
    {
        if (ppItemArray == nullptr || pceltFetched == nullptr) return E_INVALIDARG;
        *ppItemArray = nullptr;
        *pceltFetched = 0;
        std::lock_guard<std::recursive_mutex> g(GetObjectLock());
        size_t nLeft = m_records.size() - m_nPos;
        ULONG n = static_cast<ULONG>(celt < nLeft ? celt : nLeft);
        if (n == 0) return S_FALSE;
        auto* arr = TaskArray<OPCITEMATTRIBUTES>(n);
        if (arr == nullptr) return E_OUTOFMEMORY;
        for (ULONG i = 0; i < n; ++i) {
            // Copy has already freed its own target on failure, so the loop below frees only the
            // records before i.
            if (!Copy(&arr[i], m_records[m_nPos + i])) {
                while (i > 0) Free(&arr[--i]);
                CoTaskMemFree(arr);
                return E_OUTOFMEMORY;
            }
        }
        // The position moves only after all copies succeeded, so a call that ran out of memory can
        // be repeated without losing records.
        m_nPos += n;
        *ppItemArray = arr;
        *pceltFetched = n;
        return S_OK;
    }
    // Stops at the end and returns S_OK even when fewer than celt records were left. Keeping
    // m_nPos at or below the record count is what keeps the unsigned subtraction for nLeft from
    // wrapping.
    HRESULT Skip(ULONG celt) override
    {
        std::lock_guard<std::recursive_mutex> g(GetObjectLock());
        size_t nLeft = m_records.size() - m_nPos;
        m_nPos += celt < nLeft ? celt : nLeft;
        return S_OK;
    }
    HRESULT Reset() override
    {
        std::lock_guard<std::recursive_mutex> g(GetObjectLock());
        m_nPos = 0;
        return S_OK;
    }
    // The new enumerator gets its own deep copies and starts at the current position of this one,
    // not at the beginning.
    HRESULT Clone(IEnumOPCItemAttributes** ppEnum) override
    {
        if (ppEnum == nullptr) return E_INVALIDARG;
        *ppEnum = nullptr;
        ComPtr<EnumOPCItemAttributes> p = ComCreate<EnumOPCItemAttributes>();
        if (!p) return E_OUTOFMEMORY;
        std::lock_guard<std::recursive_mutex> g(GetObjectLock());
        for (const OPCITEMATTRIBUTES& r : m_records) {
            OPCITEMATTRIBUTES c;
            // The failed record was freed by Copy; those already pushed belong to p and go with
            // its destructor.
            if (!Copy(&c, r)) return E_OUTOFMEMORY;
            p->m_records.push_back(c);
        }
        p->m_nPos = m_nPos;
        return p->QueryInterface(IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(ppEnum));
    }

    // Owned records, filled directly by CreateEnumerator and Clone. A record pushed here is freed
    // by the destructor, even one that is only partly filled.
    std::vector<OPCITEMATTRIBUTES> m_records;
    // Index of the next record to hand out, from 0 to m_records.size().
    size_t m_nPos = 0;
};

HRESULT AllocErrors(DWORD dwCount, HRESULT** ppErrors)
{
    *ppErrors = TaskArray<HRESULT>(dwCount);
    return *ppErrors != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Splits an ID such as "Tank.Level:property5" into the base "Tank.Level" and the id 5. Gives
// false, with both outputs untouched, when the ID has no such ending; "Tank.Level:property"
// without digits is one case. Whether the base names an existing item is left to the caller.
bool ParsePropertyItemID(const std::u16string& sID, std::u16string* pBase, DWORD* pdwId)
{
    // The search runs from the end, so colons inside the base do no harm, but the property part
    // must come last: "a:property5:b" fails because its last colon starts ":b".
    size_t nColon = sID.rfind(u':');
    if (nColon == std::u16string::npos || nColon > 1023) return false;
    static constexpr char16_t kWord[] = u":property";
    const size_t nWord = std::char_traits<char16_t>::length(kWord);
    if (sID.compare(nColon, nWord, kWord) != 0) return false;
    size_t i = nColon + nWord;
    if (i >= sID.size()) return false;
    uint64_t v = 0;
    for (; i < sID.size(); ++i) {
        if (sID[i] < u'0' || sID[i] > u'9') return false;
        v = v * 10 + (sID[i] - u'0');
        // Testing after each digit keeps v far from the 64-bit limit however many digits follow.
        // 4294967295 is accepted, 4294967296 refused.
        if (v > 0xFFFFFFFFu) return false;
    }
    *pBase = sID.substr(0, nColon);
    *pdwId = static_cast<DWORD>(v);
    return true;
}

// Takes a reference to the owner that is given back exactly once, by FinalRelease or DetachOwner,
// whichever clears m_pOwner first. pOwner may be null, pEnv may not.
COPCGroupImpl::COPCGroupImpl(GroupEnv* pEnv, IGroupOwner* pOwner)
    : m_pEnv(pEnv), m_pOwner(pOwner), m_cpData(this)
{
    if (m_pOwner != nullptr) m_pOwner->OwnerAddRef();
    m_nLastCallbackTick = m_pEnv->Tick();
}

// Tears the group down: gives back the items' definitions, stops the timer, then leaves the owner.
void COPCGroupImpl::FinalRelease()
{
    std::unique_lock<RankedMutex> g(m_lock);
    // The address space may be gone already when the toolkit stopped while a client held the group.
    if (AddressSpace* pSpace = m_pEnv->Space())
        for (auto& [h, pItem] : m_items) pSpace->ReleaseItemDef(pItem->pDef);
    m_items.clear();
    m_pEnv->KillTimer(m_hTimer);
    m_hTimer = nullptr;
    // Taking the pointer out under the lock ensures that a DetachOwner call cannot release the
    // same reference again.
    IGroupOwner* pOwner = std::exchange(m_pOwner, nullptr);
    // The owner is called only after the unlock, so that its own lock is never taken inside the
    // group's. DetachGroup comes before OwnerRelease because the reference must still be held
    // during that call.
    g.unlock();
    if (pOwner != nullptr) {
        pOwner->DetachGroup(this);
        pOwner->OwnerRelease();
    }
}

// Cuts the tie from the owner's side: drops the reference without calling DetachGroup, so the
// owner has to take the group off its own list. A second call finds null and does nothing.
void COPCGroupImpl::DetachOwner()
{
    IGroupOwner* pOwner = nullptr;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        pOwner = std::exchange(m_pOwner, nullptr);
    }
    if (pOwner != nullptr) pOwner->OwnerRelease();
}

// Fills in the starting state only: it sets no timer, raises no event and does not check the name.
// A null sName keeps the current name, and bActive false leaves GROUP_ACTIVE as it was.
void COPCGroupImpl::InitState(LPCWSTR sName, DWORD dwRate, bool bActive, OPCHANDLE hClientGroup,
                              OPCHANDLE hServerGroup, LONG lTimeBias, FLOAT fDeadband, LCID lcid)
{
    std::lock_guard<RankedMutex> g(m_lock);
    if (sName != nullptr) m_sName = sName;
    m_dwUpdateRate = dwRate;
    if (bActive) m_dwFlags |= GROUP_ACTIVE;
    m_hClientGroup = hClientGroup;
    m_hServerGroup = hServerGroup;
    m_lTimeBias = lTimeBias;
    m_fDeadband = fDeadband;
    m_lcid = lcid;
}

// Stores the name without asking the owner whether it is taken; SetName makes that check first.
// Null becomes the empty name.
void COPCGroupImpl::SetNameRaw(LPCWSTR sName)
{
    std::lock_guard<RankedMutex> g(m_lock);
    m_sName = sName != nullptr ? sName : u"";
}

std::u16string COPCGroupImpl::GetName()
{
    std::lock_guard<RankedMutex> g(m_lock);
    return m_sName;
}

DWORD COPCGroupImpl::GetFlags()
{
    std::lock_guard<RankedMutex> g(m_lock);
    return m_dwFlags;
}

// Clearing is applied last, so a bit given in both masks ends up clear.
void COPCGroupImpl::SetFlags(DWORD dwSet, DWORD dwClear)
{
    std::lock_guard<RankedMutex> g(m_lock);
    m_dwFlags = (m_dwFlags | dwSet) & ~dwClear;
}

DWORD COPCGroupImpl::GetUpdateRate()
{
    std::lock_guard<RankedMutex> g(m_lock);
    return m_dwUpdateRate;
}

OPCHANDLE COPCGroupImpl::GetServerHandle()
{
    std::lock_guard<RankedMutex> g(m_lock);
    return m_hServerGroup;
}

// Only stores the handle; a timer that was set before is not stopped here.
void COPCGroupImpl::SetTimerHandle(void* h)
{
    std::lock_guard<RankedMutex> g(m_lock);
    m_hTimer = h;
}

void COPCGroupImpl::KillGroupTimer()
{
    std::lock_guard<RankedMutex> g(m_lock);
    // The exchange forgets the handle together with the timer, so FinalRelease does not stop the
    // same timer again.
    m_pEnv->KillTimer(std::exchange(m_hTimer, nullptr));
}

void COPCGroupImpl::SetServerHandle(OPCHANDLE h)
{
    std::lock_guard<RankedMutex> g(m_lock);
    m_hServerGroup = h;
}

// Call with m_lock held: the pointer is good only until the item is erased, and another thread may
// do that once the lock is free. Gives null for an unknown handle.
COPCItem* COPCGroupImpl::FindItem(OPCHANDLE h)
{
    auto it = m_items.find(h);
    return it == m_items.end() ? nullptr : it->second.get();
}

size_t COPCGroupImpl::ItemCount()
{
    std::lock_guard<RankedMutex> g(m_lock);
    return m_items.size();
}

// Call with m_lock held. Numbers count upward, so a removed item's handle is not given out again
// until the counter has gone round. 0 is never handed out, since ForHandles treats it as invalid.
OPCHANDLE COPCGroupImpl::NewHandle()
{
    // The map holds far fewer than 2^32 items, so a free number is always found.
    while (m_hNextItem == 0 || m_items.count(m_hNextItem) != 0) ++m_hNextItem;
    return m_hNextItem++;
}

// ---- state -----------------------------------------------------------------------------------

HRESULT COPCGroupImpl::GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                OPCHANDLE* phServerGroup)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    // Unlike SetState, where a null pointer leaves a setting alone, every output is required here.
    if (pUpdateRate == nullptr || pActive == nullptr || ppName == nullptr || pTimeBias == nullptr ||
        pPercentDeadband == nullptr || pLCID == nullptr || phClientGroup == nullptr || phServerGroup == nullptr)
        return E_INVALIDARG;
    std::lock_guard<RankedMutex> g(m_lock);
    *ppName = CoTaskMemStrDup(m_sName.c_str());
    // The name is the only step that can fail and is copied first, so the other outputs are
    // written only on success. The caller frees it as task memory.
    if (*ppName == nullptr) return E_OUTOFMEMORY;
    *pUpdateRate = m_dwUpdateRate;
    *pActive = (m_dwFlags & GROUP_ACTIVE) != 0 ? TRUE : FALSE;
    *pTimeBias = m_lTimeBias;
    *pPercentDeadband = m_fDeadband;
    *pLCID = m_lcid;
    *phClientGroup = m_hClientGroup;
    *phServerGroup = m_hServerGroup;
    return S_OK;
}

HRESULT COPCGroupImpl::SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                                LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (pRevisedUpdateRate == nullptr) return E_INVALIDARG;
    std::lock_guard<RankedMutex> g(m_lock);
    HRESULT hr = S_OK;
    DWORD dwOldRate = m_dwUpdateRate;
    // The keep-alive bound, in unsigned 32-bit arithmetic like the original (a keep-alive
    // below 1000 ms gives a huge bound).
    DWORD K = m_dwKeepAlive;
    // The inverse of the minimum in SetKeepAlive: the highest rate whose own minimum still fits K.
    // For K = 11100, K - 1000 is 10100, a 101st of it is 100, and L is 10000; SetKeepAlive
    // computes 10000 + 100 + 1000 = 11100 for that rate. L is not used when K is 0 (no
    // keep-alive).
    DWORD L = (K - 1000u) - (K - 1000u) / 101u;
    if (pRequestedUpdateRate != nullptr) {
        DWORD dwRate = *pRequestedUpdateRate;
        if (dwRate < m_pEnv->MinRefresh()) {
            dwRate = m_pEnv->MinRefresh();
            hr = OPC_S_UNSUPPORTEDRATE;
        } else if (K != 0 && dwRate > L) {
            dwRate = L;
            hr = OPC_S_UNSUPPORTEDRATE;
        }
        m_dwUpdateRate = dwRate;
        // A timer runs at the rate it was set with, so a requested rate replaces the timer even
        // while the group is inactive.
        m_pEnv->KillTimer(m_hTimer);
        m_hTimer = m_pEnv->SetTimer(this, m_dwUpdateRate);
    }
    if (pActive != nullptr) {
        if (*pActive && (m_dwFlags & GROUP_ACTIVE) == 0) {
            // Due times are worked out again only on the change from inactive to active;
            // activating an active group leaves them alone.
            uint32_t T = m_pEnv->Tick() + m_pEnv->InitCallbackDelay();
            for (auto& [h, pItem] : m_items) {
                // Moves the due time from the old rate to the new one, but not before T. With due
                // tick 10000, old rate 1000 and T 9500, a new rate of 250 gives 9250, which is
                // raised to 9500, while 5000 gives 14000, which stays. The signed difference keeps
                // the comparison right when the tick counter wraps.
                uint32_t due = pItem->nDueTick - dwOldRate + m_dwUpdateRate;
                pItem->nDueTick = static_cast<int32_t>(due - T) < 0 ? T : due;
            }
            m_dwFlags |= GROUP_ACTIVE;
            m_pEnv->Refresh(this, 0);
        } else if (!*pActive) {
            m_dwFlags &= ~DWORD{GROUP_ACTIVE};
        }
    }
    *pRevisedUpdateRate = m_dwUpdateRate;
    if (pTimeBias != nullptr) m_lTimeBias = *pTimeBias;
    if (pPercentDeadband != nullptr) m_fDeadband = *pPercentDeadband;
    if (pLCID != nullptr) m_lcid = *pLCID;
    if (phClientGroup != nullptr) m_hClientGroup = *phClientGroup;
    // Raised with the group lock held, as are the other OnGroupEvent calls here, so a handler runs
    // inside that lock.
    m_pEnv->OnGroupEvent(this, IOEVT_GROUPSTATE);
    return hr;
}

HRESULT COPCGroupImpl::SetName(LPCWSTR szName)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (szName == nullptr || szName[0] == 0) return E_INVALIDARG;
    if ((GetFlags() & GROUP_PUBLIC) != 0) return OPC_E_PUBLIC;
    IGroupOwner* pOwner = nullptr;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        pOwner = m_pOwner;
        // The extra reference keeps the owner alive through CheckGroupName, because DetachOwner
        // may drop the group's own reference once the lock is free.
        if (pOwner != nullptr) pOwner->OwnerAddRef();
    }
    // The owner's list lock is taken without the group lock held.
    HRESULT hr = pOwner != nullptr ? pOwner->CheckGroupName(this, szName) : S_OK;
    if (pOwner != nullptr) pOwner->OwnerRelease();
    if (FAILED(hr)) return hr;
    SetNameRaw(szName);
    return S_OK;
}

// Sets the keep-alive time, 0 turning it off. A time that is too short for the update rate is
// raised, which the caller sees as OPC_S_UNSUPPORTEDRATE and in the revised value.
HRESULT COPCGroupImpl::SetKeepAlive(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (pdwRevisedKeepAliveTime == nullptr) return E_INVALIDARG;
    std::lock_guard<RankedMutex> g(m_lock);
    if (dwKeepAliveTime == 0) {
        m_dwKeepAlive = 0;
    } else {
        // The shortest time allowed is the update rate plus one percent plus a second: a rate of
        // 10000 gives 11100, so a request for 5000 is revised to 11100 and one for 20000 is kept.
        DWORD M = m_dwUpdateRate + m_dwUpdateRate / 100 + 1000;
        m_dwKeepAlive = dwKeepAliveTime > M ? dwKeepAliveTime : M;
    }
    *pdwRevisedKeepAliveTime = m_dwKeepAlive;
    return m_dwKeepAlive != dwKeepAliveTime ? OPC_S_UNSUPPORTEDRATE : S_OK;
}

HRESULT COPCGroupImpl::GetKeepAlive(DWORD* pdwKeepAliveTime)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (pdwKeepAliveTime == nullptr) return E_INVALIDARG;
    std::lock_guard<RankedMutex> g(m_lock);
    *pdwKeepAliveTime = m_dwKeepAlive;
    return S_OK;
}

// Creates a second group with the same settings and items under a new name. The copy starts
// inactive, its items get server handles of their own, and it joins the owner's list only when it
// is fully built. On an early return the ComPtr drops the unfinished clone.
HRESULT COPCGroupImpl::CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (szName == nullptr || ppUnk == nullptr) return E_INVALIDARG;
    *ppUnk = nullptr;
    IGroupOwner* pOwner = nullptr;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        pOwner = m_pOwner;
    }
    ComPtr<COPCGroupImpl> clone = ComCreate<COPCGroupImpl>(m_pEnv, pOwner);
    if (!clone) return E_OUTOFMEMORY;
    if (pOwner != nullptr) {
        HRESULT hr = pOwner->AssignGroupName(clone.Get(), szName);
        if (FAILED(hr)) return hr;
    } else {
        clone->SetNameRaw(szName);
    }
    {
        // Both locks are held so that the settings and the items are copied as one consistent
        // state. The clone is not attached yet.
        std::lock_guard<RankedMutex> g(m_lock);
        std::lock_guard<RankedMutex> gc(clone->m_lock);
        clone->m_dwUpdateRate = m_dwUpdateRate;
        clone->m_dwKeepAlive = m_dwKeepAlive;
        clone->m_nLastCallbackTick = m_nLastCallbackTick;
        clone->m_hClientGroup = m_hClientGroup;
        clone->m_lTimeBias = m_lTimeBias;
        clone->m_fDeadband = m_fDeadband;
        clone->m_lcid = m_lcid;
        clone->m_dwFlags = m_dwFlags & GROUP_ENABLED;  // inactive, unconnected, no refresh queued
        for (const auto& [h, src] : m_items) {
            auto p = std::make_unique<COPCItem>();
            p->dwKind = src->dwKind;
            p->address = src->address;
            p->dwFlags = src->dwFlags;
            p->nDueTick = src->nDueTick;
            p->vtRequested = src->vtRequested;
            p->wQuality = src->wQuality;
            p->fDeadband = src->fDeadband;
            p->hClient = src->hClient;
            // The value is copied before the definition's reference is taken, so a failure here
            // leaves no reference behind.
            if (FAILED(VariantCopy(&p->value, &src->value))) return E_OUTOFMEMORY;
            p->pDef = src->pDef;
            m_pEnv->Space()->AddRefItemDef(p->pDef);
            p->hServer = clone->NewHandle();
            clone->m_items.emplace(p->hServer, std::move(p));
        }
    }
    if (pOwner != nullptr) pOwner->AttachGroup(clone.Get());
    clone->SetTimerHandle(m_pEnv->SetTimer(clone.Get(), clone->GetUpdateRate()));
    {
        std::lock_guard<RankedMutex> gc(clone->m_lock);
        m_pEnv->OnGroupEvent(clone.Get(), IOEVT_ADDGROUP | IOEVT_ADDITEMS);
    }
    return clone->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

// ---- items -------------------------------------------------------------------------------------

HRESULT COPCGroupImpl::CheckAddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppResults,
                                     HRESULT** ppErrors, bool bBlobUpdate, bool bAdd)
{
    // Checks each item and, with bAdd, adds it. A bad item only sets its own error and makes the
    // result S_FALSE; running out of memory for a blob stops the loop and undoes the whole call.
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (pItemArray == nullptr || ppResults == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    if ((GetFlags() & GROUP_PUBLIC) != 0) return OPC_E_PUBLIC;
    *ppResults = TaskArray<OPCITEMRESULT>(dwCount);
    *ppErrors = TaskArray<HRESULT>(dwCount);
    if (*ppResults == nullptr || *ppErrors == nullptr) {
        CoTaskMemFree(*ppResults);
        CoTaskMemFree(*ppErrors);
        *ppResults = nullptr;
        *ppErrors = nullptr;
        return E_OUTOFMEMORY;
    }
    AddressSpace* pSpace = m_pEnv->Space();
    std::lock_guard<RankedMutex> g(m_lock);
    // One due tick for the whole call, so items added together come due together.
    const uint32_t T = m_pEnv->Tick() + m_pEnv->InitCallbackDelay();
    std::vector<OPCHANDLE> added;
    HRESULT hrStop = S_OK;
    bool bAnyFailed = false;
    for (DWORD i = 0; i < dwCount && hrStop == S_OK; ++i) {
        const OPCITEMDEF& def = pItemArray[i];
        OPCITEMRESULT& res = (*ppResults)[i];
        HRESULT& err = (*ppErrors)[i];
        auto pItem = std::make_unique<COPCItem>();
        if (def.szItemID == nullptr) {
            err = E_INVALIDARG;
        } else if ((def.vtRequestedDataType & VT_TYPEMASK) > kMaxRequestedVt) {
            // The mask drops the array and by-reference bits before the limit is applied: an array
            // of VT_R8 (0x2005) is tested as 5 and passes.
            err = OPC_E_BADTYPE;
        } else {
            std::u16string sID = def.szItemID, sBase;
            DWORD dwProp = 0;
            VARTYPE vtCanonical = VT_EMPTY;
            DWORD dwRights = 0;
            ItemDef* pDef = nullptr;
            // An ID with a property ending is tried as a property of its base first. When the base
            // is not found, the whole ID is looked up as an ordinary name, so a definition whose
            // real name ends that way can still be reached.
            if (ParsePropertyItemID(sID, &sBase, &dwProp) &&
                SUCCEEDED(pSpace->FindItemDef(sBase.c_str(), &pItem->address, &pDef, false))) {
                pItem->dwKind = dwProp;
                dwRights = OPC_READABLE;
                VARIANT v;
                VariantInit(&v);
                // The property's present value supplies the canonical type. When it cannot be read
                // the type stays VT_EMPTY and the item is accepted all the same.
                if (SUCCEEDED(pSpace->GetItemDefProperty(pDef, dwProp, &v))) vtCanonical = v.vt;
                VariantClear(&v);
            } else if (SUCCEEDED(pSpace->FindItemDef(sID.c_str(), &pItem->address, &pDef, false))) {
                pItem->dwKind = ITEMPROP_VALUE;
                VARIANT v;
                VariantInit(&v);
                // Only the access rights of the flags word: its marks mean nothing to a client.
                if (SUCCEEDED(pSpace->GetItemDefProperty(pDef, ITEMPROP_RIGHTS, &v)))
                    dwRights = static_cast<DWORD>(v.lVal) & (OPC_READABLE | OPC_WRITEABLE);
                VariantClear(&v);
                if (SUCCEEDED(pSpace->GetItemDefProperty(pDef, ITEMPROP_TYPE, &v))) vtCanonical = static_cast<VARTYPE>(v.iVal);
            } else {
                err = OPC_E_INVALIDITEMID;
            }
            // A found definition comes with one reference. From here on it must end up either with
            // the item in m_items or in ReleaseItemDef.
            if (pDef != nullptr) {
                res.vtCanonicalDataType = vtCanonical;
                res.dwAccessRights = dwRights;
                // The low 16 bits carry the access rights, which CreateEnumerator reads back with
                // the same mask, so COPCItem::kActive has to lie above them.
                pItem->dwFlags = (dwRights & 0xFFFF) | (def.bActive ? COPCItem::kActive : 0);
                pItem->hClient = def.hClient;
                pItem->nDueTick = T;
                // VT_EMPTY asks for no particular type and is replaced by the canonical one.
                pItem->vtRequested = def.vtRequestedDataType == VT_EMPTY ? vtCanonical : def.vtRequestedDataType;
                pItem->pDef = pDef;
                if (bBlobUpdate) {
                    res.pBlob = static_cast<BYTE*>(CoTaskMemAlloc(ItemAddress::kSize));
                    if (res.pBlob == nullptr) {
                        err = E_OUTOFMEMORY;
                        hrStop = E_OUTOFMEMORY;
                    } else {
                        pItem->address.ToBytes(res.pBlob);
                        res.dwBlobSize = ItemAddress::kSize;
                    }
                }
                if (bAdd && hrStop == S_OK) {
                    res.hServer = pItem->hServer = NewHandle();
                    added.push_back(res.hServer);
                    m_items.emplace(res.hServer, std::move(pItem));
                } else {
                    // Reached when only validating and also after a failed blob allocation. That
                    // item never entered the added list, so the undo below does not release it a
                    // second time.
                    pSpace->ReleaseItemDef(pDef);
                }
            }
        }
        if (FAILED(err)) bAnyFailed = true;
    }
    if (hrStop != S_OK) {
        // Undo this call's additions; the client gets no arrays.
        for (OPCHANDLE h : added) {
            pSpace->ReleaseItemDef(m_items[h]->pDef);
            m_items.erase(h);
        }
        // Entries the loop never reached still hold the null from TaskArray, which CoTaskMemFree
        // ignores.
        for (DWORD i = 0; i < dwCount; ++i) CoTaskMemFree((*ppResults)[i].pBlob);
        CoTaskMemFree(*ppResults);
        CoTaskMemFree(*ppErrors);
        *ppResults = nullptr;
        *ppErrors = nullptr;
        return hrStop;
    }
    if (bAdd) m_pEnv->OnGroupEvent(this, IOEVT_ADDITEMS);
    return bAnyFailed ? S_FALSE : S_OK;
}

HRESULT COPCGroupImpl::AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults, HRESULT** ppErrors)
{
    HRESULT hr = CheckAddItems(dwCount, pItemArray, ppAddResults, ppErrors, true, true);
    // A partly failed call (S_FALSE) refreshes too. With a callback delay configured there is no
    // refresh here, as the new items come due only after that delay.
    if (SUCCEEDED(hr) && (GetFlags() & GROUP_ACTIVE) != 0 && m_pEnv->InitCallbackDelay() == 0) m_pEnv->Refresh(this, 0);
    return hr;
}

HRESULT COPCGroupImpl::ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                     OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors)
{
    // With bAdd false no item is kept and no event is raised; the results and errors are built as
    // for AddItems, with blobs only on request.
    return CheckAddItems(dwCount, pItemArray, ppValidationResults, ppErrors, bBlobUpdate != FALSE, false);
}

template <class F>
HRESULT COPCGroupImpl::ForHandles(DWORD dwCount, const OPCHANDLE* phServer, HRESULT** ppErrors, F fn)
{
    // Runs fn(item, index) for each handle under the group lock and stores its result at the same
    // index. S_FALSE means that at least one handle failed; the error array is then still handed
    // to the caller.
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (phServer == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    if (FAILED(AllocErrors(dwCount, ppErrors))) return E_OUTOFMEMORY;
    bool bAnyFailed = false;
    std::lock_guard<RankedMutex> g(m_lock);
    for (DWORD i = 0; i < dwCount; ++i) {
        COPCItem* pItem = phServer[i] != 0 ? FindItem(phServer[i]) : nullptr;
        // pItem is not touched after fn returns, which is what allows RemoveItems to erase the
        // item inside fn.
        HRESULT hr = pItem == nullptr ? OPC_E_INVALIDHANDLE : fn(pItem, i);
        (*ppErrors)[i] = hr;
        if (FAILED(hr)) bAnyFailed = true;
    }
    return bAnyFailed ? S_FALSE : S_OK;
}

HRESULT COPCGroupImpl::RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors)
{
    // Only a public group that is not deleted is answered here; a deleted one goes on to
    // ForHandles and gets E_FAIL.
    if ((GetFlags() & (GROUP_DELETED | GROUP_PUBLIC)) == GROUP_PUBLIC) return OPC_E_PUBLIC;
    // Held over both the removal and the event, so no other thread changes the items in between.
    // ForHandles takes the same lock again, so it must be re-entrant.
    std::lock_guard<RankedMutex> g(m_lock);
    HRESULT hr = ForHandles(dwCount, phServer, ppErrors, [this](COPCItem* pItem, DWORD) {
        m_pEnv->Space()->ReleaseItemDef(pItem->pDef);
        // Erasing at once means that a handle listed twice succeeds the first time and gives
        // OPC_E_INVALIDHANDLE the second.
        m_items.erase(pItem->hServer);
        return S_OK;
    });
    if (SUCCEEDED(hr)) m_pEnv->OnGroupEvent(this, IOEVT_REMOVEITEMS);
    return hr;
}

HRESULT COPCGroupImpl::SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive, HRESULT** ppErrors)
{
    bool bActivated = false;
    HRESULT hr = S_OK;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        const uint32_t T = m_pEnv->Tick() + m_pEnv->InitCallbackDelay();
        hr = ForHandles(dwCount, phServer, ppErrors, [&](COPCItem* pItem, DWORD) {
            if (bActive) {
                pItem->dwFlags |= COPCItem::kActive;
                // Activating makes an item due at T even when it was active already; deactivating
                // leaves its due tick as it is.
                pItem->nDueTick = T;
                bActivated = true;
            } else {
                pItem->dwFlags &= ~COPCItem::kActive;
            }
            return S_OK;
        });
        if (SUCCEEDED(hr)) m_pEnv->OnGroupEvent(this, IOEVT_ACTIVESTATE);
    }
    // Runs after the group lock is released, and only when at least one valid handle was
    // activated.
    if (bActivated) m_pEnv->Refresh(this, 0);
    return hr;
}

HRESULT COPCGroupImpl::SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient, HRESULT** ppErrors)
{
    // A deleted group passes this test so that ForHandles can answer E_FAIL, which takes
    // precedence over a bad argument. SetDatatypes and SetItemDeadband do the same.
    if (phClient == nullptr && (GetFlags() & GROUP_DELETED) == 0) return E_INVALIDARG;
    return ForHandles(dwCount, phServer, ppErrors, [phClient](COPCItem* pItem, DWORD i) {
        pItem->hClient = phClient[i];
        return S_OK;
    });
}

HRESULT COPCGroupImpl::SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                    HRESULT** ppErrors)
{
    if (pRequestedDatatypes == nullptr && (GetFlags() & GROUP_DELETED) == 0) return E_INVALIDARG;
    return ForHandles(dwCount, phServer, ppErrors, [pRequestedDatatypes](COPCItem* pItem, DWORD i) {
        // The same limit as in CheckAddItems. A refused type leaves the item's earlier one in
        // place.
        if ((pRequestedDatatypes[i] & VT_TYPEMASK) > kMaxRequestedVt) return OPC_E_BADTYPE;
        pItem->vtRequested = pRequestedDatatypes[i];
        return S_OK;
    });
}

// Gives an enumerator over a snapshot of the items: later changes to the group do not show in it.
// An empty group gives S_FALSE and a null pointer.
HRESULT COPCGroupImpl::CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (ppUnk == nullptr) return E_INVALIDARG;
    *ppUnk = nullptr;
    ComPtr<EnumOPCItemAttributes> e = ComCreate<EnumOPCItemAttributes>();
    if (!e) return E_OUTOFMEMORY;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        if (m_items.empty()) return S_FALSE;
        AddressSpace* pSpace = m_pEnv->Space();
        for (const auto& [h, pItem] : m_items) {
            OPCITEMATTRIBUTES r{};
            VariantInit(&r.vEUInfo);
            r.szItemID = CoTaskMemStrDup(pItem->pDef->sName.c_str());
            r.bActive = (pItem->dwFlags & COPCItem::kActive) != 0 ? TRUE : FALSE;
            r.hClient = pItem->hClient;
            r.hServer = pItem->hServer;
            r.dwAccessRights = pItem->dwFlags & 0xFFFF;
            r.pBlob = static_cast<BYTE*>(CoTaskMemAlloc(ItemAddress::kSize));
            r.dwBlobSize = ItemAddress::kSize;
            if (r.pBlob != nullptr) pItem->address.ToBytes(r.pBlob);
            r.vtRequestedDataType = pItem->vtRequested;
            VARIANT v;
            VariantInit(&v);
            if (SUCCEEDED(pSpace->GetItemDefProperty(pItem->pDef, ITEMPROP_TYPE, &v))) r.vtCanonicalDataType = v.iVal;
            r.dwEUType = OPC_NOENUM;
            // Pushed before the allocations are checked, so that the enumerator's destructor frees
            // whatever this record did get.
            e->m_records.push_back(r);
            if (r.szItemID == nullptr || r.pBlob == nullptr) return E_OUTOFMEMORY;  // the enumerator frees it
        }
    }
    return e->QueryInterface(riid, reinterpret_cast<void**>(ppUnk));
}

// ---- deadbands ---------------------------------------------------------------------------------

HRESULT COPCGroupImpl::SetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband, HRESULT** ppErrors)
{
    if (ppErrors != nullptr) *ppErrors = nullptr;
    if (pPercentDeadband == nullptr && (GetFlags() & GROUP_DELETED) == 0) return E_INVALIDARG;
    return ForHandles(dwCount, phServer, ppErrors, [pPercentDeadband](COPCItem* pItem, DWORD i) {
        float f = pPercentDeadband[i];
        // Written as a negated range so that NaN is refused as well; 0 and 100 are both outside.
        if (!(f > 0.0f && f < 100.0f)) return E_INVALIDARG;
        pItem->fDeadband = f;
        return S_OK;
    });
}

HRESULT COPCGroupImpl::GetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband, HRESULT** ppErrors)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (ppPercentDeadband == nullptr) return E_INVALIDARG;
    *ppPercentDeadband = nullptr;
    if (phServer == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    // Zeroed, so a handle that fails leaves 0 in its slot and its reason in the error array.
    FLOAT* pOut = TaskArray<FLOAT>(dwCount);
    if (pOut == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = ForHandles(dwCount, phServer, ppErrors, [pOut](COPCItem* pItem, DWORD i) {
        pOut[i] = pItem->fDeadband;
        return S_OK;
    });
    // S_FALSE is not a failure: the array goes to the caller although some handles were bad. The
    // array is freed when ForHandles could not run at all, for instance because the group was
    // deleted after the check above.
    if (FAILED(hr)) {
        CoTaskMemFree(pOut);
        return hr;
    }
    *ppPercentDeadband = pOut;
    return hr;
}

HRESULT COPCGroupImpl::ClearItemDeadband(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors)
{
    return ForHandles(dwCount, phServer, ppErrors, [](COPCItem* pItem, DWORD) {
        // Stores a marker instead of a percentage. SetItemDeadband gives the item a deadband of
        // its own again.
        pItem->fDeadband = COPCItem::kDeadbandCleared;
        return S_OK;
    });
}

// ---- connection point --------------------------------------------------------------------------

HRESULT COPCGroupImpl::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    // The group has a single connection point, m_cpData, so this list and the one in
    // FindConnectionPoint must stay the same.
    return EnumConnectionPointsOf({&m_cpData}, ppEnum);
}

HRESULT COPCGroupImpl::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    return FindConnectionPointOf({&m_cpData}, riid, ppCP);
}
