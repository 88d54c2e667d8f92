// A group's reads, writes and callbacks against a recording back end and a recording sink:
// synchronous cache, device and max-age reads, writes with type and conversion failures,
// queued reads, writes and refreshes, periodic delivery (due tick, deadband, quality),
// keep-alive, cancel, enable, and a dead client disabling the group.
#include "ServerRig.h"
#include "toolkit/RefreshTimer.h"

namespace {

using namespace server_test;

// The task number in an item's address is the key under which the driver keeps its device value.
constexpr uint16_t kSpeed = 1, kCount = 2, kReadOnly = 3, kMissing = 4;

// One server with one group over a fake environment. Nothing runs by itself: a test moves the
// clock with env.Advance and does the update thread's work with Run, so each delivery happens at a
// known point.
class GroupIOTest : public ComTest {
protected:
    void SetUp() override
    {
        AddDef(u"dev.speed", kSpeed, VT_R8, 3);
        AddDef(u"dev.count", kCount, VT_I4, 3);
        AddDef(u"dev.ro", kReadOnly, VT_I4, 1);
        // SetUp gives this task no device value, so every device read of it fails.
        AddDef(u"dev.gone", kMissing, VT_I4, 3);
        Var unit = Str(u"m/s");
        // Gives dev.speed a property that can be added as an item of its own,
        // "dev.speed:property100".
        ASSERT_EQ(S_OK, env.space.SetItemPropertyByName(u"dev.speed", 100, &unit.v));
        env.driver.device[kSpeed] = R8(1.5);
        env.driver.device[kCount] = I4(7);
        env.driver.device[kReadOnly] = I4(9);
        env.driver.stamp = env.NowFt();
        server = ComCreate<COPCServer>(&env);
        MakeGroup();
    }
    void TearDown() override
    {
        // From the inside out: the group goes before its server, and the definitions last, when no
        // item holds them any more.
        DropGroup();
        server.Reset();
        env.space.ClearItemDefs();  // their property texts are task memory
        ComTest::TearDown();
    }
    // The group "g": active, update rate 1000 ms, enabled, no sink.
    void MakeGroup()
    {
        OPCHANDLE hGroup = 0;
        DWORD dwRate = 0;
        IOPCItemMgt* pMgt = nullptr;
        // 55 is the client's handle for the group; the callbacks carry it back in hGroup.
        ASSERT_EQ(S_OK, server->AddGroup(u"g", TRUE, 1000, 55, nullptr, nullptr, 1033, &hGroup, &dwRate,
                                         IID_IOPCItemMgt, reinterpret_cast<LPUNKNOWN*>(&pMgt)));
        // AddGroup has already counted a reference for this pointer, so Attach takes it over
        // without adding one. The cast to the class works because the server lives in this
        // process.
        group.Attach(static_cast<COPCGroupImpl*>(pMgt));
        hServerGroup = hGroup;
    }
    void DropGroup()
    {
        // The sink is disconnected through the group, so this comes before the group is released.
        // The group reference must in turn be gone before RemoveGroup, which is called without
        // force and has to return S_OK.
        if (sink) Unadvise();
        sink.Reset();
        group.Reset();
        if (server) {
            EXPECT_EQ(S_OK, server->RemoveGroup(hServerGroup, FALSE));
        }
    }
    void AddDef(const char16_t* name, uint16_t task, VARTYPE vt, DWORD rights)
    {
        ItemAddress a;
        a.wTask = task;
        ASSERT_EQ(S_OK, env.space.AddItemDef(name, a, vt, rights, 1000, false));
    }
    // Adds items (client handle = position + 100) and returns their server handles.
    std::vector<OPCHANDLE> Add(std::initializer_list<const char16_t*> ids, VARTYPE vt = VT_EMPTY)
    {
        std::vector<OPCITEMDEF> defs;
        for (const char16_t* id : ids) {
            OPCITEMDEF d{};
            d.szItemID = const_cast<LPWSTR>(id);
            d.bActive = TRUE;
            d.hClient = static_cast<OPCHANDLE>(100 + defs.size());
            d.vtRequestedDataType = vt;
            defs.push_back(d);
        }
        OPCITEMRESULT* pRes = nullptr;
        HRESULT* pErr = nullptr;
        EXPECT_EQ(S_OK, group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &pRes, &pErr));
        std::vector<OPCHANDLE> h;
        for (size_t i = 0; i < defs.size(); ++i) {
            // The results are read without a test for null, so this helper is for item IDs that
            // must be accepted.
            h.push_back(pRes[i].hServer);
            CoTaskMemFree(pRes[i].pBlob);
        }
        CoTaskMemFree(pRes);
        CoTaskMemFree(pErr);
        return h;
    }
    void Advise()
    {
        sink = ComCreate<RecordingSink>();
        cookie = AdviseSink(sink.Get());
    }
    void Unadvise() { UnadviseSink(cookie); }
    // Uses EXPECT because a function that returns a value cannot contain ASSERT; when the
    // connection point is missing it returns cookie 0.
    DWORD AdviseSink(RecordingSink* pSink)
    {
        ComPtr<IConnectionPoint> cp;
        DWORD dwCookie = 0;
        EXPECT_EQ(S_OK, group->FindConnectionPoint(IID_IOPCDataCallback, cp.Out()));
        if (cp) {
            EXPECT_EQ(S_OK, cp->Advise(pSink->GetUnknown(), &dwCookie));
        }
        return dwCookie;
    }
    void UnadviseSink(DWORD dwCookie)
    {
        ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(S_OK, group->FindConnectionPoint(IID_IOPCDataCallback, cp.Out()));
        EXPECT_EQ(S_OK, cp->Unadvise(dwCookie));
    }
    // Runs the update thread's work now.
    std::vector<RecordingSink::Call> Run()
    {
        server->RunRound();
        return sink->Take();
    }
    struct Entry {
        HRESULT hr;
        std::string value;
        WORD wQuality;
    };
    // Returns one entry per handle and frees what the read allocated. When the whole call fails
    // there are no arrays, and the result is empty.
    std::vector<Entry> SyncRead(OPCDATASOURCE src, std::vector<OPCHANDLE> h, HRESULT* pHr)
    {
        OPCITEMSTATE* pStates = nullptr;
        HRESULT* pErr = nullptr;
        *pHr = group->Read(src, static_cast<DWORD>(h.size()), h.data(), &pStates, &pErr);
        std::vector<Entry> r;
        if (FAILED(*pHr)) return r;
        for (size_t i = 0; i < h.size(); ++i) {
            // The value is turned into text before it is cleared on the next line, so the entries
            // own no VARIANT memory.
            r.push_back({pErr[i], Describe(pStates[i].vDataValue), pStates[i].wQuality});
            VariantClear(&pStates[i].vDataValue);
        }
        CoTaskMemFree(pStates);
        CoTaskMemFree(pErr);
        return r;
    }
    // Every handle needs an entry in the error array, which is copied without a test, so use this
    // only for writes that report item by item.
    std::vector<HRESULT> SyncWrite(std::vector<OPCHANDLE> h, std::vector<Var> v, HRESULT* pHr)
    {
        std::vector<VARIANT> vs;
        // Copies the VARIANTs bit by bit; their strings still belong to v, which lives until the
        // call is over. For that reason nothing in vs is cleared.
        for (Var& x : v) vs.push_back(x.v);
        HRESULT* pErr = nullptr;
        *pHr = group->Write(static_cast<DWORD>(h.size()), h.data(), vs.data(), &pErr);
        std::vector<HRESULT> r(pErr, pErr + h.size());
        CoTaskMemFree(pErr);
        return r;
    }

