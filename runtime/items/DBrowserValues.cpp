// The browser: item values, special items, configuration and diagnostic records.
#include <new>

#include "streams/XArrVar.h"
#include "blocks/XBlock.h"
#include "blocks/XPins.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "executive/XLevel.h"
#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "archives/XArcBlock.h"
#include "items/DArcItems.h"
#include "items/DBrowser.h"
#include "platform/OSSync.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "platform/XStrings.h"

namespace {

// The Error any-value of a code (a String's text is freed first).
void SetErrorValue(_XAV* pValue, XSHORT nCode)
{
    // The value passed in must already be a valid any-value, because the clear looks at its
    // present content. It has to come before avi is overwritten, as the old type is lost after
    // that.
    ClearAnyVar(pValue);
    pValue->avi = XAviOfType(XAV_ERROR);
    XAVSetError(pValue, nCode);
}

void Stamp(_GTS* pStamp)
{
    if (pStamp != nullptr)
        MakeTimeStamp(pStamp);
}

// Takes a lock for the life of the holder.
class LockHold {
public:
    // Construction may fail to get the lock within the timeout, so users test Held() before they
    // touch what the lock guards. The mutex is kept by pointer and must outlive the holder.
    explicit LockHold(OSMutex& m, XLONG lTimeout) : m_pLock(&m) { m_bHeld = m.Take(lTimeout); }
    ~LockHold()
    {
        // Gives the lock back only if it was taken; a timed-out holder must not release a lock
        // that another thread has.
        if (m_bHeld)
            m_pLock->Give();
    }
    bool Held() const { return m_bHeld; }

private:
    OSMutex* m_pLock;
    bool m_bHeld;
};

// Finds the task whose diagnostic lock covers a sequence: its owner task if it has one, else the
// sequence itself. Null gives null.
XSequence* OwnerTask(XSequence* s)
{
    return (s != nullptr && s->GetOwnerTask() != nullptr) ? s->GetOwnerTask() : s;
}

}  // namespace

// ---- Values -----------------------------------------------------------------------------

XSHORT DBrowser::GetValue(const DItemID* pID, _XAV* pValue, _GTS* pStamp, XBYTE bLock)
{
    // Resolves the identifier, then leaves the reading to the overload below. The guard lives
    // until return, so an alternate executive cannot be replaced between resolving and reading;
    // the overload takes the same recursive lock again.
    DExecGuard guard;
    XSHORT r = guard.Take(pID->IsAlternative() != 0) ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_TIMEOUT);
    DItemPtrs ptrs;
    if (r == XR_OK)
        r = FindItemPtrs(pID, &ptrs);
    // One any-value is returned, so an array identifier is accepted only when it names a single
    // element.
    if (r >= 0 && r == DIK_ARRAY && !pID->IsArrElement())
        r = XR_INVALID_PARAM;
    // A failed lookup still fills both outputs: the value becomes the Error any-value of the code
    // and the stamp, if wanted, is set to now.
    if (XIsError(r)) {
        SetErrorValue(pValue, r);
        Stamp(pStamp);
        return r;
    }
    return GetValue(&ptrs, r, pValue, pStamp, bLock);
}

