// Item stream format: sizes, validity, group records, parsing raw data with hostile lengths,
// the cursor's wire form and filters, and the text forms of archive items, query dates, item
// identifiers and the archive tables.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ArcTestKit.h"
#include "archives/AArcBase.h"
#include "protocol/DFormat.h"
#include "items/DItemID.h"
#include "platform/XResult.h"
#include "registry/GObject.h"
#include "streams/GMemStream.h"
#include "streams/XAnyVar.h"

using namespace arctest;

// The expected sizes include the header. Alarm types 1 and up carry a ten-byte header plus their
// value, so type 3 with a two-byte value gives 12, while type 0 takes only 8. Type 12 counts the
// bare header, because the length of its text is not known from the type. A size of 0 marks a type
// the function does not accept.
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
    // Groups are the ten-byte header plus packed values, with at most 200 value bytes. In type 17
    // the values are bits: 9 bits need two bytes, so 12, and a count of 0 stands for 256 bits, so
    // 10 + 32 = 42. Type 24 fills the limit with 25 values of eight bytes.
    const Row groups[] = {{17, 0, 42},  {17, 9, 12},  {17, 8, 11},   {18, 200, 210}, {19, 100, 210}, {20, 50, 210},
                          {21, 3, 16},  {22, 1, 14},  {23, 2, 18},   {24, 25, 210},  {25, 1, 18},    {26, 2, 26},
                          {27, 4, 18},  {16, 1, 0},   {28, 1, 0},    {12, 1, 0}};
    for (const Row& r : groups)
        EXPECT_EQ(AGetGroupSize(r.type, r.count), r.size) << int(r.type) << "/" << int(r.count);
    // Four bytes of marker and two bytes of day number, as in the mark decoded in KnownEntries.
    EXPECT_EQ(AGetDateMarkSize(), 6);
}

// Runs through all 256 byte values, so the gaps at 13 to 16 and 28 to 30 are covered too. Values
// from 32 up are refused, which means a kind byte such as 0x23 must be reduced to its low five
// bits before it is passed here.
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
    // The day sits in the last two bytes, high byte first: 0x1388 is 5000. Only a date mark
    // delivers a day, so the alarm entries below pass a null pointer for it.
    ASSERT_EQ(ADecodeEntry(mark.data(), 6, &it, &wDay), XR_OK);
    EXPECT_EQ(wDay, 5000);
    XWORD y, m, d;
    SetDaysFromOrigin(wDay, &y, &m, &d);
    // Packs year, month and day into one decimal number so that one comparison covers all three.
    // Day 0 of this count is 2000-01-01.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20130909);

    // A Short alarm with value -2 stores FF FE at offset 10, and reads back as -2.
    const Bytes shortAlarm = Item(0x0102030405, 0x23, 7, 0xABCD, {0xFF, 0xFE});
    ASSERT_EQ(shortAlarm.size(), 12u);
    ASSERT_EQ(ADecodeEntry(shortAlarm.data(), 12, &it, nullptr), XR_OK);
    EXPECT_EQ(it.v.al.n, -2);
    // The kind byte is kept whole: the low five bits give type 3, the upper three give subtype 1.
    EXPECT_EQ(it.bKind, 0x23);
    EXPECT_EQ(it.wID, 0xABCD);
    // The 48-bit time is split into a high word and a low double word, so 0x0102030405 becomes
    // 0x01 and 0x02030405.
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
    // The size counts the terminating zero, so an empty text has size 1 and still a non-null
    // pointer.
    EXPECT_EQ(it.v.txt.dwSize, 1u);
    // A decoded text stays with the item until AClearAlarmItem is called, which also resets the
    // pointer to null.
    AClearAlarmItem(&it);
    EXPECT_EQ(it.v.txt.pText, nullptr);

    // A kind byte with type 13 is damage.
    const Bytes bad = Item(1, 13, 0, 0);
    XLONG lSize = 0;
    EXPECT_EQ(AEntrySize(bad.data(), static_cast<XLONG>(bad.size()), &lSize), XR_ARC_INTEGRITY);
    // A Byte group of 201 values exceeds the 200 value bytes.
    const Bytes big = Item(1, 18, 201, 0);
    // Ten bytes are passed, just the header, so the refusal has to come without any value being
    // read.
    EXPECT_EQ(AEntrySize(big.data(), 10, &lSize), XR_ARC_INTEGRITY);
}

