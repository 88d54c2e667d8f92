// Slave request processing as a table: request PDU -> reply PDU and the item values after.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "MbTestUtil.h"
#include "platform/XResult.h"

using namespace mbtest;

namespace {

using Bytes = std::vector<XBYTE>;

// Positions in the list SlaveSpec builds, passed to GetItem. The order here must match that list:
// an item inserted there without a name at the same place here makes later checks look at the
// wrong item.
enum { R10, R13, LONG, LONGR, COILS, WIN, RO, MASK };

// The address map leaves register 12 free on purpose, between r10 (10 and 11) and r13. For these
// items MBI_INPUT lets the remote master write and MBI_OUTPUT lets it read registers. The count
// before the braces is in registers, so a Long with count 2 is one value.
ConfigSpec SlaveSpec()
{
    ConfigSpec c;
    c.drvFlags = MBD_SLAVE;
    const XDWORD io = MBI_INPUT | MBI_OUTPUT;
    c.items = {
        {u"r10", 1, 10, MBT_HOLDING | io, 0, 2, {}},
        {u"r13", 1, 13, MBT_HOLDING | io, 0, 1, {}},
        {u"long", 1, 20, MBT_HOLDING | MBI_LONG | MBI_SIGNED | MBI_INPUT, 0, 2, {}},
        {u"longr", 1, 22, MBT_HOLDING | MBI_LONG | MBI_SWAP_WORDS | MBI_INPUT, 0, 2, {}},
        {u"coils", 1, 0, MBT_COILS | MBI_INPUT, 0, 8, {}},  // written by the remote master only
        {u"win", 1, 50, MBT_HOLDING | MBI_INPUT, 0, 1, {}},
        {u"ro", 1, 60, MBT_HOLDING | MBI_OUTPUT, 0, 1, {}},
        {u"mask", 1, 70, MBT_HOLDING | io, 0, 1, {}},
    };
    return c;
}

// One exchange. The reply is compared byte for byte and in length, so an exception row is just the
// function code with 0x80 added and the exception number.
struct Row {
    const char* what;
    Bytes request;
    Bytes reply;
    // Runs after the request, on the driver that answered it; null where the reply alone is the
    // result.
    std::function<void(MbsDrv&)> check;
};

TEST(SlaveRequests, Table)
{
    // Mask write works on the preset 0x12: (0x12 AND 0xF2) OR (0x25 AND NOT 0xF2) = 0x12 OR 0x05 =
    // 0x17. A gap inside a read gives zeros, but a read that starts in one is exception 2. A count
    // of 65535 is exception 3, whereas 125 registers from 65535 is an acceptable count that leaves
    // the address space, hence exception 2.
    const Row rows[] = {
        {"registers 10-13 with a gap at 12", {0x03, 0x00, 0x0A, 0x00, 0x04},
         {0x03, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03}, nullptr},
        {"a read starting in the gap", {0x03, 0x00, 0x0C, 0x00, 0x01}, {0x83, 0x02}, nullptr},
        {"input registers are not served", {0x04, 0x00, 0x0A, 0x00, 0x01}, {0x84, 0x01}, nullptr},
        {"unknown function", {0x2B, 0x0E, 0x01, 0x00}, {0xAB, 0x01}, nullptr},
        {"write into a Long", {0x10, 0x00, 0x14, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
         {0x10, 0x00, 0x14, 0x00, 0x02}, [](MbsDrv& d) { EXPECT_EQ(XAVGetLong(&d.GetItem(LONG)->pValues[0]), 0x00010002); }},
        {"write into a Long with reversed words", {0x10, 0x00, 0x16, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02},
         {0x10, 0x00, 0x16, 0x00, 0x02},
         [](MbsDrv& d) { EXPECT_EQ(XAVGetDWord(&d.GetItem(LONGR)->pValues[0]), 0x00020001u); }},
        {"a write that ends inside a Long", {0x10, 0x00, 0x14, 0x00, 0x01, 0x02, 0x00, 0x09}, {0x90, 0x03},
         [](MbsDrv& d) { EXPECT_EQ(XAVGetLong(&d.GetItem(LONG)->pValues[0]), 0); }},
        {"single register into a Long", {0x06, 0x00, 0x14, 0x00, 0x01}, {0x86, 0x02}, nullptr},
        {"mask write", {0x16, 0x00, 0x46, 0x00, 0xF2, 0x00, 0x25}, {0x16, 0x00, 0x46, 0x00, 0xF2, 0x00, 0x25},
         [](MbsDrv& d) { EXPECT_EQ(XAVGetWord(&d.GetItem(MASK)->pValues[0]), 0x17); }},
        {"coils a remote master writes are readable", {0x01, 0x00, 0x00, 0x00, 0x08}, {0x01, 0x01, 0x00}, nullptr},
        {"a register the remote master only writes is not readable", {0x03, 0x00, 0x32, 0x00, 0x01}, {0x83, 0x02}, nullptr},
        {"a register the remote master only reads is not writable", {0x06, 0x00, 0x3C, 0x00, 0x01}, {0x86, 0x02}, nullptr},
        {"write coils", {0x0F, 0x00, 0x00, 0x00, 0x03, 0x01, 0x05}, {0x0F, 0x00, 0x00, 0x00, 0x03},
         [](MbsDrv& d) {
             // The data byte 0x05 is 101 in binary and the lowest bit belongs to the first coil:
             // coils 0 and 2 on, coil 1 off.
             EXPECT_EQ(XAVGetBool(&d.GetItem(COILS)->pValues[0]), 1);
             EXPECT_EQ(XAVGetBool(&d.GetItem(COILS)->pValues[1]), 0);
             // Quality tells a written coil from one still in its state after loading, which a
             // value of 0 could not.
             EXPECT_EQ(XAVQuality(&d.GetItem(COILS)->pValues[2]), MBQ_GOOD);
         }},
        // A single coil takes 0xFF00 (on) or 0x0000 (off) alone; any other value, one byte off
        // included, is exception 3 and leaves the coil as it was.
        {"write single coil on", {0x05, 0x00, 0x01, 0xFF, 0x00}, {0x05, 0x00, 0x01, 0xFF, 0x00},
         [](MbsDrv& d) { EXPECT_EQ(XAVGetBool(&d.GetItem(COILS)->pValues[1]), 1); }},
        {"write single coil off", {0x05, 0x00, 0x01, 0x00, 0x00}, {0x05, 0x00, 0x01, 0x00, 0x00},
         [](MbsDrv& d) { EXPECT_EQ(XAVQuality(&d.GetItem(COILS)->pValues[1]), MBQ_GOOD); }},
        {"write single coil 0xFF01", {0x05, 0x00, 0x01, 0xFF, 0x01}, {0x85, 0x03},
         [](MbsDrv& d) { EXPECT_NE(XAVQuality(&d.GetItem(COILS)->pValues[1]), MBQ_GOOD); }},
        {"write single coil 0x0001", {0x05, 0x00, 0x01, 0x00, 0x01}, {0x85, 0x03},
         [](MbsDrv& d) { EXPECT_NE(XAVQuality(&d.GetItem(COILS)->pValues[1]), MBQ_GOOD); }},
        {"write single coil 0x00FF", {0x05, 0x00, 0x01, 0x00, 0xFF}, {0x85, 0x03}, nullptr},
        {"write single coil 0xFE00", {0x05, 0x00, 0x01, 0xFE, 0x00}, {0x85, 0x03}, nullptr},
        {"write single coil 0xFFFF", {0x05, 0x00, 0x01, 0xFF, 0xFF}, {0x85, 0x03}, nullptr},
        {"read coils 65535", {0x01, 0x00, 0x00, 0xFF, 0xFF}, {0x81, 0x03}, nullptr},
        {"read registers 65535", {0x03, 0x00, 0x00, 0xFF, 0xFF}, {0x83, 0x03}, nullptr},
        {"read registers at the top of the address space", {0x03, 0xFF, 0xFF, 0x00, 0x7D}, {0x83, 0x02}, nullptr},
        {"report slave id", {0x11}, {0x11, 0x02, 0x09, 0xFF}, nullptr},
        {"read/write: the write lands before the read", {0x17, 0x00, 0x0A, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x01, 0x02,
                                                         0x00, 0x63},
         {0x17, 0x04, 0x00, 0x63, 0x00, 0x02}, nullptr},
    };
    for (const Row& row : rows) {
        XLONG r = 0;
        // A fresh driver for each row, so no write carries over and rows can be added or reordered
        // freely.
        auto d = Load<MbsDrv>(SlaveSpec(), &r);
        ASSERT_GT(r, 0);
        // Registers 10, 11 and 13 hold 1, 2 and 3, the values the read replies expect.
        XAVSetWord(&d->GetItem(R10)->pValues[0], 1);
        XAVSetWord(&d->GetItem(R10)->pValues[1], 2);
        XAVSetWord(&d->GetItem(R13)->pValues[0], 3);
        XAVSetWord(&d->GetItem(MASK)->pValues[0], 0x12);
        // The reply overwrites the request in this buffer, so it needs room for the longest PDU,
        // not just for the request.
        XBYTE pdu[MB_PDU_SIZE + 2] = {};
        std::copy(row.request.begin(), row.request.end(), pdu);
        // Carries the request length in and the reply length out.
        XWORD n = static_cast<XWORD>(row.request.size());
        d->ProcessRequest(pdu, &n, 1);
        EXPECT_EQ(Bytes(pdu, pdu + n), row.reply) << row.what;
        if (row.check)
            row.check(*d);
    }
}

class IndexedSlave : public MbsDrv {
public:
    using MbSlave::SearchServed;
};

// The slave finds the item of each address through an index. It must find what the walk
// through the item table in its order finds (SearchItem from the first item, then after each
// one whose flags do not serve): over tables of overlapping items, multi-register values,
// bit and register tables, and after a second load into the same driver.
TEST(SlaveIndex, FindsWhatTheTableWalkFinds)
{
    // The fixed seed gives the same tables on every run, so a failing round can be repeated.
    std::mt19937 rng(11);
    const XDWORD aTables[] = {MBT_COILS, MBT_DISCRETE, MBT_HOLDING};
    const XDWORD aKinds[] = {0, MBI_LONG, MBI_FLOAT, MBI_DOUBLE};
    // With 0 no flag is required, so the first item covering the address is the expected one.
    const XDWORD aNeed[] = {0, MBI_INPUT, MBI_OUTPUT};
    // One driver for all rounds: each load replaces the previous table, and an index entry left
    // from it would show as a mismatch.
    IndexedSlave d;
    for (int round = 0; round < 40; ++round) {
        ConfigSpec c;
        c.drvFlags = MBD_SLAVE;
        const int n = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < n; ++i) {
            const XDWORD t = aTables[rng() % 3];
            XDWORD f = t | (rng() % 2 ? MBI_INPUT : 0) | (rng() % 2 ? MBI_OUTPUT : 0);
            if (t == MBT_HOLDING)
                f |= aKinds[rng() % 4];
            // A whole number of values: a four-register type gets 4 to 24 registers.
            const XSHORT nCount = static_cast<XSHORT>(MbWordsPerValue(f) * (1 + rng() % 6));
            // Even rounds crowd items into starts 0 to 59 so that they overlap. Odd rounds place
            // them near the top; subtracting the count keeps start plus count at 65535 or less, so
            // no item wraps.
            const XWORD wAddr = static_cast<XWORD>(round % 2 ? 65536 - 40 + rng() % 40 - nCount : rng() % 60);
            c.items.push_back({u"i" + std::u16string(1, static_cast<char16_t>(u'a' + i)), 1, wAddr, f, 0, nCount, {}});
        }
        ASSERT_GT(LoadBytes(&d, BuildConfig(c)), 0) << round;
        // Addresses run from 0 to 80, then jump to 65476 and on to 65535: the two areas where
        // items are placed, without trying all 65536.
        for (XDWORD t : aTables)
            for (XDWORD need : aNeed)
                for (XLONG a = 0; a < 0x10000; a = a == 80 ? 0x10000 - 60 : a + 1) {
                    // The null start begins at the first item; passing the last find continues
                    // behind it.
                    MbItem* pWalk = d.SearchItem(t, static_cast<XWORD>(a), nullptr);
                    while (pWalk != nullptr && (pWalk->dwFlags & need) != need)
                        pWalk = d.SearchItem(t, static_cast<XWORD>(a), pWalk);
                    // Compares pointers, so an overlapping item with equal flags does not pass for
                    // the right one, and both must be null where nothing serves.
                    ASSERT_EQ(d.SearchServed(t, a, need), pWalk)
                        << "round " << round << " table " << t << " address " << a;
                }
    }
}

}  // namespace
