// The configuration file exec.orv (frame, checks, round trip, outside input) and the core's
// start-up, shut-down and executives (swap, start, stop, notices).
#include <gtest/gtest.h>

#include <chrono>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"
#include "platform/XStrings.h"
#include "users/GAuth.h"

using namespace orvcfg;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- Helpers ----------------------------------------------------------------------------

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Yields a fresh directory below ORV_TEST_TMP, or below /tmp when that variable is unset or empty.
// An empty string reports failure of either mkdir or mkdtemp, and SetUp asserts against it.
std::string MakeTempDir()
{
    const char* base = getenv("ORV_TEST_TMP");
    std::string dir = base != nullptr && *base != 0 ? base : "/tmp";
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return "";
    // mkdtemp replaces the six X characters in place, so the template is copied into a writable
    // buffer that ends with a zero; a string's c_str() would not do.
    std::string tmpl = dir + "/cfgXXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : "";
}

// Counts the directory's entries whose name does not start with a dot. That drops "." and "..",
// and hidden files with them. A directory that cannot be opened counts as 0, the same as an empty
// one.
int CountEntries(const std::string& sDir)
{
    int n = 0;
    if (DIR* d = opendir(sDir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        closedir(d);
    }
    return n;
}

// Linux lists one entry per thread of the process in /proc/self/task, so the entry count is the
// thread count, the main thread included.
int ThreadCount() { return CountEntries("/proc/self/task"); }

// The thread count once it equals n: a joined thread may stay listed for a moment until the
// kernel has reaped it, so the count is polled (bounded) for that condition.
int ThreadCountOnce(int n)
{
    int nNow = ThreadCount();
    // The loop is bounded by a number of yields, not by time. When n is never reached, the last
    // count seen is returned, so the caller's comparison fails with the real number instead of
    // hanging.
    for (int i = 0; i < 200000 && nNow != n; ++i) {
        std::this_thread::yield();
        nNow = ThreadCount();
    }
    return nNow;
}

// Captured log lines (through the log archive's writer).
std::mutex g_LogLock;
// Text of all captured lines, run together in order of arrival. CaptureLog and LogCapture::Has
// take g_LogLock for it, because lines may be logged on one thread while a test searches on
// another.
std::u16string g_Log;
// Appends the line as it comes and adds no separator, so a test that searches for a whole line
// includes the line's own "\n". The first argument is not used.
void CaptureLog(XDWORD, const XCHAR* s)
{
    std::lock_guard<std::mutex> g(g_LogLock);
    g_Log += s;
}
// Scoped capture of the log: from construction to destruction the archive writer is CaptureLog.
// The writer and the buffer are global, so two captures must not overlap; the end of the inner one
// would remove the writer of the outer one.
struct LogCapture {
    // This initializer runs before the constructor's body, so it holds the flags from before the
    // change, which the destructor puts back.
    XDWORD dwOld = GetPrintFlags();
    LogCapture()
    {
        // Emptied before the writer is installed, so a line from an earlier test cannot satisfy
        // Has.
        g_Log.clear();
        SetPrintFlags(0x10 | 0x800);
        SetLogArchiveWriter(&CaptureLog);
    }
    ~LogCapture()
    {
        // The writer goes first and the flags second, the reverse of the constructor's order.
        SetLogArchiveWriter(nullptr);
        SetPrintFlags(dwOld);
    }
    // Searches for a substring anywhere in the captured text. A hit says that the text was logged
    // since the capture began, not how often or on its own line.
    bool Has(const std::u16string& s)
    {
        std::lock_guard<std::mutex> g(g_LogLock);
        return g_Log.find(s) != std::u16string::npos;
    }
};

// Notices of the client table.
std::vector<XSHORT> g_Notices;
// Keeps the notices in order of arrival. Tests compare the whole vector, so a missing, extra or
// swapped notice fails them; SetUp empties it, and some tests empty it again just before the call
// they look at.
void RecordNotice(XSHORT n) { g_Notices.push_back(n); }

// An independent big-endian encoder of the configuration's items.
struct Enc {
    Bytes b;
    // Appends a 16-bit word, high byte first. Only the low 16 bits of v are kept, so negative
    // values come out in two's complement: -200 becomes FF 38 and -1 becomes FF FF. Like the other
    // encoders it returns *this, so a frame can be written as one chain.
    Enc& S(int v)
    {
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        return *this;
    }
    Enc& L(uint32_t v)
    {
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Enc& LG(uint64_t v)
    {
        for (int i = 7; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Writes the bit pattern of the double as a 64-bit integer, high byte first. memcpy takes over
    // the bits without converting the value: 0.5 becomes 3F E0 followed by six zero bytes.
    Enc& D(double d)
    {
        uint64_t v = 0;
        memcpy(&v, &d, 8);
        return LG(v);
    }
    Enc& Id(const _XCLSID& id)
    {
        return Clsid(id.Data1, id.Data2, id.Data3,
                     {id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                      id.Data4[7]});
    }
    // A string is its length in 16-bit units as one word, then the units without a terminator.
    // "SYSTEM" therefore takes 2 + 6 * 2 = 14 bytes. The null string has no form here; tests write
    // it as S(-1).
    Enc& Str(const std::u16string& s)
    {
        S(static_cast<int>(s.size()));
        for (char16_t c : s)
            S(c);
        return *this;
    }
    // Writes 16 bytes: the first three fields as big-endian numbers, the last eight bytes
    // unchanged. The initializer list must hold eight values, or everything behind the identifier
    // shifts.
    Enc& Clsid(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4)
    {
        L(d1).S(d2).S(d3);
        b.insert(b.end(), d4.begin(), d4.end());
        return *this;
    }
    // Frame head up to and including the four counts.
    Enc& Head(int nMajor, int nMinor, int nMods, int nDrv, int nLev, int nTask)
    {
        // A class reference and a version text that differ from what the runtime writes itself.
        // Hand-built frames that start with them are still expected to load, so the reader must
        // not depend on either value.
        S(-200).Str(u"any text");
        S(nMajor).S(nMinor).S(3).S(1).S(2014).S(7).S(12).S(3);
        LG(0).LG(0).LG(1000000);
        return S(nMods).S(nDrv).S(nLev).S(nTask);
    }
};

// The text is 56 characters long with its closing \x1A. The version record behind it starts after
// the class reference (2 bytes), the length word (2) and the text (112), so kVersionRecord is 116.
// Any change to the text moves the offsets that the patching tests derive from it.
const char16_t kVersionText[] = u"Version 2.10.3 Revision 4382, Target 3, Date 2014-07-12\x1A";

// Offset of the version record in a configuration written by this runtime.
constexpr size_t kVersionRecord = 2 + 2 + 2 * (sizeof(kVersionText) / 2 - 1);

// ---- Fixture: the core is up without timer and servers ---------------------------------

class ConfigTest : public ::testing::Test {
protected:
    // Brings up the core without its timer, so that ticks come from XTimerStep, then loads the
    // demo module before any demo configuration is built or read. GoogleTest skips the test body
    // when one of the fatal checks here fails, but still calls TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(InitCore(0));
        ASSERT_GE(LoadDemoLib(), 0);
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        path = U16(dir + "/exec.orv");
        g_Notices.clear();
    }
    // Undoes the test from the outside in: the hook, the running executive, both executives, then
    // the core. The executives have to go before ExitCore, because their objects belong to classes
    // of the modules that ExitCore takes out of the registry.
    void TearDown() override
    {
        // Removed first, so that stopping and freeing the executives below no longer reaches a
        // test's hook.
        XSetConfigNoticeHook(nullptr);
        StopActExec();
        ReallocActExec(0);
        // With 0 as its second argument this frees the alternate without telling clients; with 1
        // they hear -411, as SwapWithoutAlternateStopsTheActiveOne shows.
        ReallocAltExec(0, 0);
        EXPECT_TRUE(ExitCore(0));
        // Checks in each fixture test that shut-down has unregistered the built-in modules and the
        // demo module alike. A module left over would make the start-up of the next test begin
        // from a filled registry.
        EXPECT_EQ(g_Registry.GetModuleCount(), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        (void)system(cmd.c_str());
    }

    // Saves a demo configuration of that shape to a file: its bytes.
    Bytes SaveDemo(const DemoShape& shape, const std::u16string& sPath)
    {
        // The executive lives only for the save, so callers keep the file and its bytes, not an
        // object. The checks are EXPECT and not ASSERT because GoogleTest's fatal checks can only
        // be used in functions that return void.
        XExecutive* ex = BuildDemoExec(shape);
        EXPECT_NE(ex, nullptr);
        XLONG n = 0;
        EXPECT_EQ(WriteConfigToFile(sPath.c_str(), XCFG_STREAM_SIZE, ex, &n), XR_OK);
        delete ex;
        Bytes b;
        EXPECT_TRUE(ReadBytes(Narrow(sPath), &b));
        // The count reported by the writer must equal the size of the file on disk, which ties the
        // byte count to what was really written.
        EXPECT_EQ(static_cast<size_t>(n), b.size());
        return b;
    }
    // Converts unit by unit, which is right for the plain ASCII paths used here and would mangle
    // other characters.
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
    // Takes any bytes through the real file path: writes them over the fixture's exec.orv and
    // reads that file into g_pAltExec. A test that still needs the earlier content must hold its
    // own copy. The target check is off unless bCheck is passed.
    XSHORT ReadBytesAsConfig(const Bytes& b, XBYTE bCheck = 0)
    {
        EXPECT_TRUE(WriteBytes(Narrow(path), b));
        return ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, bCheck, nullptr);
    }

    std::string dir;
    std::u16string path;
};

// Runs the active executive with the manual clock until pDone says so (at most 10000 ticks);
// waits for every dispatched run to finish after each tick. A dispatch that never finishes
// (a task left marked running) gives up after 10 s rather than hanging the test.
template <class F>
bool RunUntil(F pDone)
{
    // Taken once, so there must be an active executive on entry and pDone must not swap or free
    // it.
    XExecutive* ex = g_pActExec;
    // One deadline for the whole call, not one for each tick. It is looked at only while waiting
    // for dispatched runs, and passing it makes the call return false.
    const auto stuck = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int tick = 0; tick < 10000; ++tick) {
        if (pDone())
            return true;
        XTimerStep();
        for (;;) {
            if (std::chrono::steady_clock::now() > stuck)
                return false;
            // A configuration may have no quick task, so the pointer is tested first. The loops
            // below add the level tasks and the drivers; while one of them still has XRTF_RUNNING
            // set, the next tick would meet an unfinished run and pDone could read half-updated
            // outputs.
            bool bBusy = ex->GetQuickTask() != nullptr && (ex->GetQuickTask()->GetRTFlags() & XRTF_RUNNING);
            for (XSHORT t = 0; t < ex->GetTaskCount(); ++t)
                bBusy = bBusy || (ex->GetTask(t)->GetRTFlags() & XRTF_RUNNING);
            for (XSHORT d = 0; d < ex->GetIODriverCount(); ++d)
                bBusy = bBusy || (ex->GetIODriver(d)->pDriver->GetRTFlags() & XRTF_RUNNING);
            if (!bBusy)
                break;
            std::this_thread::yield();
        }
    }
    // The last of the 10000 ticks may have met the condition after the check at the top of its
    // round, so it is asked once more.
    return pDone();
}

// Runs of a GAIN block (its state n) and its output.
XLONG Runs(XBlock* b) { return XAVGetLong(b->GetStatAddr(0)); }
double Out(XBlock* b) { return GetDoubleFromAnyVar(b->GetOutAddr(0)); }

// ---- The frame ---------------------------------------------------------------------------

TEST_F(ConfigTest, FrameHeadMatchesAnIndependentEncoding)
{
    // Compares the start of a saved demo with bytes from Enc, not with the runtime's own writer. A
    // mistake made alike in writer and reader would pass a round trip, but not this.
    const Bytes b = SaveDemo(DemoShape(), path);
    Enc e;
    // The executive's class reference: the used index its class record holds, 0.
    e.S(0).Str(kVersionText).S(2).S(10).S(3).S(4382).S(2014).S(7).S(12).S(3);
    e.LG(0x0123456789ABCDEFULL).LG(0).LG(1000000);
    e.S(1).S(1).S(1).S(2);                       // modules, drivers, levels, tasks
    e.S(2).Str(u"SYSTEM").Str(u"PSEUDO");        // built-in modules
    e.Str(u"DemoLib");                            // external module
    // Fatal, because the comparison below would otherwise step past the end of a file that is too
    // short.
    ASSERT_GE(b.size(), e.b.size());
    EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(e.b.size())), e.b);
    // The used-class table follows, in class-identifier order: the nested sequence's class first.
    Enc t;
    // The expected prefix is 210 bytes long and the word behind it is the number of classes. The
    // first class identifier therefore occupies bytes 212 to 227, which is where the + 2 and + 18
    // below come from.
    t.Clsid(0x34E2C3A0, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27});
    EXPECT_EQ(Bytes(b.begin() + static_cast<std::ptrdiff_t>(e.b.size()) + 2,
                    b.begin() + static_cast<std::ptrdiff_t>(e.b.size()) + 18),
              t.b);
}

