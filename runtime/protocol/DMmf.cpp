// Shared-memory listen task, server connections and client relay.
#include "protocol/DMmf.h"

#include <unistd.h>

#include <atomic>
#include <new>

#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "protocol/DCliTbl.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

// Connects diagnostic clients to the runtime over shared memory, on both sides. The listen task
// receives a greeting, takes a client slot, opens a channel named after it, starts that slot's
// work task and only then answers with the slot number. A client derives the same channel name
// from the answer, then runs its exchanges on the caller's thread while a second thread keeps an
// idle channel alive under a shared lock. An atomic state carries failures between the client's
// threads. Teardown follows one order throughout: signal the thread, wake it, wait for it, and
// only then free what it uses.
constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintInfo = 0x400;
constexpr XLONG kStack = 64000;
constexpr XSHORT kListenPrior = 11;
constexpr XSHORT kWorkPrior = 14;
// Step of the wait in Serve, which counts sleeps rather than reading a clock: with a limit of 250
// ms it would sleep at most three times, at counts 0, 100 and 200.
constexpr XLONG kReadyPollMs = 100;
// This limit and the next only decide when a message is printed; the waits that follow them have
// no limit.
constexpr XLONG kStopWaitMs = 1000;
constexpr XLONG kEndWaitMs = 5000;

// Listen task states.
enum : XSHORT {
    // The state holds the latest outcome. A failure value stays visible while the task goes on
    // listening, until a later greeting is served or the task ends.
    MMF_LS_CREATED = 1,
    MMF_LS_SERVING = 2,
    MMF_LS_RECEIVE_FAILED = 3,
    MMF_LS_CHANNEL_FAILED = 4,
    MMF_LS_TASK_FAILED = 5,
    // Also set when the answer to a client could not be sent in full.
    MMF_LS_NO_SLOT = 6,
    MMF_LS_BAD_VERSION = 7,
    MMF_LS_ENDED = 8,
};

// Each channel takes the value when it is opened. Relaxed access is enough because no other data
// is published through it.
std::atomic<XLONG> s_lChannelTimeout{MMF_CLIENT_TIMEOUT};

XLONG ChannelTimeout() { return s_lChannelTimeout.load(std::memory_order_relaxed); }

void ChannelName(XCHAR* sBuf, size_t nCap, XSHORT nSlot)
{
    // Server and client both build the name here from the same slot number, so they must agree on
    // nothing but that number.
    xsnprintf(sBuf, nCap, MMF_CLIENT_NAME_FMT, static_cast<int>(nSlot));
}

// The listen task "MmfListen".
class DMmfListenServer : public OSTask {
public:
    DMmfListenServer() : m_Listen(true) {}
    // The task uses m_Listen and m_nState, so it must have ended before these members are
    // destroyed; the base class destructor would run too late for that.
    ~DMmfListenServer() override { StopListening(); }

    bool StartListening();
    bool StopListening();
    XSHORT GetState() const { return m_nState.load(std::memory_order_acquire); }

protected:
    XDWORD TaskMain(void*) override;

private:
    XSHORT Serve();
    void SetState(XSHORT n) { m_nState.store(n, std::memory_order_release); }

    DMmfProtocol m_Listen;
    std::atomic<XSHORT> m_nState{MMF_LS_CREATED};
};

DMmfListenServer* s_pListen = nullptr;