TEST(ItemFormat, GroupRecord)
{
    _AGC rec;
    // Filling the record with 0xAA first makes any byte that ASetGroupAttributes fails to clear
    // show up in the checks below.
    memset(&rec, 0xAA, sizeof(rec));
    EXPECT_EQ(ASetGroupAttributes(&rec, 17, 0, 0x1234), XR_OK);
    EXPECT_EQ(rec.aHead[6], 17);
    EXPECT_EQ(rec.aHead[7], 0);
    // The identifier is stored high byte first, whatever the byte order of the machine.
    EXPECT_EQ(rec.aHead[8], 0x12);
    EXPECT_EQ(rec.aHead[9], 0x34);
    EXPECT_EQ(rec.aValues[199], 0);  // the whole record is zeroed
    const XBYTE one = 1, zero = 0;
    // Bits are numbered from the lowest bit of the first byte: index 9 is byte 1, bit 1, hence
    // 0x02, and index 255 is byte 31, bit 7, hence 0x80. Index 255 is within the group only
    // because the count of 0 means 256 bits.
    EXPECT_EQ(ASetGroupItemValue(&rec, 9, &one), XR_OK);
    EXPECT_EQ(ASetGroupItemValue(&rec, 255, &one), XR_OK);
    EXPECT_EQ(rec.aValues[1], 0x02);
    EXPECT_EQ(rec.aValues[31], 0x80);
    // Writing zero has to clear a bit that was set before, so the setter cannot simply OR the
    // value in.
    EXPECT_EQ(ASetGroupItemValue(&rec, 9, &zero), XR_OK);
    EXPECT_EQ(rec.aValues[1], 0x00);

    // Setting the attributes again starts a new record of another type. In type 24 the value with
    // index 1 begins at byte 8, and -1.5 is stored as its IEEE bytes, high byte first.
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
    // The value setter takes the type from the record head, so it can refuse a record whose type
    // is not a group even though the source pointer is good.
    EXPECT_EQ(ASetGroupItemValue(&rec, 0, &sv), XR_INVALID_PARAM);

    XDWORD halves[2] = {0x01020304, 0x05060708};
    // hton64 must both swap the two halves and reverse the bytes in each, which reverses all eight
    // bytes. On a little-endian machine 04 03 02 01 08 07 06 05 becomes 05 06 07 08 01 02 03 04.
    // Swapping the bytes of each half alone would leave the halves in the wrong order.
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
    // The good data is a date mark, a Long alarm and a text, in that order. The damaged cases are
    // cut from it or built on it, so their item counts depend on this order.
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
    // The 0xFF goes right in front of the text, so the alarm is still delivered, the text is never
    // reached, and the end is reported as normal and not as damage.
    ff.insert(ff.end() - static_cast<long>(t.size()), 0xFF);
    // Keeps the six bytes of the mark and seven of the ten header bytes of the alarm.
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
        // The length is passed by address and the data always from its start; the place reached so
        // far is carried by the read state. The same state must therefore be used for the first
        // call and the ones that follow.
        XRESULT r = ReadFirstItemFromData(c.data.data(), &n, &rs, &it);
        int nItems = 0;
        while (r == XR_OK) {
            ++nItems;
            // The day comes from the mark, which is taken in on the way and not counted as an
            // item: the whole data has three entries but yields two items.
            EXPECT_EQ(rs.GetRSDate(), 100) << c.name;
            // Must run before the next read reuses the item, or the text of the previous one would
            // be lost without being released.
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
    // The argument selects how much of the state goes on the wire. The first 8 bytes hold the
    // position, the next 18 the flags and the time interval, and the last 8 the level, type and
    // identifier filters: 8 + 18 + 8 = 34.
    EXPECT_EQ(AReadState::DGetStreamSize(0), 0);
    EXPECT_EQ(AReadState::DGetStreamSize(1), 8);
    EXPECT_EQ(AReadState::DGetStreamSize(2), 26);
    EXPECT_EQ(AReadState::DGetStreamSize(3), 34);

    AReadState rs;
    // A fresh state is not usable for a query until a time interval has been set.
    EXPECT_FALSE(rs.IsValid());
    const _GTS from = 0, to = ATS_NEWEST;
    EXPECT_EQ(rs.SetTimeInterval(&from, &to), XR_OK);
    EXPECT_TRUE(rs.IsValid());
    const _GTS a = Stamp(2014, 7, 12), b = Stamp(2014, 7, 11);
    // Two kinds of refusal are told apart: limits in the wrong order give a range error, while 13,
    // which is no valid item type, gives an invalid parameter although 13 to 20 is in order.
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
    // Date, tail count and buffer position come first, then the flags, with the high byte leading
    // in each. The flags read 0x000F because all four intervals have been set by now.
    const Bytes head = {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04, 0x00, 0x0F};
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 10), head);
    // Levels and types: level max, level min, type max, type min.
    const Bytes lt = {200, 3, 12, 1, 0x01, 0x02, 0x03, 0x04};
    // These eight bytes follow the sixteen of the time interval, which are not compared here. Note
    // the mixed order: levels and types go with the maximum first, identifiers with the minimum
    // first.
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
    // A text that is no date at all, such as 30 February or a missing day, is an invalid
    // parameter. The last day of 1999 is a proper date but lies before the origin of the day
    // count, so it is a range error. A plain 0 is accepted as tick 0.
    const Row dates[] = {{u"0", XR_OK, 0},
                         {u"1999-12-31", XR_RANGE_CHECK, 0},
                         {u"2014-02-30", XR_INVALID_PARAM, 0},
                         {u"2014-07", XR_INVALID_PARAM, 0},
                         {u"2014-07-12", XR_OK, Stamp(2014, 7, 12)}};
    for (const Row& r : dates) {
        // Starts from -1 so that a conversion that reports success without writing the result is
        // noticed, even where the expected value is 0.
        _GTS ts = -1;
        EXPECT_EQ(DFormat::TCharDate2Ticks(r.text, &ts), r.r);
        if (r.r == XR_OK) {
            EXPECT_EQ(ts, r.value);
        }
    }
    // Ticks are nanoseconds, and parts left out at the end count as zero, so 7 alone means seven
    // hours. 1:02:03.5 is 3600 + 120 + 3.5 seconds, hence 3723500000000.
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
    // An entry holds only the time of day, so the formatter has to take the date from the read
    // state.
    rs.SetRSDate(static_cast<XWORD>(Stamp(2014, 7, 12) / GTS_DAY));
    const uint64_t tod = 3723500000000ULL;  // 01:02:03.5
    struct Row {
        Bytes entry;
        bool log;
        const char16_t* text;
    };
    // The upper three bits of the kind byte choose the subtype text: 0x43 is type 3 with subtype
    // 2, printed as Hi. The log form leaves out class and identifier and shows the level as a
    // letter. The log text already ends in a line feed, and no second one is added. Types without
    // a value format get a message in place of their values.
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
        // The rows go through the decoder and not straight into an item, so the stored form and
        // the text form are checked together.
        ASSERT_EQ(ADecodeEntry(r.entry.data(), static_cast<XLONG>(r.entry.size()), &it, nullptr), XR_OK);
        XCHAR buf[512];
        DFormat::FormatArchiveItem(buf, 512, &rs, &it, r.log);
        EXPECT_EQ(std::u16string(buf), std::u16string(r.text));
        AClearAlarmItem(&it);
    }
}

