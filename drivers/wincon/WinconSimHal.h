// The simulated WinCon backplane: the one implementation of IWinconHal.
//
// Tests say which module sits in which slot and what it answers (input words, analog values,
// counts, encoder positions, remote I-87K modules on COM3 and in COM1 slots), inject failures
// (a port that does not open, an encoder that does not register) and read back what the
// driver did: every call is recorded as a line "Name(arg,arg,...)", outputs are kept per
// channel, and the hardware watchdog is a flag with its last time-out. Nothing here touches
// real hardware or /dev/watchdog. Thread-safe: task threads and the driver thread call it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "WinconHal.h"

class WinconSimHal : public IWinconHal {
public:
    // A remote I-87K module: what it answers and what it was sent.
    struct Remote {
        float afIn[32] = {};       // analog inputs by channel
        XDWORD dwDigitalIn = 0;    // digital input bits
        float afOut[32] = {};      // last analog output by channel
        XDWORD dwDigitalOut = 0;   // last digital output bits
    };
    // A slot module.
    struct Slot {
        XLONG nCode = 0;            // what GetNameOfModule answers
        float afAnalog[32] = {};    // 8017H inputs by channel
        XDWORD dwDigitalIn = 0;     // DI_16 / DI_32 / UDIO_DI16
        XDWORD dwDigitalOut = 0;    // last DO_* / UDIO_DO16
        float afOut[32] = {};       // last 8024 output by channel
        XWORD wLeds = 0;            // last Set_8017H_LED
        XDWORD adwCount[8] = {};    // 8080 counts
        float afFreq[8] = {};       // 8080 frequencies
        XLONG nCountResult = 0;     // result of the 8080 reads
        XLONG anEncoder[4] = {};    // 8090 counts of axes 1 to 3
        XBYTE bRegisters = 1;       // i8090_REGISTRATION result
    };

    // ---- Set-up and inspection (any thread) ------------------------------------------
    void SetSlot(XLONG nSlot, const Slot& s);
    Slot GetSlot(XLONG nSlot);
    // Remote module on COM3 at an address (1 to 54), or in a COM1 slot (1 to 9).
    void SetRemoteCom3(XLONG nAddress, const Remote& r);
    void SetRemoteCom1(XLONG nSlot, const Remote& r);
    Remote GetRemoteCom3(XLONG nAddress);
    Remote GetRemoteCom1(XLONG nSlot);
    void SetOpenComResult(XBYTE nPort, XDWORD dwResult);
    void SetWatchdogReset(bool b);
    void SetTime(const WinconTime& t);
    bool IsWatchdogEnabled();
    XDWORD GetWatchdogMs();
    // The calls so far, and those whose line starts with a prefix.
    std::vector<std::string> Calls();
    std::vector<std::string> Calls(const std::string& sPrefix);
    void ClearCalls();

    // ---- IWinconHal --------------------------------------------------------------------
    XDWORD Open_Com(XBYTE nPort, XDWORD dwBaud, XBYTE nData, XBYTE nParity, XBYTE nStop) override;
    void Close_Com(XBYTE nPort) override;
    void Select_IO_Speed(XBYTE nSpeed) override;
    XLONG GetNameOfModule(XLONG nSlot, char* sName) override;
    void Init_8017H(XLONG nSlot) override;
    void Set_8017H_Channel_Gain_Mode(XLONG nSlot, XLONG nCh, XLONG nGain, XLONG nMode) override;
    float Get_AD_FValue(XLONG nGain) override;
    void Set_8017H_LED(XLONG nSlot, XWORD wLamps) override;
    void I8024_Initial(XLONG nSlot) override;
    void I8024_CurrentOut(XLONG nSlot, XLONG nCh, float fValue) override;
    void I8024_VoltageOut(XLONG nSlot, XLONG nCh, float fValue) override;
    XDWORD DI_16(XLONG nSlot) override;
    XDWORD DI_32(XLONG nSlot) override;
    XDWORD UDIO_DI16(XLONG nSlot) override;
    void DO_8(XLONG nSlot, XBYTE nBits) override;
    void DO_16(XLONG nSlot, XDWORD dwBits) override;
    void DO_32(XLONG nSlot, XDWORD dwBits) override;
    void UDIO_DO16(XLONG nSlot, XDWORD dwBits) override;
    void UDIO_WriteConfig_16(XLONG nSlot, XWORD wConfig) override;
    XWORD UDIO_ReadConfig_16(XLONG nSlot) override;
    void ShowLED16(XLONG nSlot, XDWORD dwBits) override;
    void i8080_InitDriver(XLONG nSlot) override;
    void i8080_SetChannelMode(XLONG nSlot, XLONG nCounter, XLONG nMode) override;
    void i8080_ClrCnt(XLONG nSlot, XLONG nCounter) override;
    void i8080_AutoScan() override;
    XLONG i8080_ReadCntUp(XLONG nSlot, XLONG nCounter, XDWORD* pdwCount, XBYTE* pbOverflow) override;
    XLONG i8080_ReadCntUpDown(XLONG nSlot, XLONG nCounter, XDWORD* pdwCount, XBYTE* pbOverflow) override;
    XLONG i8080_ReadFreq(XLONG nSlot, XLONG nCounter, float* pfFreq) override;
    XBYTE i8090_REGISTRATION(XBYTE nSlot, XLONG nAddress) override;
    void i8090_INIT_CARD(XBYTE nSlot, XBYTE nMode1, XBYTE nMode2, XBYTE nMode3) override;
    void i8090_RESET_ENCODER32(XBYTE nSlot, XBYTE nAxis) override;
    XLONG i8090_GET_ENCODER32(XBYTE nSlot, XBYTE nAxis) override;
    void ChangeSlotTo87K(XBYTE nSlot) override;
    void EnableWDT(XDWORD dwMs) override;
    void DisableWDT() override;
    XLONG WatchDogSWEven() override;
    void ClearWDTSWEven() override;
    void AnalogIn_87K(Wincon87KBlock* p) override;
    void AnalogOut_87K(Wincon87KBlock* p) override;
    void DigitalIn_87K(Wincon87KBlock* p) override;
    void DigitalOut_87K(Wincon87KBlock* p) override;
    void GetSystemTime(WinconTime* pTime) override;

private:
    void Log(const char* sFormat, ...) __attribute__((format(printf, 2, 3)));
    Slot* SlotAt(XLONG nSlot);  // null outside 1 to 7
    // The remote module that words 0 and 1 name (COM1: the slot last routed to); null when
    // none is configured there.
    Remote* RemoteOf(const Wincon87KBlock* p);

    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
    Slot m_aSlots[8];
    Remote m_aCom3[256];  // by module address
    Remote m_aCom1[16];   // by slot
    XDWORD m_adwOpenCom[4] = {};
    XLONG m_nCom1Slot = 0;
    XLONG m_nAdSlot = 0, m_nAdCh = 0;
    bool m_bWdtReset = false, m_bWdtEnabled = false;
    XDWORD m_dwWdtMs = 0;
    bool m_bTimeSet = false;
    WinconTime m_Time{};
};