bool DMmfListenServer::StartListening()
{
    // The listen channel is made before the task, so a name that is already taken is reported to
    // the caller at once and no thread has to be undone.
    const XSHORT r = m_Listen.InitMmfProtocol(MMF_LISTEN_NAME, MMF_LISTEN_SIZE, -1, true);
    if (r != 0) {
        // Say what holds the name and how to run beside it.
        XCHAR sName[OSShm::MAX_NAME + 40];
        // Without a platform name the messages below show an empty name.
        if (!OSShm::PlatformName(MMF_LISTEN_NAME, sName, OSShm::MAX_NAME + 40)) xstrcpy(sName, 2, u"");
        const OSShmFound found = OSShm::Inspect(MMF_LISTEN_NAME);
        const XCHAR* const sOtherNames =
            u"Remove it, or set the environment variable ORV_SHM_PREFIX to give this runtime's channels "
            u"other names.\n";
        // The prefix is checked first, ahead of any finding about who holds the object.
        if (!OSShm::NamespaceUsable())
            XDPRINT(kPrintErr,
                    u"Shared memory: the environment variable ORV_SHM_PREFIX must be a plain name of at most 64 "
                    u"bytes (no '/' or '\\'); no channel is made.\n");
        else if (found.nHolder == OSSHM_OTHER_USER)
            XDPRINT(kPrintErr,
                    u"Shared memory: the object '%s' belongs to user %i, not to this runtime's user; it is not "
                    u"used. %s",
                    sName, found.nOwner, sOtherNames);
        else if (found.nHolder == OSSHM_LOOSE)
            XDPRINT(kPrintErr,
                    u"Shared memory: the object '%s' belongs to this runtime's user, but other users may open it "
                    u"(mode %03o); it is not used. %s",
                    sName, found.dwMode, sOtherNames);
        else if (found.nHolder == OSSHM_RUNTIME)
            XDPRINT(kPrintErr,
                    u"Shared memory: the channel '%s' is held by another runtime of this user. Each runtime on "
                    u"one machine needs its own: set the environment variable ORV_SHM_PREFIX to a different "
                    u"name for each (its clients use the same value).\n",
                    sName);
        else if (found.nHolder == OSSHM_NO_CHANNEL)
            XDPRINT(kPrintErr,
                    u"Shared memory: the object '%s' of this runtime's user is no channel of a running runtime "
                    u"(another program may hold it); it is not used. %s",
                    sName, sOtherNames);
        else
            XDPRINT(kPrintErr, u"Shared memory: the channel '%s' cannot be created (%s).\n", sName,
                    GetXdgErrorString(r));
        return false;
    }
    // The answer waits for the client's acknowledgement no longer than a client waits: a
    // client that vanished after its greeting cannot hold the listen task.
    m_Listen.SetSendTimeout(MMF_CLIENT_TIMEOUT);
    if (!CreateTask(u"MmfListen", kListenPrior, kStack, 0, nullptr)) {
        // Gives the channel name up again, so that a later start can create it.
        m_Listen.ExitMmfProtocol();
        return false;
    }
    return true;
}

bool DMmfListenServer::StopListening()
{
    // The termination flag goes up before the channel closes, so a task woken by the closing also
    // finds its loop condition false, whatever error its call returned.
    TerminateTask();
    m_Listen.ExitMmfProtocol();  // the task's wait ends with -403
    // No task exists when the start failed, which is the case when InitDMmfSvr deletes the object;
    // there is then nothing to wait for.
    if (!TaskValid()) return true;
    if (!WaitForTask(kStopWaitMs)) {
        XDPRINT(0x300, u"ExitMmfProtocol: MMF server thread was forced to terminate!\n");
        // The task still works on m_Listen, so returning before it has ended would let the caller
        // delete the object under it.
        WaitForTask(OS_INFINITE);
    }
    return true;
}

XDWORD DMmfListenServer::TaskMain(void*)
{
    XDPRINT(kPrintInfo, u"StartMmfServer\n");
    SetState(MMF_LS_SERVING);
    while (!TaskTerminated()) {
        XDPRINT(kPrintInfo, u"StartMmfServer: Waiting for client connection...\n");
        XCHAR aGreeting[MMF_GREETING_BYTES / 2];
        XLONG r = m_Listen.Receive(aGreeting, MMF_GREETING_BYTES);
        if (r == XR_COMM_CLOSED) break;
        // A short message counts as a failure too: a negative result is reported as it is, while a
        // count other than the full greeting is reported as XR_STREAM_RECEIVE.
        if (r != MMF_GREETING_BYTES) {
            XDPRINT(kPrintErr, u"StartMmfServer: Listening failed! Error: %s\n",
                    GetXdgErrorString(static_cast<XRESULT>(r < 0 ? r : XR_STREAM_RECEIVE)));
            SetState(MMF_LS_RECEIVE_FAILED);
            continue;
        }
        // A greeting that does not match gets no answer and takes no slot; the task goes back to
        // listening.
        if (!MmfIsGreeting(aGreeting)) {
            XDPRINT(kPrintErr, u"StartMmfServer: Invalid protocol version!\n");
            SetState(MMF_LS_BAD_VERSION);
            continue;
        }
        // A negative result is sent as the answer as well, so the client learns the reason. Serve
        // has then already set the matching failure state.
        const XSHORT nAnswer = Serve();
        // The state is current before the answer goes out: a client that has its answer
        // finds the greeting served.
        if (nAnswer >= 0) SetState(MMF_LS_SERVING);
        XCHAR aAnswer[MMF_ANSWER_BYTES / 2];
        MmfFormatAnswer(aAnswer, nAnswer);
        r = m_Listen.Send(aAnswer, MMF_ANSWER_BYTES);
        if (r != MMF_ANSWER_BYTES) {
            XDPRINT(kPrintErr, u"StartMmfServer: Listening reply failed! Error: %s\n",
                    GetXdgErrorString(static_cast<XRESULT>(r < 0 ? r : XR_STREAM_SEND)));
            SetState(MMF_LS_NO_SLOT);
        }
    }
    SetState(MMF_LS_ENDED);
    return MMF_LS_ENDED;
}

