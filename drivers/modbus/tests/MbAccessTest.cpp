// Block access: ReadInputs and WriteOutputs over items, sub-channels, bit views, passive
// views and driver channels; and the lock under task and driver threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "MbTestUtil.h"
#include "platform/XResult.h"

using namespace mbtest;

namespace {

// Widens access to protected members, so a table row can seed the line counters and the dead-slave
// array directly, with no line traffic and no driver thread.
class TestMbm : public MbmDrv {
public:
    using ModbusIo::m_lIncomplete;
    using ModbusIo::m_lProtoErrors;
    using ModbusIo::m_lRecvErrors;
    using MbmDrv::m_anDead;
};

// Item indexes in the order of the list in AccessSpec. They serve both GetItem and the low half of
// a block address, so a new item must be added at the same place in both.
enum Items { W, B, L, RO, WO, F, LR, BW };

ConfigSpec AccessSpec()
{
    ConfigSpec c;
    const XDWORD io = MBI_INPUT | MBI_OUTPUT;
    // W covers registers 100 to 102. L and LR each take registers 100 and 101, two registers
    // making one long, so they lie wholly inside W and can show its values; they differ only in
    // word order. RO and WO have one direction each, for the refusal cases. W's period of 1000 ms
    // is what the table later reads as 1.0 second.
    c.items = {
        {u"W", 1, 100, MBT_HOLDING | io, 1000, 3, {}},
        {u"B", 1, 0, MBT_COILS | io, 0, 8, {}},
        {u"L", 1, 100, MBT_HOLDING | MBI_LONG | MBI_PASSIVE | io, 0, 2, {}},
        {u"RO", 1, 200, MBT_HOLDING | MBI_INPUT, 0, 1, {}},
        {u"WO", 1, 300, MBT_HOLDING | MBI_OUTPUT, 0, 1, {}},
        {u"F", 1, 400, MBT_HOLDING | MBI_FLOAT | io, 0, 2, {}},
        {u"LR", 1, 100, MBT_HOLDING | MBI_LONG | MBI_SWAP_WORDS | MBI_PASSIVE | io, 0, 2, {}},
        {u"BW", 1, 8, MBT_COILS | io, 0, 4, {}},
    };
    return c;
}

// Each test gets a loaded but never opened driver, so values change only through the test's own
// calls. The helpers turn vectors of values into the pointer arrays that ReadInputs and
// WriteOutputs take.
struct Access : ::testing::Test {
    // AddressingTable also calls this before each row; assigning d then discards the previous
    // driver with all its changes.
    void SetUp() override
    {
        XLONG r = 0;
        d = Load<TestMbm>(AccessSpec(), &r);
        ASSERT_GT(r, 0);
        // A master links passive items in its Open, which is not called here. Without this step L
        // and LR would have no active item to show.
        d->ResolvePassiveItems();
    }
    MbItem* Item(int i) { return d->GetItem(i); }
    // Stores a value straight in the item's table with good quality, as if a response had
    // delivered it. It bypasses WriteOutputs, so neither the pending flag nor a changed mark is
    // set.
    void SetWord(int i, int k, XWORD w)
    {
        XAVSetWord(&Item(i)->pValues[k], w);
        XAVSetQuality(&Item(i)->pValues[k], MBQ_GOOD);
    }
    // The start value v doubles as a marker: a test picks one that differs from the expected
    // result, to prove that the call really overwrote it.
    std::vector<_XAV> Values(XSHORT type, int n, double v = 0)
    {
        return std::vector<_XAV>(static_cast<size_t>(n), Av(type, v));
    }
    // The pointers refer to the elements of v itself, so v must outlive them and must not be
    // resized while they are in use.
    static std::vector<_XAV*> Ptrs(std::vector<_XAV>& v)
    {
        std::vector<_XAV*> p;
        for (auto& a : v)
            p.push_back(&a);
        return p;
    }
    XSHORT Read(XLONG addr, std::vector<_XAV>& v)
    {
        auto p = Ptrs(v);
        return d->ReadInputs(addr, p.data(), static_cast<XSHORT>(p.size()));
    }
    // The count comes from v alone, so an echo vector needs at least as many values as v. Without
    // one, the driver gets a null echo array.
    XSHORT Write(XLONG addr, std::vector<_XAV>& v, std::vector<_XAV>* echo = nullptr)
    {
        auto p = Ptrs(v);
        std::vector<_XAV*> e;
        if (echo != nullptr)
            e = Ptrs(*echo);
        return d->WriteOutputs(addr, p.data(), echo ? e.data() : nullptr, static_cast<XSHORT>(p.size()));
    }
    // The item index is in the low 16 bits and the sub-channel starts at bit 16: item 0 with
    // sub-channel 6 gives 0x60000. Sub-channel 0 is the item's values.
    static XLONG Addr(int index, int sub = 0) { return index | (sub << 16); }

