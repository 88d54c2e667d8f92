// ACD and AFLUSH: the compression rules as tables with the records read back from a RAM
// archive, the step counts from the task period, and flush requests observed on a file archive.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ArcRig.h"
#include "ArcTestKit.h"
#include "BasicHarness.h"
#include "archives/AFileArc.h"
#include "common/XLibPins.h"
#include "executive/XCore.h"
#include "platform/XResult.h"
#include "platform/XStrings.h"

using namespace basictest;
using namespace arcrig;

namespace {

// Goes through the double conversion whatever the pin's own type, so the tables below can hold
// flags, classes and times alike as plain numbers.
void Set(Rig& r, const XCHAR* pin, double v) { XDouble2AnyVar(r.In(pin), v); }

// NaN compares unequal even to itself, so a row entry is tested with std::isnan and not with ==.
constexpr double kNone = NAN;

// A fatal failure in SetUp keeps the test body from running, so no test goes on to make blocks
// without the library.
class ArcValueBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

}  // namespace

TEST_F(ArcValueBlocks, AcdStoresByDeadBandSlopeBandAndIntervals)
{
    // One ACD run from Init on. u, rec and e run in parallel, one entry per execution, so all
    // three need the same length: the loop is bounded by u alone.
    struct Case {
        const char* name;
        bool tr;
        double delta, tmin, tmax;
        int acls;
        std::vector<double> u;
        std::vector<double> rec;  // the value recorded by each execution, kNone for none
        const char* e;            // E after each execution
    };
    // With a period of 1 the times are execution counts. In the second row the jump to 10 at
    // execution 1 exceeds delta, but kmin is 5: E is 1 for executions 1 to 4, and execution 5
    // records its own input, 14. After that 14.5 and 15 are no more than 1 away, so nothing
    // follows. The slope band records the input before instead: the steep ramp stores 0 when 1
    // arrives, then 1 when 2 arrives.
    const Case cases[] = {
        {"dead band: the first execution past delta stores", false, 1, 1, 1000, 8,
         {0, 0.5, 2, 2.5, 1.5, 0.9},
         {0, kNone, 2, kNone, kNone, 0.9}, "000000"},
        {"dead band: a jump before tmin is held back kmin executions", false, 1, 5, 1000, 8,
         {0, 10, 11, 12, 13, 14, 14.5, 15},
         {0, kNone, kNone, kNone, kNone, 14, kNone, kNone}, "01111000"},
        {"constant input: a record every kmax executions", false, 1, 1, 4, 8,
         {3, 3, 3, 3, 3, 3, 3, 3, 3},
         {3, kNone, kNone, kNone, 3, kNone, kNone, kNone, 3}, "000000000"},
        {"slope band: a slow ramp stays inside, kmax stores the input before", true, 0.5, 1, 4, 8,
         {0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0},
         {0, kNone, kNone, kNone, 0.75, kNone, kNone, kNone, 1.75}, "000000000"},
        {"slope band: a steep ramp leaves it every execution", true, 0.5, 1, 1000, 8,
         {0, 1, 2, 3, 4}, {0, 0, 1, 2, 3}, "00000"},
        {"slope band: a bend before tmin is held back", true, 0.5, 3, 1000, 8,
         {0, 0, 5, 5, 5, 5}, {0, kNone, kNone, 5, kNone, kNone}, "001000"},
        {"Byte class saturates", false, 1, 1, 1000, 2, {300, -20}, {255, 0}, "00"},
    };
    // The second pass makes no executive with an archive core: y and E must come out the same
    // although nothing can be recorded.
    for (const bool bCore : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bCore ? "" : ", no archive core"));
            // Declared before the rig and so destroyed after it: the block goes away while its
            // executive is still the active one. A new ArcExec for each case also starts with an
            // empty archive.
            std::unique_ptr<ArcExec> arc(bCore ? new ArcExec : nullptr);
            Rig r(u"ACD");
            ASSERT_NE(r.Block(), nullptr);
            r.SetPeriod(1.0);
            Set(r, u"TR", c.tr);
            Set(r, u"delta", c.delta);
            Set(r, u"tmin", c.tmin);
            Set(r, u"tmax", c.tmax);
            Set(r, u"acls", c.acls);
            XAVSetWord(r.In(u"arc"), 1);
            Set(r, u"id", 12);
            ASSERT_EQ(r->Init(0), XR_OK);
            // The expected y is carried from one execution to the next, since the output holds the
            // last recorded value until another record is made.
            double y = 0.0;
            for (size_t k = 0; k < c.u.size(); ++k) {
                SCOPED_TRACE(k);
                Set(r, u"u", c.u[k]);
                ASSERT_EQ(r->Main(), XR_OK);
                const bool bRecord = !std::isnan(c.rec[k]);
                if (bRecord)
                    y = c.acls == 8 ? c.rec[k] : c.u[k];  // y shows the value before conversion
                if (arc) {
                    // A record is a group of one value whose type is the class acls. TakeGroups
                    // returns just what was added since the last call, so an empty list shows that
                    // this execution stored nothing.
                    const std::vector<Group> want =
                        bRecord ? std::vector<Group>{{c.acls, 12, {c.rec[k]}}} : std::vector<Group>{};
                    EXPECT_EQ(arc->TakeGroups(), want);
                }
                EXPECT_EQ(XPinDouble(r.Out(u"y")), y);
                EXPECT_EQ(XPinBool(r.Out(u"E")), c.e[k] == '1');
            }
        }
    }
}

