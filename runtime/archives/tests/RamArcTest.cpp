// RAM archive: ring rules, mark index, cursors and readers, and a randomized model test that
// checks after every write that the ring holds exactly the newest suffix of what was written.
#include <gtest/gtest.h>

#include <random>

#include "ArcTestKit.h"
#include "archives/ARamArc.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

using namespace arctest;

namespace {

XRESULT Put(ARamArc& a, const Bytes& b)
{
    if (!b.empty() && (b[0] & 0x80)) {
        _GTS ts = static_cast<_GTS>((b[4] << 8) | b[5]) * GTS_DAY;
        return a.Write(&ts, -6, 1);
    }
    return a.Write(b.data(), static_cast<XLONG>(b.size()), 1);
}

// Everything a first raw read from the oldest data delivers.
Bytes ReadAllRaw(AArcBase& a, XLONG lCap = 1 << 16)
{
    AReadState rs;
    rs.ResetFilter();
    Bytes out(static_cast<size_t>(lCap));
    XLONG n = lCap;
    XRESULT r = a.ReadFirstData(&rs, out.data(), &n);
    Bytes all(out.begin(), out.begin() + n);
    while (r == XR_OK && n > 0) {
        n = lCap;
        r = a.ReadNextData(&rs, out.data(), &n);
        all.insert(all.end(), out.begin(), out.begin() + n);
    }
    return all;
}

}  // namespace

TEST(RamArc, RingKeepsOneByteFreeAndRefusesOversizedItems)
{
    ARamArc a(nullptr, 0, 100, 4);
    ASSERT_EQ(a.ConstructorResult(), XR_OK);
    EXPECT_EQ(a.GetFreeBuffSpace(1), 99);
    EXPECT_EQ(a.Write(Bytes(100).data(), 100, 1), XR_INVALID_PARAM);
    // A text of 14 + 2n >= 100 bytes is refused whole and the ring is not disturbed.
    ASSERT_EQ(Put(a, Mark(10)), XR_OK);
    const Bytes t = Text(1, 12, 0, 0, std::u16string(43, u'x'));
    EXPECT_EQ(a.Write(t.data(), static_cast<XLONG>(t.size()), 1), XR_INVALID_PARAM);
    EXPECT_EQ(a.GetUsedBuffSpace(), 6);
    // 99 bytes fit exactly: a 93-byte Byte group after the mark... the mark then goes.
    const Bytes g = Item(1, 18, 83, 0, Bytes(83));
    ASSERT_EQ(g.size(), 93u);
    EXPECT_EQ(Put(a, g), XR_OK);
    EXPECT_EQ(a.GetUsedBuffSpace(), 99);
    EXPECT_EQ(a.GetFreeBuffSpace(1), 0);
    EXPECT_EQ(Put(a, Item(2, 1, 0, 0)), XR_OK);  // drops the mark and the group
    EXPECT_EQ(a.GetUsedBuffSpace(), 10);
    EXPECT_EQ(a.FlushArc(1), XR_NOT_IMPLEMENTED);
    ARamArc tiny(nullptr, 0, 1, 1);
    EXPECT_EQ(tiny.ConstructorResult(), XR_INVALID_PARAM);
    EXPECT_EQ(Put(tiny, Item(1, 1, 0, 0)), XR_INVALID_PARAM);
}

TEST(RamArc, MarkIndexIsARingAndDroppedMarksSetTheFirstDate)
{
    ARamArc a(nullptr, 0, 64, 3);
    Put(a, Mark(1));
    Put(a, Mark(2));
    EXPECT_EQ(a.GetIndexedMarks(), 2);
    Put(a, Mark(3));  // the third mark drops the index entry of the first
    EXPECT_EQ(a.GetIndexedMarks(), 2);
    EXPECT_EQ(a.GetUsedBuffSpace(), 18);  // its bytes stay
    EXPECT_EQ(a.GetWriteFirstDate(), 1);
    EXPECT_EQ(a.GetWriteLastDate(), 3);
    // Filling the ring drops mark 1, then mark 2: the first date is the dropped mark's day.
    Put(a, Item(1, 18, 30, 0, Bytes(30)));  // 40 bytes: 58 held
    Put(a, Item(2, 1, 0, 0));               // 10 more: mark 1 goes
    EXPECT_EQ(a.GetWriteFirstDate(), 1);
    Put(a, Item(3, 1, 0, 0));  // marks 2 and 3 go
    EXPECT_EQ(a.GetWriteFirstDate(), 3);
}

