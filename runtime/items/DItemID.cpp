// Item identifiers: constants, special-item table, index ranges and the wire form.
#include "items/DItemID.h"

#include "executive/XExecutive.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"
#include "streams/XAnyVar.h"

const XWORD DItemID::wTaskFirst = 0;
const XWORD DItemID::wTaskLast = 255;
const XWORD DItemID::wIOTaskFirst = 256;
const XWORD DItemID::wIOTaskLast = 511;
const XWORD DItemID::wQTaskIndex = 512;
const XWORD DItemID::wModuleFirst = 513;
const XWORD DItemID::wModuleLast = 639;
const XWORD DItemID::wIODrvFirst = 640;
const XWORD DItemID::wIODrvLast = 767;
const XWORD DItemID::wArchiveFirst = 768;
const XWORD DItemID::wArchiveLast = 894;
const XWORD DItemID::wLevelFirst = 896;
const XWORD DItemID::wLevelLast = 1022;
const XWORD DItemID::wExecIndex = 1023;
const XWORD DItemID::wTaskIndexMax = 1023;
const XSHORT DItemID::nBlockNone = -1;
const XSHORT DItemID::nBlockMin = -1;
const XSHORT DItemID::nBlockMax = 32767;
const XWORD DItemID::wItemNone = 0xFFFF;
const XWORD DItemID::wItemIndexMax = 4095;
const XLONG DItemID::lArrNone = static_cast<XLONG>(0x80000000u);

const KIND_MIN_MAX DItemID::s_KindMinMax[DIK_COUNT] = {
    {1023, 1023}, {513, 639}, {640, 767}, {768, 894}, {896, 1022}, {0, 255}, {256, 512},
    {0, 512},     {0, 512},   {0, 512},   {0, 512},   {0, 512},    {0, 512}, {0, 512},
};

namespace {

constexpr XWORD T(XSHORT nType) { return XAviOfType(nType); }

}  // namespace

const DITEM_SPECIAL_DESCR DItemID::s_SpecDescr[] = {
    {u"period", 0x2000, T(XAV_DOUBLE), 0x1F4},
    {u"nblocks", 0x2000, T(XAV_SHORT), 0xE0},
    {u"stack", 0x2000, T(XAV_LONG), 0x64},
    {u"exfac", 0x2000, T(XAV_DWORD), 0x64},
    {u"start", 0x2000, T(XAV_DWORD), 0x20},
    {u"stop", 0x2000, T(XAV_DWORD), 0x20},
    {u"tick", 0x2000, T(XAV_LARGE), 0x01},
    {u"nlevels", 0x2000, T(XAV_SHORT), 0x01},
    {u"ntasks", 0x2000, T(XAV_SHORT), 0x15},
    {u"ntick", 0x2000, T(XAV_DWORD), 0x10},
    {u"pri", 0x2000, T(XAV_SHORT), 0x14},
    {u"errblk", 0x2000, T(XAV_SHORT), 0xE0},
    {u"errno", 0x2000, T(XAV_SHORT), 0xE0},
    {u"excnt", 0x2000, T(XAV_LARGE), 0xF4},
    {u"tlast", 0x2000, T(XAV_LARGE), 0xF4},
    {u"tmin", 0x2000, T(XAV_LARGE), 0xF4},
    {u"tmax", 0x2000, T(XAV_LARGE), 0xF4},
    {u"tsum", 0x2000, T(XAV_LARGE), 0xF4},
    {u"dstart", 0x2000, T(XAV_LARGE), 0x24},
    {u"dstop", 0x2000, T(XAV_LARGE), 0x24},
    {u"tover", 0x2000, T(XAV_LARGE), 0x20},
    {u"dmstart", 0x2000, T(XAV_LARGE), 0x24},
    {u"dmstop", 0x2000, T(XAV_LARGE), 0x24},
    {u"tmover", 0x2000, T(XAV_LARGE), 0x20},
};
const XSHORT DItemID::s_SpecDescrCount = static_cast<XSHORT>(sizeof(s_SpecDescr) / sizeof(s_SpecDescr[0]));
static_assert(sizeof(DItemID::s_SpecDescr) / sizeof(DITEM_SPECIAL_DESCR) == 24);

namespace {

// Special items per kind (equal to the rows whose mask holds the kind's bit).
const XSHORT s_SpecCount[DIK_COUNT] = {3, 0, 14, 0, 9, 19, 11, 9, 1, 0, 0, 0, 0, 0};

}  // namespace

