// The server's work on the address space: DA2 and DA3 browsing, item properties, and reads
// and writes by item ID.
#include <cstdio>

#include "toolkit/Server.h"
#include "toolkit/ValueConvert.h"

namespace {

// A count of zero still allocates one element, so a null return means out of memory and not an
// empty list. The zero fill lets cleanup loops walk half-filled arrays: an untouched string is
// null and an untouched VARIANT is VT_EMPTY.
template <class T>
T* TaskArray(DWORD n)
{
    auto* p = static_cast<T*>(CoTaskMemAlloc(sizeof(T) * (n == 0 ? 1 : n)));
    if (p != nullptr) std::memset(static_cast<void*>(p), 0, sizeof(T) * n);
    return p;
}

// Longest browse position in UTF-16 units; a move down or a direct jump beyond it fails with
// E_FAIL.
constexpr size_t kMaxPosition = 255;
// Highest base type WriteVQT accepts, compared after the array and by-reference flags are masked
// off.
constexpr VARTYPE kMaxWriteVt = 75;
constexpr double kStaleCacheMs = 60000.0;  // IOPCItemIO::Read from the cache only

// Item ID under which a single property can be addressed: "Tank.Level" with property 2 gives
// "Tank.Level:property2". The colon is the separator that JoinPosition also puts after an item.
std::u16string PropertyItemID(const std::u16string& sItemID, DWORD dwId)
{
    std::u16string s = sItemID + u":property";
    // to_string yields only ASCII digits, so widening char by char is exact.
    for (char c : std::to_string(dwId)) s.push_back(static_cast<char16_t>(c));
    return s;
}

// FILETIME counts 100 ns steps, so a difference of 25,000,000 gives 2500 ms. The unsigned
// difference is made signed first, so a time stamp slightly ahead of the clock gives a small
// negative age and not a huge one.
double AgeMs(const FILETIME& now, const FILETIME& t)
{
    return static_cast<double>(static_cast<int64_t>(FileTimeToU64(now) - FileTimeToU64(t))) * 0.0001;
}

// Frees what the structure points to, not the structure itself, which may be an element of a
// larger array. Resetting the pointer and count makes a second call harmless, and a zero-filled
// structure may be passed as well.
void FreeProperties(OPCITEMPROPERTIES* p)
{
    for (DWORD i = 0; i < p->dwNumProperties; ++i) {
        OPCITEMPROPERTY& r = p->pItemProperties[i];
        CoTaskMemFree(r.szItemID);
        CoTaskMemFree(r.szDescription);
        VariantClear(&r.vValue);
    }
    CoTaskMemFree(p->pItemProperties);
    p->pItemProperties = nullptr;
    p->dwNumProperties = 0;
}

}  // namespace

// Returns a literal for any ID, never null. The caller must not free it; text handed to a client
// is duplicated with CoTaskMemStrDup first.
const char16_t* PropertyDescription(DWORD dwId)
{
    switch (dwId) {
    case 1: return u"Item Canonical DataType";
    case 2: return u"Item Value";
    case 3: return u"Item Quality";
    case 4: return u"Item Timestamp";
    case 5: return u"Item Access Rights";
    case 6: return u"Server Scan Rate";
    case 7: return u"Item EU Type (as VT_I4)";
    case 8: return u"Item EUInfo";
    case 100: return u"EU Units";
    case 101: return u"Item Description";
    case 102: return u"High EU";
    case 103: return u"Low EU";
    case 104: return u"High Instrument Range";
    case 105: return u"Low Instrument Range";
    case 106: return u"Contact Close Label";
    case 107: return u"Contact Open Label";
    case 108: return u"Item Timezone (UTC-local_time [minute])";
    default: break;
    }
    // Reached only by IDs without a case above, and the order of the two tests forms the ranges:
    // 50 is reserved, 109 to 4999 optional, 5000 and up vendor specific.
    if (dwId < 100) return u"Reserved for OPC";
    if (dwId < 5000) return u"Optional OPC Properties";
    return u"Vendor Specific (unknown)";
}

// ---- DA2 browsing ----------------------------------------------------------------------------------

HRESULT COPCServer::QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType)
{
    if (pNameSpaceType == nullptr) return E_INVALIDARG;
    *pNameSpaceType = OPC_NS_HIERARCHIAL;
    return S_OK;
}

// Builds the ID of a name below a position. A branch takes a dot and an item a colon: "Plant" and
// "Pump" give "Plant.Pump", and if that is an item, adding "property2" gives
// "Plant.Pump:property2". It takes the position as an argument and does not lock m_browseLock, so
// ChangeBrowsePosition can call it while holding that lock.
std::u16string COPCServer::JoinPosition(const std::u16string& sPos, const std::u16string& sName)
{
    if (sPos.empty()) return sName;
    // A position that is nothing but a target root already ends where the name begins, so a
    // separator would corrupt the ID.
    if (TargetRootLength(sPos) == sPos.size()) return sPos + sName;
    bool bItem = SUCCEEDED(m_pEnv->Space()->FindItemDef(sPos.c_str(), nullptr, nullptr, true));
    return sPos + (bItem ? u":" : u".") + sName;
}

