// Item stream format: sizes, validity, group records, parsing raw data with hostile lengths,
// the cursor's wire form and filters, and the text forms of archive items and query dates.
#include <gtest/gtest.h>

#include <cstring>

#include "ArcTestKit.h"
#include "archives/AArcBase.h"
#include "archives/DFormat.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

using namespace arctest;

TEST(ItemFormat, SizesByTypeTable)
{
    struct Row {
        XBYTE type;
        XBYTE count;
        XLONG size;
    };
    // Alarm classes by AGetAlarmSize, groups by AGetGroupSize.
    const Row alarms[] = {{0, 0, 8},  {1, 0, 10},  {2, 0, 11},  {3, 0, 12},  {4, 0, 14},  {5, 0, 12}, {6, 0, 14},
                          {7, 0, 14}, {8, 0, 18},  {9, 0, 18},  {10, 0, 18}, {11, 0, 12}, {12, 0, 10}, {31, 0, 14},
                          {13, 0, 0}, {17, 0, 0}};
    for (const Row& r : alarms)
        EXPECT_EQ(AGetAlarmSize(r.type), r.size) << int(r.type);
    const Row groups[] = {{17, 0, 42},  {17, 9, 12},  {17, 8, 11},   {18, 200, 210}, {19, 100, 210}, {20, 50, 210},
                          {21, 3, 16},  {22, 1, 14},  {23, 2, 18},   {24, 25, 210},  {25, 1, 18},    {26, 2, 26},
                          {27, 4, 18},  {16, 1, 0},   {28, 1, 0},    {12, 1, 0}};
    for (const Row& r : groups)
        EXPECT_EQ(AGetGroupSize(r.type, r.count), r.size) << int(r.type) << "/" << int(r.count);
    EXPECT_EQ(AGetDateMarkSize(), 6);
}

TEST(ItemFormat, ValidItemCodes)
{
    for (int t = 0; t < 256; ++t) {
        const bool bValid = t <= 12 || (t >= 17 && t <= 27) || t == 31;
        EXPECT_EQ(AValidItemCode(static_cast<XBYTE>(t)), bValid) << t;
    }
}

TEST(ItemFormat, KnownEntries)
{
    // The mark of day 5000 (2013-09-09).
    const Bytes mark = {0x80, 0, 0, 0, 0x13, 0x88};
    _ACI it;
    XWORD wDay = 0;
    ASSERT_EQ(ADecodeEntry(mark.data(), 6, &it, &wDay), XR_OK);
    EXPECT_EQ(wDay, 5000);
    XWORD y, m, d;
    SetDaysFromOrigin(wDay, &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20130909);

    // A Short alarm with value -2 stores FF FE at offset 10, and reads back as -2.
    const Bytes shortAlarm = Item(0x0102030405, 0x23, 7, 0xABCD, {0xFF, 0xFE});
    ASSERT_EQ(shortAlarm.size(), 12u);
    ASSERT_EQ(ADecodeEntry(shortAlarm.data(), 12, &it, nullptr), XR_OK);
    EXPECT_EQ(it.v.al.n, -2);
    EXPECT_EQ(it.bKind, 0x23);
    EXPECT_EQ(it.wID, 0xABCD);
    EXPECT_EQ(it.wTimeHi, 0x01);
    EXPECT_EQ(it.dwTimeLo, 0x02030405u);

    // An empty text: header, 0x0000, 0x0001.
    const Bytes empty = Text(1, 12, 0, 0, u"");
    ASSERT_EQ(empty.size(), 14u);
    EXPECT_EQ(empty[10], 0);
    EXPECT_EQ(empty[13], 1);
    ASSERT_EQ(ADecodeEntry(empty.data(), 14, &it, nullptr), XR_OK);
    ASSERT_NE(it.v.txt.pText, nullptr);
    EXPECT_EQ(it.v.txt.pText[0], 0);
    EXPECT_EQ(it.v.txt.dwSize, 1u);
    AClearAlarmItem(&it);
    EXPECT_EQ(it.v.txt.pText, nullptr);

    // A kind byte with type 13 is damage.
    const Bytes bad = Item(1, 13, 0, 0);
    XLONG lSize = 0;
    EXPECT_EQ(AEntrySize(bad.data(), static_cast<XLONG>(bad.size()), &lSize), XR_ARC_INTEGRITY);
    // A Byte group of 201 values exceeds the 200 value bytes.
    const Bytes big = Item(1, 18, 201, 0);
    EXPECT_EQ(AEntrySize(big.data(), 10, &lSize), XR_ARC_INTEGRITY);
}

