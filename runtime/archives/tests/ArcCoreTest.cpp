// Archive core: configuration stream, masks, date marks across midnight, any-value and text
// alarms (a text is written whole or not at all), take-over at a swap, and the log archive.
#include <gtest/gtest.h>

#include "ArcTestKit.h"
#include "archives/ACore.h"
#include "archives/ALogArc.h"
#include "archives/ARamArc.h"
#include "archives/XArcBlock.h"
#include "executive/XExecutive.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"
#include "streams/XAnyVar.h"

using namespace arctest;

namespace {

// Everything an archive holds, read raw from its oldest data.
Bytes Raw(AArcBase* a)
{
    AReadState rs;
    rs.ResetFilter();
    // n goes in as the buffer's capacity and comes back as the number of bytes read. The vector is
    // cut to that, so an archive with no data gives an empty vector. Content beyond 64 KiB would
    // not be seen.
    Bytes out(1 << 16);
    XLONG n = static_cast<XLONG>(out.size());
    a->ReadFirstData(&rs, out.data(), &n);
    out.resize(static_cast<size_t>(n));
    return out;
}

// A core of RAM archives of the given buffer sizes, allocated.
struct RamCore {
    ACore core;
    explicit RamCore(std::initializer_list<XLONG> sizes)
    {
        // The count sizes the table, so it has to be set before the first AddArchive.
        core.SetArcCount(static_cast<XSHORT>(sizes.size()));
        int i = 0;
        for (XLONG s : sizes) {
            // Names are ARC0, ARC1 and so on. The single character gives a digit for up to ten
            // archives.
            std::u16string name = u"ARC" + std::u16string(1, static_cast<char16_t>(u'0' + i++));
            core.AddArchive(name.c_str(), AARC_TYPE_RAM, s, 4, 0, 0.0);
        }
        core.AllocateArchives();
    }
    ~RamCore() { core.FreeArchives(); }
    // The pointer is borrowed from the core and is valid only while this RamCore lives.
    AArcBase* A(int i) { return core.GetArchive(static_cast<XSHORT>(i))->pArchive; }
};

}  // namespace

TEST(ArcCore, ConfigurationStreamRoundTripAndRefusals)
{
    ACore c;
    // The accepted range is 1 to 16, so 0 and 17 test both edges.
    EXPECT_FALSE(c.SetArcCount(0));
    EXPECT_FALSE(c.SetArcCount(17));
    ASSERT_TRUE(c.SetArcCount(2));
    ASSERT_TRUE(c.AddArchive(u"TREND1", AARC_TYPE_FILE, 4096, 30, 1048576, 60.5));
    ASSERT_TRUE(c.AddArchive(u"ALARMS", AARC_TYPE_RAM, 8192, 10, 0, 0.0));
    EXPECT_FALSE(c.AddArchive(u"X", AARC_TYPE_RAM, 1, 1, 0, 0.0));  // the table is full
    GMemStream st(nullptr, 1024);
    const XLONG n = c.XSave(&st);
    Bytes wire(static_cast<size_t>(n));
    ASSERT_EQ(st.Read(wire.data(), n), n);
    Bytes want;
    Put(want, 2, 2);
    // Builds one record by hand: name length, the name's units, type, buffer size, slots, limit
    // and period, most significant byte first. TREND1 takes 2 + 12 + 2 + 4 + 4 + 8 + 8 = 40 bytes
    // and ALARMS the same, so with the leading count the stream is 82 bytes.
    auto rec = [&](const std::u16string& s, int type, uint32_t buf, uint32_t slots, uint64_t limit, double period) {
        Put(want, s.size(), 2);
        for (char16_t ch : s)
            Put(want, ch, 2);
        Put(want, static_cast<uint64_t>(type), 2);
        Put(want, buf, 4);
        Put(want, slots, 4);
        Put(want, limit, 8);
        uint64_t u;
        // The period travels as the bit pattern of the double, which Put needs as an integer to
        // shift out byte by byte.
        memcpy(&u, &period, 8);
        Put(want, u, 8);
    };
    rec(u"TREND1", 2, 4096, 30, 1048576, 60.5);
    rec(u"ALARMS", 0, 8192, 10, 0, 0.0);
    EXPECT_EQ(wire, want);

    GMemStream in(nullptr, 1024);
    in.Write(wire.data(), n);
    ACore back;
    EXPECT_EQ(back.XLoad(&in), n);
    ASSERT_EQ(back.GetArcCount(), 2);
    EXPECT_NE(back.FindArchive(c.GetArchive(0)), nullptr);
    EXPECT_NE(back.FindArchive(c.GetArchive(1)), nullptr);

    // A count of 17, and names that are not plain names.
    struct Case {
        const char* name;
        Bytes bytes;
        XLONG result;
    };
    Bytes b17;
    Put(b17, 17, 2);
    // rec appends to want, so this reuses that buffer and returns a copy. It may run only after
    // wire has been compared with want above.
    auto named = [&](const std::u16string& s) {
        want.clear();
        Put(want, 1, 2);
        rec(s, 2, 100, 3, 1000, 1.0);
        return want;
    };
    // A bad count gives 0, while a bad name gives an error code. The accepted case returns the
    // bytes consumed: the nine units of the name take 18, which makes 48 in all.
    const Case cases[] = {{"count 17", b17, 0},
                          {"path in the name", named(u"../x"), XR_INVALID_FORMAT},
                          {"separator", named(u"a/b"), XR_INVALID_FORMAT},
                          {"blank", named(u"a b"), XR_INVALID_FORMAT},
                          {"empty", named(u""), XR_INVALID_FORMAT},
                          {"plain", named(u"Trend_2-b"), 2 + 2 + 18 + 2 + 4 + 4 + 8 + 8}};
    for (const Case& k : cases) {
        GMemStream s(nullptr, 1024);
        s.Write(k.bytes.data(), static_cast<XLONG>(k.bytes.size()));
        ACore x;
        EXPECT_EQ(x.XLoad(&s), k.result) << k.name;
    }
}

