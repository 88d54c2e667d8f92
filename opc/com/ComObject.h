// Objects: reference counting, interface query by identifier, the module lock, class
// objects and the process's table of registered class objects.
//
// An implementation class derives from ComObject<Self, Interfaces...>. QueryInterface
// answers IUnknown (always the same pointer, so identity can be compared), every listed
// interface and the interfaces each of them extends (an interface names the one it
// extends as `Base`). New objects start with no reference; ComCreate hands out the first
// one. At the last Release the object's FinalRelease runs, then the object is deleted.
//
// Every live object holds a lock on the module: ComModule::Unlock reports when the last lock
// is gone (a local server then ends). ComObjectLiveCount counts the live objects so tests can
// prove that none leaked.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

#include "com/ComBase.h"

// ---- module lock ---------------------------------------------------------------------------

class ComModule {
public:
    // One lock more; returns the new count.
    static LONG Lock();
    // One lock less; returns the new count. When it reaches 0 the function set with
    // SetOnLastUnlock runs (on the caller's thread).
    static LONG Unlock();
    static LONG GetLockCount();
    static void SetOnLastUnlock(std::function<void()> fn);
};

// Objects alive in the process (every ComObject, class objects included).
long ComObjectLiveCount();

// ---- smart pointer -------------------------------------------------------------------------

// Holds one reference to an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(T* p) : m_p(p)  // NOLINT: implicit like a raw pointer; adds a reference
    {
        if (m_p != nullptr) m_p->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get()))  // NOLINT: as for raw pointers
    {
    }
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o)
    {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept
    {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    void Reset()
    {
        if (m_p != nullptr) std::exchange(m_p, nullptr)->Release();
    }
    // Takes over a reference the caller owns.
    void Attach(T* p)
    {
        Reset();
        m_p = p;
    }
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out parameters: releases what is held and gives the slot.
    T** Out()
    {
        Reset();
        return &m_p;
    }
    template <class Q>
    HRESULT As(ComPtr<Q>* pOut) const
    {
        if (m_p == nullptr) return E_POINTER;
        return m_p->QueryInterface(Q::iid, reinterpret_cast<void**>(pOut->Out()));
    }

private:
    T* m_p = nullptr;
};

// ---- objects -------------------------------------------------------------------------------

// What every object shares: the reference count, the object lock and the module lock.
class ComObjectRoot {
public:
    // bLockModule: the object holds a module lock while it lives (class objects do not, so
    // that a registered class object never keeps a server running).
    explicit ComObjectRoot(bool bLockModule);
    virtual ~ComObjectRoot();
    ComObjectRoot(const ComObjectRoot&) = delete;
    ComObjectRoot& operator=(const ComObjectRoot&) = delete;

    // The object lock (re-entrant): guards what an object shares between client threads,
    // for example its connection points' sink lists.
    void ObjectLock() { m_lock.lock(); }
    void ObjectUnlock() { m_lock.unlock(); }
    std::recursive_mutex& GetObjectLock() { return m_lock; }

    ULONG InternalAddRef() { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG InternalRelease();
    // A reference for a holder that keeps the object without one of its own (a list it leaves
    // when it is destroyed): taken only while the object lives, false once its last reference
    // is gone (FinalRelease runs, the object is about to be deleted) or before its first.
    bool InternalTryAddRef()
    {
        ULONG n = m_nRef.load(std::memory_order_relaxed);
        do {
            if (n == 0 || n >= kFinalCount) return false;
        } while (!m_nRef.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
        return true;
    }

protected:
    // Runs once at the last Release, before the object is deleted.
    virtual void FinalRelease() {}

private:
    // The count while FinalRelease runs: references it takes and gives back never reach 0 again.
    static constexpr ULONG kFinalCount = 1u << 30;
    std::atomic<ULONG> m_nRef{0};
    std::recursive_mutex m_lock;
    bool m_bLockModule;
};

namespace com_detail {

template <class I, class = void>
struct HasBase : std::false_type {};
template <class I>
struct HasBase<I, std::void_t<typename I::Base>> : std::true_type {};

// True when riid names I or an interface I extends.
template <class I>
bool Answers(REFIID riid)
{
    if (riid == I::iid) return true;
    if constexpr (HasBase<I>::value) return Answers<typename I::Base>(riid);
    return false;
}

template <class First, class... Rest>
struct FirstOf {
    using type = First;
};

}  // namespace com_detail

template <class Derived, class... Ifaces>
class ComObject : public ComObjectRoot, public Ifaces... {
public:
    // A class that declares `static constexpr bool kNoModuleLock = true;` holds no module lock.
    ComObject() : ComObjectRoot(!requires { Derived::kNoModuleLock; }) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = GetUnknown();
        } else {
            (void)((com_detail::Answers<Ifaces>(riid) ? (*ppv = static_cast<Ifaces*>(this), true) : false) || ...);
            if (*ppv == nullptr) *ppv = static_cast<Derived*>(this)->QueryExtra(riid);
        }
        if (*ppv == nullptr) return E_NOINTERFACE;
        InternalAddRef();
        return S_OK;
    }
    ULONG AddRef() override { return InternalAddRef(); }
    ULONG Release() override { return InternalRelease(); }

    // The object's identity.
    IUnknown* GetUnknown()
    {
        return static_cast<IUnknown*>(static_cast<typename com_detail::FirstOf<Ifaces...>::type*>(this));
    }

    // Further interfaces a derived class answers by hand (for example a connection point
    // that is a part of it); null when none. A derived class hides it with its own (public).
    void* QueryExtra(REFIID) { return nullptr; }
};

// Creates an object and hands out its first reference (null on exhausted memory).
template <class T, class... Args>
ComPtr<T> ComCreate(Args&&... args)
{
    ComPtr<T> p;
    T* pObj = new (std::nothrow) T(std::forward<Args>(args)...);
    if (pObj != nullptr) p = pObj;
    return p;
}

// Creates an object and queries it for riid; the object is gone again when that fails.
template <class T, class... Args>
HRESULT ComCreateInterface(REFIID riid, void** ppv, Args&&... args)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    ComPtr<T> p = ComCreate<T>(std::forward<Args>(args)...);
    if (!p) return E_OUTOFMEMORY;
    return p->QueryInterface(riid, ppv);
}

// ---- class objects ---------------------------------------------------------------------------

struct IClassFactory : IUnknown {
    static constexpr const IID& iid = IID_IClassFactory;
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;
};

// The class object of T: creates T objects (no aggregation) and locks the module on request.
template <class T>
class ComClassFactory : public ComObject<ComClassFactory<T>, IClassFactory> {
public:
    static constexpr bool kNoModuleLock = true;

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        return ComCreateInterface<T>(riid, ppv);
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock)
            ComModule::Lock();
        else
            ComModule::Unlock();
        return S_OK;
    }
};

// The process's table of class objects (what a local server registers for its clients).
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Registers a class object (one reference is kept); *pdwCookie names the entry.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, DWORD* pdwCookie);
HRESULT CoRevokeClassObject(DWORD dwCookie);
// The registered class object of clsid, queried for riid; REGDB_E_CLASSNOTREG when none.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
