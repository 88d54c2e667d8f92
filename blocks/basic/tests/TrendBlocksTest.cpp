// Trend blocks TRND and TRNDV: the processing of a sampling period against Python's statistics
// module, saturation reports, rings, stamps and wrap counts in step, reset and hold, archive
// groups, vectors read by their element type, and rings whose geometry does not fit refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ArcRig.h"
#include "archives/XArcBlock.h"
#include "protocol/DXdgRecords.h"
#include "BasicHarness.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"
#include "platform/XResult.h"
#include "platform/XTime.h"

using namespace basictest;
using namespace arcrig;

namespace {

// Feeds values to TRND and TRNDV one execution at a time and checks what reaches their rings,
// outputs and archive groups. A test first sizes the rings with SizeTrnd or SizeTrndv, since Init
// and Main refuse rings that don't fit n, l and btype, then runs Init and calls Main for each
// execution. Every pfac executions give one sample, stored in the value ring or rings together
// with an 8-byte stamp in a ring of its own. Elem and Stamps read the rings back, oldest first,
// and ArcExec provides the archive whose groups are compared.
struct RefRow {
    int ptype, pfac;
    std::vector<double> u, y;
};
// In each row, u is the input of successive executions and y the samples that must come out of
// them with that ptype and pfac.
const RefRow kRef[] = {
#include "TrendRef.inc"
};

void Set(Rig& r, const XCHAR* pin, double v) { XDouble2AnyVar(r.In(pin), v); }

// Gives ring i nValues elements of type t (and data), as a configuration does.
void SizeRing(Rig& r, XSHORT i, XSHORT t, XLONG nValues)
{
    _XABV* a = r->GetArrAddr(i);
    a->avi = static_cast<XWORD>(XAviOfType(t) | XAE_ACTIVE);
    // The element size must be set before the resize below, which works in bytes: 100 Doubles
    // become 800 bytes.
    a->nElemSize = SizeOfAnyVar(t);
    r.ResizeArray(i, nValues * a->nElemSize);
}

// A TRND with n signals of l samples of type t, its rings sized to fit.
void SizeTrnd(Rig& r, int n, int l, XSHORT t)
{
    Set(r, u"n", n);
    Set(r, u"l", l);
    Set(r, u"btype", t);
    // The arrays are allocated once n, l and btype are set, and then sized one by one.
    r.AllocateArrays();
    for (XSHORT i = 0; i < n; ++i)
        SizeRing(r, i, t, l);
    // Ring 4 is the stamp ring. Its elements are single bytes, 8 to a stamp, so 10 samples need
    // 80.
    r.ResizeArray(4, 8 * l);
}

void SizeTrndv(Rig& r, int n, int l, XSHORT t)
{
    Set(r, u"n", n);
    Set(r, u"l", l);
    Set(r, u"btype", t);
    // One ring holds the samples of all signals, n values for each execution: 4 signals of 10
    // samples take 40 elements, while the stamp ring needs just 10 stamps.
    SizeRing(r, 0, t, n * l);
    r.ResizeArray(1, 8 * l);
}

// Element i (0 the oldest) of a ring as a double.
double Elem(const _XABV* a, XLONG i)
{
    _XAV v;
    // A negative index counts back from the newest element, so -1 reads the latest sample.
    EXPECT_EQ(XArrGetItem(a, i, &v), XR_OK);
    return GetDoubleFromAnyVar(&v);
}

// The stamps of the stamp ring, oldest first.
std::vector<_GTS> Stamps(const _XABV* bts)
{
    std::vector<_GTS> v;
    const XLONG n = XArrItemCount(bts) / 8;
    for (XLONG k = 0; k < n; ++k) {
        uint64_t u = 0;
        // Stamps are stored with the most significant byte first, so each byte shifts the earlier
        // ones up by 8 bits: final bytes 1 and 2 give 258. Each byte is addressed through the
        // ring, so its wrap needs no care here.
        for (XLONG b = 0; b < 8; ++b)
            u = u << 8 | *XArrItemAddr(bts, 8 * k + b);
        v.push_back(static_cast<_GTS>(u));
    }
    return v;
}

class TrendBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

}  // namespace

