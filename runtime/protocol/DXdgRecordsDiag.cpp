// Records of the configuration, diagnostics, archive and trend replies.
#include <algorithm>
#include <cstring>

#include "protocol/DXdgRecords.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

// The run statistics shared by the sequence, task and quick-task diagnostics (46 bytes).
XLONG SaveSeqDgn(GMemStream* s, const _RGSD* p)
{
    // Three 2-byte fields and five 8-byte ones make up the 46 bytes: 3 * 2 + 5 * 8. The task and
    // quick-task savers call this first and append their own counters, so a field added here
    // shifts what follows it in three replies.
    XLONG n = s->WriteXW(&p->wRTFlags);
    n += s->WriteXS(&p->nErrBlk);
    n += s->WriteXS(&p->nErrCode);
    // The brace list fixes the order on the wire. A change here needs the same change in
    // LoadSeqDgn, and the compiler cannot notice a mismatch because all five values share one
    // type.
    for (const XLARGE* v : {&p->llRunCount, &p->llLast, &p->llMin, &p->llMax, &p->llSum})
        n += s->WriteXLG(v);
    return n;
}

// Has to mirror SaveSeqDgn field by field, since a read out of order would misplace whatever comes
// after it. The bare sum is returned so that callers can add their own reads before passing the
// total to Return.
XLONG LoadSeqDgn(GMemStream* s, _RGSD* p)
{
    XLONG n = s->ReadXW(&p->wRTFlags);
    n += s->ReadXS(&p->nErrBlk);
    n += s->ReadXS(&p->nErrCode);
    for (XLARGE* v : {&p->llRunCount, &p->llLast, &p->llMin, &p->llMax, &p->llSum})
        n += s->ReadXLG(v);
    return n;
}

// A short string read over the one a slot held.
XLONG LoadString(GMemStream* s, XCHAR** pp)
{
    // The slot must hold null or a string that deletestr may free. Nulling it before the read
    // means that a read which stores nothing does not leave the freed pointer behind.
    deletestr(*pp);
    *pp = nullptr;
    return s->ReadShortString(pp);
}

// Clamps a signal count to 0..XDG_TRND_NAMES: -3 gives 0, and XDG_TRND_NAMES + 5 gives
// XDG_TRND_NAMES. A count taken from the stream therefore cannot drive the name loops beyond that
// cap.
XSHORT TrendNames(XSHORT nSignals) { return std::min<XSHORT>(std::max<XSHORT>(nSignals, 0), XDG_TRND_NAMES); }

}  // namespace

