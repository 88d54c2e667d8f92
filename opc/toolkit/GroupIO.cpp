// A group's reads, writes and callbacks: synchronous reads from the cache or the device,
// max-age reads, writes, the queued asynchronous requests and their execution by the
// server's update thread, and the data-change callbacks with deadband and keep-alive.
#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "toolkit/Group.h"
#include "toolkit/ValueConvert.h"

namespace {

// Highest VT bits a written value may have.
constexpr VARTYPE kMaxWriteVt = 75;

// Both quality bits of OPC_QUALITY_GOOD (0xC0) must be set, whatever the substatus: 0xD8 passes
// because 0xD8 & 0xC0 is 0xC0, while an uncertain 0x40 leaves 0x40 and fails.
bool IsGood(WORD q) { return (q & OPC_QUALITY_GOOD) == OPC_QUALITY_GOOD; }

// The 0xFFF mask strips VT_ARRAY and VT_BYREF, so an array is judged by its element type: an array
// of VT_R8 (0x2005) is checked as 5. Empty and null are refused here, before a conversion is
// tried.
bool BadWriteType(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL || (v.vt & 0xFFF) > kMaxWriteVt; }

// Milliseconds from t to now.
double AgeMs(const FILETIME& now, const FILETIME& t)
{
    // FILETIME counts units of 100 ns, so 25,000,000 units times 0.0001 is 2500 ms. The unsigned
    // difference is cast to signed so that a time stamp ahead of now gives a negative age instead
    // of a huge one.
    return static_cast<double>(static_cast<int64_t>(FileTimeToU64(now) - FileTimeToU64(t))) * 0.0001;
}

// Zeroed output array from the COM task allocator, because the client frees it with CoTaskMemFree.
// Zero bytes make error entries start as S_OK and quality entries as 0. For n of 0 it still
// allocates one element, so nullptr means out of memory.
template <class T>
T* TaskArray(DWORD n)
{
    auto* p = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * (n == 0 ? 1 : n)));
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * n);
    return p;
}

// Records for one back-end call; frees their values.
struct IoBatch {
    // The records own their variants: whoever stores a value directly into items[i].value hands it
    // over and must not clear it again.
    std::vector<IOITEM> items;
    ~IoBatch()
    {
        for (IOITEM& r : items) VariantClear(&r.value);
    }
    // Returns the record's index, not a pointer, because a later Add may move the vector's
    // storage. The index is also what Got compares with the count the back end returns.
    size_t Add(const ItemAddress& addr)
    {
        IOITEM r{};
        VariantInit(&r.value);
        r.address = addr;
        items.push_back(r);
        return items.size() - 1;
    }
    // The result is used as the number of leading records handled: with three records and a result
    // of 2, records 0 and 1 can be used and record 2 failed. No driver or no records gives 0, so
    // callers treat a missing driver as nothing handled.
    LONG Read(IODriver* p)
    {
        if (items.empty() || p == nullptr) return 0;
        return p->Read(static_cast<LONG>(items.size()), items.data());
    }
    LONG Write(IODriver* p)
    {
        if (items.empty() || p == nullptr) return 0;
        return p->Write(static_cast<LONG>(items.size()), items.data());
    }
    // The record at i was handled and carries a value.
    bool Got(size_t i, LONG n) const { return static_cast<LONG>(i) < n && items[i].value.vt != VT_EMPTY; }
};

// A copy of in in the client's requested type into the empty out (a plain copy for
// VT_EMPTY); on failure out stays empty.
HRESULT ToRequested(VARIANT* pOut, const VARIANT* pIn, VARTYPE vt)
{
    // The output is initialised without being cleared, so it must not own a value on entry or that
    // value leaks. The input is left untouched and stays the caller's to clear.
    VariantInit(pOut);
    if (vt == VT_EMPTY) return VariantCopy(pOut, pIn);
    HRESULT hr = ConvertValue(pOut, pIn, 0, vt);
    if (FAILED(hr)) VariantClear(pOut);
    return hr;
}

// The item's own type, read as a property whose value is a 16-bit integer. Both write paths
// convert the client's value to it before the back end sees it. A failed lookup gives VT_EMPTY.
VARTYPE CanonicalType(AddressSpace* pSpace, const ItemDef* pDef)
{
    VARIANT v;
    VariantInit(&v);
    VARTYPE vt = VT_EMPTY;
    if (SUCCEEDED(pSpace->GetItemDefProperty(pDef, ITEMPROP_TYPE, &v))) vt = static_cast<VARTYPE>(v.iVal);
    VariantClear(&v);
    return vt;
}

// The due tick of an item delivered at nTick. The next periodic refresh comes one update
// period after the one that delivered (the timer fires up to 3 ms early, and the update thread
// may have run this one late): the item is due half a period early, so that a value that
// keeps changing is delivered by every periodic refresh, never by only every second one.
uint32_t NextDueTick(uint32_t nTick, DWORD dwUpdateRate) { return nTick + (dwUpdateRate - dwUpdateRate / 2); }

// Records the value and quality the group last saw for the item, against which periodic refreshes
// look for changes. VariantCopy frees the old value first, and the caller keeps ownership of v.
void SetItemCache(COPCItem* pItem, const VARIANT& v, WORD wQuality)
{
    VariantCopy(&pItem->value, &v);
    pItem->wQuality = wQuality;
}

}  // namespace

// What one transaction delivers to its client.
struct COPCGroupImpl::Delivery {
    // The five entry vectors run in parallel and grow only through Add, because Callback passes
    // their data pointers to the sink as arrays of one common length.
    std::vector<OPCHANDLE> handles;
    std::vector<VARIANT> values;
    std::vector<WORD> qualities;
    std::vector<FILETIME> times;
    std::vector<HRESULT> errors;
    // The sinks a device refresh took before it read the back end, and the count of client
    // refreshes asked for until then.
    std::vector<ComPtr<IOPCDataCallback>> sinks;
    // Parallel to sinks: the cookie at an index belongs to the sink at the same index, which lets
    // Callback look a sink up in m_pendingSinks.
    std::vector<DWORD> cookies;
    bool bSinksTaken = false;
    uint32_t nClientRefreshes = 0;
    ~Delivery()
    {
        // VARIANT has no destructor, so the vector alone would leak strings and arrays. The values
        // live until the sinks have been called, as the Delivery outlives Callback.
        for (VARIANT& v : values) VariantClear(&v);
    }
    // One entry; the value is moved in (src is left empty).
    void Add(OPCHANDLE h, VARIANT* pValue, WORD wQuality, const FILETIME& ft, HRESULT hr)
    {
        // A null pValue still adds an empty variant, so the vectors keep the same length. Write
        // completions and failed conversions of written values use this, since they report no
        // value.
        handles.push_back(h);
        VARIANT v;
        VariantInit(&v);
        if (pValue != nullptr) {
            v = *pValue;
            VariantInit(pValue);
        }
        values.push_back(v);
        qualities.push_back(wQuality);
        times.push_back(ft);
        errors.push_back(hr);
    }
    DWORD Count() const { return static_cast<DWORD>(handles.size()); }
};

// Cancel IDs come from one counter shared by all groups. 0 is skipped because callers use it for
// "no transaction": when the counter holds 0xFFFFFFFF, adding 1 gives 0, the loop runs again and
// returns 1.
DWORD NextCancelID()
{
    static std::atomic<DWORD> s_next{0};
    DWORD id;
    do id = s_next.fetch_add(1) + 1;
    while (id == 0);
    return id;
}

// ---- connection point ----------------------------------------------------------------------------

