// TCP and UDP sockets for the network drivers and blocks: thin wrappers over BSD sockets.
//
// Every call returns a result instead of raising: sends never raise SIGPIPE (MSG_NOSIGNAL),
// a non-blocking connect's outcome is read from SO_ERROR, listening sockets reuse their
// address. Addresses are IPv4 with the first octet in the most significant byte. Errors are
// minus the system error number, except the three outcomes drivers act on, which have
// codes of their own.
#pragma once

#include "platform/XTypes.h"

constexpr int OSSOCK_WOULDBLOCK = -1000;  // nothing to receive, or the send buffer is full
constexpr int OSSOCK_INPROGRESS = -1001;  // connect under way (also a second connect while it is)
constexpr int OSSOCK_ISCONN = -1002;      // connect on a connected socket
constexpr XDWORD OSSOCK_LOOPBACK = 0x7F000001;  // 127.0.0.1

extern "C" {

// A TCP socket (close-on-exec): its descriptor, or an error.
ORV_API int OSSockTcp();
// A UDP socket (close-on-exec): its descriptor, or an error. Connected to a peer
// (OSSockConnect), it sends to and receives from that peer only.
ORV_API int OSSockUdp();
ORV_API int OSSockSetNoDelay(int fd);
ORV_API int OSSockSetNonBlocking(int fd);
ORV_API int OSSockSetReuseAddr(int fd);
// Binds to the address and port (0: any).
ORV_API int OSSockBind(int fd, XDWORD dwAddr, XWORD wPort);
ORV_API int OSSockListen(int fd, int nBacklog);
// The next pending connection (its descriptor; the peer's address in *pdwAddr when given),
// OSSOCK_WOULDBLOCK when none is pending on a non-blocking socket, or an error.
ORV_API int OSSockAccept(int fd, XDWORD* pdwAddr);
// 0 connected, OSSOCK_INPROGRESS, OSSOCK_ISCONN, or an error.
ORV_API int OSSockConnect(int fd, XDWORD dwAddr, XWORD wPort);
// Outcome of a non-blocking connect once the socket is writable: 0 or an error.
ORV_API int OSSockConnectResult(int fd);
// 1 when the socket becomes writable (or readable) within nMs (0: poll once), 0 when not,
// or an error.
ORV_API int OSSockWaitWritable(int fd, XLONG nMs);
ORV_API int OSSockWaitReadable(int fd, XLONG nMs);
// 1 when the peer has closed its side of a connected socket (or the socket is in error),
// without waiting and whatever it sent before is still unread; 0 when not, or an error.
ORV_API int OSSockPeerClosed(int fd);
// A set of sockets waited on together; a wait costs the same whatever the number of sockets
// in the set. Its descriptor (closed with OSSockClose), or an error.
ORV_API int OSSockSetCreate();
// Adds a socket, named in waits by its token: 0 or an error.
ORV_API int OSSockSetAdd(int set, int fd, XLONG lToken);
// Removes a socket before it is closed: 0 or an error.
ORV_API int OSSockSetRemove(int set, int fd);
// Waits at most nMs (negative: no limit) until sockets of the set are readable, closed or in
// error; their tokens go to plTokens (at most nMax). The number ready (0 after the wait), or
// an error.
ORV_API int OSSockSetWait(int set, XLONG* plTokens, int nMax, XLONG nMs);
// Bytes sent without waiting, OSSOCK_WOULDBLOCK, or an error.
ORV_API XLONG OSSockSend(int fd, const void* p, XLONG n);
// Bytes received without waiting, 0 when the peer closed, OSSOCK_WOULDBLOCK, or an error.
ORV_API XLONG OSSockRecv(int fd, void* p, XLONG n);
// As OSSockAccept, and the peer's port in *pwPort when given. Waits on a blocking socket
// until a connection arrives or the socket is shut down.
ORV_API int OSSockAcceptPeer(int fd, XDWORD* pdwAddr, XWORD* pwPort);
// Blocking forms for blocking sockets: wait until some bytes moved. Bytes sent or received
// (receive: 0 when the peer closed), or an error; a shut-down socket ends the wait.
ORV_API XLONG OSSockSendWait(int fd, const void* p, XLONG n);
ORV_API XLONG OSSockRecvWait(int fd, void* p, XLONG n);
// Ends the sending direction only (the peer reads the end of the stream): 0 or an error.
ORV_API int OSSockShutdownSend(int fd);
// The host's name into sBuf (nSize bytes, terminated): 0 or an error.
ORV_API int OSSockHostName(char* sBuf, int nSize);
// Ends both directions (a blocked wait on the socket returns).
ORV_API void OSSockShutdown(int fd);
ORV_API void OSSockClose(int fd);
// The local port a socket is bound to, or an error.
ORV_API int OSSockLocalPort(int fd);
// Dotted text of an address into a buffer of at least 16 bytes.
ORV_API void OSSockAddrText(XDWORD dwAddr, char* sBuf);

// Allows sending to broadcast addresses: 0 or an error.
ORV_API int OSSockSetBroadcast(int fd);
// Sends one datagram without waiting: bytes sent, OSSOCK_WOULDBLOCK, or an error.
ORV_API XLONG OSSockSendTo(int fd, const void* p, XLONG n, XDWORD dwAddr, XWORD wPort);
// Receives one datagram without waiting into p (n bytes; the rest of a longer one is
// dropped): the datagram's full length (more than n when it did not fit),
// OSSOCK_WOULDBLOCK when none waits, or an error. The sender goes to *pdwAddr and *pwPort
// when they are given.
ORV_API XLONG OSSockRecvFrom(int fd, void* p, XLONG n, XDWORD* pdwAddr, XWORD* pwPort);
// The first IPv4 address of a host name (a dotted address is taken as it stands):
// 0 with the address in *pdwAddr, -1 when no such host is known, -2 when the host has no
// IPv4 address.
ORV_API int OSSockResolve(const char* sHost, XDWORD* pdwAddr);

}  // extern "C"
