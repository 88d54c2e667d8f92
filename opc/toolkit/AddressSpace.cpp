// Item properties:
//   id  read as                                   set from
//   0   the name, VT_BSTR                          not settable (OPC_E_INVALID_PID)
//   1   canonical type, VT_I2                      the value as VT_I2 becomes the canonical type;
//                                                  the cached value is changed to it (an empty
//                                                  value of it, quality 0, when it cannot be)
//   2   the cached value                           changed to the canonical type and stored
//   3   quality, VT_I2                             changed to VT_I2
//   4   time stamp, VT_DATE                        must be VT_DATE, else E_INVALIDARG
//   5   the flags word, VT_I4                      changed to VT_I4
//   6   scan rate, VT_R4                           changed to VT_I4
//   other  the extra property; OPC_E_INVALID_PID   an existing one takes the value changed to its
//          when there is none                      type; a new id below 100 is refused, from
//                                                  100 up it is added as given
#include "toolkit/AddressSpace.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "toolkit/ValueConvert.h"

// The destructor and the setters clear or convert this VARIANT, which needs a valid type from the
// start.
ItemDef::ItemDef() { VariantInit(&value); }

// The definition owns its value and extra properties. A VARIANT frees nothing by itself, so
// strings held in them would leak without these calls.
ItemDef::~ItemDef()
{
    VariantClear(&value);
    for (auto& [id, v] : properties) VariantClear(&v);
}

AddressSpace::~AddressSpace() = default;

// The driver is borrowed, not owned. FindItemDef asks it to create unknown items; a null driver
// turns that off.
void AddressSpace::SetDriver(IODriver* pDriver)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_pDriver = pDriver;
}

size_t AddressSpace::Count()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_defs.size();
}

// Takes no lock itself: callers hold m_lock, and the pointer stays good beyond the lock only with
// a reference, since a sweep or a clear deletes unreferenced definitions.
ItemDef* AddressSpace::Lookup(LPCWSTR sItemID)
{
    if (sItemID == nullptr) return nullptr;
    auto it = m_defs.find(sItemID);
    return it == m_defs.end() ? nullptr : it->second.get();
}

// Deletes pDef from whichever container owns it. The pointer is compared as well as the name
// because, after ClearItemDefs, a new definition may bear the name of an orphan; erasing by name
// alone would delete the wrong one.
void AddressSpace::Erase(ItemDef* pDef)
{
    auto it = m_defs.find(pDef->sName);
    if (it != m_defs.end() && it->second.get() == pDef) {
        m_defs.erase(it);
        return;
    }
    m_orphans.erase(std::remove_if(m_orphans.begin(), m_orphans.end(),
                                   [pDef](const std::unique_ptr<ItemDef>& p) { return p.get() == pDef; }),
                    m_orphans.end());
}

void AddressSpace::ClearItemDefs()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto& [name, pDef] : m_defs) {
        if (pDef->nRefs != 0) {
            // Still held: it leaves the table (a new definition may take its name) and ends
            // with its last reference.
            pDef->dwFlags |= ITEMDEF_STALE;
            // The flag is set before this move, which leaves a null pointer in the table. The
            // clear after the loop removes those empty entries together with the unreferenced
            // definitions.
            m_orphans.push_back(std::move(pDef));
        }
    }
    m_defs.clear();
}

namespace {

// An empty VARIANT changed to vt.
HRESULT EmptyOfType(VARTYPE vt, VARIANT* pOut)
{
    // AddItemDef also uses this conversion to find out whether a type is supported: a failure here
    // refuses the definition.
    VARIANT empty;
    VariantInit(&empty);
    VariantInit(pOut);
    return ConvertValue(pOut, &empty, 0, vt);
}

bool StartsWith(const std::u16string& s, LPCWSTR sPrefix)
{
    for (size_t i = 0; sPrefix[i] != 0; ++i)
        if (i >= s.size() || s[i] != sPrefix[i]) return false;
    return true;
}

}  // namespace

