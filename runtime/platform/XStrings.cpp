/*
 * Allocates, copies, compares, splits and converts zero-terminated UTF-16 texts. Heap strings come
 * from allocstr, which newstr and newstrn call, and go back through deletestr; the pair rests on
 * malloc and free, so memory from new must not be mixed in. Functions that fill a caller's buffer
 * take its capacity and keep one unit for the terminator. The UTF conversions decode one
 * character, then encode it, through the xutf codec. No function keeps state between calls.
 */
#include "platform/XStrings.h"

#include "platform/XUtfCodec.h"

#include <cstdlib>
#include <cstring>

XCHAR* allocstr(XLONG n)
{
    // At least one unit is requested, so there is room for a terminator and malloc is not asked
    // for 0 bytes, where null would be ambiguous.
    if (n <= 0) n = 1;
    return static_cast<XCHAR*>(std::malloc(static_cast<size_t>(n) * sizeof(XCHAR)));
}

XLONG xstrlen(const XCHAR* s)
{
    if (s == nullptr) return 0;
    const XCHAR* p = s;
    while (*p != 0) ++p;
    return static_cast<XLONG>(p - s);
}

XCHAR* newstr(const XCHAR* s)
{
    if (s == nullptr) return nullptr;
    XLONG n = xstrlen(s) + 1;
    XCHAR* d = allocstr(n);
    if (d != nullptr) std::memcpy(d, s, static_cast<size_t>(n) * sizeof(XCHAR));
    return d;
}

XCHAR* newstrn(const XCHAR* s, XLONG* pnBlock)
{
    XLONG nBlock = (pnBlock != nullptr && *pnBlock > 0) ? *pnBlock : 16;
    XLONG nLen = xstrlen(s);
    // Leaves room for the terminator even when the length is an exact multiple: with blocks of 16,
    // length 15 gives 16 units and length 16 gives 32.
    XLONG nCap = (nLen / nBlock + 1) * nBlock;
    XCHAR* d = allocstr(nCap);
    if (d == nullptr) {
        if (pnBlock != nullptr) *pnBlock = 0;
        return nullptr;
    }
    if (s != nullptr) std::memcpy(d, s, static_cast<size_t>(nLen) * sizeof(XCHAR));
    d[nLen] = 0;
    if (pnBlock != nullptr) *pnBlock = nCap;
    return d;
}

void deletestr(XCHAR* s)
{
    std::free(s);
}

char* tchar2char(const XCHAR* s, char* buf, XLONG size)
{
    if (buf == nullptr || size <= 0) return buf;
    XLONG n = 0;
    if (s != nullptr) {
        const XCHAR* p = s;
        while (*p != 0 && n < size - 1) {
            // The decoder advances q while p stays at the start of the character, so a step of two
            // units reveals a surrogate pair.
            const XCHAR* q = p;
            uint32_t cp = xutf::DecodeUtf16(q);
            // One '_' per character: a surrogate pair is one character.
            if (p[0] <= 0xFF && q == p + 1) buf[n++] = static_cast<char>(static_cast<unsigned char>(cp));
            else buf[n++] = '_';
            p = q;
        }
    }
    buf[n] = 0;
    return buf;
}

XCHAR* char2tchar(const char* s, XCHAR* buf, XLONG size)
{
    if (buf == nullptr || size <= 0) return buf;
    XLONG n = 0;
    if (s != nullptr) {
        // The cast to unsigned char prevents sign extension where char is signed: byte 0xE9
        // becomes U+00E9, not U+FFE9.
        for (; s[n] != 0 && n < size - 1; ++n) buf[n] = static_cast<unsigned char>(s[n]);
    }
    buf[n] = 0;
    return buf;
}

bool wcsequal(const XCHAR* s1, const XCHAR* s2)
{
    return xstrcmp(s1, s2) == 0;
}

XLONG findposition(const XCHAR* list, const XCHAR* item, XCHAR sep)
{
    if (list == nullptr || item == nullptr) return -1;
    XLONG nPos = 1;
    const XCHAR* p = list;
    for (;;) {
        const XCHAR* q = item;
        while (*p != 0 && *p != sep && *p == *q) { ++p; ++q; }
        // Both texts must end together, so a mere prefix does not match: in "ab,a" the item "a" is
        // found at position 2.
        if ((*p == 0 || *p == sep) && *q == 0) return nPos;
        while (*p != 0 && *p != sep) ++p;
        if (*p == 0) return -2;
        ++p;
        ++nPos;
    }
}

