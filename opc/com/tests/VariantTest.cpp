// VARIANT conversions (one table of type pairs with value and result), copies, and
// SAFEARRAY bounds and element access.
#include <cmath>
#include <limits>

#include "ComTestUtil.h"
#include "com/ComVariant.h"

namespace {

using namespace com_test;

// One row of the table: from is converted to the type in to under flags, which must give hr and,
// on success, expect. Rows that fail carry an empty Var there, which is not read.
struct ChangeCase {
    const char* what;
    Var from;
    VARTYPE to;
    USHORT flags;
    HRESULT hr;
    Var expect;  // compared when hr succeeds
};

class VariantTest : public ComTest {};

// Some rows guard the way a value is computed. The text 18446744073709551615 has to be read as an
// integer: a double would round it to 2^64, which no longer fits UI8. BOOL true becomes UI1 255,
// the low byte of -1, while I4 -1 to UI4 is an overflow. And 3e6 as a DATE lies past the year
// 9999.
TEST_F(VariantTest, ChangeTypeTable)
{
    // NaN compares false with both ends of a range, so a check that only looks for values below or
    // above would let it through; its row expects an overflow.
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    // Rounding comes before the range check: -0.5 becomes 0 and fits UI1, -0.6 becomes -1 and does
    // not, and 127.5 becomes 128, one too many for I1. Currency follows the same rule on its raw
    // value divided by 10000: 15000 is 1.5 and gives 2, 25000 is 2.5 and also gives 2, -25001 is
    // -2.5001 and gives -3. In the other direction 0.00005 times 10000 is 0.5, which gives 0.
    const ChangeCase cases[] = {
        // empty and null
        {"empty to I4", Empty(), VT_I4, 0, S_OK, I4(0)},
        {"empty to R8", Empty(), VT_R8, 0, S_OK, R8(0)},
        {"empty to BOOL", Empty(), VT_BOOL, 0, S_OK, Bool(false)},
        {"empty to BSTR", Empty(), VT_BSTR, 0, S_OK, Str(u"")},
        {"empty to CY", Empty(), VT_CY, 0, S_OK, Cy(0)},
        {"empty to ERROR", Empty(), VT_ERROR, 0, DISP_E_TYPEMISMATCH, Var()},
        {"null to I4", Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"I4 to NULL", I4(1), VT_NULL, 0, DISP_E_TYPEMISMATCH, Var()},
        // integers among themselves, range-checked
        {"I4 70000 to I2", I4(70000), VT_I2, 0, DISP_E_OVERFLOW, Var()},
        {"I4 -32768 to I2", I4(-32768), VT_I2, 0, S_OK, I2(-32768)},
        {"I4 -1 to UI4", I4(-1), VT_UI4, 0, DISP_E_OVERFLOW, Var()},
        {"UI4 max to I4", UI4(0xFFFFFFFFu), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"UI4 max to I8", UI4(0xFFFFFFFFu), VT_I8, 0, S_OK, I8(4294967295LL)},
        {"UI1 255 to I1", UI1(255), VT_I1, 0, DISP_E_OVERFLOW, Var()},
        {"I1 -128 to I2", I1(-128), VT_I2, 0, S_OK, I2(-128)},
        {"UI8 max to I8", UI8(UINT64_MAX), VT_I8, 0, DISP_E_OVERFLOW, Var()},
        {"INT to UI2", Int(65535), VT_UI2, 0, S_OK, UI2(65535)},
        {"I8 max to R8", I8(INT64_MAX), VT_R8, 0, S_OK, R8(9223372036854775807.0)},
        // reals to integers round half to even
        {"R8 2.5 to I4", R8(2.5), VT_I4, 0, S_OK, I4(2)},
        {"R8 3.5 to I4", R8(3.5), VT_I4, 0, S_OK, I4(4)},
        {"R8 -2.5 to I4", R8(-2.5), VT_I4, 0, S_OK, I4(-2)},
        {"R8 2.4999 to I4", R8(2.4999), VT_I4, 0, S_OK, I4(2)},
        {"R8 -0.5 to UI1", R8(-0.5), VT_UI1, 0, S_OK, UI1(0)},
        {"R8 -0.6 to UI1", R8(-0.6), VT_UI1, 0, DISP_E_OVERFLOW, Var()},
        {"R8 127.5 to I1", R8(127.5), VT_I1, 0, DISP_E_OVERFLOW, Var()},
        {"R8 2147483647.4 to I4", R8(2147483647.4), VT_I4, 0, S_OK, I4(2147483647)},
        {"R8 1e10 to I4", R8(1e10), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"R8 NaN to I4", R8(kNaN), VT_I4, 0, DISP_E_OVERFLOW, Var()},
        {"R8 1e19 to I8", R8(1e19), VT_I8, 0, DISP_E_OVERFLOW, Var()},
        {"R8 1e19 to UI8", R8(1e19), VT_UI8, 0, S_OK, UI8(10000000000000000000ULL)},
        // reals among themselves
        {"R8 1e39 to R4", R8(1e39), VT_R4, 0, DISP_E_OVERFLOW, Var()},
        {"R8 0.1 to R4", R8(0.1), VT_R4, 0, S_OK, R4(0.1f)},
        {"R4 0.1 to R8", R4(0.1f), VT_R8, 0, S_OK, R8(static_cast<double>(0.1f))},
        {"R8 to DATE", R8(45000.25), VT_DATE, 0, S_OK, Date(45000.25)},
        {"R8 3e6 to DATE", R8(3e6), VT_DATE, 0, DISP_E_OVERFLOW, Var()},
        {"DATE to R8", Date(-1.5), VT_R8, 0, S_OK, R8(-1.5)},
        // currency: scaled by 10000
        {"I4 100 to CY", I4(100), VT_CY, 0, S_OK, Cy(1000000)},
        {"R8 1.5 to CY", R8(1.5), VT_CY, 0, S_OK, Cy(15000)},
        {"R8 0.00005 to CY", R8(0.00005), VT_CY, 0, S_OK, Cy(0)},
        {"I8 max to CY", I8(INT64_MAX), VT_CY, 0, DISP_E_OVERFLOW, Var()},
        {"R8 1e16 to CY", R8(1e16), VT_CY, 0, DISP_E_OVERFLOW, Var()},
        {"CY 1.5 to I4", Cy(15000), VT_I4, 0, S_OK, I4(2)},
        {"CY 2.5 to I4", Cy(25000), VT_I4, 0, S_OK, I4(2)},
        {"CY -2.5 to I4", Cy(-25000), VT_I4, 0, S_OK, I4(-2)},
        {"CY -2.5001 to I4", Cy(-25001), VT_I4, 0, S_OK, I4(-3)},
        {"CY 100 (raw one million) to R8", Cy(1000000), VT_R8, 0, S_OK, R8(100.0)},
        {"CY to BSTR", Cy(12345), VT_BSTR, 0, S_OK, Str(u"1.2345")},
        {"CY -0.5 to BSTR", Cy(-5000), VT_BSTR, 0, S_OK, Str(u"-0.5")},
        {"CY 1 to BSTR", Cy(10000), VT_BSTR, 0, S_OK, Str(u"1")},
        {"CY to BOOL", Cy(1), VT_BOOL, 0, S_OK, Bool(true)},
        // Bool is -1 or 0
        {"BOOL true to I2", Bool(true), VT_I2, 0, S_OK, I2(-1)},
        {"BOOL true to UI1", Bool(true), VT_UI1, 0, S_OK, UI1(255)},
        {"BOOL true to R8", Bool(true), VT_R8, 0, S_OK, R8(-1.0)},
        {"BOOL true to CY", Bool(true), VT_CY, 0, S_OK, Cy(-10000)},
        {"BOOL true to BSTR", Bool(true), VT_BSTR, 0, S_OK, Str(u"-1")},
        {"BOOL true to BSTR alpha", Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Str(u"True")},
        {"BOOL false to BSTR alpha", Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Str(u"False")},
        {"I4 5 to BOOL", I4(5), VT_BOOL, 0, S_OK, Bool(true)},
        {"R8 0 to BOOL", R8(0.0), VT_BOOL, 0, S_OK, Bool(false)},
        // numbers to text in the C form, shortest round trip
        {"I4 to BSTR", I4(-42), VT_BSTR, 0, S_OK, Str(u"-42")},
        {"UI8 to BSTR", UI8(UINT64_MAX), VT_BSTR, 0, S_OK, Str(u"18446744073709551615")},
        {"R8 0.1 to BSTR", R8(0.1), VT_BSTR, 0, S_OK, Str(u"0.1")},
        {"R4 0.1 to BSTR", R4(0.1f), VT_BSTR, 0, S_OK, Str(u"0.1")},
        {"R8 1e21 to BSTR", R8(1e21), VT_BSTR, 0, S_OK, Str(u"1e+21")},
        // text to numbers in the C form
        {"BSTR 42 to I4", Str(u"42"), VT_I4, 0, S_OK, I4(42)},
        {"BSTR blanks to I2", Str(u" -7 "), VT_I2, 0, S_OK, I2(-7)},
        {"BSTR 2.5 to I4", Str(u"2.5"), VT_I4, 0, S_OK, I4(2)},
        {"BSTR 70000 to I2", Str(u"70000"), VT_I2, 0, DISP_E_OVERFLOW, Var()},
        {"BSTR abc to R8", Str(u"abc"), VT_R8, 0, DISP_E_TYPEMISMATCH, Var()},
        {"BSTR empty to I4", Str(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"BSTR decimal comma to R8", Str(u"1,5"), VT_R8, 0, DISP_E_TYPEMISMATCH, Var()},
        {"BSTR 1e400 to R8", Str(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, Var()},
        {"BSTR -1.25e2 to R8", Str(u"-1.25e2"), VT_R8, 0, S_OK, R8(-125.0)},
        {"BSTR UI8 max", Str(u"18446744073709551615"), VT_UI8, 0, S_OK, UI8(UINT64_MAX)},
        {"BSTR 1.5 to CY", Str(u"1.5"), VT_CY, 0, S_OK, Cy(15000)},
        {"BSTR TRUE to BOOL", Str(u"TRUE"), VT_BOOL, 0, S_OK, Bool(true)},
        {"BSTR false to BOOL", Str(u"false"), VT_BOOL, 0, S_OK, Bool(false)},
        {"BSTR 0 to BOOL", Str(u"0"), VT_BOOL, 0, S_OK, Bool(false)},
        {"BSTR yes to BOOL", Str(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, Var()},
        // errors, interfaces and unsupported destinations
        {"ERROR to I4", Err(-5), VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"I4 to ERROR", I4(5), VT_ERROR, 0, DISP_E_TYPEMISMATCH, Var()},
        {"ERROR to ERROR", Err(-5), VT_ERROR, 0, S_OK, Err(-5)},
        {"I4 to DECIMAL", I4(5), VT_DECIMAL, 0, DISP_E_BADVARTYPE, Var()},
        {"I4 to array", I4(5), VT_ARRAY | VT_I4, 0, DISP_E_TYPEMISMATCH, Var()},
        {"I4 to EMPTY", I4(5), VT_EMPTY, 0, S_OK, Empty()},
    };
    for (const ChangeCase& c : cases) {
        // Filled anew for each row, with a value that no row expects as its result.
        Var out = I4(12345);  // a failure must leave it
        HRESULT hr = VariantChangeType(&out.v, &c.from.v, c.flags, c.to);
        EXPECT_EQ(c.hr, hr) << c.what << ": got " << Describe(out.v);
        // Goes by the expected result, not the one received, so a conversion that fails
        // unexpectedly is also reported by its value. Comparing the descriptions checks type and
        // value together.
        if (SUCCEEDED(c.hr))
            EXPECT_EQ(Describe(c.expect.v), Describe(out.v)) << c.what;
        else
            EXPECT_EQ("I4 12345", Describe(out.v)) << c.what << ": destination changed on failure";
    }
}

TEST_F(VariantTest, ChangeTypeInPlaceAndCopies)
{
    Var v = Str(u"12.5");
    // Source and destination are the same variant, so the text must be read before the destination
    // is cleared for the number.
    ASSERT_EQ(S_OK, VariantChangeType(&v.v, &v.v, 0, VT_R8));
    EXPECT_EQ("R8 12.5", Describe(v.v));

    Var a = Arr(VT_BSTR, {Str(u"x"), Str(u"yz")});
    Var b;
    ASSERT_EQ(S_OK, VariantCopy(&b.v, &a.v));
    ASSERT_NE(a.v.parray, b.v.parray);  // a deep copy
    // Frees the first array and its strings. Had the copy shared either, the description below
    // would read freed memory.
    VariantClear(&a.v);
    // The 8 is VT_BSTR, followed by the lower bound 0 and the count of 2 elements.
    EXPECT_EQ("array(8)[0:2 ]{BSTR \"x\",BSTR \"yz\"}", Describe(b.v));
    ASSERT_EQ(S_OK, VariantCopy(&b.v, &b.v));  // copy onto itself keeps the value
    EXPECT_EQ("array(8)[0:2 ]{BSTR \"x\",BSTR \"yz\"}", Describe(b.v));
}

TEST_F(VariantTest, BstrKeepsLengthAndEmbeddedZeros)
{
    const char16_t text[] = {u'a', 0, u'b'};
    // The length is passed explicitly because a search for the terminating zero would stop after
    // 'a'.
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(3u, SysStringLen(s));
    // Three characters of two bytes each; the terminator is not counted.
    EXPECT_EQ(6u, SysStringByteLen(s));
    EXPECT_EQ(u'b', s[2]);
    // A zero follows the counted characters, so the string can also be handed to code that expects
    // a terminated one.
    EXPECT_EQ(0, s[3]);
    SysFreeString(s);
    // A null BSTR stands for an empty string: its length is 0 and freeing it does nothing.
    EXPECT_EQ(0u, SysStringLen(nullptr));
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    SysFreeString(nullptr);
}

TEST_F(VariantTest, SafeArrayBoundsAndElements)
{
    // 3 x 2 with lower bounds 1 and -1: the first index varies fastest.
    SAFEARRAYBOUND b[2] = {{3, 1}, {2, -1}};
    // Each bound is a count followed by a lower bound, so the first index runs from 1 to 3 and the
    // second from -1 to 0.
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, b);
    ASSERT_NE(nullptr, psa);
    EXPECT_EQ(2u, SafeArrayGetDim(psa));
    EXPECT_EQ(4u, SafeArrayGetElemsize(psa));
    LONG l = 0, u = 0;
    // Dimensions are numbered from 1, so 2 is the last one here, and both 3 and 0 are refused
    // below.
    EXPECT_EQ(S_OK, SafeArrayGetLBound(psa, 2, &l));
    EXPECT_EQ(S_OK, SafeArrayGetUBound(psa, 2, &u));
    EXPECT_EQ(-1, l);
    // Lower bound plus count less one: -1 + 2 - 1 = 0.
    EXPECT_EQ(0, u);
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetLBound(psa, 3, &l));
    EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetLBound(psa, 0, &l));

    for (LONG j = -1; j <= 0; ++j)
        for (LONG i = 1; i <= 3; ++i) {
            LONG idx[2] = {i, j};
            // Gives every element a value that shows its indices: (1,-1) holds 9 and (3,0) holds
            // 30.
            LONG val = 10 * i + j;
            ASSERT_EQ(S_OK, SafeArrayPutElement(psa, idx, &val));
        }
    void* pData = nullptr;
    ASSERT_EQ(S_OK, SafeArrayAccessData(psa, &pData));
    // Element (i, j) lies at (i - 1) + 3 * (j + 1): (2, 0) is at 1 + 3 = 4, where 20 stands.
    const LONG expect[6] = {9, 19, 29, 10, 20, 30};
    EXPECT_EQ(0, std::memcmp(expect, pData, sizeof expect));
    // The access above locks the array. The refused destroy must leave it whole, since the test
    // goes on using it.
    EXPECT_EQ(DISP_E_ARRAYISLOCKED, SafeArrayDestroy(psa));
    EXPECT_EQ(S_OK, SafeArrayUnaccessData(psa));
    // The one lock is already given back, so there is nothing left to undo.
    EXPECT_EQ(E_UNEXPECTED, SafeArrayUnaccessData(psa));

    // Each pair misses by one step in one dimension only: 0 and 4 around 1 to 3, then -2 and 1
    // around -1 to 0. A check that skipped one end or one dimension would fail here.
    const LONG outside[][2] = {{0, 0}, {4, 0}, {1, -2}, {1, 1}};
    for (const auto& idx : outside) {
        LONG v = 0;
        EXPECT_EQ(DISP_E_BADINDEX, SafeArrayGetElement(psa, idx, &v)) << idx[0] << "," << idx[1];
    }
    LONG idx[2] = {2, 0};
    LONG v = 0;
    EXPECT_EQ(S_OK, SafeArrayGetElement(psa, idx, &v));
    EXPECT_EQ(20, v);
    EXPECT_EQ(S_OK, SafeArrayDestroy(psa));

    // Sizes the data cannot hold are refused, not wrapped.
    SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
    // 0x10000 times 0x10000 is 2^32 elements, which wraps to 0 in 32 bits; unchecked, a tiny block
    // would pass for a huge array.
    EXPECT_EQ(nullptr, SafeArrayCreate(VT_R8, 2, huge));
    // A single element would fit, so the refusal concerns the type; VariantChangeType turns
    // VT_DECIMAL down as well.
    EXPECT_EQ(nullptr, SafeArrayCreateVector(VT_DECIMAL, 0, 1));
}

TEST_F(VariantTest, SafeArrayOwnsStringsAndVariants)
{
    // Only index 0 is ever filled. The copy and both destroys therefore also meet an element that
    // was never set.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    BSTR s = SysAllocString(u"one");
    LONG i0 = 0;
    // For strings SafeArrayPutElement takes the BSTR itself, not its address, unlike the LONG
    // elements above; SafeArrayGetElement does take the address of a BSTR.
    ASSERT_EQ(S_OK, SafeArrayPutElement(psa, &i0, s));  // copied in
    SysFreeString(s);
    s = SysAllocString(u"two");
    ASSERT_EQ(S_OK, SafeArrayPutElement(psa, &i0, s));  // replaces and frees "one"
    SysFreeString(s);
    BSTR got = nullptr;
    ASSERT_EQ(S_OK, SafeArrayGetElement(psa, &i0, &got));  // copied out
    EXPECT_EQ(std::u16string(u"two"), std::u16string(got));
    // The string read out belongs to the caller, apart from the one that stays in the array.
    SysFreeString(got);
    SAFEARRAY* pCopy = nullptr;
    ASSERT_EQ(S_OK, SafeArrayCopy(psa, &pCopy));
    // Original and copy are destroyed separately, so each must own its strings; a shared one would
    // be freed twice.
    SafeArrayDestroy(psa);
    SafeArrayDestroy(pCopy);

    // Lower bound 5 and one element, so 5 is the only valid index; an offset counted from 0 would
    // miss it.
    SAFEARRAY* pv = SafeArrayCreateVector(VT_VARIANT, 5, 1);
    Var e = Str(u"inside");
    LONG i5 = 5;
    ASSERT_EQ(S_OK, SafeArrayPutElement(pv, &i5, &e.v));
    Var back;
    // The variant is copied out with its string, so e, the array and back each hold a string of
    // their own.
    ASSERT_EQ(S_OK, SafeArrayGetElement(pv, &i5, &back.v));
    EXPECT_EQ("BSTR \"inside\"", Describe(back.v));
    SafeArrayDestroy(pv);
}

TEST_F(VariantTest, GuidText)
{
    const GUID g = {0x7b92af81, 0x5c27, 0x4f0e, {0xb8, 0xa1, 0x73, 0xe0, 0xd9, 0x4c, 0x6f, 0x15}};
    // Room for 38 characters, braces and dashes included, and the terminating zero at which the
    // comparison below stops reading.
    OLECHAR buf[39];
    ASSERT_EQ(38, StringFromGUID2(g, buf, 39));
    // The first three fields are written as numbers, the eight bytes after them in memory order,
    // two before the last dash and six behind it.
    EXPECT_EQ(std::u16string(u"{7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15}"), std::u16string(buf));
    GUID h{};
    ASSERT_TRUE(GUIDFromString(u"{7b92af81-5c27-4f0e-b8a1-73e0d94c6f15}", &h));
    EXPECT_TRUE(h == g);
    // Braces may be left out, and letters may be of either case.
    ASSERT_TRUE(GUIDFromString(u"7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15", &h));
    EXPECT_TRUE(h == g);
    // In turn: no text at all, one digit short, a wrong character where the first dash belongs,
    // and a g among the hexadecimal digits.
    for (const char16_t* bad : {u"", u"{7b92af81-5c27-4f0e-b8a1-73e0d94c6f1}", u"{7b92af81x5c27-4f0e-b8a1-73e0d94c6f15}",
                                u"{7b92af81-5c27-4f0e-b8a1-73e0d94c6g15}"})
        EXPECT_FALSE(GUIDFromString(bad, &h));
}

}  // namespace
