// The group's state and item management: rate and keep-alive arithmetic, activation and
// due ticks across the wrap of the tick, adding, validating and removing items with the
// property syntax, handles, rollback of a failed add, deadbands, the item enumerator,
// renaming and cloning.
#include <algorithm>
#include <string>
#include <vector>

#include "ComTestUtil.h"
#include "toolkit/Group.h"

namespace {

using namespace com_test;

// The toolkit around a group: a real address space, a manual tick, records of what the
// group asked for.
class FakeEnv : public GroupEnv {
public:
    AddressSpace* Space() override { return &space; }
    void OnGroupEvent(COPCGroupImpl*, DWORD dwCode) override { events.push_back(dwCode); }
    // Records the rate and returns the number of timers started so far as the handle. Counting
    // after the push makes the first handle 1, so a live timer is never mistaken for the null that
    // KillTimer ignores.
    void* SetTimer(COPCGroupImpl*, DWORD dwRate) override
    {
        timers.push_back(dwRate);
        ++liveTimers;
        return reinterpret_cast<void*>(timers.size());
    }
    // Killing null leaves the count alone. With SetTimer adding one, liveTimers ends at 1 when a
    // group drops its old timer for each new one.
    void KillTimer(void* h) override
    {
        if (h != nullptr) --liveTimers;
    }
    uint32_t Tick() override { return tick; }
    DWORD MinRefresh() override { return minRefresh; }
    DWORD InitCallbackDelay() override { return initDelay; }
    // Records the max age without running a refresh, so tests check how often and with which age
    // the group asked.
    HRESULT Refresh(COPCGroupImpl*, DWORD dwMaxAge) override
    {
        refreshes.push_back(dwMaxAge);
        return S_OK;
    }

