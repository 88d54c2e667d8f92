// Number texts: known texts of the formatters, parser results, bounded output.
#include "streams/XNumText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Maps units of 128 and above to '?' so that a stray non-ASCII unit shows up as a mismatch instead
// of being cut down to a plausible character. The loop relies on the terminating zero of the text.
std::string U8(const XCHAR* s)
{
    std::string r;
    for (; *s != 0; ++s) r += *s < 128 ? static_cast<char>(*s) : '?';
    return r;
}

// Widens byte by byte without decoding UTF-8, so it suits ASCII texts; wider characters in the
// tests are written as u"" literals.
std::u16string W(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

TEST(NumText, StrDoublePrecKnownTexts)
{
    struct Case { double x; int p; const char* s; };
    // p counts significant digits, not decimals: 3.14159 with 4 gives 3.142. It does not shorten
    // an integer part shown in fixed notation, so 99999 with 3 keeps all five digits, while
    // 123456789 with 4 moves to exponent form and is rounded there.
    const Case aCases[] = {
        {3.14159, 4, "3.142"}, {2.5, 6, "2.5"}, {100, 6, "100"}, {1e10, 6, "1e10"},
        {0.000123, 3, "1.23e-4"}, {123456789, 4, "1.235e8"}, {99999, 3, "99999"},
        {1234.5678, 3, "1235"}, {0.001234, 3, "0.00123"}, {12.5, 2, "12"}, {9.96, 2, "10"},
        {-0.5, 2, "-0.5"},
        // zero, decimal fractions without binary noise, exact ties, clamped precision
        {0.0, 6, "0"}, {-0.0, 6, "0"}, {0.1, 6, "0.1"}, {0.3, 15, "0.3"},
        {0.125, 2, "0.12"},  // exactly half: not rounded up
        {1.35, 2, "1.4"},    // the double is slightly above 1.35
        {2.675, 3, "2.67"},  // the double is slightly below 2.675
        {3.14159, 1, "3.1"}, {3.14159, 40, "3.14159"}, {0.001, 3, "0.001"},
        {99.96, 3, "100"}, {9.9999e9, 2, "1e10"}, {1e-300, 6, "1e-300"}, {-1.5e300, 3, "-1.5e300"},
        {-std::numeric_limits<double>::infinity(), 6, "-inf"}, {std::nan(""), 6, "nan"},
        // The value's own digits, not the shortest round-trip digits padded with zeros: whole
        // integer parts in fixed notation, and subnormals that read back from one digit.
        {0x1p60, 15, "1152921504606846976"}, {0x1p62, 15, "4611686018427387904"},
        {4.9406564584124654e-324, 15, "4.94065645841247e-324"}, {4.9406564584124654e-324, 2, "4.9e-324"},
        {1e-320, 15, "9.99988867182683e-321"},
    };
    for (const Case& c : aCases) {
        XCHAR buf[40];
        strdoubleprec(buf, 40, c.x, c.p);
        EXPECT_EQ(U8(buf), c.s) << c.x << " p=" << c.p;
    }
}

TEST(NumText, StrDoubleAndStrDoubleMinKnownTexts)
{
    struct Case { double x; int W, D, M; const char* s; };
    // W is the field width, D the decimals and M the exponent digits. A nonzero M forces exponent
    // form with all D decimals; with 0 the form depends on the value. 123456789 with W 10 and D 3
    // has a one-digit exponent, so it gets max(3 - 1 - 2, 0) = 0 decimals and a field of 10 + 1 -
    // 3 = 8: four blanks and 1E+8. 0.0001 would show as 0.000 and so takes exponent form too, but
    // a true zero stays fixed.
    const Case aField[] = {
        {3.14159, 10, 3, 0, "     3.142"}, {-2.5, 8, 2, 0, "   -2.50"},
        {123456789, 10, 3, 0, "    1E+8"}, {0.0001, 10, 3, 0, "    1E-4"},
        {5, 10, 3, 2, " 5.000E+00"}, {0, 10, 3, 0, "     0.000"},
        {1e300, 10, 3, 0, "    1E+300"}, {5, 10, 3, 3, "5.000E+000"},
        {std::numeric_limits<double>::infinity(), 10, 3, 0, "       INF"},
        {std::nan(""), 6, 1, 0, "   nan"},
        // Exponent form with a precision other than 3: max(D - m - 2, 0) decimals, the field
        // width W + m - 3 plus 3 - m, then 3 - m exponent zeros removed.
        {123456789, 12, 6, 0, "  1.235E+8"}, {1e-9, 12, 8, 0, "1.00000E-9"},
        {-123456789, 12, 7, 0, "-1.2346E+8"}, {1e15, 12, 2, 0, "      1E+15"},
    };
    for (const Case& c : aField) {
        XCHAR buf[64];
        strdouble(buf, 64, c.x, c.W, c.D, c.M);
        EXPECT_EQ(U8(buf), c.s) << c.x << " W=" << c.W << " D=" << c.D << " M=" << c.M;
    }
    XCHAR b[64];  // W - D - g above the table: limited to 10^24
    // The two-digit exponent makes the field 30 + 2 - 3 = 29 wide, which is 24 blanks and the five
    // characters of 1E+30.
    EXPECT_EQ(U8(strdouble(b, 64, 1e30, 30, 0, 0)), std::string(24, ' ') + "1E+30");
    EXPECT_EQ(U8(strdouble(b, 64, 2.5, 0, 2, 0)), "2E+");  // below the table: 10^0
    // W is a filler here and is not passed on. The decimals follow the same rule as in the field
    // version: 2.5e-7 with D 6 keeps 6 - 1 - 2 = 3 of them, giving 2.500E-7.
    const Case aMin[] = {
        {3.14159, 0, 3, 0, "3.142"}, {1e20, 0, 3, 0, "1E+20"}, {0.0001, 0, 3, 0, "1E-4"},
        {5, 0, 3, 2, "5.000E+00"}, {0, 0, 2, 0, "0.00"}, {-12345.678, 0, 1, 0, "-12345.7"},
        {1e20, 0, 6, 0, "1.00E+20"}, {1e-9, 0, 8, 0, "1.00000E-9"}, {2.5e-7, 0, 6, 0, "2.500E-7"},
    };
    for (const Case& c : aMin) {
        XCHAR buf[64];
        strdoublemin(buf, 64, c.x, c.D, c.M);
        EXPECT_EQ(U8(buf), c.s) << c.x << " D=" << c.D << " M=" << c.M;
    }
}

TEST(NumText, IntegerTexts)
{
    XCHAR b[64];
    // A positive width aligns right and a negative one aligns left; a width shorter than the text
    // does not cut it. The minimum values matter because their magnitude has no positive
    // counterpart in the same signed type.
    EXPECT_EQ(U8(strlong(b, 64, -5, 4)), "  -5");
    EXPECT_EQ(U8(strlong(b, 64, -5, -4)), "-5  ");
    EXPECT_EQ(U8(strlong(b, 64, INT32_MIN, 0)), "-2147483648");
    EXPECT_EQ(U8(strulong(b, 64, 4294967295u, 12)), "  4294967295");
    EXPECT_EQ(U8(strlarge(b, 64, INT64_MIN, 0)), "-9223372036854775808");
    EXPECT_EQ(U8(strularge(b, 64, UINT64_MAX, 0)), "18446744073709551615");
    // For hex and binary the width is a minimum digit count filled with zeros, not blanks. With
    // width 0 leading zeros are dropped, which leaves no digit at all for a binary zero.
    EXPECT_EQ(U8(strhex(b, 64, 255, 4)), "00FF");
    EXPECT_EQ(U8(strhex(b, 64, 0xDEADBEEF, 0)), "DEADBEEF");
    EXPECT_EQ(U8(strbin(b, 64, 5, 8)), "00000101");
    EXPECT_EQ(U8(strbin(b, 64, 5, 0)), "101");
    EXPECT_EQ(U8(strbin(b, 64, 0, 0)), "");
    EXPECT_EQ(U8(strbin(b, 64, 1, 40)), std::string(31, '0') + "1");  // width limited to 32
}

// Every formatter stays inside its size, whatever width and precision it is given.
TEST(NumText, FormattersHonourTheBufferSize)
{
    const XCHAR kCanary = 0x7E7E;
    // Size 0 must leave the buffer untouched and size 1 has room for the terminator alone. The
    // vector has 48 units, so even size 40 leaves eight guard units behind it.
    for (XLONG nSize : {0, 1, 2, 8, 40}) {
        std::vector<XCHAR> v(48, kCanary);
        XCHAR* b = v.data();
        // ASSERT leaves the lambda, not the test, so the remaining formatters still run. The guard
        // units are not refilled between calls, so after an overrun later checks may fail as well;
        // the first name reported is the one to look at.
        auto check = [&](const char* sWhat) {
            for (size_t i = static_cast<size_t>(nSize); i < v.size(); ++i)
                ASSERT_EQ(v[i], kCanary) << sWhat << " size " << nSize << " at " << i;
            if (nSize > 0) {
                ASSERT_EQ(std::char_traits<char16_t>::length(b) + 1 <= static_cast<size_t>(nSize), true)
                    << sWhat;
            }
        };
        // The widths and precisions below include the limits of a signed 16-bit number, where
        // negating or adding to them could overflow a short.
        strdoubleprec(b, nSize, -1.2345678901234e-300, 15); check("strdoubleprec");
        strdouble(b, nSize, 1.7976931348623157e308, 32767, 32767, 0); check("strdouble");
        strdouble(b, nSize, -1e-300, -32768, 32767, 32767); check("strdouble M");
        strdouble(b, nSize, 3.5, 32767, -5, -32768); check("strdouble neg");
        strdoublemin(b, nSize, -1.7976931348623157e308, 32767, 0); check("strdoublemin");
        strdoublemin(b, nSize, 1e-5, 30, 32767); check("strdoublemin M");
        strlong(b, nSize, INT32_MIN, 32767); check("strlong");
        strlong(b, nSize, 1, -32768); check("strlong left");
        strulong(b, nSize, 1, 32767); check("strulong");
        strlarge(b, nSize, INT64_MIN, 32767); check("strlarge");
        strularge(b, nSize, UINT64_MAX, 32767); check("strularge");
        strhex(b, nSize, 0xFFFFFFFF, 32767); check("strhex");
        strbin(b, nSize, 0xFFFFFFFF, 32767); check("strbin");
        // strlist rejects size 0 with -1, so it is left out for that size. The mask sets every
        // second bit, which gives 16 single numbers and no ranges: 27 digits and 15 commas make 42
        // characters, too many even for size 40.
        if (nSize > 0) {
            strlist(b, nSize, 0x55555555, nullptr);
            check("strlist");
        }
    }
    XCHAR b[4];
    strlong(b, 4, 123456, 0);
    EXPECT_EQ(U8(b), "123");  // cut, terminated
}

TEST(NumText, NumbersIgnoreTheLocale)
{
    const char* aLoc[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
    const char* sOld = std::setlocale(LC_ALL, nullptr);
    // Copied because later setlocale calls may overwrite the string that the query returned.
    std::string sKeep = sOld ? sOld : "C";
    // A locale that is not installed makes setlocale return null and leave the current one in
    // place, so the last name that succeeds stays active.
    for (const char* l : aLoc) std::setlocale(LC_ALL, l);
    XCHAR b[40];
    EXPECT_EQ(U8(strdoublemin(b, 40, 2.5, 2, 0)), "2.50");
    double d = 0;
    EXPECT_EQ(valdouble(&d, u"2.5", 0, 10), 0);
    EXPECT_EQ(d, 2.5);
    // The locale belongs to the whole process and would leak into other tests. The checks above
    // are EXPECT, not ASSERT, so a failure still reaches this line.
    std::setlocale(LC_ALL, sKeep.c_str());
}

TEST(NumText, StrList)
{
    struct Case { XDWORD m; const XCHAR* spec; const char* s; };
    // Bit n stands for the number n + 1. A run of two is listed singly and a range starts at
    // three: 0x17 has bits 0, 1, 2 and 4, hence 1..3 and 5. The first spec character separates the
    // entries and the rest is the range text.
    const Case aCases[] = {
        {0x80000001, nullptr, "1,32"}, {0x3, nullptr, "1,2"}, {0x7, nullptr, "1..3"},
        {0x17, u";-", "1-3;5"}, {0, nullptr, ""}, {0xFFFFFFFF, nullptr, "1..32"},
        {0xC0000000, nullptr, "31,32"}, {0xE0000000, nullptr, "30..32"},
        {0x17, u";", "1..3;5"},  // no range text: the default
    };
    for (const Case& c : aCases) {
        XCHAR b[128];
        EXPECT_EQ(strlist(b, 128, c.m, c.spec), 0);
        EXPECT_EQ(U8(b), c.s) << std::hex << c.m;
    }
    XCHAR b[8];
    // 0x15 is 1,3,5 and needs six units with its terminator. Four units hold the entries that fit
    // whole, and -2 reports the cut.
    EXPECT_EQ(strlist(b, 4, 0x15, nullptr), -2);
    EXPECT_EQ(U8(b), "1,3");
    EXPECT_EQ(strlist(nullptr, 8, 1, nullptr), -1);
    EXPECT_EQ(strlist(b, 0, 1, nullptr), -1);
    // Six characters of range text are refused; the round trip test below uses five, which are
    // accepted.
    EXPECT_EQ(strlist(b, 8, 1, u",......"), -1);
}

TEST(NumText, ValList)
{
    struct Case { const char* s; XSHORT nHigh; const XCHAR* spec; XSHORT nRes; XDWORD m; };
    // Result 1 means an empty selection, -2 a missing number, -3 a repeated number or unexpected
    // text after one, and -4 a number outside 1 to nHigh or a descending range. Prefixes work as
    // in C: 010 is octal 8 and sets bit 7, or 0x80.
    const Case aCases[] = {
        {"1..3,5", 8, nullptr, 0, 0x17}, {"3..1", 8, nullptr, -4, 0}, {"1,1", 8, nullptr, -3, 0},
        {"9", 8, nullptr, -4, 0}, {"", 8, nullptr, 1, 0}, {"0", 8, nullptr, 1, 0},
        {"abc", 8, nullptr, 1, 0}, {"abc,1", 8, nullptr, -2, 0}, {"1,", 8, nullptr, -2, 0},
        {"1 x", 8, nullptr, -3, 0}, {"0x3", 8, nullptr, 0, 0x4}, {"010", 8, nullptr, 0, 0x80},
        {"1..2..3", 8, nullptr, -3, 0}, {" 2 .. 4 ", 8, nullptr, 0, 0xE},
        {"1..3,2", 8, nullptr, -3, 0}, {"1;4-5", 8, u";-", 0, 0x19}, {"32", 32, nullptr, 0, 0x80000000},
        {"1..32", 32, nullptr, 0, 0xFFFFFFFF}, {"1..", 8, nullptr, -2, 0}, {"-1", 8, nullptr, -4, 0},
    };
    for (const Case& c : aCases) {
        // Starts nonzero so that an expected mask of 0 proves the parser stored it. For negative
        // results the mask is not checked.
        XDWORD m = 0xDEAD;
        std::u16string s = W(c.s);
        XSHORT r = vallist(&m, s.c_str(), c.nHigh, c.spec);
        EXPECT_EQ(r, c.nRes) << c.s;
        if (r == 0 || r == 1) {
            EXPECT_EQ(m, c.m) << c.s;
        }
    }
    XDWORD m;
    EXPECT_EQ(vallist(&m, nullptr, 8, nullptr), -1);
    EXPECT_EQ(vallist(nullptr, u"1", 8, nullptr), -1);
    EXPECT_EQ(vallist(&m, u"1", 33, nullptr), -1);
    EXPECT_EQ(vallist(&m, u"1", 0, nullptr), -1);
    EXPECT_EQ(vallist(&m, u"1", 8, u",123456"), -1);
}

TEST(NumText, ListRoundTripOfRandomMasks)
{
    // The standard fixes the output sequence of mt19937, so a given seed yields the same masks on
    // each platform and a failure can be repeated.
    const unsigned nSeed = 20240611u;
    std::mt19937 rng(nSeed);
    // The last spec separates entries with a blank, although the parser also accepts blanks around
    // numbers, so it has to tell the two uses apart.
    const XCHAR* aSpecs[] = {nullptr, u";-", u" ~~~~~"};
    for (int i = 0; i < 10000; ++i) {
        XDWORD m = rng();
        if (i % 3 == 1) m &= rng();  // sparser masks
        if (i % 3 == 2) m |= rng();  // longer runs
        const XCHAR* spec = aSpecs[i % 3];
        XCHAR b[160];
        ASSERT_EQ(strlist(b, 160, m, spec), 0) << "seed " << nSeed;
        XDWORD r = 0;
        XSHORT nRes = vallist(&r, b, 32, spec);
        // An empty mask is written as an empty text, which vallist reports as 1 instead of 0.
        if (m == 0) {
            EXPECT_EQ(nRes, 1);
        } else {
            ASSERT_EQ(nRes, 0) << U8(b) << " seed " << nSeed;
            ASSERT_EQ(r, m) << U8(b) << " seed " << nSeed;
        }
    }
}

TEST(NumText, ValDouble)
{
    const double kInf = std::numeric_limits<double>::infinity();
    struct Case { const char* s; double dMin, dMax; XSHORT nRes; double v; };
    // Leading blanks are allowed, trailing ones are not. An empty text counts as 0, but a lone
    // blank is malformed. Overflow yields an infinity, reported as out of range against finite
    // limits, and underflow yields 0.0; the exponent -99999999999 would not fit a 32-bit counter.
    const Case aCases[] = {
        {"12.5", -1e9, 1e9, 0, 12.5}, {"", -1, 1, 0, 0.0}, {" 1e3", 0, 1e9, 0, 1000},
        {"-2.5", 0, 10, -1, -2.5}, {"25", 0, 10, 1, 25}, {".5", 0, 1, 0, 0.5}, {"5.", 0, 10, 0, 5},
        {"+5", 0, 10, 0, 5}, {"1E-2", 0, 1, 0, 0.01},
        {"1e999", -DBL_MAX, DBL_MAX, 1, kInf}, {"-1e999", -DBL_MAX, DBL_MAX, -1, -kInf},
        {"1e-999", -1, 1, 0, 0.0}, {"0.1e-99999999999", -1, 1, 0, 0.0},
        {"1e3 ", 0, 1e9, -2, 0}, {"abc", 0, 1, -2, 0}, {"1,5", 0, 9, -2, 0}, {"inf", 0, 1, -2, 0},
        {"nan", 0, 1, -2, 0}, {"0x10", 0, 99, -2, 0}, {"--5", -9, 9, -2, 0}, {" ", 0, 1, -2, 0},
        {"1e", 0, 9, -2, 0}, {".", 0, 9, -2, 0},
    };
    for (const Case& c : aCases) {
        double d = -7.0;
        std::u16string s = W(c.s);
        XSHORT r = valdouble(&d, s.c_str(), c.dMin, c.dMax);
        EXPECT_EQ(r, c.nRes) << '"' << c.s << '"';
        // An out-of-range value is still stored, as with 25 against a maximum of 10; only a
        // malformed text, -2, must leave the preset -7.0 alone.
        EXPECT_EQ(d, r == -2 ? -7.0 : c.v) << '"' << c.s << '"';
    }
    double d;
    EXPECT_EQ(valdouble(&d, nullptr, 0, 1), -2);
    EXPECT_EQ(valdouble(nullptr, u"1", 0, 1), -2);
    EXPECT_EQ(valdouble(&d, u"1\u00e9", 0, 1), -2);
}

TEST(NumText, IntegerParsers)
{
    XLONG l = -99;
    // A colon may end the number, while a letter or a trailing blank makes the text malformed.
    EXPECT_EQ(vallong(&l, u"12:name", 0, 100), 0);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(vallong(&l, u"12a", 0, 100), -2);
    EXPECT_EQ(vallong(&l, u"", -5, 5), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(vallong(&l, u" -7", -10, 10), 0);
    EXPECT_EQ(l, -7);
    EXPECT_EQ(vallong(&l, u"5", 6, 10), -1);
    EXPECT_EQ(l, 5);
    EXPECT_EQ(vallong(&l, u"12 ", 0, 100), -2);
    // Too many digits saturate at the type's limit and are reported by direction, 1 above or -1
    // below, instead of as malformed.
    EXPECT_EQ(vallong(&l, u"99999999999", INT32_MIN, INT32_MAX), 1);
    EXPECT_EQ(l, INT32_MAX);
    EXPECT_EQ(vallong(&l, u"-99999999999999999999999", INT32_MIN, INT32_MAX), -1);
    EXPECT_EQ(l, INT32_MIN);
    EXPECT_EQ(vallong(&l, u"-2147483648", INT32_MIN, INT32_MAX), 0);
    EXPECT_EQ(l, INT32_MIN);

    XDWORD dw = 0;
    EXPECT_EQ(valulong(&dw, u"4294967295", 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(dw, 0xFFFFFFFFu);
    EXPECT_EQ(valulong(&dw, u"4294967296", 0, 0xFFFFFFFF), 1);
    // For an unsigned target a minus sign is a malformed text, not a value below the minimum.
    EXPECT_EQ(valulong(&dw, u"-1", 0, 0xFFFFFFFF), -2);

    XLARGE ll = 0;
    EXPECT_EQ(vallarge(&ll, u" 12", 0, 100), 0);
    EXPECT_EQ(ll, 12);
    EXPECT_EQ(vallarge(&ll, u"12 ", 0, 100), -2);
    // Unlike vallong, which reads an empty text as 0, vallarge rejects it.
    EXPECT_EQ(vallarge(&ll, u"", 0, 100), -2);
    EXPECT_EQ(vallarge(&ll, u"9223372036854775807", INT64_MIN, INT64_MAX), 0);
    EXPECT_EQ(ll, INT64_MAX);
    EXPECT_EQ(vallarge(&ll, u"9223372036854775808", INT64_MIN, INT64_MAX), 1);
    EXPECT_EQ(ll, INT64_MAX);
    EXPECT_EQ(vallarge(&ll, u"-9223372036854775808", INT64_MIN, INT64_MAX), 0);
    EXPECT_EQ(ll, INT64_MIN);
    EXPECT_EQ(vallarge(&ll, u"-9223372036854775809", INT64_MIN, INT64_MAX), -1);

    uint64_t ull = 0;
    EXPECT_EQ(valularge(&ull, u"18446744073709551615", 0, UINT64_MAX), 0);
    EXPECT_EQ(ull, UINT64_MAX);
    EXPECT_EQ(valularge(&ull, u"18446744073709551616", 0, UINT64_MAX), 1);

    EXPECT_EQ(valhex(&l, u"FF", 0, 1000), 0);
    EXPECT_EQ(l, 255);
    EXPECT_EQ(valhex(&l, u" 0x1f", 0, 1000), 0);
    EXPECT_EQ(l, 31);
    // The 32 bits are taken as a signed number before the range check, so FFFFFFFF is -1 and lies
    // within -10 to 10. valuhex reads the same digits as 4294967295, stores that and reports 1.
    EXPECT_EQ(valhex(&l, u"FFFFFFFF", -10, 10), 0);
    EXPECT_EQ(l, -1);
    EXPECT_EQ(valuhex(&dw, u"FFFFFFFF", 0, 10), 1);
    EXPECT_EQ(dw, 0xFFFFFFFFu);
    // This value needs 33 bits; hex input that does not fit is malformed rather than saturated as
    // in vallong.
    EXPECT_EQ(valhex(&l, u"100000000", INT32_MIN, INT32_MAX), -2);
    EXPECT_EQ(valhex(&l, u"G", INT32_MIN, INT32_MAX), -2);
    EXPECT_EQ(valhex(&l, u"FF ", INT32_MIN, INT32_MAX), -2);

    EXPECT_EQ(valbin(&dw, u"101", 0, 10), 0);
    EXPECT_EQ(dw, 5u);
    EXPECT_EQ(valbin(&dw, u"102", 0, 10), -2);
    EXPECT_EQ(valbin(&dw, std::u16string(33, u'1').c_str(), 0, 0xFFFFFFFF), -2);
    EXPECT_EQ(valbin(&dw, std::u16string(32, u'1').c_str(), 0, 0xFFFFFFFF), 0);
    EXPECT_EQ(dw, 0xFFFFFFFFu);
    // Leading zeros do not count towards the 32 digits: 42 digits are accepted here because just
    // the last two are significant. Tab, carriage return and line feed are skipped like a blank.
    EXPECT_EQ(valbin(&dw, (std::u16string(u"\t\r\n ") + std::u16string(40, u'0') + u"11").c_str(), 0, 9), 0);
    EXPECT_EQ(dw, 3u);
}

}  // namespace
