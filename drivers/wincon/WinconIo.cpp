/*
 * Maps numeric item addresses onto slot modules, remote modules on COM1 and COM3 and a set of
 * software watches, reaching the hardware through one IWinconHal pointer. ReadInputs and
 * WriteOutputs split and check an address, then talk to slot modules within the call; remote
 * modules are served from value tables, which the cyclic Main exchanges over the serial ports
 * through PollRemote. Callers and the cycle share those tables under m_DrvLock, while watch
 * counters and status words are relaxed atomics. Open works from the tables XLoad fills: it opens
 * the ports, checks and initialises the slot modules, stores the period that converts watch times,
 * and ends with one run of Main. A watch that is not refreshed in time stops Main from re-arming
 * the hardware watchdog.
 */
#include "WinconIo.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "WinconSimHal.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

// Relaxed order gives atomic access to single values and nothing more, so these counters and flags
// must not be used to publish other data to another thread.
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr XBYTE kGood = 0xC0, kClampLow = 0x55, kClampHigh = 0x56;
// Detail codes are reported with 8192 times the slot index added. A clamp also adds the channel,
// and a wrong module adds the code that was found.
constexpr XDWORD kDetailReadRefused = 32640, kDetailWriteRefused = 32641;
constexpr XDWORD kDetailClamp = 1280, kDetailWrongModule = 384, kDetailNoRegistration = 602;
// Stored in m_dwWdStatus once a watch has run out or a caller has activated the watchdog; from
// there it becomes the driver's detail and turns results into warnings.
constexpr XDWORD kWatchdogActivated = 5;
constexpr XDWORD kPrintWatchdog = 0x100000;
// Range limits of the 8017H gains 0 to 4.
constexpr double k8017Limit[5] = {9.5, 4.75, 2.375, 2.375, 19.0};

enum class RemoteOp { None, AnalogIn, AnalogOut, DigitalIn, DigitalOut };
// The channel count bounds the loops of PollRemote and also the mask of channels that may be
// marked as written.
struct RemoteKind {
    RemoteOp op;
    XSHORT nChannels;
};
// What a poll does with a remote module code; any other code is polled without an exchange.
RemoteKind RemoteKindOf(XBYTE nCode)
{
    switch (nCode) {
    case 13: return {RemoteOp::AnalogIn, 4};
    case 15: return {RemoteOp::AnalogIn, 7};
    case 17:
    case 18: return {RemoteOp::AnalogIn, 8};
    case 24: return {RemoteOp::AnalogOut, 4};
    case 26: return {RemoteOp::AnalogOut, 2};
    case 40: return {RemoteOp::DigitalIn, 32};
    case 51:
    case 53: return {RemoteOp::DigitalIn, 16};
    case 64:
    case 66:
    case 68:
    case 69: return {RemoteOp::DigitalOut, 8};
    // With 16 channels an unlisted code gets the full written mask, though PollRemote exchanges
    // nothing for it.
    default: return {RemoteOp::None, 16};
    }
}
// The module id of a code: 13 -> 0x87013.
XDWORD RemoteModuleId(XBYTE nCode) { return 0x87000u | (static_cast<XDWORD>(nCode / 10) << 4) | (nCode % 10u); }
// Output channels a written mask may name: the module's, within the mask's 16 bits.
XWORD ChannelMask(XBYTE nCode)
{
    // Code 26 has two channels, so the mask is (1 << 2) - 1 = 0x3. Counts of 16 and above are
    // answered first, because a shift by 32 would be undefined.
    const XSHORT n = RemoteKindOf(nCode).nChannels;
    return n >= 16 ? 0xFFFF : static_cast<XWORD>((1u << n) - 1);
}

// Accepts null because the caller's array may have gaps, and because CheckAddress uses it on echo
// entries as well as on read values.
void SetQuality(_XAV* p, XBYTE q)
{
    if (p != nullptr)
        XAVSetQuality(p, q);
}
void PutBool(_XAV* p, bool b)
{
    p->av.xBool = b ? 1 : 0;
    XAVSetQuality(p, kGood);
}
void PutDouble(_XAV* p, double d, XBYTE q = kGood)
{
    p->av.xDouble = d;
    XAVSetQuality(p, q);
}

// Kinds that address one value (the first channel) rather than a range of channels.
bool IsOneValueKind(XLONG lKind) { return lKind == 0 || lKind == 3 || lKind == 9; }

}  // namespace

// {34E2C733-9D41-4E6B-A7C2-5B13E8F06D27}
const _XCR WinconIo::s_WinconIoRgs = {
    u"WinconIo",
    {0x34E2C733, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
    -1,
    0,
    &WinconIo::NewInstance};

GObject* WinconIo::NewInstance() { return new (std::nothrow) WinconIo(); }

XSHORT WinconIo::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_WinconIoRgs); }

XSHORT WinconIo::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_WinconIoRgs.ClassID); }

IWinconHal* WinconIo::DefaultHal()
{
    // Created on the first call and shared by the drivers that keep the default, so state set in
    // it by one driver is seen by the others.
    static WinconSimHal s_Hal;
    return &s_Hal;
}

WinconIo::WinconIo()
    : m_pHal(DefaultHal()), m_aSlots{}, m_aRemotes{}, m_nCom3Used(0), m_nCom1Used(0), m_lCom1Baud(115200),
      m_lCom3Baud(115200), m_bFirstCycle(true), m_nWatched(0), m_dPeriod(-1.0), m_bActivated(0),
      m_dwWdStatus(0), m_dwHwWdMs(1000), m_dwDetail(0), m_87K{}
{
    // The large factor makes a module nobody has asked for nearly idle; SetPeriod only ever lowers
    // it. The counter starts at 1 because PollRemote compares before it increments.
    for (WinconRemote& r : m_aRemotes) {
        r.dwPollFactor = 100000;
        r.dwPollCounter = 1;
    }
}

