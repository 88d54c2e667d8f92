// Number texts. Digits come from std::to_chars / std::from_chars, which do not depend on
// the locale; every output goes through TextOut, which never writes past the caller's size.
#include "streams/XNumText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Largest number of decimals the floating formatters produce (more would only be cut).
constexpr int kMaxDecimals = 100;
// Scratch for one formatted number: sign, 309 integer digits, point, kMaxDecimals, exponent.
constexpr int kScratch = 512;

// Bounded UTF-16 output: keeps at most nSize - 1 characters and always terminates.
class TextOut {
public:
    // A null buffer or a size of zero or less gives m_nRoom -1. No length is below that, so Put
    // and Pad store nothing and Finish leaves the memory alone and returns the pointer as it came.
    // Callers therefore need no check of their own.
    TextOut(XCHAR* buf, XLONG nSize)
        : m_buf(buf), m_nRoom((buf != nullptr && nSize > 0) ? nSize - 1 : -1) {}

    void Put(char16_t c)
    {
        if (m_nLen < m_nRoom) m_buf[m_nLen++] = c;
    }
    void Put(const char* s, size_t n)
    {
        for (size_t i = 0; i < n; ++i) Put(static_cast<char16_t>(s[i]));
    }
    void Pad(long n, char16_t c)
    {
        // A negative n writes nothing, which strbin and strdouble rely on when their text is
        // already wider than the field. The room test in the loop condition also ends a huge pad
        // as soon as the buffer is full.
        for (long i = 0; i < n && m_nLen < m_nRoom; ++i) m_buf[m_nLen++] = c;
    }
    // Writes s in a printf field of the given width (negative: left-justified).
    void Field(const char* s, size_t n, long nWidth, bool bZeroPad = false)
    {
        // A text longer than the field is written whole, because the width is a minimum. Width 6
        // and "-42" leave a pad of 3.
        long nPad = (nWidth < 0 ? -nWidth : nWidth) - static_cast<long>(n);
        if (nPad <= 0) {
            Put(s, n);
        } else if (nWidth < 0) {
            Put(s, n);
            Pad(nPad, u' ');
        } else if (bZeroPad) {
            // Zeros go between the sign and the digits, so "-42" in width 6 would become "-00042".
            // A negative width is tested before this branch and pads with blanks on the right even
            // when zeros are asked for.
            size_t nSign = (n > 0 && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
            Put(s, nSign);
            Pad(nPad, u'0');
            Put(s + nSign, n - nSign);
        } else {
            Pad(nPad, u' ');
            Put(s, n);
        }
    }
    XCHAR* Finish()
    {
        // m_nLen stops at m_nRoom, which is one less than the buffer size, so the terminator still
        // fits after a text that was cut.
        if (m_nRoom >= 0) m_buf[m_nLen] = 0;
        return m_buf;
    }

private:
    XCHAR* m_buf;
    XLONG m_nRoom;
    XLONG m_nLen = 0;
};

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 10^k for 0 <= k <= 24 (the formatters' table) and beyond.
double Pow10(int k)
{
    static constexpr double s_a[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                     1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                                     1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24};
    if (k >= 0 && k <= 24) return s_a[k];
    return std::pow(10.0, k);
}

// Digits the exponent needs for a value of magnitude t.
int ExpDigits(double t)
{
    // The limits are those of the decimal exponent: 0.05 is 5E-2 and needs one digit, 1e-10 needs
    // two, 1e100 needs three. Values above 0.1 and below 10 give 0. NaN fails every comparison and
    // also ends at 0.
    if (t < 1.0) {
        if (t == 0.0) return 0;
        if (t <= 1e-100) return 3;
        if (t <= 1e-10) return 2;
        if (t <= 0.1) return 1;
        return 0;
    }
    if (t >= 1e100) return 3;
    if (t >= 1e10) return 2;
    if (t >= 10.0) return 1;
    return 0;
}

// "%.*f" of x into s; returns the length.
size_t FormatFixed(char* s, double x, int nPrec)
{
    // NaN is written by hand because to_chars may give it a sign. Infinities do go through
    // to_chars and come out as "inf" or "-inf", in lower case, unlike the capitals of FormatExp.
    // No terminator is stored; callers use the returned length.
    if (std::isnan(x)) { std::memcpy(s, "nan", 3); return 3; }
    auto r = std::to_chars(s, s + kScratch, x, std::chars_format::fixed, nPrec);
    return static_cast<size_t>(r.ptr - s);
}

// "%.*E" of x with the exponent in three digits, of which up to 3 - m leading zeros are
// removed; returns the length.
size_t FormatExp(char* s, double x, int nPrec, int m)
{
    if (std::isnan(x)) { std::memcpy(s, "NAN", 3); return 3; }
    if (std::isinf(x)) {
        if (x < 0) { std::memcpy(s, "-INF", 4); return 4; }
        std::memcpy(s, "INF", 3);
        return 3;
    }
    char t[kScratch];
    auto r = std::to_chars(t, t + kScratch, x, std::chars_format::scientific, nPrec);
    // to_chars writes at least two exponent digits, so the exponent is taken apart at the 'e' and
    // rebuilt from three. For 1.5e+07 the digits become "007"; with m = 1 up to two zeros go and
    // the result is "1.5E+7". Nonzero digits stay whatever m says, so an exponent of 123 keeps all
    // three.
    const char* pE = static_cast<const char*>(std::memchr(t, 'e', static_cast<size_t>(r.ptr - t)));
    if (pE == nullptr) return 0;
    size_t n = static_cast<size_t>(pE - t);
    std::memcpy(s, t, n);
    s[n++] = 'E';
    s[n++] = pE[1];  // sign
    const char* pDig = pE + 2;
    size_t nDig = static_cast<size_t>(r.ptr - pDig);
    char aExp[8];
    size_t nExp = 0;
    for (size_t i = nDig; i < 3; ++i) aExp[nExp++] = '0';
    std::memcpy(aExp + nExp, pDig, nDig);
    nExp += nDig;
    size_t nSkip = 0;
    int nMaxSkip = 3 - m;
    while (static_cast<int>(nSkip) < nMaxSkip && nSkip < nExp && aExp[nSkip] == '0') ++nSkip;
    std::memcpy(s + n, aExp + nSkip, nExp - nSkip);
    return n + nExp - nSkip;
}

bool IsSpace(XCHAR c) { return c == ' ' || (c >= 9 && c <= 13); }

template <class T>
XSHORT RangeCheck(T v, T vMin, T vMax)
{
    // Callers store the value before they return this result, so a number outside the limits is
    // still delivered together with XVAL_BELOW or XVAL_ABOVE.
    if (v < vMin) return XVAL_BELOW;
    if (v > vMax) return XVAL_ABOVE;
    return XVAL_IN_RANGE;
}

// Separator description of the bit lists.
struct ListSpec {
    XCHAR cSep;
    // Borrowed: it points into the caller's specification or to a literal, so the specification
    // must live as long as this struct is used.
    const XCHAR* sRange;
    int nRange;
};

bool ParseListSpec(const XCHAR* sSpec, ListSpec* p)
{
    // The first character is the separator and the rest is the range text: ";-" gives ';' and "-".
    // A null or empty specification keeps the defaults, a comma and two points.
    p->cSep = u',';
    p->sRange = u"..";
    p->nRange = 2;
    if (sSpec == nullptr || sSpec[0] == 0) return true;
    p->cSep = sSpec[0];
    int n = 0;
    while (sSpec[1 + n] != 0) {
        // The limit of five characters for the range text also bounds what strlist builds in its
        // fixed local array for one run.
        if (++n > 5) return false;
    }
    if (n > 0) {  // an empty range text would match everywhere: keep ".."
        p->sRange = sSpec + 1;
        p->nRange = n;
    }
    return true;
}

// Digits of an unsigned number in base 10 or 16 into s; returns the length.
size_t UDigits(char* s, uint64_t v, int nBase)
{
    // The caller's array must hold 24 characters; the largest 64-bit value takes 20 decimal
    // digits. to_chars gives hexadecimal letters in lower case, and the loop below raises them.
    auto r = std::to_chars(s, s + 24, v, nBase);
    size_t n = static_cast<size_t>(r.ptr - s);
    if (nBase == 16)
        for (size_t i = 0; i < n; ++i)
            if (s[i] >= 'a' && s[i] <= 'f') s[i] = static_cast<char>(s[i] - 'a' + 'A');
    return n;
}

// Reads the decimal digits at s[*pi] (advancing *pi); the value saturates at UINT64_MAX and
// *pbOver tells that it did.
uint64_t ReadDecimal(const XCHAR* s, size_t* pi, int* pnDigits, bool* pbOver)
{
    uint64_t v = 0;
    bool bOver = false;
    int n = 0;
    while (s[*pi] >= '0' && s[*pi] <= '9') {
        unsigned d = static_cast<unsigned>(s[*pi] - '0');
        // The test comes before the multiplication, so v cannot wrap. With v = 1844674407370955161
        // a next digit 5 still fits and gives UINT64_MAX, while 6 sets bOver. After an overflow
        // the digits are still consumed, so that the caller can check the character behind the
        // whole number.
        if (v > (UINT64_MAX - d) / 10) bOver = true;
        else if (!bOver) v = v * 10 + d;
        ++*pi;
        ++n;
    }
    *pnDigits = n;
    *pbOver = bOver;
    return bOver ? UINT64_MAX : v;
}

int HexValue(XCHAR c)
{
    // The terminator gives -1 like any other character that is not a hexadecimal digit, which is
    // what stops the digit loop of ParseHex at the end of the text.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads an integer as scanf's "%i" does (blanks, sign, 0x hexadecimal, leading-zero octal,
// decimal) in [b, e); then checks that only blanks follow. Large values saturate.
struct ScanResult {
    bool bNumber;
    bool bTrailing;
    int64_t v;
};

ScanResult ScanInt(const XCHAR* b, const XCHAR* e)
{
    // The text ends at e, not at a terminator, because vallist passes pieces of a longer list.
    // Every read is therefore preceded by a comparison with e.
    ScanResult r{false, false, 0};
    const XCHAR* p = b;
    while (p < e && IsSpace(*p)) ++p;
    bool bNeg = false;
    if (p < e && (*p == '+' || *p == '-')) {
        bNeg = (*p == '-');
        ++p;
    }
    int nBase = 10;
    if (p < e && *p == '0') {
        // The prefix counts when a hexadecimal digit follows it: "0x1F" is 31, but "0x" is the
        // number 0 with a trailing 'x'. In the octal case the leading zero is not skipped, so a
        // plain "0" still counts as a digit. "010" reads as 8, and "09" as 0 with a trailing '9'.
        if (p + 2 < e && (p[1] == 'x' || p[1] == 'X') && HexValue(p[2]) >= 0) {
            nBase = 16;
            p += 2;
        } else {
            nBase = 8;
        }
    }
    int64_t v = 0;
    int nDig = 0;
    while (p < e) {
        int d = HexValue(*p);
        if (d < 0 || d >= nBase) break;
        // Once v has reached 2^40 further digits are consumed but not added. This rules out
        // overflow and leaves a value far above the 32 that vallist can accept, so its range check
        // still refuses it.
        if (v < (int64_t(1) << 40)) v = v * nBase + d;
        ++p;
        ++nDig;
    }
    if (nDig == 0) return r;
    r.bNumber = true;
    r.v = bNeg ? -v : v;
    while (p < e && IsSpace(*p)) ++p;
    r.bTrailing = (p < e);
    return r;
}

// The decimal exponent a number text overflowing or underflowing the double range would
// have (digits, optional point, optional exponent; already checked by from_chars).
long DecimalMagnitude(const char* p, const char* e)
{
    // nLead remembers where the first nonzero digit stands: its index within the integer digits,
    // or minus its place after the point. The smallest long means none was seen yet. "0012" has
    // nInt 4 and nLead 2, hence magnitude 1; "0.00012" has nLead -4, hence magnitude -4.
    long nInt = 0;
    long nLead = std::numeric_limits<long>::min();
    long nFrac = 0;
    bool bPoint = false;
    for (; p < e && ((*p >= '0' && *p <= '9') || *p == '.'); ++p) {
        if (*p == '.') { bPoint = true; continue; }
        if (!bPoint) {
            if (nLead == std::numeric_limits<long>::min() && *p != '0') nLead = nInt;
            ++nInt;
        } else {
            ++nFrac;
            if (nLead == std::numeric_limits<long>::min() && *p != '0') nLead = -nFrac;
        }
    }
    long nMag;
    // A zero mantissa must come out as zero however large its exponent is, so the result is
    // strongly negative and the exponent is not read.
    if (nLead == std::numeric_limits<long>::min()) return -100000;  // zero mantissa
    nMag = (nLead >= 0) ? nInt - 1 - nLead : nLead;
    long nExp = 0;
    if (p < e && (*p == 'e' || *p == 'E')) {
        ++p;
        bool bNeg = false;
        if (p < e && (*p == '+' || *p == '-')) bNeg = (*p++ == '-');
        // The exponent stops growing at seven digits, which keeps it within a 32-bit long. The
        // digits behind are skipped without changing the sign of the result, and ParseDouble uses
        // no more than that sign.
        for (; p < e && *p >= '0' && *p <= '9'; ++p)
            if (nExp < 1000000) nExp = nExp * 10 + (*p - '0');
        if (bNeg) nExp = -nExp;
    }
    return nMag + nExp;
}

// Longest number text valdouble reads (the longest exact double has 767 significant digits).
constexpr size_t kMaxNumberText = 1100;

// Reads a floating-point number filling the whole text; false when it is none.
bool ParseDouble(const XCHAR* s, double* pd)
{
    // An empty text is the number 0, but a text of blanks alone is refused further down because no
    // digit or point follows them.
    if (s[0] == 0) {
        *pd = 0.0;
        return true;
    }
    size_t i = 0;
    while (IsSpace(s[i])) ++i;
    bool bNeg = false;
    // The sign is taken here because from_chars does not accept a '+'. The next test then demands
    // a digit or a point, which shuts out a second sign as well as the words "inf" and "nan" that
    // from_chars would read.
    if (s[i] == '+' || s[i] == '-') bNeg = (s[i++] == '-');
    if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) return false;
    char a[kMaxNumberText];
    size_t n = 0;
    for (; s[i] != 0; ++i) {
        // Characters above 127 must be refused before the narrowing cast, which could otherwise
        // turn a foreign character into a digit: U+0131 would become '1'.
        if (s[i] > 127 || n == kMaxNumberText) return false;
        a[n++] = static_cast<char>(s[i]);
    }
    double v = 0.0;
    auto r = std::from_chars(a, a + n, v, std::chars_format::general);
    // The number has to reach the end of the text, so trailing blanks make it invalid too.
    if (r.ec == std::errc::invalid_argument || r.ptr != a + n) return false;
    // from_chars leaves v unchanged when the value is out of range and does not tell which side
    // was passed. The magnitude decides: "1e400" gives 400 and infinity, "1e-400" gives -400 and
    // zero.
    if (r.ec == std::errc::result_out_of_range)
        v = DecimalMagnitude(a, a + n) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    *pd = bNeg ? -v : v;
    return true;
}

// Digits (no point, no sign, no trailing zeros) and decimal exponent of the exact decimal
// value of |x|. A double has at most 767 significant digits, so 780 places hold every one.
struct DecDigits {
    char a[800];
    int n;
    int e;
};

void ExactDigits(double y, DecDigits* p)
{
    char t[800];
    // y must be finite and not negative. One digit, the point, 780 decimals and the exponent take
    // at most 787 characters, so t is large enough.
    auto r = std::to_chars(t, t + sizeof t, y, std::chars_format::scientific, 780);
    p->n = 0;
    const char* q = t;
    for (; q < r.ptr && *q != 'e'; ++q)
        if (*q != '.') p->a[p->n++] = *q;
    int nExp = 0;
    // from_chars refuses a leading '+', so it is stepped over; a '-' is left for it to read.
    if (q < r.ptr) std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), r.ptr, nExp);
    p->e = nExp;
    while (p->n > 1 && p->a[p->n - 1] == '0') --p->n;
}

