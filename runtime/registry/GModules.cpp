// Module slots of the class registry and the loading of plug-in libraries.
//
// A plug-in is the shared library <Module>_T.so in the plug-in directory (the directory of
// the runtime library unless SetPluginDirectory names another). Module names come from
// configurations and clients, so only plain names reach the file system: a name with any
// character outside [A-Za-z0-9_] is refused before anything is opened.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/OSFile.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XStrings.h"
#include "registry/GRegistry.h"

namespace {

// Longest module name accepted for loading (UTF-16 units).
constexpr int kMaxModuleName = 128;

// Plug-in directory set by SetPluginDirectory (UTF-16); empty means the default.
std::u16string g_sPluginDir;

// True for a non-empty name of at most kMaxModuleName characters from [A-Za-z0-9_].
bool IsPlainModuleName(const XCHAR* s)
{
    if (s == nullptr || *s == 0)
        return false;
    int n = 0;
    for (; *s != 0; ++s, ++n) {
        XCHAR c = *s;
        bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                  (c >= u'0' && c <= u'9') || c == u'_';
        if (!ok || n >= kMaxModuleName)
            return false;
    }
    return true;
}

// UTF-8 to UTF-16; false for a malformed sequence.
bool Utf8ToUtf16(const char* s, std::u16string* pOut)
{
    pOut->clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0) {
        char32_t cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            return false;
        }
        ++p;
        for (int k = 0; k < extra; ++k, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            pOut->push_back(char16_t(0xD800 + (cp >> 10)));
            pOut->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            pOut->push_back(char16_t(cp));
        }
    }
    return true;
}

// Directory of the runtime library (absolute), found from the address of one of its own
// symbols.
bool DefaultPluginDir(std::u16string* pDir)
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&SetPluginDirectory), &info) == 0 ||
        info.dli_fname == nullptr)
        return false;
    char* pszReal = realpath(info.dli_fname, nullptr);
    if (pszReal == nullptr)
        return false;
    std::string path(pszReal);
    free(pszReal);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    path.resize(slash == 0 ? 1 : slash);
    return Utf8ToUtf16(path.c_str(), pDir);
}

// Full path of the plug-in of a (plain) module name, or false when no directory is known.
bool PluginPath(const XCHAR* pszModuleName, std::u16string* pPath)
{
    if (!g_sPluginDir.empty())
        *pPath = g_sPluginDir;
    else if (!DefaultPluginDir(pPath))
        return false;
    if (pPath->back() != u'/')
        pPath->push_back(u'/');
    pPath->append(pszModuleName);
    pPath->append(u"_T.so");
    return true;
}

}  // namespace

XBOOL SetPluginDirectory(const char* pszDir)
{
    g_sPluginDir.clear();
    if (pszDir == nullptr || *pszDir == 0)
        return true;
    if (*pszDir != '/' || !Utf8ToUtf16(pszDir, &g_sPluginDir)) {
        g_sPluginDir.clear();
        return false;
    }
    return true;
}

XSHORT GRegistry::RegisterModule(const XCHAR* pszName)
{
    if (m_nModuleCount >= MAX_MODULES)
        return XR_REGISTRY_FULL;
    if (FindModuleByName(pszName) >= 0) {
        XDPRINT(0x10, u"RegisterModule: Module \"%s\" already used!\n", pszName);
        return XR_CLASS_REGISTERED;
    }
    XCHAR* pszCopy = newstr(pszName);
    if (pszCopy == nullptr)
        return XR_NO_MEMORY;
    _XMOD& slot = m_Modules[m_nModuleCount];
    slot.pszName = pszCopy;
    slot.hLibrary = nullptr;
    std::memset(&slot.Version, 0, sizeof(slot.Version));
    return m_nModuleCount++;
}

XSHORT GRegistry::UnregisterModule(XSHORT nIndex)
{
    if (nIndex < 0 || nIndex >= m_nModuleCount)
        return XR_ASSERTION;
    XCHAR* pszName = m_Modules[nIndex].pszName;
    void* hLibrary = m_Modules[nIndex].hLibrary;
    for (XSHORT m = nIndex; m + 1 < m_nModuleCount; ++m)
        m_Modules[m] = m_Modules[m + 1];
    --m_nModuleCount;
    std::memset(static_cast<void*>(&m_Modules[m_nModuleCount]), 0, sizeof(_XMOD));

    XSHORT nKept = 0;
    for (XSHORT i = 0; i < m_nClassCount; ++i) {
        if (m_Classes[i].nModuleIndex == nIndex)
            continue;
        if (nKept != i)
            m_Classes[nKept] = m_Classes[i];
        if (m_Classes[nKept].nModuleIndex > nIndex)
            --m_Classes[nKept].nModuleIndex;
        ++nKept;
    }
    for (XSHORT i = nKept; i < m_nClassCount; ++i)
        std::memset(static_cast<void*>(&m_Classes[i]), 0, sizeof(_XCR));
    m_nClassCount = nKept;

    m_nUsedCount = 0;
    for (XSHORT& u : m_UsedClasses)
        u = -1;

    // The library goes last: the removed records pointed into it.
    deletestr(pszName);
    if (hLibrary != nullptr)
        OSFreeLibrary(hLibrary);
    return XR_OK;
}