TEST_F(ConfigTest, SavedConfigurationLoadsAndSavesAgainByteForByte)
{
    // lRing is the size of the stream buffer used for both reading and writing. Sizes far below
    // the file's make values straddle the buffer's end, and the result must not depend on that.
    struct Case {
        const char* name;
        DemoShape shape;
        XLONG lRing;
    };
    DemoShape big;
    big.nBoundTasks = 4;
    big.nLevels = 2;
    big.nGainsPerTask = 120;  // larger than the stream
    DemoShape bare;
    bare.bDriver = false;
    bare.bQuickTask = false;
    bare.bUnboundTask = false;
    bare.bNested = false;
    const Case cases[] = {
        {"demo, 10240-byte stream", DemoShape(), XCFG_STREAM_SIZE},
        {"demo, 64-byte stream", DemoShape(), 64},
        {"demo, 17-byte stream (holds one class identifier)", DemoShape(), 17},
        {"larger than the stream", big, XCFG_STREAM_SIZE},
        {"larger, 300-byte stream", big, 300},
        {"no driver, no quick task", bare, XCFG_STREAM_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes first = SaveDemo(c.shape, path);
        XLONG n = 0;
        ASSERT_EQ(ReadConfigFromFile(path.c_str(), c.lRing, &g_pAltExec, 1, &n), XR_OK);
        ASSERT_NE(g_pAltExec, nullptr);
        EXPECT_EQ(static_cast<size_t>(n), first.size());
        // Makes sure that the two large cases really exceed the default stream; if the demo blocks
        // became smaller, those cases would otherwise stop testing what their names say.
        if (c.shape.nGainsPerTask > 100) {
            EXPECT_GT(first.size(), static_cast<size_t>(XCFG_STREAM_SIZE));
        }
        const std::u16string again = U16(dir + "/again.orv");
        ASSERT_EQ(WriteConfigToFile(again.c_str(), c.lRing, g_pAltExec, &n), XR_OK);
        Bytes second;
        ASSERT_TRUE(ReadBytes(Narrow(again), &second));
        // Equal bytes after load and save show that the reader dropped nothing that the writer
        // puts out, and that the order of the class table and of the objects is stable.
        EXPECT_EQ(second, first);
        EXPECT_EQ(g_pAltExec->GetCompilationTStamp(), 0x0123456789ABCDEFLL);
        // Frees the alternate, so that the non-null check of the next case cannot be met by this
        // one's executive.
        ReallocAltExec(0, 0);
    }
}

// ---- Running -----------------------------------------------------------------------------

TEST_F(ConfigTest, LoadedConfigurationRunsAfterSwap)
{
    // The path a configuration takes to run: save, read into g_pAltExec, swap. No executive was
    // active before, so the swap leaves the alternate empty and starts the loaded one, status 1.
    SaveDemo(DemoShape(), path);
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* ex = g_pActExec;
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(g_pAltExec, nullptr);
    EXPECT_EQ(ex->GetStatus(), 1);

    XTask* t0 = ex->GetTask(0);
    XTask* unbound = ex->GetTask(1);
    // Blocks are numbered from 0 in the order given at the end of the line, so 3 is G2, the last
    // gain in the chain. The tests below use the same index.
    XBlock* gLast = t0->GetBlkAddr(3);  // IN, G0, G1, G2, Nested
    XBlock* gQuick = ex->GetQuickTask()->GetBlkAddr(0);
    XBlock* gDrv = ex->GetIOTask(0, 0)->GetBlkAddr(1);  // IN, G0, OUT
    XBlock* gUnbound = unbound->GetBlkAddr(1);
    // Waits for three runs of each of the three tasks, because they have their own threads and
    // periods; a fixed number of ticks would tie the test to those periods.
    ASSERT_TRUE(RunUntil([&] { return Runs(gLast) >= 3 && Runs(gQuick) >= 3 && Runs(gDrv) >= 3; }));
    // Channel 2 reads 2; three gains of 2 make 16. The driver task: channel 0 reads 0.
    EXPECT_DOUBLE_EQ(Out(gLast), 16.0);
    EXPECT_DOUBLE_EQ(Out(gQuick), 2.0);
    EXPECT_DOUBLE_EQ(Out(gDrv), 0.0);
    // The task that no level lists is never dispatched and has no period.
    EXPECT_EQ(Runs(gUnbound), 0);
    EXPECT_EQ(unbound->GetPeriod(), -1.0);
    EXPECT_EQ(t0->GetLevel(), ex->GetLevel(0));

    // Stop and start: once each, then -1.
    EXPECT_EQ(StopActExec(), XR_OK);
    EXPECT_EQ(StopActExec(), XR_FALSE);
    EXPECT_EQ(ex->GetStatus(), 0);
    EXPECT_EQ(StartActExec(), XR_OK);
    EXPECT_EQ(StartActExec(), XR_FALSE);
    EXPECT_EQ(ex->GetStatus(), 1);
}

TEST_F(ConfigTest, TwoSwapsBringTheFirstConfigurationBackRunning)
{
    // Installed before the first swap, so the list checked at the end covers all three swaps: each
    // brings -116 before and -410 after the exchange.
    XSetConfigNoticeHook(&RecordNotice);
    SaveDemo(DemoShape(), path);
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* first = g_pActExec;

    // A second configuration that can be told from the first by its result: the input 2 through
    // three gains of 3 gives 2 * 27 = 54, where the first gives 2 * 8 = 16.
    DemoShape other;
    other.dGain = 3.0;
    other.bNested = false;
    const std::u16string path2 = U16(dir + "/other.orv");
    SaveDemo(other, path2);
    ASSERT_EQ(ReadConfigFromFile(path2.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* second = g_pActExec;
    // The executive that was active is not freed by a swap; it becomes the alternate, stopped.
    // That is what lets the third swap bring back the same object instead of loading it again.
    EXPECT_EQ(g_pAltExec, first);
    EXPECT_EQ(first->GetStatus(), 0);
    ASSERT_TRUE(RunUntil([&] { return Runs(second->GetTask(0)->GetBlkAddr(3)) >= 2; }));
    EXPECT_DOUBLE_EQ(Out(second->GetTask(0)->GetBlkAddr(3)), 54.0);  // 2 * 3^3

    ASSERT_EQ(SwapExecs(), XR_OK);
    EXPECT_EQ(g_pActExec, first);
    EXPECT_EQ(g_pAltExec, second);
    EXPECT_EQ(first->GetStatus(), 1);
    EXPECT_EQ(second->GetStatus(), 0);
    XBlock* g = first->GetTask(0)->GetBlkAddr(3);
    // The run count is taken after the swap and compared relative to that, so runs from the first
    // time this executive was active cannot satisfy the condition.
    const XLONG nBefore = Runs(g);
    ASSERT_TRUE(RunUntil([&] { return Runs(g) >= nBefore + 2; }));
    EXPECT_DOUBLE_EQ(Out(g), 16.0);
    EXPECT_EQ(g_Notices, (std::vector<XSHORT>{-116, -410, -116, -410, -116, -410}));
}

// A stop that catches a dispatch before its thread ran it (the timer already stopped when the
// level and quick-task threads wake) leaves nothing behind: both configurations run again
// after two swaps.
TEST_F(ConfigTest, SwapsAfterInterruptedDispatchesLeaveBothConfigurationsRunning)
{
    SaveDemo(DemoShape(), path);
    DemoShape other;
    other.dGain = 3.0;
    const std::u16string path2 = U16(dir + "/other.orv");
    SaveDemo(other, path2);
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* first = g_pActExec;
    ASSERT_EQ(ReadConfigFromFile(path2.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    XExecutive* second = g_pAltExec;

    // Dispatch once with the timer stopped, then swap: the threads end without running it.
    auto interruptAndSwap = [](XExecutive* ex) {
        // XTimerStep dispatches although the timer is stopped, which sets XRTF_RUNNING without a
        // thread taking up the run. The two checks confirm this state before SwapExecs ends the
        // threads; without them the test could pass having interrupted nothing.
        StopXTimer();
        XTimerStep();
        EXPECT_NE(ex->GetQuickTask()->GetRTFlags() & XRTF_RUNNING, 0);
        EXPECT_NE(ex->GetTask(0)->GetRTFlags() & XRTF_RUNNING, 0);
        return SwapExecs();
    };
    ASSERT_EQ(interruptAndSwap(first), XR_OK);
    ASSERT_EQ(g_pActExec, second);
    ASSERT_EQ(interruptAndSwap(second), XR_OK);
    ASSERT_EQ(g_pActExec, first);
    // After the two swaps above the first executive is active again, so its round needs no swap;
    // the second round swaps once to reach the other one.
    for (XExecutive* ex : {first, second}) {
        if (ex != g_pActExec) {
            ASSERT_EQ(SwapExecs(), XR_OK);
        }
        SCOPED_TRACE(ex == first ? "first" : "second");
        XBlock* gLevel = ex->GetTask(0)->GetBlkAddr(3);
        XBlock* gQuick = ex->GetQuickTask()->GetBlkAddr(0);
        const XLONG nLevel = Runs(gLevel), nQuick = Runs(gQuick);
        // A running flag left over from the interrupted dispatch would never clear, and RunUntil
        // would give up with false after its 10 s. The message then prints the flags of each task
        // and of the driver, which shows where it got stuck.
        EXPECT_TRUE(RunUntil([&] { return Runs(gLevel) >= nLevel + 3 && Runs(gQuick) >= nQuick + 3; }))
            << "level runs " << Runs(gLevel) - nLevel << ", quick runs " << Runs(gQuick) - nQuick << ", flags: quick "
            << ex->GetQuickTask()->GetRTFlags() << ", task 0 " << ex->GetTask(0)->GetRTFlags() << ", task 1 "
            << ex->GetTask(1)->GetRTFlags() << ", driver " << ex->GetIODriver(0)->pDriver->GetRTFlags()
            << ", level cursor " << ex->GetLevel(0)->GetCursor();
        EXPECT_EQ(ex->GetQuickTask()->GetCollisionsCount(), 0);
    }
}

// A client's swap decides on the alternate where it exchanges: an alternate that is missing, or
// that goes between the notice -116 and the exchange (OrvCore's start-up read fails meanwhile),
// leaves the active executive running.
TEST_F(ConfigTest, ClientSwapWithoutAlternateKeepsTheActiveOne)
{
    SaveDemo(DemoShape(), path);
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* ex = g_pActExec;
    struct Case {
        const char* name;
        bool goesDuringNotice;
        std::vector<XSHORT> notices;
    } const cases[] = {
        {"missing", false, {}},
        {"gone after -116", true, {-116, -410}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.goesDuringNotice) {
            ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
            // Frees the alternate from within the notice itself, after SwapToAltExec has announced
            // the change and before it exchanges. The swap must therefore look at g_pAltExec again
            // after the notice and not rely on what it saw before.
            XSetConfigNoticeHook([](XSHORT n) {
                RecordNotice(n);
                if (n == XR_CONFIG_CHANGING) ReallocAltExec(0, 0);
            });
        } else {
            XSetConfigNoticeHook(&RecordNotice);
        }
        // Emptied after the read and right before the swap, so the list holds the notices of this
        // one call. With no alternate from the beginning clients hear nothing; once -116 has gone
        // out, -410 must follow even though the swap fails.
        g_Notices.clear();
        EXPECT_EQ(SwapToAltExec(), XR_INVALID_CONTEXT);
        XSetConfigNoticeHook(nullptr);
        EXPECT_EQ(g_pActExec, ex);
        EXPECT_EQ(g_pAltExec, nullptr);
        EXPECT_EQ(ex->GetStatus(), 1);
        EXPECT_EQ(g_Notices, c.notices);
    }
}

TEST_F(ConfigTest, SwapWithoutAlternateStopsTheActiveOne)
{
    XSetConfigNoticeHook(&RecordNotice);
    SaveDemo(DemoShape(), path);
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    ASSERT_EQ(SwapExecs(), XR_OK);
    XExecutive* ex = g_pActExec;
    g_Notices.clear();
    // Unlike SwapToAltExec, SwapExecs goes through with a missing alternate: the active executive
    // is stopped and moved to the alternate's place, nothing is active afterwards, and XR_FALSE
    // tells this apart from a full swap.
    EXPECT_EQ(SwapExecs(), XR_FALSE);
    EXPECT_EQ(g_pActExec, nullptr);
    EXPECT_EQ(g_pAltExec, ex);
    EXPECT_EQ(ex->GetStatus(), 0);
    EXPECT_EQ(g_Notices, (std::vector<XSHORT>{-116, -410}));
    // With no active executive, start and stop both have nothing to do and answer XR_FALSE rather
    // than an error.
    EXPECT_EQ(StartActExec(), XR_FALSE);
    EXPECT_EQ(StopActExec(), XR_FALSE);
    // The host's shut-down: clients hear -411, the alternate goes.
    g_Notices.clear();
    EXPECT_FALSE(ReallocAltExec(0, 1));
    EXPECT_EQ(g_pAltExec, nullptr);
    EXPECT_EQ(g_Notices, (std::vector<XSHORT>{-411}));
    // The argument 1 asks for a new active executive, which replaces the missing one; TearDown
    // passes 0 to be left with none.
    EXPECT_TRUE(ReallocActExec(1));
    EXPECT_NE(g_pActExec, nullptr);
}

// ---- Checks of the reader ----------------------------------------------------------------

TEST_F(ConfigTest, VersionMustMatchInMajorAndMinor)
{
    const Bytes good = SaveDemo(DemoShape(), path);
    struct Case {
        int major, minor, release, build, year;
        XSHORT expected;
    };
    const Case cases[] = {
        {2, 9, 3, 4382, 2014, XR_INVALID_VERSION},
        {3, 10, 3, 4382, 2014, XR_INVALID_VERSION},
        {2, 11, 3, 4382, 2014, XR_INVALID_VERSION},
        {2, 10, 7, -12, 2020, XR_OK},  // release, build and date may differ
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        Bytes b = good;
        const int v[] = {c.major, c.minor, c.release, c.build, c.year};
        // Overwrites the first five words of the version record, high byte first: major at bytes
        // 116 and 117, minor at 118 and 119, and so on up to the year. The text in front still
        // says 2.10.3, and the last case loads nevertheless, so the words decide and not the text.
        for (int i = 0; i < 5; ++i) {
            b[kVersionRecord + 2 * i] = static_cast<uint8_t>((v[i] >> 8) & 0xFF);
            b[kVersionRecord + 2 * i + 1] = static_cast<uint8_t>(v[i] & 0xFF);
        }
        EXPECT_EQ(ReadBytesAsConfig(b), c.expected);
        // A refused file must leave no alternate behind, an accepted one must leave one; the two
        // outcomes are checked together with the code.
        EXPECT_EQ(g_pAltExec != nullptr, c.expected == XR_OK);
        ReallocAltExec(0, 0);
    }
}

// The base tick must lie within 10 us .. 10 s: below, the timer cannot serve it; far above,
// its deadlines overflow. A refused file names the value in the log; the writer refuses the
// same values, so the file with one is made by patching a saved one.
TEST_F(ConfigTest, BaseTickOutsideItsRangeIsRefused)
{
    // Both ends of the range are accepted, and the values one below 10000 and one above
    // 10000000000 are refused. Zero, negative values and the extremes of the 64-bit type are there
    // for comparisons or arithmetic that would overflow or lose the sign.
    struct Row {
        XLARGE llBaseTick;
        XSHORT nExpected;
    } rows[] = {
        {10000, XR_OK},        {10000000000LL, XR_OK}, {9999, XR_FILE_READ},         {0, XR_FILE_READ},
        {-1, XR_FILE_READ},    {10000000001LL, XR_FILE_READ}, {INT64_MAX, XR_FILE_READ}, {INT64_MIN, XR_FILE_READ},
    };
    // The base tick follows the version record (8 words) and the two time stamps.
    constexpr size_t kBaseTick = kVersionRecord + 16 + 8 + 8;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.llBaseTick);
        DemoShape shape;
        shape.llBaseTick = r.llBaseTick;
        XExecutive* ex = BuildDemoExec(shape);
        ASSERT_NE(ex, nullptr);
        XLONG nSave = 0;
        // SaveToBytes answers with no bytes when the writer refuses, so an empty result is its
        // verdict on the same value that the reader gets below.
        const bool bSaved = !SaveToBytes(ex, &nSave).empty();
        delete ex;
        EXPECT_EQ(bSaved, r.nExpected == XR_OK) << nSave;
        Bytes b = SaveDemo(DemoShape(), path);
        // kBaseTick is 116 + 16 + 8 + 8 = 148, and the eight bytes patched next must lie inside
        // the file.
        ASSERT_GT(b.size(), kBaseTick + 8);
        for (int i = 0; i < 8; ++i)
            b[kBaseTick + static_cast<size_t>(i)] =
                static_cast<uint8_t>(static_cast<uint64_t>(r.llBaseTick) >> (56 - 8 * i));
        // Opened after the writer has had its turn, so the line looked for below can only come
        // from reading this row's file.
        LogCapture log;
        EXPECT_EQ(ReadBytesAsConfig(b), r.nExpected);
        if (r.nExpected == XR_OK) {
            ASSERT_NE(g_pAltExec, nullptr);
            EXPECT_EQ(g_pAltExec->GetTickNanoSecSize(), r.llBaseTick);
        } else {
            // The alternate loaded by an accepted row is not freed here. The first refused row,
            // 9999, therefore also shows that a failed read removes an alternate that was there
            // before.
            EXPECT_EQ(g_pAltExec, nullptr);
            const std::string sLine = "Executive: base tick " + std::to_string(r.llBaseTick) +
                                      " ns is outside 10000..10000000000 ns; configuration refused\n";
            EXPECT_TRUE(log.Has(std::u16string(sLine.begin(), sLine.end())));
        }
    }
}

TEST_F(ConfigTest, TargetCheckIsTheCallersChoice)
{
    // Device code 5 is not the one this runtime expects. With the check on, the reader reports
    // XR_INVALID_TARGET but still hands over the loaded executive, so the caller can inspect or
    // drop it; with the check off the same file is simply accepted.
    XExecutive* ex = BuildDemoExec();
    ex->SetDeviceCode(5);
    ASSERT_EQ(WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, ex, nullptr), XR_OK);
    delete ex;
    EXPECT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 1, nullptr), XR_INVALID_TARGET);
    ASSERT_NE(g_pAltExec, nullptr);  // kept for the caller
    EXPECT_EQ(g_pAltExec->GetDeviceCode(), 5);
    EXPECT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
}

