// Handlers of the interpreter for names, browsing, flags, values, arrays and groups.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "streams/XArrVar.h"
#include "blocks/XPins.h"
#include "blocks/XBlock.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XSequence.h"
#include "items/DBrowser.h"
#include "items/DGroup.h"
#include "items/DNamesAndIDs.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DSideHold.h"
#include "streams/GMemStream.h"
#include "users/GUser.h"

namespace {

// Room the array reply leaves in the stream for the headers.
constexpr XLONG kArrayReserve = 128;

// The item lock the browser took, given back at the end of the scope.
class ObjLock {
public:
    explicit ObjLock(DBrowser* b) : m_b(b) {}
    ~ObjLock()
    {
        // Only a lock that Take really got is given back, so paths that never call Take, such as
        // those for drivers and levels, release nothing. The handlers declare this object after
        // their DExecGuard, so the item lock goes first and the guard last.
        if (m_bHeld) m_b->GiveObjSem();
    }
    bool Take(const DItemPtrs* p, XSHORT nKind) { return m_bHeld = m_b->TakeObjSem(p, nKind); }
    ObjLock(const ObjLock&) = delete;
    ObjLock& operator=(const ObjLock&) = delete;

private:
    DBrowser* m_b;
    bool m_bHeld = false;
};

// XR_FALSE means partial success, for instance a group in which some items are bad, and it still
// earns a reply.
bool IsOk(XSHORT r) { return r == XR_OK || r == XR_FALSE; }

// The run-time object an identifier of kind 5-8 reaches.
XRTObject* RTObjectOf(const DItemPtrs& p, XSHORT nKind)
{
    // Callers must have narrowed the kind to a task, sequence or block first, since every other
    // kind would fall through to GetBlock.
    if (nKind == DIK_TASK || nKind == DIK_QTASK) return p.GetSequence();
    return p.GetBlock();
}

// Flag bits SetFlags may change, by kind (0: none).
XWORD SettableMask(XSHORT nKind)
{
    // A result of 0 makes IntpSetFlags refuse the kind altogether, so a kind added here also needs
    // a fitting case in its switch.
    switch (nKind) {
    case DIK_IODRV: return 0x0C0C;
    case DIK_LEVEL: return 0x000C;
    case DIK_TASK:
    case DIK_QTASK:
    case DIK_SEQ:
    case DIK_BLOCK: return 0x040F;
    case DIK_INPUT:
    case DIK_OUTPUT: return 0x0100;
    case DIK_ARRAY: return 0x0500;
    default: return 0;
    }
}

void ChangeRTFlags(XRTObject* p, XWORD wMask, XWORD wValue)
{
    // Bits outside wMask stay as they are. With wMask 0x000C and wValue 0x0004, 0x0008 is removed
    // and 0x0004 is added.
    p->RemoveRTFlags(static_cast<XWORD>(wMask & ~wValue));
    p->AddRTFlags(static_cast<XWORD>(wMask & wValue));
}

// Takes the masked bits from wValue and the rest from w: w 0x0105, wMask 0x0500 and wValue 0x0400
// give 0x0405. The type bits that share the word survive this way.
XWORD Merge(XWORD w, XWORD wMask, XWORD wValue)
{
    return static_cast<XWORD>((w & ~wMask) | (wValue & wMask));
}

// Index of the pin the pointers reach among its holder's pins of that kind.
XSHORT PinIndex(const DItemPtrs& p, XSHORT nKind)
{
    XBlock* b = p.GetBlock();
    if (b == nullptr) return -1;
    // The index comes from the distance in bytes between this pin and the holder's first pin,
    // divided by the size of one pin. An address three pin sizes past the first gives 3. The pins
    // must therefore lie in one contiguous array, and the count is tested before the address of
    // pin 0 is asked for.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p.GetData());
    if (nKind == DIK_INPUT && b->GetInCount() > 0)
        return static_cast<XSHORT>((a - reinterpret_cast<uintptr_t>(b->GetInAddr(0))) / sizeof(_XIV));
    if (nKind == DIK_OUTPUT && b->GetOutCount() > 0)
        return static_cast<XSHORT>((a - reinterpret_cast<uintptr_t>(b->GetOutAddr(0))) / sizeof(_XOV));
    return -1;
}

// A ring position: offset counted from base, within the ring's bytes.
XLONG RingPos(XLONG lBase, XLONG lOffset, XLONG lSize)
{
    // The sum is made in 64 bits so that it can't overflow. In a ring of 100 bytes, base 90 with
    // offset 20 gives 10, while base 10 with offset -30 leaves -20, which the next line turns into
    // 80. lSize must be above zero, which the array handlers check beforehand.
    int64_t v = (static_cast<int64_t>(lBase) + lOffset) % lSize;
    if (v < 0) v += lSize;
    return static_cast<XLONG>(v);
}

}  // namespace

