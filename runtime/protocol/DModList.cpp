// Module list of the protocol and its wire form.
#include "protocol/DModList.h"

#include <new>

#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

// Keeps an array of module names with a load result for each, and carries it over a stream. A list
// is filled either from a registry or by DLoad; LoadAndRegisterAllModules then stores a result per
// entry, and DSave writes the parts chosen by a mask. The mask is not part of the stream, so
// writer and reader must use the same one. The list owns its name copies, and AllocateMemory drops
// the old entries before it makes new ones.
DModList::DModList() : m_nModCount(0), m_nBuiltInCount(-1), m_nFillPos(-1), m_pEntries(nullptr)
{
}

DModList::~DModList()
{
    FreeEntries();
}

void DModList::FreeEntries()
{
    if (m_pEntries != nullptr) {
        for (XSHORT i = 0; i < m_nModCount; ++i)
            deletestr(m_pEntries[i].pszName);
        delete[] m_pEntries;
    }
    m_pEntries = nullptr;
    m_nModCount = 0;
    m_nFillPos = -1;
}

XBOOL DModList::AllocateMemory(XSHORT n)
{
    FreeEntries();
    if (n < 0)
        return false;
    if (n == 0)
        return true;
    // The parentheses zero the entries, so names not yet set are null when FreeEntries or
    // AddModule releases them.
    m_pEntries = new (std::nothrow) _XMODENTRY[n]();
    if (m_pEntries == nullptr)
        return false;
    m_nModCount = n;
    return true;
}

const XCHAR* DModList::GetModuleName(XSHORT i) const
{
    return (i >= 0 && i < m_nModCount) ? m_pEntries[i].pszName : nullptr;
}

XSHORT DModList::GetModuleResult(XSHORT i) const
{
    return (i >= 0 && i < m_nModCount) ? m_pEntries[i].nResult : XSHORT(XR_REGISTRY_INDEX);
}

XSHORT DModList::AddModule(const XCHAR* pszName)
{
    // The fill position is the last entry used, starting at -1: with three entries, calls at -1, 0
    // and 1 succeed and the one at 2 is refused.
    if (m_nFillPos + 1 >= m_nModCount)
        return XR_INVALID_PARAM;
    XCHAR* pszCopy = newstr(pszName);
    if (pszCopy == nullptr)
        return XR_NO_MEMORY;
    // Advanced only once the copy exists, so a failed call leaves the list as it was. DLoad does
    // not move this position, hence an entry may already hold a name to release.
    ++m_nFillPos;
    deletestr(m_pEntries[m_nFillPos].pszName);
    m_pEntries[m_nFillPos].pszName = pszCopy;
    return XR_OK;
}

XSHORT DModList::AddModulesFromRegistry(GRegistry* pRegistry)
{
    XSHORT n = pRegistry->GetModuleCount();
    if (!AllocateMemory(n))
        return XR_NO_MEMORY;
    for (XSHORT m = 0; m < n; ++m) {
        const XCHAR* pszName = pRegistry->GetModuleName(m);
        if (pszName == nullptr)
            return XR_REGISTRY_INDEX;
        XSHORT r = AddModule(pszName);
        if (r != XR_OK)
            return r;
    }
    m_nBuiltInCount = pRegistry->GetBuiltInModuleCount();
    return XR_OK;
}

XSHORT DModList::LoadAndRegisterAllModules(GRegistry* pRegistry)
{
    if (m_nModCount == 0)
        return XR_OK;
    XSHORT nFirstFailure = XR_OK;
    bool bAnySuccess = false;
    bool bAnyFailure = false;
    // One registry lock around the whole list, whoever calls: class indexes move with
    // every module that joins.
    pRegistry->Lock();
    for (XSHORT i = 0; i < m_nModCount; ++i) {
        const XCHAR* pszName = m_pEntries[i].pszName;
        XSHORT r = pRegistry->LoadAndRegisterModule(pszName, pszName, 0);
        m_pEntries[i].nResult = r;
        // Codes down to -99 count as loaded. Results 0 and -108 give XR_FALSE, while -108 followed
        // by -100 gives -108, the first failure.
        if (r >= -99) {
            bAnySuccess = true;
        } else {
            if (!bAnyFailure)
                nFirstFailure = r;
            bAnyFailure = true;
        }
    }
    pRegistry->Unlock();
    if (!bAnyFailure)
        return XR_OK;
    return bAnySuccess ? XSHORT(XR_FALSE) : nFirstFailure;
}

XLONG DModList::DGetStreamSize(GMemStream*, XWORD wMask)
{
    // The two counts take 4 bytes; three entries with results only make 4 + 3 * 2 = 10. This has
    // to stay in step with what DSave writes.
    XLONG lSize = 4;
    for (XSHORT i = 0; i < m_nModCount; ++i) {
        if (wMask & DMODLIST_NAMES)
            lSize += GMemStream::GetShortStringSize(m_pEntries[i].pszName);
        if (wMask & DMODLIST_RESULTS)
            lSize += 2;
    }
    return lSize;
}

XLONG DModList::DSave(GMemStream* pStream, XWORD wMask)
{
    XLONG lBytes = pStream->WriteXS(&m_nModCount);
    lBytes += pStream->WriteXS(&m_nBuiltInCount);
    for (XSHORT i = 0; i < m_nModCount; ++i) {
        if (wMask & DMODLIST_NAMES)
            lBytes += pStream->WriteShortString(m_pEntries[i].pszName);
        if (wMask & DMODLIST_RESULTS)
            lBytes += pStream->WriteXS(&m_pEntries[i].nResult);
    }
    return pStream->Return(lBytes);
}

XLONG DModList::DLoad(GMemStream* pStream, XWORD wMask, XBYTE bAllocate)
{
    XSHORT nCount = 0;
    XSHORT nBuiltIn = 0;
    XLONG lBytes = pStream->ReadXS(&nCount);
    lBytes += pStream->ReadXS(&nBuiltIn);
    if (XIsError(pStream->GetErrorCode()) || lBytes != 4)
        return 0;
    // A count from outside: bounded before anything is allocated or indexed.
    if (nCount < 0 || nCount > MAX_ENTRIES) {
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return 0;
    }
    if (bAllocate) {
        // Without bAllocate the entries held are updated in place, so a results-only reply keeps
        // the names already there; entries beyond the count read stay unchanged.
        if (!AllocateMemory(nCount))
            return 0;
    } else if (nCount > m_nModCount) {
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return 0;
    }
    m_nBuiltInCount = nBuiltIn;
    for (XSHORT i = 0; i < nCount; ++i) {
        if (wMask & DMODLIST_NAMES) {
            // A name that holds a NUL stays none, so that it loads nothing (-108) instead of
            // the module named by its first part.
            XCHAR* pszName = nullptr;
            bool bNul = false;
            lBytes += pStream->ReadShortName(&pszName, &bNul);
            if (XIsError(pStream->GetErrorCode())) {
                deletestr(pszName);
                return 0;
            }
            // The old name is released only after the new one was read without error. A later
            // failure returns 0 but leaves the entries read so far replaced.
            deletestr(m_pEntries[i].pszName);
            m_pEntries[i].pszName = pszName;
        }
        if (wMask & DMODLIST_RESULTS) {
            XLONG n = pStream->ReadXS(&m_pEntries[i].nResult);
            if (n != 2 || XIsError(pStream->GetErrorCode()))
                return 0;
            lBytes += n;
        }
    }
    return lBytes;
}