TEST_F(ConfigTest, UnknownClassIsReportedWithItsIdentifier)
{
    Bytes b = SaveDemo(DemoShape(), path);
    // The first used-class entry (the driver's class) becomes a class nobody registered.
    Enc e;
    // This frame serves only for its length, so the numbers are zero. What counts is that the
    // items and strings have the sizes of the saved file: 210 bytes, plus 2 for the class count,
    // puts the first class identifier at byte 212.
    e.S(0).Str(kVersionText).S(0).S(0).S(0).S(0).S(0).S(0).S(0).S(0).LG(0).LG(0).LG(0).S(0).S(0).S(0).S(0);
    e.S(2).Str(u"SYSTEM").Str(u"PSEUDO").Str(u"DemoLib");
    const size_t at = e.b.size() + 2;
    Enc id;
    id.Clsid(0x34E2C727, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27});
    std::copy(id.b.begin(), id.b.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    {
        LogCapture log;
        XExecutive* pExec = nullptr;
        EXPECT_EQ(LoadFromBytes(b, &pExec), XR_UNKNOWN_CLASS);
        EXPECT_EQ(pExec, nullptr);
        EXPECT_TRUE(log.Has(u"Executive: object '34e2c727-9d41-4e6b-a7c2-5b13e8f06d27' not available\n"));
    }
    // Through the file function the specific code is lost: the caller sees XR_FILE_READ, and the
    // log line checked above is what names the class.
    EXPECT_EQ(ReadBytesAsConfig(b), XR_FILE_READ);
    EXPECT_EQ(g_pAltExec, nullptr);
}