// ---- Helpers ----------------------------------------------------------------------------

XSHORT DCmdInterpreter::ReadItemID(DItemID* pID)
{
    // Any failure of the read itself becomes XR_OS_ERROR, while an error the stream recorded
    // during decoding is passed on as it is. The byte count is compared with the identifier's own
    // size, not with the size of the request.
    XLONG n = 0;
    if (ReadRequest(&n, [&](DXdgStream* s) { return pID->DLoad(s); }) != 0) return XR_OS_ERROR;
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    return n == pID->GetStreamSize() ? XSHORT(0) : XSHORT(XR_ASSERTION);
}

DGroup* DCmdInterpreter::FindGroup(XSHORT nHandle, DGroup** ppPrev) const
{
    DGroup* pPrev = nullptr;
    // The list is sorted by ascending handle, so the search can stop at the first larger one.
    // IntpAddGroup keeps this order when it links a group.
    for (DGroup* p = m_pGroups; p != nullptr && p->GetGroupID() <= nHandle; p = p->GetNextGroup()) {
        if (p->GetGroupID() == nHandle) {
            // Written only on a hit, and null when the group is the head of the list, which tells
            // the caller to change m_pGroups instead of a predecessor.
            if (ppPrev != nullptr) *ppPrev = pPrev;
            return p;
        }
        pPrev = p;
    }
    return nullptr;
}

void DCmdInterpreter::FreeGroups()
{
    while (m_pGroups != nullptr) {
        DGroup* p = m_pGroups;
        // The head moves on before the delete, because the link to the next group lives in the
        // object about to go.
        m_pGroups = p->GetNextGroup();
        delete p;
    }
}

bool DCmdInterpreter::UserMayWrite(const DItemPtrs* pPtrs, XSHORT nKind) const
{
    if (MayWriteEveryItem()) return true;
    // Without the write right only the inputs of blocks and the own outputs of sequences.
    if (nKind == DIK_INPUT) return true;
    if (nKind == DIK_OUTPUT) {
        XBlock* b = pPtrs->GetBlock();
        // The class flag must be tested before the cast, since GetExtraOutCount exists only for
        // sequences. Any other block leaves s null and the write is denied.
        XSequence* s = b != nullptr && (b->GetClassFlags() & XCF_SEQUENCE) ? static_cast<XSequence*>(b) : nullptr;
        const XSHORT i = PinIndex(*pPtrs, nKind);
        // The own outputs come first among the pins: with an extra count of 2, indexes 0 and 1 may
        // be written and index 2 may not. An index of -1 from PinIndex is denied too.
        return s != nullptr && i >= 0 && i < s->GetExtraOutCount();
    }
    return false;
}

XSHORT DCmdInterpreter::ReadGroupHandle(XSHORT* pnHandle)
{
    XLONG n = 0;
    if (ReadRequest(&n, [&](DXdgStream* s) { return s->ReadXS(pnHandle); }) != 0) return XR_OS_ERROR;
    // The handle has to be the whole request; extra bytes make it malformed.
    return n == m_lDataSize ? XSHORT(0) : XSHORT(XR_ASSERTION);
}

XSHORT DCmdInterpreter::ReplyTimeOfChange(XSHORT nResult)
{
    _GTS ts = 0;
    // Callers come here after the change has been made, so the stamp is never earlier than the
    // change it reports.
    MakeTimeStamp(&ts);
    return WriteReply(nResult, [&](DXdgStream* s) { return DSave_XTSTAMP(s, &ts); });
}

// ---- Names and browsing -----------------------------------------------------------------

XSHORT DCmdInterpreter::IntpNamesToIDs(const DCmdRow&)
{
    DNamesAndIDs list(m_pBrowser);
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return list.DLoad(s, DNI_NAMES, 1); });
    if (r != 0) return r;
    // The decoded length must match the announced one before any name is looked up, so a malformed
    // list never reaches the conversion.
    if (n != m_lDataSize) return XR_ASSERTION;
    r = list.ConvertNamesToIDs();
    if (!IsOk(r)) return r;
    return WriteReply(r, [&](DXdgStream* s) { return list.DSave(s, DNI_IDS); });
}

XSHORT DCmdInterpreter::IntpIDsToNames(const DCmdRow& row)
{
    DNamesAndIDs list(m_pBrowser);
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return list.DLoad(s, DNI_IDS, 1); });
    if (r != 0) return r;
    if (n != m_lDataSize) return XR_ASSERTION;
    // The rights are tested after the decoding, so a malformed list is reported as malformed even
    // to a user who lacks them.
    r = CheckRights(row);
    if (r != 0) return r;
    r = list.ConvertIDsToNames();
    if (!IsOk(r)) return r;
    return WriteReply(r, [&](DXdgStream* s) { return list.DSave(s, DNI_NAMES); });
}

