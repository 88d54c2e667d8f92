// The refresh timer: due times, the refresh's maximum age, housekeeping every 10 s, the
// choice of the next entry and the 32-bit tick's wrap, on an injected tick without sleeps;
// and the timer thread's start and cooperative stop.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "ComTestUtil.h"
#include "toolkit/RefreshTimer.h"

namespace {

using namespace com_test;

// A group that records its refreshes; every other call is not used by the timer.
class FakeGroup : public ComObject<FakeGroup, IOPCAsyncIO3> {
public:
    HRESULT Read(DWORD, OPCHANDLE*, DWORD, DWORD*, HRESULT**) override { return E_NOTIMPL; }
    HRESULT Write(DWORD, OPCHANDLE*, VARIANT*, DWORD, DWORD*, HRESULT**) override { return E_NOTIMPL; }
    HRESULT Refresh2(OPCDATASOURCE, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT Cancel2(DWORD) override { return E_NOTIMPL; }
    HRESULT SetEnable(BOOL) override { return E_NOTIMPL; }
    HRESULT GetEnable(BOOL*) override { return E_NOTIMPL; }
    HRESULT ReadMaxAge(DWORD, OPCHANDLE*, DWORD*, DWORD, DWORD*, HRESULT**) override { return E_NOTIMPL; }
    HRESULT WriteVQT(DWORD, OPCHANDLE*, OPCITEMVQT*, DWORD, DWORD*, HRESULT**) override { return E_NOTIMPL; }
    HRESULT RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) override
    {
        std::unique_lock<std::mutex> g(m_lock);
        m_maxAges.push_back(dwMaxAge);
        m_transIds.push_back(dwTransactionID);
        m_cv.notify_all();
        // A test may hold the refresh here to stop the timer in the middle of it.
        EXPECT_TRUE(orvtest::AwaitState(m_cv, g, [this] { return !m_bHold; })) << "the refresh was never let go";
        return S_OK;
    }
    size_t Fired()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_maxAges.size();
    }
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<DWORD> m_maxAges, m_transIds;
    bool m_bHold = false;
    std::function<void()> m_onEnd;  // run when the last reference goes

protected:
    void FinalRelease() override
    {
        if (m_onEnd) m_onEnd();
    }
};

class RefreshTimerTest : public ComTest {};

TEST_F(RefreshTimerTest, DueTimesOfOneEntry)
{
    int nIdle = 0;
    TimerCore t([&nIdle] { ++nIdle; }, 0);
    ComPtr<FakeGroup> g = ComCreate<FakeGroup>();
    t.SetTimer(g.Get(), 1000, 0);
    const struct {
        uint32_t tick;
        size_t fired;  // refreshes so far
        DWORD wait;
    } steps[] = {
        {0, 0, 1000},
        {997, 0, 3},     // 3 ms ahead is not yet due
        {998, 1, 1000},  // 2 ms ahead is due: fires, next due counts from now
        {1500, 1, 498},
        {2100, 2, 1000},  // late: fires, the next interval counts from this firing
        {3099, 3, 1000},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.wait, t.Pass(s.tick)) << s.tick;
        EXPECT_EQ(s.fired, g->Fired()) << s.tick;
    }
    EXPECT_EQ((std::vector<DWORD>{200, 200, 200}), g->m_maxAges) << "max age 0.2 x the update rate";
    EXPECT_EQ((std::vector<DWORD>{0, 0, 0}), g->m_transIds);
    EXPECT_EQ(0, nIdle);

    TimerCore fast(nullptr, 0);
    ComPtr<FakeGroup> h = ComCreate<FakeGroup>();
    fast.SetTimer(h.Get(), 2, 0);
    fast.Pass(0);
    EXPECT_EQ(1u, h->Fired()) << "an entry 2 ms from due fires at once";
    TimerCore seven(nullptr, 0);
    seven.SetTimer(h.Get(), 7, 0);
    seven.Pass(5);
    EXPECT_EQ((std::vector<DWORD>{0, 1}), h->m_maxAges) << "0.2 x 2 truncates to 0, 0.2 x 7 to 1";
}

TEST_F(RefreshTimerTest, HousekeepingEveryTenSeconds)
{
    int nIdle = 0;
    TimerCore t([&nIdle] { ++nIdle; }, 5);
    EXPECT_EQ(TimerCore::kNoEntry, t.Pass(5)) << "no entry: the thread waits for a wake";
    t.IdleTimeout();
    t.IdleTimeout();
    EXPECT_EQ(2, nIdle) << "one call per 10-s wait that timed out";

    // With an entry the check runs after every pass: the last call counted 20 s from the start.
    ComPtr<FakeGroup> g = ComCreate<FakeGroup>();
    t.SetTimer(g.Get(), 1000, 20000);
    t.Pass(30005);
    EXPECT_EQ(2, nIdle) << "exactly 10 s is not more than 10 s";
    t.Pass(30006);
    EXPECT_EQ(3, nIdle);
    t.Pass(31000);
    EXPECT_EQ(3, nIdle);
    t.Pass(40007);
    EXPECT_EQ(4, nIdle);
}

