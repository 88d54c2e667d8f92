// The server object: groups (naming, rates, removal), status, error texts, locales,
// enumerators; browsing, item properties and reads and writes by item ID.
#include "ServerRig.h"

namespace {

using namespace server_test;

// Drives a server object through its COM methods and checks the results, what the back end
// recorded and what the group list then holds. The fixture fills an address space with eight words
// of test names, creates the server over a FakeServerEnv with a hand-moved clock, and takes
// everything down in reverse. Groups made through AddGroup are kept in two parallel vectors, so
// handles[i] and groups[i] mean the same group and a test that drops one must erase from both.
// Browse tests run tables of moves through MoveBrowsePosition, which reads the position back
// through ItemID. Strings and arrays handed out by the server are task memory, freed here by the
// caller.
class ServerTest : public ComTest {
protected:
    void SetUp() override
    {
        // The task number is the key FakeDriver looks up in its device map. The last argument is
        // the access rights: 3 is readable and writable, 1 is readable only, so "plant.tank.temp"
        // is the item the write test expects to be refused.
        AddDef(u"plant.tank.level", 1, VT_R8, 3);
        AddDef(u"plant.tank.temp", 2, VT_R8, 1);
        AddDef(u"plant.pump", 3, VT_BOOL, 3);
        // With this name below it, "plant.pump" is both an item and a branch, and its child is
        // joined with ':' instead of '.'. Several browse tests rest on that.
        AddDef(u"plant.pump:speed", 4, VT_I4, 3);
        AddDef(u"plant.valve.a", 5, VT_I4, 3);
        AddDef(u"plant.valve.b", 6, VT_I4, 3);
        AddDef(u"top", 7, VT_I4, 3);
        Var unit = Str(u"m");
        // The item definition must already exist, as the property is attached by item name.
        ASSERT_EQ(S_OK, env.space.SetItemPropertyByName(u"plant.tank.level", 100, &unit.v));
        // Only tasks 1 and 7 have a device value. The fake driver leaves a read of another task
        // VT_EMPTY.
        env.driver.device[1] = R8(2.5);
        env.driver.device[7] = I4(70);
        // The stamp is taken once. Advance moves the clock but not this stamp, so later reads
        // still carry the set-up time.
        env.driver.stamp = env.NowFt();
        server = ComCreate<COPCServer>(&env);
    }
    // The order matters: groups are removed from the server and their references dropped before
    // the server goes, and the definitions are cleared while env still lives.
    void TearDown() override
    {
        // TRUE forces the removal, because the groups vector still holds a reference to each group
        // and an unforced call would only answer OPC_S_INUSE.
        for (OPCHANDLE h : handles) server->RemoveGroup(h, TRUE);
        groups.clear();
        server.Reset();
        env.space.ClearItemDefs();  // their property texts are task memory
        ComTest::TearDown();
    }
    // A failed ASSERT here returns from this helper only, so the calling test runs on with the
    // item undefined but is marked as failed.
    void AddDef(const char16_t* name, uint16_t task, VARTYPE vt, DWORD rights)
    {
        ItemAddress a;
        a.wTask = task;
        ASSERT_EQ(S_OK, env.space.AddItemDef(name, a, vt, rights, 1000, false));
    }
    // Adds an active group with client handle 1 and locale 1033. Only a success touches the two
    // vectors, so a refused group does not shift the indexes used by the tests.
    HRESULT AddGroup(const char16_t* name, DWORD dwRate = 1000, DWORD* pRevised = nullptr, LONG* pBias = nullptr)
    {
        OPCHANDLE h = 0;
        DWORD dwRevised = 0;
        ComPtr<IUnknown> unk;
        HRESULT hr = server->AddGroup(name, TRUE, dwRate, 1, pBias, nullptr, 1033, &h, &dwRevised, IID_IUnknown,
                                      reinterpret_cast<LPUNKNOWN*>(unk.Out()));
        // OPC_S_UNSUPPORTEDRATE is a success code too, so a group whose rate was revised is also
        // stored and takes an index.
        if (SUCCEEDED(hr)) {
            handles.push_back(h);
            groups.push_back(unk);
        }
        if (pRevised != nullptr) *pRevised = dwRevised;
        return hr;
    }
    // Returns a borrowed pointer: the queried reference is released when mgt goes out of scope,
    // and the object lives on through groups[i]. Don't keep the result after that entry is erased
    // or reset.
    COPCGroupImpl* GroupOf(size_t i)
    {
        ComPtr<IOPCItemMgt> mgt;
        groups[i]->QueryInterface(IID_IOPCItemMgt, reinterpret_cast<void**>(mgt.Out()));
        return static_cast<COPCGroupImpl*>(mgt.Get());
    }
    // Takes over the caller's reference and releases the enumerator, so the pointer must not be
    // used afterwards. A null enumerator gives an empty list.
    std::vector<std::u16string> Strings(IEnumString* e)
    {
        std::vector<std::u16string> r;
        if (e == nullptr) return r;
        LPOLESTR s[8];
        ULONG n = 0;
        // Next answers S_FALSE for a last, partly filled batch, so n is tested as well. Three
        // names come back as S_FALSE with n = 3, are taken, and the short batch ends the loop;
        // exactly eight names need a second call that yields none.
        while (e->Next(8, s, &n) == S_OK || n > 0) {
            for (ULONG i = 0; i < n; ++i) {
                r.push_back(s[i]);
                CoTaskMemFree(s[i]);
            }
            if (n < 8) break;
        }
        e->Release();
        return r;
    }
    // One move of the browse position: its result and the position after it.
    struct BrowseStep {
        OPCBROWSEDIRECTION dir;
        const char16_t* arg;
        HRESULT hr;
        // Checked after a refused move as well, where it must equal the position before the move.
        const char16_t* position;
    };
    // The steps build on each other, and a wrong one does not stop the run. After a first failure
    // the later steps may fail only because they start from the wrong place; the trace gives the
    // step's index.
    template <size_t N>
    void MoveBrowsePosition(const BrowseStep (&steps)[N])
    {
        for (size_t i = 0; i < N; ++i) {
            const BrowseStep& st = steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            EXPECT_EQ(st.hr, server->ChangeBrowsePosition(st.dir, st.arg));
            // An empty name makes GetItemID return the browse position itself.
            EXPECT_EQ(std::u16string(st.position), ItemID(const_cast<LPWSTR>(u"")));
        }
    }
    std::u16string ItemID(LPWSTR name)
    {
        LPWSTR s = nullptr;
        // A marker text is used because an empty string is a valid answer: the position at the
        // top.
        if (FAILED(server->GetItemID(name, &s))) return u"<fail>";
        std::u16string r = s;
        CoTaskMemFree(s);
        return r;
    }

