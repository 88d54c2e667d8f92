// The controller services the WinCon driver uses: slot I/O modules, serial ports, remote
// I-87K modules through COM1/COM3, the hardware watchdog and the UTC clock of its log.
//
// One call per operation the driver needs, with the arguments it passes and the results it
// relies on. The vendor libraries of the original controller do not exist here: the one
// implementation is the simulated backplane (WinconSimHal.h), which tests configure.
#pragma once

#include "platform/XTypes.h"

// The parameter block and buffers handed to every I-87K exchange. Words used: 0 COM port,
// 1 module address, 2 module id, 3 = 0, 4 = 500 (time-out), 5 channel or data bits, 6 = 0.
struct Wincon87KBlock {
    XDWORD adwParam[12];
    float afValue[16];
    char szSend[100];
    char szRecv[104];
};

// UTC calendar time with milliseconds.
struct WinconTime {
    XWORD wYear, wMonth, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

class IWinconHal {
public:
    virtual ~IWinconHal() = default;

    // Serial ports: 0 when opened, else a failure code (low 16 bits).
    virtual XDWORD Open_Com(XBYTE nPort, XDWORD dwBaud, XBYTE nData, XBYTE nParity, XBYTE nStop) = 0;
    virtual void Close_Com(XBYTE nPort) = 0;

    virtual void Select_IO_Speed(XBYTE nSpeed) = 0;
    // Code of the module in slot 1 to 7 (0 empty); its name goes to sName (8 bytes).
    virtual XLONG GetNameOfModule(XLONG nSlot, char* sName) = 0;

    // 8017H analog input.
    virtual void Init_8017H(XLONG nSlot) = 0;
    virtual void Set_8017H_Channel_Gain_Mode(XLONG nSlot, XLONG nCh, XLONG nGain, XLONG nMode) = 0;
    virtual float Get_AD_FValue(XLONG nGain) = 0;
    virtual void Set_8017H_LED(XLONG nSlot, XWORD wLamps) = 0;
    // 8024 analog output.
    virtual void I8024_Initial(XLONG nSlot) = 0;
    virtual void I8024_CurrentOut(XLONG nSlot, XLONG nCh, float fValue) = 0;
    virtual void I8024_VoltageOut(XLONG nSlot, XLONG nCh, float fValue) = 0;
    // Digital modules.
    virtual XDWORD DI_16(XLONG nSlot) = 0;
    virtual XDWORD DI_32(XLONG nSlot) = 0;
    virtual XDWORD UDIO_DI16(XLONG nSlot) = 0;
    virtual void DO_8(XLONG nSlot, XBYTE nBits) = 0;
    virtual void DO_16(XLONG nSlot, XDWORD dwBits) = 0;
    virtual void DO_32(XLONG nSlot, XDWORD dwBits) = 0;
    virtual void UDIO_DO16(XLONG nSlot, XDWORD dwBits) = 0;
    virtual void UDIO_WriteConfig_16(XLONG nSlot, XWORD wConfig) = 0;
    virtual XWORD UDIO_ReadConfig_16(XLONG nSlot) = 0;
    virtual void ShowLED16(XLONG nSlot, XDWORD dwBits) = 0;
    // 8080 counter.
    virtual void i8080_InitDriver(XLONG nSlot) = 0;
    virtual void i8080_SetChannelMode(XLONG nSlot, XLONG nCounter, XLONG nMode) = 0;
    virtual void i8080_ClrCnt(XLONG nSlot, XLONG nCounter) = 0;
    virtual void i8080_AutoScan() = 0;
    // 0 on success.
    virtual XLONG i8080_ReadCntUp(XLONG nSlot, XLONG nCounter, XDWORD* pdwCount, XBYTE* pbOverflow) = 0;
    virtual XLONG i8080_ReadCntUpDown(XLONG nSlot, XLONG nCounter, XDWORD* pdwCount, XBYTE* pbOverflow) = 0;
    virtual XLONG i8080_ReadFreq(XLONG nSlot, XLONG nCounter, float* pfFreq) = 0;
    // 8090 encoder; REGISTRATION answers 0 on failure.
    virtual XBYTE i8090_REGISTRATION(XBYTE nSlot, XLONG nAddress) = 0;
    virtual void i8090_INIT_CARD(XBYTE nSlot, XBYTE nMode1, XBYTE nMode2, XBYTE nMode3) = 0;
    virtual void i8090_RESET_ENCODER32(XBYTE nSlot, XBYTE nAxis) = 0;
    virtual XLONG i8090_GET_ENCODER32(XBYTE nSlot, XBYTE nAxis) = 0;
    // Routes the COM1 exchanges that follow to slot 1 to 9.
    virtual void ChangeSlotTo87K(XBYTE nSlot) = 0;

    // Hardware watchdog: does not expire within dwMs after EnableWDT; off after DisableWDT.
    virtual void EnableWDT(XDWORD dwMs) = 0;
    virtual void DisableWDT() = 0;
    // Non-zero when the last reset of the controller came from the watchdog; Clear forgets it.
    virtual XLONG WatchDogSWEven() = 0;
    virtual void ClearWDTSWEven() = 0;

    // I-87K exchanges on the port and address of words 0 and 1.
    virtual void AnalogIn_87K(Wincon87KBlock* p) = 0;   // afValue[0] := channel word 5
    virtual void AnalogOut_87K(Wincon87KBlock* p) = 0;  // sends afValue[0] to channel word 5
    virtual void DigitalIn_87K(Wincon87KBlock* p) = 0;  // word 5 := input bits
    virtual void DigitalOut_87K(Wincon87KBlock* p) = 0; // sends the bits of word 5

    // The system time (UTC) of the log's time stamps.
    virtual void GetSystemTime(WinconTime* pTime) = 0;
};