// Checks the kind, the executive and the lock in turn, reads by kind and returns nKind itself on
// success. Every failure leaves through the common end, which gives the lock back and turns the
// code into an Error any-value.
XSHORT DBrowser::GetValue(const DItemPtrs* pPtrs, XSHORT nKind, _XAV* pValue, _GTS* pStamp, XBYTE bLock)
{
    XSHORT r = nKind;
    DExecGuard guard;
    // Set only when this call took the item lock, so the end never gives a lock after a timeout or
    // after an earlier check failed.
    bool bLocked = false;
    // The order matters: CheckItemPtrs needs the guard to be held for alternate items, and
    // TakeObjSem follows pointers that must have been checked first. The first failing test sets
    // the code and skips the rest.
    if (nKind < DIK_INPUT || nKind > DIK_SPECIAL)
        r = XR_INVALID_OBJECT_TYPE;
    else if (!guard.Take(pPtrs->IsAlternative() != 0))
        r = XR_TIMEOUT;
    else if (XIsError(CheckItemPtrs(pPtrs)))
        r = CheckItemPtrs(pPtrs);
    else if (bLock && !(bLocked = TakeObjSem(pPtrs, nKind)))
        r = XR_TIMEOUT;
    if (!XIsError(r)) {
        XSHORT w = XR_OK;
        switch (nKind) {
        case DIK_INPUT:
            // The data pointer of an input leads to an _XIV record with the value inside it;
            // outputs and states point straight at the any-value.
            w = CopyAnyVar(pValue, &static_cast<const _XIV*>(pPtrs->GetData())->xav);
            break;
        case DIK_OUTPUT:
        case DIK_STATE:
            w = CopyAnyVar(pValue, static_cast<const _XAV*>(pPtrs->GetData()));
            break;
        case DIK_ARRAY:
            // The old content is released first, since the element is then written into pValue.
            ClearAnyVar(pValue);
            w = XArrGetItem(static_cast<const _XABV*>(pPtrs->GetData()), pPtrs->GetArrIndex(), pValue);
            break;
        default:
            w = GetSpecialValue(pPtrs, pValue);
            break;
        }
        // Only an error code replaces r. GetSpecialValue reports success with DIK_SPECIAL rather
        // than 0, so a test for XR_OK would be wrong here. On success the stamp is made while the
        // item lock is still held, close to the moment of the read.
        if (XIsError(w))
            r = w;
        else
            Stamp(pStamp);
    }
    if (bLocked)
        GiveObjSem();
    // Runs after the item lock has been given back, as it touches only the caller's value and
    // stamp.
    if (XIsError(r)) {
        SetErrorValue(pValue, r);
        Stamp(pStamp);
    }
    return r;
}

XSHORT DBrowser::SetValue(const DItemID* pID, const _XAV* pValue, _GTS* pStamp, XBYTE bLock)
{
    // Taken before the lookup and held through the write, so the pointers found stay usable.
    // Unlike GetValue, the early returns of this method leave the caller's stamp untouched.
    DExecGuard guard;
    if (!guard.Take(pID->IsAlternative() != 0))
        return XR_TIMEOUT;
    DItemPtrs ptrs;
    XSHORT r = FindItemPtrs(pID, &ptrs);
    if (XIsError(r))
        return r;
    // A single value cannot be written to a whole array or a range; the identifier must name one
    // element.
    if (r == DIK_ARRAY && !pID->IsArrElement())
        return XR_INVALID_PARAM;
    // Executives, levels, tasks, blocks and the other objects resolve without error but hold no
    // value, so their kinds are refused here.
    if (r < DIK_INPUT || r > DIK_SPECIAL)
        return XR_INVALID_OBJECT_TYPE;
    // Whether the item may be written is the server's decision, from the item itself.
    if (r != DIK_SPECIAL && !IsItemWritable(&ptrs, r, pID->GetItemID()))
        return XR_READ_ONLY;
    // Special items get here without the IsItemWritable test, which would refuse them as a kind;
    // SetSpecialValue decides about them.
    return SetValue(&ptrs, r, pValue, pStamp, bLock);
}

// Writes through pointers that are already resolved. It does not ask whether clients may write the
// item, so a caller acting for a client has to go through the identifier overload.
XSHORT DBrowser::SetValue(const DItemPtrs* pPtrs, XSHORT nKind, const _XAV* pValue, _GTS* pStamp, XBYTE bLock)
{
    if (nKind < DIK_INPUT || nKind > DIK_SPECIAL)
        return XR_INVALID_OBJECT_TYPE;
    DExecGuard guard;
    if (!guard.Take(pPtrs->IsAlternative() != 0))
        return XR_TIMEOUT;
    // Must follow the guard: for an alternate item the check holds only while the executives' lock
    // keeps that executive from being replaced.
    XSHORT r = CheckItemPtrs(pPtrs);
    if (XIsError(r))
        return r;
    if (bLock && !TakeObjSem(pPtrs, nKind))
        return XR_TIMEOUT;
    XSHORT w = XR_OK;
    switch (nKind) {
    case DIK_INPUT: {
        _XAV* pIn = &static_cast<_XIV*>(pPtrs->GetData())->xav;
        // Keeps the input's value from before the write, so that a real change can be told from a
        // write of the same value. If the copy fails, the input is not written at all.
        _XAV old{};
        w = CopyAnyVar(&old, pIn);
        if (!XIsError(w)) {
            w = AnyVar2AnyVar(pIn, pValue);
            // The comparison decides, not the result of the conversion: an input that was changed
            // by a conversion reporting something other than 0 is marked too, while writing the
            // value already there does not add the flag.
            if (AnyVarCompare(pIn, &old) != 0)
                pIn->avi = static_cast<XWORD>(pIn->avi | XAVI_WRITTEN);
        }
        // The copy may own a string's text, so it is released on both the success and the failure
        // path.
        ClearAnyVar(&old);
        break;
    }
    case DIK_OUTPUT:
    case DIK_STATE:
        w = AnyVar2AnyVar(static_cast<_XAV*>(pPtrs->GetData()), pValue);
        break;
    case DIK_ARRAY:
        // Note the argument order: the source value comes first here, while XArrGetItem takes the
        // array first and the target last.
        w = XArrSetItem(pValue, static_cast<_XABV*>(pPtrs->GetData()), pPtrs->GetArrIndex());
        break;
    default:
        w = SetSpecialValue(pPtrs, pValue);
        break;
    }
    // Made under the item lock and also when the write failed; only the returns above the switch
    // leave the stamp alone.
    Stamp(pStamp);
    // Folds the result into three cases: 0 stays 0, an error code such as -102 passes through, and
    // anything else, say 1, becomes -1.
    r = w == XR_OK ? static_cast<XSHORT>(XR_OK) : (XIsError(w) ? w : static_cast<XSHORT>(XR_FALSE));
    if (bLock)
        GiveObjSem();
    return r;
}