TEST(RamArc, CursorOvertakenByTheWriterReadsUnderflow)
{
    ARamArc a(nullptr, 0, 40, 4);
    Put(a, Mark(7));
    Put(a, Item(1, 1, 0, 1));
    AReadState rs;
    rs.ResetFilter();
    _ACI it;
    ASSERT_EQ(a.ReadFirstItem(&rs, &it), XR_OK);  // cursor after item 1
    EXPECT_EQ(rs.GetRSDate(), 7);
    for (int i = 2; i < 8; ++i)
        Put(a, Item(static_cast<uint64_t>(i), 1, 0, static_cast<XWORD>(i)));
    EXPECT_EQ(a.ReadNextItem(&rs, &it), XR_ARC_SEEK_UNDERFLOW);
    XLONG n = 100;
    XBYTE buf[100];
    EXPECT_EQ(a.ReadNextData(&rs, buf, &n), XR_ARC_SEEK_UNDERFLOW);
}

TEST(RamArc, FindTimePosAndFirstReads)
{
    ClockScope clock(0);
    ARamArc a(nullptr, 0, 4096, 8);
    for (XWORD d = 5100; d < 5105; ++d) {
        Put(a, Mark(d));
        for (int h = 0; h < 3; ++h)
            Put(a, Item(static_cast<uint64_t>(h) * GTS_HOUR, 2, 0, static_cast<XWORD>((d - 5000) * 10 + h), {1}));
    }
    AReadState rs;
    rs.ResetFilter();
    EXPECT_EQ(a.FindTimePos(&rs, 5099 * GTS_DAY), XR_OK);  // before the first day: at the tail
    EXPECT_EQ(rs.GetRSBuffPos(), a.GetSeqReadTailPos());
    EXPECT_EQ(a.FindTimePos(&rs, 5106 * GTS_DAY), XR_INVALID_PARAM);

    // From a time: the first item at or after it.
    struct Row {
        _GTS from;
        XWORD id;
    };
    const Row rows[] = {{5102 * GTS_DAY + GTS_HOUR, 1021}, {5102 * GTS_DAY + GTS_HOUR + 1, 1022},
                        {5103 * GTS_DAY, 1030},           {5100 * GTS_DAY + 1, 1001},
                        {5101 * GTS_DAY + 3 * GTS_HOUR, 1020}};
    for (const Row& r : rows) {
        AReadState c;
        c.SetTimeInterval(&r.from, nullptr);
        _ACI it;
        ASSERT_EQ(a.ReadFirstItem(&c, &it), XR_OK) << r.id;
        EXPECT_EQ(it.wID, r.id);
    }

    // From the newest: -10, then exactly what is written afterwards.
    AReadState c;
    const _GTS newest = ATS_NEWEST;
    c.SetTimeInterval(&newest, nullptr);
    _ACI it;
    EXPECT_EQ(a.ReadFirstItem(&c, &it), XR_NO_MORE_ITEMS);
    EXPECT_EQ(a.ReadNextItem(&c, &it), XR_NO_MORE_ITEMS);
    Put(a, Item(5, 2, 0, 4242, {9}));
    EXPECT_EQ(a.ReadNextItem(&c, &it), XR_OK);
    EXPECT_EQ(it.wID, 4242);
    EXPECT_EQ(it.v.al.b, 9);
    EXPECT_EQ(a.ReadNextItem(&c, &it), XR_NO_MORE_ITEMS);

    // A time filter stops before the first item after "to".
    AReadState f;
    const _GTS from = 5101 * GTS_DAY, to = 5101 * GTS_DAY + GTS_HOUR;
    f.SetTimeInterval(&from, &to);
    XBYTE buf[256];
    XLONG n = sizeof(buf);
    EXPECT_EQ(a.ReadFirstData(&f, buf, &n), XR_NO_MORE_ITEMS);
    Bytes want = Mark(5101);
    for (const Bytes& b : {Item(0, 2, 0, 1010, {1}), Item(GTS_HOUR, 2, 0, 1011, {1})})
        want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(Bytes(buf, buf + n), want);
}