    // Declared first and so destroyed last: the server and the group use it until they are gone.
    FakeServerEnv env;
    ComPtr<COPCServer> server;
    ComPtr<COPCGroupImpl> group;
    OPCHANDLE hServerGroup = 0;
    ComPtr<RecordingSink> sink;
    DWORD cookie = 0;
};

// A failure of one record must not spoil its neighbours. Each row adds its items, reads them from
// the device and compares the call's result and every entry.
TEST_F(GroupIOTest, DeviceReadTakesEachRecordAndFailsOnlyTheEmptyOnes)
{
    struct Case {
        const char* name;
        // How many records the back end handles: -1 for all of them, otherwise the first so many.
        LONG readCount;
        std::vector<const char16_t*> ids;
        VARTYPE vt;
        HRESULT hrCall;
        std::vector<Entry> want;
    };
    // In the short read the back end handles one of two records, so dev.speed is good and
    // dev.count gets E_FAIL, an empty value and quality 0. In the VT_BOOL row 1.5 is not zero and
    // therefore reads as true, which is -1.
    const Case cases[] = {
        {"all good", -1, {u"dev.speed", u"dev.count"}, VT_EMPTY, S_OK, {{S_OK, "R8 1.5", 0xC0}, {S_OK, "I4 7", 0xC0}}},
        {"second of three empty", -1, {u"dev.speed", u"dev.gone", u"dev.count"}, VT_EMPTY, S_FALSE,
         {{S_OK, "R8 1.5", 0xC0}, {E_FAIL, "EMPTY", 0}, {S_OK, "I4 7", 0xC0}}},
        {"back end read none", 0, {u"dev.speed", u"dev.count"}, VT_EMPTY, S_FALSE,
         {{E_FAIL, "EMPTY", 0}, {E_FAIL, "EMPTY", 0}}},
        {"short read", 1, {u"dev.speed", u"dev.count"}, VT_EMPTY, S_FALSE, {{S_OK, "R8 1.5", 0xC0}, {E_FAIL, "EMPTY", 0}}},
        {"property items only", -1, {u"dev.speed:property100"}, VT_EMPTY, S_FALSE, {{S_FALSE, "BSTR \"m/s\"", 0xC0}}},
        {"requested type", -1, {u"dev.count"}, VT_R4, S_OK, {{S_OK, "R4 7", 0xC0}}},
        {"conversion fails", -1, {u"dev.speed"}, VT_BOOL, S_OK, {{S_OK, "BOOL -1", 0xC0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.driver.readCount = c.readCount;
        std::vector<OPCHANDLE> h;
        // One AddItems call per ID, with the server handles collected in row order.
        for (const char16_t* id : c.ids) h.push_back(Add({id}, c.vt)[0]);
        HRESULT hr;
        std::vector<Entry> got = SyncRead(OPC_DS_DEVICE, h, &hr);
        EXPECT_EQ(c.hrCall, hr);
        ASSERT_EQ(c.want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(c.want[i].hr, got[i].hr) << i;
            EXPECT_EQ(c.want[i].value, got[i].value) << i;
            EXPECT_EQ(c.want[i].wQuality, got[i].wQuality) << i;
        }
        // Empties the group again, so the next row's refreshes and reads see its own items only.
        HRESULT* pErr = nullptr;
        EXPECT_EQ(S_OK, group->RemoveItems(static_cast<DWORD>(h.size()), h.data(), &pErr));
        CoTaskMemFree(pErr);
    }
}

TEST_F(GroupIOTest, DeviceReadOverflowingTheRequestedTypeGivesTheConversionError)
{
    // VT_I1 ends at 127, so 100000 cannot be represented. The read itself works; the entry carries
    // the conversion's own error and no value, and the call as a whole is S_FALSE.
    env.driver.device[kCount] = I4(100000);
    std::vector<OPCHANDLE> h = Add({u"dev.count"}, VT_I1);
    HRESULT hr;
    std::vector<Entry> got = SyncRead(OPC_DS_DEVICE, h, &hr);
    EXPECT_EQ(S_FALSE, hr);
    EXPECT_EQ(DISP_E_OVERFLOW, got[0].hr);
    EXPECT_EQ("EMPTY", got[0].value);
}

TEST_F(GroupIOTest, CacheReadServesTheCacheAndSchedulesStaleItems)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed", u"dev.count", u"dev.ro"});
    HRESULT hr;
    // The order matters: the device read puts 1.5 into the cache, the round works off the refresh
    // that AddItems queued, and only then is the call record emptied. What is counted below comes
    // from the cache reads alone.
    SyncRead(OPC_DS_DEVICE, h, &hr);  // fills the cache
    server->RunRound();               // the refresh that adding queued
    env.driver.calls.clear();
    // The device now differs from the cache, so the value read tells which of the two it came
    // from.
    env.driver.device[kSpeed] = R8(2.5);

    // Young values: from the cache, no back end, nothing scheduled.
    std::vector<Entry> got = SyncRead(OPC_DS_CACHE, h, &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ("R8 1.5", got[0].value);
    EXPECT_EQ(0u, env.driver.CallCount());
    EXPECT_EQ(0u, server->StaleCount());

    // Older than twice the update rate: still the old value, and a re-read is scheduled.
    env.Advance(2001);
    // The limit is twice the rate, 2000 ms, and the values are now 2001 ms old. The caller is not
    // kept waiting for the device: it gets the old value, and the round below fetches the new one.
    got = SyncRead(OPC_DS_CACHE, h, &hr);
    EXPECT_EQ("R8 1.5", got[0].value);
    EXPECT_EQ(3u, server->StaleCount());
    server->RunRound();
    EXPECT_EQ(0u, server->StaleCount());
    // All three stale items go to the back end in a single call.
    ASSERT_EQ(1u, env.driver.CallCount());
    EXPECT_EQ(3u, env.driver.calls[0].tasks.size());
    got = SyncRead(OPC_DS_CACHE, h, &hr);
    EXPECT_EQ("R8 2.5", got[0].value);

    // An inactive group (or item) reads out of service.
    BOOL bActive = FALSE;
    DWORD dwRate;
    // With the group inactive the values in the cache still exist, but their quality must say that
    // nobody keeps them up to date.
    ASSERT_EQ(S_OK, group->SetState(nullptr, &dwRate, &bActive, nullptr, nullptr, nullptr, nullptr));
    got = SyncRead(OPC_DS_CACHE, h, &hr);
    for (const Entry& e : got) EXPECT_EQ(OPC_QUALITY_OUT_OF_SERVICE, e.wQuality);
}

TEST_F(GroupIOTest, StaleItemsAreReadInBatchesOfAHundred)
{
    for (int i = 0; i < 150; ++i) {
        ItemAddress a;
        a.wTask = static_cast<uint16_t>(1000 + i);
        // Two letters make 150 different names: 0 gives "bulk.Aa", and 149 gives "bulk.Ft", since
        // 149 / 26 is 5 and the remainder is 19.
        std::u16string name = u"bulk." + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        ASSERT_EQ(S_OK, env.space.AddItemDef(name.c_str(), a, VT_I4, 3, 1000, false));
        ItemDef* pDef = nullptr;
        ASSERT_EQ(S_OK, env.space.FindItemDef(name.c_str(), nullptr, &pDef, true));
        server->ScheduleItemRefresh(pDef);
        server->ScheduleItemRefresh(pDef);  // once only
        // The test gives its reference back at once; the definition stays scheduled without it.
        env.space.ReleaseItemDef(pDef);
    }
    EXPECT_EQ(150u, server->StaleCount());
    // One call handles one batch, so 150 items need two: 100 and then 50.
    server->RefreshStaleItems();
    server->RefreshStaleItems();
    ASSERT_EQ(2u, env.driver.calls.size());
    EXPECT_EQ(100u, env.driver.calls[0].tasks.size());
    EXPECT_EQ(50u, env.driver.calls[1].tasks.size());
    EXPECT_EQ(0u, server->StaleCount());
}

// An age equal to the limit is already too old. The cached value is 500 ms old in every row, so a
// limit of 1000 is served from the cache and a limit of 500 goes to the device.
TEST_F(GroupIOTest, ReadMaxAgeGoesToTheDeviceOnlyWhenTheCacheIsTooOld)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed"});
    HRESULT hr;
    SyncRead(OPC_DS_DEVICE, h, &hr);
    // From here 1.5 means the cache and 3 the device.
    env.driver.device[kSpeed] = R8(3.0);
    env.Advance(500);
    struct Case {
        DWORD dwMaxAge;
        bool bDevice;
        const char* value;
    };
    const Case cases[] = {
        {0xFFFFFFFF, false, "R8 1.5"},
        {1000, false, "R8 1.5"},
        {500, true, "R8 3"},
        {0, true, "R8 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwMaxAge);
        // Back to the old cached value and age for every row.
        OPCITEMSTATE st{};
        // A FILETIME counts 100 ns steps, 10000 to the millisecond, so this stamp lies 500 ms in
        // the past. Without the reset, a device read in one row would leave a fresh value for the
        // next.
        st.ftTimeStamp = U64ToFileTime(env.now.load() - 500 * 10000ull);
        st.wQuality = OPC_QUALITY_GOOD;
        // The VARIANT is copied out of a temporary, which is all right for a number; a string
        // would be freed with the temporary.
        st.vDataValue = R8(1.5).v;
        ItemDef* pDef = nullptr;
        ASSERT_EQ(S_OK, env.space.FindItemDef(u"dev.speed", nullptr, &pDef, true));
        env.space.SetItemDefValue(pDef, &st);
        env.space.ReleaseItemDef(pDef);
        env.driver.calls.clear();
        DWORD dwMaxAge = c.dwMaxAge;
        VARIANT* pV = nullptr;
        WORD* pQ = nullptr;
        FILETIME* pT = nullptr;
        HRESULT* pE = nullptr;
        ASSERT_EQ(S_OK, group->ReadMaxAge(1, h.data(), &dwMaxAge, &pV, &pQ, &pT, &pE));
        EXPECT_EQ(c.bDevice ? 1u : 0u, env.driver.calls.size());
        EXPECT_EQ(c.value, Describe(pV[0]));
        VariantClear(&pV[0]);
        CoTaskMemFree(pV);
        CoTaskMemFree(pQ);
        CoTaskMemFree(pT);
        CoTaskMemFree(pE);
    }
}

// A value passes three gates: access rights, a type that can be written, and the conversion to the
// canonical type. What fails one of them is not sent, and what was sent fails when the back end
// did not handle it.
TEST_F(GroupIOTest, WritesCheckRightsTypesAndConversionsAndReportWhatTheBackEndDid)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed", u"dev.count", u"dev.ro"});
    struct Case {
        const char* name;
        std::vector<size_t> items;
        std::vector<Var> values;
        // How many values the back end handles, with -1 for all. The field after it names a task
        // that the back end marks as failed; 0 names none, because the tasks here start at 1.
        LONG writeCount;
        uint16_t failTask;
        HRESULT hrCall;
        std::vector<HRESULT> errors;
        // What reached the back end, after conversion. A value can stand here and still fail: with
        // a write count of 0 the value R8 1 was sent, and the item reports E_FAIL.
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"converted to the canonical type", {0, 1}, {I4(4), Str(u"12")}, -1, 0, S_OK, {S_OK, S_OK}, {"R8 4", "I4 12"}},
        {"empty and null values", {0, 1}, {Empty(), Null()}, -1, 0, S_FALSE, {OPC_E_BADTYPE, OPC_E_BADTYPE}, {}},
        {"text that is no number", {0, 1}, {Str(u"abc"), I4(1)}, -1, 0, S_FALSE, {DISP_E_TYPEMISMATCH, S_OK}, {"I4 1"}},
        {"read-only item", {2}, {I4(1)}, -1, 0, S_FALSE, {OPC_E_BADRIGHTS}, {}},
        {"back end wrote none", {0}, {R8(1)}, 0, 0, S_FALSE, {E_FAIL}, {"R8 1"}},
        {"back end wrote the first", {0, 1}, {R8(1), I4(2)}, 1, 0, S_FALSE, {S_OK, E_FAIL}, {"R8 1", "I4 2"}},
        {"back end marked one bad", {0, 1}, {R8(1), I4(2)}, -1, kCount, S_FALSE, {S_OK, E_FAIL}, {"R8 1", "I4 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.driver.calls.clear();
        env.driver.writeCount = c.writeCount;
        env.driver.failTask = c.failTask;
        // Turns the row's positions into server handles: 0 is dev.speed, 1 dev.count and 2 dev.ro.
        std::vector<OPCHANDLE> hs;
        for (size_t i : c.items) hs.push_back(h[i]);
        HRESULT hr;
        std::vector<HRESULT> errs = SyncWrite(hs, c.values, &hr);
        EXPECT_EQ(c.hrCall, hr);
        EXPECT_EQ(c.errors, errs);
        std::vector<std::string> sent;
        // Joins the values of all calls, so the row does not depend on how the writes were divided
        // among calls.
        for (auto& call : env.driver.calls) sent.insert(sent.end(), call.values.begin(), call.values.end());
        EXPECT_EQ(c.sent, sent);
    }
    // A written value is in the cache.
    env.driver.writeCount = -1;
    // Back to a back end that fails nothing, after the last row made it refuse dev.count.
    env.driver.failTask = 0;
    HRESULT hr;
    SyncWrite({h[0]}, {R8(8.25)}, &hr);
    std::vector<Entry> got = SyncRead(OPC_DS_CACHE, {h[0]}, &hr);
    EXPECT_EQ("R8 8.25", got[0].value);
}

// Entries are checked when the call is made, and only those that pass are queued; the callback
// later reports on these alone.
TEST_F(GroupIOTest, AsyncCallsNeedASinkAndQueueOnlyTheEntriesThatPass)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed", u"dev.ro"});
    // Starts at a value that is not zero, so the check below proves that the failed call reset it.
    DWORD dwCancel = 99;
    HRESULT* pErr = nullptr;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, group->Read(2, h.data(), 1, &dwCancel, &pErr));
    EXPECT_EQ(0u, dwCancel);
    Advise();
    Run();  // the refresh that Advise queued

    // Reads: both pass. Writes: the read-only item fails; a bad handle fails.
    ASSERT_EQ(S_OK, group->Read(2, h.data(), 11, &dwCancel, &pErr));
    CoTaskMemFree(pErr);
    EXPECT_NE(0u, dwCancel);
    std::vector<OPCHANDLE> hw = {h[0], h[1], 0xDEAD};
    // Numbers only: their VARIANTs stay usable after the temporaries they are copied from are
    // gone.
    VARIANT vs[3] = {R8(2).v, I4(1).v, I4(1).v};
    // One of three entries passes, so a transaction is queued although the call says S_FALSE. The
    // caller has to look at the single errors to know what will come back.
    ASSERT_EQ(S_FALSE, group->Write(3, hw.data(), vs, 12, &dwCancel, &pErr));
    EXPECT_EQ(S_OK, pErr[0]);
    EXPECT_EQ(OPC_E_BADRIGHTS, pErr[1]);
    EXPECT_EQ(OPC_E_INVALIDHANDLE, pErr[2]);
    CoTaskMemFree(pErr);
    // Nothing passes: nothing queued, cancel id 0.
    EXPECT_EQ(S_FALSE, group->Write(1, &h[1], vs, 13, &dwCancel, &pErr));
    EXPECT_EQ(0u, dwCancel);
    CoTaskMemFree(pErr);
    // The read 11 and the write 12; the write 13 had no entry left and added nothing.
    EXPECT_EQ(2u, server->QueueLength());

    // The queue is worked off in order. The read therefore still delivers 1.5, although the write
    // of 2 was queued before either of them ran.
    std::vector<RecordingSink::Call> calls = Run();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ('R', calls[0].kind);
    EXPECT_EQ(11u, calls[0].tid);
    EXPECT_EQ(55u, calls[0].hGroup);
    EXPECT_EQ((std::vector<OPCHANDLE>{100, 101}), calls[0].handles);
    EXPECT_EQ((std::vector<std::string>{"R8 1.5", "I4 9"}), calls[0].values);
    EXPECT_EQ('W', calls[1].kind);
    EXPECT_EQ(12u, calls[1].tid);
    // One error for the one entry that was queued; the two refused entries were reported by the
    // call itself.
    EXPECT_EQ((std::vector<HRESULT>{S_OK}), calls[1].errors);
    EXPECT_EQ("R8 2", Describe(env.driver.device[kSpeed].v));
}

TEST_F(GroupIOTest, AsyncWritesReportOnlyWhatTheBackEndHandled)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed", u"dev.count"});
    Advise();
    Run();
    struct Case {
        const char* name;
        // As in the synchronous writes, -1 lets the back end handle everything, otherwise it
        // handles the first so many.
        LONG writeCount;
        Var second;
        std::vector<HRESULT> errors;
    };
    const Case cases[] = {
        {"all written", -1, I4(3), {S_OK, S_OK}},
        // A back end that handles nothing leaves the qualities good: still a failure.
        {"nothing handled", 0, I4(3), {E_FAIL, E_FAIL}},
        {"first handled", 1, I4(3), {S_OK, E_FAIL}},
        {"conversion fails at execution", -1, Str(u"x"), {S_OK, OPC_E_RANGE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.driver.writeCount = c.writeCount;
        VARIANT vs[2] = {R8(1).v, c.second.v};
        DWORD dwCancel = 0;
        HRESULT* pErr = nullptr;
        // The call returns S_OK even for the text "x": the conversion is tried when the write is
        // executed. Its failure therefore arrives in the callback, as OPC_E_RANGE and not as the
        // conversion's own error.
        ASSERT_EQ(S_OK, group->Write(2, h.data(), vs, 7, &dwCancel, &pErr));
        CoTaskMemFree(pErr);
        std::vector<RecordingSink::Call> calls = Run();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.errors, calls[0].errors);
        // The transaction as a whole is S_OK only when each of its entries is.
        EXPECT_EQ((c.errors == std::vector<HRESULT>{S_OK, S_OK} ? S_OK : S_FALSE), calls[0].hrError);
    }
}

// Transaction ID 0 marks the group's own refresh, here the one that Advise queued. The rows then
// use client IDs from 21 on.
TEST_F(GroupIOTest, RefreshSourcesAndMaxAgeReadsChooseCacheOrDevice)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed", u"dev.count"});
    Advise();
    std::vector<RecordingSink::Call> calls = Run();
    // Advise refreshes from the device.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ('D', calls[0].kind);
    EXPECT_EQ(0u, calls[0].tid);
    EXPECT_EQ((std::vector<std::string>{"R8 1.5", "I4 7"}), calls[0].values);

    // The cache still holds 1.5, so the first value delivered tells the source.
    env.driver.device[kSpeed] = R8(4.0);
    struct Case {
        const char* name;
        std::function<HRESULT(DWORD*)> request;
        // The number of calls the back end must see, 0 when the cache is enough.
        size_t backEndCalls;
        char kind;
        std::string first;
    };
    // The order of the rows matters: the device refresh in the second puts 4 into the cache, which
    // is why the third can deliver 4 without a call to the back end.
    const Case cases[] = {
        {"Refresh2 from the cache", [&](DWORD* c) { return group->Refresh2(OPC_DS_CACHE, 21, c); }, 0, 'D', "R8 1.5"},
        {"Refresh2 from the device", [&](DWORD* c) { return group->Refresh2(OPC_DS_DEVICE, 22, c); }, 1, 'D', "R8 4"},
        {"RefreshMaxAge young enough", [&](DWORD* c) { return group->RefreshMaxAge(60000, 23, c); }, 0, 'D', "R8 4"},
        {"ReadMaxAge too old", [&](DWORD* c) {
             DWORD ages[2] = {1, 1};
             HRESULT* pErr = nullptr;
             HRESULT hr = group->ReadMaxAge(2, h.data(), ages, 24, c, &pErr);
             CoTaskMemFree(pErr);
             return hr;
         }, 1, 'R', "R8 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ten milliseconds make the cached values too old for the limit of 1 ms in the last row
        // and leave them young enough for the limit of 60000.
        env.Advance(10);
        env.driver.calls.clear();
        env.driver.cacheReads.clear();
        DWORD dwCancel = 0;
        ASSERT_EQ(S_OK, c.request(&dwCancel));
        EXPECT_NE(0u, dwCancel);
        calls = Run();
        EXPECT_EQ(c.backEndCalls, env.driver.calls.size());
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.kind, calls[0].kind);
        EXPECT_EQ(c.first, calls[0].values[0]);
    }
    // A back end that takes the max-age request serves it itself: the toolkit delivers nothing.
    env.driver.cacheReadResult = S_OK;
    // Emptied again, so that the one entry expected below belongs to this request.
    env.driver.cacheReads.clear();
    DWORD dwCancel = 0;
    ASSERT_EQ(S_OK, group->RefreshMaxAge(1, 25, &dwCancel));
    EXPECT_TRUE(Run().empty());
    EXPECT_EQ((std::vector<LONG>{2}), env.driver.cacheReads);

    // Argument rules.
    EXPECT_EQ(E_INVALIDARG, group->Refresh2(static_cast<OPCDATASOURCE>(3), 1, &dwCancel));
    // With a transaction ID other than 0 this is a client's request, which must have somewhere to
    // put the cancel ID. The internal refresh, with ID 0, may pass null.
    EXPECT_EQ(E_INVALIDARG, group->RefreshMaxAge(0, 1, nullptr));
}

