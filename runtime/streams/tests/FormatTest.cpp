// The bounded wide formatter and scanner: Windows wide-printf meaning of the format
// strings, truncation, surrogate pairs, locale independence, and the C library's
// snprintf in the "C" locale as an oracle for numbers.
#include "platform/XFormat.h"
#include "platform/XStrings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

// Turns text into UTF-8 for comparing and for readable failure messages. The result ends at the
// first zero unit and has to fit 4096 bytes.
std::string Show(const std::u16string& s)
{
    char buf[4096];
    XUtf16ToUtf8(s.c_str(), buf, sizeof(buf));
    return buf;
}

// Copies byte by byte without decoding, which is right for ASCII only; the generated format
// strings are ASCII.
std::u16string Widen(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Formats into a 512-unit buffer; checks that the result is the length written.
std::u16string F(const char16_t* fmt, ...)
{
    XCHAR buf[512];
    va_list args;
    va_start(args, fmt);
    const XLONG r = xvsnprintf(buf, 512, fmt, args);
    va_end(args);
    std::u16string s(buf);
    // A negative result is not a failure here; the row's text compare then decides. For other
    // results the length must match the text up to its terminator, so a stray zero unit would be
    // noticed.
    if (r >= 0) {
        EXPECT_EQ(static_cast<size_t>(r), s.size()) << Show(fmt);
    }
    return s;
}

// One table entry: the formatted text, the wanted text and the source line of the row.
struct Row {
    std::u16string got;
    std::u16string expected;
    int line;
};
// This has to be a macro so that __LINE__ gives the line of the table row and not one shared line
// inside a function.
#define ROW(expected, ...) Row{F(__VA_ARGS__), expected, __LINE__}

void CheckRows(const std::vector<Row>& rows)
{
    // EXPECT rather than ASSERT lets the loop go on, so one run reports each wrong row.
    for (const Row& r : rows) EXPECT_EQ(Show(r.got), Show(r.expected)) << "row at line " << r.line;
}

TEST(Format, Integers)
{
    // The h and hh sizes keep only the low bits: 65535 as a signed short is -1, 65541 - 65536 is
    // 5, and 255 as a signed char is -1. With %ld and %lu the argument is 32 bits wide, as on
    // Windows, so 64-bit values need I64 or ll. Precision acts before width: -7 with %8.3d becomes
    // -007 and then gets four spaces in front.
    CheckRows({
        ROW(u"42", u"%d", 42),
        ROW(u"-7", u"%i", -7),
        ROW(u"   42", u"%5d", 42),
        ROW(u"42   |", u"%-5d|", 42),
        ROW(u"-0042", u"%05d", -42),
        ROW(u"+5 5", u"%+d% d", 5, 5),
        ROW(u"+5", u"%+ d", 5),
        ROW(u"007", u"%.3d", 7),
        ROW(u"", u"%.0d", 0),
        ROW(u"    -007", u"%8.3d", -7),
        ROW(u"     007", u"%08.3d", 7),  // 0 is ignored with a precision
        ROW(u"4294967295", u"%u", 4294967295u),
        ROW(u"ff FF 0xff 0XFF 0", u"%x %X %#x %#X %#x", 255, 255, 255, 255, 0),
        ROW(u"10 010 0 0", u"%o %#o %#o %#.0o", 8, 8, 0, 0),
        ROW(u"-1 5 -1", u"%hd %hu %hhd", 65535, 65541, 255),
        ROW(u"-2147483648 4294967295", u"%ld %lu", static_cast<XLONG>(INT32_MIN), static_cast<XDWORD>(UINT32_MAX)),
        ROW(u"-9223372036854775808", u"%I64d", INT64_MIN),
        ROW(u"-9223372036854775808", u"%lld", static_cast<long long>(INT64_MIN)),
        ROW(u"18446744073709551615", u"%I64u", UINT64_MAX),
        ROW(u"FFFFFFFFFFFFFFFF -1", u"%I64X %I32d", UINT64_MAX, -1),
        ROW(u"123456789012", u"%Iu", static_cast<size_t>(123456789012ull)),
        ROW(u"    42", u"%*ld", 6, static_cast<XLONG>(42)),
        ROW(u"    42", u"%*lu", 6, static_cast<XDWORD>(42)),
        ROW(u"   -3", u"%*I64d", 5, static_cast<int64_t>(-3)),
        ROW(u"00FF", u"%0*lX", 4, static_cast<XDWORD>(255)),
        ROW(u"7   |", u"%*d|", -4, 7),       // negative '*' width: left-justified
        ROW(u"0", u"%.*d", -1, 0),            // negative '*' precision: none
        ROW(u"-123: ", u"% 04d: ", -123),
        ROW(u" 012", u"% 04d", 12),
        ROW(u"10 8", u"% o %+u", 8, 8u),       // ' ' and '+' have no effect on unsigned
        ROW(u"00000000000012AB", u"%p", reinterpret_cast<void*>(0x12AB)),
    });
}

TEST(Format, CharsAndStrings)
{
    const char16_t aPair[] = u"a\U0001F600b";  // a, surrogate pair, b
    // %s takes wide text here, while %hs and %S take narrow text. Width and precision count UTF-16
    // units of the converted text: %.2s of aPair would end after the high half of the pair, so
    // only the a is kept. The bytes E9 74 E9 are not valid UTF-8 and are therefore read one
    // character per byte.
    CheckRows({
        ROW(u"\u00e9", u"%c", 0xE9),
        ROW(u"\u20ac", u"%lc", 0x20AC),
        ROW(u"A\u00e9B", u"%hc%hc%C", 'A', static_cast<char>(0xE9), 'B'),
        ROW(u"  x|x  |", u"%3c|%-3c|", u'x', u'x'),
        ROW(u"wide wide wide", u"%s %ls %ws", u"wide", u"wide", u"wide"),
        ROW(u"narrow narrow", u"%hs %S", "narrow", "narrow"),
        ROW(u"192.168.0.1", u"%hs", "192.168.0.1"),
        ROW(u"\u00e9", u"%hs", "\xC3\xA9"),                 // narrow texts are UTF-8 ...
        ROW(u"\u00e9t\u00e9", u"%hs", "\xE9t\xE9"),         // ... or else single-byte ANSI
        ROW(u"\U0001F600", u"%hs", "\xF0\x9F\x98\x80"),
        ROW(u"(null) (null)", u"%s %hs", static_cast<const XCHAR*>(nullptr), static_cast<const char*>(nullptr)),
        ROW(u"abc", u"%.3s", u"abcdef"),
        ROW(u"    ab|ab    |", u"%6.2s|%-6.2s|", u"abc", u"abc"),
        ROW(u"ab   |", u"%-*s|", 5, u"ab"),
        ROW(u"a\U0001F600b", u"%s", aPair),
        ROW(u"a", u"%.2s", aPair),                          // never half a pair
        ROW(u"a\U0001F600", u"%.3s", aPair),
        ROW(u"a", u"%.2hs", "a\xF0\x9F\x98\x80"),
        ROW(u"    \u00e9", u"%5hs", "\xC3\xA9"),            // the width counts units
        ROW(u"ab", u"%.*s", 2, u"abc"),
        ROW(u"100% %", u"100%% %%"),
        ROW(u"%y %n %Lf %a|", u"%y %n %Lf %a|"),             // unsupported: copied as written
        ROW(u"50%", u"50%"),
        ROW(u"x%5", u"x%5"),
        ROW(u"-005: abc", u"% 04d: %.*s", -5, 3, u"abcdef"),
    });
}

TEST(Format, Doubles)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Exact ties go to the even digit: 0.5 gives 0 and 1.5 gives 2. With its default precision of
    // 6, %g keeps 100000 (exponent 5) in plain form and turns 1e6 (exponent 6) into 1e+06. The 0
    // flag pads infinity with spaces, not zeros.
    CheckRows({
        ROW(u"3.141590", u"%f", 3.14159),
        ROW(u"3.141590", u"%lf", 3.14159),
        ROW(u"2.67", u"%.2f", 2.675),   // 2.67499999...
        ROW(u"0 2 3.", u"%.0f %.0f %#.0f", 0.5, 1.5, 3.0),
        ROW(u"    -3.142", u"%10.3f", -3.14159),
        ROW(u"1.5       |", u"%-10.1f|", 1.5),
        ROW(u"-000001.50", u"%010.2f", -1.5),
        ROW(u"+1.0  1.0", u"%+.1f % .1f", 1.0, 1.0),
        ROW(u"-0.000000", u"%f", -0.0),
        ROW(u"1.234568e+04", u"%e", 12345.678),
        ROW(u"1.000000E-300", u"%E", 1e-300),
        ROW(u"5e+00 5.e+00", u"%.0e %#.0e", 5.0, 5.0),
        ROW(u"0.0001 1e-05", u"%g %g", 0.0001, 0.00001),
        ROW(u"1.23457e+08 100000 1e+06", u"%g %g %g", 123456789.0, 100000.0, 1e6),
        ROW(u"1E-10", u"%G", 1e-10),
        ROW(u"1.00000 1.", u"%#g %#.1g", 1.0, 1.0),
        ROW(u"1.23e+03", u"%.3g", 1234.5),
        ROW(u"0 -0", u"%g %g", 0.0, -0.0),
        ROW(u"0.1 0.10000000000000001", u"%.16lg %.17g", 0.1, 0.1),
        ROW(u"1.23457 ", u"%lG ", 1.234567),
        ROW(u"inf -INF   nan   inf", u"%f %F %5.1f %05f", inf, -inf, nan, inf),
        ROW(u"-inf +inf", u"%e %+g", -inf, inf),
        ROW(u"     3.142", u"%*.*f", 10, 3, 3.14159),
        ROW(u"   5.000E+00", u"%*.*E", 12, 3, 5.0),
        ROW(u"00003.14", u"%0*.*f", 8, 2, 3.14159),
        ROW(u"1.00", u"%.*f", 2, 1.005),
        ROW(u"13:05:07.250", u"%02i:%02i:%0*.*f", 13, 5, 6, 3, 7.25),
    });
}

