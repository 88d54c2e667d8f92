// Lists of paths and identifiers, and browsing children.
#include "items/DNamesAndIDs.h"

#include <new>

#include "blocks/XBlock.h"
#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "items/DArcItems.h"
#include "items/DBrowser.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

// Keeps a singly linked list of path and identifier pairs in which an entry owns its path string.
// Browsing and a replacing load empty the list and refill it through AddItem, while the two
// conversions and an updating load rewrite entries in place. Resolving goes through the browser
// given at construction, which the list uses but does not delete. The entry count is kept in step
// with the chain, because the conversion results, the index check and the stream form rely on it.
DNamesAndIDs::DNamesAndIDs(DBrowser* pBrowser)
    : m_pBrowser(pBrowser), m_pFirst(nullptr), m_pLast(nullptr), m_pCursor(nullptr), m_nCount(0)
{
}

DNamesAndIDs::~DNamesAndIDs() { FreeAll(); }

// Leaves an empty list that can be filled again. The cursor is reset with the ends, so a walk in
// progress finishes with "not found" instead of reading a deleted entry.
void DNamesAndIDs::FreeAll()
{
    _DNTII* p = m_pFirst;
    while (p != nullptr) {
        _DNTII* next = p->pNext;
        deletestr(p->pszName);
        delete p;
        p = next;
    }
    m_pFirst = m_pLast = m_pCursor = nullptr;
    m_nCount = 0;
}

XSHORT DNamesAndIDs::AddItem(const XCHAR* pszName, const DItemID* pID)
{
    // The count is a signed 16-bit value here and in the stream form, so 32767 entries is the
    // limit; one more would make it negative.
    if (m_nCount == 0x7FFF)
        return XR_NO_MEMORY;
    _DNTII* e = new (std::nothrow) _DNTII{nullptr, pID != nullptr ? *pID : DItemID(), nullptr};
    if (e == nullptr)
        return XR_NO_MEMORY;
    if (pszName != nullptr) {
        e->pszName = newstr(pszName);
        if (e->pszName == nullptr) {
            delete e;
            return XR_NO_MEMORY;
        }
    }
    // The entry is linked only after both allocations succeeded, so a failed call leaves the list
    // as it was.
    if (m_pLast != nullptr)
        m_pLast->pNext = e;
    else
        m_pFirst = e;
    m_pLast = e;
    ++m_nCount;
    return XR_OK;
}

XSHORT DNamesAndIDs::GetFirstItem(_DNTII** ppEntry)
{
    m_pCursor = m_pFirst;
    *ppEntry = m_pCursor;
    return m_pCursor != nullptr ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_SYMBOL_NOT_FOUND);
}

XSHORT DNamesAndIDs::GetNextItem(_DNTII** ppEntry)
{
    // The list has a single cursor, so two walks cannot be interleaved. Past the end the cursor
    // stays null, and further calls keep failing until GetFirstItem restarts it.
    m_pCursor = m_pCursor != nullptr ? m_pCursor->pNext : nullptr;
    *ppEntry = m_pCursor;
    return m_pCursor != nullptr ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_SYMBOL_NOT_FOUND);
}

XSHORT DNamesAndIDs::GetIndexedItem(XSHORT n, _DNTII** ppEntry)
{
    *ppEntry = nullptr;
    if (n < 0 || n >= m_nCount)
        return XR_INVALID_PARAM;
    // Walks from the head, so the cost grows with n; GetFirstItem and GetNextItem suit a full pass
    // better.
    _DNTII* p = m_pFirst;
    for (XSHORT i = 0; i < n && p != nullptr; ++i)
        p = p->pNext;
    *ppEntry = p;
    return p != nullptr ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_INVALID_PARAM);
}

namespace {

// Turns the number of converted entries into one result: 5 of 5 gives XR_OK, 3 of 5 gives
// XR_FALSE, and 0 of 5 or an empty list gives XR_INVALID_PARAM.
XSHORT Summary(XSHORT nOk, XSHORT nCount)
{
    if (nCount == 0 || nOk == 0)
        return XR_INVALID_PARAM;
    return nOk == nCount ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_FALSE);
}

}  // namespace

