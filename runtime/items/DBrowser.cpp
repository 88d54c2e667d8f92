// The browser: symbol paths, identifiers, item pointers, item names and item locks.
#include "items/DBrowser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "blocks/XBlock.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "executive/XLevel.h"
#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "items/DArcItems.h"
#include "items/DFoundSymbols.h"
#include "platform/OSSync.h"
#include "platform/XResult.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

using View = std::u16string_view;

// Compares a terminated name with a counted piece of a path, so path steps need no copying. A null
// name equals only an empty piece. After the loop the name must end as well, so "Pump1" does not
// match the step "Pump".
bool NameIs(const XCHAR* pszName, View v)
{
    if (pszName == nullptr)
        return v.empty();
    for (size_t i = 0; i < v.size(); ++i) {
        if (pszName[i] != v[i])  // also stops at the terminator of a shorter name
            return false;
    }
    return pszName[v.size()] == 0;
}

bool IsSeq(XBlock* b) { return b != nullptr && (b->GetClassFlags() & XCF_SEQUENCE) != 0; }

// The flag test comes before the cast, so a null pointer or a plain block gives null without a
// dynamic_cast. Callers use the result both as the test for a sequence and as the typed pointer.
XSequence* AsSeq(XBlock* b) { return IsSeq(b) ? dynamic_cast<XSequence*>(b) : nullptr; }

// Kind of a block found in a task path.
XSHORT KindOfBlock(XBlock* b)
{
    // The order goes from special to general: a block that carries a task flag together with the
    // sequence flag must be reported as a task, because FindInTask stores block index -1 for
    // tasks.
    const XWORD f = b->GetClassFlags();
    if (f & XCF_QUICK_TASK)
        return DIK_QTASK;
    if (f & XCF_LEVEL_TASK)
        return DIK_TASK;
    if (f & XCF_SEQUENCE)
        return DIK_SEQ;
    return DIK_BLOCK;
}

// Counts of the pins a holder shows in paths: a sequence its own inputs and outputs only.
void PinCounts(XBlock* pHolder, XSHORT* pnIn, XSHORT* pnOut, XSHORT* pnStat, XSHORT* pnArr)
{
    // States and arrays count as 0 for a sequence, so neither a search by name nor a lookup by
    // identifier can reach one there. For a sequence the input and output indexes run over the
    // extra pins.
    if (XSequence* s = AsSeq(pHolder)) {
        *pnIn = s->GetExtraInCount();
        *pnOut = s->GetExtraOutCount();
        *pnStat = 0;
        *pnArr = 0;
    } else {
        *pnIn = pHolder->GetInCount();
        *pnOut = pHolder->GetOutCount();
        *pnStat = pHolder->GetStatCount();
        *pnArr = pHolder->GetArrCount();
    }
}

// An integer as "%i" reads it (sign, 0x hexadecimal, leading 0 octal) from [p, end): the
// position after it, or null when there is no number or it leaves the 32-bit range.
const XCHAR* ParseIndex(const XCHAR* p, const XCHAR* end, XLONG* pl)
{
    while (p < end && (*p == u' ' || *p == u'\t'))
        ++p;
    bool bNeg = false;
    if (p < end && (*p == u'+' || *p == u'-')) {
        bNeg = *p == u'-';
        ++p;
    }
    int base = 10;
    if (p + 1 < end && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
        base = 16;
        p += 2;
    } else if (p < end && p[0] == u'0') {
        // The leading 0 is not skipped, so it still counts as a digit and a plain "0" reads as 0.
        // Examples: "017" gives 15, "0x1F" gives 31, and "0x" with nothing after it fails.
        base = 8;
    }
    int64_t v = 0;
    const XCHAR* start = p;
    for (; p < end; ++p) {
        int d = -1;
        if (*p >= u'0' && *p <= u'9')
            d = *p - u'0';
        else if (*p >= u'a' && *p <= u'f')
            d = *p - u'a' + 10;
        else if (*p >= u'A' && *p <= u'F')
            d = *p - u'A' + 10;
        // A digit outside the base ends the number without an error. "08" therefore reads as 0 and
        // stops at the 8, and the array parser then refuses the text because it expects ".." or
        // "]" there.
        if (d < 0 || d >= base)
            break;
        v = v * base + d;
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // The limit lets 2147483648 through at this point because it is valid with a minus sign;
        // the positive case is refused after the sign is applied.
        if (v > 0x80000000LL)
            return nullptr;
    }
    if (p == start)
        return nullptr;
    v = bNeg ? -v : v;
    if (v > 0x7FFFFFFFLL)
        return nullptr;
    *pl = static_cast<XLONG>(v);
    return p;
}

// A level number as "%d" reads it (white space, sign, decimal digits; the rest ignored).
bool ParseLevel(View v, XLONG* pl)
{
    size_t i = 0;
    while (i < v.size() && (v[i] == u' ' || v[i] == u'\t' || v[i] == u'\n' || v[i] == u'\r'))
        ++i;
    bool bNeg = false;
    if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) {
        bNeg = v[i] == u'-';
        ++i;
    }
    int64_t n = 0;
    size_t nStart = i;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
        // Once the number reaches 2^31 further digits are consumed but no longer added, which
        // keeps the 64-bit value from overflowing. The result is then clamped, so "99999999999"
        // becomes 0x7FFFFFFF and a huge negative number -0x7FFFFFFF.
        if (n < 0x80000000LL)
            n = n * 10 + (v[i] - u'0');
    }
    // Without a single digit there is no number, and the caller reports an invalid parameter. A
    // number that was read but names no existing level gives a range error instead.
    if (i == nStart)
        return false;
    n = bNeg ? -n : n;
    *pl = n > 0x7FFFFFFFLL ? 0x7FFFFFFF : (n < -0x7FFFFFFFLL ? -0x7FFFFFFF : static_cast<XLONG>(n));
    return true;
}

// The task a task word names (0-255 level task, 256-511 driver task, 512 quick task) and the
// code when there is none.
XSequence* TaskOf(XExecutive* pExec, XWORD wIndex, XSHORT* pnErr)
{
    // The error code is stored before each lookup, so it is already in place if the lookup gives
    // null. A missing quick task reads as "not found", other task words as out of range. The code
    // means nothing when a task is returned.
    if (wIndex == DItemID::wQTaskIndex) {
        *pnErr = XR_SYMBOL_NOT_FOUND;
        return pExec->GetQuickTask();
    }
    *pnErr = XR_RANGE_CHECK;
    if (wIndex >= DItemID::wIOTaskFirst && wIndex <= DItemID::wIOTaskLast) {
        const XSHORT d = DItemID::GetIOTaskDriver(wIndex);
        const XSHORT t = DItemID::GetIOTaskIndex(wIndex);
        if (d >= pExec->GetIODriverCount() || t >= pExec->GetIOTaskCount(d))
            return nullptr;
        return pExec->GetIOTask(d, t);
    }
    if (wIndex <= DItemID::wTaskLast)
        return pExec->GetTask(static_cast<XSHORT>(wIndex));
    return nullptr;
}

// Packs the two words of a special item into one value, task word above item word: task 0x0012 and
// item 0x8003 give 0x00128003. FindItemPtrsIn stores it in place of a data pointer, and GetObjSem
// shifts it right by 16 to get the task word back.
XLARGE ToData(XWORD wTask, XWORD wItem)
{
    return static_cast<XLARGE>((static_cast<XDWORD>(wTask) << 16) | wItem);
}

}  // namespace