    // Declared first so that it is destroyed last: the server was given a pointer to it.
    FakeServerEnv env;
    ComPtr<COPCServer> server;
    std::vector<OPCHANDLE> handles;
    std::vector<ComPtr<IUnknown>> groups;
};

TEST_F(ServerTest, AddGroupNamesRatesAndBias)
{
    ASSERT_EQ(S_OK, AddGroup(u""));
    EXPECT_EQ(u"G1", GroupOf(0)->GetName());
    ASSERT_EQ(S_OK, AddGroup(u"G7"));
    ASSERT_EQ(S_OK, AddGroup(u"Tank"));
    ASSERT_EQ(S_OK, AddGroup(u""));
    // The generated number follows the highest "G" name in use, including one chosen by a client:
    // after G1, G7 and Tank the next is G8, not G2 or G4.
    EXPECT_EQ(u"G8", GroupOf(3)->GetName());
    EXPECT_EQ(OPC_E_DUPLICATENAME, AddGroup(u"Tank"));
    // The refused duplicate was not stored, so the next group gets index 4.
    EXPECT_EQ(4u, groups.size());

    DWORD dwRevised = 0;
    // The requested 2 ms is below the environment's minRefresh of 10, so the group is created with
    // 10 and the caller is told by the success code.
    EXPECT_EQ(OPC_S_UNSUPPORTEDRATE, AddGroup(u"fast", 2, &dwRevised));
    EXPECT_EQ(10u, dwRevised);

    LONG lBias = 0;
    DWORD dwRate;
    BOOL bActive;
    LPWSTR sName = nullptr;
    FLOAT fDb;
    LCID lcid;
    OPCHANDLE hc, hs;
    ASSERT_EQ(S_OK, GroupOf(0)->GetState(&dwRate, &bActive, &sName, &lBias, &fDb, &lcid, &hc, &hs));
    CoTaskMemFree(sName);
    EXPECT_EQ(-60, lBias);  // the platform's zone bias when none is given
    EXPECT_EQ(handles[0], hs);
    LONG lGiven = 120;
    ASSERT_EQ(S_OK, AddGroup(u"biased", 1000, nullptr, &lGiven));
    // Index 5 counts the generated G1 and G8, G7, Tank and "fast" before it.
    ASSERT_EQ(S_OK, GroupOf(5)->GetState(&dwRate, &bActive, &sName, &lBias, &fDb, &lcid, &hc, &hs));
    CoTaskMemFree(sName);
    EXPECT_EQ(120, lBias);

    // Six events for six created groups: the duplicate name raised none.
    EXPECT_EQ((std::vector<DWORD>{IOEVT_ADDGROUP, IOEVT_ADDGROUP, IOEVT_ADDGROUP, IOEVT_ADDGROUP, IOEVT_ADDGROUP,
                                  IOEVT_ADDGROUP}),
              env.driver.events);
    OPCHANDLE h;
    // A null name is refused, unlike an empty one, for which the server makes up a name.
    EXPECT_EQ(E_INVALIDARG, server->AddGroup(nullptr, TRUE, 1000, 1, nullptr, nullptr, 0, &h, &dwRevised,
                                             IID_IUnknown, reinterpret_cast<LPUNKNOWN*>(&sName)));
}

TEST_F(ServerTest, RemoveGroupWhileAClientHoldsIt)
{
    ASSERT_EQ(S_OK, AddGroup(u"a"));
    ASSERT_EQ(S_OK, AddGroup(u"b"));
    EXPECT_EQ(E_INVALIDARG, server->RemoveGroup(0x7777, FALSE));
    // The group is marked as deleted but stays in the list, because groups[0] still refers to it.
    EXPECT_EQ(OPC_S_INUSE, server->RemoveGroup(handles[0], FALSE));
    // E_FAIL and not E_INVALIDARG: the handle is still known, but its group is already deleted.
    EXPECT_EQ(E_FAIL, server->RemoveGroup(handles[0], FALSE));
    EXPECT_EQ(IOEVT_REMOVEGROUP, env.driver.events.back());

    // Still counted while the client holds it, but no longer found or enumerated.
    OPCSERVERSTATUS* pStatus = nullptr;
    ASSERT_EQ(S_OK, server->GetStatus(&pStatus));
    EXPECT_EQ(2u, pStatus->dwGroupCount);
    CoTaskMemFree(pStatus->szVendorInfo);
    CoTaskMemFree(pStatus);
    ComPtr<IUnknown> unk;
    EXPECT_EQ(E_INVALIDARG, server->GetGroupByName(u"a", IID_IUnknown, reinterpret_cast<LPUNKNOWN*>(unk.Out())));
    IEnumString* pEnum = nullptr;
    ASSERT_EQ(S_OK, server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, reinterpret_cast<LPUNKNOWN*>(&pEnum)));
    EXPECT_EQ((std::vector<std::u16string>{u"b"}), Strings(pEnum));
    // A deleted group's name can be used again; calls on the deleted group fail.
    ASSERT_EQ(S_OK, AddGroup(u"a"));
    DWORD dwKeep;
    // Index 0 is still the deleted "a"; the new group of that name was appended as index 2.
    EXPECT_EQ(E_FAIL, GroupOf(0)->GetKeepAlive(&dwKeep));