    std::unique_ptr<TestMbm> d;
    // Stands still unless moved, so the row that sets dLastTime to 1500 ms before now can expect
    // an age of exactly 1.5 seconds.
    ManualMs clock;
};

TEST_F(Access, BoolInputsFromARegister)
{
    // 0xA5 is 1010 0101 in binary. Bit 0 goes to the first input, so the expected list is that
    // pattern read from right to left.
    SetWord(W, 0, 0x00A5);
    auto v = Values(XAV_BOOL, 8);
    EXPECT_EQ(Read(Addr(W), v), XR_OK);
    const bool expect[8] = {true, false, true, false, false, true, false, true};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(XAVGetBool(&v[i]) != 0, expect[i]) << i;
        EXPECT_EQ(XAVQuality(&v[i]), MBQ_GOOD);
    }
}

TEST_F(Access, MoreInputsThanValuesAreNotServed)
{
    SetWord(W, 0, 1);
    SetWord(W, 1, 2);
    SetWord(W, 2, 3);
    // W has three values for eight inputs. The last five must lose the 77 and become zero with the
    // not-served quality, yet keep their type, and the call still returns XR_OK.
    auto v = Values(XAV_WORD, 8, 77);
    EXPECT_EQ(Read(Addr(W), v), XR_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(XAVGetWord(&v[i]), i + 1);
        EXPECT_EQ(XAVQuality(&v[i]), MBQ_GOOD);
    }
    for (int i = 3; i < 8; ++i) {
        EXPECT_EQ(XAVGetWord(&v[i]), 0);
        EXPECT_EQ(XAVQuality(&v[i]), MBQ_NOT_SERVED);
        EXPECT_EQ(XAVType(&v[i]), XAV_WORD);
    }
}

TEST_F(Access, WritesMarkOnlyChanges)
{
    auto v = Values(XAV_WORD, 3, 0);
    // The inputs are good while the stored quality is 0. Only the values are compared, so equal
    // zeros leave the item unmarked and its stored quality untouched.
    for (auto& a : v)
        XAVSetQuality(&a, MBQ_GOOD);
    EXPECT_EQ(Write(Addr(W), v), XR_OK);
    EXPECT_EQ(Item(W)->dwFlags & MBI_PENDING, 0u);  // same values: nothing to write
    EXPECT_EQ(XAVQuality(&Item(W)->pValues[0]), 0);
    v[1] = Av(XAV_WORD, 9);
    // The 55 shows that the echo is filled in: echo[1] must return the 0 that was stored before
    // the 9 replaced it.
    std::vector<_XAV> echo = Values(XAV_WORD, 3, 55);
    EXPECT_EQ(Write(Addr(W), v, &echo), XR_OK);
    EXPECT_NE(Item(W)->dwFlags & MBI_PENDING, 0u);
    EXPECT_EQ(XAVGetWord(&Item(W)->pValues[1]), 9);
    EXPECT_EQ(XAVQuality(&Item(W)->pValues[1]), MBQ_CHANGED);
    EXPECT_EQ(XAVQuality(&Item(W)->pValues[0]), 0);
    EXPECT_EQ(XAVGetWord(&echo[1]), 0);  // the stored value before the write
}

TEST_F(Access, PassiveLongOverWords)
{
    SetWord(W, 0, 0x0001);
    SetWord(W, 1, 0x0002);
    auto v = Values(XAV_DWORD, 1);
    EXPECT_EQ(Read(Addr(L), v), XR_OK);
    EXPECT_EQ(XAVGetDWord(&v[0]), 0x00010002u);
    EXPECT_EQ(XAVQuality(&v[0]), MBQ_GOOD);
    // LR swaps the words, so the same two registers now read with the second one, 2, in the high
    // half.
    EXPECT_EQ(Read(Addr(LR), v), XR_OK);
    EXPECT_EQ(XAVGetDWord(&v[0]), 0x00020001u);

    // The long is split high word first into 3 and 4. The changed marks and the pending flag must
    // land on W, which holds the values, and not on the passive item.
    auto w = Values(XAV_DWORD, 1, 0x00030004);
    EXPECT_EQ(Write(Addr(L), w), XR_OK);
    EXPECT_EQ(XAVGetWord(&Item(W)->pValues[0]), 3);
    EXPECT_EQ(XAVGetWord(&Item(W)->pValues[1]), 4);
    EXPECT_EQ(XAVQuality(&Item(W)->pValues[0]), MBQ_CHANGED);
    EXPECT_NE(Item(W)->dwFlags & MBI_PENDING, 0u);
    EXPECT_EQ(Item(L)->dwFlags & MBI_PENDING, 0u);
}