TEST(TextForms, FormatParameters)
{
    // For width 15 the four formats are compared twice, as the flag selects between two sets of
    // parameters. Format 3 shows the difference: 7 without the flag and 12 with it.
    DFormat f(15);
    const XLONG wantF[4][2] = {{7, 2}, {7, 1}, {6, 0}, {7, 0}};
    const XLONG wantD[4][2] = {{7, 3}, {8, 2}, {6, 0}, {12, 0}};
    for (XSHORT k = 0; k < 4; ++k) {
        XLONG d, m;
        f.GetFloatParams(k, false, &d, &m);
        EXPECT_EQ(d, wantF[k][0]);
        EXPECT_EQ(m, wantF[k][1]);
        f.GetFloatParams(k, true, &d, &m);
        EXPECT_EQ(d, wantD[k][0]);
        EXPECT_EQ(m, wantD[k][1]);
    }
    DFormat p;
    // A negative width switches precision mode on and its size, 10, becomes the length. The
    // formats 5 and 7 are outside 0 to 3 and come back as -1, while 2 is kept.
    p.PrepareFormat(-10, 5, 7, 2);
    EXPECT_TRUE(p.IsPrecisionMode());
    EXPECT_EQ(p.GetNumLen(), 10);
    // The condition is constant, so the value expected here is -1.
    EXPECT_EQ(p.GetIntFormat(), 7 > 3 ? -1 : 7);
    EXPECT_EQ(p.GetFloatFormat(), -1);
    EXPECT_EQ(p.GetBoolFormat(), 2);
}

TEST(TextForms, ValuesPrinted)
{
    struct Row {
        XSHORT width;
        XSHORT type;
        double value;
        XWORD flags;
        const char16_t* text;
    };
    // The width is a minimum for numbers: -2(0xFFFFFFFE) takes 14 characters in a width of 10 and
    // is not cut. Numbers are set to the right, Bool texts to the left. Bit lists count from 1, so
    // 5, which is binary 101, prints as 1,3. An enum value is looked up by the number in front of
    // the colon.
    const Row rows[] = {
        {10, ATYPE_SHORT, 255, 1, u"    0x00FF"},
        {20, ATYPE_SHORT, 255, 3, u"  0b0000000011111111"},
        {10, ATYPE_SHORT, -2, 2, u"-2(0xFFFFFFFE)"},
        {6, ATYPE_LONG, -42, 0, u"   -42"},
        {6, ATYPE_BOOL, 1, 3, u"TRUE  "},
        {6, ATYPE_BOOL, 0, 2, u"L     "},
        {15, ATYPE_ERROR, -106, 0, u"-106: Invalid parameter"},
        {4, 0, 0, 0, u"    "},
        {5, 14, 0, 0, u"?????"},
        {3, ATYPE_BYTE, 5, DFMT_BITLIST, u"1,3"},
        {4, ATYPE_SHORT, 2, DFMT_ENUM, u"2:Auto  "},
        {4, ATYPE_SHORT, 7, DFMT_ENUM, u"7???    "},
    };
    for (const Row& r : rows) {
        DFormat f(r.width);
        _XAV v = {};
        v.avi = XAviOfType(r.type);
        if (r.type == ATYPE_BOOL)
            XAVSetBool(&v, r.value != 0);
        else if (r.type == ATYPE_ERROR)
            XAVSetError(&v, static_cast<XERROR>(r.value));
        else if (r.type != 0 && r.type != 14) {
            // The table holds its values as doubles, and this conversion turns them into the type
            // under test. Bool and error values are set directly above.
            _XAV d = {};
            d.avi = XAviOfType(ATYPE_DOUBLE);
            d.av.xDouble = r.value;
            AnyVar2AnyVar(&v, &d);
        }
        XCHAR out[64];
        // Enum rows get a room of 9, which is eight characters and the terminator. Their expected
        // texts are padded to fill that room and not the width of 4.
        const XDWORD n = f.PrintValue(out, (r.flags & DFMT_ENUM) ? 9 : 64, &v, r.flags, u"1:Manual|2:Auto|off:x");
        EXPECT_EQ(std::u16string(out), std::u16string(r.text)) << int(r.type) << " " << r.value;
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(n, std::u16string(r.text).size());
    }
    // A long string is cut with '*'.
    DFormat f(4);
    _XAV s = {};
    s.avi = XAviOfType(ATYPE_TEXT);
    XCHAR text[] = u"abcdefgh";
    s.av.xString = text;
    XCHAR out[6];
    // The width of 4 leaves four characters of the text; the star comes on top of them, so with
    // the terminator exactly 6 places are needed.
    f.PrintValue(out, 6, &s, 0, nullptr);
    EXPECT_EQ(std::u16string(out), u"abcd*");
}