WinconIo::~WinconIo()
{
    // The thread must end before the tables it reads go.
    if (TaskValid())
        ExitOSTask();
    for (WinconWatch& w : m_aWatch)
        deletestr(w.sTask);
}

// Replaces the whole table: entries from n upward are cleared and the names below n are copied, so
// the caller keeps ownership of its strings. With n = 0, asNames is not touched and may be null. A
// count outside 0 to WATCHES changes nothing.
bool WinconIo::SetWatchedTasks(const XCHAR* const* asNames, XSHORT n)
{
    if (n < 0 || n > WATCHES)
        return false;
    for (XSHORT i = 0; i < WATCHES; ++i) {
        deletestr(m_aWatch[i].sTask);
        m_aWatch[i].sTask = i < n ? newstr(asNames[i]) : nullptr;
    }
    m_nWatched = n;
    return true;
}

// ---- Configuration ------------------------------------------------------------------------

XLONG WinconIo::XSave(GMemStream* pStream)
{
    XLONG n = XRTObject::XSave(pStream);
    if (n < 0)
        return n;
    // The order and widths from here on are the stored layout, and XLoad must read the same
    // sequence. Byte fields are widened to XSHORT. The slot and remote tables have fixed sizes, so
    // no count is stored for them.
    n += pStream->WriteXL(&m_lCom1Baud);
    n += pStream->WriteXL(&m_lCom3Baud);
    for (const WinconSlot& s : m_aSlots) {
        XSHORT v = s.nCode;
        n += pStream->WriteXS(&v);
        for (XBYTE b : s.abParam) {
            v = b;
            n += pStream->WriteXS(&v);
        }
        n += pStream->WriteXW(&s.wConfig);
    }
    for (const WinconRemote& r : m_aRemotes) {
        XSHORT v = r.nCode;
        n += pStream->WriteXS(&v);
        for (XBYTE b : r.abConfig) {
            v = b;
            n += pStream->WriteXS(&v);
        }
        n += pStream->WriteXDW(&r.dwEnable);
    }
    n += pStream->WriteXS(&m_nCom3Used);
    n += pStream->WriteXS(&m_nCom1Used);
    // The watch count precedes the names because, unlike the slots and remotes, the number of
    // stored entries varies.
    n += pStream->WriteXS(&m_nWatched);
    for (XSHORT i = 0; i < m_nWatched; ++i)
        n += pStream->WriteShortString(m_aWatch[i].sTask);
    return pStream->Return(n);
}

XLONG WinconIo::XLoad(GMemStream* pStream)
{
    XLONG n = XRTObject::XLoad(pStream);
    if (n < 0)
        return n;
    // Reads a 16-bit field and keeps its low byte: 0x0118 becomes 0x18. The byte count is added to
    // n by reference.
    auto byteOf = [&](XBYTE* p) {
        XSHORT v = 0;
        n += pStream->ReadXS(&v);
        *p = static_cast<XBYTE>(v & 0xFF);
    };
    n += pStream->ReadXL(&m_lCom1Baud);
    n += pStream->ReadXL(&m_lCom3Baud);
    for (WinconSlot& s : m_aSlots) {
        byteOf(&s.nCode);
        for (XBYTE& b : s.abParam)
            byteOf(&b);
        n += pStream->ReadXW(&s.wConfig);
    }
    for (WinconRemote& r : m_aRemotes) {
        byteOf(&r.nCode);
        for (XBYTE& b : r.abConfig)
            byteOf(&b);
        n += pStream->ReadXDW(&r.dwEnable);
    }
    n += pStream->ReadXS(&m_nCom3Used);
    n += pStream->ReadXS(&m_nCom1Used);
    XSHORT nWatched = 0;
    n += pStream->ReadXS(&nWatched);
    // Checked before nWatched is used, since after a failed read its value says nothing about the
    // configuration.
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    // The watch table has 32 entries.
    if (nWatched < 0 || nWatched > WATCHES) {
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return XR_INVALID_FORMAT;
    }
    // Frees the old names first, as the loop below overwrites the pointers and would otherwise
    // leak them.
    SetWatchedTasks(nullptr, 0);
    for (XSHORT i = 0; i < nWatched; ++i) {
        n += pStream->ReadShortString(&m_aWatch[i].sTask);
        if (XIsError(pStream->GetErrorCode()))
            break;
        // Raised only after a name has been read without error, so after a broken stream the count
        // covers complete entries only.
        m_nWatched = static_cast<XSHORT>(i + 1);
    }
    return pStream->Return(n);
}

// ---- Addresses and status -----------------------------------------------------------------

WinconIo::Address WinconIo::Split(XLONG lAddress)
{
    // Splits by division and remainder, lowest part 0 to 31, then 0 to 7, 0 to 31 and 0 to 63,
    // with the rest on top. 541475 = 1 * 524288 + 2 * 8192 + 3 * 256 + 1 * 32 + 3 gives 1, 2, 3,
    // 1, 3. Division truncates toward zero, so a negative address yields parts that are zero or
    // negative.
    return Address{lAddress / 524288, (lAddress % 524288) / 8192, (lAddress % 8192) / 256, (lAddress % 256) / 32,
                   lAddress % 32};
}

