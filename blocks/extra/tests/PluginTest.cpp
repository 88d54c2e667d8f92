// The plug-in interface of ExtraLib_T: loading through the registry, the version record,
// the class constants of every class and the stop rule of the group registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExtraHarness.h"
#include "PluginRig.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

using namespace extratest;

namespace {

// The classes of this build by group, in registration order, with identifier, help id and
// class flags.
struct ClassConst {
    std::u16string name;
    XDWORD xxx;
    XLONG help;
    XWORD flags;
};
struct Group {
    std::u16string lib;
    std::vector<ClassConst> classes;
};
const std::vector<Group> kGroups = {
    {u"INOUT",
     {{u"OUTRSTD", 0x3C8, 37378, 0x0400},
      {u"OUTRQUAD", 0x3CB, 37377, 0x0400},
      {u"OUTROCT", 0x3CE, 37376, 0x0400},
      {u"OUTRHEXD", 0x3D1, 37375, 0x0400},
      {u"VIN", 0x3D2, 37459, 0},
      {u"VOUT", 0x3D3, 37460, 0},
      {u"QFD", 0x3D4, 37397, 0},
      {u"QFC", 0x3D5, 37396, 0}}},
    {u"ANALOG",
     {{u"ASW", 0x447, 37198, 0},
      {u"AVS", 0x443, 37201, 0},
      {u"KDER", 0x449, 37265, 0},
      {u"S1OF2", 0x43E, 37416, 0},
      {u"SAI", 0x43D, 37417, 0},
      {u"ZV4IS", 0x44A, 37462, 0}}},
    {u"MATH", {{u"GRADS", 0x485, 37248, 0}}},
    {u"REG",
     {{u"PIDE", 0x470, 37385, 0},
      {u"PIDAT", 0x471, 37384, 0},
      {u"PIDUI", 0x47B, 37389, 0},
      {u"PIDGS", 0x47C, 37386, 0},
      {u"PIDMA", 0x47F, 37387, 0},
      {u"SC2FA", 0x484, 37419, 0},
      {u"PSMPC", 0x488, 37394, 0x80},
      {u"SMHCC", 0x489, 37438, 0},
      {u"SMHCCA", 0x48A, 37439, 0},
      {u"I3PM", 0x48B, 37249, 0}}},
    {u"LOGIC", {{u"EATMT", 0x4A9, 37230, 0x0180}}},
    {u"PARAM", {{u"SGSLP", 0x643, 37433, 0}}},
    {u"MODEL",
     {{u"CSSM", 0x66B, 37218, 0},
      {u"CDELSSM", 0x66C, 37210, 0},
      {u"DSSM", 0x66D, 37228, 0},
      {u"DDELSSM", 0x66E, 37222, 0}}},
    {u"SPEC", {{u"RDC", 0x541, 37399, 0}, {u"CVM", 0x542, 37219, 0}, {u"EPC", 0x544, 37233, 0}}},
};

size_t ClassCount()
{
    size_t n = 0;
    for (const Group& g : kGroups)
        n += g.classes.size();
    return n;
}

}  // namespace

TEST(ExtraLibPlugin, LoadsIntoTheRuntimeRegistry)
{
    const XSHORT m = LoadExtraLib();
    ASSERT_GE(m, 0);
    EXPECT_EQ(std::u16string(g_Registry.GetModuleName(m)), u"ExtraLib");
    _XV v{};
    g_Registry.GetModuleVersion(m, &v);
    const _XV expected = {2, 10, 3, 4382, 2014, 7, 12, 3};
    EXPECT_EQ(0, std::memcmp(&v, &expected, sizeof(v)));
    EXPECT_EQ(ClassesOfModule(g_Registry, m), Names(kGroups, kGroups.size()));
    EXPECT_EQ(ClassCount(), 34u);
}

