// Array variables: ring behaviour, byte and text rings, element access, model tests.
#include "streams/XArrVar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// An array header over its own data, with guard bytes on both sides of the data.
class Arr {
public:
    // Builds the header by hand over zeroed data. Arr(XAV_DOUBLE, 8, 3) has 24 data bytes between
    // two guards of 16, 56 bytes in all. wExtra adds element flags such as XAE_STOP_FULL.
    Arr(XSHORT nType, XSHORT nElemSize, XLONG nElems, bool bRing = true, XWORD wExtra = 0)
        : m_mem(static_cast<size_t>(nElems * nElemSize) + 2 * kGuard, kFill)
    {
        // Clears the whole struct, padding too, because the tests compare entire headers with
        // memcmp.
        std::memset(&h, 0, sizeof h);
        h.wFlags = bRing ? XAF_RING : 0;
        h.avi = static_cast<XWORD>(XAviOfType(nType) | XAE_ACTIVE | wExtra | 0xC0);
        h.nElemSize = nElemSize;
        h.nRows = 1;
        h.lByteSize = nElems * nElemSize;
        // Head and tail are byte offsets, not element numbers. A ring starts empty with both at
        // -1; a plain array starts with all its elements present, from tail 0 to head lByteSize.
        h.lHead = bRing ? -1 : h.lByteSize;
        h.lTail = bRing ? -1 : 0;
        // Points into m_mem, so m_mem must not be resized, and a copied Arr still refers to the
        // data of the one it was copied from.
        h.pData = m_mem.data() + kGuard;
        std::memset(h.pData, 0, static_cast<size_t>(h.lByteSize));
    }
    bool GuardsIntact() const
    {
        // Walks both guards at once, the front one from the start and the back one from the end. A
        // stray write of 0xEE itself would go unnoticed.
        for (size_t i = 0; i < kGuard; ++i)
            if (m_mem[i] != kFill || m_mem[m_mem.size() - 1 - i] != kFill) return false;
        return true;
    }
    double D(XLONG i) const
    {
        double d;
        // Copied bytewise because the storage is an XBYTE buffer, not an array of doubles. The
        // index is not checked here, so callers must pass one that is present.
        std::memcpy(&d, XArrItemAddr(&h, i), sizeof d);
        return d;
    }
    void Push(double d) { XPushBuff(&h, &d); }

    _XABV h;

private:
    static constexpr size_t kGuard = 16;
    static constexpr XBYTE kFill = 0xEE;
    std::vector<XBYTE> m_mem;
};

TEST(ArrVar, RingOfThreeDoubles)
{
    Arr a(XAV_DOUBLE, 8, 3);
    a.Push(1);
    a.Push(2);
    EXPECT_FALSE(a.h.avi & XAE_FULL);
    a.Push(3);
    EXPECT_TRUE(a.h.avi & XAE_FULL);
    // The third push moves the head from 16 to 24, which wraps to 0 and meets the tail. Equal
    // offsets mean full, since an empty ring has -1 in both.
    EXPECT_EQ(a.h.lHead, 0);
    EXPECT_EQ(a.h.lTail, 0);
    a.Push(4);  // overwrites the oldest
    // The 4 replaces the 1 at offset 0, so the oldest element is now the 2 at offset 8. Index 0
    // follows the tail, and -1 is the newest.
    EXPECT_EQ(a.h.lTail, 8);
    EXPECT_EQ(a.h.wTailCnt, 0);
    EXPECT_EQ(a.D(0), 2);
    EXPECT_EQ(a.D(-1), 4);
    a.Push(5);
    a.Push(6);
    EXPECT_EQ(a.h.lTail, 0);
    // Pushing 5 moves the tail to 16 and pushing 6 wraps it to 0; wTailCnt counts that wrap.
    EXPECT_EQ(a.h.wTailCnt, 1);
    EXPECT_EQ(XArrItemCount(&a.h), 3);
    EXPECT_TRUE(a.GuardsIntact());
}

TEST(ArrVar, StopWhenFull)
{
    Arr a(XAV_DOUBLE, 8, 3, true, XAE_STOP_FULL);
    a.Push(1);
    a.Push(2);
    a.Push(3);
    // With XAE_STOP_FULL, the push that fills the ring also clears XAE_ACTIVE. From then on pushes
    // and pops are both refused: the header keeps its bytes and d keeps its -1.
    EXPECT_FALSE(a.h.avi & XAE_ACTIVE);
    EXPECT_TRUE(a.h.avi & XAE_FULL);
    _XABV before = a.h;
    a.Push(4);
    double d = -1;
    XPopBuff(&a.h, &d);
    EXPECT_EQ(std::memcmp(&before, &a.h, sizeof before), 0);
    EXPECT_EQ(d, -1);
    EXPECT_EQ(a.D(0), 1);
}

