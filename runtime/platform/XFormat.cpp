// The runtime's one formatter and scanner of wide texts (see XFormat.h).
//
// Numbers are converted with std::to_chars / std::from_chars, which ignore the locale;
// flags, widths and precisions are applied here. Output goes through a sink that never
// writes past the caller's capacity and stops the conversion once it is full.
#include "platform/XFormat.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/XUtfCodec.h"

namespace {

// va_list wrapped so that helpers can take it by reference on every ABI.
struct Args {
    // Fetching through a reference to Args advances this one list for the caller too, so arguments
    // must be fetched in the order of the format.
    va_list ap;
};

// ---------------------------------------------------------------------------------
// Formatting

// Bounded output: keeps the units that fit before the terminator and notes a cut.
class Sink {
public:
    // cap must be at least 1, because Finish stores a terminator even for an empty text;
    // xvsnprintf refuses 0 beforehand.
    Sink(XCHAR* buf, size_t cap) : m_buf(buf), m_cap(cap) {}

    bool Full() const { return m_bFull; }

    void Put(XCHAR c)
    {
        // One unit is kept for the terminator: with m_cap 4 three units fit, and the fourth sets
        // m_bFull. The flag thus means that a unit was lost, not that the buffer is exactly
        // filled.
        if (m_n + 1 < m_cap) m_buf[m_n++] = c;
        else m_bFull = true;
    }
    void PutN(XCHAR c, size_t n)
    {
        // Stopping at the first cut keeps a huge width from looping on after the buffer is full.
        for (; n > 0 && !m_bFull; --n) Put(c);
    }
    void PutAscii(const char* s, size_t n)
    {
        for (size_t i = 0; i < n && !m_bFull; ++i) Put(static_cast<unsigned char>(s[i]));
    }