// Adds a definition, or with bReplace rewrites an existing one in place. S_OK means added, S_FALSE
// replaced. The type is checked first, so a refused type changes nothing. A replaced definition
// keeps its object, references and extra properties, so pointers already handed out stay valid;
// its value becomes empty with quality 0 until new data arrives.
HRESULT AddressSpace::AddItemDef(LPCWSTR sName, const ItemAddress& addr, VARTYPE vtCanonical, DWORD dwFlags,
                                 DWORD dwScanRate, bool bReplace)
{
    if (sName == nullptr) return E_INVALIDARG;
    VARIANT v;
    HRESULT hr = EmptyOfType(vtCanonical, &v);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (ItemDef* pDef = Lookup(sName)) {
        if (!bReplace) {
            VariantClear(&v);
            return OPC_E_DUPLICATENAME;
        }
        pDef->address = addr;
        // Overwriting the whole word also drops the MARKED and STALE bits unless the caller passes
        // them. That is how a definition added again between MarkItemDefs and SweepItemDefs
        // survives the sweep.
        pDef->dwFlags = dwFlags;
        pDef->dwScanRate = dwScanRate;
        pDef->wQuality = 0;
        VariantClear(&pDef->value);
        // A plain struct copy hands over ownership of v's contents, so v must not be cleared
        // afterwards.
        pDef->value = v;
        return S_FALSE;
    }
    auto p = std::make_unique<ItemDef>();
    p->sName = sName;
    p->address = addr;
    p->value = v;
    p->dwFlags = dwFlags;
    p->dwScanRate = dwScanRate;
    // The key is a separate copy because sName must stay in the definition: Erase finds the table
    // entry by it.
    std::u16string sKey = p->sName;
    m_defs.emplace(std::move(sKey), std::move(p));
    return S_OK;
}

// Resolves a name to its address and, when ppDef is given, to a counted pointer that the caller
// returns through ReleaseItemDef. With ppDef null no reference is taken, which suits a caller that
// only wants the address or a check that the item exists.
HRESULT AddressSpace::FindItemDef(LPCWSTR sItemID, ItemAddress* pAddr, ItemDef** ppDef, bool bNoCreate)
{
    if (ppDef != nullptr) *ppDef = nullptr;
    if (sItemID == nullptr) return OPC_E_UNKNOWNITEMID;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ItemDef* pDef = Lookup(sItemID);
    // The driver is called with the lock held; the lock is recursive, so it can call AddItemDef on
    // this thread. The name is looked up again because success from the driver does not itself
    // yield a definition.
    if (pDef == nullptr && !bNoCreate && m_pDriver != nullptr && SUCCEEDED(m_pDriver->CreateItem(sItemID)))
        pDef = Lookup(sItemID);
    // A swept definition that is still referenced stays in the table, but new clients must not get
    // it.
    if (pDef == nullptr || (pDef->dwFlags & ITEMDEF_STALE) != 0) return OPC_E_UNKNOWNITEMID;
    pDef->dwFlags |= ITEMDEF_USED;
    if (pAddr != nullptr) *pAddr = pDef->address;
    if (ppDef != nullptr) {
        // A reference only for a pointer handed out: nobody could give back another one.
        ++pDef->nRefs;
        *ppDef = pDef;
    }
    return S_OK;
}

void AddressSpace::AddRefItemDef(ItemDef* pDef)
{
    if (pDef == nullptr) return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ++pDef->nRefs;
}

void AddressSpace::ReleaseItemDef(ItemDef* pDef)
{
    if (pDef == nullptr) return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A surplus release is ignored rather than taking the count below zero.
    if (pDef->nRefs == 0) return;
    // Ordinary definitions stay in the table at zero references. Stale and on-demand ones end
    // here, so pDef may be dangling once this returns.
    if (--pDef->nRefs == 0 && (pDef->dwFlags & (ITEMDEF_STALE | ITEMDEF_ONDEMAND)) != 0) Erase(pDef);
}

HRESULT AddressSpace::GetItemDefAddress(const ItemDef* pDef, ItemAddress* pAddr)
{
    if (pDef == nullptr) return OPC_E_UNKNOWNITEMID;
    if (pAddr == nullptr) return E_INVALIDARG;
    // Locked because AddItemDef can rewrite the address of a definition that is in use.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    *pAddr = pDef->address;
    return S_OK;
}

