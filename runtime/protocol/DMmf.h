// Shared-memory server and client of the diagnostic protocol.
//
// The listen task "MmfListen" answers greetings on the listen channel "OrvMMF": it takes a
// slot of the client table, creates the per-client channel "OrvMMF<slot>" and starts the
// slot's work task "MmfSrvWork", then answers with the slot number (or the failure). The
// client relay DMmfClient greets, opens the per-client channel and carries its generator's
// commands over it on the caller's thread; a work thread of its own keeps an idle
// connection alive with a keep-alive every refresh step without a command.
#pragma once

#include <atomic>

#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DMmfProtocol.h"

// The server side of one shared-memory connection.
class ORV_API DMmfServer : public DCmdGenBase, public OSTask {
public:
    DMmfServer(DCmdIntpBase* pIntp, XSHORT nCliIndex);
    ~DMmfServer() override;

    // Starts the work task on the channel already made; false (the channel released) when
    // it cannot start.
    bool CreateWorkTask();
    bool SetWorkTaskPriority(XWORD wPriorIndex) override;
    XSHORT GetCliIndex() const { return m_nCliIndex; }
    DMmfProtocol* GetMmfProtocol() const { return static_cast<DMmfProtocol*>(m_pProtocol); }
    // Called by the listen task once it has answered the client: until then the ended
    // connection does not mark its slot for deletion.
    void ReleaseSlot() { m_Released.Set(); }

protected:
    XDWORD TaskMain(void* pArg) override;

private:
    XSHORT m_nCliIndex;
    OSEvent m_hWaitEvent;  // set when the work task ends
    OSMutex m_Mutex;       // held by the work task while it runs
    OSEvent m_Released;    // set by ReleaseSlot (manual reset)
};

class DMmfClientTask;

// The client relay over shared memory.
class ORV_API DMmfClient : public DCmdIntpBase {
public:
    DMmfClient();
    ~DMmfClient() override;

    void SetCmdGenerator(DCmdGenBase* pGen) { DCmdIntpBase::SetCmdGenerator(pGen); }
    // Greets the runtime and opens the connection's channel: 0; -307 no server; -104 an
    // answer of another version; the server's refusal (-406 table full); -110 no work
    // thread; or the transport's failure.
    XSHORT StartClient();
    void StopClient();

    XSHORT InterpretCommand() override;
    bool SetWorkTaskPriority(XWORD wPriorIndex) override;
    XSHORT OnDnUploadFinished() override { return XR_NOT_IMPLEMENTED; }
    DMmfProtocol* GetMmfProtocol() const { return m_pMmf; }
    XSHORT GetState() const { return m_nState.load(std::memory_order_acquire); }

    // Body of the work thread.
    XSHORT MmfClientWorkTask();

private:
    XSHORT MmfInit();
    XSHORT MmfExit();
    bool CreateWorkTask();
    bool WaitForWorkTask();

    DMmfClientTask* m_pTask = nullptr;
    DMmfProtocol* m_pMmf;
    std::atomic<XSHORT> m_nState{0};
    std::atomic<XLONG> m_nExchanges{0};  // commands carried so far
    OSEvent m_CmdEvent;                   // wakes the work thread to stop
    OSMutex m_ChanLock;                   // one exchange or keep-alive on the channel at a time
};

extern "C" {
// Starts the shared-memory server (after removing stale channels this runtime left behind
// in a crash); false when the listen channel cannot be made or its task not started.
ORV_API XBOOL InitDMmfSvr(void);
// Stops it: the listen task ends within 1000 ms. True.
ORV_API XBOOL ExitDMmfSvr(void);
// State of the listen task (1 created .. 8 ended), 0 when no server runs.
ORV_API XSHORT GetDMmfSvrState(void);
ORV_API XBOOL InitDMmfCli(void);
ORV_API XBOOL ExitDMmfCli(void);
// Time-out in ms of the connection channels that the server and the clients of this process
// open from now on (MMF_CLIENT_TIMEOUT at start, which peers expect): a peer silent for that
// long is taken for gone. The previous value. Tests shorten it to see a vanished peer sooner.
ORV_API XLONG SetDMmfChannelTimeout(XLONG lTimeout);
}