    // The client lets go: the group leaves the list.
    groups[0].Reset();
    // Both vectors lose their first entry so that handles[0] and groups[0] now mean "b".
    handles.erase(handles.begin());
    groups.erase(groups.begin());
    ASSERT_EQ(S_OK, server->GetStatus(&pStatus));
    // The count was 2, rose to 3 with the second "a", and is back at 2 once the deleted group's
    // last client reference is gone.
    EXPECT_EQ(2u, pStatus->dwGroupCount);
    CoTaskMemFree(pStatus->szVendorInfo);
    CoTaskMemFree(pStatus);

    // Forced removal while a client holds the group detaches it.
    EXPECT_EQ(S_OK, server->RemoveGroup(handles[0], TRUE));
    handles.erase(handles.begin());
    ASSERT_EQ(S_OK, server->GetStatus(&pStatus));
    // Unlike the unforced removal above, the group leaves the count at once although groups[0]
    // still holds it.
    EXPECT_EQ(1u, pStatus->dwGroupCount);
    CoTaskMemFree(pStatus->szVendorInfo);
    CoTaskMemFree(pStatus);
    // The client's reference is released only now, after the server has let go of the group, and
    // that release must still work.
    groups.erase(groups.begin());
}

TEST_F(ServerTest, StatusErrorTextsAndLocales)
{
    OPCSERVERSTATUS* p = nullptr;
    ASSERT_EQ(S_OK, server->GetStatus(&p));
    EXPECT_EQ(2, p->wMajorVersion);
    EXPECT_EQ(10, p->wMinorVersion);
    EXPECT_EQ(4382, p->wBuildNumber);
    EXPECT_EQ(0xFFFFFFFFu, p->dwBandWidth);
    EXPECT_EQ(OPC_STATUS_RUNNING, p->dwServerState);
    EXPECT_EQ(std::u16string(u"Orv OPC Server Toolkit v 3.0"), p->szVendorInfo);
    // The clock has not been advanced since the server was created, so its start time equals the
    // present manual time.
    EXPECT_EQ(FileTimeToU64(env.NowFt()), FileTimeToU64(p->ftStartTime));
    CoTaskMemFree(p->szVendorInfo);
    CoTaskMemFree(p);
    EXPECT_EQ(E_INVALIDARG, server->GetStatus(nullptr));

    struct Case {
        HRESULT code;
        LCID lcid;
        const char16_t* text;
    };
    // Texts are compared exactly, with their closing newline. An unknown code is printed in
    // upper-case hex without leading zeros, so 0xabc becomes "0xABC", and the sentence around it
    // follows the locale.
    const Case cases[] = {
        {OPC_E_INVALIDHANDLE, 1033, u"OPC_E_INVALIDHANDLE: The value of the handle is invalid\n"},
        {OPC_E_INVALIDHANDLE, 1029, u"OPC_E_INVALIDHANDLE: Neplatny kratky identifikator promenne\n"},
        {S_FALSE, 2048, u"S_FALSE: Function succeded but some value are bad\n"},
        {MakeHr(0xC0DEFACE), 1033, u"Unknown error code: 0xC0DEFACE\n"},
        {MakeHr(0xabc), 1029, u"Neznamy chybovy kod: 0xABC\n"},
    };
    for (const Case& c : cases) {
        LPWSTR s = nullptr;
        ASSERT_EQ(S_OK, server->GetErrorString(c.code, c.lcid, &s));
        EXPECT_EQ(std::u16string(c.text), s);
        CoTaskMemFree(s);
    }

    struct LocaleCase {
        LCID lcid;
        HRESULT hr;
    };
    // The refused 1031 comes last on purpose for the next check: a failed call must leave the
    // stored locale at 1029.
    for (LocaleCase c : {LocaleCase{2048, S_OK}, {1029, S_OK}, {1031, E_INVALIDARG}}) EXPECT_EQ(c.hr, server->SetLocaleID(c.lcid));
    LCID lcid = 0;
    ASSERT_EQ(S_OK, server->GetLocaleID(&lcid));
    EXPECT_EQ(1029u, lcid);
    LPWSTR s = nullptr;
    ASSERT_EQ(S_OK, server->GetErrorString(E_FAIL, &s));  // the stored locale
    EXPECT_EQ(std::u16string(u"E_FAIL: Blize neurcena chyba\n"), s);
    CoTaskMemFree(s);
    DWORD n = 0;
    LCID* pIds = nullptr;
    ASSERT_EQ(S_OK, server->QueryAvailableLocaleIDs(&n, &pIds));
    // 2048 is accepted by SetLocaleID but is not listed here.
    EXPECT_EQ((std::vector<LCID>{1033, 1029}), std::vector<LCID>(pIds, pIds + n));
    CoTaskMemFree(pIds);
}