TEST_F(ConfigTest, HandBuiltFramesAndTheirCodes)
{
    // Head, built-ins, external modules, used-class table (none), then the rest by case.
    auto frame = [](int nMods, int nDrv, int nLev, int nTask, std::initializer_list<std::u16string> mods) {
        Enc e;
        e.Head(2, 10, nMods, nDrv, nLev, nTask).S(1).Str(u"SYSTEM");
        for (const auto& m : mods)
            e.Str(m);
        return e;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        XLONG expected;
    };
    // An expected value of 0 stands for success; the loop below then compares the result with the
    // number of bytes. The rest of a minimal frame is the number of classes, the levels and tasks
    // announced in the head, the quick task, the archive core and the number of archive
    // identifiers, where -1 stands for an absent object.
    std::vector<Case> cases;
    cases.push_back({"level -1 skipped", frame(0, 0, 1, 0, {}).S(0).S(-1).S(-1).S(-1).S(0).b, 0});
    cases.push_back({"task -1", frame(0, 0, 0, 1, {}).S(0).S(-1).S(-1).S(-1).S(0).b, XR_INVALID_FORMAT});
    // The quick task is absent and the archive core refers to class index 0, but the class table
    // is empty. An index must be checked against the table's size before it is used.
    cases.push_back({"archive core outside the used-class table", frame(0, 0, 0, 0, {}).S(0).S(-1).S(0).b,
                     XR_INVALID_FORMAT});
    cases.push_back({"negative task count", frame(0, 0, 0, -1, {}).S(0).S(-1).S(-1).S(0).b, XR_INVALID_FORMAT});
    // This frame and the next two announce 17, 65 and 257 entries and carry none of them. The
    // expected code is that of a bad format, not of a missing module or an input that ended.
    cases.push_back({"17 drivers", frame(0, 17, 0, 0, {}).S(0).b, XR_INVALID_FORMAT});
    cases.push_back({"65 modules", frame(65, 0, 0, 0, {}).S(0).b, XR_INVALID_FORMAT});
    cases.push_back({"257 tasks", frame(0, 0, 0, 257, {}).S(0).b, XR_INVALID_FORMAT});
    cases.push_back({"negative used-class count", frame(0, 0, 0, 0, {}).S(-2).b, XR_INVALID_FORMAT});
    // A length word of -1 encodes the null string, which is different from the empty string with
    // length 0; as a module name it is answered with XR_NO_MEMORY.
    cases.push_back({"null module name", frame(1, 0, 0, 0, {}).S(-1).b, XR_NO_MEMORY});
    cases.push_back({"module not installed", frame(1, 0, 0, 0, {u"NoSuchIo"}).S(0).b, XR_MODULE_ERROR});
    // Although DemoLib itself can be loaded, a name that carries a path is refused with the same
    // code as a module that is not installed.
    cases.push_back({"module name with a path", frame(1, 0, 0, 0, {u"../DemoLib"}).S(0).b, XR_MODULE_ERROR});
    cases.push_back({"quick task -1, nothing else",
                     frame(1, 0, 0, 0, {u"DemoLib"}).S(0).S(-1).S(-1).S(0).b, 0});
    {
        Enc e = frame(0, 0, 0, 0, {});
        e.S(2);
        e.Clsid(0x34E2CF01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27});
        e.Clsid(0x34E2CF01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27});
        cases.push_back({"class listed twice", e.b, XR_INVALID_FORMAT});
    }
    {
        Enc e = frame(0, 1, 0, 0, {});
        e.S(0).L(0).L(64000).S(5).Str(u"d").Str(u"D").Str(u"");  // tick factor 0
        cases.push_back({"driver tick factor 0", e.b, XR_INVALID_FORMAT});
    }
    {
        // One DemoDrv driver whose driver task count is 0, or -1 with the same bytes after it.
        auto driver = [&](int nIOTasks) {
            Enc e = frame(1, 1, 0, 0, {u"DemoLib"});
            e.S(1).Clsid(0x34E2CD01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27});
            e.L(2).L(32768).S(5).Str(u"first").Str(u"DRV").Str(u"third");  // driver record
            e.S(0).L(8).D(0.5);                                            // DemoDrv body
            e.S(nIOTasks).S(-1).S(-1).S(0);
            return e.b;
        };
        cases.push_back({"driver without tasks", driver(0), 0});
        cases.push_back({"driver task count -1", driver(-1), XR_INVALID_FORMAT});
    }
    {
        // A level object where a level task belongs, and where the quick task belongs.
        auto level = [](Enc& e) { e.S(0).S(XRTF_ENABLED).S(4).L(1).D(0.001).S(0); };
        Enc t = frame(0, 0, 0, 1, {});
        t.S(1).Id(XLevel::s_XLevelRgs.ClassID);
        level(t);
        cases.push_back({"task of the wrong class", t.b, XR_INVALID_FORMAT});
        Enc q = frame(0, 0, 0, 0, {});
        q.S(1).Id(XLevel::s_XLevelRgs.ClassID);
        level(q);
        cases.push_back({"quick task of the wrong class", q.b, XR_INVALID_FORMAT});
        Enc l = frame(0, 0, 1, 0, {});
        l.S(1).Id(XLevel::s_XLevelRgs.ClassID);
        level(l);
        l.S(-1).S(-1).S(0);
        cases.push_back({"a level of no task", l.b, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XExecutive* pExec = nullptr;
        // Reads through a 64-byte stream, less than these frames' length, so the buffer has to be
        // refilled. On success the result is the number of bytes consumed, which must be all of
        // them.
        const XLONG r = LoadFromBytes(c.bytes, &pExec, 64);
        if (c.expected == 0) {
            EXPECT_EQ(r, static_cast<XLONG>(c.bytes.size()));
            EXPECT_NE(pExec, nullptr);
        } else {
            EXPECT_EQ(r, c.expected);
            EXPECT_EQ(pExec, nullptr);
        }
        // A skipped level keeps its slot: the count stays 1 and the pointer is null. Code that
        // walks the levels has to expect null entries.
        if (pExec != nullptr && std::string(c.name) == "level -1 skipped") {
            EXPECT_EQ(pExec->GetLevelCount(), 1);
            EXPECT_EQ(pExec->GetLevel(0), nullptr);
        }
        delete pExec;
        // The same bytes as a configuration file: a module that fails to load keeps its -108,
        // every other failure of the reader is -309.
        const XSHORT nFile = ReadBytesAsConfig(c.bytes);
        EXPECT_EQ(nFile, c.expected == 0 ? XR_OK : c.expected == XR_MODULE_ERROR ? XR_MODULE_ERROR : XR_FILE_READ);
        EXPECT_EQ(g_pAltExec != nullptr, c.expected == 0);
        ReallocAltExec(0, 0);
    }
}

// The module table holds at most 64 names: a configuration of exactly 64 is saved and
// loaded again whole, one of 65 is refused by the writer.
TEST_F(ConfigTest, MostModulesSavedAndLoadedAgain)
{
    for (const int nModules : {static_cast<int>(GRegistry::MAX_MODULES), GRegistry::MAX_MODULES + 1}) {
        SCOPED_TRACE(nModules);
        XExecutive* ex = BuildDemoExec();
        ASSERT_NE(ex, nullptr);
        // Names of modules that are registered already (the plug-in, the built-in ones).
        const XCHAR* names[] = {u"DemoLib", u"SYSTEM", u"PSEUDO"};
        // The executive itself takes 65 modules and AddModule returns their indexes as usual; the
        // limit is enforced when saving. The names repeat on purpose, because entries are counted
        // and not compared: index 63 gives 63 % 3 = 0, DemoLib.
        ASSERT_TRUE(ex->SetModuleCount(static_cast<XSHORT>(nModules)));
        for (int i = 0; i < nModules; ++i)
            ASSERT_EQ(ex->AddModule(names[i % 3]), i);
        XLONG nResult = 0;
        const Bytes b = SaveToBytes(ex, &nResult);
        delete ex;
        if (nModules > GRegistry::MAX_MODULES) {
            EXPECT_TRUE(b.empty());
            EXPECT_EQ(nResult, XR_INVALID_FORMAT);
            continue;
        }
        ASSERT_FALSE(b.empty()) << nResult;
        XExecutive* pLoaded = nullptr;
        EXPECT_EQ(LoadFromBytes(b, &pLoaded), static_cast<XLONG>(b.size()));
        ASSERT_NE(pLoaded, nullptr);
        EXPECT_EQ(pLoaded->GetModuleCount(), nModules);
        EXPECT_EQ(std::u16string(pLoaded->GetModuleName(nModules - 1)), names[(nModules - 1) % 3]);
        // Saving the loaded executive must give the same bytes, which checks all 64 names at once
        // after the check of the last one.
        EXPECT_EQ(SaveToBytes(pLoaded), b);
        delete pLoaded;
    }
}

// Every executive-level rule of the reader (HandBuiltFramesAndTheirCodes, the level and
// task stream tests) holds for the writer too: a configuration the next start would refuse
// is not saved, so an automatic save cannot leave the device without its configuration.
TEST_F(ConfigTest, WhatLoadRefusesSaveRefuses)
{
    // Each row breaks one value of an otherwise good demo executive, so a refusal can be put down
    // to that value. The rows that reach for level 0, task 0, the quick task or driver 0 rely on
    // the default shape having them.
    struct Row {
        const char* name;
        std::function<void(XExecutive&)> change;
    } rows[] = {
        {"base tick 0", [](XExecutive& ex) { ex.SetTickNanoSecSize(0); }},
        {"base tick above 10 s", [](XExecutive& ex) { ex.SetTickNanoSecSize(10000000001LL); }},
        {"level priority 32", [](XExecutive& ex) { ex.GetLevel(0)->SetLevelParams(32, 1); }},
        {"level priority -1", [](XExecutive& ex) { ex.GetLevel(0)->SetLevelParams(-1, 1); }},
        {"level ticks 0", [](XExecutive& ex) { ex.GetLevel(0)->SetLevelParams(4, 0); }},
        {"level task factor 0", [](XExecutive& ex) { ex.GetTask(0)->SetTimingParams(0, 0, 0); }},
        {"quick task factor 0", [](XExecutive& ex) { ex.GetQuickTask()->SetExecFactor(0); }},
        {"driver tick factor 0", [](XExecutive& ex) { ex.GetIODriver(0)->dwTickFactor = 0; }},
        {"driver priority 32", [](XExecutive& ex) { ex.GetIODriver(0)->nPriority = 32; }},
        {"driver stack -1", [](XExecutive& ex) { ex.GetIODriver(0)->lStackSize = -1; }},
        {"module name with a path",
         [](XExecutive& ex) {
             ex.SetModuleCount(1);
             ex.AddModule(u"../DemoLib");
         }},
    };
    const Bytes old = SaveDemo(DemoShape(), path);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        XExecutive* ex = BuildDemoExec();
        ASSERT_NE(ex, nullptr);
        // Applied to an executive built anew for each row, so no change carries over to the next.
        r.change(*ex);
        XLONG nResult = 0;
        EXPECT_TRUE(SaveToBytes(ex, &nResult).empty());
        EXPECT_EQ(nResult, XR_INVALID_FORMAT);
        EXPECT_EQ(WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, ex, nullptr), XR_FILE_WRITE);
        Bytes now;
        ASSERT_TRUE(ReadBytes(Narrow(path), &now));
        // The refused save must leave the earlier file as it was, byte for byte. The bytes were
        // read once before the loop, so damage done by one row shows in that row.
        EXPECT_EQ(now, old);
        delete ex;
    }
}