bool DItemID::IsSpecItemInKind(XSHORT i, XSHORT nKind)
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    return p != nullptr && nKind >= 0 && nKind < 32 && nKind < 16 && (p->wKindMask & (1u << nKind)) != 0;
}

bool DItemID::ExistsSpecItemOfKind(XSHORT i, XWORD wKindMask)
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    return p != nullptr && (p->wKindMask & wKindMask) != 0;
}

bool DItemID::IsSpecItemTypeTheSame(XSHORT i) const
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    return p != nullptr && (p->wType >> 12) == GetItemType();
}

const XCHAR* DItemID::GetSpecItemName(XSHORT i)
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    return p != nullptr ? p->pszName : nullptr;
}

XWORD DItemID::GetSpecItemFlags(XSHORT i)
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    return p != nullptr ? p->wFlags : 0;
}

XWORD DItemID::GetSpecItemType(XSHORT i)
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    return p != nullptr ? p->wType : 0;
}

XSHORT DItemID::GetSpecCount(XSHORT nKind)
{
    return (nKind >= 0 && nKind < DIK_COUNT) ? s_SpecCount[nKind] : 0;
}

XSHORT DItemID::GetNonBlockKindMinIndex(XSHORT nKind)
{
    return (nKind >= 0 && nKind < DIK_COUNT) ? s_KindMinMax[nKind].nMin : static_cast<XSHORT>(XR_INVALID_PARAM);
}

XSHORT DItemID::GetNonBlockKindMaxIndex(XSHORT nKind)
{
    return (nKind >= 0 && nKind < DIK_COUNT) ? s_KindMinMax[nKind].nMax : static_cast<XSHORT>(XR_INVALID_PARAM);
}

XSHORT DItemID::GetNonBlockKindFromIndex(XWORD w)
{
    const XSHORT i = static_cast<XSHORT>(w & DIDT_INDEX_MASK);
    for (XSHORT k = 0; k < DIK_COUNT; ++k) {
        if (i >= s_KindMinMax[k].nMin && i <= s_KindMinMax[k].nMax)
            return k;
    }
    return XR_RANGE_CHECK;
}

XLONG DItemID::DSave(GMemStream* pStream) const
{
    XLONG n = pStream->WriteXW(&m_wTask);
    n += pStream->WriteXS(&m_nBlock);
    n += pStream->WriteXW(&m_wItem);
    if (IsArrElement()) {
        n += pStream->WriteXL(&m_lArrIndex);
    } else if (IsArrSubArray()) {
        n += pStream->WriteXL(&m_lArrIndex);
        n += pStream->WriteXL(&m_lArrIndexLast);
    }
    return pStream->Return(n);
}

XLONG DItemID::DLoad(GMemStream* pStream)
{
    XWORD wTask = 0, wItem = 0;
    XSHORT nBlock = 0;
    XLONG n = pStream->ReadXW(&wTask);
    n += pStream->ReadXS(&nBlock);
    n += pStream->ReadXW(&wItem);
    if (n != 6)
        return pStream->Return(n);
    m_wTask = wTask;
    m_nBlock = nBlock;
    m_wItem = wItem;
    if (IsArrElement()) {
        n += pStream->ReadXL(&m_lArrIndex);
    } else if (IsArrSubArray()) {
        n += pStream->ReadXL(&m_lArrIndex);
        n += pStream->ReadXL(&m_lArrIndexLast);
    }
    return pStream->Return(n);
}

XLONG DSave_DARC_ID_ITEM(GMemStream* pStream, const _DAII* pRecord)
{
    const DItemID id(pRecord->wTask, pRecord->nBlock, pRecord->wItem, pRecord->lFirst, pRecord->lLast);
    XLONG n = pStream->WriteXW(&pRecord->wArcID);
    const XLONG r = id.DSave(pStream);
    return XIsError(r) ? r : pStream->Return(n + r);
}

XLONG DLoad_DARC_ID_ITEM(GMemStream* pStream, _DAII* pRecord)
{
    XWORD wArc = 0;
    XLONG n = pStream->ReadXW(&wArc);
    DItemID id(pRecord->wTask, pRecord->nBlock, pRecord->wItem, pRecord->lFirst, pRecord->lLast);
    const XLONG r = id.DLoad(pStream);
    if (XIsError(r))
        return r;
    pRecord->wArcID = wArc;
    pRecord->wTask = id.GetTaskID();
    pRecord->nBlock = id.GetBlockID();
    pRecord->wItem = id.GetItemID();
    pRecord->lFirst = id.GetArrIndexID();
    pRecord->lLast = id.GetArrIndexLastID();
    return pStream->Return(n + r);
}
