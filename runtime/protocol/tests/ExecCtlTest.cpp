// End to end over TCP: running, pausing and swapping the executives, loading the alternate one
// from the configuration file, the control status of a plug-in driver, module registration and
// the refused reboot.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ItemTestKit.h"
#include "platform/OSSocket.h"  // before the protocol kit, which uses it
#include "ProtocolTestKit.h"
#include "TestIoDrv.h"
#include "archives/XArcBlock.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "items/DBrowser.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSystemControl.h"
#include "protocol/DModList.h"
#include "protocol/DXdgRecords.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "users/GAuth.h"
#include "users/GUser.h"

namespace {

using namespace protokit;

using Method = XSHORT (DCmdGenerator::*)(XSHORT*);

// Stops and deletes both executives.
void ClearExecs()
{
    LockExecs();
    StopActExec();
    delete g_pActExec;
    g_pActExec = nullptr;
    delete g_pAltExec;
    g_pAltExec = nullptr;
    UnlockExecs();
}

// Makes a active and b alternate; with bStart the active one is started. True when started
// as asked.
bool InstallExecs(XExecutive* a, XExecutive* b, bool bStart)
{
    LockExecs();
    g_pActExec = a;
    g_pAltExec = b;
    const bool ok = !bStart || StartActExec() == 0;
    UnlockExecs();
    return ok;
}

void UnloadModule(const XCHAR* sName)
{
    g_Registry.Lock();
    const XSHORT m = g_Registry.FindModuleByName(sName);
    if (m >= 0) g_Registry.UnregisterModule(m);
    g_Registry.Unlock();
}

// An executive with one TestIoDrv driver, prefix TIO, and nothing else; null on failure.
XExecutive* BuildDrvExec()
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    g_Registry.Lock();
    XIODriver* drv = dynamic_cast<XIODriver*>(g_Registry.NewInstance(&kTestIoDrvClsid));
    g_Registry.Unlock();
    const bool ok = ex->SetModuleCount(1) && ex->AddModule(kTestIoDrvModule) == 0 && ex->SetIODriverCount(1) &&
                    ex->AddIODriver(1, 32000, 6, u"TestIoDrv", u"TIO", u"x") == 0 && drv != nullptr &&
                    ex->SetIODriver(0, drv) == XR_OK;
    if (!ok) {
        delete ex;
        return nullptr;
    }
    return ex;
}

