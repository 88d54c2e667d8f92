// The server's update thread with clients on other threads: groups and items come and go
// while the thread delivers callbacks; removal with force waits for the group's running
// transaction; the lock order is checked. Runs under ThreadSanitizer.
#include <thread>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "ServerRig.h"

namespace {

using namespace server_test;

class ServerThreadTest : public ComTest {
protected:
    void SetUp() override
    {
        env.runThread = true;
        for (uint16_t i = 1; i <= 20; ++i) {
            ItemAddress a;
            a.wTask = i;
            std::u16string name = u"dev.i" + std::u16string(1, static_cast<char16_t>(u'A' + i));
            ASSERT_EQ(S_OK, env.space.AddItemDef(name.c_str(), a, VT_I4, 3, 1000, false));
            names.push_back(name);
            env.driver.device[i] = I4(i);
        }
    }
    FakeServerEnv env;
    std::vector<std::u16string> names;
};

// One client: its own group with a sink; adds items, asks for refreshes and reads, waits for
// each callback, removes items, and at the end removes its group.
void Client(COPCServer* pServer, const std::vector<std::u16string>& names, int nRounds, int nId)
{
    OPCHANDLE hGroup = 0;
    DWORD dwRate = 0;
    ComPtr<IOPCItemMgt> mgt;
    std::u16string gname = u"c" + std::u16string(1, static_cast<char16_t>(u'0' + nId));
    ASSERT_EQ(S_OK, pServer->AddGroup(gname.c_str(), TRUE, 100, nId, nullptr, nullptr, 1033, &hGroup, &dwRate,
                                      IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(mgt.Out())));
    auto* pGroup = static_cast<COPCGroupImpl*>(mgt.Get());
    ComPtr<RecordingSink> sink = ComCreate<RecordingSink>();
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(S_OK, pGroup->FindConnectionPoint(IID_IOPCDataCallback, cp.Out()));
    DWORD dwCookie = 0;
    ASSERT_EQ(S_OK, cp->Advise(sink->GetUnknown(), &dwCookie));
    size_t nSeen = 0;
    for (int r = 0; r < nRounds; ++r) {
        std::vector<OPCITEMDEF> defs(5);
        for (int i = 0; i < 5; ++i) {
            defs[i] = OPCITEMDEF{};
            defs[i].szItemID = const_cast<LPWSTR>(names[(r + i + nId) % names.size()].c_str());
            defs[i].bActive = TRUE;
            defs[i].hClient = static_cast<OPCHANDLE>(i);
        }
        OPCITEMRESULT* pRes = nullptr;
        HRESULT* pErr = nullptr;
        ASSERT_EQ(S_OK, pGroup->AddItems(5, defs.data(), &pRes, &pErr));
        std::vector<OPCHANDLE> h;
        for (int i = 0; i < 5; ++i) {
            h.push_back(pRes[i].hServer);
            CoTaskMemFree(pRes[i].pBlob);
        }
        CoTaskMemFree(pRes);
        CoTaskMemFree(pErr);
        DWORD dwCancel = 0;
        ASSERT_EQ(S_OK, pGroup->Read(5, h.data(), static_cast<DWORD>(r + 1), &dwCancel, &pErr));
        CoTaskMemFree(pErr);
        // The read completes (the refresh of the new items may come first or not at all).
        for (;;) {
            sink->WaitFor(nSeen + 1);
            std::vector<RecordingSink::Call> calls = sink->Take();
            bool bDone = false;
            for (auto& c : calls)
                if (c.kind == 'R' && c.tid == static_cast<DWORD>(r + 1)) {
                    EXPECT_EQ(5u, c.handles.size());
                    bDone = true;
                }
            if (bDone) break;
        }
        HRESULT hrRefresh = pGroup->Refresh2(OPC_DS_CACHE, 1000 + r, &dwCancel);
        EXPECT_TRUE(SUCCEEDED(hrRefresh));
        ASSERT_EQ(S_OK, pGroup->RemoveItems(5, h.data(), &pErr));
        CoTaskMemFree(pErr);
    }
    EXPECT_EQ(S_OK, cp->Unadvise(dwCookie));
    cp.Reset();
    mgt.Reset();
    EXPECT_EQ(S_OK, pServer->RemoveGroup(hGroup, TRUE));
}

TEST_F(ServerThreadTest, ClientsAddAndRemoveWhileTheThreadDelivers)
{
    ComPtr<COPCServer> server = ComCreate<COPCServer>(&env);
    ASSERT_TRUE(server->HasUpdateThread());
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) clients.emplace_back(Client, server.Get(), std::cref(names), 25, i);
    // Meanwhile the "timer" asks every group for its periodic refresh.
    std::atomic<bool> bStop{false};
    std::thread timer([&] {
        while (!bStop) {
            IUnknown* pEnum = nullptr;
            if (server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumUnknown, &pEnum) != S_OK) {
                std::this_thread::yield();
                continue;
            }
            auto* e = static_cast<IEnumUnknown*>(pEnum);
            IUnknown* p = nullptr;
            ULONG n = 0;
            while (e->Next(1, &p, &n) == S_OK) {
                ComPtr<IOPCAsyncIO3> io;
                if (SUCCEEDED(p->QueryInterface(IID_IOPCAsyncIO3, reinterpret_cast<void**>(io.Out()))))
                    io->RefreshMaxAge(0, 0, nullptr);
                p->Release();
                env.Advance(7);
            }
            e->Release();
        }
    });
    for (std::thread& t : clients) t.join();
    bStop = true;
    timer.join();
    OPCSERVERSTATUS* pStatus = nullptr;
    ASSERT_EQ(S_OK, server->GetStatus(&pStatus));
    EXPECT_EQ(0u, pStatus->dwGroupCount);
    CoTaskMemFree(pStatus->szVendorInfo);
    CoTaskMemFree(pStatus);
    server.Reset();
}

