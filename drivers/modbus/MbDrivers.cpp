// Constructors, class records and driver channels of the four Modbus driver classes.
#include "MbDrivers.h"

#include <cstring>
#include <new>

#include "platform/XResult.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "platform/XStrings.h"

// ---- Roles ------------------------------------------------------------------------------

MbMaster::MbMaster() : m_dCountdown(CurrentTime()), m_lExpectedLength(0) { m_Role = MbRole::Master; }

MbSlave::MbSlave() { m_Role = MbRole::Slave; }

// ---- MbmDrv ------------------------------------------------------------------------------

const _XCR MbmDrv::s_Rgs = {u"MbmDrv", MbClsid(0x727), -1, 0, &MbmDrv::NewInstance};
// Yields null instead of throwing when memory runs out, so the caller must check the result.
GObject* MbmDrv::NewInstance() { return new (std::nothrow) MbmDrv; }
XSHORT MbmDrv::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_Rgs); }
XSHORT MbmDrv::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_Rgs.ClassID); }

// Zero in m_anDead means the slave answers, so every station starts alive and is polled from the
// first cycle on.
MbmDrv::MbmDrv() : m_anDead{}, m_Rtu(false) { m_pLink = &m_Rtu; }

// k is a slave address. One outside 0 to 255 counts as not alive, still with XR_OK. An entry of 1,
// due for another try, also counts as not alive until MbmDrv::Main resets it to 0.
XSHORT MbmDrv::DriverChannelAlive(XLONG k, bool* pbAlive)
{
    *pbAlive = k >= 0 && k < 256 && m_anDead[k] == 0;
    return XR_OK;
}

// ---- MbsDrv ------------------------------------------------------------------------------

const _XCR MbsDrv::s_Rgs = {u"MbsDrv", MbClsid(0x728), -1, 0, &MbsDrv::NewInstance};
GObject* MbsDrv::NewInstance() { return new (std::nothrow) MbsDrv; }
XSHORT MbsDrv::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_Rgs); }
XSHORT MbsDrv::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_Rgs.ClassID); }

MbsDrv::MbsDrv() : m_Rtu(true)
{
    m_pLink = &m_Rtu;
    m_wDrvFlags = MBD_SLAVE;
}

// ---- MtmDrv ------------------------------------------------------------------------------

const _XCR MtmDrv::s_Rgs = {u"MtmDrv", MbClsid(0x72D), -1, 0, &MtmDrv::NewInstance};
GObject* MtmDrv::NewInstance() { return new (std::nothrow) MtmDrv; }
XSHORT MtmDrv::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_Rgs); }
XSHORT MtmDrv::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_Rgs.ClassID); }

// MbTcpLink's constructor only stores the owner pointer, so passing this before the driver is
// fully built runs no code on it.
MtmDrv::MtmDrv() : m_pCurItem(nullptr), m_Tcp(this, false)
{
    m_pLink = &m_Tcp;
    m_wDrvFlags = MBD_TCP;
    // The string m_pszPort already holds is freed before the empty one takes its place; assigning
    // alone would leak it.
    deletestr(m_pszPort);
    m_pszPort = newstr(u"");
}

XSHORT MtmDrv::DriverChannelAlive(XLONG k, bool* pbAlive)
{
    *pbAlive = false;
    // Here k is a connection index, and one outside the table is an error, whereas MbmDrv reports
    // such a k as not alive with XR_OK.
    if (k < 0 || k >= m_lConnCount)
        return XR_DRIVER_ERROR;
    *pbAlive = __atomic_load_n(&m_pConns[k].lState, __ATOMIC_RELAXED) == 0;
    return XR_OK;
}

// ---- MtsDrv ------------------------------------------------------------------------------

const _XCR MtsDrv::s_Rgs = {u"MtsDrv", MbClsid(0x72E), -1, 0, &MtsDrv::NewInstance};
GObject* MtsDrv::NewInstance() { return new (std::nothrow) MtsDrv; }
XSHORT MtsDrv::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_Rgs); }
XSHORT MtsDrv::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_Rgs.ClassID); }

// No socket is opened and no serving thread made here; -1 and null record that.
MtsDrv::MtsDrv() : m_nListen(-1), m_aClients{}, m_lClients(0), m_pServer(nullptr), m_Tcp(this, true)
{
    m_pLink = &m_Tcp;
    m_wDrvFlags = MBD_SLAVE | MBD_TCP;
    deletestr(m_pszPort);
    m_pszPort = newstr(u"");
}
