// An in-process data-access server: one application's toolkit behind the four exports of a
// shared library (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer).
//
// The toolkit starts with the first class-object request and stops when the last server
// object is released. That release may happen on a thread of the toolkit (a refresh or an
// update round holding the last reference), which the stop has to wait for: there the stop
// is only noted, and the next call of a client into the library (a class-object request,
// DllCanUnloadNow) or the library's unloading carries it out.
#pragma once

#include <atomic>

#include "com/ComRegister.h"
#include "toolkit/Toolkit.h"

class InprocServer : public Toolkit {
public:
    // pModuleAnchor: any address inside the library (its path is what registration stores).
    InprocServer(ToolkitApp app, const CLSID& clsid, const RegEntry* pReg, size_t nReg, const void* pModuleAnchor);
    ~InprocServer() override;

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
    HRESULT CanUnloadNow();
    HRESULT Register();
    HRESULT Unregister();

    void LeaveServer(COPCServer* p) override;
    bool StopPending() const { return m_bStopPending.load(); }

private:
    void RunPendingStop();
    RegVariables Variables() const;

    CLSID m_clsid;
    const RegEntry* m_pReg;
    size_t m_nReg;
    const void* m_pAnchor;
    std::atomic<bool> m_bStopPending{false};
};

// The exports' signatures.
extern "C" {
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
}

// Defines the four exports of a library over the InprocServer that module() returns.
#define ORV_INPROC_EXPORTS(module)                                                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p) \
    {                                                                                                           \
        return module().GetClassObject(c, i, p);                                                                \
    }                                                                                                           \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return module().CanUnloadNow(); } \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return module().Register(); }   \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return module().Unregister(); }