// A back end that blocks its reads until released: shows that a forced removal waits for
// the group's running transaction.
class GateDriver : public FakeDriver {
public:
    LONG Read(LONG n, IOITEM* p) override
    {
        {
            std::unique_lock<std::mutex> g(gate);
            bEntered = true;
            cv.notify_all();
            EXPECT_TRUE(orvtest::AwaitState(cv, g, [&] { return bOpen; })) << "the read was never let go";
        }
        return FakeDriver::Read(n, p);
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> g(gate);
        EXPECT_TRUE(orvtest::AwaitState(cv, g, [&] { return bEntered; })) << "no read began";
    }
    void Unblock()
    {
        std::lock_guard<std::mutex> g(gate);
        bOpen = true;
        cv.notify_all();
    }
    std::mutex gate;
    std::condition_variable cv;
    bool bEntered = false, bOpen = false;
};

class GateEnv : public FakeServerEnv {
public:
    IODriver* Driver() override { return &gate; }
    void LeaveServer(COPCServer*) override
    {
        std::lock_guard<std::mutex> g(gate.gate);
        bLeft = true;
        gate.cv.notify_all();
    }
    void WaitLeft()
    {
        std::unique_lock<std::mutex> g(gate.gate);
        EXPECT_TRUE(orvtest::AwaitState(gate.cv, g, [&] { return bLeft; })) << "the server was never left";
    }
    void AdoptEndedThread(std::thread t) override
    {
        std::lock_guard<std::mutex> g(gate.gate);
        ended = std::move(t);
    }
    ~GateEnv() override
    {
        if (ended.joinable()) ended.join();
    }
    GateDriver gate;
    bool bLeft = false;
    std::thread ended;  // an update thread that ended its own server
};

// A server on the gate's back end with the item "x"; AddGroupAndItem gives it the group "g"
// holding x active, which queues a refresh of x.
class ServerThreadGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.runThread = true;
        ItemAddress a;
        a.wTask = 1;
        ASSERT_EQ(S_OK, env.space.AddItemDef(u"x", a, VT_I4, 3, 1000, false));
        env.gate.device[1] = I4(5);
    }
    static void AddGroupAndItem(COPCServer* server, OPCHANDLE* phGroup, ComPtr<IOPCItemMgt>* pMgt)
    {
        DWORD dwRate;
        ASSERT_EQ(S_OK, server->AddGroup(u"g", TRUE, 100, 1, nullptr, nullptr, 1033, phGroup, &dwRate, IID_IOPCItemMgt,
                                         reinterpret_cast<LPUNKNOWN*>(pMgt->Out())));
        OPCITEMDEF d{};
        d.szItemID = const_cast<LPWSTR>(u"x");
        d.bActive = TRUE;
        OPCITEMRESULT* pRes = nullptr;
        HRESULT* pErr = nullptr;
        ASSERT_EQ(S_OK, (*pMgt)->AddItems(1, &d, &pRes, &pErr));
        CoTaskMemFree(pRes[0].pBlob);
        CoTaskMemFree(pRes);
        CoTaskMemFree(pErr);
    }
    GateEnv env;
};