TEST_F(ConfigTest, ArchiveIdentifiersKeepTheirStreamForms)
{
    // The three identifiers share a first part of four words; an element adds one long and a
    // sub-array two. The form is told by the fourth word, here 0x1002, 0x0801 and 0x0401, so
    // reader and writer must draw the same conclusion from it about how many bytes follow.
    Enc tail;
    tail.S(3);
    tail.S(7).S(5 << 10 | 3).S(4).S(0x1002);                     // a pin: 6 bytes
    tail.S(8).S(12 << 10 | 3).S(2).S(0x0801).L(17);              // an element: 10 bytes
    tail.S(9).S(12 << 10 | 3).S(2).S(0x0401).L(2).L(9);          // a sub-array: 14 bytes
    Enc e;
    // After the head come zero built-in modules, zero classes, no quick task and no archive core.
    // The number of identifiers, 3, is the first word of the tail.
    e.Head(2, 10, 0, 0, 0, 0).S(0).S(0).S(-1).S(-1);
    Bytes in = e.b;
    in.insert(in.end(), tail.b.begin(), tail.b.end());
    XExecutive* pExec = nullptr;
    ASSERT_EQ(LoadFromBytes(in, &pExec), static_cast<XLONG>(in.size()));
    ASSERT_EQ(pExec->GetArcIDCount(), 3);
    EXPECT_EQ(pExec->GetArcID(1)->lFirst, 17);
    // An element has no last index in the stream, so the reader fills in 0x80000000, the smallest
    // 32-bit value. The sub-array takes 2 and 9 from the stream as its first and last index.
    EXPECT_EQ(pExec->GetArcID(1)->lLast, static_cast<XLONG>(0x80000000U));
    EXPECT_EQ(pExec->GetArcID(2)->lLast, 9);
    const Bytes out = SaveToBytes(pExec);
    ASSERT_GE(out.size(), tail.b.size());
    // Only the final 2 + 8 + 12 + 16 = 38 bytes are compared, since the hand-built head in front
    // differs from the one the writer produces.
    EXPECT_EQ(Bytes(out.end() - static_cast<std::ptrdiff_t>(tail.b.size()), out.end()), tail.b);
    delete pExec;
}

