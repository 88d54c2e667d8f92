// The programmable block's handle slots: files opened by the program (176, 177, 178, 179,
// 182, 183) and the binary data file (126, 127). The block keeps each slot's kind and file in
// members; the arrays `ptype` and `ph` only show them.
//
// File names come from inputs that clients can write: they are plain relative names under
// the data directory, resolved there without following links and never naming the runtime's
// own files (common/XDataPath.h); any other name is not opened.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "OrvLang.h"
#include "OrvTextFile.h"
#include "common/XDataPath.h"
#include "platform/OSSocket.h"
#include "platform/XPrint.h"

namespace {

// Runs the instructions that open, close, position, read and write the program's files, serial
// ports and sockets. Extended takes operands from the top of the stack and picks the file, serial
// or socket path by the slot's kind; DataFile serves slot 0, which it opens by itself when the
// mode changes. The kind in m_aKind decides which of m_aFiles, m_aPorts and m_aFd belongs to a
// slot, so a slot is marked with SetSlot after its resource has opened and freed through
// CloseSlot. Many failures are stored as the instruction's result, while others end the run
// through EndStore or EndKeep.
constexpr XLONG kSlotFree = -1;
constexpr XLONG kIoMax = 4096;  // bytes one read or write moves at most
constexpr XDWORD kPrintMachine = 0x1000;

// The three kind ranges do not overlap: 0 to 31 files, 32 to 63 serial ports, 64 to 66 sockets. Of
// the file kinds, OpenFileSlot accepts 0 to 7.
bool IsFileKind(XLONG k) { return k >= 0 && k <= 31; }
bool IsSocketKind(XLONG k) { return k >= 64 && k <= 66; }
bool IsSerialKind(XLONG k) { return k >= 32 && k <= 63; }

// Indexes of the serial parameter cells.
enum {
    kBaud = 0, kFParity = 1, kParity = 2, kStopBits = 3, kByteSize = 4, kDtrControl = 5, kRtsControl = 6,
    kFBinary = 8, kInX = 12, kOutX = 13, kOutxCtsFlow = 14, kReadInterval = 17, kReadConstant = 18, kReadMultiplier = 19, kWriteConstant = 20, kWriteMultiplier = 21,
};
// Width of each parameter in bits (32: the whole integer).
constexpr int kSerialWidth[22] = {32, 1, 8, 8, 8, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 32, 32, 32, 32, 32};

}  // namespace

// ---- The slot table ---------------------------------------------------------------------------

void ORVLANG::SetSlot(XSHORT i, XLONG nKind, XLONG nHandle)
{
    // The member is set first and regardless of the arrays, since the other methods decide by
    // m_aKind and do not read the arrays back.
    m_aKind[i] = nKind;
    for (XSHORT a : {ARR_PTYPE, ARR_PH}) {
        _XABV* p = GetArrAddr(a);
        // The program may have declared the arrays with another element size or too short, so an
        // entry is written only where it fits. An array of 12 bytes shows slots 0 to 2; slot 3
        // would need 16 bytes and is left out.
        if (p->pData != nullptr && p->nElemSize == 4 && (i + 1) * 4 <= p->lByteSize) {
            const XLONG v = a == ARR_PTYPE ? nKind : nHandle;
            std::memcpy(p->pData + i * 4, &v, 4);
        }
    }
}

// Frees the slot whatever its kind: file, port and socket are each closed without asking which one
// was in use, and the kind is reset last. DataFile relies on this before it opens slot 0 in
// another mode.
void ORVLANG::CloseSlot(XSHORT i)
{
    m_aFiles[i].Close();
    m_aPorts[i].Close();
    // A descriptor of 0 is valid, so -1 marks a slot without a socket, and the reset below keeps a
    // second call from closing a descriptor number that may since have been given to something
    // else.
    if (m_aFd[i] >= 0)
        OSSockClose(m_aFd[i]);
    m_aFd[i] = -1;
    SetSlot(i, kSlotFree, kSlotFree);
}

void ORVLANG::CloseAllSlots()
{
    for (XSHORT i = 0; i < kSlots; ++i)
        if (m_aKind[i] != kSlotFree)
            CloseSlot(i);
}