// Children of the large sequences of one executive sorted by name, so that a path step among
// thousands of siblings is a binary search. Built on first use; names and children do not
// change while an executive exists, and the index is dropped when the browser is used with
// another executive (serial numbers are never reused).
struct DNameIndex {
    // The name is a view into the block's own text, not a copy, so an entry is valid only as long
    // as the executive that owns the block.
    struct Entry {
        View name;
        XSHORT nChild;  // position among the children
        XSHORT nFlat;   // flattened index in the task
    };
    static constexpr XSHORT kMinChildren = 32;
    // Serial number of the executive the map was built for. The keys are bare addresses, which a
    // later executive could use again, so FindExactIn compares this number and clears the map
    // before any lookup.
    XDWORD dwSerial = 0;
    std::unordered_map<const XSequence*, std::vector<Entry>> map;

    // The sorted children of a sequence (null when it has few children or memory ran out).
    const std::vector<Entry>* Get(XSequence* pSeq, XSHORT nSeqIndex)
    {
        // Short child lists are not indexed; null sends WalkChildren to its plain scan. The answer
        // is the same either way, so the threshold affects speed only.
        if (pSeq->GetBlkCount() < kMinChildren)
            return nullptr;
        // Both the vector and the map may throw when memory runs out. The exception ends here and
        // null is returned, so the search falls back to the scan instead of failing.
        try {
            auto it = map.find(pSeq);
            if (it != map.end())
                return &it->second;
            std::vector<Entry> v;
            v.reserve(static_cast<size_t>(pSeq->GetBlkCount()));
            // Flattened indexes count a sequence first and then everything inside it. In a task
            // (-1) with a block, a sequence holding 3 blocks and another block, the children get
            // 0, 1 and 5.
            XSHORT idx = nSeqIndex;
            for (XSHORT i = 0; i < pSeq->GetBlkCount(); ++i) {
                XBlock* c = pSeq->GetBlkAddr(i);
                // Advanced before the null test, because an empty child position still takes up an
                // index. Skipping it would shift the index of each later sibling.
                ++idx;
                if (c == nullptr)
                    continue;
                const XCHAR* n = c->GetBlockName();
                v.push_back(Entry{n != nullptr ? View(n) : View(), i, idx});
                if (XSequence* cs = AsSeq(c))
                    idx = static_cast<XSHORT>(idx + cs->GetSubTreeBlkCount());
            }
            // The sort must be stable: children with equal names keep their order, so the indexed
            // search tries them in the same order as the plain scan and finds the same block.
            std::stable_sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
            // The returned pointer stays valid while other sequences are added, since
            // unordered_map does not move its elements when it grows. WalkChildren relies on this:
            // it is still looping over one vector when its recursion builds others.
            return &map.emplace(pSeq, std::move(v)).first->second;
        } catch (...) {
            return nullptr;
        }
    }
};

// Frees the four strings the record owns and nulls each pointer, so none is left pointing at freed
// memory. The other fields of the record are not touched.
void DClearIODrvCfg(_RGDC* pCfg)
{
    for (XCHAR** pp : {&pCfg->pszModule, &pCfg->pszName1, &pCfg->pszPrefix, &pCfg->pszName3}) {
        deletestr(*pp);
        *pp = nullptr;
    }
}

// ---- Executive guard --------------------------------------------------------------------

bool DExecGuard::Take(bool bAlt)
{
    // Only the alternate executive needs the lock; for the active one this succeeds without taking
    // anything. A guard that already holds the lock does not take it a second time, which keeps
    // one Take matched by one unlock.
    if (!bAlt || m_bHeld)
        return true;
    m_bHeld = TryLockExecs(DITEM_LOCK_TIMEOUT) != 0;
    return m_bHeld;
}

// Unlocks only what this guard took and clears the flag, so a second call does nothing and a guard
// used for the active executive never unlocks.
void DExecGuard::Release()
{
    if (m_bHeld) {
        UnlockExecs();
        m_bHeld = false;
    }
}

// ---- Construction -----------------------------------------------------------------------

DBrowser::DBrowser(XSHORT n)
    : m_pFound(nullptr), m_pBufStart(nullptr), m_pBufCur(nullptr), m_pBufEnd(nullptr), m_pHeldLock(nullptr),
      m_pIndex(new (std::nothrow) DNameIndex())
{
    // With n of 0 or less, or when the allocation fails, all three buffer pointers stay null and
    // no error is reported. Code using the buffer has to test m_pBufStart.
    if (n > 0) {
        m_pBufStart = allocstr(n);
        if (m_pBufStart != nullptr) {
            m_pBufStart[0] = 0;
            m_pBufCur = m_pBufStart;
            m_pBufEnd = m_pBufStart + n;
        }
    }
}

DBrowser::~DBrowser()
{
    // A lock still held from TakeObjSem is given back first; otherwise the task, driver or level
    // it belongs to would stay locked after the browser is gone.
    GiveObjSem();
    deletestr(m_pBufStart);
    delete m_pFound;
    delete m_pIndex;
}

// ---- FindExactSymbol --------------------------------------------------------------------

XSHORT DBrowser::FindExactSymbol(const XCHAR* pszPath, DItemID* pID, void** ppObject)
{
    *ppObject = nullptr;
    const bool bAlt = pszPath != nullptr && pszPath[0] == u'~';
    DExecGuard guard;
    XSHORT r;
    if (!guard.Take(bAlt)) {
        r = XR_TIMEOUT;
    } else {
        XExecutive* pExec = bAlt ? g_pAltExec : g_pActExec;
        // The working identifier starts with the alternate bit alone and with block, item and
        // array parts empty. The search fills it step by step, so nothing from the previous search
        // can remain in it.
        m_ID.Set(bAlt ? DIDT_ALTERNATE : 0, -1, 0xFFFF, DItemID::lArrNone, DItemID::lArrNone);
        r = pExec == nullptr ? static_cast<XSHORT>(XR_SYMBOL_NOT_FOUND) : FindExactIn(pExec, pszPath + (bAlt ? 1 : 0), ppObject);
    }
    // Codes below XR_NO_MEMORY are written into the identifier, so the caller's copy carries the
    // error and FindItemPtrs or FindItemName returns it later. XR_NO_MEMORY itself returns early
    // and leaves the caller's identifier unchanged.
    if (r < XR_NO_MEMORY) {
        *ppObject = nullptr;
        m_ID.SetError(r);
    } else if (r == XR_NO_MEMORY) {
        *ppObject = nullptr;
        return r;
    }
    *pID = m_ID;
    return r;
}

