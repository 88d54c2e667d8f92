// Records the largest malloc request while armed, so that the hostile-input tests can show
// that a reader never allocates more than its input justifies. Plain builds only: under a
// sanitizer the sanitizer's allocator serves malloc and the probe reports nothing.
#include <atomic>
#include <cstddef>

#include "StreamTestUtil.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STRM_PROBE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STRM_PROBE 0
#endif
#endif
#ifndef STRM_PROBE
#if defined(__GLIBC__) || defined(__linux__)
#define STRM_PROBE 1
#else
#define STRM_PROBE 0
#endif
#endif

namespace {
std::atomic<bool> s_bArmed{false};
std::atomic<size_t> s_nLargest{0};
}  // namespace

#if STRM_PROBE
extern "C" void* __libc_malloc(size_t);

// Interposes malloc for the whole process (the runtime library included).
extern "C" void* malloc(size_t n)
{
    if (s_bArmed.load(std::memory_order_relaxed)) {
        size_t cur = s_nLargest.load(std::memory_order_relaxed);
        while (n > cur && !s_nLargest.compare_exchange_weak(cur, n)) {
        }
    }
    return __libc_malloc(n);
}
#endif

namespace strmtest {

bool ProbeAvailable() { return STRM_PROBE != 0; }

size_t ProbeLargestAllocation(bool bArm)
{
    size_t n = s_nLargest.exchange(0);
    s_bArmed.store(bArm);
    return n;
}

}  // namespace strmtest