TEST(TextForms, ValuesRead)
{
    struct Row {
        XSHORT type;
        const char16_t* text;
        double low, high;
        XWORD flags;
        XRESULT result;
        double value;
    };
    // A value must pass both the limits given and the range of its type: 300 is within 0 to 1e9
    // but too large for a Byte, and 1e39 too large for a Float. The limits 0 and 0 do not stop a
    // Bool from being TRUE. The list 1..3,5 sets bits 1, 2, 3 and 5 counted from 1, so 1 + 2 + 4 +
    // 16 = 0x17.
    const Row rows[] = {
        {ATYPE_BOOL, u"true", 0, 0, 0, XR_OK, 1},
        {ATYPE_BOOL, u"  TrUe", 0, 0, 0, XR_OK, 1},
        {ATYPE_BOOL, u"L", 0, 0, 0, XR_OK, 0},
        {ATYPE_BOOL, u"2", 0, 0, 0, XR_OUT_OF_RANGE, 0},
        {ATYPE_BYTE, u"300", 0, 1e9, 0, XR_OUT_OF_RANGE, 0},
        {ATYPE_BYTE, u"0x1F", 0, 1e9, 0, XR_OK, 31},
        {ATYPE_BYTE, u"0b101", 0, 1e9, 0, XR_OK, 5},
        {ATYPE_SHORT, u"-5", -3, 100, 0, XR_OUT_OF_RANGE, 0},
        {ATYPE_SHORT, u"-3", -3, 100, 0, XR_OK, -3},
        {ATYPE_LONG, u"12x", -1e12, 1e12, 0, XR_INVALID_PARAM, 0},
        {ATYPE_DOUBLE, u"2.5", 0, 2, 0, XR_OUT_OF_RANGE, 0},
        {ATYPE_DOUBLE, u"1.25", 0, 2, 0, XR_OK, 1.25},
        {ATYPE_FLOAT, u"1e39", -1e300, 1e300, 0, XR_OUT_OF_RANGE, 0},
        {ATYPE_WORD, u"1..3,5", 0, 65535, DFMT_BITLIST, XR_OK, 0x17},
        {ATYPE_WORD, u"17", 0, 0xFF, DFMT_BITLIST, XR_OUT_OF_RANGE, 0},
        {ATYPE_WORD, u"Auto", 0, 65535, DFMT_ENUM, XR_OK, 2},
        {14, u"1", 0, 1, 0, XR_INVALID_VAR_TYPE, 0},
    };
    for (const Row& r : rows) {
        _XAV v = {};
        v.avi = XAviOfType(r.type);
        // The names in this enum text carry no numbers, so they are counted from 1 and Auto
        // becomes 2.
        EXPECT_EQ(DFormat::ScanValue(&v, r.text, r.low, r.high, r.flags, u"Manual|Auto"), r.result)
            << std::string(r.text, r.text + std::u16string(r.text).size());
        if (r.result == XR_OK) {
            const double got = r.type == ATYPE_BOOL ? XAVGetBool(&v) : GetDoubleFromAnyVar(&v);
            EXPECT_EQ(got, r.value);
        }
    }
}