TEST_F(RefreshTimerTest, NextEntryAndKill)
{
    TimerCore t(nullptr, 0);
    ComPtr<FakeGroup> a = ComCreate<FakeGroup>(), b = ComCreate<FakeGroup>(), c = ComCreate<FakeGroup>();
    TimerCore::Handle ha = t.SetTimer(a.Get(), 500, 0);
    t.SetTimer(b.Get(), 300, 0);
    TimerCore::Handle hc = t.SetTimer(c.Get(), 300, 0);
    EXPECT_EQ(300u, t.Pass(0)) << "the smallest remaining time";
    EXPECT_EQ(0u, t.Pass(300)) << "b fired (earlier in the list on equal times); c is due already";
    EXPECT_EQ(1u, b->Fired());
    EXPECT_EQ(0u, c->Fired());
    EXPECT_EQ(200u, t.Pass(300)) << "c fired; a is current with 200 ms left";
    EXPECT_EQ(1u, c->Fired());
    t.KillTimer(ha);
    t.KillTimer(ha);  // unknown handle: nothing
    EXPECT_EQ(300u, t.Pass(300)) << "killing the current entry made the first one (b) current";
    EXPECT_EQ(0u, t.Pass(600)) << "b fired; c is due";
    EXPECT_EQ(2u, b->Fired());
    EXPECT_EQ(1u, c->Fired());
    EXPECT_EQ(0u, a->Fired());
    t.KillTimer(hc);
}

TEST_F(RefreshTimerTest, WrapOfTheMillisecondCounter)
{
    int nIdle = 0;
    const uint32_t t0 = 0xFFFFFC18;  // 1000 ms before the wrap
    TimerCore t([&nIdle] { ++nIdle; }, t0);
    ComPtr<FakeGroup> g = ComCreate<FakeGroup>();
    t.SetTimer(g.Get(), 1500, t0);
    EXPECT_EQ(1500u, t.Pass(t0));
    EXPECT_EQ(500u, t.Pass(t0 + 1000)) << "0 after the wrap";
    EXPECT_EQ(1500u, t.Pass(t0 + 1500));
    EXPECT_EQ(1u, g->Fired());
    EXPECT_EQ(uint64_t{1} << 32 | 500, t.Tick64(500));
    EXPECT_EQ(1500u, t.Pass(t0 + 3000));
    EXPECT_EQ(2u, g->Fired());
    t.Pass(t0 + 10001);
    EXPECT_EQ(1, nIdle) << "housekeeping goes on across the wrap";
}

// A refresh may drop the last reference of its group. The group ends without the timer's lock
// held: its end may wait for another thread that needs the timer (a server's end takes the
// locks of its other groups, whose holders may be registering with the timer).
TEST_F(RefreshTimerTest, AGroupEndingAfterItsRefreshHoldsNoTimerLock)
{
    TimerCore t(nullptr, 0);
    ComPtr<FakeGroup> other = ComCreate<FakeGroup>();
    auto* pGroup = new FakeGroup;
    pGroup->AddRef();
    TimerCore::Handle h = t.SetTimer(pGroup, 100, 0);
    pGroup->m_onEnd = [&] {
        std::thread client([&] {
            t.KillTimer(h);
            t.SetTimer(other.Get(), 100, 0);
        });
        client.join();  // would wait for ever while this thread held the timer's lock
    };
    pGroup->m_bHold = true;
    std::thread pass([&] { t.Pass(100); });
    {
        // The refresh has begun: the pass holds a reference, and this one goes.
        std::unique_lock<std::mutex> l(pGroup->m_lock);
        EXPECT_TRUE(orvtest::AwaitState(pGroup->m_cv, l, [&] { return !pGroup->m_maxAges.empty(); }))
            << "no refresh began";
    }
    pGroup->Release();
    {
        std::lock_guard<std::mutex> l(pGroup->m_lock);
        pGroup->m_bHold = false;
        pGroup->m_cv.notify_all();
    }
    pass.join();  // the group has ended; its entry gave way to the other group's
    t.Pass(100);
    EXPECT_EQ(1u, other->Fired());
}

TEST_F(RefreshTimerTest, ThreadRefreshesAndStopsInTheMiddleOfARefresh)
{
    std::atomic<uint32_t> tick{100};
    ComPtr<FakeGroup> g = ComCreate<FakeGroup>();
    auto* timer = new COPCTimer(nullptr, [&tick] { return tick.load(); });
    ASSERT_TRUE(timer->IsRunning());
    g->m_bHold = true;
    timer->SetTimer(g.Get(), 2);  // due within 3 ms: fires at the wake
    {
        std::unique_lock<std::mutex> l(g->m_lock);
        ASSERT_TRUE(g->m_cv.wait_for(l, std::chrono::seconds(60), [&g] { return !g->m_maxAges.empty(); }));
    }
    // Stop the timer while its refresh runs: the stop waits for the refresh, then the thread ends.
    std::thread stopper([timer] { delete timer; });
    {
        std::lock_guard<std::mutex> l(g->m_lock);
        g->m_bHold = false;
        g->m_cv.notify_all();
    }
    stopper.join();
    EXPECT_GE(g->Fired(), 1u);
    EXPECT_EQ(0u, g->m_maxAges[0]) << "0.2 x 2 truncates to 0";
}

}  // namespace
