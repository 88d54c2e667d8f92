/*
 * Keeps the list of client sinks behind a connection point and answers the calls that add, remove
 * and enumerate them. Advise stores a queried reference under a new cookie, Unadvise gives that
 * reference back, and EnumConnections works on a snapshot. Outside the destructor, the list is
 * read and changed under the owner's object lock. The two free functions at the end answer a
 * container's enumeration and lookup from the points it passes in.
 */
#include "com/ComConnection.h"

ConnectionPoint::ConnectionPoint(ComObjectRoot* pOwner, IConnectionPointContainer* pContainer, REFIID riidSink)
    : m_pOwner(pOwner), m_pContainer(pContainer), m_iid(riidSink)
{
}

ConnectionPoint::~ConnectionPoint()
{
    for (Entry& e : m_sinks) e.pSink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // IUnknown gives the point itself, not the container, so the point has its own identity
    // although it shares the owner's count.
    if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
    *ppv = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

ULONG ConnectionPoint::AddRef() { return m_pOwner->InternalAddRef(); }

ULONG ConnectionPoint::Release() { return m_pOwner->InternalRelease(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (pIID == nullptr) return E_POINTER;
    *pIID = m_iid;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (ppCPC == nullptr) return E_POINTER;
    *ppCPC = m_pContainer;
    m_pContainer->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (pdwCookie != nullptr) *pdwCookie = 0;
    if (pUnkSink == nullptr || pdwCookie == nullptr) return E_POINTER;
    IUnknown* pSink = nullptr;
    // The query runs before the lock is taken, so the sink's code does not run under it. The
    // reference it returns is the one the entry keeps, hence no AddRef below.
    if (FAILED(pUnkSink->QueryInterface(m_iid, reinterpret_cast<void**>(&pSink))) || pSink == nullptr)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard<std::recursive_mutex> g(m_pOwner->GetObjectLock());
    DWORD dwCookie = m_dwNextCookie++;
    // After cookie 0xFFFFFFFF the counter wraps to 0 and moves on to 1, because 0 is what a failed
    // Advise leaves in *pdwCookie.
    if (m_dwNextCookie == 0) m_dwNextCookie = 1;
    m_sinks.push_back(Entry{dwCookie, pSink});
    *pdwCookie = dwCookie;
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie)
{
    IUnknown* pSink = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(m_pOwner->GetObjectLock());
        for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
            if (it->dwCookie == dwCookie) {
                // The entry's reference passes to the local pointer, so erasing the entry releases
                // nothing.
                pSink = it->pSink;
                m_sinks.erase(it);
                break;
            }
        }
    }
    if (pSink == nullptr) return CONNECT_E_NOCONNECTION;
    pSink->Release();  // outside the lock: the sink may call back into the object
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    std::vector<EnumConnectionsPolicy::Stored> items;
    {
        std::lock_guard<std::recursive_mutex> g(m_pOwner->GetObjectLock());
        // Each item takes its own reference, so a sink stays valid for the enumerator even after
        // Unadvise.
        for (const Entry& e : m_sinks) items.push_back({ComPtr<IUnknown>(e.pSink), e.dwCookie});
    }
    return ComEnumConnections::Create(std::move(items), ppEnum);
}

size_t ConnectionPoint::GetSinkCount()
{
    std::lock_guard<std::recursive_mutex> g(m_pOwner->GetObjectLock());
    return m_sinks.size();
}

HRESULT EnumConnectionPointsOf(std::initializer_list<ConnectionPoint*> points, IEnumConnectionPoints** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    std::vector<ComPtr<IConnectionPoint>> items;
    // The reference added here counts on the point's owner, so the enumerator keeps the whole
    // container alive.
    for (ConnectionPoint* p : points) items.emplace_back(p);
    return ComEnumConnectionPoints::Create(std::move(items), ppEnum);
}

HRESULT FindConnectionPointOf(std::initializer_list<ConnectionPoint*> points, REFIID riid, IConnectionPoint** ppCP)
{
    if (ppCP == nullptr) return E_POINTER;
    *ppCP = nullptr;
    for (ConnectionPoint* p : points) {
        if (p->GetSinkIID() == riid) {
            *ppCP = p;
            p->AddRef();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}
