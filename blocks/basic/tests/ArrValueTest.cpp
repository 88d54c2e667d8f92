// Array-value helpers over the runtime's ring push and pop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/XArrValue.h"

namespace {

// An array of n elements of a type and size, in buffer mode, empty.
struct Ring {
    // The 0xEE fill makes bytes that were never written stand out from zeros. arr.pData points
    // into data, so data must not be resized, and a copied Ring would still point at the first
    // one's bytes.
    Ring(XLONG n, XSHORT nType = XAV_DOUBLE, XSHORT nElemSize = 8, XWORD wMode = 0)
        : data(static_cast<size_t>(n * nElemSize), 0xEE)
    {
        arr.wFlags = 0x0600;
        // One word holds both the element type and the ring flags. XAE_ACTIVE is what lets pushes
        // in; wMode can add XAE_STOP_FULL.
        arr.avi = static_cast<XWORD>(XAviOfType(nType) | XAE_ACTIVE | wMode);
        arr.wTailCnt = 0;
        arr.nElemSize = nElemSize;
        arr.nRows = 1;
        arr.lByteSize = n * nElemSize;
        // Head and tail are byte offsets, not indices, and -1 in both marks the empty ring.
        arr.lHead = -1;
        arr.lTail = -1;
        arr.pData = data.data();
    }
    // Expects result 0, so it suits only values that fit the element type; a saturating push
    // returns another code.
    void Push(double v) { EXPECT_EQ(XPushDouble(&arr, v), 0) << v; }
    // Copies eight bytes, so it is for Double rings only.
    double Buf(XLONG i) const
    {
        double v;
        std::memcpy(&v, XBufItem(&arr, i), sizeof(v));
        return v;
    }
    std::vector<XBYTE> data;
    _XABV arr{};
};

}  // namespace

TEST(ArrValue, RingAddressingAfterThreePushes)
{
    // Indices from 0 up count from the oldest element, negative ones back from the newest: with
    // three elements, -3 and 0 are the same one.
    Ring r(5);
    for (double v : {1.0, 2.0, 3.0})
        r.Push(v);
    EXPECT_EQ(r.Buf(-1), 3.0);
    EXPECT_EQ(r.Buf(0), 1.0);
    EXPECT_EQ(r.Buf(2), 3.0);
    EXPECT_EQ(r.Buf(-3), 1.0);
    EXPECT_EQ(XBufItemD(&r.arr, 1), XBufItem(&r.arr, 1));
}

TEST(ArrValue, OverwrittenRingWrapsItsTail)
{
    // Seven pushes into five slots leave 6, 7, 3, 4, 5 in storage. The oldest is in slot 2, hence
    // a tail of 16 bytes; index 4 is slot 6, which wraps to slot 1 and finds 7.
    Ring r(5);
    for (int k = 1; k <= 7; ++k)
        r.Push(k);
    EXPECT_EQ(r.Buf(0), 3.0);
    EXPECT_EQ(r.Buf(-1), 7.0);
    EXPECT_EQ(r.Buf(4), 7.0);   // i >= 0 wraps at the capacity
    EXPECT_EQ(r.Buf(-5), 3.0);  // i < 0 wraps below 0
    EXPECT_TRUE(r.arr.avi & XAE_FULL);
    EXPECT_EQ(r.arr.lTail, 2 * 8);
    EXPECT_EQ(r.arr.wTailCnt, 0);
    // 8 and 9 overwrite slots 2 and 3 and move the tail to slot 4. Overwriting that slot with 10
    // brings the tail back to 0, and only this wrap raises wTailCnt.
    r.Push(8);
    r.Push(9);
    EXPECT_EQ(r.arr.wTailCnt, 0);
    r.Push(10);  // the tail wraps to 0
    EXPECT_EQ(r.arr.lTail, 0);
    EXPECT_EQ(r.arr.wTailCnt, 1);
    EXPECT_EQ(r.Buf(0), 6.0);
}

TEST(ArrValue, PushSaturatesAtTheElementType)
{
    // result is -6 for a value above the range and -7 for one below it. Dropping a fraction is no
    // error: 7.9 is stored as 7 with result 0.
    struct Case {
        XSHORT type;
        XSHORT size;
        double v;
        XSHORT result;
        double stored;
    } cases[] = {
        {XAV_BYTE, 1, 300.0, -6, 255.0},  {XAV_BYTE, 1, -1.0, -7, 0.0},
        {XAV_BYTE, 1, 7.9, 0, 7.0},       {XAV_SHORT, 2, -40000.0, -7, -32768.0},
        {XAV_LONG, 4, 1e12, -6, 2147483647.0}, {XAV_DOUBLE, 8, -0.0, 0, -0.0},
        {XAV_DOUBLE, 8, INFINITY, 0, INFINITY},
    };
    for (const Case& c : cases) {
        Ring r(3, c.type, c.size);
        EXPECT_EQ(XPushDouble(&r.arr, c.v), c.result) << c.type << " " << c.v;
        // The head is the offset of the next write, so after one push it equals the element size.
        EXPECT_EQ(r.arr.lHead, c.size);  // pushed also when it saturated
        // A start value that no case stores, so a pop that left out alone would fail.
        double out = 123.0;
        EXPECT_EQ(XPopDouble(&r.arr, &out), 0);
        EXPECT_EQ(out, c.stored) << c.type << " " << c.v;
        // -0.0 == 0.0 holds, so only the sign bit shows that the negative zero was kept.
        EXPECT_EQ(std::signbit(out), std::signbit(c.stored));
    }
    // Reads the stored byte itself, without the conversion that a pop makes.
    Ring b(2, XAV_BYTE, 1);
    XPushDouble(&b.arr, 300.0);
    EXPECT_EQ(*XArrItemByte(&b.arr, 0), 255);
}

