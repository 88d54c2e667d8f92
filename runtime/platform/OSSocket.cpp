// TCP and UDP sockets on the BSD interface.
#include "platform/OSSocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Each IPv4 socket, poll or epoll call becomes one return value: 0 or more for success, negative
// for failure. Most failures are minus errno; calls that may be unable to finish at once go
// through Err, which gives those outcomes codes of their own, and OSSockResolve has its own -1 and
// -2. Callers see addresses and ports in host byte order; Addr and the ntoh calls convert at the
// border. No state is kept between calls, so the caller owns each descriptor. A non-blocking
// connect runs as OSSockConnect, OSSockWaitWritable, then OSSockConnectResult.
int Err(int e)
{
    // POSIX lets these two numbers differ, so both are tested.
    if (e == EAGAIN || e == EWOULDBLOCK)
        return OSSOCK_WOULDBLOCK;
    if (e == EINPROGRESS || e == EALREADY)
        return OSSOCK_INPROGRESS;
    if (e == EISCONN)
        return OSSOCK_ISCONN;
    // System error numbers on Linux stay well below 1000, so a refused connection (111) returns
    // -111 and cannot collide with the codes from -1000 down.
    return -e;
}

sockaddr_in Addr(XDWORD dwAddr, XWORD wPort)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(dwAddr);
    a.sin_port = htons(wPort);
    return a;
}

int WaitFor(int fd, short ev, XLONG nMs)
{
    pollfd p = {fd, ev, 0};
    for (;;) {
        // Any negative time is passed as -1, the value poll documents for waiting without limit.
        const int r = poll(&p, 1, nMs < 0 ? -1 : nMs);
        // A socket in error or hung up also counts as ready, so 1 does not prove that a connect
        // succeeded.
        if (r >= 0)
            return r > 0 ? 1 : 0;
        if (errno != EINTR)
            return -errno;
    }
}

}  // namespace

int OSSockTcp()
{
    // The close-on-exec flag is set in the same call; a separate fcntl would leave a gap in which
    // another thread's fork and exec could inherit the descriptor.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
}

int OSSockUdp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd >= 0 ? fd : -errno;
}

int OSSockSetNoDelay(int fd)
{
    int one = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : -errno;
}

int OSSockSetNonBlocking(int fd)
{
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    const int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0)
        return -errno;
    return 0;
}

int OSSockSetReuseAddr(int fd)
{
    int one = 1;
    // Takes effect only when set before OSSockBind; it lets a restarted listener bind while old
    // connections on the port are still in TIME_WAIT.
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 ? 0 : -errno;
}

int OSSockBind(int fd, XDWORD dwAddr, XWORD wPort)
{
    const sockaddr_in a = Addr(dwAddr, wPort);
    return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : -errno;
}

int OSSockListen(int fd, int nBacklog) { return listen(fd, nBacklog) == 0 ? 0 : -errno; }

int OSSockAccept(int fd, XDWORD* pdwAddr)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    // On Linux the new socket does not inherit O_NONBLOCK from the listener; a caller that wants
    // it non-blocking must set that itself.
    const int c = accept4(fd, reinterpret_cast<sockaddr*>(&a), &n, SOCK_CLOEXEC);
    if (c < 0)
        return Err(errno);
    if (pdwAddr != nullptr)
        *pdwAddr = ntohl(a.sin_addr.s_addr);
    return c;
}

int OSSockConnect(int fd, XDWORD dwAddr, XWORD wPort)
{
    const sockaddr_in a = Addr(dwAddr, wPort);
    return connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : Err(errno);
}

int OSSockConnectResult(int fd)
{
    int e = 0;
    socklen_t n = sizeof e;
    // Reading SO_ERROR also clears it, so the outcome can be fetched once. It is 0 too while the
    // connect is still under way, hence the wait for writability first.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &n) != 0)
        return -errno;
    return e == 0 ? 0 : -e;
}

int OSSockWaitWritable(int fd, XLONG nMs) { return WaitFor(fd, POLLOUT, nMs); }
int OSSockWaitReadable(int fd, XLONG nMs) { return WaitFor(fd, POLLIN, nMs); }

int OSSockPeerClosed(int fd)
{
    pollfd p = {fd, POLLRDHUP, 0};
    for (;;) {
        const int r = poll(&p, 1, 0);
        // POLLIN is not requested, so unread data alone gives 0. The last three bits are reported
        // by poll without being asked for; POLLNVAL makes a descriptor that is not open count as
        // closed.
        if (r >= 0)
            return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
        if (errno != EINTR)
            return -errno;
    }
}

int OSSockSetCreate()
{
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int OSSockSetAdd(int set, int fd, XLONG lToken)
{
    epoll_event e{};
    // Level-triggered: a socket whose data was not fully read is reported again by the next wait.
    e.events = EPOLLIN;
    // Widened with its sign so that OSSockSetWait gets the same number back: -1 is stored as 64
    // one bits and narrows to -1 again.
    e.data.u64 = static_cast<uint64_t>(static_cast<int64_t>(lToken));
    return epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) == 0 ? 0 : -errno;
}

int OSSockSetRemove(int set, int fd)
{
    epoll_event e{};
    return epoll_ctl(set, EPOLL_CTL_DEL, fd, &e) == 0 ? 0 : -errno;
}

int OSSockSetWait(int set, XLONG* plTokens, int nMax, XLONG nMs)
{
    // Limits one call to 64 tokens. With 100 sockets ready and nMax 200 it returns 64; the others
    // stay ready for a later call.
    epoll_event a[64];
    if (nMax <= 0)
        return -EINVAL;
    int r;
    do
        r = epoll_wait(set, a, nMax < 64 ? nMax : 64, nMs < 0 ? -1 : nMs);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return -errno;
    for (int i = 0; i < r; ++i)
        plTokens[i] = static_cast<XLONG>(static_cast<int64_t>(a[i].data.u64));
    return r;
}