// ---- Outside input -----------------------------------------------------------------------

TEST_F(ConfigTest, EveryPrefixIsRefusedAndLeavesNoAlternate)
{
    // One gain per task keeps the file short; each of its prefixes is written to disk and read
    // back, so the cost grows with the square of its length.
    DemoShape shape;
    shape.nGainsPerTask = 1;
    const Bytes b = SaveDemo(shape, path);
    // Starts with the empty file and ends one byte short of the whole. The full file is read after
    // the loop and must load, which shows that the prefixes fail for being cut and for no other
    // reason.
    for (size_t n = 0; n < b.size(); ++n) {
        const XSHORT r = ReadBytesAsConfig(Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
        ASSERT_TRUE(XIsError(r)) << "prefix " << n;
        ASSERT_EQ(g_pAltExec, nullptr) << "prefix " << n;
    }
    EXPECT_EQ(ReadBytesAsConfig(b), XR_OK);
}

TEST_F(ConfigTest, RandomByteFlipsAreRefusedOrLoadSoundly)
{
    const Bytes good = SaveDemo(DemoShape(), path);
    // The seed is fixed and the standard defines the generator's sequence, so a case number from a
    // failure message leads to the same bytes in the next run.
    std::mt19937 rng(20140712);
    int nRefused = 0;
    for (int i = 0; i < 400; ++i) {
        Bytes b = good;
        // One to three changes per case. The value for the XOR lies in 1 to 255 and is never 0, so
        // a single flip does change its byte.
        const int nFlips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < nFlips; ++f)
            b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        const XSHORT r = ReadBytesAsConfig(b);
        if (XIsError(r)) {
            ++nRefused;
            ASSERT_EQ(g_pAltExec, nullptr) << "case " << i;
        } else {
            // A flip in a value (a parameter, a name) cannot be told from a real one: what
            // loads must be sound enough to be written again.
            ASSERT_NE(g_pAltExec, nullptr);
            EXPECT_FALSE(SaveToBytes(g_pAltExec).empty()) << "case " << i;
            ReallocAltExec(0, 0);
        }
    }
    // Guards the test itself: if nearly all damaged files were accepted, the reader's checks would
    // hardly be exercised. More than 100 of the 400 cases have to be refused.
    EXPECT_GT(nRefused, 100);
    RecordProperty("refused", nRefused);
}

