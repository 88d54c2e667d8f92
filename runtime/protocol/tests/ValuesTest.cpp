// End to end over TCP: names and identifiers, browsing, flags, versions of modules, values,
// arrays and groups, against the item kit's executive made active in the runtime.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ItemTestKit.h"
#include "platform/OSSocket.h"
#include "ProtocolTestKit.h"
#include "streams/XArrVar.h"
#include "blocks/XPins.h"
#include "items/DNamesAndIDs.h"
#include "users/GUser.h"

namespace {

using namespace protokit;
using itemkit::U16;
using itemkit::U8;
using SV = std::vector<std::string>;

class Values : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_GE(orvcfg::LoadDemoLib(), 0);
        g_Registry.Lock();
        itemkit::TItem::RegisterClassW(&g_Registry);
        g_Registry.Unlock();
    }
    void SetUp() override
    {
        ASSERT_TRUE(ClientsAtMost(0));
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
        XExecutive* ex = itemkit::BuildItemExec();
        ASSERT_NE(ex, nullptr);
        // Clients may write the elements of arr and ring.
        for (XSHORT i : {0, 1})
            ex->GetTask(0)->GetBlkAddr(0)->GetArrAddr(i)->wFlags |= XAF_CLIENT_WRITE;
        LockExecs();
        delete g_pActExec;
        g_pActExec = ex;
        UnlockExecs();
        c = std::make_unique<Client>();
        ASSERT_TRUE(c->connected);
        XSHORT n;
        ASSERT_EQ(c->Init(0, &n), 0);
        ASSERT_EQ(n, 0);
    }
    void TearDown() override
    {
        XSHORT n;
        c->gen.Exit(&n);
        c.reset();
        EXPECT_TRUE(ClientsAtMost(0));
        LockExecs();
        delete g_pActExec;
        g_pActExec = nullptr;
        UnlockExecs();
        g_pAuth->DeleteUser(u"op");
        g_pAuth->DisableMode(0xFFFFFFFF);
        g_pAuth->EnableMode(XAUTH_DEFAULT_MODE);
    }
    static XBlock* A() { return g_pActExec != nullptr ? g_pActExec->GetTask(0)->GetBlkAddr(0) : nullptr; }
    DItemID Id(const char* path)
    {
        DItemID id;
        void* p = nullptr;
        EXPECT_GE(b.FindExactSymbol(U16(path).c_str(), &id, &p), 0) << path;
        return id;
    }
    // Logs in as a user with exactly these rights (a login is demanded from then on).
    void LoginWith(XDWORD dwRights)
    {
        GUser u(u"op");
        u.SetPassword(u"pw");
        u.AddRights(dwRights);
        ASSERT_EQ(g_pAuth->AddUser(&u), 0);
        XSHORT n;
        ASSERT_EQ(c->gen.Login(&n, u"op", u"pw"), 0);
        ASSERT_EQ(n, 0);
    }
    XSHORT Set(const char* path, _XAV v)
    {
        XSHORT n = 1;
        _GTS ts = 0;
        EXPECT_EQ(c->gen.SetValue(&n, Id(path), &v, &ts), 0);
        return n;
    }
    double Get(const char* path, XSHORT* pn)
    {
        _RGV r{};
        EXPECT_EQ(c->gen.GetValue(pn, Id(path), &r), 0);
        const double d = *pn == 0 ? GetDoubleFromAnyVar(&r.Value) : -1e300;
        ClearAnyVar(&r.Value);
        return d;
    }
    // Fills a plain array of Doubles (all elements present) or a Long ring left empty.
    static void Fill(XSHORT nArr, const std::vector<double>& v)
    {
        _XABV* a = A()->GetArrAddr(nArr);
        for (size_t i = 0; i < v.size(); ++i)
            std::memcpy(a->pData + i * 8, &v[i], 8);
        a->lTail = v.empty() ? -1 : 0;
        a->lHead = v.empty() ? -1 : static_cast<XLONG>(v.size() * 8);
    }
    std::vector<XBYTE> Bytes(const std::function<void(GMemStream*)>& f)
    {
        GMemStream s(nullptr, 4096);
        f(&s);
        std::vector<XBYTE> v(static_cast<size_t>(s.GetUsedStreamSpace()));
        s.Read(v.data(), static_cast<XLONG>(v.size()));
        return v;
    }

    DBrowser b{256};
    std::unique_ptr<Client> c;
};

std::vector<std::string> Names(DNamesAndIDs& l)
{
    SV v;
    _DNTII* e = nullptr;
    for (XSHORT r = l.GetFirstItem(&e); r == XR_OK; r = l.GetNextItem(&e))
        v.push_back(U8(e->pszName));
    return v;
}

// ---- Names, identifiers, browsing -------------------------------------------------------------

TEST_F(Values, NamesAndIdentifiersWithPartialFailures)
{
    DNamesAndIDs l(&b);
    for (const char* p : {"T0.A:u", "T0.nope", "T1.X:y"})
        l.AddItem(U16(p).c_str(), nullptr);
    XSHORT n = 1;
    ASSERT_EQ(c->gen.NamesToIDs(&n, &l), 0);
    EXPECT_EQ(n, XR_FALSE);
    _DNTII* e = nullptr;
    l.GetIndexedItem(0, &e);
    EXPECT_TRUE(e->ID.IsEqual(Id("T0.A:u")));
    l.GetIndexedItem(1, &e);
    EXPECT_EQ(e->ID.GetErrorCode(), XR_SYMBOL_NOT_FOUND);
    l.GetIndexedItem(2, &e);
    EXPECT_TRUE(e->ID.IsEqual(Id("T1.X:y")));

    // Back to names: the failed entry gets "!" and its code.
    DNamesAndIDs ids(&b);
    DItemID bad(0x2400, 77, 0x8000);  // block index beyond T0's blocks
    for (DItemID id : {Id("T0.S:so"), bad, Id("^0")})
        ids.AddItem(nullptr, &id);
    ASSERT_EQ(c->gen.IDsToNames(&n, &ids), 0);
    EXPECT_EQ(n, XR_FALSE);
    SV v = Names(ids);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "T0.S:so");
    EXPECT_EQ(v[1].substr(0, 1), "!");
    EXPECT_EQ(v[2], "^0");

    // None found: the failure, no list.
    DNamesAndIDs none(&b);
    none.AddItem(u"T9", nullptr);
    ASSERT_EQ(c->gen.NamesToIDs(&n, &none), 0);
    EXPECT_EQ(n, XR_INVALID_PARAM);
}