// A time seek steps over a text item by its length and lands exactly on the next entry.
TEST(RamArc, TimeSeekAcrossATextItem)
{
    ARamArc a(nullptr, 0, 1024, 4);
    Put(a, Mark(5200));
    Put(a, Text(100, 12, 0, 1, u"a longer text item"));
    Put(a, Item(200, 2, 0, 2, {7}));
    AReadState rs;
    const _GTS from = 5200 * GTS_DAY + 150;
    rs.SetTimeInterval(&from, nullptr);
    _ACI it;
    ASSERT_EQ(a.ReadFirstItem(&rs, &it), XR_OK);
    EXPECT_EQ(it.wID, 2);
    EXPECT_EQ(rs.GetRSBuffPos(), 6 + 14 + 2 * 18 + 11);
}

TEST(RamArc, RawReadsFilterAndCapacity)
{
    ARamArc a(nullptr, 0, 256, 4);
    Put(a, Mark(50));
    const Bytes b1 = Item(1, 0x21, 3, 1), al = Item(2, 3, 9, 2, {0, 5}), b2 = Item(3, 0x01, 4, 3);
    const Bytes sys = Item(4, 0x20, 5, 0);
    for (const Bytes* p : {&b1, &al, &b2, &sys})
        Put(a, *p);
    // Type filter 1 to 1: date marks and Bool alarms only.
    AReadState rs;
    rs.SetCodeInterval(1, 1, 1);
    XBYTE buf[256];
    XLONG n = sizeof(buf);
    EXPECT_EQ(a.ReadFirstData(&rs, buf, &n), XR_NO_MORE_ITEMS);
    Bytes want = Mark(50);
    want.insert(want.end(), b1.begin(), b1.end());
    want.insert(want.end(), b2.begin(), b2.end());
    EXPECT_EQ(Bytes(buf, buf + n), want);

    // A capacity smaller than the next item delivers nothing more, result 0; the next read
    // starts with that item.
    AReadState c;
    c.ResetFilter();
    n = 16;
    EXPECT_EQ(a.ReadFirstData(&c, buf, &n), XR_OK);
    EXPECT_EQ(n, 16);  // the mark and b1
    n = 11;
    EXPECT_EQ(a.ReadNextData(&c, buf, &n), XR_OK);
    EXPECT_EQ(n, 0);
    n = 12;
    EXPECT_EQ(a.ReadNextData(&c, buf, &n), XR_OK);
    EXPECT_EQ(Bytes(buf, buf + n), al);

    // A first read of a ring whose oldest entry is an item starts with a mark of the first date.
    ARamArc r(nullptr, 0, 30, 4);
    Put(r, Mark(60));
    Put(r, Item(1, 1, 0, 1));
    Put(r, Item(2, 1, 0, 2));
    Put(r, Item(3, 1, 0, 3));  // the mark goes
    Bytes raw = ReadAllRaw(r);
    ASSERT_GE(raw.size(), 6u);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 6), Mark(60));
    EXPECT_EQ(raw.size(), 6u + 20u);

    // Nothing to deliver: 0xFF and length 0.
    ARamArc e(nullptr, 0, 30, 4);
    AReadState ce;
    ce.ResetFilter();
    n = 10;
    buf[0] = 0;
    EXPECT_EQ(e.ReadFirstData(&ce, buf, &n), XR_NO_MORE_ITEMS);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(buf[0], 0xFF);
}

TEST(RamArc, ReadToStreamInChunks)
{
    ARamArc a(nullptr, 0, 20000, 4);
    Put(a, Mark(9));
    Bytes want = Mark(9);
    for (int i = 0; i < 500; ++i) {
        Bytes b = Item(static_cast<uint64_t>(i), 4, 0, static_cast<XWORD>(i), {0, 0, 0, static_cast<XBYTE>(i)});
        Put(a, b);
        want.insert(want.end(), b.begin(), b.end());
    }
    GMemStream st(nullptr, 16384);
    AReadState rs;
    rs.ResetFilter();
    XLONG n = 16384;
    EXPECT_EQ(a.ReadFirstDataToStream(&rs, &st, &n), XR_NO_MORE_ITEMS);
    EXPECT_EQ(n, static_cast<XLONG>(want.size()));
    Bytes got(static_cast<size_t>(n));
    st.Read(got.data(), n);
    EXPECT_EQ(got, want);

    // The room a caller gives bounds what is written: whole items only, the rest follows.
    rs.ResetFilter();
    n = 100;  // the mark and 6 items of 14 bytes
    EXPECT_EQ(a.ReadFirstDataToStream(&rs, &st, &n), XR_OK);
    EXPECT_EQ(n, 90);
    XLONG m = 16384;
    EXPECT_EQ(a.ReadNextDataToStream(&rs, &st, &m), XR_NO_MORE_ITEMS);
    EXPECT_EQ(n + m, static_cast<XLONG>(want.size()));
    got.assign(want.size(), 0);
    st.Read(got.data(), n + m);
    EXPECT_EQ(got, want);
}