XSHORT DNamesAndIDs::ConvertNamesToIDs()
{
    XSHORT nOk = 0;
    for (_DNTII* p = m_pFirst; p != nullptr; p = p->pNext) {
        void* pObj = nullptr;
        const XSHORT r = m_pBrowser->FindExactSymbol(p->pszName != nullptr ? p->pszName : u"", &p->ID, &pObj);
        if (r >= 0)
            ++nOk;
        else if (!p->ID.IsError())
            p->ID.SetError(r);
    }
    return Summary(nOk, m_nCount);
}

XSHORT DNamesAndIDs::ConvertIDsToNames()
{
    XSHORT nOk = 0;
    for (_DNTII* p = m_pFirst; p != nullptr; p = p->pNext) {
        const XSHORT r = m_pBrowser->FindItemName(&p->ID, &p->pszName);
        // The limit is -99 and not 0, so small negative results such as XR_FALSE count as
        // converted; codes from -100 down are failures.
        if (r >= -99) {
            ++nOk;
        } else {
            XCHAR buf[16];
            // A code of -211 becomes the text "!-211". The longest 16-bit code takes seven
            // characters with the mark, so the buffer is large enough.
            xsnprintf(buf, 16, u"%c%i", static_cast<int>(u'!'), static_cast<int>(r));
            deletestr(p->pszName);
            p->pszName = newstr(buf);
        }
    }
    return Summary(nOk, m_nCount);
}

// Follows the same paging contract as the group lambda in BrowseItem: the position counts children
// still to be skipped, is reduced by n when the whole group is skipped, and is zero once the group
// has been entered.
XSHORT DNamesAndIDs::BrowseSpecial(XSHORT nKind, XWORD wTask, XSHORT nBlock, XSHORT n, XSHORT nMax,
                                   XSHORT* pnPosition, XSHORT* pnAdded)
{
    if (*pnPosition >= n) {
        *pnPosition = static_cast<XSHORT>(*pnPosition - n);
        return XR_OK;
    }
    XSHORT r = XR_OK;
    XSHORT nOrdinal = 0;
    for (XSHORT s = 0; s < DItemID::s_SpecDescrCount && *pnAdded < nMax; ++s) {
        if (!DItemID::IsSpecItemInKind(s, nKind))
            continue;
        // The ordinal counts only the descriptors of this kind. With a position of 2, the first
        // two matches are passed over and the third is the first one added.
        if (nOrdinal++ < *pnPosition)
            continue;
        // The item word carries the descriptor's index in the whole table, not its ordinal within
        // the kind.
        DItemID id(static_cast<XWORD>(DItemID::GetTaskIDWithoutKind(wTask) | DItemID::ShiftKind(DIK_SPECIAL)), nBlock,
                   static_cast<XWORD>(DItemID::GetSpecItemType(s) | s));
        id.SetResetReadWrite((DItemID::GetSpecItemFlags(s) & DIDT_READWRITE) != 0);
        r = AddItem(DItemID::GetSpecItemName(s), &id);
        if (r < 0)
            return r;
        ++*pnAdded;
    }
    *pnPosition = 0;
    return r;
}