TEST_F(ServerThreadGate, ForcedRemovalWaitsForTheRunningTransaction)
{
    {
        ComPtr<COPCServer> server = ComCreate<COPCServer>(&env);
        OPCHANDLE hGroup = 0;
        ComPtr<IOPCItemMgt> mgt;
        ASSERT_NO_FATAL_FAILURE(AddGroupAndItem(server.Get(), &hGroup, &mgt));
        auto* pGroup = static_cast<COPCGroupImpl*>(mgt.Get());
        ComPtr<RecordingSink> sink = ComCreate<RecordingSink>();
        ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(S_OK, pGroup->FindConnectionPoint(IID_IOPCDataCallback, cp.Out()));
        DWORD dwCookie;
        ASSERT_EQ(S_OK, cp->Advise(sink->GetUnknown(), &dwCookie));  // queues a device refresh
        env.gate.WaitEntered();  // the thread is inside the back end for this group
        std::atomic<bool> bRemoved{false};
        std::thread remover([&] {
            EXPECT_EQ(S_OK, server->RemoveGroup(hGroup, TRUE));
            bRemoved = true;
        });
        // The remover cannot finish while the transaction runs: it waits for the thread.
        EXPECT_FALSE(bRemoved.load());
        env.gate.Unblock();
        remover.join();
        EXPECT_TRUE(bRemoved.load());
        cp->Unadvise(dwCookie);
    }
    EXPECT_EQ(0, ComObjectLiveCount());
    EXPECT_EQ(0, CoTaskMemLiveCount());
}

TEST_F(ServerThreadGate, TheLastReferenceMayGoOnTheUpdateThread)
{
    {
        ComPtr<COPCServer> server = ComCreate<COPCServer>(&env);
        OPCHANDLE hGroup = 0;
        ComPtr<IOPCItemMgt> mgt;
        ASSERT_NO_FATAL_FAILURE(AddGroupAndItem(server.Get(), &hGroup, &mgt));
        env.gate.WaitEntered();
        // Removed while the refresh runs, then every client reference goes: the refresh's
        // reference on the group is the last one, and through it the server's.
        EXPECT_EQ(OPC_S_INUSE, server->RemoveGroup(hGroup, FALSE));
    }
    env.gate.Unblock();
    env.WaitLeft();  // the server ended on its own update thread, which did not wait for itself
    // That thread was handed to the surroundings to be joined (left to itself it could still
    // run the code of a library that its client unloads); joined, the server is gone.
    std::thread ended;
    {
        std::lock_guard<std::mutex> g(env.gate.gate);
        ended = std::move(env.ended);
    }
    ASSERT_TRUE(ended.joinable());
    ended.join();
    EXPECT_EQ(0, ComObjectLiveCount());
}

TEST(LockOrder, TakingAnOuterLockUnderAnInnerOneIsReported)
{
    if (!RankedMutex::kChecked) GTEST_SKIP() << "lock order checks are compiled in debug builds";
    std::vector<std::pair<LockRank, LockRank>> seen;
    RankedMutex::SetViolationHandler([&](LockRank held, LockRank wanted) { seen.emplace_back(held, wanted); });
    RankedMutex list(LockRank::GroupList), group(LockRank::Group), group2(LockRank::Group), queue(LockRank::Queue);
    {
        std::lock_guard<RankedMutex> a(list);
        std::lock_guard<RankedMutex> b(group);
        std::lock_guard<RankedMutex> c(group2);  // equal ranks: a clone's lock
        std::lock_guard<RankedMutex> d(queue);
        std::lock_guard<RankedMutex> e(group);  // re-entry of a held lock
    }
    EXPECT_TRUE(seen.empty());
    {
        // Locks of their own, so that no real inversion of two mutexes takes place.
        RankedMutex queue2(LockRank::Queue), group3(LockRank::Group);
        std::lock_guard<RankedMutex> a(queue2);
        std::lock_guard<RankedMutex> b(group3);
    }
    RankedMutex::SetViolationHandler(nullptr);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(LockRank::Queue, seen[0].first);
    EXPECT_EQ(LockRank::Group, seen[0].second);
}

}  // namespace