TEST_F(Values, BrowsingPageByPage)
{
    DNamesAndIDs l(&b);
    XSHORT pos = 0, n = 1;
    SV all;
    std::vector<XSHORT> results;
    while (pos >= 0) {
        ASSERT_EQ(c->gen.BrowseSymbol(&n, Id("$"), &pos, 5, &l), 0);
        results.push_back(n);
        SV page = Names(l);
        all.insert(all.end(), page.begin(), page.end());
    }
    EXPECT_EQ(results, (std::vector<XSHORT>{XR_FALSE, XR_FALSE, 0}));
    EXPECT_EQ(all, (SV{"DemoLib", "Other", "DRV", "Q", "^0", "T0", "T1", "T2", "tick", "nlevels", "ntasks"}));
    _DNTII* e = nullptr;
    l.GetFirstItem(&e);
    EXPECT_TRUE(e->ID.IsEqual(Id("$:ntasks")));
    // Beyond the children, a negative count (nothing sent), a negative position.
    pos = 11;
    ASSERT_EQ(c->gen.BrowseSymbol(&n, Id("$"), &pos, 5, &l), 0);
    EXPECT_EQ(n, XR_RANGE_CHECK);
    pos = 0;
    EXPECT_EQ(c->gen.BrowseSymbol(&n, Id("$"), &pos, -1, &l), XR_INVALID_PARAM);
    EXPECT_EQ(n, XR_ASSERTION);
    pos = -2;
    EXPECT_EQ(c->gen.BrowseSymbol(&n, Id("$"), &pos, 3, &l), XR_INVALID_PARAM);
    ASSERT_EQ(c->gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
}

// ---- Flags and versions ---------------------------------------------------------------------

TEST_F(Values, FlagsOfItems)
{
    struct Row {
        const char* path;
        XWORD wMask, wValue;
        XSHORT nSet;    // result of SetFlags
        XSHORT nGet;    // result of GetFlags afterwards
        XWORD wExpect;  // flags read (masked with wMask)
    };
    const Row rows[] = {
        {"T0", 0x0004, 0x0004, 0, 0, 0x0004},
        {"T0.S", 0x0400, 0x0400, 0, 0, 0x0400},
        {"T0.A", 0x0001, 0x0000, 0, 0, 0x0000},
        {"&DRV", 0x0C00, 0x0800, 0, 0, 0x0800},
        {"^0", 0x0008, 0x0008, 0, 0, 0x0008},
        {"T0.A:y", 0x0100, 0x0100, XR_OUT_OF_RANGE, 0, 0x0000},  // its configuration forbids it
        {"T0.A:u", 0x0200, 0x0200, XR_OUT_OF_RANGE, 0, 0x0000},  // not a settable bit
        {"T0.A:k", 0x0100, 0x0100, XR_OUT_OF_RANGE, 0, 0x0000},  // configuration lacks 0x100
        {"T0.A:u", 0x0100, 0x0100, 0, 0, 0x0100},                // a holdable input
        {"T0", 0x0010, 0x0010, XR_OUT_OF_RANGE, 0, 0x0000},
        {"*DemoLib", 0x0001, 0x0001, XR_INVALID_OBJECT_TYPE, XR_INVALID_OBJECT_TYPE, 0},
        {"T0.A:arr", 0x0100, 0x0100, 0, XR_INVALID_OBJECT_TYPE, 0},
    };
    for (const Row& r : rows) {
        XSHORT n = 1;
        _GTS ts = 0;
        ASSERT_EQ(c->gen.SetFlags(&n, Id(r.path), r.wMask, r.wValue, &ts), 0);
        EXPECT_EQ(n, r.nSet) << r.path;
        _RGF f{};
        ASSERT_EQ(c->gen.GetFlags(&n, Id(r.path), &f), 0);
        EXPECT_EQ(n, r.nGet) << r.path;
        if (n == 0) {
            EXPECT_EQ(f.wFlags & r.wMask, r.wExpect) << r.path;
        }
    }
    EXPECT_EQ(A()->GetArrAddr(0)->avi & XAE_ACTIVE, XAE_ACTIVE);  // the array's buffer mode
}

TEST_F(Values, VersionsOfModulesAndDrivers)
{
    // The kit's executive names its modules without resolving them: resolve DemoLib.
    const_cast<_XMRF*>(g_pActExec->GetModule(0))->nModRef = g_Registry.FindModuleByName(u"DemoLib");
    _XV mod{};
    g_Registry.Lock();
    g_Registry.GetModuleVersion(g_Registry.FindModuleByName(u"DemoLib"), &mod);
    g_Registry.Unlock();
    for (const char* p : {"*DemoLib", "&DRV"}) {
        XSHORT n = 1;
        _XV v{};
        _XDD d{};
        d.nRecordVersion = 77;
        ASSERT_EQ(c->gen.GetVersion(&n, Id(p), &v, &d), 0) << p;
        EXPECT_EQ(n, 0) << p;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(std::memcmp(&v, &mod, sizeof v), 0) << p;
        EXPECT_EQ(d.nRecordVersion, 77);  // only the version travels
    }
    XSHORT n = 1;
    _XV v{};
    for (const char* p : {"*Other", "T0", "$"}) {
        ASSERT_EQ(c->gen.GetVersion(&n, Id(p), &v, nullptr), 0);
        EXPECT_EQ(n, XR_INVALID_OBJECT_TYPE) << p;
    }
}

// ---- Values ---------------------------------------------------------------------------------

TEST_F(Values, GetAndSetValues)
{
    struct Row {
        const char* path;
        double value;
        XSHORT nSet;
    };
    const Row rows[] = {
        {"T0.A:u", 2.5, 0},
        {"T0.A:k", 3.0, 0},
        {"T0.A:ro", 1.0, XR_READ_ONLY},
        {"T0.A:y", 1.0, XR_READ_ONLY},  // a block's output
        {"T0.S:so", 4.0, 0},            // a sequence's own output
        {"T0.A:s", 5.0, 0},
        {"T0.A:n", 5.0, XR_READ_ONLY},
        {"$:tick", 1.0, XR_READ_ONLY},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Set(r.path, XAVDefDouble(r.value)), r.nSet) << r.path;
        XSHORT n = 1;
        const double d = Get(r.path, &n);
        if (r.nSet == 0) {
            EXPECT_EQ(n, 0) << r.path;
            EXPECT_EQ(d, r.value) << r.path;
        }
    }
    XSHORT n = 1;
    Get("T0.A:arr", &n);  // a whole array is no value
    EXPECT_EQ(n, XR_INVALID_PARAM);
    // A client's read/write bit changes nothing.
    DItemID id = Id("T0.A:n");
    id.SetReadWrite();
    _XAV v = XAVDefLong(9);
    _GTS ts = 0;
    ASSERT_EQ(c->gen.SetValue(&n, id, &v, &ts), 0);
    EXPECT_EQ(n, XR_READ_ONLY);
    // A caller that needs no time stamp of its writes passes none.
    _XAV w = XAVDefDouble(7.5);
    ASSERT_EQ(c->gen.SetValue(&n, Id("T0.A:u"), &w, nullptr), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Get("T0.A:u", &n), 7.5);
    ASSERT_EQ(c->gen.SetFlags(&n, Id("T0"), 0x0004, 0x0004, nullptr), 0);
    EXPECT_EQ(n, 0);
    // A range read refused by the client before sending: last below first.
    DItemID rev = Id("T0.A:arr");
    rev.SetArrSubArray(2, 1);
    _XABV none{};
    _RGA head{};
    EXPECT_EQ(c->gen.GetArray(&n, rev, &none, &head), XR_INVALID_PARAM);
    // A payload longer than the identifier and the value.
    std::vector<XBYTE> p = Bytes([&](GMemStream* s) {
        Id("T0.A:u").DSave(s);
        _XAV d = XAVDefDouble(1.0);
        s->WriteXAV(&d);
        s->WriteXS(&n);
    });
    EXPECT_EQ(c->Raw(XDG_CMD_SET_VALUE, p), XR_ASSERTION);
    p.resize(8);  // the identifier and two bytes more
    EXPECT_EQ(c->Raw(XDG_CMD_GET_VALUE, p), XR_ASSERTION);
    p.resize(3);  // a cut identifier: a stream failure, which ends the connection
    EXPECT_EQ(c->Raw(XDG_CMD_GET_VALUE, p), XR_STREAM_UNDERFLOW);
}

