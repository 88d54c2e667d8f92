// The browser: everything outside the executive finds, reads and writes items through it.
//
// DBrowser turns a symbol path into an identifier and the object found (FindExactSymbol), an
// identifier into the pointers that reach the item (FindItemPtrs) and back into its shortest
// symbol path (FindItemName); it reads and writes item values under the lock of the task,
// level or driver that owns them, fills configuration and diagnostic records and searches
// blocks by their bare names (FindSymbol).
//
// Symbol paths:   [~] object [":" item]
//   object:  "$" executive | "*" module | "&" driver ["." task path] | "@" archive
//            | "^" level number | task path ("Task.Seq.Block", the quick task first)
//   item:    input | output | state | array ["[" i "]" | "[" i ".." j "]"] | special item
//
// A browser serves one thread at a time. Lookups in the active executive take no lock (the
// protocol stops serving a client once a configuration change has begun). Items of the
// alternate executive ("~", identifier bit 15) are reached only under the executives' lock,
// taken with a limit of 1000 ms, and an item resolved earlier is checked against the
// executive it was resolved in: after the alternate executive is replaced or deleted it
// gives -211 and never touches freed memory.
#pragma once

#include "items/DItemID.h"
#include "items/DItemRecords.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"
#include "streams/XTime.h"

class OSMutex;
class XBlock;
class XExecutive;
class XSequence;
class DFoundSymbols;
struct DNameIndex;

// Time limit of every item lock a browser takes, in ms.
constexpr XLONG DITEM_LOCK_TIMEOUT = 1000;
// Characters of the path FindItemName builds (terminator included).
constexpr XSHORT DITEM_NAME_SIZE = 256;

// The pointers that reach one item (see FindItemPtrs for what each kind fills in).
class ORV_API DItemPtrs {
public:
    DItemPtrs() { Reset(); }
    DItemPtrs(XExecutive* pExec, XSequence* pSeq, XBlock* pBlock) { Set(pExec, pSeq, pBlock, nullptr, DItemID::lArrNone, DItemID::lArrNone); }
    DItemPtrs(XExecutive* pExec, XSequence* pSeq, XBlock* pBlock, void* pData)
    {
        Set(pExec, pSeq, pBlock, pData, DItemID::lArrNone, DItemID::lArrNone);
    }
    DItemPtrs(XExecutive* pExec, XSequence* pSeq, XBlock* pBlock, void* pData, XLONG lFirst, XLONG lLast)
    {
        Set(pExec, pSeq, pBlock, pData, lFirst, lLast);
    }
    void Reset() { Set(nullptr, nullptr, nullptr, nullptr, DItemID::lArrNone, DItemID::lArrNone); }
    void Set(XExecutive* pExec, XSequence* pSeq, XBlock* pBlock, void* pData, XLONG lFirst, XLONG lLast)
    {
        m_pExec = pExec;
        m_pSeq = pSeq;
        m_pBlock = pBlock;
        m_pData = pData;
        m_lArrIndex = lFirst;
        m_lArrIndexLast = lLast;
        m_bAlt = 0;
        m_dwSerial = 0;
    }
    XExecutive* GetExecutive() const { return m_pExec; }
    XSequence* GetSequence() const { return m_pSeq; }
    XBlock* GetBlock() const { return m_pBlock; }
    void* GetData() const { return m_pData; }
    XLONG GetArrIndex() const { return m_lArrIndex; }
    XLONG GetArrIndexLast() const { return m_lArrIndexLast; }
    void SetExecutive(XExecutive* p) { m_pExec = p; }
    void SetSequence(XSequence* p) { m_pSeq = p; }
    void SetBlock(XBlock* p) { m_pBlock = p; }
    void SetData(void* p) { m_pData = p; }
    void SetArrIndex(XLONG l) { m_lArrIndex = l; }
    void SetArrIndexLast(XLONG l) { m_lArrIndexLast = l; }

