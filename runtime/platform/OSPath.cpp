// Path and text conversions at the operating system's edge.
#include "platform/OSPath.h"

#include "platform/XStrings.h"

bool OSPathToUtf8(const XCHAR* sPath, char* sBuf, size_t nCap)
{
    if (sPath == nullptr || sBuf == nullptr || nCap == 0) return false;
    XLONG n = XUtf16ToUtf8(sPath, sBuf, nCap);
    if (n < 0) return false;
    // Replacing single bytes is sound because every byte of a multi-byte UTF-8 sequence is 0x80 or
    // above, so none can equal '\'.
    for (XLONG i = 0; i < n; ++i)
        if (sBuf[i] == '\\') sBuf[i] = '/';
    return true;
}

bool OSNameFromUtf8(const char* sName, XCHAR* sBuf, size_t nCap)
{
    return XUtf8ToUtf16(sName, sBuf, nCap) >= 0;
}

XLONG OSLastSeparator(const XCHAR* sPath)
{
    XLONG nLast = -1;
    if (sPath == nullptr) return nLast;
    for (XLONG i = 0; sPath[i] != 0; ++i)
        if (sPath[i] == u'\\' || sPath[i] == u'/') nLast = i;
    // The scan runs forward and the last hit wins: "a/b\c" gives 3.
    return nLast;
}

namespace {
// Characters of the bytes 0x80..0x9F of Windows-1252 (0 where the code page has none).
constexpr XCHAR s_aCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
}  // namespace

char OSCharToAnsi(XCHAR c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    // Here c is at least 0x80, so the index is in range. An unassigned value such as 0x81 keeps
    // its number, as in OSAnsiToChar, so such bytes survive a round trip.
    if (c < 0xA0 && s_aCp1252High[c - 0x80] == 0) return static_cast<char>(c);  // unassigned bytes
    // The index of the match is the byte's offset from 0x80: 0x2022 stands at 21 and gives 0x95.
    for (int i = 0; i < 32; ++i)
        if (s_aCp1252High[i] != 0 && s_aCp1252High[i] == c) return static_cast<char>(0x80 + i);
    return '_';
}

XCHAR OSAnsiToChar(unsigned char b)
{
    if (b >= 0x80 && b < 0xA0) {
        XCHAR c = s_aCp1252High[b - 0x80];
        return c != 0 ? c : static_cast<XCHAR>(b);
    }
    return static_cast<XCHAR>(b);
}
