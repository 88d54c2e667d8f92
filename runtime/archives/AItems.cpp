// Archive item stream: sizes, validity, the entry parser and the order conversions.
#include "archives/AItems.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/XResult.h"
#include "streams/XBigEndian.h"
#include "platform/XStrings.h"

namespace {

// Works on the stored form of archive entries: big-endian, with fields at fixed offsets.
// AEntrySize is the gate for untyped bytes: it finds an entry's kind and length from its first
// bytes, and ADecodeEntry copies nothing until that length matches the bytes it was given. Writers
// go the other way, building the head and values in place. The order conversions reverse bytes
// unconditionally, so the same call serves both directions. The archive clock is the only shared
// state, an atomic pointer that can be swapped while writers run.
std::atomic<PFN_ARCCLOCK> s_pfnClock{nullptr};

// Value bytes of the alarm types 0 to 12 (a text item's value part depends on its length).
constexpr XBYTE kAlarmValue[13] = {0, 0, 1, 2, 4, 2, 4, 4, 8, 8, 8, 2, 0};
// Bytes per value of the group types 16 + 0 to 16 + 11 (Bool counts bits).
constexpr XBYTE kGroupValue[12] = {0, 0, 1, 2, 4, 2, 4, 4, 8, 8, 8, 2};

// Width in bytes of one value of an alarm or group type, for the order conversions.
XLONG SwapWidth(XBYTE bValueType)
{
    switch (bValueType) {
    case ATYPE_SHORT:
    case ATYPE_WORD:
    case ATYPE_ERROR:
        return 2;
    case ATYPE_LONG:
    case ATYPE_DWORD:
    case ATYPE_FLOAT:
        return 4;
    case ATYPE_DOUBLE:
    case ATYPE_TIME:
    case ATYPE_LARGE:
        return 8;
    default:
        return 1;
    }
}

void SwapBytes(XBYTE* p, XLONG n)
{
    for (XLONG i = 0; i < n / 2; ++i) {
        XBYTE t = p[i];
        p[i] = p[n - 1 - i];
        p[n - 1 - i] = t;
    }
}

}  // namespace

void APutTimeOfDay(XBYTE* p, _GTS ts)
{
    const uint64_t t = ATimeStampTimeOfDay(ts);
    // Highest byte first: i = 0 takes bits 47-40, i = 5 bits 7-0. A day has 86.4e12 ns, less than
    // 2^47, so bit 7 of the first byte stays clear and the item cannot be taken for a date mark.
    for (int i = 0; i < 6; ++i)
        p[i] = static_cast<XBYTE>(t >> (8 * (5 - i)));
}

void AMakeDateMark(XBYTE* p, _GTS ts)
{
    p[0] = AMARK_BIT;
    p[1] = p[2] = p[3] = 0;
    xbe::Put16(p + 4, ATimeStampDay(ts));
}

PFN_ARCCLOCK ASetArcClock(PFN_ARCCLOCK pfn) { return s_pfnClock.exchange(pfn); }

void AMakeTimeStamp(_GTS* pts)
{
    PFN_ARCCLOCK pfn = s_pfnClock.load(std::memory_order_acquire);
    if (pfn != nullptr)
        pfn(pts);
    else
        MakeTimeStamp(pts);
}

XLONG AGetDateMarkSize() { return ADATE_MARK_SIZE; }

XLONG AGetAlarmSize(XBYTE bType)
{
    if (bType == ATYPE_SYSTEM)
        return ASYSTEM_ITEM_SIZE;
    if (bType == ATYPE_ACKN)
        return AITEM_HEAD_SIZE + 4;
    if (bType <= ATYPE_TEXT)
        return AITEM_HEAD_SIZE + kAlarmValue[bType];
    return 0;
}

XLONG AGetGroupSize(XBYTE bType, XBYTE bCount)
{
    // Bool values are packed eight to a byte, rounded up: count 9 takes 2 bytes, so the item has
    // 12. A count byte cannot hold 256, so 0 stands for it and gives 32 bytes.
    if (bType == ATYPE_GBOOL)
        return AITEM_HEAD_SIZE + (bCount == 0 ? 32 : (bCount + 7) / 8);
    if (bType > ATYPE_GBOOL && bType <= ATYPE_GERROR)
        return AITEM_HEAD_SIZE + kGroupValue[bType - ATYPE_GROUP] * static_cast<XLONG>(bCount);
    return 0;
}