TEST(Format, ReturnsMinusOneOnNullOrEmptyBuffer)
{
    // The marker value shows that a capacity of 0 leaves the buffer untouched, without even a
    // terminator.
    XCHAR c = u'Z';
    EXPECT_EQ(xsnprintf(nullptr, 10, u"x"), -1);
    EXPECT_EQ(xsnprintf(&c, 0, u"x"), -1);
    EXPECT_EQ(c, u'Z');
    // One unit is just enough for the terminator, so empty text succeeds with length 0.
    EXPECT_EQ(xsnprintf(&c, 1, u""), 0);
    EXPECT_EQ(c, 0);
    XCHAR b[4];
    // A null format acts like an empty one: the buffer is terminated and the result is 0, not -1.
    EXPECT_EQ(xsnprintf(b, 4, nullptr), 0);
    EXPECT_EQ(b[0], 0);
}

// Every capacity from 0 to past the full length: the prefix that fits, terminated,
// nothing written beyond the capacity, never half a surrogate pair.
TEST(Format, TruncationAtEveryCapacity)
{
    const std::u16string full = u"key=   42 \U0001F600!";  // 13 units; the pair at 10..11
    for (size_t cap = 0; cap <= full.size() + 2; ++cap) {
        XCHAR buf[32];
        // Fresh markers in each round let the last loop spot a write at or past the capacity.
        for (XCHAR& c : buf) c = u'Z';
        const XLONG r = xsnprintf(buf, cap, u"%s=%5d %hs!", u"key", 42, "\xF0\x9F\x98\x80");
        if (cap == 0) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(buf[0], u'Z');
            continue;
        }
        // The terminator needs a unit too, so the 13 units fit only from capacity 14 on.
        if (cap > full.size()) {
            EXPECT_EQ(r, static_cast<XLONG>(full.size()));
            EXPECT_EQ(std::u16string(buf), full);
        } else {
            EXPECT_EQ(r, -1) << cap;
            // Capacity 12 leaves room for 11 units, the last being the high half at index 10. That
            // half is dropped as well, so 10 units remain.
            size_t nKeep = cap - 1;
            if (nKeep == 11) nKeep = 10;  // would end in a high surrogate
            EXPECT_EQ(Show(buf), Show(full.substr(0, nKeep))) << cap;
        }
        for (size_t i = cap; i < 32; ++i) EXPECT_EQ(buf[i], u'Z') << "cap " << cap << " index " << i;
    }
}

