// The simulation driver on its own: signals on a manual millisecond clock, the lag, value
// types, block access, the driver-task pacing and the configuration record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "MockIo.h"
#include "executive/XTask.h"
#include "platform/XRand.h"
#include "streams/GMemStream.h"

namespace {

// The manual clock of the signals, in ms.
double g_dNowMs = 0.0;
double ManualClock() { return g_dNowMs; }

_XAV DoubleValue(double v = 0.0)
{
    _XAV a{};
    a.avi = XAviOfType(XAV_DOUBLE);
    a.av.xDouble = v;
    return a;
}

class MockIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_dNowMs = 5000.0;
        m_Drv.SetClock(&ManualClock);
        m_Drv.SetManualCycles(true);
    }
    void TearDown() override
    {
        if (m_bOpen)
            m_Drv.Close();
    }

    // Opens the driver (every item restarts its period at the current clock).
    void Open(XDWORD dwTickFactor = 1, XLARGE llBaseTick = 1000000)
    {
        m_Par = _XIODP{dwTickFactor, 64000, 5, nullptr, nullptr, nullptr, &m_Drv, llBaseTick};
        ASSERT_EQ(m_Drv.Open(&m_Par, 0), XR_OK);
        m_bOpen = true;
    }
    // One evaluation of item k as a Double at t s after the Open (SetUp's clock).
    double At(XLONG k, double t, XSHORT* pnResult = nullptr)
    {
        g_dNowMs = 5000.0 + t * 1000.0;
        _XAV v = DoubleValue();
        _XAV* p = &v;
        const XSHORT r = m_Drv.ReadInputs(k, &p, 1);
        if (pnResult != nullptr)
            *pnResult = r;
        EXPECT_EQ(XAVQuality(&v), r == XR_FALSE ? 0 : 0xC0);
        return v.av.xDouble;
    }

    MockIo m_Drv;
    _XIODP m_Par{};
    bool m_bOpen = false;
};

// ---- Signals ------------------------------------------------------------------------------

TEST_F(MockIoTest, TimeSignalsFollowTheirPeriod)
{
    ASSERT_TRUE(m_Drv.SetCount(4));
    // type, gain, offset, period, ratio, phase
    m_Drv.SetItem(0, MOCK_SQUARE, 3.0, 1.0, 2.0, 0.5, 0.0);
    m_Drv.SetItem(1, MOCK_SINE, 2.0, 0.5, 4.0, 0.0, 0.25);
    m_Drv.SetItem(2, MOCK_TRIANGLE, 1.0, 0.0, 4.0, 0.25, 0.0);
    m_Drv.SetItem(3, MOCK_CONST | 0x7F0, 5.0, -2.5, 1.0, 0.0, 0.0);  // upper bits are kept
    Open();

    struct Case {
        XLONG item;
        double t, expected;
    };
    const Case cases[] = {
        // Square, half period 1 s: gain + offset, then -gain + offset, then again.
        {0, 0.0, 4.0}, {0, 0.999, 4.0}, {0, 1.0, -2.0}, {0, 1.999, -2.0}, {0, 2.5, 4.0}, {0, 3.5, -2.0},
        // Sine with phase 0.25 starts at its maximum, crosses the offset a quarter later.
        {1, 0.0, 2.5}, {1, 1.0, 0.5}, {1, 2.0, -1.5}, {1, 4.0, 2.5},
        // Triangle rising over the first quarter: -1 at the start, 1 at the turn, back to
        // -1 at the period's end, 0 half way down.
        {2, 0.0, -1.0}, {2, 0.5, 0.0}, {2, 1.0, 1.0}, {2, 2.5, 0.0}, {2, 4.0, -1.0},
        // Constant: the offset whatever the time.
        {3, 0.0, -2.5}, {3, 123.4, -2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item) + " t " + std::to_string(c.t));
        EXPECT_NEAR(At(c.item, c.t), c.expected, 1e-12);
    }
}

TEST_F(MockIoTest, PeriodRestartsAtOpenWithThePhase)
{
    ASSERT_TRUE(m_Drv.SetCount(1));
    m_Drv.SetItem(0, MOCK_SQUARE, 1.0, 0.0, 2.0, 0.5, 0.75);  // starts in the second half
    Open();
    EXPECT_EQ(At(0, 0.0), -1.0);
    EXPECT_EQ(At(0, 0.5), -1.0);  // at the period's end: not yet past it
    EXPECT_EQ(At(0, 0.6), 1.0);   // wrapped into the next period
    m_Drv.Close();
    g_dNowMs = 90000.0;
    ASSERT_EQ(m_Drv.Open(&m_Par, 0), XR_OK);
    _XAV v = DoubleValue();
    _XAV* p = &v;
    m_Drv.ReadInputs(0, &p, 1);
    EXPECT_EQ(XAVGetDouble(&v), -1.0);
}

