/*
 * Simulates an I/O driver whose inputs are computed: a channel reads as its number plus an offset,
 * and written outputs go to an array that reads do not consult. The channel count and offset
 * persist through XSave and XLoad, and the count bounds both reads and writes. Main runs the
 * driver's tasks, while the control call hands its input back reversed.
 */
#include "DemoDriver.h"

#include <new>

#include "executive/XTask.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

// {34E2CD01-9D41-4E6B-A7C2-5B13E8F06D27}
const _XCR DDemoDriver::s_DDemoDriverRgs = {
    u"DemoDrv",
    {0x34E2CD01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
    -1,
    0,
    &DDemoDriver::NewInstance};

GObject* DDemoDriver::NewInstance() { return new (std::nothrow) DDemoDriver(); }

XSHORT DDemoDriver::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_DDemoDriverRgs); }

XSHORT DDemoDriver::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_DDemoDriverRgs.ClassID); }

XLONG DDemoDriver::XSave(GMemStream* pStream)
{
    XLONG n = pStream->WriteXL(&m_lChannels);
    n += pStream->WriteXD(&m_dOffset);
    return pStream->Return(n);
}

XLONG DDemoDriver::XLoad(GMemStream* pStream)
{
    // The order must match XSave: channel count first, then offset.
    XLONG n = pStream->ReadXL(&m_lChannels);
    n += pStream->ReadXD(&m_dOffset);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    // WriteOutputs checks its index into m_adOut against this count alone, so a loaded count
    // outside 0 to MAX_CHANNELS is refused and the error is also left in the stream.
    if (m_lChannels < 0 || m_lChannels > MAX_CHANNELS) {
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return XR_INVALID_FORMAT;
    }
    return pStream->Return(n);
}

XLARGE DDemoDriver::GetTickNanoSecSize(XSHORT)
{
    const _XIODP* p = GetDrvParPtr();
    if (p == nullptr)
        return XR_INVALID_PARAM;
    return p->llBaseTick * static_cast<XLARGE>(p->dwTickFactor);
}

XSHORT DDemoDriver::Main()
{
    XSHORT nResult = XR_OK;
    for (XSHORT i = 0; i < GetIOTaskCount(); ++i) {
        XIODrvTask* pTask = GetIOTask(i);
        // Either flag is enough, so a disabled task can be run for a single pass; the run-once
        // flag is cleared after it.
        if (pTask == nullptr || (pTask->GetRTFlags() & (XRTF_ENABLED | XRTF_RUN_ONCE)) == 0)
            continue;
        const XSHORT r = pTask->Main();
        pTask->RemoveRTFlags(XRTF_RUN_ONCE);
        // Keeps the first result other than XR_OK; later tasks still run.
        if (nResult == XR_OK)
            nResult = r;
    }
    return nResult;
}

XSHORT DDemoDriver::ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount)
{
    if (lAddress < 0 || nCount < 0 || lAddress + nCount > m_lChannels)
        return XR_INVALID_PARAM;
    for (XSHORT i = 0; i < nCount; ++i) {
        // Replaces the type bits with double and keeps the low 12 bits of avi.
        ppValues[i]->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (ppValues[i]->avi & 0x0FFF));
        // With offset 0.5 and address 2, three values become 2.5, 3.5 and 4.5.
        XDouble2AnyVar(ppValues[i], m_dOffset + lAddress + i);
    }
    return XR_OK;
}

XSHORT DDemoDriver::WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho, XSHORT nCount)
{
    if (lAddress < 0 || nCount < 0 || lAddress + nCount > m_lChannels)
        return XR_INVALID_PARAM;
    for (XSHORT i = 0; i < nCount; ++i) {
        m_adOut[lAddress + i] = GetDoubleFromAnyVar(ppValues[i]);
        // The echo is optional, per array and per entry.
        if (ppEcho != nullptr && ppEcho[i] != nullptr)
            *ppEcho[i] = *ppValues[i];
    }
    return XR_OK;
}

XSHORT DDemoDriver::IOControl(XDWORD, void* pIn, XLONG lInSize, void* pOut, XLONG* plOutSize)
{
    if (pIn == nullptr || pOut == nullptr || plOutSize == nullptr)
        return XR_OK;
    // The shorter size wins, and copying starts from the input's end: 1 2 3 4 with room for three
    // gives 4 3 2.
    const XLONG n = lInSize < *plOutSize ? lInSize : *plOutSize;
    const XBYTE* src = static_cast<const XBYTE*>(pIn);
    XBYTE* dst = static_cast<XBYTE*>(pOut);
    for (XLONG i = 0; i < n; ++i)
        dst[i] = src[lInSize - 1 - i];
    *plOutSize = n;
    return XR_OK;
}

XLONG DDemoDriver::IOCtlSave(GMemStream* pStream, XDWORD, void* p, XLONG l)
{
    return l > 0 ? pStream->Return(pStream->Write(p, l)) : 0;
}

XLONG DDemoDriver::IOCtlLoad(GMemStream* pStream, XDWORD, void* p, XLONG l)
{
    return l > 0 ? pStream->Return(pStream->Read(p, l)) : 0;
}
