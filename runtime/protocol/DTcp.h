// TCP transport of the diagnostic protocol: the socket transport, the server's listen task
// and per-connection work task, and the client relay DTcpClient.
#pragma once

#include <atomic>

#include "platform/OSTask.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"

// A connected socket as a transport. Close and Shutdown may come from another thread than
// the one blocked in Receive: Shutdown wakes it, Close then releases the descriptor.
// Receive takes whatever the peer has sent, up to a buffer of its own, so that a header and
// its payload that arrived together cost one system call; one thread receives at a time.
// Waits for the peer are unbounded unless a wait limit or the open limit bounds them (on the
// runtime's millisecond clock, CurrentTime); bytes the peer has already sent, and room the
// socket already has, are used without waiting.
class ORV_API DTcpProtocol : public DXdgProtocol {
public:
    DTcpProtocol() : DXdgProtocol(3) {}
    ~DTcpProtocol() override;

    // Adopts a connected socket and its peer's address (host order).
    void InitTcpProtocol(int fd, XDWORD dwAddr, XWORD wPort);
    void ExitTcpProtocol() { Close(); }

    XLONG Close() override;
    XLONG Receive(void* pBuf, XLONG lLen) override;
    XLONG Send(const void* pBuf, XLONG lLen) override;
    // Ends both directions; a thread blocked on the socket returns. 0, -1 without a socket.
    XLONG Shutdown() override;
    void SetWaitLimit(XLONG lMs) override { m_lWaitLimit.store(lMs > 0 ? lMs : 0); }
    void GetPeerText(char* sBuf, XLONG nSize) const override;
    // The connection is over: closed here, or closed by the peer (what it sent before may
    // still be unread). Any thread.
    bool PeerGone() const;

    // The server's bound on a connection that has not opened its session: from dStart (its
    // accept, on the runtime's clock CurrentTime) until
    // EndOpenLimit, no wait lasts beyond this moment plus the open limit in force
    // (SetDTcpOpenLimit); one that would fails with -407.
    void StartOpenLimit(double dStart);
    void EndOpenLimit() { m_bOpenPending.store(false); }
    bool OpenLimitPending() const { return m_bOpenPending.load(); }

    const char* GetAddr() const { return m_sAddr; }
    XWORD GetPort() const { return m_wPort; }

private:
    XLONG Failure(XLONG r);
    // A wait limit or the open limit bounds the waits.
    bool Bounded() const;
    // Waits until the socket can be read (or written): true, or false once the bound passed.
    bool AwaitSocket(int fd, bool bSend) const;
    // One receive or send on the socket, waiting within the bound: bytes moved, 0 when the
    // peer closed (receive), an error, or kTimedOut.
    XLONG RecvSome(int fd, XBYTE* p, XLONG n);
    XLONG SendSome(int fd, const XBYTE* p, XLONG n);

    static constexpr XLONG kInSize = 4096;
    static constexpr XLONG kTimedOut = -0x7FFFFFFF;
    static constexpr XLONG kSliceMs = 100;

    mutable OSMutex m_Lock;  // guards the descriptor against a close while another thread shuts down
    std::atomic<int> m_fd{-1};
    std::atomic<XLONG> m_lWaitLimit{0};
    std::atomic<bool> m_bOpenPending{false};
    std::atomic<double> m_dOpenStart{0};  // CurrentTime of the accept
    char m_sAddr[16] = {};
    XWORD m_wPort = 0;
    XBYTE m_aIn[kInSize];  // received, not yet taken: m_lInPos .. m_lInEnd
    XLONG m_lInPos = 0;
    XLONG m_lInEnd = 0;
};

// The pre-session pool: silent connections held at most, in all and from one peer address,
// and how long one may stay silent (SetDTcpStartLimit).
constexpr XLONG DTCP_PRESESSION_MAX = 256;
constexpr XLONG DTCP_PRESESSION_PER_PEER = 32;
constexpr XLONG DTCP_START_LIMIT_MS = 2000;

// The server side of one TCP connection: its transport and the work task "TcpSrvWork" that
// runs the connection's command loop.
class ORV_API DTcpServer : public DCmdGenBase, public OSTask {
public:
    DTcpServer(DCmdIntpBase* pIntp, XSHORT nCliIndex);
    ~DTcpServer() override;

