// Any-values: layout, sizes and ranges, the conversion matrix, strings, comparison, quality.
#include "streams/XAnyVar.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/XStrings.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^63 is one above the largest XLARGE and exact as a double, whereas 9223372036854775807 would
// round up to it.
const double kTwo63 = 9223372036854775808.0;

// Builds an any-value by hand: the type goes into the top four bits of avi and the quality into
// the low byte, so a Time with quality 0xC0 gets 0x90C0. Zeroing the rest gives a String a null
// buffer and capacity 0, so a first assignment never meets a stray pointer.
_XAV Make(XSHORT nType, XBYTE q = 0xC0)
{
    _XAV v;
    std::memset(&v, 0, sizeof v);
    v.avi = static_cast<XWORD>(XAviOfType(nType) | q);
    return v;
}

TEST(AnyVar, LayoutIsTwelveBytes)
{
    EXPECT_EQ(sizeof(_XAV), 12u);
    EXPECT_EQ(offsetof(_XAV, avi), 0u);
    EXPECT_EQ(offsetof(_XAV, cap), 2u);
    EXPECT_EQ(offsetof(_XAV, av), 4u);
    // Alignment 4 is what keeps the size at 12: an 8-byte alignment would move the payload to
    // offset 8 and make the whole 16 bytes.
    EXPECT_EQ(alignof(_XAV), 4u);
    // Element type 15 arrays hold whole any-values back to back.
    _XAV a[2];
    EXPECT_EQ(reinterpret_cast<char*>(&a[1]) - reinterpret_cast<char*>(&a[0]), 12);
}

TEST(AnyVar, SizesAndRanges)
{
    //                      0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15
    const XSHORT aSize[] = {0, 1, 1, 2, 4, 2, 4, 4, 8, 8, 8, 2, 0, 0, 0, 0};
    for (XSHORT t = 0; t < 16; ++t) {
        EXPECT_EQ(SizeOfAnyVar(t), aSize[t]) << t;
        // A streamed value is its two-byte type word plus its own bytes; type 1 is the exception
        // and takes two bytes in all.
        EXPECT_EQ(StreamSizeOfAnyVarFromType(t), t == 1 ? 2 : aSize[t] + 2) << t;
    }
    EXPECT_EQ(SizeOfAnyVar(-1), 0);
    EXPECT_EQ(SizeOfAnyVar(16), 0);

    _XAV s = Make(XAV_STRING);
    EXPECT_EQ(StreamSizeOfAnyVar(&s), 4);  // type word + count -1
    XCHAR sText[] = u"abc";
    XAVSetStringRaw(&s, sText, 4);
    // Two bytes of type word, two of count and six for three UTF-16 units; the terminator takes no
    // space in the stream.
    EXPECT_EQ(StreamSizeOfAnyVar(&s), 10);
    _XAV d = Make(XAV_DOUBLE);
    EXPECT_EQ(StreamSizeOfAnyVar(&d), 10);
    // An empty and a null text both take just the two-byte count.
    EXPECT_EQ(ShortStringStreamSize(u""), 2);
    EXPECT_EQ(ShortStringStreamSize(nullptr), 2);

    struct Range { XSHORT t; bool b; double lo, hi; };
    // The bounds are reported as doubles, so the upper bound of type 10 is 2^63 itself and not the
    // largest 64-bit integer, which a double cannot hold.
    const Range aRanges[] = {
        {0, false, 0, 0}, {1, true, 0, 1}, {2, true, 0, 255}, {3, true, -32768, 32767},
        {4, true, -2147483648.0, 2147483647.0}, {5, true, 0, 65535}, {6, true, 0, 4294967295.0},
        {7, true, -FLT_MAX, FLT_MAX}, {8, true, -DBL_MAX, DBL_MAX}, {9, true, -DBL_MAX, DBL_MAX},
        {10, true, -kTwo63, kTwo63}, {11, true, -32768, 32767}, {12, false, 0, 0},
        {13, false, 0, 0}, {14, false, 0, 0}, {15, false, 0, 0}, {-1, false, 0, 0},
    };
    for (const Range& r : aRanges) {
        // The preset 7 shows whether the outputs are written: for a type without a range both must
        // still be 7 afterwards.
        double lo = 7, hi = 7;
        EXPECT_EQ(GetTypeRange(r.t, &lo, &hi), r.b) << r.t;
        EXPECT_EQ(lo, r.b ? r.lo : 7) << r.t;
        EXPECT_EQ(hi, r.b ? r.hi : 7) << r.t;
    }
}

// ---- the conversion matrix --------------------------------------------------------------

