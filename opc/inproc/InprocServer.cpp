#include "inproc/InprocServer.h"

#include <dlfcn.h>

#include "toolkit/ToolkitThread.h"

namespace {

// Creates the server objects of one toolkit.
class ServerFactory : public ComObject<ServerFactory, IClassFactory> {
public:
    static constexpr bool kNoModuleLock = true;
    explicit ServerFactory(InprocServer* pModule) : m_pModule(pModule) {}

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        if (m_pModule->StartState() != 1) return E_FAIL;  // stopped since this object was handed out
        return ComCreateInterface<COPCServer>(riid, ppv, static_cast<ServerEnv*>(m_pModule));
    }
    HRESULT LockServer(BOOL fLock) override
    {
        if (fLock) ComModule::Lock();
        else ComModule::Unlock();
        return S_OK;
    }

private:
    InprocServer* m_pModule;
};

}  // namespace

InprocServer::InprocServer(ToolkitApp app, const CLSID& clsid, const RegEntry* pReg, size_t nReg,
                           const void* pModuleAnchor)
    : Toolkit(std::move(app)), m_clsid(clsid), m_pReg(pReg), m_nReg(nReg), m_pAnchor(pModuleAnchor)
{
}

InprocServer::~InprocServer() { ExitOpcServer(0); }

void InprocServer::RunPendingStop()
{
    if (!m_bStopPending.exchange(false)) return;
    if (ServerCount() == 0) ExitOpcServer(0);
}

HRESULT InprocServer::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (!(clsid == m_clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    RunPendingStop();
    if (FAILED(InitOpcServer())) {
        ExitOpcServer(0);  // the next request starts again
        return E_FAIL;
    }
    return ComCreateInterface<ServerFactory>(riid, ppv, this);
}

HRESULT InprocServer::CanUnloadNow()
{
    RunPendingStop();
    if (ComModule::GetLockCount() != 0 || StartState() != 0) return S_FALSE;
    // Every object is gone, so every update thread that ended its own server was handed over
    // before: once joined, no thread runs the library's code.
    JoinEndedThreads();
    return S_OK;
}

void InprocServer::LeaveServer(COPCServer* p)
{
    Toolkit::LeaveServer(p);
    if (ServerCount() != 0) return;
    // The stop joins the toolkit's threads: never on one of them. Nor does a toolkit thread
    // wait here for the start and stop lock, which a stop holds while it joins that thread;
    // the noted stop does nothing when the toolkit is no longer running.
    if (OnToolkitThread()) m_bStopPending = true;
    else if (StartState() == 1) ExitOpcServer(0);
}

RegVariables InprocServer::Variables() const
{
    Dl_info info{};
    std::string sPath = dladdr(m_pAnchor, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
    return {{u"MODULE", std::u16string(sPath.begin(), sPath.end())}};
}

HRESULT InprocServer::Register() { return RegisterTable(m_pReg, m_nReg, Variables()); }

HRESULT InprocServer::Unregister() { return UnregisterTable(m_pReg, m_nReg, Variables()); }