XLONG DSave_RPL_GET_IODRV_CFG(GMemStream* s, const _RGDC* p)
{
    XLONG n = s->WriteXW(&p->wClassFlags);
    n += s->WriteXD(&p->dPeriod);
    n += s->WriteXLG(&p->llBaseTick);
    n += s->WriteXL(&p->lStackSize);
    n += s->WriteXDW(&p->dwTickFactor);
    n += s->WriteXS(&p->nPriority);
    n += s->WriteXS(&p->nTaskCount);
    // The strings vary in length and come after the fixed fields. The loader fills its pointers in
    // this same order.
    for (const XCHAR* t : {p->pszModule, p->pszName1, p->pszPrefix, p->pszName3})
        n += s->WriteShortString(t);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_IODRV_CFG(GMemStream* s, _RGDC* p)
{
    XLONG n = s->ReadXW(&p->wClassFlags);
    n += s->ReadXD(&p->dPeriod);
    n += s->ReadXLG(&p->llBaseTick);
    n += s->ReadXL(&p->lStackSize);
    n += s->ReadXDW(&p->dwTickFactor);
    n += s->ReadXS(&p->nPriority);
    n += s->ReadXS(&p->nTaskCount);
    // Old pointers are overwritten, not freed, so a record that still owns strings must give them
    // up before it is loaded again. The trend loader differs: it frees what each slot held.
    for (XCHAR** pp : {&p->pszModule, &p->pszName1, &p->pszPrefix, &p->pszName3}) {
        *pp = nullptr;
        n += s->ReadShortString(pp);
    }
    return s->Return(n);
}

void DClean_RPL_GET_IODRV_CFG(_RGDC* p) { DClearIODrvCfg(p); }

XLONG DSave_RPL_GET_IODRV_DGN(GMemStream* s, const _RGDD* p)
{
    XLONG n = s->WriteXW(&p->wRTFlags);
    n += s->WriteXS(&p->nDgnStatus);
    n += s->WriteXL(&p->lDrvStatus);
    // Five run statistics in the order SaveSeqDgn uses, then four delays. They are listed
    // separately because this record has its own type and carries two status fields where the
    // sequence record has its error fields.
    for (const XLARGE* v : {&p->llRunCount, &p->llLast, &p->llMin, &p->llMax, &p->llSum, &p->llStartDelay,
                            &p->llEndDelay, &p->llMaxStartDelay, &p->llMaxEndDelay})
        n += s->WriteXLG(v);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_IODRV_DGN(GMemStream* s, _RGDD* p)
{
    XLONG n = s->ReadXW(&p->wRTFlags);
    n += s->ReadXS(&p->nDgnStatus);
    n += s->ReadXL(&p->lDrvStatus);
    for (XLARGE* v : {&p->llRunCount, &p->llLast, &p->llMin, &p->llMax, &p->llSum, &p->llStartDelay,
                      &p->llEndDelay, &p->llMaxStartDelay, &p->llMaxEndDelay})
        n += s->ReadXLG(v);
    return s->Return(n);
}

XLONG DSave_RPL_GET_SEQ_CFG(GMemStream* s, const _RGSC* p)
{
    XLONG n = s->WriteXD(&p->dPeriod);
    n += s->WriteXLG(&p->llBaseTick);
    n += s->WriteXS(&p->nBlkCount);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_SEQ_CFG(GMemStream* s, _RGSC* p)
{
    XLONG n = s->ReadXD(&p->dPeriod);
    n += s->ReadXLG(&p->llBaseTick);
    n += s->ReadXS(&p->nBlkCount);
    return s->Return(n);
}

XLONG DSave_RPL_GET_SEQ_DGN(GMemStream* s, const _RGSD* p) { return s->Return(SaveSeqDgn(s, p)); }

XLONG DLoad_RPL_GET_SEQ_DGN(GMemStream* s, _RGSD* p) { return s->Return(LoadSeqDgn(s, p)); }

XLONG DSave_RPL_GET_TASK_CFG(GMemStream* s, const _RGTC* p)
{
    // The first three fields match the sequence configuration but are written here on their own,
    // so a change to that reply does not carry over.
    XLONG n = s->WriteXD(&p->dPeriod);
    n += s->WriteXLG(&p->llBaseTick);
    n += s->WriteXS(&p->nBlkCount);
    n += s->WriteXL(&p->lStackSize);
    n += s->WriteXDW(&p->dwTickFactor);
    n += s->WriteXDW(&p->dwStart);
    n += s->WriteXDW(&p->dwStop);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_TASK_CFG(GMemStream* s, _RGTC* p)
{
    XLONG n = s->ReadXD(&p->dPeriod);
    n += s->ReadXLG(&p->llBaseTick);
    n += s->ReadXS(&p->nBlkCount);
    n += s->ReadXL(&p->lStackSize);
    n += s->ReadXDW(&p->dwTickFactor);
    n += s->ReadXDW(&p->dwStart);
    n += s->ReadXDW(&p->dwStop);
    return s->Return(n);
}

XLONG DSave_RPL_GET_TASK_DGN(GMemStream* s, const _RGTD* p)
{
    // The embedded sequence part goes first with its 46 bytes, then six 8-byte values follow, 94
    // bytes in all.
    XLONG n = SaveSeqDgn(s, &p->seq);
    for (const XLARGE* v : {&p->llStartDelay, &p->llEndDelay, &p->llOverrun, &p->llMaxStartDelay,
                            &p->llMaxEndDelay, &p->llMaxOverrun})
        n += s->WriteXLG(v);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_TASK_DGN(GMemStream* s, _RGTD* p)
{
    XLONG n = LoadSeqDgn(s, &p->seq);
    for (XLARGE* v : {&p->llStartDelay, &p->llEndDelay, &p->llOverrun, &p->llMaxStartDelay, &p->llMaxEndDelay,
                      &p->llMaxOverrun})
        n += s->ReadXLG(v);
    return s->Return(n);
}

XLONG DSave_RPL_GET_QTASK_CFG(GMemStream* s, const _RGQTC* p)
{
    XLONG n = s->WriteXD(&p->dPeriod);
    n += s->WriteXLG(&p->llBaseTick);
    n += s->WriteXS(&p->nBlkCount);
    n += s->WriteXL(&p->lStackSize);
    n += s->WriteXDW(&p->dwTickFactor);
    // The quick-task record ends with a priority where the task record has dwStart and dwStop, so
    // the two layouts part after dwTickFactor.
    n += s->WriteXS(&p->nPriority);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_QTASK_CFG(GMemStream* s, _RGQTC* p)
{
    XLONG n = s->ReadXD(&p->dPeriod);
    n += s->ReadXLG(&p->llBaseTick);
    n += s->ReadXS(&p->nBlkCount);
    n += s->ReadXL(&p->lStackSize);
    n += s->ReadXDW(&p->dwTickFactor);
    n += s->ReadXS(&p->nPriority);
    return s->Return(n);
}

XLONG DSave_RPL_GET_QTASK_DGN(GMemStream* s, const _RGQTD* p)
{
    XLONG n = SaveSeqDgn(s, &p->seq);
    // One 8-byte counter after the shared 46 bytes makes 54.
    n += s->WriteXLG(&p->llCollisions);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_QTASK_DGN(GMemStream* s, _RGQTD* p)
{
    XLONG n = LoadSeqDgn(s, &p->seq);
    n += s->ReadXLG(&p->llCollisions);
    return s->Return(n);
}

XLONG DSave_RPL_GET_LEVEL_CFG(GMemStream* s, const _RGLC* p)
{
    XLONG n = s->WriteXD(&p->dTimeBase);
    n += s->WriteXLG(&p->llBaseTick);
    n += s->WriteXS(&p->nTaskCount);
    n += s->WriteXDW(&p->dwTicksPerBase);
    n += s->WriteXS(&p->nPriority);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_LEVEL_CFG(GMemStream* s, _RGLC* p)
{
    XLONG n = s->ReadXD(&p->dTimeBase);
    n += s->ReadXLG(&p->llBaseTick);
    n += s->ReadXS(&p->nTaskCount);
    n += s->ReadXDW(&p->dwTicksPerBase);
    n += s->ReadXS(&p->nPriority);
    return s->Return(n);
}

XLONG DSave_RPL_GET_LEVEL_DGN(GMemStream* s, const _RGLD* p)
{
    // A level has no error block or error code, which rules out SaveSeqDgn. The reply takes 2 + 5
    // * 8 = 42 bytes.
    XLONG n = s->WriteXW(&p->wRTFlags);
    for (const XLARGE* v : {&p->llRunCount, &p->llLast, &p->llMin, &p->llMax, &p->llSum})
        n += s->WriteXLG(v);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_LEVEL_DGN(GMemStream* s, _RGLD* p)
{
    XLONG n = s->ReadXW(&p->wRTFlags);
    for (XLARGE* v : {&p->llRunCount, &p->llLast, &p->llMin, &p->llMax, &p->llSum})
        n += s->ReadXLG(v);
    return s->Return(n);
}

XLONG DSave_RPL_GET_EXEC_CFG(GMemStream* s, const _RGEC* p)
{
    XLONG n = s->WriteXLG(&p->llBaseTick);
    // Six 2-byte counts sit between the base tick and the two timestamps, giving 8 + 6 * 2 + 2 * 8
    // = 36 bytes.
    for (const XSHORT* v : {&p->nModules, &p->nDrivers, &p->nArchives, &p->nQuickTasks, &p->nTasks, &p->nLevels})
        n += s->WriteXS(v);
    n += s->WriteXLG(&p->tsCompilation);
    n += s->WriteXLG(&p->tsDownload);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_EXEC_CFG(GMemStream* s, _RGEC* p)
{
    XLONG n = s->ReadXLG(&p->llBaseTick);
    for (XSHORT* v : {&p->nModules, &p->nDrivers, &p->nArchives, &p->nQuickTasks, &p->nTasks, &p->nLevels})
        n += s->ReadXS(v);
    n += s->ReadXLG(&p->tsCompilation);
    n += s->ReadXLG(&p->tsDownload);
    return s->Return(n);
}

XLONG DSave_RPL_GET_EXEC_DGN(GMemStream* s, const _RGED* p)
{
    XLONG n = 0;
    for (const XLARGE* v : {&p->tsStop, &p->tsStart, &p->tsNow, &p->llUsedMem, &p->llPeakMem})
        n += s->WriteXLG(v);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_EXEC_DGN(GMemStream* s, _RGED* p)
{
    XLONG n = 0;
    for (XLARGE* v : {&p->tsStop, &p->tsStart, &p->tsNow, &p->llUsedMem, &p->llPeakMem})
        n += s->ReadXLG(v);
    return s->Return(n);
}

XLONG DSave_RPL_GET_ARC_CFG(GMemStream* s, const _RGAC* p)
{
    XLONG n = s->WriteXS(&p->nType);
    n += s->WriteXL(&p->lBufSize);
    n += s->WriteXL(&p->lIndexSize);
    n += s->WriteXLG(&p->llFileParam);
    n += s->WriteXD(&p->dFileParam);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_ARC_CFG(GMemStream* s, _RGAC* p)
{
    XLONG n = s->ReadXS(&p->nType);
    n += s->ReadXL(&p->lBufSize);
    n += s->ReadXL(&p->lIndexSize);
    n += s->ReadXLG(&p->llFileParam);
    n += s->ReadXD(&p->dFileParam);
    return s->Return(n);
}

// Has to run on a new record before its first load or clear, because both free the string pointers
// they find. Zero bytes turn those pointers into null.
void Init_RPL_GET_TRND_CFG(_RTGC* p) { std::memset(p, 0, sizeof *p); }

void Clear_RPL_GET_TRND_CFG(_RTGC* p)
{
    deletestr(p->pszTitle);
    // Covers the whole array instead of the first nSignals slots, since loading fewer signals over
    // more leaves the higher slots filled. After a load of 4 names and then one of 2, slots 2 and
    // 3 still own strings.
    for (XCHAR* s : p->apszNames)
        deletestr(s);
    // Zeroing after the frees keeps a second clear or a later load from meeting a freed pointer.
    Init_RPL_GET_TRND_CFG(p);
}

XLONG DSave_RPL_GET_TRND_CFG(GMemStream* s, const _RTGC* p)
{
    XLONG n = s->WriteXS(&p->nSignals);
    n += s->WriteXL(&p->lBufLen);
    n += s->WriteXS(&p->nType);
    n += s->WriteXD(&p->dPeriod);
    n += s->WriteShortString(p->pszTitle);
    // nSignals went out unclamped above, and only the number of names is limited. The loader
    // applies the same clamp to the count it has just read, so both sides agree on how many
    // strings follow.
    for (XSHORT i = 0; i < TrendNames(p->nSignals); ++i)
        n += s->WriteShortString(p->apszNames[i]);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_TRND_CFG(GMemStream* s, _RTGC* p)
{
    XLONG n = s->ReadXS(&p->nSignals);
    n += s->ReadXL(&p->lBufLen);
    n += s->ReadXS(&p->nType);
    n += s->ReadXD(&p->dPeriod);
    n += LoadString(s, &p->pszTitle);
    for (XSHORT i = 0; i < TrendNames(p->nSignals); ++i)
        n += LoadString(s, &p->apszNames[i]);
    return s->Return(n);
}

// Returns the plain sum because the trend read request nests this record and adds the count to its
// own.
XLONG DSave_DTR_READ_STATE(GMemStream* s, const _DTRS* p)
{
    XLONG n = s->WriteXW(&p->wTailCnt);
    n += s->WriteXL(&p->lTrPos);
    n += s->WriteXL(&p->lDataSize);
    n += s->WriteXL(&p->lRemain);
    return n;
}

XLONG DLoad_DTR_READ_STATE(GMemStream* s, _DTRS* p)
{
    XLONG n = s->ReadXW(&p->wTailCnt);
    n += s->ReadXL(&p->lTrPos);
    n += s->ReadXL(&p->lDataSize);
    n += s->ReadXL(&p->lRemain);
    return n;
}