// Reads one special item into pValue and returns DIK_SPECIAL, or a code. It takes no lock itself;
// GetValue does that before calling.
XSHORT DBrowser::GetSpecialValue(const DItemPtrs* pPtrs, _XAV* pValue)
{
    // For a special item the data pointer is not an address but two packed words, and must not be
    // dereferenced. The upper one locates the object, the lower one the item: 0x00051234 gives
    // wTask 0x0005 and wItem 0x1234.
    const uintptr_t data = reinterpret_cast<uintptr_t>(pPtrs->GetData());
    const XWORD wTask = static_cast<XWORD>(data >> 16);
    const XWORD wItem = static_cast<XWORD>(data & 0xFFFF);
    XExecutive* pExec = pPtrs->GetExecutive();
    XSHORT nKind = DItemID::GetNonBlockKindFromIndex(wTask);
    XBlock* pObj = pPtrs->GetBlock();
    // The task word alone cannot tell a task from something inside it. If the block pointer is set
    // and differs from the task's own pointer, the holder is a nested sequence or a plain block,
    // and its class flag says which.
    if ((nKind == DIK_TASK || nKind == DIK_QTASK) && pObj != nullptr && pObj != pPtrs->GetSequence())
        nKind = (pObj->GetClassFlags() & XCF_SEQUENCE) ? DIK_SEQ : DIK_BLOCK;
    // Modules and archives have no special items, and each branch below needs an executive.
    if (nKind < 0 || nKind == DIK_MODULE || nKind == DIK_ARCHIVE || pExec == nullptr)
        return XR_ASSERTION;
    const XSHORT s = static_cast<XSHORT>(DItemID::GetItemIndex(wItem));
    // The index must exist and also belong to this kind of object, so a level's item asked of a
    // block is refused before pValue is touched.
    if (!DItemID::ExistSpecItem(s) || !DItemID::IsSpecItemInKind(s, nKind))
        return XR_SYMBOL_NOT_FOUND;

    // From here on pValue has lost its old content. The type comes from the special item table,
    // and a case that sets neither ll nor d yields zero in that type.
    ClearAnyVar(pValue);
    pValue->avi = DItemID::GetSpecItemType(s);
    XLARGE ll = 0;
    double d = 0.0;
    const XSHORT nType = XAviType(pValue->avi);

    if (nKind == DIK_EXEC) {
        switch (s) {
        case 6: ll = pExec->GetTickNanoSecSize(); break;
        case 7: ll = pExec->GetLevelCount(); break;
        case 8: ll = pExec->GetTaskCount(); break;
        default: break;
        }
    } else if (nKind == DIK_IODRV) {
        const _XIODP* p = pExec->GetIODriver(DItemID::GetIODrvIndex(wTask));
        // A driver record can exist without a driver object. Items stored in the record are still
        // given then, and those that come from the driver read as 0.
        XIODriver* drv = p != nullptr ? p->pDriver : nullptr;
        if (p == nullptr)
            return XR_RANGE_CHECK;
        switch (s) {
        // The period in seconds: the base tick in nanoseconds times the factor. A tick of 1000000
        // ns with factor 10 gives 0.01 s.
        case 0: d = static_cast<double>(p->llBaseTick) * 1e-9 * static_cast<double>(p->dwTickFactor); break;
        case 2: ll = p->lStackSize; break;
        case 3: ll = p->dwTickFactor; break;
        case 8: ll = drv != nullptr ? drv->GetIOTaskCount() : 0; break;
        case 10: ll = p->nPriority; break;
        case 13: ll = drv != nullptr ? drv->GetRunCount() : 0; break;
        case 14: ll = drv != nullptr ? drv->GetLastRunTime() : 0; break;
        case 15: ll = drv != nullptr ? drv->GetMinRunTime() : 0; break;
        case 16: ll = drv != nullptr ? drv->GetMaxRunTime() : 0; break;
        case 17: ll = drv != nullptr ? drv->GetTotalRunTime() : 0; break;
        case 18: ll = drv != nullptr ? drv->GetLatency() : 0; break;
        case 19: ll = drv != nullptr ? drv->GetTickToEnd() : 0; break;
        case 21: ll = drv != nullptr ? drv->GetMaxLatency() : 0; break;
        case 22: ll = drv != nullptr ? drv->GetMaxTickToEnd() : 0; break;
        default: break;
        }
    } else if (nKind == DIK_LEVEL) {
        XLevel* l = pExec->GetLevel(DItemID::GetLevelIndex(wTask));
        if (l == nullptr)
            return XR_RANGE_CHECK;
        switch (s) {
        case 0: d = l->GetLevelTimeBase(); break;
        case 8: ll = l->GetTaskCount(); break;
        case 9: ll = l->GetTicksPerBase(); break;
        case 10: ll = l->GetLevelPriority(); break;
        case 13: ll = l->GetCycleCount(); break;
        case 14: ll = l->GetLastCycleTime(); break;
        case 15: ll = l->GetMinCycleTime(); break;
        case 16: ll = l->GetMaxCycleTime(); break;
        case 17: ll = l->GetTotalCycleTime(); break;
        default: break;
        }
    } else if (nKind == DIK_BLOCK) {
        d = pObj->GetPeriod();  // "period" is a block's only special item
    } else {
        // A task (5, 6) or a sequence inside a task (7).
        XSequence* seq = nKind == DIK_SEQ ? dynamic_cast<XSequence*>(pObj) : pPtrs->GetSequence();
        // A null here means the object is not the sequence its kind promised, so nothing can be
        // read from it.
        if (seq == nullptr)
            return XR_ASSERTION;
        // At most one of the two casts is tried, chosen by kind. For a nested sequence both stay
        // null, so items that only tasks have, such as stack size, factor or overrun, read as 0.
        XTask* task = nKind == DIK_TASK ? dynamic_cast<XTask*>(seq) : nullptr;
        XQuickTask* qtask = nKind == DIK_QTASK ? dynamic_cast<XQuickTask*>(seq) : nullptr;
        XDWORD dwFac = 0, dwStart = 0, dwStop = 0;
        // Only a level task has these timing parameters; for a quick task or a nested sequence the
        // start and stop items keep their initial 0.
        if (task != nullptr)
            task->GetTimingParams(&dwFac, &dwStart, &dwStop);
        switch (s) {
        case 0: d = seq->GetPeriod(); break;
        case 1: ll = seq->GetBlkCount(); break;
        case 2: ll = task != nullptr ? task->GetStackSize() : (qtask != nullptr ? qtask->GetStackSize() : 0); break;
        case 3: ll = task != nullptr ? dwFac : (qtask != nullptr ? qtask->GetExecFactor() : 0); break;
        case 4: ll = dwStart; break;
        case 5: ll = dwStop; break;
        case 11: ll = seq->GetErrBlkIndex(); break;
        case 12: ll = seq->GetErrBlkCode(); break;
        case 13: ll = seq->GetRunCount(); break;
        case 14: ll = seq->GetLastRunTime(); break;
        case 15: ll = seq->GetMinRunTime(); break;
        case 16: ll = seq->GetMaxRunTime(); break;
        case 17: ll = seq->GetTotalRunTime(); break;
        case 18: ll = task != nullptr ? task->GetStartDelay() : 0; break;
        case 19: ll = task != nullptr ? task->GetEndDelay() : 0; break;
        case 20: ll = task != nullptr ? task->GetOverrun() : 0; break;
        case 21: ll = task != nullptr ? task->GetMaxStartDelay() : 0; break;
        case 22: ll = task != nullptr ? task->GetMaxEndDelay() : 0; break;
        case 23: ll = task != nullptr ? task->GetMaxOverrun() : 0; break;
        default: break;
        }
    }
    // The table type selects the variable used: the four integer types take ll, anything else
    // takes d. A case added above must therefore fill the one that matches its item's type, or the
    // item reads as zero.
    switch (nType) {
    case XAV_SHORT: XAVSetShort(pValue, static_cast<XSHORT>(ll)); break;
    case XAV_LONG: XAVSetLong(pValue, static_cast<XLONG>(ll)); break;
    case XAV_DWORD: XAVSetDWord(pValue, static_cast<XDWORD>(ll)); break;
    case XAV_LARGE: XAVSetLarge(pValue, ll); break;
    default: XAVSetDouble(pValue, d); break;
    }
    return DIK_SPECIAL;
}