// Sets both the detail and the diagnostic status. The atomic copy is what WriteOutputs tests for
// its result; the lock keeps the two status calls together for other users of the driver lock.
void WinconIo::Report(XDWORD dwDetail, XSHORT nStatus)
{
    m_dwDetail.store(dwDetail, kRelaxed);
    OSMutex& lock = GetDrvLock();
    lock.Take();
    SetCurrentStatus(dwDetail);
    SetDgnStatus(nStatus);
    lock.Give();
}

// Refuses an address before it can index a table: the slot limit applies to kinds below 16 and the
// remote limit to kinds 16 to 28. On refusal it reports a warning and sets the quality of the
// nCount entries of ppQual to 0. Callers must return without touching the values when it answers
// false.
bool WinconIo::CheckAddress(const Address& a, XSHORT nCount, bool bRead, _XAV** ppQual)
{
    const XDWORD dwRefused = bRead ? kDetailReadRefused : kDetailWriteRefused;
    bool bOk = a.lIndex >= 0 && a.lKind >= 0 && a.lFirst >= 0 && a.lLast >= 0;
    if (bOk && a.lKind < 16)
        bOk = a.lIndex < SLOTS;
    else if (bOk && a.lKind <= 28)
        bOk = a.lIndex < REMOTES;
    if (bOk) {
        if (IsOneValueKind(a.lKind)) {
            // The last channel is ignored for these kinds. Kind 9 needs a first channel of at most
            // 3, because ReadInputs uses it as an index into the slot's parameters.
            bOk = nCount >= 1 && (a.lKind != 9 || a.lFirst <= 3);
        } else {
            // A range with last below first counts as zero channels and passes; the channel loops
            // then do nothing. Channels 2 to 5 need nCount of at least 4.
            const XLONG lChannels = a.lLast >= a.lFirst ? a.lLast - a.lFirst + 1 : 0;
            bOk = a.lLast < 32 && lChannels <= nCount;
        }
    }
    XDWORD dwDetail = 0;
    // An index outside the remote table is reported as 0, so that a wild address does not produce
    // a meaningless slot part. A refused read at index 2 gives 2 * 8192 + 32640 = 49024.
    if (!bOk)
        dwDetail = static_cast<XDWORD>(a.lIndex >= 0 && a.lIndex < REMOTES ? a.lIndex : 0) * 8192 + dwRefused;
    else if (a.lKind < 16 && m_aSlots[a.lIndex].nCode == 255)
        dwDetail = static_cast<XDWORD>(a.lIndex) * 8192 + dwRefused;
    else
        return true;
    Report(dwDetail, XR_DRIVER_WARNING);
    if (ppQual != nullptr) {
        for (XSHORT i = 0; i < nCount; ++i)
            SetQuality(ppQual[i], 0);
    }
    return false;
}

// Like Report, but leaves the diagnostic status as it is; used where the detail is refreshed or
// cleared rather than a new event reported.
void WinconIo::SetDetail(XDWORD dwDetail)
{
    m_dwDetail.store(dwDetail, kRelaxed);
    OSMutex& lock = GetDrvLock();
    lock.Take();
    SetCurrentStatus(dwDetail);
    lock.Give();
}

// Result of watch accesses: the watchdog status replaces the current detail, so after an
// activation these calls answer with a warning and detail 5.
XSHORT WinconIo::KindZeroResult()
{
    const XDWORD dwStatus = m_dwWdStatus.load(kRelaxed);
    SetDetail(dwStatus);
    return dwStatus != 0 ? static_cast<XSHORT>(XR_DRIVER_WARNING) : static_cast<XSHORT>(XR_OK);
}

