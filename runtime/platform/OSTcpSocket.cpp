// BSD-socket implementation of OSTcpSocket.h.
#include "platform/OSTcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Call this directly after the failing call, before anything else can change errno. The -1
// fallback keeps the result negative, because callers tell failure by the sign.
int Err() { return errno > 0 ? -errno : -1; }

// Address and port come in host order: 0x7F000001 is stored as the bytes 7F 00 00 01, whatever the
// host's byte order.
sockaddr_in MakeAddr(XDWORD dwAddr, XWORD wPort)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(dwAddr);
    a.sin_port = htons(wPort);
    return a;
}

int SetIntOpt(int fd, int level, int name)
{
    int one = 1;
    return setsockopt(fd, level, name, &one, sizeof one) == 0 ? 0 : Err();
}

}  // namespace

int OSTcpSocket()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Descriptor 0 is valid, so success is tested with >= 0.
    return fd >= 0 ? fd : Err();
}

int OSTcpSetNoDelay(int fd) { return SetIntOpt(fd, IPPROTO_TCP, TCP_NODELAY); }

int OSTcpSetReuseAddr(int fd) { return SetIntOpt(fd, SOL_SOCKET, SO_REUSEADDR); }

int OSTcpBind(int fd, XDWORD dwAddr, XWORD wPort)
{
    sockaddr_in a = MakeAddr(dwAddr, wPort);
    return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : Err();
}

int OSTcpListen(int fd, int nBacklog) { return listen(fd, nBacklog) == 0 ? 0 : Err(); }

int OSTcpAccept(int fd, XDWORD* pdwAddr, XWORD* pwPort)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    int s;
    do {
        // The close-on-exec flag is given again because an accepted socket does not inherit it
        // from the listening one.
        s = accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return Err();
    if (pdwAddr != nullptr) *pdwAddr = ntohl(a.sin_addr.s_addr);
    if (pwPort != nullptr) *pwPort = ntohs(a.sin_port);
    return s;
}

int OSTcpConnect(int fd, XDWORD dwAddr, XWORD wPort)
{
    sockaddr_in a = MakeAddr(dwAddr, wPort);
    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : Err();
}

XLONG OSTcpSend(int fd, const void* p, XLONG n)
{
    ssize_t r;
    do {
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE; here it gives -EPIPE. Fewer than
        // n bytes may be taken, so the caller must send the rest.
        r = send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r >= 0 ? static_cast<XLONG>(r) : Err();
}

XLONG OSTcpRecv(int fd, void* p, XLONG n)
{
    ssize_t r;
    do {
        r = recv(fd, p, static_cast<size_t>(n), 0);
    } while (r < 0 && errno == EINTR);
    return r >= 0 ? static_cast<XLONG>(r) : Err();
}

int OSTcpShutdown(int fd) { return shutdown(fd, SHUT_RDWR) == 0 ? 0 : Err(); }

int OSTcpShutdownSend(int fd) { return shutdown(fd, SHUT_WR) == 0 ? 0 : Err(); }

int OSTcpClose(int fd) { return close(fd) == 0 ? 0 : Err(); }

int OSTcpLocalPort(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return Err();
    // After a bind to port 0 this is the port the system picked.
    return ntohs(a.sin_port);
}

int OSTcpHostName(char* sBuf, int nSize)
{
    if (nSize <= 0) return -EINVAL;
    if (gethostname(sBuf, static_cast<size_t>(nSize)) != 0) return Err();
    // A name cut by gethostname may lack its terminator, so the last byte is forced to 0.
    sBuf[nSize - 1] = 0;
    return 0;
}

void OSTcpAddrText(XDWORD dwAddr, char* sBuf)
{
    std::snprintf(sBuf, 16, "%u.%u.%u.%u", (dwAddr >> 24) & 0xFF, (dwAddr >> 16) & 0xFF,
                  (dwAddr >> 8) & 0xFF, dwAddr & 0xFF);
}