// " %x%c": a hexadecimal number filling the text; false for anything else or more than 32 bits.
bool ParseHex(const XCHAR* s, XDWORD* pdw)
{
    size_t i = 0;
    while (IsSpace(s[i])) ++i;
    bool bNeg = false;
    if (s[i] == '+' || s[i] == '-') bNeg = (s[i++] == '-');
    // The prefix is skipped when a digit follows. "0x" alone is read as 0, stops at the 'x' and
    // fails the end test below.
    if (s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && HexValue(s[i + 2]) >= 0) i += 2;
    uint32_t v = 0;
    int nDig = 0;
    for (int d; (d = HexValue(s[i])) >= 0; ++i, ++nDig) {
        // The top four bits are tested before the shift would push them out. Leading zeros do not
        // count, so "00000000FF" is accepted while nine significant digits are not. A minus sign
        // negates modulo 2^32: "-1" gives FFFFFFFF.
        if (v >> 28) return false;  // a fifth significant byte
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    if (nDig == 0 || s[i] != 0) return false;
    *pdw = bNeg ? 0u - v : v;
    return true;
}

}  // namespace

extern "C" {

XCHAR* strdoubleprec(XCHAR* buf, XLONG nSize, double x, XLONG nDigits)
{
    TextOut out(buf, nSize);
    // Negative zero compares equal as well and is written without its sign. Zero, NaN and infinity
    // have to leave here because ExactDigits and the exponent logic below need a finite, nonzero
    // value.
    if (x == 0.0) {
        out.Put(u'0');
        return out.Finish();
    }
    if (std::isnan(x)) {
        out.Put("nan", 3);
        return out.Finish();
    }
    if (std::isinf(x)) {
        out.Put(x < 0 ? "-inf" : "inf", x < 0 ? 4 : 3);
        return out.Finish();
    }
    int p = Clamp(nDigits, 2, 15);
    double y = std::fabs(x);
    DecDigits d;
    ExactDigits(y, &d);
    int e = d.e;
    // With p = 6 the plain form covers exponents -3 to 9: 0.001 and 1000000000 stay plain, 0.0001
    // becomes "1e-4" and 1e10 becomes "1e10".
    bool bFixed = (e >= -3 && e <= p + 3);
    int nLast = e - p + 1;  // exponent of the last place
    // Integer digits of the plain form are not rounded away. 123456789 with p = 6 has e = 8 and
    // would end at the thousands; the cap at 0 makes k = 9 and keeps all nine digits.
    if (bFixed && nLast > 0) nLast = 0;
    int k = e - nLast + 1;  // digits down to the last place
    // For 1234.5678 with p = 6, e is 3, nLast -2 and k 6. The digit at index 6 is 7, so 123456
    // becomes 123457 and the text is "1234.57". An exact half is rounded toward zero: 0.125 with
    // two digits gives "0.12".
    if (d.n > k) {
        // Remainder after the last place, compared with half a unit of it (the digits are
        // exact and carry no trailing zeros: a '5' followed by more digits is above half).
        const bool bUp = d.a[k] > '5' || (d.a[k] == '5' && d.n > k + 1);
        d.n = k;
        if (bUp) {
            while (d.n < p) d.a[d.n++] = '0';
            // Nines turn to zeros while the carry moves left. If it passes the first digit, the
            // number becomes a single 1 with the exponent one higher: 9.996 with three digits
            // gives "10". The choice of plain or exponent form was made before and is not
            // repeated.
            int i = d.n - 1;
            while (i >= 0 && d.a[i] == '9') d.a[i--] = '0';
            if (i >= 0) {
                ++d.a[i];
            } else {
                d.a[0] = '1';
                d.n = 1;
                ++e;
            }
        }
        while (d.n > 1 && d.a[d.n - 1] == '0') --d.n;
    }
    if (x < 0) out.Put(u'-');
    if (!bFixed) {
        out.Put(static_cast<char16_t>(d.a[0]));
        if (d.n > 1) {
            out.Put(u'.');
            out.Put(d.a + 1, static_cast<size_t>(d.n - 1));
        }
        char t[16];
        auto r = std::to_chars(t, t + sizeof t, e);
        out.Put(u'e');
        out.Put(t, static_cast<size_t>(r.ptr - t));
    } else if (e < 0) {
        out.Put("0.", 2);
        // e = -3 puts two zeros behind the point, so 0.00125 is "0.00" followed by its digits.
        out.Pad(-e - 1, u'0');
        out.Put(d.a, static_cast<size_t>(d.n));
    } else if (d.n > e + 1) {
        out.Put(d.a, static_cast<size_t>(e + 1));
        out.Put(u'.');
        out.Put(d.a + e + 1, static_cast<size_t>(d.n - e - 1));
    } else {
        out.Put(d.a, static_cast<size_t>(d.n));
        // Trailing zeros were stripped from the digits, so an integer gets them back here: 1500 is
        // held as "15" with e = 3 and needs two.
        out.Pad(e + 1 - d.n, u'0');
    }
    return out.Finish();
}

XCHAR* strdouble(XCHAR* buf, XLONG nSize, double x, XSHORT W, XSHORT D, XSHORT M)
{
    TextOut out(buf, nSize);
    int nDec = Clamp(D, 0, kMaxDecimals);
    double y = std::fabs(x);
    // h is half a unit of the last decimal. Adding it to the value before the comparisons lets a
    // number that rounds up to the next power of ten count as that power already.
    double h = 0.5 / Pow10(nDec);
    int g = (M == 0) ? 2 : M + 4;
    bool bExp = false;
    int m = 0;
    int nPrec = nDec;
    long nWidth = W;
    if (M > 0) {
        bExp = true;
        // In exponent form the rounding error is relative to the value, so h is a factor here:
        // 9.996 with D = 2 gives 10.05 and thus one exponent digit. M is the least number of
        // digits, raised when the value needs more.
        m = ExpDigits(y * (1.0 + h));
        if (M > m) m = M;
    } else if (x != 0.0) {
        // With M = 0 the exponent form is chosen when the integer part would not fit: W = 12 and D
        // = 5 leave 12 - 5 - 2 = 5, so it starts at 100000. 1234567 then has m = 1 and 5 - 1 - 2 =
        // 2 decimals and reads "1.23E+6".
        if (y + h >= Pow10(Clamp(W - nDec - g, 0, 24))) {
            bExp = true;
            // A nonzero value that would print as all zeros goes to exponent form as well: 0.004
            // with D = 2 becomes "4E-3". Zero itself was excluded above and stays in fixed form.
            m = ExpDigits(y + h);
        } else if (Pow10(nDec) * y < 0.5) {
            bExp = true;
            m = ExpDigits(2.0 * y);
        }
        if (bExp) {
            nPrec = nDec - m - 2 > 0 ? nDec - m - 2 : 0;
            nWidth = W + m - 3;
        }
    }
    char s[kScratch];
    if (!bExp) {
        size_t n = FormatFixed(s, x, nDec);
        out.Field(s, n, W);
        return out.Finish();
    }
    // The field is formatted with width + 3 - m before the exponent loses up to 3 - m
    // zeros; then leading blanks go while the text is longer than W.
    long nField = nWidth + 3 - m;
    // This first call serves for its length alone. The second one overwrites s with the shortened
    // text, so the two must stay in this order.
    long nFull = static_cast<long>(FormatExp(s, x, nPrec, 3));  // three exponent digits
    long n = static_cast<long>(FormatExp(s, x, nPrec, m));
    if (nField < 0) {  // negative width: left-justified
        out.Put(s, static_cast<size_t>(n));
        out.Pad(-nField - nFull, u' ');
        return out.Finish();
    }
    long nPad = nFull < nField ? nField - nFull : 0;
    // Blanks alone are dropped, digits are not, so a text longer than W is written whole. With M =
    // 1, W = 10, D = 2 and 1234.5, nField is 12 and nFull 9; three blanks and "1.23E+3" make
    // exactly 10.
    if (W >= 0 && nPad + n > W) {
        long nDrop = nPad + n - W;
        nPad -= nDrop < nPad ? nDrop : nPad;
    }
    out.Pad(nPad, u' ');
    out.Put(s, static_cast<size_t>(n));
    return out.Finish();
}

XCHAR* strdoublemin(XCHAR* buf, XLONG nSize, double x, XSHORT D, XSHORT M)
{
    TextOut out(buf, nSize);
    int nDec = Clamp(D, 0, kMaxDecimals);
    double y = std::fabs(x);
    double h = 0.5 / Pow10(nDec);
    int g = (M == 0) ? 2 : M + 4;
    bool bExp = false;
    int m = 0;
    int nPrec = nDec;
    if (M > 0) {
        bExp = true;
        m = ExpDigits(y * (1.0 + h));
        if (M > m) m = M;
    } else if (x != 0.0) {
        // There is no width, so the limit for the fixed form comes from a field of 24 and is held
        // at 1e16 at most. D = 2 and M = 0 give 20, cut to 16; D = 10 gives 12, so the exponent
        // form starts at 1e12.
        int k = 24 - nDec - g;
        if (y + h >= Pow10(Clamp(k < 16 ? k : 16, 0, 24))) {
            bExp = true;
            m = ExpDigits(y + h);
        } else if (Pow10(nDec) * y < 0.5) {
            bExp = true;
            m = ExpDigits(2.0 * y);
        }
        if (bExp) nPrec = nDec - m - 2 > 0 ? nDec - m - 2 : 0;
    }
    char s[kScratch];
    size_t n = bExp ? FormatExp(s, x, nPrec, m) : FormatFixed(s, x, nDec);
    out.Put(s, n);
    return out.Finish();
}

XCHAR* strlong(XCHAR* buf, XLONG nSize, XLONG v, XSHORT nWidth)
{
    TextOut out(buf, nSize);
    char s[24];
    auto r = std::to_chars(s, s + sizeof s, v);
    // A positive width puts the blanks on the left, a negative one on the right.
    out.Field(s, static_cast<size_t>(r.ptr - s), nWidth);
    return out.Finish();
}

XCHAR* strulong(XCHAR* buf, XLONG nSize, XDWORD v, XSHORT nWidth)
{
    TextOut out(buf, nSize);
    char s[24];
    out.Field(s, UDigits(s, v, 10), nWidth);
    return out.Finish();
}

XCHAR* strlarge(XCHAR* buf, XLONG nSize, XLARGE v, XSHORT nWidth)
{
    TextOut out(buf, nSize);
    char s[24];
    auto r = std::to_chars(s, s + sizeof s, v);
    out.Field(s, static_cast<size_t>(r.ptr - s), nWidth);
    return out.Finish();
}

XCHAR* strularge(XCHAR* buf, XLONG nSize, uint64_t v, XSHORT nWidth)
{
    TextOut out(buf, nSize);
    char s[24];
    out.Field(s, UDigits(s, v, 10), nWidth);
    return out.Finish();
}

XCHAR* strhex(XCHAR* buf, XLONG nSize, XDWORD v, XSHORT nWidth)
{
    TextOut out(buf, nSize);
    char s[24];
    // 255 in width 4 becomes "00FF", but width -4 gives "FF" and two blanks.
    out.Field(s, UDigits(s, v, 16), nWidth, true);
    return out.Finish();
}

XCHAR* strbin(XCHAR* buf, XLONG nSize, XDWORD v, XSHORT nWidth)
{
    TextOut out(buf, nSize);
    int nBits = 0;
    for (XDWORD t = v; t != 0; t >>= 1) ++nBits;
    // 5 in width 8 is "00000101". A value with more bits than the width is written in full, and 0
    // with width 0 gives an empty text.
    out.Pad(Clamp(nWidth, 0, 32) - nBits, u'0');
    for (int i = nBits - 1; i >= 0; --i) out.Put(((v >> i) & 1u) ? u'1' : u'0');
    return out.Finish();
}

XSHORT strlist(XCHAR* buf, XLONG nCap, XDWORD dwMask, const XCHAR* sSpec)
{
    ListSpec spec;
    if (buf == nullptr || nCap <= 0 || !ParseListSpec(sSpec, &spec)) return -1;
    buf[0] = 0;
    XLONG nLen = 0;
    int nStart = -1;
    for (int i = 0; i < 32; ++i) {
        bool bSet = ((dwMask >> i) & 1u) != 0;
        if (bSet && nStart < 0) nStart = i;
        // A run ends at the first clear bit or at bit 31. Without the second condition a run that
        // reaches the top bit would not be written.
        if (nStart < 0 || (bSet && i < 31)) continue;
        int nEnd = bSet ? i : i - 1;  // last bit of the run
        XCHAR a[32];
        int n = 0;
        auto putNum = [&](int k) {
            char t[4];
            auto r = std::to_chars(t, t + sizeof t, k);
            for (char* q = t; q < r.ptr; ++q) a[n++] = static_cast<XCHAR>(*q);
        };
        if (nLen > 0) a[n++] = spec.cSep;
        putNum(nStart + 1);
        // Two neighbouring bits are listed singly, three or more as a range. Bits count from 1, so
        // mask 0x17 gives "1..3,5" and mask 3 gives "1,2" with the default specification.
        if (nEnd == nStart + 1) {
            a[n++] = spec.cSep;
            putNum(nEnd + 1);
        } else if (nEnd > nStart + 1) {
            for (int j = 0; j < spec.nRange; ++j) a[n++] = spec.sRange[j];
            putNum(nEnd + 1);
        }
        // The room for the run and the terminator is checked before copying. On -2 the buffer
        // holds the runs written so far, terminated, and no half of a number.
        if (nLen + n + 1 > nCap) return -2;
        std::memcpy(buf + nLen, a, static_cast<size_t>(n) * sizeof(XCHAR));
        nLen += n;
        buf[nLen] = 0;
        nStart = -1;
    }
    return 0;
}

XSHORT valdouble(double* pd, const XCHAR* s, double dMin, double dMax)
{
    if (pd == nullptr || s == nullptr) return XVAL_BAD_FORM;
    double v;
    // A text that is no number leaves *pd unchanged.
    if (!ParseDouble(s, &v)) return XVAL_BAD_FORM;
    *pd = v;
    return RangeCheck(v, dMin, dMax);
}

XSHORT vallong(XLONG* pl, const XCHAR* s, XLONG lMin, XLONG lMax)
{
    if (pl == nullptr || s == nullptr) return XVAL_BAD_FORM;
    size_t i = 0;
    while (IsSpace(s[i])) ++i;
    bool bNeg = false;
    if (s[i] == '+' || s[i] == '-') bNeg = (s[i++] == '-');
    int nDig;
    bool bOver;
    uint64_t u = ReadDecimal(s, &i, &nDig, &bOver);
    // This lets an empty text, or one starting with ':', pass as 0. A lone sign or blanks alone
    // are refused, since the first character is then neither the terminator nor ':'.
    if (nDig == 0) i = 0;  // no number: read as 0, the text checked from its start
    if (s[i] != 0 && s[i] != ':') return XVAL_BAD_FORM;
    // The value is limited to the 32-bit range and reported as above even if lMax is the largest
    // XLONG. The negative side has one more value, so -2147483648 is still accepted below.
    if (!bNeg && u > 0x7FFFFFFFull) {
        *pl = INT32_MAX;
        return XVAL_ABOVE;
    }
    if (bNeg && u > 0x80000000ull) {
        *pl = INT32_MIN;
        return XVAL_BELOW;
    }
    *pl = static_cast<XLONG>(bNeg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u));
    return RangeCheck(*pl, lMin, lMax);
}

