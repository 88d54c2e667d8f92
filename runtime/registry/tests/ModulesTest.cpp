// Module slots of the class registry and the loading of plug-in libraries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "RegistryTestUtil.h"

using namespace regtest;
namespace fs = std::filesystem;

namespace {

// True when a file whose path ends in pszTail is mapped into this process.
bool IsMapped(const std::string& sTail)
{
    // On Linux each line of this file ends with the path of the mapped file, so comparing the end
    // of the line is enough. Callers begin the tail with a separator to keep a longer file name
    // with the same ending from matching.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= sTail.size() &&
            line.compare(line.size() - sTail.size(), sTail.size(), sTail) == 0)
            return true;
    return false;
}

// Where the test plug-ins are built.
fs::path TestPluginDir() { return fs::path(ORV_TEST_PLUGIN_DIR); }

// A fresh directory under $ORV_TEST_TMP (or the system's temporary directory).
fs::path MakeTempDir()
{
    const char* base = std::getenv("ORV_TEST_TMP");
    fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
    // mkdtemp creates only the last directory of the path, so the root must exist first.
    fs::create_directories(root);
    std::string tmpl = (root / "regXXXXXX").string();
    // Replaces the six X characters in tmpl itself, which is why tmpl is the path returned.
    char* p = mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    return fs::path(tmpl);
}

const _XV kZero = {0, 0, 0, 0, 0, 0, 0, 0};

bool SameVersion(const _XV& a, const _XV& b) { return std::memcmp(&a, &b, sizeof(_XV)) == 0; }

}  // namespace

TEST(Modules, SlotsNamesAndLimits)
{
    auto reg = MakeRegistry();
    EXPECT_EQ(reg->GetBuiltInModuleCount(), -1);
    std::vector<std::u16string> names;
    // Indices follow the order of registration, so Mod0 to Mod63 fill the slots 0 to 63.
    for (int m = 0; m < GRegistry::MAX_MODULES; ++m) {
        std::string n = "Mod" + std::to_string(m);
        names.emplace_back(n.begin(), n.end());
        ASSERT_EQ(reg->RegisterModule(names.back().c_str()), m);
        // Two modules exist at this point, so the built-in count becomes 2. The names tried next
        // differ from theirs only in letter case and are refused as duplicates.
        if (m == 1) {
            reg->SetBuiltInModuleCount();
            EXPECT_EQ(reg->GetBuiltInModuleCount(), 2);
            EXPECT_EQ(reg->RegisterModule(u"MOD1"), XR_CLASS_REGISTERED);
            EXPECT_EQ(reg->RegisterModule(u"mod0"), XR_CLASS_REGISTERED);
        }
    }
    // The name is new, so only the full table can be the reason for the refusal.
    EXPECT_EQ(reg->RegisterModule(u"Mod64"), XR_REGISTRY_FULL);
    EXPECT_EQ(reg->GetModuleCount(), 64);
    EXPECT_EQ(reg->FindModuleByName(u"mOD17"), 17);
    EXPECT_EQ(reg->FindModuleByName(u"Mod1"), 1);
    // "Mod" begins every registered name, so this shows that a whole name has to match.
    EXPECT_EQ(reg->FindModuleByName(u"Mod"), XR_CLASS_NOT_REGISTERED);
    EXPECT_EQ(reg->FindModuleByName(nullptr), XR_CLASS_NOT_REGISTERED);
    EXPECT_EQ(std::u16string(reg->GetModuleName(63)), u"Mod63");
    EXPECT_EQ(reg->GetModuleName(64), nullptr);
    EXPECT_EQ(reg->GetModuleName(-1), nullptr);
    EXPECT_EQ(reg->UnregisterModule(XSHORT(64)), XR_ASSERTION);
    EXPECT_EQ(reg->UnregisterModule(XSHORT(-1)), XR_ASSERTION);
    EXPECT_EQ(reg->UnregisterModule(u"Nope"), XR_ASSERTION);
    EXPECT_EQ(reg->UnregisterModule(u"MOD63"), 0);
    EXPECT_EQ(reg->GetModuleCount(), 63);
}

