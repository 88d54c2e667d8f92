// Byte ring: capacity, wrap-around, sticky errors, side locks and channel hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/tests/AwaitState.h"
#include "platform/XPrint.h"
#include "streams/GCycStream.h"

namespace {

// Collects the log lines printed while it lives (through the log archive's writer).
class LogCapture {
public:
    // The line list is static and gets cleared here, so one capture at a time can be used; a
    // nested one would wipe the outer one's lines. The old flags and writer are kept for the
    // destructor.
    explicit LogCapture(XDWORD dwFlags)
    {
        s_lines.clear();
        m_dwOld = GetPrintFlags();
        SetPrintFlags(dwFlags);
        m_pOld = SetLogArchiveWriter(&LogCapture::Writer);
    }
    ~LogCapture()
    {
        SetLogArchiveWriter(m_pOld);
        SetPrintFlags(m_dwOld);
    }
    static std::vector<std::u16string> s_lines;

private:
    // The archive calls a plain function with no object, hence the static member and the static
    // list. Each text is copied into its own string.
    static void Writer(XDWORD, const XCHAR* s) { s_lines.emplace_back(s); }
    XDWORD m_dwOld;
    XLogArchiveWriter m_pOld;
};
std::vector<std::u16string> LogCapture::s_lines;

// Counts the unlock hooks.
class CountingStream : public GCycStream {
public:
    using GCycStream::GCycStream;
    // The true result lets WrUnlock report success; the count shows how often the hook ran.
    bool OnWrUnlocked() override
    {
        ++m_nWrUnlocked;
        return true;
    }
    int m_nWrUnlocked = 0;
};

// Gives n rising byte values, so a lost or swapped byte shows up in a compare: Bytes(3, 0xA1) is
// A1, A2, A3.
std::vector<XBYTE> Bytes(int n, int first = 1)
{
    std::vector<XBYTE> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<XBYTE>(first + i);
    return v;
}

}  // namespace

TEST(CycStream, SizeEightHoldsSevenThenOverflowIsStickyAndLogged)
{
    LogCapture log(0x20);
    GCycStream s(nullptr, 8);
    ASSERT_EQ(s.GetStreamSize(), 8);
    auto seven = Bytes(7);
    // A ring of size N holds N - 1 bytes, so seven bytes fill this one and the next single byte
    // must fail.
    EXPECT_EQ(s.Write(seven.data(), 7), 7);
    EXPECT_EQ(s.GetFreeStreamSpace(), 0);
    XBYTE one = 99;
    EXPECT_EQ(s.Write(&one, 1), 0);
    EXPECT_EQ(s.GetErrorCode(), XR_STREAM_OVERFLOW);
    ASSERT_EQ(LogCapture::s_lines.size(), 1u);
    EXPECT_EQ(LogCapture::s_lines[0], u"GCycStream::Write - stream overflow!\n");

    // Writes stop, reads go on, Return reports the error instead of a count.
    XBYTE out[7] = {};
    EXPECT_EQ(s.Read(out, 1), 1);
    // One slot is free again after the read, yet the write still returns 0: the stored error stops
    // it, not a lack of room.
    EXPECT_EQ(s.Write(&one, 1), 0);
    EXPECT_EQ(s.Return(12), XR_STREAM_OVERFLOW);
    EXPECT_EQ(s.Read(out + 1, 6), 6);
    EXPECT_EQ(std::memcmp(out, seven.data(), 7), 0);
    EXPECT_TRUE(s.IsEmpty());

    // A reader taking the stream does not clear the writer's overflow.
    ASSERT_TRUE(s.RdLock(0));
    EXPECT_EQ(s.GetErrorCode(), XR_STREAM_OVERFLOW);
    s.RdUnlock();

    // Reset is what clears an overflow; after it Return passes its argument through again and
    // writes are accepted.
    EXPECT_TRUE(s.Reset(0));
    EXPECT_EQ(s.GetErrorCode(), 0);
    EXPECT_EQ(s.Return(12), 12);
    EXPECT_EQ(s.Write(&one, 1), 1);
}