TEST(ArcCore, MasksDateMarksAndStamps)
{
    // One second before midnight, so the two-second step below crosses into the next day.
    ClockScope clock(Stamp(2014, 7, 12, 23, 59, 59));
    RamCore rc({256, 256, 256});
    ACore& c = rc.core;
    _GTS ts = -1;
    EXPECT_EQ(c.WriteBoolAlarm(0, 1, 2, 3, &ts), XR_OK);
    EXPECT_EQ(ts, -1);  // mask 0 writes nothing and stamps nothing
    EXPECT_EQ(Raw(rc.A(0)).size(), 0u);
    // Bits 0 and 2 select archives 0 and 2, so archive 1 has to stay empty.
    EXPECT_EQ(c.WriteBoolAlarm(0x0005, 1, 2, 3, &ts), XR_OK);
    EXPECT_EQ(ts, g_tsNow);
    const XWORD d1 = static_cast<XWORD>(g_tsNow / GTS_DAY);
    const uint64_t t1 = static_cast<uint64_t>(g_tsNow % GTS_DAY);
    Bytes want = Mark(d1);
    // The kind byte holds the second argument in its upper three bits and the value type in the
    // lower five: 1 << 5 | 1 = 0x21 here, and 4 << 5 | 2 = 0x82 for the Byte alarm below.
    const Bytes item1 = Item(t1, 0x21, 2, 3);
    want.insert(want.end(), item1.begin(), item1.end());
    EXPECT_EQ(Raw(rc.A(0)), want);
    EXPECT_EQ(Raw(rc.A(1)).size(), 0u);
    EXPECT_EQ(Raw(rc.A(2)), want);
    // Same day: no mark; after midnight: the new day's mark first.
    c.WriteByteAlarm(0x0001, 4, 9, 7, 200, nullptr);
    g_tsNow += 2 * GTS_SECOND;
    c.WriteSystemAlarm(1, 5, nullptr);  // into every archive
    const Bytes i2 = Item(t1, 0x82, 9, 7, {200});
    // The lower five bits of 0x20 are zero, which marks a system item. It has no id, so it is 8
    // bytes long and the last argument of Item is ignored.
    const Bytes sys = Item(static_cast<uint64_t>(g_tsNow % GTS_DAY), 0x20, 5, 0);
    want.insert(want.end(), i2.begin(), i2.end());
    Bytes m2 = Mark(static_cast<XWORD>(d1 + 1));
    want.insert(want.end(), m2.begin(), m2.end());
    want.insert(want.end(), sys.begin(), sys.end());
    EXPECT_EQ(Raw(rc.A(0)), want);
    // Archive 1 got nothing on the first day, so it starts with the second day's mark and has no
    // trace of the first.
    Bytes w1 = m2;
    w1.insert(w1.end(), sys.begin(), sys.end());
    EXPECT_EQ(Raw(rc.A(1)), w1);
}

