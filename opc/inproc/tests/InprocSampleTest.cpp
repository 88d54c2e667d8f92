// The sample server as an in-process server, loaded with dlopen: its clients share one
// toolkit and one back end; the toolkit stops after the last server object and starts again
// for the next client, also when that last release happens on a thread of the toolkit, which
// then never waits for a start or stop.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "InprocProbe.h"
#include "platform/OSSettings.h"
#include "toolkit/ToolkitThread.h"

namespace {

using namespace inproc_probe;

constexpr CLSID kSample = {0x7b92afc1, 0x5c27, 0x4f0e, {0xb8, 0xa1, 0x73, 0xe0, 0xd9, 0x4c, 0x6f, 0x15}};

class InprocSample : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char sDir[] = "/tmp/orv_inproc_XXXXXX";
        ASSERT_NE(mkdtemp(sDir), nullptr);
        setenv("ORV_SETTINGS_DIR", sDir, 1);
        s_lib = new Library(SAMPLEINPROC);
    }
    static void TearDownTestSuite()
    {
        delete s_lib;
        s_lib = nullptr;
    }
    static Library* s_lib;
};
Library* InprocSample::s_lib = nullptr;

TEST_F(InprocSample, TwoClientsShareOneBackEnd)
{
    ASSERT_NE(s_lib->getClassObject, nullptr);
    HRESULT hr = S_OK;
    ComPtr<IOPCServer> a = s_lib->NewServer(kSample, &hr);
    ASSERT_TRUE(a) << std::hex << hr;
    ComPtr<IOPCServer> b = s_lib->NewServer(kSample);
    ASSERT_TRUE(b);
    ComPtr<IClassFactory> cf;
    EXPECT_EQ(s_lib->getClassObject(CLSID{}, IID_IClassFactory, reinterpret_cast<void**>(cf.Out())),
              CLASS_E_CLASSNOTAVAILABLE);
    const std::vector<std::u16string> names = BrowseFlat(a.Get());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"oscilator.boolean", u"oscilator.integer", u"oscilator.real",
                                                  u"value.autoincrement", u"value.boolean", u"value.integer",
                                                  u"value.real"}));
    EXPECT_EQ(BrowseFlat(b.Get()), names);

    // A write through one client is read by the other: one back end.
    Group ga(a.Get(), {u"value.real", u"value.integer"});
    Group gb(b.Get(), {u"value.real", u"value.integer"});
    ASSERT_EQ(ga.handles.size(), 2u);
    ASSERT_EQ(ga.Write(0, 12.5), S_OK);
    ASSERT_EQ(ga.Write(1, 7), S_OK);
    EXPECT_EQ(gb.Read(), (std::vector<double>{12.5, 7}));
    // A subscriber hears of the next change.
    gb.Subscribe();
    ASSERT_TRUE(gb.sink->WaitFor([&] { return gb.sink->values[0] == 12.5; }));
    ASSERT_EQ(ga.Write(0, -3.0), S_OK);
    ASSERT_TRUE(gb.sink->WaitFor([&] { return gb.sink->values[0] == -3.0; }));
    EXPECT_EQ(gb.sink->qualities[0], 0xC0);
    EXPECT_EQ(s_lib->canUnloadNow(), S_FALSE);
}

TEST_F(InprocSample, StopsAfterTheLastServerAndStartsAgain)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ComPtr<IOPCServer> s = s_lib->NewServer(kSample);
        ASSERT_TRUE(s);
        Group g(s.Get(), {u"value.real"});
        ASSERT_EQ(g.Write(0, 1.0 + round), S_OK);
        // The back end is new after a stop: its slots start at 0.
        EXPECT_EQ(g.Read(), std::vector<double>{1.0 + round});
        EXPECT_EQ(s_lib->canUnloadNow(), S_FALSE);
        g.Remove();
        s.Reset();
        EXPECT_EQ(s_lib->CanUnloadAfterRelease(), S_OK);
    }
}

