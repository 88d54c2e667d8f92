// The gateway's back end for one runtime: a client of its diagnostic protocol that logs in
// when the target names a user, maps the runtime's symbol tree into the address space, reads
// and writes values in batches of 500, reads and writes whole arrays and sub-arrays, makes
// array elements and sub-arrays on demand, and restores a lost connection on a thread of its
// own.
//
// m_lock guards the protocol client: every command and every exchange of the client objects
// happens under it. The address space is never called with m_lock held, so its lock and
// m_lock are never taken in the other order (CreateItem, called under the address space's
// lock, takes no m_lock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "gateway/TargetList.h"
#include "toolkit/AddressSpace.h"

class DCmdGenerator;
class DCmdIntpBase;
class DItemID;

class TargetSource : public IODriver {
public:
    struct Hooks {
        std::function<AddressSpace*()> space;    // the toolkit's address space
        std::function<void(DWORD)> setState;     // the server state GetStatus reports
        // Called before each pause of the reconnection (tests hold the thread here); the
        // pause itself ends early when the source is being deleted.
        std::function<void()> beforePause;
    };

    static constexpr size_t kBatch = 500;          // identifiers per value command
    static constexpr short kBrowseCount = 100;     // children per browse command
    static constexpr DWORD kRetryMs = 10000;       // pause between reconnection attempts
    // Quality of a whole array the runtime cut to its stream: uncertain, high limited.
    static constexpr WORD kQualityTruncated = 0x42;

    TargetSource(uint16_t nIndex, const std::u16string& sPrefix, Hooks hooks);
    // Stops the reconnection cooperatively (it ends within one command's time), then ends the
    // session.
    ~TargetSource() override;

    LONG Write(LONG nCount, IOITEM* pItems) override;
    LONG Read(LONG nCount, IOITEM* pItems) override;
    HRESULT Open(LPCWSTR sTargetName, DWORD dwConfigFlags) override;
    void Idle() override;
    HRESULT CreateItem(LPCWSTR sItemID) override;

    bool Reconnecting() const { return m_bReconnecting.load(); }
    bool Opened() const { return m_bOpened.load(); }
    void SetRetryPeriod(DWORD ms) { m_dwRetryMs = ms; }

private:
    // Makes the transport client and its generator anew (under m_lock): false without memory.
    bool NewClient();
    void DeleteClient();
    // Init (and login when a user is named) on the current client: 0 or an error.
    HRESULT StartSession();
    // Probes "$": the executive's identifier, or an error.
    short Probe(DItemID* pExec);
    // Adds the items below parent to the address space: 0 or the first failure (<= -100).
    short BrowseSymbols(const std::u16string& sParent, const DItemID& parent, DWORD dwFlags);
    LONG ReadArrays(LONG nCount, IOITEM* pItems, bool* pbLost);
    LONG WriteArrays(LONG nCount, IOITEM* pItems, bool* pbLost);
    bool Mine(const IOITEM& it) const { return it.address.wTarget == m_nIndex; }
    // Starts the reconnection unless one runs (under m_lock).
    void StartReconnect();
    void ReconnectThread();
    // Waits the retry period: false when the source is being deleted.
    bool Pause();
    void SetState(DWORD s);

    const uint16_t m_nIndex;
    std::u16string m_sPrefix;
    Hooks m_hooks;
    TargetSpec m_spec;
    uint32_t m_dwAddr = 0;
    DWORD m_dwFlags = 0;
    std::atomic<DWORD> m_dwRetryMs{kRetryMs};
    std::atomic<bool> m_bOpened{false};
    std::atomic<bool> m_bReconnecting{false};
    std::atomic<bool> m_bStop{false};
    std::thread m_reconnect;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    std::unique_ptr<DCmdIntpBase> m_pClient;  // DTcpClient or DMmfClient
    std::unique_ptr<DCmdGenerator> m_pGen;
};