TEST(ArcCore, AnyValueAndTypedValuesAreStoredMostSignificantFirst)
{
    ClockScope clock(Stamp(2014, 7, 12, 1));
    RamCore rc({512});
    ACore& c = rc.core;
    _XAV d = {};
    d.avi = XAviOfType(ATYPE_DOUBLE);
    d.av.xDouble = 1.0;
    _XAV s = {};
    s.avi = XAviOfType(ATYPE_TEXT);
    XCHAR text[] = u"Hi";
    s.av.xString = text;
    _XAV ref = {};
    // Type 14 is refused. The comparison of the whole content at the end also shows that the
    // refused call left no bytes behind.
    ref.avi = XAviOfType(14);
    ASSERT_EQ(c.WriteAnyVarAlarm(1, 4, 1, 2, &d, nullptr), XR_OK);
    ASSERT_EQ(c.WriteAnyVarAlarm(1, 3, 1, 3, &s, nullptr), XR_OK);
    EXPECT_EQ(c.WriteAnyVarAlarm(1, 0, 0, 0, &ref, nullptr), XR_INVALID_PARAM);
    ASSERT_EQ(c.WriteLongAlarm(1, 0, 0, 4, -2, nullptr), XR_OK);
    ASSERT_EQ(c.WriteAlarmAckn(1, 0, 0, 5, 0x01020304, nullptr), XR_OK);
    // The clock stands at 01:00, so the time of day in every item is exactly one hour.
    const uint64_t t = static_cast<uint64_t>(GTS_HOUR);
    Bytes want = Mark(static_cast<XWORD>(g_tsNow / GTS_DAY));
    // The items follow in the order of the writes. 1.0 is 3F F0 and six zero bytes, -2 is FF FF FF
    // FE, and the text carries its length 2 and then 3, the length plus one, before its units.
    for (const Bytes& b : {Item(t, 0x88, 1, 2, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), Text(t, 0x6C, 1, 3, u"Hi"),
                           Item(t, 0x04, 0, 4, {0xFF, 0xFF, 0xFF, 0xFE}), Item(t, 31, 0, 5, {1, 2, 3, 4})})
        want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(Raw(rc.A(0)), want);
}

// A text item is written whole or not at all, in RAM archives and in file archives whose
// ring overflows.
TEST(ArcCore, TextItemsAreNeverSplit)
{
    ClockScope clock(Stamp(2014, 7, 12, 1));
    RamCore rc({64, 256});
    ACore& c = rc.core;
    c.WriteBoolAlarm(3, 0, 0, 1, nullptr);
    const Bytes before0 = Raw(rc.A(0));
    // 14 + 2 x 25 = 64 bytes can never fit archive 0: refused before anything is written,
    // and archive 1 (a higher index) does not get it either.
    EXPECT_EQ(c.WriteStringAlarm(3, 0, 0, 2, std::u16string(25, u'x').c_str(), nullptr), XR_INVALID_PARAM);
    EXPECT_EQ(Raw(rc.A(0)), before0);
    // 6 bytes of date mark and 10 of the Bool alarm: only the first write is there.
    EXPECT_EQ(Raw(rc.A(1)).size(), 16u);
    // 62 bytes fit: the ring drops whole older entries for it.
    EXPECT_EQ(c.WriteStringAlarm(1, 0, 0, 3, std::u16string(24, u'y').c_str(), nullptr), XR_OK);
    const Bytes raw = Raw(rc.A(0));
    // The text takes 14 + 2 x 24 = 62 bytes. The total of 68 is more than the 64-byte ring can
    // hold, because the old mark was dropped with the Bool alarm and the reader puts a date mark
    // in front of the first item.
    ASSERT_EQ(raw.size(), 6u + 62u);
    AReadState rs;
    _ACI it;
    XLONG n = static_cast<XLONG>(raw.size());
    ASSERT_EQ(ReadFirstItemFromData(raw.data(), &n, &rs, &it), XR_OK);
    EXPECT_EQ(std::u16string(it.v.txt.pText), std::u16string(24, u'y'));
    AClearAlarmItem(&it);
}