// A trend block whose configuration read, once armed, stays in progress until a notice of a
// configuration change has begun, and then looks the active executive up ("$"), as a command
// that goes on browsing would.
class TPause : public XBlockClass<TPause, XArcBlock> {
public:
    static const _XCR s_TPauseRgs;
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override { return XR_OK; }
    XSHORT Exit() override { return XR_OK; }
    XRESULT GetCfg(_RTGC* p) override
    {
        if (s_bArmed.exchange(false)) {
            s_bInCommand.store(true);
            s_bNoticed.store(Await([] { return s_nNotice.load() == s_nAwaited.load(); }));
            DBrowser b(DITEM_NAME_SIZE);
            DItemID id;
            void* pObj = nullptr;
            s_pSeen.store(b.FindExactSymbol(u"$", &id, &pObj) == DIK_EXEC ? pObj : nullptr);
        }
        p->nSignals = 0;
        p->lBufLen = 0;
        p->nType = XAV_DOUBLE;
        return XR_OK;
    }
    // The next configuration read waits for the notice nCode.
    static void Arm(XSHORT nCode)
    {
        s_nNotice.store(0);
        s_nAwaited.store(nCode);
        s_bInCommand.store(false);
        s_bNoticed.store(false);
        s_pSeen.store(nullptr);
        s_bArmed.store(true);
    }
    // Passes every configuration-change notice on to the client table, recording it first.
    static void RecordNotice(XSHORT nCode)
    {
        s_nNotice.store(nCode);
        s_pfnTable(nCode);
    }
    static inline std::atomic<bool> s_bArmed{false}, s_bInCommand{false}, s_bNoticed{false};
    static inline std::atomic<XSHORT> s_nNotice{0}, s_nAwaited{0};
    static inline std::atomic<void*> s_pSeen{nullptr};  // the active executive at the read's end
    static inline PFN_XCONFIGNOTICE s_pfnTable = nullptr;
};
const _XCR TPause::s_TPauseRgs = {
    u"TPAUSE", {0x34E2CE83, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TPause::NewInstance};
const XBlockClassInfo TPause::s_ClassInfo = {&s_TPauseRgs, -1, u"TEST", XCF_TREND, nullptr, 0, nullptr, 0,
                                             nullptr, 0, nullptr, 0};

// An executive whose task TP holds the block P of class TPause; null on failure.
XExecutive* BuildPauseExec()
{
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    XTask* t = new XTask();
    t->SetBlockName(u"TP");
    t->SetTimingParams(1, 0, 0);
    XBlock* p = orvcfg::NewBlock(TPause::s_TPauseRgs.ClassID, u"P");
    if (!ex->SetTaskCount(1) || p == nullptr || !itemkit::Fill(t, {p}) || !itemkit::FinishTask(t) ||
        ex->AddExecTask(t) != 0) {
        delete t;
        delete ex;
        return nullptr;
    }
    return ex;
}

class ExecCtl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_GE(orvcfg::LoadDemoLib(), 0);
        g_Registry.Lock();
        if (g_Registry.FindClassByClsid(&itemkit::TItem::s_TItemRgs.ClassID) < 0)
            itemkit::TItem::RegisterClassW(&g_Registry);
        if (g_Registry.FindClassByClsid(&TPause::s_TPauseRgs.ClassID) < 0) TPause::RegisterClassW(&g_Registry);
        SetPluginDirectory(ORV_TEST_PLUGIN_DIR);
        g_Registry.Unlock();
        char sDir[] = "/tmp/orv_execctl_XXXXXX";
        ASSERT_NE(mkdtemp(sDir), nullptr);
        s_sDir = sDir;
        const std::u16string sCfg = itemkit::U16(s_sDir + "/exec.orv");
        ASSERT_LT(sCfg.size(), size_t(XCORE_PATH_SIZE));
        std::copy(sCfg.begin(), sCfg.end(), g_sCfgFilePath);
        g_sCfgFilePath[sCfg.size()] = 0;
    }
    static void TearDownTestSuite()
    {
        g_Registry.Lock();
        SetPluginDirectory(nullptr);
        g_Registry.Unlock();
        std::remove((s_sDir + "/exec.orv").c_str());
        rmdir(s_sDir.c_str());
    }
    void SetUp() override { ASSERT_TRUE(ClientsAtMost(0)); }
    void TearDown() override
    {
        EXPECT_TRUE(ClientsAtMost(0));
        ClearExecs();
        UnloadModule(kTestIoDrvModule);
        g_pAuth->DeleteUser(u"op");
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }
    static std::string CfgFile() { return s_sDir + "/exec.orv"; }

    static std::string s_sDir;
};
std::string ExecCtl::s_sDir;

// A connected client after its init.
struct Session : Client {
    Session()
    {
        XSHORT n = 0;
        ok = connected && Init(0, &n) == 0 && n == 0;
    }
    // Result of an idle command: the runtime's result, or 1 when the exchange itself failed
    // (the runtime ended the connection).
    XSHORT Next()
    {
        XSHORT n = 0;
        const XSHORT r = gen.Idle(&n);
        if (r == XR_CONFIG_CHANGED || r == XR_CONFIG_CHANGING) return r;
        return XIsError(r) ? XSHORT(1) : n;
    }
    bool ok = false;
};
constexpr XSHORT kClosed = 1;

// The runtime's result of a command; a result that ends the connection (-300..-499 but -307)
// comes back as the method's own failure.
XSHORT Result(Session& s, Method m)
{
    XSHORT n = 0;
    const XSHORT r = (s.gen.*m)(&n);
    return XIsError(r) ? r : n;
}

// ---- Run, pause, swap -----------------------------------------------------------------------

enum Exec : int { kNone, kA, kB };

struct ControlCase {
    const char* name;
    Exec act;
    bool running;
    Exec alt;
    Method method;
    XSHORT result;
    Exec actAfter;
    bool runningAfter;
    Exec altAfter;
    XSHORT selfNext;   // this client's next command
    XSHORT otherNext;  // another client's next command
};

