// Archive cursor: filters and its wire form.
#include "archives/AReadState.h"

#include "archives/AItems.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

// Keeps a reader's place in an archive together with its item filters, and moves both through a
// stream. Reset leaves the cursor marked invalid; a filter setter that succeeds stores its limits
// and clears that mark. The flag bits decide which limits count, and Passes and PassesRaw apply
// those for type, level and id to one item without testing the time interval. DSave and DLoad must
// handle the same fields in the same order, and DGetStreamSize must match their total.
AReadState::AReadState() { Reset(); }

AReadState::~AReadState() { m_File.Close(); }

AReadState::AReadState(const AReadState& o) : AReadState() { *this = o; }

AReadState& AReadState::operator=(const AReadState& o)
{
    // Without this test, assigning a cursor to itself would close its own day file.
    if (this == &o)
        return *this;
    m_wDate = o.m_wDate;
    m_wTailCnt = o.m_wTailCnt;
    m_lPos = o.m_lPos;
    m_wFlags = o.m_wFlags;
    m_tsFrom = o.m_tsFrom;
    m_tsTo = o.m_tsTo;
    m_bTypeMin = o.m_bTypeMin;
    m_bTypeMax = o.m_bTypeMax;
    m_bLevelMin = o.m_bLevelMin;
    m_bLevelMax = o.m_bLevelMax;
    m_wIDMin = o.m_wIDMin;
    m_wIDMax = o.m_wIDMax;
    // The copy reads on its own: it opens its day file when it needs it.
    m_File.Close();
    m_wFileDay = 0;
    return *this;
}

// The day file and the day recorded with it are left as they are; only position and filters start
// over.
void AReadState::Reset()
{
    m_lPos = -1;
    m_wDate = 0;
    m_wTailCnt = 0;
    m_wFlags = ARS_INVALID;
    m_tsFrom = ATS_OLDEST;
    m_tsTo = ATS_NEWEST;
    m_bTypeMin = 0;
    m_bTypeMax = 31;
    m_bLevelMin = 0;
    m_bLevelMax = 255;
    m_wIDMin = 0;
    m_wIDMax = 65535;
}

bool AReadState::IsRealTime(_GTS ts)
{
    // ATS_NEWEST has its top bit set and would be negative in a signed type, so the comparison is
    // unsigned.
    const uint64_t u = static_cast<uint64_t>(ts);
    return u > 0 && u < 0x8FFFFFFFFFFFFFFFULL;
}

XRESULT AReadState::SetTimeInterval(const _GTS* pFrom, const _GTS* pTo)
{
    // A null pointer takes the stored end, so a new start is checked against the old finish. The
    // checks come before the assignments: a refused call changes nothing.
    const _GTS from = pFrom != nullptr ? *pFrom : m_tsFrom;
    const _GTS to = pTo != nullptr ? *pTo : m_tsTo;
    if ((IsRealTime(from) && !ValidTimeStamp(&from)) || (IsRealTime(to) && !ValidTimeStamp(&to)))
        return XR_INVALID_PARAM;
    // Order is tested only between two real times, as the special values need not sort as oldest
    // and newest.
    if (IsRealTime(from) && IsRealTime(to) && from > to)
        return XR_RANGE_CHECK;
    m_tsFrom = from;
    m_tsTo = to;
    m_wFlags = static_cast<XWORD>((m_wFlags | ARS_TIME) & ~ARS_INVALID);
    return XR_OK;
}

void AReadState::GetTimeInterval(_GTS* pFrom, _GTS* pTo) const
{
    if (pFrom != nullptr)
        *pFrom = m_tsFrom;
    if (pTo != nullptr)
        *pTo = m_tsTo;
}

namespace {

void SetBit(XWORD& w, XWORD bit, XBYTE bOn)
{
    w = static_cast<XWORD>(bOn ? (w | bit) : (w & ~bit));
    // This runs for either value of bOn, so switching a filter off also makes the cursor valid.
    w = static_cast<XWORD>(w & ~ARS_INVALID);
}

}  // namespace

XRESULT AReadState::SetCodeInterval(XBYTE bMin, XBYTE bMax, XBYTE bOn)
{
    if (!AValidItemCode(bMin) || !AValidItemCode(bMax))
        return XR_INVALID_PARAM;
    if (bMin > bMax)
        return XR_RANGE_CHECK;
    // The limits are kept even when bOn is 0; the cleared flag bit is what makes Passes ignore
    // them.
    m_bTypeMin = bMin;
    m_bTypeMax = bMax;
    SetBit(m_wFlags, ARS_CODE, bOn);
    return XR_OK;
}

XRESULT AReadState::SetALevelInterval(XBYTE bMin, XBYTE bMax, XBYTE bOn)
{
    if (bMin > bMax)
        return XR_RANGE_CHECK;
    m_bLevelMin = bMin;
    m_bLevelMax = bMax;
    SetBit(m_wFlags, ARS_LEVEL, bOn);
    return XR_OK;
}