// A source value: its type and the value as long double (exact for every source).
struct Source {
    XSHORT nType;
    // This needs a long double with at least 63 bits of precision, because 9223372036854775807 is
    // among the sources and must not round to 2^63.
    long double v;
};

// Puts the source value straight into the payload, without any conversion function, so that
// AnyVar2AnyVar is tested on its own. The quality 0x56 differs from that of the matrix
// destinations (0x0C), which makes the copying of the quality visible.
_XAV SourceAV(const Source& s)
{
    _XAV a = Make(s.nType, 0x56);
    switch (s.nType) {
    case XAV_BOOL: a.av.xBool = static_cast<XBOOL>(s.v); break;
    case XAV_BYTE: a.av.xByte = static_cast<XBYTE>(s.v); break;
    case XAV_SHORT: a.av.xShort = static_cast<XSHORT>(s.v); break;
    case XAV_ERROR: a.av.xError = static_cast<XERROR>(s.v); break;
    case XAV_LONG: a.av.xLong = static_cast<XLONG>(s.v); break;
    case XAV_WORD: a.av.xWord = static_cast<XWORD>(s.v); break;
    case XAV_DWORD: a.av.xDWord = static_cast<XDWORD>(s.v); break;
    case XAV_LARGE: a.av.xLarge = static_cast<XLARGE>(s.v); break;
    case XAV_FLOAT: a.av.xFloat = static_cast<float>(s.v); break;
    case XAV_DOUBLE: a.av.xDouble = static_cast<double>(s.v); break;
    case XAV_TIME: a.av.xTime = static_cast<double>(s.v); break;
    }
    return a;
}

// Picks the conversion function by source type. The closing -1 is a result that Oracle does not
// give for any destination, so a source type without a case here would fail the matrix.
XRESULT ConvertDirect(_XAV* pDst, const Source& s)
{
    switch (s.nType) {
    case XAV_BOOL: return XBool2AnyVar(pDst, static_cast<XBOOL>(s.v));
    case XAV_BYTE: return XByte2AnyVar(pDst, static_cast<XBYTE>(s.v));
    case XAV_SHORT: return XShort2AnyVar(pDst, static_cast<XSHORT>(s.v));
    case XAV_ERROR: return XError2AnyVar(pDst, static_cast<XERROR>(s.v));
    case XAV_LONG: return XLong2AnyVar(pDst, static_cast<XLONG>(s.v));
    case XAV_WORD: return XWord2AnyVar(pDst, static_cast<XWORD>(s.v));
    case XAV_DWORD: return XDWord2AnyVar(pDst, static_cast<XDWORD>(s.v));
    case XAV_LARGE: return XLarge2AnyVar(pDst, static_cast<XLARGE>(s.v));
    case XAV_FLOAT: return XFloat2AnyVar(pDst, static_cast<float>(s.v));
    case XAV_DOUBLE: return XDouble2AnyVar(pDst, static_cast<double>(s.v));
    case XAV_TIME: return XTime2AnyVar(pDst, static_cast<double>(s.v));
    }
    return -1;
}

// Expected result of storing a source into a destination type: the rules written out
// independently in long double arithmetic.
struct Expect {
    // 0 stored, -6 limited to the maximum, -7 limited to the minimum, -103 not a number.
    XRESULT nRes;
    long double v;  // value expected in the destination (ignored for unchanged types)
    bool bUnchanged;
};