bool AValidItemCode(XBYTE bType)
{
    return bType <= ATYPE_TEXT || (bType >= ATYPE_GBOOL && bType <= ATYPE_GERROR) || bType == ATYPE_ACKN;
}

XRESULT AEntrySize(const XBYTE* p, XLONG nHead, XLONG* pnSize)
{
    if (nHead < ADATE_MARK_SIZE)
        return XR_NO_MORE_ITEMS;
    if (p[0] & AMARK_BIT) {
        *pnSize = ADATE_MARK_SIZE;
        return XR_OK;
    }
    // Byte 6 holds the type, so a bad type is reported from 7 bytes on, before the level or count
    // in byte 7 is needed.
    if (nHead < 7)
        return XR_NO_MORE_ITEMS;
    const XBYTE bType = p[6] & ATYPE_MASK;
    if (!AValidItemCode(bType))
        return XR_ARC_INTEGRITY;
    if (nHead < 8)
        return XR_NO_MORE_ITEMS;
    if (bType == ATYPE_SYSTEM) {
        *pnSize = ASYSTEM_ITEM_SIZE;
    } else if (bType == ATYPE_TEXT) {
        // The length n lies in bytes 10 and 11. With n = 5 the entry has 14 + 2 * 5 = 24 bytes;
        // the terminator is not stored.
        if (nHead < 12)
            return XR_NO_MORE_ITEMS;
        *pnSize = ATEXT_HEAD_SIZE + 2 * static_cast<XLONG>(xbe::Get16(p + 10));
    } else if (bType > ATYPE_TEXT && bType != ATYPE_ACKN) {
        const XLONG n = AGetGroupSize(bType, p[7]);
        // Keeps the copy in ADecodeEntry inside the value area: 25 doubles fill its 200 bytes,
        // while a count of 26 is rejected.
        if (n - AITEM_HEAD_SIZE > AGROUP_VALUE_SIZE)
            return XR_ARC_INTEGRITY;
        *pnSize = n;
    } else {
        *pnSize = AGetAlarmSize(bType);
    }
    return XR_OK;
}

XRESULT ADecodeEntry(const XBYTE* p, XLONG nSize, _ACI* pItem, XWORD* pwDay)
{
    // Drops any text pointer still in the item, so a reused item must go through AClearAlarmItem
    // first.
    memset(pItem, 0, sizeof(*pItem));
    XLONG nNeed = 0;
    XRESULT r = AEntrySize(p, nSize, &nNeed);
    // A head too short to size is damage here, because the caller promises a whole entry.
    if (r != XR_OK)
        return XR_ARC_INTEGRITY;
    // The exact match bounds every read and copy below.
    if (nNeed != nSize)
        return XR_ARC_INTEGRITY;
    if (p[0] & AMARK_BIT) {
        const XWORD wDay = xbe::Get16(p + 4);
        pItem->dwTimeLo = wDay;
        if (pwDay != nullptr)
            *pwDay = wDay;
        return XR_OK;
    }
    const uint64_t t = AItemTimeOfDay(p);
    pItem->wTimeHi = static_cast<XWORD>(t >> 32);
    pItem->dwTimeLo = static_cast<XDWORD>(t);
    pItem->bKind = p[6];
    pItem->bLevel = p[7];
    const XBYTE bType = p[6] & ATYPE_MASK;
    if (bType == ATYPE_SYSTEM)
        return XR_OK;
    pItem->wID = xbe::Get16(p + 8);
    if (bType == ATYPE_TEXT) {
        const XLONG n = xbe::Get16(p + 10);
        XCHAR* s = allocstr(n + 1);
        // v was cleared above, so on this failure the item has text kind but a null pText.
        if (s == nullptr)
            return XR_NO_MEMORY;
        for (XLONG i = 0; i < n; ++i)
            s[i] = static_cast<XCHAR>(xbe::Get16(p + ATEXT_HEAD_SIZE + 2 * i));
        s[n] = 0;
        pItem->v.txt.pText = s;
        pItem->v.txt.dwSize = static_cast<XDWORD>(n + 1);
    } else if (bType > ATYPE_TEXT && bType != ATYPE_ACKN) {
        memcpy(pItem->v.ag.ab, p + AITEM_HEAD_SIZE, static_cast<size_t>(nSize - AITEM_HEAD_SIZE));
        hton_AG_UNION(&pItem->v.ag, bType, p[7]);
    } else {
        memcpy(pItem->v.al.ab, p + AITEM_HEAD_SIZE, static_cast<size_t>(nSize - AITEM_HEAD_SIZE));
        hton_AL_UNION(&pItem->v.al, bType);
    }
    return XR_OK;
}