// Refuses every write: an index without a special item gives the not-found code, an existing one
// gives read-only. The value is ignored, hence the unnamed parameter.
XSHORT DBrowser::SetSpecialValue(const DItemPtrs* pPtrs, const _XAV*)
{
    const uintptr_t data = reinterpret_cast<uintptr_t>(pPtrs->GetData());
    const XWORD wTask = static_cast<XWORD>(data >> 16);
    const XSHORT s = static_cast<XSHORT>(DItemID::GetItemIndex(static_cast<XWORD>(data & 0xFFFF)));
    if (!DItemID::ExistSpecItem(s))
        return XR_SYMBOL_NOT_FOUND;
    if (!DItemID::IsReadWrite(wTask) || (DItemID::GetSpecItemFlags(s) & DIDT_READWRITE) == 0)
        return XR_READ_ONLY;
    return XR_READ_ONLY;  // no special item has a value that can be written
}

// ---- Configuration and diagnostics ------------------------------------------------------

namespace {

// Resolves an identifier that must be of kind nKind: 0 with the pointers, or a code. The
// guard holds the executives' lock for an item of the alternate executive.
XSHORT Resolve(DBrowser* b, const DItemID* pID, XSHORT nKind, DExecGuard* pGuard, DItemPtrs* pPtrs)
{
    // Compares the kind the identifier claims before any lock is taken, so a wrong request costs
    // no waiting.
    if (pID->GetKind() != nKind || pID->IsError())
        return XR_INVALID_OBJECT_TYPE;
    // The guard belongs to the caller and outlives this function; a local one would let go of the
    // alternate executive before the caller used the pointers.
    if (!pGuard->Take(pID->IsAlternative() != 0))
        return XR_TIMEOUT;
    const XSHORT r = b->FindItemPtrs(pID, pPtrs);
    if (XIsError(r))
        return r;
    // The kind actually found must match as well. A match is turned into 0, so callers need only
    // compare with XR_OK and never see the kind.
    return r == nKind ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_INVALID_OBJECT_TYPE);
}