// The first character of the path selects the kind of object, and a path without a prefix is a
// task path. The method fills m_ID and the object pointer as it goes; FindExactSymbol clears the
// pointer again when the result is an error.
XSHORT DBrowser::FindExactIn(XExecutive* pExec, const XCHAR* pszPath, void** ppObject)
{
    if (pszPath == nullptr)
        return XR_SYMBOL_NOT_FOUND;
    // Without this the index could answer for blocks of an executive that no longer exists. The
    // index itself may be null when its allocation failed, and then the walks simply scan.
    if (m_pIndex != nullptr && m_pIndex->dwSerial != pExec->GetSerial()) {
        m_pIndex->map.clear();
        m_pIndex->dwSerial = pExec->GetSerial();
    }
    const View path(pszPath);
    // The first colon separates object and item: "T.S.B:y" gives the object "T.S.B" and the item
    // "y". Whether a colon was present is kept apart from the item text, because "T:" asks for an
    // item with an empty name while "T" asks for none.
    const size_t nColon = path.find(u':');
    const bool bHasItem = nColon != View::npos;
    const View obj = bHasItem ? path.substr(0, nColon) : path;
    const View item = bHasItem ? path.substr(nColon + 1) : View();
    // Also protects the switch below, which reads the first character of the object part.
    if (obj.empty())
        return XR_SYMBOL_NOT_FOUND;

    // Starts as a negative code, so the module and archive searches can tell after their loops
    // that no name matched.
    XSHORT nKind = XR_SYMBOL_NOT_FOUND;
    // Kept aside because each Set below replaces the whole task word; without merging this bit
    // back in, the identifier of an alternate object would point into the active executive.
    const XWORD wAlt = m_ID.GetAlternative();
    switch (obj[0]) {
    case u'$':
        m_ID.SetExecKindAndIndex();
        *ppObject = pExec;
        nKind = DIK_EXEC;
        break;
    case u'*': {
        const View name = obj.substr(1);
        for (XSHORT i = 0; i < pExec->GetModuleCount(); ++i) {
            if (NameIs(pExec->GetModuleName(i), name)) {
                m_ID.SetModuleKindAndIndex(i);
                *ppObject = const_cast<_XMRF*>(pExec->GetModule(i));
                nKind = DIK_MODULE;
                break;
            }
        }
        if (nKind < 0)
            return XR_SYMBOL_NOT_FOUND;
        break;
    }
    case u'&': {
        const View rest = obj.substr(1);
        const size_t nDot = rest.find(u'.');
        const View name = nDot == View::npos ? rest : rest.substr(0, nDot);
        // Declared outside the loop because its final value is the result: the matching driver, or
        // the driver count when no prefix matched.
        XSHORT d = 0;
        for (; d < pExec->GetIODriverCount(); ++d) {
            const _XIODP* p = pExec->GetIODriver(d);
            if (p != nullptr && NameIs(p->pszPrefix, name))
                break;
        }
        if (d >= pExec->GetIODriverCount())
            return XR_SYMBOL_NOT_FOUND;
        if (nDot != View::npos) {
            // A task path among the driver's tasks.
            const View taskPath = rest.substr(nDot + 1);
            for (XSHORT t = 0; t < pExec->GetIOTaskCount(d); ++t) {
                XSequence* pTask = pExec->GetIOTask(d, t);
                if (pTask == nullptr)
                    continue;
                // Set anew for each task tried, since FindInTask adds only block, kind and item
                // and relies on the task word being there already.
                m_ID.Set(static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_QTASK) | DItemID::SetIOTaskIndex(d, t)),
                         -1, 0xFFFF, DItemID::lArrNone, DItemID::lArrNone);
                const XSHORT r = FindInTask(pTask, taskPath.data(), taskPath.size(), item.data(), item.size(),
                                            bHasItem, ppObject);
                // "Not found" with a null object means this task does not hold the path, so the
                // next one is tried. With the object set, the block exists and only its item is
                // missing, so the search ends here rather than looking in another task.
                if (r != XR_SYMBOL_NOT_FOUND || *ppObject != nullptr)
                    return r;
            }
            return XR_SYMBOL_NOT_FOUND;
        }
        m_ID.SetIODrvKindAndIndex(d);
        *ppObject = pExec->GetIODriver(d);
        nKind = DIK_IODRV;
        break;
    }
    case u'@': {
        const View name = obj.substr(1);
        const XSHORT n = DArcCount(pExec);
        for (XSHORT i = 0; i < n; ++i) {
            if (NameIs(DArcName(pExec, i), name)) {
                m_ID.SetArchiveKindAndIndex(i);
                *ppObject = DArcRecord(pExec, i);
                nKind = DIK_ARCHIVE;
                break;
            }
        }
        if (nKind < 0)
            return XR_SYMBOL_NOT_FOUND;
        break;
    }
    case u'^': {
        XLONG l = 0;
        if (!ParseLevel(obj.substr(1), &l))
            return XR_INVALID_PARAM;
        if (l < 0 || l >= pExec->GetLevelCount())
            return XR_RANGE_CHECK;
        m_ID.SetLevelKindAndIndex(static_cast<XSHORT>(l));
        *ppObject = pExec->GetLevel(static_cast<XSHORT>(l));
        nKind = DIK_LEVEL;
        break;
    }
    default: {
        // Task path: the quick task first, then the level tasks in order.
        XQuickTask* q = pExec->GetQuickTask();
        if (q != nullptr) {
            m_ID.Set(static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_QTASK) | DItemID::wQTaskIndex), -1, 0xFFFF,
                     DItemID::lArrNone, DItemID::lArrNone);
            const XSHORT r = FindInTask(q, obj.data(), obj.size(), item.data(), item.size(), bHasItem, ppObject);
            // The same rule as for driver tasks: the first task that holds the object path decides
            // the result, even if the item is missing there. A path present in both the quick task
            // and a level task is therefore answered by the quick task.
            if (r != XR_SYMBOL_NOT_FOUND || *ppObject != nullptr)
                return r;
        }
        for (XSHORT t = 0; t < pExec->GetTaskCount(); ++t) {
            XSequence* pTask = pExec->GetTask(t);
            if (pTask == nullptr)
                continue;
            m_ID.Set(static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_TASK) | t), -1, 0xFFFF, DItemID::lArrNone,
                     DItemID::lArrNone);
            const XSHORT r = FindInTask(pTask, obj.data(), obj.size(), item.data(), item.size(), bHasItem, ppObject);
            if (r != XR_SYMBOL_NOT_FOUND || *ppObject != nullptr)
                return r;
        }
        return XR_SYMBOL_NOT_FOUND;
    }
    }

    // Executive, driver, level: a special item only; modules and archives have no items.
    if (bHasItem) {
        void* pObj = *ppObject;
        // The null holder skips the pin and array search, leaving only the table of special items.
        // On success the return value is the item's kind, while the object pointer still refers to
        // the executive, driver or level that has the item.
        const XSHORT r = FindPinOrSpecial(nullptr, nKind, item.data(), item.size(), ppObject);
        if (r < 0) {
            *ppObject = nullptr;
            return r;
        }
        *ppObject = pObj;
        return r;
    }
    return nKind;
}