TEST_F(Values, WriteRightsComeFromTheUserAndTheItem)
{
    // Only the parameter right: inputs and a sequence's own outputs, nothing else.
    LoginWith(XRIGHT_WRITE_FLAGS);
    struct Row {
        const char* path;
        XSHORT nSet;
    };
    for (const Row& r : {Row{"T0.A:k", 0}, Row{"T0.A:u", 0}, Row{"T0.S:so", 0}, Row{"T0.A:s", XR_ACCESS_DENIED},
                         Row{"T0.A:ro", XR_READ_ONLY}})
        EXPECT_EQ(Set(r.path, XAVDefDouble(1.0)), r.nSet) << r.path;
    XSHORT n = 1;
    Get("T0.A:k", &n);
    EXPECT_EQ(n, XR_ACCESS_DENIED);  // reading needs 0x20

    // A group write: the state is refused, the input written.
    Fill(0, {1, 2, 3, 4});
    DNamesAndIDs l(&b);
    for (const char* p : {"T0.A:u", "T0.A:s"})
        l.AddItem(U16(p).c_str(), nullptr);
    ASSERT_EQ(c->gen.NamesToIDs(&n, &l), 0);  // 0xE0 holds 0x80
    _XAV vals[2] = {XAVDefDouble(7.0), XAVDefLong(8)};
    _GTS t1 = 0, t2 = 0;
    ASSERT_EQ(c->gen.WriteGroup(&n, &l, vals, &t1, &t2), 0);
    EXPECT_EQ(n, XR_FALSE);
    EXPECT_EQ(XAVType(&vals[0]), XAV_DOUBLE);
    EXPECT_EQ(XAVGetError(&vals[1]), XR_ACCESS_DENIED);
    EXPECT_EQ(XAVGetDouble(&A()->GetInAddr(0)->xav), 7.0);
    EXPECT_EQ(XAVGetLong(A()->GetStatAddr(0)), 0);

    // An array write needs the write right too.
    _XABV arr{};
    double d[2] = {1, 2};
    arr.pData = reinterpret_cast<XBYTE*>(d);
    arr.avi = XAviOfType(XAV_DOUBLE);
    arr.nElemSize = 8;
    arr.lByteSize = 16;
    arr.lTail = 0;
    arr.lHead = 16;
    DItemID sub = Id("T0.A:arr");
    sub.SetArrSubArray(0, 1);
    _GTS ts = 0;
    ASSERT_EQ(c->gen.SetArray(&n, sub, &arr, &ts, false), 0);
    EXPECT_EQ(n, XR_ACCESS_DENIED);
}

