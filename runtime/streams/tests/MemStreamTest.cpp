// Typed stream: byte-exact encodings both ways, texts, any-values, arrays and objects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "StreamTestUtil.h"
#include "platform/XStrings.h"

using namespace strmtest;

namespace {

// Clears the entire item before setting the type word. The setters may fill just part of the
// value, and SameAV compares its raw bytes, so leftovers would make equal items differ.
_XAV AV(XWORD avi) {
    _XAV a;
    std::memset(&a, 0, sizeof(a));
    a.avi = avi;
    return a;
}

// Compares the type word exactly, flags included, then texts by content and other values bit by
// bit. A null text counts as empty here, so this check cannot tell those two apart.
bool SameAV(const _XAV& a, const _XAV& b)
{
    if (a.avi != b.avi)
        return false;
    if (XAVType(&a) == XAV_STRING)
        return std::u16string(XAVGetString(&a) ? XAVGetString(&a) : u"") ==
               std::u16string(XAVGetString(&b) ? XAVGetString(&b) : u"");
    return std::memcmp(&a.av, &b.av, sizeof(a.av)) == 0;
}

// One known-answer row: what to write, the bytes it must give, and a read that must
// reproduce the value from those bytes.
struct Vector {
    const char* name;
    std::function<XLONG(GMemStream&)> write;
    Bytes bytes;
    // True when the read gave the expected value and also returned the expected byte count.
    std::function<bool(GMemStream&)> readBack;
};

// Builds a row for a plain number from a matching pair of stream methods. The callers name T
// because a literal such as -2 would otherwise be deduced as int and clash with the method types.
// The lambdas capture by value, since the row outlives the parameters.
template <class T>
Vector Num(const char* name, T v, XLONG (GMemStream::*w)(const T*), XLONG (GMemStream::*r)(T*),
           Bytes b)
{
    return {name, [=](GMemStream& s) { return (s.*w)(&v); }, b, [=](GMemStream& s) {
                T x{};
                return (s.*r)(&x) == static_cast<XLONG>(sizeof(T)) && std::memcmp(&x, &v, sizeof(T)) == 0;
            }};
}

Vector AnyVar(const char* name, _XAV v, Bytes b)
{
    return {name, [=](GMemStream& s) { return s.WriteXAV(&v); }, b, [=](GMemStream& s) {
                _XAV x = AV(0);
                XLONG n = s.ReadXAV(&x);
                // The comparison has to come before deletestr, because SameAV reads the text that
                // the reader allocated.
                bool ok = n == static_cast<XLONG>(b.size()) && SameAV(x, v);
                if (XAVType(&x) == XAV_STRING)
                    deletestr(XAVGetString(&x));
                return ok;
            }};
}

std::vector<Vector> Vectors()
{
    std::vector<Vector> v;
    // Numbers travel with the high byte first, whatever the machine's own order: -2 is 0xFFFE and
    // goes out as FF FE.
    v.push_back(Num<XSHORT>("XS -2", -2, &GMemStream::WriteXS, &GMemStream::ReadXS, {0xFF, 0xFE}));
    v.push_back(Num<XWORD>("XW BEEF", 0xBEEF, &GMemStream::WriteXW, &GMemStream::ReadXW, {0xBE, 0xEF}));
    v.push_back(Num<XLONG>("XL -2", -2, &GMemStream::WriteXL, &GMemStream::ReadXL, {0xFF, 0xFF, 0xFF, 0xFE}));
    v.push_back(Num<XDWORD>("XDW 12345678", 305419896u, &GMemStream::WriteXDW, &GMemStream::ReadXDW,
                            {0x12, 0x34, 0x56, 0x78}));
    v.push_back(Num<XFLOAT>("XF 1.5", 1.5f, &GMemStream::WriteXF, &GMemStream::ReadXF, {0x3F, 0xC0, 0, 0}));
    v.push_back(Num<XDOUBLE>("XD 1.0", 1.0, &GMemStream::WriteXD, &GMemStream::ReadXD,
                             {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    v.push_back(Num<XLARGE>("XLG", 0x0102030405060708LL, &GMemStream::WriteXLG, &GMemStream::ReadXLG,
                            {1, 2, 3, 4, 5, 6, 7, 8}));

    // The count has two bytes and counts 16-bit units, not bytes. Null and empty stay distinct:
    // null is sent as count -1 and must come back as a null pointer, empty as count 0 and must
    // come back as an allocated empty text.
    auto shortStr = [](const char* name, const XCHAR* t, Bytes b) {
        return Vector{name, [=](GMemStream& s) { return s.WriteShortString(t); }, b, [=](GMemStream& s) {
                          // A non-null start value makes the null row meaningful: the reader
                          // itself has to store the null.
                          XCHAR* x = reinterpret_cast<XCHAR*>(1);
                          XLONG n = s.ReadShortString(&x);
                          bool ok = n == static_cast<XLONG>(b.size()) &&
                                    (t ? x && std::u16string(x) == t : x == nullptr);
                          deletestr(x);
                          return ok;
                      }};
    };
    v.push_back(shortStr("short null", nullptr, {0xFF, 0xFF}));
    v.push_back(shortStr("short empty", u"", {0x00, 0x00}));
    v.push_back(shortStr("short On", u"On", {0x00, 0x02, 0x00, 0x4F, 0x00, 0x6E}));
    v.push_back(shortStr("short non-ASCII", u"\u00e9\u20ac", {0x00, 0x02, 0x00, 0xE9, 0x20, 0xAC}));
    // Same layout as the short form but with a 4-byte count, so "On" takes 8 bytes instead of 6.
    auto longStr = [](const char* name, const XCHAR* t, Bytes b) {
        return Vector{name, [=](GMemStream& s) { return s.WriteLongString(t); }, b, [=](GMemStream& s) {
                          XCHAR* x = nullptr;
                          XLONG n = s.ReadLongString(&x);
                          bool ok = n == static_cast<XLONG>(b.size()) &&
                                    (t ? x && std::u16string(x) == t : x == nullptr);
                          deletestr(x);
                          return ok;
                      }};
    };
    v.push_back(longStr("long null", nullptr, {0xFF, 0xFF, 0xFF, 0xFF}));
    v.push_back(longStr("long On", u"On", {0, 0, 0, 2, 0x00, 0x4F, 0x00, 0x6E}));

    // The first three fields are numbers and go high byte first; the last eight are single bytes
    // and keep their order. Together they give 16 bytes.
    const _XCLSID id{0x34E2C3A5, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
    v.push_back({"XCLSID", [=](GMemStream& s) { return s.WriteXCLSID(&id); },
                 {0x34, 0xE2, 0xC3, 0xA5, 0x9D, 0x41, 0x4E, 0x6B, 0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27},
                 [=](GMemStream& s) {
                     _XCLSID x{};
                     return s.ReadXCLSID(&x) == 16 && IsEqualXClsid(&x, &id);
                 }});

    // A Bool has no value bytes. The bit 0x0800 of the type word carries it, so 0x10C0 with the
    // value 1 is sent as 0x18C0.
    _XAV a = AV(0x10C0);
    XAVSetBool(&a, 1);
    v.push_back(AnyVar("XAV Bool 1", a, {0x18, 0xC0}));
    a = AV(0x1840);  // a stray test flag in memory does not decide the value
    XAVSetBool(&a, 0);
    {
        // The read-back made by AnyVar would compare with the type word in memory, 0x1840. The
        // wire holds 0x1040, without the stray bit, so this row gets its own expectation.
        Vector row = AnyVar("XAV Bool 0", a, {0x10, 0x40});
        _XAV expect = AV(0x1040);
        row.readBack = [=](GMemStream& s) {
            _XAV x = AV(0);
            return s.ReadXAV(&x) == 2 && SameAV(x, expect);
        };
        v.push_back(row);
    }
    a = AV(0x20C0);
    XAVSetByte(&a, 0xAB);
    v.push_back(AnyVar("XAV Byte", a, {0x20, 0xC0, 0xAB}));
    a = AV(0x30C0);
    XAVSetShort(&a, -2);
    v.push_back(AnyVar("XAV Short", a, {0x30, 0xC0, 0xFF, 0xFE}));
    a = AV(0x40C0);
    XAVSetLong(&a, 0x01020304);
    v.push_back(AnyVar("XAV Long", a, {0x40, 0xC0, 1, 2, 3, 4}));
    a = AV(0x50C0);
    XAVSetWord(&a, 0xBEEF);
    v.push_back(AnyVar("XAV Word", a, {0x50, 0xC0, 0xBE, 0xEF}));
    a = AV(0x60C0);
    XAVSetDWord(&a, 0xDEADBEEF);
    v.push_back(AnyVar("XAV DWord", a, {0x60, 0xC0, 0xDE, 0xAD, 0xBE, 0xEF}));
    a = AV(0x70C0);
    XAVSetFloat(&a, 1.5f);
    v.push_back(AnyVar("XAV Float", a, {0x70, 0xC0, 0x3F, 0xC0, 0, 0}));
    a = AV(0x80C0);
    XAVSetDouble(&a, -0.1);
    v.push_back(AnyVar("XAV Double", a, {0x80, 0xC0, 0xBF, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}));
    a = AV(0x9000);
    XAVSetTime(&a, 1.0);
    v.push_back(AnyVar("XAV Time", a, {0x90, 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    a = AV(0xA0C0);
    XAVSetLarge(&a, -2);
    v.push_back(AnyVar("XAV Large", a, {0xA0, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    a = AV(0xB0C0);
    // An Error value takes two bytes: -301 is 65536 - 301 = 65235, or 0xFED3.
    XAVSetError(&a, -301);
    v.push_back(AnyVar("XAV Error", a, {0xB0, 0xC0, 0xFE, 0xD3}));
    a = AV(0xC0C0);
    // The length passed here includes the terminator, 3 for "On", while the wire count is 2. An
    // any-value text uses the short form with its 2-byte count.
    XAVSetStringRaw(&a, const_cast<XCHAR*>(u"On"), 3);
    v.push_back(AnyVar("XAV String", a, {0xC0, 0xC0, 0x00, 0x02, 0x00, 0x4F, 0x00, 0x6E}));
    a = AV(0xD0C0);
    // A Reference is its type word and nothing more; no value follows.
    v.push_back(AnyVar("XAV Reference", a, {0xD0, 0xC0}));

    // Block and index take two bytes each, followed by the complete any-value of 2 + 8 bytes: 14
    // in total.
    _XIV iv{5, 2, AV(0x80C0)};
    XAVSetDouble(&iv.xav, 1.0);
    v.push_back({"XIV", [=](GMemStream& s) { return s.WriteXIV(&iv); },
                 {0x00, 0x05, 0x00, 0x02, 0x80, 0xC0, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, [=](GMemStream& s) {
                     _XIV x{0, 0, AV(0)};
                     return s.ReadXIV(&x) == 14 && x.nSrcBlock == 5 && x.nSrcIndex == 2 && SameAV(x.xav, iv.xav);
                 }});

    // A ring of three Doubles whose head (8) stands before its tail (16).
    _XABV arr{0x1200, 0x8100, 3, 8, 1, 24, 8, 16, nullptr};
    // In memory size, head and tail are byte offsets; on the wire they are element counts. Divided
    // by the element size 8, 24, 8 and 16 become 3, 1 and 2, and the reader multiplies them back.
    v.push_back({"XARR", [=](GMemStream& s) { return s.WriteXARR(&arr); },
                 {0x12, 0x00, 0x81, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x01, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2},
                 [=](GMemStream& s) {
                     _XABV x{};
                     return s.ReadXARR(&x) == 22 && x.wFlags == arr.wFlags && x.avi == arr.avi &&
                            x.wTailCnt == 3 && x.nElemSize == 8 && x.nRows == 1 && x.lByteSize == 24 &&
                            x.lHead == 8 && x.lTail == 16;
                 }});
    // The marker -1 for head and tail travels unchanged and is not scaled. Plain integer division
    // by 4 would turn it into 0, which is a valid first position. The 40 bytes become 10 elements.
    _XABV empty{0, 0x4000, 0, 4, 1, 40, -1, -1, nullptr};
    v.push_back({"XARR empty", [=](GMemStream& s) { return s.WriteXARR(&empty); },
                 {0, 0, 0x40, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 [=](GMemStream& s) {
                     _XABV x{};
                     return s.ReadXARR(&x) == 22 && x.lByteSize == 40 && x.lHead == -1 && x.lTail == -1;
                 }});
    return v;
}

}  // namespace

TEST(MemStream, KnownEncodingsBothWays)
{
    for (const Vector& row : Vectors()) {
        SCOPED_TRACE(row.name);
        GMemStream s(nullptr, 64);
        EXPECT_EQ(row.write(s), static_cast<XLONG>(row.bytes.size()));
        EXPECT_EQ(s.GetErrorCode(), 0);
        Bytes got = Drain(s);
        EXPECT_EQ(Hex(got), Hex(row.bytes));

        // The read starts from the table's bytes, not from what was just written, so a mistake
        // made the same way in both directions cannot cancel itself out.
        auto in = StreamOf(row.bytes);
        EXPECT_TRUE(row.readBack(*in));
        // An empty stream shows that the reader took the whole item and did not stop short of its
        // end.
        EXPECT_TRUE(in->IsEmpty());
        EXPECT_EQ(in->GetErrorCode(), 0);
    }
}

// A name is read whole, the stream stays in step after it, and one that holds a NUL (which
// would end it as a text) is refused instead of being cut there.
TEST(MemStream, ReadShortNameRefusesANul)
{
    struct Row {
        std::vector<uint8_t> bytes;  // the short string on the wire
        bool bNul;
        const char16_t* text;  // nullptr: none
    };
    // The refused rows put the NUL in the middle, at the end and alone. The last row has a zero
    // byte inside a nonzero unit, so the check must look at 16-bit units and not at bytes.
    const Row rows[] = {
        {{0, 2, 0, 'o', 0, 'p'}, false, u"op"},
        {{0, 0}, false, u""},
        {{0xFF, 0xFF}, false, nullptr},  // the null text
        {{0, 3, 0, 'o', 0, 0, 0, 'x'}, true, nullptr},
        {{0, 3, 0, 'o', 0, 'p', 0, 0}, true, nullptr},  // a trailing NUL
        {{0, 1, 0, 0}, true, nullptr},
        {{0, 2, 0x01, 0x00, 0, 'x'}, false, u"\u0100x"},  // a unit with a zero low byte
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(Hex(r.bytes));
        std::vector<uint8_t> wire = r.bytes;
        wire.insert(wire.end(), {0x12, 0x34});  // what follows the name
        auto in = StreamOf(wire);
        XCHAR* t = reinterpret_cast<XCHAR*>(1);
        // Starts as the opposite of the expected answer, so the reader has to set it in both
        // cases.
        bool bNul = !r.bNul;
        // The full wire length is returned for a refused name as well, because its bytes are
        // consumed either way.
        EXPECT_EQ(in->ReadShortName(&t, &bNul), static_cast<XLONG>(r.bytes.size()));
        EXPECT_EQ(bNul, r.bNul);
        if (r.text == nullptr) {
            EXPECT_EQ(t, nullptr);
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(std::u16string(t), r.text);
        }
        deletestr(t);
        XWORD w = 0;
        // Reading the two bytes placed after the name proves that the stream is in step. A refused
        // name is reported through bNul and leaves no stream error, as the last check shows.
        EXPECT_EQ(in->ReadXW(&w), 2);
        EXPECT_EQ(w, 0x1234);
        EXPECT_EQ(in->GetErrorCode(), 0);
    }
}

TEST(MemStream, ReadShortStringAllocatesByBlockSize)
{
    std::u16string twenty(20, u'x');
    GMemStream s(nullptr, 128);
    s.WriteShortString(twenty.c_str());
    s.WriteShortString(nullptr);
    s.WriteShortString(u"abc");

    XCHAR* t = nullptr;
    // block goes in as the allocation step and comes out as the number of units allocated. It is
    // therefore set again before the later reads.
    XSHORT block = 16;
    EXPECT_EQ(s.ReadShortString(&t, &block), 42);
    // Twenty units and a terminator need 21, rounded up to two blocks of 16. The return value is 2
    // + 40 bytes.
    EXPECT_EQ(block, 32);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), twenty);
    deletestr(t);

    block = 16;
    EXPECT_EQ(s.ReadShortString(&t, &block), 2);
    EXPECT_EQ(t, nullptr);
    // A null text allocates nothing, so the allocated size is reported as 0.
    EXPECT_EQ(block, 0);

    block = 0;  // no block size: length + 1
    EXPECT_EQ(s.ReadShortString(&t, &block), 8);
    EXPECT_EQ(block, 4);
    EXPECT_EQ(std::u16string(t), u"abc");
    deletestr(t);
}

TEST(MemStream, ReadShortStaticStringCutsAndSkips)
{
    GMemStream s(nullptr, 64);
    s.WriteShortString(u"abcdef");
    s.WriteShortString(nullptr);
    XSHORT marker = 0x1234;
    s.WriteXS(&marker);

    // Filled with a visible character, so that the terminators checked below must come from the
    // reader.
    XCHAR buf[4] = {u'?', u'?', u'?', u'?'};
    XLONG before = s.GetUsedStreamSpace();
    // The return value covers what was kept, the count and three units: 2 + 6 = 8. The stream
    // moves past the whole text, 2 + 12 = 14 bytes. Code that tracks its position must not use the
    // return value for that.
    EXPECT_EQ(s.ReadShortStaticString(buf, 4), 8);
    EXPECT_EQ(before - s.GetUsedStreamSpace(), 14);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(s.ReadShortStaticString(buf, 4), 2);
    // A null text becomes an empty one here, since a fixed buffer has no way to express null.
    EXPECT_EQ(buf[0], 0);
    XSHORT x = 0;
    s.ReadXS(&x);
    // The marker comes out intact only if the cut-off units "def" were skipped.
    EXPECT_EQ(x, 0x1234);
}

TEST(MemStream, BadAnyValueTypeIsStickyForWrites)
{
    GMemStream s(nullptr, 64);
    // Types 0, 14 and 15 lie outside the valid range of 1 to 13; the type is the top four bits of
    // the word.
    for (XWORD avi : {0x0000, 0xE0C0, 0xF0C0}) {
        _XAV a = AV(avi);
        EXPECT_EQ(s.WriteXAV(&a), XR_INVALID_OBJECT_TYPE);
    }
    EXPECT_EQ(s.GetErrorCode(), XR_INVALID_OBJECT_TYPE);
    XSHORT v = 1;
    // Once the error is stored, a valid write returns 0 and adds nothing. Return then gives the
    // error instead of the 4 passed in, so a chain of writes can be checked once at its end.
    EXPECT_EQ(s.WriteXS(&v), 0);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Return(4), XR_INVALID_OBJECT_TYPE);
}

TEST(MemStream, ShortStringOfMoreThan32767UnitsIsRefused)
{
    // One unit beyond the largest positive 2-byte count. As a count, 32768 would be 0x8000, which
    // reads back as a negative number.
    std::u16string big(32768, u'a');
    // Big enough for the 65538 bytes the text would need, so the refusal comes from its length and
    // not from a lack of space. The empty stream shows that the count was not written either.
    GMemStream s(nullptr, 70000);
    EXPECT_EQ(s.WriteShortString(big.c_str()), 0);
    EXPECT_EQ(s.GetErrorCode(), XR_OUT_OF_RANGE);
    EXPECT_TRUE(s.IsEmpty());
}

// ---- Arrays -----------------------------------------------------------------------------

TEST(MemStreamArrays, DoubleRingDataRunsFromTailAroundToHead)
{
    double d[3] = {3.0, 1.0, 2.0};  // oldest 1.0 at byte 8, newest 3.0 at byte 0
    _XABV a{0x1200, 0x8100, 0, 8, 1, 24, 8, 8, reinterpret_cast<XBYTE*>(d)};
    GMemStream s(nullptr, 128);
    EXPECT_EQ(s.WriteXARRData(&a, -1, -1), 4 + 24);  // head == tail: a full ring
    Bytes b = Drain(s);
    // The element count comes first, then the values from oldest to newest: 1.0, 2.0 and 3.0,
    // although memory holds them as 3, 1, 2.
    EXPECT_EQ(Hex(b), "00000003" "3ff0000000000000" "4000000000000000" "4008000000000000");

    double e[3] = {0, 0, 0};
    // The receiving ring has its tail at 16, not at the sender's 8. The elements land at 16, 0 and
    // 8, so placement follows the receiver's own tail.
    _XABV r{0x1200, 0x8100, 0, 8, 1, 24, 16, 16, reinterpret_cast<XBYTE*>(e)};
    auto in = StreamOf(b);
    EXPECT_EQ(in->ReadXARRData(&r, -1, 0), 28);
    EXPECT_EQ(e[2], 1.0);  // from the tail (16) around the end
    EXPECT_EQ(e[0], 2.0);
    EXPECT_EQ(e[1], 3.0);
    EXPECT_TRUE(in->IsEmpty());

    // A part from an explicit offset, and a range that is empty.
    GMemStream p(nullptr, 64);
    // Offset and length are in bytes. Sixteen bytes from 16 cover the element there, 2.0, and
    // after the wrap the one at 0, 3.0. A part has no count in front, so 16 bytes are written and
    // not 20.
    EXPECT_EQ(p.WriteXARRDataPart(&a, 16, 16), 16);
    EXPECT_EQ(Hex(Drain(p)), "4000000000000000" "4008000000000000");
    _XABV none = a;
    // Head and tail at -1 mean that the array holds nothing; what is sent is a count of zero.
    none.lHead = none.lTail = -1;
    EXPECT_EQ(p.WriteXARRData(&none, -1, -1), 4);
    EXPECT_EQ(Hex(Drain(p)), "00000000");
}

// A part's byte offset must start an element and lie inside the data; a refused range
// leaves the array and the stream as they were.
TEST(MemStreamArrays, DataPartRefusesOffsetsOffElementBoundaries)
{
    // lOffset and lCount are bytes in memory. They differ from the wire length for any-values,
    // where an element of 12 bytes in memory may be shorter when sent.
    struct Row {
        const char* name;
        XWORD avi;
        XSHORT nElemSize;
        XLONG lOffset;
        XLONG lCount;
        bool bOk;
    } rows[] = {
        {"Double at 8", 0x8100, 8, 8, 16, true},
        {"Double at 4", 0x8100, 8, 4, 8, false},
        {"Double at 23", 0x8100, 8, 23, 8, false},
        {"Double at the end", 0x8100, 8, 24, 8, false},
        {"Double at -8", 0x8100, 8, -8, 8, false},
        {"any-values at 12", 0xF000, 12, 12, 12, true},
        {"any-values at 6", 0xF000, 12, 6, 12, false},
        {"Short at 2", 0x3000, 2, 2, 4, true},
        {"Short at 3", 0x3000, 2, 3, 4, false},
        {"Byte at 5", 0x2000, 1, 5, 3, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // 24 bytes of data: three Doubles, two any-values, twelve Shorts.
        alignas(8) XBYTE data[24];
        for (int i = 0; i < 24; ++i)
            data[i] = static_cast<XBYTE>(i);
        // The counting pattern would give type words that WriteXAV refuses, so any-value rows get
        // two real Double items. They are copied bytewise because data is a plain byte buffer.
        if (r.avi == 0xF000) {
            for (int i = 0; i < 2; ++i) {
                _XAV av{};
                av.avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE));
                XDouble2AnyVar(&av, i + 0.5);
                std::memcpy(data + 12 * i, &av, sizeof av);
            }
        }
        // Head and tail are -1, the empty state, yet the valid rows succeed: a part is located by
        // its offset alone.
        _XABV a{0x1200, r.avi, 0, r.nElemSize, 1, 24, -1, -1, data};
        XBYTE before[24];
        std::memcpy(before, data, sizeof before);

        GMemStream w(nullptr, 128);
        const XLONG nWritten = w.WriteXARRDataPart(&a, r.lOffset, r.lCount);
        Bytes part = Drain(w);
        if (!r.bOk) {
            // The same bad offset has two codes: XR_INVALID_PARAM when writing, XR_INVALID_FORMAT
            // when reading.
            EXPECT_EQ(nWritten, XR_INVALID_PARAM);
            EXPECT_TRUE(part.empty());
            // The reader gets as many bytes as it asks for, so its refusal must come from the
            // offset and cannot be an underflow. If it stored them anyway, the 0x55 pattern would
            // show in data.
            part = Bytes(static_cast<size_t>(r.lCount), 0x55);  // what a client would send
        } else {
            EXPECT_GT(nWritten, 0);
        }
        auto in = StreamOf(part);
        const XLONG nRead = in->ReadXARRDataPart(&a, r.lOffset, r.lCount);
        if (r.bOk) {
            // The length is compared with the bytes written and not with lCount: the any-value row
            // covers 12 bytes in memory but sends 2 + 8 = 10.
            EXPECT_EQ(nRead, static_cast<XLONG>(part.size()));
        } else {
            EXPECT_EQ(nRead, XR_INVALID_FORMAT);
        }
        EXPECT_EQ(std::memcmp(before, data, sizeof before), 0);  // read back what was written, or untouched
    }
}

TEST(MemStreamArrays, ElementFormsByType)
{
    int16_t sh[2] = {-2, 0x0102};
    int32_t lo[2] = {-2, 0x01020304};
    float fl[2] = {1.5f, -2.0f};
    int64_t lg[2] = {1, 2};
    uint8_t by[3] = {1, 2, 3};
    // bytes is the size in memory, from which the expected count follows: 8 bytes of Long at 4
    // each give 2. For Large the expected output is the count alone, with no element bytes behind
    // it.
    struct Case {
        const char* name;
        XWORD avi;
        XSHORT es;
        void* data;
        XLONG bytes;
        std::string hex;
    } cases[] = {
        {"Short", 0x3000, 2, sh, 4, "00000002" "fffe" "0102"},
        {"Error", 0xB000, 2, sh, 4, "00000002" "fffe" "0102"},
        {"Long", 0x4000, 4, lo, 8, "00000002" "fffffffe" "01020304"},
        {"Float", 0x7000, 4, fl, 8, "00000002" "3fc00000" "c0000000"},
        {"Byte", 0x2000, 1, by, 3, "00000003" "010203"},
        {"Code0", 0x0000, 1, by, 3, "00000003" "010203"},
        {"Large", 0xA000, 8, lg, 16, "00000002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain array filled to the end: the tail is at 0 and the head equals the byte size.
        _XABV a{0, c.avi, 0, c.es, 1, c.bytes, c.bytes, 0, static_cast<XBYTE*>(c.data)};
        GMemStream s(nullptr, 64);
        XLONG n = s.WriteXARRData(&a, 0, c.bytes);
        Bytes b = Drain(s);
        EXPECT_EQ(n, static_cast<XLONG>(b.size()));
        EXPECT_EQ(Hex(b), c.hex);

        // The fill value 0xEE differs from the source data, so elements that were not stored would
        // be noticed.
        std::vector<uint8_t> back(static_cast<size_t>(c.bytes), 0xEE);
        _XABV r = a;
        r.pData = back.data();
        auto in = StreamOf(b);
        EXPECT_EQ(in->ReadXARRData(&r, 0, 0), static_cast<XLONG>(b.size()));
        EXPECT_TRUE(in->IsEmpty());
        // Large is left out because its elements are not on the wire, so there is nothing to
        // compare; the read still has to consume the count.
        if (c.avi != 0xA000) {
            EXPECT_EQ(std::memcmp(back.data(), c.data, static_cast<size_t>(c.bytes)), 0);
        }
    }
}

TEST(MemStreamArrays, AnyValueElementsTravelAsAnyValues)
{
    _XAV els[2] = {AV(0x40C0), AV(0xC0C0)};
    XAVSetLong(&els[0], 7);
    XAVSetStringRaw(&els[1], const_cast<XCHAR*>(u"A"), 2);
    _XABV a{0, 0xF000, 0, 7 /* the stream header's size is replaced */, 1, 24, 24, 0,
            reinterpret_cast<XBYTE*>(els)};
    a.nElemSize = 12;
    GMemStream s(nullptr, 128);
    EXPECT_EQ(s.WriteXARR(&a), 22);
    // Four bytes of count, then a Long with 2 + 4 bytes and a one-unit String with 2 + 2 + 2. In
    // memory both elements occupy 12 bytes.
    EXPECT_EQ(s.WriteXARRData(&a, 0, 24), 4 + 6 + 6);
    Bytes b = Drain(s);
    EXPECT_EQ(Hex(Bytes(b.begin() + 22, b.end())), "00000002" "40c000000007" "c0c000010041");

    // A header that claims another element size for whole any-values is corrected.
    b[6] = 0x00;
    // Bytes 6 and 7 hold the element size, after the flags, the type word and the tail count.
    b[7] = 0x05;
    _XAV back[2];
    std::memset(back, 0, sizeof(back));
    _XABV r{};
    r.pData = reinterpret_cast<XBYTE*>(back);
    auto in = StreamOf(b);
    EXPECT_EQ(in->ReadXARR(&r), 22);
    EXPECT_EQ(r.nElemSize, 12);
    // The byte size is computed with the corrected element size, 2 * 12 = 24. With the claimed 5
    // it would be 10, and the two elements would not fit the announced data.
    EXPECT_EQ(r.lByteSize, 24);
    EXPECT_EQ(in->ReadXARRData(&r, 0, 0), 16);
    EXPECT_EQ(XAVGetLong(&back[0]), 7);
    EXPECT_EQ(std::u16string(XAVGetString(&back[1])), u"A");
    // The reader allocated this text for the array element, so the test has to release it.
    deletestr(XAVGetString(&back[1]));
}

// ---- Objects ----------------------------------------------------------------------------

class MemStreamObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pReg = MakeRegistry();
        // The factory is static and outlives a single test. It is cleared before and after each
        // one, so that a test which sets it cannot change the result of another.
        GMemStream::SetExecutiveFactory(nullptr);
        TestObj::s_nLive = 0;
    }
    void TearDown() override
    {
        GMemStream::SetExecutiveFactory(nullptr);
        EXPECT_EQ(TestObj::s_nLive, 0);
    }
    // Builds a small tree through the registry (so its classes are marked used) and
    // numbers the used classes as a configuration writer does.
    Node* Tree()
    {
        _XCLSID nodeId = Clsid(kNodeId), leafId = Clsid(kLeafId);
        Node* root = static_cast<Node*>(m_pReg->NewInstance(&nodeId));
        root->m_nValue = 11;
        Leaf* leaf = static_cast<Leaf*>(m_pReg->NewInstance(&leafId));
        leaf->m_lValue = 0x01020304;
        root->m_Children.push_back(leaf);
        Node* inner = static_cast<Node*>(m_pReg->NewInstance(&nodeId));
        inner->m_nValue = 22;
        root->m_Children.push_back(inner);
        // Numbering comes after the last NewInstance, so that both classes are marked when they
        // get their index. The caller owns the returned root.
        m_pReg->MakeUsedIndices();
        return root;
    }
    // Prepares the used-class table as a configuration reader does.
    void ReaderTable(std::initializer_list<XDWORD> ids)
    {
        // Clearing first drops the marks left by Tree. The classes are then numbered in the order
        // of ids, which must match the writer's order or references resolve to the wrong class.
        m_pReg->ClearUsedFlags(0);
        for (XDWORD d : ids) {
            _XCLSID id = Clsid(d);
            m_pReg->AddUsedObject(&id);
        }
    }
    // True when another thread can take the reader side at once.
    static bool ReaderSideFree(GMemStream& s)
    {
        // The attempt runs on a second thread because the question is whether the calling thread
        // still holds the reader side. The join comes before b is read, as the thread writes it by
        // reference.
        bool b = false;
        std::thread t([&] {
            b = s.RdLock(0);
            if (b)
                s.RdUnlock();
        });
        t.join();
        return b;
    }
    std::unique_ptr<GRegistry> m_pReg;
};

TEST_F(MemStreamObjects, TreeRoundTripsWithUsedIndices)
{
    std::unique_ptr<Node> root(Tree());
    GMemStream s(nullptr, 256);
    // Used entries in class-identifier order: Node 0, Leaf 1.
    EXPECT_EQ(s.WriteXObj(m_pReg.get(), root.get()), 2 + 4 + (2 + 4) + (2 + 4));
    Bytes b = Drain(s);
    // Reading the groups: class 0 with value 11 and 2 children; class 1 with its 4-byte value;
    // class 0 with value 22 and no children. A child is written in the same form as the root,
    // reference first.
    EXPECT_EQ(Hex(b), "0000" "000b0002" "0001" "01020304" "0000" "00160000");

    ReaderTable({kNodeId, kLeafId});
    auto in = StreamOf(b);
    GObject* p = nullptr;
    EXPECT_EQ(in->ReadXObj(m_pReg.get(), &p), static_cast<XLONG>(b.size()));
    // The reader hands over ownership of the new tree; without this pointer the count in TearDown
    // would not return to zero.
    std::unique_ptr<Node> back(static_cast<Node*>(p));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->m_nValue, 11);
    ASSERT_EQ(back->m_Children.size(), 2u);
    EXPECT_EQ(static_cast<Leaf*>(back->m_Children[0])->m_lValue, 0x01020304);
    EXPECT_EQ(static_cast<Node*>(back->m_Children[1])->m_nValue, 22);
    EXPECT_TRUE(ReaderSideFree(*in));
}

TEST_F(MemStreamObjects, NoObjectIsTwoBytes)
{
    GMemStream s(nullptr, 16);
    EXPECT_EQ(s.WriteXObj(m_pReg.get(), nullptr), 2);
    Bytes b = Drain(s);
    // The missing object is the reference -1 with no body. On reading, p must be overwritten with
    // null even though the call succeeds.
    EXPECT_EQ(Hex(b), "ffff");
    auto in = StreamOf(b);
    GObject* p = reinterpret_cast<GObject*>(8);
    EXPECT_EQ(in->ReadXObj(m_pReg.get(), &p), 2);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(ReaderSideFree(*in));
}

TEST_F(MemStreamObjects, ClassWithoutUsedIndexIsNotWritten)
{
    Node n;  // made outside the registry: its class has no used index
    GMemStream s(nullptr, 64);
    // The class is looked up before the reference is written, so the stream stays empty, but the
    // error remains stored in it.
    EXPECT_EQ(s.WriteXObj(m_pReg.get(), &n), XR_CLASS_NOT_REGISTERED);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetErrorCode(), XR_CLASS_NOT_REGISTERED);
}

TEST_F(MemStreamObjects, ExecutiveOnlyAtTopLevelAndOnlyThroughTheFactory)
{
    // Top level: the executive is written with the used index its class record holds (0:
    // the executive is never numbered in the used-class table) and its body.
    Exec exec;
    exec.m_nValue = 5;
    m_pReg->ClearUsedFlags(0);
    GMemStream s(nullptr, 64);
    // The last argument marks the top level. The six bytes are a reference of 2 and a node body of
    // 4.
    EXPECT_EQ(s.WriteXObj(m_pReg.get(), &exec, true), 6);
    Bytes b = Drain(s);
    EXPECT_EQ(Hex(b), "0000" "00050000");

    // Without a factory the executive cannot be made.
    {
        auto in = StreamOf(b);
        GObject* p = nullptr;
        // The true flag is not enough: the reference is recognised as the executive, but with no
        // factory set there is nothing to create it.
        EXPECT_EQ(in->ReadXObj(m_pReg.get(), &p, true), XR_CLASS_NOT_REGISTERED);
        EXPECT_EQ(p, nullptr);
        EXPECT_TRUE(ReaderSideFree(*in));
    }
    GMemStream::SetExecutiveFactory(&NewExec);
    // Top level: -200, and a reference the empty table does not hold, are the executive.
    for (const char* ref : {"ff38", "0000"}) {
        SCOPED_TRACE(ref);
        Bytes e = b;
        // Replaces the two reference bytes: 0xFF38 is -200, and 0 is an index that the emptied
        // table does not contain. The body stays the same for both.
        e[0] = ref[0] == 'f' ? 0xFF : 0x00;
        e[1] = ref[0] == 'f' ? 0x38 : 0x00;
        auto in = StreamOf(e);
        GObject* p = nullptr;
        EXPECT_EQ(in->ReadXObj(m_pReg.get(), &p, true), 6);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(static_cast<Node*>(p)->m_nValue, 5);
        delete p;
    }
    // Anywhere else the same references are a malformed stream, and nothing is created.
    for (Bytes e : {b, Bytes{0x00, 0x00, 0x00, 0x05, 0x00, 0x00}, Bytes{0xFF, 0xF9}}) {
        auto in = StreamOf(e);
        GObject* p = nullptr;
        EXPECT_EQ(in->ReadXObj(m_pReg.get(), &p), XR_INVALID_FORMAT);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(TestObj::s_nLive, 1);  // only the executive written above
        EXPECT_TRUE(ReaderSideFree(*in));
    }
}

TEST_F(MemStreamObjects, FailuresReleaseTheReaderSideAndDeleteTheObject)
{
    std::unique_ptr<Node> root(Tree());
    GMemStream s(nullptr, 256);
    s.WriteXObj(m_pReg.get(), root.get());
    Bytes b = Drain(s);
    ReaderTable({kNodeId, kLeafId});

    // A child reference outside the table, deep inside the tree.
    Bytes bad = b;
    // The root takes bytes 0 to 5, a reference and a 4-byte body, so 6 and 7 are the first child's
    // reference. Index 7 lies outside a table of two classes, and the error appears when the root
    // already exists.
    bad[6] = 0x00;
    bad[7] = 0x07;
    // A body that reports its own failure.
    Bytes badCount = b;
    // Byte 4 is the high byte of the root's child count, which turns 0x0002 into 0xFF02, or -254.
    badCount[4] = 0xFF;
    // The tree from Tree is still alive during the reads, so the counter is compared with this
    // value and not with zero.
    const int nLive = TestObj::s_nLive;
    for (const Bytes& e : {bad, badCount}) {
        auto in = StreamOf(e);
        GObject* p = nullptr;
        EXPECT_EQ(in->ReadXObj(m_pReg.get(), &p), XR_INVALID_FORMAT);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(TestObj::s_nLive, nLive);  // the partial tree was deleted
        EXPECT_TRUE(ReaderSideFree(*in));
    }
}