GroupDataPoint::GroupDataPoint(COPCGroupImpl* pGroup) : ConnectionPoint(pGroup, pGroup, IID_IOPCDataCallback), m_pGroup(pGroup)
{
}

HRESULT GroupDataPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    // Under the group lock, under which a callback also takes its sinks: a refresh in
    // flight either calls the new sink back or leaves it owed a refresh (OnAdvised).
    std::lock_guard<RankedMutex> g(m_pGroup->GroupLock());
    HRESULT hr = ConnectionPoint::Advise(pUnkSink, pdwCookie);
    // Only a successful advise has a cookie to register. OnAdvised takes the group lock again
    // while it is held here, so the lock must allow the same thread to enter it more than once.
    if (SUCCEEDED(hr)) m_pGroup->OnAdvised(*pdwCookie);
    return hr;
}

HRESULT GroupDataPoint::Unadvise(DWORD dwCookie)
{
    HRESULT hr = ConnectionPoint::Unadvise(dwCookie);
    // The count is read after the sink has been removed, so 0 means that this was the last one. A
    // failed call leaves the group's flags and waiting sinks as they were.
    if (SUCCEEDED(hr)) m_pGroup->OnUnadvised(dwCookie, GetSinkCount() == 0);
    return hr;
}

// Marks the group connected and asks for a first refresh on behalf of the new sink. A sink that
// arrives during a refresh is remembered as waiting, so that internal refreshes which deliver only
// changes pass it over until it has had a full one.
void COPCGroupImpl::OnAdvised(DWORD dwCookie)
{
    std::lock_guard<RankedMutex> g(m_lock);
    m_dwFlags |= GROUP_CONNECTED;
    // This test must come before RefreshForClient, which may itself set GROUP_REFRESHING. In the
    // other order the sink would be marked as waiting because of the very refresh started for it.
    if ((m_dwFlags & GROUP_REFRESHING) != 0) m_pendingSinks.insert(dwCookie);
    RefreshForClient();
}

void COPCGroupImpl::OnUnadvised(DWORD dwCookie, bool bLast)
{
    std::lock_guard<RankedMutex> g(m_lock);
    // Without this, a cookie that no longer has a sink would stay in the waiting set. Erasing one
    // that is not in the set does nothing.
    m_pendingSinks.erase(dwCookie);
    // Once the flag is gone, asynchronous reads and writes, and refreshes with a transaction ID,
    // return CONNECT_E_NOCONNECTION, because nobody is left to receive their results.
    if (bLast) m_dwFlags &= ~DWORD{GROUP_CONNECTED};
}

void COPCGroupImpl::RefreshForClient()
{
    std::lock_guard<RankedMutex> g(m_lock);
    // Counted even if no refresh starts now. A device refresh notes the count before it reads, and
    // Callback compares: noted at 4 and still 4 means the debt is settled, while 5 means a client
    // asked during the read and is still owed one.
    ++m_nClientRefreshes;
    // A refresh in flight may already have called the sinks back, or be a periodic one that
    // delivers changes only: the client's own refresh follows it unless a device refresh
    // takes the client's sink in before it reads (Callback).
    if ((m_dwFlags & GROUP_REFRESHING) != 0) m_bRefreshOwed = true;
    else RefreshMaxAge(0, 0, nullptr);
}

// Ends the refresh in flight and starts the owed one, if any. Until this runs, RefreshMaxAge turns
// internal refreshes away with S_FALSE.
void COPCGroupImpl::RefreshDone()
{
    std::lock_guard<RankedMutex> g(m_lock);
    // The flag must be cleared before RefreshMaxAge is called below, or that call would see a
    // refresh in flight and return S_FALSE without queueing anything.
    m_dwFlags &= ~DWORD{GROUP_REFRESHING};
    // An owed refresh that finds nothing to deliver (no active item, an inactive group) owes
    // the waiting sinks nothing: the next device refresh goes to every sink.
    if (std::exchange(m_bRefreshOwed, false) && RefreshMaxAge(0, 0, nullptr) != S_OK) m_pendingSinks.clear();
}

// ---- common checks -----------------------------------------------------------------------------

COPCItem* COPCGroupImpl::CheckItem(OPCHANDLE h, Need need, HRESULT* pErr)
{
    // Handle 0 is refused without a lookup. The handle is checked before the access right, and
    // pErr is written on every path, so callers can test it alone. The returned pointer is good
    // only while the group lock is held, as another thread could otherwise remove the item.
    COPCItem* pItem = h != 0 ? FindItem(h) : nullptr;
    if (pItem == nullptr) {
        *pErr = OPC_E_INVALIDHANDLE;
        return nullptr;
    }
    DWORD dwRight = need == Need::Read ? OPC_READABLE : OPC_WRITEABLE;
    if ((pItem->dwFlags & dwRight) == 0) {
        *pErr = OPC_E_BADRIGHTS;
        return nullptr;
    }
    *pErr = S_OK;
    return pItem;
}

// An item's own deadband wins when it is zero or more; a negative one means the item has none and
// takes the group's. The percentage becomes a fraction: 5 gives 0.05. An item deadband of 0 is a
// real setting and overrides a group deadband.
double COPCGroupImpl::Deadband(const COPCItem* pItem) const
{
    return (pItem->fDeadband >= 0.0f ? pItem->fDeadband : m_fDeadband) * 0.01;
}

// ---- synchronous reads ---------------------------------------------------------------------------

HRESULT COPCGroupImpl::Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer, OPCITEMSTATE** ppItemValues,
                            HRESULT** ppErrors)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (phServer == nullptr || ppItemValues == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    *ppItemValues = TaskArray<OPCITEMSTATE>(dwCount);
    *ppErrors = TaskArray<HRESULT>(dwCount);
    // Both arrays or neither: if one allocation failed the other is freed, and both of the
    // client's pointers are reset so that it does not free them a second time. CoTaskMemFree
    // accepts a null pointer.
    if (*ppItemValues == nullptr || *ppErrors == nullptr) {
        CoTaskMemFree(std::exchange(*ppItemValues, nullptr));
        CoTaskMemFree(std::exchange(*ppErrors, nullptr));
        return E_OUTOFMEMORY;
    }
    for (DWORD i = 0; i < dwCount; ++i) VariantInit(&(*ppItemValues)[i].vDataValue);
    // Any source other than OPC_DS_DEVICE is served from the cache; unlike Refresh2, this call
    // does not reject unknown values. From here on both arrays belong to the client, also when
    // single entries failed.
    HRESULT hr = dwSource == OPC_DS_DEVICE ? DeviceSyncRead(dwCount, phServer, *ppItemValues, *ppErrors)
                                           : CacheSyncRead(dwCount, phServer, *ppItemValues, *ppErrors);
    // S_FALSE passes this test too, so a partly failed read still counts as client activity.
    // m_pOwner is read under the group lock.
    if (SUCCEEDED(hr)) {
        std::lock_guard<RankedMutex> g(m_lock);
        if (m_pOwner != nullptr) m_pOwner->TouchLastUpdate();
    }
    return hr;
}

