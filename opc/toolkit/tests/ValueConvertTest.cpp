// Values between any-values and VARIANTs, ConvertValue's five cases and CompareValues.
#include <cmath>

#include "ComTestUtil.h"
#include "platform/XStrings.h"
#include "toolkit/IODriver.h"
#include "toolkit/ValueConvert.h"

namespace {

using namespace com_test;

// Checks the conversions between any-values and VARIANTs, then ConvertValue, CompareValues and the
// byte form of ItemAddress, mostly by tables of inputs and expected results. Xav builds an
// any-value input: it zeroes the value, sets the type, then lets an optional setter fill it, so a
// null setter means a zero value of that type. VARIANT results are compared as text through
// Describe, which shows type and content together. Strings held by any-values are runtime buffers
// that the tests free themselves.
_XAV Xav(XSHORT nType, void (*set)(_XAV*))
{
    _XAV v{};
    v.avi = XAviOfType(nType);
    if (set != nullptr) set(&v);
    return v;
}

class ValueConvertTest : public ComTest {};

// The two maps are not inverses. Codes 8 and 9 both become VT_R8, which maps back to 8 only, and
// code 11 becomes VT_I2, which maps back to 3, while VT_ERROR is what leads to 11.
TEST_F(ValueConvertTest, TypeMaps)
{
    const VARTYPE expect[16] = {VT_EMPTY, VT_BOOL, VT_UI1, VT_I2, VT_I4,   VT_UI2, VT_UI4,   VT_R4,
                                VT_R8,    VT_R8,   VT_CY,  VT_I2, VT_BSTR, VT_UI8, VT_EMPTY, VT_VARIANT};
    for (XSHORT t = 0; t < 16; ++t)
        EXPECT_EQ(expect[t], XavTypeToVarType(static_cast<XWORD>(XAviOfType(t) | 0x0C0))) << t;

    // 0xFFFF means that the VARTYPE has no any-value type. Array and by-reference flags are
    // dropped first, so VT_ARRAY | VT_R8 gives 0x8000 just like VT_R8.
    const struct {
        VARTYPE vt;
        XWORD avi;
    } back[] = {
        {VT_EMPTY, 0xFFFF}, {VT_NULL, 0xFFFF}, {VT_I2, 0x3000}, {VT_I4, 0x4000}, {VT_R4, 0x7000},
        {VT_R8, 0x8000}, {VT_CY, 0xA000}, {VT_DATE, 0xFFFF}, {VT_BSTR, 0xC000}, {VT_DISPATCH, 0xFFFF},
        {VT_ERROR, 0xB000}, {VT_BOOL, 0x1000}, {VT_VARIANT, 0xFFFF}, {VT_UNKNOWN, 0xFFFF}, {VT_DECIMAL, 0xFFFF},
        {15, 0xFFFF}, {VT_I1, 0xFFFF}, {VT_UI1, 0x2000}, {VT_UI2, 0x5000}, {VT_UI4, 0x6000}, {VT_I8, 0xA000},
        {VT_UI8, 0xD000}, {VT_INT, 0x4000}, {VT_UINT, 0x6000}, {24, 0xFFFF}, {VT_ARRAY | VT_R8, 0x8000},
        {VT_BYREF | VT_I2, 0x3000},
    };
    for (const auto& c : back) EXPECT_EQ(c.avi, VarTypeToXavType(c.vt)) << c.vt;
}

// Types without a value form answer -101 and leave the output empty. That includes code 15,
// although the type map gives VT_VARIANT for it. True becomes -1, the VARIANT form of true, and a
// Time becomes a plain R8, not a DATE.
TEST_F(ValueConvertTest, AnyValueToVariant)
{
    const struct {
        const char* what;
        _XAV in;
        XRESULT res;
        const char* expect;
    } cases[] = {
        {"Bool true", Xav(XAV_BOOL, [](_XAV* p) { XAVSetBool(p, 1); }), 0, "BOOL -1"},
        {"Bool false", Xav(XAV_BOOL, nullptr), 0, "BOOL 0"},
        {"Byte", Xav(XAV_BYTE, [](_XAV* p) { XAVSetByte(p, 200); }), 0, "UI1 200"},
        {"Short", Xav(XAV_SHORT, [](_XAV* p) { XAVSetShort(p, -300); }), 0, "I2 -300"},
        {"Word", Xav(XAV_WORD, [](_XAV* p) { XAVSetWord(p, 65000); }), 0, "UI2 65000"},
        {"Long", Xav(XAV_LONG, [](_XAV* p) { XAVSetLong(p, -70000); }), 0, "I4 -70000"},
        {"DWord", Xav(XAV_DWORD, [](_XAV* p) { XAVSetDWord(p, 4000000000u); }), 0, "UI4 4000000000"},
        {"Float", Xav(XAV_FLOAT, [](_XAV* p) { XAVSetFloat(p, 1.5f); }), 0, "R4 1.5"},
        {"Double", Xav(XAV_DOUBLE, [](_XAV* p) { XAVSetDouble(p, -2.25); }), 0, "R8 -2.25"},
        {"Time", Xav(XAV_TIME, [](_XAV* p) { XAVSetTime(p, 86400.5); }), 0, "R8 86400.5"},
        {"Large one million, raw currency", Xav(XAV_LARGE, [](_XAV* p) { XAVSetLarge(p, 1000000); }), 0, "CY 1000000"},
        {"Error as its code", Xav(XAV_ERROR, [](_XAV* p) { XAVSetError(p, -107); }), 0, "I2 -107"},
        {"empty type", Xav(XAV_EMPTY, nullptr), -101, "EMPTY"},
        {"code 14", Xav(XAV_CODE14, nullptr), -101, "EMPTY"},
        {"code 15", Xav(XAV_ANYVAR, nullptr), -101, "EMPTY"},
        {"String without text", Xav(XAV_STRING, nullptr), 0, "BSTR \"\""},
    };
    for (const auto& c : cases) {
        Var out;
        EXPECT_EQ(c.res, XavToVariant(&out.v, &c.in)) << c.what;
        EXPECT_EQ(c.expect, Describe(out.v)) << c.what;
    }

    // The raw currency of a Large reads as value / 10000 to a client that converts it.
    _XAV large = Xav(XAV_LARGE, [](_XAV* p) { XAVSetLarge(p, 1000000); });
    Var cy, r8;
    ASSERT_EQ(0, XavToVariant(&cy.v, &large));
    ASSERT_EQ(S_OK, VariantChangeType(&r8.v, &cy.v, 0, VT_R8));
    EXPECT_EQ(100.0, r8.v.dblVal);

    XLONG nCap = 16;
    _XAV s{};
    s.avi = XAviOfType(XAV_STRING);
    // The any-value takes the buffer together with its capacity.
    XAVSetStringRaw(&s, newstrn(u"Motor 1", &nCap), static_cast<XWORD>(nCap));
    Var str;
    EXPECT_EQ(0, XavToVariant(&str.v, &s));
    EXPECT_EQ("BSTR \"Motor 1\"", Describe(str.v));
    // The conversion copied the text into a BSTR, so the buffer still belongs to the any-value and
    // is freed here.
    deletestr(XAVGetString(&s));

    int target = 0;
    _XAV ref{};
    ref.avi = XAviOfType(XAV_REFERENCE);
    XAVSetRef(&ref, &target);
    Var vr;
    EXPECT_EQ(0, XavToVariant(&vr.v, &ref));
    // This goes one way only: VariantToXav refuses a UI8 with -101, so a number is not turned back
    // into a reference.
    EXPECT_EQ(VT_UI8, vr.v.vt);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&target), vr.v.ullVal) << "the whole 64-bit reference";
}