// Opens the file for a mode from 0 to 7 but leaves the slot's kind alone; the caller calls SetSlot
// once this has succeeded. The low two bits choose where the name comes from, and bit 4 selects
// the text format in DataFile. Mode 6, for example, is source 2 (6 & 3) with text format.
XSHORT ORVLANG::OpenFileSlot(XLONG nMode, XSHORT nSlot)
{
    if (nMode < 0 || nMode > 7)
        return XR_INVALID_PARAM;
    std::u16string name;
    XLONG nSource = nMode & 3;
    const XCHAR* fname = XInText(this, IN_FNAME);
    // An absent or empty fname falls back to the name built from the block's path, so modes 0 and
    // 4 still have a file to open.
    if (nSource == 0 && (fname == nullptr || fname[0] == 0))
        nSource = 1;
    if (nSource == 0) {
        name = fname;
    } else if (nSource == 1) {
        XCHAR path[251] = {};
        GetBlockPath(path, 250, -1);
        name = std::u16string(path) + u".dat";
    } else if (nSource == 2) {
        const XCHAR* src = XInText(this, IN_SRCNAME);
        name = src != nullptr ? std::u16string(src).substr(0, 250) : std::u16string();
        // The extension is replaced only if the last dot lies in the last path component.
        // "prog.v1.src" becomes "prog.v1.dat", while in "a.b/prog" the dot comes before the
        // separator and the name becomes "a.b/prog.dat".
        const size_t dot = name.find_last_of(u'.');
        const size_t sep = name.find_last_of(u"/\\");
        if (dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep))
            name.resize(dot);
        name += u".dat";
    } else {
        name = u"orvlang.dat";
    }
    std::u16string rel;
    // Names from all four sources pass this check, and the file is opened under the resolved rel,
    // not under name. Opening name directly would bypass the restriction to the data directory.
    if (!XDataFileName(name.c_str(), rel))
        return XR_FILE_OPEN;
    OSFile& f = m_aFiles[nSlot];
    f.Close();
    // OS_OPEN_ALWAYS creates a file that does not exist yet, so a program can read or write a data
    // file that nobody has prepared.
    if (!XOpenDataFile(f, rel.c_str(), OS_FILE_READWRITE, OS_OPEN_ALWAYS))
        return XR_FILE_OPEN;
    return XR_OK;
}

// ---- Serial ports -------------------------------------------------------------------------

XLONG ORVLANG::OpenSerial(XLONG nKind, XSHORT nSlot, XLONG lBaud, XLONG lParity)
{
    // Kinds 32 to 62 name the ports COM0 to COM30 (mapped by the platform's port table); 63
    // the input fname, which must name a terminal device (/dev/tty... or /dev/pts/...).
    std::u16string name;
    if (nKind < 63) {
        // Kind 45 gives n = 13 and the name "COM13:"; kind 35 gives n = 3, skips the tens digit
        // and becomes "COM3:".
        const XLONG n = nKind - 32;
        name = u"COM";
        if (n >= 10)
            name += static_cast<char16_t>(u'0' + n / 10);
        name += static_cast<char16_t>(u'0' + n % 10);
        name += u':';
    } else {
        const XCHAR* f = XInText(this, IN_FNAME);
        name = f != nullptr ? std::u16string(f).substr(0, 255) : std::u16string();
        const bool bTerminal = name.rfind(u"/dev/tty", 0) == 0 || name.rfind(u"/dev/pts/", 0) == 0;
        // The prefix alone would let "/dev/tty/../x" lead elsewhere, so a name containing ".." is
        // refused too. The cleared name is then reported as ENOENT without trying to open
        // anything.
        if (!bTerminal || name.find(u"..") != std::u16string::npos)
            name.clear();
    }
    OSSerialPort& port = m_aPorts[nSlot];
    const int e = name.empty() ? ENOENT : port.Open(name.c_str());
    if (e != 0) {
        if (XPrintEnabled(kPrintMachine) && (GetRTFlags() & XRTF_TRACE) != 0)
            dPrint(kPrintMachine, u"ORVLANG open: COMopen failed(code %i,name='%s')\n", e, name.c_str());
        return XR_FILE_OPEN;
    }
    XLONG* par = m_aSerial[nSlot];
    // Parameters from an earlier use of the slot must not carry over, so the row is cleared before
    // the defaults. The zeros that remain mean one stop bit, no flow control, and DTR and RTS
    // lowered.
    std::fill(par, par + kSerialParams, 0);
    par[kBaud] = lBaud;
    // A parity of 0 or less turns the parity flag off, and ApplySerial then sets no parity
    // whatever the parity cell holds.
    par[kFParity] = lParity > 0 ? 1 : 0;
    par[kParity] = lParity & 0xFF;
    par[kByteSize] = 8;
    par[kFBinary] = 1;
    par[kReadInterval] = static_cast<XLONG>(0xFFFFFFFFu);  // reads return at once
    if (!ApplySerial(nSlot)) {
        if (XPrintEnabled(kPrintMachine))
            dPrint(kPrintMachine, u"ORVLANG open: SetCommState error%i\n", static_cast<int>(errno));
        port.Close();
        // This code differs from the failed open above because Extended treats them differently:
        // kConfigFailed ends the run, while XR_FILE_OPEN is handed to the program as a result. The
        // slot is still free here, as SetSlot has not run.
        return kConfigFailed;
    }
    SetSlot(nSlot, nKind, 1);
    return nSlot;
}