TEST_F(ArcValueBlocks, AcdStepCountsFromThePeriod)
{
    // kmin and kmax are compared only when init is XR_OK; the zeros in the failing rows are not
    // checked.
    struct Row {
        double period, tmin, tmax;
        double kmin, kmax;
        XSHORT init;
    };
    // The counts are the times divided by the period, rounded to the nearest, with kmin at least
    // 1: 0.26 / 0.1 = 2.6 gives 3, 1.04 / 0.1 = 10.4 gives 10, and 0.2 / 1 gives 1 instead of 0.
    const Row rows[] = {
        {1.0, 1.4, 1000, 1, 1000, XR_OK},
        {1.0, 1.5, 1000, 2, 1000, XR_OK},
        {1.0, 0.2, 1000, 1, 1000, XR_OK},
        {0.1, 0.26, 1.04, 3, 10, XR_OK},
        {1.0, 10, 2, 10, 10, XR_OK},  // tmax below tmin: kmax = kmin
        {0.0, 1, 1000, 0, 0, XR_NO_PERIOD},
        {-1.0, 1, 1000, 0, 0, XR_NO_PERIOD},
    };
    for (const Row& w : rows) {
        SCOPED_TRACE(std::to_string(w.period) + " " + std::to_string(w.tmin));
        Rig r(u"ACD");
        r.SetPeriod(w.period);
        Set(r, u"tmin", w.tmin);
        Set(r, u"tmax", w.tmax);
        ASSERT_EQ(r->Init(0), w.init);
        if (w.init != XR_OK)
            continue;
        EXPECT_EQ(XPinDouble(r.Stat(u"kmin")), w.kmin);
        EXPECT_EQ(XPinDouble(r.Stat(u"kmax")), w.kmax);
    }
    // A client that changes tmax makes the next input update recompute kmax, keeping k.
    Rig r(u"ACD");
    r.SetPeriod(1.0);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    r.Write(u"tmax", 20);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XPinDouble(r.Stat(u"kmax")), 20);
    // Three executions have run since Init, so a k of 3 shows that the new kmax did not restart
    // the count.
    EXPECT_EQ(XPinLong(r.Stat(u"k")), 3);
}