    // Adopts the socket accepted at dAccept (CurrentTime) and starts the work task; false
    // when it cannot start.
    bool CreateWorkTask(int fd, XDWORD dwAddr, XWORD wPort, double dAccept);
    bool SetWorkTaskPriority(XWORD wPriorIndex) override;
    XSHORT GetCliIndex() const { return m_nCliIndex; }
    DTcpProtocol* GetTcpProtocol() const { return static_cast<DTcpProtocol*>(m_pProtocol); }
    // The result the command loop ended with (0 while it runs).
    XSHORT GetLoopResult() const { return m_nLoopResult.load(std::memory_order_acquire); }
    // True until the connection has opened its session (also once it ended without); false
    // from the moment the command that opened it was interpreted, before its reply goes out.
    // Any thread.
    bool AwaitsSession() const;
    // The client table's claim on a connection that awaits its session, to close it for a
    // newcomer: true when taken, false once its session has opened (it then never closes
    // for a newcomer). A connection so claimed never opens its session. Any thread.
    bool ClaimForEviction();
    bool ClaimSession() override;
    // Its command loop has ended, or its peer has closed the connection and the loop is
    // about to end: the slot is only waiting for the client table to delete it. Any thread.
    bool Ended() const;

protected:
    XDWORD TaskMain(void* pArg) override;

private:
    // The connection has opened its session: it is initialised and, where the users file
    // demands it, logged in.
    bool SessionOpen() const;

    XSHORT m_nCliIndex;
    std::atomic<XSHORT> m_nLoopResult{0};
    std::atomic<bool> m_bSessionOpened{false};
    // Who has the connection: kAwaiting until its session opens (kOpen) or the client table
    // claims it to make room (kEvicted); whichever comes first holds.
    enum : int { kAwaiting, kOpen, kEvicted };
    std::atomic<int> m_nClaim{kAwaiting};
};

// The client relay: carries the commands of its generator to a runtime over TCP.
class ORV_API DTcpClient : public DCmdIntpBase {
public:
    DTcpClient();
    ~DTcpClient() override;

    // Links a generator (its in-process transport becomes the stream's source).
    void SetCmdGenerator(DCmdGenBase* pGen) { DCmdIntpBase::SetCmdGenerator(pGen); }
    // Connects: 0 or -400 (no socket left open).
    XSHORT StartClient(XDWORD dwAddr, XWORD wPort);
    void StopClient();

    XSHORT InterpretCommand() override;
    bool SetWorkTaskPriority(XWORD) override { return true; }
    XSHORT OnDnUploadFinished() override { return XR_NOT_IMPLEMENTED; }
    const char* GetHostName() const { return m_sHostName; }
    DTcpProtocol* GetTcpProtocol() const { return m_pTcp; }

private:
    XSHORT TcpInit();

    DTcpProtocol* m_pTcp;
    XDWORD m_dwAddr = 0;
    XWORD m_wPort = 0;
    char m_sHostName[80] = {};
};

extern "C" {
// Starts the TCP server on the port (0: any free port; see GetDTcpSvrPort). False when it
// cannot start.
ORV_API XBOOL InitDTcpSvr(XWORD wPort);
// Stops it (also when none runs): the listen task ends, its socket is closed. True.
ORV_API XBOOL ExitDTcpSvr(void);
// The port the server listens on, 0 while none listens.
ORV_API XWORD GetDTcpSvrPort(void);
// Time a connection has from its accept to open its session (its init and, where the users
// file demands one, its login): milliseconds of the runtime's clock (CurrentTime), at least 1,
// 10000 at start. A connection that has not opened it by then is closed; an open session may
// stay idle. A change applies within 100 ms to the connections that wait to open. Returns the
// previous limit.
ORV_API XLONG SetDTcpOpenLimit(XLONG lMs);
// Time an accepted connection may stay silent: until its first bytes arrive it waits in the
// pre-session pool, without a client slot; one silent for this limit (or the open limit, if
// shorter) is closed. Milliseconds of CurrentTime, at least 1, DTCP_START_LIMIT_MS at start.
// Returns the previous limit.
ORV_API XLONG SetDTcpStartLimit(XLONG lMs);
// Connections in the pre-session pool now (at most DTCP_PRESESSION_MAX).
ORV_API XLONG GetDTcpPreSessionCount(void);
ORV_API XBOOL InitDTcpCli(void);
ORV_API XBOOL ExitDTcpCli(void);
}
