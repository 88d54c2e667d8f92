// Helpers of the archive tests: an independent encoder of the item stream, a manual clock for
// the archives, temporary directories and UTF-16 literals.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archives/AItems.h"
#include "platform/XStrings.h"

namespace arctest {

using Bytes = std::vector<XBYTE>;

inline void Put(Bytes& b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<XBYTE>(v >> (8 * i)));
}

inline Bytes Mark(XWORD wDay)
{
    Bytes b = {0x80, 0, 0, 0};
    Put(b, wDay, 2);
    return b;
}

// An item: time of day, kind, level, id (unless a system item), value bytes as given.
inline Bytes Item(uint64_t tod, XBYTE bKind, XBYTE bLevel, XWORD wID, const Bytes& value = {})
{
    Bytes b;
    Put(b, tod, 6);
    b.push_back(bKind);
    b.push_back(bLevel);
    if ((bKind & 0x1F) != 0)
        Put(b, wID, 2);
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

inline Bytes Text(uint64_t tod, XBYTE bKind, XBYTE bLevel, XWORD wID, const std::u16string& s)
{
    Bytes v;
    Put(v, s.size(), 2);
    Put(v, s.size() + 1, 2);
    for (char16_t c : s)
        Put(v, c, 2);
    return Item(tod, bKind, bLevel, wID, v);
}

inline std::string Hex(const XBYTE* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// The manual clock of the archives.
inline _GTS g_tsNow = 0;
inline void ManualClock(_GTS* pts) { *pts = g_tsNow; }
struct ClockScope {
    PFN_ARCCLOCK pfnOld;
    explicit ClockScope(_GTS ts) : pfnOld(ASetArcClock(&ManualClock)) { g_tsNow = ts; }
    ~ClockScope() { ASetArcClock(pfnOld); }
};

// Stamp of a date and time of day.
inline _GTS Stamp(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    _OSDT dt = {static_cast<XWORD>(y), static_cast<XWORD>(m), static_cast<XWORD>(d), static_cast<XWORD>(hh),
                static_cast<XWORD>(mm), static_cast<XWORD>(ss), 0};
    _GTS ts = 0;
    CodeTimeStamp(&ts, &dt);
    return ts;
}

inline std::string MakeTempDir()
{
    const char* base = getenv("ORV_TEST_TMP");
    std::string root = base != nullptr ? base : "/tmp";
    mkdir(root.c_str(), 0700);
    std::string t = root + "/arcXXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : "";
}

inline std::u16string U16(const std::string& s)
{
    std::u16string u(s.size() + 1, 0);
    char2tchar(s.c_str(), u.data(), static_cast<XLONG>(u.size()));
    u.resize(s.size());
    return u;
}

}  // namespace arctest
