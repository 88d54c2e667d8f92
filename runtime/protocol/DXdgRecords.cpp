// Records of the diagnostic protocol.
#include "protocol/DXdgRecords.h"

#include "streams/GMemStream.h"

namespace {

// Converts protocol records between host memory and their big-endian wire form. Headers are either
// swapped in place or moved to and from an 8-byte array. Payload records pass through a GMemStream
// one field at a time. Nothing in these functions tags a field, so a DSave and its DLoad must keep
// the same fields in the same order and widths.
XWORD Swap16(XWORD w) { return static_cast<XWORD>((w >> 8) | (w << 8)); }
// Each mask keeps one middle byte after its shift: 0x11223344 gives 0x11, 0x2200, 0x330000 and
// 0x44000000, together 0x44332211.
XDWORD Swap32(XDWORD d)
{
    return (d >> 24) | ((d >> 8) & 0xFF00u) | ((d << 8) & 0xFF0000u) | (d << 24);
}

bool LittleEndianHost()
{
    // A little-endian host stores the low byte first, so the first byte of the word reads 1.
    const XWORD w = 1;
    return *reinterpret_cast<const XBYTE*>(&w) == 1;
}

}  // namespace

void hton_CMD_HDR(_XDGCH* p)
{
    if (!LittleEndianHost()) return;
    p->wCode = Swap16(p->wCode);
    p->nInfo = static_cast<XSHORT>(Swap16(static_cast<XWORD>(p->nInfo)));
    p->lSize = static_cast<XLONG>(Swap32(static_cast<XDWORD>(p->lSize)));
}

// Swapping is its own inverse, so one routine serves both directions; a second call on the same
// record undoes the first.
void ntoh_CMD_HDR(_XDGCH* p) { hton_CMD_HDR(p); }

void hton_CMD_INIT(_CI* p)
{
    if (!LittleEndianHost()) return;
    p->wClientType = Swap16(p->wClientType);
    p->wPriorIndex = Swap16(p->wPriorIndex);
    p->dwStreamSize = Swap32(p->dwStreamSize);
    p->dwCryptFlags = Swap32(p->dwCryptFlags);
    p->dwKeyTimeLimit = Swap32(p->dwKeyTimeLimit);
}

void ntoh_CMD_INIT(_CI* p) { hton_CMD_INIT(p); }

// Shifts make the result independent of the host's byte order. The record must still be in host
// order: after hton_CMD_HDR a little-endian host would emit the bytes reversed.
void XdgHdrToBytes(const _XDGCH* p, XBYTE* b)
{
    const XDWORD s = static_cast<XDWORD>(p->lSize);
    const XWORD i = static_cast<XWORD>(p->nInfo);
    b[0] = static_cast<XBYTE>(p->wCode >> 8);
    b[1] = static_cast<XBYTE>(p->wCode);
    b[2] = static_cast<XBYTE>(i >> 8);
    b[3] = static_cast<XBYTE>(i);
    b[4] = static_cast<XBYTE>(s >> 24);
    b[5] = static_cast<XBYTE>(s >> 16);
    b[6] = static_cast<XBYTE>(s >> 8);
    b[7] = static_cast<XBYTE>(s);
}

void XdgHdrFromBytes(const XBYTE* b, _XDGCH* p)
{
    p->wCode = static_cast<XWORD>((b[0] << 8) | b[1]);
    // The cast restores the sign: bytes FE 70 give -400.
    p->nInfo = static_cast<XSHORT>((b[2] << 8) | b[3]);
    // Widening before the shift matters: b[4] would otherwise promote to signed int, and a value
    // from 0x80 up would overflow into its sign bit.
    p->lSize = static_cast<XLONG>((static_cast<XDWORD>(b[4]) << 24) | (static_cast<XDWORD>(b[5]) << 16) |
                                  (static_cast<XDWORD>(b[6]) << 8) | b[7]);
}

