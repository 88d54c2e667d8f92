// Class table, lookups, enumeration and used-class table of the class registry.
#include <gtest/gtest.h>

#include <thread>

#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "RegistryTestUtil.h"

using namespace regtest;

namespace {

// These tests check that the registry keeps its classes sorted by identifier, and that positions,
// names and references still find the right class as the table changes. Records built by Record go
// into a fresh GRegistry from MakeRegistry, and the results are read back by index, identifier or
// name. The UsedClasses fixture covers a second table that numbers the classes in use;
// ClearUsedFlags starts a new numbering there, and AddUsedObject or MakeUsedIndices fills it. The
// closing tests cover the recursive lock and the way from an object to its class identifier.
XDWORD FirstPart(GRegistry& reg, XSHORT i) { return reg.GetClassClsid(i)->Data1; }

// Compares neighbours strictly, so a duplicate identifier fails as well as a wrong order. A table
// of none or one passes without a comparison.
void ExpectSorted(GRegistry& reg)
{
    for (XSHORT i = 1; i < reg.GetClassCount(); ++i)
        EXPECT_LT(CompareXClsid(reg.GetClassClsid(XSHORT(i - 1)), reg.GetClassClsid(i)), 0)
            << "at " << i;
}

// Reduces a comparison result to -1, 0 or 1, so the tests depend on its sign and not on its size.
int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

TEST(ClsidOrder, ComparesBigEndianImage)
{
    // Take 0x00000100 against 0x00010000: their little-endian bytes are 00 01 00 00 and 00 00 01
    // 00, so a plain memory compare would call the first one larger. The expected -1 holds only
    // when the parts are compared as numbers.
    struct Row {
        _XCLSID a, b;
        int sign;
    } rows[] = {
        {Clsid(0x34E2C3A0), Clsid(0x34E2C3A0), 0},
        {Clsid(0xF0000000), Clsid(0x34E2C3A0), 1},  // unsigned first part
        {Clsid(0x00000100), Clsid(0x00010000), -1},  // not the little-endian memory order
        {Clsid(1, 0x0001), Clsid(1, 0xFF00), -1},
        {Clsid(1, 5, 0x0100), Clsid(1, 5, 0x00FF), 1},
        {Clsid(1, 5, 5, 0x01), Clsid(1, 5, 5, 0xFF), -1},  // last bytes unsigned
        {Clsid(2, 0, 0, 0), Clsid(1, 0xFFFF, 0xFFFF, 0xFF), 1},  // first part decides
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Sign(CompareXClsid(&r.a, &r.b)), r.sign) << std::hex << r.a.Data1;
        // Swapping the operands must flip the sign, and a row of equal identifiers must stay at 0.
        EXPECT_EQ(Sign(CompareXClsid(&r.b, &r.a)), -r.sign);
        EXPECT_EQ(IsEqualXClsid(&r.a, &r.b) != 0, r.sign == 0);
    }
}

TEST(Registry, RegistrationReturnsLandingPositionAndKeepsOrder)
{
    auto reg = MakeRegistry();
    // The position is the one at the moment of registration, not the final one: 0x34E2C3A8 lands
    // at 2, and the three smaller classes registered after it push it to 5.
    struct Row {
        XDWORD first;
        XSHORT pos;
    } rows[] = {{0x34E2C3A5, 0}, {0x34E2C3A2, 0}, {0x34E2C3A8, 2}, {0x34E2C3A0, 0},
                {0x34E2C3A7, 3}, {0xF0000000, 5}, {0x34E2C3A6, 3}};
    for (const Row& r : rows) {
        _XCR rec = Record(u"C", r.first);
        // Looking up before registering tests a miss at every table size the loop passes through,
        // the empty table included.
        XSHORT before = reg->FindClassByClsid(&rec.ClassID);
        EXPECT_EQ(before, XR_CLASS_NOT_REGISTERED);
        EXPECT_EQ(reg->RegisterClassW(&rec), r.pos) << std::hex << r.first;
        ExpectSorted(*reg);
    }
    const XDWORD order[] = {0x34E2C3A0, 0x34E2C3A2, 0x34E2C3A5, 0x34E2C3A6,
                            0x34E2C3A7, 0x34E2C3A8, 0xF0000000};
    ASSERT_EQ(reg->GetClassCount(), 7);
    for (XSHORT i = 0; i < 7; ++i) {
        EXPECT_EQ(FirstPart(*reg, i), order[i]);
        _XCLSID id = Clsid(order[i]);
        EXPECT_EQ(reg->FindClassByClsid(&id), i);
        EXPECT_EQ(reg->GetClassModuleIndex(i), -1);  // no module registered
    }
}