XLONG findsubstring(XLONG n, const XCHAR* list, XCHAR* buf, XLONG cap, XCHAR sep)
{
    if (list == nullptr || buf == nullptr || n < 1 || cap < 1) return -1;
    const XCHAR* p = list;
    for (XLONG i = 1; i < n; ++i) {
        while (*p != 0 && *p != sep) ++p;
        if (*p == 0) { buf[0] = 0; return -2; }
        ++p;
    }
    XLONG nLen = 0;
    // Counting goes on after buf is full, so a result of cap or more tells the caller of a cut:
    // "abcdef" with cap 4 stores "abc" and returns 6.
    while (p[nLen] != 0 && p[nLen] != sep) {
        if (nLen < cap - 1) buf[nLen] = p[nLen];
        ++nLen;
    }
    buf[nLen < cap - 1 ? nLen : cap - 1] = 0;
    return nLen;
}

XLONG xstrcmp(const XCHAR* s1, const XCHAR* s2)
{
    static const XCHAR kEmpty = 0;
    if (s1 == nullptr) s1 = &kEmpty;
    if (s2 == nullptr) s2 = &kEmpty;
    while (*s1 != 0 && *s1 == *s2) { ++s1; ++s2; }
    return static_cast<XLONG>(*s1) - static_cast<XLONG>(*s2);
}

namespace {

// Lower case of ASCII and Latin-1 capitals (U+00C0..U+00DE except U+00D7).
XLONG FoldCase(XCHAR c)
{
    // U+00D7 is the multiplication sign; adding 0x20 would make it equal to the division sign,
    // U+00F7.
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    return c;
}

}  // namespace

XLONG xstricmp(const XCHAR* s1, const XCHAR* s2)
{
    static const XCHAR kEmpty = 0;
    if (s1 == nullptr) s1 = &kEmpty;
    if (s2 == nullptr) s2 = &kEmpty;
    for (;; ++s1, ++s2) {
        const XLONG c1 = FoldCase(*s1), c2 = FoldCase(*s2);
        if (c1 != c2 || c1 == 0) return c1 - c2;
    }
}

XLONG xstrcpy(XCHAR* dst, size_t cap, const XCHAR* src)
{
    if (dst == nullptr || cap == 0) return -1;
    size_t n = 0;
    if (src != nullptr) {
        for (; src[n] != 0; ++n) {
            if (n + 1 >= cap) { dst[n] = 0; return -1; }
            dst[n] = src[n];
        }
    }
    dst[n] = 0;
    return static_cast<XLONG>(n);
}

XLONG xstrcat(XCHAR* dst, size_t cap, const XCHAR* src)
{
    if (dst == nullptr || cap == 0) return -1;
    size_t n = 0;
    while (n < cap && dst[n] != 0) ++n;
    // Without a terminator within cap there is no end to append to, and dst stays untouched.
    if (n == cap) return -1;
    const XLONG r = xstrcpy(dst + n, cap - n, src);
    return r < 0 ? -1 : static_cast<XLONG>(n) + r;
}

XLONG XUtf16ToUtf8(const XCHAR* src, char* buf, size_t cap)
{
    if (buf == nullptr || cap == 0) return -1;
    size_t n = 0;
    if (src != nullptr) {
        while (*src != 0) {
            char enc[4];
            const int k = xutf::EncodeUtf8(xutf::DecodeUtf16(src), enc);
            // The comparison with >= reserves the terminator's byte: a 3-byte character fits an
            // empty buffer of cap 4, but not one of cap 3. Testing the whole sequence first keeps
            // it from being split.
            if (n + static_cast<size_t>(k) >= cap) { buf[n] = 0; return -1; }
            for (int i = 0; i < k; ++i) buf[n++] = enc[i];
        }
    }
    buf[n] = 0;
    return static_cast<XLONG>(n);
}

XLONG XUtf8ToUtf16(const char* src, XCHAR* buf, size_t cap)
{
    if (buf == nullptr || cap == 0) return -1;
    size_t n = 0;
    if (src != nullptr) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(src);
        while (*p != 0) {
            XCHAR enc[2];
            const int k = xutf::EncodeUtf16(xutf::DecodeUtf8(p, false), enc);
            if (n + static_cast<size_t>(k) >= cap) { buf[n] = 0; return -1; }
            for (int i = 0; i < k; ++i) buf[n++] = enc[i];
        }
    }
    buf[n] = 0;
    return static_cast<XLONG>(n);
}
