// SGSLP on its own: list items, file names and the states its parameters give. The commands
// against the pins of a running executive are in SgslpEndToEndTest.cpp.
#include <cstring>
#include <string>

#include "DataDirTraps.h"
#include "ExtraHarness.h"
#include "SgslpBlock.h"
#include "executive/XCore.h"

using namespace extratest;

TEST(Sgslp, ListItems)
{
    struct {
        const char16_t* list;
        bool single;
        int j;
        int result;
        const char16_t* block;
        const char16_t* pin;
    } cases[] = {
        {u"PID1:k, PID2:k", false, 1, 0, u"PID2", u"k"},
        {u"PID1:k; PID2:k;PID3:ti", false, 2, 0, u"PID3", u"ti"},
        {u"PID1:k, PID2:k", false, 2, -1, u"", u""},
        {u"PID1:k", true, 7, 0, u"PID1", u"k"},
        {u"PID1 : k", true, 0, PARSET_NO_COLON, u"", u""},
        {u"a:b,  \t ,c:d", false, 1, PARSET_BLANK_ITEM, u"", u""},
        {u"\n\t .Sub.Blk:arr[3] trailing", true, 0, 0, u".Sub.Blk", u"arr[3]"},
        {nullptr, true, 0, -1, u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.list));
        std::u16string block, pin;
        EXPECT_EQ(SGSLP::GetBlockParNames(c.list, c.single, c.j, block, pin), c.result);
        if (c.result == 0) {
            EXPECT_EQ(block, c.block);
            EXPECT_EQ(pin, c.pin);
        }
    }
}

// File names: plain relative names under the data directory (as the data directory resolves
// them); the backup takes "~" before the extension. Anything that could leave the directory
// is refused.
TEST(Sgslp, FileNames)
{
    XCHAR saved[XCORE_PATH_SIZE];
    std::memcpy(saved, g_sDataPath, sizeof saved);
    std::memcpy(g_sDataPath, u"/data", sizeof u"/data");
    struct {
        const char16_t* name;
        const char16_t* path;  // null: refused
        const char16_t* bak;
    } cases[] = {
        {u"status", u"status.ovs", u"status.~ovs"},
        {u"cfg.txt", u"cfg.txt", u"cfg.~txt"},
        {u"sub\\set.v2", u"sub/set.v2", u"sub/set.~v2"},
        {u"dir.d/plain", u"dir.d/plain.ovs", u"dir.d/plain.~ovs"},
        {u"./status", u"status.ovs", u"status.~ovs"},
        {u"../x", nullptr, nullptr},
        {u"..\\x", nullptr, nullptr},
        {u"a/../../x", nullptr, nullptr},
        {u"/etc/passwd", nullptr, nullptr},
        {u"C:\\status", nullptr, nullptr},
        {u"a//b", nullptr, nullptr},
        {u"", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.name));
        XCHAR path[SGSLP::kPathSize], bak[SGSLP::kPathSize];
        EXPECT_EQ(SGSLP::MakePaths(c.name, path, bak), c.path != nullptr);
        EXPECT_EQ(std::u16string(path), c.path != nullptr ? c.path : u"");
        EXPECT_EQ(std::u16string(bak), c.bak != nullptr ? c.bak : u"");
    }
    // A path that does not fit is refused, not cut.
    XCHAR path[SGSLP::kPathSize], bak[SGSLP::kPathSize];
    EXPECT_FALSE(SGSLP::MakePaths(std::u16string(250, u'a').c_str(), path, bak));
    // The runtime's one rule for names from clients, as the HMI transfers apply it.
    for (const clientnames::Name& c : clientnames::kNames)
        EXPECT_EQ(SGSLP::MakePaths(c.name, path, bak), c.accepted) << clientnames::Narrow(c.name);
    std::memcpy(g_sDataPath, saved, sizeof saved);
}

// The states OnParamChange derives; nps outside 0..16 is used as 1, so a list never indexes
// beyond its 16 sets.
TEST(Sgslp, DerivedStates)
{
    struct {
        XLONG nps, iprec, icolw;
        const char16_t* sc[3];
        XLONG nps0, iprec0, icolw0, fconn, fsngl, iconn;
    } cases[] = {
        {1, 12, 0, {u"A:x", nullptr, nullptr}, 1, 12, 0, 1, 1, 0},
        {3, 6, 12, {u"A:x", u"  \r\n", u"A:x, B:x"}, 3, 6, 12, 5, 1, 2},
        {20, 1, 30, {nullptr, u"A:x,", u"A:x;B:x"}, 1, 2, 23, 6, 2, 2},
        {-3, 16, 5, {u", A:x", nullptr, nullptr}, 1, 15, 0, 1, 1, 0},
        {16, 2, 2, {u"A:x ,  ", nullptr, nullptr}, 16, 2, 2, 1, 1, 0},
    };
    for (const auto& c : cases) {
        ExtraRig r(u"SGSLP");
        r.Set(u"nps", c.nps);
        r.Set(u"iprec", c.iprec);
        r.Set(u"icolw", c.icolw);
        for (int i = 0; i < 3; ++i)
            if (c.sc[i] != nullptr)
                r.WriteText(sgslppins::kScNames[i], c.sc[i]);
        r.Set(u"ips0", -1);
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r.SL(u"nps0"), c.nps0);
        EXPECT_EQ(r.SL(u"iprec0"), c.iprec0);
        EXPECT_EQ(r.SL(u"icolw0"), c.icolw0);
        EXPECT_EQ(r.SL(u"fconn"), c.fconn);
        EXPECT_EQ(r.SL(u"fsngl"), c.fsngl);
        EXPECT_EQ(r.SL(u"iconn"), c.iconn);
    }
}

