// Archives: small items written per second into a RAM archive and into a file archive's ring
// (through the archive core's writer, lock included), the cost of one flush of 1000 items
// to a day file, with and without the fsync of the file, and the read-back of a day file
// through the item reader and the raw reader next to read(2) of the same file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "archives/ACore.h"
#include "archives/AFileArc.h"
#include "archives/ARamArc.h"
#include "executive/XCore.h"
#include "platform/XStrings.h"

namespace {

std::string TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string t = std::string(base != nullptr ? base : "/tmp") + "/orvbenchXXXXXX";
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    return mkdtemp(b.data()) != nullptr ? std::string(b.data()) : std::string();
}

void SetArcPath(const std::string& dir)
{
    std::u16string u(dir.size() + 1, 0);
    char2tchar(dir.c_str(), u.data(), static_cast<XLONG>(u.size()));
    xstrcpy(g_sArcPath, XCORE_PATH_SIZE, u.c_str());
}

// A Bool alarm (10 bytes) straight into a RAM ring that wraps all the time.
void BM_RamArcWriteBoolItem(benchmark::State& state)
{
    ARamArc a(nullptr, 0, 1 << 20, 30);
    XBYTE item[10] = {0, 0, 0, 0, 0, 1, 0x21, 1, 0, 7};
    for (auto _ : state)
        benchmark::DoNotOptimize(a.Write(item, 10, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamArcWriteBoolItem);

// The core's typed writer into one archive of each kind: lock, time stamp, date-mark check.
void BM_CoreWriteLongAlarm(benchmark::State& state)
{
    const std::string dir = TempDir();
    SetArcPath(dir);
    ACore c;
    c.SetArcCount(1);
    c.AddArchive(u"B", state.range(0) == 0 ? AARC_TYPE_RAM : AARC_TYPE_FILE, 1 << 20, 30, 1LL << 40, 1e9);
    c.AllocateArchives();
    XLONG v = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.WriteLongAlarm(1, 0, 0, 5, ++v, nullptr));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "RAM archive" : "file archive ring");
    c.FreeArchives();
}
BENCHMARK(BM_CoreWriteLongAlarm)->Arg(0)->Arg(1);