TEST_F(ServerTest, GroupEnumeratorsAndLookupByName)
{
    // Starts as a non-null junk value so the check below proves that the server cleared the
    // pointer when there was nothing to enumerate.
    IUnknown* pEnum = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(S_FALSE, server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IEnumString, &pEnum));
    EXPECT_EQ(nullptr, pEnum);
    // There are still no groups, so the interface is checked before the empty list could give
    // S_FALSE.
    EXPECT_EQ(E_NOINTERFACE, server->CreateGroupEnumerator(OPC_ENUM_ALL, IID_IOPCServer, &pEnum));
    ASSERT_EQ(S_OK, AddGroup(u"x"));
    ASSERT_EQ(S_OK, AddGroup(u"y"));
    // Groups made by AddGroup count as private, so the public scope is empty even with two groups
    // present.
    EXPECT_EQ(S_FALSE, server->CreateGroupEnumerator(OPC_ENUM_PUBLIC, IID_IEnumString, &pEnum));
    IEnumUnknown* pUnks = nullptr;
    ASSERT_EQ(S_OK, server->CreateGroupEnumerator(OPC_ENUM_PRIVATE, IID_IEnumUnknown, reinterpret_cast<LPUNKNOWN*>(&pUnks)));
    IUnknown* got[4] = {};
    ULONG n = 0;
    // Four were asked for and two exist, so the call gives S_FALSE with n = 2.
    EXPECT_EQ(S_FALSE, pUnks->Next(4, got, &n));
    ASSERT_EQ(2u, n);
    // Comparing pointers is valid because COM requires an object to return the same IUnknown
    // pointer for each query.
    EXPECT_EQ(groups[0].Get(), got[0]);
    for (ULONG i = 0; i < n; ++i) got[i]->Release();
    pUnks->Release();
    ComPtr<IUnknown> unk;
    ASSERT_EQ(S_OK, server->GetGroupByName(u"y", IID_IUnknown, reinterpret_cast<LPUNKNOWN*>(unk.Out())));
    EXPECT_EQ(groups[1].Get(), unk.Get());
}