XSHORT valulong(XDWORD* pdw, const XCHAR* s, XDWORD dwMin, XDWORD dwMax)
{
    if (pdw == nullptr || s == nullptr) return XVAL_BAD_FORM;
    size_t i = 0;
    while (IsSpace(s[i])) ++i;
    // Any minus sign is refused, even in "-0", rather than wrapped to a large unsigned value.
    if (s[i] == '-') return XVAL_BAD_FORM;
    if (s[i] == '+') ++i;
    int nDig;
    bool bOver;
    uint64_t u = ReadDecimal(s, &i, &nDig, &bOver);
    if (nDig == 0) i = 0;
    if (s[i] != 0 && s[i] != ':') return XVAL_BAD_FORM;
    if (u > 0xFFFFFFFFull) {
        *pdw = 0xFFFFFFFFu;
        return XVAL_ABOVE;
    }
    *pdw = static_cast<XDWORD>(u);
    return RangeCheck(*pdw, dwMin, dwMax);
}

XSHORT vallarge(XLARGE* pll, const XCHAR* s, XLARGE llMin, XLARGE llMax)
{
    if (pll == nullptr || s == nullptr) return XVAL_BAD_FORM;
    size_t i = 0;
    while (IsSpace(s[i])) ++i;
    bool bNeg = false;
    if (s[i] == '+' || s[i] == '-') bNeg = (s[i++] == '-');
    int nDig;
    bool bOver;
    uint64_t u = ReadDecimal(s, &i, &nDig, &bOver);
    // Stricter than vallong: at least one digit is required, and ':' does not end the number.
    if (nDig == 0 || s[i] != 0) return XVAL_BAD_FORM;
    if (!bNeg && u > 0x7FFFFFFFFFFFFFFFull) {
        *pll = INT64_MAX;
        return XVAL_ABOVE;
    }
    // The magnitude 2^63 is allowed for a negative number. The negation below is done in unsigned
    // arithmetic, so it yields INT64_MIN without signed overflow.
    if (bNeg && u > 0x8000000000000000ull) {
        *pll = INT64_MIN;
        return XVAL_BELOW;
    }
    *pll = bNeg ? static_cast<XLARGE>(0 - u) : static_cast<XLARGE>(u);
    return RangeCheck(*pll, llMin, llMax);
}