TEST(ItemFormat, GroupRecord)
{
    _AGC rec;
    memset(&rec, 0xAA, sizeof(rec));
    EXPECT_EQ(ASetGroupAttributes(&rec, 17, 0, 0x1234), XR_OK);
    EXPECT_EQ(rec.aHead[6], 17);
    EXPECT_EQ(rec.aHead[7], 0);
    EXPECT_EQ(rec.aHead[8], 0x12);
    EXPECT_EQ(rec.aHead[9], 0x34);
    EXPECT_EQ(rec.aValues[199], 0);  // the whole record is zeroed
    const XBYTE one = 1, zero = 0;
    EXPECT_EQ(ASetGroupItemValue(&rec, 9, &one), XR_OK);
    EXPECT_EQ(ASetGroupItemValue(&rec, 255, &one), XR_OK);
    EXPECT_EQ(rec.aValues[1], 0x02);
    EXPECT_EQ(rec.aValues[31], 0x80);
    EXPECT_EQ(ASetGroupItemValue(&rec, 9, &zero), XR_OK);
    EXPECT_EQ(rec.aValues[1], 0x00);

    ASetGroupAttributes(&rec, 24, 2, 1);
    const double dv = -1.5;
    ASetGroupItemValue(&rec, 1, &dv);
    const Bytes want = {0xBF, 0xF8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(rec.aValues + 8, rec.aValues + 16), want);
    ASetGroupAttributes(&rec, 19, 1, 1);
    const XSHORT sv = -2;
    ASetGroupItemValue(&rec, 0, &sv);
    EXPECT_EQ(rec.aValues[0], 0xFF);
    EXPECT_EQ(rec.aValues[1], 0xFE);

    ASetGroupAttributes(&rec, 3, 1, 1);  // an alarm type is not a group
    EXPECT_EQ(ASetGroupItemValue(&rec, 0, &sv), XR_INVALID_PARAM);

    XDWORD halves[2] = {0x01020304, 0x05060708};
    hton64(halves);
    XBYTE b[8];
    memcpy(b, halves, 8);
    const XDWORD lo = 0x08070605, hi = 0x04030201;
    XBYTE w[8];
    memcpy(w, &lo, 4);
    memcpy(w + 4, &hi, 4);
    EXPECT_EQ(memcmp(b, w, 8), 0);
}

