/*
 * Allocates, copies, measures and frees wide strings on the C heap; each allocation here goes
 * through allocstr, so deletestr can release the result of any of them.
 */
#include "streams/XStrings.h"

#include <cstdlib>
#include <cstring>

XCHAR* allocstr(XLONG n)
{
    if (n <= 0) n = 1;
    return static_cast<XCHAR*>(std::malloc(static_cast<size_t>(n) * sizeof(XCHAR)));
}

XLONG xstrlen(const XCHAR* s)
{
    if (s == nullptr) return 0;
    const XCHAR* p = s;
    while (*p != 0) ++p;
    return static_cast<XLONG>(p - s);
}

XCHAR* newstr(const XCHAR* s)
{
    if (s == nullptr) return nullptr;
    XLONG n = xstrlen(s) + 1;
    XCHAR* d = allocstr(n);
    if (d != nullptr) std::memcpy(d, s, static_cast<size_t>(n) * sizeof(XCHAR));
    return d;
}

XCHAR* newstrn(const XCHAR* s, XLONG* pnBlock)
{
    XLONG nBlock = (pnBlock != nullptr && *pnBlock > 0) ? *pnBlock : 16;
    XLONG nLen = xstrlen(s);
    // Adding one block after the division leaves room for the terminator: with blocks of 16,
    // length 15 gives 16, and length 16 gives 32.
    XLONG nCap = (nLen / nBlock + 1) * nBlock;
    XCHAR* d = allocstr(nCap);
    if (d == nullptr) {
        if (pnBlock != nullptr) *pnBlock = 0;
        return nullptr;
    }
    if (s != nullptr) std::memcpy(d, s, static_cast<size_t>(nLen) * sizeof(XCHAR));
    d[nLen] = 0;
    if (pnBlock != nullptr) *pnBlock = nCap;
    return d;
}

void deletestr(XCHAR* s)
{
    std::free(s);
}