TEST(Format, HugeWidthsAndPrecisionsStayBounded)
{
    XCHAR buf[64];
    // Padding stops at the end of the buffer: 63 spaces and the terminator, with -1 for the cut
    // text. The digit itself is never reached.
    EXPECT_EQ(xsnprintf(buf, 64, u"%999999999d", 1), -1);
    EXPECT_EQ(std::u16string(buf), std::u16string(63, u' '));
    EXPECT_EQ(xsnprintf(buf, 64, u"%.2000f", 1.0), -1);
    EXPECT_EQ(std::u16string(buf), u"1." + std::u16string(61, u'0'));
    // A negative width means left-justified with its absolute value, but the negation of INT32_MIN
    // does not fit an int. The digit must still come first, with the endless padding cut off.
    EXPECT_EQ(xsnprintf(buf, 64, u"%*d", INT32_MIN, 1), -1);
    EXPECT_EQ(buf[0], u'1');
    XCHAR big[1600];
    char ref[1600];
    // The smallest double above zero has 1074 decimals, so 1200 of them ask for each exact digit
    // and then trailing zeros. This rules out a formatter that stops after some 17 digits.
    std::snprintf(ref, sizeof(ref), "%.1200f", 5e-324);
    EXPECT_EQ(xsnprintf(big, 1600, u"%.1200f", 5e-324), static_cast<XLONG>(std::strlen(ref)));
    EXPECT_EQ(Show(big), ref);
    // The largest double has 309 digits before the point, and all of them must be exact.
    std::snprintf(ref, sizeof(ref), "%.0f", 1.7976931348623157e308);
    xsnprintf(big, 1600, u"%.0f", 1.7976931348623157e308);
    EXPECT_EQ(Show(big), ref);
}

