// Tasks, mutexes, events, semaphores and the shared pseudo-random generator. Nothing here
// depends on timing: threads hand-shake through events and semaphores, and time-outs are
// only asked where the answer is the same however long the wait lasts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "platform/XRand.h"

namespace {

// ---- Mutex ----

// Holds a mutex on its own thread until told to let go.
struct MutexHolder {
    // Held by reference, so the mutex has to outlive the holder's thread.
    OSMutex& mutex;
    OSEvent evTaken{OS_EVENT_MANUAL};
    OSEvent evRelease{OS_EVENT_MANUAL};
    // Plain bools are enough here: bSecondTake is written before evTaken is set, which the
    // constructor waits for, and bGives is read only after Release has joined the thread.
    bool bSecondTake = false;
    bool bGives = false;
    std::thread th;

    // Returns only once the new thread holds the mutex twice, so a test that tries the mutex next
    // has a certain answer and does not race with the thread's start.
    explicit MutexHolder(OSMutex& m) : mutex(m)
    {
        th = std::thread([this] {
            mutex.Take(OS_INFINITE);
            bSecondTake = mutex.Take(0);  // the owner takes it again at once
            evTaken.Set();
            evRelease.Wait(OS_INFINITE);
            // Two takes need two gives. The && makes the second give depend on the first, so
            // bGives is true only if both were accepted.
            bGives = mutex.Give() && mutex.Give();
        });
        evTaken.Wait(OS_INFINITE);
    }
    // Has to run once before the holder is destroyed: a std::thread that is still joinable ends
    // the program in its destructor.
    void Release()
    {
        evRelease.Set();
        th.join();
    }
};

TEST(OSMutexTest, HeldByAnotherThreadFailsAtOnceAndOwnerRetakes)
{
    OSMutex mutex;
    MutexHolder holder(mutex);
    EXPECT_TRUE(holder.bSecondTake);
    EXPECT_FALSE(mutex.Take(0));
    EXPECT_FALSE(mutex.Take(20));  // times out however fast the machine is: the holder waits for us
    EXPECT_FALSE(mutex.Give());    // not the owner
    holder.Release();
    EXPECT_TRUE(holder.bGives);
    // The join in Release guarantees that both gives are done, so a take without waiting has to
    // succeed.
    EXPECT_TRUE(mutex.Take(0));
    EXPECT_TRUE(mutex.Give());
    EXPECT_FALSE(mutex.Give());  // given as often as taken: no hold left
}

TEST(OSMutexTest, ExcludesConcurrentIncrements)
{
    OSMutex mutex;
    // Deliberately not atomic: the mutex alone protects it. Four threads with 2000 rounds each
    // give 8000, and an increment lost to a failed exclusion would leave less.
    long nCounter = 0;
    std::vector<std::thread> aThreads;
    for (int t = 0; t < 4; ++t) {
        aThreads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                ASSERT_TRUE(mutex.Take(OS_INFINITE));
                // The nested take checks that the first give of the pair does not yet let another
                // thread in; only the second one frees the mutex.
                ASSERT_TRUE(mutex.Take(OS_INFINITE));
                ++nCounter;
                mutex.Give();
                mutex.Give();
            }
        });
    }
    for (auto& th : aThreads) th.join();
    EXPECT_EQ(nCounter, 8000);
}

// ---- Event ----

TEST(OSEventTest, AutoResetSetOnceReleasesExactlyOneOfTwoWaiters)
{
    OSEvent ev(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED);
    // A counting semaphore starts with all its units, so the two takes below empty it. After that
    // a take succeeds only for a unit that a waiter has given.
    OSSemaphore semReleased(OS_SEM_COUNTING, 0, 2);
    ASSERT_TRUE(semReleased.Take(0));
    ASSERT_TRUE(semReleased.Take(0));
    std::atomic<int> nReleased{0};
    auto waiter = [&] {
        if (ev.Wait(OS_INFINITE)) {
            // Counted before the semaphore is given, so the main thread finds the count up to date
            // once its take returns.
            ++nReleased;
            semReleased.Give();
        }
    };
    std::thread a(waiter), b(waiter);
    // Needs no proof that a waiter is already blocked: the event stays signalled until one wait
    // takes it, whether that wait began before or after the Set.
    ASSERT_TRUE(ev.Set());
    ASSERT_TRUE(semReleased.Take(OS_INFINITE));
    EXPECT_EQ(nReleased.load(), 1);
    EXPECT_FALSE(ev.Wait(0));  // the released wait reset the event
    EXPECT_EQ(nReleased.load(), 1);
    ASSERT_TRUE(ev.Set());  // lets the second waiter go
    a.join();
    b.join();
    EXPECT_EQ(nReleased.load(), 2);
    EXPECT_FALSE(ev.Wait(0));
}