// Turns a refresh time into a number of Main runs, rounding down: 2.6 s at a period of 0.5 s gives
// 5. The result is at least 1, because 0 means an unarmed watch. Before Open the period is -1, so
// a positive time also gives 1.
XDWORD WinconIo::RefreshCount(double dSeconds) const
{
    const double d = dSeconds / m_dPeriod;
    // Written as a negated comparison so that NaN, such as 0 divided by a period of 0, also ends
    // here and never reaches the cast.
    if (!(d >= 1.0))  // NaN, negative, below one run
        return 1;
    if (d >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<XDWORD>(d);
}

// ---- Open, close, period ------------------------------------------------------------------

XSHORT WinconIo::Open(_XIODP* pPar, XBYTE bFlag)
{
    XSHORT nResult = XIODriver::Open(pPar, bFlag);
    if (!XIsError(nResult)) {
        m_pHal->Select_IO_Speed(1);
        XLARGE llPeriodNs = 0;
        if (pPar != nullptr && pPar->llBaseTick > 0) {
            const XLARGE llFactor = pPar->dwTickFactor;
            // Tests by division before multiplying, since signed overflow would be undefined; a
            // product that is too large is held at INT64_MAX.
            llPeriodNs = llFactor != 0 && pPar->llBaseTick > INT64_MAX / llFactor ? INT64_MAX
                                                                                   : llFactor * pPar->llBaseTick;
        }
        // The watchdog time only rises here, to the driver period when that is longer. A base tick
        // of 1000000 ns with factor 2000 is 2000 ms, which replaces the initial 1000.
        if (static_cast<double>(llPeriodNs) * 1e-6 > static_cast<double>(m_dwHwWdMs.load(kRelaxed))) {
            const XLARGE llMs = llPeriodNs / 1000000;
            m_dwHwWdMs.store(llMs > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<XDWORD>(llMs), kRelaxed);
        }
        struct Port {
            XSHORT nUsed;
            XBYTE nPort;
            XLONG lBaud;
        };
        for (const Port& p : {Port{m_nCom3Used, 3, m_lCom3Baud}, Port{m_nCom1Used, 1, m_lCom1Baud}}) {
            if (p.nUsed == 0)
                continue;
            // Only the low 16 bits carry the failure code. A failure ends Open before the slots
            // are initialised and before Main runs; the previous detail is kept and only the
            // status becomes an error.
            if ((m_pHal->Open_Com(p.nPort, static_cast<XDWORD>(p.lBaud), 8, 0, 0) & 0xFFFF) != 0) {
                Report(m_dwDetail.load(kRelaxed), XR_DRIVER_ERROR);
                return XR_DRIVER_ERROR;
            }
            // Words 3, 4 and 6 stay as set here for the later exchanges; PollRemote fills words 0
            // to 2 anew for each module it services.
            m_87K.adwParam[0] = 3;
            m_87K.adwParam[3] = 0;
            m_87K.adwParam[4] = 500;
            m_87K.adwParam[5] = 0;
            m_87K.adwParam[6] = 0;
        }
        for (XSHORT i = 0; i < SLOTS; ++i) {
            WinconSlot& s = m_aSlots[i];
            const XLONG nSlot = i + 1;
            const XBYTE b = static_cast<XBYTE>(nSlot);
            if (s.nCode == 0)
                continue;
            char sName[8] = {};
            const XLONG nCode = m_pHal->GetNameOfModule(nSlot, sName);
            if (nCode != s.nCode) {
                // The mismatch is remembered in the slot and the loop goes on, so the other slots
                // still get initialised. Index 2 holding module 17 reports 2 * 8192 + 384 + 17 =
                // 16785.
                s.nCode = 255;
                Report(static_cast<XDWORD>(i) * 8192 + kDetailWrongModule + static_cast<XDWORD>(nCode), XR_DRIVER_ERROR);
                nResult = XR_DRIVER_ERROR;
                continue;
            }
            switch (s.nCode) {
            case 17: m_pHal->Init_8017H(nSlot); break;
            case 24:
                m_pHal->I8024_Initial(nSlot);
                // Drives the four channels to zero current, so the outputs have a defined level
                // until the first WriteOutputs.
                for (XLONG ch = 0; ch < 4; ++ch)
                    m_pHal->I8024_CurrentOut(nSlot, ch, 0.0f);
                break;
            case 50:
                m_pHal->UDIO_WriteConfig_16(nSlot, s.wConfig);
                m_pHal->UDIO_ReadConfig_16(nSlot);
                break;
            case 80:
                m_pHal->i8080_InitDriver(nSlot);
                // One parameter sets the mode of a pair of counters: parameter 1 applies to
                // counters 2 and 3.
                for (XLONG p = 0; p < 4; ++p) {
                    m_pHal->i8080_SetChannelMode(nSlot, 2 * p, s.abParam[p]);
                    m_pHal->i8080_SetChannelMode(nSlot, 2 * p + 1, s.abParam[p]);
                }
                for (XLONG ch = 0; ch < 8; ++ch)
                    m_pHal->i8080_ClrCnt(nSlot, ch);
                break;
            case 90:
                // Unlike a wrong module, a failed registration ends Open at once: later slots are
                // not initialised and Main does not run.
                if (m_pHal->i8090_REGISTRATION(b, nSlot) == 0) {
                    Report(static_cast<XDWORD>(i) * 8192 + kDetailNoRegistration, XR_DRIVER_ERROR);
                    return XR_DRIVER_ERROR;
                }
                m_pHal->i8090_INIT_CARD(b, s.abParam[0], s.abParam[1], s.abParam[2]);
                for (XBYTE axis = 1; axis <= 3; ++axis)
                    m_pHal->i8090_RESET_ENCODER32(b, axis);
                break;
            default: break;
            }
        }
        // Clears the detail even if a slot was mismatched; nResult still carries that error to the
        // caller.
        SetDetail(0);
        m_dPeriod = static_cast<double>(llPeriodNs) * 1e-9;
        // Watches start unarmed. Main skips them until a write of a refresh time arms them.
        for (WinconWatch& w : m_aWatch) {
            w.dwArmed.store(0, kRelaxed);
            w.dwRemaining.store(0, kRelaxed);
        }
        m_dwWdStatus.store(0, kRelaxed);
        XSHORT nLog = XR_OK;
        // The flag is read before it is cleared, so a watchdog reset is logged by the Open that
        // follows it and not again by a later one.
        if (m_pHal->WatchDogSWEven() != 0) {
            nLog = WriteWatchdogLog(u"<<< WinconIo Opened, reset by Watch dog timer\r\n");
            m_pHal->ClearWDTSWEven();
        } else {
            nLog = WriteWatchdogLog(u"<<< WinconIo Opened\r\n");
        }
        // A log that cannot be written fails Open and skips the run of Main below.
        if (XIsError(nLog))
            return nLog;
    }
    // Runs one cycle at once, also when the base class reported an error. In the driver's first
    // cycle the remote modules are polled regardless of their counters.
    Main();
    return nResult;
}

XSHORT WinconIo::Close()
{
    const XSHORT r = XIODriver::Close();
    if (m_nCom3Used != 0)
        m_pHal->Close_Com(3);
    if (m_nCom1Used != 0)
        m_pHal->Close_Com(1);
    // Main stops re-arming the watchdog once the driver is closed, so leaving it on would let it
    // expire and reset the controller.
    m_pHal->DisableWDT();
    const XSHORT nLog = WriteWatchdogLog(u">>> WinconIo Closed\r\n");
    // A log error takes precedence over the result of the base class.
    return XIsError(nLog) ? nLog : r;
}

XSHORT WinconIo::SetPeriod(XLONG lAddress, XDWORD dwTickFactor, double dPeriod)
{
    const Address a = Split(lAddress);
    if (a.lIndex == 0 && a.lSubKind == 0 && dPeriod * 1000.0 > static_cast<double>(m_dwHwWdMs.load(kRelaxed))) {
        // Whole seconds only: a period of 2.7 s stores 2000 ms. Main arms the watchdog with five
        // times this value, which covers the fraction cut off.
        const double dMs = std::trunc(dPeriod) * 1000.0;
        m_dwHwWdMs.store(dMs >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<XDWORD>(dMs), kRelaxed);
    }
    if ((m_nCom3Used != 0 || m_nCom1Used != 0) && a.lKind >= 16 && a.lKind <= 28 && a.lIndex >= 0 &&
        a.lIndex < REMOTES) {
        const _XIODP* p = GetDrvParPtr();
        const XDWORD dwOwn = p != nullptr && p->dwTickFactor > 0 ? p->dwTickFactor : 1;
        // The item's tick factor in units of the driver's own, rounded down but at least 1: 50
        // against 10 means a poll in every fifth run of Main.
        const XDWORD n = std::max<XDWORD>(dwTickFactor / dwOwn, 1);
        m_DrvLock.Take();
        WinconRemote& r = m_aRemotes[a.lIndex];
        // The fastest item of a module decides; a slower one never raises the factor again.
        if (n < r.dwPollFactor)
            r.dwPollFactor = n;
        m_DrvLock.Give();
    }
    return XR_OK;
}

// ---- Block access -------------------------------------------------------------------------

XSHORT WinconIo::ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount)
{
    const Address a = Split(lAddress);
    if (ppValues == nullptr || !CheckAddress(a, nCount, true, ppValues))
        return XR_DRIVER_WARNING;
    const XLONG nSlot = a.lIndex + 1;
    const XBYTE bSlot = static_cast<XBYTE>(nSlot);
    // Exactly one of the two pointers is set for kinds up to 28, matching the index limits
    // CheckAddress has applied.
    WinconSlot* s = a.lKind < 16 ? &m_aSlots[a.lIndex] : nullptr;
    WinconRemote* r = a.lKind >= 16 && a.lKind <= 28 ? &m_aRemotes[a.lIndex] : nullptr;
    auto bools = [&](XDWORD dwBits) {
        for (XLONG ch = a.lFirst; ch <= a.lLast; ++ch)
            PutBool(ppValues[ch - a.lFirst], ((dwBits >> ch) & 1u) != 0);
    };
    switch (a.lKind) {
    case 0: {
        const WinconWatch& w = m_aWatch[a.lFirst];
        if (a.lSubKind == 2)
            ppValues[0]->av.xDWord = w.dwArmed.load(kRelaxed);
        else if (a.lSubKind == 3)
            ppValues[0]->av.xDWord = w.dwRemaining.load(kRelaxed);
        else
            return XR_INVALID_PARAM;
        return KindZeroResult();
    }
    case 1:
        for (XLONG ch = a.lFirst; ch <= a.lLast; ++ch) {
            m_pHal->Set_8017H_Channel_Gain_Mode(nSlot, ch, a.lSubKind, 0);
            const double v = m_pHal->Get_AD_FValue(a.lSubKind);
            // Only gains 0 to 4 have an entry in the limit table; a higher gain is read without a
            // range check.
            if (a.lSubKind <= 4) {
                const double dLimit = k8017Limit[a.lSubKind];
                const XBYTE bBit = ch < 8 ? static_cast<XBYTE>(1u << ch) : 0;
                bool bLamp = false;
                // Exceeded limits are latched: abParam[0] collects channels above the limit,
                // abParam[1] those below, and nothing here clears a bit. Channel 2 above and
                // channel 0 below light the lamps 4 + 256 * 1 = 260. Channels from 8 up have no
                // lamp bit.
                if (v > dLimit) {
                    s->abParam[0] |= bBit;
                    bLamp = true;
                } else if (v < -dLimit) {
                    s->abParam[1] |= bBit;
                    bLamp = true;
                }
                if (bLamp)
                    m_pHal->Set_8017H_LED(nSlot, static_cast<XWORD>(s->abParam[0] + 256 * s->abParam[1]));
            }
            PutDouble(ppValues[ch - a.lFirst], v);
        }
        return XR_OK;
    case 3: {
        const XLONG nCount32 = m_pHal->i8090_GET_ENCODER32(bSlot, static_cast<XBYTE>(a.lFirst));
        // The slot keeps the last count of axes 1 to 3 for difference reads.
        XDWORD* pLast = a.lFirst == 1 ? &s->dwImage1 : a.lFirst == 2 ? &s->dwImage2 : a.lFirst == 3 ? &s->dwImage3 : nullptr;
        if (a.lSubKind == 1) {
            if (pLast != nullptr) {
                // Change since the previous difference read. Unsigned arithmetic carries it over a
                // wrap: from 0xFFFFFFFE to 3 is 5. Reading consumes the change, so two readers of
                // one axis would share it between them.
                ppValues[0]->av.xDWord = static_cast<XDWORD>(nCount32) - *pLast;
                *pLast = static_cast<XDWORD>(nCount32);
            }
        } else {
            ppValues[0]->av.xLong = nCount32;
        }
        XAVSetQuality(ppValues[0], kGood);
        return XR_OK;
    }
    case 4:
    case 15:
        // For these kinds wConfig holds the last input word, not a configuration.
        s->wConfig = static_cast<XWORD>(m_pHal->DI_16(nSlot));
        bools(s->wConfig);
        return XR_OK;
    case 6:
        s->dwImage1 = m_pHal->DI_32(nSlot);
        bools(s->dwImage1);
        return XR_OK;
    case 8:
        s->dwImage1 = m_pHal->UDIO_DI16(nSlot) & 0xFFFF;
        // The lamps show inputs and outputs together; dwImage2 is the output image kept by
        // WriteOutputs for the same kind.
        m_pHal->ShowLED16(nSlot, s->dwImage2 | s->dwImage1);
        bools(s->dwImage1);
        return XR_OK;
    case 9: {
        m_pHal->i8080_AutoScan();
        const XLONG ch = a.lFirst;
        const XBYTE nMode = s->abParam[ch];
        // Modes 2 and 3 use the even counter of a pair, the other modes the counter with the
        // channel's own number: channel 2 reads counter 4 in mode 3, but counter 2 in mode 0.
        const XLONG nCounter = (nMode == 2 || nMode == 3) ? 2 * ch : ch;
        _XAV* p = ppValues[0];
        if (nMode <= 1 || nMode == 3) {
            XDWORD dwCount = 0;
            XBYTE bOverflow = 0;
            const XLONG r9 = nMode == 3 ? m_pHal->i8080_ReadCntUp(nSlot, nCounter, &dwCount, &bOverflow)
                                        : m_pHal->i8080_ReadCntUpDown(nSlot, nCounter, &dwCount, &bOverflow);
            p->av.xDWord = dwCount;
            // A failed read shows in the quality only, with 0xC0 for success and 0 for failure;
            // the call itself still returns XR_OK.
            XAVSetQuality(p, r9 == 0 ? kGood : 0);
        } else if (nMode == 2) {
            float f = 0.0f;
            const XLONG r9 = m_pHal->i8080_ReadFreq(nSlot, nCounter, &f);
            PutDouble(p, f, r9 == 0 ? kGood : 0);
        } else {
            XAVSetQuality(p, kGood);
        }
        return XR_OK;
    }
    case 16:
    case 18:
    case 19:
    case 26:
    case 17:
    case 21:
    case 27: {
        const bool bDigital = a.lKind == 17 || a.lKind == 21 || a.lKind == 27;
        // Remote inputs come from the table of the last poll, so no serial exchange happens here.
        // The lock keeps a poll from changing the values halfway through the range.
        m_DrvLock.Take();
        for (XLONG ch = a.lFirst; ch <= a.lLast; ++ch) {
            if (bDigital)
                PutBool(ppValues[ch - a.lFirst], r->adValues[ch] > 0.0);
            else
                PutDouble(ppValues[ch - a.lFirst], r->adValues[ch]);
        }
        m_DrvLock.Give();
        return XR_OK;
    }
    default: return XR_DRIVER_WARNING;
    }
}