HRESULT AddressSpace::GetItemDefProperty(const ItemDef* pDef, DWORD dwId, VARIANT* pOut)
{
    if (pOut == nullptr) return E_INVALIDARG;
    // pOut must be an initialised VARIANT: its old contents are freed here, and an unknown item or
    // property ID then leaves it empty.
    VariantClear(pOut);
    if (pDef == nullptr) return OPC_E_UNKNOWNITEMID;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    switch (dwId) {
    case ITEMPROP_NAME:
        pOut->bstrVal = SysAllocStringLen(pDef->sName.data(), static_cast<UINT>(pDef->sName.size()));
        if (pOut->bstrVal == nullptr) return E_OUTOFMEMORY;
        // Set only after the allocation succeeded, so that a failure leaves pOut empty instead of
        // a string type with a null pointer.
        pOut->vt = VT_BSTR;
        return S_OK;
    // The canonical type is not stored apart: it is the type of the cached value. Code that
    // changes the value must therefore keep its type, as the conversions to value.vt do.
    case ITEMPROP_TYPE: pOut->vt = VT_I2; pOut->iVal = static_cast<SHORT>(pDef->value.vt); return S_OK;
    case ITEMPROP_VALUE: return VariantCopy(pOut, &pDef->value);
    case ITEMPROP_QUALITY: pOut->vt = VT_I2; pOut->iVal = static_cast<SHORT>(pDef->wQuality); return S_OK;
    case ITEMPROP_TIMESTAMP: pOut->vt = VT_DATE; pOut->date = FileTimeToDate(pDef->ftTimeStamp); return S_OK;
    case ITEMPROP_RIGHTS: pOut->vt = VT_I4; pOut->lVal = static_cast<LONG>(pDef->dwFlags); return S_OK;
    case ITEMPROP_SCANRATE: pOut->vt = VT_R4; pOut->fltVal = static_cast<float>(pDef->dwScanRate); return S_OK;
    default: {
        auto it = pDef->properties.find(dwId);
        if (it == pDef->properties.end()) return OPC_E_INVALID_PID;
        return VariantCopy(pOut, &it->second);
    }
    }
}

HRESULT AddressSpace::GetItemPropertyByName(LPCWSTR sItemID, DWORD dwId, VARIANT* pOut)
{
    // Held across the lookup and the read, so that no other thread can delete the definition in
    // between. The nested call takes the recursive lock again.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ItemDef* pDef = Lookup(sItemID);
    if (pDef == nullptr) {
        if (pOut != nullptr) VariantClear(pOut);
        return OPC_E_UNKNOWNITEMID;
    }
    return GetItemDefProperty(pDef, dwId, pOut);
}