// Takes a slot, makes its channel and starts its work task: the slot or the failure.
XSHORT DMmfListenServer::Serve()
{
    // A missing client table is treated like a failed allocation, so the client still gets an
    // answer.
    XSHORT nSlot = g_pCliTbl != nullptr ? g_pCliTbl->NewClient(XDG_CLIENT_MMF) : XSHORT(XR_NO_MEMORY);
    XDPRINT(kPrintInfo, u"DCliTbl::NewClient(%i) n: %i\n", XDG_CLIENT_MMF, nSlot);
    if (XIsError(nSlot)) {
        SetState(MMF_LS_NO_SLOT);
        return nSlot;
    }
    DMmfServer* pSrv = static_cast<DMmfServer*>(g_pCliTbl->GetClient(nSlot));
    XCHAR sName[32];
    ChannelName(sName, 32, nSlot);
    // The channel must exist before the work task starts, since that task begins to wait for
    // commands on it straight away.
    XSHORT r = pSrv != nullptr ? pSrv->GetMmfProtocol()->InitMmfProtocol(sName, MMF_CLIENT_SIZE, ChannelTimeout(), true)
                               : XSHORT(XR_NO_MEMORY);
    if (r != 0) {
        XDPRINT(kPrintErr, u"StartMmfServer: InitMmfProtocol() failed! Error: %s\n", GetXdgErrorString(r));
        // Once a slot is taken, every path calls Started exactly once, and on failure before
        // DeleteClient.
        g_pCliTbl->Started(nSlot);
        g_pCliTbl->DeleteClient(nSlot, true);
        SetState(MMF_LS_CHANNEL_FAILED);
        return r;
    }
    const bool bRuns = pSrv->CreateWorkTask();
    g_pCliTbl->Started(nSlot);
    if (!bRuns) {
        XDPRINT(kPrintErr, u"DMmfSvr::CreateWorkTask failed. LastError = %i!\n", 0);
        // Deleting the client frees the slot for the next greeting.
        g_pCliTbl->DeleteClient(nSlot, true);
        SetState(MMF_LS_TASK_FAILED);
        return XR_OS_ERROR;
    }
    // The client is answered once the work task waits for its first command (or ended).
    for (XLONG lWaited = 0; !pSrv->GetMmfProtocol()->GetRecReady() && pSrv->TaskValid() &&
                            lWaited < MMF_CLIENT_TIMEOUT && !TaskTerminated();
         lWaited += kReadyPollMs)
        OSTask::Sleep(kReadyPollMs);
    // From here on the slot may end and be deleted.
    pSrv->ReleaseSlot();
    // Only the number is used from here on; pSrv may already be gone.
    return nSlot;
}

}  // namespace

// ---- DMmfServer -------------------------------------------------------------------------

DMmfServer::DMmfServer(DCmdIntpBase* pIntp, XSHORT nCliIndex)
    : DCmdGenBase(pIntp, new (std::nothrow) DMmfProtocol(true)),
      m_nCliIndex(nCliIndex),
      m_hWaitEvent(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED),
      m_Released(OS_EVENT_MANUAL, OS_EVENT_NONSIGNALED)
{
    XDPRINT(kPrintInfo, u"DMmfServer::DMmfServer(): new DMmfProtocol() = 0x%08x\n", m_pProtocol != nullptr ? 1 : 0);
}