// The C library's snprintf in the "C" locale (the test process never sets another one
// here) agrees with the formatter on seeded random numbers, flags, widths, precisions.
TEST(Format, AgreesWithCLibraryOnRandomNumbers)
{
    // The fixed seed makes a failing case number repeatable; it is printed with the failure.
    const unsigned kSeed = 20140712;
    std::mt19937_64 rng(kSeed);
    const char* aFlags = "-+ 0#";
    const char* aIntConv = "diuxXo";
    const char* aFloatConv = "feEgG";
    for (int i = 0; i < 20000; ++i) {
        std::string flags;
        // Each flag is drawn on its own with a chance of one in four, so combinations such as '-'
        // with '0' occur too.
        for (int k = 0; k < 5; ++k)
            if (rng() % 4 == 0) flags += aFlags[k];
        const int nWidthKind = static_cast<int>(rng() % 3);  // none, digits, '*'
        const int nPrecKind = static_cast<int>(rng() % 3);
        // Negative values are drawn only for '*', where they travel as arguments: widths from -10
        // to 19 and precisions from -3 to 21. Written as digits, a minus sign in the width would
        // be read as a flag.
        const int nWidth = static_cast<int>(rng() % 30) - (nWidthKind == 2 ? 10 : 0);
        const int nPrec = static_cast<int>(rng() % 25) - (nPrecKind == 2 ? 3 : 0);
        const bool bFloat = rng() % 2 == 0;
        std::string spec = "%" + flags;
        if (nWidthKind == 1) spec += std::to_string(nWidth < 0 ? -nWidth : nWidth);
        if (nWidthKind == 2) spec += "*";
        if (nPrecKind == 1) spec += "." + std::to_string(nPrec < 0 ? 0 : nPrec);
        if (nPrecKind == 2) spec += ".*";
        // Two copies are needed because the length prefixes added below can differ between the two
        // formatters.
        std::string cfmt = spec, wfmt = spec;
        XCHAR wbuf[1024];
        char cbuf[1024];
        int rc = 0;
        XLONG rw = 0;
        // The lambda reads cfmt and wfmt by reference, so the conversion letter must be appended
        // before it is called. Being generic, it passes an int, a long long or a double on with
        // its own type, which the variadic calls depend on.
        auto run = [&](auto value) {
            const std::u16string w = Widen(wfmt);
            // Each '*' takes an int argument ahead of the value, width before precision, so each
            // combination needs its own call with a matching argument list.
            if (nWidthKind == 2 && nPrecKind == 2) {
                rc = std::snprintf(cbuf, sizeof(cbuf), cfmt.c_str(), nWidth, nPrec, value);
                rw = xsnprintf(wbuf, 1024, w.c_str(), nWidth, nPrec, value);
            } else if (nWidthKind == 2) {
                rc = std::snprintf(cbuf, sizeof(cbuf), cfmt.c_str(), nWidth, value);
                rw = xsnprintf(wbuf, 1024, w.c_str(), nWidth, value);
            } else if (nPrecKind == 2) {
                rc = std::snprintf(cbuf, sizeof(cbuf), cfmt.c_str(), nPrec, value);
                rw = xsnprintf(wbuf, 1024, w.c_str(), nPrec, value);
            } else {
                rc = std::snprintf(cbuf, sizeof(cbuf), cfmt.c_str(), value);
                rw = xsnprintf(wbuf, 1024, w.c_str(), value);
            }
        };
        if (bFloat) {
            const char conv = aFloatConv[rng() % 5];
            cfmt += conv;
            // The l prefix changes nothing for a double, so only the wide format gets it, at
            // random, and the results must still agree.
            wfmt += (rng() % 2 ? "l" : "") + std::string(1, conv);
            double v;
            switch (rng() % 3) {
            case 0: {  // any finite bit pattern
                const uint64_t bits = rng();
                std::memcpy(&v, &bits, sizeof(v));
                // Infinity and NaN become 0.0, so only finite numbers are compared here; the table
                // of doubles covers the others.
                if (!std::isfinite(v)) v = 0.0;
                break;
            }
            case 1:  // short decimals, where ties and carries happen
                // Gives values from -1000000 to 1000000 divided by a power of ten up to 10^7; 2500
                // / 10^3 = 2.5, for example, is a tie at precision 0.
                v = static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
                    std::pow(10.0, static_cast<double>(rng() % 8));
                break;
            default:
                // A fraction below 1 is scaled by a power of two from -100 to 99, which gives
                // small and large magnitudes.
                v = std::ldexp(static_cast<double>(rng() % 1000000) / 1000000.0, static_cast<int>(rng() % 200) - 100);
            }
            run(v);
        } else {
            const char conv = aIntConv[rng() % 6];
            if (rng() % 2 == 0) {
                cfmt += conv;
                wfmt += conv;
                const int aEdges[] = {0, 1, -1, INT32_MIN, INT32_MAX};
                // One draw in four takes an edge value, since random 32-bit numbers would hardly
                // ever hit 0 or the limits.
                const int v = rng() % 4 == 0 ? aEdges[rng() % 5] : static_cast<int>(rng());
                run(v);
            } else {
                cfmt += std::string("ll") + conv;
                // I64 and ll must mean the same to the wide formatter; the C library is given ll
                // in both cases.
                wfmt += std::string(rng() % 2 ? "I64" : "ll") + conv;
                const long long aEdges[] = {0, INT64_MIN, INT64_MAX, -1};
                const long long v = rng() % 4 == 0 ? aEdges[rng() % 4] : static_cast<long long>(rng());
                run(v);
            }
        }
        ASSERT_EQ(Show(wbuf), std::string(cbuf)) << "seed " << kSeed << " case " << i << " format " << wfmt;
        // The return values can be compared directly because nothing is cut: the longest text is a
        // sign, 309 digits, a point and 24 decimals, 335 characters in all, well within 1024.
        ASSERT_EQ(rw, rc) << "case " << i << " format " << wfmt;
    }
}

