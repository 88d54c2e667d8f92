// The runtime's own files: what no file named by a client reaches (see OSIsOwnFileBeneath).
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "platform/OSFile.h"
#include "platform/OSPath.h"

namespace {

// Names that are the runtime's wherever they lie (ASCII case ignored): configurations,
// users files, archive files and shared libraries (the runtime library and its plug-ins) by
// their endings; the launcher and its script, and the WinCon driver's logs in the archive
// directory by their names.
constexpr const char* kOwnEndings[] = {".orv", ".orw", ".ora", ".so"};
constexpr const char* kOwnNames[] = {"OrvInit", "OrvInit.sh", "WcnWDlog.txt", "WcnWD~lo.txt"};

// The registered path buffers (the users file, the configuration file, the executable).
constexpr int kMaxPaths = 8;
std::mutex s_PathsLock;
const XCHAR* s_apPaths[kMaxPaths] = {};
int s_nPaths = 0;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool EndsWithNoCase(const char* s, size_t n, const char* sEnd)
{
    const size_t k = strlen(sEnd);
    return n >= k && strcasecmp(s + n - k, sEnd) == 0;
}

// "ORV<n>.TMP": a temporary file of the runtime's replacements.
bool IsTemporaryName(const char* s)
{
    if (strncasecmp(s, "ORV", 3) != 0) return false;
    size_t i = 3;
    while (s[i] >= '0' && s[i] <= '9') ++i;
    return i > 3 && i <= 8 && strcasecmp(s + i, ".TMP") == 0;
}

bool OwnByName(const char* s)
{
    const size_t n = strlen(s);
    for (const char* e : kOwnEndings)
        if (EndsWithNoCase(s, n, e)) return true;
    for (const char* k : kOwnNames)
        if (strcasecmp(s, k) == 0) return true;
    return IsTemporaryName(s);
}

// True when the entry sName of the directory stDir names the file at sPath (UTF-8): the same
// directory and name, or, for an entry that exists (pstEntry), the same file (a hard link,
// or another case of the name where the file system ignores it).
bool NamesPath(const struct stat& stDir, const char* sName, const struct stat* pstEntry, const char* sPath)
{
    if (sPath == nullptr || sPath[0] == 0) return false;
    const char* pSlash = strrchr(sPath, '/');
    const std::string sDir = pSlash == nullptr ? "." : pSlash == sPath ? "/" : std::string(sPath, pSlash);
    const char* sLeaf = pSlash != nullptr ? pSlash + 1 : sPath;
    struct stat st;
    if (strcasecmp(sLeaf, sName) == 0 && stat(sDir.c_str(), &st) == 0 && SameFile(st, stDir)) return true;
    return pstEntry != nullptr && stat(sPath, &st) == 0 && SameFile(st, *pstEntry);
}

bool OwnEntry(const struct stat& stDir, const char* sName, const struct stat* pstEntry)
{
    if (OwnByName(sName)) return true;
    char sPath[OS_PATH_UTF8_SIZE];
    if (OSLogFilePath(sPath, sizeof sPath) && NamesPath(stDir, sName, pstEntry, sPath)) return true;
    std::lock_guard<std::mutex> hold(s_PathsLock);
    for (int i = 0; i < s_nPaths; ++i)
        if (OSPathToUtf8(s_apPaths[i], sPath, sizeof sPath) && NamesPath(stDir, sName, pstEntry, sPath)) return true;
    return false;
}

// True for the settings store's directory.
bool IsSettingsDir(const struct stat& st)
{
    std::string sDir;
    struct stat stSettings;
    return OSSettingsDir(sDir) && stat(sDir.c_str(), &stSettings) == 0 && SameFile(st, stSettings);
}

}  // namespace

void OSAddOwnPath(const XCHAR* psPath)
{
    std::lock_guard<std::mutex> hold(s_PathsLock);
    for (int i = 0; i < s_nPaths; ++i)
        if (s_apPaths[i] == psPath) return;
    if (psPath != nullptr && s_nPaths < kMaxPaths) s_apPaths[s_nPaths++] = psPath;
}

bool OSIsOwnDirectory(int hDir)
{
    struct stat st;
    return fstat(hDir, &st) != 0 || IsSettingsDir(st);
}

bool OSIsOwnEntry(int hDir, const char* sName)
{
    struct stat stDir;
    if (fstat(hDir, &stDir) != 0) return true;  // nothing can be told: refused
    struct stat stEntry;
    const bool bExists = fstatat(hDir, sName, &stEntry, AT_SYMLINK_NOFOLLOW) == 0;
    if (OwnEntry(stDir, sName, bExists ? &stEntry : nullptr)) return true;
    if (bExists && S_ISDIR(stEntry.st_mode) && IsSettingsDir(stEntry)) return true;
    // ".<name>.tmp" and six characters: the temporary file of a replacement of <name>.
    const size_t n = strlen(sName);
    if (n > 11 && sName[0] == '.' && strncasecmp(sName + n - 10, ".tmp", 4) == 0) {
        const std::string sInner(sName + 1, n - 11);
        return OwnEntry(stDir, sInner.c_str(), nullptr);
    }
    return false;
}

bool OSIsOwnFileBeneath(const XCHAR* sBase, const XCHAR* sRel)
{
    OSDir dir;
    XCHAR sLeaf[OS_PATH_SIZE];
    return !dir.OpenBeneath(sBase, sRel, sLeaf, OS_PATH_SIZE) && dir.RefusedOwn();
}
