// The plug-in interface of MotionLib_T, opened through dlopen: the version record and its
// policy, the classes and their order in the runtime's registry, and the stop rule of the
// group registration (a second load, a class identifier taken by another module).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AxisRig.h"
#include "PluginRig.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

using namespace motiontest;
using libtest::Clsid;
using libtest::Foreign;
using libtest::Library;

namespace {

// MC_SINGLE in registration order (all 45 classes), with identifier numbers.
struct ClassConst {
    std::u16string name;
    XDWORD xxx;
    XWORD group4 = 0xA7C2;  // fourth group of the identifier
};
const std::vector<ClassConst> kSingle = {
    {u"OM_Axis", 0x572},
    {u"MC_Power", 0x573},
    {u"MC_Reset", 0x574},
    {u"MC_ReadStatus", 0x575},
    {u"MC_ReadAxisError", 0x576},
    {u"MC_ReadActualPosition", 0x577},
    {u"MC_ReadParameter", 0x578},
    {u"MC_ReadBoolParameter", 0x579},
    {u"MC_WriteParameter", 0x57A},
    {u"MC_WriteBoolParameter", 0x57B},
    {u"MC_MoveAbsolute", 0x581},
    {u"MC_MoveRelative", 0x582},
    {u"MC_MoveAdditive", 0x583},
    {u"MC_MoveSuperimposed", 0x584},
    {u"MC_MoveVelocity", 0x585},
    {u"MC_PositionProfile", 0x586},
    {u"MC_VelocityProfile", 0x587},
    {u"MC_AccelerationProfile", 0x588},
    {u"MC_Halt", 0x589, 0xABC2},
    {u"MC_Stop", 0x589},
    {u"MC_HaltSuperimposed", 0x58E},
    {u"MC_Home", 0x58A},
    {u"MCP_MoveAbsolute", 0x590},
    {u"MCP_MoveRelative", 0x591},
    {u"MCP_MoveAdditive", 0x592},
    {u"MCP_MoveSuperimposed", 0x593},
    {u"MCP_MoveVelocity", 0x594},
    {u"MCP_PositionProfile", 0x595},
    {u"MCP_VelocityProfile", 0x596},
    {u"MCP_AccelerationProfile", 0x597},
    {u"MCP_Halt", 0x58F},
    {u"MCP_Stop", 0x598},
    {u"MCP_HaltSuperimposed", 0x5A4},
    {u"MCP_Home", 0x599},
    {u"OM_AxisOut", 0x59A},
    {u"OM_AxisSpline", 0x59F},
    {u"OM_Track", 0x5A0},
    {u"MC_SetOverride", 0x59B},
    {u"MCP_SetOverride", 0x59C},
    {u"MC_TorqueControl", 0x59D},
    {u"MCP_TorqueControl", 0x59E},
    {u"MC_MoveContinuousAbsolute", 0x58C},
    {u"MC_MoveContinuousRelative", 0x58D},
    {u"MCP_MoveContinuousAbsolute", 0x5A2},
    {u"MCP_MoveContinuousRelative", 0x5A3},
};
const std::vector<ClassConst> kCoord = {
    {u"OM_AxesGroup", 0x5D0},
    {u"MCP_MoveLinearAbsolute", 0x5D6},
    {u"MCP_MoveLinearRelative", 0x5D7},
    {u"MCP_MoveCircularAbsolute", 0x5D8},
    {u"MCP_MoveCircularRelative", 0x5D9},
    {u"MCP_MoveDirectAbsolute", 0x5DA},
    {u"MCP_MoveDirectRelative", 0x5DB},
    {u"MCP_MovePath", 0x5DC},
    {u"MCP_GroupHalt", 0x5DE},
    {u"MCP_GroupStop", 0x5DD},
    {u"MCP_GroupInterrupt", 0x5DF},
    {u"MC_MoveLinearAbsolute", 0x5E7},
    {u"MC_MoveLinearRelative", 0x5E8},
    {u"MC_MoveCircularAbsolute", 0x5E9},
    {u"MC_MoveCircularRelative", 0x5EA},
    {u"MC_MoveDirectAbsolute", 0x5EB},
    {u"MC_MoveDirectRelative", 0x5EC},
    {u"MC_MovePath", 0x5ED},
    {u"MC_GroupHalt", 0x5EF},
    {u"MC_GroupStop", 0x5EE},
    {u"MC_GroupInterrupt", 0x61A},
    {u"MC_GroupContinue", 0x61B},
    {u"MCP_SetCartesianTransforms", 0x603},
    {u"MCP_GroupSetOverride", 0x604},
    {u"MCP_GroupSetPosition", 0x5E0},
    {u"MC_SetCartesianTransforms", 0x60C},
    {u"MC_GroupSetOverride", 0x60D},
    {u"MC_GroupEnable", 0x60E},
    {u"MC_GroupReset", 0x610},
    {u"MC_AddAxisToGroup", 0x611},
    {u"MC_GroupDisable", 0x612},
    {u"MC_UngroupAllAxes", 0x613},
    {u"MC_GroupReadStatus", 0x614},
    {u"MC_GroupReadError", 0x615},
    {u"MC_GroupReadActualPosition", 0x616},
    {u"MC_GroupReadActualVelocity", 0x617},
    {u"MC_GroupReadActualAcceleration", 0x618},
    {u"MC_ReadCartesianTransform", 0x619},
    {u"MC_GroupSetPosition", 0x61C},
    {u"OM_GroupTrack", 0x5F8},
    {u"OM_Gcode", 0x5F9},
    {u"MC_SetKinTransform_Arm", 0x5FA},
    {u"MC_SetKinTransform_2Dpara", 0x5FB},
    {u"MC_SetKinTransform_Caldor", 0x5FC},
    {u"MC_SetKinTransform_Cable", 0x5FD},
    {u"MC_SetKinTransform_Mesk2", 0x5FE},
};

// MC_MULTI, every class, in registration order (their identifiers ascend in it).
const std::vector<ClassConst> kMulti = {
    {u"MCP_CamTableSelect", 0x5B0}, {u"MCP_CamIn", 0x5B2},          {u"MC_CamIn", 0x5B3},
    {u"MC_CamOut", 0x5B4},          {u"MCP_GearIn", 0x5B5},         {u"MC_GearIn", 0x5B6},
    {u"MC_GearOut", 0x5B7},         {u"MCP_PhasingAbsolute", 0x5B8}, {u"MC_PhasingAbsolute", 0x5B9},
    {u"MCP_PhasingRelative", 0x5BA}, {u"MC_PhasingRelative", 0x5BB}, {u"MCP_GearInPos", 0x5BC},
    {u"MC_GearInPos", 0x5BD},       {u"MCP_CombineAxes", 0x5BE},    {u"MC_CombineAxes", 0x5BF},
};

// Every class of the library in registration order.
std::vector<ClassConst> AllClasses()
{
    std::vector<ClassConst> v = kSingle;
    v.insert(v.end(), kMulti.begin(), kMulti.end());
    v.insert(v.end(), kCoord.begin(), kCoord.end());
    return v;
}

// The names of classes, in the registry's order: by identifier.
std::vector<std::u16string> ByIdentifier(std::vector<ClassConst> v)
{
    std::stable_sort(v.begin(), v.end(), [](const ClassConst& a, const ClassConst& b) {
        return a.xxx != b.xxx ? a.xxx < b.xxx : a.group4 < b.group4;
    });
    std::vector<std::u16string> names;
    for (const ClassConst& c : v)
        names.push_back(c.name);
    return names;
}

// Names of the classes module m registered, in the registry's order.
std::vector<std::u16string> ClassesOf(GRegistry& reg, XSHORT m)
{
    std::vector<std::u16string> v;
    for (XSHORT i = reg.GetFirstClass(m); i >= 0; i = reg.GetNextClass(i))
        v.emplace_back(reg.GetClassNameW(i));
    return v;
}

}  // namespace