DMmfServer::~DMmfServer()
{
    // The order matters: the flag ends the command loop, m_Released frees a task that waits for
    // the listen task, and closing the channel ends a pending receive. Without any one of these
    // the unlimited wait below could hang.
    TerminateTask();
    m_Released.Set();
    if (m_pProtocol != nullptr) m_pProtocol->Close();  // a pending Receive ends with -403
    if (TaskValid()) {
        if (!m_hWaitEvent.Wait(kEndWaitMs)) XDPRINT(0x700, u"Waiting for m_hWaitEvent - Timeout!\n");
        WaitForTask(OS_INFINITE);
    }
}

bool DMmfServer::CreateWorkTask()
{
    FormatTaskName(u"MmfSrvWork", 0);
    if (CreateTask(nullptr, kWorkPrior, kStack, 0, nullptr)) return true;
    // With no task to serve it, the channel is closed here; the caller then deletes the slot.
    GetMmfProtocol()->Close();
    return false;
}

bool DMmfServer::SetWorkTaskPriority(XWORD wPriorIndex)
{
    return SetPriority(static_cast<XSHORT>(wPriorIndex));
}

XDWORD DMmfServer::TaskMain(void*)
{
    XDPRINT(kPrintInfo, u"MmfServerWorkTask: Memory mapped file name = %s\n", GetMmfProtocol()->GetMmfName());
    m_Mutex.Take();
    XSHORT r = 0;
    XSHORT nCmd = 0;
    do {
        // The loop ends on the first error, which is also how closing the channel from the
        // destructor stops it.
        r = m_pIntp->WaitForCommand(&nCmd);
    } while (!XIsError(r) && !TaskTerminated());
    m_Mutex.Give();
    // The listen task may still look at this connection until it has answered the client.
    m_Released.Wait(OS_INFINITE);
    // The slot is only marked, not deleted: the destructor waits for this very task, so deleting
    // the object from here would wait for itself.
    if (g_pCliTbl != nullptr) g_pCliTbl->MarkDeleteClient(m_nCliIndex);
    XDPRINT(r == XR_COMM_FINISHED ? kPrintInfo : 0x500,
            u"MmfServerWorkTask result: %s, CmdProtocol = 0x%08x, LastError = %i\n", GetXdgErrorString(r), 0, 0);
    m_hWaitEvent.Set();
    // Widening through a signed type keeps the error readable in the exit code: -403 becomes
    // 0xFFFFFE6D and turns back into -403.
    return static_cast<XDWORD>(static_cast<XLONG>(r));
}

// ---- DMmfClient -------------------------------------------------------------------------

// The client's work thread: index 14, 64000 bytes.
class DMmfClientTask : public OSTask {
public:
    explicit DMmfClientTask(DMmfClient* pClient) : m_pClient(pClient) {}

protected:
    XDWORD TaskMain(void*) override { return static_cast<XDWORD>(static_cast<XLONG>(m_pClient->MmfClientWorkTask())); }

private:
    DMmfClient* m_pClient;
};

DMmfClient::DMmfClient()
    : DCmdIntpBase(XDG_CLIENT_MMF, 0),
      m_pMmf(new (std::nothrow) DMmfProtocol(false)),
      m_CmdEvent(OS_EVENT_AUTO, OS_EVENT_NONSIGNALED)
{
    m_pDestProtocol = m_pMmf;
    // The constructor cannot return an error, so the failed allocation is recorded here, and
    // StartClient later reports XR_NO_MEMORY.
    if (m_pMmf == nullptr) m_bConstructed = false;
    if (m_pStream != nullptr) m_pStream->SetCmdDestProtocol(m_pMmf);
}

DMmfClient::~DMmfClient()
{
    // The work thread uses m_pMmf and must be gone first. The stream goes before the protocol
    // because it was given that protocol as its destination.
    StopClient();
    delete m_pStream;
    m_pStream = nullptr;
    delete m_pMmf;
}