TEST_F(Values, WriteRightAllowsStates)
{
    LoginWith(XRIGHT_WRITE | XRIGHT_READ);
    EXPECT_EQ(Set("T0.A:s", XAVDefLong(3)), 0);
    XSHORT n = 1;
    EXPECT_EQ(Get("T0.A:s", &n), 3.0);
}

// ---- Arrays ---------------------------------------------------------------------------------

TEST_F(Values, ArraysAndSubArrays)
{
    Fill(0, {1, 2, 3, 4});
    Fill(2, {});
    XSHORT n = 1;
    _RGA head{};
    // An element identifier gives the whole array.
    DItemID elem = Id("T0.A:arr[2]");
    _XABV a{};
    ASSERT_EQ(c->gen.GetArray(&n, elem, &a, &head), 0);
    ASSERT_EQ(n, 0);
    ASSERT_EQ(a.lHead, 32);
    EXPECT_EQ(head.lCapacity, 4);
    EXPECT_EQ(head.lCount, 4);
    EXPECT_EQ(XAviType(head.wAvi), XAV_DOUBLE);
    EXPECT_EQ(reinterpret_cast<double*>(a.pData)[3], 4.0);
    delete[] a.pData;

    // Writing elements 1..2 without position leaves rows and head; with it they change.
    double w[2] = {20, 30};
    _XABV src{};
    src.pData = reinterpret_cast<XBYTE*>(w);
    src.nElemSize = 8;
    src.lByteSize = 16;
    src.lTail = 0;
    src.lHead = 16;
    src.nRows = 2;
    src.avi = XAviOfType(XAV_DOUBLE);
    DItemID sub = Id("T0.A:arr");
    sub.SetArrSubArray(1, 2);
    _GTS ts = 0;
    const XSHORT nRows = A()->GetArrAddr(0)->nRows;
    ASSERT_EQ(c->gen.SetArray(&n, sub, &src, &ts, false), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(A()->GetArrAddr(0)->nRows, nRows);
    EXPECT_EQ(A()->GetArrAddr(0)->lHead, 32);
    ASSERT_EQ(c->gen.SetArray(&n, sub, &src, &ts, true), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(A()->GetArrAddr(0)->nRows, 2);
    EXPECT_EQ(A()->GetArrAddr(0)->lHead, 24);

    // The sub-array 0..2 read into a buffer of the caller.
    double buf[3] = {};
    _XABV into{};
    into.pData = reinterpret_cast<XBYTE*>(buf);
    into.lByteSize = sizeof buf;
    sub.SetArrSubArray(0, 2);
    ASSERT_EQ(c->gen.GetArray(&n, sub, &into, &head), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(into.lHead, 24);
    EXPECT_EQ(std::vector<double>(buf, buf + 3), (std::vector<double>{1, 20, 30}));
    // A buffer too small for the range is refused before sending; one too small for the
    // reply gets the reply refused.
    into.lByteSize = 2;
    EXPECT_EQ(c->gen.GetArray(&n, sub, &into, &head), XR_INVALID_PARAM);
    into.lByteSize = 16;
    EXPECT_LT(c->gen.GetArray(&n, sub, &into, &head), 0);
    EXPECT_EQ(n, XR_ASSERTION);

    struct Row {
        const char* path;
        XLONG first, last;
        XSHORT nGet;
    };
    const Row rows[] = {
        {"T0.A:arr", 0, 4, XR_RANGE_CHECK},  // beyond the elements present
        {"T0.A:arr", INT32_MIN, INT32_MAX, XR_RANGE_CHECK},
        {"T0.A:rdo", 0, -1, XR_RANGE_CHECK},  // the whole array, empty
        {"T0.A:u", 0, 0, XR_INVALID_OBJECT_TYPE},
    };
    for (const Row& r : rows) {
        DItemID id = Id(r.path);
        if (id.isArray() && r.last >= r.first) id.SetArrSubArray(r.first, r.last);
        _XABV x{};
        EXPECT_EQ(c->gen.GetArray(&n, id, &x, &head), 0) << r.path;
        EXPECT_EQ(n, r.nGet) << r.path << " " << r.first;
        EXPECT_EQ(x.pData, nullptr);
    }
}

TEST_F(Values, SetArrayRefusals)
{
    Fill(0, {1, 2, 3, 4});
    auto frame = [&](const char* path, XLONG first, XLONG last, XSHORT aux, XLONG pos, XLONG count) {
        return Bytes([&](GMemStream* s) {
            DItemID id = Id(path);
            id.SetArrSubArray(first, last);
            id.DSave(s);
            s->WriteXS(&aux);
            s->WriteXL(&pos);
            s->WriteXL(&count);
            for (XLONG i = 0; i < count; ++i) {
                XDOUBLE d = 100.0 + i;
                s->WriteXD(&d);
            }
        });
    };
    struct Row {
        const char* what;
        std::vector<XBYTE> payload;
        XSHORT nRes;
    };
    const Row rows[] = {
        {"more elements than addressed", frame("T0.A:arr", 0, 1, -1, -1, 3), XR_ASSERTION},
        {"fewer elements than addressed", frame("T0.A:arr", 0, 2, -1, -1, 2), XR_ASSERTION},
        {"head position beyond the array", frame("T0.A:arr", 0, 1, 1, 33, 2), XR_OUT_OF_RANGE},
        {"head position 0", frame("T0.A:arr", 0, 1, 1, 0, 2), XR_OUT_OF_RANGE},
        {"read-only array", frame("T0.A:rdo", 0, 1, -1, -1, 2), XR_READ_ONLY},
        {"last below first", frame("T0.A:arr", 2, 1, -1, -1, 0), XR_RANGE_CHECK},
        {"a range of 2^32 elements", frame("T0.A:arr", INT32_MIN, INT32_MAX, -1, -1, 0), XR_ASSERTION},
        {"beyond the elements present", frame("T0.A:arr", 3, 4, -1, -1, 2), XR_RANGE_CHECK},
    };
    for (const Row& r : rows)
        EXPECT_EQ(c->Raw(XDG_CMD_SET_ARRAY, r.payload), r.nRes) << r.what;
    // Nothing was written beyond the range (elements 0..3 as before).
    const double* d = reinterpret_cast<const double*>(A()->GetArrAddr(0)->pData);
    EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{1, 2, 3, 4}));
    // The element type of the identifier must be the array's.
    std::vector<XBYTE> p = frame("T0.A:arr", 0, 0, -1, -1, 1);
    p[4] = static_cast<XBYTE>((XAV_LONG << 4) | (p[4] & 0x0F));
    EXPECT_NE(c->Raw(XDG_CMD_SET_ARRAY, p), 0);
}

TEST_F(Values, RingArrays)
{
    // Three elements into the empty ring of three: they become the oldest three.
    XLONG v[3] = {7, 8, 9};
    _XABV src{};
    src.pData = reinterpret_cast<XBYTE*>(v);
    src.avi = XAviOfType(XAV_LONG);
    src.nElemSize = 4;
    src.lByteSize = 12;
    src.lTail = 0;
    src.lHead = 8;
    DItemID sub = Id("T0.A:ring");
    sub.SetArrSubArray(0, 1);
    XSHORT n = 1;
    _GTS ts = 0;
    ASSERT_EQ(c->gen.SetArray(&n, sub, &src, &ts, false), 0);
    ASSERT_EQ(n, 0);
    const _XABV* ring = A()->GetArrAddr(1);
    EXPECT_EQ(ring->lTail, 0);
    EXPECT_EQ(ring->lHead, 8);
    sub.SetArrSubArray(0, 0);
    src.pData = reinterpret_cast<XBYTE*>(v + 2);
    src.lHead = 4;
    ASSERT_EQ(c->gen.SetArray(&n, sub, &src, &ts, true), 0);  // position ignored for a ring
    ASSERT_EQ(n, 0);
    EXPECT_EQ(XArrItemCount(ring), 3);
    EXPECT_EQ(ring->lHead, ring->lTail);
    ASSERT_EQ(c->gen.SetArray(&n, sub, &src, &ts, false), 0);
    EXPECT_EQ(n, XR_RANGE_CHECK);  // full

    struct Row {
        XLONG first, last;
        std::vector<XLONG> expect;
    };
    const Row rows[] = {{0, 2, {7, 8, 9}}, {-2, -1, {8, 9}}, {-3, -3, {7}}, {1, 2, {8, 9}}};
    for (const Row& r : rows) {
        DItemID id = Id("T0.A:ring");
        id.SetArrSubArray(r.first, r.last);
        _XABV out{};
        _RGA head{};
        ASSERT_EQ(c->gen.GetArray(&n, id, &out, &head), 0);
        ASSERT_EQ(n, 0) << r.first;
        EXPECT_EQ(head.lCount, 3);
        const XLONG* p = reinterpret_cast<const XLONG*>(out.pData);
        EXPECT_EQ(std::vector<XLONG>(p, p + out.lHead / 4), r.expect) << r.first;
        delete[] out.pData;
    }
}

// An array made a vector of the 10000 Doubles 0, 1, 2, ... while this lives.
class BigArray {
public:
    explicit BigArray(_XABV* a) : m_a(a), m_saved(*a), m_big(10000)
    {
        for (size_t i = 0; i < m_big.size(); ++i)
            m_big[i] = static_cast<double>(i);
        a->pData = reinterpret_cast<XBYTE*>(m_big.data());
        a->lByteSize = a->lHead = 80000;
        a->lTail = 0;
    }
    ~BigArray()
    {
        LockExecs();
        *m_a = m_saved;
        UnlockExecs();
    }

private:
    _XABV* m_a;
    _XABV m_saved;
    std::vector<double> m_big;
};

TEST_F(Values, ArrayLargerThanTheStream)
{
    BigArray big(A()->GetArrAddr(0));
    XSHORT n = 1;
    _XABV out{};
    _RGA head{};
    // (16384 - 128) / 8 = 2032 elements after the first: 0..2032.
    EXPECT_EQ(c->gen.GetArray(&n, Id("T0.A:arr"), &out, &head), XR_FALSE);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(head.lCount, 10000);
    EXPECT_EQ(head.lCapacity, 10000);
    ASSERT_EQ(out.lHead, 2033 * 8);
    const double* p = reinterpret_cast<const double*>(out.pData);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[2032], 2032.0);
    delete[] out.pData;
    // The continuation: the next range from where the cut was.
    DItemID sub = Id("T0.A:arr");
    sub.SetArrSubArray(2033, 2040);
    out = _XABV{};
    ASSERT_EQ(c->gen.GetArray(&n, sub, &out, &head), 0);
    ASSERT_EQ(out.lHead, 8 * 8);
    EXPECT_EQ(reinterpret_cast<const double*>(out.pData)[7], 2040.0);
    delete[] out.pData;
    // A caller's buffer for a whole array must hold the generator stream.
    std::vector<XBYTE> small(1000);
    out = _XABV{};
    out.pData = small.data();
    out.lByteSize = 1000;
    EXPECT_EQ(c->gen.GetArray(&n, Id("T0.A:arr"), &out, &head), XR_INVALID_PARAM);
}