TEST(TextForms, QualityClsidAndTypeLetters)
{
    XCHAR q[4] = {};
    // One character each for the top two bits, the middle four and the lowest two. 0x56 splits
    // into 1, 5 and 2 and prints as U5H; zero in the middle or last part prints as a dot.
    EXPECT_EQ(DFormat::PrintQuality(q, 0xC0), 3);
    EXPECT_EQ(std::u16string(q), u"G..");
    DFormat::PrintQuality(q, 0x56);
    EXPECT_EQ(std::u16string(q), u"U5H");
    DFormat::PrintQuality(q, 0x3F);
    EXPECT_EQ(std::u16string(q), u"BFC");
    const _XCLSID id = {0x34E2C3AA, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
    XCHAR c[40];
    DFormat::PrintCLSID(c, 40, &id);
    EXPECT_EQ(std::u16string(c), u"34e2c3aa-9d41-4e6b-a7c2-5b13e8f06d27");
    // The position in the string is the type number, so type 8 is D and type 12 is S. The same
    // letters close the identifier texts further down.
    const std::u16string letters = u"?bBilwWFDTLES!!";
    for (XSHORT t = 0; t < 15; ++t)
        EXPECT_EQ(DFormat::Type2Char(XAviOfType(t)), letters[static_cast<size_t>(t)]);
    EXPECT_EQ(DFormat::Type2Char(0xF000), u'!');
    EXPECT_EQ(std::u16string(DFormat::GetXBoolText(7, 1)), u"TRUE");
}

namespace {

// The index is not masked, so it must stay within 0 to 1023; a larger one would run into the bits
// of the kind.
XWORD TaskWord(XSHORT nKind, XWORD wIndex) { return static_cast<XWORD>(DItemID::ShiftKind(nKind) | wIndex); }

DItemID Element(XWORD wTask, XSHORT nBlock, XWORD wItem, XLONG lFirst)
{
    DItemID id(wTask, nBlock, wItem);
    id.SetArrElement(lFirst);
    return id;
}

// Both limits are part of the sub-array and may be negative; they print as [-2..5].
DItemID SubArray(XWORD wTask, XSHORT nBlock, XWORD wItem, XLONG lFirst, XLONG lLast)
{
    DItemID id(wTask, nBlock, wItem);
    id.SetArrSubArray(lFirst, lLast);
    return id;
}

std::u16string Print(const DItemID& id)
{
    // PrintID cuts what does not fit, so this room must hold the longest text used in the tests,
    // or reading it back would fail.
    XCHAR s[64];
    DFormat::PrintID(s, 64, &id);
    return std::u16string(s);
}

}  // namespace

// Texts of identifiers of every kind, and each text read back into the same identifier.
TEST(TextForms, IdentifierTexts)
{
    struct Row {
        DItemID id;
        const char16_t* text;
    };
    const XWORD D = 8 << 12;  // Double
    // Named indices are a letter plus the distance from the start of a range: M2 is 513 + 2, D3 is
    // 640 + 3, A127 is 768 + 127 and L1 is 896 + 1, while 1023 is E. In the item word the top four
    // bits are the type and the rest the item number.
    const Row rows[] = {
        {DItemID(TaskWord(DIK_EXEC, 1023), -1), u"$[E]"},
        {DItemID(TaskWord(DIK_MODULE, 515), -1), u"*[M2]"},
        {DItemID(TaskWord(DIK_IODRV, 643), -1), u"&[D3]"},
        {DItemID(TaskWord(DIK_ARCHIVE, 768), -1), u"@[A0]"},
        {DItemID(TaskWord(DIK_ARCHIVE, 895), -1), u"@[A127]"},  // the system log archive
        {DItemID(TaskWord(DIK_LEVEL, 897), -1), u"^[L1]"},
        {DItemID(TaskWord(DIK_TASK, 3), -1), u"T[3]"},
        {DItemID(TaskWord(DIK_QTASK, 512), -1), u"Q[Q256]"},  // the quick task
        {DItemID(TaskWord(DIK_QTASK, 256 + 16 + 2), -1), u"Q[Q18]"},  // driver 1, task 2
        {DItemID(TaskWord(DIK_SEQ, 3), 4), u"E[3;4]"},
        {DItemID(TaskWord(DIK_BLOCK, 3), 4), u"B[3;4]"},
        {DItemID(TaskWord(DIK_INPUT, 3), 4, D | 2), u"I[3;4;2]D"},
        {DItemID(static_cast<XWORD>(TaskWord(DIK_INPUT, 3) | DIDT_ALTERNATE), 4, D | 2), u"~I[3;4;2]D"},
        {DItemID(TaskWord(DIK_OUTPUT, 3), -1, 1 << 12), u"O[3;-1;0]b"},
        {DItemID(TaskWord(DIK_STATE, 512), 2, (12 << 12) | 4095), u"V[Q256;2;4095]S"},
        {DItemID(TaskWord(DIK_ARRAY, 3), 4, D), u"A[3;4;0]D"},
        {Element(TaskWord(DIK_ARRAY, 3), 4, D, 7), u"A[3;4;0]D[7]"},
        {SubArray(TaskWord(DIK_ARRAY, 3), 4, (10 << 12) | 1023, -2, 5), u"A[3;4;1023]L[-2..5]"},
        {DItemID(TaskWord(DIK_SPECIAL, 1023), -1, (10 << 12) | 6), u"S[E;-1;6]L"},
        {DItemID(TaskWord(DIK_SPECIAL, 642), -1, (10 << 12) | 13), u"S[D2;-1;13]L"},
        {DItemID(TaskWord(DIK_SPECIAL, 3), 0, 1 << 12), u"S[3;0;0]b"},
        {DItemID(TaskWord(DIK_INPUT, 3), 4), u"I[3;4]!"},  // no item: the type bits are all ones
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text)));
        EXPECT_EQ(Print(r.id), std::u16string(r.text));
        DItemID back;
        DFormat::ScanID(&back, r.text);
        EXPECT_TRUE(back.IsEqual(r.id)) << std::hex << back.GetTaskID() << " " << back.GetBlockID() << " "
                                        << back.GetItemID() << " " << back.GetArrIndexID();
    }
    // Kinds 14 and 15 have no text; a small room cuts the text.
    EXPECT_EQ(Print(DItemID(TaskWord(14, 3), -1)), u"");
    XCHAR s[5];
    // A room of 5 leaves four characters and the terminator. The row is picked by its position, so
    // inserting a row above it in the table changes what is checked here.
    DFormat::PrintID(s, 5, &rows[11].id);
    EXPECT_EQ(std::u16string(s), u"I[3;");
}