    AddressSpace space;
    // Moves only when a test sets it, which makes due ticks exact, including those near the 32-bit
    // wrap.
    uint32_t tick = 1000;
    DWORD minRefresh = 10;
    DWORD initDelay = 0;
    std::vector<DWORD> events, timers, refreshes;
    int liveTimers = 0;
};

// A server's group list, as far as the group uses it.
class FakeOwner : public IGroupOwner {
public:
    ULONG OwnerAddRef() override { return ++refs; }
    ULONG OwnerRelease() override { return --refs; }
    // pGroup is not compared, so a listed group asking for its own current name gets the duplicate
    // error too. RenameAndClone relies on this.
    HRESULT CheckGroupName(COPCGroupImpl* pGroup, LPCWSTR sName) override
    {
        for (COPCGroupImpl* g : groups)
            if (g->GetName() == sName) return OPC_E_DUPLICATENAME;
        return S_OK;
    }
    HRESULT AssignGroupName(COPCGroupImpl* pGroup, LPCWSTR sName) override
    {
        if (sName[0] == 0) {
            // The name is built from the count before the new group is attached: with two groups
            // listed, the next one becomes G3. A single character holds the number, so it stays a
            // digit while fewer than nine groups are listed.
            pGroup->SetNameRaw((u"G" + std::u16string(1, static_cast<char16_t>(u'0' + groups.size() + 1))).c_str());
            return S_OK;
        }
        HRESULT hr = CheckGroupName(pGroup, sName);
        if (SUCCEEDED(hr)) pGroup->SetNameRaw(sName);
        return hr;
    }
    void AttachGroup(COPCGroupImpl* pGroup) override
    {
        // The list owns a reference of its own, so a group outlives the test's ComPtr until
        // ReleaseAll lets it go.
        pGroup->AddRef();
        groups.push_back(pGroup);
    }
    void DetachGroup(COPCGroupImpl* pGroup) override
    {
        for (auto it = groups.begin(); it != groups.end(); ++it)
            if (*it == pGroup) {
                // Erasing invalidates the iterator, so the loop ends at once. The reference taken
                // by AttachGroup is not given back here.
                groups.erase(it);
                return;
            }
    }
    // Ends every listed group (what the server does when it goes).
    void ReleaseAll()
    {
        std::vector<COPCGroupImpl*> gs;
        // Empties the member list before any group is released, so a DetachGroup call made while a
        // group goes finds nothing and cannot disturb the loop.
        gs.swap(groups);
        for (COPCGroupImpl* g : gs) {
            // The group is cut off from its owner while the list's reference still keeps it alive;
            // after Release the pointer may be dangling.
            g->DetachOwner();
            g->Release();
        }
    }
    // References held on the owner. TearDown expects 0, so a group that keeps its owner reference,
    // or gives it back twice, fails the test.
    int refs = 0;
    std::vector<COPCGroupImpl*> groups;
};

// Builds a definition with no blob. The id pointer is stored, not copied, so the string must
// outlive the call; the tests pass literals. VT_EMPTY asks for the item's canonical type.
OPCITEMDEF ItemDef(const char16_t* id, VARTYPE vt = VT_EMPTY, bool bActive = true, OPCHANDLE hClient = 0)
{
    OPCITEMDEF d{};
    d.szItemID = const_cast<LPWSTR>(id);
    d.bActive = bActive ? TRUE : FALSE;
    d.hClient = hClient;
    d.vtRequestedDataType = vt;
    return d;
}

// Fixture with one active group at 1000 ms over two definitions: dev.speed, a VT_R8 with rights 3
// and property 101, and dev.limit, a VT_I4 with rights 1. Expected values in the tests build on
// these figures.
class GroupTest : public ComTest {
protected:
    void SetUp() override
    {
        ItemAddress a;
        // The low byte, 0x01, is what the add test looks for at the start of the blob. dev.limit
        // keeps an empty address, whose first byte is 0x00, so the two can be told apart.
        a.wTask = 0x2401;
        ASSERT_EQ(S_OK, env.space.AddItemDef(u"dev.speed", a, VT_R8, 3, 1000, false));
        Var unit = Str(u"m/s");
        ASSERT_EQ(S_OK, env.space.SetItemPropertyByName(u"dev.speed", 101, &unit.v));
        ASSERT_EQ(S_OK, env.space.AddItemDef(u"dev.limit", ItemAddress{}, VT_I4, 1, 1000, false));
        group = ComCreate<COPCGroupImpl>(&env, &owner);
        // From here two references exist, the fixture's and the list's; TearDown drops them in
        // that order.
        owner.AttachGroup(group.Get());
        group->InitState(u"G1", 1000, true, 77, 1, 0, 0, 1033);
    }
    void TearDown() override
    {
        // The fixture's reference goes first, then the list's, so that the groups have ended by
        // the time the owner's count is checked. The definitions are cleared after that, when no
        // item should hold them any longer.
        group.Reset();
        owner.ReleaseAll();
        EXPECT_EQ(0, owner.refs);
        env.space.ClearItemDefs();
        ComTest::TearDown();
    }
    // Adds items and hands back their server handles (0 for failed entries).
    std::vector<OPCHANDLE> Add(std::vector<OPCITEMDEF> defs, HRESULT* phr, std::vector<HRESULT>* pErrors = nullptr)
    {
        // Both pointers start as null, so an AddItems that hands back no arrays yields an empty
        // handle vector and harmless frees.
        OPCITEMRESULT* res = nullptr;
        HRESULT* errs = nullptr;
        *phr = group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &res, &errs);
        std::vector<OPCHANDLE> h;
        for (size_t i = 0; res != nullptr && i < defs.size(); ++i) {
            h.push_back(res[i].hServer);
            if (pErrors != nullptr) pErrors->push_back(errs[i]);
            // Blobs are separate allocations inside the result array, so they must be freed before
            // the array that points to them.
            CoTaskMemFree(res[i].pBlob);
        }
        CoTaskMemFree(res);
        CoTaskMemFree(errs);
        return h;
    }
    // Members are destroyed in reverse order, so group goes before the owner and environment whose
    // addresses it was given.
    FakeEnv env;
    FakeOwner owner;
    ComPtr<COPCGroupImpl> group;
};