// Works out result and value from the source alone and calls none of the functions under test, so
// that a mistake there cannot hide here. A change to a conversion rule has to be made in both
// places.
Expect Oracle(const Source& s, XSHORT nDst)
{
    const bool bFloating = s.nType == XAV_FLOAT || s.nType == XAV_DOUBLE || s.nType == XAV_TIME;
    const long double v = s.v;
    // The limits are compared before the fraction is dropped: 255.5 into a Byte gives -6 and 255,
    // although it would truncate to 255, and -0.5 gives -7 and 0. NaN is tested first because both
    // comparisons are false for it and it would otherwise pass as in range.
    auto limited = [&](long double lo, long double hi) -> Expect {
        if (std::isnan(v)) return {-103, 0, false};
        if (v > hi) return {-6, hi, false};
        if (v < lo) return {-7, lo, false};
        return {0, std::trunc(v), false};
    };
    switch (nDst) {
    // NaN compares unequal to 0 and therefore becomes 1 with result 0; -0.0 equals 0 and becomes
    // 0.
    case XAV_BOOL: return {0, (v != 0) ? 1.0L : 0.0L, false};
    case XAV_BYTE: return limited(0, 255);
    case XAV_SHORT:
    case XAV_ERROR: return limited(-32768, 32767);
    case XAV_LONG: return limited(-2147483648.0L, 2147483647.0L);
    case XAV_WORD: return limited(0, 65535);
    case XAV_DWORD: return limited(0, 4294967295.0L);
    case XAV_LARGE:
        // The integer sources all lie within the 64-bit range, so they pass unchanged and only
        // floating sources need the checks below.
        if (!bFloating) return {0, v, false};
        if (std::isnan(v)) return {-103, 0, false};
        // The upper check includes 2^63, since that is already one too large; -2^63 on the other
        // side is a valid value and is stored exactly. Anything lower is limited to
        // -9223372036854775807, not to the smallest number.
        if (v >= 9223372036854775808.0L) return {-6, 9223372036854775807.0L, false};
        if (v < -9223372036854775808.0L) return {-7, -9223372036854775807.0L, false};
        return {0, std::trunc(v), false};
    case XAV_FLOAT:
        // Just Double and Time can exceed the Float range. An infinity from a Float source is kept
        // as it is, and NaN fails both comparisons and is stored with result 0.
        if (s.nType == XAV_DOUBLE || s.nType == XAV_TIME) {
            if (v > FLT_MAX) return {-6, FLT_MAX, false};
            if (v < -FLT_MAX) return {-7, -FLT_MAX, false};
        }
        // Loss of precision is not an error: 16777217 becomes 16777216 with result 0.
        return {0, static_cast<float>(v), false};
    case XAV_DOUBLE:
    case XAV_TIME: return {0, static_cast<double>(v), false};
    // Empty, String, Reference and types 14 and 15 accept the call with result 0 but must keep
    // their payload.
    default: return {0, 0, true};
    }
}

// Widens the payload to long double so that one comparison serves all numeric types. Other types
// read as 0; the matrix compares their raw bytes instead.
long double Stored(const _XAV& a)
{
    switch (XAVType(&a)) {
    case XAV_BOOL: return a.av.xBool;
    case XAV_BYTE: return a.av.xByte;
    case XAV_SHORT: return a.av.xShort;
    case XAV_ERROR: return a.av.xError;
    case XAV_LONG: return a.av.xLong;
    case XAV_WORD: return a.av.xWord;
    case XAV_DWORD: return a.av.xDWord;
    case XAV_LARGE: return a.av.xLarge;
    case XAV_FLOAT: return a.av.xFloat;
    case XAV_DOUBLE: return a.av.xDouble;
    case XAV_TIME: return a.av.xTime;
    }
    return 0;
}

// The values lie on and just beside the destination limits, such as 255 and 256 or -32768 and
// -32769. Two more mark where precision ends: 16777217 is the first whole number a Float cannot
// hold, and 9007199254740993 the first for a Double.
std::vector<Source> MatrixSources()
{
    std::vector<Source> v;
    auto add = [&](XSHORT t, std::initializer_list<long double> l) {
        for (long double x : l) v.push_back({t, x});
    };
    add(XAV_BOOL, {0, 1});
    add(XAV_BYTE, {0, 1, 127, 128, 255});
    add(XAV_SHORT, {-32768, -256, -1, 0, 1, 255, 256, 32767});
    add(XAV_ERROR, {-32768, -213, 0, 32767});
    add(XAV_LONG, {-2147483648.0L, -32769, -32768, -1, 0, 255, 256, 32767, 32768, 65535, 65536,
                   16777217, 2147483647.0L});
    add(XAV_WORD, {0, 255, 256, 32767, 32768, 65535});
    add(XAV_DWORD, {0, 65536, 2147483647.0L, 2147483648.0L, 4294967295.0L});
    add(XAV_LARGE, {-9223372036854775808.0L, -2147483649.0L, -1, 0, 4294967295.0L, 4294967296.0L,
                    9007199254740993.0L, 9223372036854775807.0L});
    const std::initializer_list<long double> aFloating = {
        kNaN, kInf, -kInf, 0.0, -0.0, 0.5, -0.5, -2.7, 1.5, 255.0, 255.5, 256.0, -1.0, 32767.9,
        32768.0, -32768.5, -32769.0, 65535.0, 65536.0, 2147483647.5L, 2147483648.0L,
        -2147483648.0L, -2147483649.0L, 4294967295.0L, 4294967296.0L, kTwo63, -kTwo63,
        -kTwo63 * 2, static_cast<long double>(FLT_MAX), 1e300, -1e300, DBL_MAX, -DBL_MAX, 1e-300};
    add(XAV_DOUBLE, aFloating);
    add(XAV_TIME, aFloating);
    // Finite values above FLT_MAX, such as 1e300, are left out because converting them to float is
    // undefined in C++. Infinities and NaN convert properly and stay in.
    for (long double x : aFloating) {
        // Float sources: the float nearest each value that a float can hold.
        if (std::isnan(x) || std::isinf(x) || std::fabs(x) <= FLT_MAX)
            v.push_back({XAV_FLOAT, static_cast<float>(x)});
    }
    return v;
}