// The parameters on the port: baud rate, parity, byte size, stop bits (one and a half stays
// one), CTS flow and RTS handshake (one hardware flow control for both directions), XON/XOFF
// for output and input, DTR and RTS (control 0 lowers the line; a handshake, and RTS's toggle,
// have no such form: DTR handshake raises the line, RTS toggle lowers it) and the time-outs.
// The flags without a form on the port (DSR flow and sensitivity, the error and null
// characters, abort on error, continue on XOFF) are kept as set and read back by 178.
bool ORVLANG::ApplySerial(XSHORT nSlot)
{
    const XLONG* par = m_aSerial[nSlot];
    const XLONG parity = par[kParity];
    OSSerialLine line{};
    line.dwBaud = static_cast<XDWORD>(par[kBaud]);
    // Parity counts only with its flag set and a value from 0 to 4. The range test comes before
    // the cast because the cell can hold up to 255 after instruction 179.
    line.nParity = par[kFParity] == 0 || parity < 0 || parity > 4 ? OS_PARITY_NONE : static_cast<OSParity>(parity);
    line.nDataBits = static_cast<int>(par[kByteSize]);
    line.bTwoStopBits = par[kStopBits] == 2;
    line.bRtsCtsFlow = par[kOutxCtsFlow] != 0 || par[kRtsControl] == 2;
    line.bXonXoffOut = par[kOutX] != 0;
    line.bXonXoffIn = par[kInX] != 0;
    line.nLinesOn = (par[kDtrControl] != 0 ? OS_SERIAL_DTR : 0) |
                    (par[kRtsControl] == 1 || par[kRtsControl] == 2 ? OS_SERIAL_RTS : 0);
    if (m_aPorts[nSlot].Configure(line) != 0)
        return false;
    OSSerialTimeouts t;
    t.dwReadInterval = static_cast<XDWORD>(par[kReadInterval]);
    t.dwReadConstant = static_cast<XDWORD>(par[kReadConstant]);
    t.dwReadPerByte = static_cast<XDWORD>(par[kReadMultiplier]);
    t.dwWriteConstant = static_cast<XDWORD>(par[kWriteConstant]);
    t.dwWritePerByte = static_cast<XDWORD>(par[kWriteMultiplier]);
    m_aPorts[nSlot].SetTimeouts(t);
    return true;
}

// Moves one byte per stack cell between the port and the cells from addr on. The caller has
// already limited count to kIoMax and the range to the stack; nothing is checked again here. A
// read returns the number of bytes received and changes only that many cells.
XLONG ORVLANG::SerialTransfer(int op, XSHORT nSlot, OrvVm& vm, XLONG addr, XLONG count)
{
    XBYTE buf[kIoMax] = {};
    if (op == 182) {
        const XLONG n = m_aPorts[nSlot].Read(buf, count);
        if (n < 0)
            return XR_FILE_READ;
        for (XLONG j = 0; j < n; ++j)
            vm.S(addr + j).SetLong(buf[j]);
        return n;
    }
    for (XLONG j = 0; j < count; ++j)
        buf[j] = static_cast<XBYTE>(vm.S(addr + j).L());
    const XLONG n = m_aPorts[nSlot].Write(buf, count);
    // A partial write is reported as XR_FALSE, not as the number of bytes written; the socket path
    // in Transfer returns the number instead.
    return n < 0 ? XR_FILE_WRITE : n < count ? XR_FALSE : n;
}