// Works in two passes around one back-end call. The first checks the handles, answers property
// items at once and collects value items as pairs of entry and record; the second copies the
// results back through those pairs. The group lock stays held throughout, which is why FindItem in
// the second pass is used without a null check.
HRESULT COPCGroupImpl::DeviceSyncRead(DWORD dwCount, const OPCHANDLE* phServer, OPCITEMSTATE* pStates, HRESULT* pErrors)
{
    FILETIME now;
    m_pEnv->Now(&now);
    AddressSpace* pSpace = m_pEnv->Space();
    IoBatch batch;
    std::vector<std::pair<DWORD, size_t>> valueEntries;  // entry, record
    bool bFailed = false;
    std::lock_guard<RankedMutex> g(m_lock);
    for (DWORD i = 0; i < dwCount; ++i) {
        OPCITEMSTATE& st = pStates[i];
        // Preset so that an entry with a refused handle still carries a valid time; a successful
        // read overwrites it with the back end's time stamp.
        st.ftTimeStamp = now;
        COPCItem* pItem = CheckItem(phServer[i], Need::Read, &pErrors[i]);
        if (pItem == nullptr) {
            bFailed = true;
            continue;
        }
        if (pItem->dwKind == ITEMPROP_VALUE) {
            valueEntries.emplace_back(i, batch.Add(pItem->address));
        } else {
            pSpace->GetItemDefProperty(pItem->pDef, pItem->dwKind, &st.vDataValue);
            st.hClient = pItem->hClient;
            st.wQuality = OPC_QUALITY_GOOD;
            pErrors[i] = S_FALSE;
        }
    }
    LONG nRead = batch.Read(m_pEnv->Driver());
    if (valueEntries.empty() || nRead == 0) bFailed = true;
    for (auto [i, r] : valueEntries) {
        COPCItem* pItem = FindItem(phServer[i]);
        OPCITEMSTATE& st = pStates[i];
        st.hClient = pItem->hClient;
        if (nRead != 0 && batch.Got(r, nRead)) {
            IOITEM& rec = batch.items[r];
            OPCITEMSTATE cache{};
            cache.ftTimeStamp = rec.ftTimeStamp;
            cache.wQuality = rec.wQuality;
            VariantInit(&cache.vDataValue);
            VariantCopy(&cache.vDataValue, &rec.value);
            // The address space gets the value as it was read, before conversion to the type this
            // client asked for, because cache reads convert from it for other clients and types.
            // It is given a separate copy, which is cleared right after.
            pSpace->SetItemDefValue(pItem->pDef, &cache);
            VariantClear(&cache.vDataValue);
            st.ftTimeStamp = rec.ftTimeStamp;
            st.wQuality = rec.wQuality;
            if (pItem->vtRequested != VT_EMPTY) {
                // If the conversion fails, the entry keeps the quality and time stamp of the
                // reading but has an empty value and the conversion's error.
                HRESULT hr = ToRequested(&st.vDataValue, &rec.value, pItem->vtRequested);
                if (FAILED(hr)) {
                    pErrors[i] = hr;
                    bFailed = true;
                }
            } else {
                VariantCopy(&st.vDataValue, &rec.value);
            }
            SetItemCache(pItem, st.vDataValue, st.wQuality);
            continue;
        }
        pErrors[i] = E_FAIL;
        bFailed = true;
        st.ftTimeStamp = now;
        st.wQuality = OPC_QUALITY_BAD;
        VariantClear(&st.vDataValue);
        // When the back end handled no record at all, the item's last value and quality are left
        // alone. When it handled others but not this one, the item is marked bad, so a later good
        // reading counts as a change.
        if (nRead != 0) SetItemCache(pItem, st.vDataValue, st.wQuality);
    }
    return bFailed ? S_FALSE : S_OK;
}

// Answers from the address space without calling the back end. Items whose cached value is too old
// are still answered with it, and a refresh is scheduled for later reads.
HRESULT COPCGroupImpl::CacheSyncRead(DWORD dwCount, const OPCHANDLE* phServer, OPCITEMSTATE* pStates, HRESULT* pErrors)
{
    FILETIME now;
    m_pEnv->Now(&now);
    AddressSpace* pSpace = m_pEnv->Space();
    bool bFailed = false;
    std::lock_guard<RankedMutex> g(m_lock);
    for (DWORD i = 0; i < dwCount; ++i) {
        OPCITEMSTATE& st = pStates[i];
        st.ftTimeStamp = now;
        COPCItem* pItem = CheckItem(phServer[i], Need::Read, &pErrors[i]);
        if (pItem == nullptr) {
            bFailed = true;
            continue;
        }
        VARIANT v;
        VariantInit(&v);
        if (pItem->dwKind == ITEMPROP_VALUE) {
            OPCITEMSTATE cached{};
            VariantInit(&cached.vDataValue);
            pSpace->GetItemDefValue(pItem->pDef, &cached);
            // v takes over the variant held by cached, so v alone is cleared below; clearing both
            // would free the value twice.
            v = cached.vDataValue;
            st.wQuality = cached.wQuality;
            st.ftTimeStamp = cached.ftTimeStamp;
            // The limit is two update periods: with an update rate of 1000 ms a value 2500 ms old
            // schedules a refresh, one 1800 ms old does not.
            if (AgeMs(now, cached.ftTimeStamp) > 2.0 * m_dwUpdateRate && m_pOwner != nullptr)
                m_pOwner->ScheduleItemRefresh(pItem->pDef);
        } else {
            pSpace->GetItemDefProperty(pItem->pDef, pItem->dwKind, &v);
            st.wQuality = OPC_QUALITY_GOOD;
        }
        st.hClient = pItem->hClient;
        HRESULT hr = ToRequested(&st.vDataValue, &v, pItem->vtRequested);
        VariantClear(&v);
        if (FAILED(hr)) {
            pErrors[i] = hr;
            bFailed = true;
        }
        // Comes after the cached quality was copied, because it replaces it: an inactive group or
        // item still returns its value, but as out of service.
        if ((m_dwFlags & GROUP_ACTIVE) == 0 || (pItem->dwFlags & COPCItem::kActive) == 0)
            st.wQuality = OPC_QUALITY_OUT_OF_SERVICE;
        // The out-of-service quality is stored as well, so once the item is active a periodic
        // refresh sees a different quality and treats it as a change, even for an equal value.
        SetItemCache(pItem, st.vDataValue, st.wQuality);
    }
    return bFailed ? S_FALSE : S_OK;
}