// A session whose stream is wider than the client's generator stream (65536 against 16384):
// the runtime would cut a whole array or a range to the session's stream, more than one reply
// brings to the generator. The client asks for the part that fits and says it is a part; the
// connection stays in step.
TEST_F(Values, ArrayOnASessionWiderThanTheClientsStream)
{
    XSHORT n = 1;
    c->gen.Exit(&n);
    c = std::make_unique<Client>();
    ASSERT_TRUE(c->connected);
    ASSERT_EQ(c->Init(0, &n, nullptr, 3, 0, 65536), 0);
    ASSERT_EQ(n, 0);
    BigArray big(A()->GetArrAddr(0));
    // As much as a session of the generator's own stream size gets: (16384 - 128) / 8 + 1.
    const XLONG nFit = 2033;
    struct Row {
        const char* what;
        XLONG lFirst, lLast;  // -1: the whole array
        XSHORT r;
        XLONG nElems;
    } rows[] = {
        {"whole array", -1, -1, XR_FALSE, nFit},
        {"range wider than a reply", 100, 9000, XR_FALSE, nFit},
        {"range that fits", 100, 1099, 0, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DItemID id = Id("T0.A:arr");
        if (row.lFirst >= 0) id.SetArrSubArray(row.lFirst, row.lLast);
        _XABV out{};
        _RGA head{};
        EXPECT_EQ(c->gen.GetArray(&n, id, &out, &head), row.r);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(head.lCount, 10000);
        ASSERT_EQ(out.lHead, row.nElems * 8);
        const double* p = reinterpret_cast<const double*>(out.pData);
        const double dFirst = row.lFirst >= 0 ? row.lFirst : 0;
        EXPECT_EQ(p[0], dFirst);
        EXPECT_EQ(p[row.nElems - 1], dFirst + row.nElems - 1);
        delete[] out.pData;
        // The next command gets its own reply.
        _RGV v{};
        ASSERT_EQ(c->gen.GetValue(&n, Id("T0.A:u"), &v), 0);
        EXPECT_EQ(n, 0);
    }
}

// ---- Groups ---------------------------------------------------------------------------------

TEST_F(Values, GroupsWithErrorLists)
{
    A()->GetInAddr(0)->xav = XAVDefDouble(1.5);
    DNamesAndIDs l(&b);
    DItemID good = Id("T0.A:u"), bad(0x2400, 77, 0x8000), st = Id("T0.A:s");
    for (DItemID id : {good, bad, st})
        l.AddItem(nullptr, &id);
    XSHORT n = 1, h = -1;
    XSHORT codes[3] = {9, 9, 9};
    ASSERT_EQ(c->gen.AddGroup(&n, &l, &h, codes), 0);
    EXPECT_EQ(n, XR_FALSE);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], XR_RANGE_CHECK);
    EXPECT_EQ(codes[2], 0);
    // The group keeps the two good items.
    _XAV vals[4] = {};
    XSHORT cnt = 4;
    _GTS t1 = 0, t2 = 0;
    ASSERT_EQ(c->gen.RefreshGroup(&n, 0, &cnt, vals, &t1, &t2), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(cnt, 2);
    EXPECT_EQ(XAVGetDouble(&vals[0]), 1.5);
    EXPECT_EQ(XAVType(&vals[1]), XAV_LONG);
    EXPECT_LE(t1, t2 + 1000000000LL);
    // A capacity of 1: the rest is dropped, the count tells how many there were.
    cnt = 1;
    ASSERT_EQ(c->gen.RefreshGroup(&n, 0, &cnt, vals, &t1, &t2), 0);
    EXPECT_EQ(cnt, 2);

    // Read through a temporary group: the bad item is an Error value.
    _XAV rv[3] = {};
    ASSERT_EQ(c->gen.ReadGroup(&n, &l, rv, &t1, &t2), 0);
    EXPECT_EQ(n, XR_FALSE);
    EXPECT_EQ(XAVGetDouble(&rv[0]), 1.5);
    EXPECT_EQ(XAVGetError(&rv[1]), XR_RANGE_CHECK);

    // Write: exactly the failed values become Error values.
    _XAV wv[3] = {XAVDefDouble(2.5), XAVDefDouble(3.5), XAVDefLong(4)};
    ASSERT_EQ(c->gen.WriteGroup(&n, &l, wv, &t1, &t2), 0);
    EXPECT_EQ(n, XR_FALSE);
    EXPECT_EQ(XAVGetDouble(&wv[0]), 2.5);
    EXPECT_EQ(XAVGetError(&wv[1]), XR_RANGE_CHECK);
    EXPECT_EQ(XAVGetLong(&wv[2]), 4);
    EXPECT_EQ(XAVGetDouble(&A()->GetInAddr(0)->xav), 2.5);
    EXPECT_EQ(XAVGetLong(A()->GetStatAddr(0)), 4);
    // A write of read-only items only: the failure, no values written.
    DNamesAndIDs ro(&b);
    DItemID n1 = Id("T0.A:n");
    ro.AddItem(nullptr, &n1);
    _XAV one = XAVDefLong(5);
    ASSERT_EQ(c->gen.WriteGroup(&n, &ro, &one, &t1, &t2), 0);
    EXPECT_EQ(n, XR_INVALID_PARAM);

    for (_XAV* v : {vals, vals + 1, rv, rv + 1, rv + 2})
        ClearAnyVar(v);
}