// A buffer that fills after pops (head meets tail without wrapping onto 0) counts as full:
// with stop-when-full it must stop rather than overwrite.
TEST(ArrVar, StopWhenFullAfterPops)
{
    Arr a(XAV_DOUBLE, 8, 3, true, XAE_STOP_FULL);
    a.Push(1);
    double d;
    XPopBuff(&a.h, &d);  // empty again
    a.Push(2);
    a.Push(3);
    XPopBuff(&a.h, &d);
    EXPECT_EQ(d, 2);
    a.Push(4);  // wraps the head to 0
    a.Push(5);  // head meets tail at 16: full
    // An emptied ring starts again at offset 0, so 2 and 3 lie at 0 and 8. Popping 2 puts the tail
    // at 8, 4 goes to 16, 5 goes to 0, and the head ends on the tail.
    EXPECT_TRUE(a.h.avi & XAE_FULL);
    EXPECT_FALSE(a.h.avi & XAE_ACTIVE);
    a.Push(6);
    EXPECT_EQ(a.D(0), 3);
    EXPECT_EQ(a.D(-1), 5);
}

TEST(ArrVar, PopAllEmptiesAndPopOfEmptyChangesNothing)
{
    Arr a(XAV_DOUBLE, 8, 4);
    a.Push(1);
    a.Push(2);
    double d;
    XPopBuff(&a.h, &d);
    EXPECT_EQ(d, 1);
    XPopBuff(&a.h, &d);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(a.h.lHead, -1);
    EXPECT_EQ(a.h.lTail, -1);
    // Emptying the ring counts as a tail wrap, although the tail had not reached the end of the
    // four elements.
    EXPECT_EQ(a.h.wTailCnt, 1);
    _XABV before = a.h;
    d = 42;
    XPopBuff(&a.h, &d);
    EXPECT_EQ(d, 42);
    EXPECT_EQ(std::memcmp(&before, &a.h, sizeof before), 0);
}

TEST(ArrVar, ByteStream)
{
    Arr a(XAV_BYTE, 1, 10);
    // Head 8 and tail 6 mean that two bytes, at offsets 6 and 7, are already present. The six
    // pushed bytes then fill 8, 9 and 0 to 3, which leaves two of the ten free.
    a.h.lHead = 8;
    a.h.lTail = 6;
    const XBYTE aIn[6] = {1, 2, 3, 4, 5, 6};
    XPushXUnknown(&a.h, aIn, 6);
    EXPECT_EQ(a.h.pData[8], 1);
    EXPECT_EQ(a.h.pData[9], 2);
    EXPECT_EQ(a.h.pData[0], 3);
    EXPECT_EQ(a.h.pData[3], 6);
    EXPECT_EQ(a.h.lHead, 4);
    EXPECT_EQ(a.h.lTail, 6);
    EXPECT_FALSE(a.h.avi & XAE_FULL);

    // A null destination skips exactly as a copying pop advances.
    Arr b = a;
    b.h.pData = a.h.pData;  // same data, separate header
    XBYTE aOut[5] = {};
    XPopXUnknown(&a.h, aOut, 5);
    XPopXUnknown(&b.h, nullptr, 5);
    // Five bytes are read from offsets 6, 7, 8, 9 and 0, so the tail ends at 1. aOut[2] is the 1
    // stored at offset 8 and aOut[4] the 3 stored at offset 0.
    EXPECT_EQ(a.h.lTail, 1);
    EXPECT_EQ(std::memcmp(&a.h, &b.h, sizeof a.h), 0);
    EXPECT_EQ(a.h.wTailCnt, 1);
    EXPECT_EQ(aOut[2], 1);
    EXPECT_EQ(aOut[4], 3);

    // More bytes than the buffer: refused without writing.
    _XABV before = a.h;
    // 0x55 occurs nowhere in the ring so far, so even a partial write by the refused push would
    // show.
    std::vector<XBYTE> big(11, 0x55);
    XPushXUnknown(&a.h, big.data(), 11);
    EXPECT_EQ(std::memcmp(&before, &a.h, sizeof before), 0);
    EXPECT_TRUE(a.GuardsIntact());
    for (int i = 0; i < 10; ++i) EXPECT_NE(a.h.pData[i], 0x55);
    // More than present: refused.
    XPopXUnknown(&a.h, aOut, 5);
    // Three bytes are left, at offsets 1 to 3. A request for five is refused as a whole, not cut
    // down to three.
    EXPECT_EQ(std::memcmp(&before, &a.h, sizeof before), 0);
}