// Transaction ID 0 and no cancel pointer ask for the internal refresh. It joins one that is
// already queued, so a slow update thread does not collect a backlog.
TEST_F(GroupIOTest, InternalRefreshIsQueuedOnceAndEmptyClientRefreshFails)
{
    Advise();
    Run();
    DWORD dwCancel = 0;
    // No active item and no keep-alive: a client refresh fails, the internal one does nothing.
    EXPECT_EQ(E_FAIL, group->RefreshMaxAge(0, 5, &dwCancel));
    EXPECT_EQ(S_FALSE, group->RefreshMaxAge(200, 0, nullptr));
    EXPECT_EQ(0u, server->QueueLength());

    Add({u"dev.speed"});  // queues the internal refresh of a new item
    EXPECT_EQ(1u, server->QueueLength());
    // S_FALSE says that nothing was added: the refresh queued by Add is still waiting and covers
    // this request too.
    EXPECT_EQ(S_FALSE, group->RefreshMaxAge(200, 0, nullptr));
    EXPECT_EQ(1u, server->QueueLength());
    Run();
    // The queue was worked off in between, so the same request now adds an entry.
    EXPECT_EQ(S_OK, group->RefreshMaxAge(200, 0, nullptr));
    EXPECT_EQ(1u, server->QueueLength());
    Run();
}

