// Symbol search, lists of paths and identifiers, browsing children and item groups.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ItemTestKit.h"
#include "items/DFoundSymbols.h"
#include "items/DGroup.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSync.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

using namespace itemkit;

namespace {

// Every test gets a freshly built item executive and its own browser, so renamed blocks and
// written values do not carry over into the next test.
class ListsTest : public ItemFixture {
protected:
    void SetUp() override
    {
        // The base set-up has to come first: building the executive creates the demo driver
        // through the registry, which needs the core up and the demo library loaded.
        ItemFixture::SetUp();
        UseItemExec();
    }
    // Resolves a path with the exact lookup and gives the tests their reference identifier. A
    // failed lookup is reported with the path, but the test goes on.
    DItemID Id(const char* path)
    {
        DItemID id;
        void* p = nullptr;
        EXPECT_GE(b.FindExactSymbol(U16(path).c_str(), &id, &p), 0) << path;
        return id;
    }
    // Collects the names in list order. An entry without a name gives an empty string, because U8
    // accepts null.
    std::vector<std::string> Names(DNamesAndIDs& l)
    {
        std::vector<std::string> v;
        _DNTII* e = nullptr;
        for (XSHORT r = l.GetFirstItem(&e); r == XR_OK; r = l.GetNextItem(&e))
            v.push_back(U8(e->pszName));
        return v;
    }
    XExecutive* Exec() { return g_pActExec; }