// Works out the new position in sNew, proves by a trial browse that something lies there, and only
// then stores it. After any failure the client is still where it was.
HRESULT COPCServer::ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString)
{
    // The position is guarded: clients may call from several threads at once.
    std::lock_guard<std::mutex> g(m_browseLock);
    std::u16string sNew;
    if (dwBrowseDirection == OPC_BROWSE_DOWN) {
        // Going down needs a name; an empty one would only append a separator to the position.
        if (szString == nullptr || szString[0] == 0) return E_INVALIDARG;
        sNew = JoinPosition(m_sBrowsePos, szString);
        if (sNew.size() > kMaxPosition) return E_FAIL;
    } else if (dwBrowseDirection == OPC_BROWSE_UP) {
        // Already at the top, so there is no step up.
        if (m_sBrowsePos.empty()) return E_FAIL;
        // Only the separators after a target root count ("opc://host:port/": its port's colon
        // is none); the root is one step, and up from it is the top.
        const size_t nRoot = TargetRootLength(m_sBrowsePos);
        const size_t nColon = m_sBrowsePos.rfind(u':');
        const size_t nDot = m_sBrowsePos.rfind(u'.');
        if (nRoot == m_sBrowsePos.size()) {
            sNew.clear();
        } else if (nColon != std::u16string::npos && nColon >= nRoot &&
                   (nColon + 1 >= m_sBrowsePos.size() || m_sBrowsePos[nColon + 1] != u'/')) {
            sNew = m_sBrowsePos.substr(0, nColon);
        } else if (nDot != std::u16string::npos && nDot >= nRoot) {
            sNew = m_sBrowsePos.substr(0, nDot);
        } else {
            // No separator is left after the root, so the parent is the root itself, or the top
            // when the root length is 0.
            sNew = m_sBrowsePos.substr(0, nRoot);
        }
    } else {
        // Directions other than down and up end here and set the position outright. A null or
        // empty string means the top, and one trailing separator is dropped, so "Plant." and
        // "Plant" lead to the same place.
        std::u16string s = szString != nullptr ? szString : u"";
        if (s.size() > kMaxPosition) return E_FAIL;
        if (!s.empty() && (s.back() == u'.' || s.back() == u':')) s.pop_back();
        sNew = s;
    }
    std::vector<std::u16string> names;
    std::u16string sCont;
    // Trial browse with an empty name filter, no type filter, both access rights (readable 1 plus
    // writeable 2) and at most three names. The names are discarded; only whether there are any
    // matters.
    HRESULT hr = m_pEnv->Space()->BrowseItems(sNew.c_str(), BROWSE_FLAT, u"", VT_EMPTY, 3, 3, &names, &sCont);
    if (FAILED(hr) || names.empty()) return E_INVALIDARG;
    m_sBrowsePos = sNew;
    return S_OK;
}

// Lists the names below the current position. When nothing matches, the code from BrowseItems is
// returned as it is and the enumerator stays null, so a success code alone does not promise an
// object.
HRESULT COPCServer::BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                     VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter, LPENUMSTRING* ppIEnumString)
{
    if (ppIEnumString != nullptr) *ppIEnumString = nullptr;
    if (szFilterCriteria == nullptr || ppIEnumString == nullptr) return E_INVALIDARG;
    std::u16string sPos;
    {
        // The position is copied under the lock and the browse runs on the copy, so a long browse
        // does not hold up other threads, and a move made meanwhile does not affect this list.
        std::lock_guard<std::mutex> g(m_browseLock);
        sPos = m_sBrowsePos;
    }
    std::vector<std::u16string> names;
    std::u16string sCont;
    // A limit of 0 asks for the names without a page size, as this call has no way to give a
    // continuation point back to the client.
    HRESULT hr = m_pEnv->Space()->BrowseItems(sPos.c_str(), dwBrowseFilterType, szFilterCriteria, vtDataTypeFilter,
                                              dwAccessRightsFilter, 0, &names, &sCont);
    if (FAILED(hr)) return hr;
    if (names.empty()) return hr;
    return ComEnum<IEnumString, EnumStringPolicy>::Create(std::move(names), ppIEnumString);
}

