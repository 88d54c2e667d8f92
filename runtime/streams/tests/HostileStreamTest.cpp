// Streams from outside: malformed counts, inconsistent array headers, unknown types and
// every truncation of a valid record give a stream error, never an oversized allocation,
// an out-of-bounds access or a leak.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "StreamTestUtil.h"
#include "platform/XPrint.h"
#include "platform/XStrings.h"

using namespace strmtest;

namespace {

// Generous slack for incidental allocations (a log line, the test's own containers).
constexpr size_t kSlack = 4096;

// One row feeds bytes to read; MalformedItemsGiveAStreamErrorAndAllocateNothing then compares the
// stream's error code with error. The value read returns is dropped there, so the checks on output
// parameters sit inside the read functions below.
struct HostileRow {
    const char* name;
    Bytes bytes;
    std::function<XLONG(GMemStream&)> read;
    XERROR error;  // the error the stream must hold afterwards
};

// Both outputs start with values a failed read must replace: t is a non-null dummy address and
// block asks for units of 16. Finding null and 0 afterwards proves that the reader cleared them,
// so a caller cannot free or index a stale text.
XLONG ReadShort(GMemStream& s)
{
    XCHAR* t = reinterpret_cast<XCHAR*>(1);
    XSHORT block = 16;
    XLONG r = s.ReadShortString(&t, &block);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(block, 0);
    return r;
}

XLONG ReadLong(GMemStream& s)
{
    XCHAR* t = reinterpret_cast<XCHAR*>(1);
    XLONG r = s.ReadLongString(&t);
    EXPECT_EQ(t, nullptr);
    return r;
}

// The item is zeroed first because XAVType looks at it even when the read fails before storing a
// type.
XLONG ReadAV(GMemStream& s)
{
    _XAV a;
    std::memset(&a, 0, sizeof(a));
    XLONG r = s.ReadXAV(&a);
    // A failed String may already have its type set, so the text pointer is looked at just for
    // that type; it must be null, which leaves nothing to free.
    EXPECT_EQ(XAVType(&a) == XAV_STRING ? XAVGetString(&a) : nullptr, nullptr);
    return r;
}

// Reads an array header into an array whose fields must stay as they were.
XLONG ReadHeader(GMemStream& s)
{
    // The fields hold distinct marker values, so a header that is refused halfway shows up as a
    // changed flag word, byte size or head.
    _XABV a{0x1111, 0x2222, 3, 4, 5, 6, 7, 8, nullptr};
    XLONG r = s.ReadXARR(&a);
    EXPECT_EQ(a.wFlags, 0x1111);
    EXPECT_EQ(a.lByteSize, 6);
    EXPECT_EQ(a.lHead, 7);
    return r;
}

// Reads array data into a ring of three Doubles, guarded on both sides.
XLONG ReadData(GMemStream& s)
{
    // The ring covers mem[1] to mem[3], 24 bytes. A count of 4 taken at its word would write its
    // last element over the guard in mem[4], and a wrong start could hit mem[0].
    double mem[5] = {-1, 0, 0, 0, -1};
    _XABV a{0x0200, 0x8100, 0, 8, 1, 24, 0, 0, reinterpret_cast<XBYTE*>(mem + 1)};
    XLONG r = s.ReadXARRData(&a, -1, 0);
    EXPECT_EQ(mem[0], -1);
    EXPECT_EQ(mem[4], -1);
    return r;
}

// Writes the ten-field-free form of a header by hand: five 2-byte fields, then capacity, head and
// tail as 4-byte element counts, 22 bytes in total. Writing the fields singly lets a row combine
// values that contradict one another.
Bytes Header(XWORD flags, XWORD avi, XSHORT es, XLONG cap, XLONG head, XLONG tail)
{
    GMemStream s(nullptr, 64);
    _XABV a{flags, avi, 0, es, 1, 0, 0, 0, nullptr};
    XWORD w;
    s.WriteXW(&(w = flags));
    s.WriteXW(&(w = avi));
    s.WriteXW(&(w = 0));
    s.WriteXS(&es);
    XSHORT rows = 1;
    s.WriteXS(&rows);
    s.WriteXL(&cap);
    s.WriteXL(&head);
    s.WriteXL(&tail);
    (void)a;
    return Drain(s);
}

std::vector<HostileRow> Rows()
{
    // U marks input that ends too early, F fields that contradict each other or the array, T a
    // type outside 1 to 13. Worked rows: a long count of 3 needs 6 bytes and gets 4; a capacity of
    // 0x10000000 Doubles is 2^31 bytes, one more than an XLONG holds; "data cut" announces two
    // Doubles, 16 bytes, and supplies 9.
    const XERROR U = XR_STREAM_UNDERFLOW, F = XR_INVALID_FORMAT, T = XR_INVALID_OBJECT_TYPE;
    return {
        {"short count beyond input", {0x7F, 0xFF, 0x00, 0x41, 0x00, 0x42}, ReadShort, U},
        {"short count alone", {0x7F, 0xFF}, ReadShort, U},
        {"long count 2^31-1", {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x41}, ReadLong, U},
        {"long count 2^30", {0x40, 0x00, 0x00, 0x00}, ReadLong, U},
        {"long count one short", {0x00, 0x00, 0x00, 0x03, 0x00, 0x41, 0x00, 0x42}, ReadLong, U},
        {"any-value type 0", {0x00, 0xC0, 0x01}, ReadAV, T},
        {"any-value type 14", {0xE0, 0xC0}, ReadAV, T},
        {"any-value type 15", {0xF0, 0xC0}, ReadAV, T},
        {"any-value String count beyond input", {0xC0, 0xC0, 0x7F, 0xFF, 0x00, 0x41}, ReadAV, U},
        {"any-value Double cut", {0x80, 0xC0, 0x3F, 0xF0}, ReadAV, U},
        {"header Double of size 4", Header(0, 0x8000, 4, 3, -1, -1), ReadHeader, F},
        {"header Byte of size 0", Header(0, 0x2000, 0, 3, -1, -1), ReadHeader, F},
        {"header negative size", Header(0, 0x2000, -1, 0, -1, -1), ReadHeader, F},
        {"header negative capacity", Header(0, 0x8000, 8, -1, -1, -1), ReadHeader, F},
        {"header capacity overflows", Header(0, 0x8000, 8, 0x10000000, -1, -1), ReadHeader, F},
        {"header head beyond data", Header(0, 0x8000, 8, 3, 4, 0), ReadHeader, F},
        {"header head below -1", Header(0, 0x8000, 8, 3, -2, 0), ReadHeader, F},
        {"header tail at end", Header(0, 0x8000, 8, 3, 0, 3), ReadHeader, F},
        {"header ring head at end", Header(0x0200, 0x8000, 8, 3, 3, 0), ReadHeader, F},
        {"header active buffer head at end", Header(0, 0x8100, 8, 3, 3, 1), ReadHeader, F},
        {"header active buffer head at end, empty tail", Header(0, 0x8100, 8, 3, 3, -1), ReadHeader, F},
        {"header cut", {0x00, 0x00, 0x80, 0x00, 0x00}, ReadHeader, U},
        {"data count beyond capacity", {0x00, 0x00, 0x00, 0x04}, ReadData, F},
        {"data count negative", {0xFF, 0xFF, 0xFF, 0xFF}, ReadData, F},
        {"data count huge", {0x7F, 0xFF, 0xFF, 0xFF}, ReadData, F},
        {"data cut", {0x00, 0x00, 0x00, 0x02, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x40}, ReadData, U},
    };
}

}  // namespace

