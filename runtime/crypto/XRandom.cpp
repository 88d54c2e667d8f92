// Random byte source: the OS generator by default, a seeded MWC generator for tests.
#include "crypto/XRandom.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/random.h>

namespace {

std::mutex g_lock;
bool g_bSeeded = false;  // true: the deterministic test generator is in use
XDWORD g_z = 0;
XDWORD g_w = 0;
XDWORD g_dwOut = 0;
int g_nPos = 4;          // next byte of g_dwOut; 4 = a new word is needed

// The only place that asks the operating system for random bytes. There is no weaker
// fallback: without the OS generator no key may be made at all.
void OsRandom(XBYTE* p, size_t n)
{
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
}

// Multiply-with-carry generator on two 32-bit words; bytes leave each output word least
// significant first, and a call goes on with what the previous call left of its word.
void MwcRandom(XBYTE* p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (g_nPos == 4) {
            g_z = 36969u * (g_z & 0xFFFFu) + (g_z >> 16);
            g_w = 18000u * (g_w & 0xFFFFu) + (g_w >> 16);
            g_dwOut = (g_z << 16) + g_w;
            g_nPos = 0;
        }
        p[i] = static_cast<XBYTE>(g_dwOut >> (8 * g_nPos));
        ++g_nPos;
    }
}

}  // namespace

void GetRandomBytes(XBYTE* pOut, int nCount)
{
    if (pOut == nullptr || nCount <= 0) return;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_bSeeded)
        MwcRandom(pOut, nCount);
    else
        OsRandom(pOut, static_cast<size_t>(nCount));
}

void SetRandomTestSeed(XLARGE llSeed)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_bSeeded = true;
    g_z = static_cast<XDWORD>(static_cast<uint64_t>(llSeed));
    g_w = static_cast<XDWORD>(static_cast<uint64_t>(llSeed) >> 32);
    g_dwOut = 0;
    g_nPos = 4;
}

void SetRandomSystemSource(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_bSeeded = false;
    g_z = g_w = g_dwOut = 0;
    g_nPos = 4;
}
