// Class table, used-class table and lock of the class registry.
#include "registry/GRegistry.h"

#include <cstring>

#include "platform/XPrint.h"
#include "platform/XResult.h"

// Keeps the registered classes in one array sorted by the byte image of their identifiers, so
// lookup by identifier is a binary search, while a registration can move later classes to higher
// indices. A class goes to the module registered last, so a module has to be registered before its
// classes. Creating an object marks its class as used; MakeUsedIndices then numbers the marked
// classes for a stream. The used word of a class and its entry in m_UsedClasses point at each
// other, and a reference is given out only when both agree.
GRegistry g_Registry;

namespace {

// Big-endian byte image of a class identifier: the order in which identifiers sort and
// the form they take in streams.
void ClsidImage(const _XCLSID* p, XBYTE out[16])
{
    // Shifting makes the image independent of the host's byte order: Data1 0x34E2C3A0 becomes 34
    // E2 C3 A0 on any machine.
    out[0] = XBYTE(p->Data1 >> 24);
    out[1] = XBYTE(p->Data1 >> 16);
    out[2] = XBYTE(p->Data1 >> 8);
    out[3] = XBYTE(p->Data1);
    out[4] = XBYTE(p->Data2 >> 8);
    out[5] = XBYTE(p->Data2);
    out[6] = XBYTE(p->Data3 >> 8);
    out[7] = XBYTE(p->Data3);
    std::memcpy(out + 8, p->Data4, 8);
}

// A null name equals nothing, not even another null. The loop stops at the first difference or at
// the end of a, so "AB" against "ABC" ends by comparing 0 with 'C' and fails.
bool SameText(const XCHAR* a, const XCHAR* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

}  // namespace

int CompareXClsid(const _XCLSID* pA, const _XCLSID* pB)
{
    XBYTE a[16], b[16];
    ClsidImage(pA, a);
    ClsidImage(pB, b);
    return std::memcmp(a, b, 16);
}

XBOOL IsEqualXClsid(const _XCLSID* pA, const _XCLSID* pB)
{
    // Equality does not depend on byte order, so the structures are compared directly; their
    // asserted size of 16 leaves no room for padding.
    return std::memcmp(pA, pB, sizeof(_XCLSID)) == 0;
}

XBOOL InitGObject(GRegistry*)
{
    return true;
}

// Defined here so that the virtual table and type information of GObject live in the
// runtime library only, not in every plug-in.
GObject::~GObject() {}

const _XCLSID* GObject::GetClassClsid(GRegistry* pRegistry)
{
    // The lock spans both lookups, so no registration made under it can shift the class between
    // finding its index and using it. An unregistered class yields -200, which the range check
    // turns into null.
    pRegistry->Lock();
    const _XCLSID* p = pRegistry->GetClassClsid(FindClass(pRegistry));
    pRegistry->Unlock();
    return p;
}

GRegistry::GRegistry()
    : m_Lock(0),
      m_nLockDepth(0),
      m_nClassCount(0),
      m_nModuleCount(0),
      m_nBuiltInModuleCount(-1),
      m_nUsedCount(0)
{
    std::memset(static_cast<void*>(m_Classes), 0, sizeof(m_Classes));
    std::memset(static_cast<void*>(m_Modules), 0, sizeof(m_Modules));
    // Unused entries hold -1 because 0 is a valid class index.
    for (XSHORT& u : m_UsedClasses)
        u = -1;
}

GRegistry::~GRegistry()
{
    Lock();
    while (m_nModuleCount > 0)
        UnregisterModule(XSHORT(m_nModuleCount - 1));
    Unlock();
}

void GRegistry::Lock()
{
    m_Lock.Take(OS_INFINITE);
    // The depth changes only while the mutex is held; it is atomic because IsLocked reads it
    // without the mutex. After two nested Lock calls it is 2, and one Unlock leaves 1, still
    // locked.
    m_nLockDepth.fetch_add(1, std::memory_order_relaxed);
}

void GRegistry::Unlock()
{
    m_nLockDepth.fetch_sub(1, std::memory_order_relaxed);
    m_Lock.Give();
}

bool GRegistry::FindClassClsidIndex(const _XCLSID* pClsid, XSHORT* pIndex)
{
    if (m_nClassCount == 0) {
        *pIndex = 0;
        return false;
    }
    int c = CompareXClsid(&m_Classes[0].ClassID, pClsid);
    if (c >= 0) {
        *pIndex = 0;
        return c == 0;
    }
    c = CompareXClsid(pClsid, &m_Classes[m_nClassCount - 1].ClassID);
    if (c >= 0) {
        *pIndex = XSHORT(c == 0 ? m_nClassCount - 1 : m_nClassCount);
        return c == 0;
    }
    int lo = 0;
    int hi = m_nClassCount - 1;
    // The end checks left first < key < last, so the entry at hi is greater than the key
    // throughout. For A0, A5, B0, C0 and key A8: mid 1 is smaller, lo becomes 2; mid 2 is greater,
    // hi becomes 2; A8 belongs at 2.
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        c = CompareXClsid(&m_Classes[mid].ClassID, pClsid);
        if (c == 0) {
            *pIndex = XSHORT(mid);
            return true;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    *pIndex = XSHORT(lo);
    return false;
}

XSHORT GRegistry::RegisterClassW(const _XCR* pRecord)
{
    if (m_nClassCount >= MAX_CLASSES)
        return XR_REGISTRY_FULL;
    XSHORT nPos;
    if (FindClassClsidIndex(&pRecord->ClassID, &nPos)) {
        XDPRINT(0x10, u"RegisterClass: GUID of class \"%s\" already used!\n", pRecord->pszName);
        return XR_CLASS_REGISTERED;
    }
    // Moves from the top down, so that no entry is overwritten before it has been copied.
    for (XSHORT i = m_nClassCount; i > nPos; --i)
        m_Classes[i] = m_Classes[i - 1];
    m_Classes[nPos] = *pRecord;
    // Before the first module is registered this gives -1, which marks a class without a module.
    m_Classes[nPos].nModuleIndex = XSHORT(m_nModuleCount - 1);
    m_Classes[nPos].wUsed = 0;
    ++m_nClassCount;
    // Entries of the used-class table follow the classes that moved up, so a table
    // built before a module joined keeps naming the same classes.
    for (XSHORT u = 0; u < m_nUsedCount; ++u)
        if (m_UsedClasses[u] >= nPos)
            ++m_UsedClasses[u];
    return nPos;
}

XSHORT GRegistry::FindClassByClsid(const _XCLSID* pClsid)
{
    XSHORT nPos;
    if (pClsid == nullptr || !FindClassClsidIndex(pClsid, &nPos))
        return XR_CLASS_NOT_REGISTERED;
    return nPos;
}

XSHORT GRegistry::FindClassByName(const XCHAR* pszName)
{
    for (XSHORT i = 0; i < m_nClassCount; ++i)
        if (SameText(m_Classes[i].pszName, pszName))
            return i;
    return XR_CLASS_NOT_REGISTERED;
}

const XCHAR* GRegistry::GetClassNameW(XSHORT i)
{
    return (i >= 0 && i < m_nClassCount) ? m_Classes[i].pszName : nullptr;
}

// The pointer leads into the class table itself, and a registration that shifts entries puts
// another identifier behind it, so hold the lock while using it.
const _XCLSID* GRegistry::GetClassClsid(XSHORT i)
{
    return (i >= 0 && i < m_nClassCount) ? &m_Classes[i].ClassID : nullptr;
}

XSHORT GRegistry::GetClassModuleIndex(XSHORT i)
{
    return (i >= 0 && i < m_nClassCount) ? m_Classes[i].nModuleIndex : XSHORT(XR_REGISTRY_INDEX);
}

// The mark alone proves nothing: NewInstance sets bit 15 and leaves the index bits as they were. A
// word of 0x8000 reads as entry 0, which may belong to another class, so the entry must also name
// class i. The caller checks the range of i.
bool GRegistry::IsInUsedTable(XSHORT i) const
{
    XWORD w = m_Classes[i].wUsed;
    if ((w & XCR_USED) == 0)
        return false;
    XSHORT u = XSHORT(w & 0x7FFF);
    return u < m_nUsedCount && m_UsedClasses[u] == i;
}

XSHORT GRegistry::GetClassUsedIndex(XSHORT i)
{
    if (i < 0 || i >= m_nClassCount)
        return XR_REGISTRY_INDEX;
    // A class marked by NewInstance but not numbered for the stream being written has
    // no valid reference; answering its stale bits would name another class.
    if (!IsInUsedTable(i))
        return XR_CLASS_NOT_REGISTERED;
    return XSHORT(m_Classes[i].wUsed & 0x7FFF);
}

XBOOL GRegistry::IsClassUsed(XSHORT i)
{
    return i >= 0 && i < m_nClassCount && (m_Classes[i].wUsed & XCR_USED) != 0;
}

XSHORT GRegistry::GetFirstClass(XSHORT m)
{
    if (m < 0 || m >= m_nModuleCount)
        return XR_INVALID_PARAM;
    for (XSHORT i = 0; i < m_nClassCount; ++i)
        if (m_Classes[i].nModuleIndex == m)
            return i;
    return XR_NO_MORE_ITEMS;
}

XSHORT GRegistry::GetNextClass(XSHORT i)
{
    if (i < 0 || i >= m_nClassCount)
        return XR_INVALID_PARAM;
    XSHORT m = m_Classes[i].nModuleIndex;
    if (m < 0 || m >= m_nModuleCount)
        return XR_INVALID_PARAM;
    for (XSHORT j = XSHORT(i + 1); j < m_nClassCount; ++j)
        if (m_Classes[j].nModuleIndex == m)
            return j;
    return XR_NO_MORE_ITEMS;
}

GObject* GRegistry::NewInstance(XSHORT i)
{
    if (i < 0 || i >= m_nClassCount)
        return nullptr;
    // Set before the factory runs, so the class stays marked even when no object results.
    m_Classes[i].wUsed |= XCR_USED;
    PFN_NEWINSTANCE pfn = m_Classes[i].pNewInstance;
    return pfn != nullptr ? pfn() : nullptr;
}

GObject* GRegistry::NewInstance(const _XCLSID* pClsid)
{
    return NewInstance(FindClassByClsid(pClsid));
}

GObject* GRegistry::NewInstance(const XCHAR* pszName)
{
    return NewInstance(FindClassByName(pszName));
}

void GRegistry::ClearUsedFlags(XBYTE withSystem)
{
    m_nUsedCount = 0;
    for (XSHORT& u : m_UsedClasses)
        u = -1;
    for (XSHORT i = 0; i < m_nClassCount; ++i) {
        if (withSystem && m_Classes[i].nModuleIndex == 0) {
            m_Classes[i].wUsed = XCR_USED;
            // Replaces the bare mark with a numbered one: if module 0 owns classes 2 and 5, their
            // words become 0x8000 and 0x8001.
            AddUsedObject(&m_Classes[i].ClassID);
        } else {
            m_Classes[i].wUsed = 0;
        }
    }
}

XBOOL GRegistry::AddUsedObject(const _XCLSID* pClsid)
{
    XSHORT i = FindClassByClsid(pClsid);
    if (i < 0)
        return false;
    if (IsInUsedTable(i))
        return true;
    // The table holds at most one entry per class, so it never outgrows the class table.
    XSHORT u = m_nUsedCount;
    m_UsedClasses[u] = i;
    m_Classes[i].wUsed = XWORD(u | XCR_USED);
    ++m_nUsedCount;
    return true;
}

void GRegistry::MakeUsedIndices()
{
    // With the table emptied first, old index bits fail IsInUsedTable, and each marked class is
    // entered anew.
    m_nUsedCount = 0;
    for (XSHORT& u : m_UsedClasses)
        u = -1;
    for (XSHORT i = 0; i < m_nClassCount; ++i)
        if (m_Classes[i].wUsed & XCR_USED)
            AddUsedObject(&m_Classes[i].ClassID);
}

XSHORT GRegistry::GetUsedObjectIndex(XSHORT u)
{
    if (u < 0 || u >= m_nUsedCount)
        return XR_REGISTRY_INDEX;
    return m_UsedClasses[u];
}

const _XCLSID* GRegistry::GetUsedObjectClsid(XSHORT u)
{
    if (u < 0 || u >= m_nUsedCount)
        return nullptr;
    return GetClassClsid(m_UsedClasses[u]);
}