// Raw data from a peer: every entry is checked against the bytes that remain.
TEST(ItemFormat, ParsingRawDataWithHostileLengths)
{
    Bytes good = Mark(100);
    const Bytes a = Item(5, 4, 1, 2, {0, 0, 0, 7});
    const Bytes t = Text(6, 12 | 0x20, 40, 1, u"abc");
    good.insert(good.end(), a.begin(), a.end());
    good.insert(good.end(), t.begin(), t.end());
    struct Case {
        const char* name;
        Bytes data;
        int nItems;
        XRESULT end;
    };
    Bytes cutText(good.begin(), good.end() - 1);
    Bytes hugeText = Mark(1);
    const Bytes ht = Item(1, 12, 0, 0, {0xFF, 0xFF, 0, 0, 'a', 0});
    hugeText.insert(hugeText.end(), ht.begin(), ht.end());
    Bytes ff = good;
    ff.insert(ff.end() - static_cast<long>(t.size()), 0xFF);
    Bytes cutHead(good.begin(), good.begin() + 6 + 7);
    const Case cases[] = {
        {"whole", good, 2, XR_NO_MORE_ITEMS},
        {"text cut by one byte", cutText, 1, XR_ARC_INTEGRITY},
        {"text announcing 65535 characters", hugeText, 0, XR_ARC_INTEGRITY},
        {"0xFF ends the data", ff, 1, XR_NO_MORE_ITEMS},
        {"header cut", cutHead, 0, XR_ARC_INTEGRITY},
        {"empty", {}, 0, XR_NO_MORE_ITEMS},
    };
    for (const Case& c : cases) {
        AReadState rs;
        _ACI it;
        XLONG n = static_cast<XLONG>(c.data.size());
        XRESULT r = ReadFirstItemFromData(c.data.data(), &n, &rs, &it);
        int nItems = 0;
        while (r == XR_OK) {
            ++nItems;
            EXPECT_EQ(rs.GetRSDate(), 100) << c.name;
            AClearAlarmItem(&it);
            n = static_cast<XLONG>(c.data.size());
            r = ReadNextItemFromData(c.data.data(), &n, &rs, &it);
        }
        EXPECT_EQ(nItems, c.nItems) << c.name;
        EXPECT_EQ(r, c.end) << c.name;
    }
}

TEST(ReadState, WireFormAndFilters)
{
    EXPECT_EQ(AReadState::DGetStreamSize(0), 0);
    EXPECT_EQ(AReadState::DGetStreamSize(1), 8);
    EXPECT_EQ(AReadState::DGetStreamSize(2), 26);
    EXPECT_EQ(AReadState::DGetStreamSize(3), 34);

    AReadState rs;
    EXPECT_FALSE(rs.IsValid());
    const _GTS from = 0, to = ATS_NEWEST;
    EXPECT_EQ(rs.SetTimeInterval(&from, &to), XR_OK);
    EXPECT_TRUE(rs.IsValid());
    const _GTS a = Stamp(2014, 7, 12), b = Stamp(2014, 7, 11);
    EXPECT_EQ(rs.SetTimeInterval(&a, &b), XR_RANGE_CHECK);
    EXPECT_EQ(rs.SetCodeInterval(13, 20, 1), XR_INVALID_PARAM);
    EXPECT_EQ(rs.SetCodeInterval(5, 1, 1), XR_RANGE_CHECK);
    EXPECT_EQ(rs.SetIDInterval(9, 3, 1), XR_RANGE_CHECK);

    rs.SetCodeInterval(1, 12, 1);
    rs.SetALevelInterval(3, 200, 1);
    rs.SetIDInterval(0x102, 0x304, 1);
    rs.SetRSDate(0x0A0B);
    rs.SetRSTailCnt(0x0C0D);
    rs.SetRSBuffPos(0x01020304);
    GMemStream st(nullptr, 64);
    ASSERT_EQ(rs.DSave(&st, 3), 34);
    Bytes wire(34);
    ASSERT_EQ(st.Read(wire.data(), 34), 34);
    const Bytes head = {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04, 0x00, 0x0F};
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 10), head);
    // Levels and types: level max, level min, type max, type min.
    const Bytes lt = {200, 3, 12, 1, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(Bytes(wire.begin() + 26, wire.end()), lt);
    GMemStream st2(nullptr, 64);
    st2.Write(wire.data(), 34);
    AReadState back;
    ASSERT_EQ(back.DLoad(&st2, 3), 34);
    XBYTE lo, hi;
    back.GetALevelInterval(&lo, &hi);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 200);
    EXPECT_EQ(back.GetRSBuffPos(), 0x01020304);
    EXPECT_EQ(back.GetFlags(), 0x000F);
}