TEST(MotionLibPlugin, VersionRecordAndPolicy)
{
    Library lib(MOTIONLIB_FILE);
    ASSERT_NE(lib.Version(), nullptr);
    const _XV own = {2, 10, 5, 4834, 2014, 11, 24, 3};
    struct Case {
        _XV runtime;
        XSHORT expected;
    } cases[] = {
        {{2, 10, 3, 4382, 2014, 7, 12, 3}, 0},     // the runtime's record: release and date differ
        {{2, 11, 5, 4834, 2014, 11, 24, 3}, -1},   // another minor version: a warning
        {{3, 10, 5, 4834, 2014, 11, 24, 3}, -104}, // another major version
        {{2, 10, 5, 4834, 2014, 11, 24, 1}, -104}, // another target device
        {{3, 11, 5, 4834, 2014, 11, 24, 1}, -104}, // target and major both differ
    };
    for (const Case& c : cases) {
        _XV out;
        std::memset(&out, 0x5A, sizeof(out));
        EXPECT_EQ(lib.Version()(&out, &c.runtime), c.expected);
        EXPECT_EQ(0, std::memcmp(&out, &own, sizeof(out)));
    }
    EXPECT_EQ(lib.Register()(nullptr), XR_INIT_FAILED);
}

TEST(MotionLibPlugin, RegistersEveryClassOfItsGroup)
{
    const XSHORT m = LoadMotionLib();
    ASSERT_GE(m, 0);
    EXPECT_EQ(std::u16string(g_Registry.GetModuleName(m)), u"MotionLib");
    for (const ClassConst& c : AllClasses()) {
        g_Registry.Lock();
        const _XCLSID id = Clsid(c.xxx, c.group4);
        const XSHORT idx = g_Registry.FindClassByClsid(&id);
        g_Registry.Unlock();
        ASSERT_GE(idx, 0) << N(c.name.c_str());
        EXPECT_EQ(std::u16string(g_Registry.GetClassNameW(idx)), c.name);
    }
    // A fresh registry holds exactly these, ordered by identifier as the registry keeps them.
    Library lib(MOTIONLIB_FILE);
    auto reg = std::make_unique<GRegistry>();
    ASSERT_EQ(reg->RegisterModule(u"MotionLib"), 0);
    ASSERT_EQ(lib.Register()(reg.get()), XR_OK);
    EXPECT_EQ(ClassesOf(*reg, 0), ByIdentifier(AllClasses()));
}