// Random items of every type into small rings: after every write the ring reads back as
// exactly the newest suffix of what was written that fits, each item with its day.
TEST(RamArc, RandomizedModel)
{
    const XBYTE kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 31};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        const XLONG lSize = 20 + static_cast<XLONG>(rng() % 300);
        const XLONG lSlots = 1 + static_cast<XLONG>(rng() % 5);
        ARamArc a(nullptr, 0, lSize, lSlots);
        std::vector<Bytes> written;
        std::vector<XWORD> dayOf;  // day each entry belongs to
        XWORD wDay = 1000;
        for (int step = 0; step < 400; ++step) {
            Bytes e;
            if (written.empty() || rng() % 8 == 0) {
                wDay = static_cast<XWORD>(wDay + 1 + rng() % 3);
                e = Mark(wDay);
            } else {
                const XBYTE t = kTypes[rng() % sizeof(kTypes)];
                const XBYTE sub = static_cast<XBYTE>(rng() % 8);
                const XBYTE kind = static_cast<XBYTE>((sub << 5) | t);
                const uint64_t tod = rng() % static_cast<uint64_t>(GTS_DAY);
                const XWORD id = static_cast<XWORD>(rng());
                if (t == 12) {
                    std::u16string s(rng() % 20, u'a');
                    for (auto& c : s)
                        c = static_cast<char16_t>(rng() % 0xD000);
                    e = Text(tod, kind, static_cast<XBYTE>(rng()), id, s);
                } else if (t >= 17 && t != 31) {
                    const XLONG maxCount = t == 17 ? 255 : 200 / (AGetGroupSize(t, 1) - 10);
                    const XBYTE count = static_cast<XBYTE>(rng() % (maxCount + 1));
                    Bytes v(static_cast<size_t>(AGetGroupSize(t, count) - 10));
                    for (auto& x : v)
                        x = static_cast<XBYTE>(rng());
                    e = Item(tod, kind, count, id, v);
                } else {
                    Bytes v(static_cast<size_t>(AGetAlarmSize(t) - (t == 0 ? 8 : 10)));
                    for (auto& x : v)
                        x = static_cast<XBYTE>(rng());
                    e = Item(tod, kind, static_cast<XBYTE>(rng()), id, v);
                }
            }
            const XRESULT r = Put(a, e);
            if (static_cast<XLONG>(e.size()) >= lSize) {
                ASSERT_EQ(r, XR_INVALID_PARAM) << "seed " << seed;
                continue;
            }
            ASSERT_EQ(r, XR_OK) << "seed " << seed << " step " << step;
            written.push_back(e);
            dayOf.push_back(wDay);

            // The longest suffix that fits size - 1 bytes.
            size_t first = written.size();
            XLONG lSum = 0;
            while (first > 0 && lSum + static_cast<XLONG>(written[first - 1].size()) <= lSize - 1) {
                --first;
                lSum += static_cast<XLONG>(written[first].size());
            }
            ASSERT_EQ(a.GetUsedBuffSpace(), lSum) << "seed " << seed << " step " << step;
            Bytes want;
            if (!(written[first][0] & 0x80))
                want = Mark(dayOf[first]);  // the raw reader's leading mark of the first date
            for (size_t i = first; i < written.size(); ++i)
                want.insert(want.end(), written[i].begin(), written[i].end());
            ASSERT_EQ(ReadAllRaw(a), want) << "seed " << seed << " step " << step;

            // Item by item, with the day of each.
            AReadState rs;
            rs.ResetFilter();
            _ACI it;
            size_t k = first;
            XRESULT rr = a.ReadFirstItem(&rs, &it);
            while (rr == XR_OK) {
                while (k < written.size() && (written[k][0] & 0x80))
                    ++k;
                ASSERT_LT(k, written.size());
                ASSERT_EQ(it.bKind, written[k][6]);
                ASSERT_EQ(rs.GetRSDate(), dayOf[k]);
                AClearAlarmItem(&it);
                ++k;
                rr = a.ReadNextItem(&rs, &it);
            }
            ASSERT_EQ(rr, XR_NO_MORE_ITEMS);
            while (k < written.size() && (written[k][0] & 0x80))
                ++k;
            ASSERT_EQ(k, written.size());
        }
    }
}
