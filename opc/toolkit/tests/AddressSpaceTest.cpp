// The address space: definitions and references, marks and sweeping, properties, cached
// values, browsing, the wildcard filter and the time conversions.
#include <string>
#include <vector>

#include "ComTestUtil.h"
#include "toolkit/AddressSpace.h"

namespace {

using namespace com_test;
using Names = std::vector<std::u16string>;

// Each test runs on a new fixture and so starts with an empty table.
class AddressSpaceTest : public ComTest {
protected:
    // Adds a definition that must not exist yet. The ASSERT leaves this helper only, so the
    // calling test goes on after a failed add and its own checks must notice.
    void Add(const char16_t* name, VARTYPE vt = VT_R8, DWORD dwFlags = 3)
    {
        ASSERT_EQ(S_OK, m_space.AddItemDef(name, ItemAddress{}, vt, dwFlags, 1000, false)) << Narrow(name);
    }
    // Cuts each code unit to a char, which is enough for the plain ASCII names in failure
    // messages.
    static std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
    // The table's values are task memory: empty it before the leak check.
    void TearDown() override
    {
        m_space.ClearItemDefs();
        ComTest::TearDown();
    }
    AddressSpace m_space;
};

// A back end that creates "made.*" definitions on demand.
class OnDemand : public IODriver {
public:
    explicit OnDemand(AddressSpace* p) : m_p(p) {}
    // Called from inside FindItemDef, and adds to the same table while that lookup is under way.
    // Success means that the definition now exists, so the lookup can go on and return it.
    HRESULT CreateItem(LPCWSTR sItemID) override
    {
        ++m_nCalls;
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test that does not scan the rest of the name.
        if (std::u16string(sItemID).rfind(u"made.", 0) != 0) return E_FAIL;
        return m_p->AddItemDef(sItemID, ItemAddress{}, VT_I4, 0x801, 1000, false);
    }
    AddressSpace* m_p;
    // Counts refused requests too.
    int m_nCalls = 0;
};

// Follows one definition through adding, finding, replacing and releasing. The pointer p is kept
// across the replacement, which shows that the definition is updated in place and that holders
// keep a valid pointer.
TEST_F(AddressSpaceTest, AddFindReplaceAndReferences)
{
    ItemAddress a;
    a.wTask = 7;
    ASSERT_EQ(S_OK, m_space.AddItemDef(u"x", a, VT_I2, 3, 500, false));
    EXPECT_EQ(OPC_E_DUPLICATENAME, m_space.AddItemDef(u"x", a, VT_I2, 3, 500, false));
    ItemDef* p = nullptr;
    ItemAddress got;
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"x", &got, &p, true));
    EXPECT_EQ(7, got.wTask);
    // A lookup that hands out the pointer takes a reference, which the caller must give back with
    // ReleaseItemDef.
    EXPECT_EQ(1u, p->nRefs);
    EXPECT_EQ(VT_I2, p->value.vt) << "the empty value has the canonical type";
    EXPECT_NE(0u, p->dwFlags & ITEMDEF_USED);

    a.wTask = 9;
    // Sets a mark and a good quality by hand, so that the checks after the replacement can tell a
    // reset from a value that was never set.
    p->dwFlags |= ITEMDEF_MARKED;
    p->wQuality = 0xC0;
    // The last argument allows replacing. Without it the same name gave OPC_E_DUPLICATENAME above;
    // with it the answer is S_FALSE, to tell a replacement from a new definition.
    EXPECT_EQ(S_FALSE, m_space.AddItemDef(u"x", a, VT_BSTR, 1, 250, true));
    EXPECT_EQ(9, p->address.wTask);
    EXPECT_EQ(1u, p->dwFlags) << "replacing clears the marks";
    EXPECT_EQ(0, p->wQuality);
    // The old value is not converted: the definition starts again with the empty value of its new
    // type.
    EXPECT_EQ("BSTR \"\"", Describe(p->value));
    m_space.ReleaseItemDef(p);
    m_space.ReleaseItemDef(p);  // a release too many does nothing
    EXPECT_EQ(0u, p->nRefs);
    EXPECT_EQ(1u, m_space.Count());

    EXPECT_EQ(OPC_E_UNKNOWNITEMID, m_space.FindItemDef(u"X", nullptr, &p, true)) << "names are exact";
    // A failed lookup sets the output to null, so the caller cannot release an old pointer by
    // mistake.
    EXPECT_EQ(nullptr, p);
    // Both outputs may be null when the question is only whether the name exists.
    EXPECT_EQ(S_OK, m_space.FindItemDef(u"x", nullptr, nullptr, true));
}

