// Objects: interface identity and reference counts, the module lock, class objects,
// enumerators and connection points.
#include <string>
#include <vector>

#include "ComTestUtil.h"
#include "com/ComConnection.h"
#include "com/ComEnum.h"
#include "com/ComObject.h"

namespace {

using namespace com_test;

// Interfaces of the tests, with identifiers of their own.
constexpr IID IID_IShape = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// These identifiers differ only in their last byte (8 to 12, the class included), so a lookup that
// compares less than the full 16 bytes would answer with the wrong interface.
constexpr IID IID_ICircle = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr IID IID_IColor = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 10}};
constexpr IID IID_INotify = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 11}};
constexpr CLSID CLSID_Circle = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 12}};

struct IShape : IUnknown {
    // Ties the interface to its identifier at compile time; Query reads I::iid, so type and
    // identifier cannot drift apart at a call.
    static constexpr const IID& iid = IID_IShape;
    virtual int Corners() = 0;
};
// Circle names only ICircle and IColor; IShape is reached through ICircle, and QueryInterfaceTable
// expects it to be answered all the same.
struct ICircle : IShape {
    // Hides the iid inherited from IShape. Without it ICircle::iid would quietly be IShape's
    // identifier.
    static constexpr const IID& iid = IID_ICircle;
    using Base = IShape;
    virtual double Radius() = 0;
};
struct IColor : IUnknown {
    static constexpr const IID& iid = IID_IColor;
    virtual int Rgb() = 0;
};
struct INotify : IUnknown {
    static constexpr const IID& iid = IID_INotify;
    virtual HRESULT Changed(int n) = 0;
};

// Shared by all Circle objects, so a test reads the total of ended circles, not the state of one.
int g_nFinalReleases = 0;
bool g_bTakenWhileEnding = false;  // InternalTryAddRef from FinalRelease

// ICircle and IColor each bring an IUnknown base of their own, so a Circle has two IUnknown
// addresses; QueryInterface has to settle on one of them as the identity.
class Circle : public ComObject<Circle, ICircle, IColor> {
public:
    int Corners() override { return 0; }
    double Radius() override { return 2.0; }
    int Rgb() override { return 0xFF0000; }

protected:
    void FinalRelease() override
    {
        // Counted at each run, so an object that ended twice would show as 2 where the tests
        // expect 1.
        ++g_nFinalReleases;
        // A reference taken and given back while ending must not end the object twice.
        AddRef();
        // Brings the count back to where it stood when FinalRelease began, which must not be taken
        // for a new last release.
        Release();
        // A holder without a reference of its own (a list the object leaves as it ends) gets none.
        g_bTakenWhileEnding = InternalTryAddRef();
    }
};

// A sink that counts its calls.
class Notify : public ComObject<Notify, INotify> {
public:
    // A sum shows the values as well as the calls: after Fire(5) and Fire(1) a sink advised
    // throughout holds 6, one unadvised in between still 5.
    HRESULT Changed(int n) override
    {
        m_nSum += n;
        return S_OK;
    }
    int m_nSum = 0;
};