XSHORT DNamesAndIDs::BrowseItem(const DItemID* pParent, XSHORT* pnPosition, XSHORT nMax)
{
    // Declared before the task lock, so it is destroyed after it: the locks are given back in
    // reverse order on every return path.
    DExecGuard guard;
    if (!guard.Take(pParent->IsAlternative() != 0))
        return XR_TIMEOUT;
    DItemPtrs ptrs;
    const XSHORT nKind = m_pBrowser->FindItemPtrs(pParent, &ptrs);
    if (XIsError(nKind))
        return nKind;
    // The old list survives a timeout of the guard or a failed resolution, but not the later
    // errors. pParent is read again below, so it must not point to an identifier held in this
    // list.
    FreeAll();
    if (nKind == DIK_MODULE || nKind == DIK_ARCHIVE || nKind >= DIK_INPUT)
        return XR_INVALID_OBJECT_TYPE;
    // The children of a task, sequence or block carry their pins' type words, which the running
    // task rewrites (their quality): they are read under the task's lock.
    struct TaskLock {
        DBrowser* pBrowser;
        bool bHeld = false;
        // Covers the many early returns below. bHeld is set only after TakeObjSem succeeds, so a
        // lock that was not obtained is not given back.
        ~TaskLock()
        {
            if (bHeld)
                pBrowser->GiveObjSem();
        }
    } taskLock{m_pBrowser};
    if (nKind >= DIK_TASK && nKind <= DIK_BLOCK) {
        if (!m_pBrowser->TakeObjSem(&ptrs, nKind))
            return XR_TIMEOUT;
        taskLock.bHeld = true;
    }
    // A negative position starts from the first child. A finished listing also leaves -1, so
    // callers must stop on XR_OK; calling again would start over.
    XSHORT nPos = *pnPosition < 0 ? XSHORT(0) : *pnPosition;
    XExecutive* pExec = ptrs.GetExecutive();
    // Carried into the children's identifiers, so that children of an alternate executive's item
    // still refer to that executive.
    const XWORD wAlt = pParent->GetAlternative();
    const XWORD wParentTask = pParent->GetTaskID();
    const XSHORT nBlock = pParent->GetBlockID();

    // One group of children: n of them, made by add(i).
    XSHORT nAdded = 0;
    XSHORT r = XR_OK;
    // nPos is relative to the group about to be listed. With position 5, a group of 3 is skipped
    // and leaves 2, and a following group of 4 then starts at its child 2. After an error the
    // remaining groups do nothing.
    auto group = [&](XSHORT n, auto add) {
        if (r < 0)
            return;
        if (nPos >= n) {
            nPos = static_cast<XSHORT>(nPos - n);
            return;
        }
        for (XSHORT i = nPos; i < n && nAdded < nMax && r >= 0; ++i) {
            r = add(i);
            if (r >= 0)
                ++nAdded;
        }
        nPos = 0;
    };
    auto special = [&](XSHORT nSpecKind, XWORD wTask, XSHORT nBlk) {
        if (r < 0)
            return;
        r = BrowseSpecial(nSpecKind, wTask, nBlk, DItemID::GetSpecCount(nSpecKind), nMax, &nPos, &nAdded);
    };
    auto addId = [&](const XCHAR* name, XWORD wTask, XSHORT nBlk, XWORD wItem) {
        DItemID id(wTask, nBlk, wItem);
        return AddItem(name != nullptr ? name : u"", &id);
    };

    // Must equal the sum of the groups listed in the chosen branch, since it decides both the
    // range check and whether more children follow. The order of the groups defines what a
    // position means, so it has to stay the same between pages.
    XSHORT nTotal = 0;
    if (nKind == DIK_EXEC) {
        const XSHORT nArc = DArcCount(pExec);
        const XSHORT nQuick = pExec->GetQuickTask() != nullptr ? 1 : 0;
        nTotal = static_cast<XSHORT>(pExec->GetModuleCount() + pExec->GetIODriverCount() + nArc + nQuick +
                                     pExec->GetLevelCount() + pExec->GetTaskCount() + DItemID::GetSpecCount(DIK_EXEC));
        if (nPos >= nTotal)
            return XR_RANGE_CHECK;
        group(pExec->GetModuleCount(), [&](XSHORT i) {
            return addId(pExec->GetModuleName(i), static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_MODULE) | (DItemID::wModuleFirst + i)), -1, 0xFFFF);
        });
        group(pExec->GetIODriverCount(), [&](XSHORT i) {
            return addId(pExec->GetIODriver(i)->pszPrefix, static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_IODRV) | (DItemID::wIODrvFirst + i)), -1, 0xFFFF);
        });
        group(nArc, [&](XSHORT i) {
            return addId(DArcName(pExec, i), static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_ARCHIVE) | (DItemID::wArchiveFirst + i)), -1, 0xFFFF);
        });
        // The group has zero or one member, so the quick task is dereferenced only when it exists.
        group(nQuick, [&](XSHORT) {
            return addId(pExec->GetQuickTask()->GetBlockName(), static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_QTASK) | DItemID::wQTaskIndex), -1, 0xFFFF);
        });
        group(pExec->GetLevelCount(), [&](XSHORT i) {
            XCHAR buf[16];
            // Levels are listed by index, so the first one appears as "^0".
            xsnprintf(buf, 16, u"^%i", static_cast<int>(i));
            return addId(buf, static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_LEVEL) | (DItemID::wLevelFirst + i)), -1, 0xFFFF);
        });
        group(pExec->GetTaskCount(), [&](XSHORT i) {
            XTask* t = pExec->GetTask(i);
            // An empty task slot is still listed, with an empty name, which keeps positions and
            // the total in agreement.
            return addId(t != nullptr ? t->GetBlockName() : nullptr, static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_TASK) | i), -1, 0xFFFF);
        });
        special(DIK_EXEC, static_cast<XWORD>(wAlt | DItemID::wExecIndex), -1);
    } else if (nKind == DIK_IODRV) {
        const XSHORT d = DItemID::GetIODrvIndex(wParentTask);
        const XSHORT nTasks = pExec->GetIOTaskCount(d);
        nTotal = static_cast<XSHORT>(nTasks + DItemID::GetSpecCount(DIK_IODRV));
        if (nPos >= nTotal)
            return XR_RANGE_CHECK;
        group(nTasks, [&](XSHORT i) {
            XIODrvTask* t = pExec->GetIOTask(d, i);
            // Driver tasks share the kind of the quick task; the index built from the driver and
            // task numbers tells them apart.
            return addId(t != nullptr ? t->GetBlockName() : nullptr,
                         static_cast<XWORD>(wAlt | DItemID::ShiftKind(DIK_QTASK) | DItemID::SetIOTaskIndex(d, i)), -1, 0xFFFF);
        });
        special(DIK_IODRV, static_cast<XWORD>(wAlt | DItemID::GetTaskIndex(wParentTask)), -1);
    } else if (nKind == DIK_LEVEL) {
        nTotal = DItemID::GetSpecCount(DIK_LEVEL);
        if (nPos >= nTotal)
            return XR_RANGE_CHECK;
        special(DIK_LEVEL, static_cast<XWORD>(wAlt | DItemID::GetTaskIndex(wParentTask)), -1);
    } else if (nKind == DIK_TASK || nKind == DIK_QTASK || nKind == DIK_SEQ) {
        // A nested sequence is itself the resolved block, whereas for a task the resolved sequence
        // is the parent.
        XSequence* seq = nKind == DIK_SEQ ? dynamic_cast<XSequence*>(ptrs.GetBlock()) : ptrs.GetSequence();
        if (seq == nullptr)
            return XR_INVALID_OBJECT_TYPE;
        const XWORD wTask = static_cast<XWORD>(wAlt | DItemID::GetTaskIndex(wParentTask));
        const XSHORT nBlocks = seq->GetBlkCount() > 0 ? seq->GetBlkCount() : XSHORT(0);
        nTotal = static_cast<XSHORT>(nBlocks + DItemID::GetSpecCount(nKind) + seq->GetExtraInCount() +
                                     seq->GetExtraOutCount());
        if (nPos >= nTotal)
            return XR_RANGE_CHECK;
        // Flattened index of each child: the sequence's own index + 1 (0 in a task), then each
        // child's index follows the previous child's sub-tree.
        XSHORT nIndex = nKind == DIK_SEQ ? static_cast<XSHORT>(nBlock + 1) : XSHORT(0);
        XSHORT nIndexOf = 0;
        group(nBlocks, [&](XSHORT i) {
            // Catches up over the children before i, including those on earlier pages. In a task
            // whose children are a block, a sequence with 3 blocks in its sub-tree and another
            // block, the indexes are 0, 1 and 5.
            for (; nIndexOf < i; ++nIndexOf) {
                XBlock* prev = seq->GetBlkAddr(nIndexOf);
                XSequence* ps = (prev != nullptr && (prev->GetClassFlags() & XCF_SEQUENCE)) ? dynamic_cast<XSequence*>(prev) : nullptr;
                nIndex = static_cast<XSHORT>(nIndex + 1 + (ps != nullptr ? ps->GetSubTreeBlkCount() : 0));
            }
            XBlock* b = seq->GetBlkAddr(i);
            // A missing block ends the listing with an error, because its kind and name cannot be
            // read.
            if (b == nullptr)
                return static_cast<XSHORT>(XR_INVALID_PARAM);
            const XSHORT k = (b->GetClassFlags() & XCF_SEQUENCE) ? DIK_SEQ : DIK_BLOCK;
            return addId(b->GetBlockName(), static_cast<XWORD>(wTask | DItemID::ShiftKind(k)), nIndex, 0xFFFF);
        });
        special(nKind, wTask, nBlock);
        group(seq->GetExtraInCount(), [&](XSHORT i) {
            // The item word joins the type bits of the pin's current type word with the pin's
            // index; the other bits are masked out so they cannot disturb the index.
            const XWORD wItem = static_cast<XWORD>((seq->GetInAddr(i)->xav.avi & DIDI_TYPE_MASK) | i);
            DItemPtrs p(pExec, ptrs.GetSequence(), seq, seq->GetInAddr(i));
            const XWORD rw = DBrowser::IsItemWritable(&p, DIK_INPUT, wItem) ? DIDT_READWRITE : 0;
            return addId(seq->GetExtraInName(i), static_cast<XWORD>(wTask | rw | DItemID::ShiftKind(DIK_INPUT)), nBlock, wItem);
        });
        group(seq->GetExtraOutCount(), [&](XSHORT i) {
            const XWORD wItem = static_cast<XWORD>((seq->GetOutAddr(i)->avi & DIDI_TYPE_MASK) | i);
            return addId(seq->GetExtraOutName(i), static_cast<XWORD>(wTask | DIDT_READWRITE | DItemID::ShiftKind(DIK_OUTPUT)), nBlock, wItem);
        });
    } else if (nKind == DIK_BLOCK) {
        XBlock* b = ptrs.GetBlock();
        XSHORT nIn = 0, nOut = 0, nStat = 0, nArr = 0;
        b->GetVariableCounts(&nIn, &nOut, &nStat, &nArr);
        const XWORD wTask = static_cast<XWORD>(wAlt | DItemID::GetTaskIndex(wParentTask));
        nTotal = static_cast<XSHORT>(DItemID::GetSpecCount(DIK_BLOCK) + nIn + nOut + nStat + nArr);
        if (nPos >= nTotal)
            return XR_RANGE_CHECK;
        // A block lists its special items before its pins, while a task or sequence lists them
        // after its child blocks.
        special(DIK_BLOCK, wTask, nBlock);
        auto pin = [&](XSHORT k, const XCHAR* name, void* pData, XWORD wTypeWord, XSHORT i) {
            const XWORD wItem = static_cast<XWORD>((wTypeWord & DIDI_TYPE_MASK) | i);
            DItemPtrs p(pExec, ptrs.GetSequence(), b, pData);
            // Writability is asked for the individual pin, so the lookup needs the pin's address
            // along with its block and task.
            const XWORD rw = DBrowser::IsItemWritable(&p, k, wItem) ? DIDT_READWRITE : 0;
            return addId(name, static_cast<XWORD>(wTask | rw | DItemID::ShiftKind(k)), nBlock, wItem);
        };
        group(nIn, [&](XSHORT i) { return pin(DIK_INPUT, b->GetInName(i), b->GetInAddr(i), b->GetInAddr(i)->xav.avi, i); });
        group(nOut, [&](XSHORT i) { return pin(DIK_OUTPUT, b->GetOutName(i), b->GetOutAddr(i), b->GetOutAddr(i)->avi, i); });
        group(nStat, [&](XSHORT i) { return pin(DIK_STATE, b->GetStatName(i), b->GetStatAddr(i), b->GetStatAddr(i)->avi, i); });
        group(nArr, [&](XSHORT i) { return pin(DIK_ARRAY, b->GetArrName(i), b->GetArrAddr(i), b->GetArrAddr(i)->avi, i); });
    } else {
        return XR_INVALID_OBJECT_TYPE;
    }
    // The caller's position is left unchanged on an error, though children added before it remain
    // in the list.
    if (r < 0)
        return r;
    // *pnPosition still holds the caller's start, as the skipping worked on nPos. With 20 children
    // and nMax 8, the calls leave 8, then 16, both with XR_FALSE, and then -1 with XR_OK.
    const XSHORT nNew = static_cast<XSHORT>((*pnPosition < 0 ? 0 : *pnPosition) + nAdded);
    if (nNew < nTotal) {
        *pnPosition = nNew;
        return XR_FALSE;
    }
    *pnPosition = -1;
    return XR_OK;
}