// A definition made by the driver lives as long as somebody holds it, while one added directly
// stays in the table at zero references, as the test above shows.
TEST_F(AddressSpaceTest, OnDemandDefinitionsGoWithTheirLastReference)
{
    OnDemand drv(&m_space);
    m_space.SetDriver(&drv);
    ItemDef* p = nullptr;
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, m_space.FindItemDef(u"made.a", nullptr, &p, true)) << "no creation asked";
    EXPECT_EQ(0, drv.m_nCalls);
    // The driver's own E_FAIL is not passed on: the caller sees an unknown item ID, as if no
    // driver were there.
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, m_space.FindItemDef(u"other", nullptr, &p, false));
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"made.a", nullptr, &p, false));
    ItemDef* q = nullptr;
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"made.a", nullptr, &q, false));
    EXPECT_EQ(p, q);
    // One call for "other" and one for the first "made.a". The second lookup of "made.a" finds the
    // definition in the table and does not ask again.
    EXPECT_EQ(2, drv.m_nCalls);
    m_space.ReleaseItemDef(p);
    // Two lookups took two references, so the first release must leave the definition in place.
    EXPECT_EQ(1u, m_space.Count());
    m_space.ReleaseItemDef(q);
    EXPECT_EQ(0u, m_space.Count());
    // The driver is a local of this test and is gone before TearDown clears the table, so the
    // table must let go of it here.
    m_space.SetDriver(nullptr);
}

// Plays a re-browse: mark everything under a prefix, unmark what is found again, sweep the rest. A
// marked definition that is still held cannot be removed by the sweep; it turns stale and goes
// with its last reference.
TEST_F(AddressSpaceTest, MarkSweepAndStale)
{
    Add(u"t1.a");
    Add(u"t1.b");
    Add(u"t2.a");
    ItemDef* held = nullptr;
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"t1.b", nullptr, &held, true));
    // Marks by prefix: t1.a and t1.b are marked, t2.a is not.
    m_space.MarkItemDefs(u"t1.", true);
    m_space.MarkItemDefs(u"t1.a", false);  // confirmed again by a re-browse
    m_space.SweepItemDefs(u"t1.");
    EXPECT_EQ(3u, m_space.Count()) << "t1.a confirmed, t1.b held";
    m_space.MarkItemDefs(u"t1.a", true);
    m_space.SweepItemDefs(u"t1.");
    // The second sweep removed t1.a. Left are t2.a and t1.b, which still counts because it is
    // held, although the next line can no longer find it.
    EXPECT_EQ(2u, m_space.Count());
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, m_space.FindItemDef(u"t1.b", nullptr, nullptr, true)) << "stale";
    OPCITEMSTATE st{};
    VariantInit(&st.vDataValue);
    // The stored quality is set to good on purpose: the 0 read below must then come from the stale
    // state, not from the stored quality.
    held->wQuality = 0xC0;
    EXPECT_EQ(S_OK, m_space.GetItemDefValue(held, &st));
    EXPECT_EQ(0, st.wQuality) << "a stale definition reads bad";
    VariantClear(&st.vDataValue);
    m_space.ReleaseItemDef(held);
    // Releasing the stale t1.b removed it, so t2.a alone is left.
    EXPECT_EQ(1u, m_space.Count());
    EXPECT_EQ(S_OK, m_space.FindItemDef(u"t2.a", nullptr, nullptr, true)) << "other prefixes untouched";
}

