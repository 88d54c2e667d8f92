// The standard enumerators (strings, objects, connections, connection points) and one
// template that implements them all.
//
// An enumerator hands out copies: task-memory strings the caller frees, interface
// references the caller releases. Next returns S_OK when it delivered all it was asked
// for, else S_FALSE; Skip likewise. A clone shares the (immutable) items and starts at the
// same position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com/ComMem.h"
#include "com/ComObject.h"

struct IEnumString : IUnknown {
    static constexpr const IID& iid = IID_IEnumString;
    virtual HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumString** ppEnum) = 0;
};

struct IEnumUnknown : IUnknown {
    static constexpr const IID& iid = IID_IEnumUnknown;
    virtual HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumUnknown** ppEnum) = 0;
};

// One advised sink as handed to a client: dwCookie is the value Unadvise takes to remove pUnk.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
    static constexpr const IID& iid = IID_IEnumConnections;
    virtual HRESULT Next(ULONG celt, CONNECTDATA* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

// A declaration is enough here: the policy's AddRef and Release calls are compiled only when the
// template is instantiated, and by then the full interface must be known.
struct IConnectionPoint;

struct IEnumConnectionPoints : IUnknown {
    static constexpr const IID& iid = IID_IEnumConnectionPoints;
    virtual HRESULT Next(ULONG celt, IConnectionPoint** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

// How an enumerator keeps its items (Stored) and hands out copies (Elem).
struct EnumStringPolicy {
    using Stored = std::u16string;
    using Elem = LPOLESTR;
    // The copy ends at the first zero unit, because CoTaskMemStrDup looks for the terminator and
    // does not get the stored length.
    static HRESULT Copy(Elem* p, const Stored& s)
    {
        *p = CoTaskMemStrDup(s.c_str());
        // c_str() is never null, so a null result can only mean that the allocation failed.
        return *p != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static void Destroy(Elem* p) { CoTaskMemFree(*p); }
};

// Policy for plain interface pointers. The stored ComPtr keeps the object alive while any
// enumerator shares the items; each copy handed out carries a further reference of its own.
template <class I>
struct EnumInterfacePolicy {
    using Stored = ComPtr<I>;
    using Elem = I*;
    static HRESULT Copy(Elem* p, const Stored& s)
    {
        *p = s.Get();
        if (*p != nullptr) (*p)->AddRef();
        return S_OK;
    }
    // Undoes one Copy by giving back the reference it added; a null item had none.
    static void Destroy(Elem* p)
    {
        if (*p != nullptr) (*p)->Release();
    }
};

// Policy for sinks with their cookies. Stored holds its reference through a ComPtr, while
// CONNECTDATA has a raw pointer, so Copy must add the caller's reference by hand.
struct EnumConnectionsPolicy {
    struct Stored {
        ComPtr<IUnknown> pUnk;
        DWORD dwCookie;
    };
    using Elem = CONNECTDATA;
    static HRESULT Copy(Elem* p, const Stored& s)
    {
        p->pUnk = s.pUnk.Get();
        if (p->pUnk != nullptr) p->pUnk->AddRef();
        p->dwCookie = s.dwCookie;
        return S_OK;
    }
    static void Destroy(Elem* p)
    {
        if (p->pUnk != nullptr) p->pUnk->Release();
    }
};

// The enumerator over any item type. Policy supplies Stored, Elem, Copy and Destroy, and Elem must
// match the type that IEnum::Next writes, or the override does not compile. The position is
// guarded by the object lock; the items need no lock because they are const once built.
template <class IEnum, class Policy>
class ComEnum : public ComObject<ComEnum<IEnum, Policy>, IEnum> {
public:
    using Stored = typename Policy::Stored;
    using Elem = typename Policy::Elem;
    using Items = std::shared_ptr<const std::vector<Stored>>;

    ComEnum(Items items, size_t nPos) : m_items(std::move(items)), m_nPos(nPos) {}

    // A new enumerator over items, queried for IEnum.
    static HRESULT Create(std::vector<Stored> items, IEnum** ppEnum)
    {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        // The vector is moved into shared storage once; clones then copy only the shared pointer,
        // not the items.
        auto p = std::make_shared<const std::vector<Stored>>(std::move(items));
        return ComCreateInterface<ComEnum>(IEnum::iid, reinterpret_cast<void**>(ppEnum), std::move(p), size_t{0});
    }

    HRESULT Next(ULONG celt, Elem* rgelt, ULONG* pceltFetched) override
    {
        if (pceltFetched != nullptr) *pceltFetched = 0;
        // Without pceltFetched the caller could not tell how many elements of a larger request
        // arrived, so null is accepted only for celt of 0 or 1.
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
        std::lock_guard<std::recursive_mutex> g(this->GetObjectLock());
        ULONG n = 0;
        // Stops at the request or at the end, whichever comes first. With 5 items and position 3,
        // Next(4) copies items 3 and 4, leaves the position at 5, reports 2 and returns S_FALSE. A
        // request for 0 returns S_OK even at the end.
        while (n < celt && m_nPos < m_items->size()) {
            HRESULT hr = Policy::Copy(&rgelt[n], (*m_items)[m_nPos]);
            if (FAILED(hr)) {
                while (n > 0) Policy::Destroy(&rgelt[--n]);
                return hr;
            }
            ++n;
            ++m_nPos;
        }
        if (pceltFetched != nullptr) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        std::lock_guard<std::recursive_mutex> g(this->GetObjectLock());
        // Cannot wrap below zero, because the position never passes the item count.
        size_t nLeft = m_items->size() - m_nPos;
        // Clamps the step to what is left: with 5 items and position 3, Skip(4) moves by 2 to the
        // end and returns S_FALSE.
        size_t n = celt < nLeft ? celt : nLeft;
        m_nPos += n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard<std::recursive_mutex> g(this->GetObjectLock());
        m_nPos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnum** ppEnum) override
    {
        if (ppEnum == nullptr) return E_POINTER;
        // Held until the clone is built, so that it gets a position no concurrent Next or Skip is
        // changing. From then on the two positions move independently.
        std::lock_guard<std::recursive_mutex> g(this->GetObjectLock());
        return ComCreateInterface<ComEnum>(IEnum::iid, reinterpret_cast<void**>(ppEnum), m_items, m_nPos);
    }

private:
    // Shared with every clone; the vector is freed when the last enumerator using it goes.
    Items m_items;
    // Index of the next item to deliver, from 0 up to the item count, which means the end.
    size_t m_nPos;
};

using ComEnumString = ComEnum<IEnumString, EnumStringPolicy>;
using ComEnumUnknown = ComEnum<IEnumUnknown, EnumInterfacePolicy<IUnknown>>;
using ComEnumConnections = ComEnum<IEnumConnections, EnumConnectionsPolicy>;
using ComEnumConnectionPoints = ComEnum<IEnumConnectionPoints, EnumInterfacePolicy<IConnectionPoint>>;
