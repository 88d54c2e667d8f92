// The plug-in interface of BasicLib_T: loading through the registry, the version policy,
// the registered classes and the stop rule of the group registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BasicHarness.h"
#include "PluginRig.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

using namespace basictest;

namespace {

// Classes of the library in this build: its groups in registration order, each with its
// classes in registration order.
struct Group {
    std::u16string lib;
    std::vector<std::u16string> classes;
};
const std::vector<Group> kGroups = {
    {u"EXEC",
     {u"EXEC", u"MODULE", u"IODRV", u"TIODRV", u"ARC", u"QTASK", u"TASK", u"IOTASK", u"LPBRK",
      u"SRTF", u"SLEEP", u"DATETIME", u"OSCALL"}},
    {u"MATH",
     {u"CNB", u"CNI", u"CNE", u"CNR", u"RTOI", u"GAIN", u"ADD", u"ADDOCT", u"SUB", u"MUL", u"DIV",
      u"ABS_", u"REC", u"SQR", u"SQRT_", u"EAS", u"EMD", u"LIN", u"POL", u"FNX", u"FNXY", u"IDIV",
      u"IMOD", u"REL", u"IADD", u"ISUB", u"IMUL", u"DIF_"}},
    {u"GEN", {u"SG", u"BIS", u"BINS", u"ANLS", u"MP", u"SGI", u"PRBS", u"DATE_", u"TIME"}},
    {u"ANALOG",
     {u"INTE", u"DER", u"DEL", u"DELM", u"AVG", u"RLIM", u"SPIKE", u"CMP", u"SWR", u"SEL",
      u"SHLD", u"LPF", u"BPF", u"VDEL", u"EVAR", u"SELQUAD", u"SELOCT", u"SELHEXD", u"SINT",
      u"CNDR", u"NSCL", u"SSW", u"RDFT", u"MINMAX", u"DEMOD"}},
    {u"MATRIX", {u"VTOR", u"RTOV", u"SWVMR"}},
    {u"REG",
     {u"MCU", u"SWU", u"SAT", u"SELU", u"PIDU", u"SCU", u"SCUV", u"POUT", u"TSE", u"RLY", u"ARLY",
      u"FLCU", u"PRGM", u"PWM", u"LC", u"LLC"}},
    {u"LOGIC",
     {u"NOT_", u"OR_", u"OROCT", u"AND_", u"ANDOCT", u"RS", u"SR", u"ITOI", u"COUNT", u"ATMT",
      u"ISSW", u"EDGE_", u"BITOP", u"BMOCT", u"BDOCT", u"BMHEXD", u"BDHEXD", u"TIMER_"}},
    {u"ARC", {u"ALB", u"ALBI", u"ALN", u"ALNI", u"TRND", u"TRNDV", u"ACD", u"AFLUSH"}},
    {u"PARAM", {u"PARB", u"PARI", u"PARR", u"SETPB", u"SETPI", u"SETPR", u"GETPB", u"GETPI", u"GETPR", u"PARA",
                u"SETPA", u"GETPA", u"SILO"}},
    {u"MODEL", {u"MDL", u"MDLI", u"MVD", u"SOPDT", u"FOPDT"}},
    {u"SPEC", {u"ORVLANG"}},
};

std::vector<std::u16string> AllClasses()
{
    std::vector<std::u16string> all;
    for (const Group& g : kGroups)
        all.insert(all.end(), g.classes.begin(), g.classes.end());
    return all;
}

size_t GroupOf(const std::u16string& name)
{
    for (size_t g = 0; g < kGroups.size(); ++g)
        if (std::count(kGroups[g].classes.begin(), kGroups[g].classes.end(), name) != 0)
            return g;
    return kGroups.size();
}

}  // namespace

TEST(BasicLibPlugin, LoadsIntoTheRuntimeRegistry)
{
    XSHORT m = LoadBasicLib();
    ASSERT_GE(m, 0);
    EXPECT_EQ(std::u16string(g_Registry.GetModuleName(m)), u"BasicLib");
    _XV v{};
    g_Registry.GetModuleVersion(m, &v);
    const _XV expected = {2, 10, 3, 4382, 2014, 7, 12, 3};
    EXPECT_EQ(0, std::memcmp(&v, &expected, sizeof(v)));

    const std::vector<std::u16string> all = AllClasses();
    EXPECT_EQ(ClassesOfModule(g_Registry, m), Sorted(all));
    // A second load finds the module registered and loads nothing.
    EXPECT_EQ(g_Registry.LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0), m);
    EXPECT_EQ(ClassesOfModule(g_Registry, m).size(), all.size());
}

TEST(BasicLibPlugin, ClassesAnswerTheirGroupsLibraryName)
{
    ASSERT_GE(LoadBasicLib(), 0);
    for (const Group& group : kGroups) {
        const std::u16string& lib = group.lib;
        for (const std::u16string& name : group.classes) {
            std::unique_ptr<XBlock> b(NewBlock(name.c_str()));
            ASSERT_NE(b, nullptr) << N(name.c_str());
            EXPECT_EQ(std::u16string(b->GetLibraryName()), lib) << N(name.c_str());
            // The class finds itself in the registry by its own identifier.
            g_Registry.Lock();
            EXPECT_EQ(b->FindClass(&g_Registry), g_Registry.FindClassByName(name.c_str()));
            g_Registry.Unlock();
        }
    }
}

TEST(BasicLibPlugin, VersionPolicy)
{
    Library lib(BASICLIB_FILE);
    PFN_GETMODULEVERSION pfn = lib.Version();
    ASSERT_NE(pfn, nullptr);
    const _XV own = {2, 10, 3, 4382, 2014, 7, 12, 3};
    struct Case {
        _XV runtime;
        XSHORT expected;
    } cases[] = {
        {{2, 10, 3, 4382, 2014, 7, 12, 3}, 0},
        {{2, 10, 9, -1, 1999, 1, 1, 3}, 0},       // release, build and date are not compared
        {{2, 11, 3, 4382, 2014, 7, 12, 3}, -1},   // another minor version: a warning
        {{2, 9, 0, 0, 0, 0, 0, 3}, -1},
        {{3, 10, 3, 4382, 2014, 7, 12, 3}, -104}, // another major version
        {{2, 10, 3, 4382, 2014, 7, 12, 4}, -104}, // another target device
        {{1, 11, 3, 4382, 2014, 7, 12, 2}, -104},
    };
    for (const Case& c : cases) {
        _XV out{};
        std::memset(&out, 0x5A, sizeof(out));
        EXPECT_EQ(pfn(&out, &c.runtime), c.expected) << c.runtime.nMajor << "." << c.runtime.nMinor;
        EXPECT_EQ(0, std::memcmp(&out, &own, sizeof(out)));  // filled in every case
    }
}

TEST(BasicLibPlugin, MinorVersionWarningStillRegistersEveryClass)
{
    Library lib(BASICLIB_FILE);
    _XV out{};
    const _XV runtime = {2, 11, 0, 0, 0, 0, 0, 3};
    ASSERT_EQ(lib.Version()(&out, &runtime), XR_FALSE);
    auto reg = std::make_unique<GRegistry>();
    ASSERT_EQ(reg->RegisterModule(u"BasicLib"), 0);
    EXPECT_EQ(lib.Register()(reg.get()), XR_OK);
    EXPECT_EQ(reg->GetClassCount(), static_cast<XSHORT>(AllClasses().size()));
}

// A class identifier of one group already registered by another module: that group still
// registers its other classes, the groups after it are not called, RegisterModule gives
// -115 and the runtime then removes every class of the library again.
TEST(BasicLibPlugin, DuplicateIdentifierStopsRegistration)
{
    // The group of the taken identifier registers all its other classes, the groups before
    // it all theirs, the groups after it none.
    struct Case {
        XDWORD xxx;    // identifier taken by the other module
        size_t group;  // index of its group in kGroups
    } cases[] = {
        {0x3B4, 0},  // EXEC: MATH and the later groups never called
        {0x408, 1},  // GAIN, in the middle of MATH
        {0x475, 1},  // DIF_, registered last in MATH
        {0x4FE, 2},  // SG, first in GEN
        {0x44E, 3},  // RDFT, in the middle of ANALOG
        {0x46D, 5},  // SAT, in the middle of REG
        {0x4CC, 7},  // ALB, first in ARC: the group goes on with the others
        {0x4CE, 7},  // ALN, in the middle of ARC
        {0x4D0, 7},  // TRND
        {0x4D2, 7},  // AFLUSH, registered last in ARC
        {0x63A, 8},  // PARB, first in PARAM
        {0x63D, 8},  // SETPB: the twelve others of PARAM still registered
        {0x647, 8},  // SILO, registered last in PARAM
        {0x540, 10}, // ORVLANG, the last group's only class
    };
    Library lib(BASICLIB_FILE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xxx);
        const _XCR foreign = {u"FOREIGN", Clsid(c.xxx), -1, 0, &Foreign::New};

        // Direct call: what RegisterModule leaves behind before the runtime cleans up.
        auto reg = std::make_unique<GRegistry>();
        ASSERT_EQ(reg->RegisterModule(u"Other"), 0);
        ASSERT_GE(reg->RegisterClassW(&foreign), 0);
        ASSERT_EQ(reg->RegisterModule(u"BasicLib"), 1);
        EXPECT_EQ(lib.Register()(reg.get()), XR_INIT_FAILED);
        std::vector<std::u16string> left = ClassesOfModule(*reg, 1);
        std::vector<size_t> count(kGroups.size() + 1, 0);
        for (const auto& n : left)
            ++count[GroupOf(n)];
        for (size_t g = 0; g < kGroups.size(); ++g) {
            const size_t n = kGroups[g].classes.size();
            EXPECT_EQ(count[g], g < c.group ? n : g == c.group ? n - 1 : 0) << N(kGroups[g].lib.c_str());
        }
        EXPECT_EQ(count[kGroups.size()], 0u);

        // Through the runtime's loader: the module is refused and nothing of it stays.
        auto reg2 = std::make_unique<GRegistry>();
        ASSERT_EQ(reg2->RegisterModule(u"Other"), 0);
        ASSERT_GE(reg2->RegisterClassW(&foreign), 0);
        EXPECT_EQ(reg2->LoadAndRegisterModule(u"BasicLib", u"BasicLib_T", 0), XR_MODULE_ERROR);
        EXPECT_EQ(reg2->GetModuleCount(), 1);
        EXPECT_EQ(reg2->GetClassCount(), 1);
        EXPECT_EQ(reg2->FindModuleByName(u"BasicLib"), XR_CLASS_NOT_REGISTERED);
    }
}

TEST(BasicLibPlugin, NullArgumentsAreRefused)
{
    Library lib(BASICLIB_FILE);
    _XV out{};
    EXPECT_EQ(lib.Version()(&out, nullptr), XR_INVALID_VERSION);
    EXPECT_EQ(lib.Register()(nullptr), XR_INIT_FAILED);
}