TEST_F(ArcValueBlocks, AflushMakesTheFileArchiveWrittenAtTheNextFlushPass)
{
    // The fixed clock settles the name of the day file that fileSize looks for below.
    arctest::ClockScope clock(arctest::Stamp(2014, 7, 12, 10));
    const std::string dir = arctest::MakeTempDir();
    // Set before the archives are allocated, so that the file archive writes below the temporary
    // directory.
    xstrcpy(g_sArcPath, XCORE_PATH_SIZE, arctest::U16(dir).c_str());
    ACore core;
    core.SetArcCount(2);
    core.AddArchive(u"MEM", AARC_TYPE_RAM, 4096, 4, 0, 0.0);
    core.AddArchive(u"DISK", AARC_TYPE_FILE, 4096, 4, 1 << 20, 1e6);  // flushed only on request
    ASSERT_TRUE(core.AllocateArchives());
    XExecutive exec;
    exec.AddArcCore(&core);
    XExecutive* pOld = g_pActExec;
    // One flush pass, made under the core's write lock: XR_OK when a request was pending and the
    // archive was written, XR_FALSE otherwise.
    auto pass = [&] {
        core.WriteLock();
        const XRESULT r = core.GetArchive(1)->pArchive->FlushArc(0);
        core.WriteUnlock();
        return r;
    };
    core.WriteBoolAlarm(0x0002, 1, 5, 3, nullptr);
    EXPECT_EQ(pass(), XR_OK);  // the request every file archive starts with
    // A fresh event is waiting, so the XR_FALSE that follows comes from the missing request and
    // not from a lack of data.
    core.WriteBoolAlarm(0x0002, 1, 5, 3, nullptr);
    EXPECT_EQ(pass(), XR_FALSE);

    Rig r(u"AFLUSH");
    ASSERT_NE(r.Block(), nullptr);
    // The pin is a bit mask of archives: bit 1 selects index 1, the file archive.
    XAVSetWord(r.In(u"arc"), 0x0002);
    ASSERT_EQ(r->Init(0), XR_OK);
    // A rising edge without an archive core is lost.
    Set(r, u"FLUSH", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    // FLUSH stays at 1 here, so making the executive active gives the block no new edge.
    g_pActExec = &exec;
    EXPECT_EQ(pass(), XR_FALSE);
    // The day file of the file archive: it grows exactly at the flush passes that write.
    auto fileSize = [&] {
        // A missing file counts as -1, so creating it would count as growth too.
        struct stat st {};
        return stat((dir + "/2014/2014-07/2014-07-12_DISK.ora").c_str(), &st) == 0 ? st.st_size : -1;
    };
    struct Step {
        bool flush;
        XRESULT pass;
    };
    // FLUSH is still 1 from above, so the first step is no edge. The third and the last rise from
    // 0 and request a flush; the fourth only holds the input at 1.
    const Step steps[] = {{true, XR_FALSE}, {false, XR_FALSE}, {true, XR_OK}, {true, XR_FALSE},
                          {false, XR_FALSE}, {true, XR_OK}};
    for (const Step& s : steps) {
        core.WriteBoolAlarm(0x0002, 1, 5, 3, nullptr);
        Set(r, u"FLUSH", s.flush);
        ASSERT_EQ(r->Main(), XR_OK);
        // Taken after Main, so growth can come only from the pass and not from the block's
        // execution.
        const off_t before = fileSize();
        EXPECT_EQ(pass(), s.pass) << s.flush;
        EXPECT_EQ(fileSize() > before, s.pass == XR_OK);
    }
    // A mask without the file archive requests nothing.
    XAVSetWord(r.In(u"arc"), 0x0001);
    // FLUSH has to fall first: without a new rising edge the XR_FALSE below would say nothing
    // about the mask.
    Set(r, u"FLUSH", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    Set(r, u"FLUSH", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(pass(), XR_FALSE);
    // The active executive is a global and exec a local, so the old pointer must be back before
    // this function returns. The core is detached before its archives are freed.
    g_pActExec = pOld;
    exec.AddArcCore(nullptr);
    core.FreeArchives();
    g_sArcPath[0] = 0;
}
