// Waits of tests on the state they expect, each bounded by a generous guard.
//
// A test waits on state, never on time; the guard only keeps a fault from hanging the test
// (until ctest's limit) instead of failing it. It is no measure of speed: a wait that reaches
// it has met a fault, and the caller reports what it saw then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvtest {

// The guard of every wait on state.
constexpr std::chrono::seconds kStateGuard{60};

// Polls pred, giving the processor up between looks, until it holds (true) or the guard has
// passed (false). It takes no lock: only the code under test orders the threads.
template <typename P>
bool AwaitState(P pred, std::chrono::steady_clock::duration guard = kStateGuard)
{
    const auto tEnd = std::chrono::steady_clock::now() + guard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tEnd) return pred();
        std::this_thread::yield();
    }
    return true;
}

// A condition variable's wait for pred under lk, bounded by the guard: false when it still
// does not hold then.
template <typename P>
bool AwaitState(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, P pred,
                std::chrono::steady_clock::duration guard = kStateGuard)
{
    return cv.wait_for(lk, guard, pred);
}

}  // namespace orvtest