// Copies the run figures shared by sequences, tasks and quick tasks. It takes no lock: the caller
// must hold the diagnostic lock of the owning task, so that the figures belong together.
void FillSeqDgn(XSequence* s, _RGSD* p)
{
    p->wRTFlags = s->GetRTFlags();
    p->nErrBlk = s->GetErrBlkIndex();
    p->nErrCode = s->GetErrBlkCode();
    p->llRunCount = s->GetRunCount();
    p->llLast = s->GetLastRunTime();
    p->llMin = s->GetMinRunTime();
    p->llMax = s->GetMaxRunTime();
    p->llSum = s->GetTotalRunTime();
}

}  // namespace

// The record is reset before anything can fail, so an early error return leaves a cleared record.
// The text fields are filled with new strings made by newstr.
XSHORT DBrowser::GetIODrvCfg(const DItemID* pID, _RGDC* pCfg)
{
    *pCfg = _RGDC{};
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_IODRV, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    const _XIODP* p = static_cast<const _XIODP*>(ptrs.GetData());
    // Without a driver object the class flags and the task count are 0 and the module name is
    // empty; the rest comes from the driver record.
    pCfg->wClassFlags = p->pDriver != nullptr ? p->pDriver->GetClassFlags() : 0;
    pCfg->dPeriod = static_cast<double>(p->llBaseTick) * 1e-9 * static_cast<double>(p->dwTickFactor);
    pCfg->llBaseTick = p->llBaseTick;
    pCfg->lStackSize = p->lStackSize;
    pCfg->dwTickFactor = p->dwTickFactor;
    pCfg->nPriority = p->nPriority;
    pCfg->nTaskCount = p->pDriver != nullptr ? p->pDriver->GetIOTaskCount() : 0;
    // The lock spans the class lookup and the copy of the name, because pszModule points at text
    // the registry hands out; newstr must finish before Unlock.
    g_Registry.Lock();
    const XCHAR* pszModule = nullptr;
    if (p->pDriver != nullptr) {
        const XSHORT c = p->pDriver->FindClass(&g_Registry);
        if (c >= 0)
            pszModule = g_Registry.GetModuleName(g_Registry.GetClassModuleIndex(c));
    }
    // A missing name becomes an empty string, so a null pointer in the record can mean only that
    // the allocation failed. The memory test at the end relies on this.
    pCfg->pszModule = newstr(pszModule != nullptr ? pszModule : u"");
    g_Registry.Unlock();
    pCfg->pszName1 = newstr(p->pszName1 != nullptr ? p->pszName1 : u"");
    pCfg->pszPrefix = newstr(p->pszPrefix != nullptr ? p->pszPrefix : u"");
    pCfg->pszName3 = newstr(p->pszName3 != nullptr ? p->pszName3 : u"");
    // Checked once for all four strings; those that were allocated stay in the record when this
    // code is returned.
    if (pCfg->pszModule == nullptr || pCfg->pszName1 == nullptr || pCfg->pszPrefix == nullptr ||
        pCfg->pszName3 == nullptr)
        return XR_NO_MEMORY;
    return XR_OK;
}

