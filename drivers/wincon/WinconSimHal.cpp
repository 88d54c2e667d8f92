/*
 * Answers the driver's hardware calls from tables in memory. A test fills the tables through the
 * setters, the driver's calls read them or store outputs in them, and the test reads back the
 * tables and the recorded call lines. Each public method holds the one mutex for its whole body,
 * while the private helpers expect it to be held already. Two pieces of state link separate calls:
 * the channel selected for the next analog reading and the COM1 slot last routed to. Slots or
 * channels outside the tables are still recorded, but read as zero or store nothing.
 */
#include "WinconSimHal.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// Word 5 as the analog calls use it: the channel number. The digital calls read and write the same
// word directly as a bit pattern.
XDWORD BitsOf(const Wincon87KBlock* p) { return p->adwParam[5]; }

}  // namespace

// Appends one formatted line to the record. The caller must hold m_Lock: this method changes
// m_Calls without locking, and taking the non-recursive mutex here again would deadlock. A line
// longer than 159 characters is cut.
void WinconSimHal::Log(const char* sFormat, ...)
{
    char s[160];
    va_list ap;
    va_start(ap, sFormat);
    vsnprintf(s, sizeof s, sFormat, ap);
    va_end(ap);
    m_Calls.emplace_back(s);
}

// Slots are numbered from 1, so entry 0 of the array of 8 stays unused. The pointer leads into
// shared state and may be used only while m_Lock is held.
WinconSimHal::Slot* WinconSimHal::SlotAt(XLONG nSlot) { return nSlot >= 1 && nSlot <= 7 ? &m_aSlots[nSlot] : nullptr; }

// Port 1 ignores word 1 and takes the slot that ChangeSlotTo87K stored; any other port number uses
// word 1 as an address in the COM3 table. An entry no test has set is still returned and reads as
// zeros; null means only that the index is out of range.
WinconSimHal::Remote* WinconSimHal::RemoteOf(const Wincon87KBlock* p)
{
    if (p->adwParam[0] == 1)
        return m_nCom1Slot >= 0 && m_nCom1Slot < 16 ? &m_aCom1[m_nCom1Slot] : nullptr;
    return p->adwParam[1] < 256 ? &m_aCom3[p->adwParam[1]] : nullptr;
}

// ---- Set-up and inspection ----------------------------------------------------------------

void WinconSimHal::SetSlot(XLONG nSlot, const Slot& s)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (Slot* p = SlotAt(nSlot))
        *p = s;
}
WinconSimHal::Slot WinconSimHal::GetSlot(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Slot* p = SlotAt(nSlot);
    // A slot outside the table gives a default one: code 0, but with bRegisters 1.
    return p != nullptr ? *p : Slot();
}
void WinconSimHal::SetRemoteCom3(XLONG nAddress, const Remote& r)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (nAddress >= 0 && nAddress < 256)
        m_aCom3[nAddress] = r;
}
// The index is the number the driver passes to ChangeSlotTo87K, so a module set at 1 answers after
// ChangeSlotTo87K(1).
void WinconSimHal::SetRemoteCom1(XLONG nSlot, const Remote& r)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (nSlot >= 0 && nSlot < 16)
        m_aCom1[nSlot] = r;
}
WinconSimHal::Remote WinconSimHal::GetRemoteCom3(XLONG nAddress)
{
    std::lock_guard<std::mutex> g(m_Lock);
    return nAddress >= 0 && nAddress < 256 ? m_aCom3[nAddress] : Remote();
}
WinconSimHal::Remote WinconSimHal::GetRemoteCom1(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    return nSlot >= 0 && nSlot < 16 ? m_aCom1[nSlot] : Remote();
}
// Sets what Open_Com returns for ports 0 to 3 from now on. The default is 0, and a higher port
// cannot be set and answers 1.
void WinconSimHal::SetOpenComResult(XBYTE nPort, XDWORD dwResult)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (nPort < 4)
        m_adwOpenCom[nPort] = dwResult;
}
void WinconSimHal::SetWatchdogReset(bool b)
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_bWdtReset = b;
}
// Stops the clock: GetSystemTime returns this same time from now on, and no method goes back to
// the system clock.
void WinconSimHal::SetTime(const WinconTime& t)
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_Time = t;
    m_bTimeSet = true;
}
bool WinconSimHal::IsWatchdogEnabled()
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_bWdtEnabled;
}
XDWORD WinconSimHal::GetWatchdogMs()
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_dwWdtMs;
}
// Returns a copy, so a test can walk through it while other threads keep adding lines.
std::vector<std::string> WinconSimHal::Calls()
{
    std::lock_guard<std::mutex> g(m_Lock);
    return m_Calls;
}
std::vector<std::string> WinconSimHal::Calls(const std::string& sPrefix)
{
    std::lock_guard<std::mutex> g(m_Lock);
    std::vector<std::string> v;
    for (const std::string& s : m_Calls) {
        // A line shorter than the prefix does not match, and an empty prefix matches each line.
        if (s.compare(0, sPrefix.size(), sPrefix) == 0)
            v.push_back(s);
    }
    return v;
}
void WinconSimHal::ClearCalls()
{
    std::lock_guard<std::mutex> g(m_Lock);
    m_Calls.clear();
}