TEST(OSEventTest, ManualResetStaysSignalledUntilReset)
{
    OSEvent ev(OS_EVENT_MANUAL, OS_EVENT_SIGNALED);
    EXPECT_EQ(ev.GetType(), OS_EVENT_MANUAL);
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_TRUE(ev.Wait(0));
    // The event is signalled from the start and no wait resets it, so both threads get through
    // whenever they are scheduled. The Reset has to stay after the joins, or a late waiter would
    // block for ever.
    std::thread a([&] { EXPECT_TRUE(ev.Wait(OS_INFINITE)); });
    std::thread b([&] { EXPECT_TRUE(ev.Wait(OS_INFINITE)); });
    a.join();
    b.join();
    EXPECT_TRUE(ev.Reset());
    EXPECT_FALSE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(10));
}

TEST(OSEventTest, InitialStateAndType)
{
    OSEvent evAuto;  // the runtime's events: auto-reset, not signalled
    EXPECT_EQ(evAuto.GetType(), OS_EVENT_AUTO);
    EXPECT_FALSE(evAuto.Wait(0));
    OSEvent evSignalled(OS_EVENT_AUTO, OS_EVENT_SIGNALED);
    EXPECT_TRUE(evSignalled.Wait(0));
    EXPECT_FALSE(evSignalled.Wait(0));
}

// ---- Semaphore ----

TEST(OSSemaphoreTest, CountsUpToItsMaximum)
{
    // One constructor call and the behaviour expected of it. A single semaphore treats count 7
    // like 1; a counting one has its count as both initial value and maximum, so 3 gives three
    // takes at once. A counting semaphore with count 0 and the type value 2 are both invalid, and
    // then take and give fail.
    struct Row {
        OS_SEM_TYPE nType;
        XLONG nCount;
        int nInitial;  // units available at first (-1: invalid semaphore)
        int nMax;
    };
    const Row aRows[] = {
        {OS_SEM_SINGLE, 0, 0, 1}, {OS_SEM_SINGLE, 1, 1, 1},    {OS_SEM_SINGLE, 7, 1, 1},
        {OS_SEM_COUNTING, 3, 3, 3}, {OS_SEM_COUNTING, 1, 1, 1}, {OS_SEM_COUNTING, 0, -1, 0},
        {2, 3, -1, 0},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE("type " + std::to_string(r.nType) + " count " + std::to_string(r.nCount));
        OSSemaphore sem(r.nType, 0, r.nCount);
        EXPECT_EQ(sem.GetType(), r.nType);
        if (r.nInitial < 0) {
            EXPECT_FALSE(sem.Take(0));
            EXPECT_FALSE(sem.Give());
            continue;
        }
        // Drains the initial units first, so that the gives below start from zero and exactly nMax
        // of them fit. A single semaphore created with count 0 skips this loop but still accepts
        // one give.
        for (int i = 0; i < r.nInitial; ++i) EXPECT_TRUE(sem.Take(0));
        EXPECT_FALSE(sem.Take(0));
        EXPECT_FALSE(sem.Take(5));
        for (int i = 0; i < r.nMax; ++i) EXPECT_TRUE(sem.Give());
        EXPECT_FALSE(sem.Give());  // at its maximum
        for (int i = 0; i < r.nMax; ++i) EXPECT_TRUE(sem.Take(0));
    }
}