namespace {

// Flattened index of child i of a sequence (nSeqIndex: the sequence's own index, -1 for a
// task): its place in the task's sub-tree table, or counted over the children before it when
// the table does not exist.
XSHORT ChildIndex(XSequence* pSeq, XSHORT nSeqIndex, XSHORT i, XBlock* c)
{
    XBlock** pp = pSeq->GetSubTreeBlkAddr();
    // The table is searched by address, not by name, so siblings with equal names still get their
    // own indexes. The position found is relative to this sequence's part of the table, hence the
    // added offset.
    if (pp != nullptr) {
        for (XSHORT k = 0; k < pSeq->GetSubTreeBlkCount(); ++k) {
            if (pp[k] == c)
                return static_cast<XSHORT>(pSeq->GetSubTreeBlkOffs() + k);
        }
    }
    // Counts as DNameIndex does, and the two must agree. With the sequence at 4 and i at 2, after
    // a plain block and a sequence holding 3 blocks, the count goes 5, 6, 9 and the child gets 10.
    XSHORT idx = nSeqIndex;
    for (XSHORT k = 0; k < i; ++k) {
        ++idx;
        if (XSequence* cs = AsSeq(pSeq->GetBlkAddr(k)))
            idx = static_cast<XSHORT>(idx + cs->GetSubTreeBlkCount());
    }
    return static_cast<XSHORT>(idx + 1);
}

// Walks the dotted path [p, end) among the children of a sequence (flattened index nIndex;
// -1 for a task): the block it names with its index, or null. A name is followed into a
// child only when the child is a sequence; siblings of the same name are tried in order.
XBlock* WalkChildren(DNameIndex* pIndex, XSequence* pSeq, XSHORT nIndex, const XCHAR* p, const XCHAR* end,
                     XSHORT* pnFound)
{
    const XCHAR* dot = p;
    while (dot < end && *dot != u'.')
        ++dot;
    const View name(p, static_cast<size_t>(dot - p));
    if (const std::vector<DNameIndex::Entry>* pv = pIndex != nullptr ? pIndex->Get(pSeq, nIndex) : nullptr) {
        // The comparison looks at names only, so the zeros in the search key do not matter. The
        // range holds all children with that name, in their original order.
        auto range = std::equal_range(pv->begin(), pv->end(), DNameIndex::Entry{name, 0, 0},
                                      [](const DNameIndex::Entry& a, const DNameIndex::Entry& b) { return a.name < b.name; });
        for (auto it = range.first; it != range.second; ++it) {
            XBlock* c = pSeq->GetBlkAddr(it->nChild);
            if (dot == end) {
                *pnFound = it->nFlat;
                return c;
            }
            // A sibling whose inside does not hold the rest of the path is not the end of the
            // search; the loop goes on to the next one of the same name. The same applies to the
            // plain scan below.
            if (XSequence* cs = AsSeq(c)) {
                if (XBlock* r = WalkChildren(pIndex, cs, it->nFlat, dot + 1, end, pnFound))
                    return r;
            }
        }
        // The index has an entry for each non-null child, so nothing found here means nothing to
        // find and the scan is not needed.
        return nullptr;
    }
    for (XSHORT i = 0; i < pSeq->GetBlkCount(); ++i) {
        XBlock* c = pSeq->GetBlkAddr(i);
        if (c == nullptr || !NameIs(c->GetBlockName(), name))
            continue;
        // Worked out only for a child whose name matches, because ChildIndex may have to go
        // through the whole sub-tree table.
        const XSHORT idx = ChildIndex(pSeq, nIndex, i, c);
        if (dot == end) {
            *pnFound = idx;
            return c;
        }
        if (XSequence* cs = AsSeq(c)) {
            if (XBlock* r = WalkChildren(pIndex, cs, idx, dot + 1, end, pnFound))
                return r;
        }
    }
    return nullptr;
}

// Walks a dotted path from a task: the block it names with its flattened index (-1 for the
// task itself), or null.
XBlock* WalkPath(DNameIndex* pIndex, XSequence* pTask, const XCHAR* p, const XCHAR* end, XSHORT* pnFound)
{
    const XCHAR* dot = p;
    while (dot < end && *dot != u'.')
        ++dot;
    // The first step has to be the task's own name. A path of one step therefore names the task
    // itself, reported with index -1, and only longer paths go on to its children.
    if (!NameIs(pTask->GetBlockName(), View(p, static_cast<size_t>(dot - p))))
        return nullptr;
    if (dot == end) {
        *pnFound = -1;
        return pTask;
    }
    return WalkChildren(pIndex, pTask, -1, dot + 1, end, pnFound);
}

}  // namespace

XSHORT DBrowser::FindInTask(XSequence* pTask, const XCHAR* pObj, size_t nObj, const XCHAR* pItem, size_t nItem,
                            bool bHasItem, void** ppObject)
{
    XSHORT nIndex = -1;
    XBlock* b = WalkPath(m_pIndex, pTask, pObj, pObj + nObj, &nIndex);
    if (b == nullptr)
        return XR_SYMBOL_NOT_FOUND;
    const XSHORT nKind = KindOfBlock(b);
    // A task is addressed by its task word alone, so its block part is -1. The caller has already
    // set the task kind; only a sequence or block inside the task replaces it.
    m_ID.SetBlockID((nKind == DIK_TASK || nKind == DIK_QTASK) ? XSHORT(-1) : nIndex);
    if (nKind == DIK_SEQ || nKind == DIK_BLOCK)
        m_ID.SetKind(nKind);
    *ppObject = b;
    if (!bHasItem)
        return nKind;
    // The pin's type word (and an array's extent) is read under the task's lock: the running
    // task rewrites it (its quality) on every run.
    XSequence* pOwner = pTask->GetOwnerTask() != nullptr ? pTask->GetOwnerTask() : pTask;
    // A timeout is returned with the object already set, which also keeps the caller from trying
    // further tasks.
    if (!pOwner->GetRunLock().Take(DITEM_LOCK_TIMEOUT))
        return XR_TIMEOUT;
    // The result is kept in a variable so that the lock is given back on one path, whatever the
    // search returns. The lock covers the search only; reading the value later through the
    // returned pointer needs a lock of its own.
    const XSHORT r = FindPinOrSpecial(b, nKind, pItem, nItem, ppObject);
    pOwner->GetRunLock().Give();
    return r;
}

