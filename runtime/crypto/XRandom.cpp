// Random byte source: the operating system's generator, and nothing else.
#include "crypto/XRandom.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sys/random.h>

namespace {

std::mutex g_lock;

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

}  // namespace

void GetRandomBytes(XBYTE* pOut, int nCount)
{
    if (pOut == nullptr || nCount <= 0) return;
    std::lock_guard<std::mutex> guard(g_lock);
    OsRandom(pOut, static_cast<size_t>(nCount));
}
