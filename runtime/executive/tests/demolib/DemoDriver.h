// DemoDrv: a small I/O driver for demonstration and test configurations.
//
// It has a thread of its own (the driver base's), and every cycle runs its enabled driver
// tasks in order. Its inputs read a constant ramp: channel a gives offset + a. Its outputs
// are remembered per channel. Its stream form is the channel count and the offset.
#pragma once

#include <atomic>

#include "executive/XIODriver.h"

class DDemoDriver : public XIODriver {
public:
    enum : XLONG { MAX_CHANNELS = 64 };

    static const _XCR s_DDemoDriverRgs;
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"DEMO"; }
    XWORD GetClassFlags() override { return XCF_IO_DRIVER; }
    // XL channel count (0 to 64), XD offset.
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // The base tick times the driver's tick factor; -106 before Open.
    XLARGE GetTickNanoSecSize(XSHORT nTask) override;
    // Runs the enabled driver tasks.
    XSHORT Main() override;
    XSHORT ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount) override;
    XSHORT WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho, XSHORT nCount) override;
    // Control requests: the output is the input's bytes in reverse order; a request without
    // buffers (a status query) answers 0. The control data travel as plain bytes.
    XSHORT IOControl(XDWORD dwCode, void* pIn, XLONG lInSize, void* pOut, XLONG* plOutSize) override;
    XLONG IOCtlSave(GMemStream* pStream, XDWORD dwCode, void* p, XLONG l) override;
    XLONG IOCtlLoad(GMemStream* pStream, XDWORD dwCode, void* p, XLONG l) override;

    void SetChannels(XLONG n) { m_lChannels = n; }
    void SetOffset(double d) { m_dOffset = d; }

private:
    XLONG m_lChannels = 8;
    double m_dOffset = 0.0;
    double m_adOut[MAX_CHANNELS] = {};
};
