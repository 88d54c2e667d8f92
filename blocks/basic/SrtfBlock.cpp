// SRTF: the cycle (pins and class constants are in the header).
#include "SrtfBlock.h"

#include "blocks/XBlockCont.h"
#include "blocks/XBlockDefCycle.h"
#include "blocks/XRTObject.h"
#include "executive/XSequence.h"
#include "platform/OSSync.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"

template class XBlockDef<SRTF>;

namespace {

constexpr XSHORT kPathSize = 256;

enum : XLONG {
    kNotFound = 1,     // no item with the target path
    kWrongKind = 2,    // not a task, a quick or driver task, a sequence or a block
    kNoPointers = 3,   // the item's pointers were not resolved
    kLockTimeout = 4,  // a flag was not changed: the target's lock was not free in time
};

}  // namespace

// Resolves the target on warm and cold starts alike. A failed lookup does not fail the start: it
// is stored in E0 and iE0 for Step to report.
XSHORT SRTF::Start(XBYTE)
{
    // The loop relies on EXDIS0 to iE0 being consecutive states. With the input memories at 0, an
    // input that is already on counts as a change in the first Step, while EXDIS = 0 leaves the
    // target's flags as they are.
    for (XSHORT i = STAT_EXDIS0; i <= STAT_IE0; ++i)
        XSetPinLong(GetStatAddr(i), 0);
    m_Ptrs.Reset();
    m_nKind = -1;

    XCHAR path[kPathSize] = {0};
    const XCHAR* bname = XPinText(&GetInAddr(IN_BNAME)->xav);
    if (bname != nullptr && bname[0] != 0) {
        xstrcpy(path, kPathSize, bname);  // cut at 255 characters
    } else {
        XBlockCont* pSeq = GetOwnerSeq();
        // An owner path that cannot be built becomes the empty path, which ends as kNotFound
        // below.
        if (pSeq == nullptr || !pSeq->GetBlockPath(path, kPathSize, -1))
            path[0] = 0;
    }
    if (XPrintEnabled(0x4000))
        dPrint(0x4000, u"SRTF: Block path = '%s'\n", path);

    DItemID id;
    void* pObj = nullptr;
    XLONG iE = 0;
    if (path[0] == u'~' || path[0] == 0) {
        iE = kNotFound;
    } else {
        const XSHORT nKind = m_Browser.FindExactSymbol(path, &id, &pObj);
        // The range test relies on the order of the DIK_ constants: the kinds accepted lie from
        // DIK_TASK to DIK_BLOCK.
        if (XIsError(nKind)) {
            iE = kNotFound;
        } else if (nKind < DIK_TASK || nKind > DIK_BLOCK) {
            iE = kWrongKind;
        } else if (XIsError(m_Browser.FindItemPtrs(&id, &m_Ptrs)) ||
                   m_Ptrs.GetSequence() == nullptr) {
            iE = kNoPointers;
        } else if (m_Ptrs.GetExecutive() != GetOwnerExec()) {
            // Found in another executive than the block's own (a lookup made while this
            // configuration is not the active one): treated as not found.
            iE = kNotFound;
        } else {
            // Set only after all the checks have passed, since ChangeFlags chooses the target
            // object by it.
            m_nKind = nKind;
        }
    }
    // Pointers that a failed check may have left filled are dropped. Step does not clear E0, so
    // the error stays until the next Start.
    if (iE != 0) {
        m_Ptrs.Reset();
        XSetPinBool(GetStatAddr(STAT_E0), true);
        XSetPinLong(GetStatAddr(STAT_IE0), iE);
    }
    return XR_OK;
}

bool SRTF::ChangeFlags(XWORD wSet, XWORD wClear)
{
    XSequence* pSeq = m_Ptrs.GetSequence();
    // For a task or quick task the sequence pointer is itself the target; for the other kinds it
    // only leads to the task whose lock is needed.
    XRTObject* pTarget = m_nKind == DIK_TASK || m_nKind == DIK_QTASK
                             ? static_cast<XRTObject*>(pSeq)
                             : static_cast<XRTObject*>(m_Ptrs.GetBlock());
    if (pSeq == nullptr || pTarget == nullptr)
        return false;
    // A sequence without an owner task is taken as the task itself.
    XSequence* pTask = pSeq->GetOwnerTask() != nullptr ? pSeq->GetOwnerTask() : pSeq;
    OSMutex& lock = pTask->GetRunLock();
    if (!lock.Take(1000))
        return false;
    if (wSet != 0)
        pTarget->AddRTFlags(wSet);
    if (wClear != 0)
        pTarget->RemoveRTFlags(wClear);
    lock.Give();
    return true;
}

XSHORT SRTF::Step()
{
    if (XPinBool(GetStatAddr(STAT_E0))) {
        XSetPinBool(GetOutAddr(OUT_E), true);
        XSetPinLong(GetOutAddr(OUT_IE), XPinLong(GetStatAddr(STAT_IE0)));
        return XR_OK;
    }
    XLONG iE = 0;
    auto change = [&](XWORD wSet, XWORD wClear) {
        // A failed change does not stop the later ones in the same step.
        if (!ChangeFlags(wSet, wClear) && iE == 0)
            iE = kLockTimeout;
    };
    const bool bExdis = XInBool(this, IN_EXDIS);
    if (bExdis != XPinBool(GetStatAddr(STAT_EXDIS0))) {
        if (bExdis)
            change(0, XRTF_ENABLED);
        else
            change(XRTF_ENABLED, 0);
        // The new level is stored even after a lock timeout, so the change is reported for this
        // step and not repeated until EXDIS changes again.
        XSetPinBool(GetStatAddr(STAT_EXDIS0), bExdis);
    }
    const bool bExosh = XInBool(this, IN_EXOSH);
    if (bExosh && !XPinBool(GetStatAddr(STAT_EXOSH0)))
        change(XRTF_RUN_ONCE, 0);
    XSetPinBool(GetStatAddr(STAT_EXOSH0), bExosh);
    const bool bDgen = XInBool(this, IN_DGEN);
    if (bDgen != XPinBool(GetStatAddr(STAT_DGEN0))) {
        // On and off are two separate request flags, and both are set rather than cleared.
        change(bDgen ? XRTF_REQ_DGN_ON : XRTF_REQ_DGN_OFF, 0);
        XSetPinBool(GetStatAddr(STAT_DGEN0), bDgen);
    }
    const bool bDgres = XInBool(this, IN_DGRES);
    if (bDgres && !XPinBool(GetStatAddr(STAT_DGRES0)))
        change(XRTF_REQ_DGN_RESET, 0);
    XSetPinBool(GetStatAddr(STAT_DGRES0), bDgres);
    XSetPinLong(GetStatAddr(STAT_IE0), iE);
    XSetPinBool(GetOutAddr(OUT_E), iE != 0);
    XSetPinLong(GetOutAddr(OUT_IE), iE);
    return XR_OK;
}