TEST(Sgslp, PrefixFromTheRoot)
{
    struct {
        const char16_t* broot;
        const char16_t* prefix;
    } cases[] = {
        {u".", u"Task."}, {u" .Sub ", u"Task.Sub."}, {u"Other.Task", u"Other.Task."}, {u"X.", u"X."}, {u"   ", u""},
    };
    for (const auto& c : cases) {
        ExtraRig r(u"SGSLP");
        r.WriteText(u"broot", c.broot);
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(std::u16string(static_cast<SGSLP*>(r.Block())->GetPrefix()), c.prefix) << N(c.broot);
    }
}

// Without pins to reach, the commands report what they could not do.
TEST(Sgslp, CommandsWithoutPins)
{
    ExtraRig r(u"SGSLP");
    r.Set(u"nps", 2);
    r.WriteText(u"sc0", u"Nowhere:x");
    r.WriteText(u"fname", u"../escape");
    r.Set(u"ips0", -1);
    ASSERT_EQ(r->Init(0), XR_OK);
    struct {
        const char16_t* cmd;
        XLONG ips;
        XLONG iE;
    } cases[] = {{u"SET", 0, PARSET_SET_UNRESOLVED}, {u"GET", 1, PARSET_GET_UNRESOLVED},
                 {u"SET", 2, PARSET_BAD_SET},        {u"GET", -1, PARSET_BAD_SET},
                 {u"SAVE", 0, PARSET_NO_CREATE},     {u"LOAD", 0, PARSET_NO_FILE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.cmd));
        r.Set(u"ips", c.ips);
        r.Set(c.cmd, 1);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(XPinBool(r.Out(u"E")));
        EXPECT_EQ(r.L(u"iE"), c.iE);
        r.Set(c.cmd, 0);
        ASSERT_EQ(r->Main(), XR_OK);  // no edge: the outputs keep the last command's result
        EXPECT_EQ(r.L(u"iE"), c.iE);
    }
}

// In a data directory that is the configuration's directory, fname never names the runtime's
// own files: SAVE does not overwrite them (3) and LOAD does not read them (2). Links planted
// there lead nowhere: LOAD reads no linked file, SAVE writes through no linked directory and
// copies no linked file into its backup.
TEST(Sgslp, OwnFilesAndLinksAreNeverReached)
{
    datatraps::TrapDir traps("\"A:x\"\r\n1\r\n");
    traps.PlantFileLink("link.ovs");
    traps.PlantHardLink("hard.ovs");
    struct {
        const char16_t* fname;
        bool refused;  // SAVE refused as well
    } cases[] = {{u"auth.orw", true},      {u"exec.orv", true},  {u"logfile.txt", true}, {u"BasicLib_T.so", true},
                 {u"ldir/ps", false},      {u"link", false},     {u"hard", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.fname));
        ExtraRig r(u"SGSLP");
        r.Set(u"nps", 1);
        r.WriteText(u"sc0", u"Nowhere:x");
        r.WriteText(u"fname", c.fname);
        r.Set(u"ips0", -1);
        ASSERT_EQ(r->Init(0), XR_OK);
        for (const char16_t* cmd : {u"LOAD", u"SAVE"}) {
            r.Set(cmd, 1);
            ASSERT_EQ(r->Main(), XR_OK);
            r.Set(cmd, 0);
            ASSERT_EQ(r->Main(), XR_OK);
            if (cmd[0] == u'L' || c.refused) {
                EXPECT_EQ(r.L(u"iE"), cmd[0] == u'L' ? PARSET_NO_FILE : PARSET_NO_CREATE) << N(cmd);
            }
        }
        traps.ExpectUntouched();
        EXPECT_FALSE(std::filesystem::exists(traps.Data("link.~ovs")));
        EXPECT_FALSE(std::filesystem::exists(traps.Data("hard.~ovs"))) << "a hard-linked file copied";
    }
}
