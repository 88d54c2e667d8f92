// Item identifiers: constants, special-item table, index ranges and the wire form.
#include "items/DItemID.h"

#include "executive/XExecutive.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"
#include "streams/XBigEndian.h"
#include "streams/XAnyVar.h"

// Defines the numbering behind item identifiers and moves those identifiers to and from big-endian
// bytes. The range and special-item tables are constant and answer lookups by index or kind; an
// out-of-range argument gives null, 0, false or a negative code. Both loading paths decode the
// three fixed words first, because the kind and array bits in them decide whether 0, 4 or 8 index
// bytes follow. The archive record functions build a temporary identifier from the record and
// reuse the same stream code.
const XWORD DItemID::wTaskFirst = 0;
const XWORD DItemID::wTaskLast = 255;
// Holds 16 drivers of 16 tasks each. Driver 3, task 2 gives 256 + 16 * 3 + 2 = 306, and because
// 256 leaves the low eight bits clear, the getters take 3 and 2 straight from those bits.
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
// The smallest signed 32-bit value, so 0 and -1 stay distinct from "no index".
const XLONG DItemID::lArrNone = static_cast<XLONG>(0x80000000u);

// Indexed by kind, so the order must follow the DIK_ values. The first seven ranges do not
// overlap; the rows from DIK_SEQ on repeat 0 to 512 because those objects live inside a task of
// either sort.
const KIND_MIN_MAX DItemID::s_KindMinMax[DIK_COUNT] = {
    {1023, 1023}, {513, 639}, {640, 767}, {768, 894}, {896, 1022}, {0, 255}, {256, 512},
    {0, 512},     {0, 512},   {0, 512},   {0, 512},   {0, 512},    {0, 512}, {0, 512},
};

namespace {

constexpr XWORD T(XSHORT nType) { return XAviOfType(nType); }

}  // namespace

// A row's position is the special-item index carried in the item word, so reordering rows changes
// what existing identifiers mean. The last column is a bit set of kinds: 0x15 has bits 0, 2 and 4,
// which allows ntasks on the executive, an I/O driver and a level.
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
// A changed row count stops the build here; the per-kind counts below are kept by hand and must be
// adjusted with the masks.
static_assert(sizeof(DItemID::s_SpecDescr) / sizeof(DITEM_SPECIAL_DESCR) == 24);

namespace {

// Special items per kind (equal to the rows whose mask holds the kind's bit).
const XSHORT s_SpecCount[DIK_COUNT] = {3, 0, 14, 0, 9, 19, 11, 9, 1, 0, 0, 0, 0, 0};

}  // namespace

bool DItemID::IsSpecItemInKind(XSHORT i, XSHORT nKind)
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    // The mask has 16 bits, and the range test comes before the shift because shifting by a
    // negative count is undefined.
    return p != nullptr && nKind >= 0 && nKind < 32 && nKind < 16 && (p->wKindMask & (1u << nKind)) != 0;
}

// Takes a mask rather than a kind number, so one call can ask about several kinds: 0x60 matches a
// row allowed on tasks or on quick tasks.
bool DItemID::ExistsSpecItemOfKind(XSHORT i, XWORD wKindMask)
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    return p != nullptr && (p->wKindMask & wKindMask) != 0;
}

bool DItemID::IsSpecItemTypeTheSame(XSHORT i) const
{
    const DITEM_SPECIAL_DESCR* p = GetSpecialDescrPtr(i);
    // The table keeps the type code in the top four bits, as the item word does, so it is shifted
    // down before comparing.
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
    // Valid bounds are never negative, so the error code cannot be mistaken for one.
    return (nKind >= 0 && nKind < DIK_COUNT) ? s_KindMinMax[nKind].nMin : static_cast<XSHORT>(XR_INVALID_PARAM);
}

XSHORT DItemID::GetNonBlockKindMaxIndex(XSHORT nKind)
{
    return (nKind >= 0 && nKind < DIK_COUNT) ? s_KindMinMax[nKind].nMax : static_cast<XSHORT>(XR_INVALID_PARAM);
}

// Ignores the kind bits of w and judges by index alone. Index 300 misses the task range and gives
// DIK_QTASK; kinds above that are never returned, since tasks and quick tasks already cover 0 to
// 512.
XSHORT DItemID::GetNonBlockKindFromIndex(XWORD w)
{
    const XSHORT i = static_cast<XSHORT>(w & DIDT_INDEX_MASK);
    for (XSHORT k = 0; k < DIK_COUNT; ++k) {
        if (i >= s_KindMinMax[k].nMin && i <= s_KindMinMax[k].nMax)
            return k;
    }
    return XR_RANGE_CHECK;
}

XLONG DItemID::ToBytes(XBYTE* p) const
{
    xbe::Put16(p, m_wTask);
    xbe::Put16(p + 2, static_cast<uint16_t>(m_nBlock));
    xbe::Put16(p + 4, m_wItem);
    const XSHORT nSize = GetStreamSize();
    // The sizes nest: an element writes one index, a sub-array both. If both array bits are set,
    // the element bit wins and the size is 10.
    if (nSize >= 10) xbe::Put32(p + 6, static_cast<uint32_t>(m_lArrIndex));
    if (nSize >= 14) xbe::Put32(p + 10, static_cast<uint32_t>(m_lArrIndexLast));
    return nSize;
}

XSHORT DItemID::WordsFromBytes(const XBYTE* p)
{
    m_wTask = xbe::Get16(p);
    m_nBlock = static_cast<XSHORT>(xbe::Get16(p + 2));
    m_wItem = xbe::Get16(p + 4);
    return GetStreamSize();
}

void DItemID::IndexesFromBytes(const XBYTE* p)
{
    // The size comes from the words already stored in this object, so WordsFromBytes must run
    // first.
    const XSHORT nSize = GetStreamSize();
    if (nSize >= 10) m_lArrIndex = static_cast<XLONG>(xbe::Get32(p));
    if (nSize >= 14) m_lArrIndexLast = static_cast<XLONG>(xbe::Get32(p + 4));
}

XLONG DItemID::FromBytes(const XBYTE* p, XLONG n)
{
    if (n < 6) return -1;
    // Decoding overwrites the words before the full length is known, so a copy is kept for
    // restoring. With n = 8 and an element, 10 bytes are needed and the old identifier comes back.
    const DItemID old(*this);
    const XSHORT nSize = WordsFromBytes(p);
    if (n < nSize) {
        *this = old;
        return -1;
    }
    IndexesFromBytes(p + 6);
    return nSize;
}

XLONG DItemID::DSave(GMemStream* pStream) const
{
    XBYTE b[kMaxStreamSize];
    const XLONG n = ToBytes(b);
    return pStream->Return(pStream->Write(b, n));
}

XLONG DItemID::DLoad(GMemStream* pStream)
{
    XBYTE b[kMaxStreamSize];
    // Only the fixed words are requested at first, so bytes of whatever follows a short identifier
    // stay in the stream.
    if (pStream->Read(b, 6) != 6) return pStream->Return(0);
    const XLONG lRest = WordsFromBytes(b) - 6;
    if (lRest > 0 && pStream->Read(b + 6, lRest) != lRest) return pStream->Return(6);
    IndexesFromBytes(b + 6);
    return pStream->Return(6 + lRest);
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
    // Seeded from the record so that indexes absent from the wire form keep their present values
    // when copied back.
    DItemID id(pRecord->wTask, pRecord->nBlock, pRecord->wItem, pRecord->lFirst, pRecord->lLast);
    const XLONG r = id.DLoad(pStream);
    // The record is written only after this test, so an error code leaves it unchanged, including
    // its archive identifier.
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