    // The argument is the size of the buffer in which paths are put together; 256 is ample for the
    // paths here, and a later test uses 6 to reach the limit.
    DBrowser b{256};
};

using SV = std::vector<std::string>;

// ---- Symbol search --------------------------------------------------------------------------

TEST_F(ListsTest, SearchByBareNames)
{
    // Renaming T2's only block gives two level tasks a block called X, which makes the bare name
    // ambiguous.
    Exec()->GetTask(2)->GetBlkAddr(0)->SetBlockName(u"X");  // T1.X and T2.X
    DItemID id;
    void* obj = nullptr;
    // An ambiguous name yields no object, but the matches are kept in the browser's list, where
    // the caller can choose one.
    EXPECT_EQ(b.FindSymbol(u"X", &id, &obj), XR_SYMBOL_AMBIGUOUS);
    EXPECT_EQ(obj, nullptr);
    DFoundSymbols* list = b.GetFoundSymbols();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetSymbolCount(), 2);
    _DSI* e = nullptr;
    list->GetFirstSymbol(&e);
    EXPECT_EQ(U8(e->pszText), "T1.X");
    list->GetNextSymbol(&e);
    EXPECT_EQ(U8(e->pszText), "T2.X");
    // The end of the list shows in two steps: the first call past the last entry returns 0 with a
    // null pointer, and only the next one returns an error. A loop must therefore test the pointer
    // too.
    EXPECT_EQ(list->GetNextSymbol(&e), 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(list->GetNextSymbol(&e), XR_SYMBOL_NOT_FOUND);
    // "%1" names the second entry exactly.
    ASSERT_EQ(b.FindSymbol(u"%1", &id, &obj), 8);
    // Entry numbers start at 0, so "%1" is T2.X, found in task 2.
    EXPECT_EQ(id.GetTaskID(), 0x2002);
    EXPECT_EQ(obj, Exec()->GetTask(2)->GetBlkAddr(0));
    // The list holds entries 0 and 1 only, and the text after the percent sign must be a number;
    // both failures give the same error.
    EXPECT_EQ(b.FindSymbol(u"%2", &id, &obj), XR_INVALID_PARAM);
    EXPECT_EQ(b.FindSymbol(u"%x", &id, &obj), XR_INVALID_PARAM);

    // A single match: the block; the list now holds it.
    EXPECT_EQ(b.FindSymbol(u"P", &id, &obj), 0);
    // The flattened order of T0 is A, S, P, Q, E, so P has index 2 although it lies inside S.
    EXPECT_EQ(obj, Exec()->GetTask(0)->GetSubTreeBlkAddr()[2]);
    b.GetFoundSymbols()->GetFirstSymbol(&e);
    EXPECT_EQ(U8(e->pszText), "T0.S.P");
    EXPECT_EQ(b.FindSymbol(u"T0", &id, &obj), 0);  // a task's own name
    EXPECT_EQ(obj, Exec()->GetTask(0));
    // The quick and driver tasks are not searched; a failed search keeps the last list.
    EXPECT_EQ(b.FindSymbol(u"QB", &id, &obj), XR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(b.FindSymbol(u"DB", &id, &obj), XR_SYMBOL_NOT_FOUND);
    b.GetFoundSymbols()->GetFirstSymbol(&e);
    EXPECT_EQ(U8(e->pszText), "T0");
    // Text with a path character goes to the exact lookup.
    EXPECT_EQ(b.FindSymbol(u"T0.S", &id, &obj), 7);
    EXPECT_EQ(b.FindSymbol(u"", &id, &obj), XR_INVALID_PARAM);
    EXPECT_EQ(b.FindSymbol(u"~X", &id, &obj), XR_SYMBOL_NOT_FOUND);  // no alternate executive
}

// Saves two found symbols and loads them into an empty list, checking the exact length and what
// does not travel with them.
TEST_F(ListsTest, SearchListStreamForm)
{
    DFoundSymbols l;
    // The first identifier has no array index and takes 6 bytes; the second selects element 2 and
    // takes 10. The sum below depends on that difference.
    DItemID a(0x2000, 4), c(0x7000, 0, 0x8800, 2);
    int dummy = 0;
    ASSERT_EQ(l.AddSymbol(u"T0.E", &dummy, &a), 0);
    ASSERT_EQ(l.AddSymbol(u"T0.A", &dummy, &c), 0);
    GMemStream s(nullptr, 512);
    const XLONG n = l.XSave(&s);
    // A 2-byte count comes first, then for each entry a 2-byte length, four 2-byte characters and
    // the identifier: 2 + 16 + 20 = 38 bytes.
    EXPECT_EQ(n, 2 + (2 + 8 + 6) + (2 + 8 + 10));
    DFoundSymbols back;
    EXPECT_EQ(back.XLoad(&s), n);
    ASSERT_EQ(back.GetSymbolCount(), 2);
    _DSI* e = nullptr;
    back.GetIndexedSymbol(1, &e);
    EXPECT_EQ(U8(e->pszText), "T0.A");
    EXPECT_TRUE(e->ID.IsEqual(c));
    // The object pointer means something only in the process that made the list, so it is not
    // streamed and comes back null.
    EXPECT_EQ(e->pData, nullptr);
    EXPECT_EQ(back.GetIndexedSymbol(2, &e), XR_INVALID_PARAM);
}

TEST_F(ListsTest, SearchPathLongerThanTheWorkBufferIsSkipped)
{
    // "T1.X" needs five places with its terminator, "T0.S.P" needs seven. A match whose path does
    // not fit is left out, so the caller sees "not found" and no buffer error.
    DBrowser small(6);
    DItemID id;
    void* obj = nullptr;
    EXPECT_EQ(small.FindSymbol(u"X", &id, &obj), 0);        // "T1.X" fits
    EXPECT_EQ(small.FindSymbol(u"P", &id, &obj), XR_SYMBOL_NOT_FOUND);  // "T0.S.P" does not
}

// ---- Names and identifiers ------------------------------------------------------------------

TEST_F(ListsTest, ConvertingBothWays)
{
    DNamesAndIDs l(&b);
    EXPECT_EQ(l.ConvertNamesToIDs(), XR_INVALID_PARAM);  // empty
    // The four entries mix what resolves (a pin and a special item) with what cannot: a missing
    // block and the alternate executive, which does not exist here.
    l.AddItem(u"T0.A:u", nullptr);
    l.AddItem(u"T0.Nope", nullptr);
    l.AddItem(u"~$", nullptr);
    l.AddItem(u"$:tick", nullptr);
    // XR_FALSE means that some entries failed. The others are converted all the same, and each
    // failed one carries its error code in its identifier.
    EXPECT_EQ(l.ConvertNamesToIDs(), XR_FALSE);
    _DNTII* e = nullptr;
    l.GetIndexedItem(1, &e);
    EXPECT_EQ(e->ID.GetErrorCode(), XR_SYMBOL_NOT_FOUND);
    l.GetIndexedItem(3, &e);
    EXPECT_EQ(e->ID.GetItemID(), 0xA006);
    EXPECT_EQ(l.ConvertIDsToNames(), XR_FALSE);
    // Converting back overwrites the names. A failed identifier becomes "!" and its code, so the
    // text "T0.Nope" is gone after the round trip.
    EXPECT_EQ(Names(l), (SV{"T0.A:u", "!-211", "!-211", "$:tick"}));
    EXPECT_EQ(l.GetIndexedItem(4, &e), XR_INVALID_PARAM);
    EXPECT_EQ(l.GetIndexedItem(-1, &e), XR_INVALID_PARAM);
}

// Covers the three stream forms, then loading over existing entries, and last a load that is too
// long for the list.
TEST_F(ListsTest, StreamFormsAndUpdates)
{
    DNamesAndIDs l(&b);
    DItemID u = Id("T0.A:u"), el = Id("T0.A:arr[2]");
    l.AddItem(u"T0.A:u", &u);
    l.AddItem(u"T0.A:arr[2]", &el);
    GMemStream s(nullptr, 1024);
    // The same stream serves all three forms, which works only because each load takes out exactly
    // the bytes that the save put in.
    for (XWORD f : {DNI_NAMES, DNI_IDS, DNI_BOTH}) {
        const XLONG n = l.DSave(&s, f);
        EXPECT_EQ(n, l.DGetStreamSize(&s, f));
        DNamesAndIDs back(&b);
        // With 1 as last argument the load creates the entries in an empty list; with 0, as
        // further down, it fills the entries already there.
        EXPECT_EQ(back.DLoad(&s, f, 1), n);
        ASSERT_EQ(back.GetSymbolCount(), 2);
        _DNTII* e = nullptr;
        back.GetIndexedItem(1, &e);
        if (f & DNI_NAMES)
            EXPECT_EQ(U8(e->pszName), "T0.A:arr[2]");
        else
            EXPECT_EQ(e->pszName, nullptr);
        // In the names-only form the identifier stays unset after loading and must not equal the
        // saved one; the names are not resolved on the way.
        EXPECT_EQ(e->ID.IsEqual(el), (f & DNI_IDS) != 0);
    }
    // Updating in place: identifiers only.
    DNamesAndIDs upd(&b);
    // Three empty entries meet a stream of two, so the last one must stay empty: an update may be
    // shorter than the list.
    upd.AddItem(nullptr, nullptr);
    upd.AddItem(nullptr, nullptr);
    upd.AddItem(nullptr, nullptr);
    l.DSave(&s, DNI_IDS);
    EXPECT_GT(upd.DLoad(&s, DNI_IDS, 0), 0);
    _DNTII* e = nullptr;
    upd.GetIndexedItem(0, &e);
    EXPECT_TRUE(e->ID.IsEqual(u));
    upd.GetIndexedItem(2, &e);
    EXPECT_TRUE(e->ID.IsEmpty());
    // More entries than the list holds: refused, nothing changes, the stream is consumed.
    DNamesAndIDs one(&b);
    one.AddItem(u"keep", nullptr);
    l.DSave(&s, DNI_BOTH);
    // Two entries do not fit a list of one. Taking them out of the stream all the same keeps the
    // next record readable from its start.
    EXPECT_EQ(one.DLoad(&s, DNI_BOTH, 0), XR_ASSERTION);
    EXPECT_EQ(Names(one), (SV{"keep"}));
    EXPECT_EQ(s.GetUsedStreamSpace(), 0);
}

// ---- Browsing -------------------------------------------------------------------------------

TEST_F(ListsTest, BrowsingTheExecutivePageByPage)
{
    DNamesAndIDs l(&b);
    DItemID exec = Id("$");
    XSHORT pos = 0;
    // XR_FALSE says that more children follow, and the position is moved on to where the next call
    // has to start. The executive has 11 children: two modules, a driver, the quick task, a level,
    // three tasks and three special items, read in pages of 5, 5 and 1.
    EXPECT_EQ(l.BrowseItem(&exec, &pos, 5), XR_FALSE);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(Names(l), (SV{"DemoLib", "Other", "DRV", "Q", "^0"}));
    EXPECT_EQ(l.BrowseItem(&exec, &pos, 5), XR_FALSE);
    EXPECT_EQ(pos, 10);
    EXPECT_EQ(Names(l), (SV{"T0", "T1", "T2", "tick", "nlevels"}));
    EXPECT_EQ(l.BrowseItem(&exec, &pos, 5), 0);
    // -1 marks the end. Since a negative position counts as 0, passing it on unchanged would start
    // the browse again from the beginning.
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(Names(l), (SV{"ntasks"}));
    _DNTII* e = nullptr;
    l.GetFirstItem(&e);
    // 0x37FF is 0x3400 with index 1023, the index of the executive, so the child is addressed as
    // an item of the executive itself.
    EXPECT_EQ(e->ID.GetTaskID(), 0x37FF);
    EXPECT_EQ(e->ID.GetItemID(), 0x3008);
    // Positions 0 to 10 are valid; 11 equals the number of children and is refused.
    pos = 11;
    EXPECT_EQ(l.BrowseItem(&exec, &pos, 5), XR_RANGE_CHECK);
    pos = -7;  // counts as 0
    // A page size of 0 returns no error: it reports that children remain and stays at position 0.
    EXPECT_EQ(l.BrowseItem(&exec, &pos, 0), XR_FALSE);
    EXPECT_EQ(pos, 0);
}

TEST_F(ListsTest, ChildrenAreTheirOwnIdentifiers)
{
    // Every child's path resolves to the identifier the browse gave, relative to its parent.
    DNamesAndIDs l(&b);
    struct Row {
        const char* parent;
        SV names;
        std::vector<XSHORT> blocks;
    };
    // Block numbers are those of the flattened task: S is 1 and holds 2 and 3, so E, its next
    // neighbour in T0, is 4. The driver's child is a task and has no block number, hence -1.
    const Row rows[] = {
        {"T0", {"A", "S", "E"}, {0, 1, 4}},
        {"T0.S", {"P", "Q"}, {2, 3}},
        {"&DRV", {"DT"}, {-1}},
    };
    for (const Row& r : rows) {
        DItemID parent = Id(r.parent);
        XSHORT pos = 0;
        // The page is just as long as the list of named children, and XR_FALSE shows that others
        // come after them.
        EXPECT_EQ(l.BrowseItem(&parent, &pos, static_cast<XSHORT>(r.names.size())), XR_FALSE);
        EXPECT_EQ(Names(l), r.names);
        for (XSHORT i = 0; i < static_cast<XSHORT>(r.names.size()); ++i) {
            _DNTII* e = nullptr;
            l.GetIndexedItem(i, &e);
            EXPECT_EQ(e->ID.GetBlockID(), r.blocks[i]) << r.parent;
            std::string path = std::string(r.parent[0] == '&' ? "&DRV." : std::string(r.parent) + ".") + r.names[i];
            EXPECT_TRUE(e->ID.IsEqual(Id(path.c_str()))) << path;
        }
    }
    // The rest of the sequence S: 9 special items, then its own input and output.
    DItemID s = Id("T0.S");
    // Starts behind P and Q. The 11 children left are fewer than the 20 asked for, so one call
    // finishes with 0.
    XSHORT pos = 2;
    EXPECT_EQ(l.BrowseItem(&s, &pos, 20), 0);
    SV v = Names(l);
    ASSERT_EQ(v.size(), 11u);
    EXPECT_EQ(v[0], "period");
    EXPECT_EQ(v[9], "si");
    EXPECT_EQ(v[10], "so");
    _DNTII* e = nullptr;
    l.GetIndexedItem(9, &e);
    EXPECT_TRUE(e->ID.IsEqual(Id("T0.S:si")));
    l.GetIndexedItem(0, &e);
    EXPECT_TRUE(e->ID.IsEqual(Id("T0.S:period")));
}

TEST_F(ListsTest, BrowsingABlock)
{
    DNamesAndIDs l(&b);
    DItemID a = Id("T0.A");
    XSHORT pos = 0;
    // 11 pins and the period: with max = the pin count one child is left for the next call.
    EXPECT_EQ(l.BrowseItem(&a, &pos, 11), XR_FALSE);
    EXPECT_EQ(pos, 11);
    EXPECT_EQ(Names(l), (SV{"period", "u", "ro", "raw", "k", "y", "c", "s", "n", "arr", "ring"}));
    _DNTII* e = nullptr;
    // Starts at 1 because entry 0 is the period, which is no pin of the block.
    for (XSHORT i = 1; i < 11; ++i) {
        l.GetIndexedItem(i, &e);
        const std::string path = "T0.A:" + U8(e->pszName);
        EXPECT_TRUE(e->ID.IsEqual(Id(path.c_str()))) << path;  // read/write bits as the lookup's
    }
    EXPECT_EQ(l.BrowseItem(&a, &pos, 11), 0);
    EXPECT_EQ(Names(l), (SV{"rdo"}));
    pos = 12;
    EXPECT_EQ(l.BrowseItem(&a, &pos, 11), XR_RANGE_CHECK);
    // A pin, a module and a special item have no children, which is an error of type and not an
    // empty list.
    for (const char* p : {"T0.A:u", "*DemoLib", "$:tick"}) {
        DItemID id = Id(p);
        pos = 0;
        EXPECT_EQ(l.BrowseItem(&id, &pos, 5), XR_INVALID_OBJECT_TYPE) << p;
    }
    DItemID level = Id("^0");
    pos = 0;
    EXPECT_EQ(l.BrowseItem(&level, &pos, 100), 0);
    // The level lists T0 and T1, yet browsing it gives only its special items; the tasks appear
    // under the executive.
    EXPECT_EQ(l.GetSymbolCount(), DItemID::GetSpecCount(DIK_LEVEL));
}

// ---- Groups ---------------------------------------------------------------------------------

TEST_F(ListsTest, ReadGroupKeepsOneLockPerRunOfItems)
{
    DNamesAndIDs l(&b);
    for (const char* p : {"T0.A:u", "T0.E:y", "T1.X:u", "T0.S.P:s"})
        l.AddItem(U16(p).c_str(), nullptr);
    ASSERT_EQ(l.ConvertNamesToIDs(), 0);
    DGroup g(&b, 7, 4);
    ASSERT_TRUE(g.IsConstructedOK());
    EXPECT_EQ(g.AddAllItems(&l), 0);
    // Until the first read a value carries this error, so a client cannot take the initial content
    // for data.
    EXPECT_EQ(XAVGetError(&g.GetItem(0)->Value), XR_DATA_NOT_READY);
    // Writes state s of T0.S.P directly, giving the group a value that it can only get by reading
    // the block.
    XLong2AnyVar(Exec()->GetTask(0)->GetSubTreeBlkAddr()[2]->GetStatAddr(0), 41);
    EXPECT_EQ(g.ReadOrWriteValues(0), 0);
    // Items are read in the order they were added, and the lock is kept while the task stays the
    // same. T0.A and T0.E share one take, T1 needs the second, and T0.S.P takes T0 again.
    EXPECT_EQ(g.GetLockTakes(), 3);  // T0, T1, T0
    EXPECT_EQ(XAVGetLong(&g.GetItem(3)->Value), 41);
    GMemStream s(nullptr, 512);
    EXPECT_EQ(g.DSaveTStamps(&s), 16);
    EXPECT_EQ(g.DSaveErrors(&s), 2);  // no errors
    EXPECT_GT(g.DSaveValues(&s), 2);
}

TEST_F(ListsTest, WriteGroupRefusesWhatTheServerDoesNotAllow)
{
    DNamesAndIDs l(&b);
    for (const char* p : {"T0.A:u", "T0.A:ro", "T0.A:y"})
        l.AddItem(U16(p).c_str(), nullptr);
    ASSERT_EQ(l.ConvertNamesToIDs(), 0);
    _DNTII* e = nullptr;
    // The read/write bit in an identifier comes from the client and grants nothing: ro and y are
    // still refused below, because the pin itself decides.
    for (XSHORT r = l.GetFirstItem(&e); r == XR_OK; r = l.GetNextItem(&e))
        e->ID.SetReadWrite();  // a client claims write access to everything
    DGroup g(&b, 1, 3);
    EXPECT_EQ(g.AddAllItems(&l), 0);
    GMemStream s(nullptr, 512);
    XSHORT n = 3;
    // The values are preceded by a 16-bit count, which must equal the number of items in the
    // group.
    s.WriteXS(&n);
    for (double d : {5.0, 6.0, 7.0}) {
        _XAV v = XAVDefDouble(d);
        s.WriteXAV(&v);
    }
    EXPECT_GT(g.DLoadValues(&s), 0);
    // One refused item does not stop the rest: u is written, the other two keep their old values,
    // and XR_FALSE reports the mixed outcome.
    EXPECT_EQ(g.ReadOrWriteValues(1), XR_FALSE);
    XBlock* a = Exec()->GetTask(0)->GetBlkAddr(0);
    EXPECT_DOUBLE_EQ(XAVGetDouble(&a->GetInAddr(0)->xav), 5.0);
    EXPECT_EQ(XAVGetLong(&a->GetInAddr(1)->xav), 0);
    EXPECT_DOUBLE_EQ(XAVGetDouble(a->GetOutAddr(0)), 0.0);
    GMemStream out(nullptr, 512);
    // A 2-byte count, then 2 bytes of index and 2 of code for each failed item: 2 + 4 + 4 = 10.
    // Items that succeeded are not listed.
    EXPECT_EQ(g.DSaveErrors(&out), 2 + 4 + 4);
    XSHORT cnt = 0, i1 = 0, c1 = 0, i2 = 0, c2 = 0;
    out.ReadXS(&cnt);
    out.ReadXS(&i1);
    out.ReadXS(&c1);
    out.ReadXS(&i2);
    out.ReadXS(&c2);
    EXPECT_EQ(cnt, 2);
    EXPECT_EQ(i1, 1);
    EXPECT_EQ(c1, XR_READ_ONLY);
    EXPECT_EQ(i2, 2);
    EXPECT_EQ(c2, XR_READ_ONLY);
}

TEST_F(ListsTest, ValueCountsOtherThanTheItemCountAreRefusedAndWriteNothing)
{
    DNamesAndIDs l(&b);
    l.AddItem(u"T0.A:u", nullptr);
    l.AddItem(u"T0.A:s", nullptr);
    ASSERT_EQ(l.ConvertNamesToIDs(), 0);
    // One value too few and one too many for a group of two items.
    for (XSHORT n : {1, 3}) {
        DGroup g(&b, 1, 2);
        g.AddAllItems(&l);
        GMemStream s(nullptr, 512);
        s.WriteXS(&n);
        for (int i = 0; i < n; ++i) {
            _XAV v = XAVDefDouble(9.0);
            s.WriteXAV(&v);
        }
        EXPECT_EQ(g.DLoadValues(&s), XR_ASSERTION) << n;
        EXPECT_EQ(s.GetUsedStreamSpace(), 0);
        // The count is checked before any value is stored, so even the first item, for which a
        // value was sent, is still not ready.
        EXPECT_EQ(XAVGetError(&g.GetItem(0)->Value), XR_DATA_NOT_READY);
    }
}

TEST_F(ListsTest, AddedGroupWithAnUnresolvableItem)
{
    DNamesAndIDs l(&b);
    // The middle identifier names an input of T0.A far beyond the four it has, so its address
    // cannot be resolved.
    DItemID good = Id("T0.A:u"), bad(0x2400, 0, 0x8009), sp = Id("$:tick");
    l.AddItem(nullptr, &good);
    l.AddItem(nullptr, &bad);
    l.AddItem(nullptr, &sp);
    DGroup g(&b, 3, 3);
    // The bad item keeps its place in the group, so the index in the error list, 1, still matches
    // the client's own list.
    EXPECT_EQ(g.AddAllItems(&l), XR_FALSE);
    GMemStream s(nullptr, 512);
    EXPECT_EQ(g.DSaveErrors(&s), 6);
    XSHORT cnt = 0, idx = 0, code = 0;
    s.ReadXS(&cnt);
    s.ReadXS(&idx);
    s.ReadXS(&code);
    EXPECT_EQ(cnt, 1);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(code, XR_RANGE_CHECK);
    EXPECT_EQ(g.RemoveBadItems(), 0);
    EXPECT_EQ(g.GetItemCount(), 2);
    // With the bad item removed, tick moves from index 2 to 1. Indexes a client noted earlier are
    // no longer valid after this call.
    EXPECT_EQ(g.GetItemKind(1), 13);
    EXPECT_EQ(g.ReadOrWriteValues(0), 0);
    // The value is the tick length of 1000000 ns that the kit sets when it builds the executive.
    EXPECT_EQ(XAVGetLarge(&g.GetItem(1)->Value), 1000000);
    // A group of executive items only: nothing succeeds.
    DGroup e(&b, 4, 1);
    DItemID exec = Id("$");
    e.AddItem(&exec);
    // When every item fails the result is an error, unlike the XR_FALSE of a partly successful
    // read.
    EXPECT_EQ(e.ReadOrWriteValues(0), XR_INVALID_PARAM);
    EXPECT_EQ(e.RemoveBadItems(), XR_FALSE);
}

TEST_F(ListsTest, GroupReadWhileATaskHoldsItsLock)
{
    DNamesAndIDs l(&b);
    l.AddItem(u"T0.A:u", nullptr);
    l.AddItem(u"T1.X:u", nullptr);
    ASSERT_EQ(l.ConvertNamesToIDs(), 0);
    DGroup g(&b, 1, 2);
    g.AddAllItems(&l);
    OSMutex& lock = Exec()->GetTask(0)->GetRunLock();
    // The first promise makes sure the lock is held before the group reads; the second keeps it
    // held until the result has been checked. No sleeping is needed.
    std::promise<void> taken, done;
    std::thread holder([&] {
        lock.Take();
        taken.set_value();
        done.get_future().wait();
        lock.Give();
    });
    taken.get_future().wait();
    // Waiting for T0's lock is limited in time. Its item ends with a timeout error while T1's item
    // is still read, hence XR_FALSE.
    EXPECT_EQ(g.ReadOrWriteValues(0), XR_FALSE);
    EXPECT_EQ(XAVGetError(&g.GetItem(0)->Value), XR_TIMEOUT);
    done.set_value();
    // Joining ensures that the lock has been given back, so the second read must succeed for both
    // items.
    holder.join();
    EXPECT_EQ(g.ReadOrWriteValues(0), 0);
}

}  // namespace