// Stores each source into all 16 destination types along two paths, the function for the source
// type and AnyVar2AnyVar, and holds both to the same expectation.
TEST(AnyVar, ConversionMatrix)
{
    int nChecked = 0;
    for (const Source& s : MatrixSources()) {
        for (XSHORT nDst = 0; nDst < 16; ++nDst) {
            const Expect e = Oracle(s, nDst);
            for (int nPath = 0; nPath < 2; ++nPath) {
                _XAV d = Make(nDst, 0x0C);
                // The two extra flags are set so that a conversion that rewrites the whole avi
                // word would show.
                d.avi |= XAVI_HELD | XAVI_TEST_FLAG;
                // The pattern makes a missing write visible. For a String or Reference destination
                // it is also an invalid pointer, so a numeric conversion must neither follow nor
                // free it.
                std::memset(&d.av, 0xA5, sizeof d.av);
                _XAV before = d;
                XRESULT r;
                if (nPath == 0) {
                    r = ConvertDirect(&d, s);
                } else {
                    _XAV src = SourceAV(s);
                    r = AnyVar2AnyVar(&d, &src);
                    // Quality from the source, type and flags kept.
                    EXPECT_EQ(d.avi, static_cast<XWORD>((before.avi & 0xFF00) | 0x56));
                }
                std::string sWhat = "src type " + std::to_string(s.nType) + " value " +
                                    std::to_string(static_cast<double>(s.v)) + " -> dst type " +
                                    std::to_string(nDst) + (nPath ? " (AnyVar2AnyVar)" : "");
                ASSERT_EQ(r, e.nRes) << sWhat;
                if (e.bUnchanged) {
                    EXPECT_EQ(std::memcmp(&d.av, &before.av, sizeof d.av), 0) << sWhat;
                } else {
                    long double got = Stored(d);
                    // NaN never equals itself, so an expected NaN needs its own test.
                    EXPECT_TRUE(got == e.v || (std::isnan(got) && std::isnan(e.v)))
                        << sWhat << ": got " << static_cast<double>(got) << " expected "
                        << static_cast<double>(e.v);
                }
                ++nChecked;
            }
        }
    }
    // Notices a source list that has shrunk by accident: each source adds 16 * 2 = 32 checks, so
    // at least 63 sources are needed to pass.
    EXPECT_GT(nChecked, 2000);
}

// The listed cases, one row each.
TEST(AnyVar, KnownConversions)
{
    _XAV a = Make(XAV_BYTE);
    EXPECT_EQ(XLong2AnyVar(&a, 300), -6);
    EXPECT_EQ(XAVGetByte(&a), 255);
    a = Make(XAV_WORD);
    EXPECT_EQ(XLong2AnyVar(&a, -5), -7);
    EXPECT_EQ(XAVGetWord(&a), 0);
    a = Make(XAV_LONG);
    EXPECT_EQ(XDouble2AnyVar(&a, 1e10), -6);
    EXPECT_EQ(XAVGetLong(&a), 2147483647);
    a = Make(XAV_SHORT);
    EXPECT_EQ(XDouble2AnyVar(&a, -2.7), 0);
    EXPECT_EQ(XAVGetShort(&a), -2);
    a = Make(XAV_TIME);
    EXPECT_EQ(XDouble2AnyVar(&a, 12.5), 0);
    EXPECT_EQ(XAVGetTime(&a), 12.5);
    _XAV t = Make(XAV_TIME, 0x40);
    EXPECT_EQ(AnyVar2AnyVar(&t, &a), 0);
    EXPECT_EQ(XAVGetTime(&t), 12.5);
    // The top digit 9 is the destination's own type Time; the low byte 0xC0 came from the source
    // and replaced 0x40.
    EXPECT_EQ(t.avi, 0x90C0);
    a = Make(XAV_DWORD);
    EXPECT_EQ(XLarge2AnyVar(&a, 5), 0);
    EXPECT_EQ(XAVGetDWord(&a), 5u);
    EXPECT_EQ(XLarge2AnyVar(&a, int64_t(1) << 32), -6);
    EXPECT_EQ(XAVGetDWord(&a), 4294967295u);
    a = Make(XAV_LONG);
    // A float cannot hold 2147483647; its neighbours are 2147483520 and 2147483648. A limit
    // rounded to float would equal this value and let it through.
    EXPECT_EQ(XFloat2AnyVar(&a, 2147483648.0f), -6);
    EXPECT_EQ(XAVGetLong(&a), 2147483647);
    a = Make(XAV_LARGE);
    EXPECT_EQ(XDouble2AnyVar(&a, -kInf), -7);
    EXPECT_EQ(XAVGetLarge(&a), -INT64_MAX);  // one above the smallest
    a = Make(XAV_LONG);
    // A value other than 0 beforehand proves that NaN really stores 0 and does not merely leave
    // the payload alone.
    a.av.xLong = 77;
    EXPECT_EQ(XDouble2AnyVar(&a, kNaN), -103);
    EXPECT_EQ(XAVGetLong(&a), 0);
    a = Make(XAV_FLOAT);
    EXPECT_EQ(XFloat2AnyVar(&a, std::numeric_limits<float>::infinity()), 0);  // exact in Float
    EXPECT_TRUE(std::isinf(XAVGetFloat(&a)));
    // The same infinity coming from a Double is limited to FLT_MAX, unlike the Float one above.
    EXPECT_EQ(XDouble2AnyVar(&a, kInf), -6);
    EXPECT_EQ(XAVGetFloat(&a), FLT_MAX);
}

