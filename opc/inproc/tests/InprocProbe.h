// A data-access client in a test program: loads an in-process server with dlopen and drives
// it through its exports and interfaces only (create a server, browse, add a group and items,
// subscribe, read, write).
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "com/ComConnection.h"
#include "com/ComEnum.h"
#include "com/ComObject.h"
#include "com/OpcDa.h"
#include "inproc/InprocServer.h"

namespace inproc_probe {

// The library and its exports.
struct Library {
    explicit Library(const char* sPath)
    {
        h = dlopen(sPath, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(h, nullptr) << dlerror();
        if (h == nullptr) return;
        getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(h, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(h, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<DllRegisterServerFn>(dlsym(h, "DllUnregisterServer"));
    }
    ~Library()
    {
        if (h != nullptr) dlclose(h);
    }
    // A new server object through the class object; null on failure (*phr says why).
    ComPtr<IOPCServer> NewServer(const CLSID& clsid, HRESULT* phr = nullptr)
    {
        ComPtr<IClassFactory> cf;
        ComPtr<IOPCServer> s;
        HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(cf.Out()));
        if (SUCCEEDED(hr)) hr = cf->CreateInstance(nullptr, IID_IOPCServer, reinterpret_cast<void**>(s.Out()));
        if (phr != nullptr) *phr = hr;
        return s;
    }
    // DllCanUnloadNow once the client's last release has taken effect: a server may still be
    // held for a moment by its update thread after the client let go (the stop then follows
    // at the next call into the library). Bounded only against a hang.
    HRESULT CanUnloadAfterRelease()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        HRESULT hr = S_FALSE;
        while ((hr = canUnloadNow()) != S_OK && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return hr;
    }
    void* h = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllRegisterServerFn unregisterServer = nullptr;
};

// Every item ID of the server's address space (flat browse).
inline std::vector<std::u16string> BrowseFlat(IOPCServer* s)
{
    std::vector<std::u16string> out;
    ComPtr<IOPCBrowseServerAddressSpace> b;
    if (s->QueryInterface(IID_IOPCBrowseServerAddressSpace, reinterpret_cast<void**>(b.Out())) != S_OK) return out;
    ComPtr<IEnumString> e;
    if (b->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, e.Out()) != S_OK) return out;
    LPOLESTR p = nullptr;
    ULONG n = 0;
    while (e->Next(1, &p, &n) == S_OK && n == 1) {
        out.emplace_back(p);
        CoTaskMemFree(p);
    }
    return out;
}

// A client's data callback: keeps the last value per client handle and counts callbacks.
class Sink : public ComObject<Sink, IOPCDataCallback> {
public:
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD n, OPCHANDLE* h, VARIANT* v, WORD* q, FILETIME*,
                         HRESULT*) override
    {
        {
            std::lock_guard<std::mutex> g(m);
            for (DWORD i = 0; i < n; ++i) {
                VARIANT d;
                VariantInit(&d);
                values[h[i]] = VariantChangeType(&d, &v[i], 0, VT_R8) == S_OK ? d.dblVal : -1e300;
                qualities[h[i]] = q[i];
            }
            ++nChanges;
        }
        cv.notify_all();
        if (onChange) onChange();
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                           HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override { return S_OK; }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

    // Waits until pred holds (bounded only against a hang; nothing depends on the time).
    template <class P>
    bool WaitFor(P pred, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, bound, [&] { return pred(); });
    }

    std::mutex m;
    std::condition_variable cv;
    std::map<OPCHANDLE, double> values;
    std::map<OPCHANDLE, WORD> qualities;
    int nChanges = 0;
    std::function<void()> onChange;
};

// A group of a server with items (client handle = position) and, when wanted, a sink.
struct Group {
    Group(IOPCServer* s, const std::vector<std::u16string>& ids, DWORD dwRate = 100) : server(s)
    {
        DWORD dwRevised = 0;
        EXPECT_EQ(s->AddGroup(u"probe", TRUE, dwRate, 1, nullptr, nullptr, 0, &hServer, &dwRevised, IID_IOPCItemMgt,
                              reinterpret_cast<LPUNKNOWN*>(mgt.Out())),
                  S_OK);
        if (!mgt) return;
        std::vector<OPCITEMDEF> defs(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            defs[i].szItemID = const_cast<LPWSTR>(ids[i].c_str());
            defs[i].bActive = TRUE;
            defs[i].hClient = static_cast<OPCHANDLE>(i);
        }
        OPCITEMRESULT* pRes = nullptr;
        HRESULT* pErr = nullptr;
        EXPECT_EQ(mgt->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &pRes, &pErr), S_OK);
        for (size_t i = 0; pRes != nullptr && i < defs.size(); ++i) {
            handles.push_back(pRes[i].hServer);
            CoTaskMemFree(pRes[i].pBlob);
        }
        CoTaskMemFree(pRes);
        CoTaskMemFree(pErr);
        mgt->QueryInterface(IID_IOPCSyncIO, reinterpret_cast<void**>(sync.Out()));
    }
    ~Group() { Remove(); }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    // Releases the group and removes it from its server.
    void Remove()
    {
        if (!mgt) return;
        sync.Reset();
        mgt.Reset();
        server->RemoveGroup(hServer, FALSE);
    }
    // fnOnChange is in place before the first callback can come.
    void Subscribe(std::function<void()> fnOnChange = {})
    {
        sink = ComCreate<Sink>();
        sink->onChange = std::move(fnOnChange);
        ComPtr<IConnectionPointContainer> cpc;
        ASSERT_EQ(mgt->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(cpc.Out())), S_OK);
        ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(cpc->FindConnectionPoint(IID_IOPCDataCallback, cp.Out()), S_OK);
        ASSERT_EQ(cp->Advise(sink->GetUnknown(), &cookie), S_OK);
    }
    // Values read from the device as doubles (NaN-free: -1e300 when not a number).
    std::vector<double> Read(std::vector<WORD>* pQualities = nullptr)
    {
        std::vector<double> out;
        OPCITEMSTATE* pStates = nullptr;
        HRESULT* pErr = nullptr;
        if (sync->Read(OPC_DS_DEVICE, static_cast<DWORD>(handles.size()), handles.data(), &pStates, &pErr) < 0)
            return out;
        for (size_t i = 0; i < handles.size(); ++i) {
            VARIANT d;
            VariantInit(&d);
            out.push_back(VariantChangeType(&d, &pStates[i].vDataValue, 0, VT_R8) == S_OK ? d.dblVal : -1e300);
            if (pQualities != nullptr) pQualities->push_back(pStates[i].wQuality);
            VariantClear(&pStates[i].vDataValue);
        }
        CoTaskMemFree(pStates);
        CoTaskMemFree(pErr);
        return out;
    }
    HRESULT Write(size_t i, double d)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_R8;
        v.dblVal = d;
        HRESULT* pErr = nullptr;
        HRESULT hr = sync->Write(1, &handles[i], &v, &pErr);
        if (hr == S_FALSE && pErr != nullptr) hr = pErr[0];
        CoTaskMemFree(pErr);
        return hr;
    }
    IOPCServer* server;
    OPCHANDLE hServer = 0;
    ComPtr<IOPCItemMgt> mgt;
    ComPtr<IOPCSyncIO> sync;
    ComPtr<Sink> sink;
    DWORD cookie = 0;
    std::vector<OPCHANDLE> handles;
};

}  // namespace inproc_probe