TEST(ArrVar, ItemAddressesAndChecks)
{
    Arr a(XAV_DOUBLE, 8, 4);
    a.Push(1);
    a.Push(2);
    a.Push(3);
    EXPECT_EQ(a.D(-1), 3);
    EXPECT_EQ(a.D(0), 1);

    Arr r(XAV_DOUBLE, 8, 4);
    r.Push(1);
    r.Push(2);
    struct Case { XLONG i; XSHORT nItem; XSHORT nIndex; };
    // Two of four elements are present. XArrCheckItem accepts those present, -2 to 1, while
    // XArrCheckIndex accepts any slot of the capacity, -4 to 3.
    const Case aCases[] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {-2, 0, 0}, {2, -213, 0},
                           {-3, -213, 0}, {3, -213, 0}, {-4, -213, 0}, {4, -213, -213},
                           {-5, -213, -213}};
    for (const Case& c : aCases) {
        EXPECT_EQ(XArrCheckItem(&r.h, c.i), c.nItem) << c.i;
        EXPECT_EQ(XArrCheckIndex(&r.h, c.i), c.nIndex) << c.i;
    }
    Arr e(XAV_DOUBLE, 8, 4);
    EXPECT_EQ(XArrCheckItem(&e.h, 0), -213);
    Arr p(XAV_LONG, 4, 4, false);
    EXPECT_EQ(XArrCheckItem(&p.h, 3), 0);
    // Negative indices count back from the newest element in a ring; a plain array refuses them in
    // both checks.
    EXPECT_EQ(XArrCheckItem(&p.h, -1), -213);
    EXPECT_EQ(XArrCheckIndex(&p.h, -1), -213);
}

TEST(ArrVar, GetAndSetItems)
{
    Arr p(XAV_BYTE, 1, 4, false);
    _XAV v;
    std::memset(&v, 0, sizeof v);
    v.avi = 0x40C0;
    v.av.xLong = 300;
    EXPECT_EQ(XArrSetItem(&v, &p.h, 2), 0);  // saturated, still 0
    EXPECT_EQ(p.h.pData[2], 255);
    EXPECT_EQ(XArrSetItem(&v, &p.h, 4), -213);
    _XAV g;
    // The 0x11 pattern shows whether a failed read wrote to g: avi must still be 0x1111 after the
    // range error.
    std::memset(&g, 0x11, sizeof g);
    EXPECT_EQ(XArrGetItem(&p.h, 4, &g), -213);
    EXPECT_EQ(g.avi, 0x1111);  // untouched
    EXPECT_EQ(XArrGetItem(&p.h, 2, &g), 0);
    // The result takes the type word of the array header whole, state bits included, not just the
    // type code.
    EXPECT_EQ(g.avi, p.h.avi);
    EXPECT_EQ(XAVGetByte(&g), 255);

    // Text into a Long element: the conversion error, element unchanged.
    Arr l(XAV_LONG, 4, 2, false);
    _XAV s;
    std::memset(&s, 0, sizeof s);
    s.avi = 0xC0C0;
    XCHAR sText[] = u"abc";
    XAVSetStringRaw(&s, sText, 4);
    EXPECT_EQ(XArrSetItem(&s, &l.h, 0), -103);
    EXPECT_EQ(XArrGetItem(&l.h, 0, &g), 0);
    EXPECT_EQ(XAVGetLong(&g), 0);
    XCHAR sNum[] = u"-12";
    XAVSetStringRaw(&s, sNum, 4);
    EXPECT_EQ(XArrSetItem(&s, &l.h, 1), 0);
    EXPECT_EQ(XArrGetItem(&l.h, 1, &g), 0);
    EXPECT_EQ(XAVGetLong(&g), -12);

    // Ring addressing for element access.
    Arr r(XAV_DOUBLE, 8, 3);
    // The fourth push overwrites the 1, so the ring holds 2, 3 and 4. Index -3 below is therefore
    // the same element as index 0, and the Long 7 is converted to Double on its way in.
    for (double d : {1.0, 2.0, 3.0, 4.0}) r.Push(d);
    EXPECT_EQ(XArrGetItem(&r.h, 0, &g), 0);
    EXPECT_EQ(XAVGetDouble(&g), 2.0);
    EXPECT_EQ(XArrGetItem(&r.h, -1, &g), 0);
    EXPECT_EQ(XAVGetDouble(&g), 4.0);
    v.av.xLong = 7;
    EXPECT_EQ(XArrSetItem(&v, &r.h, -3), 0);
    EXPECT_EQ(r.D(0), 7.0);

    // Element types that cannot be read or written.
    Arr t(XAV_STRING, 8, 2, false);
    EXPECT_EQ(XArrGetItem(&t.h, 0, &g), -101);
    // Unlike an index out of range, an unreadable element type does write to g: it receives an
    // error value of -209 while the call returns -101.
    EXPECT_EQ(g.avi, 0xB0C0);
    EXPECT_EQ(XAVGetError(&g), -209);
    EXPECT_EQ(XArrSetItem(&v, &t.h, 0), -101);
    Arr av(XAV_ANYVAR, 12, 2, false);
    EXPECT_EQ(XArrGetItem(&av.h, 1, &g), -101);
    // An element size too small for the type: refused, nothing read past the data.
    Arr bad(XAV_DOUBLE, 1, 8, false);
    // Index 7 is inside an array of eight one-byte elements, but a Double read there would cover
    // bytes 7 to 14 of 8.
    EXPECT_EQ(XArrGetItem(&bad.h, 7, &g), -213);
    EXPECT_TRUE(bad.GuardsIntact());
}