XSHORT DCmdInterpreter::IntpBrowseSymbol(const DCmdRow& row)
{
    _QBS q{};
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_BROWSE_SYMBOL(s, &q); });
    if (r != 0) return r;
    // A truncated request is malformed here, not a stream failure.
    if (n != m_lDataSize || XIsError(m_pStream->GetErrorCode())) return XR_ASSERTION;
    r = CheckRights(row);
    if (r != 0) return r;
    DNamesAndIDs list(m_pBrowser);
    r = list.BrowseItem(&q.Parent, &q.nPosition, q.nCount);
    if (!IsOk(r)) return r;
    return WriteReply(r, [&](DXdgStream* s) {
        // BrowseItem was given the address of this position, and it goes back to the client ahead
        // of the symbols. The write has a statement of its own because C++ doesn't fix the order
        // in which the operands of a plus are evaluated, and the stream needs the position first.
        const XLONG w = s->WriteXS(&q.nPosition);
        return w + list.DSave(s, DNI_BOTH);
    });
}

// ---- Flags ------------------------------------------------------------------------------

XSHORT DCmdInterpreter::IntpGetFlags(const DCmdRow& row)
{
    DItemID id;
    const XSHORT r = ReadWholeItemID(&id, row);
    if (r != 0) return r;
    DExecGuard guard;
    // The guard is taken before the lookup and kept until the reply is done, so the pointers that
    // FindItemPtrs fills in are used only while it is held.
    if (!guard.Take(id.IsAlternative() != 0)) return XR_TIMEOUT;
    DItemPtrs ptrs;
    const XSHORT nKind = m_pBrowser->FindItemPtrs(&id, &ptrs);
    // A negative kind is itself the error code of the lookup and is returned unchanged.
    if (nKind < 0) return nKind;
    _RGF rgf{};
    ObjLock lock(m_pBrowser);
    switch (nKind) {
    case DIK_IODRV: {
        const _XIODP* p = static_cast<const _XIODP*>(ptrs.GetData());
        if (p == nullptr || p->pDriver == nullptr) return XR_INVALID_OBJECT_TYPE;
        rgf.wFlags = p->pDriver->GetRTFlags();
        break;
    }
    case DIK_LEVEL:
        rgf.wFlags = static_cast<XLevel*>(ptrs.GetData())->GetRTFlags();
        break;
    case DIK_TASK:
    case DIK_QTASK:
    case DIK_SEQ:
    case DIK_BLOCK:
        if (!lock.Take(&ptrs, nKind)) return XR_TIMEOUT;
        rgf.wFlags = RTObjectOf(ptrs, nKind)->GetRTFlags();
        break;
    case DIK_INPUT:
    case DIK_OUTPUT:
    case DIK_STATE: {
        if (!lock.Take(&ptrs, nKind)) return XR_TIMEOUT;
        // For an input the pointer leads to a _XIV, which wraps the value, while outputs and
        // states point at the _XAV directly.
        const _XAV* v = nKind == DIK_INPUT ? &static_cast<const _XIV*>(ptrs.GetData())->xav
                                           : static_cast<const _XAV*>(ptrs.GetData());
        // The same word also carries the value type, so it is masked down to the pin flags.
        rgf.wFlags = static_cast<XWORD>(v->avi & XAVI_PIN_FLAGS);
        break;
    }
    default:
        return XR_INVALID_OBJECT_TYPE;
    }
    MakeTimeStamp(&rgf.tsTime);
    return WriteReply(0, [&](DXdgStream* s) { return DSave_RPL_GET_FLAGS(s, &rgf); });
}

