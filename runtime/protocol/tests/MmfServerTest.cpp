// The shared-memory server in the runtime (started by InitCore) and the client relay
// DMmfClient: a session in this process and from another process, the ninth client
// refused, the listen task's end.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <atomic>
#include <memory>

#include "MmfTestUtil.h"
#include "executive/XCore.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "protocol/DCliTbl.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DMmf.h"
#include "startup/XStartup.h"

namespace {

class RuntimeEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        char sDir[] = "/tmp/orv_mmf_XXXXXX";
        ASSERT_NE(mkdtemp(sDir), nullptr);
        setenv("ORV_SETTINGS_DIR", sDir, 1);
        g_wTcpPort = 0;
        ASSERT_TRUE(InitCore(1));
        SetPrintFlags(getenv("ORV_TEST_TRACE") ? 0x40000F00 : 0x100);
    }
    void TearDown() override { ExitCore(1); }
};
const auto* s_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

bool ClientsAtMost(XSHORT n)
{
    for (int i = 0; i < 2000; ++i) {
        if (g_pCliTbl->GetClientCount() <= n) return true;
        OSTask::Sleep(5);
    }
    return false;
}

struct Client {
    Client() : gen(&relay)
    {
        relay.SetCmdGenerator(&gen);
        nStart = relay.StartClient();
    }
    DMmfClient relay;
    DCmdGenerator gen;
    XSHORT nStart;
};

// The listen task sets its state once it runs, which may come after InitCore returned.
bool ListenTaskServes()
{
    for (int i = 0; i < 2000 && GetDMmfSvrState() != 2; ++i) OSTask::Sleep(5);
    return GetDMmfSvrState() == 2;
}

TEST(MmfServer, ListenTaskRunsAfterInitCore)
{
    EXPECT_TRUE(ListenTaskServes());
    EXPECT_TRUE(OSShm::Exists(MMF_LISTEN_NAME));
}

TEST(MmfServer, GetVersionThroughSharedMemory)
{
    ASSERT_TRUE(ClientsAtMost(0));
    Client c;
    ASSERT_EQ(0, c.nStart);
    XSHORT n = 1;
    ASSERT_EQ(0, c.gen.Init(&n, XDG_CLIENT_MMF, 14, 16384, 0, 0, nullptr));
    EXPECT_EQ(0, n);
    _XV v{};
    _XDD d{};
    ASSERT_EQ(0, c.gen.GetVersion(&n, DItemID(), &v, &d));
    EXPECT_EQ(0, n);
    EXPECT_EQ(0, memcmp(&v, &g_xvRuntime, sizeof v));
    EXPECT_EQ(1000000000, d.llPerfFrequency);
    ASSERT_EQ(0, c.gen.Idle(&n));
    EXPECT_EQ(0, c.gen.Exit(&n));
    EXPECT_TRUE(ClientsAtMost(0));
}

// A client that connects while the connection that had the lowest slot is being deleted gets
// a channel: that connection's channel, named after its slot, exists until it is deleted.
TEST(MmfServer, AClientConnectingWhileAnEndedOneIsDeletedGetsAChannel)
{
    ASSERT_TRUE(ClientsAtMost(0));
    static std::atomic<XSHORT> s_nStart{1};
    static std::atomic<XSHORT> s_nDeleted{-1};
    static std::atomic<bool> s_bSession{false};
    s_nStart = 1;
    DCliTbl::SetClientDeletingHook([](XSHORT nSlot) {
        DCliTbl::SetClientDeletingHook(nullptr);
        s_nDeleted = nSlot;
        Client c;  // the listen task serves it while the ended connection still exists
        XSHORT n = 1;
        s_bSession = c.nStart == 0 && c.gen.Init(&n, XDG_CLIENT_MMF, 14, 16384, 0, 0, nullptr) == 0 && n == 0 &&
                     c.gen.Exit(&n) == 0;
        s_nStart = c.nStart;
    });
    {
        Client first;
        ASSERT_EQ(0, first.nStart);
        XSHORT n = 1;
        ASSERT_EQ(0, first.gen.Init(&n, XDG_CLIENT_MMF, 14, 16384, 0, 0, nullptr));
        EXPECT_EQ(0, first.gen.Exit(&n));
    }
    for (int i = 0; i < 6000 && s_nStart == 1; ++i) OSTask::Sleep(5);
    DCliTbl::SetClientDeletingHook(nullptr);
    EXPECT_EQ(0, s_nDeleted);
    EXPECT_EQ(0, s_nStart);
    EXPECT_TRUE(s_bSession);
    EXPECT_TRUE(ClientsAtMost(0));
}