TEST(ArrVar, CorruptHeadersAreLeftAlone)
{
    const XBYTE aIn[16] = {};
    struct Case { XSHORT nElemSize; XLONG lByteSize; XLONG lHead; XLONG lTail; bool bNullData; };
    // In order: element size 0, a length that is no multiple of 8, head at the end, head between
    // elements, tail below -1, no data, negative element size. Element pushes and pops must refuse
    // each one.
    const Case aCases[] = {
        {0, 24, -1, -1, false}, {8, 20, -1, -1, false}, {8, 24, 24, 0, false},
        {8, 24, 4, 0, false},   {8, 24, -1, -7, false}, {8, 24, -1, -1, true},
        {-8, 24, -1, -1, false},
    };
    for (const Case& c : aCases) {
        Arr a(XAV_DOUBLE, 8, 3);
        a.h.nElemSize = c.nElemSize;
        a.h.lByteSize = c.lByteSize;
        a.h.lHead = c.lHead;
        a.h.lTail = c.lTail;
        if (c.bNullData) a.h.pData = nullptr;
        _XABV before = a.h;
        XBYTE aOut[16];
        XPushBuff(&a.h, aIn);
        XPopBuff(&a.h, aOut);
        EXPECT_EQ(std::memcmp(&before, &a.h, sizeof before), 0) << c.nElemSize << " " << c.lHead;
        // Byte streams ignore the element size: only bad positions or data are refused.
        XPushXUnknown(&a.h, aIn, 8);
        XPopXUnknown(&a.h, aOut, 1);
        // In the other cases the offsets are valid for single bytes, so the byte calls may change
        // the header and just the guards are checked.
        if (c.bNullData || c.lHead >= c.lByteSize || c.lTail < -1) {
            EXPECT_EQ(std::memcmp(&before, &a.h, sizeof before), 0) << c.nElemSize << " " << c.lHead;
        }
        EXPECT_TRUE(a.GuardsIntact());
    }
}

