// Process-wide pseudo-random generator: one atomic state advanced by compare-and-swap.
#include "platform/XRand.h"

#include <atomic>

namespace {
std::atomic<XDWORD> s_dwRandState{1};
}

XLONG XRand(void)
{
    XDWORD dwOld = s_dwRandState.load(std::memory_order_relaxed);
    XDWORD dwNew;
    do {
        // Unsigned arithmetic wraps modulo 2^32. From state 1 the step gives 2745024, whose upper
        // half is 41, the first value returned. A failed exchange reloads dwOld, so the step is
        // recomputed.
        dwNew = dwOld * 214013u + 2531011u;
    } while (!s_dwRandState.compare_exchange_weak(dwOld, dwNew, std::memory_order_relaxed));
    return static_cast<XLONG>((dwNew >> 16) & 0x7FFF);
}

void XSRand(XDWORD dwSeed)
{
    s_dwRandState.store(dwSeed, std::memory_order_relaxed);
}