// A second registration into the same registry: every class of the first group is refused
// as a duplicate, the module registers nothing, and RegisterModule answers -115.
TEST(MotionLibPlugin, SecondRegistrationFails)
{
    Library lib(MOTIONLIB_FILE);
    auto reg = std::make_unique<GRegistry>();
    ASSERT_EQ(reg->RegisterModule(u"MotionLib"), 0);
    ASSERT_EQ(lib.Register()(reg.get()), XR_OK);
    const XSHORT n = reg->GetClassCount();
    EXPECT_EQ(n, static_cast<XSHORT>(AllClasses().size()));
    ASSERT_EQ(reg->RegisterModule(u"MotionLib2"), 1);
    EXPECT_EQ(lib.Register()(reg.get()), XR_INIT_FAILED);
    EXPECT_TRUE(ClassesOf(*reg, 1).empty());
    EXPECT_EQ(reg->GetClassCount(), n);
}

// MC_MULTI registers its fifteen classes, in their order, under the group's name.
TEST(MotionLibPlugin, McMultiClassesInOrder)
{
    Library lib(MOTIONLIB_FILE);
    auto reg = std::make_unique<GRegistry>();
    ASSERT_EQ(reg->RegisterModule(u"MotionLib"), 0);
    ASSERT_EQ(lib.Register()(reg.get()), XR_OK);
    std::vector<std::u16string> multi, expected;
    for (const std::u16string& name : ClassesOf(*reg, 0))
        if (std::find_if(kMulti.begin(), kMulti.end(), [&](const ClassConst& c) { return c.name == name; }) !=
            kMulti.end())
            multi.push_back(name);
    for (const ClassConst& c : kMulti)
        expected.push_back(c.name);
    EXPECT_EQ(multi, expected);
}

// The whole library: 106 classes, every one registered; a second load gives -201 for each
// class and -115 for the module.
TEST(MotionLibPlugin, RegistersTheWholeLibrary)
{
    const std::vector<ClassConst> all = AllClasses();
    ASSERT_EQ(all.size(), 106u);
    Library lib(MOTIONLIB_FILE);
    auto reg = std::make_unique<GRegistry>();
    ASSERT_EQ(reg->RegisterModule(u"MotionLib"), 0);
    ASSERT_EQ(lib.Register()(reg.get()), XR_OK);
    EXPECT_EQ(reg->GetClassCount(), 106);
    for (const ClassConst& c : all) {
        const _XCR again = {u"AGAIN", Clsid(c.xxx, c.group4), -1, 0, &Foreign::New};
        EXPECT_EQ(reg->RegisterClassW(&again), -201) << N(c.name.c_str());
    }
    ASSERT_EQ(reg->RegisterModule(u"MotionLib2"), 1);
    EXPECT_EQ(lib.Register()(reg.get()), XR_INIT_FAILED);
}