TEST_F(ServerTest, BrowsePositionMovesByBranchesAndItems)
{
    // A trailing '.' or ':' in a move to a full name is dropped from the position, and a refused
    // move leaves the position as it was.
    const BrowseStep steps[] = {
        {OPC_BROWSE_UP, nullptr, E_FAIL, u""},
        {OPC_BROWSE_DOWN, u"plant", S_OK, u"plant"},
        {OPC_BROWSE_DOWN, u"tank", S_OK, u"plant.tank"},
        {OPC_BROWSE_DOWN, u"level", E_INVALIDARG, u"plant.tank"},  // a leaf
        {OPC_BROWSE_UP, nullptr, S_OK, u"plant"},
        {OPC_BROWSE_DOWN, u"pump", S_OK, u"plant.pump"},
        {OPC_BROWSE_DOWN, u"speed", E_INVALIDARG, u"plant.pump"},  // joined with ':' and a leaf
        {OPC_BROWSE_DOWN, u"", E_INVALIDARG, u"plant.pump"},
        {OPC_BROWSE_TO, u"plant.valve.", S_OK, u"plant.valve"},
        {OPC_BROWSE_TO, u"nowhere", E_INVALIDARG, u"plant.valve"},
        {OPC_BROWSE_UP, nullptr, S_OK, u"plant"},
        {OPC_BROWSE_TO, u"plant.valve:", S_OK, u"plant.valve"},
        {OPC_BROWSE_UP, nullptr, S_OK, u"plant"},
        {OPC_BROWSE_UP, nullptr, S_OK, u""},
    };
    MoveBrowsePosition(steps);
    // A name of 300 characters is refused with E_FAIL, where an unknown name of normal length gets
    // E_INVALIDARG.
    std::u16string sLong(300, u'x');
    EXPECT_EQ(E_FAIL, server->ChangeBrowsePosition(OPC_BROWSE_TO, sLong.c_str()));

    ASSERT_EQ(S_OK, server->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"plant"));
    // The name is resolved relative to the position "plant", and a branch such as "tank" is
    // accepted as well as an item.
    EXPECT_EQ(u"plant.tank.level", ItemID(const_cast<LPWSTR>(u"tank.level")));
    EXPECT_EQ(u"plant.tank", ItemID(const_cast<LPWSTR>(u"tank")));
    EXPECT_EQ(u"<fail>", ItemID(const_cast<LPWSTR>(u"nope")));
    IEnumString* pEnum = nullptr;
    ASSERT_EQ(S_OK, server->BrowseOPCItemIDs(OPC_BRANCH, u"", VT_EMPTY, 0, &pEnum));
    // "pump" is listed as a branch because of "plant.pump:speed" below it.
    EXPECT_EQ((std::vector<std::u16string>{u"pump", u"tank", u"valve"}), Strings(pEnum));
    ASSERT_EQ(S_OK, server->ChangeBrowsePosition(OPC_BROWSE_DOWN, u"tank"));
    ASSERT_EQ(S_OK, server->BrowseOPCItemIDs(OPC_LEAF, u"l*", VT_EMPTY, 0, &pEnum));
    EXPECT_EQ((std::vector<std::u16string>{u"level"}), Strings(pEnum));
    EXPECT_EQ(E_NOTIMPL, server->BrowseAccessPaths(u"", &pEnum));
    // Strings has already released the previous enumerator, so the failing call must overwrite the
    // stale pointer.
    EXPECT_EQ(nullptr, pEnum);
    OPCNAMESPACETYPE ns;
    ASSERT_EQ(S_OK, server->QueryOrganization(&ns));
    EXPECT_EQ(OPC_NS_HIERARCHIAL, ns);
}

// A gateway's names start with their target's root, "opc://host:port/" (TCP) or "opc://@/"
// (shared memory): the root is one level below the top, its port's colon separates nothing.
TEST_F(ServerTest, BrowsingUpUnderATargetStepsToItsRootAndThenToTheTop)
{
    const char16_t* defs[] = {u"opc://127_0_0_1:36001/T1.G1.x", u"opc://127_0_0_1:36001/T1.G1.y",
                              u"opc://127_0_0_1:36001/T1.B", u"opc://127_0_0_1:36001/T1.B:pin",
                              u"opc://@/T2.B", u"opc://@/T2.B:sub.z"};
    // Numbers from 20 on keep clear of the tasks 1 to 7 defined in SetUp.
    uint16_t nTask = 20;
    for (const char16_t* d : defs) AddDef(d, nTask++, VT_R8, 3);
    const BrowseStep steps[] = {
        {OPC_BROWSE_TO, u"opc://127_0_0_1:36001/T1.G1", S_OK, u"opc://127_0_0_1:36001/T1.G1"},
        {OPC_BROWSE_UP, nullptr, S_OK, u"opc://127_0_0_1:36001/T1"},
        {OPC_BROWSE_UP, nullptr, S_OK, u"opc://127_0_0_1:36001/"},
        {OPC_BROWSE_UP, nullptr, S_OK, u""},
        {OPC_BROWSE_UP, nullptr, E_FAIL, u""},
        {OPC_BROWSE_DOWN, u"opc://127_0_0_1:36001/", S_OK, u"opc://127_0_0_1:36001/"},
        {OPC_BROWSE_DOWN, u"T1", S_OK, u"opc://127_0_0_1:36001/T1"},
        {OPC_BROWSE_DOWN, u"B", S_OK, u"opc://127_0_0_1:36001/T1.B"},
        {OPC_BROWSE_DOWN, u"pin", E_INVALIDARG, u"opc://127_0_0_1:36001/T1.B"},  // joined with ':', a leaf
        {OPC_BROWSE_UP, nullptr, S_OK, u"opc://127_0_0_1:36001/T1"},
        {OPC_BROWSE_TO, u"opc://@/T2.B:sub", S_OK, u"opc://@/T2.B:sub"},
        {OPC_BROWSE_UP, nullptr, S_OK, u"opc://@/T2.B"},
        {OPC_BROWSE_UP, nullptr, S_OK, u"opc://@/T2"},
        {OPC_BROWSE_UP, nullptr, S_OK, u"opc://@/"},
        {OPC_BROWSE_UP, nullptr, S_OK, u""},
        {OPC_BROWSE_TO, u"opc://@/", S_OK, u"opc://@/"},
    };
    MoveBrowsePosition(steps);
    EXPECT_EQ(u"opc://@/T2.B", ItemID(const_cast<LPWSTR>(u"T2.B")));

    // The top lists each target's root as a branch; the names below a root follow it directly.
    ASSERT_EQ(S_OK, server->ChangeBrowsePosition(OPC_BROWSE_UP, nullptr));
    IEnumString* pEnum = nullptr;
    ASSERT_EQ(S_OK, server->BrowseOPCItemIDs(OPC_BRANCH, u"", VT_EMPTY, 0, &pEnum));
    // "top" is missing because it is an item with nothing below it.
    EXPECT_EQ((std::vector<std::u16string>{u"opc://127_0_0_1:36001/", u"opc://@/", u"plant"}), Strings(pEnum));
    LPWSTR sCont = nullptr;
    BOOL bMore = FALSE;
    DWORD n = 0;
    OPCBROWSEELEMENT* pElems = nullptr;
    ASSERT_EQ(S_OK, server->Browse(const_cast<LPWSTR>(u"opc://@/"), &sCont, 0, OPC_BROWSE_FILTER_BRANCHES,
                                   const_cast<LPWSTR>(u""), const_cast<LPWSTR>(u""), FALSE, FALSE, 0, nullptr, &bMore,
                                   &n, &pElems));
    // Both definitions under this root share the first level "T2", so they give a single branch.
    ASSERT_EQ(1u, n);
    EXPECT_EQ(std::u16string(u"opc://@/T2"), pElems[0].szItemID);
    CoTaskMemFree(pElems[0].szName);
    CoTaskMemFree(pElems[0].szItemID);
    CoTaskMemFree(pElems);
    CoTaskMemFree(sCont);
}