TEST_F(Access, BitViews)
{
    // Bool outputs to a register item become one word.
    auto b = Values(XAV_BOOL, 4);
    // Outputs 0 and 3 set bits 0 and 3 of the first register: 1 + 8 = 9.
    XAVSetBool(&b[0], 1);
    XAVSetBool(&b[3], 1);
    EXPECT_EQ(Write(Addr(W), b), XR_OK);
    EXPECT_EQ(XAVGetWord(&Item(W)->pValues[0]), 0x0009);
    EXPECT_NE(Item(W)->dwFlags & MBI_PENDING, 0u);

    // A whole number to a bit item sets its bits; read back as one number.
    auto n = Values(XAV_DWORD, 1, 0x05);
    // 5 is 101 in binary, so coils 0 and 2 turn on and coil 1 stays off. The echo packs the eight
    // old coils into one number, here 0.
    std::vector<_XAV> echo = Values(XAV_DWORD, 1);
    EXPECT_EQ(Write(Addr(B), n, &echo), XR_OK);
    EXPECT_EQ(XAVGetDWord(&echo[0]), 0u);
    EXPECT_EQ(XAVGetBool(&Item(B)->pValues[0]), 1);
    EXPECT_EQ(XAVGetBool(&Item(B)->pValues[1]), 0);
    EXPECT_EQ(XAVGetBool(&Item(B)->pValues[2]), 1);
    EXPECT_EQ(XAVQuality(&Item(B)->pValues[2]), MBQ_CHANGED);
    auto r = Values(XAV_LONG, 1);
    EXPECT_EQ(Read(Addr(B), r), XR_OK);
    EXPECT_EQ(XAVGetLong(&r[0]), 5);
}

// One access with its expected outcome. A null prepare leaves the fresh driver as loaded, and a
// null check means that result and status say it all.
struct SubCase {
    const char* what;
    bool write;
    XLONG addr;
    std::function<void(TestMbm&)> prepare;
    // For a write, the value sent; for a read, the type asked for and a start value that the
    // driver overwrites.
    _XAV value;
    XSHORT result;
    XDWORD status;  // status word afterwards
    std::function<void(TestMbm&, const _XAV&)> check;
};