// Turns a name seen while browsing into a full item ID. An empty name yields the current position
// itself, unchecked, since ChangeBrowsePosition verified it when it was stored.
HRESULT COPCServer::GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID)
{
    if (szItemDataID == nullptr || szItemID == nullptr) return E_INVALIDARG;
    *szItemID = nullptr;
    std::u16string sPos;
    {
        std::lock_guard<std::mutex> g(m_browseLock);
        sPos = m_sBrowsePos;
    }
    std::u16string sID = szItemDataID[0] == 0 ? sPos : JoinPosition(sPos, szItemDataID);
    if (szItemDataID[0] != 0) {
        // The name may be an item or a branch. A branch need not have an item definition, so when
        // the lookup fails, finding one name below it is accepted as proof.
        AddressSpace* pSpace = m_pEnv->Space();
        bool bOk = SUCCEEDED(pSpace->FindItemDef(sID.c_str(), nullptr, nullptr, false));
        if (!bOk) {
            std::vector<std::u16string> names;
            std::u16string sCont;
            bOk = SUCCEEDED(pSpace->BrowseItems(sID.c_str(), BROWSE_FLAT, u"", VT_EMPTY, 3, 1, &names, &sCont)) &&
                  !names.empty();
        }
        if (!bOk) return OPC_E_INVALIDITEMID;
    }
    *szItemID = CoTaskMemStrDup(sID.c_str());
    return *szItemID != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Access paths are not supported. The output is still set to null so that a client which ignores
// the error finds no stray pointer to release.
HRESULT COPCServer::BrowseAccessPaths(LPCWSTR, LPENUMSTRING* ppIEnumString)
{
    if (ppIEnumString != nullptr) *ppIEnumString = nullptr;
    return E_NOTIMPL;
}

// ---- DA2 item properties -----------------------------------------------------------------------------

HRESULT COPCServer::QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                             LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes)
{
    if (szItemID == nullptr || pdwCount == nullptr || ppPropertyIDs == nullptr || ppDescriptions == nullptr ||
        ppvtDataTypes == nullptr)
        return E_INVALIDARG;
    *pdwCount = 0;
    *ppPropertyIDs = nullptr;
    *ppDescriptions = nullptr;
    *ppvtDataTypes = nullptr;
    try {
        AddressSpace* pSpace = m_pEnv->Space();
        DWORD n = 0;
        DWORD* pIds = nullptr;
        // pIds is allocated by the call and becomes the client's array on success; on the
        // out-of-memory path it has to be freed here.
        HRESULT hr = pSpace->GetItemPropertyIDs(szItemID, &n, &pIds);
        // At this point the arguments have been checked, so E_INVALIDARG from the address space is
        // reported as an unknown item ID.
        if (hr == E_INVALIDARG) return OPC_E_UNKNOWNITEMID;
        if (FAILED(hr)) return hr;
        auto* pDesc = TaskArray<LPWSTR>(n);
        auto* pTypes = TaskArray<VARTYPE>(n);
        bool bOk = pDesc != nullptr && pTypes != nullptr;
        for (DWORD i = 0; bOk && i < n; ++i) {
            pDesc[i] = CoTaskMemStrDup(PropertyDescription(pIds[i]));
            if (pDesc[i] == nullptr) bOk = false;
            VARIANT v;
            VariantInit(&v);
            // The type is found by reading the property and looking at the VARIANT. A property
            // that can't be read keeps type 0, which is VT_EMPTY, and does not fail the call.
            if (SUCCEEDED(pSpace->GetItemPropertyByName(szItemID, pIds[i], &v))) pTypes[i] = v.vt;
            VariantClear(&v);
        }
        // The client's pointers are still null here, so the arrays are freed without trace. pDesc
        // may itself be the allocation that failed, hence the test in the loop; descriptions not
        // reached are null, which CoTaskMemFree ignores.
        if (!bOk) {
            for (DWORD i = 0; pDesc != nullptr && i < n; ++i) CoTaskMemFree(pDesc[i]);
            CoTaskMemFree(pDesc);
            CoTaskMemFree(pTypes);
            CoTaskMemFree(pIds);
            return E_OUTOFMEMORY;
        }
        *pdwCount = n;
        *ppPropertyIDs = pIds;
        *ppDescriptions = pDesc;
        *ppvtDataTypes = pTypes;
        return S_OK;
    } catch (...) {
        m_pEnv->MessageBox("QueryAvailableProperties exception", "OPCserver");
        return E_FAIL;
    }
}

// Reads the requested properties of one item. A bad property ID fails only its own entry and turns
// the result into S_FALSE; an unknown item or lack of memory fails the whole call and leaves both
// outputs null.
HRESULT COPCServer::GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, VARIANT** ppvData,
                                      HRESULT** ppErrors)
{
    if (szItemID == nullptr || pdwPropertyIDs == nullptr || ppvData == nullptr || ppErrors == nullptr || dwCount == 0)
        return E_INVALIDARG;
    *ppvData = nullptr;
    *ppErrors = nullptr;
    try {
        AddressSpace* pSpace = m_pEnv->Space();
        ItemDef* pDef = nullptr;
        // The definition is looked up once and used for the whole list. It has to be released on
        // the way out, after the last use in the loop.
        if (FAILED(pSpace->FindItemDef(szItemID, nullptr, &pDef, true))) return OPC_E_UNKNOWNITEMID;
        auto* pData = TaskArray<VARIANT>(dwCount);
        auto* pErr = TaskArray<HRESULT>(dwCount);
        if (pData == nullptr || pErr == nullptr) {
            CoTaskMemFree(pData);
            CoTaskMemFree(pErr);
            pSpace->ReleaseItemDef(pDef);
            return E_OUTOFMEMORY;
        }
        FILETIME now;
        m_pEnv->Now(&now);
        bool bFailed = false;
        for (DWORD i = 0; i < dwCount; ++i) {
            VariantInit(&pData[i]);
            // The value is read together with its time stamp so that its age can be judged. A
            // value older than the acceptable delay is still returned at once, and a refresh is
            // scheduled for later readers.
            if (pdwPropertyIDs[i] == ITEMPROP_VALUE) {
                OPCITEMSTATE st{};
                VariantInit(&st.vDataValue);
                pErr[i] = pSpace->GetItemDefValue(pDef, &st);
                // A plain struct copy hands over any string or array in the VARIANT, so st must
                // not be cleared afterwards.
                pData[i] = st.vDataValue;
                if (SUCCEEDED(pErr[i]) && AgeMs(now, st.ftTimeStamp) > m_pEnv->AcceptableDelayMs())
                    ScheduleItemRefresh(pDef);
            } else {
                pErr[i] = pSpace->GetItemDefProperty(pDef, pdwPropertyIDs[i], &pData[i]);
            }
            if (FAILED(pErr[i])) bFailed = true;
        }
        pSpace->ReleaseItemDef(pDef);
        *ppvData = pData;
        *ppErrors = pErr;
        return bFailed ? S_FALSE : S_OK;
    } catch (...) {
        m_pEnv->MessageBox("GetItemProperties exception", "OPCserver");
        return E_FAIL;
    }
}

