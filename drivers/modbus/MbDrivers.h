// The four Modbus driver classes: serial master MbmDrv, serial slave MbsDrv, TCP master
// MtmDrv and TCP slave MtsDrv. Their class records are what the plug-in registers.
#pragma once

#include "ModbusIo.h"

// Class identifiers {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}.
constexpr _XCLSID MbClsid(XDWORD dwId)
{
    return {0x34E2C000u | dwId, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Class flags of the four registered classes.
constexpr XWORD MB_CLASS_FLAGS = XCF_IO_DRIVER | XCF_DRV_THREAD;

// Serial master (RTU).
class MbmDrv : public ModbusIo {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MbmDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;
    XWORD GetClassFlags() override { return MB_CLASS_FLAGS; }

    // Dead-slave entry of a slave address: 0 answers, 1 to be tried, 2+ seconds skipped.
    XSHORT GetDeadEntry(XLONG lStation) const { return (lStation >= 0 && lStation < 256) ? m_anDead[lStation] : 0; }

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;

    XSHORT m_anDead[256];
    double m_dCountdown;      // CurrentTime of the last dead-slave countdown (TCP: housekeeping)
    XLONG m_lExpectedLength;  // PDU length of the response to the last request sent
};

// Serial slave (RTU).
class MbsDrv : public ModbusIo {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MbsDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;
    XWORD GetClassFlags() override { return MB_CLASS_FLAGS; }
};

// TCP master.
class MtmDrv : public MbmDrv {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MtmDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;

    MbItem* m_pCurItem;  // the item SendFrame is sending, null outside the slots
};

// TCP slave.
class MtsDrv : public MtmDrv {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MtsDrv();
    XSHORT FindClass(GRegistry* pRegistry) override;

protected:
    XSHORT DriverChannelAlive(XLONG k, bool* pbAlive) override;

    int m_nListen;  // listening socket, -1 when closed
};