// ---- Sockets --------------------------------------------------------------------------------

void ORVLANG::TraceOpen(const char16_t* pszFormat, int nCode) const
{
    if (XPrintEnabled(kPrintMachine) && (GetRTFlags() & XRTF_TRACE) != 0)
        dPrint(kPrintMachine, pszFormat, nCode);
}

// Opens kind 64 as UDP, 65 as a listening TCP socket and 66 as a TCP client. The descriptor is
// stored in the slot only at the end, so until then each failing exit must close it itself, which
// the failed helper does.
XLONG ORVLANG::OpenSocket(XLONG nKind, XSHORT nSlot, XLONG lLocalIp, XLONG lLocalPort, XLONG lRemoteIp,
                          XLONG lRemotePort)
{
    const int fd = nKind == 64 ? OSSockUdp() : OSSockTcp();
    if (fd < 0) {
        TraceOpen(u"ORVLANG open: socket failed(code %i)\n", -fd);
        return XR_FILE_OPEN;
    }
    auto failed = [&](const char16_t* pszFormat, int nCode) {
        OSSockClose(fd);
        TraceOpen(pszFormat, nCode);
        return static_cast<XLONG>(XR_FILE_OPEN);
    };
    OSSockSetReuseAddr(fd);  // before the bind, where it has its effect
    int r = OSSockBind(fd, static_cast<XDWORD>(lLocalIp), static_cast<XWORD>(lLocalPort));
    if (r < 0)
        return failed(u"ORVLANG open: bind failed(code %i)\n", -r);
    // Set before the connect, so that a TCP connect returns with "in progress" and does not hold
    // up the block until the peer answers.
    r = OSSockSetNonBlocking(fd);
    if (r < 0)
        return failed(u"ORVLANG open: non-blocking failed(code %i)\n", -r);
    // A socket without no-delay still works, so this failure is only traced and the open goes on.
    if (nKind == 66 && (r = OSSockSetNoDelay(fd)) < 0 && XPrintEnabled(0x2000) && (GetRTFlags() & XRTF_TRACE) != 0)
        dPrint(0x2000, u"ORVLANG open: tcp-no-delay failed(code %i)\n", -r);
    if (nKind == 65 && (r = OSSockListen(fd, 2)) < 0 && r != OSSOCK_WOULDBLOCK)
        return failed(u"ORVLANG open: listen failed(code %i)\n", -r);
    // A listener has no peer. For the other kinds, remote address 0 together with port 0 means no
    // connect; the port is masked as the connect call cuts it to 16 bits, so 65536 counts as 0.
    if (nKind != 65 && (lRemoteIp != 0 || (lRemotePort & 0xFFFF) != 0)) {
        r = OSSockConnect(fd, static_cast<XDWORD>(lRemoteIp), static_cast<XWORD>(lRemotePort));
        // A connect still under way counts as opened. The program learns the outcome later from
        // its transfers.
        if (r < 0 && r != OSSOCK_INPROGRESS && r != OSSOCK_WOULDBLOCK)
            return failed(u"ORVLANG open: connect failed(code %i)\n", -r);
    }
    m_aFd[nSlot] = fd;
    SetSlot(nSlot, nKind, fd);
    return nSlot;
}

