// Big-endian byte images of integers, written and read with explicit shifts so that the
// result does not depend on the host's byte order or alignment.
#pragma once

#include <cstdint>

namespace xbe {

inline void Put16(uint8_t* b, uint16_t v)
{
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

inline void Put32(uint8_t* b, uint32_t v)
{
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

inline void Put64(uint8_t* b, uint64_t v)
{
    Put32(b, static_cast<uint32_t>(v >> 32));
    Put32(b + 4, static_cast<uint32_t>(v));
}

inline uint16_t Get16(const uint8_t* b)
{
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t Get32(const uint8_t* b)
{
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

inline uint64_t Get64(const uint8_t* b)
{
    return (static_cast<uint64_t>(Get32(b)) << 32) | Get32(b + 4);
}

}  // namespace xbe