// Each case converts the input before it stores anything, so input that does not convert to a
// quality, flags word or scan rate leaves the old one in place. The temporary needs no clearing in
// those cases, because integer VARIANTs own no memory.
HRESULT AddressSpace::SetItemDefProperty(ItemDef* pDef, DWORD dwId, const VARIANT* pIn)
{
    if (pDef == nullptr) return OPC_E_UNKNOWNITEMID;
    if (pIn == nullptr) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    VARIANT tmp;
    VariantInit(&tmp);
    HRESULT hr = S_OK;
    switch (dwId) {
    case ITEMPROP_NAME: return OPC_E_INVALID_PID;
    case ITEMPROP_TYPE: {
        hr = VariantChangeType(&tmp, pIn, 0, VT_I2);
        if (FAILED(hr)) return hr;
        VARTYPE vt = static_cast<VARTYPE>(tmp.iVal);
        // No definition holds an empty type (its file could not name it either).
        if (vt == VT_EMPTY) return E_INVALIDARG;
        VARIANT conv;
        VariantInit(&conv);
        // Converts into a separate VARIANT, so the old value is still intact if even the empty
        // fallback fails. A cached string that does not convert to VT_I4, for example, is replaced
        // by an empty VT_I4 with quality 0.
        if (FAILED(ConvertValue(&conv, &pDef->value, 0, vt))) {
            hr = EmptyOfType(vt, &conv);
            if (FAILED(hr)) return hr;
            pDef->wQuality = 0;
        }
        VariantClear(&pDef->value);
        pDef->value = conv;
        return S_OK;
    }
    case ITEMPROP_VALUE: return ConvertValue(&pDef->value, pIn, 0, pDef->value.vt);
    case ITEMPROP_QUALITY:
        hr = VariantChangeType(&tmp, pIn, 0, VT_I2);
        if (SUCCEEDED(hr)) pDef->wQuality = static_cast<WORD>(tmp.iVal);
        return hr;
    case ITEMPROP_TIMESTAMP:
        if (pIn->vt != VT_DATE) return E_INVALIDARG;
        pDef->ftTimeStamp = DateToFileTime(pIn->date);
        return S_OK;
    case ITEMPROP_RIGHTS:
        hr = VariantChangeType(&tmp, pIn, 0, VT_I4);
        // Replaces the whole flags word, including state bits such as STALE and MARKED. To change
        // the access rights alone, a caller has to read the word, alter it and write it back.
        if (SUCCEEDED(hr)) pDef->dwFlags = static_cast<DWORD>(tmp.lVal);
        return hr;
    case ITEMPROP_SCANRATE:
        hr = VariantChangeType(&tmp, pIn, 0, VT_I4);
        if (SUCCEEDED(hr)) pDef->dwScanRate = static_cast<DWORD>(tmp.lVal);
        return hr;
    default: {
        auto it = pDef->properties.find(dwId);
        if (it != pDef->properties.end()) return ConvertValue(&it->second, pIn, 0, it->second.vt);
        if (dwId < ITEMPROP_FIRST_FREE) return OPC_E_INVALID_PID;
        hr = VariantCopy(&tmp, pIn);
        if (FAILED(hr)) return hr;
        // The map entry takes over the contents of tmp, which is why tmp is not cleared here;
        // ~ItemDef frees them.
        pDef->properties.emplace(dwId, tmp);
        return S_OK;
    }
    }
}

HRESULT AddressSpace::SetItemPropertyByName(LPCWSTR sItemID, DWORD dwId, const VARIANT* pIn)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ItemDef* pDef = Lookup(sItemID);
    if (pDef == nullptr) return OPC_E_UNKNOWNITEMID;
    return SetItemDefProperty(pDef, dwId, pIn);
}

HRESULT AddressSpace::GetItemPropertyIDs(LPCWSTR sItemID, DWORD* pdwCount, DWORD** ppIds)
{
    if (pdwCount == nullptr || ppIds == nullptr) return E_INVALIDARG;
    *pdwCount = 0;
    *ppIds = nullptr;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ItemDef* pDef = Lookup(sItemID);
    if (pDef == nullptr) return OPC_E_UNKNOWNITEMID;
    // The six are the IDs from ITEMPROP_TYPE to ITEMPROP_SCANRATE; the name, ID 0, is left out.
    // Two extra properties make an array of 8. The caller frees it with CoTaskMemFree.
    size_t n = 6 + pDef->properties.size();
    auto* p = static_cast<DWORD*>(CoTaskMemAlloc(n * sizeof(DWORD)));
    if (p == nullptr) return E_OUTOFMEMORY;
    size_t i = 0;
    for (DWORD id = ITEMPROP_TYPE; id <= ITEMPROP_SCANRATE; ++id) p[i++] = id;
    for (const auto& [id, v] : pDef->properties) p[i++] = id;
    *pdwCount = static_cast<DWORD>(n);
    *ppIds = p;
    return S_OK;
}

HRESULT AddressSpace::GetItemDefValue(const ItemDef* pDef, OPCITEMSTATE* pState)
{
    if (pDef == nullptr || pState == nullptr) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    pState->hClient = 0;
    pState->ftTimeStamp = pDef->ftTimeStamp;
    // A stale definition still gives its last value and time stamp to those who hold it, but with
    // bad quality.
    pState->wQuality = (pDef->dwFlags & ITEMDEF_STALE) != 0 ? 0 : pDef->wQuality;
    VariantClear(&pState->vDataValue);
    return VariantCopy(&pState->vDataValue, &pDef->value);
}

