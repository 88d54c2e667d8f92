// Named shared objects and their process-shared events: creation and opening, auto-reset
// events with time-outs, closing under a waiting thread, robust locks of killed peers, the
// removal of stale objects, and objects of other users that are never used.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <thread>

#include "MmfTestUtil.h"
#include "platform/OSShm.h"
#include "platform/XResult.h"

using mmftest::OsNameOf;
using mmftest::Peer;
using mmftest::Plant;
using mmftest::Unique;
using mmftest::W;

namespace {

TEST(ShmTest, CreateAndOpenResults)
{
    const std::u16string sName = W(Unique("ShmA"));
    OSShm creator, second, opener, wrong;
    EXPECT_EQ(XR_FILE_OPEN, opener.Open(sName.c_str(), 100));
    EXPECT_FALSE(OSShm::Exists(sName.c_str()));
    ASSERT_EQ(0, creator.Create(sName.c_str(), 100, 3));
    EXPECT_EQ(XR_FILE_CREATE, second.Create(sName.c_str(), 100, 3));
    EXPECT_EQ(XR_FILE_OPEN, wrong.Open(sName.c_str(), 200));  // another size is not this channel
    ASSERT_EQ(0, opener.Open(sName.c_str(), 100));
    // Both sides see the same bytes.
    creator.Data()[99] = 0x5A;
    EXPECT_EQ(0x5A, opener.Data()[99]);
    // The creator's close removes the name; the opener's mapping stays readable.
    creator.Close();
    EXPECT_FALSE(OSShm::Exists(sName.c_str()));
    EXPECT_EQ(OSSHM_CLOSED, opener.WaitEvent(0, 1000));
    EXPECT_EQ(0x5A, opener.Data()[99]);
    opener.Close();
}

TEST(ShmTest, BadArgumentsAreRefused)
{
    OSShm shm;
    struct {
        const XCHAR* sName;
        XLONG lSize, nEvents;
    } rows[] = {{u"", 10, 1}, {u"a/b", 10, 1}, {u"a\\b", 10, 1}, {u"ShmBad", 0, 1}, {u"ShmBad", 10, 9},
                {nullptr, 10, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(XR_INVALID_PARAM, shm.Create(r.sName, r.lSize, r.nEvents));
    EXPECT_FALSE(shm.IsOpen());
}

TEST(ShmTest, EventsAreAutoResetWithTimeouts)
{
    const std::u16string sName = W(Unique("ShmE"));
    OSShm a, b;
    ASSERT_EQ(0, a.Create(sName.c_str(), 16, 2));
    ASSERT_EQ(0, b.Open(sName.c_str(), 16));
    EXPECT_EQ(OSSHM_TIMEOUT, b.WaitEvent(0, 0));
    EXPECT_EQ(OSSHM_TIMEOUT, b.WaitEvent(0, 20));
    EXPECT_TRUE(a.SetEvent(0));
    EXPECT_EQ(OSSHM_TIMEOUT, b.WaitEvent(1, 0));  // events are separate
    EXPECT_EQ(OSSHM_SIGNALLED, b.WaitEvent(0, 0));
    EXPECT_EQ(OSSHM_TIMEOUT, b.WaitEvent(0, 0));  // a released wait resets it
    EXPECT_TRUE(a.SetEvent(1));
    EXPECT_TRUE(a.ResetEvent(1));
    EXPECT_EQ(OSSHM_TIMEOUT, b.WaitEvent(1, 0));
    EXPECT_EQ(OSSHM_FAILED, b.WaitEvent(2, 0));
    EXPECT_FALSE(a.SetEvent(2));
}

TEST(ShmTest, SetFromAnotherThreadReleasesOneWait)
{
    const std::u16string sName = W(Unique("ShmT"));
    OSShm a, b;
    ASSERT_EQ(0, a.Create(sName.c_str(), 16, 1));
    ASSERT_EQ(0, b.Open(sName.c_str(), 16));
    OSShmWait w = OSSHM_FAILED;
    std::thread t([&] { w = b.WaitEvent(0, -1); });
    a.SetEvent(0);
    t.join();
    EXPECT_EQ(OSSHM_SIGNALLED, w);
}

TEST(ShmTest, CloseEndsAWaitOfThisProcess)
{
    const std::u16string sName = W(Unique("ShmC"));
    OSShm a, b;
    ASSERT_EQ(0, a.Create(sName.c_str(), 16, 1));
    ASSERT_EQ(0, b.Open(sName.c_str(), 16));
    OSShmWait wa = OSSHM_FAILED;
    std::thread t([&] { wa = a.WaitEvent(0, -1); });
    // Close waits until the waiting thread has left the mapping.
    a.Close();
    t.join();
    EXPECT_EQ(OSSHM_CLOSED, wa);
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(OSSHM_CLOSED, a.WaitEvent(0, 0));
}

TEST(ShmTest, OpenersLockOfAKilledHolderIsRecovered)
{
    const std::u16string sName = W(Unique("ShmL"));
    OSShm shm;
    ASSERT_EQ(0, shm.Create(sName.c_str(), 32, 1));
    Peer p;
    ASSERT_TRUE(p.Start({"lockopeners", mmftest::Unique("ShmL"), "32"}));
    std::string s;
    ASSERT_TRUE(p.ReadLine(&s, 10000));
    ASSERT_EQ("locked", s);
    EXPECT_EQ(XR_COMM_TIMEOUT, shm.LockOpeners(true));
    p.Kill(SIGKILL);
    EXPECT_EQ(1, shm.LockOpeners());  // taken; its holder died
    shm.UnlockOpeners();
    EXPECT_EQ(0, shm.LockOpeners(true));
    shm.UnlockOpeners();
}

TEST(ShmTest, StaleObjectOfACrashedCreatorIsRemoved)
{
    const std::string sName = Unique("ShmS");
    const std::u16string wName = W(sName);
    Peer p;
    ASSERT_TRUE(p.Start({"create", sName}));
    std::string s;
    ASSERT_TRUE(p.ReadLine(&s, 10000));
    ASSERT_EQ("ready", s);
    // A living creator's object is not stale.
    EXPECT_FALSE(OSShm::RemoveStale(wName.c_str()));
    OSShm shm;
    EXPECT_EQ(XR_FILE_CREATE, shm.Create(wName.c_str(), 64, 1));
    p.Kill(SIGKILL);
    EXPECT_TRUE(OSShm::Exists(wName.c_str()));
    EXPECT_TRUE(OSShm::RemoveStale(wName.c_str()));
    EXPECT_FALSE(OSShm::Exists(wName.c_str()));
    EXPECT_EQ(0, shm.Create(wName.c_str(), 64, 1));
    EXPECT_FALSE(OSShm::RemoveStale(wName.c_str()));
}

// ORV_SHM_PREFIX gives a process a namespace of plain names up to 64 bytes; one that is longer
// or holds a separator gives it no names at all, never the names shared with every process
// that has no prefix (where it would meet other runtimes' channels).
TEST(ShmTest, AnUnusablePrefixGivesNoNames)
{
    ASSERT_TRUE(OSShm::NamespaceUsable());  // this process's namespace is settled first
    const std::string sName = Unique("ShmP");
    const char* sOld = getenv("ORV_SHM_PREFIX");
    const std::string sKeep = sOld != nullptr ? sOld : "";
    for (const std::string& sPrefix : {std::string(65, 'p'), std::string("a/b"), std::string("a\\b")}) {
        setenv("ORV_SHM_PREFIX", sPrefix.c_str(), 1);
        Peer p;
        const bool bStarted = p.Start({"create", sName});
        if (sOld != nullptr)
            setenv("ORV_SHM_PREFIX", sKeep.c_str(), 1);
        else
            unsetenv("ORV_SHM_PREFIX");
        ASSERT_TRUE(bStarted);
        // The peer cannot create its object (the shared names stay untouched): it ends
        // without a word.
        std::string s;
        EXPECT_FALSE(p.ReadLine(&s, 60000)) << sPrefix << ": " << s;
        if (s.empty())
            EXPECT_EQ(1, p.Wait()) << sPrefix;
    }
}

// The creator's lock outlives the creator (here a child holds the inherited descriptor):
// the object is stale all the same once the process that made it has ended.
TEST(ShmTest, StaleObjectWhoseLockOutlivesItsCreatorIsRemoved)
{
    const std::string sName = Unique("ShmF");
    const std::u16string wName = W(sName);
    Peer p;
    ASSERT_TRUE(p.Start({"createfork", sName}));
    std::string s;
    ASSERT_TRUE(p.ReadLine(&s, 10000));
    ASSERT_EQ(0u, s.rfind("ready ", 0)) << s;
    const pid_t nHolder = static_cast<pid_t>(atoi(s.c_str() + 6));
    ASSERT_GT(nHolder, 0);
    EXPECT_FALSE(OSShm::RemoveStale(wName.c_str()));
    p.Kill(SIGKILL);
    EXPECT_TRUE(OSShm::RemoveStale(wName.c_str()));
    EXPECT_FALSE(OSShm::Exists(wName.c_str()));
    OSShm shm;
    EXPECT_EQ(0, shm.Create(wName.c_str(), 64, 1));
    EXPECT_FALSE(OSShm::RemoveStale(wName.c_str()));
    kill(nHolder, SIGKILL);
}

// An opener of an object whose creator dies is not left waiting for its time-out: the wait
// ends as closed, and the object is not opened again. Also when the creator's lock outlives it.
TEST(ShmTest, WaitsOfAnOpenerEndWhenTheCreatorDies)
{
    for (const char* sMode : {"create", "createfork"}) {
        SCOPED_TRACE(sMode);
        const std::string sName = Unique("ShmD");
        const std::u16string wName = W(sName);
        Peer p;
        ASSERT_TRUE(p.Start({sMode, sName}));
        std::string s;
        ASSERT_TRUE(p.ReadLine(&s, 10000));
        ASSERT_EQ(0u, s.rfind("ready", 0)) << s;
        const pid_t nHolder = s.size() > 6 ? static_cast<pid_t>(atoi(s.c_str() + 6)) : 0;
        OSShm opener;
        ASSERT_EQ(0, opener.Open(wName.c_str(), 64));
        EXPECT_EQ(OSSHM_TIMEOUT, opener.WaitEvent(0, 1));  // a living creator: a plain time-out
        OSShmWait w = OSSHM_FAILED;
        std::thread t([&] { w = opener.WaitEvent(0, 60000); });
        p.Kill(SIGKILL);
        t.join();
        EXPECT_EQ(OSSHM_CLOSED, w);
        opener.Close();
        OSShm again;
        EXPECT_EQ(XR_FILE_OPEN, again.Open(wName.c_str(), 64));
        EXPECT_TRUE(OSShm::RemoveStale(wName.c_str()));
        if (nHolder > 0) kill(nHolder, SIGKILL);
    }
}

// ---- Objects this user did not make alone ----------------------------------------------

// What the runtime does with an object it must not trust: it does not remove it, cannot
// create its channel under the name and does not open it.
void ExpectNeverUsed(const std::u16string& wName)
{
    EXPECT_FALSE(OSShm::RemoveStale(wName.c_str()));
    EXPECT_TRUE(OSShm::Exists(wName.c_str()));
    OSShm creator, opener;
    EXPECT_EQ(XR_FILE_CREATE, creator.Create(wName.c_str(), 64, 1));
    EXPECT_EQ(XR_FILE_OPEN, opener.Open(wName.c_str(), 64));
}

TEST(ShmTest, ObjectsOthersMayOpenAreNeverUsed)
{
    struct Case {
        const char* name;
        mode_t mode;
        bool bTrusted;
    };
    const Case cases[] = {
        {"owner only (a stale object of this user)", 0600, true},
        {"readable by the group", 0640, false},
        {"readable by all", 0604, false},
        {"writable by all", 0666, false},
    };
    const std::u16string wName = W(Unique("ShmO"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Plant(wName, c.mode, -1));
        if (c.bTrusted) {
            EXPECT_TRUE(OSShm::RemoveStale(wName.c_str()));
            EXPECT_FALSE(OSShm::Exists(wName.c_str()));
        } else {
            ExpectNeverUsed(wName);
            shm_unlink(OsNameOf(wName).c_str());
        }
    }
    // A live channel whose mode was widened afterwards is not opened either.
    OSShm creator, opener;
    ASSERT_EQ(0, creator.Create(wName.c_str(), 64, 1));
    ASSERT_EQ(0, opener.Open(wName.c_str(), 64));
    opener.Close();
    const int fd = shm_open(OsNameOf(wName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchmod(fd, 0666));
    close(fd);
    EXPECT_EQ(XR_FILE_OPEN, opener.Open(wName.c_str(), 64));
}

// Another user's object under this user's channel name (made as root, then given away) is
// never used, even a complete channel; another user creating the same channel name gets a
// channel of its own.
TEST(ShmTest, AnotherUsersObjectsAreNeverUsed)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give an object to another user";
    constexpr int kOther = 65534;
    const std::string sName = Unique("ShmU");
    const std::u16string wName = W(sName);
    ASSERT_TRUE(Plant(wName, 0600, kOther));
    const OSShmFound found = OSShm::Inspect(wName.c_str());
    EXPECT_EQ(OSSHM_OTHER_USER, found.nHolder);
    EXPECT_EQ(kOther, found.nOwner);
    ExpectNeverUsed(wName);
    shm_unlink(OsNameOf(wName).c_str());

    OSShm creator, opener;
    ASSERT_EQ(0, creator.Create(wName.c_str(), 64, 1));
    const int fd = shm_open(OsNameOf(wName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fchown(fd, kOther, kOther));
    close(fd);
    EXPECT_EQ(XR_FILE_OPEN, opener.Open(wName.c_str(), 64));
    creator.Close();

    // The other user's runtime, with the same channel name, makes its own object beside
    // this user's live one.
    OSShm mine;
    ASSERT_EQ(0, mine.Create(wName.c_str(), 64, 1));
    Peer p;
    ASSERT_TRUE(p.Start({"as", std::to_string(kOther), "create", sName}));
    std::string s;
    ASSERT_TRUE(p.ReadLine(&s, 10000));
    EXPECT_EQ("ready", s);
    mine.Data()[0] = 0x33;
    OSShm again;
    ASSERT_EQ(0, again.Open(wName.c_str(), 64));
    EXPECT_EQ(0x33, again.Data()[0]);
    p.Kill(SIGKILL);
    std::string sTheirs = OsNameOf(wName);
    sTheirs = sTheirs.substr(0, sTheirs.rfind('.') + 1) + std::to_string(kOther);
    EXPECT_EQ(0, shm_unlink(sTheirs.c_str()));  // it existed under the other user's name
}

}  // namespace