// Takes one waiting connection from the listener into a slot of its own and returns that slot's
// number; the listener's slot stays as it is. The search starts at 1 because slot 0 belongs to the
// data file.
XLONG ORVLANG::Accept(XSHORT nSlot)
{
    XSHORT slot = -1;
    for (XSHORT i = 1; i < kSlots && slot < 0; ++i)
        if (m_aKind[i] == kSlotFree)
            slot = i;
    // The free slot is found before accepting, so a full table leaves the connection waiting in
    // the listener's queue and does not take one that has no place.
    if (slot < 0)
        return kNoFreeSlot;
    const int fd = OSSockAccept(m_aFd[nSlot], nullptr);
    // XR_FILE_READ here means that no connection is waiting and the program can ask again; other
    // errors give XR_FALSE.
    if (fd < 0)
        return fd == OSSOCK_WOULDBLOCK ? XR_FILE_READ : XR_FALSE;
    // A blocking connection would let a later receive or send stall the block, so it is closed if
    // the mode cannot be set.
    if (OSSockSetNonBlocking(fd) < 0) {
        OSSockClose(fd);
        return XR_FILE_OPEN;
    }
    if (OSSockSetNoDelay(fd) < 0 && XPrintEnabled(0x2000) && (GetRTFlags() & XRTF_TRACE) != 0)
        dPrint(0x2000, u"%s", u"ORVLANG accept: set no-delay failed");
    m_aFd[slot] = fd;
    // Kind 66 makes the accepted connection behave like an opened TCP client in 182, 183 and 177.
    SetSlot(slot, 66, fd);
    return slot;
}

// Sends or receives up to count bytes, one per stack cell. As in SerialTransfer, the caller has
// already checked count and addr against the buffer and the stack.
XLONG ORVLANG::Transfer(int op, XSHORT nSlot, OrvVm& vm, XLONG addr, XLONG count)
{
    XBYTE buf[kIoMax];
    XLONG n;
    if (op == 182) {
        n = OSSockRecv(m_aFd[nSlot], buf, count);
        // A receive error is negative, so the loop does not run and the program's cells stay
        // unchanged.
        for (XLONG j = 0; j < n; ++j)
            vm.S(addr + j).SetLong(buf[j]);
    } else {
        for (XLONG j = 0; j < count; ++j)
            buf[j] = static_cast<XBYTE>(vm.S(addr + j).L());
        n = OSSockSend(m_aFd[nSlot], buf, count);
    }
    if (n >= 0)
        return n;
    // "Would block" gives XR_FILE_READ for a send as well as for a receive. A connection that is
    // not established gives XR_FILE_OPEN, and the rest XR_FALSE.
    return n == OSSOCK_WOULDBLOCK ? XR_FILE_READ : n == -ENOTCONN ? XR_FILE_OPEN : XR_FALSE;
}

// ---- Instructions -----------------------------------------------------------------------------