// With a locale whose decimal point is ',' the formatter and scanner still use '.'.
TEST(Format, IgnoresTheProcessLocale)
{
    // Locale names differ between systems, so several spellings are tried until one works.
    const char* aLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "cs_CZ.UTF-8", "ru_RU.UTF-8"};
    const char* sFound = nullptr;
    for (const char* l : aLocales) {
        // A locale counts only if it is installed and really uses the comma.
        if (std::setlocale(LC_ALL, l) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            sFound = l;
            break;
        }
    }
    if (sFound == nullptr) {
        // The loop may have switched to a locale with another decimal point, so "C" has to be set
        // again before skipping.
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    char c[32];
    // The C library's own output is the control: it must show the comma, or the rest would prove
    // nothing.
    std::snprintf(c, sizeof(c), "%.2f", 1.5);
    const std::string sLibC = c;
    const std::u16string sOurs = F(u"%.2f %e %g", 1.5, 1.5, 1.5);
    double d = 0;
    const XLONG n = xsscanf(u"2.25", u"%lf", &d);
    // All results are collected first and the locale is put back before any check, so the messages
    // and the later tests run under "C" again.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(sLibC, "1,50") << sFound;
    EXPECT_EQ(Show(sOurs), "1.50 1.500000e+00 1.5");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(d, 2.25);
}

// ---------------------------------------------------------------------------------
// Scanner

