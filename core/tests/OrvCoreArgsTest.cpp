// OrvCore's command-line parser, help and version texts, path derivation and settings step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "OrvCoreArgs.h"
#include "OrvCoreSettings.h"
#include "OrvProcess.h"

using orvtest::Narrow;
using orvtest::Wide;

namespace {

// Checks the way from command-line tokens to the runtime's paths. The parser tests feed tokens
// through Parse, which fixes the executable path and the initial print flags, and compare the
// resulting OrvCoreArgs; the derivation tests fill an OrvCorePaths by hand. The fixture at the end
// joins both with a settings store in a temporary directory, which has to be selected through the
// environment before the store is used. Many cases sit exactly on a buffer limit, so a changed
// path size or file name moves their numbers.
constexpr const char16_t* kExe = u"/opt/orv/bin/OrvCore";
constexpr XDWORD kInitialFlags = 0x333330;

// Puts a program name before the tokens, as main would receive it. The pointers in argv refer to
// the strings of aTokens, which live until the call has returned.
OrvCoreArgs Parse(std::vector<std::string> aTokens, XDWORD dwFlags = kInitialFlags)
{
    std::vector<const char*> argv{"OrvCore"};
    for (const std::string& s : aTokens)
        argv.push_back(s.c_str());
    return ParseOrvCoreArgs(static_cast<int>(argv.size()), argv.data(), kExe, dwFlags);
}

// One case of the parser table: the tokens and what must come out. Empty expectations
// for paths mean "empty"; kSame for flags means "unchanged".
struct ArgCase {
    // Shown by SCOPED_TRACE when a check fails, because all cases run in one loop.
    const char* sName;
    std::vector<std::string> aTokens;
    // For any action but Run the table checks nothing else, so the remaining fields of such a row
    // are only placeholders.
    OrvCoreAction nAction;
    XDWORD dwFlags;
    // An empty string also demands that bCfgNamed is false, a filled one that it is true.
    std::string sCfg;
    std::string sArc, sData, sHmi, sLog;
    int nPort;  // -1: no -T
    bool bStoreCfg;
};

// Stands for the initial flags, so a row cannot use this value as a mask it really expects.
constexpr XDWORD kSame = 0xFFFFFFFF;
const OrvCoreAction kRun = OrvCoreAction::Run;
const OrvCoreAction kErr = OrvCoreAction::CmdLineError;

// Tokens act from left to right, which the flag rows show: -M10 followed by -L gives 0x10 |
// 0x20000000 = 0x20000010, while -L followed by -M10 leaves 0x10 but keeps the log file name. In
// the same way -T0 followed by -T65535 leaves port 65535.
const ArgCase kCases[] = {
    {"no arguments", {}, kRun, kSame, "", "", "", "", "", -1, false},
    // The mask replaces every flag, the log-file bit of an earlier -L included.
    {"L then M", {"-L", "-M10"}, kRun, 0x10, "", "", "", "", "OrvCore.log", -1, false},
    {"M then L", {"-M10", "-L"}, kRun, 0x20000010, "", "", "", "", "OrvCore.log", -1, false},
    {"L with a name", {"-Lrun.log"}, kRun, kInitialFlags | 0x20000000, "", "", "", "", "run.log", -1, false},
    {"lower-case letters", {"-m1f", "-a/arc", "-b/data", "-w/hmi", "-t8080", "-c", "-l"}, kRun, 0x2000001F, "",
     "/arc", "/data", "/hmi", "OrvCore.log", 8080, true},
    {"C ignores its rest", {"-Cxyz"}, kRun, kSame, "", "", "", "", "", -1, true},
    {"T port limits", {"-T0", "-T65535"}, kRun, kSame, "", "", "", "", "", 65535, false},
    {"M with a 0x prefix", {"-M0x40"}, kRun, 0x40, "", "", "", "", "", -1, false},
    // Missing or unreadable arguments, unknown letters, a lone dash.
    {"T without a number", {"-T"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"T with letters", {"-Tabc"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"T above 65535", {"-T65536"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"T negative", {"-T-1"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"M not hexadecimal", {"-Mxyz"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"M without a mask", {"-M"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"A without a path", {"-A"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"B without a path", {"-B"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"W without a path", {"-W"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"P without a path", {"-P"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"letter F", {"-F"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"lone dash", {"-"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"RegServer with more letters", {"-RegServerX"}, kErr, kSame, "", "", "", "", "", -1, false},
    // -H, -V and errors end the parse where they stand.
    {"H before an error", {"-H", "-X"}, OrvCoreAction::Help, kSame, "", "", "", "", "", -1, false},
    {"error before H", {"-X", "-h"}, kErr, kSame, "", "", "", "", "", -1, false},
    {"V before an error", {"-v", "-X"}, OrvCoreAction::Version, kSame, "", "", "", "", "", -1, false},
    // Configuration tokens: directory, ".orv" rule on the file-name part, last one wins.
    {"bare name", {"plant"}, kRun, kSame, "/opt/orv/bin/plant.orv", "", "", "", "", -1, false},
    {"bare name with a dot", {"plant.v2"}, kRun, kSame, "/opt/orv/bin/plant.v2", "", "", "", "", -1, false},
    {"path with a dot", {"/srv/plant.cfg"}, kRun, kSame, "/srv/plant.cfg", "", "", "", "", -1, false},
    {"path without a dot", {"/srv/plant"}, kRun, kSame, "/srv/plant.orv", "", "", "", "", -1, false},
    {"dot only in a directory", {"/home/u/.config/orv/exec"}, kRun, kSame, "/home/u/.config/orv/exec.orv", "", "", "",
     "", -1, false},
    {"relative path", {"conf.d/plant"}, kRun, kSame, "conf.d/plant.orv", "", "", "", "", -1, false},
    {"backslash path", {"C:\\orv\\plant"}, kRun, kSame, "C:\\orv\\plant.orv", "", "", "", "", -1, false},
    {"last configuration wins", {"/a/one", "-C", "/b/two.orv"}, kRun, kSame, "/b/two.orv", "", "", "", "", -1, true},
    // The shell has unquoted the tokens: a blank or a quote inside a token is part of it.
    {"blank inside a token", {"/srv/my plant/x"}, kRun, kSame, "/srv/my plant/x.orv", "", "", "", "", -1, false},
    {"quote inside a token", {"\"q\""}, kRun, kSame, "/opt/orv/bin/\"q\".orv", "", "", "", "", -1, false},
    {"blank inside an option", {"-A/srv/my arc"}, kRun, kSame, "", "/srv/my arc", "", "", "", -1, false},
};

// Runs every row through Parse and compares the fields one by one with EXPECT, so one wrong field
// does not hide the others or the rows after it.
TEST(OrvCoreArgs, Table)
{
    for (const ArgCase& c : kCases) {
        SCOPED_TRACE(c.sName);
        OrvCoreArgs a = Parse(c.aTokens);
        EXPECT_EQ(a.nAction, c.nAction);
        // A parse that ended early has no defined settings to compare here.
        if (c.nAction != kRun)
            continue;
        EXPECT_EQ(a.dwPrintFlags, c.dwFlags == kSame ? kInitialFlags : c.dwFlags);
        EXPECT_EQ(Narrow(a.sCfgFilePath), c.sCfg);
        EXPECT_EQ(a.bCfgNamed, !c.sCfg.empty());
        EXPECT_EQ(Narrow(a.sArcPath), c.sArc);
        EXPECT_EQ(Narrow(a.sDataPath), c.sData);
        EXPECT_EQ(Narrow(a.sHmiPath), c.sHmi);
        EXPECT_EQ(Narrow(a.sLogFileName), c.sLog);
        // The log file counts as given by its name, not by the print flag: in the row "L then M"
        // the flag is gone and bLogFile is still true.
        EXPECT_EQ(a.bLogFile, !c.sLog.empty());
        // Port 0 counts as given, therefore the test is >= 0 and -1 marks a missing -T.
        EXPECT_EQ(a.bTcpPort, c.nPort >= 0);
        if (c.nPort >= 0) {
            EXPECT_EQ(a.wTcpPort, c.nPort);
        }
        EXPECT_EQ(a.bStoreCfg, c.bStoreCfg);
        EXPECT_TRUE(a.aRegister.empty());
    }
}

// External programs are allowed only from the directory that -P names.
TEST(OrvCoreArgs, ProgramDirectory)
{
    EXPECT_EQ(Narrow(Parse({}).sProgPath), "");
    EXPECT_EQ(Narrow(Parse({"-P/opt/orv/progs"}).sProgPath), "/opt/orv/progs");
    // The option is accepted in either case, and a repeated one replaces the directory before it.
    EXPECT_EQ(Narrow(Parse({"-p/x", "-P/y"}).sProgPath), "/y");
}

// Reboot, power-off and setting the clock are allowed only with -S (no value).
TEST(OrvCoreArgs, SystemControl)
{
    EXPECT_FALSE(Parse({}).bSystemControl);
    EXPECT_FALSE(Parse({"-P/x", "-C"}).bSystemControl);
    EXPECT_TRUE(Parse({"-S"}).bSystemControl);
    EXPECT_TRUE(Parse({"-s", "-T0"}).bSystemControl);
    // The option takes no value, so any text after the letter is an error instead of being ignored
    // as with -C.
    const OrvCoreArgs bad = Parse({"-Syes"});
    EXPECT_EQ(bad.nAction, OrvCoreAction::CmdLineError);
    EXPECT_EQ(bad.sBadToken, "-Syes");
}

// NC programs may name an absolute BaseDir only below the directories that -N names: none
// without the option; each -N adds one absolute directory, at most eight, and each is logged.
TEST(OrvCoreArgs, NcProgramDirectories)
{
    const OrvCoreArgs none = Parse({});
    EXPECT_EQ(none.nNcDirs, 0);
    // Without -N there is no note at all, so an empty list means that no directory was opened.
    EXPECT_TRUE(OrvCoreOptionNotes(none).empty());
    const OrvCoreArgs two = Parse({"-N/srv/nc", "-n/mnt/usb/programs/"});
    EXPECT_EQ(two.nAction, kRun);
    // ASSERT ends the test here, since the next lines index both entries.
    ASSERT_EQ(two.nNcDirs, 2);
    EXPECT_EQ(Narrow(two.aNcDirs[0]), "/srv/nc");
    // The directory is kept as typed, its closing slash included.
    EXPECT_EQ(Narrow(two.aNcDirs[1]), "/mnt/usb/programs/");
    // The notes come in the order of the options, one complete line for each directory.
    EXPECT_EQ(OrvCoreOptionNotes(two), (std::vector<std::string>{
                                           "OrvCore: NC programs may be read below '/srv/nc' (-N)\n",
                                           "OrvCore: NC programs may be read below '/mnt/usb/programs/' (-N)\n"}));
    std::vector<std::string> eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back("-N/nc" + std::to_string(i));
    // Eight directories fill the table; the ninth added below is an error and is not silently
    // dropped.
    EXPECT_EQ(Parse(eight).nNcDirs, 8);
    eight.push_back("-N/nc8");
    EXPECT_EQ(Parse(eight).nAction, kErr);
    // In turn: no directory, a relative one, one starting with a dot, a parent step in the middle,
    // a parent step at the end, and a backslash root. The parent steps matter because /srv/../etc
    // would name a directory outside /srv.
    for (const char* bad : {"-N", "-Nnc", "-N./nc", "-N/srv/../etc", "-N/srv/..", "-N" "\\srv"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Parse({bad}).nAction, kErr);
    }
    // Only a whole component of two dots is a parent step; a name that merely begins with them is
    // accepted.
    EXPECT_EQ(Parse({"-N/srv/..nc"}).nAction, kRun);
    // The slash and 255 letters make 256 units, one more than a path buffer holds beside its
    // terminator.
    EXPECT_EQ(Parse({"-N/" + std::string(255, 'a')}).nAction, kErr);
}

TEST(OrvCoreArgs, ErrorNamesTheToken)
{
    // The first token is valid, so the reported one must be the token that failed and not simply
    // the first.
    EXPECT_EQ(Parse({"-A/x", "-Q"}).sBadToken, "-Q");
}

TEST(OrvCoreArgs, RegistrationOptionsInAnyCase)
{
    OrvCoreArgs a = Parse({"-regserver", "-UNREGSERVER", "/srv/x"});
    // Registration options are collected and do not end the parse: the configuration after them is
    // still read and the action stays Run.
    EXPECT_EQ(a.nAction, kRun);
    // Guards the indexing below; the list keeps the order of the command line.
    ASSERT_EQ(a.aRegister.size(), 2u);
    EXPECT_EQ(a.aRegister[0], OrvCoreRegistration::RegServer);
    EXPECT_EQ(a.aRegister[1], OrvCoreRegistration::UnregServer);
}

// A path that does not fit its buffer is a command-line error, never cut.
TEST(OrvCoreArgs, PathsThatDoNotFitAreErrors)
{
    // The two lengths lie on either side of the limit: 255 units plus the terminator fill a path
    // buffer, 256 do not fit.
    const std::string s255(255, 'a');
    const std::string s256(256, 'a');
    struct Limit {
        const char* sName;
        std::string sFits, sTooLong;
    } aLimits[] = {
        {"-A", "-A" + s255, "-A" + s256},
        {"-B", "-B" + s255, "-B" + s256},
        {"-W", "-W" + s255, "-W" + s256},
        {"-L", "-L" + std::string(XLOG_FILE_NAME_SIZE - 1, 'l'), "-L" + std::string(XLOG_FILE_NAME_SIZE, 'l')},
        // With a directory the token stands alone: 251 units + ".orv" fill 255 units.
        {"path", "/" + std::string(250, 'c'), "/" + std::string(251, 'c')},
        {"path with a dot", "/" + std::string(252, 'c') + ".x", "/" + std::string(253, 'c') + ".x"},
        // Without one it goes below "/opt/orv/bin/" (13 units).
        {"bare name", std::string(238, 'c'), std::string(239, 'c')},
    };
    // Each pair differs by one unit, so both sides of a limit are checked. For the bare name, 13 +
    // 238 + 4 = 255 units fit and 239 letters give 256; for the path with a dot, 1 + 252 + 2 = 255
    // fit because no extension is added.
    for (const Limit& l : aLimits) {
        SCOPED_TRACE(l.sName);
        OrvCoreArgs a = Parse({l.sFits});
        EXPECT_EQ(a.nAction, kRun);
        EXPECT_EQ(Parse({l.sTooLong}).nAction, kErr);
    }
    // Shows that the longest accepted path arrives whole: 1 + 250 + 4 = 255 units.
    EXPECT_EQ(xstrlen(Parse({"/" + std::string(250, 'c')}).sCfgFilePath), 255);
}

TEST(OrvCoreArgs, HelpText)
{
    const std::string sHelp = OrvCoreHelpText(false);
    // rfind with start position 0 can match only at the beginning, so this is a test of the
    // prefix.
    EXPECT_EQ(sHelp.rfind("OrvCore [-H|V|C|F|A|B|L|M] [<cfg_file>[.orv]]\n <cfg_file> ... Compiled file name\n", 0), 0u);
    EXPECT_NE(sHelp.find(" -M<mask> ... mask for loging (see DPF_XXX in DPrint)'\n\nRegistration: OrvCore -<regopt>\n"),
              std::string::npos);
    // The last line has 33 characters with its line feed; a change to its wording needs a new
    // count here.
    EXPECT_EQ(sHelp.substr(sHelp.size() - 33), " -UnregServer ... Unreg. OrvCore\n");
    // The error form is the same text behind one extra line, so both forms stay in step.
    EXPECT_EQ(OrvCoreHelpText(true), "Command line error!\n" + sHelp);
    // Measures the longer form, the one with the error line.
    EXPECT_LT(OrvCoreHelpText(true).size(), 1024u);
}

TEST(OrvCoreArgs, VersionText)
{
    EXPECT_EQ(OrvCoreVersionText(ORVCORE_VERSION), "Version 2.10.3\nRevision 4382\nDate 2014-07-12\n");
    _XV xvDebug = ORVCORE_VERSION;
    // A negative build number marks a debug build: its sign turns into the suffix and the revision
    // is printed without it.
    xvDebug.nBuild = -4382;
    EXPECT_EQ(OrvCoreVersionText(xvDebug), "Version 2.10.3\nRevision 4382 - DEBUG\nDate 2014-07-12\n");
}

// Path derivation after the settings step.
struct DeriveCase {
    const char* sName;
    // There is no input for the data and HMI paths, so every case shows what they become when
    // nothing was given.
    std::string sCfgFile, sArc, sAuth;
    // The HMI path has no expectation of its own; the loop compares it with sWantCfgPath.
    std::string sWantCfgFile, sWantCfgPath, sWantArc, sWantData, sWantAuth;
};

// The order of derivation shows in the bare name exec.orv: it is first placed below /work/cur,
// then its directory becomes the configuration path, and from that come the unset paths and the
// users file. A users file that starts with a slash or a backslash is left alone. A directory in
// backslash form keeps its form, but the users file is joined to it with a slash.
TEST(OrvCoreArgs, DerivePaths)
{
    const DeriveCase aCases[] = {
        {"directories from the configuration", "/srv/plant/x.orv", "", "auth.orw", "/srv/plant/x.orv", "/srv/plant",
         "/srv/plant", "/srv/plant", "/srv/plant/auth.orw"},
        {"a given archive path stays", "/srv/plant/x.orv", "/var/arc", "auth.orw", "/srv/plant/x.orv", "/srv/plant",
         "/var/arc", "/srv/plant", "/srv/plant/auth.orw"},
        {"absolute users file stays", "/srv/x.orv", "", "/etc/orv/users.orw", "/srv/x.orv", "/srv", "/srv", "/srv",
         "/etc/orv/users.orw"},
        {"device-root users file stays", "/srv/x.orv", "", "\\auth.orw", "/srv/x.orv", "/srv", "/srv", "/srv",
         "\\auth.orw"},
        {"backslash directories", "C:\\orv\\x.orv", "", "auth.orw", "C:\\orv\\x.orv", "C:\\orv", "C:\\orv", "C:\\orv",
         "C:\\orv/auth.orw"},
        {"no directory: current directory", "exec.orv", "", "auth.orw", "/work/cur/exec.orv", "/work/cur",
         "/work/cur", "/work/cur", "/work/cur/auth.orw"},
        {"configuration in the root", "/x.orv", "", "auth.orw", "/x.orv", "/", "/", "/", "/auth.orw"},
    };
    for (const DeriveCase& c : aCases) {
        SCOPED_TRACE(c.sName);
        // A new object for each case, so no path derived for one row can pass for a given path in
        // the next.
        OrvCorePaths p;
        xstrcpy(p.sCfgFilePath, ORV_PATH_SIZE, Wide(c.sCfgFile).c_str());
        xstrcpy(p.sArcPath, ORV_PATH_SIZE, Wide(c.sArc).c_str());
        xstrcpy(p.sAuthFilePath, ORV_PATH_SIZE, Wide(c.sAuth).c_str());
        // The current directory matters only to the row whose configuration has no directory.
        ASSERT_TRUE(DeriveOrvCorePaths(p, u"/work/cur"));
        EXPECT_EQ(Narrow(p.sCfgFilePath), c.sWantCfgFile);
        EXPECT_EQ(Narrow(p.sCfgPath), c.sWantCfgPath);
        EXPECT_EQ(Narrow(p.sArcPath), c.sWantArc);
        EXPECT_EQ(Narrow(p.sDataPath), c.sWantData);
        EXPECT_EQ(Narrow(p.sHmiPath), c.sWantCfgPath);
        EXPECT_EQ(Narrow(p.sAuthFilePath), c.sWantAuth);
    }
}

TEST(OrvCoreArgs, DerivedPathsThatDoNotFitFail)
{
    // The users file below a 250-unit directory does not fit 255 units.
    OrvCorePaths p;
    // The configuration path itself just fits, with 1 + 248 + 6 = 255 units. Its directory has
    // 249, and "/auth.orw" adds 9, which makes 258, so the failure comes from the users file
    // alone.
    xstrcpy(p.sCfgFilePath, ORV_PATH_SIZE, Wide("/" + std::string(248, 'd') + "/x.orv").c_str());
    xstrcpy(p.sAuthFilePath, ORV_PATH_SIZE, u"auth.orw");
    EXPECT_FALSE(DeriveOrvCorePaths(p, u"/"));
    // A bare configuration name below a long current directory.
    OrvCorePaths q;
    xstrcpy(q.sCfgFilePath, ORV_PATH_SIZE, u"exec.orv");
    // The directory's 251 units and the 9 of "/exec.orv" make 260.
    EXPECT_FALSE(DeriveOrvCorePaths(q, Wide("/" + std::string(250, 'd')).c_str()));
}

TEST(OrvCoreArgs, DefaultCfgFilePath)
{
    XCHAR s[ORV_PATH_SIZE];
    ASSERT_TRUE(DefaultCfgFilePath(u"/opt/orv/bin/OrvCore", s));
    EXPECT_EQ(Narrow(s), "/opt/orv/bin/exec.orv");
    ASSERT_TRUE(DefaultCfgFilePath(u"C:\\orv\\OrvCore.exe", s));
    // The directory ends at the last separator of either kind, and the new name is always joined
    // with a slash.
    EXPECT_EQ(Narrow(s), "C:\\orv/exec.orv");
    // The executable's path fits with 1 + 246 + 8 = 255 units, but "/exec.orv" is one unit longer
    // than "/OrvCore", so the result would need 256.
    EXPECT_FALSE(DefaultCfgFilePath(Wide("/" + std::string(246, 'd') + "/OrvCore").c_str(), s));
}

// The settings step against a store of the test's own.
class OrvCoreSettingsTest : public ::testing::Test {
protected:
    // Gives each test a directory of its own, so values stored by one test are not found by the
    // next.
    void SetUp() override
    {
        m_sDir = orvtest::MakeTempDir();
        // A failed ASSERT here keeps the test body from running, and with it from writing to a
        // store outside the temporary directory.
        ASSERT_FALSE(m_sDir.empty());
        setenv("ORV_SETTINGS_DIR", m_sDir.c_str(), 1);
        xstrcpy(m_Paths.sOrvCorePath, ORV_PATH_SIZE, kExe);
        // A bare name that no derivation yields, so a test can tell whether the step replaced it
        // or left it.
        xstrcpy(m_Paths.sCfgFilePath, ORV_PATH_SIZE, u"exec.orv");
    }
    // Runs after a failed test too, so the variable does not reach later tests in this process.
    void TearDown() override { unsetenv("ORV_SETTINGS_DIR"); }

    std::string m_sDir;
    OrvCorePaths m_Paths;
};

TEST_F(OrvCoreSettingsTest, StoredFullPathReplacesTheExecutablePath)
{
    // Storing one value makes the key exist, so the step takes the branch that reads values and
    // not the one for a new key.
    OSRegSetString(OS_HKLM, ORVCORE_KEY, u"FullPath", u"/usr/lib/orv/OrvCore");
    OrvCoreArgs args = Parse({});
    ASSERT_EQ(LoadRegistrySettings(args, m_Paths), 0);
    EXPECT_EQ(Narrow(m_Paths.sOrvCorePath), "/usr/lib/orv/OrvCore");
    // DefaultCfg was missing: computed from the stored path and written.
    EXPECT_EQ(Narrow(m_Paths.sCfgFilePath), "/usr/lib/orv/exec.orv");
    EXPECT_EQ(orvtest::QueryString(ORVCORE_KEY, u"DefaultCfg"), "/usr/lib/orv/exec.orv");
    // CmdLine is written only together with FullPath, and FullPath was readable here.
    EXPECT_EQ(orvtest::QueryString(ORVCORE_KEY, u"CmdLine"), "<missing>");
}

TEST_F(OrvCoreSettingsTest, NamedConfigurationIsNotReplacedByDefaultCfg)
{
    OSRegSetString(OS_HKLM, ORVCORE_KEY, u"FullPath", kExe);
    OSRegSetString(OS_HKLM, ORVCORE_KEY, u"DefaultCfg", u"/srv/stored.orv");
    OrvCoreArgs args = Parse({"/srv/named"});
    // Done by the test because the settings step looks only at bCfgNamed and expects the named
    // path in m_Paths already.
    xstrcpy(m_Paths.sCfgFilePath, ORV_PATH_SIZE, args.sCfgFilePath);
    ASSERT_TRUE(OrvCoreSettingsStep(args, m_Paths));
    EXPECT_EQ(Narrow(m_Paths.sCfgFilePath), "/srv/named.orv");
    EXPECT_EQ(Narrow(m_Paths.sCfgPath), "/srv");
    // Without -C the named configuration holds for this run only and the stored default stays.
    EXPECT_EQ(orvtest::QueryString(ORVCORE_KEY, u"DefaultCfg"), "/srv/stored.orv");
}

TEST_F(OrvCoreSettingsTest, StoredDefaultCfgTooLongIsRecomputed)
{
    OSRegSetString(OS_HKLM, ORVCORE_KEY, u"FullPath", kExe);
    // With its slash the value has 301 units, so the query into the path buffer fails and the
    // value is treated like a missing one.
    OSRegSetString(OS_HKLM, ORVCORE_KEY, u"DefaultCfg", Wide("/" + std::string(300, 'x')).c_str());
    ASSERT_EQ(LoadRegistrySettings(Parse({}), m_Paths), 0);
    EXPECT_EQ(Narrow(m_Paths.sCfgFilePath), "/opt/orv/bin/exec.orv");
    // The unusable value is also overwritten, so the next start reads a good one.
    EXPECT_EQ(orvtest::QueryString(ORVCORE_KEY, u"DefaultCfg"), "/opt/orv/bin/exec.orv");
}

TEST_F(OrvCoreSettingsTest, KeyErrorLeavesPathsAndDerivationGoesOn)
{
    // A settings directory that is a file: the key can be neither opened nor created.
    std::string sFile = m_sDir + "/file";
    ASSERT_TRUE(orvtest::WriteFile(sFile, "x"));
    // Replaces the directory chosen in SetUp; TearDown removes the variable in either case.
    setenv("ORV_SETTINGS_DIR", sFile.c_str(), 1);
    OrvCoreArgs args = Parse({});
    EXPECT_EQ(LoadRegistrySettings(args, m_Paths), -1);
    // The unchanged name shows that the error return comes before any path is touched.
    EXPECT_EQ(Narrow(m_Paths.sCfgFilePath), "exec.orv");
    // The same error occurs again inside the step, which goes on with the caller's paths and
    // succeeds.
    ASSERT_TRUE(OrvCoreSettingsStep(args, m_Paths));
    EXPECT_EQ(m_Paths.sCfgFilePath[0], u'/');  // resolved against the current directory
}

}  // namespace