// One flush of 1000 Long alarms (14 kB) appended to a day file, fsync included (the CPU time
// excludes the wait for the disk).
void BM_FlushThousandItems(benchmark::State& state)
{
    const std::string dir = TempDir();
    SetArcPath(dir);
    ACore c;
    c.SetArcCount(1);
    c.AddArchive(u"F", AARC_TYPE_FILE, 1 << 20, 30, 1LL << 40, 1.0);
    c.AllocateArchives();
    AFileArc* a = static_cast<AFileArc*>(c.GetArchive(0)->pArchive);
    for (auto _ : state) {
        state.PauseTiming();
        for (XLONG i = 0; i < 1000; ++i)
            c.WriteLongAlarm(1, 0, 0, 5, i, nullptr);
        state.ResumeTiming();
        c.WriteLock();
        a->FlushArc(1);
        c.WriteUnlock();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    c.FreeArchives();
}
BENCHMARK(BM_FlushThousandItems)->Unit(benchmark::kMicrosecond);

// Reference for the flush: the same 14 000 bytes appended to a file with write(2) and fsync.
void BM_ReferenceAppendAndFsync(benchmark::State& state)
{
    const std::string dir = TempDir();
    std::u16string path(dir.size() + 8, 0);
    char2tchar((dir + "/ref.bin").c_str(), path.data(), static_cast<XLONG>(path.size()));
    OSFile f;
    f.Open(path.c_str(), OS_FILE_READWRITE, OS_OPEN_APPEND);
    std::vector<XBYTE> data(14000, 0x5A);
    for (auto _ : state) {
        f.Write(data.data(), static_cast<XLONG>(data.size()), nullptr);
        f.Flush();
    }
    f.Close();
}
BENCHMARK(BM_ReferenceAppendAndFsync)->Unit(benchmark::kMicrosecond);

// Reference for the ring: a 10-byte copy into a wrapping buffer with no lock and no bookkeeping.
void BM_ReferenceRingCopy(benchmark::State& state)
{
    std::vector<XBYTE> ring(1 << 20);
    XBYTE item[10] = {0, 0, 0, 0, 0, 1, 0x21, 1, 0, 7};
    size_t head = 0;
    for (auto _ : state) {
        memcpy(ring.data() + head, item, 10);
        head = head + 10 > ring.size() - 10 ? 0 : head + 10;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceRingCopy);

// A file archive whose one day file holds kReadItems Long alarms (14 bytes each, 1.4 MB after
// the date mark), all stamped at one fixed time of one day.
constexpr XLONG kReadItems = 100000;

void FixedClock(_GTS* pts) { *pts = 5500LL * GTS_DAY + 12 * GTS_HOUR; }

struct ReadBackArchive {
    ReadBackArchive()
    {
        dir = TempDir();
        SetArcPath(dir);
        pfnOld = ASetArcClock(&FixedClock);
        core.SetArcCount(1);
        core.AddArchive(u"RB", AARC_TYPE_FILE, 1 << 22, 30, 1LL << 40, 1e9);
        core.AllocateArchives();
        a = static_cast<AFileArc*>(core.GetArchive(0)->pArchive);
        for (XLONG i = 0; i < kReadItems; ++i)
            core.WriteLongAlarm(1, 0, 0, static_cast<XWORD>(i), i, nullptr);
        core.WriteLock();
        a->FlushArc(1);
        core.WriteUnlock();
        XCHAR sPath[AFILE_PATH_SIZE];
        a->AssembleDayFile(sPath, AFILE_PATH_SIZE, a->GetSeqReadLastDate());
        char sUtf8[4 * AFILE_PATH_SIZE];
        XUtf16ToUtf8(sPath, sUtf8, sizeof sUtf8);
        path = sUtf8;
    }
    ~ReadBackArchive()
    {
        core.FreeArchives();
        ASetArcClock(pfnOld);
    }
    std::string dir;
    std::string path;
    PFN_ARCCLOCK pfnOld = nullptr;
    ACore core;
    AFileArc* a = nullptr;
};

// Every item of the day file through ReadFirstItem / ReadNextItem (decoded, filters checked).
void BM_FileArcReadBackItems(benchmark::State& state)
{
    ReadBackArchive rb;
    XLONG lRead = 0;
    for (auto _ : state) {
        AReadState rs;
        rs.ResetFilter();
        _ACI it;
        lRead = 0;
        for (XRESULT r = rb.a->ReadFirstItem(&rs, &it); r == XR_OK; r = rb.a->ReadNextItem(&rs, &it))
            ++lRead;
        benchmark::DoNotOptimize(lRead);
    }
    if (lRead != kReadItems)
        state.SkipWithError("not every item was read back");
    state.SetItemsProcessed(state.iterations() * kReadItems);
}
BENCHMARK(BM_FileArcReadBackItems)->Unit(benchmark::kMillisecond);

// The same through ReadFirstData / ReadNextData into 64 KiB (the entries as stored, checked
// and filtered one by one: the protocol's archive read).
void BM_FileArcReadBackRaw(benchmark::State& state)
{
    ReadBackArchive rb;
    std::vector<XBYTE> buf(1 << 16);
    XLONG lBytes = 0;
    for (auto _ : state) {
        AReadState rs;
        rs.ResetFilter();
        XLONG n = static_cast<XLONG>(buf.size());
        XRESULT r = rb.a->ReadFirstData(&rs, buf.data(), &n);
        lBytes = n;
        while (r == XR_OK && n > 0) {
            n = static_cast<XLONG>(buf.size());
            r = rb.a->ReadNextData(&rs, buf.data(), &n);
            lBytes += n;
        }
        benchmark::DoNotOptimize(lBytes);
    }
    if (lBytes != 6 + 14 * kReadItems)
        state.SkipWithError("not every item was read back");
    state.SetItemsProcessed(state.iterations() * kReadItems);
}
BENCHMARK(BM_FileArcReadBackRaw)->Unit(benchmark::kMillisecond);

// Reference: the same day file read whole with read(2) in 4 KiB blocks (the reader's block),
// counted as the same number of items.
void BM_ReferenceReadDayFile(benchmark::State& state)
{
    ReadBackArchive rb;
    std::vector<char> buf(4096);
    size_t nTotal = 0;
    for (auto _ : state) {
        const int fd = open(rb.path.c_str(), O_RDONLY | O_CLOEXEC);
        nTotal = 0;
        for (ssize_t n; fd >= 0 && (n = read(fd, buf.data(), buf.size())) > 0;)
            nTotal += static_cast<size_t>(n);
        if (fd >= 0)
            close(fd);
        benchmark::DoNotOptimize(nTotal);
    }
    if (nTotal != 6 + 14 * static_cast<size_t>(kReadItems))
        state.SkipWithError("day file of another size");
    state.SetItemsProcessed(state.iterations() * kReadItems);
}
BENCHMARK(BM_ReferenceReadDayFile)->Unit(benchmark::kMillisecond);

}  // namespace