// Control for the zero-allocation test below: if the probe did not see the library's own requests,
// a largest request of 0 would prove nothing. 5000 units of two bytes make at least 10000 bytes.
TEST(HostileStream, AllocationProbeSeesTheLibrarysRequests)
{
    if (!ProbeAvailable())
        GTEST_SKIP() << "the sanitizer owns the allocator";
    ProbeLargestAllocation(true);
    XCHAR* t = allocstr(5000);
    // Disarming returns the largest request and resets it. It comes before the expectation, so
    // that nothing the test framework allocates is counted.
    size_t largest = ProbeLargestAllocation(false);
    deletestr(t);
    EXPECT_GE(largest, 10000u);
}

TEST(HostileStream, MalformedItemsGiveAStreamErrorAndAllocateNothing)
{
    // The print flags are process-wide for the tests that follow, so the old value is kept and put
    // back after the loop.
    const XDWORD dwFlags = GetPrintFlags();
    SetPrintFlags(0);  // no log line either: every heap request below would be the reader's
    for (const HostileRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        // The stream is built before the probe is armed, which keeps its own buffer out of the
        // measurement.
        auto s = StreamOf(row.bytes);
        ProbeLargestAllocation(true);
        row.read(*s);
        size_t largest = ProbeLargestAllocation(false);
        EXPECT_EQ(s->GetErrorCode(), row.error);
        // Return hands back the stored error in place of its argument, so 0 must come out as an
        // error code below -99.
        EXPECT_LT(s->Return(0), -99);
        if (ProbeAvailable()) {
            // Exactly zero, with no slack: the count or type has to be refused before a buffer is
            // requested for it.
            EXPECT_EQ(largest, 0u);
        }
    }
    SetPrintFlags(dwFlags);
}