// Decides for each item between cache and device, then makes one back-end call for the device
// items. Unlike the synchronous Read, it does not store results as the item's last seen value, so
// it does not affect what the next periodic refresh regards as changed.
HRESULT COPCGroupImpl::ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                  WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (phServer == nullptr || pdwMaxAge == nullptr || ppvValues == nullptr || ppwQualities == nullptr ||
        ppftTimeStamps == nullptr || ppErrors == nullptr || dwCount == 0)
        return E_INVALIDARG;
    *ppvValues = TaskArray<VARIANT>(dwCount);
    *ppwQualities = TaskArray<WORD>(dwCount);
    *ppftTimeStamps = TaskArray<FILETIME>(dwCount);
    *ppErrors = TaskArray<HRESULT>(dwCount);
    // One failed allocation releases the other three and resets the client's pointers, so the
    // client never receives a partial set of arrays.
    if (*ppvValues == nullptr || *ppwQualities == nullptr || *ppftTimeStamps == nullptr || *ppErrors == nullptr) {
        CoTaskMemFree(std::exchange(*ppvValues, nullptr));
        CoTaskMemFree(std::exchange(*ppwQualities, nullptr));
        CoTaskMemFree(std::exchange(*ppftTimeStamps, nullptr));
        CoTaskMemFree(std::exchange(*ppErrors, nullptr));
        return E_OUTOFMEMORY;
    }
    VARIANT* pValues = *ppvValues;
    WORD* pQ = *ppwQualities;
    FILETIME* pT = *ppftTimeStamps;
    HRESULT* pE = *ppErrors;
    for (DWORD i = 0; i < dwCount; ++i) VariantInit(&pValues[i]);
    FILETIME now;
    m_pEnv->Now(&now);
    AddressSpace* pSpace = m_pEnv->Space();
    IoBatch batch;
    std::vector<std::pair<DWORD, size_t>> device;
    bool bFailed = false;
    std::lock_guard<RankedMutex> g(m_lock);
    for (DWORD i = 0; i < dwCount; ++i) {
        pT[i] = now;
        COPCItem* pItem = CheckItem(phServer[i], Need::Read, &pE[i]);
        if (pItem == nullptr) {
            bFailed = true;
            continue;
        }
        DWORD dwMaxAge = pdwMaxAge[i];
        VARIANT v;
        VariantInit(&v);
        if (pItem->dwKind != ITEMPROP_VALUE) {
            pSpace->GetItemDefProperty(pItem->pDef, pItem->dwKind, &v);
            pQ[i] = OPC_QUALITY_GOOD;
        } else {
            // A maximum age of 0 accepts no cached value, so the cache is not even looked up.
            if (dwMaxAge == 0) {
                device.emplace_back(i, batch.Add(pItem->address));
                continue;
            }
            OPCITEMSTATE cached{};
            VariantInit(&cached.vDataValue);
            pSpace->GetItemDefValue(pItem->pDef, &cached);
            double dAge = AgeMs(now, cached.ftTimeStamp);
            // The cached value is used only if it is strictly younger than the limit: with a limit
            // of 500 ms, an age of 499 ms is served from the cache and 500 ms goes to the device.
            // 0xFFFFFFFF accepts any age.
            if (dwMaxAge != 0xFFFFFFFF && !(dAge < dwMaxAge)) {
                // The entry's value will come from the device, so the cached copy must be released
                // before it goes out of scope.
                VariantClear(&cached.vDataValue);
                device.emplace_back(i, batch.Add(pItem->address));
                continue;
            }
            // With no age limit an old value is still returned at once, but past two update
            // periods a refresh is scheduled, as in CacheSyncRead.
            if (dwMaxAge == 0xFFFFFFFF && dAge > 2.0 * m_dwUpdateRate && m_pOwner != nullptr)
                m_pOwner->ScheduleItemRefresh(pItem->pDef);
            v = cached.vDataValue;
            pQ[i] = cached.wQuality;
            pT[i] = cached.ftTimeStamp;
        }
        HRESULT hr = ToRequested(&pValues[i], &v, pItem->vtRequested);
        VariantClear(&v);
        if (FAILED(hr)) {
            pE[i] = hr;
            bFailed = true;
        }
    }
    // The group lock is still held during the back-end call, so the items found in the first pass
    // still exist in the loop below.
    LONG nRead = batch.Read(m_pEnv->Driver());
    for (auto [i, r] : device) {
        COPCItem* pItem = FindItem(phServer[i]);
        // Records past the returned count, and handled ones without a value, fail alone. The
        // entry's variant stays empty as initialised.
        if (!batch.Got(r, nRead)) {
            pE[i] = E_FAIL;
            pQ[i] = OPC_QUALITY_BAD;
            pT[i] = now;
            bFailed = true;
            continue;
        }
        IOITEM& rec = batch.items[r];
        OPCITEMSTATE cache{};
        cache.ftTimeStamp = rec.ftTimeStamp;
        cache.wQuality = rec.wQuality;
        VariantInit(&cache.vDataValue);
        VariantCopy(&cache.vDataValue, &rec.value);
        pSpace->SetItemDefValue(pItem->pDef, &cache);
        VariantClear(&cache.vDataValue);
        pQ[i] = rec.wQuality;
        pT[i] = rec.ftTimeStamp;
        HRESULT hr = ToRequested(&pValues[i], &rec.value, pItem->vtRequested);
        if (FAILED(hr)) {
            pE[i] = hr;
            bFailed = true;
        }
    }
    if (m_pOwner != nullptr) m_pOwner->TouchLastUpdate();
    return bFailed ? S_FALSE : S_OK;
}

// ---- synchronous writes --------------------------------------------------------------------------

// An asynchronous call without the values it needs: no cancel id, no error list; E_FAIL for a
// deleted group, else E_INVALIDARG.
HRESULT COPCGroupImpl::RefuseAsync(DWORD* pdwCancelID, HRESULT** ppErrors)
{
    if (pdwCancelID != nullptr) *pdwCancelID = 0;
    if (ppErrors != nullptr) *ppErrors = nullptr;
    return (GetFlags() & GROUP_DELETED) != 0 ? E_FAIL : E_INVALIDARG;
}

HRESULT COPCGroupImpl::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, HRESULT** ppErrors)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (phServer == nullptr || pItemValues == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    // Exactly one of the two value arrays is passed; SyncWrite takes pVQT when it is not null and
    // pValues otherwise, so WriteVQT passes them the other way round.
    return SyncWrite(dwCount, phServer, pItemValues, nullptr, ppErrors);
}

HRESULT COPCGroupImpl::WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, HRESULT** ppErrors)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (phServer == nullptr || pItemVQT == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    return SyncWrite(dwCount, phServer, nullptr, pItemVQT, ppErrors);
}

// Checks and converts all values first, writes the good ones in one back-end call, then stores the
// written values in the address space. A refused entry does not stop the others: it keeps its own
// error, and the call returns S_FALSE.
HRESULT COPCGroupImpl::SyncWrite(DWORD dwCount, const OPCHANDLE* phServer, const VARIANT* pValues,
                                 const OPCITEMVQT* pVQT, HRESULT** ppErrors)
{
    *ppErrors = TaskArray<HRESULT>(dwCount);
    if (*ppErrors == nullptr) return E_OUTOFMEMORY;
    HRESULT* pE = *ppErrors;
    FILETIME now;
    m_pEnv->Now(&now);
    AddressSpace* pSpace = m_pEnv->Space();
    IoBatch batch;
    std::vector<std::pair<DWORD, size_t>> kept;
    std::lock_guard<RankedMutex> g(m_lock);
    for (DWORD i = 0; i < dwCount; ++i) {
        COPCItem* pItem = CheckItem(phServer[i], Need::Write, &pE[i]);
        if (pItem == nullptr) continue;
        const VARIANT& v = pVQT != nullptr ? pVQT[i].vDataValue : pValues[i];
        if (BadWriteType(v)) {
            pE[i] = OPC_E_BADTYPE;
            continue;
        }
        IOITEM rec{};
        VariantInit(&rec.value);
        HRESULT hr = ConvertValue(&rec.value, &v, 0, CanonicalType(pSpace, pItem->pDef));
        if (FAILED(hr)) {
            VariantClear(&rec.value);
            pE[i] = hr;
            continue;
        }
        size_t r = batch.Add(pItem->address);
        // Set after Add, because Add creates the record with an empty value. The record now owns
        // the converted value, and the batch's destructor frees it.
        batch.items[r].value = rec.value;
        // A plain write, or a VQT entry whose quality or time stamp is not marked as specified, is
        // written as good and with the time of the call.
        batch.items[r].wQuality = pVQT != nullptr && pVQT[i].bQualitySpecified ? pVQT[i].wQuality : OPC_QUALITY_GOOD;
        batch.items[r].ftTimeStamp = pVQT != nullptr && pVQT[i].bTimeStampSpecified ? pVQT[i].ftTimeStamp : now;
        kept.emplace_back(i, r);
    }
    LONG nWritten = batch.Write(m_pEnv->Driver());
    // The checking pass only records errors in pE, so they are counted here, before the loop that
    // adds the failures of the write itself.
    bool bFailed = false;
    for (DWORD i = 0; i < dwCount; ++i)
        if (FAILED(pE[i])) bFailed = true;
    for (auto [i, r] : kept) {
        IOITEM& rec = batch.items[r];
        // The quality is looked at after the back-end call, so a record the back end marked as not
        // good counts as failed even when its index is below the returned count.
        if (static_cast<LONG>(r) < nWritten && IsGood(rec.wQuality)) {
            COPCItem* pItem = FindItem(phServer[i]);
            OPCITEMSTATE st{};
            st.ftTimeStamp = rec.ftTimeStamp;
            st.wQuality = rec.wQuality;
            VariantInit(&st.vDataValue);
            VariantCopy(&st.vDataValue, &rec.value);
            pSpace->SetItemDefValue(pItem->pDef, &st);
            VariantClear(&st.vDataValue);
            // The item's last seen value is deliberately not replaced here: the written value
            // still differs from it, so the next periodic refresh can report it to the sinks as a
            // data change.
            pItem->wQuality = rec.wQuality;
        } else {
            pE[i] = E_FAIL;
            bFailed = true;
        }
    }
    if (m_pOwner != nullptr) m_pOwner->TouchLastUpdate();
    return bFailed ? S_FALSE : S_OK;
}