// Sources without a number fall into two groups: Empty and types 14 and 15 give -101 before
// anything is touched, while a Reference into a number gives -103 after the quality has been
// copied. In both cases the destination's value stays.
TEST(AnyVar, AnyVar2AnyVarSpecialSources)
{
    _XAV d = Make(XAV_LONG, 0xC0);
    d.av.xLong = 9;
    for (XSHORT t : {XAV_EMPTY, XAV_CODE14, XAV_ANYVAR}) {
        _XAV s = Make(t, 0x12);
        EXPECT_EQ(AnyVar2AnyVar(&d, &s), -101);
        EXPECT_EQ(d.avi, 0x40C0);  // quality not copied
        EXPECT_EQ(XAVGetLong(&d), 9);
    }
    int x = 0;
    _XAV r = Make(XAV_REFERENCE, 0x40);
    r.av.xRef = &x;
    EXPECT_EQ(AnyVar2AnyVar(&d, &r), -103);
    EXPECT_EQ(XAVGetLong(&d), 9);
    EXPECT_EQ(d.avi, 0x4040);  // quality copied
    _XAV rd = Make(XAV_REFERENCE, 0);
    // Between two References the pointer itself is taken over, so both then name the same object.
    EXPECT_EQ(AnyVar2AnyVar(&rd, &r), 0);
    EXPECT_EQ(XAVGetRef(&rd), &x);
    EXPECT_EQ(rd.avi, 0xD040);
}

TEST(AnyVar, StringIntoNumbers)
{
    struct Case { const char16_t* s; XSHORT nType; XRESULT nRes; long double v; };
    // Texts are held to the limits of the destination as numbers are: "1e10" into a Long gives -6
    // and the maximum. 9007199254740993 arrives in a Large as 9007199254740992, the nearest
    // double, so text loses digits beyond 2^53.
    const Case aCases[] = {
        {u"TRUE", XAV_BOOL, 0, 1}, {u"False", XAV_BOOL, 0, 0}, {u"0.0", XAV_BOOL, 0, 0},
        {u"-3", XAV_BOOL, 0, 1}, {u"yes", XAV_BOOL, -103, 1}, {u"2.5e3", XAV_SHORT, 0, 2500},
        {u"abc", XAV_LONG, -103, 55}, {u"1e10", XAV_LONG, -6, 2147483647},
        {u"-1", XAV_DWORD, -7, 0}, {u"", XAV_LONG, 0, 0}, {u"1e39", XAV_FLOAT, -6, FLT_MAX},
        {u"12.75", XAV_DOUBLE, 0, 12.75}, {u"9007199254740993", XAV_LARGE, 0, 9007199254740992.0L},
        {u"1e999", XAV_LARGE, -6, 9223372036854775807.0L}, {u"-7.9", XAV_ERROR, 0, -7},
        {u"nan", XAV_DOUBLE, -103, 55},
    };
    for (const Case& c : aCases) {
        _XAV a = Make(c.nType);
        // The preset 55 shows what a rejected text leaves behind: "abc" keeps 55 in a Long, while
        // "yes" keeps 1 in a Bool, because 55 was stored there as 1.
        XDouble2AnyVar(&a, 55);
        EXPECT_EQ(XString2AnyVar(&a, XSTRING{c.s, 0}), c.nRes) << std::string(c.s, c.s + std::char_traits<char16_t>::length(c.s));
        EXPECT_EQ(Stored(a), c.v);
    }
    _XAV a = Make(XAV_LONG);
    // A null text is an error for a number, whereas an empty one reads as 0 and a String takes
    // null as a request to drop its text.
    EXPECT_EQ(XString2AnyVar(&a, XSTRING{nullptr, 0}), -103);
    for (XSHORT t : {XAV_EMPTY, XAV_REFERENCE, XAV_CODE14, XAV_ANYVAR}) {
        _XAV b = Make(t);
        EXPECT_EQ(XString2AnyVar(&b, XSTRING{u"1", 2}), -103) << t;
    }
}

