// Parameter blocks PARB, PARI, PARR and PARA (remote and local modes, quality, limits, NaN,
// arrays copied by element type) and the single-value file block SILO (text round trip,
// cold-start load, refused names, a save killed half-way).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../../runtime/platform/tests/ChildGuard.h"
#include "ArcTestKit.h"
#include "BasicHarness.h"
#include "DataDirTraps.h"
#include "common/XLibPins.h"
#include "executive/XCore.h"
#include "platform/XResult.h"
#include "platform/XStrings.h"

using namespace basictest;

namespace {

void Set(Rig& r, const XCHAR* pin, double v, XBYTE q = XAVQ_GOOD)
{
    XDouble2AnyVar(r.In(pin), v);
    XAVSetQuality(r.In(pin), q);
}

class ParamBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

}  // namespace

TEST_F(ParamBlocks, ScalarParametersInRemoteAndLocalMode)
{
    struct Step {
        double in;
        XBYTE q;
        bool loc;
        double out;
        XBYTE outQ;
        double par;
        bool marked;
    };
    struct Case {
        const XCHAR* cls;
        const XCHAR *in, *par, *out;
        std::vector<std::pair<const XCHAR*, double>> params;
        std::vector<Step> steps;
    };
    constexpr XBYTE G = XAVQ_GOOD, U = XAVQ_UNCERTAIN;
    const Case cases[] = {
        {u"PARB", u"P", u"PAR", u"Y", {},
         {{0, G, false, 0, G, 0, true},     // PAR true -> false, marked
          {0, U, false, 0, U, 0, true},     // the mark stays until Init
          {1, G, true, 0, U, 0, true},      // local: PAR with its own (uncertain) quality
          {1, G, false, 1, G, 1, true}}},
        {u"PARI", u"ip", u"ipar", u"k", {{u"SATF", 1}, {u"lolim", 5}, {u"hilim", 3}},  // crossed
         {{4, G, false, 5, G, 5, true}, {7, G, false, 3, G, 3, true}, {2, G, false, 5, G, 5, true}}},
        {u"PARI", u"ip", u"ipar", u"k", {{u"SATF", 1}, {u"hilim", 8}, {u"ipar", 10}},
         {{0, G, true, 8, G, 8, true}}},  // local: the parameter itself is limited
        {u"PARI", u"ip", u"ipar", u"k", {{u"ipar", 7}}, {{7, G, false, 7, G, 7, false}}},
        {u"PARR", u"p", u"par", u"y", {{u"SATF", 1}, {u"lolim", -2}, {u"hilim", 2}},
         {{NAN, G, false, NAN, G, NAN, true}, {-5, 0, false, -2, 0, -2, true}, {1.5, G, false, 1.5, G, 1.5, true}}},
        {u"PARR", u"p", u"par", u"y", {{u"SATF", 1}, {u"lolim", 0}, {u"hilim", 10}},
         {{15, G, false, 10, G, 10, true}, {10, G, false, 10, G, 10, true}, {-0.5, G, false, 0, G, 0, true}}},
        {u"PARR", u"p", u"par", u"y", {}, {{3, G, false, 3, G, 3, true}, {3, G, true, 3, G, 3, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.cls));
        Rig r(c.cls);
        ASSERT_NE(r.Block(), nullptr);
        for (const auto& [pin, v] : c.params)
            Set(r, pin, v);
        ASSERT_EQ(r->Init(0), XR_OK);
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const Step& s = c.steps[k];
            SCOPED_TRACE(k);
            Set(r, c.in, s.in, s.q);
            Set(r, u"LOC", s.loc);
            if (s.loc && k > 0)
                XAVSetQuality(r.In(c.par), s.outQ);
            ASSERT_EQ(r->Main(), XR_OK);
            const double out = GetDoubleFromAnyVar(r.Out(c.out)), par = GetDoubleFromAnyVar(r.In(c.par));
            EXPECT_TRUE(out == s.out || (std::isnan(out) && std::isnan(s.out))) << out;
            EXPECT_TRUE(par == s.par || (std::isnan(par) && std::isnan(s.par))) << par;
            EXPECT_EQ(XAVQuality(r.Out(c.out)), s.outQ);
            EXPECT_EQ((r.In(c.par)->avi & XAVI_WRITTEN) != 0, s.marked);
        }
        ASSERT_EQ(r->Init(1), XR_OK);
        EXPECT_EQ(r.In(c.par)->avi & XAVI_WRITTEN, 0);
    }
}