TEST(Modules, VersionOfBuiltInAndOutOfRange)
{
    auto reg = MakeRegistry();
    ASSERT_EQ(reg->RegisterModule(u"SYSTEM"), 0);
    // Filled with nines so that zeros afterwards must have come from the call.
    _XV v = {9, 9, 9, 9, 9, 9, 9, 9};
    reg->GetModuleVersion(0, &v);
    EXPECT_TRUE(SameVersion(v, kZero));
    const _XV sentinel = {7, 7, 7, 7, 7, 7, 7, 7};
    // One index below the range, the first one past the single module, and one past the whole
    // array.
    for (XSHORT i : {XSHORT(-1), XSHORT(1), XSHORT(64)}) {
        v = sentinel;
        reg->GetModuleVersion(i, &v);
        EXPECT_TRUE(SameVersion(v, sentinel));
    }
}

// In the order of the numbers given, the table reads A2, C1, A1, C2, Loose at 0 to 4. The classes
// of A and C alternate, so enumerating one module has to step over classes of the other.
class ModuleClasses : public ::testing::Test {
protected:
    // Module A: 3B0, 3A1; module B: none; module C: 3A5, 3C0. One class before any module.
    void SetUp() override
    {
        _XCR loose = Record(u"Loose", 0x34E2C3FF);
        ASSERT_EQ(reg->RegisterClassW(&loose), 0);
        ASSERT_EQ(reg->RegisterModule(u"A"), 0);
        Reg(u"A1", 0x34E2C3B0);
        Reg(u"A2", 0x34E2C3A1);
        ASSERT_EQ(reg->RegisterModule(u"B"), 1);
        ASSERT_EQ(reg->RegisterModule(u"C"), 2);
        Reg(u"C1", 0x34E2C3A5);
        Reg(u"C2", 0x34E2C3C0);
    }
    void Reg(const XCHAR* name, XDWORD d)
    {
        _XCR r = Record(name, d);
        ASSERT_GE(reg->RegisterClassW(&r), 0);
    }
    // Names of module m's classes in enumeration order.
    std::vector<std::u16string> Enumerate(XSHORT m)
    {
        std::vector<std::u16string> out;
        // Both the end of the list and a parameter error are negative, so one test ends the loop.
        for (XSHORT i = reg->GetFirstClass(m); i >= 0; i = reg->GetNextClass(i))
            out.emplace_back(reg->GetClassNameW(i));
        return out;
    }
    // Each test gets its own fixture object and so its own registry.
    std::unique_ptr<GRegistry> reg = MakeRegistry();
};

TEST_F(ModuleClasses, EnumerationByModule)
{
    using V = std::vector<std::u16string>;
    // A2 comes first although A1 was registered earlier, because enumeration follows the
    // identifiers: 3A1 is below 3B0.
    EXPECT_EQ(Enumerate(0), (V{u"A2", u"A1"}));
    EXPECT_EQ(Enumerate(2), (V{u"C1", u"C2"}));
    // Module 1 exists but has no classes, which is a different answer from that for module 3,
    // which does not exist.
    EXPECT_EQ(reg->GetFirstClass(1), XR_NO_MORE_ITEMS);
    EXPECT_EQ(reg->GetFirstClass(3), XR_INVALID_PARAM);
    EXPECT_EQ(reg->GetFirstClass(-1), XR_INVALID_PARAM);
    XSHORT last = reg->FindClassByName(u"C2");
    EXPECT_EQ(reg->GetNextClass(last), XR_NO_MORE_ITEMS);
    // A class registered before any module belongs to module -1: out of range.
    EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(u"Loose")), -1);
    EXPECT_EQ(reg->GetNextClass(reg->FindClassByName(u"Loose")), XR_INVALID_PARAM);
}

