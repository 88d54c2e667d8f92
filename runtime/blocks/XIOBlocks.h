// The eight built-in I/O blocks: input blocks read a group of driver inputs into their
// outputs, output blocks write their inputs to the driver; 1, 4, 8 or 16 channels.
//
// INSTD and OUTSTD belong to the module "SYSTEM" (InitStdInOut), the other six to "PSEUDO"
// (InitInOut). The extra library derives read-back blocks from the output classes: it
// calls their constructors, Init and destructors and reads m_apValues, so these members
// are a contract.
#pragma once

#include "blocks/XBlockClass.h"
#include "blocks/XIORoot.h"

// Input block of N channels: Main reads the driver's inputs at the block's address into the
// N outputs.
template <class D, int N>
class XIOInBlock : public XBlockClass<D, XIORoot> {
public:
    XIOInBlock() : m_apValues{} {}

    // Binds the driver, fills the value table with the outputs' addresses and announces the
    // period (its result is not used): 0, -109 without a driver, -101 without pins.
    XSHORT Init(XBYTE) override
    {
        if (this->m_pOutVars == nullptr)
            return XR_ASSERTION;
        XSHORT r = this->BindDriver();
        if (r != XR_OK)
            return r;
        for (int i = 0; i < N; ++i)
            m_apValues[i] = this->GetOutAddr(static_cast<XSHORT>(i));
        this->SetDrvPeriod();
        return XR_OK;
    }
    XSHORT Main() override { return this->DrvReadInputs(m_apValues, N); }
    XSHORT Exit() override { return XR_OK; }

protected:
    _XAV* m_apValues[N];  // addresses of the output values, in output order
};

// Output block of N channels: Main refreshes the inputs one by one (-103 at the first error,
// without calling the driver) and writes them to the driver.
template <class D, int N>
class XIOOutBlock : public XBlockClass<D, XIORoot> {
public:
    XIOOutBlock() : m_apValues{} {}

    XSHORT Init(XBYTE) override
    {
        if (this->m_pInVars == nullptr)
            return XR_ASSERTION;
        XSHORT r = this->BindDriver();
        if (r != XR_OK)
            return r;
        for (int i = 0; i < N; ++i)
            m_apValues[i] = &this->GetInAddr(static_cast<XSHORT>(i))->xav;
        this->SetDrvPeriod();
        return XR_OK;
    }
    XSHORT Main() override
    {
        const _XII* pTable = XIOOutBlock::Info().pInInit;
        for (int i = 0; i < N; ++i) {
            XSHORT nIdx = static_cast<XSHORT>(i);
            if (XIsError(this->UpdateInput(this->GetInAddr(nIdx), &pTable[i].Cfg)))
                return XR_INPUT_ERROR;
        }
        return this->DrvWriteOutputs(m_apValues, nullptr, N);
    }
    XSHORT Exit() override { return XR_OK; }

protected:
    _XAV* m_apValues[N];  // addresses of the input values, in input order
};

// Descriptor tables shared by the I/O classes: "value" and "val0" to "val15".
extern ORV_API const _XOI g_aIOStdOutInit[1];
extern ORV_API const _XOI g_aIONumOutInit[16];
extern ORV_API const _XII g_aIOStdInInit[1];
extern ORV_API const _XII g_aIONumInInit[16];

// Declares one I/O class: its record, its class info and its flags accessor.
#define ORV_IO_CLASS(Cls, Kind, N)                                      \
    class ORV_API Cls : public Kind<Cls, N> {                           \
    public:                                                             \
        static const _XCR s_##Cls##Rgs;                                 \
        static const XBlockClassInfo s_ClassInfo;                       \
        static XWORD Get##Cls##Flags() { return XCF_IO_BLOCK; }         \
    }

ORV_IO_CLASS(BInStd, XIOInBlock, 1);     // INSTD: output value
ORV_IO_CLASS(BOutStd, XIOOutBlock, 1);   // OUTSTD: input value
ORV_IO_CLASS(BInQuad, XIOInBlock, 4);    // INQUAD: outputs val0-val3
ORV_IO_CLASS(BOutQuad, XIOOutBlock, 4);  // OUTQUAD: inputs val0-val3
ORV_IO_CLASS(BInOct, XIOInBlock, 8);     // INOCT: outputs val0-val7
ORV_IO_CLASS(BOutOct, XIOOutBlock, 8);   // OUTOCT: inputs val0-val7
ORV_IO_CLASS(BInHexD, XIOInBlock, 16);   // INHEXD: outputs val0-val15
ORV_IO_CLASS(BOutHexD, XIOOutBlock, 16); // OUTHEXD: inputs val0-val15

#undef ORV_IO_CLASS

extern "C" {

// Registers INSTD and OUTSTD (both, always) under the module registered last: true when
// neither failed.
ORV_API XBOOL InitStdInOut(GRegistry* pRegistry);
// Does nothing and returns true.
ORV_API XBOOL ExitStdInOut();

}  // extern "C"