TEST(Scan, FormatsOfTheParsers)
{
    int a = 0, b = 0, c = 0;
    XCHAR fmt[32];
    xsnprintf(fmt, 32, u"%%d%c%%d%c%%d", u'-', u'-');
    EXPECT_EQ(std::u16string(fmt), u"%d-%d-%d");
    EXPECT_EQ(xsscanf(u"2014-07-12", fmt, &a, &b, &c), 3);
    EXPECT_EQ(a * 10000 + b * 100 + c, 20140712);
    EXPECT_EQ(xsscanf(u"14-7-12", fmt, &a, &b, &c), 3);
    EXPECT_EQ(a, 14);
    // The first number is stored, then '/' does not match the literal '-', and the scan ends with
    // a count of 1.
    EXPECT_EQ(xsscanf(u"2014/07/12", fmt, &a, &b, &c), 1);
    // Input that ends before the first conversion gives -1, which callers can tell from the 0 of a
    // mismatch.
    EXPECT_EQ(xsscanf(u"", fmt, &a, &b, &c), -1);

    int64_t l = 0;
    XCHAR ch = 0;
    struct LargeCase { const char16_t* text; XLONG n; int64_t value; };
    const LargeCase aLarge[] = {
        {u" 12", 1, 12},
        {u"12 ", 2, 12},
        {u"12a", 2, 12},
        {u"-9223372036854775808", 1, INT64_MIN},
        {u"99999999999999999999", 1, INT64_MAX},   // too large: the limit
        {u"-99999999999999999999", 1, INT64_MIN},
        {u"+7", 1, 7},
        {u"x", 0, 0},
        {u"", -1, 0},
        {u"   ", -1, 0},
    };
    for (const LargeCase& lc : aLarge) {
        l = 0;
        // The trailing %c detects leftovers: a count of 1 means the number reached the end of the
        // text, and 2 means something followed it, even a single space.
        EXPECT_EQ(xsscanf(lc.text, u" %I64d%c", &l, &ch), lc.n) << Show(lc.text);
        EXPECT_EQ(l, lc.value) << Show(lc.text);
    }
    uint64_t u = 0;
    EXPECT_EQ(xsscanf(u"18446744073709551615", u" %I64u%c", &u, &ch), 1);
    EXPECT_EQ(u, UINT64_MAX);

    XDWORD h = 0;
    EXPECT_EQ(xsscanf(u"ff", u" %x%c", &h, &ch), 1);
    EXPECT_EQ(h, 0xFFu);
    EXPECT_EQ(xsscanf(u"0xFFFFFFFF", u" %x%c", &h, &ch), 1);
    EXPECT_EQ(h, 0xFFFFFFFFu);
    EXPECT_EQ(xsscanf(u"0xg", u" %x%c", &h, &ch), 2);  // "0" then 'x'
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ch, u'x');

    XCHAR rest[8] = {};
    struct ICase { const char16_t* text; XLONG n; int value; };
    // %i picks the base from the prefix: 0x10 is 16, 010 is octal 8 and -0x1F is -31. Where
    // nothing matches, the -99 set before each scan must survive.
    const ICase aI[] = {{u"0x10 rest", 2, 16}, {u"010", 1, 8}, {u"12", 1, 12}, {u"-0x1F", 1, -31}, {u"abc", 0, -99}};
    for (const ICase& ic : aI) {
        a = -99;
        // A %s takes two arguments, the buffer and its capacity in units. Leaving out the capacity
        // would shift all arguments after it.
        EXPECT_EQ(xsscanf(ic.text, u"%i %s", &a, rest, 8), ic.n) << Show(ic.text);
        EXPECT_EQ(a, ic.value) << Show(ic.text);
    }

    unsigned short y = 0, m = 0, d = 0;
    EXPECT_EQ(xsscanf(u"2014", u"%hu%c", &y, &ch), 1);
    EXPECT_EQ(xsscanf(u"2014x", u"%hu%c", &y, &ch), 2);
    // A value too large for the type stops at the limit, 65535, and does not wrap to 70000 - 65536
    // = 4464.
    EXPECT_EQ(xsscanf(u"70000", u"%hu", &y), 1);
    EXPECT_EQ(y, 65535);
    EXPECT_EQ(xsscanf(u"2014-07", u"%hu-%hu%c", &y, &m, &ch), 2);
    XCHAR name[16] = {};
    EXPECT_EQ(xsscanf(u"2014-07-12_ARC1.ora", u"%hu-%hu-%hu_%s", &y, &m, &d, name, 16), 4);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20140712);
    EXPECT_EQ(std::u16string(name), u"ARC1.ora");

    XCHAR frac[16] = {};
    a = b = c = 0;
    // The width of 15 leaves one unit of the 16 for the terminator.
    EXPECT_EQ(xsscanf(u"12:30:15.25", u"%d:%d:%d.%15s", &a, &b, &c, frac, 16), 4);
    EXPECT_EQ(std::u16string(frac), u"25");
    EXPECT_EQ(xsscanf(u"12:30", u"%d:%d:%d.%15s", &a, &b, &c, frac, 16), 2);
    EXPECT_EQ(xsscanf(u" 7", u" %d", &a), 1);
    EXPECT_EQ(a, 7);
}

