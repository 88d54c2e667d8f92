// Item identifiers: the name of one item of an executive in the diagnostic item model.
//
// A DItemID names the executive, a module, I/O driver, archive, level, task, sequence or
// block, one input, output, state or array of a block or sequence, one element or sub-array
// of an array, or one special item (a diagnostic quantity such as a task's run count). It is
// a small value type without ownership: clients keep it between requests and it travels in
// protocol messages in a 6-, 10- or 14-byte big-endian form.
//
// Task word: bits 0-9 index of the object that holds the item, bits 10-13 kind (0-13),
// bit 14 read/write, bit 15 alternate executive. Block: flattened index of a sequence or
// block inside its task (-1 none). Item word: bits 0-11 pin or special-item index, bits 12-15
// value type code; for arrays bits 0-9 array index, 0x400 sub-array, 0x800 element.
#pragma once

#include "platform/XTypes.h"

class GMemStream;
struct _DAII;

// Kinds (bits 10-13 of the task word).
enum : XSHORT {
    DIK_EXEC = 0,
    DIK_MODULE = 1,
    DIK_IODRV = 2,
    DIK_ARCHIVE = 3,
    DIK_LEVEL = 4,
    DIK_TASK = 5,
    DIK_QTASK = 6,  // quick task or driver task
    DIK_SEQ = 7,
    DIK_BLOCK = 8,
    DIK_INPUT = 9,
    DIK_OUTPUT = 10,
    DIK_STATE = 11,
    DIK_ARRAY = 12,
    DIK_SPECIAL = 13,
    DIK_COUNT = 14,
};

// Bits of the task word and the item word.
enum : XWORD {
    DIDT_ALTERNATE = 0x8000,
    DIDT_READWRITE = 0x4000,
    DIDT_KIND_MASK = 0x3C00,
    DIDT_INDEX_MASK = 0x03FF,
    DIDI_ELEMENT = 0x0800,
    DIDI_SUBARRAY = 0x0400,
    DIDI_TYPE_MASK = 0xF000,
    DIDI_INDEX_MASK = 0x0FFF,
    DIDI_ARR_INDEX_MASK = 0x03FF,
};

// One row of the special-item table.
struct DITEM_SPECIAL_DESCR {
    const XCHAR* pszName;
    XWORD wFlags;     // 0x2000 in every row; 0x4000 would make the item writable (no row has it)
    XWORD wType;      // type code << 12
    XWORD wKindMask;  // bit k: allowed on an object of kind k
};

// Index range of a kind (bits 0-9 of the task word).
struct KIND_MIN_MAX {
    XSHORT nMin;
    XSHORT nMax;
};

class ORV_API DItemID {
public:
    // ---- Constants ------------------------------------------------------------------------
    static const XWORD wTaskFirst;      // 0
    static const XWORD wTaskLast;       // 255
    static const XWORD wIOTaskFirst;    // 256
    static const XWORD wIOTaskLast;     // 511
    static const XWORD wQTaskIndex;     // 512
    static const XWORD wModuleFirst;    // 513
    static const XWORD wModuleLast;     // 639
    static const XWORD wIODrvFirst;     // 640
    static const XWORD wIODrvLast;      // 767
    static const XWORD wArchiveFirst;   // 768
    static const XWORD wArchiveLast;    // 894
    static const XWORD wLevelFirst;     // 896
    static const XWORD wLevelLast;      // 1022
    static const XWORD wExecIndex;      // 1023
    static const XWORD wTaskIndexMax;   // 1023
    static const XSHORT nBlockNone;     // -1
    static const XSHORT nBlockMin;      // -1
    static const XSHORT nBlockMax;      // 32767
    static const XWORD wItemNone;       // 0xFFFF
    static const XWORD wItemIndexMax;   // 4095
    static const XLONG lArrNone;        // 0x80000000
    static const KIND_MIN_MAX s_KindMinMax[DIK_COUNT];
    static const DITEM_SPECIAL_DESCR s_SpecDescr[];
    static const XSHORT s_SpecDescrCount;  // 24

