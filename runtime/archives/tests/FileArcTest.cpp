// File archive: day files across midnights read back by an independent Python decoder, flush
// periods, day and total limits, the start-up scan, ring overflow, a ring holding several days,
// readers over day files, the flushing thread, and a process killed while it flushes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "../../platform/tests/AwaitState.h"
#include "../../platform/tests/ChildGuard.h"
#include "ArcTestKit.h"
#include "archives/ACore.h"
#include "archives/AFileArc.h"
#include "executive/XCore.h"
#include "platform/XResult.h"
#include "streams/XBigEndian.h"

using namespace arctest;

namespace {

// One line of the decoder's output for an entry.
std::string Line(const Bytes& e)
{
    std::ostringstream o;
    if (e[0] & 0x80) {
        o << "M " << ((e[4] << 8) | e[5]);
        return o.str();
    }
    uint64_t tod = 0;
    for (int i = 0; i < 6; ++i)
        tod = (tod << 8) | e[static_cast<size_t>(i)];
    if ((e[6] & 0x1F) == 0) {
        o << "S " << tod << " " << int(e[6]) << " " << int(e[7]);
        return o.str();
    }
    o << "I " << tod << " " << int(e[6]) << " " << int(e[7]) << " " << ((e[8] << 8) | e[9]) << " "
      << Hex(e.data() + 10, e.size() - 10);
    return o.str();
}

std::string RunDecoder(const std::string& dir)
{
    std::string cmd = std::string("python3 ") + ORA_DECODER + " " + dir;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    return out;
}

std::string DayPath(int y, int m, int d, const std::string& name)
{
    char s[128];
    snprintf(s, sizeof(s), "%d/%d-%02d/%d-%02d-%02d_%s.ora", y, y, m, y, m, d, name.c_str());
    return s;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& b)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Whole entries of exactly n bytes (n at least 10): date marks and one Byte group.
Bytes Filler(size_t n)
{
    const size_t k = n > 210 ? (n - 210 + 5) / 6 : 0;
    Bytes b;
    for (size_t i = 0; i < k; ++i) {
        const Bytes m = Mark(5000);
        b.insert(b.end(), m.begin(), m.end());
    }
    const size_t c = n - 6 * k - 10;
    const Bytes g = Item(1, 18, static_cast<XBYTE>(c), 0, Bytes(c, 0x11));
    b.insert(b.end(), g.begin(), g.end());
    return b;
}

// A core of file archives under a fresh archive path.
struct FileCore {
    std::string dir = MakeTempDir();
    ACore core;
    struct Spec {
        std::u16string name;
        XLONG buf;
        XLONG slots;
        XLARGE limit;
        double period;
    };
    explicit FileCore(std::initializer_list<Spec> specs, bool bAllocate = true)
    {
        xstrcpy(g_sArcPath, XCORE_PATH_SIZE, U16(dir).c_str());
        core.SetArcCount(static_cast<XSHORT>(specs.size()));
        for (const Spec& s : specs)
            core.AddArchive(s.name.c_str(), AARC_TYPE_FILE, s.buf, s.slots, s.limit, s.period);
        if (bAllocate)
            Allocate();
    }
    void Allocate()
    {
        core.AllocateArchives();
        core.CalculateFileArchiveSizes();
    }
    ~FileCore()
    {
        core.ACoreExit();
        core.FreeArchives();
        g_sArcPath[0] = 0;
    }
    AFileArc* A(int i) { return static_cast<AFileArc*>(core.GetArchive(static_cast<XSHORT>(i))->pArchive); }
    XRESULT Flush(int i, XBYTE bFinal = 1)
    {
        core.WriteLock();
        const XRESULT r = A(i)->FlushArc(bFinal);
        core.WriteUnlock();
        return r;
    }
};

}  // namespace

