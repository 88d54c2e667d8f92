// The sample back end: its seven items with their waveforms at known instants of a manual
// clock, the counter and its limit, writes, and the items served through the toolkit.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "ComTestUtil.h"
#include "platform/OSSettings.h"
#include "sample/SampleDriver.h"
#include "toolkit/Toolkit.h"

namespace {

using namespace com_test;

// 2026-01-01 00:00:00 UTC as FILETIME, a whole number of days since 1601.
constexpr uint64_t kMidnight = 134116992000000000ull;

FILETIME At(double seconds) { return U64ToFileTime(kMidnight + static_cast<uint64_t>(seconds * 1e7 + 0.5)); }

class SampleTest : public ComTest {
protected:
    SampleDriver driver{[this] { return &space; }, [this](DWORD s) { state = s; }, [this] { return At(now); }};
    AddressSpace space;
    DWORD state = 0;
    double now = 0;

    // Reads one item by its address bytes, with the VARIANT type it carries on entry.
    Var ReadOne(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, VARTYPE vt, WORD* pQ, LONG* pn)
    {
        IOITEM it{};
        VariantInit(&it.value);
        it.value.vt = vt;
        it.address = SampleDriver::MakeAddress(b0, b1, b2, b3);
        *pn = driver.Read(1, &it);
        *pQ = it.wQuality;
        EXPECT_EQ(FileTimeToU64(At(now)), FileTimeToU64(it.ftTimeStamp));
        Var r;
        r.v = it.value;
        return r;
    }
};

TEST_F(SampleTest, GeneratorsFollowTheTimeOfDay)
{
    struct Case {
        const char* name;
        uint8_t b[4];
        double t;
        double want;
    };
    const double s = 10 * std::sin(6.283 * 0.25);
    const Case cases[] = {
        {"square, first half", {2, 1, 5, 0}, 2.5, 0.0},  // the half point is still 0
        {"square, second half", {2, 1, 5, 0}, 3.0, 1.0},
        {"square, next period", {2, 1, 5, 0}, 5.0, 0.0},
        {"triangle start", {3, 100, 20, 0}, 0.0, -100.0},
        {"triangle quarter", {3, 100, 20, 0}, 5.0, 0.0},
        {"triangle middle", {3, 100, 20, 0}, 10.0, 100.0},
        {"triangle three quarters", {3, 100, 20, 0}, 15.0, 0.0},
        {"sine quarter", {1, 10, 20, 0}, 5.0, s},
        {"sine with a half-period phase", {1, 10, 20, 128}, 0.0, 10 * std::sin(6.283 * 0.5)},
        {"sawtooth", {4, 8, 4, 0}, 86400.0 + 3.0, 6.0},  // the day wraps: t is 3.0 of the next day
        {"sawtooth late in the day", {4, 8, 4, 0}, 86399.0, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        now = c.t;
        WORD q;
        LONG n;
        Var v = ReadOne(c.b[0], c.b[1], c.b[2], c.b[3], VT_EMPTY, &q, &n);
        EXPECT_EQ(VT_R8, v.v.vt);
        EXPECT_NEAR(c.want, v.v.dblVal, 1e-9);
        EXPECT_EQ(192, q);
        EXPECT_EQ(1, n);
    }
}

TEST_F(SampleTest, ValuesTakeTheTypeTheyCarryAndBadKindsReadBad)
{
    now = 10.0;  // triangle at its top: 100
    struct Case {
        VARTYPE vt;
        const char* want;
        WORD q;
    };
    const Case cases[] = {
        {VT_R4, "R4 100", 192}, {VT_I4, "I4 100", 192}, {VT_I2, "I2 100", 192},
        {VT_BOOL, "BOOL -1", 192}, {VT_BSTR, "EMPTY", 0}, {VT_CY, "EMPTY", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vt);
        WORD q;
        LONG n;
        Var v;
        if (c.vt == VT_BSTR) {
            // A BSTR on entry is emptied (and freed).
            IOITEM it{};
            it.value.vt = VT_BSTR;
            it.value.bstrVal = SysAllocString(u"x");
            it.address = SampleDriver::MakeAddress(3, 100, 20, 0);
            n = driver.Read(1, &it);
            q = it.wQuality;
            v.v = it.value;
        } else {
            v = ReadOne(3, 100, 20, 0, c.vt, &q, &n);
        }
        EXPECT_EQ(c.want, Describe(v.v));
        EXPECT_EQ(c.q, q);
        EXPECT_EQ(c.q == 192 ? 1 : 0, n);
    }
    for (uint8_t kind : {5, 6, 255}) {
        WORD q;
        LONG n;
        Var v = ReadOne(kind, 1, 1, 0, VT_EMPTY, &q, &n);
        EXPECT_EQ("R8 0", Describe(v.v));
        EXPECT_EQ(0, q);
    }
    // A generator with period 0 reads bad instead of dividing by zero.
    WORD q;
    LONG n;
    Var v = ReadOne(1, 10, 0, 0, VT_EMPTY, &q, &n);
    EXPECT_EQ(0, q);
}

TEST_F(SampleTest, CounterCountsEveryReadAndTurnsUncertainPastItsLimit)
{
    IOITEM it[2] = {};
    for (IOITEM& r : it) r.address = SampleDriver::MakeAddress(0, 129, 200, 1);
    // Two occurrences in one call count twice.
    ASSERT_EQ(2, driver.Read(2, it));
    EXPECT_EQ(1.0, it[0].value.dblVal);
    EXPECT_EQ(2.0, it[1].value.dblVal);
    for (int i = 3; i <= 200; ++i) {
        IOITEM r{};
        r.address = it[0].address;
        ASSERT_EQ(1, driver.Read(1, &r));
        ASSERT_EQ(192, r.wQuality);
        if (i == 200) {
            EXPECT_EQ(200.0, r.value.dblVal);
        }
    }
    IOITEM r{};
    r.address = it[0].address;
    EXPECT_EQ(0, driver.Read(1, &r));  // the last item is not good: one less
    EXPECT_EQ(201.0, r.value.dblVal);
    EXPECT_EQ(64, r.wQuality);

    // Writing sets the counter; the next read adds the step.
    IOITEM w{};
    w.address = it[0].address;
    w.value.vt = VT_I4;
    w.value.lVal = 0;
    EXPECT_EQ(1, driver.Write(1, &w));
    EXPECT_EQ(192, w.wQuality);
    IOITEM r2{};
    r2.address = it[0].address;
    driver.Read(1, &r2);
    EXPECT_EQ(1.0, r2.value.dblVal);
}

TEST_F(SampleTest, WritesStoreNumbersInSlotsAndRefuseGenerators)
{
    struct Case {
        Var value;
        uint8_t kind;
        WORD q;
        double slot;
    };
    const Case cases[] = {
        {I2(-3), 0, 192, -3.0}, {I4(70000), 0, 192, 70000.0}, {R4(0.5f), 0, 192, 0.5},
        {R8(2.25), 0, 192, 2.25}, {Bool(true), 0, 192, 1.0}, {Str(u"9"), 0, 0, 1.0}, {R8(7), 1, 0, 1.0},
    };
    for (const Case& c : cases) {
        IOITEM w{};
        w.address = SampleDriver::MakeAddress(c.kind, 3, 0, 0);
        VariantCopy(&w.value, &c.value.v);
        EXPECT_EQ(1, driver.Write(1, &w));
        EXPECT_EQ(c.q, w.wQuality);
        EXPECT_EQ(c.slot, driver.Slot(3));
        VariantClear(&w.value);
    }
}

// The sample application on the toolkit: settings from its own key, the seven items,
// values read through a group at a known instant.
class SampleServerTest : public ComTest {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orv_sample_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        setenv("ORV_SETTINGS_DIR", dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ORV_SETTINGS_DIR");
        std::filesystem::remove_all(dir);
        ComTest::TearDown();
    }
    std::string dir;
};

TEST_F(SampleServerTest, ServesTheSevenItemsThroughAGroup)
{
    double now = 10.0;
    Toolkit* pTk = nullptr;
    ToolkitApp app;
    app.sKey = kSampleSettingsKey;
    app.dwDefaultConfigFlags = 0;
    app.createDriver = [&]() -> IODriver* {
        return new SampleDriver([&] { return pTk->Space(); }, [&](DWORD s) { pTk->SetServerState(s); },
                                [&] { return At(now); });
    };
    Toolkit tk(app);
    pTk = &tk;
    tk.tickSource = [] { return 1000u; };
    ASSERT_EQ(S_OK, tk.InitOpcServer());
    EXPECT_EQ(7u, tk.Space()->Count());
    EXPECT_EQ(DWORD{OPC_STATUS_RUNNING}, tk.ServerState());
    DWORD dwFlags = 1;
    ASSERT_EQ(0, OSRegQueryDWord(OS_HKLM, kSampleSettingsKey, u"ConfigFlags", &dwFlags));
    EXPECT_EQ(0u, dwFlags);  // written as the sample's default

    {
        ComPtr<COPCServer> server = ComCreate<COPCServer>(&tk);
        OPCHANDLE hGroup;
        DWORD dwRate;
        ComPtr<IOPCItemMgt> mgt;
        ASSERT_EQ(S_OK, server->AddGroup(u"", FALSE, 1000, 1, nullptr, nullptr, 1033, &hGroup, &dwRate,
                                         IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(mgt.Out())));
        const char16_t* ids[] = {u"oscilator.boolean", u"oscilator.integer", u"oscilator.real", u"value.boolean",
                                 u"value.integer", u"value.real", u"value.autoincrement"};
        OPCITEMDEF defs[7] = {};
        for (int i = 0; i < 7; ++i) {
            defs[i].szItemID = const_cast<LPWSTR>(ids[i]);
            defs[i].bActive = TRUE;
        }
        OPCITEMRESULT* pRes = nullptr;
        HRESULT* pErr = nullptr;
        ASSERT_EQ(S_OK, mgt->AddItems(7, defs, &pRes, &pErr));
        OPCHANDLE h[7];
        for (int i = 0; i < 7; ++i) {
            h[i] = pRes[i].hServer;
            CoTaskMemFree(pRes[i].pBlob);
        }
        CoTaskMemFree(pRes);
        CoTaskMemFree(pErr);
        // Write the value items, then read all from the device at t = 10 s.
        ComPtr<IOPCSyncIO> io;
        ASSERT_EQ(S_OK, mgt->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void**>(io.Out())));
        VARIANT vals[3] = {Bool(true).v, I4(42).v, R8(-1.25).v};
        ASSERT_EQ(S_OK, io->Write(3, &h[3], vals, &pErr));
        CoTaskMemFree(pErr);
        OPCITEMSTATE* pStates = nullptr;
        ASSERT_EQ(S_OK, io->Read(OPC_DS_DEVICE, 7, h, &pStates, &pErr));
        std::vector<std::string> got;
        for (int i = 0; i < 7; ++i) {
            got.push_back(Describe(pStates[i].vDataValue));
            VariantClear(&pStates[i].vDataValue);
        }
        CoTaskMemFree(pStates);
        CoTaskMemFree(pErr);
        const std::string sine = Describe(R8(10 * std::sin(6.283 * 0.5)).v);
        EXPECT_EQ((std::vector<std::string>{"BOOL 0", "I4 100", sine, "BOOL -1", "I4 42", "R8 -1.25", "I4 1"}), got);
        mgt.Reset();
        io.Reset();
        EXPECT_EQ(S_OK, server->RemoveGroup(hGroup, TRUE));
    }
    tk.ExitOpcServer(0);
    EXPECT_EQ(0, tk.StartState());
    // A stop with final state 0 lets the toolkit start again with a new back end.
    ASSERT_EQ(S_OK, tk.InitOpcServer());
    EXPECT_EQ(7u, tk.Space()->Count());
    tk.ExitOpcServer(2);
    EXPECT_EQ(E_FAIL, tk.InitOpcServer());
}

}  // namespace