    // ---- Construction and whole values --------------------------------------------------
    // The empty identifier (also the error identifier with code -1).
    DItemID() { Reset(); }
    DItemID(XWORD wTask, XSHORT nBlock) { Set(wTask, nBlock, wItemNone, lArrNone, lArrNone); }
    DItemID(XWORD wTask, XSHORT nBlock, XWORD wItem) { Set(wTask, nBlock, wItem, lArrNone, lArrNone); }
    DItemID(XWORD wTask, XSHORT nBlock, XWORD wItem, XLONG lFirst)
    {
        Set(wTask, nBlock, wItem, lFirst, lArrNone);
    }
    DItemID(XWORD wTask, XSHORT nBlock, XWORD wItem, XLONG lFirst, XLONG lLast)
    {
        Set(wTask, nBlock, wItem, lFirst, lLast);
    }
    void Set(XWORD wTask, XSHORT nBlock, XWORD wItem, XLONG lFirst, XLONG lLast)
    {
        m_wTask = wTask;
        m_nBlock = nBlock;
        m_wItem = wItem;
        m_lArrIndex = lFirst;
        m_lArrIndexLast = lLast;
    }
    void Reset() { Set(0xFFFF, -1, 0xFFFF, lArrNone, lArrNone); }

    bool IsEqual(const DItemID& o) const
    {
        return m_wTask == o.m_wTask && m_nBlock == o.m_nBlock && m_wItem == o.m_wItem &&
               m_lArrIndex == o.m_lArrIndex && m_lArrIndexLast == o.m_lArrIndexLast;
    }
    // Same task word and item word (block and indexes ignored).
    bool IsEqualPin(const DItemID& o) const { return m_wTask == o.m_wTask && m_wItem == o.m_wItem; }
    bool IsEmpty() const { return m_wTask == 0xFFFF && m_nBlock == -1 && m_wItem == 0xFFFF; }

    bool IsError() const { return m_wTask == 0xFFFF; }
    // The code of an error identifier, 0 for any other.
    XSHORT GetErrorCode() const { return IsError() ? m_nBlock : 0; }
    // Task word and item word 0xFFFF, block field = the code; the indexes stay.
    void SetError(XSHORT nCode)
    {
        m_wTask = 0xFFFF;
        m_wItem = 0xFFFF;
        m_nBlock = nCode;
    }
    bool IsUndefined() const { return m_wTask == 0xFFFE; }
    void SetUndefined() { m_wTask = 0xFFFE; }

    // ---- Task word ----------------------------------------------------------------------
    XWORD GetTaskID() const { return m_wTask; }
    void SetTaskID(XWORD w) { m_wTask = w; }
    XWORD GetTaskIndex() const { return GetTaskIndex(m_wTask); }
    static XWORD GetTaskIndex(XWORD w) { return static_cast<XWORD>(w & DIDT_INDEX_MASK); }
    void SetTaskIndex(XWORD i)
    {
        m_wTask = static_cast<XWORD>((m_wTask & ~DIDT_INDEX_MASK) | (i & DIDT_INDEX_MASK));
    }
    XSHORT GetKind() const { return GetKind(m_wTask); }
    static XSHORT GetKind(XWORD w) { return static_cast<XSHORT>((w & DIDT_KIND_MASK) >> 10); }
    void SetKind(XSHORT k)
    {
        m_wTask = static_cast<XWORD>((m_wTask & ~DIDT_KIND_MASK) | ShiftKind(k));
    }
    static XWORD ShiftKind(XSHORT k) { return static_cast<XWORD>((k << 10) & DIDT_KIND_MASK); }
    XWORD GetTaskIDWithoutKind() const { return GetTaskIDWithoutKind(m_wTask); }
    static XWORD GetTaskIDWithoutKind(XWORD w) { return static_cast<XWORD>(w & ~DIDT_KIND_MASK); }

    XSHORT IsAlternative() const { return (m_wTask & DIDT_ALTERNATE) ? 1 : 0; }
    XWORD GetAlternative() const { return static_cast<XWORD>(m_wTask & DIDT_ALTERNATE); }
    void SetAlternative() { m_wTask = static_cast<XWORD>(m_wTask | DIDT_ALTERNATE); }
    void ResetAlternative() { m_wTask = static_cast<XWORD>(m_wTask & ~DIDT_ALTERNATE); }
    void SetResetAlternative(bool b) { b ? SetAlternative() : ResetAlternative(); }