TEST(ExtraLibPlugin, EveryClassAnswersItsConstants)
{
    ASSERT_GE(LoadExtraLib(), 0);
    for (const Group& group : kGroups) {
        for (const ClassConst& c : group.classes) {
            SCOPED_TRACE(N(c.name.c_str()));
            std::unique_ptr<XBlock> b(NewBlock(c.name.c_str()));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(std::u16string(b->GetLibraryName()), group.lib);
            EXPECT_EQ(b->GetHelpRes(), c.help);
            EXPECT_EQ(b->GetClassFlags(), c.flags);
            g_Registry.Lock();
            const XSHORT idx = b->FindClass(&g_Registry);
            const _XCLSID id = Clsid(c.xxx);
            EXPECT_EQ(idx, g_Registry.FindClassByClsid(&id));
            EXPECT_EQ(idx, g_Registry.FindClassByName(c.name.c_str()));
            g_Registry.Unlock();
        }
    }
    // A class of the library not registered in a registry is not found there.
    GRegistry empty;
    std::unique_ptr<XBlock> b(NewBlock(u"AVS"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FindClass(&empty), XR_CLASS_NOT_REGISTERED);
}

TEST(ExtraLibPlugin, VersionRecordAndPolicy)
{
    Library lib(EXTRALIB_FILE);
    ASSERT_NE(lib.Version(), nullptr);
    const _XV own = {2, 10, 3, 4382, 2014, 7, 12, 3};
    struct Case {
        _XV runtime;
        XSHORT expected;
    } cases[] = {
        {{2, 10, 3, 4382, 2014, 7, 12, 3}, 0},
        {{2, 10, 0, 1, 2000, 1, 1, 3}, 0},        // release, build and date are not compared
        {{2, 11, 3, 4382, 2014, 7, 12, 3}, -1},   // another minor version: a warning
        {{3, 10, 3, 4382, 2014, 7, 12, 3}, -104}, // another major version
        {{2, 10, 3, 4382, 2014, 7, 12, 1}, -104}, // another target device
    };
    for (const Case& c : cases) {
        _XV out;
        std::memset(&out, 0x5A, sizeof(out));
        EXPECT_EQ(lib.Version()(&out, &c.runtime), c.expected);
        EXPECT_EQ(0, std::memcmp(&out, &own, sizeof(out)));
    }
    _XV out{};
    EXPECT_EQ(lib.Version()(&out, nullptr), XR_INVALID_VERSION);
    EXPECT_EQ(lib.Register()(nullptr), XR_INIT_FAILED);
}

// Registering the library a second time into the same registry: every INOUT class is tried
// and refused as a duplicate, and no later group is called.
TEST(ExtraLibPlugin, SecondRegistrationStopsAfterTheFirstGroup)
{
    Library lib(EXTRALIB_FILE);
    auto reg = std::make_unique<GRegistry>();
    ASSERT_EQ(reg->RegisterModule(u"ExtraLib"), 0);
    ASSERT_EQ(lib.Register()(reg.get()), XR_OK);
    EXPECT_EQ(reg->GetClassCount(), static_cast<XSHORT>(ClassCount()));
    ASSERT_EQ(reg->RegisterModule(u"ExtraLib2"), 1);
    EXPECT_EQ(lib.Register()(reg.get()), XR_INIT_FAILED);
    EXPECT_TRUE(ClassesOfModule(*reg, 1).empty());
    EXPECT_EQ(reg->GetClassCount(), static_cast<XSHORT>(ClassCount()));
}

// A class identifier of one group already taken by another module: that group still
// registers its other classes, the groups before it all theirs, the groups after it none;
// the runtime's loader then refuses the module and removes every class of it.
TEST(ExtraLibPlugin, FailingGroupStopsRegistration)
{
    struct Case {
        XDWORD xxx;    // identifier taken by the other module
        size_t group;  // its group in kGroups
        size_t index;  // its place in the group
    } cases[] = {
        {0x3C8, 0, 0},  // OUTRSTD, first of INOUT
        {0x3D2, 0, 4},  // VIN, in the middle of INOUT
        {0x3D5, 0, 7},  // QFC, last of INOUT
        {0x443, 1, 1},  // AVS, in the middle of ANALOG
        {0x449, 1, 2},  // KDER
        {0x485, 2, 0},  // GRADS, the only MATH class
        {0x47B, 3, 2},  // PIDUI, in the middle of REG
        {0x488, 3, 6},  // PSMPC, after SC2FA in REG
        {0x4A9, 4, 0},  // EATMT, the only LOGIC class
        {0x643, 5, 0},  // SGSLP, the only PARAM class
        {0x66D, 6, 2},  // DSSM, in the middle of MODEL
        {0x542, 7, 1},  // CVM, after RDC in SPEC
    };
    Library lib(EXTRALIB_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xxx);
        const _XCR foreign = {u"FOREIGN", Clsid(c.xxx), -1, 0, &Foreign::New};
        auto reg = std::make_unique<GRegistry>();
        ASSERT_EQ(reg->RegisterModule(u"Other"), 0);
        ASSERT_GE(reg->RegisterClassW(&foreign), 0);
        ASSERT_EQ(reg->RegisterModule(u"ExtraLib"), 1);
        EXPECT_EQ(lib.Register()(reg.get()), XR_INIT_FAILED);
        EXPECT_EQ(ClassesOfModule(*reg, 1), Names(kGroups, c.group + 1, c.index));

        auto reg2 = std::make_unique<GRegistry>();
        ASSERT_EQ(reg2->RegisterModule(u"Other"), 0);
        ASSERT_GE(reg2->RegisterClassW(&foreign), 0);
        EXPECT_EQ(reg2->LoadAndRegisterModule(u"ExtraLib", u"ExtraLib_T", 0), XR_MODULE_ERROR);
        EXPECT_EQ(reg2->GetModuleCount(), 1);
        EXPECT_EQ(reg2->GetClassCount(), 1);
    }
}