XSHORT DCmdInterpreter::IntpSetFlags(const DCmdRow&)
{
    _QSF q{};
    XLONG n = 0;
    const XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_SET_FLAGS(s, &q); });
    if (r != 0) return r;
    const DItemID& id = q.ID;
    const XWORD wMask = q.wMask;
    const XWORD wValue = q.wValue;
    // The identifier is followed by the two flag words, 4 bytes together. This test comes before
    // the stream's error, so a wrong announced size is reported as XR_ASSERTION even if decoding
    // failed as well.
    if (m_lDataSize != id.GetStreamSize() + 4) return XR_ASSERTION;
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (n != m_lDataSize) return XR_ASSERTION;
    DExecGuard guard;
    if (!guard.Take(id.IsAlternative() != 0)) return XR_TIMEOUT;
    DItemPtrs ptrs;
    const XSHORT nKind = m_pBrowser->FindItemPtrs(&id, &ptrs);
    if (nKind < 0) return nKind;
    const XWORD wSettable = SettableMask(nKind);
    if (wSettable == 0) return XR_INVALID_OBJECT_TYPE;
    // One bit outside the allowed set refuses the whole request before anything changes. For a
    // level, wMask 0x0104 leaves 0x0100 after removing 0x000C, so it is out of range.
    if ((wMask & ~wSettable) != 0) return XR_OUT_OF_RANGE;
    ObjLock lock(m_pBrowser);
    switch (nKind) {
    case DIK_IODRV: {
        const _XIODP* p = static_cast<const _XIODP*>(ptrs.GetData());
        if (p == nullptr || p->pDriver == nullptr) return XR_INVALID_OBJECT_TYPE;
        ChangeRTFlags(p->pDriver, wMask, wValue);
        break;
    }
    case DIK_LEVEL:
        ChangeRTFlags(static_cast<XLevel*>(ptrs.GetData()), wMask, wValue);
        break;
    case DIK_INPUT:
    case DIK_OUTPUT: {
        if (!lock.Take(&ptrs, nKind)) return XR_TIMEOUT;
        const XSHORT i = PinIndex(ptrs, nKind);
        // Stays 0 if the configuration can't be fetched, which makes the tests below treat the pin
        // as configured without 0x100.
        XWORD wCfg = 0;
        if (nKind == DIK_INPUT) {
            _XII d;
            if (ptrs.GetBlock()->GetInitInVar(i, &d)) wCfg = d.Cfg.wFlags;
            // An input needs 0x100 in its configuration for any change of that flag, so clearing
            // it is refused as well.
            if ((wMask & 0x100) && !(wCfg & 0x100)) return XR_OUT_OF_RANGE;
        } else {
            _XOI d;
            if (ptrs.GetBlock()->GetInitOutVar(i, &d)) wCfg = d.Cfg.wFlags;
            // An output needs the configured flag only to set the bit. With wMask 0x100 and wValue
            // 0 the request passes here, whereas an input would refuse it.
            if ((wValue & wMask & 0x100) && !(wCfg & 0x100)) return XR_OUT_OF_RANGE;
        }
        _XAV* v = nKind == DIK_INPUT ? &static_cast<_XIV*>(ptrs.GetData())->xav : static_cast<_XAV*>(ptrs.GetData());
        v->avi = Merge(v->avi, wMask, wValue);
        break;
    }
    case DIK_ARRAY: {
        // Buffer mode (0x100) and stop-when-full (0x400) of the element type word.
        if (!lock.Take(&ptrs, nKind)) return XR_TIMEOUT;
        _XABV* a = static_cast<_XABV*>(ptrs.GetData());
        a->avi = Merge(a->avi, wMask, wValue);
        break;
    }
    default:
        // Only tasks, sequences and blocks get this far, because SettableMask has already turned
        // away the kinds without a case.
        if (!lock.Take(&ptrs, nKind)) return XR_TIMEOUT;
        ChangeRTFlags(RTObjectOf(ptrs, nKind), wMask, wValue);
        break;
    }
    return ReplyTimeOfChange(0);
}

// ---- Values -----------------------------------------------------------------------------

XSHORT DCmdInterpreter::IntpGetValue(const DCmdRow& row)
{
    DItemID id;
    XSHORT r = ReadWholeItemID(&id, row);
    if (r != 0) return r;
    _RGV rgv{};
    r = m_pBrowser->GetValue(&id, &rgv.Value, &rgv.tsTime, 1);
    // Only a positive result leads to a reply; anything else goes back to the caller as it came.
    if (r > 0) r = WriteReply(0, [&](DXdgStream* s) { return DSave_RPL_GET_VALUE(s, &rgv); });
    // Must follow the reply, which is written from this value, and runs whether or not the read
    // succeeded.
    ClearAnyVar(&rgv.Value);
    return r;
}

XSHORT DCmdInterpreter::IntpSetValue(const DCmdRow& row)
{
    _QSV q{};
    XLONG n = 0;
    // Clears the decoded value on each of the many early returns below. It is set up before the
    // read, so a request that fails halfway through decoding is covered too.
    struct Clear {
        _XAV* p;
        ~Clear() { ClearAnyVar(p); }
    } clear{&q.Value};
    XSHORT nRes = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_SET_VALUE(s, &q); });
    if (nRes != 0) return nRes;
    const DItemID& id = q.ID;
    if (m_lDataSize < id.GetStreamSize()) return XR_ASSERTION;
    // The rights before the stream's error and the whole size.
    nRes = CheckRights(row);
    if (nRes == 0) nRes = CheckRequest(n, row);
    if (nRes != 0) return nRes;
    // Only a user without the general write right needs this extra lookup. The guard ends with the
    // block, before SetValue starts its own work from the identifier.
    if (!MayWriteEveryItem()) {
        DExecGuard guard;
        if (!guard.Take(id.IsAlternative() != 0)) return XR_TIMEOUT;
        DItemPtrs ptrs;
        const XSHORT nKind = m_pBrowser->FindItemPtrs(&id, &ptrs);
        if (nKind < 0) return nKind;
        if (!UserMayWrite(&ptrs, nKind)) return XR_ACCESS_DENIED;
    }
    _GTS ts = 0;
    const XSHORT r = m_pBrowser->SetValue(&id, &q.Value, &ts, 1);
    if (!IsOk(r)) return r;
    return WriteReply(r, [&](DXdgStream* s) { return DSave_XTSTAMP(s, &ts); });
}

