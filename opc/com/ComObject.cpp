/*
 * Counts module locks and live objects, ends an object at its last release and keeps the table of
 * registered class objects. An object may take a module lock when constructed and give it back
 * when destroyed, so destroying an object can run the last-unlock function. CoCreateInstance finds
 * the class object through CoGetClassObject and has its factory make the new object. The table and
 * the last-unlock function have separate mutexes.
 */
#include "com/ComObject.h"

#include <vector>

namespace {

std::atomic<long> g_nLiveObjects{0};
std::atomic<LONG> g_nModuleLocks{0};

// A local static is built at first use, so it is ready even for calls made during static
// initialization elsewhere.
std::mutex& ModuleMutex()
{
    static std::mutex m;
    return m;
}

std::function<void()>& OnLastUnlock()
{
    static std::function<void()> fn;
    return fn;
}

// One registration; pUnk owns a reference until the entry is revoked.
struct ClassEntry {
    DWORD dwCookie;
    CLSID clsid;
    IUnknown* pUnk;
};

std::mutex& ClassMutex()
{
    static std::mutex m;
    return m;
}

std::vector<ClassEntry>& ClassTable()
{
    static std::vector<ClassEntry> t;
    return t;
}

// Read and advanced only under ClassMutex.
DWORD g_dwNextCookie = 1;

}  // namespace

LONG ComModule::Lock() { return g_nModuleLocks.fetch_add(1) + 1; }

LONG ComModule::Unlock()
{
    LONG n = g_nModuleLocks.fetch_sub(1) - 1;
    if (n == 0) {
        // The function is copied under the mutex and called after it is released, so it may call
        // SetOnLastUnlock itself without deadlock.
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(ModuleMutex());
            fn = OnLastUnlock();
        }
        if (fn) fn();
    }
    return n;
}

LONG ComModule::GetLockCount() { return g_nModuleLocks.load(); }

void ComModule::SetOnLastUnlock(std::function<void()> fn)
{
    std::lock_guard<std::mutex> g(ModuleMutex());
    OnLastUnlock() = std::move(fn);
}

long ComObjectLiveCount() { return g_nLiveObjects.load(); }

ComObjectRoot::ComObjectRoot(bool bLockModule) : m_bLockModule(bLockModule)
{
    g_nLiveObjects.fetch_add(1);
    if (m_bLockModule) ComModule::Lock();
}

ComObjectRoot::~ComObjectRoot()
{
    g_nLiveObjects.fetch_sub(1);
    if (m_bLockModule) ComModule::Unlock();
}

ULONG ComObjectRoot::InternalRelease()
{
    // Acquire-release order makes what other threads wrote before their releases visible to the
    // thread that deletes the object.
    ULONG n = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        // Without this, an AddRef and Release pair inside FinalRelease would bring the count back
        // to 0 and delete the object twice.
        m_nRef.store(kFinalCount, std::memory_order_relaxed);
        FinalRelease();
        delete this;
    }
    // n is a local copy, so returning it does not touch the deleted object.
    return n;
}

// The context and flags are ignored. A second registration of the same clsid is added behind the
// first, and lookups find the earlier one until it is revoked.
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* pUnk, DWORD, DWORD, DWORD* pdwCookie)
{
    if (pUnk == nullptr || pdwCookie == nullptr) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(ClassMutex());
    pUnk->AddRef();
    *pdwCookie = g_dwNextCookie++;
    ClassTable().push_back(ClassEntry{*pdwCookie, clsid, pUnk});
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwCookie)
{
    IUnknown* pUnk = nullptr;
    {
        std::lock_guard<std::mutex> g(ClassMutex());
        auto& t = ClassTable();
        for (auto it = t.begin(); it != t.end(); ++it) {
            if (it->dwCookie == dwCookie) {
                pUnk = it->pUnk;
                t.erase(it);
                break;
            }
        }
    }
    if (pUnk == nullptr) return E_INVALIDARG;
    pUnk->Release();  // outside the table's lock: the object may end here
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IUnknown> p;
    {
        std::lock_guard<std::mutex> g(ClassMutex());
        for (const ClassEntry& e : ClassTable())
            if (e.clsid == clsid) {
                // Takes a reference while the table is locked, so a concurrent revoke cannot end
                // the object before the query below.
                p = e.pUnk;
                break;
            }
    }
    if (!p) return REGDB_E_CLASSNOTREG;
    return p->QueryInterface(riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> pFactory;
    HRESULT hr = CoGetClassObject(clsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(pFactory.Out()));
    if (FAILED(hr)) return hr;
    return pFactory->CreateInstance(pUnkOuter, riid, ppv);
}