void AClearAlarmItem(_ACI* pItem)
{
    if (pItem == nullptr || (pItem->bKind & ATYPE_MASK) != ATYPE_TEXT)
        return;
    deletestr(pItem->v.txt.pText);
    // Nulling the pointer keeps a second call from freeing the same string again.
    pItem->v.txt.pText = nullptr;
    pItem->v.txt.dwSize = 0;
}

XRESULT ASetGroupAttributes(_AGC* pRec, XBYTE bType, XBYTE bCount, XWORD wID)
{
    memset(pRec, 0, sizeof(*pRec));
    pRec->aHead[6] = bType & ATYPE_MASK;
    pRec->aHead[7] = bCount;
    xbe::Put16(pRec->aHead + 8, wID);
    return XR_OK;
}

XRESULT ASetGroupItemValue(_AGC* pRec, XBYTE bIndex, const void* pValue)
{
    const XBYTE bType = pRec->aHead[6] & ATYPE_MASK;
    if (bType < ATYPE_GBOOL || bType > ATYPE_GERROR)
        return XR_INVALID_PARAM;
    if (bType == ATYPE_GBOOL) {
        XBYTE& b = pRec->aValues[bIndex / 8];
        // Value i is bit i % 8 of byte i / 8, lowest bit first: index 10 is mask 0x04 in byte 1.
        const XBYTE bit = static_cast<XBYTE>(1u << (bIndex % 8));
        if (*static_cast<const XBYTE*>(pValue) != 0)
            b |= bit;
        else
            b &= static_cast<XBYTE>(~bit);
        return XR_OK;
    }
    const XLONG w = kGroupValue[bType - ATYPE_GROUP];
    XBYTE* pDst = pRec->aValues + static_cast<XLONG>(bIndex) * w;
    memcpy(pDst, pValue, static_cast<size_t>(w));
    // Copied in host order, then reversed in place to the stored order; index 3 of a 4-byte type
    // lands at offset 12.
    SwapBytes(pDst, w);
    return XR_OK;
}

void hton_AL_UNION(_AVU* pValue, XBYTE bType)
{
    // SwapWidth would give 1 for type 31, whose value has 4 bytes, so it is handled apart.
    XLONG w = bType == ATYPE_ACKN ? 4 : SwapWidth(bType);
    SwapBytes(pValue->ab, w);
}

void hton_AG_UNION(AG_UNION* pValues, XBYTE bType, XBYTE bCount)
{
    // Bool and byte groups have no byte order to change.
    if (bType <= ATYPE_GBYTE || bType > ATYPE_GERROR)
        return;
    const XLONG w = SwapWidth(static_cast<XBYTE>(bType - ATYPE_GROUP));
    // The bound on the value area holds even for a count that does not fit: 255 values of 8 bytes
    // stop after 25.
    for (XLONG i = 0; i < bCount && (i + 1) * w <= AGROUP_VALUE_SIZE; ++i)
        SwapBytes(pValues->ab + i * w, w);
}

void hton64(XDWORD* pHalves)
{
    // Reversing across both halves also exchanges them, which swapping each half alone would not
    // do.
    SwapBytes(reinterpret_cast<XBYTE*>(pHalves), 8);
}