    bool IsReadWrite() const { return IsReadWrite(m_wTask); }
    static bool IsReadWrite(XWORD w) { return (w & DIDT_READWRITE) != 0; }
    void SetReadWrite() { m_wTask = static_cast<XWORD>(m_wTask | DIDT_READWRITE); }
    void ResetReadWrite() { m_wTask = ResetReadWrite(m_wTask); }
    static XWORD ResetReadWrite(XWORD w) { return static_cast<XWORD>(w & ~DIDT_READWRITE); }
    void SetResetReadWrite(bool b) { b ? SetReadWrite() : ResetReadWrite(); }
    // The word masked to bit 15 (bAlt) or-ed with the word masked to bit 14 (bRw).
    XWORD GetTaskFlags(bool bAlt, bool bRw) const
    {
        return static_cast<XWORD>((bAlt ? (m_wTask & DIDT_ALTERNATE) : 0) |
                                  (bRw ? (m_wTask & DIDT_READWRITE) : 0));
    }

    // Per kind: kind and index, keeping bits 14 and 15.
    void SetExecKindAndIndex() { SetKindAndIndex(DIK_EXEC, wExecIndex); }
    void SetModuleKindAndIndex(XSHORT n) { SetKindAndIndex(DIK_MODULE, static_cast<XWORD>(wModuleFirst + n)); }
    void SetIODrvKindAndIndex(XSHORT n) { SetKindAndIndex(DIK_IODRV, static_cast<XWORD>(wIODrvFirst + n)); }
    // n = -1 gives 895, the system log archive.
    void SetArchiveKindAndIndex(XSHORT n)
    {
        SetKindAndIndex(DIK_ARCHIVE, n < 0 ? static_cast<XWORD>(wArchiveLast + 1)
                                           : static_cast<XWORD>(wArchiveFirst + n));
    }
    void SetLevelKindAndIndex(XSHORT n) { SetKindAndIndex(DIK_LEVEL, static_cast<XWORD>(wLevelFirst + n)); }
    void SetNormTaskKindAndIndex(XSHORT n) { SetKindAndIndex(DIK_TASK, static_cast<XWORD>(n)); }
    void SetQTaskKindAndIndex() { SetKindAndIndex(DIK_QTASK, wQTaskIndex); }
    // Driver and task must both be below 16.
    void SetIOTaskKindAndIndex(XSHORT nDriver, XSHORT nTask)
    {
        SetKindAndIndex(DIK_QTASK, SetIOTaskIndex(nDriver, nTask));
    }
    static XWORD SetIOTaskIndex(XSHORT nDriver, XSHORT nTask)
    {
        return static_cast<XWORD>(wIOTaskFirst + 16 * nDriver + nTask);
    }
    void SetSeqKindAndIndex(XSHORT b) { SetKindAndBlock(DIK_SEQ, b); }
    void SetBlockKindAndIndex(XSHORT b) { SetKindAndBlock(DIK_BLOCK, b); }
    void SetInputKindAndBlock(XSHORT b) { SetKindAndBlock(DIK_INPUT, b); }
    void SetOutputKindAndBlock(XSHORT b) { SetKindAndBlock(DIK_OUTPUT, b); }

