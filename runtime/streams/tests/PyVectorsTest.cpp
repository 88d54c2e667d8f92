// Cross-check of the encodings with an independent encoder: Python's struct and uuid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "StreamTestUtil.h"

using namespace strmtest;

#ifndef ORV_STREAM_VECTORS_PY
#error "ORV_STREAM_VECTORS_PY names the Python checker"
#endif

// Runs each named case on a fresh memory stream, drains the bytes and writes them as hex to a text
// file, one line per case with the name, a blank and the hex. The file then goes to the Python
// checker, whose exit status alone decides the comparison. A stream error in any case ends the
// test before Python starts, and a machine without python3 skips it.
TEST(StreamVectors, MatchPythonStructAndUuid)
{
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 not available";

    std::vector<std::pair<std::string, std::function<void(GMemStream&)>>> cases;
    auto add = [&](const char* n, std::function<void(GMemStream&)> f) { cases.emplace_back(n, f); };
    add("XS_-2", [](GMemStream& s) { XSHORT v = -2; s.WriteXS(&v); });
    add("XS_32767", [](GMemStream& s) { XSHORT v = 32767; s.WriteXS(&v); });
    add("XW_65535", [](GMemStream& s) { XWORD v = 65535; s.WriteXW(&v); });
    add("XL_-123456789", [](GMemStream& s) { XLONG v = -123456789; s.WriteXL(&v); });
    add("XDW_DEADBEEF", [](GMemStream& s) { XDWORD v = 0xDEADBEEF; s.WriteXDW(&v); });
    add("XF_1.5", [](GMemStream& s) { XFLOAT v = 1.5f; s.WriteXF(&v); });
    add("XF_-0.1", [](GMemStream& s) { XFLOAT v = -0.1f; s.WriteXF(&v); });
    add("XD_1.0", [](GMemStream& s) { XDOUBLE v = 1.0; s.WriteXD(&v); });
    add("XD_-0.1", [](GMemStream& s) { XDOUBLE v = -0.1; s.WriteXD(&v); });
    add("XD_1e300", [](GMemStream& s) { XDOUBLE v = 1e300; s.WriteXD(&v); });
    add("XLG_-2", [](GMemStream& s) { XLARGE v = -2; s.WriteXLG(&v); });
    add("XLG_2^62", [](GMemStream& s) { XLARGE v = 1LL << 62; s.WriteXLG(&v); });
    add("SS_null", [](GMemStream& s) { s.WriteShortString(nullptr); });
    add("SS_On", [](GMemStream& s) { s.WriteShortString(u"On"); });
    add("SS_eacute_euro", [](GMemStream& s) { s.WriteShortString(u"\u00e9\u20ac"); });
    add("LS_Hello", [](GMemStream& s) { s.WriteLongString(u"Hello"); });
    add("CLSID_34E2C3A5", [](GMemStream& s) {
        _XCLSID id{0x34E2C3A5, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
        s.WriteXCLSID(&id);
    });
    add("CLSID_00112233", [](GMemStream& s) {
        // The bytes run 00, 11, 22 up to FF in the order of the printed id, so any swap within the
        // first three fields shows in the hex.
        _XCLSID id{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
        s.WriteXCLSID(&id);
    });
    // Zeroes the whole any-value first, so only the type word and the value set afterwards differ
    // from zero. The top four bits choose the type: 0x80C0 has 8 there, which is Double.
    auto av = [](XWORD avi) {
        _XAV a;
        std::memset(&a, 0, sizeof(a));
        a.avi = avi;
        return a;
    };
    add("XAV_Double_-0.1", [=](GMemStream& s) {
        _XAV a = av(0x80C0);
        XAVSetDouble(&a, -0.1);
        s.WriteXAV(&a);
    });
    add("XAV_Long_-5", [=](GMemStream& s) {
        _XAV a = av(0x40C0);
        XAVSetLong(&a, -5);
        s.WriteXAV(&a);
    });
    add("XAV_String_On", [=](GMemStream& s) {
        _XAV a = av(0xC0C0);
        // The literal takes three units with its terminator, hence 3 for a text of two letters.
        XAVSetStringRaw(&a, const_cast<XCHAR*>(u"On"), 3);
        s.WriteXAV(&a);
    });
    add("XAV_Bool_1", [=](GMemStream& s) {
        _XAV a = av(0x10C0);
        XAVSetBool(&a, 1);
        s.WriteXAV(&a);
    });
    add("XIV_3_1_Float", [=](GMemStream& s) {
        _XIV iv{3, 1, av(0x70C0)};
        XAVSetFloat(&iv.xav, 0.25f);
        s.WriteXIV(&iv);
    });

    const char* tmp = std::getenv("ORV_TEST_TMP");
    // An empty variable counts as unset, so the path never starts at the root by accident.
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    // The result is ignored because the directory usually exists already.
    mkdir(dir.c_str(), 0755);
    // The process id keeps test processes that run at the same time from writing the same file.
    std::string path = dir + "/stream_vectors_" + std::to_string(getpid()) + ".txt";
    {
        // The inner block closes and flushes the file before Python opens it.
        std::ofstream f(path);
        for (auto& c : cases) {
            GMemStream s(nullptr, 64);
            c.second(s);
            ASSERT_EQ(s.GetErrorCode(), 0) << c.first;
            f << c.first << ' ' << Hex(Drain(s)) << '\n';
        }
    }
    // Single quotes keep a path with blanks together as one shell argument.
    std::string cmd = std::string("python3 '") + ORV_STREAM_VECTORS_PY + "' '" + path + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::remove(path.c_str());
}
