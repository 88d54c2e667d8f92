// Blocking TCP stream sockets for the diagnostic protocol's transport.
//
// Thin wrappers over BSD sockets: every call returns a result instead of raising; sends
// never raise SIGPIPE. A blocked receive or accept returns when another thread shuts the
// socket down (OSTcpShutdown), which is how the protocol's threads are stopped. Addresses
// are IPv4 with the first octet in the most significant byte; errors are minus errno.
#pragma once

#include "platform/XTypes.h"

extern "C" {

// A blocking IPv4 stream socket (close-on-exec): its descriptor, or an error.
ORV_API int OSTcpSocket();
ORV_API int OSTcpSetNoDelay(int fd);
ORV_API int OSTcpSetReuseAddr(int fd);
// Binds to the address and port (address 0: any, port 0: any free one).
ORV_API int OSTcpBind(int fd, XDWORD dwAddr, XWORD wPort);
ORV_API int OSTcpListen(int fd, int nBacklog);
// Waits for the next connection: its descriptor (peer address and port stored when the
// pointers are given), or an error (also after the socket was shut down).
ORV_API int OSTcpAccept(int fd, XDWORD* pdwAddr, XWORD* pwPort);
// Connects (blocking): 0 or an error.
ORV_API int OSTcpConnect(int fd, XDWORD dwAddr, XWORD wPort);
// One blocking send or receive: bytes moved (receive: 0 when the peer closed), or an error.
ORV_API XLONG OSTcpSend(int fd, const void* p, XLONG n);
ORV_API XLONG OSTcpRecv(int fd, void* p, XLONG n);
// Ends both directions; a thread blocked on the socket returns. 0 or an error.
ORV_API int OSTcpShutdown(int fd);
// Ends the sending direction only (the peer reads the end of the stream). 0 or an error.
ORV_API int OSTcpShutdownSend(int fd);
// Closes the descriptor: 0 or an error.
ORV_API int OSTcpClose(int fd);
// The local port the socket is bound to, or an error.
ORV_API int OSTcpLocalPort(int fd);
// The host's name into sBuf (nSize bytes, terminated): 0 or an error.
ORV_API int OSTcpHostName(char* sBuf, int nSize);
// Dotted text of an address into a buffer of at least 16 bytes.
ORV_API void OSTcpAddrText(XDWORD dwAddr, char* sBuf);
// The loopback address 127.0.0.1.
constexpr XDWORD OSTCP_LOOPBACK = 0x7F000001;

}  // extern "C"