// An item is delivered when its value left the deadband or its quality changed, and when its
// update period since the last delivery has passed. The steps build on each other and move the
// clock by the given milliseconds.
TEST_F(GroupIOTest, PeriodicRefreshDeliversChangesBeyondTheDeadbandAfterTheDueTick)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed", u"dev.count"});
    FLOAT fDeadband = 10.0f;  // 0.1 absolute
    DWORD dwRate;
    ASSERT_EQ(S_OK, group->SetState(nullptr, &dwRate, nullptr, nullptr, &fDeadband, nullptr, nullptr));
    Advise();
    Run();  // the first delivery (from the device, every item)
    struct Step {
        const char* name;
        uint32_t advance;
        double speed;
        LONG count;
        WORD quality;
        std::vector<OPCHANDLE> delivered;  // client handles
    };
    // In the fourth step speed was delivered 500 ms ago and has to wait, while count, not
    // delivered since the first refresh, goes out. After another 501 ms speed is due. In the last
    // step the values stand still and the quality alone sends both.
    const Step steps[] = {
        {"nothing changed", 1000, 1.5, 7, 0xC0, {}},
        {"speed within the deadband", 1000, 1.55, 7, 0xC0, {}},
        {"speed beyond the deadband", 1000, 1.7, 7, 0xC0, {100}},
        {"changed again before its due tick", 500, 2.7, 8, 0xC0, {101}},
        {"due now", 501, 2.7, 8, 0xC0, {100}},
        {"quality changed only", 1001, 2.7, 8, 0x40, {100, 101}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        env.Advance(st.advance);
        env.driver.device[kSpeed] = R8(st.speed);
        env.driver.device[kCount] = I4(st.count);
        env.driver.quality = st.quality;
        // The device data gets a new time stamp at each step, changed or not, so a new stamp alone
        // must not cause a delivery.
        env.driver.stamp = env.NowFt();
        // Accepts S_FALSE as well, the answer when the refresh had nothing to queue.
        ASSERT_TRUE(SUCCEEDED(group->RefreshMaxAge(200, 0, nullptr)));
        std::vector<RecordingSink::Call> calls = Run();
        if (st.delivered.empty()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ('D', calls[0].kind);
        EXPECT_EQ(st.delivered, calls[0].handles);
        // Good quality throughout gives S_OK; the uncertain 0x40 gives S_FALSE although the data
        // is delivered.
        EXPECT_EQ(st.quality == 0xC0 ? S_OK : S_FALSE, calls[0].hrQuality);
    }
}

// The refresh timer asks for the periodic refresh once per update period; a value that changes
// every period is delivered by each of them, whether the timer fires on time or up to 3 ms
// early, and whether the update thread runs the refresh at once or later in the period.
TEST_F(GroupIOTest, AValueChangingEveryPeriodIsDeliveredEveryPeriod)
{
    Add({u"dev.speed"});
    Advise();
    Run();  // the first values
    struct Case {
        const char* name;
        // Shorter lists start again from their beginning, so {1003, 998} alternates over the ten
        // periods.
        std::vector<uint32_t> intervals;  // ms from one pass of the timer to the next, in turn
        std::vector<uint32_t> runLate;    // ms from the timer's refresh to its execution, in turn
    };
    const Case cases[] = {
        {"on time, run at once", {1000}, {0}},
        {"on time, run late by turns", {1000}, {30, 0}},
        {"2 ms early", {998}, {0}},
        {"late and early by turns", {1003, 998}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No thread is involved: the timer is built on the test's clock and fires only when Pass
        // is called below.
        TimerCore timer(nullptr, env.tick.load());
        TimerCore::Handle h = timer.SetTimer(group.Get(), 1000, env.tick.load());
        uint32_t nPass = env.tick.load();
        size_t nDelivered = 0;
        for (size_t period = 0; period < 10; ++period) {
            nPass += c.intervals[period % c.intervals.size()];
            // The pass times are fixed by the intervals alone, so a refresh that ran late shortens
            // the wait for the next pass: after running 30 ms late, a period of 1000 ms advances
            // by 970.
            env.Advance(nPass - env.tick.load());
            // The value is the number of the period, so it differs from the one before in every
            // period and each refresh has something to deliver.
            env.driver.device[kSpeed] = R8(static_cast<double>(period));
            env.driver.stamp = env.NowFt();
            timer.Pass(env.tick.load());
            ASSERT_EQ(1u, server->QueueLength()) << "the timer fires once per period";
            env.Advance(c.runLate[period % c.runLate.size()]);
            for (const RecordingSink::Call& call : Run()) {
                EXPECT_EQ('D', call.kind);
                nDelivered += call.handles.size();
            }
        }
        // Ten periods with one item each: fewer means that a change was held back because its
        // period seemed not yet over.
        EXPECT_EQ(10u, nDelivered);
        timer.KillTimer(h);
        // Lets a whole update period go by, so the last delivery of this case cannot hold back the
        // first one of the next.
        env.Advance(1000);
    }
}

// An empty callback tells the client that the server is still there. Each callback starts the wait
// again, so the time counts from the last one and not from when keep-alive was set.
TEST_F(GroupIOTest, KeepAliveCallsBackEmptyWhenNothingChanged)
{
    Add({u"dev.speed"});
    Advise();
    Run();
    DWORD dwKeep = 0;
    ASSERT_EQ(S_OK, group->SetKeepAlive(5000, &dwKeep));
    // Keep-alive 5000 with rate 1000: due 4000 ms after the last callback.
    struct Step {
        uint32_t advance;
        bool bCallback;
    };
    // The waits add up: 1000 + 1000 + 1999 is 3999, one short, and the next millisecond brings the
    // callback. From there 1000 + 3000 is 4000 again.
    const Step steps[] = {{1000, false}, {1000, false}, {1999, false}, {1, true}, {1000, false}, {3000, true}};
    for (const Step& st : steps) {
        env.Advance(st.advance);
        env.driver.stamp = env.NowFt();
        group->RefreshMaxAge(200, 0, nullptr);
        std::vector<RecordingSink::Call> calls = Run();
        ASSERT_EQ(st.bCallback ? 1u : 0u, calls.size()) << env.tick.load();
        if (st.bCallback) {
            EXPECT_EQ('D', calls[0].kind);
            EXPECT_TRUE(calls[0].handles.empty());
        }
    }
    // Disabled: no periodic data and no keep-alive, but client refreshes still call back.
    ASSERT_EQ(S_OK, group->SetEnable(FALSE));
    // Starts as TRUE, so the FALSE found below must have been written by the call.
    BOOL bEnabled = TRUE;
    EXPECT_EQ(S_OK, group->GetEnable(&bEnabled));
    EXPECT_FALSE(bEnabled);
    // Long past both the update period and the keep-alive time, and with a changed value on the
    // next line: each would cause a callback if the group were enabled.
    env.Advance(10000);
    env.driver.device[kSpeed] = R8(9.0);
    group->RefreshMaxAge(200, 0, nullptr);
    EXPECT_TRUE(Run().empty());
    DWORD dwCancel = 0;
    ASSERT_EQ(S_OK, group->Refresh2(OPC_DS_DEVICE, 31, &dwCancel));
    std::vector<RecordingSink::Call> calls = Run();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(31u, calls[0].tid);
}

// Cancelling does not close the gap in the queue: the cancelled transaction keeps its place and
// delivers a cancel completion there, before the read queued after it.
TEST_F(GroupIOTest, CancelOfAQueuedTransactionDeliversOnlyTheCancelCompletion)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed"});
    Advise();
    Run();
    DWORD dwCancel = 0;
    HRESULT* pErr = nullptr;
    ASSERT_EQ(S_OK, group->Read(1, h.data(), 41, &dwCancel, &pErr));
    CoTaskMemFree(pErr);
    DWORD dwCancel2 = 0;
    ASSERT_EQ(S_OK, group->Read(1, h.data(), 42, &dwCancel2, &pErr));
    CoTaskMemFree(pErr);
    EXPECT_EQ(dwCancel + 1, dwCancel2);  // one process-wide counter
    EXPECT_EQ(S_OK, group->Cancel2(dwCancel));
    std::vector<RecordingSink::Call> calls = Run();
    ASSERT_EQ(2u, calls.size());
    // The cancel completion carries the client's transaction ID 41; the cancel ID is used for the
    // request to Cancel2 only.
    EXPECT_EQ('C', calls[0].kind);
    EXPECT_EQ(41u, calls[0].tid);
    EXPECT_EQ('R', calls[1].kind);
    EXPECT_EQ(42u, calls[1].tid);
    // Executed already: nothing to cancel.
    EXPECT_EQ(E_FAIL, group->Cancel2(dwCancel2));
    Unadvise();
    // Also tells DropGroup that there is nothing left to disconnect; otherwise TearDown would give
    // the same cookie back twice.
    sink.Reset();
    EXPECT_EQ(CONNECT_E_NOCONNECTION, group->Cancel2(dwCancel2));
    BOOL b;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, group->GetEnable(&b));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, group->SetEnable(TRUE));
}