// Stores new data, or refuses to let bad data wipe out a usable value. In the second case pState
// is an output too: it is overwritten with the value that was kept, and S_FALSE tells the caller
// so.
HRESULT AddressSpace::SetItemDefValue(ItemDef* pDef, OPCITEMSTATE* pState)
{
    if (pDef == nullptr || pState == nullptr) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // True when the new data is not bad, or when the cached value is bad already and nothing is
    // lost. Otherwise, with 192 cached and 0 arriving, the value stays and its quality drops to
    // 64; further bad data leaves it at 64.
    if ((pState->wQuality & OPC_QUALITY_MASK) != 0 || (pDef->wQuality & OPC_QUALITY_MASK) == 0) {
        pDef->ftTimeStamp = pState->ftTimeStamp;
        pDef->wQuality = pState->wQuality;
        HRESULT hr = ConvertValue(&pDef->value, &pState->vDataValue, 0, pDef->value.vt);
        // The new time stamp stays, but a value that could not be converted to the canonical type
        // must not pass as good.
        if (FAILED(hr)) pDef->wQuality = 0;
        return hr;
    }
    // A bad value over a good or uncertain one: keep the value, doubt it.
    if ((pDef->wQuality & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD)
        pDef->wQuality = static_cast<WORD>((pDef->wQuality & ~OPC_QUALITY_MASK) | OPC_QUALITY_UNCERTAIN);
    pState->ftTimeStamp = pDef->ftTimeStamp;
    pState->wQuality = pDef->wQuality;
    HRESULT hr = VariantCopy(&pState->vDataValue, &pDef->value);
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT AddressSpace::SetItemValueByName(LPCWSTR sItemID, OPCITEMSTATE* pState)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ItemDef* pDef = Lookup(sItemID);
    if (pDef == nullptr) return OPC_E_UNKNOWNITEMID;
    return SetItemDefValue(pDef, pState);
}

// First half of a refresh: mark the definitions under a prefix, add the current ones again, then
// sweep those still marked. A null or empty prefix covers the whole table, and bSet false takes
// the marks back.
void AddressSpace::MarkItemDefs(LPCWSTR sPrefix, bool bSet)
{
    if (sPrefix == nullptr) sPrefix = u"";
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto& [name, pDef] : m_defs) {
        if (!StartsWith(name, sPrefix)) continue;
        if (bSet)
            pDef->dwFlags |= ITEMDEF_MARKED;
        else
            pDef->dwFlags &= ~DWORD{ITEMDEF_MARKED};
    }
}

void AddressSpace::SweepItemDefs(LPCWSTR sPrefix)
{
    if (sPrefix == nullptr) sPrefix = u"";
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto it = m_defs.begin(); it != m_defs.end();) {
        ItemDef& d = *it->second;
        if (!StartsWith(it->first, sPrefix) || (d.dwFlags & ITEMDEF_MARKED) == 0) {
            ++it;
        } else if (d.nRefs == 0) {
            // Erasing invalidates this iterator, so the loop goes on from the one returned.
            it = m_defs.erase(it);
        } else {
            // Unlike ClearItemDefs, this leaves a held definition in the table under its name.
            // FindItemDef hides it, its last release deletes it, and AddItemDef with bReplace can
            // bring it back for its holders. The mark is dropped because the sweep has dealt with
            // it.
            d.dwFlags = (d.dwFlags | ITEMDEF_STALE) & ~DWORD{ITEMDEF_MARKED};
            ++it;
        }
    }
}