TEST(ArcCore, SwapTakesOverEqualArchivesAndFreesTheRest)
{
    ClockScope clock(Stamp(2014, 7, 12, 1));
    // On the heap because it is deleted in the middle of the test, while the archive taken from it
    // must live on.
    ACore* pOld = new ACore();
    pOld->SetArcCount(2);
    pOld->AddArchive(u"KEEP", AARC_TYPE_RAM, 256, 4, 0, 0.0);
    pOld->AddArchive(u"RESIZED", AARC_TYPE_RAM, 256, 4, 0, 0.0);
    pOld->AllocateArchives();
    pOld->WriteBoolAlarm(3, 0, 0, 1, nullptr);
    AArcBase* pKept = pOld->GetArchive(0)->pArchive;
    const Bytes content = Raw(pKept);

    ACore fresh;
    fresh.SetArcCount(2);
    // The order is reversed and one buffer size changed: KEEP matches and moves from index 0 to 1,
    // while RESIZED has 512 bytes instead of 256 and counts as a different archive.
    fresh.AddArchive(u"RESIZED", AARC_TYPE_RAM, 512, 4, 0, 0.0);
    fresh.AddArchive(u"KEEP", AARC_TYPE_RAM, 256, 4, 0, 0.0);
    XExecutive* pAltBefore = g_pAltExec;
    XExecutive ex;
    ex.AddArcCore(pOld);
    // ACoreInit finds the old core through this global executive, so it must be set before the
    // call. The previous value is put back right after.
    g_pAltExec = &ex;
    EXPECT_EQ(fresh.ACoreInit(0), XR_OK);
    g_pAltExec = pAltBefore;
    // Detached before the delete, so that ex does not keep a pointer to a freed core.
    ex.AddArcCore(nullptr);
    // Deleting the old core before the checks proves that it no longer owns the kept archive;
    // otherwise pKept would dangle below.
    delete pOld;
    EXPECT_EQ(fresh.GetArchive(1)->pArchive, pKept);
    EXPECT_EQ(pKept->GetArcCore(), &fresh);
    EXPECT_EQ(pKept->GetIndex(), 1);  // its place in the new core
    EXPECT_EQ(Raw(pKept), content);
    ASSERT_NE(fresh.GetArchive(0)->pArchive, nullptr);
    EXPECT_EQ(Raw(fresh.GetArchive(0)->pArchive).size(), 0u);  // a new, empty archive
    // Writers reach the kept archive by its new mask bit.
    fresh.WriteBoolAlarm(0x0002, 0, 0, 9, nullptr);
    // Still the same day, so the alarm adds its 10 bytes and no date mark.
    EXPECT_EQ(Raw(pKept).size(), content.size() + 10u);
    EXPECT_EQ(fresh.ACoreExit(), XR_OK);
    fresh.FreeArchives();
}

TEST(LogArchive, LevelsByMaskAndLines)
{
    struct Row {
        XDWORD mask;
        XBYTE level;
    };
    const Row rows[] = {{0x20000, 50}, {0x30000, 60}, {0x4000000, 100}, {0x40, 40},
                        {0x800, 30},   {0x1000000, 20}, {0x2000000, 10}, {0x10, 60}};
    for (const Row& r : rows)
        EXPECT_EQ(ALogArc::LevelOfMask(r.mask), r.level) << std::hex << r.mask;

    ClockScope clock(Stamp(2014, 7, 12, 23, 59, 59));
    ALogArc log(0);
    ASSERT_NE(log.GetLogArc(), nullptr);
    EXPECT_EQ(log.WriteString(0x20000, u""), XR_OK);
    // Moves the clock to 00:00:01 of the next day, so the second line needs a new mark.
    g_tsNow += 2 * GTS_SECOND;
    EXPECT_EQ(log.WriteString(0x10, u"next day\n"), XR_OK);
    const XWORD d = static_cast<XWORD>(Stamp(2014, 7, 12) / GTS_DAY);
    Bytes want = Mark(d);
    const Bytes e = Text(static_cast<uint64_t>(Stamp(2014, 7, 12, 23, 59, 59) % GTS_DAY), 0x2C, 50, 1, u"");
    ASSERT_EQ(e.size(), 14u);  // an empty line is a 14-byte item
    want.insert(want.end(), e.begin(), e.end());
    const Bytes m = Mark(static_cast<XWORD>(d + 1));
    want.insert(want.end(), m.begin(), m.end());
    // The line feed is stored as part of the text, and the mask 0x10 becomes level 60.
    const Bytes l = Text(1 * GTS_SECOND, 0x2C, 60, 1, u"next day\n");
    want.insert(want.end(), l.begin(), l.end());
    EXPECT_EQ(Raw(log.GetLogArc()), want);
    // Index 3 gives an object without an archive, and writing to it must fail cleanly instead of
    // using a null pointer.
    ALogArc none(3);
    EXPECT_EQ(none.GetLogArc(), nullptr);
    EXPECT_EQ(none.WriteString(0x10, u"x"), XR_INVALID_PARAM);
}