TEST_F(TrendBlocks, ProcessingEqualsPythonStatistics)
{
    for (const RefRow& row : kRef) {
        SCOPED_TRACE("ptype " + std::to_string(row.ptype) + " pfac " + std::to_string(row.pfac));
        Rig r(u"TRND");
        // Double elements keep the results free of saturation and rounding to integers, and the
        // ring holds 100 samples, the most a reference row may expect.
        SizeTrnd(r, 1, 100, XAV_DOUBLE);
        Set(r, u"ptype1", row.ptype);
        Set(r, u"pfac", row.pfac);
        Set(r, u"RUN", 1);
        ASSERT_EQ(r->Init(0), XR_OK);
        for (double u : row.u) {
            Set(r, u"u1", u);
            ASSERT_EQ(r->Main(), XR_OK);
        }
        const _XABV* b1 = r.Arr(u"B1");
        ASSERT_EQ(XArrItemCount(b1), static_cast<XLONG>(row.y.size()));
        // The tolerance is relative for large values and absolute below 1: 5000 may be off by
        // 5e-4, while 0.01 may be off by 1e-7.
        for (size_t k = 0; k < row.y.size(); ++k)
            EXPECT_NEAR(Elem(b1, static_cast<XLONG>(k)), row.y[k], 1e-7 * std::max(1.0, std::fabs(row.y[k]))) << k;
        EXPECT_EQ(XPinDouble(r.Out(u"y1")), Elem(b1, -1));
        EXPECT_EQ(XArrItemCount(r.Arr(u"BTS")), 8 * static_cast<XLONG>(row.y.size()));
    }
}

TEST_F(TrendBlocks, SaturationIsStoredAndReportedPerSignal)
{
    Rig r(u"TRND");
    SizeTrnd(r, 2, 10, XAV_BYTE);
    Set(r, u"RUN", 1);
    ASSERT_EQ(r->Init(0), XR_OK);
    struct Row {
        double u1, u2;
        double b1, b2;
        XLONG iE;
    };
    // The low byte of iE marks signals cut at the lower limit and the high byte those cut at the
    // upper one, with bit 0 for signal 1 and bit 1 for signal 2. In the third row -1 sets 0x0001
    // and 256 sets 0x0200, together 0x0201. All rows run on one block, so the final 0 shows that
    // old reports don't linger.
    const Row rows[] = {
        {300, 10, 255, 10, 0x0100},  // signal 1 cut to the highest Byte
        {10, -5, 10, 0, 0x0002},     // signal 1 clears, signal 2 raised to the lowest
        {-1, 256, 0, 255, 0x0201},
        {0, 255, 0, 255, 0},
    };
    for (const Row& w : rows) {
        Set(r, u"u1", w.u1);
        Set(r, u"u2", w.u2);
        ASSERT_EQ(r->Main(), XR_OK);
        SCOPED_TRACE(w.u1);
        EXPECT_EQ(Elem(r.Arr(u"B1"), -1), w.b1);
        EXPECT_EQ(Elem(r.Arr(u"B2"), -1), w.b2);
        EXPECT_EQ(XPinDouble(r.Out(u"y1")), w.u1);  // the output shows the unsaturated value
        EXPECT_EQ(XPinLong(r.Out(u"iE")), w.iE);
    }
}