// ---- Stream forms -----------------------------------------------------------------------

XLONG DNamesAndIDs::DGetStreamSize(GMemStream*, XWORD wFlags)
{
    // Starts with the two bytes of the count. The terms must match what DSave writes for the same
    // flags.
    XLONG n = 2;
    for (_DNTII* p = m_pFirst; p != nullptr; p = p->pNext) {
        if (wFlags & DNI_NAMES)
            n += GMemStream::GetShortStringSize(p->pszName);
        if (wFlags & DNI_IDS)
            n += p->ID.GetStreamSize();
    }
    return n;
}

// The flags are not written to the stream, so the reader has to pass the same ones to DLoad.
XLONG DNamesAndIDs::DSave(GMemStream* pStream, XWORD wFlags)
{
    XLONG n = pStream->WriteXS(&m_nCount);
    for (_DNTII* p = m_pFirst; p != nullptr; p = p->pNext) {
        if (wFlags & DNI_NAMES)
            n += pStream->WriteShortString(p->pszName);
        if (wFlags & DNI_IDS) {
            const XLONG r = p->ID.DSave(pStream);
            if (XIsError(r))
                return r;
            n += r;
        }
    }
    return pStream->Return(n);
}

XLONG DNamesAndIDs::DLoad(GMemStream* pStream, XWORD wFlags, XBYTE bReplace)
{
    XSHORT nCount = 0;
    XLONG n = pStream->ReadXS(&nCount);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    // Checked before FreeAll, so a negative count leaves the existing list intact even when
    // replacing.
    if (nCount < 0)
        return XR_INVALID_FORMAT;
    // For an update, a list of 3 refuses a stream of 5, while a stream of 2 updates the first two
    // entries and keeps the third.
    const bool bRefuse = !bReplace && nCount > m_nCount;
    // From here a replacing load cannot be undone: if a later read fails, the list holds just the
    // entries read so far.
    if (bReplace)
        FreeAll();
    _DNTII* p = bReplace ? nullptr : m_pFirst;
    for (XSHORT i = 0; i < nCount; ++i) {
        XCHAR* pszName = nullptr;
        DItemID id;
        if (wFlags & DNI_NAMES)
            n += pStream->ReadShortString(&pszName);
        if (wFlags & DNI_IDS) {
            const XLONG r = id.DLoad(pStream);
            if (!XIsError(r))
                n += r;
        }
        // Tested before the values are used, so a broken entry does not reach the list; the string
        // may already be allocated and is freed.
        if (XIsError(pStream->GetErrorCode())) {
            deletestr(pszName);
            return pStream->GetErrorCode();
        }
        // Refused entries are still read, which moves the stream past them before the error is
        // returned.
        if (bRefuse) {
            deletestr(pszName);
            continue;
        }
        if (bReplace) {
            const XSHORT r = AddItem(pszName, (wFlags & DNI_IDS) ? &id : nullptr);
            // AddItem made its own copy, so the string read from the stream is freed whether or
            // not the entry was added.
            deletestr(pszName);
            if (r < 0)
                return r;
        } else {
            if (wFlags & DNI_NAMES) {
                deletestr(p->pszName);
                // Here the entry takes over the string without a copy, so it must not be freed
                // afterwards.
                p->pszName = pszName;
            }
            if (wFlags & DNI_IDS)
                p->ID = id;
            // p cannot run out early, because a stream with more entries than the list was refused
            // above.
            p = p->pNext;
        }
    }
    if (bRefuse)
        return XR_ASSERTION;
    return pStream->Return(n);
}