// An object with one connection point for INotify.
class Source : public ComObject<Source, IConnectionPointContainer> {
public:
    // IID_INotify is the interface a sink must offer: Advise refuses a Circle, which does not
    // implement it.
    Source() : m_cp(this, this, IID_INotify) {}
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override
    {
        // FindConnectionPoint builds the same list; a further point has to be named in both, or it
        // could be found but not enumerated, or the reverse.
        return EnumConnectionPointsOf({&m_cp}, ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override
    {
        return FindConnectionPointOf({&m_cp}, riid, ppCP);
    }
    // Calls every sink the way the servers do: a reference taken under the lock, the call
    // made outside it.
    void Fire(int n)
    {
        // The count is read once, before the first call. An index that yields no sink is skipped
        // by the test on p, and p holds its reference until Changed has returned.
        size_t nSinks = m_cp.GetSinkCount();
        for (size_t i = 0; i < nSinks; ++i)
            if (ComPtr<INotify> p = m_cp.GetSinkAt<INotify>(i)) p->Changed(n);
    }
    // A member, so the point cannot outlive its Source. A client's reference to the point must
    // therefore hold the Source, as the end of ConnectionPointAdviseUnadvise checks.
    ConnectionPoint m_cp;
};

// The ComPtr returned owns the reference that QueryInterface added. The check is an EXPECT because
// gtest's ASSERT macros return without a value and do not compile in a function that returns one.
template <class I>
ComPtr<I> Query(IUnknown* p)
{
    ComPtr<I> q;
    EXPECT_EQ(S_OK, p->QueryInterface(I::iid, reinterpret_cast<void**>(q.Out())));
    return q;
}

class ObjectTest : public ComTest {
protected:
    // The counter is global and would carry over from the test before. g_bTakenWhileEnding is not
    // reset here; the test that reads it sets it first.
    void SetUp() override { g_nFinalReleases = 0; }
};

// Makes 3 x 6 = 18 requests. After each success the result is asked for IUnknown and that address
// compared with unk, since COM tells objects apart by this pointer alone.
TEST_F(ObjectTest, QueryInterfaceTable)
{
    ComPtr<Circle> obj = ComCreate<Circle>();
    ASSERT_TRUE(obj);
    ComPtr<IUnknown> unk = Query<IUnknown>(obj->GetUnknown());
    const struct {
        const char* what;
        const IID* iid;
        HRESULT hr;
    } cases[] = {
        {"IUnknown", &IID_IUnknown, S_OK},
        {"ICircle", &IID_ICircle, S_OK},
        {"IShape, which ICircle extends", &IID_IShape, S_OK},
        {"IColor", &IID_IColor, S_OK},
        {"INotify, not implemented", &IID_INotify, E_NOINTERFACE},
        {"IClassFactory, not implemented", &IID_IClassFactory, E_NOINTERFACE},
    };
    // From every interface the same answers and the same IUnknown (the object's identity).
    for (const IID* from : {&IID_IUnknown, &IID_ICircle, &IID_IColor}) {
        // Typed IUnknown* although it may receive an ICircle or IColor pointer: both begin with
        // the IUnknown methods, so the calls below go through the table of the interface that was
        // asked for.
        IUnknown* pFrom = nullptr;
        ASSERT_EQ(S_OK, obj->GetUnknown()->QueryInterface(*from, reinterpret_cast<void**>(&pFrom)));
        for (const auto& c : cases) {
            // Starts as a non-null value, so a null after a refusal proves that QueryInterface
            // cleared it.
            void* pv = reinterpret_cast<void*>(1);
            EXPECT_EQ(c.hr, pFrom->QueryInterface(*c.iid, &pv)) << c.what;
            if (c.hr == S_OK) {
                ASSERT_NE(nullptr, pv) << c.what;
                IUnknown* pGot = static_cast<IUnknown*>(pv);
                ComPtr<IUnknown> id = Query<IUnknown>(pGot);
                EXPECT_EQ(unk.Get(), id.Get()) << c.what;
                // pGot is a raw pointer and is released by hand; id gives its reference back
                // itself. One reference forgotten here would upset the count of 5 checked below.
                pGot->Release();
            } else {
                EXPECT_EQ(nullptr, pv) << c.what;
            }
        }
        EXPECT_EQ(E_POINTER, pFrom->QueryInterface(IID_IColor, nullptr));
        pFrom->Release();
    }
    ComPtr<IShape> shape = Query<IShape>(unk.Get());
    EXPECT_EQ(0, shape->Corners());
    ComPtr<IColor> color = Query<IColor>(unk.Get());
    EXPECT_EQ(0xFF0000, color->Rgb());
    // Only the test's own references are left: 4 (obj, unk, shape, color), counted by AddRef.
    EXPECT_EQ(5u, obj->AddRef());
    // Takes back the reference added for the count. The four pointers then go one by one: after
    // three the object still lives, and color, the last, ends it.
    obj->Release();
    obj.Reset();
    unk.Reset();
    shape.Reset();
    EXPECT_EQ(0, g_nFinalReleases);
    EXPECT_EQ(1, ComObjectLiveCount());
    color.Reset();
    EXPECT_EQ(1, g_nFinalReleases);
}

// A reference for a holder without one of its own is taken only while the object lives: not
// before its first reference, not once its last is gone (while FinalRelease runs).
TEST_F(ObjectTest, TryAddRefOnlyWhileTheObjectLives)
{
    // Set to true first, so that false afterwards proves FinalRelease ran and was refused.
    g_bTakenWhileEnding = true;
    // Holds no reference, and must not be used after the block, where the object has ended.
    Circle* raw = nullptr;
    {
        ComPtr<Circle> obj = ComCreate<Circle>();
        raw = obj.Get();
        ASSERT_TRUE(raw->InternalTryAddRef());
        // The count goes 1 (obj), 2 (the try), 3 (this AddRef). The two releases bring it back to
        // 1, and the end of the block ends the object.
        EXPECT_EQ(3u, raw->AddRef()) << "the holder's reference counts";
        raw->Release();
        raw->Release();  // the holder's
    }
    EXPECT_EQ(1, g_nFinalReleases);
    EXPECT_FALSE(g_bTakenWhileEnding);
    // Built directly and not through ComCreate, so no reference has been taken yet.
    Circle unreferenced;
    EXPECT_FALSE(unreferenced.InternalTryAddRef());
}

TEST_F(ObjectTest, ModuleLockEndsWithTheLastObject)
{
    int nQuits = 0;
    // The callback refers to a local variable, so it has to be removed before the test returns.
    ComModule::SetOnLastUnlock([&nQuits] { ++nQuits; });
    {
        ComPtr<IClassFactory> factory = ComCreate<ComClassFactory<Circle>>();
        EXPECT_EQ(0, ComModule::GetLockCount()) << "a class object holds no module lock";
        ComPtr<IColor> c1, c2;
        // Refused before a Circle is made: the single quit counted below belongs to the INotify
        // request alone.
        EXPECT_EQ(CLASS_E_NOAGGREGATION,
                  factory->CreateInstance(factory.Get(), IID_IColor, reinterpret_cast<void**>(c1.Out())));
        // Here a Circle is made, fails the query and is released; the lock count goes 0, 1, 0 and
        // the callback runs once.
        EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_INotify, reinterpret_cast<void**>(c1.Out())));
        EXPECT_EQ(1, ComObjectLiveCount()) << "a refused creation leaves no object, only the factory";
        EXPECT_EQ(1, nQuits) << "the refused object came and went";
        nQuits = 0;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IColor, reinterpret_cast<void**>(c1.Out())));
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IColor, reinterpret_cast<void**>(c2.Out())));
        EXPECT_EQ(2, ComModule::GetLockCount());
        // A third lock beside those of the two objects. Releasing both leaves this one, so the
        // callback waits for LockServer(FALSE).
        factory->LockServer(TRUE);
        c1.Reset();
        c2.Reset();
        EXPECT_EQ(0, nQuits) << "LockServer keeps the module";
        factory->LockServer(FALSE);
        EXPECT_EQ(1, nQuits);
    }
    ComModule::SetOnLastUnlock(nullptr);
}

