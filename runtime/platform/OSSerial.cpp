// Serial ports on termios.
#include "platform/OSSerial.h"

#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/OSSettings.h"
#include "platform/XStrings.h"

namespace {

// Turns port names into terminal devices and moves bytes through them with time-outs counted on
// the monotonic clock. Open drops the device the object held, maps the name and takes the new one
// exclusively; Configure then sets raw mode, and the transfers use the descriptor kept in m_fd.
// That descriptor is non-blocking, so a transfer tries the system call first and waits in poll()
// only when nothing moved. Without an open device, Configure answers EBADF and the transfers
// -EBADF. One test fake serves the whole process and replaces only the modem-line calls.
const XCHAR kSerialKey[] = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\ModbusIo";

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::atomic<OSSerialFake*> g_pSerialFake{nullptr};

}  // namespace

OSSerialFake* OSSetSerialFake(OSSerialFake* pFake) { return g_pSerialFake.exchange(pFake); }

OSSerialPort::~OSSerialPort() { Close(); }

bool OSSerialPort::MapPortName(const XCHAR* sName, char* sPath, size_t nCap)
{
    if (sName == nullptr || sPath == nullptr || nCap == 0)
        return false;
    char sUtf8[256];
    if (XUtf16ToUtf8(sName, sUtf8, sizeof sUtf8) < 0)
        return false;
    if (std::strncmp(sUtf8, "/dev/", 5) == 0) {
        // Equal length is refused too, since the terminating zero needs a byte: a buffer of 256
        // takes a path of at most 255.
        if (std::strlen(sUtf8) >= nCap)
            return false;
        std::strcpy(sPath, sUtf8);
        return true;
    }
    // Setting bit 0x20 folds ASCII capitals, so COM3 and com3 both match. A shorter name fails at
    // its terminating zero, before anything behind it is read.
    if ((sUtf8[0] | 0x20) != 'c' || (sUtf8[1] | 0x20) != 'o' || (sUtf8[2] | 0x20) != 'm')
        return false;
    int n = 0;
    const char* p = sUtf8 + 3;
    // Digits are taken only while n is at most 256, so a long number cannot overflow: COM99999
    // stops at 999, which the range check refuses.
    while (*p >= '0' && *p <= '9' && n <= 256)
        n = n * 10 + (*p++ - '0');
    if (p == sUtf8 + 3 || n < 1 || n > 256 || (*p != 0 && !(p[0] == ':' && p[1] == 0)))
        return false;
    char sValue[32];
    std::snprintf(sValue, sizeof sValue, "SerialPort%d", n);
    XCHAR sValueW[32];
    XUtf8ToUtf16(sValue, sValueW, 32);
    XCHAR sDev[256];
    // A failed query or an empty setting falls through to the numbered device: COM3 becomes
    // /dev/ttyS2.
    if (OSRegQueryString(OS_HKLM, kSerialKey, sValueW, sDev, 256, nullptr) == 0 && sDev[0] != 0)
        return XUtf16ToUtf8(sDev, sPath, nCap) >= 0;
    return std::snprintf(sPath, nCap, "/dev/ttyS%d", n - 1) < static_cast<int>(nCap);
}

