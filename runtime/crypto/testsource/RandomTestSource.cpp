// Seeded getrandom for test programs (see RandomTestSource.h). The program's own
// definition of getrandom takes precedence over the C library's for every caller in the
// process, the runtime library included.
#include "RandomTestSource.h"

#include <dlfcn.h>
#include <sys/random.h>

#include <mutex>

namespace {

std::mutex g_lock;
bool g_bSeeded = false;  // true: the deterministic generator answers
XDWORD g_z = 0;
XDWORD g_w = 0;
XDWORD g_dwOut = 0;
int g_nPos = 4;  // next byte of g_dwOut; 4 = a new word is needed

// Bytes leave each output word least significant first; a call goes on with what the
// previous call left of its word.
void MwcRandom(unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (g_nPos == 4) {
            g_z = 36969u * (g_z & 0xFFFFu) + (g_z >> 16);
            g_w = 18000u * (g_w & 0xFFFFu) + (g_w >> 16);
            g_dwOut = (g_z << 16) + g_w;
            g_nPos = 0;
        }
        p[i] = static_cast<unsigned char>(g_dwOut >> (8 * g_nPos));
        ++g_nPos;
    }
}

using GetRandomFn = ssize_t (*)(void*, size_t, unsigned int);

}  // namespace

extern "C" ssize_t getrandom(void* pBuf, size_t nCount, unsigned int nFlags)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_bSeeded) {
            MwcRandom(static_cast<unsigned char*>(pBuf), nCount);
            return static_cast<ssize_t>(nCount);
        }
    }
    static const GetRandomFn s_pfnNext = reinterpret_cast<GetRandomFn>(dlsym(RTLD_NEXT, "getrandom"));
    return s_pfnNext(pBuf, nCount, nFlags);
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

void SetRandomSystemSource()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_bSeeded = false;
    g_z = g_w = g_dwOut = 0;
    g_nPos = 4;
}