TEST(FileArc, FlushPeriods)
{
    struct Row {
        double period;
        XLONG flushes;
    };
    const Row rows[] = {{0.3, 1}, {0.0, 1}, {-5.0, 1}, {60.0, 60}, {60.5, 61}, {1e12, 2147483647}};
    for (const Row& r : rows) {
        AFileArc a(nullptr, 0, 100, 3, 1000, r.period);
        EXPECT_EQ(a.GetFlushPeriod(), r.flushes) << r.period;
    }
    AFileArc days(nullptr, 0, 100, 30, 1 << 20, 1.0);
    EXPECT_EQ(days.GetTotalLimit(), 30LL << 20);  // 30 days of at most 1 MiB
    ClockScope clock(Stamp(2014, 7, 12, 10));
    FileCore fc({{u"P", 1024, 5, 100000, 3.0}});
    fc.core.WriteBoolAlarm(1, 1, 0, 1, nullptr);
    // The constructor prepared the next flush: the first request flushes.
    EXPECT_EQ(fc.Flush(0, 0), XR_OK);
    fc.core.WriteBoolAlarm(1, 1, 0, 2, nullptr);
    EXPECT_EQ(fc.Flush(0, 0), XR_FALSE);
    EXPECT_EQ(fc.Flush(0, 0), XR_FALSE);
    EXPECT_EQ(fc.Flush(0, 0), XR_OK);  // the third request
    fc.core.WriteBoolAlarm(1, 1, 0, 3, nullptr);
    EXPECT_EQ(fc.Flush(0, 0), XR_FALSE);
    fc.core.PrepareNextFlush(0x0001);
    EXPECT_EQ(fc.Flush(0, 0), XR_OK);
    EXPECT_EQ(fc.Flush(0, 0), XR_FALSE);  // nothing due
}

// Two midnights with an injected clock: one file per day and archive in its year and month
// directories, read back by the Python decoder exactly as written.
TEST(FileArc, DayFilesAcrossMidnightsReadBackByTheDecoder)
{
    ClockScope clock(Stamp(2014, 12, 31, 23, 59, 58));
    FileCore fc({{u"TREND1", 4096, 10, 1 << 20, 1.0}, {u"Alarms", 4096, 10, 1 << 20, 1.0}});
    std::map<std::string, std::vector<std::string>> want;  // path -> lines
    auto expect = [&](int i, const Bytes& e) {
        const int y = 0;
        (void)y;
        XWORD yy, mm, dd;
        SetDaysFromOrigin(static_cast<XLONG>(g_tsNow / GTS_DAY), &yy, &mm, &dd);
        want[DayPath(yy, mm, dd, i == 0 ? "TREND1" : "Alarms")].push_back(Line(e));
    };
    auto tod = [&] { return static_cast<uint64_t>(g_tsNow % GTS_DAY); };
    for (int step = 0; step < 6; ++step) {
        const bool bNewDay = step == 0 || step == 2 || step == 4;
        if (bNewDay) {
            expect(0, Mark(static_cast<XWORD>(g_tsNow / GTS_DAY)));
            expect(1, Mark(static_cast<XWORD>(g_tsNow / GTS_DAY)));
        }
        _AGC g;
        ASetGroupAttributes(&g, 24, 2, 77);
        const double v0 = step, v1 = -0.25;
        ASetGroupItemValue(&g, 0, &v0);
        ASetGroupItemValue(&g, 1, &v1);
        ASSERT_EQ(fc.core.WriteGroup(0x0001, &g, nullptr), XR_OK);
        expect(0, Item(tod(), 24, 2, 77, Bytes(g.aValues, g.aValues + 16)));
        const std::u16string s = u"alarm " + std::u16string(1, static_cast<char16_t>(u'0' + step));
        ASSERT_EQ(fc.core.WriteStringAlarm(0x0002, 3, 9, 5, s.c_str(), nullptr), XR_OK);
        expect(1, Text(tod(), 0x6C, 9, 5, s));
        ASSERT_EQ(fc.core.WriteSystemAlarm(1, 5, nullptr), XR_OK);
        expect(0, Item(tod(), 0x20, 5, 0));
        expect(1, Item(tod(), 0x20, 5, 0));
        ASSERT_EQ(fc.Flush(0), XR_OK);
        ASSERT_EQ(fc.Flush(1), XR_OK);
        g_tsNow += GTS_SECOND;  // steps 2 and 4 fall on a new day
        if (step == 1 || step == 3)
            g_tsNow += GTS_DAY - 2 * GTS_SECOND;
    }
    std::string expected;
    for (const auto& [path, lines] : want) {
        expected += "F " + path + "\n";
        for (const auto& l : lines)
            expected += l + "\n";
    }
    EXPECT_EQ(RunDecoder(fc.dir), expected);
    EXPECT_NE(want.find(DayPath(2015, 1, 2, "Alarms")), want.end());
    EXPECT_EQ(want.size(), 6u);

    // The same data through the archive's own readers, from the oldest day file on.
    AReadState rs;
    rs.ResetFilter();
    _ACI it;
    int nItems = 0;
    XRESULT r = fc.A(1)->ReadFirstItem(&rs, &it);
    while (r == XR_OK) {
        ++nItems;
        AClearAlarmItem(&it);
        r = fc.A(1)->ReadNextItem(&rs, &it);
    }
    EXPECT_EQ(r, XR_NO_MORE_ITEMS);
    EXPECT_EQ(nItems, 12);
    // From a time in the second day.
    AReadState c;
    const _GTS from = Stamp(2015, 1, 1, 12);
    c.SetTimeInterval(&from, nullptr);
    ASSERT_EQ(fc.A(1)->ReadFirstItem(&c, &it), XR_OK);
    EXPECT_EQ(c.GetRSDate(), static_cast<XWORD>(Stamp(2015, 1, 1) / GTS_DAY));
    AClearAlarmItem(&it);

    // The start-up scan finds the same days and sizes again.
    const uint64_t disk = fc.A(1)->GetDiskSize();
    fc.core.CalculateFileArchiveSizes();
    EXPECT_EQ(fc.A(1)->GetDiskSize(), disk);
    EXPECT_EQ(fc.A(1)->GetSeqReadFirstDate(), static_cast<XWORD>(Stamp(2014, 12, 31) / GTS_DAY));
    EXPECT_EQ(fc.A(1)->GetSeqReadLastDate(), static_cast<XWORD>(Stamp(2015, 1, 2) / GTS_DAY));
}