TEST_F(Values, GroupHandles)
{
    DNamesAndIDs l(&b);
    DItemID u = Id("T0.A:u");
    l.AddItem(nullptr, &u);
    XSHORT n = 1, h = -1;
    for (XSHORT want : {0, 1, 2, 3}) {
        ASSERT_EQ(c->gen.AddGroup(&n, &l, &h, nullptr), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(h, want);
    }
    ASSERT_EQ(c->gen.RemoveGroup(&n, 2), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(c->gen.AddGroup(&n, &l, &h, nullptr), 0);
    EXPECT_EQ(h, 2);  // 0, 1 and 3 in use
    struct Row {
        XSHORT handle;
        XSHORT nRemove;
    };
    for (const Row& r : {Row{7, XR_SYMBOL_NOT_FOUND}, Row{-1, XR_INVALID_PARAM}, Row{3, 0}, Row{3, XR_SYMBOL_NOT_FOUND}}) {
        ASSERT_EQ(c->gen.RemoveGroup(&n, r.handle), 0);
        EXPECT_EQ(n, r.nRemove) << r.handle;
    }
    _XAV v{};
    XSHORT cnt = 1;
    _GTS t1 = 0, t2 = 0;
    ASSERT_EQ(c->gen.RefreshGroup(&n, 3, &cnt, &v, &t1, &t2), 0);
    EXPECT_EQ(n, XR_SYMBOL_NOT_FOUND);
    // A list none of whose items resolve leaves no group.
    DNamesAndIDs bad(&b);
    DItemID x(0x2400, 77, 0x8000);
    bad.AddItem(nullptr, &x);
    ASSERT_EQ(c->gen.AddGroup(&n, &bad, &h, nullptr), 0);
    EXPECT_EQ(n, XR_INVALID_PARAM);
    ASSERT_EQ(c->gen.AddGroup(&n, &l, &h, nullptr), 0);
    EXPECT_EQ(h, 3);
}

TEST_F(Values, MalformedGroupReads)
{
    std::vector<XBYTE> id = Bytes([&](GMemStream* s) { Id("T0.A:u").DSave(s); });
    auto list = [&](XSHORT count, size_t ids, std::vector<XBYTE> tail) {
        std::vector<XBYTE> v{static_cast<XBYTE>(static_cast<XWORD>(count) >> 8), static_cast<XBYTE>(count)};
        for (size_t i = 0; i < ids; ++i)
            v.insert(v.end(), id.begin(), id.end());
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    struct Row {
        const char* what;
        std::vector<XBYTE> payload;
        XSHORT nRes;
    };
    const Row rows[] = {
        {"count above the identifiers", list(2, 1, {}), XR_ASSERTION},
        {"bytes after the identifiers", list(1, 1, {0}), XR_ASSERTION},
        {"a cut identifier", list(1, 0, {0x24, 0}), XR_ASSERTION},
        {"negative count", list(-1, 0, {}), XR_ASSERTION},
        {"no count", {}, XR_ASSERTION},
        {"empty list", list(0, 0, {}), XR_INVALID_PARAM},
        {"one good identifier", list(1, 1, {}), 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(c->Raw(XDG_CMD_READ_GROUP, r.payload), r.nRes) << r.what;
}

TEST_F(Values, GroupWriteValueCountMustMatch)
{
    DNamesAndIDs l(&b);
    DItemID u = Id("T0.A:u"), s = Id("T0.A:s");
    l.AddItem(nullptr, &u);
    l.AddItem(nullptr, &s);
    for (XSHORT count : {1, 3}) {
        std::vector<XBYTE> p = Bytes([&](GMemStream* st) {
            l.DSave(st, DNI_IDS);
            st->WriteXS(&count);
            for (XSHORT i = 0; i < count; ++i) {
                _XAV v = XAVDefDouble(42.0);
                st->WriteXAV(&v);
            }
        });
        EXPECT_EQ(c->Raw(XDG_CMD_WRITE_GROUP, p), XR_ASSERTION) << count;
    }
    EXPECT_EQ(XAVGetDouble(&A()->GetInAddr(0)->xav), 0.0);
    XSHORT n = 1;
    ASSERT_EQ(c->gen.Idle(&n), 0);
    EXPECT_EQ(n, 0);
}

// ---- Replies of another form than the request asks for --------------------------------------

// A peer that answers the client's commands with prepared replies (the first one answers init).
class FakeRuntime {
public:
    explicit FakeRuntime(std::vector<std::vector<XBYTE>> replies) : m_replies(std::move(replies))
    {
        m_lfd = OSSockTcp();
        OSSockBind(m_lfd, OSSOCK_LOOPBACK, 0);
        OSSockListen(m_lfd, 1);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeRuntime()
    {
        m_thread.join();
        OSSockClose(m_lfd);
    }
    XWORD Port() const { return static_cast<XWORD>(OSSockLocalPort(m_lfd)); }
    // A reply frame: header (code | 0x8000, result, size) and the payload.
    static std::vector<XBYTE> Reply(XWORD wCode, XSHORT nResult, const std::vector<XBYTE>& payload)
    {
        _XDGCH h{static_cast<XWORD>(wCode | XDG_REPLY_BIT), nResult, static_cast<XLONG>(payload.size())};
        std::vector<XBYTE> v(8);
        XdgHdrToBytes(&h, v.data());
        v.insert(v.end(), payload.begin(), payload.end());
        return v;
    }

private:
    bool ReadFull(int fd, XBYTE* p, XLONG n)
    {
        while (n > 0) {
            const XLONG r = OSSockRecvWait(fd, p, n);
            if (r <= 0) return false;
            p += r;
            n -= r;
        }
        return true;
    }
    void Serve()
    {
        const int fd = OSSockAcceptPeer(m_lfd, nullptr, nullptr);
        for (const std::vector<XBYTE>& r : m_replies) {
            XBYTE hb[8];
            if (!ReadFull(fd, hb, 8)) break;
            _XDGCH h;
            XdgHdrFromBytes(hb, &h);
            std::vector<XBYTE> payload(static_cast<size_t>(std::max<XLONG>(h.lSize, 0)));
            if (!payload.empty() && !ReadFull(fd, payload.data(), h.lSize)) break;
            OSSockSendWait(fd, r.data(), static_cast<XLONG>(r.size()));
        }
        XBYTE b[64];
        while (OSSockRecvWait(fd, b, sizeof b) > 0) {
        }
        OSSockClose(fd);
    }
    std::vector<std::vector<XBYTE>> m_replies;
    int m_lfd;
    std::thread m_thread;
};

std::vector<XBYTE> Wire(const std::function<void(GMemStream*)>& f)
{
    GMemStream s(nullptr, 4096);
    f(&s);
    std::vector<XBYTE> v(static_cast<size_t>(s.GetUsedStreamSpace()));
    s.Read(v.data(), static_cast<XLONG>(v.size()));
    return v;
}

void Stamps(GMemStream* s)
{
    _GTS t = 5;
    DSave_XTSTAMP(s, &t);
    DSave_XTSTAMP(s, &t);
}

TEST(ClientReplies, ReplySizesAndFormsAreChecked)
{
    auto values = [](XSHORT nCount) {
        return Wire([&](GMemStream* s) {
            Stamps(s);
            s->WriteXS(&nCount);
            for (XSHORT i = 0; i < nCount; ++i) {
                _XAV v = XAVDefDouble(10.0 + i);
                s->WriteXAV(&v);
            }
        });
    };
    auto errors = [](std::vector<std::pair<XSHORT, XSHORT>> e) {
        return Wire([&](GMemStream* s) {
            Stamps(s);
            XSHORT n = static_cast<XSHORT>(e.size());
            s->WriteXS(&n);
            for (auto& p : e) {
                s->WriteXS(&p.first);
                s->WriteXS(&p.second);
            }
        });
    };
    auto array = [](XLONG lCount, XLONG lSent) {
        return Wire([&](GMemStream* s) {
            _RGA h{1, XAviOfType(XAV_DOUBLE), 0, 100, lCount};
            DSave_RPL_GET_ARRAY(s, &h);
            s->WriteXL(&lSent);
            for (XLONG i = 0; i < lSent; ++i) {
                XDOUBLE d = static_cast<XDOUBLE>(i);
                s->WriteXD(&d);
            }
        });
    };
    FakeRuntime peer({FakeRuntime::Reply(XDG_CMD_INIT, 0, {}),
                      FakeRuntime::Reply(XDG_CMD_READ_GROUP, 0, values(1)),
                      FakeRuntime::Reply(XDG_CMD_READ_GROUP, 0, values(2)),
                      FakeRuntime::Reply(XDG_CMD_WRITE_GROUP, XR_FALSE, errors({{1, XR_READ_ONLY}})),
                      FakeRuntime::Reply(XDG_CMD_WRITE_GROUP, XR_FALSE, errors({{3, XR_READ_ONLY}})),
                      FakeRuntime::Reply(XDG_CMD_REFRESH_GROUP, 0, values(3)),
                      FakeRuntime::Reply(XDG_CMD_GET_ARRAY, 0, array(4, 2)),
                      FakeRuntime::Reply(XDG_CMD_GET_ARRAY, 0, array(4, 4)),
                      FakeRuntime::Reply(XDG_CMD_IDLE, 0, {1, 2})});
    DTcpClient relay;
    DCmdGenerator gen(&relay);
    relay.SetCmdGenerator(&gen);
    ASSERT_EQ(relay.StartClient(OSSOCK_LOOPBACK, peer.Port()), 0);
    XSHORT n = 1;
    ASSERT_EQ(gen.Init(&n, 3, 15, 16384, 0, 0), 0);
    ASSERT_EQ(n, 0);

    DNamesAndIDs l(nullptr);
    DItemID a(0x2400, 0, 0x8000), b(0x2400, 0, 0x8001);
    l.AddItem(nullptr, &a);
    l.AddItem(nullptr, &b);
    _XAV v[3] = {};
    _GTS t1 = 0, t2 = 0;
    // A value count other than the list's: -101.
    EXPECT_EQ(gen.ReadGroup(&n, &l, v, &t1, &t2), XR_ASSERTION);
    EXPECT_EQ(n, XR_ASSERTION);
    EXPECT_EQ(gen.ReadGroup(&n, &l, v, &t1, &t2), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(XAVGetDouble(&v[1]), 11.0);
    EXPECT_EQ(t1, 5);
    // The reported value becomes an Error value; the other stays. An index outside: -101.
    _XAV w[2] = {XAVDefDouble(1.0), XAVDefDouble(2.0)};
    EXPECT_EQ(gen.WriteGroup(&n, &l, w, &t1, &t2), 0);
    EXPECT_EQ(n, XR_FALSE);
    EXPECT_EQ(XAVGetDouble(&w[0]), 1.0);
    EXPECT_EQ(XAVType(&w[1]), XAV_ERROR);
    EXPECT_EQ(XAVGetError(&w[1]), XR_READ_ONLY);
    _XAV w2[2] = {XAVDefDouble(1.0), XAVDefDouble(2.0)};
    EXPECT_EQ(gen.WriteGroup(&n, &l, w2, &t1, &t2), XR_ASSERTION);
    EXPECT_EQ(n, XR_ASSERTION);
    // Values beyond the capacity are dropped; the count tells how many came.
    XSHORT cnt = 2;
    EXPECT_EQ(gen.RefreshGroup(&n, 0, &cnt, v, &t1, &t2), 0);
    EXPECT_EQ(cnt, 3);
    EXPECT_EQ(XAVGetDouble(&v[1]), 11.0);
    // Fewer elements than announced: cut (-1); more than the caller's buffer holds: -101.
    _XABV arr{};
    _RGA head{};
    EXPECT_EQ(gen.GetArray(&n, DItemID(0x3000, 0, 0x8000), &arr, &head), XR_FALSE);
    EXPECT_EQ(arr.lHead, 16);
    EXPECT_EQ(arr.lByteSize, 32);
    delete[] arr.pData;
    std::vector<double> buf(2);
    DItemID sub(0x3000, 0, 0x8000);
    sub.SetArrSubArray(0, 1);
    arr = _XABV{};
    arr.pData = reinterpret_cast<XBYTE*>(buf.data());
    arr.lByteSize = 16;
    EXPECT_LT(gen.GetArray(&n, sub, &arr, &head), 0);
    EXPECT_EQ(n, XR_ASSERTION);
    // A payload where none belongs is dropped: the next exchange reads its own reply.
    EXPECT_EQ(gen.Idle(&n), 0);
    relay.StopClient();
}

}  // namespace