TEST_F(TrendBlocks, RingsStampsAndWrapCountsStayInStep)
{
    Rig r(u"TRND");
    SizeTrnd(r, 2, 3, XAV_LONG);
    Set(r, u"RUN", 1);
    ASSERT_EQ(r->Init(0), XR_OK);
    const _XABV *b1 = r.Arr(u"B1"), *b2 = r.Arr(u"B2"), *bts = r.Arr(u"BTS");
    // Eight samples go into rings of three: the fourth is the first to push out an old one, and
    // the sixth brings the tail back to the start.
    for (int k = 1; k <= 8; ++k) {
        Set(r, u"u1", k);
        Set(r, u"u2", -k);
        _GTS before = 0, after = 0;
        // Reading the clock on both sides of Main brackets the stamp taken inside it, so the
        // newest stamp can be checked without a fake clock.
        MakeTimeStamp(&before);
        ASSERT_EQ(r->Main(), XR_OK);
        MakeTimeStamp(&after);
        SCOPED_TRACE(k);
        const XLONG n = std::min(k, 3);
        ASSERT_EQ(XArrItemCount(b1), n);
        ASSERT_EQ(XArrItemCount(b2), n);
        for (XLONG i = 0; i < n; ++i) {
            // The ring holds the last n inputs: for k = 5 and n = 3 these are 3, 4 and 5.
            EXPECT_EQ(Elem(b1, i), k - n + 1 + i);
            EXPECT_EQ(Elem(b2, i), -(k - n + 1 + i));
        }
        const std::vector<_GTS> ts = Stamps(bts);
        ASSERT_EQ(ts.size(), static_cast<size_t>(n));
        EXPECT_GE(ts.back(), before);
        EXPECT_LE(ts.back(), after);
        // Equal neighbours are allowed, because two executions may read the same clock value.
        for (size_t i = 1; i < ts.size(); ++i)
            EXPECT_LE(ts[i - 1], ts[i]);
        // Heads and tails are byte offsets, so they are divided by the element size, 4 for a Long
        // and 8 for a stamp. Equal results mean that a value and its stamp sit at the same
        // position, which is what pairs them.
        EXPECT_EQ(b1->lHead / 4, bts->lHead / 8);
        EXPECT_EQ(b1->lTail / 4, bts->lTail / 8);
        EXPECT_EQ(b1->wTailCnt, bts->wTailCnt);
        EXPECT_EQ(b2->wTailCnt, bts->wTailCnt);
    }
    // Init emptied the rings once (1); the tails wrapped after samples 6 (and 9).
    EXPECT_EQ(bts->wTailCnt, 2);
}

TEST_F(TrendBlocks, ResetHoldAndInit)
{
    Rig r(u"TRND");
    SizeTrnd(r, 1, 5, XAV_DOUBLE);
    Set(r, u"ptype1", 4);  // sum over 3 executions
    Set(r, u"pfac", 3);
    Set(r, u"RUN", 1);
    ASSERT_EQ(r->Init(0), XR_OK);
    const _XABV *b1 = r.Arr(u"B1"), *bts = r.Arr(u"BTS");
    // An ASSERT that fails in this lambda leaves only the lambda; the test itself goes on.
    auto run = [&](double u) {
        Set(r, u"u1", u);
        ASSERT_EQ(r->Main(), XR_OK);
    };
    run(1);
    run(2);
    // RUN false: the period waits, whatever the input does.
    Set(r, u"RUN", 0);
    // With 1 and 2 already summed, these two values must neither be added nor counted, so the 4
    // that follows completes the period with 1 + 2 + 4 = 7.
    run(100);
    run(100);
    EXPECT_EQ(XPinLong(r.Stat(u"pcnt")), 2);
    Set(r, u"RUN", 1);
    run(4);
    ASSERT_EQ(XArrItemCount(b1), 1);
    EXPECT_EQ(Elem(b1, 0), 7.0);
    // R1 empties the rings (their wrap counts advance) and holds them empty.
    const XWORD w = bts->wTailCnt;
    run(5);
    Set(r, u"R1", 1);
    run(6);
    run(6);
    run(6);
    EXPECT_EQ(bts->lHead, -1);
    EXPECT_EQ(b1->lHead, -1);
    // Each of the three executions with R1 empties the rings and advances the count, even when
    // they are already empty. The 5 is dropped with its unfinished period, so the sum afterwards
    // is 1 + 1 + 1 = 3.
    EXPECT_EQ(bts->wTailCnt, w + 3);
    EXPECT_EQ(XPinLong(r.Stat(u"pcnt")), 0);
    Set(r, u"R1", 0);
    run(1);
    run(1);
    run(1);
    ASSERT_EQ(XArrItemCount(b1), 1);
    EXPECT_EQ(Elem(b1, 0), 3.0);
    // Warm Init keeps everything; cold Init empties and advances the wrap count.
    const XWORD w2 = bts->wTailCnt;
    ASSERT_EQ(r->Init(1), XR_OK);
    EXPECT_EQ(XArrItemCount(b1), 1);
    EXPECT_EQ(bts->wTailCnt, w2);
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(XArrItemCount(b1), 0);
    EXPECT_EQ(bts->wTailCnt, w2 + 1);
}

