// Hand-written byte images of stream items that other writers and readers produce: time
// stamps, the stream sizes of any-values by type word, the Bool value in the type word next
// to the flag bits, UTF-16 unit counts, array headers and the element forms by type.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "StreamTestUtil.h"
#include "platform/XStrings.h"
#include "streams/XTime.h"

using namespace strmtest;

namespace {

_XAV AV(XWORD avi)
{
    _XAV a;
    std::memset(&a, 0, sizeof(a));
    a.avi = avi;
    return a;
}

Bytes Written(const std::function<XLONG(GMemStream&)>& write, XLONG* pn = nullptr)
{
    GMemStream s(nullptr, 256);
    XLONG n = write(s);
    if (pn != nullptr)
        *pn = n;
    return Drain(s);
}

}  // namespace

TEST(StreamGolden, TimeStampIsOneBigEndianSigned64)
{
    struct Case {
        _GTS ts;
        std::string hex;
    } cases[] = {
        {0x0102030405060708LL, "0102030405060708"},
        {366LL * 86400 * 1000000000LL, "00705867bef20000"},  // 2001-01-01 00:00:00
        {-1, "ffffffffffffffff"},                           // signed: all ones
        {0, "0000000000000000"},
    };
    for (const Case& c : cases) {
        XLONG n = 0;
        Bytes b = Written([&](GMemStream& s) { return DSave_XTSTAMP(&s, &c.ts); }, &n);
        EXPECT_EQ(n, 8);
        EXPECT_EQ(Hex(b), c.hex);
        auto in = StreamOf(b);
        _GTS back = 12345;
        EXPECT_EQ(DLoad_XTSTAMP(in.get(), &back), 8);
        EXPECT_EQ(back, c.ts);
    }
    // A cut stamp reports the stream's error.
    auto cut = StreamOf({0x00, 0x70, 0x58, 0x67, 0xBE});
    _GTS back = 5;
    EXPECT_EQ(DLoad_XTSTAMP(cut.get(), &back), XR_STREAM_UNDERFLOW);
    EXPECT_EQ(back, 0);
}

TEST(StreamGolden, StreamSizeOfEveryTypeCodeMatchesWhatIsWritten)
{
    // Bytes of the stream form by type code: the type word plus the value; a Bool is the
    // word alone (its value rides in bit 0x800); String 2 + short string; Reference the word.
    const XSHORT expect[16] = {2, 2, 3, 4, 6, 4, 6, 6, 10, 10, 10, 4, 2, 2, 2, 2};
    for (XSHORT t = 0; t < 16; ++t)
        EXPECT_EQ(StreamSizeOfAnyVarFromType(t), expect[t]) << "type " << t;
    for (XSHORT t = 1; t <= 13; ++t) {
        _XAV a = AV(static_cast<XWORD>((t << 12) | 0xC0));
        if (t == XAV_STRING)
            XAVSetStringRaw(&a, const_cast<XCHAR*>(u"On"), 3);
        XLONG n = 0;
        Bytes b = Written([&](GMemStream& s) { return s.WriteXAV(&a); }, &n);
        EXPECT_EQ(n, StreamSizeOfAnyVar(&a)) << "type " << t;
        EXPECT_EQ(static_cast<XLONG>(b.size()), n) << "type " << t;
        if (t != XAV_STRING) {
            EXPECT_EQ(n, StreamSizeOfAnyVarFromType(t)) << "type " << t;
        }
    }
    _XAV s = AV(0xC0C0);
    XAVSetStringRaw(&s, const_cast<XCHAR*>(u"On"), 3);
    EXPECT_EQ(StreamSizeOfAnyVar(&s), 2 + 2 + 4);  // word, XS count 2, two units
    XAVSetStringRaw(&s, nullptr, 0);
    EXPECT_EQ(StreamSizeOfAnyVar(&s), 2 + 2);  // word, XS count -1
}

TEST(StreamGolden, BoolValueSharesTheTypeWordWithFlagsAndQuality)
{
    // Type word of a Bool in memory: code 1 (0x1000), pin flags held and written (0x0300),
    // quality 0xC5. On the wire bit 0x800 is the value; every other bit stays as it is.
    struct Case {
        XWORD avi;
        XBOOL value;
        Bytes bytes;
    } cases[] = {
        {0x13C5, 1, {0x1B, 0xC5}},
        {0x13C5, 0, {0x13, 0xC5}},
        {0x1BC5, 0, {0x13, 0xC5}},  // a stray bit 0x800 in memory is not the value
        {0x1000, 1, {0x18, 0x00}},  // bad quality, value 1
    };
    for (const Case& c : cases) {
        _XAV a = AV(c.avi);
        XAVSetBool(&a, c.value);
        Bytes b = Written([&](GMemStream& s) { return s.WriteXAV(&a); });
        EXPECT_EQ(Hex(b), Hex(c.bytes)) << std::hex << c.avi;

        auto in = StreamOf(c.bytes);
        _XAV back = AV(0);
        EXPECT_EQ(in->ReadXAV(&back), 2);
        EXPECT_EQ(back.avi, static_cast<XWORD>(c.avi & ~0x0800)) << "bit 0x800 cleared after reading";
        EXPECT_EQ(XAVGetBool(&back), c.value);
    }

    // Any other type keeps bit 0x800 (the test flag) in its word and carries its value after it.
    _XAV l = AV(0x48C0);  // Long, test flag, good
    XAVSetLong(&l, -1);
    Bytes b = Written([&](GMemStream& s) { return s.WriteXAV(&l); });
    EXPECT_EQ(Hex(b), "48c0" "ffffffff");
    auto in = StreamOf(b);
    _XAV back = AV(0);
    EXPECT_EQ(in->ReadXAV(&back), 6);
    EXPECT_EQ(back.avi, 0x48C0);
    EXPECT_EQ(XAVGetLong(&back), -1);
}