// ---- asynchronous requests -----------------------------------------------------------------------

HRESULT COPCGroupImpl::QueueAsync(DWORD dwFlags, DWORD dwCount, const OPCHANDLE* phServer, const VARIANT* pValues,
                                  const OPCITEMVQT* pVQT, const DWORD* pdwMaxAge, DWORD dwTransactionID,
                                  DWORD* pdwCancelID, HRESULT** ppErrors)
{
    // The outputs are reset before any check, so that each early return leaves the client with no
    // cancel ID and no array to free.
    if (pdwCancelID != nullptr) *pdwCancelID = 0;
    if (ppErrors != nullptr) *ppErrors = nullptr;
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    if (phServer == nullptr || pdwCancelID == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    // Results arrive only through a sink, so a request without one is refused instead of being run
    // for nobody.
    if ((GetFlags() & GROUP_CONNECTED) == 0) return CONNECT_E_NOCONNECTION;
    *ppErrors = TaskArray<HRESULT>(dwCount);
    if (*ppErrors == nullptr) return E_OUTOFMEMORY;
    HRESULT* pE = *ppErrors;
    COPCTransaction t;
    t.dwFlags = dwFlags;
    t.pGroup = this;
    t.dwTransactionID = dwTransactionID;
    const bool bWrite = t.IsWrite();
    FILETIME now;
    m_pEnv->Now(&now);
    bool bFailed = false;
    std::lock_guard<RankedMutex> g(m_lock);
    for (DWORD i = 0; i < dwCount; ++i) {
        COPCItem* pItem = CheckItem(phServer[i], bWrite ? Need::Write : Need::Read, &pE[i]);
        if (pItem != nullptr && bWrite) {
            const VARIANT& v = pVQT != nullptr ? pVQT[i].vDataValue : pValues[i];
            if (BadWriteType(v)) {
                pE[i] = OPC_E_BADTYPE;
            } else {
                TransValue tv;
                // Copies the client's value, because the client may free its arrays once this call
                // returns, before the transaction is executed. Conversion to the item's type also
                // waits until then.
                VariantCopy(&tv.value, &v);
                tv.wQuality = pVQT != nullptr && pVQT[i].bQualitySpecified ? pVQT[i].wQuality : OPC_QUALITY_GOOD;
                tv.ftTimeStamp = pVQT != nullptr && pVQT[i].bTimeStampSpecified ? pVQT[i].ftTimeStamp : now;
                t.values.push_back(tv);
            }
        }
        // Catches both a refused handle and a refused value type, so a rejected entry is neither
        // queued nor reported again in the callback.
        if (FAILED(pE[i])) {
            bFailed = true;
            continue;
        }
        // items stays in step with values and maxAges: a value is pushed only for an entry that
        // also gets here. ExecuteTransaction relies on this when it reads t.values[i] and
        // t.maxAges[i] for t.items[i].
        t.items.push_back(pItem->hServer);
        if (pdwMaxAge != nullptr) t.maxAges.push_back(pdwMaxAge[i]);
    }
    // With nothing to execute no callback will follow; the client learns this from the cancel ID
    // of 0 and the error array.
    if (t.items.empty() || m_pOwner == nullptr) return S_FALSE;
    t.dwCancelID = NextCancelID();
    *pdwCancelID = m_pOwner->QueueTransaction(t);
    return bFailed ? S_FALSE : S_OK;
}

HRESULT COPCGroupImpl::Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                            HRESULT** ppErrors)
{
    // The flags choose the path in ExecuteTransaction: TRANS_DEVICE goes straight to the back end,
    // and TRANS_READ beside it tells a read from a write.
    return QueueAsync(TRANS_READ | TRANS_DEVICE, dwCount, phServer, nullptr, nullptr, nullptr, dwTransactionID,
                      pdwCancelID, ppErrors);
}

HRESULT COPCGroupImpl::Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                             DWORD* pdwCancelID, HRESULT** ppErrors)
{
    if (pItemValues == nullptr) return RefuseAsync(pdwCancelID, ppErrors);
    return QueueAsync(TRANS_DEVICE, dwCount, phServer, pItemValues, nullptr, nullptr, dwTransactionID, pdwCancelID,
                      ppErrors);
}

HRESULT COPCGroupImpl::ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, DWORD dwTransactionID,
                                  DWORD* pdwCancelID, HRESULT** ppErrors)
{
    if (pdwMaxAge == nullptr) return RefuseAsync(pdwCancelID, ppErrors);
    // TRANS_READ without TRANS_DEVICE or TRANS_CACHE leads to the max-age path, where each item's
    // age decides between cache and device.
    return QueueAsync(TRANS_READ, dwCount, phServer, nullptr, nullptr, pdwMaxAge, dwTransactionID, pdwCancelID,
                      ppErrors);
}

HRESULT COPCGroupImpl::WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT, DWORD dwTransactionID,
                                DWORD* pdwCancelID, HRESULT** ppErrors)
{
    if (pItemVQT == nullptr) return RefuseAsync(pdwCancelID, ppErrors);
    return QueueAsync(TRANS_DEVICE, dwCount, phServer, nullptr, pItemVQT, nullptr, dwTransactionID, pdwCancelID,
                      ppErrors);
}

HRESULT COPCGroupImpl::Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID)
{
    // The two sources are the ends of the max-age range: 0xFFFFFFFF takes whatever is cached, 0
    // reads the device.
    if (dwSource == OPC_DS_CACHE) return RefreshMaxAge(0xFFFFFFFF, dwTransactionID, pdwCancelID);
    if (dwSource == OPC_DS_DEVICE) return RefreshMaxAge(0, dwTransactionID, pdwCancelID);
    if (pdwCancelID != nullptr) *pdwCancelID = 0;
    return E_INVALIDARG;
}