XSHORT DMmfClient::StartClient()
{
    // Clears an error left by an earlier connection; the new work thread would otherwise see a
    // state of -100 or below and end at once.
    m_nState.store(0, std::memory_order_release);
    if (m_pMmf == nullptr) return XR_NO_MEMORY;
    XSHORT r;
    {
        // The inner block closes the listen channel before the connection's own channel is opened,
        // so the client does not occupy it longer than the greeting takes.
        DMmfProtocol listen(false);
        r = listen.InitMmfProtocol(MMF_LISTEN_NAME, MMF_LISTEN_SIZE, MMF_CLIENT_TIMEOUT, false);
        if (r != 0) {
            XDPRINT(kPrintErr, u"DMmfClient::StartClient(): Server not found! Error: %s\n", GetXdgErrorString(r));
        } else {
            r = MmfClientGreeting(&listen);
            if (r == XR_INVALID_VERSION)
                XDPRINT(kPrintErr, u"DMmfClient::StartClient(): Invalid protocol version!\n");
            else if (XIsError(r))
                XDPRINT(kPrintErr, u"DMmfClient::StartClient(): Connection failed! Error: %s\n", GetXdgErrorString(r));
        }
    }
    if (!XIsError(r)) {
        XCHAR sName[32];
        // Here r is the slot number from the answer; from the next line on it is a plain result
        // code again.
        ChannelName(sName, 32, r);
        r = m_pMmf->InitMmfProtocol(sName, MMF_CLIENT_SIZE, ChannelTimeout(), false);
        if (r == 0 && !CreateWorkTask()) {
            m_pMmf->ExitMmfProtocol();
            r = XR_TASK_CREATION;
        }
    }
    if (r > 0) r = 0;
    m_nState.store(r, std::memory_order_release);
    return r;
}

bool DMmfClient::CreateWorkTask()
{
    if (m_pTask == nullptr) m_pTask = new (std::nothrow) DMmfClientTask(this);
    if (m_pTask == nullptr) return false;
    if (m_pTask->CreateTask(u"MmfClientWork", kWorkPrior, kStack, 0, nullptr)) return true;
    // m_pTask is non-null only once a thread was started; InterpretCommand takes null to mean that
    // there is no connection.
    delete m_pTask;
    m_pTask = nullptr;
    return false;
}

bool DMmfClient::WaitForWorkTask()
{
    if (m_pTask == nullptr) return true;
    // The stop value is stored before the event is set, so the woken thread sees it and leaves its
    // loop. The previous state is kept and put back below, so the error that ended the connection
    // is not lost.
    const XSHORT nState = m_nState.exchange(XR_COMM_FINISHED);
    m_CmdEvent.Set();
    // Half the channel time-out plus one: a time-out of 1000 ms gives a wait of 501 ms.
    bool bEnded = m_pTask->WaitForTask(ChannelTimeout() / 2 + 1);
    if (!bEnded) {
        // No forced end: the channel is closed under the thread, which then ends.
        m_pMmf->Close();
        m_pTask->WaitForTask(OS_INFINITE);
    }
    delete m_pTask;
    m_pTask = nullptr;
    m_nState.store(nState, std::memory_order_release);
    return bEnded;
}

void DMmfClient::StopClient()
{
    WaitForWorkTask();
    // Only after the thread has ended, since its keep-alive works on this channel.
    if (m_pMmf != nullptr) m_pMmf->ExitMmfProtocol();
}

bool DMmfClient::SetWorkTaskPriority(XWORD wPriorIndex)
{
    return m_pTask != nullptr && m_pTask->SetPriority(static_cast<XSHORT>(wPriorIndex));
}

XSHORT DMmfClient::MmfClientWorkTask()
{
    XLONG nSeen = m_nExchanges.load(std::memory_order_acquire);
    // Results above -100 do not count as failures here, so the thread goes on.
    while (m_nState.load(std::memory_order_acquire) > -100) {
        // The event is set only to stop the thread.
        if (m_CmdEvent.Wait(m_pMmf->GetRefTimeout())) continue;
        if (m_nState.load(std::memory_order_acquire) <= -100) break;
        // A command in the last step kept the connection alive.
        const XLONG n = m_nExchanges.load(std::memory_order_acquire);
        // Any change means the channel was used during this step. With 5 seen and 7 now, this
        // keep-alive is skipped; if the count is still 7 at the next step, one is sent.
        if (n != nSeen) {
            nSeen = n;
            continue;
        }
        m_ChanLock.Take();
        const XLONG r = m_pMmf->Refresh();
        m_ChanLock.Give();
        if (r != 0) {
            // The next command finds this error, skips the exchange and closes the connection.
            m_nState.store(static_cast<XSHORT>(r), std::memory_order_release);
            break;
        }
    }
    return m_nState.load(std::memory_order_acquire);
}

