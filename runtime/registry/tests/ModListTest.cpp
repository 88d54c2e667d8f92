// Module list of the protocol: filling, loading all modules and the wire form.
#include <gtest/gtest.h>

#include <vector>

#include "platform/XResult.h"
#include "protocol/DModList.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "RegistryTestUtil.h"

using namespace regtest;

namespace {

using Bytes = std::vector<XBYTE>;

// Takes everything out of the stream as one byte vector, so a test can compare a whole wire image
// with literal bytes. Feed goes the other way, and together they check DSave and DLoad against the
// same bytes.
Bytes Drain(GMemStream& s)
{
    Bytes b(size_t(s.GetUsedStreamSpace()));
    if (!b.empty())
        s.Read(b.data(), XLONG(b.size()));
    return b;
}

void Feed(GMemStream& s, const Bytes& b)
{
    if (!b.empty()) {
        // A fatal assertion leaves only this helper, not the test that called it.
        ASSERT_EQ(s.Write(b.data(), XLONG(b.size())), XLONG(b.size()));
    }
}

// A list "AB", "C" with the results 1 and -108, built-in count 2.
void FillSample(DModList& list)
{
    ASSERT_TRUE(list.AllocateMemory(2));
    ASSERT_EQ(list.AddModule(u"AB"), 0);
    ASSERT_EQ(list.AddModule(u"C"), 0);
}

}  // namespace

TEST(ModList, FillAndFromRegistry)
{
    DModList list;
    EXPECT_EQ(list.GetModCount(), 0);
    EXPECT_EQ(list.GetBuiltInCount(), -1);
    // Nothing has been allocated yet, so there is no entry to take the name; after FillSample the
    // two entries are taken and a third name fails the same way.
    EXPECT_EQ(list.AddModule(u"X"), XR_INVALID_PARAM);
    FillSample(list);
    EXPECT_EQ(list.AddModule(u"D"), XR_INVALID_PARAM);
    EXPECT_EQ(std::u16string(list.GetModuleName(1)), u"C");
    EXPECT_EQ(list.GetModuleName(2), nullptr);
    EXPECT_EQ(list.GetModuleResult(-1), XR_REGISTRY_INDEX);
    // A refused allocation also empties the list: the two names from FillSample are gone.
    EXPECT_FALSE(list.AllocateMemory(-1));
    EXPECT_EQ(list.GetModCount(), 0);

    auto reg = MakeRegistry();
    reg->RegisterModule(u"SYSTEM");
    reg->RegisterModule(u"PSEUDO");
    reg->SetBuiltInModuleCount();
    reg->RegisterModule(u"Extra");
    // The list takes over all three registered modules, with the built-in count kept separately as
    // 2.
    ASSERT_EQ(list.AddModulesFromRegistry(reg.get()), 0);
    ASSERT_EQ(list.GetModCount(), 3);
    EXPECT_EQ(list.GetBuiltInCount(), 2);
    EXPECT_EQ(std::u16string(list.GetModuleName(0)), u"SYSTEM");
    EXPECT_EQ(std::u16string(list.GetModuleName(2)), u"Extra");
}

TEST(ModList, WireFormByMask)
{
    auto reg = MakeRegistry();
    reg->RegisterModule(u"SYSTEM");
    reg->RegisterModule(u"PSEUDO");
    reg->SetBuiltInModuleCount();
    DModList list;
    ASSERT_EQ(list.AddModulesFromRegistry(reg.get()), 0);
    // Results: PSEUDO already registered (index 1); "Bad.Name" refused.
    DModList req;
    ASSERT_TRUE(req.AllocateMemory(2));
    req.AddModule(u"PSEUDO");
    req.AddModule(u"Bad.Name");
    // One entry succeeds and one fails, which gives XR_FALSE rather than the error of the failed
    // entry.
    EXPECT_EQ(req.LoadAndRegisterAllModules(reg.get()), XR_FALSE);

    // Numbers are 16-bit big-endian. The entry count comes first, then the built-in count, FF FF
    // for -1 because req was not filled from a registry. Mask 1 adds names, each with its length
    // in characters: "PSEUDO" has length 6 and takes 12 bytes. Mask 2 adds results: -108 is
    // 0xFF94. With mask 3 each result follows its own name.
    struct Row {
        XWORD mask;
        Bytes bytes;
    } rows[] = {
        {0, {0x00, 0x02, 0xFF, 0xFF}},
        {1, {0x00, 0x02, 0xFF, 0xFF, 0x00, 0x06, 0, 'P', 0, 'S', 0, 'E', 0, 'U', 0, 'D', 0, 'O',
             0x00, 0x08, 0, 'B', 0, 'a', 0, 'd', 0, '.', 0, 'N', 0, 'a', 0, 'm', 0, 'e'}},
        {2, {0x00, 0x02, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0x94}},
        {3, {0x00, 0x02, 0xFF, 0xFF, 0x00, 0x06, 0, 'P', 0, 'S', 0, 'E', 0, 'U', 0, 'D', 0, 'O',
             0x00, 0x01, 0x00, 0x08, 0, 'B', 0, 'a', 0, 'd', 0, '.', 0, 'N', 0, 'a', 0, 'm', 0,
             'e', 0xFF, 0x94}},
    };
    for (const Row& r : rows) {
        GMemStream s(nullptr, 256);
        // The announced size, the number of bytes written and the bytes themselves must agree.
        EXPECT_EQ(req.DGetStreamSize(&s, r.mask), XLONG(r.bytes.size())) << r.mask;
        EXPECT_EQ(req.DSave(&s, r.mask), XLONG(r.bytes.size())) << r.mask;
        EXPECT_EQ(Drain(s), r.bytes) << r.mask;

        // Read back into a fresh list.
        GMemStream in(nullptr, 256);
        Feed(in, r.bytes);
        DModList back;
        // The last argument lets DLoad allocate the entries itself from the count in the stream.
        EXPECT_EQ(back.DLoad(&in, r.mask, 1), XLONG(r.bytes.size())) << r.mask;
        ASSERT_EQ(back.GetModCount(), 2);
        EXPECT_EQ(back.GetBuiltInCount(), -1);
        if (r.mask & DMODLIST_NAMES) {
            EXPECT_EQ(std::u16string(back.GetModuleName(1)), u"Bad.Name");
        }
        if (r.mask & DMODLIST_RESULTS) {
            EXPECT_EQ(back.GetModuleResult(1), XR_MODULE_ERROR);
        }
    }
    // The registry's own list: built-in count 2.
    GMemStream s(nullptr, 256);
    EXPECT_EQ(list.DSave(&s, 0), 4);
    EXPECT_EQ(Drain(s), (Bytes{0x00, 0x02, 0x00, 0x02}));
}