TEST_F(TrendBlocks, RingsThatDoNotFitTheGeometryAreRefused)
{
    struct Case {
        const char* name;
        void (*spoil)(Rig&);
        XSHORT result;
    };
    // Each case spoils one thing in a block sized for one signal of 10 Doubles. The value ring
    // then has 80 bytes, so 72 hold just 9 samples. A head of 4 lies inside an 8-byte stamp, and a
    // value head of 8 over an empty stamp ring means values without stamps.
    const Case cases[] = {
        {"value ring one sample short", [](Rig& r) { r.ResizeArray(0, 8 * 9); }, XR_RANGE_CHECK},
        {"value ring of another type", [](Rig& r) { SizeRing(r, 0, XAV_LONG, 10); }, XR_INVALID_VAR_TYPE},
        {"stamp ring not whole stamps", [](Rig& r) { r.ResizeArray(4, 79); }, XR_RANGE_CHECK},
        {"stamp ring of Double elements", [](Rig& r) { SizeRing(r, 4, XAV_DOUBLE, 10); }, XR_INVALID_VAR_TYPE},
        {"second ring without data", [](Rig& r) { Set(r, u"n", 2); }, XR_RANGE_CHECK},
        {"five signals", [](Rig& r) { Set(r, u"n", 5); }, XR_INVALID_PARAM},
        {"no samples", [](Rig& r) { Set(r, u"l", 0); }, XR_INVALID_PARAM},
        {"value type 9", [](Rig& r) { XAVSetLong(r.In(u"btype"), 9); }, XR_INVALID_PARAM},
        {"stamp position inside a stamp", [](Rig& r) { r.Arr(u"BTS")->lHead = 4, r.Arr(u"BTS")->lTail = 0; },
         XR_RANGE_CHECK},
        {"value ring ahead of the stamps",
         [](Rig& r) { r.Arr(u"B1")->lHead = 8, r.Arr(u"B1")->lTail = 0; }, XR_RANGE_CHECK},
        {"stop when full", [](Rig& r) { r.Arr(u"B1")->avi |= XAE_STOP_FULL; }, XR_RANGE_CHECK},
        {"not a ring", [](Rig& r) { r.Arr(u"B1")->wFlags &= ~XAF_RING; }, XR_RANGE_CHECK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(u"TRND");
        SizeTrnd(r, 1, 10, XAV_DOUBLE);
        // B2 is emptied for every case, harmless while n is 1; raising n to 2 then meets a ring
        // without data.
        r.ResizeArray(1, 0);  // B2 without data
        Set(r, u"RUN", 1);
        c.spoil(r);
        // The copy is made after spoiling, so it includes any head the case has set. A refused
        // cold Init must not empty the ring or advance its wrap count, as an accepted one would.
        const _XABV before = *r.Arr(u"B1");
        EXPECT_EQ(r->Init(0), c.result);
        // Main repeats the checks instead of relying on Init, since sizes and parameters can
        // change in between.
        EXPECT_EQ(r->Main(), c.result);
        EXPECT_EQ(r.Arr(u"B1")->lHead, before.lHead);
        EXPECT_EQ(r.Arr(u"B1")->wTailCnt, before.wTailCnt);
    }
    // The rings of the vector block likewise.
    Rig v(u"TRNDV");
    SizeTrndv(v, 4, 10, XAV_DOUBLE);
    ASSERT_EQ(v->Init(0), XR_OK);
    // Five signals of 10 samples need 50 elements, but the ring was sized for 40; only Main can
    // notice this, as Init has already passed.
    Set(v, u"n", 5);
    EXPECT_EQ(v->Main(), XR_RANGE_CHECK);
}

TEST_F(TrendBlocks, EveryAfacthSampleIsArchivedAsOneGroup)
{
    Rig r(u"TRND");
    SizeTrnd(r, 2, 10, XAV_LONG);
    Set(r, u"RUN", 1);
    Set(r, u"afac", 3);
    XAVSetWord(r.In(u"arc"), 1);
    Set(r, u"id", 9);
    ASSERT_EQ(r->Init(0), XR_OK);
    auto run = [&](int k) {
        Set(r, u"u1", k);
        Set(r, u"u2", -300000.0 * k);
        ASSERT_EQ(r->Main(), XR_OK);
    };
    {
        // Without an archive core nothing is counted.
        run(1);
        run(2);
        EXPECT_EQ(XPinLong(r.Stat(u"acnt")), 0);
    }
    ArcExec arc;
    for (int k = 1; k <= 7; ++k)
        run(k);
    // With afac 3, samples 3 and 6 of the seven are archived, each as one group with a value per
    // signal: 3 and -300000 * 3 = -900000. The seventh is left over, so acnt is 1.
    EXPECT_EQ(arc.TakeGroups(), (std::vector<Group>{{XAV_LONG, 9, {3, -900000}}, {XAV_LONG, 9, {6, -1800000}}}));
    EXPECT_EQ(XPinLong(r.Stat(u"acnt")), 1);
}

TEST_F(TrendBlocks, VectorSamplesReadByElementType)
{
    // The source vectors: Long and Double, and a vector of texts.
    std::vector<XBYTE> data(64);
    // Builds a one-row vector over the shared buffer. lHead is the byte offset where the used
    // elements end, and the tail of 0 is what makes it a plain vector. It holds no copy, so data
    // must outlive it.
    auto vec = [&](XSHORT t, XLONG used) {
        _XABV a{};
        a.avi = XAviOfType(t);
        a.nElemSize = SizeOfAnyVar(t);
        a.nRows = 1;
        a.lByteSize = static_cast<XLONG>(data.size());
        a.lHead = used * a.nElemSize;
        a.lTail = 0;
        a.pData = data.data();
        return a;
    };
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t v = (i + 1) * -1000;
        std::memcpy(data.data() + 4 * i, &v, 4);
    }
    _XABV longs = vec(XAV_LONG, 3);
    struct Case {
        const char* name;
        _XABV* pVec;
        std::vector<double> stored;
        XSHORT iE;
    };
    _XABV ring = longs;
    // A tail other than 0 makes the same data a ring, which the block doesn't read as a vector.
    ring.lTail = 4;
    // The block stores n = 5 values in every case and fills the missing ones with 0. Without a
    // vector it reports through iE while Main still returns XR_OK, so values and stamps stay
    // paired.
    const Case cases[] = {
        {"Long vector shorter than n", &longs, {-1000, -2000, -3000, 0, 0}, 0},
        {"no vector", nullptr, {0, 0, 0, 0, 0}, XR_INVALID_PARAM},
        {"a ring is no vector", &ring, {0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(u"TRNDV");
        SizeTrndv(r, 5, 4, XAV_DOUBLE);
        XSetPinRef(r.In(u"uVec"), c.pVec);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        const _XABV* bval = r.Arr(u"Bval");
        ASSERT_EQ(XArrItemCount(bval), 5);
        for (XLONG i = 0; i < 5; ++i)
            EXPECT_EQ(Elem(bval, i), c.stored[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(XPinLong(r.Out(u"iE")), c.iE);
        EXPECT_EQ(XArrItemCount(r.Arr(u"BTS")), 8);
    }
    // A vector present at Init must be readable as numbers.
    Rig r(u"TRNDV");
    SizeTrndv(r, 5, 4, XAV_DOUBLE);
    _XABV texts = vec(XAV_STRING, 1);
    // The vector is connected before Init because its type is checked there.
    XSetPinRef(r.In(u"uVec"), &texts);
    EXPECT_EQ(r->Init(0), XR_INVALID_VAR_TYPE);
}

TEST_F(TrendBlocks, VectorHoldFactorAndTruncatedGroup)
{
    std::vector<double> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = 0.5 * static_cast<double>(i);
    _XABV doubles{};
    doubles.avi = XAviOfType(XAV_DOUBLE);
    doubles.nElemSize = 8;
    doubles.nRows = 1;
    doubles.lByteSize = 64 * 8;
    // A head equal to the byte size marks the vector as full, with all 64 values in use.
    doubles.lHead = 64 * 8;
    doubles.lTail = 0;
    doubles.pData = reinterpret_cast<XBYTE*>(data.data());

    ArcExec arc;
    Rig r(u"TRNDV");
    SizeTrndv(r, 64, 3, XAV_DOUBLE);
    XSetPinRef(r.In(u"uVec"), &doubles);
    Set(r, u"pfac", 2);
    Set(r, u"afac", 1);
    XAVSetWord(r.In(u"arc"), 1);
    Set(r, u"id", 4);
    ASSERT_EQ(r->Init(0), XR_OK);
    const _XABV* bval = r.Arr(u"Bval");
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XArrItemCount(bval), 0);  // every second execution samples
    ASSERT_EQ(r->Main(), XR_OK);
    ASSERT_EQ(XArrItemCount(bval), 64);
    EXPECT_EQ(Elem(bval, 63), 31.5);
    // 64 Doubles do not fit one group of 200 bytes: the first 25 are written, iE tells.
    const std::vector<Group> g = arc.TakeGroups();
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].id, 4);
    // 200 / 8 = 25, so index 24 is the last one written, with 0.5 * 24 = 12. The ring still has
    // all 64 values; only the archive group is cut short.
    ASSERT_EQ(g[0].values.size(), 25u);
    EXPECT_EQ(g[0].values[24], 12.0);
    EXPECT_EQ(XPinLong(r.Out(u"iE")), XR_RANGE_CHECK);
    // HLD freezes the counter and the rings.
    Set(r, u"HLD", 1);
    // With pfac 2, two counted executions would store a sample, so the unchanged 64 values show
    // that neither was counted. After the hold it takes two more executions to reach 128.
    ASSERT_EQ(r->Main(), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XPinLong(r.Out(u"iE")), -1);
    EXPECT_EQ(XArrItemCount(bval), 64);
    Set(r, u"HLD", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XArrItemCount(bval), 64);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(XArrItemCount(bval), 128);
}

TEST_F(TrendBlocks, ConfigurationRecordCarriesTheSamplingPeriod)
{
    Rig r(u"TRND");
    SizeTrnd(r, 2, 10, XAV_DOUBLE);
    r.SetPeriod(0.1);
    Set(r, u"pfac", 3);
    // Only u2 gets a source, so the record must show both forms of a name: an empty text for u1,
    // not a null pointer, and the source's name for u2.
    r.Connect(u"u2", 5);
    ASSERT_EQ(r->Init(0), XR_OK);
    _RTGC cfg{};
    ASSERT_EQ(static_cast<XArcBlock*>(r.Block())->GetCfg(&cfg), XR_OK);
    // The record gives the time between samples, not the task period: 0.1 s * 3. The product isn't
    // exactly 0.3 in binary, so the comparison allows a few units in the last place.
    EXPECT_DOUBLE_EQ(cfg.dPeriod, 0.3);
    EXPECT_EQ(N(cfg.pszTitle), "Trend Title");
    ASSERT_NE(cfg.apszNames[0], nullptr);
    EXPECT_EQ(N(cfg.apszNames[0]), "");  // not connected
    EXPECT_EQ(N(cfg.apszNames[1]).rfind("Task.SRC:", 0), 0u) << N(cfg.apszNames[1]);
    // A null entry follows the names of the n = 2 signals.
    EXPECT_EQ(cfg.apszNames[2], nullptr);
    Clear_RPL_GET_TRND_CFG(&cfg);
}
