// The toolkit's start and stop: settings with their fallbacks, the ConfigFlags modes of
// StartServing, saving the address space at exit, restart after a stop with final state 0.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ComTestUtil.h"
#include "platform/OSSettings.h"
#include "toolkit/ItemDefFile.h"
#include "toolkit/ServerMain.h"
#include "toolkit/Toolkit.h"

namespace {

using namespace com_test;

// Runs Toolkit and RunOptions against a settings store in a temporary directory and a driver that
// only logs its calls. Each toolkit test first writes registry-style values under this key, then
// builds a Toolkit with Make, starts or loads it, and compares the settings, the log and the
// address space. The fixture's log and cur are shared with the driver, so they must stay valid
// while it runs. The command-line test lets RunOptions fill the same store and reads the values
// back at the end.
const std::u16string kKey = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\gatewaysrv";

// Records what the toolkit asks of it; Open adds one item when the file mode is 0.
class RecordingDriver : public IODriver {
public:
    // The address space is passed as a function, not a pointer, so that it is looked up when Open
    // runs. pLog is borrowed and must outlive the driver.
    RecordingDriver(std::vector<std::string>* pLog, std::function<AddressSpace*()> space, HRESULT hrOpen)
        : m_pLog(pLog), m_space(std::move(space)), m_hrOpen(hrOpen)
    {
    }
    HRESULT Open(LPCWSTR sTarget, DWORD dwFlags) override
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "open 0x%X", dwFlags);
        m_pLog->push_back(buf);
        // The low three bits of the flags are the file mode. 0x41 & 7 = 1 adds nothing, while 0x40
        // and 0x80 both give 0 and add the item. The item goes in before m_hrOpen is returned, so
        // even a refused open leaves dev.opened behind.
        if ((dwFlags & 7) == 0 && m_space() != nullptr)
            m_space()->AddItemDef(u"dev.opened", ItemAddress{}, VT_I4, 3, 1000, true);
        return m_hrOpen;
    }
    std::vector<std::string>* m_pLog;
    std::function<AddressSpace*()> m_space;
    HRESULT m_hrOpen;
};

class ToolkitTest : public ComTest {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orv_toolkit_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        setenv("ORV_SETTINGS_DIR", dir.c_str(), 1);
        file = dir + "/items.txt";
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // before a toolkit reads it.
        std::ofstream(file) << "dev.fromfile 0000000000000000000000000000000000000000 3 3 1000 ;\r\nend\r\n";
    }
    void TearDown() override
    {
        unsetenv("ORV_SETTINGS_DIR");
        std::filesystem::remove_all(dir);
        ComTest::TearDown();
    }
    // Builds a Toolkit without starting it. dwDefault is the ConfigFlags value that applies when
    // the store holds none, and hrOpen is what the driver's Open will answer. cur is set before
    // returning because the driver reaches the address space through it. It does not own the
    // Toolkit and is valid only while the returned pointer lives, so keep one Toolkit at a time.
    std::unique_ptr<Toolkit> Make(HRESULT hrOpen = S_OK, DWORD dwDefault = 0x07E50000)
    {
        ToolkitApp app;
        app.sKey = kKey;
        app.dwDefaultConfigFlags = dwDefault;
        app.createDriver = [this, hrOpen]() -> IODriver* {
            return new RecordingDriver(&log, [this] { return cur->Space(); }, hrOpen);
        };
        app.exitDriver = [this] { log.push_back("exit driver"); };
        auto tk = std::make_unique<Toolkit>(app);
        tk->tickSource = [] { return 0u; };
        cur = tk.get();
        return tk;
    }
    // Widens byte by byte, which is right for ASCII paths only.
    std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    void SetFlags(DWORD f)
    {
        ASSERT_EQ(0, OSRegSetDWord(OS_HKLM, kKey.c_str(), u"ConfigFlags", f));
        ASSERT_EQ(0, OSRegSetString(OS_HKLM, kKey.c_str(), u"FileName", U16(file).c_str()));
    }
    std::string dir, file;
    std::vector<std::string> log;
    Toolkit* cur = nullptr;
};