TEST_F(ModuleClasses, UnregisterFirstOfThreeRenumbers)
{
    reg->ClearUsedFlags(0);
    _XCLSID c1 = Clsid(0x34E2C3A5);
    // Puts an entry in the used-class table, so that the count of 0 after unregistering shows it
    // was emptied.
    ASSERT_TRUE(reg->AddUsedObject(&c1));
    // The cast picks the overload: a plain 0 could also stand for a null name pointer.
    ASSERT_EQ(reg->UnregisterModule(XSHORT(0)), 0);
    EXPECT_EQ(reg->GetModuleCount(), 2);
    EXPECT_EQ(std::u16string(reg->GetModuleName(0)), u"B");
    EXPECT_EQ(std::u16string(reg->GetModuleName(1)), u"C");
    EXPECT_EQ(reg->GetClassCount(), 3);
    EXPECT_EQ(reg->FindClassByName(u"A1"), XR_CLASS_NOT_REGISTERED);
    EXPECT_EQ(reg->FindClassByName(u"A2"), XR_CLASS_NOT_REGISTERED);
    // B and C move down by one slot, so the classes of C go from module 2 to 1. Loose has no
    // module and must keep -1 instead of being counted down as well.
    EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(u"C1")), 1);
    EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(u"C2")), 1);
    EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(u"Loose")), -1);
    EXPECT_EQ(Enumerate(1), (std::vector<std::u16string>{u"C1", u"C2"}));
    EXPECT_EQ(reg->GetUsedObjectCount(), 0);
    EXPECT_EQ(reg->GetClassUsedIndex(reg->FindClassByName(u"C1")), XR_CLASS_NOT_REGISTERED);
    // Removing classes must close the gaps without disturbing the order, since the binary search
    // depends on strictly ascending identifiers.
    for (XSHORT i = 1; i < reg->GetClassCount(); ++i)
        EXPECT_LT(CompareXClsid(reg->GetClassClsid(XSHORT(i - 1)), reg->GetClassClsid(i)), 0);
    // A class registered now belongs to the last module.
    Reg(u"C3", 0x34E2C3A0);
    EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(u"C3")), 1);
}

// Plug-ins of the test plug-in directory.
class Plugins : public ::testing::Test {
protected:
    // One module and one class are present before any plug-in is loaded, so the first plug-in gets
    // module index 1.
    void SetUp() override
    {
        SetPluginDirectory(ORV_TEST_PLUGIN_DIR);
        ASSERT_EQ(reg->RegisterModule(u"SYSTEM"), 0);
        _XCR sys = Record(u"Sys", 0x34E2C3A0);
        ASSERT_EQ(reg->RegisterClassW(&sys), 0);
    }
    void TearDown() override { SetPluginDirectory(nullptr); }
    // Compares with the state SetUp left, one module and one class, and checks that the library
    // itself has been unloaded.
    void ExpectNothingLeft(const std::string& sFile)
    {
        EXPECT_EQ(reg->GetModuleCount(), 1);
        EXPECT_EQ(reg->GetClassCount(), 1);
        EXPECT_EQ(reg->FindClassByName(u"PlugA"), XR_CLASS_NOT_REGISTERED);
        EXPECT_EQ(reg->FindClassByName(u"PlugB"), XR_CLASS_NOT_REGISTERED);
        EXPECT_FALSE(IsMapped("/" + sFile));
    }
    std::unique_ptr<GRegistry> reg = MakeRegistry();
};

TEST_F(Plugins, GoodPluginRegistersItsClasses)
{
    // Makes sure the mapping seen after the call is due to this load.
    ASSERT_FALSE(IsMapped("/RegGoodMod_T.so"));
    XSHORT m = reg->LoadAndRegisterModule(u"RegGoodMod", u"RegGoodMod_T", 0);
    ASSERT_EQ(m, 1);
    EXPECT_TRUE(IsMapped("/RegGoodMod_T.so"));
    EXPECT_EQ(std::u16string(reg->GetModuleName(1)), u"RegGoodMod");
    _XV v;
    reg->GetModuleVersion(1, &v);
    const _XV expect = {2, 10, 1, 1, 2014, 7, 12, 3};
    EXPECT_TRUE(SameVersion(v, expect));
    XSHORT a = reg->FindClassByName(u"PlugA");
    ASSERT_GE(a, 0);
    EXPECT_EQ(reg->GetClassModuleIndex(a), 1);
    EXPECT_EQ(reg->GetNextClass(a), reg->FindClassByName(u"PlugB"));
    {
        // The object must be gone before the module is unregistered: its virtual functions, the
        // destructor included, lie in the library that is then unmapped.
        std::unique_ptr<GObject> obj(reg->NewInstance(a));
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->FindClass(reg.get()), a);
        EXPECT_EQ(std::u16string(obj->GetLibraryName()), u"TESTLIB");
    }
    // Registered already: the index, whatever the file name says.
    EXPECT_EQ(reg->LoadAndRegisterModule(u"RegGoodMod", u"NoSuchFile_T", 0), 1);
    // The lookup of registered modules ignores letter case, so no second module is added.
    EXPECT_EQ(reg->LoadAndRegisterModule(u"REGGOODMOD", nullptr, 0), 1);
    EXPECT_EQ(reg->GetModuleCount(), 2);

    EXPECT_EQ(reg->UnregisterModule(u"RegGoodMod"), 0);
    ExpectNothingLeft("RegGoodMod_T.so");
}