TEST_F(GroupIOTest, ADeadClientDisablesTheGroupUntilItEnablesAgain)
{
    Add({u"dev.speed"});
    Advise();
    // Set before the first delivery, so the very first callback already fails as it would with a
    // client that is gone.
    sink->result = RPC_S_SERVER_UNAVAILABLE_HR;
    Run();
    BOOL bEnabled = TRUE;
    ASSERT_EQ(S_OK, group->GetEnable(&bEnabled));
    EXPECT_FALSE(bEnabled);
    // More than an update period later and with a new value, the group still delivers nothing: a
    // failed client is not tried again until it asks.
    env.Advance(2000);
    env.driver.device[kSpeed] = R8(5.0);
    group->RefreshMaxAge(200, 0, nullptr);
    EXPECT_TRUE(Run().empty());
    sink->result = S_OK;
    ASSERT_EQ(S_OK, group->SetEnable(TRUE));  // refreshes from the device
    std::vector<RecordingSink::Call> calls = Run();
    ASSERT_EQ(1u, calls.size());
    // The value that changed while the group was disabled is not lost, because enabling reads the
    // device again.
    EXPECT_EQ("R8 5", calls[0].values[0]);
}

// A client that connects its sink, or enables callbacks again, while a refresh of the group
// is queued or running gets exactly one full refresh, of values read after it subscribed: from
// that refresh when it takes the client's sink in before it reads, else from one queued after it.
TEST_F(GroupIOTest, AClientSubscribingWhileARefreshIsInFlightGetsOneFullRefresh)
{
    struct Case {
        const char* name;
        // Leaves a refresh in flight and arranges for the client (sink) to subscribe during it.
        std::function<void()> arrange;
        // What the client's refresh delivers.
        std::vector<std::string> values = {"R8 1.5", "I4 7"};
    };
    // These stand before the table because its functions capture them by reference and run later,
    // in the loop.
    ComPtr<RecordingSink> other;
    DWORD dwOther = 0;
    bool bOnce = false;
    const Case cases[] = {
        {"advised while the refresh of new items is queued",
         [&] {
             Add({u"dev.speed", u"dev.count"});
             Advise();
         }},
        {"advised while that refresh reads the back end",
         [&] {
             Add({u"dev.speed", u"dev.count"});
             env.driver.onRead = [&] { Advise(); };
         }},
        {"advised while that refresh calls another sink back",
         [&] {
             other = ComCreate<RecordingSink>();
             dwOther = AdviseSink(other.Get());
             other->onCall = [&] {
                 // Subscribes on the first callback only. Later callbacks to this sink would
                 // otherwise connect one new client after another.
                 if (!std::exchange(bOnce, true)) Advise();
             };
             Add({u"dev.speed", u"dev.count"});
         }},
        {"advised after that refresh read the back end, which changed since",
         [&] {
             Add({u"dev.speed", u"dev.count"});
             // The refresh has read 1.5 by now, and the device changes before the client
             // subscribes. The value already read is older than the subscription, so the client
             // must get 2.5 from a second refresh.
             env.driver.afterRead = [&] {
                 env.driver.device[kSpeed] = R8(2.5);
                 Advise();
             };
         },
         {"R8 2.5", "I4 7"}},
        // A periodic refresh delivers changes only; the client's first values come once, in
        // full, from the refresh owed to it, not also from the periodic one.
        {"advised while a periodic refresh of a changed value is queued",
         [&] {
             Add({u"dev.speed", u"dev.count"});
             server->RunRound();  // the first values, with no sink yet
             env.driver.device[kSpeed] = R8(2.5);
             env.Advance(1000);
             ASSERT_EQ(S_OK, group->RefreshMaxAge(200, 0, nullptr));
             Advise();
         },
         {"R8 2.5", "I4 7"}},
        {"advised while a periodic refresh of a changed value reads the back end",
         [&] {
             Add({u"dev.speed", u"dev.count"});
             server->RunRound();
             env.driver.device[kSpeed] = R8(2.5);
             env.Advance(1000);
             ASSERT_EQ(S_OK, group->RefreshMaxAge(200, 0, nullptr));
             env.driver.onRead = [&] { Advise(); };
         },
         {"R8 2.5", "I4 7"}},
        {"enabled again, after its client failed, while a periodic refresh reads the back end",
         [&] {
             Add({u"dev.speed", u"dev.count"});
             Advise();
             // The first delivery fails and disables the group. The sink is made to work again in
             // the hook below before SetEnable is called, so the refresh that follows can arrive.
             sink->result = RPC_S_SERVER_UNAVAILABLE_HR;
             Run();  // the first delivery is lost with the client, which disables the group
             env.Advance(1000);
             ASSERT_EQ(S_OK, group->RefreshMaxAge(200, 0, nullptr));
             env.driver.onRead = [&] {
                 sink->result = S_OK;
                 EXPECT_EQ(S_OK, group->SetEnable(TRUE));
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh group for each row, so no item, sink or queued refresh is carried over. The
        // first row also drops the group that SetUp made.
        DropGroup();
        MakeGroup();
        bOnce = false;
        env.driver.device[kSpeed] = R8(1.5);
        // Stops the test when an ASSERT inside the arranging function failed, which by itself
        // would only leave that function.
        ASSERT_NO_FATAL_FAILURE(c.arrange());
        server->RunRound();
        // In some rows the sink is not created until the round above runs, so it is looked at only
        // now; Run would use a null pointer without it.
        ASSERT_TRUE(sink);
        // Takes the calls of both rounds together. One call in all means that the client was
        // neither forgotten by the running refresh nor served twice, once by it and again by the
        // one queued after it.
        std::vector<RecordingSink::Call> calls = Run();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ('D', calls[0].kind);
        EXPECT_EQ(0u, calls[0].tid);
        EXPECT_EQ(c.values, calls[0].values);
        EXPECT_EQ(0u, server->QueueLength());
        EXPECT_TRUE(Run().empty());
        // Later periodic refreshes deliver what changed only: nothing here.
        env.Advance(1000);
        ASSERT_TRUE(SUCCEEDED(group->RefreshMaxAge(200, 0, nullptr)));
        EXPECT_TRUE(Run().empty());
        // This second sink exists in one row only. DropGroup knows nothing of it, so it is
        // disconnected here, while its group still exists.
        if (other) {
            UnadviseSink(dwOther);
            other.Reset();
        }
    }
}

// The read happens on the thread that is delivering, in the middle of the callback, so the group
// must be usable at that moment.
TEST_F(GroupIOTest, ASinkMayCallIntoTheGroupFromItsCallback)
{
    std::vector<OPCHANDLE> h = Add({u"dev.speed"});
    Advise();
    int nInner = 0;
    sink->onCall = [&] {
        HRESULT hr;
        // The counter lets the first callback alone read; the check at the end then proves that
        // exactly one callback came.
        if (nInner++ == 0) SyncRead(OPC_DS_CACHE, h, &hr);
    };
    Run();
    EXPECT_EQ(1, nInner);
}

}  // namespace