// Not a mirror of the other direction. A negative error code of whatever value becomes -107, and
// zero or a positive one becomes 0. I1, DATE, UI8, empty, null and array inputs give -101.
TEST_F(ValueConvertTest, VariantToAnyValue)
{
    const struct {
        const char* what;
        Var in;
        XRESULT res;
        XSHORT type;
        // A double holds every value in the table exactly, even -123456789012, so the results can
        // be compared with plain equality.
        double value;  // numeric value of the result
    } cases[] = {
        {"BOOL -1 is the byte 1", Bool(true), 0, XAV_BOOL, 1},
        {"BOOL 0", Bool(false), 0, XAV_BOOL, 0},
        {"UI1", UI1(7), 0, XAV_BYTE, 7},
        {"I2", I2(-2), 0, XAV_SHORT, -2},
        {"UI2", UI2(60000), 0, XAV_WORD, 60000},
        {"I4", I4(-5), 0, XAV_LONG, -5},
        {"INT", Int(9), 0, XAV_LONG, 9},
        {"UI4", UI4(4000000000u), 0, XAV_DWORD, 4000000000.0},
        {"UINT", Make(VT_UINT, [](VARIANT& v) { v.uintVal = 3; }), 0, XAV_DWORD, 3},
        {"R4", R4(0.5f), 0, XAV_FLOAT, 0.5},
        {"R8", R8(1e100), 0, XAV_DOUBLE, 1e100},
        {"CY raw", Cy(1000000), 0, XAV_LARGE, 1000000},
        {"I8", I8(-123456789012LL), 0, XAV_LARGE, -123456789012.0},
        {"ERROR negative", Err(static_cast<SCODE>(0x80004005)), 0, XAV_ERROR, -107},
        {"ERROR zero", Err(0), 0, XAV_ERROR, 0},
        {"ERROR positive", Err(1), 0, XAV_ERROR, 0},
        {"DATE", Date(1.0), -101, 0, 0},
        {"I1", I1(1), -101, 0, 0},
        {"UI8 (a reference)", UI8(1), -101, 0, 0},
        {"EMPTY", Empty(), -101, 0, 0},
        {"NULL", Null(), -101, 0, 0},
        {"array", Arr(VT_R8, {R8(1)}), -101, 0, 0},
    };
    for (const auto& c : cases) {
        _XAV out{};
        // A mark that shows whether a failed conversion wrote to its output.
        out.avi = 0x1234;
        EXPECT_EQ(c.res, VariantToXav(&out, &c.in.v)) << c.what;
        if (c.res != 0) {
            EXPECT_EQ(0x1234, out.avi) << c.what << ": untouched on failure";
            continue;
        }
        // Compares the whole word, so the low bits of the mark must be gone too, not just its
        // type.
        EXPECT_EQ(XAviOfType(c.type), out.avi) << c.what;
        double got = 0;
        // Reads with the getter of the expected type. Failing rows carry type 0 and have already
        // been skipped.
        switch (c.type) {
        case XAV_BOOL: got = XAVGetBool(&out); break;
        case XAV_BYTE: got = XAVGetByte(&out); break;
        case XAV_SHORT: got = XAVGetShort(&out); break;
        case XAV_WORD: got = XAVGetWord(&out); break;
        case XAV_LONG: got = XAVGetLong(&out); break;
        case XAV_DWORD: got = XAVGetDWord(&out); break;
        case XAV_FLOAT: got = XAVGetFloat(&out); break;
        case XAV_DOUBLE: got = XAVGetDouble(&out); break;
        case XAV_LARGE: got = static_cast<double>(XAVGetLarge(&out)); break;
        case XAV_ERROR: got = XAVGetError(&out); break;
        default: break;
        }
        EXPECT_EQ(c.value, got) << c.what;
    }

    // Strings get a runtime buffer whose capacity is the next multiple of 16 above the length.
    const struct {
        const char16_t* text;
        XWORD cap;
    } texts[] = {{u"", 16}, {u"abc", 16}, {u"0123456789abcde", 16}, {u"0123456789abcdef", 32}};
    for (const auto& t : texts) {
        Var in = Str(t.text);
        _XAV out{};
        ASSERT_EQ(0, VariantToXav(&out, &in.v));
        EXPECT_EQ(XAviOfType(XAV_STRING), out.avi);
        // Room for the terminator is included: 15 units plus the terminator fill 16, while 16
        // units need 17 and so get 32. An empty text still gets 16.
        EXPECT_EQ(t.cap, out.cap);
        EXPECT_EQ(std::u16string(t.text), std::u16string(XAVGetString(&out)));
        // The buffer is separate from the input's BSTR and has to be freed by whoever holds the
        // any-value.
        deletestr(XAVGetString(&out));
    }
}

