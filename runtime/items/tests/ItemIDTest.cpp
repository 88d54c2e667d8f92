// Item identifiers: kinds, index ranges, special-item table and the wire form.
#include <gtest/gtest.h>

#include <vector>

#include "executive/XExecutive.h"
#include "items/DItemID.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"
#include "streams/XAnyVar.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes out whatever the stream currently holds, so a test can compare the bytes; the stream has
// nothing left to load afterwards.
Bytes Drain(GMemStream& s)
{
    Bytes b(static_cast<size_t>(s.GetUsedStreamSpace()));
    // An empty vector may hand out a null data pointer, so the read is skipped when nothing is
    // stored.
    if (!b.empty())
        s.Read(b.data(), static_cast<XLONG>(b.size()));
    return b;
}

TEST(ItemIDTest, EmptyIdentifierIsErrorMinusOne)
{
    // A default identifier counts as empty and as an error at once, so code that tests only
    // IsError also catches identifiers that were never filled in.
    DItemID id;
    EXPECT_TRUE(id.IsEmpty());
    EXPECT_TRUE(id.IsError());
    EXPECT_EQ(id.GetErrorCode(), -1);
    EXPECT_EQ(id.GetArrIndexID(), DItemID::lArrNone);
    id.SetError(-211);
    EXPECT_EQ(id.GetErrorCode(), -211);
    EXPECT_EQ(id.GetItemID(), 0xFFFF);
    // A valid identifier reports 0, so the error code can be tested without calling IsError first.
    DItemID ok(0x2400, 3, 0x8001);
    EXPECT_EQ(ok.GetErrorCode(), 0);
    ok.SetUndefined();
    EXPECT_TRUE(ok.IsUndefined());
}

// One identifier goes through all the rows, so each setter has to replace the kind and index left
// by the row before while leaving the alternate and read/write bits alone.
TEST(ItemIDTest, TaskWordSettersKeepFlagBits)
{
    DItemID id(DIDT_ALTERNATE | DIDT_READWRITE, -1);
    struct Row {
        void (*set)(DItemID*);
        XSHORT nKind;
        XWORD wIndex;
    };
    // Each kind has its own base in the shared index range: module 2 is 513 + 2 = 515, driver 3 is
    // 640 + 3 = 643, archive 4 is 768 + 4 = 772 and level 1 is 896 + 1 = 897. Archive -1 is stored
    // as 895, the last place below the levels.
    const Row rows[] = {
        {[](DItemID* p) { p->SetExecKindAndIndex(); }, 0, 1023},
        {[](DItemID* p) { p->SetModuleKindAndIndex(2); }, 1, 515},
        {[](DItemID* p) { p->SetIODrvKindAndIndex(3); }, 2, 643},
        {[](DItemID* p) { p->SetArchiveKindAndIndex(4); }, 3, 772},
        {[](DItemID* p) { p->SetArchiveKindAndIndex(-1); }, 3, 895},
        {[](DItemID* p) { p->SetLevelKindAndIndex(1); }, 4, 897},
        {[](DItemID* p) { p->SetNormTaskKindAndIndex(7); }, 5, 7},
        {[](DItemID* p) { p->SetQTaskKindAndIndex(); }, 6, 512},
        {[](DItemID* p) { p->SetIOTaskKindAndIndex(2, 5); }, 6, 256 + 32 + 5},
    };
    for (const Row& r : rows) {
        r.set(&id);
        EXPECT_EQ(id.GetKind(), r.nKind);
        EXPECT_EQ(id.GetTaskIndex(), r.wIndex);
        EXPECT_TRUE(id.IsAlternative());
        EXPECT_TRUE(id.IsReadWrite());
    }
    // The driver and the task share one index: 256 + 2 * 16 + 5 = 293. The getters split it again
    // into driver 2 and task 5.
    id.SetIOTaskKindAndIndex(2, 5);
    EXPECT_TRUE(id.IsIOTask());
    EXPECT_EQ(id.GetIOTaskDriver(), 2);
    EXPECT_EQ(id.GetIOTaskIndex(), 5);
    // The stored 895 reads back as 0xFFFF, not as archive number 127, so callers can tell "no
    // archive" from a real one.
    id.SetArchiveKindAndIndex(-1);
    EXPECT_EQ(id.GetArchiveIndex(), 0xFFFF);
    // The second argument decides whether the read/write bit is reported; the alternate bit
    // appears in both results.
    EXPECT_EQ(id.GetTaskFlags(true, false), DIDT_ALTERNATE);
    EXPECT_EQ(id.GetTaskFlags(true, true), DIDT_ALTERNATE | DIDT_READWRITE);
    id.ResetReadWrite();
    EXPECT_FALSE(id.IsReadWrite());
}