TEST_F(MockIoTest, RandomIsTheRuntimeSequenceScaledIntoGainPlusOffset)
{
    ASSERT_TRUE(m_Drv.SetCount(1));
    m_Drv.SetItem(0, MOCK_RANDOM, 4.0, 10.0, 0.0, 0.0, 0.0);
    Open();
    XSRand(12345);
    std::vector<double> expected;
    for (int i = 0; i < 200; ++i)
        expected.push_back(4.0 * XRand() * 3.051850947599719e-05 + 10.0);
    XSRand(12345);
    for (int i = 0; i < 200; ++i) {
        const double v = At(0, i * 0.01);
        EXPECT_EQ(v, expected[static_cast<size_t>(i)]);
        EXPECT_GE(v, 10.0);
        EXPECT_LE(v, 14.0);
    }
}

TEST_F(MockIoTest, BadItemsReadWithQualityZeroAndWarning)
{
    ASSERT_TRUE(m_Drv.SetCount(5));
    m_Drv.SetItem(0, 6, 1.0, 1.0, 1.0, 0.5, 0.0);               // no signal of type 6
    m_Drv.SetItem(1, MOCK_LAG, 1.0, 0.0, 5.0, 0.5, 0.0);        // source index = count
    m_Drv.SetItem(2, MOCK_LAG, 1.0, 0.0, -1.0, 0.5, 0.0);       // negative source index
    m_Drv.SetItem(3, MOCK_SINE, 1.0, 0.0, 0.0, 0.5, 0.0);       // a sine without a period
    m_Drv.SetItem(4, MOCK_LAG, 1.0, 0.0, std::nan(""), 0.5, 0.0);
    Open();
    for (XLONG k : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(k);
        XSHORT r = 0;
        At(k, 1.0, &r);
        EXPECT_EQ(r, XR_FALSE);
    }
    // Addresses outside the table: every value gets quality 0, nothing else is touched.
    for (XLONG a : {-1L, 5L, 1L << 30, static_cast<long>(INT32_MIN)}) {
        SCOPED_TRACE(a);
        _XAV v[2] = {DoubleValue(7.0), DoubleValue(8.0)};
        v[0].avi |= 0xC0;
        _XAV* p[2] = {&v[0], &v[1]};
        EXPECT_EQ(m_Drv.ReadInputs(static_cast<XLONG>(a), p, 2), XR_FALSE);
        EXPECT_EQ(XAVQuality(&v[0]), 0);
        EXPECT_EQ(XAVGetDouble(&v[0]), 7.0);
    }
}

// ---- Lag ----------------------------------------------------------------------------------

TEST_F(MockIoTest, LagOfAnOutputAfterNReadsIsCTimesOneMinusRToTheN)
{
    ASSERT_TRUE(m_Drv.SetCount(3));
    m_Drv.SetItem(0, MOCK_CONST, 0.0, 0.0, 0.0, 0.0, 0.0);
    m_Drv.SetItem(1, MOCK_LAG, 1.0, 0.0, 0.0, 0.5, 0.0);   // lag of item 0, r = 0.5 (exact)
    m_Drv.SetItem(2, MOCK_LAG, 2.0, 1.0, 0.9, 0.9, 0.0);   // index 0.9 truncates to 0; y = 2u + 1
    Open();
    const double c = 8.0;
    _XAV w = DoubleValue(c);
    _XAV* pw = &w;
    ASSERT_EQ(m_Drv.WriteOutputs(0, &pw, nullptr, 1), XR_OK);
    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(At(1, 0.0), c * (1.0 - std::pow(0.5, n)));
        EXPECT_NEAR(At(2, 0.0), 2.0 * c * (1.0 - std::pow(0.9, n)) + 1.0, 1e-12);
    }
}

TEST_F(MockIoTest, FourValuesFromOneAddressAdvanceTheLagFourTimes)
{
    ASSERT_TRUE(m_Drv.SetCount(2));
    m_Drv.SetItem(0, MOCK_CONST, 0.0, 1.0, 0.0, 0.0, 0.0);
    m_Drv.SetItem(1, MOCK_LAG, 1.0, 0.0, 0.0, 0.5, 0.0);
    Open();
    _XAV v[4] = {DoubleValue(), DoubleValue(), DoubleValue(), DoubleValue()};
    _XAV* p[4] = {&v[0], &v[1], &v[2], &v[3]};
    EXPECT_EQ(m_Drv.ReadInputs(1, p, 4), XR_OK);
    EXPECT_EQ(XAVGetDouble(&v[0]), 0.5);
    EXPECT_EQ(XAVGetDouble(&v[1]), 0.75);
    EXPECT_EQ(XAVGetDouble(&v[2]), 0.875);
    EXPECT_EQ(XAVGetDouble(&v[3]), 0.9375);
    EXPECT_EQ(m_Drv.ReadInputs(1, p, 0), XR_OK);
    EXPECT_EQ(XAVGetDouble(&v[0]), 0.5);
}