    // Terminates the text; -1 when something was cut (never leaving half a pair).
    XLONG Finish()
    {
        if (m_bFull) {
            // The cut may have fallen between the halves of a surrogate pair. With m_cap 2, a pair
            // stores its high half and loses its low one, so the high half is dropped and the text
            // ends empty.
            if (m_n > 0 && xutf::IsHighSurrogate(m_buf[m_n - 1])) --m_n;
            m_buf[m_n] = 0;
            return -1;
        }
        m_buf[m_n] = 0;
        // A length beyond XLONG's range cannot be returned, so it gives -1 although the text is
        // complete.
        return m_n > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<XLONG>(m_n);
    }

private:
    XCHAR* m_buf;
    size_t m_cap;
    size_t m_n = 0;
    bool m_bFull = false;
};

// One parsed conversion: flags, width, precision, size prefix and letter.
struct Spec {
    // Format fills all of these fields; Scan uses the size fields set by ReadSize and keeps its
    // width apart.
    bool bLeft = false, bPlus = false, bSpace = false, bZero = false, bAlt = false;
    size_t nWidth = 0;
    int nPrec = -1;    // -1: none
    int nBits = 0;     // integer size: 0 default (int), 8, 16, 32, 64
    int nCharKind = 0; // 0 default, 1 narrow (h), 2 wide (l, w)
    bool bBadSize = false;
};

// Writes prefix, zeros, body, more zeros and a tail, padded to the width.
// Zero padding (flag 0) goes after the prefix when bZeroPad is allowed.
void EmitPadded(Sink& out, const Spec& sp, bool bZeroPad, const char* prefix, size_t nPrefix,
                size_t nLeadZeros, const char* body, size_t nBody, size_t nTrailZeros,
                const char* tail, size_t nTail)
{
    // "%+08.2f" of 3.14159 has the prefix "+" and the body "3.14", 5 characters in total, so nPad
    // is 3 and the result is "+0003.14". Callers must pass bZeroPad as false when bLeft is set,
    // since left alignment pads with spaces at the end.
    const size_t nTotal = nPrefix + nLeadZeros + nBody + nTrailZeros + nTail;
    const size_t nPad = sp.nWidth > nTotal ? sp.nWidth - nTotal : 0;
    if (!sp.bLeft && !bZeroPad) out.PutN(u' ', nPad);
    out.PutAscii(prefix, nPrefix);
    if (!sp.bLeft && bZeroPad) out.PutN(u'0', nPad);
    out.PutN(u'0', nLeadZeros);
    out.PutAscii(body, nBody);
    out.PutN(u'0', nTrailZeros);
    out.PutAscii(tail, nTail);
    if (sp.bLeft) out.PutN(u' ', nPad);
}

// The sign travels apart from the magnitude, so the most negative 64-bit value needs no special
// case. The longest digit string is a 64-bit value in octal, 22 digits, which fits the 32-byte
// buffers.
void EmitInteger(Sink& out, const Spec& sp, XCHAR conv, uint64_t mag, bool bNeg)
{
    char digits[32];
    const bool bSigned = conv == u'd' || conv == u'i';
    const unsigned base = (conv == u'x' || conv == u'X' || conv == u'p') ? 16 : conv == u'o' ? 8 : 10;
    const char* sym = conv == u'x' ? "0123456789abcdef" : "0123456789ABCDEF";
    size_t nDigits = 0;
    // As in C, a zero printed with precision 0 has no digits at all; width and sign still apply.
    if (!(sp.nPrec == 0 && mag == 0)) {
        char rev[32];
        // Digits come out lowest first, hence the reversed copy below. The do loop gives zero its
        // one digit.
        do { rev[nDigits++] = sym[mag % base]; mag /= base; } while (mag != 0);
        for (size_t i = 0; i < nDigits; ++i) digits[i] = rev[nDigits - 1 - i];
    }
    // For integers the precision is a minimum digit count: "%.5d" of 42 has 2 digits, so nLead is
    // 3 and the result is "00042".
    const size_t nPrec = sp.nPrec < 0 ? 1 : static_cast<size_t>(sp.nPrec);
    size_t nLead = nPrec > nDigits ? nPrec - nDigits : 0;
    char prefix[2];
    size_t nPrefix = 0;
    if (bSigned) {
        if (bNeg) prefix[nPrefix++] = '-';
        else if (sp.bPlus) prefix[nPrefix++] = '+';
        else if (sp.bSpace) prefix[nPrefix++] = ' ';
    } else if (sp.bAlt && conv == u'o') {
        // The octal '#' form guarantees a leading zero without doubling one: 8 gives "010", and 0
        // stays "0". When the precision already adds zeros, nothing more is added.
        if (nLead == 0 && (nDigits == 0 || digits[0] != '0')) nLead = 1;
    } else if (sp.bAlt && (conv == u'x' || conv == u'X') && nDigits > 0 && !(nDigits == 1 && digits[0] == '0')) {
        // As a prefix, "0x" stays in front of any zero padding: "%#06x" of 255 gives "0x00ff". A
        // zero value gets no prefix.
        prefix[nPrefix++] = '0';
        prefix[nPrefix++] = conv == u'x' ? 'x' : 'X';
    }
    // A given precision switches the 0 flag off for integers: "%08.3d" of 5 is padded with spaces
    // to "     005".
    const bool bZeroPad = sp.bZero && !sp.bLeft && sp.nPrec < 0;
    EmitPadded(out, sp, bZeroPad, prefix, nPrefix, nLead, digits, nDigits, 0, "", 0);
}

// Largest precision handed to to_chars; every digit beyond it is a zero (a double's
// exact decimal expansion has at most 1074 fraction digits and 767 significant ones).
constexpr int kMaxFloatPrec = 1100;

void EmitDouble(Sink& out, const Spec& sp, XCHAR conv, double v)
{
    const bool bUpper = conv == u'F' || conv == u'E' || conv == u'G';
    char sign = 0;
    // signbit also sees the sign of negative zero, which a test for v < 0 would miss; "%f" of -0.0
    // gives "-0.000000". From here on the digits are made from the absolute value.
    if (std::signbit(v)) sign = '-';
    else if (sp.bPlus) sign = '+';
    else if (sp.bSpace) sign = ' ';
    const size_t nSign = sign != 0 ? 1 : 0;
    if (!std::isfinite(v)) {
        const char* t = std::isnan(v) ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf");
        // Zero padding is refused here, so infinity under "%05f" becomes "  inf" and not "00inf".
        EmitPadded(out, sp, false, &sign, nSign, 0, t, 3, 0, "", 0);
        return;
    }
    const double a = std::fabs(v);
    // Large enough for the longest fixed form: 309 integer digits, the point and kMaxFloatPrec
    // decimals make 1410 characters.
    char buf[1536];
    char* const end = buf + sizeof(buf);
    int prec = sp.nPrec < 0 ? 6 : sp.nPrec;
    char kind = conv == u'f' || conv == u'F' ? 'f' : conv == u'e' || conv == u'E' ? 'e' : 'g';
    bool bStrip = false;
    if (kind == 'g') {
        // %g: the exponent X of the %e form with P - 1 decimals decides the notation.
        const int nP = prec == 0 ? 1 : prec;
        int nX = 0;
        if (a != 0) {
            // The exponent is read after rounding to nP digits, not from the raw value: 999999.7
            // with 6 digits rounds to 1.00000e+06, so nX is 6 and the %e form is chosen. The cap
            // keeps the digits within buf.
            const int nPc = nP > kMaxFloatPrec + 1 ? kMaxFloatPrec + 1 : nP;
            const auto r = std::to_chars(buf, end, a, std::chars_format::scientific, nPc - 1);
            // to_chars writes no terminator, so searches in buf are bounded by the returned end.
            const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
            // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for
            // it to read.
            std::from_chars(e[1] == '+' ? e + 2 : e + 1, r.ptr, nX);
        }
        // Precision counts significant digits under %g and decimals from here on. For 0.0001234
        // with P = 6, nX is -4 and prec becomes 9, giving "0.000123400", which is stripped to
        // "0.0001234".
        if (nP > nX && nX >= -4) { kind = 'f'; prec = nP - 1 - nX; }
        else { kind = 'e'; prec = nP - 1; }
        bStrip = !sp.bAlt;
    }
    // Decimals beyond the cap are not converted; nZeros remembers how many zeros EmitPadded must
    // add in their place.
    const int nPe = prec > kMaxFloatPrec ? kMaxFloatPrec : prec;
    size_t nZeros = static_cast<size_t>(prec - nPe);
    const auto r = std::to_chars(buf, end - 2, a,
                                 kind == 'f' ? std::chars_format::fixed : std::chars_format::scientific, nPe);
    if (r.ec != std::errc()) return;  // cannot happen with the bounds above
    size_t nBody = static_cast<size_t>(r.ptr - buf);
    char tail[8];
    size_t nTail = 0;
    if (kind == 'e') {
        // The exponent is cut off into tail because added zeros, stripping and the '#' point all
        // belong before it: "1.50000e+10" splits into "1.50000" and "e+10".
        const char* e = static_cast<const char*>(std::memchr(buf, 'e', nBody));
        nTail = static_cast<size_t>(r.ptr - e);
        if (nTail > sizeof(tail)) nTail = sizeof(tail);
        std::memcpy(tail, e, nTail);
        if (bUpper) tail[0] = 'E';
        nBody = static_cast<size_t>(e - buf);
    }
    const bool bPoint = std::memchr(buf, '.', nBody) != nullptr;
    if (bStrip) {
        nZeros = 0;
        // Zeros may be stripped after a decimal point and nowhere else: "100.000" shrinks to
        // "100", while "%.3g" of 100 yields "100" without a point and must keep its zeros.
        if (bPoint) {
            while (buf[nBody - 1] == '0') --nBody;
            if (buf[nBody - 1] == '.') --nBody;
        }
    } else if (sp.bAlt && !bPoint) {
        buf[nBody++] = '.';  // room kept by end - 2
    }
    // Unlike integers, a precision does not cancel the 0 flag: "%08.2f" of -1.5 gives "-0001.50".
    EmitPadded(out, sp, sp.bZero && !sp.bLeft, &sign, nSign, 0, buf, nBody, nZeros, tail, nTail);
}

// Units of a wide string within the precision, never ending in half a pair.
size_t WideLength(const XCHAR* s, int nPrec)
{
    size_t n = 0;
    while (s[n] != 0) {
        // Looking at s[n + 1] stays inside the string: s[n] is not the terminator, so the next
        // unit is at worst the terminator itself.
        const size_t k = (xutf::IsHighSurrogate(s[n]) && xutf::IsLowSurrogate(s[n + 1])) ? 2 : 1;
        // A pair that would cross the limit is left out whole: precision 1 on a text starting with
        // a pair gives length 0.
        if (nPrec >= 0 && n + k > static_cast<size_t>(nPrec)) break;
        n += k;
    }
    return n;
}

void EmitWide(Sink& out, const Spec& sp, const XCHAR* s)
{
    // The substitute obeys width and precision like any text, so "%.3s" of null prints "(nu".
    if (s == nullptr) s = u"(null)";
    const size_t n = WideLength(s, sp.nPrec);
    const size_t nPad = sp.nWidth > n ? sp.nWidth - n : 0;
    if (!sp.bLeft) out.PutN(u' ', nPad);
    for (size_t i = 0; i < n && !out.Full(); ++i) out.Put(s[i]);
    if (sp.bLeft) out.PutN(u' ', nPad);
}

// Narrow strings: UTF-8, other bytes as single-byte ANSI characters. Two passes: the
// first counts the units within the precision for the padding.
void EmitNarrow(Sink& out, const Spec& sp, const char* s)
{
    if (s == nullptr) { EmitWide(out, sp, nullptr); return; }
    // Counting and writing share this one loop, so the padding computed from the first pass
    // matches what the second one writes. It ends because DecodeUtf8 moves p forward.
    auto walk = [&](bool bPut) {
        size_t n = 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
        while (*p != 0) {
            XCHAR enc[2];
            const size_t k = static_cast<size_t>(xutf::EncodeUtf16(xutf::DecodeUtf8(p, true), enc));
            // Precision counts UTF-16 units, not bytes: a two-byte character such as U+00E9 uses
            // one, a character needing a surrogate pair uses two and is left out if only one
            // remains.
            if (sp.nPrec >= 0 && n + k > static_cast<size_t>(sp.nPrec)) break;
            if (bPut) {
                if (out.Full()) break;
                for (size_t i = 0; i < k; ++i) out.Put(enc[i]);
            }
            n += k;
        }
        return n;
    };
    const size_t n = walk(false);
    const size_t nPad = sp.nWidth > n ? sp.nWidth - n : 0;
    if (!sp.bLeft) out.PutN(u' ', nPad);
    walk(true);
    if (sp.bLeft) out.PutN(u' ', nPad);
}

void EmitChar(Sink& out, const Spec& sp, XCHAR c)
{
    const size_t nPad = sp.nWidth > 1 ? sp.nWidth - 1 : 0;
    if (!sp.bLeft) out.PutN(u' ', nPad);
    // A zero unit is written and counted like any other, so the returned length can exceed what a
    // search for the terminator finds. Precision has no effect on characters.
    out.Put(c);
    if (sp.bLeft) out.PutN(u' ', nPad);
}

bool IsDigit(XCHAR c) { return c >= u'0' && c <= u'9'; }

// Reads a decimal count, saturating well below overflow.
size_t ReadCount(const XCHAR*& p)
{
    size_t n = 0;
    while (IsDigit(*p)) {
        // The last accepted step starts from at most 99999999, so the result stays at or below
        // 999999999 and fits an int. Further digits are still consumed, or they would be taken for
        // the conversion letter.
        if (n < 100000000) n = n * 10 + static_cast<size_t>(*p - u'0');
        ++p;
    }
    return n;
}

// Parses the size prefix at p (h hh l ll w I I32 I64 z j t; L is refused).
void ReadSize(const XCHAR*& p, Spec& sp)
{
    // Shared by Format and Scan. The conversion letter is not known yet, so a prefix may set both
    // the integer size and the character kind; the letter decides later which one counts.
    switch (*p) {
    case u'h':
        ++p;
        if (*p == u'h') { ++p; sp.nBits = 8; } else sp.nBits = 16;
        sp.nCharKind = 1;
        break;
    case u'l':
        ++p;
        // A single l means 32 bits even where the compiler's long has 64; 64-bit values need ll,
        // I64 or another 64-bit prefix. For strings and characters the same l selects wide.
        if (*p == u'l') { ++p; sp.nBits = 64; } else { sp.nBits = 32; sp.nCharKind = 2; }
        break;
    case u'w': ++p; sp.nCharKind = 2; break;
    case u'I':
        ++p;
        if (p[0] == u'6' && p[1] == u'4') { p += 2; sp.nBits = 64; }
        else if (p[0] == u'3' && p[1] == u'2') { p += 2; sp.nBits = 32; }
        else sp.nBits = 64;  // pointer size
        break;
    case u'z': case u'j': case u't': ++p; sp.nBits = 64; break;
    // The prefix is still consumed, so Format can copy the refused conversion out whole; Scan
    // stops at it.
    case u'L': ++p; sp.bBadSize = true; break;
    default: break;
    }
}

int64_t FetchSigned(Args& a, int nBits)
{
    // Variadic calls promote small types to int, so they are fetched as int and then narrowed: 200
    // under hh becomes -56. Sizes 0 and 32 take the default branch.
    switch (nBits) {
    case 8: return static_cast<signed char>(va_arg(a.ap, int));
    case 16: return static_cast<short>(va_arg(a.ap, int));
    case 64: return va_arg(a.ap, long long);
    default: return va_arg(a.ap, int);
    }
}

uint64_t FetchUnsigned(Args& a, int nBits)
{
    // Fetched at the promoted size and narrowed as in FetchSigned: 0x1FF under hh gives 255.
    switch (nBits) {
    case 8: return static_cast<unsigned char>(va_arg(a.ap, unsigned int));
    case 16: return static_cast<unsigned short>(va_arg(a.ap, unsigned int));
    case 64: return va_arg(a.ap, unsigned long long);
    default: return va_arg(a.ap, unsigned int);
    }
}

XLONG Format(Sink& out, const XCHAR* fmt, Args& a)
{
    const XCHAR* p = fmt;
    // After a cut nothing more can be stored, so the rest of the format is not parsed and its
    // arguments are not fetched.
    while (*p != 0 && !out.Full()) {
        if (*p != u'%') { out.Put(*p++); continue; }
        // Remembers the '%' so that an unknown or unfinished conversion can be copied out as it
        // was written.
        const XCHAR* const start = p++;
        Spec sp;
        // Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" gives bZero
        // and a width of 8.
        for (;; ++p) {
            if (*p == u'-') sp.bLeft = true;
            else if (*p == u'+') sp.bPlus = true;
            else if (*p == u' ') sp.bSpace = true;
            else if (*p == u'0') sp.bZero = true;
            else if (*p == u'#') sp.bAlt = true;
            else break;
        }
        if (*p == u'*') {
            ++p;
            const int w = va_arg(a.ap, int);
            // A negative width argument means left alignment with its absolute value: -6 acts like
            // "%-6". INT_MIN has no positive counterpart in int, so INT_MAX stands in for it.
            if (w < 0) { sp.bLeft = true; sp.nWidth = w == INT_MIN ? static_cast<size_t>(INT_MAX) : static_cast<size_t>(-w); }
            else sp.nWidth = static_cast<size_t>(w);
        } else {
            sp.nWidth = ReadCount(p);
        }
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                ++p;
                const int pr = va_arg(a.ap, int);
                // A negative precision argument counts as no precision, so the defaults apply
                // again.
                sp.nPrec = pr < 0 ? -1 : pr;
            } else {
                // A point without digits reads as precision 0, because ReadCount returns 0 when it
                // finds none.
                sp.nPrec = static_cast<int>(ReadCount(p));
            }
        }
        ReadSize(p, sp);
        const XCHAR conv = *p;
        if (conv == 0) {  // format ends inside a conversion: copy it
            for (const XCHAR* q = start; q < p; ++q) out.Put(*q);
            break;
        }
        ++p;
        bool bKnown = !sp.bBadSize;
        if (bKnown) {
            switch (conv) {
            case u'd': case u'i': {
                const int64_t v = FetchSigned(a, sp.nBits);
                // Negating in unsigned arithmetic is defined for the whole range: INT64_MIN gives
                // 2^63, where negating v itself would overflow.
                const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                EmitInteger(out, sp, conv, mag, v < 0);
                break;
            }
            case u'u': case u'o': case u'x': case u'X':
                EmitInteger(out, sp, conv, FetchUnsigned(a, sp.nBits), false);
                break;
            case u'p': {
                // Pointers are printed at full width: with 8-byte pointers, 0x1234 becomes
                // "0000000000001234", in upper-case digits and without a prefix. Being a
                // precision, this also disables the 0 flag, so a larger width pads with spaces.
                Spec pp = sp;
                pp.nPrec = static_cast<int>(2 * sizeof(void*));
                pp.bAlt = false;
                EmitInteger(out, pp, u'p', reinterpret_cast<uintptr_t>(va_arg(a.ap, void*)), false);
                break;
            }
            case u'c': case u'C': {
                // Lower-case c is wide by default and upper-case C narrow; an h or l prefix
                // overrides the letter. The s and S conversions follow the same rule.
                const bool bNarrow = sp.nCharKind == 1 || (conv == u'C' && sp.nCharKind != 2);
                const int c = va_arg(a.ap, int);
                // A narrow character is cut to one byte first, so a negative char such as -23
                // becomes unit 233 instead of being sign-extended.
                EmitChar(out, sp, bNarrow ? static_cast<XCHAR>(static_cast<unsigned char>(c)) : static_cast<XCHAR>(c));
                break;
            }
            case u's': case u'S': {
                // This choice fixes the pointer type fetched, so the caller must match it: plain
                // %s takes XCHAR text, while %S and %hs take bytes that EmitNarrow decodes.
                const bool bNarrow = sp.nCharKind == 1 || (conv == u'S' && sp.nCharKind != 2);
                if (bNarrow) EmitNarrow(out, sp, va_arg(a.ap, const char*));
                else EmitWide(out, sp, va_arg(a.ap, const XCHAR*));
                break;
            }
            case u'f': case u'F': case u'e': case u'E': case u'g': case u'G':
                EmitDouble(out, sp, conv, va_arg(a.ap, double));
                break;
            case u'%':
                out.Put(u'%');
                break;
            default:
                bKnown = false;
                break;
            }
        }
        // An unknown or refused conversion consumes no value argument. If the caller passed one
        // for it, the next conversion reads that argument instead.
        if (!bKnown) {
            for (const XCHAR* q = start; q < p; ++q) out.Put(*q);
        }
    }
    return out.Finish();
}