// Searches the item name on a holder (a task, sequence or block; null for the executive, a
// driver or a level, which have special items only) and completes the working identifier.
XSHORT DBrowser::FindPinOrSpecial(XBlock* pHolder, XSHORT nObjKind, const XCHAR* pItem, size_t nItem,
                                  void** ppObject)
{
    const View item(pItem, nItem);
    if (pHolder != nullptr) {
        XSHORT nIn = 0, nOut = 0, nStat = 0, nArr = 0;
        PinCounts(pHolder, &nIn, &nOut, &nStat, &nArr);
        XSequence* pSeq = AsSeq(pHolder);
        XSHORT nKind = -1;
        XSHORT nPin = -1;
        // Inputs are searched first, then outputs, then states, and each loop stops as soon as a
        // kind is set. An input therefore hides an output or state of the same name.
        for (XSHORT i = 0; i < nIn && nKind < 0; ++i) {
            if (NameIs(pSeq != nullptr ? pSeq->GetExtraInName(i) : pHolder->GetInName(i), item)) {
                nKind = DIK_INPUT;
                nPin = i;
            }
        }
        for (XSHORT i = 0; i < nOut && nKind < 0; ++i) {
            if (NameIs(pSeq != nullptr ? pSeq->GetExtraOutName(i) : pHolder->GetOutName(i), item)) {
                nKind = DIK_OUTPUT;
                nPin = i;
            }
        }
        for (XSHORT i = 0; i < nStat && nKind < 0; ++i) {
            if (NameIs(pHolder->GetStatName(i), item)) {
                nKind = DIK_STATE;
                nPin = i;
            }
        }
        if (nKind > 0) {
            // The index shares one word with the type bits; a larger index would run into them and
            // make the identifier name another pin or type.
            if (nPin > static_cast<XSHORT>(DItemID::wItemIndexMax))
                return XR_RANGE_CHECK;
            const _XAV* pv = nKind == DIK_INPUT    ? &pHolder->GetInAddr(nPin)->xav
                             : nKind == DIK_OUTPUT ? pHolder->GetOutAddr(nPin)
                                                   : pHolder->GetStatAddr(nPin);
            m_ID.SetKind(nKind);
            // The type is stored along with the index so that FindItemPtrsIn can later refuse an
            // identifier whose pin no longer has that type.
            m_ID.SetItemID(static_cast<XWORD>((pv->avi & DIDI_TYPE_MASK) | nPin));
            *ppObject = nKind == DIK_INPUT    ? static_cast<void*>(pHolder->GetInAddr(nPin))
                        : nKind == DIK_OUTPUT ? static_cast<void*>(pHolder->GetOutAddr(nPin))
                                              : static_cast<void*>(pHolder->GetStatAddr(nPin));
            DItemPtrs ptrs(nullptr, nullptr, pHolder, *ppObject);
            m_ID.SetResetReadWrite(IsItemWritable(&ptrs, nKind, m_ID.GetItemID()));
            return nKind;
        }
        // Arrays: the given name up to "[" is a prefix of the array's name.
        const size_t nBracket = item.find(u'[');
        // Both "Dat" and "Dat[3]" find an array called "Data". When several arrays begin with the
        // given text, the one with the lowest index is taken.
        const View given = nBracket == View::npos ? item : item.substr(0, nBracket);
        for (XSHORT i = 0; i < nArr; ++i) {
            const XCHAR* a = pHolder->GetArrName(i);
            if (a == nullptr || xstrlen(a) < static_cast<XLONG>(given.size()) ||
                View(a, given.size()) != given)
                continue;
            if (i > static_cast<XSHORT>(DIDI_ARR_INDEX_MASK))
                return XR_RANGE_CHECK;
            _XABV* pArr = pHolder->GetArrAddr(i);
            m_ID.SetKind(DIK_ARRAY);
            m_ID.SetItemID(static_cast<XWORD>((pArr->avi & DIDI_TYPE_MASK) | i));
            // Accepts "[5]" for an element and "[2..7]" for a range. ParseIndex stops at the first
            // dot because it is no digit. A missing number or closing bracket fails the whole
            // search.
            if (nBracket != View::npos) {
                const XCHAR* p = item.data() + nBracket + 1;
                const XCHAR* end = item.data() + item.size();
                XLONG l1 = 0, l2 = 0;
                p = ParseIndex(p, end, &l1);
                if (p == nullptr)
                    return XR_SYMBOL_NOT_FOUND;
                bool bSub = false;
                if (p + 1 < end && p[0] == u'.' && p[1] == u'.') {
                    p = ParseIndex(p + 2, end, &l2);
                    if (p == nullptr)
                        return XR_SYMBOL_NOT_FOUND;
                    bSub = true;
                }
                if (p >= end || *p != u']')
                    return XR_SYMBOL_NOT_FOUND;
                // Indexes are stored only if XArrCheckIndex accepts them, and a range needs both
                // ends accepted. Otherwise the identifier keeps naming the whole array.
                if (XArrCheckIndex(pArr, l1) == 0 && (!bSub || XArrCheckIndex(pArr, l2) == 0)) {
                    if (bSub)
                        m_ID.SetArrSubArray(l1, l2);
                    else
                        m_ID.SetArrElement(l1);
                }
            }
            *ppObject = pArr;
            DItemPtrs ptrs(nullptr, nullptr, pHolder, pArr);
            m_ID.SetResetReadWrite(IsItemWritable(&ptrs, DIK_ARRAY, m_ID.GetItemID()));
            return DIK_ARRAY;
        }
    }
    // Special items allowed for the object's kind.
    for (XSHORT s = 0; s < DItemID::s_SpecDescrCount; ++s) {
        // Reached only when no pin or array matched, so a pin hides a special item of the same
        // name. The kind test comes first because the same table serves all kinds of object.
        if (!DItemID::IsSpecItemInKind(s, nObjKind) || !NameIs(DItemID::GetSpecItemName(s), item))
            continue;
        m_ID.SetKind(DIK_SPECIAL);
        m_ID.SetItemID(static_cast<XWORD>(DItemID::GetSpecItemType(s) | s));
        // Write access of a special item comes from its table entry, not from IsItemWritable,
        // which knows only pins and arrays.
        m_ID.SetResetReadWrite((DItemID::GetSpecItemFlags(s) & DIDT_READWRITE) != 0);
        return DIK_SPECIAL;
    }
    return XR_SYMBOL_NOT_FOUND;
}

// ---- Read/write rule and pointer checks --------------------------------------------------

bool DBrowser::IsItemWritable(const DItemPtrs* pPtrs, XSHORT nKind, XWORD wItem)
{
    XBlock* pHolder = pPtrs->GetBlock();
    if (pHolder == nullptr)
        return false;
    // Arrays use a different index mask from the other pins, so the kind has to be known before
    // the item word is split.
    const XSHORT i = static_cast<XSHORT>(nKind == DIK_ARRAY ? (wItem & DIDI_ARR_INDEX_MASK) : (wItem & DIDI_INDEX_MASK));
    switch (nKind) {
    case DIK_INPUT: {
        _XII d;
        // If the initial description cannot be read, the input counts as not writable. Note the
        // opposite sense of the flags: for an input the set bit forbids writing, for a state below
        // the set bit allows it.
        return pHolder->GetInitInVar(i, &d) && (d.Cfg.wFlags & 0x1000) == 0;
    }
    case DIK_OUTPUT:
        // An output can be written only on a sequence; on any other block the answer is no,
        // whatever its configuration.
        return IsSeq(pHolder);
    case DIK_STATE: {
        _XSI d;
        return pHolder->GetInitStatVar(i, &d) && (d.Cfg.wFlags & 0x0100) != 0;
    }
    case DIK_ARRAY: {
        const _XABV* pArr = static_cast<const _XABV*>(pPtrs->GetData());
        return pArr != nullptr && (pArr->wFlags & XAF_READ_ONLY) == 0;
    }
    default:
        return false;
    }
}

XSHORT DBrowser::CheckItemPtrs(const DItemPtrs* pPtrs)
{
    if (pPtrs->GetExecutive() == nullptr)
        return XR_INVALID_PARAM;
    // Pointers into the active executive pass without a further check; the comparison below is for
    // the alternate one only.
    if (!pPtrs->IsAlternative())
        return XR_OK;
    XExecutive* pAlt = g_pAltExec;
    // The address alone is not enough, since a new alternate executive may be placed where the old
    // one was. The serial number recorded by FindItemPtrs tells the two apart.
    if (pAlt == nullptr || pAlt != pPtrs->GetExecutive() || pAlt->GetSerial() != pPtrs->GetExecSerial())
        return XR_SYMBOL_NOT_FOUND;
    return XR_OK;
}

// ---- FindItemPtrs -----------------------------------------------------------------------