TEST_F(Plugins, VersionAndRegistrationOutcomes)
{
    struct Row {
        const XCHAR* name;
        std::string file;
        XSHORT result;     // -1: the new module index is returned
        const char16_t* log;
    } rows[] = {
        {u"RegMajorMod", "RegMajorMod_T.so", XR_INVALID_VERSION, nullptr},
        {u"RegFailMod", "RegFailMod_T.so", XR_MODULE_ERROR,
         u"registration error: Initialization failed"},
        {u"RegNoRegMod", "RegNoRegMod_T.so", XR_MODULE_ERROR,
         u"error: Function \"RegisterModule()\" not found!"},
        {u"RegMissingMod", "RegMissingMod_T.so", XR_MODULE_ERROR, u"Unable to load module"},
    };
    // All rows share one registry, so each failed load must restore it completely for the next row
    // to start from the same state.
    for (const Row& r : rows) {
        // Created anew for each row, so that a message from an earlier row cannot satisfy the
        // check.
        LogCapture log;
        EXPECT_EQ(reg->LoadAndRegisterModule(r.name, r.name, 0), r.result) << r.file;
        ExpectNothingLeft(r.file);
        if (r.log != nullptr) {
            EXPECT_TRUE(log.Contains(r.log)) << r.file;
        }
    }
}

TEST_F(Plugins, OtherMinorVersionLoadsAndKeepsItsRecord)
{
    XSHORT m = reg->LoadAndRegisterModule(u"RegMinorMod", u"RegMinorMod_T", 0);
    ASSERT_EQ(m, 1);
    _XV v;
    reg->GetModuleVersion(m, &v);
    // The other plug-in reports 2.10 and this one 2.11. A different minor number is accepted, and
    // the record keeps the plug-in's own value.
    EXPECT_EQ(v.nMajor, 2);
    EXPECT_EQ(v.nMinor, 11);
    EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(u"PlugA")), 1);
    EXPECT_TRUE(IsMapped("/RegMinorMod_T.so"));
}

TEST_F(Plugins, NoFreeModuleSlotUnloadsThePlugin)
{
    // SYSTEM holds slot 0, so 63 fillers bring the registry to its limit of 64.
    for (int m = 1; m < GRegistry::MAX_MODULES; ++m) {
        std::string n = "Filler" + std::to_string(m);
        std::u16string w(n.begin(), n.end());
        ASSERT_EQ(reg->RegisterModule(w.c_str()), m);
    }
    // The caller sees the general module error, not the -202 that RegisterModule gives for a full
    // table.
    EXPECT_EQ(reg->LoadAndRegisterModule(u"RegGoodMod", nullptr, 0), XR_MODULE_ERROR);
    EXPECT_EQ(reg->GetClassCount(), 1);
    EXPECT_FALSE(IsMapped("/RegGoodMod_T.so"));
}