    // Offset getters (the kind is not checked).
    XSHORT GetModuleIndex() const { return GetModuleIndex(m_wTask); }
    static XSHORT GetModuleIndex(XWORD w) { return static_cast<XSHORT>(GetTaskIndex(w) - wModuleFirst); }
    XSHORT GetIODrvIndex() const { return GetIODrvIndex(m_wTask); }
    static XSHORT GetIODrvIndex(XWORD w) { return static_cast<XSHORT>(GetTaskIndex(w) - wIODrvFirst); }
    // 0xFFFF for an index above 894 (the log archive).
    XWORD GetArchiveIndex() const { return GetArchiveIndex(m_wTask); }
    static XWORD GetArchiveIndex(XWORD w)
    {
        return GetTaskIndex(w) > wArchiveLast ? static_cast<XWORD>(0xFFFF)
                                              : static_cast<XWORD>(GetTaskIndex(w) - wArchiveFirst);
    }
    XSHORT GetLevelIndex() const { return GetLevelIndex(m_wTask); }
    static XSHORT GetLevelIndex(XWORD w) { return static_cast<XSHORT>(GetTaskIndex(w) - wLevelFirst); }
    XSHORT GetNormTaskIndex() const { return static_cast<XSHORT>(GetTaskIndex()); }
    static XSHORT GetNormTaskIndex(XWORD w) { return static_cast<XSHORT>(GetTaskIndex(w)); }
    bool IsQTaskIndex() const { return GetTaskIndex() == wQTaskIndex; }
    static bool IsQTaskIndex(XWORD w) { return GetTaskIndex(w) == wQTaskIndex; }
    bool IsExecIndex() const { return GetTaskIndex() == wExecIndex; }
    static bool IsExecIndex(XWORD w) { return GetTaskIndex(w) == wExecIndex; }
    bool IsIOTask() const { return IsIOTask(m_wTask); }
    static bool IsIOTask(XWORD w)
    {
        return GetKind(w) == DIK_QTASK && GetTaskIndex(w) >= wIOTaskFirst && GetTaskIndex(w) <= wIOTaskLast;
    }
    XSHORT GetIOTaskDriver() const { return GetIOTaskDriver(m_wTask); }
    static XSHORT GetIOTaskDriver(XWORD w) { return static_cast<XSHORT>((w >> 4) & 0xF); }
    XSHORT GetIOTaskIndex() const { return GetIOTaskIndex(m_wTask); }
    static XSHORT GetIOTaskIndex(XWORD w) { return static_cast<XSHORT>(w & 0xF); }
    XSHORT GetSeqIndex() const { return m_nBlock; }
    XSHORT GetBlockIndex() const { return m_nBlock; }
    XSHORT GetInputBlock() const { return m_nBlock; }
    XSHORT GetOutputBlock() const { return m_nBlock; }

    // ---- Block and item word ------------------------------------------------------------
    XSHORT GetBlockID() const { return m_nBlock; }
    void SetBlockID(XSHORT n) { m_nBlock = n; }
    bool IsBlockNone() const { return m_nBlock == -1; }
    void SetBlockNone() { m_nBlock = -1; }
    XWORD GetItemID() const { return m_wItem; }
    void SetItemID(XWORD w) { m_wItem = w; }
    bool IsItemNone() const { return m_wItem == 0xFFFF; }
    void SetItemNone() { m_wItem = 0xFFFF; }
    XWORD GetItemIndex() const { return GetItemIndex(m_wItem); }
    static XWORD GetItemIndex(XWORD w) { return static_cast<XWORD>(w & DIDI_INDEX_MASK); }
    XSHORT GetItemType() const { return static_cast<XSHORT>(m_wItem >> 12); }
    XWORD GetItemShfType() const { return static_cast<XWORD>(m_wItem & DIDI_TYPE_MASK); }
    void SetItemType(XSHORT t)
    {
        m_wItem = static_cast<XWORD>((m_wItem & ~DIDI_TYPE_MASK) | ((t & 0xF) << 12));
    }
    XWORD GetArrItemIndex() const { return static_cast<XWORD>(m_wItem & DIDI_ARR_INDEX_MASK); }

    // ---- Arrays -------------------------------------------------------------------------
    XLONG GetArrIndexID() const { return m_lArrIndex; }
    void SetArrIndexID(XLONG l) { m_lArrIndex = l; }
    bool IsArrIndexNone() const { return m_lArrIndex == lArrNone; }
    void SetArrIndexNone() { m_lArrIndex = lArrNone; }
    XLONG GetArrIndexLastID() const { return m_lArrIndexLast; }
    void SetArrIndexLastID(XLONG l) { m_lArrIndexLast = l; }
    bool IsArrIndexLastNone() const { return m_lArrIndexLast == lArrNone; }
    void SetArrIndexLastNone() { m_lArrIndexLast = lArrNone; }
    bool isArray() const { return GetKind() == DIK_ARRAY; }
    bool IsArrElement() const { return isArray() && (m_wItem & DIDI_ELEMENT) != 0; }
    bool IsArrSubArray() const { return isArray() && (m_wItem & DIDI_SUBARRAY) != 0; }
    void SetArrElement(XLONG i)
    {
        m_wItem = static_cast<XWORD>((m_wItem & ~(DIDI_ELEMENT | DIDI_SUBARRAY)) | DIDI_ELEMENT);
        m_lArrIndex = i;
        m_lArrIndexLast = lArrNone;
    }
    void SetArrSubArray(XLONG i, XLONG j)
    {
        m_wItem = static_cast<XWORD>((m_wItem & ~(DIDI_ELEMENT | DIDI_SUBARRAY)) | DIDI_SUBARRAY);
        m_lArrIndex = i;
        m_lArrIndexLast = j;
    }