TEST_F(ExecCtl, RunPauseSwapFollowTheExecutives)
{
    const ControlCase cases[] = {
        {"run without executive", kNone, false, kNone, &DCmdGenerator::RunExec, XR_UNEXPECTED_COMMAND, kNone,
         false, kNone, kClosed, 0},
        {"pause without executive", kNone, false, kB, &DCmdGenerator::PauseExec, XR_UNEXPECTED_COMMAND, kNone,
         false, kB, kClosed, 0},
        {"run paused", kA, false, kNone, &DCmdGenerator::RunExec, 0, kA, true, kNone, 0, 0},
        {"run running", kA, true, kB, &DCmdGenerator::RunExec, XR_FALSE, kA, true, kB, 0, 0},
        {"pause running", kA, true, kNone, &DCmdGenerator::PauseExec, 0, kA, false, kNone, 0, 0},
        {"pause paused", kA, false, kNone, &DCmdGenerator::PauseExec, XR_FALSE, kA, false, kNone, 0, 0},
        {"swap without any", kNone, false, kNone, &DCmdGenerator::SwapExecs, XR_INVALID_CONTEXT, kNone, false,
         kNone, 0, 0},
        {"swap running without alternate", kA, true, kNone, &DCmdGenerator::SwapExecs, XR_INVALID_CONTEXT, kA,
         true, kNone, 0, 0},
        {"swap running", kA, true, kB, &DCmdGenerator::SwapExecs, 0, kB, true, kA, XR_CONFIG_CHANGED,
         XR_CONFIG_CHANGED},
        {"swap paused", kA, false, kB, &DCmdGenerator::SwapExecs, 0, kB, true, kA, XR_CONFIG_CHANGED,
         XR_CONFIG_CHANGED},
        {"swap in the first", kNone, false, kB, &DCmdGenerator::SwapExecs, 0, kB, true, kNone, XR_CONFIG_CHANGED,
         XR_CONFIG_CHANGED},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        XExecutive* a = c.act == kA ? itemkit::BuildItemExec() : nullptr;
        XExecutive* b = c.alt == kB ? itemkit::BuildItemExec() : nullptr;
        LockExecs();
        g_pActExec = a;
        g_pAltExec = b;
        if (c.running) {
            ASSERT_EQ(StartActExec(), 0);
        }
        UnlockExecs();
        auto which = [&](XExecutive* p) { return p == nullptr ? kNone : p == a ? kA : p == b ? kB : Exec(-1); };
        {
            Session self, other;
            ASSERT_TRUE(self.ok && other.ok);
            EXPECT_EQ(Result(self, c.method), c.result);
            LockExecs();
            EXPECT_EQ(which(g_pActExec), c.actAfter);
            EXPECT_EQ(which(g_pAltExec), c.altAfter);
            if (g_pActExec != nullptr) {
                EXPECT_EQ(g_pActExec->GetStatus() == 1, c.runningAfter);
            }
            if (g_pAltExec != nullptr) {
                EXPECT_EQ(g_pAltExec->GetStatus(), 0);
            }
            UnlockExecs();
            EXPECT_EQ(self.Next(), c.selfNext);
            EXPECT_EQ(other.Next(), c.otherNext);
        }
        ASSERT_TRUE(ClientsAtMost(0));
        ClearExecs();
    }
}

TEST_F(ExecCtl, SwapTwiceBringsTheFirstBackRunning)
{
    XExecutive* a = itemkit::BuildItemExec();
    XExecutive* b = itemkit::BuildItemExec();
    ASSERT_TRUE(InstallExecs(a, b, true));
    for (XExecutive* expected : {b, a}) {
        Session s;
        ASSERT_TRUE(s.ok);
        XSHORT n = 0;
        s.gen.SwapExecs(&n);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(g_pActExec, expected);
        EXPECT_EQ(g_pActExec->GetStatus(), 1);
        // Exit still passes the change notice.
        s.gen.Exit(&n);
        EXPECT_EQ(n, XR_COMM_FINISHED);
    }
}

// A command of another client that waits for the executives' lock while holding its own
// interpreter's lock meets a swap, whose notice waits for that command before the swap takes
// the executives' lock: both end, whichever comes first.
TEST_F(ExecCtl, SwapAndRunOfAnotherClientDoNotDeadlock)
{
    XExecutive* a = itemkit::BuildItemExec();
    XExecutive* b = itemkit::BuildItemExec();
    Session swapper, runner;  // before the lock: a connection takes it
    ASSERT_TRUE(swapper.ok && runner.ok);
    LockExecs();
    g_pActExec = a;
    g_pAltExec = b;
    XSHORT nSwap = 1, nRun = 1;
    std::thread tRun([&] { nRun = Result(runner, &DCmdGenerator::RunExec); });
    std::thread tSwap([&] { nSwap = Result(swapper, &DCmdGenerator::SwapExecs); });
    UnlockExecs();
    tRun.join();
    tSwap.join();
    EXPECT_EQ(nSwap, 0);
    EXPECT_EQ(g_pActExec, b);
    EXPECT_EQ(g_pActExec->GetStatus(), 1);
    // Before the swap the run starts A (0); after it B runs already (-1); a run that arrives
    // during the swap is refused with -116, after it with -410, which ends the connection.
    if (nRun == XR_CONFIG_CHANGED) {
        EXPECT_EQ(runner.Next(), kClosed);
    } else {
        EXPECT_TRUE(nRun == 0 || nRun == XR_FALSE || nRun == XR_CONFIG_CHANGING) << nRun;
        EXPECT_EQ(runner.Next(), XR_CONFIG_CHANGED);
    }
    EXPECT_EQ(swapper.Next(), XR_CONFIG_CHANGED);
}

