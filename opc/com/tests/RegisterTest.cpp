// Registration tables written into the settings store and removed again, keeping what is
// marked kept.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ComTestUtil.h"
#include "com/ComRegister.h"
#include "platform/OSSettings.h"

namespace {

using namespace com_test;

// Makes a new directory with a unique name at each call, below ORV_TEST_TMP or, when that is unset
// or empty, below /tmp. An empty string reports failure, which SetUp turns into a failed test.
std::string MakeTempDir()
{
    const char* sRoot = getenv("ORV_TEST_TMP");
    std::string sBase = sRoot != nullptr && sRoot[0] != 0 ? sRoot : "/tmp";
    // The result is ignored because the directory usually exists already; if it cannot be used,
    // mkdtemp fails.
    mkdir(sBase.c_str(), 0755);
    std::string sTemplate = sBase + "/opc_regXXXXXX";
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer with
    // its own terminating zero.
    std::vector<char> buf(sTemplate.begin(), sTemplate.end());
    buf.push_back(0);
    const char* p = mkdtemp(buf.data());
    return p != nullptr ? std::string(p) : std::string();
}

// Where entries under RegRoot::ClassesRoot are found when read through OS_HKLM.
constexpr const char16_t* kClasses = u"SOFTWARE\\Classes\\";

// An empty string can mean an empty value or a failed read; *pnRes tells them apart.
std::u16string Query(const std::u16string& key, const char16_t* name, XLONG* pnRes)
{
    XCHAR buf[600];
    *pnRes = OSRegQueryString(OS_HKLM, (kClasses + key).c_str(), name, buf, 600, nullptr);
    return *pnRes == OS_REG_OK ? std::u16string(buf) : std::u16string();
}

// A key that cannot be opened for whatever reason counts as absent.
bool KeyExists(const std::u16string& key) { return OSRegOpenKey(OS_HKLM, (kClasses + key).c_str()) == OS_REG_OK; }

class RegisterTest : public ComTest {
protected:
    // Gives each test an empty store of its own, so values left by one test cannot satisfy
    // another.
    void SetUp() override
    {
        m_sDir = MakeTempDir();
        ASSERT_FALSE(m_sDir.empty());
        setenv("ORV_SETTINGS_DIR", m_sDir.c_str(), 1);
    }
    std::string m_sDir;
};

// A server's table in the shape the servers use: a kept category, a class, a ProgID.
const RegEntry kTable[] = {
    {RegRoot::ClassesRoot, u"Component Categories", RegEntry::Key, nullptr, nullptr, 0, true},
    {RegRoot::ClassesRoot, u"Component Categories\\{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}", RegEntry::Key, nullptr, nullptr, 0, true},
    {RegRoot::ClassesRoot, u"Component Categories\\{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}", RegEntry::String, u"409",
     u"OPC Data Access Servers Version 2.0", 0, true},
    {RegRoot::ClassesRoot, u"Test.Server", RegEntry::Key, nullptr, nullptr, 0, false},
    {RegRoot::ClassesRoot, u"Test.Server", RegEntry::String, u"", u"Test Server", 0, false},
    {RegRoot::ClassesRoot, u"Test.Server\\CLSID", RegEntry::String, u"", u"%CLSID%", 0, false},
    {RegRoot::ClassesRoot, u"CLSID\\%CLSID%", RegEntry::Key, nullptr, nullptr, 0, false},
    {RegRoot::ClassesRoot, u"CLSID\\%CLSID%\\LocalServer32", RegEntry::String, u"", u"%MODULE%", 0, false},
    {RegRoot::ClassesRoot, u"CLSID\\%CLSID%\\Implemented Categories\\{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}",
     RegEntry::Key, nullptr, nullptr, 0, false},
    {RegRoot::ClassesRoot, u"CLSID\\%CLSID%", RegEntry::String, u"AppID", u"{7B92AF80-5C27-4F0E-B8A1-73E0D94C6F15}", 0, false},
    {RegRoot::LocalMachine, u"SOFTWARE\\Test", RegEntry::DWord, u"Flags", nullptr, 0x07E50000, false},
};

// Names are replaced in keys as well as in values: "CLSID\\%CLSID%\\LocalServer32" becomes the key
// with the braced identifier, and its value %MODULE% becomes /opt/orv/bin/srv.
const RegVariables kVars = {{u"CLSID", u"{7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15}"}, {u"MODULE", u"/opt/orv/bin/srv"}};

TEST_F(RegisterTest, WritesTheTableAndRemovesAllButTheKept)
{
    // Another server's class below the same kept key survives both steps.
    ASSERT_EQ(OS_REG_OK, OSRegSetString(OS_HKLM, u"SOFTWARE\\Classes\\Component Categories\\{OTHER}", u"409", u"x"));

    for (int round = 0; round < 2; ++round) {  // registering twice changes nothing
        ASSERT_EQ(S_OK, RegisterTable(kTable, std::size(kTable), kVars)) << round;
        XLONG r = 0;
        EXPECT_EQ(u"Test Server", Query(u"Test.Server", u"", &r));
        EXPECT_EQ(u"{7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15}", Query(u"Test.Server\\CLSID", u"", &r));
        EXPECT_EQ(u"/opt/orv/bin/srv", Query(u"CLSID\\{7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15}\\LocalServer32", u"", &r));
        // The AppID is written in the table without a variable and must come through unchanged; it
        // differs from the class identifier in a single digit (80 against 81).
        EXPECT_EQ(u"{7B92AF80-5C27-4F0E-B8A1-73E0D94C6F15}",
                  Query(u"CLSID\\{7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15}", u"AppID", &r));
        EXPECT_TRUE(KeyExists(u"CLSID\\{7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15}\\Implemented Categories\\"
                              u"{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}"));
        XDWORD dw = 0;
        // A LocalMachine entry keeps its path as written, so it is read without the kClasses
        // prefix.
        EXPECT_EQ(OS_REG_OK, OSRegQueryDWord(OS_HKLM, u"SOFTWARE\\Test", u"Flags", &dw));
        EXPECT_EQ(0x07E50000u, dw);
    }

    for (int round = 0; round < 2; ++round) {  // removing what is gone already is no failure
        ASSERT_EQ(S_OK, UnregisterTable(kTable, std::size(kTable), kVars)) << round;
        XLONG r = 0;
        EXPECT_FALSE(KeyExists(u"Test.Server"));
        // The key has to go together with its subkeys LocalServer32 and Implemented Categories.
        EXPECT_FALSE(KeyExists(u"CLSID\\{7B92AF81-5C27-4F0E-B8A1-73E0D94C6F15}"));
        // The category text is marked kept in its own entry, so it survives the removal along with
        // its key.
        EXPECT_EQ(u"OPC Data Access Servers Version 2.0",
                  Query(u"Component Categories\\{63D5F432-CFE4-11d1-B2C8-0060083BA1FB}", u"409", &r));
        EXPECT_EQ(u"x", Query(u"Component Categories\\{OTHER}", u"409", &r));
        XDWORD dw = 0;
        EXPECT_EQ(OS_REG_NOT_FOUND, OSRegQueryDWord(OS_HKLM, u"SOFTWARE\\Test", u"Flags", &dw));
    }
}

TEST_F(RegisterTest, ValuesOfAKeptKeyGoOneByOne)
{
    // A table that puts its own value into a kept key removes only that value.
    const RegEntry table[] = {
        {RegRoot::CurrentUser, u"SOFTWARE\\Shared", RegEntry::Key, nullptr, nullptr, 0, true},
        {RegRoot::CurrentUser, u"SOFTWARE\\Shared", RegEntry::String, u"Mine", u"1", 0, false},
        {RegRoot::CurrentUser, u"SOFTWARE\\Shared\\Sub", RegEntry::Key, nullptr, nullptr, 0, false},
    };
    // Written before the table is registered, as a value the table knows nothing of; it has to be
    // there at the end.
    ASSERT_EQ(OS_REG_OK, OSRegSetString(OS_HKCU, u"SOFTWARE\\Shared", u"Theirs", u"2"));
    ASSERT_EQ(S_OK, RegisterTable(table, std::size(table), {}));
    EXPECT_EQ(OS_REG_OK, OSRegOpenKey(OS_HKCU, u"SOFTWARE\\Shared\\Sub"));
    ASSERT_EQ(S_OK, UnregisterTable(table, std::size(table), {}));
    XCHAR buf[8];
    // The key stays and only the value is missing, while Sub, which is not marked kept, goes as a
    // whole key.
    EXPECT_EQ(OS_REG_NOT_FOUND, OSRegQueryString(OS_HKCU, u"SOFTWARE\\Shared", u"Mine", buf, 8, nullptr));
    EXPECT_EQ(OS_REG_OK, OSRegQueryString(OS_HKCU, u"SOFTWARE\\Shared", u"Theirs", buf, 8, nullptr));
    EXPECT_NE(OS_REG_OK, OSRegOpenKey(OS_HKCU, u"SOFTWARE\\Shared\\Sub"));
}

TEST_F(RegisterTest, AStoreThatCannotBeWrittenFails)
{
    // Directories cannot be created below /proc, not even by root, so the write fails whatever
    // rights the test runs with.
    setenv("ORV_SETTINGS_DIR", "/proc/orv-no-such-dir", 1);
    HRESULT hr = RegisterTable(kTable, std::size(kTable), kVars);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    // The environment belongs to the whole process, so the unwritable path must not stay behind
    // for code that runs later.
    setenv("ORV_SETTINGS_DIR", m_sDir.c_str(), 1);
}

}  // namespace