TEST_F(ServerTest, ItemPropertiesAndPropertyItemIDs)
{
    DWORD n = 0;
    DWORD* pIds = nullptr;
    LPWSTR* pDesc = nullptr;
    VARTYPE* pTypes = nullptr;
    EXPECT_EQ(OPC_E_UNKNOWNITEMID,
              server->QueryAvailableProperties(const_cast<LPWSTR>(u"nope"), &n, &pIds, &pDesc, &pTypes));
    ASSERT_EQ(S_OK, server->QueryAvailableProperties(const_cast<LPWSTR>(u"plant.tank.level"), &n, &pIds, &pDesc, &pTypes));
    // Six standard properties plus number 100, which SetUp attached to this item.
    ASSERT_EQ(7u, n);
    EXPECT_EQ((std::vector<DWORD>{1, 2, 3, 4, 5, 6, 100}), std::vector<DWORD>(pIds, pIds + n));
    EXPECT_EQ(std::u16string(u"Item Canonical DataType"), pDesc[0]);
    EXPECT_EQ(std::u16string(u"EU Units"), pDesc[6]);
    // Index 1 is property 2, the item's value, so its type is that of the item itself.
    EXPECT_EQ(VT_R8, pTypes[1]);
    EXPECT_EQ(VT_BSTR, pTypes[6]);
    for (DWORD i = 0; i < n; ++i) CoTaskMemFree(pDesc[i]);
    CoTaskMemFree(pIds);
    CoTaskMemFree(pDesc);
    CoTaskMemFree(pTypes);

    // Property 7 is not defined for the item: it gets its own error and turns the overall result
    // into S_FALSE, while the other two are still answered.
    DWORD ids[] = {2, 100, 7};
    VARIANT* pData = nullptr;
    HRESULT* pErr = nullptr;
    env.Advance(1000);  // the cached value is older than the acceptable delay
    ASSERT_EQ(S_FALSE, server->GetItemProperties(const_cast<LPWSTR>(u"plant.tank.level"), 3, ids, &pData, &pErr));
    EXPECT_EQ(S_OK, pErr[0]);
    EXPECT_EQ("BSTR \"m\"", Describe(pData[1]));
    EXPECT_EQ(OPC_E_INVALID_PID, pErr[2]);
    for (int i = 0; i < 3; ++i) VariantClear(&pData[i]);
    CoTaskMemFree(pData);
    CoTaskMemFree(pErr);
    // Asking for the value property put the item on the list for a re-read.
    EXPECT_EQ(1u, server->StaleCount());
    EXPECT_EQ(OPC_E_UNKNOWNITEMID, server->GetItemProperties(const_cast<LPWSTR>(u"nope"), 3, ids, &pData, &pErr));

    DWORD lookIds[] = {101, 100, 1};
    LPWSTR* pNew = nullptr;
    ASSERT_EQ(S_FALSE, server->LookupItemIDs(const_cast<LPWSTR>(u"plant.tank.level"), 3, lookIds, &pNew, &pErr));
    EXPECT_EQ(OPC_E_INVALID_PID, pErr[0]);
    // A failed entry has a null string. The loop below may still free it, as CoTaskMemFree accepts
    // null.
    EXPECT_EQ(nullptr, pNew[0]);
    EXPECT_EQ(std::u16string(u"plant.tank.level:property100"), pNew[1]);
    EXPECT_EQ(std::u16string(u"plant.tank.level:property1"), pNew[2]);
    for (int i = 0; i < 3; ++i) CoTaskMemFree(pNew[i]);
    CoTaskMemFree(pNew);
    CoTaskMemFree(pErr);
}