TEST(Registry, DescendingRegistrationsShiftLargerClasses)
{
    auto reg = MakeRegistry();
    // Both ends are included, which gives 0x31 classes. Each new identifier is the smallest so
    // far, so it lands at 0 and moves the whole table up.
    for (XDWORD d = 0x34E2C3D0; d >= 0x34E2C3A0; --d) {
        _XCR rec = Record(u"C", d);
        EXPECT_EQ(reg->RegisterClassW(&rec), 0);
        EXPECT_EQ(reg->FindClassByClsid(&rec.ClassID), 0);
        // The first pass has no earlier class to look for. Later, the class registered just before
        // must have moved from 0 to 1.
        if (d < 0x34E2C3D0) {
            _XCLSID prev = Clsid(d + 1);
            EXPECT_EQ(reg->FindClassByClsid(&prev), 1);
        }
    }
    EXPECT_EQ(reg->GetClassCount(), 0x31);
    ExpectSorted(*reg);
}

TEST(Registry, FullTableAndDuplicates)
{
    auto reg = MakeRegistry();
    // Even first parts, registered in a scrambled order, so every odd one is a gap.
    for (int k = 0; k < GRegistry::MAX_CLASSES; ++k) {
        // 257 is odd and so shares no factor with 512, which makes k * 257 modulo 512 reach each
        // value once. For example, k = 1 gives first part 514 and k = 2 gives 4.
        _XCR rec = Record(u"C", XDWORD((k * 257) % 512) * 2);
        ASSERT_GE(reg->RegisterClassW(&rec), 0) << k;
    }
    ASSERT_EQ(reg->GetClassCount(), 512);
    ExpectSorted(*reg);
    for (XDWORD d = 0; d < 1024; ++d) {
        _XCLSID id = Clsid(d);
        // First part 6 is the fourth even value and sits at index 3, while 7 falls in a gap and
        // must miss.
        EXPECT_EQ(reg->FindClassByClsid(&id), (d % 2) ? XSHORT(XR_CLASS_NOT_REGISTERED)
                                                       : XSHORT(d / 2));
    }
    _XCR extra = Record(u"Extra", 5);
    EXPECT_EQ(reg->RegisterClassW(&extra), XR_REGISTRY_FULL);
    // First part 4 is already registered, yet the expected code is the one for a full table: that
    // condition takes precedence over the duplicate.
    _XCR dupWhenFull = Record(u"Dup", 4);
    EXPECT_EQ(reg->RegisterClassW(&dupWhenFull), XR_REGISTRY_FULL);
    EXPECT_EQ(reg->GetClassCount(), 512);
    EXPECT_EQ(reg->FindClassByClsid(&extra.ClassID), XR_CLASS_NOT_REGISTERED);
}

TEST(Registry, DuplicateKeepsFirstAndLogsSecondName)
{
    auto reg = MakeRegistry();
    LogCapture log;
    _XCR first = Record(u"First", 0x34E2C3A0);
    _XCR second = Record(u"Second", 0x34E2C3A0);
    ASSERT_EQ(reg->RegisterClassW(&first), 0);
    EXPECT_EQ(reg->RegisterClassW(&second), XR_CLASS_REGISTERED);
    EXPECT_EQ(reg->GetClassCount(), 1);
    EXPECT_EQ(std::u16string(reg->GetClassNameW(0)), u"First");
    EXPECT_TRUE(log.Contains(u"RegisterClass: GUID of class \"Second\" already used!"));
}

TEST(Registry, FindClassByNameIsExactAndFirstInIndexOrder)
{
    auto reg = MakeRegistry();
    // Sorted by identifier, these stand as Twin (3A1), INSTD, OUTSTD, Twin (3A9). The name lookup
    // must give 0 for Twin although the record with 3A9 was registered first.
    _XCR recs[] = {Record(u"INSTD", 0x34E2C3A5), Record(u"OUTSTD", 0x34E2C3A6),
                   Record(u"Twin", 0x34E2C3A9), Record(u"Twin", 0x34E2C3A1)};
    for (const _XCR& r : recs)
        ASSERT_GE(reg->RegisterClassW(&r), 0);
    struct Row {
        const XCHAR* name;
        XSHORT expect;
    } rows[] = {{u"INSTD", 1}, {u"instd", -200}, {u"INST", -200}, {u"INSTDX", -200},
                {u"", -200},   {nullptr, -200},  {u"Twin", 0},    {u"OUTSTD", 2}};
    for (const Row& r : rows)
        EXPECT_EQ(reg->FindClassByName(r.name), r.expect);
}

