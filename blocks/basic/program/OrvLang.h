// ORVLANG: the programmable block. It runs a user program compiled into byte code, carried by
// the configuration in the array `program`, on the stack machine of OrvVm.h. Words 0 to 3 of
// the program are its entries for the periodic run, initialisation, exit and parameter
// change; the machine's registers live in the states and its memory in the arrays, so that a
// run can resume where it left off (a time slice, a halt).
//
// The block also carries user-defined names for its pins u0..u15, p0..p15 and y0..y15,
// saved with it in the configuration, and 32 handle slots for files, serial ports and sockets
// that its program opens (kept in members; `ptype` and `ph` only show them).
#pragma once

#include "../BasicLib.h"
#include "OrvVm.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XLibPins.h"
#include "executive/XTask.h"
#include "platform/OSFile.h"
#include "platform/OSSerial.h"

#define ORV_U(n) XInPin(u"u" #n, XIF_SIGNAL, XTM_ALL_BUT_STRING, XAVDefDouble(0.0))
#define ORV_P(n) XInPin(u"p" #n, XIF_WATCHED_PARAM, XTM_ALL_BUT_STRING, XAVDefDouble(0.0))
#define ORV_Y(n) XOutPin(u"y" #n, XAVDefDouble(0.0))
#define ORV_16(M) M(0), M(1), M(2), M(3), M(4), M(5), M(6), M(7), M(8), M(9), M(10), M(11), \
                  M(12), M(13), M(14), M(15)

// An array of nCount elements of type code nType stored in nSize bytes each.
constexpr _XABI OrvArrPin(const XCHAR* pszName, XWORD wFlags, XSHORT nType, XSHORT nSize,
                          XLONG nCount, const XCHAR* pszDefault = nullptr, XLONG lFilled = -1)
{
    _XABI a = XArrPin(pszName, wFlags, nType, nCount, pszDefault, lFilled);
    a.Cfg.xDefault.nElemSize = nSize;
    a.Cfg.xDefault.lByteSize = nCount * nSize;
    a.Cfg.xDefault.lHead = lFilled < 0 ? -1 : lFilled * nSize;
    return a;
}

class ORVLANG : public XBlockDef<ORVLANG>, private OrvHost {
public:
    static constexpr XSHORT kNames = 16;       // user-defined names per pin kind
    static constexpr XSHORT kNameBuffer = 64;  // characters of a name buffer
    static constexpr XSHORT kNameLoad = 32;    // loading keeps at most 31 characters
    static constexpr XSHORT kSlots = 32;       // handle slots (slot 0 is never opened)

