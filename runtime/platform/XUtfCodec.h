// UTF-8 and UTF-16 code-point steps shared by the string conversions and the formatter.
// Internal to the runtime library (not installed for plug-ins).
#pragma once

#include <cstdint>

#include "platform/XTypes.h"

namespace xutf {

constexpr uint32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one character of a terminated UTF-8 text at p (not at its terminator) and moves
// p past it. An invalid sequence gives U+FFFD and skips its maximal invalid prefix;
// with bLatin1Fallback it gives the first byte's value instead and skips that byte.
// Never reads past a 0 byte (0 is no continuation byte).
inline uint32_t DecodeUtf8(const unsigned char*& p, bool bLatin1Fallback)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) { ++p; return b0; }
    int nMore;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) { nMore = 1; cp = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        nMore = 2; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
        else if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        nMore = 3; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        else if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        ++p;
        return bLatin1Fallback ? b0 : kReplacement;
    }
    for (int i = 1; i <= nMore; ++i) {
        const unsigned char b = p[i];
        if (b < lo || b > hi) {
            if (bLatin1Fallback) { ++p; return b0; }
            p += i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80; hi = 0xBF;
    }
    p += nMore + 1;
    return cp;
}

// Reads one character of a terminated UTF-16 text at p (not at its terminator) and
// moves p past it; an unpaired surrogate gives U+FFFD.
inline uint32_t DecodeUtf16(const XCHAR*& p)
{
    const uint32_t u = p[0];
    if (IsHighSurrogate(u) && IsLowSurrogate(p[1])) {
        const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
        p += 2;
        return cp;
    }
    ++p;
    return (IsHighSurrogate(u) || IsLowSurrogate(u)) ? kReplacement : u;
}

// Writes cp as UTF-16 into out (room for 2); returns the unit count.
inline int EncodeUtf16(uint32_t cp, XCHAR* out)
{
    if (cp < 0x10000) { out[0] = static_cast<XCHAR>(cp); return 1; }
    cp -= 0x10000;
    out[0] = static_cast<XCHAR>(0xD800 + (cp >> 10));
    out[1] = static_cast<XCHAR>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// Writes cp as UTF-8 into out (room for 4); returns the byte count.
inline int EncodeUtf8(uint32_t cp, char* out)
{
    auto b = [](uint32_t v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (cp < 0x80) { out[0] = b(cp); return 1; }
    if (cp < 0x800) { out[0] = b(0xC0 | (cp >> 6)); out[1] = b(0x80 | (cp & 0x3F)); return 2; }
    if (cp < 0x10000) {
        out[0] = b(0xE0 | (cp >> 12)); out[1] = b(0x80 | ((cp >> 6) & 0x3F));
        out[2] = b(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = b(0xF0 | (cp >> 18)); out[1] = b(0x80 | ((cp >> 12) & 0x3F));
    out[2] = b(0x80 | ((cp >> 6) & 0x3F)); out[3] = b(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace xutf