TEST(OSSemaphoreTest, GiveReleasesAWaitingThread)
{
    OSSemaphore sem(OS_SEM_SINGLE, 0, 0);
    bool bTaken = false;
    std::thread th([&] { bTaken = sem.Take(OS_INFINITE); });
    // May run before the thread reaches its Take; the unit is kept, so the thread gets it either
    // way.
    EXPECT_TRUE(sem.Give());
    th.join();
    EXPECT_TRUE(bTaken);
}

// ---- Priority table ----

TEST(OSTaskTest, PriorityTable)
{
    // Entry 0 breaks the pattern of 8 * i: it is 7, not 0. PriorityToIndex picks the first entry
    // that is not below the given priority: 100 lies above 96 and gives 13 (104), while 105 gives
    // 14 (112). 250 is above the last entry, 248, and stays at index 31.
    EXPECT_EQ(g_aOrvPriors[0], 7);
    for (int i = 1; i < OS_PRIOR_COUNT; ++i) EXPECT_EQ(g_aOrvPriors[i], 8 * i) << i;
    const struct {
        XSHORT nPrior;
        XSHORT nIndex;
    } aRows[] = {{100, 13}, {8, 1}, {250, 31}, {248, 31}, {7, 0}, {0, 0}, {9, 2}, {104, 13}, {105, 14}};
    for (const auto& r : aRows) EXPECT_EQ(OSTask::PriorityToIndex(r.nPrior), r.nIndex) << r.nPrior;
}

// ---- Tasks ----

// Loops until asked to stop; records what it saw when it started.
class LoopTask : public OSTask {
public:
    // Auto-reset, so a Set that comes between the loop's check of TaskTerminated and its Wait is
    // kept and ends that wait. The owner has to call TerminateTask before setting it.
    OSEvent evWake;
    OSEvent evStarted{OS_EVENT_MANUAL};
    // The start values of these fields differ from what a running task records, so a field that
    // was never filled in fails the comparison.
    TASK_STATE nStateSeen = -1;
    XSHORT nPriorSeen = -1;
    XDWORD dwIdSeen = 0;
    void* pArgSeen = nullptr;

protected:
    // Runs on the task's own thread. Everything is recorded before evStarted is set, so the
    // creator may read the fields once its wait on that event returns.
    XDWORD TaskMain(void* pArg) override
    {
        nStateSeen = GetState();
        GetPriority(&nPriorSeen);
        dwIdSeen = CurrentThreadId();
        pArgSeen = pArg;
        evStarted.Set();
        while (!TaskTerminated()) evWake.Wait(OS_INFINITE);
        // Comes back to the owner through GetRetCode after the thread has ended.
        return 42;
    }
};

// Returns at once, counting its runs.
class OnceTask : public OSTask {
public:
    std::atomic<int> nRuns{0};

protected:
    XDWORD TaskMain(void*) override
    {
        ++nRuns;
        return 7;
    }
};

TEST(OSTaskTest, FreshObject)
{
    OSTask task;
    EXPECT_EQ(task.GetState(), TASK_STATE_NONE);
    EXPECT_EQ(task.GetTaskName()[0], 0);
    EXPECT_EQ(task.GetTaskId(), 0u);
    EXPECT_EQ(task.GetRetCode(), 0u);
    EXPECT_FALSE(task.TaskTerminated());
    EXPECT_FALSE(task.TaskValid());
    EXPECT_FALSE(task.WaitForTask(0));  // never had a thread
    // With no thread there is nothing left to stop, so cancelling counts as done; for a task that
    // is still running it returns false.
    EXPECT_TRUE(task.CancelTask());
    XSHORT nIndex = -1;
    EXPECT_FALSE(task.GetPriority(&nIndex));
    EXPECT_FALSE(task.SetPriority(3));
}