TEST(AnyVar, StringAssignment)
{
    _XAV a = Make(XAV_STRING);
    ASSERT_EQ(XString2AnyVar(&a, XSTRING{u"0123456789", 0}), 0);
    ASSERT_NE(XAVGetString(&a), nullptr);
    // Ten characters and the terminator need 11, rounded up to a block of 16.
    EXPECT_EQ(a.cap, 16);
    XCHAR* p = a.av.xString;
    // 15 characters fit capacity 16: copied in place.
    EXPECT_EQ(XString2AnyVar(&a, XSTRING{u"0123456789abcde", 0}), 0);
    EXPECT_EQ(XAVGetString(&a), p);
    EXPECT_EQ(std::u16string(XAVGetString(&a)), u"0123456789abcde");
    // 16 characters: a new buffer of capacity 32.
    EXPECT_EQ(XString2AnyVar(&a, XSTRING{u"0123456789abcdef", 0}), 0);
    EXPECT_EQ(a.cap, 32);
    EXPECT_EQ(std::u16string(XAVGetString(&a)), u"0123456789abcdef");
    // The any-value's own text (or a part of it) may be assigned to it.
    EXPECT_EQ(XString2AnyVar(&a, XSTRING{XAVGetString(&a) + 4, 0}), 0);
    // Source and destination overlapped in one buffer, so the text must be moved in an
    // overlap-safe way, and the buffer must not be freed before it is read.
    EXPECT_EQ(std::u16string(XAVGetString(&a)), u"456789abcdef");
    std::u16string sLong(40, u'x');
    _XAV b = Make(XAV_STRING);
    XString2AnyVar(&b, XSTRING{u"tiny", 0});
    EXPECT_EQ(XString2AnyVar(&b, XSTRING{XAVGetString(&b), b.cap}), 0);
    EXPECT_EQ(std::u16string(XAVGetString(&b)), u"tiny");
    // AnyVar2AnyVar between Strings uses the same rule.
    EXPECT_EQ(AnyVar2AnyVar(&b, &a), 0);
    EXPECT_EQ(std::u16string(XAVGetString(&b)), u"456789abcdef");
    // Twelve characters and the terminator fit the 16 that "tiny" had already obtained, so the
    // capacity stays.
    EXPECT_EQ(b.cap, 16);
    // A text longer than the 16-bit capacity: the capacity is recorded as at most 0xFFFF.
    std::u16string sHuge(70000, u'h');
    EXPECT_EQ(XString2AnyVar(&b, XSTRING{sHuge.c_str(), 0}), 0);
    EXPECT_EQ(b.cap, 0xFFFF);
    EXPECT_EQ(xstrlen(XAVGetString(&b)), 70000);
    // The recorded 0xFFFF is less than the buffer really holds; the 41 characters needed here fit
    // either way.
    EXPECT_EQ(XString2AnyVar(&b, XSTRING{sLong.c_str(), 0}), 0);
    EXPECT_EQ(std::u16string(XAVGetString(&b)), sLong);
    // A null text frees the buffer.
    EXPECT_EQ(XString2AnyVar(&a, XSTRING{nullptr, 0}), 0);
    EXPECT_EQ(XAVGetString(&a), nullptr);
    EXPECT_EQ(a.cap, 0);
    // This and the last statement of the test release the texts that the two any-values still
    // hold.
    EXPECT_EQ(AssignAnyVarString(&b, nullptr), 0);
    _XAV n = Make(XAV_LONG);
    EXPECT_EQ(AssignAnyVarString(&n, u"x"), -209);
    // Numbers leave a String unchanged.
    XString2AnyVar(&a, XSTRING{u"keep", 0});
    EXPECT_EQ(XDouble2AnyVar(&a, 5.0), 0);
    EXPECT_EQ(std::u16string(XAVGetString(&a)), u"keep");
    AssignAnyVarString(&a, nullptr);
}