XSHORT WinconIo::WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho, XSHORT nCount)
{
    const Address a = Split(lAddress);
    if (ppValues == nullptr || !CheckAddress(a, nCount, false, ppEcho))
        return XR_DRIVER_WARNING;
    const XLONG nSlot = a.lIndex + 1;
    WinconSlot* s = a.lKind < 16 ? &m_aSlots[a.lIndex] : nullptr;
    WinconRemote* r = a.lKind >= 16 && a.lKind <= 28 ? &m_aRemotes[a.lIndex] : nullptr;
    auto echo = [&](XLONG i) -> _XAV* { return ppEcho != nullptr ? ppEcho[i] : nullptr; };
    // Digital outputs of the slots: bit ch of an image from a Bool byte of exactly 1.
    auto digital = [&](XDWORD* pImage) {
        // Changes only the addressed bits, as the module is then sent its whole image and the
        // other channels must keep their state. A byte of 2 clears the bit here, whereas a remote
        // digital output takes it as set.
        for (XLONG ch = a.lFirst; ch <= a.lLast; ++ch) {
            const bool b = ppValues[ch - a.lFirst]->av.xBool == 1;
            *pImage = b ? (*pImage | (1u << ch)) : (*pImage & ~(1u << ch));
            if (_XAV* e = echo(ch - a.lFirst))
                PutBool(e, b);
        }
    };
    switch (a.lKind) {
    case 0:
        // Once the watchdog has been activated, writes to watches are ignored, so a late refresh
        // cannot bring a watch back.
        if (m_bActivated.load(kRelaxed) == 0) {
            WinconWatch& w = m_aWatch[a.lFirst];
            if (a.lSubKind == 0) {
                // Each write restarts the countdown: the armed value stays for reading back, the
                // remaining one is counted down by Main.
                const XDWORD n = RefreshCount(GetDoubleFromAnyVar(ppValues[0]));
                w.dwArmed.store(n, kRelaxed);
                w.dwRemaining.store(n, kRelaxed);
            } else if (a.lSubKind == 1) {
                if (ppValues[0]->av.xBool != 0) {
                    m_bActivated.store(1, kRelaxed);
                    m_dwWdStatus.store(kWatchdogActivated, kRelaxed);
                }
            } else {
                return XR_INVALID_PARAM;
            }
        }
        return KindZeroResult();
    case 2:
        for (XLONG ch = a.lFirst; ch <= a.lLast; ++ch) {
            double v = GetDoubleFromAnyVar(ppValues[ch - a.lFirst]);
            const bool bVoltage = a.lSubKind == 1;
            const double dLow = bVoltage ? -10.0 : 0.0, dHigh = bVoltage ? 10.0 : 20.0;
            XBYTE q = kGood;
            // Values outside the range are sent at the limit and the echo tells so: 25 on a
            // current channel goes out as 20 with quality 0x56. Channel 2 at index 1 reports 2 +
            // 8192 + 1280 = 9474.
            if (v > dHigh)
                v = dHigh, q = kClampHigh;
            else if (v < dLow)
                v = dLow, q = kClampLow;
            if (bVoltage)
                m_pHal->I8024_VoltageOut(nSlot, ch, static_cast<float>(v));
            else
                m_pHal->I8024_CurrentOut(nSlot, ch, static_cast<float>(v));
            if (q != kGood)
                Report(static_cast<XDWORD>(ch) + static_cast<XDWORD>(a.lIndex) * 8192 + kDetailClamp, XR_DRIVER_WARNING);
            if (_XAV* e = echo(ch - a.lFirst))
                PutDouble(e, v, q);
        }
        break;
    case 5:
    case 11:
    case 12:
    case 13: {
        // The helper needs a 32-bit image, so the byte is widened and narrowed again; bits above 7
        // are dropped.
        XDWORD dw = s->nByteImage;
        digital(&dw);
        s->nByteImage = static_cast<XBYTE>(dw);
        m_pHal->DO_8(nSlot, s->nByteImage);
        break;
    }
    case 7:
        digital(&s->dwImage1);
        m_pHal->DO_32(nSlot, s->dwImage1);
        break;
    case 10:
    case 14:
        digital(&s->dwImage1);
        m_pHal->DO_16(nSlot, s->dwImage1);
        break;
    case 8:
        digital(&s->dwImage2);
        m_pHal->UDIO_DO16(nSlot, s->dwImage2 & 0xFFFF);
        break;
    case 20:
    case 22:
    case 23:
    case 24:
    case 25:
    case 28: {
        const bool bDigital = a.lKind >= 23;
        // Remote outputs are only stored here; PollRemote sends them when the module is next due.
        m_DrvLock.Take();
        const XWORD wMask = ChannelMask(r->nCode);
        for (XLONG ch = a.lFirst; ch <= a.lLast; ++ch) {
            const _XAV* v = ppValues[ch - a.lFirst];
            // Marks the channel as written, within the module's channels: with code 26 a write to
            // channel 5 leaves the marks unchanged. PollRemote sends nothing until a mark exists,
            // so start values do not reach the outputs.
            r->wWritten = static_cast<XWORD>(r->wWritten | ((1u << ch) & wMask));
            if (bDigital) {
                r->adValues[ch] = static_cast<double>(v->av.xBool);
                if (_XAV* e = echo(ch - a.lFirst)) {
                    e->av.xBool = v->av.xBool;
                    XAVSetQuality(e, kGood);
                }
            } else {
                // Rounded to float first, so that the stored value and the echo equal what the
                // module is sent.
                r->adValues[ch] = static_cast<double>(static_cast<float>(GetDoubleFromAnyVar(v)));
                if (_XAV* e = echo(ch - a.lFirst))
                    PutDouble(e, r->adValues[ch]);
            }
        }
        m_DrvLock.Give();
        break;
    }
    default: return XR_DRIVER_WARNING;
    }
    // Tests the stored detail rather than this call alone: a detail left by an earlier access also
    // gives a warning until SetDetail or Report replaces it.
    return m_dwDetail.load(kRelaxed) != 0 ? static_cast<XSHORT>(XR_DRIVER_WARNING) : static_cast<XSHORT>(XR_OK);
}

