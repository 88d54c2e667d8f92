// Integer and bit blocks: the cycle (pins and class constants are in the header).
#include "IntBlocks.h"

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"

template class XBlockDef<ITOI>;
template class XBlockDef<ISSW>;
template class XBlockDef<BITOP>;
template class XBlockDef<BMOCT>;
template class XBlockDef<BMHEXD>;
template class XBlockDef<BDOCT>;
template class XBlockDef<BDHEXD>;

namespace {

using intbits::kTableSize;

// Shift count of a value: its lowest 8 bits, 0..255.
inline XDWORD ShiftCount(XLONG v) { return static_cast<XDWORD>(v) & 0xFFu; }
// v shifted left by m bits; 0 when m is 32 or more.
inline XLONG ShiftLeft(XDWORD v, XDWORD m) { return m >= 32 ? 0 : static_cast<XLONG>(v << m); }
// v shifted right arithmetically by m bits, by 31 when m is 32 or more.
inline XLONG ShiftRightArith(XLONG v, XDWORD m) { return v >> (m >= 32 ? 31 : m); }
// v shifted right logically by m bits; 0 when m is 32 or more.
inline XLONG ShiftRightLogic(XLONG v, XDWORD m)
{
    return m >= 32 ? 0 : static_cast<XLONG>(static_cast<XDWORD>(v) >> m);
}
// -v in 32-bit two's complement (the most negative value stays itself).
inline XDWORD Negate(XLONG v) { return 0u - static_cast<XDWORD>(v); }

}  // namespace

// ---- ITOI -------------------------------------------------------------------------------------


XSHORT ITOI::Start(XBYTE)
{
    return XArrCheckGeometry(GetArrAddr(ARR_FKTAB), XAV_BYTE, kTableSize);
}

XSHORT ITOI::Step()
{
    const _XABV* pTab = GetArrAddr(ARR_FKTAB);
    if (XSHORT r = XArrCheckGeometry(pTab, XAV_BYTE, kTableSize); r != XR_OK)
        return r;
    _XOV* pNk = GetOutAddr(OUT_NK);
    if (XInBool(this, IN_BINF)) {
        XLONG idx = 0;
        for (XSHORT i = 0; i < 4; ++i)
            if (XInBool(this, static_cast<XSHORT>(IN_U0 + i)))
                idx |= 1 << i;
        XSetPinLong(pNk, *XArrItemByte(pTab, idx));
    } else {
        const XLONG k = XInLong(this, IN_K);
        if (k >= 0 && k < kTableSize)
            XSetPinLong(pNk, *XArrItemByte(pTab, k));
    }
    const XLONG nk = XPinLong(pNk);
    if (nk >= 0 && nk <= 15)
        for (XSHORT i = 0; i < 4; ++i)
            XSetOutBool(this, static_cast<XSHORT>(OUT_Y0 + i), ((nk >> i) & 1) != 0);
    return XR_OK;
}

// ---- ISSW -------------------------------------------------------------------------------------


XSHORT ISSW::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetOutLong(this, OUT_N, 0);
    return XR_OK;
}

XSHORT ISSW::Step()
{
    XSetOutLong(this, OUT_N, XInLong(this, XInBool(this, IN_SW) ? IN_I2 : IN_I1));
    return XR_OK;
}

// ---- BITOP ------------------------------------------------------------------------------------


XSHORT BITOP::Step()
{
    const XLONG i1 = XInLong(this, IN_I1);
    const XLONG i2 = XInLong(this, IN_I2);
    const XDWORD m = ShiftCount(i2);
    XLONG n;
    switch (XInLong(this, IN_IOP)) {
    case 1: n = ~i1; break;
    case 2: n = i1 | i2; break;
    case 3: n = i1 & i2; break;
    case 4: n = i1 ^ i2; break;
    case 5: n = ShiftLeft(static_cast<XDWORD>(i1), m); break;
    case 6: n = ShiftRightArith(i1, m); break;
    case 7: n = static_cast<XLONG>(Negate(i1) & 0xFFu); break;
    case 8: n = static_cast<XLONG>(Negate(i1) & 0xFFFFu); break;
    case 9: n = static_cast<XLONG>(Negate(i1)); break;
    case 10: n = ShiftRightLogic(i1, m); break;
    default: return XR_NOT_IMPLEMENTED;
    }
    XSetOutLong(this, OUT_N, n);
    return XR_OK;
}

// ---- BMOCT, BMHEXD, BDOCT, BDHEXD ---------------------------------------------------------------

template <class D, int N>
XSHORT XBitMuxBlock<D, N>::Step()
{
    XDWORD v = 0;
    for (XSHORT i = 0; i < N; ++i)
        if (XInBool(this, static_cast<XSHORT>(IN_U0 + i)))
            v |= 1u << i;
    XSetOutLong(this, OUT_IY, ShiftLeft(v, ShiftCount(XInLong(this, IN_SHIFT))));
    return XR_OK;
}

template <class D, int N>
XSHORT XBitDemuxBlock<D, N>::Step()
{
    const XDWORD v = static_cast<XDWORD>(
        ShiftRightArith(XInLong(this, IN_IU), ShiftCount(XInLong(this, IN_SHIFT))));
    for (XSHORT i = 0; i < N; ++i)
        XSetOutBool(this, static_cast<XSHORT>(OUT_Y0 + i), ((v >> i) & 1u) != 0);
    return XR_OK;
}

// Step is called from Main, compiled in this source.
template class XBitMuxBlock<BMOCT, 8>;
template class XBitMuxBlock<BMHEXD, 16>;
template class XBitDemuxBlock<BDOCT, 8>;
template class XBitDemuxBlock<BDHEXD, 16>;