    // ---- Special items ------------------------------------------------------------------
    static bool ExistSpecItem(XSHORT i) { return i >= 0 && i < s_SpecDescrCount; }
    static bool IsSpecItemInKind(XSHORT i, XSHORT nKind);
    static bool ExistsSpecItemOfKind(XSHORT i, XWORD wKindMask);
    bool IsSpecItemTypeTheSame(XSHORT i) const;
    static const XCHAR* GetSpecItemName(XSHORT i);
    static XWORD GetSpecItemFlags(XSHORT i);
    static XWORD GetSpecItemType(XSHORT i);
    // Special items of a kind 0-13 (callers check the kind).
    static XSHORT GetSpecCount(XSHORT nKind);

    // ---- Index ranges -------------------------------------------------------------------
    // Range of a kind 0-13; -106 for any other kind.
    static XSHORT GetNonBlockKindMinIndex(XSHORT nKind);
    static XSHORT GetNonBlockKindMaxIndex(XSHORT nKind);
    // The first kind whose range holds bits 0-9 of w, or -213 (895).
    static XSHORT GetNonBlockKindFromIndex(XWORD w);

    // ---- Stream forms -------------------------------------------------------------------
    // 10 for an element, 14 for a sub-array, else 6.
    XSHORT GetStreamSize() const { return IsArrElement() ? 10 : (IsArrSubArray() ? 14 : 6); }
    // The wire form: task word, block, item word (XW, XS, XW), then for an element its
    // index and for a sub-array its first and last index (XL each).
    static constexpr XLONG kMaxStreamSize = 14;
    // The wire form into p (room for kMaxStreamSize bytes): GetStreamSize() bytes.
    XLONG ToBytes(XBYTE* p) const;
    // The wire form from the n bytes at p; fields it does not carry stay as they were. The
    // bytes it took, or -1 (identifier unchanged) when they do not hold a whole identifier.
    XLONG FromBytes(const XBYTE* p, XLONG n);
    // The wire form into a stream: the bytes written, or the stream's error code.
    XLONG DSave(GMemStream* pStream) const;
    // The wire form from a stream; fields it does not carry stay as they were (a cut index
    // part leaves the three words read). The bytes read, or the stream's error code.
    XLONG DLoad(GMemStream* pStream);

private:
    // The three words of the wire form from p; the wire size they give.
    XSHORT WordsFromBytes(const XBYTE* p);
    // The index part (GetStreamSize() - 6 bytes) from p.
    void IndexesFromBytes(const XBYTE* p);

    static const DITEM_SPECIAL_DESCR* GetSpecialDescrPtr(XSHORT i)
    {
        return ExistSpecItem(i) ? s_SpecDescr + i : nullptr;
    }
    void SetKindAndIndex(XSHORT k, XWORD i)
    {
        m_wTask = static_cast<XWORD>((m_wTask & (DIDT_ALTERNATE | DIDT_READWRITE)) | ShiftKind(k) |
                                     (i & DIDT_INDEX_MASK));
    }
    void SetKindAndBlock(XSHORT k, XSHORT b)
    {
        SetKind(k);
        m_nBlock = b;
    }

    XWORD m_wTask;
    XSHORT m_nBlock;
    XWORD m_wItem;
    XLONG m_lArrIndex;
    XLONG m_lArrIndexLast;
};

extern "C" {

// The archive identifier record: u16 identifier, then the identifier's wire form. The bytes
// moved, or the stream's error code.
ORV_API XLONG DSave_DARC_ID_ITEM(GMemStream* pStream, const _DAII* pRecord);
ORV_API XLONG DLoad_DARC_ID_ITEM(GMemStream* pStream, _DAII* pRecord);

}  // extern "C"