// Clearing empties the table at once, but a definition with holders stays allocated until its last
// release. Old and new "a" then exist side by side as two separate definitions.
TEST_F(AddressSpaceTest, ClearKeepsHeldDefinitionsAliveOutOfTheTable)
{
    Add(u"a");
    ItemDef* held = nullptr;
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"a", nullptr, &held, true));
    m_space.ClearItemDefs();
    EXPECT_EQ(0u, m_space.Count());
    Add(u"a");  // the name is free again
    OPCITEMSTATE st{};
    VariantInit(&st.vDataValue);
    EXPECT_EQ(S_OK, m_space.GetItemDefValue(held, &st)) << "the holder's pointer is still valid";
    EXPECT_EQ(0, st.wQuality);
    VariantClear(&st.vDataValue);
    m_space.ReleaseItemDef(held);
    // The release freed the old definition only; the one counted is the new "a".
    EXPECT_EQ(1u, m_space.Count());
}

TEST_F(AddressSpaceTest, Properties)
{
    Add(u"p", VT_R8, 3);
    ItemDef* d = nullptr;
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"p", nullptr, &d, true));
    // Known starting values for the time stamp and quality properties, which the rows below read
    // and change.
    d->ftTimeStamp = DateToFileTime(45000.5);
    d->wQuality = 0xC0;
    // The rows run in order on the same definition, and each sees what the earlier ones left.
    // After "2.5" is stored, the refused "abc" still reads 2.5; after the canonical type becomes
    // VT_I4, setting an empty value reads back as I4 0.
    const struct {
        DWORD id;
        Var value;
        HRESULT hrSet;
        const char* afterGet;  // Describe of the property read after the set
    } cases[] = {
        {0, Str(u"q"), OPC_E_INVALID_PID, "BSTR \"p\""},
        {2, Str(u"2.5"), S_OK, "R8 2.5"},
        {2, Str(u"abc"), DISP_E_TYPEMISMATCH, "R8 2.5"},
        {3, I4(0x40), S_OK, "I2 64"},
        {4, R8(1.0), E_INVALIDARG, nullptr},
        {4, Date(45001.25), S_OK, nullptr},
        {5, R8(2), S_OK, "I4 2"},
        {6, R8(250), S_OK, "R4 250"},
        {50, I4(1), OPC_E_INVALID_PID, "EMPTY"},
        {5000, Str(u"unit"), S_OK, "BSTR \"unit\""},
        {5000, I4(7), S_OK, "BSTR \"7\""},  // an existing entry keeps its type
        {1, I4(VT_I4), S_OK, "I2 3"},       // the canonical type, and the value follows it
        {1, I4(VT_EMPTY), E_INVALIDARG, "I2 3"},  // no definition holds an empty type
        {2, Empty(), S_OK, "I4 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.hrSet, m_space.SetItemDefProperty(d, c.id, &c.value.v)) << c.id;
        Var got;
        HRESULT hr = m_space.GetItemPropertyByName(u"p", c.id, &got.v);
        if (c.afterGet != nullptr) {
            EXPECT_EQ(c.afterGet, Describe(got.v)) << c.id << " (read " << std::hex << hr << ")";
        } else {  // the time stamp, as a DATE within 1 ms
            EXPECT_EQ(VT_DATE, got.v.vt);
            // After the refused set the old stamp 45000.5 must still be there, after the accepted
            // one the new 45001.25. A DATE counts days, so 1e-3 / 86400 is one millisecond.
            EXPECT_NEAR(c.hrSet == S_OK ? c.value.v.date : 45000.5, got.v.date, 1e-3 / 86400);
        }
    }
    Var one = I4(1), out;
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, m_space.SetItemPropertyByName(u"none", 2, &one.v));
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, m_space.GetItemDefProperty(nullptr, 2, &out.v));

    DWORD n = 0;
    DWORD* ids = nullptr;
    ASSERT_EQ(S_OK, m_space.GetItemPropertyIDs(u"p", &n, &ids));
    // The six standard properties and 5000, which a row above created. Property 50 was refused and
    // so is not listed.
    ASSERT_EQ(7u, n);
    const DWORD expect[] = {1, 2, 3, 4, 5, 6, 5000};
    EXPECT_EQ(0, std::memcmp(expect, ids, sizeof expect));
    CoTaskMemFree(ids);
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, m_space.GetItemPropertyIDs(u"none", &n, &ids));
    // The array is null after a failure, so there is nothing for the caller to free.
    EXPECT_EQ(nullptr, ids);
    m_space.ReleaseItemDef(d);
}