    // Which executive the pointers were resolved in: the alternate one (bAlt) and its serial.
    void SetOrigin(XBYTE bAlt, XDWORD dwSerial)
    {
        m_bAlt = bAlt;
        m_dwSerial = dwSerial;
    }
    XBYTE IsAlternative() const { return m_bAlt; }
    XDWORD GetExecSerial() const { return m_dwSerial; }

private:
    XExecutive* m_pExec;
    XSequence* m_pSeq;
    XBlock* m_pBlock;
    void* m_pData;
    XLONG m_lArrIndex;
    XLONG m_lArrIndexLast;
    XBYTE m_bAlt;
    XDWORD m_dwSerial;
};

// Holds the executives' lock while items of the alternate executive are used. Take(false)
// takes nothing; Take(true) takes the lock within 1000 ms (false when it expired). The lock is
// recursive, so guards nest. Released at destruction.
class ORV_API DExecGuard {
public:
    DExecGuard() = default;
    ~DExecGuard() { Release(); }
    DExecGuard(const DExecGuard&) = delete;
    DExecGuard& operator=(const DExecGuard&) = delete;
    bool Take(bool bAlt);
    void Release();
    bool IsHeld() const { return m_bHeld; }

private:
    bool m_bHeld = false;
};

class ORV_API DBrowser {
public:
    // A browser with a work buffer of n characters (for symbol searches).
    explicit DBrowser(XSHORT n);
    ~DBrowser();
    DBrowser(const DBrowser&) = delete;
    DBrowser& operator=(const DBrowser&) = delete;
    bool IsConstructedOK() const { return m_pBufStart != nullptr; }

    // ---- Lookup (symbol paths and identifiers) ------------------------------------------
    // The kind found (0-13) with the identifier and the object (executive, module record,
    // driver record, archive record, level, task, sequence or block, pin variable; for a
    // special item the object that holds it), or a code below -99 with a null object and an
    // error identifier (not for -100): -211 not found or no executive, -106 "^" without a
    // number, -213 a level number out of range, -102 the alternate executive's lock expired.
    XSHORT FindExactSymbol(const XCHAR* pszPath, DItemID* pID, void** ppObject);
    // Clears ptrs, resolves the identifier and gives its kind, or a code below -99 (ptrs
    // stays clear): -211 no such executive or quick task, -213 an index out of range, -106
    // a block field for a task or an item word for a sequence or block, -209 a type code
    // that differs from the variable's, -101 a special item whose index names no kind, -102
    // the alternate executive's lock expired.
    XSHORT FindItemPtrs(const DItemID* pID, DItemPtrs* pPtrs);
    // Builds the identifier's shortest symbol path into a new string (*ppName, freed with
    // deletestr; the old one is freed first): the kind found, or a code with *ppName null.
    XSHORT FindItemName(const DItemID* pID, XCHAR** ppName);

    // ---- Item locks ---------------------------------------------------------------------
    // The lock that guards an item: a driver's, a level's or the owning task's run lock;
    // null for the executive, modules and archives.
    OSMutex* GetObjSem(const DItemPtrs* pPtrs, XSHORT nKind);
    // Takes that lock within 1000 ms: true (also when there is none); false when it expired.
    bool TakeObjSem(const DItemPtrs* pPtrs, XSHORT nKind);
    void GiveObjSem();

    // True when the server lets clients write the item: inputs unless their configuration
    // has 0x1000, a sequence's own outputs, states whose configuration has 0x100, arrays
    // without 0x4000; nothing else. The read/write bit a client sends is never trusted.
    static bool IsItemWritable(const DItemPtrs* pPtrs, XSHORT nKind, XWORD wItem);
    // 0 when the pointers still reach a live executive (items of the alternate executive are
    // checked; the caller holds a DExecGuard for them), else -211.
    static XSHORT CheckItemPtrs(const DItemPtrs* pPtrs);

