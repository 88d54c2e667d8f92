// Word image of item values: every type flag under every order flag, both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MbCoding.h"
#include "MbTestUtil.h"

namespace {

using Words = std::vector<XWORD>;

// Puts a raw bit pattern straight into the value, with no numeric conversion. All 8 bytes are
// copied whatever the type, so on a little-endian host a 16-bit type finds its bits in the first
// two bytes: 0x1234 is stored as 34 12 00 and so on.
_XAV RawAv(XSHORT type, uint64_t bits)
{
    _XAV a{};
    a.avi = XAviOfType(type);
    std::memcpy(&a.av, &bits, sizeof(bits));
    return a;
}

// typeFlags carries no order flag, since the test adds those itself. The length of each word list
// also tells the test how many words to compare.
struct ImageCase {
    const char* what;
    XDWORD typeFlags;
    _XAV value;
    Words none, rev, swap, both;  // no order flag, 0x20000, 0x10000, 0x30000
};

// The IEEE 754 bits of pi. Its four words 4009, 21FB, 5444 and 2D18 all differ, as do the two
// bytes within each, so a misplaced word or byte can't go unnoticed.
const uint64_t kPi = 0x400921FB54442D18ull;

TEST(WordImage, TypeByOrderTable)
{
    // Without order flags, integers go high word first (0x12345678 gives 1234, 5678) but
    // floating-point values go low word first (1.0f is 0x3F800000 and gives 0000, 3F80). The word
    // flag reverses the whole list, all four words for a double, and the byte flag swaps the bytes
    // inside each word. A one-word value is therefore unchanged by the word flag.
    const ImageCase cases[] = {
        {"Word", MBT_HOLDING, RawAv(XAV_WORD, 0x1234), {0x1234}, {0x1234}, {0x3412}, {0x3412}},
        {"Short", MBT_HOLDING | MBI_SIGNED, RawAv(XAV_SHORT, 0xFFFE), {0xFFFE}, {0xFFFE}, {0xFEFF}, {0xFEFF}},
        {"Long", MBT_HOLDING | MBI_LONG | MBI_SIGNED, RawAv(XAV_LONG, 0x12345678), {0x1234, 0x5678},
         {0x5678, 0x1234}, {0x3412, 0x7856}, {0x7856, 0x3412}},
        {"DWord", MBT_INPUT_REGS | MBI_LONG, RawAv(XAV_DWORD, 0x89ABCDEF), {0x89AB, 0xCDEF}, {0xCDEF, 0x89AB},
         {0xAB89, 0xEFCD}, {0xEFCD, 0xAB89}},
        {"Float 1.0", MBT_HOLDING | MBI_FLOAT, RawAv(XAV_FLOAT, 0x3F800000), {0x0000, 0x3F80}, {0x3F80, 0x0000},
         {0x0000, 0x803F}, {0x803F, 0x0000}},
        {"Double pi", MBT_HOLDING | MBI_DOUBLE, RawAv(XAV_DOUBLE, kPi), {0x2D18, 0x5444, 0x21FB, 0x4009},
         {0x4009, 0x21FB, 0x5444, 0x2D18}, {0x182D, 0x4454, 0xFB21, 0x0940}, {0x0940, 0xFB21, 0x4454, 0x182D}},
        {"Coil bits as one DWord", MBT_COILS | MBI_LONG, RawAv(XAV_DWORD, 0x00010002), {0x0001, 0x0002},
         {0x0002, 0x0001}, {0x0100, 0x0200}, {0x0200, 0x0100}},
    };
    for (const ImageCase& c : cases) {
        // Must stay in step with expect on the next line, because the index o pairs each flag
        // combination with its word list.
        const XDWORD orders[] = {0, MBI_SWAP_WORDS, MBI_SWAP_BYTES, MBI_SWAP_WORDS | MBI_SWAP_BYTES};
        const Words* expect[] = {&c.none, &c.rev, &c.swap, &c.both};
        for (int o = 0; o < 4; ++o) {
            const XDWORD f = c.typeFlags | orders[o];
            // Four words hold the widest value, a double. Shorter types are compared only over the
            // length of their expected list.
            XWORD w[4] = {};
            MbEncodeValue(&c.value, f, w);
            EXPECT_EQ(Words(w, w + expect[o]->size()), *expect[o]) << c.what << " order " << o;
            _XAV back{};
            // Decodes the expected words, not the ones just encoded, so an encoder mistake
            // mirrored in the decoder can't cancel out.
            MbDecodeValue(&back, f, expect[o]->data(), MBQ_GOOD);
            EXPECT_EQ(XAVType(&back), XAVType(&c.value)) << c.what;
            EXPECT_EQ(XAVQuality(&back), MBQ_GOOD);
            // Only the bytes that belong to the type are compared, and compared as bits, so a
            // double must come back exactly and not merely close.
            const int nBytes = SizeOfAnyVar(XAVType(&c.value));
            EXPECT_EQ(std::memcmp(&back.av, &c.value.av, static_cast<size_t>(nBytes)), 0) << c.what << " order " << o;
        }
    }
}

TEST(WordImage, DeviceRegistersAsFloatAndLong)
{
    // The same two registers give different numbers by type. As a float the low word comes first,
    // giving 0x3F800000 or 1.0; as an integer the high word comes first, giving 0x00003F80.
    const XWORD dev[2] = {0x0000, 0x3F80};
    _XAV v{};
    MbDecodeValue(&v, MBT_HOLDING | MBI_FLOAT, dev, MBQ_GOOD);
    EXPECT_EQ(XAVGetFloat(&v), 1.0f);
    // v still holds the float from the first decode, so the type must be replaced along with the
    // value. Without MBI_SIGNED the result is a DWORD, not a LONG.
    MbDecodeValue(&v, MBT_HOLDING | MBI_LONG, dev, MBQ_GOOD);
    EXPECT_EQ(XAVType(&v), XAV_DWORD);
    EXPECT_EQ(XAVGetDWord(&v), 0x00003F80u);
}

// A value whose type is not the item's is sent as its number, saturated to the register.
TEST(WordImage, ForeignTypesConvertByNumber)
{
    // Saturation shows in the double 1e9, which becomes 0xFFFF, while the LONG 0x12345 is cut to
    // its low bits. Negative numbers need MBI_SIGNED and arrive as two's complement: -3.0 gives
    // 0xFFFD. In the last two rows the number is converted to the item's own width first, then
    // laid out low word first.
    struct {
        XDWORD f;
        _XAV v;
        Words w;
    } rows[] = {
        {MBT_HOLDING, mbtest::Av(XAV_DOUBLE, 5.0), {0x0005}},
        {MBT_HOLDING, mbtest::Av(XAV_DOUBLE, 1e9), {0xFFFF}},
        {MBT_HOLDING | MBI_SIGNED, mbtest::Av(XAV_DOUBLE, -3.0), {0xFFFD}},
        {MBT_HOLDING, mbtest::Av(XAV_BOOL, 1), {0x0001}},
        {MBT_HOLDING, mbtest::Av(XAV_LONG, 0x12345), {0x2345}},  // the low 16 bits
        {MBT_HOLDING | MBI_LONG | MBI_SIGNED, mbtest::Av(XAV_DOUBLE, -2.0), {0xFFFF, 0xFFFE}},
        {MBT_HOLDING | MBI_FLOAT, mbtest::Av(XAV_DOUBLE, 1.0), {0x0000, 0x3F80}},
        {MBT_HOLDING | MBI_DOUBLE, mbtest::Av(XAV_FLOAT, 1.0), {0x0000, 0x0000, 0x0000, 0x3FF0}},
    };
    for (const auto& row : rows) {
        XWORD w[4] = {};
        MbEncodeValue(&row.v, row.f, w);
        EXPECT_EQ(Words(w, w + row.w.size()), row.w);
    }
}

TEST(WordImage, BitsPackSixteenToAWord)
{
    std::vector<_XAV> v(19);
    // Bits 0 to 15 are 0x6BCD and fill the first word; bits 16 to 18 are 101 in binary and give
    // 0x0005 in the second.
    const XDWORD bits = 0x56BCD;  // bits 0..18
    for (int i = 0; i < 19; ++i)
        v[i] = mbtest::Av(XAV_BOOL, (bits >> i) & 1);
    // Preset to ones so the test also proves that the 13 unused high bits of the second word are
    // cleared.
    XWORD w[2] = {0xFFFF, 0xFFFF};
    MbEncodeValues(v.data(), 19, MBT_COILS, 19, w);
    EXPECT_EQ(w[0], 0x6BCD);
    EXPECT_EQ(w[1], 0x0005);
    std::vector<_XAV> back(19);
    // Encoded as coils but decoded as discrete inputs: both bit tables must share one packing.
    MbDecodeValues(back.data(), 19, MBT_DISCRETE, 19, w, MBQ_GOOD);
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(XAVType(&back[i]), XAV_BOOL);
        EXPECT_EQ(XAVGetBool(&back[i]), (bits >> i) & 1) << i;
    }
}