// Gives the item IDs by which a client can address properties as items of their own. Each ID is
// built only after the property has been read successfully; otherwise the entry holds a null
// string and OPC_E_INVALID_PID.
HRESULT COPCServer::LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs, LPWSTR** ppszNewItemIDs,
                                  HRESULT** ppErrors)
{
    if (szItemID == nullptr || pdwPropertyIDs == nullptr || ppszNewItemIDs == nullptr || ppErrors == nullptr ||
        dwCount == 0)
        return E_INVALIDARG;
    *ppszNewItemIDs = nullptr;
    *ppErrors = nullptr;
    AddressSpace* pSpace = m_pEnv->Space();
    VARIANT v;
    VariantInit(&v);
    // The type property serves as the existence test for the item; its value is not used.
    HRESULT hr = pSpace->GetItemPropertyByName(szItemID, ITEMPROP_TYPE, &v);
    VariantClear(&v);
    if (FAILED(hr)) return OPC_E_UNKNOWNITEMID;
    auto* pIDs = TaskArray<LPWSTR>(dwCount);
    auto* pErr = TaskArray<HRESULT>(dwCount);
    if (pIDs == nullptr || pErr == nullptr) {
        CoTaskMemFree(pIDs);
        CoTaskMemFree(pErr);
        return E_OUTOFMEMORY;
    }
    bool bFailed = false;
    for (DWORD i = 0; i < dwCount; ++i) {
        VariantInit(&v);
        bool bHas = SUCCEEDED(pSpace->GetItemPropertyByName(szItemID, pdwPropertyIDs[i], &v));
        VariantClear(&v);
        if (!bHas) {
            pErr[i] = OPC_E_INVALID_PID;
            bFailed = true;
            continue;
        }
        pIDs[i] = CoTaskMemStrDup(PropertyItemID(szItemID, pdwPropertyIDs[i]).c_str());
        if (pIDs[i] == nullptr) {
            // Entry i is the null that failed, so freeing up to and including it is harmless.
            for (DWORD j = 0; j <= i; ++j) CoTaskMemFree(pIDs[j]);
            CoTaskMemFree(pIDs);
            CoTaskMemFree(pErr);
            return E_OUTOFMEMORY;
        }
    }
    *ppszNewItemIDs = pIDs;
    *ppErrors = pErr;
    return bFailed ? S_FALSE : S_OK;
}

// ---- DA3 browsing and properties ------------------------------------------------------------------------

HRESULT COPCServer::FillProperties(const std::u16string& sItemID, bool bAll, DWORD dwCount, const DWORD* pIds,
                                   bool bValues, OPCITEMPROPERTIES* pOut)
{
    // Set before anything can fail, so the caller may pass the block to FreeProperties whatever
    // the outcome.
    pOut->hrErrorID = S_OK;
    pOut->dwNumProperties = 0;
    pOut->pItemProperties = nullptr;
    if (sItemID.empty()) {
        pOut->hrErrorID = E_INVALIDARG;
        return S_OK;
    }
    AddressSpace* pSpace = m_pEnv->Space();
    DWORD* pAllIds = nullptr;
    // A count of zero asks for the full list, just as bAll does. dwCount and pIds are then
    // redirected to the list from the address space, which is freed after the loop.
    if (bAll || dwCount == 0) {
        HRESULT hr = pSpace->GetItemPropertyIDs(sItemID.c_str(), &dwCount, &pAllIds);
        if (FAILED(hr)) {
            pOut->hrErrorID = hr;
            return S_OK;
        }
        pIds = pAllIds;
    }
    auto* pProps = TaskArray<OPCITEMPROPERTY>(dwCount);
    if (pProps == nullptr) {
        CoTaskMemFree(pAllIds);
        return E_OUTOFMEMORY;
    }
    // Attached before the loop so that FreeProperties can find and release a partly filled array.
    pOut->pItemProperties = pProps;
    pOut->dwNumProperties = dwCount;
    FILETIME now;
    m_pEnv->Now(&now);
    bool bFailed = false;
    HRESULT hrMem = S_OK;
    for (DWORD i = 0; i < dwCount; ++i) {
        OPCITEMPROPERTY& r = pProps[i];
        VariantInit(&r.vValue);
        r.dwPropertyID = pIds[i];
        VARIANT v;
        VariantInit(&v);
        HRESULT hr;
        // The value takes its own path through the item definition, because the time stamp is
        // needed to decide on a refresh.
        if (pIds[i] == ITEMPROP_VALUE) {
            ItemDef* pDef = nullptr;
            hr = pSpace->FindItemDef(sItemID.c_str(), nullptr, &pDef, true);
            if (FAILED(hr)) {
                hr = OPC_E_UNKNOWNITEMID;
            } else {
                OPCITEMSTATE st{};
                VariantInit(&st.vDataValue);
                hr = pSpace->GetItemDefValue(pDef, &st);
                // Ownership of the contents moves to v, which is then either handed to the result
                // or cleared.
                v = st.vDataValue;
                if (SUCCEEDED(hr) && AgeMs(now, st.ftTimeStamp) > m_pEnv->AcceptableDelayMs()) ScheduleItemRefresh(pDef);
                pSpace->ReleaseItemDef(pDef);
            }
        } else {
            hr = pSpace->GetItemPropertyByName(sItemID.c_str(), pIds[i], &v);
        }
        r.hrErrorID = hr;
        if (SUCCEEDED(hr)) {
            r.vtDataType = v.vt;
            // Without bValues the property is still read, since its type comes from the value; the
            // value is then dropped and vValue stays empty.
            if (bValues) r.vValue = v;
            else VariantClear(&v);
            r.szDescription = CoTaskMemStrDup(PropertyDescription(pIds[i]));
            r.szItemID = CoTaskMemStrDup(PropertyItemID(sItemID, pIds[i]).c_str());
            // The loop runs on after a failed allocation; the whole array is released once it
            // ends.
            if (r.szDescription == nullptr || r.szItemID == nullptr) hrMem = E_OUTOFMEMORY;
        } else {
            VariantClear(&v);
            bFailed = true;
        }
    }
    CoTaskMemFree(pAllIds);
    if (FAILED(hrMem)) {
        FreeProperties(pOut);
        return hrMem;
    }
    // S_FALSE says that the block is usable but at least one property in it carries its own error.
    pOut->hrErrorID = bFailed ? S_FALSE : S_OK;
    return S_OK;
}