TEST(ArrVar, Strings)
{
    Arr a(XAV_WORD, 2, 10);
    XCHAR out[16];
    // An empty ring gives null and also ends the output at once, so out reads as an empty text.
    EXPECT_EQ(XPopString(&a.h, out, 15), nullptr);
    EXPECT_EQ(out[0], 0);
    EXPECT_NE(XPushString(&a.h, u"abcd"), nullptr);
    _XABV before = a.h;
    out[0] = u'z';
    EXPECT_EQ(XPopString(&a.h, out, 3), nullptr);  // needs 5 characters
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(std::memcmp(&before, &a.h, sizeof before), 0);
    // The limit leaves out the terminator: 4 is enough for "abcd", though five characters are
    // written to out.
    EXPECT_EQ(XPopString(&a.h, out, 4), out);
    EXPECT_EQ(std::u16string(out), u"abcd");
    EXPECT_EQ(a.h.lHead, -1);

    // Overwriting drops the oldest texts: "ab" "cd" "ef" in 10, then "ghijk" (6).
    for (const char16_t* s : {u"ab", u"cd", u"ef"}) XPushString(&a.h, s);
    // The three texts take 9 of 10 characters with their terminators. "ghijk" needs 6, so "ab" and
    // "cd" are dropped whole, which raises the free space from 1 to 4 and then 7.
    XPushString(&a.h, u"ghijk");
    EXPECT_EQ(XPopString(&a.h, out, 15), out);
    EXPECT_EQ(std::u16string(out), u"ef");
    EXPECT_EQ(XPopString(&a.h, out, 15), out);
    EXPECT_EQ(std::u16string(out), u"ghijk");
    EXPECT_EQ(XPopString(&a.h, out, 15), nullptr);

    // Longer than the ring: refused.
    EXPECT_EQ(XPushString(&a.h, u"0123456789"), nullptr);
    // An inactive ring refuses both calls, and here the pop leaves out[0] alone, whereas a pop
    // from an empty active ring sets it to 0.
    a.h.avi = static_cast<XWORD>(a.h.avi & ~XAE_ACTIVE);
    EXPECT_EQ(XPushString(&a.h, u"x"), nullptr);
    out[0] = u'q';
    EXPECT_EQ(XPopString(&a.h, out, 4), nullptr);
    EXPECT_EQ(out[0], u'q');
    EXPECT_TRUE(a.GuardsIntact());
}

// ---- model tests --------------------------------------------------------------------------

TEST(ArrVar, ElementRingAgainstModel)
{
    // A fixed seed makes std::mt19937 repeat the same run, so the seed and step in a failure
    // message lead back to the failing operation.
    const unsigned nSeed = 4711u;
    std::mt19937 rng(nSeed);
    // Capacity 1 is the extreme case: each push fills the ring and each step of the tail is a
    // wrap.
    for (XLONG nCap : {1, 2, 3, 5, 8}) {
        Arr a(XAV_DOUBLE, 8, nCap);
        std::deque<double> q;
        int nTail = -1;
        XWORD wCnt = 0;
        bool bFull = false;
        for (int k = 0; k < 10000; ++k) {
            // Slightly more pushes than pops keep the ring near full, so overwriting is exercised
            // often while the smaller rings still run empty.
            if (rng() % 100 < 55) {
                double d = static_cast<double>(k);
                a.Push(d);
                if (static_cast<XLONG>(q.size()) == nCap) {
                    q.pop_front();
                    nTail = (nTail + 1) % nCap;
                    if (nTail == 0) ++wCnt;
                }
                q.push_back(d);
                if (nTail < 0) nTail = 0;
                // bFull is set here and cleared just when the ring runs empty. XAE_FULL therefore
                // stays set after a pop that leaves elements behind.
                if (static_cast<XLONG>(q.size()) == nCap) bFull = true;
            } else {
                double d = -1;
                XPopBuff(&a.h, &d);
                if (q.empty()) {
                    ASSERT_EQ(d, -1);
                } else {
                    ASSERT_EQ(d, q.front()) << "seed " << nSeed << " step " << k;
                    q.pop_front();
                    nTail = (nTail + 1) % nCap;
                    if (nTail == 0) ++wCnt;
                    if (q.empty()) {
                        // This comes on top of a wrap counted just above: with capacity 1, a pop
                        // that empties the ring adds 2 to the count.
                        ++wCnt;
                        nTail = -1;
                        bFull = false;
                    }
                }
            }
            ASSERT_EQ(XArrItemCount(&a.h), static_cast<XLONG>(q.size())) << "seed " << nSeed << " step " << k;
            ASSERT_EQ(a.h.wTailCnt, wCnt) << "seed " << nSeed << " step " << k;
            ASSERT_EQ(a.h.lTail, nTail < 0 ? -1 : nTail * 8) << "seed " << nSeed << " step " << k;
            ASSERT_EQ((a.h.avi & XAE_FULL) != 0, bFull) << "seed " << nSeed << " step " << k;
            for (size_t i = 0; i < q.size(); ++i) {
                ASSERT_EQ(a.D(static_cast<XLONG>(i)), q[i]);
                // Checks each element from the other end too: with three present, i = 0 is also
                // index -3 and i = 2 is index -1.
                ASSERT_EQ(a.D(-static_cast<XLONG>(q.size() - i)), q[i]);
            }
        }
        EXPECT_TRUE(a.GuardsIntact());
    }
}