TEST(ItemValues, CountRule)
{
    // Registers are rounded up to whole values: 5 registers make 3 floats or 2 doubles. Coils
    // joined into one integer make a single value for 5, 20 or 32 bits alike. A count of 0 still
    // yields one value for a float item but none for a plain register item.
    struct {
        XDWORD f;
        XSHORT n;
        XSHORT values;
    } rows[] = {
        {MBT_HOLDING | MBI_FLOAT, 5, 3}, {MBT_HOLDING | MBI_DOUBLE, 5, 2}, {MBT_COILS | MBI_LONG, 5, 1},
        {MBT_HOLDING, 5, 5},             {MBT_HOLDING | MBI_FLOAT, 0, 1},  {MBT_HOLDING, 0, 0},
        {MBT_DISCRETE | MBI_LONG, 32, 1}, {MBT_INPUT_REGS | MBI_LONG, 3, 2}, {MBT_HOLDING | MBI_DOUBLE, 8, 2},
        {MBT_COILS | MBI_LONG | MBI_SIGNED, 20, 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(MbItemValueCount(row.f, row.n), row.values) << std::hex << row.f << " " << row.n;
}

TEST(ItemValues, StartTypes)
{
    struct {
        XDWORD f;
        XSHORT type;
    } rows[] = {
        {MBT_COILS, XAV_BOOL},
        {MBT_DISCRETE, XAV_BOOL},
        {MBT_HOLDING | MBI_LONG | MBI_SIGNED, XAV_LONG},
        {MBT_HOLDING | MBI_LONG, XAV_DWORD},
        {MBT_COILS | MBI_LONG, XAV_DWORD},
        {MBT_INPUT_REGS | MBI_FLOAT, XAV_FLOAT},
        {MBT_HOLDING | MBI_DOUBLE, XAV_DOUBLE},
        {MBT_HOLDING | MBI_SIGNED, XAV_SHORT},
        {MBT_INPUT_REGS, XAV_WORD},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(XAviType(MbStartAvi(row.f)), row.type) << std::hex << row.f;
        // The type must not spill into the low eight bits, which have to start out clear.
        EXPECT_EQ(MbStartAvi(row.f) & 0xFF, 0);
    }
}

}  // namespace
