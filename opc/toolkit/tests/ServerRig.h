// A server object's surroundings for tests: a recording back end, the process services on a
// manual clock and tick, and a recording client sink.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "ComTestUtil.h"
#include "toolkit/Server.h"

namespace server_test {

using namespace com_test;

// A back end whose devices are a map from the address's task word to a value. Reads and
// writes are recorded; knobs make it answer short, empty or bad.
class FakeDriver : public IODriver {
public:
    struct Call {
        bool bWrite;
        std::vector<uint16_t> tasks;
        std::vector<std::string> values;  // written values
    };
    LONG Read(LONG n, IOITEM* p) override
    {
        if (onRead) std::exchange(onRead, nullptr)();
        LONG nDone = 0;
        {
            std::lock_guard<std::mutex> g(lock);
            Call c{false, {}, {}};
            for (LONG i = 0; i < n; ++i) c.tasks.push_back(p[i].address.wTask);
            calls.push_back(c);
            nDone = readCount < 0 ? n : std::min<LONG>(n, readCount);
            for (LONG i = 0; i < nDone; ++i) {
                auto it = device.find(p[i].address.wTask);
                if (it == device.end()) continue;  // left VT_EMPTY
                VariantCopy(&p[i].value, &it->second.v);
                p[i].wQuality = quality;
                p[i].ftTimeStamp = stamp;
            }
        }
        if (afterRead) std::exchange(afterRead, nullptr)();
        return nDone;
    }
    LONG Write(LONG n, IOITEM* p) override
    {
        std::lock_guard<std::mutex> g(lock);
        Call c{true, {}, {}};
        for (LONG i = 0; i < n; ++i) {
            c.tasks.push_back(p[i].address.wTask);
            c.values.push_back(Describe(p[i].value));
        }
        calls.push_back(c);
        if (writeCount == 0) return 0;  // nothing handled, qualities left as they came
        LONG nDone = writeCount < 0 ? n : std::min<LONG>(n, writeCount);
        for (LONG i = 0; i < nDone; ++i) {
            if (failTask != 0 && p[i].address.wTask == failTask) {
                p[i].wQuality = 0;
                continue;
            }
            Var v;
            VariantCopy(&v.v, &p[i].value);
            device[p[i].address.wTask] = v;
        }
        return nDone;
    }
    HRESULT CacheRead(COPCGroupImpl*, LONG n, IOITEM*) override
    {
        std::lock_guard<std::mutex> g(lock);
        cacheReads.push_back(n);
        return cacheReadResult;
    }
    void OnGroupEvent(COPCGroupImpl*, DWORD dwCode) override
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(dwCode);
    }
    size_t CallCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls.size();
    }

    std::mutex lock;
    std::map<uint16_t, Var> device;
    std::vector<Call> calls;
    std::vector<LONG> cacheReads;
    std::vector<DWORD> events;
    LONG readCount = -1;   // records handled by Read (-1: all)
    LONG writeCount = -1;  // records handled by Write (-1: all, 0: none)
    uint16_t failTask = 0;  // a write to this task comes back bad
    WORD quality = OPC_QUALITY_GOOD;
    FILETIME stamp{};
    HRESULT cacheReadResult = -1;
    // Called once, at the start of the next read (a client acting while the back end reads).
    std::function<void()> onRead;
    // Called once, when the next read has taken the values (a client acting before the
    // reader goes on).
    std::function<void()> afterRead;
};