TEST(ArrVar, ByteRingAgainstModel)
{
    const unsigned nSeed = 1234u;
    std::mt19937 rng(nSeed);
    const XLONG nSize = 13;
    Arr a(XAV_BYTE, 1, nSize);
    std::deque<XBYTE> q;
    XBYTE next = 0;
    for (int k = 0; k < 10000; ++k) {
        // Gives 0 to 15 for a ring of 13. Lengths 0, 14 and 15 must change nothing, which the
        // model shows by skipping them.
        XLONG n = static_cast<XLONG>(rng() % (nSize + 3));  // sometimes too many
        if (rng() % 2) {
            // One byte extra, so that data() points to real storage even when n is 0.
            std::vector<XBYTE> v(static_cast<size_t>(n) + 1);
            for (auto& b : v) b = next++;
            XPushXUnknown(&a.h, v.data(), n);
            if (n >= 1 && n <= nSize) {
                for (XLONG i = 0; i < n; ++i) q.push_back(v[static_cast<size_t>(i)]);
                while (static_cast<XLONG>(q.size()) > nSize) q.pop_front();
            }
        } else {
            std::vector<XBYTE> v(static_cast<size_t>(n) + 1, 0);
            XPopXUnknown(&a.h, v.data(), n);
            if (n >= 1 && n <= static_cast<XLONG>(q.size())) {
                for (XLONG i = 0; i < n; ++i) {
                    ASSERT_EQ(v[static_cast<size_t>(i)], q.front()) << "seed " << nSeed << " step " << k;
                    q.pop_front();
                }
            }
        }
        // Works out the fill from the offsets: head 2 and tail 10 give (2 - 10 + 13) % 13 = 5.
        // Equal offsets would give 0, so the full ring is handled first.
        XLONG nPresent = a.h.lHead < 0 ? 0
                         : a.h.lHead == a.h.lTail ? nSize
                                                   : (a.h.lHead - a.h.lTail + nSize) % nSize;
        ASSERT_EQ(nPresent, static_cast<XLONG>(q.size())) << "seed " << nSeed << " step " << k;
        for (size_t i = 0; i < q.size(); ++i)
            ASSERT_EQ(a.h.pData[(static_cast<size_t>(a.h.lTail) + i) % nSize], q[i]);
    }
    EXPECT_TRUE(a.GuardsIntact());
}

TEST(ArrVar, TextRingAgainstModel)
{
    const unsigned nSeed = 99u;
    std::mt19937 rng(nSeed);
    const XLONG nChars = 17;
    Arr a(XAV_WORD, 2, nChars);
    std::deque<std::u16string> q;
    XLONG nUsed = 0;
    for (int k = 0; k < 10000; ++k) {
        if (rng() % 100 < 55) {
            // Texts have 0 to 8 characters, at most 9 with the terminator. Each fits the ring of
            // 17 once older texts are dropped, so no push may return null.
            std::u16string s(rng() % 9, u'a');
            for (auto& c : s) c = static_cast<char16_t>(u'a' + rng() % 26);
            XCHAR* r = XPushString(&a.h, s.c_str());
            ASSERT_NE(r, nullptr);
            // Drops whole texts from the oldest on until the new one fits with its terminator;
            // nUsed counts terminators as well.
            while (nChars - nUsed < static_cast<XLONG>(s.size()) + 1) {
                nUsed -= static_cast<XLONG>(q.front().size()) + 1;
                q.pop_front();
            }
            q.push_back(s);
            nUsed += static_cast<XLONG>(s.size()) + 1;
        } else {
            XLONG nMax = static_cast<XLONG>(rng() % 10);
            XCHAR out[16];
            XCHAR* r = XPopString(&a.h, out, nMax);
            // The limit of 0 to 9 is often shorter than the oldest text. The pop must then fail
            // and leave that text in place, so the model removes nothing.
            if (!q.empty() && static_cast<XLONG>(q.front().size()) <= nMax) {
                ASSERT_EQ(r, out) << "seed " << nSeed << " step " << k;
                ASSERT_EQ(std::u16string(out), q.front()) << "seed " << nSeed << " step " << k;
                nUsed -= static_cast<XLONG>(q.front().size()) + 1;
                q.pop_front();
            } else {
                ASSERT_EQ(r, nullptr) << "seed " << nSeed << " step " << k;
                ASSERT_EQ(out[0], 0);
            }
        }
        // Comparing emptiness after each step shows that the head returns to -1 exactly when the
        // last text is gone.
        ASSERT_EQ(a.h.lHead < 0, q.empty()) << "seed " << nSeed << " step " << k;
    }
    EXPECT_TRUE(a.GuardsIntact());
}

}  // namespace