struct ConvertCase {
    const char* what;
    Var in;
    VARTYPE to;
    HRESULT hr;
    const char* expect;  // Describe of the result
};

// The path depends on which side is an array. An array becomes a scalar only if it has exactly one
// element, whatever its lower bound, and a scalar becomes an array of one element at bound 0.
// Between arrays each element is converted alone: if some fail, they stay zero and the result is
// S_FALSE with the others kept. Other failures leave the output empty.
TEST_F(ValueConvertTest, ConvertValueCases)
{
    // In the expected text, array(5)[-1:2 ] means element type 5 (VT_R8), lower bound -1 and two
    // elements. Halves round to the even number when converted to integers, so 2.5 gives 2 and 1.5
    // also gives 2.
    const ConvertCase cases[] = {
        {"same type copies", Str(u"x"), VT_BSTR, S_OK, "BSTR \"x\""},
        {"scalar to scalar", R8(2.5), VT_I4, S_OK, "I4 2"},
        {"scalar conversion error", Str(u"abc"), VT_R8, DISP_E_TYPEMISMATCH, "EMPTY"},
        {"one-element array to scalar", Arr(VT_R8, {R8(7.6)}), VT_I4, S_OK, "I4 8"},
        {"one-element array with lower bound 3", Arr(VT_R8, {R8(7.6)}, 3), VT_R8, S_OK, "R8 7.5999999999999996"},
        {"one-element VARIANT array to scalar", Arr(VT_VARIANT, {Str(u"12")}), VT_I2, S_OK, "I2 12"},
        {"two-element array to its element type", Arr(VT_R8, {R8(1), R8(2)}), VT_R8, DISP_E_TYPEMISMATCH, "EMPTY"},
        {"three-element array to scalar", Arr(VT_R8, {R8(1), R8(2), R8(3)}), VT_I4, DISP_E_TYPEMISMATCH, "EMPTY"},
        {"empty array to scalar", Arr(VT_R8, {}), VT_I4, DISP_E_TYPEMISMATCH, "EMPTY"},
        {"scalar to array", R8(1.5), VT_ARRAY | VT_I4, S_OK, "array(3)[0:1 ]{I4 2}"},
        {"scalar to VARIANT array unchanged", R8(1.5), VT_ARRAY | VT_VARIANT, S_OK, "array(12)[0:1 ]{R8 1.5}"},
        {"scalar to array fails", Str(u"q"), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, "EMPTY"},
        {"array to array keeps the bounds", Arr(VT_I2, {I2(1), I2(-2)}, -1), VT_ARRAY | VT_R8, S_OK,
         "array(5)[-1:2 ]{R8 1,R8 -2}"},
        {"array elements that fail stay zero", Arr(VT_BSTR, {Str(u"1"), Str(u"abc"), Str(u"3")}), VT_ARRAY | VT_I4,
         S_FALSE, "array(3)[0:3 ]{I4 1,I4 0,I4 3}"},
        {"VARIANT array elements change one by one", Arr(VT_VARIANT, {R8(1.5), Str(u"2")}), VT_ARRAY | VT_BSTR, S_OK,
         "array(8)[0:2 ]{BSTR \"1.5\",BSTR \"2\"}"},
        {"array to VARIANT array takes elements whole", Arr(VT_I4, {I4(4)}), VT_ARRAY | VT_VARIANT, S_OK,
         "array(12)[0:1 ]{I4 4}"},
        {"array to unsupported element type", Arr(VT_I4, {I4(4)}), VT_ARRAY | VT_DECIMAL, DISP_E_BADVARTYPE, "EMPTY"},
    };
    for (const ConvertCase& c : cases) {
        Var out;
        EXPECT_EQ(c.hr, ConvertValue(&out.v, &c.in.v, 0, c.to)) << c.what;
        EXPECT_EQ(c.expect, Describe(out.v)) << c.what;
    }

    // In place: out and in are the same VARIANT.
    Var v = Arr(VT_I4, {I4(3)});
    // The input must be read completely before the output is cleared, as both are the same
    // storage.
    ASSERT_EQ(S_OK, ConvertValue(&v.v, &v.v, 0, VT_R8));
    EXPECT_EQ("R8 3", Describe(v.v));
    ASSERT_EQ(S_OK, ConvertValue(&v.v, &v.v, 0, VT_ARRAY | VT_BSTR));
    EXPECT_EQ("array(8)[0:1 ]{BSTR \"3\"}", Describe(v.v));
    // The type is already right, so this is the plain copy onto itself, which must not free the
    // array before copying it.
    ASSERT_EQ(S_OK, ConvertValue(&v.v, &v.v, 0, VT_ARRAY | VT_BSTR));
    EXPECT_EQ("array(8)[0:1 ]{BSTR \"3\"}", Describe(v.v));
}