// Walks the ordered table and derives the branches from the names, as no tree is stored. Each name
// below the position is cut to its next component, then sorted into leaf or branch, filtered and
// collected. S_OK means names were found, S_FALSE that the position exists but nothing passed, and
// OPC_E_UNKNOWNITEMID that no name lies below it.
HRESULT AddressSpace::BrowseItems(LPCWSTR sPosition, DWORD dwBrowseType, LPCWSTR sFilter, VARTYPE vtFilter,
                                  DWORD dwAccess, DWORD nMax, std::vector<std::u16string>* pNames,
                                  std::u16string* pContinuation)
{
    if (pNames == nullptr) return E_INVALIDARG;
    pNames->clear();
    const std::u16string sPos = sPosition != nullptr ? sPosition : u"";
    const size_t n = sPos.size();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto it = m_defs.begin();
    // The continuation point is the full name of the first item not yet returned, and the walk
    // resumes on it. If that definition has been removed meanwhile, the browse cannot go on.
    if (pContinuation != nullptr && !pContinuation->empty()) {
        it = m_defs.find(*pContinuation);
        if (it == m_defs.end()) return OPC_E_INVALIDCONTINUATIONPOINT;
    }
    if (pContinuation != nullptr) pContinuation->clear();
    // Below a target root the names follow the position without a separator.
    const bool bRoot = n > 0 && TargetRootLength(sPos) == n;
    bool bSeenUnder = false;
    // Components collected, so that a branch met again (names ordered by code unit need not
    // keep a branch together) is listed once.
    std::set<std::u16string> collected;
    for (; it != m_defs.end(); ++it) {
        const std::u16string& name = it->first;
        const ItemDef& d = *it->second;
        if (name.size() <= n) continue;
        if (n > 0) {
            // The position must end at a separator: below "a", the name "a.b" counts but "ab.c"
            // does not.
            if (!bRoot && name[n] != u'.' && name[n] != u':') continue;
            if (name.compare(0, n, sPos) != 0) {
                if (!bSeenUnder) continue;
                break;  // the names under a position are contiguous
            }
        }
        bSeenUnder = true;
        std::u16string rest = n == 0 ? name : name.substr(bRoot ? n : n + 1);
        // At the top, a name below a target root belongs to that root's branch.
        const size_t nTop = n == 0 ? TargetRootLength(name) : 0;
        size_t nSep = nTop;
        bool bHasSep = nTop > 0 && nTop < name.size();
        if (!bHasSep) {
            nSep = rest.find(u'.');
            // A dot takes precedence over a colon wherever they stand: "x:y.z" gives the branch
            // "x:y".
            if (nSep == std::u16string::npos) nSep = rest.find(u':');
            bHasSep = rest.find_first_of(u".:") != std::u16string::npos;
        }
        // A flat browse lists every item below the position by its fully qualified ID.
        std::u16string comp = dwBrowseType == BROWSE_FLAT ? name : rest.substr(0, nSep);
        // Leaves need a rest without a separator and branches one with it; a flat browse takes
        // both. With items "a" and "a.b", the name "a" is thus both a leaf and a branch.
        if (dwBrowseType == BROWSE_LEAVES ? bHasSep : dwBrowseType != BROWSE_FLAT && !bHasSep) continue;
        if (dwBrowseType == BROWSE_LEAVES || dwBrowseType == BROWSE_FLAT) {
            // Access and type are properties of an item, so branches are not filtered by them. One
            // common access bit is enough.
            if (dwAccess != 0 && (d.dwFlags & dwAccess) == 0) continue;
            if (vtFilter != VT_EMPTY && d.value.vt != vtFilter) continue;
        }
        if (collected.count(comp) != 0) continue;
        if (sFilter != nullptr && sFilter[0] != 0 && !MatchPattern(comp.c_str(), sFilter, true)) continue;
        // Checked only when a further match turns up, so a continuation point means there is more:
        // with nMax 2, three matches set it to the third name, while exactly two leave it empty.
        // An nMax of 0 sets no limit.
        if (nMax > 0 && pNames->size() == nMax) {
            if (pContinuation != nullptr) *pContinuation = name;
            return S_OK;
        }
        collected.insert(comp);
        pNames->push_back(std::move(comp));
    }
    if (!pNames->empty()) return S_OK;
    return bSeenUnder ? S_FALSE : OPC_E_UNKNOWNITEMID;
}