XSHORT GRegistry::UnregisterModule(const XCHAR* pszName)
{
    XSHORT nIndex = FindModuleByName(pszName);
    if (nIndex < 0)
        return XR_ASSERTION;
    return UnregisterModule(nIndex);
}

XSHORT GRegistry::FindModuleByName(const XCHAR* pszName)
{
    if (pszName == nullptr)
        return XR_CLASS_NOT_REGISTERED;
    for (XSHORT m = 0; m < m_nModuleCount; ++m)
        if (xstricmp(m_Modules[m].pszName, pszName) == 0)
            return m;
    return XR_CLASS_NOT_REGISTERED;
}

const XCHAR* GRegistry::GetModuleName(XSHORT nIndex)
{
    return (nIndex >= 0 && nIndex < m_nModuleCount) ? m_Modules[nIndex].pszName : nullptr;
}

void GRegistry::GetModuleVersion(XSHORT nIndex, _XV* pVersion)
{
    if (nIndex >= 0 && nIndex < m_nModuleCount && pVersion != nullptr)
        *pVersion = m_Modules[nIndex].Version;
}

XSHORT GRegistry::LoadAndRegisterModule(const XCHAR* pszModuleName, const XCHAR* pszFileName,
                                        XDWORD)
{
    // Class indexes move on every registration: the lock is held here whatever the
    // caller holds (it is recursive).
    Lock();
    XSHORT nResult = FindModuleByName(pszModuleName);
    if (nResult >= 0) {
        Unlock();
        return nResult;
    }
    std::u16string sPath;
    if (!IsPlainModuleName(pszModuleName) ||
        (pszFileName != nullptr && !IsPlainModuleName(pszFileName))) {
        XDPRINT(0x10, u"Module \"%s\" error: invalid module name!\n",
                pszModuleName != nullptr ? pszModuleName : u"");
        Unlock();
        return XR_MODULE_ERROR;
    }
    if (!PluginPath(pszModuleName, &sPath)) {
        XDPRINT(0x10, u"Module \"%s\" error: plug-in directory unknown!\n", pszModuleName);
        Unlock();
        return XR_MODULE_ERROR;
    }
    const XCHAR* pszPath = sPath.c_str();

    XLONG dwErr = 0;
    void* hLibrary = OSLoadLibrary(pszPath, 0, &dwErr);
    XDPRINT(0x80, u"OSLoadLibrary: filename = %s, dwErr = %u\n", pszPath, dwErr);
    if (hLibrary == nullptr) {
        XDPRINT(0x80, u"Unable to load module \"%s\" (error 0x%08X)\n", pszPath, dwErr);
        Unlock();
        return XR_MODULE_ERROR;
    }

    _XV version{};
    auto pfnVersion = reinterpret_cast<PFN_GETMODULEVERSION>(
        OSGetProcAddress(hLibrary, u"GetModuleVersion"));
    if (pfnVersion == nullptr) {
        XDPRINT(0x10, u"Module \"%s\" error: Function \"GetModuleVersion()\" not found!\n",
                pszPath);
        nResult = XR_MODULE_ERROR;
    } else {
        nResult = pfnVersion(&version, &g_xvRuntime);
    }

    XSHORT nModule = -1;
    if (nResult >= -99) {
        auto pfnRegister = reinterpret_cast<PFN_REGISTERMODULE>(
            OSGetProcAddress(hLibrary, u"RegisterModule"));
        if (pfnRegister == nullptr) {
            XDPRINT(0x10, u"Module \"%s\" error: Function \"RegisterModule()\" not found!\n",
                    pszPath);
            nResult = XR_MODULE_ERROR;
        } else {
            XSHORT nReg = RegisterModule(pszModuleName);
            if (nReg >= 0) {
                nModule = nReg;
                nReg = pfnRegister(this);
                if (nReg <= -100) {
                    // Takes the classes registered so far with it; the slot holds no
                    // library handle yet, so the library is freed below.
                    UnregisterModule(nModule);
                    nModule = -1;
                }
            }
            if (nReg <= -100) {
                XDPRINT(0x10, u"Module \"%s\" registration error: %s\n", pszPath,
                        GetXdgErrorString(nReg));
                nResult = XR_MODULE_ERROR;
            }
        }
    }

    if (nResult <= -100) {
        OSFreeLibrary(hLibrary);
        Unlock();
        return nResult;
    }
    m_Modules[nModule].Version = version;
    m_Modules[nModule].hLibrary = hLibrary;
    Unlock();
    return nModule;
}
