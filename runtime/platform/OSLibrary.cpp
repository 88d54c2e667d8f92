// Shared libraries (dlopen) and memory for long-lived blocks.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include "platform/OSFile.h"
#include "platform/OSLog.h"
#include "platform/OSPath.h"
#include "platform/XStrings.h"

namespace {
// Error number reported when the loader gives no errno (ERROR_MOD_NOT_FOUND).
constexpr XLONG OS_LIB_NOT_LOADED = 126;
}

// The second parameter is ignored. A null, empty or unconvertible name reports EINVAL without
// reaching the loader.
void* OSLoadLibrary(const XCHAR* sFileName, XDWORD, XLONG* pnError)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    void* h = nullptr;
    XLONG nErr = EINVAL;
    if (sFileName != nullptr && sFileName[0] != 0 && OSPathToUtf8(sFileName, sUtf8, sizeof sUtf8)) {
        // dlopen reports through dlerror and need not set errno, so an older value would otherwise
        // pass for its error.
        errno = 0;
        // RTLD_NOW makes an unresolved symbol fail here instead of at its first call.
        h = dlopen(sUtf8, RTLD_NOW | RTLD_LOCAL);
        nErr = h != nullptr ? 0 : (errno != 0 ? errno : OS_LIB_NOT_LOADED);
        if (h == nullptr) {
            const char* sWhy = dlerror();
            OSLOG(OSLOG_ERROR, u"OSLoadLibrary() of '%s' failed: %hs\n", sFileName, sWhy != nullptr ? sWhy : "");
        }
    }
    if (pnError != nullptr) *pnError = nErr;
    return h;
}

bool OSFreeLibrary(void* hLib)
{
    return hLib != nullptr && dlclose(hLib) == 0;
}

void* OSGetProcAddress(void* hLib, const XCHAR* sName)
{
    char sUtf8[512];
    if (hLib == nullptr || sName == nullptr || XUtf16ToUtf8(sName, sUtf8, sizeof sUtf8) < 0) return nullptr;
    return dlsym(hLib, sUtf8);
}

void* newPerm(XDWORD nSize)
{
    // malloc(0) may return null; asking for one byte keeps null as the sign of exhausted memory.
    return malloc(nSize != 0 ? nSize : 1);
}

void deletePerm(void* p)
{
    free(p);
}