TEST_F(ServerTest, Da3BrowseContinuesWhereItStopped)
{
    LPWSTR sCont = nullptr;
    BOOL bMore = FALSE;
    DWORD n = 0;
    OPCBROWSEELEMENT* pElems = nullptr;
    // Keeps sCont between calls, so calling it again continues the same listing; set sCont to null
    // to start anew. It copies the names and frees the elements before returning.
    auto browse = [&](DWORD nMax, OPCBROWSEFILTER f) {
        HRESULT hr = server->Browse(const_cast<LPWSTR>(u"plant"), &sCont, nMax, f, const_cast<LPWSTR>(u""),
                                    const_cast<LPWSTR>(u""), FALSE, FALSE, 0, nullptr, &bMore, &n, &pElems);
        std::vector<std::u16string> names;
        for (DWORD i = 0; i < n; ++i) {
            // A '!' marks an element flagged as an item and nothing else, which tells the two
            // entries for "plant.pump" apart.
            names.push_back(std::u16string(pElems[i].szItemID) + (pElems[i].dwFlagValue == OPC_BROWSE_ISITEM ? u"!" : u""));
            CoTaskMemFree(pElems[i].szName);
            CoTaskMemFree(pElems[i].szItemID);
            for (DWORD j = 0; j < pElems[i].ItemProperties.dwNumProperties; ++j) {
                CoTaskMemFree(pElems[i].ItemProperties.pItemProperties[j].szItemID);
                CoTaskMemFree(pElems[i].ItemProperties.pItemProperties[j].szDescription);
                VariantClear(&pElems[i].ItemProperties.pItemProperties[j].vValue);
            }
            CoTaskMemFree(pElems[i].ItemProperties.pItemProperties);
        }
        CoTaskMemFree(pElems);
        EXPECT_TRUE(SUCCEEDED(hr)) << hr;
        return names;
    };
    // Three branches below "plant" (pump is also an item), two at a time.
    std::vector<std::u16string> first = browse(2, OPC_BROWSE_FILTER_BRANCHES);
    EXPECT_EQ((std::vector<std::u16string>{u"plant.pump", u"plant.tank"}), first);
    EXPECT_TRUE(bMore);
    ASSERT_NE(nullptr, sCont);
    EXPECT_EQ(0, std::u16string(sCont).compare(0, 5, u"plant"));
    std::vector<std::u16string> rest = browse(2, OPC_BROWSE_FILTER_BRANCHES);
    EXPECT_EQ((std::vector<std::u16string>{u"plant.valve"}), rest);
    EXPECT_FALSE(bMore);
    CoTaskMemFree(sCont);
    sCont = nullptr;
    std::vector<std::u16string> all = browse(0, OPC_BROWSE_FILTER_ALL);
    // A maximum of 0 sets no limit. Branches come first and items after them, so "plant.pump"
    // appears once in each part.
    EXPECT_EQ((std::vector<std::u16string>{u"plant.pump", u"plant.tank", u"plant.valve", u"plant.pump!"}), all);
    CoTaskMemFree(sCont);
    // The continuation point is an in-out string, so even this made-up one has to be task memory.
    sCont = CoTaskMemStrDup(u"x");
    EXPECT_EQ(OPC_E_INVALIDCONTINUATIONPOINT,
              server->Browse(const_cast<LPWSTR>(u"plant"), &sCont, 0, OPC_BROWSE_FILTER_ALL, const_cast<LPWSTR>(u""),
                             const_cast<LPWSTR>(u""), FALSE, FALSE, 0, nullptr, &bMore, &n, &pElems));
    CoTaskMemFree(sCont);

    // Properties of two items, one unknown.
    LPWSTR ids[] = {const_cast<LPWSTR>(u"plant.tank.level"), const_cast<LPWSTR>(u"nope")};
    DWORD propIds[] = {2, 100};
    OPCITEMPROPERTIES* pProps = nullptr;
    ASSERT_EQ(S_FALSE, server->GetProperties(2, ids, TRUE, 2, propIds, &pProps));
    EXPECT_EQ(S_OK, pProps[0].hrErrorID);
    // The driver holds 2.5 for this item, but GetProperties answers from the cache, which still
    // has a zero of the item's type.
    EXPECT_EQ("R8 0", Describe(pProps[0].pItemProperties[0].vValue));  // nothing read yet
    EXPECT_EQ(std::u16string(u"plant.tank.level:property100"), pProps[0].pItemProperties[1].szItemID);
    EXPECT_EQ(S_FALSE, pProps[1].hrErrorID);
    for (int i = 0; i < 2; ++i) {
        for (DWORD j = 0; j < pProps[i].dwNumProperties; ++j) {
            CoTaskMemFree(pProps[i].pItemProperties[j].szItemID);
            CoTaskMemFree(pProps[i].pItemProperties[j].szDescription);
            VariantClear(&pProps[i].pItemProperties[j].vValue);
        }
        CoTaskMemFree(pProps[i].pItemProperties);
    }
    CoTaskMemFree(pProps);
}