// ---- Arrays -----------------------------------------------------------------------------

XSHORT DCmdInterpreter::IntpGetArray(const DCmdRow& row)
{
    DItemID id;
    const XSHORT r = ReadWholeItemID(&id, row);
    if (r != 0) return r;
    DExecGuard guard;
    if (!guard.Take(id.IsAlternative() != 0)) return XR_TIMEOUT;
    DItemPtrs ptrs;
    const XSHORT nKind = m_pBrowser->FindItemPtrs(&id, &ptrs);
    // One test serves both failures: a negative kind is passed on as an error code, and any other
    // item that isn't an array has the wrong type.
    if (nKind != DIK_ARRAY) return nKind < 0 ? nKind : XSHORT(XR_INVALID_OBJECT_TYPE);
    const _XABV* a = static_cast<const _XABV*>(ptrs.GetData());
    if (a == nullptr) return XR_INVALID_PARAM;
    ObjLock lock(m_pBrowser);
    if (!lock.Take(&ptrs, nKind)) return XR_TIMEOUT;

    // Without a sub-array in the identifier the whole array is meant. An empty one gives lLast =
    // -1, which the range test below rejects.
    XLONG lFirst = 0, lLast = XArrItemCount(a) - 1;
    if (id.IsArrSubArray()) {
        lFirst = id.GetArrIndexID();
        lLast = id.GetArrIndexLastID();
    }
    if (lLast < lFirst || a->nElemSize <= 0 || a->lByteSize <= 0) return XR_RANGE_CHECK;
    const XLONG lValue = SizeOfAnyVar(XAviType(a->avi));
    const XLONG lRoom = m_pStream->GetStreamSize() - kArrayReserve;
    // A range too long for the stream is shortened without an error. With lRoom 1000, values of 8
    // bytes and elements 0 to 499, 499 * 8 exceeds the room and lLast becomes 125. The test for
    // lValue above zero also protects the division.
    if (lValue > 0 && (static_cast<int64_t>(lLast) - lFirst) * lValue > lRoom)
        lLast = static_cast<XLONG>(std::min<int64_t>(static_cast<int64_t>(lFirst) + lRoom / lValue, lLast));
    if (XArrCheckItem(a, lFirst) != 0 || XArrCheckItem(a, lLast) != 0) return XR_RANGE_CHECK;

    XLONG lFrom = lFirst * a->nElemSize;
    // One past the last byte, so lFrom and lTo form a half-open range.
    XLONG lTo = (lLast + 1) * a->nElemSize;
    if (a->wFlags & XAF_RING) {
        // Negative indexes count back from the head, others forward from the tail. With 4-byte
        // elements in 40 bytes and the tail at 32, elements 0 to 3 run from 32 to (32 + 16) % 40 =
        // 8, so lTo may be smaller than lFrom. With the head at 8, element -3 starts at 36.
        const XLONG lBase = lFirst < 0 ? a->lHead : a->lTail;
        lFrom = RingPos(lBase, lFrom, a->lByteSize);
        lTo = RingPos(lBase, lTo, a->lByteSize);
    }
    _RGA head{};
    MakeTimeStamp(&head.tsTime);
    head.wAvi = a->avi;
    head.nAux = a->nRows;
    head.lCapacity = XArrCapacity(a);
    // This is the count of the whole array, not of the range sent, which may have been shortened
    // above.
    head.lCount = XArrItemCount(a);
    return WriteReply(0, [&](DXdgStream* s) {
        // The header is written in its own statement to make sure it precedes the elements. These
        // are copied straight from the array, so the item lock has to last until this callback has
        // run.
        const XLONG w = DSave_RPL_GET_ARRAY(s, &head);
        return w + s->WriteXARRData(a, lFrom, lTo);
    });
}