TEST(MmfServer, ClientProcessSendsACommandLargerThanAChunk)
{
    ASSERT_TRUE(ClientsAtMost(0));
    mmftest::Peer p;
    ASSERT_TRUE(p.Start({}));
    std::string s;
    ASSERT_TRUE(p.ReadLine(&s, 30000));
    EXPECT_EQ("start 0", s);
    ASSERT_TRUE(p.ReadLine(&s, 30000));
    // The command was read to its end and refused; the session goes on.
    EXPECT_EQ("big ", s.substr(0, 4));
    EXPECT_NE("big 0", s);
    ASSERT_TRUE(p.ReadLine(&s, 30000));
    EXPECT_EQ("version 0 0 " + std::to_string(g_xvRuntime.nMajor) + "." + std::to_string(g_xvRuntime.nMinor), s);
    ASSERT_TRUE(p.ReadLine(&s, 30000));
    EXPECT_EQ("exit 0", s);
    EXPECT_EQ(0, p.Wait());
    EXPECT_TRUE(ClientsAtMost(0));
}

TEST(MmfServer, GreetingOfAnotherVersionGetsNoAnswer)
{
    DMmfProtocol listen(false);
    ASSERT_EQ(0, listen.InitMmfProtocol(MMF_LISTEN_NAME, MMF_LISTEN_SIZE, 2000, false));
    XCHAR aGreeting[16] = u"ORV_MMF_CLI_V01";
    ASSERT_EQ(MMF_GREETING_BYTES, listen.Send(aGreeting, MMF_GREETING_BYTES));
    XCHAR aAnswer[20];
    EXPECT_EQ(XR_COMM_TIMEOUT, listen.Receive(aAnswer, MMF_ANSWER_BYTES));
    for (int i = 0; i < 2000 && GetDMmfSvrState() != 7; ++i) OSTask::Sleep(5);
    EXPECT_EQ(7, GetDMmfSvrState());
    listen.Close();
    // The listen task goes on serving.
    Client c;
    EXPECT_EQ(0, c.nStart);
    XSHORT n = 1;
    ASSERT_EQ(0, c.gen.Init(&n, XDG_CLIENT_MMF, 14, 16384, 0, 0, nullptr));
    EXPECT_EQ(0, c.gen.Exit(&n));
    // The listen task was serving again before it answered c's greeting.
    EXPECT_EQ(2, GetDMmfSvrState());
    EXPECT_TRUE(ClientsAtMost(0));
}

// The killed client's keep-alives stop and the server's receive gives up after five empty
// refresh steps of the channel time-out, here a short one on both ends (the 30 s of the field
// are the same code with another number).
TEST(MmfServer, KilledClientProcessFreesItsSlotWithinTheTimeout)
{
    constexpr XLONG kTimeout = 2000;
    struct TimeoutHold {
        XLONG lOld = SetDMmfChannelTimeout(kTimeout);
        ~TimeoutHold() { SetDMmfChannelTimeout(lOld); }
    } hold;
    ASSERT_TRUE(ClientsAtMost(0));
    mmftest::Peer p;
    ASSERT_TRUE(p.Start({"idle", std::to_string(kTimeout)}));
    std::string s;
    ASSERT_TRUE(p.ReadLine(&s, 30000));
    ASSERT_EQ("start 0", s);
    ASSERT_TRUE(p.ReadLine(&s, 30000));
    ASSERT_EQ("ready", s);
    EXPECT_EQ(1, g_pCliTbl->GetClientCount());
    const int64_t t0 = mmftest::NowMs();
    p.Kill(SIGKILL);
    while (g_pCliTbl->GetClientCount() > 0 && mmftest::NowMs() - t0 < 60000) OSTask::Sleep(100);
    EXPECT_EQ(0, g_pCliTbl->GetClientCount());
    // The channel time-out plus one refresh step and the client watch's round, with room for
    // a loaded machine, and well below the time-out of the field.
    EXPECT_LT(mmftest::NowMs() - t0, MMF_CLIENT_TIMEOUT);
}

TEST(MmfServer, NinthClientIsRefused)
{
    ASSERT_TRUE(ClientsAtMost(0));
    std::unique_ptr<Client> clients[8];
    for (auto& c : clients) {
        c = std::make_unique<Client>();
        ASSERT_EQ(0, c->nStart);
        XSHORT n = 1;
        ASSERT_EQ(0, c->gen.Init(&n, XDG_CLIENT_MMF, 14, 16384, 0, 0, nullptr));
    }
    EXPECT_EQ(8, g_pCliTbl->GetClientCount());
    Client ninth;
    EXPECT_EQ(XR_TOO_MANY_CLIENTS, ninth.nStart);
    for (auto& c : clients) {
        XSHORT n = 0;
        EXPECT_EQ(0, c->gen.Exit(&n));
    }
    EXPECT_TRUE(ClientsAtMost(0));
}