// A ring that holds two days when it is flushed puts each day into its own file.
TEST(FileArc, RingHoldingSeveralDaysFlushesEachDayToItsFile)
{
    ClockScope clock(Stamp(2014, 7, 12, 23, 0));
    FileCore fc({{u"R", 4096, 10, 1 << 20, 1.0}});
    fc.core.WriteWordAlarm(1, 0, 0, 1, 0x1111, nullptr);
    g_tsNow += 2 * GTS_HOUR;
    fc.core.WriteWordAlarm(1, 0, 0, 2, 0x2222, nullptr);
    EXPECT_EQ(fc.Flush(0), XR_OK);
    EXPECT_EQ(fc.Flush(0), XR_OK);
    EXPECT_EQ(fc.Flush(0), XR_FALSE);
    const Bytes d1 = ReadFile(fc.dir + "/" + DayPath(2014, 7, 12, "R"));
    const Bytes d2 = ReadFile(fc.dir + "/" + DayPath(2014, 7, 13, "R"));
    Bytes w1 = Mark(static_cast<XWORD>(Stamp(2014, 7, 12) / GTS_DAY));
    const Bytes i1 = Item(23 * GTS_HOUR, 5, 0, 1, {0x11, 0x11});
    w1.insert(w1.end(), i1.begin(), i1.end());
    Bytes w2 = Mark(static_cast<XWORD>(Stamp(2014, 7, 13) / GTS_DAY));
    const Bytes i2 = Item(GTS_HOUR, 5, 0, 2, {0x22, 0x22});
    w2.insert(w2.end(), i2.begin(), i2.end());
    EXPECT_EQ(d1, w1);
    EXPECT_EQ(d2, w2);
}