// The read lock is held from the request's head to the end of its element data.
XSHORT DCmdInterpreter::IntpSetArray(const DCmdRow&)
{
    DSideHold hold(m_pStream, false);
    if (!hold.Held()) return XR_OS_ERROR;
    _QSA q{};
    // Only the head is decoded here. The element data stay in the stream until the target array is
    // found and checked, because they are then read directly into its buffer.
    XLONG n = DLoad_CMD_SET_ARRAY(m_pStream, &q);
    const DItemID& id = q.ID;
    const XSHORT nAux = q.nAux;
    const XLONG lHead = q.lHead;
    DExecGuard guard;
    if (!guard.Take(id.IsAlternative() != 0)) return XR_TIMEOUT;
    DItemPtrs ptrs;
    const XSHORT nKind = m_pBrowser->FindItemPtrs(&id, &ptrs);
    const XLONG lFirst = id.GetArrIndexID();
    const XLONG lLast = id.GetArrIndexLastID();
    // Computed in 64 bits, since the client picks both indexes and their difference might not fit
    // an XLONG.
    const int64_t nCount = static_cast<int64_t>(lLast) - lFirst + 1;

    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (nKind != DIK_ARRAY) return nKind < 0 ? nKind : XSHORT(XR_INVALID_OBJECT_TYPE);
    _XABV* a = static_cast<_XABV*>(ptrs.GetData());
    if (a == nullptr) return XR_INVALID_PARAM;
    if ((a->wFlags & XAF_READ_ONLY) || !(a->wFlags & XAF_CLIENT_WRITE)) return XR_READ_ONLY;
    const XLONG lValue = SizeOfAnyVar(XAviType(a->avi));
    // A lower bound only; the exact length is compared at the end. A negative count is taken as 0,
    // so a reversed range such as 5 to 3 gets past this test and is reported as XR_RANGE_CHECK by
    // the next one.
    if (id.GetItemType() != XAviType(a->avi) ||
        m_lDataSize < id.GetStreamSize() + 10 + (nCount > 0 ? nCount : 0) * lValue)
        return XR_ASSERTION;
    if (!id.IsArrSubArray() || lLast < lFirst) return XR_RANGE_CHECK;
    // A negative nAux says that the row count and head are to be left alone, so lHead is checked
    // only when it will be used.
    if (nAux >= 0 && (lHead < 1 || lHead > a->lByteSize)) return XR_OUT_OF_RANGE;
    if (!UserMayWrite(&ptrs, nKind)) return XR_ACCESS_DENIED;
    if (a->nElemSize <= 0 || a->lByteSize <= 0) return XR_RANGE_CHECK;
    ObjLock lock(m_pBrowser);
    if (!lock.Take(&ptrs, nKind)) return XR_TIMEOUT;

    const bool bRing = (a->wFlags & XAF_RING) != 0;
    // A ring can only be appended to: the range must start at 0 and fit the free space. With
    // capacity 10 and 7 items, at most 3 elements are accepted, and nothing unread is overwritten.
    if (bRing && (lFirst != 0 || nCount > XArrCapacity(a) - XArrItemCount(a))) return XR_RANGE_CHECK;
    if (!bRing && (XArrCheckItem(a, lFirst) != 0 || XArrCheckItem(a, lLast) != 0)) return XR_RANGE_CHECK;
    // The element data must hold exactly the addressed elements.
    XLONG lElems = 0;
    n += m_pStream->ReadXL(&lElems);
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (lElems != nCount) return XR_ASSERTION;
    const XLONG lBytes = static_cast<XLONG>(nCount) * a->nElemSize;
    if (bRing) {
        // A negative head marks an empty ring, because head and tail being equal already stands
        // for a full one.
        const bool bEmpty = a->lHead < 0;
        const XLONG lAt = bEmpty ? 0 : a->lHead;
        n += m_pStream->ReadXARRDataPart(a, lAt, lBytes);
        if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
        // Head and tail move only after the data arrived without error, so a failed read leaves
        // the ring's bookkeeping as it was.
        if (bEmpty) a->lTail = 0;
        // The new head wraps: in 40 bytes, 12 bytes written at 32 end at 4.
        a->lHead = RingPos(lAt, lBytes, a->lByteSize);
        // At least one element has just been added, so equal positions can only mean that the ring
        // is full. If it is set to stop when full, it also loses its active bit.
        if (a->lHead == a->lTail) {
            a->avi = static_cast<XWORD>(a->avi | XAE_FULL);
            if (a->avi & XAE_STOP_FULL) a->avi = static_cast<XWORD>(a->avi & ~XAE_ACTIVE);
        }
    } else {
        n += m_pStream->ReadXARRDataPart(a, lFirst * a->nElemSize, lBytes);
        if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
        if (nAux >= 0) {
            a->nRows = nAux;
            a->lHead = lHead;
        }
    }
    // The read lock is given up before the reply is written to the same stream.
    hold.Release();
    if (n != m_lDataSize) return XR_ASSERTION;
    return ReplyTimeOfChange(0);
}

// ---- Groups -----------------------------------------------------------------------------

