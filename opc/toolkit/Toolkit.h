// The toolkit's process-wide start and stop: the settings, the back end, the refresh
// timer, the address space and the set of live server objects, shared by every server
// object of the process.
//
// An application (the gateway, the sample server) describes itself with a ToolkitApp: its
// settings key, the default of ConfigFlags and the factory and closing call of its back
// end. Start and stop run under a process-lifetime mutex that is never deleted, so a start
// racing a stop (in-process servers, clients on several threads) is always ordered, and the
// toolkit can start again after a stop with final state 0.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/RefreshTimer.h"
#include "toolkit/Server.h"

struct ToolkitApp {
    std::u16string sKey;                         // settings key under HKCU and HKLM
    DWORD dwDefaultConfigFlags = 0;              // written when ConfigFlags is missing
    std::function<IODriver*()> createDriver;     // the back end (null: none could be made)
    std::function<void()> exitDriver;            // closing call after the servers are gone
};

// ConfigFlags bits.
enum : DWORD {
    CONFIG_FILEMODE = 0x7,    // 0: the back end fills the address space; 1: the file does
    CONFIG_OPENTHREAD = 0x10, // open the back end on a thread of its own
    CONFIG_SAVEUSED = 0x20,   // at exit, write the items in use
    CONFIG_OPENFIRST = 0x40,  // open the back end before the file is read
    CONFIG_WRITEALL = 0x80,   // at start open with file mode 0 and write every item
};

class Toolkit : public ServerEnv {
public:
    struct Settings {
        DWORD dwInitCallbackDelay = 0;  // ms
        DWORD dwMinRefresh = 10;        // ms
        double dAcceptableDelay = 0.2;  // seconds (stored in hundredths)
        DWORD dwConfigFlags = 0;
        std::u16string sTargetName;
        std::u16string sFileName;
    };

    explicit Toolkit(ToolkitApp app);
    ~Toolkit() override;

    // Starts once: back end, timer, serving. S_FALSE when started already; E_FAIL when the
    // back end cannot be made; else the result of StartServing (a failure shows the
    // start-failure message).
    HRESULT InitOpcServer();
    // Stops: saves the address space as the settings ask, stops the timer, deletes the back
    // end and the address space, ends every server object. finalState 0 lets it start again.
    void ExitOpcServer(int finalState);
    HRESULT StartServing();
    // Reads the settings (HKCU before HKLM) with their fallbacks; writes missing ones to HKLM.
    LONG LoadSettings();
    // At exit: writes the item-definition file when the machine key's settings ask for it.
    HRESULT SaveAddressSpace();

    int StartState();
    Settings GetSettings();
    void SetServerState(DWORD dwState) { m_dwServerState = dwState; }
    // Joins the open thread when one runs (tests wait for it this way).
    void WaitOpened();

    // ---- ServerEnv ----
    AddressSpace* Space() override { return m_pSpace.get(); }
    void OnGroupEvent(COPCGroupImpl* pGroup, DWORD dwCode) override;
    void* SetTimer(COPCGroupImpl* pGroup, DWORD dwRate) override;
    void KillTimer(void* h) override;
    uint32_t Tick() override;
    DWORD MinRefresh() override;
    DWORD InitCallbackDelay() override;
    HRESULT Refresh(COPCGroupImpl* pGroup, DWORD dwMaxAge) override;
    IODriver* Driver() override { return m_pDriver.get(); }
    DWORD ServerState() override { return m_dwServerState; }
    double AcceptableDelayMs() override;
    void JoinServer(COPCServer* p) override;
    void LeaveServer(COPCServer* p) override;
    void AdoptEndedThread(std::thread t) override;
    size_t ServerCount();
    // Joins the update threads that ended their own servers (AdoptEndedThread); nothing on a
    // toolkit thread. The stop runs it too.
    void JoinEndedThreads();

    // The tick source of the timer (tests step it); set before InitOpcServer.
    std::function<uint32_t()> tickSource;

private:
    ToolkitApp m_app;
    std::recursive_mutex m_stateLock;  // start and stop; lives as long as the object
    int m_nStartState = 0;
    std::mutex m_settingsLock;
    Settings m_settings;
    std::atomic<DWORD> m_dwServerState{OPC_STATUS_NOCONFIG};
    std::unique_ptr<IODriver> m_pDriver;
    std::unique_ptr<AddressSpace> m_pSpace;
    std::unique_ptr<COPCTimer> m_pTimer;
    std::thread m_openThread;
    std::mutex m_serversLock;
    std::set<COPCServer*> m_servers;
    std::mutex m_endedLock;
    std::vector<std::thread> m_ended;
};