size_t TargetRootLength(const std::u16string& sName)
{
    size_t nScheme = sName.find(u"://");
    if (nScheme == 0 || nScheme == std::u16string::npos) return 0;
    if (sName.find_first_of(u".:/") < nScheme) return 0;
    size_t nEnd = sName.find(u'/', nScheme + 3);
    return nEnd == std::u16string::npos ? 0 : nEnd + 1;
}

namespace {

bool IsBlankUnit(char16_t c) { return c <= u' '; }

char16_t Upper(char16_t c)
{
    // Covers ASCII and Latin-1, where the cases lie 32 apart: 0xE9 becomes 0xC9. 0xF7 is the
    // division sign and has no upper case; 0xFF is left out because its capital lies outside
    // Latin-1. Other letters match only exactly.
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
    return c;
}

}  // namespace

bool MatchPattern(LPCWSTR sName, LPCWSTR sPattern, bool bIgnoreCase)
{
    if (sPattern == nullptr || sPattern[0] == 0) return true;
    if (sName == nullptr) sName = u"";
    // Greedy matching with one back-tracking point (the last '*'): linear in practice and
    // never exponential, whatever a client's filter holds.
    size_t i = 0, j = 0;
    // nStar is the pattern index of the last '*', SIZE_MAX while there is none; nMark is the name
    // index up to which that star has matched.
    size_t nStar = SIZE_MAX, nMark = 0;
    while (sName[i] != 0) {
        char16_t p = sPattern[j];
        if (p == u'*') {
            nStar = j++;
            nMark = i;
            continue;
        }
        if (p != 0) {
            char16_t c = sName[i];
            // A run of blanks in the pattern matches a run of blanks of any length in the name,
            // but not the absence of one.
            if (IsBlankUnit(p)) {
                if (IsBlankUnit(c)) {
                    while (sName[i] != 0 && IsBlankUnit(sName[i])) ++i;
                    while (sPattern[j] != 0 && IsBlankUnit(sPattern[j])) ++j;
                    continue;
                }
            } else if (p == u'?' || c == p || (bIgnoreCase && Upper(c) == Upper(p))) {
                ++i;
                ++j;
                continue;
            }
        }
        if (nStar == SIZE_MAX) return false;
        // On a mismatch the last star takes one more unit and matching restarts behind it. For
        // "aXbXc" against "*Xc", the try at the first X fails on 'b', so the star grows until the
        // second X fits.
        j = nStar + 1;
        i = ++nMark;
    }
    while (sPattern[j] == u'*') ++j;
    // Trailing stars match nothing; anything else left over fails, so "ab" does not match "ab?".
    return sPattern[j] == 0;
}

bool ItemIdEqual(const ItemAddress& a, const ItemAddress& b)
{
    return a.wTask == b.wTask && a.nBlock == b.nBlock && a.wItem == b.wItem && a.wTarget == b.wTarget;
}

DATE FileTimeToDate(const FILETIME& ft)
{
    // A DATE counts days from 30 December 1899, which is 109205 days after the FILETIME start in
    // 1601. 134116992000000000 is day 155228, so it gives 46023.0.
    return static_cast<double>(FileTimeToU64(ft)) * (1.0 / 864e9) - 109205.0;
}

FILETIME DateToFileTime(DATE d)
{
    // Dividing by 2^32 puts the high DWORD in the integer part and the low one in the fraction. A
    // double cannot hold every 100-ns tick at this size, so a round trip can differ slightly.
    double x = (d + 109205.0) * 864e9 / 4294967296.0;
    // Dates before 1601 or beyond the FILETIME range saturate rather than wrap.
    if (!(x >= 0)) return FILETIME{0, 0};
    // Checked before the cast, which is undefined for values that do not fit a DWORD; the negated
    // test above catches NaN as well.
    if (x >= 4294967296.0) return FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu};
    DWORD hi = static_cast<DWORD>(x);
    double lo = (x - hi) * 4294967296.0;
    return FILETIME{static_cast<DWORD>(lo), hi};
}