XSHORT DBrowser::FindItemPtrs(const DItemID* pID, DItemPtrs* pPtrs)
{
    // Cleared before any test, so an early return leaves empty pointers rather than those of a
    // previous lookup.
    pPtrs->Reset();
    // An error identifier gives its code; one whose block field holds no error code (the
    // empty identifier, or a client's) is an invalid parameter, never a kind.
    if (pID->IsError())
        return XIsError(pID->GetErrorCode()) ? pID->GetErrorCode() : static_cast<XSHORT>(XR_INVALID_PARAM);
    const bool bAlt = pID->IsAlternative() != 0;
    DExecGuard guard;
    if (!guard.Take(bAlt))
        return XR_TIMEOUT;
    XExecutive* pExec = bAlt ? g_pAltExec : g_pActExec;
    XSHORT r;
    if (pExec == nullptr) {
        // Only the system log archive exists without an executive.
        if (pID->GetKind() == DIK_ARCHIVE && pID->GetTaskIndex() > DItemID::wArchiveLast) {
            pPtrs->SetData(DLogArcRecord());
            return DIK_ARCHIVE;
        }
        return XR_SYMBOL_NOT_FOUND;
    }
    r = FindItemPtrsIn(pExec, pID, pPtrs);
    // FindItemPtrsIn sets the executive, and perhaps the task and block, before its last checks,
    // so a failure must wipe what was filled in. On success the origin is recorded, which
    // CheckItemPtrs later compares with the current alternate executive.
    if (r < 0)
        pPtrs->Reset();
    else
        pPtrs->SetOrigin(bAlt ? 1 : 0, pExec->GetSerial());
    return r;
}

XSHORT DBrowser::FindItemPtrsIn(XExecutive* pExec, const DItemID* pID, DItemPtrs* pPtrs)
{
    const XSHORT nKind = pID->GetKind();
    const XWORD wIndex = pID->GetTaskIndex();
    pPtrs->SetExecutive(pExec);
    switch (nKind) {
    case DIK_EXEC:
        pPtrs->SetData(pExec);
        return nKind;
    case DIK_MODULE: {
        const XSHORT i = DItemID::GetModuleIndex(pID->GetTaskID());
        // The identifier may come from elsewhere and need not fit this executive, so both the
        // index and the entry behind it are tested before use.
        if (i < 0 || i >= pExec->GetModuleCount() || pExec->GetModule(i) == nullptr)
            return XR_RANGE_CHECK;
        pPtrs->SetData(const_cast<_XMRF*>(pExec->GetModule(i)));
        return nKind;
    }
    case DIK_IODRV: {
        const XSHORT i = DItemID::GetIODrvIndex(pID->GetTaskID());
        if (i < 0 || i >= pExec->GetIODriverCount() || pExec->GetIODriver(i) == nullptr)
            return XR_RANGE_CHECK;
        pPtrs->SetData(pExec->GetIODriver(i));
        return nKind;
    }
    case DIK_ARCHIVE: {
        if (wIndex > DItemID::wArchiveLast) {
            pPtrs->SetData(DLogArcRecord());
            return nKind;
        }
        const XSHORT i = static_cast<XSHORT>(wIndex - DItemID::wArchiveFirst);
        if (i < 0 || i >= DArcCount(pExec))
            return XR_RANGE_CHECK;
        pPtrs->SetData(DArcRecord(pExec, i));
        return nKind;
    }
    case DIK_LEVEL: {
        const XSHORT i = DItemID::GetLevelIndex(pID->GetTaskID());
        if (i < 0 || i >= pExec->GetLevelCount() || pExec->GetLevel(i) == nullptr)
            return XR_RANGE_CHECK;
        pPtrs->SetData(pExec->GetLevel(i));
        return nKind;
    }
    // These two kinds have no data behind them: only the executive is set. BuildName refuses them
    // because they lie above DIK_SPECIAL.
    case 14:
    case 15:
        return nKind;
    default:
        break;
    }

    // Kinds 5 to 13.
    if (nKind == DIK_SPECIAL) {
        const XSHORT nObj = DItemID::GetNonBlockKindFromIndex(pID->GetTaskID());
        if (nObj < 0)
            return XR_ASSERTION;
        if (nObj < DIK_TASK) {
            // The executive, a module, driver, archive or level: the object must exist.
            if ((nObj == DIK_IODRV && DItemID::GetIODrvIndex(pID->GetTaskID()) >= pExec->GetIODriverCount()) ||
                (nObj == DIK_LEVEL && DItemID::GetLevelIndex(pID->GetTaskID()) >= pExec->GetLevelCount()) ||
                (nObj == DIK_MODULE && DItemID::GetModuleIndex(pID->GetTaskID()) >= pExec->GetModuleCount()))
                return XR_RANGE_CHECK;
            // This is not an address but the packed task and item words, so it must not be
            // dereferenced. Users of the pointers have to check for DIK_SPECIAL before treating
            // the data as an object.
            pPtrs->SetData(reinterpret_cast<void*>(static_cast<uintptr_t>(ToData(pID->GetTaskID(), pID->GetItemID()))));
            return nKind;
        }
    }
    XSHORT nErr = 0;
    XSequence* pTask = TaskOf(pExec, wIndex, &nErr);
    if (pTask == nullptr)
        return nErr;
    const XSHORT nBlock = pID->GetBlockID();
    XBlock* pHolder = pTask;
    // Block index -1 stands for the task itself. A task identifier must carry it, while pins and
    // special items may use -1 for the task's own items or 0 and up for a block in the sub-tree
    // table.
    if (nKind == DIK_TASK || nKind == DIK_QTASK) {
        if (nBlock != -1)
            return XR_INVALID_PARAM;
    } else if (nBlock >= 0) {
        if (nBlock >= pTask->GetSubTreeBlkCount() || pTask->GetSubTreeBlkAddr() == nullptr)
            return XR_RANGE_CHECK;
        pHolder = pTask->GetSubTreeBlkAddr()[nBlock];
        if (pHolder == nullptr)
            return XR_RANGE_CHECK;
    } else if (nBlock != -1) {
        return XR_RANGE_CHECK;
    }
    // Set for all the kinds that follow, including pins of nested blocks, because GetObjSem finds
    // the run lock through it.
    pPtrs->SetSequence(pTask);
    if (nKind == DIK_TASK || nKind == DIK_QTASK) {
        pPtrs->SetData(pTask);
        return nKind;
    }
    pPtrs->SetBlock(pHolder);
    if (nKind == DIK_SEQ || nKind == DIK_BLOCK) {
        // A sequence or block identifier must have an empty item part; anything else contradicts
        // its kind and is refused rather than ignored.
        if (pID->GetItemID() != 0xFFFF)
            return XR_INVALID_PARAM;
        pPtrs->SetData(pHolder);
        return nKind;
    }
    if (nKind == DIK_SPECIAL) {
        pPtrs->SetData(reinterpret_cast<void*>(static_cast<uintptr_t>(ToData(pID->GetTaskID(), pID->GetItemID()))));
        return nKind;
    }
    // Pins.
    XSHORT nIn = 0, nOut = 0, nStat = 0, nArr = 0;
    PinCounts(pHolder, &nIn, &nOut, &nStat, &nArr);
    // The type recorded in the identifier has to equal the type the pin has now. This stops an
    // identifier made for a different configuration from reading a value as the wrong type.
    const XSHORT nType = pID->GetItemType();
    if (nKind == DIK_ARRAY) {
        const XSHORT i = static_cast<XSHORT>(pID->GetArrItemIndex());
        if (i >= nArr)
            return XR_RANGE_CHECK;
        _XABV* pArr = pHolder->GetArrAddr(i);
        if (XAviType(pArr->avi) != nType)
            return XR_INVALID_VAR_TYPE;
        pPtrs->SetData(pArr);
        pPtrs->SetArrIndex(pID->GetArrIndexID());
        pPtrs->SetArrIndexLast(pID->GetArrIndexLastID());
        return nKind;
    }
    const XSHORT i = static_cast<XSHORT>(pID->GetItemIndex());
    // Any kind other than input or output is treated as a state here. Since PinCounts gives 0
    // states for a sequence, a state identifier on a sequence ends in a range error.
    const XSHORT nCount = nKind == DIK_INPUT ? nIn : (nKind == DIK_OUTPUT ? nOut : nStat);
    if (i >= nCount)
        return XR_RANGE_CHECK;
    void* pData = nKind == DIK_INPUT    ? static_cast<void*>(pHolder->GetInAddr(i))
                  : nKind == DIK_OUTPUT ? static_cast<void*>(pHolder->GetOutAddr(i))
                                        : static_cast<void*>(pHolder->GetStatAddr(i));
    // An input's data is an _XIV with the value inside it, while outputs and states are plain _XAV
    // values. Whoever uses the data pointer must cast it by the kind returned.
    const _XAV* pv = nKind == DIK_INPUT ? &static_cast<_XIV*>(pData)->xav : static_cast<_XAV*>(pData);
    if (XAVType(pv) != nType)
        return XR_INVALID_VAR_TYPE;
    pPtrs->SetData(pData);
    return nKind;
}