TEST(Registry, OutOfRangeIndexesGiveTheirCodes)
{
    auto reg = MakeRegistry();
    _XCR rec = Record(u"A", 0x34E2C3A0);
    ASSERT_EQ(reg->RegisterClassW(&rec), 0);
    // With one class registered, 1 is the first index past the end; the other values are -1 and
    // the two limits of a 16-bit index.
    for (XSHORT i : {XSHORT(-1), XSHORT(1), XSHORT(-32768), XSHORT(32767)}) {
        EXPECT_EQ(reg->GetClassNameW(i), nullptr);
        EXPECT_EQ(reg->GetClassClsid(i), nullptr);
        EXPECT_EQ(reg->GetClassModuleIndex(i), XR_REGISTRY_INDEX);
        EXPECT_EQ(reg->GetClassUsedIndex(i), XR_REGISTRY_INDEX);
        EXPECT_FALSE(reg->IsClassUsed(i));
        EXPECT_EQ(reg->NewInstance(i), nullptr);
        EXPECT_EQ(reg->GetNextClass(i), XR_INVALID_PARAM);
        EXPECT_EQ(reg->GetFirstClass(i), XR_INVALID_PARAM);
        EXPECT_EQ(reg->GetUsedObjectIndex(i), XR_REGISTRY_INDEX);
        EXPECT_EQ(reg->GetUsedObjectClsid(i), nullptr);
    }
    _XCLSID other = Clsid(0x34E2C3A1);
    EXPECT_EQ(reg->NewInstance(&other), nullptr);
    EXPECT_EQ(reg->NewInstance(u"B"), nullptr);
    // The cast selects the overload that takes a name; a bare nullptr would fit the identifier
    // pointer equally well.
    EXPECT_EQ(reg->NewInstance(static_cast<const XCHAR*>(nullptr)), nullptr);
}

TEST(Registry, NewInstanceMarksClassEvenWhenFactoryFails)
{
    auto reg = MakeRegistry();
    _XCR good = Record(u"Good", 0x34E2C3A0);
    _XCR bad = Record(u"Bad", 0x34E2C3A1, &FailingFactory);
    ASSERT_EQ(reg->RegisterClassW(&good), 0);
    ASSERT_EQ(reg->RegisterClassW(&bad), 1);
    // The counter is static and shared by the tests in this program, so only its increase can be
    // checked.
    int n = TestObject::s_nCreated;
    std::unique_ptr<GObject> obj(reg->NewInstance(u"Good"));
    EXPECT_NE(obj, nullptr);
    EXPECT_EQ(TestObject::s_nCreated, n + 1);
    EXPECT_TRUE(reg->IsClassUsed(0));
    EXPECT_EQ(reg->NewInstance(&bad.ClassID), nullptr);
    EXPECT_TRUE(reg->IsClassUsed(1));
}

class UsedClasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The identifiers ascend, so these classes take indexes 0 to 3 in this order.
        for (XDWORD d : {0x34E2C3A0u, 0x34E2C3A5u, 0x34E2C3A6u, 0x34E2C3A7u}) {
            _XCR rec = Record(u"C", d);
            ASSERT_GE(reg->RegisterClassW(&rec), 0);
        }
    }
    // Looks the position up afresh on each call, because a registration can move a class.
    XSHORT Index(XDWORD d)
    {
        _XCLSID id = Clsid(d);
        return reg->FindClassByClsid(&id);
    }
    // The object is destroyed on return, but the mark on its class stays. A failed ASSERT here
    // ends only this helper, not the calling test.
    void Create(XDWORD d)
    {
        _XCLSID id = Clsid(d);
        std::unique_ptr<GObject> obj(reg->NewInstance(&id));
        ASSERT_NE(obj, nullptr);
    }
    bool Add(XDWORD d)
    {
        _XCLSID id = Clsid(d);
        return reg->AddUsedObject(&id);
    }
    // Checks both directions, from reference to class and from class back to reference. The count
    // is asserted first because the loop dereferences the identifier of each entry.
    void ExpectTable(std::vector<XDWORD> firsts)
    {
        ASSERT_EQ(reg->GetUsedObjectCount(), XSHORT(firsts.size()));
        for (XSHORT u = 0; u < XSHORT(firsts.size()); ++u) {
            EXPECT_EQ(reg->GetUsedObjectClsid(u)->Data1, firsts[u]);
            EXPECT_EQ(reg->GetUsedObjectIndex(u), Index(firsts[u]));
            EXPECT_EQ(reg->GetClassUsedIndex(Index(firsts[u])), u);
        }
    }
    std::unique_ptr<GRegistry> reg = MakeRegistry();
};