// ---- IWinconHal ---------------------------------------------------------------------------

XDWORD WinconSimHal::Open_Com(XBYTE nPort, XDWORD dwBaud, XBYTE nData, XBYTE nParity, XBYTE nStop)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("Open_Com(%u,%u,%u,%u,%u)", nPort, dwBaud, nData, nParity, nStop);
    return nPort < 4 ? m_adwOpenCom[nPort] : 1;
}
void WinconSimHal::Close_Com(XBYTE nPort)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("Close_Com(%u)", nPort);
}
void WinconSimHal::Select_IO_Speed(XBYTE nSpeed)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("Select_IO_Speed(%u)", nSpeed);
}
// Returns the full code and writes its decimal text to sName, which may be null but otherwise
// needs 8 bytes. The remainder keeps at most five digits, so even with a minus sign the text fits:
// 123456 is written as 23456 but returned whole. An empty or invalid slot gives 0.
XLONG WinconSimHal::GetNameOfModule(XLONG nSlot, char* sName)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("GetNameOfModule(%d)", nSlot);
    Slot* p = SlotAt(nSlot);
    const XLONG nCode = p != nullptr ? p->nCode : 0;
    if (sName != nullptr)
        snprintf(sName, 8, "%d", nCode % 100000);
    return nCode;
}
void WinconSimHal::Init_8017H(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("Init_8017H(%d)", nSlot);
}
void WinconSimHal::Set_8017H_Channel_Gain_Mode(XLONG nSlot, XLONG nCh, XLONG nGain, XLONG nMode)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("Set_8017H_Channel_Gain_Mode(%d,%d,%d,%d)", nSlot, nCh, nGain, nMode);
    // Get_AD_FValue has no slot or channel argument, so the selection is kept here for it. The
    // lock is released between the two calls, so a caller must not let another selection come
    // between them.
    m_nAdSlot = nSlot;
    m_nAdCh = nCh;
}
// Returns the test's value for the channel selected last. The gain is only recorded and does not
// scale the result.
float WinconSimHal::Get_AD_FValue(XLONG nGain)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("Get_AD_FValue(%d)", nGain);
    Slot* p = SlotAt(m_nAdSlot);
    return p != nullptr && m_nAdCh >= 0 && m_nAdCh < 32 ? p->afAnalog[m_nAdCh] : 0.0f;
}
void WinconSimHal::Set_8017H_LED(XLONG nSlot, XWORD wLamps)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("Set_8017H_LED(%d,0x%04X)", nSlot, wLamps);
    if (Slot* p = SlotAt(nSlot))
        p->wLeds = wLamps;
}
void WinconSimHal::I8024_Initial(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("I8024_Initial(%d)", nSlot);
}
// Current and voltage outputs share afOut, so the later call of either kind is what a test reads
// back. The line uses %g, which writes 10.0 as 10 and 5.5 as 5.5.
void WinconSimHal::I8024_CurrentOut(XLONG nSlot, XLONG nCh, float fValue)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("I8024_CurrentOut(%d,%d,%g)", nSlot, nCh, static_cast<double>(fValue));
    if (Slot* p = SlotAt(nSlot); p != nullptr && nCh >= 0 && nCh < 32)
        p->afOut[nCh] = fValue;
}
void WinconSimHal::I8024_VoltageOut(XLONG nSlot, XLONG nCh, float fValue)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("I8024_VoltageOut(%d,%d,%g)", nSlot, nCh, static_cast<double>(fValue));
    if (Slot* p = SlotAt(nSlot); p != nullptr && nCh >= 0 && nCh < 32)
        p->afOut[nCh] = fValue;
}
XDWORD WinconSimHal::DI_16(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DI_16(%d)", nSlot);
    Slot* p = SlotAt(nSlot);
    // Only the low half is visible to a 16-bit read: 0x80050002 reads as 0x0002, while DI_32
    // returns it whole.
    return p != nullptr ? p->dwDigitalIn & 0xFFFF : 0;
}
XDWORD WinconSimHal::DI_32(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DI_32(%d)", nSlot);
    Slot* p = SlotAt(nSlot);
    return p != nullptr ? p->dwDigitalIn : 0;
}
XDWORD WinconSimHal::UDIO_DI16(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("UDIO_DI16(%d)", nSlot);
    Slot* p = SlotAt(nSlot);
    return p != nullptr ? p->dwDigitalIn : 0;
}
// Replaces the whole output word, so bits above the low eight left by a wider write become 0.
void WinconSimHal::DO_8(XLONG nSlot, XBYTE nBits)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DO_8(%d,0x%02X)", nSlot, nBits);
    if (Slot* p = SlotAt(nSlot))
        p->dwDigitalOut = nBits;
}
void WinconSimHal::DO_16(XLONG nSlot, XDWORD dwBits)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DO_16(%d,0x%04X)", nSlot, dwBits);
    if (Slot* p = SlotAt(nSlot))
        p->dwDigitalOut = dwBits;
}
void WinconSimHal::DO_32(XLONG nSlot, XDWORD dwBits)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DO_32(%d,0x%08X)", nSlot, dwBits);
    if (Slot* p = SlotAt(nSlot))
        p->dwDigitalOut = dwBits;
}
void WinconSimHal::UDIO_DO16(XLONG nSlot, XDWORD dwBits)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("UDIO_DO16(%d,0x%04X)", nSlot, dwBits);
    if (Slot* p = SlotAt(nSlot))
        p->dwDigitalOut = dwBits;
}
void WinconSimHal::UDIO_WriteConfig_16(XLONG nSlot, XWORD wConfig)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("UDIO_WriteConfig_16(%d,0x%04X)", nSlot, wConfig);
}
// Answers 0 whatever was written, because UDIO_WriteConfig_16 only records its value.
XWORD WinconSimHal::UDIO_ReadConfig_16(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("UDIO_ReadConfig_16(%d)", nSlot);
    return 0;
}
void WinconSimHal::ShowLED16(XLONG nSlot, XDWORD dwBits)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("ShowLED16(%d,0x%04X)", nSlot, dwBits);
}
void WinconSimHal::i8080_InitDriver(XLONG nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8080_InitDriver(%d)", nSlot);
}
void WinconSimHal::i8080_SetChannelMode(XLONG nSlot, XLONG nCounter, XLONG nMode)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8080_SetChannelMode(%d,%d,%d)", nSlot, nCounter, nMode);
}
void WinconSimHal::i8080_ClrCnt(XLONG nSlot, XLONG nCounter)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8080_ClrCnt(%d,%d)", nSlot, nCounter);
}
void WinconSimHal::i8080_AutoScan()
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8080_AutoScan()");
}
// Both result pointers must be valid, as they are written even when the read is meant to fail. A
// missing slot gives count 0 and result -1; a counter outside 0 to 7 in a valid slot gives count 0
// with the slot's own nCountResult.
XLONG WinconSimHal::i8080_ReadCntUp(XLONG nSlot, XLONG nCounter, XDWORD* pdwCount, XBYTE* pbOverflow)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8080_ReadCntUp(%d,%d)", nSlot, nCounter);
    Slot* p = SlotAt(nSlot);
    *pdwCount = p != nullptr && nCounter >= 0 && nCounter < 8 ? p->adwCount[nCounter] : 0;
    *pbOverflow = 0;
    return p != nullptr ? p->nCountResult : -1;
}
// Reads the same adwCount entries as i8080_ReadCntUp; the recorded name alone shows which kind of
// read the driver chose.
XLONG WinconSimHal::i8080_ReadCntUpDown(XLONG nSlot, XLONG nCounter, XDWORD* pdwCount, XBYTE* pbOverflow)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8080_ReadCntUpDown(%d,%d)", nSlot, nCounter);
    Slot* p = SlotAt(nSlot);
    *pdwCount = p != nullptr && nCounter >= 0 && nCounter < 8 ? p->adwCount[nCounter] : 0;
    *pbOverflow = 0;
    return p != nullptr ? p->nCountResult : -1;
}
XLONG WinconSimHal::i8080_ReadFreq(XLONG nSlot, XLONG nCounter, float* pfFreq)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8080_ReadFreq(%d,%d)", nSlot, nCounter);
    Slot* p = SlotAt(nSlot);
    *pfFreq = p != nullptr && nCounter >= 0 && nCounter < 8 ? p->afFreq[nCounter] : 0.0f;
    return p != nullptr ? p->nCountResult : -1;
}
// A slot outside the table answers 0, the same as a test that clears bRegisters to make
// registration fail.
XBYTE WinconSimHal::i8090_REGISTRATION(XBYTE nSlot, XLONG nAddress)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8090_REGISTRATION(%u,%d)", nSlot, nAddress);
    Slot* p = SlotAt(nSlot);
    return p != nullptr ? p->bRegisters : 0;
}
void WinconSimHal::i8090_INIT_CARD(XBYTE nSlot, XBYTE nMode1, XBYTE nMode2, XBYTE nMode3)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8090_INIT_CARD(%u,%u,%u,%u)", nSlot, nMode1, nMode2, nMode3);
}
// Only recorded. The position in anEncoder stays, so a value set before Open is still there after
// Open has reset the axes.
void WinconSimHal::i8090_RESET_ENCODER32(XBYTE nSlot, XBYTE nAxis)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8090_RESET_ENCODER32(%u,%u)", nSlot, nAxis);
}
XLONG WinconSimHal::i8090_GET_ENCODER32(XBYTE nSlot, XBYTE nAxis)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("i8090_GET_ENCODER32(%u,%u)", nSlot, nAxis);
    Slot* p = SlotAt(nSlot);
    // The axis number is the index itself: axis 1 reads entry 1.
    return p != nullptr && nAxis < 4 ? p->anEncoder[nAxis] : 0;
}
void WinconSimHal::ChangeSlotTo87K(XBYTE nSlot)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("ChangeSlotTo87K(%u)", nSlot);
    // Stored unchecked; RemoteOf tests the range when the next COM1 exchange uses it.
    m_nCom1Slot = nSlot;
}
// Sets the flag and keeps the time-out, but no time runs here, so nothing expires. DisableWDT
// clears only the flag and leaves the last time-out readable.
void WinconSimHal::EnableWDT(XDWORD dwMs)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("EnableWDT(%u)", dwMs);
    m_bWdtEnabled = true;
    m_dwWdtMs = dwMs;
}
void WinconSimHal::DisableWDT()
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DisableWDT()");
    m_bWdtEnabled = false;
}
// Keeps answering 1 after SetWatchdogReset(true) until ClearWDTSWEven is called or a test clears
// it.
XLONG WinconSimHal::WatchDogSWEven()
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("WatchDogSWEven()");
    return m_bWdtReset ? 1 : 0;
}
void WinconSimHal::ClearWDTSWEven()
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("ClearWDTSWEven()");
    m_bWdtReset = false;
}
// The channel comes in word 5 and the answer goes to afValue[0]. A module or channel outside the
// tables gives 0.0 rather than leaving the old value.
void WinconSimHal::AnalogIn_87K(Wincon87KBlock* p)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("AnalogIn_87K(%u,%u,0x%X,%u)", p->adwParam[0], p->adwParam[1], p->adwParam[2], p->adwParam[5]);
    Remote* r = RemoteOf(p);
    p->afValue[0] = r != nullptr && BitsOf(p) < 32 ? r->afIn[BitsOf(p)] : 0.0f;
}
void WinconSimHal::AnalogOut_87K(Wincon87KBlock* p)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("AnalogOut_87K(%u,%u,0x%X,%u,%g)", p->adwParam[0], p->adwParam[1], p->adwParam[2], p->adwParam[5],
        static_cast<double>(p->afValue[0]));
    Remote* r = RemoteOf(p);
    if (r != nullptr && BitsOf(p) < 32)
        r->afOut[BitsOf(p)] = p->afValue[0];
}
void WinconSimHal::DigitalIn_87K(Wincon87KBlock* p)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DigitalIn_87K(%u,%u,0x%X)", p->adwParam[0], p->adwParam[1], p->adwParam[2]);
    Remote* r = RemoteOf(p);
    // The answer overwrites word 5 of the caller's block, so the caller has to fill that word
    // again before reusing the block for a channel or output.
    p->adwParam[5] = r != nullptr ? r->dwDigitalIn : 0;
}
void WinconSimHal::DigitalOut_87K(Wincon87KBlock* p)
{
    std::lock_guard<std::mutex> g(m_Lock);
    Log("DigitalOut_87K(%u,%u,0x%X,0x%X)", p->adwParam[0], p->adwParam[1], p->adwParam[2], p->adwParam[5]);
    if (Remote* r = RemoteOf(p))
        r->dwDigitalOut = p->adwParam[5];
}
// Not recorded, unlike the other hardware calls, so reading the time does not disturb the call
// lists that tests compare.
void WinconSimHal::GetSystemTime(WinconTime* pTime)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_bTimeSet) {
        *pTime = m_Time;
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    // UTC, so the result does not depend on the machine's time zone. The fields of tm count years
    // from 1900 and months from 0, hence the offsets below; 987654321 ns becomes 987 ms.
    gmtime_r(&ts.tv_sec, &t);
    *pTime = WinconTime{static_cast<XWORD>(t.tm_year + 1900), static_cast<XWORD>(t.tm_mon + 1),
                        static_cast<XWORD>(t.tm_mday),     static_cast<XWORD>(t.tm_hour),
                        static_cast<XWORD>(t.tm_min),      static_cast<XWORD>(t.tm_sec),
                        static_cast<XWORD>(ts.tv_nsec / 1000000)};
}