TEST(FileArc, DayLimit)
{
    struct Row {
        XLONG existing;
        XLONG fileAfter;
        XRESULT result;
    };
    // The segment is the mark and a Bool alarm (16 bytes); the limit is 1000.
    const Row rows[] = {{995, 995, XR_OK}, {990, 998, XR_OK}, {1000, 1000, XR_ARC_FILE_SIZE}, {100, 116, XR_OK}};
    for (const Row& r : rows) {
        ClockScope clock(Stamp(2014, 7, 12, 10));
        FileCore fc({{u"LIM", 1024, 5, 1000, 1.0}}, false);
        const std::string path = fc.dir + "/" + DayPath(2014, 7, 12, "LIM");
        ASSERT_EQ(system(("mkdir -p " + fc.dir + "/2014/2014-07").c_str()), 0);
        WriteFile(path, Filler(static_cast<size_t>(r.existing)));
        fc.Allocate();
        fc.core.WriteBoolAlarm(1, 1, 0, 1, nullptr);
        EXPECT_EQ(fc.Flush(0), r.result) << r.existing;
        const Bytes b = ReadFile(path);
        EXPECT_EQ(static_cast<XLONG>(b.size()), r.fileAfter) << r.existing;
        if (r.fileAfter == 998) {
            const Bytes tail(b.end() - 8, b.end());
            EXPECT_EQ(tail[6], 0x40);  // archive event
            EXPECT_EQ(tail[7], 6);     // file size limit exceeded
        }
        if (r.fileAfter >= 995) {
            // Later data of the full day is dropped with -608; the ring does not fill up.
            fc.core.WriteBoolAlarm(1, 1, 0, 2, nullptr);
            EXPECT_EQ(fc.Flush(0), XR_ARC_FILE_SIZE);
            EXPECT_EQ(fc.A(0)->GetUsedBuffSpace(), 0);
            // The next day opens a new file and judges the limit anew.
            g_tsNow += GTS_DAY;
            fc.core.WriteBoolAlarm(1, 1, 0, 3, nullptr);
            EXPECT_EQ(fc.Flush(0), XR_OK);
            EXPECT_EQ(ReadFile(fc.dir + "/" + DayPath(2014, 7, 13, "LIM")).size(), 16u);
        }
    }
}

TEST(FileArc, OldDaysAreDeletedToKeepTheTotal)
{
    ClockScope clock(Stamp(2014, 7, 12, 10));
    // 3 days of at most 100 bytes: 300 bytes in all.
    FileCore fc({{u"OLD", 1024, 3, 100, 1.0}}, false);
    ASSERT_EQ(system(("mkdir -p " + fc.dir + "/2014/2014-07").c_str()), 0);
    for (int d = 8; d <= 11; ++d)
        WriteFile(fc.dir + "/" + DayPath(2014, 7, d, "OLD"), Bytes(60, 0x80));
    fc.Allocate();
    EXPECT_EQ(fc.A(0)->GetTotalLimit(), 300);
    EXPECT_EQ(fc.A(0)->GetDiskSize(), 240u);
    fc.core.WriteBoolAlarm(1, 1, 0, 1, nullptr);
    EXPECT_EQ(fc.Flush(0), XR_OK);
    // 240 + 100 > 300: day 8 goes (180 + 100 fits).
    EXPECT_FALSE(OSFile(U16(fc.dir + "/" + DayPath(2014, 7, 8, "OLD")).c_str()).Exists());
    EXPECT_TRUE(OSFile(U16(fc.dir + "/" + DayPath(2014, 7, 9, "OLD")).c_str()).Exists());
    EXPECT_EQ(fc.A(0)->GetDiskSize(), 180u + 16u);
    EXPECT_EQ(fc.A(0)->GetSeqReadFirstDate(), static_cast<XWORD>(Stamp(2014, 7, 9) / GTS_DAY));
}