TEST(TextForms, DatesAndTimesOfQueries)
{
    struct Row {
        const char16_t* text;
        XRESULT r;
        _GTS value;
    };
    const Row dates[] = {{u"0", XR_OK, 0},
                         {u"1999-12-31", XR_RANGE_CHECK, 0},
                         {u"2014-02-30", XR_INVALID_PARAM, 0},
                         {u"2014-07", XR_INVALID_PARAM, 0},
                         {u"2014-07-12", XR_OK, Stamp(2014, 7, 12)}};
    for (const Row& r : dates) {
        _GTS ts = -1;
        EXPECT_EQ(DFormat::TCharDate2Ticks(r.text, &ts), r.r);
        if (r.r == XR_OK) {
            EXPECT_EQ(ts, r.value);
        }
    }
    const Row times[] = {{u"1:02:03.5", XR_OK, 3723500000000LL},
                         {u"24:00:00", XR_RANGE_CHECK, 0},
                         {u"12:60", XR_RANGE_CHECK, 0},
                         {u"0:0:1.x", XR_INVALID_PARAM, 0},
                         {u"23:59:59.999999999", XR_OK, 86399999999999LL},
                         {u"7", XR_OK, 7 * 3600000000000LL}};
    for (const Row& r : times) {
        _GTS ts = -1;
        EXPECT_EQ(DFormat::TCharTime2Ticks(r.text, &ts), r.r);
        if (r.r == XR_OK) {
            EXPECT_EQ(ts, r.value);
        }
    }
}

TEST(TextForms, ArchiveItemsAsText)
{
    AReadState rs;
    rs.SetRSDate(static_cast<XWORD>(Stamp(2014, 7, 12) / GTS_DAY));
    const uint64_t tod = 3723500000000ULL;  // 01:02:03.5
    struct Row {
        Bytes entry;
        bool log;
        const char16_t* text;
    };
    const Row rows[] = {
        {Item(tod, 0x20, 5, 0), false, u"2014-07-12 01:02:03.500 System   Executive events: Executive started\n"},
        {Item(tod, 0x40, 7, 0), false, u"2014-07-12 01:02:03.500 System   Archive events: Archive buffer overflow\n"},
        {Item(tod, 0x21, 3, 12), false, u"2014-07-12 01:02:03.500 AlBool   L->H : Lvl=  3 ID=   12\n"},
        {Item(tod, 0x43, 2, 5, {0xFF, 0xFE}), false,
         u"2014-07-12 01:02:03.500 AlShort  Hi   : Lvl=  2 ID=    5 Val=-2\n"},
        {Text(tod, 0x2C, 50, 1, u"Disk full\n"), true, u"2014-07-12 01:02:03.500 W  Disk full\n"},
        {Text(tod, 0x6C, 1, 9, u"ack me"), false,
         u"2014-07-12 01:02:03.500 AlString User : Lvl=  1 ID=    9 \"ack me\"\n"},
        {Item(tod, 18, 3, 4, {1, 2, 3}), false, u"2014-07-12 01:02:03.500 GrByte   nCount =  3    ID=    4\n    1   2   3\n"},
        {Item(tod, 26, 1, 4, Bytes(8)), false,
         u"2014-07-12 01:02:03.500 GrLarge  nCount =  1    ID=    4UNKNOWN ARCHIVE GROUP CLASS !!!\n"},
        {Item(tod, 31, 0, 4, Bytes(4)), false, u"2014-07-12 01:02:03.500 AlAckn   UNKNOWN ALARM CLASS !!!\n"},
    };
    for (const Row& r : rows) {
        _ACI it;
        ASSERT_EQ(ADecodeEntry(r.entry.data(), static_cast<XLONG>(r.entry.size()), &it, nullptr), XR_OK);
        XCHAR buf[512];
        DFormat::FormatArchiveItem(buf, 512, &rs, &it, r.log);
        EXPECT_EQ(std::u16string(buf), std::u16string(r.text));
        AClearAlarmItem(&it);
    }
}