TEST(HostileStream, LongTextThatIsReallyThereIsRead)
{
    // The counter-check of the rows above: a large count the stream does deliver.
    std::u16string big(30000, u'z');
    // 30000 units take 60000 bytes plus a 4-byte count, which fits in 70000, so the whole text is
    // present before the read starts.
    GMemStream s(nullptr, 70000);
    s.WriteLongString(big.c_str());
    XCHAR* t = nullptr;
    EXPECT_EQ(s.ReadLongString(&t), 4 + 60000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), big);
    deletestr(t);
}

namespace {

// A channel that supplies a long text in small pieces: the reader may not know the total
// in advance, so its buffer grows with what really arrives.
class Trickle : public GMemStream {
public:
    // The stream is created with size 33, far less than the 2004 bytes of the full text, so the
    // reader has to come back through OnRdUnderflow many times.
    Trickle(Bytes b) : GMemStream(nullptr, 33), m_Rest(std::move(b)) {}
    // Moves as much of m_Rest as fits into the stream and reports whether n bytes are now there.
    // Once m_Rest is empty, k is 0 and the answer turns false, which the reader has to report as
    // an underflow.
    bool OnRdUnderflow(XLONG n) override
    {
        XLONG k = std::min<XLONG>(GetFreeStreamSpace(), static_cast<XLONG>(m_Rest.size()));
        Write(m_Rest.data(), k);
        // Bytes handed over are removed, so the next call continues where this one stopped.
        m_Rest.erase(m_Rest.begin(), m_Rest.begin() + k);
        return GetUsedStreamSpace() >= n;
    }
    Bytes m_Rest;
};

}  // namespace

TEST(HostileStream, TextThroughASmallChannelGrowsWithTheInput)
{
    std::u16string text(1000, u'q');
    GMemStream w(nullptr, 4000);
    w.WriteLongString(text.c_str());
    Bytes all = Drain(w);

    Trickle whole(all);
    XCHAR* t = nullptr;
    XLONG block = 64;
    EXPECT_EQ(whole.ReadLongString(&t, &block), 4 + 2000);
    // With its terminator the text needs 1001 units; 1024 is the first multiple of 64 that holds
    // them.
    EXPECT_EQ(block, 1024);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), text);
    deletestr(t);

    // The same count with only a tenth of the text behind it.
    Bytes cut(all.begin(), all.begin() + 204);
    // 204 bytes are the 4-byte count, still claiming 1000 units, and 100 units of text. The read
    // must return 4, the count alone, and give up the partly filled buffer.
    Trickle part(cut);
    ProbeLargestAllocation(true);
    EXPECT_EQ(part.ReadLongString(&t), 4);
    size_t largest = ProbeLargestAllocation(false);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(part.GetErrorCode(), XR_STREAM_UNDERFLOW);
    if (ProbeAvailable()) {
        EXPECT_LE(largest, 2 * cut.size() + kSlack);
    }
}

