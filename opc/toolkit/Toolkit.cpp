/*
 * Starts and stops what the server objects of the process share, and answers the calls they make
 * on their environment. InitOpcServer makes the back end and the timer, then StartServing reads
 * the settings and, as the ConfigFlags bits say, opens the back end and loads or writes the item
 * file. ExitOpcServer ends the open thread and the timer first, then the servers, then the back
 * end and the address space. m_nStartState, kept under m_stateLock, orders the two: 0 can start, 1
 * started, 2 stopping or stopped for good.
 */
#include "toolkit/ToolkitThread.h"
#include "toolkit/Toolkit.h"

#include <cstdio>

#include "platform/OSSettings.h"
#include "toolkit/ItemDefFile.h"

namespace {

constexpr XLONG kMaxStringBytes = 512;

// A DWORD value of the key in a hive.
bool QueryDWord(OSRegHive hive, const std::u16string& sKey, const char16_t* sName, DWORD* pdw)
{
    XDWORD dw = 0;
    if (OSRegQueryDWord(hive, sKey.c_str(), sName, &dw) != OS_REG_OK) return false;
    *pdw = dw;
    return true;
}

// A string value of at most 512 bytes (255 characters and the terminator).
bool QueryString(OSRegHive hive, const std::u16string& sKey, const char16_t* sName, std::u16string* ps)
{
    char16_t buf[kMaxStringBytes / 2];
    XLONG nLen = 0;
    if (OSRegQueryString(hive, sKey.c_str(), sName, buf, kMaxStringBytes / 2, &nLen) != OS_REG_OK) return false;
    *ps = std::u16string(buf, static_cast<size_t>(nLen));
    return true;
}

}  // namespace

Toolkit::Toolkit(ToolkitApp app) : m_app(std::move(app))
{
    m_settings.dwConfigFlags = m_app.dwDefaultConfigFlags;
}

Toolkit::~Toolkit() { ExitOpcServer(2); }

int Toolkit::StartState()
{
    std::lock_guard<std::recursive_mutex> g(m_stateLock);
    return m_nStartState;
}

Toolkit::Settings Toolkit::GetSettings()
{
    std::lock_guard<std::mutex> g(m_settingsLock);
    return m_settings;
}

LONG Toolkit::LoadSettings()
{
    const std::u16string& k = m_app.sKey;
    // Begun from the defaults and published in one step at the end, so a value deleted from both
    // hives falls back instead of keeping its last reading, and GetSettings never sees a half-read
    // set.
    Settings s;
    s.dwConfigFlags = m_app.dwDefaultConfigFlags;
    bool bMachine = OSRegCreateKey(OS_HKLM, k.c_str()) == OS_REG_OK || OSRegOpenKey(OS_HKLM, k.c_str()) == OS_REG_OK;
    bool bUser = OSRegCreateKey(OS_HKCU, k.c_str()) == OS_REG_OK || OSRegOpenKey(OS_HKCU, k.c_str()) == OS_REG_OK;
    if (bMachine || bUser) {
        // Each value is looked up on its own: one missing from the user's hive is still taken from
        // the machine's.
        auto dword = [&](const char16_t* sName, DWORD* pdw) {
            return (bUser && QueryDWord(OS_HKCU, k, sName, pdw)) || (bMachine && QueryDWord(OS_HKLM, k, sName, pdw));
        };
        auto text = [&](const char16_t* sName, std::u16string* ps) {
            return (bUser && QueryString(OS_HKCU, k, sName, ps)) || (bMachine && QueryString(OS_HKLM, k, sName, ps));
        };
        DWORD dw = 0;
        if (dword(u"InitCallbackDelay", &dw)) s.dwInitCallbackDelay = dw;
        if (dword(u"MinRefresh", &dw)) s.dwMinRefresh = dw;
        // A stored 20 becomes 0.2 seconds here and 200 ms in AcceptableDelayMs.
        if (dword(u"AcceptableDelay", &dw)) s.dAcceptableDelay = dw * 0.01;
        if (dword(u"ConfigFlags", &dw)) {
            s.dwConfigFlags = dw;
        } else if (bMachine) {
            OSRegSetDWord(OS_HKLM, k.c_str(), u"ConfigFlags", s.dwConfigFlags);
        }
        if (!text(u"TargetName", &s.sTargetName)) {
            s.sTargetName.clear();
            if (bMachine) OSRegSetString(OS_HKLM, k.c_str(), u"TargetName", u"");
        }
        if (!text(u"FileName", &s.sFileName)) {
            s.sFileName.clear();
            if (bMachine) OSRegSetString(OS_HKLM, k.c_str(), u"FileName", u"");
        }
    }
    std::lock_guard<std::mutex> g(m_settingsLock);
    m_settings = s;
    return 0;
}