TEST(ModList, HostileInputIsRefused)
{
    // Each row claims more than its input or its list can hold. A count of 0x7FFF asks for 32767
    // entries from four bytes in all, and a name length of 0x7FFF is followed by a single
    // character.
    struct Row {
        const char* what;
        Bytes bytes;
        XWORD mask;
        XBYTE allocate;
    } rows[] = {
        {"negative count", {0xFF, 0xFF, 0x00, 0x00}, 1, 1},
        {"huge count, 4 bytes of input", {0x7F, 0xFF, 0x00, 0x00}, 0, 1},
        {"truncated count", {0x00}, 1, 1},
        {"name longer than the input", {0x00, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x00, 0x41}, 1, 1},
        {"result missing", {0x00, 0x01, 0x00, 0x00, 0x00}, 2, 1},
        {"more entries than allocated", {0x00, 0x03, 0x00, 0x00}, 0, 0},
    };
    for (const Row& r : rows) {
        GMemStream in(nullptr, 64);
        Feed(in, r.bytes);
        DModList list;
        // Gives the row that forbids allocation room for two entries, so its count of 3 does not
        // fit.
        list.AllocateMemory(2);
        EXPECT_EQ(list.DLoad(&in, r.mask, r.allocate), 0) << r.what;
        EXPECT_LE(list.GetModCount(), 2) << r.what;
    }
}

TEST(ModList, LoadAllReportsPerEntry)
{
    SetPluginDirectory(ORV_TEST_PLUGIN_DIR);
    // When all entries succeed the overall result is XR_OK, and a mixture gives XR_FALSE. When
    // none succeeds an error code comes back: the row with a version error and a missing module
    // gives the version error. A name repeated in other letter case succeeds, because the module
    // is registered by then.
    struct Row {
        std::vector<const XCHAR*> names;
        XSHORT result;
        std::vector<XSHORT> entries;  // -1000: a module index (>= 0)
    } rows[] = {
        {{}, XR_OK, {}},
        {{u"RegGoodMod", u"NoSuchMod", u"RegMinorMod"}, XR_FALSE, {-1000, XR_MODULE_ERROR, -1000}},
        {{u"RegMajorMod", u"NoSuchMod"}, XR_INVALID_VERSION, {XR_INVALID_VERSION, XR_MODULE_ERROR}},
        {{u"RegGoodMod", u"REGGOODMOD"}, XR_OK, {-1000, -1000}},
        {{u"../RegGoodMod", u"RegFailMod"}, XR_MODULE_ERROR, {XR_MODULE_ERROR, XR_MODULE_ERROR}},
    };
    for (const Row& r : rows) {
        // A fresh registry for each row, since a module left from an earlier row would be found
        // registered instead of being loaded.
        auto reg = MakeRegistry();
        DModList list;
        ASSERT_TRUE(list.AllocateMemory(XSHORT(r.names.size())));
        for (const XCHAR* n : r.names)
            ASSERT_EQ(list.AddModule(n), 0);
        EXPECT_EQ(list.LoadAndRegisterAllModules(reg.get()), r.result);
        EXPECT_FALSE(reg->IsLocked());
        for (size_t i = 0; i < r.entries.size(); ++i) {
            XSHORT got = list.GetModuleResult(XSHORT(i));
            if (r.entries[i] == -1000) {
                EXPECT_GE(got, 0) << i;
            } else {
                EXPECT_EQ(got, r.entries[i]) << i;
            }
        }
        // The reply carries the results.
        GMemStream s(nullptr, 256);
        // Two counts take 4 bytes and each result 2, so three names give 10.
        EXPECT_EQ(list.DSave(&s, DMODLIST_RESULTS), XLONG(4 + 2 * r.names.size()));
    }
    // The plug-in directory is not part of the registry object, so it has to be put back for later
    // tests.
    SetPluginDirectory(nullptr);
}