// ---- Value types --------------------------------------------------------------------------

TEST_F(MockIoTest, TypedTargetsTruncateAndSaturate)
{
    struct Case {
        XSHORT type;
        double offset;
        XSHORT result;
        int64_t value;  // of the integer types
    };
    const Case cases[] = {
        {XAV_LONG, 2.9, XR_OK, 2},
        {XAV_LONG, -2.9, XR_OK, -2},
        {XAV_LONG, 3e9, XR_TOO_BIG, INT32_MAX},
        {XAV_LONG, -3e9, XR_TOO_SMALL, INT32_MIN},
        {XAV_BYTE, 300.0, XR_TOO_BIG, 255},
        {XAV_WORD, -1.0, XR_TOO_SMALL, 0},
    };
    ASSERT_TRUE(m_Drv.SetCount(1));
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.offset));
        m_Drv.SetItem(0, MOCK_CONST, 1.0, c.offset, 0.0, 0.0, 0.0);
        _XAV v{};
        v.avi = XAviOfType(c.type);
        _XAV* p = &v;
        EXPECT_EQ(m_Drv.ReadInputs(0, &p, 1), c.result);
        EXPECT_EQ(XAVType(&v), c.type);
        EXPECT_EQ(XAVQuality(&v), 0xC0);
        double d = GetDoubleFromAnyVar(&v);
        EXPECT_EQ(static_cast<int64_t>(d), c.value);
    }
    // A value without a type becomes a Double.
    m_Drv.SetItem(0, MOCK_CONST, 1.0, 1.25, 0.0, 0.0, 0.0);
    _XAV v{};
    _XAV* p = &v;
    EXPECT_EQ(m_Drv.ReadInputs(0, &p, 1), XR_OK);
    EXPECT_EQ(XAVType(&v), XAV_DOUBLE);
    EXPECT_EQ(XAVGetDouble(&v), 1.25);
}

TEST_F(MockIoTest, WriteSetsTheOffsetFromTheFirstValueAndEchoesAll)
{
    ASSERT_TRUE(m_Drv.SetCount(2));
    Open();
    _XAV in[2] = {DoubleValue(4.5), {}};
    in[1].avi = static_cast<XWORD>(XAviOfType(XAV_LONG) | 0x44);
    in[1].av.xLong = -9;
    _XAV echo[2] = {};
    _XAV* pin[2] = {&in[0], &in[1]};
    _XAV* pecho[2] = {&echo[0], &echo[1]};
    for (XLONG a : {1, 2, -1}) {  // in the table, at the count, negative
        SCOPED_TRACE(a);
        echo[0] = echo[1] = _XAV{};
        EXPECT_EQ(m_Drv.WriteOutputs(a, pin, pecho, 2), XR_OK);
        EXPECT_EQ(echo[0].avi, in[0].avi);
        EXPECT_EQ(XAVGetDouble(&echo[0]), 4.5);
        EXPECT_EQ(echo[1].avi, in[1].avi);
        EXPECT_EQ(XAVGetLong(&echo[1]), -9);
    }
    EXPECT_EQ(m_Drv.GetItem(1)->dOffset.load(), 4.5);
    EXPECT_EQ(m_Drv.GetItem(0)->dOffset.load(), 0.0);
    // Without an echo table.
    in[0].av.xDouble = -1.0;
    EXPECT_EQ(m_Drv.WriteOutputs(0, pin, nullptr, 1), XR_OK);
    EXPECT_EQ(m_Drv.GetItem(0)->dOffset.load(), -1.0);
}

// ---- Driver tasks -------------------------------------------------------------------------

// A driver task that records the driver cycles it ran in.
class CountingTask : public XIODrvTask {
public:
    CountingTask(MockIo* pDrv, XDWORD dwFactor, XSHORT nResult = XR_OK) : m_pDrv(pDrv), m_nResult(nResult)
    {
        SetExecFactor(dwFactor);
    }
    XSHORT Main() override
    {
        m_Runs.push_back(m_pDrv->GetCycleCount());
        return m_nResult;
    }
    MockIo* m_pDrv;
    XSHORT m_nResult;
    std::vector<XDWORD> m_Runs;
};