// The process services on a manual tick and a manual clock; timers only recorded.
class FakeServerEnv : public ServerEnv {
public:
    FakeServerEnv() { space.SetDriver(&driver); }
    AddressSpace* Space() override { return &space; }
    void OnGroupEvent(COPCGroupImpl* pGroup, DWORD dwCode) override { driver.OnGroupEvent(pGroup, dwCode); }
    void* SetTimer(COPCGroupImpl*, DWORD dwRate) override
    {
        std::lock_guard<std::mutex> g(lock);
        ++liveTimers;
        return reinterpret_cast<void*>(static_cast<uintptr_t>(dwRate) + 1);
    }
    void KillTimer(void* h) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (h != nullptr) --liveTimers;
    }
    uint32_t Tick() override { return tick.load(); }
    DWORD MinRefresh() override { return minRefresh; }
    DWORD InitCallbackDelay() override { return initDelay; }
    HRESULT Refresh(COPCGroupImpl* pGroup, DWORD dwMaxAge) override { return pGroup->RefreshMaxAge(dwMaxAge, 0, nullptr); }
    IODriver* Driver() override { return &driver; }
    void Now(FILETIME* pft) override { *pft = U64ToFileTime(now.load()); }
    LONG TimeZoneBias() override { return -60; }
    bool RunUpdateThread() override { return runThread; }
    void MessageBox(const char* sText, const char*) override { messages.push_back(sText); }

    // Advances the clock and the tick together.
    void Advance(uint32_t ms)
    {
        tick += ms;
        now += uint64_t{ms} * 10000;
    }
    FILETIME NowFt() { return U64ToFileTime(now.load()); }

    FakeDriver driver;
    AddressSpace space;
    std::mutex lock;
    std::atomic<uint32_t> tick{5000};
    std::atomic<uint64_t> now{132000000000000000ull};
    DWORD minRefresh = 10;
    DWORD initDelay = 0;
    bool runThread = false;
    int liveTimers = 0;
    std::vector<std::string> messages;
};

// A client's sink: records every callback.
class RecordingSink : public ComObject<RecordingSink, IOPCDataCallback> {
public:
    struct Call {
        char kind;  // 'D' data change, 'R' read, 'W' write, 'C' cancel
        DWORD tid;
        OPCHANDLE hGroup;
        HRESULT hrQuality, hrError;
        std::vector<OPCHANDLE> handles;
        std::vector<std::string> values;
        std::vector<WORD> qualities;
        std::vector<HRESULT> errors;
    };
    HRESULT OnDataChange(DWORD tid, OPCHANDLE hGroup, HRESULT hrQ, HRESULT hrE, DWORD n, OPCHANDLE* h, VARIANT* v,
                         WORD* q, FILETIME*, HRESULT* e) override
    {
        return Record('D', tid, hGroup, hrQ, hrE, n, h, v, q, e);
    }
    HRESULT OnReadComplete(DWORD tid, OPCHANDLE hGroup, HRESULT hrQ, HRESULT hrE, DWORD n, OPCHANDLE* h, VARIANT* v,
                           WORD* q, FILETIME*, HRESULT* e) override
    {
        return Record('R', tid, hGroup, hrQ, hrE, n, h, v, q, e);
    }
    HRESULT OnWriteComplete(DWORD tid, OPCHANDLE hGroup, HRESULT hrE, DWORD n, OPCHANDLE* h, HRESULT* e) override
    {
        return Record('W', tid, hGroup, S_OK, hrE, n, h, nullptr, nullptr, e);
    }
    HRESULT OnCancelComplete(DWORD tid, OPCHANDLE hGroup) override
    {
        return Record('C', tid, hGroup, S_OK, S_OK, 0, nullptr, nullptr, nullptr, nullptr);
    }

    std::vector<Call> Take()
    {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(calls, {});
    }
    // Waits (without a time limit the test depends on; a guard fails it) until n calls have
    // arrived.
    void WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        EXPECT_TRUE(orvtest::AwaitState(cv, g, [&] { return calls.size() >= n; }))
            << calls.size() << " of " << n << " calls";
    }

    HRESULT result = S_OK;
    // Called inside each callback (a client calling back into the group).
    std::function<void()> onCall;

private:
    HRESULT Record(char kind, DWORD tid, OPCHANDLE hGroup, HRESULT hrQ, HRESULT hrE, DWORD n, OPCHANDLE* h, VARIANT* v,
                   WORD* q, HRESULT* e)
    {
        Call c{kind, tid, hGroup, hrQ, hrE, {}, {}, {}, {}};
        for (DWORD i = 0; i < n; ++i) {
            c.handles.push_back(h[i]);
            if (v != nullptr) c.values.push_back(Describe(v[i]));
            if (q != nullptr) c.qualities.push_back(q[i]);
            c.errors.push_back(e[i]);
        }
        if (onCall) onCall();
        {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back(c);
        }
        cv.notify_all();
        return result;
    }
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Call> calls;
};

}  // namespace server_test
