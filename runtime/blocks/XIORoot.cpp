// Base of the built-in I/O blocks.
#include "blocks/XIORoot.h"

#include "streams/GMemStream.h"

namespace {

// Connects the I/O blocks to the driver layer through a table of function pointers that may be
// empty. A block stores a driver index and an address; BindDriver turns the index into a driver
// pointer, which the period, read and write calls pass on. Those calls need BindDriver first and
// return XR_DRIVER_ERROR while the pointer or their function is null.
XIODriverSeam g_Seam = {};

}  // namespace

void XSetIODriverSeam(const XIODriverSeam* pSeam)
{
    g_Seam = pSeam != nullptr ? *pSeam : XIODriverSeam{};
}

XIORoot::XIORoot() : m_nDrvIndex(0), m_lAddress(0), m_pDriver(nullptr) {}

XLONG XIORoot::XSave(GMemStream* pStream)
{
    XLONG n = XBlockRoot::XSave(pStream);
    if (n < 0)
        return n;
    n += pStream->WriteXS(&m_nDrvIndex);
    n += pStream->WriteXL(&m_lAddress);
    return pStream->Return(n);
}

XLONG XIORoot::XLoad(GMemStream* pStream)
{
    XLONG n = XBlockRoot::XLoad(pStream);
    if (n < 0)
        return n;
    // Read into locals so that a failed read leaves the old index and address in place.
    XSHORT nIndex = 0;
    XLONG lAddress = 0;
    n += pStream->ReadXS(&nIndex);
    n += pStream->ReadXL(&lAddress);
    n = pStream->Return(n);
    if (n < 0)
        return n;
    m_nDrvIndex = nIndex;
    m_lAddress = lAddress;
    // A pointer found for the former index no longer applies, so BindDriver has to run again.
    m_pDriver = nullptr;
    if (nIndex < 0 ||
        (g_Seam.pfnIsDriverIndex != nullptr && !g_Seam.pfnIsDriverIndex(this, nIndex))) {
        // An error the stream already carries is kept, not overwritten.
        if (!XIsError(pStream->GetErrorCode()))
            pStream->SetErrorCode(XR_INVALID_FORMAT);
        return XR_INVALID_FORMAT;
    }
    return n;
}

XSHORT XIORoot::BindDriver()
{
    m_pDriver = nullptr;
    if (m_nDrvIndex >= 0 && g_Seam.pfnFindDriver != nullptr)
        m_pDriver = g_Seam.pfnFindDriver(this, m_nDrvIndex);
    return m_pDriver != nullptr ? XR_OK : XR_DRIVER_ERROR;
}

XSHORT XIORoot::SetDrvPeriod()
{
    if (m_pDriver == nullptr || g_Seam.pfnSetPeriod == nullptr)
        return XR_DRIVER_ERROR;
    return g_Seam.pfnSetPeriod(m_pDriver, m_lAddress, GetTickFactor(), GetPeriod());
}

XSHORT XIORoot::DrvReadInputs(_XAV** ppValues, XSHORT nCount)
{
    if (m_pDriver == nullptr || g_Seam.pfnReadInputs == nullptr)
        return XR_DRIVER_ERROR;
    return g_Seam.pfnReadInputs(m_pDriver, m_lAddress, ppValues, nCount);
}

XSHORT XIORoot::DrvWriteOutputs(_XAV** ppValues, _XAV** ppEcho, XSHORT nCount)
{
    if (m_pDriver == nullptr || g_Seam.pfnWriteOutputs == nullptr)
        return XR_DRIVER_ERROR;
    return g_Seam.pfnWriteOutputs(m_pDriver, m_lAddress, ppValues, ppEcho, nCount);
}