OrvStep ORVLANG::Extended(OrvVm& vm, bool bDebug, int op, XDWORD w, XSHORT* pnResult)
{
    // The operand is the low half of w taken as signed: 0xFFFF gives -1, which the range checks
    // below refuse.
    const XLONG k = static_cast<int16_t>(w & 0xFFFF);
    const XLONG sp = vm.sp;
    const OrvCell top = vm.S(sp);
    auto end = [&](XSHORT code, bool bStore, XLONG pcStore) {
        vm.pc = pcStore;
        *pnResult = code;
        return bStore ? OrvStep::EndStore : OrvStep::EndKeep;
    };
    auto fail = [&](XSHORT code) { return end(code, true, vm.pc); };

    if (op == 126 || op == 127)
        return DataFile(vm, bDebug, op, k, pnResult);

    if (op == 176) {
        // The debug run asks for a deeper stack than the operands alone need, by kind. Without
        // debug, the kind range and the socket operands are still checked further down.
        if (bDebug && (k < 0 || sp < 2 || (k >= 32 && k <= 63 && sp < 4) || (k >= 64 && sp < 6)))
            return fail(XR_NUM_OVERFLOW);
        XSHORT slot = -1;
        for (XSHORT i = 1; i < kSlots && slot < 0; ++i)
            if (m_aKind[i] == kSlotFree)
                slot = i;
        if (slot < 0)
            return end(XR_NUM_OVERFLOW, false, vm.pc);
        // The refusal overwrites the top cell and leaves sp alone; the program goes on with the
        // error as its value.
        if (k < 0 || k > 66) {
            top.SetLong(XR_INVALID_PARAM);
            return OrvStep::Go;
        }
        if (IsFileKind(k)) {
            const XSHORT r = OpenFileSlot(k, slot);
            // A file kind takes no operands, so the result is pushed as a new cell. Serial kinds
            // replace two operands by one result (sp - 1) and sockets four by one (sp - 3).
            vm.sp = sp + 1;
            if (r >= -99) {
                SetSlot(slot, k, 1);
                vm.S(vm.sp).SetLong(slot);
            } else {
                vm.S(vm.sp).SetLong(XR_INVALID_PARAM);
            }
            return OrvStep::Go;
        }
        if (k >= 64) {
            // Needed without debug too: the operands reach down to sp - 3, which lies below the
            // stack if sp is under 3.
            if (sp < 3)
                return fail(XR_NUM_OVERFLOW);
            if (bDebug)
                for (XLONG i = 0; i < 4; ++i)
                    if (!vm.S(sp - i).IsL())
                        return fail(XR_NUM_TYPE);
            // From the top down the operands are local address, local port, remote address and
            // remote port.
            const XLONG r = OpenSocket(k, slot, vm.S(sp).L(), vm.S(sp - 1).L(), vm.S(sp - 2).L(), vm.S(sp - 3).L());
            vm.sp = sp - 3;
            vm.S(vm.sp).SetLong(r);
            return OrvStep::Go;
        }
        const XLONG r = OpenSerial(k, slot, top.L(), vm.S(sp - 1).L());
        if (r == kConfigFailed)
            return end(XR_FILE_OPEN, false, vm.pc);
        vm.sp = sp - 1;
        vm.S(vm.sp).SetLong(r);
        return OrvStep::Go;
    }

    // 177 to 183: the slot is the top's integer.
    if (bDebug && !top.IsL())
        return fail(XR_NUM_TYPE);
    const XLONG slot = top.L();
    if (op == 177) {
        if (bDebug) {
            if (sp < 3)
                return fail(XR_NUM_OVERFLOW);
            if (slot < 0 || slot >= kSlots)
                return fail(XR_INVALID_PARAM);
            // Closing a free slot is an error only in a debug run; otherwise it passes and the
            // slot number is popped as usual.
            if (m_aKind[slot] == kSlotFree)
                return fail(XR_INVALID_CONTEXT);
        }
        if (slot < 0 || slot >= kSlots)
            return end(XR_INVALID_PARAM, false, vm.pc);
        // Slot 0 may be closed here too; the next 126 or 127 finds it free and opens the data file
        // again.
        CloseSlot(static_cast<XSHORT>(slot));
        vm.sp = sp - 1;
        return OrvStep::Go;
    }
    if (op == 180) {
        if (bDebug && sp < 2)
            return fail(XR_NUM_OVERFLOW);
        if (slot < 0 || slot >= kSlots)
            return end(XR_INVALID_PARAM, false, vm.pc);
        // Only a listening socket can accept. The new slot number or the error replaces the
        // listener's number on the top, so sp does not change.
        const XLONG r = m_aKind[slot] == 65 ? Accept(static_cast<XSHORT>(slot)) : XR_INVALID_PARAM;
        if (r == kNoFreeSlot)
            return end(XR_NUM_OVERFLOW, false, vm.pc);
        top.SetL(r);
        return OrvStep::Go;
    }
    // 178, 179, 182, 183: addr = second, the result replaces third.
    if (sp < 2)
        return fail(XR_NUM_OVERFLOW);
    const OrvCell second = vm.S(sp - 1), third = vm.S(sp - 2);
    const XLONG addr = second.L();
    const bool bIo = op == 182 || op == 183;
    // 178 and 179 have no count operand; 2 stands for the pair of cells a file position uses.
    // Serial ports need more and are checked again below.
    const XLONG count = bIo ? third.L() : 2;
    if (bDebug) {
        if (sp < (bIo ? 5 : 4))
            return fail(XR_NUM_OVERFLOW);
        if (!second.IsL() || (bIo && !third.IsL()))
            return fail(XR_NUM_TYPE);
        // The cells must end below the third operand. With sp = 10, addr 5 and count 3 use cells 5
        // to 7 and pass (8 is not above 8); count 4 would reach cell 8, which holds the count
        // itself.
        if (bIo && (count < 1 || addr < 1 || static_cast<int64_t>(addr) + count > sp - 2))
            return fail(XR_NUM_OVERFLOW);
        const int nPar = slot >= 0 && slot < kSlots && IsSerialKind(m_aKind[slot]) ? kSerialParams : 2;
        if (!bIo && (addr < 0 || static_cast<int64_t>(addr) + nPar > sp - 2))
            return fail(XR_NUM_OVERFLOW);
        if (bIo && count > 4095)
            return fail(XR_ASSERTION);
    }
    if (slot < 0 || slot >= kSlots)
        return end(XR_INVALID_PARAM, false, vm.pc);
    // Checked in every run, as it keeps the copies below inside buf and the stack. The sum is
    // formed in 64 bits, since a large addr plus count could overflow 32 bits and appear small.
    if (count < 0 || count > kIoMax || addr < 0 || static_cast<int64_t>(addr) + count > vm.nStack)
        return fail(XR_NUM_OVERFLOW);
    // The operands are dropped before the work is done, so third is the new top and receives the
    // result on each path below.
    vm.sp = sp - 2;
    const XLONG kind = m_aKind[slot];
    if (IsSerialKind(kind)) {
        if (op == 182 || op == 183) {
            third.SetL(SerialTransfer(op, static_cast<XSHORT>(slot), vm, addr, count));
            return OrvStep::Go;
        }
        if (static_cast<int64_t>(addr) + kSerialParams > vm.nStack)
            return fail(XR_NUM_OVERFLOW);
        XLONG* par = m_aSerial[slot];
        if (op == 178) {
            for (int i = 0; i < kSerialParams; ++i)
                vm.S(addr + i).SetL(par[i]);
        } else {
            for (int i = 0; i < kSerialParams; ++i) {
                const uint32_t v = static_cast<uint32_t>(vm.S(addr + i).L());
                // Each value is cut to its width: 7 in a 2-bit field becomes 3. The 32-bit fields
                // take a branch of their own because shifting a 32-bit 1 by 32 is undefined.
                par[i] = static_cast<XLONG>(kSerialWidth[i] == 32 ? v : v & ((1u << kSerialWidth[i]) - 1));
            }
            if (!ApplySerial(static_cast<XSHORT>(slot))) {
                if (XPrintEnabled(kPrintMachine) && (GetRTFlags() & XRTF_TRACE) != 0)
                    dPrint(kPrintMachine, u"ORVLANG: SetCommState error %i ", static_cast<int>(errno));
                // This end keeps the operands, so the sp lowered above is put back.
                vm.sp = sp;
                return end(XR_FILE_OPEN, false, vm.pc);
            }
        }
        third.SetL(XR_OK);
        return OrvStep::Go;
    }
    if (IsSocketKind(kind)) {
        third.SetL(op == 178 || op == 179 ? XR_NOT_IMPLEMENTED : Transfer(op, static_cast<XSHORT>(slot), vm, addr, count));
        return OrvStep::Go;
    }
    // A free slot arrives here: the program gets XR_INVALID_PARAM as its result and the run goes
    // on.
    if (!IsFileKind(kind)) {
        third.SetL(kind == kSlotFree || kind > 66 ? XR_INVALID_PARAM
                   : (op == 178 || op == 179) && kind >= 64 ? XR_NOT_IMPLEMENTED
                                                            : XR_INVALID_PARAM);
        return OrvStep::Go;
    }
    OSFile& f = m_aFiles[slot];
    if (op == 178 || op == 179) {
        XLARGE pos = 0;
        // 178 asks for the position by moving 0 bytes from the current one. 179 takes the seek
        // mode from cell addr and the offset from cell addr + 1.
        const bool bOk = op == 178 ? f.Seek(0, &pos, OS_SEEK_CURRENT)
                                   : f.Seek(vm.S(addr + 1).L(), &pos,
                                            static_cast<OSFileSeekMode>(vm.S(addr).L()));
        if (!bOk) {
            if (XPrintEnabled(kPrintMachine) && (GetRTFlags() & XRTF_TRACE) != 0)
                dPrint(kPrintMachine, u"ORVLANG: fseek error %i ", static_cast<int>(errno));
            third.SetL(XR_OS_ERROR);
            return OrvStep::Go;
        }
        if (op == 178) {
            vm.S(addr).SetLong(1);
            vm.S(addr + 1).SetLong(static_cast<XLONG>(pos));
        }
        third.SetL(XR_OK);
        return OrvStep::Go;
    }
    XBYTE buf[kIoMax];
    XLONG n = 0;
    if (op == 182) {
        if (!f.Read(buf, count, &n)) {
            third.SetL(XR_FILE_READ);
            return OrvStep::Go;
        }
        // Near the end of the file n can be less than count. Only n cells are changed, and the
        // result tells the program how many.
        for (XLONG j = 0; j < n; ++j)
            vm.S(addr + j).SetLong(buf[j]);
    } else {
        for (XLONG j = 0; j < count; ++j)
            buf[j] = static_cast<XBYTE>(vm.S(addr + j).L());
        if (!f.Write(buf, count, &n)) {
            third.SetL(XR_FILE_WRITE);
            return OrvStep::Go;
        }
    }
    third.SetL(n);
    return OrvStep::Go;
}