// A bad read must not wipe out the last good value: the cache keeps value and time stamp and
// lowers the quality to uncertain. The time shows how old the kept value is, so it must not move.
TEST_F(AddressSpaceTest, CachedValueKeepsAGoodValueOverABadRead)
{
    Add(u"v", VT_I4);
    ItemDef* d = nullptr;
    ASSERT_EQ(S_OK, m_space.FindItemDef(u"v", nullptr, &d, true));
    struct Step {
        const char* what;
        Var value;
        WORD quality;
        uint64_t time;
        HRESULT hr;
        const char* cached;
        WORD cachedQuality;
        uint64_t cachedTime;
    };
    // Each step starts from the cache the previous one left. The unconvertible text keeps the
    // value 7 but makes the quality bad, and only because of that is the bad read after it stored
    // instead of held off.
    const Step steps[] = {
        {"good read", R8(41.6), 0xC0, 100, S_OK, "I4 42", 0xC0, 100},
        {"bad over good keeps it, doubted", I4(0), 0x00, 200, S_FALSE, "I4 42", 0x40, 100},
        {"bad over uncertain", I4(0), 0x04, 300, S_FALSE, "I4 42", 0x40, 100},
        {"good replaces everything", I4(7), 0xC0, 400, S_OK, "I4 7", 0xC0, 400},
        {"unconvertible value gives bad", Str(u"x"), 0xC0, 500, DISP_E_TYPEMISMATCH, "I4 7", 0x00, 500},
        {"bad over bad is stored", I4(9), 0x00, 600, S_OK, "I4 9", 0x00, 600},
    };
    for (const Step& s : steps) {
        OPCITEMSTATE st{};
        VariantInit(&st.vDataValue);
        // A copy, because the call may replace the value in st while the table of steps stays
        // const.
        VariantCopy(&st.vDataValue, &s.value.v);
        st.wQuality = s.quality;
        st.ftTimeStamp = U64ToFileTime(s.time);
        EXPECT_EQ(s.hr, m_space.SetItemDefValue(d, &st)) << s.what;
        if (s.hr == S_FALSE) {
            EXPECT_EQ(s.cached, Describe(st.vDataValue)) << s.what << ": the caller gets the cache";
            EXPECT_EQ(s.cachedQuality, st.wQuality) << s.what;
        }
        // Frees the value before the next call writes a new one into the same struct.
        VariantClear(&st.vDataValue);
        ASSERT_EQ(S_OK, m_space.GetItemDefValue(d, &st));
        EXPECT_EQ(s.cached, Describe(st.vDataValue)) << s.what;
        EXPECT_EQ(s.cachedQuality, st.wQuality) << s.what;
        EXPECT_EQ(s.cachedTime, FileTimeToU64(st.ftTimeStamp)) << s.what;
        VariantClear(&st.vDataValue);
    }
    m_space.ReleaseItemDef(d);
}