// Queues a refresh of the active, readable items. Transaction ID 0 marks the server's own
// refreshes, which may have no cancel ID and are not queued while another refresh is in flight. A
// client's refresh with an ID needs a connection and a place for the cancel ID, but is queued even
// during another.
HRESULT COPCGroupImpl::RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID)
{
    if (pdwCancelID != nullptr) *pdwCancelID = 0;
    std::lock_guard<RankedMutex> g(m_lock);
    // One comparison for two conditions: the masked flags equal GROUP_ACTIVE only when the group
    // is active and not deleted.
    if ((m_dwFlags & (GROUP_DELETED | GROUP_ACTIVE)) != GROUP_ACTIVE) return E_FAIL;
    if (dwTransactionID != 0) {
        if (pdwCancelID == nullptr) return E_INVALIDARG;
        if ((m_dwFlags & GROUP_CONNECTED) == 0) return CONNECT_E_NOCONNECTION;
    } else if ((m_dwFlags & GROUP_REFRESHING) != 0) {
        return S_FALSE;
    }
    COPCTransaction t;
    t.dwFlags = TRANS_READ | TRANS_REFRESH;
    // A limit between the two extremes sets neither flag, so ExecuteTransaction takes its max-age
    // path.
    if (dwMaxAge == 0) t.dwFlags |= TRANS_DEVICE;
    if (dwMaxAge == 0xFFFFFFFF) t.dwFlags |= TRANS_CACHE;
    t.pGroup = this;
    t.dwTransactionID = dwTransactionID;
    for (const auto& [h, pItem] : m_items)  // the map is in ascending handle order
        if ((pItem->dwFlags & COPCItem::kActive) != 0 && (pItem->dwFlags & OPC_READABLE) != 0) {
            // Handles are queued, not pointers, since an item may be removed before the
            // transaction runs; execution looks each one up again and skips those that are gone.
            t.items.push_back(h);
            t.maxAges.push_back(dwMaxAge);
        }
    // A refresh without items still goes to the queue when the group has a keep-alive time:
    // its execution may be the keep-alive callback.
    if (t.items.empty() && m_dwKeepAlive == 0) return dwTransactionID != 0 ? E_FAIL : S_FALSE;
    if (m_pOwner == nullptr) return E_FAIL;
    t.dwCancelID = NextCancelID();
    // Set for client refreshes too, so internal ones hold back until RefreshDone. Both this and
    // the queueing happen under the group lock, which RefreshDone also needs, so the flag cannot
    // be cleared before it is set.
    m_dwFlags |= GROUP_REFRESHING;
    DWORD dwCancel = m_pOwner->QueueTransaction(t);
    if (pdwCancelID != nullptr) *pdwCancelID = dwCancel;
    return S_OK;
}

HRESULT COPCGroupImpl::Cancel2(DWORD dwCancelID)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    IGroupOwner* pOwner = nullptr;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        if ((m_dwFlags & GROUP_CONNECTED) == 0) return CONNECT_E_NOCONNECTION;
        pOwner = m_pOwner;
        if (pOwner == nullptr) return E_FAIL;
        // The group lock stays held: a group lock comes before the queue lock.
        return pOwner->CancelTransaction(dwCancelID);
    }
}

HRESULT COPCGroupImpl::SetEnable(BOOL bEnable)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    std::lock_guard<RankedMutex> g(m_lock);
    // Switching callbacks off needs no connection, switching them on does.
    if (!bEnable) {
        m_dwFlags &= ~DWORD{GROUP_ENABLED};
    } else {
        if ((m_dwFlags & GROUP_CONNECTED) == 0) return CONNECT_E_NOCONNECTION;
        if ((m_dwFlags & GROUP_ENABLED) == 0) {
            // Items due before the initial delay has passed are moved to its end, so periodic
            // value callbacks do not start earlier. The signed difference survives a tick wrap: a
            // due tick of 0xFFFFFFF0 against a T of 0x10 gives -32 and is moved.
            uint32_t T = m_pEnv->Tick() + m_pEnv->InitCallbackDelay();
            for (auto& [h, pItem] : m_items)
                if (static_cast<int32_t>(pItem->nDueTick - T) < 0) pItem->nDueTick = T;
        }
        m_dwFlags |= GROUP_ENABLED;
        // Runs even if the group was already enabled, so a client can call this again to get a
        // full set of values.
        RefreshForClient();
    }
    // Raised with the group lock still held, so the handler must respect the lock order.
    m_pEnv->OnGroupEvent(this, IOEVT_GROUPSTATE);
    return S_OK;
}

HRESULT COPCGroupImpl::GetEnable(BOOL* pbEnable)
{
    if ((GetFlags() & GROUP_DELETED) != 0) return E_FAIL;
    std::lock_guard<RankedMutex> g(m_lock);
    if ((m_dwFlags & GROUP_CONNECTED) == 0) return CONNECT_E_NOCONNECTION;
    if (pbEnable == nullptr) return E_INVALIDARG;
    *pbEnable = (m_dwFlags & GROUP_ENABLED) != 0 ? TRUE : FALSE;
    return S_OK;
}

// ---- execution -----------------------------------------------------------------------------------

bool COPCGroupImpl::KeepAliveDue(uint32_t nTick)
{
    // Due one update period early, because it is checked only when a refresh is delivered: with a
    // keep-alive of 10000 ms and an update rate of 1000 ms it is due after 9000 ms, not found late
    // one period further on. The unsigned tick difference survives a wrap, but the right side
    // relies on a keep-alive time no shorter than the update period.
    return (m_dwFlags & GROUP_ENABLED) != 0 && m_dwKeepAlive != 0 &&
           nTick - m_nLastCallbackTick >= m_dwKeepAlive - m_dwUpdateRate;
}