// The edge cases of the addressing and sub-channel tables, one row each.
TEST_F(Access, AddressingTable)
{
    auto sub = [](int i, int s) { return i | (s << 16); };
    // Index 40 lies past the eight items. From 0xFF00 on, the low half names a driver channel
    // instead, for this class a slave address: 0xFF05 is slave 5. A bad address is an error in
    // both directions, while a refused sub-channel is an error for a read but only a warning for a
    // write. Status 7 outlives a failed read because reads set the status word only while it is
    // below 7.
    const SubCase rows[] = {
        {"index outside the table", false, 40, nullptr, Av(XAV_WORD, 5), XR_DRIVER_ERROR, MBS_BAD_ADDRESS,
         [](TestMbm&, const _XAV& v) { EXPECT_EQ(XAVQuality(&v), MBQ_NOT_SERVED); EXPECT_EQ(XAVGetWord(&v), 0); }},
        {"write outside the table", true, 40, nullptr, Av(XAV_WORD, 5), XR_DRIVER_ERROR, MBS_BAD_ADDRESS, nullptr},
        {"read of a write-only item", false, WO, nullptr, Av(XAV_WORD), XR_DRIVER_WARNING, MBS_NOT_READABLE,
         [](TestMbm&, const _XAV& v) { EXPECT_EQ(XAVQuality(&v), MBQ_NOT_SERVED); }},
        {"write of a read-only item", true, RO, nullptr, Av(XAV_WORD, 1), XR_DRIVER_WARNING, MBS_NOT_WRITABLE, nullptr},
        {"failed last transaction", false, W, [](TestMbm& m) { m.GetItem(W)->nLastResult = -309; },
         Av(XAV_WORD), XR_DRIVER_WARNING, MBS_FAILED, nullptr},
        {"read sub-channel 8", false, sub(W, 8), nullptr, Av(XAV_WORD), XR_DRIVER_ERROR, MBS_BAD_SUBCHANNEL, nullptr},
        {"write sub-channel 5", true, sub(W, 5), nullptr, Av(XAV_DOUBLE, 1), XR_DRIVER_WARNING, MBS_BAD_SUBCHANNEL, nullptr},
        {"status 7 is kept by reads", false, 40, [](TestMbm& m) { m.SetCurrentStatus(MBS_OPENING); },
         Av(XAV_WORD), XR_DRIVER_ERROR, MBS_OPENING, nullptr},
        {"period written as seconds", true, sub(W, 6), nullptr, Av(XAV_DOUBLE, 0.25), XR_OK, MBS_OK,
         [](TestMbm& m, const _XAV&) { EXPECT_EQ(m.GetItem(W)->lPeriod, 250); }},
        {"period read as seconds", false, sub(W, 6), nullptr, Av(XAV_DOUBLE), XR_OK, MBS_OK,
         [](TestMbm&, const _XAV& v) { EXPECT_DOUBLE_EQ(XAVGetDouble(&v), 1.0); }},
        {"read enable off", true, sub(W, 1), nullptr, Av(XAV_BOOL, 0), XR_OK, MBS_OK,
         [](TestMbm& m, const _XAV&) { EXPECT_EQ(m.GetItem(W)->dwFlags & MBI_INPUT, 0u); }},
        {"address", false, sub(RO, 3), nullptr, Av(XAV_LONG), XR_OK, MBS_OK,
         [](TestMbm&, const _XAV& v) { EXPECT_EQ(XAVGetLong(&v), 200); }},
        {"station 300 refused", true, sub(W, 4), nullptr, Av(XAV_LONG, 300), XR_DRIVER_WARNING, MBS_BAD_SUBCHANNEL,
         [](TestMbm& m, const _XAV&) { EXPECT_EQ(m.GetItem(W)->nStation, 1); }},
        {"age of the last access", false, sub(W, 5), [](TestMbm& m) { m.GetItem(W)->dLastTime = ManualMs::Now() - 1500; },
         Av(XAV_DOUBLE), XR_OK, MBS_OK, [](TestMbm&, const _XAV& v) { EXPECT_DOUBLE_EQ(XAVGetDouble(&v), 1.5); }},
        {"pending flag", false, sub(W, 7), [](TestMbm& m) { m.GetItem(W)->dwFlags |= MBI_PENDING; }, Av(XAV_BOOL),
         XR_OK, MBS_OK, [](TestMbm&, const _XAV& v) { EXPECT_EQ(XAVGetBool(&v), 1); }},
        {"incomplete-frame count", false, sub(0xFF00, 1), [](TestMbm& m) { m.m_lIncomplete = 7; }, Av(XAV_LONG),
         XR_OK, MBS_OK, [](TestMbm&, const _XAV& v) { EXPECT_EQ(XAVGetLong(&v), 7); EXPECT_EQ(XAVQuality(&v), MBQ_GOOD); }},
        {"counts cleared", true, sub(0xFF00, 2),
         [](TestMbm& m) { m.m_lIncomplete = 7; m.m_lRecvErrors = 3; m.m_lProtoErrors = 1; m.SetCurrentStatus(MBS_FAILED); },
         Av(XAV_BOOL, 1), XR_OK, MBS_OK,
         [](TestMbm& m, const _XAV&) {
             // The seeds were 7, 3 and 1, so the sum falls from 11 to 0 only when all three
             // counters are cleared. The row's status column checks that MBS_FAILED went too.
             EXPECT_EQ(m.GetIncompleteCount() + m.GetReceiveErrorCount() + m.GetProtocolErrorCount(), 0);
         }},
        {"slave alive", false, 0xFF05, nullptr, Av(XAV_BOOL), XR_OK, MBS_OK,
         [](TestMbm&, const _XAV& v) { EXPECT_EQ(XAVGetBool(&v), 1); EXPECT_EQ(XAVQuality(&v), MBQ_GOOD); }},
        {"slave dead", false, 0xFF05, [](TestMbm& m) { m.m_anDead[5] = 30; }, Av(XAV_BOOL, 1), XR_OK, MBS_OK,
         [](TestMbm&, const _XAV& v) { EXPECT_EQ(XAVGetBool(&v), 0); }},
        {"driver sub-channel 4", false, sub(0xFF00, 4), nullptr, Av(XAV_BOOL), XR_DRIVER_ERROR, MBS_BAD_SUBCHANNEL, nullptr},
        {"driver channel write sub 0", true, 0xFF00, nullptr, Av(XAV_BOOL, 1), XR_DRIVER_WARNING, MBS_BAD_SUBCHANNEL, nullptr},
    };
    for (const SubCase& row : rows) {
        // Rows must not see each other's changes: one row sets W's period to 250 ms, and the next
        // expects the configured 1.0 second.
        SetUp();
        if (row.prepare)
            row.prepare(*d);
        std::vector<_XAV> v = {row.value};
        EXPECT_EQ(row.write ? Write(row.addr, v) : Read(row.addr, v), row.result) << row.what;
        // Must follow the access directly, since the status word reflects the latest call.
        EXPECT_EQ(d->GetCurrentStatus(), row.status) << row.what;
        if (row.check)
            row.check(*d, v[0]);
    }
}

