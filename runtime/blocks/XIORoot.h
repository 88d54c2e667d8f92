// Base of the built-in I/O blocks: a block bound to one I/O driver of its executive.
//
// The block names its driver by the index in the executive's driver table and its channel
// by a 32-bit address whose meaning belongs to the driver. The driver itself is reached
// through a small seam (XIODriverSeam) that the executive layer installs: the block layer
// knows nothing of the driver class. Without the seam no driver can be bound and the
// blocks refuse to run; they never dereference a driver they were not given.
#pragma once

#include "blocks/XBlock.h"

class XIODriver;
class XIORoot;

// The executive layer's access to drivers.
struct XIODriverSeam {
    // At load (the block has no owner yet): true when the configuration being loaded has a
    // driver at nIndex. Null: every index of 0 or more is accepted at load.
    XBOOL (*pfnIsDriverIndex)(XIORoot* pBlock, XSHORT nIndex);
    // The driver of entry nIndex of the block's executive's driver table; null when none.
    XIODriver* (*pfnFindDriver)(XIORoot* pBlock, XSHORT nIndex);
    // The driver's SetPeriod (address, tick factor, period in seconds).
    XRESULT (*pfnSetPeriod)(XIODriver* pDrv, XLONG lAddress, XDWORD dwTickFactor, double dPeriod);
    // The driver's ReadInputs: fills nCount values from the inputs at the address.
    XRESULT (*pfnReadInputs)(XIODriver* pDrv, XLONG lAddress, _XAV** ppValues, XSHORT nCount);
    // The driver's WriteOutputs: writes nCount values; fills *ppEcho[i] when ppEcho is set.
    XRESULT (*pfnWriteOutputs)(XIODriver* pDrv, XLONG lAddress, _XAV** ppValues, _XAV** ppEcho,
                               XSHORT nCount);
};

class ORV_API XIORoot : public XBlock {
public:
    // Driver index 0, address 0, no driver.
    XIORoot();

    // The block root's stream form, then the driver index (XS) and the address (XL). A
    // negative index, or one the seam says the configuration has no driver for, is a
    // malformed configuration (-311).
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    XSHORT GetDrvIndex() const { return m_nDrvIndex; }
    void SetDrvIndex(XSHORT nIndex) { m_nDrvIndex = nIndex; }
    XLONG GetAddress() const { return m_lAddress; }
    void SetAddress(XLONG lAddress) { m_lAddress = lAddress; }
    // The bound driver; null before Init or when none was found.
    XIODriver* GetDriver() const { return m_pDriver; }

protected:
    // Binds the driver of the block's index: 0, or -109 when the executive has none there.
    XSHORT BindDriver();
    // Announces the block's address, tick factor and period to its driver: the driver's
    // result, or -109 without a driver.
    XSHORT SetDrvPeriod();
    // The driver's ReadInputs and WriteOutputs; -109 without a driver.
    XSHORT DrvReadInputs(_XAV** ppValues, XSHORT nCount);
    XSHORT DrvWriteOutputs(_XAV** ppValues, _XAV** ppEcho, XSHORT nCount);

    XSHORT m_nDrvIndex;    // position in the executive's driver table
    XLONG m_lAddress;      // channel address, meaning belongs to the driver
    XIODriver* m_pDriver;  // bound by Init
};

extern "C" {

// Installs the executive layer's driver access (null removes it). Call at start-up, before
// any configuration is loaded.
ORV_API void XSetIODriverSeam(const XIODriverSeam* pSeam);

}  // extern "C"