// Runs one queued transaction on one of three paths: cache only, device, or by maximum age.
// Results are gathered in a Delivery under the group lock, which is released around back-end
// calls, and handed to Callback. A cancelled transaction returns at once without a data or
// completion callback.
void COPCGroupImpl::ExecuteTransaction(const COPCTransaction& t, DWORD dwFlags)
{
    if ((dwFlags & TRANS_CANCELLED) != 0) return;
    AddressSpace* pSpace = m_pEnv->Space();
    IODriver* pDriver = m_pEnv->Driver();
    Delivery d;
    std::unique_lock<RankedMutex> g(m_lock);
    FILETIME now;
    m_pEnv->Now(&now);

    if ((dwFlags & TRANS_CACHE) != 0) {
        // Cache-only refresh: every item as it is cached.
        for (OPCHANDLE h : t.items) {
            COPCItem* pItem = FindItem(h);
            if (pItem == nullptr) continue;
            VARIANT v;
            VariantInit(&v);
            WORD wQ = OPC_QUALITY_GOOD;
            FILETIME ft = now;
            if (pItem->dwKind == ITEMPROP_VALUE) {
                OPCITEMSTATE cached{};
                VariantInit(&cached.vDataValue);
                pSpace->GetItemDefValue(pItem->pDef, &cached);
                v = cached.vDataValue;
                wQ = cached.wQuality;
                ft = cached.ftTimeStamp;
            } else {
                pSpace->GetItemDefProperty(pItem->pDef, pItem->dwKind, &v);
            }
            // Stores the value before conversion, the same form in which periodic refreshes
            // compare it.
            SetItemCache(pItem, v, wQ);
            VARIANT out;
            HRESULT hr = ToRequested(&out, &v, pItem->vtRequested);
            VariantClear(&v);
            // Add empties out, so it needs no clearing here. If the conversion failed, the entry
            // goes out with an empty value and the error.
            d.Add(pItem->hClient, &out, wQ, ft, hr);
        }
    } else if ((dwFlags & TRANS_DEVICE) != 0) {
        // Device reads and writes.
        const bool bWrite = COPCTransaction::IsWriteKind(dwFlags);
        IoBatch batch;
        // Maps each item to its record. SIZE_MAX stands for none: an item that was gone, a
        // property item or a value that could not be converted.
        std::vector<size_t> rec(t.items.size(), SIZE_MAX);
        std::vector<bool> bad(t.items.size(), false);
        for (size_t i = 0; i < t.items.size(); ++i) {
            COPCItem* pItem = FindItem(t.items[i]);
            if (pItem == nullptr || pItem->dwKind != ITEMPROP_VALUE) continue;
            if (bWrite) {
                VARIANT v;
                VariantInit(&v);
                if (FAILED(ConvertValue(&v, &t.values[i].value, 0, CanonicalType(pSpace, pItem->pDef)))) {
                    VariantClear(&v);
                    // Remembered instead of reported now, so that entries are added after the call
                    // in the order of the request. Whatever the conversion's own error was, the
                    // client gets OPC_E_RANGE.
                    bad[i] = true;
                    continue;
                }
                rec[i] = batch.Add(pItem->address);
                // The record takes over the converted value, so v is not cleared here.
                batch.items[rec[i]].value = v;
                batch.items[rec[i]].wQuality = t.values[i].wQuality;
                batch.items[rec[i]].ftTimeStamp = t.values[i].ftTimeStamp;
            } else {
                rec[i] = batch.Add(pItem->address);
            }
        }
        if ((dwFlags & TRANS_REFRESH) != 0) {
            // A refresh calls back the sinks advised before it reads: one advised while it
            // reads would get values older than its advise, and stays owed its own refresh.
            d.sinks = m_cpData.GetSinks<IOPCDataCallback>(&d.cookies);
            d.bSinksTaken = true;
            d.nClientRefreshes = m_nClientRefreshes;
        }
        // A slow back end must not block the group. While the lock is free, items may be removed
        // and sinks come or go, so no item pointer found above may be used below.
        g.unlock();
        LONG n = bWrite ? batch.Write(pDriver) : batch.Read(pDriver);
        g.lock();
        // Read again, because the back-end call may have taken long and entries without a time
        // stamp of their own are stamped with now.
        m_pEnv->Now(&now);
        for (size_t i = 0; i < t.items.size(); ++i) {
            // An item removed during the call gets no entry, even though its record was read or
            // written.
            COPCItem* pItem = FindItem(t.items[i]);
            if (pItem == nullptr) continue;
            if (bad[i]) {
                d.Add(pItem->hClient, nullptr, 0, now, OPC_E_RANGE);
                continue;
            }
            VARIANT v;
            VariantInit(&v);
            WORD wQ = OPC_QUALITY_GOOD;
            FILETIME ft = now;
            bool bOk = false;
            if (pItem->dwKind == ITEMPROP_VALUE) {
                size_t r = rec[i];
                OPCITEMSTATE st{};
                VariantInit(&st.vDataValue);
                if (r != SIZE_MAX && batch.Got(r, n)) {
                    VariantCopy(&st.vDataValue, &batch.items[r].value);
                    st.wQuality = batch.items[r].wQuality;
                    st.ftTimeStamp = batch.items[r].ftTimeStamp;
                    // A write succeeded only when the back end handled its record and left it good.
                    bOk = IsGood(st.wQuality);
                } else {
                    // Without a usable record the item's last value is kept, marked uncertain and
                    // stamped now. A reader sees the failure in the quality; a write reports
                    // E_FAIL, since bOk stays false.
                    VariantCopy(&st.vDataValue, &pItem->value);
                    st.wQuality = OPC_QUALITY_UNCERTAIN;
                    st.ftTimeStamp = now;
                }
                // Done for writes as well, so a cache read that follows sees the written value
                // without waiting for a device read.
                pSpace->SetItemDefValue(pItem->pDef, &st);
                // v takes over the variant held by st, and the single clear at the end of the loop
                // frees it.
                v = st.vDataValue;
                wQ = st.wQuality;
                ft = st.ftTimeStamp;
            } else {
                pSpace->GetItemDefProperty(pItem->pDef, pItem->dwKind, &v);
                bOk = true;
            }
            if (bWrite) {
                d.Add(pItem->hClient, nullptr, wQ, ft, bOk ? S_OK : E_FAIL);
            } else {
                SetItemCache(pItem, v, wQ);
                VARIANT out;
                HRESULT hr = ToRequested(&out, &v, pItem->vtRequested);
                d.Add(pItem->hClient, &out, wQ, ft, hr);
            }
            VariantClear(&v);
        }
    } else {
        // Max-age reads and refreshes: offered to the back end first.
        if (pDriver != nullptr) {
            // One blank record per item: the back end gets the group and the number of items, not
            // the addresses.
            IoBatch blank;
            for (size_t i = 0; i < t.items.size(); ++i) blank.Add(ItemAddress{});
            g.unlock();
            HRESULT hr = pDriver->CacheRead(this, static_cast<LONG>(blank.items.size()), blank.items.data());
            g.lock();
            if (hr >= 0) return;  // the back end served the request itself
        }
        // Taken once, after the call above, so that the items of this run are judged and given
        // their next due tick by the same clock reading.
        const uint32_t nTick = m_pEnv->Tick();
        m_pEnv->Now(&now);
        // An Entry owns its variant but has no destructor. The vectors hold bitwise copies, so the
        // local original must not be cleared; deliver frees the stored ones.
        struct Entry {
            OPCHANDLE h;
            VARIANT v;
            WORD wQ;
            FILETIME ft;
            size_t r;
        };
        std::vector<Entry> cache, device;
        IoBatch batch;
        for (size_t i = 0; i < t.items.size(); ++i) {
            COPCItem* pItem = FindItem(t.items[i]);
            if (pItem == nullptr) continue;
            Entry e{t.items[i], {}, OPC_QUALITY_GOOD, now, SIZE_MAX};
            VariantInit(&e.v);
            if (pItem->dwKind != ITEMPROP_VALUE) {
                pSpace->GetItemDefProperty(pItem->pDef, pItem->dwKind, &e.v);
                cache.push_back(e);
                continue;
            }
            OPCITEMSTATE cached{};
            VariantInit(&cached.vDataValue);
            pSpace->GetItemDefValue(pItem->pDef, &cached);
            // An item without a maximum age is treated as 0 and read from the device.
            DWORD dwMaxAge = i < t.maxAges.size() ? t.maxAges[i] : 0;
            // The absolute age makes a stamp 10 s ahead of now as old as one 10 s behind, so a
            // clock set back does not keep old values fresh. The comparison is strict, so a limit
            // of 0 always leads to the device.
            if (std::abs(AgeMs(now, cached.ftTimeStamp)) < dwMaxAge) {
                e.v = cached.vDataValue;
                e.wQ = cached.wQuality;
                e.ft = cached.ftTimeStamp;
                cache.push_back(e);
            } else {
                VariantClear(&cached.vDataValue);
                e.r = batch.Add(pItem->address);
                device.push_back(e);
            }
        }
        if (!batch.items.empty()) {
            g.unlock();
            LONG n = batch.Read(pDriver);
            g.lock();
            m_pEnv->Now(&now);
            for (Entry& e : device) {
                COPCItem* pItem = FindItem(e.h);
                // The entry of an item removed meanwhile stays in the list with an empty value;
                // deliver skips it as well.
                if (pItem == nullptr) continue;
                OPCITEMSTATE st{};
                VariantInit(&st.vDataValue);
                if (batch.Got(e.r, n)) {
                    VariantCopy(&st.vDataValue, &batch.items[e.r].value);
                    st.wQuality = batch.items[e.r].wQuality;
                    st.ftTimeStamp = batch.items[e.r].ftTimeStamp;
                } else {
                    // A failed read keeps the item's last value with bad quality. If the item was
                    // good before, the changed quality alone is enough to have it sent. Without a
                    // driver, Read returns 0 and the device entries end up here.
                    VariantCopy(&st.vDataValue, &pItem->value);
                    st.wQuality = OPC_QUALITY_BAD;
                    st.ftTimeStamp = now;
                }
                pSpace->SetItemDefValue(pItem->pDef, &st);
                e.v = st.vDataValue;
                e.wQ = st.wQuality;
                e.ft = st.ftTimeStamp;
            }
        }
        const bool bPeriodic = t.dwTransactionID == 0;
        // Turns one entry into a delivery. Without a transaction ID it is sent only if its due
        // tick has passed, the group is enabled, and the value moved beyond the deadband or the
        // quality changed. With an ID it is sent regardless.
        auto deliver = [&](Entry& e) {
            COPCItem* pItem = FindItem(e.h);
            if (pItem != nullptr) {
                bool bSend = true;
                if (bPeriodic)
                    bSend = static_cast<int32_t>(nTick - pItem->nDueTick) > 0 && (m_dwFlags & GROUP_ENABLED) != 0 &&
                            (CompareValues(&pItem->value, &e.v, Deadband(pItem)) != 0 || pItem->wQuality != e.wQ);
                if (bSend) {
                    VARIANT out;
                    HRESULT hr = ToRequested(&out, &e.v, pItem->vtRequested);
                    d.Add(pItem->hClient, &out, e.wQ, e.ft, hr);
                    // With an update rate of 1000 ms, a delivery at tick 5000 sets the due tick to
                    // 5500. The next refresh at about 6000 is past it, even if it runs a few ms
                    // early.
                    pItem->nDueTick = NextDueTick(nTick, m_dwUpdateRate);
                    // Only a sent value becomes the new reference, so slow drift adds up: if the
                    // deadband amounts to 1.0 and the value rises by 0.4 per refresh, 0.4 and 0.8
                    // are held back and 1.2 is sent. Storing unsent values would hide such drift
                    // for good.
                    SetItemCache(pItem, e.v, e.wQ);
                }
            }
            // Needed whether or not the entry was sent, because the Delivery holds its own
            // converted copy.
            VariantClear(&e.v);
        };
        // Cached entries come first, so the order in the callback can differ from the request; the
        // client matches entries by its handles.
        for (Entry& e : cache) deliver(e);
        for (Entry& e : device) deliver(e);
    }
    // The lock must be free before Callback, which calls into client code that may take long or
    // call the group from another thread. It is taken again briefly just to use m_pOwner.
    g.unlock();
    {
        std::lock_guard<RankedMutex> gl(m_lock);
        if (m_pOwner != nullptr) m_pOwner->TouchLastUpdate();
    }
    Callback(t, dwFlags, d);
}