TEST(AnyVar, Compare)
{
    struct Case { XSHORT t; double a, b; XRESULT r; };
    // Results are 0 for equal, -2 when the first is greater and -3 when it is smaller. 200, 65535
    // and 4294967295 would turn negative if compared as signed numbers of their width. NaN equals
    // NaN and ranks above 1, which plain floating comparison would not give.
    const Case aCases[] = {
        {XAV_BYTE, 200, 100, -2}, {XAV_SHORT, -1, 1, -3}, {XAV_LONG, 5, 5, 0},
        {XAV_WORD, 65535, 1, -2}, {XAV_DWORD, 4294967295.0, 0, -2}, {XAV_FLOAT, -0.0, 0.0, 0},
        {XAV_DOUBLE, kNaN, kNaN, 0}, {XAV_DOUBLE, kNaN, 1, -2}, {XAV_DOUBLE, -kInf, 1, -3},
        {XAV_TIME, 1.5, 2.5, -3}, {XAV_LARGE, -1e18, 1e18, -3}, {XAV_ERROR, -213, -100, -3},
        {XAV_BOOL, 1, 0, -2},
    };
    for (const Case& c : aCases) {
        _XAV a = Make(c.t), b = Make(c.t);
        XDouble2AnyVar(&a, c.a);
        XDouble2AnyVar(&b, c.b);
        if (c.t == XAV_BOOL) a.av.xBool = static_cast<XBOOL>(c.a), b.av.xBool = static_cast<XBOOL>(c.b);
        if (c.t == XAV_DOUBLE || c.t == XAV_TIME) a.av.xDouble = c.a, b.av.xDouble = c.b;
        EXPECT_EQ(AnyVarCompare(&a, &b), c.r) << c.t << ": " << c.a << " vs " << c.b;
    }
    _XAV l = Make(XAV_LONG), s = Make(XAV_SHORT);
    // Both are numbers, but different types are not converted for a comparison; the result is an
    // error.
    EXPECT_EQ(AnyVarCompare(&l, &s), -209);
    for (XSHORT t : {XAV_EMPTY, XAV_REFERENCE, XAV_CODE14, XAV_ANYVAR}) {
        _XAV a = Make(t), b = Make(t);
        EXPECT_EQ(AnyVarCompare(&a, &b), -209) << t;
    }
    XCHAR s1[] = u"abc", s2[] = u"abcd", s3[] = u"abd";
    _XAV x = Make(XAV_STRING), y = Make(XAV_STRING);
    EXPECT_EQ(AnyVarCompare(&x, &y), -103);
    // These texts are local arrays, not heap strings, so x and y must not be assigned to or
    // released as Strings.
    XAVSetStringRaw(&x, s1, 4);
    EXPECT_EQ(AnyVarCompare(&x, &y), -103);
    XAVSetStringRaw(&y, s2, 5);
    EXPECT_EQ(AnyVarCompare(&x, &y), -3);  // a prefix is smaller
    EXPECT_EQ(AnyVarCompare(&y, &x), -2);
    XAVSetStringRaw(&y, s3, 4);
    EXPECT_EQ(AnyVarCompare(&x, &y), -3);
    XAVSetStringRaw(&y, s1, 4);
    EXPECT_EQ(AnyVarCompare(&x, &y), 0);
}

TEST(AnyVar, CommonAVI)
{
    struct Case { XWORD a, b, r; };
    // Short (3) with Word (5) gives Long (4), which holds both ranges, and the quality is cleared.
    // Long with Time, or String with Bool, have no common type and give 0. An Empty side yields
    // the other side's word complete with its quality, as 0x00C0 with 0x7040 gives 0x7040.
    const Case aCases[] = {
        {0x30C0, 0x50C0, 0x4000}, {0x50C0, 0x30C0, 0x4000}, {0x40C0, 0x90C0, 0},
        {0x00C0, 0x7040, 0x7040}, {0x2040, 0x0000, 0x2040}, {0x2040, 0x6080, 0x6080},
        {0x8011, 0x8022, 0x8022}, {0x90C0, 0xA0C0, 0xA0C0}, {0xC0C0, 0x1000, 0},
    };
    for (const Case& c : aCases) {
        _XAV a, b;
        std::memset(&a, 0, sizeof a);
        std::memset(&b, 0, sizeof b);
        a.avi = c.a;
        b.avi = c.b;
        EXPECT_EQ(CommonAVI(&a, &b), c.r) << std::hex << c.a << " " << c.b;
    }
}