TEST_F(UsedClasses, MakeUsedIndicesNumbersInIdentifierOrder)
{
    Create(0x34E2C3A7);
    Create(0x34E2C3A0);
    Create(0x34E2C3A6);
    // The classes were created in the order 3A7, 3A0, 3A6; the numbering ignores that and follows
    // the sorted class table.
    reg->MakeUsedIndices();
    ExpectTable({0x34E2C3A0, 0x34E2C3A6, 0x34E2C3A7});
    EXPECT_FALSE(reg->IsClassUsed(Index(0x34E2C3A5)));
    EXPECT_EQ(reg->GetClassUsedIndex(Index(0x34E2C3A5)), XR_CLASS_NOT_REGISTERED);
    EXPECT_EQ(reg->GetUsedObjectIndex(3), XR_REGISTRY_INDEX);
}

TEST_F(UsedClasses, AddUsedObjectOncePerClassAndOnlyRegistered)
{
    reg->ClearUsedFlags(0);
    EXPECT_TRUE(Add(0x34E2C3A6));
    EXPECT_TRUE(Add(0x34E2C3A0));
    // A repeated add succeeds but makes no new entry, so 3A6 keeps reference 0.
    EXPECT_TRUE(Add(0x34E2C3A6));
    EXPECT_FALSE(Add(0x34E2C3A1));
    ExpectTable({0x34E2C3A6, 0x34E2C3A0});
}

TEST_F(UsedClasses, ReferenceOutsideTableIsAnErrorNotTheExecutive)
{
    reg->ClearUsedFlags(0);
    ASSERT_TRUE(Add(0x34E2C3A5));
    for (XSHORT u : {XSHORT(1), XSHORT(2), XSHORT(511), XSHORT(32767), XSHORT(-2)}) {
        EXPECT_EQ(reg->GetUsedObjectIndex(u), XR_REGISTRY_INDEX) << u;
        // Keeps the two codes distinct: the check above would still pass if both had the same
        // value.
        EXPECT_NE(reg->GetUsedObjectIndex(u), XR_CLASS_NOT_REGISTERED);
    }
}

// A save of objects other than those of the last load must never write the class
// reference of another class: the stale mark gives -200, and a save that numbers the
// classes it meets writes the right table.
TEST_F(UsedClasses, SaveAfterAnotherLoadNumbersItsOwnClasses)
{
    // Load of configuration A (classes 3A0, 3A5), then of configuration B (class 3A7).
    reg->ClearUsedFlags(0);
    ASSERT_TRUE(Add(0x34E2C3A0));
    ASSERT_TRUE(Add(0x34E2C3A5));
    Create(0x34E2C3A0);
    Create(0x34E2C3A5);
    reg->ClearUsedFlags(0);
    ASSERT_TRUE(Add(0x34E2C3A7));
    Create(0x34E2C3A7);

    // Writing A's objects against B's table: no reference for them.
    EXPECT_EQ(reg->GetClassUsedIndex(Index(0x34E2C3A0)), XR_CLASS_NOT_REGISTERED);
    EXPECT_EQ(reg->GetClassUsedIndex(Index(0x34E2C3A5)), XR_CLASS_NOT_REGISTERED);
    // Reference 0 belonged to 3A0 under configuration A. A number left over from that load would
    // now name 3A7.
    EXPECT_EQ(reg->GetClassUsedIndex(Index(0x34E2C3A7)), 0);

    // Save of A: clear, then number the classes in the order the save meets them.
    reg->ClearUsedFlags(0);
    ASSERT_TRUE(Add(0x34E2C3A5));
    ASSERT_TRUE(Add(0x34E2C3A0));
    ASSERT_TRUE(Add(0x34E2C3A5));
    ExpectTable({0x34E2C3A5, 0x34E2C3A0});
    EXPECT_EQ(reg->GetClassUsedIndex(Index(0x34E2C3A7)), XR_CLASS_NOT_REGISTERED);

    // NewInstance marks but does not number: still no reference until numbered.
    Create(0x34E2C3A6);
    EXPECT_TRUE(reg->IsClassUsed(Index(0x34E2C3A6)));
    EXPECT_EQ(reg->GetClassUsedIndex(Index(0x34E2C3A6)), XR_CLASS_NOT_REGISTERED);
}