XSHORT DCmdInterpreter::IntpReadGroup(const DCmdRow& row)
{
    // The list in identifiers form, taken from the stream at once and decoded here (this is
    // the command clients poll with).
    if (m_lDataSize < 2 || m_lDataSize > m_pStream->GetStreamSize()) return XR_ASSERTION;
    std::vector<XBYTE> req(static_cast<size_t>(m_lDataSize));
    XLONG lRead = 0;
    XSHORT r = ReadRequest(&lRead, [&](DXdgStream* s) { return s->Read(req.data(), m_lDataSize); });
    if (r != 0) return r;
    if (lRead != m_lDataSize) return XR_ASSERTION;
    // The count is sent high byte first: bytes 1 and 2 give 258. A set top bit makes it negative,
    // and it is refused before it can size the vector.
    const XSHORT nCount = static_cast<XSHORT>((req[0] << 8) | req[1]);
    if (nCount < 0) return XR_ASSERTION;
    std::vector<DItemID> ids(static_cast<size_t>(nCount));
    XLONG n = 2;
    for (DItemID& id : ids) {
        // Each identifier gets only the bytes that remain and returns how many it used, so n
        // always points at the next one.
        const XLONG k = id.FromBytes(req.data() + n, m_lDataSize - n);
        if (k < 0) return XR_ASSERTION;
        n += k;
    }
    if (n != m_lDataSize) return XR_ASSERTION;
    r = CheckRights(row);
    if (r != 0) return r;
    // A temporary group that never enters m_pGroups and goes away with this call.
    DGroup g(m_pBrowser, 0, nCount);
    if (!g.IsConstructedOK()) return XR_NO_MEMORY;
    XSHORT nBad = 0;
    for (const DItemID& id : ids)
        if (g.AddItem(&id) < 0 || id.IsError()) ++nBad;
    // With 5 items, 2 bad ones give XR_FALSE and the good ones are still read; 5 bad ones, or an
    // empty list, give XR_INVALID_PARAM.
    r = (nCount == 0 || nBad == nCount) ? XSHORT(XR_INVALID_PARAM) : nBad > 0 ? XSHORT(XR_FALSE) : XSHORT(XR_OK);
    if (!IsOk(r)) return r;
    // The argument picks the direction: 0 reads the items, 1 writes them.
    r = g.ReadOrWriteValues(0);
    if (!IsOk(r)) return r;
    return WriteReply(r, [&](DXdgStream* s) {
        const XLONG w = g.DSaveTStamps(s);
        return w + g.DSaveValues(s);
    });
}

XSHORT DCmdInterpreter::IntpWriteGroup(const DCmdRow& row)
{
    DNamesAndIDs list(m_pBrowser);
    DGroup* pGroup = nullptr;
    XSHORT rAdd = XR_OK;
    XLONG n = 0;
    const XSHORT rRead = ReadRequest(&n, [&](DXdgStream* s) -> XLONG {
        XLONG k = list.DLoad(s, DNI_IDS, 1);
        if (k < 0) return k;
        // The group is built inside the read callback because the values that follow the list in
        // the stream are decoded by the group, which needs its items first. The callback returns a
        // byte count, so the outcome for the group travels separately in rAdd.
        pGroup = new (std::nothrow) DGroup(m_pBrowser, 0, list.GetSymbolCount());
        if (pGroup == nullptr || !pGroup->IsConstructedOK())
            rAdd = XR_NO_MEMORY;
        else
            rAdd = pGroup->AddAllItems(&list);
        if (IsOk(rAdd)) {
            const XLONG m = pGroup->DLoadValues(s);
            if (m < 0) rAdd = static_cast<XSHORT>(m);  // not one value per item, or malformed
            else k += m;
        }
        return k;
    });
    // Takes over the group before the first return after the read. The pointer is still null if
    // the list itself couldn't be decoded, and deleting null does nothing.
    struct Owner {
        DGroup* p;
        ~Owner() { delete p; }
    } owner{pGroup};
    if (rRead != 0) return rRead;
    if (n < 0) return XR_ASSERTION;
    // Missing rights are reported ahead of any trouble with the items or the length.
    if (CheckRights(row) != 0) return XR_ACCESS_DENIED;
    if (!IsOk(rAdd)) return rAdd <= XR_NO_MEMORY ? rAdd : XSHORT(XR_ASSERTION);
    if (n != m_lDataSize) return XR_ASSERTION;
    if (!MayWriteEveryItem()) {
        XSHORT nDenied = 0, nResolved = 0;
        for (XSHORT i = 0; i < pGroup->GetItemCount(); ++i) {
            const XSHORT k = pGroup->GetItemKind(i);
            // Unresolved items are left out of both counts and keep the error they already have.
            if (k < 0) continue;
            ++nResolved;
            if (!UserMayWrite(&pGroup->GetItem(i)->Ptrs, k)) {
                pGroup->SetItemError(i, XR_ACCESS_DENIED);
                ++nDenied;
            }
        }
        // The request fails only when every resolved item is denied. Of 4 items with 1 unresolved,
        // 3 denied ones end it here, while with 2 denied the remaining one is still written.
        if (nDenied > 0 && nDenied == nResolved) return XR_ACCESS_DENIED;
    }
    const XSHORT r = pGroup->ReadOrWriteValues(1);
    if (!IsOk(r)) return r;
    return WriteReply(r, [&](DXdgStream* s) {
        XLONG w = pGroup->DSaveTStamps(s);
        // The error list is sent only with XR_FALSE, so the client has to look at the result to
        // know whether it follows the time stamps.
        if (r == XR_FALSE) w += pGroup->DSaveErrors(s);
        return w;
    });
}