// Each case starts from empty keys, loads once and checks both the values in memory and what was
// written back. The user key wins over the machine key, and a value of the wrong type counts as
// missing.
TEST_F(ToolkitTest, SettingsFallBackAndMissingOnesAreWritten)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        DWORD flags, minRefresh, initDelay;
        double acceptable;
        std::u16string target;
    };
    const Case cases[] = {
        {"nothing stored", [] {}, 0x07E50000, 10, 0, 0.2, u""},
        {"machine values", [] {
             OSRegSetDWord(OS_HKLM, kKey.c_str(), u"ConfigFlags", 0x41);
             OSRegSetDWord(OS_HKLM, kKey.c_str(), u"MinRefresh", 50);
             // Stored in hundredths: 150 comes back as 1.5.
             OSRegSetDWord(OS_HKLM, kKey.c_str(), u"AcceptableDelay", 150);
             OSRegSetString(OS_HKLM, kKey.c_str(), u"TargetName", u"plc1");
         }, 0x41, 50, 0, 1.5, u"plc1"},
        {"user over machine", [] {
             // The two values are written in opposite orders, machine first here and user first
             // for TargetName, so the result cannot depend on which was written last.
             OSRegSetDWord(OS_HKLM, kKey.c_str(), u"InitCallbackDelay", 5);
             OSRegSetDWord(OS_HKCU, kKey.c_str(), u"InitCallbackDelay", 7);
             OSRegSetString(OS_HKCU, kKey.c_str(), u"TargetName", u"plc2");
             OSRegSetString(OS_HKLM, kKey.c_str(), u"TargetName", u"plc1");
         }, 0x07E50000, 10, 7, 0.2, u"plc2"},
        {"wrong types", [] {
             // The text "0x80" is not parsed as a number; the default flags apply instead.
             OSRegSetString(OS_HKLM, kKey.c_str(), u"ConfigFlags", u"0x80");
             OSRegSetString(OS_HKLM, kKey.c_str(), u"AcceptableDelay", u"5");
             OSRegSetDWord(OS_HKLM, kKey.c_str(), u"TargetName", 3);
         }, 0x07E50000, 10, 0, 0.2, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The results are not checked, since in the first round there may be nothing to delete.
        OSRegDeleteKey(OS_HKLM, kKey.c_str());
        OSRegDeleteKey(OS_HKCU, kKey.c_str());
        c.prepare();
        auto tk = Make();
        EXPECT_EQ(0, tk->LoadSettings());
        Toolkit::Settings s = tk->GetSettings();
        EXPECT_EQ(c.flags, s.dwConfigFlags);
        EXPECT_EQ(c.minRefresh, s.dwMinRefresh);
        EXPECT_EQ(c.initDelay, s.dwInitCallbackDelay);
        EXPECT_DOUBLE_EQ(c.acceptable, s.dAcceptableDelay);
        EXPECT_EQ(c.target, s.sTargetName);
        // ConfigFlags and the texts are in the machine key afterwards, with their types.
        XDWORD dw = 0;
        // Queried by type, so after the "wrong types" case this also shows that the text was
        // replaced by a number.
        EXPECT_EQ(0, OSRegQueryDWord(OS_HKLM, kKey.c_str(), u"ConfigFlags", &dw));
        char16_t buf[64];
        EXPECT_EQ(0, OSRegQueryString(OS_HKLM, kKey.c_str(), u"FileName", buf, 64, nullptr));
    }
    // The store's files are readable by the owner only: the target list may hold a login.
    struct stat st;
    ASSERT_EQ(0, stat((dir + "/HKLM.txt").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Each row gives the flags, the driver's answer, and the expected result, calls and items. File
// mode 2 fails in both orders: 0x02 stops before the driver is opened, 0x42 only after it, and
// since 0x42 & 7 = 2 the driver adds no item either.
TEST_F(ToolkitTest, StartServingFollowsConfigFlags)
{
    struct Case {
        DWORD flags;
        HRESULT hrOpen;
        HRESULT hr;
        std::vector<std::string> calls;
        std::vector<std::u16string> items;  // in the address space afterwards
    };
    const Case cases[] = {
        {0x00, S_OK, S_OK, {"open 0x0"}, {u"dev.opened"}},
        {0x01, S_OK, S_OK, {"open 0x1"}, {u"dev.fromfile"}},  // file first, then open
        {0x41, S_OK, S_OK, {"open 0x41"}, {u"dev.fromfile"}},  // open first, then the file
        {0x40, S_OK, S_OK, {"open 0x40"}, {u"dev.opened"}},
        {0x10, S_OK, S_OK, {"open 0x10"}, {u"dev.opened"}},  // on the open thread
        {0x50, S_OK, S_OK, {"open 0x50"}, {u"dev.opened"}},
        {0x81, S_OK, S_OK, {"open 0x80"}, {u"dev.opened"}},  // opened with file mode 0, then written
        {0x02, S_OK, E_FAIL, {}, {}},
        {0x42, S_OK, E_FAIL, {"open 0x42"}, {}},
        {0x00, E_ACCESSDENIED, E_ACCESSDENIED, {"open 0x0"}, {u"dev.opened"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Written anew each round because the 0x81 row saves the address space over it.
        std::ofstream(file) << "dev.fromfile 0000000000000000000000000000000000000000 3 3 1000 ;\r\nend\r\n";
        SetFlags(c.flags);
        log.clear();
        auto tk = Make(c.hrOpen);
        HRESULT hr = tk->InitOpcServer();
        // With 0x10 the driver opens on another thread and the log has no lock, so it may be read
        // only after this wait.
        tk->WaitOpened();
        EXPECT_EQ(c.hr, hr);
        EXPECT_EQ(c.calls, std::vector<std::string>(log.begin(), log.end()));
        std::vector<std::u16string> items;
        // Without an address space the list stays empty, which is what the E_FAIL rows expect.
        if (tk->Space() != nullptr) tk->Space()->ForEach([&](ItemDef& d) { items.push_back(d.sName); });
        EXPECT_EQ(c.items, items);
        // Stopped after the comparisons, so the exit callback's log entry is not among the
        // expected calls.
        tk->ExitOpcServer(2);
    }
}

}  // namespace

namespace {

// An environment that does nothing but keep messages as "caption: text", so that what RunOptions
// would show can be compared.
class MessageRecorder : public ServerEnv {
public:
    AddressSpace* Space() override { return nullptr; }
    void OnGroupEvent(COPCGroupImpl*, DWORD) override {}
    void* SetTimer(COPCGroupImpl*, DWORD) override { return nullptr; }
    void KillTimer(void*) override {}
    uint32_t Tick() override { return 0; }
    DWORD MinRefresh() override { return 10; }
    DWORD InitCallbackDelay() override { return 0; }
    HRESULT Refresh(COPCGroupImpl*, DWORD) override { return S_OK; }
    void MessageBox(const char* sText, const char* sCaption) override
    {
        messages.push_back(std::string(sCaption) + ": " + sText);
    }
    std::vector<std::string> messages;
};

// The store is deliberately not cleared between cases: the checks after the loop read what the
// options left there, and -UnregServer must come after -regserver to have something to remove.
// Option names match in either case (-C and -c). An unknown option is reported, but the program
// still serves.
TEST_F(ToolkitTest, CommandLineOptions)
{
    const RegEntry reg[] = {{RegRoot::ClassesRoot, u"OrvControls.testsrv", RegEntry::Key, nullptr, nullptr, 0, false},
                            {RegRoot::ClassesRoot, u"OrvControls.testsrv", RegEntry::String, u"", u"Test Server", 0, false},
                            {RegRoot::ClassesRoot, u"OrvControls.testsrv\\Module", RegEntry::String, u"", u"%MODULE%", 0, false}};
    ServerProgram prog{"testsrv", kKey, reg, 3};
    struct Case {
        std::vector<std::string> args;
        bool bServe;
        bool bExitZero;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {{}, true, true, {}},
        {{"-Embedding"}, true, true, {}},
        {{"bogus"}, true, true, {"testsrv Error: Invalid option \"bogus\"\n"}},
        {{"-regserver"}, false, true, {"testsrv: Registration O.K."}},
        {{"-T=user:secret@plc1;plc2"}, false, true, {}},
        {{"-C=0x80"}, false, true, {}},
        {{"-c=abc"}, false, false, {"testsrv Error: Set config flags failed"}},
        {{"-F=/var/lib/orv/my items.txt", "-D=010"}, false, true, {}},
        {{"-UnregServer"}, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("none") : c.args[0]);
        MessageRecorder rec;
        OptionsResult r = RunOptions(prog, c.args, "/opt/orv/testsrv", &rec);
        EXPECT_EQ(c.bServe, r.bServe);
        EXPECT_EQ(c.bExitZero, r.nExitCode == 0);
        EXPECT_EQ(c.messages, rec.messages);
    }
    char16_t buf[256];
    ASSERT_EQ(0, OSRegQueryString(OS_HKLM, kKey.c_str(), u"TargetName", buf, 256, nullptr));
    // Everything after the '=' is kept as one text: a ';' does not split it, nor does the space in
    // the file name below.
    EXPECT_EQ(std::u16string(u"user:secret@plc1;plc2"), buf);
    XDWORD dw = 0;
    ASSERT_EQ(0, OSRegQueryDWord(OS_HKLM, kKey.c_str(), u"ConfigFlags", &dw));
    // 0x80 is 128. It is still there although -c=abc ran later, so a value that cannot be parsed
    // leaves the stored one alone.
    EXPECT_EQ(128u, dw);
    ASSERT_EQ(0, OSRegQueryDWord(OS_HKLM, kKey.c_str(), u"TraceFlags", &dw));
    EXPECT_EQ(8u, dw);  // octal
    ASSERT_EQ(0, OSRegQueryString(OS_HKLM, kKey.c_str(), u"FileName", buf, 256, nullptr));
    EXPECT_EQ(std::u16string(u"/var/lib/orv/my items.txt"), buf);
    // Unregistration removed what registration wrote.
    EXPECT_NE(0, OSRegOpenKey(OS_HKLM, u"SOFTWARE\\Classes\\OrvControls.testsrv"));
}

}  // namespace