HRESULT Toolkit::SaveAddressSpace()
{
    DWORD dwFlags = 0;
    std::u16string sFile;
    // Read afresh from the machine hive, not from m_settings: a change stored there while the
    // server ran counts, a value in the user's hive doesn't.
    if (!QueryDWord(OS_HKLM, m_app.sKey, u"ConfigFlags", &dwFlags) ||
        !QueryString(OS_HKLM, m_app.sKey, u"FileName", &sFile))
        return E_FAIL;
    if (m_pSpace == nullptr) return E_FAIL;
    if ((dwFlags & CONFIG_SAVEUSED) != 0) return SaveItemDefFile(*m_pSpace, sFile.c_str(), true);
    if ((dwFlags & CONFIG_WRITEALL) != 0) return SaveItemDefFile(*m_pSpace, sFile.c_str(), false);
    return S_OK;
}

HRESULT Toolkit::StartServing()
{
    m_dwServerState = OPC_STATUS_FAILED;
    if (m_pSpace == nullptr) m_pSpace = std::make_unique<AddressSpace>();
    if (m_pDriver == nullptr) return E_FAIL;
    m_pSpace->SetDriver(m_pDriver.get());
    LoadSettings();
    Settings s = GetSettings();
    const DWORD f = s.dwConfigFlags;
    IODriver* pDriver = m_pDriver.get();
    // The target name is copied into the thread, which may outlive this call. The result of Open
    // is dropped there, so the start can report S_OK before the back end is known to be open.
    auto startOpenThread = [this, pDriver, sTarget = s.sTargetName] {
        m_openThread = std::thread([this, pDriver, sTarget] {
            MarkToolkitThread();
            // The flags as they are when the thread runs.
            pDriver->Open(sTarget.c_str(), GetSettings().dwConfigFlags);
        });
    };
    if ((f & CONFIG_WRITEALL) != 0) {
        // With flags 0x81 the back end is opened with 0x80 and fills the address space itself; the
        // file is then written, not loaded.
        HRESULT hr = pDriver->Open(s.sTargetName.c_str(), f & ~DWORD{CONFIG_FILEMODE});
        if (hr < 0) return hr;
        return SaveItemDefFile(*m_pSpace, s.sFileName.c_str(), false);
    }
    if ((f & CONFIG_OPENFIRST) != 0) {
        // A file mode keeps the open on this thread, so that it has finished before the file is
        // read: 0x50 uses a thread, 0x51 doesn't.
        if ((f & CONFIG_OPENTHREAD) != 0 && (f & CONFIG_FILEMODE) == 0) {
            startOpenThread();
        } else {
            HRESULT hr = pDriver->Open(s.sTargetName.c_str(), f);
            if (hr < 0) return hr;
        }
    }
    DWORD dwMode = f & CONFIG_FILEMODE;
    if (dwMode == 1) {
        HRESULT hr = LoadItemDefFile(*m_pSpace, s.sFileName.c_str());
        if (FAILED(hr)) return hr;
    } else if (dwMode != 0) {
        // Modes 2 to 7 end the start here, even if the back end has been opened above.
        return E_FAIL;
    }
    if ((f & CONFIG_OPENFIRST) != 0) return S_OK;
    if ((f & CONFIG_OPENTHREAD) != 0) {
        startOpenThread();
        return S_OK;
    }
    HRESULT hr = pDriver->Open(s.sTargetName.c_str(), f);
    return hr < 0 ? hr : S_OK;
}

HRESULT Toolkit::InitOpcServer()
{
    std::lock_guard<std::recursive_mutex> g(m_stateLock);
    if (m_nStartState == 1) return S_FALSE;
    if (m_nStartState == 2) return E_FAIL;  // stopped for good
    // Set before anything can fail, so that ExitOpcServer also cleans up after a failed start;
    // until it has run, another call here gets S_FALSE.
    m_nStartState = 1;
    // The back end is made again after a stop that allows a restart.
    if (m_pDriver == nullptr && m_app.createDriver) m_pDriver.reset(m_app.createDriver());
    if (m_pDriver == nullptr) return E_FAIL;
    try {
        m_pTimer = std::make_unique<COPCTimer>([this] {
            if (m_pDriver != nullptr) m_pDriver->Idle();
        }, tickSource);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = StartServing();
    if (hr < 0) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "Start of the Server failed\nServer will be terminated.(err=%i)",
                      static_cast<int>(hr));
        MessageBox(buf, "Orv OPC Error");
    }
    return hr;
}