XSHORT DBrowser::GetIODrvDgn(const DItemID* pID, _RGDD* pDgn)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_IODRV, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XIODriver* d = static_cast<const _XIODP*>(ptrs.GetData())->pDriver;
    // The configuration can be given without a driver object, but run figures cannot, so this is
    // an error here.
    if (d == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    // Declared after the guard and so released before it: destruction runs in reverse order, and
    // the driver's lock is given back while the executive is still held.
    LockHold hold(d->GetDrvLock(), DITEM_LOCK_TIMEOUT);
    if (!hold.Held())
        return XR_TIMEOUT;
    pDgn->wRTFlags = d->GetRTFlags();
    pDgn->nDgnStatus = d->GetDgnStatus();
    pDgn->lDrvStatus = static_cast<XLONG>(d->GetDrvStatus());
    pDgn->llRunCount = d->GetRunCount();
    pDgn->llLast = d->GetLastRunTime();
    pDgn->llMin = d->GetMinRunTime();
    pDgn->llMax = d->GetMaxRunTime();
    pDgn->llSum = d->GetTotalRunTime();
    // Latency and ticks to end fill the fields that in a task's record hold start and end delay.
    pDgn->llStartDelay = d->GetLatency();
    pDgn->llEndDelay = d->GetTickToEnd();
    pDgn->llMaxStartDelay = d->GetMaxLatency();
    pDgn->llMaxEndDelay = d->GetMaxTickToEnd();
    return XR_OK;
}

XSHORT DBrowser::GetSeqCfg(const DItemID* pID, _RGSC* pCfg)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_SEQ, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    // For a nested sequence the block pointer is the sequence itself, while GetSequence leads to
    // the task around it; using the latter would report the wrong object.
    XSequence* s = dynamic_cast<XSequence*>(ptrs.GetBlock());
    if (s == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    pCfg->dPeriod = s->GetPeriod();
    pCfg->llBaseTick = ptrs.GetExecutive()->GetTickNanoSecSize();
    pCfg->nBlkCount = s->GetBlkCount();
    return XR_OK;
}

XSHORT DBrowser::GetSeqDgn(const DItemID* pID, _RGSD* pDgn)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_SEQ, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XSequence* s = dynamic_cast<XSequence*>(ptrs.GetBlock());
    if (s == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    // The lock is the one of the owning task, while the figures come from the nested sequence s.
    // Without the lock they could come from different runs.
    LockHold hold(OwnerTask(ptrs.GetSequence())->GetDgnLock(), DITEM_LOCK_TIMEOUT);
    if (!hold.Held())
        return XR_TIMEOUT;
    FillSeqDgn(s, pDgn);
    return XR_OK;
}

XSHORT DBrowser::GetTaskCfg(const DItemID* pID, _RGTC* pCfg)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_TASK, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    // A task is reached through the sequence pointer, not the block pointer. The cast rejects a
    // sequence that is not a level task.
    XTask* t = dynamic_cast<XTask*>(ptrs.GetSequence());
    if (t == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    pCfg->dPeriod = t->GetPeriod();
    pCfg->llBaseTick = ptrs.GetExecutive()->GetTickNanoSecSize();
    pCfg->nBlkCount = t->GetBlkCount();
    pCfg->lStackSize = t->GetStackSize();
    // Writes factor, start and stop straight into the record.
    t->GetTimingParams(&pCfg->dwTickFactor, &pCfg->dwStart, &pCfg->dwStop);
    return XR_OK;
}