// Two words and three double words: 2 * 2 + 3 * 4 = 16 bytes, XDG_INIT_SIZE.
XLONG DSave_CMD_INIT(GMemStream* s, const _CI* p)
{
    XLONG n = s->WriteXW(&p->wClientType);
    n += s->WriteXW(&p->wPriorIndex);
    n += s->WriteXDW(&p->dwStreamSize);
    n += s->WriteXDW(&p->dwCryptFlags);
    n += s->WriteXDW(&p->dwKeyTimeLimit);
    return s->Return(n);
}

XLONG DLoad_CMD_INIT(GMemStream* s, _CI* p)
{
    XLONG n = s->ReadXW(&p->wClientType);
    n += s->ReadXW(&p->wPriorIndex);
    n += s->ReadXDW(&p->dwStreamSize);
    n += s->ReadXDW(&p->dwCryptFlags);
    n += s->ReadXDW(&p->dwKeyTimeLimit);
    return s->Return(n);
}

XLONG DSave_RPL_GET_VERSION(GMemStream* s, const _XV* p)
{
    // The array's order is the wire order; DLoad_RPL_GET_VERSION assigns by the same indices.
    const XSHORT a[8] = {p->nMajor, p->nMinor, p->nRelease, p->nBuild,
                         p->nYear, p->nMonth, p->nDay, p->nTarget};
    XLONG n = 0;
    for (XSHORT v : a)
        n += s->WriteXS(&v);
    return s->Return(n);
}

XLONG DLoad_RPL_GET_VERSION(GMemStream* s, _XV* p)
{
    // Zeroed because all eight elements are copied to the record even after a failed read.
    XSHORT a[8] = {};
    XLONG n = 0;
    for (XSHORT& v : a)
        n += s->ReadXS(&v);
    p->nMajor = a[0];
    p->nMinor = a[1];
    p->nRelease = a[2];
    p->nBuild = a[3];
    p->nYear = a[4];
    p->nMonth = a[5];
    p->nDay = a[6];
    p->nTarget = a[7];
    return s->Return(n);
}

// Four 16-bit fields, then four 64-bit ones: 8 + 32 = 40 bytes, RPL_DEV_DESCR_SIZE.
XLONG DSave_RPL_DEV_DESCR(GMemStream* s, const _XDD* p)
{
    XLONG n = s->WriteXS(&p->nRecordVersion);
    n += s->WriteXS(&p->nOSVersion);
    n += s->WriteXS(&p->nDeviceType);
    n += s->WriteXW(&p->wDeviceFlags);
    n += s->WriteXLG(&p->llPerfFrequency);
    n += s->WriteXLG(&p->llMinTickBase);
    n += s->WriteXLG(&p->llMaxTickBase);
    n += s->WriteXLG(&p->llTickResolution);
    return s->Return(n);
}

XLONG DLoad_RPL_DEV_DESCR(GMemStream* s, _XDD* p)
{
    XLONG n = s->ReadXS(&p->nRecordVersion);
    n += s->ReadXS(&p->nOSVersion);
    n += s->ReadXS(&p->nDeviceType);
    n += s->ReadXW(&p->wDeviceFlags);
    n += s->ReadXLG(&p->llPerfFrequency);
    n += s->ReadXLG(&p->llMinTickBase);
    n += s->ReadXLG(&p->llMaxTickBase);
    n += s->ReadXLG(&p->llTickResolution);
    return s->Return(n);
}

// Time stamp before flags: 8 + 2 = 10 bytes, RPL_GET_FLAGS_SIZE.
XLONG DSave_RPL_GET_FLAGS(GMemStream* s, const _RGF* p)
{
    XLONG n = s->WriteXLG(&p->tsTime);
    n += s->WriteXW(&p->wFlags);
    return n;
}

XLONG DLoad_RPL_GET_FLAGS(GMemStream* s, _RGF* p)
{
    XLONG n = s->ReadXLG(&p->tsTime);
    n += s->ReadXW(&p->wFlags);
    return n;
}