void Toolkit::WaitOpened()
{
    if (m_openThread.joinable()) m_openThread.join();
}

void Toolkit::ExitOpcServer(int finalState)
{
    // Joined before the state lock is taken, so an ending thread that needs that lock can still
    // finish.
    JoinEndedThreads();
    std::lock_guard<std::recursive_mutex> g(m_stateLock);
    if (m_nStartState != 1) return;
    // State 2 makes a nested call on this thread return early. The lock stays held through the
    // join below, so Open on its own thread must not call StartState, InitOpcServer or
    // ExitOpcServer.
    m_nStartState = 2;
    // The open thread is waited for: the back end it uses goes next.
    WaitOpened();
    SaveAddressSpace();
    // Stopped before it goes: its last refresh may release a group, which removes its entry
    // through m_pTimer.
    if (m_pTimer != nullptr) m_pTimer->Stop();
    // The unique_ptr is cleared before the timer's destructor runs, so from here on SetTimer
    // returns null and KillTimer does nothing.
    m_pTimer.reset();
    // Server objects end before the back end and the address space they use.
    std::vector<COPCServer*> servers;
    {
        std::lock_guard<std::mutex> gs(m_serversLock);
        // Copied with a reference each, then shut down with m_serversLock free: LeaveServer takes
        // that lock and changes the set.
        servers.assign(m_servers.begin(), m_servers.end());
        for (COPCServer* p : servers) p->AddRef();
    }
    for (COPCServer* p : servers) {
        p->Shutdown();
        p->Release();
    }
    m_pDriver.reset();
    m_pSpace.reset();
    if (m_app.exitDriver) m_app.exitDriver();
    m_nStartState = finalState;
}

// ---- ServerEnv ----

void Toolkit::OnGroupEvent(COPCGroupImpl* pGroup, DWORD dwCode)
{
    if (m_pDriver != nullptr) m_pDriver->OnGroupEvent(pGroup, dwCode);
}

void* Toolkit::SetTimer(COPCGroupImpl* pGroup, DWORD dwRate)
{
    return m_pTimer != nullptr ? m_pTimer->SetTimer(pGroup, dwRate) : nullptr;
}

void Toolkit::KillTimer(void* h)
{
    if (m_pTimer != nullptr && h != nullptr) m_pTimer->KillTimer(static_cast<TimerCore::Handle>(h));
}

uint32_t Toolkit::Tick() { return tickSource ? tickSource() : COPCTimer::MonotonicTick(); }

DWORD Toolkit::MinRefresh() { return GetSettings().dwMinRefresh; }

DWORD Toolkit::InitCallbackDelay() { return GetSettings().dwInitCallbackDelay; }

double Toolkit::AcceptableDelayMs() { return GetSettings().dAcceptableDelay * 1000.0; }

HRESULT Toolkit::Refresh(COPCGroupImpl* pGroup, DWORD dwMaxAge) { return pGroup->RefreshMaxAge(dwMaxAge, 0, nullptr); }

void Toolkit::JoinServer(COPCServer* p)
{
    std::lock_guard<std::mutex> g(m_serversLock);
    m_servers.insert(p);
}

void Toolkit::LeaveServer(COPCServer* p)
{
    std::lock_guard<std::mutex> g(m_serversLock);
    m_servers.erase(p);
}

void Toolkit::AdoptEndedThread(std::thread t)
{
    std::lock_guard<std::mutex> g(m_endedLock);
    // Kept for a later join, because destroying a std::thread that is still joinable calls
    // std::terminate.
    m_ended.push_back(std::move(t));
}

void Toolkit::JoinEndedThreads()
{
    if (OnToolkitThread()) return;  // such a thread may be one of them
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> g(m_endedLock);
        // Swapped out so that the joins run without m_endedLock and other threads can still hand
        // theirs over meanwhile.
        ended.swap(m_ended);
    }
    for (std::thread& t : ended) t.join();
}

size_t Toolkit::ServerCount()
{
    std::lock_guard<std::mutex> g(m_serversLock);
    return m_servers.size();
}