XSHORT DBrowser::GetTaskDgn(const DItemID* pID, _RGTD* pDgn)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_TASK, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XTask* t = dynamic_cast<XTask*>(ptrs.GetSequence());
    if (t == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    LockHold hold(t->GetDgnLock(), DITEM_LOCK_TIMEOUT);
    if (!hold.Held())
        return XR_TIMEOUT;
    // The common figures go into the embedded seq part; the delays and overruns that only level
    // tasks have follow under the same lock.
    FillSeqDgn(t, &pDgn->seq);
    pDgn->llStartDelay = t->GetStartDelay();
    pDgn->llEndDelay = t->GetEndDelay();
    pDgn->llOverrun = t->GetOverrun();
    pDgn->llMaxStartDelay = t->GetMaxStartDelay();
    pDgn->llMaxEndDelay = t->GetMaxEndDelay();
    pDgn->llMaxOverrun = t->GetMaxOverrun();
    return XR_OK;
}

XSHORT DBrowser::GetQTaskCfg(const DItemID* pID, _RGQTC* pCfg)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_QTASK, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XQuickTask* q = dynamic_cast<XQuickTask*>(ptrs.GetSequence());
    if (q == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    pCfg->dPeriod = q->GetPeriod();
    pCfg->llBaseTick = ptrs.GetExecutive()->GetTickNanoSecSize();
    pCfg->nBlkCount = q->GetBlkCount();
    pCfg->lStackSize = q->GetStackSize();
    pCfg->dwTickFactor = q->GetExecFactor();
    // The priority is kept by the executive, not by the quick task.
    pCfg->nPriority = ptrs.GetExecutive()->GetQuickTaskPriority();
    return XR_OK;
}

XSHORT DBrowser::GetQTaskDgn(const DItemID* pID, _RGQTD* pDgn)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_QTASK, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XQuickTask* q = dynamic_cast<XQuickTask*>(ptrs.GetSequence());
    if (q == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    LockHold hold(q->GetDgnLock(), DITEM_LOCK_TIMEOUT);
    if (!hold.Held())
        return XR_TIMEOUT;
    FillSeqDgn(q, &pDgn->seq);
    // Collisions are the one figure a quick task adds to the common ones; its record has no delays
    // or overruns.
    pDgn->llCollisions = q->GetCollisionsCount();
    return XR_OK;
}

XSHORT DBrowser::GetLevelCfg(const DItemID* pID, _RGLC* pCfg)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_LEVEL, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    // A level comes through the data pointer, unlike tasks and sequences, so a static cast is used
    // and rests on Resolve having confirmed the kind.
    XLevel* l = static_cast<XLevel*>(ptrs.GetData());
    pCfg->dTimeBase = l->GetLevelTimeBase();
    pCfg->llBaseTick = ptrs.GetExecutive()->GetTickNanoSecSize();
    pCfg->nTaskCount = l->GetTaskCount();
    pCfg->dwTicksPerBase = l->GetTicksPerBase();
    pCfg->nPriority = l->GetLevelPriority();
    return XR_OK;
}

XSHORT DBrowser::GetLevelDgn(const DItemID* pID, _RGLD* pDgn)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_LEVEL, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XLevel* l = static_cast<XLevel*>(ptrs.GetData());
    // A level has a lock of its own for its cycle figures; the locks of its tasks are not
    // involved.
    LockHold hold(l->GetLevelLock(), DITEM_LOCK_TIMEOUT);
    if (!hold.Held())
        return XR_TIMEOUT;
    pDgn->wRTFlags = l->GetRTFlags();
    pDgn->llRunCount = l->GetCycleCount();
    pDgn->llLast = l->GetLastCycleTime();
    pDgn->llMin = l->GetMinCycleTime();
    pDgn->llMax = l->GetMaxCycleTime();
    pDgn->llSum = l->GetTotalCycleTime();
    return XR_OK;
}