TEST_F(UsedClasses, TableFollowsClassesMovedByARegistration)
{
    reg->ClearUsedFlags(0);
    ASSERT_TRUE(Add(0x34E2C3A7));
    ASSERT_TRUE(Add(0x34E2C3A0));
    _XCR rec = Record(u"New", 0x34E2C3A1);
    // The new class takes index 1 and pushes 3A5, 3A6 and 3A7 to 2, 3 and 4. The entry for 3A7
    // must therefore change from 3 to 4 while its reference stays 0.
    ASSERT_EQ(reg->RegisterClassW(&rec), 1);
    ExpectTable({0x34E2C3A7, 0x34E2C3A0});
    // Index 1 held 3A5 before; the newcomer there must start without a reference.
    EXPECT_EQ(reg->GetClassUsedIndex(1), XR_CLASS_NOT_REGISTERED);
}

TEST_F(UsedClasses, ClearUsedFlagsWithSystemEntersModuleZero)
{
    // Classes registered before any module carry module index -1; re-register under one.
    auto sys = MakeRegistry();
    ASSERT_EQ(sys->RegisterModule(u"SYSTEM"), 0);
    _XCR a = Record(u"A", 0x34E2C3B0), b = Record(u"B", 0x34E2C3A0);
    ASSERT_EQ(sys->RegisterClassW(&a), 0);
    ASSERT_EQ(sys->RegisterClassW(&b), 0);
    ASSERT_EQ(sys->RegisterModule(u"OTHER"), 1);
    _XCR c = Record(u"C", 0x34E2C3A5);
    // C lands between the two SYSTEM classes, so the module's classes are at indexes 0 and 2 and
    // cannot be taken as one run.
    ASSERT_EQ(sys->RegisterClassW(&c), 1);
    std::unique_ptr<GObject> obj(sys->NewInstance(u"C"));
    // A nonzero argument clears the marks, including the one NewInstance left on C, and then
    // enters the classes of module 0 in index order.
    sys->ClearUsedFlags(1);
    EXPECT_EQ(sys->GetUsedObjectCount(), 2);
    EXPECT_EQ(sys->GetUsedObjectClsid(0)->Data1, 0x34E2C3A0u);
    EXPECT_EQ(sys->GetUsedObjectClsid(1)->Data1, 0x34E2C3B0u);
    EXPECT_FALSE(sys->IsClassUsed(1));
    sys->ClearUsedFlags(0);
    EXPECT_EQ(sys->GetUsedObjectCount(), 0);
    for (XSHORT i = 0; i < sys->GetClassCount(); ++i)
        EXPECT_FALSE(sys->IsClassUsed(i));
}

TEST(RegistryLock, RecursiveWithDepth)
{
    auto reg = MakeRegistry();
    EXPECT_FALSE(reg->IsLocked());
    reg->Lock();
    reg->Lock();
    EXPECT_TRUE(reg->IsLocked());
    reg->Unlock();
    EXPECT_TRUE(reg->IsLocked());
    // Another thread waits until the last Unlock.
    bool bEntered = false;
    std::thread t([&] {
        reg->Lock();
        bEntered = true;
        reg->Unlock();
    });
    // This must come before the join: the thread may be waiting for the lock, and joining first
    // would then never end.
    reg->Unlock();
    t.join();
    // The plain bool is read only after the join, which orders the thread's write before this
    // read.
    EXPECT_TRUE(bEntered);
    EXPECT_FALSE(reg->IsLocked());
}

TEST(RegistryLock, GetClassClsidOfObject)
{
    // Finds its class by looking up a fixed identifier in the registry it is given. The same
    // object thus has no identifier before the registration below and has one after it.
    struct Known : TestObject {
        XSHORT FindClass(GRegistry* r) override
        {
            _XCLSID id = Clsid(0x34E2C3A9);
            return r->FindClassByClsid(&id);
        }
    } obj;
    auto reg = MakeRegistry();
    EXPECT_EQ(obj.GetClassClsid(reg.get()), nullptr);
    _XCR rec = Record(u"K", 0x34E2C3A9);
    ASSERT_EQ(reg->RegisterClassW(&rec), 0);
    ASSERT_NE(obj.GetClassClsid(reg.get()), nullptr);
    EXPECT_EQ(obj.GetClassClsid(reg.get())->Data1, 0x34E2C3A9u);
    // The lookups through the object must leave no lock depth behind.
    EXPECT_FALSE(reg->IsLocked());
    EXPECT_TRUE(InitGObject(reg.get()));
}