// The listen channel's name taken by something else: the shared-memory server does not start,
// and the message says what it found (another runtime of this user, an object of this user
// that other users may open, another user's object, an object of this user that is no
// runtime's channel) and which setting gives this runtime channels of its own. The object is
// left as it is. Once the name is free the server starts.
TEST(MmfServer, ListenChannelTakenIsNotUsedAndTheMessageSaysByWhat)
{
    enum Holder { kRuntime, kWidened, kLoose, kOtherUser, kNoChannel };
    struct Case {
        const char* name;
        Holder holder;
        const char16_t* says;
    };
    const Case cases[] = {
        {"another runtime", kRuntime, u"is held by another runtime of this user"},
        {"another runtime's channel made readable by all", kWidened, u"other users may open it (mode 666)"},
        {"an object of this user with mode 0666", kLoose, u"other users may open it (mode 666)"},
        {"another user's object", kOtherUser, u"belongs to user 65534, not to this runtime's user"},
        {"an object of this user that no runtime holds", kNoChannel, u"is no channel of a running runtime"},
    };
    ASSERT_TRUE(ClientsAtMost(0));
    ASSERT_TRUE(ExitDMmfSvr());
    const std::u16string wName(MMF_LISTEN_NAME);
    const std::string sOs = mmftest::OsNameOf(wName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.holder == kOtherUser && geteuid() != 0)
            continue;  // giving an object away needs root (as in the CI)
        OSShm first;
        int fdHeld = -1;
        if (c.holder == kRuntime || c.holder == kWidened) {
            ASSERT_EQ(0, first.Create(MMF_LISTEN_NAME, 2 * MMF_LISTEN_SIZE, MMF_EV_COUNT));
            if (c.holder == kWidened) {
                const int fd = shm_open(sOs.c_str(), O_RDWR, 0);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(0, fchmod(fd, 0666));
                close(fd);
            }
        } else {
            ASSERT_TRUE(mmftest::Plant(wName, c.holder == kLoose ? 0666 : 0600, c.holder == kOtherUser ? 65534 : -1));
            if (c.holder == kNoChannel) {
                // Held by a program that is no runtime: not stale, so the start leaves it.
                fdHeld = shm_open(sOs.c_str(), O_RDWR, 0);
                ASSERT_GE(fdHeld, 0);
                ASSERT_EQ(0, flock(fdHeld, LOCK_EX | LOCK_NB));
            }
        }
        static std::u16string s_text;
        s_text.clear();
        const XDWORD dwOld = GetPrintFlags();
        SetPrintFlags(0x100);
        const XLogArchiveWriter pfnOld = SetLogArchiveWriter([](XDWORD, const XCHAR* s) { s_text += s; });
        EXPECT_FALSE(InitDMmfSvr());
        SetLogArchiveWriter(pfnOld);
        SetPrintFlags(dwOld);
        EXPECT_NE(s_text.find(c.says), std::u16string::npos) << std::string(s_text.begin(), s_text.end());
        EXPECT_NE(s_text.find(u"ORV_SHM_PREFIX"), std::u16string::npos);
        EXPECT_EQ(0, GetDMmfSvrState());
        EXPECT_TRUE(OSShm::Exists(MMF_LISTEN_NAME)) << "left as it is";
        if (c.holder == kRuntime || c.holder == kWidened) {
            EXPECT_TRUE(first.IsOpen()) << "the other runtime's channel is untouched";
            first.Close();
        } else {
            shm_unlink(sOs.c_str());
        }
        if (fdHeld >= 0)
            close(fdHeld);
        EXPECT_FALSE(OSShm::Exists(MMF_LISTEN_NAME));
    }
    ASSERT_TRUE(InitDMmfSvr());
    EXPECT_TRUE(ListenTaskServes());
    Client c;
    ASSERT_EQ(0, c.nStart);
    XSHORT n = 1;
    ASSERT_EQ(0, c.gen.Init(&n, XDG_CLIENT_MMF, 14, 16384, 0, 0, nullptr));
    EXPECT_EQ(0, c.gen.Exit(&n));
    EXPECT_TRUE(ClientsAtMost(0));
}

}  // namespace