TEST(TextForms, IdentifierTextsReadAsWritten)
{
    struct Row {
        const char16_t* text;
        DItemID id;
    };
    // The reader is more lenient than the printer: leading blanks are skipped, text after a blank
    // is ignored, an empty index counts as 0, and a name from another kind's range is taken, as M1
    // for 514.
    const Row rows[] = {
        {u"  T[3] and more", DItemID(TaskWord(DIK_TASK, 3), -1)},
        {u"T[]", DItemID(TaskWord(DIK_TASK, 0), -1)},
        {u"*[515]", DItemID(TaskWord(DIK_MODULE, 515), -1)},  // without the name: the kind's own range
        {u"B[Q;7]", DItemID(TaskWord(DIK_BLOCK, 256), 7)},   // a name before ';' stands for index 0
        {u"B[3;-1]", DItemID(TaskWord(DIK_BLOCK, 3), -1)},
        {u"I[3;4;2]", DItemID(TaskWord(DIK_INPUT, 3), 4, 2)},  // no letter: type 0
        {u"Q[M1]", DItemID(TaskWord(DIK_QTASK, 514), -1)},
    };
    for (const Row& r : rows) {
        DItemID id;
        DFormat::ScanID(&id, r.text);
        EXPECT_TRUE(id.IsEqual(r.id)) << std::hex << id.GetTaskID() << " " << id.GetBlockID() << " " << id.GetItemID();
    }
    // Failures leave an error identifier: every field all ones.
    const char16_t* bad[] = {u"X[1]",          u"",             u"$",            u"T3",           u"T[3",
                             u"$[5]",          u"T[256]",       u"@[A128]",      u"I[3;4;4096]D", u"I[3;4;-1]D",
                             u"I[3;32768]",    u"I[3;-2]",      u"B[3;4]D",      u"I[3;4;2]Z",    u"I[3;4;2]D[7]",
                             u"A[3;4;0]D[x]",  u"A[3;4;0]D[1..]", u"A[3;4]D[7]", u"A[3;4;1024]D", u"A[3;4;0]D[7]x",
                             u"T[1;2;3;4]",    u"~~T[1]",       u"T[3]x",        u"T[3x]",        u"TX[3]",
                             u"T[99999999999]", nullptr};
    // The refused texts include an index outside the range of its kind, an item number over 4095
    // or over 1023 for arrays, an array index on something that is no array, a block below -1, and
    // characters directly behind the closing bracket. A null pointer must be handled as well.
    for (const char16_t* t : bad) {
        // The identifier starts with valid contents, so the checks prove that a failed scan
        // overwrites it and does not leave the old value behind.
        DItemID id(TaskWord(DIK_TASK, 1), 2, 3);
        DFormat::ScanID(&id, t);
        EXPECT_TRUE(id.IsError()) << (t != nullptr ? std::string(t, t + std::char_traits<char16_t>::length(t)) : "null");
        EXPECT_EQ(id.GetErrorCode(), -1);
        EXPECT_EQ(id.GetItemID(), 0xFFFF);
        EXPECT_EQ(id.GetArrIndexID(), -1);
        EXPECT_EQ(id.GetArrIndexLastID(), -1);
    }
    // The position of a letter is the number of its kind. The tilde is not among them, since it is
    // a prefix for the alternate bit and not a kind.
    const char16_t* kinds = u"$*&@^TQEBIOVAS";
    for (XSHORT k = 0; k < 14; ++k)
        EXPECT_EQ(DFormat::FindKindChar(kinds[k]), k);
    EXPECT_EQ(DFormat::FindKindChar(u'X'), -1);
    EXPECT_EQ(DFormat::FindKindChar(u'~'), -1);
}