XSHORT DBrowser::GetExecCfg(const DItemID* pID, _RGEC* pCfg)
{
    // Does not use Resolve, since the executive itself is the object and is picked by the
    // alternate bit alone.
    if (pID->GetKind() != DIK_EXEC || pID->IsError())
        return XR_INVALID_OBJECT_TYPE;
    // Held for the active executive too, so that all counts and time stamps come from one
    // configuration. The pointer is read only after locking, and the single exit below must be
    // kept so that UnlockExecs is reached.
    LockExecs();
    XExecutive* e = pID->IsAlternative() ? g_pAltExec : g_pActExec;
    XSHORT r = XR_SYMBOL_NOT_FOUND;
    // There may be no such executive, for example no alternate one loaded; the not-found code set
    // above then stands and the record is left as it was.
    if (e != nullptr) {
        pCfg->llBaseTick = e->GetTickNanoSecSize();
        pCfg->nModules = e->GetModuleCount();
        pCfg->nDrivers = e->GetIODriverCount();
        pCfg->nArchives = DArcCount(e);
        pCfg->nQuickTasks = e->GetQuickTask() != nullptr ? 1 : 0;
        pCfg->nTasks = e->GetTaskCount();
        pCfg->nLevels = e->GetLevelCount();
        pCfg->tsCompilation = e->GetCompilationTStamp();
        pCfg->tsDownload = e->GetDownloadTStamp();
        r = XR_OK;
    }
    UnlockExecs();
    return r;
}

XSHORT DBrowser::GetExecDgn(const DItemID* pID, _RGED* pDgn)
{
    if (pID->GetKind() != DIK_EXEC || pID->IsError())
        return XR_INVALID_OBJECT_TYPE;
    LockExecs();
    XExecutive* e = pID->IsAlternative() ? g_pAltExec : g_pActExec;
    XSHORT r = XR_SYMBOL_NOT_FOUND;
    if (e != nullptr) {
        pDgn->tsStop = e->GetStopTStamp();
        pDgn->tsStart = e->GetStartTStamp();
        // Taken in the same locked section as the start and stop stamps, so a reader can relate
        // them to the present time.
        pDgn->tsNow = GetConsistentTicks();
        // Its result is not used; the call stands before the two memory getters and must stay
        // there.
        e->GetOrvCoreMemoryInfo();
        pDgn->llUsedMem = e->GetUsedMemory();
        pDgn->llPeakMem = e->GetPeakMemory();
        r = XR_OK;
    }
    UnlockExecs();
    return r;
}

XSHORT DBrowser::GetArcCfg(const DItemID* pID, _RGAC* pCfg)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_ARCHIVE, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    const _ACP* p = static_cast<const _ACP*>(ptrs.GetData());
    if (p == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    pCfg->nType = p->nType;
    pCfg->lBufSize = p->lBufSize;
    // The record names differ from the archive's own: the index size is the number of mark slots,
    // and the two file parameters below are the day limit and the period.
    pCfg->lIndexSize = p->lMarkSlots;
    pCfg->llFileParam = p->llDayLimit;
    pCfg->dFileParam = p->dPeriod;
    return XR_OK;
}

namespace {

// The trend block (class flag 0x40) an identifier of kind 8 names, or null.
XArcBlock* TrendBlock(const DItemPtrs& ptrs)
{
    // Both tests are needed: the class flag marks a trend, and the cast confirms that the object
    // really has the archive block interface. Null makes the callers return the invalid-type code.
    XBlock* b = ptrs.GetBlock();
    if (b == nullptr || (b->GetClassFlags() & XCF_TREND) == 0)
        return nullptr;
    return dynamic_cast<XArcBlock*>(b);
}

}  // namespace

XSHORT DBrowser::GetTrndCfg(const DItemID* pID, _RTGC* pCfg)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_BLOCK, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XArcBlock* b = TrendBlock(ptrs);
    if (b == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    // The block fills the record itself and its result is passed on unchanged.
    return b->GetCfg(pCfg);
}

XSHORT DBrowser::TrndRead(const DItemID* pID, _DTRS* pState, GMemStream* pStream, XLONG* plSize)
{
    DExecGuard guard;
    DItemPtrs ptrs;
    XSHORT r = Resolve(this, pID, DIK_BLOCK, &guard, &ptrs);
    if (r != XR_OK)
        return r;
    XArcBlock* b = TrendBlock(ptrs);
    if (b == nullptr)
        return XR_INVALID_OBJECT_TYPE;
    // For a block of the alternate executive the guard stays held until the read has finished, so
    // the block cannot disappear while it writes to the stream.
    return b->ReadDataToStream(pState, pStream, plSize);
}
