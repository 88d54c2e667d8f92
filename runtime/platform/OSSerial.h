// Serial ports for the line drivers: a device opened exclusively in raw mode, with the
// read and write time-outs of the Windows communications model emulated with poll().
//
// A read of n bytes ends when n bytes have come, when the total time-out (per-byte time-out
// x n + constant) has run out, or, once a byte has come, when the line stays silent for the
// interval time-out. A total of 0 (both parts 0) sets no total limit; an interval of 0 sets
// none either, except that an interval of MAXDWORD with a total of 0 returns at once with
// what is there. One thread uses a port at a time.
#pragma once

#include <cstddef>

#include "platform/XTypes.h"

struct OSSerialTimeouts {
    XDWORD dwReadInterval;
    XDWORD dwReadPerByte;
    XDWORD dwReadConstant;
    XDWORD dwWritePerByte;
    XDWORD dwWriteConstant;
};

// Parity of a line; OS_PARITY_KEEP turns parity checking off and leaves the setting alone.
enum OSParity : XSHORT {
    OS_PARITY_NONE = 0,
    OS_PARITY_ODD = 1,
    OS_PARITY_EVEN = 2,
    OS_PARITY_MARK = 3,
    OS_PARITY_SPACE = 4,
    OS_PARITY_KEEP = 5,
};

// Modem-control lines of a port.
enum : int {
    OS_SERIAL_DTR = 1,
    OS_SERIAL_RTS = 2,
};

// The settings of a line.
struct OSSerialLine {
    XDWORD dwBaud;
    OSParity nParity;
    int nDataBits;       // 5 to 8
    bool bTwoStopBits;
    bool bRtsCtsFlow;    // hardware flow control: output waits for CTS, RTS drops as input fills
    bool bXonXoffOut;    // output stops at XOFF until XON comes
    bool bXonXoffIn;     // XOFF and XON are sent as the input fills and drains
    int nLinesOn;        // the modem lines raised (OS_SERIAL_DTR, OS_SERIAL_RTS); the others lowered
};

// A stand-in for the modem-control calls of every port, for tests (a pseudo terminal has no
// modem lines): while one is installed, ports raise and lower their lines through it instead
// of the device, and tell it the control and input flags (termios c_cflag and c_iflag) that
// the device accepted.
class OSSerialFake {
public:
    virtual ~OSSerialFake() = default;
    // Raises the lines nRaise and lowers the lines nLower of the port fd: 0 or an error number.
    virtual int SetModemLines(int fd, int nRaise, int nLower) = 0;
    virtual void LineSet(int /*fd*/, XDWORD /*dwCflag*/, XDWORD /*dwIflag*/) {}
};

// Installs the fake (null: the devices again) and returns the previous one.
ORV_API OSSerialFake* OSSetSerialFake(OSSerialFake* pFake);

class ORV_API OSSerialPort {
public:
    OSSerialPort() = default;
    ~OSSerialPort();
    OSSerialPort(const OSSerialPort&) = delete;
    OSSerialPort& operator=(const OSSerialPort&) = delete;

    // Device of a port name: "COMn:" (n 1..256, colon optional) is the string setting
    // SerialPortN of HKLM\SOFTWARE\Orv Controls\ORV_2_10_3_4382\ModbusIo, else /dev/ttyS<n-1>;
    // a name that starts with /dev/ is used as it stands. False for any other name.
    static bool MapPortName(const XCHAR* sName, char* sPath, size_t nCap);

    // Opens the device of a port name for reading and writing, not shared (TIOCEXCL), never
    // as controlling terminal: 0, or the system error number (ENOENT for a name that maps to
    // no device, ENOTTY for a file or device that is no terminal).
    int Open(const XCHAR* sName);
    // Raw 8-bit mode at the baud rate with parity and stop bits, no flow control, DTR on and
    // RTS off where the device has modem lines: 0 or the system error number.
    int Configure(XDWORD dwBaud, OSParity nParity, bool bTwoStopBits);
    // Raw mode with the line's settings: 0 or the system error number (EINVAL for data bits
    // outside 5 to 8). The modem lines are set where the device has them (a failure to set
    // them is no failure: a pseudo terminal has none).
    int Configure(const OSSerialLine& line);
    void SetTimeouts(const OSSerialTimeouts& t) { m_To = t; }
    const OSSerialTimeouts& GetTimeouts() const { return m_To; }
    // Bytes read (0 when the time-outs ran out first), or minus the system error number.
    XLONG Read(void* pBuf, XLONG n);
    // As Read, for the rest of a message whose first bytes an earlier call brought: the
    // interval time-out counts from the call on, so silence ends it even before a byte came.
    XLONG ReadMore(void* pBuf, XLONG n);
    // Bytes written within the write time-out, or minus the system error number.
    XLONG Write(const void* pBuf, XLONG n);
    // Drops everything received and not yet read.
    void FlushInput();
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    XLONG ReadBytes(void* pBuf, XLONG n, bool bMore);

    int m_fd = -1;
    OSSerialTimeouts m_To = {};
};