// ---- FindItemName -----------------------------------------------------------------------

XSHORT DBrowser::FindItemName(const DItemID* pID, XCHAR** ppName)
{
    // Frees the string passed in, so the caller must hand over either null or a string it owns. On
    // success the caller owns the new one; on failure the pointer is null.
    deletestr(*ppName);
    *ppName = nullptr;
    if (pID->IsError())
        return XIsError(pID->GetErrorCode()) ? pID->GetErrorCode() : static_cast<XSHORT>(XR_INVALID_PARAM);
    const bool bAlt = pID->IsAlternative() != 0;
    DExecGuard guard;
    if (!guard.Take(bAlt))
        return XR_TIMEOUT;
    XExecutive* pExec = bAlt ? g_pAltExec : g_pActExec;
    if (pExec == nullptr)
        return XR_SYMBOL_NOT_FOUND;
    XCHAR buf[DITEM_NAME_SIZE];
    const XSHORT r = BuildName(pExec, pID, buf);
    // XR_NO_MEMORY and everything below it count as failures, and the text in the buffer is then
    // dropped, even if part of the name was already written.
    if (r <= XR_NO_MEMORY)
        return r;
    *ppName = newstr(buf);
    return *ppName != nullptr ? r : static_cast<XSHORT>(XR_NO_MEMORY);
}

XSHORT DBrowser::BuildName(XExecutive* pExec, const DItemID* pID, XCHAR* buf)
{
    DItemPtrs ptrs;
    // Resolving first proves that the executive, task, block and pin exist, so the name is built
    // from pointers that are already checked. The result also tells which prefix the name needs.
    const XSHORT nResolved = FindItemPtrsIn(pExec, pID, &ptrs);
    if (nResolved < 0)
        return nResolved;
    if (nResolved > DIK_SPECIAL)
        return XR_INVALID_OBJECT_TYPE;
    size_t n = 0;
    const size_t cap = DITEM_NAME_SIZE;
    auto left = [&]() { return static_cast<XLONG>(cap - n); };
    auto append = [&](const XCHAR* s) -> bool {
        const XLONG len = xstrlen(s);
        // Text that does not fit is refused whole, never cut, so the buffer always holds a
        // terminated string. With 10 characters left, 8 are accepted and 9 refused.
        if (len + 1 >= left())
            return false;
        std::memcpy(buf + n, s, static_cast<size_t>(len) * sizeof(XCHAR));
        n += static_cast<size_t>(len);
        buf[n] = 0;
        return true;
    };
    buf[0] = 0;
    if (pID->IsAlternative())
        append(u"~");

    XSHORT nKind = nResolved;
    XSHORT nObjKind = nKind;
    XSHORT nSpec = -1;
    if (nKind == DIK_SPECIAL) {
        if (pID->IsItemNone())
            return XR_RANGE_CHECK;
        nObjKind = DItemID::GetNonBlockKindFromIndex(pID->GetTaskID());
        // The task word alone says "task" even for an item of a block inside it. The block index
        // settles it: 0 or more means a block or sequence, and the holder's class flag tells
        // which.
        if ((nObjKind == DIK_TASK || nObjKind == DIK_QTASK) && pID->GetBlockID() >= 0)
            nObjKind = IsSeq(ptrs.GetBlock()) ? DIK_SEQ : DIK_BLOCK;
        nSpec = static_cast<XSHORT>(pID->GetItemIndex());
        if (!DItemID::IsSpecItemInKind(nSpec, nObjKind))
            return XR_SYMBOL_NOT_FOUND;
        // The type in the identifier must match the table entry, the same demand FindItemPtrsIn
        // makes of pins.
        if (!pID->IsSpecItemTypeTheSame(nSpec))
            return XR_INVALID_VAR_TYPE;
    }

    XCHAR num[16];
    switch (nObjKind) {
    case DIK_EXEC:
        append(u"$");
        break;
    case DIK_MODULE: {
        const XSHORT i = DItemID::GetModuleIndex(pID->GetTaskID());
        if (i < 0 || i >= pExec->GetModuleCount())
            return XR_RANGE_CHECK;
        if (!append(u"*") || !append(pExec->GetModuleName(i)))
            return XR_RANGE_CHECK;
        break;
    }
    case DIK_IODRV: {
        const XSHORT i = DItemID::GetIODrvIndex(pID->GetTaskID());
        if (i < 0 || i >= pExec->GetIODriverCount())
            return XR_RANGE_CHECK;
        if (!append(u"&") || !append(pExec->GetIODriver(i)->pszPrefix))
            return XR_RANGE_CHECK;
        break;
    }
    case DIK_ARCHIVE: {
        // The system log archive has an index past the last ordinary one and gets no name here.
        // Other archives need the archive core to exist.
        if (pID->GetTaskIndex() > DItemID::wArchiveLast || pExec->GetArcCore() == nullptr)
            return XR_RANGE_CHECK;
        const XSHORT i = static_cast<XSHORT>(pID->GetTaskIndex() - DItemID::wArchiveFirst);
        const XCHAR* name = DArcName(pExec, i);
        if (name == nullptr || !append(u"@") || !append(name))
            return XR_RANGE_CHECK;
        break;
    }
    case DIK_LEVEL: {
        const XSHORT i = DItemID::GetLevelIndex(pID->GetTaskID());
        if (i < 0 || i >= pExec->GetLevelCount())
            return XR_RANGE_CHECK;
        xsnprintf(num, 16, u"^%i", static_cast<int>(i));
        if (!append(num))
            return XR_RANGE_CHECK;
        break;
    }
    default: {
        // Driver tasks are written as "&", the driver's prefix, a dot and then the task path,
        // which is the form FindExactIn takes apart again.
        if (pID->IsIOTask() || (DItemID::GetTaskIndex(pID->GetTaskID()) >= DItemID::wIOTaskFirst &&
                                DItemID::GetTaskIndex(pID->GetTaskID()) <= DItemID::wIOTaskLast)) {
            const XSHORT d = DItemID::GetIOTaskDriver(pID->GetTaskID());
            if (!append(u"&") || !append(pExec->GetIODriver(d)->pszPrefix) || !append(u"."))
                return XR_RANGE_CHECK;
        }
        XBlock* b = (nObjKind == DIK_TASK || nObjKind == DIK_QTASK) ? ptrs.GetSequence() : ptrs.GetBlock();
        if (b == nullptr)
            return XR_RANGE_CHECK;
        if (!b->GetBlockPath(buf + n, static_cast<XSHORT>(left()), -1))
            return XR_NO_SEARCH_SPACE;
        // GetBlockPath writes straight into the rest of the buffer without going through append,
        // so the used length has to be measured again before the item name is added.
        n += static_cast<size_t>(xstrlen(buf + n));
        break;
    }
    }

    if (!pID->IsItemNone()) {
        const XCHAR* name = nullptr;
        XBlock* pHolder = ptrs.GetBlock() != nullptr ? ptrs.GetBlock() : ptrs.GetSequence();
        XSHORT nIn = 0, nOut = 0, nStat = 0, nArr = 0;
        if (nKind >= DIK_INPUT && nKind <= DIK_ARRAY)
            PinCounts(pHolder, &nIn, &nOut, &nStat, &nArr);
        const XSHORT i = static_cast<XSHORT>(pID->GetItemIndex());
        switch (nKind) {
        case DIK_INPUT:
            if (i >= nIn)
                return XR_RANGE_CHECK;
            name = pHolder->GetInName(i);
            break;
        case DIK_OUTPUT:
            if (i >= nOut)
                return XR_RANGE_CHECK;
            name = pHolder->GetOutName(i);
            break;
        case DIK_STATE:
            if (i >= nStat)
                return XR_RANGE_CHECK;
            name = pHolder->GetStatName(i);
            break;
        case DIK_ARRAY:
            if (pID->GetArrItemIndex() >= static_cast<XWORD>(nArr))
                return XR_RANGE_CHECK;
            name = pHolder->GetArrName(static_cast<XSHORT>(pID->GetArrItemIndex()));
            break;
        case DIK_SPECIAL:
            name = DItemID::GetSpecItemName(nSpec);
            break;
        default:
            return XR_INVALID_PARAM;
        }
        if (!append(u":") || !append(name != nullptr ? name : u""))
            return XR_RANGE_CHECK;
        XCHAR idx[40];
        // An element is written as "[5]" and a range as "[2..7]", the same forms FindPinOrSpecial
        // reads. A whole array gets no bracket.
        if (pID->IsArrElement()) {
            xsnprintf(idx, 40, u"[%li]", static_cast<XLONG>(pID->GetArrIndexID()));
            if (!append(idx))
                return XR_RANGE_CHECK;
        } else if (pID->IsArrSubArray()) {
            xsnprintf(idx, 40, u"[%li..%li]", static_cast<XLONG>(pID->GetArrIndexID()),
                      static_cast<XLONG>(pID->GetArrIndexLastID()));
            if (!append(idx))
                return XR_RANGE_CHECK;
        }
    }
    // For a special item the kind of the object that has it is returned, not DIK_SPECIAL; for the
    // others it is the kind of the item itself.
    return nKind == DIK_SPECIAL ? nObjKind : nKind;
}