TEST_F(ParamBlocks, ArrayParameterCopiesByElementType)
{
    std::vector<XBYTE> data(64 * 8);
    auto vec = [&](XSHORT t, XLONG used, XLONG tail = 0) {
        _XABV a{};
        a.avi = XAviOfType(t);
        a.nElemSize = SizeOfAnyVar(t);
        a.nRows = 1;
        a.lByteSize = 40 * a.nElemSize;
        a.lHead = used * a.nElemSize;
        a.lTail = tail;
        a.pData = data.data();
        return a;
    };
    for (int i = 0; i < 40; ++i) {
        const int32_t l = -10 * i;
        std::memcpy(data.data() + 4 * i, &l, 4);
    }
    _XABV longs = vec(XAV_LONG, 40), ring = vec(XAV_LONG, 3, 4), empty = vec(XAV_LONG, 0);
    empty.lHead = -1;
    empty.lTail = -1;
    struct Case {
        const char* name;
        _XABV* src;
        bool sets;
        XLONG used;           // elements of apar after the tick
        std::vector<double> first;
    };
    const Case cases[] = {
        {"40 Longs into 32 Doubles", &longs, false, 6, {0, -10, -20}},
        {"with SETS the used length follows", &longs, true, 32, {0, -10, -20}},
        {"a ring is refused", &ring, true, 6, {0, 1, 2}},
        {"an empty ring is refused", &empty, true, 6, {0, 1, 2}},
        {"no array", nullptr, true, 6, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(u"PARA");
        ArrayData arrays;
        arrays.Give(r.Block());
        FillDefaults(r.Block());
        r.Block()->GetArrAddr(0)->lHead = 6 * 8;
        r.Block()->GetArrAddr(0)->lTail = 0;
        XSetPinRef(r.In(u"uRef"), c.src);
        Set(r, u"SETS", c.sets);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        const _XABV* apar = r.Arr(u"apar");
        EXPECT_EQ(apar->lHead, c.used * 8);
        for (size_t i = 0; i < c.first.size(); ++i) {
            double v;
            std::memcpy(&v, apar->pData + 8 * i, 8);
            EXPECT_EQ(v, c.first[i]) << i;
        }
        double last;
        std::memcpy(&last, apar->pData + 8 * 31, 8);
        EXPECT_EQ(last, c.src == &longs ? -310 : 0);
        EXPECT_EQ(XPinRef(r.Out(u"yRef")), c.src);
        // Local mode outputs the block's own array.
        Set(r, u"LOC", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(XPinRef(r.Out(u"yRef")), apar);
    }
}

// ---- SILO -------------------------------------------------------------------------------------

namespace {

class Silo : public ParamBlocks {
protected:
    void SetUp() override
    {
        ParamBlocks::SetUp();
        dir = arctest::MakeTempDir();
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
        xstrcpy(g_sDataPath, XCORE_PATH_SIZE, arctest::U16(dir).c_str());
    }
    void TearDown() override { g_sDataPath[0] = 0; }
    std::string ReadFile(const std::string& name)
    {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    void WriteFile(const std::string& name, const std::string& text)
    {
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f << text;
    }
    std::string dir;
};

}  // namespace

TEST_F(Silo, TextRoundTripAndColdStartLoad)
{
    Rig r(u"SILO");
    r.WriteText(u"fname", u"sub/v.txt");
    Set(r, u"yerr", -1);
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(XPinDouble(r.Out(u"y")), -1);
    // No file yet: the cold-start load fails with the system's error.
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(XPinLong(r.Out(u"iE")), ENOENT);
    EXPECT_EQ(XPinDouble(r.Out(u"y")), -1);
    // A rising edge of SAVE writes "%lg" of u; the load gives it back.
    Set(r, u"u", 3.14159265);
    Set(r, u"SAVE", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(ReadFile("sub/v.txt"), "3.14159");
    EXPECT_EQ(XPinDouble(r.Out(u"y")), 3.14159265);
    // Held SAVE saves once; with CSF on every tick.
    Set(r, u"u", 7);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(ReadFile("sub/v.txt"), "3.14159");
    Set(r, u"CSF", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(ReadFile("sub/v.txt"), "7");
    Set(r, u"SAVE", 0);
    Set(r, u"LOAD", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XPinDouble(r.Out(u"y")), 7);
    EXPECT_FALSE(XPinBool(r.Out(u"E")));

    // Cold start with a file: loaded on the first tick without LOAD; leading blanks and
    // trailing text are accepted, only 39 bytes are read.
    struct Row {
        std::string text;
        double y;
        bool e;
    };
    const Row rows[] = {{"12.5", 12.5, false},
                        {"  -2e3 apples", -2000, false},
                        {"+0.25", 0.25, false},
                        {"abc", -1, true},
                        {std::string(38, ' ') + "9", 9, false},
                        {std::string(39, ' ') + "9", -1, true}};
    for (const Row& w : rows) {
        SCOPED_TRACE(w.text);
        WriteFile("c.txt", w.text);
        Rig c(u"SILO");
        c.WriteText(u"fname", u"c.txt");
        Set(c, u"yerr", -1);
        ASSERT_EQ(c->Init(0), XR_OK);
        ASSERT_EQ(c->Main(), XR_OK);
        EXPECT_EQ(XPinDouble(c.Out(u"y")), w.y);
        EXPECT_EQ(XPinBool(c.Out(u"E")), w.e);
        // A warm start loads nothing.
        WriteFile("c.txt", "5");
        ASSERT_EQ(c->Init(1), XR_OK);
        ASSERT_EQ(c->Main(), XR_OK);
        EXPECT_EQ(XPinDouble(c.Out(u"y")), w.y);
    }
}

TEST_F(Silo, FileNamesOutsideTheDataDirectoryAreRefused)
{
    WriteFile("sub/ok.txt", "4");
    struct Row {
        const XCHAR* name;
        bool ok;
    };
    const Row rows[] = {
        {u"sub/ok.txt", true},      {u"sub\\ok.txt", true},   {u"./sub/ok.txt", true},
        {u"../x.txt", false},       {u"sub/../../x.txt", false}, {u"sub/../ok.txt", false},
        {u"..\\x.txt", false},      {u"/etc/passwd", false},  {u"\\x.txt", false},
        {u"C:\\x.txt", false},      {u"sub//ok.txt", false},  {u"", false},
        {u"sub/", false},
    };
    for (const Row& w : rows) {
        SCOPED_TRACE(N(w.name));
        Rig r(u"SILO");
        r.WriteText(u"fname", w.name);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(XPinBool(r.Out(u"E")), !w.ok);
        if (w.ok)
            EXPECT_EQ(XPinDouble(r.Out(u"y")), 4);
        else
            EXPECT_EQ(XPinLong(r.Out(u"iE")), XR_INVALID_PARAM);
    }
    // A name that does not fit 255 characters with the data directory.
    Rig r(u"SILO");
    const std::u16string longName(255, u'a');
    r.WriteText(u"fname", longName.c_str());
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XPinLong(r.Out(u"iE")), XR_INVALID_PARAM);
    // No name: E, iE 0 and the warning result.
    Rig n(u"SILO");
    ASSERT_EQ(n->Init(0), XR_OK);
    EXPECT_EQ(n->Main(), XR_FALSE);
    EXPECT_TRUE(XPinBool(n.Out(u"E")));
    EXPECT_EQ(XPinLong(n.Out(u"iE")), 0);
}

// In a data directory that is the configuration's directory, SILO neither loads nor saves the
// runtime's own files (-106), and links planted there lead nowhere: a linked file is not read,
// and a save through a linked directory creates nothing outside.
TEST_F(Silo, OwnFilesAndLinksAreNeverReached)
{
    datatraps::TrapDir traps("42");
    traps.PlantFileLink("link.txt");
    struct Row {
        const XCHAR* name;
        bool own;
    };
    const Row rows[] = {{u"auth.orw", true},  {u"exec.orv", true},      {u"PLANT.ORV", true},
                        {u"logfile.txt", true}, {u"BasicLib_T.so", true}, {u"link.txt", false},
                        {u"ldir/secret", false}, {u"ldir/new.txt", false}};
    for (const Row& w : rows) {
        SCOPED_TRACE(N(w.name));
        Rig r(u"SILO");
        r.WriteText(u"fname", w.name);
        Set(r, u"yerr", -1);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);  // the load of a cold start
        EXPECT_TRUE(XPinBool(r.Out(u"E")));
        EXPECT_EQ(XPinDouble(r.Out(u"y")), -1);
        if (w.own) {
            EXPECT_EQ(XPinLong(r.Out(u"iE")), XR_INVALID_PARAM);
        }
        Set(r, u"u", 5);
        Set(r, u"SAVE", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        if (w.own) {
            EXPECT_TRUE(XPinBool(r.Out(u"E")));
            EXPECT_EQ(XPinLong(r.Out(u"iE")), XR_INVALID_PARAM);
        }
        traps.ExpectUntouched();
    }
}

// A process saving on every tick is killed at an arbitrary point: the file always holds one
// whole value that was saved, never an empty or partial text.
TEST_F(Silo, SaveKilledHalfWayLeavesAReadableValue)
{
    WriteFile("k.txt", "1");
    for (int round = 0; round < 3; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The child saves until it is killed: killed and reaped on every way out of the round.
        plat_test::ChildGuard child;
        const pid_t pid = child.Fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Rig r(u"SILO");
            r.WriteText(u"fname", u"k.txt");
            Set(r, u"SAVE", 1);
            Set(r, u"CSF", 1);
            r->Init(1);
            for (int k = 1;; ++k) {
                Set(r, u"u", 1000 + k % 7);
                r->Main();
                if (k == 10)
                    (void)!write(fds[1], "x", 1);  // the parent may kill from now on
            }
        }
        close(fds[1]);
        char c;
        const ssize_t nRead = read(fds[0], &c, 1);
        close(fds[0]);
        ASSERT_EQ(nRead, 1);
        child.Kill(SIGKILL);
        const std::string text = ReadFile("k.txt");
        SCOPED_TRACE(text);
        ASSERT_EQ(text.size(), 4u);
        EXPECT_GE(std::stoi(text), 1000);
        EXPECT_LE(std::stoi(text), 1006);
    }
}
