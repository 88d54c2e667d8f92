// Connection points: how an object calls its clients back.
//
// A ConnectionPoint is a part of its container object: it shares the container's reference
// count and object lock, and keeps the sinks that clients advised, each under a cookie that
// is unique in that point and never 0. The container answers IConnectionPointContainer with
// the helpers below over the list of its points.
#pragma once

#include <initializer_list>
#include <vector>

#include "com/ComEnum.h"
#include "com/ComObject.h"

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
    static constexpr const IID& iid = IID_IConnectionPoint;
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr const IID& iid = IID_IConnectionPointContainer;
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

class ConnectionPoint : public IConnectionPoint {
public:
    // pOwner: the container object, whose count and lock the point shares; pContainer: its
    // IConnectionPointContainer; riidSink: the interface every sink must answer.
    ConnectionPoint(ComObjectRoot* pOwner, IConnectionPointContainer* pContainer, REFIID riidSink);
    // Releases the sinks still advised.
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // The sink is queried for the point's interface (CONNECT_E_CANNOTCONNECT when it lacks it).
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    // CONNECT_E_NOCONNECTION for a cookie that is not advised.
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    REFIID GetSinkIID() const { return m_iid; }
    // Sinks advised now.
    size_t GetSinkCount();
    // The sink at position i with a reference taken under the object lock (empty when the
    // list has become shorter), so that a callback can be made outside the lock.
    template <class Sink>
    ComPtr<Sink> GetSinkAt(size_t i)
    {
        std::lock_guard<std::recursive_mutex> g(m_pOwner->GetObjectLock());
        if (i >= m_sinks.size()) return ComPtr<Sink>();
        // The stored pointer is what the sink's QueryInterface gave for the point's interface.
        return ComPtr<Sink>(static_cast<Sink*>(m_sinks[i].pSink));
    }

    // Every sink advised now, each with a reference taken under the object lock, and, when
    // pCookies is given, their cookies in the same order.
    template <class Sink>
    std::vector<ComPtr<Sink>> GetSinks(std::vector<DWORD>* pCookies = nullptr)
    {
        std::lock_guard<std::recursive_mutex> g(m_pOwner->GetObjectLock());
        std::vector<ComPtr<Sink>> sinks;
        sinks.reserve(m_sinks.size());
        if (pCookies != nullptr) pCookies->clear();
        for (const Entry& e : m_sinks) {
            sinks.emplace_back(static_cast<Sink*>(e.pSink));
            if (pCookies != nullptr) pCookies->push_back(e.dwCookie);
        }
        return sinks;
    }

private:
    struct Entry {
        DWORD dwCookie;
        IUnknown* pSink;  // one reference held
    };
    ComObjectRoot* m_pOwner;
    IConnectionPointContainer* m_pContainer;
    IID m_iid;
    std::vector<Entry> m_sinks;
    DWORD m_dwNextCookie = 1;
};

// IConnectionPointContainer's two calls over a container's points.
HRESULT EnumConnectionPointsOf(std::initializer_list<ConnectionPoint*> points, IEnumConnectionPoints** ppEnum);
HRESULT FindConnectionPointOf(std::initializer_list<ConnectionPoint*> points, REFIID riid, IConnectionPoint** ppCP);
