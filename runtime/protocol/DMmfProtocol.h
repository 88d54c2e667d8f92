// Shared-memory channel of the diagnostic protocol and its transport DMmfProtocol.
//
// A channel of size S is a named shared object whose data area holds two halves of S
// bytes: the first carries what the client side writes (commands, the greeting), the
// second what the server side writes (replies, the answer). Each half is a 32-bit length
// word in the processor's byte order followed by up to S - 4 bytes of one chunk. Six
// auto-reset events pace the chunks: a sender sets its "send" event after writing a chunk
// and waits for the receiver's "received" event before it writes the next one; two more
// events carry the client's keep-alive. The server side creates the channel, the client
// side opens it.
//
// The length word comes from another process: one outside 0 .. S - 4 ends the exchange
// with -311 and nothing outside the chunk is ever read.
#pragma once

#include "platform/OSShm.h"
#include "protocol/DXdgStream.h"

// Listen channel: name, size, greeting and answer.
constexpr const XCHAR* MMF_LISTEN_NAME = u"OrvMMF";
constexpr XLONG MMF_LISTEN_SIZE = 256;
// Per-client channels "OrvMMF%i": size and time-out.
constexpr const XCHAR* MMF_CLIENT_NAME_FMT = u"OrvMMF%i";
constexpr XLONG MMF_CLIENT_SIZE = 8192;
constexpr XLONG MMF_CLIENT_TIMEOUT = 30000;
constexpr const XCHAR* MMF_CLI_GREETING = u"ORV_MMF_CLI_V02";
constexpr const XCHAR* MMF_SVR_GREETING = u"ORV_MMF_SVR_V02";
// Bytes of the greeting (16 UTF-16 units with the zero) and of the answer (20 units).
constexpr XLONG MMF_GREETING_BYTES = 32;
constexpr XLONG MMF_ANSWER_BYTES = 40;

// Indexes of the channel's events, in the order they are made.
enum DMmfEvent {
    MMF_EV_CMD_SEND = 0,  // client: a chunk was written
    MMF_EV_CMD_REC = 1,   // server: the client's chunk was consumed
    MMF_EV_RPL_SEND = 2,  // server: a chunk was written
    MMF_EV_RPL_REC = 3,   // client: the server's chunk was consumed
    MMF_EV_REF_SEND = 4,  // client: keep-alive request
    MMF_EV_REF_REC = 5,   // server: keep-alive answer
    MMF_EV_COUNT = 6,
};

class ORV_API DMmfProtocol : public DXdgProtocol {
public:
    explicit DMmfProtocol(bool bCreator = false);
    ~DMmfProtocol() override;

    // Creates (bCreator) or opens the channel of size S. 0; -306 when the creator finds
    // the channel already there; -307 when the opener finds none; -106 for a bad size;
    // -100 without memory. A failure leaves nothing open.
    XSHORT InitMmfProtocol(const XCHAR* sName, XLONG lSize, XLONG lTimeout, bool bCreator);
    void ExitMmfProtocol() { Close(); }
    // Releases the channel; a Receive or Send waiting in another thread ends with -403
    // (receive) or -310 (send). Returns 0.
    XLONG Close() override;
    // Reads exactly lLen bytes: lLen, or -407 (time-out), -403 (channel closed), -311 (a
    // length word outside the chunk), -309 (other failure).
    XLONG Receive(void* pBuf, XLONG lLen) override;
    // Writes lLen bytes in chunks, each acknowledged before the next: lLen, or -407
    // (time-out), -310 (other failure).
    XLONG Send(const void* pBuf, XLONG lLen) override;
    // Keep-alive from the client side: 0, or -407 when the server does not answer.
    XLONG Refresh() override;

    // Time-out of a Send's wait for each acknowledgement; by default the channel time-out.
    void SetSendTimeout(XLONG lTimeout) { m_lSendTimeout = lTimeout; }

    const XCHAR* GetMmfName() const { return m_sName; }
    XLONG GetMmfTimeout() const { return m_lTimeout; }
    XLONG GetRefTimeout() const { return m_lRefStep; }
    // True once the transport waits in Receive.
    bool GetRecReady() const { return m_bRecReady.load(std::memory_order_acquire); }
    bool IsCreator() const { return m_bCreator; }
    // "<channel name>_<suffix>" into a buffer of nCap units.
    void GetEventName(const XCHAR* sSuffix, XCHAR* sBuf, XLONG nCap) const;
    // The shared object (tests reach the raw channel through it).
    OSShm& GetShm() { return m_Shm; }

private:
    void CloseAllHandles();
    XLONG ReceiveLocked(XBYTE* pBuf, XLONG lLen);
    XLONG SendLocked(const XBYTE* pBuf, XLONG lLen);

    std::mutex m_InitLock;  // orders InitMmfProtocol and Close of several threads
    bool m_bCreator;
    OSShm m_Shm;
    XLONG m_lChunkCap = 0;
    XCHAR* m_sName = nullptr;
    XLONG m_lReadOff = 0;  // read offset within the current incoming chunk
    XLONG m_lInLen = 0;    // length of the current incoming chunk, checked when it arrived
    XBYTE* m_pInLen = nullptr;
    XBYTE* m_pInData = nullptr;
    XBYTE* m_pOutLen = nullptr;
    XBYTE* m_pOutData = nullptr;
    // Event roles by side (server: RplSend, RplRec, CmdRec, CmdSend, RefRec, RefSend).
    XLONG m_hSSetEv = 0, m_hSWaitEv = 0, m_hRSetEv = 0, m_hRWaitEv = 0, m_hFSetEv = 0, m_hFWaitEv = 0;
    XLONG m_lTimeout = -1;
    XLONG m_lSendTimeout = -1;
    XLONG m_lRefStep = 1000;
    std::atomic<bool> m_bRecReady{false};
};

extern "C" {
// The answer of the listen task: "ORV_MMF_SVR_V02", a zero, and the number (a slot or a
// failure code) right-aligned in four characters; 20 units.
ORV_API void MmfFormatAnswer(XCHAR* aAnswer, XSHORT nNumber);
// True when the 16 units are the client greeting with its zero.
ORV_API bool MmfIsGreeting(const XCHAR* aGreeting);
// The client side of the listen channel's exchange on an opened listen transport: takes
// the openers' lock (so that clients greet one at a time), sends the greeting, reads the
// answer. The slot number, the server's refusal code, -104 for an answer of another
// version, or the transport's failure.
ORV_API XSHORT MmfClientGreeting(DMmfProtocol* pListen);
}