// Scansets, with the scans that parameter-set lists and name checks use: a run of the set's
// characters (or of the others, with ^) into a bounded buffer.
TEST(Scan, Scansets)
{
    // The texts a and b of a scan are checked against first and second, and ch against the
    // character; an empty text or 0 means that the conversion stored nothing.
    struct Case {
        const char16_t* text;
        const char16_t* fmt;
        XLONG n;
        const char16_t* first;
        XCHAR ch;
        const char16_t* second;
    };
    // A ']' right after '[' or '[^' belongs to the set and does not close it, and a '-' at the
    // start stands for itself. In the first rows the 's' after the set is a literal; it is tried
    // after the text has been stored, so its failure does not lower the count.
    const Case aCases[] = {
        {u"  a, b;c\n", u" %[^\n]s", 1, u"a, b;c", 0, u""},
        {u" \t\n ", u" %[^\n]s", -1, u"", 0, u""},
        {u"in1, in2; in3\n", u" %[^,;] %c %[^\n]", 3, u"in1", u',', u"in2; in3"},
        {u"in1 ;x", u" %[^,;] %c %[^\n]", 3, u"in1 ", u';', u"x"},
        {u"in1", u" %[^,;] %c %[^\n]", 1, u"in1", 0, u""},
        {u"in1,", u" %[^,;] %c %[^\n]", 2, u"in1", u',', u""},
        {u"  name  ", u" %[^ \t]%[ \t]%c", 2, u"name", 0, u"  "},
        {u"name", u" %[^ \t]%[ \t]%c", 1, u"name", 0, u""},
        {u"na me", u" %[^ \t]%[ \t]%c", 3, u"na", u'm', u" "},
        {u"abcd", u"%[a-c]", 1, u"abc", 0, u""},
        {u"]a]b", u"%[]a]", 1, u"]a]", 0, u""},
        {u"ab]c", u"%[^]]", 1, u"ab", 0, u""},
        {u"-a-b", u"%[-a]", 1, u"-a-", 0, u""},
        {u"abc", u"%2[a-z]", 1, u"ab", 0, u""},
        {u" abc", u"%[a-z]", 0, u"", 0, u""},   // no white space is skipped
        {u"b", u"%[a]", 0, u"", 0, u""},         // an empty run is a matching failure
        {u"abc", u"%[abc", 0, u"", 0, u""},      // no closing bracket
        {u"abc", u"%h[abc]", 0, u"", 0, u""},    // narrow destination
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(Show(c.text) + " with " + Show(c.fmt));
        XCHAR a[16] = {}, b[16] = {};
        XCHAR ch = 0;
        const std::u16string fmt(c.fmt);
        XLONG n;
        // Arguments must come in the order of the conversions. If %c stands before the last set,
        // its address goes between the two buffers, otherwise after them. Formats with fewer
        // conversions leave the extra arguments unused.
        if (fmt.find(u"%c") != std::u16string::npos)
            n = fmt.find(u"%c") < fmt.rfind(u"%[") ? xsscanf(c.text, c.fmt, a, 16, &ch, b, 16)
                                                  : xsscanf(c.text, c.fmt, a, 16, b, 16, &ch);
        else
            n = xsscanf(c.text, c.fmt, a, 16, b, 16);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(std::u16string(a), c.first);
        EXPECT_EQ(ch, c.ch);
        EXPECT_EQ(std::u16string(b), c.second);
    }

    // A run that does not fit its buffer leaves it empty and ends the scan; '*' skips one.
    XCHAR small[4] = {u'x', u'x', u'x', 0};
    XCHAR rest[8] = {};
    EXPECT_EQ(xsscanf(u"abcdef gh", u"%[a-z] %s", small, 4, rest, 8), 0);
    EXPECT_EQ(small[0], 0);
    // Three letters and the terminator fill the four units exactly, so this is the longest run
    // that is accepted.
    EXPECT_EQ(xsscanf(u"abc gh", u"%[a-z] %s", small, 4, rest, 8), 2);
    EXPECT_EQ(std::u16string(small), u"abc");
    // The skipped set takes neither a buffer nor a capacity, so the arguments start with those of
    // %s, and it is not counted.
    EXPECT_EQ(xsscanf(u"abcdef gh", u"%*[a-z] %s", rest, 8), 1);
    EXPECT_EQ(std::u16string(rest), u"gh");
}

TEST(Scan, Floats)
{
    struct Case { const char16_t* text; const char16_t* fmt; XLONG n; double value; int consumed; };
    const double inf = std::numeric_limits<double>::infinity();
    // The range is judged on the whole number, not on the exponent alone: 0.01e310 is 1e308 and
    // finite, while 0.1e310 is 1e309 and becomes infinity. In the same way 1000e-330 is 1e-327,
    // too small for a double, and gives 0.
    const Case aCases[] = {
        {u"1.5e3", u"%lf%n", 1, 1500.0, 5},
        {u"  -0.25xyz", u"%lg%n", 1, -0.25, 7},
        {u"inf", u"%lf%n", 1, inf, 3},
        {u"-Infinity", u"%le%n", 1, -inf, 9},
        {u"1e400", u"%lf%n", 1, inf, 5},
        {u"1e-400", u"%lf%n", 1, 0.0, 6},
        {u"0.1e310", u"%lf%n", 1, inf, 7},
        {u"0.01e310", u"%lf%n", 1, 1e308, 8},
        {u"1000e-330", u"%lf%n", 1, 0.0, 9},
        {u"5e-324", u"%lf%n", 1, 4.9406564584124654e-324, 6},
        {u"1.", u"%lf%n", 1, 1.0, 2},
        {u".5", u"%lf%n", 1, 0.5, 2},
        {u"1e", u"%lf%n", 1, 1.0, 1},     // no exponent digits: the 'e' is not taken
        {u"1e+x", u"%lf%n", 1, 1.0, 1},
        {u"1.2345", u"%3lf%n", 1, 1.2, 3},
        {u".", u"%lf%n", 0, -1.0, -1},
        {u"-", u"%lf%n", 0, -1.0, -1},
        {u"0x10", u"%lf%n", 1, 0.0, 1},   // no hexadecimal floats
        {u"1,5", u"%lf%n", 1, 1.0, 1},    // ',' is no decimal point
    };
    for (const Case& c : aCases) {
        // Both start at -1 so that rows with no match can show that neither the value nor the
        // position was stored. %n stores the units read so far and does not add to the count.
        double v = -1.0;
        int n = -1;
        EXPECT_EQ(xsscanf(c.text, c.fmt, &v, &n), c.n) << Show(c.text);
        EXPECT_EQ(v, c.value) << Show(c.text);
        EXPECT_EQ(n, c.consumed) << Show(c.text);
    }
    double v = 0;
    EXPECT_EQ(xsscanf(u"nan", u"%lf", &v), 1);
    // NaN is unequal even to itself, so an equality check would fail here.
    EXPECT_TRUE(std::isnan(v));
    float f = 0;
    // Without the l prefix the target is a float; storing a double there would write past it.
    EXPECT_EQ(xsscanf(u"0.1", u"%f", &f), 1);
    EXPECT_EQ(f, 0.1f);
}