// A command in progress keeps the executive it reads: a change of the executives, by another
// client's swap or by the runtime's shut-down, waits until the command has ended, and the
// command's reads are ordered before the change (ThreadSanitizer checks that).
TEST_F(ExecCtl, ChangeOfTheExecutivesWaitsForACommandInProgress)
{
    struct Case {
        const char* name;
        XSHORT notice;  // the notice the change begins with
        bool shutDown;
    } const cases[] = {
        {"swap by another client", XR_CONFIG_CHANGING, false},
        {"shut-down", XR_EXEC_TERMINATING, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XExecutive* a = BuildPauseExec();
        XExecutive* b = BuildPauseExec();
        ASSERT_TRUE(a != nullptr && b != nullptr);
        ASSERT_TRUE(InstallExecs(a, b, true));
        DBrowser browser(DITEM_NAME_SIZE);
        DItemID id;
        void* pObj = nullptr;
        ASSERT_EQ(browser.FindExactSymbol(u"TP.P", &id, &pObj), DIK_BLOCK);
        {
            Session reader, swapper;
            ASSERT_TRUE(reader.ok && swapper.ok);
            TPause::Arm(c.notice);
            TPause::s_pfnTable = XSetConfigNoticeHook(&TPause::RecordNotice);
            XSHORT nRead = 1;
            std::thread tRead([&] {
                _RTGC cfg;
                Init_RPL_GET_TRND_CFG(&cfg);
                XSHORT n = 0;
                const XSHORT r = reader.gen.GetTrndCfg(&n, id, &cfg);
                nRead = XIsError(r) ? r : n;
                Clear_RPL_GET_TRND_CFG(&cfg);
            });
            EXPECT_TRUE(Await([] { return TPause::s_bInCommand.load(); }));
            if (c.shutDown)
                ShutDownExecs();
            else
                EXPECT_EQ(Result(swapper, &DCmdGenerator::SwapExecs), 0);
            tRead.join();
            XSetConfigNoticeHook(TPause::s_pfnTable);
            EXPECT_EQ(nRead, 0);
            EXPECT_TRUE(TPause::s_bNoticed.load());
            EXPECT_EQ(TPause::s_pSeen.load(), a);  // still active when the read ended
            EXPECT_EQ(g_pActExec, c.shutDown ? nullptr : b);
            EXPECT_EQ(g_pAltExec, c.shutDown ? nullptr : a);
            EXPECT_EQ(reader.Next(), c.shutDown ? kClosed : XSHORT(XR_CONFIG_CHANGED));
            if (c.shutDown) RenewClientTable();
        }
        ASSERT_TRUE(ClientsAtMost(0));
        ClearExecs();
    }
}

// One client reads and browses in a loop while another client swaps the executives again and
// again, and then the runtime shuts down: each read gives its value or the change that ends
// the session, and every read is ordered against every change (ThreadSanitizer checks that).
TEST_F(ExecCtl, ReadsGoOnWhileTheExecutivesAreSwappedAndShutDown)
{
    XExecutive* a = itemkit::BuildItemExec();
    XExecutive* b = itemkit::BuildItemExec();
    ASSERT_TRUE(InstallExecs(a, b, true));
    DBrowser browser(DITEM_NAME_SIZE);
    DItemID idValue, idRoot;
    void* pObj = nullptr;
    ASSERT_GE(browser.FindExactSymbol(u"T0.A:u", &idValue, &pObj), 0);
    ASSERT_EQ(browser.FindExactSymbol(u"$", &idRoot, &pObj), DIK_EXEC);

    constexpr int kSwaps = 8;
    std::atomic<int> nReads{0};
    std::atomic<bool> bShutDownSoon{false}, bLastSession{false};
    std::vector<XSHORT> ends;  // the result that ended each session of the reader
    bool bConnectFailed = false;
    std::thread reader([&] {
        // Its last session is one that read after the shut-down was announced: the swaps are
        // over by then, and a read that begins after a swap has ended never succeeds in a
        // session the swap ended, so that session ends with the shut-down (no client is
        // accepted afterwards). A session the last swap ended may learn so only at its first
        // read after the announcement; the reader then opens one more.
        int nFailed = 0;
        for (bool bDone = false; !bDone;) {
            bool bLast = bShutDownSoon.load();
            bool bReadSinceAnnounced = false;
            Session s;
            if (!s.ok) {
                // A swap that begins between the connection and its init refuses the init.
                if (++nFailed < 1000) continue;
                bConnectFailed = true;
                bLastSession.store(true);
                return;
            }
            for (int i = 0;; ++i) {
                if (!bLast && bShutDownSoon.load()) bLast = true;
                XSHORT n = 0, r = 0;
                if (i % 2 == 0) {
                    _RGV v{};
                    r = s.gen.GetValue(&n, idValue, &v);
                    ClearAnyVar(&v.Value);
                } else {
                    DNamesAndIDs list(&browser);
                    XSHORT nPos = 0;
                    r = s.gen.BrowseSymbol(&n, idRoot, &nPos, 20, &list);
                }
                const XSHORT nRes = XIsError(r) ? r : n;
                if (nRes == 0) {
                    if (bLast) {
                        bReadSinceAnnounced = true;
                        bLastSession.store(true);
                    }
                    nReads.fetch_add(1);
                    continue;
                }
                ends.push_back(nRes);
                bDone = bReadSinceAnnounced;
                break;
            }
        }
    });
    auto readsAfter = [&](int n) { return Await([&] { return nReads.load() > n; }); };
    EXPECT_TRUE(readsAfter(0));
    for (int k = 0; k < kSwaps; ++k) {
        const int n = nReads.load();
        Session swapper;
        EXPECT_TRUE(swapper.ok);
        EXPECT_EQ(Result(swapper, &DCmdGenerator::SwapExecs), 0);
        if (!readsAfter(n)) {  // reads between the swaps
            ADD_FAILURE() << "no read after swap " << k;
            break;
        }
    }
    bShutDownSoon.store(true);
    EXPECT_TRUE(Await([&] { return bLastSession.load(); }));
    EXPECT_TRUE(readsAfter(nReads.load()));
    ShutDownExecs();
    reader.join();
    EXPECT_FALSE(bConnectFailed);
    ASSERT_FALSE(ends.empty());
    for (size_t i = 0; i + 1 < ends.size(); ++i)
        EXPECT_TRUE(ends[i] == XR_CONFIG_CHANGING || ends[i] == XR_CONFIG_CHANGED) << i << ": " << ends[i];
    EXPECT_EQ(ends.back(), XR_EXEC_TERMINATING);
    RenewClientTable();
    ClearExecs();
}

// A client that connects in the instant before the shut-down's notice -411 is held between the
// listen task's first look at the terminating mark and the client table's lock while the
// runtime shuts down; let go, it is refused (its connection closed) and the shut-down ends.
TEST_F(ExecCtl, ClientConnectingAsTheRuntimeShutsDownIsRefused)
{
    static std::atomic<bool> s_bHeld, s_bGo;
    s_bHeld = false;
    s_bGo = false;
    const auto pfnOld = DCliTbl::SetNewClientHook([](XSHORT) {
        s_bHeld.store(true);
        Await([] { return s_bGo.load(); });
    });
    Client late;
    ASSERT_TRUE(late.connected);
    // A connection reaches the client table once it has spoken: the late client sends its init.
    std::atomic<XSHORT> nLate{0};
    std::thread speaker([&] {
        XSHORT n = 0;
        nLate.store(late.Init(0, &n));
    });
    EXPECT_TRUE(Await([] { return s_bHeld.load(); }));
    std::atomic<bool> bNoticed{false}, bDown{false};
    std::thread down([&] {  // OrvCore's shut-down
        ShutDownExecs();
        bNoticed.store(true);
        ExitDCore(1);
        bDown.store(true);
    });
    EXPECT_TRUE(Await([&] { return bNoticed.load(); }));
    s_bGo.store(true);
    const bool bEnded = Await([&] { return bDown.load(); });
    DCliTbl::SetNewClientHook(pfnOld);
    if (!bEnded) {
        down.detach();  // it waits for the listen task, which waits for the table's lock
        speaker.detach();
        FAIL() << "the shut-down does not end";
    }
    down.join();
    speaker.join();
    const XSHORT r = nLate.load();
    EXPECT_TRUE(r == XR_COMM_CLOSED || r == XR_SOCKET) << r;
    ASSERT_TRUE(InitDCore(1));
    ASSERT_TRUE(InitDTcpSvr(0));
}

// ---- Loading the alternate executive -----------------------------------------------------------

TEST_F(ExecCtl, LoadAltExecReadsTheConfigurationFile)
{
    XExecutive* demo = orvcfg::BuildDemoExec();
    ASSERT_NE(demo, nullptr);
    const std::vector<uint8_t> good = orvcfg::SaveToBytes(demo);
    ASSERT_FALSE(good.empty());
    const XSHORT nTasks = demo->GetTaskCount();
    delete demo;
    XExecutive* item = itemkit::BuildItemExec();
    ASSERT_NE(item->GetTaskCount(), nTasks);
    delete item;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // empty: no file
        bool priorAlt;
        XSHORT result;
        XSHORT selfNext;
    };
    const Case cases[] = {
        {"valid file", good, false, 0, 0},
        {"valid file replaces the alternate", good, true, 0, 0},
        {"missing file", {}, true, XR_FILE_OPEN, 0},
        {"corrupt file", {'O', 'R', 'V', 0, 1, 2, 3, 4, 5, 6, 7, 8}, true, XR_FILE_READ, kClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(CfgFile().c_str());
        if (!c.file.empty()) {
            ASSERT_TRUE(orvcfg::WriteBytes(CfgFile(), c.file));
        }
        XExecutive* active = itemkit::BuildItemExec();
        XExecutive* prior = c.priorAlt ? itemkit::BuildItemExec() : nullptr;
        LockExecs();
        g_pActExec = active;
        g_pAltExec = prior;
        ASSERT_EQ(StartActExec(), 0);
        UnlockExecs();
        {
            Session self, other;
            ASSERT_TRUE(self.ok && other.ok);
            EXPECT_EQ(Result(self, &DCmdGenerator::LoadAltExec), c.result);
            LockExecs();
            EXPECT_EQ(g_pActExec, active);  // the running one is untouched
            EXPECT_EQ(g_pActExec->GetStatus(), 1);
            if (c.result == 0) {
                ASSERT_NE(g_pAltExec, nullptr);
                EXPECT_EQ(g_pAltExec->GetTaskCount(), nTasks);  // the file's, not the prior one's
            } else {
                EXPECT_EQ(g_pAltExec, nullptr);
            }
            UnlockExecs();
            EXPECT_EQ(self.Next(), c.selfNext);
            EXPECT_EQ(other.Next(), 0);  // a load gives no notice
        }
        ASSERT_TRUE(ClientsAtMost(0));
        ClearExecs();
    }
}

// ---- Driver control status --------------------------------------------------------------------

TEST_F(ExecCtl, GetIOCtlStatusAsksTheDriver)
{
    g_Registry.Lock();
    ASSERT_GE(g_Registry.LoadAndRegisterModule(kTestIoDrvModule, nullptr, 0), 0);
    g_Registry.Unlock();
    XExecutive* act = BuildDrvExec();
    XExecutive* alt = BuildDrvExec();
    ASSERT_TRUE(act != nullptr && alt != nullptr);
    LockExecs();
    g_pActExec = act;
    g_pAltExec = alt;
    UnlockExecs();
    DBrowser browser(DITEM_NAME_SIZE);
    DItemID drv, altDrv, exec;
    void* pObj = nullptr;
    ASSERT_EQ(browser.FindExactSymbol(u"&TIO", &drv, &pObj), DIK_IODRV);
    ASSERT_EQ(browser.FindExactSymbol(u"~&TIO", &altDrv, &pObj), DIK_IODRV);
    ASSERT_EQ(browser.FindExactSymbol(u"$", &exec, &pObj), DIK_EXEC);
    const DItemID noDrv(static_cast<XWORD>(drv.GetTaskID() + 3), drv.GetBlockID());

    struct Case {
        const char* name;
        DItemID id;
        XDWORD code;
        XSHORT result;
        XSHORT status;
    };
    const Case cases[] = {
        {"status without buffers", drv, TIODRV_CHANNELS, 0, static_cast<XSHORT>(kTestIoDrvChannels)},
        {"driver of the alternate executive", altDrv, TIODRV_CHANNELS, 0, static_cast<XSHORT>(kTestIoDrvChannels)},
        {"request that needs a buffer", drv, TIODRV_GET_STATS, 0, XR_INVALID_PARAM},
        {"code the driver does not know", drv, 0x40077, 0, XR_NOT_IMPLEMENTED},
        {"not a driver", exec, TIODRV_CHANNELS, XR_INVALID_OBJECT_TYPE, -1},
        {"no such driver", noDrv, TIODRV_CHANNELS, XR_RANGE_CHECK, -1},
    };
    Session s;
    ASSERT_TRUE(s.ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XSHORT n = 0, status = -1;
        s.gen.GetIOCtlStatus(&n, c.id, c.code, &status);
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(status, c.status);
    }
    // A request with bytes after the control code is refused; one that ends before the
    // control code is a stream failure, which ends the connection.
    EXPECT_EQ(s.Raw(XDG_CMD_GET_IOCTL_STATUS, {0x2A, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 4, 0}), XR_ASSERTION);
    EXPECT_EQ(s.Next(), 0);
    EXPECT_EQ(s.Raw(XDG_CMD_GET_IOCTL_STATUS, {0x2A, 0x80, 0xFF, 0xFF, 0xFF, 0xFF}), XR_STREAM_UNDERFLOW);
    EXPECT_EQ(s.Next(), kClosed);
}

// ---- Modules ----------------------------------------------------------------------------------

// The request as a client's module list writes it: the count, no built-in count (-1), the
// names (which may hold any unit, a NUL too).
std::vector<XBYTE> ModListRequest(const std::vector<std::u16string>& names)
{
    std::vector<XBYTE> bytes;
    auto put16 = [&](unsigned x) {
        bytes.push_back(static_cast<XBYTE>(x >> 8));
        bytes.push_back(static_cast<XBYTE>(x));
    };
    put16(static_cast<unsigned>(names.size()));
    put16(0xFFFF);
    for (const std::u16string& s : names) {
        put16(static_cast<unsigned>(s.size()));
        for (char16_t u : s) put16(u);
    }
    return bytes;
}

constexpr XSHORT kIndex = 1000;  // any module index (0 or above)

TEST_F(ExecCtl, RegisterModulesLoadsPlainNamesFromThePluginDirectory)
{
    struct Case {
        const char* name;
        std::vector<std::u16string> names;
        XSHORT result;
        std::vector<XSHORT> each;
        bool loaded;  // TestIoDrv is registered afterwards
    };
    const Case cases[] = {
        {"empty list", {}, 0, {}, false},
        {"plug-in", {u"TestIoDrv"}, 0, {kIndex}, true},
        {"built-in module", {u"SYSTEM"}, 0, {0}, false},
        {"unknown", {u"NoSuchLib"}, XR_MODULE_ERROR, {XR_MODULE_ERROR}, false},
        {"relative path to a plug-in", {u"../testplugins/TestIoDrv"}, XR_MODULE_ERROR, {XR_MODULE_ERROR}, false},
        {"path-like names",
         {u"..", u"/tmp/TestIoDrv", u"TestIoDrv_T.so", u"sub\\TestIoDrv", u"Test IoDrv", u""},
         XR_MODULE_ERROR,
         {XR_MODULE_ERROR, XR_MODULE_ERROR, XR_MODULE_ERROR, XR_MODULE_ERROR, XR_MODULE_ERROR, XR_MODULE_ERROR},
         false},
        {"some fail", {u"TestIoDrv", u"./TestIoDrv", u"DemoLib"}, XR_FALSE, {kIndex, XR_MODULE_ERROR, kIndex}, true},
        // A name is never cut at a NUL and taken for its first part.
        {"names holding a NUL",
         {std::u16string(u"TestIoDrv\0/../x", 16), std::u16string(u"TestIoDrv\0", 10), std::u16string(u"\0", 1)},
         XR_MODULE_ERROR,
         {XR_MODULE_ERROR, XR_MODULE_ERROR, XR_MODULE_ERROR},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnloadModule(kTestIoDrvModule);
        Session s;
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.Raw(XDG_CMD_REGISTER_MODULES, ModListRequest(c.names)), c.result);
        if (!XIsError(c.result)) {
            _XDGCH h{};
            s.gen.GetRepHdr(&h);
            DXdgStream* st = s.gen.GetStream();
            DModList reply;
            ASSERT_TRUE(st->RdLock(1));
            const XLONG n = reply.DLoad(st, DMODLIST_RESULTS, 1);
            st->RdUnlock();
            EXPECT_EQ(n, h.lSize);
            ASSERT_EQ(reply.GetModCount(), static_cast<XSHORT>(c.each.size()));
            for (size_t i = 0; i < c.each.size(); ++i) {
                const XSHORT r = reply.GetModuleResult(static_cast<XSHORT>(i));
                if (c.each[i] == kIndex)
                    EXPECT_GE(r, 0) << i;
                else
                    EXPECT_EQ(r, c.each[i]) << i;
            }
        }
        g_Registry.Lock();
        EXPECT_EQ(g_Registry.FindModuleByName(kTestIoDrvModule) >= 0, c.loaded);
        EXPECT_EQ(g_Registry.FindClassByClsid(&kTestIoDrvClsid) >= 0, c.loaded);
        g_Registry.Unlock();
    }
}

TEST_F(ExecCtl, MalformedModuleListsAreRefused)
{
    std::vector<XBYTE> oneName = ModListRequest({u"TestIoDrv"});
    std::vector<XBYTE> announcesTwo = oneName;
    announcesTwo[1] = 2;
    std::vector<XBYTE> trailing = oneName;
    trailing.push_back(0);
    const std::vector<XBYTE> cases[] = {{}, {0xFF, 0xFF, 0, 0}, announcesTwo, trailing};
    for (const std::vector<XBYTE>& payload : cases) {
        Session s;
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.Raw(XDG_CMD_REGISTER_MODULES, payload), XR_ASSERTION);
        EXPECT_EQ(s.Next(), 0);
    }
    g_Registry.Lock();
    EXPECT_LT(g_Registry.FindModuleByName(kTestIoDrvModule), 0);
    g_Registry.Unlock();
}