// ---------------------------------------------------------------------------------
// Scanning

bool IsSpace(XCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int HexValue(XCHAR c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    // Larger than any base in use, so the digit test in ScanInteger also stops at letters, spaces
    // and the terminator.
    return 99;
}

// Reads an integer of the given base (0: as %i) within lim units. The magnitude
// saturates at UINT64_MAX (bOverflow set). False when no digit was read.
bool ScanInteger(const XCHAR*& s, size_t lim, unsigned base, uint64_t& mag, bool& bNeg, bool& bOverflow)
{
    size_t used = 0;
    bNeg = false;
    bOverflow = false;
    mag = 0;
    // The sign counts toward the field width: "%3d" on "-1234" reads -12.
    if (used < lim && (*s == u'+' || *s == u'-')) { bNeg = *s == u'-'; ++s; ++used; }
    // The prefix is taken only when a hex digit follows within the width; "0xg" therefore reads as
    // 0 and leaves "xg" in the text.
    if ((base == 16 || base == 0) && used + 2 < lim && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') &&
        HexValue(s[2]) < 16) {
        s += 2; used += 2; base = 16;
    }
    // The leading 0 is not skipped here; it is read as an octal digit, so a plain "0" still counts
    // as a number and "010" gives 8.
    if (base == 0) base = *s == u'0' ? 8 : 10;
    size_t nDigits = 0;
    while (used < lim) {
        const int d = HexValue(*s);
        if (d >= static_cast<int>(base)) break;
        // The limit is tested before multiplying, so mag cannot wrap. After an overflow the loop
        // goes on, consuming the remaining digits so that scanning resumes behind the number.
        if (mag > (UINT64_MAX - static_cast<uint64_t>(d)) / base) bOverflow = true;
        else mag = mag * base + static_cast<uint64_t>(d);
        ++s; ++used; ++nDigits;
    }
    if (bOverflow) mag = UINT64_MAX;
    return nDigits > 0;
}

template <typename T>
void StoreSigned(void* ptr, uint64_t mag, bool bNeg)
{
    using U = std::make_unsigned_t<T>;
    // Out-of-range values are clamped, not wrapped. The negative side reaches one further: for
    // signed char nMax is 127, so "-128" with magnitude 128 is stored exactly, "-129" gives -128
    // and "300" gives 127.
    const uint64_t nMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
    T v;
    if (bNeg) v = mag > nMax + 1 ? std::numeric_limits<T>::min() : static_cast<T>(static_cast<U>(0 - mag));
    else v = mag > nMax ? std::numeric_limits<T>::max() : static_cast<T>(mag);
    *static_cast<T*>(ptr) = v;
}

template <typename T>
void StoreUnsigned(void* ptr, uint64_t mag, bool bNeg)
{
    // The size is tested before the sign: for 8 bits "-1" gives 255 by negation, while "300" and
    // "-300" both give 255 as the maximum.
    const uint64_t nMax = std::numeric_limits<T>::max();
    // As strtoul: an oversized magnitude gives the maximum, otherwise '-' negates.
    *static_cast<T*>(ptr) = mag > nMax ? static_cast<T>(nMax) : static_cast<T>(bNeg ? 0 - mag : mag);
}

// Reads a decimal floating-point number (or inf, infinity, nan) within lim units.
template <typename T>
bool ScanFloat(const XCHAR*& s, size_t lim, T& value)
{
    char tmp[800];
    size_t n = 0, used = 0;
    bool bNeg = false;
    // The sign is kept out of tmp and applied to the finished value; from_chars would not accept a
    // '+'.
    if (used < lim && (*s == u'+' || *s == u'-')) { bNeg = *s == u'-'; ++s; ++used; }
    // Setting bit 0x20 folds ASCII upper case to lower. The length is returned only for a complete
    // match within the width, otherwise 0, and s is not moved.
    auto matchWord = [&](const char* w) {
        size_t k = 0;
        while (w[k] != 0 && used + k < lim && (s[k] | 0x20) == w[k]) ++k;
        return w[k] == 0 ? k : 0;
    };
    // The longer word is tried first; otherwise "infinity" would match as "inf" and leave "inity"
    // in the text.
    if (size_t k = matchWord("infinity"); k != 0 || (k = matchWord("inf")) != 0) {
        s += k;
        value = bNeg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        return true;
    }
    if (size_t k = matchWord("nan"); k != 0) {
        s += k;
        value = bNeg ? -std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::quiet_NaN();
        return true;
    }
    // Decimal exponent of the first significant digit, for values out of range.
    long nMag = 0;
    bool bSig = false;
    // Counts leading zeros as well, so "0" is a number while a lone "." is refused.
    size_t nMant = 0;
    auto take = [&]() {
        // from_chars needs plain characters, so the number is copied to tmp. It holds at most 799
        // of them; a longer number makes ScanFloat return false.
        if (n + 1 >= sizeof(tmp)) return false;
        tmp[n++] = static_cast<char>(*s++);
        ++used;
        return true;
    };
    while (used < lim && IsDigit(*s)) {
        if (*s != u'0') bSig = true;
        if (bSig) ++nMag;
        ++nMant;
        if (!take()) return false;
    }
    if (used < lim && *s == u'.') {
        if (!take()) return false;
        while (used < lim && IsDigit(*s)) {
            // Zeros between the point and the first significant digit lower nMag: "0.001" ends
            // with -2, while "123.4" ends with 3.
            if (!bSig) { if (*s != u'0') bSig = true; else --nMag; }
            ++nMant;
            if (!take()) return false;
        }
    }
    if (nMant == 0) return false;
    long nExp = 0;
    if (used < lim && (*s == u'e' || *s == u'E')) {
        // The exponent is looked at before it is consumed: without a digit after the 'e' and its
        // optional sign, as in "5em", the number is 5 and "em" stays in the text.
        size_t k = 1;
        if (used + k < lim && (s[k] == u'+' || s[k] == u'-')) ++k;
        if (used + k < lim && IsDigit(s[k])) {
            const bool bExpNeg = s[k - 1] == u'-';
            while (k > 0) { if (!take()) return false; --k; }
            while (used < lim && IsDigit(*s)) {
                // Stops growing at six digits, which is far outside a double's range and keeps
                // nMag + nExp from overflowing.
                if (nExp < 100000) nExp = nExp * 10 + (*s - u'0');
                if (!take()) return false;
            }
            if (bExpNeg) nExp = -nExp;
        }
    }
    T v{};
    const auto r = std::from_chars(tmp, tmp + n, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // The error code does not tell too large from too small, so the estimated magnitude
        // decides: "1e999" has nMag + nExp = 1000 and gives infinity, "1e-999" has -998 and gives
        // 0.
        v = (bSig && nMag + nExp > 0) ? std::numeric_limits<T>::infinity() : T(0);
    } else if (r.ec != std::errc() || r.ptr != tmp + n) {
        return false;
    }
    value = bNeg ? -v : v;
    return true;
}

XLONG Scan(const XCHAR* text, const XCHAR* fmt, Args& a)
{
    const XCHAR* s = text;
    XLONG nAssigned = 0;
    bool bConverted = false;
    const XCHAR* f = fmt;
    // End of text gives -1 only before the first successful conversion. A suppressed one counts as
    // success: "%*d %d" on "5" returns 0.
    auto inputFailure = [&]() { return bConverted ? nAssigned : -1; };
    while (*f != 0) {
        if (IsSpace(*f)) {
            while (IsSpace(*f)) ++f;
            while (IsSpace(*s)) ++s;
            continue;
        }
        if (*f != u'%' || f[1] == u'%') {
            // For "%%" this steps to the second '%', which is then compared as an ordinary
            // character; unlike other literals it first skips white space in the text.
            if (*f == u'%') { ++f; while (IsSpace(*s)) ++s; }
            if (*s == 0) return inputFailure();
            if (*s != *f) return nAssigned;
            ++s; ++f;
            continue;
        }
        ++f;
        bool bSuppress = false;
        if (*f == u'*') { bSuppress = true; ++f; }
        size_t nWidth = ReadCount(f);
        // A missing width and an explicit 0 both mean no limit.
        const size_t lim = nWidth == 0 ? SIZE_MAX : nWidth;
        Spec sp;
        ReadSize(f, sp);
        const XCHAR conv = *f;
        // Narrow destinations (%hs, %hc) are not offered: refusing them keeps a wide
        // store out of a narrow buffer.
        if (conv == 0 || sp.bBadSize || (sp.nCharKind == 1 && (conv == u's' || conv == u'c' || conv == u'[')))
            return nAssigned;
        ++f;
        if (conv == u'[') {
            // Scanset: the set runs to the next ']' (a ']' first, after an optional '^', is a
            // member); "a-z" is a range unless '-' is first or last. No white space is skipped.
            const bool bNot = *f == u'^';
            if (bNot) ++f;
            const XCHAR* pSet = f;
            const XCHAR* pEnd = *f == u']' ? f + 1 : f;
            while (*pEnd != 0 && *pEnd != u']') ++pEnd;
            if (*pEnd == 0) return nAssigned;  // no closing bracket: a bad format
            f = pEnd + 1;
            auto inSet = [&](XCHAR c) {
                for (const XCHAR* q = pSet; q < pEnd;) {
                    // A range needs a unit on both sides of the '-' before pEnd, so in "[a-]" both
                    // 'a' and '-' are plain members.
                    if (q + 2 < pEnd && q[1] == u'-') {
                        if (c >= q[0] && c <= q[2]) return true;
                        q += 3;
                    } else {
                        if (c == *q) return true;
                        ++q;
                    }
                }
                return false;
            };
            if (*s == 0) return inputFailure();
            size_t n = 0;
            while (n < lim && s[n] != 0 && inSet(s[n]) != bNot) ++n;
            if (n == 0) return nAssigned;  // no character of the set: a matching failure
            if (!bSuppress) {
                XCHAR* d = va_arg(a.ap, XCHAR*);
                // Each stored text takes two arguments: the destination, then its capacity as
                // unsigned int, in XCHAR units and including the terminator. Three units therefore
                // need a capacity of at least 4.
                const size_t cap = va_arg(a.ap, unsigned int);
                // Text that does not fit is not cut: the destination is emptied and the scan ends
                // with the count so far.
                if (d == nullptr || n >= cap) {
                    if (d != nullptr && cap > 0) d[0] = 0;
                    return nAssigned;
                }
                std::memcpy(d, s, n * sizeof(XCHAR));
                d[n] = 0;
            }
            s += n;
            bConverted = true;
            if (!bSuppress) ++nAssigned;
            continue;
        }
        if (conv == u'n') {
            // Stores the number of units consumed so far. It reads no input, so it also works at
            // the end of the text, and it does not raise the returned count.
            if (!bSuppress) *va_arg(a.ap, int*) = static_cast<int>(s - text);
            continue;
        }
        // %c must be able to read a space, so white space is not skipped for it. Its end-of-text
        // test waits until its width has been checked.
        if (conv != u'c') while (IsSpace(*s)) ++s;
        if (*s == 0 && conv != u'c') return inputFailure();
        switch (conv) {
        case u'c': {
            // The destination of %c is a single unit without a capacity argument, so wider fields
            // are refused.
            if (nWidth > 1) return nAssigned;
            if (*s == 0) return inputFailure();
            if (!bSuppress) *va_arg(a.ap, XCHAR*) = *s;
            ++s;
            break;
        }
        case u's': {
            size_t n = 0;
            while (n < lim && s[n] != 0 && !IsSpace(s[n])) ++n;
            if (!bSuppress) {
                XCHAR* d = va_arg(a.ap, XCHAR*);
                // The same pair of arguments as for a scanset, pointer and then capacity, with the
                // same refusal when the text does not fit.
                const size_t cap = va_arg(a.ap, unsigned int);
                if (d == nullptr || n >= cap) {
                    if (d != nullptr && cap > 0) d[0] = 0;
                    return nAssigned;
                }
                std::memcpy(d, s, n * sizeof(XCHAR));
                d[n] = 0;
            }
            s += n;
            break;
        }
        case u'd': case u'i': case u'u': case u'o': case u'x': case u'X': {
            // Base 0 lets ScanInteger choose from the text, so %i reads "0x1F" as 31 and "010" as
            // 8, where %d reads "010" as 10.
            const unsigned base = conv == u'i' ? 0 : conv == u'o' ? 8 : (conv == u'x' || conv == u'X') ? 16 : 10;
            uint64_t mag;
            bool bNeg, bOverflow;
            if (!ScanInteger(s, lim, base, mag, bNeg, bOverflow)) return nAssigned;
            // With '*' no argument is fetched, since the caller passes none for it; the digits
            // have already been consumed.
            if (bSuppress) break;
            void* ptr = va_arg(a.ap, void*);
            if (conv == u'd' || conv == u'i') {
                // The size prefix decides how many bytes are written, so it must match the
                // caller's variable: without one, 4 bytes are stored.
                switch (sp.nBits) {
                case 8: StoreSigned<signed char>(ptr, mag, bNeg); break;
                case 16: StoreSigned<short>(ptr, mag, bNeg); break;
                case 64: StoreSigned<int64_t>(ptr, mag, bNeg); break;
                default: StoreSigned<int32_t>(ptr, mag, bNeg); break;
                }
            } else {
                switch (sp.nBits) {
                case 8: StoreUnsigned<unsigned char>(ptr, mag, bNeg); break;
                case 16: StoreUnsigned<unsigned short>(ptr, mag, bNeg); break;
                case 64: StoreUnsigned<uint64_t>(ptr, mag, bNeg); break;
                default: StoreUnsigned<uint32_t>(ptr, mag, bNeg); break;
                }
            }
            break;
        }
        case u'f': case u'e': case u'g': case u'E': case u'G': case u'a': case u'F': {
            if (sp.nBits == 32 || sp.nBits == 64) {  // %lf (and %llf): double
                double v;
                if (!ScanFloat(s, lim, v)) return nAssigned;
                if (!bSuppress) *va_arg(a.ap, double*) = v;
            } else {
                // Parsed as float from the start, so the value is rounded once and the float range
                // decides on infinity or 0.
                float v;
                if (!ScanFloat(s, lim, v)) return nAssigned;
                if (!bSuppress) *va_arg(a.ap, float*) = v;
            }
            break;
        }
        default:
            return nAssigned;
        }
        bConverted = true;
        if (!bSuppress) ++nAssigned;
    }
    return nAssigned;
}

}  // namespace