// Seeded random identifiers of every kind print and read back equal (the read/write bit is not
// part of the text).
TEST(TextForms, IdentifierRoundTripOverAllKinds)
{
    // The fixed seed repeats the same sequence on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937 rng(20261214);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int n = 0; n < 20000; ++n) {
        const XSHORT nKind = static_cast<XSHORT>(n % DIK_COUNT);
        int nMin = DItemID::GetNonBlockKindMinIndex(nKind), nMax = DItemID::GetNonBlockKindMaxIndex(nKind);
        // Index 896 is where the L names begin, so an archive kind may only go up to 895, which is
        // A127.
        if (nKind == DIK_ARCHIVE)
            nMax = 895;
        if (nKind == DIK_SPECIAL) {
            // The special kind accepts several separate ranges, so one range is drawn first and
            // then an index within it. A single minimum and maximum would also produce the indices
            // between them.
            const int aRange[4][2] = {{1023, 1023}, {640, 767}, {896, 1022}, {0, 512}};
            const int r = pick(0, 3);
            nMin = aRange[r][0];
            nMax = aRange[r][1];
        }
        XWORD wTask = TaskWord(nKind, static_cast<XWORD>(pick(nMin, nMax)));
        if (pick(0, 1) != 0)
            wTask = static_cast<XWORD>(wTask | DIDT_ALTERNATE);
        DItemID id(wTask, -1);
        // Kinds below DIK_SEQ have no block in their text, so they must keep -1; any other block
        // would be lost in printing and the comparison would fail.
        if (nKind >= DIK_SEQ)
            id.SetBlockID(static_cast<XSHORT>(pick(-1, 32767)));
        // About one identifier in ten is left without an item, to cover the short form that ends
        // in an exclamation mark.
        if (nKind >= DIK_INPUT && pick(0, 9) != 0) {
            // Arrays have only ten bits for the item number, the other kinds twelve.
            const int nItemMax = nKind == DIK_ARRAY ? 1023 : 4095;
            id.SetItemID(static_cast<XWORD>((pick(0, 13) << 12) | pick(0, nItemMax)));
            if (nKind == DIK_ARRAY) {
                // Form 0 leaves the whole array, 1 picks an element and 2 a sub-array.
                const int nForm = pick(0, 2);
                if (nForm == 1)
                    id.SetArrElement(pick(-100, 1 << 30));
                else if (nForm == 2)
                    id.SetArrSubArray(pick(-100, 1000), pick(0, 1 << 30));
            }
        }
        const std::u16string s = Print(id);
        DItemID back;
        DFormat::ScanID(&back, s.c_str());
        // The printed text is shown on failure, and the assertion ends the test at the first
        // identifier that does not come back equal.
        ASSERT_TRUE(back.IsEqual(id)) << std::string(s.begin(), s.end());
    }
}

TEST(TextForms, ArchiveTableTexts)
{
    struct Row {
        const XCHAR* got;
        const char16_t* want;
    };
    // Class names are padded to eight characters and log levels to two, so that columns line up.
    // Numbers without an entry give question marks and not a null pointer, but system subtype 0
    // gives an empty text for its level.
    const Row rows[] = {
        {DFormat::GetArcClassName(0), u"System  "},       {DFormat::GetArcClassName(13), u"-Res 13-"},
        {DFormat::GetArcClassName(31), u"AlAckn  "},       {DFormat::GetArcSystemSubtypes(2), u"Archive events"},
        {DFormat::GetArcSystemSubtypes(3), u"????"},       {DFormat::GetArcSystemLevels(0, 5), u""},
        {DFormat::GetArcSystemLevels(1, 6), u"Swap of executives"},
        {DFormat::GetArcSystemLevels(2, 8), u"????"},      {DFormat::GetArcSystemLevels(3, 0), u"????"},
        {DFormat::GetArcBoolSubtypes(0), u"H->L"},         {DFormat::GetArcBoolSubtypes(8), u"????"},
        {DFormat::GetArcValSubtypes(4), u"data"},          {DFormat::GetArcValSubtypes(9), u"????"},
        {DFormat::GetStrAlSubtypes(7), u"SYST"},           {DFormat::GetStrAlSubtypes(8), u"????"},
        {DFormat::GetLogArcLevelStrings(10), u"W "},       {DFormat::GetLogArcLevelStrings(60), u"E "},
        {DFormat::GetLogArcLevelStrings(41), u"??"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(std::u16string(r.got), std::u16string(r.want));
}