TEST_F(AddressSpaceTest, BrowseTable)
{
    // Names ordered by code unit: '-' sorts before '.', so "A-b.x" comes before "A.y".
    for (const char16_t* n : {u"A-b.x", u"A.y", u"A.z:p", u"B.c1", u"B.c2", u"B.c3", u"B.c4", u"B.c5", u"Leaf"})
        Add(n);
    // The one item with another type and without write access, so the type and access filters have
    // something to separate.
    Add(u"B.s", VT_BSTR, 1);
    // Zero for type or access means that this filter is off. A position with nothing below it is
    // an error, whereas a position whose items were all filtered away gives S_FALSE.
    const struct {
        const char* what;
        const char16_t* pos;
        DWORD type;
        const char16_t* filter;
        VARTYPE vt;
        DWORD access;
        HRESULT hr;
        Names names;
    } cases[] = {
        {"root branches: each first component once, A not lost behind A-b", u"", BROWSE_BRANCHES, u"", 0, 0, S_OK,
         {u"A-b", u"A", u"B"}},
        {"root leaves", u"", BROWSE_LEAVES, u"", 0, 0, S_OK, {u"Leaf"}},
        {"flat: every item ID of the tree", u"", BROWSE_FLAT, u"", 0, 0, S_OK,
         {u"A-b.x", u"A.y", u"A.z:p", u"B.c1", u"B.c2", u"B.c3", u"B.c4", u"B.c5", u"B.s", u"Leaf"}},
        {"flat below a position: fully qualified IDs", u"A", BROWSE_FLAT, u"", 0, 0, S_OK, {u"A.y", u"A.z:p"}},
        {"flat with a pattern on the whole ID and a type filter", u"", BROWSE_FLAT, u"b.*", VT_R8, 0, S_OK,
         {u"B.c1", u"B.c2", u"B.c3", u"B.c4", u"B.c5"}},
        {"leaves of A", u"A", BROWSE_LEAVES, u"", 0, 0, S_OK, {u"y"}},
        {"branches of A: the ':' item counts as a branch", u"A", BROWSE_BRANCHES, u"", 0, 0, S_OK, {u"z"}},
        {"leaves of B filtered by pattern", u"B", BROWSE_LEAVES, u"c?", 0, 0, S_OK, {u"c1", u"c2", u"c3", u"c4", u"c5"}},
        {"pattern ignores case", u"B", BROWSE_LEAVES, u"S", 0, 0, S_OK, {u"s"}},
        {"type filter", u"B", BROWSE_LEAVES, u"", VT_BSTR, 0, S_OK, {u"s"}},
        {"access filter", u"B", BROWSE_LEAVES, u"", 0, 2, S_OK, {u"c1", u"c2", u"c3", u"c4", u"c5"}},
        {"everything filtered away: S_FALSE", u"B", BROWSE_LEAVES, u"zz*", 0, 0, S_FALSE, {}},
        {"a position with nothing below", u"Leaf", BROWSE_LEAVES, u"", 0, 0, OPC_E_UNKNOWNITEMID, {}},
        {"an unknown position", u"C", BROWSE_BRANCHES, u"", 0, 0, OPC_E_UNKNOWNITEMID, {}},
    };
    for (const auto& c : cases) {
        Names names;
        std::u16string cont;
        // A page size of 0 sets no limit, so the whole answer comes in one call and no
        // continuation point may be left.
        EXPECT_EQ(c.hr, m_space.BrowseItems(c.pos, c.type, c.filter, c.vt, c.access, 0, &names, &cont)) << c.what;
        EXPECT_EQ(c.names, names) << c.what;
        EXPECT_TRUE(cont.empty()) << c.what;
    }

    AddressSpace empty;
    Names names;
    // An empty table has nothing below its root either, so even the root position is unknown. The
    // continuation pointer may be null.
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, empty.BrowseItems(u"", BROWSE_BRANCHES, u"", 0, 0, 0, &names, nullptr));
}

TEST_F(AddressSpaceTest, BrowseInPages)
{
    // C.d sorts directly after the branch B, so paging that ran past the end of the position would
    // show it.
    for (const char16_t* n : {u"B.c1", u"B.c2", u"B.c3", u"B.c4", u"B.c5", u"C.d"}) Add(n);
    Names all, page;
    std::u16string cont;
    int nPages = 0;
    // An empty continuation point starts at the beginning, and each call replaces both page and
    // point. Five names in pages of two need at least three calls; the counter ends the loop if
    // the point never becomes empty.
    do {
        ASSERT_EQ(S_OK, m_space.BrowseItems(u"B", BROWSE_LEAVES, u"", 0, 0, 2, &page, &cont));
        EXPECT_LE(page.size(), 2u);
        all.insert(all.end(), page.begin(), page.end());
    } while (!cont.empty() && ++nPages < 10);
    EXPECT_EQ((Names{u"c1", u"c2", u"c3", u"c4", u"c5"}), all);
    cont = u"no such name";
    EXPECT_EQ(OPC_E_INVALIDCONTINUATIONPOINT, m_space.BrowseItems(u"B", BROWSE_LEAVES, u"", 0, 0, 2, &page, &cont));
    // The page still held names from the loop, so this shows that a refused continuation point
    // empties it.
    EXPECT_TRUE(page.empty());
}

