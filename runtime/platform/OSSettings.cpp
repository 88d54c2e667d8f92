// File-backed settings store: parse, edit and atomically rewrite one text file per hive.
#include "platform/OSSettings.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/OSFile.h"
#include "platform/OSPath.h"
#include "platform/XResult.h"
#include "platform/XStrings.h"

namespace {

// Largest hive file read; a bigger one is refused as an I/O error.
constexpr off_t OS_REG_MAX_FILE = 16 * 1024 * 1024;

// One value in memory. nType tells which field counts: dwValue for OS_REG_DWORD, sValue for
// OS_REG_SZ. The name keeps its spelling although lookups ignore ASCII case, and an empty name is
// a value like the others.
struct RegValue {
    std::u16string sName;
    XLONG nType;
    XDWORD dwValue;
    std::u16string sValue;
};

// Keys form a flat list, not a tree. A parent has an entry of its own only when it was created or
// written itself, so code that asks for a parent has to look at the paths below it as well.
struct RegKey {
    std::u16string sPath;  // components joined by '\', no leading or trailing separator
    std::vector<RegValue> aValues;
};

// A whole settings file in memory. Each query or edit loads a fresh one, so nothing is cached
// between calls and a change by another process is seen by the next call.
struct RegHive {
    std::vector<RegKey> aKeys;
};

// Serialises the changes of this process; the lock file serialises processes.
std::mutex s_WriteLock;

// Stem of the hive's file names; null for a value that is no hive, which HivePaths turns into
// OS_REG_INVALID_PARAM.
const char* HiveName(OSRegHive nHive)
{
    return nHive == OS_HKLM ? "HKLM" : nHive == OS_HKCU ? "HKCU" : nullptr;
}

// Accepts 0 as success, so the result of a file call can be passed straight through. A read-only
// file system counts as denied access.
XLONG ErrnoResult(int nErr)
{
    switch (nErr) {
    case 0: return OS_REG_OK;
    case EACCES:
    case EPERM:
    case EROFS: return OS_REG_ACCESS_DENIED;
    case ENOMEM: return OS_REG_NO_MEMORY;
    default: return OS_REG_IO_ERROR;
    }
}

}  // namespace

// The first source that fits wins: ORV_SETTINGS_DIR as it stands, XDG_CONFIG_HOME when it is
// absolute, HOME, then the user's entry in the password database. With only HOME=/home/u set, the
// result is /home/u/.config/orv. The directory is only named here; MakeDirs creates it before a
// write.
bool OSSettingsDir(std::string& sRoot)
{
    const char* s = getenv("ORV_SETTINGS_DIR");
    if (s != nullptr && s[0] != 0) {
        sRoot = s;
        return true;
    }
    s = getenv("XDG_CONFIG_HOME");
    if (s != nullptr && s[0] == '/') {
        sRoot = std::string(s) + "/orv";
        return true;
    }
    s = getenv("HOME");
    std::string sHome;
    if (s != nullptr && s[0] != 0) {
        sHome = s;
    } else {
        passwd pw;
        passwd* pResult = nullptr;
        char aBuf[4096];
        // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be
        // checked.
        if (getpwuid_r(getuid(), &pw, aBuf, sizeof aBuf, &pResult) != 0 || pResult == nullptr ||
            pw.pw_dir == nullptr)
            return false;
        sHome = pw.pw_dir;
    }
    sRoot = sHome + "/.config/orv";
    return true;
}