TEST(AccessTcp, ConnectionChannels)
{
    ConfigSpec c;
    c.drvFlags = MBD_TCP;
    c.items = {{u"x", 0, 0, MBT_HOLDING | MBI_INPUT, 0, 1, {}}};
    c.conns = {{0x7F000001, 502, 1, 1}};
    XLONG r = 0;
    auto d = Load<MtmDrv>(c, &r);
    ASSERT_GT(r, 0);
    _XAV v = Av(XAV_BOOL, 1);
    _XAV* p = &v;
    // The state is set by hand because nothing is opened: 0 is connected and reads as true, 1 is
    // still connecting and reads as false.
    d->GetConnection(0)->lState = 0;
    EXPECT_EQ(d->ReadInputs(0xFF00, &p, 1), XR_OK);
    EXPECT_EQ(XAVGetBool(&v), 1);
    d->GetConnection(0)->lState = 1;
    EXPECT_EQ(d->ReadInputs(0xFF00, &p, 1), XR_OK);
    EXPECT_EQ(XAVGetBool(&v), 0);
    // With one connection configured, channel 1 does not exist. It is refused as a bad address,
    // not reported as a connection that is down.
    EXPECT_EQ(d->ReadInputs(0xFF01, &p, 1), XR_DRIVER_ERROR);
    EXPECT_EQ(d->GetCurrentStatus(), MBS_BAD_ADDRESS);
}

// Task threads read and write while a driver thread decodes whole responses under the
// lock: every read sees the values of one response, never a mix (and TSan sees no race).
TEST(AccessThreads, TaskThreadsAndDriverThread)
{
    ConfigSpec c;
    c.items = {{u"in", 1, 0, MBT_HOLDING | MBI_INPUT, 0, 8, {}},
               {u"out", 1, 100, MBT_HOLDING | MBI_FLOAT | MBI_OUTPUT | MBI_INPUT, 0, 4, {}}};
    XLONG r = 0;
    auto d = Load<MbmDrv>(c, &r);
    ASSERT_GT(r, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread driver([&] {
        XWORD w[8];
        // k may wrap past 65535 to 0 without harm, since readers only compare the words of one
        // read with each other.
        for (XWORD k = 1; !stop.load(); ++k) {
            // All eight registers carry the same number, so two different numbers in one read
            // prove that it mixed two responses.
            for (XWORD& x : w)
                x = k;
            d->GetMbLock().Take();
            MbItem* it = d->GetItem(0);
            MbDecodeValues(it->pValues, it->nValues, it->dwFlags, it->nCount, w, MBQ_GOOD);
            MbItem* o = d->GetItem(1);
            // Encoding and clearing the flag share one hold of the lock. Otherwise a task's write
            // could fall between them and lose its pending mark unsent.
            if (o->dwFlags & MBI_PENDING) {
                XWORD img[4];
                MbEncodeValues(o->pValues, o->nValues, o->dwFlags, o->nCount, img);
                o->dwFlags &= ~MBI_PENDING;
            }
            d->GetMbLock().Give();
        }
    });
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // value buffers are local to each thread, so only the driver is shared.
        tasks.emplace_back([&, t] {
            std::vector<_XAV> v(8, Av(XAV_WORD));
            std::vector<_XAV*> p;
            for (auto& a : v)
                p.push_back(&a);
            std::vector<_XAV> o(2, Av(XAV_FLOAT));
            std::vector<_XAV*> po = {&o[0], &o[1]};
            for (int i = 0; i < 3000; ++i) {
                d->ReadInputs(0, p.data(), 8);
                for (int j = 1; j < 8; ++j)
                    if (XAVGetWord(&v[j]) != XAVGetWord(&v[0]))
                        ++torn;
                // Steps stay below 10000, so no two threads write the same number: thread 2 at
                // step 5 writes 20005. Changing values keep the pending flag busy.
                XAVSetFloat(&o[0], static_cast<float>(t * 10000 + i));
                d->WriteOutputs(1, po.data(), nullptr, 2);
            }
        });
    }
    // The tasks finish first, so the driver thread competes with them to the end. It is then
    // stopped and joined before torn is checked and the driver destroyed.
    for (auto& th : tasks)
        th.join();
    stop = true;
    driver.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