TEST(CycStream, UnderflowIsClearedByAFreshReader)
{
    LogCapture log(0x20);
    GCycStream s(nullptr, 8);
    XBYTE b[4];
    EXPECT_EQ(s.Read(b, 1), 0);
    EXPECT_EQ(s.GetErrorCode(), XR_STREAM_UNDERFLOW);
    ASSERT_EQ(LogCapture::s_lines.size(), 1u);
    EXPECT_EQ(LogCapture::s_lines[0], u"GCycStream::Read - stream underflow!\n");
    EXPECT_EQ(s.Write(b, 1), 0);  // any stored error stops writes

    // Taking the free reader side drops a stored underflow, unlike the overflow in the test above.
    ASSERT_TRUE(s.RdLock(0));
    EXPECT_EQ(s.GetErrorCode(), 0);
    // The same reader taking the side again clears nothing.
    EXPECT_EQ(s.Read(b, 1), 0);
    ASSERT_TRUE(s.RdLock(0));
    EXPECT_EQ(s.GetErrorCode(), XR_STREAM_UNDERFLOW);
    // Two successful RdLock calls need two unlocks.
    s.RdUnlock();
    s.RdUnlock();
}

TEST(CycStream, WriteAndReadWrapAroundTheEnd)
{
    // The test supplies the storage itself so that it can look at the raw slots after the wrap.
    XBYTE buf[8] = {};
    GCycStream s(buf, 8);
    auto six = Bytes(6, 0x10);
    // Writing and reading six bytes moves both positions to 6 and leaves the ring empty.
    ASSERT_EQ(s.Write(six.data(), 6), 6);
    XBYTE sink[6];
    ASSERT_EQ(s.Read(sink, 6), 6);
    ASSERT_EQ(s.GetHeadPos(), 6);  // two bytes before the end

    auto five = Bytes(5, 0xA1);
    // From position 6 the five bytes go to slots 6, 7, 0, 1 and 2, so the head ends at (6 + 5) mod
    // 8 = 3. Free space is then 7 - 5 = 2.
    ASSERT_EQ(s.Write(five.data(), 5), 5);
    EXPECT_EQ(buf[6], 0xA1);
    EXPECT_EQ(buf[7], 0xA2);
    EXPECT_EQ(buf[0], 0xA3);
    EXPECT_EQ(buf[1], 0xA4);
    EXPECT_EQ(buf[2], 0xA5);
    EXPECT_EQ(s.GetHeadPos(), 3);
    EXPECT_EQ(s.GetUsedStreamSpace(), 5);
    EXPECT_EQ(s.GetFreeStreamSpace(), 2);

    XBYTE out[5] = {};
    ASSERT_EQ(s.Read(out, 5), 5);
    EXPECT_EQ(std::memcmp(out, five.data(), 5), 0);
    EXPECT_EQ(s.GetTailPos(), 3);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(CycStream, LengthsTheRingCanNeverHoldAreRefused)
{
    GCycStream s(nullptr, 4);
    std::vector<XBYTE> b(16);
    // The request is refused as a whole; the three bytes that would fit are not written.
    EXPECT_EQ(s.Write(b.data(), 4), 0);  // capacity 3
    EXPECT_EQ(s.GetErrorCode(), XR_STREAM_OVERFLOW);
    // The overflow must go first, or the zero error code expected below could not show that empty
    // and negative lengths leave no error.
    EXPECT_TRUE(s.Reset());
    EXPECT_EQ(s.Write(b.data(), 0), 0);
    EXPECT_EQ(s.Write(b.data(), -5), 0);
    EXPECT_EQ(s.Read(b.data(), -5), 0);
    EXPECT_EQ(s.GetErrorCode(), 0);

    // A size of 0 gives a stream that reports size -1 and no room, so even one byte overflows.
    GCycStream bad(nullptr, 0);
    EXPECT_EQ(bad.GetStreamSize(), -1);
    EXPECT_EQ(bad.GetFreeStreamSpace(), 0);
    EXPECT_EQ(bad.Write(b.data(), 1), 0);
    EXPECT_EQ(bad.GetErrorCode(), XR_STREAM_OVERFLOW);
}

TEST(CycStream, RecursiveWriterSideIsReleasedAtTheLastUnlock)
{
    CountingStream s(nullptr, 16);
    ASSERT_TRUE(s.WrLock(-1));
    ASSERT_TRUE(s.WrLock(-1));
    // The attempt needs a second thread because the side is recursive: the holder itself would
    // simply get it once more. The join comes before b is returned, so the result and the hook
    // count are settled by then.
    auto otherTakes = [&s]() {
        bool b = false;
        std::thread t([&] {
            b = s.WrLock(0);
            if (b)
                s.WrUnlock();
        });
        t.join();
        return b;
    };
    EXPECT_TRUE(s.WrUnlock());
    // The hook runs at the inner unlock too, although the side is still held, as the failed
    // attempt on the next line shows.
    EXPECT_EQ(s.m_nWrUnlocked, 1);
    EXPECT_FALSE(otherTakes());
    EXPECT_TRUE(s.WrUnlock());
    EXPECT_EQ(s.m_nWrUnlocked, 2);
    EXPECT_TRUE(otherTakes());
    // A thread that does not hold the side cannot give it.
    EXPECT_FALSE(s.WrUnlock());
    EXPECT_EQ(s.m_nWrUnlocked, 3);  // the other thread's own unlock
}

TEST(CycStream, WriterUnlockReportsAStoredError)
{
    CountingStream s(nullptr, 4);
    ASSERT_TRUE(s.WrLock());
    XBYTE b[8] = {};
    // Eight bytes can never fit a ring of size 4, so this leaves an overflow for the unlock to
    // report. The hook is then not called.
    s.Write(b, 8);
    EXPECT_FALSE(s.WrUnlock());
    EXPECT_EQ(s.m_nWrUnlocked, 0);
}

namespace {

// A channel whose hooks move bytes to and from the outside world.
class ChannelStream : public GCycStream {
public:
    using GCycStream::GCycStream;
    // Makes room by "sending" everything buffered.
    bool OnWrOverflow(XLONG n) override
    {
        // Write calls this when the bytes do not fit. With size 8 and writes of 5, the first fits,
        // and each later one finds 2 free, drains the 5 held bytes and goes on with 7 free.
        ++m_nOverflows;
        if (m_bLie)
            return true;
        std::vector<XBYTE> b(GetUsedStreamSpace());
        // Asking for exactly the used count keeps this nested Read from running short and calling
        // the underflow hook.
        Read(b.data(), static_cast<XLONG>(b.size()));
        m_Sent.insert(m_Sent.end(), b.begin(), b.end());
        return GetFreeStreamSpace() >= n;
    }
    // Supplies bytes from the inbox.
    bool OnRdUnderflow(XLONG n) override
    {
        ++m_nUnderflows;
        if (m_bLie)
            return true;
        // The count is capped by the free space as well as the inbox, so the nested Write cannot
        // overflow. On an empty ring of size 8 the first refill is min(7, 20) = 7 bytes.
        XLONG k = std::min<XLONG>(GetFreeStreamSpace(), static_cast<XLONG>(m_Inbox.size()));
        Write(m_Inbox.data(), k);
        m_Inbox.erase(m_Inbox.begin(), m_Inbox.begin() + k);
        return GetUsedStreamSpace() >= n;
    }
    std::vector<XBYTE> m_Sent;
    std::vector<XBYTE> m_Inbox;
    int m_nOverflows = 0;
    int m_nUnderflows = 0;
    // When set, both hooks report success without moving a byte.
    bool m_bLie = false;
};

}  // namespace

TEST(CycStream, HooksTurnTheRingIntoAChannel)
{
    ChannelStream s(nullptr, 8);
    auto data = Bytes(20);
    for (int i = 0; i < 20; i += 5)
        ASSERT_EQ(s.Write(data.data() + i, 5), 5);
    EXPECT_GT(s.m_nOverflows, 0);
    // The last write is still in the ring, since draining happens only when a later write needs
    // room. Adding it to the sent bytes must give the input in order.
    std::vector<XBYTE> rest(s.GetUsedStreamSpace());
    s.Read(rest.data(), static_cast<XLONG>(rest.size()));
    s.m_Sent.insert(s.m_Sent.end(), rest.begin(), rest.end());
    EXPECT_EQ(s.m_Sent, data);

    s.m_Inbox = Bytes(20, 50);
    std::vector<XBYTE> got(20);
    for (int i = 0; i < 20; i += 4)
        ASSERT_EQ(s.Read(got.data() + i, 4), 4);
    EXPECT_EQ(got, Bytes(20, 50));
    EXPECT_GT(s.m_nUnderflows, 0);
    EXPECT_EQ(s.GetErrorCode(), 0);
}

TEST(CycStream, AHookThatClaimsSuccessWithoutRoomCannotCorruptTheRing)
{
    ChannelStream s(nullptr, 8);
    s.m_bLie = true;
    auto data = Bytes(6);
    ASSERT_EQ(s.Write(data.data(), 6), 6);
    // Only one byte is free and the hook claims success without draining, so the 4-byte write must
    // still be refused. The six bytes read back below show that nothing was overwritten.
    EXPECT_EQ(s.Write(data.data(), 4), 0);
    EXPECT_EQ(s.GetErrorCode(), XR_STREAM_OVERFLOW);
    std::vector<XBYTE> out(8);
    EXPECT_EQ(s.Read(out.data(), 6), 6);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(s.Read(out.data(), 1), 0);
    EXPECT_EQ(s.GetErrorCode(), XR_STREAM_OVERFLOW);  // the first error stays
}

namespace {

// Writer and reader threads hand the ring back and forth through its hooks.
class PipeStream : public GCycStream {
public:
    using GCycStream::GCycStream;
    // Waits until the reader has freed n bytes. A false result means the wait ended without room,
    // which also fails the test here.
    bool OnWrOverflow(XLONG n) override
    {
        std::unique_lock<std::mutex> lk(m_Mutex);
        const bool bRoom = orvtest::AwaitState(m_Cond, lk, [&] { return GetFreeStreamSpace() >= n; });
        EXPECT_TRUE(bRoom) << "no room for " << n << " bytes: " << GetFreeStreamSpace() << " free";
        return bRoom;
    }
    bool OnRdUnderflow(XLONG n) override
    {
        std::unique_lock<std::mutex> lk(m_Mutex);
        const bool bData = orvtest::AwaitState(m_Cond, lk, [&] { return GetUsedStreamSpace() >= n; });
        EXPECT_TRUE(bData) << "no " << n << " bytes to read: " << GetUsedStreamSpace() << " held";
        return bData;
    }
    // Taking and dropping the mutex first closes a gap: a waiter that has tested its condition but
    // is not yet asleep still holds the mutex, so the notify cannot fall in between and get lost.
    void Moved()
    {
        { std::lock_guard<std::mutex> lk(m_Mutex); }
        m_Cond.notify_all();
    }
    // Runs as the writer gives up its side, so a waiting reader is woken after the bytes are in
    // place.
    bool OnWrUnlocked() override
    {
        Moved();
        return true;
    }
    bool OnRdUnlocked() override
    {
        Moved();
        return true;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
};

}  // namespace

TEST(CycStreamThreads, OneWriterAndOneReaderMoveDataIntact)
{
    // Size 61 holds 60 bytes, against writes of at most 37 and reads of at most 23. A writer that
    // must wait sees at most 36 free, so at least 24 are held and the reader can go on; the two
    // never wait for each other.
    PipeStream s(nullptr, 61);
    const int kTotal = 1 << 18;
    std::vector<XBYTE> in(kTotal);
    uint32_t x = 12345;
    for (auto& b : in) {
        // A fixed start value makes the data the same in each run. The byte comes from bits 16 to
        // 23 because the lowest bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        b = static_cast<XBYTE>(x >> 16);
    }
    std::vector<XBYTE> out(kTotal);
    std::thread writer([&] {
        for (int i = 0; i < kTotal;) {
            // Lengths vary with the offset, and the two threads use different moduli, so chunk
            // borders and wrap points keep shifting. The min trims the last chunk.
            int k = std::min(1 + (i % 37), kTotal - i);
            s.WrLock();
            ASSERT_EQ(s.Write(in.data() + i, k), k);
            s.WrUnlock();
            i += k;
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kTotal;) {
            int k = std::min(1 + (i % 23), kTotal - i);
            s.RdLock();
            ASSERT_EQ(s.Read(out.data() + i, k), k);
            s.RdUnlock();
            i += k;
        }
    });
    writer.join();
    reader.join();
    EXPECT_EQ(s.GetErrorCode(), 0);
    EXPECT_TRUE(in == out);
}