TEST(FileArc, StartUpScanRules)
{
    ClockScope clock(Stamp(2014, 7, 12, 10));
    FileCore fc({{u"ARC1", 1024, 30, 1 << 20, 1.0}}, false);
    const std::string d = fc.dir;
    ASSERT_EQ(system(("mkdir -p " + d + "/2014/2014-07 " + d + "/2014x/2014-07 " + d + "/2014/2014-13 " + d +
                      "/1999/1999-07")
                         .c_str()),
              0);
    WriteFile(d + "/2014/2014-07/2014-07-10_ARC1.ora", Bytes(10, 0x80));
    WriteFile(d + "/2014/2014-07/2014-07-12_arc1.ORA", Bytes(20, 0x80));  // case does not count
    WriteFile(d + "/2014/2014-07/2014-07-11_ARC1.txt", Bytes(40, 0x80));
    WriteFile(d + "/2014/2014-07/2014-07-11_ARC2.ora", Bytes(80, 0x80));
    WriteFile(d + "/2014x/2014-07/2014-07-09_ARC1.ora", Bytes(160, 0x80));
    WriteFile(d + "/2014/2014-13/2014-13-09_ARC1.ora", Bytes(320, 0x80));
    WriteFile(d + "/1999/1999-07/1999-07-09_ARC1.ora", Bytes(640, 0x80));
    fc.Allocate();
    EXPECT_EQ(fc.A(0)->GetDiskSize(), 30u);
    EXPECT_EQ(fc.A(0)->GetSeqReadFirstDate(), static_cast<XWORD>(Stamp(2014, 7, 10) / GTS_DAY));
    EXPECT_EQ(fc.A(0)->GetSeqReadLastDate(), static_cast<XWORD>(Stamp(2014, 7, 12) / GTS_DAY));
    EXPECT_EQ(fc.A(0)->GetSeqReadHeadPos(), 20);

    // A missing archive path is created.
    FileCore fresh({{u"X", 1024, 3, 100, 1.0}}, false);
    const std::string sub = fresh.dir + "/new";
    xstrcpy(g_sArcPath, XCORE_PATH_SIZE, U16(sub).c_str());
    fresh.Allocate();
    OSDirInfo info;
    EXPECT_TRUE(info.Open(U16(sub).c_str()));
}

// A full ring of a file archive is emptied whole; it then holds a date mark and the
// buffer-overflow event, and a reader of the ring's old data is told it was overtaken.
TEST(FileArc, RingOverflowEmptiesTheRing)
{
    ClockScope clock(Stamp(2014, 7, 12, 10));
    FileCore fc({{u"OV", 64, 5, 1 << 20, 1000.0}});
    AFileArc* a = fc.A(0);
    fc.core.WriteBoolAlarm(1, 1, 0, 1, nullptr);
    AReadState rs;
    rs.ResetFilter();
    a->ARamArc::UpdateSeqReadStruct(&rs, a->GetWriteFirstDate(), a->ARamArc::GetSeqReadTailPos());
    for (int i = 0; i < 5; ++i)
        fc.core.WriteLongAlarm(1, 0, 0, static_cast<XWORD>(10 + i), i, nullptr);
    EXPECT_TRUE(a->ARamArc::SeekUnderflowed(&rs));
    // Mark, overflow event, the item that asked for room, and the one after it.
    const XWORD day = static_cast<XWORD>(g_tsNow / GTS_DAY);
    const uint64_t t = 10 * GTS_HOUR;
    Bytes want = Mark(day);
    for (const Bytes& b : {Item(t, 0x40, 7, 0), Item(t, 4, 0, 13, {0, 0, 0, 3}), Item(t, 4, 0, 14, {0, 0, 0, 4})})
        want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(a->GetUsedBuffSpace(), static_cast<XLONG>(want.size()));
    EXPECT_EQ(fc.Flush(0), XR_OK);
    std::string expected = "F " + DayPath(2014, 7, 12, "OV") + "\n";
    for (size_t p = 0; p < want.size();) {
        const size_t n = (want[p] & 0x80) ? 6 : (want[p + 6] == 0x40 ? 8 : 14);
        expected += Line(Bytes(want.begin() + static_cast<long>(p), want.begin() + static_cast<long>(p + n))) + "\n";
        p += n;
    }
    EXPECT_EQ(RunDecoder(fc.dir), expected);
}

// The flushing thread: requests flush due archives; ACoreExit runs a last flush of every file
// archive whatever its counter and ends the thread within its time-out.
TEST(FileArc, FlushThreadAndFinalFlush)
{
    ClockScope clock(Stamp(2014, 7, 12, 10));
    FileCore fc({{u"T1", 4096, 5, 1 << 20, 3600.0}, {u"T2", 4096, 5, 1 << 20, 3600.0}}, false);
    ASSERT_EQ(fc.core.ACoreInit(0), XR_OK);
    ASSERT_TRUE(fc.core.TaskValid());
    for (int i = 0; i < 100; ++i)
        fc.core.WriteLongAlarm(3, 0, 0, static_cast<XWORD>(i), i, nullptr);
    fc.core.Flush();  // the first request after start flushes (prepared), the rest are not due
    ASSERT_EQ(fc.core.ACoreExit(), XR_OK);
    EXPECT_FALSE(fc.core.TaskValid());
    for (const char* name : {"T1", "T2"})
        EXPECT_EQ(ReadFile(fc.dir + "/" + DayPath(2014, 7, 12, name)).size(), 6u + 100u * 14u) << name;
}