XSHORT valularge(uint64_t* pull, const XCHAR* s, uint64_t ullMin, uint64_t ullMax)
{
    if (pull == nullptr || s == nullptr) return XVAL_BAD_FORM;
    size_t i = 0;
    while (IsSpace(s[i])) ++i;
    if (s[i] == '-') return XVAL_BAD_FORM;
    if (s[i] == '+') ++i;
    int nDig;
    bool bOver;
    uint64_t u = ReadDecimal(s, &i, &nDig, &bOver);
    if (nDig == 0 || s[i] != 0) return XVAL_BAD_FORM;
    *pull = u;
    // A saturated value equals UINT64_MAX and would pass the range check if ullMax were that too,
    // so the overflow is reported first.
    if (bOver) return XVAL_ABOVE;
    return RangeCheck(u, ullMin, ullMax);
}

XSHORT valhex(XLONG* pl, const XCHAR* s, XLONG lMin, XLONG lMax)
{
    XDWORD dw;
    if (pl == nullptr || s == nullptr || !ParseHex(s, &dw)) return XVAL_BAD_FORM;
    *pl = static_cast<XLONG>(dw);
    // The 32 bits are compared as a signed number: "FFFFFFFF" is -1 and lies below a minimum of 0.
    return RangeCheck(*pl, lMin, lMax);
}