// Runs FillProperties for each item ID. A null ID is treated as an empty one and gives
// E_INVALIDARG in that item's block; any block that isn't S_OK makes the call return S_FALSE.
HRESULT COPCServer::GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                                  DWORD dwPropertyCount, DWORD* pdwPropertyIDs, OPCITEMPROPERTIES** ppItemProperties)
{
    if (pszItemIDs == nullptr || pdwPropertyIDs == nullptr || ppItemProperties == nullptr || dwItemCount == 0)
        return E_INVALIDARG;
    *ppItemProperties = nullptr;
    auto* pOut = TaskArray<OPCITEMPROPERTIES>(dwItemCount);
    if (pOut == nullptr) return E_OUTOFMEMORY;
    bool bFailed = false;
    for (DWORD i = 0; i < dwItemCount; ++i) {
        std::u16string sID = pszItemIDs[i] != nullptr ? pszItemIDs[i] : u"";
        if (FAILED(FillProperties(sID, false, dwPropertyCount, pdwPropertyIDs, bReturnPropertyValues != FALSE,
                                  &pOut[i]))) {
            // Block i has already been cleaned up by FillProperties, so only the ones before it
            // are freed.
            for (DWORD j = 0; j < i; ++j) FreeProperties(&pOut[j]);
            CoTaskMemFree(pOut);
            return E_OUTOFMEMORY;
        }
        if (pOut[i].hrErrorID != S_OK) bFailed = true;
    }
    *ppItemProperties = pOut;
    return bFailed ? S_FALSE : S_OK;
}