// ---- Item locks -------------------------------------------------------------------------

OSMutex* DBrowser::GetObjSem(const DItemPtrs* pPtrs, XSHORT nKind)
{
    XExecutive* pExec = pPtrs->GetExecutive();
    // Nested sequences have no say of their own: the lock is that of the task which runs them, or
    // of the sequence itself when it has no owner. FindInTask picks its lock by the same rule.
    auto taskLock = [&]() -> OSMutex* {
        XSequence* s = pPtrs->GetSequence();
        if (s == nullptr)
            return nullptr;
        XSequence* t = s->GetOwnerTask() != nullptr ? s->GetOwnerTask() : s;
        return &t->GetRunLock();
    };
    switch (nKind) {
    case DIK_IODRV: {
        const _XIODP* p = static_cast<const _XIODP*>(pPtrs->GetData());
        return (p != nullptr && p->pDriver != nullptr) ? &p->pDriver->GetDrvLock() : nullptr;
    }
    case DIK_LEVEL: {
        XLevel* l = static_cast<XLevel*>(pPtrs->GetData());
        return l != nullptr ? &l->GetLevelLock() : nullptr;
    }
    case DIK_SPECIAL: {
        // Undoes ToData: 0x00128003 shifted right by 16 gives task word 0x0012. The data must not
        // be cast to an object for this kind, which is why it has its own case.
        const XWORD wTask = static_cast<XWORD>(reinterpret_cast<uintptr_t>(pPtrs->GetData()) >> 16);
        const XSHORT nObj = DItemID::GetNonBlockKindFromIndex(wTask);
        if (pExec == nullptr)
            return nullptr;
        if (nObj == DIK_IODRV) {
            const _XIODP* p = pExec->GetIODriver(DItemID::GetIODrvIndex(wTask));
            return (p != nullptr && p->pDriver != nullptr) ? &p->pDriver->GetDrvLock() : nullptr;
        }
        if (nObj == DIK_LEVEL) {
            XLevel* l = pExec->GetLevel(DItemID::GetLevelIndex(wTask));
            return l != nullptr ? &l->GetLevelLock() : nullptr;
        }
        if (nObj == DIK_TASK || nObj == DIK_QTASK)
            return taskLock();
        return nullptr;
    }
    default:
        // Tasks, sequences, blocks and their pins all share the run lock of the owning task. Kinds
        // outside this range, such as the executive, modules and archives, have no lock and give
        // null.
        if (nKind >= DIK_TASK && nKind <= DIK_ARRAY)
            return taskLock();
        return nullptr;
    }
}

bool DBrowser::TakeObjSem(const DItemPtrs* pPtrs, XSHORT nKind)
{
    // A null lock means the item needs none; the call then succeeds with nothing held. Only a
    // timeout gives false, and in that case the record of the held lock is left as it was.
    OSMutex* m = GetObjSem(pPtrs, nKind);
    if (m != nullptr && !m->Take(DITEM_LOCK_TIMEOUT))
        return false;
    // There is room for one lock only, so GiveObjSem must be called before the next TakeObjSem. A
    // second take would overwrite this pointer and the first lock could no longer be given back.
    m_pHeldLock = m;
    return true;
}

void DBrowser::GiveObjSem()
{
    // Clearing the pointer makes a repeated call harmless, so this can follow a take that needed
    // no lock, and the destructor can call it at any time.
    if (m_pHeldLock != nullptr) {
        m_pHeldLock->Give();
        m_pHeldLock = nullptr;
    }
}