TEST(AnyVar, ReadAsDoubleAndLong)
{
    struct Case { XSHORT t; long double v; XBOOL bSigned; XLONG l; double d; };
    // The flag chooses the 32-bit range to which floating and Large values are limited: 3e9 is
    // 2147483647 when signed, but unsigned it keeps its bits and reads as -1294967296, and
    // infinity becomes 0xFFFFFFFF, that is -1. A DWord is not limited even when signed: 4294967295
    // reads as -1.
    const Case aCases[] = {
        {XAV_DOUBLE, 3e9, 0, static_cast<XLONG>(3000000000u), 3e9},
        {XAV_DOUBLE, 3e9, 1, 2147483647, 3e9},
        {XAV_DOUBLE, -1.5, 1, -1, -1.5}, {XAV_DOUBLE, -1.5, 0, 0, -1.5},
        {XAV_LARGE, 1099511627776.0L, 1, 2147483647, 1099511627776.0},
        {XAV_LARGE, -5, 0, 0, -5}, {XAV_LARGE, -5, 1, -5, -5},
        {XAV_DOUBLE, kNaN, 1, 0, kNaN}, {XAV_DOUBLE, kInf, 0, -1, kInf},
        {XAV_DOUBLE, -kInf, 1, INT32_MIN, -kInf}, {XAV_FLOAT, 2.9, 1, 2, 2.9000000953674316},
        {XAV_DWORD, 4294967295.0L, 1, -1, 4294967295.0}, {XAV_WORD, 65535, 1, 65535, 65535},
        {XAV_SHORT, -2, 0, -2, -2}, {XAV_ERROR, -213, 0, -213, -213}, {XAV_BYTE, 200, 1, 200, 200},
        {XAV_TIME, 2147483647.9L, 1, 2147483647, 2147483647.9},
        {XAV_TIME, -2147483648.9L, 1, INT32_MIN, -2147483648.9},
    };
    for (const Case& c : aCases) {
        _XAV a = SourceAV(Source{c.t, c.v});
        EXPECT_EQ(GetLongFromAnyVar(&a, c.bSigned), c.l) << c.t << " " << static_cast<double>(c.v);
        double d = GetDoubleFromAnyVar(&a);
        EXPECT_TRUE(d == c.d || (std::isnan(d) && std::isnan(c.d))) << c.t;
    }
    _XAV s = Make(XAV_STRING);
    // A String is not parsed by these readers; it counts as 0 without an error.
    EXPECT_EQ(GetDoubleFromAnyVar(&s), 0.0);
    EXPECT_EQ(GetLongFromAnyVar(&s, 1), 0);
}

TEST(AnyVar, QualityPropagation)
{
    struct Case { XWORD a, b, r; };
    // Mostly the lower quality wins, as 0xC0 with 0x40 gives 0x40, but 0xD8 prevails over 0xC4.
    // The two lowest bits are dropped (0xC3 with 0xC1 gives 0xC0) and the upper byte is ignored,
    // so 0x40C0 with 0x8054 compares 0xC0 with 0x54.
    const Case aCases[] = {
        {0xC0, 0xC0, 0xC0}, {0xC0, 0x40, 0x40}, {0x40, 0x44, 0x40}, {0x40, 0x08, 0x08},
        {0x80, 0x00, 0x00}, {0xC3, 0xC1, 0xC0}, {0x40C0, 0x8054, 0x54}, {0xD8, 0xC4, 0xD8},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(QPropag(c.a, c.b), c.r) << std::hex << c.a << " " << c.b;
        // The order of the two qualities must not matter, so each row is also run swapped.
        EXPECT_EQ(QPropag(c.b, c.a), c.r) << std::hex << c.b << " " << c.a;
    }
    EXPECT_EQ(QPropagN(3, 0xC0, 0xC0, 0x40), 0x40);
    EXPECT_EQ(QPropagN(2, 0x40, 0x08), 0x08);
    // The first argument counts the qualities that follow. With 0x80 among these four the result
    // is 0, a value that none of them has.
    EXPECT_EQ(QPropagN(4, 0xC0, 0x40, 0x44, 0x80), 0);
    EXPECT_EQ(QPropagN(1, 0xC3), 0xC0);
    EXPECT_EQ(QPropagN(0), 0);

    // The flag is bit 0x0800. The word is changed in place and also returned, and its type and
    // quality bits stay as they were.
    XWORD w = 0x40C0;
    EXPECT_EQ(SetTestFlag(&w, 1), 0x48C0);
    EXPECT_EQ(w, 0x48C0);
    EXPECT_EQ(SetTestFlag(&w, 0), 0x40C0);
}

}  // namespace