XLONG OSSockSend(int fd, const void* p, XLONG n)
{
    for (;;) {
        // MSG_DONTWAIT keeps even a blocking socket from waiting. The count may be less than n,
        // and the caller must then send the rest.
        const ssize_t r = send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<XLONG>(r);
        if (errno != EINTR)
            return Err(errno);
    }
}

XLONG OSSockRecv(int fd, void* p, XLONG n)
{
    for (;;) {
        const ssize_t r = recv(fd, p, static_cast<size_t>(n), MSG_DONTWAIT);
        if (r >= 0)
            return static_cast<XLONG>(r);
        if (errno != EINTR)
            return Err(errno);
    }
}

int OSSockAcceptPeer(int fd, XDWORD* pdwAddr, XWORD* pwPort)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    int c;
    do {
        c = accept4(fd, reinterpret_cast<sockaddr*>(&a), &n, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    if (c < 0)
        return Err(errno);
    if (pdwAddr != nullptr)
        *pdwAddr = ntohl(a.sin_addr.s_addr);
    if (pwPort != nullptr)
        *pwPort = ntohs(a.sin_port);
    return c;
}

XLONG OSSockSendWait(int fd, const void* p, XLONG n)
{
    for (;;) {
        // Without MSG_DONTWAIT the socket's own mode decides: a non-blocking one still returns
        // OSSOCK_WOULDBLOCK here.
        const ssize_t r = send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (r >= 0)
            return static_cast<XLONG>(r);
        if (errno != EINTR)
            return Err(errno);
    }
}

XLONG OSSockRecvWait(int fd, void* p, XLONG n)
{
    for (;;) {
        // Returns as soon as some bytes are there, not when n have arrived, so a caller that needs
        // a whole message must loop.
        const ssize_t r = recv(fd, p, static_cast<size_t>(n), 0);
        if (r >= 0)
            return static_cast<XLONG>(r);
        if (errno != EINTR)
            return Err(errno);
    }
}

int OSSockShutdownSend(int fd) { return shutdown(fd, SHUT_WR) == 0 ? 0 : -errno; }

int OSSockHostName(char* sBuf, int nSize)
{
    if (nSize <= 0)
        return -EINVAL;
    if (gethostname(sBuf, static_cast<size_t>(nSize)) != 0)
        return -errno;
    // POSIX leaves open whether a name cut to fit is terminated, so the last byte is set in any
    // case.
    sBuf[nSize - 1] = 0;
    return 0;
}

// The descriptor stays open, so a thread blocked on it can return before OSSockClose frees the
// number for reuse.
void OSSockShutdown(int fd) { shutdown(fd, SHUT_RDWR); }
void OSSockClose(int fd)
{
    // A negative error result from a creating call may be passed here without effect.
    if (fd >= 0)
        close(fd);
}

int OSSockLocalPort(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return -errno;
    return ntohs(a.sin_port);
}

void OSSockAddrText(XDWORD dwAddr, char* sBuf)
{
    std::snprintf(sBuf, 16, "%u.%u.%u.%u", (dwAddr >> 24) & 0xFF, (dwAddr >> 16) & 0xFF, (dwAddr >> 8) & 0xFF,
                  dwAddr & 0xFF);
}

int OSSockSetBroadcast(int fd)
{
    int one = 1;
    return setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0 ? 0 : -errno;
}

XLONG OSSockSendTo(int fd, const void* p, XLONG n, XDWORD dwAddr, XWORD wPort)
{
    const sockaddr_in a = Addr(dwAddr, wPort);
    for (;;) {
        const ssize_t r = sendto(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT,
                                 reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (r >= 0)
            return static_cast<XLONG>(r);
        if (errno != EINTR)
            return Err(errno);
    }
}

XLONG OSSockRecvFrom(int fd, void* p, XLONG n, XDWORD* pdwAddr, XWORD* pwPort)
{
    sockaddr_in a{};
    for (;;) {
        // recvfrom overwrites the length, so it is set afresh for each try.
        socklen_t len = sizeof a;
        // MSG_TRUNC: the datagram's real length, so a longer one is told from a fitting one.
        const ssize_t r = recvfrom(fd, p, static_cast<size_t>(n), MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&a), &len);
        if (r >= 0) {
            if (pdwAddr != nullptr)
                *pdwAddr = ntohl(a.sin_addr.s_addr);
            if (pwPort != nullptr)
                *pwPort = ntohs(a.sin_port);
            // May exceed n: a datagram of 150 bytes read with n = 100 returns 150 while p holds
            // only 100, so the caller must compare before using the data.
            return r > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<XLONG>(r);
        }
        if (errno != EINTR)
            return Err(errno);
    }
}

int OSSockResolve(const char* sHost, XDWORD* pdwAddr)
{
    if (sHost == nullptr || sHost[0] == 0)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type; the
    // address found serves TCP as well.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pRes = nullptr;
    const int r = getaddrinfo(sHost, nullptr, &hints, &pRes);
    // These two codes mean that the name exists without an IPv4 address. Every other failure, a
    // temporary resolver failure included, gives -1.
    if (r != 0)
        return r == EAI_ADDRFAMILY || r == EAI_NODATA ? -2 : -1;
    int nResult = -2;
    for (const addrinfo* q = pRes; q != nullptr; q = q->ai_next) {
        if (q->ai_family == AF_INET && q->ai_addr != nullptr) {
            *pdwAddr = ntohl(reinterpret_cast<const sockaddr_in*>(q->ai_addr)->sin_addr.s_addr);
            nResult = 0;
            break;
        }
    }
    freeaddrinfo(pRes);
    return nResult;
}