// ---- Files -------------------------------------------------------------------------------

TEST_F(ConfigTest, FileFunctionsReportTheirCodes)
{
    LogCapture log;
    // The empty name, the null name and the missing file share the code XR_FILE_OPEN; the log line
    // tells a bad name from a file that is not there.
    EXPECT_EQ(ReadConfigFromFile(u"", XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_FILE_OPEN);
    EXPECT_TRUE(log.Has(u"ReadConfigFromFile: Invalid file name!\n"));
    EXPECT_EQ(ReadConfigFromFile(nullptr, XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_FILE_OPEN);
    const std::u16string missing = U16(dir + "/missing.orv");
    EXPECT_EQ(ReadConfigFromFile(missing.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_FILE_OPEN);
    XExecutive* ex = BuildDemoExec();
    const std::u16string noDir = U16(dir + "/no/such/exec.orv");
    // The writer does not create missing directories, so a path through one fails on opening. A
    // null executive with a good path is reported as a write error instead.
    EXPECT_EQ(WriteConfigToFile(noDir.c_str(), XCFG_STREAM_SIZE, ex, nullptr), XR_FILE_OPEN);
    EXPECT_EQ(WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, nullptr, nullptr), XR_FILE_WRITE);
    delete ex;
}

TEST_F(ConfigTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    const Bytes old = SaveDemo(DemoShape(), path);
    // An executive whose second task is missing cannot be written.
    XExecutive* ex = BuildDemoExec();
    // The slot for one task is made but never filled, which the writer cannot put into a file. The
    // object lives on the stack and is not handed to the core.
    XExecutive broken;
    broken.SetTaskCount(1);
    EXPECT_EQ(WriteConfigToFile(path.c_str(), 64, &broken, nullptr), XR_FILE_WRITE);
    Bytes now;
    ASSERT_TRUE(ReadBytes(Narrow(path), &now));
    EXPECT_EQ(now, old);
    // exec.orv is the only entry allowed in the directory, both after the failed write and after
    // the good one below; a temporary file left under a visible name would make it 2.
    EXPECT_EQ(CountEntries(dir), 1);
    // A good write replaces it.
    ex->SetCompilationTStamp(42);
    // The new time stamp is the one difference from the file saved before, so unequal bytes prove
    // that the old content was replaced.
    ASSERT_EQ(WriteConfigToFile(path.c_str(), 64, ex, nullptr), XR_OK);
    ASSERT_TRUE(ReadBytes(Narrow(path), &now));
    EXPECT_NE(now, old);
    EXPECT_EQ(CountEntries(dir), 1);
    delete ex;
}

// Running (0x10) and in-window (0x20) describe a dispatch in progress: a configuration saved
// while its tasks are dispatched reloads with them idle.
TEST_F(ConfigTest, DispatchFlagsAreNotSaved)
{
    XExecutive* ex = BuildDemoExec();
    ASSERT_NE(ex, nullptr);
    const XWORD wKept = XRTF_ENABLED | XRTF_DGN_ON;
    ex->GetTask(0)->SetRTFlags(wKept | XRTF_RUNNING | XRTF_IN_WINDOW);
    ex->GetQuickTask()->SetRTFlags(wKept | XRTF_RUNNING);
    ASSERT_EQ(WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, ex, nullptr), XR_OK);
    delete ex;
    ASSERT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr), XR_OK);
    // Compared for equality and not by mask: the two dispatch flags must be gone, and the enabled
    // and diagnostics flags must have survived.
    EXPECT_EQ(g_pAltExec->GetTask(0)->GetRTFlags(), wKept);
    EXPECT_EQ(g_pAltExec->GetQuickTask()->GetRTFlags(), wKept);
}