XSHORT valuhex(XDWORD* pdw, const XCHAR* s, XDWORD dwMin, XDWORD dwMax)
{
    XDWORD dw;
    if (pdw == nullptr || s == nullptr || !ParseHex(s, &dw)) return XVAL_BAD_FORM;
    *pdw = dw;
    return RangeCheck(dw, dwMin, dwMax);
}

XSHORT valbin(XDWORD* pdw, const XCHAR* s, XDWORD dwMin, XDWORD dwMax)
{
    if (pdw == nullptr || s == nullptr) return XVAL_BAD_FORM;
    size_t i = 0;
    while (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n') ++i;
    uint32_t v = 0;
    for (; s[i] != 0; ++i) {
        if (s[i] != '0' && s[i] != '1') return XVAL_BAD_FORM;
        // The top bit is tested before the shift loses it, so leading zeros may be as many as
        // wanted. A text without digits gives 0, and blanks behind the digits are refused.
        if (v >> 31) return XVAL_BAD_FORM;  // a 33rd significant bit
        v = (v << 1) | static_cast<uint32_t>(s[i] - '0');
    }
    *pdw = v;
    return RangeCheck(v, dwMin, dwMax);
}

XSHORT vallist(XDWORD* pdwMask, const XCHAR* s, XSHORT nHighest, const XCHAR* sSpec)
{
    ListSpec spec;
    if (s == nullptr || pdwMask == nullptr || nHighest < 1 || nHighest > 32 ||
        !ParseListSpec(sSpec, &spec))
        return -1;
    *pdwMask = 0;
    bool bHasSep = false;
    for (const XCHAR* p = s; *p != 0; ++p)
        if (*p == spec.cSep) bHasSep = true;
    XDWORD dwMask = 0;
    const XCHAR* b = s;
    for (;;) {
        const XCHAR* e = b;
        while (*e != 0 && *e != spec.cSep) ++e;
        if (e - b > 127) return -2;
        // Range text inside the element?
        const XCHAR* pRange = nullptr;
        // The search stays inside the element and takes the first match. The comparison of p +
        // nRange with e also keeps memcmp from reading past the element.
        for (const XCHAR* p = b; p + spec.nRange <= e && pRange == nullptr; ++p)
            if (std::memcmp(p, spec.sRange, static_cast<size_t>(spec.nRange) * sizeof(XCHAR)) == 0)
                pRange = p;
        ScanResult a = ScanInt(b, pRange != nullptr ? pRange : e);
        // A text without a separator that has no number, or the number 0, returns 1 with the mask
        // 0. Inside a longer list the same element is an error, so "1," gives -2 for its empty
        // second part.
        if (!bHasSep && (!a.bNumber || a.v == 0)) return 1;
        if (!a.bNumber) return -2;
        if (a.bTrailing) return -3;
        if (a.v < 1 || a.v > nHighest) return -4;
        int64_t nLast = a.v;
        if (pRange != nullptr) {
            ScanResult r = ScanInt(pRange + spec.nRange, e);
            if (!r.bNumber) return -2;
            if (r.bTrailing) return -3;
            if (r.v < 1 || r.v > nHighest || r.v < a.v) return -4;
            nLast = r.v;
        }
        for (int64_t k = a.v; k <= nLast; ++k) {
            XDWORD dwBit = 1u << (k - 1);
            // A bit named twice is refused, also when ranges overlap. The output mask is updated
            // after each complete element, so "1,3..5,4" returns -3 and leaves 0x1D from the first
            // two. The earlier check against nHighest keeps the shift between 0 and 31.
            if (dwMask & dwBit) return -3;
            dwMask |= dwBit;
        }
        *pdwMask = dwMask;
        if (*e == 0) break;
        b = e + 1;
    }
    return 0;
}

}  // extern "C"