    // ---- Values -------------------------------------------------------------------------
    // Reads an input, output, state, array element or special item: its kind (9-13), or a
    // code below -99 with the Error any-value of that code in *pValue. A null stamp: no time
    // stamp wanted; bLock: take the owner's lock (1000 ms, else -102).
    XSHORT GetValue(const DItemID* pID, _XAV* pValue, _GTS* pStamp, XBYTE bLock);
    XSHORT GetValue(const DItemPtrs* pPtrs, XSHORT nKind, _XAV* pValue, _GTS* pStamp, XBYTE bLock);
    // Writes an item: 0, -1 when the conversion reported anything but 0, or a code below
    // -99 (-215 for an item clients may not write, whatever bit the identifier carries).
    XSHORT SetValue(const DItemID* pID, const _XAV* pValue, _GTS* pStamp, XBYTE bLock);
    // The same without the identifier checks (parameter blocks).
    XSHORT SetValue(const DItemPtrs* pPtrs, XSHORT nKind, const _XAV* pValue, _GTS* pStamp, XBYTE bLock);
    XSHORT GetSpecialValue(const DItemPtrs* pPtrs, _XAV* pValue);
    XSHORT SetSpecialValue(const DItemPtrs* pPtrs, const _XAV* pValue);

    // ---- Configuration and diagnostics ---------------------------------------------------
    XSHORT GetIODrvCfg(const DItemID* pID, _RGDC* pCfg);
    XSHORT GetIODrvDgn(const DItemID* pID, _RGDD* pDgn);
    XSHORT GetSeqCfg(const DItemID* pID, _RGSC* pCfg);
    XSHORT GetSeqDgn(const DItemID* pID, _RGSD* pDgn);
    XSHORT GetTaskCfg(const DItemID* pID, _RGTC* pCfg);
    XSHORT GetTaskDgn(const DItemID* pID, _RGTD* pDgn);
    XSHORT GetQTaskCfg(const DItemID* pID, _RGQTC* pCfg);
    XSHORT GetQTaskDgn(const DItemID* pID, _RGQTD* pDgn);
    XSHORT GetLevelCfg(const DItemID* pID, _RGLC* pCfg);
    XSHORT GetLevelDgn(const DItemID* pID, _RGLD* pDgn);
    XSHORT GetExecCfg(const DItemID* pID, _RGEC* pCfg);
    XSHORT GetExecDgn(const DItemID* pID, _RGED* pDgn);
    XSHORT GetArcCfg(const DItemID* pID, _RGAC* pCfg);
    XSHORT GetTrndCfg(const DItemID* pID, _RTGC* pCfg);
    XSHORT TrndRead(const DItemID* pID, _DTRS* pState, GMemStream* pStream, XLONG* plSize);

    // ---- Symbol search ------------------------------------------------------------------
    // An exact path, a bare block name searched in all level tasks (-212 when several blocks
    // have it; the list then names them), or "%" and the number of an entry of the last
    // search's list.
    XSHORT FindSymbol(const XCHAR* pszText, DItemID* pID, void** ppObject);
    XSHORT FindPartSymbol(XCHAR* pszName, void** ppObject);
    XSHORT RecursivePartSearch(XBlock* pBlock, XCHAR* pszName);
    // The list of the last search (owned by the browser; null when there is none).
    DFoundSymbols* GetFoundSymbols() const { return m_pFound; }

private:
    XSHORT FindExactIn(XExecutive* pExec, const XCHAR* pszPath, void** ppObject);
    XSHORT FindInTask(XSequence* pTask, const XCHAR* pObj, size_t nObj, const XCHAR* pItem, size_t nItem,
                      bool bHasItem, void** ppObject);
    XSHORT FindPinOrSpecial(XBlock* pHolder, XSHORT nObjKind, const XCHAR* pItem, size_t nItem, void** ppObject);
    XSHORT FindItemPtrsIn(XExecutive* pExec, const DItemID* pID, DItemPtrs* pPtrs);
    XSHORT BuildName(XExecutive* pExec, const DItemID* pID, XCHAR* buf);

    DFoundSymbols* m_pFound;
    DItemID m_ID;  // working identifier
    XCHAR* m_pBufStart;
    XCHAR* m_pBufCur;
    XCHAR* m_pBufEnd;
    OSMutex* m_pHeldLock;
    DNameIndex* m_pIndex;  // sorted children of large sequences (lookup speed only)
};
