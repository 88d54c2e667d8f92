// Helpers shared by the platform layer's tests: temporary directories and text conversions.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/XStrings.h"

namespace plat_test {

// A fresh directory under $ORV_TEST_TMP (or /tmp); empty on failure.
inline std::string MakeTempDir(const char* sTag)
{
    const char* sRoot = getenv("ORV_TEST_TMP");
    std::string sBase = sRoot != nullptr && sRoot[0] != 0 ? sRoot : "/tmp";
    mkdir(sBase.c_str(), 0755);
    std::string sTemplate = sBase + "/" + sTag + "XXXXXX";
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back(0);
    const char* p = mkdtemp(buf.data());
    return p != nullptr ? std::string(p) : std::string();
}

inline std::u16string Wide(const std::string& s)
{
    std::vector<XCHAR> buf(s.size() + 1);
    XUtf8ToUtf16(s.c_str(), buf.data(), buf.size());
    return std::u16string(buf.data());
}

inline std::string Narrow(const std::u16string& s)
{
    std::vector<char> buf(s.size() * 3 + 1);
    XUtf16ToUtf8(s.c_str(), buf.data(), buf.size());
    return std::string(buf.data());
}

}  // namespace plat_test