namespace {

// Creates the directory and its missing parents (mode 0700); 0 or an errno.
int MakeDirs(const std::string& sDir)
{
    std::string sPart;
    size_t i = 0;
    // Tries each prefix in turn: /a/b gives an empty part, which is skipped, then /a, then /a/b. A
    // double or trailing slash repeats a directory, which EEXIST lets through.
    while (i <= sDir.size()) {
        size_t j = sDir.find('/', i);
        if (j == std::string::npos) j = sDir.size();
        sPart = sDir.substr(0, j);
        if (!sPart.empty() && mkdir(sPart.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        i = j + 1;
    }
    // mkdir reports EEXIST for a plain file as well, so only this check shows that the path is a
    // directory.
    struct stat st;
    if (stat(sDir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Folds ASCII letters only, so that matching does not depend on the locale; accented capitals and
// small letters stay different.
char16_t Fold(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool SameText(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// Normalises a key path; false for a null path or one holding a line break.
bool NormaliseKey(const XCHAR* sKey, std::u16string& sOut)
{
    sOut.clear();
    if (sKey == nullptr) return false;
    std::u16string sPart;
    for (const XCHAR* p = sKey;; ++p) {
        XCHAR c = *p;
        // Paths are written to the file unescaped, so a line break would split the [key] header in
        // two.
        if (c == u'\n' || c == u'\r') return false;
        if (c == 0 || c == u'\\' || c == u'/') {
            if (!sPart.empty()) {
                if (!sOut.empty()) sOut += u'\\';
                sOut += sPart;
                sPart.clear();
            }
            if (c == 0) return true;
        } else {
            sPart += c;
        }
    }
}

// True for strict descendants; a key is not below itself. The separator test keeps A\BC from
// counting as below A\B. An empty parent is the root and holds every path.
bool IsBelow(const std::u16string& sKey, const std::u16string& sParent)
{
    if (sParent.empty()) return true;
    if (sKey.size() <= sParent.size() || sKey[sParent.size()] != u'\\') return false;
    return SameText(sKey.substr(0, sParent.size()), sParent);
}

RegKey* FindKey(RegHive& hive, const std::u16string& sPath)
{
    for (RegKey& k : hive.aKeys)
        if (SameText(k.sPath, sPath)) return &k;
    return nullptr;
}

// The reference points into aKeys and holds only until another key is added, because growing the
// vector can move its elements.
RegKey& AddKey(RegHive& hive, const std::u16string& sPath)
{
    if (RegKey* p = FindKey(hive, sPath)) return *p;
    hive.aKeys.push_back(RegKey{sPath, {}});
    return hive.aKeys.back();
}

RegValue* FindValue(RegKey& key, const std::u16string& sName)
{
    for (RegValue& v : key.aValues)
        if (SameText(v.sName, sName)) return &v;
    return nullptr;
}

// ---- Text form ----

void AppendHex4(std::u16string& s, char16_t c)
{
    static const char16_t s_aHex[] = u"0123456789ABCDEF";
    s += u"\\u";
    for (int k = 12; k >= 0; k -= 4) s += s_aHex[(c >> k) & 0xF];
}

// Makes text fit on one line of the file; Unescape reverses it. Names need more than values: an =
// would end the name early, and a leading [, # or ; would turn the line into a header or a
// comment. In a value these characters are harmless, as the parser has found its = by then.
std::u16string Escape(const std::u16string& s, bool bName)
{
    std::u16string r;
    r.reserve(s.size() + 8);
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c == u'\\') {
            r += u"\\\\";
        } else if (c == u'\n') {
            r += u"\\n";
        } else if (c == u'\r') {
            r += u"\\r";
        } else if (bName && (c == u'=' || c == u'[' || c == u'#' || c == u';')) {
            r += u'\\';
            r += c;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // A proper surrogate pair is copied as a unit, since UTF-8 can encode it; the index
            // moves past its second half.
            r += c;
            r += s[++i];
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendHex4(r, c);  // unpaired surrogate: UTF-8 has no form for it
        } else {
            r += c;
        }
    }
    return r;
}

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reverses Escape. A backslash before any character without a meaning of its own yields that
// character, which is how \\, \= and \[ come back. A single backslash at the very end stays as it
// is.
std::u16string Unescape(const std::u16string& s)
{
    std::u16string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c != u'\\' || i + 1 == s.size()) {
            r += c;
            continue;
        }
        char16_t e = s[++i];
        if (e == u'n') {
            r += u'\n';
        } else if (e == u'r') {
            r += u'\r';
        } else if (e == u'u' && i + 4 < s.size() + 0 && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0 &&
                   HexDigit(s[i + 3]) >= 0 && HexDigit(s[i + 4]) >= 0) {
            r += static_cast<char16_t>(HexDigit(s[i + 1]) << 12 | HexDigit(s[i + 2]) << 8 |
                                       HexDigit(s[i + 3]) << 4 | HexDigit(s[i + 4]));
            i += 4;
        } else {
            r += e;
        }
    }
    return r;
}

// Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair needs
// four for its two. The extra byte is for the terminating zero. A failed conversion gives an empty
// string.
std::string ToUtf8(const std::u16string& s)
{
    std::string r(s.size() * 3 + 1, '\0');
    XLONG n = XUtf16ToUtf8(s.c_str(), &r[0], r.size());
    r.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return r;
}

// UTF-16 never needs more units than UTF-8 has bytes, so the byte count plus a terminator is
// enough room. A failed conversion gives an empty string, and ParseHive then skips the line.
std::u16string FromUtf8(const std::string& s)
{
    std::u16string r(s.size() + 1, u'\0');
    XLONG n = XUtf8ToUtf16(s.c_str(), &r[0], r.size());
    r.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return r;
}

// Parses "dword:" text: hexadecimal with 0x, else decimal; at most 32 bits.
bool ParseDWord(const std::u16string& s, XDWORD& dw)
{
    size_t i = 0;
    unsigned nBase = 10;
    // The size test leaves a bare 0x to the decimal branch, where the x is refused.
    if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        nBase = 16;
        i = 2;
    }
    if (i == s.size()) return false;
    uint64_t u = 0;
    for (; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        if (d < 0 || static_cast<unsigned>(d) >= nBase) return false;
        u = u * nBase + static_cast<unsigned>(d);
        // Checked after each digit, so u is within 32 bits before the next multiplication and the
        // 64-bit sum cannot wrap. 4294967295 passes, 4294967296 is refused.
        if (u > 0xFFFFFFFFu) return false;
    }
    dw = static_cast<XDWORD>(u);
    return true;
}

// A key or value name folded for the parser's lookups.
std::u16string Folded(const std::u16string& s)
{
    std::u16string r(s);
    for (char16_t& c : r) c = Fold(c);
    return r;
}

// Reads a hive from its text; lines that do not parse are skipped. Keys and values are
// found through hash indexes, so the time grows linearly with the file.
void ParseHive(const std::string& sText, RegHive& hive)
{
    // The maps hold indexes, not pointers, since the vectors may move their elements as they grow.
    // aValueMaps[k] belongs to hive.aKeys[k], so the two must grow together.
    std::unordered_map<std::u16string, size_t> mapKeys;                      // folded path -> key
    std::vector<std::unordered_map<std::u16string, size_t>> aValueMaps;      // per key: folded name -> value
    for (size_t k = 0; k < hive.aKeys.size(); ++k) {
        mapKeys.emplace(Folded(hive.aKeys[k].sPath), k);
        aValueMaps.emplace_back();
        for (size_t v = 0; v < hive.aKeys[k].aValues.size(); ++v)
            aValueMaps[k].emplace(Folded(hive.aKeys[k].aValues[v].sName), v);
    }
    auto addKey = [&](const std::u16string& sPath) -> size_t {
        // emplace leaves an existing entry alone: a section that appears twice continues the first
        // one, under the first spelling.
        auto [it, bNew] = mapKeys.emplace(Folded(sPath), hive.aKeys.size());
        if (bNew) {
            hive.aKeys.push_back(RegKey{sPath, {}});
            aValueMaps.emplace_back();
        }
        return it->second;
    };
    size_t nKey = 0;
    bool bKey = false;   // nKey names the current key
    bool bSkip = false;  // inside a section whose header does not parse
    size_t i = 0;
    while (i < sText.size()) {
        size_t j = sText.find('\n', i);
        if (j == std::string::npos) j = sText.size();
        std::string sLine = sText.substr(i, j - i);
        i = j + 1;
        if (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
        if (sLine.empty() || sLine[0] == '#' || sLine[0] == ';') continue;
        std::u16string sWide = FromUtf8(sLine);
        if (sWide.empty()) continue;
        if (sWide[0] == u'[') {
            // The last bracket closes the header, so a path may hold one itself: [A]B] names the
            // key A]B.
            size_t nEnd = sWide.rfind(u']');
            std::u16string sPath;
            if (nEnd == std::u16string::npos || nEnd == 0 ||
                !NormaliseKey(sWide.substr(1, nEnd - 1).c_str(), sPath)) {
                // A header that does not parse also drops the lines under it; otherwise they would
                // land in the key before it.
                bKey = false;
                bSkip = true;
                continue;
            }
            nKey = addKey(sPath);
            bKey = true;
            bSkip = false;
            continue;
        }
        if (bSkip) continue;
        // Lines ahead of the first header belong to the root key, whose path is empty.
        if (!bKey) {
            nKey = addKey(u"");
            bKey = true;
        }
        // Looks for the first = that is not escaped by stepping over a backslash together with the
        // character after it. In a\=b=sz:x it visits 0, 1, 3 and stops at 4. A backslash at the
        // end can carry the index past the size, hence the >= below.
        size_t nEq = 0;
        while (nEq < sWide.size() && sWide[nEq] != u'=') nEq += sWide[nEq] == u'\\' ? 2 : 1;
        if (nEq >= sWide.size()) continue;
        std::u16string sName = Unescape(sWide.substr(0, nEq));
        std::u16string sRest = sWide.substr(nEq + 1);
        RegValue v{sName, 0, 0, {}};
        if (sRest.compare(0, 6, u"dword:") == 0) {
            if (!ParseDWord(sRest.substr(6), v.dwValue)) continue;
            v.nType = OS_REG_DWORD;
        } else if (sRest.compare(0, 3, u"sz:") == 0) {
            v.nType = OS_REG_SZ;
            v.sValue = Unescape(sRest.substr(3));
        } else {
            continue;
        }
        RegKey& key = hive.aKeys[nKey];
        // A name that repeats within a key replaces the earlier value in its old position, so the
        // last readable line wins.
        auto [it, bNew] = aValueMaps[nKey].emplace(Folded(sName), key.aValues.size());
        if (bNew)
            key.aValues.push_back(std::move(v));
        else
            key.aValues[it->second] = std::move(v);
    }
}

// Builds the file's text from the parsed hive alone, in the order of its keys and values. Comments
// and lines that ParseHive skipped are therefore gone after the next write, while the heading is
// made anew. A DWORD is written with eight digits, 10 as 0x0000000A.
std::string FormatHive(const RegHive& hive, const char* sHive)
{
    std::u16string s = u"# Orv settings, hive ";
    s += FromUtf8(sHive);
    s += u". Lines: [key], name=dword:0x..., name=sz:text (escapes \\\\ \\n \\r \\uXXXX).\n";
    for (const RegKey& k : hive.aKeys) {
        s += u'[';
        s += k.sPath;
        s += u"]\n";
        for (const RegValue& v : k.aValues) {
            s += Escape(v.sName, true);
            if (v.nType == OS_REG_DWORD) {
                char aHex[32];
                snprintf(aHex, sizeof aHex, "=dword:0x%08X", static_cast<unsigned>(v.dwValue));
                s += FromUtf8(aHex);
            } else {
                s += u"=sz:";
                s += Escape(v.sValue, false);
            }
            s += u'\n';
        }
    }
    return ToUtf8(s);
}

// Reads the hive's file; a missing file (or directory) is an empty hive.
XLONG LoadHive(const std::string& sFile, RegHive& hive)
{
    int fd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? OS_REG_OK : ErrnoResult(errno);
    struct stat st;
    XLONG nRes = OS_REG_OK;
    std::string sText;
    if (fstat(fd, &st) != 0)
        nRes = ErrnoResult(errno);
    else if (st.st_size > OS_REG_MAX_FILE)
        nRes = OS_REG_IO_ERROR;
    else {
        sText.resize(static_cast<size_t>(st.st_size));
        size_t nDone = 0;
        // The size found by fstat bounds the loop. If the file has become shorter meanwhile, the
        // read returns 0 and the text is cut to what came.
        while (nDone < sText.size()) {
            ssize_t n = read(fd, &sText[nDone], sText.size() - nDone);
            if (n > 0)
                nDone += static_cast<size_t>(n);
            else if (n == 0)
                break;
            else if (errno != EINTR || OSGetAbandonInterrupted()) {
                nRes = ErrnoResult(errno);
                break;
            }
        }
        sText.resize(nDone);
    }
    close(fd);
    if (nRes == OS_REG_OK) ParseHive(sText, hive);
    return nRes;
}

// Paths of a hive's file and lock file.
XLONG HivePaths(OSRegHive nHive, std::string& sDir, std::string& sFile, std::string& sLock)
{
    const char* sName = HiveName(nHive);
    if (sName == nullptr) return OS_REG_INVALID_PARAM;
    if (!OSSettingsDir(sDir)) return OS_REG_IO_ERROR;
    sFile = sDir + "/" + sName + ".txt";
    sLock = sDir + "/" + sName + ".lock";
    return OS_REG_OK;
}

// Reads a hive for a query.
XLONG ReadHive(OSRegHive nHive, RegHive& hive)
{
    // Queries take no lock; they rely on EditHive replacing the file as a whole instead of writing
    // into it.
    std::string sDir, sFile, sLock;
    XLONG nRes = HivePaths(nHive, sDir, sFile, sLock);
    return nRes != OS_REG_OK ? nRes : LoadHive(sFile, hive);
}

// Read-modify-write of a hive under its locks. fnEdit returns a result; the file is
// written only when it returns OS_REG_OK and reports a change through bChanged.
template <class Edit>
XLONG EditHive(OSRegHive nHive, Edit fnEdit)
{
    std::string sDir, sFile, sLock;
    XLONG nRes = HivePaths(nHive, sDir, sFile, sLock);
    if (nRes != OS_REG_OK) return nRes;
    std::lock_guard<std::mutex> guard(s_WriteLock);
    int nErr = MakeDirs(sDir);
    if (nErr != 0) return ErrnoResult(nErr);
    // The lock has a file of its own that stays in place, because the hive's file is replaced on
    // every change and a lock on it would stay with the old one.
    int fdLock = open(sLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fdLock < 0) return ErrnoResult(errno);
    while (flock(fdLock, LOCK_EX) != 0) {
        if (errno != EINTR || OSGetAbandonInterrupted()) {
            // Kept before close, which may change errno.
            nErr = errno;
            close(fdLock);
            return ErrnoResult(nErr);
        }
    }
    // Loaded only once the lock is held, so the edit starts from the latest content; a copy read
    // earlier could undo another process's change.
    RegHive hive;
    nRes = LoadHive(sFile, hive);
    bool bChanged = false;
    // A hive that could not be loaded never reaches the edit or the write, so an unreadable or
    // oversized file is not replaced by a nearly empty one.
    if (nRes == OS_REG_OK) nRes = fnEdit(hive, bChanged);
    if (nRes == OS_REG_OK && bChanged) {
        std::string sText = FormatHive(hive, HiveName(nHive));
        nRes = ErrnoResult(OSAtomicReplaceUtf8(sFile.c_str(), sText.data(), sText.size()));
    }
    close(fdLock);  // releases the lock
    return nRes;
}

// Runs a call, turning exhausted memory into its result.
template <class Call>
XLONG Guard(Call fnCall)
{
    // The strings and vectors used below can throw; callers of the public functions get a result
    // code instead.
    try {
        return fnCall();
    } catch (const std::bad_alloc&) {
        return OS_REG_NO_MEMORY;
    } catch (...) {
        return OS_REG_IO_ERROR;
    }
}

// Finds a value for a query.
XLONG QueryValue(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, RegValue& value)
{
    std::u16string sPath;
    if (!NormaliseKey(sKey, sPath)) return OS_REG_INVALID_PARAM;
    std::u16string sValueName = sName != nullptr ? sName : u"";
    RegHive hive;
    XLONG nRes = ReadHive(nHive, hive);
    if (nRes != OS_REG_OK) return nRes;
    RegKey* pKey = FindKey(hive, sPath);
    RegValue* pValue = pKey != nullptr ? FindValue(*pKey, sValueName) : nullptr;
    if (pValue == nullptr) return OS_REG_NOT_FOUND;
    // Copied out, since pValue points into the local hive, which ends with this call.
    value = *pValue;
    return OS_REG_OK;
}

// Creates the key and the value when they are missing, else replaces type and content together, so
// a string can become a DWORD. It reports a change even when the value is the same, and the file
// is then rewritten.
XLONG SetValue(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, const RegValue& value)
{
    std::u16string sPath;
    if (!NormaliseKey(sKey, sPath)) return OS_REG_INVALID_PARAM;
    RegValue v = value;
    v.sName = sName != nullptr ? sName : u"";
    return EditHive(nHive, [&](RegHive& hive, bool& bChanged) {
        RegKey& key = AddKey(hive, sPath);
        if (RegValue* p = FindValue(key, v.sName)) {
            v.sName = p->sName;  // keep the spelling the value has
            *p = v;
        } else {
            key.aValues.push_back(v);
        }
        bChanged = true;
        return OS_REG_OK;
    });
}

}  // namespace

// Tests for existence only and leaves nothing to close. A key also exists when just a key below it
// is listed: with A\B\C in the file, A\B opens. The root opens even when there is no file yet.
XLONG OSRegOpenKey(OSRegHive nHive, const XCHAR* sKey)
{
    return Guard([&]() -> XLONG {
        std::u16string sPath;
        if (!NormaliseKey(sKey, sPath)) return OS_REG_INVALID_PARAM;
        RegHive hive;
        XLONG nRes = ReadHive(nHive, hive);
        if (nRes != OS_REG_OK || sPath.empty()) return nRes;
        for (const RegKey& k : hive.aKeys)
            if (SameText(k.sPath, sPath) || IsBelow(k.sPath, sPath)) return OS_REG_OK;
        return OS_REG_NOT_FOUND;
    });
}

// A key that exists already is a success and leaves the file unwritten. No entries are made for
// missing parents.
XLONG OSRegCreateKey(OSRegHive nHive, const XCHAR* sKey)
{
    return Guard([&]() -> XLONG {
        std::u16string sPath;
        if (!NormaliseKey(sKey, sPath)) return OS_REG_INVALID_PARAM;
        return EditHive(nHive, [&](RegHive& hive, bool& bChanged) {
            if (FindKey(hive, sPath) == nullptr) {
                AddKey(hive, sPath);
                bChanged = true;
            }
            return OS_REG_OK;
        });
    });
}

// Removes the key and everything below it in one rewrite. The empty path is refused, since every
// key lies below the root and the whole hive would go.
XLONG OSRegDeleteKey(OSRegHive nHive, const XCHAR* sKey)
{
    return Guard([&]() -> XLONG {
        std::u16string sPath;
        if (!NormaliseKey(sKey, sPath) || sPath.empty()) return OS_REG_INVALID_PARAM;
        return EditHive(nHive, [&](RegHive& hive, bool& bChanged) {
            std::vector<RegKey> aKeep;
            for (RegKey& k : hive.aKeys)
                if (!SameText(k.sPath, sPath) && !IsBelow(k.sPath, sPath)) aKeep.push_back(std::move(k));
            // Moving keys out leaves emptied entries in hive.aKeys, so its size is still the old
            // count: 5 against 3 means that two were dropped. With nothing dropped,
            // OS_REG_NOT_FOUND keeps EditHive from writing.
            bChanged = aKeep.size() != hive.aKeys.size();
            hive.aKeys.swap(aKeep);
            return bChanged ? OS_REG_OK : OS_REG_NOT_FOUND;
        });
    });
}

// Does not convert: a string that looks like a number gives OS_REG_WRONG_TYPE. *pdwValue is
// written only on success.
XLONG OSRegQueryDWord(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, XDWORD* pdwValue)
{
    return Guard([&]() -> XLONG {
        if (pdwValue == nullptr) return OS_REG_INVALID_PARAM;
        RegValue v;
        XLONG nRes = QueryValue(nHive, sKey, sName, v);
        if (nRes != OS_REG_OK) return nRes;
        if (v.nType != OS_REG_DWORD) return OS_REG_WRONG_TYPE;
        *pdwValue = v.dwValue;
        return OS_REG_OK;
    });
}

// *pnLen receives the length without the terminator, also when the buffer is null or too small, so
// a first call can ask for the size. A value of 4 units needs nCap 5; with 4 the call gives
// OS_REG_MORE_DATA and an empty string, never a cut one.
XLONG OSRegQueryString(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, XCHAR* sBuf, XLONG nCap,
                       XLONG* pnLen)
{
    return Guard([&]() -> XLONG {
        RegValue v;
        XLONG nRes = QueryValue(nHive, sKey, sName, v);
        if (nRes != OS_REG_OK) return nRes;
        if (v.nType != OS_REG_SZ) return OS_REG_WRONG_TYPE;
        XLONG nLen = static_cast<XLONG>(v.sValue.size());
        if (pnLen != nullptr) *pnLen = nLen;
        if (sBuf == nullptr || nCap <= nLen) {
            if (sBuf != nullptr && nCap > 0) sBuf[0] = 0;
            return OS_REG_MORE_DATA;
        }
        memcpy(sBuf, v.sValue.data(), static_cast<size_t>(nLen) * sizeof(XCHAR));
        sBuf[nLen] = 0;
        return OS_REG_OK;
    });
}

XLONG OSRegSetDWord(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, XDWORD dwValue)
{
    return Guard([&]() -> XLONG { return SetValue(nHive, sKey, sName, RegValue{{}, OS_REG_DWORD, dwValue, {}}); });
}

// An empty string is stored as a value of its own; only null is refused.
XLONG OSRegSetString(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, const XCHAR* sValue)
{
    return Guard([&]() -> XLONG {
        if (sValue == nullptr) return OS_REG_INVALID_PARAM;
        return SetValue(nHive, sKey, sName, RegValue{{}, OS_REG_SZ, 0, sValue});
    });
}

// The key stays, even when its last value goes. A missing key or value gives OS_REG_NOT_FOUND and
// leaves the file as it was.
XLONG OSRegDeleteValue(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName)
{
    return Guard([&]() -> XLONG {
        std::u16string sPath;
        if (!NormaliseKey(sKey, sPath)) return OS_REG_INVALID_PARAM;
        std::u16string sValueName = sName != nullptr ? sName : u"";
        return EditHive(nHive, [&](RegHive& hive, bool& bChanged) {
            RegKey* pKey = FindKey(hive, sPath);
            if (pKey == nullptr) return OS_REG_NOT_FOUND;
            for (size_t i = 0; i < pKey->aValues.size(); ++i) {
                if (SameText(pKey->aValues[i].sName, sValueName)) {
                    pKey->aValues.erase(pKey->aValues.begin() + static_cast<std::ptrdiff_t>(i));
                    bChanged = true;
                    return OS_REG_OK;
                }
            }
            return OS_REG_NOT_FOUND;
        });
    });
}

// Lets one process at a time hold a name, through a file lock that the system drops when the
// process ends, even after a crash. It does not wait: when another process has the lock, the
// result is OS_REG_LOCKED, with that process's id in *pnHolder if it can be read.
XLONG OSRegLockInstance(const char* sName, XLONG* pnHolder)
{
    static std::mutex s_Lock;
    static std::string s_sHeld;  // the lock file this process holds
    if (pnHolder != nullptr) *pnHolder = 0;
    size_t nLen = sName != nullptr ? strlen(sName) : 0;
    if (nLen == 0 || nLen > 64) return OS_REG_INVALID_PARAM;
    // The name becomes part of a file name; without separators and dots it cannot lead out of the
    // settings directory.
    for (size_t i = 0; i < nLen; ++i) {
        char c = sName[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return OS_REG_INVALID_PARAM;
    }
    std::string sDir;
    if (!OSSettingsDir(sDir)) return OS_REG_IO_ERROR;
    std::lock_guard<std::mutex> guard(s_Lock);
    const std::string sFile = sDir + "/" + sName + ".lock";
    // A second flock through a new descriptor would conflict with this process's own lock, so a
    // repeated call is answered here.
    if (s_sHeld == sFile) return OS_REG_OK;
    int nErr = MakeDirs(sDir);
    if (nErr != 0) return ErrnoResult(nErr);
    // The descriptor stays open (close-on-exec) for the rest of the process: closing it
    // would release the lock.
    int fd = open(sFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return ErrnoResult(errno);
    int r;
    while ((r = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        nErr = errno;
        if (nErr == EWOULDBLOCK && pnHolder != nullptr) {
            // Zero-filled and read one byte short, so strtol finds an end. An empty note, as when
            // the holder has not written it yet, gives 0 for unknown.
            char aText[24] = {};
            ssize_t n = pread(fd, aText, sizeof aText - 1, 0);
            long nPid = n > 0 ? strtol(aText, nullptr, 10) : 0;
            *pnHolder = nPid > 0 && nPid <= 0x7FFFFFFF ? static_cast<XLONG>(nPid) : 0;
        }
        close(fd);
        return nErr == EWOULDBLOCK ? OS_REG_LOCKED : ErrnoResult(nErr);
    }
    // Room for the longest 64-bit number: 20 characters with its sign, the line feed and the zero
    // make 22.
    char aText[24];
    int nText = snprintf(aText, sizeof aText, "%ld\n", static_cast<long>(getpid()));
    // The holder's id is a note for the message of a second process; the lock holds without it.
    const bool bNoted = ftruncate(fd, 0) == 0 && pwrite(fd, aText, static_cast<size_t>(nText), 0) == nText;
    (void)bNoted;
    s_sHeld = sFile;
    return OS_REG_OK;
}

// Only denied access keeps a code of its own. A missing value or a wrong type becomes XR_OS_ERROR,
// so a caller that treats those apart has to look at nResult first.
XRESULT OSRegResultToXResult(XLONG nResult)
{
    if (nResult == OS_REG_OK) return XR_OK;
    return nResult == OS_REG_ACCESS_DENIED ? XR_OS_ACCESS_DENIED : XR_OS_ERROR;
}