// ---- Every truncation of a valid record ------------------------------------------------

namespace {

class Truncation : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pReg = MakeRegistry();
        // The live-object counter is static and shared between tests, so it starts from zero here;
        // TearDown then finds any object that a failed read left behind.
        TestObj::s_nLive = 0;
    }
    void TearDown() override { EXPECT_EQ(TestObj::s_nLive, 0); }

    // One record with an item of every kind.
    Bytes Record()
    {
        // The items must be written in the order in which ReadRecord takes them, and the stream
        // must hold the whole record, since it is drained once at the end.
        GMemStream s(nullptr, 4096);
        XSHORT xs = -3;
        XLONG xl = 123456;
        XDOUBLE xd = 2.5;
        s.WriteXS(&xs);
        s.WriteXL(&xl);
        s.WriteXD(&xd);
        s.WriteShortString(u"hello");
        s.WriteLongString(u"a longer text");
        s.WriteShortString(u"static");
        _XCLSID id = Clsid(kNodeId);
        s.WriteXCLSID(&id);
        // Types 1 to 13, one item each; the 13 in ReadRecord's loop has to match this list.
        for (XWORD avi : {0x10C0, 0x20C0, 0x30C0, 0x40C0, 0x50C0, 0x60C0, 0x70C0, 0x80C0, 0x90C0,
                          0xA0C0, 0xB0C0, 0xC0C0, 0xD0C0}) {
            _XAV a;
            std::memset(&a, 0, sizeof(a));
            a.avi = avi;
            if (XAviType(avi) == XAV_STRING)
                XAVSetStringRaw(&a, const_cast<XCHAR*>(u"txt"), 4);
            s.WriteXAV(&a);
        }
        _XIV iv{1, 2, {0xC0C0, 0, {}}};
        XAVSetStringRaw(&iv.xav, const_cast<XCHAR*>(u"in"), 3);
        s.WriteXIV(&iv);
        double d[3] = {1, 2, 3};
        // The head at byte 8 stands before the tail at 16, so the data wraps: the elements at 16
        // and 0 travel, which are 3 and 1.
        _XABV ring{0x1200, 0x8100, 0, 8, 1, 24, 8, 16, reinterpret_cast<XBYTE*>(d)};
        s.WriteXARR(&ring);
        s.WriteXARRData(&ring, -1, -1);
        _XAV els[2];
        std::memset(els, 0, sizeof(els));
        els[0].avi = 0x40C0;
        els[1].avi = 0xC0C0;
        XAVSetStringRaw(&els[1], const_cast<XCHAR*>(u"el"), 3);
        // A plain array may have its head at the end, here 24 bytes for two elements of 12; a ring
        // could not.
        _XABV avs{0, 0xF000, 0, 12, 1, 24, 24, 0, reinterpret_cast<XBYTE*>(els)};
        s.WriteXARR(&avs);
        s.WriteXARRData(&avs, 0, 24);

        _XCLSID nodeId = Clsid(kNodeId), leafId = Clsid(kLeafId);
        std::unique_ptr<Node> root(static_cast<Node*>(m_pReg->NewInstance(&nodeId)));
        root->m_Children.push_back(m_pReg->NewInstance(&leafId));
        root->m_Children.push_back(m_pReg->NewInstance(&nodeId));
        // The indices are assigned after the last NewInstance, because WriteXObj refers to classes
        // by these numbers.
        m_pReg->MakeUsedIndices();
        s.WriteXObj(m_pReg.get(), root.get());
        EXPECT_EQ(s.GetErrorCode(), 0);
        return Drain(s);
    }

    // Reads the record back as a reader would, keeping nothing; the final Return.
    XLONG ReadRecord(GMemStream& s)
    {
        XSHORT xs;
        XLONG xl;
        XDOUBLE xd;
        XLONG n = s.ReadXS(&xs) + s.ReadXL(&xl) + s.ReadXD(&xd);
        XCHAR* t = nullptr;
        n += s.ReadShortString(&t);
        deletestr(t);
        t = nullptr;
        n += s.ReadLongString(&t);
        deletestr(t);
        // Four units are too few for "static"; the reader cuts the text to three units and a
        // terminator but still moves past the rest of it.
        XCHAR buf[4];
        n += s.ReadShortStaticString(buf, 4);
        _XCLSID id;
        n += s.ReadXCLSID(&id);
        for (int i = 0; i < 13; ++i) {
            _XAV a;
            std::memset(&a, 0, sizeof(a));
            XLONG r = s.ReadXAV(&a);
            // The text is released before r is tested, so that the early return cannot leak it.
            // The item and array blocks below keep the same order.
            if (XAVType(&a) == XAV_STRING)
                deletestr(XAVGetString(&a));
            if (r < 0)
                return r;
            n += r;
        }
        _XIV iv;
        std::memset(&iv, 0, sizeof(iv));
        XLONG r = s.ReadXIV(&iv);
        if (XAVType(&iv.xav) == XAV_STRING)
            deletestr(XAVGetString(&iv.xav));
        if (r < 0)
            return r;
        n += r;
        double d[3];
        _XABV ring{};
        // The header read fills in sizes and positions but leaves pData alone, so the buffer can
        // be attached first. It must have room for the 24 bytes the header announces.
        ring.pData = reinterpret_cast<XBYTE*>(d);
        if ((r = s.ReadXARR(&ring)) < 0)
            return r;
        if ((r = s.ReadXARRData(&ring, -1, 0)) < 0)
            return r;
        _XAV els[2];
        std::memset(els, 0, sizeof(els));
        _XABV avs{};
        avs.pData = reinterpret_cast<XBYTE*>(els);
        if ((r = s.ReadXARR(&avs)) < 0)
            return r;
        r = s.ReadXARRData(&avs, 0, 0);
        for (const _XAV& e : els)
            if (XAVType(&e) == XAV_STRING)
                deletestr(XAVGetString(&e));
        if (r < 0)
            return r;
        m_pReg->ClearUsedFlags(0);
        _XCLSID nodeId = Clsid(kNodeId), leafId = Clsid(kLeafId);
        // The order of these calls gives the indices: Node 0 and Leaf 1, as the writer numbered
        // them. Swapped, the references in the record would name the wrong classes.
        m_pReg->AddUsedObject(&nodeId);
        m_pReg->AddUsedObject(&leafId);
        GObject* p = nullptr;
        r = s.ReadXObj(m_pReg.get(), &p);
        // A failed read leaves p null, and deleting null does nothing.
        delete p;
        if (r < 0)
            return r;
        // The array and object lengths are not added to n; the caller needs just a positive value,
        // or the stream's error that Return puts in its place.
        return s.Return(n);
    }

    std::unique_ptr<GRegistry> m_pReg;
};

}  // namespace

TEST_F(Truncation, EveryPrefixOfAValidRecordFailsCleanly)
{
    // The whole record is read first and must leave the stream empty. That proves ReadRecord needs
    // the last byte too, so any shorter prefix has to run out of input.
    Bytes rec = Record();
    {
        auto s = StreamOf(rec);
        EXPECT_GT(ReadRecord(*s), 0);
        EXPECT_EQ(s->GetErrorCode(), 0);
        EXPECT_TRUE(s->IsEmpty());
    }
    for (size_t len = 0; len < rec.size(); ++len) {
        SCOPED_TRACE(len);
        auto s = StreamOf(Bytes(rec.begin(), rec.begin() + static_cast<long>(len)));
        ReadRecord(*s);
        // A cut must be told apart from bad content: even where it splits a count, header or class
        // reference, the error is the underflow and not a format error.
        EXPECT_EQ(s->GetErrorCode(), XR_STREAM_UNDERFLOW);
        EXPECT_EQ(TestObj::s_nLive, 0);
    }
}