// ---- Cycle --------------------------------------------------------------------------------

void WinconIo::PollRemote(XSHORT i, bool bFirst)
{
    WinconRemote& r = m_aRemotes[i];
    if (!bFirst) {
        // Serviced once the counter has reached the factor, so that a factor lowered below a
        // counter never freezes the module.
        m_DrvLock.Take();
        const bool bDue = r.dwPollCounter >= r.dwPollFactor;
        if (!bDue)
            ++r.dwPollCounter;
        m_DrvLock.Give();
        if (!bDue)
            return;
    }
    // Entries below COM3_REMOTES are on COM3 and addressed by number from 1. The rest are on COM1
    // with address 0 and are told apart by the selected slot; entry COM3_REMOTES itself goes to
    // slot 1.
    const bool bCom3 = i < COM3_REMOTES;
    m_87K.adwParam[0] = bCom3 ? 3 : 1;
    m_87K.adwParam[1] = bCom3 ? static_cast<XDWORD>(i + 1) : 0;
    m_87K.adwParam[2] = RemoteModuleId(r.nCode);
    if (!bCom3)
        m_pHal->ChangeSlotTo87K(static_cast<XBYTE>(i % COM3_REMOTES + 1));
    const RemoteKind k = RemoteKindOf(r.nCode);
    switch (k.op) {
    case RemoteOp::AnalogIn: {
        double ad[32];
        XDWORD dwRead = 0;
        m_87K.adwParam[5] = 0;
        for (XSHORT ch = 0; ch < k.nChannels; ++ch) {
            if ((r.dwEnable & (1u << ch)) == 0)
                continue;
            m_87K.adwParam[5] = static_cast<XDWORD>(ch);
            m_pHal->AnalogIn_87K(&m_87K);
            ad[ch] = m_87K.afValue[0];
            // Remembers which channels were read, so that disabled ones keep their table value and
            // the unset elements of ad are never copied.
            dwRead |= 1u << ch;
        }
        m_DrvLock.Take();
        for (XSHORT ch = 0; ch < k.nChannels; ++ch) {
            if (dwRead & (1u << ch))
                r.adValues[ch] = ad[ch];
        }
        m_DrvLock.Give();
        break;
    }
    case RemoteOp::AnalogOut: {
        double ad[32];
        m_DrvLock.Take();
        for (XSHORT ch = 0; ch < k.nChannels; ++ch)
            ad[ch] = r.adValues[ch];
        const XWORD wWritten = r.wWritten;
        m_DrvLock.Give();
        for (XSHORT ch = 0; ch < k.nChannels; ++ch) {
            // A channel is sent only if it is both enabled and written at least once.
            if ((r.dwEnable & (1u << ch)) == 0)
                continue;
            m_87K.adwParam[5] = static_cast<XDWORD>(ch);
            m_87K.afValue[0] = static_cast<float>(ad[ch]);
            if (wWritten & (1u << ch))
                m_pHal->AnalogOut_87K(&m_87K);
        }
        break;
    }
    case RemoteOp::DigitalIn: {
        m_pHal->DigitalIn_87K(&m_87K);
        const XDWORD dwBits = m_87K.adwParam[5];
        m_DrvLock.Take();
        // Stores the weight of the bit, not 1: channel 5 gives 32.0. Readers must therefore test
        // for above zero, as ReadInputs does.
        for (XSHORT ch = 0; ch < k.nChannels; ++ch)
            r.adValues[ch] = static_cast<double>(dwBits & (1u << ch));
        m_DrvLock.Give();
        break;
    }
    case RemoteOp::DigitalOut: {
        // Only the module's eight channels: word 5 may hold what another exchange left.
        XDWORD dwBits = m_87K.adwParam[5] & 0xFF;
        m_DrvLock.Take();
        for (XSHORT ch = 0; ch < 8; ++ch)
            dwBits = r.adValues[ch] > 0.0 ? (dwBits | (1u << ch)) : (dwBits & ~(1u << ch));
        const XWORD wWritten = r.wWritten;
        m_DrvLock.Give();
        m_87K.adwParam[5] = dwBits;
        // One exchange sends the eight channels together, so a single written channel releases
        // them all; those not yet written go out as stored, initially 0. The enable mask is not
        // consulted.
        if (wWritten != 0)
            m_pHal->DigitalOut_87K(&m_87K);
        break;
    }
    case RemoteOp::None: break;
    }
    if (!bFirst) {
        m_DrvLock.Take();
        // Counting restarts after the exchange. With factor 5 the counter passes 1 to 4 in skipped
        // runs and the fifth run services the module.
        r.dwPollCounter = 1;
        m_DrvLock.Give();
    }
}