// ---- Reboot, rights, request sizes ---------------------------------------------------------

// The command reaches the system only through the platform hook, which refuses it unless the
// runtime was started with the option that allows system control (none does so far). The
// hook's actions here only record: the host is never touched.
int s_nReboots = 0;
XRESULT s_nRebootResult = XR_OK;
XRESULT RecordReboot()
{
    ++s_nReboots;
    return s_nRebootResult;
}

TEST_F(ExecCtl, RebootGoesToThePlatformHookOnlyWhenAllowed)
{
    ASSERT_FALSE(OSSystemControlAllowed());
    // Recording actions first, refused again and the system's actions back at the end.
    struct Hook {
        Hook()
        {
            const OSSystemActions rec{&RecordReboot, nullptr, nullptr, nullptr};
            OSSetSystemActions(&rec, &old);
        }
        ~Hook()
        {
            OSAllowSystemControl(0);
            OSSetSystemActions(&old, nullptr);
        }
        OSSystemActions old{};
    } hook;
    struct Case {
        const char* name;
        bool allowed;
        XRESULT action;
        XSHORT result;
        int reboots;
    } const cases[] = {
        {"not allowed", false, XR_OK, XR_NOT_IMPLEMENTED, 0},
        {"allowed", true, XR_OK, 0, 1},
        {"allowed, the system refuses", true, XR_OS_ERROR, XR_OS_ERROR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_nReboots = 0;
        s_nRebootResult = c.action;
        OSAllowSystemControl(c.allowed ? 1 : 0);
        Session s;
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(Result(s, &DCmdGenerator::RebootPlatform), c.result);
        EXPECT_EQ(s_nReboots, c.reboots);
        EXPECT_EQ(s.Next(), 0);
    }
}

TEST_F(ExecCtl, ControlNeedsItsRightAndNoPayload)
{
    XExecutive* a = itemkit::BuildItemExec();
    XExecutive* b = itemkit::BuildItemExec();
    InstallExecs(a, b, false);
    const XWORD codes[] = {XDG_CMD_RUN_EXEC,        XDG_CMD_PAUSE_EXEC,       XDG_CMD_SWAP_EXECS,
                           XDG_CMD_REBOOT_PLATFORM, XDG_CMD_LOAD_ALT_EXEC,    XDG_CMD_REGISTER_MODULES};
    {
        Session s;
        ASSERT_TRUE(s.ok);
        for (XWORD code : codes) {
            if (code == XDG_CMD_REGISTER_MODULES) continue;
            SCOPED_TRACE(code);
            EXPECT_EQ(s.Raw(code, {0, 0}), XR_ASSERTION);
        }
    }
    GUser u(u"op");
    u.SetPassword(u"secret");
    u.AddRights(XRIGHT_READ | XRIGHT_DOWNLOAD | XRIGHT_UPLOAD);
    ASSERT_EQ(g_pAuth->AddUser(&u), 0);  // demands a login from now on
    Session s;
    ASSERT_TRUE(s.ok);
    XSHORT n = 0;
    ASSERT_EQ(s.gen.Login(&n, u"op", u"secret"), 0);
    ASSERT_EQ(n, 0);
    for (XWORD code : codes) {
        SCOPED_TRACE(code);
        const std::vector<XBYTE> payload =
            code == XDG_CMD_REGISTER_MODULES ? ModListRequest({u"TestIoDrv"}) : std::vector<XBYTE>{};
        EXPECT_EQ(s.Raw(code, payload), XR_ACCESS_DENIED);
    }
    EXPECT_EQ(g_pActExec, a);
    EXPECT_EQ(g_pAltExec, b);
    EXPECT_EQ(g_pActExec->GetStatus(), 0);
    EXPECT_EQ(s.Next(), 0);
}

}  // namespace