TEST_F(ValueConvertTest, CompareValuesCases)
{
    const struct {
        const char* what;
        Var a, b;
        // An absolute distance in the units of the values, with the limit itself still counted as
        // equal: 10.0 and 10.5 match at 0.5, 10.0 and 10.6 do not. For arrays it applies to each
        // element, and between two strings it has no effect, as the row with 100 shows.
        double deadband;
        int expect;
    } cases[] = {
        {"within the deadband", R8(10.0), R8(10.4), 0.5, 0},
        {"below beyond the deadband", R8(10.0), R8(10.6), 0.5, -1},
        {"above beyond the deadband", R8(10.6), R8(10.0), 0.5, 1},
        {"exactly the deadband", R8(10.0), R8(10.5), 0.5, 0},
        {"equal without deadband", I4(3), R8(3.0), 0, 0},
        {"mixed numeric types", I2(-1), Bool(true), 0, 0},
        {"strings equal", Str(u"abc"), Str(u"abc"), 0, 0},
        {"strings by first differing unit", Str(u"abc"), Str(u"abd"), 100, -1},
        {"strings unsigned units", Str(u"\u00e9"), Str(u"z"), 0, 1},
        {"a prefix is smaller", Str(u"ab"), Str(u"abc"), 0, -1},
        {"string against a number text", Str(u"5"), R8(5.4), 0.5, 0},
        {"string without a number", Str(u"abc"), R8(1), 0, kCompareNotComparable},
        {"empty", Empty(), R8(1), 0, kCompareNotComparable},
        {"empty right", R8(1), Empty(), 0, kCompareNotComparable},
        {"array against scalar", Arr(VT_R8, {R8(1)}), R8(1), 0, kCompareNotComparable},
        {"arrays equal", Arr(VT_R8, {R8(1), R8(2)}), Arr(VT_I4, {I4(1), I4(2)}), 0, 0},
        {"arrays within the deadband", Arr(VT_R8, {R8(1), R8(2)}), Arr(VT_R8, {R8(1.4), R8(1.6)}), 0.5, 0},
        {"first differing element decides", Arr(VT_R8, {R8(1), R8(9), R8(0)}), Arr(VT_R8, {R8(1), R8(2), R8(5)}), 0, 1},
        {"string arrays differing in the second element", Arr(VT_BSTR, {Str(u"a"), Str(u"b")}),
         Arr(VT_BSTR, {Str(u"a"), Str(u"c")}), 0, -1},
        {"VARIANT arrays compare their elements", Arr(VT_VARIANT, {Str(u"a"), R8(2)}),
         Arr(VT_VARIANT, {Str(u"a"), R8(2)}), 0, 0},
        {"arrays of other sizes", Arr(VT_R8, {R8(1)}), Arr(VT_R8, {R8(1), R8(2)}), 0, kCompareNotComparable},
        {"arrays of other lower bounds", Arr(VT_R8, {R8(1)}, 0), Arr(VT_R8, {R8(1)}, 1), 0, kCompareNotComparable},
        {"empty arrays", Arr(VT_R8, {}), Arr(VT_R8, {}), 0, 0},
        {"array element without a number", Arr(VT_BSTR, {Str(u"x")}), Arr(VT_R8, {R8(1)}), 0, kCompareNotComparable},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expect, CompareValues(&c.a.v, &c.b.v, c.deadband)) << c.what;
}

// Pins the 20-byte layout, so a change in the order or width of the fields fails here.
// lArrIndexLast is left at its default on purpose, to show how "none" is stored.
TEST_F(ValueConvertTest, ItemAddressStoredForm)
{
    ItemAddress a;
    a.wTask = 0x2401;
    a.nBlock = -2;
    a.wItem = 0x8003;
    a.lArrIndex = 5;
    a.wTarget = 3;
    uint8_t bytes[20];
    a.ToBytes(bytes);
    // Low byte first: 0x2401 is 01 24 and -2 is FE FF. Bytes 6 and 7 and the last two are zero
    // filler, lArrIndex starts at byte 8, and bytes 12 to 15 hold the unset lArrIndexLast as
    // 0x80000000.
    const uint8_t expect[20] = {0x01, 0x24, 0xFE, 0xFF, 0x03, 0x80, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x80, 3, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(expect, bytes, 20));
    ItemAddress b = ItemAddress::FromBytes(bytes);
    // Compares the objects byte by byte, so a field that FromBytes failed to restore would show.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
    EXPECT_EQ(ItemAddress::kArrNone, b.lArrIndexLast);
}

}  // namespace