XLONG xvsnprintf(XCHAR* buf, size_t cap, const XCHAR* fmt, va_list args)
{
    // Without room for a terminator nothing can be stored, so this reports -1 like a cut text. A
    // null format, in contrast, counts as an empty one.
    if (buf == nullptr || cap == 0) return -1;
    if (fmt == nullptr) { buf[0] = 0; return 0; }
    Args a;
    // Working on a copy leaves the caller's list where it was; the caller still has to end its
    // own.
    va_copy(a.ap, args);
    Sink out(buf, cap);
    const XLONG r = Format(out, fmt, a);
    va_end(a.ap);
    return r;
}

XLONG xsnprintf(XCHAR* buf, size_t cap, const XCHAR* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const XLONG r = xvsnprintf(buf, cap, fmt, args);
    va_end(args);
    return r;
}

XLONG xvsscanf(const XCHAR* text, const XCHAR* fmt, va_list args)
{
    // The same value as for a text that ends before the first conversion, so callers cannot tell
    // the two apart.
    if (text == nullptr || fmt == nullptr) return -1;
    Args a;
    va_copy(a.ap, args);
    const XLONG r = Scan(text, fmt, a);
    va_end(a.ap);
    return r;
}

XLONG xsscanf(const XCHAR* text, const XCHAR* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const XLONG r = xvsscanf(text, fmt, args);
    va_end(args);
    return r;
}