XSHORT DCmdInterpreter::IntpAddGroup(const DCmdRow& row)
{
    DNamesAndIDs list(m_pBrowser);
    XLONG n = 0;
    const XSHORT rRead = ReadRequest(&n, [&](DXdgStream* s) { return list.DLoad(s, DNI_IDS, 1); });
    if (rRead != 0) return rRead;
    if (n != m_lDataSize) return XR_ASSERTION;
    if (CheckRights(row) != 0) return XR_ACCESS_DENIED;
    // The lowest handle not in use.
    XSHORT nHandle = 0;
    DGroup* pPrev = nullptr;
    // Handles ascend from 0, so the first gap is where the handle and the running number differ.
    // With 0, 1 and 3 in use the loop stops at 3 with nHandle 2 and pPrev at group 1, which is
    // also the place to link the new one.
    for (DGroup* p = m_pGroups; p != nullptr && p->GetGroupID() == nHandle; p = p->GetNextGroup()) {
        pPrev = p;
        if (nHandle == 0x7FFF) return XR_NO_MEMORY;
        ++nHandle;
    }
    DGroup* pGroup = new (std::nothrow) DGroup(m_pBrowser, nHandle, list.GetSymbolCount());
    if (pGroup == nullptr || !pGroup->IsConstructedOK()) {
        delete pGroup;
        return XR_NO_MEMORY;
    }
    const XSHORT r = pGroup->AddAllItems(&list);
    if (!IsOk(r)) {
        // The group isn't in the list yet, so deleting it is all the cleanup needed.
        delete pGroup;
        return r;
    }
    // The new group gets its successor before the list is made to point at it, which keeps the
    // handles in the ascending order that FindGroup relies on.
    pGroup->SetNextGroup(pPrev != nullptr ? pPrev->GetNextGroup() : m_pGroups);
    (pPrev != nullptr ? pPrev->SetNextGroup(pGroup) : void(m_pGroups = pGroup));
    const XSHORT nRes = WriteReply(r, [&](DXdgStream* s) {
        XLONG w = s->WriteXS(&nHandle);
        if (r == XR_FALSE) w += pGroup->DSaveErrors(s);
        return w;
    });
    // The bad items go only after the reply, because DSaveErrors reports on the group as the
    // client sent it.
    pGroup->RemoveBadItems();
    return nRes;
}

XSHORT DCmdInterpreter::IntpRemoveGroup(const DCmdRow&)
{
    XSHORT nHandle = 0;
    XSHORT r = ReadGroupHandle(&nHandle);
    if (r != 0) return r;
    if (nHandle < 0) return XR_INVALID_PARAM;
    // Remains null if the group is the head of the list, in which case m_pGroups itself is moved
    // on.
    DGroup* pPrev = nullptr;
    DGroup* pGroup = FindGroup(nHandle, &pPrev);
    if (pGroup == nullptr) return XR_SYMBOL_NOT_FOUND;
    (pPrev != nullptr ? pPrev->SetNextGroup(pGroup->GetNextGroup()) : void(m_pGroups = pGroup->GetNextGroup()));
    delete pGroup;
    return 0;
}

XSHORT DCmdInterpreter::IntpRefreshGroup(const DCmdRow& row)
{
    XSHORT nHandle = 0;
    XSHORT r = ReadGroupHandle(&nHandle);
    // The rights are looked at only once the handle has been read, so a malformed request keeps
    // its own error.
    if (r == 0) r = CheckRights(row);
    if (r != 0) return r;
    if (nHandle < 0) return XR_INVALID_PARAM;
    DGroup* pGroup = FindGroup(nHandle, nullptr);
    if (pGroup == nullptr) return XR_SYMBOL_NOT_FOUND;
    r = pGroup->ReadOrWriteValues(0);
    if (!IsOk(r)) return r;
    // The group stays in the list for the next refresh. Unlike the write command, no separate
    // error list is added when the result is XR_FALSE.
    return WriteReply(r, [&](DXdgStream* s) {
        const XLONG w = pGroup->DSaveTStamps(s);
        return w + pGroup->DSaveValues(s);
    });
}