TEST(ItemIDTest, KindFromIndexAndRanges)
{
    struct Row {
        XWORD w;
        XSHORT nKind;
    };
    // The rows sit on the edges of the ranges, where an off-by-one would show. 895 belongs to no
    // kind although the archive setter stores it for -1. The last row has flag bits above the
    // index: only the low ten bits count, which leaves 512 and kind 6.
    const Row rows[] = {{1023, 0}, {513, 1}, {639, 1}, {640, 2}, {767, 2}, {768, 3}, {894, 3},
                        {895, XR_RANGE_CHECK}, {896, 4}, {1022, 4}, {0, 5}, {255, 5}, {256, 6},
                        {511, 6}, {512, 6}, {0xFC00 | 512, 6}};
    for (const Row& r : rows)
        EXPECT_EQ(DItemID::GetNonBlockKindFromIndex(r.w), r.nKind) << r.w;
    EXPECT_EQ(DItemID::GetNonBlockKindMinIndex(14), XR_INVALID_PARAM);
    EXPECT_EQ(DItemID::GetNonBlockKindMaxIndex(-1), XR_INVALID_PARAM);
    // Kind 6 starts at 256 because it covers the driver tasks (256 to 511) as well as the quick
    // task at 512.
    EXPECT_EQ(DItemID::GetNonBlockKindMinIndex(6), 256);
    EXPECT_EQ(DItemID::GetNonBlockKindMaxIndex(13), 512);
}

TEST(ItemIDTest, SpecialItemTableAgreesWithCountsAndTypes)
{
    // The loops and the edge checks below use the literal 24, so a table of another size has to
    // stop the test here.
    ASSERT_EQ(DItemID::s_SpecDescrCount, 24);
    // Counts the table entries that claim each kind and compares the sum with GetSpecCount, so a
    // changed kind mask without a matching count fails here.
    for (XSHORT k = 0; k < DIK_COUNT; ++k) {
        XSHORT n = 0;
        for (XSHORT s = 0; s < 24; ++s)
            n = static_cast<XSHORT>(n + (DItemID::IsSpecItemInKind(s, k) ? 1 : 0));
        EXPECT_EQ(n, DItemID::GetSpecCount(k)) << "kind " << k;
    }
    struct Row {
        XSHORT i;
        const char16_t* name;
        XSHORT nType;
        XWORD wMask;
    };
    const Row rows[] = {{0, u"period", XAV_DOUBLE, 0x1F4}, {1, u"nblocks", XAV_SHORT, 0xE0},
                        {2, u"stack", XAV_LONG, 0x64},     {3, u"exfac", XAV_DWORD, 0x64},
                        {6, u"tick", XAV_LARGE, 0x01},     {9, u"ntick", XAV_DWORD, 0x10},
                        {13, u"excnt", XAV_LARGE, 0xF4},   {20, u"tover", XAV_LARGE, 0x20},
                        {23, u"tmover", XAV_LARGE, 0x20}};
    for (const Row& r : rows) {
        // Both sides are character pointers; building a string makes the check compare the text
        // instead of the addresses.
        EXPECT_EQ(std::u16string(DItemID::GetSpecItemName(r.i)), r.name);
        EXPECT_EQ(DItemID::GetSpecItemType(r.i), XAviOfType(r.nType));
        EXPECT_EQ(DItemID::s_SpecDescr[r.i].wKindMask, r.wMask);
    }
    for (XSHORT s = 0; s < 24; ++s) {
        EXPECT_EQ(DItemID::GetSpecItemFlags(s) & 0x4000, 0) << "special items are read-only";
        EXPECT_EQ(DItemID::GetSpecItemFlags(s) & 0x2000, 0x2000);
    }
    // Valid indexes are 0 to 23. Outside them the lookups answer with false, a null name or type
    // 0, so a caller must check the name before using it.
    EXPECT_FALSE(DItemID::ExistSpecItem(24));
    EXPECT_FALSE(DItemID::ExistSpecItem(-1));
    EXPECT_EQ(DItemID::GetSpecItemName(24), nullptr);
    EXPECT_EQ(DItemID::GetSpecItemType(-1), 0);
    EXPECT_FALSE(DItemID::IsSpecItemInKind(0, 40));
    // The second argument is a kind mask, not a kind number: tick has mask 0x01, so 0x01 matches
    // and 0x100 does not.
    EXPECT_TRUE(DItemID::ExistsSpecItemOfKind(6, 0x01));
    EXPECT_FALSE(DItemID::ExistsSpecItemOfKind(6, 0x100));
    // tick is entry 6 with type XAV_LARGE. Entry 0, period, is XAV_DOUBLE, so the type check
    // against it must fail.
    DItemID tick(0x3400 | 1023, -1, 0xA006);
    EXPECT_TRUE(tick.IsSpecItemTypeTheSame(6));
    EXPECT_FALSE(tick.IsSpecItemTypeTheSame(0));
}