XRESULT AReadState::SetIDInterval(XWORD wMin, XWORD wMax, XBYTE bOn)
{
    if (wMin > wMax)
        return XR_RANGE_CHECK;
    m_wIDMin = wMin;
    m_wIDMax = wMax;
    SetBit(m_wFlags, ARS_ID, bOn);
    return XR_OK;
}

void AReadState::GetCodeInterval(XBYTE* pMin, XBYTE* pMax) const
{
    *pMin = m_bTypeMin;
    *pMax = m_bTypeMax;
}

void AReadState::GetALevelInterval(XBYTE* pMin, XBYTE* pMax) const
{
    *pMin = m_bLevelMin;
    *pMax = m_bLevelMax;
}

void AReadState::GetIDInterval(XWORD* pMin, XWORD* pMax) const
{
    *pMin = m_wIDMin;
    *pMax = m_wIDMax;
}

bool AReadState::Passes(XBYTE bKind, XBYTE bLevel, XWORD wID, bool bLevelCounts) const
{
    const XBYTE bType = bKind & ATYPE_MASK;
    if ((m_wFlags & ARS_CODE) && (bType < m_bTypeMin || bType > m_bTypeMax))
        return false;
    if ((m_wFlags & ARS_LEVEL) && bLevelCounts && (bLevel < m_bLevelMin || bLevel > m_bLevelMax))
        return false;
    if ((m_wFlags & ARS_ID) && (wID < m_wIDMin || wID > m_wIDMax))
        return false;
    return true;
}

bool AReadState::PassesRaw(XBYTE bKind, XBYTE bLevel, XWORD wID) const
{
    const XBYTE bType = bKind & ATYPE_MASK;
    if ((m_wFlags & ARS_CODE) && (bType < m_bTypeMin || bType > m_bTypeMax))
        return false;
    const bool bSystem = bType == ATYPE_SYSTEM;
    // Group items use the level byte as their value count, so it cannot be compared with the level
    // limits.
    const bool bGroup = bType > ATYPE_TEXT && bType != ATYPE_ACKN;
    if ((m_wFlags & ARS_LEVEL) && !bSystem && !bGroup && (bLevel < m_bLevelMin || bLevel > m_bLevelMax))
        return false;
    if ((m_wFlags & ARS_ID) && !bSystem && (wID < m_wIDMin || wID > m_wIDMax))
        return false;
    return true;
}

XLONG AReadState::DGetStreamSize(XWORD wParts)
{
    // Position: 2 + 2 + 4 = 8 bytes. Filters: 2 + 8 + 8 + 4 + 2 + 2 = 26. A field added to DSave
    // must be added here and in DLoad.
    return ((wParts & ARS_PART_POS) ? 8 : 0) + ((wParts & ARS_PART_FILTER) ? 26 : 0);
}

XLONG AReadState::DSave(GMemStream* pStream, XWORD wParts) const
{
    XLONG n = 0;
    if (wParts & ARS_PART_POS) {
        n += pStream->WriteXW(&m_wDate);
        n += pStream->WriteXW(&m_wTailCnt);
        n += pStream->WriteXL(&m_lPos);
    }
    if (wParts & ARS_PART_FILTER) {
        // Four byte limits share one word, type minimum in the lowest byte and level maximum in
        // the highest: the Reset values 0, 31, 0, 255 give 0xFF001F00.
        const XDWORD dw = static_cast<XDWORD>(m_bTypeMin) | (static_cast<XDWORD>(m_bTypeMax) << 8) |
                          (static_cast<XDWORD>(m_bLevelMin) << 16) | (static_cast<XDWORD>(m_bLevelMax) << 24);
        n += pStream->WriteXW(&m_wFlags);
        n += pStream->WriteXLG(&m_tsFrom);
        n += pStream->WriteXLG(&m_tsTo);
        n += pStream->WriteXDW(&dw);
        n += pStream->WriteXW(&m_wIDMin);
        n += pStream->WriteXW(&m_wIDMax);
    }
    return pStream->Return(n);
}

XLONG AReadState::DLoad(GMemStream* pStream, XWORD wParts)
{
    XLONG n = 0;
    if (wParts & ARS_PART_POS) {
        n += pStream->ReadXW(&m_wDate);
        n += pStream->ReadXW(&m_wTailCnt);
        n += pStream->ReadXL(&m_lPos);
    }
    if (wParts & ARS_PART_FILTER) {
        XDWORD dw = 0;
        // The stored flags replace the current ones, invalid bit included, so a cursor saved as
        // invalid loads as invalid.
        n += pStream->ReadXW(&m_wFlags);
        n += pStream->ReadXLG(&m_tsFrom);
        n += pStream->ReadXLG(&m_tsTo);
        n += pStream->ReadXDW(&dw);
        n += pStream->ReadXW(&m_wIDMin);
        n += pStream->ReadXW(&m_wIDMax);
        m_bTypeMin = static_cast<XBYTE>(dw);
        m_bTypeMax = static_cast<XBYTE>(dw >> 8);
        m_bLevelMin = static_cast<XBYTE>(dw >> 16);
        m_bLevelMax = static_cast<XBYTE>(dw >> 24);
    }
    return pStream->Return(n);
}