TEST_F(ConfigTest, AutoSaveWritesTheConfigurationFile)
{
    XCHAR sOld[XCORE_PATH_SIZE];
    // AutoSave takes its target from the global path, which is pointed at the fixture's directory
    // for the call. The checks up to the restoring line are not fatal, so the old value comes back
    // even on failure; PathGlobalsAndConfigFileName depends on it.
    xstrcpy(sOld, XCORE_PATH_SIZE, g_sCfgFilePath);
    xstrcpy(g_sCfgFilePath, XCORE_PATH_SIZE, path.c_str());
    XExecutive* ex = BuildDemoExec();
    EXPECT_EQ(ex->AutoSave(), XR_OK);
    xstrcpy(g_sCfgFilePath, XCORE_PATH_SIZE, sOld);
    EXPECT_EQ(ReadConfigFromFile(path.c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 1, nullptr), XR_OK);
    delete ex;
}

// ---- Start-up and shut-down --------------------------------------------------------------

TEST(CoreStartTest, InitCoreWithoutTimerStartsNoThreadButRegistersEverything)
{
    // The tests from here on call InitCore themselves and so do without the fixture. The wait for
    // one thread lets threads of earlier tests disappear first; whatever count is left serves as
    // the baseline.
    const int nThreads = ThreadCountOnce(1);
    ASSERT_TRUE(InitCore(0));
    EXPECT_EQ(ThreadCount(), nThreads);
    // The indexes show the order of registration: SYSTEM first, PSEUDO second. Saved files list
    // the built-in modules in this order too.
    EXPECT_EQ(g_Registry.FindModuleByName(u"SYSTEM"), 0);
    EXPECT_EQ(g_Registry.FindModuleByName(u"PSEUDO"), 1);
    EXPECT_EQ(g_Registry.GetBuiltInModuleCount(), 2);
    // The registry stays locked for the whole series of class look-ups, so the table cannot change
    // between them.
    g_Registry.Lock();
    for (const XCHAR* s : {u"Sequence", u"Task", u"QuickTask", u"IODrvTask", u"ExecLevel", u"Executive", u"INSTD",
                           u"OUTSTD", u"Inport", u"INHEXD"})
        EXPECT_GE(g_Registry.FindClassByName(s), 0) << std::string(s, s + xstrlen(s));
    g_Registry.Unlock();
    EXPECT_NE(g_pAuth, nullptr);
    EXPECT_EQ(g_pActExec, nullptr);
    EXPECT_EQ(g_pAltExec, nullptr);
    // A second start is refused without disturbing the running core, and the single ExitCore below
    // is enough to end it.
    EXPECT_FALSE(InitCore(0));  // already up
    EXPECT_TRUE(ExitCore(0));
    EXPECT_EQ(g_Registry.GetModuleCount(), 0);
}

TEST(CoreStartTest, InitAndExitWithTimerLeaveNothingBehind)
{
    const int nThreads = ThreadCountOnce(1);
    const XWORD wPort = g_wTcpPort;
    g_wTcpPort = 0;  // no protocol port in tests
    ASSERT_TRUE(InitCore(1));
    EXPECT_EQ(ThreadCount(), nThreads + 3);  // the timer, the client table's watch, the shared-memory listen task
    ASSERT_GE(LoadDemoLib(), 0);             // a module loaded after start-up goes too
    EXPECT_TRUE(ExitCore(1));
    // The joined threads may still be listed for a moment, hence the polling version here, while
    // the check after start-up can count at once.
    EXPECT_EQ(ThreadCountOnce(nThreads), nThreads);
    EXPECT_EQ(g_Registry.GetModuleCount(), 0);
    EXPECT_EQ(g_Registry.GetClassCount(), 0);
    EXPECT_EQ(g_pAuth, nullptr);
    EXPECT_FALSE(g_Registry.IsLocked());
    // Up again after a clean shut-down.
    ASSERT_TRUE(InitCore(1));
    EXPECT_TRUE(ExitCore(1));
    EXPECT_EQ(ThreadCountOnce(nThreads), nThreads);
    g_wTcpPort = wPort;
}

TEST(CoreStartTest, InitCoreFailsWhenSystemIsRegisteredAndExitEndsOnlyWhatStarted)
{
    g_Registry.Lock();
    // Registers the name ahead of the core, so that InitCore's own registration of it fails and
    // start-up stops part of the way through.
    ASSERT_EQ(g_Registry.RegisterModule(u"SYSTEM"), 0);
    g_Registry.Unlock();
    const XWORD wPort = g_wTcpPort;
    g_wTcpPort = 0;
    EXPECT_FALSE(InitCore(1));
    g_wTcpPort = wPort;
    EXPECT_FALSE(g_Registry.IsLocked());
    // ExitCore has to cope with a start that failed half-way and reports success. It ends what was
    // started and must leave alone the module that this test put there.
    EXPECT_TRUE(ExitCore(1));
    // ExitCore did not take the module that InitCore did not register.
    EXPECT_EQ(g_Registry.FindModuleByName(u"SYSTEM"), 0);
    g_Registry.Lock();
    // The test removes its own module again, since a left-over SYSTEM would make InitCore fail in
    // later tests of the same process.
    g_Registry.UnregisterModule(u"SYSTEM");
    g_Registry.Unlock();
    EXPECT_EQ(g_Registry.GetModuleCount(), 0);
}

TEST(CoreStartTest, PathGlobalsAndConfigFileName)
{
    EXPECT_EQ(std::u16string(g_sCfgFilePath), u"exec.orv");
    EXPECT_EQ(std::u16string(g_sAuthFilePath), u"auth.orw");
    EXPECT_EQ(g_wTcpPort, 43981);
    XCHAR sOld[XCORE_PATH_SIZE];
    xstrcpy(sOld, XCORE_PATH_SIZE, g_sCfgPath);
    xstrcpy(g_sCfgPath, XCORE_PATH_SIZE, u"/opt/orv/config");
    XCHAR buf[64];
    EXPECT_EQ(std::u16string(GetConfigFileName(buf, 64, u"exec.orv")), u"/opt/orv/config/exec.orv");
    // The directory alone is 15 characters, which with the terminator fills the 16 units exactly,
    // while the full name needs 24 characters and a terminator. The file name is then left out as
    // a whole rather than cut, and the result is still terminated.
    EXPECT_EQ(std::u16string(GetConfigFileName(buf, 16, u"exec.orv")), u"/opt/orv/config");
    EXPECT_EQ(xstrlen(buf), 15);
    xstrcpy(g_sCfgPath, XCORE_PATH_SIZE, sOld);
}

}  // namespace
