// Driver configuration: the stream layout both ways, value slicing, refusals, item search
// and passive resolution.
#include <gtest/gtest.h>

#include <functional>

#include "MbTestUtil.h"
#include "platform/XResult.h"

using namespace mbtest;

namespace {

// Reference configuration for the exact round trip and the truncation test. For a TCP master the
// station field of an item is an index into conns, so the first item uses connection 0 and the
// other two use connection 1.
ConfigSpec TcpMasterSpec()
{
    ConfigSpec c;
    c.port = u"";
    c.drvFlags = MBD_TCP;
    c.localAddr = 0x7F000001;
    c.tcpPort = 1502;
    // The items need 6 values: 4 registers as floats make 2, 2 registers as one long make 1, and 3
    // coils make 3.
    c.valueCount = 12;  // more than the items need; kept as configured
    ItemSpec a{u"Temps", 0, 100, MBT_HOLDING | MBI_FLOAT | MBI_INPUT, 250, 4, {}};
    // Two registers form one long, so a single start value is enough. It has its own quality,
    // 0xC0, which must survive loading.
    ItemSpec b{u"Setp", 1, 7, MBT_HOLDING | MBI_LONG | MBI_SIGNED | MBI_OUTPUT | MBI_VALUES, 0, 2,
               {Av(XAV_LONG, -5, 0xC0)}};
    ItemSpec k{u"Coils", 1, 0, MBT_COILS | MBI_OUTPUT | MBI_VALUES, 0, 3,
               {Av(XAV_BOOL, 1), Av(XAV_BOOL, 0), Av(XAV_BOOL, 1)}};
    c.items = {a, b, k};
    // The second connection uses 16 slots, the most that is accepted; RefusesWhatCannotBeServed
    // shows 17 being turned down.
    c.conns = {{0x7F000001, 1502, 4, 1}, {0x0A000002, 502, 16, 255}};
    return c;
}

TEST(MbConfig, LoadAndSaveAreByteExact)
{
    const ConfigSpec c = TcpMasterSpec();
    const std::vector<uint8_t> in = BuildConfig(c);
    MtmDrv d;
    // A successful load returns the number of bytes it read, so equality with the input size
    // proves that nothing was left over in the stream.
    ASSERT_EQ(LoadBytes(&d, in), static_cast<XLONG>(in.size()));
    EXPECT_EQ(d.GetItemCount(), 3);
    EXPECT_EQ(d.GetConnectionCount(), 2);
    EXPECT_EQ(d.GetValueCount(), 12);
    EXPECT_EQ(d.GetTcpPort(), 1502);
    EXPECT_EQ(d.GetLocalAddress(), 0x7F000001u);
    EXPECT_EQ(d.GetConnection(0)->wSlots, 4);
    EXPECT_EQ(XAVGetLong(&d.GetItem(1)->pValues[0]), -5);
    EXPECT_EQ(XAVQuality(&d.GetItem(1)->pValues[0]), 0xC0);
    XLONG r = 0;
    // Saving must reproduce every input byte, including the configured value count of 12, which
    // may not shrink to the 6 the items use.
    EXPECT_EQ(SaveBytes(&d, &r), in);
    EXPECT_EQ(r, static_cast<XLONG>(in.size()));
}

TEST(MbConfig, ValueTableSlices)
{
    ConfigSpec c;
    // Exactly what the two items need, 4 plus 6, so loading has no spare entries to fall back on.
    c.valueCount = 10;
    c.items = {{u"a", 1, 0, MBT_HOLDING | MBI_INPUT, 0, 4, {}}, {u"b", 1, 10, MBT_HOLDING | MBI_INPUT, 0, 6, {}}};
    XLONG r = 0;
    auto d = Load<MbmDrv>(c, &r);
    ASSERT_GT(r, 0);
    // Both pointers lead into one shared table, where the items' slices lie back to back in item
    // order. Subtracting them is meaningful only because of that.
    EXPECT_EQ(d->GetItem(1)->pValues - d->GetItem(0)->pValues, 4);
    EXPECT_EQ(d->GetItem(1)->nValues, 6);
}

TEST(MbConfig, StartValuesFollowTheItemType)
{
    ConfigSpec c;
    // Neither item brings start values, so loading has to type the entries itself. The second
    // item's 4 registers become 2 longs, and the last entry of each slice is checked to show that
    // typing reaches the end.
    c.items = {{u"coil", 1, 0, MBT_COILS | MBI_INPUT, 0, 2, {}},
               {u"long", 1, 0, MBT_HOLDING | MBI_LONG | MBI_SIGNED | MBI_INPUT, 0, 4, {}}};
    XLONG r = 0;
    auto d = Load<MbmDrv>(c, &r);
    ASSERT_GT(r, 0);
    EXPECT_EQ(d->GetItem(0)->pValues[1].avi, XAviOfType(XAV_BOOL));
    EXPECT_EQ(d->GetItem(1)->nValues, 2);
    EXPECT_EQ(d->GetItem(1)->pValues[1].avi, XAviOfType(XAV_LONG));
}

TEST(MbConfig, TrailingUnusedConnectionsAreNotSaved)
{
    ConfigSpec c = TcpMasterSpec();
    // All-zero entries count as unused. They are kept on loading, which makes the count 4, and
    // dropped on saving, so the output equals the configuration with two connections.
    c.conns.push_back({0, 0, 0, 0});
    c.conns.push_back({0, 0, 0, 0});
    XLONG r = 0;
    auto d = Load<MtmDrv>(c, &r);
    ASSERT_GT(r, 0);
    EXPECT_EQ(d->GetConnectionCount(), 4);
    ConfigSpec expect = TcpMasterSpec();
    EXPECT_EQ(SaveBytes(d.get()), BuildConfig(expect));
}

// One way to spoil a configuration that is otherwise good. edit changes the spec before it is
// turned into bytes.
struct Refusal {
    const char* what;
    int kind;  // 1 serial master, 2 serial slave, 3 TCP master
    std::function<void(ConfigSpec&)> edit;
};

std::unique_ptr<ModbusIo> Make(int kind)
{
    switch (kind) {
    case 1: return std::make_unique<MbmDrv>();
    case 2: return std::make_unique<MbsDrv>();
    case 3: return std::make_unique<MtmDrv>();
    // Any other kind gives the TCP slave; the refusal table uses only kinds 1 to 3.
    default: return std::make_unique<MtsDrv>();
    }
}

// What a driver cannot serve safely is refused with -311 and leaves empty tables.
TEST(MbConfig, RefusesWhatCannotBeServed)
{
    // The row lambdas hold this helper by reference and call it only when a row is run, so it has
    // to stay in scope as long as rows does.
    auto item = [](ConfigSpec& c) -> ItemSpec& { return c.items[0]; };
    // The count rows sit one above what a single Modbus request can carry: 125 registers or 2000
    // coils for a read, 123 registers or 1968 coils for a write. With 33 coils as one integer, the
    // bits no longer fit in 32. The row with one value fails because the base item has 2 registers
    // and so needs 2 values.
    const Refusal rows[] = {
        {"table 3", 1, [&](ConfigSpec& c) { item(c).flags = 3 | MBI_INPUT; }},
        {"table 5", 2, [&](ConfigSpec& c) { item(c).flags = 5 | MBI_INPUT; }},
        {"station 256", 1, [&](ConfigSpec& c) { item(c).station = 256; }},
        {"station -1", 2, [&](ConfigSpec& c) { item(c).station = -1; }},
        {"connection index outside", 3, [&](ConfigSpec& c) { item(c).station = 1; }},
        {"0 slots", 3, [&](ConfigSpec& c) { c.conns[0].slots = 0; }},
        {"17 slots", 3, [&](ConfigSpec& c) { c.conns[0].slots = 17; }},
        {"values fewer than items need", 1, [&](ConfigSpec& c) { c.valueCount = 1; }},
        {"empty name", 1, [&](ConfigSpec& c) { item(c).name = u""; }},
        {"count 0", 2, [&](ConfigSpec& c) { item(c).count = 0; }},
        {"master reads 126 registers", 1, [&](ConfigSpec& c) { item(c).count = 126; }},
        {"master reads 2001 coils", 3, [&](ConfigSpec& c) { item(c).flags = MBT_COILS | MBI_INPUT; item(c).count = 2001; }},
        {"master writes 124 registers", 1, [&](ConfigSpec& c) { item(c).flags = MBT_HOLDING | MBI_OUTPUT; item(c).count = 124; }},
        {"master writes 1969 coils", 1, [&](ConfigSpec& c) { item(c).flags = MBT_COILS | MBI_OUTPUT; item(c).count = 1969; }},
        {"33 bits as one integer", 2, [&](ConfigSpec& c) { item(c).flags = MBT_COILS | MBI_LONG | MBI_INPUT; item(c).count = 33; }},
    };
    for (const Refusal& row : rows) {
        // Built afresh for each row, so edits don't add up and the row's own change is the only
        // cause of a refusal. Station 0 suits every kind, as a connection index as well as a
        // station number.
        ConfigSpec c;
        c.items = {{u"x", 0, 10, MBT_HOLDING | MBI_INPUT, 0, 2, {}}};
        c.conns = {{0x7F000001, 502, 1, 1}};
        row.edit(c);
        auto d = Make(row.kind);
        EXPECT_EQ(LoadBytes(d.get(), BuildConfig(c)), XR_INVALID_FORMAT) << row.what;
        EXPECT_EQ(d->GetItemCount(), 0) << row.what;
        EXPECT_EQ(d->GetConnectionCount(), 0) << row.what;
    }
}

TEST(MbConfig, SlaveItemsMayBeLargerThanOneRequest)
{
    ConfigSpec c;
    // The request limits bound what a master asks for at once, not what a slave holds. These 1000
    // registers are far above the 125 of one read, yet each must get its value.
    c.items = {{u"big", 1, 0, MBT_HOLDING | MBI_INPUT | MBI_OUTPUT, 0, 1000, {}}};
    XLONG r = 0;
    auto d = Load<MtsDrv>(c, &r);
    EXPECT_GT(r, 0);
    EXPECT_EQ(d->GetItem(0)->nValues, 1000);
}

// Every cut of a good configuration is refused with an error, never a crash or a leak.
TEST(MbConfig, TruncatedStreamsAreRefused)
{
    const std::vector<uint8_t> in = BuildConfig(TcpMasterSpec());
    // Starts with an empty stream and stops one byte short of the full one, which is valid. Each
    // cut gets a new driver, so nothing carries over from the cut before.
    for (size_t n = 0; n < in.size(); ++n) {
        MtmDrv d;
        const XLONG r = LoadBytes(&d, std::vector<uint8_t>(in.begin(), in.begin() + static_cast<long>(n)));
        EXPECT_TRUE(XIsError(r)) << n;
        EXPECT_EQ(d.GetItemCount(), 0);
    }
}

TEST(MbConfig, HugeCountsWithoutDataAllocateNothing)
{
    ConfigSpec c;
    // Replaces the item count in the stream without adding items, so the loader meets a large
    // promise with no data behind it.
    c.itemCountOverride = 0x7FFFFFFF;
    MbmDrv d;
    EXPECT_TRUE(XIsError(LoadBytes(&d, BuildConfig(c))));
    // The same driver is loaded again, so the refusal above must leave it able to take another
    // stream.
    c.itemCountOverride = 60000;  // within the item limit, but the stream ends
    EXPECT_TRUE(XIsError(LoadBytes(&d, BuildConfig(c))));
}

TEST(MbItems, SearchKeepsValueBoundaries)
{
    ConfigSpec c;
    // Item f covers registers 100 to 103 with floats starting at 100 and 102, w covers 104 and
    // 105, and w2 overlaps w at 105. The coils use the same numbers in a table of their own.
    c.items = {{u"f", 1, 100, MBT_HOLDING | MBI_FLOAT | MBI_INPUT, 0, 4, {}},
               {u"w", 1, 104, MBT_HOLDING | MBI_INPUT, 0, 2, {}},
               {u"w2", 1, 105, MBT_HOLDING | MBI_INPUT, 0, 1, {}},
               {u"c", 1, 100, MBT_COILS | MBI_INPUT, 0, 8, {}}};
    auto d = Load<MbsDrv>(c);
    EXPECT_EQ(d->SearchItem(MBT_HOLDING, 100, nullptr), d->GetItem(0));
    EXPECT_EQ(d->SearchItem(MBT_HOLDING, 101, nullptr), nullptr);  // inside a float
    EXPECT_EQ(d->SearchItem(MBT_HOLDING, 102, nullptr), d->GetItem(0));
    EXPECT_EQ(d->SearchItem(MBT_HOLDING, 104, nullptr), d->GetItem(1));
    EXPECT_EQ(d->SearchItem(MBT_HOLDING, 105, nullptr), d->GetItem(1));
    // The third argument continues a search after the item given. Register 105 belongs to two
    // items, and this is how a caller reaches the second.
    EXPECT_EQ(d->SearchItem(MBT_HOLDING, 105, d->GetItem(1)), d->GetItem(2));
    EXPECT_EQ(d->SearchItem(MBT_HOLDING, 106, nullptr), nullptr);
    EXPECT_EQ(d->SearchItem(MBT_COILS, 107, nullptr), d->GetItem(3));
    EXPECT_EQ(d->SearchItem(MBT_DISCRETE, 100, nullptr), nullptr);
}

TEST(MbItems, PassiveItemsFindTheirActiveItem)
{
    ConfigSpec c;
    // An active item serves a passive one only if station and table agree and it covers the whole
    // range. The words span 10 to 13, so the long at 12 fits, while the one at 13 would also need
    // 14. The item on station 2 fails although its addresses lie inside.
    c.items = {{u"words", 1, 10, MBT_HOLDING | MBI_INPUT, 0, 4, {}},
               {u"other station", 2, 10, MBT_HOLDING | MBI_INPUT | MBI_LONG | MBI_PASSIVE, 0, 2, {}},
               {u"long view", 1, 12, MBT_HOLDING | MBI_INPUT | MBI_LONG | MBI_PASSIVE, 0, 2, {}},
               {u"too far", 1, 13, MBT_HOLDING | MBI_INPUT | MBI_LONG | MBI_PASSIVE, 0, 2, {}}};
    auto d = Load<MbmDrv>(c);
    d->ResolvePassiveItems();
    EXPECT_EQ(d->GetItem(1)->pActive, nullptr);
    EXPECT_EQ(d->GetItem(2)->pActive, d->GetItem(0));
    EXPECT_EQ(d->GetItem(3)->pActive, nullptr);
}

}  // namespace