// One cycle: counts down the watches, re-arms the hardware watchdog, then polls the remote
// modules. The first cycle leaves out the first two steps.
XSHORT WinconIo::Main()
{
    const bool bFirst = m_bFirstCycle;
    if (!bFirst) {
        // The loop stops at the first watch that runs out, so only one task is logged as the
        // cause.
        for (XSHORT i = 0; i < m_nWatched && m_bActivated.load(kRelaxed) == 0; ++i) {
            WinconWatch& w = m_aWatch[i];
            // A remaining count of 0 must not be decremented, as it would wrap to a huge number.
            if (w.dwArmed.load(kRelaxed) == 0 || w.dwRemaining.load(kRelaxed) == 0)
                continue;
            // fetch_sub returns the old value, so only the step from 1 to 0 continues. Being
            // atomic, it does not overwrite a refresh that WriteOutputs stores at the same moment.
            if (w.dwRemaining.fetch_sub(1, kRelaxed) != 1)
                continue;
            XCHAR sMsg[512];
            xsnprintf(sMsg, 512, u"WinconIo::Main() - Watchdog activated by task '%s' (not refreshed in time) !\n",
                      w.sTask != nullptr ? w.sTask : u"");
            if (XPrintEnabled(kPrintWatchdog))
                dPrint(kPrintWatchdog, u"%s", sMsg);
            WriteWatchdogLog(sMsg);
            m_dwWdStatus.store(kWatchdogActivated, kRelaxed);
            m_bActivated.store(1, kRelaxed);
        }
        // Re-arming stops for good once a watch has run out, which lets the hardware watchdog
        // expire. Without watched tasks it is never started.
        if (m_bActivated.load(kRelaxed) == 0 && m_nWatched > 0) {
            const XDWORD dwMs = m_dwHwWdMs.load(kRelaxed);
            // Five times the watchdog time leaves room for late cycles: 1000 ms arms 5000. Above a
            // fifth of the 32-bit range the product would wrap to a short time, so the maximum is
            // used.
            m_pHal->EnableWDT(dwMs > 0xFFFFFFFFu / 5 ? 0xFFFFFFFFu : 5 * dwMs);
        }
    }
    if (m_nCom3Used == 0 && m_nCom1Used == 0) {
        m_bFirstCycle = false;
        return XR_OK;
    }
    for (XSHORT i = 0; i < REMOTES; ++i) {
        if (m_aRemotes[i].nCode != 0)
            PollRemote(i, bFirst);
    }
    m_bFirstCycle = false;
    const XDWORD dwStatus = m_dwWdStatus.load(kRelaxed);
    // Replaces details left by earlier accesses, such as a clamp, with the watchdog status: 0 in
    // normal operation.
    SetDetail(dwStatus);
    return dwStatus != 0 ? static_cast<XSHORT>(XR_DRIVER_WARNING) : static_cast<XSHORT>(XR_OK);
}