// %.17g of any finite double reads back to the same bits.
TEST(Scan, FormatAndScanRoundTrip)
{
    std::mt19937_64 rng(4382);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof(v));
        if (!std::isfinite(v)) continue;
        XCHAR buf[64];
        // Seventeen significant digits are enough to tell any two doubles apart, and the text
        // takes at most 24 characters.
        ASSERT_GT(xsnprintf(buf, 64, u"%.17g", v), 0);
        double back = 0;
        ASSERT_EQ(xsscanf(buf, u"%lf", &back), 1) << Show(buf);
        // Comparing the bytes also catches a lost sign of zero, because 0.0 == -0.0 is true.
        ASSERT_EQ(std::memcmp(&v, &back, sizeof(v)), 0) << Show(buf);
    }
}

TEST(Scan, StringsCharsAndLiterals)
{
    XCHAR buf[4] = {u'Z', u'Z', u'Z', u'Z'};
    XCHAR tail[8] = {};
    // A word that does not fit is refused, never cut: the buffer is left empty.
    EXPECT_EQ(xsscanf(u"abcd", u"%s", buf, 4u), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], u'Z');
    // The width ends the first word after three units, which fit with the terminator, and the
    // second %s goes on in the middle of the word.
    EXPECT_EQ(xsscanf(u"abcdef", u"%3s%s", buf, 4u, tail, 8), 2);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(std::u16string(tail), u"def");
    // A null destination makes the conversion fail with a count of 0.
    EXPECT_EQ(xsscanf(u"abc", u"%s", static_cast<XCHAR*>(nullptr), 4u), 0);
    char narrow[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(xsscanf(u"abcdef", u"%hs", narrow, 4), 0);  // no wide store into a narrow buffer
    // Unlike the wide buffer above, the narrow one is not even emptied.
    EXPECT_EQ(narrow[0], 'Z');
    EXPECT_EQ(xsscanf(u"  a\U0001F600 b", u"%s", tail, 8), 1);
    EXPECT_EQ(std::u16string(tail), u"a\U0001F600");

    XCHAR c1 = 0, c2 = 0;
    EXPECT_EQ(xsscanf(u"ab", u"%c%c", &c1, &c2), 2);
    EXPECT_EQ(c1, u'a');
    EXPECT_EQ(c2, u'b');
    EXPECT_EQ(xsscanf(u" a", u"%c", &c1), 1);  // %c does not skip white space
    EXPECT_EQ(c1, u' ');

    int a = 0, b = 0;
    // A conversion with '*' reads its number but stores and counts nothing, so the single argument
    // belongs to the second %d.
    EXPECT_EQ(xsscanf(u"1 2", u"%*d %d", &a), 1);
    EXPECT_EQ(a, 2);
    // The width splits the digits into 12 and 34, and 12 * 100 + 34 restores 1234.
    EXPECT_EQ(xsscanf(u"1234", u"%2d%d", &a, &b), 2);
    EXPECT_EQ(a * 100 + b, 1234);
    EXPECT_EQ(xsscanf(u"5%", u"%d%%", &a), 1);
    // A literal that differs gives 0, while input that ends before the first conversion gives -1,
    // even if the literal itself has matched.
    EXPECT_EQ(xsscanf(u"b5", u"a%d", &a), 0);
    EXPECT_EQ(xsscanf(u"", u"a%d", &a), -1);
    EXPECT_EQ(xsscanf(u"a", u"a%d", &a), -1);
    EXPECT_EQ(xsscanf(nullptr, u"%d", &a), -1);
    EXPECT_EQ(xsscanf(u"1", nullptr), -1);

    XLONG l = 0;
    signed char sc = 0;
    // Both values lie outside their types and stop at the limits: the first is one below
    // INT32_MIN, and 300 becomes 127.
    EXPECT_EQ(xsscanf(u"-2147483649 300", u"%ld %hhd", &l, &sc), 2);
    EXPECT_EQ(l, INT32_MIN);
    EXPECT_EQ(sc, 127);
    XDWORD ul = 0;
    // The minus sign is accepted for an unsigned target and the value wraps: 0 - 1 is 0xFFFFFFFF
    // in 32 bits.
    EXPECT_EQ(xsscanf(u"-1", u"%lu", &ul), 1);  // as strtoul
    EXPECT_EQ(ul, 0xFFFFFFFFu);
    EXPECT_EQ(xsscanf(u"777", u"%o", &ul), 1);
    // Octal 777 is 7 * 64 + 7 * 8 + 7 = 511.
    EXPECT_EQ(ul, 511u);
}

}  // namespace
