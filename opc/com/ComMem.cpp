/*
 * Puts a 16-byte header before each task memory block and returns the address behind it, so free
 * and realloc step back one header to reach the allocator's pointer. BSTRs live inside such blocks
 * with a 4-byte length prefix of their own, which is why they share the live count.
 */
#include "com/ComMem.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_nLiveBlocks{0};
std::atomic<long> g_nFailAfter{-1};

// True when the allocation must fail (the test hook).
bool InjectedFailure()
{
    long n = g_nFailAfter.load(std::memory_order_relaxed);
    if (n < 0) return false;
    if (n == 0) return true;
    // Counts down one allowed allocation: from 2, two calls pass and leave 0, and the count then
    // stays at 0, failing further calls until CoTaskMemFailAfter sets it anew.
    g_nFailAfter.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

// Task memory keeps its size in a header so that realloc can count correctly; the header
// is 16 bytes so that the block keeps the allocator's alignment.
struct alignas(16) BlockHead {
    size_t cb;
};

}  // namespace

void CoTaskMemFailAfter(long n) { g_nFailAfter.store(n, std::memory_order_relaxed); }

void* CoTaskMemAlloc(size_t cb)
{
    // The size check keeps the sum with the header from wrapping to a tiny block. It comes first,
    // so an oversized request does not use up a step of the failure countdown.
    if (cb > SIZE_MAX - sizeof(BlockHead) || InjectedFailure()) return nullptr;
    auto* p = static_cast<BlockHead*>(std::malloc(sizeof(BlockHead) + cb));
    if (p == nullptr) return nullptr;
    p->cb = cb;
    g_nLiveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p + 1;
}

void* CoTaskMemRealloc(void* pv, size_t cb)
{
    if (pv == nullptr) return CoTaskMemAlloc(cb);
    if (cb == 0) {
        CoTaskMemFree(pv);
        return nullptr;
    }
    if (cb > SIZE_MAX - sizeof(BlockHead)) return nullptr;
    auto* p = static_cast<BlockHead*>(std::realloc(static_cast<BlockHead*>(pv) - 1, sizeof(BlockHead) + cb));
    // A failed realloc leaves the old block intact, and it still belongs to the caller. The live
    // count stays the same either way, since one block remains one block.
    if (p == nullptr) return nullptr;
    p->cb = cb;
    return p + 1;
}

void CoTaskMemFree(void* pv)
{
    if (pv == nullptr) return;
    g_nLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(static_cast<BlockHead*>(pv) - 1);
}

long CoTaskMemLiveCount() { return g_nLiveBlocks.load(std::memory_order_relaxed); }

LPOLESTR CoTaskMemStrDup(LPCOLESTR s)
{
    if (s == nullptr) return nullptr;
    size_t n = 0;
    while (s[n] != 0) ++n;
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((n + 1) * sizeof(OLECHAR)));
    if (p != nullptr) std::memcpy(p, s, (n + 1) * sizeof(OLECHAR));
    return p;
}

BSTR SysAllocStringLen(LPCOLESTR s, UINT nLen)
{
    // A BSTR's byte length is 32 bits.
    if (nLen > (0xFFFFFFFFu - 8) / sizeof(OLECHAR)) return nullptr;
    // Prefix, text and terminator in one block: for nLen 3 that is 4 + 4 * 2 = 12 bytes, and the
    // prefix holds 6, leaving out the terminator.
    auto* p = static_cast<uint32_t*>(CoTaskMemAlloc(sizeof(uint32_t) + (size_t{nLen} + 1) * sizeof(OLECHAR)));
    if (p == nullptr) return nullptr;
    *p = nLen * static_cast<uint32_t>(sizeof(OLECHAR));
    auto* text = reinterpret_cast<OLECHAR*>(p + 1);
    if (s != nullptr)
        std::memcpy(text, s, size_t{nLen} * sizeof(OLECHAR));
    else
        std::memset(text, 0, size_t{nLen} * sizeof(OLECHAR));
    text[nLen] = 0;
    return text;
}

BSTR SysAllocString(LPCOLESTR s)
{
    if (s == nullptr) return nullptr;
    UINT n = 0;
    while (s[n] != 0) ++n;
    return SysAllocStringLen(s, n);
}

void SysFreeString(BSTR s)
{
    // The block begins at the prefix, 4 bytes before the text, and that address is what
    // CoTaskMemFree expects.
    if (s != nullptr) CoTaskMemFree(reinterpret_cast<uint32_t*>(s) - 1);
}

// Reads the stored prefix instead of searching for a terminator, so zero units inside the text are
// counted.
UINT SysStringByteLen(BSTR s) { return s == nullptr ? 0 : *(reinterpret_cast<uint32_t*>(s) - 1); }

UINT SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }
