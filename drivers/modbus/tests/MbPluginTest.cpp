// The plug-in ModbusIo_T as the runtime sees it: version policy, the four classes in their
// order, their defaults, and the stop at the first failed registration.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "executive/XIODriver.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

// The class identifiers differ only in the low bits of the first field: 0x727 gives 0x34E2C727,
// the rest is the same.
_XCLSID Clsid(XDWORD xxx)
{
    return _XCLSID{0x34E2C000u | xxx, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

class Plugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves the symbols at load, so an unresolved function shows up here through
        // dlerror() and not in the middle of a test.
        m_h = dlopen(MODBUSIO_DIR "/ModbusIo_T.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_h, nullptr) << dlerror();
        m_pfnVersion = reinterpret_cast<XSHORT (*)(_XV*, const _XV*)>(dlsym(m_h, "GetModuleVersion"));
        m_pfnRegister = reinterpret_cast<XSHORT (*)(GRegistry*)>(dlsym(m_h, "RegisterModule"));
        ASSERT_NE(m_pfnVersion, nullptr);
        ASSERT_NE(m_pfnRegister, nullptr);
        m_pReg = std::make_unique<GRegistry>();
        m_pReg->RegisterModule(u"ModbusIo");
    }
    void TearDown() override
    {
        // The registry goes first, while the plug-in's code is still mapped: its class entries
        // lead to functions in that library.
        m_pReg.reset();
        // TearDown also runs after a failed assertion in SetUp, so the handle can still be null
        // here.
        if (m_h != nullptr)
            dlclose(m_h);
    }
    void* m_h = nullptr;
    // Both pointers lead into the loaded library and are valid only until dlclose.
    XSHORT (*m_pfnVersion)(_XV*, const _XV*) = nullptr;
    XSHORT (*m_pfnRegister)(GRegistry*) = nullptr;
    std::unique_ptr<GRegistry> m_pReg;
};

TEST_F(Plugin, VersionPolicy)
{
    _XV out{};
    EXPECT_EQ(m_pfnVersion(&out, &g_xvRuntime), XR_OK);
    const _XV expect = {2, 10, 3, 4382, 2014, 7, 12, 3};
    EXPECT_EQ(std::memcmp(&out, &expect, sizeof(out)), 0);
    _XV other = g_xvRuntime;
    other.nMinor = 11;
    EXPECT_EQ(m_pfnVersion(&out, &other), XR_FALSE);
    // Starts again from the runtime's version, so that nTarget is the only field that differs and
    // the minor number cannot decide the result.
    other = g_xvRuntime;
    other.nTarget = 4;
    EXPECT_EQ(m_pfnVersion(&out, &other), XR_INVALID_VERSION);
}

// Reads the leading fields of a saved driver configuration.
struct Head {
    std::u16string port;
    XLONG items, baud;
    XSHORT serial, interChar;
    XLONG timeout;
    XWORD flags;
    XLONG dead;
    XDWORD local;
    XWORD tcpPort;
};

// Saves the object into a memory stream and reads the leading fields back from the same stream.
// The reads must keep the order and widths of XSave: one wrong width shifts every field after it.
Head SavedHead(GObject* p)
{
    GMemStream s(nullptr, 4096);
    EXPECT_GT(p->XSave(&s), 0);
    Head h{};
    XWORD rt = 0;
    // Read only to move past it; the value is not returned.
    s.ReadXW(&rt);
    XCHAR* port = nullptr;
    s.ReadShortString(&port);
    // A std::u16string must not be built from a null pointer, so a null port becomes an empty one.
    // The copy is made before the string is freed.
    h.port = port != nullptr ? port : u"";
    deletestr(port);
    s.ReadXL(&h.items);
    s.ReadXL(&h.baud);
    s.ReadXS(&h.serial);
    s.ReadXS(&h.interChar);
    s.ReadXL(&h.timeout);
    s.ReadXW(&h.flags);
    s.ReadXL(&h.dead);
    s.ReadXDW(&h.local);
    s.ReadXW(&h.tcpPort);
    return h;
}

TEST_F(Plugin, RegistersFourDriverClasses)
{
    ASSERT_EQ(m_pfnRegister(m_pReg.get()), XR_OK);
    // The default flags combine: the 12 of MtsDrv is the 4 of MbsDrv together with the 8 of
    // MtmDrv.
    struct {
        const char16_t* name;
        XDWORD id;
        const char16_t* port;
        XWORD flags;
    } rows[] = {{u"MbmDrv", 0x727, u"COM1:", 0}, {u"MbsDrv", 0x728, u"COM1:", 4},
                {u"MtmDrv", 0x72D, u"", 8},      {u"MtsDrv", 0x72E, u"", 12}};
    for (const auto& row : rows) {
        const _XCLSID id = Clsid(row.id);
        const XSHORT i = m_pReg->FindClassByClsid(&id);
        // A negative result means not found, so the test stops before using it as an index.
        ASSERT_GE(i, 0);
        EXPECT_EQ(std::u16string(m_pReg->GetClassNameW(i)), row.name);
        std::unique_ptr<GObject> p(m_pReg->NewInstance(i));
        ASSERT_NE(p, nullptr);
        auto* d = static_cast<XIODriver*>(p.get());
        EXPECT_EQ(d->GetClassFlags(), 0x0A00);
        EXPECT_EQ(d->GetHelpRes(), -1);
        EXPECT_EQ(std::u16string(d->GetLibraryName()), u"DRIVER");
        EXPECT_EQ(d->FindClass(m_pReg.get()), i);
        const Head h = SavedHead(d);
        EXPECT_EQ(h.port, row.port);
        EXPECT_EQ(h.flags, row.flags);
        EXPECT_EQ(h.baud, 19200);
        EXPECT_EQ(h.serial, 0x100);
        EXPECT_EQ(h.interChar, 2);
        EXPECT_EQ(h.timeout, 1000);
        EXPECT_EQ(h.dead, 30000);
        EXPECT_EQ(h.tcpPort, 502);
        EXPECT_EQ(h.items, 0);
    }
    // The registry started without classes, so a count of 4 shows that nothing besides the rows
    // was registered.
    EXPECT_EQ(m_pReg->GetClassCount(), 4);
}

// A class that holds the serial slave's identifier already.
class Squatter : public GObject {
public:
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"OTHER"; }
    XLONG XSave(GMemStream*) override { return 0; }
    XLONG XLoad(GMemStream*) override { return 0; }
    static GObject* New() { return new Squatter; }
};

TEST_F(Plugin, StopsAtTheFirstFailedRegistration)
{
    // Takes 0x728, the second identifier in the plug-in's order, so its registration fails after
    // 0x727 and before 0x72D.
    const _XCR squat = {u"Squat", Clsid(0x728), -1, 0, &Squatter::New};
    ASSERT_GE(m_pReg->RegisterClassW(&squat), 0);
    EXPECT_EQ(m_pfnRegister(m_pReg.get()), XR_CLASS_REGISTERED);
    const _XCLSID mbm = Clsid(0x727), mtm = Clsid(0x72D), mts = Clsid(0x72E);
    // What was registered before the failure stays; the two later classes are never reached, and
    // looking them up gives -200.
    EXPECT_GE(m_pReg->FindClassByClsid(&mbm), 0);
    EXPECT_EQ(m_pReg->FindClassByClsid(&mtm), -200);
    EXPECT_EQ(m_pReg->FindClassByClsid(&mts), -200);
}

}  // namespace