TEST_F(ObjectTest, ClassTable)
{
    ComPtr<IClassFactory> factory = ComCreate<ComClassFactory<Circle>>();
    DWORD dwCookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Circle, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &dwCookie));
    factory.Reset();  // the table keeps the class object
    ComPtr<ICircle> c;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_Circle, nullptr, CLSCTX_ALL, IID_ICircle, reinterpret_cast<void**>(c.Out())));
    EXPECT_EQ(2.0, c->Radius());
    // An interface identifier serves as an unregistered class, both being GUIDs. c still holds the
    // circle from before, so the next check shows that a failed creation leaves it empty.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(IID_IColor, nullptr, CLSCTX_ALL, IID_ICircle, reinterpret_cast<void**>(c.Out())));
    EXPECT_FALSE(c);
    EXPECT_EQ(S_OK, CoRevokeClassObject(dwCookie));
    // The first revoke used up the cookie.
    EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(dwCookie));
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(CLSID_Circle, nullptr, CLSCTX_ALL, IID_ICircle, reinterpret_cast<void**>(c.Out())));
}

// Fetches up to celt strings and takes over their ownership, leaving Next's result in *phr. The
// extra place in the buffer keeps its address non-null even for a celt of 0.
std::vector<std::u16string> NextStrings(IEnumString* e, ULONG celt, HRESULT* phr)
{
    std::vector<LPOLESTR> buf(celt + 1, nullptr);
    // The loop below relies on n, so Next must write it even when it gives nothing; starting from
    // 0 would hide a missing write.
    ULONG n = 99;
    *phr = e->Next(celt, buf.data(), &n);
    std::vector<std::u16string> r;
    for (ULONG i = 0; i < n; ++i) {
        r.emplace_back(buf[i]);
        // Next hands out each string as task memory owned by the caller; r has its own copy by
        // now.
        CoTaskMemFree(buf[i]);
    }
    return r;
}