TEST(OSTaskTest, StartsWithPrioritySetThenStopsCooperatively)
{
    LoopTask task;
    int nArg = 0;
    // The address of nArg only serves as a recognisable value: the task stores the pointer and
    // never reads through it.
    ASSERT_TRUE(task.CreateTask(u"Loop", 13, 0x4000, 0, &nArg));
    ASSERT_TRUE(task.evStarted.Wait(OS_INFINITE));
    EXPECT_EQ(task.nStateSeen, TASK_STATE_RUNNING);  // the gate opens only after the state is set
    EXPECT_EQ(task.nPriorSeen, 13);
    EXPECT_EQ(task.pArgSeen, &nArg);
    EXPECT_EQ(task.dwIdSeen, task.GetTaskId());
    EXPECT_TRUE(task.SameTask(task.dwIdSeen));
    EXPECT_FALSE(task.SameTask(OSTask::CurrentThreadId()));
    EXPECT_TRUE(task.TaskStateRunning());
    EXPECT_TRUE(task.TaskValid());
    // Certain to fail: the task cannot leave its loop before TerminateTask is called further down.
    EXPECT_FALSE(task.WaitForTask(0));

    const struct {
        XSHORT nIndex;
        XSHORT nExpected;
    } aRows[] = {{0, 0}, {31, 31}, {5, 5}};
    // Covers both ends of the index range and a value between them, reading each one back from the
    // running thread.
    for (const auto& r : aRows) {
        ASSERT_TRUE(task.SetPriority(r.nIndex));
        XSHORT nIndex = -1;
        ASSERT_TRUE(task.GetPriority(&nIndex));
        EXPECT_EQ(nIndex, r.nExpected);
    }
    EXPECT_FALSE(task.SetPriority(32));
    EXPECT_FALSE(task.SetPriority(-1));

    EXPECT_FALSE(task.CreateTask(u"Again", 1, 0, 0, nullptr));  // still running: not restarted
    // The request has to come before the wake. The other way round, the task could use up the
    // wake, find no request yet and wait for ever.
    task.TerminateTask();
    task.evWake.Set();
    ASSERT_TRUE(task.WaitForTask(OS_INFINITE));
    EXPECT_TRUE(task.TaskStateTerminated());
    EXPECT_EQ(task.GetRetCode(), 42u);
    EXPECT_TRUE(task.WaitForTask(0));  // ended: true at once
    EXPECT_TRUE(task.CancelTask());
    EXPECT_EQ(std::u16string(task.GetTaskName()), u"Loop");
}

TEST(OSTaskTest, CreateTaskAgainRunsANewThread)
{
    OnceTask task;
    // The same object is started three times. nRuns carries over between the runs, so run i has to
    // leave it at i, which shows that each CreateTask ran TaskMain once.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(task.CreateTask(u"Once", 2, 0, 1, nullptr));
        ASSERT_TRUE(task.WaitForTask(OS_INFINITE));
        EXPECT_EQ(task.nRuns.load(), i);
        EXPECT_EQ(task.GetState(), TASK_STATE_TERMINATED);
        EXPECT_EQ(task.GetRetCode(), 7u);
    }
}

TEST(OSTaskTest, RefusesAPriorityIndexOutsideTheTable)
{
    OnceTask task;
    EXPECT_FALSE(task.CreateTask(u"Bad", 32, 0, 0, nullptr));
    EXPECT_FALSE(task.CreateTask(u"Bad", -1, 0, 0, nullptr));
    // A refused call leaves the object as it was: no state change and no run.
    EXPECT_EQ(task.GetState(), TASK_STATE_NONE);
    EXPECT_EQ(task.nRuns.load(), 0);
}

TEST(OSTaskTest, Names)
{
    OnceTask task;
    task.FormatTaskName(u"Level", 5);
    EXPECT_EQ(std::u16string(task.GetTaskName()), u"Level:5 (0)");  // no thread yet: id 0
    ASSERT_TRUE(task.CreateTask(nullptr, 1, 0, 0, nullptr));  // a null name keeps it
    ASSERT_TRUE(task.WaitForTask(OS_INFINITE));
    // The text is kept as it was formatted earlier: it still shows id 0 although the task has had
    // a thread since.
    EXPECT_EQ(std::u16string(task.GetTaskName()), u"Level:5 (0)");
    // Formatting again picks up the id of the thread that has already ended, which GetTaskId still
    // reports. The expected text is widened character by character, which works because decimal
    // digits have the same codes in UTF-16.
    task.FormatTaskName(u"Level", -3);
    EXPECT_EQ(std::u16string(task.GetTaskName()), u"Level:-3 (" + [&] {
        std::string s = std::to_string(task.GetTaskId());
        return std::u16string(s.begin(), s.end());
    }() + u")");

    std::u16string sLong(100, u'n');
    // Cycling through the alphabet makes neighbouring characters differ, so a name cut or copied
    // from the wrong place would not match.
    for (int i = 0; i < 100; ++i) sLong[i] = static_cast<char16_t>(u'a' + i % 26);
    ASSERT_TRUE(task.CreateTask(sLong.c_str(), 1, 0, 0, nullptr));
    ASSERT_TRUE(task.WaitForTask(OS_INFINITE));
    // Of the 100 characters the first 63 are kept; a longer name is cut, not refused.
    EXPECT_EQ(std::u16string(task.GetTaskName()), sLong.substr(0, 63));
}