XSHORT DMmfClient::MmfInit() { return RelayInit(); }

XSHORT DMmfClient::MmfExit()
{
    // The reply goes back to the generator from the default stream.
    return RelayExit();
}

XSHORT DMmfClient::InterpretCommand()
{
    const XWORD wCode = m_pStream->GetCmdCode();
    if (wCode == XDG_CMD_INIT) {
        XSHORT r = MmfInit();
        // A failed start is returned directly, before the channel or the state is touched.
        if (XIsError(r)) return r;
    }
    // Without a connection nothing is carried: a closed channel, not a success.
    if (m_pTask == nullptr) {
        // An earlier error is kept, so commands after a broken connection go on reporting why it
        // ended.
        if (!XIsError(m_nState.load(std::memory_order_acquire))) m_nState.store(XR_COMM_CLOSED);
    } else if (m_nState.load(std::memory_order_acquire) > -100) {
        // The exchange runs on the caller's thread; the channel lock keeps the work
        // thread's keep-alive out of it.
        m_ChanLock.Take();
        XSHORT r = m_pStream->SendCommand();
        if (r == 0) r = m_pStream->ReceiveReply();
        const XSHORT e = m_pStream->GetRepError();
        // A reply error from -499 to -300 is taken as a failure of the connection: -406 replaces r
        // and leads to StopClient, while -213 stays in the reply and the connection goes on.
        if (!XIsError(r) && e <= -300 && e >= -499) r = e;
        m_nState.store(r, std::memory_order_release);
        // Counted after failed exchanges too; the work thread only compares for a change.
        m_nExchanges.fetch_add(1, std::memory_order_acq_rel);
        m_ChanLock.Give();
    }
    XSHORT nState = m_nState.load(std::memory_order_acquire);
    // When the exit command ends the channel in the orderly way, the result of MmfExit replaces
    // XR_COMM_FINISHED, so the ending itself is not reported as an error.
    if (wCode == XDG_CMD_EXIT && (nState > -100 || nState == XR_COMM_FINISHED)) {
        nState = MmfExit();
        m_nState.store(nState, std::memory_order_release);
    }
    if (!XIsError(nState)) return nState;
    XDPRINT(kPrintErr, u"DMmfClient Error: %s\n", GetXdgErrorString(nState));
    // The channel lock has been given back by now, so a work thread waiting for it can finish and
    // be joined.
    StopClient();
    return nState;
}

// ---- Module start and end ---------------------------------------------------------------

XBOOL InitDMmfSvr(void)
{
    if (s_pListen != nullptr) return 1;
    // Channels of this runtime that a crash left behind; a living runtime's stay.
    OSShm::RemoveStale(MMF_LISTEN_NAME);
    // Covers every channel name a slot can produce, and runs before the listen task can create any
    // of them.
    for (XSHORT i = 0; i < DCliTbl::MAX_CLIENTS; ++i) {
        XCHAR sName[32];
        ChannelName(sName, 32, i);
        OSShm::RemoveStale(sName);
    }
    DMmfListenServer* p = new (std::nothrow) DMmfListenServer();
    if (p == nullptr) {
        XDPRINT(kPrintErr, u"Not enough memory for MMF Listen Server creation!!!\n");
        return 0;
    }
    if (!p->StartListening()) {
        delete p;
        return 0;
    }
    // Set only after a successful start, so a failed attempt leaves null and can be repeated.
    s_pListen = p;
    return 1;
}

XBOOL ExitDMmfSvr(void)
{
    if (s_pListen != nullptr) {
        s_pListen->StopListening();
        delete s_pListen;
        s_pListen = nullptr;
    }
    return 1;
}

XSHORT GetDMmfSvrState(void)
{
    // 0 lies outside the task's own states, which start at 1.
    return s_pListen != nullptr ? s_pListen->GetState() : XSHORT(0);
}

XBOOL InitDMmfCli(void) { return 1; }

XLONG SetDMmfChannelTimeout(XLONG lTimeout)
{
    // Open channels keep the value they were opened with, but a client that stops later already
    // derives its wait for the work thread from the new one.
    return s_lChannelTimeout.exchange(lTimeout, std::memory_order_relaxed);
}
XBOOL ExitDMmfCli(void) { return 1; }