// Chooses the sinks and updates the refresh bookkeeping under the group lock, then calls the sinks
// without it. A refresh ends in OnDataChange, a write in OnWriteComplete and any other read in
// OnReadComplete.
void COPCGroupImpl::Callback(const COPCTransaction& t, DWORD dwFlags, Delivery& d)
{
    const DWORD n = d.Count();
    // Summaries for the whole call: one entry that is not good, or one failed entry, turns the
    // matching result to S_FALSE.
    HRESULT hrQuality = S_OK, hrError = S_OK;
    for (DWORD i = 0; i < n; ++i) {
        if (!IsGood(d.qualities[i])) hrQuality = S_FALSE;
        if (FAILED(d.errors[i])) hrError = S_FALSE;
    }
    OPCHANDLE hGroup = 0;
    std::vector<ComPtr<IOPCDataCallback>> sinks;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        const uint32_t nTick = m_pEnv->Tick();
        bool bKeepAlive = t.dwTransactionID == 0 && KeepAliveDue(nTick);
        // Nothing to deliver means no callback, unless the keep-alive is due: then OnDataChange is
        // called with a count of 0, which tells the client that the group is still alive.
        if (n == 0 && !bKeepAlive) return;
        if ((dwFlags & TRANS_REFRESH) != 0 && t.dwTransactionID == 0 && (m_dwFlags & GROUP_ENABLED) == 0 &&
            m_dwKeepAlive == 0)
            return;
        // Restarts the keep-alive time. A write completion does not, so writes alone do not put
        // off the keep-alive callback.
        if (!COPCTransaction::IsWriteKind(dwFlags)) m_nLastCallbackTick = nTick;
        hGroup = m_hClientGroup;
        // The sinks are taken under the group lock, as a sink is advised. A device refresh took
        // them before it read: it settles the refreshes owed to clients unless one was asked
        // for after that.
        std::vector<DWORD> cookies;
        if (d.bSinksTaken) {
            sinks = std::move(d.sinks);
            cookies = std::move(d.cookies);
        } else {
            sinks = m_cpData.GetSinks<IOPCDataCallback>(&cookies);
        }
        if ((dwFlags & (TRANS_REFRESH | TRANS_DEVICE)) == (TRANS_REFRESH | TRANS_DEVICE) &&
            d.nClientRefreshes == m_nClientRefreshes)
            m_bRefreshOwed = false;
        if ((dwFlags & TRANS_REFRESH) != 0 && t.dwTransactionID == 0 && !m_pendingSinks.empty()) {
            // A device refresh that took a waiting sink before it read gives it its full
            // refresh now; any other internal refresh leaves it out.
            const bool bFull = d.bSinksTaken;
            // Moves the sinks to be called to the front and cuts off the rest. The cookies are not
            // moved along, so they are looked up by the old position i.
            size_t k = 0;
            for (size_t i = 0; i < sinks.size(); ++i) {
                const bool bPending = m_pendingSinks.count(cookies[i]) != 0;
                if (bFull) m_pendingSinks.erase(cookies[i]);
                if (bFull || !bPending) sinks[k++] = std::move(sinks[i]);
            }
            sinks.resize(k);
        }
    }
    HRESULT hr = S_FALSE;
    // The smart pointers keep the sinks alive even if a client unadvises during the calls. The
    // arrays stay owned by the Delivery, so a sink must copy what it wants to keep.
    for (const ComPtr<IOPCDataCallback>& sink : sinks) {
        if ((dwFlags & TRANS_REFRESH) != 0)
            hr = sink->OnDataChange(t.dwTransactionID, hGroup, hrQuality, hrError, n, d.handles.data(), d.values.data(),
                                    d.qualities.data(), d.times.data(), d.errors.data());
        else if (COPCTransaction::IsWriteKind(dwFlags))
            hr = sink->OnWriteComplete(t.dwTransactionID, hGroup, hrError, n, d.handles.data(), d.errors.data());
        else
            hr = sink->OnReadComplete(t.dwTransactionID, hGroup, hrQuality, hrError, n, d.handles.data(),
                                      d.values.data(), d.qualities.data(), d.times.data(), d.errors.data());
    }
    // The client can no longer be reached over RPC. Dropping the enabled flag stops the periodic
    // values and keep-alive callbacks, as deliver and KeepAliveDue both test it, until SetEnable
    // sets it again.
    if (hr == RPC_S_SERVER_UNAVAILABLE_HR) SetFlags(0, GROUP_ENABLED);
}

HRESULT COPCGroupImpl::FireOnCancelComplete(DWORD dwTransactionID)
{
    OPCHANDLE hGroup = 0;
    {
        std::lock_guard<RankedMutex> g(m_lock);
        // Copied under the lock, so that the sinks can be called without holding it.
        hGroup = m_hClientGroup;
    }
    HRESULT hr = S_FALSE;
    const size_t nSinks = m_cpData.GetSinkCount();
    for (size_t i = 0; i < nSinks; ++i) {
        // A sink may be unadvised between the count and this lookup, so an index can come back
        // empty and is skipped.
        ComPtr<IOPCDataCallback> sink = m_cpData.GetSinkAt<IOPCDataCallback>(i);
        if (sink) hr = sink->OnCancelComplete(dwTransactionID, hGroup);
    }
    // The result of the last sink called, or S_FALSE if there was none.
    return hr;
}