// A task that polls its stop request (it has no event that the owner could set).
class PollTask : public OSTask {
public:
    OSEvent evStarted{OS_EVENT_MANUAL};

protected:
    XDWORD TaskMain(void*) override
    {
        evStarted.Set();
        // Never set, so each wait ends by its time-out after about a millisecond and the loop
        // looks at the stop request again.
        OSEvent evNever;
        while (!TaskTerminated()) evNever.Wait(1);
        return 0;
    }
};

TEST(OSTaskTest, DestructorStopsARunningThreadAndWaitsForIt)
{
    // Created with new so that the test decides when the destructor runs, while the thread is
    // possibly still in its loop.
    auto* pTask = new PollTask;
    ASSERT_TRUE(pTask->CreateTask(u"Poll", 20, 0, 0, nullptr));
    ASSERT_TRUE(pTask->evStarted.Wait(OS_INFINITE));
    EXPECT_FALSE(pTask->CancelTask());  // no forced termination: asks it to stop instead
    EXPECT_TRUE(pTask->TaskTerminated());
    delete pTask;  // waits for the thread; ASan/TSan report any use after the object is gone
}

TEST(OSTaskTest, SleepReturns)
{
    OSTask::Sleep(0);
    OSTask::Sleep(1);
}

// ---- Pseudo-random generator ----

TEST(XRandTest, KnownSequenceAndReseed)
{
    const XLONG aSeed1[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    XSRand(1);
    for (XLONG n : aSeed1) EXPECT_EQ(XRand(), n);
    XSRand(1);
    EXPECT_EQ(XRand(), 41);
    // Seed 0 is a seed of its own, not a synonym for 1: its first value is 38, not 41.
    XSRand(0);
    EXPECT_EQ(XRand(), 38);
}

TEST(XRandTest, ThreadsShareOneSequenceWithoutLosingSteps)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 5000;
    XSRand(12345);
    // XRAND_MAX is itself a possible value, hence the extra slot.
    std::vector<int> aExpected(XRAND_MAX + 1, 0);
    // Reference run: one thread draws all 4 * 5000 = 20000 values and counts how often each
    // occurs. Which thread gets which value later is left to chance, so only these counts can be
    // compared, not the order.
    for (int i = 0; i < kThreads * kCalls; ++i) ++aExpected[XRand()];

    XSRand(12345);
    // Sized before the threads start, so the outer vector never moves. Each thread appends only to
    // its own element, chosen by its copy of t, and needs no lock.
    std::vector<std::vector<XLONG>> aGot(kThreads);
    std::vector<std::thread> aThreads;
    for (int t = 0; t < kThreads; ++t)
        aThreads.emplace_back([&aGot, t] {
            for (int i = 0; i < kCalls; ++i) aGot[t].push_back(XRand());
        });
    for (auto& th : aThreads) th.join();
    std::vector<int> aCounts(XRAND_MAX + 1, 0);
    for (const auto& v : aGot)
        for (XLONG n : v) {
            // The range checks come before the value is used as an index; a failing ASSERT leaves
            // the test, so aCounts is never accessed out of bounds.
            ASSERT_GE(n, 0);
            ASSERT_LE(n, XRAND_MAX);
            ++aCounts[n];
        }
    // If two threads drew from the same generator state, one value would be counted twice and the
    // end of the sequence would be missing, so the counts would differ.
    EXPECT_EQ(aCounts, aExpected);  // the same values as one thread drawing them all
}

}  // namespace