TEST_F(ServerTest, ItemIOReadsByMaxAgeAndWritesWithRights)
{
    // Two readable items, an empty ID and an unknown one: at most two records can reach the back
    // end.
    LPCWSTR ids[] = {u"plant.tank.level", u"top", u"", u"nope"};
    struct Case {
        DWORD maxAge;
        size_t backEndRecords;
        const char* first;
    };
    // The order matters. The first case has age 0, reads both items and fills the cache, so the
    // next two can answer 2.5 without the back end. In the last, the 10 ms added before each case
    // exceed the allowed 1 ms and both items are read again.
    const Case cases[] = {{0, 2, "R8 2.5"}, {0xFFFFFFFF, 0, "R8 2.5"}, {100000, 0, "R8 2.5"}, {1, 2, "R8 2.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxAge);
        env.Advance(10);
        env.driver.calls.clear();
        DWORD ages[4] = {c.maxAge, c.maxAge, c.maxAge, c.maxAge};
        VARIANT* pV = nullptr;
        WORD* pQ = nullptr;
        FILETIME* pT = nullptr;
        HRESULT* pE = nullptr;
        ASSERT_EQ(S_FALSE, server->Read(4, ids, ages, &pV, &pQ, &pT, &pE));
        // Counts the records of the first call only, so both items must arrive in one batch for
        // the check to see 2.
        size_t nRecords = env.driver.calls.empty() ? 0 : env.driver.calls[0].tasks.size();
        EXPECT_EQ(c.backEndRecords, nRecords);
        EXPECT_EQ(c.first, Describe(pV[0]));
        EXPECT_EQ(OPC_E_INVALIDITEMID, pE[2]);
        EXPECT_TRUE(FAILED(pE[3]));
        for (int i = 0; i < 4; ++i) VariantClear(&pV[i]);
        CoTaskMemFree(pV);
        CoTaskMemFree(pQ);
        CoTaskMemFree(pT);
        CoTaskMemFree(pE);
    }
    // From the cache only, an old value schedules a re-read after 60 s.
    env.Advance(61000);
    DWORD ages[1] = {0xFFFFFFFF};
    VARIANT* pV = nullptr;
    WORD* pQ = nullptr;
    FILETIME* pT = nullptr;
    HRESULT* pE = nullptr;
    ASSERT_EQ(S_OK, server->Read(1, ids, ages, &pV, &pQ, &pT, &pE));
    // The earlier cache-only read left no entry for "top", which would have made this 2.
    EXPECT_EQ(1u, server->StaleCount());
    VariantClear(&pV[0]);
    CoTaskMemFree(pV);
    CoTaskMemFree(pQ);
    CoTaskMemFree(pT);
    CoTaskMemFree(pE);

    LPCWSTR wids[] = {u"plant.tank.level", u"plant.tank.temp", u"top", u"top"};
    // Zeroed, so neither a quality nor a time stamp is marked as given and only the values are
    // written.
    OPCITEMVQT vqt[4] = {};
    vqt[0].vDataValue = I4(3).v;
    vqt[1].vDataValue = R8(1).v;
    // Kept in a named variable because the assignment below copies only the VARIANT structure: the
    // string still belongs to zz and must outlive the write. The numbers are held in the structure
    // itself, so temporaries do for them.
    Var zz = Str(u"zz");
    vqt[2].vDataValue = zz.v;
    vqt[3].vDataValue = Null().v;
    HRESULT* pErr = nullptr;
    // Each item is judged by itself, so the three refused ones do not stop the first from being
    // written.
    ASSERT_EQ(S_FALSE, server->WriteVQT(4, wids, vqt, &pErr));
    EXPECT_EQ(S_OK, pErr[0]);
    EXPECT_EQ(OPC_E_BADRIGHTS, pErr[1]);
    EXPECT_EQ(DISP_E_TYPEMISMATCH, pErr[2]);
    EXPECT_EQ(OPC_E_BADTYPE, pErr[3]);
    CoTaskMemFree(pErr);
    // The I4 value 3 was converted to the item's own type before it reached the driver, which
    // stores what it is given.
    EXPECT_EQ("R8 3", Describe(env.driver.device[1].v));
}

}  // namespace