// Lists branches first and then leaves, sharing one page limit, and fills in item properties for
// the leaves. sCont goes into BrowseItems as the place to start and comes back as the place to
// continue, empty when that listing is finished.
HRESULT COPCServer::Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned,
                           OPCBROWSEFILTER dwBrowseFilter, LPWSTR szElementNameFilter, LPWSTR, BOOL bReturnAllProperties,
                           BOOL bReturnPropertyValues, DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
                           BOOL* pbMoreElements, DWORD* pdwCount, OPCBROWSEELEMENT** ppBrowseElements)
{
    if (szItemID == nullptr || pszContinuationPoint == nullptr || szElementNameFilter == nullptr ||
        pbMoreElements == nullptr || pdwCount == nullptr || ppBrowseElements == nullptr)
        return E_INVALIDARG;
    *pbMoreElements = FALSE;
    *pdwCount = 0;
    *ppBrowseElements = nullptr;
    AddressSpace* pSpace = m_pEnv->Space();
    std::u16string sItem = szItemID;
    std::u16string sCont = *pszContinuationPoint != nullptr ? *pszContinuationPoint : u"";
    bool bSkipBranches = false;
    if (!sCont.empty()) {
        // A continuation point is only accepted for the node being browsed: it must begin with
        // that node's ID and be at least two characters longer.
        if (sCont.size() < sItem.size() + 2 || sCont.compare(0, sItem.size(), sItem) != 0)
            return OPC_E_INVALIDCONTINUATIONPOINT;
        // A trailing dot means the branches are done. It is a mark, not part of the name, so it is
        // taken off before BrowseItems sees the point.
        if (sCont.back() == u'.') {
            sCont.pop_back();
            bSkipBranches = true;
        }
    }
    std::vector<std::u16string> branches, items;
    if (!bSkipBranches && (dwBrowseFilter == OPC_BROWSE_FILTER_ALL || dwBrowseFilter == OPC_BROWSE_FILTER_BRANCHES)) {
        HRESULT hr = pSpace->BrowseItems(sItem.c_str(), BROWSE_BRANCHES, szElementNameFilter, VT_EMPTY, 3,
                                         dwMaxElementsReturned, &branches, &sCont);
        if (FAILED(hr)) return hr;
    }
    if ((dwBrowseFilter == OPC_BROWSE_FILTER_ALL || dwBrowseFilter == OPC_BROWSE_FILTER_ITEMS) &&
        (dwMaxElementsReturned == 0 || branches.size() < dwMaxElementsReturned)) {
        // Leaves start from the beginning unless the continuation point is one of theirs.
        if (!bSkipBranches) sCont.clear();
        // The leaves get what the branches left of the page: with a limit of 10 and 4 branches, 6
        // remain. A limit of 0 means no limit, and the condition above keeps the subtraction from
        // yielding that 0 when the page is full.
        DWORD nLeft = dwMaxElementsReturned == 0 ? 0 : dwMaxElementsReturned - static_cast<DWORD>(branches.size());
        HRESULT hr = pSpace->BrowseItems(sItem.c_str(), BROWSE_LEAVES, szElementNameFilter, VT_EMPTY, 3, nLeft, &items,
                                         &sCont);
        // An unknown item ID from the leaf pass counts as having no leaves, so branches already
        // found are still returned.
        if (FAILED(hr) && hr != OPC_E_UNKNOWNITEMID) return hr;
    } else if (!sCont.empty()) {
        // Branches remain: mark the point as one of the branches.
    }
    const bool bMore = !sCont.empty();
    LPWSTR sNewCont = nullptr;
    if (bMore) {
        std::u16string s = sCont;
        if (items.empty() && !(dwMaxElementsReturned != 0 && branches.size() >= dwMaxElementsReturned)) s += u".";
        // Allocated before the elements, while the client's own continuation string is still
        // untouched and a failure can simply return.
        sNewCont = CoTaskMemStrDup(s.c_str());
        if (sNewCont == nullptr) return E_OUTOFMEMORY;
    }
    const DWORD n = static_cast<DWORD>(branches.size() + items.size());
    auto* pElems = TaskArray<OPCBROWSEELEMENT>(n);
    if (pElems == nullptr && n != 0) {
        CoTaskMemFree(sNewCont);
        return E_OUTOFMEMORY;
    }
    bool bFailed = false;
    HRESULT hrMem = S_OK;
    for (DWORD i = 0; i < n && SUCCEEDED(hrMem); ++i) {
        bool bBranch = i < branches.size();
        // One index runs over both lists: with 4 branches, element 6 is items[2].
        const std::u16string& sName = bBranch ? branches[i] : items[i - branches.size()];
        OPCBROWSEELEMENT& e = pElems[i];
        std::u16string sFull = sItem.empty() || TargetRootLength(sItem) == sItem.size() ? sItem + sName
                                                                                         : sItem + u"." + sName;
        e.szName = CoTaskMemStrDup(sName.c_str());
        e.szItemID = CoTaskMemStrDup(sFull.c_str());
        if (e.szName == nullptr || e.szItemID == nullptr) hrMem = E_OUTOFMEMORY;
        if (bBranch) {
            e.dwFlagValue = OPC_BROWSE_HASCHILDREN;
            // Properties are not read for a branch. The error in its block says so and does not
            // turn the result into S_FALSE.
            e.ItemProperties.hrErrorID = OPC_E_UNKNOWNITEMID;
        } else {
            e.dwFlagValue = OPC_BROWSE_ISITEM;
            if (FAILED(FillProperties(sFull, bReturnAllProperties != FALSE, dwPropertyCount, pdwPropertyIDs,
                                      bReturnPropertyValues != FALSE, &e.ItemProperties)))
                hrMem = E_OUTOFMEMORY;
            else if (FAILED(e.ItemProperties.hrErrorID) || e.ItemProperties.hrErrorID == S_FALSE)
                bFailed = true;
        }
    }
    if (FAILED(hrMem)) {
        // Walks the full array even though the loop may have stopped early; elements not reached
        // are zero-filled, so there is nothing in them to free.
        for (DWORD i = 0; i < n; ++i) {
            CoTaskMemFree(pElems[i].szName);
            CoTaskMemFree(pElems[i].szItemID);
            FreeProperties(&pElems[i].ItemProperties);
        }
        CoTaskMemFree(pElems);
        CoTaskMemFree(sNewCont);
        return E_OUTOFMEMORY;
    }
    if (bMore) {
        // The continuation point is an in/out string, so the old one is freed before it is
        // replaced. This waits until no step can fail any more, so an error leaves the client's
        // string valid.
        CoTaskMemFree(*pszContinuationPoint);
        *pszContinuationPoint = sNewCont;
        *pbMoreElements = TRUE;
    }
    *pdwCount = n;
    *ppBrowseElements = pElems;
    return bFailed ? S_FALSE : S_OK;
}

// ---- IOPCItemIO ------------------------------------------------------------------------------------------