TEST(LogArchive, DPrintFillsSystemLogUntilExit)
{
    ClockScope clock(Stamp(2014, 7, 12, 8));
    // The print flags are global to the process, so they are saved here and restored at the end
    // for the tests that follow.
    const XDWORD dwOld = GetPrintFlags();
    SetPrintFlags(0x333330);
    ASSERT_TRUE(InitALogArc());
    ASSERT_NE(g_pALogArc, nullptr);
    EXPECT_EQ(g_cfgALogArc.pArchive, g_pALogArc->GetLogArc());
    EXPECT_EQ(std::u16string(g_cfgALogArc.pszName), u"SystemLog");
    dPrint(0x20000, u"warned %i\n", 5);
    // The flag keeps this line out of the archive, so the read below must find a single item.
    dPrint(0x10000 | XPF_NO_LOG_ARCHIVE, u"%s", u"kept out\n");
    const Bytes raw = Raw(g_pALogArc->GetLogArc());
    AReadState rs;
    _ACI it;
    XLONG n = static_cast<XLONG>(raw.size());
    ASSERT_EQ(ReadFirstItemFromData(raw.data(), &n, &rs, &it), XR_OK);
    EXPECT_EQ(it.bKind, 0x2C);
    EXPECT_EQ(it.bLevel, 50);
    EXPECT_EQ(it.wID, 1);
    EXPECT_EQ(std::u16string(it.v.txt.pText), u"warned 5\n");
    AClearAlarmItem(&it);
    // The read calls use n both for the length of the data and for a result, so it has to be set
    // again before the next call.
    n = static_cast<XLONG>(raw.size());
    EXPECT_EQ(ReadNextItemFromData(raw.data(), &n, &rs, &it), XR_NO_MORE_ITEMS);
    EXPECT_TRUE(ExitALogArc());
    EXPECT_EQ(g_pALogArc, nullptr);
    // The exit sets this flag, so later prints no longer try to reach the archive that is gone.
    EXPECT_NE(GetPrintFlags() & XPF_NO_LOG_ARCHIVE, 0u);
    dPrint(0x20000, u"%s", u"after exit\n");  // goes nowhere, crashes nothing
    SetPrintFlags(dwOld);
}

namespace {

// The smallest trend block: the archiving-block base with the block contract filled in.
class TestTrend : public XArcBlock {
public:
    XSHORT FindClass(GRegistry*) override { return -1; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"TEST"; }
    // 0x40 is the class flag of trend blocks. GetCfg and ReadDataToStream are left out on purpose,
    // so that calls to them land in the base.
    XWORD GetClassFlags() override { return 0x40; }
    XSHORT OnParamChange() override { return 0; }
    XSHORT Init(XBYTE) override { return 0; }
    XSHORT Main() override { return 0; }
    XSHORT Exit() override { return 0; }
};

}  // namespace

TEST(ArcBlock, TrendOperationsAreNotImplementedInTheBase)
{
    TestTrend b;
    XArcBlock* p = &b;
    EXPECT_EQ(p->GetCfg(nullptr), XR_NOT_IMPLEMENTED);
    // Starts at a value other than 0, so the check below shows that the failing call really
    // cleared it.
    XLONG n = 7;
    EXPECT_EQ(p->ReadDataToStream(nullptr, nullptr, &n), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(n, 0);
}