TEST(ArrValue, PopOfTheLastElementEmptiesTheRing)
{
    // Taking the last element sets both offsets back to -1 and also raises wTailCnt. The NaN push
    // further down shows that an emptied ring takes elements again.
    Ring r(5);
    r.Push(4.25);
    double out = 0.0;
    EXPECT_EQ(XPopDouble(&r.arr, &out), 0);
    EXPECT_EQ(out, 4.25);
    EXPECT_EQ(r.arr.lHead, -1);
    EXPECT_EQ(r.arr.lTail, -1);
    EXPECT_EQ(r.arr.wTailCnt, 1);

    // NaN travels through a Double ring unchanged.
    r.Push(NAN);
    EXPECT_EQ(XPopDouble(&r.arr, &out), 0);
    EXPECT_TRUE(std::isnan(out));
}

TEST(ArrValue, ResetEmptiesWithoutTouchingTheData)
{
    Ring r(3);
    for (double v : {1.0, 2.0, 3.0})
        r.Push(v);
    ASSERT_TRUE(r.arr.avi & XAE_FULL);
    // A full copy, fill bytes included: the reset changes the positions and the full flag, never
    // the elements. The ring stays active and can be pushed to at once.
    std::vector<XBYTE> before = r.data;
    XBufReset(&r.arr);
    EXPECT_FALSE(r.arr.avi & XAE_FULL);
    EXPECT_TRUE(r.arr.avi & XAE_ACTIVE);
    EXPECT_EQ(r.arr.lHead, -1);
    EXPECT_EQ(r.arr.lTail, -1);
    EXPECT_EQ(r.arr.wTailCnt, 1);
    EXPECT_EQ(r.data, before);
}

TEST(ArrValue, StopWhenFullEndsPushing)
{
    // The push that fills the second slot also clears XAE_ACTIVE. A later push still returns 0, so
    // the caller cannot tell from the result that its value was dropped.
    Ring r(2, XAV_DOUBLE, 8, XAE_STOP_FULL);
    r.Push(1.0);
    r.Push(2.0);
    EXPECT_FALSE(r.arr.avi & XAE_ACTIVE);
    r.Push(3.0);  // ignored
    EXPECT_EQ(r.Buf(0), 1.0);
    EXPECT_EQ(r.Buf(-1), 2.0);
}

TEST(ArrValue, PlainAddressesIgnoreTheRingPositions)
{
    // With the tail at byte 2, a ring address for index 0 would be off by one element; these
    // helpers must give byte 0. Their offsets use the array's element size and not that of the
    // returned type: XArrItemD at index 2 is byte 4, not 16.
    Ring r(4, XAV_SHORT, 2);
    r.arr.lHead = 6;
    r.arr.lTail = 2;
    EXPECT_EQ(XArrItem(&r.arr, 0), static_cast<void*>(r.data.data()));
    EXPECT_EQ(static_cast<void*>(XArrItemShort(&r.arr, 3)), r.data.data() + 6);
    EXPECT_EQ(static_cast<void*>(XArrItemBool(&r.arr, 1)), r.data.data() + 2);
    EXPECT_EQ(static_cast<void*>(XArrItemD(&r.arr, 2)), r.data.data() + 4);
    EXPECT_EQ(static_cast<void*>(XArrItemRef(&r.arr, 1)), r.data.data() + 2);
}

// Element types that do not hold numbers are neither converted nor pushed: a text pointer
// or an oversized element read from a configuration would otherwise be followed or overrun.
TEST(ArrValue, NonNumericRingsAreRefused)
{
    struct Case {
        XSHORT type;
        XSHORT size;
    } cases[] = {{XAV_STRING, 8}, {XAV_REFERENCE, 8}, {XAV_ANYVAR, 12}, {XAV_DOUBLE, 16}};
    // The last case has a numeric type but a 16-byte element, so the size has to be checked as
    // well as the type.
    for (const Case& c : cases) {
        Ring r(2, c.type, c.size);
        EXPECT_EQ(XPushDouble(&r.arr, 1.0), XR_INVALID_VAR_TYPE) << c.type;
        EXPECT_EQ(r.arr.lHead, -1);
        // XPushBuff takes the raw element without conversion, which puts something into the ring
        // for the refused pop. That pop still sets out to 0 and removes the element.
        std::vector<XBYTE> elem(static_cast<size_t>(c.size), 0x11);
        XPushBuff(&r.arr, elem.data());
        double out = 5.0;
        EXPECT_EQ(XPopDouble(&r.arr, &out), XR_INVALID_VAR_TYPE) << c.type;
        EXPECT_EQ(out, 0.0);
        EXPECT_EQ(r.arr.lHead, -1);  // the element was taken
    }
}

TEST(ArrValue, ZeroAnyVarClearsAllTwelveBytes)
{
    _XAV a;
    // Filled with a nonzero pattern and then checked byte by byte, so bytes that a check of single
    // fields would miss are covered too.
    std::memset(&a, 0xA5, sizeof(a));
    ZeroAnyVar(&a);
    const XBYTE* p = reinterpret_cast<const XBYTE*>(&a);
    for (size_t i = 0; i < sizeof(a); ++i)
        EXPECT_EQ(p[i], 0) << i;
}