// A file archive that reports each flush pass to the test and can hold the flushing thread
// inside a pass.
class GatedFileArc : public AFileArc {
public:
    using AFileArc::AFileArc;
    XRESULT FlushArc(XBYTE bFinal) override
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        m_aPasses.push_back(bFinal);
        m_Cond.notify_all();
        EXPECT_TRUE(orvtest::AwaitState(m_Cond, hold, [this] { return m_bOpen; })) << "the pass was never let go";
        return XR_FALSE;
    }
    // Waits until n passes have begun; false after a guard that only a lost request reaches.
    bool WaitPasses(size_t n)
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        return m_Cond.wait_for(hold, std::chrono::seconds(60), [&] { return m_aPasses.size() >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_bOpen = true;
        m_Cond.notify_all();
    }
    std::vector<XBYTE> Passes()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_aPasses;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    bool m_bOpen = false;
    std::vector<XBYTE> m_aPasses;  // the final flag of each pass
};

// A flush request that arrives while the thread is inside a pass is not lost: one more pass
// runs after it; the exit adds the final pass.
TEST(FileArc, FlushRequestWhileTheThreadIsBusyIsNotLost)
{
    ClockScope clock(Stamp(2014, 7, 12, 10));
    FileCore fc({{u"G1", 4096, 5, 1 << 20, 1.0}});
    _ACP* pRec = fc.core.GetArchive(0);
    delete pRec->pArchive;
    GatedFileArc* pGated = new GatedFileArc(&fc.core, 0, 4096, 5, 1 << 20, 1.0);
    pRec->pArchive = pGated;
    ASSERT_EQ(fc.core.ACoreInit(0), XR_OK);

    fc.core.Flush();
    ASSERT_TRUE(pGated->WaitPasses(1));  // the thread is held inside its first pass
    fc.core.Flush();                     // the request while it is busy
    pGated->Open();
    ASSERT_TRUE(pGated->WaitPasses(2));
    ASSERT_EQ(fc.core.ACoreExit(), XR_OK);
    EXPECT_EQ(pGated->Passes(), (std::vector<XBYTE>{0, 0, 1}));
}

// A process killed while it flushes leaves the earlier days' files whole and readable.
TEST(FileArc, KilledWhileFlushingLeavesEarlierDaysReadable)
{
    const std::string dir = MakeTempDir();
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    plat_test::ChildGuard child;  // never outlives the test
    const pid_t pid = child.Fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(pipefd[0]);
        ClockScope clock(Stamp(2014, 7, 10, 12));
        xstrcpy(g_sArcPath, XCORE_PATH_SIZE, U16(dir).c_str());
        ACore c;
        c.SetArcCount(1);
        c.AddArchive(u"K", AARC_TYPE_FILE, 1 << 16, 10, 1 << 30, 1.0);
        c.AllocateArchives();
        AArcBase* a = c.GetArchive(0)->pArchive;
        for (int day = 0; day < 2; ++day) {
            for (int i = 0; i < 200; ++i)
                c.WriteLongAlarm(1, 0, 0, static_cast<XWORD>(i), day * 1000 + i, nullptr);
            c.WriteLock();
            a->FlushArc(1);
            c.WriteUnlock();
            g_tsNow += GTS_DAY;
        }
        if (write(pipefd[1], "r", 1) != 1)
            _exit(2);
        for (XLONG i = 0;; ++i) {  // the third day: write and flush until killed
            c.WriteLongAlarm(1, 0, 0, static_cast<XWORD>(i), i, nullptr);
            c.WriteLock();
            a->FlushArc(1);
            c.WriteUnlock();
        }
    }
    close(pipefd[1]);
    char ch = 0;
    const ssize_t nRead = read(pipefd[0], &ch, 1);
    close(pipefd[0]);
    // Killed and reaped whatever came: the child writes until it is killed.
    const int nKill = child.Signal(SIGKILL);
    int status = 0;
    const pid_t nReaped = child.Wait(&status);
    ASSERT_EQ(nRead, 1);
    ASSERT_EQ(nKill, 0);
    ASSERT_EQ(nReaped, pid);
    const std::string out = RunDecoder(dir);
    for (int d = 10; d <= 11; ++d) {
        const Bytes b = ReadFile(dir + "/" + DayPath(2014, 7, d, "K"));
        EXPECT_EQ(b.size(), 6u + 200u * 14u) << d;
    }
    // Both earlier days decode completely.
    const size_t p11 = out.find("F " + DayPath(2014, 7, 11, "K"));
    const size_t p12 = out.find("F " + DayPath(2014, 7, 12, "K"));
    ASSERT_NE(p11, std::string::npos);
    const std::string firstDays = out.substr(0, p12 == std::string::npos ? out.size() : p12);
    EXPECT_EQ(firstDays.find("\nE "), std::string::npos);
    size_t nLines = 0;
    for (char c : firstDays)
        nLines += c == '\n';
    EXPECT_EQ(nLines, 2u * (1u + 1u + 200u));
}

