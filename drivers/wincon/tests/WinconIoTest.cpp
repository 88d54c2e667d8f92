// The WinCon driver on the simulated backplane: Open's module detection and initialisation,
// slot module access, remote polling, the task watchdog and the configuration record.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "WinconTestKit.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

using namespace wctest;

namespace {

using Calls = std::vector<std::string>;

// Adds a helper that sets the driver's expectation and the backplane's answer together. It has to
// run before Open, which compares the two.
class WinconIoTest : public WinconFixture {
protected:
    // A module expected in a slot (1 to 7) and present there.
    void Module(XLONG nSlot, XBYTE nCode, std::initializer_list<XBYTE> params = {}, XWORD wConfig = 0)
    {
        // The driver counts slots from 0 and the backplane from 1, so slot 3 here is Slot(2) in
        // the driver and slot 3 in the recorded calls.
        WinconSlot& s = m_Drv.Slot(static_cast<XSHORT>(nSlot - 1));
        s.nCode = nCode;
        int i = 0;
        for (XBYTE b : params)
            s.abParam[i++] = b;
        s.wConfig = wConfig;
        // Only the code changes in a copy of the slot, so inputs a test has already set are kept.
        WinconSimHal::Slot hs = m_Hal.GetSlot(nSlot);
        hs.nCode = nCode;
        m_Hal.SetSlot(nSlot, hs);
    }
};

// ---- Open ---------------------------------------------------------------------------------

TEST_F(WinconIoTest, OpenInitialisesEachModuleKind)
{
    struct Case {
        XBYTE code;
        std::vector<XBYTE> params;
        XWORD config;
        Calls calls;  // after GetNameOfModule(3)
    };
    // The four 8080 parameters each set the mode of a pair of counters: {1, 2, 3, 0} gives
    // counters 0 and 1 mode 1, 2 and 3 mode 2, 4 and 5 mode 3, 6 and 7 mode 0. The three 8090
    // parameters go to the card in a single call, and then axes 1 to 3 are reset.
    const std::vector<Case> cases = {
        {17, {}, 0, {"Init_8017H(3)"}},
        {24, {}, 0, {"I8024_Initial(3)", "I8024_CurrentOut(3,0,0)", "I8024_CurrentOut(3,1,0)",
                     "I8024_CurrentOut(3,2,0)", "I8024_CurrentOut(3,3,0)"}},
        {50, {}, 0x00F0, {"UDIO_WriteConfig_16(3,0x00F0)", "UDIO_ReadConfig_16(3)"}},
        {80, {1, 2, 3, 0}, 0,
         {"i8080_InitDriver(3)", "i8080_SetChannelMode(3,0,1)", "i8080_SetChannelMode(3,1,1)",
          "i8080_SetChannelMode(3,2,2)", "i8080_SetChannelMode(3,3,2)", "i8080_SetChannelMode(3,4,3)",
          "i8080_SetChannelMode(3,5,3)", "i8080_SetChannelMode(3,6,0)", "i8080_SetChannelMode(3,7,0)",
          "i8080_ClrCnt(3,0)", "i8080_ClrCnt(3,1)", "i8080_ClrCnt(3,2)", "i8080_ClrCnt(3,3)", "i8080_ClrCnt(3,4)",
          "i8080_ClrCnt(3,5)", "i8080_ClrCnt(3,6)", "i8080_ClrCnt(3,7)"}},
        {90, {1, 2, 3}, 0,
         {"i8090_REGISTRATION(3,3)", "i8090_INIT_CARD(3,1,2,3)", "i8090_RESET_ENCODER32(3,1)",
          "i8090_RESET_ENCODER32(3,2)", "i8090_RESET_ENCODER32(3,3)"}},
        {60, {}, 0, {}},  // any other module: detected, not initialised
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        WinconSimHal hal;
        WinconIo drv;
        drv.SetHal(&hal);
        drv.SetManualCycles(true);
        WinconSlot& s = drv.Slot(2);
        s.nCode = c.code;
        for (size_t i = 0; i < c.params.size(); ++i)
            s.abParam[i] = c.params[i];
        s.wConfig = c.config;
        WinconSimHal::Slot hs;
        hs.nCode = c.code;
        hal.SetSlot(3, hs);
        _XIODP par{1, 64000, 5, nullptr, nullptr, nullptr, &drv, 100000000};
        EXPECT_EQ(drv.Open(&par, 0), XR_OK);
        // The full list also proves what is absent: the six slots without an expected module are
        // not asked for their name. The watchdog question comes last, after the modules are set
        // up.
        Calls expected = {"Select_IO_Speed(1)", "GetNameOfModule(3)"};
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        expected.push_back("WatchDogSWEven()");
        EXPECT_EQ(hal.Calls(), expected);
        hal.ClearCalls();
        drv.Close();
        // Close switches the watchdog off even though nothing had switched it on.
        EXPECT_EQ(hal.Calls(), (Calls{"DisableWDT()"}));
    }
}

// The driver expects a 24 in slot 3 but finds a 17. The slot must be marked, later access refused
// without touching the hardware, and slot 1 still set up.
TEST_F(WinconIoTest, AnotherModuleInASlotIsMarkedAndRefused)
{
    Module(1, 17);
    Module(3, 24);
    // Only the backplane's side is changed; the driver still expects 24.
    WinconSimHal::Slot other = m_Hal.GetSlot(3);
    other.nCode = 17;  // the slot holds an 8017H
    m_Hal.SetSlot(3, other);
    EXPECT_EQ(Open(), XR_DRIVER_ERROR);
    // The mark 255 replaces the expected code 24 in the driver's own table.
    EXPECT_EQ(m_Drv.Slot(2).nCode, 255);
    EXPECT_EQ(m_Drv.GetDgnStatus(), XR_DRIVER_ERROR);
    // Slot index 2 times 8192, plus 384, plus the code 17 that the slot answered: 16785.
    EXPECT_EQ(m_Drv.GetDrvStatus(), 2u * 8192 + 384 + 17);
    // The other slots are still initialised and the log line written.
    EXPECT_EQ(m_Hal.Calls("Init_8017H"), (Calls{"Init_8017H(1)"}));
    EXPECT_EQ(m_Hal.Calls("I8024"), Calls{});
    EXPECT_EQ(m_Hal.Calls("WatchDogSWEven").size(), 1u);

    m_Hal.ClearCalls();
    _XAV v[2] = {Double(5.0), Double(6.0)}, e[2] = {Double(0), Double(0)};
    // The echo starts with quality 0xC0 so that the 0 checked below must come from the refused
    // write.
    e[0].avi |= 0xC0;
    // The arguments of Addr are the last channel, module index, kind, sub-kind and first channel.
    // This one covers channels 0 to 1 of slot index 2, which is why two values are passed.
    EXPECT_EQ(Write(Addr(1, 2, 2, 0, 0), v, e, 2), XR_DRIVER_WARNING);
    EXPECT_EQ(XAVQuality(&e[0]), 0);
    // The refused write gives 2 * 8192 + 32641 = 49025 and the refused read below gives one less,
    // so the detail tells the direction as well as the slot.
    EXPECT_EQ(m_Drv.GetErrorDetail(), 2u * 8192 + 32641);
    v[0].avi |= 0xC0;
    EXPECT_EQ(Read(Addr(0, 2, 1, 0, 0), v, 1), XR_DRIVER_WARNING);
    EXPECT_EQ(XAVQuality(&v[0]), 0);
    EXPECT_EQ(m_Drv.GetErrorDetail(), 2u * 8192 + 32640);
    EXPECT_EQ(m_Hal.Calls(), Calls{});  // nothing reaches the slot
}

TEST_F(WinconIoTest, OpenFailures)
{
    {  // An encoder that does not register: -109 at once, no log line, no first cycle.
        Module(2, 90);
        WinconSimHal::Slot s = m_Hal.GetSlot(2);
        // The module code still matches, so Open gets past detection and fails only at the
        // registration step.
        s.bRegisters = 0;
        m_Hal.SetSlot(2, s);
        EXPECT_EQ(Open(), XR_DRIVER_ERROR);
        // Slot 2 has index 1, so the status is 8192 + 602 = 8794.
        EXPECT_EQ(m_Drv.GetDrvStatus(), 1u * 8192 + 602);
        EXPECT_EQ(m_Hal.Calls("WatchDogSWEven"), Calls{});
        EXPECT_EQ(m_Hal.Calls("i8090_INIT_CARD"), Calls{});
        m_Drv.Close();
        // The test has closed the driver itself, so the fixture's flag must no longer say it is
        // open.
        m_bOpen = false;
    }
    {  // A COM port that does not open.
        WinconSimHal hal;
        WinconIo drv;
        drv.SetHal(&hal);
        drv.SetManualCycles(true);
        // The first flag is for COM1 and the second for COM3, so only port 3 is opened here.
        drv.SetComUsed(false, true);
        hal.SetOpenComResult(3, 0x10005);
        _XIODP par{1, 64000, 5, nullptr, nullptr, nullptr, &drv, 100000000};
        EXPECT_EQ(drv.Open(&par, 0), XR_DRIVER_ERROR);
        // The list ends at the failed port: Open neither goes on to the modules nor asks about a
        // watchdog reset.
        EXPECT_EQ(hal.Calls(), (Calls{"Select_IO_Speed(1)", "Open_Com(3,115200,8,0,0)"}));
        drv.Close();
    }
}

// ---- Slot modules -------------------------------------------------------------------------

TEST_F(WinconIoTest, AnalogOutputsClampWithEchoQualities)
{
    Module(2, 24);
    ASSERT_EQ(Open(), XR_OK);
    struct Case {
        XLONG sub;  // 1 voltage, else current
        double in, out;
        XBYTE quality;
        const char* call;
    };
    // Clamping at the upper limit gives quality 0x56 and at the lower one 0x55: 12.0 as voltage
    // goes out as 10 with 0x56, -0.5 as current as 0 with 0x55. A value in range keeps 0xC0.
    const Case cases[] = {
        {1, 5.5, 5.5, 0xC0, "I8024_VoltageOut(2,1,5.5)"},     {1, 12.0, 10.0, 0x56, "I8024_VoltageOut(2,1,10)"},
        {1, -10.5, -10.0, 0x55, "I8024_VoltageOut(2,1,-10)"}, {0, 7.0, 7.0, 0xC0, "I8024_CurrentOut(2,1,7)"},
        {0, 21.0, 20.0, 0x56, "I8024_CurrentOut(2,1,20)"},    {0, -0.5, 0.0, 0x55, "I8024_CurrentOut(2,1,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sub) + " " + std::to_string(c.in));
        m_Hal.ClearCalls();
        _XAV v = Double(c.in), e = Double(0.0);
        // First and last channel are both 1, so this writes one value to slot index 1, which the
        // backplane calls slot 2.
        const XSHORT r = Write(Addr(1, 1, 2, c.sub, 1), &v, &e, 1);
        EXPECT_EQ(m_Hal.Calls(), Calls{c.call});
        EXPECT_EQ(XAVGetDouble(&e), c.out);
        EXPECT_EQ(XAVQuality(&e), c.quality);
        if (c.quality != 0xC0) {
            EXPECT_EQ(r, XR_DRIVER_WARNING);
            EXPECT_EQ(m_Drv.GetErrorDetail(), 1u + 1 * 8192 + 1280);
            EXPECT_EQ(m_Drv.GetDgnStatus(), XR_DRIVER_WARNING);
        }
    }
}

// Channels over range light a lamp bit in the low byte, channels under range one in the high byte,
// and the driver keeps both bytes between reads.
TEST_F(WinconIoTest, AnalogInputLampsStayLatched)
{
    Module(1, 17);
    WinconSimHal::Slot s = m_Hal.GetSlot(1);
    s.afAnalog[0] = 9.75f;   // above 9.5 (gain 0)
    s.afAnalog[1] = -12.0f;  // below -9.5
    s.afAnalog[2] = 1.0f;
    m_Hal.SetSlot(1, s);
    ASSERT_EQ(Open(), XR_OK);
    // Drops the lines from Open, so the comparison below sees only those of the read.
    m_Hal.ClearCalls();
    _XAV v[3] = {Double(0), Double(0), Double(0)};
    EXPECT_EQ(Read(Addr(2, 0, 1, 0, 0), v, 3), XR_OK);
    EXPECT_EQ(XAVGetDouble(&v[0]), 9.75);
    EXPECT_EQ(XAVGetDouble(&v[1]), -12.0);
    EXPECT_EQ(XAVGetDouble(&v[2]), 1.0);
    EXPECT_EQ(XAVQuality(&v[2]), 0xC0);
    // Channel 0 at 9.75 sets bit 0, giving 0x0001. Channel 1 at -12 adds bit 1 of the high byte,
    // giving 0x0201. Channel 2 is in range and causes no lamp call.
    EXPECT_EQ(m_Hal.Calls(), (Calls{"Set_8017H_Channel_Gain_Mode(1,0,0,0)", "Get_AD_FValue(0)", "Set_8017H_LED(1,0x0001)",
                                    "Set_8017H_Channel_Gain_Mode(1,1,0,0)", "Get_AD_FValue(0)", "Set_8017H_LED(1,0x0201)",
                                    "Set_8017H_Channel_Gain_Mode(1,2,0,0)", "Get_AD_FValue(0)"}));
    // Back in range: the lamps stay lit. With gain 4 (19 V) nothing is over range.
    s.afAnalog[0] = 0.5f;
    s.afAnalog[1] = 0.5f;
    m_Hal.SetSlot(1, s);
    EXPECT_EQ(Read(Addr(1, 0, 1, 0, 0), v, 2), XR_OK);
    // The first two parameter bytes of the slot hold the lamps: 0x01 for channel 0 too high, 0x02
    // for channel 1 too low. Reading 0.5 on both channels has cleared neither.
    EXPECT_EQ(m_Drv.Slot(0).abParam[0], 0x01);
    EXPECT_EQ(m_Drv.Slot(0).abParam[1], 0x02);
    m_Hal.ClearCalls();
    s.afAnalog[0] = 15.0f;
    m_Hal.SetSlot(1, s);
    EXPECT_EQ(Read(Addr(0, 0, 1, 4, 0), v, 1), XR_OK);
    // 15 V would be over the 9.5 limit of gain 0 but is under 19, and lamps already lit are not
    // sent again.
    EXPECT_EQ(m_Hal.Calls("Set_8017H_LED"), Calls{});
}

// The digital output kinds must build the same bit image from the same Bools; they differ only in
// the backplane call that carries it.
TEST_F(WinconIoTest, DigitalOutputsTakeABoolByteOfExactlyOne)
{
    Module(4, 60);
    ASSERT_EQ(Open(), XR_OK);
    struct Case {
        XLONG kind;
        const char* call;
    };
    // Channels 0 and 2 are set and channel 1 is not, so the image is binary 101, or 5, in each
    // case. Only the number of hex digits varies with the call.
    const Case cases[] = {{5, "DO_8(4,0x05)"},         {11, "DO_8(4,0x05)"},  {7, "DO_32(4,0x00000005)"},
                          {10, "DO_16(4,0x0005)"},     {14, "DO_16(4,0x0005)"}, {8, "UDIO_DO16(4,0x0005)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        m_Hal.ClearCalls();
        _XAV v[3] = {Bool(1), Bool(2), Bool(1)}, e[3] = {};
        EXPECT_EQ(Write(Addr(2, 3, c.kind, 0, 0), v, e, 3), XR_OK);
        EXPECT_EQ(m_Hal.Calls(), Calls{c.call});
        // The echo reports the bit actually stored, not the value passed in, so a Bool holding 2
        // comes back as 0.
        EXPECT_EQ(e[0].av.xBool, 1);
        EXPECT_EQ(e[1].av.xBool, 0);  // 2 is not a proper Bool: the bit is cleared
        EXPECT_EQ(XAVQuality(&e[1]), 0xC0);
    }
    // A later write of channel 1 alone keeps the other bits of the image.
    m_Hal.ClearCalls();
    _XAV one = Bool(1);
    EXPECT_EQ(Write(Addr(1, 3, 5, 0, 1), &one, nullptr, 1), XR_OK);
    // The image left by the cases above is 0x05; adding bit 1 makes 0x07. An image built from this
    // write alone would be 0x02 and would switch channels 0 and 2 off.
    EXPECT_EQ(m_Hal.Calls(), Calls{"DO_8(4,0x07)"});
}

TEST_F(WinconIoTest, DigitalInputsAreBoolsOfTheirBits)
{
    Module(5, 60);
    WinconSimHal::Slot s = m_Hal.GetSlot(5);
    // Bit 1 is the only one set in the low half, and bit 31 is set in the high half, so the 16-bit
    // and 32-bit reads can be told apart.
    s.dwDigitalIn = 0x80050002;
    m_Hal.SetSlot(5, s);
    ASSERT_EQ(Open(), XR_OK);
    _XAV v[4] = {};
    EXPECT_EQ(Read(Addr(3, 4, 4, 0, 0), v, 4), XR_OK);  // 16 bits
    EXPECT_EQ(v[0].av.xBool, 0);
    EXPECT_EQ(v[1].av.xBool, 1);
    // The driver keeps the last 16-bit input word in the slot's wConfig; the high half 0x8005 does
    // not reach it.
    EXPECT_EQ(m_Drv.Slot(4).wConfig, 0x0002);
    // First and last channel are both 31, so one value is enough for the top bit.
    EXPECT_EQ(Read(Addr(31, 4, 6, 0, 31), v, 1), XR_OK);  // 32 bits: channel 31
    EXPECT_EQ(v[0].av.xBool, 1);
    EXPECT_EQ(XAVQuality(&v[0]), 0xC0);
}

TEST_F(WinconIoTest, CounterModesAndEncoderDeltas)
{
    // Channel n of the counter kind reads counter 2n in the mode of parameter n, so the modes {0,
    // 2, 3, 7} concern counters 0, 2, 4 and 6.
    Module(5, 80, {0, 2, 3, 7});
    Module(6, 90, {1, 1, 1});
    WinconSimHal::Slot c = m_Hal.GetSlot(5);
    c.adwCount[0] = 1234;
    c.adwCount[4] = 77;
    c.afFreq[2] = 50.5f;
    m_Hal.SetSlot(5, c);
    WinconSimHal::Slot enc = m_Hal.GetSlot(6);
    // Set before Open; the recorded reset does not clear it, so the first delta below is taken
    // from 0 to 100.
    enc.anEncoder[1] = 100;
    m_Hal.SetSlot(6, enc);
    ASSERT_EQ(Open(), XR_OK);

    m_Hal.ClearCalls();
    _XAV v{};
    EXPECT_EQ(Read(Addr(0, 4, 9, 0, 0), &v, 1), XR_OK);  // mode 0: up/down counter 0
    EXPECT_EQ(v.av.xDWord, 1234u);
    EXPECT_EQ(Read(Addr(0, 4, 9, 0, 1), &v, 1), XR_OK);  // mode 2: frequency of counter 2
    EXPECT_EQ(XAVGetDouble(&v), 50.5);
    EXPECT_EQ(Read(Addr(0, 4, 9, 0, 2), &v, 1), XR_OK);  // mode 3: up counter 4
    EXPECT_EQ(v.av.xDWord, 77u);
    // A value that no counter holds, so the checks below show that mode 7 leaves the caller's
    // value alone while its quality stays good.
    v.av.xDWord = 9;
    EXPECT_EQ(Read(Addr(0, 4, 9, 0, 3), &v, 1), XR_OK);  // mode 7: unchanged
    EXPECT_EQ(v.av.xDWord, 9u);
    EXPECT_EQ(XAVQuality(&v), 0xC0);
    // A scan comes before each read, even for mode 7, which then reads no counter at all.
    EXPECT_EQ(m_Hal.Calls(), (Calls{"i8080_AutoScan()", "i8080_ReadCntUpDown(5,0)", "i8080_AutoScan()",
                                    "i8080_ReadFreq(5,2)", "i8080_AutoScan()", "i8080_ReadCntUp(5,4)",
                                    "i8080_AutoScan()"}));
    c.nCountResult = 3;  // a failed read: bad quality
    m_Hal.SetSlot(5, c);
    EXPECT_EQ(Read(Addr(0, 4, 9, 0, 0), &v, 1), XR_OK);
    // The failure shows only in the quality: the read itself still returned XR_OK.
    EXPECT_EQ(XAVQuality(&v), 0);

    // Encoder axis 1: deltas with sub-kind 1, the count itself otherwise.
    EXPECT_EQ(Read(Addr(0, 5, 3, 1, 1), &v, 1), XR_OK);
    // The first delta is 100 - 0. The next is 70 - 100 = -30, so the value has to be signed and
    // each read moves the reference.
    EXPECT_EQ(v.av.xLong, 100);
    enc.anEncoder[1] = 70;
    m_Hal.SetSlot(6, enc);
    EXPECT_EQ(Read(Addr(0, 5, 3, 1, 1), &v, 1), XR_OK);
    EXPECT_EQ(v.av.xLong, -30);
    // Sub-kind 0 returns the position 70 itself, whatever the deltas read before.
    EXPECT_EQ(Read(Addr(0, 5, 3, 0, 1), &v, 1), XR_OK);
    EXPECT_EQ(v.av.xLong, 70);
}

TEST_F(WinconIoTest, AddressesOutsideTheTablesAreRefused)
{
    // Slot 1 holds a valid module, so the refusals below come from the address or the count, not
    // from an empty slot.
    Module(1, 60);
    ASSERT_EQ(Open(), XR_OK);
    m_Hal.ClearCalls();
    struct Case {
        const char* name;
        XLONG address;
        XSHORT count;
    };
    // Each case is just past a limit: slots have indexes 0 to 6, remote modules 0 to 62, channels
    // 0 to 31 and counter channels 0 to 3. The two raw negative numbers check that an address is
    // tested before its parts are used as indexes.
    const Case cases[] = {
        {"slot index 7", Addr(0, 7, 4, 0, 0), 1},
        {"remote index 63", Addr(0, 63, 16, 0, 0), 1},
        {"last channel 32", Addr(32, 0, 4, 0, 0), 32},
        {"more channels than values", Addr(3, 0, 4, 0, 0), 2},
        {"negative", -1, 1},
        {"minimum", INT32_MIN, 1},
        {"counter channel 4", Addr(0, 0, 9, 0, 4), 1},
        {"no value", Addr(0, 0, 3, 0, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _XAV v[32];
        // The values start with good quality so that the drop to 0 can be seen.
        for (_XAV& a : v)
            a = Double(1.0), a.avi |= 0xC0;
        EXPECT_EQ(Read(c.address, v, c.count), XR_DRIVER_WARNING);
        EXPECT_EQ(Write(c.address, v, v, c.count), XR_DRIVER_WARNING);
        // With a count of 0 the driver was given no value to mark, so v[0] is still good and is
        // not checked.
        if (c.count > 0) {
            EXPECT_EQ(XAVQuality(&v[0]), 0);
        }
        EXPECT_NE(m_Drv.GetErrorDetail(), 0u);
        EXPECT_EQ(m_Drv.GetDgnStatus(), XR_DRIVER_WARNING);
    }
    // Checked once after the loop: none of the refused addresses led to a backplane call.
    EXPECT_EQ(m_Hal.Calls(), Calls{});
    // Kinds without a module kind answer -9.
    _XAV v = Double(0);
    EXPECT_EQ(Read(Addr(0, 0, 2, 0, 0), &v, 1), XR_DRIVER_WARNING);
    EXPECT_EQ(Read(Addr(0, 0, 30, 0, 0), &v, 1), XR_DRIVER_WARNING);
}

// ---- Remote modules -----------------------------------------------------------------------

TEST_F(WinconIoTest, RemoteModulesArePolledAndBuffered)
{
    m_Drv.SetComUsed(true, true);
    // Records 0 to 53 are COM3 addresses 1 to 54, and the records from 54 on are COM1 slots from
    // 1, so the index is one less than the address on COM3.
    auto remote = [&](XSHORT i, XBYTE code, XDWORD enable) {
        m_Drv.Remote(i).nCode = code;
        m_Drv.Remote(i).dwEnable = enable;
    };
    remote(0, 17, 0x5);    // address 1: analog in, channels 0 and 2
    remote(5, 24, 0xF);    // address 6: analog out
    remote(10, 40, 0);     // address 11: digital in
    remote(53, 99, 0);     // address 54: polled without an exchange
    remote(54, 64, 0);     // COM1, slot 1: digital out
    WinconSimHal::Remote ain;
    ain.afIn[0] = 1.5f;
    // Channel 1 is missing from the mask 0x5. Its input is not zero, so a poll that ignored the
    // mask would show up as 9.0 in the read below.
    ain.afIn[1] = 9.0f;
    ain.afIn[2] = -2.25f;
    m_Hal.SetRemoteCom3(1, ain);
    WinconSimHal::Remote din;
    din.dwDigitalIn = 0x0000000A;
    m_Hal.SetRemoteCom3(11, din);
    m_Hal.SetRemoteCom3(6, {});
    m_Hal.SetRemoteCom1(1, {});

    // The first cycle (at the end of Open) polls every module whatever its factor.
    ASSERT_EQ(Open(), XR_OK);
    EXPECT_EQ(m_Hal.Calls("Open_Com"), (Calls{"Open_Com(3,115200,8,0,0)", "Open_Com(1,115200,8,0,0)"}));
    // The third argument carries the module code as hex digits after 0x87: code 17 becomes 0x87017
    // and 24 becomes 0x87024. The last one is the channel, and channel 1 is skipped.
    EXPECT_EQ(m_Hal.Calls("AnalogIn_87K"), (Calls{"AnalogIn_87K(3,1,0x87017,0)", "AnalogIn_87K(3,1,0x87017,2)"}));
    EXPECT_EQ(m_Hal.Calls("DigitalIn_87K"), (Calls{"DigitalIn_87K(3,11,0x87040)"}));
    EXPECT_EQ(m_Hal.Calls("ChangeSlotTo87K"), (Calls{"ChangeSlotTo87K(1)"}));  // record 54: COM1, slot 1
    EXPECT_EQ(m_Hal.Calls("AnalogOut_87K"), Calls{});                          // nothing written yet
    EXPECT_EQ(m_Hal.Calls("DigitalOut_87K"), Calls{});

    _XAV v[4] = {};
    for (_XAV& a : v)
        a = Double(0);
    EXPECT_EQ(Read(Addr(2, 0, 16, 0, 0), v, 3), XR_OK);
    EXPECT_EQ(XAVGetDouble(&v[0]), 1.5);
    EXPECT_EQ(XAVGetDouble(&v[1]), 0.0);  // channel 1 not enabled
    EXPECT_EQ(XAVGetDouble(&v[2]), -2.25);
    // A set digital input reads as its bit weight through an analog kind, as 1 through a
    // digital kind.
    EXPECT_EQ(Read(Addr(3, 10, 16, 0, 0), v, 4), XR_OK);
    // The input word 0x0A has bits 1 and 3 set, so those channels read as 2 and 8.
    EXPECT_EQ(XAVGetDouble(&v[1]), 2.0);
    EXPECT_EQ(XAVGetDouble(&v[3]), 8.0);
    EXPECT_EQ(Read(Addr(3, 10, 17, 0, 0), v, 4), XR_OK);
    EXPECT_EQ(v[0].av.xBool, 0);
    EXPECT_EQ(v[3].av.xBool, 1);

    // Blocks announce their periods: the output modules are polled every cycle from now on.
    EXPECT_EQ(m_Drv.Remote(5).dwPollFactor, 100000u);
    // A period lowers the factor from its start value of 100000 to 1, which makes the module due
    // in each cycle. Without it the two cycles below would send nothing.
    EXPECT_EQ(m_Drv.SetPeriod(Addr(0, 5, 20, 0, 0), 1, 0.1), XR_OK);
    EXPECT_EQ(m_Drv.SetPeriod(Addr(0, 54, 23, 0, 0), 1, 0.1), XR_OK);
    EXPECT_EQ(m_Drv.Remote(5).dwPollFactor, 1u);
    _XAV a = Double(2.5), e = Double(0);
    EXPECT_EQ(Write(Addr(1, 5, 20, 0, 1), &a, &e, 1), XR_OK);
    EXPECT_EQ(XAVGetDouble(&e), 2.5);
    _XAV d[2] = {Bool(1), Bool(0)};
    EXPECT_EQ(Write(Addr(1, 54, 23, 0, 0), d, nullptr, 2), XR_OK);
    m_Hal.ClearCalls();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(m_Drv.Main(), XR_OK);
    // An analog output written once is sent at every poll; only written channels are sent.
    EXPECT_EQ(m_Hal.Calls("AnalogOut_87K"), (Calls{"AnalogOut_87K(3,6,0x87024,1,2.5)", "AnalogOut_87K(3,6,0x87024,1,2.5)"}));
    // Word 1 is 0 on COM1, because the module is chosen by the ChangeSlotTo87K call and not by an
    // address.
    EXPECT_EQ(m_Hal.Calls("DigitalOut_87K"), (Calls{"DigitalOut_87K(1,0,0x87064,0x1)", "DigitalOut_87K(1,0,0x87064,0x1)"}));
    EXPECT_EQ(m_Hal.GetRemoteCom3(6).afOut[1], 2.5f);
    EXPECT_EQ(m_Hal.GetRemoteCom1(1).dwDigitalOut, 1u);
    // Modules whose factor no block lowered are not due.
    EXPECT_EQ(m_Hal.Calls("AnalogIn_87K"), Calls{});
    // The counter stood at 1 after the cycle in Open, and the two cycles since then make 3, far
    // below the factor of 100000.
    EXPECT_EQ(m_Drv.Remote(0).dwPollCounter, 3u);
}

TEST_F(WinconIoTest, ALoweredPollFactorNeverFreezesAModule)
{
    m_Drv.SetComUsed(false, true);
    m_Drv.Remote(2).nCode = 40;
    ASSERT_EQ(Open(2), XR_OK);
    // The driver runs every 2 units and the block every 10, so one poll in five cycles is enough.
    EXPECT_EQ(m_Drv.SetPeriod(Addr(0, 2, 17, 0, 0), 10, 1.0), XR_OK);  // 10 / 2: every 5 cycles
    EXPECT_EQ(m_Drv.Remote(2).dwPollFactor, 5u);
    m_Hal.ClearCalls();
    for (int i = 0; i < 3; ++i)
        m_Drv.Main();
    EXPECT_EQ(m_Hal.Calls("DigitalIn_87K"), Calls{});  // counter 4
    // The new factor is 4 / 2 = 2, but the counter is already at 4. A test for equality would have
    // been passed for good, so a module must be due once its counter has reached or gone beyond
    // the factor.
    EXPECT_EQ(m_Drv.SetPeriod(Addr(0, 2, 17, 0, 0), 4, 1.0), XR_OK);  // every 2 cycles: below the counter
    m_Drv.Main();
    EXPECT_EQ(m_Hal.Calls("DigitalIn_87K").size(), 1u);
    m_Drv.Main();
    m_Drv.Main();
    // The late poll started a new count, and two more cycles bring the second poll: the module is
    // back in its normal rhythm.
    EXPECT_EQ(m_Hal.Calls("DigitalIn_87K").size(), 2u);
}

// ---- Task watchdog ------------------------------------------------------------------------

TEST_F(WinconIoTest, TaskWatchdogFiresAfterTheRefreshedRuns)
{
    const XCHAR* names[] = {u"Fast", u"Slow"};
    ASSERT_TRUE(m_Drv.SetWatchedTasks(names, 2));
    ASSERT_EQ(Open(), XR_OK);  // 0.1 s driver period
    EXPECT_EQ(m_Hal.Calls("EnableWDT"), Calls{});  // the first cycle skips the watchdog
    // A refresh of 0.35 s grants 3 runs.
    _XAV t = Double(0.35);
    // The last argument of Addr picks the task, so only Fast is refreshed and armed; Slow stays
    // unarmed for the whole test.
    EXPECT_EQ(Write(Addr(0, 0, 0, 0, 0), &t, nullptr, 1), XR_OK);
    _XAV armed{};
    EXPECT_EQ(Read(Addr(0, 0, 0, 2, 0), &armed, 1), XR_OK);
    // 0.35 s at 0.1 s per cycle is 3.5, rounded down to 3 whole runs. Sub-kind 2 reads this
    // granted number, sub-kind 3 the runs that are left.
    EXPECT_EQ(armed.av.xDWord, 3u);
    m_Hal.ClearCalls();
    EXPECT_EQ(m_Drv.Main(), XR_OK);
    EXPECT_EQ(m_Drv.Main(), XR_OK);
    EXPECT_EQ(m_Hal.Calls("EnableWDT"), (Calls{"EnableWDT(5000)", "EnableWDT(5000)"}));
    EXPECT_TRUE(m_Hal.IsWatchdogEnabled());
    _XAV left{};
    EXPECT_EQ(Read(Addr(0, 0, 0, 3, 0), &left, 1), XR_OK);
    // Two of the three runs are used up.
    EXPECT_EQ(left.av.xDWord, 1u);
    m_Drv.Main();  // the third run without a refresh: fired, the hardware watchdog no longer fed
    EXPECT_TRUE(m_Drv.IsActivated());
    EXPECT_EQ(m_Drv.GetWatchdogStatus(), 5u);
    EXPECT_EQ(m_Hal.Calls("EnableWDT").size(), 2u);
    // Firing is final: further cycles do not start feeding the hardware watchdog again.
    m_Drv.Main();
    EXPECT_EQ(m_Hal.Calls("EnableWDT").size(), 2u);
    // A refresh after firing is ignored; kind-0 access answers -9.
    EXPECT_EQ(Write(Addr(0, 0, 0, 0, 0), &t, nullptr, 1), XR_DRIVER_WARNING);
    EXPECT_EQ(Read(Addr(0, 0, 0, 3, 0), &left, 1), XR_DRIVER_WARNING);
    EXPECT_EQ(left.av.xDWord, 0u);
    // An unknown sub-kind is a parameter error, unlike the known sub-kind above that is refused
    // because the watchdog has fired.
    EXPECT_EQ(Read(Addr(0, 0, 0, 5, 0), &left, 1), XR_INVALID_PARAM);
    // Close switches the hardware watchdog off.
    m_Drv.Close();
    m_bOpen = false;
    EXPECT_FALSE(m_Hal.IsWatchdogEnabled());
    std::vector<uint8_t> log;
    {
        FILE* f = fopen((m_sDir + "/WcnWDlog.txt").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        uint8_t buf[4096];
        size_t n = fread(buf, 1, sizeof buf, f);
        fclose(f);
        log.assign(buf, buf + n);
    }
    std::string text;
    // Starts after the two bytes of the mark and keeps the low byte of each unit, which is enough
    // because the expected text is plain ASCII.
    for (size_t i = 2; i + 1 < log.size(); i += 2)
        text += static_cast<char>(log[i]);
    EXPECT_NE(text.find("WinconIo::Main() - Watchdog activated by task 'Fast' (not refreshed in time) !\n"),
              std::string::npos)
        << text;
    // A task that has never refreshed is not counted down, so it is not blamed.
    EXPECT_EQ(text.find("'Slow'"), std::string::npos);
}

TEST_F(WinconIoTest, WatchdogIsFedOnlyWhileSomethingIsWatchedAndCanBeForced)
{
    ASSERT_EQ(Open(), XR_OK);
    for (int i = 0; i < 3; ++i)
        m_Drv.Main();
    EXPECT_EQ(m_Hal.Calls("EnableWDT"), Calls{});
    // A task forces the watchdog: no log line.
    _XAV b = Bool(1);
    // Sub-kind 1 with a true Bool fires the watchdog without any watched task, and the write
    // reports it with a warning.
    EXPECT_EQ(Write(Addr(0, 0, 0, 1, 0), &b, nullptr, 1), XR_DRIVER_WARNING);
    EXPECT_EQ(m_Drv.GetWatchdogStatus(), 5u);
    EXPECT_EQ(m_Drv.Main(), XR_OK);  // no COM port: only the watchdog runs, result 0
}

TEST_F(WinconIoTest, RefreshTimesConvertWithARangeCheck)
{
    const XCHAR* names[] = {u"T"};
    ASSERT_TRUE(m_Drv.SetWatchedTasks(names, 1));
    ASSERT_EQ(Open(), XR_OK);
    struct Case {
        double seconds;
        XDWORD runs;
    };
    // At 0.1 s per cycle 0.2 s gives 2 runs. Anything below one run, negative or not a number
    // becomes 1, and values too large stop at the 32-bit maximum. The limits have to be tested
    // before the conversion, since turning an out-of-range double into an integer is undefined in
    // C++.
    const Case cases[] = {{0.05, 1},  {0.2, 2},
                          {std::nan(""), 1}, {-3.0, 1},
                          {1e300, 0xFFFFFFFFu}, {std::numeric_limits<double>::infinity(), 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        _XAV t = Double(c.seconds);
        EXPECT_EQ(Write(Addr(0, 0, 0, 0, 0), &t, nullptr, 1), XR_OK);
        EXPECT_EQ(m_Drv.Watch(0).dwArmed.load(), c.runs);
    }
}

TEST_F(WinconIoTest, HardwareWatchdogTimeFollowsThePeriods)
{
    ASSERT_EQ(Open(25), XR_OK);  // 2.5 s driver period
    EXPECT_EQ(m_Drv.GetHwWatchdogMs(), 2500u);
    // Only module index 0 with task number 3 is used here; 3.7 s loses its fraction and gives 3000
    // ms in place of the 2500 ms taken from the driver period.
    m_Drv.SetPeriod(Addr(0, 0, 0, 0, 3), 1, 3.7);  // whole seconds
    EXPECT_EQ(m_Drv.GetHwWatchdogMs(), 3000u);
    m_Drv.SetPeriod(Addr(0, 1, 0, 0, 3), 1, 9.0);  // another module index: no effect
    EXPECT_EQ(m_Drv.GetHwWatchdogMs(), 3000u);
}

// ---- Configuration record -----------------------------------------------------------------

std::vector<uint8_t> Save(WinconIo& d)
{
    GMemStream s(nullptr, 1 << 16);
    const XLONG n = d.XSave(&s);
    EXPECT_GT(n, 0);
    std::vector<uint8_t> b(static_cast<size_t>(std::max<XLONG>(n, 0)));
    if (n > 0)
        s.Read(b.data(), n);
    return b;
}
// Returns what XLoad returned: the number of bytes consumed, or a negative error code.
XLONG Load(WinconIo& d, const std::vector<uint8_t>& b)
{
    GMemStream s(nullptr, static_cast<XLONG>(b.size()) + 16);
    if (!b.empty())
        s.Write(b.data(), static_cast<XLONG>(b.size()));
    return d.XLoad(&s);
}

// Fixes the byte layout of the record, so a change of field order or width fails here even if
// loading and saving still agree with each other.
TEST(WinconIoStream, RecordRoundTripsAndRefusesMoreThan32Tasks)
{
    WinconIo d;
    // The values sit in the first and last slot and in the last remote record, so a table that is
    // cut short or shifted is noticed.
    d.Slot(0).nCode = 24;
    d.Slot(6).abParam[3] = 200;
    d.Slot(6).wConfig = 0xBEEF;
    d.Remote(62).nCode = 64;
    d.Remote(62).abConfig[2] = 7;
    d.Remote(62).dwEnable = 0x80000001;
    d.SetComUsed(true, false);
    const XCHAR* names[] = {u"A", u"Task2"};
    d.SetWatchedTasks(names, 2);
    const std::vector<uint8_t> bytes = Save(d);
    // Flags, 2 bauds, 7 slots of 12 bytes, 63 remotes of 12 bytes, 3 words, the names.
    ASSERT_EQ(bytes.size(), 2u + 8 + 7 * 12 + 63 * 12 + 6 + (2 + 2) + (2 + 10));
    EXPECT_EQ(bytes[2], 0x00);  // COM1 baud 115200 = 0x0001C200
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_EQ(bytes[4], 0xC2);
    // Numbers are stored high byte first. The slots start at byte 10 with a 2-byte code, so its
    // low byte is at 11.
    EXPECT_EQ(bytes[11], 24);  // slot 1 code as XS
    // Six slots of 12 bytes come before, which puts slot 7 at byte 82. It holds the code, four
    // parameters and the configuration word, 2 bytes each, so parameter 4 has its low byte at
    // offset 9 and 0xBEEF starts at offset 10.
    const size_t slot7 = 10 + 6 * 12;
    EXPECT_EQ(bytes[slot7 + 9], 200);  // parameter 4
    EXPECT_EQ(bytes[slot7 + 10], 0xBE);
    WinconIo e;
    EXPECT_EQ(Load(e, bytes), static_cast<XLONG>(bytes.size()));
    EXPECT_EQ(Save(e), bytes);
    EXPECT_EQ(e.Remote(62).dwEnable, 0x80000001u);

    // 33 watched tasks, a negative count, and a cut record are refused.
    std::vector<uint8_t> bad = bytes;
    // The task count is the last of the three words before the names, at bytes 854 and 855.
    const size_t count = 2 + 8 + 7 * 12 + 63 * 12 + 4;
    bad[count] = 0;
    bad[count + 1] = 33;
    WinconIo f;
    EXPECT_EQ(Load(f, bad), XR_INVALID_FORMAT);
    // With the 33 still in the low byte the count is 0xFF21, which is -223 as a signed 16-bit
    // number. A check of the upper limit alone would let it through.
    bad[count] = 0xFF;
    EXPECT_EQ(Load(f, bad), XR_INVALID_FORMAT);
    // The intact record is used here, so the missing 3 bytes at the end of the last name are its
    // only defect.
    EXPECT_EQ(Load(f, std::vector<uint8_t>(bytes.begin(), bytes.end() - 3)), XR_STREAM_UNDERFLOW);
}

}  // namespace

namespace {

// ---- Plug-in ------------------------------------------------------------------------------

TEST(WinconIoPlugin, LoadsAndRegistersItsOneClass)
{
    g_Registry.Lock();
    // The registry is shared by the whole process, so SYSTEM is registered only when it is not
    // there yet.
    if (g_Registry.FindModuleByName(u"SYSTEM") < 0)
        g_Registry.RegisterModule(u"SYSTEM");
    SetPluginDirectory(nullptr);  // next to the runtime library, where the plug-in is built
    const XSHORT nModule = g_Registry.LoadAndRegisterModule(u"WinconIo", nullptr, 0);
    ASSERT_GE(nModule, 0);
    const XSHORT nClass = g_Registry.FindClassByClsid(&WinconIo::s_WinconIoRgs.ClassID);
    ASSERT_GE(nClass, 0);
    EXPECT_EQ(g_Registry.GetClassModuleIndex(nClass), nModule);
    GObject* pObj = g_Registry.NewInstance(&WinconIo::s_WinconIoRgs.ClassID);
    XIODriver* pDrv = dynamic_cast<XIODriver*>(pObj);
    ASSERT_NE(pDrv, nullptr);
    EXPECT_EQ(pDrv->GetClassFlags(), 0x200);
    EXPECT_EQ(std::u16string(pDrv->GetLibraryName()), u"DRIVER");
    EXPECT_EQ(pDrv->GetHelpRes(), -1);
    // The object goes before its module is unregistered, because its destructor belongs to the
    // plug-in.
    delete pObj;
    EXPECT_EQ(g_Registry.UnregisterModule(nModule), 0);
    EXPECT_LT(g_Registry.FindClassByClsid(&WinconIo::s_WinconIoRgs.ClassID), 0);
    g_Registry.Unlock();
}

// ---- Threads ------------------------------------------------------------------------------

// Task threads refresh the watchdog and write remote outputs while the driver thread polls:
// the shared words are atomics or under the driver lock (clean under ThreadSanitizer).
TEST(WinconIoThreads, TasksAndTheDriverCycle)
{
    WinconSimHal hal;
    WinconIo drv;
    drv.SetHal(&hal);
    drv.SetManualCycles(true);
    drv.SetComUsed(false, true);
    // Record 0 is an output module and record 1 an input module, so the tasks and the polling meet
    // in both directions.
    drv.Remote(0).nCode = 24;
    drv.Remote(0).dwEnable = 0xF;
    drv.Remote(1).nCode = 17;
    drv.Remote(1).dwEnable = 0xF;
    const XCHAR* names[] = {u"A", u"B"};
    drv.SetWatchedTasks(names, 2);
    const std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    // The path is widened character by character, which is right for an ASCII path; the driver's
    // log then goes to the temporary directory.
    xstrcpy(g_sArcPath, XCORE_PATH_SIZE, std::u16string(dir.begin(), dir.end()).c_str());
    _XIODP par{1, 64000, 5, nullptr, nullptr, nullptr, &drv, 100000000};
    ASSERT_EQ(drv.Open(&par, 0), XR_OK);
    // Both modules get factor 1, so each cycle exchanges data with them instead of leaving the
    // shared buffers idle.
    drv.SetPeriod(Addr(0, 0, 20, 0, 0), 1, 0.1);
    drv.SetPeriod(Addr(0, 1, 16, 0, 0), 1, 0.1);
    constexpr int kRounds = 2000;
    std::atomic<bool> bStop{false};
    std::thread driver([&] {
        while (!bStop.load())
            drv.Main();
    });
    std::vector<std::thread> tasks;
    for (XLONG t = 0; t < 2; ++t) {
        tasks.emplace_back([&drv, t] {
            for (int i = 0; i < kRounds; ++i) {
                _XAV v = Double(1e9);  // never runs out here
                _XAV* p = &v;
                // Each thread refreshes the task with its own number, while the output and the
                // inputs below are the same for both threads.
                EXPECT_EQ(drv.WriteOutputs(Addr(0, 0, 0, 0, t), &p, nullptr, 1), XR_OK);
                v = Double(i * 0.5);
                EXPECT_EQ(drv.WriteOutputs(Addr(0, 0, 20, 0, 0), &p, nullptr, 1), XR_OK);
                _XAV r[4] = {Double(0), Double(0), Double(0), Double(0)};
                _XAV* pr[4] = {&r[0], &r[1], &r[2], &r[3]};
                EXPECT_EQ(drv.ReadInputs(Addr(3, 1, 16, 0, 0), pr, 4), XR_OK);
            }
        });
    }
    // The tasks finish while the driver thread is still polling; it is stopped only afterwards. It
    // must also be joined before Close, so that no cycle runs on a closed driver.
    for (std::thread& t : tasks)
        t.join();
    bStop.store(true);
    driver.join();
    EXPECT_FALSE(drv.IsActivated());
    drv.Close();
    // The global path is cleared before the directory is removed, so that later tests do not use a
    // path that no longer exists.
    g_sArcPath[0] = 0;
    const std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