    static constexpr auto kIn = XIns(
        XInPin(u"HLD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)), ORV_16(ORV_U),
        XInPin(u"srcname", XIF_PARAM, XTM_STRING, XAVDefText(u"srcfile.stl")),
        XInPinR(u"srctype", XIF_PARAM, XTM_INTEGER, 0, 3, XAVDefLong(1)),
        XInPin(u"stack", XIF_PARAM, XTM_INTEGER, XAVDefLong(0)),
        XInPinR(u"debug", XIF_PARAM, XTM_INTEGER, 0, 3, XAVDefLong(1)),
        XInPin(u"fname", XIF_PARAM, XTM_STRING, XAVDefText(u"datafile.dat")), ORV_16(ORV_P));
    static constexpr auto kOut =
        XOuts(_XOI{u"iE", -1, {0, 0, -32768, 32767, XAVDef(XAviOfType(XAV_ERROR))}},
              ORV_16(ORV_Y));
    static constexpr auto kStat =
        XOuts(XOutPin(u"pc", XAVDefLong(0)), XOutPin(u"sp", XAVDefLong(0)),
              XOutPin(u"lp0", XAVDefLong(0)), XOutPin(u"lp1", XAVDefLong(0)),
              XOutPin(u"ep0", XAVDefLong(0)), XOutPin(u"ep1", XAVDefLong(0)));
    // The default program is 32 no-operations: every entry ends its run at once.
    static constexpr auto kArr = XArrs(
        OrvArrPin(u"program", XAF_PARAM_TABLE, XAV_DWORD, 4, 32,
                  u"[0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0]", 32),
        OrvArrPin(u"stack", XAF_READ_ONLY, XAV_ANYVAR, kOrvCellSize, 32),
        OrvArrPin(u"heap", XAF_READ_ONLY, XAV_ANYVAR, kOrvCellSize, 32),
        OrvArrPin(u"ptype", XAF_READ_ONLY, XAV_LONG, 4, kSlots),
        OrvArrPin(u"ph", XAF_READ_ONLY, XAV_REFERENCE, 4, kSlots));
    static constexpr XClassDef kDef = {u"ORVLANG", XLibClsid(0x540), 37403, kLibSpec, 0};

    static constexpr XSHORT IN_HLD = XPin(kIn, u"HLD"), IN_U0 = XPinRun(kIn, u"u", 0, 16),
                            IN_SRCNAME = XPin(kIn, u"srcname"), IN_DEBUG = XPin(kIn, u"debug"),
                            IN_FNAME = XPin(kIn, u"fname"), IN_P0 = XPinRun(kIn, u"p", 0, 16);
    static constexpr XSHORT OUT_IE = XPin(kOut, u"iE"), OUT_Y0 = XPinRun(kOut, u"y", 0, 16);
    static constexpr XSHORT STAT_PC = XPin(kStat, u"pc"), STAT_SP = XPin(kStat, u"sp"),
                            STAT_LP0 = XPin(kStat, u"lp0");
    static constexpr XSHORT ARR_PROGRAM = XPin(kArr, u"program"), ARR_STACK = XPin(kArr, u"stack"),
                            ARR_HEAP = XPin(kArr, u"heap"), ARR_PTYPE = XPin(kArr, u"ptype"),
                            ARR_PH = XPin(kArr, u"ph");

    ORVLANG();
    ~ORVLANG() override;

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
    XSHORT OnParamChange() override;
    XSHORT Exit() override;
    const XCHAR* GetInName(XSHORT i) override;
    const XCHAR* GetOutName(XSHORT i) override;
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // The machine on this block from the stored pc: the plain one and the debug one.
    static XSHORT Interpret(ORVLANG* pBlock) { return pBlock->Run<false>(); }
    static XSHORT InterpretDebug(ORVLANG* pBlock) { return pBlock->Run<true>(); }

private:
    template <bool Debug>
    XSHORT Run();
    // The machine chosen by the input debug (2 and 3: the debug machine).
    XSHORT RunSelected();
    XLONG Pc() const { return XStatLong(this, STAT_PC); }
    void SetPc(XLONG v) const { XSetStatLong(this, STAT_PC, v); }
    XLONG Sp() const { return XStatLong(this, STAT_SP); }
    void SetSp(XLONG v) const { XSetStatLong(this, STAT_SP, v); }
    // Frees the texts of String cells and zeroes the array, making it a full linear array.
    void ResetArray(XSHORT i) const;
    // True when stack and heap hold no String cell (the machine never copies owned texts).
    bool CellsFreeOfText() const;
    void TraceResult(const char16_t* pszFormat, XSHORT nResult) const;

    // The handle slots (OrvSlots.cpp): kind and handle of slot i into the members and pins;
    // closing one or all; opening a file slot for a file mode (0, -106, -307).
    void SetSlot(XSHORT i, XLONG nKind, XLONG nHandle);
    void CloseSlot(XSHORT i);
    void CloseAllSlots();
    XSHORT OpenFileSlot(XLONG nMode, XSHORT nSlot);
    OrvStep DataFile(OrvVm& vm, bool bDebug, int op, XLONG k, XSHORT* pnResult);
    // Sockets: open of kinds 64 to 66 (the slot or -307), accept on a listening slot (the new
    // slot, kNoFreeSlot, -309, -1, -307), a receive (182) or send (183) of count bytes at
    // cell addr (bytes moved, -309 would block, -307 not connected, -1).
    XLONG OpenSocket(XLONG nKind, XSHORT nSlot, XLONG lLocalIp, XLONG lLocalPort, XLONG lRemoteIp,
                     XLONG lRemotePort);
    XLONG Accept(XSHORT nSlot);
    XLONG Transfer(int op, XSHORT nSlot, OrvVm& vm, XLONG addr, XLONG count);
    void TraceOpen(const char16_t* pszFormat, int nCode) const;
    // Serial ports: open of kinds 32 to 63 (the slot, -307 when the port cannot be opened,
    // or kConfigFailed), the 22 parameters to and from the cells at addr, a read (182) or
    // write (183) of count bytes at cell addr.
    XLONG OpenSerial(XLONG nKind, XSHORT nSlot, XLONG lBaud, XLONG lParity);
    bool ApplySerial(XSHORT nSlot);
    XLONG SerialTransfer(int op, XSHORT nSlot, OrvVm& vm, XLONG addr, XLONG count);
    static constexpr XLONG kConfigFailed = -100001;
    static constexpr int kSerialParams = 22;
    static constexpr XLONG kNoFreeSlot = -100000;
    OrvStep Extended(OrvVm& vm, bool bDebug, int op, XDWORD w, XSHORT* pnResult) override;

    _XAV* Pin(char cKind, XLONG k) override;
    double Period() override { return GetPeriod(); }
    bool RunFrame(XLARGE* pllCycle, XLARGE* pllSlept) override
    {
        return XGetRunFrame(GetOwnerTask(), pllCycle, pllSlept) != 0;
    }
    bool Sleep(XDWORD ms) override;
    void Trace(int nWhat, XLONG pc, XLONG sp) override;

    XCHAR m_aInNames[kNames][kNameBuffer];
    XCHAR m_aParNames[kNames][kNameBuffer];
    XCHAR m_aOutNames[kNames][kNameBuffer];
    bool m_bCellsChecked = false;  // stack and heap were found or made free of String cells
    bool m_bSleepOver = false;     // the last run ended at a sleep beyond its frame's share
    XLONG m_lEntrySp = 1;          // sp at the start of the last run from the main entry
    XLONG m_aKind[kSlots];         // kind of each handle slot, -1 free
    OSFile m_aFiles[kSlots];       // the file of each file slot
    int m_aFd[kSlots];             // the socket of each socket slot, -1 none
    OSSerialPort m_aPorts[kSlots]; // the port of each serial slot
    XLONG m_aSerial[kSlots][kSerialParams];  // each serial slot's parameters as last set
};

#undef ORV_U
#undef ORV_P
#undef ORV_Y
#undef ORV_16