// Names that are not plain identifiers are refused even when the file they would name
// exists and could be loaded.
TEST_F(Plugins, OnlyPlainNamesReachTheFileSystem)
{
    fs::path tmp = MakeTempDir();
    fs::path dir = tmp / "plugins";
    fs::create_directories(dir / "sub");
    fs::path good = TestPluginDir() / "RegGoodMod_T.so";
    ASSERT_TRUE(fs::exists(good));
    // Copies a loadable library to places the refused names would lead to, so that their refusal
    // cannot be put down to a missing file.
    auto place = [&](const fs::path& p) { fs::copy_file(good, p, fs::copy_options::overwrite_existing); };
    place(dir / "Plain_T.so");
    // Seen from the plugins directory, "../Up" leads here.
    place(tmp / "Up_T.so");
    place(dir / "sub" / "Inner_T.so");
    place(dir / "sub\\Inner_T.so");
    place(dir / "Sp ace_T.so");
    // The bytes C3 A9 are the UTF-8 form of U+00E9, the letter used in the list of names below.
    place(dir / "Mod\xC3\xA9_T.so");
    place(dir / "Dot.ted_T.so");
    place(dir / "Tab\t_T.so");
    // A refused path also restores the default directory, so the absolute one has to be set after
    // this.
    EXPECT_FALSE(SetPluginDirectory("relative/plugins"));
    ASSERT_TRUE(SetPluginDirectory(fs::absolute(dir).c_str()));

    const XCHAR* bad[] = {u"../Up",      u"..",         u"sub/Inner", u"sub\\Inner",
                          u"Sp ace",     u"Mod\u00E9",  u"Dot.ted",   u"Tab\t",
                          u"",           nullptr,       u"/tmp/Up"};
    for (const XCHAR* name : bad) {
        // The same text serves as module name and file name; the case of a plain module name with
        // another file name follows separately.
        EXPECT_EQ(reg->LoadAndRegisterModule(name, name, 0), XR_MODULE_ERROR);
        EXPECT_EQ(reg->GetModuleCount(), 1);
    }
    // A plain module name with a file name that is not plain is refused as well.
    EXPECT_EQ(reg->LoadAndRegisterModule(u"Plain", u"../Up", 0), XR_MODULE_ERROR);
    std::u16string longName(129, u'a');
    EXPECT_EQ(reg->LoadAndRegisterModule(longName.c_str(), nullptr, 0), XR_MODULE_ERROR);
    EXPECT_EQ(reg->GetClassCount(), 1);
    for (const char* f : {"/Up_T.so", "/Inner_T.so", "\\Inner_T.so", "/Sp ace_T.so",
                          "/Mod\xC3\xA9_T.so", "/Dot.ted_T.so", "/Tab\t_T.so"})
        EXPECT_FALSE(IsMapped(f)) << f;

    // The control: the same library under a plain name loads from the set directory.
    XSHORT m = reg->LoadAndRegisterModule(u"Plain", nullptr, 0);
    EXPECT_EQ(m, 1);
    // The full path shows that the library came from the directory just set and not from the
    // default one.
    EXPECT_TRUE(IsMapped((dir / "Plain_T.so").string()));
    EXPECT_EQ(reg->UnregisterModule(m), 0);
    // Unmapped before the directory tree is deleted.
    EXPECT_FALSE(IsMapped((dir / "Plain_T.so").string()));
    fs::remove_all(tmp);
}

TEST_F(Plugins, ConcurrentLoadsRegisterOnce)
{
    // Each thread writes only its own element, and the results are read after all threads have
    // been joined, so the array needs no lock.
    XSHORT results[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            results[t] = reg->LoadAndRegisterModule(t % 2 ? u"RegGoodMod" : u"RegMinorMod",
                                                    nullptr, 0);
            // Another thread may still be adding classes and shifting the table, so the lookup is
            // made under the lock.
            reg->Lock();
            EXPECT_GE(reg->FindClassByName(u"PlugA"), 0);
            reg->Unlock();
        });
    for (auto& th : threads)
        th.join();
    // SYSTEM and the two plug-ins make 3, although four loads were requested. Which plug-in gets
    // index 1 depends on timing, so the results are compared only with each other: equal for the
    // same name, different otherwise.
    EXPECT_EQ(reg->GetModuleCount(), 3);
    EXPECT_EQ(results[1], results[3]);
    EXPECT_EQ(results[0], results[2]);
    EXPECT_NE(results[0], results[1]);
    // Sys and the four classes that the two plug-ins bring together.
    EXPECT_EQ(reg->GetClassCount(), 5);
}