HRESULT COPCServer::Read(DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues,
                         WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors)
{
    if (pszItemIDs == nullptr || pdwMaxAge == nullptr || ppvValues == nullptr || ppwQualities == nullptr ||
        ppftTimeStamps == nullptr || ppErrors == nullptr || dwCount == 0)
        return E_INVALIDARG;
    auto* pV = TaskArray<VARIANT>(dwCount);
    auto* pQ = TaskArray<WORD>(dwCount);
    auto* pT = TaskArray<FILETIME>(dwCount);
    auto* pE = TaskArray<HRESULT>(dwCount);
    if (pV == nullptr || pQ == nullptr || pT == nullptr || pE == nullptr) {
        CoTaskMemFree(pV);
        CoTaskMemFree(pQ);
        CoTaskMemFree(pT);
        CoTaskMemFree(pE);
        return E_OUTOFMEMORY;
    }
    AddressSpace* pSpace = m_pEnv->Space();
    FILETIME now;
    m_pEnv->Now(&now);
    std::vector<IOITEM> recs;
    // Position in the client's arrays for each driver record. If entry 1 of 0 to 3 is rejected and
    // the others need the device, this holds 0, 2, 3.
    std::vector<DWORD> recEntry;
    bool bFailed = false;
    for (DWORD i = 0; i < dwCount; ++i) {
        VariantInit(&pV[i]);
        // Entries that fail before any value is found keep this time stamp, an empty value and
        // quality 0.
        pT[i] = now;
        LPCWSTR sID = pszItemIDs[i];
        ItemDef* pDef = nullptr;
        ItemAddress addr;
        if (sID == nullptr) pE[i] = E_INVALIDARG;
        else if (sID[0] == 0) pE[i] = OPC_E_INVALIDITEMID;
        else pE[i] = pSpace->FindItemDef(sID, &addr, &pDef, false);
        if (SUCCEEDED(pE[i])) {
            VARIANT r;
            VariantInit(&r);
            pSpace->GetItemDefProperty(pDef, ITEMPROP_RIGHTS, &r);
            if ((r.lVal & OPC_READABLE) == 0) pE[i] = OPC_E_BADRIGHTS;
            VariantClear(&r);
        }
        if (FAILED(pE[i])) {
            // A lookup can succeed and the entry still fail on access rights, so the definition
            // may be held here.
            if (pDef != nullptr) pSpace->ReleaseItemDef(pDef);
            bFailed = true;
            continue;
        }
        pE[i] = S_OK;
        bool bDevice = pdwMaxAge[i] == 0;
        if (!bDevice) {
            OPCITEMSTATE st{};
            VariantInit(&st.vDataValue);
            pSpace->GetItemDefValue(pDef, &st);
            double dAge = AgeMs(now, st.ftTimeStamp);
            // With a limit of 500 ms, a value 200 ms old comes from the cache and one 800 ms old
            // goes to the device. A negative age counts as fresh.
            if (pdwMaxAge[i] == 0xFFFFFFFF || dAge < pdwMaxAge[i]) {
                pV[i] = st.vDataValue;
                pQ[i] = st.wQuality;
                pT[i] = st.ftTimeStamp;
                // Cache-only readers never trigger a device read themselves, so a value more than
                // a minute old is returned and a refresh scheduled.
                if (pdwMaxAge[i] == 0xFFFFFFFF && dAge > kStaleCacheMs) ScheduleItemRefresh(pDef);
            } else {
                VariantClear(&st.vDataValue);
                bDevice = true;
            }
        }
        if (bDevice) {
            IOITEM rec{};
            VariantInit(&rec.value);
            rec.address = addr;
            recs.push_back(rec);
            recEntry.push_back(i);
        }
        pSpace->ReleaseItemDef(pDef);
    }
    if (!recs.empty()) {
        IODriver* pDriver = m_pEnv->Driver();
        // The result is used as the number of records handled, counted from the front. Records
        // from that number on fail, and without a driver that is all of them.
        LONG n = pDriver != nullptr ? pDriver->Read(static_cast<LONG>(recs.size()), recs.data()) : 0;
        for (size_t k = 0; k < recs.size(); ++k) {
            DWORD i = recEntry[k];
            if (static_cast<LONG>(k) < n) {
                OPCITEMSTATE st{};
                st.ftTimeStamp = recs[k].ftTimeStamp;
                st.wQuality = recs[k].wQuality;
                VariantInit(&st.vDataValue);
                VariantCopy(&st.vDataValue, &recs[k].value);
                // A device value also updates the cache. It is stored by name because the
                // definitions were released in the first loop.
                pSpace->SetItemValueByName(pszItemIDs[i], &st);
                VariantClear(&st.vDataValue);
                // A deep copy, as the driver record is cleared below while the client keeps its
                // value.
                VariantCopy(&pV[i], &recs[k].value);
                pQ[i] = recs[k].wQuality;
                pT[i] = recs[k].ftTimeStamp;
                if (recs[k].value.vt == VT_EMPTY) pE[i] = E_FAIL;
            } else {
                pE[i] = E_FAIL;
            }
            if (FAILED(pE[i])) bFailed = true;
            VariantClear(&recs[k].value);
        }
    }
    TouchLastUpdate();
    *ppvValues = pV;
    *ppwQualities = pQ;
    *ppftTimeStamps = pT;
    *ppErrors = pE;
    return bFailed ? S_FALSE : S_OK;
}