// A day file that ends in part of an entry is cut back to its whole entries before the next
// flush appends to it, so the day stays readable to its end.
TEST(FileArc, TornEntryIsCutBeforeAppending)
{
    ClockScope clock(Stamp(2014, 7, 12, 10));
    FileCore fc({{u"TORN", 1024, 5, 1 << 20, 1.0}}, false);
    ASSERT_EQ(system(("mkdir -p " + fc.dir + "/2014/2014-07").c_str()), 0);
    const std::string path = fc.dir + "/" + DayPath(2014, 7, 12, "TORN");
    Bytes old = Mark(static_cast<XWORD>(g_tsNow / GTS_DAY));
    const Bytes whole = Item(5, 4, 0, 1, {0, 0, 0, 1});
    old.insert(old.end(), whole.begin(), whole.end());
    const size_t nWhole = old.size();
    old.insert(old.end(), whole.begin(), whole.begin() + 9);  // a torn second item
    WriteFile(path, old);
    fc.Allocate();
    fc.core.WriteLongAlarm(1, 0, 0, 2, 2, nullptr);
    ASSERT_EQ(fc.Flush(0), XR_OK);
    const Bytes b = ReadFile(path);
    ASSERT_EQ(b.size(), nWhole + 6 + 14);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(nWhole)), Bytes(old.begin(), old.begin() + static_cast<long>(nWhole)));
    EXPECT_EQ(RunDecoder(fc.dir).find("\nE "), std::string::npos);
    EXPECT_EQ(fc.A(0)->GetDiskSize(), nWhole + 20u);
}