// One identifier of MC_SINGLE already taken: the group still registers every other class,
// RegisterModule answers -115, and the runtime's loader refuses the module and removes it.
TEST(MotionLibPlugin, TakenIdentifierStopsRegistration)
{
    Library lib(MOTIONLIB_FILE);
    const std::vector<ClassConst>& single = kSingle;
    for (size_t k : {size_t(0), size_t(5), single.size() - 1}) {
        SCOPED_TRACE(N(single[k].name.c_str()));
        const _XCR foreign = {u"FOREIGN", Clsid(single[k].xxx, single[k].group4), -1, 0, &Foreign::New};
        auto reg = std::make_unique<GRegistry>();
        ASSERT_EQ(reg->RegisterModule(u"Other"), 0);
        ASSERT_GE(reg->RegisterClassW(&foreign), 0);
        ASSERT_EQ(reg->RegisterModule(u"MotionLib"), 1);
        EXPECT_EQ(lib.Register()(reg.get()), XR_INIT_FAILED);
        std::vector<ClassConst> rest;
        for (size_t i = 0; i < single.size(); ++i)
            if (i != k)
                rest.push_back(single[i]);
        EXPECT_EQ(ClassesOf(*reg, 1), ByIdentifier(rest));

        auto reg2 = std::make_unique<GRegistry>();
        ASSERT_EQ(reg2->RegisterModule(u"Other"), 0);
        ASSERT_GE(reg2->RegisterClassW(&foreign), 0);
        EXPECT_EQ(reg2->LoadAndRegisterModule(u"MotionLib", u"MotionLib_T", 0), XR_MODULE_ERROR);
        EXPECT_EQ(reg2->GetModuleCount(), 1);
        EXPECT_EQ(reg2->GetClassCount(), 1);
    }
}

// The registration order of MC_SINGLE, seen through a registry that has room for only k more
// classes: the group registers exactly its first k classes (the others are refused with -202).
TEST(MotionLibPlugin, McSingleHoldsIts45ClassesInOrder)
{
    ASSERT_EQ(kSingle.size(), 45u);
    Library lib(MOTIONLIB_FILE);
    for (size_t k = 1; k <= kSingle.size(); ++k) {
        SCOPED_TRACE(k);
        auto reg = std::make_unique<GRegistry>();
        ASSERT_EQ(reg->RegisterModule(u"Other"), 0);
        for (XDWORD i = 0; i < GRegistry::MAX_CLASSES - k; ++i) {
            const _XCR foreign = {u"FOREIGN", Clsid(i, 0x1111), -1, 0, &Foreign::New};
            ASSERT_GE(reg->RegisterClassW(&foreign), 0);
        }
        ASSERT_EQ(reg->RegisterModule(u"MotionLib"), 1);
        lib.Register()(reg.get());
        const std::vector<ClassConst> first(kSingle.begin(), kSingle.begin() + static_cast<long>(k));
        ASSERT_EQ(ClassesOf(*reg, 1), ByIdentifier(first));
    }
}

// Once the library is registered, a second record under the identifier of the tracking block
// (or of either of the halt and stop blocks, which differ only in their fourth group) is refused
// with -201.
TEST(MotionLibPlugin, SecondRecordOfAClassIsRefused)
{
    Library lib(MOTIONLIB_FILE);
    auto reg = std::make_unique<GRegistry>();
    ASSERT_EQ(reg->RegisterModule(u"MotionLib"), 0);
    ASSERT_EQ(lib.Register()(reg.get()), XR_OK);
    for (const auto& [xxx, group4] : {std::pair<XDWORD, XWORD>{0x5A0, 0xA7C2}, {0x589, 0xABC2}, {0x589, 0xA7C2}}) {
        const _XCR again = {u"AGAIN", Clsid(xxx, group4), -1, 0, &Foreign::New};
        EXPECT_EQ(reg->RegisterClassW(&again), XR_CLASS_REGISTERED) << std::hex << xxx << " " << group4;
    }
}