TEST_F(InprocSample, LastReleaseOnTheUpdateThreadDefersTheStop)
{
    ComPtr<IOPCServer> s = s_lib->NewServer(kSample);
    ASSERT_TRUE(s);
    auto* g = new Group(s.Get(), {u"value.real"});
    ComPtr<Sink> sink;
    std::mutex m;
    std::condition_variable cv;
    bool bArmed = false;
    bool bReleased = false;
    // The first callback (on the update thread) drops the client's last references, once
    // this thread has let go of the group.
    g->Subscribe([&] {
        std::unique_lock<std::mutex> l(m);
        EXPECT_TRUE(orvtest::AwaitState(cv, l, [&] { return bArmed; })) << "never armed";
        if (g == nullptr) return;
        Group* p = std::exchange(g, nullptr);
        p->sink.Reset();
        delete p;
        s.Reset();
        bReleased = true;
        cv.notify_all();
    });
    {
        std::lock_guard<std::mutex> l(m);
        sink = g->sink;
        bArmed = true;
    }
    cv.notify_all();
    {
        // Woken by the callback itself: the sink's own wake-up comes before the callback acts.
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(60), [&] { return bReleased; }));
    }
    // The server goes when the update thread lets go of the group after the callback; from
    // then on the client's next call into the library carries out the stop.
    EXPECT_EQ(s_lib->CanUnloadAfterRelease(), S_OK);
    ComPtr<IOPCServer> again = s_lib->NewServer(kSample);
    EXPECT_TRUE(again);
}

// The last server object released on a toolkit thread only notes the stop: it does not wait
// for the start and stop lock, which a stop holds while it joins that very thread.
TEST_F(InprocSample, TheLastReleaseOnAToolkitThreadDoesNotWaitForAStartOrStop)
{
    std::mutex m;
    std::condition_variable cv;
    bool bInStart = false, bGo = false;
    ToolkitApp app;
    app.sKey = u"SOFTWARE\\Orv Controls\\test\\inproc";
    // Holds the start (and with it the start and stop lock) until the test lets it go.
    app.createDriver = [&]() -> IODriver* {
        std::unique_lock<std::mutex> l(m);
        bInStart = true;
        cv.notify_all();
        EXPECT_TRUE(orvtest::AwaitState(cv, l, [&] { return bGo; })) << "the start was never let go";
        return nullptr;
    };
    InprocServer module(std::move(app), CLSID{}, nullptr, 0, &bGo);
    std::thread starter([&] { EXPECT_EQ(E_FAIL, module.InitOpcServer()); });
    {
        std::unique_lock<std::mutex> l(m);
        EXPECT_TRUE(orvtest::AwaitState(cv, l, [&] { return bInStart; })) << "the start never began";
    }
    std::thread toolkitThread([&] {
        MarkToolkitThread();
        module.LeaveServer(nullptr);
    });
    toolkitThread.join();  // would wait for ever for the lock the starter holds
    EXPECT_TRUE(module.StopPending());
    {
        std::lock_guard<std::mutex> l(m);
        bGo = true;
    }
    cv.notify_all();
    starter.join();
}

// DllCanUnloadNow says S_OK only once an update thread that ended its own server (and was
// handed over for that) has ended too: the client unloads the library's code after it.
TEST_F(InprocSample, CanUnloadOnlyOnceAnEndedUpdateThreadHasEnded)
{
    ToolkitApp app;
    app.sKey = u"SOFTWARE\\Orv Controls\\test\\inproc";
    int nAnchor = 0;
    InprocServer module(std::move(app), CLSID{}, nullptr, 0, &nAnchor);
    std::atomic<bool> bEnded{false};
    module.AdoptEndedThread(std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // still running its last round
        bEnded = true;
    }));
    EXPECT_EQ(S_OK, module.CanUnloadNow());
    EXPECT_TRUE(bEnded.load());
}

TEST_F(InprocSample, Registration)
{
    ASSERT_EQ(s_lib->registerServer(), S_OK);
    char16_t buf[512];
    XLONG n = 0;
    ASSERT_EQ(OSRegQueryString(OS_HKLM, u"SOFTWARE\\Classes\\CLSID\\{7b92afc1-5c27-4f0e-b8a1-73e0d94c6f15}\\InprocServer32",
                               u"", buf, 512, &n),
              OS_REG_OK);
    const std::u16string sPath(buf, static_cast<size_t>(n));
    EXPECT_NE(sPath.find(u"sampleinproc"), std::u16string::npos);
    ASSERT_EQ(s_lib->unregisterServer(), S_OK);
    EXPECT_NE(OSRegQueryString(OS_HKLM, u"SOFTWARE\\Classes\\CLSID\\{7b92afc1-5c27-4f0e-b8a1-73e0d94c6f15}", u"", buf,
                               512, &n),
              OS_REG_OK);
}

}  // namespace
