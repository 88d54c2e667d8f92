// Raw-value output blocks of the INOUT group: the runtime's output blocks of 1, 4, 8 and 16
// channels (OUTSTD, OUTQUAD, OUTOCT, OUTHEXD) that also show, on an output per channel, the
// driver's report on what it wrote there (its raw value or write result).
//
// They extend the built-in output blocks: the driver binding, the channel address, the
// configuration form and the value table are the base's. Main refreshes the inputs one by
// one (the first input error ends the step with -103 before the driver is called, so an
// input change never leads to OnParamChange) and hands the driver the values together with
// the echo table, whose entry i is output i.
#pragma once

#include <array>

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "blocks/XIOBlocks.h"
#include "common/XLibPins.h"

namespace outraw {

constexpr const XCHAR* kValNames[16] = {u"val0",  u"val1",  u"val2",  u"val3", u"val4",  u"val5",
                                        u"val6",  u"val7",  u"val8",  u"val9", u"val10", u"val11",
                                        u"val12", u"val13", u"val14", u"val15"};
constexpr const XCHAR* kRawNames[16] = {u"raw0",  u"raw1",  u"raw2",  u"raw3", u"raw4",  u"raw5",
                                        u"raw6",  u"raw7",  u"raw8",  u"raw9", u"raw10", u"raw11",
                                        u"raw12", u"raw13", u"raw14", u"raw15"};

// A channel's input (every type but String, no value until the configuration gives one) and
// its report output (no value until the driver writes one).
constexpr _XII ValueIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_ALL_BUT_STRING, XAVDef(0), 37709);
}
constexpr _XOI RawOut(const XCHAR* pszName) { return XOutPin(pszName, XAVDef(0), 0, 37710); }

template <size_t N>
constexpr std::array<_XII, N> ValueIns()
{
    std::array<_XII, N> r{};
    for (size_t i = 0; i < N; ++i)
        r[i] = ValueIn(kValNames[i]);
    return r;
}
template <size_t N>
constexpr std::array<_XOI, N> RawOuts()
{
    std::array<_XOI, N> r{};
    for (size_t i = 0; i < N; ++i)
        r[i] = RawOut(kRawNames[i]);
    return r;
}

}  // namespace outraw

// The cycle of a raw-value output block of N channels over the built-in output block Base.
template <class D, class Base, int N>
class XOutRawBlock : public XBlockClass<D, Base> {
public:
    XOutRawBlock() : m_apEcho{} {}

    // The base's Init (driver binding, value table, period announcement), then the echo
    // table. 0 also when the executive has no driver at the block's index (every Main then
    // answers -109); only a block without pin memory fails.
    XSHORT Init(XBYTE bWarm) override
    {
        const XSHORT r = Base::Init(bWarm);
        if (r == XR_ASSERTION)
            return r;
        for (int i = 0; i < N; ++i)
            m_apEcho[i] = this->GetOutAddr(static_cast<XSHORT>(i));
        return XR_OK;
    }
    XSHORT Main() override
    {
        const _XII* pTable = XOutRawBlock::Info().pInInit;
        for (int i = 0; i < N; ++i) {
            const XSHORT nIdx = static_cast<XSHORT>(i);
            if (XIsError(this->UpdateInput(this->GetInAddr(nIdx), &pTable[i].Cfg)))
                return XR_INPUT_ERROR;
        }
        return this->DrvWriteOutputs(this->m_apValues, m_apEcho, N);
    }

private:
    _XAV* m_apEcho[N];  // where the driver reports on channel i: output i
};

class OUTRSTD : public XOutRawBlock<OUTRSTD, BOutStd, 1> {
public:
    static constexpr auto kIn = XIns(outraw::ValueIn(u"value"));
    static constexpr auto kOut = XOuts(outraw::RawOut(u"raw"));
    static constexpr XClassDef kDef = {u"OUTRSTD", XLibClsid(0x3C8), 37378, kLibInOut, XCF_IO_BLOCK};
};

class OUTRQUAD : public XOutRawBlock<OUTRQUAD, BOutQuad, 4> {
public:
    static constexpr auto kIn = outraw::ValueIns<4>();
    static constexpr auto kOut = outraw::RawOuts<4>();
    static constexpr XClassDef kDef = {u"OUTRQUAD", XLibClsid(0x3CB), 37377, kLibInOut, XCF_IO_BLOCK};
};

class OUTROCT : public XOutRawBlock<OUTROCT, BOutOct, 8> {
public:
    static constexpr auto kIn = outraw::ValueIns<8>();
    static constexpr auto kOut = outraw::RawOuts<8>();
    static constexpr XClassDef kDef = {u"OUTROCT", XLibClsid(0x3CE), 37376, kLibInOut, XCF_IO_BLOCK};
};

class OUTRHEXD : public XOutRawBlock<OUTRHEXD, BOutHexD, 16> {
public:
    static constexpr auto kIn = outraw::ValueIns<16>();
    static constexpr auto kOut = outraw::RawOuts<16>();
    static constexpr XClassDef kDef = {u"OUTRHEXD", XLibClsid(0x3D1), 37375, kLibInOut, XCF_IO_BLOCK};
};
