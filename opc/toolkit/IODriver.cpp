/*
 * Converts an item address to and from its 20-byte little-endian form. Both directions go through
 * byte-wise helpers at the same fixed offsets, so the stored form does not depend on host byte
 * order, and an offset changed in one direction must change in the other.
 */
#include "toolkit/IODriver.h"

namespace {

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

void ItemAddress::ToBytes(uint8_t out[kSize]) const
{
    Put16(out + 0, wTask);
    Put16(out + 2, static_cast<uint16_t>(nBlock));
    Put16(out + 4, wItem);
    Put16(out + 6, wPad1);
    Put32(out + 8, static_cast<uint32_t>(lArrIndex));
    Put32(out + 12, static_cast<uint32_t>(lArrIndexLast));
    Put16(out + 16, wTarget);
    Put16(out + 18, wPad2);
}

ItemAddress ItemAddress::FromBytes(const uint8_t in[kSize])
{
    ItemAddress a;
    a.wTask = Get16(in + 0);
    // The cast restores the sign: bytes FF FF read as 0xFFFF and become block -1.
    a.nBlock = static_cast<int16_t>(Get16(in + 2));
    a.wItem = Get16(in + 4);
    a.wPad1 = Get16(in + 6);
    a.lArrIndex = static_cast<int32_t>(Get32(in + 8));
    a.lArrIndexLast = static_cast<int32_t>(Get32(in + 12));
    a.wTarget = Get16(in + 16);
    a.wPad2 = Get16(in + 18);
    return a;
}