TEST(StreamGolden, StringCountsAreUtf16Units)
{
    // U+1D11E is the surrogate pair D834 DD1E: two units, counted as 2 (not one character,
    // not four bytes).
    const XCHAR text[] = {0xD834, 0xDD1E, 0};
    Bytes s = Written([&](GMemStream& m) { return m.WriteShortString(text); });
    EXPECT_EQ(Hex(s), "0002" "d834" "dd1e");
    Bytes l = Written([&](GMemStream& m) { return m.WriteLongString(text); });
    EXPECT_EQ(Hex(l), "00000002" "d834" "dd1e");
    Bytes e = Written([&](GMemStream& m) { return m.WriteLongString(u""); });
    EXPECT_EQ(Hex(e), "00000000");

    auto in = StreamOf({0x00, 0x02, 0xD8, 0x34, 0xDD, 0x1E});
    XCHAR* back = nullptr;
    EXPECT_EQ(in->ReadShortString(&back), 6);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::u16string(back), std::u16string(text));
    deletestr(back);
}

TEST(StreamGolden, ArrayHeadersCountElementsNotBytes)
{
    struct Case {
        const char* name;
        _XABV arr;  // as in memory (byte fields)
        std::string hex;
    } cases[] = {
        // Whole any-values: element size 12; 4 elements of 48 bytes, head at element 2.
        {"anyvar", {0x1000, 0xF000, 0, 12, 2, 48, 24, 0, nullptr},
         "1000" "f000" "0000" "000c" "0002" "00000004" "00000002" "00000000"},
        // A plain Bool array filled to its end: head = capacity = 5.
        {"bool full", {0x2000, 0x1000, 0, 1, 1, 5, 5, 0, nullptr},
         "2000" "1000" "0000" "0001" "0001" "00000005" "00000005" "00000000"},
        // An empty active Long ring after 65535 wraps: -1 positions stay -1.
        {"long empty ring", {0x0200, 0x4500, 0xFFFF, 4, 1, 400, -1, -1, nullptr},
         "0200" "4500" "ffff" "0004" "0001" "00000064" "ffffffff" "ffffffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XLONG n = 0;
        Bytes b = Written([&](GMemStream& s) { return s.WriteXARR(&c.arr); }, &n);
        EXPECT_EQ(n, 22);
        EXPECT_EQ(Hex(b), c.hex);

        auto in = StreamOf(b);
        _XABV r{};
        EXPECT_EQ(in->ReadXARR(&r), 22);
        EXPECT_EQ(r.wFlags, c.arr.wFlags);
        EXPECT_EQ(r.avi, c.arr.avi);
        EXPECT_EQ(r.wTailCnt, c.arr.wTailCnt);
        EXPECT_EQ(r.nElemSize, c.arr.nElemSize);
        EXPECT_EQ(r.nRows, c.arr.nRows);
        EXPECT_EQ(r.lByteSize, c.arr.lByteSize);
        EXPECT_EQ(r.lHead, c.arr.lHead);
        EXPECT_EQ(r.lTail, c.arr.lTail);
    }
}

TEST(StreamGolden, ArrayElementFormsOfTheRemainingTypes)
{
    uint16_t wd[2] = {0xBEEF, 0x0001};
    uint32_t dw[2] = {0xDEADBEEF, 1};
    double db[2] = {1.0, -2.0};
    uint8_t bl[3] = {1, 0, 1};
    uint8_t none[4] = {0x11, 0x22, 0x33, 0x44};
    struct Case {
        const char* name;
        XWORD avi;
        XSHORT es;
        void* data;
        XLONG bytes;
        std::string hex;  // XL element count, then the data part
    } cases[] = {
        {"Word", 0x5000, 2, wd, 4, "00000002" "beef" "0001"},
        {"DWord", 0x6000, 4, dw, 8, "00000002" "deadbeef" "00000001"},
        {"Double", 0x8000, 8, db, 16, "00000002" "3ff0000000000000" "c000000000000000"},
        {"Time", 0x9000, 8, db, 16, "00000002" "3ff0000000000000" "c000000000000000"},
        {"Bool", 0x1000, 1, bl, 3, "00000003" "010001"},
        // No data part: the count alone.
        {"String", 0xC000, 2, none, 4, "00000002"},
        {"Reference", 0xD000, 2, none, 4, "00000002"},
        {"Code14", 0xE000, 1, none, 4, "00000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _XABV a{0, c.avi, 0, c.es, 1, c.bytes, c.bytes, 0, static_cast<XBYTE*>(c.data)};
        XLONG n = 0;
        Bytes b = Written([&](GMemStream& s) { return s.WriteXARRData(&a, 0, c.bytes); }, &n);
        EXPECT_EQ(Hex(b), c.hex);
        EXPECT_EQ(n, static_cast<XLONG>(b.size()));

        std::vector<uint8_t> back(static_cast<size_t>(c.bytes), 0xEE);
        _XABV r = a;
        r.pData = back.data();
        auto in = StreamOf(b);
        EXPECT_EQ(in->ReadXARRData(&r, 0, 0), static_cast<XLONG>(b.size()));
        EXPECT_TRUE(in->IsEmpty()) << "reading consumes exactly what was written";
        if (b.size() > 4) {
            EXPECT_EQ(std::memcmp(back.data(), c.data, static_cast<size_t>(c.bytes)), 0);
        } else {
            EXPECT_EQ(back, std::vector<uint8_t>(static_cast<size_t>(c.bytes), 0xEE));
        }
    }
}