TEST_F(ObjectTest, StringEnumeratorNextSkipResetClone)
{
    ComPtr<IEnumString> e;
    ASSERT_EQ(S_OK, ComEnumString::Create({u"a", u"b", u"c"}, e.Out()));
    using V = std::vector<std::u16string>;
    HRESULT hr = 0;
    // The position moves from 0 to 2, then to 3 with one string for two asked, then stays at the
    // end and gives none.
    EXPECT_EQ((V{u"a", u"b"}), NextStrings(e.Get(), 2, &hr));
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ((V{u"c"}), NextStrings(e.Get(), 2, &hr));
    EXPECT_EQ(S_FALSE, hr) << "fewer than asked";
    EXPECT_EQ(V{}, NextStrings(e.Get(), 1, &hr));
    EXPECT_EQ(S_FALSE, hr);

    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_OK, e->Skip(2));
    // Only "c" is left at position 2, so skipping five runs into the end.
    EXPECT_EQ(S_FALSE, e->Skip(5));
    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ((V{u"a"}), NextStrings(e.Get(), 1, &hr));
    ComPtr<IEnumString> clone;
    ASSERT_EQ(S_OK, e->Clone(clone.Out()));
    EXPECT_EQ((V{u"b", u"c"}), NextStrings(clone.Get(), 5, &hr)) << "a clone starts at the same position";
    EXPECT_EQ((V{u"b"}), NextStrings(e.Get(), 1, &hr)) << "and moves apart from the original";

    LPOLESTR one[2] = {};
    EXPECT_EQ(E_POINTER, e->Next(2, one, nullptr)) << "more than one needs the fetched count";
    EXPECT_EQ(E_POINTER, e->Next(1, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, e->Clone(nullptr));
    // A request for one may omit the count. e stands after "b", so this gives "c"; it also shows
    // that the refused calls above did not move the position.
    EXPECT_EQ(S_OK, e->Next(1, one, nullptr));
    CoTaskMemFree(one[0]);

    ComPtr<IEnumString> empty;
    ASSERT_EQ(S_OK, ComEnumString::Create({}, empty.Out()));
    EXPECT_EQ(V{}, NextStrings(empty.Get(), 1, &hr));
    EXPECT_EQ(S_FALSE, hr);
}

TEST_F(ObjectTest, UnknownEnumeratorHoldsReferences)
{
    ComPtr<IEnumUnknown> e;
    {
        ComPtr<Circle> a = ComCreate<Circle>(), b = ComCreate<Circle>();
        ASSERT_EQ(S_OK, ComEnumUnknown::Create({ComPtr<IUnknown>(a->GetUnknown()), ComPtr<IUnknown>(b->GetUnknown())},
                                               e.Out()));
    }
    EXPECT_EQ(0, g_nFinalReleases) << "the enumerator keeps its objects";
    IUnknown* got[3] = {};
    ULONG n = 0;
    // Two of three asked for, hence S_FALSE with a count of 2; each pointer in got carries a
    // reference the client must release.
    EXPECT_EQ(S_FALSE, e->Next(3, got, &n));
    ASSERT_EQ(2u, n);
    ComPtr<IColor> color = Query<IColor>(got[1]);
    EXPECT_EQ(0xFF0000, color->Rgb());
    got[0]->Release();
    got[1]->Release();
    // The first object loses its last reference here, while color still holds the second.
    e.Reset();
    EXPECT_EQ(1, g_nFinalReleases) << "the second object lives on in the client's reference";
    color.Reset();
    EXPECT_EQ(2, g_nFinalReleases);
}