TEST_F(GroupTest, UpdateRateAndKeepAliveArithmetic)
{
    // The bound is x - x/101 in integer arithmetic, with x the keep-alive less 1000. For 5000, x
    // is 4000, 4000/101 is 39, and 4000 - 39 gives 3961.
    const struct {
        const char* what;
        DWORD keepAlive;  // set first (0: none), on a group at 1000 ms
        DWORD requested;
        DWORD revised;
        HRESULT hr;
    } rates[] = {
        {"below MinRefresh", 0, 5, 10, OPC_S_UNSUPPORTEDRATE},
        {"MinRefresh itself", 0, 10, 10, S_OK},
        {"no keep-alive: anything above", 0, 4000000000u, 4000000000u, S_OK},
        {"keep-alive 5000 bounds the rate", 5000, 4000, 3961, OPC_S_UNSUPPORTEDRATE},
        {"the bound itself is accepted", 5000, 3961, 3961, S_OK},
    };
    for (const auto& c : rates) {
        // Back to 1000 ms before the row's keep-alive is set, since the smallest keep-alive
        // depends on the current rate. The 5000 left over from the fourth row still admits 1000,
        // so this call succeeds there too.
        DWORD dwRevised = 0, dwReq = 1000;
        ASSERT_EQ(S_OK, group->SetState(&dwReq, &dwRevised, nullptr, nullptr, nullptr, nullptr, nullptr));
        DWORD dwKa = 0;
        group->SetKeepAlive(c.keepAlive, &dwKa);
        dwReq = c.requested;
        EXPECT_EQ(c.hr, group->SetState(&dwReq, &dwRevised, nullptr, nullptr, nullptr, nullptr, nullptr)) << c.what;
        EXPECT_EQ(c.revised, dwRevised) << c.what;
        EXPECT_EQ(c.revised, group->GetUpdateRate()) << c.what;
    }
    EXPECT_EQ(1, env.liveTimers) << "each rate re-registers the group's one timer entry";

    // The smallest non-zero keep-alive is rate + rate/100 + 1000: 1000 + 10 + 1000 = 2010, and 10
    // + 0 + 1000 = 1010. A request of 0 switches keep-alive off and is not raised.
    const struct {
        DWORD rate, request, revised;
        HRESULT hr;
    } keep[] = {
        {1000, 1500, 2010, OPC_S_UNSUPPORTEDRATE},
        {1000, 2011, 2011, S_OK},
        {1000, 0, 0, S_OK},
        {10, 1, 1010, OPC_S_UNSUPPORTEDRATE},
    };
    for (const auto& c : keep) {
        DWORD dwRevised = 0, dwReq = c.rate;
        // The old keep-alive must go before the rate is set, or it could bound the rate the row
        // asks for.
        group->SetKeepAlive(0, &dwRevised);
        ASSERT_EQ(S_OK, group->SetState(&dwReq, &dwRevised, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.hr, group->SetKeepAlive(c.request, &dwRevised)) << c.request;
        EXPECT_EQ(c.revised, dwRevised) << c.request;
        // Starts at 1 so that the row expecting 0 proves GetKeepAlive wrote the value.
        DWORD got = 1;
        EXPECT_EQ(S_OK, group->GetKeepAlive(&got));
        EXPECT_EQ(c.revised, got);
    }
    // The smallest keep-alive (1010 ms at a 10-ms rate) bounds the rate to 10 ms.
    DWORD dwRevised = 0, dwReq = 10;
    // The last row left a keep-alive of 1010, which admits exactly 10 ms, so the rate is accepted
    // unchanged.
    ASSERT_EQ(S_OK, group->SetState(&dwReq, &dwRevised, nullptr, nullptr, nullptr, nullptr, nullptr));
    group->SetKeepAlive(500, &dwRevised);
    EXPECT_EQ(1010u, dwRevised);
    dwReq = 100000;
    EXPECT_EQ(OPC_S_UNSUPPORTEDRATE, group->SetState(&dwReq, &dwRevised, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(10u, dwRevised) << "1010 - 1000 = 10, minus 10/101 = 0";
    // The pointer for the revised value is required by both calls, even where the request itself
    // would be acceptable.
    EXPECT_EQ(E_INVALIDARG, group->SetState(&dwReq, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(E_INVALIDARG, group->SetKeepAlive(1, nullptr));
}

TEST_F(GroupTest, StateAndActivationMovesDueTicksAcrossTheWrap)
{
    HRESULT hr = 0;
    // 256 ticks before the 32-bit wrap. With no initial delay the new items are due at this very
    // tick, the starting point for the shift checked below.
    env.tick = 0xFFFFFF00u;
    std::vector<OPCHANDLE> h = Add({ItemDef(u"dev.speed"), ItemDef(u"dev.limit")}, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ((std::vector<DWORD>{0}), env.refreshes) << "an active group refreshes after AddItems";
    BOOL bFalse = FALSE, bTrue = TRUE;
    DWORD dwRevised = 0;
    // A null argument leaves that setting as it is; here only the active flag changes. The revised
    // rate must still have somewhere to go.
    ASSERT_EQ(S_OK, group->SetState(nullptr, &dwRevised, &bFalse, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, group->GetFlags() & GROUP_ACTIVE);

    // Reactivated with a new rate: due = due - old rate + new rate, no earlier than now + delay.
    env.initDelay = 50;
    env.tick = 0xFFFFFF80u;
    DWORD dwReq = 3000;
    {
        // Items are looked up and touched under the group lock. The inner block releases it before
        // SetState is called.
        std::lock_guard<RankedMutex> g(group->GroupLock());
        group->FindItem(h[1])->nDueTick = 0xFFFFF000u;  // still past after the shift: moved up to now + delay
    }
    ASSERT_EQ(S_OK, group->SetState(&dwReq, &dwRevised, &bTrue, nullptr, nullptr, nullptr, nullptr));
    {
        std::lock_guard<RankedMutex> g(group->GroupLock());
        // The shift of +2000 gives 0x6D0. Now plus delay is 0xFFFFFFB2, numerically larger but
        // earlier across the wrap, so a plain unsigned comparison would wrongly move this item.
        EXPECT_EQ(0x6D0u, group->FindItem(h[0])->nDueTick) << "0xFFFFFF00 - 1000 + 3000 wraps past 2^32";
        // 0xFFFFF000 + 2000 is 0xFFFFF7D0, still before 0xFFFFFFB2, so the item is raised to that
        // tick.
        EXPECT_EQ(0xFFFFFF80u + 50, group->FindItem(h[1])->nDueTick);
    }
    EXPECT_EQ((std::vector<DWORD>{0, 0}), env.refreshes) << "activation queues one refresh";
    ASSERT_EQ(S_OK, group->SetState(nullptr, &dwRevised, &bTrue, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(2u, env.refreshes.size()) << "already active: nothing more";

    LONG bias = -60;
    FLOAT db = 250.0f;  // not range-checked
    DWORD lcid = 1029;
    OPCHANDLE hc = 99;
    ASSERT_EQ(S_OK, group->SetState(nullptr, &dwRevised, nullptr, &bias, &db, &lcid, &hc));
    DWORD rate = 0, gl = 0;
    BOOL act = 0;
    LPWSTR name = nullptr;
    LONG gb = 0;
    FLOAT gd = 0;
    OPCHANDLE ghc = 0, ghs = 0;
    ASSERT_EQ(S_OK, group->GetState(&rate, &act, &name, &gb, &gd, &gl, &ghc, &ghs));
    EXPECT_EQ(std::u16string(u"G1"), std::u16string(name));
    // GetState hands out its own copy of the name, which the caller must free.
    CoTaskMemFree(name);
    EXPECT_EQ(3000u, rate);
    EXPECT_EQ(TRUE, act);
    EXPECT_EQ(-60, gb);
    EXPECT_EQ(250.0f, gd);
    EXPECT_EQ(1029u, gl);
    EXPECT_EQ(99u, ghc);
    EXPECT_EQ(1u, ghs);
    EXPECT_EQ(E_INVALIDARG, group->GetState(&rate, &act, nullptr, &gb, &gd, &gl, &ghc, &ghs));
    // The four successful SetState calls send one event each, including the one that found the
    // group already active. The refused GetState adds none.
    EXPECT_EQ(4, std::count(env.events.begin(), env.events.end(), DWORD{IOEVT_GROUPSTATE}));
}

TEST_F(GroupTest, AddValidateAndRemoveItems)
{
    // Accepted and refused entries are mixed on purpose: one bad entry must not stop those after
    // it. The order matters, as the expect table below and the blob check for index 6 go by
    // position.
    std::vector<OPCITEMDEF> defs = {
        ItemDef(u"dev.speed", VT_EMPTY, true, 11),
        ItemDef(u"dev.speed:property101", VT_EMPTY, false, 12),
        ItemDef(u"nodev.x:property101"),
        ItemDef(u"dev.limit", 76),
        ItemDef(nullptr),
        ItemDef(u"dev.speed:property5000"),  // unknown property: not refused, VT_EMPTY
        ItemDef(u"dev.limit", VT_BSTR, true, 13),
    };
    OPCITEMRESULT* res = nullptr;
    HRESULT* errs = nullptr;
    // S_FALSE means that the call worked but at least one entry failed; the reasons are in errs.
    // AddItems gives the same answer for the same list.
    ASSERT_EQ(S_FALSE, group->ValidateItems(static_cast<DWORD>(defs.size()), defs.data(), FALSE, &res, &errs));
    EXPECT_EQ(0u, group->ItemCount());
    for (size_t i = 0; i < defs.size(); ++i) {
        EXPECT_EQ(0u, res[i].hServer) << "validating hands out no handle";
        EXPECT_EQ(nullptr, res[i].pBlob);
    }
    CoTaskMemFree(res);
    CoTaskMemFree(errs);
    EXPECT_TRUE(env.events.empty()) << "validating sends no event";

    ASSERT_EQ(S_FALSE, group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &res, &errs));
    const struct {
        HRESULT err;
        VARTYPE canonical;
        DWORD rights;
        VARTYPE requested;
        // 2 for a plain item, otherwise the property number taken from the id.
        DWORD kind;
    } expect[] = {
        {S_OK, VT_R8, 3, VT_R8, 2},
        {S_OK, VT_BSTR, 1, VT_BSTR, 101},
        {OPC_E_INVALIDITEMID, VT_EMPTY, 0, 0, 0},
        {OPC_E_BADTYPE, VT_EMPTY, 0, 0, 0},
        {E_INVALIDARG, VT_EMPTY, 0, 0, 0},
        {S_OK, VT_EMPTY, 1, VT_EMPTY, 5000},
        {S_OK, VT_I4, 1, VT_BSTR, 2},
    };
    std::vector<OPCHANDLE> handles;
    for (size_t i = 0; i < defs.size(); ++i) {
        EXPECT_EQ(expect[i].err, errs[i]) << i;
        EXPECT_EQ(expect[i].canonical, res[i].vtCanonicalDataType) << i;
        EXPECT_EQ(expect[i].rights, res[i].dwAccessRights) << i;
        if (SUCCEEDED(errs[i])) {
            EXPECT_NE(0u, res[i].hServer) << i;
            // The size is asserted before the first byte is read, so a missing blob stops the test
            // instead of being dereferenced.
            ASSERT_EQ(20u, res[i].dwBlobSize) << i;
            // A property item carries the address of its base item, so indexes 1 and 5 start with
            // 0x01 like dev.speed itself.
            EXPECT_EQ(i == 6 ? 0x00 : 0x01, res[i].pBlob[0]) << i << ": the address's first byte";
            std::lock_guard<RankedMutex> g(group->GroupLock());
            COPCItem* p = group->FindItem(res[i].hServer);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(expect[i].requested, p->vtRequested) << i;
            EXPECT_EQ(expect[i].kind, p->dwKind) << i;
            EXPECT_EQ(defs[i].hClient, p->hClient) << i;
            EXPECT_EQ(defs[i].bActive != 0, (p->dwFlags & COPCItem::kActive) != 0) << i;
            // A new item starts with -1, a value outside the range SetItemDeadband accepts.
            EXPECT_EQ(-1.0f, p->fDeadband);
            handles.push_back(res[i].hServer);
        } else {
            EXPECT_EQ(0u, res[i].hServer) << i;
        }
        CoTaskMemFree(res[i].pBlob);
    }
    CoTaskMemFree(res);
    CoTaskMemFree(errs);
    EXPECT_EQ(4u, group->ItemCount());
    // One event covers the whole batch, not one per item.
    EXPECT_EQ((std::vector<DWORD>{IOEVT_ADDITEMS}), env.events);

    // The items hold their definitions: a sweep leaves them stale, not gone.
    env.space.MarkItemDefs(u"dev.", true);
    env.space.SweepItemDefs(u"dev.");
    EXPECT_EQ(2u, env.space.Count());

    // handles holds only the four accepted items, so entries 0 to 2 are the three dev.speed items.
    // The repeated handle fails because its first appearance has already removed the item, and the
    // calls after the bad handles still take effect.
    std::vector<OPCHANDLE> remove = {handles[0], 0, 12345, handles[0], handles[1], handles[2]};
    ASSERT_EQ(S_FALSE, group->RemoveItems(static_cast<DWORD>(remove.size()), remove.data(), &errs));
    const HRESULT removeErr[] = {S_OK, OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE, S_OK, S_OK};
    for (size_t i = 0; i < remove.size(); ++i) EXPECT_EQ(removeErr[i], errs[i]) << i;
    CoTaskMemFree(errs);
    EXPECT_EQ(1u, group->ItemCount());
    // dev.limit is stale as well, but stays because its item is still in the group.
    EXPECT_EQ(1u, env.space.Count()) << "the stale speed definition went with its last item";
    EXPECT_EQ(IOEVT_REMOVEITEMS, env.events.back());
    EXPECT_EQ(E_INVALIDARG, group->RemoveItems(0, remove.data(), &errs));
}

TEST_F(GroupTest, FailedAddIsRolledBack)
{
    // dev.speed appears twice, so a rollback has to return two references on one definition.
    std::vector<OPCITEMDEF> defs = {ItemDef(u"dev.speed"), ItemDef(u"dev.limit"), ItemDef(u"dev.speed")};
    for (long nFail = 2; nFail <= 4; ++nFail) {  // arrays take 2 blocks, then one blob per item
        // Preset to a non-null value so that the checks below prove the failed call cleared both
        // pointers.
        OPCITEMRESULT* res = reinterpret_cast<OPCITEMRESULT*>(1);
        HRESULT* errs = reinterpret_cast<HRESULT*>(1);
        CoTaskMemFailAfter(nFail);
        HRESULT hr = group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &res, &errs);
        // Failure injection is switched off straight after the call, before anything else
        // allocates.
        CoTaskMemFailAfter(-1);
        EXPECT_EQ(E_OUTOFMEMORY, hr) << nFail;
        EXPECT_EQ(nullptr, res) << nFail;
        EXPECT_EQ(nullptr, errs) << nFail;
        EXPECT_EQ(0u, group->ItemCount()) << nFail;
    }
    // Every definition reference went back: the definitions can be swept away.
    env.space.MarkItemDefs(u"", true);
    env.space.SweepItemDefs(u"");
    EXPECT_EQ(0u, env.space.Count());
    EXPECT_TRUE(env.events.empty());
}

TEST_F(GroupTest, PerHandleCallsAndDeadbands)
{
    HRESULT hr = 0;
    // Added inactive, so the activation below is a real change of state.
    std::vector<OPCHANDLE> h = Add({ItemDef(u"dev.speed", VT_EMPTY, false), ItemDef(u"dev.limit", VT_EMPTY, false)}, &hr);
    // Drops whatever adding the items recorded, leaving the count below to activation alone.
    env.refreshes.clear();
    HRESULT* errs = nullptr;
    // A valid handle next to an unknown one: the valid item must still be activated and the call
    // answers S_FALSE.
    std::vector<OPCHANDLE> one = {h[0], 999};
    env.tick = 5000;
    env.initDelay = 20;
    ASSERT_EQ(S_FALSE, group->SetActiveState(2, one.data(), TRUE, &errs));
    EXPECT_EQ(OPC_E_INVALIDHANDLE, errs[1]);
    CoTaskMemFree(errs);
    {
        std::lock_guard<RankedMutex> g(group->GroupLock());
        EXPECT_NE(0u, group->FindItem(h[0])->dwFlags & COPCItem::kActive);
        // Tick 5000 plus the initial delay of 20.
        EXPECT_EQ(5020u, group->FindItem(h[0])->nDueTick);
    }
    EXPECT_EQ(1u, env.refreshes.size()) << "activation refreshes";
    EXPECT_EQ(IOEVT_ACTIVESTATE, env.events.back());

    OPCHANDLE clients[] = {41, 42};
    ASSERT_EQ(S_OK, group->SetClientHandles(2, h.data(), clients, &errs));
    CoTaskMemFree(errs);
    VARTYPE types[] = {VT_BSTR, 76};
    ASSERT_EQ(S_FALSE, group->SetDatatypes(2, h.data(), types, &errs));
    EXPECT_EQ(S_OK, errs[0]);
    EXPECT_EQ(OPC_E_BADTYPE, errs[1]);
    CoTaskMemFree(errs);

    // The accepted range is above 0 and below 100, with both ends refused. Rows build on each
    // other: the three refused values leave the 50 set by the first row in place.
    const struct {
        float set;
        HRESULT hr;
        float got;
    } bands[] = {{50.0f, S_OK, 50.0f}, {0.0f, E_INVALIDARG, 50.0f}, {100.0f, E_INVALIDARG, 50.0f},
                 {-5.0f, E_INVALIDARG, 50.0f}, {99.5f, S_OK, 99.5f}};
    for (const auto& b : bands) {
        FLOAT f = b.set;
        // A refused value is reported in errs while the call itself still succeeds, so success is
        // tested in general rather than S_OK.
        ASSERT_TRUE(SUCCEEDED(group->SetItemDeadband(1, h.data(), &f, &errs)));
        EXPECT_EQ(b.hr, errs[0]) << b.set;
        CoTaskMemFree(errs);
        FLOAT* got = nullptr;
        ASSERT_EQ(S_OK, group->GetItemDeadband(1, h.data(), &got, &errs));
        EXPECT_EQ(b.got, got[0]) << b.set;
        CoTaskMemFree(got);
        CoTaskMemFree(errs);
    }
    // Clearing succeeds for the second item too, though it never had a deadband. Both then read
    // back as -2, which marks no deadband of their own.
    ASSERT_EQ(S_OK, group->ClearItemDeadband(2, h.data(), &errs));
    CoTaskMemFree(errs);
    FLOAT* got = nullptr;
    ASSERT_EQ(S_OK, group->GetItemDeadband(2, h.data(), &got, &errs));
    EXPECT_EQ(-2.0f, got[0]);
    EXPECT_EQ(-2.0f, got[1]);
    CoTaskMemFree(got);
    CoTaskMemFree(errs);

    // A deleted group refuses everything but IUnknown.
    group->SetFlags(GROUP_DELETED, 0);
    EXPECT_EQ(E_FAIL, group->SetActiveState(1, h.data(), TRUE, &errs));
    EXPECT_EQ(E_FAIL, group->SetName(u"x"));
    DWORD ka = 0;
    EXPECT_EQ(E_FAIL, group->GetKeepAlive(&ka));
}

TEST_F(GroupTest, ItemEnumerator)
{
    ComPtr<IUnknown> unk;
    // An empty group gives S_FALSE and a null pointer, so a caller that tests only for success
    // must also check the pointer.
    EXPECT_EQ(S_FALSE, group->CreateEnumerator(IID_IEnumOPCItemAttributes, unk.Out())) << "no items";
    EXPECT_FALSE(unk);
    HRESULT hr = 0;
    std::vector<OPCHANDLE> h =
        Add({ItemDef(u"dev.speed", VT_EMPTY, true, 1), ItemDef(u"dev.limit", VT_BSTR, false, 2), ItemDef(u"dev.speed:property101")},
            &hr);
    ASSERT_EQ(S_OK, group->CreateEnumerator(IID_IEnumOPCItemAttributes, unk.Out()));
    ComPtr<IEnumOPCItemAttributes> e;
    ASSERT_EQ(S_OK, unk.As(&e));
    // Moves past dev.speed. The clone taken next must start at dev.limit and not follow the
    // original's later moves.
    ASSERT_EQ(S_OK, e->Skip(1));
    ComPtr<IEnumOPCItemAttributes> clone;
    ASSERT_EQ(S_OK, e->Clone(clone.Out()));
    OPCITEMATTRIBUTES* recs = nullptr;
    // A value Next cannot return here, so the check proves the count was written.
    ULONG n = 99;
    ASSERT_EQ(S_OK, e->Next(10, &recs, &n)) << "fewer than asked is still S_OK";
    ASSERT_EQ(2u, n);
    EXPECT_EQ(std::u16string(u"dev.limit"), std::u16string(recs[0].szItemID));
    EXPECT_EQ(h[1], recs[0].hServer);
    EXPECT_EQ(2u, recs[0].hClient);
    EXPECT_EQ(FALSE, recs[0].bActive);
    EXPECT_EQ(VT_BSTR, recs[0].vtRequestedDataType);
    EXPECT_EQ(VT_I4, recs[0].vtCanonicalDataType);
    EXPECT_EQ(std::u16string(u"dev.speed"), std::u16string(recs[1].szItemID)) << "a property item shows its base name";
    EXPECT_EQ(1u, recs[1].dwAccessRights);
    // Each record owns its id string and its blob; both go before the array.
    for (ULONG i = 0; i < n; ++i) {
        CoTaskMemFree(recs[i].szItemID);
        CoTaskMemFree(recs[i].pBlob);
    }
    CoTaskMemFree(recs);
    // At the end the array pointer is set to null, so there is nothing to free.
    EXPECT_EQ(S_FALSE, e->Next(10, &recs, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(nullptr, recs);
    // The count pointer is required even when a single record is asked for.
    EXPECT_EQ(E_INVALIDARG, e->Next(1, &recs, nullptr));
    ASSERT_EQ(S_OK, clone->Next(1, &recs, &n)) << "the clone kept the position";
    EXPECT_EQ(h[1], recs[0].hServer);
    CoTaskMemFree(recs[0].szItemID);
    CoTaskMemFree(recs[0].pBlob);
    CoTaskMemFree(recs);
    // Skipping far past the end is accepted. The Reset that follows makes sure the S_FALSE below
    // comes from asking for 0 records and not from being at the end.
    ASSERT_EQ(S_OK, e->Skip(100));
    ASSERT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_FALSE, e->Next(0, &recs, &n)) << "0 records: S_FALSE";
}

TEST_F(GroupTest, RenameAndClone)
{
    ComPtr<COPCGroupImpl> other = ComCreate<COPCGroupImpl>(&env, &owner);
    owner.AttachGroup(other.Get());
    other->SetNameRaw(u"G2");
    EXPECT_EQ(OPC_E_DUPLICATENAME, group->SetName(u"G2"));
    EXPECT_EQ(OPC_E_DUPLICATENAME, group->SetName(u"G1")) << "its own name too";
    // An empty name is refused for a rename, while CloneGroup below takes it as a request for a
    // generated name.
    EXPECT_EQ(E_INVALIDARG, group->SetName(u""));
    EXPECT_EQ(S_OK, group->SetName(u"Fast"));
    EXPECT_EQ(u"Fast", group->GetName());

    HRESULT hr = 0;
    std::vector<OPCHANDLE> h = Add({ItemDef(u"dev.speed"), ItemDef(u"dev.limit")}, &hr);
    // Sets run-time flags on top of the active one from InitState, so the clone's flags show which
    // are copied: of these, the enable flag alone.
    group->SetFlags(GROUP_ENABLED | GROUP_CONNECTED | GROUP_REFRESHING, 0);
    DWORD ka = 0;
    group->SetKeepAlive(5000, &ka);
    // Leaves the list empty so that it ends up holding just what cloning sends; the two refused
    // clones must add nothing.
    env.events.clear();

    ComPtr<IUnknown> unk;
    EXPECT_EQ(OPC_E_DUPLICATENAME, group->CloneGroup(u"G2", IID_IOPCItemMgt, unk.Out()));
    EXPECT_EQ(E_INVALIDARG, group->CloneGroup(nullptr, IID_IOPCItemMgt, unk.Out()));
    ASSERT_EQ(S_OK, group->CloneGroup(u"", IID_IOPCGroupStateMgt, unk.Out()));
    ComPtr<IOPCGroupStateMgt2> st;
    ASSERT_EQ(S_OK, unk.As(&st));
    // The downcast is valid because the object behind the interface is a COPCGroupImpl. The raw
    // pointer holds no reference and relies on st and the owner's list.
    auto* clone = static_cast<COPCGroupImpl*>(st.Get());
    EXPECT_EQ(3u, owner.groups.size()) << "the clone is in the owner's list";
    // Two groups were listed when the owner chose the name, hence 3.
    EXPECT_EQ(u"G3", clone->GetName());
    EXPECT_EQ(GROUP_ENABLED, clone->GetFlags()) << "inactive, unconnected, no refresh queued; enable kept";
    EXPECT_EQ(1000u, clone->GetUpdateRate());
    DWORD cka = 0;
    EXPECT_EQ(S_OK, clone->GetKeepAlive(&cka));
    EXPECT_EQ(5000u, cka);
    ASSERT_EQ(2u, clone->ItemCount());
    {
        std::lock_guard<RankedMutex> g(clone->GroupLock());
        // Handles are the clone's own; the items share the definitions.
        EXPECT_NE(nullptr, clone->FindItem(1));
        EXPECT_NE(nullptr, clone->FindItem(2));
    }
    // Group and items are announced in a single event with both codes combined.
    EXPECT_EQ((std::vector<DWORD>{IOEVT_ADDGROUP | IOEVT_ADDITEMS}), env.events);
    EXPECT_EQ(env.timers.back(), 1000u) << "registered with the timer at its rate";
    // Gives up the test's references. The owner's list still keeps all three groups until
    // TearDown.
    st.Reset();
    unk.Reset();
    other.Reset();
}

}  // namespace