TEST_F(AddressSpaceTest, MatchPatternTable)
{
    // An empty pattern matches everything, a star also matches nothing at all, and a question mark
    // needs exactly one character. A space in the pattern stands for a run of white space, tabs
    // included, but not for its absence.
    const struct {
        const char16_t* name;
        const char16_t* pattern;
        bool ignoreCase;
        bool match;
    } cases[] = {
        {u"abc", u"", false, true},
        {u"a", u"a*", false, true},
        {u"abc", u"a*", false, true},
        {u"bac", u"a*", false, false},
        {u"axc", u"a?c", false, true},
        {u"ac", u"a?c", false, false},
        {u"abc", u"ABC", true, true},
        {u"abc", u"ABC", false, false},
        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true, true},
        {u"abc", u"ab", false, false},
        {u"ab", u"abc", false, false},
        {u"ab", u"ab**", false, true},
        {u"abXcdYcd", u"*cd", false, true},
        {u"abXcdYce", u"*cd", false, false},
        {u"a  b", u"a b", false, true},
        {u"a\tb", u"a b", false, true},
        {u"ab", u"a b", false, false},
        {u"xyz", u"*", false, true},
        {u"", u"*", false, true},
        {u"", u"?", false, false},
        // A filter full of stars against a long name ends quickly (no exponential search).
        {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
         u"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.match, MatchPattern(c.name, c.pattern, c.ignoreCase))
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " / "
            << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
}

TEST_F(AddressSpaceTest, TimeConversions)
{
    // 1899-12-30 is day 0; 1601-01-01 is FILETIME 0; 2000-01-01 12:00 is day 36526.5.
    EXPECT_EQ(-109205.0, FileTimeToDate(FILETIME{0, 0}));
    // Days from 1601 to 1899 plus days to 2000 plus half a day, in units of 100 ns: 36526 + 109205
    // = 145731 days, with 43200 seconds makes 12591201600 seconds, times 10000000.
    const uint64_t k2000Noon = (uint64_t{36526} * 86400 + 43200 + uint64_t{109205} * 86400) * 10000000;
    EXPECT_NEAR(36526.5, FileTimeToDate(U64ToFileTime(k2000Noon)), 1e-9);
    // Day 0, fractions and a date before day 0. In a DATE the fraction counts forward from its day
    // even when the number is negative, so -1000.75 is 18:00 on day -1000.
    for (double d : {0.0, 1.25, 36526.5, 45000.123456, -1000.75}) {
        uint64_t ft = FileTimeToU64(DateToFileTime(d));
        EXPECT_NEAR(d, FileTimeToDate(U64ToFileTime(ft)), 1e-3 / 86400) << d;  // within 1 ms
    }
    EXPECT_EQ(k2000Noon, FileTimeToU64(DateToFileTime(36526.5)));
    EXPECT_EQ(0u, FileTimeToU64(DateToFileTime(-200000.0))) << "before 1601 saturates";
    EXPECT_EQ(UINT64_MAX, FileTimeToU64(DateToFileTime(1e12))) << "beyond the range saturates";

    ItemAddress a, b;
    a.wTask = b.wTask = 3;
    a.lArrIndex = 1;
    b.lArrIndex = 2;
    EXPECT_TRUE(ItemIdEqual(a, b)) << "array indexes are not compared";
    // From here on the targets differ as well, and unlike the array index they make the addresses
    // unequal.
    b.wTarget = 1;
    EXPECT_FALSE(ItemIdEqual(a, b));
}

}  // namespace