TEST_F(ObjectTest, ConnectionPointAdviseUnadvise)
{
    ComPtr<Source> src = ComCreate<Source>();
    ComPtr<IConnectionPointContainer> cpc = Query<IConnectionPointContainer>(src->GetUnknown());
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cpc->FindConnectionPoint(IID_IColor, cp.Out()));
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID_INotify, cp.Out()));
    IID iid{};
    EXPECT_EQ(S_OK, cp->GetConnectionInterface(&iid));
    EXPECT_TRUE(iid == IID_INotify);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(S_OK, cp->GetConnectionPointContainer(back.Out()));
    EXPECT_EQ(cpc.Get(), back.Get());
    // Given back now, so that near the end of the test cp alone keeps the source alive.
    back.Reset();

    ComPtr<Notify> s1 = ComCreate<Notify>(), s2 = ComCreate<Notify>();
    ComPtr<Circle> notASink = ComCreate<Circle>();
    DWORD c1 = 0, c2 = 0, c3 = 0;
    EXPECT_EQ(S_OK, cp->Advise(s1->GetUnknown(), &c1));
    EXPECT_EQ(S_OK, cp->Advise(s2->GetUnknown(), &c2));
    // A Circle has no INotify. c3 stays 0, a value that the check on c1 keeps apart from a real
    // cookie.
    EXPECT_EQ(CONNECT_E_CANNOTCONNECT, cp->Advise(notASink->GetUnknown(), &c3));
    EXPECT_EQ(0u, c3);
    EXPECT_EQ(E_POINTER, cp->Advise(nullptr, &c3));
    EXPECT_NE(0u, c1);
    EXPECT_NE(c1, c2);

    src->Fire(5);
    EXPECT_EQ(5, s1->m_nSum);
    EXPECT_EQ(5, s2->m_nSum);

    ComPtr<IEnumConnections> conns;
    ASSERT_EQ(S_OK, cp->EnumConnections(conns.Out()));
    CONNECTDATA cd[3] = {};
    ULONG n = 0;
    EXPECT_EQ(S_FALSE, conns->Next(3, cd, &n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(c1, cd[0].dwCookie);
    EXPECT_EQ(c2, cd[1].dwCookie);
    // Each entry carries a reference of its own; left unreleased, it would spoil the counts on s1
    // at the end.
    for (ULONG i = 0; i < n; ++i) cd[i].pUnk->Release();
    conns.Reset();

    EXPECT_EQ(S_OK, cp->Unadvise(c1));
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cp->Unadvise(c1)) << "a cookie works once";
    EXPECT_EQ(CONNECT_E_NOCONNECTION, cp->Unadvise(12345));
    src->Fire(1);
    EXPECT_EQ(5, s1->m_nSum);
    EXPECT_EQ(6, s2->m_nSum);

    DWORD c4 = 0;
    EXPECT_EQ(S_OK, cp->Advise(s1->GetUnknown(), &c4));
    EXPECT_NE(c1, c4) << "cookies are not reused";

    // The point keeps its container alive; the container releases its sinks when it ends.
    src.Reset();
    cpc.Reset();
    EXPECT_EQ(4, ComObjectLiveCount()) << "source, two sinks and the non-sink";
    EXPECT_EQ(3u, s1->AddRef()) << "the test and the point hold the sink";
    s1->Release();
    // Drops the last hold on the source. Its end releases s1, whose count with the probing AddRef
    // falls from 3 to 2.
    cp.Reset();
    EXPECT_EQ(3, ComObjectLiveCount());
    EXPECT_EQ(2u, s1->AddRef()) << "the ended point let its sink go";
    s1->Release();
}

}  // namespace