// Works in three steps: check and convert each entry, write the accepted ones in one driver call,
// then update the cache for those that succeeded. Rejected entries never reach the driver and do
// not hold back the rest.
HRESULT COPCServer::WriteVQT(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT, HRESULT** ppErrors)
{
    if (pszItemIDs == nullptr || pItemVQT == nullptr || ppErrors == nullptr || dwCount == 0) return E_INVALIDARG;
    auto* pE = TaskArray<HRESULT>(dwCount);
    if (pE == nullptr) return E_OUTOFMEMORY;
    AddressSpace* pSpace = m_pEnv->Space();
    FILETIME now;
    m_pEnv->Now(&now);
    std::vector<IOITEM> recs;
    // Runs parallel to recs: kept[k] gives the client's index and the definition for recs[k]. The
    // definitions stay held across the driver call, because the cache is updated through them, and
    // are released in the last loop.
    std::vector<std::pair<DWORD, ItemDef*>> kept;
    for (DWORD i = 0; i < dwCount; ++i) {
        LPCWSTR sID = pszItemIDs[i];
        const OPCITEMVQT& vqt = pItemVQT[i];
        ItemDef* pDef = nullptr;
        ItemAddress addr;
        if (sID == nullptr) pE[i] = E_INVALIDARG;
        else if (sID[0] == 0) pE[i] = OPC_E_INVALIDITEMID;
        else pE[i] = pSpace->FindItemDef(sID, &addr, &pDef, false);
        VARTYPE vtCanonical = VT_EMPTY;
        if (SUCCEEDED(pE[i])) {
            VARIANT r;
            VariantInit(&r);
            pSpace->GetItemDefProperty(pDef, ITEMPROP_RIGHTS, &r);
            if ((r.lVal & OPC_WRITEABLE) == 0) pE[i] = OPC_E_BADRIGHTS;
            VariantClear(&r);
            pSpace->GetItemDefProperty(pDef, ITEMPROP_TYPE, &r);
            vtCanonical = static_cast<VARTYPE>(r.iVal);
            VariantClear(&r);
        }
        if (SUCCEEDED(pE[i])) {
            const VARIANT& v = vqt.vDataValue;
            // Empty and null values can't be written. The mask removes VT_ARRAY and VT_BYREF, so
            // an array is judged by its element type: 0x2005, an array of doubles, is compared as
            // 5.
            if (v.vt == VT_EMPTY || v.vt == VT_NULL || (v.vt & 0xFFF) > kMaxWriteVt) pE[i] = OPC_E_BADTYPE;
        }
        IOITEM rec{};
        VariantInit(&rec.value);
        if (SUCCEEDED(pE[i])) {
            // The driver gets the value in the item's canonical type, whatever type the client
            // sent. Other success codes are flattened to S_OK below.
            pE[i] = ConvertValue(&rec.value, &vqt.vDataValue, 0, vtCanonical);
            if (SUCCEEDED(pE[i])) pE[i] = S_OK;
        }
        if (FAILED(pE[i])) {
            VariantClear(&rec.value);
            if (pDef != nullptr) pSpace->ReleaseItemDef(pDef);
            continue;
        }
        rec.address = addr;
        // Quality and time stamp are optional per entry; the defaults are good and the time taken
        // once at the start of the call.
        rec.wQuality = vqt.bQualitySpecified ? vqt.wQuality : OPC_QUALITY_GOOD;
        rec.ftTimeStamp = vqt.bTimeStampSpecified ? vqt.ftTimeStamp : now;
        recs.push_back(rec);
        kept.emplace_back(i, pDef);
    }
    IODriver* pDriver = m_pEnv->Driver();
    LONG n = recs.empty() || pDriver == nullptr ? 0 : pDriver->Write(static_cast<LONG>(recs.size()), recs.data());
    bool bFailed = false;
    for (size_t k = 0; k < kept.size(); ++k) {
        auto [i, pDef] = kept[k];
        // An entry counts as written if the driver reached it and its record has good quality
        // after the call. The mask compares the two major bits only, so 0xD8 passes and 0x40,
        // uncertain, does not.
        if (static_cast<LONG>(k) < n && (recs[k].wQuality & OPC_QUALITY_GOOD) == OPC_QUALITY_GOOD) {
            OPCITEMSTATE st{};
            st.ftTimeStamp = recs[k].ftTimeStamp;
            // The cache takes the quality the client asked for, or good, and not the one in the
            // record, while the value and time stamp come from the record.
            st.wQuality = pItemVQT[i].bQualitySpecified ? pItemVQT[i].wQuality : OPC_QUALITY_GOOD;
            VariantInit(&st.vDataValue);
            VariantCopy(&st.vDataValue, &recs[k].value);
            pSpace->SetItemDefValue(pDef, &st);
            VariantClear(&st.vDataValue);
        } else {
            pE[i] = E_FAIL;
        }
        pSpace->ReleaseItemDef(pDef);
        VariantClear(&recs[k].value);
    }
    // Counted over the whole list at the end, so rejections before the write and failures during
    // it both lead to S_FALSE.
    for (DWORD i = 0; i < dwCount; ++i)
        if (FAILED(pE[i])) bFailed = true;
    TouchLastUpdate();
    *ppErrors = pE;
    return bFailed ? S_FALSE : S_OK;
}