// 126 and 127: element index of the data file in slot 0, opened (again) for mode k.
OrvStep ORVLANG::DataFile(OrvVm& vm, bool bDebug, int op, XLONG k, XSHORT* pnResult)
{
    const XLONG sp = vm.sp;
    const OrvCell top = vm.S(sp);
    const OrvCell second = vm.S(sp - 1);
    auto fail = [&](XSHORT code, XLONG pcStore) {
        vm.pc = pcStore;
        *pnResult = code;
        return OrvStep::EndStore;
    };
    if (bDebug) {
        if (k < 0 || k > 7 || sp < 2)
            return fail(XR_NUM_OVERFLOW, vm.pc);
        if (!top.IsL())
            return fail(XR_NUM_TYPE, vm.pc);
        if (top.L() < -9999999 || top.L() > 9999999)
            return fail(XR_NUM_OVERFLOW, vm.pc);
        // Negative indexes have a meaning in text format only, where they count lines from the
        // current position: -1 is the next line and -3 skips two.
        if ((k & 4) == 0 && top.L() < 0)
            return fail(XR_INVALID_PARAM, vm.pc);
        if (op == 127 && !second.IsD())
            return fail(XR_NUM_TYPE, vm.pc);
    }
    // The file stays open as long as the mode is the same, which also keeps the position that
    // negative text indexes depend on. The name inputs are read only on opening, so a changed name
    // takes effect after a change of mode or a close.
    if (k != m_aKind[0]) {
        if (m_aKind[0] != kSlotFree)
            CloseSlot(0);
        const XSHORT r = OpenFileSlot(k, 0);
        // On failure the slot stays free, so the next 126 or 127 tries to open again. The pc is
        // set back by one to stand on this instruction.
        if (r < -99)
            return fail(r, vm.pc - 1);
        SetSlot(0, k, 1);
    }
    OSFile& f = m_aFiles[0];
    const XLONG index = top.L();
    if (k & 4) {
        // Text format: element index is line index. A read that cannot tell the element's
        // value (beyond the file's maximum, a failed read) and a write that fails or is
        // refused end the run with their error, pc on the instruction.
        double d = 0.0;
        const XSHORT r = op == 126 ? OrvReadTextNumber(f, index, &d) : OrvWriteTextNumber(f, index, second.D());
        if (r < 0)
            return fail(r, vm.pc - 1);
        if (op == 126)
            top.SetDouble(d);
        else
            vm.sp = sp - 2;
        return OrvStep::Go;
    }
    // A negative index names no element: it reads 0.0 and writes nothing.
    const bool bSeek = index >= 0 && f.Seek(static_cast<XLARGE>(index) * 8, nullptr, OS_SEEK_BEGIN);
    if (op == 126) {
        double d = 0.0;
        XLONG n = 0;
        // An element that is past the end or only partly there reads 0.0. The reset also discards
        // bytes that a short read may have left in d.
        if (!bSeek || !f.Read(&d, 8, &n) || n != 8)
            d = 0.0;
        top.SetDouble(d);
        return OrvStep::Go;
    }
    if (bSeek) {
        const double d = second.D();
        XLONG n = 0;
        f.Write(&d, 8, &n);
    }
    vm.sp = sp - 2;
    return OrvStep::Go;
}