TEST_F(MockIoTest, DriverTasksRunAtTheirExecutionFactors)
{
    CountingTask t1(&m_Drv, 1), t3(&m_Drv, 3), t0(&m_Drv, 0);
    ASSERT_TRUE(m_Drv.SetIOTaskCount(3));
    for (CountingTask* t : {&t1, &t3, &t0}) {
        t->SetOwnerIODrvAndIndex(&m_Drv, m_Drv.AddIOTask(t));
    }
    Open(5000, 1000000);  // 5 s: beyond 32 bits of ns
    EXPECT_EQ(m_Drv.GetTickNanoSecSize(0), 5000000000LL);
    EXPECT_EQ(m_Drv.GetTickNanoSecSize(2), 5000000000LL);
    EXPECT_EQ(m_Drv.GetTickNanoSecSize(3), MockIo::BAD_TASK_NS);
    EXPECT_EQ(m_Drv.GetTickNanoSecSize(-1), MockIo::BAD_TASK_NS);
    EXPECT_DOUBLE_EQ(t3.GetPeriod(), 15.0);  // the task's period from the driver's
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(m_Drv.Main(), XR_OK);
    EXPECT_EQ(t1.m_Runs, (std::vector<XDWORD>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(t3.m_Runs, (std::vector<XDWORD>{0, 3, 6}));
    EXPECT_EQ(t0.m_Runs, t1.m_Runs);  // a factor of 0 counts as 1
    // A reopened driver starts counting again.
    m_Drv.Close();
    ASSERT_EQ(m_Drv.Open(&m_Par, 0), XR_OK);
    EXPECT_EQ(m_Drv.GetCycleCount(), 0u);
    m_Drv.Close();  // before the tasks go
    m_bOpen = false;
}

TEST_F(MockIoTest, AnErrorOfADriverTaskStopsTheCycle)
{
    CountingTask a(&m_Drv, 1, XR_FALSE), b(&m_Drv, 2, XR_NOT_IMPLEMENTED), c(&m_Drv, 1);
    ASSERT_TRUE(m_Drv.SetIOTaskCount(3));
    for (CountingTask* t : {&a, &b, &c})
        t->SetOwnerIODrvAndIndex(&m_Drv, m_Drv.AddIOTask(t));
    Open();
    EXPECT_EQ(m_Drv.Main(), XR_NOT_IMPLEMENTED);  // cycle 0: b fails, c is not run
    EXPECT_EQ(m_Drv.Main(), XR_OK);               // cycle 1: b is not due, a warning is no error
    EXPECT_EQ(a.m_Runs, (std::vector<XDWORD>{0, 1}));
    EXPECT_EQ(c.m_Runs, (std::vector<XDWORD>{1}));
    EXPECT_EQ(m_Drv.GetCycleCount(), 2u);
    m_Drv.Close();  // before the tasks go
    m_bOpen = false;
}

// ---- Configuration record -----------------------------------------------------------------

std::vector<uint8_t> Save(MockIo& d)
{
    GMemStream s(nullptr, 1 << 16);
    const XLONG n = d.XSave(&s);
    EXPECT_GT(n, 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0)
        s.Read(bytes.data(), n);
    return bytes;
}

XLONG Load(MockIo& d, const std::vector<uint8_t>& bytes)
{
    GMemStream s(nullptr, static_cast<XLONG>(bytes.size()) + 16);
    if (!bytes.empty())
        s.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    return d.XLoad(&s);
}

// Big-endian pieces of a hand-written record.
void PutBE(std::vector<uint8_t>& b, uint64_t v, int nBytes)
{
    for (int i = nBytes - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutD(std::vector<uint8_t>& b, double d)
{
    uint64_t u = 0;
    std::memcpy(&u, &d, 8);
    PutBE(b, u, 8);
}

TEST(MockIoStream, RecordIsByteExactAndRoundTrips)
{
    MockIo d;
    ASSERT_TRUE(d.SetCount(2));
    d.SetItem(0, MOCK_SINE | 0x8000, 1.5, -2.0, 10.0, 0.5, 0.25);
    d.SetItem(1, MOCK_LAG, 1.0, 0.0, 0.0, 0.9, 3.0);
    std::vector<uint8_t> expected;
    PutBE(expected, 0x0001, 2);  // run-time flags: enabled
    PutBE(expected, 20, 4);      // capacity
    PutBE(expected, 2, 4);       // count
    PutBE(expected, 0x8004, 2);
    for (double v : {1.5, -2.0, 10.0, 0.5, 0.25})
        PutD(expected, v);
    PutBE(expected, 0x0005, 2);
    for (double v : {1.0, 0.0, 0.0, 0.9, 3.0})
        PutD(expected, v);
    const std::vector<uint8_t> bytes = Save(d);
    EXPECT_EQ(bytes, expected);

    MockIo e;
    EXPECT_EQ(Load(e, bytes), static_cast<XLONG>(bytes.size()));
    EXPECT_EQ(e.GetCount(), 2);
    EXPECT_EQ(Save(e), bytes);

    // A larger capacity grows the table and is kept.
    std::vector<uint8_t> big = bytes;
    big[4] = 0x01;  // capacity 276
    MockIo f;
    EXPECT_EQ(Load(f, big), static_cast<XLONG>(big.size()));
    EXPECT_EQ(f.GetCapacity(), 276);
    EXPECT_EQ(Save(f), big);
}

TEST(MockIoStream, MalformedRecordsAreRefused)
{
    auto header = [](int64_t capacity, int64_t count) {
        std::vector<uint8_t> b;
        PutBE(b, 1, 2);
        PutBE(b, static_cast<uint64_t>(capacity), 4);
        PutBE(b, static_cast<uint64_t>(count), 4);
        return b;
    };
    std::vector<uint8_t> oneItem = header(20, 1);
    PutBE(oneItem, 4, 2);
    for (int i = 0; i < 5; ++i)
        PutD(oneItem, 1.0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        XLONG result;
    };
    const std::vector<Case> cases = {
        {"empty", {}, XR_STREAM_UNDERFLOW},
        {"no count", {0, 1, 0, 0, 0, 20}, XR_STREAM_UNDERFLOW},
        {"negative capacity", header(-1, 0), XR_INVALID_FORMAT},
        {"huge capacity", header(0x7FFFFFFF, 0), XR_INVALID_FORMAT},
        {"capacity above the limit", header(MockIo::MAX_ITEMS + 1, 0), XR_INVALID_FORMAT},
        {"count above capacity", header(20, 21), XR_INVALID_FORMAT},
        {"negative count", header(20, -5), XR_INVALID_FORMAT},
        {"huge count", header(MockIo::MAX_ITEMS, 0x7FFFFFFF), XR_INVALID_FORMAT},
        {"items missing", header(20, 2), XR_STREAM_UNDERFLOW},
        {"item cut", std::vector<uint8_t>(oneItem.begin(), oneItem.end() - 3), XR_STREAM_UNDERFLOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MockIo d;
        EXPECT_EQ(Load(d, c.bytes), c.result);
        EXPECT_LE(d.GetCount(), d.GetCapacity());
        // Reading every address of what was loaded is safe.
        for (XLONG a = -1; a <= d.GetCount(); ++a) {
            _XAV v = DoubleValue();
            _XAV* p = &v;
            d.ReadInputs(a, &p, 1);
        }
    }
    MockIo ok;
    EXPECT_EQ(Load(ok, oneItem), static_cast<XLONG>(oneItem.size()));
}

// ---- Threads ------------------------------------------------------------------------------

// An output task writes an item's offset while an input task reads its lag and another the
// same item: the shared words are atomics, so this is clean under ThreadSanitizer.
TEST(MockIoThreads, OutputsAndInputsOnDifferentThreads)
{
    MockIo d;
    d.SetManualCycles(true);
    ASSERT_TRUE(d.SetCount(2));
    d.SetItem(0, MOCK_CONST, 0.0, 0.0, 0.0, 0.0, 0.0);
    d.SetItem(1, MOCK_LAG, 1.0, 0.0, 0.0, 0.5, 0.0);
    _XIODP par{1, 64000, 5, nullptr, nullptr, nullptr, &d, 1000000};
    ASSERT_EQ(d.Open(&par, 0), XR_OK);
    constexpr int kRounds = 20000;
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            _XAV v = DoubleValue(1.0 + (i & 1));
            _XAV* p = &v;
            d.WriteOutputs(0, &p, nullptr, 1);
        }
    });
    std::vector<std::thread> readers;
    for (XLONG a : {0, 1}) {
        readers.emplace_back([&d, a] {
            for (int i = 0; i < kRounds; ++i) {
                _XAV v = DoubleValue();
                _XAV* p = &v;
                d.ReadInputs(a, &p, 1);
                EXPECT_GE(XAVGetDouble(&v), 0.0);
                EXPECT_LE(XAVGetDouble(&v), 2.0);
            }
        });
    }
    writer.join();
    for (std::thread& t : readers)
        t.join();
    d.Close();
}

}  // namespace