int OSSerialPort::Open(const XCHAR* sName)
{
    Close();
    char sPath[256];
    if (!MapPortName(sName, sPath, sizeof sPath))
        return ENOENT;
    // O_NONBLOCK keeps the open from waiting for a carrier and lets later reads and writes return
    // instead of outlasting their time-outs.
    int fd = ::open(sPath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (!isatty(fd)) {  // a regular file or a device that is no terminal is no port
        ::close(fd);
        return ENOTTY;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    m_fd = fd;
    return 0;
}

int OSSerialPort::Configure(XDWORD dwBaud, OSParity nParity, bool bTwoStopBits)
{
    return Configure(OSSerialLine{dwBaud, nParity, 8, bTwoStopBits, false, false, false, OS_SERIAL_DTR});
}

int OSSerialPort::Configure(const OSSerialLine& line)
{
    if (m_fd < 0)
        return EBADF;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (line.nDataBits < 5 || line.nDataBits > 8)
        return EINVAL;
    termios2 t{};
    if (ioctl(m_fd, TCGETS2, &t) != 0)
        return errno;
    // Taken before the parity bits are cleared, so that the default case can put the device's
    // present parity back.
    const tcflag_t keepParity = t.c_cflag & (PARENB | PARODD | CMSPAR);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                         IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD);
    // BOTHER makes the driver take the rate as a plain number from c_ispeed and c_ospeed; CLOCAL
    // ignores the carrier line.
    t.c_cflag |= kSizes[line.nDataBits - 5] | CLOCAL | CREAD | BOTHER;
    switch (line.nParity) {
    case OS_PARITY_NONE: break;
    case OS_PARITY_ODD: t.c_cflag |= PARENB | PARODD; break;
    case OS_PARITY_EVEN: t.c_cflag |= PARENB; break;
    case OS_PARITY_MARK: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case OS_PARITY_SPACE: t.c_cflag |= PARENB | CMSPAR; break;
    default: t.c_cflag |= keepParity; break;
    }
    if (line.nParity >= OS_PARITY_ODD && line.nParity <= OS_PARITY_SPACE)
        t.c_iflag |= INPCK;
    if (line.bTwoStopBits)
        t.c_cflag |= CSTOPB;
    if (line.bRtsCtsFlow)
        t.c_cflag |= CRTSCTS;
    if (line.bXonXoffOut)
        t.c_iflag |= IXON;
    if (line.bXonXoffIn)
        t.c_iflag |= IXOFF;
    // With both 0 a read never waits, and a silent line may answer 0. ReadBytes therefore takes 0
    // as nothing yet, not as end of file.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_ispeed = line.dwBaud;
    t.c_ospeed = line.dwBaud;
    if (ioctl(m_fd, TCSETS2, &t) != 0)
        return errno;
    const int nAll = OS_SERIAL_DTR | OS_SERIAL_RTS;
    // The two sets never overlap: with only OS_SERIAL_DTR (1) on, nRaise is 1 and nLower is ~1 & 3
    // = 2, which is RTS.
    const int nRaise = line.nLinesOn & nAll, nLower = ~line.nLinesOn & nAll;
    if (OSSerialFake* pFake = g_pSerialFake.load()) {
        pFake->LineSet(m_fd, t.c_cflag, t.c_iflag);
        pFake->SetModemLines(m_fd, nRaise, nLower);
        return 0;
    }
    auto bits = [](int n) { return ((n & OS_SERIAL_DTR) ? TIOCM_DTR : 0) | ((n & OS_SERIAL_RTS) ? TIOCM_RTS : 0); };
    int b = bits(nRaise);
    if (b != 0)
        ioctl(m_fd, TIOCMBIS, &b);
    b = bits(nLower);
    if (b != 0)
        ioctl(m_fd, TIOCMBIC, &b);
    return 0;
}

XLONG OSSerialPort::Read(void* pBuf, XLONG n) { return ReadBytes(pBuf, n, false); }
XLONG OSSerialPort::ReadMore(void* pBuf, XLONG n) { return ReadBytes(pBuf, n, true); }

XLONG OSSerialPort::ReadBytes(void* pBuf, XLONG n, bool bMore)
{
    if (m_fd < 0)
        return -EBADF;
    XBYTE* p = static_cast<XBYTE*>(pBuf);
    const int64_t llTotal = static_cast<int64_t>(m_To.dwReadPerByte) * n + m_To.dwReadConstant;
    const bool bAtOnce = m_To.dwReadInterval == 0xFFFFFFFFu && llTotal == 0;
    const int64_t llEnd = NowMs() + llTotal;
    XLONG got = 0;
    while (got < n) {
        const ssize_t r = ::read(m_fd, p + got, static_cast<size_t>(n - got));
        if (r > 0) {
            got += static_cast<XLONG>(r);
            continue;
        }
        // Bytes already read win over an error; the caller gets them as a short count.
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return got > 0 ? got : -errno;
        if (bAtOnce)
            break;
        int64_t llWait = -1;
        if (llTotal > 0)
            llWait = llEnd - NowMs();
        // The shorter limit wins: with 400 ms of the total left and an interval of 50, poll()
        // waits 50. Each arrival comes back here, so the silence is counted afresh.
        if ((got > 0 || bMore) && m_To.dwReadInterval > 0 && (llWait < 0 || m_To.dwReadInterval < llWait))
            llWait = m_To.dwReadInterval;
        // Tested only when a total is set, because -1 means no limit and has to reach poll().
        if (llTotal > 0 && llWait <= 0)
            break;
        pollfd pfd = {m_fd, POLLIN, 0};
        const int pr = poll(&pfd, 1, llWait > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(llWait));
        if (pr == 0)
            break;
        if (pr < 0 && errno != EINTR)
            return got > 0 ? got : -errno;
        if (pr > 0 && (pfd.revents & (POLLERR | POLLNVAL)) && !(pfd.revents & POLLIN))
            return got > 0 ? got : -EIO;
    }
    return got;
}

XLONG OSSerialPort::Write(const void* pBuf, XLONG n)
{
    if (m_fd < 0)
        return -EBADF;
    const XBYTE* p = static_cast<const XBYTE*>(pBuf);
    const int64_t llTotal = static_cast<int64_t>(m_To.dwWritePerByte) * n + m_To.dwWriteConstant;
    const int64_t llEnd = NowMs() + llTotal;
    XLONG put = 0;
    while (put < n) {
        const ssize_t r = ::write(m_fd, p + put, static_cast<size_t>(n - put));
        if (r > 0) {
            put += static_cast<XLONG>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return put > 0 ? put : -errno;
        int64_t llWait = -1;
        if (llTotal > 0) {
            llWait = llEnd - NowMs();
            if (llWait <= 0)
                break;
        }
        pollfd pfd = {m_fd, POLLOUT, 0};
        if (poll(&pfd, 1, llWait > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(llWait)) == 0)
            break;
    }
    return put;
}

void OSSerialPort::FlushInput()
{
    if (m_fd < 0)
        return;
    ioctl(m_fd, TCFLSH, TCIFLUSH);
    XBYTE b[64];
    // A full block may mean that more is waiting; a shorter read, nothing or an error ends the
    // loop.
    while (::read(m_fd, b, sizeof b) == static_cast<ssize_t>(sizeof b)) {
    }
}

void OSSerialPort::Close()
{
    if (m_fd >= 0) {
        // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted while
        // the descriptor can still reach it.
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        m_fd = -1;
    }
}