TEST(ItemIDTest, ComparisonsAndArrayBits)
{
    // The two identifiers differ only in the block, 1 against 4: IsEqualPin ignores that, IsEqual
    // does not.
    DItemID a(0x2400, 1, 0x8001), b(0x2400, 4, 0x8001);
    EXPECT_TRUE(a.IsEqualPin(b));
    EXPECT_FALSE(a.IsEqual(b));
    DItemID arr(0x3000, 0, 0x8002);
    arr.SetArrSubArray(1, 3);
    EXPECT_TRUE(arr.IsArrSubArray());
    // Selecting an element after a sub-array must also clear the last index, or the old end 3
    // would stay in the identifier.
    arr.SetArrElement(2);
    EXPECT_TRUE(arr.IsArrElement());
    EXPECT_FALSE(arr.IsArrSubArray());
    EXPECT_EQ(arr.GetArrIndexLastID(), DItemID::lArrNone);
    EXPECT_EQ(arr.GetArrItemIndex(), 2);
}

// Wire forms as bytes (big-endian): one row per identifier, read back into a fresh identifier.
TEST(ItemIDTest, WireFormsAreExact)
{
    struct Row {
        DItemID id;
        Bytes bytes;
    };
    // The length follows from the item: three 16-bit words make 6 bytes, an element index adds 4
    // for 10, and a sub-array adds first and last index for 14.
    const Row rows[] = {
        {DItemID(0x2400, 3, 0x8001), {0x24, 0x00, 0x00, 0x03, 0x80, 0x01}},
        // Bit 11 of an input's item word is no element bit.
        {DItemID(0x2400, -1, 0x8801), {0x24, 0x00, 0xFF, 0xFF, 0x88, 0x01}},
        {DItemID(0x3001, 0, 0x8802, 5), {0x30, 0x01, 0x00, 0x00, 0x88, 0x02, 0x00, 0x00, 0x00, 0x05}},
        // Both bits count as an element.
        {DItemID(0x3001, 0, 0x8C02, -1), {0x30, 0x01, 0x00, 0x00, 0x8C, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}},
        {DItemID(0xB001, 2, 0x4401, -1, 2),
         {0xB0, 0x01, 0x00, 0x02, 0x44, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02}},
    };
    for (const Row& r : rows) {
        GMemStream s(nullptr, 256);
        // The announced size, the result of DSave and the real byte count must agree, since a
        // caller may reserve space from the first.
        EXPECT_EQ(r.id.GetStreamSize(), static_cast<XSHORT>(r.bytes.size()));
        EXPECT_EQ(r.id.DSave(&s), static_cast<XLONG>(r.bytes.size()));
        Bytes out = Drain(s);
        EXPECT_EQ(out, r.bytes);
        GMemStream in(nullptr, 256);
        in.Write(r.bytes.data(), static_cast<XLONG>(r.bytes.size()));
        DItemID back;
        EXPECT_EQ(back.DLoad(&in), static_cast<XLONG>(r.bytes.size()));
        EXPECT_TRUE(back.IsEqual(r.id));
    }
}

TEST(ItemIDTest, TruncatedWireFormGivesTheStreamError)
{
    // The item word 0x8802 announces a four-byte index, but only two bytes follow. DLoad must
    // return the stream's error instead of a byte count.
    const Bytes b = {0x30, 0x01, 0x00, 0x00, 0x88, 0x02, 0x00, 0x00};
    GMemStream in(nullptr, 64);
    in.Write(b.data(), static_cast<XLONG>(b.size()));
    DItemID id;
    EXPECT_EQ(id.DLoad(&in), XR_STREAM_UNDERFLOW);
}

TEST(ItemIDTest, ArchiveIdentifierRecord)
{
    // The record is four 16-bit words: archive 7, task 0x2000, block 4 and item 0xFFFF. The two
    // unset array indexes add no bytes, hence the length of 8.
    _DAII a{7, 0x2000, 4, 0xFFFF, DItemID::lArrNone, DItemID::lArrNone};
    GMemStream s(nullptr, 64);
    EXPECT_EQ(DSave_DARC_ID_ITEM(&s, &a), 8);
    GMemStream copy(nullptr, 64);
    Bytes b = Drain(s);
    EXPECT_EQ(b, (Bytes{0x00, 0x07, 0x20, 0x00, 0x00, 0x04, 0xFF, 0xFF}));
    copy.Write(b.data(), static_cast<XLONG>(b.size()));
    _DAII r{};
    EXPECT_EQ(DLoad_DARC_ID_ITEM(&copy, &r), 8);
    EXPECT_EQ(r.wArcID, 7);
    EXPECT_EQ(r.wTask, 0x2000);
    EXPECT_EQ(r.nBlock, 4);
}

}  // namespace