// A time filter's upper bound is inclusive to the tick: an item stamped exactly at it is read,
// one a tick later ends the read. The same for the item reader and the raw reader, of a RAM
// archive and of a file archive's day file.
TEST(FileArc, TimeFilterEndsExactlyAtItsUpperBound)
{
    const _GTS day = Stamp(2015, 3, 1);
    const _GTS to = Stamp(2015, 3, 1, 10);
    ClockScope clock(to);
    const std::string dir = MakeTempDir();
    xstrcpy(g_sArcPath, XCORE_PATH_SIZE, U16(dir).c_str());
    ACore core;
    core.SetArcCount(2);
    core.AddArchive(u"R", AARC_TYPE_RAM, 4096, 10, 0, 1.0);
    core.AddArchive(u"F", AARC_TYPE_FILE, 4096, 10, 1 << 20, 1.0);
    core.AllocateArchives();
    struct Stamped {
        _GTS ts;
        XWORD id;
    };
    const Stamped items[] = {{to - GTS_HOUR, 1}, {to, 2}, {to + 1, 3}, {to + GTS_HOUR, 4}};
    for (const Stamped& s : items) {
        g_tsNow = s.ts;
        ASSERT_EQ(core.WriteWordAlarm(0x0003, 0, 0, s.id, static_cast<XWORD>(s.id * 0x1111), nullptr), XR_OK);
    }
    AFileArc* pFile = static_cast<AFileArc*>(core.GetArchive(1)->pArchive);
    core.WriteLock();
    ASSERT_EQ(pFile->FlushArc(1), XR_OK);
    core.WriteUnlock();
    Bytes want = Mark(static_cast<XWORD>(day / GTS_DAY));
    for (const Stamped& s : {items[0], items[1]}) {
        const XBYTE v = static_cast<XBYTE>(s.id * 0x11);
        const Bytes e = Item(static_cast<uint64_t>(s.ts - day), 5, 0, s.id, {v, v});
        want.insert(want.end(), e.begin(), e.end());
    }
    for (XSHORT i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "RAM archive" : "file archive");
        AArcBase* a = core.GetArchive(i)->pArchive;
        const _GTS from = day;
        AReadState rs;
        ASSERT_EQ(rs.SetTimeInterval(&from, &to), XR_OK);
        std::vector<XWORD> ids;
        _ACI it;
        XRESULT r = a->ReadFirstItem(&rs, &it);
        for (; r == XR_OK; r = a->ReadNextItem(&rs, &it))
            ids.push_back(it.wID);
        EXPECT_EQ(r, XR_NO_MORE_ITEMS);
        EXPECT_EQ(ids, (std::vector<XWORD>{1, 2}));

        AReadState raw;
        ASSERT_EQ(raw.SetTimeInterval(&from, &to), XR_OK);
        XBYTE buf[256];
        XLONG n = sizeof buf;
        EXPECT_EQ(a->ReadFirstData(&raw, buf, &n), XR_NO_MORE_ITEMS);
        EXPECT_EQ(Bytes(buf, buf + n), want);
    }
    core.ACoreExit();
    core.FreeArchives();
    g_sArcPath[0] = 0;
}

// A cursor keeps its day file open from read to read: what a flush appends to that day
// afterwards, and the next day's file, are still read, by the item and the raw reader.
TEST(FileArc, CursorReadsWhatIsFlushedAfterItReachedTheEnd)
{
    ClockScope clock(Stamp(2015, 6, 1, 23));
    FileCore fc({{u"K", 4096, 10, 1 << 20, 1.0}});
    AArcBase* a = fc.A(0);
    auto write = [&](XWORD id) {
        ASSERT_EQ(fc.core.WriteWordAlarm(1, 0, 0, id, id, nullptr), XR_OK);
        ASSERT_EQ(fc.Flush(0), XR_OK);
    };
    write(1);
    AReadState items, raw;
    items.ResetFilter();
    raw.ResetFilter();
    _ACI it;
    ASSERT_EQ(a->ReadFirstItem(&items, &it), XR_OK);
    EXPECT_EQ(it.wID, 1);
    EXPECT_EQ(a->ReadNextItem(&items, &it), XR_NO_MORE_ITEMS);
    XBYTE buf[256];
    XLONG n = sizeof buf;
    EXPECT_EQ(a->ReadFirstData(&raw, buf, &n), XR_NO_MORE_ITEMS);
    EXPECT_EQ(n, 6 + 12);  // the date mark and the item
    struct Step {
        _GTS advance;
        XWORD id;
    };
    const Step steps[] = {{GTS_SECOND, 2}, {GTS_SECOND, 3}, {GTS_HOUR, 4}, {GTS_SECOND, 5}};  // 4: the next day
    for (const Step& s : steps) {
        SCOPED_TRACE(s.id);
        g_tsNow += s.advance;
        write(s.id);
        ASSERT_EQ(a->ReadNextItem(&items, &it), XR_OK);
        EXPECT_EQ(it.wID, s.id);
        EXPECT_EQ(a->ReadNextItem(&items, &it), XR_NO_MORE_ITEMS);
        n = sizeof buf;
        const XRESULT r = a->ReadNextData(&raw, buf, &n);
        EXPECT_TRUE(r == XR_OK || r == XR_NO_MORE_ITEMS) << r;
        EXPECT_EQ(n, s.id == 4 ? 6 + 12 : 12);  // a new day starts with its date mark
        EXPECT_EQ(xbe::Get16(buf + n - 4), s.id);
    }
}
